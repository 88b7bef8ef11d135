/*
 * Compares the HTTP routes and validation rules declared in compiled schemas with reference tables
 * and returns the differences as text, empty when both agree. CompiledRoutes flattens the routes
 * into rows of the same seven cells as the table, and these are compared line by line, so order
 * counts. Rules are put in two maps keyed by message and field and compared by key, so order does
 * not. A table that cannot be opened adds one error and then counts as empty, so the schema's own
 * entries are reported as well.
 */
#include "pb/apps/schematest/route_rule_table.h"

#include <fstream>
#include <map>
#include <sstream>

#include <google/protobuf/descriptor.h>

#include "google/api/annotations.pb.h"
#include "plugins/validate/validate.pb.h"

namespace dv::schematest {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FileDescriptor;

std::vector<std::vector<std::string>> Rows(const std::string& path, size_t columns,
                                           std::vector<std::string>& errors) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  if (!in) {
    errors.push_back("cannot open table " + path);
    return rows;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // Brings the row to exactly the column count. The tab split gives no cell after a trailing
    // tab, so the empty last cells of a method without a route are put back here.
    cols.resize(columns);
    rows.push_back(std::move(cols));
  }
  return rows;
}

std::string Join(const std::vector<std::string>& cols) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) out += (i ? "\t" : "") + cols[i];
  return out;
}

std::vector<std::vector<std::string>> CompiledRoutes(const std::vector<const FileDescriptor*>& files) {
  std::vector<std::vector<std::string>> out;
  for (const auto* f : files) {
    for (int s = 0; s < f->service_count(); ++s) {
      const auto* svc = f->service(s);
      for (int m = 0; m < svc->method_count(); ++m) {
        const auto* method = svc->method(m);
        std::vector<std::string> base = {svc->full_name(), method->name(),
                                         method->input_type()->full_name(),
                                         method->output_type()->full_name()};
        // A method without a route still takes a row, so a route that is later added or dropped
        // shows as a difference.
        if (!method->options().HasExtension(google::api::http)) {
          auto row = base;
          row.insert(row.end(), {"", "", ""});
          out.push_back(row);
          continue;
        }
        auto add = [&](const google::api::HttpRule& r) {
          std::string verb, path;
          switch (r.pattern_case()) {
            case google::api::HttpRule::kGet: verb = "GET"; path = r.get(); break;
            case google::api::HttpRule::kPost: verb = "POST"; path = r.post(); break;
            case google::api::HttpRule::kPut: verb = "PUT"; path = r.put(); break;
            case google::api::HttpRule::kDelete: verb = "DELETE"; path = r.delete_(); break;
            case google::api::HttpRule::kPatch: verb = "PATCH"; path = r.patch(); break;
            // A custom pattern and a rule with no pattern set both land here, and their path stays
            // empty.
            default: verb = "CUSTOM"; break;
          }
          auto row = base;
          row.insert(row.end(), {verb, path, r.body()});
          out.push_back(row);
        };
        const auto& rule = method->options().GetExtension(google::api::http);
        // The main rule goes first, then the extra bindings: a method with one extra binding gives
        // two rows that share their first four cells.
        add(rule);
        for (const auto& extra : rule.additional_bindings()) add(extra);
      }
    }
  }
  return out;
}

// Map entry messages are walked too; their generated key and value fields carry no rules, so they
// add nothing.
void CollectMessages(const Descriptor* d, std::vector<const Descriptor*>& out) {
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), out);
}

}  // namespace

std::vector<std::string> CompareRouteTable(const std::vector<const FileDescriptor*>& files,
                                           const std::string& table_path) {
  std::vector<std::string> errors;
  auto want = Rows(table_path, 7, errors);
  auto got = CompiledRoutes(files);
  // Rows are paired by index, so an inserted route shifts those after it. With two different
  // routes in the table and a new one ahead of them in the schema, rows 0 and 1 differ and row 2
  // is extra: three errors.
  const size_t n = std::max(want.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    if (i >= got.size()) {
      errors.push_back("route missing from the schema: " + Join(want[i]));
    } else if (i >= want.size()) {
      errors.push_back("route not in the table: " + Join(got[i]));
    } else if (want[i] != got[i]) {
      errors.push_back("route " + std::to_string(i) + " is '" + Join(got[i]) + "', table says '" +
                       Join(want[i]) + "'");
    }
  }
  return errors;
}

std::vector<std::string> CompareRuleTable(const std::vector<const FileDescriptor*>& files,
                                          const std::string& table_path) {
  std::vector<std::string> errors;
  std::map<std::string, std::string> want;
  // A field listed twice keeps the rule of its later line.
  for (auto& r : Rows(table_path, 3, errors)) want[r[0] + "." + r[1]] = r[2];
  std::map<std::string, std::string> got;
  for (const auto* f : files) {
    std::vector<const Descriptor*> messages;
    for (int i = 0; i < f->message_type_count(); ++i) CollectMessages(f->message_type(i), messages);
    for (const auto* d : messages)
      for (int i = 0; i < d->field_count(); ++i) {
        const auto& opts = d->field(i)->options();
        // Presence decides, not content: a rule set without any constraint still counts as
        // declared, with an empty text.
        if (opts.HasExtension(validate::rules))
          got[d->full_name() + "." + d->field(i)->name()] =
              opts.GetExtension(validate::rules).ShortDebugString();
      }
  }
  for (const auto& [field, rule] : want) {
    auto it = got.find(field);
    if (it == got.end())
      errors.push_back(field + ": declares no rule, table says '" + rule + "'");
    else if (it->second != rule)
      errors.push_back(field + ": rule is '" + it->second + "', table says '" + rule + "'");
  }
  for (const auto& [field, rule] : got)
    if (!want.count(field)) errors.push_back(field + ": rule '" + rule + "' not in the table");
  return errors;
}

}  // namespace dv::schematest
