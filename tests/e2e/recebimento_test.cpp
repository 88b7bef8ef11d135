// Receiving a sale on the real program: a payment closes the sale, posts its
// money (less change) on the VENDAS register and queues the sale once, in one
// commit; cancelling debits it back and cancelling again reactivates; a
// payment taken back reopens the sale, and the cloud gets it reopened; every
// refusal comes before anything is posted; a queue that refuses the row
// leaves nothing behind; racing payments close a sale once.
#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "absl/time/time.h"
#include "apps/pdv/testing/rotas.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/crash_loop.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kMotivo[] = "cliente desistiu da compra";

json Entidade(const std::string& tipo, json data) {
  const std::string id = data["id"];
  return {{"type", tipo}, {"id", id}, {"data", std::move(data)}};
}

// Payment methods and people the sales read.
json Cadastros() {
  json e = json::array();
  e.push_back(Entidade("formaPagamento", {{"id", "din"},
                                          {"nome", "DINHEIRO"},
                                          {"tipoPagamento", "DINHEIRO"},
                                          {"disponivelVenda", true}}));
  e.push_back(Entidade(
      "formaPagamento",
      {{"id", "pix"}, {"nome", "PIX"}, {"tipoPagamento", "PIX"}, {"disponivelVenda", true}}));
  e.push_back(Entidade("formaPagamento", {{"id", "atac"},
                                          {"nome", "PIX ATACADO"},
                                          {"tipoPagamento", "PIX"},
                                          {"disponivelVenda", true},
                                          {"tabelaPreco", "atacado"}}));
  e.push_back(Entidade("formaPagamento", {{"id", "cred"},
                                          {"nome", "CREDIARIO"},
                                          {"tipoPagamento", "CREDIARIO"},
                                          {"disponivelVenda", true},
                                          {"lancarContasReceber", true}}));
  e.push_back(Entidade("formaPagamento", {{"id", "cc"},
                                          {"nome", "CARTAO"},
                                          {"tipoPagamento", "CARTAO CREDITO"},
                                          {"disponivelVenda", true}}));
  e.push_back(Entidade("formaPagamento", {{"id", "carta"},
                                          {"nome", "CARTA"},
                                          {"tipoPagamento", "CARTA CREDITO"},
                                          {"disponivelVenda", true}}));
  e.push_back(Entidade("pessoa", {{"id", "pc1"},
                                  {"name", "CLIENTE CERTO"},
                                  {"status", "PERSON_STATUS_ACTIVE"},
                                  {"cliente", {{"creditoDisponivel", 50}}}}));
  return e;
}

// A payment by one of the methods above, sent with the method's own kind.
json Pagamento(const std::string& forma, double valor) {
  static const std::map<std::string, std::string> kTipos = {
      {"din", "DINHEIRO"},        {"pix", "PIX"},          {"atac", "PIX"}, {"cred", "CREDIARIO"},
      {"carta", "CARTA CREDITO"}, {"cc", "CARTAO CREDITO"}};
  auto it = kTipos.find(forma);
  return {{"formaPagamentoId", forma},
          {"valorPago", valor},
          {"tipoPagamento", it == kTipos.end() ? "PIX" : it->second}};
}

class RecebimentoTest : public ::testing::Test {
 protected:
  // The company's sales rules and more master data, for fixtures that need them.
  virtual json Regras() const { return json::object(); }
  virtual json MaisCadastros() const { return json::array(); }

  void SetUp() override {
    json cadastros = Cadastros();
    for (const auto& e : MaisCadastros()) cadastros.push_back(e);
    t_ = std::make_unique<Terminal>(Regras(), "P", std::move(cadastros));
    t_->Prepara();
    if (HasFatalFailure()) return;
    pdv_ = t_->Inicia("saida.log");
    ana_ = t_->Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    bia_ = t_->Entra(*pdv_, "bia@loja.com");
    ASSERT_FALSE(bia_.empty()) << pdv_->Output();
    ASSERT_TRUE(t_->ConfiguracaoSincronizada(ana_)) << pdv_->Output();
    // The payment methods and people arrive with the master data.
    ASSERT_TRUE(Eventually(
        [&] {
          return Chama("GET", "/api/pessoas/pc1").status == 200 &&
                 Chama("GET", "/api/payment-method/carta").status == 200;
        },
        seconds(60)))
        << pdv_->Output();
  }
  void TearDown() override {
    if (pdv_) {
      pdv_->Signal(SIGTERM);
      (void)pdv_->Wait(seconds(20));
    }
  }

  Reply Chama(const std::string& method, const std::string& target, const std::string& body = "") {
    return t_->Chama(ana_, method, target, body);
  }

  // A new open sale of `total`; its id.
  std::string Venda(double total, json extra = json::object()) {
    json p = {{"valorTotalProduto", total}};
    p.update(extra);
    Reply r = Chama("POST", "/api/pedidos", json{{"pedido", p}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["pedido"].value("id", "");
  }

  Reply Paga(const std::string& id, json pagamentos) {
    return Chama("POST", "/api/pedidos/" + id + "/payments", json{{"payments", pagamentos}}.dump());
  }

  std::vector<std::vector<db::Value>> Consulta(const std::string& sql) {
    auto db = db::Sqlite::Open(t_->db_path());
    EXPECT_TRUE(db.ok()) << db.status();
    if (!db.ok()) return {};
    auto rows = (*db)->QueryAll(sql);
    EXPECT_TRUE(rows.ok()) << rows.status();
    (void)(*db)->Close();
    return rows.ok() ? *rows : std::vector<std::vector<db::Value>>{};
  }

  // The register's movements of the sales' payments, in code order.
  std::vector<json> Movimentos() {
    std::vector<json> out;
    for (auto& row :
         Consulta("SELECT doc FROM \"org_org1\" WHERE collection = 'financeiro_movimentocaixa'"))
      out.push_back(json::parse(std::get<std::string>(row[0])));
    std::sort(out.begin(), out.end(),
              [](const json& a, const json& b) { return a.value("code", 0) < b.value("code", 0); });
    return out;
  }

  int LinhasDaFila(const std::string& tipo) {
    auto rows = Consulta("SELECT COUNT(*) FROM sync_queue WHERE entity_type = '" + tipo + "'");
    return rows.empty() ? -1 : static_cast<int>(std::get<int64_t>(rows[0][0]));
  }

  json Le(const std::string& id) { return JsonOf(Chama("GET", "/api/pedidos/" + id))["pedido"]; }

  // The cloud's last copy of the sale with that local number (null when none).
  json NaNuvem(const std::string& local) {
    auto estado = t_->cloud().Control("GET", "state");
    if (!estado.ok()) return nullptr;
    const json pedidos = estado->value("pedidos", json::object());
    return pedidos.contains(local) ? pedidos[local] : json();
  }

  std::unique_ptr<Terminal> t_;
  std::unique_ptr<Process> pdv_;
  std::string ana_, bia_;  // only Bia cancels closed sales
};

absl::Time Instante(const json& texto) {
  absl::Time t;
  std::string erro;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, texto.get<std::string>(), &t, &erro)) << texto;
  return t;
}

