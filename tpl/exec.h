// A set of parsed templates and their execution, after Go's text/template:
// no escaping of any kind; Go's built-in functions (and, or, not, len, index,
// slice, eq…ge, print, printf, println, urlquery, js, html, call) plus the
// functions given. A hostile template cannot take the process down: parse
// nesting, template-call depth, the number of actions and the output size
// are bounded, and passing a bound ends the render with an error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "tpl/parse.h"
#include "tpl/value.h"

namespace dv::tpl {

using FuncMap = std::map<std::string, Func, std::less<>>;

struct Limits {
  int max_depth = 1000;                  // nested {{template}} calls
  int64_t max_actions = 10'000'000;      // nodes evaluated in one render
  size_t max_output = size_t{64} << 20;  // bytes written
};

class TemplateSet {
 public:
  // `name` is the set's name (in messages); funcs add to (and may replace)
  // the built-in functions.
  explicit TemplateSet(std::string name, FuncMap funcs = {});
  TemplateSet(const TemplateSet&) = default;
  TemplateSet(TemplateSet&&) = default;
  TemplateSet& operator=(const TemplateSet&) = default;
  TemplateSet& operator=(TemplateSet&&) = default;
  ~TemplateSet();

  // Parses text as the template `name` (with its definitions).
  absl::Status Parse(std::string_view name, std::string_view text);
  bool Has(std::string_view name) const { return trees_.count(std::string(name)) > 0; }

  // Runs the template `name` with the data. What was written before a
  // failure stays in *out.
  absl::Status Execute(std::string_view name, const Value& data, std::string* out,
                       const Limits& limits = {}) const;

  const FuncMap& funcs() const { return funcs_; }
  const Trees& trees() const { return trees_; }

 private:
  std::string name_;
  FuncMap funcs_;
  Trees trees_;
  // Trees that needed a large stack to be built need one to be destroyed:
  // freeing a node frees its children recursively.
  bool deep_ = false;
};

// Go's url.QueryEscape, template.JSEscapeString and html.EscapeString
// ("&#34;" and "&#39;" for the quotes).
std::string QueryEscape(std::string_view s);
std::string JSEscape(std::string_view s);
std::string HTMLEscape(std::string_view s);

// Go's index and slice built-ins: item[i][j]… over lists, texts (bytes) and
// maps; item[low:high:max] over lists and texts. Indexes are integers.
absl::StatusOr<Value> IndexOf(const Value& item, const Args& indexes);
absl::StatusOr<Value> SliceOf(const Value& item, const Args& indexes);

// Methods of a date-time value (Format, Year, Month, Day, Hour, Minute,
// Second, Unix, IsZero, UTC); nullopt when it has no such method.
std::optional<absl::StatusOr<Value>> TimeMethod(const types::Time& t, std::string_view name,
                                                const Args& args);
// Fields of a protobuf timestamp (Seconds, Nanos, their getters, AsTime);
// nullopt for any other name.
std::optional<Value> TimestampField(const google::protobuf::Timestamp& ts, std::string_view name);

// Argument readers for functions, with Go's messages on a wrong type.
absl::StatusOr<int64_t> ArgInt(const Value& v);
absl::StatusOr<double> ArgFloat64(const Value& v);
absl::StatusOr<std::string> ArgString(const Value& v);
absl::StatusOr<bool> ArgBool(const Value& v);

}  // namespace dv::tpl
