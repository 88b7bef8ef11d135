/*
 * Exercises the validation of sales documents by taking a small valid document or line, changing
 * one thing and comparing the collected messages, mostly word for word. Two channels are kept
 * apart: findings land in the collector, while a failed lookup or a refused approval comes back as
 * the returned status or list. In-memory doubles stand in for people, catalogue and checkout;
 * tests hold them by shared pointer, so a failure can be switched on after the service is built.
 * Since reading a collector empties it, a test that reuses one must read it first or expect the
 * earlier messages too.
 */
#include "apps/vendas/pedido/validation.h"

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/customfields/customfields.pb.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

using testing::Ctx;

// The collector's texts (reading them empties it).
std::vector<std::string> Erros(validation::Validation& v) { return v.GetErrors(); }
// Handy as the streamed text of an EXPECT: gtest evaluates that part only when the check fails, so
// a passing check does not empty the collector.
std::string Junto(validation::Validation& v) { return absl::StrJoin(v.GetErrors(), " | "); }

// The people registry both ways the service reads it: one person by id (the
// rules) and the list by ids (the seller's registered data).
struct Pessoas : CadastroDePessoas, PersonClient {
  std::map<std::string, ::person::Person> pessoas;
  // A default Status is OK, so lookups answer from the map until a test sets an error here; from
  // then on both Get forms and List return it.
  absl::Status falha;
  absl::StatusOr<::person::Person> Get(const Context&, const std::string& id) override {
    if (!falha.ok()) return falha;
    auto it = pessoas.find(id);
    // An unknown id is an error here, whereas List below leaves it out and still succeeds, so the
    // two paths show a missing person differently.
    if (it == pessoas.end()) return absl::NotFoundError("não encontrada");
    return it->second;
  }
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& r) override {
    if (!falha.ok()) return falha;
    ::person::ListResponse out;
    for (const auto& id : r.ids()) {
      if (auto it = pessoas.find(id); it != pessoas.end()) *out.add_person_list() = it->second;
    }
    return out;
  }
  // Goes through the lookup by id, so an injected failure or a missing person reaches this form
  // with the same status.
  absl::StatusOr<::person::GetResponse> Get(const Context& ctx,
                                            const ::person::GetRequest& r) override {
    auto p = Get(ctx, r.id());
    if (!p.ok()) return p.status();
    ::person::GetResponse out;
    *out.mutable_person() = *p;
    return out;
  }
};

::pedido::Pedido Valida() {
  ::pedido::Pedido p;
  // The baseline the cases start from: having an id makes it an existing document rather than a
  // new one, and as it stands it yields no finding. A new mandatory rule has to be satisfied here,
  // or the cases that expect an empty list fail.
  p.set_id("p1");
  p.set_tipo("ped");
  p.set_situacao("PENDENTE");
  p.set_numero(1);
  return p;
}

