/*
 * Keeps one record per company with the last state its automation agent posted and, for a while, a
 * pairing code. A user with the permission asks for a code; the agent's machine trades it for a
 * credential, then posts its state, which is stamped, stored and broadcast to the company's
 * subscribers. Changes to the record go through TravaPista and GravaPista, because a pairing and a
 * state post rewrite the same record and each has to keep the other's fields. PistaComIdProprio
 * wraps a store and puts a prefix on the ids, and Registra exposes the five operations.
 */
#include "apps/posto/pista.h"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "realtime/realtime.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

// 32 characters, without I, O, 0 and 1, which are easily mistaken for one another. The count
// matters to the % 32 in GeraCodigo: with a shorter list it would index past the letters.
constexpr char kAlfabeto[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr char kPrefixo[] = "pista:";
constexpr char kSemEmissor[] = "credencial do agente indisponível neste computador";

// RAND_bytes reports success with 1 alone; on any other result the buffer must not be used, so the
// caller gets an error instead of a code.
absl::Status SorteioDoSistema(unsigned char* dest, size_t n) {
  if (RAND_bytes(dest, static_cast<int>(n)) != 1)
    return Error("fonte aleatória do sistema indisponível");
  return absl::OkStatus();
}

// The five fields are one unit: a spent or expired code leaves nothing of its user or company
// behind. SemCodigo uses the same list to prepare a record for readers, so a new pairing field
// belongs here too.
void LimpaCodigo(::pista::Pista& p) {
  p.clear_codigo_pareamento();
  p.clear_codigo_expira_em();
  p.clear_codigo_usuario_id();
  p.clear_codigo_usuario_nome();
  p.clear_codigo_org_nome();
}

// False for a record never stamped. The comparison is strict: an age equal to kJanelaDeConexao
// already counts as disconnected.
bool Recente(const ::pista::Pista& p, absl::Time agora) {
  return p.has_atualizado_em() && agora - types::Instante(p.atualizado_em()) < kJanelaDeConexao;
}

std::string Org(const Context& ctx) { return models::GetOrgFromContext(ctx).id(); }

// "https://" (or the forwarded scheme) and the host the caller reached.
std::string UrlPublica(const Context& ctx) {
  const std::string host = ctx.incoming().First("x-forwarded-host");
  if (host.empty()) return "";
  std::string esquema = ctx.incoming().First("x-forwarded-proto");
  if (esquema.empty()) esquema = "https";
  return absl::StrCat(esquema, "://", host);
}

}  // namespace

// Turns any cause into an internal error: the cause's message survives, its code does not, so
// callers can't branch on it afterwards.
absl::Status Interno(std::string_view texto, const absl::Status& causa) {
  return absl::InternalError(absl::StrCat(ToAbsl(texto), causa.message()));
}

bool RotaDoAgente(std::string_view caminho) {
  static constexpr std::string_view kRotas[] = {
      "/api/posto/pista/estado", "/api/posto/abastecimentos/recebe", "/api/posto/medicoes/recebe",
      "/api/posto/comandos/pendentes", "/api/posto/comandos/resultado"};
  for (auto r : kRotas)
    if (r == caminho) return true;
  return false;
}

bool EhAgente(const Context& ctx) {
  auto conexao = models::OAuthConnectionFromContext(ctx);
  return conexao && conexao->ClientID == kClientIdDoAgente;
}

absl::Status ExigeAgente(const Context& ctx) {
  if (EhAgente(ctx)) return absl::OkStatus();
  return absl::PermissionDeniedError(kSoDoAgente);
}

std::string NormalizaIdentificador(std::string_view texto) {
  return str::ToUpper(str::TrimSpace(texto));
}

// Drops separators and anything else outside A-Z and 0-9 after upper-casing: "abcd 2345" and
// "ABCD2345" both become "ABCD-2345", the form GeraCodigo produces and the record stores. If other
// than eight characters remain, the result is an empty string, which Pareia treats as no code.
std::string NormalizaCodigo(std::string_view texto) {
  std::string so;
  for (char c : str::ToUpper(texto)) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) so.push_back(c);
  }
  if (so.size() != 8) return "";
  return absl::StrCat(so.substr(0, 4), "-", so.substr(4));
}

