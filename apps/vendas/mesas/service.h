// Restaurant tables and consumption cards over sales documents. A table has
// no record of its own: it is in use while an open sale (a number in its
// consumption control, not released, "PENDENTE") carries its number. The
// service runs a sales-document instance of its own over the same store and
// queue as the counter's, with the table hooks on its CRUD server, and adds
// the table operations: status, lookups, transfer, release, re-occupation and
// the automatic release of tables forgotten open.
//
// Lock order: the tables lock (check to write of an opening, a transfer, a
// re-occupation, an update), then a document's lock, never the reverse.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/mesas/mesas.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/service_local.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::mesas {

inline constexpr char kMesasService[] = "mesas.MesasService";
inline constexpr char kCartao[] = "consumption_card";
inline constexpr char kJobAutoLibera[] = "vendas_auto_libera_mesas";
inline constexpr char kSemMetadata[] = "DAO do pedido sem suporte a metadata";

// What the service is given when it is built.
struct Dependencias {
  // The sales-document instance's own dependencies (clients, parts, rules),
  // as the counter's sales service gets them; its list hook is not used.
  pedido::Dependencias vendas;
  // The company configuration: the number of tables and the release age.
  pedido::LeitorDeConfiguracao configuracao;
  // The clock of openings, releases, events and broadcasts.
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // The service over store (the sales documents' plain store) with its own
  // sales instance over the same store and queue, the table hooks installed.
  static absl::StatusOr<std::shared_ptr<Service>> NewServiceLocal(
      std::shared_ptr<dao::Crud> store, std::shared_ptr<pedido::LocalSync> sync, Dependencias d);

  // Built only by NewServiceLocal.
  class Chave {
    friend class Service;
    Chave() = default;
  };
  Service(Chave, std::shared_ptr<dao::Crud> store, Dependencias d);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The sales operations, through the instance and its table hooks.
  absl::StatusOr<::pedido::CreatePedidoResponse> Create(const Context& ctx,
                                                        const ::pedido::CreatePedidoRequest& r);
  absl::StatusOr<::pedido::UpdatePedidoResponse> Update(const Context& ctx,
                                                        const ::pedido::UpdatePedidoRequest& r);
  absl::StatusOr<::pedido::DeletePedidoResponse> Delete(const Context& ctx,
                                                        const ::pedido::DeletePedidoRequest& r);
  absl::StatusOr<::pedido::GetPedidoResponse> Get(const Context& ctx,
                                                  const ::pedido::GetPedidoRequest& r);
  absl::StatusOr<::pedido::ListPedidoResponse> List(const Context& ctx,
                                                    const ::pedido::ListPedidoRequest& r);
  // One of the instance's other operations ("Cancel", "AddProduct" ...), as
  // the instance serves it.
  absl::StatusOr<api::MessagePtr> Encaminha(Context& ctx, std::string_view rpc,
                                            const api::Message& r);

  // The table operations.
  absl::StatusOr<::mesas::GetStatusResponse> GetStatus(const Context& ctx,
                                                       const ::mesas::GetStatusRequest& r);
  absl::StatusOr<::mesas::GetByNumberResponse> GetByNumber(const Context& ctx,
                                                           const ::mesas::GetByNumberRequest& r);
  absl::StatusOr<::mesas::GetByNfcUidResponse> GetByNfcUid(const Context& ctx,
                                                           const ::mesas::GetByNfcUidRequest& r);
  absl::StatusOr<::mesas::TransferResponse> Transfer(const Context& ctx,
                                                     const ::mesas::TransferRequest& r);
  absl::StatusOr<::mesas::ReleaseResponse> Release(const Context& ctx,
                                                   const ::mesas::ReleaseRequest& r);
  absl::StatusOr<::mesas::ReassignResponse> Reassign(const Context& ctx,
                                                     const ::mesas::ReassignRequest& r);

  // Releases the tables of the context's company open longer than its limit
  // (`autoCloseTableHours`, 24 when not positive), each sale staying pending.
  // Fails only when the configuration or the list cannot be read.
  absl::Status AutoLiberaMesas(const Context& ctx);
  // The job form, over every company of a store that lists with tenants; the
  // terminal's store cannot (kSemMetadata).
  absl::Status AutoLiberaMesasDeTodas(const Context& ctx);
  std::vector<app::Job> GetJobs();
  // The record of a host that mounts the service itself ("Mesas", with the
  // permissions of its operations).
  app::App GetApp();

  // The sales instance the operations run on.
  const std::shared_ptr<pedido::Service>& vendas() const { return vendas_; }

 private:
  void LigaHooks();

  // Hook steps.
  absl::Status AoCriar(const Context& ctx, ::pedido::Pedido& doc);
  absl::Status AoAtualizar(const Context& ctx, const ::pedido::ConsumptionControl* antes,
                           ::pedido::Pedido& gravado, const ::pedido::UpdatePedidoRequest& r);

  // InvalidArgument when another open document holds the number in the
  // sector (any sector when empty); excluido is skipped.
  absl::Status ConfereMesaLivre(const Context& ctx, int32_t numero, const std::string& setor,
                                const std::string& excluido);
  absl::StatusOr<std::vector<::pedido::Pedido>> Lista(const Context& ctx, ::Filter f);
  absl::StatusOr<::pedido::Pedido> LeDocumento(const Context& ctx, const std::string& id);

  // The release and re-occupation steps: under the document's lock, the
  // stored document read again and only its table part and events written.
  // aindaVale (may be empty) decides on the fresh copy whether to go on.
  absl::Status LiberaMesa(const Context& ctx, const std::string& id, bool automatico,
                          const std::function<bool(const ::pedido::Pedido&)>& aindaVale = {});
  absl::Status ReocupaMesa(const Context& ctx, const std::string& id, ::pedido::Pedido* doc);
  absl::Status AutoLiberaDocumentos(const Context& ctx, absl::Time corte,
                                    const std::vector<::pedido::Pedido>& docs);
  absl::StatusOr<absl::Time> Corte(const Context& ctx);

  std::shared_ptr<dao::Crud> dao_;
  Dependencias deps_;
  std::shared_ptr<pedido::Service> vendas_;
  // The instance's own operations, as its table serves them.
  api::MethodTable operacoes_;
  // Held from an opening's check to its write (see the header's lock order).
  std::mutex mesas_;
};

// The label of a table or card: "Mesa 7", "Cartao 12", "Mesa 7 - Varanda".
std::string FormatDisplayName(const ::pedido::ConsumptionControl& c);
// "2h 5min", "45min"; empty without a valid start.
std::string FormatElapsedTime(const google::protobuf::Timestamp& desde, absl::Time agora);
// Appends one table event (a new random id, now) to the document.
void AddEvent(::pedido::Pedido& doc, ::pedido::PedidoEventType tipo, std::string descricao,
              std::string detalhes, absl::Time agora);

// Registers the 22 operations of "mesas.MesasService" on table and binds its
// routes on mux, each served by s in process.
absl::Status RegisterMesasService(const std::shared_ptr<Service>& s, api::MethodTable& table,
                                  api::Mux& mux);

}  // namespace dv::mesas
