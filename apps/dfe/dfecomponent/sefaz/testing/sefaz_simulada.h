// The stand-in of the tax authority for tests: an HTTPS server on
// 127.0.0.1:0 (Boost.Beast over OpenSSL) that requires a client certificate
// signed by its own test CA, records every request it reads (headers, body,
// the client certificate's subject) and answers each through the scenario
// the test sets. Certificates come from crypt/pfx/testing, made at test time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dv::dfecomponent::testing {

struct RequisicaoRecebida {
  std::string Metodo, Alvo;                       // "POST", "/ws/nfeautorizacao4.asmx"
  std::map<std::string, std::string> Cabecalhos;  // names in lower case
  std::string Corpo;
  std::string CertificadoCliente;  // the client certificate's subject ("" without one)
  std::string Cabecalho(std::string_view nome) const;
};

struct RespostaSimulada {
  int Status = 200;
  std::string Corpo;
  std::string ContentType = "application/soap+xml; charset=utf-8";
  bool Silencio = false;  // reads the request and never answers
  std::map<std::string, std::string> Cabecalhos = {};
  bool Derruba = false;  // reads the request and resets the connection (TCP RST)
};

using Cenario = std::function<RespostaSimulada(const RequisicaoRecebida&)>;

class SefazSimulada {
 public:
  struct Certificados {
    std::string ca_pem;           // clients must present a certificate it signed
    std::string certificado_pem;  // the server's, for 127.0.0.1
    std::string chave_pem;
  };
  explicit SefazSimulada(Certificados certificados);
  // Stops listening, wakes silent connections and joins every thread.
  ~SefazSimulada();
  SefazSimulada(const SefazSimulada&) = delete;
  SefazSimulada& operator=(const SefazSimulada&) = delete;

  // "127.0.0.1:<port>".
  std::string Host() const;
  // Later connections may come without a client certificate (stand-ins of
  // other HTTPS services).
  void AceitaSemCertificadoDoCliente();
  // Without a scenario every request gets an empty 404.
  void Responde(Cenario cenario);
  std::vector<RequisicaoRecebida> Recebidas() const;
  // Waits until every connection made to it so far has read its request or
  // ended. A client that gave up may return before this server, busy on a
  // loaded machine, has read what it sent; once quiet, Recebidas holds it.
  bool EsperaQuieta(std::chrono::milliseconds limite) const;
  // Connections whose TLS handshake failed (no or unknown client certificate).
  int HandshakesRecusados() const;

  struct Estado;

 private:
  std::unique_ptr<Estado> estado_;
};

// A SOAP 1.2 envelope whose Body holds `corpo`.
std::string EnvelopeSoap(std::string_view corpo);
// The usual NF-e answer: `xml` inside `nfeResultMsg` of the action's namespace.
std::string RespostaNfe(std::string_view acao, std::string_view xml);
// `xml` inside nfeDistDFeInteresseResponse/nfeDistDFeInteresseResult.
std::string RespostaDistribuicao(std::string_view xml);

// What a company receives, as the national services answer it.
// The manifest reception's answer: lote 128 and the event's own code and reason.
std::string RetornoEvento(int cstat, const std::string& chave, const std::string& tp_evento,
                          const std::string& motivo = "Evento registrado e vinculado a NF-e");
// One distributed document (gzip, then base64) under its NSU and schema.
std::string DocZip(int64_t nsu, const std::string& schema, const std::string& xml);
// The distribution's answer: 137 none, 138 documents, 656 refused for a while.
std::string RetornoDistribuicao(int cstat, int64_t ult_nsu, int64_t max_nsu,
                                const std::string& docs = "", const std::string& motivo = "");
// A note's summary (`resNFe`) and an event's summary (`resEvento`).
std::string ResumoNfe(const std::string& chave, const std::string& cnpj, const std::string& nome,
                      double vnf, int csit = 1);
std::string ResumoEvento(const std::string& chave, const std::string& tp_evento,
                         const std::string& protocolo, const std::string& descricao);
// Answers each request by its service: the events' and the distribution's
// texts (a nullptr scenario: an empty 404), the latter as SOAP envelopes.
Cenario PorServico(std::function<RespostaSimulada(const RequisicaoRecebida&)> eventos,
                   std::function<RespostaSimulada(const RequisicaoRecebida&)> distribuicao);

std::string Gzip(std::string_view dados);
std::string Base64(std::string_view dados);

}  // namespace dv::dfecomponent::testing