absl::StatusOr<std::string> GeraCodigo(const FonteAleatoria& fonte) {
  std::string codigo;
  // 256 is a multiple of the alphabet's 32 letters: a byte's low five bits
  // draw each letter uniformly.
  unsigned char sorteio[8];
  absl::Status st =
      fonte ? fonte(sorteio, sizeof sorteio) : SorteioDoSistema(sorteio, sizeof sorteio);
  if (!st.ok()) return st;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) codigo.push_back('-');
    // A byte of 37 gives 37 % 32 = 5, the letter F.
    codigo.push_back(kAlfabeto[sorteio[i] % 32]);
  }
  return codigo;
}

::pista::Pista SemCodigo(::pista::Pista pista) {
  LimpaCodigo(pista);
  return pista;
}

std::string CanalDaPista(std::string_view org_id) {
  return absl::StrCat("posto-pista-", ToAbsl(org_id));
}

void RegistraTopicoDaPista(realtime::Feeds& feeds) {
  feeds.RegisterTopicOnce(
      {kTopicoDaPista, false,
       [](const realtime::SubscribeRequest& req) -> absl::StatusOr<std::string> {
         return CanalDaPista(req.OrgID);
       },
       realtime::AuthorizeOrg});
}

// A null feeds or a record that does not serialize ends here without an error to the caller, so a
// state already stored is not reported as failed because of its notice.
void Broadcast(realtime::Feeds* feeds, const std::string& org_id, std::string_view tipo,
               const google::protobuf::Message& dados, absl::Time agora) {
  if (!feeds) return;
  std::string texto;
  if (auto st = google::protobuf::util::MessageToJsonString(dados, &texto); !st.ok()) {
    log::Warn("aviso da pista não serializou", {log::Err(std::string(st.message()))});
    return;
  }
  nlohmann::ordered_json evento;
  evento["tipo"] = std::string(tipo);
  evento["dados"] = nlohmann::ordered_json::parse(texto, nullptr, false);
  evento["timestamp"] = absl::ToUnixSeconds(agora);
  feeds->Publish(CanalDaPista(org_id), evento);
}

// ---- store under its own key --------------------------------------------------

absl::StatusOr<dao::RecordPtr> PistaComIdProprio::Get(const Context& ctx, std::string_view id) {
  // The record lives under "pista:" plus the company's id, and the plain id is put back before it
  // is returned. Errors and null records pass through untouched.
  auto r = store_->Get(ctx, absl::StrCat(kPrefixo, ToAbsl(id)));
  if (!r.ok() || !*r) return r;
  static_cast<::pista::Pista&>(**r).set_id(std::string(id));
  return r;
}

absl::Status PistaComIdProprio::Create(const Context& ctx,
                                       const google::protobuf::Message& record) {
  ::pista::Pista copia = static_cast<const ::pista::Pista&>(record);
  copia.set_id(absl::StrCat(kPrefixo, copia.id()));
  return store_->Create(ctx, copia);
}

absl::StatusOr<std::vector<const google::protobuf::Message*>> PistaComIdProprio::Save(
    const Context& ctx, bool insert, const std::vector<const google::protobuf::Message*>& records) {
  std::vector<::pista::Pista> copias;
  copias.reserve(records.size());
  std::vector<const google::protobuf::Message*> ptrs;
  for (const auto* r : records) {
    copias.push_back(static_cast<const ::pista::Pista&>(*r));
    copias.back().set_id(absl::StrCat(kPrefixo, copias.back().id()));
  }
  // Pointers are taken once copias is complete, since a vector that grows would move its elements
  // and leave earlier pointers dangling. The answer is the caller's own records, not the prefixed
  // copies.
  for (const auto& c : copias) ptrs.push_back(&c);
  auto st = store_->Save(ctx, insert, ptrs);
  if (!st.ok()) return st.status();
  return records;
}

