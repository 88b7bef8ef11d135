// The WhatsApp account driven through the outside HTTP gateway (a number
// connected by QR code): every operation is one request, a few two to four,
// to the gateway server hosting the account's instance, with the instance's
// token in header "Token" and JSON both ways.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "integrations/whatsapp/provider.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::waprov {

// Each exchange with the gateway, reading included.
inline constexpr absl::Duration kTempoDoGateway = absl::Seconds(60);
// The most of an answer the gateway provider reads.
inline constexpr size_t kRespostaMaximaDoGateway = size_t{8} << 20;
// The excerpt of a refused answer in its error.
inline constexpr size_t kTrechoDaRecusa = 300;

// Neither the account nor the deployment names the gateway's server.
inline constexpr char kSemServidorDoGateway[] =
    "a conexão de WhatsApp não tem o endereço do servidor do gateway; informe o server_url da "
    "conta ou configure apps.whatsapp.uazapi_server_url";

// A request body in the order its members are written.
using CorpoJson = nlohmann::ordered_json;

// The wire form of a body record: members in field order, opt keys left
// out when empty, fields the gateway never sees not written.
#define DV_WHATSAPP_CORPOS(X)      \
  X(ConnectRequest)                \
  X(PrivacySettings)               \
  X(ProxyConfig)                   \
  X(SendTextRequest)               \
  X(SendMediaRequest)              \
  X(SendMenuRequest)               \
  X(SendContactRequest)            \
  X(SendLocationRequest)           \
  X(SendLocationButtonRequest)     \
  X(SendPixButtonRequest)          \
  X(RequestPaymentRequest)         \
  X(SendStoryRequest)              \
  X(ChatPresenceRequest)           \
  X(ReactRequest)                  \
  X(PinMessageRequest)             \
  X(DownloadMessageRequest)        \
  X(FindMessagesRequest)           \
  X(HistorySyncRequest)            \
  X(FindChatsRequest)              \
  X(DeleteChatRequest)             \
  X(ChatLabelsRequest)             \
  X(ListContactsRequest)           \
  X(EditLabelRequest)              \
  X(GroupInfoRequest)              \
  X(ListGroupsRequest)             \
  X(NewsletterRef)                 \
  X(CreateNewsletterRequest)       \
  X(SearchNewslettersRequest)      \
  X(NewsletterMessagesRequest)     \
  X(NewsletterUpdatesRequest)      \
  X(EditNewsletterMessageRequest)  \
  X(ReactNewsletterMessageRequest) \
  X(SetWebhookRequest)             \
  X(SenderSimpleRequest)           \
  X(SenderAdvancedRequest)         \
  X(ListSenderMessagesRequest)     \
  X(EditQuickReplyRequest)         \
  X(UpdateBusinessProfileRequest)

#define DV_WA_CORPO(T) CorpoJson Wire(const T& r);
DV_WHATSAPP_CORPOS(DV_WA_CORPO)
DV_WA_CORPO(SendCarouselRequest)  // its cards and their buttons nested
#undef DV_WA_CORPO

// The value's members as the wire writes them, with every entry of `extra`
// laid over them (an entry replaces a member of its name).
CorpoJson FlattenMap(const CorpoJson& valor, const Object& extra);

// A list answer: the array of objects itself, or the array under `chave` of
// an object (none there: empty). Errors "resposta de lista inválida: …" and
// "resposta de lista inválida em \"chave\": …".
absl::StatusOr<Objects> ParseListPayload(std::string_view bruto, std::string_view chave);

// The gateway's transport: the server's base address (blanks and trailing
// "/" removed; empty: the default server) and the client of every call.
class UazapiHTTP {
 public:
  UazapiHTTP(std::shared_ptr<const requests::Client> cliente, std::string_view servidor,
             std::string_view padrao);

  // One exchange: METHOD base+path with `cabecalhos` after Accept (and
  // Content-Type when a body goes). On 2xx a non-empty answer lands in
  // *resposta (when given); 501 wraps ErrUnsupported; any other status
  // fails with up to 300 bytes of the answer. No server at all:
  // FAILED_PRECONDITION kSemServidorDoGateway, no request.
  absl::Status Do(const Context& ctx, std::string_view metodo, const std::string& caminho,
                  const requests::Headers& cabecalhos, const CorpoJson* corpo,
                  std::string* resposta) const;

  const std::string& servidor() const { return servidor_; }

 private:
  std::shared_ptr<const requests::Client> cliente_;
  std::string servidor_;
};

// The provider of kind 86. Holds only what construction gave it.
class UazapiProvider final : public Unimplemented {
 public:
  // cliente: guarded, 60 s, answers bounded; padrao: the default server
  // (apps.whatsapp.uazapi_server_url).
  UazapiProvider(std::shared_ptr<const requests::Client> cliente, std::string_view servidor,
                 std::string_view padrao, std::string_view token);

  const UazapiHTTP& http() const { return http_; }

#define DV_WA_R(Op, Res, ...) \
  absl::StatusOr<Res> Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) override;
#define DV_WA_S(Op, ...) absl::Status Op(const Context& ctx __VA_OPT__(, ) __VA_ARGS__) override;
  DV_WHATSAPP_OPERACOES(DV_WA_R, DV_WA_S)
#undef DV_WA_R
#undef DV_WA_S

 private:
  absl::Status Chama(const Context& ctx, std::string_view metodo, const std::string& caminho,
                     const CorpoJson* corpo, std::string* resposta) const;
  template <class Res>
  absl::StatusOr<Res> Registro(const Context& ctx, std::string_view metodo,
                               const std::string& caminho, const CorpoJson* corpo) const;
  absl::StatusOr<Object> Mapa(const Context& ctx, std::string_view metodo,
                              const std::string& caminho, const CorpoJson* corpo) const;
  absl::StatusOr<Objects> Lista(const Context& ctx, std::string_view metodo,
                                const std::string& caminho, const CorpoJson* corpo,
                                std::string_view chave) const;
  absl::StatusOr<SendMessageResponse> Envia(const Context& ctx, const std::string& caminho,
                                            const CorpoJson& corpo) const;
  absl::StatusOr<SenderFolder> Campanha(const Context& ctx, const std::string& caminho,
                                        const CorpoJson& corpo) const;

  UazapiHTTP http_;
  std::string token_;
};

// The kind-86 slot of Fabricas: providers over one shared client and the
// default server.
std::function<absl::StatusOr<std::shared_ptr<Provider>>(const std::string&, const std::string&)>
FabricaDoGateway(std::shared_ptr<const requests::Client> cliente, std::string padrao);

}  // namespace dv::waprov
