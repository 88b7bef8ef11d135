/*
 * Pins down how sales input is normalised before validation, with tables of JSON or literal inputs
 * and the exact results expected. The document cases run the whole input hook, while the others
 * call the line, payment, kind-code, numbering and catalogue helpers directly. Sequence, service
 * catalogue and people registry are replaced by in-memory fakes injected through the Service
 * constructor, and each fake fails for one reserved key or id so that error propagation can be
 * checked. Each test builds its own Service and fakes, so the tests share no state and can run in
 * any order.
 */
#include "apps/vendas/pedido/entrada.h"

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "apps/vendas/pedido/testing/apoio.h"
#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

using testing::Doc;
using testing::Json;

// The parsed document, without the stamp of the moment it was parsed.
::pedido::Pedido Parse(int tipo, const std::string& json) {
  // The kind belongs to the Service rather than to the JSON, so a row with an empty document still
  // gets a `tipo` from the hook.
  Service s({.Type = tipo});
  auto d = Doc(json);
  // The hook reads the author from the context under the key "user". Rows without an author
  // therefore expect u1/Ana, while the row that already carries u0/Bia must keep it.
  user::User u;
  u.set_id("u1");
  u.set_name("Ana");
  InputParsePedido(s, Context().WithValue("user", u), d);
  // Presence is asserted before the field is cleared. The stamp changes on every run and could not
  // be written into an expected document, but losing it altogether must still fail the test.
  EXPECT_TRUE(d.has_updatedat());
  d.clear_updatedat();
  return d;
}

