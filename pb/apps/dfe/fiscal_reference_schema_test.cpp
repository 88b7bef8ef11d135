// NCM records reach the terminal as master data and decide whether a product
// may go on an NFC-e; voiding records close numbering gaps. A wrong number,
// JSON name, rule or route here silently changes what peers read. These
// tests hold the compiled reference schemas to hand-kept tables and check
// the JSON forms the records travel in.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/method_table.h"
#include "apps/auth/v1/auth.pb.h"
#include "apps/dfe/anp/anp.pb.h"
#include "apps/dfe/cfopentrada/cfopentrada.pb.h"
#include "apps/dfe/dashboard/dashboard.pb.h"
#include "apps/dfe/inutilizacao/inutilizacao.pb.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/vendas/pedido/pedido_pagamento.pb.h"
#include "dao/sqlite/json/doc_codec.h"
#include "filter/filter.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using nlohmann::json;

// A failed encoding is reported but does not stop the test; the text is returned anyway, and
// callers parse it, which throws if it is not JSON.
std::string Encode(const Message& m) {
  std::string out;
  auto st = dv::dao::sqlitejson::EncodeJson(m, &out);
  EXPECT_TRUE(st.ok()) << st;
  return out;
}

// One schema file, its expected import path and its expected totals. The descriptors belong to the
// generated code and outlive the row.
struct FiscalReferenceCase {
  const char* name;
  const FileDescriptor* file;
  const char* path;    // import path of the file
  const char* prefix;  // testdata/<prefix>_{fields,enums,messages,routes}.tsv
  int messages;
  int enums;
  const Descriptor* record;
  int record_fields;
};

// `file` can come from any message of the schema, so it need not be the record counted: dashboard
// gets its file from GetSummaryRequest but counts the 11 fields of ResumoOrg.
std::vector<FiscalReferenceCase> FiscalReferenceTables() {
  return {
      {"ncm", Ncm::descriptor()->file(), "apps/dfe/ncm/ncm.proto", "dfe/ncm/testdata/ncm", 18, 2,
       Ncm::descriptor(), 24},
      {"cfopentrada", cfopentrada::CfopEntrada::descriptor()->file(),
       "apps/dfe/cfopentrada/cfopentrada.proto", "dfe/cfopentrada/testdata/cfopentrada", 11, 0,
       cfopentrada::CfopEntrada::descriptor(), 13},
      {"anp", anp::AnpCodigo::descriptor()->file(), "apps/dfe/anp/anp.proto",
       "dfe/anp/testdata/anp", 3, 0, anp::AnpCodigo::descriptor(), 6},
      // 23 messages; the map entry of BaixaXmlsCarteiraRequest.pastas is not counted.
      {"dashboard", dfedashboard::GetSummaryRequest::descriptor()->file(),
       "apps/dfe/dashboard/dashboard.proto", "dfe/dashboard/testdata/dashboard", 23, 0,
       dfedashboard::ResumoOrg::descriptor(), 11},
      {"inutilizacao", inutilizacao::Inutilizacao::descriptor()->file(),
       "apps/dfe/inutilizacao/inutilizacao.proto", "dfe/inutilizacao/testdata/inutilizacao", 14, 2,
       inutilizacao::Inutilizacao::descriptor(), 17},
  };
}

TEST(FiscalReferenceSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : FiscalReferenceTables()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.file->name(), c.path);
    // One prefix yields the four table paths: `dfe/ncm/testdata/ncm` leads to `ncm_fields.tsv`,
    // `ncm_enums.tsv` and so on.
    const std::string p = SchemaData(c.prefix);
    // Each comparison returns its differences as text; every one becomes a non-fatal failure, so
    // the later tables are still checked.
    for (const auto& e : dv::schematest::CompareFieldTable({c.file}, p + "_fields.tsv"))
      ADD_FAILURE() << e;
    for (const auto& e : dv::schematest::CompareEnumTable({c.file}, p + "_enums.tsv"))
      ADD_FAILURE() << e;
    for (const auto& e : dv::schematest::CompareMessageOptions({c.file}, p + "_messages.tsv"))
      ADD_FAILURE() << e;
    // Fatal, as the route table is read from `service(0)`.
    ASSERT_EQ(c.file->service_count(), 1);
    for (const auto& e : dv::schematest::CompareRouteTable(c.file->service(0), p + "_routes.tsv"))
      ADD_FAILURE() << e;
    // The totals catch what tables cannot: a type removed from schema and table together still
    // changes the count, such as 18 messages and 2 enums for ncm.
    EXPECT_EQ(dv::schematest::CountMessages({c.file}), c.messages);
    EXPECT_EQ(dv::schematest::CountEnums({c.file}), c.enums);
    EXPECT_EQ(c.record->field_count(), c.record_fields);
  }
}

