// The sales-document service record: the document kind it serves, the CRUD
// server it answers Create/Update/Delete/Get/List with, and its hooks. The
// first one built in the process is the package-wide instance the output
// parser, events and jobs act on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/app/app.h"
#include "apps/vendas/pedido/cadastro_pessoas.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/etapas_escrita.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::pedido {

// Document kinds (`TipoMovimentacao` values).
inline constexpr int kTipoPedido = 2;
inline constexpr int kTipoOrcamento = 3;
inline constexpr int kTipoOs = 4;
inline constexpr int kTipoAuthorization = 5;
inline constexpr int kTipoCart = 7;
inline constexpr int kTipoContractSales = 8;
inline constexpr int kTipoContract = 9;
inline constexpr int kTipoRentCar = 10;

struct Service {
  int Type = kTipoPedido;
  std::shared_ptr<crud::CrudServer> PedidoServer;
  std::shared_ptr<FileManagerClient> fileManagerClient = std::make_shared<SemFileManager>();
  std::shared_ptr<ProductClient> productClient = std::make_shared<SemProductClient>();
  std::shared_ptr<SequencialClient> sequencialClient = std::make_shared<SemSequencialClient>();
  std::shared_ptr<PersonClient> personClient = std::make_shared<SemPersonClient>();
  std::shared_ptr<ServicoClient> servicoClient = std::make_shared<SemServicoClient>();
  std::shared_ptr<PaymentMethodClient> paymentMethodClient =
      std::make_shared<SemPaymentMethodClient>();
  std::shared_ptr<contas::ContasReceberServiceClient> contasReceberClient =
      std::make_shared<SemContasReceber>();
  std::shared_ptr<contas::ContasPagarServiceClient> contasPagarClient =
      std::make_shared<SemContasPagar>();
  std::shared_ptr<EtapasDaCriacao> etapasDaCriacao = std::make_shared<EtapasAusentes>();
  // The registry the validation reads people from (active check, seller data).
  std::shared_ptr<CadastroDePessoas> cadastroDePessoas = std::make_shared<SemCadastroDePessoas>();
  // Steps of the write hooks owned by other rules (discounts, repurchase,
  // merging, commissions); each leaves the document as it is until plugged.
  std::shared_ptr<EtapasDaEscrita> etapasDaEscrita = std::make_shared<EtapasDaEscrita>();

  // Operations other packages serve on this service's table (receiving a
  // sale, the notes'), registered with the rest: each gets the table and
  // "/<service>/" (see operacoes_extras.h).
  std::vector<std::function<absl::Status(api::MethodTable&, const std::string&)>> operacoesExtras;
  // The cancel road's fiscal slot: the document's linked notes cancelled or
  // returned (the record changed, never stored), or the refusal to cancel it
  // here; unset: no fiscal integration is installed.
  std::function<absl::Status(const Context&, ::pedido::Pedido&, std::string_view motivo)>
      cancelaNotasDoPedido;
  // Receiving a sale, set by `InstalaRecebimento`: the closing of a fully paid
  // sale inside the update hook, the payments taken back (with their cash
  // debits, in the caller's transaction) before a delete. Unset, those hooks
  // refuse.
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> fechaVenda;
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> estornaPagamentosNaExclusao;

  // Operations beyond the CRUD five, served from the method table.
  absl::StatusOr<::pedido::ReorderItemsResponse> ReorderItems(
      const Context& ctx, const ::pedido::ReorderItemsRequest& req);
  absl::StatusOr<::pedido::AddFilesResponse> AddFiles(const Context& ctx,
                                                      const ::pedido::AddFilesRequest& req);
  absl::StatusOr<::pedido::RemoveFilesResponse> RemoveFiles(
      const Context& ctx, const ::pedido::RemoveFilesRequest& req);
  absl::StatusOr<::pedido::SetFileApprovalResponse> SetFileApproval(
      const Context& ctx, const ::pedido::SetFileApprovalRequest& req);
  absl::StatusOr<::pedido::CreatePedidoResponse> CreateValidated(
      const Context& ctx, const ::pedido::CreatePedidoRequest& req);

  // The create hook's share kept here: creation data (time, seller of the
  // logged user), then the number from the kind's sequence. Customer fill,
  // defaults, checks, discounts and approvals join it with the write hooks.
  absl::Status OnBeforeCreate(const Context& ctx, ::pedido::CreatePedidoRequest& req);

  // Adds the images of a contract's previous cycle to its new cycle's document.
  absl::Status CopiaImagensParaRecorrencia(const Context& ctx, const ::pedido::Pedido& anterior,
                                           const ::pedido::Pedido& novo);
  // The last service order of a serial number: none is kept, so none is found.
  absl::StatusOr<std::optional<::pedido::Pedido>> FindUltimaOsPorNumeroSerie(
      std::string_view numero_serie);
};

// Creation data of a new document: creation and registration time, then the
// seller from the logged user.
absl::Status DadosDeCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc);
absl::Status SetVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// Refreshes the seller's names, commission and discount limit from the
// people registry.
absl::Status EnsureDadosVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// Copies of a line moving into another document: new id, times and user.
::pedido::Produto CopiaProduto(const Context& ctx, const ::pedido::Produto& linha);
::pedido::Servico CopiaServico(const Context& ctx, const ::pedido::Servico& linha);
// Serials chosen for the quote's lines go to the lines copied from them, by position.
void AplicaSeriaisConversaoOrcamento(
    google::protobuf::RepeatedPtrField<::pedido::Produto>* novas,
    const google::protobuf::RepeatedPtrField<::pedido::Produto>& do_orcamento,
    const google::protobuf::RepeatedPtrField<::pedido::OrcamentoItemSerial>& seriais);

// Registers the CRUD five, the operations above, the schema's default for
// the rest and the routes.
absl::Status RegisterService(const std::shared_ptr<Service>& s, api::MethodTable& table,
                             api::Mux& mux);
// The API-server service that serves s as above.
std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<Service> s);

// Gives a file without a path its storage path under the document.
void EnsurePedidoFilePath(std::string_view pedido_id, ::filemanager::File* file);
// By its content type, or by its extension (jpg, jpeg, png, gif, bmp, webp).
bool IsImagem(const ::filemanager::File* file);
// Puts lines into the order of ids: false (lines unchanged) unless ids are
// exactly a permutation of the lines' ids.
template <typename Linha>
bool Reordena(google::protobuf::RepeatedPtrField<Linha>* linhas,
              const google::protobuf::RepeatedPtrField<std::string>& ids);

// The terminal's service (kind 2) over its CRUD server: sets the input and
// output hooks; the first service built becomes the package-wide one.
std::shared_ptr<Service> NewServiceLocal(std::shared_ptr<crud::CrudServer> pedidos);

// The package-wide service; null while none was built.
std::shared_ptr<Service> ServicoRegistrado();
// Tests: forget the package-wide service.
void EsqueceServicoRegistrado();

}  // namespace dv::pedido
