/*
 * Selects the pending sales documents that carry a payment link, sends the links and keeps the
 * books on each attempt. EnviaLinkDePagamento does the choosing, hands WhatsApp and SMS to their
 * own methods, and for e-mail groups the documents by address before EnviaEmails sends one message
 * per group. Each outcome travels as a Desfecho to RegistraEnvioEm, which turns it into a charge
 * record and, for a counted success, raises the document's counters under its lock. A send without
 * espera runs as a background task on copies and on an AlvoDoEnvio taken from the service, since
 * the service is only weakly held here. The destructor waits for those tasks because they use this
 * object.
 */
#include "apps/vendas/pedido/cobranca/cobranca.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/message/modelos.h"
#include "apps/vendas/pedido/cobranca/cobranca_canais.h"
#include "apps/vendas/pedido/cobranca/cobranca_notas.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "base/strings.h"
#include "date/date.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido::cobranca {
namespace {

// Used twice: in the query when documents are read by id, and again in the selection loop, which
// is the only check for documents that arrive inside the request.
constexpr char kPendente[] = "PENDENTE";
// A floor, not a cap: a read by ids uses the larger of this and the number of ids asked for.
constexpr int kLimiteDaLista = 50;
constexpr int kLimiteDePessoas = 10000;

std::string Minusculo(std::string_view s) { return absl::AsciiStrToLower(ToAbsl(s)); }
std::string Aparado(std::string_view s) {
  return std::string(absl::StripAsciiWhitespace(ToAbsl(s)));
}

}  // namespace

::billing::BillingOriginType OrigemDoTipo(std::string_view tipo) {
  // Allocated once on first use and never freed, so a background task can still look up a kind
  // while the process is shutting down. Keys must be written in lower case, because the lookup
  // lower-cases its argument first: "OS" finds "os". Several kinds have a second spelling with the
  // "tipo_" prefix that leads to the same origin.
  static const auto* kOrigens =
      new std::map<std::string, ::billing::BillingOriginType, std::less<>>{
          {"ped", ::billing::BILLING_ORIGIN_TYPE_PEDIDO},
          {"orc", ::billing::BILLING_ORIGIN_TYPE_ORCAMENTO},
          {"os", ::billing::BILLING_ORIGIN_TYPE_OS},
          {"contract", ::billing::BILLING_ORIGIN_TYPE_CONTRACT},
          {"tipo_contract", ::billing::BILLING_ORIGIN_TYPE_CONTRACT},
          {"contractsales", ::billing::BILLING_ORIGIN_TYPE_CONTRACTSALES},
          {"tipo_contractsales", ::billing::BILLING_ORIGIN_TYPE_CONTRACTSALES},
          {"aut", ::billing::BILLING_ORIGIN_TYPE_AUTHORIZATION},
          {"tipo_authorization", ::billing::BILLING_ORIGIN_TYPE_AUTHORIZATION},
          {"cart", ::billing::BILLING_ORIGIN_TYPE_CART},
          {"tipo_cart", ::billing::BILLING_ORIGIN_TYPE_CART},
          {"rentcar", ::billing::BILLING_ORIGIN_TYPE_RENT_CAR},
          {"tipo_rent_car", ::billing::BILLING_ORIGIN_TYPE_RENT_CAR},
          {"contareceber", ::billing::BILLING_ORIGIN_TYPE_CONTA_RECEBER},
      };
  // An unknown kind is not an error; the record is still written, with the origin type left
  // unspecified.
  auto it = kOrigens->find(Minusculo(tipo));
  return it == kOrigens->end() ? ::billing::BILLING_ORIGIN_TYPE_UNSPECIFIED : it->second;
}

std::optional<google::protobuf::Timestamp> VencimentoDoDocumento(const ::pedido::Pedido& doc) {
  // An invalid contract date does not end the search: it falls through to the receivable's date,
  // and only then to no date at all.
  if (auto v = VencimentoDoContrato(doc); v && date::IsValidTimestamp(&*v)) return v;
  if (doc.tipo() == "contareceber" && doc.has_previsaoentrega() &&
      date::IsValidTimestamp(&doc.previsaoentrega())) {
    return doc.previsaoentrega();
  }
  return std::nullopt;
}

