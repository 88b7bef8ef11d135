// One exchange with the stand-in authority on loopback: what goes on the
// wire, the mutual TLS, and how each way of not answering or failing is
// told apart, logged and counted.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"
#include "apps/dfe/dfecomponent/destino_resposta.h"
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/sefaz/consultas.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_fixture.h"
#include "base/metrics.h"
#include "base/versao.h"

namespace dv::dfecomponent::testing {
namespace {

using dfeutil::ChildElement;
using dfeutil::ChildPath;
using dfeutil::ElementText;

// Adds to the fixture a shorthand for the status query and readers of the two send metrics. The
// metrics belong to the process-wide meter and carry over what earlier exchanges added, so the
// tests read them before an exchange and compare the difference, not an absolute count.
class TransporteTest : public SefazFixture {
 protected:
  // One status query through EnviarSefaz, the answer read into `ret`.
  dfeutil::RespostaSoap Status(RetConsStatServ& ret, std::string_view servico = "NfeStatusServico",
                               std::string_view mod = "55") {
    // `servico` is the program's own service key, not the name on the wire: "NfeStatusServico"
    // goes out as NFeStatusServico4. The parsed answer lands in `ret`, while the status and the
    // raw XML come back in the result, so a test can check each apart.
    return cliente_.Service.EnviarSefaz(Background(), kPedido, servico, mod, DestinoDe(ret));
  }

  // Reads the send counter for one exact set of labels; the defaults are those of a status query
  // for SP. `resultado` is "respondeu", "sem_resposta" or "falha", and an exchange is expected to
  // add one to a single one of them.
  static int64_t Envios(std::string resultado, std::string servico = "Status do serviço",
                        std::string documento = "NF-e", std::string uf = "SP") {
    return metrics::GlobalMeter()
        .FindCounter(dfeutil::kMetricaEnvios)
        ->Value({{"uf", uf},
                 {"documento", documento},
                 {"servico", servico},
                 {"ambiente", "homologacao"},
                 {"resultado", resultado}});
  }
  // Number of samples in the response-time histogram. It has no `resultado` label: the tests
  // expect a sample for an answered query and none for a failed or silent one.
  static uint64_t Medidas() {
    return metrics::GlobalMeter()
        .FindHistogram(dfeutil::kMetricaTempoDeResposta)
        ->Value({{"uf", "SP"},
                 {"documento", "NF-e"},
                 {"servico", "Status do serviço"},
                 {"ambiente", "homologacao"}})
        .count;
  }

  // The &quot; entities and double spaces give the byte comparison its force: a message parsed and
  // serialized again on its way would usually come out with plain quotes and no longer equal this
  // text.
  static constexpr char kPedido[] =
      R"(<consStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb>)"
      R"(<cUF>35</cUF><xServ>STATUS</xServ><obs>&quot;a&quot;  &amp;  b</obs></consStatServ>)";
  // The bare answer, with no envelope. RespostaNfe wraps it for the wire, and RespostaSoap::Xml
  // must give back exactly this text once the envelope is off.
  static constexpr char kRetorno107[] =
      R"(<retConsStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb>)"
      R"(<verAplic>SP_NFE_PL_009_V4</verAplic><cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo>)"
      R"(<cUF>35</cUF><dhRecbto>2026-12-17T10:00:00-03:00</dhRecbto><tMed>1</tMed></retConsStatServ>)";
};

TEST_F(TransporteTest, RequisicaoSoapComCertificadoDaEmpresa) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("NFeStatusServico4", kRetorno107)};
  });
  // Both readings must precede the query, since the checks below expect exactly one more of each.
  const int64_t respondeu = Envios("respondeu");
  const uint64_t medidas = Medidas();
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ASSERT_EQ(r.Status, absl::OkStatus());
  EXPECT_EQ(r.Xml, kRetorno107);
  EXPECT_EQ(ret.CStat, 107);
  EXPECT_EQ(ret.XMotivo, "Servico em Operacao");
  EXPECT_EQ(Envios("respondeu"), respondeu + 1);
  EXPECT_EQ(Medidas(), medidas + 1);

  auto recebidas = sefaz_->Recebidas();
  // Fatal on purpose of the next line: indexing an empty list would be undefined behaviour. The
  // exact count also shows that one query makes one request.
  ASSERT_EQ(recebidas.size(), 1u);
  const RequisicaoRecebida& req = recebidas[0];
  EXPECT_EQ(req.Metodo, "POST");
  EXPECT_EQ(req.Alvo, "/ws/nfestatusservico4.asmx");
  // The action travels in a SOAPAction header of its own; the content type carries only the media
  // type and the charset, without the `action` parameter SOAP 1.2 allows there.
  EXPECT_EQ(req.Cabecalho("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(req.Cabecalho("SOAPAction"),
            "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4");
  EXPECT_EQ(req.Cabecalho("User-Agent"), std::string("Dorvesta/") + kVersaoDoPrograma);
  // The subject comes from the certificate presented in the TLS handshake, not from anything in
  // the request, so it shows that the company's certificate was really used.
  EXPECT_TRUE(absl::StrContains(req.CertificadoCliente, kTitularDoCertificado))
      << req.CertificadoCliente;
  // The message arrives byte for byte, inside nfeDadosMsg.
  EXPECT_EQ(MensagemDoEnvelope(req.Corpo), kPedido);
  auto doc = dfeutil::ParseXml(req.Corpo);
  ASSERT_TRUE(doc.ok()) << doc.status();
  xmlNode* env = xmlDocGetRootElement(doc->get());
  EXPECT_EQ(ElementText(ChildPath(env, "Header/nfeCabecMsg/cUF")), "35");
  EXPECT_EQ(ElementText(ChildPath(env, "Header/nfeCabecMsg/versaoDados")), "4.00");
}

