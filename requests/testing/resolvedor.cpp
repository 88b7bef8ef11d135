#include "requests/testing/resolvedor.h"

#include "base/errors.h"
#include "validation/checks.h"

namespace dv::requests::testing {

ResolvedorDeTeste::ResolvedorDeTeste(std::map<std::string, std::vector<std::string>> nomes)
    : estado_(std::make_shared<Estado>()) {
  estado_->nomes = std::move(nomes);
}

Resolver ResolvedorDeTeste::resolver() const {
  return [estado = estado_](const std::string& nome) -> absl::StatusOr<std::vector<std::string>> {
    std::lock_guard l(estado->mu);
    ++estado->consultas[nome];
    auto it = estado->nomes.find(nome);
    if (it == estado->nomes.end())
      return Errorf("lookup %s: nome fora do resolvedor do teste", nome);
    std::vector<std::string> out;
    for (const auto& texto : it->second) {
      auto bruto = validation::ParseIP(texto);
      if (!bruto) return Errorf("endereço inválido no resolvedor do teste: %s", texto);
      out.push_back(*bruto);
    }
    return out;
  };
}

void ResolvedorDeTeste::Responde(const std::string& nome, std::vector<std::string> enderecos) {
  std::lock_guard l(estado_->mu);
  estado_->nomes[nome] = std::move(enderecos);
}

int ResolvedorDeTeste::Consultas(const std::string& nome) const {
  std::lock_guard l(estado_->mu);
  auto it = estado_->consultas.find(nome);
  return it == estado_->consultas.end() ? 0 : it->second;
}

}  // namespace dv::requests::testing