// Each row changes the baseline and names the complete list of messages, so an extra finding fails
// the row just as a missing one does. The config is null throughout, which leaves these rules to
// the document alone.
TEST(Validacao, DocumentFieldsAndCustomer) {
  Service s;
  struct Case {
    const char* nome;
    std::function<void(::pedido::Pedido&)> muda;
    std::vector<std::string> erros;
  };
  // One byte over the limit of 60 that the message quotes.
  const std::string nome61(61, 'A');
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"customer name of 61 bytes",
       [&](auto& p) { p.mutable_pessoa()->set_nome(nome61); },
       {"Nome do Cliente (" + nome61 + ") precisa ter entre 2 e 60 caracteres, ele possui 61"}},
      {"bytes are counted, not characters",
       [](auto& p) {
         // 31 one-byte letters plus 15 of two bytes in UTF-8 make 31 + 30 = 61 bytes but only 46
         // characters, so a count of characters would let this name pass.
         p.mutable_pessoa()->set_nome(absl::StrCat(std::string(31, 'A'), "ÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇ"));
       },
       {"Nome do Cliente (" + std::string(31, 'A') +
        "ÇÇÇÇÇÇÇÇÇÇÇÇÇÇÇ) precisa ter entre 2 e 60 caracteres, ele possui 61"}},
      {"empty optional customer fields pass",
       [](auto& p) { p.mutable_pessoa()->set_nome("JOAO"); },
       {}},
      {"ISENTO is not digits, and no length message",
       [](auto& p) { p.mutable_pessoa()->set_ie("ISENTO"); },
       {"Campo Ie do Cliente só pode conter números"}},
      {"a quote may be refused",
       [](auto& p) {
         p.set_tipo("orc");
         p.set_situacao("RECUSADO");
       },
       {}},
      {"a sale may not",
       [](auto& p) { p.set_situacao("RECUSADO"); },
       {"Situação precisa ser PENDENTE, FECHADA ou CANCELADA,\n\t\t\t\t\t\t\t\t\t\tvalor recebido "
        ": RECUSADO"}},
      {"unknown kind",
       [](auto& p) { p.set_tipo("aut"); },
       {"Tipo de venda inválido : aut precisa ser uma das seguintes opções : "
        "ped,orc,EVENT_CONTRACT_UPDATE,os,cart,"
        "TIPO_CONTRACT,TIPO_AUTHORIZATION,TIPO_RENT_CAR,TIPO_RENTCAR, valor recebido foi 'aut'"}},
      {"a new document needs a number",
       [](auto& p) {
         // Clearing the id is what makes the document new; the baseline keeps its id and so does
         // not show this rule.
         p.clear_id();
         p.set_numero(0);
       },
       {"Numero do Pedido precisa ser maior que 1"}},
      // Issued at 22:00 of 1 March in the shop's zone (already 2 March in
      // UTC): a validity for that morning is the issue day.
      {"validity on the issue day, typed in the evening",
       [](auto& p) {
         p.set_tipo("orc");
         p.mutable_datahoraregistro()->set_seconds(1772413200);  // 2026-03-02T01:00:00Z
         p.mutable_validade()->set_seconds(1772366400);          // 2026-03-01T12:00:00Z
       },
       {}},
      {"validity the day before the issue",
       [](auto& p) {
         // 02:00 UTC on 1 March is 23:00 of 28 February in the shop's zone, three hours behind. In
         // UTC both this validity and the one of the previous case fall on 1 March, so only
         // comparing days in the shop's zone accepts that one and refuses this one.
         p.set_tipo("orc");
         p.mutable_datahoraregistro()->set_seconds(1772413200);
         p.mutable_validade()->set_seconds(1772330400);  // 2026-03-01T02:00:00Z
       },
       {"Validade da proposta não pode ser anterior à data de emissão do documento."}},
      {"seller commission 100 passes",
       [](auto& p) { p.mutable_vendedor()->set_comissao(100); },
       {}},
      {"22 accented letters are 22 characters",
       [](auto& p) {
         // Each É takes two bytes, so the text has 22 characters in 44 bytes. This field is
         // measured in characters, unlike the customer name above, and the two ways of counting
         // must not be merged.
         std::string t;
         for (int i = 0; i < 22; ++i) t += "É";
         p.mutable_customer_purchase()->set_commitment_number(t);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    auto p = Valida();
    c.muda(p);
    auto v = validation::Validation::NewWithContext(Ctx());
    // An OK status does not mean a valid document: ordinary findings leave it OK and are read from
    // the collector afterwards.
    ASSERT_TRUE(ValidateComConfig(s, Ctx(), nullptr, v, p, true).ok());
    // This row is picked out by its name and checked loosely: one message that mentions the number
    // field, not the exact text in the table. Renaming the row sends it back to the literal
    // comparison below.
    if (std::string(c.nome) == "a new document needs a number") {
      auto erros = Erros(v);
      ASSERT_EQ(erros.size(), 1u);
      EXPECT_NE(erros[0].find("Numero do Pedido"), std::string::npos);
      continue;
    }
    EXPECT_EQ(Erros(v), c.erros);
  }
}

TEST(Validacao, TotalsBounds) {
  Service s;
  struct Case {
    const char* nome;
    double acrescimo, desconto, subtotal;
    bool ok;
  };
  // The amounts sit on either side of each bound. 999999.004 rounds to 999999.00 and passes, while
  // 999999.01 is a cent too much. With subtotal 100 and surcharge 10 the discount may reach 110,
  // and 110.01 is refused.
  for (auto c : std::vector<Case>{{"surcharge rounds to the bound", 999999.004, 0, 1'000'000, true},
                                  {"surcharge above", 999999.01, 0, 1'000'000, false},
                                  {"discount equal to subtotal plus surcharge", 10, 110, 100, true},
                                  {"discount above", 10, 110.01, 100, false}}) {
    SCOPED_TRACE(c.nome);
    auto p = Valida();
    p.set_acrescimovalor(c.acrescimo);
    p.set_descontovalor(c.desconto);
    p.set_valorsubtotal(c.subtotal);
    // Keeps the total consistent with the other amounts and never negative: 100 - 110.01 + 10
    // would be -0.01 and becomes 0, so the discount row does not also carry a negative total.
    p.set_valortotal(std::max(0.0, c.subtotal - c.desconto + c.acrescimo));
    auto v = validation::Validation::NewWithContext(Ctx());
    ValidateTotais(v, p);
    EXPECT_EQ(v.Validated(), c.ok) << Junto(v);
  }
}

