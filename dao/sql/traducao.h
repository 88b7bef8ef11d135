// The translation of a Filter into SQL terms, shared by the document stores.
//
// One walk over the filter (conditions, or-groups, ids, raw parts, order)
// writes the terms; what differs between SQL dialects (placeholders, how a
// document member, a number, a day or a list element is read) is asked of a
// Dialeto. Values always go in as bound parameters; field paths go in as
// quoted literals, and only server code may pass expressions of its dialect
// as field names (outside filters pass filter::ValidateExternalInput first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "dao/crud.h"
#include "filter/filter.pb.h"

namespace dv::dao::sql {

using Args = std::vector<Value>;

class Dialeto {
 public:
  virtual ~Dialeto() = default;

  // The placeholder of the n-th bound value (1-based).
  virtual std::string Marcador(size_t n) const = 0;
  // A field of a condition: a column of the row, an expression that server
  // code wrote in this dialect (as written), or the document member as text.
  virtual std::string Campo(std::string_view path) const = 0;
  // The document member as the JSON type's text: 'true'/'false' for booleans.
  virtual std::string TipoJson(std::string_view path) const = 0;
  // A number read from e (INT or FLOAT); a missing member counts as 0.
  virtual std::string Numero(const std::string& e, ::FieldType t) const = 0;
  // A date-time member, to compare with instants written as UTC text.
  virtual std::string Instante(const std::string& e) const = 0;
  // The bound of a date-time condition, an instant to the second, as text in
  // UTC ("2024-03-05T12:00:00Z").
  virtual std::string LimiteDeInstante(absl::Time t, ::Operator o) const;
  // The calendar day of a date-time member in the business zone.
  virtual std::string Dia(const std::string& e) const = 0;
  // Case-insensitive LIKE of e against the placeholder m.
  virtual std::string Like(const std::string& e, const std::string& m) const = 0;
  // The value read from one list element: the element itself (rest empty)
  // or its member at rest.
  virtual std::string ElementoDaLista(std::string_view rest) const = 0;
  // EXISTS over the elements of the list at prefix, with the term cond.
  virtual std::string ExisteNaLista(std::string_view prefix, const std::string& cond) const = 0;
  // A value bound for a typed comparison, as the dialect needs it.
  // SQLite compares whatever text came; PostgreSQL casts, so a text that is
  // not of the type binds NULL (it matches nothing) instead of failing.
  virtual Value Confere(Value v, ::FieldType t) const = 0;
  // ORDER BY key of a field, direction words, and the default order.
  virtual std::string ChaveDeOrdem(std::string_view field) const = 0;
  virtual std::string Direcao(bool desc) const = 0;
  virtual std::string OrdemPadrao() const = 0;
  // Whether an IN item "is null" stands for the missing member (the cloud's
  // list forms write it so).
  virtual bool NuloNaLista() const { return false; }
};

// Pushes v and returns its placeholder.
std::string Liga(const Dialeto& d, Args* args, Value v);

// An SQL text literal: single quotes doubled, so nothing can leave it.
std::string Literal(std::string_view s);

// "e IN (…)" of an IN condition's raw value (quoted or bare items), each
// item bound; with the cloud's forms an item "is null" adds "OR e IS NULL".
std::string InTerm(const Dialeto& d, const std::string& e, const std::string& raw, ::FieldType t,
                   Args* args);

// The term of one condition, or nothing (ENDS, BETWEEN without a comma).
std::optional<std::string> Termo(const Dialeto& d, const ::condition& c, Args* args);

// The where terms of a filter joined by AND, after the scope term
// "<escopo> = <value>" (none when escopo is empty): the soft-delete test,
// the raw parts (each in parentheses), then either the raw filter alone or
// the conditions, ids and or-groups; "true" when there is no term.
std::string Where(const Dialeto& d, std::string_view escopo, Value valor, const ::Filter& f,
                  Args* args);

// ORDER BY text; first/last force the default order and a limit of 1.
std::string Ordem(const Dialeto& d, const ::Filter& f, int64_t* limit);

// Names the aggregates accept: letters, digits, "_" and ".".
bool NomeDeAgregacao(std::string_view s);

}  // namespace dv::dao::sql