// Runs the complete hook, so a row also checks the order of its steps: texts, defaults, dropped
// blocks and totals have to agree in one final document. A new default added to the hook will show
// up in nearly every row here.
TEST(Entrada, DocumentoNormalizado) {
  struct Caso {
    const char* nome;
    // Kind the Service is built with. Several kinds may be written as the same code: both
    // kTipoPedido and kTipoCart give "ped".
    int tipo;
    const char* antes;
    const char* depois;
  };
  // Blocks are dropped by chosen fields, not by being literally empty: a person with just an
  // address goes, and so does a service order holding only unit, sector and local contact, while a
  // purchase date or a model keeps it. A discount of -5 becomes 0 before the sums, so 100 stays
  // 100 instead of growing to 105. In the last row the service quantity 0 becomes 1, giving 1 × 7
  // = 7, less 2 = 5, and with the products' 10 the document totals 15.
  const Caso casos[] = {
      {"padrões do caixa", kTipoPedido, "{}",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"padrões de orçamento, autor já gravado", kTipoOrcamento,
       R"({"situacao":"FECHADO","tipoMoeda":"USD","userId":"u0","userName":"Bia"})",
       R"({"userId":"u0","userName":"Bia","tipo":"orc","situacao":"FECHADO","tipoMoeda":"USD"})"},
      {"carrinho grava ped", kTipoCart, "{}",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"contrato", kTipoContract, "{}",
       R"({"userId":"u1","userName":"Ana","tipo":"TIPO_CONTRACT","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"desconto negativo vira zero antes dos totais", kTipoPedido,
       R"({"userId":"u1","userName":"Ana","tipo":"ped","descontoValor":-5,"valorTotalProduto":100})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","valorTotalProduto":100,"valorSubtotal":100,"valorTotal":100,"divida":100})"},
      {"pessoa só com endereço sai inteira", kTipoPedido,
       R"({"pessoa":{"endEndereco":"rua a","endCidade":"fortaleza"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"textos da pessoa", kTipoPedido,
       R"({"pessoa":{"nome":"  joão  da silva ","cpfCnpj":"123.456.789-09","telefone":"(85) 9 9999-0000","email":"  Ana@Exemplo.COM ","endCep":"60.000-000","ie":"06.123-4","endUf":"ce"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","pessoa":{"nome":"JOAO DA SILVA","cpfCnpj":"12345678909","telefone":"85999990000","email":"ana@exemplo.com","endCep":"60000000","ie":"061234","endUf":"CE"}})"},
      {"campos próprios aparados, vazios fora", kTipoPedido,
       R"({"custom_fields":{" cor ":" azul ","x":"   ","  ":"y"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","custom_fields":{"cor":"azul"}})"},
      {"blocos vazios fora, link de pagamento limpo", kTipoPedido,
       R"({"descontoAplicado":{"descontoNome":"x"},"vendedor":{"comissao":5},"partnership":{"partnership_name":"p"},"otica":{},"transactions_online":{"checkout_url":"http://x","max_installments":3},"obs":"  nota  "})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","transactions_online":{"max_installments":3},"obs":"nota"})"},
      {"vendedor com nome fica e vai a maiúsculas", kTipoPedido, R"({"vendedor":{"nome":"zé"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","vendedor":{"nome":"ZE"}})"},
      {"os só com unidade é descartada", kTipoOs,
       R"({"os":{"unidade":"u1","setor_solicitante":"s","responsavel_local":"r"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"os com data de compra fica", kTipoOs, R"({"os":{"data_compra":"2024-01-10T10:00:00Z"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL","os":{"data_compra":"2024-01-10T10:00:00Z"}})"},
      {"os com modelo fica e vai a maiúsculas", kTipoOs, R"({"os":{"modelo":"moto g"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL","os":{"modelo":"MOTO G"}})"},
      // Totals sent over lines that say otherwise are not taken: 4 × 2.50
      // is 10, whatever the sender wrote, and so the discount is none.
      {"totais das linhas, não os enviados", kTipoPedido,
       R"({"valorTotalProduto":1,"valorSubtotal":1,"valorTotal":1,"produtos":[{"id":"l1","quantidade":4,"valorUnitario":2.5,"valorSubtotal":1,"valorTotal":1}],"servicos":[{"id":"s1","quantidade":0,"valorUnitario":7,"descontoValor":2,"total":0}],"valorTotalServico":0})",
       R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL","valorTotalProduto":10,"valorTotalServico":5,"valorSubtotal":15,"valorTotal":15,"divida":15,"produtos":[{"id":"l1","quantidade":4,"valorUnitario":2.5,"valorSubtotal":10,"valorTotal":10}],"servicos":[{"id":"s1","quantidade":1,"valorUnitario":7,"descontoValor":2,"subtotal":7,"total":5}]})"},
  };
  for (const auto& c : casos) {
    // Names the row in any failure below, since all rows fail at the same source line.
    SCOPED_TRACE(c.nome);
    auto d = Parse(c.tipo, c.antes);
    auto e = Doc(c.depois);
    // Equals respects field presence, so a message block left behind empty differs from one that
    // was removed. This is what makes the rows about discarded blocks meaningful; comparing field
    // values alone would let an empty `os` or `vendedor` pass.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(d, e))
        << "obtido:   " << Json(d) << "\nesperado: " << Json(e);
  }
}

// Covers the per-line helpers on their own, where generated ids and creation times can be checked
// for presence instead of being matched to fixed values.
TEST(Entrada, LinhasEPagamentos) {
  ::pedido::Produto p;
  // Line prices and quantities are rounded to five decimals: 10.123456 becomes 10.12346, and
  // 1.0000049 falls back to 1.0 because its excess is below half of the fifth decimal.
  p.set_valorunitario(10.123456);
  p.set_quantidade(1.0000049);
  // A description sent on the line is discarded, whatever it says; the check further down expects
  // it empty.
  p.set_descricao("qualquer");
  p.set_nome(" piso  cerâmico");
  InputParseProdutoItem(&p);
  EXPECT_FALSE(p.id().empty());
  EXPECT_TRUE(p.has_createdat());
  EXPECT_TRUE(p.has_updatedat());
  EXPECT_EQ(p.un(), "UN");
  EXPECT_EQ(p.nome(), "PISO CERAMICO");
  EXPECT_EQ(p.valorunitario(), 10.12346);
  EXPECT_EQ(p.quantidade(), 1.0);
  EXPECT_EQ(p.descricao(), "");

  ::pedido::Produto q;
  // A line that already has an id and a creation time keeps both, so parsing a saved document
  // again does not give its lines new identities. The unit "UN" is likewise only a default, and an
  // existing "cx" is just put in upper case.
  q.set_id("l1");
  q.set_un("cx");
  q.mutable_createdat()->set_seconds(1700000000);
  InputParseProdutoItem(&q);
  EXPECT_EQ(q.id(), "l1");
  EXPECT_EQ(q.un(), "CX");
  EXPECT_EQ(q.createdat().seconds(), 1700000000);

  ::pedido::Pagamento pg;
  // Payments are rounded to four decimals, one fewer than line prices: 12.345678 becomes 12.3457.
  // Sharing one rounding helper between the two would break one of these checks.
  pg.set_valorpago(12.345678);
  pg.set_formapagamentonome("cartão");
  InputParsePagamentoItem(&pg);
  EXPECT_FALSE(pg.id().empty());
  EXPECT_EQ(pg.valorpago(), 12.3457);
  EXPECT_EQ(pg.formapagamentonome(), "CARTAO");
}

