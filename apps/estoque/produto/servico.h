// The cloud's product and stock service: the product CRUD server, the
// catalogue's bulk operations and media, and the stock operations beside
// it — posting lists of movements (balances per stock, batches, serial
// numbers, variation parents), the inventory adjustment, the correction of
// movement records, the movement listing, the latest movement of each
// product and the stock of the same product in the other companies of a
// group.
//
// Cloud-only: the terminal links none of it (its product routes are the
// local lookups). Every posting reads its products for update inside one
// store transaction, so two requests that move one product run one after the
// other; batch and serial-number changes go to their own services only once
// the whole list passed and the products are saved, and are undone when a
// later step fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/fabricante/fabricante.pb.h"
#include "apps/estoque/movimento/movimentoestoque.pb.h"
#include "apps/estoque/produto/balanca.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/precos.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/trava.h"
#include "models/token_interno.h"
#include "pb/apps/estoque/batch/batch_server.h"
#include "pb/apps/estoque/produto/produto_server.h"
#include "pb/apps/estoque/serial/serial_server.h"

namespace dv::produto {

inline constexpr char kColecaoProduto[] = "produto";
inline constexpr char kColecaoMovimento[] = "estoque_movimento";
inline constexpr char kOrigemAjuste[] = "Aju. Estoque";
inline constexpr char kEstoqueAjustado[] = "Estoque ajustado com sucesso";
inline constexpr char kSemServicoDeOrgs[] = "serviço de organizações não iniciado";
inline constexpr char kSemServicoDeProdutos[] = "serviço de produtos não inicializado";
// The default page of the movement listing.
inline constexpr int64_t kLimiteDaListagem = 50;
// The children read per page by the refresh of variation parents.
inline constexpr int64_t kFilhosPorPagina = 1000;
// A component's new cost reaches this many levels of sheets, and at most
// this many products that use it per level.
inline constexpr int kNiveisDeFicha = 3;
inline constexpr int64_t kFichasPorInsumo = 500;

// ---- the balance-movement mark ------------------------------------------------

// Marks product writes made with ctx as balance movements: only such a write
// changes the stored `estoques` of a product (see NewStoreDeProdutos).
Context ComMovimentoDeSaldo(const Context& ctx);
bool MovimentoDeSaldo(const Context& ctx);

// The product store of the service over `store`: a write without the
// balance-movement mark keeps each product's stored `estoques` (and a
// parent's `variations` and total), read for update in the write's own
// transaction, so a posting committed meanwhile is never undone by a
// catalogue edit, and a new product starts without any; a write with the
// mark is passed on.
std::shared_ptr<dao::Crud> NewStoreDeProdutos(std::shared_ptr<dao::Crud> store);

// ---- neighbours, as narrow interfaces ----------------------------------------

class ClienteDeLotes {
 public:
  virtual ~ClienteDeLotes() = default;
  // Not found when there is no batch with the id.
  virtual absl::StatusOr<::batch::Batch> Get(const Context& ctx, const std::string& id) = 0;
  virtual absl::Status Update(const Context& ctx, const ::batch::Batch& lote) = 0;
};

class ClienteDeSeriais {
 public:
  virtual ~ClienteDeSeriais() = default;
  // Not found when there is no serial number with the id.
  virtual absl::StatusOr<::serial::Serial> Get(const Context& ctx, const std::string& id) = 0;
  virtual absl::StatusOr<std::vector<::serial::Serial>> List(
      const Context& ctx, const ::serial::ListSerialRequest& req) = 0;
  virtual absl::StatusOr<::serial::Serial> Create(const Context& ctx,
                                                  const ::serial::Serial& s) = 0;
  virtual absl::Status Update(const Context& ctx, const ::serial::Serial& s) = 0;
  // Removes a serial number this service created (the undo of a failed
  // posting).
  virtual absl::Status Delete(const Context& ctx, const std::string& id) = 0;
};

// The catalogue around the products: categories and manufacturers (read
// and created in one batch) and the tax rules (read only).
template <typename Registro>
class ClienteDeCadastro {
 public:
  virtual ~ClienteDeCadastro() = default;
  virtual absl::StatusOr<std::vector<Registro>> List(const Context& ctx, const ::Filter& f) = 0;
  // The records as created, in the order given.
  virtual absl::StatusOr<std::vector<Registro>> BatchCreate(const Context& ctx,
                                                            const std::vector<Registro>& novos) = 0;
};
using ClienteDeCategorias = ClienteDeCadastro<::Categoria>;
using ClienteDeFabricantes = ClienteDeCadastro<::fabricante::Fabricante>;

class ClienteDeTributacoes {
 public:
  virtual ~ClienteDeTributacoes() = default;
  virtual absl::StatusOr<std::vector<::tributacao::Tributacao>> List(const Context& ctx,
                                                                     const ::Filter& f) = 0;
};

// The file manager, for the stored files of removed uploads.
class ClienteDeArquivos {
 public:
  virtual ~ClienteDeArquivos() = default;
  // Not found when no file has the id.
  virtual absl::Status Delete(const Context& ctx, const std::string& id) = 0;
  // The ids of the files the filter gives, in the manager's order.
  virtual absl::StatusOr<std::vector<std::string>> List(const Context& ctx, const ::Filter& f) = 0;
};

// The neighbours in process, over their CRUD servers (hooks and store).
std::shared_ptr<ClienteDeLotes> LotesDoServidor(batch::BatchServer lotes);
std::shared_ptr<ClienteDeSeriais> SeriaisDoServidor(serial::SerialServer seriais);

// The latest movement of each product created up to a moment, in the
// dialect of the movement store: one small query each for PostgreSQL
// (DISTINCT ON) and SQLite (a window query), one answer.
class UltimasMovimentacoes {
 public:
  virtual ~UltimasMovimentacoes() = default;
  // Ordered by product id.
  virtual absl::StatusOr<std::vector<::movimentoestoque::MovimentoEstoque>> Ate(const Context& ctx,
                                                                                absl::Time ate) = 0;
};
std::shared_ptr<UltimasMovimentacoes> UltimasNoPostgres(std::shared_ptr<dao::Crud> movimentos,
                                                        std::string colecao);
std::shared_ptr<UltimasMovimentacoes> UltimasNoSqlite(std::shared_ptr<dao::Crud> movimentos,
                                                      std::string colecao);

// An update of records, as the audit trail keeps it.
struct RegistroDeAuditoria {
  std::string descricao;
  std::string detalhe;
  std::string origem;
  std::string modulo;
};

struct Dependencias {
  // The products, as stored (the service wraps it with NewStoreDeProdutos).
  std::shared_ptr<dao::Crud> produtos;
  // The movement records.
  std::shared_ptr<dao::Crud> movimentos;
  std::shared_ptr<ClienteDeLotes> lotes;
  std::shared_ptr<ClienteDeSeriais> seriais;
  // The latest movement per product (in the movement store's dialect).
  std::shared_ptr<UltimasMovimentacoes> ultimas;
  // The request company's configuration; a failure counts as none.
  std::function<absl::StatusOr<::config::Config>(const Context&)> configuracao;
  // Groups and memberships; none: a company in a group gets
  // kSemServicoDeOrgs.
  std::shared_ptr<const grupoempresas::ServicoDeOrgs> orgs;
  // The user-group check of the scale file's permission.
  ChecaPermissao checaPermissao;
  // Tells the terminals' uploads (the synchronisation mark).
  models::TokenInterno tokenInterno;
  // The shared catalogue of product photos; none: no catalogue photo.
  std::shared_ptr<const FotosDoCatalogo> fotos;
  // Categories (the tax rule of a product without its own, the additional
  // data, the creation by name) and manufacturers; none: categories give no
  // tax rule, and the operations that need them fail.
  std::shared_ptr<ClienteDeCategorias> categorias;
  std::shared_ptr<ClienteDeFabricantes> fabricantes;
  // The tax rules; none: repricing that needs a rule fails.
  std::shared_ptr<ClienteDeTributacoes> tributacoes;
  // The stored files of uploads; none: removing an upload removes no file.
  std::shared_ptr<ClienteDeArquivos> arquivos;
  // Hands an update to the audit trail, which records it in the
  // background; none: not recorded.
  std::function<void(const Context&, RegistroDeAuditoria)> auditoria;
  // The copy of saved products into the other companies of the group;
  // none: nothing to copy.
  std::function<absl::Status(const Context&, const std::vector<const ::produto::Produto*>&)>
      sincroniza;
  crud::Options opcoes;
};

inline constexpr char kPermissaoAltera[] = "estoque.produto.altera";
// The origin of the stock movements of an accepted incoming note.
inline constexpr char kOrigemNotaDeEntrada[] = "NF de Entrada";
// Lists of these operations ask for this many records at once.
inline constexpr int64_t kLimiteDosLotes = 100000;

class ServicoProduto {
 public:
  static absl::StatusOr<std::shared_ptr<ServicoProduto>> New(Dependencias d);

  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) const;
  absl::StatusOr<::produto::AjustarEstoqueResponse> AjustarEstoque(
      const Context& ctx, const ::produto::AjustarEstoqueRequest& req) const;
  absl::StatusOr<::produto::CorrecaoMovimentacaoResponse> CorrecaoMovimentacao(
      const Context& ctx, const ::produto::CorrecaoMovimentacaoRequest& req) const;
  absl::StatusOr<::produto::GetMovimentacaoEstoqueResponse> GetMovimentacaoEstoque(
      const Context& ctx, const ::produto::GetMovimentacaoEstoqueRequest& req) const;
  absl::StatusOr<::produto::GetEstoqueGrupoResponse> GetEstoqueGrupo(
      const Context& ctx, const ::produto::GetEstoqueGrupoRequest& req) const;
  absl::StatusOr<::produto::GerarArquivoBalancaResponse> GerarArquivoBalanca(
      const Context& ctx, const ::produto::GerarArquivoBalancaRequest& req) const;
  // The joint change of a selection of products, recorded in the audit
  // trail; the selected products keep their stored balances.
  absl::StatusOr<::produto::AlteracoesConjuntasResponse> ExecutarAlteracoesConjuntas(
      const Context& ctx, const ::produto::AlteracoesConjuntasRequest& req) const;
  // A new product from another: the catalogue data, new ids, no codes, no
  // stock, created through the server's hooks.
  absl::StatusOr<::produto::CloneProdutoResponse> Clone(
      const Context& ctx, const ::produto::CloneProdutoRequest& req) const;
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req) const;
  // A product's media; each stores the whole record once (balances kept).
  absl::StatusOr<::produto::AddMediaResponse> AddMedia(const Context& ctx,
                                                       const ::produto::AddMediaRequest& req) const;
  absl::StatusOr<::produto::UpdateMediaResponse> UpdateMedia(
      const Context& ctx, const ::produto::UpdateMediaRequest& req) const;
  absl::StatusOr<::produto::DeleteMediaResponse> DeleteMedia(
      const Context& ctx, const ::produto::DeleteMediaRequest& req) const;

  // Repricing of a selection in place (nothing stored): the names of the
  // products it could not price.
  absl::StatusOr<std::vector<std::string>> AplicaReprecificacao(
      const Context& ctx, std::vector<::produto::Produto>& produtos,
      const ::produto::ReprecificacaoConjunta* req) const;
  // The company's default margins (taxes and the instalment and wholesale
  // defaults 0); without configuration all 0.
  absl::StatusOr<ParametrosDeVenda> ParametrosDeVendaDaEmpresa(const Context& ctx) const;
  // The ICMS and IPI rates of each product's tax rule (its own, else its
  // category's, else the company's), by product id; a product without a
  // rule found has no entry.
  absl::StatusOr<std::map<std::string, Aliquotas>> AliquotasPorProduto(
      const Context& ctx, const std::vector<::produto::Produto>& produtos) const;

  // For the import: manufacturers and categories by normalised name, the
  // missing ones created in one batch each. `ncms` (may be null) gives a new
  // category its NCM by normalised name.
  absl::StatusOr<std::map<std::string, ::fabricante::Fabricante>> CadastraFabricantes(
      const Context& ctx, const std::vector<std::string>& nomes) const;
  absl::StatusOr<std::map<std::string, ::Categoria>> CadastraCategorias(
      const Context& ctx, const std::vector<std::string>& nomes,
      const std::map<std::string, std::string>* ncms) const;
  // Products by code or barcode (inactive and deleted ones too), and by
  // name (inactive too).
  absl::StatusOr<std::vector<::produto::Produto>> FindByCodigos(
      const Context& ctx, const std::vector<std::string>& codigos,
      const std::vector<std::string>& codigosDeBarra) const;
  absl::StatusOr<std::vector<::produto::Produto>> FindByNomes(
      const Context& ctx, const std::vector<std::string>& nomes) const;
  // After an import: the sheets follow each stored product whose cost for
  // sheets changed from `antes` (CustoPorProduto taken before it).
  void PropagaCustoDosImportados(const Context& ctx,
                                 const std::vector<::produto::Produto>& gravados,
                                 const std::map<std::string, double>& antes) const;

  // Each product's latest movement created up to the end of `dia` (business
  // zone).
  absl::StatusOr<std::vector<::movimentoestoque::MovimentoEstoque>> UltimaMovimentacaoPorProduto(
      const Context& ctx, absl::Time dia) const;

  // Posts movs (changed in place: "PADRAO" for an empty stock) on the
  // products read for update in ctx's transaction, saves the products and
  // refreshes the variation parents; the records come back in input order,
  // not stored. Batch and serial-number writes are collected in `pendentes`.
  struct Pendentes;
  absl::StatusOr<std::vector<::movimentoestoque::MovimentoEstoque>> Posta(
      const Context& ctx, std::vector<::produto::InputMovimentoEstoque>& movs, bool fracionavel,
      Pendentes& pendentes) const;
  // Puts a component's new cost (a posting changed it) into the sheets that
  // use it, three levels deep, when the company propagates costs. Never
  // fails its caller: a failure is logged and stops it.
  void PropagaCustoNasFichas(const Context& ctx, const ::produto::Produto& p) const;
  // Rebuilds the variation snapshot of the parents and saves them.
  absl::Status AtualizaPais(const Context& ctx, const std::set<std::string>& pais) const;

  const ProdutoServer& server() const { return server_; }
  const std::shared_ptr<dao::Crud>& produtos() const { return produtos_; }

  // The module: the CRUD routes, the stock routes, the scale file; every
  // other operation of the schema answers not implemented.
  app::App GetApp(std::shared_ptr<ServicoProduto> self) const;

 private:
  ServicoProduto(Dependencias d, std::shared_ptr<dao::Crud> produtos, ProdutoServer server);

  // Posts in one transaction of the product store, then writes the batches
  // and serial numbers; a failure of those undoes the posting's writes to
  // them and the transaction.
  absl::StatusOr<std::vector<::movimentoestoque::MovimentoEstoque>> PostaEGrava(
      const Context& ctx, std::vector<::produto::InputMovimentoEstoque> movs,
      bool fracionavel) const;
  // After a posting inside its transaction: the batch and serial-number
  // writes, then the movement records; a failure undoes the writes.
  absl::Status Conclui(const Context& tx, Pendentes& pendentes,
                       const std::vector<::movimentoestoque::MovimentoEstoque>& registros) const;
  // Undoes the writes made so far for a posting, inside its transaction,
  // and gives back the failure.
  absl::Status Desfeito(const Context& tx, Pendentes& pendentes, absl::Status falha) const;
  bool Sincronizado(const Context& ctx) const;
  bool PropagaCustoLigado(const Context& ctx) const;
  void PropagaCusto(const Context& ctx, const std::string& componente, int profundidade,
                    double custo) const;
  bool BloqueiaNegativoNaEmpresa(const Context& ctx) const;
  // The media operations' read (derived fields left out), their whole-record
  // store (balances kept) and the removal of an upload's stored file.
  absl::Status GravaProduto(const Context& ctx, const ::produto::Produto& p) const;
  absl::Status RemoveArquivo(const Context& ctx, const ::produto::ProductMedia& m) const;
  struct ProdutoTravado {
    dao::RegistroTravado registro;
    ::produto::Produto produto;
  };
  absl::StatusOr<ProdutoTravado> LeParaMidia(const Context& ctx, const std::string& id) const;
  // The list's criteria that read the movements: products with or without
  // movements, with or without an entry of an incoming note.
  absl::Status FiltroDosMovimentos(const Context& ctx, ::produto::ListProdutoRequest& req) const;

  Dependencias d_;
  std::shared_ptr<dao::Crud> produtos_;
  ProdutoServer server_;
};

// The product list's own selections as conditions of its filter: product
// codes or barcodes (the request's two lists of each; either kind matches),
// names, reference code, categories, manufacturer, units, situation, parent,
// creation and change dates, cost, cash and instalment prices and stock
// quantity (a bound of 0 is none; one that is no number is refused), the
// balance criteria the product tells (in stock, out of stock, negative, not
// zero), without raw materials; variations hidden from the product search
// only when asked for or looked up by a barcode (a search text of digits).
// Deleted products stay out whatever the request says: only the service's
// own searches ask for them.
absl::Status FiltroDaLista(::produto::ListProdutoRequest& req);

// The cost each product brings into sheets, by id (taken before an import).
std::map<std::string, double> CustoPorProduto(const std::vector<::produto::Produto>& produtos);

// The snapshot of a parent's variations from its children, in their order.
void AplicaVariacoes(::produto::Produto& pai, const std::vector<const ::produto::Produto*>& filhos);

}  // namespace dv::produto
