// Lexer and parser of ".jet" templates.
//
// Text runs until "{{" (an action) or "{*" (a comment up to "*}"). "{{- "
// trims the white space before the action and " -}}" the white space after
// it. Inside an action: identifiers, ".Field", ".", numbers (always
// doubles), "…" and `…` strings, and the operators
// := = == != < > <= >= + - * / % ! && || ? : | ( ) [ ] ,
// A ".Field", "[" or "(" right after an operand (no blank between) reads
// from it, indexes it or calls it. An action's or a statement's pipeline
// may open with "f: a, b", the call f(a, b).
#include "tpl/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "jet/ast.h"
#include "tpl/stack.h"

namespace dv::jet {
namespace {

// Text tokens stand outside actions; the tokens of an action lie between a kOpen and a kClose.
// Trim marks get no kind of their own: the lexer has already cut the white space, so "{{-" and
// "{{" look alike to the parser.
enum class Tok { kText, kOpen, kClose, kIdent, kField, kDot, kNumber, kString, kOp, kEOF };

// val holds what the parser needs, not always the source: a field comes without its dot, a string
// already unquoted, a number as written. line is where the token starts.
struct Token {
  Tok type = Tok::kEOF;
  std::string val;
  int line = 0;
  bool space_before = false;  // white space right before it, in an action
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, so a UTF-8 name such as "ação" is read whole with no
// decoding. The parameter must be unsigned: with a signed char those bytes would be negative and
// fail the test.
bool IsIdentStart(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Words refused as names of variables, functions, blocks and parameters. Fields are exempt: ".end"
// becomes a kField token, which is not looked up here.
const std::set<std::string_view>& Keywords() {
  static const std::set<std::string_view> k{"if",    "else",    "end",    "range",   "block",
                                            "yield", "include", "import", "extends", "return",
                                            "try",   "catch",   "true",   "false",   "nil"};
  return k;
}

// Names a token for an error message. A text token is not quoted, since it may hold a whole page.
std::string Shown(const Token& t) {
  switch (t.type) {
    case Tok::kEOF:
      return "end of template";
    case Tok::kClose:
      return "\"}}\"";
    case Tok::kOpen:
      return "\"{{\"";
    case Tok::kText:
      return "text";
    case Tok::kField:
      return Cat("\".", t.val, "\"");
    default:
      return Cat("\"", t.val, "\"");
  }
}

// Turns the source into one flat list of tokens, counting lines as it goes. The name and the input
// are views, so both must outlive the lexer; the tokens copy what they keep.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view in) : name_(name), in_(in) {}

  // Appends to *out and closes it with a single kEOF, also for an empty text. The parser's
  // lookahead leans on that last token. After an error the list is left partly filled and must not
  // be parsed.
  absl::Status Run(std::vector<Token>* out) {
    out_ = out;
    size_t pos = 0;
    bool trim_next = false;
    // Where the next "{{" and "{*" are, found again only once passed (a
    // search per action would make long texts quadratic).
    size_t action = 0, comment = 0;
    bool searched = false;
    while (pos < in_.size()) {
      // Set by a " -}}" just read. The blanks go through Advance, not a plain jump, so that their
      // newlines still count.
      if (trim_next) {
        while (pos < in_.size() && IsSpace(in_[pos])) Advance(pos, 1);
        trim_next = false;
        if (pos >= in_.size()) break;
      }
      // A "{{" found earlier may lie inside a comment that has since been skipped; its position is
      // then behind pos and the search is made again. npos means none is left, and stays true as
      // pos grows.
      if (!searched || (action != std::string_view::npos && action < pos))
        action = in_.find("{{", pos);
      if (!searched || (comment != std::string_view::npos && comment < pos))
        comment = in_.find("{*", pos);
      searched = true;
      // npos is the largest size_t, so when one of the two is absent the minimum is the other, and
      // it is npos only when both are.
      size_t next = std::min(action, comment);
      std::string_view text =
          in_.substr(pos, next == std::string_view::npos ? in_.npos : next - pos);
      if (next == std::string_view::npos) {
        EmitText(text);
        break;
      }
      // In "{{*" the action starts one byte before the "{*", so it wins and no comment is seen
      // there. Text before a comment is kept with its blanks.
      if (next == comment) {
        EmitText(text);
        Advance(pos, text.size());
        // The search starts past the "{*", so the star of "{*}" cannot both open and close the
        // comment.
        size_t end = in_.find("*}", pos + 2);
        // line_ has already moved over the text before the comment, so the error names the line
        // where the comment opens.
        if (end == std::string_view::npos) return Fail(line_, "unclosed comment");
        Advance(pos, end + 2 - pos);
        continue;
      }
      // The blank after the dash is required: "{{- 1 }}" trims and prints 1, while "{{-1 }}"
      // prints minus one.
      bool trim_before = next + 3 < in_.size() && in_[next + 2] == '-' && IsSpace(in_[next + 3]);
      if (trim_before) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      }
      // Emitted before pos moves, so the token gets the line on which its text begins.
      EmitText(text);
      // Moves by next - pos and not by text.size(): the text may have been trimmed, and the
      // newlines cut from it still have to be counted.
      Advance(pos, next - pos);
      // Kept because an action may span lines; "unclosed action" is reported where it opens, not
      // at the end of the text.
      int open_line = line_;
      Emit(Tok::kOpen, "{{", false);
      Advance(pos, trim_before ? 3 : 2);
      absl::Status st = Action(pos, open_line, &trim_next);
      if (!st.ok()) return st;
    }
    Emit(Tok::kEOF, "", false);
    return absl::OkStatus();
  }

