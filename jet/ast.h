// The parsed form of a ".jet" template: statements and expressions as one
// node type, plus what a file declares for the others (its blocks, the
// template it extends, the templates it imports). Used by the parser and the
// evaluator of this package only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace dv::jet {

// absl::StrCat over parts that may be std::string_view (which this
// Abseil does not take as is).
template <typename T>
decltype(auto) CatPart(const T& part) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                !std::is_convertible_v<const T&, absl::string_view>) {
    return ToAbsl(part);
  } else {
    return (part);
  }
}
template <typename... T>
std::string Cat(const T&... parts) {
  return absl::StrCat(CatPart(parts)...);
}

// Deepest nesting a template may use: statements inside statements,
// expressions inside expressions, and at run time blocks, includes and
// executions inside each other.
inline constexpr int kMaxAninhamento = 1000;

enum class NodeKind {
  // statements
  kList,     // items
  kText,     // text
  kPrint,    // a
  kDeclare,  // text := a
  kAssign,   // text = a
  kIf,       // if a: body, else else_body
  kRange,    // names (0 to 2) := a: body, else else_body
  kBlock,    // text(names = items…) with context a: body
  kYield,    // text(names = items…) with context a
  kInclude,  // path a, context b
  kReturn,   // a
  kTry,      // body, catch else_body (flag) binding text
  // expressions
  kNumber,  // number
  kString,  // text
  kBool,    // flag
  kNil,
  kIdent,    // text
  kDot,      // the context
  kField,    // a.text (a null: the context)
  kIndex,    // a[b]
  kSlice,    // a[b:c] (b, c optional)
  kCall,     // a(items…)
  kUnary,    // text a
  kBinary,   // a text b
  kTernary,  // a ? b : c
};

struct Node {
  NodeKind kind = NodeKind::kList;
  int line = 0;
  int height = 1;  // nodes on the longest path down, this one included
  std::string text;
  double number = 0;
  bool flag = false;
  std::unique_ptr<Node> a, b, c, body, else_body;
  std::vector<std::unique_ptr<Node>> items;  // statements, arguments, parameter defaults
  std::vector<std::string> names;            // range variables, parameters, argument names
};

// One file as written, before the templates it names are loaded.
struct Parsed {
  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
  ~Parsed();

  std::string name;    // the path in the loader, or the name given to the text
  std::string folder;  // where relative paths in it start ("" for the root)
  std::string source;  // the text it was parsed from
  std::unique_ptr<Node> root;
  std::map<std::string, const Node*, std::less<>> blocks;  // every block it defines
  std::string extends;                                     // a path, or empty
  int extends_line = 0;
  std::vector<std::pair<std::string, int>> imports;  // paths with their lines
};

// Parses text as the template `name`; paths it names are resolved against
// its folder. Errors read "template: NAME:LINE: what".
absl::StatusOr<std::shared_ptr<const Parsed>> ParseTemplate(std::string_view name,
                                                            std::string_view text);

// A path named in a template, resolved against the folder of the template
// that names it: "./x" and "x" stay in the folder, ".." climbs, a leading
// "/" starts from the root (and is dropped). Empty when it climbs above the
// root.
std::string ResolvePath(std::string_view folder, std::string_view path);

// The folder part of a path ("a/b/c.jet" gives "a/b").
std::string FolderOf(std::string_view path);

}  // namespace dv::jet