namespace {
// The company's own id back on a record stored under its prefixed key.
void SemPrefixo(dao::RecordWithMeta& r) {
  if (!r.record) return;
  auto& p = static_cast<::pista::Pista&>(*r.record);
  // The tenant id wins when the store gives one. Otherwise the prefix is cut: sizeof counts the
  // terminating zero, so 7 - 1 = 6 characters go and "pista:org1" becomes "org1".
  if (!r.tenant_id.empty()) {
    p.set_id(r.tenant_id);
  } else if (absl::StartsWith(p.id(), kPrefixo)) {
    p.set_id(p.id().substr(sizeof kPrefixo - 1));
  }
}
}  // namespace

absl::StatusOr<dao::RecordWithMeta> PistaComIdProprio::GetWithMeta(const Context& ctx,
                                                                   std::string_view id) {
  // Queries that return metadata are an optional ability of the inner store; one without it yields
  // an error that OrgDoCodigo recognises.
  auto* meta = dynamic_cast<dao::MetadataCrud*>(store_.get());
  if (!meta) return ErrSemConsultaEntreOrganizacoes.Err();
  auto r = meta->GetWithMeta(ctx, absl::StrCat(kPrefixo, ToAbsl(id)));
  if (r.ok()) SemPrefixo(*r);
  return r;
}

absl::StatusOr<std::vector<dao::RecordWithMeta>> PistaComIdProprio::ListWithMeta(
    const Context& ctx, const ::Filter& f) {
  auto* meta = dynamic_cast<dao::MetadataCrud*>(store_.get());
  if (!meta) return ErrSemConsultaEntreOrganizacoes.Err();
  auto r = meta->ListWithMeta(ctx, f);
  if (r.ok())
    for (auto& m : *r) SemPrefixo(m);
  return r;
}

absl::StatusOr<dao::RecordWithMeta> PistaComIdProprio::FindOneWithMeta(const Context& ctx,
                                                                       const ::Filter& f) {
  auto* meta = dynamic_cast<dao::MetadataCrud*>(store_.get());
  if (!meta) return ErrSemConsultaEntreOrganizacoes.Err();
  auto r = meta->FindOneWithMeta(ctx, f);
  if (r.ok()) SemPrefixo(*r);
  return r;
}

// Locks the same prefixed key that Get and Save use; locking the plain id would guard a different
// key and let two writers overlap.
absl::StatusOr<dao::Unlock> PistaComIdProprio::Lock(const Context& ctx, std::string_view key) {
  auto trava = dao::TravaRegistro(*store_, ctx, absl::StrCat(kPrefixo, ToAbsl(key)));
  if (!trava.ok()) return trava.status();
  return std::move(trava->second);
}

// ---- the service -----------------------------------------------------------------

ServicoDaPista::ServicoDaPista(DependenciasDaPista d) : d_(std::move(d)) {}

bool ServicoDaPista::PodeParear(const Context& ctx) const {
  return grupousuario::HasPermission(d_.permissoes.get(), kPermissaoPareia,
                                     models::GetAppContext(ctx));
}

namespace {
// The stored record of the company (null when there is none) and whether it
// is stored.
std::pair<::pista::Pista, bool> DaOrg(const dao::Message* guardada, const std::string& org_id) {
  if (guardada) return std::make_pair(static_cast<const ::pista::Pista&>(*guardada), true);
  ::pista::Pista nova;
  nova.set_id(org_id);
  return std::make_pair(std::move(nova), false);
}
}  // namespace

absl::StatusOr<std::pair<::pista::Pista, bool>> ServicoDaPista::PistaDaOrg(
    const Context& ctx, const std::string& org_id) {
  auto r = d_.dao->Get(ctx, org_id);
  // A missing record is a normal answer and comes in two forms of not-found. Any other failure
  // must not be taken for absence, or the company would look as if it had never posted a state.
  if (!r.ok() && !absl::IsNotFound(r.status()) && !Is(r.status(), dao::ErrRecordNotFound))
    return Interno("falha ao ler o estado da pista: ", r.status());
  return DaOrg(r.ok() ? r->get() : nullptr, org_id);
}

