/*
 * Sends a few fiscal notes to a recipient as a download link, by e-mail, by WhatsApp or simply
 * returned to the caller, and writes the outcome into each note's event list. There are two ways
 * in: `NfeEnviaXml` reads the notes by id, while `EnviaXmlAposAutorizar` is handed a note just
 * authorised; both check the dependencies and meet in `EnviaNotas`. That one validates the notes,
 * builds the token and link, and only then renders and sends messages. `EnviosAposAutorizar` wraps
 * the second way into a callback that queues one background task per recipient.
 */
#include "apps/dfe/nfe/envio_xml.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/message/modelos.h"
#include "base/log.h"
#include "dao/crud.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "requests/requests.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::nfe {

namespace {

// Writes one event first in the note's list, under the note's record lock
// (a store that cannot lock refuses, rather than rewrite the list unlocked).
// Read under the lock: the events another send added meanwhile stay.
absl::Status UmEvento(const Context& ctx, dao::Crud& store, const std::string& id,
                      const ::nfe::Evento& evento) {
  // `lida` holds the locked read and stays in scope until the function returns, so the update
  // below still happens under it.
  auto lida = dao::RegistroTravado::Le(store, ctx, id);
  if (!lida.ok()) return lida.status();
  const auto* atual = lida->Como<::nfe::Nfe>();
  if (atual == nullptr) return absl::NotFoundError(absl::StrCat("nota ", id, " não encontrada"));
  ::nfe::Nfe nota = *atual;
  ::nfe::Nfe eventos;
  *eventos.add_eventos() = evento;
  // The old events are appended after the new one: adding C to [B, A] gives [C, B, A].
  for (const auto& e : nota.eventos()) *eventos.add_eventos() = e;
  *nota.mutable_eventos() = eventos.eventos();
  // Uses the context that came with the locked read, not the caller's, and names only "eventos",
  // so the other fields of this copy are not meant to be written.
  return store.Update(lida->Ctx(), nota, {"eventos"});
}

}  // namespace

// Relies on the XML escaping routine; the period's e-mail body uses it too for names placed in its
// HTML.
std::string EscapaHtml(const std::string& s) {
  std::string out;
  dfecomponent::xmlgeral::Escapa(out, s);
  return out;
}

// Adds Brazil's country code to numbers of up to 11 characters that lack it: "11900000000" becomes
// "5511900000000", while the 13-character form is returned unchanged. The length counts
// characters, so punctuation would count too.
std::string NumeroWhatsApp(const std::string& numero) {
  if (numero.size() <= 11 && !absl::StartsWith(numero, "55")) return absl::StrCat("55", numero);
  return std::string(numero);
}

// Best effort: a note whose event cannot be written is logged and the loop goes on, because the
// message's outcome is already settled. The notes of one send share the time `agora`, but each
// event gets its own id.
void RegistraEventoEnvio(const Context& ctx, const Service& svc,
                         const std::vector<std::string>& ids, const std::string& codigo,
                         const std::string& descricao, const std::string& mensagem,
                         absl::Time agora) {
  const auto usuario = models::GetUserFromContext(ctx);
  for (const std::string& id : ids) {
    if (id.empty()) continue;
    ::nfe::Evento e;
    e.set_id(str::Uuid());
    types::SetTimestamp(agora, e.mutable_created_at());
    e.set_user_id(usuario.id());
    e.set_user_name(usuario.name());
    e.set_codigo(codigo);
    e.set_descricao(descricao);
    e.set_mensagem(mensagem);
    if (auto st = UmEvento(ctx, *svc.dao().crud, id, e); !st.ok()) {
      log::Warn("não foi possível registrar o evento de envio na nota",
                {log::Err(st), {"nfeId", id}});
    }
  }
}

