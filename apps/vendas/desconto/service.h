// The discount rules: the rules' hooks on their CRUD server (input
// normalisation, validation, caption, update merge, list search, delete
// marker), the promotion a sale qualifies for, the best promotion of each
// product, the ceiling authorisation of a rule and the cashback hand-over.
//
// The terminal builds it over the synced rules (read-only); the cloud's
// deployment over a real store. Everything it uses comes at construction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/app/app.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/person/person.pb.h"
#include "apps/servico/servico.pb.h"
#include "apps/vendas/desconto/desconto.pb.h"
#include "base/context.h"
#include "base/ligacao.h"
#include "dao/crud.h"
#include "pb/apps/financeiro/contacashback/cashback_client.h"
#include "pb/apps/vendas/desconto/desconto_server.h"
#include "validation/validation.h"

namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus
namespace dv::trash {
class Registro;
}  // namespace dv::trash

namespace dv::desconto {

// The people registry: a person by id (NotFound, or an empty person, when
// there is none).
class PessoaClient {
 public:
  virtual ~PessoaClient() = default;
  virtual absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) const = 0;
};

// The product registry: category and maker of the products named, and the
// products themselves (their three prices).
class ProdutoClient {
 public:
  virtual ~ProdutoClient() = default;
  virtual absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const std::vector<std::string>& ids) const = 0;
  virtual absl::StatusOr<std::vector<::produto::Produto>> ListaPorIds(
      const Context& ctx, const std::vector<std::string>& ids) const = 0;
};

// The service catalogue: the services named (category and price).
class ServicoClient {
 public:
  virtual ~ServicoClient() = default;
  virtual absl::StatusOr<std::vector<::servico::Servico>> ListaPorIds(
      const Context& ctx, const std::vector<std::string>& ids) const = 0;
};

// The shared cache (Redis in the cloud): JSON texts by key, each with a
// lifetime. Its failures stay its own: a read that fails finds nothing, a
// write or a drop that fails leaves nothing behind.
class CacheCompartilhado {
 public:
  virtual ~CacheCompartilhado() = default;
  virtual std::optional<std::string> Le(const std::string& chave) const = 0;
  virtual void Grava(const std::string& chave, const std::string& json,
                     absl::Duration validade) const = 0;
  virtual void Apaga(const std::string& chave) const = 0;
};

// Where the active promotions of an organisation are cached, and for how
// long.
inline constexpr char kChavePromocoes[] = "vendas_desconto:promocoes:";
inline constexpr absl::Duration kValidadePromocoes = absl::Seconds(300);
// The trash module of the rules.
inline constexpr char kModuloLixeira[] = "vendas.desconto";

// Texts the rules answer with.
inline constexpr char kPessoasIndisponivel[] =
    "serviço de pessoas indisponível para conferir o grupo da venda";
inline constexpr char kProdutosIndisponivel[] =
    "serviço de produtos indisponível para conferir o desconto em valor";
inline constexpr char kServicosIndisponivel[] =
    "serviço de serviços indisponível para conferir o desconto em valor";
inline constexpr char kPermissaoLiberaDesconto[] = "vendas.pedido.desconto_libera";

struct Dependencias {
  // The rules' store; the CRUD server is built over it.
  std::shared_ptr<dao::Crud> store;
  // Kept as given; nothing reads or writes it.
  std::shared_ptr<dao::Crud> cache;
  // Absent clients: group rules, category lookups and fixed-value prices
  // answer with the texts above, never a crash.
  std::shared_ptr<const PessoaClient> pessoas;
  std::shared_ptr<const ProdutoClient> produtos;
  std::shared_ptr<const ServicoClient> servicos;
  // The company's discount ceiling in percent (0: none). Unset: no ceiling.
  std::function<absl::StatusOr<double>(const Context&)> tetoDesconto;
  // Whether the request's user holds a permission key. Unset: nobody does.
  std::function<bool(const Context&, std::string_view key)> temPermissao;
  // The cashback service's client for one call. Unset: no client can be made.
  contacashback::CashbackClientMaker cashback;
  // Now. Unset: the system clock.
  std::function<absl::Time()> agora;
  // Where the rules' events go; none: no event.
  std::shared_ptr<eventbus::Service> barramento;
  // The trash the rules register with at construction (their search, the
  // coupon-code check before a restore and the restore step). None: no
  // trash lists them.
  std::shared_ptr<trash::Registro> lixeira;
  // The active promotions of each organisation, kept kValidadePromocoes and
  // dropped when a rule is written or restored. None: every question reads
  // the store.
  std::shared_ptr<const CacheCompartilhado> cachePromocoes;
};