// Read for change: the lock goes with the returned registro, and writes must use its Ctx(). DaOrg
// copies the record out before the holder is moved into the result. PistaDaOrg is the counterpart
// for plain reads.
absl::StatusOr<ServicoDaPista::PistaTravada> ServicoDaPista::TravaPista(const Context& ctx,
                                                                        const std::string& org_id) {
  auto lida = dao::RegistroTravado::Le(*d_.dao, ctx, org_id);
  if (!lida.ok()) return Interno("falha ao ler o estado da pista: ", lida.status());
  auto [pista, existe] = DaOrg(lida->Registro(), org_id);
  return PistaTravada{std::move(*lida), std::move(pista), existe};
}

// existe must come from the read made under the same lock; a stale value would try to create a
// record that exists or update one that is not there.
absl::Status ServicoDaPista::GravaPista(const Context& ctx, const ::pista::Pista& p, bool existe) {
  absl::Status st = existe ? d_.dao->Save(ctx, false, {&p}).status() : d_.dao->Create(ctx, p);
  if (!st.ok()) return Interno("falha ao gravar o estado da pista: ", st);
  return absl::OkStatus();
}

absl::StatusOr<::pista::IniciaPareamentoResponse> ServicoDaPista::IniciaPareamento(
    const Context& ctx, const ::pista::IniciaPareamentoRequest&) {
  if (!PodeParear(ctx)) return absl::PermissionDeniedError(kSemPermissaoParear);
  const org::Org org = models::GetOrgFromContext(ctx);
  const user::User user = models::GetUserFromContext(ctx);
  if (org.id().empty() || user.id().empty())
    return absl::InternalError("organização ou usuário não encontrados no contexto");
  // Drawn before the lock, so a failing random source leaves the record as it was, with any
  // earlier code still in place.
  auto codigo = GeraCodigo(d_.aleatorio);
  if (!codigo.ok()) return Interno("falha ao gerar o código de pareamento: ", codigo.status());

  auto lida = TravaPista(ctx, org.id());
  if (!lida.ok()) return lida.status();
  auto& pista = lida->pista;
  // Overwriting the fields replaces an earlier code at once; the rest of the record, the agent's
  // last state, is written back unchanged.
  const absl::Time expira = Agora() + kValidadeDoCodigo;
  pista.set_codigo_pareamento(*codigo);
  types::SetTimestamp(expira, pista.mutable_codigo_expira_em());
  pista.set_codigo_usuario_id(user.id());
  pista.set_codigo_usuario_nome(user.name());
  pista.set_codigo_org_nome(org.name());
  if (auto st = GravaPista(lida->registro.Ctx(), pista, lida->existe); !st.ok()) return st;
  ::pista::IniciaPareamentoResponse out;
  out.set_codigo(*codigo);
  *out.mutable_expira_em() = pista.codigo_expira_em();
  return out;
}

