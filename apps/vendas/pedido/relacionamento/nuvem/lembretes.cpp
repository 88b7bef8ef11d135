/*
 * Sends customers reminders about quotes whose validity is near or past, either from a scan over
 * the organisations or for one quote at a user's request. Both paths meet in
 * EnviaLembreteDoOrcamento, which makes the link, renders the message for each destination, and
 * appends an event to the quote's history. That event is also the scan's memory:
 * PrecisaLembrarCliente reads it back to decide whether a customer was already reminded, so writer
 * and reader must agree on its JSON. Resolved templates are shared through a ModelosDoLembrete
 * that lives for one run. ModelosDaNuvem and the WhatsApp account helpers serve other sendings of
 * sales documents, such as the repurchase message.
 */
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "apps/message/modelo_oficial.h"
#include "apps/message/servico.h"
#include "apps/message/whatsapp.h"
#include "apps/sendwindow/sendwindow.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/relacionamento/recompra_acoes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/travas.h"
#include "base/errors.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/checks.h"

namespace dv::pedido::lembretes {
namespace {

using msgtemplate::Channel;

// The scan takes a page with fewer rows than this as the last one, so a store that capped its
// pages below this number would end the scan early.
constexpr int64_t kPaginaDoJob = 1000;

// Present and not the zero time (0001-01-01 UTC).
bool ValidadeDefinida(const ::pedido::Pedido& doc) {
  return doc.has_validade() && types::Instante(doc.validade()) != absl::UniversalEpoch();
}

// Counted from now to the validity, and callers read a negative result as expired, so the argument
// order matters. The quote must have a validity; callers check ValidadeDefinida first.
int64_t DiasAteAValidade(const ::pedido::Pedido& doc, absl::Time agora) {
  return date::GetDaysBetweenDates(types::Time(agora),
                                   types::Time(types::Instante(doc.validade())));
}

// The zone decides which day is shown: in a zone three hours behind UTC, 01:00 UTC on the 18th
// prints as the 17th.
std::string DiaBr(absl::Time t) {
  return absl::FormatTime("%d/%m/%Y", t, timezone::BusinessZone());
}

// The details of a type-10 entry, keys in this order; empty lists and
// texts left out where the record says so.
std::string DetalheLembreteJson(std::string_view momento, std::string_view validade,
                                const std::vector<std::string>& canais,
                                const std::vector<std::string>& mensagens,
                                const ::user::User& usuario) {
  // PrecisaLembrarCliente looks up "momento" and "validade" by these exact names. Renaming either
  // key would make recorded reminders unrecognisable and the job would send them again.
  nlohmann::ordered_json j = {{"momento", momento}, {"validade", validade}, {"canais", canais}};
  if (!mensagens.empty()) j["mensagens"] = mensagens;
  if (!usuario.id().empty()) j["userId"] = usuario.id();
  if (!usuario.name().empty()) j["userName"] = usuario.name();
  return j.dump();
}

// A missing key and a value that is not a string both give "", so history entries of an unexpected
// shape cause no exception.
std::string Texto(const nlohmann::json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Any value other than e-mail and SMS becomes plain WhatsApp. The official WhatsApp channel is
// never chosen here; RenderRecompraOficial names it directly.
Channel CanalDoModelo(CanalDeMensagem canal) {
  return canal == CanalDeMensagem::kEmail ? Channel::CHANNEL_EMAIL
         : canal == CanalDeMensagem::kSms ? Channel::CHANNEL_SMS
                                          : Channel::CHANNEL_WHATSAPP;
}

// "canal de envio desconhecido" is no refusal of the message: it counts as
// a failure of the system.
absl::Status CanalDesconhecido(std::string_view canal) {
  return absl::InternalError(absl::StrFormat("canal de envio desconhecido: %s", canal));
}

}  // namespace

std::string FalhaDoLembrete::String() const {
  return absl::StrCat(RotuloDoCanal(canal), ": ", grpcutil::ErrorMessage(erro));
}

absl::StatusOr<msgtemplate::tplpb::MessageTemplate> ModelosDoLembrete::Modelo(
    const Context& ctx, const std::string& org_id, const std::string& chave, Channel canal) {
  // The organisation is part of the key because one scan crosses companies and each may resolve a
  // different template. Resolve itself receives only ctx, so org_id must be the organisation ctx
  // carries, or a template would be stored under the wrong company.
  const std::string k = absl::StrCat(org_id, "|", chave, "|", msgtemplate::NomeDoCanal(canal));
  if (auto it = cache_.find(k); it != cache_.end()) return it->second;
  auto t = msgtemplate::Resolve(modelos_, ctx, chave, canal, "");
  if (!t.ok()) return t.status();
  // Reached only on success, so after a failed lookup the next quote of the same company tries
  // again.
  cache_.emplace(k, *t);
  return t;
}

// "Latest" means last in the stored order of events; dates are not compared. For example, e-mail
// to A, WhatsApp to B, then e-mail to C gives [e-mail C, WhatsApp B]: C takes over A's position.
std::vector<Destino> EnviosAoCliente(const ::pedido::Pedido& doc) {
  std::vector<Destino> out;
  for (const auto& ev : doc.events()) {
    if (ev.type() != ::pedido::PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER) continue;
    // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
    // object, so the entry is skipped instead of ending the run.
    const nlohmann::json j = nlohmann::json::parse(ev.details(), nullptr, false);
    if (!j.is_object()) continue;
    Destino d{Texto(j, "canal"), Texto(j, "destino"), Texto(j, "integracaoId")};
    // Tested before the channel search, so an entry without a destination cannot replace an
    // earlier usable one.
    if (d.destino.empty()) continue;
    auto it =
        std::find_if(out.begin(), out.end(), [&](const Destino& o) { return o.canal == d.canal; });
    if (it != out.end()) {
      *it = std::move(d);
    } else {
      out.push_back(std::move(d));
    }
  }
  return out;
}

std::vector<Destino> DestinosDoLembrete(const ::pedido::Pedido& doc) {
  // One recorded send is enough to ignore the customer's current e-mail and phone. The two
  // fallbacks below leave integracaoId empty, which makes EnviaLembrete use the template's own
  // account.
  if (auto enviados = EnviosAoCliente(doc); !enviados.empty()) return enviados;
  const std::string email = str::TrimSpace(doc.pessoa().email());
  if (!email.empty() && validation::IsEmailFormat(email)) return {{"email", email, ""}};
  const std::string telefone = doc.pessoa().telefone();
  // Only digits are counted, so punctuation does not matter: "(11) 98765-4321" has 11 and passes,
  // while a number with 9 digits yields no destination.
  const auto digitos = std::count_if(telefone.begin(), telefone.end(),
                                     [](char c) { return absl::ascii_isdigit(c); });
  if (digitos >= 10) return {{"whatsapp", str::WhatsAppPhoneBR(telefone), ""}};
  return {};
}

// A difference of zero days is still "antes"; only a negative one gives "vencido".
std::string MomentoDoLembrete(const ::pedido::Pedido& doc, absl::Time agora) {
  return DiasAteAValidade(doc, agora) < 0 ? kMomentoVencido : kMomentoAntes;
}

// This text is stored in the history and later compared as a string, so changing the format would
// make past reminders stop matching.
std::string ValidadeDoLembrete(const ::pedido::Pedido& doc) {
  return absl::FormatTime("%Y-%m-%d", types::Instante(doc.validade()), timezone::BusinessZone());
}

// One reminder is allowed per pair of moment and validity. A quote valid until 2026-10-17 can get
// one "antes" and one "vencido"; moving it to 2026-10-30 opens two new pairs. Reminders sent by
// hand leave the same kind of event and therefore count too.
bool PrecisaLembrarCliente(const ::pedido::Pedido& doc, std::string_view momento,
                           std::string_view validade) {
  if (!doc.lembrete_cliente()) return false;
  const std::string etapa = doc.acompanhamento().code();
  if (etapa == "APROVADO" || etapa == "RECUSADO") return false;
  for (const auto& ev : doc.events()) {
    if (ev.type() != ::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT) continue;
    const nlohmann::json j = nlohmann::json::parse(ev.details(), nullptr, false);
    // An entry with unreadable details is treated as if it recorded no reminder.
    if (!j.is_object()) continue;
    if (Texto(j, "momento") == momento && Texto(j, "validade") == validade) return false;
  }
  return true;
}

// There is no lower bound, so expired quotes qualify as well. With dias = 3, a validity 5 days
// ahead fails (5 <= 3), while 3 days ahead and 2 days past (-2) pass. ValidadeDefinida must come
// before the day count, which reads the validity.
bool PropostaPrecisaFollowUp(const ::pedido::Pedido& doc, absl::Time agora, int32_t dias) {
  return doc.tipo() == "orc" && doc.situacao() == "PENDENTE" && ValidadeDefinida(doc) &&
         DiasAteAValidade(doc, agora) <= dias;
}

std::string DescricaoLembrete(std::string_view momento, const std::vector<std::string>& canais) {
  std::vector<std::string> rotulos;
  for (const auto& c : canais) rotulos.push_back(RotuloDoCanal(c));
  return absl::StrCat(momento == kMomentoVencido
                          ? "Aviso de orçamento vencido enviado ao cliente por "
                          : "Lembrete de validade enviado ao cliente por ",
                      absl::StrJoin(rotulos, " e "));
}

// Notices are published once per title and body, so the title holds the date and not a countdown:
// "vence em 3 dias" would change daily and produce a new notice each day. Crossing the validity
// changes the verb and so allows one more notice.
std::string TituloAvisoValidade(const ::pedido::Pedido& doc, absl::Time agora) {
  const std::string dia = DiaBr(types::Instante(doc.validade()));
  if (DiasAteAValidade(doc, agora) < 0) {
    return absl::StrFormat("Orçamento nº %d venceu em %s", doc.numero(), dia);
  }
  return absl::StrFormat("Orçamento nº %d vence em %s", doc.numero(), dia);
}

// The name and total are part of what makes a notice distinct, so changing either on the quote
// lets a new notice through.
std::string CorpoAvisoValidade(const ::pedido::Pedido& doc) {
  const std::string nome =
      doc.pessoa().nome().empty() ? "sem cliente informado" : doc.pessoa().nome();
  return absl::StrCat(nome, " · ", number::FormatMoney(doc.valortotal(), "BRL", 2));
}

absl::Time ExpiracaoDoLinkEnviado(const ::pedido::Pedido& doc, absl::Time agora) {
  absl::Time inicio = agora;
  // An expired or absent validity leaves the count starting now, so a reminder about an expired
  // quote still carries a link that opens.
  if (ValidadeDefinida(doc) && types::Instante(doc.validade()) > agora) {
    inicio = types::Instante(doc.validade());
  }
  const absl::TimeZone& z = timezone::BusinessZone();
  // Adding to a civil day counts calendar days and rolls over months, unaffected by clock changes.
  // Sent on 10 October with validity on 17 October, the link ends on 16 November at 23:59:59; with
  // validity on 1 October it ends on 9 November.
  const absl::CivilDay dia = absl::ToCivilDay(inicio, z) + 30;
  return absl::FromCivil(absl::CivilSecond(dia.year(), dia.month(), dia.day(), 23, 59, 59), z);
}

absl::StatusOr<MensagemRenderizada> ModelosDaNuvem::Monta(const Context& ctx,
                                                          const std::string& chave,
                                                          CanalDeMensagem canal,
                                                          const std::string& template_id,
                                                          const tpl::Value& dados) const {
  auto m =
      msgtemplate::Render(modelos_.get(), ctx, chave, CanalDoModelo(canal), template_id, dados);
  if (!m.ok()) return m.status();
  return MensagemRenderizada{m->assunto, m->conteudo, m->integracao};
}

absl::StatusOr<MensagemRenderizada> ModelosDaNuvem::Render(const Context& ctx,
                                                           const std::string& chave,
                                                           CanalDeMensagem canal,
                                                           const std::string& template_id,
                                                           const nlohmann::json& dados) {
  // Document sendings bring JSON data and go through the catalogue renderer; Monta takes a
  // tpl::Value and serves the repurchase message.
  return documento_.Render(ctx, chave, canal, template_id, dados);
}

absl::StatusOr<MensagemRenderizada> ModelosDaNuvem::RenderRecompra(
    const Context& ctx, CanalDeMensagem canal, const std::string& template_id,
    const ::pedido::Pedido& venda, const std::vector<std::string>& itens) {
  // The data sits in a shared_ptr because ToValueOwned takes both the object and its owner, so the
  // value need not depend on this local variable. The same pattern appears wherever message data
  // is built here.
  auto dados = std::make_shared<const mensagens::RecompraMensagemData>(
      mensagens::BuildRecompraMensagemData(ctx, remetente_, venda, itens));
  return Monta(ctx, mensagens::kRecompra, canal, template_id, tpl::ToValueOwned(*dados, dados));
}

absl::StatusOr<std::string> ModelosDaNuvem::ContaDoModelo(const Context& ctx,
                                                          const std::string& chave,
                                                          CanalDeMensagem canal) {
  // The empty template id means no particular template is requested; ModelosDoLembrete resolves in
  // the same way.
  auto t = msgtemplate::Resolve(modelos_.get(), ctx, chave, CanalDoModelo(canal), "");
  if (!t.ok()) return t.status();
  return t->integration_id();
}

absl::StatusOr<MensagemOficial> ModelosDaNuvem::RenderRecompraOficial(
    const Context& ctx, const std::string& template_id, const std::string& conta,
    const ::pedido::Pedido& venda, const std::vector<std::string>& itens) {
  // Resolving the template does not tie it to the sending account; that check happens in
  // MensagemOficialDaConta, before anything is rendered.
  auto t = msgtemplate::Resolve(modelos_.get(), ctx, mensagens::kRecompra,
                                Channel::CHANNEL_WHATSAPP_OFFICIAL, template_id);
  if (!t.ok()) return t.status();
  auto dados = std::make_shared<const mensagens::RecompraMensagemData>(
      mensagens::BuildRecompraMensagemData(ctx, remetente_, venda, itens));
  return MensagemOficialDaConta(*t, conta, tpl::ToValueOwned(*dados, dados));
}

absl::StatusOr<MensagemOficial> MensagemOficialDaConta(const msgtemplate::tplpb::MessageTemplate& t,
                                                       const std::string& conta,
                                                       const tpl::Value& dados) {
  // The empty account is refused separately because a template without an official integration id
  // would otherwise match it, "" being equal to "".
  if (conta.empty() || msgtemplate::OfficialIntegrationID(t) != conta) {
    return absl::FailedPreconditionError(absl::StrFormat(kModeloOficialNaoCriado, t.name()));
  }
  auto m = msgtemplate::RenderOfficial(t, dados);
  if (!m.ok()) return m.status();
  return MensagemOficial{std::move(m->Name), std::move(m->Language), std::move(m->Params),
                         std::move(m->ButtonParams)};
}

absl::StatusOr<ContaDeWhatsApp> ContaWhatsAppDoEnvio(const message::Service* s, const Context& ctx,
                                                     const std::string& id) {
  message::Integration conta;
  // The returned structure carries the id of the account actually found, so a caller that passed
  // no id still learns which account will send.
  if (id.empty()) {
    auto padrao = message::DefaultWhatsAppAccount(s, ctx);
    if (!padrao.ok()) return padrao.status();
    conta = *std::move(padrao);
  } else {
    auto lida = message::WhatsAppAccount(s, ctx, id);
    if (!lida.ok()) return lida.status();
    // The lookup has two layers: an error status means the read failed, while an empty optional
    // means there is no account with this id, which is reported as a refused precondition.
    if (!lida->has_value()) {
      return absl::FailedPreconditionError(absl::StrFormat(message::kContaDesconectada, id));
    }
    conta = **std::move(lida);
  }
  return ContaDeWhatsApp{conta.id(), message::IsOfficialWhatsApp(conta), conta.name(),
                         message::WhatsAppDailyLimit(conta)};
}

Lembretes::Lembretes(DependenciasDosLembretes d) : d_(std::move(d)) {}

// Each entry point reads the clock once and passes the value down, so the moment, the link's
// expiry and the event's timestamp agree even when a run crosses midnight.
absl::Time Lembretes::Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

absl::StatusOr<std::string> Lembretes::EnviaLembrete(const Context& ctx, const std::string& org_id,
                                                     const std::string& chave,
                                                     ModelosDoLembrete& cache,
                                                     const Destino& destino,
                                                     const ::pedido::Pedido& orcamento,
                                                     const tpl::Value& dados) {
  // "sms" can arrive here from the quote's recorded sends. It is turned away before any template
  // lookup and ends up as one failed channel, leaving the other destinations unaffected.
  if (destino.canal != "email" && destino.canal != "whatsapp") {
    return CanalDesconhecido(destino.canal);
  }
  // SendReminder checks this beforehand, but the job does not, so on the job's path a missing
  // messaging client shows up here, once per destination.
  if (d_.mensagens == nullptr) return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  const bool email = destino.canal == "email";
  auto modelo =
      cache.Modelo(ctx, org_id, chave, email ? Channel::CHANNEL_EMAIL : Channel::CHANNEL_WHATSAPP);
  if (!modelo.ok()) return modelo.status();
  auto montado = msgtemplate::RenderRecord(&*modelo, dados);
  if (!montado.ok()) return montado.status();
  // The account recorded with the original send wins, so the customer hears from the same sender;
  // the template's account is the fallback.
  const std::string conta =
      destino.integracaoId.empty() ? modelo->integration_id() : destino.integracaoId;
  // On the path from SendReminder the context is still the user's, and this is where it gets the
  // internal token for the messaging client.
  const Context interno = models::SetInternalRequest(ctx, d_.servico->tokenInterno);
  if (email) {
    return d_.mensagens->SendMail(interno, {destino.destino,
                                            orcamento.pessoa().nome(),
                                            montado->assunto,
                                            montado->conteudo,
                                            {},
                                            conta});
  }
  return d_.mensagens->SendWhatsApp(interno, {destino.destino, montado->conteudo, conta});
}

// An error status is returned only when no link could be made, before anything is sent. Failures
// of single channels go into falhas with an OK result, so callers must look at evento to know
// whether a message went out.
absl::StatusOr<Lembretes::Resultado> Lembretes::EnviaLembreteDoOrcamento(
    const Context& ctx, const std::string& org_id, const ::pedido::Pedido& orcamento,
    absl::Time agora, ModelosDoLembrete& cache, const ::user::User& usuario) {
  if (!d_.linkDoDocumento) return absl::FailedPreconditionError(kSemLinkDoDocumento);
  // One link is created for the whole reminder and shared by its destinations.
  auto link = d_.linkDoDocumento(ctx, orcamento.id(), ExpiracaoDoLinkEnviado(orcamento, agora));
  if (!link.ok()) {
    return absl::Status(link.status().code(), absl::StrCat("falha ao gerar o link do orçamento: ",
                                                           link.status().message()));
  }
  auto dados = std::make_shared<const mensagens::OrcamentoMensagemData>(
      mensagens::BuildOrcamentoMensagemData(ctx, d_.remetente, orcamento, "", *link, *link));
  const tpl::Value valor = tpl::ToValueOwned(*dados, dados);
  // Computed once, so the template chosen and the pair written to the history describe the same
  // moment.
  const std::string momento = MomentoDoLembrete(orcamento, agora);
  const std::string validade = ValidadeDoLembrete(orcamento);
  const std::string chave =
      momento == kMomentoVencido ? mensagens::kOrcamentoVencido : mensagens::kOrcamentoLembrete;

  Resultado r;
  std::vector<std::string> canais, ids;
  for (const Destino& destino : DestinosDoLembrete(orcamento)) {
    auto id = EnviaLembrete(ctx, org_id, chave, cache, destino, orcamento, valor);
    if (!id.ok()) {
      log::Fields campos = {
          log::Err(id.status()), {"pedidoId", orcamento.id()}, {"canal", destino.canal}};
      // A refusal on business grounds is logged as a warning and anything else as an error; either
      // way the loop goes on to the next destination.
      if (grpcutil::ErrorIsBusinessRule(id.status())) {
        log::Warn("lembrete de orçamento: envio recusado", campos);
      } else {
        log::Error("lembrete de orçamento: falha ao enviar", campos);
      }
      r.falhas.push_back({destino.canal, id.status()});
      continue;
    }
    // One delivered channel is enough to record the reminder. If the e-mail goes out and WhatsApp
    // fails, the event closes this moment and validity, and the job does not retry WhatsApp for
    // them.
    canais.push_back(destino.canal);
    // A send may succeed without an id, so ids can be shorter than canais and the two lists must
    // not be paired by index.
    if (!id->empty()) ids.push_back(*id);
  }
  // With nothing delivered no event is written, which leaves the quote eligible for the job's next
  // run.
  if (canais.empty()) return r;

  ::pedido::PedidoEvent ev;
  ev.set_id(str::Uuid());
  types::SetTimestamp(agora, ev.mutable_created_at());
  ev.set_type(::pedido::PEDIDO_EVENT_TYPE_REMINDER_SENT);
  ev.set_description(DescricaoLembrete(momento, canais));
  ev.set_details(DetalheLembreteJson(momento, validade, canais, ids, usuario));
  // Appended to the history as it stands under the record lock, so a
  // concurrent change of the quote is kept.
  auto registra = [&]() -> absl::Status {
    // The orcamento argument was read before the sends and may be stale by now, so the event is
    // added to a newly read record and not to that copy.
    auto t = DocumentoTravado::LeExistente(d_.servico->PedidoServer->dao(), ctx, orcamento.id(),
                                           "Orçamento não encontrado.");
    if (!t.ok()) return t.status();
    *(*t)->Doc().add_events() = ev;
    // Uses the context that belongs to the lock and names only "events" as the field to write.
    return d_.servico->PedidoServer->dao().Update((*t)->Ctx(), (*t)->Doc(), {"events"});
  };
  // The message has already left, so a failure to record it is logged and not returned; evento is
  // still set and the caller reports a successful send.
  if (auto st = registra(); !st.ok()) {
    log::Error(
        "lembrete de orçamento: enviado, mas não registrado no histórico; pode sair de novo na "
        "próxima rodada",
        {log::Err(st), {"pedidoId", orcamento.id()}});
  }
  r.evento = std::move(ev);
  return r;
}

// False covers both "nothing to send" and "failed"; failures are logged on the way, and the caller
// only uses the result for counting. The checks on the loaded quote come first, to spare the
// company read for quotes that need no reminder.
bool Lembretes::LembraCliente(const Context& ctx, const std::string& org_id,
                              const ::pedido::Pedido& orcamento, absl::Time agora,
                              ModelosDoLembrete& cache) {
  if (DestinosDoLembrete(orcamento).empty()) return false;
  if (!PrecisaLembrarCliente(orcamento, MomentoDoLembrete(orcamento, agora),
                             ValidadeDoLembrete(orcamento))) {
    return false;
  }
  ::org::Org empresa;
  // Without a company reader, the organisation placed in the context carries nothing but its id.
  empresa.set_id(org_id);
  if (d_.empresa) {
    // The company's own read: under row-level security a context without
    // the company finds no row.
    auto lida =
        d_.empresa(models::SetInternalRequest(models::AddCtxValue(Background(), "org", org_id),
                                              d_.servico->tokenInterno),
                   org_id);
    if (!lida.ok()) {
      log::Error("lembrete de orçamento: falha ao buscar a empresa",
                 {log::Err(lida.status()), {"org", org_id}});
      return false;
    }
    empresa = *std::move(lida);
  }
  // The context is given a pointer to the local empresa, so keep that variable in scope for as
  // long as daEmpresa is in use.
  const Context daEmpresa =
      models::SetOrgInContext(models::SetInternalRequest(ctx, d_.servico->tokenInterno), &empresa);
  // The empty user leaves userId and userName out of the event's details, which distinguishes the
  // job's entries from those of an identified user.
  auto r = EnviaLembreteDoOrcamento(daEmpresa, org_id, orcamento, agora, cache, ::user::User());
  if (!r.ok()) {
    log::Error("lembrete de orçamento: falha ao montar o envio",
               {log::Err(r.status()), {"pedidoId", orcamento.id()}});
    return false;
  }
  return r->evento.has_value();
}

notification::Input NotificacaoDoAviso(const AvisoDeValidade& aviso) {
  notification::Input in;
  in.EventType = "vendas.orcamento.vencendo";
  in.Title = aviso.titulo;
  in.Body = aviso.corpo;
  in.SourceModule = "vendas.orcamento";
  in.SourceId = aviso.pedidoId;
  in.ActionUrl = "/orcamento";
  in.ActionLabel = "Ver orçamentos";
  in.OrgID = aviso.orgId;
  return in;
}

// Lists the candidates of the whole installation first, then handles them one by one. A listing
// error ends the run before any notice goes out; later problems with one company or quote are
// logged and the loop continues, so an OK status does not mean that each reminder was delivered.
absl::Status Lembretes::AvisaOrcamentosVencendo(const Context& ctx) {
  if (d_.servico == nullptr || d_.servico->PedidoServer == nullptr) {
    return absl::FailedPreconditionError(kSemServicoDePedidos);
  }
  // The scan needs the company that owns each record, which ListWithMeta supplies as tenant_id; a
  // store without that interface cannot run the job.
  auto* meta = dynamic_cast<dao::MetadataCrud*>(&d_.servico->PedidoServer->dao());
  if (meta == nullptr) return absl::FailedPreconditionError(kSemMetadata);
  const absl::Time agora = Agora();

  // From a fresh context: on PostgreSQL the organisation of whoever started
  // the job would narrow the listing to that one company.
  const Context todas = models::TodasAsOrganizacoes(
      models::SetInternalRequest(Background(), d_.servico->tokenInterno));
  std::vector<dao::RecordWithMeta> lidos;
  for (int64_t pagina = 0;; ++pagina) {
    ::Filter f;
    // A coarse window, from 7 days past to 31 days ahead; each company's own setting narrows it
    // later. A setting of 40 days therefore still reaches only quotes within 31. Ordering by id
    // after validity fixes the order of quotes with equal dates, so that they do not change places
    // between pages.
    filter::Builder(&f)
        .Eq("tipo", "orc")
        .Eq("situacao", "PENDENTE")
        .Gte("validade", types::ToTimestamp(agora - absl::Hours(24 * 7)))
        .Lte("validade", types::ToTimestamp(agora + absl::Hours(24 * 31)))
        .OrderByAsc("validade")
        .OrderByAsc("id");
    f.set_limit(kPaginaDoJob);
    f.set_skip(pagina * kPaginaDoJob);
    auto pag = meta->ListWithMeta(todas, f);
    if (!pag.ok()) return pag.status();
    const size_t n = pag->size();
    for (auto& r : *pag) lidos.push_back(std::move(r));
    // 2300 rows come as 1000, 1000 and 300, stopping at the third page; exactly 2000 rows need a
    // third, empty page to stop.
    if (n < static_cast<size_t>(kPaginaDoJob)) break;
  }

  // Asked once for the whole run. It holds back only customer reminders, not sellers' notices, and
  // since a held reminder leaves no event, a later run can still send it.
  const bool permitido =
      d_.envioPermitidoAgora ? d_.envioPermitidoAgora() : sendwindow::AllowsNow();
  ModelosDoLembrete modelos(d_.modelos.get());
  // An entry holding nullopt means the company has no sales settings. Failed reads are not stored,
  // so each further quote of that company tries the read again.
  std::map<std::string, std::optional<::config::Vendas>> configuracoes;
  int64_t avisados = 0, lembrados = 0;
  for (const auto& r : lidos) {
    const auto* doc = dynamic_cast<const ::pedido::Pedido*>(r.record.get());
    // Without a company there is no configuration to read and nobody to notify.
    if (doc == nullptr || r.tenant_id.empty()) continue;
    const Context daEmpresa = models::SetInternalRequest(
        models::AddCtxValue(ctx, "org", r.tenant_id), d_.servico->tokenInterno);
    auto it = configuracoes.find(r.tenant_id);
    if (it == configuracoes.end()) {
      if (!d_.servico->configuracao) {
        log::Error("orcamentos vencendo: falha ao ler a configuracao da org",
                   {{"error", "configuração da empresa não disponível"}, {"org", r.tenant_id}});
        continue;
      }
      auto cfg = d_.servico->configuracao(daEmpresa);
      if (!cfg.ok()) {
        log::Error("orcamentos vencendo: falha ao ler a configuracao da org",
                   {log::Err(cfg.status()), {"org", r.tenant_id}});
        continue;
      }
      it =
          configuracoes
              .emplace(r.tenant_id, cfg->has_vendas() ? std::optional(cfg->vendas()) : std::nullopt)
              .first;
    }
    const std::optional<::config::Vendas>& vendas = it->second;
    // With no sales settings the limit is 0 days, which still lets through quotes that expire
    // today or have already expired.
    const int32_t dias = vendas ? vendas->orcamento_dias_aviso_validade() : 0;
    if (!PropostaPrecisaFollowUp(*doc, agora, dias)) continue;
    const AvisoDeValidade aviso{r.tenant_id, doc->id(), TituloAvisoValidade(*doc, agora),
                                CorpoAvisoValidade(*doc)};
    if (d_.avisaVendedor) {
      d_.avisaVendedor(daEmpresa, aviso);
    } else {
      log::Info("orcamentos vencendo: aviso ao vendedor descartado (sem notificações)",
                {{"org", r.tenant_id}, {"pedidoId", doc->id()}});
    }
    // LembraCliente does the actual sending, so it must stay last in this condition; the tests
    // before it decide whether it runs at all.
    if (vendas && vendas->orcamento_lembrete_cliente() && permitido &&
        LembraCliente(ctx, r.tenant_id, *doc, agora, modelos)) {
      ++lembrados;
    }
    // Counts the quotes that qualified, including those whose notice was dropped for lack of a
    // notifier.
    ++avisados;
  }
  log::Info("orcamentos vencendo: varredura concluida",
            {{"encontrados", absl::StrCat(lidos.size())},
             {"avisados", absl::StrCat(avisados)},
             {"lembrados", absl::StrCat(lembrados)}});
  return absl::OkStatus();
}

// A request by hand skips the job's limits: neither PrecisaLembrarCliente nor the send window is
// consulted, so a user can repeat a reminder. The checks run before any sending, so each refusal
// can tell the user what to correct.
absl::StatusOr<::pedido::SendReminderResponse> Lembretes::SendReminder(
    const Context& ctx, const ::pedido::SendReminderRequest& req) {
  if (str::TrimSpace(req.id()).empty()) return absl::InvalidArgumentError("Informe o orçamento.");
  if (d_.servico == nullptr || d_.servico->PedidoServer == nullptr) {
    return absl::FailedPreconditionError(kSemServicoDePedidos);
  }
  auto lido = d_.servico->PedidoServer->dao().Get(ctx, req.id());
  // A missing record is let through here to share the answer given below to a document of another
  // type: both are reported as not found.
  if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar o orçamento: ", grpcutil::ErrorMessage(lido.status())));
  }
  const auto* orcamento = lido.ok() ? dynamic_cast<const ::pedido::Pedido*>(lido->get()) : nullptr;
  if (orcamento == nullptr || orcamento->tipo() != "orc") {
    return absl::NotFoundError("Orçamento não encontrado.");
  }
  if (orcamento->situacao() != "PENDENTE") {
    return absl::FailedPreconditionError("Só o orçamento em aberto recebe lembrete.");
  }
  if (!ValidadeDefinida(*orcamento)) {
    return absl::FailedPreconditionError("Informe a validade do orçamento para enviar o lembrete.");
  }
  // Without this check an empty destination list would come back with neither an event nor
  // failures, and the final error would have no reason to show.
  if (DestinosDoLembrete(*orcamento).empty()) {
    return absl::FailedPreconditionError(
        "Cadastre o e-mail ou o celular do cliente para enviar o lembrete.");
  }
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return absl::InternalError("org não encontrada no contexto");
  if (d_.mensagens == nullptr || !d_.mensagens->Disponivel()) {
    return absl::FailedPreconditionError(kMensagensNaoIniciadas);
  }
  if (!d_.linkDoDocumento) return absl::FailedPreconditionError(kSemLinkDoDocumento);

