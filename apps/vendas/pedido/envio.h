// Sending a document to its customer by e-mail and WhatsApp: the document
// itself (its print as a PDF and a public link) or a notice (ready, new
// date, stage) with its tracking link. The links, the print, the message
// templates and the messaging service are the clients below; the terminal
// has none of them and refuses once the request's checks have passed.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/context.h"

namespace dv::pedido {

class Service;

inline constexpr char kEnvioSoNaNuvem[] = "Envio por e-mail ou WhatsApp disponível apenas na nuvem";
inline constexpr char kSemEnderecoPublico[] = "endereço público do sistema não configurado";
inline constexpr char kSemEncurtador[] = "o encurtador de links não está configurado";
inline constexpr char kSemImpressao[] = "a impressão de documentos não está disponível neste caixa";
inline constexpr char kSemModelosDeMensagem[] = "modelos de mensagem não inicializados";
inline constexpr char kSemSms[] = "o envio por SMS não está disponível neste serviço";
inline constexpr char kSemMensagens[] = "o serviço de mensagens não está disponível neste caixa";

// A document's public addresses and the link shortener.
class LinksDoDocumento {
 public:
  virtual ~LinksDoDocumento() = default;
  // The tracking page; empty without a public address.
  virtual std::string Acompanhamento(const std::string& org_id, const ::pedido::Pedido& doc) = 0;
  // The signed link to the document itself, valid to the end of the day 30
  // days after the later of agora and the document's validity.
  virtual absl::StatusOr<std::string> DocumentoEnviado(const Context& ctx,
                                                       const std::string& org_id,
                                                       const ::pedido::Pedido& doc,
                                                       absl::Time agora) = 0;
  virtual absl::StatusOr<std::string> Encurta(const Context& ctx, const std::string& url) = 0;
};

// No public address: no tracking link, no document link, nothing shortened.
class SemLinks : public LinksDoDocumento {
 public:
  std::string Acompanhamento(const std::string&, const ::pedido::Pedido&) override { return ""; }
  absl::StatusOr<std::string> DocumentoEnviado(const Context&, const std::string&,
                                               const ::pedido::Pedido&, absl::Time) override {
    return absl::FailedPreconditionError(kSemEnderecoPublico);
  }
  absl::StatusOr<std::string> Encurta(const Context&, const std::string&) override {
    return absl::FailedPreconditionError(kSemEncurtador);
  }
};

// The document's print and its conversion to PDF.
class ImpressaoDoPedido {
 public:
  virtual ~ImpressaoDoPedido() = default;
  // The print's data (the document alone, composition and measures shown,
  // with its QR-code link block).
  virtual absl::StatusOr<std::string> Imprime(const Context& ctx, const ::pedido::Pedido& doc) = 0;
  virtual absl::StatusOr<std::string> GeraPdf(const Context& ctx, const std::string& relatorio,
                                              const std::string& dados) = 0;
};

class SemImpressao : public ImpressaoDoPedido {
 public:
  absl::StatusOr<std::string> Imprime(const Context&, const ::pedido::Pedido&) override {
    return absl::FailedPreconditionError(kSemImpressao);
  }
  absl::StatusOr<std::string> GeraPdf(const Context&, const std::string&,
                                      const std::string&) override {
    return absl::FailedPreconditionError(kSemImpressao);
  }
};

enum class CanalDeMensagem { kEmail, kWhatsApp, kSms };

struct MensagemRenderizada {
  std::string assunto = {};
  std::string conteudo = {};
  std::string integracaoId = {};  // the template's
};

// An approved template of the official WhatsApp platform with a message's
// data: the only thing an official account sends to start a conversation.
struct MensagemOficial {
  std::string nome = {};
  std::string idioma = {};
  std::vector<std::string> parametros = {};
  std::vector<std::string> parametrosDosBotoes = {};  // per button; empty for a fixed one
};

inline constexpr char kModeloOficialNaoCriado[] =
    "A conta oficial do WhatsApp só envia modelo aprovado pela Meta. O modelo '%s' não foi criado "
    "nesta conta: crie e envie para aprovação em Modelos de Mensagem";

// The send type of the repurchase reminder.
inline constexpr char kEnvioDaRecompra[] = "vendas.pedido.recompra";

// The keys of the data a sending hands its templates: the document (as its
// JSON), the recipient's name as the request gave it (may be empty), the
// link sent and the full link it was shortened from, on which a quote's
// answer links are made. The templates' message data are built from them.
inline constexpr char kDadoPedido[] = "Pedido";
inline constexpr char kDadoClienteNome[] = "ClienteNome";
inline constexpr char kDadoLink[] = "Link";
inline constexpr char kDadoLinkCompleto[] = "LinkCompleto";

// The organisation's message templates: the given template, else the
// default one of the key and channel, rendered with the data.
class ModelosDeMensagem {
 public:
  virtual ~ModelosDeMensagem() = default;
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<MensagemRenderizada> Render(const Context& ctx, const std::string& chave,
                                                     CanalDeMensagem canal,
                                                     const std::string& template_id,
                                                     const nlohmann::json& dados) = 0;
  // The repurchase reminder ("vendas.pedido.recompra") of the lines named
  // itens of a sale. By default its data are the customer, the items and the
  // number alone; the cloud adds the sale and its sender.
  virtual absl::StatusOr<MensagemRenderizada> RenderRecompra(const Context& ctx,
                                                             CanalDeMensagem canal,
                                                             const std::string& template_id,
                                                             const ::pedido::Pedido& venda,
                                                             const std::vector<std::string>& itens);
  // The sending account of the company's default template of the key and
  // channel; empty when it names none. By default kSemModelosDeMensagem.
  virtual absl::StatusOr<std::string> ContaDoModelo(const Context& ctx, const std::string& chave,
                                                    CanalDeMensagem canal);
  // The repurchase reminder as the official WhatsApp template (the given
  // one, else the company's default) approved under the account conta;
  // FAILED_PRECONDITION kModeloOficialNaoCriado, with the template's name,
  // when it was created under another account or none. By default
  // kSemModelosDeMensagem.
  virtual absl::StatusOr<MensagemOficial> RenderRecompraOficial(
      const Context& ctx, const std::string& template_id, const std::string& conta,
      const ::pedido::Pedido& venda, const std::vector<std::string>& itens);
};

class SemModelosDeMensagem : public ModelosDeMensagem {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<MensagemRenderizada> Render(const Context&, const std::string&, CanalDeMensagem,
                                             const std::string&, const nlohmann::json&) override {
    return absl::InternalError(kSemModelosDeMensagem);
  }
};

struct AnexoDoEnvio {
  std::string nome = {};
  std::string formato = {};
  std::string dados = {};
  int64_t tamanho = 0;
};

struct EmailDoEnvio {
  std::string para = {};
  std::string paraNome = {};
  std::string assunto = {};
  std::string conteudo = {};
  std::vector<AnexoDoEnvio> anexos = {};
  std::string integracaoId = {};
  // A payment-link charge: the messaging service files it as billing.
  bool cobranca = false;
};

struct WhatsAppDoEnvio {
  std::string para = {};
  std::string conteudo = {};
  std::string integracaoId = {};
  // Set (a name) for an official account: the template goes instead of text.
  MensagemOficial oficial = {};
  bool fila = false;      // through the provider's paced send queue
  bool cobranca = false;  // a payment-link charge, filed as billing
};

// A WhatsApp message handed to the service: its id, and whether it waits
// in the account's send queue.
struct WhatsAppEnviado {
  std::string id = {};
  bool naFila = false;
};

// A WhatsApp sending account; an official one (the platform's cloud API)
// sends only the templates approved for it.
struct ContaDeWhatsApp {
  std::string id = {};
  bool oficial = false;
  std::string nome = {};
  // Messages a day: 0 (none) for an official account, else its own or 300.
  int64_t limiteDiario = 0;
};

struct SmsDoEnvio {
  std::string para = {};
  std::string conteudo = {};
  std::string integracaoId = {};
  bool cobranca = false;  // a payment-link charge, filed as billing
};

// The messaging service; each send answers the id of its first message.
// A refusal of the message itself is an invalid-argument or
// failed-precondition status.
class MensagensClient {
 public:
  virtual ~MensagensClient() = default;
  virtual bool Disponivel() const { return true; }
  virtual absl::StatusOr<std::string> SendMail(const Context& ctx, const EmailDoEnvio& email) = 0;
  virtual absl::StatusOr<std::string> SendWhatsApp(const Context& ctx,
                                                   const WhatsAppDoEnvio& mensagem) = 0;
  // By default no SMS goes out (kSemSms).
  virtual absl::StatusOr<std::string> SendSms(const Context& ctx, const SmsDoEnvio& sms);
  // SendWhatsApp with the queue state of the message; by default never
  // queued.
  virtual absl::StatusOr<WhatsAppEnviado> SendWhatsAppNaFila(const Context& ctx,
                                                             const WhatsAppDoEnvio& mensagem);
  // Messages the account sent today (the service's daily counter); 0 when
  // it cannot count, as by default.
  virtual int64_t EnviadasHojeNoWhatsApp(const Context& ctx, const std::string& integracao_id);
  // The WhatsApp account a send goes through: the one of integracao_id,
  // else the company's default.
  virtual absl::StatusOr<ContaDeWhatsApp> ContaWhatsAppDoEnvio(
      const Context& ctx, const std::string& integracao_id) = 0;
};

class SemMensagens : public MensagensClient {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<std::string> SendMail(const Context&, const EmailDoEnvio&) override {
    return absl::InternalError(kSemMensagens);
  }
  absl::StatusOr<std::string> SendWhatsApp(const Context&, const WhatsAppDoEnvio&) override {
    return absl::InternalError(kSemMensagens);
  }
  absl::StatusOr<ContaDeWhatsApp> ContaWhatsAppDoEnvio(const Context&,
                                                       const std::string&) override {
    return absl::InternalError(kSemMensagens);
  }
};

// What sending needs; an absent one is the null object above.
struct ClientesDoEnvio {
  std::shared_ptr<LinksDoDocumento> links = nullptr;
  std::shared_ptr<ImpressaoDoPedido> impressao = nullptr;
  std::shared_ptr<ModelosDeMensagem> modelos = nullptr;
  std::shared_ptr<MensagensClient> mensagens = nullptr;
};

// One channel that went out (or a WhatsApp text handed to the screen).
struct DetalheEnvio {
  std::string canal = {};  // "email", "whatsapp"
  std::string destino = {};
  std::string integracaoId = {};
  std::string mensagemId = {};
  std::string userId = {};
  std::string userName = {};
  std::string tipo = {};  // the notice kind; empty for the document itself
};

// The event's details, keys in the record's order.
std::string DetalheEnvioJson(const DetalheEnvio& d);
// "Enviado ao cliente por e-mail (ana@x.com)", "Aviso de novo prazo enviado
// ao cliente por WhatsApp (5585…)".
std::string DescricaoEnvio(const DetalheEnvio& d);
// A number of at most 11 characters that does not begin with "55" gets it
// in front; nothing else is checked or cleaned.
std::string NumeroDoWhatsApp(std::string numero);

absl::StatusOr<::pedido::SendByEmailResponse> SendByEmail(Service& s, const Context& ctx,
                                                          const ::pedido::SendByEmailRequest& req);

// One sent-to-customer event per record on the document, under its lock; a
// quote then waits for its answer (`lembreteCliente`, an open answer
// cleared) and moves from no stage or "AGUARDANDO_ENVIO" to "ENVIADO". A
// failure is only logged.
void RegistraEnvioAoCliente(Service& s, const Context& ctx, const std::string& pedido_id,
                            const std::vector<DetalheEnvio>& envios);

}  // namespace dv::pedido
