/*
 * Turns item CFOPs to a note's direction and carries the ICMS and IPI codes along. ConversoesCfop
 * yields the table that the other functions take by pointer, and a null pointer just means no
 * suffix or ICMS lookup. AcertaItensNoSentidoDaNota picks the items to turn and hands each to
 * AplicaTipoOperacaoNoItem, which works out the two UFs and rewrites the codes.
 */
#include "apps/dfe/nfe/cfop_conversao.h"

#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/service.h"

namespace dv::nfe {

absl::StatusOr<cfopentrada::Tabela> ConversoesCfop(const Context& ctx,
                                                   const ListaCfopsEntrada& lista) {
  if (!lista) return cfopentrada::TabelaPadrao();
  ::cfopentrada::ListCfopEntradaRequest req;
  req.mutable_filter()->set_limit(500);
  auto resp = lista(ctx, req);
  if (!resp.ok()) {
    return absl::InternalError(absl::StrCat("falha ao consultar a conversão de CFOP de entrada: ",
                                            resp.status().message()));
  }
  std::vector<::cfopentrada::CfopEntrada> registros(resp->cfopentradalist().begin(),
                                                    resp->cfopentradalist().end());
  return cfopentrada::TabelaDaListagem(registros);
}

std::string ConverteCfopGrpc(const cfopentrada::Tabela* tabela, std::string_view cfop,
                             std::string_view ufOrigem, std::string_view ufDestino,
                             std::string_view tipoOperacao) {
  if (cfop.empty()) return "";
  const bool entrada = tipoOperacao == "e";
  const bool inter = ufOrigem != ufDestino;
  // The suffix is both the table key and the part that is kept: "5405" gives "405", and the first
  // digit is rebuilt below.
  std::string sufixo(cfop.substr(1));
  if (entrada && tabela != nullptr) {
    if (auto it = tabela->linhas.find(sufixo); it != tabela->linhas.end() &&
                                               !it->second.sufixo_entrada().empty() &&
                                               it->second.sufixo_uso_consumo() != sufixo) {
      sufixo = it->second.sufixo_entrada();
    }
  }
  std::string novo = std::string(1, entrada ? (inter ? '2' : '1') : (inter ? '6' : '5')) + sufixo;
  // Tested after the digit is chosen, since only an interstate exit can produce it: "5405" from SP
  // to RJ becomes "6405" here, then "6404".
  if (!entrada && novo == "6405") novo = "6404";
  return novo;
}

void AplicaSituacaoIcmsDoCfop(const cfopentrada::Tabela* tabela, ::nfe::ItemModel& item,
                              std::string_view tipoOperacao, bool simples) {
  if (tipoOperacao != "e" || tabela == nullptr || item.cfop().size() != 4) return;
  // The key is the CFOP as it stands now. After an entry conversion from "5405" to "2403", the row
  // read is 403, not 405.
  auto it = tabela->linhas.find(item.cfop().substr(1));
  if (it == tabela->linhas.end()) return;
  const std::string& codigo = simples ? it->second.icms_csosn() : it->second.icms_cst();
  // CSOSN and CST share this one field. A row without a code leaves the item's value alone.
  if (!codigo.empty()) item.mutable_impostos()->mutable_icms()->set_cst(codigo);
}

void AplicaTipoOperacaoNoItem(const cfopentrada::Tabela* tabela, const ::nfe::Nfe& nota,
                              ::nfe::ItemModel& item, std::string_view ufEmpresa, bool simples) {
  const std::string origem = UfOrigem(nota, ufEmpresa);
  std::string destino = UfDestino(nota);
  // An empty destination would otherwise differ from the origin and get the interstate digit.
  if (destino.empty()) destino = origem;
  item.set_cfop(ConverteCfopGrpc(tabela, item.cfop(), origem, destino, nota.tipo_operacao()));
  // Must follow set_cfop, because the ICMS lookup uses the converted suffix.
  AplicaSituacaoIcmsDoCfop(tabela, item, nota.tipo_operacao(), simples);
  SetIpiCstByTipoOperacao(nota, item);
}

void AcertaItensNoSentidoDaNota(const cfopentrada::Tabela* tabela, ::nfe::Nfe& nota,
                                std::string_view ufEmpresa, bool simples) {
  const bool entrada = nota.tipo_operacao() == "e";
  for (auto& item : *nota.mutable_produtos()) {
    // Incomplete CFOPs are skipped before the first digit is read. A digit such as 3 falls in
    // neither group below, so that item stays too.
    if (item.cfop().size() != 4) continue;
    const char d = item.cfop()[0];
    const bool deEntrada = d == '1' || d == '2';
    const bool deSaida = d == '5' || d == '6';
    if ((deEntrada && !entrada) || (deSaida && entrada))
      AplicaTipoOperacaoNoItem(tabela, nota, item, ufEmpresa, simples);
  }
}

void DefineConversaoUnPeloProduto(::nfe::ItemModel& item, const ::produto::Produto& produto) {
  if (produto.un().empty()) return;
  if (absl::EqualsIgnoreCase(item.un(), produto.un())) {
    // Drops a unit recorded earlier, which would otherwise survive once the units match again.
    item.clear_conversao_un();
  } else {
    item.set_conversao_un(produto.un());
  }
}

}  // namespace dv::nfe
