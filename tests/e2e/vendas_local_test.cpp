// The counter's local sales service on the real program, registered at the
// stand-in cloud with prefix P: local numbers, the queue row of a closed sale
// in the commit of its write, the validation and the discount limit with its
// release, and the crash test that kills the program while sales arrive.
#include <gmock/gmock.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/vendas/pedido/pedido.grpc.pb.h"
#include "db/sqlite.h"
#include "google/rpc/error_details.pb.h"
#include "gtest/gtest.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/crash_loop.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

class VendasLocaisTest : public ::testing::Test {
 protected:
  void Sobe(json vendas, std::string prefixo = "P", json extras = json::array()) {
    t_ = std::make_unique<Terminal>(std::move(vendas), std::move(prefixo), std::move(extras));
    t_->Prepara();
    if (HasFatalFailure()) return;
    pdv_ = t_->Inicia("saida.log");
    ana_ = t_->Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    bia_ = t_->Entra(*pdv_, "bia@loja.com");
    ASSERT_FALSE(bia_.empty()) << pdv_->Output();
    // A terminal without its prefix loads no master data: nothing to wait for.
    if (!t_->prefixo().empty()) {
      ASSERT_TRUE(t_->ConfiguracaoSincronizada(ana_)) << pdv_->Output();
    }
  }
  void TearDown() override {
    if (pdv_) {
      pdv_->Signal(SIGTERM);
      (void)pdv_->Wait(seconds(20));
    }
  }
  std::unique_ptr<Terminal> t_;
  std::unique_ptr<Process> pdv_;
  std::string ana_, bia_;
};

TEST_F(VendasLocaisTest, NumbersQueueValidationAndDiscountLimit) {
  Sobe({{"descontoMaximo", 10}, {"permiteProdutoAvulso", true}});
  if (HasFatalFailure()) return;
  Reply a = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{}})");
  Reply b = t_->Chama(ana_, "POST", "/api/pedidos",
                      R"({"pedido":{"localId":"P-00001","syncStatus":"SYNC_STATUS_SYNCED"}})");
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(JsonOf(a)["pedido"]["localId"], "P-00001") << pdv_->Output();
  EXPECT_EQ(JsonOf(b)["pedido"]["localId"], "P-00002");  // a client cannot reuse a number
  EXPECT_EQ(JsonOf(a)["pedido"]["syncStatus"], "SYNC_STATUS_PENDING");
  EXPECT_EQ(JsonOf(b)["pedido"]["syncStatus"], "SYNC_STATUS_PENDING");
  EXPECT_TRUE(Fila(t_->db_path()).empty());

  Reply fechado = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"situacao":"FECHADO"}})");
  ASSERT_EQ(fechado.status, 200) << fechado.body;
  const std::string local = JsonOf(fechado)["pedido"]["localId"];
  auto fila = Fila(t_->db_path());
  ASSERT_EQ(fila.size(), 1u);
  EXPECT_EQ(std::get<0>(fila[0]), local);
  EXPECT_EQ(std::get<1>(fila[0]), "create");
  // The sync loop may already have picked the row up: what matters is that it
  // was queued and did not fail.
  EXPECT_THAT(std::get<2>(fila[0]), ::testing::AnyOf("pending", "syncing", "synced"));

  // A cash register the company's registry does not hold is vouched for by
  // nobody: a request that names one records no origin, over HTTP and gRPC.
  Reply forjado = t_->Chama(
      ana_, "POST", "/api/pedidos", R"({"pedido":{}})",
      {"Grpc-Metadata-pdv-caixa-origem-id: cx9", "Grpc-Metadata-pdv-caixa-origem-nome: Outro"});
  ASSERT_EQ(forjado.status, 200) << forjado.body;
  EXPECT_TRUE(JsonOf(forjado)["pedido"]["origin"].is_null()) << forjado.body;
  {
    auto stub = ::pedido::PedidoService::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(t_->grpc()), grpc::InsecureChannelCredentials()));
    grpc::ClientContext cc;
    cc.AddMetadata("token", ana_);
    cc.AddMetadata("pdv-caixa-origem-id", "cx9");
    cc.set_deadline(std::chrono::system_clock::now() + seconds(10));
    ::pedido::CreatePedidoRequest req;
    req.mutable_pedido()->set_obs("grpc");
    ::pedido::CreatePedidoResponse resp;
    grpc::Status st = stub->Create(&cc, req, &resp);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_NE(resp.pedido().origin().id(), "cx9");
    EXPECT_EQ(resp.pedido().local_id(), "P-00005");
  }

  // Validation: the customer's name counts bytes.
  const std::string nome(61, 'A');
  Reply longo = t_->Chama(ana_, "POST", "/api/pedidos",
                          json{{"pedido", {{"pessoa", {{"nome", nome}}}}}}.dump());
  EXPECT_EQ(longo.status, 400) << longo.body;
  EXPECT_EQ(JsonOf(longo)["code"], 3);
  EXPECT_NE(
      JsonOf(longo)["message"].get<std::string>().find(
          "Nome do Cliente (" + nome + ") precisa ter entre 2 e 60 caracteres, ele possui 61"),
      std::string::npos)
      << longo.body;

  // The company's limit is 10%: 20.02 of 200 needs a release, 20.00 does not.
  auto venda = [](double desconto) {
    return json{{"pedido", {{"valorTotalProduto", 200}, {"descontoValor", desconto}}}}.dump();
  };
  Reply acima = t_->Chama(ana_, "POST", "/api/pedidos", venda(20.02));
  ASSERT_EQ(acima.status, 400) << acima.body;
  json erro = JsonOf(acima);
  EXPECT_EQ(erro["code"], 9);
  EXPECT_EQ(erro["message"], "LIBERACAO_NECESSARIA");
  ASSERT_EQ(erro["details"].size(), 1u) << acima.body;
  json info = erro["details"][0];
  EXPECT_EQ(info["@type"], "type.googleapis.com/google.rpc.ErrorInfo");
  EXPECT_EQ(info["reason"],
            "O desconto de 10,01% ultrapassa o limite de 10%. É preciso a liberação de um usuário "
            "autorizado.");
  EXPECT_EQ(info["metadata"]["type"], "vendas.pedido.desconto");
  EXPECT_EQ(info["metadata"]["recordId"].get<std::string>().size(), 27u);
  EXPECT_TRUE(info["metadata"].contains("recordLabel"));
  EXPECT_EQ(info["metadata"]["scope"], R"({"limite":10,"percentual":10.01})");
  EXPECT_EQ(t_->Chama(ana_, "POST", "/api/pedidos", venda(20.00)).status, 200);
  Reply liberado = t_->Chama(bia_, "POST", "/api/pedidos", venda(20.02));
  EXPECT_EQ(liberado.status, 200) << liberado.body;

  // The approval service is not served on the terminal.
  EXPECT_EQ(t_->Chama(ana_, "GET", "/api/approvals/x").status, 404);
  // The two refused creates took P-00006 and P-00007 with them: gaps, never repeats.
  EXPECT_EQ(JsonOf(liberado)["pedido"]["localId"], "P-00009");

  // A sale created whole keeps the discount sent with it, within the same limit.
  auto inteira = [](double desconto) {
    json linha = {{"nome", "CAFE"}, {"un", "UN"}, {"quantidade", 2}, {"valorUnitario", 100}};
    return json{{"pedido", {{"descontoValor", desconto}, {"produtos", json::array({linha})}}}}
        .dump();
  };
  Reply alem = t_->Chama(ana_, "POST", "/api/pedidos/create-validated", inteira(20.02));
  EXPECT_EQ(alem.status, 400) << alem.body;
  EXPECT_EQ(JsonOf(alem)["message"], "LIBERACAO_NECESSARIA") << alem.body;
  for (const std::string& quem : {ana_, bia_}) {
    Reply dentro = t_->Chama(quem, "POST", "/api/pedidos/create-validated",
                             inteira(quem == ana_ ? 20 : 20.02));
    ASSERT_EQ(dentro.status, 200) << dentro.body;
    const json p = JsonOf(dentro)["pedido"];
    EXPECT_EQ(p["valorSubtotal"], 200) << dentro.body;
    EXPECT_EQ(p["descontoValor"], quem == ana_ ? 20 : 20.02) << dentro.body;
    EXPECT_EQ(p["valorTotal"], quem == ana_ ? 180 : 179.98) << dentro.body;
  }
}

