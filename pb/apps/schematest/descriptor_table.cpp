/*
 * Holds compiled protobuf descriptors against tab-separated reference tables and returns each
 * difference as a line of text, so an empty result means both sides agree. The two Compare
 * functions read their table through ReadTable, index the rows and the descriptors by full name,
 * then look from the table to the schema and back, which catches an entry missing on either side.
 * A mismatch joins the list and the comparison goes on, so one run can show many differences. The
 * two Count functions share the same walks over the files, and nothing is kept between calls.
 */
#include "pb/apps/schematest/descriptor_table.h"

#include <fstream>
#include <map>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include "google/api/field_behavior.pb.h"
#include "plugins/service/service.pb.h"

namespace dv::schematest {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// A table that cannot be opened adds one error and yields no rows. The callers still run, so they
// then also report what the schema holds as absent from the table.
std::vector<std::vector<std::string>> ReadTable(const std::string& path, size_t columns,
                                                std::vector<std::string>& errors) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  if (!in) {
    errors.push_back("cannot open table " + path);
    return rows;
  }
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // A table with CRLF line ends would otherwise keep '\r' in its last cell, and that cell would
    // not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    while (cols.size() < columns) cols.emplace_back();
    // Splitting on tabs gives no cell after a trailing tab, and short lines have just been filled
    // with empty cells, so a line "a\tb" read with three columns became a, b and "". Only a line
    // with too many cells still has the wrong size here; it is reported and left out.
    if (cols.size() != columns) {
      errors.push_back(path + ":" + std::to_string(lineno) + ": expected " +
                       std::to_string(columns) + " columns");
      continue;
    }
    rows.push_back(std::move(cols));
  }
  return rows;
}

void CollectMessages(const Descriptor* d, std::vector<const Descriptor*>& out) {
  // The entry message protobuf generates for a map field is not declared by hand, so it stays out
  // of the comparisons and the counts.
  if (d->options().map_entry()) return;
  out.push_back(d);
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), out);
}

std::vector<const Descriptor*> AllMessages(const std::vector<const FileDescriptor*>& files) {
  std::vector<const Descriptor*> out;
  for (const auto* f : files)
    for (int i = 0; i < f->message_type_count(); ++i) CollectMessages(f->message_type(i), out);
  return out;
}

// Enums at file level come first, then those declared inside messages, at whatever depth
// AllMessages reaches.
std::vector<const EnumDescriptor*> AllEnums(const std::vector<const FileDescriptor*>& files) {
  std::vector<const EnumDescriptor*> out;
  for (const auto* f : files) {
    for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
    for (const auto* m : AllMessages({f}))
      for (int i = 0; i < m->enum_type_count(); ++i) out.push_back(m->enum_type(i));
  }
  return out;
}

std::string TypeName(const FieldDescriptor* f) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
    case FieldDescriptor::TYPE_GROUP:
      return f->message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM:
      return f->enum_type()->full_name();
    default:
      return f->type_name();
  }
}

std::string FieldType(const FieldDescriptor* f) {
  // The map test must come first: a map is held as a repeated field of a generated entry message,
  // whose name TypeName would return instead. A map from string to int32 gives
  // "map<string,int32>".
  if (f->is_map()) {
    return "map<" + TypeName(f->message_type()->map_key()) + "," +
           TypeName(f->message_type()->map_value()) + ">";
  }
  return TypeName(f);
}

std::string FieldLabel(const FieldDescriptor* f) {
  // Maps are repeated fields too, so they are tested before the plain repeated case. A singular
  // field without the optional keyword gets an empty label.
  if (f->is_map()) return "map";
  if (f->is_repeated()) return "repeated";
  if (f->has_optional_keyword()) return "optional";
  return "";
}

