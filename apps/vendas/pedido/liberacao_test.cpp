/*
 * Checks when a sale may keep a discount or a price beyond the configured limit, and when it must
 * ask for a release first. The tests call the release rules as free functions, passing a service,
 * an operator's context, a config and a document, and read the answer from the status code, its
 * message and the metadata of its error detail. Operators differ by their permissions: caixa has
 * none, libera may release discounts. Tests that need saved documents or approvals open a SQLite
 * file in a temporary directory of their own, and let go of the service and the store before they
 * close and delete it.
 */
#include "apps/vendas/pedido/liberacao.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/permissoes.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

using testing::Grupos;

// Builds the context of one user of organization 1. The organization goes in twice, as a context
// value of its own and inside the AppContext. Source stays empty here; the tests that expect a
// permission refusal on a read or a cancellation build their own context with Source set to web.
Context Operador(const std::string& user) {
  models::AppContext app;
  app.OrgId = "1";
  app.UserId = user;
  return Context()
      .WithValue(std::string("org"), std::string("1"))
      .WithValue(std::string(models::kAppContextKey), app);
}

::config::Config Limite(double pct) {
  ::config::Config c;
  // The limit is a percentage, not an amount: 10 allows 20.00 off a sale of 200.00.
  c.mutable_vendas()->set_desconto_maximo(pct);
  return c;
}

::pedido::Pedido Venda(double subtotal, double desconto, int numero = 7) {
  ::pedido::Pedido p;
  // The id is fixed, so an approval with record_id p1, or a copy saved earlier, matches whichever
  // sale a test builds. The discount percentage follows from the two amounts: 30 off 200 is 15%.
  p.set_id("p1");
  p.set_tipo("ped");
  p.set_numero(numero);
  p.set_valorsubtotal(subtotal);
  p.set_descontovalor(desconto);
  return p;
}

// Reads the metadata of the first detail alone. A status without details gives an empty map, so
// looking up a key yields an empty string and the comparison fails instead of reading past the
// end.
std::map<std::string, std::string> Metadados(const absl::Status& st) {
  auto d = grpcutil::ErrorDetails(st);
  if (d.empty()) return {};
  return {d[0].metadata().begin(), d[0].metadata().end()};
}

// Holds the permission groups and the service under test. Each test starts with a service that has
// neither a document server nor an approval store, and calls Monta again when it needs one of
// them.
class Liberacao : public ::testing::Test {
 protected:
  void SetUp() override {
    // The groups and the permission service must exist before Monta, which hands permissoes_ to
    // the sales service as it is at that moment.
    grupos_ = std::make_shared<Grupos>();
    grupos_->chaves["libera"] = {kPermissaoDescontoLibera};
    // An entry with no keys makes caixa a known user without permissions, the one the limits apply
    // to.
    grupos_->chaves["caixa"] = {};
    permissoes_ = std::make_shared<grupousuario::Service>();
    permissoes_->dao = grupos_;
    Monta();
  }
  // A sales service over server (none: rules alone) and the approval store
  // liberacoes (none: no approval found).
  void Monta(std::shared_ptr<crud::CrudServer> server = nullptr,
             std::shared_ptr<dao::Crud> liberacoes = nullptr) {
    // The new service is built before the old one is destroyed. Calling Monta with no arguments is
    // therefore also the way to drop the service's references to a server or a store.
    s_ = std::make_unique<Service>(Dependencias{.Type = kTipoPedido,
                                                .PedidoServer = server,
                                                .permissoes = permissoes_,
                                                .liberacoes = std::move(liberacoes),
                                                .tokenInterno = testing::Token()});
  }
  // Kept as a member so that a test can still change the permissions after the service was built,
  // since the permission service shares this object.
  std::shared_ptr<Grupos> grupos_;
  std::shared_ptr<grupousuario::Service> permissoes_;
  std::unique_ptr<Service> s_;
};