 private:
  // Moves pos and keeps line_ in step with it. A position changed in any other way would shift the
  // line of each later error. pos + n must not pass the end of the input.
  void Advance(size_t& pos, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (in_[pos + k] == '\n') ++line_;
    pos += n;
  }
  void Emit(Tok type, std::string_view val, bool space) {
    out_->push_back(Token{type, std::string(val), line_, space});
  }
  // Adds nothing for an empty run, so two actions side by side have no text token between them.
  void EmitText(std::string_view text) {
    if (text.empty()) return;
    int line = line_;
    out_->push_back(Token{Tok::kText, std::string(text), line, false});
  }
  // Gives "template: name:line: what", the same shape as Parser::Fail. The tests show UserError
  // taking the line for its advice from a message of this form, so the two must stay alike.
  absl::Status Fail(int line, std::string_view what) {
    return Errorf("template: %s:%d: %s", std::string(name_), line, std::string(what));
  }

  // Reads tokens from just after the "{{" through the closing "}}". It only ever sets *trim_after
  // to true; Run clears it once the blanks are gone.
  absl::Status Action(size_t& pos, int open_line, bool* trim_after) {
    for (;;) {
      bool space = false;
      while (pos < in_.size() && IsSpace(in_[pos])) {
        Advance(pos, 1);
        space = true;
      }
      if (pos >= in_.size()) return Fail(open_line, "unclosed action");
      std::string_view rest = in_.substr(pos);
      char c = rest[0];
      // A "}}" inside a quoted string does not end the action, because the string branch below
      // consumes the whole literal in one step.
      if (rest.substr(0, 2) == "}}") {
        Emit(Tok::kClose, "}}", space);
        Advance(pos, 2);
        return absl::OkStatus();
      }
      // The dash needs a blank before it: "x -}}" trims what follows, while "x-}}" gives a minus
      // sign and then the close.
      if (space && rest.substr(0, 3) == "-}}") {
        Emit(Tok::kClose, "}}", space);
        Advance(pos, 3);
        *trim_after = true;
        return absl::OkStatus();
      }
      // A dot with no letter after it falls through to kDot at the end of the loop.
      if (c == '.' && rest.size() > 1 && IsIdentStart(static_cast<unsigned char>(rest[1]))) {
        size_t n = 2;
        while (n < rest.size() && IsIdentChar(static_cast<unsigned char>(rest[n]))) ++n;
        Emit(Tok::kField, rest.substr(1, n - 1), space);
        Advance(pos, n);
        continue;
      }
      if (IsIdentStart(static_cast<unsigned char>(c))) {
        size_t n = 1;
        while (n < rest.size() && IsIdentChar(static_cast<unsigned char>(rest[n]))) ++n;
        Emit(Tok::kIdent, rest.substr(0, n), space);
        Advance(pos, n);
        continue;
      }
      // Reads digits, then a fraction and an exponent if they are complete, as in "1.5e-3". No
      // sign is taken in: "-3" is the operator and then 3, joined later by ParseUnary.
      if (IsDigit(c)) {
        size_t n = 0;
        while (n < rest.size() && IsDigit(rest[n])) ++n;
        // The point belongs to the number only when a digit follows; otherwise it is left for the
        // next token.
        if (n + 1 < rest.size() && rest[n] == '.' && IsDigit(rest[n + 1])) {
          ++n;
          while (n < rest.size() && IsDigit(rest[n])) ++n;
        }
        // An "e" without digits after it is not consumed, so "2e" stops at the "e" and is refused
        // by the check below.
        if (n < rest.size() && (rest[n] == 'e' || rest[n] == 'E')) {
          size_t e = n + 1;
          if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) ++e;
          if (e < rest.size() && IsDigit(rest[e])) {
            n = e;
            while (n < rest.size() && IsDigit(rest[n])) ++n;
          }
        }
        // Refuses what would otherwise split into two tokens without notice: "12abc" as 12 and
        // abc, or "1.2.3" as 1.2 and more.
        if (n < rest.size() && (IsIdentChar(static_cast<unsigned char>(rest[n])) ||
                                (rest[n] == '.' && n + 1 < rest.size() && IsDigit(rest[n + 1])))) {
          return Fail(line_, Cat("bad number syntax: ", rest.substr(0, n + 1)));
        }
        Emit(Tok::kNumber, rest.substr(0, n), space);
        Advance(pos, n);
        continue;
      }
      if (c == '"' || c == '`') {
        size_t n = 1;
        // Finds the closing quote without decoding. In a "…" string the backslash skips the next
        // character, so \" does not end it; in `…` it is an ordinary character.
        for (; n < rest.size() && rest[n] != c; ++n) {
          if (c == '"' && rest[n] == '\\' && n + 1 < rest.size()) ++n;
          // A raw newline ends the search and so makes the string unterminated, even after a
          // backslash, since n then stands on that newline. Without this, one forgotten quote
          // could swallow lines up to the next quote.
          if (c == '"' && rest[n] == '\n') break;
        }
        if (n >= rest.size() || rest[n] != c) return Fail(line_, "unterminated quoted string");
        std::string value;
        // The quotes are passed along, and Unquote decodes by their kind. A literal that is closed
        // but has a bad escape fails here.
        if (!tpl::Unquote(rest.substr(0, n + 1), &value))
          return Fail(line_, Cat("invalid syntax: ", rest.substr(0, n + 1)));
        Emit(Tok::kString, value, space);
        Advance(pos, n + 1);
        continue;
      }
      // Tried before the single characters, or ":=" would come out as ":" and "=" and "||" as two
      // pipes. A lone "&" is in neither list and ends in the error below.
      static constexpr std::string_view kTwo[] = {":=", "==", "!=", "<=", ">=", "&&", "||"};
      bool two = false;
      for (std::string_view op : kTwo) {
        if (rest.substr(0, 2) == op) {
          Emit(Tok::kOp, op, space);
          Advance(pos, 2);
          two = true;
          break;
        }
      }
      if (two) continue;
      if (std::string_view("=<>+-*/%!?:|()[],").find(c) != std::string_view::npos) {
        Emit(Tok::kOp, rest.substr(0, 1), space);
        Advance(pos, 1);
        continue;
      }
      if (c == '.') {
        Emit(Tok::kDot, ".", space);
        Advance(pos, 1);
        continue;
      }
      return Fail(line_, Cat("unexpected character ", Quote(rest.substr(0, 1)), " in action"));
    }
  }