std::optional<::billing::Billing> RegistroDaCobranca(const std::string& billing_id,
                                                     const ::pedido::Pedido& doc,
                                                     ::billing::BillingChannel canal,
                                                     const std::string& message_id,
                                                     const Desfecho& desfecho, absl::Time agora,
                                                     const std::string& history_id) {
  // Without a document id the record would point at nothing, so none is made; RegistraEnvioEm then
  // stops before the counters too.
  if (doc.id().empty()) return std::nullopt;
  ::billing::Billing b;
  b.set_id(billing_id);
  b.set_status(desfecho.status);
  b.set_channel(canal);
  // The open balance, never negative: a total of 100 with 40 paid gives 60, and a total of 100
  // with 130 paid gives 0.
  b.set_value(std::max(0.0, doc.valortotal() - doc.valortotalpago()));
  b.set_message_id(message_id);
  b.set_origin_type(OrigemDoTipo(doc.tipo()));
  b.set_origin_id(doc.id());
  b.set_origin_number(absl::StrCat(doc.numero()));
  b.set_origin_description(doc.tipo());
  // The due date stays unset, rather than zero, when the document has none that is valid.
  if (auto v = VencimentoDoDocumento(doc)) *b.mutable_due_date() = *v;
  ::billing::Contact* c = b.mutable_contact();
  if (doc.has_pessoa()) {
    c->set_id(doc.pessoa().id());
    c->set_name(doc.pessoa().nome());
    c->set_document_number(doc.pessoa().cpfcnpj());
    c->set_email(doc.pessoa().email());
    c->set_phone(doc.pessoa().telefone());
  }
  // Runs after the customer's data so that the record shows where the message really went. Any
  // channel but e-mail is taken to be a phone number. An empty contact, as in a failure found
  // before an address was known, keeps the customer's own data.
  if (!desfecho.contato.empty()) {
    if (canal == ::billing::BILLING_CHANNEL_EMAIL) {
      c->set_email(desfecho.contato);
    } else {
      c->set_phone(desfecho.contato);
    }
  }
  // The person's name only fills a gap; a name on the document wins.
  if (c->name().empty() && desfecho.pessoa) c->set_name(desfecho.pessoa->name());
  // Only a failed attempt gets a history entry, which keeps the error text next to the time of the
  // attempt. A success leaves the history empty and history_id unused.
  if (!desfecho.erro.empty()) {
    ::billing::BillingHistory* h = b.add_history();
    h->set_id(history_id);
    h->set_status(desfecho.status);
    types::SetTimestamp(agora, h->mutable_date_time());
    h->set_description(absl::StrCat(kFalhaNoEnvio, desfecho.erro));
  }
  // The plan id alone tells an automatic send from a manual one; a plan name without an id still
  // counts as manual.
  b.set_trigger(desfecho.origem.PlanoId.empty() ? ::billing::BILLING_TRIGGER_MANUAL
                                                : ::billing::BILLING_TRIGGER_AUTOMATIC);
  b.set_billing_plan_id(desfecho.origem.PlanoId);
  b.set_billing_plan_name(desfecho.origem.PlanoNome);
  b.set_integration_id(desfecho.origem.ContaId);
  b.set_integration_name(desfecho.origem.ContaNome);
  return b;
}

// The last initializer reads d_, not the moved-from parameter d, so d_ must stay declared before
// tarefas_ in the class.
Cobranca::Cobranca(DependenciasDaCobranca d, std::weak_ptr<Service> servico)
    : d_(std::move(d)),
      servico_(std::move(servico)),
      tarefas_(d_.tarefas ? d_.tarefas : std::make_shared<TarefasEmFundo>()) {}

// Members are destroyed after this body, so a task that reaches d_ through its captured this
// finishes while d_ is still whole.
Cobranca::~Cobranca() { tarefas_->Espera(); }

std::string Cobranca::NovoId() const { return d_.novoId ? d_.novoId() : str::Uuid(); }

void Cobranca::EmSegundoPlano(std::function<void()> tarefa) { tarefas_->Inicia(std::move(tarefa)); }