// Reading a code and describing it are separate lookups. Three spellings lead to kTipoRentCar,
// "aut" has a description but no kind, and an unknown code has no kind yet is still described as
// "PEDIDO". The description therefore cannot be used to tell whether a code is supported.
TEST(Entrada, TabelaDeTipos) {
  struct Caso {
    const char* codigo;
    // std::nullopt means the code must not be read as any kind; the comparison below tells that
    // apart from a kind whose value happens to be 0.
    std::optional<int> tipo;
    const char* descricao;
  };
  const Caso casos[] = {
      {"ped", kTipoPedido, "PEDIDO"},
      {"orc", kTipoOrcamento, "ORCAMENTO"},
      {"os", kTipoOs, "ORDEM DE SERVICO"},
      {"TIPO_AUTHORIZATION", kTipoAuthorization, "AUTORIZACAO"},
      {"cart", kTipoCart, "PEDIDO"},
      {"TIPO_CONTRACTSALES", kTipoContractSales, "PEDIDO"},
      {"TIPO_CONTRACT", kTipoContract, "CONTRATO"},
      {"TIPO_RENT_CAR", kTipoRentCar, "LOCAÇÃO"},
      {"TIPO_RENTCAR", kTipoRentCar, "LOCAÇÃO"},
      {"rentcar", kTipoRentCar, "LOCAÇÃO"},
      {"aut", std::nullopt, "AUTORIZACAO"},
      {"xyz", std::nullopt, "PEDIDO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    EXPECT_EQ(TipoDoCodigo(c.codigo), c.tipo);
    EXPECT_EQ(GetTipoDescricao(c.codigo), c.descricao);
  }
}

}  // namespace
}  // namespace dv::pedido

