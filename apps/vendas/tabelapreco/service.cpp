/*
 * Prices products from a price table and finds the table that applies by itself to a customer. In
 * ResolvePrecos, PrecosBase gives each product a starting price and PrecoDoProduto puts the
 * table's exception or adjustment on top; a table built on another goes through the same two steps
 * for its parent first. GetTabelaDoCliente looks for a table naming the customer, then for one
 * naming the customer's group. Base prices travel as vectors in the order of the request's
 * products, so an index means the same product at each level. GetApp exposes both operations as
 * routes that hold the service weakly.
 */
#include "apps/vendas/tabelapreco/service.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "filter/builders.h"
#include "filter/values.h"
#include "grpc/status_errors.h"
#include "number/number.h"

namespace dv::tabelapreco {

using ::tabelapreco::Canal;
using ::tabelapreco::Item;
using ::tabelapreco::ProdutoParaResolver;
using ::tabelapreco::TabelaPreco;

namespace {

constexpr char kServicoEncerrado[] = "serviço de tabelas de preço encerrado";

bool Vigente(const TabelaPreco& t) { return t.situacao() == ::tabelapreco::SITUACAO_ATIVO; }

// A table that names neither customers nor groups is open to everyone.
bool Restrita(const TabelaPreco& t) { return t.clientes_size() > 0 || t.grupos_size() > 0; }

bool ListaCliente(const TabelaPreco& t, const std::string& cliente) {
  return std::any_of(t.clientes().begin(), t.clientes().end(),
                     [&](const auto& c) { return c.cliente_id() == cliente; });
}

bool ListaGrupo(const TabelaPreco& t, const std::string& grupo) {
  return std::any_of(t.grupos().begin(), t.grupos().end(),
                     [&](const auto& g) { return g.grupo_id() == grupo; });
}

// The default covers the cash price and any value not listed. BASE_TABELA would land there too,
// but PrecosBase deals with it before calling.
double PrecoBase(::tabelapreco::Base base, const ProdutoParaResolver& p) {
  switch (base) {
    case ::tabelapreco::BASE_APRAZO:
      return p.preco_aprazo();
    case ::tabelapreco::BASE_ATACADO:
      return p.preco_atacado();
    case ::tabelapreco::BASE_CUSTO:
      return p.preco_custo();
    case ::tabelapreco::BASE_CUSTO_MEDIO:
      return p.custo_medio();
    default:
      return p.preco_avista();
  }
}

// An operation of the service as a route; the service may be gone by the
// time a request arrives.
template <typename Req, typename Resp>
absl::Status Registra(api::MethodTable& table, const std::string& nome,
                      std::weak_ptr<const Service> fraco,
                      absl::StatusOr<Resp> (Service::*op)(const Context&, const Req&) const) {
  return table.Handle<Req, Resp>(
      nome, [fraco = std::move(fraco), op](Context& ctx, const Req& req) -> absl::StatusOr<Resp> {
        // The locked pointer keeps the service alive until the operation returns, even if its
        // owner lets go meanwhile.
        auto s = fraco.lock();
        if (!s) return absl::UnavailableError(kServicoEncerrado);
        return ((*s).*op)(ctx, req);
      });
}

}  // namespace

std::shared_ptr<Service> Service::New(TabelaPrecoServer tabelas, PessoaGet pessoas) {
  return std::shared_ptr<Service>(new Service(std::move(tabelas), std::move(pessoas)));
}

// A request without a channel skips the check, and a table without channels is valid in all of
// them.
bool ValeNoCanal(const TabelaPreco& t, Canal canal) {
  if (canal == ::tabelapreco::CANAL_UNSPECIFIED || t.canais_size() == 0) return true;
  return std::find(t.canais().begin(), t.canais().end(), canal) != t.canais().end();
}

// The most specific exception wins, whatever the order of the items: product, then brand, then
// category. Among repeated items the first wins for a product, but the last for a brand or
// category. The pointer leads into t, so it must not outlive it; null means no exception.
const Item* ExcecaoDoProduto(const TabelaPreco& t, const ProdutoParaResolver& p) {
  const Item* marca = nullptr;
  const Item* categoria = nullptr;
  for (const Item& i : t.itens()) {
    switch (i.tipo_item()) {
      case ::tabelapreco::TIPO_ITEM_POR_PRODUTO:
        if (i.item_id() == p.produto_id()) return &i;
        break;
      case ::tabelapreco::TIPO_ITEM_POR_MARCA:
        // Without the empty test, a product with no brand would match an item whose id is blank.
        if (!p.marca_id().empty() && i.item_id() == p.marca_id()) marca = &i;
        break;
      case ::tabelapreco::TIPO_ITEM_POR_CATEGORIA_PRODUTO:
        if (!p.categoria_id().empty() && i.item_id() == p.categoria_id()) categoria = &i;
        break;
      default:
        break;
    }
  }
  return marca ? marca : categoria;
}

// ARREDONDAMENTO_INTEIRO goes to the nearest whole number, halves away from zero, so it can lower
// a price: 12.49 gives 12 and 12.50 gives 13. An unset mode still rounds to two decimals.
double Arredonda(::tabelapreco::Arredondamento modo, double valor) {
  switch (modo) {
    case ::tabelapreco::ARREDONDAMENTO_CENTAVO_90:
      return number::CeilToEnding(valor, 0.90);
    case ::tabelapreco::ARREDONDAMENTO_CENTAVO_99:
      return number::CeilToEnding(valor, 0.99);
    case ::tabelapreco::ARREDONDAMENTO_ACIMA_010:
      return number::CeilToMultiple(valor, 0.10);
    case ::tabelapreco::ARREDONDAMENTO_INTEIRO:
      return std::round(valor);
    default:
      return number::RoundFloat(valor, 2);
  }
}

double PrecoDoProduto(const TabelaPreco& t, const ProdutoParaResolver& p, double base) {
  const Item* excecao = ExcecaoDoProduto(t, p);
  // A fixed price is returned as typed, without the table's rounding, and works even when the
  // product has no base price. Zero means no fixed price is set, and the exception's percentage is
  // used instead.
  if (excecao && excecao->preco() > 0) return excecao->preco();
  // A missing base stays 0 instead of being rounded up to some price. In a chain of tables that 0
  // passes on to the next one.
  if (base <= 0) return 0;
  // An exception's own adjustment wins, even 0.
  const double percentual = excecao ? excecao->ajuste_percentual() : t.ajuste_percentual();
  return Arredonda(t.arredondamento(), base + number::Percentage(percentual, base, 4));
}

// The margin is measured on cost, not on price: cost 10 and price 15 give 50, price 8 gives -20. A
// result of 0 can also mean that the cost or the price is unknown.
double Margem(double preco, double custo) {
  if (custo <= 0 || preco <= 0) return 0;
  return number::RoundFloat((preco - custo) / custo * 100, 2);
}

// Used for the requested table and for each parent, so an inactive table anywhere in the chain
// stops the calculation. Only a not-found error gets its own message; others pass through as they
// came.
absl::StatusOr<TabelaPreco> Service::TabelaVigente(const Context& ctx,
                                                   const std::string& id) const {
  ::tabelapreco::GetRequest get;
  get.set_id(id);
  auto r = tabelas_.Get(ctx, get);
  if (!r.ok()) {
    if (r.status().code() == absl::StatusCode::kNotFound)
      return grpcutil::ErrorNotFound("Tabela de preço não encontrada");
    return r.status();
  }
  if (!Vigente(r->tabela_preco()))
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("A tabela de preço %s está inativa", r->tabela_preco().nome()));
  return std::move(*r->mutable_tabela_preco());
}

