// The NFC-e the terminal issues offline is stored, printed and uploaded as
// nfe.Nfe, and the cloud reads the upload with its own copy of the schema: a
// wrong number, JSON name or type silently drops fiscal data. These tests hold
// the compiled note schemas to reference tables kept as test data, and prove
// the JSON form, the store round trip and the emission input's name table.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "apps/dfe/nfe/impostos.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "obj/obj.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "pb/testing/kitchen_sink.h"
#include "pb/testing/route_recorder.h"
#include "plugins/service/service.pb.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseJsonLenient;
using dv::schematest::PrintJson;
using dv::schematest::SchemaData;
namespace fs = std::filesystem;
using dv::schematest::FillEverything;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageDifferencer;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

// Fills the whole note, then overwrites two values the tests rely on: the id that is the store
// key, and the kind expected in the stored row.
nfe::Nfe KitchenSinkNfe() {
  nfe::Nfe n;
  FillEverything(&n);
  n.set_id("kitchen-sink");
  n.set_tipo("nfce");
  return n;
}

// One compiled schema and its reference tables. The message count includes nested records, so nfe
// has 108 here although the file declares 107 at the top level.
struct NfeCase {
  const char* name;
  const FileDescriptor* file;
  const char* prefix;
  int messages;
  int enums;
};

TEST(NfeSchemas, MatchReferenceTablesBothWays) {
  const std::vector<NfeCase> cases = {
      {"impostos", nfe::ImpostoIbsCbs::descriptor()->file(), "dfe/nfe/testdata/impostos", 29, 0},
      // 107 top-level records and DanfeResponse.DanfeResponseList.
      {"nfe", nfe::Nfe::descriptor()->file(), "dfe/nfe/testdata/nfe", 108, 10},
  };
  // The comparison returns a list of differences and each becomes a failure of its own, so one run
  // shows them all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Services and their routes are checked below, with the gateway.
    for (const auto& e : dv::schematest::CompareSchemaTables(
             {c.file, SchemaData(c.prefix), "", c.messages, c.enums}))
      ADD_FAILURE() << e;
  }
}

TEST(NfeSchemas, FilesRecordsAndServices) {
  const FileDescriptor* impostos = nfe::Totais::descriptor()->file();
  const FileDescriptor* file = nfe::Nfe::descriptor()->file();
  EXPECT_EQ(impostos->name(), "apps/dfe/nfe/impostos.proto");
  EXPECT_EQ(file->name(), "apps/dfe/nfe/nfe.proto");
  ASSERT_EQ(impostos->dependency_count(), 1);
  EXPECT_EQ(impostos->dependency(0)->name(), "apps/dfe/tributacao/tributacao.proto");
  const std::vector<std::string> imports = {
      "google/api/annotations.proto",    "google/api/field_behavior.proto",
      "google/protobuf/timestamp.proto", "plugins/validate/validate.proto",
      "plugins/service/service.proto",   "filter/filter.proto",
      "common/metadata/metadata.proto",  "apps/dfe/emitente/emitente.proto",
      "apps/report/report.proto",        "apps/dfe/nfe/impostos.proto"};
  // Imports are compared by position, so a mere reordering fails as well. The size is asserted
  // first because the loop indexes the expected list by the file's count.
  ASSERT_EQ(file->dependency_count(), static_cast<int>(imports.size()));
  for (int i = 0; i < file->dependency_count(); ++i)
    EXPECT_EQ(file->dependency(i)->name(), imports[i]);
  EXPECT_EQ(file->message_type_count(), 107);
  EXPECT_EQ(file->message_type(0)->name(), "CreateNfeRequest");
  // Positions are pinned along with names: a record inserted before this one would shift it from
  // index 88.
  EXPECT_EQ(file->message_type(88)->full_name(), "nfe.DanfeResponse");
  EXPECT_EQ(file->message_type(88)->nested_type(0)->full_name(),
            "nfe.DanfeResponse.DanfeResponseList");
  EXPECT_EQ(file->enum_type(7)->name(), "cst");
  EXPECT_EQ(impostos->message_type(0)->name(), "IsTotal");
  // With the 29 records counted in the table test, index 28 is the last one.
  EXPECT_EQ(impostos->message_type(28)->name(), "TribCompraGov");
  for (const auto* f : {impostos, file})
    EXPECT_EQ(f->options().optimize_for(), google::protobuf::FileOptions::CODE_SIZE) << f->name();

  struct Count {
    const Descriptor* d;
    int fields;
  };
  for (const auto& c :
       {Count{nfe::Nfe::descriptor(), 115}, Count{nfe::ItemModel::descriptor(), 83},
        Count{nfe::ImpostoIcms::descriptor(), 32}, Count{nfe::ListNfeRequest::descriptor(), 32},
        Count{nfe::NfeEmissao::descriptor(), 35}})
    EXPECT_EQ(c.d->field_count(), c.fields) << c.d->full_name();
  int ignore_version = 0;
  for (int i = 0; i < nfe::Nfe::descriptor()->field_count(); ++i) {
    const auto& o = nfe::Nfe::descriptor()->field(i)->options();
    // Adds 1 for a field whose option is set to YES and 0 otherwise. A field without the option
    // stops at the first test.
    ignore_version += o.HasExtension(service::field) &&
                      o.GetExtension(service::field).ignoreversion() == service::YES;
  }
  EXPECT_EQ(ignore_version, 25);
  EXPECT_TRUE(nfe::Nfe::descriptor()->options().GetExtension(service::crud));
  // Presence is what lets a rate of 0 be told from no rate; the JSON test below depends on it.
  EXPECT_TRUE(nfe::TributacaoItens::descriptor()->FindFieldByName("icms_aliquota")->has_presence());

  ASSERT_EQ(file->service_count(), 2);
  // Both services: the same 38 methods, NfceService under /api/nfce/.
  for (const auto& [s, table] :
       {std::pair{"NfeService", "nfe_routes.tsv"}, {"NfceService", "nfce_routes.tsv"}}) {
    const auto* svc = file->FindServiceByName(s);
    // The lookup gives null for an unknown name, so the test must stop before the descriptor is
    // used.
    ASSERT_NE(svc, nullptr) << s;
    for (const auto& e :
         dv::schematest::CompareRouteTable(svc, SchemaData("dfe/nfe/testdata/") + table))
      ADD_FAILURE() << e;
    EXPECT_EQ(svc->method_count(), 38);
    // The request type is in the singular although the method is in the plural, so its name cannot
    // be derived from the method's.
    EXPECT_EQ(svc->FindMethodByName("AddPagamentos")->input_type(),
              nfe::AddPagamentoRequest::descriptor());
  }
}

