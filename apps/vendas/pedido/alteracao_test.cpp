/*
 * Checks the field classification, the labels and the isolation of one field on documents built in
 * memory, with no service or store. The table test changes a fresh copy of one base document per
 * case and compares the two returned lists with the expected ones.
 */
#include "apps/vendas/pedido/alteracao.h"

#include <gtest/gtest.h>

#include <functional>

namespace dv::pedido {
namespace {

::pedido::Pedido Fechado() {
  ::pedido::Pedido p;
  // Each call builds an equal, independent document, so one can be changed while another serves as
  // the stored version.
  p.set_id("a");
  p.set_situacao("FECHADO");
  p.set_valortotal(20);
  p.mutable_pessoa()->set_id("cli-1");
  auto* l = p.add_produtos();
  l->set_id("l1");
  l->set_quantidade(2);
  l->set_descricao("texto");
  return p;
}

// Both lists empty means that the change is free or is not seen as a change; the table does not
// tell these two apart.
struct CasoDeAlteracao {
  const char* nome;
  std::function<void(::pedido::Pedido&)> muda;
  std::vector<std::string> com_permissao;
  std::vector<std::string> travados;
};

TEST(ClassificaCamposAlterados, FieldsFallIntoFreePermissionAndLocked) {
  const std::vector<CasoDeAlteracao> casos = {
      {"obs, tags e arquivos são livres",
       [](auto& p) {
         p.set_obs("nova");
         p.add_tags()->set_value("x");
         p.add_files()->set_path("f.png");
       },
       {},
       {}},
      {"produtos e total travados, na ordem do esquema",
       [](auto& p) {
         // The expected order, valorTotal before produtos, comes from the schema's declaration and
         // not from the order of these calls.
         p.set_valortotal(30);
         p.mutable_produtos(0)->set_quantidade(3);
       },
       {},
       {"valorTotal", "produtos"}},
      {"fechamento precisa da permissão",
       [](auto& p) { p.mutable_datahorafechamento()->set_seconds(100); },
       {"dataHoraFechamento"},
       {}},
      {"cliente travado", [](auto& p) { p.mutable_pessoa()->set_id("cli-2"); }, {}, {"pessoa"}},
      {"campo sem rótulo",
       [](auto& p) { p.mutable_device_info()->set_device_id("d"); },
       {},
       {"device_info"}},
      {"cobrança vazia não é mudança", [](auto& p) { p.mutable_billing(); }, {}, {}},
      {"emissão automática sozinha não é mudança",
       [](auto& p) { p.mutable_dfe()->mutable_emissao_automatica()->set_dias_antes(3); },
       {},
       {}},
      {"descrição da linha não é mudança",
       [](auto& p) { p.mutable_produtos(0)->set_descricao("outra"); },
       {},
       {}},
      {"moeda vazia lida como BRL", [](auto& p) { p.set_tipomoeda("BRL"); }, {}, {}},
      {"textos normalizados como na entrada", [](auto& p) { p.set_obs("  "); }, {}, {}},
      {"andamento do laboratório não é mudança da receita",
       [](auto& p) {
         // Once the occurrence and the lab data are cleared, an empty pair is still in the list
         // and still takes bytes when serialised. The case passes only because pruning removes the
         // pair and then the whole block.
         p.mutable_otica()->add_ocorrencias();
         p.mutable_otica()->add_pares()->mutable_laboratorio();
       },
       {},
       {}},
      {"a receita em si precisa da permissão",
       [](auto& p) { p.mutable_otica()->mutable_receita()->set_tipo("OCULOS"); },
       {"otica"},
       {}},
      {"vencimento do contrato lido pelo da recorrência",
       [](auto& p) { p.mutable_contract()->mutable_recurrence_due_date()->set_seconds(5000); },
       {"contract"},
       {}},
  };
  for (const auto& c : casos) {
    auto novo = Fechado();
    c.muda(novo);
    // The stored side comes first and the new version second.
    auto [perm, trav] = ClassificaCamposAlterados(Fechado(), novo);
    EXPECT_EQ(perm, c.com_permissao) << c.nome;
    EXPECT_EQ(trav, c.travados) << c.nome;
  }
  // A contract whose due date is missing compares by the recurrence's date.
  auto guardado = Fechado();
  // Both sides end with a due date of 5000 seconds: the stored one has it already, and the new one
  // takes it from its recurrence date during preparation.
  guardado.mutable_contract()->mutable_recurrence_due_date()->set_seconds(5000);
  guardado.mutable_contract()->mutable_due_date()->set_seconds(5000);
  auto novo = guardado;
  novo.mutable_contract()->clear_due_date();
  EXPECT_TRUE(ClassificaCamposAlterados(guardado, novo).first.empty());
}

TEST(RotulaCamposPedido, LabelsOrNamesJoined) {
  EXPECT_EQ(RotulaCamposPedido({"produtos", "valorTotal"}), "Produtos, Valor total");
  EXPECT_EQ(RotulaCamposPedido({"pessoa", "device_info"}), "Cliente, device_info");
  EXPECT_EQ(RotulaCamposPedido({}), "");
}

TEST(IsolaCampoPedido, EmptySubRecordReadsAsMissing) {
  ::pedido::Pedido p;
  p.mutable_billing();
  p.set_obs("x");
  // mutable_billing makes the sub-record present with no content, and the isolated copy must come
  // out with nothing to serialise.
  EXPECT_EQ(IsolaCampoPedido(p, "billing").ByteSizeLong(), 0u);
  auto so = IsolaCampoPedido(p, "obs");
  EXPECT_EQ(so.obs(), "x");
  EXPECT_FALSE(so.has_billing());
}

}  // namespace
}  // namespace dv::pedido
