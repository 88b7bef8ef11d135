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

// "/pkg.Service/Method" → "pkg.Service"; "" when not of that form.
std::string ServicoDe(std::string_view metodo) {
  if (metodo.size() < 4 || metodo[0] != '/') return "";
  const size_t barra = metodo.find('/', 1);
  if (barra == std::string_view::npos) return "";
  return std::string(metodo.substr(1, barra - 1));
}

// "/pkg.Service/Method" → "Method".
std::string_view NomeDe(std::string_view metodo) {
  const size_t barra = metodo.rfind('/');
  return barra == std::string_view::npos ? metodo : metodo.substr(barra + 1);
}

// The table's methods a record's RPC text names: the one of that full name,
// or those whose service's own name and method it gives.
std::vector<std::string> MetodosDoRecurso(const std::vector<std::string>& registrados,
                                          std::string_view recurso) {
  std::vector<std::string> out;
  if (recurso.empty()) return out;
  if (recurso[0] == '/') {
    if (std::binary_search(registrados.begin(), registrados.end(), recurso)) {
      out.emplace_back(recurso);
    }
    return out;
  }
  const std::string curto = absl::StrCat("/", ToAbsl(recurso));
  const std::string sufixo = absl::StrCat(".", ToAbsl(recurso));
  for (const auto& m : registrados) {
    if (m == curto || absl::EndsWith(m, sufixo)) out.push_back(m);
  }
  return out;
}

void Acrescenta(std::vector<std::string>& codigos, const std::string& codigo) {
  if (std::find(codigos.begin(), codigos.end(), codigo) == codigos.end()) {
    codigos.push_back(codigo);
  }
}

}  // namespace

std::optional<Catalogo> CatalogoDoApp(const app::App& a) {
  auto it = a.CustomData.find(kChaveDoCatalogo);
  if (it == a.CustomData.end()) return std::nullopt;
  const auto* lista = std::any_cast<std::vector<::user_group::Permission>>(&it->second);
  if (lista == nullptr) return std::nullopt;
  return Catalogo{a.Name, *lista};
}

GuardaDoCatalogo::GuardaDoCatalogo(const std::vector<Catalogo>& catalogos,
                                   const api::MethodTable& tabela,
                                   std::shared_ptr<const Service> permissoes, OpcoesDaGuarda opcoes)
    : permissoes_(std::move(permissoes)), abertos_(std::move(opcoes.abertos)) {
  std::vector<std::string> registrados;
  for (const auto& servico : tabela.ServiceNames()) {
    for (const auto* m : tabela.MethodsOf(servico)) registrados.push_back(m->info.full_method);
  }
  std::sort(registrados.begin(), registrados.end());
  for (const auto& c : catalogos) {
    for (const auto& p : c.permissoes) {
      Registro r{c.origem, p.code(), p.resource(), {}};
      for (std::string m : MetodosDoRecurso(registrados, p.resource())) {
        for (const auto& d : opcoes.desvios) {
          if (!absl::StartsWith(p.code(), d.prefixo) || ServicoDe(m) != d.de) continue;
          m = absl::StrCat("/", d.para, "/", ToAbsl(NomeDe(m)));
          if (!std::binary_search(registrados.begin(), registrados.end(), m)) m.clear();
          break;
        }
        if (m.empty() || p.code().empty()) continue;
        Acrescenta(codigos_[m], p.code());
        guardados_.insert(ServicoDe(m));
        r.metodos.push_back(std::move(m));
      }
      registros_.push_back(std::move(r));
    }
  }
  // Reading one record needs what reading the list needs.
  for (const auto& servico : guardados_) {
    const std::string get = absl::StrCat("/", servico, "/Get");
    const std::string list = absl::StrCat("/", servico, "/List");
    if (codigos_.count(get) || !codigos_.count(list)) continue;
    if (!std::binary_search(registrados.begin(), registrados.end(), get)) continue;
    codigos_[get] = codigos_[list];
  }
}

std::vector<std::string> GuardaDoCatalogo::Codigos(std::string_view metodo) const {
  auto it = codigos_.find(metodo);
  return it == codigos_.end() ? std::vector<std::string>() : it->second;
}

absl::Status GuardaDoCatalogo::Confere(const Context& ctx, std::string_view metodo) const {
  if (abertos_.count(metodo)) return absl::OkStatus();
  const models::AppContext app = models::GetAppContext(ctx);
  if (auto it = codigos_.find(metodo); it != codigos_.end()) {
    for (const auto& codigo : it->second) {
      if (HasPermission(permissoes_.get(), codigo, app)) return absl::OkStatus();
    }
    return absl::PermissionDeniedError(std::string(kSemPermissao));
  }
  if (!guardados_.count(ServicoDe(metodo))) return absl::OkStatus();
  // No record names it: its own name is the key, which no group is granted
  // but the administrators' (who hold every key), and internal calls pass.
  if (HasPermission(permissoes_.get(), metodo, app)) return absl::OkStatus();
  return absl::PermissionDeniedError(std::string(kSemPermissao));
}

bool PedidaDeFora(const Context& ctx, std::string_view metodo) {
  if (api::Requested(ctx, metodo)) return true;
  if (ctx.peer_kind() != PeerKind::kTcp) return false;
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
  std::vector<Original> originais;
  for (const auto& servico : tabela.ServiceNames()) {
    for (const auto* m : tabela.MethodsOf(servico)) {
      originais.push_back({m->info.full_method, m->handler, m->transports});
    }
  }
  for (auto& o : originais) {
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