TEST(FiscalReferenceSchemas, PackagesAndMethodNames) {
  struct Case {
    const FileDescriptor* file;
    const char* package;
    const char* method;  // full name of the service's first method, as the method table keys it
  };
  // An empty package leaves no dot in the method name, so Ncm gives `/NcmService/Create` where
  // cfopentrada gives `/cfopentrada.CfopEntradaService/Create`. `method(0)` follows declaration
  // order: moving another RPC to the front of a service breaks its row.
  const std::vector<Case> cases = {
      {Ncm::descriptor()->file(), "", "/NcmService/Create"},
      {cfopentrada::CfopEntrada::descriptor()->file(), "cfopentrada",
       "/cfopentrada.CfopEntradaService/Create"},
      {anp::AnpCodigo::descriptor()->file(), "anp", "/anp.AnpService/List"},
      {dfedashboard::GetSummaryRequest::descriptor()->file(), "dfedashboard",
       "/dfedashboard.DfeDashboardService/GetSummary"},
      {inutilizacao::Inutilizacao::descriptor()->file(), "inutilizacao",
       "/inutilizacao.InutilizacaoService/Create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file->name());
    EXPECT_EQ(c.file->package(), c.package);
    EXPECT_EQ(dv::api::FullMethodName(c.file->service(0)->method(0)), c.method);
  }
  // Looked up by name, so this check does not depend on the order of the methods.
  EXPECT_EQ(
      dv::api::FullMethodName(Ncm::descriptor()->file()->service(0)->FindMethodByName("List")),
      "/NcmService/List");
}

// Files without a package share one scope, so a name declared twice would
// stop the program when the schemas register. Loading them together proves
// the terminal's set is free of clashes.
TEST(FiscalReferenceSchemas, PackagelessSchemasShareOneScopeWithoutClashes) {
  // The pool holds the schemas linked into the program. Naming a message of each file below makes
  // sure all four are linked and registered here.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  const std::vector<const FileDescriptor*> files = {
      Filter::descriptor()->file(), LoginRequest::descriptor()->file(),
      Payments::descriptor()->file(), Ncm::descriptor()->file()};
  for (const auto* f : files) {
    SCOPED_TRACE(f->name());
    EXPECT_EQ(f->package(), "");
    // The pool must return the very same descriptor, not an equal copy.
    EXPECT_EQ(pool->FindFileByName(f->name()), f);
  }
  EXPECT_EQ(pool->FindMessageTypeByName("Ncm"), Ncm::descriptor());
  EXPECT_EQ(pool->FindMessageTypeByName("Filter"), Filter::descriptor());
  EXPECT_EQ(pool->FindServiceByName("NcmService"), Ncm::descriptor()->file()->service(0));
  // Protobuf scopes enum values beside their enum, not inside it, so without a package
  // DESCONTINUADO and EVENT_NCM_DESACTIVATED are global names that another packageless file could
  // clash with.
  EXPECT_EQ(pool->FindEnumValueByName("DESCONTINUADO")->type(), StatusNcm_descriptor());
  EXPECT_EQ(pool->FindEnumValueByName("EVENT_NCM_DESACTIVATED")->number(), 1);
  // The value's spelling is what JSON text carries, so changing it would change what peers read.
  EXPECT_EQ(EventNcm_Name(EVENT_NCM_DESACTIVATED), "EVENT_NCM_DESACTIVATED");
}

