#include "mailer/smtp.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "file/files.h"
#include "str/strings.h"

namespace dv::mailer {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr size_t kLinhaMaxima = 4096;  // a reply line; RFC 5321 asks for 512
constexpr int kLinhasMaximas = 200;    // lines of one reply

struct Resposta {
  int code = 0;
  std::vector<std::string> linhas;  // without their codes
  std::string Texto() const { return absl::StrJoin(linhas, "\n"); }
};

absl::Status ErroDeCodigo(const Resposta& r) {
  return absl::UnknownError(absl::StrCat(r.code, " ", r.Texto()));
}

class Sessao {
 public:
  explicit Sessao(const SmtpSettings& s)
      : s_(s), contexto_(asio::ssl::context::tls_client), sock_(io_) {}
  ~Sessao() { Fecha(); }

  absl::Status Negocia() {
    prazo_ = absl::Now() + s_.connect_timeout;
    if (auto st = Conecta(); !st.ok()) return st;
    const bool tls_direto = s_.mode == kModoTls;
    if (tls_direto) {
      if (auto st = Handshake(); !st.ok()) return st;
    }
    prazo_ = absl::Now() + s_.dialogue_timeout;
    auto saudacao = Le();
    if (!saudacao.ok()) return saudacao.status();
    if (saudacao->code != 220) return ErroDeCodigo(*saudacao);
    auto ola = Hello();
    if (!ola.ok()) return ola.status();
    bool seguro = tls_direto;
    if (s_.mode == kModoStartTls) {
      if (auto st = StartTls(); !st.ok()) return st;
      ola = Hello();
      if (!ola.ok()) return ola.status();
      seguro = true;
    }
    if (s_.user.empty()) return absl::OkStatus();
    if (!seguro) {
      // The password goes only encrypted, or to this machine.
      if (OfereceStartTls(*ola)) {
        if (auto st = StartTls(); !st.ok()) return st;
        ola = Hello();
        if (!ola.ok()) return ola.status();
      } else if (!s_.loopback_is_local || !PeerLoopback()) {
        return SemConexaoSegura(s_.host);
      }
    }
    return s_.mode == kModoPlain ? AuthLogin() : AuthPlain();
  }

  absl::StatusOr<Resposta> Comando(std::string_view linha, int esperado) {
    return Comando(linha, esperado, esperado);
  }
  // A command two replies of which mean success (RCPT: 250 and 251).
  absl::StatusOr<Resposta> Comando(std::string_view linha, int esperado, int tambem) {
    if (auto st = Escreve(std::string(linha) + "\r\n"); !st.ok()) return st;
    auto r = Le();
    if (!r.ok()) return r.status();
    if (r->code != esperado && r->code != tambem) return ErroDeCodigo(*r);
    return r;
  }

  absl::Status Escreve(std::string_view bytes) {
    error_code ec = Executa([&](auto&& h) {
      ComStream(
          [&](auto& st) { asio::async_write(st, asio::buffer(bytes.data(), bytes.size()), h); });
    });
    if (ec)
      return absl::UnavailableError(absl::StrCat("escrever ao servidor SMTP: ", ec.message()));
    return absl::OkStatus();
  }

  void Fecha() {
    error_code ignorado;
    sock_.close(ignorado);
  }

 private:
  // Runs one asynchronous operation until it ends or the deadline passes;
  // past the deadline the socket is closed and the operation ends in error.
  template <class Inicia>
  error_code Executa(Inicia&& inicia) {
    error_code resultado = asio::error::would_block;
    inicia([&resultado](const error_code& ec, auto&&...) { resultado = ec; });
    io_.restart();
    absl::Duration resta = std::max(prazo_ - absl::Now(), absl::ZeroDuration());
    io_.run_for(std::chrono::nanoseconds(absl::ToInt64Nanoseconds(resta)));
    if (resultado == asio::error::would_block) {
      Fecha();
      io_.restart();
      io_.run();
      return asio::error::timed_out;
    }
    return resultado;
  }

  template <class F>
  void ComStream(F&& f) {
    if (tls_) {
      f(*tls_);
    } else {
      f(sock_);
    }
  }

  std::string Endereco() const {
    return s_.host.find(':') != std::string::npos ? absl::StrCat("[", s_.host, "]:", s_.port)
                                                  : absl::StrCat(s_.host, ":", s_.port);
  }

