// What follows the emission of the issued notes on the cloud test host over
// HTTP, on PostgreSQL, against the mutual-TLS stand-in of the tax authority:
// the stock an authorised NF-e moves once and its cancellation gives back
// once, its updates on the host's bus; a note left without an answer
// recovered by the settlement job run by name, beside the incoming notes'
// jobs; a note above the company's maximum value refused until a release is
// in force; the voidings sent and stored as the authority answered; the
// rejections counted in the shared cache, the unknown NCM published and a
// rejection explained by the AI; the availability flags in the health-check
// records every company reads. Two organisations apart throughout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/app/cache/redis.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_emissao.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"
#include "tests/support/cadastros_fiscais.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::notas_seguimento_e2e {
namespace {

using cloudhost_e2e::CloudhostNotasEmissaoTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::kCnpj;
using cloudhost_e2e::kSenha;
using cloudhost_e2e::Reply;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaNfe;
using dfecomponent::testing::RespostaSimulada;
using json = nlohmann::json;

const std::string kNs = R"(xmlns="http://www.portalfiscal.inf.br/nfe")";

std::string Acao(const RequisicaoRecebida& r) {
  std::string acao = r.Cabecalho("SOAPAction");
  return acao.substr(acao.rfind('/') + 1);
}

std::string Campo(const std::string& corpo, const std::string& tag) {
  std::smatch m;
  const std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
  return std::regex_search(corpo, m, re) ? m[1].str() : std::string();
}

std::string ChaveEnviada(const RequisicaoRecebida& r) {
  std::smatch m;
  static const std::regex id(R"(Id="NFe(\d{44})\")");
  return std::regex_search(r.Corpo, m, id) ? m[1].str() : std::string();
}

std::string Protocolo(const std::string& chave, int cstat, const std::string& motivo,
                      const std::string& digest = "YWJj") {
  return absl::StrCat(R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
                      "<chNFe>", chave, "</chNFe><dhRecbto>2026-12-17T09:15:02-03:00</dhRecbto>",
                      "<nProt>135260000000042</nProt><digVal>", digest, "</digVal><cStat>", cstat,
                      "</cStat><xMotivo>", motivo, "</xMotivo></infProt></protNFe>");
}

// The lote's answer: processed, with the note's protocol.
RespostaSimulada Processado(const RequisicaoRecebida& r, int cstat, const std::string& motivo) {
  return {200,
          RespostaNfe(Acao(r),
                      absl::StrCat("<retEnviNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb>)",
                                   "<verAplic>SP</verAplic><cStat>104</cStat>",
                                   "<xMotivo>Lote processado</xMotivo><cUF>35</cUF>",
                                   Protocolo(ChaveEnviada(r), cstat, motivo), "</retEnviNFe>"))};
}

// A registered event (a cancellation) of the key the request carries.
RespostaSimulada EventoRegistrado(const RequisicaoRecebida& r) {
  const std::string chave = Campo(r.Corpo, "chNFe");
  return {200,
          RespostaNfe(Acao(r),
                      absl::StrCat("<retEnvEvento ", kNs,
                                   R"( versao="1.00"><idLote>1</idLote><tpAmb>2</tpAmb>)",
                                   "<verAplic>SP</verAplic><cOrgao>35</cOrgao><cStat>128</cStat>",
                                   "<xMotivo>Lote processado</xMotivo>",
                                   R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb>)",
                                   "<verAplic>SP</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>",
                                   "<xMotivo>Evento registrado</xMotivo><chNFe>", chave,
                                   "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>",
                                   "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>",
                                   "<nProt>135260000000099</nProt></infEvento></retEvento>",
                                   "</retEnvEvento>"))};
}

// The situation query's answer: the note authorised with that digest, or
// unknown to the authority.
RespostaSimulada Situacao(const RequisicaoRecebida& r, const std::string& digest) {
  const std::string chave = Campo(r.Corpo, "chNFe");
  const std::string corpo =
      digest.empty()
          ? "<cStat>217</cStat><xMotivo>Rejeição: NF-e não consta na base de dados "
            "da SEFAZ</xMotivo><cUF>35</cUF>"
          : absl::StrCat("<cStat>100</cStat><xMotivo>Autorizado</xMotivo><cUF>35</cUF>", "<chNFe>",
                         chave, "</chNFe>", Protocolo(chave, 100, "Autorizado", digest));
  return {200, RespostaNfe(Acao(r), absl::StrCat("<retConsSitNFe ", kNs,
                                                 R"( versao="4.00"><tpAmb>2</tpAmb>)", corpo,
                                                 "</retConsSitNFe>"))};
}

