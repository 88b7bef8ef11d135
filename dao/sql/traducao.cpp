/*
 * Turns a Filter into the text of a WHERE clause and an ORDER BY list, with condition values bound
 * as arguments. Where joins the scope, soft delete and filter terms with AND, and calls Termo for
 * each condition; Termo picks the expression by field type and the comparison by operator, handing
 * list paths, presence tests and relative periods to their own helpers. What differs between
 * databases is asked of Dialeto. All of them append to one Args through Liga, so marker numbers
 * follow the order of binding, and a condition that cannot be expressed yields nothing and is left
 * out.
 */
#include "dao/sql/traducao.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "base/strings.h"
#include "filter/dates.h"
#include "filter/search.h"

namespace dv::dao::sql {
namespace {

using Condition = ::condition;

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

std::string Trim(std::string_view s) {
  return std::string(ToStd(absl::StripAsciiWhitespace(ToAbsl(s))));
}

// Takes one optional sign followed by digits; an empty text or a lone sign is refused.
bool IsIntegerText(std::string_view s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// A value typed by the condition: numbers for INT and FLOAT when the text is
// one, else the text (which the dialect may refuse, see Confere).
Value Typed(const Dialeto& d, const std::string& v, ::FieldType t) {
  // "12" binds as an integer, "12.5" and "1e3" as doubles, even for INT. Digits too large for
  // int64 fail SimpleAtoi and fall through to the double.
  if (t == ::INT || t == ::FLOAT) {
    std::string trimmed = Trim(v);
    int64_t n;
    if (IsIntegerText(trimmed) && absl::SimpleAtoi(trimmed, &n)) return n;
    double x;
    // The character check keeps out words such as "inf" and "nan", which SimpleAtod would accept
    // as numbers.
    bool plain =
        !trimmed.empty() && trimmed.find_first_not_of("+-0123456789.eE") == std::string::npos;
    if (plain && absl::SimpleAtod(trimmed, &x)) return x;
  }
  return d.Confere(v, t);
}

std::string TrimQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return std::string(s);
}

// Items of an IN value: a quoted list ('a','b', quotes inside doubled) or a
// bare comma-separated one.
std::vector<std::string> InItems(const std::string& raw) {
  std::string v = Trim(raw);
  std::vector<std::string> items;
  if (v.empty()) {
    // The result has at least one item: an empty value gives one empty text, not an empty list.
    items.emplace_back();
  } else if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string_view inner(v);
    inner = inner.substr(1, inner.size() - 2);
    size_t start = 0;
    // For 'a','b' the outer quotes are gone, leaving a','b. The separator is found at 1, so the
    // first item is a; the search resumes at 1 + 3 = 4 and the rest, b, is the last item.
    for (;;) {
      size_t pos = inner.find("','", start);
      if (pos == std::string_view::npos) {
        items.emplace_back(inner.substr(start));
        break;
      }
      items.emplace_back(inner.substr(start, pos - start));
      start = pos + 3;
    }
    // Doubled quotes are reduced only after the split, so it''s becomes it's.
    for (auto& item : items) item = absl::StrReplaceAll(item, {{"''", "'"}});
  } else {
    // Blanks and quotes around each item are dropped, but an empty item stays: "1, 2," gives 1, 2
    // and an empty text.
    size_t start = 0;
    for (;;) {
      size_t pos = v.find(',', start);
      std::string_view item = std::string_view(v).substr(
          start, pos == std::string::npos ? std::string::npos : pos - start);
      items.push_back(TrimQuotes(Trim(item)));
      if (pos == std::string::npos) break;
      start = pos + 1;
    }
  }
  return items;
}

// Callers use it only inside their GT, GTE, LT and LTE cases, so they never see the null.
const char* Comparison(::Operator o) {
  switch (o) {
    case ::GT:
      return ">";
    case ::GTE:
      return ">=";
    case ::LT:
      return "<";
    case ::LTE:
      return "<=";
    default:
      return nullptr;
  }
}

std::string FormatUtc(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// DATE_TIME value: RFC 3339 in UTC; nothing when the text is no time. An
// upper bound in the first hour of a day at the shop (a day picked without
// its time) becomes the end of that day there. The hour is read in the
// business zone, not in the text's offset: "…T00:00:00Z" is 21:00 of the day
// before at the shop, an instant taken as it is.
std::optional<absl::Time> DateTimeValue(const std::string& v, ::Operator o) {
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(absl::RFC3339_full, v, &t, &err)) return std::nullopt;
  if (o == ::LTE) {
    const absl::TimeZone zone = filter::dates::BusinessZone();
    const absl::CivilSecond local = absl::ToCivilSecond(t, zone);
    if (local.hour() == 0) {
      // With a local time of 00:30 on 10 May, CivilDay cuts it to midnight and 86399 seconds lead
      // to 23:59:59 of the same day. The sum is done on civil time, so a clock change that day
      // does not move the result.
      t = absl::FromCivil(absl::CivilSecond(absl::CivilDay(local)) + (24 * 3600 - 1), zone);
    }
  }
  return t;
}

// Splits the path at the list mark: "itens[*].nome" has prefix "itens" and member "nome", and with
// nothing after the mark the member is empty. The test on one element is built first, then wrapped
// by ExisteNaLista.
std::optional<std::string> ArrayTerm(const Dialeto& d, const Condition& c, Args* args) {
  const std::string& p = c.field_name();
  size_t pos = p.find("[*]");
  std::string prefix = Trim(std::string_view(p).substr(0, pos));
  std::string_view rest = std::string_view(p).substr(pos + 3);
  if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  std::string x = d.ElementoDaLista(rest);
  const std::string& v = c.value();
  bool n = c.not_();
  ::Operator o = c.operator_();
  std::string elem;
  switch (o) {
    case ::EQUALS:
      if (v.empty()) {
        elem = absl::StrCat(x, n ? " IS NOT NULL" : " IS NULL");
      } else {
        elem = absl::StrCat(x, n ? " != " : " = ", Liga(d, args, v));
      }
      break;
    case ::CONTAINS:
      elem = d.Like(x, Liga(d, args, absl::StrCat("%", v, "%")));
      break;
    case ::STARTS:
      elem = d.Like(x, Liga(d, args, absl::StrCat(v, "%")));
      break;
    case ::IN:
      elem = InTerm(d, x, v, c.field_type(), args);
      break;
    case ::GT:
    case ::GTE:
    case ::LT:
    case ::LTE:
      elem = absl::StrCat(x, " ", Comparison(o), " ", Liga(d, args, v));
      break;
    case ::NOT_NULL:
      elem = absl::StrCat(x, " IS NOT NULL");
      break;
    case ::NULL_:
      elem = absl::StrCat(x, " IS NULL");
      break;
    default:
      return std::nullopt;  // ENDS, BETWEEN: no term
  }
  std::string term = d.ExisteNaLista(prefix, elem);
  // A negated EQUALS was already turned inside the element test, so it asks for some element that
  // differs. For the other operators the whole existence test is negated: no element may match.
  if (n && o != ::EQUALS) term = absl::StrCat("NOT ", term);
  return term;
}

// The cloud's "<expression> is not null" EQUALS YES/NO (or true/false).
std::optional<std::string> PresenceTerm(const Condition& c) {
  constexpr std::string_view kNaoNulo = " is not null";
  const std::string& p = c.field_name();
  if (c.operator_() != ::EQUALS || p.size() <= kNaoNulo.size() ||
      !absl::EndsWithIgnoreCase(p, ToAbsl(kNaoNulo))) {
    return std::nullopt;
  }
  std::string v = absl::AsciiStrToUpper(Trim(c.value()));
  bool sim = v == "YES" || v == "TRUE";
  bool nao = v == "NO" || v == "FALSE";
  if (!sim && !nao) return std::nullopt;
  std::string e = p.substr(0, p.size() - kNaoNulo.size());
  // YES and NO are turned by not_: YES gives IS NOT NULL, YES with not_ gives IS NULL, and NO with
  // not_ gives IS NOT NULL again.
  return absl::StrCat(e, (sim != c.not_()) ? " IS NOT NULL" : " IS NULL");
}

// A BETWEEN whose value is a relative period of a preset ("today",
// "overdue" …), as of now: the field's day in the period (DATE), or its
// instant from the first day's start to the last day's end in the business
// zone (any other type). Nothing for a value that names no period.
std::optional<std::string> PeriodoTerm(const Dialeto& d, const Condition& c, Args* args) {
  auto periodo = filter::dates::PeriodoRelativo(Trim(c.value()), absl::Now());
  if (!periodo) return std::nullopt;
  const absl::TimeZone zona = filter::dates::BusinessZone();
  std::vector<std::string> partes;
  if (c.field_type() == ::DATE) {
    const std::string e = d.Dia(d.Campo(c.field_name()));
    auto dia = [&](absl::CivilDay x) {
      return Liga(d, args, d.Confere(absl::FormatCivilTime(x), ::DATE));
    };
    // A period may have no first day; then only the upper bound is written.
    if (periodo->primeiro) partes.push_back(absl::StrCat(e, " >= ", dia(*periodo->primeiro)));
    partes.push_back(absl::StrCat(e, " <= ", dia(periodo->ultimo)));
  } else {
    const std::string e = d.Instante(d.Campo(c.field_name()));
    auto instante = [&](absl::Time t, ::Operator o) {
      return Liga(d, args, d.Confere(d.LimiteDeInstante(t, o), ::DATE_TIME));
    };
    if (periodo->primeiro) {
      partes.push_back(
          absl::StrCat(e, " >= ", instante(absl::FromCivil(*periodo->primeiro, zona), ::GTE)));
    }
    // The upper bound is the midnight after the last day, excluded, so an instant in the last
    // second of that day, with its fraction, still counts.
    partes.push_back(
        absl::StrCat(e, " < ", instante(absl::FromCivil(periodo->ultimo + 1, zona), ::LT)));
  }
  return absl::StrJoin(partes, " AND ");
}

}  // namespace

