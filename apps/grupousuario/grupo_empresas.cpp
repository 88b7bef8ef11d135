/*
 * Answers which companies of a group a user may see or share credit with, and carries saves and
 * deletions of the current company into the other members. The reads begin at the context's
 * organisation: its group id leads to the group, the group's ids to the companies, and membership
 * and permission filter them where a user is involved. Sincroniza and Exclui both ask ResolveAlvo
 * for their targets, then act under the context NoMembro builds for each member. A save covers the
 * members in one transaction, while a deletion goes one by one and can stop half way.
 */
#include "apps/grupousuario/grupo_empresas.h"

#include <algorithm>
#include <map>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::grupoempresas {
namespace {

absl::Status SemServico() { return grpcutil::ErrorInternal(kSemServicoDeOrgs); }

bool Contem(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The member's copies of ids, by id (deleted copies are not read).
absl::StatusOr<std::map<std::string, dao::RecordPtr>> CopiasDoMembro(
    dao::Crud& store, const Context& ctx, const std::vector<std::string>& ids) {
  ::Filter f;
  for (const auto& id : ids) f.add_ids(id);
  // The limit equals the number of ids asked for, which leaves room for one live copy of each.
  f.set_limit(static_cast<int64_t>(ids.size()));
  auto lidas = store.List(ctx, f);
  if (!lidas.ok()) return lidas.status();
  std::map<std::string, dao::RecordPtr> porId;
  for (auto& r : *lidas) {
    // Records arrive as generic messages, so the id is read by reflection; the kind must have a
    // string field with this name.
    const auto* campo = r->GetDescriptor()->FindFieldByName("id");
    porId[r->GetReflection()->GetString(*r, campo)] = std::move(r);
  }
  return porId;
}

// ctx in the member company: its record, and its id as the organisation and
// the tenant that the stores read.
Context NoMembro(const Context& ctx, const ::org::Org& membro) {
  // The tenant is replaced along with the organisation because the caller's context may already
  // name its own tenant, which would otherwise stay in force for the member's reads and writes.
  return models::SetOrgInContext(ctx, &membro)
      .WithValue<std::string>("org", membro.id())
      .WithValue<std::string>("tenant", membro.id());
}

// ctx reaching the current company and the members together: the
// organisations a store transaction is opened for ("A,B,…", the form a
// store under row-level security signs). Each statement inside still names
// the one company it writes (NoMembro).
Context NasEmpresas(const Context& ctx, const std::string& atual,
                    const std::vector<::org::Org>& membros) {
  std::string orgs = atual;
  // With current company A and members B and C this gives "A,B,C"; the test for an empty list
  // avoids a leading comma when the current company has no id.
  for (const auto& m : membros) absl::StrAppend(&orgs, orgs.empty() ? "" : ",", m.id());
  return ctx.WithValue<std::string>("org", orgs);
}

// Gives an empty id for a message type without an "id" field.
std::string IdDe(const dao::Message& m) {
  const auto* campo = m.GetDescriptor()->FindFieldByName("id");
  return campo ? m.GetReflection()->GetString(m, campo) : std::string();
}

// Splits the saved records by whether the member already has a live copy. With p1 and p2 saved and
// only p1 present, p1 goes to alterar and p2 to inserir. ids must run parallel to salvos, as
// ids[i] is the id of salvos[i].
absl::Status CopiaNoMembro(const RegrasDeCopia& regras, const Context& membro,
                           const std::vector<const dao::Message*>& salvos,
                           const std::vector<std::string>& ids) {
  auto copias = CopiasDoMembro(*regras.Dao, membro, ids);
  if (!copias.ok()) return copias.status();
  // Owns the new records, as copias owns the existing ones; the two lists below hold plain
  // pointers into them, so both must outlive the saves and the AposGravar call.
  std::vector<dao::RecordPtr> novos;
  std::vector<const dao::Message*> inserir, alterar;
  for (size_t i = 0; i < salvos.size(); ++i) {
    if (auto it = copias->find(ids[i]); it != copias->end()) {
      // Changes the member's own record in place, so whatever Aplica does not touch keeps the
      // member's value.
      regras.Aplica(*it->second, *salvos[i]);
      alterar.push_back(it->second.get());
      continue;
    }
    auto novo = regras.Novo(membro, *salvos[i]);
    if (!novo.ok()) return novo.status();
    // The pointer is taken before ownership moves to novos; the record itself stays where it is.
    inserir.push_back(novo->get());
    novos.push_back(*std::move(novo));
  }
  if (!inserir.empty()) {
    // A copy the member deleted earlier would block the insertion.
    for (const auto* r : inserir) {
      auto st = regras.Dao->DeleteHard(membro, IdDe(*r));
      // Usually there is no deleted copy to clear, so not found is no failure.
      if (!st.ok() && !Is(st, dao::ErrRecordNotFound)) return st;
    }
    if (auto st = regras.Dao->Save(membro, true, inserir); !st.ok()) return st.status();
  }
  if (!alterar.empty()) {
    if (auto st = regras.Dao->Save(membro, false, alterar); !st.ok()) return st.status();
  }
  // An error from this hook counts as the member's failure, so Sincroniza's transaction fails with
  // it.
  if (regras.AposGravar) {
    std::vector<const dao::Message*> gravados = inserir;
    gravados.insert(gravados.end(), alterar.begin(), alterar.end());
    return regras.AposGravar(membro, gravados);
  }
  return absl::OkStatus();
}

}  // namespace

GrupoDeEmpresas::GrupoDeEmpresas(std::shared_ptr<const ServicoDeOrgs> orgs,
                                 std::shared_ptr<const grupousuario::Service> permissoes)
    : orgs_(std::move(orgs)), permissoes_(std::move(permissoes)) {}

absl::StatusOr<::org::OrgGroup> GrupoDeEmpresas::GrupoAtual(const Context& ctx) const {
  const auto atual = models::GetOrgFromContext(ctx);
  // Tested before the service, so a company outside any group gets the same refusal whether or not
  // a service is present.
  if (atual.group_id().empty()) return grpcutil::ErrorFailedPrecondition(kForaDeGrupo);
  if (!orgs_) return SemServico();
  return orgs_->GroupById(ctx, atual.group_id());
}

absl::StatusOr<std::vector<::org::Org>> GrupoDeEmpresas::OrgsDoGrupo(
    const Context& ctx, std::string_view permissao) const {
  auto grupo = GrupoAtual(ctx);
  if (!grupo.ok()) return grupo.status();
  return OrgsPermitidas(ctx, {grupo->org_ids().begin(), grupo->org_ids().end()}, permissao);
}

// One id outside the group refuses the whole request. The answer follows the order in which the
// service returns the companies, and an id it does not return is left out without an error.
absl::StatusOr<std::vector<::org::Org>> GrupoDeEmpresas::OrgsPermitidas(
    const Context& ctx, const std::vector<std::string>& ids, std::string_view permissao) const {
  auto grupo = GrupoAtual(ctx);
  if (!grupo.ok()) return grupo.status();
  const std::vector<std::string> membros(grupo->org_ids().begin(), grupo->org_ids().end());
  for (const auto& id : ids) {
    if (!Contem(membros, id)) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrCat("a empresa ", id, " não faz parte do grupo"));
    }
  }
  auto orgs = orgs_->OrgsByIds(ctx, ids);
  if (!orgs.ok()) return orgs.status();
  const std::string atual = models::GetOrgFromContext(ctx).id();
  const std::string usuario = models::GetUserFromContext(ctx).id();
  const models::AppContext app = models::GetAppContext(ctx);
  std::vector<::org::Org> permitidas;
  for (auto& org : *orgs) {
    // The current company passes without a membership or permission check.
    bool ve = org.id() == atual;
    if (!ve && MembroAtivo(org, usuario)) {
      ve = true;
      if (!permissao.empty()) {
        // The permission is judged in the other company, so both the id and the organisation
        // inside the copied AppContext are switched; app itself stays unchanged for the next
        // company.
        models::AppContext naEmpresa = app;
        naEmpresa.OrgId = org.id();
        naEmpresa.Ctx = models::SetOrgInContext(app.Ctx, &org);
        ve = grupousuario::HasPermission(permissoes_.get(), permissao, naEmpresa);
      }
    }
    if (ve) permitidas.push_back(std::move(org));
  }
  return permitidas;
}

