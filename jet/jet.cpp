/*
 * Renders templates for two kinds of caller, each with engines built once and then shared. A
 * user's text is parsed afresh on each call by HtmlSet or TextSet, executed under limits, and
 * returned or refused without logging. A system template is resolved to a path, fetched from one
 * engine over TemplateFS and executed with variables as well as data, and its failures are logged.
 * UserError works on the wording of the errors, so the messages and its patterns have to change
 * together.
 */
#include "jet/jet.h"

#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "file/customfs.h"
#include "jet/ast.h"
#include "re2/re2.h"

namespace dv::jet {
namespace {

// The name a user's text is parsed under, as compile errors show it.
constexpr std::string_view kNomeDoTexto = "template.jet";

// With no loader the set has no source for other templates. The output and any single built text
// share one ceiling, while max_montado bounds the sum of all texts, 64 times as much, so many
// medium strings are stopped too.
std::unique_ptr<Set> UserSet(bool escapa_html) {
  auto set = std::make_unique<Set>(nullptr, escapa_html);
  JetTemplateAddGloalfunctions(*set);
  LimitaFuncoesDoUsuario(*set);
  Limites limites;
  limites.max_acoes = kMaxAcoesDoUsuario;
  limites.max_saida = kLimiteSaida;
  limites.max_texto = kLimiteSaida;
  limites.max_montado = kMaxMontadoDoUsuario;
  set->SetLimites(limites);
  return set;
}

// Runs a parsed user's text into a capped output.
absl::StatusOr<std::string> Executa(const Set& set, const Template& t, const tpl::Value& dados) {
  std::string out;
  // On failure the partly written output is dropped; callers get the status alone.
  if (auto st = set.Execute(t, tpl::Value(), dados, &out); !st.ok()) return st;
  return out;
}

absl::StatusOr<std::string> RenderQuiet(const Set& set, std::string_view texto,
                                        const tpl::Value& dados) {
  auto t = set.Parse(kNomeDoTexto, texto);
  if (!t.ok()) return Wrap(t.status(), "erro ao compilar o template");
  return Executa(set, *t, dados);
}

}  // namespace

const Set& HtmlSet() {
  // Built on first use; C++ makes the initialisation of a local static thread-safe, and every
  // later call shares the same set.
  static const std::unique_ptr<Set> set = UserSet(true);
  return *set;
}

const Set& TextSet() {
  static const std::unique_ptr<Set> set = UserSet(false);
  return *set;
}

std::unique_ptr<Set> InitJetTemplateEngine() {
  auto loader = [](std::string_view path) {
    // Removes one leading slash only: "/templates/a.jet" is read as "templates/a.jet".
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return file::TemplateFS().ReadFile(path);
  };
  auto set = std::make_unique<Set>(loader, true);
  JetTemplateAddGloalfunctions(*set);
  Limites limites;  // the nesting bound only
  set->SetLimites(limites);
  return set;
}

absl::StatusOr<std::string> RenderStringQuiet(std::string_view texto, const tpl::Value& dados) {
  return RenderQuiet(HtmlSet(), texto, dados);
}

absl::StatusOr<std::string> RenderTextQuiet(std::string_view texto, const tpl::Value& dados) {
  return RenderQuiet(TextSet(), texto, dados);
}

absl::Status ParseString(std::string_view texto) {
  auto t = HtmlSet().Parse(kNomeDoTexto, texto);
  if (!t.ok()) return Wrap(t.status(), "erro ao compilar o template");
  return absl::OkStatus();
}

std::string UserError(const absl::Status& erro) {
  if (erro.ok()) return "";
  std::string_view texto(erro.message().data(), erro.message().size());
  // Tried first, because a missing variable is the most specific advice. Only one alternative can
  // match and the other groups come back empty: identifier "nada" not available fills c and yields
  // ".nada".
  static const re2::RE2 kVariavel(
      R"re(can't use (\w+) as field name|no field or method '(\w+)'|identifier "(\w+)" (?:is )?not available)re");
  std::string a, b, c;
  if (re2::RE2::PartialMatch(texto, kVariavel, &a, &b, &c)) {
    std::string nome = !a.empty() ? a : !b.empty() ? b : c;
    return absl::StrFormat("a variável %s não existe neste tipo de envio", "." + nome);
  }
  if (texto.find("passa do limite") != std::string_view::npos)
    return "o texto montado passa do limite de tamanho";
  static const re2::RE2 kLinha(
      R"(^(?:erro ao compilar o template: )?template: template\.jet:(\d+):)");
  std::string linha;
  int64_t n = 0;
  if (re2::RE2::PartialMatch(texto, kLinha, &linha) && absl::SimpleAtoi(linha, &n) && n > 0) {
    return absl::StrFormat("há um erro de escrita na linha %d; confira as chaves {{ }} e as aspas",
                           n);
  }
  return "uma expressão entre {{ }} não pode ser montada; confira as variáveis e as funções usadas";
}

absl::StatusOr<std::string> RenderTemplate(std::string_view caminho, const tpl::Value& variaveis,
                                           const tpl::Value& dados) {
  // One engine for every call: files are parsed again only when TemplateFS
  // holds another text for them.
  static const std::unique_ptr<Set> engine = InitJetTemplateEngine();
  std::string path = ResolvePath("", caminho);
  // An empty path means that the name climbed out of the root; it becomes an error here and never
  // reaches the engine.
  absl::StatusOr<Template> t = path.empty()
                                   ? absl::StatusOr<Template>(Errorf(
                                         "template path %s leaves the root", std::string(caminho)))
                                   : engine->GetTemplate(path);
  if (!t.ok()) {
    absl::Status err = Wrap(t.status(), "erro ao tentar carregar template");
    log::Error("erro ao tentar carregar template", {log::Err(err)});
    return err;
  }
  std::string out;
  if (auto st = engine->Execute(*t, variaveis, dados, &out); !st.ok()) {
    // The new status is built from the message text, with the resolved path added so that the log
    // tells which template failed.
    absl::Status err =
        Errorf("erro enquanto executa o template: %s %s", path, std::string(st.message()));
    log::Error("erro ao tentar renderizar template", {log::Err(err)});
    return err;
  }
  return out;
}

}  // namespace dv::jet
