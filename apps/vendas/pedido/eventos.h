// What the sales documents follow of other services (notes, customers,
// serials, online payments, stages, reviews), and the realtime topic on which
// a document's online-payment news reach the screens.
//
// The handlers take the service they act for; the cloud registration
// subscribes them, the terminal never does. Every document they change is
// locked and read again, and only the handler's own fields change, so a
// payment recorded meanwhile is kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/eventbus/eventbus.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"
#include "realtime/realtime.h"

namespace dv::pedido {

inline constexpr char kTopicoDePagamento[] = "pedido.pagamento";

// "pedido-pagamento-" + organisation + "-" + document.
std::string CanalDePagamento(std::string_view org_id, std::string_view pedido_id);
// The channel of a subscription: its "pedidoId" trimmed of blanks, required.
absl::StatusOr<std::string> CanalDoTopicoDePagamento(const realtime::SubscribeRequest& req);
// Registers "pedido.pagamento" on feeds (once: later calls do nothing).
void RegistraTopicoDePagamento(realtime::Feeds& feeds);

// A note as an event names it.
struct NotaDoEvento {
  std::string id, tipo, situacao, chave, urlDanfe, formaEmissao;
  int32_t serie = 0;
  int32_t numero = 0;
  std::optional<google::protobuf::Timestamp> dataHoraEmissao;
  std::string protocolo;  // of a service invoice: its number
};
absl::StatusOr<NotaDoEvento> LeNotaDoEvento(std::string_view json);

// An online checkout transaction as its events carry it.
struct TransacaoOnline {
  std::string id;
  std::string status;    // the status's name ("TRANSACTION_STATUS_AUTHORIZED" …)
  std::string originId;  // the document
  std::string json;      // the whole event data
};
absl::StatusOr<TransacaoOnline> LeTransacaoOnline(std::string_view json);

// Steps the handlers need of services built by later work. An empty one
// answers FailedPrecondition and changes nothing.
struct OperacoesDeEventos {
  // Applies an online transaction to its document (payment, cancel,
  // customer); a business-rule refusal is an invalid-argument or
  // failed-precondition status.
  std::function<absl::Status(Service&, const Context&, const TransacaoOnline&)>
      atualizaDadosTransacaoOnline;
  // A serial's new number onto the pending documents holding it (the
  // message carries the previous record in "before_data").
  std::function<absl::Status(const Context&, const eventbus::Message&)> atualizaNumeroSerial;
  std::function<absl::Status(const Context&, std::string_view payload)> regraAgendada;
  std::function<absl::Status(const Context&, const eventbus::Message&)> aoEntrarNaEtapa;
  // The review date on the order's first line of that product without one;
  // none: `SetReviewDateOnOrderItem` (avaliacao.h).
  std::function<absl::Status(const Context&, const std::string& pedidoId,
                             const std::string& produtoId)>
      registraAvaliacao;
};

// The documents linked to the note take its data; nothing to change is no error.
absl::Status AtualizaDadosNfeNfce(Service& s, const Context& ctx, const NotaDoEvento& nota,
                                  const std::vector<std::string>& extras = {});
// The documents linked to a deleted note lose its data.
absl::Status RemoveDadosNf(Service& s, const Context& ctx, const NotaDoEvento& nota);
// The person's pending sales and authorizations take its registry data.
absl::Status AtualizaDadosPessoaPedidosPendentes(Service& s, const Context& ctx,
                                                 const ::person::Person& pessoa);
// Tells the screens following the document about the transaction, on the
// service's realtime feeds.
void AvisaPagamento(const Service& s, const Context& ctx, const TransacaoOnline& t);

// The bus handlers.
absl::Status OnNfeUpdate(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnNfseSituacaoAlterada(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnNfeDelete(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnPersonUpdate(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnSerialUpdate(Service& s, const Context& ctx, const eventbus::Message& m);
// Concurrent events of one transaction and status apply it once and share
// the outcome; each success tells the screens.
absl::Status OnTransactionEvent(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnRegraDaEtapa(Service& s, const Context& ctx, std::string_view payload);
absl::Status OnEntrarNaEtapa(Service& s, const Context& ctx, const eventbus::Message& m);
absl::Status OnReviewCreate(Service& s, const Context& ctx, const eventbus::Message& m);

}  // namespace dv::pedido