namespace {

// Runs before any note is read or message sent. A request with neither e-mail nor WhatsApp number
// needs only the secret and the ids, as it just returns a link. A missing WhatsApp sender is not
// refused here, because `EnviaNotas` can fall back to a text sent by hand.
absl::Status ConfereDependencias(const DependenciasDoEnvio& d,
                                 const ::nfe::NfeEnviaXmlRequest& req) {
  if (d.segredo.empty()) return grpcutil::ErrorFailedPrecondition(kSemSegredoDosLinks);
  if (req.ids().empty()) return grpcutil::ErrorInvalidArgument(kIdsNaoPassados);
  if (!req.email().empty() && !d.email)
    return grpcutil::ErrorFailedPrecondition(kSemMensagensParaEnvio);
  if ((!req.email().empty() || !req.whatsapp_numero().empty()) && d.modelos == nullptr)
    return grpcutil::ErrorFailedPrecondition(kSemModelosParaEnvio);
  return absl::OkStatus();
}

// Whether a note may go to its recipient: an issued note once authorised;
// an incoming one (whose situations are the company's decisions, never
// "AUTORIZADA") while it holds the supplier's authorised XML and the supplier
// has not cancelled it.
bool Enviavel(const ::nfe::Nfe& n) {
  if (n.tipo() == "nfeentrada") return !n.xml_autorizacao().empty() && n.situacao() != "CANCELADA";
  return n.situacao() == "AUTORIZADA";
}

// The send of notes already read (one to five).
absl::StatusOr<::nfe::NfeEnviaXmlResponse> EnviaNotas(const Context& ctx, const Service& svc,
                                                      const DependenciasDoEnvio& d,
                                                      const ::nfe::NfeEnviaXmlRequest& req,
                                                      std::vector<::nfe::Nfe> notas) {
  // The recipient shared by every NF-e of the send; NFC-e never drop it.
  std::optional<::nfe::Pessoa> destinatario;
  // `front()` needs at least one note; both callers guarantee it.
  if (notas.front().has_pessoa()) destinatario = notas.front().pessoa();
  std::vector<std::string> ids, numeros;
  for (const ::nfe::Nfe& n : notas) {
    // One note that may not be sent refuses the whole request, before any link or message exists.
    if (!Enviavel(n)) return grpcutil::ErrorInvalidArgument(kSoAutorizadas);
    // With NF-e for documents A, A and B, the third note clears the recipient. Once cleared, it
    // stays empty and the comparison is skipped for the rest.
    if (n.tipo() == "nfe" && destinatario && n.pessoa().cpfcnpj() != destinatario->cpfcnpj())
      destinatario.reset();
    ids.push_back(n.id());
    numeros.push_back(absl::StrCat(n.numero()));
  }
  // The request's type wins; otherwise the first note decides, "nfce" for an NFC-e and "nfe" for
  // anything else. The service for incoming notes overrides both.
  std::string tipo = req.tipo_documento();
  if (tipo.empty()) tipo = notas.front().tipo() == "nfce" ? "nfce" : "nfe";
  // An incoming note's link opens only as one.
  if (svc.tipo() == ::nfe::TIPO_NFE_ENTRADA) tipo = "nfeentrada";

  const std::string org = models::GetAppContext(ctx).OrgId;
  if (org.empty()) return grpcutil::ErrorInternal(kOrgForaDoContexto);
  const absl::Time agora = d.agora();
  // The token carries the organisation, the note ids and the type, so all three must be settled by
  // now.
  auto token = GeraTokenDownload(d.segredo, {org, ids, tipo}, agora);
  if (!token.ok()) {
    log::Error("erro ao gerar token público para download", {log::Err(token.status())});
    // The cause stays in the log; the caller gets a general message.
    return grpcutil::ErrorInternal(kErroAoGerarLink);
  }
  // The token sits in the path and the type in the query string, and each place has its own
  // escaping rules.
  std::string link = absl::StrFormat("%s/nfe/download/%s?tipo=%s", d.host,
                                     requests::PathEscape(*token), requests::QueryEscape(tipo));
  // A missing shortener is turned into a failed status, so that missing, failing and empty answers
  // share one branch that keeps the full link. Shortening never stops a send.
  if (auto curto = d.encurta ? d.encurta(ctx, link)
                             : absl::StatusOr<std::string>(absl::FailedPreconditionError(
                                   "encurtador de links não configurado"));
      curto.ok() && !curto->empty()) {
    link = *std::move(curto);
  } else {
    log::Warn("erro ao encurtar link, usando link completo",
              {curto.ok() ? log::Field("error", "resposta vazia") : log::Err(curto.status())});
  }
  ::nfe::NfeEnviaXmlResponse out;
  out.set_public_download_link(link);
  // A request for the link alone ends here, without loading branding or templates and without
  // writing an event.
  if (req.email().empty() && req.whatsapp_numero().empty()) return out;

  // The messages go out whatever happens to the caller's request.
  const Context solto = dao::WithoutTransaction(ctx.WithoutCancel());
  const Context interno = models::SetInternalRequest(solto, d.tokenInterno);
  // `ResolveMail` takes a reference, so an empty configuration stands in when none is set; being
  // static, it lasts as long as the process.
  static const config::ConfigModel kSemConfiguracao;
  const branding::Mail marca = branding::ResolveMail(
      interno, d.remetente.cfg != nullptr ? *d.remetente.cfg : kSemConfiguracao,
      d.remetente.orgs.get(), org);
  const branding::Sender remetente =
      branding::ResolveSender(solto, d.remetente.orgs.get(), d.remetente.token);
  // `notas` is moved away here, which is why `ids` and `numeros` were collected earlier. The data
  // is held by a shared pointer that is also handed to the template value, so the value does not
  // depend on this scope alone.
  const auto dados = std::make_shared<const NfeEnvioData>(
      BuildNfeEnvioData(marca, std::move(notas), remetente, std::move(destinatario),
                        req.whatsapp_nome_destinatario(), absl::StrJoin(numeros, ", "), link));
  const tpl::Value valor = tpl::ToValueOwned(*dados, dados);

  // E-mail goes first, and a failure in rendering or sending it returns before WhatsApp is tried.
  if (!req.email().empty()) {
    auto m =
        msgtemplate::Render(d.modelos.get(), solto, kEnvioDeNotas,
                            msgtemplate::Channel::CHANNEL_EMAIL, req.message_template_id(), valor);
    if (!m.ok()) return m.status();
    ::apps::message::SendMailRequest mail;
    mail.add_to(req.email());
    mail.add_to_name(req.email());
    // `size()` counts bytes, so an accented letter in UTF-8 weighs more than one. A subject over
    // the limit is replaced whole, not cut, which also avoids splitting a character.
    mail.set_subject(m->assunto.size() > kMaximoDoAssunto ? std::string(kAssuntoLongoSubstituto)
                                                          : m->assunto);
    mail.set_content(m->conteudo);
    // An integration chosen in the request takes precedence over the template's own.
    mail.set_integration_id(req.email_integration_id().empty() ? m->integracao
                                                               : req.email_integration_id());
    if (auto st = d.email(interno, mail); !st.ok()) {
      // The failure is written on the notes before returning, so that it shows there as well as in
      // the caller's error.
      RegistraEventoEnvio(solto, svc, ids, "EMAIL_FALHA",
                          absl::StrCat("Falha ao enviar e-mail para ", req.email()),
                          std::string(st.message()), agora);
      log::Error("erro ao tentar enviar email com link de download", {log::Err(st)});
      return st;
    }
    RegistraEventoEnvio(solto, svc, ids, "EMAIL_ENVIADO",
                        absl::StrCat("E-mail enviado para ", req.email()), "", agora);
  }

  if (!req.whatsapp_numero().empty()) {
    const std::string numero = NumeroWhatsApp(req.whatsapp_numero());
    auto m = msgtemplate::Render(d.modelos.get(), solto, kEnvioDeNotas,
                                 msgtemplate::Channel::CHANNEL_WHATSAPP, req.message_template_id(),
                                 valor);
    if (!m.ok()) return m.status();
    // Without an integration nothing is sent from here: the rendered text goes back for the user
    // to send, and the event says that a link was generated, not that a message was sent.
    if (req.whatsapp_integration_id().empty()) {
      out.set_whatsapp_web_message(m->conteudo);
      RegistraEventoEnvio(solto, svc, ids, "WHATSAPP",
                          absl::StrCat("Link de WhatsApp gerado para ", numero), "", agora);
      return out;
    }
    ::apps::message::SendWhatsAppRequest w;
    w.add_to(numero);
    w.set_content(m->conteudo);
    w.set_integration_id(req.whatsapp_integration_id());
    if (!req.whatsapp_template_name().empty()) {
      w.set_template_name(req.whatsapp_template_name());
      w.set_template_language(req.whatsapp_template_language());
      // The order matters: a template must expect the recipient's name first and the download link
      // second.
      w.add_template_params(dados->NomeDestinatario);
      w.add_template_params(dados->DownloadLink);
    }
    // A missing sender becomes a failed status and so takes the same fallback as a failed send.
    const absl::Status st = d.whatsapp ? d.whatsapp(interno, w)
                                       : grpcutil::ErrorFailedPrecondition(kSemWhatsAppParaEnvio);
    if (!st.ok()) {
      // The user sends the text by hand.
      log::Error("erro ao enviar WhatsApp via integração, fallback para link", {log::Err(st)});
      // The answer is still a success, with the text to send by hand; the e-mail, if requested,
      // has already gone out. The event keeps the reason of the failure.
      out.set_whatsapp_web_message(m->conteudo);
      RegistraEventoEnvio(solto, svc, ids, "WHATSAPP",
                          absl::StrCat("Link de WhatsApp gerado para ", numero),
                          std::string(st.message()), agora);
      return out;
    }
    RegistraEventoEnvio(solto, svc, ids, "WHATSAPP", absl::StrCat("WhatsApp enviado para ", numero),
                        "", agora);
  }
  return out;
}

}  // namespace