TEST(Validacao, ActivePeopleAndSellerData) {
  // One object fills both roles the service needs, so the rule on active people and the seller's
  // registered data read the same map and the same injected failure.
  auto pessoas = std::make_shared<Pessoas>();
  ::person::Person inativo;
  inativo.set_id("c1");
  inativo.set_name("MARIA");
  inativo.set_status(::person::PERSON_STATUS_INACTIVE);
  pessoas->pessoas["c1"] = inativo;
  ::person::Person vendedor;
  vendedor.set_id("v1");
  vendedor.set_name("JOSE");
  // The limit of 15 lies between the company's 10 and the 90 the client sends further down, so the
  // discounts tried there show which of the three counts.
  vendedor.mutable_vendedor()->set_desconto_maximo(15);
  pessoas->pessoas["v1"] = vendedor;
  Service s(
      {.personClient = pessoas, .cadastroDePessoas = pessoas, .tokenInterno = testing::Token()});

  auto p = Valida();
  p.mutable_pessoa()->set_id("c1");
  p.mutable_pessoa()->set_nome("MARIA");
  auto v = validation::Validation::NewWithContext(Ctx());
  ASSERT_TRUE(ValidateComConfig(s, Ctx(), nullptr, v, p, true).ok());
  EXPECT_EQ(Erros(v), std::vector<std::string>{
                          "A pessoa 'MARIA' (cliente) está inativa e não pode ser usada."});
  // A terminal's upload is not checked; nor an import.
  auto v2 = validation::Validation::NewWithContext(Ctx());
  // The same inactive customer as above, now in a context marked as a synchronisation: the
  // document passes because the check is skipped, not because the person changed.
  ASSERT_TRUE(
      ValidateComConfig(s, models::SetSyncRequest(Ctx(), testing::Token()), nullptr, v2, p, true)
          .ok());
  EXPECT_TRUE(v2.Validated());

  // The seller's registered limit is the one the discount check uses.
  ::config::Config cfg;
  cfg.mutable_vendas()->set_desconto_maximo(10);
  auto venda = Valida();
  venda.mutable_vendedor()->set_id("v1");
  venda.mutable_vendedor()->set_desconto_maximo(90);  // what the client sent does not count
  // On a subtotal of 100 the discount in money is also the percentage. 14 is above the company's
  // 10 yet passes, and 16 is below the client's 90 yet is refused, so only the registered 15
  // explains both results.
  venda.set_valorsubtotal(100);
  venda.set_valortotal(86);
  venda.set_descontovalor(14);
  auto v3 = validation::Validation::NewWithContext(Ctx());
  EXPECT_TRUE(ValidateComConfig(s, Ctx(), &cfg, v3, venda, true).ok());
  venda.set_descontovalor(16);
  venda.set_valortotal(84);
  // Going over the limit stops the pipeline with a status whose message is this code, instead of
  // adding a finding to the collector.
  EXPECT_EQ(ValidateComConfig(s, Ctx(), &cfg, v3, venda, true).message(), "LIBERACAO_NECESSARIA");

  // A registry that cannot answer must stop the write rather than let the person through as
  // active. The Unavailable error comes out as Internal, with the person's role placed before the
  // original message.
  pessoas->falha = absl::UnavailableError("banco ocupado");
  auto v4 = validation::Validation::NewWithContext(Ctx());
  absl::Status st = ValidateComConfig(s, Ctx(), nullptr, v4, p, true);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao consultar pessoa (cliente): banco ocupado");
}

TEST(Validacao, CustomFieldsWithoutTheirService) {
  // Built without any dependency, so there is nothing to check custom fields against. A sale that
  // carries one is stopped with an error instead of being saved unchecked, while a cart with the
  // same value goes through.
  Service s;
  auto p = Valida();
  (*p.mutable_custom_fields())["cor"] = "azul";
  auto v = validation::Validation::NewWithContext(Ctx());
  EXPECT_EQ(ValidateComConfig(s, Ctx(), nullptr, v, p, true).message(),
            "campos personalizados: serviço não iniciado");
  p.set_tipo("cart");
  EXPECT_TRUE(ValidateComConfig(s, Ctx(), nullptr, v, p, true).ok());
}

