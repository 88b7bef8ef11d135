// The AI layer's contract: the chat, image and usage providers, the records
// that pass through them, the registries the vendor providers join at start,
// the default model lists, which providers serve which function type, and
// the helpers every provider or caller shares.
//
// A provider holds no state: each call builds what it needs from its input,
// so one value serves any number of calls at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "base/errors.h"
#include "nlohmann/json.hpp"

namespace dv::requests {
class Client;
}

namespace dv::llm {

// The one error of a refused attachment, recognised by identity.
inline constexpr Sentinel ErrAnexoNaoLido{"llm.anexo_nao_lido",
                                          "o provedor de IA não lê esse tipo de anexo"};
// The call's context ended while the stream was read.
inline constexpr Sentinel ErrStreamingCancelado{"llm.streaming_cancelado", "streaming cancelado"};

struct Attachment {
  std::string MimeType;
  std::string Data;  // raw bytes
};

struct ToolCallResult {
  std::string ID;
  std::string Name;
  std::string Arguments;         // JSON text
  std::string ThoughtSignature;  // opaque bytes (Gemini)
};

struct ChatMessage {
  std::string Role;  // "system", "user", "assistant", "tool"; others read as "user"
  std::string Content;
  std::string ToolCallID;
  std::vector<ToolCallResult> ToolCalls;
  std::vector<Attachment> Attachments;
};

struct ToolDefinition {
  std::string Name;
  std::string Description;
  std::string InputSchema;  // JSON Schema object as text
};

struct ToolResultMessage {
  std::string ToolCallID;
  std::string Content;
  bool IsError = false;
};

struct StreamInput {
  std::string APIKey;
  std::string BaseURL;  // empty: the provider's default address
  std::string Model;    // empty: the provider's fixed default
  std::string SystemPrompt;
  std::vector<ChatMessage> Messages;
  std::vector<ToolDefinition> Tools;
  std::vector<ToolResultMessage> ToolResults;
  // The base address was chosen by a company (its own integration): it is
  // reached through the guarded client, outside addresses only.
  bool BaseURLDaEmpresa = false;
};

struct StreamResult {
  std::string Content;
  int32_t InputTokens = 0;
  int32_t OutputTokens = 0;
  int32_t CacheReadTokens = 0;
  int32_t CacheWriteTokens = 0;
  std::vector<ToolCallResult> ToolCalls;
  std::string StopReason;
};

struct ImageInput {
  std::string APIKey;
  std::string Prompt;
  std::string Model;
  std::string Size;
  std::string AspectRatio;
};

struct ImageResult {
  std::string ImageBase64;
  std::string MimeType;
};

struct ModelUsageData {
  std::string Model;
  double Cost = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t Requests = 0;
};

struct DailyUsageData {
  std::string Date;  // YYYY-MM-DD
  double Cost = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t Requests = 0;
};

struct UsageData {
  double TotalCost = 0;
  int64_t TotalInputTokens = 0;
  int64_t TotalOutputTokens = 0;
  int64_t TotalRequests = 0;
  std::vector<ModelUsageData> Models;
  std::vector<DailyUsageData> Daily;
  bool Available = false;
  std::string UnavailableReason;
};

// Receives each piece of answer text as it arrives.
using OnDelta = std::function<void(std::string_view piece)>;

class LLMProvider {
 public:
  virtual ~LLMProvider() = default;
  // On a failure after the stream started, the partial result comes back
  // with the error (`*out` holds it).
  virtual absl::Status StreamChat(const Context& ctx, const StreamInput& in,
                                  const OnDelta& on_delta, StreamResult* out) const = 0;
  virtual absl::StatusOr<std::vector<std::string>> ListModels(
      const Context& ctx, const std::string& api_key, const std::string& base_url) const = 0;
};

class ImageProvider {
 public:
  virtual ~ImageProvider() = default;
  virtual absl::StatusOr<ImageResult> GenerateImage(const Context& ctx,
                                                    const ImageInput& in) const = 0;
};

class UsageProvider {
 public:
  virtual ~UsageProvider() = default;
  virtual absl::StatusOr<UsageData> GetUsage(const Context& ctx, const std::string& api_key,
                                             const std::string& base_url, absl::Time start,
                                             absl::Time end) const = 0;
};

// The usage report of a vendor without usage figures: `Available` false
// with the reason, no request made.
class UsoIndisponivel final : public UsageProvider {
 public:
  explicit UsoIndisponivel(std::string motivo) : motivo_(std::move(motivo)) {}
  absl::StatusOr<UsageData> GetUsage(const Context&, const std::string&, const std::string&,
                                     absl::Time, absl::Time) const override {
    UsageData u;
    u.UnavailableReason = motivo_;
    return u;
  }