// Returns an empty string for a customer without a group, which callers must test before matching
// it against a list.
absl::StatusOr<std::string> Service::GrupoDoCliente(const Context& ctx,
                                                    const std::string& cliente) const {
  if (!pessoas_)
    return grpcutil::ErrorFailedPrecondition(
        "serviço de pessoas indisponível para conferir o grupo do cliente");
  ::person::GetRequest get;
  get.set_id(cliente);
  auto r = pessoas_(ctx, get);
  if (!r.ok()) return r.status();
  return r->has_person() ? r->person().grupo_id() : std::string();
}

// The checks run from cheap to costly: channel, open or directly listed, then the group, which
// needs a call to the people service. An open table therefore needs no customer at all.
absl::Status Service::ConfereUso(const Context& ctx, const TabelaPreco& t,
                                 const std::string& cliente, Canal canal) const {
  if (!ValeNoCanal(t, canal))
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("A tabela de preço %s não vale neste tipo de documento", t.nome()));
  if (!Restrita(t) || ListaCliente(t, cliente)) return absl::OkStatus();
  if (cliente.empty())
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "A tabela de preço %s é só para alguns clientes: informe o cliente da venda", t.nome()));
  auto grupo = GrupoDoCliente(ctx, cliente);
  if (!grupo.ok()) return grupo.status();
  if (!grupo->empty() && ListaGrupo(t, *grupo)) return absl::OkStatus();
  return grpcutil::ErrorFailedPrecondition(
      absl::StrFormat("A tabela de preço %s não vale para este cliente", t.nome()));
}

