// The sales-document service: built once at start-up from its dependencies,
// with the parts other rooms add (receiving a sale, the notes, the prints).
//
// This folder is the document's own room (dv_vendas_pedido, terminal and
// cloud); the rooms over it have their folders: pagamentos/, notas/,
// relatorios/ and relacionamento/ run on both editions, importacao/ holds
// the terminal's entry, and relacionamento/nuvem/, cobranca/,
// importacao/nuvem/ and nuvem/ run only in the cloud. README.md says what
// each holds and which way they include one another.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/app/enderecos.h"
#include "apps/config/config.pb.h"
#include "apps/customfields/customfields.h"
#include "apps/grupousuario/permissao.h"
#include "apps/vendas/pedido/cadastro_pessoas.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/etapas_escrita.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "grpc/plugins/service/crud_server.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"

namespace dv::requests {
class Client;
}

namespace dv::pedido {

class EtapasClient;
class TabelasDePrecoClient;
class CartasDeCreditoClient;
class TransacoesClient;

// Document kinds (`TipoMovimentacao` values).
inline constexpr int kTipoPedido = 2;
inline constexpr int kTipoOrcamento = 3;
inline constexpr int kTipoOs = 4;
inline constexpr int kTipoAuthorization = 5;
inline constexpr int kTipoCart = 7;
inline constexpr int kTipoContractSales = 8;
inline constexpr int kTipoContract = 9;
inline constexpr int kTipoRentCar = 10;

inline constexpr char kFechamentoIndisponivel[] =
    "O fechamento da venda ainda não disponível neste caixa";
inline constexpr char kCancelamentoPagamentoIndisponivel[] =
    "O cancelamento de pagamento ainda não disponível neste caixa";
// What a hook of the documents' server answers once its service is gone.
inline constexpr char kServicoEncerrado[] = "serviço de pedido encerrado";

class Service;
struct OperacoesDeEventos;

// A part of the service that another package of the sales folder builds over
// it (receiving a sale, the notes): what it adds, each piece optional.
struct Parte {
  // The validated creation's steps with this part's in front of `base`.
  std::function<std::shared_ptr<EtapasDaCriacao>(std::shared_ptr<EtapasDaCriacao> base)>
      envolveCriacao;
  // The write hooks' steps with this part's in front of `base`.
  std::function<std::shared_ptr<EtapasDaEscrita>(std::shared_ptr<EtapasDaEscrita> base)>
      envolveEscrita;
  // Receiving a sale: the closing of a fully paid sale inside the update hook,
  // and the payments taken back (with their cash debits, in the caller's
  // transaction) before a delete.
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> fechaVenda;
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> estornaPagamentosNaExclusao;
  // The cancel road's fiscal step: the document's linked notes cancelled or
  // returned (the record changed, never stored), or the refusal to cancel it.
  std::function<absl::Status(const Context&, ::pedido::Pedido&, std::string_view motivo)>
      cancelaNotasDoPedido;
  // Operations it serves on the service's table, under "/<service>/" (see
  // operacoes_extras.h).
  std::function<absl::Status(api::MethodTable&, const std::string&)> operacoes;
  // Receiving a sale: the customer's data of the registry onto a document.
  std::function<void(::pedido::Pedido&, const ::person::Person&)> aplicaDadosDaPessoa;
  // The notes: the automatic emission of a document just closed and stored,
  // started in the background (never awaited, never failing the caller).
  std::function<void(const Context&, const ::pedido::Pedido&)> emiteNotasAutomaticas;
  // The notes: a product correction passed on to the documents' NF-e and
  // NFC-e, and whether this edition can pass it on (asked before the
  // documents change).
  std::function<absl::Status(const std::vector<std::string>& nfe,
                             const std::vector<std::string>& nfce)>
      podeCorrigirNotas;
  std::function<absl::Status(const Context&, const std::vector<std::string>& nfe,
                             const std::vector<std::string>& nfce,
                             const ::pedido::CorrecaoMovimentacaoRequest&)>
      corrigeNotas;
  // The notes: the scheduled run of the contracts' notes of every
  // organisation, as of the instant given.
  std::function<absl::Status(const Context&, absl::Time)> emiteNotasProgramadas;
};

// The company configuration of the organisation in a request (secrets
// included), joining the caller's transaction.
using LeitorDeConfiguracao = std::function<absl::StatusOr<::config::Config>(const Context&)>;

// Builds a part over the service it belongs to; the part keeps only a weak
// reference (the service owns what the part returns).
using MontaParte = std::function<Parte(std::weak_ptr<Service>)>;

// Everything a sales service is given when it is built. An absent client is
// a null object that refuses with our text, never a null pointer.
struct Dependencias {
  int Type = kTipoPedido;
  // The documents' CRUD server; null for a service of rules alone (nothing
  // stored, no hooks set).
  std::shared_ptr<crud::CrudServer> PedidoServer = nullptr;
  std::shared_ptr<FileManagerClient> fileManagerClient = nullptr;
  std::shared_ptr<ProductClient> productClient = nullptr;
  std::shared_ptr<SequencialClient> sequencialClient = nullptr;
  std::shared_ptr<PersonClient> personClient = nullptr;
  std::shared_ptr<ServicoClient> servicoClient = nullptr;
  std::shared_ptr<PaymentMethodClient> paymentMethodClient = nullptr;
  // The object types and brands of service orders (the import's names).
  std::shared_ptr<CadastrosDaOsClient> cadastrosDaOsClient = nullptr;
  std::shared_ptr<contas::ContasReceberServiceClient> contasReceberClient = nullptr;
  std::shared_ptr<contas::ContasPagarServiceClient> contasPagarClient = nullptr;
  // The registered price tables, the store-credit notes and the checkout's
  // transactions (clientes_financeiros.h); none (the terminal): a registered
  // table and a note are refused, no customer's table is looked up and no
  // transaction holds a payment's cancellation back.
  std::shared_ptr<TabelasDePrecoClient> tabelasDePreco = nullptr;
  std::shared_ptr<CartasDeCreditoClient> cartasDeCredito = nullptr;
  std::shared_ptr<TransacoesClient> transacoes = nullptr;
  // The registry the validation reads people from (active check, seller data).
  std::shared_ptr<CadastroDePessoas> cadastroDePessoas = nullptr;
  // The company configuration; none: every check that needs a configured
  // limit is off (see configuracao.h).
  LeitorDeConfiguracao configuracao = nullptr;
  // The user-group permission check; none: every permission key is refused.
  std::shared_ptr<const grupousuario::Service> permissoes = nullptr;
  // The approval service's store of Approval records; none (the terminal):
  // no approval is ever found granted or pending.
  std::shared_ptr<dao::Crud> liberacoes = nullptr;
  // The company's custom-field definitions; none (the terminal): a document
  // that brings custom-field values is refused, and the values a stored
  // document already carries are not checked again.
  std::shared_ptr<const customfields::Definicoes> camposPersonalizados = nullptr;
  // Steps of the write hooks owned by other rules (discounts, repurchase,
  // merging, commissions); each leaves the document as it is until plugged.
  std::shared_ptr<EtapasDaEscrita> etapasDaEscrita = nullptr;
  // The validated creation's steps before the parts wrap them.
  std::shared_ptr<EtapasDaCriacao> etapasDaCriacao = nullptr;
  // The public addresses of the links the documents carry (checkout,
  // confirmation, files); none: links without a host.
  std::shared_ptr<const app::EnderecosPublicos> enderecos = nullptr;
  // The documents' list hook (the counter's search on the terminal), set on
  // PedidoServer when the service is built; none: lists run as asked.
  std::function<absl::Status(Context&, ::pedido::ListPedidoRequest&)> antesDaLista = nullptr;
  // The seller visibility those lists apply, for the service's other reads of
  // many documents (the repurchase agenda); none: they read as asked.
  std::function<absl::Status(const Context&, ::Filter*)> visibilidadeDoVendedor = nullptr;
  // Parts built over the service by `Service::New`, in this order.
  std::vector<MontaParte> partes = {};
  // Other services that serve this instance's Create and Delete under their
  // own names ("mesas.MesasService"): their gateway calls are outside calls
  // too (a caller-given id checked, hard deletes refused).
  std::vector<std::string> servidoTambemPor = {};
  // What the event handlers need of later services (eventos.h); none: each
  // such step answers that it is not available.
  std::shared_ptr<const OperacoesDeEventos> eventos = nullptr;
  // Sending documents to customers (envio.h); each absent client refuses.
  ClientesDoEnvio envio = {};
  // The permission that renumbering asks for; empty: this service never
  // renumbers (the terminal).
  std::string permissaoRenumera = {};
  // The terminal's own number and pending sync state for a document the
  // service stores by itself, past the create hooks (a sale made from a
  // quote); none: such a document keeps what it carries.
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> numeraLocal = nullptr;
  // Marks the process's own internal and sync calls; empty: no call is
  // recognised as one.
  models::TokenInterno tokenInterno = {};
  // The bus the documents' events go to (the CRUD server's too, when the
  // service builds it); none: no event is published.
  std::shared_ptr<eventbus::Service> barramento = nullptr;
  // The company's follow-up stages (stage changes, the stage lock, the
  // public tracking); none: no stage is found and none is made.
  std::shared_ptr<EtapasClient> etapas = nullptr;
  // The program's one guarded outgoing client, which the webhooks of closed
  // and cancelled documents post through (15 s); none: each webhook fails.
  std::shared_ptr<const requests::Client> webhooks = nullptr;
  // The program's realtime feeds, where the screens' news are published
  // (payments, tables); none: nothing is published.
  std::shared_ptr<realtime::Feeds> tempoReal = nullptr;
  // A last check of each imported document that passed validation; its
  // error refuses the document with its message. None: no such check.
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> onImportParse = nullptr;
};

// The sales-document service: the document kind it serves, the CRUD server it
// answers Create/Update/Delete/Get/List with, the clients of its neighbours,
// and the parts other packages add. Everything is fixed when it is built.
class Service {
 public:
  // A service of rules alone: the given clients, no parts, no hooks on the
  // server (for the in-memory rules and their tests).
  explicit Service(Dependencias d = {});
  // The service with its parts built and its input, output and create hooks
  // set on d.PedidoServer (when given).
  static std::shared_ptr<Service> New(Dependencias d);

  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const int Type;
  const std::shared_ptr<crud::CrudServer> PedidoServer;
  const std::shared_ptr<FileManagerClient> fileManagerClient;
  const std::shared_ptr<ProductClient> productClient;
  const std::shared_ptr<SequencialClient> sequencialClient;
  const std::shared_ptr<PersonClient> personClient;
  const std::shared_ptr<ServicoClient> servicoClient;
  const std::shared_ptr<PaymentMethodClient> paymentMethodClient;
  const std::shared_ptr<CadastrosDaOsClient> cadastrosDaOsClient;
  const std::shared_ptr<contas::ContasReceberServiceClient> contasReceberClient;
  const std::shared_ptr<contas::ContasPagarServiceClient> contasPagarClient;
  const std::shared_ptr<TabelasDePrecoClient> tabelasDePreco;    // never null
  const std::shared_ptr<CartasDeCreditoClient> cartasDeCredito;  // never null
  const std::shared_ptr<TransacoesClient> transacoes;            // never null
  const std::shared_ptr<CadastroDePessoas> cadastroDePessoas;
  const LeitorDeConfiguracao configuracao;
  const std::shared_ptr<const grupousuario::Service> permissoes;
  const std::shared_ptr<dao::Crud> liberacoes;
  const std::shared_ptr<const customfields::Definicoes> camposPersonalizados;
  const std::shared_ptr<const OperacoesDeEventos> eventos;
  const ClientesDoEnvio envio;
  const std::string PermissaoRenumera;
  const std::shared_ptr<const app::EnderecosPublicos> enderecos;
  const std::function<absl::Status(const Context&, ::pedido::Pedido&)> numeraLocal;
  const models::TokenInterno tokenInterno;
  const std::shared_ptr<eventbus::Service> barramento;
  const std::shared_ptr<realtime::Feeds> tempoReal;
  const std::shared_ptr<EtapasClient> etapas;  // never null
  const std::shared_ptr<const requests::Client> webhooks;
  const std::function<absl::Status(const Context&, ::Filter*)> visibilidadeDoVendedor;
  const std::function<absl::Status(const Context&, ::pedido::Pedido&)> OnImportParse;