TEST_F(VendasLocaisTest, ReleaseLeftToTheDocumentIsListedAsPending) {
  Sobe({{"descontoMaximo", 10}, {"descontoLiberacaoPeloPedido", true}});
  if (HasFatalFailure()) return;
  Reply criado = t_->Chama(ana_, "POST", "/api/pedidos",
                           R"({"pedido":{"valorTotalProduto":200,"descontoValor":20.02}})");
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = JsonOf(criado)["pedido"]["id"];
  Reply aberto = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"valorTotalProduto":200}})");
  ASSERT_EQ(aberto.status, 200) << aberto.body;

  auto stub = ::pedido::PedidoService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(t_->grpc()), grpc::InsecureChannelCredentials()));
  grpc::ClientContext cc;
  cc.AddMetadata("token", ana_);
  cc.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ::pedido::ListPendingApprovalRequest req;
  req.add_ids(id);
  req.add_ids(JsonOf(aberto)["pedido"]["id"]);
  ::pedido::ListPendingApprovalResponse resp;
  grpc::Status st = stub->ListPendingApproval(&cc, req, &resp);
  ASSERT_TRUE(st.ok()) << st.error_message();
  ASSERT_EQ(resp.ids_size(), 1);
  EXPECT_EQ(resp.ids(0), id);
}

TEST_F(VendasLocaisTest, WithoutANumberingPrefixNothingIsSold) {
  Sobe({{"descontoMaximo", 10}}, "");
  if (HasFatalFailure()) return;
  Reply r = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"situacao":"FECHADO"}})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(JsonOf(r)["code"], 9);
  EXPECT_EQ(JsonOf(r)["message"],
            "dispositivo sem prefixo de numeração: registre o PDV na nuvem antes de vender");
  EXPECT_TRUE(JsonOf(t_->Chama(ana_, "POST", "/api/pedidos/list", "{}"))["pedidoList"].empty());
  EXPECT_TRUE(Fila(t_->db_path()).empty());
}

// Updates go through the write hooks: an outside update cannot close a
// sale, a closed one keeps everything but its free fields, and a delete of a
// closed sale is refused and leaves it stored.
TEST_F(VendasLocaisTest, ClosedSaleIsFrozenExceptItsFreeFields) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  Reply aberto = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"valorTotalProduto":200}})");
  ASSERT_EQ(aberto.status, 200) << aberto.body;
  json a = JsonOf(aberto)["pedido"];
  EXPECT_EQ(a["situacao"], "PENDENTE");
  EXPECT_EQ(a["tipo"], "ped");
  Reply fechar =
      t_->Chama(ana_, "PUT", "/api/pedidos/" + a["id"].get<std::string>(),
                json{{"pedido", {{"situacao", "FECHADO"}, {"valorTotalProduto", 200}}}}.dump());
  ASSERT_EQ(fechar.status, 200) << fechar.body;
  EXPECT_EQ(JsonOf(fechar)["pedido"]["situacao"], "PENDENTE");

  Reply criado = t_->Chama(
      ana_, "POST", "/api/pedidos",
      R"({"pedido":{"situacao":"FECHADO","valorTotalProduto":200,"descontoValor":10,"pessoa":{"nome":"MARIA"}}})");
  ASSERT_EQ(criado.status, 200) << criado.body;
  json f = JsonOf(criado)["pedido"];
  const std::string rota = "/api/pedidos/" + f["id"].get<std::string>();
  ASSERT_EQ(Fila(t_->db_path()).size(), 1u);

  json outro = f;
  outro["pessoa"]["nome"] = "OUTRA";
  Reply cliente = t_->Chama(ana_, "PUT", rota, json{{"pedido", outro}}.dump());
  ASSERT_EQ(cliente.status, 400) << cliente.body;
  EXPECT_EQ(JsonOf(cliente)["code"], 3);
  EXPECT_NE(cliente.body.find("Pedido FECHADO não permite alterar: Cliente. Para mudar esses "
                              "dados, cancele o pedido e refaça."),
            std::string::npos)
      << cliente.body;

  json desconto = f;
  desconto["descontoValor"] = 50;
  Reply d = t_->Chama(ana_, "PUT", rota, json{{"pedido", desconto}}.dump());
  ASSERT_EQ(d.status, 200) << d.body;
  EXPECT_EQ(JsonOf(d)["pedido"]["descontoValor"], 10);
  EXPECT_EQ(JsonOf(d)["pedido"]["valorTotal"], 190);

  json obs = f;
  obs["obs"] = "entregar na portaria";
  const size_t antes = Fila(t_->db_path()).size();
  Reply o = t_->Chama(ana_, "PUT", rota, json{{"pedido", obs}}.dump());
  ASSERT_EQ(o.status, 200) << o.body;
  EXPECT_EQ(JsonOf(o)["pedido"]["obs"], "entregar na portaria");
  auto fila = Fila(t_->db_path());
  ASSERT_EQ(fila.size(), antes + 1);
  EXPECT_EQ(std::get<1>(fila.back()), "update");

  EXPECT_EQ(t_->Chama(ana_, "DELETE", rota).status, 403);
  Reply apagar = t_->Chama(bia_, "DELETE", rota);
  EXPECT_EQ(apagar.status, 400) << apagar.body;
  EXPECT_NE(
      apagar.body.find("Não é possivel apagar uma venda que não esteja PENDENTE ou CANCELADO"),
      std::string::npos)
      << apagar.body;
  EXPECT_EQ(t_->Chama(ana_, "GET", rota).status, 200);
}

// The terminal has no custom-field definitions: a sale that brings values
// (after trimming) is refused whole, blank ones are dropped, and a stored
// sale that already carries values (as one pulled from the cloud) still
// takes the counter's changes.
TEST_F(VendasLocaisTest, CustomFieldsWithoutTheCompanysDefinitions) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  const auto vendas = [&] {
    auto banco = AbreBancoDoTerminal(t_->db_path());
    if (!banco.ok()) return int64_t{-1};
    auto n =
        (*banco)->QueryAll("SELECT count(*) FROM \"org_org1\" WHERE collection = 'venda_pedido'");
    return n.ok() ? std::get<int64_t>((*n)[0][0]) : int64_t{-1};
  };
  const int64_t antes = vendas();

  Reply recusa =
      t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"customFields":{"cor":"azul"}}})");
  EXPECT_EQ(recusa.status, 500) << recusa.body;
  EXPECT_EQ(JsonOf(recusa)["code"], 13);
  EXPECT_EQ(JsonOf(recusa)["message"], "campos personalizados: serviço não iniciado");
  EXPECT_EQ(vendas(), antes) << "nothing stored";

  Reply branco =
      t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"customFields":{"cor":"  "}}})");
  ASSERT_EQ(branco.status, 200) << branco.body;
  json venda = JsonOf(branco)["pedido"];
  EXPECT_TRUE(!venda.contains("customFields") || venda["customFields"].empty()) << venda;
  EXPECT_EQ(vendas(), antes + 1);

  const std::string id = venda["id"];
  {
    absl::Status st = ExecutaNoBancoDoTerminal(t_->db_path(),
                                               "UPDATE \"org_org1\" SET doc = json_set(doc, "
                                               "'$.custom_fields', json('{\"cor\":\"azul\"}')) "
                                               "WHERE id = ?",
                                               {id});
    ASSERT_TRUE(st.ok()) << st;
  }
  const std::string rota = "/api/pedidos/" + id;
  ASSERT_EQ(JsonOf(t_->Chama(ana_, "GET", rota))["pedido"]["customFields"]["cor"], "azul");
  Reply obs = t_->Chama(ana_, "PUT", rota, R"({"pedido":{"obs":"entregar na portaria"}})");
  ASSERT_EQ(obs.status, 200) << obs.body;
  EXPECT_EQ(JsonOf(obs)["pedido"]["obs"], "entregar na portaria");
  EXPECT_EQ(JsonOf(obs)["pedido"]["customFields"]["cor"], "azul");
  // The same values sent back are no change; a new one is.
  Reply iguais =
      t_->Chama(ana_, "PUT", rota, R"({"pedido":{"obs":"de novo","customFields":{"cor":"azul"}}})");
  EXPECT_EQ(iguais.status, 200) << iguais.body;
  Reply outra = t_->Chama(ana_, "PUT", rota, R"({"pedido":{"customFields":{"cor":"verde"}}})");
  EXPECT_EQ(outra.status, 500) << outra.body;
  EXPECT_EQ(JsonOf(outra)["message"], "campos personalizados: serviço não iniciado");
  EXPECT_EQ(JsonOf(t_->Chama(ana_, "GET", rota))["pedido"]["customFields"]["cor"], "azul");
}