// The manual part is the discount given, less what a coupon and a promotion account for, and stops
// at zero.
TEST_F(Liberacao, ManualPartsLeaveOutCouponAndPromotionShares) {
  auto p = Venda(100, 10);
  p.mutable_cupomaplicado()->set_valor(10);
  // The coupon explains the whole discount: 10 - 10 = 0. With the promotion's 5 added below, 10 -
  // 10 - 5 would be -5 and is held at 0.
  EXPECT_EQ(DescontoManualDoPedido(&p), 0);
  p.mutable_descontoaplicado()->set_valor(5);  // more registered than given: never negative
  EXPECT_EQ(DescontoManualDoPedido(&p), 0);
  EXPECT_EQ(DescontoManualDoPedido(nullptr), 0);

  auto* item = p.mutable_cupomaplicado()
                   ->add_itens();  // a line-level coupon no longer counts for the document
  item->set_itemid("l1");
  item->set_servico(true);
  item->set_valor(3);
  // Now that the coupon has a line of its own, only the promotion is taken from the document's
  // discount: 10 - 5 = 5.
  EXPECT_EQ(DescontoManualDoPedido(&p), 5);
  EXPECT_EQ(DescontoManualDoItem(p, "l1", false, 4), 4);  // the service flag must match
  // The coupon gave 3 to this service line, so 1 of the 4 is manual. With a discount of 2 the
  // coupon covers more than was given, and the result is 0 again.
  EXPECT_EQ(DescontoManualDoItem(p, "l1", true, 4), 1);
  EXPECT_EQ(DescontoManualDoItem(p, "l1", true, 2), 0);
}

// The limit comes from the config unless the sale's seller has a positive one. A result of 0 means
// no limit, both for a user who may release and when there is neither a config nor a seller limit.
TEST_F(Liberacao, LimitOfTheDocument) {
  auto cfg = Limite(10);
  auto p = Venda(200, 0);
  EXPECT_EQ(DescontoMaximoPermitido(*s_, Operador("caixa"), &cfg, p), 10);
  // The seller's 15 wins over the config's 10, even though it is the more generous of the two.
  p.mutable_vendedor()->set_desconto_maximo(15);
  EXPECT_EQ(DescontoMaximoPermitido(*s_, Operador("caixa"), &cfg, p), 15);
  // Zero on the seller means not set, so the config's 10 applies again; it does not lift the
  // limit.
  p.mutable_vendedor()->set_desconto_maximo(0);
  EXPECT_EQ(DescontoMaximoPermitido(*s_, Operador("caixa"), &cfg, p), 10);
  EXPECT_EQ(DescontoMaximoPermitido(*s_, Operador("libera"), &cfg, p), 0);
  EXPECT_EQ(DescontoMaximoPermitido(*s_, Operador("caixa"), nullptr, p), 0);
  // An internal call never counts as the user who may release.
  EXPECT_FALSE(
      PodeLiberarDesconto(*s_, models::SetInternalRequest(Operador("libera"), testing::Token())));
  // A context without a user has no release permission either.
  EXPECT_FALSE(PodeLiberarDesconto(*s_, Context()));
}

// A discount exactly at the limit passes, and anything beyond it asks for a release. The refusal
// must carry enough metadata for a release to be requested: its type, the document, a label and
// the scope.
TEST_F(Liberacao, AboveTheLimitAsksForTheRelease) {
  struct Case {
    double desconto;
    bool passa;
  };
  // On a sale of 200, 20.00 is exactly 10% and passes, while 20.02 is 10.01% and does not. The
  // step is two cents because the percentages are compared with two decimals in the text and in
  // the scope.
  for (auto c : std::vector<Case>{{20.00, true}, {20.02, false}, {0, true}}) {
    SCOPED_TRACE(c.desconto);
    auto p = Venda(200, c.desconto);
    absl::Status st = ValidateDescontoMaximo(*s_, Operador("caixa"), p, 10, c.desconto, 200);
    if (c.passa) {
      EXPECT_TRUE(st.ok()) << st;
      continue;
    }
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(st.message(), "LIBERACAO_NECESSARIA");
    auto d = grpcutil::ErrorDetails(st);
    // Asserted, not just expected, because the next check indexes the first detail.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].reason(),
              "O desconto de 10,01% ultrapassa o limite de 10%. É preciso a liberação de um "
              "usuário autorizado.");
    auto md = Metadados(st);
    EXPECT_EQ(md["type"], "vendas.pedido.desconto");
    EXPECT_EQ(md["recordId"], "p1");
    EXPECT_EQ(md["recordLabel"], "Pedido nº 7");
    // The scope holds plain JSON numbers with a decimal point, while the text shown to the user
    // has a decimal comma.
    EXPECT_EQ(md["scope"], R"({"limite":10,"percentual":10.01})");
  }
  EXPECT_TRUE(
      ValidateDescontoMaximo(*s_, Operador("caixa"), Venda(200, 50), 0, 50, 200).ok());  // no limit
}