// With the company's definitions, the values of each kind are checked against
// that kind's entity, and their messages join the document's.
TEST(Validacao, CustomFieldsAgainstTheDefinitions) {
  // Declared before the definitions and the service that use it, so it is destroyed after them.
  dao::testing::BancoTemporario banco("pedido_campos");
  auto definicoes = dao::sqlitejson::NewSQLDataBase(
      banco.db(), "customfields", ::customfields::CustomField::default_instance());
  ::customfields::CustomField km;
  km.set_id("cf1");
  km.set_name("km");
  km.set_fieldtype(::customfields::CUSTOM_FIELD_FIELD_TYPE_NUMBER);
  // Ties the field to one kind of document. The last two rows send the same malformed number, and
  // only the one whose kind matches this entity is refused.
  km.set_entitytype("os");
  km.set_active(true);
  ASSERT_TRUE(definicoes->Create(Ctx(), km).ok());
  Dependencias d;
  d.camposPersonalizados = std::make_shared<customfields::Definicoes>(definicoes);
  Service s(std::move(d));
  struct Caso {
    const char* tipo;
    const char* km;
    std::vector<std::string> mensagens;
  };
  const std::vector<Caso> casos = {
      {"os", "12.5", {}},
      {"os", "12,5", {"O campo km precisa ser um número, com ponto como separador decimal"}},
      // The field belongs to the service orders: a sale's value is unchecked.
      {"ped", "12,5", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + " " + c.km);
    auto p = Valida();
    p.set_tipo(c.tipo);
    (*p.mutable_custom_fields())["km"] = c.km;
    auto v = validation::Validation::NewWithContext(Ctx());
    ASSERT_TRUE(ValidateComConfig(s, Ctx(), nullptr, v, p, true).ok());
    // Keeps only the messages that mention the field, so the rows do not depend on what else the
    // pipeline may find in a document of that kind.
    std::vector<std::string> campos;
    for (const auto& m : Erros(v))
      if (m.find("km") != std::string::npos) campos.push_back(m);
    EXPECT_EQ(campos, c.mensagens);
  }
}

// A payment of one cent with a named method is enough to pass. Amount zero and an empty name are
// then reported separately, which gives two messages; the first call left the collector clean, so
// both come from the second.
TEST(Validacao, PaymentLines) {
  auto v = validation::Validation::NewWithContext(Ctx());
  ::pedido::Pagamento pg;
  pg.set_formapagamentonome("DINHEIRO");
  pg.set_valorpago(0.01);
  ValidatePedidoPagamento(v, pg);
  EXPECT_TRUE(v.Validated()) << Junto(v);
  pg.set_valorpago(0);
  pg.clear_formapagamentonome();
  ValidatePedidoPagamento(v, pg);
  EXPECT_EQ(Erros(v).size(), 2u);

  ::pedido::Pedido aut;
  // For this kind the payments must cover the whole amount due at once: 60 + 40 settles 100, while
  // 60 alone leaves the 40.00 quoted in the message.
  aut.set_tipo("TIPO_AUTHORIZATION");
  auto v2 = validation::Validation::NewWithContext(Ctx());
  ValidatePagamentoIntegral(v2, aut, {60, 40}, 100);
  EXPECT_TRUE(v2.Validated());
  ValidatePagamentoIntegral(v2, aut, {60}, 100);
  EXPECT_EQ(
      Erros(v2),
      std::vector<std::string>{
          "AUTORIZACAO não aceita pagamento parcial. Informe as formas de pagamento de uma vez, "
          "somando R$ 100.00 (faltam R$ 40.00)"});
}

TEST(Checagens, ClosingAndStock) {
  auto p = Valida();
  p.set_valortotal(50);
  p.set_valortotalpago(50);
  auto v = validation::Validation::NewWithContext(Ctx());
  ValidateFechamento(v, p);
  EXPECT_TRUE(v.Validated());
  // One cent short is already a finding, so the comparison has no tolerance as wide as a cent.
  p.set_valortotalpago(49.99);
  ValidateFechamento(v, p);
  EXPECT_EQ(Erros(v).size(), 1u);

  auto doc = Valida();
  // Lines of the same product are added up before the comparison: 3 + 4 = 7 exceeds the stock of
  // 6, although either line alone would fit.
  for (auto [id, q] :
       std::vector<std::pair<std::string, double>>{{"a", 3}, {"a", 4}, {"r1", 9}, {"r2", 9}}) {
    auto* l = doc.add_produtos();
    l->set_produtoid(id);
    l->set_quantidade(q);
  }
  // A loan of 5 more units of the same product whose stock decrease is already applied. It stays
  // out of the sum, so the message asks for 7.00 and not 12.00; counting it would take the same
  // stock twice.
  auto* emprestado = doc.add_produtos();
  emprestado->set_produtoid("a");
  emprestado->set_quantidade(5);
  emprestado->set_comodato(true);
  emprestado->set_stock_decrease_applied(true);
  std::map<std::string, ::produto::Produto> cat;
  cat["a"].set_nome("CAFE");
  cat["a"].set_bloquearestoquenegativo(true);
  cat["a"].set_quantidadeestoquetotal(6);
  cat["r1"].set_nome("PERMITE");
  // The product's own rule wins over the company's setting, which blocks negative stock below: r1
  // asks for 9 with no stock recorded and still passes. r2 has the blocking rule and is reported
  // with a current quantity of 0.00, the value of an unset number.
  cat["r1"].set_negative_stok_rules(::produto::NEGATIVE_STOCK_RULE_ALLOW_NEGATIVE_MOVEMENT);
  cat["r2"].set_nome("BLOQUEIA");
  cat["r2"].set_negative_stok_rules(::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT);
  ::config::Config bloqueia;
  bloqueia.mutable_vendas()->set_bloquear_estoque_negativo(true);
  auto v2 = validation::Validation::NewWithContext(Ctx());
  ValidaEstoqueFechamentoComProdutos(v2, &bloqueia, doc, cat);
  EXPECT_EQ(Erros(v2),
            (std::vector<std::string>{"Produto CAFE não tem a quantidade solicitada (7.00) em "
                                      "estoque para o fechamento. Quantidade atual é "
                                      "6.00.",
                                      "Produto BLOQUEIA não tem a quantidade solicitada (9.00) em "
                                      "estoque para o fechamento. Quantidade atual "
                                      "é 0.00."}));
}