// The sales reports and the export over the terminal's own store: the period
// check, the empty period, the list data, an HTML page that shows a hostile
// customer name as text, the billing page left to the cloud, and the export
// with its permission.
TEST_F(VendasLocaisTest, ReportsAndExportOverTheLocalStore) {
  Sobe(json::object());
  if (HasFatalFailure()) return;
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty());
  for (const char* obs : {"entrega; portão azul", "sem observação"}) {
    Reply v = t_->Chama(
        ana_, "POST", "/api/pedidos",
        json{{"pedido",
              {{"situacao", "FECHADO"},
               {"valorTotalProduto", 1234.5},
               {"obs", obs},
               {"pessoa", {{"nome", "<script>alert(1)</script>"}, {"cpfCnpj", "52998224725"}}}}}}
            .dump());
    ASSERT_EQ(v.status, 200) << v.body;
  }
  auto quando = [](absl::Duration d) {
    return absl::FormatTime(absl::RFC3339_sec, absl::Now() + d, absl::UTCTimeZone());
  };
  auto pedido = [&](const std::string& nome, json lista) {
    return json{{"tipoRelatorio", nome}, {"listRequest", std::move(lista)}}.dump();
  };
  const json periodo = {{"created_at_gte", quando(-absl::Hours(24))},
                        {"created_at_lte", quando(absl::Hours(24))}};
  struct Erro {
    std::string body;
    int status, code;
    std::string message;
  };
  const Erro erros[] = {
      {pedido("VendasResumido", {{"created_at_gte", quando(-absl::Hours(24))}}), 400, 3,
       "Informe o período (data inicial e final) para gerar o relatório."},
      {pedido("VendasResumido", {{"created_at_gte", "2020-01-01T03:00:00Z"},
                                 {"created_at_lte", "2020-02-01T02:59:59Z"}}),
       404, 5, "nenhum pedido encontrado para relatorio"},
      {pedido("VendasFaturamento", json::object()), 400, 9,
       "Painel de vendas disponível só na nuvem"},
  };
  for (const Erro& e : erros) {
    Reply r = t_->Chama(caio, "POST", "/api/pedidos/report", e.body);
    EXPECT_EQ(r.status, e.status) << e.body << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], e.code) << r.body;
    EXPECT_EQ(JsonOf(r)["message"], e.message) << r.body;
  }

  Reply lista = t_->Chama(caio, "POST", "/api/pedidos/report", pedido("VendasResumido", periodo));
  ASSERT_EQ(lista.status, 200) << lista.body;
  const json dados = json::parse(JsonOf(lista)["response"]["data"].get<std::string>());
  EXPECT_EQ(dados["dadosRelatorio"]["titulo"], "Relatório de VENDAS - LISTA BASICA");
  EXPECT_EQ(dados["data"].size(), 2u);
  EXPECT_EQ(dados["abcCurveData"].size(), 1u);

  Reply mes = t_->Chama(caio, "POST", "/api/pedidos/report", pedido("PedidosPorMes", periodo));
  ASSERT_EQ(mes.status, 200) << mes.body;
  // The sale keeps the name in capitals; the page shows it as text.
  const std::string pagina =
      absl::AsciiStrToLower(JsonOf(mes)["response"]["data"].get<std::string>());
  EXPECT_EQ(pagina.find("<script>"), std::string::npos);
  EXPECT_NE(pagina.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << pagina;

  const std::string exporta = R"({"format":"EXPORT_FORMAT_CSV","type":"ped"})";
  Reply sem = t_->Chama(ana_, "POST", "/api/pedidos/export", exporta);
  EXPECT_EQ(sem.status, 403) << sem.body;
  EXPECT_EQ(JsonOf(sem)["message"], "usuário não tem permissão para essa operação");
  Reply zero = t_->Chama(caio, "POST", "/api/pedidos/export", R"({"format":0})");
  EXPECT_EQ(zero.status, 400) << zero.body;
  EXPECT_EQ(JsonOf(zero)["message"],
            "formato de exportação não suportado: EXPORT_FORMAT_UNSPECIFIED");
  Reply csv = t_->Chama(caio, "POST", "/api/pedidos/export", exporta);
  ASSERT_EQ(csv.status, 200) << csv.body;
  const json arquivo = JsonOf(csv)["export"];
  EXPECT_EQ(arquivo["fileName"].get<std::string>().rfind("pedidos_", 0), 0u) << csv.body;
  std::string texto;
  ASSERT_TRUE(absl::Base64Unescape(arquivo["fileContent"].get<std::string>(), &texto));
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 3) << texto;
  EXPECT_NE(texto.find(";1234.50;"), std::string::npos) << texto;
  EXPECT_NE(texto.find(";\"entrega; portão azul\"\n"), std::string::npos) << texto;
}

// The manager's dashboards aggregate the cloud's sales table: the terminal
// checks their input, then answers that they live in the cloud; a seller
// summary with nothing to sum still answers its empty list.
TEST_F(VendasLocaisTest, DashboardsCheckTheirInputAndLiveInTheCloud) {
  Sobe(json::object());
  if (HasFatalFailure()) return;
  struct Caso {
    std::string method, target, body;
    int status, code;
    std::string message;
  };
  const std::string naNuvem = "Painel de vendas disponível só na nuvem";
  const json vendedores = {
      {"sellerIds", {"v1"}},
      {"faixas",
       {{{"chave", "mes"}, {"inicio", "2026-03-01T03:00:00Z"}, {"fim", "2026-04-01T02:59:59Z"}}}}};
  const Caso casos[] = {
      {"GET", "/api/vendas/dashboard?mes=2026-3", "", 400, 3,
       "mês inválido: use o formato AAAA-MM"},
      {"GET", "/api/vendas/dashboard?documento=xyz", "", 400, 3, "documento inválido: xyz"},
      {"GET", "/api/vendas/dashboard?mes=2026-03&documento=pedido", "", 400, 9, naNuvem},
      {"GET", "/api/vendas/dashboard/garantia", "", 400, 9, naNuvem},
      {"POST", "/api/pedidos/resumo-vendedores", vendedores.dump(), 400, 9, naNuvem},
      {"POST", "/api/vendas/dashboard/grupo", "{}", 400, 9,
       "a empresa atual não faz parte de um grupo de empresas"},
      {"POST", "/api/vendas/dashboard/grupo", R"({"mes":"03/2026"})", 400, 3,
       "mês inválido: use o formato AAAA-MM"},
  };
  for (const Caso& c : casos) {
    Reply r = t_->Chama(ana_, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << c.target << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["message"], c.message) << c.target << " -> " << r.body;
  }
  for (const json& body : {json{{"sellerIds", {"v1"}}}, json{{"faixas", vendedores["faixas"]}}}) {
    Reply r = t_->Chama(ana_, "POST", "/api/pedidos/resumo-vendedores", body.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(JsonOf(r), json({{"totais", json::array()}})) << r.body;
  }
}

// Imports and the AI reading of an order run in the cloud: the terminal
// checks the file or picture with the cloud's refusals, then answers that it
// does neither, storing nothing.
TEST_F(VendasLocaisTest, ImportAndAiReadingCheckTheirInputAndLiveInTheCloud) {
  Sobe(json::object());
  if (HasFatalFailure()) return;
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty()) << pdv_->Output();
  auto base64 = [](const std::string& s) { return absl::Base64Escape(s); };
  auto importa = [&](const std::string& nome, const std::string& dados, json extra = {}) {
    json b = {{"fileName", nome}, {"data", base64(dados)}, {"importPedido", true}};
    if (!extra.is_null()) b.update(extra);
    return b.dump();
  };
  const std::string naoIniciado = "serviço de importação não iniciado neste dispositivo";
  const std::string semIa =
      "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
      "integração de IA da sua empresa (Integrações).";
  struct Caso {
    std::string quem, target, body;
    int status, code;
    std::string message;
  };
  const Caso casos[] = {
      {"ana", "/api/pedidos/importa", importa("vendas.csv", "numero\n1\n"), 403, 7,
       "usuário não tem permissão para essa operação"},
      {"caio", "/api/pedidos/importa", importa("vendas.csv", "numero;situacao\n10;F\n"), 400, 9,
       naoIniciado},
      {"caio", "/api/pedidos/importa", importa("vendas.csv", "numero;situacao\n10;F;a mais\n"), 400,
       3, "Erro ao ler arquivo CSV: registro na linha 2: número errado de campos (3, esperado 2)"},
      {"caio", "/api/pedidos/importa", importa("vendas.csv", "numero;situacao\n"), 400, 3,
       "Arquivo CSV inválido: deve conter pelo menos um cabeçalho e uma linha de dados"},
      {"caio", "/api/pedidos/importa", importa("vendas.json", R"([{"numero":"abc"}])"), 400, 3,
       "Nenhum pedido válido encontrado no arquivo JSON"},
      {"caio", "/api/pedidos/importa", importa("vendas.json", R"([{"numero":1}])"), 400, 9,
       naoIniciado},
      {"caio", "/api/pedidos/importa", importa("vendas.csv", "numero\n1\n", {{"mappingId", "m1"}}),
       400, 3, "Mapeamento de importação não encontrado"},
      {"caio", "/api/pedidos/importa",
       json{{"fileName", "vendas"}, {"orders", {{{"numero", 1}}}}}.dump(), 400, 9, naoIniciado},
      {"ana", "/api/pedidos/ai/le-documento", "{}", 400, 3,
       "Envie a imagem, o texto ou a planilha do documento."},
      {"ana", "/api/pedidos/ai/le-documento",
       json{{"imagem", base64(std::string(5242881, 'x'))}, {"mimeType", "image/jpeg"}}.dump(), 400,
       3, "A imagem passa de 5 MB. Envie uma foto menor."},
      {"ana", "/api/pedidos/ai/le-documento",
       json{{"imagem", base64("%PDF-1.4")}, {"mimeType", "application/pdf"}}.dump(), 400, 3,
       "Envie uma imagem (JPEG, PNG ou WebP)."},
      {"ana", "/api/pedidos/ai/le-documento", json{{"texto", "2 canetas azuis"}}.dump(), 400, 9,
       semIa},
  };
  for (const Caso& c : casos) {
    Reply r = t_->Chama(c.quem == "ana" ? ana_ : caio, "POST", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body.substr(0, 120) << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << c.target << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["message"], c.message) << c.target << " -> " << r.body;
  }
  Reply lista = t_->Chama(caio, "POST", "/api/pedidos/list", "{}");
  ASSERT_EQ(lista.status, 200) << lista.body;
  EXPECT_TRUE(JsonOf(lista)["pedidoList"].empty()) << lista.body;
}