// The default writes whole seconds in UTC and makes no use of the operator.
std::string Dialeto::LimiteDeInstante(absl::Time t, ::Operator) const { return FormatUtc(t); }

// "e IN (…)"; with the cloud's forms an item "is null" becomes "OR e IS NULL".
std::string InTerm(const Dialeto& d, const std::string& e, const std::string& raw, ::FieldType t,
                   Args* args) {
  std::vector<std::string> marks;
  bool nulo = false;
  for (const auto& item : InItems(raw)) {
    if (d.NuloNaLista() && item == "is null") {
      nulo = true;
      continue;
    }
    marks.push_back(Liga(d, args, Typed(d, item, t)));
  }
  // InItems never returns an empty list, so no marks means that each item was "is null".
  if (marks.empty()) return absl::StrCat(e, " IS NULL");
  std::string in = absl::StrCat(e, " IN (", absl::StrJoin(marks, ", "), ")");
  // The parentheses keep this OR together when the term is joined to others with AND.
  return nulo ? absl::StrCat("(", in, " OR ", e, " IS NULL)") : in;
}

// The value is added before the marker is asked for, so markers count from 1: the first value
// bound to an empty Args gets 1.
std::string Liga(const Dialeto& d, Args* args, Value v) {
  args->push_back(std::move(v));
  return d.Marcador(args->size());
}

