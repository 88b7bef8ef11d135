/*
 * Matches the charts of accounts, cost centres and payment methods named by imported titles with
 * the registries, and writes the ids found or created back into the titles. Charts and cost
 * centres share one template, SincronizaCadastro, which their functions fill with callbacks;
 * payment methods have their own walk, since a title can hold several payments. Each run collects
 * distinct ids and names, looks them up in bulk, creates what is missing and renames what a title
 * calls differently. Nothing is returned: failed writes are logged and the titles keep what they
 * had, so callers must run this before saving them.
 */
#include "apps/financeiro/contas/importacao_cadastros.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "str/strings.h"

namespace dv::contas {

namespace {

// The look-ups by name (and the charts' by id) return at most this many
// records; the payment methods' at most kLimiteDasFormas.
constexpr int64_t kLimiteDosCadastros = 10000;
constexpr int64_t kLimiteDasFormas = 1000;

::Filter FiltroEm(const char* campo, const std::vector<std::string>& valores, int64_t limite) {
  ::Filter f;
  ::condition* c = f.add_conditions();
  // One IN condition over all the values, so a whole file costs one query per field. Callers skip
  // the call when there are no values. A limit of 0 is not set at all.
  c->set_field_name(campo);
  c->set_operator_(::IN);
  c->set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
  if (limite > 0) f.set_limit(limite);
  return f;
}

// Values in first-seen order, each once.
class ValoresUnicos {
 public:
  void Adiciona(const std::string& v) {
    // The set answers whether a value is new and the vector keeps the order: "b", "a", "b" gives
    // "b", "a". Queries thus follow the file's order and not a hash order.
    if (vistos_.insert(v).second) valores_.push_back(v);
  }
  const std::vector<std::string>& valores() const { return valores_; }