absl::StatusOr<::nfe::NfeEnviaXmlResponse> NfeEnviaXml(const Context& ctx, const Service& svc,
                                                       const DependenciasDoEnvio& d,
                                                       const ::nfe::NfeEnviaXmlRequest& req) {
  if (auto st = ConfereDependencias(d, req); !st.ok()) return st;
  ::Filter f;
  filter::Builder(&f).InStrings("id", {req.ids().begin(), req.ids().end()});
  // Well above the number of notes allowed per send, so that an excess is seen and refused below
  // instead of being cut off unnoticed.
  f.set_limit(1000);
  auto lidas = svc.dao().crud->List(ctx, f);
  if (!lidas.ok()) return lidas.status();
  // Only an entirely empty result is an error: with three ids and two notes found, the send goes
  // on with the two.
  if (lidas->empty()) return grpcutil::ErrorNotFound(kNotasNaoEncontradasParaEnvio);
  if (lidas->size() > kMaximoDeNotasPorEnvio)
    return grpcutil::ErrorFailedPrecondition(kAteCincoNotas);
  std::vector<::nfe::Nfe> notas;
  for (const auto& r : *lidas) notas.push_back(static_cast<const ::nfe::Nfe&>(*r));
  return EnviaNotas(ctx, svc, d, req, std::move(notas));
}