// Climbs to the table that starts from a product field, then applies the prices on the way down.
// Say C starts from B, B from A, and A from a cash price of 100: if A adds 10% the base for B is
// 110, and if B adds 20% the base for C is 132. The table's own adjustment is not included; the
// caller applies it.
absl::StatusOr<std::vector<double>> Service::PrecosBase(
    const Context& ctx, const TabelaPreco& t,
    const google::protobuf::RepeatedPtrField<ProdutoParaResolver>& produtos, int nivel) const {
  std::vector<double> bases;
  bases.reserve(produtos.size());
  if (t.base() != ::tabelapreco::BASE_TABELA) {
    for (const auto& p : produtos) bases.push_back(PrecoBase(t.base(), p));
    return bases;
  }
  // A cycle of tables ends here too, naming the table met at the limit.
  if (nivel >= kNiveisDeTabelaBase)
    return grpcutil::ErrorFailedPrecondition(
        absl::StrFormat("A tabela de preço %s parte de outras tabelas em mais de %d níveis",
                        t.nome(), kNiveisDeTabelaBase));
  // A parent only has to be active. Its channels and customers are not checked, since the sale
  // uses the child table.
  auto pai = TabelaVigente(ctx, t.tabela_base_id());
  if (!pai.ok()) return pai.status();
  auto do_pai = PrecosBase(ctx, *pai, produtos, nivel + 1);
  if (!do_pai.ok()) return do_pai.status();
  // The parent's full price, with its exceptions and its rounding, becomes the child's base.
  for (int i = 0; i < produtos.size(); ++i)
    bases.push_back(PrecoDoProduto(*pai, produtos[i], (*do_pai)[i]));
  return bases;
}

absl::StatusOr<::tabelapreco::ResolvePrecosResponse> Service::ResolvePrecos(
    const Context& ctx, const ::tabelapreco::ResolvePrecosRequest& req) const {
  TabelaPreco tabela;
  if (req.has_tabela()) {
    // A table given whole is the caller's: used unchecked.
    tabela = req.tabela();
  } else if (!req.tabela_id().empty()) {
    auto t = TabelaVigente(ctx, req.tabela_id());
    if (!t.ok()) return t.status();
    // Runs before the table is moved out below. Only tables given by id pass through it.
    if (auto st = ConfereUso(ctx, *t, req.cliente_id(), req.canal()); !st.ok()) return st;
    tabela = std::move(*t);
  } else {
    return grpcutil::ErrorInvalidArgument("Informe a tabela de preço");
  }
  // Level 0 is the requested table. Even for a table given whole, the parents are read from
  // storage and must be active.
  auto bases = PrecosBase(ctx, tabela, req.produtos(), 0);
  if (!bases.ok()) return bases.status();
  ::tabelapreco::ResolvePrecosResponse out;
  for (int i = 0; i < req.produtos_size(); ++i) {
    const auto& p = req.produtos(i);
    auto* r = out.add_precos();
    r->set_produto_id(p.produto_id());
    // Set before the margin, which reads it back from r. The margin uses the purchase cost
    // whatever base the table has.
    r->set_preco(PrecoDoProduto(tabela, p, (*bases)[i]));
    r->set_preco_base((*bases)[i]);
    r->set_margem(Margem(r->preco(), p.preco_custo()));
  }
  return out;
}

