/*
 * Asks an AI model to explain a fiscal rejection in plain language and tidies its answer. Explica
 * drives the flow: it checks that there is something to explain and a model to ask, sends the
 * fixed instructions of PromptDoSistema with the case data of PromptDaRejeicao, then refuses a
 * blank explanation and normalises the severity. Nothing is kept between calls.
 */
#include "apps/dfe/nfe/explicacao.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"

namespace dv::nfe {
namespace {

std::string Aparado(std::string_view s) {
  return std::string(absl::StripAsciiWhitespace(std::string(s)));
}

}  // namespace

std::string PromptDoSistema(const PedidoDeExplicacao& p) {
  // Both prompts fall back to the same word, so the model reads one name for the code in the
  // instructions and in the data.
  const std::string rotulo = p.RotuloCodigo.empty() ? "código" : p.RotuloCodigo;
  return absl::StrFormat(
      "Você é especialista em documentos fiscais eletrônicos brasileiros. Você recebe o %s e a "
      "mensagem oficial de uma rejeição de %s devolvida pela %s.\n"
      "Responda em JSON válido com os campos:\n"
      "- \"explanation\": uma ou duas frases em linguagem simples dizendo o que aconteceu, sem "
      "jargão;\n"
      "- \"recommended_actions\": de três a seis passos práticos, na ordem em que devem ser "
      "feitos, específicos para esta rejeição;\n"
      "- \"severity\": \"info\" (só revisar), \"warning\" (resolver antes de emitir de novo) ou "
      "\"critical\" (bloqueia a emissão ou tem prazo legal).\n"
      "Regras: não repita a mensagem do órgão; não invente códigos; quando o código for "
      "desconhecido, diga \"código não mapeado\" na explicação e sugira consultar o contador nos "
      "passos; escreva em português do Brasil, sem markdown e sem texto fora do JSON.",
      rotulo, p.TipoDocumento, p.Orgao);
}

std::string PromptDaRejeicao(const PedidoDeExplicacao& p) {
  const std::string rotulo = p.RotuloCodigo.empty() ? "código" : p.RotuloCodigo;
  std::string out = "# REJEIÇÃO\n";
  // Empty fields lose their whole line, so the model never sees a label with nothing after it.
  if (!p.Codigo.empty()) absl::StrAppend(&out, "- ", rotulo, ": ", p.Codigo, "\n");
  if (!p.MensagemOficial.empty())
    absl::StrAppend(&out, "- Mensagem oficial: ", p.MensagemOficial, "\n");
  if (!p.Orientacao.empty()) absl::StrAppend(&out, "- Orientação do órgão: ", p.Orientacao, "\n");
  if (!p.Contexto.empty()) {
    out += "\n# CONTEXTO DO DOCUMENTO\n";
    for (const std::string& linha : p.Contexto) {
      if (!Aparado(linha).empty()) absl::StrAppend(&out, "- ", linha, "\n");
    }
  }
  out += "\nResponda o JSON pedido com o que a pessoa precisa fazer para resolver esta rejeição.";
  return out;
}

// The model may answer in Portuguese or with other casing, so known synonyms are folded: "
// Informacional " becomes "info" and "CRÍTICO", lower-cased to "crÍtico", becomes "critical".
// Anything else, an empty answer included, falls to "warning".
std::string NormalizaSeveridade(std::string_view severidade) {
  const std::string s = absl::AsciiStrToLower(absl::StripAsciiWhitespace(std::string(severidade)));
  if (s == "info" || s == "informacional") return "info";
  // "Crítico" lower-cases only its ASCII letters: both spellings are listed.
  if (s == "critical" || s == "critico" || s == "crítico" || s == "crÍtico" || s == "bloqueante")
    return "critical";
  return "warning";
}

absl::StatusOr<Explicacao> Explica(const Context& ctx, const GeraExplicacao& ia,
                                   std::string_view integracao, const PedidoDeExplicacao& p,
                                   std::string_view semIa) {
  // Tested before the model, so a document without a rejection gets this answer even where no AI
  // is set up, and no call is spent on it.
  if (Aparado(p.Codigo).empty() && Aparado(p.MensagemOficial).empty()) {
    return absl::FailedPreconditionError(std::string(kSemRejeicaoRegistrada));
  }
  if (!ia) return absl::FailedPreconditionError(std::string(semIa));
  // The trimmed id and both prompts are temporaries passed as views. They live only until this
  // call returns, so an `ia` that works on later must copy them.
  auto r =
      ia(ctx, Aparado(integracao), kFuncaoExplicaRejeicao, PromptDoSistema(p), PromptDaRejeicao(p));
  if (!r.ok()) return r.status();
  // Only the explanation is required; an answer without recommended actions still goes through.
  if (Aparado(r->Explanation).empty()) {
    return absl::InternalError("a IA não retornou explicação");
  }
  r->Severity = NormalizaSeveridade(r->Severity);
  return r;
}

}  // namespace dv::nfe