  static std::string Quote(std::string_view s) {
    if (s.size() == 1 && static_cast<unsigned char>(s[0]) >= 0x80)
      return Cat("byte 0x", absl::Hex(static_cast<unsigned char>(s[0])));
    return Cat("\"", s, "\"");
  }

  std::string_view name_;
  std::string_view in_;
  std::vector<Token>* out_ = nullptr;
  int line_ = 1;
};

using NodePtr = std::unique_ptr<Node>;

// Recursive descent over the token list, writing into one Parsed. Two bounds work side by side:
// depth_ limits how far the parser itself recurses, and Seal limits the height of the tree, which
// can also grow in loops that do not recurse. Use one object for one Run.
class Parser {
 public:
  Parser(std::string_view name, std::vector<Token> toks, Parsed* out)
      : name_(name), toks_(std::move(toks)), out_(out) {}

  // The root is stored only on success, but extends, imports and blocks may already be filled when
  // an error comes back. The caller must then drop or clear the Parsed.
  absl::Status Run() {
    std::string stop;
    auto root = ParseList({}, &stop);
    if (!root.ok()) return root.status();
    out_->root = std::move(*root);
    return absl::OkStatus();
  }

 private:
  // ---- tokens ------------------------------------------------------------
  const Token& Peek(size_t ahead = 0) const {
    // A look past the end gives the last token, which is kEOF, so callers may look several tokens
    // ahead unchecked. The list must not be empty, or size() - 1 would wrap.
    size_t k = std::min(i_ + ahead, toks_.size() - 1);
    return toks_[k];
  }
  // Stays on kEOF once there. The reference remains valid after the step because toks_ does not
  // change during the parse; callers rely on this when they use a token after moving past it.
  const Token& Next() {
    const Token& t = toks_[i_];
    if (i_ + 1 < toks_.size()) ++i_;
    return t;
  }
  bool IsOp(const Token& t, std::string_view op) const { return t.type == Tok::kOp && t.val == op; }
  bool IsKeyword(const Token& t, std::string_view kw) const {
    return t.type == Tok::kIdent && t.val == kw;
  }

  absl::Status Fail(int line, std::string_view what) const {
    return Errorf("template: %s:%d: %s", std::string(name_), line, std::string(what));
  }
  absl::Status Unexpected(const Token& t, std::string_view where) const {
    return Fail(t.line, Cat("unexpected ", Shown(t), " in ", where));
  }
  absl::Status Expect(std::string_view op, std::string_view where) {
    const Token& t = Peek();
    if (!IsOp(t, op)) return Unexpected(t, where);
    Next();
    return absl::OkStatus();
  }
  absl::Status ExpectClose(std::string_view where) {
    const Token& t = Peek();
    if (t.type != Tok::kClose) return Unexpected(t, where);
    Next();
    return absl::OkStatus();
  }
  // Takes an identifier that is no keyword. On failure nothing is consumed.
  absl::StatusOr<std::string> ExpectName(std::string_view where) {
    const Token& t = Peek();
    if (t.type != Tok::kIdent || Keywords().count(t.val)) return Unexpected(t, where);
    Next();
    return t.val;
  }

  // ---- nesting -------------------------------------------------------------
  absl::Status LimitError(int line) const {
    return Fail(line,
                Cat("o template passa do limite de ", kMaxAninhamento, " níveis de aninhamento"));
  }
  // Enters one level of recursion; refuses past the nesting bound or when
  // the thread's stack is too tight (the caller then retries on a larger one).
  absl::Status Enter(int line) {
    // The bound is checked before the stack, so a template that is truly too deep gets the final
    // error and not a useless retry. After a failure the count stays raised, which does no harm,
    // as the error ends the parse.
    if (++depth_ > kMaxAninhamento) return LimitError(line);
    if (tpl::StackTight()) return tpl::ErrStackTight.Err();
    return absl::OkStatus();
  }
  // Gives back the level taken by Enter on whichever return path is used. Declare it right after
  // Enter succeeds, so that each increment is matched once.
  struct Level {
    explicit Level(int* d) : d_(d) {}
    ~Level() { --*d_; }
    int* d_;
  };

  NodePtr Make(NodeKind kind, int line) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    n->line = line;
    return n;
  }
  // Fixes the node's height; trees deeper than the bound are refused, so
  // that evaluating or freeing them never recurses past it.
  absl::StatusOr<NodePtr> Seal(NodePtr n) {
    // "1 + 1 + 1" shows why depth_ is not enough: ParseBinary loops over it without going deeper,
    // yet each "+" takes the tree so far as its left child, adding one to the height. A sum of
    // 2,000 terms is refused here. Call this after all the children are in place, since the height
    // is not updated later.
    int h = 0;
    for (const NodePtr* p : {&n->a, &n->b, &n->c, &n->body, &n->else_body})
      if (*p) h = std::max(h, (*p)->height);
    // An entry may be null: a block parameter without a default keeps an empty place in items.
    for (const auto& item : n->items)
      if (item) h = std::max(h, item->height);
    n->height = h + 1;
    if (n->height > kMaxAninhamento) return LimitError(n->line);
    return n;
  }

