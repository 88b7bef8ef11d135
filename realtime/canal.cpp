/*
 * Runs the WebSocket side of the realtime channel: a hijacked HTTP socket becomes a connection
 * that does its handshake, reads a token and only then joins the set that publications go to. The
 * route handler's thread stays inside that connection's event loop until the socket ends, then
 * removes it from the set. Publishers on other threads touch just the connection's bounded queue
 * and post a wake-up to its loop. The channel's mutex guards the set and each connection's mutex
 * its queue; where both are held, the channel's is taken first.
 */
#include "realtime/canal.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "router/router.h"
#include "str/ids.h"

namespace dv::realtime {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

// The token message is small; anything larger ends the socket.
constexpr size_t kMaiorMensagemDaTela = 65536;
const auto kConectado = std::make_shared<const std::string>(R"({"connect":{}})");
const auto kKeepAlive = std::make_shared<const std::string>("{}");

// The request line and headers as the front door read them, then the bytes
// it read past them: the handshake reads its request from these.
std::string PedidoDeAbertura(const api::HttpRequest& r, const std::string& pendente) {
  // Beast parses the handshake from text, so the parsed request is put back into wire form. The
  // pending bytes go after the blank line, where the screen had sent them.
  std::string texto = absl::StrCat(r.method, " ", r.target, " HTTP/1.1\r\n");
  for (const auto& [nome, valor] : r.headers) absl::StrAppend(&texto, nome, ": ", valor, "\r\n");
  absl::StrAppend(&texto, "\r\n", pendente);
  return texto;
}

// Offers the socket route as an app service. It holds the channel by shared pointer, and so does
// the route's handler, so the channel lives as long as either of them.
class ServicoDoTempoReal : public app::Services {
 public:
  ServicoDoTempoReal(std::shared_ptr<TempoReal> canal, std::string nome)
      : canal_(std::move(canal)), nome_(std::move(nome)) {}
  app::App GetApp() override {
    router::AddPublicRouter("GET", kRotaDoSocket);
    app::App a;
    a.Name = nome_;
    a.Routers.push_back({"GET", kRotaDoSocket,
                         [canal = canal_](api::ResponseWriter& w, api::HttpRequest& r,
                                          const api::PathParams&) { canal->Conecta(w, r); },
                         true});
    return a;
  }

 private:
  std::shared_ptr<TempoReal> canal_;
  const std::string nome_;
};

}  // namespace

// One open socket. Everything but Oferece runs on its own event loop, the
// route handler's thread.
class ConexaoTempoReal : public std::enable_shared_from_this<ConexaoTempoReal> {
 public:
  ConexaoTempoReal(TempoReal& canal, const PrazosDoTempoReal& prazos)
      : canal_(canal), prazos_(prazos), ws_(ioc_), prazo_(ioc_), tique_(ioc_) {}

