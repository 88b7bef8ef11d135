// One role per line on the test host, each a user who holds only that line's
// codes (those the catalogues publish under the line's prefix): its daily
// routes are answered by the line's service, never refused by the guard,
// and another line's are refused; a receivables clerk settles a title by a
// payment, changes and removes it, with parallel payments settling it once,
// on PostgreSQL and on the host's SQLite file, while another organisation's
// clerk cannot pay it; a user holding only a line's consultation reaches its
// reads and is refused its writes.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {
// Its own names: the e2e files share one unity build.
namespace funcoes_e2e {

using json = nlohmann::json;
using cloudhost_e2e::CaminhoDaRota;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::Listagem;
using cloudhost_e2e::PelaGuarda;
using pdv::testing::Reply;

constexpr char kReceber[] = "/api/contas-receber";
// A user id of the length the titles' payments sign with.
constexpr char kFuncionaria[] = "2funcionaria00000000000000001";

// The catalogues' codes that start with one of `prefixos`, comma-separated.
std::string CodigosDaLinha(const json& lista, const std::vector<std::string>& prefixos) {
  std::set<std::string> codigos;
  for (const auto& r : lista["permissoes"]["registros"]) {
    const std::string c = r["codigo"];
    for (const auto& p : prefixos) {
      if (c.rfind(p, 0) == 0) codigos.insert(c);
    }
  }
  return absl::StrJoin(codigos, ",");
}

struct Rota {
  std::string verbo, caminho;
};

// The first route the gateway binds to `rpc`, each path variable "1".
std::optional<Rota> RotaDe(const json& lista, const std::string& rpc) {
  for (const auto& r : lista["rotas"]) {
    if (r["rpc"] == rpc && r["verbo"] != "HEAD") {
      return Rota{r["verbo"], CaminhoDaRota(r["caminho"])};
    }
  }
  return std::nullopt;
}

Reply Como(const Host& h, const std::string& org, const std::string& perms, const Rota& rota,
           const json& corpo = json::object()) {
  return h.Chama(rota.verbo, rota.caminho, rota.verbo == "GET" ? json(nullptr) : corpo,
                 {std::string("X-Test-User: ") + kFuncionaria + " Funcionaria",
                  "X-Test-Org: " + org, "X-Test-Perms: " + perms});
}

// A line's role: the prefixes of its codes and the RPCs of its day.
struct Funcao {
  const char* nome;
  std::vector<std::string> prefixos;
  std::vector<std::string> rpcs;
};

std::vector<Funcao> Funcoes() {
  auto de = [](const std::string& servico, std::vector<std::string> nomes) {
    for (auto& n : nomes) n = absl::StrCat("/", servico, "/", n);
    return nomes;
  };
  auto mais = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> titulos = {"Create",
                                            "List",
                                            "AddPagamento",
                                            "UpdatePagamento",
                                            "DeletePagamento",
                                            "Cancelar",
                                            "Clone",
                                            "ImprimirRecibo",
                                            "Duplicata",
                                            "Dashboard",
                                            "GetOutstandingBalance",
                                            "MesclaContas"};
  const std::vector<std::string> notas = {
      "Create",          "AddProduto",      "UpdateProduto",    "DeleteProduto", "AddPagamentos",
      "UpdatePagamento", "DeletePagamento", "AddVolume",        "DeleteVolume",  "AddDuplicata",
      "DeleteDuplicata", "AddReferencia",   "DeleteReferencia", "Duplica",       "GetWsStatus"};
  return {
      {"contas a receber",
       {"financeiro.contas_receber."},
       de("contas.ContasReceberService",
          mais(titulos, {"GeraBoleto", "SendPaymentLink", "Fatura"}))},
      {"contas a pagar", {"financeiro.contas_pagar."}, de("contas.ContasPagarService", titulos)},
      {"vendas com descontos e cupons",
       {"vendas.pedido."},
       mais(de("desconto.DescontoService", {"GetDesconto", "GetDescontosProdutos", "ValidateCoupon",
                                            "UseCoupon", "ReleaseCoupon"}),
            de("pedido.PedidoService",
               {"Create", "List", "AddPayment", "EffectuatePayments", "SendPaymentLink",
                "ReorderItems", "AplicaTabelaPreco", "GenerateFromOrcamento"}))},
      {"NFC-e", {"dfe.nfce."}, de("nfe.NfceService", notas)},
      {"NF-e", {"dfe.nfe."}, de("nfe.NfeService", notas)},
      {"notas de entrada",
       {"dfe.entrada."},
       de("nfe.NfeEntradaService",
          {"List", "AddProduto", "UpdateProduto", "DeleteProduto", "NfeImportaXml",
           "NfeEntradaImportaXmlString", "NfeEntradaImportaPelaChave", "NfeEntradaCienciaOperacao",
           "NfeEntradaConfirmarOperacao", "NfeEntradaDesconhecimentoOperacao",
           "NfeEntradaOperacaoNaoRealizada", "Danfe"})},
      {"caixas e movimentos",
       {"financeiro.caixa.", "financeiro.movimentocaixa."},
       mais(de("caixa.CaixaService", {"List", "Create"}),
            de("movimentocaixa.MovimentoCaixaService",
               {"List", "Create", "GetSaldo", "Resumo", "TransferenciaCaixa", "Delete"}))},
      {"pagamentos online",
       {"vendas.pedido.pagamento_online_consulta"},
       de("checkout.TransactionService", {"List", "Get"})},
  };
}

TEST_F(CloudhostNuvemTest, EachLinesRoleDoesItsDailyWorkAndNoOtherLines) {
  host_ = Inicia("funcoes.log");
  if (HasFatalFailure()) return;
  const json lista = Listagem(*host_);
  const std::vector<Funcao> funcoes = Funcoes();
  std::set<std::string> erros;
  for (size_t i = 0; i < funcoes.size(); ++i) {
    const Funcao& f = funcoes[i];
    const std::string codigos = CodigosDaLinha(lista, f.prefixos);
    ASSERT_FALSE(codigos.empty()) << f.nome;
    for (const auto& rpc : f.rpcs) {
      const auto rota = RotaDe(lista, rpc);
      if (!rota) {
        erros.insert(absl::StrCat(f.nome, ": ", rpc, " sem rota"));
        continue;
      }
      Reply r = Como(*host_, "orgA", codigos, *rota);
      if (r.status == 403) {
        erros.insert(absl::StrCat(f.nome, ": ", rota->verbo, " ", rota->caminho, " → ", r.body));
      }
    }
    // The next line's routes are not this role's (its last one, say).
    const Funcao& outra = funcoes[(i + 1) % funcoes.size()];
    const auto rota = RotaDe(lista, outra.rpcs.back());
    ASSERT_TRUE(rota) << outra.rpcs.back();
    if (!PelaGuarda(Como(*host_, "orgA", codigos, *rota))) {
      erros.insert(absl::StrCat(f.nome, ": let through ", outra.rpcs.back()));
    }
  }
  EXPECT_TRUE(erros.empty()) << absl::StrJoin(erros, "\n");
}

// A payment method of the organisation (its registry is anyone's).
std::string NovaForma(const Host& h, const std::string& org) {
  Reply r =
      h.Como(org, "POST", "/api/payment-method",
             json{{"paymentMethod", {{"nome", "DINHEIRO LOJA"}, {"tipoPagamento", "DINHEIRO"}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  return r.status == 200 ? Corpo(r)["paymentMethod"]["id"].get<std::string>() : "";
}

json Pagamento(const std::string& forma, double valor) {
  return json{
      {"formaPagamentoId", forma},
      {"formaPagamentoNome", "DINHEIRO LOJA"},
      {"valor", valor},
      {"dataHora", absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", absl::Now(), absl::UTCTimeZone())}};
}

// What a receivables clerk does with a title through the host, holding only
// the receivables' codes.
void OClerkRecebe(const Host& h) {
  const std::string codigos = CodigosDaLinha(Listagem(h), {"financeiro.contas_receber."});
  auto clerk = [&](const std::string& org, const std::string& verbo, const std::string& caminho,
                   const json& corpo) {
    return Como(h, org, codigos, Rota{verbo, caminho}, corpo);
  };
  const std::string forma = NovaForma(h, "orgA");
  ASSERT_FALSE(forma.empty());
  const std::string vencimento = absl::FormatTime(
      "%Y-%m-%dT%H:%M:%SZ", absl::Now() + absl::Hours(24 * 20), absl::UTCTimeZone());
  Reply criada = clerk("orgA", "POST", kReceber,
                       json{{"contas",
                             {{"descricao", "mensalidade"},
                              {"valor", 100},
                              {"pessoaId", "2pessoa0000000000000000001"},
                              {"pessoaNome", "maria da silva"},
                              {"vencimento", vencimento}}}});
  ASSERT_EQ(criada.status, 200) << criada.body;
  const std::string id = Corpo(criada)["contas"]["id"];

  Reply paga = clerk("orgA", "POST", absl::StrCat(kReceber, "/add-pagamento"),
                     json{{"id", id}, {"pagamento", Pagamento(forma, 40)}});
  ASSERT_EQ(paga.status, 200) << paga.body;
  const std::string pid = Corpo(paga)["pagamento"]["id"];
  EXPECT_DOUBLE_EQ(Corpo(paga)["contas"]["divida"].get<double>(), 60);

  // Another organisation's clerk neither pays nor removes it.
  EXPECT_EQ(clerk("orgB", "POST", absl::StrCat(kReceber, "/add-pagamento"),
                  json{{"id", id}, {"pagamento", Pagamento(forma, 60)}})
                .status,
            404);
  EXPECT_EQ(clerk("orgB", "DELETE", absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pid),
                  json::object())
                .status,
            404);

  // The payment changed to the whole amount settles the title.
  Reply mudada =
      clerk("orgA", "PUT", absl::StrCat(kReceber, "/update-pagamento"),
            json{{"id", id}, {"pagamentoId", pid}, {"pagamento", Pagamento(forma, 100)}});
  ASSERT_EQ(mudada.status, 200) << mudada.body;
  EXPECT_EQ(Corpo(mudada)["contas"]["situacao"], "QUITADO") << mudada.body;

  Reply removida = clerk(
      "orgA", "DELETE", absl::StrCat(kReceber, "/delete-pagamento/", id, "/", pid), json::object());
  ASSERT_EQ(removida.status, 200) << removida.body;
  EXPECT_EQ(Corpo(removida)["contas"]["situacao"], "PENDENTE") << removida.body;

  // Clerks paying the whole title at once settle it once.
  std::atomic<int> pagas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      Reply r = clerk("orgA", "POST", absl::StrCat(kReceber, "/add-pagamento"),
                      json{{"id", id}, {"pagamento", Pagamento(forma, 100)}});
      if (r.status == 200) ++pagas;
      EXPECT_TRUE(r.status == 200 || r.status == 400) << r.body;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(pagas, 1);
  Reply lida = clerk("orgA", "GET", absl::StrCat(kReceber, "/", id), nullptr);
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_EQ(Corpo(lida)["contas"]["situacao"], "QUITADO");
  EXPECT_EQ(Corpo(lida)["contas"]["pagamentos"].size(), 1u) << lida.body;
}

TEST_F(CloudhostNuvemTest, AReceivablesClerkSettlesATitleOnPostgres) {
  host_ = Inicia("funcoes-pg.log");
  if (HasFatalFailure()) return;
  OClerkRecebe(*host_);
}

TEST_F(CloudhostNuvemTest, AReceivablesClerkSettlesATitleOnSqlite) {
  host_ = std::make_unique<Host>(
      dir_,
      std::vector<std::string>{"--port", "0", "--org", "orgA", "--data", dir_.path() + "/dados"},
      "funcoes-sqlite.log");
  ASSERT_TRUE(host_->Pronto()) << host_->processo().Output();
  OClerkRecebe(*host_);
}

// A user holding only a line's consultation code: its reads answer, its
// writes are refused.
TEST_F(CloudhostNuvemTest, TheConsultationCodeReadsAndNeverWrites) {
  host_ = Inicia("funcoes-consulta.log");
  if (HasFatalFailure()) return;
  // 200: read; 0: answered by the service (the authority's status needs a
  // company set up for it); 403: refused by the guard.
  struct Caso {
    const char* codigo;
    Rota rota;
    int status;
  } casos[] = {
      {"financeiro.contas_receber.consulta", {"GET", "/api/contas-receber/dashboard"}, 200},
      {"financeiro.contas_receber.consulta",
       {"GET", "/api/contas-receber/get-outstanding-balance?pessoaId=2pessoa1"},
       200},
      {"financeiro.contas_receber.consulta", {"POST", "/api/contas-receber/add-pagamento"}, 403},
      {"financeiro.contas_pagar.consulta", {"POST", "/api/contas-pagar/dashboard"}, 200},
      {"financeiro.contas_pagar.consulta", {"PUT", "/api/contas-pagar/update-pagamento"}, 403},
      {"financeiro.movimentocaixa.consulta", {"GET", "/api/movimento-caixa/saldo"}, 200},
      {"financeiro.movimentocaixa.consulta", {"POST", "/api/movimento-caixa/transferencia"}, 403},
      {"financeiro.movimentocaixa.consulta", {"DELETE", "/api/movimento-caixa/1"}, 403},
      {"dfe.nfce.consulta", {"GET", "/api/nfce/ws-status/1"}, 0},
      {"dfe.nfce.consulta", {"POST", "/api/nfce/produtos"}, 403},
      {"dfe.entrada.consulta", {"POST", "/api/nfe-entrada/ciencia-operacao"}, 403},
      {"vendas.pedido.consulta", {"POST", "/api/pedidos/1/effectuate-payments"}, 403},
      {"vendas.pedido.consulta", {"POST", "/api/descontos/validate-coupon"}, 403},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(absl::StrCat(c.codigo, " ", c.rota.verbo, " ", c.rota.caminho));
    Reply r = Como(*host_, "orgA", c.codigo, c.rota);
    if (c.status == 403) {
      EXPECT_TRUE(PelaGuarda(r)) << r.status << " " << r.body;
    } else if (c.status == 0) {
      EXPECT_NE(r.status, 403) << r.body;
    } else {
      EXPECT_EQ(r.status, c.status) << r.body;
    }
  }
}

}  // namespace funcoes_e2e
}  // namespace
}  // namespace dv::testing
