/*
 * Checks the export at two levels: the text helpers on documents built from JSON, and the whole
 * export against a document store. The store tests share a fixture whose Monta must run first,
 * since it builds the service and picks the operator that each export call then uses. Pages are
 * kept at two documents so that a handful of records already crosses a page boundary.
 */
#include "apps/vendas/pedido/relatorios/export.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/permissoes.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::exportacao {
namespace {

TEST(EscapeCsv, QuotesOnlyWhatWouldShiftColumns) {
  const std::pair<const char*, const char*> casos[] = {
      {"", ""},
      {"Maria Souza", "Maria Souza"},
      {"Souza; Filhos", "\"Souza; Filhos\""},
      {"diz \"oi\"", "\"diz \"\"oi\"\"\""},
      {"linha\nnova", "\"linha\nnova\""},
      {"volta\rcarro", "\"volta\rcarro\""},
  };
  for (const auto& [in, out] : casos) EXPECT_EQ(EscapeCsv(in), out) << in;
}

TEST(LinhaCsv, ThirtyColumnsMoneyUtcDatesAndEveryTextEscaped) {
  // Splitting at ";" leaves the final line break attached to "obs", so the count is exactly the
  // number of columns.
  EXPECT_EQ(std::vector<std::string>(absl::StrSplit(CabecalhoCsv(), ';')).size(), 30u);
  const auto d = testing::Doc(R"({"id":"v1","numero":42,"tipo":"ped","situacao":"FECHADO;X",
      "valorTotal":1234.5,"tabelaPreco":"a;b","pessoa":{"id":"c1","nome":"Ana; Filhos"},
      "dataHoraRegistro":"2026-02-01T01:00:00Z","previsaoEntrega":"2026-02-03T12:00:00Z",
      "nfeNumero":7,"obs":"a\"b"})");
  // The three empty cells after the name are the missing tax number and the two seller columns.
  // The 01:00 UTC time must stay on 01/02: a shift to a zone west of UTC could print the day
  // before.
  EXPECT_EQ(LinhaCsv(d),
            "v1;42;ped;\"FECHADO;X\";1234.50;0.00;0.00;0.00;0.00;0.00;0.00;0.00;\"a;b\";c1;"
            "\"Ana; Filhos\";;;;01/02/2026 01:00:00;;03/02/2026;;;7;;;;0;;\"a\"\"b\"\n");
  // An ordinary document is written exactly as before.
  const auto simples =
      testing::Doc(R"({"id":"v2","tipo":"os","situacao":"ABERTO","valorTotal":10})");
  // Eleven empty cells stand between the last amount and the first 0: price table, three for the
  // customer, two for the seller, four dates and nfeId.
  EXPECT_EQ(LinhaCsv(simples),
            "v2;0;os;ABERTO;10.00;0.00;0.00;0.00;0.00;0.00;0.00;0.00;;;;;;;;;;;;0;;;;0;;\n");
}

TEST(JsonDoRegistro, PlainRecordForm) {
  const auto d =
      testing::Doc(R"({"id":"v1","numero":3,"obs":"<a&b>","createdAt":"2026-01-01T00:00:00Z"})");
  auto j = nlohmann::json::parse(JsonDoRegistro(d, 0));
  EXPECT_EQ(j["id"], "v1");
  EXPECT_EQ(j["numero"], 3);
  // The timestamp is a record with seconds, not a date string; 1767225600 is midnight UTC on 1
  // January 2026.
  EXPECT_EQ(j["createdAt"]["seconds"], 1767225600);
  EXPECT_FALSE(j.contains("valorTotal"));
  // Looks at the raw text, because parsing would decode the escapes back to "<a&b>" and hide
  // whether they were written.
  EXPECT_TRUE(absl::StrContains(JsonDoRegistro(d, 0), "\\u003ca\\u0026b\\u003e"));
  EXPECT_EQ(EntidadeDoTipo("os"), "ordens_servico");
  EXPECT_EQ(EntidadeDoTipo("orc"), "orcamentos");
  EXPECT_EQ(EntidadeDoTipo(""), "pedidos");
}

// Builds a request context for organisation "1"; the user id is what tells the operator with the
// export permission from the one without it.
Context Operador(const std::string& user) {
  models::AppContext app;
  app.OrgId = "1";
  app.UserId = user;
  app.Source.value = "web";
  return testing::Ctx().WithValue(std::string(models::kAppContextKey), app);
}