  // ---- statements ----------------------------------------------------------
  // Statements until one of the closing keywords in `stops` ("end", "else",
  // "catch"), which is consumed and returned in *stop; at the top level
  // (stops empty) until the end of the text.
  absl::StatusOr<NodePtr> ParseList(std::initializer_list<std::string_view> stops,
                                    std::string* stop) {
    // The nesting of statements is counted here, so range, block and try need no Enter of their
    // own: their bodies come back through this method.
    int line = Peek().line;
    if (auto st = Enter(line); !st.ok()) return st;
    Level level(&depth_);
    auto list = Make(NodeKind::kList, line);
    bool top = stops.size() == 0;
    for (;;) {
      const Token& t = Peek();
      if (t.type == Tok::kEOF) {
        if (!top) return Fail(t.line, "unexpected end of template; missing {{ end }}");
        break;
      }
      if (t.type == Tok::kText) {
        auto text = Make(NodeKind::kText, t.line);
        text->text = t.val;
        // Blank text does not count as content, so newlines may stand before {{ extends }}.
        if (top && t.val.find_first_not_of(" \t\r\n") != std::string::npos) content_ = true;
        list->items.push_back(std::move(text));
        Next();
        continue;
      }
      // An action.
      Next();
      const Token& kw = Peek();
      if (kw.type == Tok::kIdent && (kw.val == "end" || kw.val == "else" || kw.val == "catch")) {
        // The stops of the caller decide what is legal: the list after an else accepts only "end",
        // so a second {{ else }} is an error.
        if (std::find(stops.begin(), stops.end(), kw.val) == stops.end())
          return Fail(kw.line, Cat("unexpected {{ ", kw.val, " }}"));
        *stop = kw.val;
        // Consumes the keyword but not its "}}". The caller must go on from there, since "else if"
        // and "catch name" have more to read.
        Next();
        break;
      }
      auto st = ParseStatement(list.get(), top);
      if (!st.ok()) return st;
    }
    return Seal(std::move(list));
  }

  // Reads one action whose "{{" is already consumed and appends its node to list. extends and
  // import add no node; they are recorded in the Parsed.
  absl::Status ParseStatement(Node* list, bool top) {
    const Token& t = Peek();
    int line = t.line;
    if (t.type == Tok::kIdent) {
      const std::string& kw = t.val;
      if (kw == "extends" || kw == "import") return ParseFileReference(top);
      if (top) content_ = true;
      // Starts as an ok status holding null. If no branch below takes the action, it is still null
      // and the action is read as an expression to print.
      absl::StatusOr<NodePtr> node = NodePtr();
      if (kw == "if") {
        Next();
        node = ParseIf(line);
      } else if (kw == "range") {
        Next();
        node = ParseRange(line);
      } else if (kw == "block") {
        Next();
        node = ParseBlock(line);
      } else if (kw == "yield") {
        Next();
        node = ParseYield(line);
      } else if (kw == "include") {
        Next();
        node = ParseInclude(line);
      } else if (kw == "return") {
        Next();
        node = ParseSimple(NodeKind::kReturn, line, "return");
      } else if (kw == "try") {
        Next();
        node = ParseTry(line);
      } else if (!Keywords().count(kw) && IsOp(Peek(1), ":=")) {
        node = ParseSet(NodeKind::kDeclare, line);
      } else if (!Keywords().count(kw) && IsOp(Peek(1), "=")) {
        node = ParseSet(NodeKind::kAssign, line);
      }
      if (!node.ok()) return node.status();
      if (*node) {
        list->items.push_back(std::move(*node));
        return absl::OkStatus();
      }
    }
    if (top) content_ = true;
    // An empty "{{ }}" also lands here and fails, because an expression is required.
    auto print = ParseSimple(NodeKind::kPrint, line, "action");
    if (!print.ok()) return print.status();
    list->items.push_back(std::move(*print));
    return absl::OkStatus();
  }

  // {{ extends "path" }} and {{ import "path" }}: read when the file is loaded.
  absl::Status ParseFileReference(bool top) {
    const Token& kw = Next();
    int line = kw.line;
    std::string what = kw.val;
    if (!top) return Fail(line, Cat(what, " must be at the top level of the template"));
    // content_ covers text and actions; the other two tests are needed because file references do
    // not set it.
    if (what == "extends" && (content_ || !out_->extends.empty() || !out_->imports.empty()))
      return Fail(line, "extends must be the first statement of the template");
    const Token& path = Peek();
    if (path.type != Tok::kString) return Unexpected(path, what);
    Next();
    if (auto st = ExpectClose(what); !st.ok()) return st;
    // Relative to the folder of this template. An empty result stands for a path that climbs above
    // the root, and also for one that names nothing, such as "" in a template at the root.
    std::string resolved = ResolvePath(out_->folder, path.val);
    if (resolved.empty()) return Fail(line, Cat("template path ", path.val, " leaves the root"));
    if (what == "extends") {
      out_->extends = resolved;
      out_->extends_line = line;
    } else {
      out_->imports.emplace_back(resolved, line);
    }
    return absl::OkStatus();
  }

  absl::StatusOr<NodePtr> ParseSimple(NodeKind kind, int line, std::string_view where) {
    auto n = Make(kind, line);
    auto e = ParseActionPipeline();
    if (!e.ok()) return e.status();
    n->a = std::move(*e);
    if (auto st = ExpectClose(where); !st.ok()) return st;
    return Seal(std::move(n));
  }

  // The caller has already seen the name and the operator, so both are taken unchecked.
  absl::StatusOr<NodePtr> ParseSet(NodeKind kind, int line) {
    auto n = Make(kind, line);
    n->text = Next().val;
    Next();  // := or =
    auto e = ParseActionPipeline();
    if (!e.ok()) return e.status();
    n->a = std::move(*e);
    if (auto st = ExpectClose(kind == NodeKind::kDeclare ? "declaration" : "assignment"); !st.ok())
      return st;
    return Seal(std::move(n));
  }

