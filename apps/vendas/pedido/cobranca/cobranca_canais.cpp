/*
 * Charges customers for their orders over WhatsApp, SMS and WhatsApp Web. Each channel's entry
 * method works out the numbers to reach, the two WhatsApp ones also group the documents by number,
 * and then the work either runs before the answer (espera) or goes to a background task. The
 * WhatsApp and SMS loops create the links, render the template, send, and register an outcome per
 * document; one failed message does not stop the rest. WhatsApp Web differs: its texts go back in
 * the response and only records are written.
 */
#include "apps/vendas/pedido/cobranca/cobranca_canais.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/modelo_oficial.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/cobranca/cobranca_ciclo.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "base/log.h"
#include "base/strings.h"
#include "date/date.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

using ::billingplan::Destinatario;
using msgtemplate::Channel;

// A phone with no digit at all, such as "-", counts as missing. The callers test this before
// str::WhatsAppPhoneBR, so the formatter is not handed such a text.
bool TemDigitosNoTelefone(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return absl::ascii_isdigit(static_cast<unsigned char>(c)); });
}

// Null when the document has no customer id or the customer was not found. The pointer goes into
// the map, so it holds only while the map lives; whoever needs the person longer copies it.
const ::person::Person* PessoaLida(const std::map<std::string, ::person::Person>& pessoas,
                                   const ::pedido::Pedido& doc) {
  if (doc.pessoa().id().empty()) return nullptr;
  auto it = pessoas.find(doc.pessoa().id());
  return it == pessoas.end() ? nullptr : &it->second;
}

// An absent or invalid timestamp becomes 1970, so in OrdenaPorEspera a document never charged
// sorts as the one waiting longest.
absl::Time InstanteValidoOuZero(const google::protobuf::Timestamp& ts, bool presente) {
  return presente && date::IsValidTimestamp(&ts) ? types::Instante(ts) : absl::UnixEpoch();
}

// The payment-link text of documents on a channel.
absl::StatusOr<std::string> TextoDaCobranca(const DependenciasDaCobranca& d, const Context& ctx,
                                            const std::vector<::pedido::Pedido>& docs,
                                            const std::optional<::person::Person>& pessoa,
                                            std::map<std::string, std::string> links, Channel canal,
                                            const std::string& modelo, bool encurta_ja_paguei) {
  // The data sits under a shared pointer because the template value below is built from a
  // reference to it and receives the owner along with it.
  auto dados = std::make_shared<mensagens::PaymentLinkData>(
      mensagens::BuildPaymentLinkData(ctx, d.remetente, docs, pessoa, std::move(links)));
  // Has to come before the rendering, which takes the link from these data. Only the SMS channel
  // asks for it; the WhatsApp texts keep the full link.
  if (encurta_ja_paguei) dados->LinkJaPaguei = LinkCurto(ctx, d.encurta, dados->LinkJaPaguei);
  std::shared_ptr<const mensagens::PaymentLinkData> fixos = dados;
  auto montado = msgtemplate::Render(d.modelos.get(), ctx, mensagens::kCobrancaLinkPagamento, canal,
                                     modelo, tpl::ToValueOwned(*fixos, fixos));
  if (!montado.ok()) return montado.status();
  return std::move(montado->conteudo);
}

// The company's official template of the charge, approved under the
// sending account.
absl::StatusOr<msgtemplate::tplpb::MessageTemplate> ModeloOficialDaCobranca(
    const DependenciasDaCobranca& d, const Context& ctx, const std::string& conta,
    const std::string& modelo) {
  auto t = msgtemplate::Resolve(d.modelos.get(), ctx, mensagens::kCobrancaLinkPagamento,
                                Channel::CHANNEL_WHATSAPP_OFFICIAL, modelo);
  if (!t.ok()) return t.status();
  // The empty test matters by itself: without it, a template with no integration id would match an
  // account with no id and pass as approved.
  if (conta.empty() || msgtemplate::OfficialIntegrationID(*t) != conta) {
    return absl::FailedPreconditionError(
        absl::StrFormat(kModeloOficialDaCobrancaNaoCriado, t->name()));
  }
  return t;
}

