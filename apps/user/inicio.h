// What the user package builds when the program starts: its e-mail templates
// in the shared template set, the realtime topic of user sessions, the names
// of the login protections, the status filter's labels, the name-service
// lookups, and the sign-up checks' tables (disposable e-mail domains, VPN
// address ranges). Of these only the "session" topic is live on the
// terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "realtime/realtime.h"

namespace dv::usuario {

inline constexpr char kTopicoDaSessao[] = "session";
// "session-update-<org>-<user>" of the subscriber.
absl::StatusOr<std::string> CanalDaSessao(const realtime::SubscribeRequest& req);
// Private, without presence, authorised by realtime::AuthorizeSession
// ("sessao nao identificada" without organisation or user); once per
// feeds object, a refusal ends the program.
void RegistraTopicoDaSessao(realtime::Feeds& feeds);

inline constexpr std::string_view kTemplates[] = {
    "email-2fa-device.jet",      "email-change-current.jet",  "email-change-new.jet",
    "email-confirmation.jet",    "email-forgot-password.jet", "email-new-device.jet",
    "email-password-changed.jet"};

// An IPv4 prefix with its host bits cleared.
struct Prefixo {
  uint32_t endereco = 0;  // host order
  int bits = 0;
  std::string Texto() const;  // "10.1.2.0/24"
  bool Contem(uint32_t ip) const;
  bool operator==(const Prefixo&) const = default;
};
// Reads "address/bits" lines: what follows "#" is dropped, the rest trimmed;
// a line that is no prefix, or shorter than bits_minimos, is skipped; the
// rest kept normalised, in file order.
std::vector<Prefixo> LePrefixos(std::string_view texto, int bits_minimos);

// Reads one domain a line, trimmed and lower-cased; empty lines and lines
// starting with "#" are skipped; the excluded domains are then removed.
std::set<std::string> LeDescartaveis(std::string_view texto,
                                     const std::vector<std::string>& excluidos);
// Our own e-mail domains, then those of the large public and Brazilian mail
// providers: never disposable.
std::vector<std::string> DominiosExcluidos();

// The name service, replaceable (tests, the cloud's own resolver).
struct ConsultasDns {
  // Mail-exchanger hosts of a domain.
  std::function<absl::StatusOr<std::vector<std::string>>(std::string_view dominio)> mx;
  // Addresses of a host, as text.
  std::function<absl::StatusOr<std::vector<std::string>>(std::string_view host)> enderecos;
};
// Both through the system resolver.
ConsultasDns ConsultasDoSistema();

struct TabelasDoUsuario {
  std::set<std::string> protecoes;  // the login protection counters
  // Choices of the user list's status filter: the status's name and label.
  std::vector<std::pair<std::string, std::string>> situacoes;
  ConsultasDns dns;
  std::vector<std::string> excluidos;
  std::set<std::string> descartaveis;
  std::vector<Prefixo> vpn;            // ranges of at least 16 bits
  std::vector<Prefixo> retransmissao;  // every range
};
// Adds the templates, registers the session topic on feeds and builds the
// tables.
TabelasDoUsuario IniciaUsuario(realtime::Feeds& feeds);

}  // namespace dv::usuario