// What a cashback hand-over carries.
struct CashbackInput {
  std::string PessoaId;
  std::string Origem;
  std::string OrigemId;
  int64_t OrigemNumero = 0;
  std::string Descricao;
  double Valor = 0;
};

class Service {
 public:
  static absl::StatusOr<std::shared_ptr<Service>> New(Dependencias d);

  const DescontoServer& server() const { return server_; }

  // The promotion a sale qualifies for (changes the criteria's lines: pass
  // a copy to keep them).
  absl::StatusOr<::desconto::GetDescontoResponse> GetDesconto(
      const Context& ctx, ::desconto::GetDescontoRequest req) const;
  absl::StatusOr<::desconto::GetDescontosProdutosResponse> GetDescontosProdutos(
      const Context& ctx, const ::desconto::GetDescontosProdutosRequest& req) const;

  // A code checked against a sale being built: a refusal with its message,
  // the first-purchase question or the discount the sale gets. Writes nothing.
  absl::StatusOr<::desconto::ValidateCouponResponse> ValidateCoupon(
      const Context& ctx, ::desconto::ValidateCouponRequest req) const;
  // One use of the coupon by a sales document (a repeated call for the same
  // document answers the use already recorded).
  absl::StatusOr<::desconto::UseCouponResponse> UseCoupon(
      const Context& ctx, const ::desconto::UseCouponRequest& req) const;
  // The use of a sales document taken back, when the coupon allows it.
  absl::StatusOr<::desconto::ReleaseCouponResponse> ReleaseCoupon(
      const Context& ctx, const ::desconto::ReleaseCouponRequest& req) const;

  // The module for an API server: its permissions and the service's routes.
  app::App GetApp(std::shared_ptr<Service> self) const;

  // Active rules without a coupon code, in the store's order: from the
  // shared cache while the organisation's list is kept there.
  absl::StatusOr<std::vector<::desconto::Desconto>> PromocoesAtivas(const Context& ctx) const;

  absl::Status RegisterCashbackOnPerson(const Context& ctx, const CashbackInput& in) const;
  absl::Status CancelaCashback(const Context& ctx, const CashbackInput& in) const;

  // The hooks, as installed on the server.
  void InputParse(const Context& ctx, ::desconto::Desconto& d) const;
  void OutputParse(const Context& ctx, ::desconto::Desconto& d) const;
  absl::Status Validate(const Context& ctx, validation::Validation& v,
                        const ::desconto::Desconto& d) const;
  absl::Status ValidateAutorizacaoTeto(const Context& ctx, validation::Validation& v,
                                       ::desconto::Desconto& d) const;
  // The worst discount in percent a sale could get from d, alone or combined.
  absl::StatusOr<double> PiorCasoEfetivo(const Context& ctx, const ::desconto::Desconto& d) const;

  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

