/*
 * Compares compiled protobuf descriptors with tab-separated reference tables and returns the
 * differences as text, an empty list meaning a match. CompareSchemaTables is the entry point for a
 * whole proto file: it runs the field, enum, message-option and route comparisons and adds the
 * count checks. Each comparison loads its rows through ReadTable, renders the descriptors in the
 * tables' own spelling and checks both directions, so an addition is reported as well as a loss.
 * The helpers' wording and item order are therefore part of the table format: change one and the
 * tables must follow. No state is kept between calls.
 */
#include "pb/testing/descriptor_table.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "google/api/annotations.pb.h"
#include "google/api/field_behavior.pb.h"
#include "google/api/resource.pb.h"
#include "plugins/service/service.pb.h"
#include "plugins/validate/validate.pb.h"
#include "tests/support/paths.h"

namespace dv::schematest {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

// Problems go into errors and reading continues where it can. A file that cannot be opened gives
// one error and no rows, so the caller then also reports the compiled items as absent from the
// table.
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
    // Counts comments and blank lines too, so the number in an error matches the line in the file.
    ++lineno;
    // Accepts files with Windows line ends; a leftover carriage return would otherwise end up in
    // the last column and break its comparison.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    while (cols.size() < columns) cols.emplace_back();
    // getline yields nothing after a final tab, so trailing empty columns get lost and are padded
    // back above. With 7 columns, a row holding only a message name becomes that name and six
    // empty texts. After the padding only a row with too many columns can fail here.
    if (cols.size() != columns) {
      errors.push_back(path + ":" + std::to_string(lineno) + ": expected " +
                       std::to_string(columns) + " columns");
      continue;
    }
    rows.push_back(std::move(cols));
  }
  return rows;
}

// Adds a message before the messages nested in it, to any depth.
void CollectMessages(const Descriptor* d, std::vector<const Descriptor*>& out) {
  // A map field makes protobuf generate a nested entry message that nobody wrote in the proto
  // file. Leaving it out keeps it from being counted or demanded in the tables.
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

std::vector<const EnumDescriptor*> AllEnums(const std::vector<const FileDescriptor*>& files) {
  std::vector<const EnumDescriptor*> out;
  for (const auto* f : files) {
    for (int i = 0; i < f->enum_type_count(); ++i) out.push_back(f->enum_type(i));
    // AllMessages already includes nested messages, so looking at the direct enums of each one
    // finds every enum once.
    for (const auto* m : AllMessages({f}))
      for (int i = 0; i < m->enum_type_count(); ++i) out.push_back(m->enum_type(i));
  }
  return out;
}

// Messages and enums give their full name with package, such as tabelapreco.Item; scalars give the
// proto keyword, such as string or int32.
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
  // To the descriptor a map is a repeated entry message, so it is handled first and spelled from
  // its key and value, for example map<string,double> with no space after the comma.
  if (f->is_map()) {
    return "map<" + TypeName(f->message_type()->map_key()) + "," +
           TypeName(f->message_type()->map_value()) + ">";
  }
  return TypeName(f);
}

std::string FieldLabel(const FieldDescriptor* f) {
  // Must come before the repeated test, because a map field also counts as repeated.
  if (f->is_map()) return "map";
  if (f->is_repeated()) return "repeated";
  // True only where the word optional is written in the proto; a plain singular field falls
  // through to the empty label.
  if (f->has_optional_keyword()) return "optional";
  return "";
}

// Shortest text of a rule bound: 1000000 rather than 1e+06 or 1000000.000000.
std::string Number(double v) {
  std::ostringstream out;
  // The stream switches to exponent form when the exponent reaches the precision. The default of 6
  // would print a million as 1e+06, while 17 leaves room for all its digits.
  out.precision(17);
  out << v;
  return out.str();
}

// The set fields of one rule message as "name=value" items, in field-number
// order (min_len before max_len, gte before lte).
void RuleItems(const Message& rules, std::vector<std::string>& out) {
  std::vector<const FieldDescriptor*> set;
  // Lists only fields that are set, so rules left out of the proto add nothing to the text.
  rules.GetReflection()->ListFields(rules, &set);
  std::sort(set.begin(), set.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  const auto* r = rules.GetReflection();
  for (const auto* f : set) {
    std::string v;
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_UINT64:
        v = std::to_string(r->GetUInt64(rules, f));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        v = std::to_string(r->GetUInt32(rules, f));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        v = std::to_string(r->GetInt64(rules, f));
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        v = std::to_string(r->GetInt32(rules, f));
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        v = Number(r->GetDouble(rules, f));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        v = r->GetBool(rules, f) ? "true" : "false";
        break;
      case FieldDescriptor::CPPTYPE_STRING:
        v = r->GetString(rules, f);
        break;
      default:
        // Kinds without a case above, such as float, enum or message, show only that the rule is
        // set, not its value.
        v = "?";
        break;
    }
    out.push_back(f->name() + "=" + v);
  }
}

