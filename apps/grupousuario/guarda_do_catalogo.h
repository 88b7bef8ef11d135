// The access check of the RPCs against the permission catalogues the
// services publish (App::CustomData["permissions"]): each record names a
// permission code and the RPC it guards, and a user may call the RPC when
// the user-group check grants one of the codes that guard it. A service
// some record names is guarded whole: an RPC of it that no record names
// takes its line's codes by what it does (regra_da_linha.h), or is named
// open or the platform's. A line of the administrator's (the user groups) is
// guarded whole too: its writes open to the organisation's administrator
// and the platform only, its reads to anyone. The RPCs of services no
// catalogue or option names pass to their handlers, which check what they
// check.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/grupousuario/permissao.h"
#include "apps/grupousuario/regra_da_linha.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/context.h"

namespace dv::grupousuario {

// The key under which a service's registration publishes its catalogue.
inline constexpr char kChaveDoCatalogo[] = "permissions";

// One published catalogue and who published it (a service's name).
struct Catalogo {
  std::string origem;
  std::vector<::user_group::Permission> permissoes;
};

// The catalogue of a registration record; none when it publishes none (or
// something else under the key).
std::optional<Catalogo> CatalogoDoApp(const app::App& a);

// A record as the guard read it: the methods of the table its RPC text
// names (none when it names no RPC, or one not in the table).
struct Registro {
  std::string origem;
  std::string codigo;
  std::string recurso;
  std::vector<std::string> metodos;
};

class GuardaDoCatalogo {
 public:
  // Reads the records against the methods of `tabela` (registered by then)
  // and decides the guarded services' other methods. A record's RPC is the
  // full method name ("/nfe.NfeService/Danfe") or the service's own name and
  // the method ("NfeService/Create"); a record without one guards nothing
  // here (its operation checks the code).
  GuardaDoCatalogo(const std::vector<Catalogo>& catalogos, const api::MethodTable& tabela,
                   std::shared_ptr<const Service> permissoes, OpcoesDaGuarda opcoes = {});

  // No error when the request may call `metodo`; permission denied
  // "usuário não tem permissão para essa operação" otherwise. A method of a
  // guarded service the guard did not decide is the platform's.
  absl::Status Confere(const Context& ctx, std::string_view metodo) const;

  // The codes any one of which lets a user call `metodo` (empty: none does,
  // or it is not guarded).
  std::vector<std::string> Codigos(std::string_view metodo) const;
  // How `metodo` was decided; nullptr for a method of a service no record
  // names (its handler decides).
  const Decisao* DecisaoDe(std::string_view metodo) const;
  // Whether some record names a method of the service ("nfe.NfeService").
  bool Guardado(std::string_view servico) const { return guardados_.count(servico) > 0; }
  const std::set<std::string, std::less<>>& Guardados() const { return guardados_; }
  // Whether the guard leaves `metodo` to its handler (OpcoesDaGuarda::abertos).
  bool Aberto(std::string_view metodo) const;
  const std::vector<Registro>& Registros() const { return registros_; }

 private:
  std::shared_ptr<const Service> permissoes_;
  std::vector<Registro> registros_;
  std::map<std::string, Decisao, std::less<>> decisoes_;
  std::set<std::string, std::less<>> guardados_;
};

// Whether this call of `metodo` was asked for from outside the process: a
// gateway route bound to it, or a gRPC call over the network. A service's
// in-process calls of another (with the caller's context) are not.
bool PedidaDeFora(const Context& ctx, std::string_view metodo);

// Registers every method of `tabela` again behind the guard's check of the
// calls asked for from outside (the table replaces a handler in place, so
// the routes bound to it reach the guarded one).
absl::Status ProtegeTabela(std::shared_ptr<const GuardaDoCatalogo> guarda,
                           api::MethodTable& tabela);

}  // namespace dv::grupousuario