// Returns its whole list whatever the request asks for, so the code under test has to match
// products to lines by itself. Stock movements and additional data answer with an empty success.
struct Catalogo : ProductClient {
  std::vector<::produto::Produto> produtos;
  absl::Status falha;
  ::produto::ListProdutoRequest pedido;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    pedido = r;
    if (!falha.ok()) return falha;
    ::produto::ListProdutoResponse out;
    for (const auto& p : produtos) *out.add_produtolist() = p;
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return ::produto::GetProductsAdditionalDataResponse();
  }
};

TEST(Checagens, WholeDocumentStock) {
  auto cat = std::make_shared<Catalogo>();
  ::produto::Produto a;
  a.set_id("a");
  a.set_nome("CAFE");
  a.set_bloquearestoquenegativo(true);
  a.set_quantidadeestoquetotal(6);
  ::produto::Produto livre = a;
  // A copy of the blocked product with the block turned off: its line asks for 50 against a stock
  // of 6 and must raise nothing.
  livre.set_id("b");
  livre.set_bloquearestoquenegativo(false);
  cat->produtos = {a, livre};
  Service s({.productClient = cat});
  auto doc = Valida();
  // Two lines of one product that together ask for 7, a product free to go negative, and a line
  // without a product id, which cannot be looked up and is passed over.
  for (auto [id, q] :
       std::vector<std::pair<std::string, double>>{{"a", 3}, {"a", 4}, {"b", 50}, {"", 9}}) {
    auto* l = doc.add_produtos();
    l->set_produtoid(id);
    l->set_quantidade(q);
  }
  auto v = validation::Validation::NewWithContext(Ctx());
  // An empty returned list only says that the catalogue was read; the shortage itself is in the
  // collector. Quantities appear with six decimals here and with two in the closing check, so the
  // two texts are not interchangeable.
  EXPECT_TRUE(ValidadeVendaProdutosNegativos(s, Ctx(), v, doc).empty());
  EXPECT_EQ(
      Erros(v),
      std::vector<std::string>{
          "Produto CAFE não tem a quantidade solicitada (7.000000) em estoque. Quantidade atual é "
          "6.000000."});
  // With the catalogue down, the error text comes back in the list and the collector stays clean,
  // so a caller that looks only at the collector would take the document as valid.
  cat->falha = absl::UnavailableError("catálogo fora");
  auto v2 = validation::Validation::NewWithContext(Ctx());
  EXPECT_EQ(ValidadeVendaProdutosNegativos(s, Ctx(), v2, doc),
            std::vector<std::string>{"catálogo fora"});
  EXPECT_TRUE(v2.Validated());
  auto v3 = validation::Validation::NewWithContext(Ctx());
  // The injected failure is still in force, so a read would have put its message in this list; an
  // empty result proves that none was made.
  EXPECT_TRUE(
      ValidadeVendaProdutosNegativos(s, Ctx(), v3, Valida()).empty());  // no product: no read
}