  absl::StatusOr<NodePtr> ParseIf(int line) {
    // Needed here because "else if" calls this method directly, without passing through ParseList
    // in between.
    if (auto st = Enter(line); !st.ok()) return st;
    Level level(&depth_);
    auto n = Make(NodeKind::kIf, line);
    auto cond = ParseActionPipeline();
    if (!cond.ok()) return cond.status();
    n->a = std::move(*cond);
    if (auto st = ExpectClose("if"); !st.ok()) return st;
    std::string stop;
    auto body = ParseList({"end", "else"}, &stop);
    if (!body.ok()) return body.status();
    n->body = std::move(*body);
    if (stop == "else") {
      // "if a … else if b … else … end" becomes an if whose else_body holds another if. Only the
      // innermost one reads the single {{ end }}, so this branch must not expect another.
      if (IsKeyword(Peek(), "if")) {
        int else_line = Next().line;
        auto nested = ParseIf(else_line);  // closes with the chain's {{ end }}
        if (!nested.ok()) return nested.status();
        // Wrapped in a list so that else_body, when present, is a kList in both forms. Each "else
        // if" thus adds two to the height, the list and the if.
        auto wrap = Make(NodeKind::kList, else_line);
        wrap->items.push_back(std::move(*nested));
        auto sealed = Seal(std::move(wrap));
        if (!sealed.ok()) return sealed.status();
        n->else_body = std::move(*sealed);
      } else {
        if (auto st = ExpectClose("else"); !st.ok()) return st;
        auto other = ParseList({"end"}, &stop);
        if (!other.ok()) return other.status();
        n->else_body = std::move(*other);
        if (auto st = ExpectClose("end"); !st.ok()) return st;
      }
    } else if (auto st = ExpectClose("end"); !st.ok()) {
      return st;
    }
    return Seal(std::move(n));
  }

  absl::StatusOr<NodePtr> ParseRange(int line) {
    auto n = Make(NodeKind::kRange, line);
    // Up to four tokens are looked at before anything is consumed, since "k, v := x" and a plain
    // expression can begin with the same name. names ends up with no, one or two entries.
    auto is_name = [&](size_t k) {
      return Peek(k).type == Tok::kIdent && !Keywords().count(Peek(k).val);
    };
    if (is_name(0) && IsOp(Peek(1), ":=")) {
      n->names.push_back(Next().val);
      Next();
    } else if (is_name(0) && IsOp(Peek(1), ",") && is_name(2) && IsOp(Peek(3), ":=")) {
      n->names.push_back(Next().val);
      Next();
      n->names.push_back(Next().val);
      Next();
    }
    auto e = ParseActionPipeline();
    if (!e.ok()) return e.status();
    n->a = std::move(*e);
    if (auto st = ExpectClose("range"); !st.ok()) return st;
    std::string stop;
    auto body = ParseList({"end", "else"}, &stop);
    if (!body.ok()) return body.status();
    n->body = std::move(*body);
    if (stop == "else") {
      if (auto st = ExpectClose("else"); !st.ok()) return st;
      // This list accepts only "end", so one expectation of the closing "}}" below serves both
      // with and without an else.
      auto other = ParseList({"end"}, &stop);
      if (!other.ok()) return other.status();
      n->else_body = std::move(*other);
    }
    if (auto st = ExpectClose("end"); !st.ok()) return st;
    return Seal(std::move(n));
  }

  // names and items run in parallel, one entry per parameter, with null in items where there is no
  // default. For "r(a, n=0)" names is a, n and items is null, 0.
  absl::StatusOr<NodePtr> ParseBlock(int line) {
    auto n = Make(NodeKind::kBlock, line);
    auto name = ExpectName("block");
    if (!name.ok()) return name.status();
    n->text = *name;
    if (out_->blocks.count(n->text)) return Fail(line, Cat("block ", n->text, " already declared"));
    if (auto st = Expect("(", "block"); !st.ok()) return st;
    while (!IsOp(Peek(), ")")) {
      auto param = ExpectName("block parameters");
      if (!param.ok()) return param.status();
      n->names.push_back(*param);
      NodePtr def;
      if (IsOp(Peek(), "=")) {
        Next();
        // A default is read by ParseTernary, so a "|" in it needs parentheses. The arguments of
        // yield take a whole pipeline.
        auto e = ParseTernary();
        if (!e.ok()) return e.status();
        def = std::move(*e);
      }
      n->items.push_back(std::move(def));
      // After a comma the loop checks for ")" again, so a trailing comma is accepted.
      if (IsOp(Peek(), ",")) {
        Next();
      } else if (!IsOp(Peek(), ")")) {
        return Unexpected(Peek(), "block parameters");
      }
    }
    Next();
    // What stands between ")" and "}}" is optional; a stays null when there is nothing.
    if (Peek().type != Tok::kClose) {
      auto ctx = ParsePipeline();
      if (!ctx.ok()) return ctx.status();
      n->a = std::move(*ctx);
    }
    if (auto st = ExpectClose("block"); !st.ok()) return st;
    std::string stop;
    auto body = ParseList({"end"}, &stop);
    if (!body.ok()) return body.status();
    n->body = std::move(*body);
    if (auto st = ExpectClose("end"); !st.ok()) return st;
    auto sealed = Seal(std::move(n));
    // The map holds a plain pointer into the tree. It stays good while the unique_ptr is moved
    // from parent to parent, since the node itself does not move, and lasts as long as the tree
    // does.
    if (sealed.ok()) out_->blocks.emplace((*sealed)->text, sealed->get());
    return sealed;
  }

