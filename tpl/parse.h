// Parsing of text templates in the syntax of Go's text/template: text and
// {{actions}} with "{{- " / " -}}" trimming and {{/* comments */}}; fields,
// variables, pipelines and parenthesised pipelines; if / else if, range
// (with break and continue), with / else with, define, template and block.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace dv::tpl {

enum class NodeType {
  kList,
  kText,
  kAction,
  kIf,
  kRange,
  kWith,
  kTemplate,
  kBreak,
  kContinue,
  kPipe,
  kCommand,
  kField,
  kVariable,
  kDot,
  kNil,
  kBool,
  kNumber,
  kString,
  kChain,
  kIdentifier,
};

struct Node {
  NodeType type;
  int line = 0;
  std::string source;  // the text the node was parsed from (error messages)
  std::string text;    // text, string value, function name, template name
  std::vector<std::unique_ptr<Node>> children;  // list items, command words, pipe commands
  std::vector<std::string> idents;              // field chain; variable name then fields
  std::vector<std::string> decl;                // pipeline variables
  bool is_assign = false;
  std::unique_ptr<Node> pipe, list, else_list, operand;  // control and chain parts
  bool b = false;
  bool is_int = false;
  bool settle_float = false;
  int64_t i = 0;
  double d = 0;
};

// Parsed templates by name: the text's own body under `name` plus every
// {{define}} and {{block}} in it.
using Trees = std::map<std::string, std::shared_ptr<const Node>>;

// Deepest nesting of actions and parentheses a template may use.
inline constexpr int kMaxParseDepth = 1000;

// Reads the body of a Go string literal ("…" with escapes, `…` raw, or a
// '…' character literal); false when it is not well formed.
bool Unquote(std::string_view quoted, std::string* out);

// Parses `text` as the template `name`. has_function tells which function
// names exist (a call of an unknown one is a parse error).
absl::Status Parse(std::string_view name, std::string_view text,
                   const std::function<bool(std::string_view)>& has_function, Trees* out);

}  // namespace dv::tpl