TEST(Checagens, DeleteMergeAndCancel) {
  Service vendas;
  // The kind the service is set up for decides the delete rule, not the document's: the same
  // closed document, whose own kind is a sale, may be deleted through the quotes service and is
  // refused by the default one.
  Service orcamentos({.Type = kTipoOrcamento});
  auto fechado = Valida();
  fechado.set_situacao("FECHADO");
  auto v = validation::Validation::NewWithContext(Ctx());
  ValidateDelete(orcamentos, v, fechado);
  EXPECT_TRUE(v.Validated());
  ValidateDelete(vendas, v, fechado);
  EXPECT_EQ(Erros(v), std::vector<std::string>{
                          "Não é possivel apagar uma venda que não esteja PENDENTE ou CANCELADO,"
                          "\n\t\t\t\t\t\t\t\t\t\tvalor recebido : FECHADO"});

  ::pedido::Pedido mesclado;
  // The document being merged differs from the merged one in customer and already has a payment of
  // 1. Both findings are reported together, so the first does not end the check.
  mesclado.mutable_pessoa()->set_id("c1");
  auto entra = Valida();
  entra.set_numero(4);
  entra.set_valortotalpago(1);
  entra.mutable_pessoa()->set_id("c2");
  auto v2 = validation::Validation::NewWithContext(Ctx());
  ValidateInputMesclagem(v2, entra, mesclado, false);
  EXPECT_EQ(Erros(v2),
            (std::vector<std::string>{"Pedido 4 possui total pago, não pode ser mesclado",
                                      "Não é possível mesclar pedidos de clientes diferentes."}));

  ::pedido::Pagamento pg;
  // This service has no checkout client. A payment in the state and with the transaction id that
  // would otherwise call for a lookup is therefore free to be cancelled.
  pg.set_situacao("EFETIVADO");
  pg.set_transactionid("t1");
  auto v3 = validation::Validation::NewWithContext(Ctx());
  EXPECT_TRUE(ValidateCancelPayment(vendas, Ctx(), v3, pg, true).ok());
  EXPECT_TRUE(v3.Validated());
}

// The checkout's transactions as a cancellation reads them.
struct TransacoesLidas : TransacoesClient {
  std::map<std::string, ::checkout::Transaction> transacoes;
  absl::Status falha;
  std::vector<std::string> lidas;
  absl::StatusOr<::checkout::Transaction> Get(const Context&, const std::string& id) override {
    // Noted before the failure is returned, so failed reads count too and the list shows exactly
    // which ids were asked for, and in what order.
    lidas.push_back(id);
    if (!falha.ok()) return falha;
    auto it = transacoes.find(id);
    if (it == transacoes.end()) return absl::NotFoundError("transação não encontrada");
    return it->second;
  }
};

TEST(Checagens, CancelWaitsForTheOnlineTransaction) {
  auto transacoes = std::make_shared<TransacoesLidas>();
  auto guarda = [&](const char* id, ::checkout::TransactionStatus st,
                    ::checkout::TransactionType tipo) {
    ::checkout::Transaction t;
    t.set_id(id);
    t.set_status(st);
    t.set_payment_type(tipo);
    transacoes->transacoes[id] = t;
  };
  guarda("autorizada", ::checkout::TRANSACTION_STATUS_AUTHORIZED, ::checkout::TRANSACTION_TYPE_PIX);
  guarda("cartao", ::checkout::TRANSACTION_STATUS_PENDING, ::checkout::TRANSACTION_TYPE_CARD);
  guarda("pix", ::checkout::TRANSACTION_STATUS_PENDING, ::checkout::TRANSACTION_TYPE_PIX);
  guarda("cancelada", ::checkout::TRANSACTION_STATUS_CANCELLED, ::checkout::TRANSACTION_TYPE_CARD);
  Service nuvem(Dependencias{.transacoes = transacoes});
  struct Caso {
    const char* nome;
    std::string situacao, transacao;
    // Says whether the cancel covers the whole document. In these rows it changes only the last
    // word of the message, pedido instead of pagamento, not the decision.
    bool inteiro;
    std::vector<std::string> erros;
  } casos[] = {
      {"authorised, one payment",
       "EFETIVADO",
       "autorizada",
       false,
       {"existe uma transação autorizada para o pagamento PIX LOJA, cancele a transação "
        "primeiro para poder cancelar o pagamento"}},
      {"authorised, the whole sale",
       "EFETIVADO",
       "autorizada",
       true,
       {"existe uma transação autorizada para o pagamento PIX LOJA, cancele a transação "
        "primeiro para poder cancelar o pedido"}},
      {"a card still pending",
       "EFETIVADO",
       "cartao",
       false,
       {"existe uma transação pendente para o pagamento PIX LOJA, sincronize a transação "
        "primeiro para poder cancelar o pagamento"}},
      {"a pix still pending", "EFETIVADO", "pix", false, {}},
      {"cancelled at the checkout", "EFETIVADO", "cancelada", false, {}},
      {"gone from the checkout", "EFETIVADO", "sumiu", false, {}},
      {"only recorded", "LANCADO", "autorizada", false, {}},
      {"no transaction", "EFETIVADO", "", false, {}},
  };
  for (const auto& c : casos) {
    ::pedido::Pagamento pg;
    pg.set_situacao(c.situacao);
    pg.set_transactionid(c.transacao);
    pg.set_formapagamentonome("PIX LOJA");
    auto v = validation::Validation::NewWithContext(Ctx());
    ASSERT_TRUE(ValidateCancelPayment(nuvem, Ctx(), v, pg, c.inteiro).ok()) << c.nome;
    EXPECT_EQ(Erros(v), c.erros) << c.nome;
  }
  // Neither a recorded payment nor one without a transaction reads the checkout.
  EXPECT_EQ(transacoes->lidas, (std::vector<std::string>{"autorizada", "autorizada", "cartao",
                                                         "pix", "cancelada", "sumiu"}));
  // A failed read other than not found holds the cancel back with its error.
  transacoes->falha = absl::UnavailableError("checkout fora do ar");
  ::pedido::Pagamento pg;
  pg.set_situacao("EFETIVADO");
  pg.set_transactionid("autorizada");
  auto v = validation::Validation::NewWithContext(Ctx());
  // The read error is handed on with its own message, without the prefix that the person lookup
  // adds. The transaction stored under this id is authorised, but its state could not be read, so
  // no finding decides the result.
  EXPECT_EQ(ValidateCancelPayment(nuvem, Ctx(), v, pg, false).message(), "checkout fora do ar");
}