// Closing a sale of an identified customer dates its repurchase and tells
// its webhooks; webhooks to this machine are refused by the client, and
// their key never leaves in an answer or a log line. The agenda lists,
// dismisses, reactivates and postpones; sending waits for the messages.
TEST_F(RecebimentoTest, ClosingDatesTheRepurchaseAndTellsTheWebhooks) {
  constexpr char kSegredo[] = "segredo-do-webhook-0123";
  json webhooks = json::array();
  for (const char* url :
       {"http://127.0.0.1:9/a", "http://[::1]:9/b", "http://[::ffff:127.0.0.1]:9/c"}) {
    webhooks.push_back({{"url", url}, {"secret", kSegredo}});
  }
  const std::string id = Venda(100, {{"pessoa", {{"id", "pc1"}}},
                                     {"produtos", json::array({{{"nome", "RACAO"},
                                                                {"un", "UN"},
                                                                {"quantidade", 1},
                                                                {"valorUnitario", 100},
                                                                {"recompraDias", 30}}})},
                                     {"webhooks", webhooks}});
  ASSERT_FALSE(id.empty());
  Reply pago = Paga(id, json::array({Pagamento("din", 100)}));
  ASSERT_EQ(pago.status, 200) << pago.body << pdv_->Output();
  const json p = JsonOf(pago)["pedido"];
  ASSERT_EQ(p["situacao"], "FECHADO");
  const absl::Time fechamento = Instante(p["dataHoraFechamento"]);
  const std::string linha = p["produtos"][0]["id"];
  EXPECT_EQ(Instante(p["produtos"][0]["recompraEm"]), fechamento + absl::Hours(24 * 30));
  EXPECT_EQ(Instante(p["recompraEm"]), fechamento + absl::Hours(24 * 30));
  EXPECT_EQ(Instante(p["recompraAte"]), fechamento + absl::Hours(24 * 30));

  const json lido = Le(id);
  ASSERT_EQ(lido["webhooks"].size(), 3u) << lido;
  for (const json& w : lido["webhooks"]) {
    EXPECT_EQ(w["lastStatus"], "FALHOU") << w;
    EXPECT_NE(
        w.value("lastError", "").find("o endereço aponta para a rede interna, que não é permitida"),
        std::string::npos)
        << w;
    EXPECT_EQ(w["attempts"], 1) << w;
    EXPECT_EQ(w.value("secret", ""), "") << w;
  }
  EXPECT_EQ(pago.body.find(kSegredo), std::string::npos);
  EXPECT_EQ(Chama("GET", "/api/pedidos/" + id).body.find(kSegredo), std::string::npos);
  EXPECT_EQ(pdv_->Output().find(kSegredo), std::string::npos);

  // A sale without a customer gets no dates.
  const std::string anonima = Venda(100, {{"produtos", json::array({{{"nome", "RACAO"},
                                                                     {"un", "UN"},
                                                                     {"quantidade", 1},
                                                                     {"valorUnitario", 100},
                                                                     {"recompraDias", 30}}})}});
  Reply anonimaPaga = Paga(anonima, json::array({Pagamento("din", 100)}));
  ASSERT_EQ(anonimaPaga.status, 200) << anonimaPaga.body;
  EXPECT_TRUE(JsonOf(anonimaPaga)["pedido"]["produtos"][0].value("recompraEm", json()).is_null());
  EXPECT_TRUE(JsonOf(anonimaPaga)["pedido"].value("recompraEm", json()).is_null());

  // The agenda of that day, as the sales list shows the sales: to Caio, who
  // sees every operator's; Ana, without that right nor a linked person,
  // sees none.
  const std::string dia = p["produtos"][0]["recompraEm"];
  const std::string caio = t_->Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio.empty()) << pdv_->Output();
  auto lista = [&](json statuses = json::array(), const std::string& quem = "") {
    Reply r = t_->Chama(quem.empty() ? caio : quem, "POST", "/api/pedidos/recompras",
                        json{{"from", dia}, {"to", dia}, {"statuses", statuses}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r).value("repurchases", json::array());
  };
  EXPECT_EQ(lista(json::array(), ana_).size(), 0u);
  json linhas = lista();
  ASSERT_EQ(linhas.size(), 1u) << linhas;
  EXPECT_EQ(linhas[0]["orderId"], id);
  EXPECT_EQ(linhas[0]["lineId"], linha);
  EXPECT_EQ(linhas[0]["days"], 30);
  EXPECT_EQ(linhas[0]["status"], "REPURCHASE_STATUS_PENDING");
  const json acao = {{"orderId", id}, {"lineIds", {linha}}};
  struct Recusa {
    const char* rota;
    json corpo;
    int code;
    std::string mensagem;
  };
  const std::vector<Recusa> antes = {
      {"/enviar", acao, 9, "serviço de mensagens não iniciado"},
      {"/previa", acao, 9, "serviço de mensagens não iniciado"},
      {"/enviar",
       {{"orderId", id}, {"lineIds", {linha}}, {"channel", "telegram"}},
       3,
       "Canal de envio desconhecido: telegram. Use whatsapp, email ou sms."},
      {"/reativar", acao, 9, "O lembrete de RACAO não está dispensado"},
      {"/adiar",
       {{"orderId", id}, {"lineIds", {linha}}, {"days", 366}},
       3,
       "Informe de 1 a 365 dias para adiar o lembrete"},
      {"/dispensar",
       {{"orderId", id}, {"lineIds", {"outra"}}},
       3,
       "A venda nº " + std::to_string(p["numero"].get<int>()) +
           " não tem lembrete de recompra para um dos itens informados"},
      {"/dias", {{"quantity", 1}}, 3, "Informe o produto ou o serviço"},
  };
  auto confere = [&](const std::vector<Recusa>& recusas) {
    for (const auto& r : recusas) {
      Reply rep = Chama("POST", std::string("/api/pedidos/recompras") + r.rota, r.corpo.dump());
      EXPECT_EQ(rep.status, 400) << r.rota << ": " << rep.body;
      EXPECT_EQ(JsonOf(rep)["code"], r.code) << r.rota;
      EXPECT_EQ(JsonOf(rep)["message"], r.mensagem) << r.rota;
    }
  };
  confere(antes);

  json dispensa = acao;
  dispensa["reason"] = "  cliente mudou de ração ";
  Reply dispensado = Chama("POST", "/api/pedidos/recompras/dispensar", dispensa.dump());
  ASSERT_EQ(dispensado.status, 200) << dispensado.body;
  EXPECT_TRUE(lista(json::array({"REPURCHASE_STATUS_PENDING"})).empty());
  linhas = lista(json::array({"REPURCHASE_STATUS_DISMISSED"}));
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0]["detail"], "cliente mudou de ração");
  EXPECT_EQ(linhas[0]["history"][0]["title"], "Lembrete dispensado");
  EXPECT_TRUE(Le(id).value("recompraEm", json()).is_null()) << "a treated line leaves it";
  confere({{"/adiar",
            {{"orderId", id}, {"lineIds", {linha}}, {"days", 7}},
            9,
            "O lembrete de RACAO já foi tratado: só dá para adiar o que está a enviar ou cujo "
            "envio não saiu"}});

  Reply reativado = Chama("POST", "/api/pedidos/recompras/reativar", acao.dump());
  ASSERT_EQ(reativado.status, 200) << reativado.body;
  EXPECT_EQ(JsonOf(reativado)["repurchases"][0]["status"], "REPURCHASE_STATUS_PENDING");
  json adia = acao;
  adia["days"] = 7;
  Reply adiado = Chama("POST", "/api/pedidos/recompras/adiar", adia.dump());
  ASSERT_EQ(adiado.status, 200) << adiado.body;
  const json r = JsonOf(adiado)["repurchases"][0];
  EXPECT_EQ(r["postponedDays"], 7);
  EXPECT_EQ(Instante(r["remindAt"]), fechamento + absl::Hours(24 * 37));
  EXPECT_EQ(Instante(Le(id)["recompraEm"]), fechamento + absl::Hours(24 * 37));

  Reply dias = Chama("POST", "/api/pedidos/recompras/dias",
                     json{{"itemId", kCaneta}, {"quantity", 2}}.dump());
  ASSERT_EQ(dias.status, 200) << dias.body;
  EXPECT_EQ(JsonOf(dias).value("days", 0), 0);
}