// A shipment of two units of the product to a customer: no sale, so its
// authorisation moves the stock.
json Remessa(const std::string& produto, double valor = 10) {
  json item = {{"produtoId", produto},
               {"codigo", "7"},
               {"produtoNome", "AGUA MINERAL"},
               {"un", "UN"},
               {"quantidade", 2},
               {"valorUnitario", valor / 2},
               {"subtotal", valor},
               {"total", valor},
               {"ncm", "22021000"},
               {"cfop", "5949"},
               {"impostos",
                {{"icms", {{"cst", "102"}, {"origem", "0"}}},
                 {"ipi", {{"cst", "53"}}},
                 {"pis", {{"cst", "49"}}},
                 {"cofins", {{"cst", "49"}}}}}};
  return {
      {"tipo", "nfe"},
      {"tipoAmbiente", "h"},
      {"tipoOperacao", "s"},
      {"formaEmissao", "nor"},
      {"finalidadeEmissao", "nor"},
      {"serie", 1},
      {"naturezaOperacao", "REMESSA PARA DEMONSTRACAO"},
      {"pessoa", cloudhost_notas::Destinataria()},
      {"produtos", {item}},
      {"pagamentos",
       {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", valor}}}}};
}

class CloudhostNotasSeguimentoTest : public CloudhostNotasEmissaoTest {
 protected:
  // The host against the stand-in, orgA's company with its certificate and
  // NF-e series, and orgB's with the same certificate.
  void Monta(const std::string& log, std::map<std::string, std::string> env = {},
             const json& dfe = {}) {
    sefaz_ = std::make_unique<dfecomponent::testing::SefazSimulada>(
        dfecomponent::testing::SefazSimulada::Certificados{
            pfx::testing::CertPem(pki_.ca.get()), pfx::testing::CertPem(servidor_.cert.get()),
            pfx::testing::KeyPem(servidor_.key.get())});
    sefaz_->Responde([this](const RequisicaoRecebida& r) {
      std::lock_guard l(mu_);
      return cenario_(r);
    });
    json mais = {{"nfeConfig",
                  {{"ambientePadrao", "h"}, {"seriePadrao", 1}, {"entradaBuscaAutomatica", true}}}};
    if (dfe.is_object()) mais.update(dfe);
    Prepara(log, smtp_, sefaz_.get(), &pki_, std::move(env), mais);
    if (HasFatalFailure()) return;
    // orgB: the same company record and certificate, in its own store.
    const std::string pfx = pfx::testing::MakePfx(pki_, kSenha, pfx::testing::PfxForm::kAes);
    json empresa = Corpo(host_->Como("orgA", "GET", "/api/config"))["config"];
    empresa.erase("id");
    empresa["dfe"].erase("certificado");
    ASSERT_EQ(host_->Como("orgB", "POST", "/api/config", json{{"config", empresa}}).status, 200);
    empresa["dfe"]["certificado"] = {{"conteudoUpload", file::EncodeBase64(pfx)},
                                     {"senha", kSenha}};
    Reply r = host_->Como("orgB", "POST", "/api/config", json{{"config", empresa}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void Cenario(std::function<RespostaSimulada(const RequisicaoRecebida&)> c) {
    std::lock_guard l(mu_);
    cenario_ = std::move(c);
  }
  std::string Cria(const std::string& org, const std::string& rota, const std::string& campo,
                   const json& registro) {
    Reply r = host_->Como(org, "POST", rota, json{{campo, registro}});
    EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
    const json c = Corpo(r);
    return c.is_object() && c.contains(campo) ? c[campo].value("id", "") : "";
  }
  // A product with its NCM and the company's tax rule, 10 units in stock.
  std::string Produto(const std::string& org) {
    json regra = RegraSimples();
    regra.erase("id");
    const std::string tributacao = Cria(org, "/api/tributacoes/create", "tributacao", regra);
    json ncm = NcmDeBebidas("", "22021000");
    ncm.erase("id");
    Cria(org, "/api/ncms", "ncm", ncm);
    const std::string id = Cria(org, "/api/produtos", "produto",
                                {{"nome", "AGUA MINERAL"},
                                 {"un", "UN"},
                                 {"ncm", "22021000"},
                                 {"tributacaoId", tributacao}});
    Reply r = host_->Como(
        org, "POST", "/api/produtos/add-movimento-estoque",
        json{{"inputMovimento", {{{"produtoId", id}, {"tipo", "e"}, {"quantidade", 10}}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }
  double Saldo(const std::string& org, const std::string& produto) {
    const json p = Corpo(host_->Como(org, "GET", "/api/produtos/" + produto))["produto"];
    if (!p.is_object() || !p.contains("estoques") || !p["estoques"].contains("PADRAO")) return 0;
    return p["estoques"]["PADRAO"].value("quantidade", 0.0);
  }
  json Nota(const std::string& org, const std::string& servico, const std::string& id) {
    return Corpo(host_->Como(org, "GET", "/api/" + servico + "/" + id))["nfe"];
  }
  // A remittance of org's product sent and left pending in that form of
  // emission ("nor", "cont"): its id, its stock not moved.
  std::string Pendente(const std::string& org, const std::string& produto,
                       const std::string& forma) {
    const std::string id = Cria(org, "/api/nfe/create", "nfe", Remessa(produto));
    Reply r = Emite(org, "nfe", id);
    EXPECT_EQ(r.status, 200) << r.body;
    const json nota = Nota(org, "nfe", id);
    EXPECT_EQ(nota.value("situacao", ""), "PENDENTE") << nota;
    EXPECT_EQ(nota.value("formaEmissao", ""), forma) << nota;
    if (forma == "cont") EXPECT_EQ(nota.value("contingenciaMotivo", ""), "SEFAZ FORA DO AR");
    EXPECT_EQ(Saldo(org, produto), 10);
    return id;
  }
  Reply Emite(const std::string& org, const std::string& servico, const std::string& id) {
    return host_->Como(org, "POST", "/api/" + servico + "/emitir", json{{"id", id}});
  }
  // The notes' events the host's bus carried for org, once they settle.
  json Eventos(const std::string& org, size_t ao_menos) {
    json lidos;
    Eventually(
        [&] {
          Reply r = host_->ComoPlataforma(org, "GET", "/cloudhost/notas/eventos");
          lidos = Corpo(r);
          return lidos.is_array() && lidos.size() >= ao_menos;
        },
        std::chrono::seconds(10));
    return lidos;
  }
  // Each event as its name, the note's situation, the audit action and the
  // codes it carries, those it has.
  static std::multiset<std::string> Resumo(const json& eventos) {
    std::multiset<std::string> out;
    for (const auto& e : eventos) {
      std::vector<std::string> partes = {e.value("evento", "")};
      for (const char* campo : {"situacao", "auditAction"})
        if (!e.value(campo, "").empty()) partes.push_back(e.value(campo, ""));
      if (e.contains("codigos")) partes.push_back(e["codigos"].dump());
      out.insert(absl::StrJoin(partes, " "));
    }
    return out;
  }
  size_t Recebidas(const std::string& acao) const {
    size_t n = 0;
    for (const auto& r : sefaz_->Recebidas()) n += Acao(r) == acao;
    return n;
  }

  const pfx::testing::Pki pki_ = pfx::testing::MakePki();
  const pfx::testing::ServerCert servidor_ = pfx::testing::MakeServerCert(pki_);
  SmtpScript roteiro_;
  SmtpStandIn smtp_{roteiro_};
  std::unique_ptr<dfecomponent::testing::SefazSimulada> sefaz_;
  std::mutex mu_;
  std::function<RespostaSimulada(const RequisicaoRecebida&)> cenario_ =
      [](const RequisicaoRecebida& r) { return Processado(r, 100, "Autorizado o uso da NF-e"); };
};

// An authorised NF-e moves its product's stock once, however often it is
// authorised again, and publishes its update and the emission's; its
// recipient joins the people registry; its cancellation gives the stock
// back once and publishes its own. orgB's stock and events stay its own.
TEST_F(CloudhostNotasSeguimentoTest, AnAuthorisedNfeMovesItsStockOnceAndItsCancellationOnceBack) {
  Monta("notas-seguimento-estoque.log");
  if (HasFatalFailure()) return;
  const std::string produto = Produto("orgA"), deB = Produto("orgB");
  const std::string id = Cria("orgA", "/api/nfe/create", "nfe", Remessa(produto));
  ASSERT_FALSE(id.empty());

  // Sent twice at once (a double click): one emission goes to the
  // authority, the other is refused, and the stock moves once.
  Cenario([](const RequisicaoRecebida& r) {
    absl::SleepFor(absl::Milliseconds(300));
    return Processado(r, 100, "Autorizado o uso da NF-e");
  });
  Reply respostas[2];
  {
    std::thread outra([&] { respostas[1] = Emite("orgA", "nfe", id); });
    respostas[0] = Emite("orgA", "nfe", id);
    outra.join();
  }
  std::multiset<int> situacoes = {respostas[0].status, respostas[1].status};
  EXPECT_EQ(situacoes, (std::multiset<int>{200, 400}))
      << respostas[0].body << respostas[1].body << host_->processo().Output();
  EXPECT_EQ(Nota("orgA", "nfe", id).value("situacao", ""), "AUTORIZADA");
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 1u);
  EXPECT_EQ(Saldo("orgA", produto), 8);
  EXPECT_TRUE(Eventually(
      [&] {
        const json p = Corpo(
            host_->Como("orgA", "POST", "/api/pessoas/list", json{{"cpfCnpjs", {"52998224725"}}}));
        return p.is_object() && p.contains("personList") && p["personList"].size() == 1;
      },
      std::chrono::seconds(10)))
      << "the recipient registered";

  Cenario(EventoRegistrado);
  Reply cancelada = host_->Como("orgA", "POST", "/api/nfe/cancelar",
                                json{{"id", id}, {"motivoCancelamento", "REMESSA NAO REALIZADA"}});
  ASSERT_EQ(cancelada.status, 200) << cancelada.body;
  EXPECT_EQ(Corpo(cancelada)["nfe"]["situacao"], "CANCELADA");
  EXPECT_EQ(Saldo("orgA", produto), 10);
  Reply de_novo = host_->Como("orgA", "POST", "/api/nfe/cancelar",
                              json{{"id", id}, {"motivoCancelamento", "REMESSA NAO REALIZADA"}});
  EXPECT_EQ(de_novo.status, 400) << de_novo.body;
  EXPECT_EQ(Saldo("orgA", produto), 10);
  std::vector<std::string> historico;
  const json final = Nota("orgA", "nfe", id);
  for (const auto& e : final["eventos"]) historico.push_back(e.value("codigo", ""));
  EXPECT_THAT(historico, ::testing::IsSupersetOf({"ESTOQUE_MOVIMENTADO", "ESTOQUE_ESTORNADO"}));

  const std::multiset<std::string> esperados = {"EVENT_NFE_UPDATE AUTORIZADA",
                                                "EVENT_NFE_UPDATE AUTORIZADA emissao",
                                                "EVENT_NFE_UPDATE CANCELADA cancelamento"};
  EXPECT_EQ(Resumo(Eventos("orgA", esperados.size())), esperados);
  EXPECT_EQ(Saldo("orgB", deB), 10);
  EXPECT_TRUE(Eventos("orgB", 0).empty());
  // The events hold the notes: a user, even the administrator, reads none.
  EXPECT_EQ(host_->Como("orgA", "GET", "/cloudhost/notas/eventos").status, 403);
}

// A normal NF-e sent while the authority did not answer stays pending; the
// settlement job, run by name, finds it authorised and what follows runs
// once, whatever later runs do. The incoming notes' two jobs are offered
// and run by name too.
TEST_F(CloudhostNotasSeguimentoTest, ANoteLeftWithoutAnAnswerIsRecoveredByTheSettlementJob) {
  Monta("notas-seguimento-recupera.log");
  if (HasFatalFailure()) return;
  std::string digest;
  Cenario([&](const RequisicaoRecebida& r) {
    if (Acao(r) == "NFeAutorizacao4") {
      digest = Campo(r.Corpo, "DigestValue");
      return RespostaSimulada{503, "", "text/plain"};
    }
    return Situacao(r, "");
  });
  const std::string produto = Produto("orgA");
  const std::string id = Pendente("orgA", produto, "nor");
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(digest.empty());

  Reply jobs = host_->ComoPlataforma("orgA", "POST", "/api/job-runner/list", json::object());
  ASSERT_EQ(jobs.status, 200) << jobs.body;
  std::set<std::string> nomes;
  const json lista = Corpo(jobs);
  for (const auto& j : lista["jobList"]) nomes.insert(j.value("name", ""));
  for (const char* nome : {"dfe_autoriza_contingencia", "dfe_nfe_entrada_auto_importacao",
                           "dfe_nfe_entrada_importa_manifestadas"}) {
    EXPECT_EQ(nomes.count(nome), 1u) << nome << ": " << jobs.body;
  }
  const auto Roda = [&](const std::string& nome) {
    Reply run = host_->ComoPlataforma("orgA", "POST", "/api/job-runner/run", json{{"name", nome}});
    EXPECT_EQ(run.status, 200) << run.body;
    return Corpo(run);
  };
  Cenario([&](const RequisicaoRecebida& q) {
    if (q.Alvo.find("NFeDistribuicaoDFe") != std::string::npos) {
      return RespostaSimulada{200, dfecomponent::testing::RespostaDistribuicao(
                                       dfecomponent::testing::RetornoDistribuicao(137, 0, 0))};
    }
    return Situacao(q, digest);
  });
  for (int vez = 0; vez < 2; ++vez) {
    const json feito = Roda("dfe_autoriza_contingencia");
    EXPECT_TRUE(feito.value("ok", false)) << feito.dump();
  }
  json nota = Nota("orgA", "nfe", id);
  EXPECT_EQ(nota.value("situacao", ""), "AUTORIZADA") << host_->processo().Output();
  EXPECT_EQ(nota.value("protocolo", ""), "135260000000042");
  EXPECT_EQ(Saldo("orgA", produto), 8);
  EXPECT_EQ(Recebidas("NFeConsultaProtocolo4"), 1u) << "an authorised note is not queried again";

  // The incoming notes' jobs: the automatic search asks the national
  // distribution for each active company that has it on and a valid
  // certificate, both once orgB's organisation is active too.
  Reply org = host_->Como(
      "orgB", "POST", "/api/orgs",
      json{{"org", {{"id", "orgB"}, {"name", "EMPRESA B"}, {"status", "STATUS_ACTIVE"}}}});
  ASSERT_EQ(org.status, 200) << org.body;
  EXPECT_TRUE(Roda("dfe_nfe_entrada_importa_manifestadas").value("ok", false));
  const json busca = Roda("dfe_nfe_entrada_auto_importacao");
  EXPECT_TRUE(busca.value("ok", false)) << busca.dump();
  size_t distribuicoes = 0;
  for (const auto& q : sefaz_->Recebidas())
    distribuicoes += q.Alvo.find("NFeDistribuicaoDFe") != std::string::npos;
  EXPECT_EQ(distribuicoes, 2u) << host_->processo().Output();
  Reply nenhum = host_->ComoPlataforma("orgA", "POST", "/api/job-runner/run", json{{"name", "x"}});
  EXPECT_EQ(nenhum.status, 404) << nenhum.body;
}

// A note above the company's maximum value is refused with the release it
// needs; a release in force for that note lets it through; a release of
// another organisation for the same note does not.
TEST_F(CloudhostNotasSeguimentoTest, ANoteAboveTheMaximumValueNeedsAReleaseInForce) {
  Monta("notas-seguimento-liberacao.log", {}, json{{"valorMaximoNota", 100}});
  if (HasFatalFailure()) return;
  const std::string produto = Produto("orgA");
  const std::string id = Cria("orgA", "/api/nfe/create", "nfe", Remessa(produto, 150));
  const auto Recusa = [&]() -> std::string {
    Reply r = Emite("orgA", "nfe", id);
    EXPECT_EQ(r.status, 400) << r.body;
    const json c = Corpo(r);
    EXPECT_EQ(c.value("message", ""), "LIBERACAO_NECESSARIA") << r.body;
    if (!c.contains("details") || c["details"].empty()) return "";
    const json& d = c["details"][0];
    EXPECT_EQ(d.value("reason", ""),
              "O valor da NF-e, R$ 150,00, passa do valor máximo por nota da empresa, R$ 100,00 "
              "(Configurações, Documentos fiscais). É preciso a liberação de um usuário "
              "autorizado.");
    EXPECT_EQ(d["metadata"].value("type", ""), "dfe.nfe.valor_maximo");
    return d["metadata"].value("recordId", "");
  };
  const std::string chave = Recusa();
  ASSERT_EQ(chave.rfind("valor-", 0), 0u) << chave;
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 0u);

  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  const auto Libera = [&](const std::string& org, const std::string& aprovacao) {
    const json doc = {{"id", aprovacao},           {"type", "dfe.nfe.valor_maximo"},
                      {"recordId", chave},         {"status", "STATUS_APPROVED"},
                      {"scope", {{"valor", 150}}}, {"createdAt", "2026-12-17T10:00:00Z"}};
    auto st = pool->Exec(
        Context(), absl::StrCat("INSERT INTO approval (id, tenant_id, doc) VALUES ('", aprovacao,
                                "', '", org, "', '", doc.dump(), "'::jsonb)"));
    ASSERT_TRUE(st.ok()) << st.status();
  };
  Libera("orgB", "liberacao-de-b");
  EXPECT_EQ(Recusa(), chave) << "another company's release does not count";
  Libera("orgA", "liberacao-de-a");
  Reply r = Emite("orgA", "nfe", id);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r).value("situacao", ""), "AUTORIZADA");
}

// A "DIGITADA" voiding goes to the authority as the layout has it and is
// stored as it answered: authorised with its protocol, or rejected with the
// authority's code; another organisation's record is never sent.
TEST_F(CloudhostNotasSeguimentoTest, VoidingsGoToTheAuthorityAndKeepItsAnswer) {
  Monta("notas-seguimento-inutilizacao.log");
  if (HasFatalFailure()) return;
  int cstat = 102;
  Cenario([&](const RequisicaoRecebida& r) {
    return RespostaSimulada{
        200, RespostaNfe(
                 Acao(r),
                 absl::StrCat(
                     "<retInutNFe ", kNs, R"( versao="4.00"><infInut Id="ID135260000000077">)",
                     "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>", cstat, "</cStat><xMotivo>",
                     cstat == 102 ? "Inutilizacao de "
                                    "numero homologado"
                                  : "Rejeicao: Faixa usada",
                     "</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>", kCnpj,
                     "</CNPJ><mod>55</mod><serie>1</serie><nNFIni>5</nNFIni>",
                     "<nNFFin>9</nNFFin><dhRecbto>2026-12-17T10:00:00-03:00",
                     "</dhRecbto><nProt>135260000000077</nProt></infInut>", "</retInutNFe>"))};
  });
  const auto Registro = [&](int de, int ate) {
    return Cria("orgA", "/api/inutilizacoes/create", "inutilizacao",
                {{"situacao", "DIGITADA"},
                 {"tipo", "n"},
                 {"ambiente", "h"},
                 {"ano", 2026},
                 {"serie", 1},
                 {"numeroInicial", de},
                 {"numeroFinal", ate},
                 {"justificativa", "NUMEROS PULADOS POR FALHA DO SISTEMA"}});
  };
  const auto Envia = [&](const std::string& org, const std::string& id) {
    return host_->Como(org, "POST", "/api/inutilizacoes/envia",
                       json{{"inutilizacao", {{"id", id}}}});
  };
  const auto Lida = [&](const std::string& id) {
    return Corpo(host_->Como("orgA", "GET", "/api/inutilizacoes/" + id))["inutilizacao"];
  };
  const std::string autorizada = Registro(5, 9), rejeitada = Registro(11, 11);
  EXPECT_EQ(Envia("orgB", autorizada).status, 404) << "orgA's record is no record of orgB";
  EXPECT_TRUE(sefaz_->Recebidas().empty());

  Reply r = Envia("orgA", autorizada);
  ASSERT_EQ(r.status, 200) << r.body << host_->processo().Output();
  json lida = Lida(autorizada);
  EXPECT_EQ(lida.value("situacao", ""), "AUTORIZADA");
  EXPECT_EQ(lida.value("protocolo", ""), "135260000000077");
  EXPECT_EQ(lida.value("xmlAutorizacao", "").rfind("<procInutNFe", 0), 0u) << lida.dump();
  // The request as the layout 4.00 has it: Id "ID" and 41 digits (UF, year,
  // CNPJ, model, series, first and last number), the service's word, the
  // justification within 15 to 255 characters, signed over that Id.
  ASSERT_EQ(sefaz_->Recebidas().size(), 1u);
  const RequisicaoRecebida pedido = sefaz_->Recebidas().front();
  EXPECT_EQ(Acao(pedido), "NFeInutilizacao4");
  std::smatch m;
  static const std::regex kInut(
      R"re(<inutNFe [^>]*versao="4.00"[^>]*><infInut Id="(ID\d{41})">)re");
  ASSERT_TRUE(std::regex_search(pedido.Corpo, m, kInut)) << pedido.Corpo;
  EXPECT_EQ(m[1].str(), absl::StrCat("ID3526", kCnpj, "55001000000005000000009"));
  EXPECT_EQ(Campo(pedido.Corpo, "xServ"), "INUTILIZAR");
  EXPECT_EQ(Campo(pedido.Corpo, "tpAmb"), "2");
  EXPECT_EQ(Campo(pedido.Corpo, "nNFIni"), "5");
  EXPECT_EQ(Campo(pedido.Corpo, "nNFFin"), "9");
  const std::string just = Campo(pedido.Corpo, "xJust");
  EXPECT_GE(just.size(), 15u);
  EXPECT_LE(just.size(), 255u);
  EXPECT_TRUE(absl::StrContains(pedido.Corpo, absl::StrCat(R"(URI="#)", m[1].str(), "\"")));
  EXPECT_TRUE(absl::StrContains(pedido.CertificadoCliente, kCnpj));

  // Sent once: an authorised record is not sent again.
  EXPECT_EQ(Envia("orgA", autorizada).status, 400);
  cstat = 241;
  Reply recusada = Envia("orgA", rejeitada);
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_TRUE(absl::StrContains(Corpo(recusada).value("message", ""), "(cStat 241)"))
      << recusada.body;
  lida = Lida(rejeitada);
  EXPECT_EQ(lida.value("situacao", ""), "REJEITADA");
  ASSERT_EQ(lida["rejeicoes"].size(), 1u) << lida.dump();
  EXPECT_EQ(lida["rejeicoes"][0].value("cstat", ""), "241");
  EXPECT_EQ(sefaz_->Recebidas().size(), 2u);
}

// The suite's Redis for the host's shared cache, its notes' counts cleared.
struct CacheDoTeste {
  explicit CacheDoTeste(const cloudhost_e2e::RedisDoTeste& r)
      : host(r.host), porta(r.porta), redis(std::make_shared<app::ClienteRedis>(r.opcoes)) {
    Limpa();
  }
  ~CacheDoTeste() { Limpa(); }
  std::vector<std::string> Chaves() {
    std::vector<std::string> out;
    auto r = redis->Comando({"KEYS", "*nfe-rejeicoes-iguais:org*"});
    if (r.ok())
      for (const auto& k : r->itens) out.push_back(k.texto);
    return out;
  }
  void Limpa() {
    for (const auto& k : Chaves()) (void)redis->Comando({"DEL", k});
  }
  std::string host, porta;
  std::shared_ptr<app::ClienteRedis> redis;
};

// Rejections of one content counted in the shared cache stop its fourth
// send before the authority; another company's count is its own. Code 778
// publishes the NCM codes the authority does not know; the rejection is
// explained by the AI through the host's AI line.
TEST_F(CloudhostNotasSeguimentoTest, RejectionsCountInTheSharedCacheAndAreExplainedByTheAi) {
  std::string addr;
  DV_EXIGE_SERVICO("DV_TEST_REDIS_ADDR", addr);
  const auto redis = cloudhost_e2e::LeRedisDoTeste(addr);
  ASSERT_TRUE(redis) << addr;
  CacheDoTeste cache(*redis);
  VendedorIa vendedor;
  Monta("notas-seguimento-rejeicoes.log", {{"CACHE_REDIS_ENABLED", "true"},
                                           {"CACHE_REDIS_HOST", cache.host},
                                           {"CACHE_REDIS_PORT", cache.porta},
                                           {"REQUESTS_PERMITE_LOOPBACK", "true"},
                                           {"APPS_AI_OPENAI_API_URL", vendedor.Url()},
                                           {"APPS_APP_SHARED_TENANT_ID", "plataforma"}});
  if (HasFatalFailure()) return;
  Cenario([](const RequisicaoRecebida& r) {
    return Processado(r, 778, "Rejeicao: Informado NCM inexistente [nItem:1]");
  });
  json nfce = Remessa("");
  nfce["tipo"] = "nfce";
  nfce["naturezaOperacao"] = "VENDA";
  nfce["produtos"][0].erase("produtoId");
  nfce["produtos"][0]["cfop"] = "5102";
  nfce["produtos"][0]["impostos"].erase("ipi");
  // Notes of the same content: a new number and key count as the same.
  std::string id;
  for (int vez = 0; vez < 3; ++vez) {
    id = Cria("orgA", "/api/nfce/create", "nfe", nfce);
    Reply r = Emite("orgA", "nfce", id);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(absl::StrContains(Corpo(r).value("message", ""), "(cStat 778)")) << r.body;
  }
  Reply quarta = Emite("orgA", "nfce", Cria("orgA", "/api/nfce/create", "nfe", nfce));
  EXPECT_EQ(quarta.status, 400) << quarta.body;
  EXPECT_TRUE(absl::StrContains(Corpo(quarta).value("message", ""),
                                "A SEFAZ já rejeitou esta nota 3 vezes sem nenhuma alteração."))
      << quarta.body;
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 3u);
  const auto chaves = cache.Chaves();
  ASSERT_EQ(chaves.size(), 1u);
  EXPECT_TRUE(absl::StrContains(chaves[0], "cloudhost_prod_nfe-rejeicoes-iguais:orgA:"))
      << chaves[0];
  // The same content from orgB counts apart.
  const std::string deB = Cria("orgB", "/api/nfce/create", "nfe", nfce);
  EXPECT_EQ(Emite("orgB", "nfce", deB).status, 400);
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 4u);

  const json eventos = Eventos("orgA", 4);
  EXPECT_EQ(Resumo(eventos).count(R"(EVENT_NCM_DESACTIVATED ["22021000"])"), 3u) << eventos.dump();
  EXPECT_EQ(Resumo(eventos).count("EVENT_NFE_UPDATE REJEITADA"), 3u) << eventos.dump();

  // The explanation: the platform's function, the company's integration.
  Reply g = host_->Como("plataforma", "POST", "/api/ai/gateway",
                        json{{"aiGateway",
                              {{"functionId", "dfe.explain_rejection"},
                               {"displayName", "Explicar rejeição"},
                               {"primaryModel", "gpt-4.1"},
                               {"functionType", "text"},
                               {"integrationId", "nenhuma"}}}});
  ASSERT_EQ(g.status, 200) << g.body;
  Reply i = host_->Como("orgA", "POST", "/api/integrations",
                        cloudhost_e2e::IntegracaoDeIa(vendedor.Url("/v1")));
  ASSERT_EQ(i.status, 200) << i.body;
  vendedor.handler([](const PedidoAoVendedor&) {
    return ChatDeUmTexto(json{
        {"explanation", "O NCM do item não existe na tabela da Receita."},
        {"recommended_actions", {"Corrija o NCM do produto", "Emita a nota de novo"}},
        {"severity",
         " Crítico "}}.dump());
  });
  Reply e = host_->Como("orgA", "POST", "/api/nfce/" + id + "/ai/explain-rejection",
                        json{{"aiIntegrationId", Corpo(i)["integration"].value("id", "")}});
  ASSERT_EQ(e.status, 200) << e.body;
  const json explicacao = Corpo(e);
  EXPECT_EQ(explicacao.value("cstat", ""), "778");
  EXPECT_EQ(explicacao.value("severity", ""), "critical");
  EXPECT_EQ(explicacao["recommendedActions"].size(), 2u) << e.body;
  ASSERT_FALSE(vendedor.pedidos().empty());
  EXPECT_TRUE(absl::StrContains(vendedor.pedidos().back().body, "cStat: 778"))
      << vendedor.pedidos().back().body.substr(0, 2000);
  // orgB's note is not orgA's to explain.
  EXPECT_EQ(host_->Como("orgB", "POST", "/api/nfce/" + id + "/ai/explain-rejection", json::object())
                .status,
            404);
}

// The availability flags live in the health-check records of the platform:
// a status query answered without service puts the flag off and every
// company's next note of that kind stays pending in contingency, sent to
// nobody; a query answered 107 puts it back.
TEST_F(CloudhostNotasSeguimentoTest, AvailabilityFlagsLiveInTheHealthRecordsEveryCompanyReads) {
  Monta("notas-seguimento-disponibilidade.log", {{"APPS_APP_SHARED_TENANT_ID", "plataforma"}});
  if (HasFatalFailure()) return;
  int status = 108;
  Cenario([&](const RequisicaoRecebida& r) {
    if (Acao(r) == "NFeStatusServico4") {
      return RespostaSimulada{
          200, RespostaNfe(Acao(r), absl::StrCat("<retConsStatServ ", kNs,
                                                 R"( versao="4.00"><tpAmb>2</tpAmb><cStat>)",
                                                 status, "</cStat><xMotivo>Servico</xMotivo>",
                                                 "<cUF>35</cUF></retConsStatServ>"))};
    }
    return Processado(r, 100, "Autorizado o uso da NF-e");
  });
  Reply consulta = host_->Como("orgA", "GET", "/api/nfe/ws-status/nfe");
  ASSERT_EQ(consulta.status, 200) << consulta.body;
  EXPECT_FALSE(Corpo(consulta).value("online", true));
  const json registro =
      Corpo(host_->Como("plataforma", "GET", "/api/healthcheck/SEFAZ_nfe_SP_h"))["healthCheck"];
  EXPECT_EQ(registro.value("status", ""), "STATUS_OFF") << registro.dump();

  const std::string produto = Produto("orgB");
  ASSERT_FALSE(Pendente("orgB", produto, "cont").empty());
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 0u);

  status = 107;
  // orgB's own query: the last one of orgA is within its 180 seconds.
  consulta = host_->Como("orgB", "GET", "/api/nfe/ws-status/nfe");
  ASSERT_EQ(consulta.status, 200) << consulta.body;
  EXPECT_TRUE(Corpo(consulta).value("online", false));
  const std::string outra = Cria("orgB", "/api/nfe/create", "nfe", Remessa(produto));
  Reply r = Emite("orgB", "nfe", outra);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r).value("situacao", ""), "AUTORIZADA") << r.body;
  EXPECT_EQ(Recebidas("NFeAutorizacao4"), 1u);
}

}  // namespace
}  // namespace dv::testing::notas_seguimento_e2e
