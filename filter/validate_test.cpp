#include "filter/validate.h"

#include <gtest/gtest.h>

#include "filter/filter.pb.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/dynamic_message.h"
#include "google/protobuf/struct.pb.h"

namespace dv::filter {
namespace {

std::string Msg(const absl::Status& st) { return std::string(st.message()); }

TEST(ValidateFieldName, Table) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"nome", true},     {"itens[*].codigo", true},
      {"_x.y_1", true},   {"a.b.c", true},
      {"doc", false},     {"DoC.x", false},
      {"doc[*]", false},  {"a..b", false},
      {"1a", false},      {"a[0]", false},
      {"a b", false},     {"", false},
      {"a.", false},      {"json_extract(doc, '$.x')", false},
      {"a'--", false},    {"document", true},
      {"a[*][*]", false},
  };
  for (const auto& c : cases) {
    auto st = ValidateFieldName(c.path);
    EXPECT_EQ(st.ok(), c.ok) << c.path;
  }
  EXPECT_EQ(Msg(ValidateFieldName("a b")), "campo de filtro inválido: \"a b\"");
  EXPECT_EQ(Msg(ValidateFieldName("x\"\n")), "campo de filtro inválido: \"x\\\"\\n\"");
}

TEST(ValidateExternalInput, FilterChecksInOrder) {
  struct Case {
    std::function<void(::Filter*)> set;
    std::string want;  // empty: passes
  } cases[] = {
      {[](::Filter* f) {
         f->add_where("1=1");
         f->set_rawfilter("x");
       },
       "filtro com where não é aceito"},
      {[](::Filter* f) { f->set_rawfilter("1=1"); }, "filtro com rawFilter não é aceito"},
      {[](::Filter* f) { f->add_select_fields("a"); }, "filtro com selectFields não é aceito"},
      {[](::Filter* f) { f->set_ignoresoftdelete(true); },
       "filtro com ignoreSoftDelete não é aceito"},
      {[](::Filter* f) {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "w*";
         f->set_main(s);
       },
       "a busca tem 60 termos, o máximo é 50"},
      {[](::Filter* f) {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "w ";
         f->set_main(s);
       },
       ""},
      {[](::Filter* f) { f->set_limit(20000); }, ""},
      {[](::Filter* f) { f->set_limit(-1); }, ""},
      {[](::Filter* f) { f->add_conditions()->set_field_name("doc"); },
       "campo de filtro inválido: \"doc\""},
      {[](::Filter* f) { f->add_or_conditions()->set_field_name("a) OR 1=1 --"); },
       "campo de filtro inválido: \"a) OR 1=1 --\""},
      {[](::Filter* f) { f->add_main_fields()->set_field_name("x'y"); },
       "campo de filtro inválido: \"x'y\""},
      {[](::Filter* f) { f->add_orderby()->set_field_name("json_extract(doc,'$.a')"); },
       "campo de filtro inválido: \"json_extract(doc,'$.a')\""},
      {[](::Filter* f) { f->add_excludefields("a.b'"); }, "campo de filtro inválido: \"a.b'\""},
      {[](::Filter* f) {
         auto* c = f->add_conditions();
         c->set_field_name("nome");
         c->set_value("' OR 1=1 --");
         f->add_ids("'; DROP TABLE x");
       },
       ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    ::Filter f;
    cases[i].set(&f);
    auto st = ValidateExternalInput(&f);
    if (cases[i].want.empty()) {
      EXPECT_TRUE(st.ok()) << i << ": " << st;
    } else {
      EXPECT_EQ(Msg(st), cases[i].want) << i;
    }
  }
  EXPECT_TRUE(ValidateExternalInput(nullptr).ok());
}

// A request type built at run time: a Filter in a list, in a map and alone.
class NestedRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    google::protobuf::FileDescriptorProto file;
    file.set_name("nested_test.proto");
    file.set_syntax("proto3");
    file.add_dependency("filter/filter.proto");
    auto* msg = file.add_message_type();
    msg->set_name("Req");
    auto add = [&](const char* name, int num, bool repeated, const char* type) {
      auto* f = msg->add_field();
      f->set_name(name);
      f->set_number(num);
      f->set_label(repeated ? google::protobuf::FieldDescriptorProto::LABEL_REPEATED
                            : google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
      f->set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
      f->set_type_name(type);
    };
    add("list", 1, true, ".Filter");
    add("one", 2, false, ".Filter");
    add("m", 3, true, ".Req.MEntry");
    auto* entry = msg->add_nested_type();
    entry->set_name("MEntry");
    entry->mutable_options()->set_map_entry(true);
    auto* k = entry->add_field();
    k->set_name("key");
    k->set_number(1);
    k->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    k->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
    auto* v = entry->add_field();
    v->set_name("value");
    v->set_number(2);
    v->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
    v->set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
    v->set_type_name(".Filter");
    ::Filter::descriptor();  // makes sure filter.proto is in the generated pool
    const auto* fd = pool_.BuildFile(file);
    ASSERT_NE(fd, nullptr);
    desc_ = fd->FindMessageTypeByName("Req");
    factory_.SetDelegateToGeneratedFactory(true);
  }
  std::unique_ptr<google::protobuf::Message> New() {
    return std::unique_ptr<google::protobuf::Message>(factory_.GetPrototype(desc_)->New());
  }

  google::protobuf::DescriptorPool pool_{google::protobuf::DescriptorPool::generated_pool()};
  google::protobuf::DynamicMessageFactory factory_{&pool_};
  const google::protobuf::Descriptor* desc_ = nullptr;
};

TEST_F(NestedRequest, FilterInListMapOrFieldIsChecked) {
  const auto* list = desc_->FindFieldByName("list");
  const auto* one = desc_->FindFieldByName("one");
  const auto* m = desc_->FindFieldByName("m");

  auto req = New();
  auto* r = req->GetReflection();
  r->AddMessage(req.get(), list);  // a clean filter
  EXPECT_TRUE(ValidateExternalInput(req.get()).ok());
  auto* bad = static_cast<::Filter*>(r->AddMessage(req.get(), list));
  bad->add_where("1=1");
  EXPECT_EQ(Msg(ValidateExternalInput(req.get())), "filtro com where não é aceito");

  auto req2 = New();
  auto* f2 = static_cast<::Filter*>(req2->GetReflection()->MutableMessage(req2.get(), one));
  f2->set_ignoresoftdelete(true);
  EXPECT_EQ(Msg(ValidateExternalInput(req2.get())), "filtro com ignoreSoftDelete não é aceito");

  auto req3 = New();
  auto* entry = req3->GetReflection()->AddMessage(req3.get(), m);
  auto* f3 = static_cast<::Filter*>(entry->GetReflection()->MutableMessage(
      entry, entry->GetDescriptor()->FindFieldByName("value")));
  f3->set_rawfilter("1=1");
  EXPECT_EQ(Msg(ValidateExternalInput(req3.get())), "filtro com rawFilter não é aceito");

  // google.protobuf.Struct cannot hold a Filter: passes without a walk.
  google::protobuf::Struct s;
  (*s.mutable_fields())["where"].set_string_value("1=1");
  EXPECT_TRUE(ValidateExternalInput(&s).ok());
}

}  // namespace
}  // namespace dv::filter