 private:
  absl::flat_hash_set<std::string> vistos_;
  std::vector<std::string> valores_;
};

// A registry that titles name by id and name (charts of accounts, cost
// centres), as one synchronisation walks it.
template <typename R>
struct CadastroImportado {
  // Both return references into the title, so a result must not be used after that field is
  // changed.
  std::function<const std::string&(const ::contas::Contas&)> id, nome;
  std::function<void(::contas::Contas&, const std::string&)> vincula;
  // The records whose `campo` ("id" or "nome") is one of the values.
  std::function<absl::StatusOr<std::vector<R>>(const char* campo, const std::vector<std::string>&,
                                               int64_t limite)>
      lista;
  std::function<absl::StatusOr<R>(const R&)> cria;
  std::function<absl::Status(const R&)> altera;
  // A new record for the title's name, given the records found by name.
  std::function<R(const ::contas::Contas&, const absl::flat_hash_map<std::string, R>&)> novo;
  int64_t limitePorId = 0;  // 0: the list's default page
  // The log line's beginning, before the name and the error.
  const char* erroAoCriar;
  const char* erroAoAlterar;
};

// Works in four passes: collect, look up by id and by name, create, rename. A title with an id
// keeps it and can at most rename the stored record; a title with just a name is linked to the
// record of that name, found or new; a title without a name changes nothing. Titles are addressed
// by index and the vector is not resized.
template <typename R>
void SincronizaCadastro(const CadastroImportado<R>& c, std::vector<::contas::Contas>& titulos) {
  ValoresUnicos ids, nomes;
  std::vector<size_t> vincular;
  for (size_t i = 0; i < titulos.size(); ++i) {
    const auto& t = titulos[i];
    if (!c.id(t).empty()) ids.Adiciona(c.id(t));
    if (c.nome(t).empty()) continue;
    nomes.Adiciona(c.nome(t));
    // Only a title with a name and no id waits for a link. One with both is already linked, and
    // its name serves the rename check and the name look-up.
    if (c.id(t).empty()) vincular.push_back(i);
  }
  std::vector<R> renomear;
  if (!ids.valores().empty()) {
    // A failed look-up leaves the titles as they are.
    if (auto achados = c.lista("id", ids.valores(), c.limitePorId); achados.ok()) {
      for (R& r : *achados) {
        for (const auto& t : titulos) {
          // If record 7 is stored as "Luz" and a title has id 7 with "Energia", the record is
          // queued as "Energia". The first title that differs wins, and the break queues each
          // record found just once.
          if (c.id(t) == r.id() && !c.nome(t).empty() && c.nome(t) != r.nome()) {
            r.set_nome(c.nome(t));
            renomear.push_back(r);
            break;
          }
        }
      }
    }
  }
  absl::flat_hash_map<std::string, R> porNome;
  if (!nomes.valores().empty()) {
    if (auto achados = c.lista("nome", nomes.valores(), kLimiteDosCadastros); achados.ok()) {
      // Names are compared exactly, letter case included. When two records share a name, the one
      // listed later is kept.
      for (R& r : *achados) porNome.insert_or_assign(r.nome(), std::move(r));
    }
  }
  std::vector<R> criar;
  absl::flat_hash_set<std::string> aCriar;
  for (size_t i : vincular) {
    auto& t = titulos[i];
    if (auto it = porNome.find(c.nome(t)); it != porNome.end()) {
      // Linked at once, since the record exists. A name without a record is queued for creation on
      // its first title only; the titles that share it wait for the next loop.
      c.vincula(t, it->second.id());
    } else if (aCriar.insert(c.nome(t)).second) {
      criar.push_back(c.novo(t, porNome));
    }
  }
  for (const R& r : criar) {
    auto criado = c.cria(r);
    // The titles of a record that could not be created keep their empty id, and the other
    // creations still run.
    if (!criado.ok()) {
      log::Error(absl::StrCat(c.erroAoCriar, " ", r.nome(), ": ", criado.status().ToString()));
      continue;
    }
    // Two titles named "Aluguel" lead to one creation, and here both receive its id. The
    // comparison uses the name that was asked for, so it holds even if the registry answers with
    // another spelling.
    for (size_t i : vincular) {
      if (c.nome(titulos[i]) == r.nome()) c.vincula(titulos[i], criado->id());
    }
  }
  // Renames change the registry only, not the titles, so a failure here leaves the links intact.
  for (const R& r : renomear) {
    if (auto st = c.altera(r); !st.ok()) {
      log::Error(absl::StrCat(c.erroAoAlterar, " ", r.nome(), ": ", st.ToString()));
    }
  }
}

// The kind of a new chart-of-accounts item, from the title's kind.
std::string TipoDoPlano(const std::string& tipo) {
  // Payable titles give an expense item and receivable ones an income item; any other kind leaves
  // the item's kind empty.
  if (tipo == kTipoPagar) return "DESPESA";
  if (tipo == kTipoReceber) return "RECEITA";
  return "";
}

}  // namespace

// The callbacks capture the context and the client by reference. That holds because they run only
// inside the SincronizaCadastro call at the end; they must not be kept beyond this function.
void SincronizaPlanoContas(const Context& ctx, PlanoContaClient& planos,
                           std::vector<::contas::Contas>& titulos) {
  using ::planocontas::PlanoConta;
  CadastroImportado<PlanoConta> c;
  // The spelled-out return type matters: without it the lambda would return a copy, and the
  // reference handed on by the std::function would refer to a destroyed string.
  c.id = [](const ::contas::Contas& t) -> const std::string& { return t.plano_conta_id(); };
  c.nome = [](const ::contas::Contas& t) -> const std::string& { return t.plano_conta_nome(); };
  c.vincula = [](::contas::Contas& t, const std::string& id) { t.set_plano_conta_id(id); };
  c.lista = [&](const char* campo, const std::vector<std::string>& valores,
                int64_t limite) -> absl::StatusOr<std::vector<PlanoConta>> {
    ::planocontas::ListPlanoContaRequest req;
    *req.mutable_filter() = FiltroEm(campo, valores, limite);
    auto r = planos.List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<PlanoConta>(r->planocontalist().begin(), r->planocontalist().end());
  };
  c.cria = [&](const PlanoConta& p) -> absl::StatusOr<PlanoConta> {
    ::planocontas::CreatePlanoContaRequest req;
    *req.mutable_planoconta() = p;
    auto r = planos.Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->planoconta();
  };
  c.altera = [&](const PlanoConta& p) {
    ::planocontas::UpdatePlanoContaRequest req;
    // The whole record from the look-up goes back with just its name changed, so fields the titles
    // know nothing about are sent as they were read.
    req.set_id(p.id());
    *req.mutable_planoconta() = p;
    return planos.Update(ctx, req);
  };
  // A dotted name's parent is the name without its last part; only a
  // stored item that some title also names is found.
  c.novo = [](const ::contas::Contas& t,
              const absl::flat_hash_map<std::string, PlanoConta>& porNome) {
    PlanoConta p;
    p.set_nome(t.plano_conta_nome());
    p.set_tipo(TipoDoPlano(t.tipo()));
    // "Casa.Luz.Taxas" looks for "Casa.Luz" and takes its id as parent. A name without a dot, or
    // whose parent is not in the map, is created without a parent.
    if (auto ponto = p.nome().rfind('.'); ponto != std::string::npos) {
      if (auto it = porNome.find(p.nome().substr(0, ponto)); it != porNome.end()) {
        p.set_parentid(it->second.id());
      }
    }
    return p;
  };
  c.limitePorId = kLimiteDosCadastros;
  c.erroAoCriar = "Erro ao criar plano de contas";
  c.erroAoAlterar = "Erro ao atualizar plano de contas";
  SincronizaCadastro(c, titulos);
}

// Follows the same path as the charts of accounts. It sets no limit for the look-up by id, and a
// new cost centre gets nothing but its name, with no kind and no parent.
void SincronizaCentroCusto(const Context& ctx, CentroCustoClient& centros,
                           std::vector<::contas::Contas>& titulos) {
  using ::centrocusto::CentroCusto;
  CadastroImportado<CentroCusto> c;
  c.id = [](const ::contas::Contas& t) -> const std::string& { return t.centro_custo_id(); };
  c.nome = [](const ::contas::Contas& t) -> const std::string& { return t.centro_custo_nome(); };
  c.vincula = [](::contas::Contas& t, const std::string& id) { t.set_centro_custo_id(id); };
  c.lista = [&](const char* campo, const std::vector<std::string>& valores,
                int64_t limite) -> absl::StatusOr<std::vector<CentroCusto>> {
    ::centrocusto::ListCentroCustoRequest req;
    *req.mutable_filter() = FiltroEm(campo, valores, limite);
    auto r = centros.List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<CentroCusto>(r->centrocustolist().begin(), r->centrocustolist().end());
  };
  c.cria = [&](const CentroCusto& p) -> absl::StatusOr<CentroCusto> {
    ::centrocusto::CreateCentroCustoRequest req;
    *req.mutable_centrocusto() = p;
    auto r = centros.Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->centrocusto();
  };
  c.altera = [&](const CentroCusto& p) {
    ::centrocusto::UpdateCentroCustoRequest req;
    req.set_id(p.id());
    *req.mutable_centrocusto() = p;
    return centros.Update(ctx, req);
  };
  c.novo = [](const ::contas::Contas& t, const absl::flat_hash_map<std::string, CentroCusto>&) {
    CentroCusto p;
    p.set_nome(t.centro_custo_nome());
    return p;
  };
  c.erroAoCriar = "Erro ao criar centro de custo";
  c.erroAoAlterar = "Erro ao atualizar centro de custo";
  SincronizaCadastro(c, titulos);
}

// Links payments rather than titles. A payment's method is found by id, then by name, and is
// created when neither finds one. Its kind of payment is then taken from the registry, replacing
// the payment's own.
void SincronizaFormaPagamento(const Context& ctx, FormaPagamentoClient& formas,
                              std::vector<::contas::Contas>& titulos) {
  using ::PaymentMethod::PaymentMethod;
  ValoresUnicos ids, nomes;
  std::vector<size_t> visitar;
  for (size_t i = 0; i < titulos.size(); ++i) {
    bool visita = false;
    for (const auto& p : titulos[i].pagamentos()) {
      // A payment without a method name adds nothing to the look-ups. The second walk can still
      // link it by id if another payment brought that method in.
      if (p.forma_pagamento_nome().empty()) continue;
      if (!p.forma_pagamento_id().empty()) ids.Adiciona(p.forma_pagamento_id());
      nomes.Adiciona(p.forma_pagamento_nome());
      visita = true;
    }
    if (visita) visitar.push_back(i);
  }
  // Ids are collected only next to a name, so this means that no payment names a method, and the
  // registry is not called.
  if (ids.valores().empty() && nomes.valores().empty()) return;
  absl::flat_hash_map<std::string, PaymentMethod> porId, porNome;
  auto lista = [&](const char* campo, const std::vector<std::string>& valores) {
    if (valores.empty()) return;
    ::PaymentMethod::ListPaymentMethodRequest req;
    *req.mutable_filter() = FiltroEm(campo, valores, kLimiteDasFormas);
    auto r = formas.Busca(ctx, req);
    if (!r.ok()) return;  // the payments keep what they had
    for (const auto& f : r->payment_method_list()) {
      // Both look-ups fill both maps, so a method fetched by its id can also serve a payment that
      // has only the name.
      porId.insert_or_assign(f.id(), f);
      porNome.insert_or_assign(f.nome(), f);
    }
  };
  lista("id", ids.valores());
  lista("nome", nomes.valores());

  // Renamed methods by id, in the order first renamed (the last name wins).
  std::vector<std::string> renomeadas;
  absl::flat_hash_map<std::string, PaymentMethod> renomear;
  std::vector<PaymentMethod> criar;
  absl::flat_hash_set<std::string> aCriar;
  for (size_t i : visitar) {
    for (auto& p : *titulos[i].mutable_pagamentos()) {
      // Points into porId or porNome. Neither map changes after the two look-ups; an insertion
      // during this walk could move the entries and leave the pointer dangling.
      const PaymentMethod* forma = nullptr;
      if (!p.forma_pagamento_id().empty()) {
        if (auto it = porId.find(p.forma_pagamento_id()); it != porId.end()) forma = &it->second;
      }
      if (forma == nullptr && !p.forma_pagamento_nome().empty()) {
        if (auto it = porNome.find(p.forma_pagamento_nome()); it != porNome.end()) {
          forma = &it->second;
        }
      }
      if (forma != nullptr) {
        p.set_forma_pagamento_id(forma->id());
        p.set_tipo_pagamento(forma->tipo_pagamento());
        // A payment without a method name renames nothing.
        if (!p.forma_pagamento_nome().empty() && forma->nome() != p.forma_pagamento_nome()) {
          // The stored method is copied once, and later payments only change the copy's name. If
          // method 5 is stored as "Cartão" and payments call it "Débito" and then "Crédito", a
          // single update is sent, with "Crédito".
          auto [it, nova] = renomear.try_emplace(forma->id(), *forma);
          if (nova) renomeadas.push_back(forma->id());
          it->second.set_nome(p.forma_pagamento_nome());
        }
      } else if (!p.forma_pagamento_nome().empty() &&
                 aCriar.insert(p.forma_pagamento_nome()).second) {
        // A payment names a method but does not describe it, so a new one starts as cash and
        // available for sale. The payment itself is linked after the creation, when the id is
        // known.
        PaymentMethod f;
        f.set_nome(p.forma_pagamento_nome());
        f.set_tipo_pagamento(kDinheiro);
        f.set_disponivel_venda(true);
        criar.push_back(std::move(f));
      }
    }
  }
  for (const PaymentMethod& f : criar) {
    ::PaymentMethod::CreatePaymentMethodRequest req;
    *req.mutable_payment_method() = f;
    auto criada = formas.Create(ctx, req);
    if (!criada.ok()) {
      log::Error(absl::StrFormat("Erro ao criar forma de pagamento %s: %s", f.nome(),
                                 criada.status().ToString()));
      // Payments of a method that could not be created keep the id and the kind they came with.
      continue;
    }
    // Only the first payment with a given name queued the method, so the visited titles are walked
    // again to give its id and kind to each payment of that name.
    for (size_t i : visitar) {
      for (auto& p : *titulos[i].mutable_pagamentos()) {
        if (p.forma_pagamento_nome() != f.nome()) continue;
        p.set_forma_pagamento_id(criada->id());
        p.set_tipo_pagamento(criada->tipo_pagamento());
      }
    }
  }
  for (const auto& id : renomeadas) {
    // The lookup cannot fail, because an id enters `renomeadas` only when its entry was just added
    // to `renomear`. The separate list keeps the updates in a fixed order, which the hash map does
    // not offer.
    const PaymentMethod& f = renomear.at(id);
    ::PaymentMethod::UpdatePaymentMethodRequest req;
    req.set_id(id);
    *req.mutable_payment_method() = f;
    if (auto st = formas.Update(ctx, req); !st.ok()) {
      log::Error(
          absl::StrFormat("Erro ao atualizar forma de pagamento %s: %s", f.nome(), st.ToString()));
    }
  }
}

}  // namespace dv::contas
