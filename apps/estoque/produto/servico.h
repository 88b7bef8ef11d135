// The cloud's product and stock service: the product CRUD server and the
// stock operations beside it — posting lists of movements (balances per
// stock, batches, serial numbers, variation parents), the inventory
// adjustment, the correction of movement records, the movement listing, the
// latest movement of each product and the stock of the same product in the
// other companies of a group.
//
// Cloud-only: the terminal links none of it (its product routes are the
// local lookups). Every posting reads its products for update inside one
// store transaction, so two requests that move one product run one after the
// other; batch and serial-number changes go to their own services only once
// the whole list passed and the products are saved, and are undone when a
// later step fails.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/movimento/movimentoestoque.pb.h"
#include "apps/estoque/produto/balanca.h"
#include "apps/estoque/produto/catalogo.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/grupousuario/grupo_empresas.h"
#include "base/context.h"
#include "dao/crud.h"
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
// balance-movement mark keeps each product's stored `estoques`, read for
// update in the write's own transaction, so a posting committed meanwhile is
// never undone by a catalogue edit, and a new product starts without any;
// a write with the mark is passed on.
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
  crud::Options opcoes;
};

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

  Dependencias d_;
  std::shared_ptr<dao::Crud> produtos_;
  ProdutoServer server_;
};

// The snapshot of a parent's variations from its children, in their order.
void AplicaVariacoes(::produto::Produto& pai, const std::vector<const ::produto::Produto*>& filhos);

}  // namespace dv::produto
