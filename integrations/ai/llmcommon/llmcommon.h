// Small text helpers every AI provider shares.
#pragma once

#include <string>
#include <string_view>

namespace dv::llm::llmcommon {

// Trimmed, every trailing "/" removed; blank gives empty.
std::string NormalizeBaseURL(std::string_view url);

// Removes every "<think>…</think>" block (an unclosed one stays), then the
// leading blanks, newlines and tabs; a text without "<think>" is unchanged.
std::string StripReasoningBlocks(std::string_view text);

}  // namespace dv::llm::llmcommon
