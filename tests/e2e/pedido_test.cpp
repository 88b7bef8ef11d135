// The sales-document service on the real terminal program: every route
// reaches its operation (the CRUD five answer from the store, the others the
// schema's default), over HTTP with a session and over gRPC.
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/vendas/pedido/pedido.grpc.pb.h"
#include "gtest/gtest.h"
#include "pb/apps/vendas/pedido/testdata/pedido_routes.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/comum.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "timezone/timezone.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Every route of the service, in registration order.
using Row = pedido::testing::RouteRow;
const std::vector<Row>& kRoutes = pedido::testing::PedidoRoutes();

class PedidoE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana",
                                   {{"vendas.dorvesta", true},
                                    {"vendas.pedido.todos_usuarios", true},
                                    {"vendas.pedido.exclui", true}}));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        std::string("env: dev\n") + "pdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-dos-pedidos-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config_, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    grpc_ = pdv_->ListeningPort("GRPC");
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::string config_, token_;
  int http_ = 0, grpc_ = 0;
};

TEST_F(PedidoE2eTest, EveryRouteReachesItsOperation) {
  // The CRUD five and the sales service's own operations answer; every
  // other operation answers the schema's default (its text shows in env dev).
  const std::map<std::string, std::pair<int, std::string>> crud = {
      {"Create", {400, "Requisição sem os dados de Pedido"}},
      {"Update", {400, "Requisição sem os dados de Pedido"}},
      {"Delete", {404, "Registro não encontrado"}},
      {"Get", {404, "Registro não encontrado"}},
      {"CreateValidated", {400, "Pedido nao informado."}},
      {"ReorderItems", {400, "Informe a ordem dos produtos ou dos serviços."}},
      {"AddFiles", {400, "Lista de arquivos não pode ser vazia"}},
      {"RemoveFiles", {400, "É necessário informar ao menos um fileId ou path para remoção"}},
      {"SetFileApproval", {400, "Id do arquivo é obrigatório"}},
      {"AddProduct", {400, "Dados do produto não informados"}},
      {"UpdateProduct", {400, "Dados do produto não informados"}},
      {"DeleteProduct", {404, "Pedido não encontrado"}},
      {"AddService", {400, "Dados do serviço não informados"}},
      {"UpdateService", {400, "Dados do serviço não informados"}},
      {"DeleteService", {404, "pedido nao encontrado"}},
      {"AplicaTabelaPreco", {404, "pedido nao encontrado"}},
      {"EnviaNFe", {400, "IDs de pedido e tipo não podem ser vazios"}},
      {"SincronizaNFe", {400, "Pedido não encontrado"}},
      {"VinculaNFManual", {400, "Parâmetros não podem ser vazios"}},
      {"DfeDanfe", {404, "Registro não encontrado"}},
      {"Cancel", {400, "Id do pedido nao passado como parametro."}},
      {"SincronizaPessoa", {404, "Pedido nao encontrado"}},
      {"DeletePayment", {400, "Pedido não encontrado"}},
      {"CancelPayment", {400, "Motivo Cancelamento nao informado"}},
      {"EffectuatePayments", {400, "Pedido nao encontrado"}},
      {"GenerateFromOrcamento", {404, "pedido nao encontrado"}},
      {"RecalcularComissao", {400, "nenhum pedido informado"}},
      {"MesclaPedidos", {400, "Obrigatório informar o tipo de registro para usar a mesclagem"}},
      {"AddPedidoVinculado", {404, "Registro não encontrado"}},
      {"DeletePedidoVinculado", {404, "Registro não encontrado"}},
      {"Clone", {400, "Id do pedido nao passado como parametro"}},
      {"CorrecaoMovimentacao", {400, "informe os pedidos e os produtos de origem e de destino"}},
      {"Renumber", {400, "A renumeração não está disponível para este tipo de documento."}},
      {"EnviarProducao", {400, "pedidoId é obrigatório"}},
      {"ConfirmarImpressaoProducao", {400, "pedidoId é obrigatório"}},
      {"MarcarItemEntregue", {400, "pedidoId é obrigatório"}},
      {"SendByEmail", {400, "Informe um e-mail ou um número de WhatsApp para envio."}},
      {"Print", {400, "nenhum pedido informado para impressão"}},
      {"Report", {400, "Informe o período (data inicial e final) para gerar o relatório."}},
      {"Export", {403, "usuário não tem permissão para essa operação"}},
      // The dashboards aggregate the cloud's sales table.
      {"Dashboard", {400, "Painel de vendas disponível só na nuvem"}},
      {"WarrantyDashboard", {400, "Painel de vendas disponível só na nuvem"}},
      {"DashboardGrupo", {400, "a empresa atual não faz parte de um grupo de empresas"}},
      // Follow-up stages, the tracking behind the session, the repurchase agenda.
      {"SetAcompanhamento", {404, "Pedido não encontrado."}},
      {"GetPublicOsTracking", {404, "Ordem de serviço não encontrada"}},
      {"GetPublicPedidoTracking", {404, "Pedido não encontrado"}},
      {"ListRepurchases", {400, "Informe o período do lembrete de recompra"}},
      {"SendRepurchaseReminder", {400, "Informe a venda e os itens do lembrete de recompra"}},
      {"DismissRepurchaseReminder", {400, "Informe a venda e os itens do lembrete de recompra"}},
      {"PostponeRepurchaseReminder", {400, "Informe de 1 a 365 dias para adiar o lembrete"}},
      {"ReactivateRepurchaseReminder", {400, "Informe a venda e os itens do lembrete de recompra"}},
      {"PreviewRepurchaseReminder", {400, "Informe a venda e os itens do lembrete de recompra"}},
      {"SuggestRepurchaseDays", {400, "Informe o produto ou o serviço"}},
      // The public document page needs the organisations, which only the
      // cloud runs.
      {"GetPublicDocumento", {400, "serviço de organizações não iniciado neste dispositivo"}},
      {"RespondPublicDocumento", {400, "serviço de organizações não iniciado neste dispositivo"}},
      // Imports and the AI reading run in the cloud: their input is checked
      // here first.
      {"Import", {403, "usuário não tem permissão para essa operação"}},
      {"LeDocumentoIa", {400, "Envie a imagem, o texto ou a planilha do documento."}},
      // The receipt: a user confirms here, the customer's page is the cloud's.
      {"ConfirmOrderReceipt", {404, "Registro não encontrado"}},
      {"GetPublicConfirmReceipt", {400, "serviço de organizações não iniciado neste dispositivo"}},
      {"ConfirmPublicOrderReceipt",
       {400, "serviço de organizações não iniciado neste dispositivo"}},
      {"SendReviewEmail", {400, "serviço de mensagens não iniciado"}},
  };
  // Operations whose routes answer apart.
  const std::map<std::string, std::pair<int, std::string>> porRota = {
      {"/api/pedidos/x/payments", {400, "Pedido não encontrado"}},
      {"/api/pedidos/payments", {400, "parentId nao informado"}},
  };
  for (const Row& r : kRoutes) {
    const std::string path = Concrete(r.pattern);
    SCOPED_TRACE(r.method + " " + path);
    Reply rep = Call(r.method, path, "{}");
    if (r.op == "GetQuickProdutos") {
      EXPECT_EQ(rep.status, 200) << rep.body;
      EXPECT_EQ(JsonOf(rep)["maisVendidos"], json::array());
      continue;
    }
    if (r.op == "ResumoVendasPorVendedor") {
      EXPECT_EQ(rep.status, 200) << rep.body;
      EXPECT_EQ(JsonOf(rep), json({{"totais", json::array()}}));
      continue;
    }
    if (r.op == "List") {
      EXPECT_EQ(rep.status, 200) << rep.body;
      EXPECT_EQ(JsonOf(rep)["pedidoList"], json::array());
      continue;
    }
    const std::pair<int, std::string>* esperado = nullptr;
    if (auto it = crud.find(r.op); it != crud.end()) esperado = &it->second;
    if (auto rota = porRota.find(path); rota != porRota.end()) esperado = &rota->second;
    int status = esperado == nullptr ? 501 : esperado->first;
    std::string message =
        esperado == nullptr ? "method " + r.op + " not implemented" : esperado->second;
    EXPECT_EQ(rep.status, status) << rep.body;
    EXPECT_EQ(JsonOf(rep)["message"], message);
  }
  EXPECT_EQ(Call("PATCH", "/api/pedidos/x").status, 405);
  Reply hard = Call("DELETE", "/api/pedidos/x?hard=true");
  EXPECT_EQ(hard.status, 400);
  EXPECT_EQ(
      hard.body,
      R"({"code":9,"message":"a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui","details":[]})");

  // Public pages stay behind the session.
  for (const std::string path :
       {"/api/public/pedidos/org1/x/confirm-receipt", "/api/public/pedidos/documento/t"}) {
    Reply none = Http(http_, "GET", path);
    EXPECT_EQ(none.status, 401) << path;
  }
}