TEST(NfeSchemas, NoteJsonForm) {
  struct Case {
    const char* name;
    std::function<void(nfe::Nfe&)> fill;
    const char* want;
  };
  // Each case is checked in both directions: the filled note has to print as the text, and the
  // text has to parse back to an equal note.
  const std::vector<Case> cases = {
      {"minimal note",
       [](nfe::Nfe& n) {
         n.set_id("abc");
         n.set_tipo("nfce");
       },
       R"({"id":"abc","tipo":"nfce"})"},
      {"64-bit quantity as text",
       [](nfe::Nfe& n) { n.add_produtos()->mutable_batch()->set_quantity(5); },
       R"({"produtos":[{"batch":{"quantity":"5"}}]})"},
      {"tax groups by their JSON names",
       [](nfe::Nfe& n) {
         // The C++ accessors are in lower case, so mutable_ibscbs() does not show that the JSON
         // name is ibsCbs. The text below pins the real spelling.
         auto* imp = n.add_produtos()->mutable_impostos();
         imp->mutable_ibscbs()->set_cst("000");
         imp->mutable_is()->set_valor(1.5);
         n.mutable_totais()->mutable_ibs_cbs_total()->mutable_ibs()->set_valor_uf(2);
       },
       R"({"produtos":[{"impostos":{"ibsCbs":{"cst":"000"},"is":{"valor":1.5}}}],
           "totais":{"ibsCbsTotal":{"ibs":{"valorUf":2}}}})"},
  };
  for (const auto& c : cases) {
    nfe::Nfe n;
    c.fill(n);
    // Both sides are parsed first, so key order and the line break inside the last expected text
    // do not count.
    EXPECT_EQ(json::parse(PrintJson(n)), json::parse(c.want)) << c.name;
    nfe::Nfe back;
    // Parsing with default options refuses unknown keys, so a misspelt name in the expected text
    // fails here instead of vanishing.
    ASSERT_TRUE(JsonStringToMessage(c.want, &back).ok()) << c.name;
    EXPECT_TRUE(MessageDifferencer::Equals(n, back)) << c.name;
  }
  EXPECT_EQ(PrintJson(nfe::Nfe::default_instance()), "{}");

  // Keys this build does not know are dropped.
  nfe::Nfe n;
  // The unknown key holds an object, not a plain value, so the parser has to skip a whole subtree
  // and still read the tipo after it.
  ASSERT_TRUE(ParseJsonLenient(R"({"id":"abc","campoNovo":{"x":1},"tipo":"nfce"})", &n).ok());
  EXPECT_EQ(PrintJson(n), R"({"id":"abc","tipo":"nfce"})");

  // The one field with presence: 0 stays present, absent stays absent.
  nfe::TributacaoItens t;
  EXPECT_EQ(PrintJson(t), "{}");
  t.set_icms_aliquota(0);
  EXPECT_TRUE(t.has_icms_aliquota());
  EXPECT_EQ(PrintJson(t), R"({"icmsAliquota":0})");
  nfe::TributacaoItens read;
  ASSERT_TRUE(JsonStringToMessage(R"({"icmsAliquota":0})", &read).ok());
  EXPECT_TRUE(read.has_icms_aliquota());
  // The message still holds the 0 from the parse before. Absence here also shows that a parse
  // replaces the message and does not merge into it.
  ASSERT_TRUE(JsonStringToMessage(R"({"cfop":"5102"})", &read).ok());
  EXPECT_FALSE(read.has_icms_aliquota());
}

