#include "tests/support/websocket.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "absl/strings/str_cat.h"

namespace dv::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

struct TelaWebSocket::Estado {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  beast::flat_buffer buffer;
  int pongs = 0;
};

TelaWebSocket::TelaWebSocket(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
TelaWebSocket::~TelaWebSocket() = default;

absl::StatusOr<std::unique_ptr<TelaWebSocket>> TelaWebSocket::Abre(int port,
                                                                   const std::string& path,
                                                                   std::chrono::milliseconds limite,
                                                                   int buffer) {
  auto e = std::make_unique<Estado>();
  beast::error_code ec;
  auto& sock = e->ws.next_layer();
  sock.open(tcp::v4(), ec);
  if (ec) return absl::UnavailableError(ec.message());
  if (buffer > 0) sock.set_option(net::socket_base::receive_buffer_size(buffer), ec);
  timeval tv{};
  tv.tv_sec = limite.count() / 1000;
  tv.tv_usec = (limite.count() % 1000) * 1000;
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sock.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)), ec);
  if (ec) return absl::UnavailableError(ec.message());
  e->ws.control_callback([estado = e.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++estado->pongs;
  });
  e->ws.handshake(absl::StrCat("localhost:", port), path, ec);
  if (ec) return absl::UnavailableError(absl::StrCat("handshake: ", ec.message()));
  e->ws.text(true);
  return std::make_unique<TelaWebSocket>(std::move(e));
}

absl::Status TelaWebSocket::Envia(const std::string& texto) {
  beast::error_code ec;
  estado_->ws.write(net::buffer(texto), ec);
  if (ec) return absl::UnavailableError(ec.message());
  return absl::OkStatus();
}

absl::Status TelaWebSocket::Ping() {
  beast::error_code ec;
  estado_->ws.ping({}, ec);
  if (ec) return absl::UnavailableError(ec.message());
  return absl::OkStatus();
}

int TelaWebSocket::Pongs() const { return estado_->pongs; }

TelaWebSocket::Leitura TelaWebSocket::Le() {
  Leitura l;
  beast::error_code ec;
  estado_->ws.read(estado_->buffer, ec);
  if (!ec) {
    l.mensagem = true;
    l.texto = beast::buffers_to_string(estado_->buffer.data());
    estado_->buffer.consume(estado_->buffer.size());
    return l;
  }
  l.erro = ec.message();
  if (ec == websocket::error::closed) {
    l.quadroDeFechamento = true;
    l.codigo = estado_->ws.reason().code;
    l.motivo = std::string(estado_->ws.reason().reason.data(), estado_->ws.reason().reason.size());
  } else if (ec == net::error::would_block || ec == net::error::try_again ||
             ec == net::error::timed_out) {
    l.semResposta = true;
  }
  return l;
}

std::string PedidoSemUpgrade(int port, const std::string& path) {
  net::io_context ioc;
  tcp::socket sock(ioc);
  beast::error_code ec;
  sock.connect(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<uint16_t>(port)), ec);
  if (ec) return "";
  timeval tv{5, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string pedido =
      absl::StrCat("GET ", path, " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  net::write(sock, net::buffer(pedido), ec);
  std::string resposta;
  char buf[1024];
  while (true) {
    size_t n = sock.read_some(net::buffer(buf), ec);
    if (ec) break;
    resposta.append(buf, n);
  }
  return resposta;
}

}  // namespace dv::testing
