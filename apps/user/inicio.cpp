#include "apps/user/inicio.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "apps/user/user.pb.h"
#include "base/strings.h"
#include "file/customfs.h"

const dv::file::EmbeddedFS& TemplatesDoUsuario();
const dv::file::EmbeddedFS& ListasDoCadastro();

namespace dv::usuario {
namespace {

std::string_view Apara(std::string_view s) { return ToStd(absl::StripAsciiWhitespace(ToAbsl(s))); }

// Four decimal octets without leading zeros, as the address parser of the
// lists' original tools reads them.
bool LeIpv4(std::string_view texto, uint32_t* ip) {
  std::vector<absl::string_view> partes = absl::StrSplit(ToAbsl(texto), '.');
  if (partes.size() != 4) return false;
  uint32_t v = 0;
  for (absl::string_view p : partes) {
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    uint32_t octeto = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      octeto = octeto * 10 + static_cast<uint32_t>(c - '0');
    }
    if (octeto > 255) return false;
    v = (v << 8) | octeto;
  }
  *ip = v;
  return true;
}

uint32_t Mascara(int bits) { return bits == 0 ? 0 : ~uint32_t{0} << (32 - bits); }

std::string_view Arquivo(const file::EmbeddedFS& fs, std::string_view caminho) {
  const file::EmbeddedFile* f = fs.Find(caminho);
  return f ? f->data : std::string_view();
}

absl::StatusOr<std::vector<std::string>> MxDoSistema(std::string_view dominio) {
  std::vector<unsigned char> resposta(NS_PACKETSZ * 4);
  struct __res_state estado {};
  if (res_ninit(&estado) != 0) return absl::UnavailableError("resolvedor de nomes indisponível");
  const std::string nome(dominio);
  const int n = res_nquery(&estado, nome.c_str(), ns_c_in, ns_t_mx, resposta.data(),
                           static_cast<int>(resposta.size()));
  res_nclose(&estado);
  if (n < 0) return absl::NotFoundError(absl::StrCat("sem registros MX para ", nome));
  ns_msg msg;
  if (ns_initparse(resposta.data(), n, &msg) != 0)
    return absl::InternalError(absl::StrCat("resposta de DNS ilegível para ", nome));
  std::vector<std::string> hosts;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0 || ns_rr_type(rr) != ns_t_mx) continue;
    char host[NS_MAXDNAME];
    // The record's data: a 16-bit preference, then the exchanger's name.
    if (ns_name_uncompress(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + NS_INT16SZ, host,
                           sizeof host) < 0)
      continue;
    hosts.emplace_back(host);
  }
  return hosts;
}

absl::StatusOr<std::vector<std::string>> EnderecosDoSistema(std::string_view host) {
  addrinfo dica{};
  dica.ai_family = AF_UNSPEC;
  dica.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const std::string nome(host);
  if (int rc = getaddrinfo(nome.c_str(), nullptr, &dica, &lista); rc != 0)
    return absl::NotFoundError(absl::StrCat("host ", nome, ": ", gai_strerror(rc)));
  std::vector<std::string> out;
  for (addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    char texto[INET6_ADDRSTRLEN] = {};
    const void* origem =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (inet_ntop(a->ai_family, origem, texto, sizeof texto) == nullptr) continue;
    bool repetido = false;
    for (const auto& e : out) repetido = repetido || e == texto;
    if (!repetido) out.emplace_back(texto);
  }
  freeaddrinfo(lista);
  return out;
}

}  // namespace

absl::StatusOr<std::string> CanalDaSessao(const realtime::SubscribeRequest& req) {
  return absl::StrCat("session-update-", ToAbsl(req.OrgID), "-", ToAbsl(req.UserID));
}

void RegistraTopicoDaSessao(realtime::Feeds& feeds) {
  feeds.RegisterTopicOnce({kTopicoDaSessao, false, CanalDaSessao, realtime::AuthorizeSession});
}

std::string Prefixo::Texto() const {
  return absl::StrCat(endereco >> 24, ".", (endereco >> 16) & 255, ".", (endereco >> 8) & 255, ".",
                      endereco & 255, "/", bits);
}

bool Prefixo::Contem(uint32_t ip) const { return (ip & Mascara(bits)) == endereco; }

std::vector<Prefixo> LePrefixos(std::string_view texto, int bits_minimos) {
  std::vector<Prefixo> out;
  for (absl::string_view linha : absl::StrSplit(ToAbsl(texto), '\n')) {
    std::string_view l = ToStd(linha);
    if (const size_t c = l.find('#'); c != std::string_view::npos) l = l.substr(0, c);
    l = Apara(l);
    const size_t barra = l.find('/');
    if (barra == std::string_view::npos) continue;
    uint32_t ip = 0;
    int bits = 0;
    const std::string_view b = l.substr(barra + 1);
    if (!LeIpv4(l.substr(0, barra), &ip) || b.empty() || b.size() > 2 ||
        (b.size() > 1 && b[0] == '0') || !absl::SimpleAtoi(ToAbsl(b), &bits) || bits < 0 ||
        bits > 32)
      continue;
    if (bits < bits_minimos) continue;
    out.push_back({ip & Mascara(bits), bits});
  }
  return out;
}

std::set<std::string> LeDescartaveis(std::string_view texto,
                                     const std::vector<std::string>& excluidos) {
  std::set<std::string> out;
  for (absl::string_view linha : absl::StrSplit(ToAbsl(texto), '\n')) {
    std::string d = absl::AsciiStrToLower(absl::StripAsciiWhitespace(linha));
    if (d.empty() || d[0] == '#') continue;
    out.insert(std::move(d));
  }
  for (const auto& e : excluidos) out.erase(e);
  return out;
}

std::vector<std::string> DominiosExcluidos() {
  return {"dorvesta.com.br", "dorvesta.com", "gmail.com",  "googlemail.com", "hotmail.com",
          "outlook.com",     "live.com",     "msn.com",    "yahoo.com",      "yahoo.com.br",
          "icloud.com",      "uol.com.br",   "bol.com.br", "terra.com.br",   "ig.com.br",
          "globo.com",       "r7.com"};
}

ConsultasDns ConsultasDoSistema() { return {MxDoSistema, EnderecosDoSistema}; }

TabelasDoUsuario IniciaUsuario(realtime::Feeds& feeds) {
  file::TemplateFS().AddFiles(TemplatesDoUsuario());
  RegistraTopicoDaSessao(feeds);
  TabelasDoUsuario t;
  t.protecoes = {"login_lockout", "confirmation_lockout", "forgot_email_throttle",
                 "device_code_throttle"};
  for (const auto& [situacao, rotulo] : std::vector<std::pair<::user::UserStatus, std::string>>{
           {::user::USER_STATUS_ACTIVE, "Ativo"},
           {::user::USER_STATUS_INACTIVE, "Inativo"},
           {::user::USER_STATUS_BLOCKED, "Bloqueado"},
           {::user::USER_STATUS_PENDING, "Convite pendente"}}) {
    t.situacoes.emplace_back(::user::UserStatus_Name(situacao), rotulo);
  }
  t.dns = ConsultasDoSistema();
  t.excluidos = DominiosExcluidos();
  const file::EmbeddedFS& listas = ListasDoCadastro();
  t.descartaveis = LeDescartaveis(Arquivo(listas, "dados/descartaveis.txt"), t.excluidos);
  t.vpn = LePrefixos(Arquivo(listas, "dados/vpn.txt"), 16);
  t.retransmissao = LePrefixos(Arquivo(listas, "dados/vpn_retransmissao.txt"), 0);
  return t;
}

}  // namespace dv::usuario
