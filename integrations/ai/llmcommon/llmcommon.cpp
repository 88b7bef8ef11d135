/*
 * Two pure text functions that keep no state and return new strings, so the result does not depend
 * on the life of the input.
 */
#include "integrations/ai/llmcommon/llmcommon.h"

#include "absl/strings/ascii.h"
#include "base/strings.h"

namespace dv::llm::llmcommon {

std::string NormalizeBaseURL(std::string_view url) {
  // Outer blanks go first so that the slashes become the last characters: " host/v1// " gives
  // "host/v1".
  std::string_view t = ToStd(absl::StripAsciiWhitespace(ToAbsl(url)));
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string StripReasoningBlocks(std::string_view text) {
  constexpr std::string_view kAbre = "<think>", kFecha = "</think>";
  if (text.find(kAbre) == std::string_view::npos) return std::string(text);
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t abre = text.find(kAbre, pos);
    if (abre == std::string_view::npos) break;
    const size_t fecha = text.find(kFecha, abre + kAbre.size());
    // Leaving before the append keeps `pos` ahead of the unclosed tag, so the final append copies
    // it whole.
    if (fecha == std::string_view::npos) break;
    out.append(text.substr(pos, abre - pos));
    pos = fecha + kFecha.size();
  }
  out.append(text.substr(pos));
  const size_t primeiro = out.find_first_not_of(" \n\t");
  return primeiro == std::string::npos ? "" : out.substr(primeiro);
}

}  // namespace dv::llm::llmcommon
