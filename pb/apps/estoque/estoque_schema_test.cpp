// Products, batches and serial numbers arrive as master data and leave inside
// sales lines and notes: one wrong number or JSON name silently drops a shop's
// data. These tests hold the compiled product and stock schemas to reference
// tables kept as test data, both ways.
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/fabricante/fabricante.pb.h"
#include "apps/estoque/movimento/movimentoestoque.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/produto/vehicle.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/estoque/stockmovement/stockmovement.pb.h"
#include "apps/estoque/variation/variation.pb.h"
#include "pb/testing/descriptor_table.h"
#include "pb/testing/json_text.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::ParseJson;
using dv::schematest::ParseJsonLenient;
using dv::schematest::PrintJson;
using dv::schematest::ReadFile;
using dv::schematest::SchemaData;
using google::protobuf::FileDescriptor;
using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;
using nlohmann::json;

// One compiled schema file and what is expected of it. The message and enum counts are fixed by
// hand, so a type added to a schema needs its count raised here too.
struct EstoqueCase {
  const char* name;  // file stem, also the tables' prefix
  const char* dir;   // folder under apps/estoque
  const FileDescriptor* file;
  const char* service;  // full name, or "" for a file without one
  int messages;
  int enums;
};

// Reaches each file through one of its messages, since a generated message knows the file that
// declared it. Folder and stem are kept apart because they can differ: vehicle sits in produto's
// folder and movimentoestoque in movimento.
std::vector<EstoqueCase> EstoqueTables() {
  return {
      {"produto", "produto", produto::Produto::descriptor()->file(), "produto.ProdutoService", 79,
       8},
      {"vehicle", "produto", produto::VehicleData::descriptor()->file(), "", 2, 4},
      {"movimentoestoque", "movimento", movimentoestoque::MovimentoEstoque::descriptor()->file(),
       "movimentoestoque.MovimentoEstoqueService", 11, 0},
      {"categoria", "categoria", ::Categoria::descriptor()->file(), "CategoriaService", 16, 0},
      {"batch", "batch", batch::Batch::descriptor()->file(), "batch.BatchService", 19, 1},
      {"serial", "serial", serial::Serial::descriptor()->file(), "serial.SerialService", 14, 1},
      {"fabricante", "fabricante", fabricante::Fabricante::descriptor()->file(),
       "fabricante.FabricanteService", 15, 0},
      {"variation", "variation", variation::Variation::descriptor()->file(),
       "variation.VariationService", 12, 0},
      {"stockmovement", "stockmovement", stockmovement::StockMovement::descriptor()->file(),
       "stockmovement.StockMovementService", 25, 2},
  };
}

TEST(EstoqueSchemas, MatchReferenceTablesBothWays) {
  for (const auto& c : EstoqueTables()) {
    SCOPED_TRACE(c.name);
    const std::string tables = SchemaData("estoque/" + std::string(c.dir) + "/testdata/" + c.name);
    for (const auto& e :
         dv::schematest::CompareSchemaTables({c.file, tables, c.service, c.messages, c.enums}))
      ADD_FAILURE() << e;
    if (std::string(c.service).empty()) {
      EXPECT_EQ(c.file->service_count(), 0);
    }
  }
}

// A table that drops an annotation, a rule or a route must fail: the checks
// compare every column, not only names and numbers.
TEST(EstoqueSchemas, TablesCatchDroppedAnnotations) {
  // Swaps one piece of text in a reference table, so the comparisons below run against a table
  // known to be wrong while the schema stays as it is.
  auto edited = [](const std::string& from, const std::string& what, const std::string& with) {
    return dv::schematest::EditedTable(SchemaData("estoque/" + from), what, with);
  };
  const auto* cat = ::Categoria::descriptor()->file();
  // The edit takes the length limits away and keeps the text rule, so the comparison must look
  // inside the rule list. An empty list of differences would mean it overlooks them.
  EXPECT_FALSE(dv::schematest::CompareFieldTable(
                   {cat}, edited("categoria/testdata/categoria_fields.tsv",
                                 "upper_no_space_no_accent,min_len=2,max_len=80",
                                 "upper_no_space_no_accent"))
                   .empty());
  // Here one of two limits stays: with gte=0 gone and lte=1000000 kept, a comparison that settled
  // for a partial match would pass.
  EXPECT_FALSE(
      dv::schematest::CompareFieldTable({cat}, edited("categoria/testdata/categoria_fields.tsv",
                                                      "lte=1000000,gte=0", "lte=1000000"))
          .empty());
  EXPECT_FALSE(dv::schematest::CompareMessageOptions(
                   {cat}, edited("categoria/testdata/categoria_messages.tsv",
                                 ",resource_pattern=stock.category/{category}", ""))
                   .empty());
  const auto* svc = batch::Batch::descriptor()->file()->FindServiceByName("BatchService");
  // Just the star after the path goes; the path and the tab stay, so the comparison has to read
  // that column too.
  EXPECT_FALSE(dv::schematest::CompareRouteTable(
                   svc, edited("batch/testdata/batch_routes.tsv", "/api/batch-control/list\t*",
                               "/api/batch-control/list\t"))
                   .empty());
}

