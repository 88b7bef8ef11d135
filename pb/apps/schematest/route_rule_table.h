// Checks the service routes and the declared validation rules of compiled
// schemas against hand-written reference tables, both ways.
#pragma once

#include <string>
#include <vector>

namespace google::protobuf {
class FileDescriptor;
}

namespace dv::schematest {

// Route table, one line per HTTP binding, tab-separated:
//   service  method  input  output  verb  path  body
// A method without a route has one line with verb, path and body empty.
// `body` is the binding's body ("*" or empty). Lines follow the declaration
// order of methods and, within a method, of its bindings (main rule first).
// Every service declared in `files` must be in the table and vice versa.
std::vector<std::string> CompareRouteTable(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& table_path);

// Rule table, one line per field with a declared validation rule:
//   message  field  rule
// where `rule` is the rule set in its short text form, for example
// "string { min_len: 3 max_len: 60 }". Every field of `files` (nested
// messages included) that declares a rule must be listed, and no other.
std::vector<std::string> CompareRuleTable(
    const std::vector<const google::protobuf::FileDescriptor*>& files,
    const std::string& table_path);

}  // namespace dv::schematest
