#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"

namespace dv::dfecomponent::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct SefazSimulada::Estado {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor aceitador{io};
  int porta = 0;
  std::thread laco;

  mutable std::mutex mu;
  std::condition_variable parou;
  std::condition_variable mudou;  // a connection came in, or reached its request or its end
  bool parando = false;
  // Connections taken in that have not read a request yet nor ended.
  int em_curso = 0;
  std::vector<std::thread> conexoes;
  std::vector<int> abertos;  // sockets to shut down when stopping
  Cenario cenario;
  std::vector<RequisicaoRecebida> recebidas;
  int handshakes_recusados = 0;

  void Aceita();
  void Atende(tcp::socket socket);
  // Every connection that came in has read its request or ended (under mu).
  bool Quieto();
  void Fecha(int fd) {
    std::lock_guard lock(mu);
    abertos.erase(std::remove(abertos.begin(), abertos.end(), fd), abertos.end());
  }
};

std::string RequisicaoRecebida::Cabecalho(std::string_view nome) const {
  auto it = Cabecalhos.find(absl::AsciiStrToLower(std::string(nome)));
  return it == Cabecalhos.end() ? "" : it->second;
}

namespace {

std::string Assunto(SSL* ssl) {
  X509* cert = SSL_get1_peer_certificate(ssl);
  if (cert == nullptr) return "";
  char buf[512];
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  X509_free(cert);
  return buf;
}

}  // namespace

void SefazSimulada::Estado::Aceita() {
  for (;;) {
    // Taken in under the lock, so that a connection is always either in the
    // system's queue or counted here (see Quieto).
    pollfd p{aceitador.native_handle(), POLLIN, 0};
    ::poll(&p, 1, -1);
    std::lock_guard lock(mu);
    if (parando) return;
    const int fd = ::accept4(aceitador.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    tcp::socket socket(io, tcp::v4(), fd);
    ++em_curso;
    abertos.push_back(fd);
    conexoes.emplace_back([this, s = std::move(socket)]() mutable { Atende(std::move(s)); });
    mudou.notify_all();
  }
}

bool SefazSimulada::Estado::Quieto() {
  tcp_info info{};
  socklen_t n = sizeof info;
  // On a listening socket the kernel gives its queue of connections not yet
  // taken in as tcpi_unacked.
  if (::getsockopt(aceitador.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &n) != 0) return false;
  return info.tcpi_unacked == 0 && em_curso == 0;
}

void SefazSimulada::Estado::Atende(tcp::socket socket) {
  const int fd = socket.native_handle();
  // Counted out of em_curso (under mu) once: at its first request read, or
  // at its end, whichever comes first.
  bool assentada = false;
  auto assenta = [&] {
    if (assentada) return;
    assentada = true;
    --em_curso;
    mudou.notify_all();
  };
  struct AoSair {
    Estado* e;
    std::function<void()> assenta;
    ~AoSair() {
      std::lock_guard lock(e->mu);
      assenta();
    }
  } ao_sair{this, assenta};
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) {
    {
      std::lock_guard lock(mu);
      ++handshakes_recusados;
    }
    Fecha(fd);
    return;
  }
  const std::string assunto = Assunto(stream.native_handle());
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    http::read(stream, buffer, parser, ec);
    if (ec) break;
    const auto& req = parser.get();
    RequisicaoRecebida recebida;
    recebida.Metodo = std::string(req.method_string());
    recebida.Alvo = std::string(req.target());
    for (const auto& campo : req)
      recebida.Cabecalhos[absl::AsciiStrToLower(std::string(campo.name_string()))] =
          std::string(campo.value());
    recebida.Corpo = req.body();
    recebida.CertificadoCliente = assunto;
    Cenario cenario;
    {
      std::lock_guard lock(mu);
      recebidas.push_back(recebida);
      cenario = this->cenario;
      assenta();
    }
    RespostaSimulada resposta =
        cenario ? cenario(recebida) : RespostaSimulada{404, "", "text/plain"};
    if (resposta.Silencio) {
      std::unique_lock lock(mu);
      parou.wait(lock, [this] { return parando; });
      break;
    }
    if (resposta.Derruba) {
      // No TLS close: the socket goes with a reset, as a dropped link or a
      // balancer that gives up does.
      linger sem_espera{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &sem_espera, sizeof sem_espera);
      Fecha(fd);
      stream.next_layer().close(ec);
      return;
    }
    http::response<http::string_body> res{static_cast<http::status>(resposta.Status),
                                          req.version()};
    res.set(http::field::content_type, resposta.ContentType);
    for (const auto& [nome, valor] : resposta.Cabecalhos) res.set(nome, valor);
    res.body() = std::move(resposta.Corpo);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  SSL_shutdown(stream.native_handle());
  Fecha(fd);
  stream.next_layer().close(ec);
}