// A quote inside is doubled: it's becomes 'it''s'. Nothing else is changed.
std::string Literal(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// Works in three steps: the type sets the expression e and normalises v, a negation written in the
// text is folded into n, and the operator builds the term. Returns nothing when there is no term,
// which Where skips.
std::optional<std::string> Termo(const Dialeto& d, const Condition& c, Args* args) {
  const std::string& p = c.field_name();
  if (Contains(p, "[*]") && p != "id" && p != "collection") return ArrayTerm(d, c, args);
  if (d.NuloNaLista()) {
    // Comes before the field is passed to Campo, as here the field name is an expression with a
    // suffix, not a plain field.
    if (auto presence = PresenceTerm(c)) return presence;
  }
  ::FieldType t = c.field_type();
  ::Operator o = c.operator_();
  std::string v = c.value();
  bool n = c.not_();
  std::string e = d.Campo(p);
  // A typed value that did not read as its type (see Dialeto::Confere).
  std::optional<Value> ilegivel;
  switch (t) {
    case ::INT:
    case ::FLOAT:
      e = d.Numero(e, t);
      break;
    case ::BOOLEAN:
      // Whatever is not "true" reads as "false", the empty text too, so a BOOLEAN EQUALS never
      // becomes a null test.
      v = absl::AsciiStrToLower(Trim(v)) == "true" ? "true" : "false";
      e = d.TipoJson(p);
      break;
    case ::DATE_TIME:
      if (auto instante = DateTimeValue(v, o)) {
        v = d.LimiteDeInstante(*instante, o);
      } else {
        ilegivel = d.Confere(v, t);
      }
      e = d.Instante(e);
      break;
    case ::DATE: {
      if (auto z = filter::dates::FromString(v)) {
        // Formatted in the zone that came with the parsed time, so the day does not shift to a
        // neighbour.
        v = absl::FormatTime("%Y-%m-%d", z->time, z->zone);
      } else {
        ilegivel = d.Confere(v, t);
      }
      e = d.Dia(e);
      break;
    }
    default:
      break;
  }
  // For this pair of texts a STRING condition compares the same expression as a BOOLEAN one.
  if (t == ::STRING && o == ::EQUALS && (v == "true" || v == "false")) e = d.TipoJson(p);
  if (o == ::CONTAINS || o == ::STARTS) {
    auto [rest, negated] = CutNegation(v);
    if (negated) {
      v = rest;
      // Toggled rather than set: a negated text under a negated condition cancels out.
      n = !n;
    }
  }
  auto valor = [&](const std::string& text) -> Value {
    if (ilegivel) return *ilegivel;
    return Typed(d, text, t);
  };
  std::string term;
  switch (o) {
    case ::EQUALS:
      if (v.empty()) {
        // An empty value asks for a missing field, not for an empty text, and binds no argument.
        term = absl::StrCat(e, n ? " IS NOT NULL" : " IS NULL");
      } else {
        term = absl::StrCat(e, n ? " != " : " = ", Liga(d, args, valor(v)));
      }
      break;
    case ::CONTAINS:
      term = d.Like(e, Liga(d, args, WildcardLike(v)));
      break;
    case ::STARTS:
      // "ab" matches as a prefix, ab%; with a * in the text the pattern is left to WildcardLike.
      term = d.Like(e, Liga(d, args, Contains(v, "*") ? WildcardLike(v) : v + "%"));
      break;
    case ::IN:
      term = InTerm(d, e, v, t, args);
      break;
    case ::GT:
    case ::GTE:
    case ::LT:
    case ::LTE:
      term = absl::StrCat(e, " ", Comparison(o), " ", Liga(d, args, valor(v)));
      break;
    case ::NOT_NULL:
      term = absl::StrCat(e, " IS NOT NULL");
      break;
    case ::NULL_:
      term = absl::StrCat(e, " IS NULL");
      break;
    case ::BETWEEN: {
      size_t comma = v.find(',');
      if (comma == std::string::npos) {
        auto periodo = PeriodoTerm(d, c, args);
        if (!periodo) return std::nullopt;
        term = *std::move(periodo);
        break;
      }
      // Bound in separate statements because the order in which function arguments are evaluated
      // is not fixed; low must take its marker before high.
      std::string low = Liga(d, args, valor(Trim(std::string_view(v).substr(0, comma))));
      std::string high = Liga(d, args, valor(Trim(std::string_view(v).substr(comma + 1))));
      term = absl::StrCat(e, " BETWEEN ", low, " AND ", high);
      break;
    }
    default:
      return std::nullopt;  // ENDS
  }
  // On a NULL field the inner test is NULL, and a bare NOT would leave it NULL and drop the row.
  // With COALESCE it counts as false, so the negation keeps the row. EQUALS has no such wrap: its
  // != does not match a NULL field.
  if (n && o != ::EQUALS) term = absl::StrCat("NOT COALESCE((", term, "), FALSE)");
  return term;
}

// A raw filter takes the place of conditions, ids and OR groups; the scope, the soft delete test
// and the where terms apply either way.
std::string Where(const Dialeto& d, std::string_view escopo, Value valor, const ::Filter& f,
                  Args* args) {
  std::vector<std::string> terms;
  if (!escopo.empty()) {
    // Bound before the rest, so with an empty Args the scope value holds marker 1.
    terms.push_back(absl::StrCat(ToAbsl(escopo), " = ", Liga(d, args, std::move(valor))));
  }
  if (!f.ignoresoftdelete()) terms.emplace_back("deleted_at is null");
  // Each raw term in parentheses: an OR inside must not escape the terms
  // above (scope, soft delete).
  for (const auto& w : f.where()) terms.push_back(absl::StrCat("(", w, ")"));
  if (!f.rawfilter().empty()) {
    terms.push_back(absl::StrCat("(", f.rawfilter(), ")"));
  } else {
    for (const auto& c : f.conditions()) {
      if (auto term = Termo(d, c, args)) terms.push_back(std::move(*term));
    }
    if (f.ids_size() > 0) {
      std::vector<std::string> marks;
      for (const auto& id : f.ids()) marks.push_back(Liga(d, args, id));
      terms.push_back(absl::StrCat("id IN (", absl::StrJoin(marks, ", "), ")"));
    }
    // Conditions within a group are joined with OR, and the groups with AND: (a OR b) AND (c OR
    // d).
    for (const auto& group : filter::GroupOrConditions(f.or_conditions())) {
      std::vector<std::string> parts;
      for (const Condition* c : group) {
        if (auto term = Termo(d, *c, args)) parts.push_back(std::move(*term));
      }
      // A group whose conditions gave no term is skipped, since "()" is not valid SQL.
      if (!parts.empty()) terms.push_back(absl::StrCat("(", absl::StrJoin(parts, " OR "), ")"));
    }
  }
  // Lets the caller write WHERE before the result even when nothing restricts it.
  if (terms.empty()) return "true";
  return absl::StrJoin(terms, " AND ");
}

// limit is written only when first or last is set, and the requested order is then not used;
// otherwise the caller's value stays.
std::string Ordem(const Dialeto& d, const ::Filter& f, int64_t* limit) {
  if (f.first() > 0 || f.last() > 0) {
    *limit = 1;
    return d.OrdemPadrao();
  }
  std::vector<std::string> keys;
  for (const auto& o : f.orderby()) {
    keys.push_back(
        absl::StrCat(d.ChaveDeOrdem(o.field_name()), d.Direcao(o.direction() == ::DESC)));
  }
  if (keys.empty()) return d.OrdemPadrao();
  return absl::StrJoin(keys, ", ");
}

// Accepts ASCII letters, digits, _ and dots, so "cliente.nome" passes and "a b" does not. The
// empty name is refused, which is why ConfereContagem tests for an empty label before calling it.
bool NomeDeAgregacao(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  }
  return true;
}

}  // namespace dv::dao::sql