TEST(NfeSchemas, KitchenSinkNoteRoundTripsThroughJsonAndTheStore) {
  const nfe::Nfe doc = KitchenSinkNfe();
  // Every field of the note, of its first item and of the item's seven tax groups is set.
  std::vector<const FieldDescriptor*> set;
  // ListFields returns only fields that are set, so a size equal to the field count means none was
  // left out. A field the filler missed would otherwise pass the round trips below unnoticed.
  doc.GetReflection()->ListFields(doc, &set);
  EXPECT_EQ(static_cast<int>(set.size()), nfe::Nfe::descriptor()->field_count());
  // The tax groups are read from item 0, so there must be one.
  ASSERT_EQ(doc.produtos_size(), 1);
  const auto& imp = doc.produtos(0).impostos();
  EXPECT_TRUE(imp.has_icms() && imp.has_ipi() && imp.has_pis() && imp.has_cofins() &&
              imp.has_ibscbs() && imp.has_is() && imp.has_aliquotasnacionais());
  EXPECT_TRUE(doc.has_totais() && doc.totais().has_ibs_cbs_total());

  const std::string text = PrintJson(doc);
  nfe::Nfe back;
  ASSERT_TRUE(JsonStringToMessage(text, &back).ok());
  std::string diff;
  MessageDifferencer differ;
  // The differ reports into this string on each comparison, which puts the offending field paths
  // in the failure message. It is used again for the store, so the string is emptied in between.
  differ.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differ.Compare(doc, back)) << diff;

  const fs::path dir = fs::temp_directory_path() / ("dv_nfe_store_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // The database and the store live in this inner scope, so they are released before the
    // directory is removed.
    auto db = dv::db::Sqlite::Open((dir / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    auto store = dv::dao::sqlitejson::NewSQLDataBaseOf<nfe::Nfe>(*db, "dfe_nfce");
    // The organisation in the context picks the table: org 1 is stored in org_1, which the query
    // below reads.
    const dv::Context ctx = dv::Context().WithValue(std::string("org"), std::string("1"));
    ASSERT_TRUE(store.Create(ctx, doc).ok());
    auto stored = store.Get(ctx, doc.id());
    ASSERT_TRUE(stored.ok()) << stored.status();
    diff.clear();
    EXPECT_TRUE(differ.Compare(doc, **stored)) << diff;
    // Reads the row past the store, to pin what is on disk: the collection name in its own column
    // and the note as JSON text.
    auto rows = (*db)->QueryAll("SELECT collection, doc FROM \"org_1\" WHERE id = ?", {doc.id()});
    ASSERT_TRUE(rows.ok()) << rows.status();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(std::get<std::string>((*rows)[0][0]), "dfe_nfce");
    const auto row = json::parse(std::get<std::string>((*rows)[0][1]));
    EXPECT_EQ(row["tipo"], "nfce");
    // The 64-bit quantity is text in the store as well. A JSON reader that keeps numbers as
    // doubles would lose digits above 2 to the power of 53.
    EXPECT_TRUE(row["produtos"][0]["batch"]["quantity"].is_string());
  }
  fs::remove_all(dir);
}

// The JSON kind of a field as the standard mapping writes it.
std::string JsonKind(const FieldDescriptor* f) {
  std::string k;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      // Strings and bytes share one C++ type, but JSON carries bytes as base64, so the declared
      // type has to tell them apart.
      k = f->type() == FieldDescriptor::TYPE_BYTES ? "bytes" : "string";
      break;
    case FieldDescriptor::CPPTYPE_INT64:
    case FieldDescriptor::CPPTYPE_UINT64:
      // Signed and unsigned 64-bit integers are both written as quoted text, so they count as the
      // same kind.
      k = "int64-text";
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      k = "bool";
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // The enum's full name is part of the kind: two different enums do not match even if their
      // values have the same names.
      k = "enum:" + f->enum_type()->full_name();
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      k = "message";
      break;
    // What remains is the 32-bit integers, float and double, which JSON writes as plain numbers.
    default:
      k = "number";
  }
  // A repeated 64-bit field gives "list of int64-text", so a single field never matches a list.
  return (f->is_repeated() ? "list of " : "") + k;
}

