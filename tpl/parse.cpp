/*
 * Turns template text into named node trees in two passes. Lexer first cuts the whole input into a
 * token vector, so a lexical error anywhere is reported before any parsing starts; Parser then
 * walks that vector by recursive descent and stores finished roots in the caller's Trees. Control
 * runs from Run through TextOrAction and Action to Control, Template, Block or Pipeline, then down
 * through Command, Operand and Term, which re-enters Pipeline for parentheses. {{end}} and
 * {{else}} come back up as marker list nodes that ItemList consumes. The parse methods share the
 * cursor pos_, the variable scope vars_ and the nesting counters, and the first error ends the
 * parse.
 */
#include "tpl/parse.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/errors.h"
#include "base/utf8.h"
#include "tpl/stack.h"

namespace dv::tpl {
namespace {

// Token kinds. kText is what lies outside the delimiters; the kinds from kSpace to kComma and the
// keywords from kBlock on come from inside an action.
enum class Tok {
  kEOF,
  kText,
  kLeftDelim,
  kRightDelim,
  // Whitespace inside an action stays a token because it carries meaning: .a.b is one operand
  // while .a .b is two.
  kSpace,
  kField,
  kIdentifier,
  kVariable,
  kDot,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kPipe,
  kLeftParen,
  kRightParen,
  kDeclare,
  kAssign,
  kComma,
  kBlock,
  kBreak,
  kContinue,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kRange,
  kTemplate,
  kWith,
};

// val holds the source spelling, so strings and character constants still carry their quotes and
// escapes until Unquote decodes them. pos is a byte offset into the input, which lets the parser
// cut source excerpts between two tokens.
struct Token {
  Tok type;
  std::string val;
  int line;
  size_t pos;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as word characters, so a multi-byte UTF-8 letter stays inside one
// identifier without being decoded.
bool IsAlnum(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c >= 0x80;
}

// Alternates between text, searched for the next opening delimiter, and actions, lexed by
// InsideAction. Tokens are emitted in input order, which the running line count depends on.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view in) : name_(name), in_(in) {}

  // Appends the tokens to out and ends them with one kEOF on success. On failure out may hold a
  // partial list and has no kEOF, so the caller must not parse it.
  absl::Status Run(std::vector<Token>* out) {
    out_ = out;
    size_t pos = 0;
    while (pos <= in_.size()) {
      size_t open = in_.find("{{", pos);
      if (open == std::string_view::npos) {
        EmitText(in_.substr(pos), pos);
        break;
      }
      std::string_view text = in_.substr(pos, open - pos);
      // The dash is a trim marker only when whitespace follows it. In "{{- 3}}" it trims the text
      // on its left, while in "{{-3}}" it is the sign of the number -3.
      bool left_trim =
          in_.substr(open + 2, 2).size() == 2 && in_[open + 2] == '-' && IsSpace(in_[open + 3]);
      if (left_trim) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      }
      // Text that was trimmed down to nothing produces no token. The line number is taken at the
      // start of the text, before its own newlines are counted.
      EmitText(text, pos);
      // With a trim marker this skips four bytes, the two braces plus the dash and the one
      // whitespace character that qualified it.
      size_t p = open + 2 + (left_trim ? 2 : 0);
      // Comments.
      size_t q = p;
      while (left_trim && q < in_.size() && IsSpace(in_[q])) ++q;
      // A comment must be the first thing in the action and must fill it. It emits no tokens at
      // all, not even delimiters, so the parser sees just the text on either side.
      if (in_.substr(q, 2) == "/*") {
        size_t close = in_.find("*/", q + 2);
        if (close == std::string_view::npos) return Err(open, "unclosed comment");
        size_t after = close + 2;
        bool right_trim = false;
        // A trimming close after a comment is exactly one whitespace character, a dash and the
        // braces. Moving after by 2 puts it on the braces, so the check below serves both the
        // plain and the trimmed form.
        if (in_.substr(after, 4).size() == 4 && IsSpace(in_[after]) && in_[after + 1] == '-' &&
            in_.substr(after + 2, 2) == "}}") {
          right_trim = true;
          after += 2;
        }
        if (in_.substr(after, 2) != "}}") return Err(open, "comment ends before closing delimiter");
        pos = after + 2;
        Count(open, pos);
        if (right_trim)
          while (pos < in_.size() && IsSpace(in_[pos])) Count(pos, pos + 1), ++pos;
        continue;
      }
      Emit(Tok::kLeftDelim, "{{", open);
      auto next = InsideAction(p);
      if (!next.ok()) return next.status();
      pos = *next;
    }
    // The parser's lookahead clamps to the last token, so it relies on this kEOF being there even
    // for empty input.
    Emit(Tok::kEOF, "", in_.size());
    return absl::OkStatus();
  }

 private:
  // Advances the line count to the offending offset first, so the message names the line of the
  // error and not the line of the last token.
  absl::Status Err(size_t at, std::string_view msg) {
    Count(counted_, at);
    return Errorf("template: %s:%d: %s", std::string(name_), line_, std::string(msg));
  }
  // counted_ is a high-water mark: a newline below it has already been added to line_ and is
  // skipped, so overlapping ranges count it once. With counted_ at 10, Count(4, 15) scans offsets
  // 10 to 14.
  void Count(size_t from, size_t to) {
    if (from < counted_) from = counted_;
    for (size_t k = from; k < to && k < in_.size(); ++k) {
      if (in_[k] == '\n') ++line_;
    }
    if (to > counted_) counted_ = to;
  }
  // Counts newlines up to pos before recording the line. This also picks up newlines in trimmed
  // whitespace and in multi-line raw strings, which sit between the previous token's start and
  // this one.
  void Emit(Tok t, std::string_view v, size_t pos) {
    Count(counted_, pos);
    out_->push_back(Token{t, std::string(v), line_, pos});
  }
  void EmitText(std::string_view text, size_t pos) {
    if (!text.empty()) Emit(Tok::kText, text, pos);
  }