TEST_F(PedidoE2eTest, CreateReadTrashAndGrpc) {
  // The gateway drops output-only fields of a create: a fresh id every time.
  Reply created =
      Call("POST", "/api/pedidos", R"({"pedido":{"id":"meu","obs":"balcão","tipo":"ped"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  json p = JsonOf(created)["pedido"];
  const std::string id = p["id"];
  EXPECT_EQ(id.size(), 27u);
  EXPECT_EQ(p["fields"]["version"], 1);
  EXPECT_EQ(p["obs"], "balcão");

  Reply got = Call("GET", "/api/pedidos/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(JsonOf(got)["pedido"]["obs"], "balcão");
  Reply listed = Call("POST", "/api/pedidos/list", "{}");
  ASSERT_EQ(JsonOf(listed)["pedidoList"].size(), 1u);

  // An open sale's free fields change through the update hook.
  Reply put =
      Call("PUT", "/api/pedidos/" + id, R"({"pedido":{"obs":"x"},"updateMask":{"paths":["obs"]}})");
  EXPECT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(JsonOf(put)["pedido"]["obs"], "x");

  EXPECT_EQ(Call("DELETE", "/api/pedidos/" + id).status, 200);
  Reply gone = Call("GET", "/api/pedidos/" + id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(JsonOf(gone)["message"], "Registro não encontrado");

  auto stub = ::pedido::PedidoService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(grpc_), grpc::InsecureChannelCredentials()));
  grpc::ClientContext cc;
  cc.AddMetadata("token", token_);
  cc.set_deadline(std::chrono::system_clock::now() + seconds(10));
  // The attribution checks its period, then answers that it lives in the cloud.
  ::pedido::SalesAttributionRequest req;
  req.set_date_from("2026-03-01");
  req.set_date_to("2026-03-31");
  ::pedido::SalesAttributionResponse resp;
  grpc::Status st = stub->SalesAttribution(&cc, req, &resp);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(st.error_message(), "Painel de vendas disponível só na nuvem");

  grpc::ClientContext cc2;
  cc2.AddMetadata("token", token_);
  cc2.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ::pedido::GetPedidoRequest get;
  get.set_id(id);
  ::pedido::GetPedidoResponse out;
  EXPECT_EQ(stub->Get(&cc2, get, &out).error_code(), grpc::StatusCode::NOT_FOUND);
}

// A loose document comes back with the defaults, normalised texts and
// computed totals, and with the derived texts of the answer.
TEST_F(PedidoE2eTest, CreateParsesInputAndOutput) {
  const absl::TimeZone& zona = dv::timezone::BusinessZone();
  absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), zona);
  absl::Time previsao = absl::FromCivil(hoje + 3, zona);
  const std::string previsao_texto = absl::FormatTime("%Y-%m-%dT%H:%M:%S-03:00", previsao, zona);
  const std::string esperado = absl::FormatTime("%d/%m/%Y", previsao, zona) + " (Falta 3 dias)";

  json body = {{"pedido",
                {{"pessoa",
                  {{"nome", " joão  da silva "},
                   {"cpfCnpj", "123.456.789-09"},
                   {"telefone", "(85) 9 9999-0000"},
                   {"email", " Ana@Loja.COM "}}},
                 {"vendedor", {{"comissao", 5}}},
                 {"valorTotalProduto", 100},
                 {"descontoValor", 10},
                 {"valorTotalPago", 30},
                 // A paid amount comes in only with a posted payment line.
                 {"pagamentos", json::array({{{"situacao", "LANCADO"},
                                              {"formaPagamentoNome", "DINHEIRO"},
                                              {"valorPago", 30}}})},
                 {"previsaoEntrega", previsao_texto},
                 {"produtos", json::array({{{"nome", "A"},
                                            {"un", "UN"},
                                            {"quantidade", 1},
                                            {"valorUnitario", 50},
                                            {"valorSubtotal", 50},
                                            {"valorTotal", 50},
                                            {"numeroItem", 7}},
                                           {{"nome", "B"},
                                            {"un", "UN"},
                                            {"quantidade", 1},
                                            {"valorUnitario", 30},
                                            {"valorSubtotal", 30},
                                            {"valorTotal", 30}},
                                           {{"nome", "C"},
                                            {"un", "UN"},
                                            {"quantidade", 1},
                                            {"valorUnitario", 20},
                                            {"valorSubtotal", 20},
                                            {"valorTotal", 20},
                                            {"numeroItem", 1}}})}}}};
  Reply created = Call("POST", "/api/pedidos", body.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  for (const json& p :
       {JsonOf(created)["pedido"],
        JsonOf(Call("GET", "/api/pedidos/" +
                               JsonOf(created)["pedido"]["id"].get<std::string>()))["pedido"]}) {
    EXPECT_EQ(p["tipo"], "ped");
    EXPECT_EQ(p["situacao"], "PENDENTE");
    EXPECT_EQ(p["tipoMoeda"], "BRL");
    EXPECT_EQ(p["userId"], "u1");
    EXPECT_EQ(p["numero"], 1);  // the terminal's own counter of sales
    EXPECT_EQ(p["pessoa"]["nome"], "JOAO DA SILVA");
    EXPECT_EQ(p["pessoa"]["cpfCnpj"], "12345678909");
    EXPECT_EQ(p["pessoa"]["telefone"], "85999990000");
    EXPECT_EQ(p["pessoa"]["email"], "ana@loja.com");
    EXPECT_TRUE(p["vendedor"].is_null()) << p["vendedor"];
    EXPECT_EQ(p["valorSubtotal"], 100);
    EXPECT_EQ(p["valorTotal"], 90);
    EXPECT_EQ(p["divida"], 60);
    EXPECT_EQ(p["previsaoEntregaDescricao"], esperado);
    ASSERT_EQ(p["produtos"].size(), 3u);
    const double rateio[] = {5, 3, 2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(p["produtos"][i]["numeroItem"], i + 1);
      EXPECT_EQ(p["produtos"][i]["descontoRateado"], rateio[i]);
    }
  }
}