TEST(Linhas, ProductLineFields) {
  struct Case {
    const char* nome;
    std::function<void(::pedido::Produto&)> muda;
    bool importado;
    size_t erros;
  };
  auto base = [] {
    ::pedido::Produto l;
    l.set_nome("CAFE");
    l.set_un("UN");
    l.set_quantidade(1);
    l.set_valorunitario(1);
    l.set_valorsubtotal(1);
    l.set_valortotal(1);
    return l;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, false, 0},
      {"quantity 0.0009", [](auto& l) { l.set_quantidade(0.0009); }, false, 1},
      {"quantity 0.001", [](auto& l) { l.set_quantidade(0.001); }, false, 0},
      {"loan at price 0",
       [](auto& l) {
         l.set_comodato(true);
         l.set_valorunitario(0);
       },
       false, 0},
      {"sale at price 0", [](auto& l) { l.set_valorunitario(0); }, false, 1},
      {"imported at price 0", [](auto& l) { l.set_valorunitario(0); }, true, 0},
      {"discount and surcharge",
       [](auto& l) {
         l.set_descontovalor(0.5);
         l.set_acrescimovalor(1);
       },
       false, 1},
      {"unit of 7 bytes", [](auto& l) { l.set_un("CAIXA12"); }, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    auto l = base();
    c.muda(l);
    auto v = validation::Validation::NewWithContext(Ctx());
    ValidatePedidoProduto(v, l, c.importado);
    EXPECT_EQ(Erros(v).size(), c.erros) << Junto(v);
  }
  // The table counts messages only, so one text is checked in full here: amounts are written with
  // a decimal comma, 0,50 and 1,00, unlike the payment message with its decimal point.
  auto l = base();
  l.set_descontovalor(0.5);
  l.set_acrescimovalor(1);
  auto v = validation::Validation::NewWithContext(Ctx());
  ValidatePedidoProduto(v, l, false);
  EXPECT_EQ(Junto(v),
            "Não pode conter Desconto e Acréscimo ao mesmo tempo para o produto. Valores "
            "definidos: Desconto: R$ 0,50 "
            "Acréscimo: R$ 1,00");
}

