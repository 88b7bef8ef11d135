// Quote reminders of the cloud edition: the job that warns sellers of open
// quotes near or past their validity and reminds the customers once per
// moment ("antes", "vencido") and validity date, and the reminder a user
// sends by hand (SendReminder of the quotes' API). Each reminder goes to the
// destinations the quote was sent to (else the customer's e-mail, else the
// phone on WhatsApp) with the signed link of the document, and leaves a
// type-10 entry in the quote's history.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/message/modelos.h"
#include "apps/notification/catalogo.h"
#include "apps/org/org.pb.h"
#include "apps/user/user.pb.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "base/context.h"

namespace dv::message {
class Service;
}

namespace dv::pedido {
class Service;
}

namespace dv::pedido::lembretes {

inline constexpr char kSemLinkDoDocumento[] = "gerador de links de documento não iniciado";
inline constexpr char kSemServicoDePedidos[] = "serviço de pedidos não iniciado";
inline constexpr char kMomentoAntes[] = "antes";
inline constexpr char kMomentoVencido[] = "vencido";

// The signed public link of a document, valid until expiraEm; the
// organisation is the context's.
using GeraLinkDoDocumento = std::function<absl::StatusOr<std::string>(
    const Context&, const std::string& pedidoId, absl::Time expiraEm)>;

// A seller's notice about a quote's validity, published at most once per
// quote, title and body.
struct AvisoDeValidade {
  std::string orgId;
  std::string pedidoId;
  std::string titulo;
  std::string corpo;
};
using AvisaVendedor = std::function<void(const Context&, const AvisoDeValidade&)>;
// The seller's notice as the notification service takes it: "Ver orçamentos"
// on the quotes' screen, about the quote, published in its company.
notification::Input NotificacaoDoAviso(const AvisoDeValidade& aviso);

struct DependenciasDosLembretes {
  // The sales documents (store, company configuration, internal token).
  std::shared_ptr<Service> servico = nullptr;
  mensagens::Remetente remetente = {};
  // The company's message templates; none: every channel fails.
  std::shared_ptr<const msgtemplate::Service> modelos = nullptr;
  std::shared_ptr<MensagensClient> mensagens = nullptr;
  GeraLinkDoDocumento linkDoDocumento = nullptr;
  // None: the notices are logged and dropped.
  AvisaVendedor avisaVendedor = nullptr;
  // Whether customers may be messaged now; none: the shop's send window.
  std::function<bool()> envioPermitidoAgora = nullptr;
  // The company record of a reminder; none: the context's organisation.
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> empresa =
      nullptr;
  std::function<absl::Time()> agora = nullptr;
};

// One destination of a reminder (a type-8 entry's details).
struct Destino {
  std::string canal;  // "email", "whatsapp", "sms"
  std::string destino;
  std::string integracaoId;
};

// One channel that failed.
struct FalhaDoLembrete {
  std::string canal;
  absl::Status erro;
  // "e-mail: <message>", "WhatsApp: <message>".
  std::string String() const;
};

// The templates a run resolved, by organisation, send type and channel;
// failures are not kept.
class ModelosDoLembrete {
 public:
  explicit ModelosDoLembrete(const msgtemplate::Service* modelos) : modelos_(modelos) {}
  absl::StatusOr<msgtemplate::tplpb::MessageTemplate> Modelo(const Context& ctx,
                                                             const std::string& org_id,
                                                             const std::string& chave,
                                                             msgtemplate::Channel canal);