// Reordering and attachments through the gateway, on a stored sale.
TEST_F(PedidoE2eTest, ReorderAndAttachments) {
  Reply created = Call(
      "POST", "/api/pedidos",
      R"({"pedido":{"produtos":[{"id":"a","nome":"A","un":"UN","quantidade":1,"valorUnitario":1,"valorSubtotal":1,"valorTotal":1},)"
      R"({"id":"b","nome":"B","un":"UN","quantidade":1,"valorUnitario":1,"valorSubtotal":1,"valorTotal":1},)"
      R"({"id":"c","nome":"C","un":"UN","quantidade":1,"valorUnitario":1,"valorSubtotal":1,"valorTotal":1}],)"
      R"("valorTotalProduto":3,"servicos":[{"id":"s1","servicoNome":"S1","un":"UN"},{"id":"s2","servicoNome":"S2","un":"UN"}],"files":[{"id":"f1","path":"pedido/x/1-foto.png"},{"path":"pedido/x/2-nota.pdf"}]}})");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = JsonOf(created)["pedido"]["id"];
  const std::string ordem = "/api/pedidos/" + id + "/itens/ordem";
  auto nomes = [&] {
    std::string out;
    const json doc = JsonOf(Call("GET", "/api/pedidos/" + id));
    for (const json& p : doc["pedido"]["produtos"]) out += p["nome"].get<std::string>();
    return out;
  };

  Reply ok = Call("POST", ordem, R"({"produtoIds":["c","b","a"]})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(JsonOf(ok)["pedido"]["produtos"][0]["numeroItem"], 1);
  EXPECT_EQ(nomes(), "CBA");

  Reply falta = Call("POST", ordem, R"({"produtoIds":["a","b"]})");
  EXPECT_EQ(falta.status, 400);
  EXPECT_EQ(JsonOf(falta)["code"], 3);
  EXPECT_EQ(JsonOf(falta)["message"],
            "A ordem dos produtos não corresponde aos itens do documento.");
  EXPECT_EQ(nomes(), "CBA");
  Reply repetido = Call("POST", ordem, R"({"produtoIds":["a","a","b"]})");
  EXPECT_EQ(repetido.status, 400);
  EXPECT_EQ(JsonOf(repetido)["code"], 3);
  EXPECT_EQ(JsonOf(repetido)["message"],
            "A ordem dos produtos não corresponde aos itens do documento.");
  EXPECT_EQ(nomes(), "CBA");
  Reply duas = Call("POST", ordem, R"({"produtoIds":["a","a","b"],"servicoIds":["s1"]})");
  EXPECT_EQ(duas.status, 400);
  EXPECT_EQ(JsonOf(duas)["message"],
            "A ordem dos produtos não corresponde aos itens do documento.| A ordem dos serviços "
            "não corresponde aos itens do documento.");

  const std::string aprova = "/api/pedidos/" + id + "/files/approval";
  Reply sem_nota =
      Call("POST", aprova, R"({"fileId":"f1","status":"FILE_APPROVAL_STATUS_REJECTED"})");
  EXPECT_EQ(sem_nota.status, 400);
  EXPECT_EQ(JsonOf(sem_nota)["message"], "Informe o motivo da recusa");
  Reply com_nota =
      Call("POST", aprova,
           R"({"fileId":"f1","status":"FILE_APPROVAL_STATUS_REJECTED","note":"foto escura"})");
  ASSERT_EQ(com_nota.status, 200) << com_nota.body;
  json f = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"]["files"][0];
  EXPECT_EQ(f["approvalStatus"], "FILE_APPROVAL_STATUS_REJECTED");
  EXPECT_EQ(f["approvalNote"], "foto escura");

  Reply envio =
      Call("POST", "/api/pedidos/" + id + "/files", R"({"files":[{"fileName":"novo.png"}]})");
  EXPECT_EQ(envio.status, 400);
  EXPECT_EQ(
      envio.body,
      R"({"code":9,"message":"o gerenciador de arquivos não está disponível neste caixa","details":[]})");
  // A whole sale in one call reads the company's rules first: this device
  // has none synced, so nothing is stored.
  Reply validada = Call("POST", "/api/pedidos/create-validated",
                        R"({"pedido":{"produtos":[{"produtoId":"x"}]}})");
  EXPECT_EQ(validada.status, 400);
  EXPECT_EQ(JsonOf(validada)["code"], 9);
  EXPECT_EQ(JsonOf(validada)["message"],
            "Configuração da empresa ainda não sincronizada neste dispositivo");
  EXPECT_EQ(JsonOf(Call("POST", "/api/pedidos/list", "{}"))["pedidoList"].size(), 1u);

  Reply remove_sem_id =
      Call("POST", "/api/pedidos/" + id + "/files/remove", R"({"paths":["pedido/x/2-nota.pdf"]})");
  ASSERT_EQ(remove_sem_id.status, 200) << remove_sem_id.body;
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"]["files"].size(), 1u);
  EXPECT_EQ(nomes(), "CBA");
}

// Renumbering and sending to the customer are the cloud's: the terminal
// refuses them in their own words, after the request's own checks, and
// changes nothing.
TEST_F(PedidoE2eTest, RenumberAndSendByEmailRefuseOnTheTerminal) {
  auto erro = [](const Reply& r) {
    const json j = JsonOf(r);
    return std::to_string(r.status) + " " + std::to_string(j.value("code", -1)) + " " +
           j.value("message", std::string());
  };
  for (const std::string body : {R"({"startNumber":1})", R"({"startNumber":0})", "{}"}) {
    EXPECT_EQ(erro(Call("POST", "/api/pedidos/renumber", body)),
              "400 9 A renumeração não está disponível para este tipo de documento.")
        << body;
  }

  Reply criado =
      Call("POST", "/api/pedidos", R"({"pedido":{"obs":"balcão","pessoa":{"nome":"Maria"}}})");
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = JsonOf(criado)["pedido"]["id"];
  const json antes = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"];
  const json fila_antes = JsonOf(Call("GET", "/api/pdv/sync/status"));
  const std::string envia = "/api/pedidos/" + id + "/send-by-email";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"{}", "400 3 Informe um e-mail ou um número de WhatsApp para envio."},
      {R"({"destEmail":"maria@"})", "400 3 E-mail informado não é válido."},
      {R"({"destEmail":"maria@loja.com","eventType":"vendas.pedido.outro"})",
       "400 3 Tipo de envio inválido: vendas.pedido.outro."},
      {R"({"destEmail":"maria@loja.com","eventType":"vendas.pedido.novo_prazo"})",
       "400 9 Informe a previsão de entrega antes de avisar o cliente do novo prazo."},
      {R"({"destEmail":"maria@loja.com"})",
       "400 9 Envio por e-mail ou WhatsApp disponível apenas na nuvem"},
      {R"({"whatsappNumero":"85999990000","eventType":"vendas.pedido.pronto"})",
       "400 9 Envio por e-mail ou WhatsApp disponível apenas na nuvem"},
  };
  for (const auto& [body, esperado] : casos) {
    EXPECT_EQ(erro(Call("POST", envia, body)), esperado) << body;
  }
  // An unknown document: a malformed address is refused before any read.
  EXPECT_EQ(erro(Call("POST", "/api/pedidos/nenhum/send-by-email", R"({"destEmail":"maria@"})")),
            "400 3 E-mail informado não é válido.");
  EXPECT_EQ(
      erro(Call("POST", "/api/pedidos/nenhum/send-by-email", R"({"destEmail":"maria@loja.com"})")),
      "404 5 Pedido não encontrado.");

  const json depois = JsonOf(Call("GET", "/api/pedidos/" + id))["pedido"];
  EXPECT_EQ(depois["events"], antes["events"]);
  EXPECT_EQ(depois["fields"]["version"], antes["fields"]["version"]);
  EXPECT_EQ(JsonOf(Call("GET", "/api/pdv/sync/status"))["pendingItems"],
            fila_antes["pendingItems"]);

  // The cloud's automatic billing route is not served here.
  Reply cobranca = Call("POST", "/api/pedidos/send-automatic-billing", "{}");
  EXPECT_TRUE(cobranca.status == 404 || cobranca.status == 405) << cobranca.status << cobranca.body;
}

