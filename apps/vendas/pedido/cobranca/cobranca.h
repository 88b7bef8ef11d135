// Payment-link billing of the cloud edition: the payment links of pending
// sales documents sent to their customers by e-mail, one message per
// address, with the "Já paguei" page of the charge (or by a WhatsApp or SMS
// account, or as WhatsApp Web texts: cobranca_canais.h); every attempt leaves a
// charge record (the billing-record service) and a successful one raises the
// document's own counters (`billing.billingsCount`, `lastBillingDate`) under
// its record lock.
//
//   auto cobranca = std::make_shared<cobranca::Cobranca>(deps, servico);
//   auto r = cobranca->SendPaymentLink(ctx, req);  // sends in the background
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/billing/billing.pb.h"
#include "apps/vendas/billingplan/billingplan.pb.h"
#include "apps/vendas/pedido/cobranca/cobranca_anexos.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "base/tarefas.h"

namespace dv::msgtemplate {
class Service;
}

namespace dv::pedido::cobranca {

inline constexpr char kSemIds[] = "Pelo menos um ID de pedido ou lista de pedidos é obrigatório";
inline constexpr char kNenhumPedidoValido[] =
    "Nenhum pedido válido encontrado para envio de link de pagamento";
inline constexpr char kSemContaDeSms[] = "Escolha a conta de SMS que envia a cobrança";
inline constexpr char kSemServicoDeMensagens[] = "serviço de mensagens não iniciado";
inline constexpr char kSemServicoDeCobrancas[] = "serviço de cobranças não iniciado";
inline constexpr char kSemLinkDePagamento[] = "Documento sem link de pagamento";
inline constexpr char kFalhaNoEnvio[] = "Falha no envio: ";

// Writes one charge record (the billing-record service's Create).
using RegistraCobranca = std::function<absl::Status(const Context&, const ::billing::Billing&)>;
// The short form of a link (the URL shortener).
using Encurtador =
    std::function<absl::StatusOr<std::string>(const Context&, const std::string& link)>;

// Where a send comes from; passed by value through every step and copied
// into each record.
struct OrigemDisparo {
  std::string PlanoId;  // set: an automatic (plan) send
  std::string PlanoNome;
  bool SemContador = false;
  // Documents whose counters this run already raised; shared by the caller
  // across channels, may be null.
  std::shared_ptr<std::set<std::string>> Contados = nullptr;
  std::vector<std::string> Anexos = {};
  std::string ContaId;
  std::string ContaNome;
  // Attach the bank slips of the documents to e-mails.
  bool AnexarBoleto = false;
  // Who receives: the document's customer (0, 1), or its contacts (2: all
  // of them, 3: those marked to receive charges).
  ::billingplan::Destinatario Destinatario = ::billingplan::DESTINATARIO_UNSPECIFIED;
};

// The outcome of one attempt for one document.
struct Desfecho {
  std::optional<::person::Person> pessoa = std::nullopt;
  std::string contato = {};  // the address or number messaged
  OrigemDisparo origem = {};
  ::billing::BillingStatus status = ::billing::BILLING_STATUS_SENT;
  std::string erro = {};  // empty on success
};

struct DependenciasDaCobranca {
  mensagens::Remetente remetente = {};
  // The company's message templates; none: every e-mail fails its render.
  std::shared_ptr<const msgtemplate::Service> modelos = nullptr;
  // None: a send is refused with kSemServicoDeMensagens.
  std::shared_ptr<MensagensClient> mensagens = nullptr;
  // None: a send is refused with kSemServicoDeCobrancas.
  RegistraCobranca registra = nullptr;
  // None, or failing: the SMS carries the long "Já paguei" link.
  Encurtador encurta = nullptr;
  std::function<absl::Time()> agora = nullptr;
  std::function<std::string()> novoId = nullptr;
  // The process's background tasks, joined at its shutdown before the
  // stores close; none: the sender keeps its own.
  std::shared_ptr<TarefasEmFundo> tarefas = nullptr;
  // The attachments of e-mails (see cobranca_anexos.h); a missing piece
  // fails the groups that need it.
  CheckoutBoleto checkoutBoleto = nullptr;
  BaixaPdfBoleto baixaPdfBoleto = nullptr;
  ImprimeNoLayout imprime = nullptr;
  GeraPdfDoLayout geraPdf = nullptr;
};

// The charge record of one attempt (the document's customer as contact, the
// outcome's contact replacing its e-mail or phone); nullopt for a document
// without id.
std::optional<::billing::Billing> RegistroDaCobranca(const std::string& billing_id,
                                                     const ::pedido::Pedido& doc,
                                                     ::billing::BillingChannel canal,
                                                     const std::string& message_id,
                                                     const Desfecho& desfecho, absl::Time agora,
                                                     const std::string& history_id);
// The origin type of a document kind (lower-cased, not trimmed).
::billing::BillingOriginType OrigemDoTipo(std::string_view tipo);
// The contract's due date, else a receivable's `previsaoEntrega`; nullopt
// when neither is a valid timestamp.
std::optional<google::protobuf::Timestamp> VencimentoDoDocumento(const ::pedido::Pedido& doc);

class Cobranca {
 public:
  Cobranca(DependenciasDaCobranca d, std::weak_ptr<Service> servico);
  // Waits for the sends still running in the background.
  ~Cobranca();
  Cobranca(const Cobranca&) = delete;
  Cobranca& operator=(const Cobranca&) = delete;

  // POST /api/pedidos/send-payment-link: chooses and checks now, sends in
  // the background.
  absl::StatusOr<::pedido::SendPaymentLinkResponse> SendPaymentLink(
      const Context& ctx, const ::pedido::SendPaymentLinkRequest& req);

