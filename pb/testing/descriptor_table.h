// Checks compiled schemas against hand-reviewed reference tables, so that a
// wrong field number, name, JSON name, type or annotation fails a test.
#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
class MethodDescriptor;
class ServiceDescriptor;
}  // namespace google::protobuf

namespace dv::schematest {

// Reads a field table: one line per field, tab-separated:
//   message  number  name  json_name  type  label  flags
// `type` is a scalar name, a full message/enum name or "map<K,V>"; `label` is
// "", "repeated", "optional" (proto3 optional) or "map"; `flags` is a comma
// list of output_only, input_only, ignore_version, upper_no_space_no_accent,
// deprecated, then the declared validation rules as name=value items in rule
// field order (min_len=2,max_len=80; lte=1000000,gte=0; min_items=1; Any and
// message rules prefixed: any.required=true, message.required=true). Lines starting
// with '#' and blank lines are skipped. Lines keep declaration order.
//
// Returns every difference between the table and the messages declared in
// `files` (nested ones included, map entries excluded), both ways: fields and
// messages missing from either side, and any column that differs, declaration
// order included. Empty means equal.
std::vector<std::string> CompareFieldTable(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& table_path);

// Same for an enum table: one line per value, `enum  number  name  flags`,
// in declaration order; flags is "deprecated" or empty.
std::vector<std::string> CompareEnumTable(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& table_path);

// Message options table: `message  options`, one line per message that has
// any (crud, table_name=…, protojson_marshaling, resource_type=…,
// resource_pattern=…, comma-joined in that order). Checked both ways: a
// message with options missing from the table fails too.
std::vector<std::string> CompareMessageOptions(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& table_path);

// The HTTP bindings of a method, its rule first and then the additional
// bindings; none without a rule.
struct HttpBinding {
  std::string verb;  // "GET", "POST", …
  std::string path;  // the template, as "/api/contracts/{id}"
  std::string body;  // "*", a field name, or "" for none
};
std::vector<HttpBinding> HttpBindings(const google::protobuf::MethodDescriptor* method);

// Route table of one service, in method order: `method  input  output  verb
// path  body`, one line per HTTP binding (additional bindings follow their
// method); a method without a binding has one line with the last three
// columns empty.
std::vector<std::string> CompareRouteTable(const google::protobuf::ServiceDescriptor* service,
                                           const std::string& table_path);

// Counts of the messages (nested included, map entries excluded) and enums
// (nested included) declared in `files`.
int CountMessages(const std::vector<const google::protobuf::FileDescriptor*>& files);
int CountEnums(const std::vector<const google::protobuf::FileDescriptor*>& files);

// One schema file held to its reference tables
// `<tables>_{fields,enums,messages}.tsv`, and to `<tables>_routes.tsv` when
// it names a service.
struct SchemaTables {
  const google::protobuf::FileDescriptor* file = nullptr;
  std::string tables;   // path prefix of the tables
  std::string service;  // full name of the service to check; "" checks none
  int messages = 0;     // CountMessages of the file
  int enums = 0;        // CountEnums of the file
  int methods = -1;     // the service's method count; -1 leaves it unchecked
};

// Every difference between the file and its tables, the counts and the
// service (declared in this file, its routes) included. Empty means equal.
std::vector<std::string> CompareSchemaTables(const SchemaTables& schema);

// A file under the checkout's pb/apps/ (`rel` from there): the schemas'
// reference tables and samples.
std::string SchemaData(const std::string& rel);

}  // namespace dv::schematest
