/*
 * Checks the derived fields of sales documents: first the text and link functions one at a time,
 * with a fixed clock and chosen addresses, then the whole output step, both directly and through
 * the hook a service puts on its server. The print layout and the report data follow, the latter
 * against a fake catalogue that records its requests. Expected texts are compared whole, so a
 * change of wording, accent or number format shows up here.
 */
#include "apps/vendas/pedido/saida.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>

#include "apps/app/config/config.h"
#include "apps/app/enderecos.h"
#include "apps/observability/observability.h"
#include "apps/vendas/pedido/service.h"
#include "base/trace.h"
#include "dao/dummy/dummy.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using types::Time;

// Wall clock in the business zone (UTC-3).
absl::Time Em(int y, int m, int d, int h, int mi) {
  // Seconds are fixed at 0. The tests build their times here, so the expected texts do not depend
  // on the zone of the machine.
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, mi, 0), timezone::BusinessZone());
}

// Whole seconds only, which is all that the times from Em have.
void Marca(google::protobuf::Timestamp* ts, absl::Time t) {
  ts->set_seconds(absl::ToUnixSeconds(t));
}

// Each test sets just the addresses it is about; an empty string is stored for the rest.
std::shared_ptr<const app::EnderecosPublicos> Hosts(const std::string& host, const std::string& api,
                                                    const std::string& front) {
  config::ConfigModel cfg;
  cfg.SetText("host", host);
  cfg.SetText("apiHost", api);
  cfg.SetText("frontendHost", front);
  return std::make_shared<const app::EnderecosPublicos>(cfg);
}

