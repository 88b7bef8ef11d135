#include "base/ligacao.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace dv {

Ligacao& Ligacao::Marca(std::string_view nome, bool ligada) {
  declaradas_.emplace_back(std::string(nome), ligada);
  return *this;
}

absl::Status Ligacao::Confere() const {
  std::vector<std::string> faltam, sobram;
  std::map<std::string_view, bool> vistas;
  for (const auto& [nome, ligada] : declaradas_) {
    vistas[nome] = ligada;
    const auto motivo = nao_aqui_.find(nome);
    const bool ausente = motivo != nao_aqui_.end();
    if (!ligada && (!ausente || motivo->second.empty())) faltam.push_back(nome);
    if (ligada && ausente) sobram.push_back(absl::StrCat(nome, " (ligada e dada como ausente)"));
  }
  for (const auto& [nome, motivo] : nao_aqui_) {
    if (!vistas.contains(nome)) sobram.push_back(absl::StrCat(nome, " (não declarada)"));
  }
  if (faltam.empty() && sobram.empty()) return absl::OkStatus();
  std::string texto = absl::StrCat("ligação de ", servico_, ":");
  if (!faltam.empty()) {
    absl::StrAppend(&texto, " sem valor e sem motivo de ausência: ", absl::StrJoin(faltam, ", "),
                    ";");
  }
  if (!sobram.empty()) {
    absl::StrAppend(&texto, " ausências que não cabem: ", absl::StrJoin(sobram, ", "), ";");
  }
  texto.pop_back();
  return absl::FailedPreconditionError(texto);
}

std::vector<Ligacao::Item> Ligacao::Itens() const {
  std::vector<Item> out;
  out.reserve(declaradas_.size());
  for (const auto& [nome, ligada] : declaradas_) {
    Item i{nome, ligada, ""};
    if (auto m = nao_aqui_.find(nome); !ligada && m != nao_aqui_.end()) i.motivo = m->second;
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace dv