// A terminal of the stand-in cloud's shop with the company's sales rules and
// more master data, Ana logged in.
class TerminalDeVendasE2e : public ::testing::Test {
 protected:
  static json Entidade(const std::string& tipo, json dados) {
    const std::string id = dados["id"];
    return {{"type", tipo}, {"id", id}, {"data", std::move(dados)}};
  }
  void Sobe(json vendas, json extras) {
    t_ = std::make_unique<Terminal>(std::move(vendas), "P", std::move(extras));
    t_->Prepara();
    if (HasFatalFailure()) return;
    pdv_ = t_->Inicia("saida.log");
    ana_ = t_->Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    ASSERT_TRUE(t_->ConfiguracaoSincronizada(ana_)) << pdv_->Output();
  }
  void TearDown() override {
    if (pdv_) {
      pdv_->Signal(SIGTERM);
      (void)pdv_->Wait(seconds(20));
    }
  }
  Reply Chama(const std::string& metodo, const std::string& alvo,
              const json& corpo = json::object()) {
    return t_->Chama(ana_, metodo, alvo, corpo.is_null() ? "" : corpo.dump());
  }
  json Le(const std::string& id) {
    return JsonOf(Chama("GET", "/api/pedidos/" + id, json()))["pedido"];
  }

  std::unique_ptr<Terminal> t_;
  std::unique_ptr<Process> pdv_;
  std::string ana_;
};

// A glasses shop: the four lab stages synced from the cloud, in-store exams
// not allowed.
class PedidoOticaE2e : public TerminalDeVendasE2e {
 protected:
  void SetUp() override {
    json extras = json::array();
    for (const auto& [id, code, name] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"st-aguarda", "AGUARDANDO_LABORATORIO", "Aguardando envio"},
             {"st-lab", "NO_LABORATORIO", "No laboratório"},
             {"st-mont", "MONTAGEM", "Recebido · montagem"},
             {"st-pronto", "PRONTO_RETIRADA", "Pronto para retirar"}}) {
      extras.push_back(Entidade("acompanhamento", {{"id", id},
                                                   {"code", code},
                                                   {"name", name},
                                                   {"color", "#ffc107"},
                                                   {"type", "ORDER"},
                                                   {"active", true}}));
    }
    Sobe({{"otica", {{"permiteExameLoja", false}}}}, extras);
    if (HasFatalFailure()) return;
    for (const json& e : extras) {
      const std::string rota = "/api/acompanhamentos/" + e["id"].get<std::string>();
      ASSERT_TRUE(Eventually([&] { return Chama("GET", rota, json()).status == 200; }, seconds(60)))
          << rota;
    }
  }
};

