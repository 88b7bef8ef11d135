// The sales documents' notes on the cloud test host over the suite's
// PostgreSQL: a closed sale's NFS-e issued through the NFS-e service's
// client (a loopback stand-in of that service), read back and kept out of a
// second emission, and the one a closed sale asks for by itself; the
// contracts' scheduled notes of every organisation issued by the daily job,
// each in its own organisation; the accountant's period files holding the
// service invoices. And the NF-e of a sale against the stand-in authority:
// the carrier from the people registry on the note, a product correction
// reaching it, a cancelled sale cancelling it, and one the authority no
// longer cancels returned by a return note. Two organisations apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_simulada.h"
#include "crypt/pfx/testing/certgen.h"
#include "tests/e2e/cloudhost_correio.h"
#include "tests/e2e/cloudhost_emissao.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/nfse_simulada.h"
#include "tests/support/smtp.h"

namespace dv::testing::vendas_notas_e2e {
namespace {

using cloudhost_e2e::CloudhostNotasEmissaoTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::EntradasDoZip;
using cloudhost_e2e::Host;
using cloudhost_e2e::kTokenAdmin;
using cloudhost_e2e::PorDestinatario;
using cloudhost_e2e::Reply;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaSimulada;
using json = nlohmann::json;

constexpr char kJobDasNotasProgramadas[] = "vendas_emite_notas_programadas";

std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// The id of what a route created ("" with a test failure when refused).
std::string Cria(const Host& h, const std::string& org, const std::string& rota,
                 const std::string& campo, const json& registro) {
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json c = Corpo(r);
  return r.status == 200 && c.contains(campo) ? c[campo].value("id", "") : "";
}

json Le(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/pedidos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"] : json::object();
}

// The text at j[a][b][c]; "" when absent.
std::string Em(const json& j, const char* a, const char* b, const char* c = nullptr) {
  if (!j.is_object() || !j.contains(a) || !j[a].is_object() || !j[a].contains(b)) return "";
  const json& x = j[a][b];
  if (c == nullptr) return x.is_string() ? x.get<std::string>() : "";
  return x.is_object() && x.contains(c) && x[c].is_string() ? x[c].get<std::string>() : "";
}

// A sale paid in cash at once (closed), or left open with pagar off.
std::string Venda(const Host& h, const std::string& org, const std::string& forma, json pedido,
                  double valor, bool pagar = true) {
  const std::string id = Cria(h, org, "/api/pedidos", "pedido", pedido);
  if (id.empty() || !pagar) return id;
  Reply r = h.Como(
      org, "POST", "/api/pedidos/" + id + "/payments",
      json{{"payments",
            {{{"formaPagamentoId", forma}, {"valorPago", valor}, {"tipoPagamento", "DINHEIRO"}}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["pedido"].value("situacao", ""), "FECHADO") << r.body;
  return id;
}

std::string FormaDinheiro(const Host& h, const std::string& org) {
  return Cria(h, org, "/api/payment-method", "paymentMethod",
              {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}});
}

json Servico(const std::string& nome, double valor) {
  return {{"servicoNome", nome},
          {"un", "UN"},
          {"quantidade", 1},
          {"valorUnitario", valor},
          {"total", valor}};
}

// A pending instalment of an active contract billing one service, due at
// vencimento, asking for its NFS-e at emissao.
json Contrato(const std::string& obs, absl::Time vencimento, const json& emissao) {
  return {{"tipo", "TIPO_CONTRACT"},
          {"obs", obs},
          {"contract", {{"status", "CONTRACT_STATUS_ACTIVE"}, {"dueDate", Rfc3339(vencimento)}}},
          {"dfe", {{"emissaoAutomatica", emissao}, {"nfse", {{"nfseAutoEmite", true}}}}},
          {"servicos", json::array({Servico("MANUTENCAO MENSAL", 90)})}};
}

TEST_F(CloudhostNotasEmissaoTest, ServiceInvoicesOfSalesAndContractsGoThroughTheNfseService) {
  NfseSimulada nfse;
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  Prepara("vendas-nfse.log", smtp, nullptr, nullptr, {{"DFE_NFSE_ADDRESS", nfse.Endereco()}});
  if (HasFatalFailure()) return;
  Host& h = *host_;
  Reply b = h.Como("orgB", "POST", "/api/config",
                   json{{"config", {{"nome", "EMPRESA B"}, {"cpfCnpj", "11222333000181"}}}});
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string formaA = FormaDinheiro(h, "orgA");
  ASSERT_FALSE(formaA.empty());

  // A closed sale's NFS-e, asked for through the note route.
  const std::string venda =
      Venda(h, "orgA", formaA,
            {{"tipo", "ped"},
             {"obs", "  Instalação  do ar-condicionado d'água"},
             {"pessoa", {{"nome", "MARIA CLIENTE"}, {"cpfCnpj", "52998224725"}}},
             {"servicos", json::array({Servico("INSTALACAO", 150)})}},
            150);
  ASSERT_FALSE(venda.empty());
  Reply r =
      h.Como("orgA", "POST", "/api/pedidos/envia-nfe", json{{"ids", {venda}}, {"tipo", "nfse"}});
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  const json emitida = Corpo(r)["pedido"];
  ASSERT_EQ(nfse.Notas("orgA").size(), 1u);
  const ::nfse::Nfse nota = nfse.Notas("orgA")[0];
  EXPECT_EQ(Em(emitida, "dfe", "nfse", "id"), nota.id()) << emitida.dump();
  EXPECT_EQ(Em(emitida, "dfe", "nfse", "situacao"), "SITUACAO_AUTORIZADA");
  EXPECT_EQ(Em(emitida, "dfe", "nfse", "numero"), "1") << "the service's 000001, as a number";
  EXPECT_EQ(Em(emitida, "dfe", "nfse", "chave"), nota.chave_acesso());
  EXPECT_EQ(emitida.value("nfseChave", ""), nota.chave_acesso());
  EXPECT_EQ(emitida.value("nfseUrlDanfe", ""), nota.url_pdf());
  // The note as the sale built it: its service, total, taker and text.
  ASSERT_EQ(nota.servicos_size(), 1);
  EXPECT_EQ(nota.servicos(0).servico_nome(), "INSTALACAO");
  EXPECT_DOUBLE_EQ(nota.total(), 150);
  EXPECT_EQ(nota.tomador().cpf_cnpj(), "52998224725");
  EXPECT_EQ(nota.obs(), "INSTALACAO DO AR-CONDICIONADO DAGUA");
  EXPECT_TRUE(nota.has_data_competencia()) << "the sale's closing";

  // Read back from the service; a second emission is refused before it.
  r = h.Como("orgA", "POST", "/api/pedidos/" + venda + "/sincroniza-nfe", json{{"id", venda}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Em(Corpo(r)["pedido"], "dfe", "nfse", "codigoVerificacao"), nota.codigo_verificacao());
  r = h.Como("orgA", "POST", "/api/pedidos/envia-nfe", json{{"ids", {venda}}, {"tipo", "nfse"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_THAT(Corpo(r).value("message", ""),
              ::testing::HasSubstr("já possui nota fiscal de serviço AUTORIZADA vinculada"));
  EXPECT_EQ(nfse.Notas("orgA").size(), 1u);

  // A sale that asks for its NFS-e by itself gets it once it is closed.
  const std::string automatica = Venda(h, "orgA", formaA,
                                       {{"tipo", "ped"},
                                        {"dfe", {{"nfse", {{"nfseAutoEmite", true}}}}},
                                        {"servicos", json::array({Servico("VISITA TECNICA", 60)})}},
                                       60);
  ASSERT_FALSE(automatica.empty());
  json lida;
  EXPECT_TRUE(Eventually(
      [&] {
        lida = Le(h, "orgA", automatica);
        return !Em(lida, "dfe", "nfse", "id").empty();
      },
      std::chrono::seconds(20)))
      << lida.dump() << h.processo().Output();
  EXPECT_EQ(Em(lida, "dfe", "nfse", "situacao"), "SITUACAO_AUTORIZADA");

  // Contracts asking for their notes before payment: due ones in each
  // organisation, and one of orgA not due yet.
  const absl::Time agora = absl::Now();
  const std::string devidoA =
      Cria(h, "orgA", "/api/pedidos", "pedido",
           Contrato("contrato A", agora + absl::Hours(72),
                    {{"momento", "MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO"}, {"diasAntes", 5}}));
  const std::string cedoA =
      Cria(h, "orgA", "/api/pedidos", "pedido",
           Contrato("contrato A depois", agora + absl::Hours(24 * 10),
                    {{"momento", "MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO"}, {"diasAntes", 2}}));
  const std::string devidoB = Cria(
      h, "orgB", "/api/pedidos", "pedido",
      Contrato("contrato B", agora, {{"momento", "MOMENTO_EMISSAO_DIA_DO_MES"}, {"diaDoMes", 1}}));
  ASSERT_FALSE(devidoA.empty() || cedoA.empty() || devidoB.empty());

  // The job runs only for the system itself, then once more: a note linked
  // is not issued again.
  r = h.Como("orgA", "POST", "/api/job-runner/run", json{{"name", kJobDasNotasProgramadas}});
  EXPECT_EQ(r.status, 403) << r.body;
  for (int vez = 0; vez < 2; ++vez) {
    r = h.Chama("POST", "/api/job-runner/run", json{{"name", kJobDasNotasProgramadas}},
                {std::string("Token: ") + kTokenAdmin});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(Corpo(r).value("ok", false)) << r.body << h.processo().Output();
  }
  const std::vector<::nfse::Nfse> deA = nfse.Notas("orgA"), deB = nfse.Notas("orgB");
  ASSERT_EQ(deA.size(), 3u) << "the two sales and one contract";
  ASSERT_EQ(deB.size(), 1u);
  struct Contratado {
    std::string org, id;
    const ::nfse::Nfse* nota;
  } contratados[] = {{"orgA", devidoA, &deA[2]}, {"orgB", devidoB, &deB[0]}};
  for (const auto& c : contratados) {
    SCOPED_TRACE(c.org);
    const json doc = Le(h, c.org, c.id);
    EXPECT_EQ(Em(doc, "dfe", "nfse", "id"), c.nota->id()) << doc.dump();
    EXPECT_EQ(Em(doc, "dfe", "nfse", "situacao"), "SITUACAO_AUTORIZADA");
    EXPECT_EQ(doc.value("situacao", ""), "PENDENTE") << "billed before payment";
    EXPECT_DOUBLE_EQ(c.nota->total(), 90);
  }
  EXPECT_EQ(Em(Le(h, "orgA", cedoA), "dfe", "nfse", "id"), "") << "not due yet";
  // Every call named its own organisation; orgB's contract never reached orgA.
  std::set<std::string> orgs;
  for (const auto& c : nfse.chamadas()) orgs.insert(c.org);
  EXPECT_EQ(orgs, (std::set<std::string>{"orgA", "orgB"}));
  r = h.Como("orgA", "GET", "/api/pedidos/" + devidoB);
  EXPECT_NE(r.status, 200) << r.body;

  // The accountant's period files: orgA's service invoices, by situation
  // and key; none of orgB's.
  r = h.Como("orgA", "POST", "/api/nfe/envia-xmls-periodo",
             json{{"email", "contador@exemplo.com"},
                  {"dataInicial", Rfc3339(agora - absl::Hours(24))},
                  {"dataFinal", Rfc3339(agora + absl::Hours(24))}});
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  EXPECT_EQ(Corpo(r).value("qtdeNfse", 0), 3) << r.body;
  auto sessoes = smtp.WaitForSessions(1, std::chrono::seconds(10));
  auto mensagens = PorDestinatario(sessoes);
  ASSERT_EQ(mensagens.count("contador@exemplo.com"), 1u) << h.processo().Output();
  std::vector<std::string> esperadas;
  for (const auto& n : deA)
    esperadas.push_back(absl::StrCat("nfse/SITUACAO_AUTORIZADA/", n.chave_acesso(), "-nfse.xml"));
  std::sort(esperadas.begin(), esperadas.end());
  EXPECT_EQ(EntradasDoZip(mensagens["contador@exemplo.com"]), esperadas);
}

// The stand-in authority: every note authorised at once; a cancellation
// registered (135), or refused as late (501) while `tarde` holds.
class AutoridadeDasVendas {
 public:
  RespostaSimulada operator()(const RequisicaoRecebida& q) const {
    std::string acao = q.Cabecalho("SOAPAction");
    acao = acao.substr(acao.rfind('/') + 1);
    if (acao == "NFeAutorizacao4") return cloudhost_e2e::Autoriza(q);
    std::smatch m;
    static const std::regex kChave(R"(<chNFe>(\d{44})</chNFe>)");
    const std::string chave = std::regex_search(q.Corpo, m, kChave) ? m[1].str() : "";
    const bool recusa = *tarde_;
    const std::string evento = absl::StrCat(
        R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
        "<cOrgao>35</cOrgao><cStat>", recusa ? "501" : "135", "</cStat><xMotivo>",
        recusa ? "Rejeicao: Prazo de Cancelamento Superior ao Previsto na Legislacao"
               : "Evento registrado e vinculado a NF-e",
        "</xMotivo><chNFe>", chave, "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>",
        "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>",
        recusa ? "" : "<nProt>135260000000099</nProt>", "</infEvento></retEvento>");
    return {200,
            dfecomponent::testing::RespostaNfe(
                acao, absl::StrCat(R"(<retEnvEvento xmlns="http://www.portalfiscal.inf.br/nfe")",
                                   R"( versao="1.00"><idLote>1</idLote><tpAmb>2</tpAmb>)",
                                   "<verAplic>SP</verAplic><cOrgao>35</cOrgao>",
                                   "<cStat>128</cStat><xMotivo>Lote processado</xMotivo>", evento,
                                   "</retEnvEvento>"))};
  }
  void Tarde(bool v) { *tarde_ = v; }

 private:
  std::shared_ptr<std::atomic<bool>> tarde_ = std::make_shared<std::atomic<bool>>(false);
};

// A tax rule of the normal regime: ICMS 00 at 18 %.
json RegraNormal() {
  return {{"nome", "VENDA NORMAL"},
          {"icmsCstNormal", "00"},
          {"icmsAliquota", 18},
          {"icmsOrigem", "0"},
          {"icmsModalidadeCalculo", "3"},
          {"pisCst", "01"},
          {"cofinsCst", "01"},
          {"ipiCst", "99"},
          {"ibsCbsCst", "000"},
          {"ibsCbsClassificacaoTributaria", "000001"}};
}

TEST_F(CloudhostNotasEmissaoTest, ASalesNfeCarriesItsCarrierTakesCorrectionsAndIsCancelledWithIt) {
  SmtpScript roteiro;
  SmtpStandIn smtp(roteiro);
  const auto pki = pfx::testing::MakePki();
  const auto servidor = pfx::testing::MakeServerCert(pki);
  dfecomponent::testing::SefazSimulada sefaz({pfx::testing::CertPem(pki.ca.get()),
                                              pfx::testing::CertPem(servidor.cert.get()),
                                              pfx::testing::KeyPem(servidor.key.get())});
  AutoridadeDasVendas autoridade;
  sefaz.Responde(autoridade);
  Prepara("vendas-nfe.log", smtp, &sefaz, &pki, {},
          {{"regimeTributario", "NORMAL"},
           {"nfeConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}});
  if (HasFatalFailure()) return;
  Host& h = *host_;

  // The catalogue, the customer, the carrier and the cash of orgA.
  const std::string regra = Cria(h, "orgA", "/api/tributacoes/create", "tributacao", RegraNormal());
  Cria(h, "orgA", "/api/ncms", "ncm", {{"codigo", "10063021"}, {"descricao", "ARROZ"}});
  auto produto = [&](const std::string& nome) {
    return Cria(h, "orgA", "/api/produtos", "produto",
                {{"nome", nome}, {"ncm", "10063021"}, {"un", "UN"}, {"tributacaoId", regra}});
  };
  const std::string arroz = produto("ARROZ TIPO 1"), parboilizado = produto("ARROZ PARBOILIZADO");
  const std::string transportadora =
      Cria(h, "orgA", "/api/pessoas", "person",
           {{"name", "TRANSPORTES RAPIDOS LTDA"},
            {"cpfCnpj", "11444777000161"},
            {"address",
             {{{"address", "RODOVIA DOS BANDEIRANTES"}, {"city", "CAMPINAS"}, {"state", "SP"}}}}});
  const std::string forma = FormaDinheiro(h, "orgA");
  ASSERT_FALSE(HasFailure()) << h.processo().Output();
  const json cliente = {{"nome", "MARIA DA SILVA"},
                        {"cpfCnpj", "52998224725"},
                        {"endCep", "01001000"},
                        {"endEndereco", "RUA DAS FLORES"},
                        {"endNumero", "1"},
                        {"endBairro", "CENTRO"},
                        {"endCidade", "SAO PAULO"},
                        {"endCidadeCodigo", "3550308"},
                        {"endUf", "SP"}};
  auto venda = [&](json entrega) {
    json pedido = {{"tipo", "ped"},
                   {"pessoa", cliente},
                   {"produtos", json::array({{{"produtoId", arroz},
                                              {"nome", "ARROZ TIPO 1"},
                                              {"un", "UN"},
                                              {"quantidade", 2},
                                              {"valorUnitario", 10}}})}};
    if (!entrega.is_null()) pedido["delivery"] = std::move(entrega);
    return Venda(h, "orgA", forma, pedido, 20);
  };
  auto emite = [&](const std::string& id) {
    Reply r =
        h.Como("orgA", "POST", "/api/pedidos/envia-nfe", json{{"ids", {id}}, {"tipo", "nfe"}});
    EXPECT_EQ(r.status, 200) << r.body << h.processo().Output();
    return r.status == 200 ? Corpo(r)["pedido"] : json::object();
  };
  auto nota = [&](const std::string& id) {
    Reply r = h.Como("orgA", "GET", "/api/nfe/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Corpo(r)["nfe"] : json::object();
  };

  // The carrier on the note is the registry's, with the delivery's vehicle.
  const std::string comFrete = venda({{"carrierPersonId", transportadora},
                                      {"carrierName", "NOME DIGITADO"},
                                      {"freightMode", "ter"},
                                      {"vehiclePlate", "ABC1D23"},
                                      {"vehicleUf", "SP"}});
  ASSERT_FALSE(comFrete.empty());
  const json emitida = emite(comFrete);
  ASSERT_EQ(emitida.value("nfeSituacao", ""), "AUTORIZADA") << emitida.dump();
  const std::string nfe = emitida.value("nfeId", "");
  json n = nota(nfe);
  EXPECT_EQ(n.value("transpNome", ""), "TRANSPORTES RAPIDOS LTDA") << n.dump();
  EXPECT_EQ(n.value("transpCpfCnpj", ""), "11444777000161");
  EXPECT_EQ(n.value("transpMunicipio", ""), "CAMPINAS");
  EXPECT_EQ(n.value("transpUf", ""), "SP");
  EXPECT_EQ(n.value("transpModFrete", ""), "ter");
  EXPECT_EQ(n.value("transpVeicPlaca", ""), "ABC1D23");

  // A product correction of the sale reaches its note; orgB's request with
  // the same ids touches nothing of orgA.
  const json correcao = {{"ids", {comFrete}},
                         {"produtoOrigemId", arroz},
                         {"produtoDestinoId", parboilizado},
                         {"produtoDestinoNome", "ARROZ PARBOILIZADO"}};
  Reply r = h.Como("orgB", "POST", "/api/pedidos/correcao-movimentacao", correcao);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(nota(nfe)["produtos"][0].value("produtoId", ""), arroz);
  r = h.Como("orgA", "POST", "/api/pedidos/correcao-movimentacao", correcao);
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  EXPECT_EQ(Le(h, "orgA", comFrete)["produtos"][0].value("produtoId", ""), parboilizado);
  n = nota(nfe);
  EXPECT_EQ(n["produtos"][0].value("produtoId", ""), parboilizado) << n.dump();
  EXPECT_EQ(n["produtos"][0].value("produtoNome", ""), "ARROZ PARBOILIZADO");

  // Cancelling the sale cancels its note at the authority.
  r = h.Como("orgA", "POST", "/api/pedidos/cancel",
             json{{"id", comFrete}, {"reason", "Cliente desistiu da compra"}});
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  EXPECT_EQ(Corpo(r)["pedido"].value("situacao", ""), "CANCELADO");
  EXPECT_EQ(Corpo(r)["pedido"].value("nfeSituacao", ""), "CANCELADA");
  EXPECT_EQ(Corpo(r)["pedido"].value("nfeId", ""), nfe);
  EXPECT_EQ(nota(nfe).value("situacao", ""), "CANCELADA");

  // A note the authority no longer cancels is answered by a return note,
  // which the cancelled sale links instead.
  const std::string tarde = venda(nullptr);
  ASSERT_FALSE(tarde.empty());
  const json segunda = emite(tarde);
  ASSERT_EQ(segunda.value("nfeSituacao", ""), "AUTORIZADA") << segunda.dump();
  autoridade.Tarde(true);
  r = h.Como("orgA", "POST", "/api/pedidos/cancel",
             json{{"id", tarde}, {"reason", "Cliente desistiu da compra"}});
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  const json cancelada = Corpo(r)["pedido"];
  const std::string devolucao = cancelada.value("nfeId", "");
  EXPECT_NE(devolucao, segunda.value("nfeId", ""));
  EXPECT_EQ(cancelada.value("nfeSituacao", ""), "AUTORIZADA");
  EXPECT_NE(cancelada.value("nfeChave", ""), segunda.value("nfeChave", ""));
  const json nd = nota(devolucao);
  EXPECT_EQ(nd.value("finalidadeEmissao", ""), "dev") << nd.dump();
  EXPECT_EQ(nd.value("situacao", ""), "AUTORIZADA");
  EXPECT_EQ(nota(segunda.value("nfeId", "")).value("situacao", ""), "AUTORIZADA")
      << "the sale's note stands, returned";

  // A carrier gone from the registry: the NF-e is refused, nothing issued.
  const std::string semTransportadora = venda({{"carrierPersonId", transportadora}});
  r = h.Como("orgA", "DELETE", "/api/pessoas/" + transportadora);
  ASSERT_EQ(r.status, 200) << r.body;
  r = h.Como("orgA", "POST", "/api/pedidos/envia-nfe",
             json{{"ids", {semTransportadora}}, {"tipo", "nfe"}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r).value("message", ""),
            "O transportador do pedido não está mais no cadastro de pessoas.");
  EXPECT_EQ(Le(h, "orgA", semTransportadora).value("nfeId", ""), "");
}

}  // namespace
}  // namespace dv::testing::vendas_notas_e2e