  // The sends and the history entry finish even if the caller goes away.
  const Context continua = ctx.WithoutCancel();
  ModelosDoLembrete modelos(d_.modelos.get());
  const ::user::User usuario = models::GetUserFromContext(ctx);
  auto r = EnviaLembreteDoOrcamento(continua, org_id, *orcamento, Agora(), modelos, usuario);
  if (!r.ok()) return absl::InternalError(grpcutil::ErrorMessage(r.status()));
  std::vector<std::string> textos;
  // Stays true only while each failure is a business refusal. Two refused channels give a failed
  // precondition with both reasons; one refusal plus one outage turns it false and the answer
  // becomes an internal error.
  bool recusas = true;
  for (const auto& f : r->falhas) {
    textos.push_back(f.String());
    recusas = recusas && grpcutil::ErrorIsBusinessRule(f.erro);
  }
  // A partial success is still a success: the response carries the event, and the channels that
  // failed are listed as text.
  if (r->evento) {
    ::pedido::SendReminderResponse out;
    *out.mutable_event() = *r->evento;
    for (auto& t : textos) out.add_falhas(std::move(t));
    return out;
  }
  if (recusas) {
    return absl::FailedPreconditionError(
        absl::StrCat("O lembrete não saiu. ", absl::StrJoin(textos, "; ")));
  }
  return absl::InternalError(
      absl::StrCat("falha ao enviar o lembrete: ", absl::StrJoin(textos, "; ")));
}

}  // namespace dv::pedido::lembretes
