// What a sale reads from the device's registries — payment methods, follow-up
// stages, tags and printers — over a master-data cache in a SQLite file,
// through the gateway-only handlers and the local clients.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "absl/strings/str_format.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/tag/tag.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using V = std::vector<std::string>;

// The parser's default options reject unknown fields, so a misspelt field name in a request body
// fails the test instead of being silently ignored. After a failure the test still goes on, with
// whatever was parsed.
template <typename T>
T FromJson(const std::string& body) {
  T m;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(body, &m).ok()) << body;
  return m;
}

// A cleared field is not printed at all, and names come out in lowerCamelCase. The tests on the
// payment methods rely on both when they search the text for field names.
std::string ToJson(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return out;
}

// Each test gets its own database and fills it through the master-data cache, as synced records
// would arrive. Reads then go either through the method table, as the gateway calls it, or through
// the local clients. The handlers are registered before any record exists, so what the tests read
// shows that a list is answered from the cache at the time of the call.
class CatalogosLocaisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = banco_.db();
    ASSERT_NE(db_, nullptr);
    cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
    auto c = ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
    ASSERT_TRUE(c.ok()) << c.status();
    consultas_ = std::move(*c);
    // Fills table_ and mux_, which Gateway and the route checks look into; without this step no
    // method would be found.
    ASSERT_TRUE(consultas_->GetApp().Grpc.Server(table_, mux_).ok());
  }
  void TearDown() override {
    // Released in the reverse order of SetUp: the queries use the cache, and the cache uses the
    // database.
    consultas_.reset();
    cadastros_.reset();
    db_.reset();
  }
  // The key is taken from the document itself, so each document needs a string "id". With deleted
  // set, the record is still written, only marked as deleted, which lets a test show that reads
  // leave it out.
  void Put(std::string_view kind, const json& doc, bool deleted = false) {
    ASSERT_TRUE(
        cadastros_
            ->UpsertEntity(Background(), kind, doc["id"].get<std::string>(), doc.dump(), deleted)
            .ok());
  }
  absl::StatusOr<api::MessagePtr> Gateway(const std::string& method, const api::Message& req) {
    const auto* m = table_.Find(method);
    EXPECT_NE(m, nullptr) << method;
    // An unregistered method fails the test and returns early, before the null pointer is used. A
    // check for kUnimplemented below therefore also shows that the method is in the table and is
    // refused there, not merely absent.
    if (!m) return absl::NotFoundError(method);
    return table_.Invoke(Background(), *m, req);
  }
  // The ids a list answers, in its order, and the answer's JSON.
  template <typename Req, typename Resp, typename Fn>
  V Ids(const std::string& method, const std::string& body, Fn list, std::string* text = nullptr) {
    auto r = Gateway(method, FromJson<Req>(body));
    EXPECT_TRUE(r.ok()) << r.status();
    V ids;
    // An error also yields an empty list, but the expectation above has already failed, so it
    // can't pass for a list that is rightly empty.
    if (!r.ok()) return ids;
    // The cast is unchecked: Resp has to be the response type of the method named by the caller.
    const auto& resp = static_cast<const Resp&>(**r);
    for (const auto& x : list(resp)) ids.push_back(x.id());
    if (text) *text = ToJson(resp);
    return ids;
  }
  V PaymentIds(const std::string& body, std::string* text = nullptr) {
    return Ids<::PaymentMethod::ListPaymentMethodRequest,
               ::PaymentMethod::ListPaymentMethodResponse>(
        "/PaymentMethod.PaymentMethodService/List", body,
        [](const auto& r) { return r.payment_method_list(); }, text);
  }
  V StageIds(const std::string& body) {
    return Ids<::acompanhamento::ListRequest, ::acompanhamento::ListResponse>(
        "/acompanhamento.AcompanhamentoService/List", body,
        [](const auto& r) { return r.acompanhamento_list(); });
  }
  V TagIds(const std::string& body) {
    return Ids<::tag::ListRequest, ::tag::ListResponse>("/tag.TagService/List", body,
                                                        [](const auto& r) { return r.tag_list(); });
  }
  // The rows differ in their flags: f1 is for sale only, f2 for checkout only, f3 for both. Dates
  // fall as ids rise, so f1, f2, f3 is both the id order and the newest-first order. The deleted
  // f0 has the lowest id and is for sale, so it would head the list if deleted rows were read.
  void SeedPaymentMethods() {
    // Only f1 carries a certificate. Its content and link must never come out, while its file name
    // and the Pix key must.
    const json cert = {{"gatewayPix",
                        {{"chavePix", "chave@loja"},
                         {"certificadoPix",
                          {{"arquivoNome", "pix.p12"},
                           {"conteudoUpload", "MIIsegredo"},
                           {"downloadLink", "https://arquivos/pix.p12"}}}}}};
    Put("formaPagamento", {{"id", "f1"},
                           {"nome", "PIX"},
                           {"tipoPagamento", "PIX"},
                           {"disponivelVenda", true},
                           {"integration", cert},
                           {"createdAt", "2026-01-03T00:00:00Z"}});
    Put("formaPagamento", {{"id", "f2"},
                           {"nome", "LINK"},
                           {"disponivelCheckout", true},
                           {"createdAt", "2026-01-02T00:00:00Z"}});
    Put("formaPagamento", {{"id", "f3"},
                           {"nome", "DINHEIRO"},
                           {"disponivelVenda", true},
                           {"disponivelCheckout", true},
                           {"createdAt", "2026-01-01T00:00:00Z"}});
    Put("formaPagamento", {{"id", "f0"}, {"nome", "APAGADA"}, {"disponivelVenda", true}}, true);
  }

  // Declared first so that it is destroyed last, after everything that may still hold the
  // database.
  dao::testing::BancoTemporario banco_{"catalogos"};
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::unique_ptr<ConsultasLocais> consultas_;
  api::MethodTable table_;
  api::Mux mux_;
};

