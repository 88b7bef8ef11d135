// Where the outside report generator's script is, set once when the program
// starts: APP_REPORT_GENERATOR_PATH when set; otherwise the root
// (TAVIMORE_ROOT, else the working directory, without the source tree's
// "/backend" at its end) joined with "apps/report/generator/stimulsoft.js",
// logged at error level when that file is missing. The generator behind
// GenerateReport runs outside this system: nothing here reads the path.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dv::report {

inline constexpr char kScriptDoGerador[] = "apps/report/generator/stimulsoft.js";
inline constexpr char kSemGerador[] = "Não foi possível encontrar o caminho do reportGenerator: %s";

// A variable's value, or nullopt when unset.
using LeVariavel = std::function<std::optional<std::string>(const std::string&)>;

// The path for these variables and working directory; `procura` tells
// whether the script must be looked for (false when the variable named it).
struct CaminhoDoGerador {
  std::string caminho;
  bool procura = false;
};
CaminhoDoGerador CaminhoDoGeradorPara(const LeVariavel& env, std::string_view pasta_atual);

// Sets the process's path from its environment and working directory, and
// logs kSemGerador when the script is not there.
void IniciaCaminhoDoGerador();
// The path set at start (empty before).
std::string CaminhoDoGeradorDoProcesso();

}  // namespace dv::report