namespace dv::pedido {
namespace {

// Records the keys it is asked for, so a test can check both which sequence was used and that none
// was touched. It hands out 15 each time except for the contract key, which stands for a sequence
// that is down.
struct FakeSequencia : SequencialClient {
  std::vector<std::string> chaves;
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string& key) override {
    // The key is stored before the failure is decided, so a failed request still counts as one
    // that was made.
    chaves.push_back(key);
    if (key == "sales_TIPO_CONTRACT") return absl::UnavailableError("sequência fora");
    return 15;
  }
};

// The kind comes from the document's own `tipo`, not from the Service: a single Service numbers
// every row here and still asks for a different sequence per kind.
TEST(Entrada, Numeracao) {
  auto seq = std::make_shared<FakeSequencia>();
  Service s({.sequencialClient = seq});
  struct Caso {
    const char* tipo;
    // Zero and negative numbers both mean "not numbered yet"; a positive one is left alone and
    // uses up nothing from the sequence.
    int numero;
    absl::Status esperado;
    int depois;
    const char* chave;  // empty: no sequence asked
  };
  // The key is built from the kind's name, not from the written code, so "rentcar" asks for
  // "sales_TIPO_RENT_CAR" and all spellings of a kind share one sequence. Codes without a kind,
  // "aut" and the empty one, are refused before the sequence is asked. A sequence error reaches
  // the caller unchanged.
  const Caso casos[] = {
      {"ped", 0, absl::OkStatus(), 15, "sales_TIPO_PEDIDO"},
      {"orc", -1, absl::OkStatus(), 15, "sales_TIPO_ORCAMENTO"},
      {"rentcar", 0, absl::OkStatus(), 15, "sales_TIPO_RENT_CAR"},
      {"ped", 15, absl::OkStatus(), 15, ""},
      {"aut", 0, absl::InvalidArgumentError("Tipo de movimentacao nao suportado"), 0, ""},
      {"", 0, absl::InvalidArgumentError("Tipo de movimentacao nao suportado"), 0, ""},
      {"TIPO_CONTRACT", 0, absl::UnavailableError("sequência fora"), 0, "sales_TIPO_CONTRACT"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.tipo) + " " + std::to_string(c.numero));
    // The fake is shared by all rows, so keys left from the previous row would otherwise be
    // compared as if this row had asked for them.
    seq->chaves.clear();
    ::pedido::Pedido d;
    d.set_tipo(c.tipo);
    d.set_numero(c.numero);
    EXPECT_EQ(GeraNumeroPedido(s, Context(), d), c.esperado);
    // The number is compared only after success; on rows that expect an error, the status and the
    // requested keys are what is checked.
    if (c.esperado.ok()) {
      EXPECT_EQ(d.numero(), c.depois);
    }
    // Comparing the whole vector proves exactly one request per numbered document, since a second
    // call would burn a number and leave a gap.
    EXPECT_EQ(seq->chaves, std::string(c.chave).empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.chave});
  }
  // A Service without a sequence client must answer with an error status when a number is needed,
  // rather than use the absent client.
  Service sem;
  ::pedido::Pedido d;
  d.set_tipo("ped");
  EXPECT_EQ(GeraNumeroPedido(sem, Context(), d), absl::InternalError(kSemNumeracao));
}

}  // namespace
}  // namespace dv::pedido