TEST(EstoqueSchemas, NamesTheOtherSystemsSee) {
  auto* pool = google::protobuf::DescriptorPool::generated_pool();
  // No package: top-level names and a gRPC path without a package part.
  EXPECT_EQ(::Categoria::descriptor()->file()->package(), "");
  EXPECT_NE(pool->FindMessageTypeByName("Categoria"), nullptr);
  const auto* list = pool->FindMethodByName("CategoriaService.List");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ("/" + list->service()->full_name() + "/" + list->name(), "/CategoriaService/List");

  // Spellings kept as the cloud sends them.
  EXPECT_EQ(produto::ProdutoEspecifico_Name(produto::PRODUTO_ESPECIFICO_UNISPECIFIED),
            "PRODUTO_ESPECIFICO_UNISPECIFIED");
  // Enum values travel in JSON by name, so tidying this spelling would change what is sent and
  // leave stored values unread.
  EXPECT_EQ(produto::StockMovement_Name(produto::STOCK_MOVEMENT_HAS_MOVIMENT),
            "STOCK_MOVEMENT_HAS_MOVIMENT");
  EXPECT_EQ(produto::Produto::descriptor()->FindFieldByName("negative_stok_rules")->json_name(),
            "negativeStokRules");

  // Produto's 123 fields use exactly 1-65, 67-86, 200-205 and 210-241.
  std::set<int> want, got;
  // The loop stops at 241, which closes the open-ended last range. The ranges add up to 65 + 20 +
  // 6 + 32 = 123, leaving 66, 87-199 and 206-209 unused.
  for (int n = 1; n <= 241; ++n)
    if ((n <= 65) || (n >= 67 && n <= 86) || (n >= 200 && n <= 205) || n >= 210) want.insert(n);
  const auto* p = produto::Produto::descriptor();
  for (int i = 0; i < p->field_count(); ++i) got.insert(p->field(i)->number());
  EXPECT_EQ(p->field_count(), 123);
  EXPECT_EQ(got, want);

  // The serial's audit block is field 100; the batch's is field 1.
  EXPECT_EQ(serial::Serial::descriptor()->FindFieldByName("basic_fields")->number(), 100);
  EXPECT_EQ(batch::Batch::descriptor()->FindFieldByName("fields")->number(), 1);

  // ids is declared first but travels as field 11 on the wire.
  serial::ListSerialRequest r;
  r.add_ids("s1");
  // The tag byte is 11 * 8 + 2 = 90, or 0x5a, where 2 marks a length-delimited value; then come
  // the length 2 and the text. The explicit size 4 spans the tag, the length and the two letters.
  EXPECT_EQ(r.SerializeAsString(), std::string("\x5a\x02s1", 4));
  // field(0) counts in order of declaration, not by number.
  EXPECT_EQ(serial::ListSerialRequest::descriptor()->field(0)->name(), "ids");

  // A service without operations.
  const auto* mov = pool->FindServiceByName("movimentoestoque.MovimentoEstoqueService");
  ASSERT_NE(mov, nullptr);
  EXPECT_EQ(mov->method_count(), 0);
}

