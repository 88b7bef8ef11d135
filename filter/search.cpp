#include "filter/search.h"

#include "absl/strings/ascii.h"

namespace dv::filter {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void Append(google::protobuf::RepeatedPtrField<Condition>* list, std::string_view field,
            ::Operator op, std::string_view value, std::string_view filter_operator) {
  Condition* c = list->Add();
  c->set_field_name(std::string(field));
  c->set_operator_(op);
  c->set_value(std::string(value));
  c->set_field_type(::STRING);
  if (!filter_operator.empty()) c->set_filter_operator(std::string(filter_operator));
}

}  // namespace

std::vector<std::string> SplitMainTokens(std::string_view text) {
  std::vector<std::string> words;
  if (text.find('*') != std::string_view::npos) {
    std::string cur;
    for (char c : text) {
      if (c == '*' || IsSpace(c)) {
        if (!cur.empty()) words.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
  }
  for (char c : text) {
    if (!IsSpace(c)) {
      words.emplace_back(text);
      break;
    }
  }
  return words;
}

::Filter* FullSearch(::Filter* f, const Val& value, const std::vector<std::string>& fields) {
  const std::string text = value.Text();
  if (f == nullptr || text.empty()) return f;
  bool has_star = text.find('*') != std::string_view::npos;
  // "!texto" without wildcards: no field may begin with the rest.
  if (text.size() > 1 && text[0] == '!' && !has_star) {
    for (const auto& field : fields) Append(f->mutable_conditions(), field, ::STARTS, text, "");
    return f;
  }
  bool had_or = f->or_conditions_size() > 0;
  std::vector<std::string> terms;
  ::Operator op;
  if (!has_star) {
    terms.emplace_back(text);
    op = ::STARTS;
  } else {
    terms = SplitMainTokens(text);
    op = ::CONTAINS;
  }
  for (size_t i = 0; i < terms.size(); ++i) {
    const std::string& term = terms[i];
    if (term == "!" && terms.size() > 1) continue;
    if (term.size() > 1 && term[0] == '!') {
      for (const auto& field : fields) Append(f->mutable_conditions(), field, op, term, "");
      continue;
    }
    bool new_group = i > 0 || had_or;
    had_or = false;
    for (size_t k = 0; k < fields.size(); ++k) {
      Append(f->mutable_or_conditions(), fields[k], op, term,
             k == 0 && new_group ? "AND_GROUP" : "OR");
    }
  }
  return f;
}

std::vector<std::vector<const Condition*>> GroupOrConditions(
    const google::protobuf::RepeatedPtrField<Condition>& list) {
  std::vector<std::vector<const Condition*>> groups;
  std::vector<const Condition*> cur;
  for (const Condition& c : list) {
    if (c.filter_operator() == "AND_GROUP" && !cur.empty()) {
      groups.push_back(std::move(cur));
      cur.clear();
    }
    cur.push_back(&c);
  }
  if (!cur.empty()) groups.push_back(std::move(cur));
  return groups;
}

std::vector<::Values> UfValues() {
  static constexpr const char* kUfs[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO",
                                         "MA", "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR",
                                         "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  std::vector<::Values> out;
  out.reserve(std::size(kUfs));
  for (const char* uf : kUfs) {
    ::Values v;
    v.set_value(uf);
    v.set_label(uf);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace dv::filter
