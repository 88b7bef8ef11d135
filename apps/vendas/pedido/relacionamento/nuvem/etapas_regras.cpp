/*
 * Turns a stage's rules into actions on a document, from two entry points: the event raised when a
 * document enters a stage, and a scheduled task that comes back for a rule that was not yet due.
 * Both load the company and the stage, then hand each rule to AvaliaRegra, which skips it,
 * schedules a task for it or runs it. A run performs its notices and messages first, then writes a
 * history entry, and only then moves the document. That history is the only lasting state: the
 * next evaluation counts its entries to decide whether the rule may run again. Apart from
 * unreadable event data, failures are logged or written to the history instead of being returned.
 */
#include "apps/vendas/pedido/relacionamento/nuvem/etapas_regras.h"

#include <algorithm>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "apps/sendwindow/sendwindow.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/nuvem/nuvem.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "base/strings.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido::regras {
namespace {

using ::acompanhamento::Acompanhamento;
using ::acompanhamento::StageAction;
using ::acompanhamento::StageRule;

// Any other trigger value is treated as a rule of entry: due at once and never repeated.
bool Parado(const StageRule& r) { return r.trigger() == kGatilhoParado; }

// The entry second identifies one stay at a stage. It is written to the history details, the task
// payload and the task id, and compared for equality later, so all of them must take it from here.
// An unset timestamp reads as 0.
int64_t EntradaDoDocumento(const ::pedido::Pedido& doc) {
  return doc.acompanhamento().entered_at().seconds();
}

// "HH:MM" (or "H:MM") of a day, when it reads.
std::optional<std::pair<int, int>> HoraFixa(const std::string& texto) {
  // The hour may have one or two digits, the minute must have two: "8:05" gives (8, 5), while
  // "8:5", "08:00:00" and "24:00" give nothing. The caller then treats the rule as having no fixed
  // time.
  std::vector<std::string> partes = absl::StrSplit(texto, ':');
  if (partes.size() != 2 || partes[0].empty() || partes[0].size() > 2 || partes[1].size() != 2) {
    return std::nullopt;
  }
  int h = 0, m = 0;
  if (!absl::SimpleAtoi(partes[0], &h) || !absl::SimpleAtoi(partes[1], &m)) return std::nullopt;
  // SimpleAtoi also accepts a sign or leading blanks, so "+8:30" would pass as 8:30 without this
  // check on the first character of each part.
  if (!absl::ascii_isdigit(partes[0][0]) || !absl::ascii_isdigit(partes[1][0])) {
    return std::nullopt;
  }
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  return std::make_pair(h, m);
}

// The event type and link path of the staff notice, by pipeline type.
std::pair<const char*, const char*> EventoDoAviso(std::string_view tipoPipeline) {
  if (tipoPipeline == "SERVICE_ORDER") return {"vendas.os.na_etapa", "/ordemservico"};
  if (tipoPipeline == "QUOTE") return {"vendas.orcamento.na_etapa", "/orcamento"};
  return {"vendas.pedido.na_etapa", "/pedidos"};
}

// Compares without regard to case, so the rule's "WHATSAPP" and a lower-case "whatsapp" get the
// same label. Whatever is not SMS or WhatsApp is labelled as e-mail.
std::string RotuloDoCanal(const std::string& canal) {
  const std::string c = absl::AsciiStrToLower(canal);
  if (c == "sms") return "SMS";
  if (c == "whatsapp") return "WhatsApp";
  return "e-mail";
}

// A refusal by a business rule is an expected outcome and is logged as a warning; only other
// failures are logged as errors.
void RegistraFalhaDaRegra(const ::pedido::Pedido& doc, const std::string& acao,
                          const absl::Status& erro) {
  const log::Fields campos = {log::Err(erro), {"pedidoId", doc.id()}, {"acao", acao}};
  if (grpcutil::ErrorIsBusinessRule(erro)) {
    log::Warn("regras da etapa: ação recusada", campos);
  } else {
    log::Error("regras da etapa: falha ao executar a ação", campos);
  }
}

// A missing key and a value that is not a string both read as empty, so callers need a single
// check for emptiness.
std::string TextoDoJson(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

absl::TimeZone ZonaDasRegras() {
  // Loaded once, on the first call; initialization of a local static is thread-safe, so concurrent
  // callers need no lock.
  static const absl::TimeZone zona = [] {
    absl::TimeZone z;
    if (!absl::LoadTimeZone("America/Sao_Paulo", &z)) z = absl::FixedTimeZone(-3 * 3600);
    return z;
  }();
  return zona;
}

// The last run is the last matching entry in list order, not the one with the latest time, so this
// relies on new entries being appended at the end, as AnotaAutomacao does.
Execucoes ExecucoesDaRegra(const ::pedido::Pedido& doc, const std::string& regraId) {
  Execucoes e;
  const int64_t entrada = EntradaDoDocumento(doc);
  for (const auto& ev : doc.events()) {
    if (ev.type() != ::pedido::PEDIDO_EVENT_TYPE_AUTOMATION) continue;
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and is
    // skipped by the next line instead of throwing.
    const auto d = nlohmann::json::parse(ev.details(), nullptr, false);
    if (!d.is_object()) continue;
    auto id = d.find("regraId");
    auto em = d.find("entrada");
    if (id == d.end() || !id->is_string() || *id != regraId) continue;
    // A document that leaves the stage and returns has a new entry second, so its earlier runs
    // stop counting and the rule starts again from zero.
    if (em == d.end() || !em->is_number_integer() || em->get<int64_t>() != entrada) continue;
    ++e.total;
    e.ultima = types::Instante(ev.created_at());
  }
  return e;
}

// For example, with days = 2, a fixed time of 09:00 and an entry on Monday at 15:00, the start is
// Wednesday 15:00; 09:00 that day is already behind it, so the rule is due on Thursday at 09:00.
// Without a fixed time it is due on Wednesday at 15:00.
absl::Time VencimentoDaRegra(const StageRule& regra, absl::Time entrada,
                             std::optional<absl::Time> ultima, absl::TimeZone zona) {
  const auto hora = regra.send_at_time().empty() ? std::nullopt : HoraFixa(regra.send_at_time());
  // Calendar days keep the wall-clock time across a change of offset.
  auto maisDias = [&zona](absl::Time t, int dias) {
    // CivilSecond normalizes an overflowing day, so January 31 plus one becomes February 1. Civil
    // time has whole seconds, so the difference added at the end puts back the fraction of a
    // second that the conversion dropped.
    const absl::CivilSecond c = absl::ToCivilSecond(t, zona);
    return absl::FromCivil(absl::CivilSecond(c.year(), c.month(), c.day() + dias, c.hour(),
                                             c.minute(), c.second()),
                           zona) +
           (t - absl::FromCivil(c, zona));
  };
  absl::Time inicio;
  if (ultima.has_value()) {
    inicio = maisDias(*ultima, 1);
    // Going back to midnight keeps a daily rule from skipping a day. If the last run was on
    // Tuesday at 09:00:20, a day later is Wednesday 09:00:20, and a fixed time of 09:00 would fall
    // before it and slip to Thursday; from midnight it stays on Wednesday.
    if (hora) inicio = absl::FromCivil(absl::ToCivilDay(inicio, zona), zona);
  } else {
    inicio = maisDias(entrada, regra.days());
  }
  if (!hora) return inicio;
  const absl::CivilDay dia = absl::ToCivilDay(inicio, zona);
  absl::Time vence = absl::FromCivil(
      absl::CivilSecond(dia.year(), dia.month(), dia.day(), hora->first, hora->second, 0), zona);
  // Only reachable in practice for a first run, where the start keeps the clock time of the entry;
  // after an earlier run the start is midnight.
  if (vence < inicio) {
    const absl::CivilDay seguinte = dia + 1;
    vence = absl::FromCivil(absl::CivilSecond(seguinte.year(), seguinte.month(), seguinte.day(),
                                              hora->first, hora->second, 0),
                            zona);
  }
  return vence;
}

std::string TextoDoAviso(const StageRule& regra, const std::string& etapa, int dias) {
  // The day count is used only for STUCK_DAYS rules; a notice of entry ignores it.
  if (!Parado(regra)) return absl::StrCat("entrou em ", etapa);
  if (dias == 1) return absl::StrCat("está há 1 dia em ", etapa);
  return absl::StrFormat("está há %d dias em %s", dias, etapa);
}

std::string ResumoDaExecucao(const std::string& etapa, const std::vector<std::string>& feitos,
                             const std::vector<std::string>& naoFeitos) {
  std::string s = absl::StrCat("Automação da etapa ", etapa);
  if (!feitos.empty()) absl::StrAppend(&s, ": ", absl::StrJoin(feitos, ", "));
  if (!naoFeitos.empty()) absl::StrAppend(&s, ". Não foi feito: ", absl::StrJoin(naoFeitos, "; "));
  return s;
}

std::string DetalhesDaExecucao(const std::string& regraId, int64_t entrada,
                               const std::vector<std::string>& falhas) {
  // The ordered type keeps the keys in insertion order. ExecucoesDaRegra reads "regraId" and
  // "entrada" back, the latter as an integer, so changing a name or a type here would make past
  // runs invisible to it.
  nlohmann::ordered_json j = {{"regraId", std::string(regraId)}, {"entrada", entrada}};
  if (!falhas.empty()) j["falhas"] = falhas;
  return j.dump();
}

std::string IdDaTarefa(const std::string& pedidoId, const std::string& regraId, int64_t entrada,
                       absl::Time quando) {
  // Evaluating the same rule twice for the same due second gives the same id, hence one task. The
  // due second must be part of it, since a repeating rule or a wait split in several tasks
  // schedules again within the same stay.
  return absl::StrFormat("pedido-regra-%s-%s-%d-%d", pedidoId, regraId, entrada,
                         absl::ToUnixSeconds(quando));
}

std::string TituloDoAviso(const ::pedido::Pedido& doc, const std::string& texto) {
  return absl::StrFormat("%s nº %d %s", TipoDocumentoNomeFromTipo(doc.tipo()).singularMaiusculo,
                         doc.numero(), texto);
}

std::optional<DetalheEnvio> DestinoDoCliente(const ::pedido::Pedido& doc,
                                             const std::string& canal) {
  if (canal == "EMAIL") {
    // The address is trimmed before the format check, and the trimmed form is what gets used.
    const std::string email = str::TrimSpace(doc.pessoa().email());
    if (email.empty() || !validation::IsEmailFormat(email)) return std::nullopt;
    return DetalheEnvio{.canal = "email", .destino = email};
  }
  if (canal == "WHATSAPP") {
    const std::string& telefone = doc.pessoa().telefone();
    // Only digits count towards the minimum of 10; brackets, dashes and spaces do not. The stored
    // text as a whole then goes to WhatsAppPhoneBR.
    const auto digitos = std::count_if(telefone.begin(), telefone.end(),
                                       [](char c) { return absl::ascii_isdigit(c); });
    if (digitos < 10) return std::nullopt;
    return DetalheEnvio{.canal = "whatsapp", .destino = str::WhatsAppPhoneBR(telefone)};
  }
  return std::nullopt;
}

// The counts are held in memory under the mutex, so they start empty with each new instance. The
// sweep visits every document on each call, not just the one asked about.
bool LimiteDeMovimentos::Permite(const std::string& chave, absl::Time agora) {
  std::lock_guard l(mu_);
  const absl::Time desde = agora - absl::Minutes(1);
  // Documents not moved within the minute are forgotten, so the map holds
  // only the ones moving now.
  for (auto it = movimentos_.begin(); it != movimentos_.end();) {
    while (!it->second.empty() && it->second.front() <= desde) it->second.pop_front();
    // Erasing returns the next iterator; incrementing the erased one would be invalid.
    it = it->second.empty() ? movimentos_.erase(it) : std::next(it);
  }
  auto& feitos = movimentos_[chave];
  // A refused move is not recorded, so refusals do not prolong the block. With ten moves at
  // seconds 0 to 9, a request at second 30 is refused, and one at second 60 is allowed because the
  // move at second 0 has just left the window.
  if (static_cast<int>(feitos.size()) >= kMovimentosPorMinuto) return false;
  feitos.push_back(agora);
  return true;
}

// ---- the rules ----

absl::Time RegrasDaEtapa::Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

absl::StatusOr<Context> RegrasDaEtapa::ContextoDaEmpresa(const Context& ctx,
                                                         const std::string& orgId,
                                                         const Service& s) const {
  // Both checks come before any lookup, so a missing dependency or an empty id is reported as its
  // own error.
  if (!d_.empresa) return absl::FailedPreconditionError(kSemOrganizacoes);
  if (orgId.empty()) return absl::InvalidArgumentError("empresa não informada");
  // An internal call of that company alone: a scheduled task's context (the
  // queue's callback) carries none.
  const Context interno = models::SetInternalRequest(ctx, s.tokenInterno)
                              .WithValue<std::string>("org", orgId)
                              .WithValue<std::string>("tenant", orgId);
  // The lookup itself already needs the internal context with the company's id; the loaded company
  // is added to that same context afterwards, and the rules run under the result.
  auto org = d_.empresa(interno, orgId);
  if (!org.ok()) return org.status();
  return models::SetOrgInContext(interno, &*org);
}

std::optional<Acompanhamento> RegrasDaEtapa::EtapaDoCatalogo(Service& s, const Context& ctx,
                                                             const std::string& id) const {
  if (id.empty()) return std::nullopt;
  auto etapa = s.etapas->Get(models::SetInternalRequest(ctx, s.tokenInterno), id);
  if (etapa.ok()) return *std::move(etapa);
  // A stage that no longer exists is a normal case and stays quiet; any other failure is logged.
  // Callers get nothing either way and run no rule.
  if (!absl::IsNotFound(etapa.status())) {
    log::Error("regras da etapa: falha ao consultar a etapa",
               {log::Err(etapa.status()), {"etapaId", id}});
  }
  return std::nullopt;
}

absl::Status RegrasDaEtapa::AoEntrarNaEtapa(const Context& ctx, const eventbus::Message& m) {
  ::pedido::Pedido doc;
  google::protobuf::util::JsonParseOptions opts;
  // Fields this build does not know are ignored, so an event written with a newer schema can still
  // be read.
  opts.ignore_unknown_fields = true;
  if (auto st = google::protobuf::util::JsonStringToMessage(m.Data, &doc, opts); !st.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("documento do evento ilegível: ", std::string(st.message())));
  }
  // The service is held only weakly between calls; locking it keeps it alive until this evaluation
  // ends. If it is already gone, there is nothing to do and the event counts as handled.
  auto s = d_.servico.lock();
  if (!s) return absl::OkStatus();
  auto etapa = EtapaDoCatalogo(*s, ctx, doc.acompanhamento().id());
  // Checked before the company is fetched, so a stage without rules costs no company lookup.
  if (!etapa || etapa->rules().empty()) return absl::OkStatus();
  const std::string orgId = models::GetCtxValue(ctx, "org");
  auto empresa = ContextoDaEmpresa(ctx, orgId, *s);
  if (!empresa.ok()) {
    log::Error("regras da etapa: falha ao buscar a empresa",
               {log::Err(empresa.status()), {"pedidoId", doc.id()}});
    return absl::OkStatus();
  }
  // The rules run in catalogue order over one shared doc, so entries added by an earlier rule are
  // already in its history when the next is evaluated. A move made by one rule does not end this
  // loop.
  for (const auto& regra : etapa->rules()) AvaliaRegra(*s, *empresa, orgId, doc, *etapa, regra);
  return absl::OkStatus();
}

// The payload carries only identifiers: the document and the stage are read again here, so the
// rule is applied as it stands now, not as it was when the task was created.
absl::Status RegrasDaEtapa::RegraAgendada(const Context& ctx, std::string_view payload) {
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  const std::string orgId = j.is_object() ? TextoDoJson(j, "org_id") : "";
  const std::string pedidoId = j.is_object() ? TextoDoJson(j, "pedido_id") : "";
  if (orgId.empty() || pedidoId.empty()) {
    log::Error("regras da etapa: tarefa sem empresa ou documento",
               {{"payload", std::string(payload)}});
    return absl::OkStatus();
  }
  const std::string etapaId = TextoDoJson(j, "etapa_id");
  const std::string regraId = TextoDoJson(j, "regra_id");
  // A missing or non-integer value becomes 0, which then matches only a document whose entry
  // second is also 0.
  const int64_t entrada =
      j.contains("entrada") && j["entrada"].is_number_integer() ? j["entrada"].get<int64_t>() : 0;
  const log::Fields campos = {{"pedidoId", pedidoId}, {"etapaId", etapaId}};
  auto s = d_.servico.lock();
  if (!s) return absl::OkStatus();
  auto empresa = ContextoDaEmpresa(ctx, orgId, *s);
  if (!empresa.ok()) {
    log::Fields f = campos;
    f.push_back(log::Err(empresa.status()));
    log::Error("regras da etapa: falha ao buscar a empresa", f);
    return absl::OkStatus();
  }
  auto lido = s->PedidoServer ? s->PedidoServer->dao().Get(*empresa, pedidoId)
                              : absl::StatusOr<dao::RecordPtr>(
                                    absl::FailedPreconditionError(lembretes::kSemServicoDePedidos));
  // Both a failed read and a successful read with no record end here; the second is given a
  // not-found error so that the log has a cause.
  if (!lido.ok() || *lido == nullptr) {
    log::Fields f = campos;
    f.push_back(
        log::Err(lido.ok() ? absl::NotFoundError("Pedido não encontrado.") : lido.status()));
    log::Error("regras da etapa: falha ao buscar o documento", f);
    return absl::OkStatus();
  }
  ::pedido::Pedido doc;
  // Evaluation appends entries to the document, so it works on its own copy and leaves the record
  // returned by the read untouched.
  doc.CopyFrom(**lido);
  // A task of an ended stay finds the document elsewhere and does nothing.
  if (doc.acompanhamento().id() != etapaId || EntradaDoDocumento(doc) != entrada) {
    return absl::OkStatus();
  }
  auto etapa = EtapaDoCatalogo(*s, *empresa, etapaId);
  if (!etapa) return absl::OkStatus();
  // If the rule was removed from the stage in the meantime, no id matches and the task ends
  // without effect.
  for (const auto& regra : etapa->rules()) {
    if (regra.id() == regraId) AvaliaRegra(*s, *empresa, orgId, doc, *etapa, regra);
  }
  return absl::OkStatus();
}

void RegrasDaEtapa::AvaliaRegra(Service& s, const Context& ctx, const std::string& orgId,
                                ::pedido::Pedido& doc, const Acompanhamento& etapa,
                                const StageRule& regra) {
  // Each pass runs the rule once at most; a repeating rule that ran passes
  // again to schedule its next day (the loop ends at 30 runs or a task).
  for (;;) {
    const std::string& situacao = doc.situacao();
    // Cancellation stops every rule. A document that became a sale or was merged stops only the
    // STUCK_DAYS ones; its rules of entry still run.
    if (situacao == "CANCELADO") return;
    if (Parado(regra) && (situacao == "GEROU VENDA" || situacao == "USADO EM MESCLAGEM")) return;
    const bool repete = Parado(regra) && regra.repeat_daily();
    const Execucoes feitas = ExecucoesDaRegra(doc, regra.id());
    // A rule that does not repeat stops after one recorded run; a repeating one goes on until
    // kMaximoDeRepeticoes entries exist for this stay.
    if (feitas.total > 0 && !(repete && feitas.total < kMaximoDeRepeticoes)) return;

    const absl::Time agora = Agora();
    const absl::TimeZone zona = ZonaDasRegras();
    const absl::Time entrada = absl::FromUnixSeconds(EntradaDoDocumento(doc));
    absl::Time vence =
        Parado(regra) ? VencimentoDaRegra(regra, entrada, feitas.ultima, zona) : agora;
    const bool mensagem = std::any_of(regra.actions().begin(), regra.actions().end(),
                                      [](const auto& a) { return a.type() == "CUSTOMER_MESSAGE"; });
    // One customer message puts the whole rule inside the send window: a staff notice or a move in
    // the same rule waits with it.
    if (mensagem) vence = sendwindow::Next(vence, zona);
    if (vence > agora + kFolgaDoVencimento) {
      // A rule due in 40 days gets a task 25 days ahead. That task finds 15 days left, computes
      // the due time again and schedules the remainder, under a different id because the second
      // differs.
      const absl::Time quando = std::min(vence, agora + kHorizonteDaTarefa);
      const std::string id = IdDaTarefa(doc.id(), regra.id(), EntradaDoDocumento(doc), quando);
      if (!d_.agenda) {
        log::Error("regras da etapa: sem agendador, a regra não será avaliada de novo",
                   {{"pedidoId", doc.id()}, {"regraId", regra.id()}});
        return;
      }
      d_.agenda(ctx, id, kTarefaRegraDaEtapa,
                nlohmann::json{{"org_id", orgId},
                               {"pedido_id", doc.id()},
                               {"etapa_id", etapa.id()},
                               {"regra_id", regra.id()},
                               {"entrada", EntradaDoDocumento(doc)}},
                quando);
      return;
    }
    // The run appends its entry to doc, so the next pass counts it and computes the following day
    // from it. After a move the stay is over, and the loop must not schedule anything more for it.
    const bool moveu = ExecutaRegra(s, ctx, orgId, doc, etapa, regra, agora);
    if (!repete || moveu) return;
  }
}

bool RegrasDaEtapa::ExecutaRegra(Service& s, const Context& ctx, const std::string& orgId,
                                 ::pedido::Pedido& doc, const Acompanhamento& etapa,
                                 const StageRule& regra, absl::Time agora) {
  const int64_t entrada = EntradaDoDocumento(doc);
  // Elapsed time is cut to whole days, so a run slightly early or across a clock change could show
  // one day too few. For a 3-day rule running 71 hours and 59 minutes after entry, 71 / 24 gives
  // 2, and the rule's own 3 is used instead.
  const int dias = std::max<int64_t>(
      absl::ToInt64Hours(agora - absl::FromUnixSeconds(entrada)) / 24, regra.days());
  std::vector<std::string> feitos, naoFeitos;
  std::string destino;
  for (const StageAction& acao : regra.actions()) {
    if (acao.type() == "TEAM_NOTICE") {
      std::string falha =
          AvisaEquipe(s, ctx, doc, TextoDoAviso(regra, etapa.name(), dias), acao.only_seller());
      if (!falha.empty()) {
        naoFeitos.push_back(std::move(falha));
      } else {
        feitos.push_back(acao.only_seller() ? "vendedor avisado" : "equipe avisada");
      }
    } else if (acao.type() == "CUSTOMER_MESSAGE") {
      auto [resumo, falhas] = EnviaMensagem(s, ctx, orgId, doc, acao, agora);
      if (!resumo.empty()) feitos.push_back(std::move(resumo));
      for (auto& f : falhas) naoFeitos.push_back(std::move(f));
    } else if (acao.type() == "MOVE_STAGE") {
      // The move is only noted here and carried out after all other actions, wherever it stands in
      // the list. With several moves, the last one wins.
      destino = acao.stage_id();
    }
  }
  // Rules whose moves form a cycle would move the document for ever: past
  // the minute's allowance it stays, and the history says why.
  if (!destino.empty() && !limite_.Permite(absl::StrCat(orgId, "|", doc.id()), agora)) {
    log::Error("regras da etapa: movimentos automáticos demais; ciclo entre etapas interrompido",
               {{"pedidoId", doc.id()},
                {"regraId", regra.id()},
                {"etapa", etapa.name()},
                {"etapaId", etapa.id()},
                {"destinoId", destino},
                {"limitePorMinuto", kMovimentosPorMinuto}});
    naoFeitos.push_back(absl::StrFormat(
        "mover de etapa: o documento já mudou de etapa automaticamente %d vezes no último "
        "minuto; verifique as regras que movem entre as etapas",
        kMovimentosPorMinuto));
    destino.clear();
  }
  // Stored before the move, so the run is on record under the stay it belongs to, whatever the
  // move does next. The entry second was read at the top for the same reason.
  AnotaAutomacao(s, ctx, doc, ResumoDaExecucao(etapa.name(), feitos, naoFeitos), regra.id(),
                 entrada, naoFeitos, agora);
  if (destino.empty()) return false;
  ::pedido::SetAcompanhamentoRequest req;
  req.set_id(doc.id());
  req.set_acompanhamento_id(destino);
  auto r = SetAcompanhamento(s, models::SetInternalRequest(ctx, s.tokenInterno), req);
  if (r.ok()) return true;
  RegistraFalhaDaRegra(doc, "mover de etapa", r.status());
  const std::string falha = absl::StrCat("mover de etapa: ", r.status().message());
  // The first entry is already stored by now, so a failed move is reported in a second one that
  // lists only this failure.
  AnotaAutomacao(s, ctx, doc, ResumoDaExecucao(etapa.name(), {}, {falha}), regra.id(), entrada,
                 {falha}, agora);
  return false;
}

// The entry goes into the caller's copy first, whether or not storing succeeds: AvaliaRegra counts
// runs from that copy, and a repeating rule would otherwise see itself as not yet run.
void RegrasDaEtapa::AnotaAutomacao(Service& s, const Context& ctx, ::pedido::Pedido& doc,
                                   const std::string& descricao, const std::string& regraId,
                                   int64_t entrada, const std::vector<std::string>& falhas,
                                   absl::Time agora) {
  ::pedido::PedidoEvent ev;
  ev.set_id(str::Uuid());
  types::SetTimestamp(agora, ev.mutable_created_at());
  ev.set_type(::pedido::PEDIDO_EVENT_TYPE_AUTOMATION);
  ev.set_description(descricao);
  ev.set_details(DetalhesDaExecucao(regraId, entrada, falhas));
  *doc.add_events() = ev;
  // Stored over the document as it is now, under its lock: entries written
  // meanwhile by others stay.
  absl::Status st = absl::FailedPreconditionError(lembretes::kSemServicoDePedidos);
  // Without a document server, st keeps its initial error and is logged below like a failed write.
  if (s.PedidoServer) {
    auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), ctx, doc.id(),
                                           "Pedido não encontrado.");
    st = t.status();
    if (t.ok()) {
      *(*t)->Doc().add_events() = ev;
      // Only the events field is named in the update, since the run has changed nothing else in
      // the document.
      st = s.PedidoServer->dao().Update((*t)->Ctx(), (*t)->Doc(), {"events"});
    }
  }
  if (!st.ok()) {
    log::Error("regras da etapa: regra executada, mas não anotada no histórico; pode rodar de novo",
               {log::Err(st), {"pedidoId", doc.id()}});
  }
}