absl::StatusOr<::pista::PareiaResponse> ServicoDaPista::Pareia(const Context& ctx,
                                                               const ::pista::PareiaRequest& req) {
  const std::string codigo = NormalizaCodigo(req.codigo());
  if (codigo.empty()) return absl::InvalidArgumentError(kInformeOCodigo);
  // The terminal's pairing route always names the company it is registered
  // to; without one, the code itself names it.
  std::string org_id = models::GetCtxValue(ctx, "org");
  if (org_id.empty()) {
    auto achada = OrgDoCodigo(ctx, codigo);
    if (!achada.ok()) return achada.status();
    if (achada->empty()) {
      log::Warn("pareamento recusado: código desconhecido", {{"maquina", req.nome_maquina()}});
      return absl::FailedPreconditionError(kCodigoRecusado);
    }
    org_id = *std::move(achada);
  }
  const Context interno =
      models::AddCtxValue(models::SetInternalRequest(ctx, d_.tokenInterno), "org", org_id);

  // One pairing per code: the record stays locked from the look-up to the
  // clearing of the code.
  auto lida = TravaPista(interno, org_id);
  if (!lida.ok()) return lida.status();
  auto& pista = lida->pista;
  const Context& travado = lida->registro.Ctx();
  // OrgDoCodigo searched without a lock, so the code is compared again here: a parallel pairing
  // may have spent it in between. Unknown and expired codes get the same answer, and the log alone
  // tells them apart.
  if (!lida->existe || pista.codigo_pareamento() != codigo) {
    log::Warn("pareamento recusado: código desconhecido", {{"maquina", req.nome_maquina()}});
    return absl::FailedPreconditionError(kCodigoRecusado);
  }
  // A code without an expiry counts as expired, and one at its exact expiry instant still passes.
  // The expired code is cleared, so the next attempt with it ends as unknown.
  if (!pista.has_codigo_expira_em() || Agora() > types::Instante(pista.codigo_expira_em())) {
    LimpaCodigo(pista);
    if (auto st = GravaPista(travado, pista, true); !st.ok()) return st;
    log::Warn("pareamento recusado: código vencido",
              {{"org", org_id}, {"maquina", req.nome_maquina()}});
    return absl::FailedPreconditionError(kCodigoRecusado);
  }
  if (!d_.credenciais) return absl::InternalError(kSemEmissor);
  // Issued while the code is still stored: if this fails, the code remains and the pairing can be
  // tried again until it expires.
  auto credencial = d_.credenciais->Emite(interno, org_id, pista.codigo_usuario_id(),
                                          pista.codigo_usuario_nome());
  if (!credencial.ok())
    return Interno("falha ao emitir a credencial do agente: ", credencial.status());
  // Copied first because LimpaCodigo empties both fields, and the log and answer below need them.
  const std::string usuario = pista.codigo_usuario_id();
  const std::string org_nome = pista.codigo_org_nome();
  LimpaCodigo(pista);
  if (auto st = GravaPista(travado, pista, true); !st.ok()) {
    // The code is still stored: the credential it bought must not outlive
    // the failed answer.
    if (auto revogada = d_.credenciais->Revoga(interno, org_id); !revogada.ok()) {
      log::Warn("credencial do agente não revogada após falha do pareamento",
                {log::Err(revogada.status()), {"org", org_id}});
    }
    return st;
  }
  log::Info("agente de automação pareado", {{"org", org_id},
                                            {"usuario", usuario},
                                            {"maquina", req.nome_maquina()},
                                            {"agente", req.versao_agente()}});
  ::pista::PareiaResponse out;
  out.set_api_url(UrlPublica(ctx));
  out.set_org_id(org_id);
  out.set_org_nome(org_nome);
  out.set_client_id(kClientIdDoAgente);
  out.set_access_token(credencial->AccessToken);
  out.set_refresh_token(credencial->RefreshToken);
  out.set_grant_id(credencial->GrantId);
  return out;
}

// An empty string means no company was found for the code; errors are kept for a look-up that
// could not be made. The result is a hint until Pareia confirms it under the lock.
absl::StatusOr<std::string> ServicoDaPista::OrgDoCodigo(const Context& ctx,
                                                        const std::string& codigo) {
  auto* meta = dynamic_cast<dao::MetadataCrud*>(d_.dao.get());
  if (!meta) return absl::InternalError(ToAbsl(ErrSemConsultaEntreOrganizacoes.message()));
  ::Filter f;
  f.set_limit(1);
  filter::Builder(&f).Eq("codigoPareamento", codigo);
  auto achado = meta->FindOneWithMeta(
      models::TodasAsOrganizacoes(models::SetInternalRequest(ctx, d_.tokenInterno)), f);
  if (Is(achado.status(), ErrSemConsultaEntreOrganizacoes))
    return absl::InternalError(ToAbsl(ErrSemConsultaEntreOrganizacoes.message()));
  if (!achado.ok()) {
    if (Is(achado.status(), dao::ErrRecordNotFound)) return std::string();
    return Interno("falha ao consultar o código de pareamento: ", achado.status());
  }
  if (!achado->record || achado->tenant_id.empty()) return std::string();
  return achado->tenant_id;
}