  // The validated creation's steps, the parts' in front.
  EtapasDaCriacao& Criacao() const { return *etapasDaCriacao_; }
  // The write hooks' steps: the parts' in front of the given ones (never null).
  EtapasDaEscrita& Escrita() const { return *etapasDaEscrita_; }
  // The parts' hooks. Without a part that provides it, the closing refuses
  // with `kFechamentoIndisponivel`, the payments taken back with
  // `kCancelamentoPagamentoIndisponivel`; check `NotasDisponiveis` before
  // the fiscal step.
  absl::Status FechaVenda(const Context& ctx, ::pedido::Pedido& doc) const;
  bool EstornoNaExclusaoDisponivel() const {
    return static_cast<bool>(estornaPagamentosNaExclusao_);
  }
  absl::Status EstornaPagamentosNaExclusao(const Context& ctx, ::pedido::Pedido& doc) const;
  bool NotasDisponiveis() const { return static_cast<bool>(cancelaNotasDoPedido_); }
  absl::Status CancelaNotasDoPedido(const Context& ctx, ::pedido::Pedido& doc,
                                    std::string_view motivo) const;
  // The product correction's notes (NF-e ids, NFC-e ids): whether they can
  // be corrected here, then the correction; without a part that provides
  // it, FailedPrecondition `kNotaSoNaNuvem`.
  absl::Status PodeCorrigirNotas(const std::vector<std::string>& nfe,
                                 const std::vector<std::string>& nfce) const;
  absl::Status CorrigeNotas(const Context& ctx, const std::vector<std::string>& nfe,
                            const std::vector<std::string>& nfce,
                            const ::pedido::CorrecaoMovimentacaoRequest& req) const;
  // The scheduled emission of the contracts' notes of every organisation;
  // without a part that provides it, FailedPrecondition.
  absl::Status EmiteNotasProgramadas(const Context& ctx, absl::Time agora) const;
  // Starts the automatic emission of a document just closed and stored;
  // nothing without a part that provides it.
  void EmiteNotasAutomaticas(const Context& ctx, const ::pedido::Pedido& doc) const;
  // The customer's registry data onto doc; false when no part provides it.
  bool AplicaDadosDaPessoa(::pedido::Pedido& doc, const ::person::Person& pessoa) const;
  // Registers the parts' operations on table under svc ("/<service>/").
  absl::Status RegistraOperacoesDasPartes(api::MethodTable& table, const std::string& svc) const;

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