// The flags are joined into one text and compared as a whole, so the table must use the order of
// this function: field behaviour, version and text options, validation rules, then deprecated. An
// example is output_only,ignore_version.
std::string FieldFlags(const FieldDescriptor* f) {
  std::vector<std::string> flags;
  const auto& opts = f->options();
  // Only these two behaviours are rendered; others in the annotation leave no trace in the flags.
  for (int b : opts.GetRepeatedExtension(google::api::field_behavior)) {
    if (b == google::api::OUTPUT_ONLY) flags.push_back("output_only");
    if (b == google::api::INPUT_ONLY) flags.push_back("input_only");
  }
  if (opts.HasExtension(service::field) &&
      opts.GetExtension(service::field).ignoreversion() == service::YES)
    flags.push_back("ignore_version");
  if (opts.HasExtension(service::field) &&
      opts.GetExtension(service::field).uppernospacenoaccent() == service::YES)
    flags.push_back("upper_no_space_no_accent");
  if (opts.HasExtension(validate::rules)) {
    const auto& rules = opts.GetExtension(validate::rules);
    const auto* kind = rules.GetDescriptor()->FindOneofByName("type");
    // The rules sit in a oneof with one member per kind of field. When none is chosen this is null
    // and no rule items are added. A string rule with min_len 1 and max_len 60 yields
    // min_len=1,max_len=60.
    if (const auto* set = rules.GetReflection()->GetOneofFieldDescriptor(rules, kind)) {
      std::vector<std::string> items;
      RuleItems(rules.GetReflection()->GetMessage(rules, set), items);
      // Any and message rules both sit on message fields and share the name
      // "required": name their kind so one is not taken for the other.
      const bool named = set->name() == "any" || set->name() == "message";
      for (auto& item : items) flags.push_back(named ? set->name() + "." + item : item);
    }
  }
  if (opts.deprecated()) flags.push_back("deprecated");
  std::string out;
  for (const auto& s : flags) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

// Goes from table to schema first, matching fields by name, then from schema to table for fields
// and messages without a row. A renamed field therefore gives two errors: the old name missing,
// the new one not in the table.
std::vector<std::string> CompareFieldTable(const std::vector<const FileDescriptor*>& files,
                                           const std::string& table_path) {
  std::vector<std::string> errors;
  // The columns are message, number, field name, JSON name, type, label and flags.
  auto rows = ReadTable(table_path, 7, errors);

  // message -> fields in table order
  std::map<std::string, std::vector<std::vector<std::string>>> table;
  // Remembers the order in which messages first appear, since the map sorts by name and the errors
  // should follow the file.
  std::vector<std::string> table_order;
  for (auto& r : rows) {
    // Has to run before the next line, which creates the entry being looked for.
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
      // Records a mismatch without stopping, so a field with several differences reports each of
      // them.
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
      // The index is the place in the declaration, counted from 0 and separate from the field
      // number. Moving a field is thus reported even if its number stays the same.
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
  // Covers whole messages that have no row; their fields are not listed one by one.
  for (const auto& [name, d] : compiled)
    if (!table.count(name)) errors.push_back("message not in the table: " + name);
  return errors;
}

std::vector<std::string> CompareEnumTable(const std::vector<const FileDescriptor*>& files,
                                          const std::string& table_path) {
  std::vector<std::string> errors;
  // The columns are enum, number, value name and flag, the last being either empty or the word
  // deprecated.
  auto rows = ReadTable(table_path, 4, errors);
  std::map<std::string, std::vector<std::vector<std::string>>> table;
  for (auto& r : rows) table[r[0]].push_back(r);
  std::map<std::string, const EnumDescriptor*> compiled;
  for (const auto* e : AllEnums(files)) compiled[e->full_name()] = e;
  // Values are compared by position, not by name, so one inserted at the front makes the later
  // ones differ as well.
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
    // Stops at the shorter of the two lists, which keeps both lookups in range; the count error
    // above already tells of the rest.
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(e->value_count()); ++i) {
      const auto* v = e->value(static_cast<int>(i));
      if (v->name() != values[i][2] || std::to_string(v->number()) != values[i][1])
        errors.push_back(name + ": value " + std::to_string(i) + " is " + v->name() + "=" +
                         std::to_string(v->number()) + ", table says " + values[i][2] + "=" +
                         values[i][1]);
      const std::string deprecated = v->options().deprecated() ? "deprecated" : "";
      if (deprecated != values[i][3])
        errors.push_back(name + "." + v->name() + ": flags are '" + deprecated + "', table says '" +
                         values[i][3] + "'");
    }
  }
  for (const auto& [name, e] : compiled)
    if (!table.count(name)) errors.push_back("enum not in the table: " + name);
  return errors;
}

