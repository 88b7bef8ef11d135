/*
 * Adds up cash register movements in two ways and registers both as API methods. The summary asks
 * the store for grouped sums under the caller's list filter, while the dashboard loads the rows up
 * to the end of its period and folds them in memory into balances by register, day, account and
 * payment type. Both refuse a context without an organisation and return the store's failures as
 * internal errors. Money in and money out are kept apart until a balance is needed.
 */
#include "apps/financeiro/resumo.h"

#include <algorithm>
#include <map>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "date/date.h"
#include "filter/builders.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "timezone/timezone.h"

namespace dv::financeiro {

using ::movimentocaixa::MovimentoCaixa;

namespace {

constexpr char kSemOrg[] = "org não encontrada no contexto";

// Keeps the store's message after the name of the step, but replaces its status code with an
// internal error.
absl::Status Falha(const char* passo, const absl::Status& st) {
  return absl::InternalError(absl::StrCat(passo, st.message()));
}

using number::R2;

bool Transferencia(const MovimentoCaixa& m) { return absl::StartsWith(m.source(), "Transfer"); }

// Splits nanoseconds since the epoch into the two protobuf fields, whose nanos may not be
// negative.
google::protobuf::Timestamp Ts(absl::Time t) {
  google::protobuf::Timestamp out;
  const int64_t ns = absl::ToUnixNanos(t);
  out.set_seconds(ns / 1000000000);
  out.set_nanos(static_cast<int32_t>(ns % 1000000000));
  // C++ division truncates towards zero, so times before the epoch leave a negative remainder.
  // Half a second before it gives 0 and -500000000, which becomes -1 and 500000000.
  if (out.nanos() < 0) {
    out.set_seconds(out.seconds() - 1);
    out.set_nanos(out.nanos() + 1000000000);
  }
  return out;
}

absl::Time De(const google::protobuf::Timestamp& t) {
  return absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
}

}  // namespace

// Each figure comes from a query over the same base filter, so they all describe the same set of
// movements. The first query that fails ends the call.
absl::StatusOr<::movimentocaixa::ResumoMovimentoCaixaResponse> ResumoMovimentos(
    const MovimentoCaixaService& svc, const Context& in,
    const ::movimentocaixa::ResumoMovimentoCaixaRequest& req) {
  if (models::GetCtxValue(in, "org").empty()) return absl::InternalError(kSemOrg);
  // The hook below receives this copy and a copy of the list request, so nothing it changes
  // reaches the caller.
  Context ctx = in;
  ::movimentocaixa::ListMovimentoCaixaRequest lista = req.list();
  crud::CrudServer& server = svc.server().generic();
  // Runs before the filter is read, so conditions the hook adds to the request also apply to every
  // sum.
  if (server.OnBeforeList) {
    if (auto st = server.OnBeforeList(ctx, lista); !st.ok()) return st;
  }
  ::Filter base = lista.filter();
  // Limit, cursor and order describe one page of rows, and the sums must not be confined to a
  // page.
  base.set_limit(0);
  base.set_last(0);
  base.clear_orderby();
  dao::Crud& store = server.dao();
  ::movimentocaixa::ResumoMovimentoCaixaResponse out;

  // g1, g2 and g3 in the rows follow the order of the columns named here.
  auto por_tipo = store.SumBy(ctx, base, "valor", {"tipoPagamento", "userId", "userName"});
  if (!por_tipo.ok()) return Falha("falha ao agregar por tipo de pagamento: ", por_tipo.status());
  double entra = 0, sai = 0;
  std::vector<std::string> ordem;
  std::map<std::string, double> liquido;
  for (const auto& r : *por_tipo) {
    auto* g = out.add_por_tipo_pagamento();
    g->set_categoria(r.g1);
    g->set_user_id(r.g2);
    g->set_user_name(r.g3);
    g->set_entrada(r.entrada);
    g->set_saida(r.saida);
    // Cash is gathered for the balance in hand. The other types are netted across users, as
    // amounts still to be received.
    if (r.g1 == kDinheiro) {
      entra += r.entrada;
      sai += r.saida;
    } else {
      // Remembers the order of first appearance, which the map would replace with name order.
      if (!liquido.count(r.g1)) ordem.push_back(r.g1);
      liquido[r.g1] += r.entrada - r.saida;
    }
  }
  double recebiveis = 0;
  for (const auto& tipo : ordem) {
    // Types whose entries and exits cancel out, such as 100 in and 100 out, are left out of the
    // list.
    const double v = R2(liquido[tipo]);
    if (v == 0) continue;
    auto* t = out.add_recebiveis_por_tipo();
    t->set_tipo_pagamento(tipo);
    t->set_total(v);
    recebiveis += v;
  }
  out.set_total_recebiveis(R2(recebiveis));

  auto por_conta = store.SumBy(ctx, base, "valor", {"planoContaNome", "userId", "userName"});
  if (!por_conta.ok()) return Falha("falha ao agregar por plano de conta: ", por_conta.status());
  for (const auto& r : *por_conta) {
    auto* g = out.add_por_plano_conta();
    g->set_categoria(r.g1);
    g->set_user_id(r.g2);
    g->set_user_name(r.g3);
    g->set_entrada(r.entrada);
    g->set_saida(r.saida);
  }

  auto por_origem = store.SumBy(ctx, base, "valor", {"source"});
  if (!por_origem.ok()) return Falha("falha ao agregar por origem: ", por_origem.status());
  for (const auto& r : *por_origem) {
    if (r.g1 != kSourcePagamentoPedido) continue;
    out.set_faturamento(R2(r.total));
    out.set_count_vendas(r.count);
  }

  ::Filter abertura_f = base;
  // Narrows a copy, so the opening's conditions do not leak into the counts made from base further
  // down.
  filter::Builder(&abertura_f).Eq("tipoPagamento", kDinheiro).StartsWith("descricao", "ABERTURA");
  auto abertura = store.SumBy(ctx, abertura_f, "valor", {"tipoPagamento"});
  if (!abertura.ok()) return Falha("falha ao agregar abertura: ", abertura.status());
  double abre = 0;
  for (const auto& r : *abertura) abre += r.total;
  out.set_abertura_especie(R2(abre));
  // Openings are already inside the cash entries and are shown on their own line. With 600 in, 100
  // of it opening, and 150 out, this gives 500, while the balance below still uses the full 600
  // and gives 450.
  out.set_entradas_especie(R2(entra - abre));
  out.set_saidas_especie(R2(sai));
  out.set_saldo_especie(R2(entra - sai));

  ::Filter sangria_f = base;
  filter::Builder(&sangria_f).StartsWith("descricao", "SANGRIA");
  auto sangrias = store.Count(ctx, sangria_f);
  if (!sangrias.ok()) return Falha("falha ao contar sangrias: ", sangrias.status());
  out.set_count_sangria(*sangrias);
  ::Filter suprimento_f = base;
  filter::Builder(&suprimento_f).StartsWith("descricao", "SUPRIMENTO");
  auto suprimentos = store.Count(ctx, suprimento_f);
  if (!suprimentos.ok()) return Falha("falha ao contar suprimentos: ", suprimentos.status());
  out.set_count_suprimento(*suprimentos);
  return out;
}

// Works on whole days in the shop's zone. Movements before the period only build the opening
// balance; those inside it feed the sums.
absl::StatusOr<::movimentocaixa::DashboardMovimentoCaixaResponse> DashboardMovimentos(
    const MovimentoCaixaService& svc, const Vizinhos& vizinhos, const Context& ctx,
    const ::movimentocaixa::DashboardMovimentoCaixaRequest& req, absl::Time agora) {
  if (models::GetCtxValue(ctx, "org").empty()) return absl::InternalError(kSemOrg);
  const absl::TimeZone& z = timezone::BusinessZone();
  // The period: the current month by default, whole days in the shop's zone.
  absl::CivilDay hoje = absl::ToCivilDay(agora, z);
  absl::CivilDay inicio_dia(hoje.year(), hoje.month(), 1);
  // One day before the first of next month, which gives the right last day for any month length
  // and across the year's end.
  absl::CivilDay fim_dia = absl::CivilDay(absl::CivilMonth(hoje) + 1) - 1;
  // Zero seconds counts as not given, so the default stays.
  if (req.has_data_inicial() && req.data_inicial().seconds() != 0)
    inicio_dia = absl::ToCivilDay(De(req.data_inicial()), z);
  if (req.has_data_final() && req.data_final().seconds() != 0)
    fim_dia = absl::ToCivilDay(De(req.data_final()), z);
  if (fim_dia < inicio_dia)
    return absl::InvalidArgumentError("A data final é anterior à data inicial");
  const absl::Time inicio = absl::FromCivil(inicio_dia, z);
  // The last nanosecond of the final day. It is taken back from the next midnight instead of
  // adding 24 hours, so a day of 23 or 25 hours still ends correctly.
  const absl::Time fim = absl::FromCivil(fim_dia + 1, z) - absl::Nanoseconds(1);

  std::string restrito;
  // Without the permission, and outside internal calls, a user sees only his own movements. An
  // empty restrito means no restriction.
  if (!models::IsSyncRequest(ctx, vizinhos.token_interno) &&
      !vizinhos.TemPermissao(ctx, kPermissaoTodosUsuarios))
    restrito = models::GetAppContext(ctx).UserId;

  // One pass over the movements up to the end gives both the balances
  // before the period and the period's sums.
  ::Filter f;
  f.set_limit(1000000);
  filter::Builder b(&f);
  b.Lte("createdAt", Ts(fim));
  if (!restrito.empty()) b.Eq("userId", restrito);
  b.OrderByAsc("createdAt").OrderByAsc("code");
  auto movs = svc.server().generic().dao().List(ctx, f);
  if (!movs.ok()) return Falha("falha ao somar o movimento por dia: ", movs.status());

  const std::string& filtro = req.caixa();
  ::movimentocaixa::DashboardMovimentoCaixaResponse out;
  *out.mutable_data_inicial() = Ts(inicio);
  *out.mutable_data_final() = Ts(fim);
  ::movimentocaixa::FluxoCaixaConta total;
  total.set_caixa_nome("Total");
  std::map<std::string, ::movimentocaixa::FluxoCaixaConta> contas;
  std::map<std::string, std::pair<double, double>> por_dia, por_conta, por_tipo;
  for (const auto& p : *movs) {
    const auto& m = static_cast<const MovimentoCaixa&>(*p);
    if (!filtro.empty() && m.caixa() != filtro) continue;
    const double entrada = m.valor() > 0 ? m.valor() : 0;
    const double saida = m.valor() < 0 ? -m.valor() : 0;
    auto& conta = contas[m.caixa()];
    // True for a new entry. The placeholder name stays only if no movement of the register brings
    // a name.
    if (conta.caixa().empty()) {
      conta.set_caixa(m.caixa());
      conta.set_caixa_nome("Sem caixa");
    }
    // Rows arrive oldest first, so the most recent name wins.
    if (!m.caixa_nome().empty()) conta.set_caixa_nome(m.caixa_nome());
    const absl::Time quando = De(m.created_at());
    if (quando < inicio) {
      conta.set_saldo_inicial(conta.saldo_inicial() + entrada - saida);
      total.set_saldo_inicial(total.saldo_inicial() + entrada - saida);
      continue;
    }
    conta.set_entradas(conta.entradas() + entrada);
    conta.set_saidas(conta.saidas() + saida);
    // A transfer changes the registers it touches but would swell both sides of the overall total,
    // so it is counted there only when one register was chosen.
    if (!filtro.empty() || !Transferencia(m)) {
      total.set_entradas(total.entradas() + entrada);
      total.set_saidas(total.saidas() + saida);
      auto& d = por_dia[absl::FormatCivilTime(absl::ToCivilDay(quando, z))];
      d.first += entrada;
      d.second += saida;
      auto& g =
          por_conta[m.plano_conta_nome().empty() ? "Sem plano de contas" : m.plano_conta_nome()];
      g.first += entrada;
      g.second += saida;
      auto& t = por_tipo[m.tipo_pagamento()];
      t.first += entrada;
      t.second += saida;
    }
  }
  // The closing balance is worked out from rounded parts, so it agrees with the figures shown: 100
  // at the start, 50 in and 30 out give 120.
  auto fecha = [](::movimentocaixa::FluxoCaixaConta& c) {
    c.set_saldo_inicial(R2(c.saldo_inicial()));
    c.set_entradas(R2(c.entradas()));
    c.set_saidas(R2(c.saidas()));
    c.set_saldo_final(R2(c.entradas() + c.saldo_inicial() - c.saidas()));
  };
  std::vector<::movimentocaixa::FluxoCaixaConta> lista;
  for (auto& [id, c] : contas) {
    fecha(c);
    // Registers with no opening balance and no activity are left out.
    if (c.saldo_inicial() != 0 || c.entradas() != 0 || c.saidas() != 0) lista.push_back(c);
  }
  std::stable_sort(lista.begin(), lista.end(),
                   [](const auto& a, const auto& b) { return a.caixa_nome() < b.caixa_nome(); });
  for (auto& c : lista) *out.add_caixas() = std::move(c);
  fecha(total);
  *out.mutable_total() = total;

  // Must follow fecha(total), so the daily balance starts from the rounded opening figure.
  double saldo = total.saldo_inicial();
  // Days still to come are not listed: on the 10th, a period ending on the 31st stops at the 10th.
  const absl::CivilDay ultimo = std::min(hoje, fim_dia);
  for (absl::CivilDay d = inicio_dia; d <= ultimo; ++d) {
    const std::string dia = absl::FormatCivilTime(d);
    auto it = por_dia.find(dia);
    // A day without movements gets zeros and carries the balance forward, leaving no gap in the
    // series.
    const double e = it == por_dia.end() ? 0 : R2(it->second.first);
    const double s = it == por_dia.end() ? 0 : R2(it->second.second);
    saldo += e - s;
    auto* x = out.add_dias();
    x->set_dia(dia);
    x->set_entradas(e);
    x->set_saidas(s);
    x->set_saldo(R2(saldo));
  }
  // Orders groups by money moved in both directions, then by name: 50 in and 30 out ranks above 70
  // in and none out.
  auto ordena = [](const std::map<std::string, std::pair<double, double>>& grupos, auto* destino) {
    std::vector<::movimentocaixa::FluxoCaixaGrupo> v;
    for (const auto& [nome, es] : grupos) {
      ::movimentocaixa::FluxoCaixaGrupo g;
      g.set_nome(nome);
      g.set_entradas(R2(es.first));
      g.set_saidas(R2(es.second));
      v.push_back(std::move(g));
    }
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      const double va = a.entradas() + a.saidas(), vb = b.entradas() + b.saidas();
      if (va != vb) return va > vb;
      return a.nome() < b.nome();
    });
    for (auto& g : v) *destino->Add() = std::move(g);
  };
  ordena(por_conta, out.mutable_por_plano_conta());
  ordena(por_tipo, out.mutable_por_tipo_pagamento());
  return out;
}

// The dashboard handler keeps its own copy of vizinhos and reads the clock on each request.
absl::Status RegistraResumoEDashboard(api::MethodTable& table,
                                      std::shared_ptr<MovimentoCaixaService> svc,
                                      Vizinhos vizinhos) {
  using namespace ::movimentocaixa;
  if (auto st = table.Handle<ResumoMovimentoCaixaRequest, ResumoMovimentoCaixaResponse>(
          "/movimentocaixa.MovimentoCaixaService/Resumo",
          [svc](Context& ctx, const ResumoMovimentoCaixaRequest& r) {
            return ResumoMovimentos(*svc, ctx, r);
          });
      !st.ok())
    return st;
  return table.Handle<DashboardMovimentoCaixaRequest, DashboardMovimentoCaixaResponse>(
      "/movimentocaixa.MovimentoCaixaService/Dashboard",
      [svc, vizinhos](Context& ctx, const DashboardMovimentoCaixaRequest& r) {
        return DashboardMovimentos(*svc, vizinhos, ctx, r, absl::Now());
      });
}

}  // namespace dv::financeiro
