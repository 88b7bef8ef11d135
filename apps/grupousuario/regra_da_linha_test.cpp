/*
 * Checks how a method name is judged a read or a write, and the whole table of decisions that
 * DecideAsLinhas builds from a small catalogue. One fixture holds the inputs of that function.
 * Each decision test makes its own fixture, may change its fields first, and then calls Decide,
 * which works from the fields as they stand at that moment. The results are looked up by full
 * method path and compared by rule, by codes and by reason.
 */
#include "apps/grupousuario/regra_da_linha.h"

#include <gtest/gtest.h>

namespace dv::grupousuario {
namespace {

// The rows pin more than the lists of words. "SimulaCobranca" reads while "SimulatePayment" does
// not, so matching a mere prefix of the first word would fail here. The empty name must come out
// as a write, which keeps an unreadable name on the stricter side.
TEST(RegraDaLinha, ReadsAreToldByTheFirstOrTheLastWord) {
  struct Caso {
    const char* nome;
    bool le;
  } casos[] = {
      {"Get", true},
      {"GetSaldo", true},
      {"GetOutstandingBalance", true},
      {"GetWsStatus", true},
      {"WarrantyDashboard", true},
      {"DashboardGrupo", true},
      {"ResumoVendasPorVendedor", true},
      {"ImprimirRecibo", true},
      {"Print", true},
      {"Export", true},
      {"DfeDanfe", true},
      {"HistoricoEquipamento", true},
      {"ValidateCoupon", true},
      {"SimulaCobranca", true},
      // Writes, and what says nothing.
      {"AddDuplicata", false},
      {"DeletePagamento", false},
      {"UseCoupon", false},
      {"TransferenciaCaixa", false},
      {"NfeEntradaConsultaSituacao", false},
      {"ConsultaProtocoloByChave", false},
      {"SendReviewEmail", false},
      {"SimulatePayment", false},
      {"SalesAttribution", false},
      {"", false},
  };
  // EXPECT rather than ASSERT, so one wrong name does not hide the rows after it.
  for (const auto& c : casos) EXPECT_EQ(SoLe(c.nome), c.le) << c.nome;
}

// A small world of lines: the sales documents (whose records name the
// payment steps and the clone), the service orders (whose codes exist but
// name none of these methods), a title line with its CRUD codes only, the
// discounts, a line declared for the transactions, one declared without
// writes, and one whose catalogue opens neither list nor update.
struct MundoDasLinhas {
  // Records also serve methods of other lines, as namesakes. "/v.Pedidos/DeletePayment" holds
  // "vendas.pedido.cancela_pagamento", so the orders' DeletePayment takes the same step in its own
  // family, "vendas.os.cancela_pagamento". "/r.Resumo/Dashboard" does the same for the titles: its
  // step "consulta" becomes "fin.titulo.consulta". Removing a record here can therefore change the
  // decision of another service.
  std::map<std::string, std::vector<std::string>, std::less<>> nomeados = {
      {"/v.Pedidos/List", {"vendas.pedido.consulta"}},
      {"/v.Pedidos/Update", {"vendas.pedido.altera"}},
      {"/v.Pedidos/Create", {"vendas.pedido.cria"}},
      {"/v.Pedidos/Clone", {"vendas.pedido.cria"}},
      {"/v.Pedidos/AddPayment", {"vendas.pedido.pagamento"}},
      {"/v.Pedidos/DeletePayment", {"vendas.pedido.cancela_pagamento"}},
      {"/o.Ordens/List", {"vendas.os.consulta"}},
      {"/o.Ordens/Update", {"vendas.os.altera"}},
      {"/o.Ordens/Create", {"vendas.os.cria"}},
      {"/c.Titulos/List", {"fin.titulo.consulta"}},
      {"/c.Titulos/Update", {"fin.titulo.altera"}},
      {"/c.Titulos/Create", {"fin.titulo.cria"}},
      {"/c.Titulos/Delete", {"fin.titulo.exclui"}},
      {"/d.Descontos/List", {"vendas.desconto.consulta"}},
      {"/d.Descontos/Update", {"vendas.desconto.altera"}},
      {"/t.Transacoes/Cancel", {"vendas.pedido.pagamento", "vendas.os.pagamento"}},
      {"/r.Resumo/Dashboard", {"fin.dashboard.consulta"}},
      {"/x.Solta/Faz", {"x.solta.faz"}},
  };
  // This holds every code the records use and some that no record names, such as
  // "vendas.os.cancela_pagamento", which the orders' DeletePayment is expected to find. What is
  // absent matters too: the family "fin.titulo" has no payment step, so the titles'
  // DeletePagamento falls back to the codes of Update.
  std::set<std::string, std::less<>> codigos = {"vendas.pedido.consulta",
                                                "vendas.pedido.altera",
                                                "vendas.pedido.cria",
                                                "vendas.pedido.pagamento",
                                                "vendas.pedido.cancela_pagamento",
                                                "vendas.pedido.pagamento_online_consulta",
                                                "vendas.os.consulta",
                                                "vendas.os.altera",
                                                "vendas.os.cria",
                                                "vendas.os.pagamento",
                                                "vendas.os.cancela_pagamento",
                                                "fin.titulo.consulta",
                                                "fin.titulo.altera",
                                                "fin.titulo.cria",
                                                "fin.titulo.exclui",
                                                "vendas.desconto.consulta",
                                                "vendas.desconto.altera",
                                                "fin.dashboard.consulta",
                                                "x.solta.faz"};
  // The methods to be decided. Most have no record, which leaves the choice to the step, read and
  // write rules; List and Clone of the sales documents do have one and keep its codes.
  std::vector<std::string> metodos = {"/v.Pedidos/List",
                                      "/v.Pedidos/Clone",
                                      "/v.Pedidos/EffectuatePayments",
                                      "/v.Pedidos/CancelPayments",
                                      "/v.Pedidos/Publica",
                                      "/v.Pedidos/ReorderItems",
                                      "/o.Ordens/DeletePayment",
                                      "/o.Ordens/SendPaymentLink",
                                      "/o.Ordens/Clone",
                                      "/o.Ordens/Get",
                                      "/c.Titulos/Clone",
                                      "/c.Titulos/DeletePagamento",
                                      "/c.Titulos/Cancelar",
                                      "/c.Titulos/GetSaldo",
                                      "/c.Titulos/Duplicata",
                                      "/c.Titulos/Dashboard",
                                      "/d.Descontos/ValidateCoupon",
                                      "/d.Descontos/UseCoupon",
                                      "/t.Transacoes/List",
                                      "/t.Transacoes/Print",
                                      "/t.Transacoes/Approve",
                                      "/t.Transacoes/Create",
                                      "/r.Resumo/Report",
                                      "/r.Resumo/Update",
                                      "/x.Solta/Outra",
                                      "/u.Livre/Faz"};
  // Service names without the leading slash, the form ServicoDoMetodo returns. "u.Livre" is left
  // out on purpose, as its method must get no decision, while "x.Solta" is guarded although
  // nothing opens its reads or writes.
  std::set<std::string, std::less<>> guardados = {
      "v.Pedidos", "o.Ordens", "c.Titulos", "d.Descontos", "t.Transacoes", "r.Resumo", "x.Solta"};
  // The constructor leaves desvios and administrador empty, so no record is redirected and no case
  // below expects kAdministrador.
  OpcoesDaGuarda opcoes;

