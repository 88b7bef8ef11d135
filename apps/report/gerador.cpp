/*
 * Works out the generator script's path from the environment and the working directory, then holds
 * it as process-wide state behind a mutex. CaminhoDoGeradorPara takes its inputs as arguments;
 * IniciaCaminhoDoGerador feeds it the real ones and stores the result for
 * CaminhoDoGeradorDoProcesso.
 */
#include "apps/report/gerador.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::report {
namespace {

// The folder of the program's entry point in the source tree: a start from
// inside it takes the tree's root.
constexpr std::string_view kPastaDoPrograma = "/backend";

std::mutex mu;
std::string& Caminho() {
  static std::string* c = new std::string;
  return *c;
}

}  // namespace

CaminhoDoGerador CaminhoDoGeradorPara(const LeVariavel& env, std::string_view pasta_atual) {
  if (auto v = env("APP_REPORT_GENERATOR_PATH"); v && !v->empty()) return {*v, false};
  std::string raiz;
  if (auto r = env("TAVIMORE_ROOT"); r && !r->empty()) {
    raiz = *r;
  } else {
    raiz = std::string(pasta_atual);
    // With "/opt/app/backend" the root becomes "/opt/app". TAVIMORE_ROOT is taken as written,
    // without this cut.
    if (absl::EndsWith(ToAbsl(raiz), ToAbsl(kPastaDoPrograma))) {
      raiz.resize(raiz.size() - kPastaDoPrograma.size());
    }
  }
  return {(std::filesystem::path(raiz) / kScriptDoGerador).string(), true};
}

void IniciaCaminhoDoGerador() {
  std::error_code erro;
  // The error_code overload reports failure without throwing; the folder is then passed as empty
  // and the path stays relative.
  const std::filesystem::path atual = std::filesystem::current_path(erro);
  const CaminhoDoGerador c = CaminhoDoGeradorPara(
      [](const std::string& nome) -> std::optional<std::string> {
        const char* v = std::getenv(nome.c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
      },
      erro ? std::string() : atual.string());
  {
    std::lock_guard l(mu);
    Caminho() = c.caminho;
  }
  // A check that fails with an error also gives false, so it is logged as missing.
  if (c.procura && !std::filesystem::exists(c.caminho, erro)) {
    log::Error(absl::StrFormat(kSemGerador, c.caminho));
  }
}

std::string CaminhoDoGeradorDoProcesso() {
  std::lock_guard l(mu);
  return Caminho();
}

}  // namespace dv::report
