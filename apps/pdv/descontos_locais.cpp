#include "apps/pdv/descontos_locais.h"

#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "apps/person/person.pb.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::pdv {
namespace {

std::string IdDoTexto(const std::string& texto) {
  auto j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_object() && j.contains("id") && j["id"].is_string()) return j["id"];
  return "";
}

class PessoasDoCaixa final : public desconto::PessoaClient {
 public:
  explicit PessoasDoCaixa(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) const override {
    ::person::GetRequest req;
    req.set_id(id);
    auto r = s_->Get(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const ::person::GetResponse&>(**r).person();
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class ProdutosDoCaixa final : public desconto::ProdutoClient {
 public:
  explicit ProdutosDoCaixa(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const std::vector<std::string>& ids) const override {
    ::produto::GetProductsAdditionalDataRequest req;
    for (const auto& id : ids) req.add_product_ids(id);
    return DadosAdicionaisDeProdutos(*s_, ctx, req);
  }
  absl::StatusOr<std::vector<::produto::Produto>> ListaPorIds(
      const Context& ctx, const std::vector<std::string>& ids) const override {
    ::produto::ListProdutoRequest req;
    for (const auto& id : ids) req.add_ids(id);
    auto r = s_->List(ctx, req);
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::produto::ListProdutoResponse&>(**r);
    return std::vector<::produto::Produto>(lista.produtolist().begin(), lista.produtolist().end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class DescontoNoProcesso final : public pedido::DescontoClient {
 public:
  explicit DescontoNoProcesso(std::shared_ptr<desconto::Service> s) : s_(std::move(s)) {}
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context& ctx, const ::desconto::GetDescontoRequest& req) const override {
    return s_->GetDesconto(ctx, req);
  }
  // Coupons are checked and counted by the cloud only: a code typed here is
  // refused, so the sale drops it and saves instead of failing every write.
  absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context&, const ::desconto::ValidateCouponRequest&) const override {
    ::desconto::ValidateCouponResponse r;
    r.set_message(kCupomSoNaRetaguarda);
    return r;
  }
  absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context&, const ::desconto::UseCouponRequest&) const override {
    return absl::UnimplementedError("method UseCoupon not implemented");
  }
  absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context&, const ::desconto::ReleaseCouponRequest&) const override {
    return absl::UnimplementedError("method ReleaseCoupon not implemented");
  }

 private:
  std::shared_ptr<desconto::Service> s_;
};

}  // namespace

DescontosLocais::DescontosLocais(std::shared_ptr<sync::MasterDataSync> cadastros)
    : DummyCrud(::desconto::Desconto::descriptor()), cadastros_(std::move(cadastros)) {}

absl::StatusOr<dao::Records> DescontosLocais::List(const Context& ctx, const ::Filter& f) {
  std::string situacao;
  bool porSituacao = false;
  for (const auto& c : f.conditions()) {
    if (c.field_name() != "situacao") continue;
    porSituacao = true;
    situacao = c.value();
  }
  auto textos = cadastros_->SearchEntities(ctx, "desconto", {}, kLimiteDescontosLocais, "");
  if (!textos.ok()) return textos.status();
  dao::Records out;
  for (const auto& texto : *textos) {
    auto d = std::make_unique<::desconto::Desconto>();
    if (auto st = dao::sqlitejson::DecodeJson(texto, d.get()); !st.ok()) {
      // One bad rule must not stop every sale: the others still apply.
      log::Warn("regra de desconto ilegível ignorada",
                {log::Err(st), {"descontoId", IdDoTexto(texto)}});
      continue;
    }
    if (porSituacao) {
      const std::string nome = ::desconto::Situacao_Name(d->situacao());
      if (nome != situacao && !absl::EqualsIgnoreCase(ToAbsl(nome), ToAbsl(situacao))) continue;
    }
    out.push_back(std::move(d));
  }
  return out;
}

const NaoAqui& DescontosNaoAquiNoTerminal() {
  static const NaoAqui kNaoAqui = {
      {"servicos", "o terminal não tem catálogo de serviços"},
      {"tetoDesconto", "o terminal só lê as regras sincronizadas: o teto vale ao gravá-las"},
      {"temPermissao", "o terminal só lê as regras sincronizadas: a liberação vale ao gravá-las"},
      {"cashback", "o terminal não lança cashback: a nuvem lança o da venda sincronizada"},
      {"barramento", "o terminal não grava regras de desconto, então não há eventos delas"},
      {"lixeira", "o terminal não exclui regras de desconto: elas chegam sincronizadas"},
      {"cachePromocoes", "o terminal lê as promoções do banco local, sem cache compartilhado"},
  };
  return kNaoAqui;
}

absl::StatusOr<std::shared_ptr<desconto::Service>> NovoDescontoLocal(
    std::shared_ptr<sync::MasterDataSync> cadastros, const ClientesLocais& clientes) {
  desconto::Dependencias d;
  d.store = std::make_shared<DescontosLocais>(std::move(cadastros));
  if (clientes.Pessoa) d.pessoas = std::make_shared<PessoasDoCaixa>(clientes.Pessoa);
  if (clientes.Produto) d.produtos = std::make_shared<ProdutosDoCaixa>(clientes.Produto);
  return desconto::Liga(std::move(d), DescontosNaoAquiNoTerminal());
}

std::shared_ptr<pedido::DescontoClient> DescontoLocal(std::shared_ptr<desconto::Service> servico) {
  return std::make_shared<DescontoNoProcesso>(std::move(servico));
}

}  // namespace dv::pdv