// Each service key's action, address and envelope, as the authority sees them.
TEST_F(TransporteTest, AcaoEnderecoEEnvelopePorServico) {
  // One answer, in the namespace of an action called "Qualquer", serves all six services. The test
  // therefore also relies on the result being found without matching the action's namespace.
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("Qualquer", kRetorno107)};
  });
  const std::string nfe = "http://www.portalfiscal.inf.br/nfe/wsdl/";
  const std::string cte = "http://www.portalfiscal.inf.br/cte/wsdl/";
  // `alvo` is compared with its exact letter case, which differs between services:
  // NFeAutorizacao4.asmx for model 65, but nferetautorizacao4.asmx for model 55.
  struct Caso {
    std::string servico, mod, alvo, acao, versao;
    std::string familia;  // "nfe", "cte" or "dist" (NF-e distribution)
  };
  for (const Caso& c : std::vector<Caso>{
           {"NfeAutorizacao", "65", "/ws/NFeAutorizacao4.asmx", nfe + "NFeAutorizacao4", "4.00",
            "nfe"},
           {"NfeRetAutorizacao", "55", "/ws/nferetautorizacao4.asmx", nfe + "NFeRetAutorizacao4",
            "4.00", "nfe"},
           {"consSitNFe", "55", "/ws/nfeconsultaprotocolo4.asmx", nfe + "NFeConsultaProtocolo4",
            "4.00", "nfe"},
           {"RecepcaoEventoManifesto", "55", "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx",
            nfe + "NFeRecepcaoEvento4", "4.00", "nfe"},
           {"NFeDistribuicaoDFe", "55", "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx",
            nfe + "NFeDistribuicaoDFe", "1.00", "dist"},
           {"CTeRecepcaoSinc", "57", "/CTeWS/WS/CTeRecepcaoSincV4.asmx", cte + "CTeRecepcaoSincV4",
            "4.00", "cte"},
       }) {
    SCOPED_TRACE(c.servico);
    const size_t antes = sefaz_->Recebidas().size();
    RetConsStatServ ret;
    ASSERT_EQ(Status(ret, c.servico, c.mod).Status, absl::OkStatus());
    auto recebidas = sefaz_->Recebidas();
    ASSERT_EQ(recebidas.size(), antes + 1);
    const RequisicaoRecebida& req = recebidas.back();
    EXPECT_EQ(req.Alvo, c.alvo);
    EXPECT_EQ(req.Cabecalho("SOAPAction"), c.acao);
    auto doc = dfeutil::ParseXml(req.Corpo);
    ASSERT_TRUE(doc.ok()) << doc.status();
    xmlNode* env = xmlDocGetRootElement(doc->get());
    // The distribution uses the "nfe" names as well; it differs from the other NF-e services only
    // in its body, handled below.
    const std::string prefixo = c.familia == "cte" ? "cte" : "nfe";
    xmlNode* cab = ChildPath(env, "Header/" + prefixo + "CabecMsg");
    // Must stop the test here, because the next check dereferences the node's namespace.
    ASSERT_NE(cab, nullptr);
    // The header element's namespace and the SOAPAction are the same address, so a change to one
    // alone breaks this check.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cab->ns->href)), c.acao);
    EXPECT_EQ(ElementText(ChildElement(cab, "cUF")), "35");
    // The message sent is the 4.00 status query in every case, so the distribution's 1.00 shows
    // that this version comes from the service and not from the message's `versao` attribute.
    EXPECT_EQ(ElementText(ChildElement(cab, "versaoDados")), c.versao);
    // The distribution puts one more element, nfeDistDFeInteresse, between Body and nfeDadosMsg;
    // the others have the data element directly under Body.
    xmlNode* dados = c.familia == "dist" ? ChildPath(env, "Body/nfeDistDFeInteresse/nfeDadosMsg")
                                         : ChildPath(env, "Body/" + prefixo + "DadosMsg");
    ASSERT_NE(dados, nullptr);
    EXPECT_NE(ChildElement(dados, "consStatServ"), nullptr);
  }
}