SefazSimulada::SefazSimulada(Certificados certificados) : estado_(std::make_unique<Estado>()) {
  Estado& e = *estado_;
  e.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  e.tls.use_certificate_chain(asio::buffer(certificados.certificado_pem));
  e.tls.use_private_key(asio::buffer(certificados.chave_pem), ssl::context::pem);
  e.tls.add_certificate_authority(asio::buffer(certificados.ca_pem));
  e.tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
  e.aceitador.open(local.protocol());
  e.aceitador.set_option(tcp::acceptor::reuse_address(true));
  e.aceitador.bind(local);
  e.aceitador.listen();
  e.aceitador.non_blocking(true);
  e.porta = e.aceitador.local_endpoint().port();
  e.laco = std::thread([&e] { e.Aceita(); });
}

SefazSimulada::~SefazSimulada() {
  Estado& e = *estado_;
  std::vector<std::thread> conexoes;
  {
    std::lock_guard lock(e.mu);
    e.parando = true;
    ::shutdown(e.aceitador.native_handle(), SHUT_RDWR);  // wakes accept()
    for (int fd : e.abertos) ::shutdown(fd, SHUT_RDWR);  // wakes reads
  }
  e.parou.notify_all();
  e.laco.join();
  {
    std::lock_guard lock(e.mu);
    conexoes = std::move(e.conexoes);
  }
  for (auto& t : conexoes) t.join();
  boost::system::error_code ec;
  e.aceitador.close(ec);
}

void SefazSimulada::AceitaSemCertificadoDoCliente() {
  estado_->tls.set_verify_mode(ssl::verify_none);
}

std::string SefazSimulada::Host() const { return absl::StrCat("127.0.0.1:", estado_->porta); }

void SefazSimulada::Responde(Cenario cenario) {
  std::lock_guard lock(estado_->mu);
  estado_->cenario = std::move(cenario);
}

std::vector<RequisicaoRecebida> SefazSimulada::Recebidas() const {
  std::lock_guard lock(estado_->mu);
  return estado_->recebidas;
}

bool SefazSimulada::EsperaQuieta(std::chrono::milliseconds limite) const {
  const auto ate = std::chrono::steady_clock::now() + limite;
  std::unique_lock lock(estado_->mu);
  while (!estado_->Quieto()) {
    if (std::chrono::steady_clock::now() >= ate) return false;
    // The system's queue changes with no word to this process: it is looked
    // at again every few milliseconds as well.
    estado_->mudou.wait_for(lock, std::chrono::milliseconds(5));
  }
  return true;
}

int SefazSimulada::HandshakesRecusados() const {
  std::lock_guard lock(estado_->mu);
  return estado_->handshakes_recusados;
}

std::string EnvelopeSoap(std::string_view corpo) {
  return std::string(
             R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" )"
             R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soap:Body>)") +
         std::string(corpo) + "</soap:Body></soap:Envelope>";
}

std::string RespostaNfe(std::string_view acao, std::string_view xml) {
  return EnvelopeSoap(R"(<nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/)" +
                      std::string(acao) + R"(">)" + std::string(xml) + "</nfeResultMsg>");
}

std::string RespostaDistribuicao(std::string_view xml) {
  return EnvelopeSoap(
      R"(<nfeDistDFeInteresseResponse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe">)"
      "<nfeDistDFeInteresseResult>" +
      std::string(xml) + "</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse>");
}

namespace {
constexpr char kNsNfe[] = R"(xmlns="http://www.portalfiscal.inf.br/nfe")";
}  // namespace

std::string RetornoEvento(int cstat, const std::string& chave, const std::string& tp_evento,
                          const std::string& motivo) {
  return absl::StrCat("<retEnvEvento ", kNsNfe, R"( versao="1.00"><idLote>1</idLote>)",
                      "<tpAmb>1</tpAmb><verAplic>AN_EVENTOS</verAplic><cOrgao>91</cOrgao>",
                      "<cStat>128</cStat><xMotivo>Lote de Evento Processado</xMotivo>",
                      R"(<retEvento versao="1.00"><infEvento><tpAmb>1</tpAmb>)",
                      "<verAplic>AN_EVENTOS</verAplic><cOrgao>91</cOrgao><cStat>", cstat,
                      "</cStat><xMotivo>", motivo, "</xMotivo><chNFe>", chave, "</chNFe><tpEvento>",
                      tp_evento, "</tpEvento><xEvento>Evento ", tp_evento,
                      "</xEvento><nSeqEvento>1</nSeqEvento>",
                      "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>", "<nProt>891260000000",
                      cstat, "</nProt></infEvento></retEvento></retEnvEvento>");
}

