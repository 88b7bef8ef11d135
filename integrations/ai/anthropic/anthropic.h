// The Anthropic Messages chat provider, streamed: content blocks, the prompt
// cache marks, the per-model effort; its usage report says there is none.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"

namespace dv::llm::anthropic {

// The API's messages for the conversation (tool results of consecutive
// "tool" messages in one user turn).
nlohmann::json MensagensAnthropic(const std::vector<ChatMessage>& messages);
// The request body, cache marks and effort included.
nlohmann::json CorpoDaMensagem(const StreamInput& in);

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a);

}  // namespace dv::llm::anthropic
