#include "apps/dfe/nfe/validation/importacao.h"

#include <map>

#include "apps/estoque/produto/regras.h"
#include "number/number.h"
#include "validation/checks.h"

namespace dv::nfe {
namespace {

bool SemEstoque(std::string_view natureza) {
  return natureza == "USO E CONSUMO" || natureza == "COMPRA PARA ATIVO IMOBILIZADO";
}

bool ItemDeEstoque(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item) {
  return !SemEstoque(nota.natureza_operacao()) && !SemEstoque(item.natureza_operacao());
}

}  // namespace

std::vector<std::string> ValidateOrgCnpj(dv::validation::Validation& v,
                                         const ::config::Config& cfg) {
  if (!dv::validation::IsCnpjValid(cfg.cpf_cnpj())) {
    v.AddMessage(
        "Para realizar a importacao, e necessário que complete os dados da empresa INCLUINDO o "
        "CNPJ");
  }
  return v.GetErrors();
}

std::vector<std::string> ValidateImportacaoXml(dv::validation::Validation& v,
                                               const ::config::Config& cfg,
                                               const NotaProcessada& proc) {
  if (auto msgs = ValidateOrgCnpj(v, cfg); !msgs.empty()) return msgs;
  if (proc.EmitenteCnpj == cfg.cpf_cnpj()) {
    const int c = proc.CStat;
    if (c != 100 && c != 101 && c != 135 && c != 302 && c != 150 && c != 301) {
      v.AddMessage(
          "Nao e possível importar Nfe que não tenha sido AUTORIZADA, CANCELADA OU DENEGADA");
    }
  } else {
    v.AddMessage("O XML não foi emitido pelo CNPJ desta empresa %s", {cfg.cpf_cnpj()});
  }
  return v.GetErrors();
}

std::vector<std::string> ValidateNfeEntradaAceitaNota(dv::validation::Validation& v,
                                                      const ::nfe::Nfe& nota,
                                                      const RegraNaturezaCfop& regra) {
  if (nota.natureza_operacao().empty()) v.AddMessage("Natureza da Operação é obrigatória");
  for (const auto& item : nota.produtos()) {
    if (item.cfop().empty()) {
      v.AddMessage("O item %q está sem CFOP. Informe o CFOP do item para aceitar a nota.",
                   {item.produto_nome_nfe()});
    }
  }
  if (regra) regra(v, nota);
  if (nota.entrada_cadastra_produto_nao_vinculado() == "sim") return v.GetErrors();
  for (const auto& item : nota.produtos()) {
    if (ItemDeEstoque(nota, item) && item.produto_id().empty() &&
        !item.entrada_cadastra_produto()) {
      v.AddMessage(
          "Existem produtos não vinculados. Para aceitar a nota é preciso que vincule todos os "
          "produtos, marque item a "
          "item os que devem ser cadastrados OU marque a opção 'Cadastrar produtos não vinculados' "
          "para o sistema "
          "cadastrar todos automaticamente.");
      break;
    }
  }
  return v.GetErrors();
}

std::pair<std::vector<std::string>, absl::Status> ValidateNfeEntradaQuantidadeFracionavel(
    const Context& ctx, dv::validation::Validation& v, const BuscaProdutosPorIds& produtos,
    const ::nfe::Nfe& nota) {
  struct Movimento {
    std::string itemId;
    std::string produtoId;
    double quantidade;
  };
  std::vector<Movimento> movimentos;
  std::vector<std::string> ids;
  for (const auto& item : nota.produtos()) {
    if (!ItemDeEstoque(nota, item) || item.produto_id().empty() || item.skip_stock_decrease())
      continue;
    double q = item.quantidade();
    if (item.conversaofator() > 0) q = dv::number::RoundFloat(q * item.conversaofator(), 3);
    movimentos.push_back({item.id(), item.produto_id(), q});
    ids.push_back(item.produto_id());
  }
  if (movimentos.empty()) return {v.GetErrors(), absl::OkStatus()};
  if (!produtos)
    return {{},
            absl::InternalError("falha ao buscar produtos para validacao: consulta indisponível")};
  auto [lista, st] = produtos(ctx, ids);
  if (!st.ok()) {
    return {{},
            absl::InternalError("falha ao buscar produtos para validacao: " +
                                std::string(st.message()))};
  }
  std::map<std::string, const ::produto::Produto*> porId;
  for (const auto& p : lista) porId.emplace(p.id(), &p);
  for (const auto& m : movimentos) {
    auto it = porId.find(m.produtoId);
    if (it != porId.end()) {
      (void)dv::produto::ValidateMovimentoQuantidadeFracionavel(v, it->second, m.quantidade);
      continue;
    }
    std::string nome;
    for (const auto& item : nota.produtos()) {
      if (item.id() == m.itemId) {
        nome = item.produto_nome_nfe();
        break;
      }
    }
    v.AddMessage(
        "O item %s está vinculado a um produto que não existe mais no estoque. Refaça o vínculo ou "
        "limpe o campo para o "
        "sistema cadastrar o produto.",
        {nome});
  }
  return {v.GetErrors(), absl::OkStatus()};
}

}  // namespace dv::nfe