  // Arguments are always named, as "r(n=1)", and go into names and items in parallel. The block's
  // name is not looked up here: a block enters the map after its body is parsed, so one that
  // yields itself would not be found yet.
  absl::StatusOr<NodePtr> ParseYield(int line) {
    auto n = Make(NodeKind::kYield, line);
    auto name = ExpectName("yield");
    if (!name.ok()) return name.status();
    n->text = *name;
    if (IsOp(Peek(), "(")) {
      Next();
      while (!IsOp(Peek(), ")")) {
        auto arg = ExpectName("yield arguments");
        if (!arg.ok()) return arg.status();
        if (auto st = Expect("=", "yield arguments"); !st.ok()) return st;
        auto e = ParsePipeline();
        if (!e.ok()) return e.status();
        n->names.push_back(*arg);
        n->items.push_back(std::move(*e));
        if (IsOp(Peek(), ",")) {
          Next();
        } else if (!IsOp(Peek(), ")")) {
          return Unexpected(Peek(), "yield arguments");
        }
      }
      Next();
    }
    if (Peek().type != Tok::kClose) {
      auto ctx = ParsePipeline();
      if (!ctx.ok()) return ctx.status();
      n->a = std::move(*ctx);
    }
    if (auto st = ExpectClose("yield"); !st.ok()) return st;
    return Seal(std::move(n));
  }

  absl::StatusOr<NodePtr> ParseInclude(int line) {
    auto n = Make(NodeKind::kInclude, line);
    auto path = ParsePipeline();
    if (!path.ok()) return path.status();
    n->a = std::move(*path);
    // The blank matters: in "include "a.jet" .Cliente" the field is a second expression, while
    // without the blank ParsePostfix would read it from the string.
    if (Peek().type != Tok::kClose) {
      auto ctx = ParsePipeline();
      if (!ctx.ok()) return ctx.status();
      n->b = std::move(*ctx);
    }
    if (auto st = ExpectClose("include"); !st.ok()) return st;
    return Seal(std::move(n));
  }

  absl::StatusOr<NodePtr> ParseTry(int line) {
    auto n = Make(NodeKind::kTry, line);
    if (auto st = ExpectClose("try"); !st.ok()) return st;
    std::string stop;
    auto body = ParseList({"end", "catch"}, &stop);
    if (!body.ok()) return body.status();
    n->body = std::move(*body);
    if (stop == "catch") {
      // Tells a try with a catch from one without. text stays empty when the catch names no
      // variable, and else_body is null when there is no catch.
      n->flag = true;
      if (Peek().type != Tok::kClose) {
        auto var = ExpectName("catch");
        if (!var.ok()) return var.status();
        n->text = *var;
      }
      if (auto st = ExpectClose("catch"); !st.ok()) return st;
      auto handler = ParseList({"end"}, &stop);
      if (!handler.ok()) return handler.status();
      n->else_body = std::move(*handler);
    }
    if (auto st = ExpectClose("end"); !st.ok()) return st;
    return Seal(std::move(n));
  }

  // ---- expressions ---------------------------------------------------------
  // The pipeline an action or a statement opens with: it may also begin with
  // a call written f: a, b (as "{{ raw: .Assinatura }}"), which stands for
  // f(a, b). Only there: inside an expression ":" belongs to the ternary and
  // to slices.
  absl::StatusOr<NodePtr> ParseActionPipeline() {
    // A name directly followed by ":" can only be a call here, as a ternary has its "?" before the
    // ":".
    const Token& name = Peek();
    if (name.type != Tok::kIdent || Keywords().count(name.val) || !IsOp(Peek(1), ":"))
      return ParsePipeline();
    auto call = Make(NodeKind::kCall, name.line);
    call->a = Make(NodeKind::kIdent, name.line);
    call->a->text = Next().val;
    Next();  // :
    if (auto st = ParseColonArgs(call.get()); !st.ok()) return st;
    auto sealed = Seal(std::move(call));
    if (!sealed.ok()) return sealed;
    // The finished call becomes the start of a pipeline: "f: a | g" is g(f(a)).
    return ParsePipeline(std::move(*sealed));
  }

  // The arguments after "f:": expressions separated by ",".
  absl::Status ParseColonArgs(Node* call) {
    for (;;) {
      // ParseTernary stops at "|", which leaves the pipe to the pipeline and not to the last
      // argument. At least one argument is needed, and a comma must be followed by another.
      auto arg = ParseTernary();
      if (!arg.ok()) return arg.status();
      call->items.push_back(std::move(*arg));
      if (!IsOp(Peek(), ",")) return absl::OkStatus();
      Next();
    }
  }

  // value | f | g: a, b | h(c): the value goes in as the first argument.
  absl::StatusOr<NodePtr> ParsePipeline(NodePtr first = nullptr) {
    // Without a start given by the caller, the first value is parsed here.
    if (!first) {
      auto e = ParseTernary();
      if (!e.ok()) return e;
      first = std::move(*e);
    }
    NodePtr value = std::move(first);
    while (IsOp(Peek(), "|")) {
      int line = Next().line;
      auto name = ExpectName("pipeline");
      if (!name.ok()) return name.status();
      auto call = Make(NodeKind::kCall, line);
      call->a = Make(NodeKind::kIdent, line);
      call->a->text = *name;
      // Goes in before the written arguments, which makes it the first: "v | f | g: 1, 2" becomes
      // g(f(v), 1, 2).
      call->items.push_back(std::move(value));
      if (IsOp(Peek(), "(")) {
        Next();
        if (auto st = ParseArgs(call.get()); !st.ok()) return st;
      } else if (IsOp(Peek(), ":")) {
        Next();
        if (auto st = ParseColonArgs(call.get()); !st.ok()) return st;
      }
      auto sealed = Seal(std::move(call));
      if (!sealed.ok()) return sealed;
      value = std::move(*sealed);
    }
    return value;
  }

