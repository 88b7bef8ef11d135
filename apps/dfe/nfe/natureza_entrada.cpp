/*
 * Turns a CFOP from one purchase nature to another by keeping its first digit and swapping the
 * three-digit suffix, through the fixed tables below or the company's table.
 * AjustaCfopParaNaturezaItem chains these swaps on one item: it first undoes a fixed-asset suffix,
 * then settles use and consumption, and last applies the pairs of the item's nature. Each step
 * reads the CFOP the previous one left, so their order decides the result.
 */
#include "apps/dfe/nfe/natureza_entrada.h"

#include <map>

namespace dv::nfe {
namespace {

using Sufixos = std::map<std::string_view, std::string_view>;

const Sufixos& AtivoImobilizado() {
  static const Sufixos t{{"101", "551"}, {"102", "551"}, {"151", "552"},
                         {"152", "552"}, {"401", "406"}, {"403", "406"}};
  return t;
}
// Not the plain inverse of AtivoImobilizado: there 101 and 102 both become 551, so the way back
// has to pick one, and 551 returns as 102.
const Sufixos& RetornoAtivoImobilizado() {
  static const Sufixos t{{"551", "102"}, {"552", "152"}, {"406", "403"}};
  return t;
}
const Sufixos& Industrializacao() {
  static const Sufixos t{{"102", "101"}, {"152", "151"}, {"403", "401"}, {"652", "651"}};
  return t;
}
const Sufixos& IndustrializacaoDeVolta() {
  static const Sufixos t = [] {
    Sufixos inv;
    // No two suffixes of the table share a target, so the swapped map keeps each pair.
    for (const auto& [de, para] : Industrializacao()) inv.emplace(para, de);
    return inv;
  }();
  return t;
}

// The CFOP with its suffix swapped when the table has it; callers pass four
// characters.
std::string AplicaSufixos(const Sufixos& t, std::string_view cfop) {
  auto it = t.find(cfop.substr(1));
  if (it == t.end()) return std::string(cfop);
  return std::string(cfop.substr(0, 1)) + std::string(it->second);
}

const ::cfopentrada::CfopEntrada* Linha(const cfopentrada::Tabela& tabela, std::string_view cfop) {
  if (cfop.size() != 4) return nullptr;
  // Rows are keyed by the suffix alone; the pointer returned leads into tabela and is good only
  // while the table lives.
  auto it = tabela.linhas.find(std::string(cfop.substr(1)));
  return it == tabela.linhas.end() ? nullptr : &it->second;
}

}  // namespace

bool NaturezaSemEstoque(std::string_view natureza) {
  return natureza == kNaturezaUsoConsumo || natureza == kNaturezaAtivoImobilizado;
}

bool EhUsoEConsumo(const cfopentrada::Tabela& tabela, std::string_view cfop) {
  const auto* row = Linha(tabela, cfop);
  return row != nullptr && row->sufixo_uso_consumo() == cfop.substr(1);
}

std::string CfopUsoEConsumo(const cfopentrada::Tabela& tabela, std::string_view cfop) {
  if (cfop.size() != 4) return "";
  const auto* row = Linha(tabela, cfop);
  std::string sufixo =
      row == nullptr || row->sufixo_uso_consumo().empty() ? "556" : row->sufixo_uso_consumo();
  return std::string(cfop.substr(0, 1)) + sufixo;
}

std::string CfopAtivoImobilizado(std::string_view cfop) {
  return cfop.size() == 4 ? AplicaSufixos(AtivoImobilizado(), cfop) : std::string(cfop);
}

std::string CfopIndustrializacao(std::string_view cfop) {
  return cfop.size() == 4 ? AplicaSufixos(Industrializacao(), cfop) : std::string(cfop);
}

void AjustaCfopParaNaturezaItem(const cfopentrada::Tabela& tabela, ::nfe::ItemModel& item) {
  const std::string& natureza = item.natureza_operacao();
  if (natureza.empty() || item.cfop().size() != 4) return;
  if (natureza == kNaturezaComercializacao || natureza == kNaturezaIndustrializacao ||
      natureza == kNaturezaUsoConsumo) {
    // 1551 on an industrial purchase becomes 1102 here and, with no use-and-consumption match in
    // between, 1101 in the last step.
    item.set_cfop(AplicaSufixos(RetornoAtivoImobilizado(), item.cfop()));
  }
  if (natureza == kNaturezaUsoConsumo) {
    if (!EhUsoEConsumo(tabela, item.cfop())) item.set_cfop(CfopUsoEConsumo(tabela, item.cfop()));
    return;
  }
  // A suffix such as 556 is in none of the fixed tables, so it has to become the stock-moving one
  // before the pairs below can match. An empty answer leaves the CFOP as it is.
  if (EhUsoEConsumo(tabela, item.cfop())) {
    std::string movimenta = tabela.CfopMovimentaEstoque(item.cfop());
    if (!movimenta.empty()) item.set_cfop(movimenta);
  }
  if (natureza == kNaturezaComercializacao) {
    item.set_cfop(AplicaSufixos(IndustrializacaoDeVolta(), item.cfop()));
  } else if (natureza == kNaturezaIndustrializacao) {
    item.set_cfop(AplicaSufixos(Industrializacao(), item.cfop()));
  } else if (natureza == kNaturezaAtivoImobilizado) {
    item.set_cfop(AplicaSufixos(AtivoImobilizado(), item.cfop()));
  }
}

}  // namespace dv::nfe
