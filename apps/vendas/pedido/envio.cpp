/*
 * Checks a request to send a document, makes its links, renders and sends a message per requested
 * channel, and writes what went out back onto the document. SendByEmail drives this: request
 * checks come first, then the document read, then the clients in s.envio. Each channel that goes
 * through adds a DetalheEnvio to a list, which RegistraEnvioAoCliente turns into events in one
 * locked update. SendByEmail works on its own unlocked copy, so the record step loads the document
 * again. A send that fails goes through FalhaNoEnvioAoCliente, which first records the channels
 * before it. The client methods defined here are base-class defaults that a subclass may override.
 */
#include "apps/vendas/pedido/envio.h"

#include <google/protobuf/util/json_util.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/etapa.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/tabelas.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"
#include "validation/checks.h"

namespace dv::pedido {
namespace {

// This type in a request means the same as no type: the document itself is sent. For a quote the
// template key still becomes kEnvioDoOrcamento, whatever of the two the request gave.
constexpr char kEnvioDoDocumento[] = "vendas.pedido.envio";
constexpr char kEnvioDoOrcamento[] = "vendas.orcamento.envio";
// The one notice that needs a valid delivery forecast on the document before it can go.
constexpr char kAvisoNovoPrazo[] = "vendas.pedido.novo_prazo";

// A date the document holds: set, and a valid time.
bool TemData(bool presente, const google::protobuf::Timestamp& ts) {
  // Presence is passed apart because protobuf answers an unset message field with its default
  // instance, and seconds 0 is a real moment in 1970. Looking at the value alone could not tell
  // "no date" from that one.
  return presente && date::IsValidTimestamp(&ts);
}

std::string DocumentoJson(const ::pedido::Pedido& doc) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(doc, &out);
  return out;
}

// What the sending's templates are rendered from: each send type builds its
// own message data of them (a quote's value, validity and answer links).
nlohmann::json DadosDoEnvio(const ::pedido::Pedido& doc, const std::string& destinatario,
                            const std::string& link, const std::string& link_completo) {
  // With exceptions turned off, text that does not parse gives a discarded value instead of
  // throwing. It is replaced by an empty object, so the templates get an object under this key
  // either way.
  nlohmann::json pedido = nlohmann::json::parse(DocumentoJson(doc), nullptr, false);
  return {
      {kDadoPedido, pedido.is_discarded() ? nlohmann::json::object() : pedido},
      {kDadoClienteNome, destinatario},
      {kDadoLink, link},
      {kDadoLinkCompleto, link_completo},
  };
}

// The records so far go on the document; a refusal of the send itself comes
// back as it is, any other failure in our words.
absl::Status FalhaNoEnvioAoCliente(Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                                   const std::vector<DetalheEnvio>& envios, std::string_view canal,
                                   const absl::Status& erro) {
  // Recording comes before the return so that a channel that already went out keeps its event
  // although the request as a whole fails. With an empty list this does nothing.
  RegistraEnvioAoCliente(s, ctx, doc.id(), envios);
  log::Fields campos = {log::Err(erro), {"pedidoId", doc.id()}, {"canal", std::string(canal)}};
  // A business-rule status keeps its code and text for the caller. Anything else becomes INTERNAL
  // with the channel's label: UNAVAILABLE "provedor fora do ar" on WhatsApp ends as "Falha ao
  // enviar WhatsApp do pedido: provedor fora do ar".
  if (grpcutil::ErrorIsBusinessRule(erro)) {
    log::Warn("envio ao cliente: envio recusado", campos);
    return erro;
  }
  log::Error("envio ao cliente: falha ao enviar", campos);
  return absl::InternalError(
      absl::StrFormat("Falha ao enviar %s do pedido: %s", RotuloDoCanal(canal), erro.message()));
}

// The repurchase message's data: the customer and the items. The company
// block, greeting and signature join it with the message templates.
nlohmann::json DadosDaRecompra(const ::pedido::Pedido& doc, const std::vector<std::string>& nomes) {
  // The name here is the one on the document; DadosDoEnvio instead takes a recipient chosen by its
  // caller.
  return {{"ClienteNome", doc.pessoa().nome()},
          {"Itens", JuntaNomes(nomes)},
          {"PedidoNumero", doc.numero()}};
}

}  // namespace