// Every field of `from` has a field of the same JSON name and JSON kind on
// `to`; records of the emission side meet their stored-note counterparts.
void CheckNameTable(const Descriptor* from, const Descriptor* to,
                    const std::map<std::string, std::string>& counterpart,
                    std::set<std::string>& seen) {
  // Each pair of records is checked once, under a key such as nfe.NfeEmissaoItem>nfe.ItemModel.
  // Without this a record that contains itself would recurse without end.
  if (!seen.insert(from->full_name() + ">" + to->full_name()).second) return;
  // The walk goes one way: fields found only on `to` are not reported. NfeEmissao has 35 fields
  // and Nfe 115, so 80 fields of the note have no source and that is accepted.
  for (int i = 0; i < from->field_count(); ++i) {
    const FieldDescriptor* f = from->field(i);
    const FieldDescriptor* g = nullptr;
    // Searches by JSON name, which is the name the two sides have to share; it can differ from the
    // name declared in the schema.
    for (int j = 0; j < to->field_count() && !g; ++j)
      if (to->field(j)->json_name() == f->json_name()) g = to->field(j);
    if (!g) {
      ADD_FAILURE() << from->full_name() << "." << f->json_name() << " has no field on "
                    << to->full_name();
      // Goes on to the next field, so one run lists all missing names.
      continue;
    }
    EXPECT_EQ(JsonKind(f), JsonKind(g)) << from->full_name() << "." << f->json_name();
    // Only a pair of messages can be descended into. A message facing a plain field has already
    // failed the kind check, and has no second record to compare.
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE ||
        g->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
      continue;
    const Descriptor* fm = f->message_type();
    const Descriptor* gm = g->message_type();
    auto it = counterpart.find(fm->full_name());
    if (it != counterpart.end()) {
      EXPECT_EQ(gm->full_name(), it->second) << from->full_name() << "." << f->json_name();
    } else {
      // A record outside the map must be the very same type on both sides. Both descriptors come
      // from the compiled schemas, so comparing pointers is enough.
      EXPECT_EQ(fm, gm) << from->full_name() << "." << f->json_name() << ": sub-records are shared";
    }
    CheckNameTable(fm, gm, counterpart, seen);
  }
}

TEST(NfeSchemas, EmissionInputMeetsTheStoredNoteByName) {
  const std::map<std::string, std::string> counterpart = {
      {"nfe.NfeEmissaoItem", "nfe.ItemModel"},
      {"nfe.NfeEmissaoPagamento", "nfe.PagamentoModel"},
      {"nfe.NfeEmissaoDuplicata", "nfe.DuplicataModel"},
      {"nfe.NfeEmissaoVolume", "nfe.VolumesModel"},
      {"nfe.NfeEmissaoReferencia", "nfe.ReferenciaModel"}};
  std::set<std::string> seen;
  CheckNameTable(nfe::NfeEmissao::descriptor(), nfe::Nfe::descriptor(), counterpart, seen);
  // Numbers differ between the two sides: only names match.
  EXPECT_EQ(nfe::NfeEmissao::descriptor()->FindFieldByName("obs")->number(), 7);
  EXPECT_EQ(nfe::Nfe::descriptor()->FindFieldByName("obs")->number(), 32);

  // A kitchen-sink emission input converts without error and keeps every value.
  nfe::NfeEmissao full;
  FillEverything(&full);
  nfe::Nfe note;
  auto st = dv::obj::CopyByName(full, &note);
  ASSERT_TRUE(st.ok()) << st;
  // Equal JSON on both sides means that no value was lost or renamed on the way.
  EXPECT_EQ(json::parse(PrintJson(note)), json::parse(PrintJson(full)));
  // The direct copy gives what the JSON text would, with or without dropping.
  std::string text;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(full, &text).ok());
  nfe::Nfe by_text;
  // The strict parse is the reference for the direct copy: it would fail on a name the note does
  // not have.
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(text, &by_text).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(note, by_text));
  nfe::Nfe dropping;
  // All names are known to the note, so the dropping mode has nothing to drop and must give the
  // same result.
  ASSERT_TRUE(dv::obj::CopyByName(full, &dropping, dv::obj::UnknownNames::kDrop).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(dropping, by_text));

  // One with every field at its default gives a note holding only its kind once that is set.
  nfe::NfeEmissao empty;
  // The target still holds the full note from above. The text expected below has only tipo, so the
  // copy must replace the old content even when the source is empty.
  ASSERT_TRUE(dv::obj::CopyByName(empty, &note).ok());
  note.set_tipo("nfce");
  EXPECT_EQ(PrintJson(note), R"({"tipo":"nfce"})");
}