// The order of the flags is part of the comparison: field behaviours as they are annotated, then
// ignore_version, then deprecated, joined by commas without spaces, as in
// "output_only,deprecated".
std::string FieldFlags(const FieldDescriptor* f) {
  std::vector<std::string> flags;
  const auto& opts = f->options();
  for (int b : opts.GetRepeatedExtension(google::api::field_behavior)) {
    if (b == google::api::OUTPUT_ONLY) flags.push_back("output_only");
    if (b == google::api::INPUT_ONLY) flags.push_back("input_only");
  }
  if (opts.HasExtension(service::field) &&
      opts.GetExtension(service::field).ignoreversion() == service::YES)
    flags.push_back("ignore_version");
  if (opts.deprecated()) flags.push_back("deprecated");
  std::string out;
  for (const auto& s : flags) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

std::vector<std::string> CompareFieldTable(const std::vector<const FileDescriptor*>& files,
                                           const std::string& table_path) {
  std::vector<std::string> errors;
  auto rows = ReadTable(table_path, 7, errors);

  // message -> fields in table order
  std::map<std::string, std::vector<std::vector<std::string>>> table;
  // The map sorts by name, so the order of first appearance is kept apart to let the errors follow
  // the table.
  std::vector<std::string> table_order;
  for (auto& r : rows) {
    if (!table.count(r[0])) table_order.push_back(r[0]);
    table[r[0]].push_back(r);
  }
  // A message without fields is listed with an empty number.
  std::map<std::string, const Descriptor*> compiled;
  for (const auto* d : AllMessages(files)) compiled[d->full_name()] = d;

  for (const auto& name : table_order) {
    auto it = compiled.find(name);
    if (it == compiled.end()) {
      errors.push_back("message missing from the schema: " + name);
      continue;
    }
    const Descriptor* d = it->second;
    // A row with an empty number only names a message without fields. Dropping it keeps the
    // positions below counted over real fields.
    std::vector<std::vector<std::string>> expected;
    for (auto& r : table[name])
      if (!r[1].empty()) expected.push_back(r);
    for (size_t i = 0; i < expected.size(); ++i) {
      const auto& r = expected[i];
      const FieldDescriptor* f = d->FindFieldByName(r[2]);
      if (!f) {
        errors.push_back(name + ": field missing from the schema: " + r[2]);
        continue;
      }
      auto check = [&](const char* what, const std::string& want, const std::string& got) {
        if (want != got)
          errors.push_back(name + "." + r[2] + ": " + what + " is '" + got + "', table says '" +
                           want + "'");
      };
      check("number", r[1], std::to_string(f->number()));
      check("json name", r[3], f->json_name());
      check("type", r[4], FieldType(f));
      check("label", r[5], FieldLabel(f));
      check("flags", r[6], FieldFlags(f));
      // Both positions count from zero. One missing field shifts those after it: with A, B, C in
      // the table and A, C in the schema, B is reported missing and C is reported as declared at 1
      // but listed at 2. A field listed twice also fails here, since its index can match only one
      // of the rows.
      if (f->index() != static_cast<int>(i))
        errors.push_back(name + "." + r[2] + ": declared at position " +
                         std::to_string(f->index()) + ", table has it at " + std::to_string(i));
    }
    for (int i = 0; i < d->field_count(); ++i) {
      bool found = false;
      for (auto& r : expected) found = found || r[2] == d->field(i)->name();
      if (!found) errors.push_back(name + ": field not in the table: " + d->field(i)->name());
    }
  }
  for (const auto& [name, d] : compiled)
    if (!table.count(name)) errors.push_back("message not in the table: " + name);
  return errors;
}

std::vector<std::string> CompareEnumTable(const std::vector<const FileDescriptor*>& files,
                                          const std::string& table_path) {
  std::vector<std::string> errors;
  auto rows = ReadTable(table_path, 3, errors);
  std::map<std::string, std::vector<std::vector<std::string>>> table;
  for (auto& r : rows) table[r[0]].push_back(r);
  std::map<std::string, const EnumDescriptor*> compiled;
  for (const auto* e : AllEnums(files)) compiled[e->full_name()] = e;
  for (const auto& [name, values] : table) {
    auto it = compiled.find(name);
    if (it == compiled.end()) {
      errors.push_back("enum missing from the schema: " + name);
      continue;
    }
    const EnumDescriptor* e = it->second;
    if (e->value_count() != static_cast<int>(values.size()))
      errors.push_back(name + ": " + std::to_string(e->value_count()) + " values, table has " +
                       std::to_string(values.size()));
    // Values are paired by position, so swapping two of them gives two errors. With unequal counts
    // only the positions both sides have are compared, which keeps both indexes in range.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(e->value_count()); ++i) {
      const auto* v = e->value(static_cast<int>(i));
      if (v->name() != values[i][2] || std::to_string(v->number()) != values[i][1])
        errors.push_back(name + ": value " + std::to_string(i) + " is " + v->name() + "=" +
                         std::to_string(v->number()) + ", table says " + values[i][2] + "=" +
                         values[i][1]);
    }
  }
  for (const auto& [name, e] : compiled)
    if (!table.count(name)) errors.push_back("enum not in the table: " + name);
  return errors;
}

int CountMessages(const std::vector<const FileDescriptor*>& files) {
  return static_cast<int>(AllMessages(files).size());
}

int CountEnums(const std::vector<const FileDescriptor*>& files) {
  return static_cast<int>(AllEnums(files).size());
}

}  // namespace dv::schematest
