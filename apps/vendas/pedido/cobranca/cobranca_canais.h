// The recipients of a charge and the helpers of its WhatsApp and SMS
// channels: the contacts of the contacts modes, the numbers in WhatsApp
// form, the order of a capped WhatsApp queue and the short "Já paguei" link
// of an SMS. The channels themselves are methods of cobranca::Cobranca.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/billingplan/billingplan.pb.h"
#include "apps/vendas/pedido/cobranca/cobranca.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"
#include "base/log.h"

namespace dv::pedido::cobranca {

inline constexpr char kSemTelefoneCadastrado[] = "Cliente sem telefone cadastrado";
inline constexpr char kNenhumTelefoneParaSms[] =
    "Nenhum cliente da cobrança tem telefone cadastrado para o SMS";
inline constexpr char kFalhaNosContatos[] =
    "falha ao buscar os contatos dos clientes da cobrança: ";
inline constexpr char kFalhaNosClientes[] = "falha ao buscar os clientes da cobrança: ";
inline constexpr char kModeloOficialDaCobrancaNaoCriado[] =
    "A conta oficial do WhatsApp só envia modelo aprovado pela Meta. O modelo '%s' de cobrança não "
    "foi criado nesta conta: crie e envie para aprovação em Modelos de Mensagem";
// The sending account's name on WhatsApp Web records: the user's own app.
inline constexpr char kContaDoWhatsAppWeb[] = "WhatsApp Web (aplicativo do usuário)";
// Messages a day of an account that sets none (plan sends only).
inline constexpr int64_t kTetoDiarioPadrao = 300;

// The recipient made from the document's customer (named "Cliente" when
// nameless).
::person::Person PessoaDoCliente(const ::pedido::Pedido& doc);

// A failed message of a charge: a refusal of the message (invalid argument,
// failed precondition) is a warning, anything else an error; the error goes
// under "error".
void LogFalhaDaCobranca(std::string_view texto, log::Fields campos, const absl::Status& erro);

// Modes 2 and 3 take the recipients from the customer's contacts.
bool ModoContatos(::billingplan::Destinatario d);

// The contacts a charge goes to: in mode 3 the person's contacts marked to
// receive charges (none without a person); otherwise a first contact with
// the document's own e-mail and phone, then every contact of the person.
std::vector<::person::Contact> ContatosDoPlano(const ::pedido::Pedido& doc,
                                               const ::person::Person* pessoa,
                                               ::billingplan::Destinatario d);
// Their e-mails trimmed and lower-cased, empty ones dropped, each once.
std::vector<std::string> EmailsDosContatos(const std::vector<::person::Contact>& contatos);
// Why a document had no recipient: "Cliente sem <palavra> cadastrado", or in
// mode 3 "Cliente sem contato com <palavra> marcado para receber cobrança".
std::string MotivoSemContato(::billingplan::Destinatario d, std::string_view palavra);

// The customer's number in WhatsApp form: the document's phone, else the
// first contact of the person with digits in its phone; empty when none.
std::string TelefoneWhatsApp(const ::pedido::Pedido& doc, const ::person::Person* pessoa);
// The numbers a charge goes to: in the contacts modes each contact's phone
// in WhatsApp form, each once; otherwise TelefoneWhatsApp, when any.
std::vector<std::string> TelefonesDaCobranca(const ::pedido::Pedido& doc,
                                             const ::person::Person* pessoa,
                                             ::billingplan::Destinatario d);

// Longest waiting first (stable): the earlier `billing.lastBillingDate`
// (never billed: 1970), then the earlier `ReferenciaDoDocumento` (none: 1970).
void OrdenaPorEspera(std::vector<::pedido::Pedido>& docs);

// The short form of a link; the link itself when empty, without a
// shortener, or when shortening fails (logged).
std::string LinkCurto(const Context& ctx, const Encurtador& encurta, const std::string& link);

}  // namespace dv::pedido::cobranca