  // Arguments, indexes and branches of a ternary all pass through here, so this is where the
  // nesting of expressions is counted.
  absl::StatusOr<NodePtr> ParseTernary() {
    int line = Peek().line;
    if (auto st = Enter(line); !st.ok()) return st;
    Level level(&depth_);
    auto cond = ParseBinary(0);
    // Returns cond for two cases at once: a failure, and an expression that has no "?".
    if (!cond.ok() || !IsOp(Peek(), "?")) return cond;
    auto n = Make(NodeKind::kTernary, Next().line);
    n->a = std::move(*cond);
    auto yes = ParseTernary();
    if (!yes.ok()) return yes;
    n->b = std::move(*yes);
    if (auto st = Expect(":", "ternary expression"); !st.ok()) return st;
    // Reading the last branch with the same method groups to the right: "a ? b : c ? d : e" is a ?
    // b : (c ? d : e).
    auto no = ParseTernary();
    if (!no.ok()) return no;
    n->c = std::move(*no);
    return Seal(std::move(n));
  }

  // Binary operators by precedence, lowest first.
  static int Precedence(const Token& t) {
    if (t.type != Tok::kOp) return -1;
    const std::string& v = t.val;
    if (v == "||") return 0;
    if (v == "&&") return 1;
    if (v == "==" || v == "!=") return 2;
    if (v == "<" || v == ">" || v == "<=" || v == ">=") return 3;
    if (v == "+" || v == "-") return 4;
    if (v == "*" || v == "/" || v == "%") return 5;
    return -1;
  }

  // Reads a chain of operators of level min, with operands from the next tighter level. In "1 + 2
  // * 3" level 4 reads 1, then level 5 reads 2 * 3 as the right side. The recursion over min is at
  // most six calls per operand, so it takes no Enter.
  absl::StatusOr<NodePtr> ParseBinary(int min) {
    auto left = min >= 5 ? ParseUnary() : ParseBinary(min + 1);
    if (!left.ok()) return left;
    NodePtr value = std::move(*left);
    while (Precedence(Peek()) == min) {
      const Token& op = Next();
      auto n = Make(NodeKind::kBinary, op.line);
      n->text = op.val;
      auto right = min >= 5 ? ParseUnary() : ParseBinary(min + 1);
      if (!right.ok()) return right;
      // The chain so far becomes the left child, which groups to the left: "10 - 2 - 3" is (10 -
      // 2) - 3, or 5.
      n->a = std::move(value);
      n->b = std::move(*right);
      auto sealed = Seal(std::move(n));
      if (!sealed.ok()) return sealed;
      value = std::move(*sealed);
    }
    return value;
  }

  // Binds tighter than the binary operators and looser than what follows an operand: "!a == b" is
  // (!a) == b, and "-a.B" negates a.B.
  absl::StatusOr<NodePtr> ParseUnary() {
    const Token& t = Peek();
    if (IsOp(t, "!") || IsOp(t, "-") || IsOp(t, "+")) {
      // "!!!!x" recurses here without passing through ParseTernary, so these levels must be
      // counted on their own.
      if (auto st = Enter(t.line); !st.ok()) return st;
      Level level(&depth_);
      auto n = Make(NodeKind::kUnary, t.line);
      n->text = Next().val;
      auto operand = ParseUnary();
      if (!operand.ok()) return operand;
      n->a = std::move(*operand);
      return Seal(std::move(n));
    }
    return ParsePostfix();
  }

  absl::StatusOr<NodePtr> ParsePostfix() {
    auto p = ParsePrimary();
    if (!p.ok()) return p;
    NodePtr value = std::move(*p);
    for (;;) {
      const Token& t = Peek();
      // A blank ends the operand. This is what lets include, yield and block carry a second
      // expression, such as ".Cliente", after the first.
      if (t.space_before) break;
      NodePtr n;
      if (t.type == Tok::kField) {
        n = Make(NodeKind::kField, t.line);
        n->text = Next().val;
        n->a = std::move(value);
      } else if (IsOp(t, "[")) {
        Next();
        n = Make(NodeKind::kIndex, t.line);
        n->a = std::move(value);
        // Covers x[i], x[i:j], x[i:], x[:j] and x[:]. A missing lower bound leaves b null and a
        // missing upper one leaves c null; the node becomes a slice as soon as a ":" is seen.
        if (!IsOp(Peek(), ":")) {
          auto index = ParsePipeline();
          if (!index.ok()) return index;
          n->b = std::move(*index);
        }
        if (IsOp(Peek(), ":")) {
          Next();
          n->kind = NodeKind::kSlice;
          if (!IsOp(Peek(), "]")) {
            auto high = ParsePipeline();
            if (!high.ok()) return high;
            n->c = std::move(*high);
          }
        } else if (!n->b) {
          return Unexpected(Peek(), "index");
        }
        if (auto st = Expect("]", "index"); !st.ok()) return st;
      } else if (IsOp(t, "(")) {
        Next();
        n = Make(NodeKind::kCall, t.line);
        n->a = std::move(value);
        if (auto st = ParseArgs(n.get()); !st.ok()) return st;
      } else {
        break;
      }
      // A long chain such as a.B.C.D grows the tree in a loop without recursion, so it is the
      // height that bounds it.
      auto sealed = Seal(std::move(n));
      if (!sealed.ok()) return sealed;
      value = std::move(*sealed);
    }
    return value;
  }

  // Arguments after "(" up to and including ")".
  absl::Status ParseArgs(Node* call) {
    while (!IsOp(Peek(), ")")) {
      auto arg = ParsePipeline();
      if (!arg.ok()) return arg.status();
      call->items.push_back(std::move(*arg));
      if (IsOp(Peek(), ",")) {
        Next();
      } else if (!IsOp(Peek(), ")")) {
        return Unexpected(Peek(), "arguments");
      }
    }
    Next();
    return absl::OkStatus();
  }