// Looks at no user or permission: the limit belongs to the companies. Unless the group exists, is
// in group mode and lists members, the answer is the current company alone.
absl::StatusOr<std::vector<::org::Org>> GrupoDeEmpresas::OrgsLimiteCredito(
    const Context& ctx) const {
  auto atual = models::GetOrgFromContext(ctx);
  if (!atual.group_id().empty()) {
    if (!orgs_) return SemServico();
    auto grupo = orgs_->GroupById(ctx, atual.group_id());
    if (!grupo.ok()) return grupo.status();
    if (grupo->credit_limit() == ::org::ORG_GROUP_CREDIT_LIMIT_GROUP && grupo->org_ids_size() > 0) {
      const std::vector<std::string> ids(grupo->org_ids().begin(), grupo->org_ids().end());
      auto membros = orgs_->OrgsByIds(ctx, ids);
      if (!membros.ok()) return membros.status();
      const bool temAtual = std::any_of(membros->begin(), membros->end(),
                                        [&](const auto& o) { return o.id() == atual.id(); });
      // atual is given away only on the path that returns just below, so the final return can
      // still use it.
      if (!temAtual) membros->push_back(std::move(atual));
      return membros;
    }
  }
  return std::vector<::org::Org>{std::move(atual)};
}

// No value means there is nothing to do, which callers treat as success; an error means the
// targets could not be determined.
absl::StatusOr<std::optional<Alvo>> GrupoDeEmpresas::ResolveAlvo(
    const Context& ctx, ::org::OrgGroupCollection colecao) const {
  const auto atual = models::GetOrgFromContext(ctx);
  if (atual.group_id().empty()) return std::nullopt;
  if (!orgs_) return SemServico();
  auto regra = orgs_->GroupSync(ctx, atual, colecao);
  if (!regra.ok()) return regra.status();
  if (!regra->regra) return std::nullopt;
  std::vector<std::string> outras;
  for (const auto& id : regra->grupo.org_ids()) {
    if (id != atual.id()) outras.push_back(id);
  }
  if (outras.empty()) return std::nullopt;
  auto lidas = orgs_->OrgsByIds(ctx, outras);
  if (!lidas.ok()) return lidas.status();
  Alvo alvo{regra->grupo, *regra->regra, {}};
  std::vector<std::string> faltam;
  // Walks the group's ids rather than the companies read, which restores the group's order and
  // finds every id that has no company.
  for (const auto& id : outras) {
    auto it =
        std::find_if(lidas->begin(), lidas->end(), [&](const auto& o) { return o.id() == id; });
    if (it == lidas->end()) {
      faltam.push_back(id);
    } else {
      alvo.outras.push_back(*it);
    }
  }
  // One unknown company refuses the whole operation before any member is touched, and the message
  // names all the missing ones.
  if (!faltam.empty()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("grupo ", regra->grupo.name(),
                     " aponta para empresas inexistentes: ", absl::StrJoin(faltam, ", ")));
  }
  return alvo;
}