// The terminal serves NfceService: path variables win over the body and the
// query, and only Delete and AbreLinkDownload read query parameters.
TEST(NfeSchemas, NfceRoutesReachTheRightMethods) {
  dv::api::MethodTable table;
  dv::schematest::RouteRecorder rec;
  const auto* svc = nfe::Nfe::descriptor()->file()->FindServiceByName("NfceService");
  // The recorder's handlers go into the method table first; the mux then takes the service's
  // routes from that table.
  ASSERT_TRUE(rec.RegisterAll(table, svc).ok());
  dv::api::Mux mux;
  ASSERT_TRUE(mux.RegisterService(table, "nfe.NfceService").ok());
  struct Case {
    const char* verb;
    const char* target;
    const char* body;
    const char* method;
    const char* request;
  };
  // The path wins: ?id=outro still deletes n1, and the PUT body's outro gives way to i1 while its
  // nfeId is kept. The verb matters too: GET on /list is a Get with id "list", and only POST on it
  // reaches List.
  const std::vector<Case> cases = {
      {"DELETE", "/api/nfce/n1?hard=true", "", "/nfe.NfceService/Delete",
       R"({"id":"n1","hard":true})"},
      {"DELETE", "/api/nfce/n1?id=outro", "", "/nfe.NfceService/Delete", R"({"id":"n1"})"},
      {"GET", "/api/public/nfce/link/tk?id=n1&tipo=TIPO_ARQUIVO_LINK_DOWNLOAD_XML", "",
       "/nfe.NfceService/AbreLinkDownload",
       R"({"token":"tk","id":"n1","tipo":"TIPO_ARQUIVO_LINK_DOWNLOAD_XML"})"},
      {"PUT", "/api/nfce/produtos/i1", R"({"id":"outro","nfeId":"n1"})",
       "/nfe.NfceService/UpdateProduto", R"({"id":"i1","nfeId":"n1"})"},
      {"POST", "/api/nfce/n1/ai/explain-rejection", R"({"aiIntegrationId":"ai"})",
       "/nfe.NfceService/ExplainRejection", R"({"id":"n1","aiIntegrationId":"ai"})"},
      {"DELETE", "/api/nfce/n1/pagamentos/p1", "", "/nfe.NfceService/DeletePagamento",
       R"({"nfeId":"n1","id":"p1"})"},
      {"GET", "/api/nfce/list", "", "/nfe.NfceService/Get", R"({"id":"list"})"},
      {"POST", "/api/nfce/list", R"({"tipos":["TIPO_NFCE"]})", "/nfe.NfceService/List",
       R"({"tipos":["TIPO_NFCE"]})"},
      {"POST", "/api/nfce/danfe", R"({"ids":["n1"],"danfeTipo":"DANFE_TIPO_REPORT"})",
       "/nfe.NfceService/Danfe", R"({"ids":["n1"],"danfeTipo":"DANFE_TIPO_REPORT"})"},
      {"POST", "/api/nfce/pagamentos", R"({"nfeId":"n1"})", "/nfe.NfceService/AddPagamentos",
       R"({"nfeId":"n1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.verb, c.target, c.body, &body), 200) << body;
    // One call per case, though the recorder is shared, means that each Serve starts its record
    // anew. The assertion also protects the reads of calls[0] below.
    ASSERT_EQ(rec.calls.size(), 1u) << body;
    EXPECT_EQ(rec.calls[0].method, c.method);
    EXPECT_EQ(json::parse(rec.calls[0].request_json), json::parse(c.request));
  }
  // The NF-e routes are another service, not registered here.
  EXPECT_EQ(rec.Serve(mux, "POST", "/api/nfe/emitir", "{}"), 404);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