// An empty result means success; otherwise it is the text that goes to the "Não foi feito" part of
// the history. A failure to find the seller ends the call before anything is published.
std::string RegrasDaEtapa::AvisaEquipe(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                       const std::string& texto, bool soVendedor) {
  const auto [evento, caminho] = EventoDoAviso(TipoDoPipeline(doc.tipo()));
  AvisoDaEtapa aviso;
  aviso.tipoDeEvento = evento;
  aviso.titulo = TituloDoAviso(doc, texto);
  aviso.corpo =
      absl::StrCat(NomeDoCliente(doc), " · ", number::FormatMoney(doc.valortotal(), "BRL", 2));
  aviso.modulo = "vendas.pedido";
  aviso.origemId = doc.id();
  aviso.acaoUrl = absl::StrCat(caminho, "?id=", doc.id());
  aviso.acaoRotulo = absl::StrCat("Abrir ", TipoDocumentoNomeFromTipo(doc.tipo()).singular);
  if (soVendedor) {
    // A document without a seller, or a seller without a user, is a matter of data and goes only
    // to the history; the failed lookups are logged as well.
    if (doc.vendedor().id().empty()) return "aviso ao vendedor: documento sem vendedor";
    if (s.personClient == nullptr || !s.personClient->Disponivel()) {
      const absl::Status erro = absl::FailedPreconditionError(kSemCadastroDePessoas);
      RegistraFalhaDaRegra(doc, "aviso ao vendedor", erro);
      return absl::StrCat("aviso ao vendedor: ", erro.message());
    }
    ::person::GetRequest req;
    req.set_id(doc.vendedor().id());
    auto vendedor = s.personClient->Get(models::SetInternalRequest(ctx, s.tokenInterno), req);
    if (!vendedor.ok()) {
      RegistraFalhaDaRegra(doc, "aviso ao vendedor", vendedor.status());
      return absl::StrCat("aviso ao vendedor: ", vendedor.status().message());
    }
    if (vendedor->person().usuario_id().empty()) {
      return "aviso ao vendedor: vendedor sem usuário no sistema";
    }
    // The document refers to the seller as a person, while a notice is addressed to a user, hence
    // the lookup. For a team notice this field stays unset.
    aviso.usuarioId = vendedor->person().usuario_id();
  }
  if (d_.avisa) {
    d_.avisa(ctx, aviso);
  } else {
    log::Warn("regras da etapa: aviso descartado, sem serviço de notificações",
              {{"pedidoId", doc.id()}, {"titulo", aviso.titulo}});
  }
  return "";
}