// An approval lifts the limit for its own document up to the percentage written in its scope, not
// without bound.
TEST_F(Liberacao, GrantedScopeCoversUpToItsPercentage) {
  // The process id in the name keeps test processes running at the same time apart. The directory
  // is removed first in case an earlier run with the same id left one behind.
  auto dir = fs::temp_directory_path() / ("dv_liberacao_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::Sqlite::Open((dir / "d.db").string());
  ASSERT_TRUE(db.ok());
  auto store =
      dao::sqlitejson::NewSQLDataBase(*db, "approval", ::approval::Approval::default_instance());
  ::approval::Approval a;
  // The approval counts through its type, record id, status and scope. The record id is that of
  // the sale Venda builds.
  a.set_id("a1");
  a.set_type(kLiberacaoDesconto);
  a.set_record_id("p1");
  a.set_status(::approval::STATUS_APPROVED);
  (*a.mutable_scope()->mutable_fields())["percentual"].set_number_value(15);
  ASSERT_TRUE(store->Create(Operador("caixa"), a).ok());
  // A second sales service in the same process, without the approval store,
  // finds no approval: each reads the store it was given.
  Service semLiberacoes(Dependencias{.Type = kTipoPedido, .permissoes = permissoes_});
  // The service and the local variable now share the store, so both have to let go of it before
  // the database is closed.
  Monta(nullptr, store);
  // The approved 15% of 200 is 30.00. So 29.98 (14.99%) and 30.00 pass, and 30.02 (15.01%) needs a
  // new release, though all three are above the ordinary limit of 10%.
  for (auto [desconto, passa] :
       std::vector<std::pair<double, bool>>{{29.98, true}, {30.00, true}, {30.02, false}}) {
    SCOPED_TRACE(desconto);
    EXPECT_EQ(
        ValidateDescontoMaximo(*s_, Operador("caixa"), Venda(200, desconto), 10, desconto, 200)
            .ok(),
        passa);
    // Without the store even the approved amounts are refused, as all of them exceed 10%.
    EXPECT_FALSE(ValidateDescontoMaximo(semLiberacoes, Operador("caixa"), Venda(200, desconto), 10,
                                        desconto, 200)
                     .ok());
  }
  // Teardown order matters: first the service, then the store, then the database, and the files
  // last.
  s_.reset();
  store.reset();
  (void)(*db)->Close();
  fs::remove_all(dir);
}

// A discount already saved with the document is accepted again on the next write, even above the
// limit; only a larger one is questioned. Otherwise an approved sale could not be edited without a
// second release.
TEST_F(Liberacao, StoredDiscountIsNotQuestionedAgain) {
  auto dir = fs::temp_directory_path() / ("dv_liberacao_doc_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::Sqlite::Open((dir / "d.db").string());
  ASSERT_TRUE(db.ok());
  auto store =
      dao::sqlitejson::NewSQLDataBase(*db, kColecaoPedido, ::pedido::Pedido::default_instance());
  auto server = NewPedidoServer(store);
  ASSERT_TRUE(server.ok());
  Monta(server->shared());
  auto cfg = Limite(10);
  // Written straight to the store, past the service, so that 15% can be saved under a limit of
  // 10%.
  ASSERT_TRUE(store->Create(Operador("caixa"), Venda(200, 30)).ok());  // approved before
  EXPECT_TRUE(ValidateDescontoDoDocumento(*s_, Operador("caixa"), &cfg, Venda(200, 30)).ok());
  // One cent above the saved 30 is enough to ask for the release.
  EXPECT_EQ(ValidateDescontoDoDocumento(*s_, Operador("caixa"), &cfg, Venda(200, 30.01)).message(),
            "LIBERACAO_NECESSARIA");
  // A terminal's upload is never checked; nor a document whose approval is left to the whole
  // document.
  EXPECT_TRUE(
      ValidateDescontoDoDocumento(*s_, models::SetSyncRequest(Operador("caixa"), testing::Token()),
                                  &cfg, Venda(200, 90))
          .ok());
  // With this switch on, the write lets 45% through for a plain operator, because the question is
  // asked later for the document as a whole.
  cfg.mutable_vendas()->set_desconto_liberacao_pelo_pedido(true);
  EXPECT_TRUE(ValidateDescontoDoDocumento(*s_, Operador("caixa"), &cfg, Venda(200, 90)).ok());
  // Drops the service that holds the server before the store and the database go.
  Monta();
  store.reset();
  (void)(*db)->Close();
  fs::remove_all(dir);
}

// Price variation is measured against the line's original price. Beyond the limit it is either a
// validation error or a request for release, depending on the config switches.
TEST_F(Liberacao, PriceVariation) {
  ::config::Config cfg;
  cfg.mutable_vendas()->set_limite_variacao_preco_max(10);
  ::pedido::Produto l;
  l.set_nome("CAFE");
  l.set_valorunitariooriginal(10);
  l.set_valorunitario(11.5);
  // (11.5 - 10) / 10 is 15%.
  EXPECT_EQ(VariacaoDoPreco(l), 15);
  auto p = Venda(100, 0);
  auto v = validation::Validation::NewWithContext(Operador("caixa"));
  // The returned status stays OK here: without the release switch the problem is added to the
  // validation object, so a caller has to look at both.
  ASSERT_TRUE(ValidaVariacaoPrecoUnitario(*s_, Operador("caixa"), v, &cfg, p, l).ok());
  auto erros = v.GetErrors();
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0],
            "A variação de preço do produto CAFE na venda em relação ao preço de tabela não pode "
            "ultrapassar o valor "
            "máximo em 10%. A variação informada foi de 15%.");
  // 8.5 is 15% below the original price, but only the upper limit is configured, and a lower limit
  // of 0 checks nothing.
  l.set_valorunitario(8.5);  // min limit 0: no limit
  auto v2 = validation::Validation::NewWithContext(Operador("caixa"));
  ASSERT_TRUE(ValidaVariacaoPrecoUnitario(*s_, Operador("caixa"), v2, &cfg, p, l).ok());
  EXPECT_TRUE(v2.Validated());
  // With no original price there is nothing to compare with, so the variation is 0 and not a
  // division by zero.
  l.set_valorunitariooriginal(0);
  EXPECT_EQ(VariacaoDoPreco(l), 0);

  // With the switch on, the release is asked for, by the kind of the variation.
  cfg.mutable_vendas()->set_variacao_preco_max_exige_liberacao(true);
  cfg.mutable_vendas()->set_limite_variacao_preco_min(10);
  cfg.mutable_vendas()->set_variacao_preco_exige_liberacao(true);
  // 11.2 is 12% above 10 and 8.8 is 12% below. The scope shows a positive 12 in both cases, so the
  // direction is told by the release type alone.
  for (auto [preco, tipo] : std::vector<std::pair<double, std::string>>{
           {11.2, kLiberacaoVariacaoMax}, {8.8, kLiberacaoVariacaoMin}}) {
    l.set_valorunitariooriginal(10);
    l.set_valorunitario(preco);
    auto v3 = validation::Validation::NewWithContext(Operador("caixa"));
    absl::Status st = ValidaVariacaoPrecoUnitario(*s_, Operador("caixa"), v3, &cfg, p, l);
    EXPECT_EQ(Metadados(st)["type"], tipo);
    EXPECT_EQ(Metadados(st)["scope"], R"({"limite":10,"percentual":12})");
    // The permission to release discounts also lets price variations through.
    EXPECT_TRUE(ValidaVariacaoPrecoUnitario(*s_, Operador("libera"), v3, &cfg, p, l).ok());
  }
}

