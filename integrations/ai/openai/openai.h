// The OpenAI-compatible chat provider (OpenAI, xAI, Z.ai, DeepSeek, Mistral:
// the vendor is chosen by the base address alone), OpenAI's image
// generation and its usage report with the cost estimated from a price table.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"

namespace dv::llm::openai {

class ChatProvider final : public LLMProvider {
 public:
  explicit ChatProvider(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}
  absl::Status StreamChat(const Context& ctx, const StreamInput& in, const OnDelta& on_delta,
                          StreamResult* out) const override;
  absl::StatusOr<std::vector<std::string>> ListModels(const Context& ctx,
                                                      const std::string& api_key,
                                                      const std::string& base_url) const override;
  // The same list, the client chosen as for a chat whose input is `in`.
  absl::StatusOr<std::vector<std::string>> ListModelsCom(const Context& ctx,
                                                         const StreamInput& in) const;

 private:
  std::string Base(const StreamInput& in) const;
  std::shared_ptr<const Ambiente> a_;
};

// The body of a chat request for the input.
nlohmann::json CorpoDoChat(const StreamInput& in);

class ImageProviderOpenAI final : public ImageProvider {
 public:
  explicit ImageProviderOpenAI(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}
  absl::StatusOr<ImageResult> GenerateImage(const Context& ctx,
                                            const ImageInput& in) const override;

 private:
  std::shared_ptr<const Ambiente> a_;
};

class UsageProviderOpenAI final : public UsageProvider {
 public:
  explicit UsageProviderOpenAI(std::shared_ptr<const Ambiente> a) : a_(std::move(a)) {}
  absl::StatusOr<UsageData> GetUsage(const Context& ctx, const std::string& api_key,
                                     const std::string& base_url, absl::Time start,
                                     absl::Time end) const override;

 private:
  std::shared_ptr<const Ambiente> a_;
};

struct ModelPrice {
  double InputPerMillion = 0;
  double OutputPerMillion = 0;
};

std::string NormalizeModelName(std::string_view model);
std::optional<ModelPrice> LookupModelPrice(std::string_view model);
double EstimateCost(std::string_view model, int64_t input_tokens, int64_t output_tokens);
// The buckets ("data" of the usage answer) summed per model and per day.
UsageData ParseOpenAIUsage(const nlohmann::json& buckets);

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a);

}  // namespace dv::llm::openai