// Goes through the virtual Render, so a subclass that implements Render alone already has a
// working reminder, and one whose Render refuses passes that refusal on.
absl::StatusOr<MensagemRenderizada> ModelosDeMensagem::RenderRecompra(
    const Context& ctx, CanalDeMensagem canal, const std::string& template_id,
    const ::pedido::Pedido& venda, const std::vector<std::string>& itens) {
  return Render(ctx, kEnvioDaRecompra, canal, template_id, DadosDaRecompra(venda, itens));
}

absl::StatusOr<std::string> ModelosDeMensagem::ContaDoModelo(const Context&, const std::string&,
                                                             CanalDeMensagem) {
  return absl::InternalError(kSemModelosDeMensagem);
}

absl::StatusOr<MensagemOficial> ModelosDeMensagem::RenderRecompraOficial(
    const Context&, const std::string&, const std::string&, const ::pedido::Pedido&,
    const std::vector<std::string>&) {
  return absl::InternalError(kSemModelosDeMensagem);
}

absl::StatusOr<std::string> MensagensClient::SendSms(const Context&, const SmsDoEnvio&) {
  return absl::FailedPreconditionError(kSemSms);
}

// Hands the message unchanged to SendWhatsApp and reports it as not queued, even when m.fila asked
// for the queue. A client with a real queue has to override this.
absl::StatusOr<WhatsAppEnviado> MensagensClient::SendWhatsAppNaFila(const Context& ctx,
                                                                    const WhatsAppDoEnvio& m) {
  auto id = SendWhatsApp(ctx, m);
  if (!id.ok()) return id.status();
  return WhatsAppEnviado{*std::move(id), false};
}

int64_t MensagensClient::EnviadasHojeNoWhatsApp(const Context&, const std::string&) { return 0; }

// The ordered JSON type keeps the keys as inserted, where the plain nlohmann::json would sort them
// by name. The text is stored in the event, so moving a line here changes what is saved.
std::string DetalheEnvioJson(const DetalheEnvio& d) {
  nlohmann::ordered_json j = {
      {"canal", d.canal},
      {"destino", d.destino},
      {"integracaoId", d.integracaoId},
      {"mensagemId", d.mensagemId},
      {"userId", d.userId},
      {"userName", d.userName},
      {"tipo", d.tipo},
  };
  return j.dump();
}

// A kind that is empty or has no entry in descricaoDoAviso falls back to the general label, so the
// event still gets a description.
std::string DescricaoEnvio(const DetalheEnvio& d) {
  std::string rotulo = "Enviado ao cliente";
  if (auto it = descricaoDoAviso.find(d.tipo); !d.tipo.empty() && it != descricaoDoAviso.end()) {
    rotulo = it->second + " enviado ao cliente";
  }
  return absl::StrFormat("%s por %s (%s)", rotulo, RotuloDoCanal(d.canal), d.destino);
}

// The length counts characters, not digits: "(85) 9999" has 9 and gets the prefix, while 12 or
// more stay untouched. An empty string would come back as "55", so the caller tests for that
// first.
std::string NumeroDoWhatsApp(std::string numero) {
  if (numero.size() <= 11 && !absl::StartsWith(numero, "55")) numero.insert(0, "55");
  return numero;
}

