#include "tools/cloudhost/estoque.h"

#include "apps/config/service.h"
#include "apps/grupousuario/permissao.h"
#include "dao/postgres/pgdatabase.h"
#include "grpc/status_errors.h"

namespace dv::cloudhost {
namespace {

// The record a line built, as the sales documents reach it in process.
class ProdutosDoServico final : public pedido::ProductClient {
 public:
  explicit ProdutosDoServico(const std::shared_ptr<produto::ServicoProduto>* servico)
      : servico_(servico) {}

  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context& ctx, const ::produto::ListProdutoRequest& req) override {
    auto s = Servico();
    if (!s.ok()) return s.status();
    return (*s)->server().List(ctx, req);
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) override {
    auto s = Servico();
    if (!s.ok()) return s.status();
    return (*s)->AddMovimentacaoEstoque(ctx, req);
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return absl::UnimplementedError("method GetProductsAdditionalData not implemented");
  }

 private:
  absl::StatusOr<const produto::ServicoProduto*> Servico() const {
    if (*servico_ == nullptr) {
      return grpcutil::ErrorFailedPrecondition(produto::kSemServicoDeProdutos);
    }
    return servico_->get();
  }

  const std::shared_ptr<produto::ServicoProduto>* servico_;
};

}  // namespace

absl::StatusOr<std::shared_ptr<produto::ServicoProduto>> ServicoDeProdutos(Ambiente& a) {
  auto lotes =
      batch::NewBatchServer(a.store(batch::kColecaoBatch, ::batch::Batch::default_instance()));
  if (!lotes.ok()) return lotes.status();
  auto seriais = serial::NewSerialServer(
      a.store(serial::kColecaoSerial, ::serial::Serial::default_instance()));
  if (!seriais.ok()) return seriais.status();
  produto::Dependencias d;
  d.produtos = a.store(produto::kColecaoProduto, ::produto::Produto::default_instance());
  d.movimentos =
      a.store(produto::kColecaoMovimento, ::movimentoestoque::MovimentoEstoque::default_instance());
  d.lotes = produto::LotesDoServidor(*lotes);
  d.seriais = produto::SeriaisDoServidor(*seriais);
  // The movement store's own dialect.
  if (dynamic_cast<dao::postgres::PgDatabase*>(d.movimentos.get()) != nullptr) {
    d.ultimas = produto::UltimasNoPostgres(d.movimentos, produto::kColecaoMovimento);
  } else {
    d.ultimas = produto::UltimasNoSqlite(d.movimentos, produto::kColecaoMovimento);
  }
  d.configuracao = [cfg = a.configuracao](const Context& ctx) { return cfg->Le(ctx); };
  d.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  // The host serves no company groups: a company in one gets the missing
  // organisation service's error, one in none an empty answer.
  d.tokenInterno = a.token_interno;
  auto s = produto::ServicoProduto::New(std::move(d));
  if (!s.ok()) return s.status();
  a.produtos = *s;
  return s;
}

std::shared_ptr<pedido::ProductClient> ClienteDeProdutos(const Ambiente& a) {
  return std::make_shared<ProdutosDoServico>(&a.produtos);
}

}  // namespace dv::cloudhost
