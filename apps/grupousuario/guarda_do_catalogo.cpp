/*
 * Turns published permission catalogues into one decision per RPC method and puts a check of that
 * decision in front of the table's handlers. The constructor does the matching once: it resolves
 * each record to registered methods, collects the guarded services and hands both to
 * DecideAsLinhas. After that Confere only looks up the stored decision and tests the caller
 * against it. ProtegeTabela wraps the handlers, and PedidaDeFora tells the wrapper which calls
 * need Confere. Methods have to be in the table before the guard is built, because records are
 * matched against that snapshot.
 */
#include "apps/grupousuario/guarda_do_catalogo.h"

#include <algorithm>
#include <any>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "base/strings.h"
#include "models/context_helpers.h"

namespace dv::grupousuario {
namespace {

// The table's methods a record's RPC text names: the one of that full name,
// or those whose service's own name and method it gives.
std::vector<std::string> MetodosDoRecurso(const std::vector<std::string>& registrados,
                                          std::string_view recurso) {
  std::vector<std::string> out;
  if (recurso.empty()) return out;
  if (recurso[0] == '/') {
    // The binary search relies on the sorted list the constructor passes in.
    if (std::binary_search(registrados.begin(), registrados.end(), recurso)) {
      out.emplace_back(recurso);
    }
    return out;
  }
  const std::string curto = absl::StrCat("/", ToAbsl(recurso));
  const std::string sufixo = absl::StrCat(".", ToAbsl(recurso));
  for (const auto& m : registrados) {
    // With "NfeService/Create" the suffix is ".NfeService/Create", which matches
    // "/nfe.NfeService/Create" but not "/nfe.OutraNfeService/Create", thanks to the dot. The
    // "/NfeService/Create" form covers a service without a package. Services of the same name in
    // two packages both match.
    if (m == curto || absl::EndsWith(m, sufixo)) out.push_back(m);
  }
  return out;
}

}  // namespace

std::optional<Catalogo> CatalogoDoApp(const app::App& a) {
  auto it = a.CustomData.find(kChaveDoCatalogo);
  if (it == a.CustomData.end()) return std::nullopt;
  // The pointer form of any_cast gives nullptr for a value of another type, where the reference
  // form would throw.
  const auto* lista = std::any_cast<std::vector<::user_group::Permission>>(&it->second);
  if (lista == nullptr) return std::nullopt;
  return Catalogo{a.Name, *lista};
}

GuardaDoCatalogo::GuardaDoCatalogo(const std::vector<Catalogo>& catalogos,
                                   const api::MethodTable& tabela,
                                   std::shared_ptr<const Service> permissoes, OpcoesDaGuarda opcoes)
    : permissoes_(std::move(permissoes)) {
  std::vector<std::string> registrados;
  for (const auto& servico : tabela.ServiceNames()) {
    for (const auto* m : tabela.MethodsOf(servico)) registrados.push_back(m->info.full_method);
  }
  std::sort(registrados.begin(), registrados.end());
  std::map<std::string, std::vector<std::string>, std::less<>> nomeados;
  std::set<std::string, std::less<>> codigos;
  for (const auto& c : catalogos) {
    for (const auto& p : c.permissoes) {
      // Codes are collected even from records that name no RPC, so this set can hold more than the
      // codes in nomeados.
      if (!p.code().empty()) codigos.insert(p.code());
      Registro r{c.origem, p.code(), p.resource(), {}};
      for (std::string m : MetodosDoRecurso(registrados, p.resource())) {
        for (const auto& d : opcoes.desvios) {
          // The first desvio that fits both the code's prefix and the method's service wins. For
          // example, "org.grupo.cria" on "/org.OrgService/Create" becomes
          // "/user_group.UserGroupService/Create", so the code no longer opens the original
          // method.
          if (!absl::StartsWith(p.code(), d.prefixo) || ServicoDoMetodo(m) != d.de) continue;
          m = absl::StrCat("/", d.para, "/", ToAbsl(NomeDoMetodo(m)));
          // A moved name that is not registered is cleared, and the record then guards neither the
          // old method nor the new one.
          if (!std::binary_search(registrados.begin(), registrados.end(), m)) m.clear();
          break;
        }
        if (m.empty() || p.code().empty()) continue;
        AcrescentaCodigo(nomeados[m], p.code());
        // The service has to be taken from m before the next line moves the string away.
        guardados_.insert(ServicoDoMetodo(m));
        r.metodos.push_back(std::move(m));
      }
      registros_.push_back(std::move(r));
    }
  }
  // A line of the administrator's is guarded whole: each of its methods is
  // decided, its reads as open.
  for (const auto& l : opcoes.administrador) guardados_.insert(l.servico);
  // Runs last because it needs the complete code lists and the complete set of guarded services.
  decisoes_ = DecideAsLinhas(nomeados, codigos, registrados, guardados_, opcoes);
}

std::vector<std::string> GuardaDoCatalogo::Codigos(std::string_view metodo) const {
  const Decisao* d = DecisaoDe(metodo);
  return d == nullptr ? std::vector<std::string>() : d->codigos;
}

const Decisao* GuardaDoCatalogo::DecisaoDe(std::string_view metodo) const {
  auto it = decisoes_.find(metodo);
  return it == decisoes_.end() ? nullptr : &it->second;
}

bool GuardaDoCatalogo::Aberto(std::string_view metodo) const {
  const Decisao* d = DecisaoDe(metodo);
  return d != nullptr && d->regra == Regra::kAberto;
}

absl::Status GuardaDoCatalogo::Confere(const Context& ctx, std::string_view metodo) const {
  const Decisao* d = DecisaoDe(metodo);
  if (d == nullptr && !guardados_.count(ServicoDoMetodo(metodo))) return absl::OkStatus();
  if (d != nullptr && d->regra == Regra::kAberto) return absl::OkStatus();
  // A guarded service's method without a decision is handled as the platform's, so it is refused
  // by default.
  if (d == nullptr || d->regra == Regra::kPlataforma) {
    // Only the platform's own calls: no user, the administrator included.
    if (permissoes_ != nullptr && models::IsInternalRequest(ctx, permissoes_->token_interno)) {
      return absl::OkStatus();
    }
    return absl::PermissionDeniedError(std::string(kSemPermissao));
  }
  if (d->regra == Regra::kAdministrador) {
    // The organisation's administrator, asked of the user groups each time,
    // or the platform; no code opens it.
    if (permissoes_ != nullptr && models::IsInternalRequest(ctx, permissoes_->token_interno)) {
      return absl::OkStatus();
    }
    if (Administrador(permissoes_.get(), ctx)) return absl::OkStatus();
    return absl::PermissionDeniedError(std::string(kSemPermissao));
  }
  const models::AppContext app = models::GetAppContext(ctx);
  // One granted code is enough, and an empty list falls through to the refusal.
  for (const auto& codigo : d->codigos) {
    if (HasPermission(permissoes_.get(), codigo, app)) return absl::OkStatus();
  }
  return absl::PermissionDeniedError(std::string(kSemPermissao));
}

bool PedidaDeFora(const Context& ctx, std::string_view metodo) {
  if (api::Requested(ctx, metodo)) return true;
  if (ctx.peer_kind() != PeerKind::kTcp) return false;
  // The key names the method the network call came in for. When the handler of List calls Create
  // with the same context, the key still says List, so Create is not checked again.
  const std::string* chamado = ctx.Value<std::string>(api::kMethodKey);
  return chamado != nullptr && *chamado == metodo;
}

absl::Status ProtegeTabela(std::shared_ptr<const GuardaDoCatalogo> guarda,
                           api::MethodTable& tabela) {
  struct Original {
    std::string metodo;
    api::MethodHandler handler;
    api::Transports transports;
  };
  // The entries are copied out first, so that Register does not change the table while it is being
  // walked.
  std::vector<Original> originais;
  for (const auto& servico : tabela.ServiceNames()) {
    for (const auto* m : tabela.MethodsOf(servico)) {
      originais.push_back({m->info.full_method, m->handler, m->transports});
    }
  }
  for (auto& o : originais) {
    // Each wrapper shares ownership of the guard, which therefore lives as long as the handlers.
    // The method name is copied, not moved, since Register below still needs it.
    auto guardado = [guarda, metodo = o.metodo, h = std::move(o.handler)](
                        Context& ctx, const api::Message& req) -> absl::StatusOr<api::MessagePtr> {
      if (PedidaDeFora(ctx, metodo)) {
        if (auto st = guarda->Confere(ctx, metodo); !st.ok()) return st;
      }
      return h(ctx, req);
    };
    if (auto st = tabela.Register(o.metodo, std::move(guardado), o.transports); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace dv::grupousuario
