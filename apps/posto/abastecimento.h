// Fuellings: the batches the paired agent posts, completed from the nozzle,
// attendant and fleet-vehicle registries and stored pending (a calibration
// run as such); a register taking one into its sale or marking it a
// calibration; the sales documents that link, sell and release them; the
// store that queues for the cloud every fuelling written sold or as a
// calibration.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/vendacartao/venda_cartao.pb.h"
#include "apps/grupousuario/permissao.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/com_fila.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/veiculo/veiculo.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/trava.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "pb/apps/financeiro/vendacartao/venda_cartao_client.h"
#include "realtime/realtime.h"

namespace dv::api {
class Mux;
}

namespace dv::posto {

inline constexpr char kColecaoAbastecimentos[] = "posto_abastecimento";
inline constexpr char kColecaoReservas[] = "posto_abastecimento_reserva";
inline constexpr char kJaRecebidoComOutrosDados[] = "abastecimento já recebido com outros dados";
inline constexpr char kPermissaoReserva[] = "posto.abastecimento.reserva";
inline constexpr char kPermissaoAfericao[] = "posto.abastecimento.afericao";
inline constexpr char kAssinanteDosPedidos[] = "posto-abastecimento";
// A reservation no sales document named within this long may be taken over.
inline constexpr absl::Duration kReservaAbandonada = absl::Seconds(120);

// The fuellings store's unique key: one fuelling per origin.
dao::sqlitejson::Options::Indice ChaveDaOrigem();
// The reservations store's unique key: one reservation per fuelling.
dao::sqlitejson::Options::Indice ChaveDaReserva();
// The same keys as a store that keeps unique keys declares them (the cloud's).
dao::ChaveUnica ChaveUnicaDaOrigem();
dao::ChaveUnica ChaveUnicaDaReserva();
// A write refused by a unique key.
bool ChaveRepetida(const absl::Status& st);

// Puts a fuelling on the upload queue, on the transaction ctx carries.
using FilaDeAbastecimentos =
    std::function<absl::Status(const Context&, const ::abastecimento::Abastecimento&)>;

// Creates and saves each in one transaction with the queue rows of the
// fuellings it leaves sold or as calibrations.
class AbastecimentoComFila final : public GravacaoComFila {
 public:
  AbastecimentoComFila(std::shared_ptr<dao::Crud> store, FilaDeAbastecimentos fila);
};

// The registries a batch is completed from; an unset one is reported as
// unavailable when a batch needs it.
struct CadastrosDaPista {
  std::function<absl::StatusOr<::bico::ListResponse>(const Context&, const ::bico::ListRequest&)>
      bicos;
  std::function<absl::StatusOr<::frentista::ListResponse>(const Context&,
                                                          const ::frentista::ListRequest&)>
      frentistas;
  std::function<absl::StatusOr<::veiculo::ListResponse>(const Context&,
                                                        const ::veiculo::ListRequest&)>
      veiculos;
};

// The per-nozzle summary of a period's fuellings: totalisers beside what the
// fuellings became, jumps and warnings (pure).
::abastecimento::ResumoPorBicoResponse ResumePorBico(
    const std::vector<::abastecimento::Abastecimento>& abastecimentos);
// A time as the summary's warnings show it: "dd/mm HH:MM" in the business zone.
std::string HoraDoAviso(const google::protobuf::Timestamp& ts);

// The stored sales documents, read when the service starts to settle the
// fuellings a crash left in a sale.
struct VendasDaPista {
  // The stored document; NotFound when there is none (deleted).
  std::function<absl::StatusOr<::pedido::Pedido>(const Context&, const std::string& id)> pedido;
  // The documents changed since `desde` whose lines name fuellings.
  std::function<absl::StatusOr<std::vector<::pedido::Pedido>>(const Context&, absl::Time desde)>
      comAbastecimentos;
};

// What bills a fuelling paid at a card terminal ("maquininha"): the sales
// documents' client (documents of an external reference, the validated
// creation, the NFC-e request), the payment methods' list and the card-sale
// client. The terminal gives none of them: the card flow then stays idle.
struct MaquininhaDaPista {
  // The company's abastecimentoPagoNaMaquininha.
  std::function<absl::StatusOr<::config::AbastecimentoPagoNaMaquininha>(const Context&)> modo;
  std::function<absl::StatusOr<std::vector<::pedido::Pedido>>(const Context&,
                                                              const std::string& referencia)>
      pedidosDaReferencia;
  std::function<absl::StatusOr<::pedido::Pedido>(const Context&, const ::pedido::Pedido&)>
      criaPedido;
  std::function<absl::Status(const Context&, const std::string& pedido_id)> enviaNfce;
  // At most 500; NotFound is none.
  std::function<absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>>(const Context&)>
      formasDePagamento;
  std::shared_ptr<vendacartao::VendaCartaoServiceClient> vendaCartao;
};

inline constexpr char kAssinanteDaMaquininha[] = "posto-abastecimento-maquininha";

// The card-terminal flow's pure steps. The payment method of a card sale
// (none fits: nullopt); the best pending candidate for a payment of `valor`
// at `t` (the seller's first, then the nearest in time, then the earlier;
// index into candidatos, or nullopt); the line's cents adjustment
// {descontoValor, acrescimoValor}; the document's observation.
std::optional<::PaymentMethod::PaymentMethod> FormaDaMaquininha(
    const ::vendacartao::VendaCartao& v, const std::vector<::PaymentMethod::PaymentMethod>& formas);
std::optional<size_t> EscolheAbastecimento(
    const std::vector<::abastecimento::Abastecimento>& candidatos, absl::Time t,
    const std::string& vendedor_id, double valor);
std::pair<double, double> AjusteCentavos(double volume, double preco_unitario, double total);
std::string ObsDaMaquininha(const ::vendacartao::VendaCartao& v);

struct DependenciasDeAbastecimentos {
  // The fuellings' store (queueing, on the terminal); its record lock
  // serialises every read, decision and write of one fuelling.
  std::shared_ptr<dao::Crud> dao;
  // The reservation records (ChaveDaReserva); unset: no reservation.
  std::shared_ptr<dao::Crud> reservas;
  CadastrosDaPista cadastros;
  std::shared_ptr<const grupousuario::Service> permissoes;
  VendasDaPista vendas;
  // Unset: the system's clock.
  std::function<absl::Time()> agora;
  // Between tries of a reconciliation that failed; unset: a short sleep.
  std::function<void(int tentativa)> espera;
  MaquininhaDaPista maquininha;
  // Where the fuellings' changes are announced; unset: nowhere.
  std::shared_ptr<realtime::Feeds> tempoReal;
  // Recognises the sync's calls (Registra).
  models::TokenInterno tokenInterno;
};

class ServicoDeAbastecimentos : public std::enable_shared_from_this<ServicoDeAbastecimentos> {
 public:
  static absl::StatusOr<std::shared_ptr<ServicoDeAbastecimentos>> New(
      DependenciasDeAbastecimentos d);
  static absl::StatusOr<std::shared_ptr<ServicoDeAbastecimentos>> New(
      std::shared_ptr<dao::Crud> dao, CadastrosDaPista cadastros,
      std::function<absl::Time()> agora = {});

