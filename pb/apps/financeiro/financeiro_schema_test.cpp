// Registers, movements and closings travel to the cloud and back as JSON: a
// wrong field number, JSON name or route silently drops a shop's money. These
// tests hold the compiled cash schemas to reference tables kept as test data,
// both ways, and check the JSON forms the store and the queue rely on.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/financeiro/caixa/caixa.pb.h"
#include "apps/financeiro/fechamentoCaixa/fechamento_caixa.pb.h"
#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseLenient;
using dv::schematest::SchemaData;
using dv::schematest::StoredJson;
using google::protobuf::FileDescriptor;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

struct FinanceiroCase {
  const char* name;
  const char* dir;
  const FileDescriptor* file;
  const char* service;
  int messages;
  int enums;
  int methods;
};

std::vector<FinanceiroCase> FinanceiroTables() {
  return {
      {"caixa", "caixa", caixa::Caixa::descriptor()->file(), "caixa.CaixaService", 14, 1, 5},
      {"movimento_caixa", "movimentocaixa", movimentocaixa::MovimentoCaixa::descriptor()->file(),
       "movimentocaixa.MovimentoCaixaService", 29, 1, 11},
      {"fechamento_caixa", "fechamentoCaixa",
       fechamentocaixa::FechamentoCaixa::descriptor()->file(),
       "fechamentocaixa.FechamentoCaixaService", 31, 0, 14},
  };
}

TEST(FinanceiroSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : FinanceiroTables()) {
    SCOPED_TRACE(c.name);
    const std::string tables =
        SchemaData("financeiro/" + std::string(c.dir) + "/testdata/" + c.name);
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, tables, c.service, c.messages, c.enums, c.methods}))
      ADD_FAILURE() << e;
  }
}

// A table that drops a rule, an annotation or a route must fail.
TEST(FinanceiroSchemas, TablesCatchDroppedAnnotations) {
  auto edited = [](const std::string& from, const std::string& what, const std::string& with) {
    return dv::schematest::EditedTable(SchemaData("financeiro/" + from), what, with);
  };
  const auto* fech = fechamentocaixa::FechamentoCaixa::descriptor()->file();
  EXPECT_FALSE(dv::schematest::CompareFieldTable(
                   {fech}, edited("fechamentoCaixa/testdata/fechamento_caixa_fields.tsv",
                                  "deviceId\tdeviceId\tstring\t\toutput_only",
                                  "deviceId\tdeviceId\tstring\t\t"))
                   .empty());
  const auto* mov = movimentocaixa::MovimentoCaixa::descriptor()->file();
  EXPECT_FALSE(dv::schematest::CompareFieldTable(
                   {mov}, edited("movimentocaixa/testdata/movimento_caixa_fields.tsv",
                                 "min_len=3,max_len=120", "min_len=3"))
                   .empty());
  EXPECT_FALSE(dv::schematest::CompareRouteTable(
                   mov->FindServiceByName("MovimentoCaixaService"),
                   edited("movimentocaixa/testdata/movimento_caixa_routes.tsv",
                          "GET\t/api/movimento-caixa/saldo", "POST\t/api/movimento-caixa/saldo"))
                   .empty());
  const auto* cx = caixa::Caixa::descriptor()->file();
  EXPECT_FALSE(
      dv::schematest::CompareMessageOptions(
          {cx}, edited("caixa/testdata/caixa_messages.tsv", "crud,protojson_marshaling", "crud"))
          .empty());
}

TEST(FinanceiroSchemas, NamesTheOtherSystemsSee) {
  // The list field of the register answer is spelt as in the schema; field 4
  // of the register list request does not exist.
  EXPECT_EQ(caixa::ListCaixaResponse::descriptor()->field(0)->json_name(), "caixaList");
  EXPECT_EQ(caixa::ListCaixaRequest::descriptor()->FindFieldByNumber(4), nullptr);
  // The closing's folder has a capital C, its package does not.
  EXPECT_EQ(fechamentocaixa::FechamentoCaixa::descriptor()->full_name(),
            "fechamentocaixa.FechamentoCaixa");
  EXPECT_EQ(fechamentocaixa::AceitaFechamentoRequest::descriptor()
                ->FindFieldByName("lanca_falta")
                ->json_name(),
            "lancaFalta");
}

// The JSON forms the store, the queue and the cloud read.
TEST(FinanceiroSchemas, JsonForms) {
  struct Case {
    const char* what;
    const google::protobuf::Message* prototype;
    const char* input;
    const char* want;  // printed back
  };
  const std::vector<Case> cases = {
      {"empty register fields left out", &caixa::Caixa::default_instance(),
       R"({"id":"VENDAS","nome":"VENDAS","type":"CASH_TYPE_UNSPECIFIED","logo":""})",
       R"({"id":"VENDAS","nome":"VENDAS"})"},
      {"field names, numbers for enums, unknown keys dropped", &caixa::Caixa::default_instance(),
       R"({"created_at":"2026-01-02T03:04:05Z","type":2,"outro":1,"tipo_moeda":"BRL"})",
       R"({"createdAt":"2026-01-02T03:04:05Z","type":"CASH_TYPE_CASH","tipoMoeda":"BRL"})"},
      {"debit movement", &movimentocaixa::MovimentoCaixa::default_instance(),
       R"({"operacao":"d","valor":-10.5,"tipo_pagamento":"PIX","source":""})",
       R"({"operacao":"d","valor":-10.5,"tipoPagamento":"PIX"})"},
      {"closing without defaults", &fechamentocaixa::FechamentoCaixa::default_instance(),
       R"({"id":"f1","obs":"","diferenca":0,"periodoAutomatico":false,"valores":[],"x":1})",
       R"({"id":"f1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<google::protobuf::Message> m(c.prototype->New());
    ASSERT_TRUE(ParseLenient(c.input, m.get()));
    EXPECT_EQ(StoredJson(*m), json::parse(c.want));
  }
}

}  // namespace