  // Lexes one action from p (after "{{"); returns the position after "}}".
  absl::StatusOr<size_t> InsideAction(size_t p) {
    // Tracks open parentheses within this action only. Checking it at both closing delimiters and
    // at each right paren means the parser receives balanced parentheses per action.
    int parens = 0;
    for (;;) {
      if (p >= in_.size()) return Err(p, "unclosed action");
      // Right delimiter, with or without trim marker.
      if (IsSpace(in_[p]) && in_.substr(p + 1, 3) == "-}}") {
        if (parens) return Err(p, "unclosed left paren");
        // The token text is the plain closing braces even for the trimming form, and its position
        // is the whitespace before the dash, so source excerpts that end here leave the marker
        // out.
        Emit(Tok::kRightDelim, "}}", p);
        // Skips the whitespace, the dash and two braces, then the following text's leading
        // whitespace, newlines included.
        size_t after = p + 4;
        while (after < in_.size() && IsSpace(in_[after])) ++after;
        Count(counted_, after);
        return after;
      }
      if (in_.substr(p, 2) == "}}") {
        if (parens) return Err(p, "unclosed left paren");
        Emit(Tok::kRightDelim, "}}", p);
        return p + 2;
      }
      char c = in_[p];
      if (IsSpace(c)) {
        // The run stops before a whitespace character that belongs to a trimming close. In "x
        // -}}" the first blank becomes kSpace and the second is left for the delimiter check at
        // the top of the loop.
        size_t s = p;
        while (p < in_.size() && IsSpace(in_[p]) &&
               !(in_.substr(p + 1, 3) == "-}}" && p + 1 < in_.size()))
          ++p;
        if (p == s) ++p;
        Emit(Tok::kSpace, in_.substr(s, p - s), s);
        continue;
      }
      if (c == '=') {
        Emit(Tok::kAssign, "=", p);
        ++p;
        continue;
      }
      if (c == ':') {
        if (in_.substr(p, 2) != ":=") return Err(p, "expected :=");
        Emit(Tok::kDeclare, ":=", p);
        p += 2;
        continue;
      }
      if (c == '|') {
        Emit(Tok::kPipe, "|", p);
        ++p;
        continue;
      }
      if (c == ',') {
        Emit(Tok::kComma, ",", p);
        ++p;
        continue;
      }
      if (c == '(') {
        ++parens;
        Emit(Tok::kLeftParen, "(", p);
        ++p;
        continue;
      }
      if (c == ')') {
        if (--parens < 0) return Err(p, "unexpected right paren");
        Emit(Tok::kRightParen, ")", p);
        ++p;
        continue;
      }
      if (c == '"') {
        size_t s = p++;
        for (;;) {
          if (p >= in_.size() || in_[p] == '\n') return Err(s, "unterminated quoted string");
          // Steps over the escaped character unseen, so an escaped quote does not end the string.
          // Whether the escape is valid is decided later by Unquote. If the step passes the end of
          // input, the check at the loop top reports it.
          if (in_[p] == '\\') {
            p += 2;
            continue;
          }
          if (in_[p] == '"') break;
          ++p;
        }
        ++p;
        Emit(Tok::kString, in_.substr(s, p - s), s);
        continue;
      }
      if (c == '`') {
        // Raw strings have no escapes and may span lines, so the next backquote ends them whatever
        // comes before it.
        size_t close = in_.find('`', p + 1);
        if (close == std::string_view::npos) return Err(p, "unterminated raw quoted string");
        Emit(Tok::kRawString, in_.substr(p, close + 1 - p), p);
        p = close + 1;
        continue;
      }
      if (c == '\'') {
        size_t s = p++;
        for (;;) {
          if (p >= in_.size() || in_[p] == '\n') return Err(s, "unterminated character constant");
          if (in_[p] == '\\') {
            p += 2;
            continue;
          }
          if (in_[p] == '\'') break;
          ++p;
        }
        ++p;
        Emit(Tok::kChar, in_.substr(s, p - s), s);
        continue;
      }
      if (c == '$') {
        // A lone dollar sign is a valid variable token, the one the parser seeds every scope with.
        // A following field such as .Name is not part of this token.
        size_t s = p++;
        while (p < in_.size() && IsAlnum(static_cast<unsigned char>(in_[p]))) ++p;
        Emit(Tok::kVariable, in_.substr(s, p - s), s);
        continue;
      }
      if (c == '.') {
        // A dot followed by a digit starts a number, so .5 is a literal; otherwise it is a bare
        // dot or a field name.
        if (p + 1 < in_.size() && in_[p + 1] >= '0' && in_[p + 1] <= '9') {
          auto e = Number(p);
          if (!e.ok()) return e.status();
          p = *e;
          continue;
        }
        size_t s = p++;
        while (p < in_.size() && IsAlnum(static_cast<unsigned char>(in_[p]))) ++p;
        // The field token keeps its leading dot, which the parser strips with substr(1).
        Emit(p - s == 1 ? Tok::kDot : Tok::kField, in_.substr(s, p - s), s);
        continue;
      }
      // A sign always starts a number here, since actions have no infix arithmetic. A sign with no
      // digits gets through as kNumber and is rejected when NumberNode converts it.
      if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        auto e = Number(p);
        if (!e.ok()) return e.status();
        p = *e;
        continue;
      }
      if (IsAlnum(static_cast<unsigned char>(c))) {
        size_t s = p;
        while (p < in_.size() && IsAlnum(static_cast<unsigned char>(in_[p]))) ++p;
        std::string_view word = in_.substr(s, p - s);
        // Built once on first use. The keys view string literals, which live for the whole
        // program. Words are matched whole, so "ending" stays an identifier.
        static const std::map<std::string_view, Tok> kKeywords = {{"block", Tok::kBlock},
                                                                  {"break", Tok::kBreak},
                                                                  {"continue", Tok::kContinue},
                                                                  {"define", Tok::kDefine},
                                                                  {"else", Tok::kElse},
                                                                  {"end", Tok::kEnd},
                                                                  {"if", Tok::kIf},
                                                                  {"range", Tok::kRange},
                                                                  {"nil", Tok::kNil},
                                                                  {"template", Tok::kTemplate},
                                                                  {"with", Tok::kWith},
                                                                  {"true", Tok::kBool},
                                                                  {"false", Tok::kBool}};
        auto it = kKeywords.find(word);
        Emit(it == kKeywords.end() ? Tok::kIdentifier : it->second, word, s);
        continue;
      }
      return Err(p, "unrecognized character in action: " + std::string(1, c));
    }
  }