// The clock is Tuesday's 13:00 passed in as agora, so no case depends on when the test runs.
TEST(Saida, PrevisaoDeEntrega) {
  const absl::Time agora = Em(2026, 3, 10, 13, 0);
  struct Caso {
    const char* nome;
    const char* situacao;
    absl::Time previsao;
    // Left empty when the document has no delivery time, and the field is then not set at all.
    std::optional<absl::Time> entrega;
    const char* esperado;
  };
  // The cases cover both sides of today and of the deadline. Late delivery runs from 10:00 on the
  // 1st to 12:00 on the 2nd, 26 hours, shown as 1 dia, 02h00m. The forecast at 00:30 also shows
  // that the whole first hour of the day prints without a time.
  const Caso casos[] = {
      {"falta 3 dias, só a data",
       "PENDENTE",
       Em(2026, 3, 13, 0, 0),
       {},
       "13/03/2026 (Falta 3 dias)"},
      {"atrasado 2 dias", "PENDENTE", Em(2026, 3, 8, 0, 30), {}, "08/03/2026 (atrasado em 2 dias)"},
      {"hoje ainda à frente",
       "PENDENTE",
       Em(2026, 3, 10, 15, 30),
       {},
       "10/03/2026 15:30:00 (HOJE, falta 02h30m)"},
      {"hoje já passou",
       "PENDENTE",
       Em(2026, 3, 10, 9, 15),
       {},
       "10/03/2026 09:15:00 (HOJE, atrasado em 03h45m)"},
      {"entregue com atraso", "FECHADO", Em(2026, 3, 1, 10, 0), Em(2026, 3, 2, 12, 0),
       "Entregue com atraso de 1 dia, 02h00m"},
      {"entregue antes", "FECHADO", Em(2026, 3, 5, 10, 0), Em(2026, 3, 5, 8, 0),
       "Entregue antes do prazo 02h00m"},
      {"fechado sem entrega: a data", "FECHADO", Em(2026, 3, 5, 10, 0), {}, "05/03/2026 10:00:00"},
      {"cancelado não muda", "CANCELADO", Em(2026, 3, 5, 10, 0), {}, "antes"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::pedido::Pedido d;
    d.set_situacao(c.situacao);
    // Seeded so that the cancelled case can tell an untouched text from one that was cleared or
    // rewritten.
    d.set_previsaoentregadescricao("antes");
    Marca(d.mutable_previsaoentrega(), c.previsao);
    if (c.entrega) Marca(d.mutable_datahoraentrega(), *c.entrega);
    OutputPrevisaoEntrega(d, Time(agora));
    EXPECT_EQ(d.previsaoentregadescricao(), c.esperado);
  }
}

TEST(Saida, Validade) {
  // Half an hour before midnight: ten past midnight is only 40 minutes away and must still count
  // as tomorrow, while 08:00 the same day is past and still reads as expiring today.
  const absl::Time agora = Em(2026, 3, 10, 23, 30);
  struct Caso {
    const char* situacao;
    absl::Time validade;
    const char* esperado;
  };
  // One row per wording: tomorrow, today, days ahead (14 - 10 = 4), yesterday, days past (10 - 5 =
  // 5), and a closed document with the date alone.
  const Caso casos[] = {
      {"PENDENTE", Em(2026, 3, 11, 0, 10), "11/03/2026 (vence amanhã)"},
      {"PENDENTE", Em(2026, 3, 10, 8, 0), "10/03/2026 (vence hoje)"},
      {"PENDENTE", Em(2026, 3, 14, 8, 0), "14/03/2026 (vence em 4 dias)"},
      {"PENDENTE", Em(2026, 3, 9, 8, 0), "09/03/2026 (vencido ontem)"},
      {"PENDENTE", Em(2026, 3, 5, 8, 0), "05/03/2026 (vencido há 5 dias)"},
      {"FECHADO", Em(2026, 3, 5, 8, 0), "05/03/2026"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    ::pedido::Pedido d;
    d.set_situacao(c.situacao);
    Marca(d.mutable_validade(), c.validade);
    OutputValidade(d, Time(agora));
    EXPECT_EQ(d.validadedescricao(), c.esperado);
  }
}

TEST(Saida, LinksDeArquivo) {
  struct Caso {
    const char* host;
    const char* api;
    const char* link;
    const char* esperado;
  };
  // The rows go through the choice of base and the shape of the link: a trailing slash on host,
  // /api cut from apiHost with and without its slash, a relative link lacking its first slash, no
  // address at all, an absolute link without /api/ that must stay, and an empty link that stays
  // empty.
  const Caso casos[] = {
      {"http://caixa:8081/", "", "/api/o1/filemanager/download/h",
       "http://caixa:8081/api/o1/filemanager/download/h"},
      {"", "https://novo.exemplo/api/", "https://velho.exemplo/api/o1/x",
       "https://novo.exemplo/api/o1/x"},
      {"", "https://novo.exemplo/api", "api/o1/x", "https://novo.exemplo/api/o1/x"},
      {"", "", "api/o1/x", "/api/o1/x"},
      {"", "", "https://velho.exemplo/api/o1/x", "/api/o1/x"},
      {"http://caixa", "", "https://cdn.exemplo/arquivo.png", "https://cdn.exemplo/arquivo.png"},
      {"http://caixa", "", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(NormalizeFileManagerLink(c.link, *Hosts(c.host, c.api, "")), c.esperado);
  }
}

// Gives the tests file links on one host and pages on another, so a link built from the wrong
// address would be noticed.
class SaidaComServico : public ::testing::Test {
 protected:
  std::shared_ptr<const app::EnderecosPublicos> enderecos_ =
      Hosts("http://caixa:8081", "", "http://tela");
};

// The output hook is the service's: a server no service was built over
// leaves documents as stored; the service built over it sets the hook.
TEST_F(SaidaComServico, SemServicoNadaAcontece) {
  auto server =
      NewPedidoServer(std::make_shared<dao::dummy::DummyCrud>(::pedido::Pedido::descriptor()));
  ASSERT_TRUE(server.ok()) << server.status();
  ::pedido::Pedido d;
  // A wrong number on purpose: it stays 7 while no hook is set and becomes 1 once the service has
  // been built.
  d.add_produtos()->set_numero_item(7);
  server->shared()->OutputParse(Context(), d);
  EXPECT_EQ(d.produtos(0).numero_item(), 7);
  EXPECT_FALSE(d.has_transactions_online());
  // Building the service is what installs the hook on the shared server; the same server object is
  // read again below.
  auto s = Service::New({.PedidoServer = server->shared(), .enderecos = enderecos_});
  d.set_id("p1");
  server->shared()->OutputParse(Context(), d);
  EXPECT_EQ(d.produtos(0).numero_item(), 1);
  // The context has no organization, so its segment in the link is empty.
  EXPECT_EQ(d.transactions_online().checkout_url(), "http://tela//checkout/p1");

  // The hooks hold the service weakly: once it is gone, reading still
  // writes the links and a create is refused.
  std::weak_ptr<Service> fraco = s;
  s.reset();
  ASSERT_TRUE(fraco.expired());
  ::pedido::Pedido outro;
  outro.set_id("p2");
  // Run with the service gone to show that the input hook tolerates it; the refusal is left to
  // Create.
  server->shared()->InputParse(Context(), outro);
  server->shared()->OutputParse(Context(), outro);
  EXPECT_EQ(outro.transactions_online().checkout_url(), "http://tela//checkout/p2");
  ::pedido::CreatePedidoRequest req;
  *req.mutable_pedido() = outro;
  auto criado = server->shared()->Create(Context(), req);
  // Unavailable with its own message, so the caller can tell a closed service from a rejected
  // document.
  EXPECT_EQ(criado.status().code(), absl::StatusCode::kUnavailable) << criado.status();
  EXPECT_EQ(criado.status().message(), kServicoEncerrado);
}

TEST_F(SaidaComServico, DocumentoCompleto) {
  ::pedido::Pedido d;
  // The document is built so that every step has something to do: stored line numbers that are
  // wrong or missing, a measured product with an unmeasured component, both start and delivery
  // times, a discount, and files with an id, with a hash and with neither.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(R"({
    "id":"p1","situacao":"PENDENTE","valorTotal":80,"valorTotalPago":30,
    "previsaoEntrega":"2020-01-01T10:00:00Z","dataHoraInicio":"2020-01-01T10:00:00Z","dataHoraEntrega":"2020-01-02T12:05:00Z",
    "produtos":[{"nome":"PISO","numero_item":7,"comprimento":2.5,"largura":1.2,"medida":3,
                 "composicao":[{"nome":"REJUNTE"}]},{"nome":"B","numero_item":2},{"nome":"C"}],
    "servicos":[{"numero_item":5},{}],
    "descontoAplicado":{"descontoId":"d1","descontoNome":"Black","valor":1234.5},
    "files":[{"id":"f1"},{"id":"f2","file_hash":"h2"},{}]
  })",
                                                          &d)
                  .ok());
  org::Org o;
  o.set_id("o1");
  auto ctx = models::SetOrgInContext(Context(), &o);
  OutputParser(ctx, *enderecos_, d);
  EXPECT_EQ(d.transactions_online().checkout_url(), "http://tela/o1/checkout/p1");
  // The debt is the total less what was paid, 80 - 30.
  EXPECT_EQ(d.divida(), 50);
  EXPECT_EQ(d.produtos(0).numero_item(), 1);
  EXPECT_EQ(d.produtos(1).numero_item(), 2);
  EXPECT_EQ(d.produtos(2).numero_item(), 3);
  EXPECT_EQ(d.servicos(0).numero_item(), 1);
  EXPECT_EQ(d.servicos(1).numero_item(), 2);
  EXPECT_EQ(d.produtos(0).descricao(), "PISO (2,5m x 1,2m = 3m)");
  // The component has no length, so its description is just the name, although its parent is
  // measured.
  EXPECT_EQ(d.produtos(0).composicao(0).descricao(), "REJUNTE");
  EXPECT_EQ(d.produtos(1).descricao(), "B");
  // From 10:00 on the 1st to 12:05 on the 2nd is 26 hours and 5 minutes.
  EXPECT_EQ(d.tempodecorrido(), "1 dia, 02h05m");
  // The document is pending and overdue, so a forecast text was written first; the elapsed time
  // then cleared it.
  EXPECT_EQ(d.previsaoentregadescricao(), "");
  EXPECT_EQ(d.confirmation_receipt().url(), "http://tela/portal/o1/confirmar-recebimento/p1");
  EXPECT_EQ(d.files(0).link(), "http://caixa:8081/api/o1/filemanager/download/f1");
  // This file has an id and a hash, and the hash goes into the link.
  EXPECT_EQ(d.files(1).link(), "http://caixa:8081/api/o1/filemanager/download/h2");
  EXPECT_EQ(d.files(2).link(), "");
  EXPECT_EQ(d.descontoaplicadoscaption(),
            "Desconto automático 'Black' aplicado com o valor de R$ 1.234,50");
}

