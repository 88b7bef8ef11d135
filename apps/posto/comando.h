// Pump commands: the operators' orders for the pumps, handed to the agent at
// its polls and finished by its reports; commands issued in the cloud arrive
// relayed with the sync. Every command that ends (executed, failed or
// expired) is queued for the cloud in the commit of its write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/grupousuario/permissao.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/com_fila.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/pista.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"

namespace dv::api {
class Mux;
}
namespace produto {
class GetProdutoRequest;
class GetProdutoResponse;
class UpdateProdutoRequest;
class UpdateProdutoResponse;
}  // namespace produto

namespace dv::posto {

inline constexpr char kColecaoComandos[] = "posto_comando";
inline constexpr char kPermissaoComanda[] = "posto.automacao.comanda";
// A command sent from the register that no poll delivered by then expires.
inline constexpr absl::Duration kValidadeDoComando = absl::Seconds(60);

// Executed, failed or expired: nothing more happens to it at the pump.
bool Concluido(const ::comando::Comando& c);

// Puts a command on the upload queue, on the transaction ctx carries.
using FilaDeComandos = std::function<absl::Status(const Context&, const ::comando::Comando&)>;

// Creates and saves each in one transaction with the queue rows of the
// commands it leaves concluded.
class ComandoComFila final : public GravacaoComFila {
 public:
  ComandoComFila(std::shared_ptr<dao::Crud> store, FilaDeComandos fila)
      : GravacaoComFila(std::move(store), FilaDe<::comando::Comando>(std::move(fila), &Concluido)) {
  }
};

// The fuel's product record as a price change reads it and writes the new
// prices into it (the cloud's product service).
class ProdutosDoCombustivel {
 public:
  virtual ~ProdutosDoCombustivel() = default;
  virtual absl::StatusOr<::produto::GetProdutoResponse> Get(
      const Context& ctx, const ::produto::GetProdutoRequest& req) = 0;
  virtual absl::StatusOr<::produto::UpdateProdutoResponse> Update(
      const Context& ctx, const ::produto::UpdateProdutoRequest& req) = 0;
};

// The nozzle registry's list.
using ListaDeBicos =
    std::function<absl::StatusOr<::bico::ListResponse>(const Context&, const ::bico::ListRequest&)>;

struct DependenciasDeComandos {
  // The commands' store (queueing, on the terminal).
  std::shared_ptr<dao::Crud> dao;
  std::shared_ptr<const grupousuario::Service> permissoes;
  // Whether the agent is online and its forecourt accepts commands.
  std::function<absl::StatusOr<EstadoDoAgente>(const Context&)> estado;
  // Recognises the sync's calls.
  models::TokenInterno tokenInterno;
  // Unset: the system's clock.
  std::function<absl::Time()> agora;
  // Where the new commands are announced to the registers; unset: nowhere.
  std::shared_ptr<realtime::Feeds> tempoReal;
  // The price change (New only): the nozzles of a fuel, and its product
  // record, which an executed price command writes.
  ListaDeBicos bicos;
  std::shared_ptr<ProdutosDoCombustivel> produtos;
};

class ServicoDeComandos : public std::enable_shared_from_this<ServicoDeComandos> {
 public:
  // The terminal's: price changes come only relayed from the cloud, so
  // TrocaPreco is refused and no product price is written here.
  static absl::StatusOr<std::shared_ptr<ServicoDeComandos>> NewServiceLocal(
      DependenciasDeComandos d);
  // The cloud's: TrocaPreco makes one price command per nozzle of the fuel,
  // and a price command executed at the pump records the fuel's new prices.
  static absl::StatusOr<std::shared_ptr<ServicoDeComandos>> New(DependenciasDeComandos d);

  absl::StatusOr<::comando::EnviaResponse> Envia(const Context& ctx,
                                                 const ::comando::EnviaRequest& req);
  absl::StatusOr<::comando::TrocaPrecoResponse> TrocaPreco(const Context& ctx,
                                                           const ::comando::TrocaPrecoRequest& req);
  // The agent's poll: the due commands, delivered again until reported.
  absl::StatusOr<::comando::PendentesResponse> Pendentes(const Context& ctx,
                                                         const ::comando::PendentesRequest& req);
  // The agent's report on one command.
  absl::StatusOr<::comando::ResultadoResponse> Resultado(const Context& ctx,
                                                         const ::comando::ResultadoRequest& req);
  // A concluded command arriving with the sync.
  absl::StatusOr<::comando::RegistraResponse> Registra(const Context& ctx,
                                                       const ::comando::RegistraRequest& req);
  // The sync's relay source: the commands still to be carried out.
  absl::StatusOr<::comando::RepassaResponse> Repassa(const Context& ctx,
                                                     const ::comando::RepassaRequest& req);
  // The commands relayed with a pull answer, stored pending for the agent.
  absl::Status RecebeRepassados(const Context& ctx,
                                const std::vector<::comando::Comando>& comandos);

  const std::shared_ptr<crud::CrudServer>& servidor() const { return servidor_; }

  // Every method on gRPC and the gateway (Registra and Repassa on gRPC only).
  absl::Status RegistraRotas(api::MethodTable& t, api::Mux& mux);

  // "Posto/Comando": the routes and the permission records, for a host that
  // serves the service as an application of its own.
  app::App GetApp();

 private:
  ServicoDeComandos() = default;
  static absl::StatusOr<std::shared_ptr<ServicoDeComandos>> Monta(DependenciasDeComandos d,
                                                                  bool sem_troca_de_preco);
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  absl::Status ExigeUsuario(const Context& ctx) const;
  absl::Status ExigeAgenteNoAr(const Context& ctx, bool online) const;
  absl::StatusOr<::comando::Comando> Cria(const Context& ctx, ::comando::Comando c);
  // The 50 oldest pending or delivered commands; with so_devidos, none
  // scheduled for later, so that those never fill the window.
  absl::StatusOr<std::vector<::comando::Comando>> Abertos(const Context& ctx, bool so_devidos);
  absl::Status Grava(const Context& ctx, const std::vector<::comando::Comando>& comandos);
  absl::Status Conclui(const Context& ctx, const ::comando::Comando& c);
  absl::Status GravaPrecoDoProduto(const Context& ctx, const ::comando::Comando& c);
  void AvisaCaixas(const Context& ctx, const std::vector<::comando::Comando>& comandos) const;

  std::shared_ptr<crud::CrudServer> servidor_;
  DependenciasDeComandos d_;
  bool semTrocaDePreco_ = true;
  // Every read, change and write of stored commands: a poll's expiry never
  // overwrites a report that arrived meanwhile.
  std::mutex mu_;
};

}  // namespace dv::posto
