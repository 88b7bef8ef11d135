/*
 * Checks the CFOP, ICMS, IPI and unit rules on small notes built in memory. Table-driven cases
 * cover the pure conversions, and the item and note tests then check that the steps combine in the
 * right order. The incoming-CFOP service is replaced by lambdas, so the requested limit, the merge
 * with the default rows and the error wrapping are seen without a server. Several tests reuse one
 * item or note across steps, so the order of their statements matters.
 */
#include "apps/dfe/nfe/cfop_conversao.h"

#include "apps/dfe/nfe/service.h"
#include "gtest/gtest.h"

namespace dv::nfe {
namespace {

TEST(ConverteCfopGrpc, DirectionDestinationAndTheEntryTable) {
  const cfopentrada::Tabela padrao = cfopentrada::TabelaPadrao();
  cfopentrada::Tabela propria = padrao;
  // Only row 102 differs from the default table, so the "2403" and "1403" results for "5102" can
  // come only from this override.
  propria.linhas["102"].set_sufixo_entrada("403");
  struct Caso {
    const cfopentrada::Tabela* tabela;
    std::string cfop, origem, destino, tipo, esperado;
  } casos[] = {
      {nullptr, "5405", "SP", "RJ", "s", "6404"},
      {nullptr, "6102", "SP", "SP", "s", "5102"},
      {nullptr, "1102", "SP", "RJ", "", "6102"},  // any direction but "e" is an exit
      {nullptr, "5405", "SP", "SP", "s", "5405"},
      {nullptr, "5102", "RJ", "SP", "e", "2102"},  // no table: the suffix stays
      {&propria, "5102", "RJ", "SP", "e", "2403"},
      {&propria, "5102", "SP", "SP", "e", "1403"},
      {&padrao, "5405", "RJ", "SP", "e", "2403"},
      {&padrao, "5405", "RJ", "SP", "s", "6404"},  // exits never read the table
      {&padrao, "5556", "SP", "SP", "e",
       "1556"},  // the row's own use-and-consumption suffix is kept
      {&padrao, "5999", "SP", "SP", "e", "1999"},
      {&padrao, "", "SP", "RJ", "e", ""},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(ConverteCfopGrpc(c.tabela, c.cfop, c.origem, c.destino, c.tipo), c.esperado)
        << c.cfop << " " << c.origem << "->" << c.destino << " " << c.tipo;
  }
}

// A CST without a counterpart comes out empty, as "56" does on an entry. With an empty direction a
// missing CST gives "49", as on an entry, whereas ConverteCfopGrpc takes an empty direction as an
// exit.
TEST(SetIpiCstByTipoOperacao, TableByDirection) {
  struct Caso {
    std::string tipo, cst, esperado;
  } casos[] = {
      {"e", "50", "00"}, {"e", "99", "49"}, {"e", "00", "00"}, {"e", "56", ""},
      {"e", "", "49"},   {"s", "49", "99"}, {"s", "03", "53"}, {"s", "50", "50"},
      {"s", "07", ""},   {"s", "", "99"},   {"", "49", "49"},  {"", "", "49"},
  };
  for (const auto& c : casos) {
    ::nfe::Nfe nota;
    nota.set_tipo_operacao(c.tipo);
    ::nfe::ItemModel item;
    // An empty case leaves the IPI group absent, so the function is also tried on an item that has
    // no taxes at all.
    if (!c.cst.empty()) item.mutable_impostos()->mutable_ipi()->set_cst(c.cst);
    SetIpiCstByTipoOperacao(nota, item);
    EXPECT_EQ(item.impostos().ipi().cst(), c.esperado) << c.tipo << " " << c.cst;
  }
}

TEST(AplicaTipoOperacaoNoItem, PlacesRecipientAndEntrySituation) {
  const cfopentrada::Tabela padrao = cfopentrada::TabelaPadrao();
  ::nfe::Nfe nota;
  // An entry with no pick-up or delivery place: the origin is the company's SP and the destination
  // the recipient's RJ, hence the first digit 2.
  nota.set_tipo_operacao("e");
  nota.mutable_pessoa()->set_enduf("RJ");
  ::nfe::ItemModel item;
  item.set_cfop("5405");
  AplicaTipoOperacaoNoItem(&padrao, nota, item, "SP", true);
  EXPECT_EQ(item.cfop(), "2403");
  // The suffix went from 405 to 403 first, so this code is read from row 403.
  EXPECT_EQ(item.impostos().icms().cst(), "500");  // CSOSN under the simplified regimes
  EXPECT_EQ(item.impostos().ipi().cst(), "49");

  // The same item again, now outside the simplified regimes: the "500" left by the first call must
  // be replaced by the row's CST.
  item.set_cfop("5102");
  AplicaTipoOperacaoNoItem(&padrao, nota, item, "SP", false);
  EXPECT_EQ(item.cfop(), "2102");
  EXPECT_EQ(item.impostos().icms().cst(), "00");

  // the pick-up and delivery places win over the company and the recipient
  nota.set_tipo_operacao("s");
  // Both places are MG while the company is SP and the recipient RJ. Only if the places win is the
  // operation internal, turning "6102" into "5102".
  nota.mutable_local_retirada()->set_uf("MG");
  nota.mutable_local_entrega()->set_uf("MG");
  item.set_cfop("6102");
  AplicaTipoOperacaoNoItem(&padrao, nota, item, "SP", false);
  EXPECT_EQ(item.cfop(), "5102");
  EXPECT_EQ(item.impostos().icms().cst(), "00");  // exits keep their situation

  // no destination at all: an internal operation
  ::nfe::Nfe sem;
  sem.set_tipo_operacao("s");
  item.set_cfop("6102");
  // The origin falls back to SP and the empty destination copies it. The null table also shows
  // that an exit needs none.
  AplicaTipoOperacaoNoItem(nullptr, sem, item, "SP", false);
  EXPECT_EQ(item.cfop(), "5102");
}

TEST(AcertaItensNoSentidoDaNota, OnlyItemsPointingTheOtherWay) {
  ::nfe::Nfe nota;
  nota.set_tipo_operacao("s");
  nota.mutable_pessoa()->set_enduf("SP");
  // On this exit only the first two point the other way. "5405" already fits, "3102" belongs to
  // neither group, and the last two are not four characters long.
  for (const char* cfop : {"1102", "2102", "5405", "3102", "", "110"})
    nota.add_produtos()->set_cfop(cfop);
  AcertaItensNoSentidoDaNota(nullptr, nota, "SP", false);
  std::vector<std::string> cfops;
  for (const auto& i : nota.produtos()) cfops.push_back(i.cfop());
  EXPECT_EQ(cfops, (std::vector<std::string>{"5102", "5102", "5405", "3102", "", "110"}));
  // The products had no IPI CST, so the exit default shows that the turned item went through the
  // whole conversion.
  EXPECT_EQ(nota.produtos(0).impostos().ipi().cst(), "99");
  EXPECT_FALSE(nota.produtos(2).has_impostos());  // untouched

  const cfopentrada::Tabela padrao = cfopentrada::TabelaPadrao();
  // Turns the same note into an entry, so the exit CFOPs from the first pass are now the wrong
  // ones. The company's RJ against the recipient's SP gives the digit 2.
  nota.set_tipo_operacao("e");
  AcertaItensNoSentidoDaNota(&padrao, nota, "RJ", false);
  EXPECT_EQ(nota.produtos(0).cfop(), "2102");
  EXPECT_EQ(nota.produtos(2).cfop(), "2403");
}

TEST(ConversoesCfop, CompanyRecordsOverTheDefaultRows) {
  auto sem = ConversoesCfop(Context(), nullptr);
  ASSERT_TRUE(sem.ok());
  EXPECT_EQ(sem->linhas.size(), cfopentrada::TabelaPadrao().linhas.size());

  int64_t limite = 0;
  auto com = ConversoesCfop(Context(),
                            [&](const Context&, const ::cfopentrada::ListCfopEntradaRequest& r)
                                -> absl::StatusOr<::cfopentrada::ListCfopEntradaResponse> {
                              limite = r.filter().limit();
                              ::cfopentrada::ListCfopEntradaResponse out;
                              auto* c = out.add_cfopentradalist();
                              c->set_sufixo("102");
                              c->set_sufixo_entrada("403");
                              return out;
                            });
  ASSERT_TRUE(com.ok());
  EXPECT_EQ(limite, 500);
  EXPECT_EQ(com->linhas.at("102").sufixo_entrada(), "403");
  // Row 101 was not in the answer, so its default must survive the merge.
  EXPECT_EQ(com->linhas.at("101").sufixo_entrada(), "102");

  auto falha = ConversoesCfop(Context(),
                              [](const Context&, const ::cfopentrada::ListCfopEntradaRequest&)
                                  -> absl::StatusOr<::cfopentrada::ListCfopEntradaResponse> {
                                return absl::UnavailableError("sem rede");
                              });
  // The service's Unavailable becomes Internal, and its message is kept after the prefix.
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(),
            "falha ao consultar a conversão de CFOP de entrada: sem rede");
}

// One item goes through three states: a product without a unit changes nothing, "UN" against "CX"
// is recorded, and "cx" counts as equal and clears what was recorded.
TEST(DefineConversaoUnPeloProduto, UnitsThatDiffer) {
  ::nfe::ItemModel item;
  item.set_un("CX");
  ::produto::Produto p;
  DefineConversaoUnPeloProduto(item, p);
  EXPECT_EQ(item.conversao_un(), "");
  p.set_un("UN");
  DefineConversaoUnPeloProduto(item, p);
  EXPECT_EQ(item.conversao_un(), "UN");
  p.set_un("cx");
  DefineConversaoUnPeloProduto(item, p);
  EXPECT_EQ(item.conversao_un(), "");
}

}  // namespace
}  // namespace dv::nfe