// Without an organization the two links behave differently: the confirmation link keeps its stored
// value, while the checkout link is written anyway.
TEST_F(SaidaComServico, SemOrganizacaoOLinkDeConfirmacaoFica) {
  ::pedido::Pedido d;
  d.set_id("p1");
  d.mutable_confirmation_receipt()->set_url("guardado");
  d.add_files()->set_id("f1");
  OutputParser(Context(), *enderecos_, d);
  EXPECT_EQ(d.confirmation_receipt().url(), "guardado");
  // The file has an id but no organization to put in the path, so no link is made.
  EXPECT_EQ(d.files(0).link(), "");
  EXPECT_EQ(d.transactions_online().checkout_url(), "http://tela//checkout/p1");
}

TEST(Saida, DadosParaImpressao) {
  ::pedido::Pedido d;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(R"({"id":"p1","tipo":"os","os":{"modelo":"X"},
      "pessoa":{"nome":"AVULSO"},"pedidosVinculados":[{"clienteNome":"ANA"}],
      "produtos":[{"id":"l1","composto":true,"composicao":[{"id":"k"}]},{"id":"l2","descontoValor":2}]})",
                                                  &d)
          .ok());
  // Called on its own, without OutputParser before it, so the blanks below come from this step
  // alone.
  ParseModelToMrtFormat(d);
  EXPECT_EQ(d.produtos(0).compostostring(), "true");
  // The first product has no discount and gets -1; the second keeps its 2.
  EXPECT_EQ(d.produtos(0).descontovalor(), -1);
  EXPECT_EQ(d.produtos(0).pedidoid(), "p1");
  EXPECT_EQ(d.produtos(0).composicao(0).pedidoid(), "p1");
  EXPECT_EQ(d.produtos(0).composicao(0).pedidoprodutoid(), "l1");
  EXPECT_EQ(d.produtos(1).compostostring(), "false");
  EXPECT_EQ(d.produtos(1).descontovalor(), 2);
  EXPECT_EQ(d.pedidosvinculados(0).clientenome(), "ANA");
  EXPECT_EQ(d.pedidosvinculados(0).clientecpfcnpj(), " ");
  EXPECT_EQ(d.pedidosvinculados(0).origemnumero(), " ");
  // The stored name "AVULSO" is replaced because the customer has no id.
  EXPECT_EQ(d.pessoa().nome(), " ");
  EXPECT_EQ(d.obs(), " ");
  EXPECT_EQ(d.previsaoentregadescricao(), " ");
  EXPECT_EQ(d.os().modelo(), "X");
  // Fields missing from the service order become a space, while modelo above keeps its value.
  EXPECT_EQ(d.os().km(), " ");
  EXPECT_EQ(d.os().parecertecnico(), " ");

  ::pedido::Pedido balcao;
  ParseModelToMrtFormat(balcao);
  EXPECT_FALSE(balcao.has_pessoa());  // a counter sale gets no customer block
}

}  // namespace
}  // namespace dv::pedido

