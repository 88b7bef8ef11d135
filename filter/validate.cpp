#include "filter/validate.h"

#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "filter/filter.pb.h"
#include "filter/search.h"
#include "google/protobuf/descriptor.h"

namespace dv::filter {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr std::string_view kFilterName = "Filter";

// Per message type: can it hold a Filter at any depth? Filled on first use.
class HoldsFilterCache {
 public:
  bool Get(const Descriptor* d) {
    {
      std::shared_lock lock(mu_);
      auto it = answers_.find(d->full_name());
      if (it != answers_.end()) return it->second;
    }
    std::unordered_set<const Descriptor*> visiting;
    bool answer = Compute(d, &visiting);
    std::unique_lock lock(mu_);
    answers_.emplace(d->full_name(), answer);
    return answer;
  }

 private:
  static bool Compute(const Descriptor* d, std::unordered_set<const Descriptor*>* visiting) {
    if (d->full_name() == kFilterName) return true;
    if (!visiting->insert(d).second) return false;  // cuts cycles
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      const Descriptor* t = f->message_type();
      if (f->is_map()) {
        const FieldDescriptor* value = t->map_value();
        if (value->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
        t = value->message_type();
      }
      if (Compute(t, visiting)) return true;
    }
    return false;
  }

  std::shared_mutex mu_;
  std::unordered_map<std::string, bool> answers_;
};

HoldsFilterCache& Cache() {
  static auto* cache = new HoldsFilterCache();
  return *cache;
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// ^[A-Za-z_][A-Za-z0-9_]*(\[\*\])?(\.[A-Za-z_][A-Za-z0-9_]*(\[\*\])?)*$
bool MatchesPathPattern(std::string_view p) {
  size_t i = 0;
  for (;;) {
    if (i >= p.size() || !IsNameStart(p[i])) return false;
    ++i;
    while (i < p.size() && IsNameChar(p[i])) ++i;
    if (p.substr(i, 3) == "[*]") i += 3;
    if (i == p.size()) return true;
    if (p[i] != '.') return false;
    ++i;
  }
}

absl::Status CheckFilter(const ::Filter& f) {
  if (f.where_size() > 0) return Error("filtro com where não é aceito");
  if (!f.rawfilter().empty()) return Error("filtro com rawFilter não é aceito");
  if (f.select_fields_size() > 0) return Error("filtro com selectFields não é aceito");
  if (f.ignoresoftdelete()) return Error("filtro com ignoreSoftDelete não é aceito");
  size_t terms = SplitMainTokens(f.main()).size();
  if (terms > static_cast<size_t>(kMaxSearchTerms)) {
    return Errorf("a busca tem %d termos, o máximo é %d", terms, kMaxSearchTerms);
  }
  if (f.limit() < 0 || f.limit() > kMaxExternalLimit) {
    log::Warn("filtro sombra: listagem externa fora do teto de registros por página",
              {{"limit", f.limit()}});
  }
  for (const auto& c : f.conditions()) {
    if (auto st = ValidateFieldName(c.field_name()); !st.ok()) return st;
  }
  for (const auto& c : f.or_conditions()) {
    if (auto st = ValidateFieldName(c.field_name()); !st.ok()) return st;
  }
  for (const auto& c : f.main_fields()) {
    if (auto st = ValidateFieldName(c.field_name()); !st.ok()) return st;
  }
  for (const auto& o : f.orderby()) {
    if (auto st = ValidateFieldName(o.field_name()); !st.ok()) return st;
  }
  for (const auto& p : f.excludefields()) {
    if (auto st = ValidateFieldName(p); !st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::Status Visit(const Message& msg) {
  const Descriptor* d = msg.GetDescriptor();
  if (d->full_name() == kFilterName) {
    if (const auto* f = dynamic_cast<const ::Filter*>(&msg)) return CheckFilter(*f);
    // A dynamic message of the same type: read it through the generated class.
    ::Filter copy;
    if (!copy.ParseFromString(msg.SerializeAsString())) {
      return Error("filtro ilegível");
    }
    return CheckFilter(copy);
  }
  if (!Cache().Get(d)) return absl::OkStatus();
  const Reflection* r = msg.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  r->ListFields(msg, &fields);
  for (const FieldDescriptor* f : fields) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_map()) {
      const FieldDescriptor* value = f->message_type()->map_value();
      if (value->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      if (!Cache().Get(value->message_type())) continue;
      for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
        const Message& entry = r->GetRepeatedMessage(msg, f, i);
        const Message& v = entry.GetReflection()->GetMessage(entry, value);
        if (auto st = Visit(v); !st.ok()) return st;
      }
    } else if (f->is_repeated()) {
      if (!Cache().Get(f->message_type())) continue;
      for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
        if (auto st = Visit(r->GetRepeatedMessage(msg, f, i)); !st.ok()) return st;
      }
    } else {
      if (!Cache().Get(f->message_type())) continue;
      if (auto st = Visit(r->GetMessage(msg, f)); !st.ok()) return st;
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ValidateFieldName(std::string_view path) {
  bool ok = MatchesPathPattern(path);
  if (ok) {
    std::string_view root = path.substr(0, path.find_first_of(".["));
    if (root.size() == 3 && (root[0] | 0x20) == 'd' && (root[1] | 0x20) == 'o' &&
        (root[2] | 0x20) == 'c') {
      ok = false;
    }
  }
  if (ok) return absl::OkStatus();
  return Errorf("campo de filtro inválido: %s", Quote(path));
}

absl::Status ValidateExternalInput(const Message* msg) {
  if (msg == nullptr) return absl::OkStatus();
  return Visit(*msg);
}

}  // namespace dv::filter