class ExportacaoNoBanco : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need it. Call it once at the start of a test: before
  // that s_ is null and usuario_ is empty.
  void Monta(bool comPermissao) {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    Dependencias d{.PedidoServer = server->shared(), .antesDaLista = testing::ListaQueVeTudo()};
    // The operator "caixa" holds the export permission; nobody else does.
    auto grupos = std::make_shared<testing::Grupos>();
    grupos->chaves["caixa"] = {kPermissaoExportacao};
    // Listed with an empty set, so this user is known to the groups but holds no key.
    grupos->chaves["garcom"] = {};
    auto permissoes = std::make_shared<grupousuario::Service>();
    permissoes->dao = grupos;
    d.permissoes = permissoes;
    s_ = Service::New(std::move(d));
    usuario_ = comPermissao ? "caixa" : "garcom";
  }
  absl::StatusOr<::pedido::ExportOrdersResponse> Exporta(const std::string& json) {
    ::pedido::ExportOrdersRequest r;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok());
    // Qualified because this method hides the function of the same name. The instant is fixed at
    // 13:40:00 UTC on 10 March 2026, which makes the file name predictable, and the page size is
    // 2.
    return exportacao::Exporta(*s_, Operador(usuario_), r, absl::FromUnixSeconds(1773150000), 2);
  }
  std::string Arquivo(const ::pedido::ExportOrdersResponse& r) {
    std::string out;
    EXPECT_TRUE(absl::Base64Unescape(r.export_().file_content(), &out));
    return out;
  }

  // Declared before s_, so it is destroyed after the service that was built on its store.
  testing::BancoDePedidos banco_{"vendas_exportacao"};
  std::shared_ptr<Service> s_;
  std::string usuario_;
};

TEST_F(ExportacaoNoBanco, WritesEveryPageNamesTheFileAndRefuses) {
  Monta(true);
  // Creation times are a day apart and inserted oldest first, so the expected newest-first order
  // cannot come from insertion order.
  for (const char* doc : {R"({"id":"a","tipo":"ped","createdAt":"2026-03-01T10:00:00Z"})",
                          R"({"id":"b","tipo":"ped","createdAt":"2026-03-02T10:00:00Z"})",
                          R"({"id":"c","tipo":"ped","createdAt":"2026-03-03T10:00:00Z"})",
                          R"({"id":"d","tipo":"os","createdAt":"2026-03-04T10:00:00Z"})"}) {
    auto st = banco_.store->Create(testing::Ctx(), testing::Doc(doc));
    ASSERT_TRUE(st.ok()) << st;
  }
  auto csv = Exporta(R"({"format":"EXPORT_FORMAT_CSV","type":"ped","includeMetadata":true})");
  ASSERT_TRUE(csv.ok()) << csv.status();
  // 13:40 UTC reads 10:40 in the business zone, three hours behind.
  EXPECT_EQ(csv->export_().file_name(), "pedidos_20260310_104000.csv");
  EXPECT_EQ(csv->export_().content_type(), "text/csv");
  // The "os" document is in the store too, so 3 also proves the type restriction.
  EXPECT_EQ(csv->export_().metadata().total_records(), 3);
  const std::vector<std::string> linhas = absl::StrSplit(Arquivo(*csv), '\n');
  ASSERT_EQ(linhas.size(), 5u);                    // header, 3 documents, the final empty piece
  // With two documents a page, "c" and "b" fill the first and "a" comes from the second.
  EXPECT_TRUE(absl::StartsWith(linhas[1], "c;"));  // newest first, across pages
  EXPECT_TRUE(absl::StartsWith(linhas[3], "a;"));

  auto json = Exporta(R"({"format":"EXPORT_FORMAT_JSON","type":"os"})");
  ASSERT_TRUE(json.ok()) << json.status();
  EXPECT_TRUE(absl::StartsWith(json->export_().file_name(), "ordens_servico_"));
  auto lido = nlohmann::json::parse(Arquivo(*json));
  ASSERT_EQ(lido.size(), 1u);
  EXPECT_EQ(lido[0]["id"], "d");
  // The request left includeMetadata out, and then the block is absent rather than empty.
  EXPECT_FALSE(json->export_().has_metadata());

  // No "orc" document exists: an empty result is a success and still a valid file in either
  // format.
  auto vazio = Exporta(R"({"format":"EXPORT_FORMAT_JSON","type":"orc"})");
  ASSERT_TRUE(vazio.ok());
  EXPECT_EQ(Arquivo(*vazio), "[]");
  vazio = Exporta(R"({"format":"EXPORT_FORMAT_CSV","type":"orc"})");
  ASSERT_TRUE(vazio.ok());
  EXPECT_EQ(Arquivo(*vazio), CabecalhoCsv());

  // Format 0 is the unset value; it is refused by name instead of falling back to CSV or JSON.
  EXPECT_EQ(
      Exporta(R"({"format":0})").status(),
      absl::InvalidArgumentError("formato de exportação não suportado: EXPORT_FORMAT_UNSPECIFIED"));
}