absl::Status Sincroniza(const GrupoDeEmpresas& grupo, const RegrasDeCopia& regras,
                        const Context& ctx, const std::vector<const dao::Message*>& salvos) {
  if (salvos.empty()) return absl::OkStatus();
  auto alvo = grupo.ResolveAlvo(ctx, regras.Colecao);
  if (!alvo.ok()) return alvo.status();
  if (!alvo->has_value()) return absl::OkStatus();
  std::vector<std::string> ids;
  for (const auto* s : salvos) ids.push_back(IdDe(*s));
  const Context todas = NasEmpresas(ctx, models::GetOrgFromContext(ctx).id(), (*alvo)->outras);
  auto st = regras.Dao->RunInTransaction(todas, [&](const Context& tx) -> absl::Status {
    for (const auto& membro : (*alvo)->outras) {
      // The member's context is built on tx, not ctx, so the writes stay inside the open
      // transaction.
      auto st = CopiaNoMembro(regras, NoMembro(tx, membro), salvos, ids);
      if (!st.ok()) return Wrapf(st, "empresa %s", membro.name());
    }
    return absl::OkStatus();
  });
  if (st.ok()) return st;
  // Whatever the cause, the caller gets an internal error, because the current company's record is
  // already stored and only the copies were undone. Failures of ResolveAlvo return earlier, with
  // their own text.
  return grpcutil::ErrorInternal(
      absl::StrCat("o cadastro foi gravado nesta empresa, mas a sincronização com o grupo falhou (",
                   st.message(), "). Rode a verificação do grupo de empresas."));
}