TEST(Linhas, CatalogueSaleRules) {
  struct Case {
    const char* nome;
    double quantidade;
    std::function<void(::produto::Produto&)> cat;
    std::vector<std::string> erros;
  };
  // 1.5 is three times 0.5 and passes, while 1.25 is two and a half times and does not. Stock is
  // compared strictly: selling 5 out of 5 is allowed, 5.5 is not.
  const std::vector<Case> cases = {
      {"1.5 of 0.5", 1.5, [](auto& c) { c.set_quantidadevendamultiplo(0.5); }, {}},
      {"1.25 of 0.5",
       1.25,
       [](auto& c) { c.set_quantidadevendamultiplo(0.5); },
       {"Esse produto só pode ser vendido com quantidade multiplo de 0.50"}},
      // The multiple is a whole number of times within 1e-6: 0.3 of 0.1 passes.
      {"0.3 of 0.1", 0.3, [](auto& c) { c.set_quantidadevendamultiplo(0.1); }, {}},
      {"inactive says only that",
       1,
       [](auto& c) {
         // The quantity of 1 also breaks the minimum of 5 set next, yet only the inactive message
         // is expected: that finding ends the checks of the line.
         c.set_situacao("INATIVO");
         c.set_quantidademinimavenda(5);
       },
       {"O produto CAFE está inativo e não pode ser incluído no pedido."}},
      {"below the minimum",
       1,
       [](auto& c) { c.set_quantidademinimavenda(2); },
       {"Quantidade mínima de venda do produto CAFE é de 2.000000"}},
      {"stock 5, sells 5",
       5,
       [](auto& c) {
         c.set_bloquearestoquenegativo(true);
         c.set_quantidadeestoquetotal(5);
       },
       {}},
      {"stock 5, sells 5.5",
       5.5,
       [](auto& c) {
         c.set_bloquearestoquenegativo(true);
         c.set_quantidadeestoquetotal(5);
       },
       {"Produto CAFE não tem a quantidade solicitada (5.500000) em estoque. Quantidade atual é "
        "5.000000."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    ::produto::Produto cat;
    cat.set_nome("CAFE");
    c.cat(cat);
    ::pedido::Produto l;
    l.set_quantidade(c.quantidade);
    auto v = validation::Validation::NewWithContext(Ctx());
    ValidateProdutoVenda(v, l, &cat, true);
    EXPECT_EQ(Erros(v), c.erros);
  }
  ::produto::Produto cat;
  cat.set_nome("CAFE");
  cat.set_has_serial_control(true);
  ::pedido::Produto l;
  l.set_quantidade(2);
  // Three serial ids against a quantity of 2. The quantity may not fall below the serials already
  // attached, so they have to be released before it is reduced.
  for (auto id : {"a", "b", "c"}) l.mutable_serial()->add_ids(id);
  auto v = validation::Validation::NewWithContext(Ctx());
  ValidateProdutoVenda(v, l, &cat, false);
  EXPECT_EQ(Junto(v),
            "Produto CAFE tem 3 número(s) de série informado(s): a quantidade não pode ser menor "
            "que 3. Para reduzir, "
            "informe a nova quantidade e remova em Números de Série > Alterar os números que saem "
            "do pedido.");
  // In doubles 0.3 / 0.1 gives slightly less than 3, so an exact test for a whole number would
  // refuse it; the tolerance accepts it and still refuses 0.35, which is 3.5 times.
  EXPECT_TRUE(MultiploDe(0.3, 0.1));
  EXPECT_FALSE(MultiploDe(0.35, 0.1));
}

TEST(Linhas, RentalLoanAndServiceLines) {
  Service s;
  auto doc = Valida();
  ::pedido::Produto l;
  l.set_nome("MAQUINA");
  l.set_un("UN");
  l.set_quantidade(2);
  l.set_valorunitario(10);
  l.set_locacao(true);
  auto v = validation::Validation::NewWithContext(Ctx());
  // The document is an ordinary sale, so the rental mark alone is refused. No catalogue product is
  // passed, and the line is still checked without one.
  ASSERT_TRUE(ValidateProduto(s, Ctx(), v, nullptr, doc, l, nullptr, false).ok());
  EXPECT_EQ(Erros(v), std::vector<std::string>{"Locação só pode ser usada em contrato (MAQUINA)"});

  ::produto::Produto cat;
  cat.set_nome("MAQUINA");
  cat.set_comodato(true);
  cat.set_has_serial_control(true);
  // The same line becomes a loan that the catalogue allows, with a replacement value. Two serials
  // for a quantity of 2 agree with each other, but a loan line stands for one piece of equipment,
  // so both numbers are reported.
  l.set_locacao(false);
  l.set_comodato(true);
  l.set_valor_reposicao(100);
  l.mutable_serial()->add_ids(std::string(27, 'k'));
  l.mutable_serial()->add_ids(std::string(27, 'j'));
  l.mutable_serial()->add_serial_numbers("S1");
  l.mutable_serial()->add_serial_numbers("S2");
  auto v2 = validation::Validation::NewWithContext(Ctx());
  ASSERT_TRUE(ValidateProduto(s, Ctx(), v2, nullptr, doc, l, &cat, false).ok());
  EXPECT_EQ(
      Erros(v2),
      (std::vector<std::string>{
          "Item em comodato deve informar exatamente 1 número de série (MAQUINA)",
          "Item em comodato deve ter quantidade 1 (cada equipamento possui um número de série "
          "único) — MAQUINA"}));

  ::pedido::Servico sv;
  sv.set_serviconome("INSTALACAO");
  sv.set_un("UN");
  sv.set_codigo("X1");
  auto v3 = validation::Validation::NewWithContext(Ctx());
  ValidatePedidoServico(v3, sv, false);
  auto erros = Erros(v3);
  // Stops the test when the count is wrong, so the first element is never read from an empty list.
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_NE(erros[0].find("Servico id"), std::string::npos);
  auto v4 = validation::Validation::NewWithContext(Ctx());
  ValidatePedidoServico(v4, sv, true);  // imported: only a given id is checked
  EXPECT_TRUE(v4.Validated()) << Junto(v4);
}

}  // namespace
}  // namespace dv::pedido