  absl::StatusOr<::abastecimento::RecebeResponse> Recebe(const Context& ctx,
                                                         const ::abastecimento::RecebeRequest& req);
  // A fuelling that arrives through the sync, stored as uploaded (its id,
  // state and kind, no registry completion); one already stored under its
  // id is answered unchanged. Sync calls only.
  absl::StatusOr<::abastecimento::RegistraResponse> Registra(
      const Context& ctx, const ::abastecimento::RegistraRequest& req);
  // The generated server's list, with its hooks (the in-process client).
  absl::StatusOr<::abastecimento::ListAbastecimentoResponse> List(
      const Context& ctx, const ::abastecimento::ListAbastecimentoRequest& req);

  // A register takes a pending fuelling into its sale.
  absl::StatusOr<::abastecimento::ReservaResponse> Reserva(
      const Context& ctx, const ::abastecimento::ReservaRequest& req);
  // A pending fuelling becomes a calibration run.
  absl::StatusOr<::abastecimento::AfericaoResponse> Afericao(
      const Context& ctx, const ::abastecimento::AfericaoRequest& req);
  // Deletes the fuelling's reservation records; none is no failure.
  absl::Status LiberaReserva(const Context& ctx, const std::string& abastecimento_id);
  // In a sale with no document, reserved longer ago than kReservaAbandonada.
  static bool ReservaOrfa(const ::abastecimento::Abastecimento& a, absl::Time agora);
  // Brings the fuellings the document names, or that are linked to it, into
  // line with it: linked while open, sold once closed, released when no
  // longer named or cancelled.
  absl::Status ReconciliaPedido(const Context& ctx, const ::pedido::Pedido& doc);
  // The sales documents' line, cancel, delete and closing events, handled
  // after their commit; a failed reconciliation is tried again. And the card
  // sales received ("EVENT_VENDA_CARTAO_RECEBIDA"), billed by
  // VendePelaMaquininha; its failures are logged, never delivered again.
  absl::Status AssinaEventos(eventbus::Service& bus);
  // Bills the pending fuelling a card sale paid: reserves it for the card
  // terminal, creates its sales document with the card payment, asks for the
  // NFC-e when so configured and links the card sale to the document. A card
  // sale already billed is only linked again. Idle (one warning) without the
  // sales documents' or the payment methods' client.
  absl::Status VendePelaMaquininha(const Context& ctx, const ::vendacartao::VendaCartao& v);
  // The summary of the fuellings of a period (at most the first 10000).
  absl::StatusOr<::abastecimento::ResumoPorBicoResponse> ResumoPorBico(
      const Context& ctx, const ::abastecimento::ResumoPorBicoRequest& req);
  // Settles, against the stored documents, the fuellings left pending or in
  // a sale by events a crash never delivered.
  absl::Status ReconciliaNaPartida(const Context& ctx);