TEST_F(PedidoOticaE2e, PrescriptionChecksOnCreateAndUpdate) {
  Reply passo = Chama(
      "POST", "/api/pedidos",
      {{"pedido", {{"otica", {{"receita", {{"tipo", "OCULOS"}}}, {"od", {{"esferico", -2.1}}}}}}}});
  ASSERT_EQ(passo.status, 400) << passo.body;
  EXPECT_EQ(JsonOf(passo)["code"], 3);
  EXPECT_NE(JsonOf(passo)["message"].get<std::string>().find("Esférico OD: use passos de 0,25."),
            std::string::npos)
      << passo.body;

  // Every broken rule in one answer.
  Reply varias =
      Chama("POST", "/api/pedidos",
            {{"pedido",
              {{"otica",
                {{"od", {{"esferico", 31}, {"cilindro", -1}, {"adicao", 0.5}, {"prisma", 1}}},
                 {"pares", json::array({{{"alturaOd", 5}, {"alturaOe", 50}}})}}}}}});
  ASSERT_EQ(varias.status, 400) << varias.body;
  const std::string texto = JsonOf(varias)["message"];
  for (const char* m : {"Esférico OD fora da faixa de -30,00 a +30,00.",
                        "Eixo OD é obrigatório quando há cilindro (1 a 180).",
                        "Adição OD deve estar entre +0,75 e +4,00.", "Informe a base do prisma OD.",
                        "Par 1: altura OD deve estar entre 10 e 40 mm.",
                        "Par 1: altura OE deve estar entre 10 e 40 mm.",
                        "Informe o tipo da receita: óculos ou lente de contato."}) {
    EXPECT_NE(texto.find(m), std::string::npos) << m << " em " << texto;
  }

  Reply exame = Chama(
      "POST", "/api/pedidos",
      {{"pedido", {{"otica", {{"receita", {{"tipo", "OCULOS"}, {"origem", "EXAME_LOJA"}}}}}}}});
  ASSERT_EQ(exame.status, 400) << exame.body;
  EXPECT_NE(JsonOf(exame)["message"].get<std::string>().find(
                "Receita de exame feito na loja não está habilitada nas configurações de vendas."),
            std::string::npos);

  Reply certo =
      Chama("POST", "/api/pedidos",
            {{"pedido",
              {{"otica", {{"receita", {{"tipo", "OCULOS"}}}, {"od", {{"esferico", -2.25}}}}}}}});
  ASSERT_EQ(certo.status, 200) << certo.body;
  const std::string id = JsonOf(certo)["pedido"]["id"];
  Reply put = Chama(
      "PUT", "/api/pedidos/" + id,
      {{"pedido", {{"otica", {{"receita", {{"tipo", "OCULOS"}}}, {"oe", {{"esferico", 1.1}}}}}}},
       {"updateMask", {{"paths", {"otica"}}}}});
  ASSERT_EQ(put.status, 400) << put.body;
  EXPECT_NE(JsonOf(put)["message"].get<std::string>().find("Esférico OE: use passos de 0,25."),
            std::string::npos)
      << put.body;
}