 private:
  Service(Dependencias d, DescontoServer server) : d_(std::move(d)), server_(std::move(server)) {}
  void InstalaGanchos();
  absl::Status RegistraNaLixeira();
  // The trash's restore step: the rule's own deletion mark cleared.
  absl::Status DesmarcaExclusaoNoDocumento(const Context& ctx, const ::desconto::Desconto& d) const;
  // The organisation's cached promotions dropped (a rule changed).
  void EsquecePromocoes(const Context& ctx) const;
  absl::Status ValidaCodigoUnico(const Context& ctx, validation::Validation& v,
                                 const ::desconto::Desconto& d) const;
  absl::StatusOr<std::optional<::desconto::Desconto>> FindCupomByCode(
      const Context& ctx, const std::string& code) const;
  absl::StatusOr<::desconto::Desconto> CupomParaAlterar(const Context& ctx,
                                                        const std::string& id) const;
  absl::StatusOr<::desconto::Desconto> GravaUsoDoCupom(const Context& tx,
                                                       const ::desconto::Desconto& d) const;
  absl::StatusOr<std::string> GrupoDaPessoa(const Context& ctx, const std::string& id) const;
  void ResolveCategorias(const Context& ctx, ::desconto::Criterio& c,
                         const std::vector<::desconto::Desconto>& promocoes) const;
  absl::StatusOr<std::map<std::string, double>> LowestPrices(
      const Context& ctx, const std::vector<const ::desconto::Desconto*>& regras) const;
  absl::StatusOr<double> MelhorContraparte(const Context& ctx, const ::desconto::Desconto& d) const;
  absl::Status EnviaCashback(const Context& ctx, const CashbackInput& in, bool cancela) const;

  Dependencias d_;
  DescontoServer server_;
};

// The service as an edition builds it: every client, hook and store of `d`
// that the rules use is given, or left out by the calling edition in
// `nao_aqui` with its reason; anything else fails with the names (the
// program must not start). Not declared: `cache`, which nothing reads, and
// `agora`, the clock of the tests.
absl::StatusOr<std::shared_ptr<Service>> Liga(Dependencias d, const NaoAqui& nao_aqui);

// ---- the rules' pieces, for their tests -----------------------------------

// The default list filter of the module "desconto".
::Filter FiltroPadrao();
// A coupon: the rule's coupon has a code; a promotion otherwise.
bool EhCupom(const ::desconto::Desconto& d);
// The five authorisation fields cleared.
void LimpaAutorizacao(::desconto::Desconto& d);
// The five authorisation fields of de copied into para.
void CopiaAutorizacao(const ::desconto::Desconto& de, ::desconto::Desconto& para);
// A write that records or takes back a coupon's use: the only writes that
// change its usage, and they keep the stored authorisation.
inline constexpr std::string_view kUsoDeCupom = "desconto_uso_cupom";
Context MarcaUsoDeCupom(const Context& ctx);
bool EhUsoDeCupom(const Context& ctx);
// Why the sale's channel, price table or first purchase refuses the rule;
// empty when none does.
std::string CondicaoDaVendaRecusada(const ::desconto::Desconto& p, const ::desconto::Criterio& c);
// "TIPO_ITEM_POR_PRODUTO:<id>".
std::string ChaveItem(::desconto::TipoItem tipo, std::string_view id);
// Upper case, no accents, quotes or blanks.
std::string NormalizeCouponCode(std::string_view code);
// a% then b%, as one percentage (2 decimals).
double PercentualComposto(double a, double b);
// The rule's own largest percentage.
double PercentualProprio(const ::desconto::Desconto& d);
// The largest percentage of the rule's fixed-value items over prices.
double FixedItemsPercent(const ::desconto::Desconto& d,
                         const std::map<std::string, double>& precos);
// Whether the rule is active and inside its dates at now.
bool DescontoVigente(const ::desconto::Desconto& d, absl::Time now);
// Whether the weekday and time window of the rule holds at now (São Paulo).
bool ValeNoDiaEHorario(const ::desconto::Desconto& d, absl::Time now);
// The São Paulo zone (fixed −03 when the zone data is missing).
absl::TimeZone ZonaSaoPaulo();
// Lines of one key merged (quantity and value summed), in first-seen order.
void AgregaItens(::desconto::Criterio& c);
// The eligible discount of a promotion for a sale (no id: no line qualifies).
::desconto::DescontoElegivel BuildDescontoElegivel(const ::desconto::Desconto& p,
                                                   const ::desconto::Criterio& c);
// Its money value for the sale, as the choice compares it (not rounded).
double ValorDoDesconto(const ::desconto::DescontoElegivel& e, const ::desconto::Criterio& c);

}  // namespace dv::desconto