absl::StatusOr<::pedido::SendPaymentLinkResponse> Cobranca::SendPaymentLink(
    const Context& ctx, const ::pedido::SendPaymentLinkRequest& req) {
  // Only the plan's id and name come from the request. The remaining fields keep their defaults,
  // so a send through this method goes to the document's customer, without attachments, and raises
  // the counters.
  OrigemDisparo origem;
  origem.PlanoId = req.billing_plan_id();
  origem.PlanoNome = req.billing_plan_name();
  return EnviaLinkDePagamento(ctx, req, false, std::move(origem));
}

absl::StatusOr<::pedido::SendPaymentLinkResponse> Cobranca::EnviaLinkDePagamento(
    const Context& ctx, const ::pedido::SendPaymentLinkRequest& req, bool espera,
    OrigemDisparo origem) {
  // This strong reference lasts until the return, so the service cannot go away while documents
  // are read and groups are built. It must not be captured by the background task.
  auto servico = servico_.lock();
  if (!servico) return absl::UnavailableError(kServicoEncerrado);
  // Refused before anything is read: a send without them would fail every
  // message and lose its records.
  if (d_.mensagens == nullptr || !d_.mensagens->Disponivel()) {
    return absl::FailedPreconditionError(kSemServicoDeMensagens);
  }
  if (!d_.registra) return absl::FailedPreconditionError(kSemServicoDeCobrancas);

  // Trimmed and lower-cased so that " WhatsApp " matches below. A channel that matches none of the
  // tests, the empty one included, ends up as e-mail.
  const std::string canal = Minusculo(Aparado(req.channel()));
  const std::string endereco_pedido = Aparado(req.email());

  std::vector<::pedido::Pedido> lidos;
  // Documents carried by the request win over its ids, which are then not looked at. With neither,
  // the request is refused.
  if (!req.pedidos().empty()) {
    lidos.assign(req.pedidos().begin(), req.pedidos().end());
  } else if (req.ids().empty()) {
    return absl::InvalidArgumentError(kSemIds);
  } else {
    ::pedido::ListPedidoRequest lista;
    for (const auto& id : req.ids()) lista.add_ids(id);
    filter::Builder b(lista.mutable_filter());
    b.In("situacao", std::vector<filter::Val>{std::string(kPendente)});
    // Room for every id asked for: 3 ids give a limit of 50, 120 ids give 120.
    lista.mutable_filter()->set_limit(std::max<int64_t>(kLimiteDaLista, req.ids_size()));
    auto r = servico->PedidoServer->List(ctx, lista);
    if (!r.ok()) return r.status();
    const auto& l = static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist();
    // Copied, because the list belongs to r, which ends with this block.
    lidos.assign(l.begin(), l.end());
  }

  std::vector<::pedido::Pedido> escolhidos;
  std::set<std::string> pessoas_a_ler;
  // A document that fails a check is logged and left out, without stopping the others. The checks
  // run in order, so one that lacks both link and customer is handled as lacking the link.
  for (auto& doc : lidos) {
    if (doc.situacao() != kPendente) {
      log::Warn(absl::StrFormat(
          "Pedido %s não está pendente (situação: %s), ignorado para envio de cobrança", doc.id(),
          doc.situacao()));
      continue;
    }
    if (!doc.has_transactions_online() || doc.transactions_online().checkout_url().empty()) {
      log::Warn(absl::StrFormat("Pedido %s não possui link de pagamento configurado", doc.id()));
      // Leaves a record only when the send comes from a plan; a manual send gets just the log
      // line.
      RegistraFalhaAutomatica(ctx, doc, ::billing::BILLING_CHANNEL_EMAIL, kSemLinkDePagamento,
                              origem);
      continue;
    }
    if (!doc.has_pessoa()) {
      log::Warn(absl::StrFormat("Pedido %s não possui cliente associado", doc.id()));
      continue;
    }
    // A person is read only when needed: the document has no e-mail of its own, or the plan
    // addresses the contacts, which are taken from the person. Without a person id there is
    // nothing to read.
    if (!doc.pessoa().id().empty() &&
        (doc.pessoa().email().empty() || ModoContatos(origem.Destinatario))) {
      pessoas_a_ler.insert(doc.pessoa().id());
    }
    // Must stay the last use of doc in the loop, since the move empties it.
    escolhidos.push_back(std::move(doc));
  }
  // No message has gone out at this point, but a plan send may already have left failure records
  // for the documents dropped above.
  if (escolhidos.empty()) return absl::FailedPreconditionError(kNenhumPedidoValido);
  // Before any channel: the notes that go out with the billing, then the
  // late charges the messages show.
  if (auto st = PreparaDocumentosDaCobranca(ctx, *servico, escolhidos, Agora()); !st.ok()) {
    return st;
  }

  // The channels of a sending account, then WhatsApp Web, else e-mail.
  if (canal == "whatsapp" && !req.whatsapp_integration_id().empty()) {
    return EnviaPorWhatsApp(ctx, req, std::move(escolhidos), espera, std::move(origem));
  }
  if (canal == "sms") {
    return EnviaPorSms(ctx, req, std::move(escolhidos), espera, std::move(origem));
  }
  if (canal == "whatsapp") {
    return EnviaPeloWhatsAppWeb(ctx, req, std::move(escolhidos), espera, std::move(origem));
  }

  // E-mail: one group per address, in the order the documents bring them.
  const bool contatos = ModoContatos(origem.Destinatario);
  std::map<std::string, ::person::Person> pessoas;
  // In contacts mode a failed read ends the send, as there would be no one to write to. Otherwise
  // the addresses on the documents are enough for most of the work, so it goes on with an empty
  // map and only documents without an e-mail are affected.
  if (auto lidas = LePessoas(ctx, *servico, pessoas_a_ler); lidas.ok()) {
    pessoas = *std::move(lidas);
  } else if (contatos) {
    return absl::InternalError(absl::StrCat(kFalhaNosContatos, lidas.status().message()));
  } else {
    log::Warn("Erro ao buscar pessoas para envio de link de pagamento", {log::Err(lidas.status())});
  }
  std::vector<Grupo> grupos;
  std::map<std::string, size_t> por_endereco;
  for (const auto& doc : escolhidos) {
    const ::person::Person* lida = nullptr;
    // Points into pessoas, which is not changed after this, so the pointer stays valid for the
    // whole pass.
    if (auto it = pessoas.find(doc.pessoa().id()); it != pessoas.end()) lida = &it->second;
    std::vector<std::string> enderecos;
    if (contatos) {
      // Order of choice: the plan's contacts, then the address typed in the request, then the
      // document's e-mail, then the person's first contact. The typed address applies only when a
      // single document was chosen; with two or more it is ignored, so that one customer's charges
      // do not go to another's address.
      enderecos = EmailsDosContatos(ContatosDoPlano(doc, lida, origem.Destinatario));
    } else if (escolhidos.size() == 1 && !endereco_pedido.empty()) {
      enderecos = {endereco_pedido};
    } else if (!doc.pessoa().email().empty()) {
      enderecos = {doc.pessoa().email()};
    } else if (lida != nullptr && !lida->contacts().empty() && !lida->contacts(0).email().empty()) {
      enderecos = {lida->contacts(0).email()};
    }
    if (enderecos.empty()) {
      log::Warn(absl::StrFormat(
          "Cliente do pedido %s não possui email cadastrado (pedido ou pessoa)", doc.id()));
      RegistraFalhaAutomatica(ctx, doc, ::billing::BILLING_CHANNEL_EMAIL,
                              MotivoSemContato(origem.Destinatario, "e-mail"), origem);
      continue;
    }
    for (const auto& endereco : enderecos) {
      // Maps an address to its position in grupos, where size() is the position the new group is
      // about to take. Documents A, B and C for x, y and x give group 0 with A and C and group 1
      // with B. Addresses are compared exactly, and the group's person is that of its first
      // document.
      auto [it, novo] = por_endereco.try_emplace(endereco, grupos.size());
      if (novo) {
        grupos.push_back({endereco, lida != nullptr ? *lida : PessoaDoCliente(doc),
                          std::vector<::pedido::Pedido>{}});
      }
      grupos[it->second].docs.push_back(doc);
    }
  }

  ::pedido::SendPaymentLinkResponse out;
  if (espera) {
    for (auto& d : EnviaEmails(ctx, Alvo(*servico), std::move(grupos), req, origem)) {
      *out.add_pedidos() = std::move(d);
    }
    return out;
  }
  for (const auto& d : escolhidos) *out.add_pedidos() = d;
  // The worker has its own copies of the documents (the message data write
  // into them) and a context that outlives the request.
  // The worker holds the documents' server, never the service (which owns
  // this object and would wait for itself).
  EmSegundoPlano([this, ctx = ctx.WithoutCancel(), grupos = std::move(grupos), req,
                  origem = std::move(origem), alvo = Alvo(*servico)]() mutable {
    (void)EnviaEmails(ctx, alvo, std::move(grupos), req, origem);
  });
  return out;
}