// The CSV rows come from the listing that leaves lines and payments in the
// store: a document with every column filled is written as when read whole.
TEST_F(ExportacaoNoBanco, CsvRowOfTheListingHoldsEveryColumn) {
  Monta(true);
  // The product, service and payment entries have no column of their own; they are there so that
  // the stored document differs from its listed form.
  const std::string json = R"({"id":"v9","numero":42,"tipo":"ped","situacao":"FECHADO",
      "createdAt":"2026-03-01T10:00:00Z","valorTotal":110.5,"valorSubtotal":100.25,
      "valorTotalProduto":90.1,"valorTotalServico":10.15,"valorTotalPago":110.5,
      "descontoValor":1.5,"acrescimoValor":2.25,"comissaoValor":3.75,"tabelaPreco":"VAREJO",
      "pessoa":{"id":"c1","nome":"Ana; Filhos","cpfCnpj":"12345678909"},
      "vendedor":{"id":"s1","nome":"João \"Zé\""},
      "dataHoraRegistro":"2026-03-01T10:00:00Z","dataHoraFechamento":"2026-03-01T10:30:00Z",
      "previsaoEntrega":"2026-03-05T12:00:00Z","dataHoraEntrega":"2026-03-05T15:00:00Z",
      "nfeId":"n1","nfeNumero":7,"nfeChave":"2326","nfeSituacao":"AUTORIZADA",
      "nfceId":"k1","nfceNumero":8,"nfceSituacao":"CANCELADA","obs":"entregar\nà tarde",
      "produtos":[{"id":"l1","produtoId":"p1","nome":"CANETA","quantidade":2}],
      "servicos":[{"id":"s1","servicoId":"m1"}],
      "pagamentos":[{"id":"g1","valorPago":110.5}]})";
  auto st = banco_.store->Create(testing::Ctx(), testing::Doc(json));
  ASSERT_TRUE(st.ok()) << st;
  auto csv = Exporta(R"({"format":"EXPORT_FORMAT_CSV"})");
  ASSERT_TRUE(csv.ok()) << csv.status();
  // Compares the row read through the listing with one made directly from the same JSON, so a
  // column the listing failed to load would show up as a difference.
  EXPECT_EQ(Arquivo(*csv), CabecalhoCsv() + LinhaCsv(testing::Doc(json)));
  // The literal row is needed as well: the comparison above uses LinhaCsv on both sides and would
  // not notice a mistake in it.
  EXPECT_EQ(LinhaCsv(testing::Doc(json)),
            "v9;42;ped;FECHADO;110.50;100.25;90.10;10.15;110.50;1.50;2.25;3.75;VAREJO;c1;"
            "\"Ana; Filhos\";12345678909;s1;\"João \"\"Zé\"\"\";01/03/2026 10:00:00;"
            "01/03/2026 10:30:00;05/03/2026;05/03/2026 15:00:00;n1;7;2326;AUTORIZADA;k1;8;"
            "CANCELADA;\"entregar\nà tarde\"\n");
}

TEST_F(ExportacaoNoBanco, WithoutThePermissionNothingIsRead) {
  Monta(false);
  // The format is a valid one, so the refusal can't come from the format check.
  auto r = Exporta(R"({"format":"EXPORT_FORMAT_CSV"})");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(std::string(r.status().message()), std::string(grupousuario::kSemPermissao));
}

}  // namespace
}  // namespace dv::pedido::exportacao
