// The finance reference schemas (receipts, checkout transactions, card sales,
// credit letters, cost centres, chart of accounts) against their reference
// tables both ways; the JSON edges other code stores and compares as text;
// the reading of a typed credit-letter reference; and what a failed read of
// a finance record leaves in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "apps/financeiro/centrocusto/centro_custo.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/financeiro/planocontas/plano_contas.pb.h"
#include "apps/financeiro/recibo/recibo.pb.h"
#include "apps/financeiro/vendacartao/venda_cartao.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"

namespace {

namespace fs = std::filesystem;
using dv::dao::sqlitejson::DecodeJson;
using dv::dao::sqlitejson::EncodeJson;
using nlohmann::json;

TEST(FinancasSchema, MatchesReferenceTablesBothWays) {
  // Each row pairs a generated file with the path prefix of its reference tables and the full name
  // of its service, so all the finance schemas go through the same comparison.
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::recibo::Recibo::descriptor()->file(),
       dv::schematest::SchemaData("financeiro/recibo/testdata/recibo"), "recibo.ReciboService", 18,
       1, 8},
      {::checkout::Transaction::descriptor()->file(),
       dv::schematest::SchemaData("vendas/transaction/testdata/transaction"),
       "checkout.TransactionService", 42, 8, 15},
      {::vendacartao::VendaCartao::descriptor()->file(),
       dv::schematest::SchemaData("financeiro/vendacartao/testdata/venda_cartao"),
       "vendacartao.VendaCartaoService", 31, 3, 8},
      {::cartacredito::CartaCredito::descriptor()->file(),
       dv::schematest::SchemaData("financeiro/cartacredito/testdata/carta_credito"),
       "cartacredito.CartaCreditoService", 17, 1, 7},
      {::centrocusto::CentroCusto::descriptor()->file(),
       dv::schematest::SchemaData("financeiro/centrocusto/testdata/centro_custo"),
       "centrocusto.CentroCustoService", 13, 0, 6},
      {::planocontas::PlanoConta::descriptor()->file(),
       dv::schematest::SchemaData("financeiro/planocontas/testdata/plano_contas"),
       "planocontas.PlanoContaService", 14, 2, 6},
  };
  for (const auto& s : schemas) {
    // Names the schema in each failure, since the differences of all the rows come out of one
    // loop.
    SCOPED_TRACE(s.file->name());
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  // The package is checkout but the file lives under vendas/transaction, so its path is pinned
  // separately.
  EXPECT_EQ(::checkout::Transaction::descriptor()->file()->name(),
            "apps/vendas/transaction/transaction.proto");
  EXPECT_EQ(::vendacartao::Events_Name(::vendacartao::EVENT_VENDA_CARTAO_RECEBIDA),
            "EVENT_VENDA_CARTAO_RECEBIDA");
  EXPECT_EQ(::checkout::Gateway_Name(::checkout::GATEWAY_ITAU), "GATEWAY_ITAU");
}

// A record's stored form, written and read by the store's codec.
std::string FormaGravada(const google::protobuf::Message& m) {
  std::string out;
  // A failed encoding marks the test as failed but still returns the text, so the caller's JSON
  // parse may then throw on it.
  EXPECT_TRUE(EncodeJson(m, &out).ok());
  return out;
}