namespace dv::pedido {
namespace {

::produto::Produto ProdutoDe(const std::string& json) {
  ::produto::Produto p;
  // By default the parser rejects unknown field names, so a misspelt field in a table row fails
  // here with its JSON instead of silently testing less. EXPECT is used because ASSERT cannot
  // appear in a function that returns a value.
  auto st = google::protobuf::util::JsonStringToMessage(json, &p);
  EXPECT_TRUE(st.ok()) << st.ToString() << " em " << json;
  return p;
}

::pedido::Produto LinhaDe(const std::string& json) {
  ::pedido::Produto p;
  auto st = google::protobuf::util::JsonStringToMessage(json, &p);
  EXPECT_TRUE(st.ok()) << st.ToString() << " em " << json;
  return p;
}

// Takes the base Message so that product and service lines can share it. The conversion status is
// dropped because the text is used just for failure output.
std::string JsonLinha(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

// Each row: the line, the catalogue product, the whole line after.
TEST(Entrada, LinhaDoCatalogoDeProdutos) {
  // The product's id and name go onto the line in every row, whereas price, code and unit are
  // filled only where the line has none. With a variation, its name is appended ("CAMISA - G") and
  // its price and code win over the product's: 55 instead of 50, "C-G" instead of "789". A
  // variation without a name leaves the product's name as it is, with no dangling separator.
  struct Caso {
    const char* nome;
    const char* linha;
    const char* produto;
    const char* depois;
  };
  // Repurchase days scale with quantity when the product says so: 30 × 2.5 = 75, 5 × 0.5 = 2.5
  // rounds up to 3, and 30 × 0.01 = 0.3 rounds to 0 but is raised to 1. Warranty days on the line
  // are matched to a type, 90 to the company and 60 to the supplier; with none, the company's come
  // first. A commission in money takes precedence over a percentage and clears the line's own
  // percentage, unless that line was already marked manual.
  const Caso casos[] = {
      {"dados do produto, preço e unidade quando faltam", R"({"quantidade":2})",
       R"({"id":"a1","nome":"ARROZ","un":"PCT","codigoProduto":"789","codigoReferencia":"R1","valorUnitario":7.5,"codigoAnp":"1","codigoAnpDescricao":"X","primaryMedia":{"url":"http://img/a1.png"},"classeTerapeutica":2,"tipoReceituario":3})",
       R"({"quantidade":2,"nome":"ARROZ","produtoId":"a1","referencia":"R1","imagemUrl":"http://img/a1.png","classeTerapeutica":2,"tipoReceituario":3,"codigo":"789","un":"PCT","codigoAnp":"1","codigoAnpDescricao":"X","valorUnitario":7.5})"},
      {"a linha mantém preço, código e unidade que tem",
       R"({"quantidade":1,"valorUnitario":9,"codigo":"L","un":"CX"})",
       R"({"id":"a1","nome":"ARROZ","un":"PCT","codigoProduto":"789","valorUnitario":7.5})",
       R"({"quantidade":1,"valorUnitario":9,"codigo":"L","un":"CX","nome":"ARROZ","produtoId":"a1"})"},
      {"variação: nome, preço e código dela", R"({"quantidade":1,"variationProductId":"v2"})",
       R"({"id":"a1","nome":"CAMISA","codigoProduto":"789","valorUnitario":50,"variations":{"x":{"id":"v1","displayName":"P","valorUnitario":40,"code":"C-P"},"y":{"id":"v2","displayName":"G","valorUnitario":55,"code":"C-G"}}})",
       R"({"quantidade":1,"variationProductId":"v2","nome":"CAMISA - G","valorUnitario":55,"codigo":"C-G","produtoId":"a1"})"},
      {"variação sem nome fica com o do produto",
       R"({"quantidade":1,"variationProductId":"v1","valorUnitario":1})",
       R"({"id":"a1","nome":"CAMISA","codigoProduto":"789","variations":{"x":{"id":"v1","valorUnitario":40,"code":"C-P"}}})",
       R"({"quantidade":1,"variationProductId":"v1","nome":"CAMISA","valorUnitario":1,"codigo":"C-P","produtoId":"a1"})"},
      {"serviço da nota vem só com código, o antigo sai",
       R"({"quantidade":1,"servicoNfse":{"codigoServicoCodigo":"velho"}})",
       R"({"id":"a1","nome":"X","servicoNfse":{"codigoServicoId":"i","codigoServicoCodigo":"01.07","codigoServicoNome":"Suporte","cnaeCodigo":"6209","codigoNbs":"1.15"}})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","servicoNfse":{"codigoServicoCodigo":"01.07","codigoServicoNome":"Suporte","cnaeCodigo":"6209","codigoNbs":"1.15"}})"},
      {"serviço da nota sem código sai",
       R"({"quantidade":1,"servicoNfse":{"codigoServicoCodigo":"velho"}})",
       R"({"id":"a1","nome":"X","servicoNfse":{"codigoServicoNome":"Suporte"}})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1"})"},
      {"recompra por quantidade: 30 x 0.01 arredonda para 0 e fica 1", R"({"quantidade":0.01})",
       R"({"id":"a1","nome":"X","recompraDias":30,"recompraPorQuantidade":true})",
       R"({"quantidade":0.01,"nome":"X","produtoId":"a1","recompraDias":1})"},
      {"recompra por quantidade: 30 x 2.5 = 75", R"({"quantidade":2.5})",
       R"({"id":"a1","nome":"X","recompraDias":30,"recompraPorQuantidade":true})",
       R"({"quantidade":2.5,"nome":"X","produtoId":"a1","recompraDias":75})"},
      {"recompra: meio dia arredonda para cima", R"({"quantidade":0.5})",
       R"({"id":"a1","nome":"X","recompraDias":5,"recompraPorQuantidade":true})",
       R"({"quantidade":0.5,"nome":"X","produtoId":"a1","recompraDias":3})"},
      {"recompra da linha fica", R"({"quantidade":2,"recompraDias":10})",
       R"({"id":"a1","nome":"X","recompraDias":30,"recompraPorQuantidade":true})",
       R"({"quantidade":2,"nome":"X","produtoId":"a1","recompraDias":10})"},
      {"garantia de 90 igual à da empresa", R"({"quantidade":1,"diasGarantia":90})",
       R"({"id":"a1","nome":"X","diasGarantiaEmpresa":90,"diasGarantia":60})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","diasGarantia":90,"tipoGarantia":"TIPO_GARANTIA_EMPRESA"})"},
      {"garantia igual à do fornecedor", R"({"quantidade":1,"diasGarantia":60})",
       R"({"id":"a1","nome":"X","diasGarantiaEmpresa":90,"diasGarantia":60})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","diasGarantia":60,"tipoGarantia":"TIPO_GARANTIA_FORNECEDOR"})"},
      {"garantia que não bate com nenhuma fica sem tipo", R"({"quantidade":1,"diasGarantia":60})",
       R"({"id":"a1","nome":"X","diasGarantiaEmpresa":90})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","diasGarantia":60})"},
      {"sem garantia na linha: a da empresa primeiro", R"({"quantidade":1})",
       R"({"id":"a1","nome":"X","diasGarantiaEmpresa":90,"diasGarantia":60})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","diasGarantia":90,"tipoGarantia":"TIPO_GARANTIA_EMPRESA"})"},
      {"sem garantia na linha: a do fornecedor",
       R"({"quantidade":1,"tipoGarantia":"TIPO_GARANTIA_EMPRESA"})",
       R"({"id":"a1","nome":"X","diasGarantia":60})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","diasGarantia":60,"tipoGarantia":"TIPO_GARANTIA_FORNECEDOR"})"},
      {"comissão em valor do produto vira por unidade e manual",
       R"({"quantidade":1,"comissaoPercentual":5})",
       R"({"id":"a1","nome":"X","comissaoValor":2.5,"comissao":3})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","comissao_por_unidade":2.5,"comissao_manual":true})"},
      {"comissão em percentual do produto", R"({"quantidade":1})",
       R"({"id":"a1","nome":"X","comissao":3})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","comissaoPercentual":3,"comissao_manual":true})"},
      {"linha com comissão manual mantém a sua",
       R"({"quantidade":1,"comissaoPercentual":7,"comissao_manual":true})",
       R"({"id":"a1","nome":"X","comissaoValor":2.5})",
       R"({"quantidade":1,"nome":"X","produtoId":"a1","comissaoPercentual":7,"comissao_manual":true})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto linha = LinhaDe(c.linha);
    InputParseProdutoItemBaseadoProduto(&linha, ProdutoDe(c.produto));
    // The expected row is the complete line, so any field the function sets beyond those listed
    // also fails the comparison. The invoice service block relies on this: its `codigoServicoId`
    // must not be copied from the product, and an old block must disappear when the product's has
    // no code.
    auto esperado = LinhaDe(c.depois);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(linha, esperado))
        << "obtido:   " << JsonLinha(linha) << "\nesperado: " << JsonLinha(esperado);
  }
}