ResultadoDaExclusao Exclui(const GrupoDeEmpresas& grupo, const RegrasDeCopia& regras,
                           const Context& ctx, const std::string& id) {
  ResultadoDaExclusao r;
  auto alvo = grupo.ResolveAlvo(ctx, regras.Colecao);
  if (!alvo.ok()) {
    r.status = alvo.status();
    return r;
  }
  if (!alvo->has_value() || (*alvo)->sync.on_delete() == ::org::ORG_GROUP_DELETE_LOCAL) return r;
  for (const auto& membro : (*alvo)->outras) {
    const Context noMembro = NoMembro(ctx, membro);
    if (regras.ValidaExclusao) {
      auto st = regras.ValidaExclusao(noMembro, id);
      // A business rule's refusal concerns this member only: it is noted and the loop goes on. Any
      // other validation error ends the deletion, and members already handled stay deleted.
      if (grpcutil::ErrorIsBusinessRule(st)) {
        r.mantidos.push_back(
            absl::StrCat("mantido em ", membro.name(), ": ", grpcutil::ErrorMessage(st)));
        continue;
      }
      if (!st.ok()) {
        r.status = grpcutil::ErrorInternal(absl::StrCat("falha ao validar a exclusão na empresa ",
                                                        membro.name(), ": ", st.message()));
        return r;
      }
    }
    auto st = regras.Dao->Delete(noMembro, id);
    // A member without a copy is already as wanted, so a deletion that stopped half way can be run
    // again.
    if (!st.ok() && !Is(st, dao::ErrRecordNotFound) && !absl::IsNotFound(st)) {
      r.status = grpcutil::ErrorInternal(
          absl::StrCat("falha ao excluir na empresa ", membro.name(), ": ", st.message()));
      return r;
    }
  }
  return r;
}

// A user missing from the company gives false, the same as one whose status is not active.
bool MembroAtivo(const ::org::Org& org, const std::string& user_id) {
  auto it = org.users().find(user_id);
  return it != org.users().end() && it->second.status() == ::org::USER_STATUS_ACTIVE;
}

absl::StatusOr<Membros> OrgsMembroAtivo(
    const Context& ctx, const std::vector<std::string>& ids,
    const std::function<absl::StatusOr<std::vector<::org::Org>>(
        const std::vector<std::string>& ids, const std::string& user_id)>& lista) {
  Membros m;
  // Nothing asked needs no user, so this comes before the user check.
  if (ids.empty()) return m;
  const std::string usuario = models::GetUserFromContext(ctx).id();
  if (usuario.empty()) return grpcutil::ErrorInternal("contexto sem usuário");
  auto orgs = lista(ids, usuario);
  if (!orgs.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar as empresas: ", orgs.status().message()));
  }
  // Walks ids, not the companies returned, so order and repetition are kept: A, B, A with the user
  // blocked in B gives ativas A, A and fora B. The status is checked here again, since lista may
  // return companies where the user is listed but not active.
  for (const auto& id : ids) {
    auto it = std::find_if(orgs->begin(), orgs->end(), [&](const auto& o) { return o.id() == id; });
    if (it != orgs->end() && MembroAtivo(*it, usuario)) {
      m.ativas.push_back(*it);
    } else {
      m.fora.push_back(id);
    }
  }
  return m;
}

}  // namespace dv::grupoempresas
