// The shared schemas peers and the generator rely on: numbers, JSON names,
// option extension numbers and the output-only marks of the audit block.
#include <gtest/gtest.h>

#include "common/metadata/metadata.pb.h"
#include "exports/exports.pb.h"
#include "filter/filter.pb.h"
#include "google/api/field_behavior.pb.h"
#include "google/protobuf/util/json_util.h"
#include "imports/imports.pb.h"
#include "plugins/service/service.pb.h"

namespace dv::dao {
namespace {

using google::protobuf::Descriptor;

// The count is checked first, so once each wanted number is found the two sets are equal, as long
// as want repeats no number: a field added to the schema fails here even if the listed ones still
// match. ASSERT leaves only this helper, not the test that called it, so the test goes on to its
// next check.
void ExpectFields(const Descriptor* d,
                  const std::vector<std::tuple<int, std::string, std::string>>& want) {
  ASSERT_EQ(d->field_count(), static_cast<int>(want.size())) << d->full_name();
  for (const auto& [number, name, json] : want) {
    const auto* f = d->FindFieldByNumber(number);
    // Must stop here on a missing number, since the next lines dereference f.
    ASSERT_NE(f, nullptr) << d->full_name() << " " << number;
    EXPECT_EQ(f->name(), name);
    EXPECT_EQ(f->json_name(), json) << name;
  }
}

// Snake case names take the JSON name protobuf derives (main_label gives mainLabel), while those
// declared in camel case, such as orderBy and rawFilter, keep the same text in both. Renaming one
// from either style to the other would change the field name or its JSON form, and the table
// catches both.
TEST(Schemas, FilterRecords) {
  EXPECT_EQ(::Filter::descriptor()->full_name(), "Filter");
  EXPECT_EQ(::condition::descriptor()->full_name(), "condition");
  ExpectFields(::Filter::descriptor(), {{1, "main", "main"},
                                        {2, "main_label", "mainLabel"},
                                        {3, "main_fields", "mainFields"},
                                        {4, "select_fields", "selectFields"},
                                        {5, "ids", "ids"},
                                        {6, "conditions", "conditions"},
                                        {7, "or_conditions", "orConditions"},
                                        {8, "orderBy", "orderBy"},
                                        {9, "where", "where"},
                                        {10, "limit", "limit"},
                                        {11, "skip", "skip"},
                                        {12, "first", "first"},
                                        {13, "last", "last"},
                                        {14, "rawFilter", "rawFilter"},
                                        {15, "ignoreSoftDelete", "ignoreSoftDelete"},
                                        {16, "page", "page"},
                                        {17, "excludeFields", "excludeFields"},
                                        {18, "main_help", "mainHelp"}});
  ExpectFields(::condition::descriptor(), {{1, "field_name", "fieldName"},
                                           {2, "label", "label"},
                                           {3, "field_type", "fieldType"},
                                           {4, "operator", "operator"},
                                           {5, "value", "value"},
                                           {6, "lookup_url", "lookupUrl"},
                                           {7, "lookup_value", "lookupValue"},
                                           {8, "values", "values"},
                                           {9, "not", "not"},
                                           {10, "filter_operator", "filterOperator"},
                                           {11, "raw", "raw"},
                                           {12, "pin", "pin"},
                                           {13, "view_only", "viewOnly"}});
  // These are the enums of the filter schema, declared in the global namespace; metadata::LOOKUP,
  // checked further down, is another enum's value with its own number.
  EXPECT_EQ(::LOOKUP, 8);
  EXPECT_EQ(::BETWEEN, 11);
  // The C++ constant has a trailing underscore because NULL is a macro; the name in the schema,
  // and so in JSON, is still plain NULL.
  EXPECT_EQ(::Operator_Name(::NULL_), "NULL");

  // int64 written as text, read from text or number; enums by name or number.
  ::Filter f;
  // With the default options an unknown member is a parse error, so the success asserted below
  // also shows that each JSON name used exists.
  google::protobuf::util::JsonParseOptions opts;
  // Each accepted form appears once: limit as a number, page as text, operator by enum name and
  // fieldType by enum number, where 5 must come back as DATE.
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"limit":10,"page":"2","conditions":[{"operator":"NULL","fieldType":5}]})", &f, opts)
          .ok());
  EXPECT_EQ(f.limit(), 10);
  EXPECT_EQ(f.page(), 2);
  EXPECT_EQ(f.conditions(0).operator_(), ::NULL_);
  EXPECT_EQ(f.conditions(0).field_type(), ::DATE);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(f, &json).ok());
  // The protobuf JSON mapping quotes 64-bit integers, as many readers hold numbers as doubles and
  // lose digits above 2^53. The 10 parsed from a bare number therefore comes out as "10". Only
  // this piece is searched for, because the output holds the other members too.
  EXPECT_NE(json.find(R"("limit":"10")"), std::string::npos) << json;
}