TEST_F(PedidoOticaE2e, GlassesOrdersEnterTheLabAndLogPrescriptionChanges) {
  const json oculos = {
      {"receita", {{"tipo", "OCULOS"}}},
      {"od", {{"esferico", -1}}},
      {"pares", json::array({{{"uso", "LONGE"}, {"lenteDescricao", "Lente 1.67"}}})}};
  Reply criado = Chama("POST", "/api/pedidos", {{"pedido", {{"otica", oculos}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  json etapa = JsonOf(criado)["pedido"]["acompanhamento"];
  EXPECT_EQ(etapa["id"], "st-aguarda") << etapa;
  EXPECT_EQ(etapa["code"], "AGUARDANDO_LABORATORIO");
  EXPECT_EQ(etapa["name"], "Aguardando envio");
  EXPECT_FALSE(etapa["enteredAt"].is_null()) << etapa;

  // Contact lenses and quotes stay out of the lab.
  json lentes = oculos;
  lentes["receita"]["tipo"] = "LENTE_CONTATO";
  Reply semEtapa = Chama("POST", "/api/pedidos", {{"pedido", {{"otica", lentes}}}});
  ASSERT_EQ(semEtapa.status, 200) << semEtapa.body;
  EXPECT_TRUE(JsonOf(semEtapa)["pedido"]["acompanhamento"].is_null());
  Reply orcamento =
      Chama("POST", "/api/pedidos", {{"pedido", {{"tipo", "orc"}, {"otica", oculos}}}});
  ASSERT_EQ(orcamento.status, 200) << orcamento.body;
  EXPECT_TRUE(JsonOf(orcamento)["pedido"]["acompanhamento"].is_null());

  // At the lab, a changed sphere leaves its trace.
  Reply noLab = Chama(
      "POST", "/api/pedidos",
      {{"pedido",
        {{"otica", oculos}, {"acompanhamento", {{"id", "st-lab"}, {"code", "NO_LABORATORIO"}}}}}});
  ASSERT_EQ(noLab.status, 200) << noLab.body;
  EXPECT_EQ(JsonOf(noLab)["pedido"]["acompanhamento"]["code"], "NO_LABORATORIO");
  const std::string id = JsonOf(noLab)["pedido"]["id"];
  json mudada = oculos;
  mudada["od"]["esferico"] = -1.25;
  Reply put = Chama("PUT", "/api/pedidos/" + id,
                    {{"pedido", {{"otica", mudada}}}, {"updateMask", {{"paths", {"otica"}}}}});
  ASSERT_EQ(put.status, 200) << put.body;
  const json lido = Le(id);
  bool achou = false;
  for (const json& e : lido["events"]) {
    if (e["type"] != "PEDIDO_EVENT_TYPE_RECEITA_ALTERADA") continue;
    achou = true;
    EXPECT_EQ(e["description"],
              "Receita alterada depois do envio ao laboratório: OD esférico -1,00 → -1,25");
  }
  EXPECT_TRUE(achou) << lido["events"];
}

// The company's follow-up stages synced from the cloud: one that locks the
// document, an inactive one, a quote's one; quotes valid for 15 days.
class PedidoEtapasE2e : public TerminalDeVendasE2e {
 protected:
  static json Sincronizada(const std::string& id, const std::string& code, const std::string& name,
                           const std::string& tipo, bool ativa, int ordem, bool trava = false) {
    return Entidade("acompanhamento", {{"id", id},
                                       {"code", code},
                                       {"name", name},
                                       {"color", "#1976d2"},
                                       {"type", tipo},
                                       {"active", ativa},
                                       {"order", ordem},
                                       {"locksEditing", trava}});
  }
  void SetUp() override {
    json extras =
        json::array({Sincronizada("st-sep", "EM_SEPARACAO", "Em separação", "ORDER", true, 1, true),
                     Sincronizada("st-mont", "MONTAGEM", "Montagem", "ORDER", true, 2),
                     Sincronizada("st-parado", "PARADO", "Parado", "ORDER", false, 3),
                     Sincronizada("st-aprov", "APROVADO", "Aprovado", "QUOTE", false, 1)});
    Sobe({{"orcamentoDiasValidade", 15}}, extras);
    if (HasFatalFailure()) return;
    for (const json& e : extras) {
      const std::string rota = "/api/acompanhamentos/" + e["id"].get<std::string>();
      ASSERT_TRUE(Eventually([&] { return Chama("GET", rota, json()).status == 200; }, seconds(60)))
          << rota;
    }
  }
  Reply Etapa(const std::string& id, const json& corpo) {
    return Chama("POST", "/api/pedidos/" + id + "/acompanhamento", corpo);
  }
};

TEST_F(PedidoEtapasE2e, StagesMoveUnderTheirLockAndTheTrackingShowsThem) {
  Reply criado = Chama("POST", "/api/pedidos", {{"pedido", json::object()}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string id = JsonOf(criado)["pedido"]["id"];

  // A code in any case; the history entry names who moved it.
  Reply montagem = Etapa(id, {{"code", "montagem"}});
  ASSERT_EQ(montagem.status, 200) << montagem.body;
  EXPECT_EQ(JsonOf(montagem)["acompanhamento"]["code"], "MONTAGEM");
  EXPECT_EQ(JsonOf(montagem)["situacao"], "PENDENTE");
  json lido = Le(id);
  ASSERT_EQ(lido["events"].size(), 1u) << lido["events"];
  EXPECT_EQ(lido["events"][0]["type"], "PEDIDO_EVENT_TYPE_STAGE_CHANGED");
  EXPECT_EQ(lido["events"][0]["description"], "Etapa alterada para Montagem");
  const auto detalhes =
      nlohmann::ordered_json::parse(lido["events"][0]["details"].get<std::string>());
  std::vector<std::string> chaves;
  for (const auto& [k, v] : detalhes.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"anterior", "atual", "userId", "userName"}));
  EXPECT_EQ(detalhes["anterior"], "");
  EXPECT_EQ(detalhes["atual"], "Montagem");
  EXPECT_EQ(detalhes["userId"], "u1");

  struct Recusa {
    const char* nome;
    json corpo;
    int code;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"a quote's stage, even inactive",
       {{"acompanhamentoId", "st-aprov"}},
       3,
       "A etapa 'Aprovado' não se aplica a este tipo de documento."},
      {"an inactive stage",
       {{"acompanhamentoId", "st-parado"}},
       9,
       "A etapa 'Parado' está inativa."},
      {"an unknown code", {{"code", "SUMIU"}}, 3, "Etapa não encontrada."},
      {"a built-in stage the cloud did not send",
       {{"code", "EM_PRODUCAO"}},
       9,
       "as etapas de acompanhamento vêm da nuvem: este caixa não cria nem altera etapas"},
  };
  for (const auto& r : recusas) {
    Reply rep = Etapa(id, r.corpo);
    EXPECT_EQ(rep.status, 400) << r.nome << ": " << rep.body;
    EXPECT_EQ(JsonOf(rep)["code"], r.code) << r.nome;
    EXPECT_EQ(JsonOf(rep)["message"], r.mensagem) << r.nome;
  }

  // Entering a locking stage needs nothing; leaving it needs the permission.
  Reply trava = Etapa(id, {{"acompanhamentoId", "st-sep"}});
  ASSERT_EQ(trava.status, 200) << trava.body;
  const json antes = Le(id);
  static constexpr char travado[] =
      "está na etapa Em separação, que trava o documento: %s só com a permissão \"Altera "
      "documento travado\".";
  Reply sai = Etapa(id, {{"acompanhamentoId", "st-mont"}});
  ASSERT_EQ(sai.status, 400) << sai.body;
  EXPECT_EQ(JsonOf(sai)["code"], 9);
  EXPECT_NE(
      JsonOf(sai)["message"].get<std::string>().find(absl::StrFormat(travado, "trocar a etapa")),
      std::string::npos)
      << sai.body;
  Reply servico =
      Chama("POST", "/api/pedidos/" + id + "/servicos",
            {{"service", {{"servicoNome", "Ajuste"}, {"quantidade", 1}, {"valorUnitario", 10}}}});
  ASSERT_EQ(servico.status, 400) << servico.body;
  EXPECT_EQ(JsonOf(servico)["code"], 9);
  EXPECT_NE(JsonOf(servico)["message"].get<std::string>().find(
                absl::StrFormat(travado, "alterar Serviços")),
            std::string::npos)
      << servico.body;
  const json depois = Le(id);
  EXPECT_EQ(depois["acompanhamento"], antes["acompanhamento"]);
  EXPECT_EQ(depois["events"], antes["events"]);
  EXPECT_EQ(depois.value("servicos", json::array()).size(), 0u);

  // The tracking, behind the session here: stage entries without their
  // details, the pipeline's active stages by order.
  const std::string rota = "/api/public/pedidos/org1/" + id + "/acompanhamento";
  EXPECT_EQ(pdv::testing::Http(t_->http(), "GET", rota).status, 401);
  Reply publico = Chama("GET", rota, json());
  ASSERT_EQ(publico.status, 200) << publico.body;
  const json view = JsonOf(publico);
  EXPECT_EQ(view["acompanhamento"], "Em separação");
  EXPECT_EQ(view.value("orgName", ""), "");
  ASSERT_EQ(view["events"].size(), 2u);
  for (const json& e : view["events"]) EXPECT_EQ(e.value("details", ""), "") << e;
  std::vector<std::string> etapas;
  for (const json& e : view["etapas"]) etapas.push_back(e["id"]);
  EXPECT_EQ(etapas, (std::vector<std::string>{"st-sep", "st-mont"}));
  Reply os = Chama("GET", "/api/public/ordem-servico/org1/" + id + "/acompanhamento", json());
  EXPECT_EQ(os.status, 404) << os.body;
  EXPECT_EQ(JsonOf(os)["message"], "Ordem de serviço não encontrada");
}

TEST_F(PedidoEtapasE2e, QuotesGetTheCompanysValidity) {
  Reply orc = Chama("POST", "/api/pedidos", {{"pedido", {{"tipo", "orc"}}}});
  ASSERT_EQ(orc.status, 200) << orc.body;
  const json q = JsonOf(orc)["pedido"];
  absl::Time registro, validade;
  std::string erro;
  ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, q["dataHoraRegistro"].get<std::string>(),
                              &registro, &erro))
      << q;
  ASSERT_TRUE(
      absl::ParseTime(absl::RFC3339_full, q["validade"].get<std::string>(), &validade, &erro))
      << q;
  EXPECT_EQ(validade - registro, absl::Hours(24 * 15));

  // A sale gets none; a validity before the issue day is refused.
  Reply ped = Chama("POST", "/api/pedidos", {{"pedido", json::object()}});
  ASSERT_EQ(ped.status, 200) << ped.body;
  EXPECT_TRUE(JsonOf(ped)["pedido"].value("validade", json()).is_null()) << ped.body;
  Reply antiga = Chama("POST", "/api/pedidos",
                       {{"pedido", {{"tipo", "orc"}, {"validade", "2020-01-01T12:00:00Z"}}}});
  ASSERT_EQ(antiga.status, 400) << antiga.body;
  EXPECT_NE(JsonOf(antiga)["message"].get<std::string>().find(
                "Validade da proposta não pode ser anterior à data de emissão do documento."),
            std::string::npos)
      << antiga.body;
}

// A restaurant counter: products routed to the kitchen and the bar, one
// excluded from production, one that needs a description at sale.
constexpr char kPratoDoBalcao[] = "2Fy3mYbD0oLu6eYfNnQ1d0tPra";
constexpr char kSucoDoBalcao[] = "2Fy3mYbD0oLu6eYfNnQ1d0tSuc";
constexpr char kAguaDoBalcao[] = "2Fy3mYbD0oLu6eYfNnQ1d0tAgu";
constexpr char kBoloDoBalcao[] = "2Fy3mYbD0oLu6eYfNnQ1d0tBol";

class PedidoBalcaoE2e : public TerminalDeVendasE2e {
 protected:
  static json Produto(const std::string& id, const std::string& nome, json extra) {
    json p = {
        {"id", id}, {"nome", nome}, {"un", "UN"}, {"valorUnitario", 10}, {"situacao", "ATIVO"}};
    p.update(extra);
    return Entidade("produto", p);
  }
  void SetUp() override {
    Sobe(json::object(),
         json::array(
             {Produto(kPratoDoBalcao, "PRATO FEITO", {{"grupoProducao", "COZINHA"}}),
              Produto(kSucoDoBalcao, "SUCO", {{"categoriaId", "c-bebida"}}),
              Produto(kAguaDoBalcao, "AGUA",
                      {{"naoImprimirProducao", true}, {"grupoProducao", "cozinha"}}),
              Produto(kBoloDoBalcao, "BOLO", {{"descricaoAdicionalVenda", true}}),
              Entidade("categoria",
                       {{"id", "c-bebida"}, {"nome", "BEBIDAS"}, {"impressoraId", "bar"}}),
              Entidade(
                  "impressora",
                  {{"id", "cozinha"}, {"nome", "Cozinha"}, {"grupo", "cozinha"}, {"ativo", true}}),
              Entidade("impressora", {{"id", "bar"}, {"nome", "Bar"}, {"ativo", true}}),
              Entidade("formaPagamento", {{"id", "din"},
                                          {"nome", "DINHEIRO"},
                                          {"tipoPagamento", "DINHEIRO"},
                                          {"disponivelVenda", true}})}));
  }
  // A new open sale; its id.
  std::string Abre(json pedido = json::object()) {
    Reply r = Chama("POST", "/api/pedidos", {{"pedido", std::move(pedido)}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? JsonOf(r)["pedido"]["id"].get<std::string>() : "";
  }
  // Adds a catalogue line (waiting for the catalogue to arrive); the document.
  json Adiciona(const std::string& id, const std::string& produto, const std::string& obs = "") {
    Reply r;
    json linha = {{"product", {{"produtoId", produto}, {"quantidade", 1}}}};
    if (!obs.empty()) linha["product"]["obs"] = obs;
    EXPECT_TRUE(Eventually(
        [&] {
          return (r = Chama("POST", "/api/pedidos/" + id + "/produtos", linha)).status == 200;
        },
        seconds(60)))
        << r.body;
    return JsonOf(r)["pedido"];
  }
};

TEST_F(PedidoBalcaoE2e, QuickProductsOfTheTerminalsSales) {
  const std::string orcamento = Abre({{"tipo", "orc"},
                                      {"produtos", json::array({{{"produtoId", kAguaDoBalcao},
                                                                 {"nome", "AGUA"},
                                                                 {"un", "UN"},
                                                                 {"quantidade", 1},
                                                                 {"valorUnitario", 10},
                                                                 {"valorSubtotal", 10},
                                                                 {"valorTotal", 10}}})}});
  ASSERT_EQ(Le(orcamento)["tipo"], "orc");
  const std::string aberta = Abre();
  Adiciona(aberta, kPratoDoBalcao);
  const std::string fechada = Abre();
  json doc = Adiciona(fechada, kSucoDoBalcao);
  Adiciona(fechada, kBoloDoBalcao, "bolo de cenoura");
  Reply pago = Chama(
      "POST", "/api/pedidos/" + fechada + "/payments",
      {{"payments",
        json::array(
            {{{"formaPagamentoId", "din"}, {"valorPago", 20}, {"tipoPagamento", "DINHEIRO"}}})}});
  ASSERT_EQ(pago.status, 200) << pago.body;
  ASSERT_EQ(Le(fechada)["situacao"], "FECHADO");

  // The route wins over the document read of the same shape.
  Reply r = Chama("GET", "/api/pedidos/quick-produtos?dias=0&limit=51", json());
  ASSERT_EQ(r.status, 200) << r.body;
  auto ids = [](const json& lista) {
    std::vector<std::string> out;
    for (const json& q : lista) out.push_back(q["produtoId"]);
    return out;
  };
  EXPECT_EQ(ids(JsonOf(r)["maisVendidos"]), std::vector<std::string>{kSucoDoBalcao});
  EXPECT_EQ(ids(JsonOf(r)["recentes"]), (std::vector<std::string>{kSucoDoBalcao, kPratoDoBalcao}));
  const json suco = JsonOf(r)["maisVendidos"][0];
  EXPECT_EQ(suco["nome"], "SUCO");
  EXPECT_EQ(suco["un"], "UN");
  EXPECT_EQ(suco["valorUnitario"], 10);
  EXPECT_EQ(suco["categoriaId"], "c-bebida");
}

TEST_F(PedidoBalcaoE2e, ProductionTicketsRoutedSentOnceConfirmedAndDelivered) {
  const std::string id = Abre();
  Adiciona(id, kPratoDoBalcao);
  Adiciona(id, kSucoDoBalcao);
  json doc = Adiciona(id, kAguaDoBalcao);
  ASSERT_EQ(doc["produtos"].size(), 3u);
  const std::string prato = doc["produtos"][0]["id"], suco = doc["produtos"][1]["id"],
                    agua = doc["produtos"][2]["id"];

  // Printers and the categories that route to them arrive with the catalogue's other
  // registries, not necessarily together: a send before the bar's route is known sends the
  // kitchen's ticket alone and the next one the bar's. Each line must be sent exactly once.
  Reply envio;
  std::map<std::string, std::vector<std::string>> jobs;
  std::string respostas;
  ASSERT_TRUE(Eventually(
      [&] {
        envio = Chama("POST", "/api/pedidos/enviar-producao", {{"pedidoId", id}});
        if (envio.status != 200) return true;
        respostas += envio.body;
        const json enviados = JsonOf(envio);
        for (const json& j : enviados["jobs"]) {
          for (const json& i : j["itens"]) jobs[j["impressora"]["id"]].push_back(i["itemId"]);
        }
        return jobs.size() >= 2;
      },
      seconds(60)))
      << respostas;
  ASSERT_EQ(envio.status, 200) << envio.body;
  EXPECT_EQ(jobs, (std::map<std::string, std::vector<std::string>>{{"bar", {suco}},
                                                                   {"cozinha", {prato}}}))
      << respostas;
  doc = Le(id);
  EXPECT_EQ(doc["produtos"][0]["producao"]["enviado"], true);
  EXPECT_EQ(doc["produtos"][0]["producao"]["impressoraNome"], "Cozinha");
  EXPECT_TRUE(doc["produtos"][2]["producao"].is_null()) << doc["produtos"][2];

  const int versao = doc["fields"]["version"];
  Reply segundo = Chama("POST", "/api/pedidos/enviar-producao", {{"pedidoId", id}});
  ASSERT_EQ(segundo.status, 200) << segundo.body;
  EXPECT_EQ(JsonOf(segundo)["jobs"], json::array());
  EXPECT_EQ(Le(id)["fields"]["version"], versao) << "nothing stored";

  Reply confirma =
      Chama("POST", "/api/pedidos/confirmar-impressao-producao",
            {{"pedidoId", id}, {"itens", json::array({{{"itemId", prato}, {"impresso", true}}})}});
  ASSERT_EQ(confirma.status, 200) << confirma.body;
  EXPECT_EQ(Le(id)["produtos"][0]["producao"]["impresso"], true);
  EXPECT_FALSE(Le(id)["produtos"][0]["producao"]["dataHoraImpressao"].is_null());

  Reply entregue = Chama("POST", "/api/pedidos/marcar-item-entregue",
                         {{"pedidoId", id}, {"itemIds", {suco}}, {"entregue", true}});
  ASSERT_EQ(entregue.status, 200) << entregue.body;
  EXPECT_EQ(Le(id)["produtos"][1]["producao"]["entregue"], true);
  EXPECT_FALSE(Le(id)["produtos"][1]["producao"]["dataHoraEntrega"].is_null());
  ASSERT_EQ(Chama("POST", "/api/pedidos/marcar-item-entregue",
                  {{"pedidoId", id}, {"itemIds", {suco}}, {"entregue", false}})
                .status,
            200);
  EXPECT_TRUE(Le(id)["produtos"][1]["producao"]["dataHoraEntrega"].is_null());

  for (const auto& [rota, corpo, texto] : std::vector<std::tuple<std::string, json, std::string>>{
           {"/api/pedidos/enviar-producao", json::object(), "pedidoId é obrigatório"},
           {"/api/pedidos/marcar-item-entregue", {{"pedidoId", id}}, "itemIds é obrigatório"}}) {
    Reply recusa = Chama("POST", rota, corpo);
    EXPECT_EQ(recusa.status, 400) << recusa.body;
    EXPECT_EQ(JsonOf(recusa)["code"], 3);
    EXPECT_EQ(JsonOf(recusa)["message"], texto);
  }
}

// Lines added while the tickets of the same sale are sent and marked are all kept.
TEST_F(PedidoBalcaoE2e, ConcurrentLineAddsAndTicketMarksLoseNoLine) {
  const std::string id = Abre();
  const std::string primeira = Adiciona(id, kPratoDoBalcao)["produtos"][0]["id"];
  constexpr int kVoltas = 12;
  std::atomic<int> falhas{0};
  std::thread adiciona([&] {
    for (int i = 0; i < kVoltas; ++i) {
      if (Chama("POST", "/api/pedidos/" + id + "/produtos",
                {{"product", {{"produtoId", kSucoDoBalcao}, {"quantidade", 1}}}})
              .status != 200)
        ++falhas;
    }
  });
  std::thread marca([&] {
    for (int i = 0; i < kVoltas; ++i) {
      if (Chama("POST", "/api/pedidos/enviar-producao", {{"pedidoId", id}}).status != 200) ++falhas;
      if (Chama("POST", "/api/pedidos/marcar-item-entregue",
                {{"pedidoId", id}, {"itemIds", {primeira}}, {"entregue", i % 2 == 0}})
              .status != 200)
        ++falhas;
    }
  });
  adiciona.join();
  marca.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(Le(id)["produtos"].size(), static_cast<size_t>(kVoltas + 1));
}

}  // namespace
}  // namespace dv::testing