TEST_F(TransporteTest, HandshakeRecusaClienteSemCertificadoDaAc) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("NFeStatusServico4", kRetorno107)};
  });
  // The address is resolved here, and SendRequest called directly, so that the exchange can run
  // with clients other than the fixture's.
  const dfeutil::WebService ws =
      dfeutil::GetWebService("SP", "2", "NfeStatusServico", "55", false, config_.host);
  auto sem = dfeutil::HttpClient::SemCertificado(config_.raizes);
  pfx::testing::Pki outra = pfx::testing::MakePki("OUTRA EMPRESA:11222333000181");
  auto de_outra_ac =
      dfeutil::NewHTTPClient(pfx::testing::CertPem(outra.leaf.get()),
                             pfx::testing::KeyPem(outra.leaf_key.get()), "", config_.raizes);
  ASSERT_TRUE(de_outra_ac.ok()) << de_outra_ac.status();
  for (const dfeutil::HttpClient* cliente : {sem.get(), de_outra_ac->get()}) {
    dfeutil::RespostaSoap r = dfeutil::SendRequest(Background(), kPedido, cliente, {}, ws);
    ASSERT_FALSE(r.Status.ok());
    EXPECT_TRUE(absl::StartsWith(r.Status.message(),
                                 "Erro na requisição ao WebService " + ws.Url + ". Detalhes: "))
        << r.Status;
    // A refused certificate must not pass for an authority off the air, unlike a reset or a
    // time-out.
    EXPECT_FALSE(dfeutil::IsSefazOfflineErr(r.Status)) << r.Status;
  }
  EXPECT_TRUE(sefaz_->Recebidas().empty());
  // The client may see the alert before the stand-in's thread counts it.
  for (int i = 0; i < 200 && sefaz_->HandshakesRecusados() < 2; ++i)
    absl::SleepFor(absl::Milliseconds(10));
  // One refusal for each client of the loop. The wait above gives up after 200 turns of 10 ms,
  // about 2 s, so a missing one fails here instead of hanging.
  EXPECT_EQ(sefaz_->HandshakesRecusados(), 2);

  // And the client checks the server: without the stand-in's CA among the
  // roots its certificate is refused before anything is sent.
  auto sem_raiz =
      dfeutil::NewHTTPClient(cliente_.Service.CertificadoPem, cliente_.Service.ChavePem, "", {});
  // This client carries the company's valid certificate and lacks only the roots, which leaves the
  // check of the server as the cause of the failure.
  ASSERT_TRUE(sem_raiz.ok());
  dfeutil::RespostaSoap r = dfeutil::SendRequest(Background(), kPedido, sem_raiz->get(), {}, ws);
  EXPECT_FALSE(r.Status.ok());
  EXPECT_TRUE(sefaz_->Recebidas().empty());
}

