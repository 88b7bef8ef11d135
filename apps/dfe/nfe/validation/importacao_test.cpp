#include "apps/dfe/nfe/validation/importacao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::nfe {
namespace {

using Msgs = std::vector<std::string>;
using dv::validation::Validation;

Validation Coletor() { return Validation::NewWithContext(Context()); }

TEST(validation_golden, ImportacaoDeXml) {
  ::config::Config empresa;
  empresa.set_cpf_cnpj("11222333000181");
  ::config::Config comCpf;
  comCpf.set_cpf_cnpj("12345678909");
  struct Caso {
    std::string nome;
    const ::config::Config* cfg;
    NotaProcessada proc;
    Msgs esperado;
  };
  const std::string kSituacao =
      "Nao e possível importar Nfe que não tenha sido AUTORIZADA, CANCELADA OU DENEGADA";
  for (const Caso& c : std::vector<Caso>{
           {"empresa com CPF",
            &comCpf,
            {"12345678909", 204},
            {"Para realizar a importacao, e necessário que complete os dados da empresa INCLUINDO "
             "o CNPJ"}},
           {"autorizada", &empresa, {"11222333000181", 100}, {}},
           {"denegada", &empresa, {"11222333000181", 302}, {}},
           {"duplicidade", &empresa, {"11222333000181", 204}, {kSituacao}},
           {"CNPJ pontuado",
            &empresa,
            {"11.222.333/0001-81", 100},
            {"O XML não foi emitido pelo CNPJ desta empresa 11222333000181"}},
       }) {
    auto v = Coletor();
    EXPECT_EQ(ValidateImportacaoXml(v, *c.cfg, c.proc), c.esperado) << c.nome;
  }
}

::nfe::Nfe Entrada(int itens) {
  ::nfe::Nfe n;
  n.set_tipo("nfeentrada");
  n.set_natureza_operacao("COMPRA PARA REVENDA");
  for (int i = 0; i < itens; ++i) {
    auto* it = n.add_produtos();
    it->set_id("i" + std::to_string(i));
    it->set_produto_nome_nfe("ITEM " + std::to_string(i));
    it->set_cfop("1102");
    it->set_quantidade(1);
  }
  return n;
}

TEST(validation_golden, AceiteDeNotaDeEntrada) {
  const std::string kNaoVinculados =
      "Existem produtos não vinculados. Para aceitar a nota é preciso que vincule todos os "
      "produtos, marque item a item "
      "os que devem ser cadastrados OU marque a opção 'Cadastrar produtos não vinculados' para o "
      "sistema cadastrar "
      "todos automaticamente.";
  struct Caso {
    std::string nome;
    ::nfe::Nfe nota;
    Msgs esperado;
  };
  auto uso = Entrada(2);
  uso.set_natureza_operacao("USO E CONSUMO");
  auto tres = Entrada(3);
  auto cadastra = Entrada(3);
  cadastra.set_entrada_cadastra_produto_nao_vinculado("sim");
  auto aspas = Entrada(1);
  aspas.mutable_produtos(0)->set_produto_nome_nfe("TUBO 1/2\" PVC");
  aspas.mutable_produtos(0)->clear_cfop();
  aspas.mutable_produtos(0)->set_produto_id("p1");
  auto semNatureza = Entrada(1);
  semNatureza.clear_natureza_operacao();
  semNatureza.mutable_produtos(0)->set_entrada_cadastra_produto(true);
  for (const Caso& c : std::vector<Caso>{
           {"uso e consumo sem vínculo", uso, {}},
           {"três sem vínculo", tres, {kNaoVinculados}},
           {"cadastra os não vinculados", cadastra, {}},
           {"nome com aspas sem CFOP",
            aspas,
            {"O item \"TUBO 1/2\\\" PVC\" está sem CFOP. Informe o CFOP do item para aceitar a "
             "nota."}},
           {"sem natureza", semNatureza, {"Natureza da Operação é obrigatória"}},
       }) {
    auto v = Coletor();
    EXPECT_EQ(ValidateNfeEntradaAceitaNota(v, c.nota), c.esperado) << c.nome;
  }

  // The nature-and-CFOP rule runs as step 3, before the unlinked check.
  const RegraNaturezaCfop regra = [](Validation& v, const ::nfe::Nfe&) {
    v.AddMessage("regra da natureza");
  };
  auto v = Coletor();
  EXPECT_EQ(ValidateNfeEntradaAceitaNota(v, tres, regra),
            (Msgs{"regra da natureza", kNaoVinculados}));
}

TEST(validation_golden, QuantidadeFracionavelDaEntrada) {
  ::produto::Produto parafuso;
  parafuso.set_id("p1");
  parafuso.set_nome("PARAFUSO");
  parafuso.set_un("UN");
  BuscaProdutosPorIds busca = [&](const Context&, const std::vector<std::string>& ids) {
    std::vector<::produto::Produto> out;
    for (const auto& id : ids) {
      if (id == "p1") out.push_back(parafuso);
    }
    return std::make_pair(out, absl::OkStatus());
  };
  auto nota = Entrada(3);
  nota.mutable_produtos(0)->set_produto_id("p1");
  nota.mutable_produtos(0)->set_quantidade(1.5);
  nota.mutable_produtos(1)->set_produto_id("sumiu");
  nota.mutable_produtos(2)->set_produto_id("p1");
  nota.mutable_produtos(2)->set_quantidade(1.5);
  nota.mutable_produtos(2)->set_conversaofator(2);
  auto v = Coletor();
  auto [msgs, st] = ValidateNfeEntradaQuantidadeFracionavel(Context(), v, busca, nota);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_EQ(
      msgs,
      (Msgs{
          "O produto (PARAFUSO) não permite quantidade(1.500000) fracionada. Caso deseje "
          "movimentar este "
          "produto por fração, entre no cadastro do mesmo e marque a opção PRODUTO FRACIONAVEL.",
          "O item ITEM 1 está vinculado a um produto que não existe mais no estoque. Refaça o "
          "vínculo ou "
          "limpe o campo para o sistema cadastrar o produto.",
      }));

  BuscaProdutosPorIds falha = [](const Context&, const std::vector<std::string>&) {
    return std::make_pair(std::vector<::produto::Produto>{}, absl::UnavailableError("sem conexão"));
  };
  auto v2 = Coletor();
  auto [nada, erro] = ValidateNfeEntradaQuantidadeFracionavel(Context(), v2, falha, nota);
  EXPECT_TRUE(nada.empty());
  EXPECT_EQ(erro.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(erro.message(), "falha ao buscar produtos para validacao: sem conexão");
}

}  // namespace
}  // namespace dv::nfe