absl::StatusOr<::pista::RecebeEstadoResponse> ServicoDaPista::RecebeEstado(
    const Context& ctx, const ::pista::RecebeEstadoRequest& req) {
  auto aceita = AceitaEstado(ctx, req);
  if (!aceita.ok()) return aceita.status();
  return ::pista::RecebeEstadoResponse();
}

absl::StatusOr<::pista::Pista> ServicoDaPista::AceitaEstado(
    const Context& ctx, const ::pista::RecebeEstadoRequest& req) {
  // A sync request, recognised with the internal token, may post a state without being the agent;
  // everyone else has to hold the agent's credential.
  if (!models::IsSyncRequest(ctx, d_.tokenInterno)) {
    if (auto st = ExigeAgente(ctx); !st.ok()) return st;
  }
  const std::string org_id = Org(ctx);
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  if (!req.has_pista()) return absl::InvalidArgumentError("Estado da pista não informado");
  ::pista::Pista postada = req.pista();
  // The posted id gives way to the company of the context, and the time is the service's own, so
  // Recente does not depend on the agent's clock.
  postada.set_id(org_id);
  types::SetTimestamp(Agora(), postada.mutable_atualizado_em());
  {
    // A pairing started meanwhile keeps its code.
    auto lida = TravaPista(ctx, org_id);
    if (!lida.ok()) return lida.status();
    const auto& guardada = lida->pista;
    if (lida->existe) {
      // The post replaces the whole record, so the stored pairing fields are carried over it;
      // otherwise a state post would erase a code the user is about to type. The expiry is copied
      // only when set, because assigning through the mutable accessor would mark an absent one as
      // present, at time zero.
      postada.set_codigo_pareamento(guardada.codigo_pareamento());
      if (guardada.has_codigo_expira_em())
        *postada.mutable_codigo_expira_em() = guardada.codigo_expira_em();
      else
        postada.clear_codigo_expira_em();
      postada.set_codigo_usuario_id(guardada.codigo_usuario_id());
      postada.set_codigo_usuario_nome(guardada.codigo_usuario_nome());
      postada.set_codigo_org_nome(guardada.codigo_org_nome());
    }
    if (auto st = GravaPista(lida->registro.Ctx(), postada, lida->existe); !st.ok()) return st;
  }
  ::pista::Pista aviso = SemCodigo(std::move(postada));
  // Reached after the write succeeded, so subscribers are not told of a state that failed to
  // store.
  Broadcast(d_.tempoReal.get(), org_id, "estado", aviso, Agora());
  return aviso;
}

// Joins two independent facts: pareado comes from the credentials, conectado from the age of the
// last state. Either can be true without the other, for example paired but silent.
absl::StatusOr<::pista::GetPistaResponse> ServicoDaPista::Get(const Context& ctx,
                                                              const ::pista::GetPistaRequest&) {
  const std::string org_id = Org(ctx);
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  ::pista::GetPistaResponse out;
  if (!d_.credenciais) return absl::InternalError(kSemEmissor);
  auto pareamento = d_.credenciais->Pareamento(ctx, org_id);
  if (!pareamento.ok()) return Interno("falha ao consultar o pareamento: ", pareamento.status());
  out.set_pareado(pareamento->Pareado);
  out.set_pareado_por(pareamento->PareadoPor);
  if (pareamento->PareadoEm) types::SetTimestamp(*pareamento->PareadoEm, out.mutable_pareado_em());
  auto lida = PistaDaOrg(ctx, org_id);
  if (!lida.ok()) return lida.status();
  // The live code goes to those who may pair; other users get the record without it. With no
  // record, pista stays unset and conectado false.
  if (lida->second) {
    *out.mutable_pista() = PodeParear(ctx) ? lida->first : SemCodigo(lida->first);
    out.set_conectado(Recente(lida->first, Agora()));
  }
  ::abastecimento::ListAbastecimentoRequest lista;
  // Oldest first and at most 500: with more pending, the newest are left out of the answer.
  lista.mutable_filter()->set_limit(500);
  filter::Builder(lista.mutable_filter())
      .InStrings("situacao", {"SITUACAO_PENDENTE", "SITUACAO_EM_VENDA"})
      .OrderByAsc("dataHora");
  if (d_.abastecimentos) {
    auto pendentes = d_.abastecimentos(ctx, lista);
    if (!pendentes.ok())
      return Interno("falha ao listar os abastecimentos pendentes: ", pendentes.status());
    *out.mutable_pendentes() = pendentes->abastecimento_list();
  }
  return out;
}