TEST_F(TransporteTest, SemRespostaFalhaEAvisosDoLog) {
  const std::string url = Url("/ws/nfestatusservico4.asmx");
  const std::string falha = EnvelopeSoap(
      "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code><soap:Reason>"
      "<soap:Text xml:lang=\"pt\">Erro interno</soap:Text></soap:Reason></soap:Fault>");
  // `sem_resposta` drives most expectations: true means the offline predicates hold, the counter
  // labelled "sem_resposta" grows and the log has a warning; false means a "falha" and an error
  // line.
  struct Caso {
    std::string nome;
    RespostaSimulada resposta;
    bool sem_resposta;
    std::string erro;  // after "Erro na comunicação com a Sefaz. Detalhes: "
  };
  // An answer may count as none: 502, 503, 504 and an envelope with an empty Body do. The HTTP
  // status is judged before the body: the same SOAP fault is reported as "500" under that status,
  // but as an unrecognized result under 200.
  for (const Caso& c : std::vector<Caso>{
           {"503",
            {503, "<html>Service Unavailable</html>", "text/html"},
            true,
            "Falha na consulta à receita (" + url + "): 503"},
           {"502", {502, "", "text/html"}, true, "Falha na consulta à receita (" + url + "): 502"},
           {"504", {504, "", "text/html"}, true, "Falha na consulta à receita (" + url + "): 504"},
           {"500", {500, falha}, false, "Falha na consulta à receita (" + url + "): 500"},
           {"corpo vazio", {200, EnvelopeSoap("")}, true, "SEFAZ respondeu sem resultado: "},
           {"falha SOAP", {200, falha}, false, "resposta SOAP sem resultado reconhecido: " + falha},
           {"nao XML",
            {200, "Servico indisponivel", "text/plain"},
            false,
            "Erro na desserialização do arquivo XML: "},
           // Redirects are not followed: the answer is a failure of its own.
           {"redirecionamento",
            {302, "", "text/html", false, {{"Location", Url("/ws/outro.asmx")}}},
            false,
            "Falha na consulta à receita (" + url + "): 302"},
       }) {
    SCOPED_TRACE(c.nome);
    // `c` is captured by reference, which holds because Status returns within the same turn and
    // the next turn sets a new scenario.
    sefaz_->Responde([&c](const RequisicaoRecebida&) { return c.resposta; });
    const std::string resultado = c.sem_resposta ? "sem_resposta" : "falha";
    const int64_t antes = Envios(resultado);
    const uint64_t medidas = Medidas();
    const size_t enviadas = sefaz_->Recebidas().size();
    LinhasDeLog log;
    RetConsStatServ ret;
    dfeutil::RespostaSoap r = Status(ret);
    EXPECT_EQ(sefaz_->Recebidas().size(), enviadas + 1);
    ASSERT_FALSE(r.Status.ok());
    EXPECT_TRUE(absl::StartsWith(r.Status.message(),
                                 "Erro na comunicação com a Sefaz. Detalhes: " + c.erro))
        << r.Status;
    EXPECT_EQ(dfeutil::IsSefazOfflineErr(r.Status), c.sem_resposta);
    EXPECT_EQ(dfeutil::SefazForaAr(r.Status), c.sem_resposta);
    // The raw body of the answer comes back with the error.
    EXPECT_EQ(r.Xml, c.resposta.Corpo);
    // A failed exchange must leave the caller's record untouched, so the code is still its initial
    // 0.
    EXPECT_EQ(ret.CStat, 0);
    EXPECT_EQ(Envios(resultado), antes + 1);
    EXPECT_EQ(Medidas(), medidas);
    const std::string linhas = log.Texto();
    EXPECT_TRUE(absl::StrContains(
        linhas, c.sem_resposta ? "warning SEFAZ nao respondeu (timeout/rede)"
                               : "error falha no envio SEFAZ (infra) — requer investigacao"))
        << linhas;
    EXPECT_TRUE(absl::StrContains(linhas, "servico=NfeStatusServico tipoDocumento=55 uf=SP"))
        << linhas;
    EXPECT_TRUE(absl::StrContains(linhas, "url=" + url)) << linhas;
  }
}