void RegistraEnvioAoCliente(Service& s, const Context& ctx, const std::string& pedido_id,
                            const std::vector<DetalheEnvio>& envios) {
  // Leaving here matters for quotes: going on with no records would still set the reminder and
  // could move the stage to "ENVIADO" though nothing was sent.
  if (envios.empty()) return;
  // Returns void, so "return falha(...)" logs and leaves in one step. The caller learns nothing of
  // it, since the messages are already out by then.
  auto falha = [&](const absl::Status& st) {
    log::Error("envio ao cliente: falha ao registrar o envio no histórico",
               {log::Err(st), {"pedidoId", pedido_id}});
  };
  // From here on the store and stage calls take the context of t, not ctx, and changes go to the
  // document held in t.
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), ctx, pedido_id,
                                         "Pedido não encontrado.");
  if (!t.ok()) return falha(t.status());
  const user::User usuario = models::GetUserFromContext(ctx);
  auto& doc = (*t)->Doc();
  // Taken by value because the list is const and the user is filled in here; SendByEmail leaves
  // both user fields empty.
  for (DetalheEnvio d : envios) {
    d.userId = usuario.id();
    d.userName = usuario.name();
    auto* ev = doc.add_events();
    ev->set_id(str::Uuid());
    types::Agora(ev->mutable_created_at());
    ev->set_type(::pedido::PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER);
    ev->set_description(DescricaoEnvio(d));
    ev->set_details(DetalheEnvioJson(d));
  }
  // Names the fields handed to Update. Each change below adds its own name, and any new change to
  // the document must do the same.
  std::vector<std::string> campos = {"events"};
  bool mudou = false;
  if (doc.tipo() == "orc") {
    // A sent quote waits for its answer again; an approval or a refusal
    // stands.
    doc.set_lembrete_cliente(true);
    if (doc.resposta_cliente() != ::pedido::RESPOSTA_CLIENTE_APROVADO &&
        doc.resposta_cliente() != ::pedido::RESPOSTA_CLIENTE_RECUSADO) {
      doc.set_resposta_cliente(::pedido::RESPOSTA_CLIENTE_UNSPECIFIED);
    }
    campos.insert(campos.end(), {"lembreteCliente", "respostaCliente"});
    const std::string& codigo = doc.acompanhamento().code();
    // A quote already further on, say at "EM_NEGOCIACAO", is not pulled back by another send. The
    // reference points into doc, so it must not be read after MudaEtapa has changed the stage.
    if (codigo.empty() || codigo == "AGUARDANDO_ENVIO") {
      auto enviado = EtapaDoOrcamento(s, (*t)->Ctx(), "ENVIADO", doc.acompanhamento().id());
      // A failed lookup costs only the stage move; the events and the reopened answer are still
      // saved below.
      if (!enviado.ok()) {
        log::Error("envio do orçamento: falha ao consultar a etapa de enviado",
                   {log::Err(enviado.status()), {"pedidoId", pedido_id}});
      } else if (MudaEtapa((*t)->Ctx(), doc, *enviado)) {
        // Reached only when MudaEtapa reports a change. The entry it adds to the document's events
        // needs no extra name, as "events" is on the list from the start.
        mudou = true;
        campos.push_back("acompanhamento");
      }
    }
  }
  if (auto st = s.PedidoServer->dao().Update((*t)->Ctx(), doc, campos); !st.ok()) {
    return falha(st);
  }
  // Published after the update has succeeded, so a stage that was not saved is not announced. A
  // send that moves no stage publishes nothing here.
  if (mudou) PublicaPedido(s, (*t)->Ctx(), "EVENT_PEDIDO_SETACOMPANHAMENTO", doc);
}

