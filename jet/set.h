// An engine set of ".jet" templates: where templates are loaded from, the
// functions they may call, whether printed values are HTML-escaped, and the
// bounds one execution must stay within.
//
// The language:
//   {{ .Campo }}  {{ x }}  {{ x.Campo }}  {{ lista[0] }}  {{ mapa["k"] }}  {{ texto[1:3] }}
//   {{ f(a, b) }}  {{ obj.Metodo(a) }}  {{ v | upper }}  {{ v | replace: "a", "b" }}
//   {{ x := 1 }}  {{ x = x + 1 }}  {{ a ? b : c }}  + - * / %  == != < > <= >=  && || !
//   {{ if c }}…{{ else if d }}…{{ else }}…{{ end }}
//   {{ range lista }}…{{ end }}, {{ range v := lista }}, {{ range i, v := lista }} (maps:
//   key and value, in key order), with {{ else }} for an empty collection
//   {{ block nome(p, q = 2) contexto }}…{{ end }}  {{ yield nome(p = 1) contexto }}
//   {{ extends "./base.jet" }}  {{ import "./macros.jet" }}  {{ include "./parte.jet" contexto }}
//   {{ return x }}  {{ try }}…{{ catch err }}…{{ end }}  {* comentário *}  {{- … -}}
// Numbers written in a template are doubles. A block renders where it is
// written and can be yielded anywhere; a template that extends another
// renders the other with its own blocks in place of those of the same name;
// an imported template lends its blocks. Includes and executions see the
// variables of the place they are called from. `return` ends the template
// it is in (exec(path) returns the value; the output of exec is dropped).
// `try` drops the output of a body that fails and runs the catch body with
// the failure's text in the variable.
//
// Run-time failures read "executing NAME at line N: what"; failures to
// parse read "template: NAME:N: what". Passing a bound of the set ends the
// execution whatever `try` says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/errors.h"
#include "tpl/value.h"

namespace dv::jet {

struct Parsed;

inline constexpr size_t kLimiteSaida = 2097152;
// Output past the cap of a user's template.
inline constexpr Sentinel ErrSaidaAcimaDoLimite{"jet.saida_acima_do_limite",
                                                "o resultado passa do limite de 2097152 bytes"};

// Bounds of one execution; 0 leaves one off.
struct Limites {
  int64_t max_acoes = 0;  // statements and expressions evaluated
  size_t max_saida = 0;   // bytes of output (the limit error is ErrSaidaAcimaDoLimite)
  size_t max_texto = size_t{64} << 20;  // any one text built on the way
  // Bytes of text evaluated in all (read, copied, built; 8 a part of a
  // list a function makes): what bounds the memory and copying a template
  // can cause.
  size_t max_montado = 0;
};

// The output of one execution. Bytes are kept while the cap allows; the
// write that would pass it sets `estourou` and fails, which ends the
// execution. Bodies that may be dropped (try) write into a buffer of their
// own, counted against the same cap while it lives.
class SaidaLimitada {
 public:
  explicit SaidaLimitada(size_t limite = 0) : limite_(limite), pilha_(1) {}

  absl::StatusOr<size_t> Write(std::string_view bytes);
  bool estourou() const { return estourou_; }

  void Abre() { pilha_.emplace_back(); }
  void Confirma();
  void Descarta();
  std::string Texto() && { return std::move(pilha_.front()); }

 private:
  size_t limite_;
  bool estourou_ = false;
  std::vector<std::string> pilha_;
  size_t vivos_ = 0;  // bytes held in every buffer
};

// A template ready to run: its file, the files it extends up to the base
// (whose body is what renders), and every file imported along the way.
struct Template {
  std::vector<std::shared_ptr<const Parsed>> chain;
  std::vector<std::shared_ptr<const Parsed>> imports;
  const std::string& Name() const;
};

class Set {
 public:
  // Reads the template at a path relative to the root ("templates/x.jet").
  using Loader = std::function<absl::StatusOr<std::string>(std::string_view path)>;
  struct Funcao {
    tpl::Func fn;
    bool segura = false;  // its result is printed as it is, never escaped
  };

  Set(Loader loader, bool escapa_html);
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Adds a function, replacing a built-in or an earlier one of that name.
  void AddFunc(std::string name, tpl::Func fn, bool segura = false);
  const Funcao* Func(std::string_view name) const;
  void SetLimites(const Limites& limites) { limites_ = limites; }
  const Limites& limites() const { return limites_; }
  bool escapa_html() const { return escapa_html_; }

  // Parses a text (kept by the caller only) and loads what it extends and
  // imports.
  absl::StatusOr<Template> Parse(std::string_view name, std::string_view text) const;
  // The template at a path, through the loader. Parsed files are kept and
  // parsed again when the loader gives another text for them.
  absl::StatusOr<Template> GetTemplate(std::string_view path) const;

  // Runs the template with the variables (a map of name to value, or
  // nothing) and the data as context. Past the output cap the text is
  // empty and the error is ErrSaidaAcimaDoLimite, whatever else failed.
  absl::Status Execute(const Template& t, const tpl::Value& variaveis, const tpl::Value& dados,
                       std::string* out) const;

 private:
  absl::StatusOr<std::shared_ptr<const Parsed>> Load(std::string_view path) const;
  absl::StatusOr<Template> Link(std::shared_ptr<const Parsed> file) const;

  Loader loader_;
  bool escapa_html_;
  std::map<std::string, Funcao, std::less<>> funcs_;
  Limites limites_;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const Parsed>, std::less<>> arquivos_;
};

// The engine's built-in functions: len, lower, upper, trimSpace, hasPrefix,
// hasSuffix, replace, split, html, url, json, raw, unsafe, safeHtml, repeat
// and ints (isset, exec and dump are read by the evaluator itself).
void AdicionaBuiltins(Set& set);

}  // namespace dv::jet
