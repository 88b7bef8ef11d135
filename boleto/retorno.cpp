/*
 * Sorts event kinds into settled, written off and rejected by plain text comparison, and turns
 * bank codes into text through tables the caller passes in. A failed lookup is no error: it yields
 * kOutra or a generic reason built from the code.
 */
#include "boleto/retorno.h"

#include "absl/strings/str_cat.h"
#include "boleto/texto.h"

namespace dv::boleto {

bool Liquidado(std::string_view t) {
  return t == kLiquidado || t == kLiquidadoAposBaixa || t == kLiquidadoEmCartorio ||
         t == kLiquidadoParcialmente;
}

bool Baixado(std::string_view t) { return t == kBaixado || t == kBaixadoPorProtesto; }

bool Rejeitado(std::string_view t) {
  return t == kBaixaRejeitada || t == kRegistroRecusado || t == kAlteracaoRejeitada ||
         t == kInstrucaoRejeitada;
}

std::pair<TipoOcorrencia, std::string> ProcuraOcorrencia(
    std::initializer_list<const TabelaOcorrencias*> tabelas, std::string_view codigo) {
  // List order is precedence: a code present in two tables takes its meaning from the earlier one.
  for (const TabelaOcorrencias* t : tabelas) {
    auto it = t->find(codigo);
    if (it != t->end()) return {std::string(it->second.tipo), std::string(it->second.descricao)};
  }
  return {std::string(kOutra), ""};
}

std::string OutrosMotivos(std::string_view codigo) {
  return absl::StrCat(std::string(codigo), " - Outros Motivos");
}

std::string ProcuraMotivo(const TabelaMotivos* tabela, std::string_view codigo) {
  if (tabela != nullptr) {
    if (auto it = tabela->find(codigo); it != tabela->end()) return std::string(it->second);
    // Starting false for an empty code keeps it from becoming "00" below, which could match a real
    // entry.
    bool digitos = !codigo.empty();
    for (char c : codigo) digitos = digitos && c >= '0' && c <= '9';
    if (digitos) {
      const std::string dois = Numero(Inteiro(codigo), 2);
      if (auto it = tabela->find(dois); it != tabela->end()) return std::string(it->second);
    }
  }
  return OutrosMotivos(codigo);
}

}  // namespace dv::boleto