// The warranty report and the prescription book run over the local store.
TEST_F(VendasLocaisTest, WarrantyReportAndPrescriptionBook) {
  Sobe(json::object(), "P",
       json::array({{{"type", "formaPagamento"},
                     {"id", "din"},
                     {"data",
                      {{"id", "din"},
                       {"nome", "DINHEIRO"},
                       {"tipoPagamento", "DINHEIRO"},
                       {"disponivelVenda", true}}}}}));
  if (HasFatalFailure()) return;
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty());
  ASSERT_TRUE(Eventually(
      [&] { return t_->Chama(ana_, "GET", "/api/payment-method/din").status == 200; }, seconds(60)))
      << pdv_->Output();
  // Sold open, then closed by its payment: the warranty runs from the closing.
  auto venda = [&](json pedido) {
    const bool fecha = pedido.value("situacao", "") == "FECHADO";
    if (fecha) {
      pedido.erase("situacao");
      pedido["valorTotalProduto"] = 10;
    }
    const std::string corpo = json{{"pedido", pedido}}.dump();
    Reply v = t_->Chama(ana_, "POST", "/api/pedidos", corpo);
    EXPECT_EQ(v.status, 200) << corpo << " -> " << v.body;
    json criado = JsonOf(v)["pedido"];
    if (!fecha || v.status != 200) return criado;
    const std::string id = criado["id"];
    Reply pago = t_->Chama(
        ana_, "POST", "/api/pedidos/" + id + "/payments",
        json{{"payments",
              {{{"formaPagamentoId", "din"}, {"valorPago", 10}, {"tipoPagamento", "DINHEIRO"}}}}}
            .dump());
    EXPECT_EQ(pago.status, 200) << pago.body;
    Reply lido = t_->Chama(ana_, "GET", "/api/pedidos/" + id);
    EXPECT_EQ(JsonOf(lido)["pedido"]["situacao"], "FECHADO") << lido.body;
    return JsonOf(lido)["pedido"];
  };
  auto produto = [](std::string nome, double dias) {
    return json{{"nome", nome},        {"un", "UN"},       {"quantidade", 1},
                {"valorUnitario", 10}, {"valorTotal", 10}, {"diasGarantia", dias}};
  };
  const json aVencer = venda({{"situacao", "FECHADO"}, {"produtos", {produto("CABO", 10)}}});
  const json vigente = venda({{"situacao", "FECHADO"}, {"produtos", {produto("FONTE", 60)}}});
  venda({{"situacao", "CANCELADO"}, {"produtos", {produto("CANCELADO", 60)}}});
  // The document's 90 days replace the line's 5.
  const json doDocumento =
      venda({{"situacao", "FECHADO"}, {"diasGarantia", 90}, {"produtos", {produto("TELA", 5)}}});
  const json semGarantia = venda({{"situacao", "FECHADO"}, {"produtos", {produto("PILHA", 0)}}});
  if (HasFailure()) return;

  auto quando = [](absl::Duration d) {
    return absl::FormatTime(absl::RFC3339_sec, absl::Now() + d, absl::UTCTimeZone());
  };
  const json periodo = {{"created_at_gte", quando(-absl::Hours(24))},
                        {"created_at_lte", quando(absl::Hours(24))}};
  auto relatorio = [&](const std::string& token, const std::string& nome, json lista) {
    return t_->Chama(token, "POST", "/api/pedidos/report",
                     json{{"tipoRelatorio", nome}, {"listRequest", std::move(lista)}}.dump());
  };
  Reply garantia = relatorio(caio, "VendasGarantia", periodo);
  ASSERT_EQ(garantia.status, 200) << garantia.body;
  const json dados = json::parse(JsonOf(garantia)["response"]["data"].get<std::string>());
  std::map<std::string, std::string> situacoes;
  for (const auto& d : dados["data"])
    for (const auto& p : d["produtos"]) situacoes[p["nome"]] = p["garantiaStatus"];
  EXPECT_EQ(situacoes, (std::map<std::string, std::string>{
                           {"CABO", "A VENCER"}, {"FONTE", "VIGENTE"}, {"TELA", "VIGENTE"}}))
      << dados.dump();
  for (const auto& d : dados["data"]) {
    if (d["numero"] == doDocumento["numero"]) {
      EXPECT_EQ(d["produtos"][0]["garantiaDias"], 89) << d.dump();
    }
  }

  Reply pagina = relatorio(caio, "VendasGarantiaHtml", periodo);
  ASSERT_EQ(pagina.status, 200) << pagina.body;
  const std::string html = JsonOf(pagina)["response"]["data"];
  for (const char* card : {"Itens em garantia", "Valor coberto", "Vigentes", "A vencer"})
    EXPECT_NE(html.find(card), std::string::npos) << card;
  EXPECT_EQ(html.find("Nenhum produto ou serviço"), std::string::npos);
  json soSemGarantia = periodo;
  soSemGarantia["ids"] = {semGarantia["id"]};
  Reply vazia = relatorio(caio, "VendasGarantiaHtml", soSemGarantia);
  ASSERT_EQ(vazia.status, 200) << vazia.body;
  EXPECT_NE(JsonOf(vazia)["response"]["data"].get<std::string>().find(
                "Nenhum produto ou serviço em garantia vigente no período."),
            std::string::npos);

  // The book: Caio sees every seller's sales; Ana may not open it.
  const json receita = {{"receita", {{"tipo", "OCULOS"}, {"medicoNome", "Dra. Lia"}}},
                        {"od", {{"esferico", -1.25}}}};
  const json primeira = venda({{"situacao", "FECHADO"}, {"otica", receita}});
  venda({{"situacao", "CANCELADO"}, {"otica", receita}});
  const json orcamento = venda({{"tipo", "orc"}, {"otica", receita}});
  const json segunda = venda({{"situacao", "PENDENTE"}, {"otica", receita}});
  if (HasFailure()) return;
  struct Erro {
    std::string token;
    json lista;
    int status, code;
    std::string message;
  };
  const Erro erros[] = {
      {ana_, periodo, 403, 7,
       "O livro de registro de receitas traz as vendas de todos os vendedores: peça a permissão "
       "\"Ver Todos os pedidos de vendedores\" (Vendas/Pedido)."},
      {caio,
       {{"created_at_gte", quando(-absl::Hours(24))}},
       400,
       3,
       "Informe o período do livro de registro de receitas: data inicial e data final."},
      {caio,
       {{"created_at_gte", quando(absl::Hours(48))},
        {"created_at_lte", quando(absl::ZeroDuration())}},
       400,
       3,
       "Período inválido: a data final é anterior à data inicial"},
  };
  for (const Erro& e : erros) {
    Reply r = relatorio(e.token, "LivroRegistroReceitas", e.lista);
    EXPECT_EQ(r.status, e.status) << e.lista.dump() << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], e.code) << r.body;
    EXPECT_EQ(JsonOf(r)["message"], e.message) << r.body;
  }
  Reply semReceitas = relatorio(
      caio, "LivroRegistroReceitas",
      {{"created_at_gte", "2020-01-01T03:00:00Z"}, {"created_at_lte", "2020-01-02T02:59:59Z"}});
  ASSERT_EQ(semReceitas.status, 200) << semReceitas.body;
  const std::string vazio = JsonOf(semReceitas)["response"]["data"];
  for (const char* texto :
       {"Termo de abertura", "Termo de encerramento", "Nenhuma receita aviada no período."})
    EXPECT_NE(vazio.find(texto), std::string::npos) << texto;
  Reply livro = relatorio(caio, "LivroRegistroReceitas", periodo);
  ASSERT_EQ(livro.status, 200) << livro.body;
  const std::string texto = JsonOf(livro)["response"]["data"];
  // The cancelled sale and the quote are out: two records, numbered from 1.
  for (const json& p : {primeira, segunda})
    EXPECT_NE(texto.find(absl::StrCat("Pedido ", p["numero"].get<int>())), std::string::npos)
        << texto;
  EXPECT_NE(texto.find("Registro nº 2"), std::string::npos);
  EXPECT_EQ(texto.find("Registro nº 3"), std::string::npos) << texto;
  EXPECT_EQ(orcamento["tipo"], "orc");
  EXPECT_EQ(texto.find("Nenhuma receita aviada"), std::string::npos);
}

