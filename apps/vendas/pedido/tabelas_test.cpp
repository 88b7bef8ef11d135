/*
 * Pins what the sales tables and their small helpers hand out: codes by document kind, routes,
 * notice names, labels and the test for blank rich text. The tests read the tables directly, share
 * no state and need no store, so they run in any order. Several expectations hold an entry absent,
 * so adding a row can fail a test just as removing one can.
 */
#include "apps/vendas/pedido/tabelas.h"

#include <gtest/gtest.h>

#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {
namespace {

TEST(Tabelas, KindCodesAndNumbering) {
  // The same kind reads differently in the two tables: TIPO_CONTRACTSALES is empty in the creation
  // one, and the unspecified kind is "ped" there but empty in the other.
  EXPECT_EQ(Codigo(codigoPorTipoNaCriacao, ::pedido::TIPO_CONTRACTSALES), "");
  EXPECT_EQ(Codigo(codigoPorTipo, ::pedido::TIPO_CONTRACTSALES), "TIPO_CONTRACTSALES");
  EXPECT_EQ(Codigo(codigoPorTipoNaCriacao, ::pedido::TIPO_UNSPECIFIED), "ped");
  EXPECT_EQ(Codigo(codigoPorTipo, ::pedido::TIPO_UNSPECIFIED), "");
  EXPECT_EQ(Codigo(codigoPorTipo, ::pedido::TIPO_ALL), "");
  // The enum names written out agree with the schema's own.
  for (int t : {::pedido::TIPO_AUTHORIZATION, ::pedido::TIPO_CONTRACTSALES, ::pedido::TIPO_CONTRACT,
                ::pedido::TIPO_RENT_CAR}) {
    EXPECT_EQ(Codigo(codigoPorTipo, t),
              ::pedido::TipoMovimentacao_Name(static_cast<::pedido::TipoMovimentacao>(t)));
  }
  // Several spellings lead to one kind, as the three below do, so a new alias changes this count
  // too.
  EXPECT_EQ(tipoPorCodigo.size(), 10u);
  for (const char* c : {"rentcar", "TIPO_RENTCAR", "TIPO_RENT_CAR"})
    EXPECT_EQ(TipoPorCodigo(c), ::pedido::TIPO_RENT_CAR);
  EXPECT_FALSE(TipoPorCodigo("aut").has_value());
  EXPECT_EQ(tiposComDescontoAutomatico, (std::set<std::string, std::less<>>{"cart", "os", "ped"}));
  EXPECT_EQ(rotaPorTipo.at("TIPO_AUTHORIZATION").rota, "/vendas-autorizadas");
  EXPECT_EQ(rotaPorTipo.at("ped").permissao, "vendas.pedido.consulta");
  EXPECT_EQ(rotaPorTipo.count("cart"), 0u);
}

TEST(Tabelas, NoticesAnswersAndLabels) {
  // No entry here: a lookup with at() would throw, so readers have to allow for an absent stage.
  EXPECT_EQ(etapaDaResposta.count(::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO), 0u);
  EXPECT_EQ(etapaDaResposta.at(::pedido::RESPOSTA_CLIENTE_CONVERSA), "EM_NEGOCIACAO");
  EXPECT_TRUE(ValidaTipoDeEnvio("").ok());
  EXPECT_TRUE(ValidaTipoDeEnvio("vendas.pedido.envio").ok());
  EXPECT_TRUE(ValidaTipoDeEnvio("vendas.pedido.pronto").ok());
  auto st = ValidaTipoDeEnvio("vendas.orcamento.lembrete");
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Tipo de envio inválido: vendas.orcamento.lembrete.");
  EXPECT_EQ(tipoReceituarioDescricao.at(2), "notificação de receita B");
  EXPECT_EQ(montagemDaArmacao.at("FIO_NYLON"), "Fio de nylon");
  EXPECT_EQ(avisoDaEquipe.at("SERVICE_ORDER"), "vendas.os.na_etapa");
  EXPECT_EQ(ErrCodigoCartaCredito().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(
      condicaoContratoAtivo.find("COALESCE(doc->'contract'->>'status', 'CONTRACT_STATUS_ACTIVE')"),
      std::string::npos);
}

TEST(Tabelas, OpinionContent) {
  // Tags, the entity and the UTF-8 no-break space (bytes C2 A0) count as blank together.
  EXPECT_FALSE(TemConteudo("<p>&nbsp;</p> <br/>\xC2\xA0 "));
  EXPECT_FALSE(TemConteudo(""));
  EXPECT_TRUE(TemConteudo("<p>ok</p>"));
}

}  // namespace
}  // namespace dv::pedido