// The pending text lists every reason a document needs a release, and is empty when there is none.
// Callers can use the empty text as the answer that nothing is pending.
TEST_F(Liberacao, PendingTextAndLabels) {
  ::config::Config cfg = Limite(10);
  cfg.mutable_vendas()->set_limite_variacao_preco_max(10);
  cfg.mutable_vendas()->set_variacao_preco_max_exige_liberacao(true);
  auto p = Venda(100, 0, 12);
  auto* l = p.add_produtos();
  l->set_id("l1");
  l->set_produtoid("x");
  l->set_quantidade(1);
  // The line breaks both limits at first: 20 off 100 is a 20% discount, and a price of 12 against
  // 10 is a 20% variation.
  l->set_valorsubtotal(100);
  l->set_descontovalor(20);
  l->set_valorunitariooriginal(10);
  l->set_valorunitario(12);
  EXPECT_EQ(PendenciaDoPedido(&cfg, p).texto,
            "Pedido nº 12 tem desconto acima do limite de 10% e preço fora da variação permitida");
  l->set_valorunitario(10);
  EXPECT_EQ(PendenciaDoPedido(&cfg, p).texto, "Pedido nº 12 tem desconto acima do limite de 10%");
  // With 5% off and the price back at the original, both reasons are gone.
  l->set_descontovalor(5);
  EXPECT_EQ(PendenciaDoPedido(&cfg, p).texto, "");
  // The assignment replaces the whole config, so the price settings made above are gone as well. A
  // number of 0 is left out of the label, and the limit is written with a decimal comma.
  EXPECT_EQ(PendenciaDoPedido(&(cfg = Limite(7.5)), Venda(100, 10, 0)).texto,
            "Pedido tem desconto acima do limite de 7,5%");
  EXPECT_EQ(PendenciaDoPedido(&(cfg = Limite(1500)), Venda(100, 10, 0)).texto, "");
  ::pedido::Pedido orc;
  orc.set_tipo("orc");
  // Only the type and the number make the label: a kind without a name of its own, like cart,
  // falls back to Documento, and so does a null pointer.
  EXPECT_EQ(RotuloDocumento(&orc), "Orçamento");
  EXPECT_EQ(RotuloDocumento(nullptr), "Documento");
  orc.set_tipo("cart");
  orc.set_numero(3);
  EXPECT_EQ(RotuloDocumento(&orc), "Documento nº 3");
}