 private:
  std::string motivo_;
};

template <typename P>
using Factory = std::function<std::shared_ptr<const P>()>;

// The three registries, each under its own reader-writer lock. Keys are the
// names trimmed and lower-cased; a second registration replaces the first.
class Registro {
 public:
  void RegisterProvider(std::string_view name, Factory<LLMProvider> f);
  void RegisterImageProvider(std::string_view name, Factory<ImageProvider> f);
  void RegisterUsageProvider(std::string_view name, Factory<UsageProvider> f);

  // "provider LLM '%s' não suportado" (the name as given) when unknown.
  absl::StatusOr<std::shared_ptr<const LLMProvider>> GetProvider(std::string_view name) const;
  absl::StatusOr<std::shared_ptr<const ImageProvider>> GetImageProvider(
      std::string_view name) const;
  absl::StatusOr<std::shared_ptr<const UsageProvider>> GetUsageProvider(
      std::string_view name) const;
  size_t ChatCount() const;

 private:
  template <typename P>
  struct Tabela {
    mutable std::shared_mutex mu;
    std::map<std::string, Factory<P>> f;
  };
  Tabela<LLMProvider> chat_;
  Tabela<ImageProvider> image_;
  Tabela<UsageProvider> usage_;
};

// The default addresses of the vendors (settings) and the clients that reach
// them: `operador` for the addresses the operator set, `guardado` (outside
// addresses only) for those a company chose.
struct Ambiente {
  std::string openai_api_url;     // API root; chat under it + "/v1"
  std::string moonshot_api_url;   // likewise
  std::string anthropic_api_url;  // API root
  std::string gemini_api_url;     // API root
  std::shared_ptr<const requests::Client> operador;
  std::shared_ptr<const requests::Client> guardado;
  const requests::Client& ClienteDe(const StreamInput& in) const;
};

// Registers every vendor provider over the environment (the start-up
// registrations of each vendor package).
void RegistraProvedores(Registro& r, std::shared_ptr<const Ambiente> ambiente);

// The default model list of a provider (trimmed, lower-cased); unknown: empty.
const std::vector<std::string>& GetDefaultModels(std::string_view provider);

// Whether a provider serves an AI function type; empty type: any provider.
bool IsProviderCompatibleWithFunctionType(std::string_view provider,
                                          std::string_view function_type);

// The text from the first "{" to the last "}", or empty text.
std::string ExtractJSON(std::string_view reply);

// A lenient number of an answer: a JSON number or a text with "," or "." as
// the decimal mark; unreadable, NaN or infinite read as 0.
double Numero(std::string_view raw_json);
double NumeroDoValor(const nlohmann::json& value);

// The first attachment without data or whose type begins with none of the
// prefixes fails with ErrAnexoNaoLido.
absl::Status ValidaAnexos(const std::vector<ChatMessage>& messages,
                          const std::vector<std::string_view>& prefixes);

// A chat call's context: the caller's, or 120 s when it has no deadline.
Context ComPrazoDeChat(const Context& ctx);
inline constexpr absl::Duration kPrazoDeChat = absl::Seconds(120);
inline constexpr absl::Duration kPrazoDeUso = absl::Seconds(30);

// "streaming cancelado: context canceled" or "...: context deadline exceeded".
absl::Status StreamingCancelado(const Context& ctx);

}  // namespace dv::llm
