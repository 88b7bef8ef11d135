/*
 * Pins down the exact user-facing texts and decisions of the functions in mensagens.h. The message
 * test runs a table of codes, reasons and complements through MensagemSefazNFe and compares whole
 * strings, so a changed space or full stop fails it. The other two check which UFs accept an
 * exempt recipient and when production is refused. The tests share no state and can run in any
 * order.
 */
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dv::dfeutil {
namespace {

TEST(MensagensSefaz, Mensagem) {
  // Shared by both 999 rows: a usable reason is written before this text, and a blank one leaves
  // it alone.
  const std::string erroInterno =
      "A SEFAZ teve um erro interno; não é problema na nota. Aguarde alguns minutos e envie "
      "novamente";
  struct Caso {
    CStat cstat;
    std::string motivo;
    std::vector<std::string> complementos;
    std::string esperado;
  };
  // For 204 and 217 the table's text replaces the reason; 777 falls back to the reason without its
  // "Rejeição:" or "Rejeicao:" prefix, or to a generic sentence when that is empty. Code 0 drops
  // the "(cStat …)" suffix. Complements follow a full stop, added only if the text lacks one, and
  // are joined by a space before the ends are trimmed: " a " and "b " give "a  b".
  for (const Caso& c : std::vector<Caso>{
           {204,
            "Rejeição: Duplicidade de NF-e",
            {},
            "Rejeitado pela SEFAZ: Esta nota já foi autorizada na SEFAZ. O envio anterior chegou a "
            "ser processado; "
            "consulte a situação da nota antes de emitir outra (cStat 204)"},
           {217,
            "qualquer",
            {},
            "Rejeitado pela SEFAZ: A nota não consta na base de dados da SEFAZ (cStat 217)"},
           {999,
            "Rejeição: Erro não catalogado.",
            {},
            "Rejeitado pela SEFAZ: Erro não catalogado. " + erroInterno + " (cStat 999)"},
           {999, "  ", {}, "Rejeitado pela SEFAZ: " + erroInterno + " (cStat 999)"},
           {777, "", {}, "Rejeitado pela SEFAZ: O documento não foi aceito (cStat 777)"},
           {777, " Rejeicao:  Falha X ", {}, "Rejeitado pela SEFAZ: Falha X (cStat 777)"},
           {0, "", {}, "Rejeitado pela SEFAZ: O documento não foi aceito"},
           {777,
            "Falha no schema.",
            {"Verifique o item 2."},
            "Rejeitado pela SEFAZ: Falha no schema. Verifique o item 2. (cStat 777)"},
           {217,
            "",
            {" a ", "b "},
            "Rejeitado pela SEFAZ: A nota não consta na base de dados da SEFAZ. a  b (cStat 217)"},
           {777, "Falha.", {" ", ""}, "Rejeitado pela SEFAZ: Falha. (cStat 777)"},
       }) {
    EXPECT_EQ(MensagemSefazNFe(c.cstat, c.motivo, c.complementos), c.esperado)
        << c.cstat << " " << c.motivo;
  }
  // Adding or removing a table entry means changing this count too.
  EXPECT_EQ(MensagensNFe().size(), 45u);
  EXPECT_EQ(MensagemSefaz(MensagensMDFe(), 609, "x"),
            "Rejeitado pela SEFAZ: Este MDF-e já consta como encerrado na base de dados da SEFAZ e "
            "não pode receber "
            "novos envios ou eventos (cStat 609)");
}

TEST(MensagensSefaz, ContribuinteIsento) {
  // Case and surrounding blanks do not matter, and an empty UF is allowed.
  EXPECT_FALSE(UfPermiteContribuinteIsento("sp"));
  EXPECT_FALSE(UfPermiteContribuinteIsento(" SP "));
  EXPECT_TRUE(UfPermiteContribuinteIsento("PR"));
  EXPECT_TRUE(UfPermiteContribuinteIsento(""));
  EXPECT_FALSE(UfPermiteContribuinteIsento("RJ"));
  EXPECT_TRUE(UfPermiteContribuinteIsento("TO"));
}

TEST(MensagensSefaz, AmbienteDeProducao) {
  const std::string texto =
      "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
      "órgão autorizador. "
      "Altere o ambiente da empresa para homologação nas configurações do DF-e.";
  auto st = ValidaAmbienteProducao(true, "dev");
  EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(st.message(), texto);
  EXPECT_TRUE(ValidaAmbienteProducao(false, "dev").ok());
  EXPECT_TRUE(ValidaAmbienteProducao(true, "prod").ok());
  EXPECT_TRUE(ValidaAmbienteProducao(false, "prod").ok());
  // Only the exact text "prod" opens production, so an unset environment or other capitals are
  // refused.
  EXPECT_EQ(ValidaAmbienteProducao(true, "").code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(ValidaAmbienteProducao(true, "Prod").code(), absl::StatusCode::kFailedPrecondition);
}

}  // namespace
}  // namespace dv::dfeutil
