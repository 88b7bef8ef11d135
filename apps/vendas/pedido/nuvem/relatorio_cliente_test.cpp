/*
 * Checks the customer report without a database: the first two tests build records from JSON
 * documents and compare the formatted texts, and the third registers each service kind against a
 * real plan catalogue and a list standing in for the send-type registry. The expected amounts and
 * dates are worked out by hand from the documents in each test.
 */
#include "apps/vendas/pedido/nuvem/relatorio_cliente.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/testing/apoio.h"

namespace dv::pedido::relatorio_cliente {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

::pedido::Pedido Doc(int numero, double valor, double pago, std::string extra = "") {
  // The extra text goes in just before the closing brace, so it must start with a comma. It may
  // repeat a key, as document 4 does with situacao, and the test then expects the later value to
  // win.
  return testing::Doc(absl::StrFormat(
      R"({"numero":%d,"tipo":"ped","situacao":"FECHADO","createdAt":"2026-09-05T15:00:00Z",
          "valorTotal":%f,"valorTotalPago":%f%s})",
      numero, valor, pago, extra));
}

TEST(RelatorioDocumentosCliente, SummaryCountsShortListAndBalances) {
  std::vector<::pedido::Pedido> docs;
  // Twelve documents, two more than the short list holds; the paid 10 of 10 is the neutral case
  // the next lines replace.
  for (int i = 1; i <= 12; ++i) docs.push_back(Doc(i, 10, 10));
  // Total 0 is paid; paid beyond the value leaves no negative balance.
  docs[0] = Doc(1, 0, 0);
  docs[1] = Doc(2, 10, 25);
  // Five products and one service make six names: three shown, three counted.
  docs[2] = Doc(3, 100, 40,
                R"(,"produtos":[{"nome":"A"},{"nome":"B"},{"nome":"C"},{"nome":"D"},{"nome":"E"}],
                   "servicos":[{"servicoNome":"S"}])");
  docs[3] = Doc(4, 50, 0, R"(,"situacao":"GEROU VENDA")");
  const Tipo pedidos = *TipoDoServico(kTipoPedido);
  const auto r = MontaRelatorioDocumentos("Loja", "Maria", "setembro de 2026", docs, pedidos);
  EXPECT_EQ(r.Total, 12);
  EXPECT_EQ(r.Documentos.size(), 12u);
  EXPECT_EQ(r.Resumo.size(), 10u);
  EXPECT_EQ(r.Restantes, 2);
  // Only documents 3 and 4 owe something, 60 and 50; the zero and the overpaid one fall among the
  // ten paid.
  EXPECT_EQ(r.EmAberto, 2);
  EXPECT_EQ(r.Pagos, 10);
  EXPECT_EQ(r.Documentos[0].Pagamento, "Pago");
  EXPECT_EQ(r.Documentos[1].Saldo, "R$ 0,00");
  EXPECT_EQ(r.Documentos[1].Pagamento, "Pago");
  EXPECT_EQ(r.Documentos[2].Pagamento, "Parcial");
  EXPECT_EQ(r.Documentos[2].Itens, "A, B, C e mais 3");
  EXPECT_EQ(r.Documentos[3].Pagamento, "Em aberto");
  EXPECT_EQ(r.Documentos[3].Situacao, "Gerou venda");
  EXPECT_EQ(r.Documentos[4].Data, "05/09/2026");
  // 0 + 10 + 100 + 50 + 8 × 10 against 0 + 25 + 40 + 0 + 80.
  EXPECT_EQ(r.ValorTotal, "R$ 240,00");
  EXPECT_EQ(r.ValorPago, "R$ 145,00");
  // The rows' balances add up to 110; the 15 overpaid on document 2 brings the summary down to 95.
  EXPECT_EQ(r.Saldo, "R$ 95,00");
  EXPECT_FALSE(r.Contrato);
  EXPECT_EQ(r.Titulo, "Seus pedidos");

  // Paid beyond everything: the summary's balance stays at 0.
  const auto folgado = MontaRelatorioDocumentos("Loja", "Maria", "x", {Doc(1, 10, 30)}, pedidos);
  EXPECT_EQ(folgado.Saldo, "R$ 0,00");
  EXPECT_EQ(folgado.Restantes, 0);
}

