#include "integrations/ai/anthropic/anthropic.h"
#include "integrations/ai/gemini/gemini.h"
#include "integrations/ai/llm.h"
#include "integrations/ai/moonshot/moonshot.h"
#include "integrations/ai/openai/openai.h"

namespace dv::llm {

void RegistraProvedores(Registro& r, std::shared_ptr<const Ambiente> ambiente) {
  openai::Registra(r, ambiente);
  moonshot::Registra(r, ambiente);
  anthropic::Registra(r, ambiente);
  gemini::Registra(r, ambiente);
}

}  // namespace dv::llm