absl::StatusOr<std::map<std::string, ::person::Person>> Cobranca::LePessoas(
    const Context& ctx, Service& s, const std::set<std::string>& ids) {
  std::map<std::string, ::person::Person> out;
  // Having nothing to read, or no person client, is an empty map and not an error, so the caller
  // simply finds no person for the document.
  if (ids.empty() || s.personClient == nullptr) return out;
  ::person::ListRequest req;
  for (const auto& id : ids) req.add_ids(id);
  req.mutable_filter()->set_limit(kLimiteDePessoas);
  auto r = s.personClient->List(ctx, req);
  if (!r.ok()) return r.status();
  for (const auto& p : r->person_list()) out[p.id()] = p;
  return out;
}

Cobranca::AlvoDoEnvio Cobranca::Alvo(const Service& s) const {
  // Copies the shared pointers and the address, so that a background send can work after the
  // service itself is gone.
  return {s.PedidoServer, s.enderecos ? s.enderecos->FrontendBaseURL() : std::string(),
          FontesDosBoletos{s.paymentMethodClient, s.contasReceberClient, d_.checkoutBoleto,
                           d_.baixaPdfBoleto, s.tokenInterno}};
}

absl::StatusOr<std::vector<AnexoDoEnvio>> Cobranca::AnexosDoGrupo(
    const Context& ctx, const AlvoDoEnvio& alvo, const std::vector<::pedido::Pedido>& docs,
    const OrigemDisparo& origem, const absl::StatusOr<std::set<std::string>>& metodos) {
  auto anexos = AnexosDaCobranca(ctx, docs, origem.Anexos, d_.imprime, d_.geraPdf);
  // Slips are added only when asked for, so an error held in metodos does not matter otherwise.
  // From here on the result is all or nothing: one failure drops the prints already made, and the
  // group's message is not sent with part of its attachments.
  if (!anexos.ok() || !origem.AnexarBoleto) return anexos;
  if (!metodos.ok()) return metodos.status();
  auto boletos = BoletosDaCobranca(ctx, alvo.boletos, docs, *metodos);
  if (!boletos.ok()) return boletos.status();
  for (auto& b : *boletos) anexos->push_back(std::move(b));
  return anexos;
}

