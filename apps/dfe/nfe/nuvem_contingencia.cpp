// The settlement of contingency notes: the copy of a normal NFC-e the
// authority did not answer, the authorisation of the pending copies (the
// terminals' notes among them), the cancellation or voiding of the normal
// notes they replaced, and the voiding of rejected notes' numbers.
#include <set>
#include <tuple>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/nfe/model.h"
#include "apps/dfe/nfe/nuvem.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/crud.h"
#include "date/date.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"
#include "validation/validation.h"

namespace dv::nfe {

namespace {

using google::protobuf::util::TimeUtil;

// Each settlement list takes the 50 oldest notes; the rest wait a run.
constexpr int kNotasPorLista = 50;

using Vinculo = std::tuple<std::string, int32_t, int32_t>;  // account, series, number

// The error comes first, then the number and the access key, so each settlement message below can
// be matched to one note.
log::Fields CamposDaNota(const absl::Status& erro, const ::nfe::Nfe& n) {
  return {log::Err(erro), {"numero", std::to_string(n.numero())}, {"chave", n.chave()}};
}

// The work on one note goes in its organisation: its company's settings,
// certificate and store (the run's own context reaches every organisation).
Context NaOrganizacaoDaNota(const Context& ctx, const ::nfe::Nfe& n) {
  // A note without an account keeps the caller's context. Otherwise both "org" and "tenant" are
  // set to the note's account. ContaDoPedido falls back to "org" when it stamps the account on an
  // emission.
  if (n.account_id().empty()) return ctx;
  return models::AddCtxValue(models::AddCtxValue(ctx, "org", n.account_id()), "tenant",
                             n.account_id());
}

}  // namespace

// The authority's refusal is recognised by its text, since the status code does not set it apart.
// Accents are removed from the message first, so "não consta" and "nao consta" both match; the
// comparison is still case sensitive.
bool NaoConstaNaSefaz(const absl::Status& erro) {
  return absl::StrContains(str::RemoveAccent(std::string(erro.message())),
                           "NF-e nao consta na base de dados da SEFAZ");
}

// Turns a normal note that got no answer into a pair: the original, stored as pending with a
// reason, and a contingency copy linked to it by series and number. Returns the copy, or the
// original when a linked copy already exists. The caller must have saved the original's number in
// the counter before, because the copy asks for a number of its own.
absl::StatusOr<::nfe::Nfe> ServicoNuvem::GeraContingencia(const Context& ctx,
                                                          const ::config::Config& cfg,
                                                          ::nfe::Nfe& nota) const {
  (void)status_.SefazOff("nfce", cfg.end_uf(), "p");
  // A note that already carries a contingency time gets no further copy: it is marked pending in
  // memory and the caller receives the unavailability error.
  if (nota.has_contingencia_data_hora() && nota.contingencia_data_hora().seconds() > 0) {
    nota.set_situacao("PENDENTE");
    return absl::InvalidArgumentError(std::string(kSefazForaDoAr));
  }
  // AutorizaCancelaNotasVinculadas finds the replaced notes by exactly this reason text. Without
  // it, or with another wording, the original would never be cancelled or voided by that run.
  nota.set_situacao("PENDENTE");
  nota.set_contingencia_motivo(std::string(kSefazNaoRespondeu));
  if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;

  ::Filter f;
  // This search makes a repeated call harmless: when a copy already points to this number and
  // type, the original is returned and no second copy is made.
  filter::Builder(&f).Eq("contingenciaNfeNumeroVinculada", nota.numero()).Eq("tipo", nota.tipo());
  f.set_limit(1);
  auto feitas = Lista(ctx, f);
  if (!feitas.ok()) return feitas.status();
  if (!feitas->empty()) return nota;

  const absl::Time agora = d_.agora();
  ::nfe::Nfe copia = nota;
  // The copy starts with every field of the original, so whatever identifies the original or its
  // authorisation has to be replaced or cleared: id, number, key, XML, protocol and rejections.
  copia.set_id(str::Uuid());
  copia.set_situacao("PENDENTE");
  copia.set_account_id(nota.account_id());
  *copia.mutable_contingencia_data_hora() = Carimbo(agora);
  copia.set_contingencia_motivo(std::string(kSefazNaoRespondeu));
  // Number and series form the link back to the original. The settlement compares them with the
  // original's own series and number to know whether its copy is still open.
  copia.set_contingencia_nfe_numero_vinculada(nota.numero());
  copia.set_contingencia_nfe_serie_vinculada(nota.serie());
  copia.set_forma_emissao("cont");
  copia.set_numero(0);
  copia.clear_chave();
  *copia.mutable_data_hora_saida() = Carimbo(agora);
  copia.clear_xml_autorizacao();
  copia.clear_protocolo();
  copia.clear_rejeicoes();

  // The order matters: the access key is built from the series, the number and the emission form
  // among others, so the form and the new number must be set before GetNfeLote computes the key
  // that is read back here.
  auto numero = svc_->GenerateNextNumber(ctx, copia.tipo(), copia.tipo_ambiente(), copia.serie());
  if (!numero.ok()) return numero.status();
  copia.set_numero(*numero);
  dfecomponent::NFe modelo;
  if (absl::Status st = GetNfeLote(cfg, copia, modelo); !st.ok()) return st;
  copia.set_chave(modelo.InfNFe.Ide.ChNFe);
  svc_->OutputParser(ctx, copia);

  // The copy was taken while the original still had the idempotency key, so the key now moves to
  // the copy. It is removed from the stored original before the copy is created, so that two notes
  // do not hold it at once and a repeated request finds the copy.
  if (!nota.idempotency_key().empty()) {
    nota.clear_idempotency_key();
    if (absl::Status st = svc_->dao().crud->Update(ctx, nota, {"idempotencyKey"}); !st.ok())
      return st;
  }
  if (absl::Status st = svc_->dao().crud->Create(ctx, copia); !st.ok()) return st;
  return copia;
}

// Lets a tester drive contingency by the client's name, only outside environment "p" and only for
// a note not stored yet. EmiteSemContar calls it before it asks whether the authority is online,
// so the status set here already counts for the same note.
void ServicoNuvem::SimulaContingenciaPorCliente(const ::config::Config& cfg,
                                                ::nfe::Nfe& nota) const {
  if (nota.tipo_ambiente() == "p" || !nota.has_pessoa() || nota.pessoa().nome().empty() ||
      !nota.id().empty()) {
    return;
  }
  const std::string nome = nota.pessoa().nome();
  // The name is dropped so that it does not reach the document. A timeout of 1 ms makes a send
  // fail as unanswered. It is shared by the process and holds until the other name puts back 11
  // seconds, the same value EnviaLote uses by default.
  if (nome == "CONTINGENCIA") {
    nota.clear_pessoa();
    (void)status_.SefazOff(nota.tipo(), cfg.end_uf(), nota.tipo_ambiente());
    SetTimeoutEnvioLote(absl::Milliseconds(1));
  } else if (nome == "CONTINGENCIA_SEFAZ_VOLTOU") {
    nota.clear_pessoa();
    (void)status_.SefazOn(nota.tipo(), cfg.end_uf(), nota.tipo_ambiente());
    SetTimeoutEnvioLote(absl::Seconds(11));
  }
}

// Used both to authorise the copies and to find out which originals must still wait, so a change
// to this filter changes both steps.
absl::StatusOr<std::vector<::nfe::Nfe>> ServicoNuvem::ListaContingenciasPendentes(
    const Context& ctx) const {
  ::Filter f;
  filter::Builder(&f)
      .InStrings("situacao", {"DIGITADA", "PENDENTE"})
      .Eq("formaEmissao", "cont")
      .OrderByAsc("id");
  f.set_limit(kNotasPorLista);
  return Lista(ctx, f);
}

// A failure on one note is logged and the loop goes on; only a failure to read the list is
// returned.
absl::Status ServicoNuvem::AutorizaContingencias(const Context& ctx) const {
  auto notas = ListaContingenciasPendentes(ctx);
  if (!notas.ok()) {
    log::Error("Erro ao buscar notas em contingência", {log::Err(notas.status())});
    return notas.status();
  }
  if (notas->empty()) return absl::OkStatus();
  log::Info(absl::StrFormat("Processando %d notas em contingência", notas->size()));
  for (const ::nfe::Nfe& n : *notas) {
    ::nfe::EmitirNfeRequest r;
    // With just the id, the emission goes through EmiteGravada, which locks the note and stores a
    // rejection. A copy in PENDENTE also skips the offline test in EmiteSemContar, which looks at
    // empty or DIGITADA notes, so it is really sent.
    r.set_id(n.id());
    auto emitida = EmitirNfe(NaOrganizacaoDaNota(ctx, n), r);
    if (emitida.ok()) continue;
    log::Fields campos{
        log::Err(emitida.status()), {"account_id", n.account_id()}, {"chave", n.chave()}};
    // Silence from the authority and refusals by rule are expected in this run and log as
    // warnings; whatever remains logs as an error.
    if (dfeutil::SefazForaAr(emitida.status())) {
      log::Warn("SEFAZ nao respondeu a autorizacao da NFCe em contingencia", campos);
    } else if (grpcutil::ErrorIsBusinessRule(emitida.status())) {
      log::Warn("NFCe em contingencia rejeitada pela SEFAZ", campos);
    } else {
      log::Error("Erro ao autorizar NFCe em contingencia", campos);
    }
  }
  return absl::OkStatus();
}

// Settles the originals in three passes: it selects those not yet settled, drops those whose copy
// is still open, then cancels or voids each one and stores the result. contingenciaProcessadaEm is
// the mark of a settled note, and a null there brings the note back in a later run.
absl::Status ServicoNuvem::AutorizaCancelaNotasVinculadas(const Context& ctx) const {
  ::Filter f;
  filter::Builder(&f)
      .InStrings("situacao", {"DIGITADA", "PENDENTE", "AUTORIZADA"})
      .Eq("formaEmissao", "nor")
      .Eq("contingenciaMotivo", std::string(kSefazNaoRespondeu))
      .Null("contingenciaProcessadaEm")
      .OrderByAsc("id");
  f.set_limit(kNotasPorLista);
  auto normais = Lista(ctx, f);
  if (!normais.ok()) {
    log::Error("Erro ao buscar notas vinculadas", {log::Err(normais.status())});
    return normais.status();
  }
  if (normais->empty()) return absl::OkStatus();
  auto pendentes = ListaContingenciasPendentes(ctx);
  if (!pendentes.ok()) {
    log::Error("Erro ao buscar notas em contingência", {log::Err(pendentes.status())});
    return pendentes.status();
  }
  // Numbers repeat between companies and series, so the link needs all three parts. A copy linked
  // to series 1, number 120 of one account holds back that account's note 1/120 and no other.
  std::set<Vinculo> emAberto;
  for (const auto& p : *pendentes) {
    emAberto.emplace(p.account_id(), p.contingencia_nfe_serie_vinculada(),
                     p.contingencia_nfe_numero_vinculada());
  }
  std::vector<::nfe::Nfe> restantes;
  for (auto& n : *normais) {
    // An original whose copy is still pending waits. Cancelling it earlier could leave the sale
    // without an authorised note.
    if (!emAberto.count({n.account_id(), n.serie(), n.numero()})) restantes.push_back(std::move(n));
  }
  if (restantes.empty()) return absl::OkStatus();
  log::Info(absl::StrFormat("Cancelando ou inutilizando %d notas normais da contingencia",
                            restantes.size()));

  for (::nfe::Nfe& nota : restantes) {
    const Context daNota = NaOrganizacaoDaNota(ctx, nota);
    bool depois = false;  // left for a later run
    // A key without a protocol means the note was built but its fate is unknown, so the authority
    // is asked before anything is undone.
    if (nota.protocolo().empty() && !nota.chave().empty()) {
      ::nfe::ConsultaProtocoloByChaveRequest q;
      q.set_id(nota.id());
      q.set_numero(nota.numero());
      q.set_chave(nota.chave());
      auto consulta = ConsultaProtocoloByChave(daNota, q);
      if (consulta.ok()) {
        // The answer replaces the local note, so an original that turns out to be authorised has
        // its protocol by the test further down and is cancelled in this same run.
        if (consulta->has_nfe()) nota = consulta->nfe();
      } else if (NaoConstaNaSefaz(consulta.status())) {
        // The authority does not know the note, so there is nothing to cancel and its unused
        // number is voided instead.
        absl::Status inut =
            InutilizaNf(daNota, nota, "NFC-e cancelada no sistema antes do envio da mesma");
        if (!inut.ok() && dfeutil::SefazForaAr(inut)) {
          log::Warn("SEFAZ nao respondeu a inutilizacao da NFCE", CamposDaNota(inut, nota));
          depois = true;
        } else if (!inut.ok() && !absl::StrContains(inut.message(),
                                                    "Ja existe pedido de Inutilizacao com a "
                                                    "mesma faixa de inutilizacao")) {
          log::Error("Erro ao inutilizar a NFCE", CamposDaNota(inut, nota));
        }
      } else {
        if (dfeutil::SefazForaAr(consulta.status())) {
          log::Warn("SEFAZ nao respondeu a consulta de protocolo da NFCE",
                    CamposDaNota(consulta.status(), nota));
        } else {
          log::Error("Erro ao consultar protocolo da NFCE", CamposDaNota(consulta.status(), nota));
        }
        // When the query fails for another reason, nobody knows whether the number was used, so
        // the note is neither voided nor stamped.
        depois = true;
      }
    }
    // Reached by notes already stored as authorised and by those the query has just found to be
    // so.
    if (!depois && nota.situacao() == "AUTORIZADA" && !nota.protocolo().empty()) {
      ::nfe::CancelarNfeRequest c;
      c.set_id(nota.id());
      c.set_motivocancelamento(std::string(kMotivoSubstituicao));
      auto cancelada = CancelarNfe(daNota, c);
      if (cancelada.ok()) {
        if (cancelada->has_nfe()) nota = cancelada->nfe();
      } else {
        log::Error("Erro ao cancelar NFCe normal substituida por contingencia",
                   CamposDaNota(cancelada.status(), nota));
        // A refusal by rule would be repeated on each run, so it is written into the history and
        // the note counts as settled. Other failures are tried again in a later run.
        if (!grpcutil::ErrorIsBusinessRule(cancelada.status())) {
          depois = true;
        } else {
          const absl::CivilMinute quando =
              absl::ToCivilMinute(date::NowSaoPaulo().instant(), date::NowSaoPaulo().zone());
          // With an empty history the format would begin with a line break; stripping the white
          // space removes it. An existing history keeps its text and gains one line at the end.
          nota.set_historico(std::string(absl::StripAsciiWhitespace(absl::StrFormat(
              "%s\n%02d/%02d/%04d %02d:%02d - Cancelamento recusado pela SEFAZ: %s. Nota "
              "permanece autorizada junto com a contingencia e precisa de tratamento fiscal.",
              nota.historico(), quando.day(), quando.month(), quando.year(), quando.hour(),
              quando.minute(), cancelada.status().message()))));
        }
      }
    }
    // The stamp takes the note out of this method's filter, so it is withheld from notes left for
    // later.
    if (!depois) *nota.mutable_contingencia_processada_em() = Carimbo(d_.agora());
  }
  for (const ::nfe::Nfe& nota : restantes) {
    // Just these two fields are written, so nothing else in the local copy overwrites the stored
    // note. Notes left for later pass here too, with their stamp still null.
    if (absl::Status st =
            svc_->dao().crud->Update(ctx, nota, {"contingenciaProcessadaEm", "historico"});
        !st.ok()) {
      log::Error("Erro ao salvar notas vinculadas", {log::Err(st)});
      return st;
    }
  }
  log::Info("Cancelamento ou inutilização de notas normais finalizado");
  return absl::OkStatus();
}

// ProcessaRetorno zeroes the number of most rejected normal notes, so the filter on numbers above
// zero finds those that kept one, such as contingency copies. Each is looked up at the authority,
// and its number is voided if the authority does not know it.
absl::Status ServicoNuvem::ProcessaNotasRejeitadas(const Context& ctx) const {
  ::Filter f;
  filter::Builder(&f).InStrings("situacao", {"REJEITADA"}).Gt("numero", 0).OrderByAsc("id");
  f.set_limit(kNotasPorLista);
  auto notas = Lista(ctx, f);
  if (!notas.ok()) {
    log::Error("Erro ao buscar notas rejeitadas", {log::Err(notas.status())});
    return notas.status();
  }
  if (notas->empty()) return absl::OkStatus();
  log::Info(absl::StrFormat("Processando %d notas rejeitadas", notas->size()));
  // The limit is three calendar months back in UTC, and CivilSecond normalises what falls outside
  // a month. In February, month 2 - 3 = -1 becomes November of the previous year; 31 May gives 31
  // February, which becomes 3 March, or 2 March in a leap year.
  const absl::CivilSecond hoje = absl::ToCivilSecond(d_.agora(), absl::UTCTimeZone());
  const absl::Time limite =
      absl::FromCivil(absl::CivilSecond(hoje.year(), hoje.month() - 3, hoje.day(), hoje.hour(),
                                        hoje.minute(), hoje.second()),
                      absl::UTCTimeZone());
  for (::nfe::Nfe& nota : *notas) {
    if (nota.numero() < 1 || !nota.has_data_hora_emissao() ||
        absl::FromUnixSeconds(nota.data_hora_emissao().seconds()) <= limite) {
      continue;
    }
    const Context daNota = NaOrganizacaoDaNota(ctx, nota);
    absl::Status st = NfeConsultaProtocolo(daNota, nota);
    if (st.ok()) continue;
    // The authority holds this note under another key and may quote it in the message, so the key
    // is taken from there and the query is repeated.
    if (absl::StrContains(st.message(), "Chave de Acesso difere da existente em BD")) {
      const std::string texto(st.message());
      // Each bracket is tried in turn until one holds exactly 44 digits, the length of an access
      // key. In "[abc] [44 digits]" the first is skipped and the second is used. A bracket that is
      // never closed ends the search.
      for (size_t i = texto.find('['); i != std::string::npos; i = texto.find('[', i + 1)) {
        size_t f2 = texto.find(']', i);
        if (f2 == std::string::npos) break;
        const std::string dentro = texto.substr(i + 1, f2 - i - 1);
        if (dentro.size() == 44 && str::IsOnlyNumbers(dentro)) {
          // With the key the note already has, a second query would get the same answer.
          if (dentro != nota.chave()) {
            nota.set_chave(dentro);
            if (NfeConsultaProtocolo(daNota, nota).ok()) {
              log::Info(absl::StrFormat("Protocolo recuperado com a nova chave para a nota %d",
                                        nota.numero()));
            }
          }
          break;
        }
      }
    } else if (NaoConstaNaSefaz(st)) {
      // Without a recorded rejection the text names the authority, so the
      // justification reaches the 15 bytes the voiding asks.
      const std::string justificativa =
          nota.rejeicoes_size() > 0
              ? absl::StrFormat("Nota rejeitada: %s", nota.rejeicoes(0).mensagem())
              : std::string("Nota rejeitada pela SEFAZ");
      // The prefix "Nota rejeitada: " is 16 bytes long, so even an empty rejection text passes the
      // minimum of 15. The text itself has 239 bytes left before the limit of 255 in InutilizaNf.
      absl::Status inut = InutilizaNf(daNota, nota, justificativa);
      if (!inut.ok()) {
        if (dfeutil::SefazForaAr(inut)) {
          log::Warn("SEFAZ nao respondeu a inutilizacao da nota rejeitada",
                    CamposDaNota(inut, nota));
        } else {
          log::Error("Erro ao inutilizar a nota rejeitada", CamposDaNota(inut, nota));
        }
      }
    } else {
      log::Error("Erro ao consultar protocolo da nota rejeitada", CamposDaNota(st, nota));
    }
  }
  return absl::OkStatus();
}

// Asks the authority to void the note's number and then stores and publishes the new situation. A
// note without an id returns success with nothing asked.
absl::Status ServicoNuvem::InutilizaNf(const Context& ctx, ::nfe::Nfe& nota,
                                       std::string_view justificativa) const {
  if (nota.id().empty()) return absl::OkStatus();
  auto v = validation::Validation::NewWithContext(ctx);
  v.IsByteLength("Justificativa para Inutilizacao", justificativa, 15, 255);
  if (!v.Validated()) return grpcutil::ErrorInvalidArgument("", v.GetErrors());
  if (!d_.inutiliza) return absl::FailedPreconditionError(std::string(kSoNaNuvem));
  absl::Status st = d_.inutiliza(ctx, nota, justificativa);
  // An existing request for the same range means the number is already voided, so it counts as
  // success and the stored note can still catch up.
  if (!st.ok() && !absl::StrContains(st.message(), "Ja existe pedido de Inutilizacao")) return st;
  nota.set_situacao("INUTILIZADA");
  // The number of a hole has no stored note: only the voiding is asked.
  absl::Status gravada = svc_->dao().crud->Update(ctx, nota, {});
  if (dv::Is(gravada, dao::ErrRecordNotFound)) return absl::OkStatus();
  // The event is published only when a stored note was really updated.
  if (gravada.ok()) Publica(ctx, nota, "inutilizacao");
  return gravada;
}

// Takes up the normal notes EmiteSemContar left pending when the authority gave no answer, up to
// 30 days (720 hours) after emission. Each is queried by its key and then completed, sent again or
// left for the next run.
absl::Status ServicoNuvem::RecuperaNfeSemResposta(const Context& ctx) const {
  ::Filter f;
  filter::Builder(&f)
      .Eq("situacao", "PENDENTE")
      .Eq("formaEmissao", "nor")
      .Gt("numero", 0)
      .Ne("chave", "")
      .Gte("dataHoraEmissao", Carimbo(d_.agora() - absl::Hours(30 * 24)))
      .OrderByAsc("id");
  f.set_limit(kNotasPorLista);
  auto notas = Lista(ctx, f);
  if (!notas.ok()) return notas.status();
  for (::nfe::Nfe& nota : *notas) {
    const Context daNota = NaOrganizacaoDaNota(ctx, nota);
    const log::Fields campos = {{"org", nota.account_id()}, {"chave", nota.chave()}};
    absl::Status st = NfeConsultaProtocolo(daNota, nota);
    if (!st.ok()) {
      // NfeConsultaProtocolo changes the note it receives even when it returns an error, so the
      // situation is tested before the error text.
      if (nota.situacao() == "INCONSISTENTE") {
        log::Error("NF-e sem resposta da SEFAZ gerou XML diferente do enviado", campos);
      } else if (NaoConstaNaSefaz(st)) {
        // The authority never received the note. EmiteGravada reads it again and sends it with the
        // number it already has, under the lock that stops a second emission at the same time.
        if (auto reenvio = EmiteGravada(daNota, nota.id()); !reenvio.ok()) {
          auto c = campos;
          c.push_back(log::Err(reenvio.status()));
          log::Warn("NF-e sem resposta da SEFAZ não foi reenviada", c);
        }
      } else {
        auto c = campos;
        c.push_back(log::Err(st));
        log::Warn("consulta da NF-e sem resposta da SEFAZ falhou", c);
      }
      continue;
    }
    if (nota.situacao() != "AUTORIZADA") continue;
    auto cfg = Config(daNota);
    if (!cfg.ok()) {
      auto c = campos;
      c.push_back(log::Err(cfg.status()));
      log::Error("NF-e autorizada sem a configuração da empresa para o que segue", c);
      continue;
    }
    // The authorisation is known only now, so its follow-up runs here. Stock that already moved is
    // not moved again, because MovimentaUmaVez checks the note's events.
    AposAutorizacao(daNota, *cfg, nota);
  }
  return absl::OkStatus();
}

// Runs the steps in a needed order: copies are authorised first, because an original is settled
// only when its copy is no longer pending. If the copies cannot be listed the run ends; later
// failures are logged and the next step still runs.
absl::Status AutorizaContingenciaTodasOrgs(const Context& ctx, const ServicoNuvem* nfce,
                                           const ServicoNuvem* nfe) {
  const std::string inicio = absl::FormatTime(absl::RFC3339_sec, absl::Now(), absl::UTCTimeZone());
  if (nfce == nullptr) {
    log::Info(
        absl::StrFormat("%s - Processo de autorizacao de contingencias NÃO INICIADO: "
                        "ServiceNfce não instanciado.",
                        inicio));
    return absl::OkStatus();
  }
  log::Info(absl::StrFormat(
      "Processo de autorizacao de contingencias PENDENTES iniciado para todas as empresas em %s",
      inicio));
  if (absl::Status st = nfce->AutorizaContingencias(ctx); !st.ok()) {
    log::Error("Erro ao autorizar contingencias em batch", {log::Err(st)});
    return st;
  }
  if (absl::Status st = nfce->AutorizaCancelaNotasVinculadas(ctx); !st.ok()) {
    log::Error("Erro ao cancelar notas vinculadas em batch", {log::Err(st)});
  }
  absl::Status ultima = nfce->ProcessaNotasRejeitadas(ctx);
  if (!ultima.ok()) {
    log::Error("Erro ao processar notas rejeitadas em batch", {log::Err(ultima)});
  }
  if (nfe != nullptr) {
    ultima = nfe->RecuperaNfeSemResposta(ctx);
    if (!ultima.ok()) {
      log::Error("Erro ao recuperar NF-e sem resposta da SEFAZ", {log::Err(ultima)});
    }
  }
  // The status is that of the last step that ran: the NF-e recovery when that service is given,
  // otherwise the rejected notes. A failure to settle the originals appears in the log alone.
  return ultima;
}

}  // namespace dv::nfe