// Reads each document into a new record and writes it back, so a row covers both the spellings
// accepted on input and the single one stored.
TEST(FinanceiroJson, NamesOtherCodeStoresAndCompares) {
  struct Case {
    std::string name;
    const google::protobuf::Message* type;
    std::string input;  // read into a new record of `type`
    json written;       // the record written back
  };
  // Enums are read by name or number but written by name: status 8 comes back as
  // TRANSACTION_STATUS_EXPIRED. Zero values and empty lists are left out, so a receipt of 0 has no
  // amount, and an unknown enum name is dropped without failing the read. Card expiry is text in
  // the transaction, "07", but a number in the checkout data, 7.
  const std::vector<Case> cases = {
      {"status by name",
       &::checkout::Transaction::default_instance(),
       R"({"status":"TRANSACTION_STATUS_EXPIRED"})",
       {{"status", "TRANSACTION_STATUS_EXPIRED"}}},
      {"status by number",
       &::checkout::Transaction::default_instance(),
       R"({"status":8})",
       {{"status", "TRANSACTION_STATUS_EXPIRED"}}},
      {"unspecified status writes nothing", &::checkout::Transaction::default_instance(),
       R"({"status":0,"campoNovo":1})", json::object()},
      {"field 13 keeps its spelling",
       &::checkout::Transaction::default_instance(),
       R"({"autorization_code":"A1"})",
       {{"autorizationCode", "A1"}}},
      {"card expiry is text in the record",
       &::checkout::Transaction::default_instance(),
       R"({"cardDetails":{"month":"07","year":"2030"}})",
       {{"cardDetails", {{"month", "07"}, {"year", "2030"}}}}},
      {"card expiry is a number in a checkout",
       &::checkout::CheckoutCardData::default_instance(),
       R"({"month":7,"year":2030})",
       {{"month", 7}, {"year", 2030}}},
      {"still to settle",
       &::vendacartao::TotalTipo::default_instance(),
       R"({"a_acertar":5})",
       {{"aAcertar", 5}}},
      {"card sale under either key",
       &::vendacartao::VendaCartao::default_instance(),
       R"({"id":"v1","situacao":4,"data_hora":"2026-03-10T12:00:00Z"})",
       {{"id", "v1"}, {"situacao", "SITUACAO_CANCELADA"}, {"dataHora", "2026-03-10T12:00:00Z"}}},
      {"unknown enum name leaves the default",
       &::vendacartao::VendaCartao::default_instance(),
       R"({"id":"v1","situacao":"SITUACAO_NOVA"})",
       {{"id", "v1"}}},
      {"receipt of zero writes no amount",
       &::recibo::Recibo::default_instance(),
       R"({"id":"r1","pessoaNome":"Jo","valor":0})",
       {{"id", "r1"}, {"pessoaNome", "Jo"}}},
      {"credit letter keeps its declared names",
       &::cartacredito::CartaCredito::default_instance(),
       R"({"valorDisponivel":10,"historico":[]})",
       {{"valorDisponivel", 10}}},
      {"chart item without budgets",
       &::planocontas::PlanoConta::default_instance(),
       R"({"nome":"Receitas","parentId":"p","monthlyBudget":0,"monthlyBudgets":[]})",
       {{"nome", "Receitas"}, {"parentId", "p"}}},
      {"cost centre mask read under its declared name",
       &::centrocusto::UpdateCentroCustoRequest::default_instance(),
       R"({"update_mask":{"paths":["nome"]}})",
       {{"updateMask", {{"paths", {"nome"}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's default instance serves as a prototype: New() makes an empty record of the same
    // type, owned here, which lets one loop handle unrelated message types.
    std::unique_ptr<google::protobuf::Message> m(c.type->New());
    // Stops at a failed read, since comparing a partly filled record would only hide the cause.
    ASSERT_TRUE(DecodeJson(c.input, m.get()).ok()) << c.input;
    EXPECT_EQ(json::parse(FormaGravada(*m)), c.written);
  }
}

TEST(FinanceiroJson, TypedCreditLetterReference) {
  struct Case {
    const char* typed;
    std::optional<json> request;  // the use request it names, or none
  };
  // The rows sit on the edges of the reading rules: six digits give a code with or without the
  // hyphen, 2147483647 is the largest number accepted and one more names nothing, and text with
  // letters is an id once its blanks are trimmed.
  const std::vector<Case> cases = {
      {"587971", json{{"codigo", "587-971"}}},
      {" 587-971 ", json{{"codigo", "587-971"}}},
      {"42", json{{"numero", 42}}},
      {"2147483647", json{{"numero", 2147483647}}},
      {"2147483648", std::nullopt},
      {"0", std::nullopt},
      {"   ", std::nullopt},
      {" 2QhV8kX9 ", json{{"id", "2QhV8kX9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto req = dv::cartacredito::ReferenciaDaCarta(c.typed);
    // Both sides must agree on whether there is a request before the expected one is dereferenced
    // below.
    ASSERT_EQ(req.has_value(), c.request.has_value());
    if (req) {
      // Comparing the whole printed request also proves that no second kind of reference was set.
      EXPECT_EQ(json::parse(dv::schematest::PrintJson(*req)), *c.request);
    }
  }
}

// A record that does not read is logged by its length and a masked start:
// tax numbers, cheque accounts, payer documents and card data stay out.
TEST(FinanceiroJson, FailedReadLogsLengthAndMaskedStart) {
  // The process id keeps test processes running at the same time from writing to one another's
  // log.
  const fs::path log_file =
      fs::temp_directory_path() / ("dv_financas_json_" + std::to_string(::getpid()) + ".log");
  // A file left by an earlier process with the same id would otherwise be searched too.
  fs::remove(log_file);
  dv::log::SetFile(log_file.string());
  // The filler makes the title longer than the logged start may be, so the cut can be seen.
  const std::string longa(600, 'x');
  // The tax number and cheque account come first, inside the start that gets logged, so their
  // absence shows masking and not just the cut. The read fails on "abc", which is no number for
  // the amount.
  const std::string titulo = R"({"pessoa_cpf_cnpj":"11122233344","cheque_cc":"5550001","obs":")" +
                             longa + R"(","valor":"abc"})";
  ::contas::Contas c;
  EXPECT_FALSE(DecodeJson(titulo, &c).ok());
  // Here the sensitive values are nested in objects, and the card number is near the start as
  // well; the text "x" in value makes the read fail.
  const std::string transacao =
      R"({"contact":{"documentNumber":"99988877766"},"cardDetails":{"number":"4111111111111111","cvc":"123"},"value":"x"})";
  ::checkout::Transaction t;
  EXPECT_FALSE(DecodeJson(transacao, &t).ok());
  // Buffered lines must reach the file before it is read, or the searches for absent text would
  // pass on an incomplete log.
  dv::log::Flush();
  dv::log::SetFile("");
  const std::string log = dv::schematest::ReadFile(log_file.string());
  fs::remove(log_file);

  for (const char* segredo : {"11122233344", "5550001", "99988877766", "4111111111111111"}) {
    EXPECT_EQ(log.find(segredo), std::string::npos) << segredo << "\n" << log;
  }
  // A run of 250 filler characters must not appear, though the title holds 600.
  EXPECT_EQ(log.find(longa.substr(0, 250)), std::string::npos) << "the text is cut";
  // The full length is logged even though the text is cut, which lets a bad record be matched by
  // size.
  EXPECT_NE(log.find("bytes=" + std::to_string(titulo.size())), std::string::npos) << log;
  EXPECT_NE(log.find("bytes=" + std::to_string(transacao.size())), std::string::npos) << log;
  EXPECT_NE(log.find("Erro ao deserializar JSON"), std::string::npos) << log;
}

}  // namespace