// Works on the note it is given and does not read the store. The outcome is logged here as well as
// returned, so a background caller may drop the status.
absl::Status EnviaXmlAposAutorizar(const Context& ctx, const Service& svc,
                                   const DependenciasDoEnvio& d,
                                   const ::nfe::NfeEnviaXmlRequest& req, const ::nfe::Nfe& nota) {
  // Called on the spot, the lambda brings the dependency check and the send into one result, so
  // that every failure passes through the same logging below.
  auto r = [&]() -> absl::StatusOr<::nfe::NfeEnviaXmlResponse> {
    if (auto st = ConfereDependencias(d, req); !st.ok()) return st;
    return EnviaNotas(dao::WithoutTransaction(ctx.WithoutCancel()), svc, d, req, {nota});
  }();
  if (r.ok()) return absl::OkStatus();
  const log::Fields campos = {
      log::Err(r.status()), {"notas", absl::StrJoin(req.ids(), ",")}, {"email", req.email()}};
  // Invalid arguments and failed preconditions are refusals caused by the data or the setup, hence
  // a warning; anything else is logged as an error.
  if (absl::IsInvalidArgument(r.status()) || absl::IsFailedPrecondition(r.status()))
    log::Warn("XML da nota autorizada não enviado", campos);
  else
    log::Error("falha ao enviar o XML da nota autorizada", campos);
  return r.status();
}

// The returned callback owns its copy of the dependencies and shares the service and the task
// runner, so it may outlive the code that built it.
AposAutorizar EnviosAposAutorizar(std::shared_ptr<const Service> svc, DependenciasDoEnvio d,
                                  std::shared_ptr<TarefasEmFundo> fundo) {
  return [svc = std::move(svc), d = std::move(d), fundo = std::move(fundo)](
             const Context& ctx, const ::config::Config& cfg, const ::nfe::Nfe& nota) {
    std::vector<::nfe::NfeEnviaXmlRequest> envios;
    // A note whose recipient has no e-mail yields no send to them; the accountant's copy is
    // decided separately, so zero, one or two sends may result.
    if (!nota.pessoa().email().empty()) {
      ::nfe::NfeEnviaXmlRequest r;
      r.set_email(nota.pessoa().email());
      r.add_ids(nota.id());
      envios.push_back(std::move(r));
    }
    if (auto contador = EnvioXmlEmissaoContador(svc->tipo(), cfg, nota))
      envios.push_back(*std::move(contador));
    // The note goes along as stored: the caller's transaction, still open,
    // may hide it from a reading of the store.
    const Context solto = dao::WithoutTransaction(ctx.WithoutCancel());
    for (auto& r : envios) {
      // Each task captures its own copies, the note included, because the callback's reference
      // arguments may be gone when it runs. Separate tasks also keep one recipient's failure from
      // stopping the other's send.
      fundo->Inicia([svc, d, solto, r = std::move(r), nota] {
        (void)EnviaXmlAposAutorizar(solto, *svc, d, r, nota);
      });
    }
  };
}

}  // namespace dv::nfe
