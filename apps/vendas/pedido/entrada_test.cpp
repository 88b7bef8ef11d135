#include "apps/vendas/pedido/entrada.h"

#include <gtest/gtest.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>

#include "models/context_helpers.h"

namespace dv::pedido {
namespace {

::pedido::Pedido Doc(const std::string& json) {
  ::pedido::Pedido d;
  auto st = google::protobuf::util::JsonStringToMessage(json, &d);
  EXPECT_TRUE(st.ok()) << st.ToString() << " em " << json;
  return d;
}

std::string Json(const ::pedido::Pedido& d) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(d, &out);
  return out;
}

// The parsed document, without the stamp of the moment it was parsed.
::pedido::Pedido Parse(int tipo, const std::string& json) {
  Service s;
  s.Type = tipo;
  auto d = Doc(json);
  user::User u;
  u.set_id("u1");
  u.set_name("Ana");
  inputParsePedido(s, Context().WithValue("user", u), d);
  EXPECT_TRUE(d.has_updatedat());
  d.clear_updatedat();
  return d;
}

TEST(Entrada, DocumentoNormalizado) {
  struct Caso {
    const char* nome;
    int tipo;
    const char* antes;
    const char* depois;
  };
  const Caso casos[] = {
      {"padrões do caixa", kTipoPedido, "{}", R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"padrões de orçamento, autor já gravado", kTipoOrcamento, R"({"situacao":"FECHADO","tipoMoeda":"USD","userId":"u0","userName":"Bia"})",
       R"({"userId":"u0","userName":"Bia","tipo":"orc","situacao":"FECHADO","tipoMoeda":"USD"})"},
      {"carrinho grava ped", kTipoCart, "{}", R"({"userId":"u1","userName":"Ana","tipo":"ped","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"contrato", kTipoContract, "{}", R"({"userId":"u1","userName":"Ana","tipo":"TIPO_CONTRACT","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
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
      {"os só com unidade é descartada", kTipoOs, R"({"os":{"unidade":"u1","setor_solicitante":"s","responsavel_local":"r"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL"})"},
      {"os com data de compra fica", kTipoOs, R"({"os":{"data_compra":"2024-01-10T10:00:00Z"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL","os":{"data_compra":"2024-01-10T10:00:00Z"}})"},
      {"os com modelo fica e vai a maiúsculas", kTipoOs, R"({"os":{"modelo":"moto g"}})",
       R"({"userId":"u1","userName":"Ana","tipo":"os","situacao":"PENDENTE","tipoMoeda":"BRL","os":{"modelo":"MOTO G"}})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto d = Parse(c.tipo, c.antes);
    auto e = Doc(c.depois);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(d, e))
        << "obtido:   " << Json(d) << "\nesperado: " << Json(e);
  }
}

TEST(Entrada, LinhasEPagamentos) {
  ::pedido::Produto p;
  p.set_valorunitario(10.123456);
  p.set_quantidade(1.0000049);
  p.set_descricao("qualquer");
  p.set_nome(" piso  cerâmico");
  inputParseProdutoItem(&p);
  EXPECT_FALSE(p.id().empty());
  EXPECT_TRUE(p.has_createdat());
  EXPECT_TRUE(p.has_updatedat());
  EXPECT_EQ(p.un(), "UN");
  EXPECT_EQ(p.nome(), "PISO CERAMICO");
  EXPECT_EQ(p.valorunitario(), 10.12346);
  EXPECT_EQ(p.quantidade(), 1.0);
  EXPECT_EQ(p.descricao(), "");

  ::pedido::Produto q;
  q.set_id("l1");
  q.set_un("cx");
  q.mutable_createdat()->set_seconds(1700000000);
  inputParseProdutoItem(&q);
  EXPECT_EQ(q.id(), "l1");
  EXPECT_EQ(q.un(), "CX");
  EXPECT_EQ(q.createdat().seconds(), 1700000000);

  ::pedido::Pagamento pg;
  pg.set_valorpago(12.345678);
  pg.set_formapagamentonome("cartão");
  inputParsePagamentoItem(&pg);
  EXPECT_FALSE(pg.id().empty());
  EXPECT_EQ(pg.valorpago(), 12.3457);
  EXPECT_EQ(pg.formapagamentonome(), "CARTAO");
}

TEST(Entrada, TabelaDeTipos) {
  struct Caso {
    const char* codigo;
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

struct FakeSequencia : SequencialClient {
  std::vector<std::string> chaves;
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string& key) override {
    chaves.push_back(key);
    if (key == "sales_TIPO_CONTRACT") return absl::UnavailableError("sequência fora");
    return 15;
  }
};

TEST(Entrada, Numeracao) {
  Service s;
  auto seq = std::make_shared<FakeSequencia>();
  s.sequencialClient = seq;
  struct Caso {
    const char* tipo;
    int numero;
    absl::Status esperado;
    int depois;
    const char* chave;  // empty: no sequence asked
  };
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
    seq->chaves.clear();
    ::pedido::Pedido d;
    d.set_tipo(c.tipo);
    d.set_numero(c.numero);
    EXPECT_EQ(geraNumeroPedido(s, Context(), d), c.esperado);
    if (c.esperado.ok()) EXPECT_EQ(d.numero(), c.depois);
    EXPECT_EQ(seq->chaves, std::string(c.chave).empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{c.chave});
  }
  Service sem;
  ::pedido::Pedido d;
  d.set_tipo("ped");
  EXPECT_EQ(geraNumeroPedido(sem, Context(), d), absl::InternalError(kSemNumeracao));
}

}  // namespace
}  // namespace dv::pedido
