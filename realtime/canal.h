// A program's own realtime channel (the terminal's, and the cloud test
// host's): screens open a WebSocket at "/api/realtime/ws", send the token
// that "/api/realtime/connect" gave them, and from then on receive every
// publication on the token's channels, with a keep-alive {} when nothing
// else was sent. Its Gancho() is the publish hook of the program's realtime
// feeds, so nothing published leaves the program.
//
// Each socket is served inside its route handler (and so counted by the
// front door's limits per address) on an event loop of its own: the loop is
// the only writer; publishers only offer to the socket's bounded queue.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "api/http.h"
#include "apps/app/app.h"
#include "realtime/realtime.h"

namespace dv::realtime {

class ConexaoTempoReal;

// The socket's route, open without a session: its first message, the token,
// is what lets a screen in.
inline constexpr char kRotaDoSocket[] = "/api/realtime/ws";

struct PrazosDoTempoReal {
  std::chrono::milliseconds token{10000};      // for the first message
  std::chrono::milliseconds keepAlive{25000};  // between keep-alives
  std::chrono::milliseconds escrita{10000};    // for each write to the screen
  size_t fila = 64;                            // messages waiting per screen
};

class TempoReal : public std::enable_shared_from_this<TempoReal> {
 public:
  // A channel with a new secret, so tokens of an earlier start are refused.
  // Its address is "ws://localhost:" + porta_http + "/api/realtime/ws";
  // nome names its service ("Tempo real do caixa") and, in lower case,
  // starts its log lines.
  static std::shared_ptr<TempoReal> Novo(std::string_view porta_http, std::string nome,
                                         PrazosDoTempoReal prazos = {});
  struct SoPeloNovo {
    explicit SoPeloNovo() = default;
  };
  TempoReal(SoPeloNovo, Settings configuracao, PrazosDoTempoReal prazos, std::string nome);

  // The address and key the connect routes hand out and sign with.
  const Settings& Configuracao() const { return configuracao_; }
  // The publish hook that hands publications to this channel for as long as
  // it lives (then they are dropped).
  PublishHook Gancho();
  // The service of the socket route, under the channel's name.
  std::unique_ptr<app::Services> Servico();

  // The publish hook: offers the publication to every screen that follows
  // the channel, never waiting.
  void Publica(std::string_view canal, std::string_view dados);
  // Serves one socket for as long as it stays open.
  void Conecta(api::ResponseWriter& w, api::HttpRequest& r);
  // The channels a token grants.
  absl::StatusOr<std::set<std::string>> CanaisDoToken(std::string_view token) const;
  // Screens connected now.
  size_t Conectadas() const;

 private:
  friend class ConexaoTempoReal;
  void Entra(const std::shared_ptr<ConexaoTempoReal>& c);
  void Sai(const ConexaoTempoReal* c);

  const Settings configuracao_;
  const PrazosDoTempoReal prazos_;
  const std::string nome_;
  const std::string registro_;  // the log lines' start
  mutable std::mutex mu_;
  std::set<std::shared_ptr<ConexaoTempoReal>> conexoes_;
};

}  // namespace dv::realtime