  // Finds where a number ends, starting at its sign, dot or first digit, and returns the offset
  // after it. It only checks the shape; value, range and misplaced digits are left to NumberNode,
  // so 08 is lexed here and refused there.
  absl::StatusOr<size_t> Number(size_t p) {
    size_t s = p;
    if (in_[p] == '+' || in_[p] == '-') ++p;
    std::string_view digits = "0123456789_";
    bool hex = false;
    if (in_.substr(p, 2) == "0x" || in_.substr(p, 2) == "0X") {
      p += 2;
      digits = "0123456789abcdefABCDEF_";
      hex = true;
    } else if (in_.substr(p, 2) == "0o" || in_.substr(p, 2) == "0O") {
      p += 2;
      digits = "01234567_";
    } else if (in_.substr(p, 2) == "0b" || in_.substr(p, 2) == "0B") {
      p += 2;
      digits = "01_";
    }
    // Captures digits by reference, so the same helper scans whichever digit set is current: the
    // prefix's set first, decimal for the exponent.
    auto run = [&] {
      while (p < in_.size() && digits.find(in_[p]) != std::string_view::npos) ++p;
    };
    run();
    if (p < in_.size() && in_[p] == '.') {
      ++p;
      run();
    }
    // The exponent letter depends on the base because e is a digit in hexadecimal: 0x1e is the
    // integer 30, while 0x1p4 has an exponent.
    if (p < in_.size() &&
        ((!hex && (in_[p] == 'e' || in_[p] == 'E')) || (hex && (in_[p] == 'p' || in_[p] == 'P')))) {
      ++p;
      if (p < in_.size() && (in_[p] == '+' || in_[p] == '-')) ++p;
      digits = "0123456789_";
      run();
    }
    // A word character stuck to the number is an error instead of the start of a new token, so
    // 12ab does not split into 12 and ab.
    if (p < in_.size() && IsAlnum(static_cast<unsigned char>(in_[p]))) {
      return Err(s, "bad number syntax: " + std::string(in_.substr(s, p + 1 - s)));
    }
    Emit(Tok::kNumber, in_.substr(s, p - s), s);
    return p;
  }

  std::string_view name_;
  // A view of the caller's text, which must outlive the lexer. Tokens own copies of their text and
  // do not depend on it.
  std::string_view in_;
  std::vector<Token>* out_ = nullptr;
  int line_ = 1;
  size_t counted_ = 0;
};

// Recursive descent over the token vector with pos_ as the only cursor. Methods that take a
// closing token consume it, so on return toks_[pos_ - 1] is the delimiter that ended the
// construct; the source excerpts depend on that.
class Parser {
 public:
  Parser(std::string_view name, std::string_view text,
         const std::function<bool(std::string_view)>& has_function, Trees* out)
      : name_(name), text_(text), has_function_(has_function), out_(out) {}

  absl::Status Run() {
    Lexer lexer(name_, text_);
    if (auto st = lexer.Run(&toks_); !st.ok()) return st;
    // The dollar variable exists in every template without a declaration.
    vars_ = {"$"};
    auto root = std::make_unique<Node>();
    root->type = NodeType::kList;
    while (Peek().type != Tok::kEOF) {
      // Definitions are recognised only here, at the top level. One nested in a control body
      // reaches Action instead and is refused there.
      if (Peek().type == Tok::kLeftDelim && PeekNonSpace(1).type == Tok::kDefine) {
        if (auto st = ParseDefinition(); !st.ok()) return st;
        continue;
      }
      auto n = TextOrAction();
      if (!n.ok()) return n.status();
      if (*n) {
        // ItemList's own lists never come back through TextOrAction, so a list node here can only
        // be an end or else marker with no open construct to close.
        if ((*n)->type == NodeType::kList && (*n)->text == "end")
          return Error(Peek(), "unexpected {{end}}");
        if ((*n)->type == NodeType::kList && (*n)->text == "else")
          return Error(Peek(), "unexpected {{else}}");
        root->children.push_back(std::move(*n));
      }
    }
    // The root is added last, after the definitions in the text. If the text holds nothing but
    // definitions, comments and whitespace, the root counts as empty and leaves an existing
    // template of that name in place.
    Add(name_, std::move(root));
    return absl::OkStatus();
  }

 private:
  // Counts one nesting level for the lifetime of a scope, so the early error returns also undo it.
  struct DepthGuard {
    explicit DepthGuard(int* d) : d_(d) { ++*d_; }
    ~DepthGuard() { --*d_; }
    int* d_;
  };

  void Add(const std::string& name, std::unique_ptr<Node> root) {
    // An empty definition does not replace a template of the same name.
    auto it = out_->find(name);
    if (it != out_->end() && IsEmpty(*root)) return;
    (*out_)[name] = std::shared_ptr<const Node>(std::move(root));
  }
  // Empty means whitespace text only. An action, even one that would print nothing, makes the
  // template count as defined.
  static bool IsEmpty(const Node& n) {
    for (const auto& c : n.children) {
      if (c->type != NodeType::kText) return false;
      for (char ch : c->text)
        if (!IsSpace(ch)) return false;
    }
    return true;
  }