// A company synced as a member of a group: the terminal has no organisation
// service to read the group from.
TEST_F(VendasLocaisTest, GroupDashboardOfASyncedGroupMember) {
  Sobe(json::object(), "P",
       json::array({{{"type", "org"},
                     {"id", "org1"},
                     {"data", {{"id", "org1"}, {"name", "Loja Um"}, {"groupId", "grupo1"}}}}}));
  if (HasFatalFailure()) return;
  // The company's record may land after the rules: until it does, the
  // company is in no group.
  Reply r;
  ASSERT_TRUE(Eventually(
      [&] {
        return (r = t_->Chama(ana_, "POST", "/api/vendas/dashboard/grupo", "{}")).status == 500;
      },
      seconds(60)))
      << r.body;
  EXPECT_EQ(JsonOf(r)["code"], 13) << r.body;
  // The environment is "dev": the message is not masked.
  EXPECT_EQ(JsonOf(r)["message"], "serviço de organizações não registrado para o grupo de empresas")
      << r.body;
}

// The print data of a sale and the layouts the screen renders it with: the
// print lock, the local number, the company's text and times in the business
// zone; the device's layout list under /api/reports.
TEST_F(VendasLocaisTest, PrintDataAndTheDeviceLayouts) {
  Sobe({{"bloquearImpressaoVendaAberta", true}, {"impressaoInfoAdicional", "Volte sempre!"}});
  if (HasFatalFailure()) return;
  // The print lists the documents as the sales list does: Caio sees everyone's.
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty());
  struct Erro {
    std::string body;
    int status, code;
    std::string message;
  };
  Reply aberta = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{}})");
  ASSERT_EQ(aberta.status, 200) << aberta.body;
  const std::string id_aberta = JsonOf(aberta)["pedido"]["id"];
  const Erro erros[] = {
      {"{}", 400, 3, "nenhum pedido informado para impressão"},
      {R"({"ids":["nope"]})", 400, 3, "nenhum pedido encontrado para impressão"},
      {json{{"ids", {id_aberta}}}.dump(), 400, 9,
       "impressão bloqueada: a venda precisa estar com situação FECHADO para ser impressa"},
      {json{{"ids", {id_aberta}}, {"modelo", "OticaOsLaboratorio"}}.dump(), 400, 9,
       "Inclua os pares de óculos na aba Ótica para imprimir a OS de laboratório."},
  };
  for (const Erro& e : erros) {
    Reply r = t_->Chama(caio, "POST", "/api/pedidos/print", e.body);
    EXPECT_EQ(r.status, e.status) << e.body << " -> " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], e.code) << r.body;
    EXPECT_EQ(JsonOf(r)["message"], e.message) << r.body;
  }

  Reply fechada = t_->Chama(
      ana_, "POST", "/api/pedidos",
      R"({"pedido":{"situacao":"FECHADO","valorTotalProduto":20,"pessoa":{"nome":"MARIA","cpfCnpj":"52998224725"}}})");
  ASSERT_EQ(fechada.status, 200) << fechada.body;
  const json venda = JsonOf(fechada)["pedido"];
  Reply print = t_->Chama(caio, "POST", "/api/pedidos/print",
                          json{{"ids", {venda["id"]}}, {"modelo", "PedidoBobina"}}.dump());
  ASSERT_EQ(print.status, 200) << print.body;
  const json payload = json::parse(JsonOf(print)["response"]["data"].get<std::string>());
  const json& d = payload["data"][0];
  EXPECT_EQ(d["numeroImpressao"], venda["localId"]);
  EXPECT_EQ(d["tituloImpressao"], "PEDIDO Nº " + venda["localId"].get<std::string>());
  EXPECT_EQ(d["clienteImpressao"], "CPF: 529.982.247-25");
  EXPECT_EQ(d["situacaoStr"], "FECHADO");
  EXPECT_EQ(d["linkDocumento"], "");
  EXPECT_TRUE(d["dataHoraRegistro"].get<std::string>().ends_with("-03:00")) << d;
  EXPECT_EQ(payload["org"], (json{{"name", "Loja Um"}}));
  EXPECT_EQ(payload["infoAdicional"], "Volte sempre!");

  const std::pair<std::string, size_t> grupos[] = {
      {"pedido_impressao", 4}, {"pedido_impressao_medidas", 13}, {"pedido_impressao_bobina", 2}};
  for (const auto& [modulo, quantos] : grupos) {
    Reply lista = t_->Chama(ana_, "POST", "/api/reports/list", json{{"modulo", modulo}}.dump());
    ASSERT_EQ(lista.status, 200) << lista.body;
    const json layouts = JsonOf(lista)["reportList"];
    ASSERT_EQ(layouts.size(), quantos) << modulo;
    for (size_t i = 0; i < layouts.size(); ++i) {
      EXPECT_EQ(layouts[i]["priority"], i + 1);
      EXPECT_EQ(layouts[i]["modulo"], modulo);
      EXPECT_EQ(layouts[i]["padrao"], layouts[i]["nome"] == "Pedido") << layouts[i]["nome"];
    }
  }
  Reply a4 = t_->Chama(ana_, "POST", "/api/reports/list",
                       R"({"modulo":"pedido_impressao","nome":"Pedido"})");
  ASSERT_EQ(a4.status, 200) << a4.body;
  const json layout = JsonOf(a4)["reportList"][0];
  EXPECT_NE(layout["template"].get<std::string>().find("Nº {root_Data.numeroImpressao}"),
            std::string::npos);
  Reply porId = t_->Chama(ana_, "GET", "/api/reports/" + layout["id"].get<std::string>());
  ASSERT_EQ(porId.status, 200) << porId.body;
  EXPECT_EQ(JsonOf(porId)["report"]["nome"], "Pedido");
  Reply nenhum = t_->Chama(ana_, "GET", "/api/reports/x");
  EXPECT_EQ(nenhum.status, 404) << nenhum.body;
  EXPECT_EQ(JsonOf(nenhum)["code"], 5);
  EXPECT_EQ(JsonOf(nenhum)["message"], "Layout de impressão não encontrado neste dispositivo");
  EXPECT_EQ(t_->Chama(ana_, "POST", "/api/reports", "{}").status, 501);
}