TEST(FiscalReferenceSchemas, JsonForms) {
  // `make` builds the message afresh and hands it over; `want` serves both as the expected output
  // and as the input read back.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Message>()> make;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"NCM in force has no status key",
       [] {
         auto n = std::make_unique<Ncm>();
         n->set_codigo("22030000");
         n->set_aliquota_federal(13.45);
         // ATIVO is the enum's zero value, so setting it leaves no trace in the JSON.
         n->set_status(ATIVO);
         return n;
       },
       R"({"codigo":"22030000","aliquotaFederal":13.45})"},
      {"revoked NCM with its replacements",
       [] {
         auto n = std::make_unique<Ncm>();
         n->set_status(DESCONTINUADO);
         auto* s = n->add_substitutos();
         s->set_codigo("22030010");
         s->set_descricao("Bebidas > Cervejas");
         // 1767225600 seconds since 1970 is 2026-01-01T00:00:00Z, the text wanted below.
         n->mutable_inicio_virgencia()->set_seconds(1767225600);
         return n;
       },
       R"({"inicioVirgencia":"2026-01-01T00:00:00Z","status":"DESCONTINUADO",
           "substitutos":[{"codigo":"22030010","descricao":"Bebidas > Cervejas"}]})"},
      {"company rule has no padrao key",
       [] {
         auto r = std::make_unique<cfopentrada::CfopEntrada>();
         r->set_sufixo("102");
         r->set_sufixo_uso_consumo("556");
         r->set_somente_leitura(true);
         return r;
       },
       R"({"sufixo":"102","sufixoUsoConsumo":"556","somenteLeitura":true})"},
      {"ANP product without single-phase ICMS or biodiesel",
       [] {
         auto a = std::make_unique<anp::AnpCodigo>();
         a->set_codigo("320102001");
         // Zero is the default of these fields, so setting it equals leaving it out: only `codigo`
         // prints.
         a->set_icms_monofasico(0);
         a->set_percentual_biodiesel(0);
         return a;
       },
       R"({"codigo":"320102001"})"},
      {"64-bit counts as text, 32-bit as numbers",
       [] {
         auto o = std::make_unique<dfedashboard::ResumoOrg>();
         // Protobuf's JSON writes 64-bit integers as text, since many readers hold numbers as
         // doubles: 3 becomes "3". `faturamento` is a floating-point number and stays 10.5.
         o->mutable_nfse()->set_quantidade(3);
         o->set_canceladas(2);
         o->set_faturamento(10.5);
         return o;
       },
       R"({"nfse":{"quantidade":"3"},"canceladas":"2","faturamento":10.5})"},
      {"summary counts stay numbers",
       [] {
         auto r = std::make_unique<dfedashboard::Resumos>();
         // `quantidade` again, but 32 bits wide in this message, so 7 stays a number; widening it
         // would turn it into text for readers.
         r->mutable_nfce()->set_quantidade(7);
         r->set_inutilizacoes(1);
         return r;
       },
       R"({"nfce":{"quantidade":7},"inutilizacoes":1})"},
      {"folder names are an object",
       [] {
         auto b = std::make_unique<dfedashboard::BaixaXmlsCarteiraRequest>();
         (*b->mutable_pastas())["nfce"] = "NFC-e";
         return b;
       },
       R"({"pastas":{"nfce":"NFC-e"}})"},
      {"voiding record with its own audit fields and text codes",
       [] {
         auto v = std::make_unique<inutilizacao::Inutilizacao>();
         v->set_userid("u1");
         v->set_numeroinicial(10);
         v->set_numerofinal(12);
         v->set_tipo("c");
         v->set_ambiente("h");
         v->add_rejeicoes()->set_cstat("241");
         return v;
       },
       R"({"userId":"u1","numeroInicial":10,"numeroFinal":12,"tipo":"c","ambiente":"h",
           "rejeicoes":[{"cstat":"241"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    EXPECT_EQ(json::parse(Encode(*m)), json::parse(c.want));
    // `New` gives an empty message of the same concrete type through the base pointer; the
    // unique_ptr owns it.
    std::unique_ptr<Message> back(m->New());
    // Decoding reads `want` and not the encoder's output, so a mistake shared by both directions
    // cannot cancel out.
    ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(c.want, back.get()).ok());
    // Equality also covers the defaults: the message with ATIVO set equals the one read without a
    // status key.
    EXPECT_TRUE(MessageDifferencer::Equals(*m, *back));
  }
}

TEST(FiscalReferenceSchemas, ReadingStoredRecords) {
  // Keys the schema does not define are dropped; a record without status is in force.
  Ncm n;
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(
                  R"({"codigo":"22030000","campoNovo":{"x":1},"tributacao_id":"t1"})", &n)
                  .ok());
  EXPECT_EQ(n.status(), ATIVO);
  EXPECT_EQ(n.tributacao_id(), "t1");
  // The id came in under its schema name and goes out as `tributacaoId`; `campoNovo` is gone and
  // the default status has no key.
  EXPECT_EQ(json::parse(Encode(n)), json::parse(R"({"codigo":"22030000","tributacaoId":"t1"})"));
  // Broken JSON fails.
  EXPECT_FALSE(dv::dao::sqlitejson::DecodeJson(R"({"codigo":)", &n).ok());

  // The voiding record's type and environment are text, not the enums of the same names.
  inutilizacao::Inutilizacao v;
  // A number is refused for a text field, rather than turned into "1".
  EXPECT_FALSE(dv::dao::sqlitejson::DecodeJson(R"({"tipo":1})", &v).ok());
  ASSERT_TRUE(dv::dao::sqlitejson::DecodeJson(R"({"tipo":"n","ambiente":"p"})", &v).ok());
  EXPECT_EQ(v.tipo(), "n");
  // The enums stay in the schema under their own value names, although the record's two fields do
  // not use them.
  EXPECT_EQ(inutilizacao::Tipo_Name(inutilizacao::TIPO_NFCE), "TIPO_NFCE");
  EXPECT_EQ(inutilizacao::Ambiente_Name(inutilizacao::AMBIENTE_PRODUCAO), "AMBIENTE_PRODUCAO");
}

}  // namespace