  // Clamps to the last token, which is kEOF, so looking past the end keeps returning it. This
  // needs a non-empty vector, which a successful lexer run guarantees.
  const Token& Peek() const { return toks_[std::min(pos_, toks_.size() - 1)]; }
  // Looks ahead without moving the cursor, skipping spaces from pos_ + ahead on.
  const Token& PeekNonSpace(size_t ahead) const {
    size_t p = pos_ + ahead;
    while (p < toks_.size() && toks_[p].type == Tok::kSpace) ++p;
    return toks_[std::min(p, toks_.size() - 1)];
  }
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < toks_.size()) ++pos_;
    return t;
  }
  const Token& NextNonSpace() {
    while (Peek().type == Tok::kSpace) ++pos_;
    return Next();
  }
  absl::Status Error(const Token& t, std::string_view msg) const {
    return Errorf("template: %s:%d: %s", name_, t.line, std::string(msg));
  }
  std::string Source(size_t from_pos, size_t to_pos) const {
    if (from_pos >= to_pos) return "";
    return std::string(text_.substr(from_pos, to_pos - from_pos));
  }

  absl::Status ParseDefinition() {
    Next();  // {{
    const Token& def = NextNonSpace();
    const Token& name = NextNonSpace();
    std::string n;
    if ((name.type != Tok::kString && name.type != Tok::kRawString) || !Unquote(name.val, &n)) {
      return Error(def, "define: expected quoted template name");
    }
    if (NextNonSpace().type != Tok::kRightDelim)
      return Error(def, "unexpected token in define clause");
    // A definition's body cannot see variables from outside it, so the scope is replaced while the
    // body is parsed and put back before any error check.
    auto saved = vars_;
    vars_ = {"$"};
    auto body = ItemList(false);
    vars_ = saved;
    if (!body.ok()) return body.status();
    if ((*body)->text != "end") return Error(def, "unexpected {{else}} in define");
    (*body)->text.clear();
    Add(n, std::move(*body));
    return absl::OkStatus();
  }

  // Items until {{end}} or {{else}}; the list's text tells which ended it.
  absl::StatusOr<std::unique_ptr<Node>> ItemList(bool allow_else) {
    auto list = std::make_unique<Node>();
    list->type = NodeType::kList;
    for (;;) {
      if (Peek().type == Tok::kEOF) return Error(Peek(), "unexpected EOF");
      auto n = TextOrAction();
      if (!n.ok()) return n.status();
      if (!*n) continue;
      if ((*n)->type == NodeType::kList && ((*n)->text == "end" || (*n)->text == "else")) {
        if ((*n)->text == "else" && !allow_else) return Error(Peek(), "unexpected {{else}}");
        list->text = (*n)->text;
        // The marker is kept because its b and i fields tell Control whether an else chain follows
        // and of which kind.
        list->operand = std::move(*n);  // else: may carry "if"/"with" chain info
        return list;
      }
      list->children.push_back(std::move(*n));
    }
  }

  absl::StatusOr<std::unique_ptr<Node>> TextOrAction() {
    const Token& t = Next();
    if (t.type == Tok::kText) {
      auto n = std::make_unique<Node>();
      n->type = NodeType::kText;
      n->text = t.val;
      n->line = t.line;
      return n;
    }
    if (t.type == Tok::kLeftDelim) return Action(t);
    return Error(t, "unexpected " + t.val);
  }

  // Builds the end marker: a childless list whose text names it.
  absl::StatusOr<std::unique_ptr<Node>> Marker(const char* which) {
    auto n = std::make_unique<Node>();
    n->type = NodeType::kList;
    n->text = which;
    return n;
  }

  absl::StatusOr<std::unique_ptr<Node>> Action(const Token& open) {
    // Held for as long as the action's whole body is parsed, so nested controls add up in depth_.
    DepthGuard guard(&depth_);
    if (depth_ > kMaxParseDepth) return Error(open, "max expression depth exceeded");
    if (StackTight()) return ErrStackTight.Err();
    const Token& t = PeekNonSpace(0);
    switch (t.type) {
      case Tok::kBlock:
        NextNonSpace();
        return Block(open);
      case Tok::kBreak:
      case Tok::kContinue: {
        NextNonSpace();
        // range_depth_ counts enclosing range bodies, so break inside an if is accepted as long as
        // some range surrounds that if.
        if (range_depth_ == 0) return Error(t, std::string("{{") + t.val + "}} outside {{range}}");
        if (NextNonSpace().type != Tok::kRightDelim)
          return Error(t, "unexpected token in {{" + t.val + "}}");
        auto n = std::make_unique<Node>();
        n->type = t.type == Tok::kBreak ? NodeType::kBreak : NodeType::kContinue;
        n->line = t.line;
        return n;
      }
      case Tok::kDefine:
        return Error(t, "unexpected <define> in command");
      case Tok::kElse: {
        NextNonSpace();
        auto n = std::make_unique<Node>();
        n->type = NodeType::kList;
        n->text = "else";
        const Token& after = PeekNonSpace(0);
        if (after.type == Tok::kIf || after.type == Tok::kWith) {
          // "else if" / "else with": the rest is parsed as a nested control.
          n->b = true;
          // 1 stands for if and 2 for with. The keyword is only peeked at and stays unread,
          // because Control consumes it when it parses the chained construct.
          n->i = after.type == Tok::kIf ? 1 : 2;
          return n;
        }
        if (NextNonSpace().type != Tok::kRightDelim)
          return Error(t, "unexpected token in {{else}}");
        return n;
      }
      case Tok::kEnd: {
        NextNonSpace();
        if (NextNonSpace().type != Tok::kRightDelim) return Error(t, "unexpected token in {{end}}");
        return Marker("end");
      }
      case Tok::kIf:
        NextNonSpace();
        return Control(NodeType::kIf, open);
      case Tok::kRange:
        NextNonSpace();
        return Control(NodeType::kRange, open);
      case Tok::kWith:
        NextNonSpace();
        return Control(NodeType::kWith, open);
      case Tok::kTemplate:
        NextNonSpace();
        return Template(open);
      default:
        break;
    }
    auto n = std::make_unique<Node>();
    n->type = NodeType::kAction;
    n->line = open.line;
    // Excerpts start right after the two opening braces and end at the closing delimiter that
    // Pipeline has just consumed.
    size_t start = open.pos + 2;
    auto pipe = Pipeline("command", Tok::kRightDelim, false);
    if (!pipe.ok()) return pipe.status();
    n->pipe = std::move(*pipe);
    n->source = Source(start, toks_[pos_ - 1].pos);
    return n;
  }

  // Parses if, range and with alike: the pipeline, the main list, then an optional else part. The
  // keyword has already been consumed by the caller.
  absl::StatusOr<std::unique_ptr<Node>> Control(NodeType type, const Token& open) {
    // Names declared in the pipeline or in either list are dropped when the construct ends. They
    // are cut off only at the bottom, so the else part still sees those declared before it.
    size_t vars_before = vars_.size();
    if (type == NodeType::kRange) ++range_depth_;
    auto pipe = Pipeline(type == NodeType::kIf      ? "if"
                         : type == NodeType::kRange ? "range"
                                                    : "with",
                         Tok::kRightDelim, type == NodeType::kRange);
    if (!pipe.ok()) return pipe.status();
    auto n = std::make_unique<Node>();
    n->type = type;
    n->line = open.line;
    n->source = Source(open.pos + 2, toks_[pos_ - 1].pos);
    n->pipe = std::move(*pipe);
    auto list = ItemList(true);
    // Lowered before the else part is parsed, because that part is not a loop body. A break there
    // is valid only if another range encloses this one.
    if (type == NodeType::kRange) --range_depth_;
    if (!list.ok()) return list.status();
    n->list = std::move(*list);
    if (n->list->text == "else") {
      bool chained = n->list->operand && n->list->operand->b;
      // Both values must be read from the marker before the reset below destroys it.
      int chain_kind = chained ? static_cast<int>(n->list->operand->i) : 0;
      n->list->text.clear();
      n->list->operand.reset();
      if (chained) {
        // {{else if x}} is {{else}}{{if x}}...{{end}}{{end}}, sharing the final {{end}}.
        if ((chain_kind == 1 && type != NodeType::kIf) ||
            (chain_kind == 2 && type != NodeType::kWith)) {
          return Error(open,
                       chain_kind == 1 ? "unexpected {{else if}}" : "unexpected {{else with}}");
        }
        NextNonSpace();  // if / with keyword
        // The nested call consumes the one shared {{end}}, so this level must not look for its
        // own.
        auto nested = Control(chain_kind == 1 ? NodeType::kIf : NodeType::kWith, open);
        if (!nested.ok()) return nested.status();
        auto else_list = std::make_unique<Node>();
        else_list->type = NodeType::kList;
        else_list->children.push_back(std::move(*nested));
        n->else_list = std::move(else_list);
      } else {
        // Passing false makes a second plain else in the same construct an error.
        auto else_list = ItemList(false);
        if (!else_list.ok()) return else_list.status();
        (*else_list)->text.clear();
        (*else_list)->operand.reset();
        n->else_list = std::move(*else_list);
      }
    } else {
      n->list->text.clear();
      n->list->operand.reset();
    }
    vars_.resize(vars_before);
    return n;
  }

  absl::StatusOr<std::unique_ptr<Node>> Template(const Token& open) {
    const Token& name = NextNonSpace();
    std::string n;
    if ((name.type != Tok::kString && name.type != Tok::kRawString) || !Unquote(name.val, &n)) {
      return Error(name, "unexpected \"" + name.val + "\" in template clause");
    }
    auto node = std::make_unique<Node>();
    node->type = NodeType::kTemplate;
    node->line = open.line;
    node->text = n;
    // Without an argument node->pipe stays null.
    if (PeekNonSpace(0).type != Tok::kRightDelim) {
      auto pipe = Pipeline("template", Tok::kRightDelim, false);
      if (!pipe.ok()) return pipe.status();
      node->pipe = std::move(*pipe);
    } else {
      NextNonSpace();
    }
    node->source = Source(open.pos + 2, toks_[pos_ - 1].pos);
    return node;
  }

  // A block is a definition and a call in one: the body is stored under the given name and the
  // returned node is an ordinary template call.
  absl::StatusOr<std::unique_ptr<Node>> Block(const Token& open) {
    const Token& name = NextNonSpace();
    std::string n;
    if ((name.type != Tok::kString && name.type != Tok::kRawString) || !Unquote(name.val, &n)) {
      return Error(name, "unexpected \"" + name.val + "\" in block clause");
    }
    auto node = std::make_unique<Node>();
    node->type = NodeType::kTemplate;
    node->line = open.line;
    node->text = n;
    if (PeekNonSpace(0).type != Tok::kRightDelim) {
      // The argument belongs to the surrounding template, so it is parsed before the scope is
      // swapped and may use outer variables. The body afterwards sees only the dollar variable.
      auto pipe = Pipeline("block", Tok::kRightDelim, false);
      if (!pipe.ok()) return pipe.status();
      node->pipe = std::move(*pipe);
    } else {
      NextNonSpace();
    }
    node->source = Source(open.pos + 2, toks_[pos_ - 1].pos);
    auto saved = vars_;
    vars_ = {"$"};
    auto body = ItemList(false);
    vars_ = saved;
    if (!body.ok()) return body.status();
    (*body)->text.clear();
    (*body)->operand.reset();
    Add(n, std::move(*body));
    return node;
  }

  // A pipeline up to `end` (consumed): optional declarations, then commands.
  absl::StatusOr<std::unique_ptr<Node>> Pipeline(const std::string& context, Tok end,
                                                 bool allow_two_vars) {
    DepthGuard guard(&depth_);
    if (depth_ > kMaxParseDepth) return Error(Peek(), "max expression depth exceeded");
    // Tested beside the depth counter because an else chain recurses from Control to Control
    // without raising depth_. This test runs for each link of such a chain.
    if (StackTight()) return ErrStackTight.Err();
    auto pipe = std::make_unique<Node>();
    pipe->type = NodeType::kPipe;
    pipe->line = Peek().line;
    // Declarations.
    size_t save = pos_;
    if (PeekNonSpace(0).type == Tok::kVariable) {
      // A leading variable may be a declaration or just an operand, and only the token after it
      // tells. In "$x := 1" the tokens stay consumed, while in "$x | f" the cursor goes back to
      // save and Command reads $x again.
      const Token& v = NextNonSpace();
      const Token& after = NextNonSpace();
      if (after.type == Tok::kDeclare || after.type == Tok::kAssign) {
        pipe->decl.push_back(v.val);
        pipe->is_assign = after.type == Tok::kAssign;
        // Assignment needs a name already in scope, whereas a declaration may reuse one and simply
        // adds another entry.
        if (pipe->is_assign && !Declared(v.val))
          return Error(v, "undefined variable \"" + v.val + "\"");
        // The name enters the scope before the value is parsed, so the value expression may
        // already mention it.
        if (!pipe->is_assign) vars_.push_back(v.val);
      } else if (after.type == Tok::kComma && allow_two_vars) {
        // The two-variable form, as in "$i, $v := .Items", is reached only from range, the one
        // caller that passes allow_two_vars.
        const Token& v2 = NextNonSpace();
        const Token& op = NextNonSpace();
        if (v2.type != Tok::kVariable || (op.type != Tok::kDeclare && op.type != Tok::kAssign)) {
          return Error(v, "range can only initialize variables");
        }
        pipe->decl = {v.val, v2.val};
        pipe->is_assign = op.type == Tok::kAssign;
        if (!pipe->is_assign) {
          vars_.push_back(v.val);
          vars_.push_back(v2.val);
        }
      } else if (after.type == Tok::kComma) {
        return Error(v, "too many declarations in " + context);
      } else {
        pos_ = save;
      }
    }
    // Each Command swallows the pipe that follows it, so this loop meets only the start of a
    // command or the end token.
    for (;;) {
      const Token& t = PeekNonSpace(0);
      if (t.type == end) {
        NextNonSpace();
        if (pipe->children.empty()) return Error(t, "missing value for " + context);
        return pipe;
      }
      switch (t.type) {
        case Tok::kBool:
        case Tok::kChar:
        case Tok::kDot:
        case Tok::kField:
        case Tok::kIdentifier:
        case Tok::kNumber:
        case Tok::kNil:
        case Tok::kRawString:
        case Tok::kString:
        case Tok::kVariable:
        case Tok::kLeftParen: {
          auto cmd = Command(end);
          if (!cmd.ok()) return cmd.status();
          pipe->children.push_back(std::move(*cmd));
          break;
        }
        default:
          return Error(t, "unexpected " +
                              (t.val.empty() ? std::string("EOF") : "\"" + t.val + "\"") + " in " +
                              context);
      }
    }
  }

  bool Declared(const std::string& name) const {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (*it == name) return true;
    return false;
  }

  // Reads operands separated by spaces up to a pipe, which it consumes, or up to end or a right
  // paren, which it leaves for Pipeline.
  absl::StatusOr<std::unique_ptr<Node>> Command(Tok end) {
    auto cmd = std::make_unique<Node>();
    cmd->type = NodeType::kCommand;
    cmd->line = Peek().line;
    while (Peek().type == Tok::kSpace) Next();
    size_t start = Peek().pos;
    for (;;) {
      auto op = Operand();
      if (!op.ok()) return op.status();
      if (*op) cmd->children.push_back(std::move(*op));
      const Token& t = Peek();
      // A space either separates two operands or trails the last one, and the token after it
      // decides. Operands that touch, as in f"a", fall through to the error below.
      if (t.type == Tok::kSpace) {
        Next();
        const Token& n = Peek();
        if (n.type == end || n.type == Tok::kRightParen || n.type == Tok::kPipe) {
          if (n.type == Tok::kPipe) Next();
          break;
        }
        continue;
      }
      if (t.type == end || t.type == Tok::kRightParen) break;
      if (t.type == Tok::kPipe) {
        Next();
        break;
      }
      return Error(t, "unexpected \"" + t.val + "\" in operand");
    }
    if (cmd->children.empty()) return Error(Peek(), "empty command");
    cmd->source = Source(start, Peek().pos);
    // The excerpt can run past the pipe that was just consumed. For "a | b" the cut is "a |", and
    // stripping blanks and pipes from its end leaves "a".
    while (!cmd->source.empty() && (IsSpace(cmd->source.back()) || cmd->source.back() == '|'))
      cmd->source.pop_back();
    return cmd;
  }

  // Reads a term plus the fields attached to it with no space between. A field or variable absorbs
  // them into its own idents, so .a.b is one node with idents a and b; a call or parenthesised
  // pipeline is wrapped in a chain node.
  absl::StatusOr<std::unique_ptr<Node>> Operand() {
    size_t start = Peek().pos;
    auto term = Term();
    if (!term.ok()) return term.status();
    if (!*term) return Error(Peek(), "unexpected \"" + Peek().val + "\" in operand");
    if (Peek().type == Tok::kField) {
      auto chain = std::make_unique<Node>();
      chain->type = NodeType::kChain;
      chain->line = (*term)->line;
      while (Peek().type == Tok::kField) chain->idents.push_back(Next().val.substr(1));
      switch ((*term)->type) {
        case NodeType::kField: {
          auto f = std::move(*term);
          for (auto& id : chain->idents) f->idents.push_back(id);
          f->source = Source(start, Peek().pos);
          return f;
        }
        case NodeType::kVariable: {
          auto v = std::move(*term);
          for (auto& id : chain->idents) v->idents.push_back(id);
          v->source = Source(start, Peek().pos);
          return v;
        }
        // Literals, nil and the bare dot have no fields to select, so a field attached to them is
        // a parse error.
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          return Error(Peek(), "unexpected . after term \"" + (*term)->source + "\"");
        default:
          chain->operand = std::move(*term);
          chain->source = Source(start, Peek().pos);
          return chain;
      }
    }
    return term;
  }

  // Returns a null node, with the token put back, when the next token cannot start a term. Operand
  // turns that into an error that names the token.
  absl::StatusOr<std::unique_ptr<Node>> Term() {
    const Token& t = Next();
    auto n = std::make_unique<Node>();
    n->line = t.line;
    n->source = t.val;
    switch (t.type) {
      case Tok::kIdentifier:
        // Function names are checked while parsing, so has_function must already know every
        // function the text uses.
        if (!has_function_(t.val)) return Error(t, "function \"" + t.val + "\" not defined");
        n->type = NodeType::kIdentifier;
        n->text = t.val;
        return n;
      case Tok::kDot:
        n->type = NodeType::kDot;
        return n;
      case Tok::kNil:
        n->type = NodeType::kNil;
        return n;
      case Tok::kVariable:
        if (!Declared(t.val)) return Error(t, "undefined variable \"" + t.val + "\"");
        n->type = NodeType::kVariable;
        // The first ident is the variable name with its dollar sign; any fields that follow are
        // appended by Operand.
        n->idents.push_back(t.val);
        return n;
      case Tok::kField:
        n->type = NodeType::kField;
        n->idents.push_back(t.val.substr(1));
        return n;
      case Tok::kBool:
        n->type = NodeType::kBool;
        n->b = t.val == "true";
        return n;
      case Tok::kChar:
      case Tok::kNumber:
        if (auto st = NumberNode(t, n.get()); !st.ok()) return st;
        return n;
      case Tok::kString:
      case Tok::kRawString:
        n->type = NodeType::kString;
        if (!Unquote(t.val, &n->text)) return Error(t, "invalid syntax: " + t.val);
        return n;
      case Tok::kLeftParen: {
        // Pipeline takes a guard of its own, so each level of parentheses uses two levels of the
        // depth limit.
        DepthGuard guard(&depth_);
        if (depth_ > kMaxParseDepth) return Error(t, "max expression depth exceeded");
        if (StackTight()) return ErrStackTight.Err();
        auto pipe = Pipeline("parenthesized pipeline", Tok::kRightParen, false);
        if (!pipe.ok()) return pipe.status();
        (*pipe)->source = "(" + Source(t.pos + 1, toks_[pos_ - 1].pos) + ")";
        return std::move(*pipe);
      }
      default:
        --pos_;
        return std::unique_ptr<Node>();
    }
  }

  // Fills the number fields of n from a character constant or a numeric literal. An integer that
  // fits int64 sets both i and d, so a reader can take either form.
  absl::Status NumberNode(const Token& t, Node* n) {
    n->type = NodeType::kNumber;
    if (t.type == Tok::kChar) {
      std::string s;
      // Decoded as a double-quoted string first, then with its own quotes. The second try is
      // needed for a double quote between single quotes and for an escaped single quote, both of
      // which the first form refuses.
      if (!Unquote("\"" + t.val.substr(1, t.val.size() - 2) + "\"", &s) && !Unquote(t.val, &s)) {
        return Error(t, "malformed character constant: " + t.val);
      }
      // Decode one UTF-8 rune.
      uint32_t cp = 0;
      // The lead byte gives the sequence length, and each later byte adds six bits. For é the
      // bytes C3 A9 give (3 << 6) | 0x29, which is 233.
      auto c0 = static_cast<unsigned char>(s.empty() ? 0 : s[0]);
      if (c0 < 0x80)
        cp = c0;
      else if ((c0 & 0xE0) == 0xC0 && s.size() >= 2)
        cp = ((c0 & 0x1F) << 6) | (s[1] & 0x3F);
      else if ((c0 & 0xF0) == 0xE0 && s.size() >= 3)
        cp = ((c0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      else if (s.size() >= 4)
        cp = ((c0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
      n->is_int = true;
      n->i = cp;
      n->d = cp;
      return absl::OkStatus();
    }
    std::string text;
    for (char c : t.val)
      if (c != '_') text.push_back(c);
    // The letter e alone does not make a hexadecimal literal a float. Index 2 is tested as well as
    // 1 because a sign may come before the prefix: -0x1e is an integer, 1e3 and 0x1p4 are floats.
    bool looks_float = text.find_first_of(".eEpP") != std::string::npos &&
                       !(text.size() > 2 &&
                         (text[1] == 'x' || text[1] == 'X' || text[2] == 'x' || text[2] == 'X') &&
                         text.find_first_of(".pP") == std::string::npos);
    // Integer forms with Go's prefixes.
    std::string digits = text;
    bool neg = false;
    // The sign is removed before conversion because strtoull accepts a minus itself and would
    // return a wrapped value.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      neg = digits[0] == '-';
      digits.erase(0, 1);
    }
    int base = 10;
    if (digits.size() > 1 && digits[0] == '0') {
      char p = digits[1];
      if (p == 'x' || p == 'X') {
        base = 16;
        digits.erase(0, 2);
      } else if (p == 'o' || p == 'O') {
        base = 8;
        digits.erase(0, 2);
      } else if (p == 'b' || p == 'B') {
        base = 2;
        digits.erase(0, 2);
      } else if (!looks_float) {
        // A plain leading zero means octal: 0755 becomes 755 in base 8, which is 493. Floats such
        // as 012.5 skip this and stay decimal.
        base = 8;
        digits.erase(0, 1);
      }
    }
    if (!looks_float) {
      errno = 0;
      char* endp = nullptr;
      unsigned long long u = std::strtoull(digits.c_str(), &endp, base);
      // A leftover character means a digit outside the base, such as the 8 in 08, and ERANGE means
      // the value exceeds 64 bits.
      if (digits.empty() || *endp != '\0' || errno == ERANGE) {
        if (!(digits.empty() && base == 8)) return Error(t, "illegal number syntax: " + t.val);
      }
      if (neg) {
        // The magnitude may be one more than the int64 maximum, since the minimum is -2^63.
        if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()) + 1) {
          return Error(t, "illegal number syntax: " + t.val);
        }
        // Subtracting 1 first keeps the cast in range for 2^63, which gives the int64 minimum
        // without overflow. For -0 the unsigned subtraction wraps, the cast gives -1, and the
        // result is 0.
        n->i = -static_cast<int64_t>(u - 1) - 1;
        n->is_int = true;
        n->d = static_cast<double>(n->i);
      } else if (u <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
        n->i = static_cast<int64_t>(u);
        n->is_int = true;
        n->d = static_cast<double>(u);
      } else {
        n->d = static_cast<double>(u);  // a uint64 beyond int64: float only here
      }
      return absl::OkStatus();
    }
    errno = 0;
    char* endp = nullptr;
    // Works on the text with its sign and prefix, as strtod reads both, including hexadecimal
    // floats: 0x1.8p1 is 3.
    double d = std::strtod(text.c_str(), &endp);
    if (*endp != '\0' || errno == ERANGE || !std::isfinite(d))
      return Error(t, "illegal number syntax: " + t.val);
    n->d = d;
    // Records that the literal was written as a float, even when its value is whole and is_int is
    // set below. 1.0 ends up with d = 1, i = 1 and both flags true.
    n->settle_float = true;
    // The bound lies just under 2^63, about 9.223e18, so the cast to int64 cannot overflow.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      n->is_int = true;
      n->i = static_cast<int64_t>(d);
    }
    return absl::OkStatus();
  }

  std::string name_;
  std::string_view text_;
  // A reference, so the caller's function object must outlive the parser.
  const std::function<bool(std::string_view)>& has_function_;
  Trees* out_;
  // Not modified after lexing. The parse methods hold Token references across nested calls, and
  // those would dangle if this vector grew.
  std::vector<Token> toks_;
  size_t pos_ = 0;
  // Names in scope, innermost last. Duplicates are allowed, so shadowing pushes a second entry and
  // leaving a scope only truncates the list.
  std::vector<std::string> vars_;
  int depth_ = 0;
  int range_depth_ = 0;
};

}  // namespace