// The query narrows by the given path and by status; application mode and channel are filtered
// here. Priorities 3, 5, 5 in list order pick the second table. No match is an empty optional, not
// an error.
absl::StatusOr<std::optional<TabelaPreco>> Service::MelhorTabelaPor(const Context& ctx,
                                                                    const std::string& caminho,
                                                                    const std::string& valor,
                                                                    Canal canal) const {
  ::tabelapreco::ListRequest list;
  filter::Builder(list.mutable_filter())
      .Eq(caminho, valor)
      .Eq("situacao", "SITUACAO_ATIVO")
      .OrderByDesc("createdAt");
  auto r = tabelas_.List(ctx, list);
  if (!r.ok()) return r.status();
  std::optional<TabelaPreco> melhor;
  for (const TabelaPreco& t : r->tabela_preco_list()) {
    if (t.aplicacao() != ::tabelapreco::APLICACAO_AUTOMATICA || !Vigente(t)) continue;
    if (!ValeNoCanal(t, canal)) continue;
    // Ties go to the one listed first: the newest.
    if (!melhor || t.prioridade() > melhor->prioridade()) melhor = t;
  }
  return melhor;
}

// A table that names the customer beats one that names the group, even with a lower priority.
// Finding none is a success with an empty response.
absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> Service::GetTabelaDoCliente(
    const Context& ctx, const ::tabelapreco::GetTabelaDoClienteRequest& req) const {
  ::tabelapreco::GetTabelaDoClienteResponse out;
  if (req.cliente_id().empty()) return out;
  auto tabela = MelhorTabelaPor(ctx, "clientes[*].clienteId", req.cliente_id(), req.canal());
  if (!tabela.ok()) return tabela.status();
  // The group is looked up only when needed, so a customer with a direct table is served even if
  // the people service is down.
  if (!*tabela) {
    auto grupo = GrupoDoCliente(ctx, req.cliente_id());
    if (!grupo.ok()) return grupo.status();
    if (!grupo->empty()) {
      tabela = MelhorTabelaPor(ctx, "grupos[*].grupoId", *grupo, req.canal());
      if (!tabela.ok()) return tabela.status();
    }
  }
  if (*tabela) {
    out.set_tabela_id((*tabela)->id());
    out.set_tabela_nome((*tabela)->nome());
  }
  return out;
}

app::App Service::GetApp(std::shared_ptr<Service> self) const {
  app::App a;
  a.Name = "Vendas/Tabelas de preço";
  // The routes outlive this call, and a shared pointer in them would keep the service alive for as
  // long as they exist.
  std::weak_ptr<const Service> fraco = self;
  a.Grpc.Server = [fraco](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError(kServicoEncerrado);
    if (auto st = s->tabelas_.generic().Register(table); !st.ok()) return st;
    const std::string base = absl::StrCat("/", kTabelaPrecoService, "/");
    // The list is built in full before the loop starts, so both registrations run even if the
    // first fails; the first error is the one returned.
    for (auto st :
         {Registra(table, base + "ResolvePrecos", fraco, &Service::ResolvePrecos),
          Registra(table, base + "GetTabelaDoCliente", fraco, &Service::GetTabelaDoCliente)}) {
      if (!st.ok()) return st;
    }
    if (auto st = api::RegisterUnimplemented(table, kTabelaPrecoService); !st.ok()) return st;
    return mux.RegisterService(table, kTabelaPrecoService);
  };
  return a;
}

// Each pair is the enum name used as the value and the label shown for it.
std::vector<::Values> SituacaoValues() {
  return filter::ValoresERotulos({{"SITUACAO_ATIVO", "Ativo"}, {"SITUACAO_INATIVO", "Inativo"}});
}

std::vector<::Values> BaseValues() {
  return filter::ValoresERotulos({{"BASE_AVISTA", "Preço à vista"},
                                  {"BASE_APRAZO", "Preço a prazo"},
                                  {"BASE_ATACADO", "Preço de atacado"},
                                  {"BASE_CUSTO", "Custo"},
                                  {"BASE_CUSTO_MEDIO", "Custo médio"},
                                  {"BASE_TABELA", "Outra tabela"}});
}

std::vector<::Values> AplicacaoValues() {
  return filter::ValoresERotulos({{"APLICACAO_MANUAL", "Manual (escolhida na venda)"}});
}

// No entry stands for all channels: leaving a table's channels empty has that effect in
// ValeNoCanal.
std::vector<::Values> CanalValues() {
  return filter::ValoresERotulos({{"CANAL_PEDIDO", "Pedido e PDV"},
                                  {"CANAL_ORCAMENTO", "Orçamento"},
                                  {"CANAL_ORDEM_SERVICO", "Ordem de serviço"}});
}

}  // namespace dv::tabelapreco