// The catalogue knows service "sv1"; "falha" cannot be read. The registry
// knows technician "t1" (a seller at 8%) and "t2" (no seller record).
struct FakeServicos : ServicoClient {
  int chamadas = 0;
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest&) override {
    return ::servico::ListServicoResponse();
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(
      const Context&, const ::servico::GetServicoRequest& r) override {
    ++chamadas;
    // Reserved id that makes the lookup fail, used to check that the caller keeps the status code
    // and puts its own text before the message.
    if (r.id() == "falha") return absl::UnavailableError("catálogo fora");
    ::servico::GetServicoResponse out;
    // Any other id is echoed and its code derived from it, so "sv1" yields "S-sv1" and a test can
    // see that the code came from this lookup.
    out.mutable_servico()->set_id(r.id());
    out.mutable_servico()->set_codigo("S-" + r.id());
    return out;
  }
};

struct FakeTecnicos : PersonClient {
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest&) override {
    return ::person::ListResponse();
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&,
                                            const ::person::GetRequest& r) override {
    // Fails with a different status code from the catalogue fake, so a caller that replaced the
    // original code with a fixed one would be noticed.
    if (r.id() == "falha") return absl::NotFoundError("pessoa some");
    ::person::GetResponse out;
    // Creating the seller block is what makes this person a seller. "t2" gets a person without
    // that block, and an id not named here gets a successful response with no person at all.
    if (r.id() == "t1") out.mutable_person()->mutable_vendedor()->set_comissao(8);
    if (r.id() == "t2") out.mutable_person()->set_id("t2");
    return out;
  }
};

