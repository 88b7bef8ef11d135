// A screen's WebSocket client for tests (loopback only): blocking calls,
// each bounded by the socket's receive time-out.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "absl/status/statusor.h"

namespace dv::testing {

class TelaWebSocket {
 public:
  // How a read ended: a text message, a close frame, or the socket ended
  // without one (or nothing came in time).
  struct Leitura {
    std::string texto;
    bool mensagem = false;
    bool quadroDeFechamento = false;
    int codigo = 0;
    std::string motivo;
    bool semResposta = false;  // the time-out passed
    std::string erro;
  };

  // Opens ws://127.0.0.1:<port><path>; reads wait at most `limite`. A small
  // receive buffer (bytes, 0 for the system's) makes a screen that stops
  // reading fill up quickly.
  static absl::StatusOr<std::unique_ptr<TelaWebSocket>> Abre(int port, const std::string& path,
                                                             std::chrono::milliseconds limite,
                                                             int buffer = 0);
  ~TelaWebSocket();

  absl::Status Envia(const std::string& texto);
  absl::Status Ping();
  Leitura Le();
  // Pongs received so far.
  int Pongs() const;

  struct Estado;
  explicit TelaWebSocket(std::unique_ptr<Estado> estado);

 private:
  std::unique_ptr<Estado> estado_;
};

// The raw answer of a plain GET to the socket's route (a refused handshake).
std::string PedidoSemUpgrade(int port, const std::string& path);

}  // namespace dv::testing