// The process's proxy variables never divert a request to the authority,
// and a client without the certificate loaded sends nothing.
TEST_F(TransporteTest, SemProxyESemCertificadoCarregado) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("NFeStatusServico4", kRetorno107)};
  });
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Checked only after the variables are unset, so that a failure here cannot leave them behind
  // for later tests.
  EXPECT_EQ(r.Status, absl::OkStatus());
  EXPECT_EQ(ret.CStat, 107);

  // A new service with the same configuration but no LoadCertificado call.
  auto sem_certificado = NewService("SP", "2", config_);
  ASSERT_TRUE(sem_certificado.ok());
  const int64_t falhas = Envios("falha");
  r = sem_certificado->Service.EnviarSefaz(Background(), kPedido, "NfeStatusServico", "55",
                                           DestinoDe(ret));
  EXPECT_TRUE(Is(r.Status, dfeutil::ErrCertificadoNaoCarregado)) << r.Status;
  // The refusal happens before any connection, yet it counts as a failed send; the single recorded
  // request is the one made under the proxy variables.
  EXPECT_EQ(Envios("falha"), falhas + 1);
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
}

// The trusted roots are the client's own (the system's and the configured
// files): a server whose authority is in none of them is refused before
// anything is sent, though the client loads no bundle of the TLS library's.
TEST_F(TransporteTest, ServidorForaDasRaizesEhRecusado) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("NFeStatusServico4", kRetorno107)};
  });
  dfeutil::ConfiguracaoSefaz sem_a_ac = config_;
  sem_a_ac.raizes.clear();
  auto cliente = NewService("SP", "2", sem_a_ac);
  ASSERT_TRUE(cliente.ok()) << cliente.status();
  // Needed for the test to mean anything: without a loaded certificate the send would fail
  // earlier, with ErrCertificadoNaoCarregado, and the checks below would pass without reaching the
  // server's certificate.
  ASSERT_EQ(cliente->Service.LoadCertificado(pfx_, kSenhaDoCertificado), absl::OkStatus());
  RetConsStatServ ret;
  dfeutil::RespostaSoap r =
      cliente->Service.EnviarSefaz(Background(), kPedido, "NfeStatusServico", "55", DestinoDe(ret));
  EXPECT_FALSE(r.Status.ok());
  EXPECT_EQ(ret.CStat, 0);
  EXPECT_TRUE(sefaz_->Recebidas().empty());
}

TEST_F(TransporteTest, ServidorMudoEsgotaOTempo) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    RespostaSimulada r;
    r.Silencio = true;
    return r;
  });
  // The default limit is checked before it is shortened; at 10 s an attempt, the loop below could
  // take well over a minute.
  EXPECT_EQ(cliente_.Service.Http->Timeout(), dfeutil::kTimeoutSefaz);
  EXPECT_EQ(dfeutil::kTimeoutSefaz, absl::Seconds(10));
  cliente_.Service.SetTimeout(absl::Milliseconds(700));
  const int64_t antes = Envios("sem_resposta");
  const uint64_t medidas = Medidas();
  // The limit covers connecting and the handshake as well: on a loaded
  // machine it can pass before the request is out, which is no case of a
  // silent server. Asked again until the request reached it; every time a
  // time-out, and the request sent once at most.
  int vezes = 0;
  while (sefaz_->Recebidas().empty() && vezes < 10) {
    ++vezes;
    RetConsStatServ ret;
    dfeutil::RespostaSoap r = Status(ret);
    ASSERT_FALSE(r.Status.ok());
    EXPECT_TRUE(Is(r.Status, dfeutil::ErrTempoEsgotado)) << r.Status;
    EXPECT_TRUE(dfeutil::IsSefazOfflineErr(r.Status));
    EXPECT_TRUE(dfeutil::SefazForaAr(r.Status));
    ASSERT_TRUE(sefaz_->EsperaQuieta(std::chrono::seconds(30)));
  }
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
  // Every attempt counts, including those that timed out before the request was out: three turns
  // add three.
  EXPECT_EQ(Envios("sem_resposta"), antes + vezes);
  EXPECT_EQ(Medidas(), medidas);
}

