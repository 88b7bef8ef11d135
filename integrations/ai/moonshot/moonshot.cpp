/*
 * Fills in the defaults of a request and hands it to the OpenAI-compatible provider held as a
 * member. Chat and model listing both pass through `Ajusta`, so they agree on address and client.
 */
#include "integrations/ai/moonshot/moonshot.h"

#include <utility>

#include "integrations/ai/llmcommon/llmcommon.h"
#include "integrations/ai/openai/openai.h"

namespace dv::llm::moonshot {
namespace {

constexpr char kModeloPadrao[] = "moonshot-v1-8k";

class ChatProvider final : public LLMProvider {
 public:
  // `a` is copied into `a_` before it is moved into `compat_`; this relies on `a_` being declared
  // first.
  explicit ChatProvider(std::shared_ptr<const Ambiente> a) : a_(a), compat_(std::move(a)) {}

  absl::Status StreamChat(const Context& ctx, const StreamInput& in, const OnDelta& on_delta,
                          StreamResult* out) const override {
    *out = StreamResult();
    for (const auto& m : in.Messages) {
      // Any attachment is refused, whatever its type, before a request is made.
      if (!m.Attachments.empty()) return ErrAnexoNaoLido.Err();
    }
    return compat_.StreamChat(ctx, Ajusta(in), on_delta, out);
  }
  absl::StatusOr<std::vector<std::string>> ListModels(const Context& ctx,
                                                      const std::string& api_key,
                                                      const std::string& base_url) const override {
    StreamInput in;
    in.APIKey = api_key;
    in.BaseURL = base_url;
    in.BaseURLDaEmpresa = true;
    return compat_.ListModelsCom(ctx, Ajusta(in));
  }

 private:
  // Works on its own copy, so the caller's input stays unchanged.
  StreamInput Ajusta(StreamInput in) const {
    if (llmcommon::NormalizeBaseURL(in.BaseURL).empty()) {
      in.BaseURL = llmcommon::NormalizeBaseURL(a_->moonshot_api_url) + "/v1";
      // The default address belongs to the operator, so the flag is cleared even when `ListModels`
      // has set it; otherwise the guarded client would be chosen.
      in.BaseURLDaEmpresa = false;
    }
    if (in.Model.empty()) in.Model = kModeloPadrao;
    return in;
  }
  std::shared_ptr<const Ambiente> a_;
  openai::ChatProvider compat_;
};

}  // namespace

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a) {
  auto chat = std::make_shared<const ChatProvider>(a);
  r.RegisterProvider("moonshot", [chat] { return chat; });
  auto uso = std::make_shared<const UsoIndisponivel>(
      "A API de uso do Moonshot não está disponível. Consulte o painel do Moonshot para ver "
      "seus gastos.");
  r.RegisterUsageProvider("moonshot", [uso] { return uso; });
}

}  // namespace dv::llm::moonshot