TEST(EstoqueSchemas, KitchenSinkProdutoRoundTrips) {
  const std::string text =
      ReadFile(SchemaData("estoque/produto/testdata/produto_kitchen_sink.json"));
  ASSERT_FALSE(text.empty());
  produto::Produto p;
  auto st = ParseJson(text, &p);
  ASSERT_TRUE(st.ok()) << st.ToString();
  const std::string printed = PrintJson(p);
  // Compared as parsed JSON, so spacing and the order of keys do not count, but a key lost or
  // added does.
  EXPECT_EQ(json::parse(printed), json::parse(text));
  produto::Produto again;
  ASSERT_TRUE(ParseJson(printed, &again).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(p, again));
  // Every field of the record, and of its nested records, is set.
  std::vector<const google::protobuf::Message*> todo{&p};
  while (!todo.empty()) {
    const auto* m = todo.back();
    todo.pop_back();
    std::vector<const google::protobuf::FieldDescriptor*> set;
    // ListFields leaves out empty lists and fields without presence that are at their default, so
    // a 0, false or "" there counts as not set. Two members of one oneof cannot both be set, so a
    // message with such a pair would fail here.
    m->GetReflection()->ListFields(*m, &set);
    EXPECT_EQ(static_cast<int>(set.size()), m->GetDescriptor()->field_count())
        << m->GetDescriptor()->full_name();
    for (const auto* f : set) {
      // Scalars have nothing to descend into, and maps are passed over, so records inside a map
      // are not checked by this walk.
      if (f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE || f->is_map())
        continue;
      // Protobuf's own types are exempt: a Timestamp on a whole second has nanos at 0 and would
      // look half filled.
      if (f->message_type()->file()->package() == "google.protobuf") continue;
      // Index 0 exists because ListFields reports a repeated field only when it has elements;
      // later elements are not visited.
      if (f->is_repeated())
        todo.push_back(&m->GetReflection()->GetRepeatedMessage(*m, f, 0));
      else
        todo.push_back(&m->GetReflection()->GetMessage(*m, f));
    }
  }
  // Covers by hand what the walk passes over: the map entry k1 and its two stock quantities.
  EXPECT_EQ(p.variations().at("k1").stock_quantities().size(), 2u);
  EXPECT_EQ(p.vehicle().type(), produto::TYPE_SUV);
}

TEST(EstoqueSchemas, StoredJsonForms) {
  struct Case {
    const char* name;
    google::protobuf::Message* msg;
    const char* in;   // what a stored document or a request holds
    const char* out;  // the record's own JSON
  };
  // One message for each case, so nothing read by one can show up in the output of another. The
  // cases hold pointers to them, so they must outlive the list.
  produto::Produto p1, p2, p3;
  batch::Batch b1;
  movimentoestoque::MovimentoEstoque m1;
  ::Categoria c1;
  stockmovement::StockMovement s1;
  // The outputs follow protobuf's JSON rules: 64-bit integers become text (12 becomes "12"), enum
  // numbers become names (2 becomes SITUACAO_FINALIZADA), and values at their default vanish. An
  // empty message such as the serial of a line stays, because its presence is recorded.
  const std::vector<Case> cases = {
      {"unknown key and enum name dropped", &p1,
       R"({"nome":"QUEIJO","campoNovo":[1],"negativeStokRules":"NEGATIVE_STOCK_RULE_NOVA"})",
       R"({"nome":"QUEIJO"})"},
      {"schema names read like JSON names", &p2,
       R"({"negative_stok_rules":"NEGATIVE_STOCK_RULE_ALLOW_NEGATIVE_MOVEMENT",
           "primary_media":{"url":"u"},"fator_conversao_monofasico":2.5})",
       R"({"negativeStokRules":"NEGATIVE_STOCK_RULE_ALLOW_NEGATIVE_MOVEMENT",
           "primaryMedia":{"url":"u"},"fatorConversaoMonofasico":2.5})"},
      {"empty situacao left out", &p3, R"({"situacao":"","codes":["A","B"]})",
       R"({"codes":["A","B"]})"},
      {"quantity travels as text", &b1, R"({"quantity":12,"status":"BATCH_STATUS_EXPIRED"})",
       R"({"quantity":"12","status":"BATCH_STATUS_EXPIRED"})"},
      {"zero quantity left out", &m1, R"({"quantidade":0,"qAnterior":5,"tipo":"s"})",
       R"({"qAnterior":5,"tipo":"s"})"},
      {"false flag left out, schema name read", &c1,
       R"({"ecommerce_available":false,"tributacaoRevendaId":"t"})",
       R"({"tributacaoRevendaId":"t"})"},
      {"enum by number, nome_2 as nome2", &s1,
       R"({"situacao":2,"pessoa":{"nome_2":"X"},"produtos":[{"serial":{}}]})",
       R"({"situacao":"SITUACAO_FINALIZADA","pessoa":{"nome2":"X"},"produtos":[{"serial":{}}]})"},
  };
  for (const auto& c : cases) {
    auto st = ParseJsonLenient(c.in, c.msg);
    ASSERT_TRUE(st.ok()) << c.name << ": " << st.ToString();
    EXPECT_EQ(json::parse(PrintJson(*c.msg)), json::parse(c.out)) << c.name;
  }
  // Text that is not JSON is an error, not an empty record.
  produto::Produto bad;
  // Leniency does not extend to broken syntax: this text ends right after a key.
  EXPECT_FALSE(ParseJsonLenient(R"({"nome":)", &bad).ok());
}

}  // namespace