std::vector<::pedido::Pedido> Cobranca::EnviaEmails(const Context& ctx, const AlvoDoEnvio& alvo,
                                                    std::vector<Grupo> grupos,
                                                    const ::pedido::SendPaymentLinkRequest& req,
                                                    const OrigemDisparo& origem) {
  std::vector<::pedido::Pedido> enviados;
  // The slip methods, read once per send.
  absl::StatusOr<std::set<std::string>> metodos = std::set<std::string>();
  // An error here is kept, not returned: each group then fails with it in AnexosDoGrupo and its
  // documents still get their FAILED records. Without slips the value stays an empty set that is
  // not used.
  if (origem.AnexarBoleto) {
    metodos =
        alvo.boletos.formas != nullptr
            ? FormasDeBoleto(ctx, *alvo.boletos.formas)
            : absl::StatusOr<std::set<std::string>>(absl::InternalError(kSemFormasDePagamento));
  }
  for (auto& g : grupos) {
    // Billing ids are made before the message so that the links it carries and the records written
    // afterwards refer to the same charge.
    auto [ids, links] = Links(ctx, alvo, g.docs);
    auto anexos = AnexosDoGrupo(ctx, alvo, g.docs, origem, metodos);
    // Failed attachments skip the send and become the message's error, so both kinds of failure
    // take the same path below.
    absl::StatusOr<std::string> mensagem =
        anexos.ok()
            ? EnviaEmail(ctx, g.docs, g.endereco, g.pessoa, links, req.email_integration_id(),
                         req.message_template_id(), *std::move(anexos))
            : absl::StatusOr<std::string>(anexos.status());
    Desfecho desfecho;
    desfecho.pessoa = g.pessoa;
    desfecho.contato = g.endereco;
    desfecho.origem = origem;
    if (!mensagem.ok()) {
      desfecho.status = ::billing::BILLING_STATUS_FAILED;
      desfecho.erro = std::string(mensagem.status().message());
    }
    // One record per document, even though the group shared one message and therefore one message
    // id. This has to run before the documents are moved into enviados, which would leave them
    // without id or values. A failed group does not stop the next one.
    for (const auto& doc : g.docs) {
      RegistraEnvioEm(ctx, *alvo.pedidos, ids[doc.id()], doc, ::billing::BILLING_CHANNEL_EMAIL,
                      mensagem.ok() ? *mensagem : std::string(), desfecho);
    }
    if (mensagem.ok()) {
      for (auto& doc : g.docs) enviados.push_back(std::move(doc));
    }
  }
  return enviados;
}