// Money and quantities that are not finite numbers, or beyond what a shop
// holds, are refused where the request is read, naming the field, on every
// sales entry point: no sale, line, payment, movement or queue row changes.
TEST_F(RecebimentoTest, NonFiniteOrAbsurdAmountsAreRefusedAndChangeNothing) {
  const std::string aberta = Venda(10);
  struct Entrada {
    const char* what;
    std::string path;
    std::function<json(const json&)> corpo;
    const char* campo;
    const char* limite;
  };
  const char* kValor = "-100000000000 e 100000000000";
  const char* kQuantidade = "-1000000000 e 1000000000";
  const std::vector<Entrada> entradas = {
      {"sale total", "/api/pedidos",
       [](const json& v) {
         return json{{"pedido", {{"valorTotalProduto", v}}}};
       },
       "pedido.valorTotalProduto", kValor},
      {"line price in a new sale", "/api/pedidos",
       [](const json& v) {
         return json{{"pedido", {{"produtos", {{{"quantidade", 1}, {"valorUnitario", v}}}}}}};
       },
       "pedido.produtos[0].valorUnitario", kValor},
      {"line quantity in a new sale", "/api/pedidos",
       [](const json& v) {
         return json{{"pedido", {{"produtos", {{{"quantidade", v}, {"valorUnitario", 1}}}}}}};
       },
       "pedido.produtos[0].quantidade", kQuantidade},
      {"added line", "/api/pedidos/" + aberta + "/produtos",
       [](const json& v) {
         return json{{"product", {{"nome", "CAFE"}, {"quantidade", 1}, {"valorUnitario", v}}}};
       },
       "product.valorUnitario", kValor},
      {"payment", "/api/pedidos/" + aberta + "/payments",
       [](const json& v) {
         json pg = Pagamento("din", 1);
         pg["valorPago"] = v;
         return json{{"payments", json::array({pg})}};
       },
       "payments[0].valorPago", kValor},
  };
  const json ruins[] = {"NaN", "Infinity", "-Infinity", 1e308, 9223372036854775808.0};
  const auto vendas =
      Consulta("SELECT COUNT(*) FROM \"org_org1\" WHERE collection = 'venda_pedido'");
  const json antes = Le(aberta);
  for (const auto& e : entradas) {
    for (const json& v : ruins) {
      SCOPED_TRACE(std::string(e.what) + " " + v.dump());
      Reply r = Chama("POST", e.path, e.corpo(v).dump());
      EXPECT_EQ(r.status, 400) << r.body;
      EXPECT_EQ(JsonOf(r).value("code", -1), 3) << r.body;
      EXPECT_EQ(JsonOf(r).value("message", ""), std::string("valor inválido em ") + e.campo +
                                                    ": informe um número finito entre " + e.limite)
          << r.body;
    }
  }
  EXPECT_EQ(Consulta("SELECT COUNT(*) FROM \"org_org1\" WHERE collection = 'venda_pedido'"),
            vendas);
  EXPECT_EQ(Le(aberta), antes);
  EXPECT_TRUE(Movimentos().empty());
  EXPECT_EQ(LinhasDaFila("pedido"), 0);
}

// The register receives what the payments kept: change goes back, a payment
// that settled nothing posts nothing, the kind is the registered method's and
// a state sent by the caller is not the payment's.
TEST_F(RecebimentoTest, TheRegisterHoldsOnlyMoneyThatCameIn) {
  const std::string cinco = Venda(5);
  Reply duas = Paga(cinco, json::array({Pagamento("din", 5), Pagamento("din", 5)}));
  ASSERT_EQ(duas.status, 200) << duas.body;
  const std::string zero = Venda(0);
  Reply nada = Paga(zero, json::array({Pagamento("din", 10)}));
  ASSERT_EQ(nada.status, 200) << nada.body;
  const std::string cancelado = Venda(5);
  json pg = Pagamento("din", 5);
  pg["situacao"] = "CANCELADO";
  Reply enviado = Paga(cancelado, json::array({pg}));
  ASSERT_EQ(enviado.status, 200) << enviado.body;
  EXPECT_EQ(JsonOf(enviado)["pedido"]["pagamentos"][0]["situacao"], "EFETIVADO");
  double saldo = 0;
  for (const json& m : Movimentos()) saldo += m["valor"].get<double>();
  EXPECT_EQ(saldo, 10);
  EXPECT_EQ(Movimentos().size(), 2u);

  const std::string pix = Venda(10);
  json disfarcado = Pagamento("pix", 50);
  disfarcado["tipoPagamento"] = "DINHEIRO";
  Reply recusado = Paga(pix, json::array({disfarcado}));
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(JsonOf(recusado)["code"], 3);
  EXPECT_EQ(JsonOf(recusado)["message"],
            "O tipo de pagamento DINHEIRO não é o da forma PIX, que é PIX");
  EXPECT_EQ(Movimentos().size(), 2u);
}

// A sale's totals are its lines': 4 × 2.50 sent with a product total of 1 is
// a sale of 10, and 1.00 does not close it.
TEST_F(RecebimentoTest, TotalsAreTheLinesNotWhatWasSent) {
  Reply r = Chama("POST", "/api/pedidos",
                  json{{"pedido",
                        {{"valorTotalProduto", 1},
                         {"valorTotal", 1},
                         {"produtos",
                          {{{"nome", "CAFE"},
                            {"un", "UN"},
                            {"quantidade", 4},
                            {"valorUnitario", 2.5},
                            {"valorTotal", 1}}}}}}}
                      .dump());
  ASSERT_EQ(r.status, 200) << r.body;
  const json criada = JsonOf(r)["pedido"];
  EXPECT_EQ(criada["valorTotalProduto"], 10);
  EXPECT_EQ(criada["valorTotal"], 10);
  EXPECT_EQ(criada["produtos"][0]["valorTotal"], 10);
  Reply pago = Paga(criada["id"], json::array({Pagamento("pix", 1)}));
  ASSERT_EQ(pago.status, 200) << pago.body;
  EXPECT_EQ(JsonOf(pago)["pedido"]["situacao"], "PENDENTE");
}

TEST_F(RecebimentoTest, PaidClosedPostedQueuedThenCancelledAndReactivated) {
  const std::string id = Venda(100);
  Reply pago = Paga(id, json::array({Pagamento("din", 120)}));
  ASSERT_EQ(pago.status, 200) << pago.body << pdv_->Output();
  json p = JsonOf(pago)["pedido"];
  EXPECT_EQ(p["situacao"], "FECHADO");
  ASSERT_EQ(p["pagamentos"].size(), 1u) << pago.body;
  EXPECT_EQ(p["pagamentos"][0]["situacao"], "EFETIVADO");
  EXPECT_EQ(p["pagamentos"][0]["valorLiquido"], 100);
  const std::string numero = std::to_string(p["numero"].get<int>());

  auto movs = Movimentos();
  ASSERT_EQ(movs.size(), 1u);
  EXPECT_EQ(movs[0]["operacao"], "c");
  EXPECT_EQ(movs[0]["valor"], 100);
  EXPECT_EQ(movs[0]["caixa"], "VENDAS");
  EXPECT_EQ(movs[0]["source"], "PAGAMENTO PEDIDO");
  EXPECT_EQ(movs[0]["sourceId"], p["pagamentos"][0]["id"]);
  EXPECT_EQ(movs[0]["descricao"], "PEDIDO Nº" + numero);
  auto fila = Fila(t_->db_path());
  ASSERT_EQ(fila.size(), 1u);
  EXPECT_EQ(std::get<0>(fila[0]), p["localId"]);
  EXPECT_EQ(LinhasDaFila("movimentoCaixa"), 0);

  // Cancelling a closed sale takes the permission; then the debit and one
  // more row for the sale.
  const std::string cancela = json{{"id", id}, {"reason", kMotivo}}.dump();
  Reply semPermissao = Chama("POST", "/api/pedidos/cancel", cancela);
  EXPECT_EQ(semPermissao.status, 403) << semPermissao.body;
  EXPECT_EQ(Movimentos().size(), 1u);
  Reply cancelado = t_->Chama(bia_, "POST", "/api/pedidos/cancel", cancela);
  ASSERT_EQ(cancelado.status, 200) << cancelado.body;
  json c = JsonOf(cancelado)["pedido"];
  EXPECT_EQ(c["situacao"], "CANCELADO");
  EXPECT_EQ(c["cancelamentoMotivo"], kMotivo);
  EXPECT_EQ(c["pagamentos"][0]["situacao"], "CANCELADO");
  movs = Movimentos();
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[1]["operacao"], "d");
  EXPECT_EQ(movs[1]["valor"], -100);
  EXPECT_EQ(movs[1]["descricao"], "ESTORNO PEDIDO Nº" + numero + " - CLIENTE DESISTIU DA COMPRA");
  EXPECT_EQ(movs[1]["sourceId"], movs[0]["sourceId"]);
  EXPECT_EQ(Fila(t_->db_path()).size(), 2u);

  // Cancelling again reactivates: open, nothing paid, no row, no movement.
  Reply reativado = t_->Chama(bia_, "POST", "/api/pedidos/cancel", cancela);
  ASSERT_EQ(reativado.status, 200) << reativado.body;
  EXPECT_EQ(JsonOf(reativado)["pedido"]["situacao"], "PENDENTE");
  EXPECT_EQ(Le(id).value("valorTotalPago", 0.0), 0);
  EXPECT_EQ(Fila(t_->db_path()).size(), 2u);
  EXPECT_EQ(Movimentos().size(), 2u);
}

