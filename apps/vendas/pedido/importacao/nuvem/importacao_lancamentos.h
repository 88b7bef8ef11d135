// What a sale closed at the counter posts, done for imported sales when the
// import asks for it: the stock exit of the product lines, the payments into
// the cash register and the receivables. Only documents the import creates
// are posted: a document it replaces was posted when it came in.
//
// The postings run in the caller's context (the import's transaction, with
// the documents' writes), as a sync upload, so each uses the sale's own
// moment; a document whose postings a business rule stops is reported under
// "Não lançado" and the run goes on.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_valores.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"

namespace dv::pedido::importacao {

inline constexpr char kCategoriaNaoLancado[] = "Não lançado";
inline constexpr char kMotivoNaoLancado[] =
    "Pedido importado, mas os lançamentos não foram concluídos: ";
inline constexpr char kVendaNoFuturo[] = "a data da venda está no futuro";
inline constexpr char kFormaForaDoCaixa[] =
    "a forma de pagamento %s não está cadastrada e o pagamento não entrou no caixa";

// Texts of a client the asked-for postings need and the service lacks.
inline constexpr char kLancamentoSemFormas[] =
    "serviço de formas de pagamento não iniciado neste dispositivo";
inline constexpr char kLancamentoSemEstoque[] = "serviço de estoque não iniciado neste dispositivo";
inline constexpr char kLancamentoSemCaixa[] = "serviço de caixa não iniciado neste dispositivo";
inline constexpr char kLancamentoSemContasAReceber[] =
    "serviço de contas a receber não iniciado neste dispositivo";
inline constexpr char kLancamentoSemContasAPagar[] =
    "serviço de contas a pagar não iniciado neste dispositivo";

// True when the request asks for any posting.
bool PedeLancamentos(const ::pedido::ImportRequest& req);

// Failed precondition, with the missing one's text, when a client the
// asked-for postings go through is absent; checked before anything is read.
absl::Status ConfereClientesDosLancamentos(const Service& s, const RecebimentoDoCaixa& caixa,
                                           const ::pedido::ImportRequest& req);

// The payment methods the documents' payments name, by id; one listing, none
// when no payment names a method. An id the listing lacks is absent.
absl::StatusOr<FormasPorId> FormasDosPagamentos(Service& s, const Context& ctx,
                                                const std::vector<::pedido::Pedido>& docs);

// A closed imported sale completed as the counter closes one: its closing
// time (its creation when it has none valid), its payments effective and
// typed by their methods, their net value the value paid when unset. Other
// documents are left alone.
void FechaVendaImportada(::pedido::Pedido& doc, const FormasPorId& formas);

// The postings of one document the import created, in the context of a sync
// upload (see LancaVendasImportadas). A sale dated after now, or an
// effective payment whose method is not registered while the cash register
// is posted, is refused (invalid argument) before anything is posted. A
// document the import replaced posts nothing.
absl::Status LancaPedidoImportado(Service& s, const RecebimentoDoCaixa& caixa, const Context& ctx,
                                  const ::config::Config* cfg, const ::pedido::ImportRequest& req,
                                  ::pedido::Pedido& doc, bool novo, const FormasPorId& formas);

// Posts every new document (its id in novos) not cancelled, in order, as a
// sync upload. A document a business rule stops goes under "Não lançado" in
// report and out of the answer; any other failure ends the run with it.
// Answers the positions in docs of the documents posted.
absl::StatusOr<std::vector<size_t>> LancaVendasImportadas(
    Service& s, const RecebimentoDoCaixa& caixa, const Context& ctx, const ::config::Config* cfg,
    const ::pedido::ImportRequest& req, std::vector<::pedido::Pedido>& docs,
    const std::set<std::string>& novos, const FormasPorId& formas,
    ::imports::ImportResponse& report);

}  // namespace dv::pedido::importacao