// Lines of the synced catalogue go into an open sale at its price; unknown
// and loose lines are refused; quantity 0 removes a line; a closed sale
// takes none.
TEST_F(VendasLocaisTest, ProductLinesFromTheSyncedCatalogue) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  Reply aberto = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{}})");
  ASSERT_EQ(aberto.status, 200) << aberto.body;
  const std::string rota =
      "/api/pedidos/" + JsonOf(aberto)["pedido"]["id"].get<std::string>() + "/produtos";
  const std::string linha = json{{"product", {{"produtoId", kCaneta}, {"quantidade", 2}}}}.dump();
  Reply add;
  ASSERT_TRUE(Eventually([&] { return (add = t_->Chama(ana_, "POST", rota, linha)).status == 200; },
                         seconds(60)))
      << add.body;
  json pedido = JsonOf(add)["pedido"];
  ASSERT_EQ(pedido["produtos"].size(), 1u) << add.body;
  EXPECT_EQ(pedido["valorTotal"], 7);

  Reply nada =
      t_->Chama(ana_, "POST", rota,
                R"({"product":{"produtoId":"2Fy3mYbD0oLu6eYfNnQ1d0tNao","quantidade":1}})");
  EXPECT_EQ(nada.status, 404) << nada.body;
  EXPECT_EQ(JsonOf(nada)["message"], "Produto não encontrado no cadastro desta empresa");
  Reply avulso = t_->Chama(ana_, "POST", rota,
                           R"({"product":{"nome":"AVULSO","quantidade":1,"valorUnitario":2}})");
  EXPECT_EQ(avulso.status, 400) << avulso.body;
  EXPECT_EQ(JsonOf(avulso)["message"],
            "Selecione um produto do cadastro. O lançamento de produto avulso (sem cadastro) está "
            "desligado nas "
            "configurações de vendas.");

  json zero = pedido["produtos"][0];
  zero["quantidade"] = 0;
  Reply removida = t_->Chama(ana_, "PUT", rota, json{{"product", zero}}.dump());
  ASSERT_EQ(removida.status, 200) << removida.body;
  EXPECT_TRUE(JsonOf(removida)["pedido"]["produtos"].empty()) << removida.body;

  Reply fechado = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{"situacao":"FECHADO"}})");
  ASSERT_EQ(fechado.status, 200) << fechado.body;
  const size_t fila = Fila(t_->db_path()).size();
  Reply recusada = t_->Chama(
      ana_, "POST",
      "/api/pedidos/" + JsonOf(fechado)["pedido"]["id"].get<std::string>() + "/produtos", linha);
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(Fila(t_->db_path()).size(), fila);
}

TEST_F(VendasLocaisTest, EqualLinesGroupedByTheCompanysRule) {
  Sobe({{"descontoMaximo", 10}, {"agruparItensIguais", true}});
  if (HasFatalFailure()) return;
  Reply aberto = t_->Chama(ana_, "POST", "/api/pedidos", R"({"pedido":{}})");
  ASSERT_EQ(aberto.status, 200) << aberto.body;
  const std::string id = JsonOf(aberto)["pedido"]["id"];
  const std::string rota = "/api/pedidos/" + id + "/produtos";
  const std::string linha = json{{"product", {{"produtoId", kCaneta}, {"quantidade", 2}}}}.dump();
  Reply add;
  ASSERT_TRUE(Eventually([&] { return (add = t_->Chama(ana_, "POST", rota, linha)).status == 200; },
                         seconds(60)))
      << add.body;
  Reply outra = t_->Chama(ana_, "POST", rota, linha);
  ASSERT_EQ(outra.status, 200) << outra.body;
  json pedido = JsonOf(outra)["pedido"];
  ASSERT_EQ(pedido["produtos"].size(), 1u) << outra.body;
  EXPECT_EQ(pedido["produtos"][0]["quantidade"], 4);
  EXPECT_EQ(pedido["valorTotal"], 14);
  EXPECT_EQ(JsonOf(outra)["product"]["id"], pedido["produtos"][0]["id"]);

  // Closed, the sale takes no more of its line and is not queued again.
  Reply fechado = t_->Chama(
      ana_, "POST", "/api/pedidos",
      json{{"pedido", {{"situacao", "FECHADO"}, {"produtos", pedido["produtos"]}}}}.dump());
  ASSERT_EQ(fechado.status, 200) << fechado.body;
  const std::string idFechado = JsonOf(fechado)["pedido"]["id"];
  const size_t fila = Fila(t_->db_path()).size();
  Reply recusada = t_->Chama(ana_, "POST", "/api/pedidos/" + idFechado + "/produtos", linha);
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_NE(JsonOf(recusada)["message"].get<std::string>().find("Produtos"), std::string::npos)
      << recusada.body;
  EXPECT_EQ(JsonOf(t_->Chama(ana_, "GET",
                             "/api/pedidos/" + idFechado))["pedido"]["produtos"][0]["quantidade"],
            4);
  EXPECT_EQ(Fila(t_->db_path()).size(), fila);
}