TEST_F(CatalogosLocaisTest, PaymentMethodListsByIdsAndAvailability) {
  SeedPaymentMethods();
  struct Case {
    const char* body;
    V want;
  };
  // Request {"ids":["f2","f1"],"disponivelVenda":true} becomes a filter with two ids, limit 2 and
  // the sale condition. f2 has no disponivelVenda, which COALESCE reads as 0, so only f1 is left.
  // In the last case the caller's limit of 1 is dropped with its condition, and the rule's own
  // limit of 500 applies.
  const std::vector<Case> cases = {
      {"{}", {"f1", "f2", "f3"}},  // by id, ascending
      {R"({"disponivelVenda":true})", {"f1", "f3"}},
      {R"({"checkoutAvailable":true})", {"f2", "f3"}},
      {R"({"disponivelVenda":true,"checkoutAvailable":true})", {"f3"}},
      {R"({"ids":["f2","f1"]})", {"f1", "f2"}},                   // the store's order: newest first
      {R"({"ids":["f2","f1"],"disponivelVenda":true})", {"f1"}},  // also when asked by id
      {R"({"filter":{"ids":["f3","f0"]}})", {"f3"}},          // the filter's ids; deleted left out
      {R"({"ids":["f2"],"filter":{"ids":["f3"]}})", {"f2"}},  // the request's ids first
      {R"({"filter":{"conditions":[{"fieldName":"nome","value":"PIX"}],"limit":1}})",
       {"f1", "f2", "f3"}},  // the rest of the filter is not used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text;
    EXPECT_EQ(PaymentIds(c.body, &text), c.want);
    // The field names are searched for, not the seeded values, so a field printed with any content
    // fails the case.
    EXPECT_EQ(text.find("conteudoUpload"), std::string::npos) << text;
    EXPECT_EQ(text.find("downloadLink"), std::string::npos) << text;
  }
  // The certificate's name and the Pix key stay; only its content and link go.
  std::string text;
  PaymentIds(R"({"ids":["f1"]})", &text);
  const json f1 = json::parse(text)["paymentMethodList"][0];
  // Comparing the whole object checks both sides at once: the name is still there and nothing else
  // is.
  EXPECT_EQ(f1["integration"]["gatewayPix"]["certificadoPix"], json({{"arquivoNome", "pix.p12"}}));
  EXPECT_EQ(f1["integration"]["gatewayPix"]["chavePix"], "chave@loja");
}