// A release granted for a document covers the lines as they were when it was granted. They may
// become cheaper to the shop or disappear, but a raised quantity or amount, another product or a
// new line above the limit needs a new release.
TEST_F(Liberacao, WhatAGrantedDocumentReleaseCovers) {
  ::approval::Approval a;
  auto& f = *a.mutable_scope()->mutable_fields();
  // The document's own discount is granted apart from the lines; 0 means none was approved.
  f["documento"].set_number_value(0);
  auto* item =
      f["itens"].mutable_list_value()->add_values()->mutable_struct_value()->mutable_fields();
  (*item)["id"].set_string_value("l1");
  (*item)["servico"].set_bool_value(false);
  (*item)["percentual"].set_number_value(20);
  (*item)["produto"].set_string_value("prod");
  (*item)["quantidade"].set_number_value(2);
  (*item)["valor"].set_number_value(10);
  // The defaults repeat the product and line id of the granted line, so each case shows only what
  // differs from it.
  auto linha = [](double pct, double qtd, double valor, std::string prod = "prod",
                  std::string id = "l1") {
    return DescontoManual{id, false, pct, 0, prod, qtd, valor};
  };
  struct Case {
    const char* nome;
    std::vector<DescontoManual> itens;
    bool cobre;
  };
  // The amount is compared as well as the percentage: one cent more is refused though the
  // percentage is still 20. A line that was not granted is judged by the ordinary limit of 10%, so
  // 30% fails and 5% passes.
  const std::vector<Case> cases = {
      {"as granted", {linha(20, 2, 10)}, true},
      {"quantity up", {linha(20, 3, 10)}, false},
      {"one cent more", {linha(20, 2, 10.01)}, false},
      {"another product", {linha(20, 2, 10, "outro")}, false},
      {"discount down", {linha(16, 2, 8)}, true},
      {"line removed", {}, true},
      {"a new line above the limit", {linha(20, 2, 10), linha(30, 1, 3, "p2", "l2")}, false},
      {"a new line within the limit", {linha(20, 2, 10), linha(5, 1, 1, "p2", "l2")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(LiberacaoCobre(&a, c.itens, 0, 10), c.cobre);
  }
  // Without an approval nothing is covered, not even a document with no discount at all.
  EXPECT_FALSE(LiberacaoCobre(nullptr, {}, 0, 10));
  EXPECT_FALSE(LiberacaoCobre(&a, {}, 12, 10));  // the document's own discount was not granted
}

// With the switch on, the write applies no limit and the whole document is judged afterwards by
// AutorizaDescontoDoPedido. Operators who may release, terminal uploads and internal calls pass
// that second check.
TEST_F(Liberacao, ReleaseLeftToTheDocument) {
  // Without an approval store the document's marks follow its pending text.
  auto p = Venda(100, 20, 5);
  auto cfg = Limite(10);
  cfg.mutable_vendas()->set_desconto_liberacao_pelo_pedido(true);
  EXPECT_TRUE(LiberaPeloPedidoNaGravacao(*s_, &cfg, p));
  // 0 is the value for no limit, so the write itself accepts the 20%.
  EXPECT_EQ(DescontoMaximoNaGravacao(*s_, Operador("caixa"), &cfg, p), 0);
  absl::Status st = AutorizaDescontoDoPedido(*s_, Operador("caixa"), &cfg, p);
  ASSERT_EQ(st.message(), "LIBERACAO_NECESSARIA");
  EXPECT_EQ(grpcutil::ErrorDetails(st)[0].reason(),
            "Pedido nº 5 tem desconto acima do limite de 10%. É preciso a liberação de um usuário "
            "autorizado.");
  EXPECT_TRUE(AutorizaDescontoDoPedido(*s_, Operador("libera"), &cfg, p).ok());
  EXPECT_TRUE(AutorizaDescontoDoPedido(
                  *s_, models::SetSyncRequest(Operador("caixa"), testing::Token()), &cfg, p)
                  .ok());
  EXPECT_TRUE(AutorizaDescontoDoPedido(
                  *s_, models::SetInternalRequest(Operador("caixa"), testing::Token()), &cfg, p)
                  .ok());
  auto* pg = p.add_pagamentos();
  // A failed payment does not count. Once a payment has been posted, the release can no longer
  // wait for the document, and the write has to check the limit itself.
  pg->set_situacao("FALHA");
  EXPECT_TRUE(LiberaPeloPedidoNaGravacao(*s_, &cfg, p));
  pg->set_situacao("LANCADO");
  EXPECT_FALSE(LiberaPeloPedidoNaGravacao(*s_, &cfg, p));
  // The check applies to sales: a quote service accepts the same 20% discount.
  Service orcamentos({.Type = kTipoOrcamento});
  EXPECT_TRUE(AutorizaDescontoDoPedido(orcamentos, Operador("caixa"), &cfg, Venda(100, 20)).ok());
}

// Cancelling a sale that is already closed takes a permission of its own. Open sales, quotes and
// internal calls go without it.
TEST_F(Liberacao, CancellingAClosedSale) {
  auto p = Venda(100, 0, 7);
  p.set_situacao("FECHADO");
  ::pedido::Pedido aberto = p;
  // Copied from the closed sale, so the situation is the only difference between the two.
  aberto.set_situacao("PENDENTE");
  models::AppContext app;
  app.OrgId = "1";
  app.UserId = "caixa";
  app.Source.value = "web";
  Context web = Context()
                    .WithValue(std::string("org"), std::string("1"))
                    .WithValue(std::string(models::kAppContextKey), app);
  absl::Status st = AutorizaCancelamento(*s_, web, p);
  EXPECT_EQ(st.code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(st.message(),
            "Cancelar Pedido nº 7, que já está fechado, exige a permissão de cancelamento.");
  EXPECT_TRUE(AutorizaCancelamento(*s_, web, aberto).ok());
  Service orcamentos({.Type = kTipoOrcamento});
  EXPECT_TRUE(AutorizaCancelamento(orcamentos, web, p).ok());
  EXPECT_TRUE(AutorizaCancelamento(*s_, models::SetInternalRequest(web, testing::Token()), p).ok());
}

// The list is read by position, so reordering or inserting a type breaks these checks.
TEST_F(Liberacao, ApprovalTypesOfTheSalesService) {
  auto s = std::make_shared<Service>();
  auto tipos = TiposLiberacao(s);
  ASSERT_EQ(tipos.size(), 6u);
  EXPECT_EQ(tipos[1].Code, kLiberacaoDescontoPedido);
  // 168 hours are seven days.
  EXPECT_EQ(tipos[1].Validity, absl::Hours(168));
  EXPECT_TRUE(tipos[1].OnChange != nullptr);
  EXPECT_EQ(tipos[2].Name, "Cancelamento de venda fechada");
  EXPECT_EQ(tipos[3].PermissionCode, "vendas.pedido.cancela_pagamento");
}

// The approver gets the document's totals as labelled fields and its lines as a table, already
// formatted as text.
TEST_F(Liberacao, WhatTheApproverSees) {
  auto p = Venda(100, 5, 7);
  p.set_situacao("PENDENTE");
  p.mutable_pessoa()->set_nome("MARIA");
  p.set_tabelapreco("aprazo");
  // The value shown is the stored total. It is deliberately not 100 - 5 - 2.20 = 92.80, so a
  // recomputed total would fail the check.
  p.set_valortotal(93);
  auto* l = p.add_produtos();
  l->set_id("l1");
  l->set_codigo("789");
  l->set_nome("CAFE");
  l->set_un("UN");
  l->set_quantidade(2);
  l->set_valorunitariooriginal(10);
  l->set_valorunitario(11);
  l->set_valorsubtotal(22);
  l->set_descontovalor(2.2);
  std::vector<std::pair<std::string, std::string>> campos;
  for (const auto& f : CamposDaLiberacao(p)) campos.emplace_back(f.label(), f.value());
  EXPECT_EQ(campos,
            (std::vector<std::pair<std::string, std::string>>{{"Cliente", "MARIA"},
                                                              {"Tabela de preço", "a prazo"},
                                                              {"Valor dos itens", "R$ 100,00"},
                                                              {"Desconto nos itens", "R$ 2,20"},
                                                              {"Desconto no total", "R$ 5,00"},
                                                              {"Valor do pedido", "R$ 93,00"},
                                                              {"Situação", "PENDENTE"}}));
  auto t = ItensDaLiberacao(p);
  ASSERT_EQ(t.columns_size(), 9);
  EXPECT_TRUE(t.columns(3).numeric());
  EXPECT_FALSE(t.columns(1).numeric());
  ASSERT_EQ(t.rows_size(), 1);
  // The two closing percentages are both 10: 11 against the original 10 for the price, and 2.20
  // off 22.00 for the discount.
  EXPECT_EQ(std::vector<std::string>(t.rows(0).cells().begin(), t.rows(0).cells().end()),
            (std::vector<std::string>{"789", "CAFE", "UN", "2", "R$ 10,00", "R$ 11,00", "R$ 2,20",
                                      "10%", "10%"}));

  // A kind with a route needs its read permission; others show the label alone.
  auto snap = MontaSnapshot(*s_, Operador("caixa"), p);
  // The same user passes here without a Source and is refused below once Source is web.
  ASSERT_TRUE(snap.ok()) << snap.status();
  EXPECT_EQ(snap->Label, "Pedido nº 7");
  EXPECT_EQ(snap->Route, "/pedidos?id=p1");
  grupos_->chaves["leitor"] = {"vendas.pedido.consulta"};
  models::AppContext app;
  app.OrgId = "1";
  app.UserId = "caixa";
  app.Source.value = "web";
  Context web = Context()
                    .WithValue(std::string("org"), std::string("1"))
                    .WithValue(std::string(models::kAppContextKey), app);
  EXPECT_EQ(MontaSnapshot(*s_, web, p).status().code(), absl::StatusCode::kPermissionDenied);
  // A kind without a route answers without the read permission, and so must give away no fields.
  p.set_tipo("cart");
  auto carrinho = MontaSnapshot(*s_, web, p);
  ASSERT_TRUE(carrinho.ok());
  EXPECT_EQ(carrinho->Route, "");
  EXPECT_TRUE(carrinho->Fields.empty());
  // Query encoding turns a space into a plus sign and a slash into %2F, so an id cannot break the
  // route it is put in.
  EXPECT_EQ(EscapaConsulta("a b/c"), "a+b%2Fc");
}

// MarcaLiberacao copies the state of an approval onto its document. The three cases run on the
// same saved sale, so each status must also clear the marks of the one before it.
TEST_F(Liberacao, ApprovalStatusChangesMarkTheDocument) {
  auto dir = fs::temp_directory_path() / ("dv_liberacao_marca_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto db = db::Sqlite::Open((dir / "d.db").string());
  ASSERT_TRUE(db.ok());
  auto store =
      dao::sqlitejson::NewSQLDataBase(*db, kColecaoPedido, ::pedido::Pedido::default_instance());
  Monta(NewPedidoServer(store)->shared());
  auto p = Venda(100, 30);
  p.set_obs("intocado");
  ASSERT_TRUE(store->Create(Operador("caixa"), p).ok());
  struct Case {
    ::approval::Status status;
    bool pendente, recusada, necessaria;
  };
  // Pending and rejected both leave the release necessary; an approval clears all three marks.
  for (auto c : std::vector<Case>{{::approval::STATUS_PENDING, true, false, true},
                                  {::approval::STATUS_REJECTED, false, true, true},
                                  {::approval::STATUS_APPROVED, false, false, false}}) {
    ::approval::Approval a;
    a.set_record_id("p1");
    a.set_status(c.status);
    ASSERT_TRUE(MarcaLiberacao(*s_, Operador("caixa"), a).ok());
    // Read back from the store, to see what was saved. The observation checks that the rest of the
    // document survives the update.
    auto lido = store->Get(Operador("caixa"), "p1");
    ASSERT_TRUE(lido.ok() && *lido);
    const auto& d = static_cast<const ::pedido::Pedido&>(**lido);
    EXPECT_EQ(d.liberacao_pendente(), c.pendente);
    EXPECT_EQ(d.liberacao_recusada(), c.recusada);
    EXPECT_EQ(d.liberacao_necessaria(), c.necessaria);
    EXPECT_EQ(d.obs(), "intocado");
  }
  ::approval::Approval outra;
  outra.set_record_id("nenhum");
  // An unknown document is an error when marking and when taking the discount snapshot, while
  // SnapshotDocumento answers OK with an empty label.
  EXPECT_EQ(MarcaLiberacao(*s_, Operador("caixa"), outra).code(), absl::StatusCode::kInternal);
  EXPECT_EQ(DocumentoDaLiberacao(*s_, Operador("caixa"), "nenhum").status().message(),
            "Documento da liberação não encontrado");
  auto vazio = SnapshotDocumento(*s_, Operador("caixa"), "nenhum");
  ASSERT_TRUE(vazio.ok());
  EXPECT_EQ(vazio->Label, "");
  EXPECT_EQ(SnapshotDescontoDoPedido(*s_, Operador("caixa"), "nenhum").status().code(),
            absl::StatusCode::kNotFound);
  auto snap = SnapshotDescontoDoPedido(*s_, Operador("caixa"), "p1");
  ASSERT_TRUE(snap.ok()) << snap.status();
  // 30 off 100 gives 30 for the document. There are no lines, and the limit is 0 because the
  // fixture sets no configuration.
  EXPECT_EQ(approval::EscopoEmTexto(snap->Scope),
            R"({"documento":30,"itens":[],"limite":0,"percentual":30})");
  Monta();
  store.reset();
  (void)(*db)->Close();
  fs::remove_all(dir);
}

TEST_F(Liberacao, PendingApprovalListWithoutAStore) {
  // Without an approval store the answer is an empty list and not an error.
  auto resp = ListPendingApproval(*s_, Operador("caixa"), {});
  ASSERT_TRUE(resp.ok());
  EXPECT_TRUE(resp->ids().empty());
}

}  // namespace
}  // namespace dv::pedido
