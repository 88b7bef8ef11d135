// The plain-language explanation of a fiscal document's rejection by an AI
// model: the prompts, built from the document kind, the authority and the
// code label as data, and the normalised answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/context.h"

namespace dv::nfe {

inline constexpr std::string_view kFuncaoExplicaRejeicao = "dfe.explain_rejection";
inline constexpr std::string_view kSemRejeicaoRegistrada =
    "Este documento não tem rejeição registrada.";

struct PedidoDeExplicacao {
  std::string TipoDocumento;  // "NFC-e", "NF-e"
  std::string Orgao;          // "SEFAZ"
  std::string RotuloCodigo;   // "cStat"
  std::string Codigo;
  std::string MensagemOficial;
  std::string Orientacao;
  std::vector<std::string> Contexto;
};

struct Explicacao {
  std::string Explanation;
  std::vector<std::string> RecommendedActions;
  std::string Severity;
};

// The AI call: function key, system prompt and user prompt → the model's
// JSON answer read into an Explicacao; the integration id is empty when
// the function's configured provider answers.
using GeraExplicacao = std::function<absl::StatusOr<Explicacao>(
    const Context& ctx, std::string_view integracao, std::string_view funcao,
    std::string_view sistema, std::string_view usuario)>;

std::string PromptDoSistema(const PedidoDeExplicacao& p);
std::string PromptDaRejeicao(const PedidoDeExplicacao& p);
// "info", "warning" or "critical".
std::string NormalizaSeveridade(std::string_view severidade);

// Failed precondition kSemRejeicaoRegistrada when code and message are
// blank; then the model through `ia` (none: failed precondition
// `semIa`); internal "a IA não retornou explicação" for a blank answer.
absl::StatusOr<Explicacao> Explica(const Context& ctx, const GeraExplicacao& ia,
                                   std::string_view integracao, const PedidoDeExplicacao& p,
                                   std::string_view semIa);

}  // namespace dv::nfe