// Decodes a literal that still has both its quotes; the first character selects the rules. On
// false, out may hold the part decoded so far. q must not view out, which is cleared first.
bool Unquote(std::string_view q, std::string* out) {
  out->clear();
  if (q.size() < 2) return false;
  char quote = q.front();
  if (quote == '`') {
    *out = std::string(q.substr(1, q.size() - 2));
    // Carriage returns are dropped from raw strings, so a template saved with CRLF line ends
    // yields the same value as one saved with LF.
    out->erase(std::remove(out->begin(), out->end(), '\r'), out->end());
    return true;
  }
  std::string_view body = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      // An unescaped quote of the same kind inside the body is refused. NumberNode relies on this
      // for its second decoding attempt.
      if (c == quote) return false;
      out->push_back(c);
      continue;
    }
    if (++i >= body.size()) return false;
    char e = body[i];
    auto hexval = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    switch (e) {
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '\'':
      case '"':
        // Only the literal's own quote character may be escaped, so \' is invalid inside double
        // quotes and \" inside single quotes.
        if (e != quote) return false;
        out->push_back(e);
        break;
      case 'x':
      case 'u':
      case 'U': {
        // The digit count is fixed by the letter, and fewer digits is an error. At most eight hex
        // digits are read, which fit the 32-bit v.
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          if (i + k >= body.size()) return false;
          int h = hexval(body[i + k]);
          if (h < 0) return false;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        // Leaves i on the last digit, and the loop's own increment moves past it.
        i += n;
        if (e == 'x')
          out->push_back(static_cast<char>(v));
        else if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
          return false;
        else
          AppendUtf8(v, out);
        break;
      }
      default:
        // An octal escape takes exactly three digits, the first being e itself. \101 gives 65, the
        // letter A, and \377 is the largest accepted, since \400 would be 256.
        if (e >= '0' && e <= '7') {
          if (i + 2 >= body.size()) return false;
          int v = 0;
          for (size_t k = 0; k < 3; ++k) {
            char d = body[i + k];
            if (d < '0' || d > '7') return false;
            v = v * 8 + (d - '0');
          }
          if (v > 255) return false;
          i += 2;
          out->push_back(static_cast<char>(v));
          break;
        }
        return false;
    }
  }
  return true;
}

// Adds the root under name and each definition or block under its own, keeping what out already
// holds. Definitions are stored as they are completed, so those finished before an error stay in
// out. text and has_function are used only during the call.
absl::Status Parse(std::string_view name, std::string_view text,
                   const std::function<bool(std::string_view)>& has_function, Trees* out) {
  Parser p(name, text, has_function, out);
  return p.Run();
}

}  // namespace dv::tpl