absl::StatusOr<std::string> Cobranca::EnviaEmail(
    const Context& ctx, const std::vector<::pedido::Pedido>& docs, const std::string& endereco,
    std::optional<::person::Person> pessoa, std::map<std::string, std::string> links,
    const std::string& conta, const std::string& modelo, std::vector<AnexoDoEnvio> anexos) {
  // The template data need someone to address: a missing person becomes "Cliente" with the target
  // address as contact, and an unnamed one only gets the name.
  if (!pessoa) {
    pessoa.emplace();
    pessoa->set_name("Cliente");
    pessoa->add_contacts()->set_email(endereco);
  } else if (pessoa->name().empty()) {
    pessoa->set_name("Cliente");
  }
  auto dados = std::make_shared<const mensagens::PaymentLinkData>(
      mensagens::BuildPaymentLinkData(ctx, d_.remetente, docs, pessoa, std::move(links)));
  auto montado = msgtemplate::Render(d_.modelos.get(), ctx, mensagens::kCobrancaLinkPagamento,
                                     msgtemplate::Channel::CHANNEL_EMAIL, modelo,
                                     tpl::ToValueOwned(*dados, dados));
  if (!montado.ok()) return montado.status();
  EmailDoEnvio email;
  email.para = endereco;
  email.paraNome = pessoa->name();
  email.assunto = montado->assunto;
  email.conteudo = montado->conteudo;
  // The account chosen in the request wins; otherwise the one that came with the rendered template
  // is used.
  email.integracaoId = conta.empty() ? montado->integracao : conta;
  email.cobranca = true;
  email.anexos = std::move(anexos);
  // Sent as an internal request under the sender's own token, not with the rights of whoever asked
  // for the send.
  auto id = d_.mensagens->SendMail(models::SetInternalRequest(ctx, d_.remetente.token), email);
  if (!id.ok()) {
    LogFalhaDaCobranca("Erro ao enviar email do link de pagamento", {{"email", endereco}},
                       id.status());
    return id.status();
  }
  return *id;
}

void Cobranca::RegistraFalhaAutomatica(const Context& ctx, const ::pedido::Pedido& doc,
                                       ::billing::BillingChannel canal, const std::string& motivo,
                                       const OrigemDisparo& origem) {
  // An empty plan id means a manual send, whose caller learns of the problem from the answer or
  // the log.
  if (origem.PlanoId.empty()) return;
  Desfecho d;
  d.origem = origem;
  d.status = ::billing::BILLING_STATUS_FAILED;
  d.erro = motivo;
  // No message went out, so there is neither a billing id handed out with a link nor a message id.
  // The outcome has no contact either, which leaves the customer's data in the record.
  RegistraEnvio(ctx, "", doc, canal, "", d);
}

void Cobranca::RegistraEnvio(const Context& ctx, const std::string& billing_id,
                             const ::pedido::Pedido& doc, ::billing::BillingChannel canal,
                             const std::string& message_id, const Desfecho& desfecho) {
  // Holds the service only for this call. The background e-mail task goes straight to
  // RegistraEnvioEm with the server it already has, so it needs no live service and cannot become
  // its last owner.
  auto servico = servico_.lock();
  if (!servico) return;
  RegistraEnvioEm(ctx, *servico->PedidoServer, billing_id, doc, canal, message_id, desfecho);
}