// Renders options in a fixed order joined by commas, for example crud,table_name=x. A message with
// none of them gives an empty text.
std::string MessageOptions(const Descriptor* d) {
  std::vector<std::string> items;
  const auto& opts = d->options();
  // An extension that is not set reads as its default, so this needs no presence check.
  if (opts.GetExtension(service::crud)) items.push_back("crud");
  if (!opts.GetExtension(service::tableName).empty())
    items.push_back("table_name=" + opts.GetExtension(service::tableName));
  if (opts.GetExtension(service::protojsonMarshaling)) items.push_back("protojson_marshaling");
  if (opts.HasExtension(google::api::resource)) {
    const auto& res = opts.GetExtension(google::api::resource);
    if (!res.type().empty()) items.push_back("resource_type=" + res.type());
    for (const auto& p : res.pattern()) items.push_back("resource_pattern=" + p);
  }
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

std::vector<std::string> CompareMessageOptions(const std::vector<const FileDescriptor*>& files,
                                               const std::string& table_path) {
  std::vector<std::string> errors;
  auto rows = ReadTable(table_path, 2, errors);
  std::map<std::string, std::string> table;
  // One row per message is expected; if a name is repeated, the last row wins.
  for (auto& r : rows) table[r[0]] = r[1];
  std::map<std::string, const Descriptor*> compiled;
  for (const auto* d : AllMessages(files)) compiled[d->full_name()] = d;
  for (const auto& [name, want] : table) {
    auto it = compiled.find(name);
    if (it == compiled.end()) {
      errors.push_back("message missing from the schema: " + name);
      continue;
    }
    const std::string got = MessageOptions(it->second);
    if (got != want)
      errors.push_back(name + ": options are '" + got + "', table says '" + want + "'");
  }
  // A message without options needs no row, so only those with some are reported here.
  for (const auto& [name, d] : compiled)
    if (!table.count(name) && !MessageOptions(d).empty())
      errors.push_back(name + ": options '" + MessageOptions(d) + "' not in the table");
  return errors;
}

// Returns the method's main binding first and its additional ones after it in declared order, or
// an empty list when there is no HTTP annotation.
std::vector<HttpBinding> HttpBindings(const MethodDescriptor* method) {
  std::vector<HttpBinding> out;
  if (!method->options().HasExtension(google::api::http)) return out;
  auto add = [&](const google::api::HttpRule& r) {
    HttpBinding b;
    switch (r.pattern_case()) {
      case google::api::HttpRule::kGet:
        b.verb = "GET", b.path = r.get();
        break;
      case google::api::HttpRule::kPost:
        b.verb = "POST", b.path = r.post();
        break;
      case google::api::HttpRule::kPut:
        b.verb = "PUT", b.path = r.put();
        break;
      case google::api::HttpRule::kDelete:
        // The accessor ends in an underscore because delete is a C++ keyword.
        b.verb = "DELETE", b.path = r.delete_();
        break;
      case google::api::HttpRule::kPatch:
        b.verb = "PATCH", b.path = r.patch();
        break;
      default:
        // Reached by a custom verb or a rule with no pattern; the path stays empty and the
        // question mark makes the row stand out.
        b.verb = "?";
        break;
    }
    b.body = r.body();
    out.push_back(std::move(b));
  };
  const auto& rule = method->options().GetExtension(google::api::http);
  add(rule);
  for (const auto& extra : rule.additional_bindings()) add(extra);
  return out;
}

std::vector<std::string> CompareRouteTable(const ServiceDescriptor* service,
                                           const std::string& table_path) {
  std::vector<std::string> errors;
  // The columns are method, input type, output type, verb, path and body.
  auto rows = ReadTable(table_path, 6, errors);
  std::vector<std::vector<std::string>> compiled;
  for (int i = 0; i < service->method_count(); ++i) {
    const MethodDescriptor* m = service->method(i);
    const std::string in = m->input_type()->full_name(), out = m->output_type()->full_name();
    if (m->client_streaming() || m->server_streaming())
      errors.push_back(m->full_name() + ": streams, table methods are unary");
    if (!m->options().HasExtension(google::api::http)) {
      // A method without an HTTP rule still takes a row, with the last three columns empty, so the
      // table covers the whole service.
      compiled.push_back({m->name(), in, out, "", "", ""});
      continue;
    }
    // Adds a row per binding, so a method with one additional binding fills two rows.
    for (const auto& b : HttpBindings(m))
      compiled.push_back({m->name(), in, out, b.verb, b.path, b.body});
  }
  auto text = [](const std::vector<std::string>& r) {
    std::string s;
    for (const auto& c : r) s += (s.empty() ? "" : " | ") + c;
    return s;
  };
  // Rows are matched by position up to the longer list. The order of methods in the service
  // matters, and one route added in the middle also shifts those after it into errors.
  for (size_t i = 0; i < std::max(rows.size(), compiled.size()); ++i) {
    if (i >= rows.size()) {
      errors.push_back(service->full_name() + ": route not in the table: " + text(compiled[i]));
    } else if (i >= compiled.size()) {
      errors.push_back(service->full_name() + ": route missing from the schema: " + text(rows[i]));
    } else if (rows[i] != compiled[i]) {
      errors.push_back(service->full_name() + ": route " + std::to_string(i) + " is " +
                       text(compiled[i]) + ", table says " + text(rows[i]));
    }
  }
  return errors;
}

// Includes nested messages but not generated map entries, so an expected total must be counted the
// same way.
int CountMessages(const std::vector<const FileDescriptor*>& files) {
  return static_cast<int>(AllMessages(files).size());
}

int CountEnums(const std::vector<const FileDescriptor*>& files) {
  return static_cast<int>(AllEnums(files).size());
}

std::vector<std::string> CompareSchemaTables(const SchemaTables& schema) {
  const std::vector<const FileDescriptor*> files = {schema.file};
  std::vector<std::string> errors = CompareFieldTable(files, schema.tables + "_fields.tsv");
  // Takes its list by value so that the texts can be moved, not copied, onto the end of errors.
  auto add = [&errors](std::vector<std::string> more) {
    errors.insert(errors.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  };
  add(CompareEnumTable(files, schema.tables + "_enums.tsv"));
  add(CompareMessageOptions(files, schema.tables + "_messages.tsv"));
  if (const int n = CountMessages(files); n != schema.messages) {
    errors.push_back(schema.file->name() + ": " + std::to_string(n) + " messages, expected " +
                     std::to_string(schema.messages));
  }
  if (const int n = CountEnums(files); n != schema.enums) {
    errors.push_back(schema.file->name() + ": " + std::to_string(n) + " enums, expected " +
                     std::to_string(schema.enums));
  }
  // With no service name there are no routes to compare, so a proto file of messages alone ends
  // here.
  if (schema.service.empty()) return errors;
  // Searches the pool of generated code, which knows only the proto files linked into this
  // program.
  const ServiceDescriptor* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(schema.service);
  // Compares the file by pointer, so a service of the right name declared in another proto file is
  // refused too.
  if (service == nullptr || service->file() != schema.file) {
    errors.push_back(schema.file->name() + ": does not declare service " + schema.service);
    return errors;
  }
  // A negative expected count switches this check off.
  if (schema.methods >= 0 && service->method_count() != schema.methods) {
    errors.push_back(schema.service + ": " + std::to_string(service->method_count()) +
                     " methods, expected " + std::to_string(schema.methods));
  }
  add(CompareRouteTable(service, schema.tables + "_routes.tsv"));
  return errors;
}

// Turns vendas/x into the source directory followed by /pb/apps/vendas/x. Existence is not checked
// here; a wrong path shows up later as a table that cannot be opened.
std::string SchemaData(const std::string& rel) {
  return dv::testing::SourceDir() + "/pb/apps/" + rel;
}

}  // namespace dv::schematest
