#include "apps/pdv/vendas_locais.h"

#include "apps/pdv/contas_locais.h"
#include "apps/pdv/sequencial_local.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"

namespace dv::pdv {
namespace {

class PessoasLocais : public pedido::PersonClient {
 public:
  explicit PessoasLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}

  absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                              const ::person::ListRequest& req) override {
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const ::person::ListResponse&>(**r);
  }
  absl::StatusOr<::person::GetResponse> Get(const Context& ctx,
                                            const ::person::GetRequest& req) override {
    auto r = s_->Get(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const ::person::GetResponse&>(**r);
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class ProdutosLocais : public pedido::ProductClient {
 public:
  explicit ProdutosLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}

  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context& ctx, const ::produto::ListProdutoRequest& req) override {
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const ::produto::ListProdutoResponse&>(**r);
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return ::produto::AddMovimentacaoEstoqueResponse();
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req) override {
    return DadosAdicionaisDeProdutos(*s_, ctx, req);
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class FormasDePagamentoLocais : public pedido::PaymentMethodClient {
 public:
  explicit FormasDePagamentoLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const ::PaymentMethod::ListPaymentMethodResponse&>(**r);
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class NumeracaoLocal : public pedido::SequencialClient {
 public:
  explicit NumeracaoLocal(std::shared_ptr<sequencial::SequencialServiceClient> s)
      : s_(std::move(s)) {}
  absl::StatusOr<int32_t> GetNext(const Context& ctx, const std::string& key) override {
    ::sequencial::GetNextRequest req;
    req.set_id(key);
    // The terminal's own counters: the sale written next syncs its number.
    auto* local = dynamic_cast<SequencialLocal*>(s_.get());
    auto r = local != nullptr ? local->GetNextForTheDocument(ctx, req) : s_->GetNext(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<int32_t>(r->number());
  }

 private:
  std::shared_ptr<sequencial::SequencialServiceClient> s_;
};

// The synced people registry, read by id through its local server.
class CadastroDePessoasLocal : public pedido::CadastroDePessoas {
 public:
  explicit CadastroDePessoasLocal(std::shared_ptr<crud::CrudServer> pessoas)
      : pessoas_(std::move(pessoas)) {}
  absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) override {
    ::person::GetRequest r;
    r.set_id(id);
    auto resp = pessoas_->Get(ctx, r);
    if (!resp.ok()) return resp.status();
    const auto& g = static_cast<const ::person::GetResponse&>(**resp);
    if (!g.has_person() || g.person().id().empty())
      return absl::NotFoundError("pessoa não encontrada");
    return g.person();
  }

 private:
  std::shared_ptr<crud::CrudServer> pessoas_;
};

class EtapasLocais : public pedido::EtapasClient {
 public:
  explicit EtapasLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(
      const Context& ctx, std::string_view tipo) override {
    ::acompanhamento::ListRequest req;
    req.set_type(std::string(tipo));
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::acompanhamento::ListResponse&>(**r);
    return std::vector<::acompanhamento::Acompanhamento>(lista.acompanhamento_list().begin(),
                                                         lista.acompanhamento_list().end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class ImpressorasLocais : public pedido::ImpressorasClient {
 public:
  explicit ImpressorasLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::impressora::Impressora>> List(const Context& ctx) override {
    auto r = s_->List(ctx, ::impressora::ListImpressoraRequest());
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::impressora::ListImpressoraResponse&>(**r);
    return std::vector<::impressora::Impressora>(lista.impressoralist().begin(),
                                                 lista.impressoralist().end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class CategoriasLocais : public pedido::CategoriasClient {
 public:
  explicit CategoriasLocais(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::Categoria>> List(const Context& ctx,
                                                const std::vector<std::string>& ids) override {
    ::ListCategoriaRequest req;
    for (const auto& id : ids) req.add_ids(id);
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::ListCategoriaResponse&>(**r);
    return std::vector<::Categoria>(lista.categorialist().begin(), lista.categorialist().end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

}  // namespace

std::shared_ptr<pedido::EtapasClient> EtapasDoCadastro(
    std::shared_ptr<crud::CrudServer> acompanhamentos) {
  if (acompanhamentos == nullptr) return std::make_shared<pedido::SemEtapasClient>();
  return std::make_shared<EtapasLocais>(std::move(acompanhamentos));
}

std::shared_ptr<pedido::ImpressorasClient> ImpressorasDoCadastro(
    std::shared_ptr<crud::CrudServer> impressoras) {
  if (impressoras == nullptr) return std::make_shared<pedido::SemImpressorasClient>();
  return std::make_shared<ImpressorasLocais>(std::move(impressoras));
}

std::shared_ptr<pedido::CategoriasClient> CategoriasDoCadastro(
    std::shared_ptr<crud::CrudServer> categorias) {
  if (categorias == nullptr) return std::make_shared<pedido::SemCategoriasClient>();
  return std::make_shared<CategoriasLocais>(std::move(categorias));
}

std::shared_ptr<pedido::PersonClient> PessoasDoCadastro(std::shared_ptr<crud::CrudServer> pessoas) {
  if (pessoas == nullptr) return std::make_shared<pedido::SemPersonClient>();
  return std::make_shared<PessoasLocais>(std::move(pessoas));
}

std::shared_ptr<pedido::ProductClient> ProdutosDoCadastro(
    std::shared_ptr<crud::CrudServer> produtos) {
  if (produtos == nullptr) return std::make_shared<pedido::SemProductClient>();
  return std::make_shared<ProdutosLocais>(std::move(produtos));
}

std::shared_ptr<pedido::PaymentMethodClient> FormasDePagamentoDoCadastro(
    std::shared_ptr<crud::CrudServer> formas) {
  if (formas == nullptr) return std::make_shared<pedido::SemPaymentMethodClient>();
  return std::make_shared<FormasDePagamentoLocais>(std::move(formas));
}

std::shared_ptr<pedido::SequencialClient> NumeracaoDoCaixa(
    std::shared_ptr<sequencial::SequencialServiceClient> sequencial) {
  if (sequencial == nullptr) return std::make_shared<pedido::SemSequencialClient>();
  return std::make_shared<NumeracaoLocal>(std::move(sequencial));
}

void PreencheClientesDasVendas(pedido::Dependencias& d, const ClientesLocais& cadastros,
                               std::shared_ptr<sequencial::SequencialServiceClient> sequencial) {
  if (cadastros.Pessoa)
    d.cadastroDePessoas = std::make_shared<CadastroDePessoasLocal>(cadastros.Pessoa);
  d.personClient = PessoasDoCadastro(cadastros.Pessoa);
  d.productClient = ProdutosDoCadastro(cadastros.Produto);
  d.paymentMethodClient = FormasDePagamentoDoCadastro(cadastros.FormaPagamento);
  d.contasReceberClient = cadastros.ContasReceber;
  d.contasPagarClient = cadastros.ContasPagar;
  d.sequencialClient = NumeracaoDoCaixa(std::move(sequencial));
}

void PreencheClientesDasVendas(pedido::EdicaoDasVendas& e, const ClientesLocais& cadastros,
                               std::shared_ptr<sequencial::SequencialServiceClient> sequencial) {
  if (cadastros.Pessoa)
    e.cadastroDePessoas = std::make_shared<CadastroDePessoasLocal>(cadastros.Pessoa);
  e.pessoas = PessoasDoCadastro(cadastros.Pessoa);
  e.produtos = ProdutosDoCadastro(cadastros.Produto);
  e.formasDePagamento = FormasDePagamentoDoCadastro(cadastros.FormaPagamento);
  e.contasReceber = cadastros.ContasReceber;
  e.contasPagar = cadastros.ContasPagar;
  e.sequencias = NumeracaoDoCaixa(std::move(sequencial));
}

}  // namespace dv::pdv