namespace dv::pedido {
namespace {

// The catalogue knows the category and maker of "a1" only; counts its calls.
struct FakeDadosDeProduto : ProductClient {
  // Requests in order, recorded before falha is checked, so failed calls count too.
  std::vector<::produto::GetProductsAdditionalDataRequest> pedidos;
  // Affects GetProductsAdditionalData only.
  absl::Status falha;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest&) override {
    // An empty answer: the interface requires this method, and the report does not use it.
    return ::produto::ListProdutoResponse();
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest& r) override {
    pedidos.push_back(r);
    if (!falha.ok()) return falha;
    ::produto::GetProductsAdditionalDataResponse out;
    // Answers with a1 whatever was asked, so any other product is one the catalogue does not know.
    auto& a1 = (*out.mutable_additional_data())["a1"];
    a1.set_product_name("ARROZ");
    a1.set_category_id("c1");
    a1.set_category_name("GRAOS");
    a1.set_manufacturer_id("m1");
    a1.set_manufacturer_name("TIO");
    return out;
  }
};

TEST(Saida, DadosDoRelatorio) {
  auto catalogo = std::make_shared<FakeDadosDeProduto>();
  // Built directly with just a catalogue, which is all the report needs from a service.
  Service s({.productClient = catalogo});
  std::vector<::pedido::Pedido> docs(2);
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"d1","pessoa":{"id":"c1"},"otica":{"receita":{}},"farmacia":{"receita":{"numeroNotificacao":"r"}},"cashbackAplicado":{"cashbackId":"k"},
                      "transactions_online":{"checkout_url":"http://pagar","max_installments":2},
                      "produtos":[{"id":"l1","produtoId":"a1"},{"id":"l2","produtoId":"b2"},{"id":"l3"}]})",
          &docs[0])
          .ok());
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"d2","pessoa":{"id":"c2"},"produtos":[{"id":"l4","produtoId":"a1"}]})", &docs[1])
          .ok());
  // docs is copied into the call, so it keeps its private blocks and can be used again below. Only
  // c1 has a person kind in the map.
  auto r = OutputReportData(s, Context(), docs, {{"c1", "Cliente VIP"}});
  ASSERT_TRUE(r.ok()) << r.status();
  // One request, each product once.
  ASSERT_EQ(catalogo->pedidos.size(), 1u);
  // a1 is in both documents and goes out once; l3 has no product id and adds nothing. The order is
  // that of first appearance.
  EXPECT_EQ(std::vector<std::string>(catalogo->pedidos[0].product_ids().begin(),
                                     catalogo->pedidos[0].product_ids().end()),
            (std::vector<std::string>{"a1", "b2"}));
  ASSERT_EQ(r->size(), 2u);
  const auto& a = (*r)[0];
  EXPECT_EQ(a.pedido.id(), "d1");
  EXPECT_EQ(a.pessoaTipo, "Cliente VIP");
  EXPECT_FALSE(a.pedido.has_otica());
  EXPECT_FALSE(a.pedido.has_farmacia());
  EXPECT_FALSE(a.pedido.has_cashbackaplicado());
  EXPECT_EQ(a.pedido.transactions_online().checkout_url(), "");
  // Only the checkout link is dropped from the online payment block, and the rest of it survives.
  EXPECT_EQ(a.pedido.transactions_online().max_installments(), 2);
  ASSERT_EQ(a.produtos.size(), 3u);
  struct Esperado {
    const char* linha;
    const char* categoria;
    const char* marca;
  };
  // Category and maker are written as id|name, so a lone bar means both are empty: b2 is unknown
  // to the catalogue and l3 has no product.
  const Esperado linhas[] = {{"l1", "c1|GRAOS", "m1|TIO"}, {"l2", "|", "|"}, {"l3", "|", "|"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(linhas[i].linha);
    const auto& p = a.produtos[i];
    EXPECT_EQ(p.produto.id(), linhas[i].linha);
    EXPECT_EQ(p.categoryId + "|" + p.categoryName, linhas[i].categoria);
    EXPECT_EQ(p.brandId + "|" + p.brandName, linhas[i].marca);
  }
  const auto& b = (*r)[1];
  // c2 is not in the map, so the text is empty rather than an error.
  EXPECT_EQ(b.pessoaTipo, "");
  ASSERT_EQ(b.produtos.size(), 1u);
  EXPECT_EQ(b.produtos[0].categoryName, "GRAOS");
  EXPECT_EQ(b.produtos[0].brandName, "TIO");

  // Traced, each call is one span, ended on every way out, its failure on it.
  auto tracer = std::make_shared<trace::MemoryTracer>();
  // The tracer is shared by the whole process, so it is taken out again below before the spans are
  // read, and later calls are not recorded.
  observability::InstallTracer(tracer);
  EXPECT_TRUE(OutputReportData(s, Context(), docs, {}).ok());
  catalogo->falha = absl::UnavailableError("catálogo fora");
  // The catalogue's status comes back as it is, code and message, with no prefix added.
  EXPECT_EQ(OutputReportData(s, Context(), docs, {}).status(),
            absl::UnavailableError("catálogo fora"));
  observability::InstallTracer(nullptr);
  auto spans = tracer->spans();
  // One for the successful call and one for the failed one, in that order.
  ASSERT_EQ(spans.size(), 2u);
  for (const auto& sp : spans) EXPECT_EQ(sp.name, "vendas/pedido/outputReportData");
  EXPECT_TRUE(spans[0].errors.empty());
  EXPECT_EQ(spans[1].errors, std::vector<std::string>{"catálogo fora"});
  // The terminal has no product service.
  Service caixa;
  // The documents do have products, so the catalogue is needed here; a service built without one
  // answers with a status that says so.
  EXPECT_EQ(OutputReportData(caixa, Context(), docs, {}).status(),
            absl::InternalError(kSemCatalogoDeProdutos));
}

}  // namespace
}  // namespace dv::pedido
