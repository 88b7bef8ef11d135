// The sales documents' start in the cloud and the neighbours their steps
// reach, on the test host over the suite's PostgreSQL, two organisations
// apart: the layouts, reports and dashboards in the report service, the
// approval types and the sellers' grants after start; attachments kept in the
// file manager and printed with their picture; store-credit payments that
// never overspend a note and give it back once; registered price tables; the
// one-tap products within their period; the documents billed in a state; a
// payment whose online transaction still stands is not cancelled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/nuvem/cadastro_da_nuvem.h"
#include "crypt/keyring.h"
#include "dao/postgres/pool.h"
#include "requests/testing/test_server.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing::cloudhost_e2e::registros_vendas {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Host;
using namespace std::chrono_literals;

// A one-pixel PNG.
constexpr char kFoto[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5Er"
    "kJggg==";

// The id of what a route created ("" with a test failure when refused).
std::string Cria(const Host& h, const std::string& org, const std::string& rota,
                 const std::string& campo, const json& registro) {
  // The same field name wraps the record in the request and in the answer, so one helper serves
  // routes as different as paymentMethod, cartaCredito and produto.
  Reply r = h.Como(org, "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  const json c = Corpo(r);
  // Looked up only after contains: operator[] on a const json has no defined result for a missing
  // key. A refusal marks the test as failed but does not stop it, so callers that go on with the
  // id must assert it is not empty.
  return r.status == 200 && c.contains(campo) ? c[campo].value("id", "") : "";
}

// Returns the sale as the creating request answered it, not read again. A refused sale gives an
// empty object, on which value("id", "") still works and yields "".
json Venda(const Host& h, const std::string& org, const json& pedido) {
  Reply r = h.Como(org, "POST", "/api/pedidos", json{{"pedido", pedido}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["pedido"] : json::object();
}

// Reads the sale through the API instead of reusing an earlier answer, so a check on it covers
// what the service kept. A reply without a pedido gives an empty object.
json Le(const Host& h, const std::string& org, const std::string& id) {
  Reply r = h.Como(org, "GET", "/api/pedidos/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r).value("pedido", json::object());
}

// Without a produto the produtoId key is left out altogether, not sent empty. Such a line is known
// by its name alone, which is enough where a test needs an amount and not a catalogue product.
json Linha(const std::string& nome, double quantidade, double preco,
           const std::string& produto = "") {
  json l = {{"nome", nome}, {"un", "UN"}, {"quantidade", quantidade}, {"valorUnitario", preco}};
  if (!produto.empty()) l["produtoId"] = produto;
  return l;
}

// A missing key, a null and a number written as text all come back as 0.0. A check against 0 would
// therefore pass on an absent field, and the values compared through it here are all different
// from zero.
double Numero(const json& j, const char* chave) {
  return j.is_object() && j.contains(chave) && j[chave].is_number() ? j[chave].get<double>() : 0.0;
}

// The names of a report module's layouts, in the service's order.
std::vector<std::string> NomesDoModulo(const Host& h, const std::string& modulo) {
  // The list is asked for as orgA without registering anything first, so what comes back has to be
  // there from the host's start. Each entry must name the module asked for and carry a template
  // that is not empty.
  Reply r = h.Como("orgA", "POST", "/api/reports/list", json{{"modulo", modulo}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::vector<std::string> nomes;
  const json lista = Corpo(r).value("reportList", json::array());
  for (const json& x : lista) {
    EXPECT_EQ(x.value("modulo", ""), modulo) << x.value("nome", "");
    EXPECT_FALSE(x.value("template", "").empty()) << modulo << " " << x.value("nome", "");
    nomes.push_back(x.value("nome", ""));
  }
  return nomes;
}

// The report generator's stand-in: the layout names and data it was asked to
// render, each answered with a PDF.
class Gerador {
 public:
  // The handler captures this and answers just one route, with a fixed PDF result. Any other
  // method or path gets 404, so a host calling the wrong address fails the print instead of being
  // counted as a render.
  Gerador()
      : servidor_([this](const requests::testing::SeenRequest& r) {
          if (r.method != "POST" || r.target != "/api/reports/generate")
            return requests::testing::Answer{404, {}, ""};
          // The test thread is blocked waiting for the host while this runs, so the handler is on
          // another thread and shares pedidos_ with it under the lock.
          std::lock_guard l(mu_);
          // Parsing without exceptions stores a discarded value for a malformed body, so the
          // request still counts and the failure shows up in the test's own checks.
          pedidos_.push_back(json::parse(r.body, nullptr, false));
          return requests::testing::Answer{200,
                                           {{"Content-Type", "application/json"}},
                                           json{{"format", "pdf"}, {"result", "JVBERi0="}}.dump()};
        }) {}
  // The address exists only once the server is built, so a Gerador has to be created before the
  // host that receives these settings at its start.
  std::map<std::string, std::string> Ambiente() const {
    return {{"REPORT_GENERATOR_URL", servidor_.Url("")}, {"REQUESTS_PERMITE_LOOPBACK", "true"}};
  }
  // Returns a copy taken under the lock, so the caller can look through it freely while further
  // requests are being recorded.
  std::vector<json> Pedidos() const {
    std::lock_guard l(mu_);
    return pedidos_;
  }

 private:
  // Mutable so that the const Pedidos() can lock it.
  mutable std::mutex mu_;
  std::vector<json> pedidos_;
  // Must stay the last member. Members are built in order and destroyed in reverse, so the list
  // and its mutex exist before the first request can arrive and outlive the server whose handler
  // uses them.
  requests::testing::TestServer servidor_;
};

// The steps share one sale and one picture, and their order matters: the picture is attached,
// printed and copied into the next cycle before it is removed, since the print and the copy both
// need it still there.
TEST_F(CloudhostNuvemTest, SalesRegistrationsAtStartAndAPrintWithItsPicture) {
  Gerador gerador;
  host_ = Inicia("vendas-registros.log", {}, gerador.Ambiente());
  // A fatal assertion inside Inicia returns from Inicia only. Without this check the test would go
  // on and dereference a host that did not start.
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  // The print layouts and reports, each under its module, with its layout.
  struct Modulo {
    // One expected module and its complete list of layouts. PedidoBobina and PedidoBobinaModerno
    // are expected under two modules, so a name alone does not identify a layout.
    const char* modulo;
    std::vector<std::string> nomes;
  } modulos[] = {
      {"pedido_impressao", {"Pedido", "PedidoBobina", "PedidoModerno", "PedidoBobinaModerno"}},
      {"pedido_impressao_bobina", {"PedidoBobina", "PedidoBobinaModerno"}},
      {"pedido_comprovantes", {"TefAdministrativo", "PedidosAnoMes"}},
      {"pedido_dashboard",
       {"REPORT_TYPE_DASHBOARD_SALES_SUMMARY", "REPORT_TYPE_DASHBOARD_SALES_TOP5",
        "REPORT_TYPE_DASHBOARD_SALES_BY_REGION", "REPORT_TYPE_DASHBOARD_SALES_KPI",
        "DashboardPorRegiaoHtml"}},
      {"os_recebimento", {"OrdemServicoRecebimento"}},
      {"pedido_otica_os", {"OticaOsLaboratorio"}},
  };
  for (const auto& m : modulos) {
    std::vector<std::string> nomes = NomesDoModulo(h, m.modulo);
    std::vector<std::string> esperados = m.nomes;
    // Both lists are sorted, so the service's order is not checked but the content is exact: a
    // missing, an extra or a repeated layout fails the comparison.
    std::sort(nomes.begin(), nomes.end());
    std::sort(esperados.begin(), esperados.end());
    EXPECT_EQ(nomes, esperados) << m.modulo;
  }
  // This module is checked by inclusion only, so further reports can be added to it without
  // touching the test. The module of measures below is checked by its count alone, and a layout
  // added there means changing the 13.
  const std::vector<std::string> relatorios = NomesDoModulo(h, "pedido_relatorios");
  for (const char* nome : {"VendasResumido", "ComissaoPorVendedor", "PedidosPorVendedor",
                           "CurvaABCClientes", "LivroRegistroReceitas", "VendasFaturamento"}) {
    EXPECT_NE(std::find(relatorios.begin(), relatorios.end(), nome), relatorios.end()) << nome;
  }
  EXPECT_EQ(NomesDoModulo(h, "pedido_impressao_medidas").size(), 13u);

  // The approval types and the sellers' grants the registration gave.
  const json registros = Listagem(h)["registros"];
  // Indexed by code so each expected type can be looked up whatever the order of the list. Two
  // entries with the same code would collapse into the later one.
  std::map<std::string, json> tipos;
  for (const json& t : registros["tiposDeLiberacao"]) tipos[t["codigo"]] = t;
  struct Tipo {
    // The expected type as registered. Four of the six share the permission
    // vendas.pedido.desconto_libera, and only the release of a whole document's discount has hours
    // set: 168, which is 7 days of 24; the others have 0.
    const char *codigo, *nome, *permissao;
    int horas;
  } esperados[] = {
      {"vendas.pedido.desconto", "Desconto acima do limite", "vendas.pedido.desconto_libera", 0},
      {"vendas.pedido.desconto_pedido", "Desconto ou preço do pedido fora do limite",
       "vendas.pedido.desconto_libera", 168},
      {"vendas.pedido.cancelamento", "Cancelamento de venda fechada", "vendas.pedido.cancela", 0},
      {"vendas.pedido.estorno_pagamento", "Estorno de pagamento", "vendas.pedido.cancela_pagamento",
       0},
      {"vendas.pedido.variacao_preco_min", "Preço abaixo da variação mínima",
       "vendas.pedido.desconto_libera", 0},
      {"vendas.pedido.variacao_preco_max", "Preço acima da variação máxima",
       "vendas.pedido.desconto_libera", 0},
  };
  for (const auto& e : esperados) {
    // Asserted before the lookups below, because operator[] on a map would insert an empty entry
    // for a missing code and report three confusing mismatches instead of the absent type.
    ASSERT_EQ(tipos.count(e.codigo), 1u) << e.codigo << " " << registros.dump();
    EXPECT_EQ(tipos[e.codigo]["nome"], e.nome);
    EXPECT_EQ(tipos[e.codigo]["permissao"], e.permissao);
    EXPECT_EQ(tipos[e.codigo]["validadeHoras"], e.horas) << e.codigo;
  }
  // Arrays compare element by element, so this fixes the exact grants and their order. A
  // permission added to the sellers' defaults fails here.
  EXPECT_EQ(registros["permissoesPadrao"]["VENDEDORES"],
            json::array({"vendas.pedido.altera", "vendas.pedido.consulta", "vendas.pedido.cria",
                         "vendas.pedido.envia_por_email", "vendas.pedido.imprime"}));

  // A picture attached to a sale lives in the file manager of its
  // organisation and comes back in the sale's print.
  const json venda = Venda(h, "orgA",
                           {{"tipo", "ped"},
                            {"contract", {{"number", "C-1"}, {"recurrenceType", "MONTHLY"}}},
                            {"produtos", json::array({Linha("CAFE", 1, 12)})}});
  const std::string id = venda.value("id", "");
  ASSERT_FALSE(id.empty());
  // The extra pair of braces makes files a list holding one object. With one pair less the
  // attachment itself would become the value of files.
  Reply anexada = h.Como("orgA", "POST", "/api/pedidos/" + id + "/files",
                         json{{"files",
                               {{{"fileName", "foto da vitrine.png"},
                                 {"contentType", "image/png"},
                                 {"base64Content", kFoto}}}}});
  ASSERT_EQ(anexada.status, 200) << anexada.body;
  const json arquivos = Corpo(anexada)["pedido"]["files"];
  ASSERT_EQ(arquivos.size(), 1u) << anexada.body;
  const std::string arquivo = arquivos[0].value("id", "");
  ASSERT_FALSE(arquivo.empty()) << anexada.body;
  // The stored path starts with the sale's id and ends with the file name, its spaces turned into
  // hyphens: "foto da vitrine.png" ends as "-foto-da-vitrine.png". What stands between the two is
  // left unchecked.
  EXPECT_TRUE(absl::StartsWith(arquivos[0].value("path", ""), "pedido/" + id + "/"))
      << arquivos[0].dump();
  EXPECT_TRUE(absl::EndsWith(arquivos[0].value("path", ""), "-foto-da-vitrine.png"))
      << arquivos[0].dump();
  EXPECT_GT(arquivos[0].value("fileSize", 0), 0) << arquivos[0].dump();
  EXPECT_EQ(h.Como("orgA", "GET", "/api/filemanager/" + arquivo).status, 200);
  // For the other organisation the id is simply not found, the same answer the owner gets further
  // down once the file has been removed.
  EXPECT_EQ(h.Como("orgB", "GET", "/api/filemanager/" + arquivo).status, 404);
  EXPECT_NE(h.Como("orgB", "POST", "/api/pedidos/" + id + "/files",
                   json{{"files", {{{"fileName", "x.png"}, {"base64Content", kFoto}}}}})
                .status,
            200);

  Reply impressa = h.Como("orgA", "POST", "/api/pedidos/print",
                          json{{"ids", {id}}, {"modelo", "PedidoModerno"}});
  ASSERT_EQ(impressa.status, 200) << impressa.body;
  // The print route answers with the layout's data as text, not with a finished document. Finding
  // the picture there with the very base64 that was sent shows its bytes came back unchanged from
  // the file manager.
  const std::string dados = Corpo(impressa)["response"].value("data", "");
  EXPECT_TRUE(absl::StrContains(dados, absl::StrCat("data:image/png;base64,", kFoto)))
      << dados.substr(0, 2000);
  // The layout named renders that data in the report service.
  Reply gerada = h.Como("orgA", "POST", "/api/reports/generate",
                        json{{"reportName", "PedidoModerno"}, {"data", dados}});
  ASSERT_EQ(gerada.status, 200) << gerada.body;
  const auto pedidos = gerador.Pedidos();
  ASSERT_FALSE(pedidos.empty());
  EXPECT_EQ(pedidos.back().value("reportName", ""), "PedidoModerno");
  // Compared whole: the report service has to hand the data on exactly as the print route produced
  // it.
  EXPECT_EQ(pedidos.back().value("data", ""), dados);

  // The contract's next cycle takes a copy of the picture, its own file.
  Reply renovada = h.Como("orgA", "POST", "/api/pedidos/clone", json{{"id", id}});
  ASSERT_EQ(renovada.status, 200) << renovada.body;
  // The clone's files are read from the new document by its own id. A path under that id and a
  // file id other than the original's show a second file, not a second reference to the first.
  const std::string ciclo = Corpo(renovada)["pedido"].value("id", "");
  const json doCiclo = Le(h, "orgA", ciclo).value("files", json::array());
  ASSERT_EQ(doCiclo.size(), 1u) << Le(h, "orgA", ciclo).dump();
  EXPECT_TRUE(absl::StartsWith(doCiclo[0].value("path", ""), "pedido/" + ciclo + "/"))
      << doCiclo.dump();
  EXPECT_NE(doCiclo[0].value("id", ""), arquivo);
  EXPECT_EQ(doCiclo[0].value("contentType", ""), "image/png");

  // Removed, it leaves the sale and the file manager.
  Reply removida =
      h.Como("orgA", "POST", "/api/pedidos/" + id + "/files/remove", json{{"fileIds", {arquivo}}});
  ASSERT_EQ(removida.status, 200) << removida.body;
  // Both sides are checked, because dropping the entry from the sale alone would leave a file
  // behind that no sale lists.
  EXPECT_TRUE(Corpo(removida)["pedido"].value("files", json::array()).empty()) << removida.body;
  EXPECT_EQ(h.Como("orgA", "GET", "/api/filemanager/" + arquivo).status, 404);
}

// The note of a store credit as orgA's service keeps it.
json Carta(const Host& h, const std::string& id) {
  // Takes the id of the record. Payments name the note by its codigo instead, so the test keeps
  // both values and they are not interchangeable.
  Reply r = h.Como("orgA", "GET", "/api/cartacredito/" + id);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r).value("cartaCredito", json::object());
}

// The one note of 100 is followed through the whole test: three payments of 30 leave 10, the
// cancelled sale brings it to 40 and the cancelled payment to 70. Each balance builds on the one
// before, so a step added in between shifts all the later numbers.
TEST_F(CloudhostNuvemTest, StoreCreditPaysSalesOnceAndComesBackOnce) {
  host_ = Inicia("vendas-carta.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string forma = Cria(h, "orgA", "/api/payment-method", "paymentMethod",
                                 {{"nome", "CARTA DA LOJA"}, {"tipoPagamento", "CARTA CREDITO"}});
  // orgB gets a payment method of its own, so that its refusal further down comes from the note it
  // cannot find and not from an unknown payment method.
  const std::string formaB = Cria(h, "orgB", "/api/payment-method", "paymentMethod",
                                  {{"nome", "CARTA DA LOJA"}, {"tipoPagamento", "CARTA CREDITO"}});
  const std::string idCarta =
      Cria(h, "orgA", "/api/cartacredito", "cartaCredito", {{"valor", 100}, {"obs", "devolucao"}});
  ASSERT_FALSE(forma.empty() || formaB.empty() || idCarta.empty());
  const std::string codigo = Carta(h, idCarta).value("codigo", "");
  ASSERT_FALSE(codigo.empty());
  // Builds a payment list with one entry that names the note by its code. The code is the same for
  // both organisations; only the payment method and the value change.
  auto pagamento = [&](const std::string& f, double valor) {
    return json{{"payments",
                 {{{"formaPagamentoId", f}, {"valorPago", valor}, {"cartaCreditoId", codigo}}}}};
  };

  // Eight sales of 30 paid at once with the one note of 100: three spend it,
  // the others are refused with its rule and stay open.
  std::vector<std::string> vendas;
  // The sales are created one after the other before any thread starts, so the payments are the
  // only thing that competes.
  for (int i = 0; i < 8; ++i) {
    vendas.push_back(
        Venda(h, "orgA", {{"tipo", "ped"}, {"produtos", json::array({Linha("CAFE", 1, 30)})}})
            .value("id", ""));
    ASSERT_FALSE(vendas.back().empty());
  }
  // Sized before the threads start and not changed while they run. Each thread writes its own
  // element, so the vector needs no lock.
  std::vector<Reply> pagos(vendas.size());
  std::vector<std::thread> ts;
  for (size_t i = 0; i < vendas.size(); ++i) {
    // The index is captured by value, since the loop changes i while the threads are already
    // running; everything else is shared by reference and outlives the join.
    ts.emplace_back([&, i] {
      pagos[i] =
          h.Como("orgA", "POST", "/api/pedidos/" + vendas[i] + "/payments", pagamento(forma, 30));
    });
  }
  for (auto& t : ts) t.join();
  // Which three sales win differs from run to run, so the paid ones are collected here. They stand
  // in the order of creation, not in the order they were paid.
  std::vector<std::string> pagas;
  for (size_t i = 0; i < vendas.size(); ++i) {
    if (pagos[i].status == 200) {
      pagas.push_back(vendas[i]);
      EXPECT_EQ(Corpo(pagos[i])["pedido"]["situacao"], "FECHADO");
    } else {
      // Losing the race has to be the ordinary refusal for lack of balance. A server error or some
      // other message fails the test even if the note was not overspent.
      EXPECT_EQ(pagos[i].status, 400) << pagos[i].body;
      EXPECT_TRUE(absl::StrContains(pagos[i].body, "maior que o saldo disponível"))
          << pagos[i].body;
      EXPECT_EQ(Le(h, "orgA", vendas[i]).value("situacao", ""), "PENDENTE");
    }
  }
  // Three payments take 90 of the 100 and a fourth would need 120. Fatal because the steps below
  // use the first two entries.
  ASSERT_EQ(pagas.size(), 3u) << host_->processo().Output();
  json carta = Carta(h, idCarta);
  EXPECT_DOUBLE_EQ(Numero(carta, "valorDisponivel"), 10);
  EXPECT_EQ(carta["historico"].size(), 3u) << carta.dump();

  // Another organisation does not find the note.
  const std::string vendaB =
      Venda(h, "orgB", {{"tipo", "ped"}, {"produtos", json::array({Linha("CAFE", 1, 5)})}})
          .value("id", "");
  // The 5 asked for is less than the 10 still on the note, so the balance cannot be the reason for
  // the refusal; the organisation is.
  Reply deB = h.Como("orgB", "POST", "/api/pedidos/" + vendaB + "/payments", pagamento(formaB, 5));
  EXPECT_EQ(deB.status, 400) << deB.body;
  EXPECT_TRUE(absl::StrContains(deB.body, "carta de Crédito não encontrada")) << deB.body;
  EXPECT_DOUBLE_EQ(Numero(Carta(h, idCarta), "valorDisponivel"), 10);

  // A cancelled sale gives its 30 back; a cancelled payment its own, once.
  Reply cancelada = h.Como("orgA", "POST", "/api/pedidos/cancel",
                           json{{"id", pagas[0]}, {"reason", "cliente desistiu da compra"}});
  ASSERT_EQ(cancelada.status, 200) << cancelada.body;
  // 10 left plus the 30 of the cancelled sale.
  EXPECT_DOUBLE_EQ(Numero(Carta(h, idCarta), "valorDisponivel"), 40);
  const json paga = Le(h, "orgA", pagas[1]);
  ASSERT_EQ(paga["pagamentos"].size(), 1u) << paga.dump();
  const std::string rota = absl::StrCat("/api/pedidos/", pagas[1], "/payments/",
                                        paga["pagamentos"][0].value("id", ""), "/cancel");
  const json motivo = {{"reason", "pagamento lancado errado"}};
  Reply estornado = h.Como("orgA", "POST", rota, motivo);
  ASSERT_EQ(estornado.status, 200) << estornado.body;
  EXPECT_EQ(Corpo(estornado)["pedido"]["situacao"], "PENDENTE");
  // The very same request again. If it gave the value back a second time the balance below would
  // be 100 and not 70, and the history would have a sixth entry.
  Reply outraVez = h.Como("orgA", "POST", rota, motivo);
  EXPECT_NE(outraVez.status, 200) << outraVez.body;
  EXPECT_TRUE(absl::StrContains(outraVez.body, "Pagamento já cancelado")) << outraVez.body;
  carta = Carta(h, idCarta);
  EXPECT_DOUBLE_EQ(Numero(carta, "valorDisponivel"), 70);
  // Three uses followed by two returns. The returns are appended as uses of -30, leaving the
  // original entries in place, which is why they are found at positions 3 and 4.
  ASSERT_EQ(carta["historico"].size(), 5u) << carta.dump();
  EXPECT_DOUBLE_EQ(Numero(carta["historico"][3], "valorUtilizado"), -30);
  EXPECT_DOUBLE_EQ(Numero(carta["historico"][4], "valorUtilizado"), -30);

  // A discount above the company's limit is paid only once its release is
  // granted in the organisation's approval store.
  ASSERT_EQ(
      h.Como("orgA", "POST", "/api/config",
             json{{"config",
                   {{"nome", "EMPRESA A"},
                    {"vendas", {{"descontoMaximo", 10}, {"descontoLiberacaoPeloPedido", true}}}}}})
          .status,
      200);
  const std::string dinheiro = Cria(h, "orgA", "/api/payment-method", "paymentMethod",
                                    {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}});
  // Leaves out vendas.pedido.desconto_libera, the permission the registered type asks for, so a
  // payment made with this list has to depend on a release.
  const std::string vendedor = "vendas.pedido.cria,vendas.pedido.consulta,vendas.pedido.pagamento";
  Reply comDesconto = h.Como("orgA", "POST", "/api/pedidos",
                             json{{"pedido",
                                   {{"tipo", "ped"},
                                    {"descontoValor", 20},
                                    {"produtos", json::array({Linha("CAFE", 1, 100)})}}}},
                             vendedor);
  ASSERT_EQ(comDesconto.status, 200) << comDesconto.body;
  // A discount of 20 on 100 is 20%, twice the limit of 10. The sale is still accepted and only
  // marked as needing a release; the refusal comes when it is paid.
  const json descontada = Corpo(comDesconto)["pedido"];
  const std::string idDesconto = descontada.value("id", "");
  EXPECT_TRUE(descontada.value("liberacaoNecessaria", false)) << descontada.dump();
  // Pays the exact remainder, 100 less the discount of 20, so the sale closes as soon as the
  // payment is let through.
  const json recebe = {{"payments", {{{"formaPagamentoId", dinheiro}, {"valorPago", 80}}}}};
  // The same request is sent three times. Only the rows in the approval table change between the
  // attempts, so they alone explain the different answers.
  auto recebeDesconto = [&] {
    return h.Como("orgA", "POST", "/api/pedidos/" + idDesconto + "/payments", recebe, vendedor);
  };
  auto pool = dao::postgres::Pool::Novo(srv_->Dsn(banco_));
  // Writes an approved release straight into the table. The values are spliced into the statement,
  // so none may contain a single quote. The lambda has to return void for ASSERT_TRUE to compile,
  // and a failure leaves the lambda, not the test.
  auto libera = [&](const std::string& org, const std::string& id) {
    const json doc = {{"id", id},
                      {"type", "vendas.pedido.desconto_pedido"},
                      {"recordId", idDesconto},
                      {"status", "STATUS_APPROVED"},
                      {"scope", {{"documento", 20}, {"limite", 10}, {"percentual", 20}}},
                      {"createdAt", "2026-12-17T10:00:00Z"}};
    auto st =
        pool->Exec(Context(), absl::StrCat("INSERT INTO approval (id, tenant_id, doc) VALUES ('",
                                           id, "', '", org, "', '", doc.dump(), "'::jsonb)"));
    ASSERT_TRUE(st.ok()) << st.status();
  };
  auto pedeLiberacao = [&](const Reply& r) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, "tem desconto acima do limite de 10%")) << r.body;
    EXPECT_TRUE(absl::StrContains(r.body, "vendas.pedido.desconto_pedido")) << r.body;
  };
  pedeLiberacao(recebeDesconto());
  // This row names the right sale, type and status and differs only in its organisation, so the
  // refusal that follows shows the organisation is part of the match.
  libera("orgB", "liberacao-de-b");
  pedeLiberacao(recebeDesconto());
  libera("orgA", "liberacao-de-a");
  Reply liberada = recebeDesconto();
  ASSERT_EQ(liberada.status, 200) << liberada.body;
  EXPECT_EQ(Corpo(liberada)["pedido"]["situacao"], "FECHADO");
}

TEST_F(CloudhostNuvemTest, PriceTablesQuickProductsBillingsAndOnlineCancels) {
  const char* addr = std::getenv("DV_TEST_REDIS_ADDR");
  // Redis is optional: without an address the settings stay empty and the host starts without
  // them, and the one step that needs a kept answer is skipped at the end of the quick products.
  const auto redis = cloudhost_e2e::LeRedisDoTeste(addr != nullptr ? addr : "");
  std::map<std::string, std::string> ajustes;
  if (redis) {
    ajustes = {{"CACHE_REDIS_ENABLED", "true"},
               {"CACHE_REDIS_HOST", redis->host},
               {"CACHE_REDIS_PORT", redis->porta},
               {"ENV", absl::StrCat("vendas-rapidos-", getpid())}};
  }
  host_ = Inicia("vendas-precos.log", {}, ajustes);
  if (HasFatalFailure()) return;
  const Host& h = *host_;

  // A registered table of 10% off the cash price, applied by itself to one
  // customer's documents.
  const std::string cliente =
      Cria(h, "orgA", "/api/pessoas", "person",
           {{"name", "ana vip"}, {"tags", json::array({{{"value", "customer"}}})}});
  // Two prices on purpose: 10 in cash and 12 on term. The table takes 10% off the cash price, so
  // 9, 10 and 12 tell which rule priced a line.
  const std::string produto =
      Cria(h, "orgA", "/api/produtos", "produto",
           {{"nome", "Cafe"}, {"un", "UN"}, {"valorUnitario", 10}, {"precoVendaAprazo", 12}});
  ASSERT_FALSE(cliente.empty() || produto.empty());
  const std::string tabela = Cria(h, "orgA", "/api/tabelaprecos", "tabelaPreco",
                                  {{"nome", "CLIENTES VIP"},
                                   {"situacao", "SITUACAO_ATIVO"},
                                   {"base", "BASE_AVISTA"},
                                   {"ajustePercentual", -10},
                                   {"aplicacao", "APLICACAO_AUTOMATICA"},
                                   {"clientes", {{{"clienteId", cliente}}}}});
  ASSERT_FALSE(tabela.empty());
  const json daCliente =
      Venda(h, "orgA", {{"tipo", "ped"}, {"pessoa", {{"id", cliente}, {"nome", "ANA VIP"}}}});
  // The sale was sent with the customer alone. The table's id in the answer was put there by the
  // service.
  EXPECT_EQ(daCliente.value("tabelaPreco", ""), tabela) << daCliente.dump();
  const std::string id = daCliente.value("id", "");
  // Sends only the product and a quantity, so the unit price must come from the catalogue and the
  // table: 10 less 10% is 9, and two units make the 18 of the total.
  Reply linha =
      h.Como("orgA", "POST", "/api/pedidos/" + id + "/produtos",
             json{{"parentId", id}, {"product", {{"produtoId", produto}, {"quantidade", 2}}}});
  ASSERT_EQ(linha.status, 200) << linha.body;
  json lida = Le(h, "orgA", id);
  ASSERT_EQ(lida["produtos"].size(), 1u) << lida.dump();
  EXPECT_DOUBLE_EQ(Numero(lida["produtos"][0], "valorUnitario"), 9);
  EXPECT_EQ(lida["produtos"][0].value("tabelaPreco", ""), tabela);
  EXPECT_DOUBLE_EQ(Numero(lida, "valorTotal"), 18);
  // The line starts at 9, so the switch to the term price comes first and the return to the table
  // second. In the opposite order the first step could pass without changing anything.
  struct Troca {
    std::string tabela;
    double preco;
  } trocas[] = {{"aprazo", 12}, {tabela, 9}};
  for (const auto& t : trocas) {
    Reply r = h.Como("orgA", "POST", "/api/pedidos/" + id + "/aplica-tabela-preco",
                     json{{"tabelaPreco", t.tabela}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_DOUBLE_EQ(Numero(Corpo(r)["pedido"]["produtos"][0], "valorUnitario"), t.preco)
        << t.tabela;
  }
  // Another organisation has neither the table nor its prices.
  EXPECT_EQ(h.Como("orgB", "GET", "/api/tabelaprecos/" + tabela).status, 404);
  // The same name and cash price as orgA's product but its own id, so if the foreign table were
  // applied the line would drop from 10 to 9.
  const std::string produtoB = Cria(h, "orgB", "/api/produtos", "produto",
                                    {{"nome", "Cafe"}, {"un", "UN"}, {"valorUnitario", 10}});
  const std::string deB =
      Venda(h, "orgB",
            {{"tipo", "ped"}, {"produtos", json::array({Linha("CAFE", 1, 10, produtoB)})}})
          .value("id", "");
  ASSERT_FALSE(produtoB.empty() || deB.empty());
  Reply alheia = h.Como("orgB", "POST", "/api/pedidos/" + deB + "/aplica-tabela-preco",
                        json{{"tabelaPreco", tabela}});
  EXPECT_NE(alheia.status, 200) << alheia.body;
  EXPECT_DOUBLE_EQ(Numero(Le(h, "orgB", deB)["produtos"][0], "valorUnitario"), 10);

  // The one-tap products: closed sales count for the best sellers, every
  // sale for the recent ones, a quote never.
  const std::string outro = Cria(h, "orgA", "/api/produtos", "produto",
                                 {{"nome", "Leite"}, {"un", "UN"}, {"valorUnitario", 5}});
  // Used in the quote alone. If quotes were counted, this name would turn up in one of the lists.
  const std::string doOrcamento = Cria(h, "orgA", "/api/produtos", "produto",
                                       {{"nome", "Acucar"}, {"un", "UN"}, {"valorUnitario", 4}});
  ASSERT_FALSE(outro.empty() || doOrcamento.empty());
  // These two are the only closed sales of orgA at the time of the first query; the customer's
  // sale above and the one of LEITE below stay open.
  for (int i = 0; i < 2; ++i) {
    Venda(h, "orgA",
          {{"tipo", "ped"},
           {"situacao", "FECHADO"},
           {"produtos", json::array({Linha("CAFE", 1, 10, produto)})}});
  }
  Venda(h, "orgA",
        {{"tipo", "orc"}, {"produtos", json::array({Linha("ACUCAR", 1, 4, doOrcamento)})}});
  Venda(h, "orgA", {{"tipo", "ped"}, {"produtos", json::array({Linha("LEITE", 1, 5, outro)})}});
  auto nomes = [](const json& lista) {
    std::vector<std::string> out;
    for (const json& q : lista) out.push_back(q.value("nome", ""));
    return out;
  };
  Reply rapidos = h.Como("orgA", "GET", "/api/pedidos/quick-produtos?dias=30");
  ASSERT_EQ(rapidos.status, 200) << rapidos.body;
  EXPECT_EQ(nomes(Corpo(rapidos)["maisVendidos"]), std::vector<std::string>{"CAFE"})
      << rapidos.body;
  std::vector<std::string> recentes = nomes(Corpo(rapidos)["recentes"]);
  // Sorted before comparing, so the test fixes which products are recent but not their order.
  std::sort(recentes.begin(), recentes.end());
  EXPECT_EQ(recentes, (std::vector<std::string>{"CAFE", "LEITE"})) << rapidos.body;
  // 366 is the first value above the limit. The refusal is a 400 with a message, not a period
  // silently cut to 365.
  Reply longo = h.Como("orgA", "GET", "/api/pedidos/quick-produtos?dias=366");
  EXPECT_EQ(longo.status, 400) << longo.body;
  EXPECT_EQ(Corpo(longo).value("message", ""), "O período máximo é de 365 dias");
  Reply deOutra = h.Como("orgB", "GET", "/api/pedidos/quick-produtos");
  ASSERT_EQ(deOutra.status, 200) << deOutra.body;
  // orgB has a sale of its own, but an open one, so an empty list shows both that open sales do
  // not count and that orgA's closed ones do not leak over.
  EXPECT_TRUE(Corpo(deOutra).value("maisVendidos", json::array()).empty()) << deOutra.body;
  if (redis) {
    // Kept five minutes: a sale made now is not in the answer yet.
    Venda(h, "orgA",
          {{"tipo", "ped"},
           {"situacao", "FECHADO"},
           {"produtos", json::array({Linha("LEITE", 1, 5, outro), Linha("LEITE", 1, 5, outro),
                                     Linha("LEITE", 1, 5, outro)})}});
    // The sale just made has three lines of LEITE against the two closed sales of CAFE, so a fresh
    // calculation would list LEITE. Still seeing CAFE alone means the stored answer was used; the
    // query must be the same as the first one.
    Reply guardado = h.Como("orgA", "GET", "/api/pedidos/quick-produtos?dias=30");
    ASSERT_EQ(guardado.status, 200) << guardado.body;
    EXPECT_EQ(nomes(Corpo(guardado)["maisVendidos"]), std::vector<std::string>{"CAFE"});
  }

  // The documents billed in a state: the billings' own documents.
  const std::string cobrada =
      Venda(h, "orgA", {{"tipo", "ped"}, {"obs", "cobrada"}}).value("id", "");
  // The obs text serves as each sale's label in the lists below. The third sale gets no billing
  // and must stay out of every result.
  const std::string lida2 = Venda(h, "orgA", {{"tipo", "ped"}, {"obs", "lida"}}).value("id", "");
  Venda(h, "orgA", {{"tipo", "ped"}, {"obs", "sem cobranca"}});
  ASSERT_FALSE(cobrada.empty() || lida2.empty());
  // The state is written on the billing alone, which points to its sale through originId and
  // originType. The sales themselves are not touched, so the filter has to go through the
  // billings.
  for (const auto& [origem, situacao] : std::vector<std::pair<std::string, std::string>>{
           {cobrada, "BILLING_STATUS_SENT"}, {lida2, "BILLING_STATUS_READ"}}) {
    Reply b = h.Como("orgA", "POST", "/api/billings",
                     json{{"billing",
                           {{"status", situacao},
                            {"originId", origem},
                            {"value", 10},
                            {"originType", "BILLING_ORIGIN_TYPE_PEDIDO"}}}});
    ASSERT_EQ(b.status, 200) << b.body;
  }
  // Lists the sales under a filter on the billing state; several states go in one text separated
  // by commas. The labels come back as a set, so neither order nor a repeated sale affects the
  // comparison.
  auto porStatus = [&](const std::string& org, const std::string& valores) {
    Reply r = h.Como(org, "POST", "/api/pedidos/list",
                     json{{"filter",
                           {{"conditions", json::array({{{"fieldName", "statusCobranca"},
                                                         {"operator", "IN"},
                                                         {"value", valores}}})}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<std::string> obs;
    const json lista = Corpo(r).value("pedidoList", json::array());
    for (const json& p : lista) obs.insert(p.value("obs", ""));
    return obs;
  };
  EXPECT_EQ(porStatus("orgA", "BILLING_STATUS_SENT"), std::set<std::string>{"cobrada"});
  EXPECT_EQ(porStatus("orgA", "BILLING_STATUS_SENT,BILLING_STATUS_READ"),
            (std::set<std::string>{"cobrada", "lida"}));
  EXPECT_TRUE(porStatus("orgA", "BILLING_STATUS_FAILED").empty());
  EXPECT_TRUE(porStatus("orgB", "BILLING_STATUS_SENT").empty());

  // A payment whose online transaction stands authorised waits for it.
  const std::string pix = Cria(h, "orgA", "/api/payment-method", "paymentMethod",
                               {{"nome", "PIX ONLINE"}, {"tipoPagamento", "PIX"}});
  const std::string online =
      Venda(h, "orgA", {{"tipo", "ped"}, {"produtos", json::array({Linha("CAFE", 1, 50)})}})
          .value("id", "");
  ASSERT_FALSE(pix.empty() || online.empty());
  // Tied to the sale by originId and worth its full total of 50, so that once paid it is enough to
  // close the sale.
  Reply criada = h.ComoPlataforma("orgA", "POST", "/api/transactions",
                                  json{{"transaction",
                                        {{"originId", online},
                                         {"value", 50},
                                         {"transactionId", "gw-9"},
                                         {"paymentType", "TRANSACTION_TYPE_PIX"},
                                         {"paymentMethodId", pix},
                                         {"paymentMethodName", "PIX ONLINE"}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string transacao = Corpo(criada)["transaction"]["id"];
  ASSERT_EQ(h.ComoPlataforma("orgA", "POST", "/api/transactions/" + transacao + "/simulate-payment",
                             json::object())
                .status,
            200);
  // The payment reaches the sale some time after the simulation has answered, so the sale is
  // polled for up to 20 seconds. Fatal because the payment's id is needed next.
  ASSERT_TRUE(
      Eventually([&] { return Le(h, "orgA", online).value("situacao", "") == "FECHADO"; }, 20s))
      << host_->processo().Output();
  const json quitada = Le(h, "orgA", online);
  ASSERT_EQ(quitada["pagamentos"].size(), 1u) << quitada.dump();
  const std::string cancela = absl::StrCat("/api/pedidos/", online, "/payments/",
                                           quitada["pagamentos"][0].value("id", ""), "/cancel");
  Reply recusado = h.Como("orgA", "POST", cancela, json{{"reason", "cliente pediu o estorno"}});
  EXPECT_EQ(recusado.status, 400) << recusado.body;
  EXPECT_EQ(Corpo(recusado).value("message", ""),
            "[existe uma transação autorizada para o pagamento PIX ONLINE, cancele a transação "
            "primeiro para poder cancelar o pagamento]");
  // Cancelling the whole sale would undo the same payment, so it is held back too, with a message
  // of its own about the order.
  Reply vendaRecusada = h.Como("orgA", "POST", "/api/pedidos/cancel",
                               json{{"id", online}, {"reason", "cliente pediu o estorno"}});
  EXPECT_EQ(vendaRecusada.status, 400) << vendaRecusada.body;
  EXPECT_TRUE(absl::StrContains(vendaRecusada.body, "para poder cancelar o pedido"))
      << vendaRecusada.body;
  // Once the checkout no longer holds it, the payment is taken back.
  ASSERT_EQ(h.ComoPlataforma("orgA", "DELETE", "/api/transactions/" + transacao).status, 200);
  // The same route and reason that were refused above. Only the transaction's removal lies between
  // the two, and the sale goes back to open.
  Reply estornado = h.Como("orgA", "POST", cancela, json{{"reason", "cliente pediu o estorno"}});
  ASSERT_EQ(estornado.status, 200) << estornado.body;
  EXPECT_EQ(Corpo(estornado)["pedido"]["situacao"], "PENDENTE");
}

// Two keys of the ring, as their settings write them, and their ids.
constexpr char kChaveA[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Has to differ from the first key, since the test tells by the key id which of the two sealed a
// value.
constexpr char kChaveB[] = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// How many times text appears in the host's log.
size_t Vezes(const std::string& saida, const std::string& texto) {
  // The search resumes one character after each match, so overlapping matches count too. The
  // callers expect exactly 1, which also catches a migration that ran twice in one start.
  size_t n = 0;
  for (size_t at = saida.find(texto); at != std::string::npos; at = saida.find(texto, at + 1)) ++n;
  return n;
}

// The secrets a sale keeps (its automatic charge's card token, its
// webhook's secret) are never stored in clear once a key is set: the start
// after a key is given or changed seals every document again through the
// migration registered for it, once per start, and the API keeps reading
// them. The documents of a kind are renumbered in place.
TEST_F(CloudhostNuvemTest, SalesSecretsSealedAtRestAndRenumberedInPlace) {
  // Reads the row directly from the database, past the API, because the point is what is stored
  // and not what the service shows after opening it.
  auto noBanco = [&](const std::string& id) {
    auto r = dao::postgres::Pool::Novo(srv_->Dsn(banco_))
                 ->Exec(Context(),
                        absl::StrCat("SELECT doc::text FROM venda_pedido WHERE id = '", id, "'"));
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? json::parse(r->Primeiro(), nullptr, false) : json();
  };
  // The card token and the first webhook's secret as stored ("" for none).
  auto segredos = [&](const std::string& id) {
    // Missing keys fall back to empty objects and lists, so a sale without a charge or webhooks
    // gives empty texts. The test relies on this for the copy, which has no webhooks.
    const json doc = noBanco(id);
    std::pair<std::string, std::string> out;
    if (!doc.is_object()) return out;
    const json cartao = doc.value("billing", json::object()).value("autoCharge", json::object());
    out.first = cartao.value("cardToken", "");
    const json ganchos = doc.value("webhooks", json::array());
    if (ganchos.is_array() && !ganchos.empty()) out.second = ganchos[0].value("secret", "");
    return out;
  };
  // Both the sale made before any key and the one made after use this same content, so one pair of
  // expected values serves for both.
  const json comSegredos = {
      {"tipo", "ped"},
      {"billing", {{"autoCharge", {{"enabled", true}, {"cardToken", "tok-cartao-1"}}}}},
      {"webhooks", {{{"url", "https://loja.example/ganchos"}, {"secret", "segredo-do-gancho"}}}}};

  // Without a key the values are kept as they came.
  host_ = Inicia("vendas-segredos-1.log");
  if (HasFatalFailure()) return;
  const std::string antigo = Venda(*host_, "orgA", comSegredos).value("id", "");
  ASSERT_FALSE(antigo.empty());
  // The starting point: it shows that the secrets are really found at these places in the row,
  // without which the later checks on sealed values would mean little.
  EXPECT_EQ(segredos(antigo),
            std::make_pair(std::string("tok-cartao-1"), std::string("segredo-do-gancho")));

  // With key A: the start seals what is stored, and new documents are
  // written sealed.
  host_ = Inicia("vendas-segredos-2.log", {}, {{"SECURITY_ENCRYPTION_KEY", kChaveA}});
  if (HasFatalFailure()) return;
  // Just one sale exists at this start, hence 1 read and 1 written again. Exactly one such line
  // must be in the log of this start.
  EXPECT_EQ(Vezes(host_->processo().Output(),
                  "1 pedidos com token de cartão ou webhook lidos, 1 regravados com a chave ativa, "
                  "0 sem organização (não cifrados)"),
            1u)
      << host_->processo().Output();
  const std::string novo = Venda(*host_, "orgA", comSegredos).value("id", "");
  ASSERT_FALSE(novo.empty());
  // The host has its keys from its own settings. This sets them in the test's process as well, so
  // that the stored values can be opened here.
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveA, {}).ok());
  const std::string idA = crypt::ActiveSecretKey()->id;
  // Two different paths lead to the same result: the older sale was sealed by the migration at
  // start, the newer one when it was written.
  for (const auto& id : {antigo, novo}) {
    const auto [cartao, gancho] = segredos(id);
    EXPECT_EQ(pedido::ChaveDoSelo(cartao), idA) << cartao;
    EXPECT_EQ(pedido::ChaveDoSelo(gancho), idA) << gancho;
    // Opening takes the organisation, the document's id and the field's name along with the value;
    // all have to be the ones it was sealed with.
    EXPECT_EQ(*pedido::AbreSegredo(cartao, "orgA", id, "billing.autoCharge.cardToken"),
              "tok-cartao-1");
    // Bound to its document: another one's field does not open it.
    EXPECT_FALSE(pedido::AbreSegredo(cartao, "orgA", id == novo ? antigo : novo,
                                     "billing.autoCharge.cardToken")
                     .ok());
    EXPECT_FALSE(pedido::AbreSegredo(cartao, "orgB", id, "billing.autoCharge.cardToken").ok());
  }
  // A copy of the sale reads its card and keeps it sealed under its own id.
  Reply clone = host_->Como("orgA", "POST", "/api/pedidos/clone", json{{"id", novo}});
  ASSERT_EQ(clone.status, 200) << clone.body;
  // Since a sealed value opens only under its own document's id, copying the stored text as it is
  // would leave the clone with a token nobody can open. It has to be opened and sealed again.
  const std::string copia = Corpo(clone)["pedido"].value("id", "");
  const std::string cartaoDaCopia = segredos(copia).first;
  EXPECT_EQ(*pedido::AbreSegredo(cartaoDaCopia, "orgA", copia, "billing.autoCharge.cardToken"),
            "tok-cartao-1");

  // With key B and A kept as previous (a list, set in the settings file):
  // everything sealed again with B.
  const std::string chaves =
      dir_.Write("chaves.yaml", absl::StrCat("security:\n  encryption:\n    key: \"", kChaveB,
                                             "\"\n    previous_keys: [\"", kChaveA, "\"]\n"));
  // The file holds the keys, so its access is limited to the owner.
  std::filesystem::permissions(
      chaves, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  host_ = Inicia("vendas-segredos-3.log", {}, {{"CONFIG_FILE", chaves}});
  if (HasFatalFailure()) return;
  // Three sales by now: the old one, the new one and the copy. The start had to open them with A,
  // now only a previous key, before sealing them with B.
  EXPECT_EQ(Vezes(host_->processo().Output(),
                  "3 pedidos com token de cartão ou webhook lidos, 3 regravados com a chave ativa"),
            1u)
      << host_->processo().Output();
  // The test's process follows the host's change of keys, with B active and A kept as previous.
  ASSERT_TRUE(crypt::ConfigureSecretKeys(kChaveB, {kChaveA}).ok());
  const std::string idB = crypt::ActiveSecretKey()->id;
  for (const auto& id : {antigo, novo, copia}) {
    const auto [cartao, gancho] = segredos(id);
    EXPECT_EQ(pedido::ChaveDoSelo(cartao), idB) << id;
    EXPECT_EQ(*pedido::AbreSegredo(cartao, "orgA", id, "billing.autoCharge.cardToken"),
              "tok-cartao-1");
    if (id == copia) continue;  // a copy carries no webhooks
    EXPECT_EQ(*pedido::AbreSegredo(gancho, "orgA", id, "webhooks.secret"), "segredo-do-gancho");
  }
  EXPECT_EQ(Le(*host_, "orgA", novo).value("id", ""), novo);
  // The keys set here are shared by the whole process, so they are cleared for the tests that run
  // after this one.
  ASSERT_TRUE(crypt::ConfigureSecretKeys("", {}).ok());

  // Renumbered in place from 100, in the order of their numbers; the next
  // sale follows; another organisation's sales keep theirs.
  const Host& h = *host_;
  // Gives the other organisation a sale whose number is compared before and after the renumbering.
  const json deB = Venda(h, "orgB", {{"tipo", "ped"}});
  auto numero = [&](const std::string& org, const std::string& id) {
    return Le(h, org, id).value("numero", 0);
  };
  // Being allowed to read sales is not enough to renumber them. This runs before the permitted
  // call, so a renumbering let through by mistake cannot hide behind its result.
  Reply semPermissao = h.Como("orgA", "POST", "/api/pedidos/renumber", json{{"startNumber", 100}},
                              "vendas.pedido.consulta");
  EXPECT_NE(semPermissao.status, 200) << semPermissao.body;
  Reply renumerada = h.Como("orgA", "POST", "/api/pedidos/renumber", json{{"startNumber", 100}});
  ASSERT_EQ(renumerada.status, 200) << renumerada.body;
  EXPECT_EQ(Corpo(renumerada).value("renumbered", 0), 3) << renumerada.body;
  // Three documents from 100 take 100, 101 and 102, so the last number is 100 + 3 - 1. The next
  // sale then gets 103, which shows that the counter moved along with the documents.
  EXPECT_EQ(Corpo(renumerada).value("lastNumber", 0), 102) << renumerada.body;
  EXPECT_EQ(numero("orgA", antigo), 100);
  EXPECT_EQ(numero("orgA", novo), 101);
  EXPECT_EQ(numero("orgA", copia), 102);
  EXPECT_EQ(Venda(h, "orgA", {{"tipo", "ped"}}).value("numero", 0), 103);
  EXPECT_EQ(numero("orgB", deB.value("id", "")), deB.value("numero", 0));
  // A closed sale keeps its number: nothing is renumbered.
  Venda(h, "orgA", {{"tipo", "ped"}, {"situacao", "FECHADO"}});
  Reply fechada = h.Como("orgA", "POST", "/api/pedidos/renumber", json{{"startNumber", 1}});
  EXPECT_EQ(fechada.status, 400) << fechada.body;
  // A single closed sale blocks the whole operation, and the message counts the documents in the
  // way.
  EXPECT_TRUE(absl::StrContains(fechada.body, "Não é possível renumerar: 1 documento(s)"))
      << fechada.body;
  // The refused request asked to start from 1. The oldest sale still having 100 shows that the
  // open ones were not renumbered before the refusal.
  EXPECT_EQ(numero("orgA", antigo), 100);
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e::registros_vendas