  // With espera the whole send runs before the return and `pedidos` lists
  // each document once per message that went out; without it `pedidos`
  // lists every chosen document. An error means nothing was sent.
  absl::StatusOr<::pedido::SendPaymentLinkResponse> EnviaLinkDePagamento(
      const Context& ctx, const ::pedido::SendPaymentLinkRequest& req, bool espera,
      OrigemDisparo origem);

  // The record of an attempt, then the counters of a counted success.
  void RegistraEnvio(const Context& ctx, const std::string& billing_id, const ::pedido::Pedido& doc,
                     ::billing::BillingChannel canal, const std::string& message_id,
                     const Desfecho& desfecho);
  // A failure record of a plan send (manual sends leave none).
  void RegistraFalhaAutomatica(const Context& ctx, const ::pedido::Pedido& doc,
                               ::billing::BillingChannel canal, const std::string& motivo,
                               const OrigemDisparo& origem);
  // +1 on `billing.billingsCount` and now as `lastBillingDate`, read and
  // written under the document's record lock, only `billing` written.
  void SomaContadores(const Context& ctx, const std::string& pedido_id);

  // The channels of chosen documents (cobranca_canais.cpp), each with the
  // contract of EnviaLinkDePagamento: through a WhatsApp sending account
  // (a plan send keeps to the account's daily cap, longest waiting first),
  // through an SMS account (one message and charge per document and
  // number, the "Já paguei" link shortened), and the WhatsApp Web texts the
  // user's own app sends (`whatsappWeb`, one per distinct number).
  absl::StatusOr<::pedido::SendPaymentLinkResponse> EnviaPorWhatsApp(
      const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
      std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem);
  absl::StatusOr<::pedido::SendPaymentLinkResponse> EnviaPorSms(
      const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
      std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem);
  absl::StatusOr<::pedido::SendPaymentLinkResponse> EnviaPeloWhatsAppWeb(
      const Context& ctx, const ::pedido::SendPaymentLinkRequest& req,
      std::vector<::pedido::Pedido> docs, bool espera, OrigemDisparo origem);

 private:
  // What a send writes through, taken while the service is held.
  struct AlvoDoEnvio {
    std::shared_ptr<crud::CrudServer> pedidos;
    std::string base;  // the front end's address; empty: no "Já paguei" links
    FontesDosBoletos boletos;
  };
  AlvoDoEnvio Alvo(const Service& s) const;
  void RegistraEnvioEm(const Context& ctx, crud::CrudServer& pedidos, const std::string& billing_id,
                       const ::pedido::Pedido& doc, ::billing::BillingChannel canal,
                       const std::string& message_id, const Desfecho& desfecho);
  void SomaContadoresEm(const Context& ctx, crud::CrudServer& pedidos,
                        const std::string& pedido_id);
  struct Grupo {
    std::string endereco;
    std::optional<::person::Person> pessoa;
    std::vector<::pedido::Pedido> docs;
  };
  // One message per address group; the documents sent, once per message.
  std::vector<::pedido::Pedido> EnviaEmails(const Context& ctx, const AlvoDoEnvio& alvo,
                                            std::vector<Grupo> grupos,
                                            const ::pedido::SendPaymentLinkRequest& req,
                                            const OrigemDisparo& origem);
  absl::StatusOr<std::string> EnviaEmail(
      const Context& ctx, const std::vector<::pedido::Pedido>& docs, const std::string& endereco,
      std::optional<::person::Person> pessoa, std::map<std::string, std::string> links,
      const std::string& conta, const std::string& modelo, std::vector<AnexoDoEnvio> anexos);
  // A group's attachments: the layouts' prints, then its slips.
  absl::StatusOr<std::vector<AnexoDoEnvio>> AnexosDoGrupo(
      const Context& ctx, const AlvoDoEnvio& alvo, const std::vector<::pedido::Pedido>& docs,
      const OrigemDisparo& origem, const absl::StatusOr<std::set<std::string>>& metodos);
  // The people of ids (one read, none without a person client).
  absl::StatusOr<std::map<std::string, ::person::Person>> LePessoas(
      const Context& ctx, Service& s, const std::set<std::string>& ids);
  // Billing id and "Já paguei" link of each document, by document id.
  struct LinksDaCobranca {
    std::map<std::string, std::string> ids, links;
  };
  LinksDaCobranca Links(const Context& ctx, const AlvoDoEnvio& alvo,
                        const std::vector<::pedido::Pedido>& docs) const;
  // What the WhatsApp worker sends (cobranca_canais.cpp).
  struct LoteDoWhatsApp;
  std::vector<::pedido::Pedido> EnviaWhatsApps(const Context& ctx, const AlvoDoEnvio& alvo,
                                               const LoteDoWhatsApp& lote,
                                               const ::pedido::SendPaymentLinkRequest& req,
                                               const OrigemDisparo& origem);
  struct SmsDoDocumento;
  std::vector<::pedido::Pedido> EnviaSmss(const Context& ctx, const AlvoDoEnvio& alvo,
                                          const std::vector<SmsDoDocumento>& envios,
                                          const ::pedido::SendPaymentLinkRequest& req,
                                          const OrigemDisparo& origem);
  void EmSegundoPlano(std::function<void()> tarefa);
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  std::string NovoId() const;

  DependenciasDaCobranca d_;
  std::weak_ptr<Service> servico_;
  // The process's background tasks when given, else the sender's own; the
  // destructor waits for them (they use this object).
  std::shared_ptr<TarefasEmFundo> tarefas_;
};

// The part that serves SendPaymentLink on the sales service.
MontaParte ParteDaCobranca(DependenciasDaCobranca d);

}  // namespace dv::pedido::cobranca