TEST(RelatorioDocumentosCliente, ContractsShowStatusCoverageAndDueDate) {
  const Tipo contratos = *TipoDoServico(kTipoContract);
  // Only the contract varies. The situation stays PENDENTE, so a text such as "Suspenso" can only
  // come from the contract's status.
  auto contrato = [](std::string c) {
    return testing::Doc(absl::StrFormat(
        R"({"numero":7,"tipo":"TIPO_CONTRACT","situacao":"PENDENTE","valorTotal":90,
            "createdAt":"2026-09-01T15:00:00Z","contract":%s})",
        c));
  };
  const auto r = MontaRelatorioDocumentos(
      "Loja", "Maria", "setembro de 2026",
      {contrato(R"({"status":"CONTRACT_STATUS_SUSPENDED","previousDueDate":"2026-08-10T15:00:00Z",
                    "recurrenceDueDate":"2026-09-10T15:00:00Z","dueDate":"2026-09-15T15:00:00Z"})"),
       contrato(R"({"recurrenceDueDate":"2026-10-10T15:00:00Z"})"), contrato("{}")},
      contratos);
  EXPECT_TRUE(r.Contrato);
  EXPECT_EQ(r.Documentos[0].Situacao, "Suspenso");
  EXPECT_EQ(r.Documentos[0].Cobertura, "10/08 a 10/09/2026");
  EXPECT_EQ(r.Documentos[0].Vencimento, "15/09/2026");
  // This contract has neither a status nor a previous due date, which exercises both fallbacks.
  EXPECT_EQ(r.Documentos[1].Situacao, "Ativo");
  EXPECT_EQ(r.Documentos[1].Cobertura, "até 10/10/2026");
  EXPECT_EQ(r.Documentos[2].Cobertura, "");
  EXPECT_EQ(r.Documentos[2].Vencimento, "");
}

TEST(RelatorioDocumentosCliente, RegistersThePlanAndTheSendTypeOfItsKind) {
  // An empty chaves marks a kind that must register nothing, neither plan nor send type.
  struct Caso {
    int tipo;
    std::vector<std::string> chaves;
  };
  const Caso casos[] = {
      {kTipoPedido, {"pedidos_do_cliente"}},
      {kTipoOs, {"os_do_cliente"}},
      {kTipoContract, {"contratos_do_cliente"}},
      {kTipoOrcamento, {}},
      {kTipoAuthorization, {}},
  };
  for (const Caso& c : casos) {
    // New for each kind, so the keys compared below belong to this registration alone.
    report::plan::Catalogo planos;
    std::vector<TipoDeEnvio> envios;
    DependenciasDoRelatorio d;
    d.planos = &planos;
    d.tiposDeEnvio = [&](TipoDeEnvio t) {
      envios.push_back(std::move(t));
      return absl::OkStatus();
    };
    ASSERT_TRUE(RegistraRelatorioCliente(c.tipo, d).ok()) << c.tipo;
    EXPECT_EQ(planos.Chaves(), c.chaves) << c.tipo;
    EXPECT_EQ(envios.size(), c.chaves.size()) << c.tipo;
    // Nothing was registered, so the indexing by 0 below would have no element to read.
    if (c.chaves.empty()) continue;
    const auto plano = planos.Get(c.chaves[0]);
    ASSERT_TRUE(plano.has_value());
    // The event is what links the plan to its templates, so the two must carry the same text.
    EXPECT_EQ(plano->evento, envios[0].evento);
    EXPECT_EQ(envios[0].categoria, "Vendas");
    EXPECT_EQ(envios[0].prioridadeDaCategoria, 7);
    ASSERT_EQ(envios[0].variaveis.size(), 14u);
    // First and last entries are checked along with the size, which pins the ends of the editor's
    // list.
    EXPECT_EQ(envios[0].variaveis[0].expressao, "{{ .ClienteNome }}");
    EXPECT_EQ(envios[0].variaveis[13].descricao, "Documentos que ficaram fora da lista curta");
    std::vector<std::string> canais;
    for (const auto& m : envios[0].modelos) canais.push_back(m.canal);
    EXPECT_THAT(canais, ElementsAre("CHANNEL_EMAIL", "CHANNEL_WHATSAPP"));
    EXPECT_EQ(envios[0].modelos[0].assunto, "{{ .Titulo }} em {{ .Periodo }} · {{ .Empresa }}");
    EXPECT_THAT(envios[0].modelos[1].corpo, HasSubstr("... e mais {{ .Restantes }} documentos."));
    // The cast throws, failing the test, if the example holds another type than the one the plan's
    // data uses.
    const auto exemplo = std::any_cast<RelatorioDocumentosData>(envios[0].exemplo());
    EXPECT_EQ(exemplo.Periodo, "setembro de 2026");
    EXPECT_EQ(exemplo.ValorTotal, "R$ 770,00");
    EXPECT_EQ(exemplo.Contrato, c.tipo == kTipoContract);
  }
  EXPECT_EQ(TipoDoServico(kTipoPedido)->nome, "Pedidos do cliente");

  // Candidates need the organisation of the request.
  report::plan::Catalogo planos;
  DependenciasDoRelatorio d;
  d.planos = &planos;
  // Registration succeeds with no send-type registry and no query function. The organisation is
  // checked first, so its message is the one returned, not the one about the missing query.
  ASSERT_TRUE(RegistraRelatorioCliente(kTipoPedido, d).ok());
  auto sem = planos.Get("pedidos_do_cliente")->candidatos(Context(), {});
  EXPECT_EQ(sem.status().message(), "org não encontrada no contexto");
}

}  // namespace
}  // namespace dv::pedido::relatorio_cliente
