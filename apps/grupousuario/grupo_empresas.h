// Company groups: which member companies of the current company's group a
// user may see together, which companies share its credit limit, and copying
// a kind of record saved in the current company into the other members.
//
// The organisation service is given at construction; without one (the
// terminal) every answer that needs it for a company in a group is the
// internal error kSemServicoDeOrgs, and a company outside any group behaves
// as it does everywhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/grupousuario/permissao.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::grupoempresas {

inline constexpr std::string_view kSemServicoDeOrgs =
    "serviço de organizações não registrado para o grupo de empresas";
inline constexpr std::string_view kForaDeGrupo =
    "a empresa atual não faz parte de um grupo de empresas";

// What the group package needs of the organisation service.
class ServicoDeOrgs {
 public:
  struct RegraDoGrupo {
    ::org::OrgGroup grupo;
    std::optional<::org::OrgGroupSync> regra;  // none: the kind is not synchronised
  };
  virtual ~ServicoDeOrgs() = default;
  virtual absl::StatusOr<::org::OrgGroup> GroupById(const Context& ctx,
                                                    const std::string& id) const = 0;
  // The company's group and the group's rule for the kind of record.
  virtual absl::StatusOr<RegraDoGrupo> GroupSync(const Context& ctx, const ::org::Org& org,
                                                 ::org::OrgGroupCollection colecao) const = 0;
  virtual absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context& ctx, const std::vector<std::string>& ids) const = 0;
};

// Where a synchronisation goes: the other members, in the group's order.
struct Alvo {
  ::org::OrgGroup grupo;
  ::org::OrgGroupSync sync;
  std::vector<::org::Org> outras;
};

class GrupoDeEmpresas {
 public:
  // orgs: none on the terminal. permissoes: the permission check asked for
  // the other members (none refuses every non-empty key).
  GrupoDeEmpresas(std::shared_ptr<const ServicoDeOrgs> orgs,
                  std::shared_ptr<const grupousuario::Service> permissoes);

  // The members of the current company's group the user may see with key.
  absl::StatusOr<std::vector<::org::Org>> OrgsDoGrupo(const Context& ctx,
                                                      std::string_view permissao) const;
  // Of ids (all members of the current company's group): the current company
  // when asked, and every other where the user is active and holds key.
  absl::StatusOr<std::vector<::org::Org>> OrgsPermitidas(const Context& ctx,
                                                         const std::vector<std::string>& ids,
                                                         std::string_view permissao) const;
  // The companies that share the current company's credit limit.
  absl::StatusOr<std::vector<::org::Org>> OrgsLimiteCredito(const Context& ctx) const;
  // The other members a kind of record is copied into; none when the
  // current company is in no group, the kind is not synchronised or the
  // group has no other member.
  absl::StatusOr<std::optional<Alvo>> ResolveAlvo(const Context& ctx,
                                                  ::org::OrgGroupCollection colecao) const;

 private:
  absl::StatusOr<::org::OrgGroup> GrupoAtual(const Context& ctx) const;
  const std::shared_ptr<const ServicoDeOrgs> orgs_;
  const std::shared_ptr<const grupousuario::Service> permissoes_;
};

// The type-erased rules of a synchronised kind of record (see Modulo).
struct RegrasDeCopia {
  ::org::OrgGroupCollection Colecao = ::org::ORG_GROUP_COLLECTION_UNSPECIFIED;
  std::shared_ptr<dao::Crud> Dao;
  std::function<void(dao::Message& destino, const dao::Message& origem)> Aplica;
  std::function<absl::StatusOr<dao::RecordPtr>(const Context&, const dao::Message&)> Novo;
  std::function<absl::Status(const Context&, const std::string& id)> ValidaExclusao;
  std::function<absl::Status(const Context&, const std::vector<const dao::Message*>&)> AposGravar;
};

// Copies the saved records into the other members in one transaction: all
// members change or none does.
absl::Status Sincroniza(const GrupoDeEmpresas& grupo, const RegrasDeCopia& regras,
                        const Context& ctx, const std::vector<const dao::Message*>& salvos);
// Carries a deletion to the other members, member by member (no transaction):
// the messages of the members that kept the record.
struct ResultadoDaExclusao {
  std::vector<std::string> mantidos;
  absl::Status status;
};
ResultadoDaExclusao Exclui(const GrupoDeEmpresas& grupo, const RegrasDeCopia& regras,
                           const Context& ctx, const std::string& id);

// A synchronised kind of record, owned by the service of that kind.
template <class T>
struct Modulo {
  std::shared_ptr<const GrupoDeEmpresas> Grupo;
  ::org::OrgGroupCollection Colecao = ::org::ORG_GROUP_COLLECTION_UNSPECIFIED;
  std::shared_ptr<dao::Crud> Dao;
  // Copies the shared data of a saved record onto a member's copy.
  std::function<void(T& destino, const T& origem)> Aplica;
  // A member's first copy of a saved record (called with the member's context).
  std::function<absl::StatusOr<T>(const Context&, const T&)> Novo;
  // Optional: may the record with this id be deleted in the context's company?
  std::function<absl::Status(const Context&, const std::string& id)> ValidaExclusao;
  // Optional: after a member's copies were written (inserted, then updated).
  std::function<absl::Status(const Context&, const std::vector<const T*>&)> AposGravar;
  std::function<std::string(const T&)> Nome;
  std::function<absl::Time(const T&)> AtualizadoEm;

  absl::Status Sincroniza(const Context& ctx, const std::vector<const T*>& salvos) const {
    return grupoempresas::Sincroniza(
        *Grupo, Regras(), ctx, std::vector<const dao::Message*>(salvos.begin(), salvos.end()));
  }
  ResultadoDaExclusao Exclui(const Context& ctx, const std::string& id) const {
    return grupoempresas::Exclui(*Grupo, Regras(), ctx, id);
  }

 private:
  RegrasDeCopia Regras() const {
    RegrasDeCopia r{Colecao, Dao, nullptr, nullptr, ValidaExclusao, nullptr};
    r.Aplica = [f = Aplica](dao::Message& d, const dao::Message& o) {
      f(static_cast<T&>(d), static_cast<const T&>(o));
    };
    r.Novo = [f = Novo](const Context& c, const dao::Message& o) -> absl::StatusOr<dao::RecordPtr> {
      auto novo = f(c, static_cast<const T&>(o));
      if (!novo.ok()) return novo.status();
      return std::make_unique<T>(*std::move(novo));
    };
    if (AposGravar) {
      r.AposGravar = [f = AposGravar](const Context& c,
                                      const std::vector<const dao::Message*>& rs) {
        std::vector<const T*> tipados;
        for (const auto* m : rs) tipados.push_back(static_cast<const T*>(m));
        return f(c, tipados);
      };
    }
    return r;
  }
};

// Of the organisation service: the companies among ids where the context's
// user is an active member (a repeated id each time), and the ids where he
// is not. lista reads the companies with those ids that list the user.
struct Membros {
  std::vector<::org::Org> ativas;
  std::vector<std::string> fora;
};
absl::StatusOr<Membros> OrgsMembroAtivo(
    const Context& ctx, const std::vector<std::string>& ids,
    const std::function<absl::StatusOr<std::vector<::org::Org>>(
        const std::vector<std::string>& ids, const std::string& user_id)>& lista);

// Whether the user's entry in the company is active.
bool MembroAtivo(const ::org::Org& org, const std::string& user_id);

}  // namespace dv::grupoempresas
