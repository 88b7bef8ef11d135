#include "tools/cloudhost/descontos.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/app/cache/cache.h"
#include "apps/config/service.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/person.pb.h"
#include "apps/servico/service.h"
#include "base/log.h"
#include "models/app_context.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/servico/servico_server.h"
#include "tools/cloudhost/estoque.h"

namespace dv::cloudhost {
namespace {

// The people as their routes read them: the person server over the host's
// people, in the request's organisation.
class PessoasDoHost final : public desconto::PessoaClient {
 public:
  explicit PessoasDoHost(person::PersonServer s) : s_(std::move(s)) {}
  absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) const override {
    ::person::GetRequest req;
    req.set_id(id);
    auto r = s_.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->person();
  }

 private:
  person::PersonServer s_;
};

// The product line: categories from its additional data, prices from its
// list.
class ProdutosDoHost final : public desconto::ProdutoClient {
 public:
  explicit ProdutosDoHost(std::shared_ptr<pedido::ProductClient> p) : p_(std::move(p)) {}
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const std::vector<std::string>& ids) const override {
    ::produto::GetProductsAdditionalDataRequest req;
    for (const auto& id : ids) req.add_product_ids(id);
    return p_->GetProductsAdditionalData(ctx, req);
  }
  absl::StatusOr<std::vector<::produto::Produto>> ListaPorIds(
      const Context& ctx, const std::vector<std::string>& ids) const override {
    ::produto::ListProdutoRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.set_page_size(static_cast<uint32_t>(ids.size()));
    req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    auto r = p_->List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<::produto::Produto>(r->produtolist().begin(), r->produtolist().end());
  }

 private:
  std::shared_ptr<pedido::ProductClient> p_;
};

// The service catalogue's records, listed by ids.
class ServicosDoHost final : public desconto::ServicoClient {
 public:
  explicit ServicosDoHost(servico::ServicoServer s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::servico::Servico>> ListaPorIds(
      const Context& ctx, const std::vector<std::string>& ids) const override {
    ::servico::ListServicoRequest req;
    for (const auto& id : ids) req.add_ids(id);
    req.set_page_size(static_cast<uint32_t>(ids.size()));
    req.mutable_filter()->set_limit(static_cast<int64_t>(ids.size()));
    auto r = s_.List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<::servico::Servico>(r->servico_list().begin(), r->servico_list().end());
  }

 private:
  servico::ServicoServer s_;
};

// The promotions in the host's Redis (cache.redis.*): idle, every question
// reading the store, while the cache is off.
class PromocoesNoRedis final : public desconto::CacheCompartilhado {
 public:
  explicit PromocoesNoRedis(std::shared_ptr<app::CacheRedis> c) : c_(std::move(c)) {}
  std::optional<std::string> Le(const std::string& chave) const override {
    nlohmann::json lido;
    c_->RedisGet(chave, &lido);
    if (lido.is_null()) return std::nullopt;
    return lido.dump();
  }
  void Grava(const std::string& chave, const std::string& json,
             absl::Duration validade) const override {
    c_->RedisSet(chave, nlohmann::json::parse(json, nullptr, false), validade);
  }
  void Apaga(const std::string& chave) const override {
    if (!c_->RedisCanConnect()) return;
    auto cliente = c_->GetRedisClient();
    if (cliente == nullptr) return;
    if (auto r = cliente->Comando({"DEL", c_->Chave(chave)}); !r.ok()) {
      log::Warn("as promoções guardadas não foram descartadas: valem até expirar",
                {log::Err(r.status()), {"chave", chave}});
    }
  }

 private:
  std::shared_ptr<app::CacheRedis> c_;
};

}  // namespace

desconto::Dependencias DependenciasDosDescontos(Ambiente& a) {
  desconto::Dependencias d;
  d.store = a.store("desconto", ::desconto::Desconto::default_instance());
  if (auto p = person::NewPersonServer(
          a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
      p.ok()) {
    d.pessoas = std::make_shared<PessoasDoHost>(*std::move(p));
  }
  d.produtos = std::make_shared<ProdutosDoHost>(ClienteDeProdutos(a));
  if (auto s = servico::NewServicoServer(
          a.store(servico::kColecaoServico, ::servico::Servico::default_instance()));
      s.ok()) {
    d.servicos = std::make_shared<ServicosDoHost>(*std::move(s));
  }
  // The company's ceiling; a configuration that cannot be read counts as
  // none (the rules' own reading of a failure).
  d.tetoDesconto = [cfg = a.configuracao](const Context& ctx) -> absl::StatusOr<double> {
    auto c = cfg->Le(ctx);
    if (!c.ok()) return c.status();
    return c->vendas().desconto_maximo();
  };
  d.temPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::HasPermission(p.get(), chave, models::GetAppContext(ctx));
  };
  // The rules' events on the host's one bus.
  d.barramento = a.barramento;
  // The trash lists and restores them; the active promotions are kept in
  // the host's shared cache.
  d.lixeira = a.lixeira;
  d.cachePromocoes = std::make_shared<PromocoesNoRedis>(std::make_shared<app::CacheRedis>(
      app::ConfiguracaoDoCache::De(*a.cfg), "cloudhost", a.cfg->Text("env")));
  return d;
}

const NaoAqui& DescontosNaoAquiNoHost() {
  static const NaoAqui kNaoAqui = {
      {"cashback", "o host não monta o serviço de cashback"},
  };
  return kNaoAqui;
}

}  // namespace dv::cloudhost