  MundoDasLinhas() {
    opcoes.abertos["/v.Pedidos/Publica"] = "página pública";
    // This line is also declared with write codes below, so Create shows that a method named for
    // the platform does not fall back to them.
    opcoes.plataforma["/t.Transacoes/Create"] = "registro do gateway";
    // The braces follow the field order of LinhaDeclarada: service, read codes, write codes,
    // reason. The two code lists have the same type, so swapping them would still compile and
    // would open writes to the readers.
    opcoes.linhas.push_back({"t.Transacoes",
                             {"vendas.pedido.pagamento_online_consulta"},
                             {"vendas.pedido.pagamento", "vendas.os.pagamento"},
                             ""});
    // With the write codes empty, Update of this line must be the platform's, and the reason given
    // here must come out in its decision.
    opcoes.linhas.push_back({"r.Resumo", {"fin.dashboard.consulta"}, {}, "só informa"});
    // The codes of the second list are added after the method's own, in the order listed. For
    // ValidateCoupon that gives "vendas.desconto.consulta", then "vendas.pedido.cria" from Create,
    // then "vendas.pedido.altera" from Update.
    opcoes.tambem.push_back({{"/d.Descontos/ValidateCoupon", "/d.Descontos/UseCoupon"},
                             {"/v.Pedidos/Create", "/v.Pedidos/Update"}});
  }
  // Computes the table anew on each call, so a change to the fixture made after the call does not
  // reach a result already taken.
  std::map<std::string, Decisao, std::less<>> Decide() const {
    return DecideAsLinhas(nomeados, codigos, metodos, guardados, opcoes);
  }
};

// The rows fix the precedence among the rules as well as the codes. CancelPayments shares both its
// words with "cancela_pagamento" but only one with "pagamento", so the first wins. The titles'
// Dashboard would get the same code as a read, yet kPasso is expected, because a namesake's step
// is tried before the read rule.
TEST(RegraDaLinha, EachMethodTakesItsLinesCodesByWhatItDoes) {
  MundoDasLinhas m;
  const auto decisoes = m.Decide();
  struct Caso {
    const char* metodo;
    Regra regra;
    // Compared as a vector, so the order counts: own codes first, then those added from other
    // lines. It is empty where no code opens the method.
    std::vector<std::string> codigos;
  } casos[] = {
      // A record's codes stay.
      {"/v.Pedidos/Clone", Regra::kRegistro, {"vendas.pedido.cria"}},
      // The catalogue says cloning is creating: in every line that can create.
      {"/c.Titulos/Clone", Regra::kPasso, {"fin.titulo.cria"}},
      {"/o.Ordens/Clone", Regra::kPasso, {"vendas.os.cria"}},
      // The namesake's step before the name's own ("Payment" alone would say
      // the payment step).
      {"/o.Ordens/DeletePayment", Regra::kPasso, {"vendas.os.cancela_pagamento"}},
      // The name says the step; the code saying most of its words wins.
      {"/v.Pedidos/EffectuatePayments", Regra::kPasso, {"vendas.pedido.pagamento"}},
      {"/v.Pedidos/CancelPayments", Regra::kPasso, {"vendas.pedido.cancela_pagamento"}},
      {"/o.Ordens/SendPaymentLink", Regra::kPasso, {"vendas.os.pagamento"}},
      // A payment's removal changes the title: never the title's own removal.
      {"/c.Titulos/DeletePagamento", Regra::kEscrita, {"fin.titulo.altera"}},
      {"/c.Titulos/Cancelar", Regra::kEscrita, {"fin.titulo.altera"}},
      {"/c.Titulos/Duplicata", Regra::kEscrita, {"fin.titulo.altera"}},
      {"/v.Pedidos/ReorderItems", Regra::kEscrita, {"vendas.pedido.altera"}},
      // Reads take the list's codes.
      {"/c.Titulos/GetSaldo", Regra::kLeitura, {"fin.titulo.consulta"}},
      {"/o.Ordens/Get", Regra::kLeitura, {"vendas.os.consulta"}},
      // A dashboard's namesake step is the consultation.
      {"/c.Titulos/Dashboard", Regra::kPasso, {"fin.titulo.consulta"}},
      // The sale's writers also reach the coupons.
      {"/d.Descontos/ValidateCoupon",
       Regra::kLeitura,
       {"vendas.desconto.consulta", "vendas.pedido.cria", "vendas.pedido.altera"}},
      {"/d.Descontos/UseCoupon",
       Regra::kEscrita,
       {"vendas.desconto.altera", "vendas.pedido.cria", "vendas.pedido.altera"}},
      // A declared line: its reads and writes, and no other step.
      {"/t.Transacoes/List", Regra::kLeitura, {"vendas.pedido.pagamento_online_consulta"}},
      {"/t.Transacoes/Print", Regra::kLeitura, {"vendas.pedido.pagamento_online_consulta"}},
      {"/t.Transacoes/Approve",
       Regra::kEscrita,
       {"vendas.pedido.pagamento", "vendas.os.pagamento"}},
      {"/r.Resumo/Report", Regra::kLeitura, {"fin.dashboard.consulta"}},
      // Named open or the platform's.
      {"/v.Pedidos/Publica", Regra::kAberto, {}},
      {"/t.Transacoes/Create", Regra::kPlataforma, {}},
      // Declared without writes.
      {"/r.Resumo/Update", Regra::kPlataforma, {}},
      // A line no code opens is nobody's, never the administrator's alone.
      {"/x.Solta/Outra", Regra::kPlataforma, {}},
  };
  for (const auto& c : casos) {
    auto it = decisoes.find(c.metodo);
    // ASSERT stops the test here, since the next lines dereference the iterator.
    ASSERT_NE(it, decisoes.end()) << c.metodo;
    // The rule's name is added to the message because an enum class value alone does not print
    // readably.
    EXPECT_EQ(it->second.regra, c.regra) << c.metodo << ": " << NomeDaRegra(it->second.regra);
    EXPECT_EQ(it->second.codigos, c.codigos) << c.metodo;
  }
  // Each open or platform method says why.
  EXPECT_EQ(decisoes.at("/v.Pedidos/Publica").motivo, "página pública");
  EXPECT_EQ(decisoes.at("/t.Transacoes/Create").motivo, "registro do gateway");
  EXPECT_EQ(decisoes.at("/r.Resumo/Update").motivo, "só informa");
  // The fixture supplies no reason for this line, so the text is the decision's own and only its
  // presence is checked.
  EXPECT_FALSE(decisoes.at("/x.Solta/Outra").motivo.empty());
  // A service no record names is left to its handlers.
  EXPECT_EQ(decisoes.count("/u.Livre/Faz"), 0u);
}

// Both methods have a record whose codes would otherwise decide. "/c.Titulos/Create" is also
// absent from metodos, so the test needs the table to hold an entry for it all the same; at()
// throws when there is none.
TEST(RegraDaLinha, ThePlatformsAndTheOpenOnesOverrideARecord) {
  MundoDasLinhas m;
  m.opcoes.plataforma["/c.Titulos/Create"] = "só a plataforma";
  m.opcoes.abertos["/v.Pedidos/List"] = "lista pública";
  const auto decisoes = m.Decide();
  EXPECT_EQ(decisoes.at("/c.Titulos/Create").regra, Regra::kPlataforma);
  // The record's "fin.titulo.cria" must be gone, because any code left in a decision stands for
  // users who may pass.
  EXPECT_TRUE(decisoes.at("/c.Titulos/Create").codigos.empty());
  EXPECT_EQ(decisoes.at("/v.Pedidos/List").regra, Regra::kAberto);
}

}  // namespace
}  // namespace dv::grupousuario