absl::StatusOr<::pista::DespareiaResponse> ServicoDaPista::Despareia(
    const Context& ctx, const ::pista::DespareiaRequest&) {
  if (!PodeParear(ctx)) return absl::PermissionDeniedError(kSemPermissaoDesparear);
  const std::string org_id = Org(ctx);
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  if (!d_.credenciais) return absl::InternalError(kSemEmissor);
  // Revokes the credential and leaves the record alone, so conectado keeps following the last
  // state's age until the window passes.
  auto n = d_.credenciais->Revoga(ctx, org_id);
  if (!n.ok()) return Interno("falha ao revogar a credencial do agente: ", n.status());
  ::pista::DespareiaResponse out;
  out.set_revogados(*n);
  return out;
}

absl::StatusOr<EstadoDoAgente> ServicoDaPista::Estado(const Context& ctx) {
  const std::string org_id = Org(ctx);
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  auto lida = PistaDaOrg(ctx, org_id);
  if (!lida.ok()) return lida.status();
  EstadoDoAgente e;
  // No record gives the defaults of EstadoDoAgente, not an error. A record holding just a pairing
  // code has no time stamp yet and comes out offline through Recente.
  if (!lida->second) return e;
  e.online = Recente(lida->first, Agora());
  e.aceitaComandos = lida->first.aceita_comandos();
  return e;
}

// A step runs if the one before succeeded, so the first failure is the one returned and the
// gateway is reached after all five handlers are in place. The handlers capture this: the service
// must outlive the table that holds them.
absl::Status ServicoDaPista::Registra(api::MethodTable& t, api::Mux& mux,
                                      std::function<void(const ::pista::Pista&)> repasse) {
  using namespace ::pista;
  auto st = t.Handle<GetPistaRequest, GetPistaResponse>(
      "/pista.PistaService/Get",
      [this](Context& c, const GetPistaRequest& r) { return Get(c, r); });
  if (st.ok()) {
    // Calls AceitaEstado instead of RecebeEstado because repasse needs the accepted state, which
    // the public answer does not carry.
    st = t.Handle<RecebeEstadoRequest, RecebeEstadoResponse>(
        "/pista.PistaService/RecebeEstado",
        [this, repasse](Context& c,
                        const RecebeEstadoRequest& r) -> absl::StatusOr<RecebeEstadoResponse> {
          auto aceita = AceitaEstado(c, r);
          if (!aceita.ok()) return aceita.status();
          // The cloud never sees a live pairing code.
          if (repasse) repasse(*aceita);
          return RecebeEstadoResponse();
        });
  }
  if (st.ok()) {
    st = t.Handle<IniciaPareamentoRequest, IniciaPareamentoResponse>(
        "/pista.PistaService/IniciaPareamento",
        [this](Context& c, const IniciaPareamentoRequest& r) { return IniciaPareamento(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<PareiaRequest, PareiaResponse>(
        "/pista.PistaService/Pareia",
        [this](Context& c, const PareiaRequest& r) { return Pareia(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<DespareiaRequest, DespareiaResponse>(
        "/pista.PistaService/Despareia",
        [this](Context& c, const DespareiaRequest& r) { return Despareia(c, r); });
  }
  if (!st.ok()) return st;
  return mux.RegisterService(t, "pista.PistaService");
}

}  // namespace dv::posto