 private:
  const msgtemplate::Service* modelos_;
  std::map<std::string, msgtemplate::tplpb::MessageTemplate> cache_;
};

// The destinations the quote was sent to (type-8 entries): the latest one of
// each channel, in the order the channels first appear.
std::vector<Destino> EnviosAoCliente(const ::pedido::Pedido& doc);
// Those, else the customer's valid e-mail, else a phone of 10 digits or more
// on WhatsApp; empty when none.
std::vector<Destino> DestinosDoLembrete(const ::pedido::Pedido& doc);
// "antes" while the validity day has not passed (business zone), else
// "vencido".
std::string MomentoDoLembrete(const ::pedido::Pedido& doc, absl::Time agora);
// The validity as yyyy-mm-dd in the business zone.
std::string ValidadeDoLembrete(const ::pedido::Pedido& doc);
// Whether the job may remind the customer: asked for (lembreteCliente), not
// answered (stage "APROVADO"/"RECUSADO") and not yet reminded at this moment
// of this validity.
bool PrecisaLembrarCliente(const ::pedido::Pedido& doc, std::string_view momento,
                           std::string_view validade);
// An open quote with a validity at most dias days ahead (or past).
bool PropostaPrecisaFollowUp(const ::pedido::Pedido& doc, absl::Time agora, int32_t dias);
// "Lembrete de validade enviado ao cliente por e-mail e WhatsApp".
std::string DescricaoLembrete(std::string_view momento, const std::vector<std::string>& canais);
// "Orçamento nº 12 vence em 17/10/2026" / "… venceu em …".
std::string TituloAvisoValidade(const ::pedido::Pedido& doc, absl::Time agora);
// "Ana Souza · R$ 4.350,00".
std::string CorpoAvisoValidade(const ::pedido::Pedido& doc);
// The end (23:59:59) of the 30th day after the later of agora and the
// validity, in the business zone: when the sent link stops opening.
absl::Time ExpiracaoDoLinkEnviado(const ::pedido::Pedido& doc, absl::Time agora);

// An official WhatsApp template for the account conta: refused
// (kModeloOficialNaoCriado) unless it was approved under that account, then
// rendered with the data.
absl::StatusOr<MensagemOficial> MensagemOficialDaConta(const msgtemplate::tplpb::MessageTemplate& t,
                                                       const std::string& conta,
                                                       const tpl::Value& dados);

// The WhatsApp account of a send through the messaging service: the one of
// the id (a missing one refused), else the company's default; official when
// it is of the platform's cloud API.
absl::StatusOr<ContaDeWhatsApp> ContaWhatsAppDoEnvio(const message::Service* s, const Context& ctx,
                                                     const std::string& id);

// The company's templates as the sales documents' sendings render them in
// the cloud: the document's own sendings with the company's data (the
// catalogue's rendering), the repurchase reminder with its full message data.
class ModelosDaNuvem final : public ModelosDeMensagem {
 public:
  ModelosDaNuvem(std::shared_ptr<const msgtemplate::Service> modelos,
                 mensagens::Remetente remetente)
      : modelos_(std::move(modelos)),
        remetente_(remetente),
        documento_([m = modelos_.get()]() -> const msgtemplate::Service* { return m; },
                   std::move(remetente)) {}

  absl::StatusOr<MensagemRenderizada> Render(const Context& ctx, const std::string& chave,
                                             CanalDeMensagem canal, const std::string& template_id,
                                             const nlohmann::json& dados) override;
  absl::StatusOr<MensagemRenderizada> RenderRecompra(
      const Context& ctx, CanalDeMensagem canal, const std::string& template_id,
      const ::pedido::Pedido& venda, const std::vector<std::string>& itens) override;
  absl::StatusOr<std::string> ContaDoModelo(const Context& ctx, const std::string& chave,
                                            CanalDeMensagem canal) override;
  absl::StatusOr<MensagemOficial> RenderRecompraOficial(
      const Context& ctx, const std::string& template_id, const std::string& conta,
      const ::pedido::Pedido& venda, const std::vector<std::string>& itens) override;

 private:
  absl::StatusOr<MensagemRenderizada> Monta(const Context& ctx, const std::string& chave,
                                            CanalDeMensagem canal, const std::string& template_id,
                                            const tpl::Value& dados) const;

  std::shared_ptr<const msgtemplate::Service> modelos_;
  mensagens::Remetente remetente_;
  mensagens::ModelosDoCatalogo documento_;
};

class Lembretes {
 public:
  explicit Lembretes(DependenciasDosLembretes d);

  // The job "vendas_orcamento_follow_up".
  absl::Status AvisaOrcamentosVencendo(const Context& ctx);

  // POST /api/quotes/{id}/send-reminder.
  absl::StatusOr<::pedido::SendReminderResponse> SendReminder(
      const Context& ctx, const ::pedido::SendReminderRequest& req);

  struct Resultado {
    std::optional<::pedido::PedidoEvent> evento;
    std::vector<FalhaDoLembrete> falhas;
  };
  // Sends the reminder of a quote to each destination and, when one went
  // out, records it; user may be empty (the job).
  absl::StatusOr<Resultado> EnviaLembreteDoOrcamento(const Context& ctx, const std::string& org_id,
                                                     const ::pedido::Pedido& orcamento,
                                                     absl::Time agora, ModelosDoLembrete& cache,
                                                     const ::user::User& usuario);

  // One templated message (send type chave) to destino ("email" or
  // "whatsapp"); the sent message's id.
  absl::StatusOr<std::string> EnviaLembrete(const Context& ctx, const std::string& org_id,
                                            const std::string& chave, ModelosDoLembrete& cache,
                                            const Destino& destino,
                                            const ::pedido::Pedido& orcamento,
                                            const tpl::Value& dados);
  // The company's templates (may be null), for a cache of one's own.
  const msgtemplate::Service* Modelos() const { return d_.modelos.get(); }

 private:
  bool LembraCliente(const Context& ctx, const std::string& org_id,
                     const ::pedido::Pedido& orcamento, absl::Time agora, ModelosDoLembrete& cache);
  absl::Time Agora() const;

  DependenciasDosLembretes d_;
};

}  // namespace dv::pedido::lembretes