// The numbers jump from 3 to 7, and a field placed in the gap would fail the count.
TEST(Schemas, MetadataAuditBlockIsOutputOnly) {
  const Descriptor* d = metadata::BasicFields::descriptor();
  ExpectFields(d, {{1, "createdAt", "createdAt"},
                   {2, "updatedAt", "updatedAt"},
                   {3, "version", "version"},
                   {7, "deletedAt", "deletedAt"},
                   {8, "actions", "actions"}});
  // Walks the descriptor instead of a list of names, so a field added later must carry the mark as
  // well. The size is asserted before Get(0), which needs an element.
  for (int i = 0; i < d->field_count(); ++i) {
    const auto& behaviors =
        d->field(i)->options().GetRepeatedExtension(google::api::field_behavior);
    ASSERT_EQ(behaviors.size(), 1) << d->field(i)->name();
    EXPECT_EQ(behaviors.Get(0), google::api::OUTPUT_ONLY);
  }
  EXPECT_EQ(metadata::LOOKUP, 5);
  EXPECT_EQ(metadata::NO, 2);
  ExpectFields(metadata::ActionModel::descriptor(), {{1, "id", "id"},
                                                     {2, "createdAt", "createdAt"},
                                                     {3, "userId", "userId"},
                                                     {4, "userName", "userName"},
                                                     {5, "type", "type"},
                                                     {6, "description", "description"}});
}

// 1001 appears twice without a clash: extension numbers need to be unique only within the message
// they extend, and tableName and field extend different ones.
TEST(Schemas, GeneratorOptionNumbers) {
  EXPECT_EQ(service::crud.number(), 1000);
  EXPECT_EQ(service::tableName.number(), 1001);
  EXPECT_EQ(service::protojsonMarshaling.number(), 1002);
  EXPECT_EQ(service::event.number(), 1003);
  EXPECT_EQ(service::generate_event.number(), 1004);
  EXPECT_EQ(service::field.number(), 1001);
  EXPECT_EQ(service::Field::descriptor()->FindFieldByName("ignoreVersion")->number(), 6);
  EXPECT_EQ(service::EVENT_DELETED, 3);
}

// The import result is compared as one whole string, which also pins that unset fields are left
// out and accented text is written as it is, not escaped. A single category is used because the
// order of map entries is not fixed.
TEST(Schemas, ExportAndImportResults) {
  ExpectFields(exports::ExportMetadata::descriptor(), {{1, "version", "version"},
                                                       {2, "entity", "entity"},
                                                       {3, "exported_at", "exportedAt"},
                                                       {4, "total_records", "totalRecords"},
                                                       {5, "org_id", "orgId"},
                                                       {6, "fields", "fields"}});
  EXPECT_EQ(exports::EXPORT_FORMAT_CSV, 2);
  imports::ImportResponse r;
  (*r.mutable_erros_by_category())["Inválido"].add_errors()->add_details("Código: 1");
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(r, &json).ok());
  EXPECT_EQ(json, R"({"errosByCategory":{"Inválido":{"errors":[{"details":["Código: 1"]}]}}})");
}

}  // namespace
}  // namespace dv::dao