// The first value describes what was sent and is empty when nothing was; the second lists the
// failures. Both can be filled at once, for instance when WhatsApp works and the e-mail is
// missing.
std::pair<std::string, std::vector<std::string>> RegrasDaEtapa::EnviaMensagem(
    Service& s, const Context& ctx, const std::string& orgId, const ::pedido::Pedido& doc,
    const StageAction& acao, absl::Time agora) {
  std::vector<std::string> falhas;
  if (d_.lembretes == nullptr) {
    const absl::Status erro = absl::FailedPreconditionError(kMensagensNaoIniciadas);
    RegistraFalhaDaRegra(doc, "mensagem ao cliente", erro);
    return {"", {absl::StrCat("mensagem ao cliente: ", erro.message())}};
  }
  // One model cache serves the whole call, so all channels of the action share it.
  lembretes::ModelosDoLembrete cache(d_.lembretes->Modelos());
  // The quote reminder takes its own path and returns from it: the channels configured in the
  // action are not consulted.
  if (acao.message() == "QUOTE_REMINDER") {
    auto r = d_.lembretes->EnviaLembreteDoOrcamento(ctx, orgId, doc, agora, cache, ::user::User());
    if (!r.ok()) {
      RegistraFalhaDaRegra(doc, "lembrete do orçamento", r.status());
      return {"", {absl::StrCat("lembrete do orçamento: ", r.status().message())}};
    }
    for (const auto& f : r->falhas) falhas.push_back(absl::StrCat("lembrete por ", f.String()));
    if (r->evento.has_value()) return {"lembrete do orçamento enviado ao cliente", falhas};
    // Neither a sending nor a failure means there was no contact to use; saying so keeps the
    // history from showing a run with no explanation.
    if (falhas.empty()) falhas.push_back("lembrete do orçamento: cliente sem e-mail nem WhatsApp");
    return {"", falhas};
  }
  const std::string chave = acao.message() == "STAGE"   ? "vendas.pedido.etapa"
                            : acao.message() == "READY" ? "vendas.pedido.pronto"
                                                        : "";
  std::string link = LinkAcompanhamento(d_.endereco ? d_.endereco() : "", orgId, doc);
  // Shortening is optional: if it fails, the full link goes out and the message is not held back.
  if (!link.empty() && d_.encurta) {
    auto curto = d_.encurta(ctx, link);
    if (curto.ok()) {
      link = *curto;
    } else {
      log::Warn("regras da etapa: falha ao encurtar o link, usando o completo",
                {log::Err(curto.status()), {"pedidoId", doc.id()}});
    }
  }
  // Built once, before the loop, so every channel gets the same data and the same link.
  auto dados = std::make_shared<const mensagens::PedidoEnvioData>(
      mensagens::BuildPedidoEnvioData(ctx, d_.remetente, doc, "", link));
  const tpl::Value valor = tpl::ToValueOwned(*dados, dados);
  std::vector<DetalheEnvio> enviados;
  std::vector<std::string> rotulos;
  for (const std::string& canal : acao.channels()) {
    const std::string rotulo = RotuloDoCanal(canal);
    auto destino = DestinoDoCliente(doc, canal);
    // A channel without contact or with a failed send is noted and skipped; the remaining channels
    // are still tried.
    if (!destino) {
      falhas.push_back(absl::StrCat("mensagem por ", rotulo, ": cliente sem contato"));
      continue;
    }
    destino->tipo = chave;
    auto id = d_.lembretes->EnviaLembrete(ctx, orgId, chave, cache,
                                          {destino->canal, destino->destino, ""}, doc, valor);
    if (!id.ok()) {
      RegistraFalhaDaRegra(doc, absl::StrCat("mensagem ao cliente por ", destino->canal),
                           id.status());
      falhas.push_back(absl::StrCat("mensagem por ", rotulo, ": ", id.status().message()));
      continue;
    }
    // The id of the message is kept with the destination, so the record made after the loop refers
    // to the actual sending.
    destino->mensagemId = *id;
    rotulos.push_back(destino->canal == "whatsapp" ? "WhatsApp" : "e-mail");
    enviados.push_back(*std::move(destino));
  }
  // Successful sends are recorded together in one call, and none is made when every channel
  // failed.
  if (!enviados.empty()) RegistraEnvioAoCliente(s, ctx, doc.id(), enviados);
  if (rotulos.empty()) return {"", falhas};
  return {absl::StrCat("mensagem enviada ao cliente por ", absl::StrJoin(rotulos, " e ")), falhas};
}

// The handlers hold only a weak reference, locked for the length of each call so the rules cannot
// be destroyed while one runs. Once their owner has released them, both handlers do nothing and
// report success.
void LigaRegrasDaEtapa(OperacoesDeEventos& ops, std::weak_ptr<RegrasDaEtapa> regras) {
  ops.aoEntrarNaEtapa = [regras](const Context& ctx, const eventbus::Message& m) {
    auto r = regras.lock();
    return r ? r->AoEntrarNaEtapa(ctx, m) : absl::OkStatus();
  };
  ops.regraAgendada = [regras](const Context& ctx, std::string_view payload) {
    auto r = regras.lock();
    return r ? r->RegraAgendada(ctx, payload) : absl::OkStatus();
  };
}

}  // namespace dv::pedido::regras