// Sends by e-mail, WhatsApp or both, the e-mail first. The order of the steps decides which error
// a caller sees when several apply: the request, the document, the notice's conditions, then
// whether sending is possible at all.
absl::StatusOr<::pedido::SendByEmailResponse> SendByEmail(Service& s, const Context& ctx,
                                                          const ::pedido::SendByEmailRequest& req) {
  if (req.destemail().empty() && req.whatsapp_numero().empty()) {
    return absl::InvalidArgumentError("Informe um e-mail ou um número de WhatsApp para envio.");
  }
  if (!req.destemail().empty() && !validation::IsEmailFormat(req.destemail())) {
    return absl::InvalidArgumentError("E-mail informado não é válido.");
  }
  if (auto st = ValidaTipoDeEnvio(req.event_type()); !st.ok()) return st;
  // tipo_aviso stays empty when the document itself goes, and that empty value is what the event
  // records.
  const bool aviso = !req.event_type().empty() && req.event_type() != kEnvioDoDocumento;
  const std::string tipo_aviso = aviso ? req.event_type() : "";

  auto lido = s.PedidoServer->dao().Get(ctx, req.pedidoid());
  // Only a missing record passes this test; it then gets the same NOT_FOUND answer as a null
  // result or a document without an id.
  if (!lido.ok() && !dv::Is(lido.status(), dao::ErrRecordNotFound)) {
    return absl::InternalError(std::string(lido.status().message()));
  }
  if (!lido.ok() || *lido == nullptr) return absl::NotFoundError("Pedido não encontrado.");
  ::pedido::Pedido doc;
  doc.CopyFrom(**lido);
  if (doc.id().empty()) return absl::NotFoundError("Pedido não encontrado.");

  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return absl::InternalError("Org não encontrada no contexto");
  const bool orcamento = doc.tipo() == "orc";
  if (aviso) {
    if (orcamento) {
      return absl::InvalidArgumentError(
          "O orçamento não recebe aviso de pronto para retirar nem de novo prazo.");
    }
    if (req.event_type() == kAvisoNovoPrazo &&
        !TemData(doc.has_previsaoentrega(), doc.previsaoentrega())) {
      return absl::FailedPreconditionError(
          "Informe a previsão de entrega antes de avisar o cliente do novo prazo.");
    }
  }
  // Without templates and messaging (the terminal) nothing can go out.
  if (!s.envio.modelos->Disponivel() || !s.envio.mensagens->Disponivel()) {
    // Decided before any link is made: with SemLinks in place, sending a document would otherwise
    // end in the link error below instead of this message.
    return absl::FailedPreconditionError(kEnvioSoNaNuvem);
  }

  std::string link_completo;
  if (aviso) {
    // This link may be empty and the notice still goes out, whereas a document whose link cannot
    // be made is not sent.
    link_completo = s.envio.links->Acompanhamento(org_id, doc);
  } else {
    auto l = s.envio.links->DocumentoEnviado(ctx, org_id, doc, types::Time::Now().instant());
    if (!l.ok()) {
      log::Error("erro ao gerar o link do documento", {log::Err(l.status())});
      return absl::InternalError("Erro ao gerar o link do documento");
    }
    link_completo = *l;
  }
  std::string link = link_completo;
  // An empty link is not shortened, and a failed shortening keeps the full one, so the shortener
  // cannot stop a send.
  if (!link.empty()) {
    auto curto = s.envio.links->Encurta(ctx, link);
    if (curto.ok()) {
      link = *curto;
    } else {
      log::Warn("erro ao encurtar link do pedido, usando link completo",
                {log::Err(curto.status())});
    }
  }
  ::pedido::SendByEmailResponse out;
  out.set_public_download_link(link);

  // The sends go on when the caller goes away.
  const Context envio = ctx.WithoutCancel();
  // Despite the field's name, this recipient reaches the e-mail template too, as both channels
  // share dados. The e-mail's own paraNome remains the name on the document.
  const std::string destinatario = req.whatsapp_nome_destinatario().empty()
                                       ? doc.pessoa().nome()
                                       : req.whatsapp_nome_destinatario();
  // A notice's type is itself the template key. Quotes were refused as notices above, so the quote
  // key is only met when the document itself is sent.
  const std::string chave =
      aviso ? tipo_aviso : (orcamento ? kEnvioDoOrcamento : kEnvioDoDocumento);
  const nlohmann::json dados = DadosDoEnvio(doc, destinatario, link, link_completo);
  std::vector<DetalheEnvio> envios;

  if (!req.destemail().empty()) {
    EmailDoEnvio email;
    if (!aviso) {
      // The print's data feed the PDF conversion. A failure in either returns before any channel
      // has gone out, so there is nothing to record.
      auto impresso = s.envio.impressao->Imprime(envio, doc);
      if (!impresso.ok()) return absl::InternalError(std::string(impresso.status().message()));
      auto pdf = s.envio.impressao->GeraPdf(envio, "Pedido", *impresso);
      if (!pdf.ok()) {
        log::Error("Erro ao converter relatorio do pedido para PDF.", {log::Err(pdf.status())});
        return absl::InternalError("Erro ao gerar PDF do pedido.");
      }
      AnexoDoEnvio anexo;
      anexo.nome = orcamento ? "orcamento.pdf" : "pedido.pdf";
      anexo.formato = "application/pdf";
      // The size must be read before the next line moves the bytes out of pdf.
      anexo.tamanho = static_cast<int64_t>(pdf->size());
      anexo.dados = std::move(*pdf);
      email.anexos.push_back(std::move(anexo));
    }
    auto texto = s.envio.modelos->Render(envio, chave, CanalDeMensagem::kEmail,
                                         req.message_template_id(), dados);
    if (!texto.ok()) return texto.status();
    email.para = req.destemail();
    email.paraNome = doc.pessoa().nome();
    email.assunto = texto->assunto;
    email.conteudo = texto->conteudo;
    // The request's account wins over the template's. WhatsApp below differs: there only the
    // request's account counts.
    email.integracaoId =
        req.email_integration_id().empty() ? texto->integracaoId : req.email_integration_id();
    auto id = s.envio.mensagens->SendMail(models::SetInternalRequest(envio, s.tokenInterno), email);
    if (!id.ok()) return FalhaNoEnvioAoCliente(s, envio, doc, {}, "email", id.status());
    envios.push_back({.canal = "email",
                      .destino = req.destemail(),
                      .integracaoId = email.integracaoId,
                      .mensagemId = *id,
                      .tipo = tipo_aviso});
  }

  if (!req.whatsapp_numero().empty()) {
    const std::string numero = NumeroDoWhatsApp(req.whatsapp_numero());
    auto texto = s.envio.modelos->Render(envio, chave, CanalDeMensagem::kWhatsApp,
                                         req.message_template_id(), dados);
    if (!texto.ok()) return texto.status();
    DetalheEnvio registro{.canal = "whatsapp", .destino = numero, .tipo = tipo_aviso};
    // Without an account no message leaves here: the text goes back in the response, and the
    // record is kept with empty account and message ids.
    if (!req.whatsapp_integration_id().empty()) {
      auto id = s.envio.mensagens->SendWhatsApp(models::SetInternalRequest(envio, s.tokenInterno),
                                                {.para = numero,
                                                 .conteudo = texto->conteudo,
                                                 .integracaoId = req.whatsapp_integration_id()});
      // envios holds the e-mail if one went out, and not yet this WhatsApp, so only what was
      // really sent is recorded.
      if (!id.ok()) return FalhaNoEnvioAoCliente(s, envio, doc, envios, "whatsapp", id.status());
      registro.integracaoId = req.whatsapp_integration_id();
      registro.mensagemId = *id;
    } else {
      out.set_whatsapp_web_message(texto->conteudo);
    }
    envios.push_back(std::move(registro));
  }

  // One call for both channels means one locked update, and a quote's stage moves at most once. A
  // failure to record does not change the "ok" below.
  RegistraEnvioAoCliente(s, envio, doc.id(), envios);
  out.set_result("ok");
  return out;
}

}  // namespace dv::pedido