 private:
  // Both are set while the service is built, by the parts that wrap them.
  std::shared_ptr<EtapasDaCriacao> etapasDaCriacao_;
  std::shared_ptr<EtapasDaEscrita> etapasDaEscrita_;
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> fechaVenda_;
  std::function<absl::Status(const Context&, ::pedido::Pedido&)> estornaPagamentosNaExclusao_;
  std::function<absl::Status(const Context&, ::pedido::Pedido&, std::string_view)>
      cancelaNotasDoPedido_;
  std::vector<std::function<absl::Status(api::MethodTable&, const std::string&)>> operacoes_;
  std::function<void(::pedido::Pedido&, const ::person::Person&)> aplicaDadosDaPessoa_;
  std::function<void(const Context&, const ::pedido::Pedido&)> emiteNotasAutomaticas_;
  std::function<absl::Status(const std::vector<std::string>&, const std::vector<std::string>&)>
      podeCorrigirNotas_;
  std::function<absl::Status(const Context&, const std::vector<std::string>&,
                             const std::vector<std::string>&,
                             const ::pedido::CorrecaoMovimentacaoRequest&)>
      corrigeNotas_;
  std::function<absl::Status(const Context&, absl::Time)> emiteNotasProgramadas_;
};

// Creation data of a new document: creation and registration time, then the
// seller from the logged user.
absl::Status DadosDeCriacao(Service& s, const Context& ctx, ::pedido::Pedido& doc);
absl::Status SetVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// Refreshes the seller's names, commission and discount limit from the
// people registry.
absl::Status EnsureDadosVendedor(Service& s, const Context& ctx, ::pedido::Pedido& doc);
// The request's user (id, full name), empty when the request carries none.
std::pair<std::string, std::string> UsuarioDoPedido(const Context& ctx);
// Copies of a line moving into another document: new id, times and user.
::pedido::Produto CopiaProduto(const Context& ctx, const ::pedido::Produto& linha);
::pedido::Servico CopiaServico(const Context& ctx, const ::pedido::Servico& linha);
// Serials chosen for the quote's lines go to the lines copied from them, by position.
void AplicaSeriaisConversaoOrcamento(
    google::protobuf::RepeatedPtrField<::pedido::Produto>* novas,
    const google::protobuf::RepeatedPtrField<::pedido::Produto>& do_orcamento,
    const google::protobuf::RepeatedPtrField<::pedido::OrcamentoItemSerial>& seriais);

// An event carrying the document to the service's bus; it goes out after
// the commit, and only when something listens.
void PublicaPedido(Service& s, const Context& ctx, const std::string& evento,
                   const ::pedido::Pedido& doc);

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

}  // namespace dv::pedido
