// Google Gemini: streamed chat with tools, images and audio (tool schemas
// turned into Gemini's own form, thought signatures carried between turns),
// image generation with Imagen or with Gemini image models, and a usage
// report that says there is none.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"

namespace dv::llm::gemini {

// The conversation as Gemini contents.
nlohmann::json ConteudosGemini(const std::vector<ChatMessage>& messages);
// A JSON Schema in Gemini's form, or nothing.
std::optional<nlohmann::json> EsquemaGemini(const nlohmann::json& schema);
// The request body of a streamed chat.
nlohmann::json CorpoDoChat(const StreamInput& in);
bool ModeloDeImagemNativo(std::string_view model);

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a);

}  // namespace dv::llm::gemini