// A read by id has to hide the certificate just as the list does, through the gateway and through
// the local client alike. The second half sends each kind of write and then reads again.
TEST_F(CatalogosLocaisTest, PaymentMethodGetAndRefusedWrites) {
  SeedPaymentMethods();
  ::PaymentMethod::GetPaymentMethodRequest get;
  get.set_id("f1");
  auto r = Gateway("/PaymentMethod.PaymentMethodService/Get", get);
  ASSERT_TRUE(r.ok()) << r.status();
  // Refers into the response held by r, so r must stay alive while pm is used.
  const auto& pm =
      static_cast<const ::PaymentMethod::GetPaymentMethodResponse&>(**r).payment_method();
  EXPECT_EQ(pm.nome(), "PIX");
  EXPECT_EQ(pm.integration().gateway_pix().certificado_pix().conteudo_upload(), "");
  EXPECT_EQ(pm.integration().gateway_pix().certificado_pix().download_link(), "");
  // The local client the sale uses answers the same.
  auto local = consultas_->clientes().FormaPagamento->Get(Background(), get);
  ASSERT_TRUE(local.ok()) << local.status();
  EXPECT_EQ(ToJson(**local).find("MIIsegredo"), std::string::npos);

  // An id that was never stored, a deleted one and an empty one get the same code and message, so
  // the caller can't tell them apart.
  for (const char* id : {"nada", "f0", ""}) {
    SCOPED_TRACE(id);
    get.set_id(id);
    auto miss = Gateway("/PaymentMethod.PaymentMethodService/Get", get);
    ASSERT_FALSE(miss.ok());
    EXPECT_EQ(miss.status().code(), absl::StatusCode::kNotFound);
    EXPECT_EQ(std::string(miss.status().message()),
              "Forma de pagamento não encontrada neste dispositivo");
  }

  ::PaymentMethod::CreatePaymentMethodRequest create;
  // The requests are filled in so that each would have an effect if it were carried out: f9 and f8
  // would be new rows, and f1 exists to be renamed, deleted or cloned. The reads after the loop
  // would show it.
  create.mutable_payment_method()->set_id("f9");
  ::PaymentMethod::UpdatePaymentMethodRequest update;
  update.set_id("f1");
  update.mutable_payment_method()->set_nome("OUTRO");
  ::PaymentMethod::DeletePaymentMethodRequest del;
  del.set_id("f1");
  ::PaymentMethod::ImportPaymentMethodRequest imp;
  imp.add_payment_methods()->set_id("f8");
  ::PaymentMethod::ClonePaymentMethodRequest clone;
  clone.set_id("f1");
  struct Case {
    const char* method;
    const api::Message* req;
  };
  for (const Case& c : {Case{"/PaymentMethod.PaymentMethodService/Create", &create},
                        Case{"/PaymentMethod.PaymentMethodService/Update", &update},
                        Case{"/PaymentMethod.PaymentMethodService/Delete", &del},
                        Case{"/PaymentMethod.PaymentMethodService/Import", &imp},
                        Case{"/PaymentMethod.PaymentMethodService/Clone", &clone},
                        Case{"/acompanhamento.AcompanhamentoService/ResetDefaults", nullptr}}) {
    SCOPED_TRACE(c.method);
    ::acompanhamento::ResetDefaultsRequest reset;
    // ResetDefaults has no request of its own in the table: its null pointer selects the empty one
    // built here.
    auto w = Gateway(c.method, c.req ? *c.req : reset);
    EXPECT_EQ(w.status().code(), absl::StatusCode::kUnimplemented);
  }
  EXPECT_EQ(PaymentIds("{}"), (V{"f1", "f2", "f3"})) << "nothing changed";
  std::string text;
  PaymentIds(R"({"ids":["f1"]})", &text);
  // The list of ids alone would not reveal an update, so the name is read as well: "OUTRO" here
  // would mean the refused write had gone through.
  EXPECT_EQ(json::parse(text)["paymentMethodList"][0]["nome"], "PIX");
}

