// Moonshot's chat: no attachments, its own default address and model, then
// the OpenAI-compatible provider; its usage report says there is none.
#pragma once

#include <memory>

#include "integrations/ai/llm.h"

namespace dv::llm::moonshot {

void Registra(Registro& r, const std::shared_ptr<const Ambiente>& a);

}  // namespace dv::llm::moonshot