// Coupons are the cloud's: a code typed on the terminal leaves the sale at
// its first save, and the sale saves and closes as any other.
TEST_F(RecebimentoTest, ACouponTypedOnTheTerminalLeavesTheSale) {
  Reply r =
      Chama("POST", "/api/pedidos",
            json{{"pedido", {{"valorTotalProduto", 100}, {"cupomAplicado", {{"codigo", "VIP10"}}}}}}
                .dump());
  ASSERT_EQ(r.status, 200) << r.body;
  auto codigo = [](const json& pedido) -> std::string {
    const auto it = pedido.find("cupomAplicado");
    if (it == pedido.end() || !it->is_object()) return "";
    return it->value("codigo", "");
  };
  json p = JsonOf(r)["pedido"];
  EXPECT_EQ(codigo(p), "") << p.dump();
  const std::string id = p["id"];
  p["cupomAplicado"] = {{"codigo", "VIP10"}};
  Reply de_novo = Chama("PUT", "/api/pedidos/" + id, json{{"pedido", p}}.dump());
  ASSERT_EQ(de_novo.status, 200) << de_novo.body;
  EXPECT_EQ(codigo(JsonOf(de_novo)["pedido"]), "") << de_novo.body;
  EXPECT_EQ(codigo(Le(id)), "");
  Reply pago = Paga(id, json::array({Pagamento("din", 100)}));
  ASSERT_EQ(pago.status, 200) << pago.body;
  EXPECT_EQ(JsonOf(pago)["pedido"]["situacao"], "FECHADO");
}

// The write hooks' slots: an update that leaves a sale paid closes it (one
// row, no new money), and deleting a sale with live payments debits them
// back in the delete's own commit.
TEST_F(RecebimentoTest, UpdateClosesAPaidSaleAndDeleteGivesThePaymentsBack) {
  const std::string id = Venda(100);
  Reply parcial = Paga(id, json::array({Pagamento("din", 60)}));
  ASSERT_EQ(parcial.status, 200) << parcial.body;
  json p = JsonOf(parcial)["pedido"];
  EXPECT_EQ(p["situacao"], "PENDENTE");
  EXPECT_TRUE(Fila(t_->db_path()).empty());
  p["descontoValor"] = 40;
  Reply alterado = Chama("PUT", "/api/pedidos/" + id, json{{"pedido", p}}.dump());
  ASSERT_EQ(alterado.status, 200) << alterado.body;
  EXPECT_EQ(JsonOf(alterado)["pedido"]["situacao"], "FECHADO") << alterado.body;
  EXPECT_EQ(JsonOf(alterado)["pedido"]["valorTotal"], 60);
  EXPECT_EQ(Fila(t_->db_path()).size(), 1u);
  EXPECT_EQ(Movimentos().size(), 1u);

  const std::string outra = Venda(50);
  ASSERT_EQ(Paga(outra, json::array({Pagamento("din", 20)})).status, 200);
  ASSERT_EQ(Movimentos().size(), 2u);
  Reply apagado = t_->Chama(bia_, "DELETE", "/api/pedidos/" + outra);
  ASSERT_EQ(apagado.status, 200) << apagado.body;
  auto movs = Movimentos();
  ASSERT_EQ(movs.size(), 3u);
  EXPECT_EQ(movs[2]["operacao"], "d");
  EXPECT_EQ(movs[2]["valor"], -20);
  EXPECT_EQ(movs[2]["sourceId"], movs[1]["sourceId"]);
  EXPECT_NE(movs[2]["descricao"].get<std::string>().find(
                "CANCELADO DEVIDO EXCLUSAO DE PEDIDO NO SISTEMA"),
            std::string::npos)
      << movs[2].dump();
  EXPECT_EQ(Chama("GET", "/api/pedidos/" + outra).status, 404);
  EXPECT_EQ(Fila(t_->db_path()).size(), 1u);
}