// 501 methods are stored, one more than the rule's limit, so exactly one has to be left out: m500,
// the highest id.
TEST_F(CatalogosLocaisTest, PaymentMethodsWithoutIdsStopAt500ById) {
  // Stored from the highest id down, so that insertion order is the reverse of the expected one
  // and can't produce it by chance.
  for (int i = 500; i >= 0; --i) {
    // Ids are compared as text. The zero padding makes that agree with the numbers: without it
    // "m10" would sort before "m2".
    const std::string id = absl::StrFormat("m%03d", i);
    Put("formaPagamento", {{"id", id}, {"nome", id}, {"disponivelVenda", true}});
  }
  auto r = Gateway("/PaymentMethod.PaymentMethodService/List",
                   ::PaymentMethod::ListPaymentMethodRequest());
  ASSERT_TRUE(r.ok()) << r.status();
  const auto& list =
      static_cast<const ::PaymentMethod::ListPaymentMethodResponse&>(**r).payment_method_list();
  ASSERT_EQ(list.size(), 500);
  EXPECT_EQ(list.Get(0).id(), "m000");
  EXPECT_EQ(list.Get(499).id(), "m499");
}

TEST_F(CatalogosLocaisTest, StagesByTypeInPipelineOrder) {
  // The order values run against the ids: s1 is 3, s2 is 1, and s3 and s4 are both 2. Each type's
  // sequence therefore has to come from the order field and not from the id.
  Put("acompanhamento", {{"id", "s1"}, {"name", "Enviado"}, {"type", "ORDER"}, {"order", 3}});
  Put("acompanhamento", {{"id", "s2"}, {"name", "Separação"}, {"type", "ORDER"}, {"order", 1}});
  Put("acompanhamento", {{"id", "s3"}, {"name", "Aprovação"}, {"type", "QUOTE"}, {"order", 2}});
  // The extra braces make rules an array holding one object, which the read by id below expects to
  // find as rules(0).
  Put("acompanhamento", {{"id", "s4"},
                         {"name", "Faturado"},
                         {"type", "ORDER"},
                         {"order", 2},
                         {"rules", {{{"id", "r1"}, {"trigger", "STUCK_DAYS"}, {"days", 2}}}}});
  // Order 0 would put this stage first in each list of orders if deleted rows were read.
  Put("acompanhamento", {{"id", "s5"}, {"name", "Velho"}, {"type", "ORDER"}, {"order", 0}}, true);
  struct Case {
    const char* body;
    V want;
  };
  // The default ordering is added only when the caller gives none. With limit 2 and no orderBy,
  // the ORDER stages are still sorted first, s2 (1), s4 (2), s1 (3), and then cut to s2 and s4.
  // With orderBy DESC the caller's ordering stands alone and gives s1, s4, s2. Without a type, s3
  // and s4 tie on 2, and the expected list has s3 first.
  const std::vector<Case> cases = {
      {R"({"type":"ORDER"})", {"s2", "s4", "s1"}},
      {"{}", {"s2", "s3", "s4", "s1"}},
      {R"({"type":"ORDER","filter":{"orderBy":[{"fieldName":"order","direction":"DESC"}]}})",
       {"s1", "s4", "s2"}},
      {R"({"type":"ORDER","filter":{"limit":2}})", {"s2", "s4"}},
      {R"({"ids":["s3","s5"],"type":"ORDER"})", {"s3"}},  // ids win over the type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(StageIds(c.body), c.want);
  }

  ::acompanhamento::GetRequest get;
  get.set_id("s4");
  auto r = Gateway("/acompanhamento.AcompanhamentoService/Get", get);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto& s4 = static_cast<const ::acompanhamento::GetResponse&>(**r).acompanhamento();
  // The nested rule survives the way from the stored document to the typed response.
  EXPECT_EQ(s4.rules(0).trigger(), "STUCK_DAYS");
  get.set_id("s9");
  auto miss = Gateway("/acompanhamento.AcompanhamentoService/Get", get);
  EXPECT_EQ(miss.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(std::string(miss.status().message()),
            "Status de acompanhamento não encontrado neste dispositivo");
  ::acompanhamento::CreateRequest create;
  create.mutable_acompanhamento()->set_id("s9");
  EXPECT_EQ(Gateway("/acompanhamento.AcompanhamentoService/Create", create).status().code(),
            absl::StatusCode::kUnimplemented);
  // Shows two things: the refused creation stored nothing, and a list by an unknown id is an empty
  // answer, not an error as a read by id is.
  EXPECT_EQ(StageIds(R"({"ids":["s9"]})"), V{});
}

TEST_F(CatalogosLocaisTest, TagsByTypeNewestFirst) {
  // Creation dates give t2 (March), t3 (February), t1 (January), a sequence that neither ascending
  // nor descending ids would produce.
  Put("tag", {{"id", "t1"},
              {"name", "VIP"},
              {"type", "PESSOA"},
              {"active", true},
              {"createdAt", "2026-01-01T00:00:00Z"}});
  Put("tag", {{"id", "t2"},
              {"name", "ATACADO"},
              {"type", "PESSOA"},
              {"createdAt", "2026-03-01T00:00:00Z"}});
  Put("tag", {{"id", "t3"},
              {"name", "URGENTE"},
              {"type", "PEDIDO"},
              {"createdAt", "2026-02-01T00:00:00Z"}});
  struct Case {
    const char* body;
    V want;
  };
  // The type is added to the caller's own conditions and does not replace them: PESSOA leaves t1
  // and t2, and active then leaves t1, since t2 has no active field. A request with ids skips the
  // type and the filter altogether.
  const std::vector<Case> cases = {
      {R"({"type":"PESSOA"})", {"t2", "t1"}},
      {"{}", {"t2", "t3", "t1"}},
      {R"({"type":"PESSOA","filter":{"conditions":[{"fieldName":"active","value":"true","fieldType":"BOOLEAN"}]}})",
       {"t1"}},
      {R"({"ids":["t3"]})", {"t3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(TagIds(c.body), c.want);
  }
  // Only List is provided: a tag is not read by id on the terminal.
  ::tag::GetRequest get;
  get.set_id("t1");
  EXPECT_EQ(Gateway("/tag.TagService/Get", get).status().code(), absl::StatusCode::kUnimplemented);
  ::tag::DeleteRequest del;
  del.set_id("t1");
  EXPECT_EQ(Gateway("/tag.TagService/Delete", del).status().code(),
            absl::StatusCode::kUnimplemented);
  // The refused deletion left the tag readable.
  EXPECT_EQ(TagIds(R"({"ids":["t1"]})"), V{"t1"});

  // The person types read the "PESSOA" tags through the same registry.
  auto fonte = NovaFonteDeTags(consultas_->clientes().Tag);
  ::Filter ativas;
  ativas.set_limit(1000);
  auto* c = ativas.add_conditions();
  c->set_field_name("active");
  c->set_field_type(::BOOLEAN);
  c->set_value("true");
  auto pessoa = fonte->TagsDePessoa(Background(), ativas);
  ASSERT_TRUE(pessoa.ok()) << pessoa.status();
  // t1 alone is both of type PESSOA and active: t2 has no active field and t3 is of type PEDIDO.
  ASSERT_EQ(pessoa->size(), 1u);
  EXPECT_EQ((*pessoa)[0].name, "VIP");
  // The stored tag has no default field, which reads as false.
  EXPECT_FALSE((*pessoa)[0].is_default);
  auto todas = fonte->TagsDePessoa(Background(), ::Filter());
  ASSERT_TRUE(todas.ok()) << todas.status();
  // With an empty filter the type still applies, so t1 and t2 come back and t3 does not.
  EXPECT_EQ(todas->size(), 2u);
}

// Printers are for the terminal's own code: neither an RPC method nor a route may expose them,
// while the local client has to read them.
TEST_F(CatalogosLocaisTest, PrintersReadInProcessOnly) {
  Put("impressora", {{"id", "i1"},
                     {"nome", "Cozinha"},
                     {"porta", 9100},
                     {"ativo", true},
                     {"grupo", "COZINHA"},
                     {"createdAt", "2026-01-02T00:00:00Z"}});
  // Inactive, and with a field the test expects the reader to tolerate: neither may keep the
  // printer out of the list. A cloud record that gains a field must not break reading on the
  // terminal.
  Put("impressora", {{"id", "i2"},
                     {"nome", "Bar"},
                     {"ativo", false},
                     {"novoCampo", 1},
                     {"createdAt", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(table_.MethodsOf("impressora.ImpressoraService").size(), 0u);
  for (const auto& r : mux_.Routes())
    EXPECT_EQ(r.pattern.find("/api/impressoras"), std::string::npos) << r.pattern;

  auto& impressoras = *consultas_->clientes().Impressora;
  auto all = impressoras.List(Background(), ::impressora::ListImpressoraRequest());
  ASSERT_TRUE(all.ok()) << all.status();
  const auto& list =
      static_cast<const ::impressora::ListImpressoraResponse&>(**all).impressoralist();
  ASSERT_EQ(list.size(), 2);
  // i1 comes first because it is the newer of the two, the order used when the request names none.
  EXPECT_EQ(list.Get(0).id(), "i1");
  EXPECT_EQ(list.Get(0).porta(), 9100u);
  EXPECT_EQ(list.Get(1).nome(), "Bar");
  auto one = impressoras.List(Background(),
                              FromJson<::impressora::ListImpressoraRequest>(R"({"ids":["i2"]})"));
  ASSERT_TRUE(one.ok()) << one.status();
  EXPECT_EQ(static_cast<const ::impressora::ListImpressoraResponse&>(**one).impressoralist_size(),
            1);
}

// The catalogues join "Cadastros do dispositivo" in its order: the screens'
// filters, then stages and tags after people, payment methods after serial numbers.
TEST_F(CatalogosLocaisTest, ServicesRegisteredInOrder) {
  V order;
  for (const auto& r : mux_.Routes()) {
    // Cuts the service out of the RPC path: in "/tag.TagService/List" the last slash is at index
    // 15, so 14 characters from index 1 give "tag.TagService".
    std::string svc = r.rpc.substr(1, r.rpc.rfind('/') - 1);
    // Only neighbouring repeats are folded. A service whose routes were split by another's would
    // appear twice and fail the comparison, so the test also checks that each service registers
    // its routes in one block.
    if (order.empty() || order.back() != svc) order.push_back(svc);
  }
  EXPECT_EQ(order, (V{"produto.ProdutoService", "person.PersonService", "filter.FilterDataService",
                      "config.ConfigService", "acompanhamento.AcompanhamentoService",
                      "tag.TagService", "report.ReportService", "batch.BatchService",
                      "serial.SerialService", "PaymentMethod.PaymentMethodService"}));
}

}  // namespace
}  // namespace dv::pdv