TEST_F(VendasLocaisTest, ProductCorrectionOnStoredSales) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  const json linhas = json::array({{{"produtoId", kCaneta},
                                    {"nome", "CANETA AZUL"},
                                    {"un", "UN"},
                                    {"quantidade", 1},
                                    {"valorUnitario", 3.5}}});
  auto cria = [&](const std::string& situacao) {
    Reply r = t_->Chama(ana_, "POST", "/api/pedidos",
                        json{{"pedido", {{"situacao", situacao}, {"produtos", linhas}}}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["pedido"]["id"].get<std::string>();
  };
  const std::string aberto = cria("PENDENTE"), fechado = cria("FECHADO");
  const json correcao = {{"ids", {aberto, fechado}},
                         {"produtoOrigemId", kCaneta},
                         {"produtoDestinoId", "2Fy3mYbD0oLu6eYfNnQ1d0tLap"},
                         {"produtoDestinoNome", "LAPIS"}};

  // A sale linked to a note: its correction belongs to the cloud, and nothing
  // of the list changes. The link goes on the open sale: the sync loop may
  // replace the closed one with the cloud's copy at any moment.
  {
    absl::Status st = ExecutaNoBancoDoTerminal(
        t_->db_path(),
        "UPDATE \"org_org1\" SET doc = json_set(doc, '$.nfceId', 'nfce-1') WHERE id = ?", {aberto});
    ASSERT_TRUE(st.ok()) << st;
  }
  const size_t fila = Fila(t_->db_path()).size();
  Reply recusa = t_->Chama(ana_, "POST", "/api/pedidos/correcao-movimentacao", correcao.dump());
  EXPECT_EQ(recusa.status, 400) << recusa.body;
  EXPECT_EQ(JsonOf(recusa)["code"], 9);
  EXPECT_EQ(JsonOf(recusa)["message"], "Emissão de NF-e/NFS-e disponível apenas na nuvem");
  EXPECT_EQ(JsonOf(t_->Chama(ana_, "GET",
                             "/api/pedidos/" + aberto))["pedido"]["produtos"][0]["produtoId"],
            kCaneta);
  EXPECT_EQ(Fila(t_->db_path()).size(), fila);

  {
    absl::Status st = ExecutaNoBancoDoTerminal(
        t_->db_path(), "UPDATE \"org_org1\" SET doc = json_remove(doc, '$.nfceId') WHERE id = ?",
        {aberto});
    ASSERT_TRUE(st.ok()) << st;
  }
  Reply ok = t_->Chama(ana_, "POST", "/api/pedidos/correcao-movimentacao", correcao.dump());
  ASSERT_EQ(ok.status, 200) << ok.body;
  for (const auto& id : {aberto, fechado}) {
    json p = JsonOf(t_->Chama(ana_, "GET", "/api/pedidos/" + id))["pedido"];
    EXPECT_EQ(p["produtos"][0]["produtoId"], "2Fy3mYbD0oLu6eYfNnQ1d0tLap") << id;
    EXPECT_EQ(p["produtos"][0]["nome"], "LAPIS") << id;
  }
  EXPECT_EQ(Fila(t_->db_path()).size(), fila + 1) << "the closed sale goes to the cloud again";
}

TEST_F(VendasLocaisTest, PriceTableOfAnOpenSale) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  auto cria = [&](const json& pedido) {
    Reply r = t_->Chama(ana_, "POST", "/api/pedidos", json{{"pedido", pedido}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["pedido"]["id"].get<std::string>();
  };
  auto tabela = [&](const std::string& id, const std::string& nome) {
    return t_->Chama(ana_, "POST", "/api/pedidos/" + id + "/aplica-tabela-preco",
                     json{{"tabelaPreco", nome}}.dump());
  };
  const std::string linha = json{{"product", {{"produtoId", kCaneta}, {"quantidade", 2}}}}.dump();

  const std::string aberto = cria(json::object());
  Reply vazio = tabela(aberto, "aprazo");
  EXPECT_EQ(vazio.status, 400) << vazio.body;
  EXPECT_EQ(JsonOf(vazio)["message"], "O pedido ainda não possui produtos");
  Reply add;
  ASSERT_TRUE(Eventually(
      [&] {
        return (add = t_->Chama(ana_, "POST", "/api/pedidos/" + aberto + "/produtos", linha))
                   .status == 200;
      },
      seconds(60)))
      << add.body;
  Reply aprazo = tabela(aberto, "aprazo");
  ASSERT_EQ(aprazo.status, 200) << aprazo.body;
  json p = JsonOf(aprazo)["pedido"];
  EXPECT_EQ(p["tabelaPreco"], "aprazo");
  EXPECT_DOUBLE_EQ(p["produtos"][0]["valorUnitario"].get<double>(), 4.1235);
  EXPECT_DOUBLE_EQ(p["valorTotal"].get<double>(), 8.25);
  json lido = JsonOf(t_->Chama(ana_, "GET", "/api/pedidos/" + aberto))["pedido"];
  EXPECT_DOUBLE_EQ(lido["valorTotal"].get<double>(), 8.25);

  // A registered table lives in the cloud: refused, nothing changes.
  Reply registrada = tabela(aberto, "2Fy3mYbD0oLu6eYfNnQ1d0tTabl");
  EXPECT_EQ(registrada.status, 400) << registrada.body;
  EXPECT_EQ(JsonOf(registrada)["code"], 9);
  EXPECT_EQ(JsonOf(registrada)["message"],
            "tabela de preço cadastrada não está disponível neste caixa");
  EXPECT_EQ(JsonOf(t_->Chama(ana_, "GET", "/api/pedidos/" + aberto))["pedido"]["tabelaPreco"],
            "aprazo");

  // Refused before any write: a closed sale, a sale with a live payment.
  const json comLinha = {{"produtos", json::array({{{"produtoId", kCaneta},
                                                    {"nome", "CANETA AZUL"},
                                                    {"un", "UN"},
                                                    {"quantidade", 1},
                                                    {"valorUnitario", 3.5}}})}};
  json fechado = comLinha;
  fechado["situacao"] = "FECHADO";
  json pago = comLinha;
  pago["pagamentos"] = json::array(
      {{{"situacao", "LANCADO"}, {"formaPagamentoNome", "DINHEIRO"}, {"valorPago", 3.5}}});
  struct Caso {
    std::string id;
    std::string texto;
  };
  for (const auto& c : std::vector<Caso>{
           {cria(fechado), "A tabela de preço só muda com o pedido pendente"},
           {cria(pago),
            "O pedido já tem pagamento: cancele os pagamentos para trocar a tabela de preço"}}) {
    SCOPED_TRACE(c.texto);
    json antes = JsonOf(t_->Chama(ana_, "GET", "/api/pedidos/" + c.id))["pedido"];
    Reply r = tabela(c.id, "aprazo");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(JsonOf(r)["message"], c.texto);
    json depois = JsonOf(t_->Chama(ana_, "GET", "/api/pedidos/" + c.id))["pedido"];
    EXPECT_EQ(depois["produtos"], antes["produtos"]);
    EXPECT_EQ(depois["tabelaPreco"], antes["tabelaPreco"]);
  }
}

// Sales arrive over HTTP, some already closed, while the program is killed at
// random moments: what was acknowledged survives once, with its queue row,
// and reaches the cloud once.
TEST(VendasCrashTest, AcknowledgedSalesSurviveOnceWithTheirRow) {
  Terminal t(json{{"descontoMaximo", 0}});
  t.Prepara();
  if (::testing::Test::HasFatalFailure()) return;

  struct Venda {
    std::string id;
    bool fechada;
  };
  std::mutex mu;
  std::map<std::string, Venda> confirmadas;  // local id → sale
  std::atomic<bool> repetida{false};
  std::thread motorista;
  auto para = [&] {
    if (motorista.joinable()) motorista.join();
  };
  auto vende = [&](std::string token) {
    for (int n = 0;; ++n) {
      const bool fechar = n % 3 == 0;
      Reply r = t.Chama(token, "POST", "/api/pedidos",
                        fechar ? R"({"pedido":{"situacao":"FECHADO"}})" : R"({"pedido":{}})");
      if (r.status != 200) return;  // the program is gone
      json p = JsonOf(r)["pedido"];
      std::lock_guard l(mu);
      if (!confirmadas.emplace(p["localId"].get<std::string>(), Venda{p["id"], fechar}).second)
        repetida = true;
    }
  };
  auto pronto = [&](Process& p) {
    std::string token = t.Entra(p, "ana@loja.com");
    if (token.empty()) return false;
    motorista = std::thread(vende, token);
    return true;
  };
  std::unique_ptr<CrashLoop> loop;
  std::string falha = t.MataEmRodadas(loop, pronto, para);
  ASSERT_EQ(falha, "");
  ASSERT_FALSE(repetida.load()) << "seed " << loop->seed();
  ASSERT_FALSE(confirmadas.empty()) << "seed " << loop->seed();

  auto pdv = t.Inicia("saida-final.log");
  std::string token = t.Entra(*pdv, "ana@loja.com");
  ASSERT_FALSE(token.empty()) << pdv->Output();
  {
    auto db = *db::Sqlite::Open(t.db_path());
    auto docs = *db->QueryAll(
        "SELECT id, json_extract(doc, '$.localId'), json_extract(doc, '$.situacao') FROM "
        "\"org_org1\" "
        "WHERE collection = 'venda_pedido'");
    std::map<std::string, std::pair<std::string, std::string>>
        guardadas;  // local id → (id, situação)
    for (const auto& d : docs) {
      const std::string local = std::get<std::string>(d[1]);
      ASSERT_TRUE(guardadas
                      .emplace(local, std::make_pair(std::get<std::string>(d[0]),
                                                     std::get<std::string>(d[2])))
                      .second)
          << "número repetido " << local << " seed " << loop->seed();
    }
    std::map<std::string, int> linhas;
    for (const auto& [local, op, status] : Fila(t.db_path())) ++linhas[local];
    for (const auto& [local, v] : confirmadas) {
      ASSERT_TRUE(guardadas.count(local)) << local << " seed " << loop->seed();
      EXPECT_EQ(guardadas[local].first, v.id) << local;
      EXPECT_EQ(linhas[local], v.fechada ? 1 : 0) << local << " seed " << loop->seed();
    }
    // Unacknowledged sales may have been stored, but never half: a closed sale
    // has its one row and every row its sale.
    for (const auto& [local, g] : guardadas)
      EXPECT_EQ(linhas[local], g.second == "FECHADO" ? 1 : 0) << local;
    for (const auto& [local, n] : linhas) EXPECT_TRUE(guardadas.count(local)) << local;
    (void)db->Close();

    // New creates number above every earlier one.
    Reply nova = t.Chama(token, "POST", "/api/pedidos", R"({"pedido":{}})");
    ASSERT_EQ(nova.status, 200) << nova.body;
    const std::string maior = guardadas.rbegin()->first;
    EXPECT_GT(JsonOf(nova)["pedido"]["localId"].get<std::string>(), maior);

    // After a sync the stand-in holds each closed sale once.
    std::set<std::string> fechadas;
    for (const auto& [local, g] : guardadas) {
      if (g.second == "FECHADO") fechadas.insert(local);
    }
    ASSERT_TRUE(Eventually(
        [&] {
          json s = t.cloud().Control("GET", "state").value();
          for (const auto& local : fechadas) {
            if (!s["pedidos"].contains(local)) return false;
          }
          return true;
        },
        seconds(90)))
        << pdv->Output() << " seed " << loop->seed();
    json s = t.cloud().Control("GET", "state").value();
    EXPECT_EQ(s["pedidos"].size(), fechadas.size()) << "seed " << loop->seed();
  }
  pdv->Signal(SIGTERM);
  (void)pdv->Wait(seconds(20));
}

// Service lines of an open sale: added, changed and removed under the sale's
// lock; a catalogue service is refused (the terminal has none); a cancelled
// sale takes no change.
TEST_F(VendasLocaisTest, ServiceLinesOfAnOpenSale) {
  Sobe({{"descontoMaximo", 10}});
  if (HasFatalFailure()) return;
  auto Call = [&](const std::string& method, const std::string& target,
                  const std::string& body = "") { return t_->Chama(ana_, method, target, body); };
  auto erro = [](const Reply& r) {
    const json j = JsonOf(r);
    return std::to_string(r.status) + " " + std::to_string(j.value("code", -1)) + " " +
           j.value("message", std::string());
  };
  Reply criado = Call("POST", "/api/pedidos", R"({"pedido":{"obs":"oficina"}})");
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = JsonOf(criado)["pedido"]["id"];
  const std::string rota = "/api/pedidos/" + id + "/servicos";

  Reply add = Call("POST", rota,
                   R"({"service":{"servicoNome":"mão de obra","un":"UN","quantidade":2,)"
                   R"("valorUnitario":50}})");
  ASSERT_EQ(add.status, 200) << add.body;
  json linha = JsonOf(add)["service"];
  EXPECT_FALSE(linha["id"].get<std::string>().empty());
  EXPECT_EQ(linha["servicoNome"], "MAO DE OBRA");
  EXPECT_EQ(linha["subtotal"], 100);
  EXPECT_EQ(linha["total"], 100);
  EXPECT_EQ(JsonOf(add)["pedido"]["valorTotalServico"], 100);
  EXPECT_EQ(JsonOf(add)["pedido"]["valorTotal"], 100);

  // An unknown line: nothing changes.
  const json antes = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"];
  Reply nada = Call("DELETE", rota + "/nenhuma");
  ASSERT_EQ(nada.status, 200) << nada.body;
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"], antes);

  // A line naming a catalogue service: the terminal has none to read.
  for (const std::string body : {R"({"service":{"servicoId":"sv1","quantidade":1}})",
                                 R"({"service":{"codigo":"S01","quantidade":1}})"}) {
    EXPECT_EQ(erro(Call("POST", rota, body)),
              "400 9 o catálogo de serviços não está ligado ao serviço de vendas neste caixa")
        << body;
  }
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"]["servicos"].size(), 1u);

  // Eight adds at once keep eight more lines.
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      Call("POST", rota,
           R"({"service":{"servicoNome":"lavagem","un":"UN","quantidade":1,"valorUnitario":5}})");
    });
  }
  for (auto& t : ts) t.join();
  json doc = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"];
  ASSERT_EQ(doc["servicos"].size(), 9u);
  EXPECT_EQ(doc["valorTotal"], 140);

  // Quantity 0 takes the first line away.
  linha["quantidade"] = 0;
  Reply zera = Call("PUT", rota, json{{"service", linha}}.dump());
  ASSERT_EQ(zera.status, 200) << zera.body;
  doc = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"];
  EXPECT_EQ(doc["servicos"].size(), 8u);
  EXPECT_EQ(doc["valorTotalServico"], 40);

  // A cancelled sale refuses every change of its service lines, as a closed one.
  Reply cancela = Call("POST", "/api/pedidos/cancel",
                       json{{"id", id}, {"reason", "cliente desistiu do servico"}}.dump());
  ASSERT_EQ(cancela.status, 200) << cancela.body;
  ASSERT_EQ(JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"]["situacao"], "CANCELADO");
  const std::string encerrado = "400 3 Não é possível alterar itens de pedido FECHADO ou CANCELADO";
  EXPECT_EQ(erro(Call("POST", rota, R"({"service":{"servicoNome":"x","quantidade":1}})")),
            encerrado);
  EXPECT_EQ(erro(Call("PUT", rota, json{{"service", doc["servicos"][0]}}.dump())), encerrado);
  const std::string outra = doc["servicos"][0]["id"];
  EXPECT_EQ(erro(Call("DELETE", rota + "/" + outra)), encerrado);
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"]["servicos"].size(), 8u);
}

