// Sending issued notes to their customer: up to five authorised notes as a
// public download link (link_download.h) by e-mail and WhatsApp, the texts
// from the company's templates of "dfe.nfe.envio" (envio_mensagens.h), each
// send recorded as an event on the notes. Cloud only: the terminal answers
// 400 code 9 kSoNaNuvem.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/envio_mensagens.h"
#include "apps/dfe/nfe/link_download.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/message/message.pb.h"
#include "base/context.h"
#include "base/tarefas.h"
#include "models/app_context.h"
#include "models/token_interno.h"

namespace dv::msgtemplate {
class Service;
}

namespace dv::nfe {

inline constexpr std::string_view kIdsNaoPassados = "ids not passed by parameters";
inline constexpr std::string_view kNotasNaoEncontradasParaEnvio = "Notas nao encontradas.";
inline constexpr std::string_view kAteCincoNotas = "Somente é possível enviar até 5 notas por vez.";
inline constexpr std::string_view kSoAutorizadas = "Somente notas AUTORIZADAS podem ser enviadas!";
inline constexpr std::string_view kOrgForaDoContexto = "Org não encontrada no contexto";
inline constexpr std::string_view kErroAoGerarLink = "Erro ao gerar link de download";
inline constexpr std::string_view kSemMensagensParaEnvio =
    "o serviço de mensagens não está disponível para o envio das notas";
inline constexpr std::string_view kSemModelosParaEnvio =
    "os modelos de mensagem não estão disponíveis para o envio das notas";
inline constexpr std::string_view kSemWhatsAppParaEnvio =
    "o envio de WhatsApp não está disponível neste servidor";
inline constexpr std::string_view kAssuntoLongoSubstituto =
    "Segue o link para download das NFs em formato PDF e XML.";
inline constexpr int kMaximoDeNotasPorEnvio = 5;
inline constexpr size_t kMaximoDoAssunto = 200;

struct DependenciasDoEnvio {
  std::string segredo;  // "security.jwt.token"
  std::string host;     // the public web address of the front end
  models::TokenInterno tokenInterno;
  // The message service's e-mail; unset: a send with an e-mail answers 400
  // code 9 kSemMensagensParaEnvio before anything is read.
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  // The company's templates of kEnvioDeNotas; unset: a send with an e-mail
  // or a WhatsApp number answers 400 code 9 kSemModelosParaEnvio.
  std::shared_ptr<const msgtemplate::Service> modelos;
  // The messages' sender and brand.
  RemetenteDasNotas remetente;
  // The message service's WhatsApp through an account; unset, or failing,
  // the text goes back for sending by hand.
  std::function<absl::Status(const Context&, const ::apps::message::SendWhatsAppRequest&)> whatsapp;
  // The URL shortener; unset, or failing, the long link is sent.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string&)> encurta;
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

// Text as HTML content or attribute value.
std::string EscapaHtml(const std::string& s);

// A WhatsApp number of 11 characters or fewer not starting with "55" gets it.
std::string NumeroWhatsApp(const std::string& numero);

// Adds one event, newest first, to each note of ids, each under its record
// lock and re-read, so overlapping sends keep every event. A failed write is
// logged and the next note handled.
void RegistraEventoEnvio(const Context& ctx, const Service& svc,
                         const std::vector<std::string>& ids, const std::string& codigo,
                         const std::string& descricao, const std::string& mensagem,
                         absl::Time agora);

// POST /api/{nfe,nfce}/envia-xml on the instance svc.
absl::StatusOr<::nfe::NfeEnviaXmlResponse> NfeEnviaXml(const Context& ctx, const Service& svc,
                                                       const DependenciasDoEnvio& d,
                                                       const ::nfe::NfeEnviaXmlRequest& req);

// The XML e-mails after a note's authorisation, each in the background on
// fundo: to the recipient when its record has an e-mail, and the accountant's
// copy when the company's follow-up asks for it (EnvioXmlEmissaoContador).
// A failure is logged only.
using AposAutorizar =
    std::function<void(const Context&, const ::config::Config&, const ::nfe::Nfe&)>;
AposAutorizar EnviosAposAutorizar(std::shared_ptr<const Service> svc, DependenciasDoEnvio d,
                                  std::shared_ptr<TarefasEmFundo> fundo);

// NfeEnviaXml of the note just authorised, as the caller holds it (not read
// again), on a context the request's end does not cancel; its failure logged
// with the notes and the address (a refusal as a warning).
absl::Status EnviaXmlAposAutorizar(const Context& ctx, const Service& svc,
                                   const DependenciasDoEnvio& d,
                                   const ::nfe::NfeEnviaXmlRequest& req, const ::nfe::Nfe& nota);

}  // namespace dv::nfe
