// ".jet" templates in two roles.
//
// The system's own templates live in TemplateFS and render by path
// (RenderTemplate): their includes, imports and extends resolve beside them,
// printed values are HTML-escaped, and no bound applies but the nesting one.
//
// Templates written by users (message subjects, WhatsApp and SMS texts,
// HTML bodies) render from their text through HtmlSet (escaped) or TextSet
// (written as they are). Nothing can be included, imported or extended;
// the output is capped at 2 MiB; repeat, ints and dump are fenced in; an
// execution is bounded in nesting, in actions (10 M) and in the text it
// reads and builds along the way (128 MiB in all, no one text over 2 MiB).
// UserError turns a failure into a sentence the user can act on.
//
// Both roles get the seven global functions: randString, contains,
// formatDinheiro, formatDateTime, now, daysSince and printf.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "jet/set.h"
#include "tpl/value.h"

namespace dv::jet {

// Bounds of the users' sets besides the output cap.
inline constexpr int64_t kMaxAcoesDoUsuario = 10'000'000;
inline constexpr size_t kMaxMontadoDoUsuario = 64 * kLimiteSaida;

// The users' sets: an empty loader, the global functions, then the limits.
const Set& HtmlSet();
const Set& TextSet();

// A new engine over TemplateFS ("/" before a path is dropped): HTML-escaped,
// the global functions, no user limits.
std::unique_ptr<Set> InitJetTemplateEngine();

// Adds the seven global functions to a set.
void JetTemplateAddGloalfunctions(Set& set);
// Replaces repeat, ints and dump by their fenced versions.
void LimitaFuncoesDoUsuario(Set& set);

// Renders a user's text through HtmlSet (escaped) or TextSet (as written),
// with the data as context. A text that does not parse fails with
// "erro ao compilar o template: …"; nothing is logged.
absl::StatusOr<std::string> RenderStringQuiet(std::string_view texto, const tpl::Value& dados);
absl::StatusOr<std::string> RenderTextQuiet(std::string_view texto, const tpl::Value& dados);
// Whether a user's text parses in HtmlSet (the check before it is saved).
absl::Status ParseString(std::string_view texto);

// A failure of the above as advice for the user; "" for no failure.
std::string UserError(const absl::Status& erro);

// Renders the template at a path of TemplateFS with the variables (a map of
// name to value, or nothing) and the data as context. Failures are logged
// and returned: "erro ao tentar carregar template: …" (missing file, parse
// error) and "erro enquanto executa o template: PATH …".
absl::StatusOr<std::string> RenderTemplate(std::string_view caminho, const tpl::Value& variaveis,
                                           const tpl::Value& dados);

}  // namespace dv::jet