// Open sales of one registered customer merged into one, a linked sale that
// cannot be deleted, and a copy with numbers of its own.
TEST_F(VendasLocaisTest, OpenSalesMergedLinkedAndCopied) {
  constexpr char kJoao[] = "2PessoaJoaoCliente00000000001";
  json joao = {{"type", "pessoa"},
               {"id", kJoao},
               {"data",
                {{"id", kJoao},
                 {"name", "JOAO CLIENTE"},
                 {"cpfCnpj", "11144477735"},
                 {"status", "PERSON_STATUS_ACTIVE"}}}};
  Sobe({{"descontoMaximo", 10}}, "P", json::array({joao}));
  if (HasFatalFailure()) return;
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty()) << pdv_->Output();
  auto Call = [&](const std::string& method, const std::string& target,
                  const std::string& body = "") { return t_->Chama(caio, method, target, body); };
  auto erro = [](const Reply& r) {
    const json j = JsonOf(r);
    return std::to_string(r.status) + " " + std::to_string(j.value("code", -1)) + " " +
           j.value("message", std::string());
  };
  const std::string linha = json{{"product", {{"produtoId", kCaneta}, {"quantidade", 1}}}}.dump();
  // An open sale (of Joao or of nobody) with one pen.
  auto venda = [&](bool doJoao) {
    json pedido = json::object();
    if (doJoao) pedido["pessoa"] = {{"id", kJoao}, {"nome", "JOAO CLIENTE"}};
    Reply r = Call("POST", "/api/pedidos", json{{"pedido", pedido}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = JsonOf(r)["pedido"]["id"];
    Reply add;
    EXPECT_TRUE(Eventually(
        [&] {
          return (add = Call("POST", "/api/pedidos/" + id + "/produtos", linha)).status == 200;
        },
        seconds(60)))
        << add.body;
    return JsonOf(add)["pedido"];
  };
  const json a = venda(true), b = venda(true);
  if (HasFailure()) return;

  Reply mescla = Call("POST", "/api/pedidos/mescla",
                      json{{"tipo", "ped"}, {"ids", {a["id"], b["id"]}}}.dump());
  ASSERT_EQ(mescla.status, 200) << mescla.body;
  const json m = JsonOf(mescla)["pedido"];
  const std::string mid = m["id"];
  EXPECT_EQ(m["situacao"], "PENDENTE");
  EXPECT_EQ(m["pedidosVinculados"].size(), 2u);
  ASSERT_EQ(m["produtos"].size(), 1u) << "the two pens add up";
  EXPECT_EQ(m["produtos"][0]["quantidade"], 2);
  EXPECT_EQ(m["valorTotal"], 7);
  EXPECT_EQ(m["obs"], absl::StrCat("MESCLAGEM CRIADA A PARTIR DOS PEDIDOS: ",
                                   a["numero"].get<int>(), ", ", b["numero"].get<int>(), "."));
  for (const json& fonte : {a, b}) {
    const json lida =
        JsonOf(Call("GET", "/api/pedidos/" + fonte["id"].get<std::string>()))["pedido"];
    EXPECT_EQ(lida["situacao"], "USADO EM MESCLAGEM");
    EXPECT_EQ(lida["mesclagemId"], mid);
    EXPECT_EQ(lida["obs"].get<std::string>().rfind("ESTE PEDIDO DEU ORIGEM AO PEDIDO NUMERO ", 0),
              0u)
        << lida["obs"];
  }

  const json semCliente = venda(false);
  EXPECT_EQ(erro(Call("POST", "/api/pedidos/mescla",
                      json{{"tipo", "ped"}, {"ids", {semCliente["id"]}}}.dump())),
            "400 3 Para mesclar pedidos ao menos o cliente deve ser informado ou selecionado mais "
            "de um pedido para mesclagem.");

  // A sale added to the merge cannot be deleted while it is linked.
  const json d = venda(true);
  const std::string did = d["id"];
  Reply vincula = Call("POST", "/api/pedidos/" + mid + "/vinculado",
                       json{{"pedidoVinculado", {{"pedidoId", did}}}}.dump());
  ASSERT_EQ(vincula.status, 200) << vincula.body;
  EXPECT_EQ(JsonOf(vincula)["pedido"]["pedidosVinculados"].size(), 3u);
  EXPECT_EQ(erro(t_->Chama(bia_, "DELETE", "/api/pedidos/" + did)),
            "400 3 Pedidos usados em vinculo nao podem ser alterados. Favor alterar o pedido "
            "criado a partir deste.");
  Reply solta = Call("DELETE", "/api/pedidos/" + mid + "/vinculado/" + did);
  ASSERT_EQ(solta.status, 200) << solta.body;
  EXPECT_EQ(JsonOf(solta)["pedido"]["pedidosVinculados"].size(), 2u);
  EXPECT_EQ(JsonOf(solta)["pedido"]["valorTotal"], 7);
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + did))["pedido"].value("mesclagemId", ""), "");

  // The copy: a new open sale, its own numbers and lines, nothing paid.
  Reply copia = Call("POST", "/api/pedidos/clone", json{{"id", did}}.dump());
  ASSERT_EQ(copia.status, 200) << copia.body;
  const json c = JsonOf(copia)["pedido"];
  EXPECT_NE(c["id"], did);
  EXPECT_EQ(c["situacao"], "PENDENTE");
  EXPECT_NE(c["localId"], d["localId"]);
  EXPECT_NE(c["numero"], d["numero"]);
  ASSERT_EQ(c["produtos"].size(), 1u);
  EXPECT_NE(c["produtos"][0]["id"], d["produtos"][0]["id"]);
  EXPECT_TRUE(c["pagamentos"].empty());
  EXPECT_EQ(c["valorTotal"], 3.5);
}

}  // namespace
}  // namespace dv::testing
