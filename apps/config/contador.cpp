// The company's accountant: every change goes to the audit trail, and other
// services list the accountants of many companies and update them only while
// each is still the one they saw.
#include <google/protobuf/util/message_differencer.h>

#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/audit/trilha.h"
#include "apps/config/service.h"
#include "base/log.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "str/strings.h"

namespace dv::configuracao {
namespace {

constexpr std::string_view kPrefixoSituacao = "CONTADOR_ACOMPANHAMENTO_SITUACAO_";

// Both sides go through the same normalisation, so spellings that differ only in what it removes
// count as one address. Two empty addresses are equal, which lets AtualizaContador match a company
// that has no accountant yet.
bool EmailsIguais(std::string_view a, std::string_view b) {
  return str::LowerNoSpaceNoAccent(a) == str::LowerNoSpaceNoAccent(b);
}

// No accountant, no follow-up and an unspecified status all read "SEM ACESSO". Otherwise it is the
// enum name without its prefix, such as "ATIVO". A number this build has no name for, say 9, is
// shown as "9" rather than left blank.
std::string Acompanhamento(const ::config::Contador* c) {
  if (c == nullptr || !c->has_acompanhamento() ||
      c->acompanhamento().situacao() == ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_UNSPECIFIED)
    return "SEM ACESSO";
  std::string nome = ::config::ContadorAcompanhamentoSituacao_Name(c->acompanhamento().situacao());
  if (absl::StartsWith(nome, ToAbsl(kPrefixoSituacao))) nome = nome.substr(kPrefixoSituacao.size());
  return nome.empty() ? std::to_string(c->acompanhamento().situacao()) : nome;
}

// The accountant as the audit shows it.
nlohmann::json Resumo(const ::config::Contador* c) {
  // A null accountant is read as an empty one, so the before and after records have the same keys
  // and can be compared field by field.
  const ::config::Contador& x = c ? *c : ::config::Contador::default_instance();
  return {{"nome", x.nome()},
          {"email", x.email()},
          {"cpfCnpj", x.cpf_cnpj()},
          {"cnpjEscritorio", x.cnpj_escritorio()},
          {"crc", x.crc()},
          {"telefone", x.telefone()},
          {"acompanhamento", Acompanhamento(c)}};
}

bool AcompanhamentoEmCurso(const ::config::Contador* c) {
  if (c == nullptr) return false;
  // With no follow-up set, protobuf returns the default message, whose status is neither of the
  // two below.
  const auto s = c->acompanhamento().situacao();
  return s == ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_CONVIDADO ||
         s == ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO;
}

// The pointer is into c and lives only as long as it does. Null stands for both "no configuration"
// and "no accountant".
const ::config::Contador* ContadorDe(const ::config::Config* c) {
  return c && c->dfe().has_contador() ? &c->dfe().contador() : nullptr;
}

::config::ContadorDaOrg Item(const std::string& org, const ::config::Config& c) {
  ::config::ContadorDaOrg item;
  item.set_org_id(org);
  if (c.dfe().has_contador()) *item.mutable_contador() = c.dfe().contador();
  item.set_regime_tributario(c.dfe().regime_tributario());
  // Copied only when set, so the receiver can tell an unknown expiry from a date of zero.
  if (c.dfe().certificado().has_validade())
    *item.mutable_certificado_validade() = c.dfe().certificado().validade();
  return item;
}

}  // namespace

// Either side may be null, for an accountant added or removed. Without an audit service configured
// it does nothing.
void Service::AuditaContador(const Context& ctx, const std::string& origem, const std::string& id,
                             const ::config::Contador* antes,
                             const ::config::Contador* depois) const {
  if (!opcoes_.auditoria) return;
  std::string descricao = "Alteração do contador da empresa";
  const std::string email_antes = antes ? antes->email() : "";
  const std::string email_depois = depois ? depois->email() : "";
  // Only a follow-up that was invited or active can be ended by a new e-mail; for other states the
  // plain description stays.
  if (AcompanhamentoEmCurso(antes) && !EmailsIguais(email_antes, email_depois))
    absl::StrAppend(&descricao, ": o e-mail mudou e o acompanhamento de ", email_antes,
                    " foi encerrado");
  const models::AppContext app = models::GetAppContext(ctx);
  audit::LogOptions o;
  o.Origin = origem;
  o.OriginId = id;
  o.Module = "sistema.config";
  o.Operation = ::audit::AUDIT_OPERATION_UPDATE;
  o.Description = std::move(descricao);
  o.BeforeData = Resumo(antes);
  o.AfterData = Resumo(depois);
  o.Tags = {"business_event", "contador"};
  o.UserId = app.UserId;
  o.UserName = app.UserFullName;
  o.UserEmail = app.UserEmail;
  opcoes_.auditoria->LogOperation(ctx, std::move(o));
}

// Reads another organisation's configuration from a fresh background context that carries only its
// id. Nothing of the caller's context applies, neither its organisation nor its deadline, so
// callers must check permission first.
absl::StatusOr<std::unique_ptr<::config::Config>> Service::DaOrg(const std::string& org) const {
  return PrimeiroDaOrg(models::AddCtxValue(Background(), "org", org), *db_);
}

// Lists by organisation id, by accountant, or both. Searching by partner or e-mail reads the
// configuration of each known organisation one at a time, so its cost grows with their number.
absl::StatusOr<::config::ListContadoresResponse> Service::ListContadores(
    const Context& ctx, const ::config::ListContadoresRequest& req) const {
  if (auto st = ConferePermissao(ctx, kPermissaoContadorVisualiza); !st.ok()) return st;
  std::vector<std::string> orgs(req.org_ids().begin(), req.org_ids().end());
  const bool por_contador = !req.parceiro_id().empty() || req.emails_size() > 0;
  if (por_contador) {
    if (!opcoes_.organizacoes)
      return absl::FailedPreconditionError(
          "a lista de organizações não está disponível para buscar contadores");
    auto todas = opcoes_.organizacoes(ctx);
    if (!todas.ok()) return todas.status();
    orgs.insert(orgs.end(), todas->begin(), todas->end());
  }
  // An organisation asked for by id is listed even without an accountant; one reached by the
  // search needs a match.
  const std::set<std::string> nomeadas(req.org_ids().begin(), req.org_ids().end());
  std::set<std::string> vistas;
  ::config::ListContadoresResponse resp;
  for (const auto& org : orgs) {
    // An id can come both from the request and from the full list. The insert fails the second
    // time, so it is read and listed once.
    if (org.empty() || !vistas.insert(org).second) continue;
    auto c = DaOrg(org);
    if (!c.ok()) return absl::InternalError(std::string(c.status().message()));
    if (!*c) continue;
    const ::config::Contador* contador = ContadorDe(c->get());
    bool entra = nomeadas.count(org) > 0;
    if (!entra && contador) {
      entra = !req.parceiro_id().empty() &&
              contador->acompanhamento().parceiro_id() == req.parceiro_id();
      // An accountant without an e-mail is skipped, otherwise an empty address in the request
      // would match all of those.
      for (const auto& e : req.emails())
        entra = entra || (!contador->email().empty() && EmailsIguais(e, contador->email()));
    }
    if (entra) *resp.add_itens() = Item(org, **c);
  }
  return resp;
}

// Each organisation is handled on its own and gets its own result. A failure is written there and
// the loop goes on, so an OK status does not mean that every update worked, and earlier ones are
// not undone.
absl::StatusOr<::config::AtualizaContadorResponse> Service::AtualizaContador(
    const Context& ctx, const ::config::AtualizaContadorRequest& req) const {
  if (auto st = ConferePermissao(ctx, kPermissaoContadorAltera); !st.ok()) return st;
  ::config::AtualizaContadorResponse resp;
  for (const auto& org : req.org_ids()) {
    auto* r = resp.add_resultados();
    r->set_org_id(org);
    const Context ctx_org = models::AddCtxValue(ctx, "org", org);
    // Declared outside the transaction because the cache and the audit need them after it ends.
    std::unique_ptr<::config::Config> antes, depois;
    // Read, compare and write in one transaction: a change in between is seen.
    absl::Status st = db_->RunInTransaction(ctx_org, [&](const Context& tx) -> absl::Status {
      auto c = PrimeiroDaOrg(tx, *db_);
      if (!c.ok()) return c.status();
      if (!*c) return absl::NotFoundError("configuração da empresa não encontrada");
      const ::config::Contador& atual = (*c)->dfe().contador();
      // The caller sends the e-mail and follow-up it last saw. If either differs now, nothing is
      // written and the result says the accountant changed. A company without an accountant
      // compares as empty values.
      if (!EmailsIguais(atual.email(), req.email_esperado()) ||
          !google::protobuf::util::MessageDifferencer::Equals(atual.acompanhamento(),
                                                              req.acompanhamento_esperado()))
        return absl::AbortedError(std::string(kContadorMudou));
      // Copied before the first change, since the same object is edited below and the audit needs
      // the old state.
      antes = std::make_unique<::config::Config>(**c);
      auto* contador = (*c)->mutable_dfe()->mutable_contador();
      // New data replaces the whole accountant, including any follow-up inside it, so the
      // follow-up has to be set after this line.
      if (req.has_dados()) *contador = req.dados();
      if (req.has_acompanhamento()) {
        *contador->mutable_acompanhamento() = req.acompanhamento();
      } else {
        // A request without a follow-up removes the stored one; it does not mean "leave as it is".
        contador->clear_acompanhamento();
      }
      auto salvo = db_->Save(tx, false, {c->get()});
      if (!salvo.ok()) return salvo.status();
      // Handed over only after the save succeeded. The reference and pointer taken from *c above
      // are not used past this point.
      depois = std::move(*c);
      return absl::OkStatus();
    });
    r->set_ok(st.ok());
    if (!st.ok()) {
      r->set_erro(std::string(st.message()));
      continue;
    }
    // After the transaction, because a reader in the middle of it could put the old record back in
    // the cache. A failure here is only logged, as the change is already stored.
    if (cache_) {
      if (auto del = cache_->DeleteHard(ctx_org, depois->id());
          !del.ok() && !Is(del, dao::ErrRecordNotFound))
        log::Error("Erro ao remover configuração do cache", {log::Err(del)});
    }
    // Reached only for updates that were saved, so refused or failed ones leave no entry in the
    // trail.
    AuditaContador(ctx_org, "/config.ConfigService/AtualizaContador", depois->id(),
                   ContadorDe(antes.get()), ContadorDe(depois.get()));
  }
  return resp;
}

}  // namespace dv::configuracao