  absl::StatusOr<NodePtr> ParsePrimary() {
    const Token& t = Peek();
    switch (t.type) {
      case Tok::kNumber: {
        auto n = Make(NodeKind::kNumber, t.line);
        const char* first = t.val.data();
        // from_chars ignores the locale, so the point is the decimal sign everywhere. The lexer
        // has fixed the shape of the text, so only the range can fail, as with "1e999".
        auto r = std::from_chars(first, first + t.val.size(), n->number);
        if (r.ec != std::errc() || !std::isfinite(n->number))
          return Fail(t.line, Cat("number out of range: ", t.val));
        Next();
        return n;
      }
      case Tok::kString: {
        auto n = Make(NodeKind::kString, t.line);
        n->text = Next().val;
        return n;
      }
      case Tok::kDot:
        Next();
        return Make(NodeKind::kDot, t.line);
      // With nothing before it the field keeps a null a; ParsePostfix fills a when the field
      // follows an operand.
      case Tok::kField: {
        auto n = Make(NodeKind::kField, t.line);
        n->text = Next().val;
        return n;
      }
      case Tok::kIdent: {
        if (t.val == "true" || t.val == "false") {
          auto n = Make(NodeKind::kBool, t.line);
          n->flag = Next().val == "true";
          return n;
        }
        if (t.val == "nil") {
          Next();
          return Make(NodeKind::kNil, t.line);
        }
        // true, false and nil are keywords too, so they have to be handled before this check.
        if (Keywords().count(t.val)) return Unexpected(t, "expression");
        auto n = Make(NodeKind::kIdent, t.line);
        n->text = Next().val;
        return n;
      }
      case Tok::kOp:
        if (t.val == "(") {
          // Parentheses leave no node in the tree, so Seal cannot see them and only depth_ holds
          // them back. Each "(" costs two levels, one here and one in ParseTernary: in a print at
          // the top level, 499 nested ones fit in the 1,000 and the next is refused.
          if (auto st = Enter(t.line); !st.ok()) return st;
          Level level(&depth_);
          Next();
          auto inner = ParsePipeline();
          if (!inner.ok()) return inner;
          if (auto st = Expect(")", "parenthesized expression"); !st.ok()) return st;
          return inner;
        }
        break;
      default:
        break;
    }
    return Unexpected(t, "expression");
  }

  std::string_view name_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  Parsed* out_;
  int depth_ = 0;
  bool content_ = false;  // something was written before: extends comes too late
};

// Runs both passes. All tokens are made before parsing starts, so a lexical error late in the text
// is reported ahead of a syntax error near its beginning.
absl::Status ParseInto(std::string_view name, std::string_view text, Parsed* out) {
  std::vector<Token> toks;
  Lexer lexer(name, text);
  if (auto st = lexer.Run(&toks); !st.ok()) return st;
  Parser parser(name, std::move(toks), out);
  return parser.Run();
}

}  // namespace

Parsed::~Parsed() {
  // Deep trees are freed on a stack sized for the bound, as they were built.
  if (root && root->height > 64) {
    // Freeing a tree recurses through the unique_ptr children. Resetting the root here leaves
    // nothing for the member's own destructor to do on the small stack.
    auto release = [this] { root.reset(); };
    tpl::OnLargeStack(release);
  }
}

// Parses on the caller's stack first and moves to a larger one only when that proves too tight.
// The result copies the name and the source and is handed out as const, so it does not depend on
// the caller's text.
absl::StatusOr<std::shared_ptr<const Parsed>> ParseTemplate(std::string_view name,
                                                            std::string_view text) {
  auto out = std::make_shared<Parsed>();
  out->name = std::string(name);
  out->folder = FolderOf(name);
  out->source = std::string(text);
  absl::Status st = ParseInto(name, text, out.get());
  // Any other error is final; trying again with the same text would give the same answer.
  if (Is(st, tpl::ErrStackTight)) {
    // Too deep for this thread's stack: again on a stack sized for the bound.
    auto run = [&] {
      out->root.reset();
      // The first attempt may have registered blocks whose nodes are already freed. Leftovers
      // would also break the second one: a block would be "already declared", and extends would no
      // longer be the first statement.
      out->blocks.clear();
      out->extends.clear();
      out->imports.clear();
      st = ParseInto(name, text, out.get());
      if (!st.ok()) out->root.reset();  // a partial deep tree is freed here
    };
    tpl::OnLargeStack(run);
    if (Is(st, tpl::ErrStackTight)) {
      st = Errorf("template: %s:1: o template passa do limite de %d níveis de aninhamento",
                  std::string(name), kMaxAninhamento);
    }
  }
  if (!st.ok()) return st;
  return std::shared_ptr<const Parsed>(std::move(out));
}

// "a/b/c.jet" gives "a/b"; a path without a slash gives "", the root.
std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(path.substr(0, slash));
}

// Works on the text of the paths alone. From folder "a/b", "../c.jet" gives "a/c.jet" and "/c.jet"
// gives "c.jet"; from "a", "../../c.jet" climbs too far and gives "".
std::string ResolvePath(std::string_view folder, std::string_view path) {
  std::vector<std::string_view> parts;
  auto push = [&](std::string_view p) -> bool {
    size_t start = 0;
    // The "<=" lets a path that ends in a slash yield one last empty part, which is then dropped
    // like the one between two slashes.
    while (start <= p.size()) {
      size_t slash = p.find('/', start);
      std::string_view part =
          p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (part == "..") {
        // Fails as soon as the path rises above the root, even if later parts would come down
        // again; the ".." is not just ignored.
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return true;
  };
  // A leading slash starts from the root and leaves the folder out. The test for empty comes first
  // because front() needs at least one character.
  if (path.empty() || path.front() != '/') {
    if (!push(folder)) return "";
  }
  if (!push(path)) return "";
  std::string out;
  // Joined without a leading slash, so different spellings of one path, such as "a//b" and
  // "a/./b", come out the same.
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace dv::jet
