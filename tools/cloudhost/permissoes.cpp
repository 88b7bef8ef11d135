#include "tools/cloudhost/permissoes.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "pb/apps/financeiro/contas/contas_server.h"
#include "pb/apps/vendas/desconto/desconto_server.h"
#include "tools/cloudhost/documentos.h"
#include "tools/cloudhost/posto.h"
#include "tools/cloudhost/vendas.h"

namespace dv::cloudhost {
namespace {

constexpr char kTransacoes[] = "checkout.TransactionService";

std::string Metodo(const char* servico, const char* nome) {
  return absl::StrCat("/", servico, "/", nome);
}

}  // namespace

grupousuario::OpcoesDaGuarda OpcoesDaGuardaDoHost() {
  grupousuario::OpcoesDaGuarda o;
  // The quotes' codes in the sales documents' catalogue name the sales
  // service's methods: they guard the quotes' own service, whose methods
  // have those names.
  o.desvios = {{"vendas.orcamento.", kPedidoService, kQuotesService}};

  // The checkout's transactions are the sales documents' online payments:
  // whoever sees those sees them, whoever takes a payment decides a review.
  o.linhas.push_back({kTransacoes,
                      {"vendas.pedido.pagamento_online_consulta"},
                      {"vendas.pedido.pagamento", "vendas.os.pagamento"},
                      ""});
  // The titles of both kinds are the financial dashboard's source: it reads
  // with the dashboard's code and writes nothing.
  o.linhas.push_back({contas::kContasService,
                      {"financeiro.dashboard.consulta"},
                      {},
                      "a instância de contas a pagar e receber só informa: cada título se grava "
                      "pela instância do seu tipo"});

  // A transaction is the gateway's account of what it charged: a user who
  // wrote one would settle a sale or a title with money that never came.
  const std::string kDoGateway =
      "a transação é o registro do gateway de pagamento: só o checkout da plataforma a grava";
  for (const char* nome : {"Create", "Update", "Delete"}) {
    o.plataforma[Metodo(kTransacoes, nome)] = kDoGateway;
  }
  o.plataforma[Metodo(kTransacoes, "SimulatePayment")] =
      "faz o papel do gateway que confirma o pagamento: só a plataforma";

  // A sale's screen asks for the automatic discount and the coupons while
  // the sale is written.
  grupousuario::Tambem venda;
  for (const char* nome :
       {"GetDesconto", "GetDescontosProdutos", "ValidateCoupon", "UseCoupon", "ReleaseCoupon"}) {
    venda.metodos.push_back(Metodo(desconto::kDescontoService, nome));
  }
  for (const char* servico : {kPedidoService, kQuotesService, kOrdemServicoService}) {
    venda.de.push_back(Metodo(servico, "Create"));
    venda.de.push_back(Metodo(servico, "Update"));
  }
  o.tambem.push_back(std::move(venda));

  // The user groups say who is an administrator, who holds each code and
  // whom each notice reaches: a user who wrote one would grant himself
  // anything. Their service is outside this system; the host's records of
  // them are written by the administrator or the platform only.
  o.administrador.push_back(
      {"user_group.UserGroupService",
       "os grupos de usuários decidem quem é administrador, quem tem cada permissão e quem recebe "
       "cada aviso: só o administrador da empresa ou a plataforma os gravam",
       "os grupos da empresa são lidos por qualquer usuário dela, como antes"});
  GuardaDoPosto(o);
  return o;
}

grupousuario::Catalogo ConsultaDasOrdensDeServico() {
  ::user_group::Permission p;
  p.set_code("vendas.os.consulta");
  p.set_resource(Metodo(kOrdemServicoService, "List"));
  return {"Ordens de serviço", {p}};
}

}  // namespace dv::cloudhost