// Checks text handling, catalogue code and technician's commission together, because one call does
// all three and a failed lookup ends it with an error.
TEST(Entrada, LinhaDeServico) {
  auto catalogo = std::make_shared<FakeServicos>();
  Service s({.personClient = std::make_shared<FakeTecnicos>(), .servicoClient = catalogo});
  struct Caso {
    const char* nome;
    const char* linha;
    // Asks for the catalogue lookup. The rows about the catalogue switch it on; the technician's
    // commission is resolved even when it is off.
    bool busca;
    absl::Status esperado;
    const char* depois;  // without the new id
  };
  // Unless the commission is manual, its percentage follows the technician: "t1" gives 8, while no
  // technician or one without a seller record removes the 4 that was sent. A manual commission
  // keeps the 4 and skips the registry, which is why the row with the unreadable technician
  // "falha" succeeds. Unlike product lines, service lines get no default unit, and a code already
  // on the line is kept in upper case ("meu" becomes "MEU") despite the lookup being on.
  const Caso casos[] = {
      {"textos em maiúsculas, sem unidade padrão, sem técnico zera o percentual",
       R"({"id":"l1","servicoNome":" instalação ","tecnicoNome":"zé","codigo":"ab","comissaoPercentual":4})",
       false, absl::OkStatus(),
       R"({"id":"l1","servicoNome":"INSTALACAO","tecnicoNome":"ZE","codigo":"AB"})"},
      {"unidade presente vai a maiúsculas", R"({"id":"l1","un":"hr"})", false, absl::OkStatus(),
       R"({"id":"l1","un":"HR"})"},
      {"manual sem técnico mantém o percentual",
       R"({"id":"l1","comissaoPercentual":4,"comissao_manual":true})", false, absl::OkStatus(),
       R"({"id":"l1","comissaoPercentual":4,"comissao_manual":true})"},
      {"código do catálogo quando falta", R"({"id":"l1","servicoId":"sv1"})", true,
       absl::OkStatus(), R"({"id":"l1","servicoId":"sv1","codigo":"S-sv1"})"},
      {"código da linha fica", R"({"id":"l1","servicoId":"sv1","codigo":"meu"})", true,
       absl::OkStatus(), R"({"id":"l1","servicoId":"sv1","codigo":"MEU"})"},
      {"catálogo fora", R"({"id":"l1","servicoId":"falha"})", true,
       absl::UnavailableError("erro ao buscar servico: catálogo fora"), nullptr},
      {"comissão do técnico vendedor", R"({"id":"l1","tecnicoId":"t1"})", false, absl::OkStatus(),
       R"({"id":"l1","tecnicoId":"t1","comissaoPercentual":8})"},
      {"técnico sem cadastro de vendedor", R"({"id":"l1","tecnicoId":"t2","comissaoPercentual":4})",
       false, absl::OkStatus(), R"({"id":"l1","tecnicoId":"t2"})"},
      {"técnico com comissão manual não é lido",
       R"({"id":"l1","tecnicoId":"falha","comissaoPercentual":4,"comissao_manual":true})", false,
       absl::OkStatus(),
       R"({"id":"l1","tecnicoId":"falha","comissaoPercentual":4,"comissao_manual":true})"},
      {"técnico ilegível", R"({"id":"l1","tecnicoId":"falha"})", false,
       absl::NotFoundError("erro ao buscar tecnico: pessoa some"), nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::pedido::Servico linha;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.linha, &linha).ok());
    auto st = InputParseServicoItem(s, Context(), &linha, c.busca);
    EXPECT_EQ(st, c.esperado);
    // Rows expecting an error have no resulting line, as the content after a failure is not part
    // of what is checked.
    if (c.depois == nullptr) continue;
    ::pedido::Servico esperado;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.depois, &esperado).ok());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(linha, esperado))
        << "obtido:   " << JsonLinha(linha) << "\nesperado: " << JsonLinha(esperado);
  }
  ::pedido::Servico nova;
  // An entirely empty line is accepted and receives an id; with no service id there is nothing to
  // look up, even with the lookup on.
  EXPECT_TRUE(InputParseServicoItem(s, Context(), &nova, true).ok());
  EXPECT_FALSE(nova.id().empty());
  // A null line counts as nothing to do and returns OK, so the function can be called without a
  // check beforehand.
  EXPECT_TRUE(InputParseServicoItem(s, Context(), nullptr, true).ok());

  // The terminal holds no service catalogue: the lookup fails with our text.
  Service caixa;
  ::pedido::Servico linha;
  linha.set_servicoid("sv1");
  auto st = InputParseServicoItem(caixa, Context(), &linha, true);
  // The status code comes from the missing catalogue and survives the added prefix, letting
  // callers tell this setup apart from a catalogue that is temporarily unavailable.
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), std::string("erro ao buscar servico: ") + kSemCatalogoDeServicos);
  // Without a people registry a technician is nobody: no commission.
  linha.clear_servicoid();
  linha.set_tecnicoid("t1");
  // A stale percentage is set on purpose: the result must be an active reset to 0, not merely a
  // value left unset. The service id was cleared above because the lookup is still on and would
  // fail again for lack of a catalogue.
  linha.set_comissaopercentual(9);
  EXPECT_TRUE(InputParseServicoItem(caixa, Context(), &linha, true).ok());
  EXPECT_EQ(linha.comissaopercentual(), 0);
}

