/*
 * Builds the table that turns a supplier's CFOP suffix into the company's entry suffixes, and
 * answers from it which stock-moving CFOP replaces a use-and-consumption one. The built-in rows go
 * in first and the company's records then replace whole rows by suffix, so a lookup sees one row
 * per suffix.
 */
#include "apps/dfe/cfopentrada/tabela.h"

#include <array>

#include "str/strings.h"

namespace dv::cfopentrada {
namespace {

struct LinhaPadrao {
  const char* sufixo;
  const char* descricao;
  const char* sufixoEntrada;
  const char* sufixoUsoConsumo;
  const char* icmsCst;
  const char* icmsCsosn;
};

// A repeated suffix would not fail: the later row would silently replace the earlier one in the
// map.
constexpr std::array<LinhaPadrao, 16> kPadrao{{
    {"101", "Venda de producao do estabelecimento", "102", "556", "00", "102"},
    {"102", "Venda de mercadoria adquirida de terceiros", "102", "556", "00", "102"},
    {"151", "Transferencia de producao do estabelecimento", "152", "557", "00", "102"},
    {"152", "Transferencia de mercadoria adquirida de terceiros", "152", "557", "00", "102"},
    {"401", "Venda de producao do estabelecimento sujeita a substituicao tributaria", "403", "407",
     "60", "500"},
    {"402",
     "Venda de producao do estabelecimento sujeita a substituicao tributaria entre contribuintes "
     "substitutos",
     "403", "407", "60", "500"},
    {"403", "Venda de mercadoria adquirida de terceiros sujeita a substituicao tributaria", "403",
     "407", "60", "500"},
    {"404",
     "Venda de mercadoria sujeita a substituicao tributaria com imposto retido anteriormente",
     "403", "407", "60", "500"},
    {"405", "Venda de mercadoria sujeita a substituicao tributaria como substituido", "403", "407",
     "60", "500"},
    {"556", "Compra de material para uso ou consumo", "102", "556", "00", "102"},
    {"557", "Transferencia de material para uso ou consumo", "152", "557", "00", "102"},
    {"407", "Compra de mercadoria para uso ou consumo sujeita a substituicao tributaria", "403",
     "407", "60", "500"},
    {"652", "Venda de combustivel ou lubrificante adquirido para comercializacao", "652", "653",
     "60", "500"},
    {"653", "Venda de combustivel ou lubrificante para consumidor final", "652", "653", "60",
     "500"},
    {"655", "Venda de combustivel ou lubrificante adquirido de terceiros", "652", "653", "60",
     "500"},
    {"656", "Venda de combustivel ou lubrificante para consumo do destinatario", "653", "653", "60",
     "500"},
}};

}  // namespace

Tabela TabelaPadrao() {
  Tabela t;
  for (const auto& l : kPadrao) {
    ::cfopentrada::CfopEntrada row;
    row.set_sufixo(l.sufixo);
    row.set_descricao(str::UpperNoSpaceNoAccent(l.descricao));
    row.set_sufixo_entrada(l.sufixoEntrada);
    row.set_sufixo_uso_consumo(l.sufixoUsoConsumo);
    row.set_icms_cst(l.icmsCst);
    row.set_icms_csosn(l.icmsCsosn);
    row.set_padrao(true);
    // The cast to an rvalue moves nothing by itself; the row is emptied only by the assignment,
    // after its suffix has served as the key.
    t.linhas[row.sufixo()] = std::move(row);
  }
  return t;
}

Tabela TabelaDaListagem(const std::vector<::cfopentrada::CfopEntrada>& registros) {
  Tabela t = TabelaPadrao();
  for (const auto& r : registros) {
    auto it = t.linhas.find(r.sufixo());
    // Among the company's own rows the last one wins; a record flagged as default can still
    // replace a built-in row.
    if (it != t.linhas.end() && !it->second.padrao() && r.padrao()) continue;
    // The record replaces the row entirely, so a field it leaves empty is not filled from the
    // default.
    t.linhas[r.sufixo()] = r;
  }
  return t;
}

// With the default rows 1556 gives 1102: suffix 556 is its own use-and-consumption suffix, its
// entry suffix is 102 and the first digit is kept.
std::string Tabela::CfopMovimentaEstoque(std::string_view cfop) const {
  if (cfop.size() != 4) return "";
  std::string chave(cfop.substr(1));
  auto it = linhas.find(chave);
  if (it == linhas.end()) return "";
  const auto& row = it->second;
  // Only a suffix that stands for use and consumption itself is converted; 5102 has 556 here and
  // gives an empty text.
  if (row.sufixo_uso_consumo() != chave) return "";
  // Without a different entry suffix there is nothing to convert to.
  if (row.sufixo_entrada().empty() || row.sufixo_entrada() == chave) return "";
  return std::string(cfop.substr(0, 1)) + row.sufixo_entrada();
}

}  // namespace dv::cfopentrada