// An authority that takes the request and resets the connection (a dropped
// link, a balancer giving up) takes the road of a silent one: no answer,
// counted and logged as such, off the air for the callers.
TEST_F(TransporteTest, ConexaoDerrubadaContaComoSemResposta) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    RespostaSimulada r;
    r.Derruba = true;
    return r;
  });
  // Both counters are read, to show that the reset lands in one and leaves the other alone.
  const int64_t antes = Envios("sem_resposta"), falhas = Envios("falha");
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(Is(r.Status, dfeutil::ErrConexaoInterrompida)) << r.Status;
  EXPECT_TRUE(dfeutil::IsSefazOfflineErr(r.Status)) << r.Status;
  EXPECT_TRUE(dfeutil::SefazForaAr(r.Status)) << r.Status;
  // Told apart by its text too, once it crossed a service boundary.
  EXPECT_TRUE(dfeutil::IsSefazOfflineErr(Error(std::string(r.Status.message()))));
  EXPECT_EQ(Envios("sem_resposta"), antes + 1);
  EXPECT_EQ(Envios("falha"), falhas);
  EXPECT_EQ(ret.CStat, 0);
  ASSERT_TRUE(sefaz_->EsperaQuieta(std::chrono::seconds(30)));
  // Exactly one request: a reset connection does not make the client send the message again.
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
}

TEST_F(TransporteTest, ConexaoRecusadaContaComoSemResposta) {
  // A port that was free a moment ago and has no listener now.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialized, so the port is 0 and the system picks a free one at bind; getsockname then
  // reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // The port is in network byte order, hence ntohs. The host is changed on a client already built,
  // so this relies on the address being worked out at each send.
  cliente_.Service.Config.host = absl::StrCat("127.0.0.1:", ntohs(a.sin_port));
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(Is(r.Status, dfeutil::ErrSemConexao)) << r.Status;
  EXPECT_TRUE(dfeutil::SefazForaAr(r.Status));
}

TEST_F(TransporteTest, RespostaAcimaDoLimiteEhFalha) {
  std::string enorme = RespostaNfe("NFeStatusServico4", kRetorno107);
  // The padding is a comment, legal XML before the Body, so only its size is wrong. It has as many
  // characters as the limit, and the envelope around it takes the total over.
  enorme.insert(enorme.find("<soap:Body>"),
                "<!--" + std::string(dfeutil::kLimiteRespostaSefaz, 'x') + "-->");
  sefaz_->Responde([&enorme](const RequisicaoRecebida&) { return RespostaSimulada{200, enorme}; });
  const int64_t antes = Envios("falha");
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(Is(r.Status, dfeutil::ErrRespostaGrande)) << r.Status;
  EXPECT_EQ(r.Status.message(),
            "Erro na comunicação com a Sefaz. Detalhes: resposta acima do limite de 20 MB");
  // An authority that answers too much is still answering, so this is a failure and not an
  // absence. Unlike the other bad answers, no part of the body comes back in Xml.
  EXPECT_FALSE(dfeutil::SefazForaAr(r.Status));
  EXPECT_TRUE(r.Xml.empty());
  EXPECT_EQ(Envios("falha"), antes + 1);
}

TEST_F(TransporteTest, RespostaQueNaoSeLeNoRegistro) {
  // Turns the code into <cStat>cento</cStat>: the envelope and the XML stay well formed, and only
  // the reading of the number into the record can fail.
  const std::string torto = absl::StrReplaceAll(kRetorno107, {{"<cStat>107", "<cStat>cento"}});
  sefaz_->Responde([&torto](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaNfe("NFeStatusServico4", torto)};
  });
  LinhasDeLog log;
  RetConsStatServ ret;
  dfeutil::RespostaSoap r = Status(ret);
  ASSERT_FALSE(r.Status.ok());
  EXPECT_TRUE(absl::StartsWith(
      r.Status.message(),
      "erro na desserialização da resposta do SEFAZ. \n Servico: NfeStatusServico. \n Erro : "))
      << r.Status;
  // The whole answer is kept both in the message and in Xml, so the unexpected text can be
  // examined afterwards.
  EXPECT_TRUE(absl::EndsWith(r.Status.message(), "\nRetorno Sefaz: " + torto)) << r.Status;
  EXPECT_EQ(r.Xml, torto);
  EXPECT_TRUE(absl::StrContains(
      log.Texto(), "falha ao desserializar retorno SEFAZ (possivel XML de resposta inesperado)"));
}

}  // namespace
}  // namespace dv::dfecomponent::testing