  const std::shared_ptr<crud::CrudServer>& servidor() const { return servidor_; }

  // Get, List, Recebe, Reserva, Afericao and ResumoPorBico on gRPC and the
  // gateway, Registra on gRPC only.
  absl::Status RegistraRotas(api::MethodTable& t, api::Mux& mux);

  // "Posto/Abastecimento": the routes, the permission records, the default
  // list filter before start and, after it, the sales documents' and card
  // sales' events on `barramento` (none: not subscribed), for a host that
  // serves the service as an application of its own.
  app::App GetApp(std::shared_ptr<eventbus::Service> barramento);

 private:
  ServicoDeAbastecimentos() = default;
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  void InputParse(const Context& ctx, ::abastecimento::Abastecimento& a) const;
  // The stored fuelling read under its record lock (no record when there is
  // none): every decision on a fuelling is taken there.
  absl::StatusOr<dao::RegistroTravado> Trava(const Context& ctx, const std::string& id);
  absl::Status Grava(const Context& ctx, const ::abastecimento::Abastecimento& a);
  absl::Status GravaReserva(const Context& ctx, const std::string& org_id,
                            ::abastecimento::Abastecimento& a, const std::string& user_id,
                            const std::string& user_name);
  absl::StatusOr<::frentista::Frentista> FrentistaAtivo(const Context& ctx,
                                                        const std::string& pessoa_id);
  // One fuelling's decision under its lock, from the record read again.
  absl::Status DecideNoPedido(const Context& ctx, const std::string& org_id,
                              const std::string& abastecimento_id, const ::pedido::Pedido& doc,
                              bool nomeado);
  absl::Status AoEventoDePedido(const Context& ctx, const eventbus::Message& m);
  absl::Status FaturaAbastecimento(const Context& ctx, ::abastecimento::Abastecimento a,
                                   const ::vendacartao::VendaCartao& v,
                                   const ::PaymentMethod::PaymentMethod& forma,
                                   ::config::AbastecimentoPagoNaMaquininha modo);
  absl::Status VinculaVendaNoCartao(const Context& ctx, const ::vendacartao::VendaCartao& v,
                                    const ::pedido::Pedido& doc);
  void DevolveParaAPista(const Context& ctx, ::abastecimento::Abastecimento a);

  std::shared_ptr<crud::CrudServer> servidor_;
  DependenciasDeAbastecimentos d_;
};

}  // namespace dv::posto