  absl::Status Conecta() {
    tcp::resolver resolver(io_);
    tcp::resolver::results_type destinos;
    error_code ec = Executa([&](auto&& h) {
      resolver.async_resolve(s_.host, s_.port,
                             [&destinos, h](const error_code& e, tcp::resolver::results_type r) {
                               destinos = std::move(r);
                               h(e);
                             });
    });
    if (!ec) {
      ec = Executa([&](auto&& h) { asio::async_connect(sock_, destinos, h); });
    }
    if (ec) {
      return absl::UnavailableError(
          absl::StrCat("conectar ao servidor SMTP ", Endereco(), ": ", ec.message()));
    }
    return absl::OkStatus();
  }

  absl::Status Handshake() {
    contexto_.set_default_verify_paths();
    error_code ec;
    if (!s_.extra_ca_pem.empty()) {
      contexto_.add_certificate_authority(asio::buffer(s_.extra_ca_pem), ec);
    }
    contexto_.set_verify_mode(asio::ssl::verify_peer);
    tls_.emplace(sock_, contexto_);
    SSL* ssl = tls_->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    error_code nao_ip;
    asio::ip::make_address(s_.host, nao_ip);
    if (!nao_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(param, s_.host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, s_.host.c_str(), 0);
      SSL_set_tlsext_host_name(ssl, s_.host.c_str());
    }
    ec = Executa([&](auto&& h) { tls_->async_handshake(asio::ssl::stream_base::client, h); });
    if (ec) {
      return absl::UnavailableError(
          absl::StrCat("conexão segura com o servidor SMTP ", s_.host, ": ", ec.message()));
    }
    return absl::OkStatus();
  }

  absl::StatusOr<std::string> LeLinha() {
    size_t n = 0;
    error_code ec = Executa([&](auto&& h) {
      ComStream([&](auto& st) {
        asio::async_read_until(st, asio::dynamic_buffer(buf_, kLinhaMaxima), '\n',
                               [&n, h](const error_code& e, size_t lidos) {
                                 n = lidos;
                                 h(e);
                               });
      });
    });
    if (ec) return absl::UnavailableError(absl::StrCat("ler do servidor SMTP: ", ec.message()));
    std::string linha = buf_.substr(0, n);
    buf_.erase(0, n);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.pop_back();
    return linha;
  }

  absl::StatusOr<Resposta> Le() {
    Resposta r;
    for (int i = 0; i < kLinhasMaximas; ++i) {
      auto linha = LeLinha();
      if (!linha.ok()) return linha.status();
      int code = 0;
      if (linha->size() < 3 || !absl::SimpleAtoi(linha->substr(0, 3), &code) ||
          !absl::ascii_isdigit(static_cast<unsigned char>((*linha)[0])) ||
          (linha->size() > 3 && (*linha)[3] != ' ' && (*linha)[3] != '-') ||
          (r.code != 0 && code != r.code)) {
        return absl::UnknownError(absl::StrCat("resposta inválida do servidor SMTP: ", *linha));
      }
      r.code = code;
      r.linhas.push_back(linha->size() > 4 ? linha->substr(4) : "");
      if (linha->size() == 3 || (*linha)[3] == ' ') return r;
    }
    return absl::UnknownError("resposta longa demais do servidor SMTP");
  }

  absl::StatusOr<Resposta> Hello() {
    auto ehlo = Comando("EHLO localhost", 250);
    if (ehlo.ok()) return ehlo;
    return Comando("HELO localhost", 250);
  }

  static bool OfereceStartTls(const Resposta& ola) {
    for (size_t i = 1; i < ola.linhas.size(); ++i) {
      std::vector<std::string> palavras =
          absl::StrSplit(ola.linhas[i], ' ', absl::SkipWhitespace());
      if (!palavras.empty() && absl::EqualsIgnoreCase(palavras[0], "STARTTLS")) return true;
    }
    return false;
  }

  bool PeerLoopback() const {
    error_code ec;
    auto remoto = sock_.remote_endpoint(ec);
    return !ec && remoto.address().is_loopback();
  }