// Two lines are filled from the same catalogue service, one empty and one with its own values, to
// separate what is merely a default from what is overwritten.
TEST(Entrada, LinhaDoCatalogoDeServicos) {
  ::servico::Servico sv;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"id":"sv1","nome":"LIMPEZA","codigo":"L1","un":"HR","valorUnitario":80,"recompraDias":90,"diasGarantia":30,"composto":true,
                      "composicao":[{"id":"c1","itemId":"p9","tipo":"produto","nome":"PANO","quantidade":2,"un":"UN","valorUnitario":3,"total":6,"codigo":"P9"}]})",
          &sv)
          .ok());
  ::pedido::Servico vazia;
  // An empty line takes everything, including the composition item with all its values; the line
  // stores the service's id and name as `servicoId` and `servicoNome`.
  InputParseServicoItemBaseadoServico(&vazia, sv);
  ::pedido::Servico esperado;
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"servicoId":"sv1","servicoNome":"LIMPEZA","codigo":"L1","un":"HR","valorUnitario":80,"recompraDias":90,"diasGarantia":30,"composto":true,
                      "composicao":[{"id":"c1","itemId":"p9","tipo":"produto","nome":"PANO","quantidade":2,"un":"UN","valorUnitario":3,"total":6,"codigo":"P9"}]})",
          &esperado)
          .ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(vazia, esperado))
      << JsonLinha(vazia);

  // The line's own values and composition stay; the name and id are the catalogue's.
  ::pedido::Servico propria;
  // Every field that could be defaulted holds a value different from the catalogue's, such as
  // price 70 against 80 and warranty 1 against 30, so an unwanted overwrite of any of them shows
  // up.
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"servicoNome":"X","codigo":"MEU","un":"UN","valorUnitario":70,"recompraDias":5,"diasGarantia":1,"composicao":[{"id":"k"}]})",
          &propria)
          .ok());
  // The line's composition is kept whole rather than merged: item "k" stays alone and "c1" is not
  // added. The `composto` flag is still taken from the service, since the line had not set it.
  InputParseServicoItemBaseadoServico(&propria, sv);
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"servicoId":"sv1","servicoNome":"LIMPEZA","codigo":"MEU","un":"UN","valorUnitario":70,"recompraDias":5,"diasGarantia":1,"composto":true,"composicao":[{"id":"k"}]})",
          &esperado)
          .ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(propria, esperado))
      << JsonLinha(propria);
}

}  // namespace
}  // namespace dv::pedido