std::string DocZip(int64_t nsu, const std::string& schema, const std::string& xml) {
  char numero[32];
  std::snprintf(numero, sizeof numero, "%015lld", static_cast<long long>(nsu));
  return absl::StrCat(R"(<docZip NSU=")", numero, R"(" schema=")", schema, R"(">)",
                      Base64(Gzip(xml)), "</docZip>");
}

std::string RetornoDistribuicao(int cstat, int64_t ult_nsu, int64_t max_nsu,
                                const std::string& docs, const std::string& motivo) {
  char ult[32], max[32];
  std::snprintf(ult, sizeof ult, "%015lld", static_cast<long long>(ult_nsu));
  std::snprintf(max, sizeof max, "%015lld", static_cast<long long>(max_nsu));
  return absl::StrCat(
      "<retDistDFeInt ", kNsNfe, R"( versao="1.01"><tpAmb>1</tpAmb>)",
      "<verAplic>1.5.11</verAplic><cStat>", cstat, "</cStat><xMotivo>",
      motivo.empty() ? "Resultado da consulta" : motivo, "</xMotivo>",
      "<dhResp>2026-12-17T10:00:00-03:00</dhResp><ultNSU>", ult, "</ultNSU><maxNSU>", max,
      "</maxNSU>",
      docs.empty() ? std::string() : absl::StrCat("<loteDistDFeInt>", docs, "</loteDistDFeInt>"),
      "</retDistDFeInt>");
}

std::string ResumoNfe(const std::string& chave, const std::string& cnpj, const std::string& nome,
                      double vnf, int csit) {
  return absl::StrCat("<resNFe ", kNsNfe, R"( versao="1.01"><chNFe>)", chave, "</chNFe><CNPJ>",
                      cnpj, "</CNPJ><xNome>", nome, "</xNome><IE>123</IE>",
                      "<dhEmi>2026-12-16T08:00:00-03:00</dhEmi><tpNF>1</tpNF><vNF>", vnf,
                      "</vNF><digVal>YWJj</digVal><dhRecbto>2026-12-16T08:00:05-03:00</dhRecbto>",
                      "<nProt>135260000000001</nProt><cSitNFe>", csit, "</cSitNFe></resNFe>");
}

std::string ResumoEvento(const std::string& chave, const std::string& tp_evento,
                         const std::string& protocolo, const std::string& descricao) {
  return absl::StrCat("<resEvento ", kNsNfe, R"( versao="1.01"><cOrgao>35</cOrgao>)",
                      "<CNPJ>11222333000181</CNPJ><chNFe>", chave,
                      "</chNFe><dhEvento>2026-12-16T09:00:00-03:00</dhEvento><tpEvento>", tp_evento,
                      "</tpEvento><nSeqEvento>1</nSeqEvento><xEvento>", descricao,
                      "</xEvento><dhRecbto>2026-12-16T09:00:03-03:00</dhRecbto><nProt>", protocolo,
                      "</nProt></resEvento>");
}

Cenario PorServico(std::function<RespostaSimulada(const RequisicaoRecebida&)> eventos,
                   std::function<RespostaSimulada(const RequisicaoRecebida&)> distribuicao) {
  return [eventos, distribuicao](const RequisicaoRecebida& r) -> RespostaSimulada {
    const bool dist = r.Alvo.find("NFeDistribuicaoDFe") != std::string::npos;
    const auto& fn = dist ? distribuicao : eventos;
    if (!fn) return RespostaSimulada{404, "", "text/plain"};
    RespostaSimulada resposta = fn(r);
    if (resposta.Status == 200 && !resposta.Silencio) {
      resposta.Corpo = dist ? RespostaDistribuicao(resposta.Corpo)
                            : RespostaNfe("NFeRecepcaoEvento4", resposta.Corpo);
    }
    return resposta;
  };
}

std::string Gzip(std::string_view dados) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
  z.avail_in = static_cast<uInt>(dados.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, Z_FINISH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  deflateEnd(&z);
  return out;
}

std::string Base64(std::string_view dados) {
  std::string out(4 * ((dados.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(dados.data()),
                          static_cast<int>(dados.size()));
  out.resize(n);
  return out;
}

}  // namespace dv::dfecomponent::testing