  absl::Status StartTls() {
    auto r = Comando("STARTTLS", 220);
    if (!r.ok()) return r.status();
    // Bytes sent before the handshake would be read as if encrypted.
    if (!buf_.empty())
      return absl::UnknownError("o servidor SMTP enviou dados antes da conexão segura");
    return Handshake();
  }

  absl::Status AuthPlain() {
    std::string credencial =
        absl::StrCat(std::string(1, '\0'), s_.user, std::string(1, '\0'), s_.password);
    return Comando(absl::StrCat("AUTH PLAIN ", file::EncodeBase64(credencial)), 235).status();
  }

  absl::Status AuthLogin() {
    if (auto r = Comando("AUTH LOGIN", 334); !r.ok()) return r.status();
    if (auto r = Comando(file::EncodeBase64(s_.user), 334); !r.ok()) return r.status();
    return Comando(file::EncodeBase64(s_.password), 235).status();
  }

  const SmtpSettings& s_;
  asio::io_context io_;
  asio::ssl::context contexto_;
  tcp::socket sock_;
  std::optional<asio::ssl::stream<tcp::socket&>> tls_;
  std::string buf_;
  absl::Time prazo_;
};

// CRLF line ends, a "." doubled at the start of a line, the final "."
// (without its line end).
std::string DotStuffed(std::string_view mensagem) {
  std::string out;
  out.reserve(mensagem.size() + mensagem.size() / 64 + 8);
  size_t inicio = 0;
  while (inicio < mensagem.size()) {
    size_t fim = mensagem.find('\n', inicio);
    std::string_view linha = mensagem.substr(
        inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    inicio = fim == std::string_view::npos ? mensagem.size() : fim + 1;
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (!linha.empty() && linha.front() == '.') out.push_back('.');
    out.append(linha);
    out.append("\r\n");
  }
  out.push_back('.');  // the command's line end closes it
  return out;
}

}  // namespace

SmtpSettings NewMailerSmtp(std::string user, std::string password, std::string port,
                           std::string host, std::string mode) {
  SmtpSettings s;
  s.user = std::move(user);
  s.password = std::move(password);
  s.port = std::move(port);
  s.host = std::move(host);
  s.mode = std::move(mode);
  return s;
}

absl::Status SemConexaoSegura(std::string_view host) {
  return absl::FailedPreconditionError(
      absl::StrCat("o servidor SMTP ", std::string(host),
                   " não oferece conexão segura; a senha não vai em texto aberto"));
}

std::string ExtractSMTPMessageID(std::string_view reply) {
  const std::string texto = str::TrimSpace(reply);
  if (texto.empty()) return "";
  size_t inicio = texto.size();
  while (inicio > 0 && !absl::ascii_isspace(static_cast<unsigned char>(texto[inicio - 1])))
    --inicio;
  std::string palavra = texto.substr(inicio);
  size_t a = palavra.find_first_not_of("<>");
  if (a == std::string::npos) return "";
  palavra = palavra.substr(a, palavra.find_last_not_of("<>") - a + 1);
  if (absl::EqualsIgnoreCase(palavra, "ok")) return "";
  return palavra;
}

absl::StatusOr<std::string> SendAndReturnMessageID(const SmtpSettings& s, const MailObj& mail) {
  auto mensagem = ComposeMessage(mail, absl::Now());
  if (!mensagem.ok()) return mensagem.status();
  Sessao sessao(s);
  if (auto st = sessao.Negocia(); !st.ok()) return st;
  if (auto r = sessao.Comando(absl::StrCat("MAIL FROM:<", mail.sender_address, ">"), 250);
      !r.ok()) {
    return r.status();
  }
  for (const auto* lista : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const auto& a : *lista) {
      // 251: the server takes the mail and forwards it elsewhere.
      if (auto r = sessao.Comando(absl::StrCat("RCPT TO:<", a.Email, ">"), 250, 251); !r.ok())
        return r.status();
    }
  }
  if (auto r = sessao.Comando("DATA", 354); !r.ok()) return r.status();
  auto aceite = sessao.Comando(DotStuffed(*mensagem), 250);
  if (!aceite.ok()) return aceite.status();
  // Once the data is accepted the mail is on its way: QUIT is a courtesy.
  (void)sessao.Comando("QUIT", 221);
  return ExtractSMTPMessageID(aceite->Texto());
}

}  // namespace dv::mailer