void Cobranca::RegistraEnvioEm(const Context& ctx, crud::CrudServer& pedidos,
                               const std::string& billing_id, const ::pedido::Pedido& doc,
                               ::billing::BillingChannel canal, const std::string& message_id,
                               const Desfecho& desfecho) {
  auto registro =
      RegistroDaCobranca(billing_id, doc, canal, message_id, desfecho, Agora(), NovoId());
  if (!registro) return;
  // The message may already be out, so a failed write is only logged. Returning here keeps the
  // counters from counting a charge that has no record.
  if (auto st = d_.registra(ctx, *registro); !st.ok()) {
    log::Error(absl::StrFormat("Erro ao registrar cobranca enviada para pedido %s", doc.id()),
               {log::Err(st)});
    return;
  }
  const OrigemDisparo& o = desfecho.origem;
  // Decides which successes count. With a shared Contados set, a document sent to three contacts
  // leaves three records but raises its counter once; without the set it is raised three times.
  // Receivables are recorded but have no counter raised here.
  if (desfecho.status == ::billing::BILLING_STATUS_FAILED || o.SemContador ||
      (o.Contados && o.Contados->count(doc.id()) > 0) || doc.tipo() == "contareceber") {
    return;
  }
  SomaContadoresEm(ctx, pedidos, doc.id());
  if (o.Contados) o.Contados->insert(doc.id());
}

void Cobranca::SomaContadores(const Context& ctx, const std::string& pedido_id) {
  auto servico = servico_.lock();
  if (!servico) return;
  SomaContadoresEm(ctx, *servico->PedidoServer, pedido_id);
}

void Cobranca::SomaContadoresEm(const Context& ctx, crud::CrudServer& pedidos,
                                const std::string& pedido_id) {
  const absl::Time agora = Agora();
  dao::Crud& store = pedidos.dao();
  // The result must stay alive until the update is done, since it carries the lock. Two sends that
  // both read 4 without it would both write 5, and one of them would be lost.
  auto t = DocumentoTravado::Le(store, ctx, pedido_id);
  if (!t.ok()) {
    log::Error(absl::StrFormat("Erro ao buscar pedido %s para atualizar contadores de cobranca",
                               pedido_id),
               {log::Err(t.status())});
    return;
  }
  // A document that no longer exists is passed over quietly; its charge record stays.
  if (!(*t)->Achado()) return;
  ::pedido::Pedido& doc = (*t)->Doc();
  ::pedido::Billing* b = doc.mutable_billing();
  b->set_billings_count(b->billings_count() + 1);
  types::SetTimestamp(agora, b->mutable_last_billing_date());
  // Uses the context of the locked read, not the caller's ctx, so that the write belongs to the
  // same lock.
  if (auto st = store.Update((*t)->Ctx(), doc, {"billing"}); !st.ok()) {
    log::Error(absl::StrFormat("Erro ao atualizar contadores de cobranca do pedido %s", pedido_id),
               {log::Err(st)});
  }
}

MontaParte ParteDaCobranca(DependenciasDaCobranca d) {
  // Runs once the service exists, which is why the dependencies wait in the closure. They are
  // copied into each Cobranca, so the closure can be called again. The service owns the part, so
  // the sender gets a weak pointer; a strong one would form a cycle and neither would be freed.
  return [d = std::move(d)](std::weak_ptr<Service> servico) {
    auto cobranca = std::make_shared<Cobranca>(d, servico);
    Parte p;
    // Both closures hold the sender, which therefore lives as long as the part or the registered
    // method does.
    p.operacoes = [cobranca](api::MethodTable& table, const std::string& svc) -> absl::Status {
      // The name is joined without a separator, so svc has to bring its own.
      return table.Handle<::pedido::SendPaymentLinkRequest, ::pedido::SendPaymentLinkResponse>(
          svc + "SendPaymentLink",
          [cobranca](Context& ctx, const ::pedido::SendPaymentLinkRequest& r) {
            return cobranca->SendPaymentLink(ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido::cobranca