  // Takes the socket over and serves it until it closes.
  void Serve(int fd, const std::string& pedido) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    beast::error_code ec;
    // The assignment needs the protocol the descriptor was opened with, hence the getsockname
    // above. Once it succeeds, ws_ owns fd; until then closing it is this method's job.
    ws_.next_layer().assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      log::Warn(absl::StrCat(canal_.registro_, ": conexão recusada"), {log::Err(ec.message())});
      return;
    }
    ws_.read_message_max(kMaiorMensagemDaTela);
    ws_.text(true);
    // The handshake has no deadline of its own in the settings and uses the write one.
    ArmaPrazo(prazos_.escrita);
    ws_.async_accept(net::buffer(pedido), [self = shared_from_this()](beast::error_code ec) {
      self->prazo_.cancel();
      if (ec) {
        log::Warn(absl::StrCat(self->canal_.registro_, ": conexão recusada"),
                  {log::Err(ec.message())});
        return self->Fecha();
      }
      self->LeToken();
    });
    // Blocks until no operation is pending, which happens after Fecha has ended them all. The
    // caller's reference keeps this object alive until then.
    ioc_.run();
  }

  // Read by publishers without the connection's lock: the set is filled before Entra makes the
  // connection visible to them and does not change afterwards.
  const std::set<std::string>& Canais() const { return canais_; }

  // From any thread: queues the message without waiting; false when the
  // screen already has its queue full.
  bool Oferece(const std::shared_ptr<const std::string>& mensagem) {
    {
      std::lock_guard lock(mu_);
      // The message being written has already left the queue, so with fila at 64 a screen can have
      // 64 waiting besides that one.
      if (saida_.size() >= prazos_.fila) return false;
      saida_.push_back(mensagem);
    }
    // The pointer is weak because the loop belongs to this object: a strong one left in a loop
    // that has already returned would keep the connection alive forever.
    net::post(ioc_, [fraca = weak_from_this()] {
      if (auto self = fraca.lock()) self->Escreve();
    });
    return true;
  }

 private:
  // A deadline for the operation under way: when it passes the socket is
  // closed, which ends every operation on it.
  void ArmaPrazo(std::chrono::milliseconds prazo) {
    // Setting a new expiry cancels the earlier wait, so the one timer serves each phase in turn:
    // handshake, token, writes, close. A cancelled wait arrives with an error and does nothing.
    prazo_.expires_after(prazo);
    prazo_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Fecha();
    });
  }

  void LeToken() {
    ArmaPrazo(prazos_.token);
    ws_.async_read(leitura_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->prazo_.cancel();
      if (ec) return self->Fecha();
      self->AoLerToken();
    });
  }

  void AoLerToken() {
    // With exceptions turned off, bad JSON comes back as a discarded value, which is tested below.
    const auto mensagem =
        nlohmann::json::parse(beast::buffers_to_string(leitura_.data()), nullptr, false);
    // Empties the buffer, since Le reads into the same one and would otherwise append to the token
    // message.
    leitura_.consume(leitura_.size());
    // Not an object: the screen is not speaking this channel; nothing to say.
    if (mensagem.is_discarded() || !mensagem.is_object()) return Fecha();
    auto token = mensagem.find("token");
    auto canais = canal_.CanaisDoToken(
        token != mensagem.end() && token->is_string() ? token->get<std::string>() : std::string());
    if (!canais.ok()) {
      log::Warn(absl::StrCat(canal_.registro_, ": token inválido"), {log::Err(canais.status())});
      ArmaPrazo(prazos_.escrita);
      // This refusal sends a close frame, so the screen learns the reason. The deadline covers a
      // screen that never answers the close.
      ws_.async_close(
          websocket::close_reason(websocket::close_code::policy_error, "token inválido"),
          [self = shared_from_this()](beast::error_code) {
            self->prazo_.cancel();
            self->Fecha();
          });
      return;
    }
    // The order matters: the channels must be in place before Entra shows them to other threads,
    // and the connect message must be queued before any publication can arrive.
    canais_ = *std::move(canais);
    proprias_.push_back(kConectado);
    canal_.Entra(shared_from_this());
    Escreve();
    Le();
    ArmaTique();
  }

  // Reads and drops what the screen sends; pings and closes are answered by
  // the reads themselves.
  void Le() {
    // One read is under way at a time, each started by the end of the one before. It has no
    // deadline, as a screen may stay silent after its token.
    ws_.async_read(leitura_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Fecha();
      self->leitura_.consume(self->leitura_.size());
      self->Le();
    });
  }

  void ArmaTique() {
    tique_.expires_after(prazos_.keepAlive);
    tique_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // The flag covers a tick that had already expired when Fecha cancelled the timer.
      if (ec || self->fechada_) return;
      // Compares pointers, not text. At most one keep-alive waits, so a slow screen does not pile
      // them up.
      if (std::find(self->proprias_.begin(), self->proprias_.end(), kKeepAlive) ==
          self->proprias_.end())
        self->proprias_.push_back(kKeepAlive);
      self->Escreve();
      self->ArmaTique();
    });
  }

  // Writes the next message when none is being written: the channel's own
  // first, then the publications in the order offered.
  void Escreve() {
    // Beast allows one write at a time on a stream. A call made during a write can just return,
    // because the write's completion calls this again until both queues are empty.
    if (escrevendo_ || fechada_) return;
    if (!proprias_.empty()) {
      atual_ = proprias_.front();
      proprias_.pop_front();
    } else {
      std::lock_guard lock(mu_);
      if (saida_.empty()) return;
      // The buffer passed to async_write does not own its bytes, so atual_ holds the message until
      // the write completes.
      atual_ = saida_.front();
      saida_.pop_front();
    }
    escrevendo_ = true;
    ArmaPrazo(prazos_.escrita);
    ws_.async_write(net::buffer(*atual_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->prazo_.cancel();
                      self->escrevendo_ = false;
                      self->atual_.reset();
                      if (ec) return self->Fecha();
                      self->Escreve();
                    });
  }

  // Ends the socket without a close frame; every pending operation ends.
  void Fecha() {
    // Several operations may fail after one close, and each of their handlers calls this; only the
    // first call acts.
    if (fechada_) return;
    fechada_ = true;
    prazo_.cancel();
    tique_.cancel();
    beast::error_code ignorado;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignorado);
    ws_.next_layer().close(ignorado);
  }

  TempoReal& canal_;
  const PrazosDoTempoReal prazos_;
  // Declared before the stream and the timers, which are built on it and must be destroyed before
  // it.
  net::io_context ioc_{1};
  websocket::stream<tcp::socket> ws_;
  net::steady_timer prazo_;
  net::steady_timer tique_;
  beast::flat_buffer leitura_;
  std::set<std::string> canais_;
  std::deque<std::shared_ptr<const std::string>> proprias_;  // connect, keep-alive
  std::shared_ptr<const std::string> atual_;
  bool escrevendo_ = false;
  bool fechada_ = false;
  std::mutex mu_;  // guards saida_
  std::deque<std::shared_ptr<const std::string>> saida_;
};