// A sale created with payments that it cannot take is never created.
TEST_F(RecebimentoTest, ValidatedCreationRefusesItsPaymentsBeforeCreating) {
  const size_t vendas = JsonOf(Chama("POST", "/api/pedidos/list", "{}"))["pedidoList"].size();
  for (const json& pagamento :
       {Pagamento("pix", 50), Pagamento("nada", 5), Pagamento("carta", 5)}) {
    SCOPED_TRACE(pagamento.dump());
    Reply r = Chama("POST", "/api/pedidos/create-validated",
                    json{{"pedido", {{"pagamentos", json::array({pagamento})}}}}.dump());
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(JsonOf(Chama("POST", "/api/pedidos/list", "{}"))["pedidoList"].size(), vendas);
  EXPECT_TRUE(Movimentos().empty());
  EXPECT_TRUE(Fila(t_->db_path()).empty());
}

TEST_F(RecebimentoTest, RefusalsComeBeforeAnythingIsPosted) {
  const std::string aberta = Venda(100);
  const std::string orcamento = Venda(100, {{"tipo", "orc"}});
  const std::string comCliente =
      Venda(100, {{"pessoa", {{"id", "pc1"}, {"nome", "CLIENTE CERTO"}}}});
  const std::string fechada = Venda(10);
  ASSERT_EQ(Paga(fechada, json::array({Pagamento("din", 10)})).status, 200);
  const size_t movimentosAntes = Movimentos().size();
  const size_t filaAntes = Fila(t_->db_path()).size();

  auto crediario = [](double v) {
    return json::array({{{"formaPagamentoId", "cred"},
                         {"formaPagamentoNome", "CREDIARIO"},
                         {"valorPago", v},
                         {"tipoPagamento", "CREDIARIO"}}});
  };
  struct Caso {
    std::string nome, metodo, rota;
    json corpo;
    int status, codigo;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"sem id", "POST", "/api/pedidos/payments",
       json{{"payments", json::array({Pagamento("din", 1)})}}, 400, 3, "parentId nao informado"},
      {"orçamento", "POST", "/api/pedidos/" + orcamento + "/payments",
       json{{"payments", json::array({Pagamento("din", 1)})}}, 400, 3,
       "impossível adicionar pagamentos a um orçamento."},
      {"fechada", "POST", "/api/pedidos/" + fechada + "/payments",
       json{{"payments", json::array({Pagamento("din", 1)})}}, 400, 3,
       "Não pode adicionar pagamento para pedido que nao esteja em aberto"},
      {"sem troco além do resto", "POST", "/api/pedidos/" + aberta + "/payments",
       json{{"payments", json::array({Pagamento("pix", 120)})}}, 400, 9,
       "As formas de pagamento que não geram troco (R$ 120.00) excedem o valor restante do pedido "
       "(R$ 100.00)"},
      {"forma desconhecida", "POST", "/api/pedidos/" + aberta + "/payments",
       json{{"payments", json::array({Pagamento("nada", 10)})}}, 400, 3,
       "Forma de pagamento nada não encontrada"},
      {"carta de crédito", "POST", "/api/pedidos/" + aberta + "/payments",
       json{{"payments", json::array({Pagamento("carta", 10)})}}, 400, 9,
       "carta de crédito não está disponível neste caixa"},
      {"crediário sem cliente", "POST", "/api/pedidos/" + aberta + "/payments",
       json{{"payments", crediario(10)}}, 400, 3,
       "Para usar a forma de pagamento 'CREDIARIO', informe o cliente da venda."},
      {"crédito insuficiente", "POST", "/api/pedidos/" + comCliente + "/payments",
       json{{"payments", crediario(60)}}, 400, 3, ""},
      {"cancelar sem id", "POST", "/api/pedidos/cancel", json{{"reason", kMotivo}}, 400, 3,
       "Id do pedido nao passado como parametro."},
      {"motivo curto", "POST", "/api/pedidos/cancel", json{{"id", aberta}, {"reason", "curto"}},
       400, 3, ""},
      {"cancelar inexistente", "POST", "/api/pedidos/cancel",
       json{{"id", "nao-existe"}, {"reason", kMotivo}}, 404, 5, "Registro não encontrado"},
      {"sincroniza sem cliente", "POST", "/api/pedidos/" + aberta + "/sincroniza-pessoa",
       json::object(), 400, 9, "Pedido sem dados de cliente para cadastrar ou sincronizar"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = Chama(c.metodo, c.rota, c.corpo.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    json b = JsonOf(r);
    EXPECT_EQ(b["code"], c.codigo) << r.body;
    if (!c.mensagem.empty()) {
      EXPECT_EQ(b["message"], c.mensagem) << r.body;
    }
  }
  // The messages that carry values.
  Reply credito = Paga(comCliente, crediario(60));
  EXPECT_NE(credito.body.find("O crédito disponível do cliente(R$ 50,00) é menor que o valor (R$ "
                              "60,00)a ser utilizado na "
                              "forma de pagamento 'CREDIARIO'"),
            std::string::npos)
      << credito.body;
  Reply curto =
      Chama("POST", "/api/pedidos/cancel", json{{"id", aberta}, {"reason", "curto"}}.dump());
  EXPECT_NE(curto.body.find("Motivo Cancelamento"), std::string::npos) << curto.body;

  // The customer brought in step with the registry.
  Reply sincronizado = Chama("POST", "/api/pedidos/" + comCliente + "/sincroniza-pessoa", "{}");
  ASSERT_EQ(sincronizado.status, 200) << sincronizado.body;
  EXPECT_EQ(JsonOf(sincronizado)["pedido"]["pessoa"]["id"], "pc1");
  EXPECT_EQ(JsonOf(sincronizado)["pedido"]["pessoa"]["nome"], "CLIENTE CERTO");

  // A sale with a fiscal note is not cancelled here: nothing changes.
  const std::string comNota = Venda(5);
  ASSERT_EQ(Paga(comNota, json::array({Pagamento("din", 5)})).status, 200);
  Consulta("UPDATE \"org_org1\" SET doc = json_set(doc, '$.nfceId', 'nota-1') WHERE id = '" +
           comNota + "'");
  const size_t antesDaNota = Movimentos().size();
  Reply nota = t_->Chama(bia_, "POST", "/api/pedidos/cancel",
                         json{{"id", comNota}, {"reason", kMotivo}}.dump());
  EXPECT_EQ(nota.status, 400) << nota.body;
  EXPECT_EQ(JsonOf(nota)["code"], 9) << nota.body;
  EXPECT_EQ(Le(comNota)["situacao"], "FECHADO");
  EXPECT_EQ(Movimentos().size(), antesDaNota);

  // Only open and closed sales are cancelled.
  const std::string mesclada = Venda(5);
  Consulta(
      "UPDATE \"org_org1\" SET doc = json_set(doc, '$.situacao', 'USADO EM MESCLAGEM') WHERE id = "
      "'" +
      mesclada + "'");
  Reply usada = t_->Chama(bia_, "POST", "/api/pedidos/cancel",
                          json{{"id", mesclada}, {"reason", kMotivo}}.dump());
  EXPECT_EQ(usada.status, 400) << usada.body;
  EXPECT_EQ(JsonOf(usada)["code"], 3) << usada.body;
  EXPECT_EQ(JsonOf(usada)["message"], "Só pode cancelar pedidos PENDENTES ou FECHADOS.")
      << usada.body;

  // Another price table: refused with the table's message.
  Reply tabela = Paga(aberta, json::array({Pagamento("atac", 10)}));
  EXPECT_EQ(tabela.status, 400) << tabela.body;
  EXPECT_EQ(JsonOf(tabela)["code"], 9) << tabela.body;

  EXPECT_EQ(Movimentos().size(), movimentosAntes + 1);  // the noted sale's credit
  EXPECT_EQ(Fila(t_->db_path()).size(), filaAntes + 1);
  json a = Le(aberta);
  EXPECT_EQ(a["situacao"], "PENDENTE");
  EXPECT_TRUE(a.value("pagamentos", json::array()).empty()) << a.dump();
}

TEST_F(RecebimentoTest, AQueueThatRefusesTheRowLeavesNothingBehind) {
  const std::string id = Venda(100);
  ASSERT_TRUE(Consulta("CREATE TRIGGER fila_recusa BEFORE INSERT ON sync_queue "
                       "BEGIN SELECT RAISE(ABORT, 'fila recusada'); END")
                  .empty());
  Reply falhou = Paga(id, json::array({Pagamento("din", 100)}));
  EXPECT_NE(falhou.status, 200) << falhou.body;
  EXPECT_TRUE(Movimentos().empty());
  json p = Le(id);
  EXPECT_EQ(p["situacao"], "PENDENTE");
  EXPECT_TRUE(p.value("pagamentos", json::array()).empty()) << p.dump();
  EXPECT_EQ(p.value("valorTotalPago", 0.0), 0);

  // Once the queue takes rows again the same payment goes through once.
  ASSERT_TRUE(Consulta("DROP TRIGGER fila_recusa").empty());
  Reply pago = Paga(id, json::array({Pagamento("din", 100)}));
  ASSERT_EQ(pago.status, 200) << pago.body;
  EXPECT_EQ(JsonOf(pago)["pedido"]["situacao"], "FECHADO");
  EXPECT_EQ(Movimentos().size(), 1u);
  EXPECT_EQ(Fila(t_->db_path()).size(), 1u);
}

TEST_F(RecebimentoTest, RacingPaymentsCloseOnceAndTheRegisterChainHolds) {
  const std::string id = Venda(100);
  std::atomic<int> aceitos{0}, recusados{0};
  std::vector<std::thread> caixas;
  for (int i = 0; i < 4; ++i) {
    caixas.emplace_back([&] {
      Reply r = Paga(id, json::array({Pagamento("din", 100)}));
      if (r.status == 200) {
        ++aceitos;
      } else if (JsonOf(r)["message"] ==
                 "Não pode adicionar pagamento para pedido que nao esteja em aberto") {
        ++recusados;
      }
    });
  }
  for (auto& c : caixas) c.join();
  EXPECT_EQ(aceitos.load(), 1);
  EXPECT_EQ(recusados.load(), 3);
  json p = Le(id);
  EXPECT_EQ(p["situacao"], "FECHADO");
  EXPECT_EQ(p["pagamentos"].size(), 1u);
  EXPECT_EQ(Movimentos().size(), 1u);
  EXPECT_EQ(Fila(t_->db_path()).size(), 1u);

  // Sales paid in parallel: every cash credit follows the one before it.
  std::vector<std::string> vendas;
  for (int i = 0; i < 6; ++i) vendas.push_back(Venda(10 + i));
  std::vector<std::thread> paralelos;
  for (const auto& v : vendas) {
    paralelos.emplace_back([&, v] {
      const json pg = json::array({Pagamento("din", 50)});
      EXPECT_EQ(Paga(v, pg).status, 200);
    });
  }
  for (auto& t : paralelos) t.join();
  const auto movs = Movimentos();
  ASSERT_EQ(movs.size(), 7u);
  double saldo = 0;
  for (const auto& m : movs) {
    saldo += m["valor"].get<double>();
    EXPECT_NEAR(m["saldo"].get<double>(), saldo, 0.001) << m.dump();
  }
  EXPECT_NEAR(saldo, 100 + 10 + 11 + 12 + 13 + 14 + 15, 0.001);
  EXPECT_EQ(Fila(t_->db_path()).size(), 7u);
}

// One card and some cash settle two open sales at once, in the order given;
// sales that cannot be received, or payments short of the whole, record
// nothing.
TEST_F(RecebimentoTest, SeveralSalesSettledAtOnce) {
  const std::string a = Venda(30), b = Venda(70);
  const std::string orcamento = Venda(10, {{"tipo", "orc"}});
  const std::string fechada = Venda(10);
  ASSERT_EQ(Paga(fechada, json::array({Pagamento("din", 10)})).status, 200);
  const size_t fila = Fila(t_->db_path()).size();
  const size_t movimentos = Movimentos().size();
  auto varios = [&](json ids, json pagamentos) {
    return Chama("POST", "/api/pedidos/payments",
                 json{{"parentIds", ids}, {"payments", pagamentos}}.dump());
  };

  Reply recusado = varios(json::array({orcamento, fechada}), json::array({Pagamento("din", 20)}));
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(JsonOf(recusado)["code"], 3);
  const int nOrc = Le(orcamento)["numero"], nFech = Le(fechada)["numero"];
  EXPECT_EQ(JsonOf(recusado)["message"],
            "Nº " + std::to_string(nOrc) + " é um orçamento e não recebe pagamento| Nº " +
                std::to_string(nFech) + " não está PENDENTE (situação atual: FECHADO)");
  Reply curto = varios(json::array({a, b}), json::array({Pagamento("pix", 90)}));
  EXPECT_EQ(curto.status, 400) << curto.body;
  EXPECT_EQ(JsonOf(curto)["message"],
            "O total dos pagamentos (R$ 90.00) deve quitar o saldo total dos pedidos selecionados "
            "(R$ 100.00) — o recebimento múltiplo não permite pagamento parcial");
  EXPECT_EQ(Movimentos().size(), movimentos);
  EXPECT_TRUE(Le(a).value("pagamentos", json::array()).empty());

  Reply r = varios(json::array({a, b}), json::array({Pagamento("cc", 50), Pagamento("din", 60)}));
  ASSERT_EQ(r.status, 200) << r.body;
  const json resposta = JsonOf(r);
  EXPECT_EQ(resposta["troco"], 10);
  ASSERT_EQ(resposta["pedidos"].size(), 2u);
  const json pa = Le(a), pb = Le(b);
  EXPECT_EQ(pa["situacao"], "FECHADO");
  EXPECT_EQ(pb["situacao"], "FECHADO");
  ASSERT_EQ(pa["pagamentos"].size(), 1u);
  EXPECT_EQ(pa["pagamentos"][0]["formaPagamentoId"], "cc");
  EXPECT_EQ(pa["pagamentos"][0]["valorPago"], 30);
  ASSERT_EQ(pb["pagamentos"].size(), 2u);
  EXPECT_EQ(pb["pagamentos"][0]["formaPagamentoId"], "cc");
  EXPECT_EQ(pb["pagamentos"][0]["valorPago"], 20);
  EXPECT_EQ(pb["pagamentos"][1]["formaPagamentoId"], "din");
  EXPECT_EQ(pb["pagamentos"][1]["valorPago"], 50);
  EXPECT_EQ(Fila(t_->db_path()).size(), fila + 2);
  EXPECT_EQ(Movimentos().size(), movimentos + 3);
}

// One payment taken back from a closed sale reopens it with one debit;
// repeated or badly explained cancels and deletes of closed sales are
// refused; recorded payments are made effective once.
TEST_F(RecebimentoTest, OnePaymentTakenBackAndRecordedOnesMadeEffective) {
  const std::string id = Venda(100);
  Reply pago = Paga(id, json::array({Pagamento("din", 100)}));
  ASSERT_EQ(pago.status, 200) << pago.body;
  const json p = JsonOf(pago)["pedido"];
  const std::string pg = p["pagamentos"][0]["id"];
  const std::string numero = std::to_string(p["numero"].get<int>());
  const std::string rota = "/api/pedidos/" + id + "/payments/" + pg;
  const std::string local = p["localId"];
  ASSERT_TRUE(Eventually(
      [&] {
        const json n = NaNuvem(local);
        return n.is_object() && n.value("situacao", "") == "FECHADO";
      },
      seconds(90)))
      << pdv_->Output();

  Reply apagar = Chama("DELETE", rota);
  EXPECT_EQ(apagar.status, 400) << apagar.body;
  EXPECT_EQ(JsonOf(apagar)["message"], "Não é possível deletar pagamento de pedido já fechado");
  Reply curto = Chama("POST", rota + "/cancel", json{{"reason", "quatorze bytes"}}.dump());
  EXPECT_EQ(curto.status, 400) << curto.body;
  EXPECT_EQ(JsonOf(curto)["code"], 3);
  EXPECT_EQ(JsonOf(curto)["message"], "Motivo Cancelamento nao informado");

  Reply cancelado = Chama("POST", rota + "/cancel", json{{"reason", kMotivo}}.dump());
  ASSERT_EQ(cancelado.status, 200) << cancelado.body;
  const json c = JsonOf(cancelado)["pedido"];
  EXPECT_EQ(c["situacao"], "PENDENTE");
  EXPECT_EQ(c["pagamentos"][0]["situacao"], "CANCELADO");
  EXPECT_EQ(c["pagamentos"][0]["motivoCancelamento"], kMotivo);
  EXPECT_EQ(c.value("valorTotalPago", 0.0), 0);
  // The cloud, which held the sale closed and paid, gets it reopened.
  EXPECT_TRUE(Eventually(
      [&] {
        const json n = NaNuvem(local);
        if (!n.is_object() || n.value("situacao", "") != "PENDENTE") return false;
        const json pagamentos = n.value("pagamentos", json::array());
        return n.value("valorTotalPago", 0.0) == 0 && pagamentos.size() == 1 &&
               pagamentos[0].value("situacao", "") == "CANCELADO";
      },
      seconds(90)))
      << NaNuvem(local).dump() << pdv_->Output();
  auto movs = Movimentos();
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[1]["operacao"], "d");
  EXPECT_EQ(movs[1]["caixa"], "VENDAS");
  EXPECT_EQ(movs[1]["descricao"], "ESTORNO PEDIDO Nº" + numero + " - CLIENTE DESISTIU DA COMPRA");
  Reply denovo = Chama("POST", rota + "/cancel", json{{"reason", kMotivo}}.dump());
  EXPECT_EQ(denovo.status, 400) << denovo.body;
  EXPECT_EQ(JsonOf(denovo)["code"], 9);
  EXPECT_EQ(JsonOf(denovo)["message"], "Pagamento já cancelado");
  Reply sumido = Chama("DELETE", "/api/pedidos/" + id + "/payments/nenhum");
  EXPECT_EQ(sumido.status, 404) << sumido.body;
  EXPECT_EQ(JsonOf(sumido)["message"], "Pagamento não encontrado");
  EXPECT_EQ(Movimentos().size(), 2u);

  // Recorded without postings, then made effective: one credit, one row.
  const std::string lancada = Venda(40);
  Reply registrado =
      Chama("POST", "/api/pedidos/" + lancada + "/payments",
            json{{"payments", json::array({Pagamento("pix", 40)})}, {"skipFinancialPostings", true}}
                .dump());
  ASSERT_EQ(registrado.status, 200) << registrado.body;
  EXPECT_EQ(JsonOf(registrado)["pedido"]["pagamentos"][0]["situacao"], "LANCADO");
  const size_t fila = Fila(t_->db_path()).size();
  const std::string efetiva = "/api/pedidos/" + lancada + "/effectuate-payments";
  Reply efetivado = Chama("POST", efetiva, "{}");
  ASSERT_EQ(efetivado.status, 200) << efetivado.body;
  EXPECT_EQ(JsonOf(efetivado)["pedido"]["situacao"], "FECHADO");
  EXPECT_EQ(Movimentos().size(), 3u);
  EXPECT_EQ(Fila(t_->db_path()).size(), fila + 1);
  Reply outraVez = Chama("POST", efetiva, "{}");
  EXPECT_EQ(outraVez.status, 400) << outraVez.body;
  EXPECT_EQ(JsonOf(outraVez)["message"], "Pedido nao esta pendente");
  EXPECT_EQ(Movimentos().size(), 3u);
}

// Payments and payment cancels racing on one sale: afterwards every
// payment's movements add up to what it kept while effective and to nothing
// once cancelled, and the sale counts as paid what its live payments kept.
TEST_F(RecebimentoTest, RacingPaymentCancelsKeepPaymentsAndMovementsInStep) {
  const std::string id = Venda(1000);
  std::vector<std::thread> caixas;
  for (int i = 0; i < 3; ++i) {
    caixas.emplace_back([&] {
      for (int k = 0; k < 4; ++k) {
        Reply r = Paga(id, json::array({Pagamento("din", 10)}));
        if (r.status != 200) continue;
        const json pgs = JsonOf(r)["pedido"]["pagamentos"];
        const std::string ultimo = pgs.back()["id"];
        (void)Chama("POST", "/api/pedidos/" + id + "/payments/" + ultimo + "/cancel",
                    json{{"reason", kMotivo}}.dump());
        // Another cashier's payment may be cancelled too.
        const std::string primeiro = pgs.front()["id"];
        (void)Chama("POST", "/api/pedidos/" + id + "/payments/" + primeiro + "/cancel",
                    json{{"reason", kMotivo}}.dump());
      }
    });
  }
  for (auto& c : caixas) c.join();
  const json p = Le(id);
  std::map<std::string, double> postado;
  for (const json& m : Movimentos()) {
    postado[m["sourceId"]] += m["valor"].get<double>();
  }
  double vivo = 0;
  for (const json& pg : p["pagamentos"]) {
    const double esperado = pg["situacao"] == "EFETIVADO" ? pg.value("valorLiquido", 0.0) : 0;
    EXPECT_NEAR(postado[pg["id"]], esperado, 0.001) << pg.dump();
    vivo += esperado;
  }
  EXPECT_NEAR(p.value("valorTotalPago", 0.0), vivo, 0.001) << p.dump();
  EXPECT_EQ(p["pagamentos"].size(), 12u);
}

// A quote becomes an open sale of the terminal (its own number, closed and
// queued once paid), at most ten times; only quotes do. Commissions are
// recomputed only for those who may change them.
TEST_F(RecebimentoTest, QuotesBecomeSalesAndCommissionsAreRecomputed) {
  const std::string orcamento = Venda(100, {{"tipo", "orc"}, {"obs", "entregar na obra"}});
  const int numero = Le(orcamento)["numero"];
  const std::string rota = "/api/pedidos/" + orcamento + "/generate-from-orcamento";
  Reply gerado = Chama("POST", rota, "{}");
  ASSERT_EQ(gerado.status, 200) << gerado.body;
  const json venda = JsonOf(gerado)["pedido"];
  EXPECT_EQ(venda["tipo"], "ped");
  EXPECT_EQ(venda["situacao"], "PENDENTE");
  EXPECT_FALSE(venda.value("localId", "").empty()) << venda.dump();
  const std::string obs = venda["obs"];
  EXPECT_NE(obs.find(". GERADO A PARTIR DO ORÇAMENTO " + std::to_string(numero) + "."),
            std::string::npos)
      << obs;
  EXPECT_EQ(Le(orcamento)["situacao"], "GEROU VENDA");
  const size_t fila = Fila(t_->db_path()).size();
  Reply pago = Paga(venda["id"], json::array({Pagamento("din", 100)}));
  ASSERT_EQ(pago.status, 200) << pago.body;
  EXPECT_EQ(JsonOf(pago)["pedido"]["situacao"], "FECHADO");
  EXPECT_EQ(Fila(t_->db_path()).size(), fila + 1);

  for (int i = 1; i < 10; ++i) ASSERT_EQ(Chama("POST", rota, "{}").status, 200) << i;
  Reply decimo = Chama("POST", rota, "{}");
  EXPECT_EQ(decimo.status, 400) << decimo.body;
  EXPECT_EQ(JsonOf(decimo)["message"], "Orçamento só permite gerar no máximo 10 vendas.");
  Reply deVenda = Chama(
      "POST", "/api/pedidos/" + venda["id"].get<std::string>() + "/generate-from-orcamento", "{}");
  EXPECT_EQ(deVenda.status, 400) << deVenda.body;
  EXPECT_EQ(JsonOf(deVenda)["code"], 3);
  EXPECT_EQ(JsonOf(deVenda)["message"],
            "O registro precisa ser um ORÇAMENTO para gerar um registro a partir dele.");

  const std::string recalcula = "/api/pedidos/recalcular-comissao";
  Reply semIds = t_->Chama(bia_, "POST", recalcula, "{}");
  EXPECT_EQ(semIds.status, 400) << semIds.body;
  EXPECT_EQ(JsonOf(semIds)["code"], 3);
  EXPECT_EQ(JsonOf(semIds)["message"], "nenhum pedido informado");
  const std::string aberta = Venda(30);
  const std::string ids = json{{"ids", json::array({aberta})}}.dump();
  Reply semPermissao = Chama("POST", recalcula, ids);
  EXPECT_EQ(semPermissao.status, 403) << semPermissao.body;
  EXPECT_EQ(JsonOf(semPermissao)["message"], "usuario sem permissao para alterar comissao");
  Reply recalculado = t_->Chama(bia_, "POST", recalcula, ids);
  ASSERT_EQ(recalculado.status, 200) << recalculado.body;
  EXPECT_EQ(JsonOf(recalculado)["recalculados"], 1);
}

// Ana sells as "v1", a seller at 5% whose payables fall due on a day the
// month never has.
class ComissaoDoVendedorTest : public RecebimentoTest {
 protected:
  json Regras() const override {
    return {{"geraComissaoProduto", true},
            {"comissaoProdutoTipoVencimento", "d"},
            {"comissaoProdutoVencimentoValor", 32}};
  }
  static json Vendedor(double comissao) {
    return Entidade("pessoa", {{"id", "v1"},
                               {"name", "ANA VENDAS"},
                               {"usuarioId", "u1"},
                               {"tags", json::array({{{"value", "salesman"}}})},
                               {"vendedor", {{"comissao", comissao}}},
                               {"status", "PERSON_STATUS_ACTIVE"}});
  }
  json MaisCadastros() const override { return json::array({Vendedor(5)}); }
};

TEST_F(ComissaoDoVendedorTest, ABadDueDayRefusesTheClosingAndANewPercentageReachesOpenSales) {
  Reply criada = Chama(
      "POST", "/api/pedidos",
      R"({"pedido":{"produtos":[{"nome":"A","un":"UN","quantidade":1,"valorUnitario":100,"valorTotal":100}],"valorTotalProduto":100}})");
  ASSERT_EQ(criada.status, 200) << criada.body;
  const json venda = JsonOf(criada)["pedido"];
  const std::string id = venda["id"];
  ASSERT_EQ(venda["vendedor"]["id"], "v1") << venda.dump();
  EXPECT_EQ(venda["vendedor"]["comissao"], 5);

  const size_t movimentos = Movimentos().size();
  const int fila = LinhasDaFila("pedido");
  Reply pago = Paga(id, json::array({Pagamento("din", 100)}));
  EXPECT_EQ(pago.status, 400) << pago.body;
  EXPECT_EQ(JsonOf(pago)["code"], 9);
  EXPECT_EQ(JsonOf(pago)["message"],
            "dia de vencimento da comissão inválido (32): informe de 1 a 31 nas configurações de "
            "vendas");
  const json depois = Le(id);
  EXPECT_EQ(depois["situacao"], "PENDENTE");
  EXPECT_TRUE(depois.value("pagamentos", json::array()).empty()) << depois.dump();
  EXPECT_EQ(Movimentos().size(), movimentos);
  EXPECT_EQ(LinhasDaFila("pedido"), fila);

  // The seller's percentage changes in the cloud; once synced, recomputing
  // brings it to the open sale.
  ASSERT_TRUE(
      t_->cloud().Control("POST", "master-data", {{"entities", json::array({Vendedor(8)})}}).ok());
  ASSERT_TRUE(Eventually(
      [&] {
        Reply r = Chama("GET", "/api/pessoas/v1");
        return r.status == 200 && JsonOf(r)["person"]["vendedor"].value("comissao", 0.0) == 8;
      },
      seconds(60)))
      << pdv_->Output();
  Reply recalculado = t_->Chama(bia_, "POST", "/api/pedidos/recalcular-comissao",
                                json{{"ids", json::array({id})}}.dump());
  ASSERT_EQ(recalculado.status, 200) << recalculado.body;
  EXPECT_EQ(JsonOf(recalculado)["recalculados"], 1);
  const json recalculada = Le(id);
  EXPECT_EQ(recalculada["vendedor"]["comissao"], 8) << recalculada.dump();
  EXPECT_DOUBLE_EQ(recalculada.value("comissaoValor", 0.0), 8) << recalculada.dump();
}

std::string Texto(const db::Value& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s ? *s : "";
}

// Sales are paid and some cancelled while the program is killed at random
// moments: afterwards every sale's movements match its stored payments (a
// credit per effective one, a credit and a debit per reversed one), no money
// belongs to no payment, and every closed or cancelled write has its row.
TEST(RecebimentoCrashTest, MoneyMatchesThePaymentsAfterKills) {
  Terminal t(json::object(), "P", Cadastros());
  t.Prepara();
  if (::testing::Test::HasFatalFailure()) return;
  std::thread motorista;
  auto para = [&] {
    if (motorista.joinable()) motorista.join();
  };
  // Sales paid in the current round: the kill waits for the first one, so a
  // slow machine still interrupts sales being paid, not only the start.
  std::atomic<int> pagas_na_rodada{0};
  auto vende = [&](std::string ana, std::string bia) {
    for (int n = 0;; ++n) {
      const double total = 10 + n % 5;
      Reply r = t.Chama(ana, "POST", "/api/pedidos",
                        json{{"pedido", {{"valorTotalProduto", total}}}}.dump());
      if (r.status == 0) return;  // the program is gone
      if (r.status != 200) continue;
      const std::string id = JsonOf(r)["pedido"]["id"];
      r = t.Chama(ana, "POST", "/api/pedidos/" + id + "/payments",
                  json{{"payments", json::array({Pagamento("din", total + 5)})}}.dump());
      if (r.status == 0) return;
      if (r.status == 200) ++pagas_na_rodada;
      if (n % 3 != 0) continue;
      r = t.Chama(bia, "POST", "/api/pedidos/cancel", json{{"id", id}, {"reason", kMotivo}}.dump());
      if (r.status == 0) return;
    }
  };
  auto pronto = [&](Process& p) {
    std::string ana = t.Entra(p, "ana@loja.com");
    std::string bia = t.Entra(p, "bia@loja.com");
    if (ana.empty() || bia.empty()) return false;
    // The payment methods come with the master data (once, in the first round).
    if (!Eventually([&] { return t.Chama(ana, "GET", "/api/payment-method/din").status == 200; },
                    seconds(60))) {
      return false;
    }
    pagas_na_rodada = 0;
    motorista = std::thread(vende, ana, bia);
    return Eventually([&] { return pagas_na_rodada > 0; }, seconds(60));
  };
  std::unique_ptr<CrashLoop> loop;
  std::string falha = t.MataEmRodadas(loop, pronto, para);
  ASSERT_EQ(falha, "");

  auto pdv = t.Inicia("saida-final.log");
  ASSERT_FALSE(t.Entra(*pdv, "ana@loja.com").empty()) << pdv->Output();
  auto db = *db::Sqlite::Open(t.db_path());
  // Movements by source id: credits and debits.
  std::map<std::string, std::pair<int, int>> dinheiro;
  const auto movimentos = db->QueryAll(
      "SELECT json_extract(doc, '$.sourceId'), json_extract(doc, '$.operacao') FROM \"org_org1\" "
      "WHERE collection = 'financeiro_movimentocaixa'");
  ASSERT_TRUE(movimentos.ok()) << movimentos.status();
  for (const auto& row : *movimentos) {
    auto& [c, d] = dinheiro[Texto(row[0])];
    ++(Texto(row[1]) == "c" ? c : d);
  }
  std::map<std::string, int> linhas;
  for (const auto& [local, op, status] : Fila(t.db_path())) ++linhas[local];
  std::set<std::string> pagamentos;
  int pagas = 0, canceladas = 0;
  const auto vendas =
      db->QueryAll("SELECT doc FROM \"org_org1\" WHERE collection = 'venda_pedido'");
  ASSERT_TRUE(vendas.ok()) << vendas.status();
  for (const auto& row : *vendas) {
    const json doc = json::parse(Texto(row[0]));
    const std::string local = doc.value("localId", "");
    const std::string situacao = doc.value("situacao", "");
    for (const auto& pg : doc.value("pagamentos", json::array())) {
      const std::string id = pg["id"];
      pagamentos.insert(id);
      const auto [c, d] = dinheiro[id];
      if (pg["situacao"] == "EFETIVADO") {
        EXPECT_EQ(c, 1) << local << " seed " << loop->seed();
        EXPECT_EQ(d, 0) << local << " seed " << loop->seed();
      } else {
        EXPECT_EQ(pg["situacao"], "CANCELADO") << local;
        EXPECT_EQ(c, 1) << local << " seed " << loop->seed();
        EXPECT_EQ(d, 1) << local << " seed " << loop->seed();
      }
    }
    // A closed sale was written once closed; a cancelled one closed, then cancelled.
    if (situacao == "FECHADO") {
      ++pagas;
      EXPECT_EQ(linhas[local], 1) << local << " seed " << loop->seed();
    } else if (situacao == "CANCELADO") {
      ++canceladas;
      EXPECT_EQ(linhas[local], 2) << local << " seed " << loop->seed();
    } else {
      EXPECT_EQ(situacao, "PENDENTE") << local;
      EXPECT_EQ(linhas[local], 0) << local << " seed " << loop->seed();
      EXPECT_TRUE(doc.value("pagamentos", json::array()).empty())
          << local << " seed " << loop->seed();
    }
  }
  for (const auto& [id, cd] : dinheiro)
    EXPECT_TRUE(pagamentos.count(id)) << "dinheiro sem pagamento " << id;
  EXPECT_GT(pagas + canceladas, 0) << "seed " << loop->seed();
  std::cout << "vendas fechadas " << pagas << ", canceladas " << canceladas << ", movimentos "
            << dinheiro.size() << "\n";
  (void)db->Close();
  pdv->Signal(SIGTERM);
  (void)pdv->Wait(seconds(20));
}

}  // namespace
}  // namespace dv::testing
