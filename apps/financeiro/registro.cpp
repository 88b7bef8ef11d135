/*
 * Builds the App records through which the three cash services enter the server, together with the
 * filters, approval type and default grants they publish. Nothing is registered while a record is
 * built: each function only fills in callbacks, which run later, before start, after start or when
 * the methods are registered. The callbacks hold their own copies of the shared pointers and
 * functions taken from RegistroDoCaixa, so they do not depend on that struct outliving the call.
 * An optional target that was not given turns its step into a no-op or is passed on as null.
 */
#include "apps/financeiro/registro.h"

#include <utility>

#include "apps/filter/filter.h"
#include "apps/financeiro/permissoes.h"
#include "apps/financeiro/relatorios.h"
#include "base/log.h"
#include "filter/values.h"

namespace dv::financeiro {
namespace {

using filter::Condicao;
using filter::ValoresERotulos;

// The catalogue key of the registration records.
constexpr char kPermissoes[] = "permissions";
constexpr char kUsuario[] = "auth/User";

::condition Principal(const char* campo, const char* rotulo, ::Operator op) {
  // The field type is fixed to text, so this helper suits only main fields searched by typing,
  // such as a name.
  return Condicao(campo, rotulo, ::STRING, op);
}

}  // namespace

::Filter FiltroDosCaixas() {
  ::Filter f;
  f.set_main_label("Consulta por nome");
  *f.add_main_fields() = Principal("nome", "Nome", ::EQUALS);
  // The conditions are first gathered in a named-type vector because the elements of a braced list
  // are const and could not be moved out. They reach the filter in the order written here.
  for (::condition& c : std::vector<::condition>{
           Condicao("nome", "Nome", ::STRING, ::CONTAINS),
           Condicao("type", "Tipo", ::STRING, ::IN, "",
                    ValoresERotulos({{"CASH_TYPE_CAIXA", "Caixa"},
                                     {"CASH_TYPE_CASH", "Carteira"},
                                     {"CASH_TYPE_CREDIT_CARD", "Cartão de crédito"},
                                     {"CASH_TYPE_DEBIT_CARD", "Cartão de débito"},
                                     {"CASH_TYPE_BANK_TRANSFER", "Conta bancária ou transferência"},
                                     {"CASH_TYPE_OTHER", "Outro"}})),
           Condicao("tipoMoeda", "Moeda", ::STRING, ::IN, "",
                    ValoresERotulos({{"BRL", "Real"}, {"USD", "Dólar"}})),
           Condicao("bankAccount.bankName", "Banco", ::STRING, ::CONTAINS),
           Condicao("bankAccount.account", "Conta bancária", ::STRING, ::CONTAINS),
           Condicao("monthlyBudget", "Orçamento mensal", ::FLOAT, ::BETWEEN),
           Condicao("created_at", "Data de criação", ::DATE, ::BETWEEN),
       }) {
    *f.add_conditions() = std::move(c);
  }
  return f;
}

::Filter FiltroDosFechamentos() {
  ::Filter f;
  f.set_main_label("Consulta por operador ou caixa");
  *f.add_main_fields() = Principal("usuarioCaixaNome", "Operador", ::CONTAINS);
  *f.add_main_fields() = Principal("caixaNome", "Caixa", ::CONTAINS);
  ::condition data = Condicao("createdAt", "Data do fechamento", ::DATE, ::BETWEEN, "", {}, true);
  // A keyword, not a pair of dates, so the saved filter does not freeze the month in which the
  // server started. It must be set before data is moved into the list below.
  data.set_value("currentmonth");
  for (::condition& c : std::vector<::condition>{
           std::move(data),
           Condicao("situacao", "Situação", ::STRING, ::IN, "",
                    ValoresERotulos({{kFechamentoPendente, "Pendente"},
                                     {kFechamentoAceito, "Aceito"},
                                     {kFechamentoRejeitado, "Rejeitado"}}),
                    true),
           Condicao("usuarioCaixaId", "Operador do caixa", ::LOOKUP, ::EQUALS, kUsuario),
           Condicao("caixaId", "Caixa", ::LOOKUP, ::EQUALS, "financeiro/caixa/caixa/Caixa"),
           Condicao("numero", "Número", ::INT, ::BETWEEN),
           Condicao("dataHoraInicial", "Início do período", ::DATE, ::BETWEEN),
           Condicao("dataHoraFinal", "Fim do período", ::DATE, ::BETWEEN),
           Condicao("diferenca", "Diferença", ::FLOAT, ::BETWEEN),
           Condicao("aprovadorId", "Aprovado por", ::LOOKUP, ::EQUALS, kUsuario),
           Condicao("dataHoraAprovacao", "Data da aprovação", ::DATE, ::BETWEEN),
           Condicao("deviceId", "Caixa instalado (PDV)", ::LOOKUP, ::EQUALS,
                    "vendas/pdvterminal/Terminal"),
           Condicao("obs", "Observação", ::STRING, ::CONTAINS),
           Condicao("motivoRejeicao", "Motivo da rejeição", ::STRING, ::CONTAINS),
       }) {
    *f.add_conditions() = std::move(c);
  }
  return f;
}

// Code identifies the type of approval, while PermissionCode names the permission tied to it; the
// two constants are different strings and are not interchangeable.
approval::Type TipoDaObservacaoAceita() {
  approval::Type t;
  t.Code = kTipoLiberacaoObs;
  t.Name = "Observação de fechamento aceito";
  t.PermissionCode = kPermissaoFechamentoAlteraAceito;
  return t;
}

// Both codes must also exist in PermissoesDosFechamentos, since the grant is made by code alone.
std::vector<std::string> PermissoesPadraoDoOperador() {
  return {"financeiro.fechamentocaixa.consulta", "financeiro.fechamentocaixa.relatorio"};
}

app::App AppDosCaixas(const RegistroDoCaixa& r) {
  app::App a;
  a.Name = "Caixas";
  a.CustomData[kPermissoes] = PermissoesDosCaixas();
  a.AfterStart = [](const std::vector<app::App>&) {
    filterdata::AddDefaultFilters(kModuloDoFiltroDosCaixas, FiltroDosCaixas());
  };
  // The order matters: RegistraCaixas points the register client at the method table, and the call
  // after it takes that back. Reversed, the client would be left on the table.
  a.Grpc.Server = [c = r.caixa](api::MethodTable& t, api::Mux& mux) {
    if (auto st = RegistraCaixas(c, t, mux); !st.ok()) return st;
    // The movements read registers straight from their server, with its
    // hooks, as the cloud's services reach each other: a call through the
    // table carries only the caller's session metadata, and the cloud's
    // caller (organisation and user) is not in it.
    c.cliente_de_caixas->UsaTabela(nullptr);
    return absl::OkStatus();
  };
  return a;
}

app::App AppDosMovimentos(const RegistroDoCaixa& r) {
  app::App a;
  a.Name = "MovimentoCaixa";
  a.CustomData[kPermissoes] = PermissoesDosMovimentos();
  // Without a bus there is nothing to subscribe to. A failed subscription is logged and the start
  // goes on, so the service then runs without those event handlers.
  a.BeforeStart = [movimentos = r.caixa.movimentos, bus = r.caixa.barramento] {
    if (!bus) return;
    if (auto st = movimentos->AssinaEventos(*bus); !st.ok()) {
      log::Error("subscribeEvents: erro ao inscrever os eventos dos movimentos de caixa",
                 {log::Err(st)});
    }
  };
  a.AfterStart = [layouts = r.layouts](const std::vector<app::App>&) {
    AddReports(layouts.get(), LayoutsDeMovimentos());
  };
  a.Grpc.Server = [c = r.caixa](api::MethodTable& t, api::Mux& mux) {
    return RegistraMovimentos(c, t, mux);
  };
  return a;
}

app::App AppDosFechamentos(const RegistroDoCaixa& r) {
  app::App a;
  a.Name = "FechamentoCaixa";
  a.CustomData[kPermissoes] = PermissoesDosFechamentos();
  a.BeforeStart = [concede = r.concede] {
    // Calling an empty std::function would throw, so a missing grant registry ends the step here.
    if (!concede) return;
    for (const auto& codigo : PermissoesPadraoDoOperador())
      concede(kGrupoOperadorDeCaixa, codigo, ::user_group::UserGroupPermission());
  };
  // The layout store may be null and is handed on as it is; the approval catalogue is tested first
  // because it is called directly.
  a.AfterStart = [layouts = r.layouts,
                  liberacoes = r.registraLiberacoes](const std::vector<app::App>&) {
    AddReports(layouts.get(), LayoutsDeFechamentos());
    filterdata::AddDefaultFilters(kModuloDoFiltroDosFechamentos, FiltroDosFechamentos());
    if (liberacoes) liberacoes({TipoDaObservacaoAceita()});
  };
  a.Grpc.Server = [c = r.caixa](api::MethodTable& t, api::Mux& mux) {
    return RegistraFechamentos(c, t, mux);
  };
  return a;
}

}  // namespace dv::financeiro