// registro_ is made from the member nome_, since the parameter has been moved from by then; nome_
// must stay declared before it.
TempoReal::TempoReal(SoPeloNovo, Settings configuracao, PrazosDoTempoReal prazos, std::string nome)
    : configuracao_(std::move(configuracao)),
      prazos_(prazos),
      nome_(std::move(nome)),
      registro_(absl::AsciiStrToLower(nome_)) {}

std::shared_ptr<TempoReal> TempoReal::Novo(std::string_view porta_http, std::string nome,
                                           PrazosDoTempoReal prazos) {
  Settings s;
  s.url = absl::StrCat("ws://localhost:", ToAbsl(porta_http), kRotaDoSocket);
  s.token_secret = str::Uuid() + str::Uuid();
  return std::make_shared<TempoReal>(SoPeloNovo(), std::move(s), prazos, std::move(nome));
}

PublishHook TempoReal::Gancho() {
  // The lock holds the channel for the length of one publication, so it cannot be destroyed
  // halfway through.
  return [fraco = weak_from_this()](std::string_view canal, std::string_view dados) {
    if (auto self = fraco.lock()) self->Publica(canal, dados);
  };
}

std::unique_ptr<app::Services> TempoReal::Servico() {
  return std::make_unique<ServicoDoTempoReal>(shared_from_this(), nome_);
}

// The channels are the keys of the "subs" claim and their options are ignored:
// {"subs":{"a":{},"b":{}}} grants a and b. A missing or null claim is no error but grants none, so
// that screen gets only the connect message and keep-alives.
absl::StatusOr<std::set<std::string>> TempoReal::CanaisDoToken(std::string_view token) const {
  auto claims = crypt::VerifyHS256(token, configuracao_.token_secret, absl::Now());
  if (!claims.ok()) return Wrap(claims.status(), "token de tempo real");
  std::set<std::string> canais;
  auto subs = claims->find("subs");
  if (subs == claims->end() || subs->is_null()) return canais;
  if (!subs->is_object()) return Error("token de tempo real: subs não é um objeto");
  for (const auto& [canal, opcoes] : subs->items()) canais.insert(canal);
  return canais;
}

// Channel "a" with data {"x":1} becomes {"channel":"a","pub":{"data":{"x":1}}}. The data is pasted
// in unparsed, so it must already be valid JSON; the channel name is encoded here, which throws if
// it is not UTF-8.
void TempoReal::Publica(std::string_view canal, std::string_view dados) {
  std::shared_ptr<const std::string> envelope;
  try {
    // The event's JSON goes as Publish encoded it; the envelope is made once.
    envelope = std::make_shared<const std::string>(
        absl::StrCat(R"({"channel":)", nlohmann::json(std::string(canal)).dump(),
                     R"(,"pub":{"data":)", ToAbsl(dados), "}}"));
  } catch (const nlohmann::json::exception& e) {
    log::Error(absl::StrCat(registro_, ": aviso não serializou"),
               {log::Err(e.what()), {"canal", std::string(canal)}});
    return;
  }
  // Held for the whole loop, so every screen gets concurrent publications in the same order.
  // Oferece does no socket work, which keeps the hold short.
  std::lock_guard lock(mu_);
  for (const auto& c : conexoes_) {
    if (!c->Canais().contains(std::string(canal))) continue;
    // A full queue costs that screen this one message; its socket stays open and the others are
    // still served.
    if (!c->Oferece(envelope))
      log::Warn(absl::StrCat(registro_, ": tela atrasada, aviso descartado"),
                {{"canal", std::string(canal)}});
  }
}

void TempoReal::Conecta(api::ResponseWriter& w, api::HttpRequest& r) {
  api::ResponseWriter::Hijacked socket;
  if (!w.Hijack(&socket)) {
    log::Warn(absl::StrCat(registro_, ": conexão recusada"),
              {log::Err("o servidor não entrega o socket desta conexão")});
    w.WriteHeader(500);
    return;
  }
  auto conexao = std::make_shared<ConexaoTempoReal>(*this, prazos_);
  // Out of the set whatever way the socket ends.
  struct Saida {
    TempoReal* canal;
    const ConexaoTempoReal* conexao;
    // Declared after conexao, so it runs while that pointer is still valid, even if Serve throws.
    ~Saida() { canal->Sai(conexao); }
  } saida{this, conexao.get()};
  conexao->Serve(socket.fd, PedidoDeAbertura(r, socket.pending));
}

void TempoReal::Entra(const std::shared_ptr<ConexaoTempoReal>& c) {
  std::lock_guard lock(mu_);
  conexoes_.insert(c);
}

// The pointer is only compared. A connection that never got past its token is not in the set, and
// nothing is erased.
void TempoReal::Sai(const ConexaoTempoReal* c) {
  std::lock_guard lock(mu_);
  std::erase_if(conexoes_, [c](const auto& p) { return p.get() == c; });
}

// Sockets still in the handshake or waiting for their token are not counted.
size_t TempoReal::Conectadas() const {
  std::lock_guard lock(mu_);
  return conexoes_.size();
}

}  // namespace dv::realtime