// One WhatsApp message of a charge; one with erro is not sent.
struct MensagemDaCobranca {
  std::vector<::pedido::Pedido> docs;
  WhatsAppDoEnvio envio;
  // Stays OK unless the rendering failed. EnviaWhatsApps takes it as the starting error, so such a
  // message skips the send but its documents are still registered as failed.
  absl::Status erro;
};

// With an official template one message per document, else one text for
// them all.
std::vector<MensagemDaCobranca> MensagensDaCobranca(
    const DependenciasDaCobranca& d, const Context& ctx, const std::vector<::pedido::Pedido>& docs,
    const ::person::Person& pessoa, const std::map<std::string, std::string>& links,
    const msgtemplate::tplpb::MessageTemplate* oficial, const std::string& modelo) {
  std::vector<MensagemDaCobranca> out;
  // Three documents for one number make one ordinary text, but three official messages, since the
  // loop further down renders the template once per document.
  if (oficial == nullptr) {
    MensagemDaCobranca m;
    m.docs = docs;
    auto texto =
        TextoDaCobranca(d, ctx, docs, pessoa, links, Channel::CHANNEL_WHATSAPP, modelo, false);
    if (texto.ok()) {
      m.envio.conteudo = *std::move(texto);
    } else {
      m.erro = texto.status();
    }
    out.push_back(std::move(m));
    return out;
  }
  for (const auto& doc : docs) {
    MensagemDaCobranca m;
    // A list of just this document, so the template data describe it alone even though links holds
    // those of the whole group.
    m.docs = {doc};
    auto dados = std::make_shared<const mensagens::PaymentLinkData>(
        mensagens::BuildPaymentLinkData(ctx, d.remetente, m.docs, pessoa, links));
    auto r = msgtemplate::RenderOfficial(*oficial, tpl::ToValueOwned(*dados, dados));
    if (r.ok()) {
      m.envio.oficial = MensagemOficial{std::move(r->Name), std::move(r->Language),
                                        std::move(r->Params), std::move(r->ButtonParams)};
    } else {
      // The error stays with this document's message; the group's other documents are still
      // rendered and sent.
      m.erro = r.status();
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

::person::Person PessoaDoCliente(const ::pedido::Pedido& doc) {
  ::person::Person p;
  // Carries only the id and the names, with no contacts, so it serves for texts and records and
  // not for finding a phone.
  p.set_id(doc.pessoa().id());
  p.set_name(doc.pessoa().nome().empty() ? "Cliente" : doc.pessoa().nome());
  p.set_name2(doc.pessoa().nome2());
  return p;
}

void LogFalhaDaCobranca(std::string_view texto, log::Fields campos, const absl::Status& erro) {
  // The fields were taken by value, so adding the error leaves the caller's list untouched.
  campos.push_back(log::Err(erro));
  if (erro.code() == absl::StatusCode::kInvalidArgument ||
      erro.code() == absl::StatusCode::kFailedPrecondition) {
    log::Warn(texto, campos);
  } else {
    log::Error(texto, campos);
  }
}

bool ModoContatos(Destinatario d) {
  return d == ::billingplan::DESTINATARIO_TODOS_CONTATOS ||
         d == ::billingplan::DESTINATARIO_CONTATOS_COBRANCA;
}

std::vector<::person::Contact> ContatosDoPlano(const ::pedido::Pedido& doc,
                                               const ::person::Person* pessoa, Destinatario d) {
  std::vector<::person::Contact> out;
  // The document's own e-mail and phone are left out on purpose in this mode: a customer with no
  // marked contact gets an empty list, and the caller registers the reason from MotivoSemContato.
  if (d == ::billingplan::DESTINATARIO_CONTATOS_COBRANCA) {
    if (pessoa == nullptr) return out;
    for (const auto& c : pessoa->contacts()) {
      if (c.receives_billing()) out.push_back(c);
    }
    return out;
  }
  ::person::Contact proprio;
  // Goes in first, so when a contact repeats the document's number or e-mail, the later removal of
  // duplicates keeps this position. Either field may be empty here; the functions that read the
  // list drop those.
  proprio.set_email(doc.pessoa().email());
  proprio.set_phone(doc.pessoa().telefone());
  out.push_back(std::move(proprio));
  if (pessoa != nullptr) {
    out.insert(out.end(), pessoa->contacts().begin(), pessoa->contacts().end());
  }
  return out;
}

std::vector<std::string> EmailsDosContatos(const std::vector<::person::Contact>& contatos) {
  std::vector<std::string> out;
  std::set<std::string> vistos;
  for (const auto& c : contatos) {
    std::string e = absl::AsciiStrToLower(absl::StripAsciiWhitespace(ToAbsl(c.email())));
    // The set keeps its own copy of the key, which is why the string can still be moved into the
    // result. Order of first appearance is kept, which the set alone would lose.
    if (!e.empty() && vistos.insert(e).second) out.push_back(std::move(e));
  }
  return out;
}

// The word goes in as it is: "telefone" outside the marked-contacts mode gives "Cliente sem
// telefone cadastrado", the same text as kSemTelefoneCadastrado, which the WhatsApp Web channel
// uses.
std::string MotivoSemContato(Destinatario d, std::string_view palavra) {
  if (d == ::billingplan::DESTINATARIO_CONTATOS_COBRANCA) {
    return absl::StrFormat("Cliente sem contato com %s marcado para receber cobrança",
                           ToAbsl(palavra));
  }
  return absl::StrFormat("Cliente sem %s cadastrado", ToAbsl(palavra));
}

std::string TelefoneWhatsApp(const ::pedido::Pedido& doc, const ::person::Person* pessoa) {
  std::string telefone = doc.pessoa().telefone();
  // Tests for digits and not for emptiness, so a document phone of "-" also gives way to the
  // contacts. The first contact with digits wins, in the order the person lists them.
  if (!TemDigitosNoTelefone(telefone)) {
    telefone.clear();
    if (pessoa != nullptr) {
      for (const auto& c : pessoa->contacts()) {
        if (TemDigitosNoTelefone(c.phone())) {
          telefone = c.phone();
          break;
        }
      }
    }
  }
  // Tested again because the search may have ended with nothing, leaving the phone empty.
  return TemDigitosNoTelefone(telefone) ? str::WhatsAppPhoneBR(telefone) : std::string();
}

std::vector<std::string> TelefonesDaCobranca(const ::pedido::Pedido& doc,
                                             const ::person::Person* pessoa, Destinatario d) {
  std::vector<std::string> out;
  // Outside the contacts modes a charge goes to one number at most, even when the person has
  // several contacts with phones.
  if (!ModoContatos(d)) {
    if (auto n = TelefoneWhatsApp(doc, pessoa); !n.empty()) out.push_back(std::move(n));
    return out;
  }
  std::set<std::string> vistos;
  for (const auto& c : ContatosDoPlano(doc, pessoa, d)) {
    std::string n =
        TemDigitosNoTelefone(c.phone()) ? str::WhatsAppPhoneBR(c.phone()) : std::string();
    // Duplicates are compared after formatting, so two spellings of a phone that the formatter
    // brings to the same form count as one and the customer is not charged twice.
    if (!n.empty() && vistos.insert(n).second) out.push_back(std::move(n));
  }
  return out;
}

void OrdenaPorEspera(std::vector<::pedido::Pedido>& docs) {
  // The keys are worked out once per document and sorted with their indexes, so the sort moves
  // small pairs and not whole documents.
  struct Chave {
    absl::Time ultima, referencia;
  };
  std::vector<std::pair<Chave, size_t>> ordem;
  ordem.reserve(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    const auto& b = docs[i].billing();
    ordem.push_back({{InstanteValidoOuZero(b.last_billing_date(), b.has_last_billing_date()),
                      ReferenciaDoDocumento(docs[i]).value_or(absl::UnixEpoch())},
                     i});
  }
  // With A last charged on the 5th, B never and C on the 3rd, the order is B, C, A. The reference
  // date decides only between equal charge dates, and a full tie keeps the incoming order.
  std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) {
    if (a.first.ultima != b.first.ultima) return a.first.ultima < b.first.ultima;
    return a.first.referencia < b.first.referencia;
  });
  std::vector<::pedido::Pedido> out;
  out.reserve(docs.size());
  // Each index occurs once in ordem, so no document is moved from twice. The keys hold no
  // reference into docs, which is left with emptied documents until the next line replaces it.
  for (const auto& [chave, i] : ordem) out.push_back(std::move(docs[i]));
  docs = std::move(out);
}

std::string LinkCurto(const Context& ctx, const Encurtador& encurta, const std::string& link) {
  if (link.empty()) return link;
  if (!encurta) {
    log::Warn("link da cobrança por SMS sem encurtar",
              {log::Field("error", "encurtador de links não configurado")});
    return link;
  }
  auto curto = encurta(ctx, link);
  // A successful answer with an empty link counts as a failure too; otherwise the SMS would go out
  // without the link.
  if (curto.ok() && !curto->empty()) return *std::move(curto);
  log::Warn("link da cobrança por SMS sem encurtar",
            {curto.ok() ? log::Field("error", "resposta vazia") : log::Err(curto.status())});
  return link;
}

// ---- the channels ----

Cobranca::LinksDaCobranca Cobranca::Links(const Context& ctx, const AlvoDoEnvio& alvo,
                                          const std::vector<::pedido::Pedido>& docs) const {
  LinksDaCobranca out;
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  for (const auto& doc : docs) {
    const std::string id = NovoId();
    // The id is stored even when no link can be built, because the senders look it up with
    // ids.at(), which throws on a missing key.
    out.ids[doc.id()] = id;
    // Without an organization or a base address the document simply gets no link. With base "B",
    // organization "7" and id "x" the link is "B/7/cobranca/x".
    if (!org_id.empty() && !alvo.base.empty()) {
      out.links[doc.id()] = absl::StrFormat("%s/%s/cobranca/%s", alvo.base, org_id, id);
    }
  }
  return out;
}

// All that a WhatsApp send needs once the recipients are known, held by value so that it can move
// into the background task after the request has ended. There is one group per number, in sending
// order, and an official template is present only for an official account.
struct Cobranca::LoteDoWhatsApp {
  struct Grupo {
    std::string numero;
    ::person::Person pessoa;
    std::vector<::pedido::Pedido> docs;
  };
  std::vector<Grupo> grupos;
  int64_t teto = 0;  // 0: no cap
  bool fila = false;
  std::optional<msgtemplate::tplpb::MessageTemplate> oficial;
};

absl::StatusOr<::pedido::SendPaymentLinkResponse> Cobranca::EnviaPorWhatsApp(
    const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
    std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem) {
  // The locked pointer keeps the service alive for the length of this call; a service already gone
  // is answered as unavailable before anything is read or registered.
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  const bool plano = !origem.PlanoId.empty();
  const bool contatos = ModoContatos(origem.Destinatario);
  // For errors that stop the whole send: registers the failure on every document, then returns the
  // same error. It captures origem by reference, so a template failure is registered with the
  // account filled in below, while a failed account lookup has only what the caller passed.
  auto falha_de_todos = [&](const absl::Status& erro) {
    for (const auto& doc : docs) {
      RegistraFalhaAutomatica(ctx, doc, ::billing::BILLING_CHANNEL_WHATSAPP,
                              std::string(erro.message()), origem);
    }
    return erro;
  };
  const Context interno = models::SetInternalRequest(ctx, d_.remetente.token);
  auto conta = d_.mensagens->ContaWhatsAppDoEnvio(interno, req.whatsapp_integration_id());
  if (!conta.ok()) return falha_de_todos(conta.status());
  origem.ContaId = conta->id;
  origem.ContaNome = conta->nome;

  LoteDoWhatsApp lote;
  if (conta->oficial) {
    // Resolved once, before any message leaves, so a template not approved for this account fails
    // the whole request and not one message after another.
    auto t = ModeloOficialDaCobranca(d_, ctx, conta->id, req.message_template_id());
    if (!t.ok()) return falha_de_todos(t.status());
    lote.oficial = *std::move(t);
  }
  if (plano) {
    // Only plan sends are capped, and not on official accounts. A daily limit of 50 gives 50, a
    // limit of 0 gives the default of 300, and an official account gives 0, meaning no cap.
    lote.teto =
        conta->oficial ? 0 : (conta->limiteDiario >= 1 ? conta->limiteDiario : kTetoDiarioPadrao);
    // Must come before the grouping: groups follow the order in which their numbers first appear,
    // and the cap cuts off the end of that list.
    OrdenaPorEspera(docs);
  }

  std::set<std::string> a_ler;
  for (const auto& doc : docs) {
    // Outside the contacts modes the person is read only for documents with an empty phone; the
    // contacts modes need the contacts of every identified customer.
    if (!doc.pessoa().id().empty() && (doc.pessoa().telefone().empty() || contatos)) {
      a_ler.insert(doc.pessoa().id());
    }
  }
  std::map<std::string, ::person::Person> pessoas;
  if (auto lidas = LePessoas(ctx, *servico, a_ler); lidas.ok()) {
    // A failed read is fatal only in the contacts modes, where the recipients come from the
    // contacts. In the others, documents with their own phone can still be sent, so it is just
    // logged.
    pessoas = *std::move(lidas);
  } else if (contatos) {
    return absl::InternalError(absl::StrCat(kFalhaNosContatos, lidas.status().message()));
  } else {
    log::Warn("Erro ao buscar pessoas para envio de cobrança por WhatsApp",
              {log::Err(lidas.status())});
  }

  std::map<std::string, size_t> por_numero;
  for (const auto& doc : docs) {
    const ::person::Person* lida = PessoaLida(pessoas, doc);
    const auto numeros = TelefonesDaCobranca(doc, lida, origem.Destinatario);
    if (numeros.empty()) {
      log::Warn(absl::StrFormat("Cliente do pedido %s não possui telefone cadastrado para WhatsApp",
                                doc.id()));
      RegistraFalhaAutomatica(ctx, doc, ::billing::BILLING_CHANNEL_WHATSAPP,
                              MotivoSemContato(origem.Destinatario, "telefone"), origem);
      continue;
    }
    for (const auto& n : numeros) {
      // The map holds the index the new group is about to take, not a pointer, since the vector
      // may reallocate as it grows. Two documents with the same phone share a group, and one
      // document with two numbers is copied into two groups.
      auto [it, novo] = por_numero.try_emplace(n, lote.grupos.size());
      if (novo) {
        // The group's person comes from the first document that brought the number; later
        // documents for it do not change the person.
        lote.grupos.push_back({n, lida != nullptr ? *lida : PessoaDoCliente(doc), {}});
      }
      lote.grupos[it->second].docs.push_back(doc);
    }
  }
  // Plan sends and sends to more than one number ask for the queue; a manual charge to a single
  // number does not.
  lote.fila = plano || lote.grupos.size() > 1;

  ::pedido::SendPaymentLinkResponse out;
  // When waiting, the response lists only the documents whose message was accepted. Otherwise it
  // lists all of them, before any is sent, and failures show only in the records.
  if (espera) {
    for (auto& d : EnviaWhatsApps(ctx, Alvo(*servico), lote, req, origem)) {
      *out.add_pedidos() = std::move(d);
    }
    return out;
  }
  for (const auto& d : docs) *out.add_pedidos() = d;
  // The task outlives the request, so its context drops the cancellation and the batch, request
  // and origin are held by value. The bare this is the exception: the object has to live until the
  // task ends.
  EmSegundoPlano([this, ctx = ctx.WithoutCancel(), lote = std::move(lote), req,
                  origem = std::move(origem),
                  alvo = Alvo(*servico)] { (void)EnviaWhatsApps(ctx, alvo, lote, req, origem); });
  return out;
}

std::vector<::pedido::Pedido> Cobranca::EnviaWhatsApps(const Context& ctx, const AlvoDoEnvio& alvo,
                                                       const LoteDoWhatsApp& lote,
                                                       const ::pedido::SendPaymentLinkRequest& req,
                                                       const OrigemDisparo& origem) {
  std::vector<::pedido::Pedido> enviados;
  const Context interno = models::SetInternalRequest(ctx, d_.remetente.token);
  const bool contatos = ModoContatos(origem.Destinatario);
  for (size_t i = 0; i < lote.grupos.size(); ++i) {
    const auto& g = lote.grupos[i];
    // The count is asked again before each group, so messages sent meanwhile are included. A
    // capped batch is never official, so each group is one message. Stopping at index 4 of 10
    // groups leaves 6, for which nothing is registered here.
    if (lote.teto > 0 &&
        d_.mensagens->EnviadasHojeNoWhatsApp(ctx, req.whatsapp_integration_id()) >= lote.teto) {
      log::Info(
          absl::StrFormat("Teto diário de %d mensagens da conta de WhatsApp atingido: %d "
                          "destinatários ficam para a próxima rodada",
                          lote.teto, lote.grupos.size() - i));
      break;
    }
    // Created per group, so a document going to two numbers gets a separate charge id, and link,
    // for each.
    const LinksDaCobranca links = Links(ctx, alvo, g.docs);
    for (auto& m :
         MensagensDaCobranca(d_, ctx, g.docs, g.pessoa, links.links,
                             lote.oficial ? &*lote.oficial : nullptr, req.message_template_id())) {
      Desfecho desfecho;
      desfecho.pessoa = g.pessoa;
      desfecho.contato = contatos ? g.numero : std::string();
      desfecho.origem = origem;
      std::string mensagem_id;
      // Starts from the rendering error, so a message that could not be built takes the same
      // failure path as one refused on sending.
      absl::Status erro = m.erro;
      if (erro.ok()) {
        m.envio.para = g.numero;
        m.envio.integracaoId = req.whatsapp_integration_id();
        m.envio.fila = lote.fila;
        m.envio.cobranca = true;
        auto enviado = d_.mensagens->SendWhatsAppNaFila(interno, m.envio);
        if (enviado.ok()) {
          mensagem_id = enviado->id;
          // A queued message has not left yet, so it is registered as pending; one sent directly
          // keeps the default status of Desfecho.
          if (enviado->naFila) desfecho.status = ::billing::BILLING_STATUS_PENDING;
        } else {
          erro = enviado.status();
        }
      }
      if (!erro.ok()) {
        LogFalhaDaCobranca("Erro ao enviar cobrança por WhatsApp", {{"telefone", g.numero}}, erro);
        desfecho.status = ::billing::BILLING_STATUS_FAILED;
        desfecho.erro = std::string(erro.message());
      }
      // One text may cover several documents: each gets its own record under its own charge id,
      // all with the same message id, which stays empty on failure.
      for (const auto& doc : m.docs) {
        RegistraEnvioEm(ctx, *alvo.pedidos, links.ids.at(doc.id()), doc,
                        ::billing::BILLING_CHANNEL_WHATSAPP, mensagem_id, desfecho);
      }
      if (erro.ok()) {
        // Only after the records are made, since this empties the message's documents. A document
        // accepted for two numbers appears twice in the result.
        for (auto& doc : m.docs) enviados.push_back(std::move(doc));
      }
    }
  }
  return enviados;
}

// One document with the numbers it goes to. The person is a copy because the map it was found in
// ends with EnviaPorSms, while the sending may go on in the background.
struct Cobranca::SmsDoDocumento {
  ::pedido::Pedido doc;
  std::optional<::person::Person> pessoa;
  std::vector<std::string> numeros;
};

absl::StatusOr<::pedido::SendPaymentLinkResponse> Cobranca::EnviaPorSms(
    const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
    std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem) {
  if (absl::StripAsciiWhitespace(req.sms_integration_id()).empty()) {
    return absl::InvalidArgumentError(kSemContaDeSms);
  }
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  std::set<std::string> a_ler;
  for (const auto& doc : docs) {
    // Unlike WhatsApp, customers are read even when the document has a phone, because the person
    // also feeds the text. A failed read therefore ends the request in every mode.
    if (!doc.pessoa().id().empty()) a_ler.insert(doc.pessoa().id());
  }
  auto pessoas = LePessoas(ctx, *servico, a_ler);
  if (!pessoas.ok()) {
    return absl::InternalError(absl::StrCat(kFalhaNosClientes, pessoas.status().message()));
  }
  ::pedido::SendPaymentLinkResponse out;
  std::vector<SmsDoDocumento> envios;
  for (auto& doc : docs) {
    // Copied here because the document is moved away further down.
    if (!espera) *out.add_pedidos() = doc;
    const ::person::Person* lida = PessoaLida(*pessoas, doc);
    auto numeros = TelefonesDaCobranca(doc, lida, origem.Destinatario);
    if (numeros.empty()) {
      RegistraFalhaAutomatica(ctx, doc, ::billing::BILLING_CHANNEL_SMS,
                              MotivoSemContato(origem.Destinatario, "telefone"), origem);
      continue;
    }
    SmsDoDocumento e{std::move(doc), std::nullopt, std::move(numeros)};
    if (lida != nullptr) e.pessoa = *lida;
    envios.push_back(std::move(e));
  }
  // A manual charge that reaches nobody is answered with an error. A plan gets a normal response,
  // its failures being already registered one by one.
  if (envios.empty() && origem.PlanoId.empty()) {
    return absl::FailedPreconditionError(kNenhumTelefoneParaSms);
  }

  if (espera) {
    for (auto& d : EnviaSmss(ctx, Alvo(*servico), envios, req, origem)) {
      *out.add_pedidos() = std::move(d);
    }
    return out;
  }
  EmSegundoPlano([this, ctx = ctx.WithoutCancel(), envios = std::move(envios), req,
                  origem = std::move(origem),
                  alvo = Alvo(*servico)] { (void)EnviaSmss(ctx, alvo, envios, req, origem); });
  return out;
}

std::vector<::pedido::Pedido> Cobranca::EnviaSmss(const Context& ctx, const AlvoDoEnvio& alvo,
                                                  const std::vector<SmsDoDocumento>& envios,
                                                  const ::pedido::SendPaymentLinkRequest& req,
                                                  const OrigemDisparo& origem) {
  std::vector<::pedido::Pedido> enviados;
  const Context interno = models::SetInternalRequest(ctx, d_.remetente.token);
  const bool contatos = ModoContatos(origem.Destinatario);
  for (const auto& e : envios) {
    const std::vector<::pedido::Pedido> um = {e.doc};
    for (const auto& numero : e.numeros) {
      // A charge of its own for every SMS.
      const LinksDaCobranca links = Links(ctx, alvo, um);
      std::string mensagem_id;
      auto texto = TextoDaCobranca(d_, ctx, um, e.pessoa, links.links, Channel::CHANNEL_SMS,
                                   req.message_template_id(), true);
      // Read before the text is moved into the message below.
      absl::Status erro = texto.status();
      if (texto.ok()) {
        auto id = d_.mensagens->SendSms(
            interno, {numero, *std::move(texto), req.sms_integration_id(), /*cobranca=*/true});
        if (id.ok()) {
          mensagem_id = *std::move(id);
        } else {
          erro = id.status();
        }
      }
      Desfecho desfecho;
      desfecho.pessoa = e.pessoa;
      desfecho.contato = contatos ? numero : std::string();
      desfecho.origem = origem;
      if (!erro.ok()) {
        LogFalhaDaCobranca("Erro ao enviar cobrança por SMS", {{"pedidoId", e.doc.id()}}, erro);
        desfecho.status = ::billing::BILLING_STATUS_FAILED;
        desfecho.erro = std::string(erro.message());
      }
      // Runs on success and on failure, so each attempt leaves a record under its own charge id; a
      // failed one has an empty message id.
      RegistraEnvioEm(ctx, *alvo.pedidos, links.ids.at(e.doc.id()), e.doc,
                      ::billing::BILLING_CHANNEL_SMS, mensagem_id, desfecho);
      if (erro.ok()) enviados.push_back(e.doc);
    }
  }
  return enviados;
}

absl::StatusOr<::pedido::SendPaymentLinkResponse> Cobranca::EnviaPeloWhatsAppWeb(
    const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
    std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem) {
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  struct Grupo {
    std::string numero;
    std::vector<::pedido::Pedido> docs;
  };
  std::vector<Grupo> grupos;
  std::vector<::pedido::Pedido> sem_numero;
  std::map<std::string, size_t> por_numero;
  ::pedido::SendPaymentLinkResponse out;
  for (auto& doc : docs) {
    if (!espera) *out.add_pedidos() = doc;
    // Only the document's own phone counts here: contacts are not read and the recipient mode of
    // the origin plays no part.
    const std::string numero = TemDigitosNoTelefone(doc.pessoa().telefone())
                                   ? str::WhatsAppPhoneBR(doc.pessoa().telefone())
                                   : std::string();
    if (numero.empty()) {
      sem_numero.push_back(std::move(doc));
      continue;
    }
    auto [it, novo] = por_numero.try_emplace(numero, grupos.size());
    if (novo) grupos.push_back({numero, {}});
    grupos[it->second].docs.push_back(std::move(doc));
  }

  for (const auto& g : grupos) {
    // No links are created on this channel, so the map is empty. Taking the first document is
    // valid because a group is created only together with its first document.
    auto texto = TextoDaCobranca(d_, ctx, g.docs, PessoaDoCliente(g.docs.front()), {},
                                 Channel::CHANNEL_WHATSAPP, req.message_template_id(), false);
    // All texts are rendered before any record is written, so a template error returns with
    // nothing registered, not even for the documents without a number.
    if (!texto.ok()) return texto.status();
    ::pedido::WhatsappWebEnvio* w = out.add_whatsapp_web();
    w->set_numero(g.numero);
    w->set_mensagem(*std::move(texto));
  }

  // Nothing leaves the system: the records say the texts were handed over.
  origem.ContaNome = kContaDoWhatsAppWeb;
  // Built after the texts because it moves the groups away. It owns its data and the orders
  // handle, so the same closure serves both the waiting and the background path.
  auto registra = [this, grupos = std::move(grupos), sem_numero = std::move(sem_numero), origem,
                   pedidos = Alvo(*servico).pedidos](const Context& c) {
    std::vector<::pedido::Pedido> enviados;
    Desfecho desfecho;
    desfecho.origem = origem;
    for (const auto& doc : sem_numero) {
      desfecho.pessoa = PessoaDoCliente(doc);
      desfecho.status = ::billing::BILLING_STATUS_FAILED;
      desfecho.erro = kSemTelefoneCadastrado;
      RegistraEnvioEm(c, *pedidos, "", doc, ::billing::BILLING_CHANNEL_WHATSAPP, "", desfecho);
    }
    // The same Desfecho is reused, so the failure status and text left by the documents without a
    // number must be replaced, or the sent ones would be registered with them.
    desfecho.status = ::billing::BILLING_STATUS_SENT;
    desfecho.erro.clear();
    for (const auto& g : grupos) {
      for (const auto& doc : g.docs) {
        desfecho.pessoa = PessoaDoCliente(doc);
        RegistraEnvioEm(c, *pedidos, "", doc, ::billing::BILLING_CHANNEL_WHATSAPP, "", desfecho);
        enviados.push_back(doc);
      }
    }
    return enviados;
  };
  // When waiting, only the documents that had a number are listed; otherwise the first loop has
  // already put all of them in the response.
  if (espera) {
    for (auto& d : registra(ctx)) *out.add_pedidos() = std::move(d);
    return out;
  }
  EmSegundoPlano(
      [registra = std::move(registra), ctx = ctx.WithoutCancel()] { (void)registra(ctx); });
  return out;
}

}  // namespace dv::pedido::cobranca
