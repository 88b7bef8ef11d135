/*
 * Links parsed template files together and runs them against named variables and a context value.
 * Load reads a file and reuses its parsed tree while the text is unchanged; Link gathers the files
 * a template extends and imports. Execute then has an Exec walk the tree of the last file in the
 * chain: Walk runs statements, Eval computes expressions, and text goes to SaidaLimitada's stack
 * of buffers. A failure travels up as false or Flow::kFail while its details stay in Exec, where
 * try and isset can clear an ordinary one but not a fatal one. When the thread's stack runs short,
 * Execute starts over on a larger one.
 */
#include "jet/set.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "absl/strings/str_cat.h"
#include "jet/ast.h"
#include "tpl/exec.h"
#include "tpl/stack.h"

namespace dv::jet {
namespace {

using tpl::Args;
using tpl::Value;
using Kind = Value::Kind;

// Shared by Deeper and Execute, so that running out of levels and running out of stack give the
// same message.
std::string AninhamentoText() {
  return Cat("o template passa do limite de ", kMaxAninhamento, " níveis de aninhamento");
}

// Nothing: a missing value, nil, an absent timestamp.
bool IsNone(const Value& v) {
  // A null timestamp counts as nothing, so code past this test may dereference timestamp(); Equal
  // relies on that.
  return !v.IsValid() || v.kind() == Kind::kNil || (v.kind() == Kind::kTimestamp && !v.timestamp());
}

// What a value prints as: nothing for nothing.
std::string Printable(const Value& v) { return IsNone(v) ? "" : v.Printed(); }

bool IsNumber(const Value& v) { return v.IsNumber(); }
// An unsigned value counts only up to INT64_MAX, which lets IntegerOf cast it unchanged. A kUint
// of 2^63 is therefore a number but not an integer here, and Binary and Compare treat it as a
// double.
bool IsInteger(const Value& v) {
  return v.kind() == Kind::kInt ||
         (v.kind() == Kind::kUint && v.u() <= static_cast<uint64_t>(INT64_MAX));
}
// Call only after IsInteger has said yes: other kinds would be read as unsigned, and larger values
// would not survive the cast.
int64_t IntegerOf(const Value& v) {
  return v.kind() == Kind::kInt ? v.i() : static_cast<int64_t>(v.u());
}
// Expects a number. Integers beyond 2^53 may be rounded to the nearest double.
double DoubleOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kInt:
      return static_cast<double>(v.i());
    case Kind::kUint:
      return static_cast<double>(v.u());
    default:
      return v.d();
  }
}

// A template number used as an index: a whole double becomes an integer.
Value AsIndex(const Value& v) {
  // Number literals evaluate to doubles, so items[1] arrives as 1.0 and leaves as the integer 1,
  // while 1.5 passes through as it is. The 9.2e18 bound lies just under 2^63 and keeps the cast
  // within int64_t.
  if ((v.kind() == Kind::kFloat64 || v.kind() == Kind::kFloat32) && std::isfinite(v.d()) &&
      std::trunc(v.d()) == v.d() && std::fabs(v.d()) < 9.2e18) {
    return Value::Int(static_cast<int64_t>(v.d()));
  }
  return v;
}

bool Equal(const Value& a, const Value& b) {
  bool a_none = IsNone(a);
  bool b_none = IsNone(b);
  // Two kinds of nothing are equal to each other, but nothing is not equal to 0, false or an empty
  // string.
  if (a_none || b_none) return a_none && b_none;
  if (IsNumber(a) && IsNumber(b)) {
    if (IsInteger(a) && IsInteger(b)) return IntegerOf(a) == IntegerOf(b);
    // Reached when at least one side is above INT64_MAX. Comparing as doubles would merge
    // neighbours: 2^64-1 and 2^64-2 both round to 2^64.
    if (a.kind() == Kind::kUint && b.kind() == Kind::kUint) return a.u() == b.u();
    return DoubleOf(a) == DoubleOf(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kBool:
      return a.b() == b.b();
    case Kind::kString:
      return a.s() == b.s();
    case Kind::kTime:
      return a.time() == b.time();
    case Kind::kTimestamp:
      return a.timestamp()->seconds() == b.timestamp()->seconds() &&
             a.timestamp()->nanos() == b.timestamp()->nanos();
    case Kind::kList:
      // Lists, maps and objects compare by identity, not by content: two separate lists holding
      // the same elements are unequal.
      return a.list() == b.list();
    case Kind::kMap:
      return a.map() == b.map();
    case Kind::kObject:
      return a.object() == b.object();
    // Functions end up here, so a function does not even equal itself.
    default:
      return false;
  }
}

// State of one execution. Run does not reset the counters, variables or failure flags, so Execute
// builds a new Exec for each run. The set and the output are held by reference and must outlive
// it.
class Exec {
 public:
  Exec(const Set& set, SaidaLimitada& out) : set_(set), out_(out), lim_(set.limites()) {}

  absl::Status Run(const Template& t, const Value& variaveis, const Value& dados) {
    if (variaveis.kind() == Kind::kMap) {
      // These variables sit at the bottom of vars_, below any scope mark, and so last for the
      // whole run.
      for (const auto& [k, v] : variaveis.map()->Entries()) vars_.emplace_back(Printable(k), v);
    } else if (variaveis.IsValid() && variaveis.kind() != Kind::kNil) {
      return Errorf("as variáveis do template precisam ser um mapa de nome para valor, não %s",
                    variaveis.TypeName());
    }
    tmpl_ = &t;
    // The last file of the chain is the one that extends nothing. Its root sets the layout, and
    // files nearer the front change it by redefining blocks that Block finds first.
    file_ = t.chain.back().get();
    // The returned Flow can be dropped: a failure is already recorded in the flags that Status()
    // reads, and a return at this level just ends the run.
    Walk(*file_->root, dados);
    return Status();
  }

 private:
  // kReturn unwinds through lists, loops, blocks and try until the template that is running ends.
  // kFail implies that failed_ or fatal_ is already set, so callers only pass it on.
  enum class Flow { kNext, kReturn, kFail };

  // ---- failures -------------------------------------------------------------
  // A failure that try may catch: the first one is kept until it is caught.
  bool Fail(const Node& at, std::string what) {
    // Returns false so that callers can write "return Fail(...)". The line and the file are taken
    // now because file_ changes back as the calls unwind.
    if (!failed_ && !fatal_) {
      failed_ = true;
      fail_what_ = std::move(what);
      fail_line_ = at.line;
      fail_file_ = file_->name;
    }
    return false;
  }
  // A bound passed: ends the execution, try or not.
  bool Fatal(absl::Status st) {
    // The first fatal status wins. It leaves an earlier ordinary failure in place, but Status()
    // and Try look at fatal_ first.
    if (!fatal_) {
      fatal_ = true;
      fatal_status_ = std::move(st);
    }
    return false;
  }
  Flow Stop(const Node& at, std::string what) {
    Fail(at, std::move(what));
    return Flow::kFail;
  }
  bool Stopped() const { return failed_ || fatal_; }
  absl::Status Status() const {
    if (fatal_) return fatal_status_;
    if (failed_) return Errorf("executing %s at line %d: %s", fail_file_, fail_line_, fail_what_);
    return absl::OkStatus();
  }
  // Runs once for each node that Walk or EvalNode enters, so it bounds loops as well as template
  // size. With max_acoes at 3 the fourth node is fatal; 0 turns the limit off.
  bool Count() {
    if (lim_.max_acoes > 0 && ++acoes_ > lim_.max_acoes)
      return Fatal(Errorf("o template passa do limite de %d ações", lim_.max_acoes));
    // Being fatal, this cannot be swallowed by a try, so ErrStackTight reaches Execute, which
    // reruns the template on a larger stack.
    if (tpl::StackTight()) return Fatal(tpl::ErrStackTight.Err());
    return true;
  }
  bool CheckText(const Value& v) {
    return v.kind() != Value::Kind::kString || CheckSize(v.s().size());
  }
  // Limits the size of a single string; the running total of all strings is kept by Eval. A length
  // equal to max_texto still passes.
  bool CheckSize(size_t n) {
    if (lim_.max_texto > 0 && n > lim_.max_texto) {
      return Fatal(
          Errorf("um texto montado no template passa do limite de %d bytes", lim_.max_texto));
    }
    return true;
  }
  bool Write(std::string_view text) {
    auto n = out_.Write(text);
    // A refused write is fatal, so a try cannot carry on past a full output.
    if (!n.ok()) return Fatal(n.status());
    return true;
  }

  // ---- statements -----------------------------------------------------------
  Flow Walk(const Node& n, const Value& dot) {
    // Checking Stopped() here keeps anything from running after a failure. Try must therefore
    // clear failed_ before it walks the catch body.
    if (Stopped() || !Count()) return Flow::kFail;
    switch (n.kind) {
      case NodeKind::kList:
        // A list opens no scope of its own: a variable declared by one item stays visible to the
        // items after it, until the enclosing Scoped, Range, Yield or Other cuts vars_ back.
        for (const auto& item : n.items) {
          Flow f = Walk(*item, dot);
          if (f != Flow::kNext) return f;
        }
        return Flow::kNext;
      case NodeKind::kText:
        return Write(n.text) ? Flow::kNext : Flow::kFail;
      case NodeKind::kPrint: {
        Value v;
        if (!Eval(*n.a, dot, &v)) return Flow::kFail;
        std::string text = Printable(v);
        // Escaping is decided by the form of the expression, not by its value: a direct call by
        // name to a function registered with segura is left as it is, but the same call joined to
        // a string with + is escaped whole. Literal template text in kText is never escaped.
        if (set_.escapa_html() && !Safe(*n.a)) text = tpl::HTMLEscape(text);
        return Write(text) ? Flow::kNext : Flow::kFail;
      }
      case NodeKind::kDeclare: {
        Value v;
        if (!Eval(*n.a, dot, &v)) return Flow::kFail;
        // Adds a new entry even if the name exists, hiding the older one until this scope ends.
        vars_.emplace_back(n.text, std::move(v));
        return Flow::kNext;
      }
      case NodeKind::kAssign: {
        Value v;
        if (!Eval(*n.a, dot, &v)) return Flow::kFail;
        // Looked up after the value is computed: evaluating it may run another template through
        // exec, which can grow vars_ and move its entries, leaving an earlier pointer dangling.
        Value* slot = Variable(n.text);
        if (!slot) return Stop(n, NotAvailable(n.text));
        *slot = std::move(v);
        return Flow::kNext;
      }
      case NodeKind::kIf: {
        Value cond;
        if (!Eval(*n.a, dot, &cond)) return Flow::kFail;
        // Either branch gets its own scope. An if without an else has no node for that side and
        // simply goes on.
        const Node* branch = cond.Truth() ? n.body.get() : n.else_body.get();
        return branch ? Scoped(*branch, dot) : Flow::kNext;
      }
      case NodeKind::kRange:
        return Range(n, dot);
      case NodeKind::kBlock: {
        Value ctx = dot;
        if (n.a && !Eval(*n.a, dot, &ctx)) return Flow::kFail;
        // A block is also run where it is defined, but through the lookup by name, so a file
        // nearer the front of the chain can replace its body. No arguments are given, so the
        // parameters take their defaults.
        return Yield(n, {}, {}, ctx);
      }
      case NodeKind::kYield: {
        // Arguments are computed before Yield switches files, so their relative paths and failure
        // lines belong to the calling file. n.names and n.items run in parallel.
        std::vector<Value> args(n.items.size());
        for (size_t k = 0; k < n.items.size(); ++k)
          if (!Eval(*n.items[k], dot, &args[k])) return Flow::kFail;
        Value ctx = dot;
        if (n.a && !Eval(*n.a, dot, &ctx)) return Flow::kFail;
        return Yield(n, n.names, args, ctx);
      }
      case NodeKind::kInclude: {
        Value ctx = dot;
        if (n.b && !Eval(*n.b, dot, &ctx)) return Flow::kFail;
        Flow f = Other(n, *n.a, dot, ctx, nullptr);
        // A return inside an included template ends only that template; the including one
        // continues after the include.
        return f == Flow::kReturn ? Flow::kNext : f;
      }
      case NodeKind::kReturn:
        if (!Eval(*n.a, dot, &retorno_)) return Flow::kFail;
        return Flow::kReturn;
      case NodeKind::kTry:
        return Try(n, dot);
      default:
        return Stop(n, "unexpected expression as statement");
    }
  }

  // A body in a scope of its own: variables it declares end with it.
  Flow Scoped(const Node& body, const Value& dot) {
    // Cutting back to the mark drops what the body declared, on failure too. Assignments to outer
    // variables happen in place and survive.
    size_t mark = vars_.size();
    Flow f = Walk(body, dot);
    vars_.resize(mark);
    return f;
  }

  Flow Range(const Node& n, const Value& dot) {
    Value coll;
    if (!Eval(*n.a, dot, &coll)) return Flow::kFail;
    size_t mark = vars_.size();
    // Runs one iteration with the element as the context. One name receives the element, two names
    // receive key and element. vars_ is cut back after each pass, so variables declared in the
    // body do not carry over to the next.
    auto one = [&](const Value& key, const Value& elem) {
      if (n.names.size() == 1) vars_.emplace_back(n.names[0], elem);
      if (n.names.size() == 2) {
        vars_.emplace_back(n.names[0], key);
        vars_.emplace_back(n.names[1], elem);
      }
      Flow f = Walk(*n.body, elem);
      vars_.resize(mark);
      return f;
    };
    bool any = false;
    switch (coll.kind()) {
      case Kind::kList:
        // Keys are zero-based integers for a list: two names over a list of "a" and "b" get 0, "a"
        // and then 1, "b".
        for (size_t i = 0; i < coll.list()->Size(); ++i) {
          any = true;
          Flow f = one(Value::Int(static_cast<int64_t>(i)), coll.list()->At(i));
          if (f != Flow::kNext) return f;
        }
        break;
      case Kind::kMap:
        for (const auto& [k, v] : coll.map()->Entries()) {
          any = true;
          Flow f = one(k, v);
          if (f != Flow::kNext) return f;
        }
        break;
      // Ranging over nothing is not a failure; it counts as empty and leads to the else body.
      case Kind::kInvalid:
      case Kind::kNil:
        break;
      default:
        return Stop(n, Cat("can't range over a value of type ", coll.TypeName()));
    }
    // The else body keeps the outer context, since there is no element to use.
    if (!any && n.else_body) return Scoped(*n.else_body, dot);
    return Flow::kNext;
  }

  Flow Try(const Node& n, const Value& dot) {
    // Opens a buffer level for the body's output. Each Abre must be matched by exactly one
    // Confirma or Descarta, or later text lands on the wrong level.
    out_.Abre();
    Flow f = Scoped(*n.body, dot);
    // A return inside the body is not a failure: its output is kept and the return goes on
    // outward.
    if (f != Flow::kFail) {
      out_.Confirma();
      return f;
    }
    // Only the output is undone. Assignments to outer variables and the counts of actions and
    // bytes stay as the body left them. file_, tmpl_ and depth_ are already right, because Yield
    // and Other restore them when their body fails.
    out_.Descarta();
    if (fatal_) return Flow::kFail;
    std::string what = std::move(fail_what_);
    failed_ = false;
    // n.flag marks a try that has a catch body; without one the failure is silently dropped.
    if (!n.flag) return Flow::kNext;
    size_t mark = vars_.size();
    // The catch variable receives the bare message, without the file and line that Status() would
    // add.
    if (!n.text.empty()) vars_.emplace_back(n.text, Value::String(std::move(what)));
    f = Walk(*n.else_body, dot);
    vars_.resize(mark);
    return f;
  }

  // The block of that name where the template being run sees it: its own
  // file first, then the files it extends, then what they import.
  std::pair<const Node*, const Parsed*> Block(std::string_view name) const {
    // The chain runs from the requested file to its base, so if a page and its base both define
    // "title", the page's block is found first. The owner is returned as well because Yield needs
    // it for relative paths. Both pointers stay valid while the template holds its files.
    for (const auto& files : {&tmpl_->chain, &tmpl_->imports}) {
      for (const auto& f : *files) {
        auto it = f->blocks.find(name);
        if (it != f->blocks.end()) return {it->second, f.get()};
      }
    }
    return {nullptr, nullptr};
  }

  // Counts nested yields, blocks, includes and execs together. A caller that gets true must
  // decrement depth_ when it leaves; after false the run is over, so the count no longer matters.
  bool Deeper() {
    if (++depth_ > kMaxAninhamento) return Fatal(Error(AninhamentoText()));
    return true;
  }

  Flow Yield(const Node& at, const std::vector<std::string>& names, const std::vector<Value>& args,
             const Value& ctx) {
    auto [block, owner] = Block(at.text);
    if (!block) return Stop(at, Cat("unresolved block \"", at.text, "\""));
    // A misspelled argument name would otherwise be ignored without notice, since the loop below
    // looks only at the block's own parameters.
    for (const auto& name : names) {
      if (std::find(block->names.begin(), block->names.end(), name) == block->names.end())
        return Stop(at, Cat("block ", at.text, " has no parameter ", name));
    }
    if (!Deeper()) return Flow::kFail;
    const Parsed* caller = file_;
    // From here paths and failure messages refer to the file that wrote the block. tmpl_ stays the
    // same, so blocks yielded from inside still see the overrides of the running template.
    file_ = owner;
    size_t mark = vars_.size();
    Flow f = Flow::kNext;
    for (size_t k = 0; k < block->names.size() && f == Flow::kNext; ++k) {
      auto given = std::find(names.begin(), names.end(), block->names[k]);
      Value v;
      if (given != names.end()) {
        // args is parallel to names, so the position of the name gives the value. With names {"a",
        // "b"}, parameter "b" takes args[1].
        v = args[static_cast<size_t>(given - names.begin())];
      } else if (block->items[k] && !Eval(*block->items[k], ctx, &v)) {
        f = Flow::kFail;
      }
      vars_.emplace_back(block->names[k], std::move(v));
    }
    if (f == Flow::kNext) f = Walk(*block->body, ctx);
    // Everything from here on also runs after a failure, because a try further out may carry on
    // with this state.
    vars_.resize(mark);
    file_ = caller;
    --depth_;
    return f;
  }

  // Runs the template at the path `path_node` gives, relative to the
  // current file: include (into the output) or exec (output dropped, the
  // value of its return in *result).
  Flow Other(const Node& at, const Node& path_node, const Value& dot, const Value& ctx,
             Value* result) {
    // The path is evaluated with the caller's dot, while the template itself runs with ctx.
    Value path;
    if (!Eval(path_node, dot, &path)) return Flow::kFail;
    if (path.kind() != Kind::kString)
      return Stop(at, Cat("template path must be a string, not ", path.TypeName()));
    // Relative to file_, which inside a block is the file that defines the block and not the one
    // that yields it.
    std::string resolved = ResolvePath(file_->folder, path.s());
    if (resolved.empty()) return Stop(at, Cat("template path ", path.s(), " leaves the root"));
    auto t = set_.GetTemplate(resolved);
    if (!t.ok()) return Stop(at, std::string(t.status().message()));
    if (!Deeper()) return Flow::kFail;
    const Template* caller_tmpl = tmpl_;
    const Parsed* caller_file = file_;
    // Points at the local t, so the caller's pointers must be put back before this method returns.
    // The caller's variables stay visible to the template, but those it declares are cut off at
    // mark.
    tmpl_ = &*t;
    file_ = t->chain.back().get();
    size_t mark = vars_.size();
    // exec collects its output on a level that is then thrown away; include writes straight into
    // the current one.
    if (result) out_.Abre();
    retorno_ = Value();
    Flow f = Walk(*file_->root, ctx);
    if (result) {
      out_.Descarta();
      *result = std::move(retorno_);
    }
    vars_.resize(mark);
    tmpl_ = caller_tmpl;
    file_ = caller_file;
    --depth_;
    return f;
  }

  // ---- expressions ----------------------------------------------------------
  static std::string NotAvailable(std::string_view name) {
    return Cat("identifier \"", name, "\" not available in the current scope");
  }

  Value* Variable(std::string_view name) {
    // Searches from the newest entry, so inner declarations hide outer ones and a block sees its
    // caller's variables. The pointer is good only until vars_ grows or shrinks.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  // Whether the printed expression is a function whose text is never escaped.
  bool Safe(const Node& e) const {
    // Looks only at the outermost node, so parts of a larger expression do not count.
    if (e.kind != NodeKind::kCall || e.a->kind != NodeKind::kIdent) return false;
    const Set::Funcao* f = set_.Func(e.a->text);
    return f && f->segura;
  }

  // Evaluates a node and charges its result to montado_, a total that never goes down during a
  // run. Subexpressions are charged too: "ab" + "cd" costs 2 + 2 + 4 = 8 bytes. This catches loops
  // that keep building strings, each within max_texto. A max_montado of 0 turns it off.
  bool Eval(const Node& n, const Value& dot, Value* out) {
    if (!EvalNode(n, dot, out)) return false;
    if (lim_.max_montado == 0) return true;
    size_t bytes = 0;
    if (out->kind() == Kind::kString) {
      bytes = out->s().size();
    } else if (n.kind == NodeKind::kCall && out->kind() == Kind::kList) {
      // Lists are charged only when a call returns them, at 8 bytes an element: 1000 elements cost
      // 8000. Reading a list from a variable is free.
      bytes = out->list()->Size() * 8;
    }
    montado_ += bytes;
    if (montado_ > lim_.max_montado) {
      return Fatal(
          Errorf("o template passa do limite de %d bytes de texto montado", lim_.max_montado));
    }
    return true;
  }

  bool EvalNode(const Node& n, const Value& dot, Value* out) {
    if (Stopped() || !Count()) return false;
    switch (n.kind) {
      // Literals are doubles even when whole, which decides the kind of arithmetic in Binary.
      case NodeKind::kNumber:
        *out = Value::Float64(n.number);
        return true;
      case NodeKind::kString:
        *out = Value::String(n.text);
        return true;
      case NodeKind::kBool:
        *out = Value::Bool(n.flag);
        return true;
      case NodeKind::kNil:
        *out = Value();
        return true;
      case NodeKind::kDot:
        *out = dot;
        return true;
      case NodeKind::kIdent: {
        // A variable hides a function of the same name; Call follows the same order.
        if (const Value* v = Variable(n.text)) {
          *out = *v;
          return true;
        }
        if (const Set::Funcao* f = set_.Func(n.text)) {
          *out = Value::Function(f->fn);
          return true;
        }
        return Fail(n, NotAvailable(n.text));
      }
      case NodeKind::kField: {
        // Without a left side, as in .Name, the field is read from the context.
        Value receiver = dot;
        if (n.a && !Eval(*n.a, dot, &receiver)) return false;
        return Field(n, receiver, n.text, out);
      }
      case NodeKind::kIndex: {
        Value base, index;
        if (!Eval(*n.a, dot, &base) || !Eval(*n.b, dot, &index)) return false;
        // On objects a string index means the same as a field, so obj["Name"] and obj.Name behave
        // alike.
        if (base.kind() == Kind::kObject && index.kind() == Kind::kString)
          return Field(n, base, index.s(), out);
        auto r = tpl::IndexOf(base, {AsIndex(index)});
        if (!r.ok()) return Fail(n, std::string(r.status().message()));
        *out = std::move(*r);
        return true;
      }
      case NodeKind::kSlice: {
        Value base, low = Value::Int(0), high;
        if (!Eval(*n.a, dot, &base)) return false;
        if (n.b && !Eval(*n.b, dot, &low)) return false;
        // Holds one bound or two; a missing upper bound is left out rather than passed as nil.
        Args bounds{AsIndex(low)};
        if (n.c) {
          if (!Eval(*n.c, dot, &high)) return false;
          bounds.push_back(AsIndex(high));
        }
        auto r = tpl::SliceOf(base, bounds);
        if (!r.ok()) return Fail(n, std::string(r.status().message()));
        *out = std::move(*r);
        return true;
      }
      case NodeKind::kCall:
        // Calls and binary operators can build new strings, so their results are checked against
        // the limit for a single text.
        return Call(n, dot, out) && CheckText(*out);
      case NodeKind::kUnary:
        return Unary(n, dot, out);
      case NodeKind::kBinary:
        return Binary(n, dot, out) && CheckText(*out);
      case NodeKind::kTernary: {
        Value cond;
        if (!Eval(*n.a, dot, &cond)) return false;
        return Eval(cond.Truth() ? *n.b : *n.c, dot, out);
      }
      default:
        return Fail(n, "unexpected statement in expression");
    }
  }

  bool Field(const Node& at, const Value& receiver, const std::string& name, Value* out) {
    switch (receiver.kind()) {
      case Kind::kObject: {
        auto r = receiver.object()->Field(name);
        // An empty r means that there is no such field, while a status that is not ok means that
        // reading it failed; the two give different messages.
        if (!r) return Fail(at, NoField(name, receiver));
        if (!r->ok()) return Fail(at, std::string(r->status().message()));
        *out = std::move(**r);
        return true;
      }
      case Kind::kMap: {
        // A key that is absent from a map is not a failure, unlike a missing field of an object:
        // the map's Missing() value is used.
        auto got = receiver.map()->Get(Value::String(name));
        *out = got ? *got : receiver.map()->Missing();
        return true;
      }
      case Kind::kTime: {
        auto r = tpl::TimeMethod(receiver.time(), name, {});
        if (!r) return Fail(at, NoField(name, receiver));
        if (!r->ok()) return Fail(at, std::string(r->status().message()));
        *out = std::move(**r);
        return true;
      }
      case Kind::kTimestamp:
        if (receiver.timestamp()) {
          auto v = tpl::TimestampField(*receiver.timestamp(), name);
          if (!v) return Fail(at, NoField(name, receiver));
          *out = std::move(*v);
          return true;
        }
        [[fallthrough]];
      case Kind::kInvalid:
      case Kind::kNil:
        return Fail(at, Cat("can't use ", name, " as field name in a nil value"));
      default:
        return Fail(
            at, Cat("can't use ", name, " as field name in a value of type ", receiver.TypeName()));
    }
  }
  static std::string NoField(std::string_view name, const Value& receiver) {
    return Cat("no field or method '", name, "' in type ", receiver.TypeName());
  }

  bool Arguments(const Node& call, size_t from, const Value& dot, Args* args) {
    for (size_t k = from; k < call.items.size(); ++k) {
      Value v;
      if (!Eval(*call.items[k], dot, &v)) return false;
      args->push_back(std::move(v));
    }
    return true;
  }

  bool Apply(const Node& at, std::string_view name, const tpl::Func& fn, const Args& args,
             Value* out) {
    auto r = fn(args);
    // A function that fails without a message still gets one, so the report is not blank.
    if (!r.ok()) {
      std::string what(r.status().message());
      return Fail(at, what.empty() ? Cat(name, " failed") : what);
    }
    *out = std::move(*r);
    return true;
  }

  bool Call(const Node& n, const Value& dot, Value* out) {
    const Node& callee = *n.a;
    if (callee.kind == NodeKind::kIdent) {
      const std::string& name = callee.text;
      // Names resolve in this order: variable, function of the set, then isset, exec and dump. A
      // function registered under one of those three names therefore replaces it.
      if (const Value* v = Variable(name)) {
        if (v->kind() != Kind::kFunc)
          return Fail(n, Cat(name, " is a value of type ", v->TypeName(), ", not a function"));
        // Copied before the arguments are evaluated, because an exec among them can grow vars_ and
        // invalidate v.
        tpl::Func fn = v->func();
        Args args;
        return Arguments(n, 0, dot, &args) && Apply(n, name, fn, args, out);
      }
      const Set::Funcao* f = set_.Func(name);
      // These three receive the unevaluated node: isset must survive arguments that fail, exec
      // switches templates, and dump reads vars_.
      if (!f && name == "isset") return IsSet(n, dot, out);
      if (!f && name == "exec") return ExecCall(n, dot, out);
      if (!f && name == "dump") return Dump(n, dot, out);
      if (!f) return Fail(callee, NotAvailable(name));
      Args args;
      return Arguments(n, 0, dot, &args) && Apply(n, name, f->fn, args, out);
    }
    if (callee.kind == NodeKind::kField) {
      Value receiver = dot;
      if (callee.a && !Eval(*callee.a, dot, &receiver)) return false;
      Args args;
      if (!Arguments(n, 0, dot, &args)) return false;
      return Method(n, receiver, callee.text, args, out);
    }
    Value fn;
    if (!Eval(callee, dot, &fn)) return false;
    if (fn.kind() != Kind::kFunc)
      return Fail(n, Cat("a value of type ", fn.TypeName(), " is not a function"));
    Args args;
    return Arguments(n, 0, dot, &args) && Apply(n, "function", fn.func(), args, out);
  }

  bool Method(const Node& at, const Value& receiver, const std::string& name, const Args& args,
              Value* out) {
    switch (receiver.kind()) {
      case Kind::kObject: {
        const tpl::ObjectImpl* obj = receiver.object();
        // An object is first asked to run the method. An empty answer falls back to the field of
        // that name, which is applied if it holds a function.
        if (auto r = obj->Call(name, args)) {
          if (!r->ok()) return Fail(at, std::string(r->status().message()));
          *out = std::move(**r);
          return true;
        }
        auto r = obj->Field(name);
        if (!r) return Fail(at, NoField(name, receiver));
        if (!r->ok()) return Fail(at, std::string(r->status().message()));
        if ((*r)->kind() == Kind::kFunc) return Apply(at, name, (*r)->func(), args, out);
        // A value that is not a function is accepted only for a call without arguments on a name
        // the object reports as a method; the field's value is then the result.
        if (!args.empty() || !obj->HasMethod(name))
          return Fail(at, Cat(name, " is not a method with arguments"));
        *out = std::move(**r);
        return true;
      }
      case Kind::kTime: {
        auto r = tpl::TimeMethod(receiver.time(), name, args);
        if (!r) return Fail(at, NoField(name, receiver));
        if (!r->ok()) return Fail(at, std::string(r->status().message()));
        *out = std::move(**r);
        return true;
      }
      case Kind::kMap: {
        auto got = receiver.map()->Get(Value::String(name));
        if (got && got->kind() == Kind::kFunc) return Apply(at, name, got->func(), args, out);
        return Fail(at, Cat(name, " is not a function"));
      }
      default:
        return Fail(at,
                    Cat("can't call method ", name, " on a value of type ", receiver.TypeName()));
    }
  }

  // isset(a, b…): whether every argument reads without failing to a value.
  bool IsSet(const Node& n, const Value& dot, Value* out) {
    if (n.items.empty()) return Fail(n, "isset needs at least one argument");
    for (const auto& arg : n.items) {
      Value v;
      if (!Eval(*arg, dot, &v)) {
        // Ordinary failures mean "not set" and are cleared so that the run goes on; a passed limit
        // still ends it. Clearing is sound because evaluation never starts with failed_ already
        // set, so the failure came from this argument.
        if (fatal_) return false;
        failed_ = false;
        *out = Value::Bool(false);
        return true;
      }
      if (IsNone(v)) {
        *out = Value::Bool(false);
        return true;
      }
    }
    *out = Value::Bool(true);
    return true;
  }

  // exec(path, context?): runs the template for the value it returns.
  bool ExecCall(const Node& n, const Value& dot, Value* out) {
    // The context is optional; without it the other template sees the current dot.
    if (n.items.empty() || n.items.size() > 2) return Fail(n, "exec takes a path and a context");
    Value ctx = dot;
    if (n.items.size() == 2 && !Eval(*n.items[1], dot, &ctx)) return false;
    Value saved = retorno_;
    Flow f = Other(n, *n.items[0], dot, ctx, out);
    retorno_ = std::move(saved);
    return f != Flow::kFail;
  }

  // dump(values…): their printed forms, one a line; without arguments the
  // variables in scope and the context.
  bool Dump(const Node& n, const Value& dot, Value* out) {
    std::string text;
    if (n.items.empty()) {
      // Goes from the oldest entry to the newest and includes hidden ones, so a name can appear
      // more than once, the last being the one in effect.
      for (const auto& [name, v] : vars_) text += Cat(name, " = ", Printable(v), "\n");
      text += Cat(". = ", Printable(dot), "\n");
    } else {
      Args args;
      if (!Arguments(n, 0, dot, &args)) return false;
      for (const auto& v : args) text += Cat(Printable(v), "\n");
    }
    *out = Value::String(std::move(text));
    return true;
  }

  bool Unary(const Node& n, const Value& dot, Value* out) {
    Value v;
    if (!Eval(*n.a, dot, &v)) return false;
    if (n.text == "!") {
      *out = Value::Bool(!v.Truth());
      return true;
    }
    // "!" has already been handled and works on any kind through Truth(); the signs need a number.
    if (!IsNumber(v))
      return Fail(n, Cat("invalid operation: ", n.text, " on a value of type ", v.TypeName()));
    if (n.text == "+") {
      *out = v;
    } else if (IsInteger(v)) {
      *out = Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(IntegerOf(v))));
    } else {
      *out = Value::Float64(-DoubleOf(v));
    }
    return true;
  }

  bool Binary(const Node& n, const Value& dot, Value* out) {
    const std::string& op = n.text;
    Value a;
    if (!Eval(*n.a, dot, &a)) return false;
    if (op == "&&" || op == "||") {
      bool t = a.Truth();
      // The right side is skipped when the left one decides, so it can neither fail nor count
      // actions. The result is a boolean, not one of the operands.
      if (op == "&&" ? !t : t) {
        *out = Value::Bool(t);
        return true;
      }
      Value b;
      if (!Eval(*n.b, dot, &b)) return false;
      *out = Value::Bool(b.Truth());
      return true;
    }
    Value b;
    if (!Eval(*n.b, dot, &b)) return false;
    if (op == "==" || op == "!=") {
      *out = Value::Bool(Equal(a, b) == (op == "=="));
      return true;
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return Compare(n, a, b, out);
    // One string is enough to make + join text; the other side is printed, and nothing prints as
    // empty. The size is checked before joining so that an oversized string is never built.
    if (op == "+" && (a.kind() == Kind::kString || b.kind() == Kind::kString)) {
      std::string left = Printable(a), right = Printable(b);
      if (!CheckSize(left.size() + right.size())) return false;
      *out = Value::String(left + right);
      return true;
    }
    if (!IsNumber(a) || !IsNumber(b)) {
      return Fail(n, Cat("invalid operation: ", a.TypeName(), " ", op, " ", b.TypeName()));
    }
    // Only two integers from the data get here, since literals are doubles: data values 7 / 2 give
    // 3, but a data 7 divided by a literal 2 gives 3.5.
    if (IsInteger(a) && IsInteger(b)) {
      // Whole numbers of the data wrap around as 64-bit integers.
      uint64_t x = static_cast<uint64_t>(IntegerOf(a)), y = static_cast<uint64_t>(IntegerOf(b));
      int64_t sy = IntegerOf(b);
      if ((op == "/" || op == "%") && sy == 0) return Fail(n, "integer divide by zero");
      uint64_t r;
      if (op == "+") {
        r = x + y;
      } else if (op == "-") {
        r = x - y;
      } else if (op == "*") {
        // An operator other than +, - and * is / or % from here on. -1 is handled apart because
        // INT64_MIN / -1 overflows in signed division: 0 - x wraps it back to INT64_MIN, and the
        // remainder is 0.
        r = x * y;
      } else if (sy == -1) {
        r = op == "/" ? 0 - x : 0;
      } else {
        int64_t sx = IntegerOf(a);
        // Rounds toward zero, with the remainder taking the sign of the left side: -7 / 2 is -3
        // and -7 % 2 is -1.
        r = static_cast<uint64_t>(op == "/" ? sx / sy : sx % sy);
      }
      *out = Value::Int(static_cast<int64_t>(r));
      return true;
    }
    // Division by zero is no failure here: doubles give an infinity or NaN.
    double x = DoubleOf(a), y = DoubleOf(b), r;
    if (op == "+") {
      r = x + y;
    } else if (op == "-") {
      r = x - y;
    } else if (op == "*") {
      r = x * y;
    } else if (op == "/") {
      r = x / y;
    } else {
      r = std::fmod(x, y);
    }
    *out = Value::Float64(r);
    return true;
  }

  bool Compare(const Node& n, const Value& a, const Value& b, Value* out) {
    // Reduces each pair to a negative, zero or positive order, so the four operators share one
    // path. Timestamps, booleans and mixed kinds are refused.
    int order;
    if (IsNumber(a) && IsNumber(b)) {
      if (IsInteger(a) && IsInteger(b)) {
        order = IntegerOf(a) < IntegerOf(b) ? -1 : IntegerOf(a) > IntegerOf(b) ? 1 : 0;
      } else {
        double x = DoubleOf(a), y = DoubleOf(b);
        // NaN has no order, so all four operators answer false; without this the 0 below would
        // make <= and >= true.
        if (std::isnan(x) || std::isnan(y)) {
          *out = Value::Bool(false);
          return true;
        }
        order = x < y ? -1 : x > y ? 1 : 0;
      }
    } else if (a.kind() == Kind::kString && b.kind() == Kind::kString) {
      // Compares bytes, not numbers or alphabets: "10" comes before "9".
      order = a.s().compare(b.s());
    } else if (a.kind() == Kind::kTime && b.kind() == Kind::kTime) {
      order = a.time() < b.time() ? -1 : a.time() > b.time() ? 1 : 0;
    } else {
      return Fail(n, Cat("invalid comparison: ", a.TypeName(), " ", n.text, " ", b.TypeName()));
    }
    const std::string& op = n.text;
    bool r = op == "<" ? order < 0 : op == ">" ? order > 0 : op == "<=" ? order <= 0 : order >= 0;
    *out = Value::Bool(r);
    return true;
  }

  const Set& set_;
  SaidaLimitada& out_;
  const Limites& lim_;
  const Template* tmpl_ = nullptr;
  const Parsed* file_ = nullptr;
  // All scopes in one flat stack. A scope is just a remembered size, and leaving it means cutting
  // back to that size.
  std::vector<std::pair<std::string, Value>> vars_;
  Value retorno_;
  int depth_ = 0;
  int64_t acoes_ = 0;
  size_t montado_ = 0;
  // failed_ with its fields describes a failure that Try or IsSet may still clear; nothing clears
  // fatal_.
  bool failed_ = false;
  std::string fail_what_;
  int fail_line_ = 0;
  std::string fail_file_;
  bool fatal_ = false;
  absl::Status fatal_status_;
};

}  // namespace

// ---- output -----------------------------------------------------------------

absl::StatusOr<size_t> SaidaLimitada::Write(std::string_view bytes) {
  // A write goes in whole or not at all: with a limit of 10 and 8 bytes held, 2 more fit and 3 are
  // refused. After one refusal later writes fail too, even if Descarta has freed room. A limit of
  // 0 means none.
  if (estourou_ || (limite_ > 0 && vivos_ + bytes.size() > limite_)) {
    estourou_ = true;
    return ErrSaidaAcimaDoLimite.Err();
  }
  pilha_.back().append(bytes);
  vivos_ += bytes.size();
  return bytes.size();
}

// Moves the top level's text onto the one below, which must exist. vivos_ stays the same, since
// the bytes were counted when written.
void SaidaLimitada::Confirma() {
  std::string top = std::move(pilha_.back());
  pilha_.pop_back();
  pilha_.back().append(top);
}

void SaidaLimitada::Descarta() {
  // Dropped text no longer counts toward the limit, though it did while it was held.
  vivos_ -= pilha_.back().size();
  pilha_.pop_back();
}

// ---- set --------------------------------------------------------------------

const std::string& Template::Name() const { return chain.front()->name; }

Set::Set(Loader loader, bool escapa_html) : loader_(std::move(loader)), escapa_html_(escapa_html) {
  AdicionaBuiltins(*this);
}

// Adding a name again replaces the earlier function. No lock is taken here, so functions must be
// registered before other threads run templates from this set.
void Set::AddFunc(std::string name, tpl::Func fn, bool segura) {
  funcs_[std::move(name)] = Funcao{std::move(fn), segura};
}

const Set::Funcao* Set::Func(std::string_view name) const {
  auto it = funcs_.find(name);
  return it == funcs_.end() ? nullptr : &it->second;
}

absl::StatusOr<std::shared_ptr<const Parsed>> Set::Load(std::string_view path) const {
  // The loader is asked every time, so changed text is noticed at once; the cache saves only the
  // parsing.
  auto text = loader_ ? loader_(path)
                      : absl::StatusOr<std::string>(
                            Errorf("template %s could not be found", std::string(path)));
  if (!text.ok()) return text.status();
  {
    std::lock_guard lock(mu_);
    auto it = arquivos_.find(path);
    if (it != arquivos_.end() && it->second->source == *text) return it->second;
  }
  // Parsing happens outside the lock, so two threads may parse the same file and the last one
  // stored stays. Each result remains usable, because templates share ownership of their files
  // even after the cache replaces them. Text that does not parse is not stored.
  auto parsed = ParseTemplate(path, *text);
  if (!parsed.ok()) return parsed.status();
  std::lock_guard lock(mu_);
  arquivos_[std::string(path)] = *parsed;
  return *parsed;
}

absl::StatusOr<Template> Set::Link(std::shared_ptr<const Parsed> file) const {
  Template t;
  // Starts with the file's own name, so a cycle is caught when it closes: if a extends b and b
  // extends a, inserting a for the second time fails.
  std::set<std::string> seen{file->name};
  t.chain.push_back(std::move(file));
  while (!t.chain.back()->extends.empty()) {
    const Parsed& child = *t.chain.back();
    if (!seen.insert(child.extends).second) {
      return Errorf("template: %s:%d: template %s extends itself", child.name, child.extends_line,
                    child.extends);
    }
    auto base = Load(child.extends);
    if (!base.ok()) {
      return Errorf("template: %s:%d: %s", child.name, child.extends_line,
                    std::string(base.status().message()));
    }
    t.chain.push_back(std::move(*base));
  }
  // Imports of every file in the chain, then theirs, each file once.
  std::set<std::string> imported;
  std::vector<std::shared_ptr<const Parsed>> pending(t.chain.begin(), t.chain.end());
  // Goes by index because pending grows inside the loop. The order is breadth first: a page
  // importing a and b, where a imports c, gives imports a, b, c, and Block prefers them in that
  // order. imported also stops import cycles.
  for (size_t k = 0; k < pending.size(); ++k) {
    const Parsed& f = *pending[k];
    for (const auto& [path, line] : f.imports) {
      if (!imported.insert(path).second) continue;
      auto lib = Load(path);
      if (!lib.ok()) {
        return Errorf("template: %s:%d: %s", f.name, line, std::string(lib.status().message()));
      }
      t.imports.push_back(*lib);
      pending.push_back(std::move(*lib));
    }
    // Files within the chain are left out, as their bases are already in it.
    if (!f.extends.empty() && k >= t.chain.size()) {
      // An imported file that extends another lends the blocks of that one too.
      if (imported.insert(f.extends).second) {
        auto base = Load(f.extends);
        if (!base.ok()) {
          return Errorf("template: %s:%d: %s", f.name, f.extends_line,
                        std::string(base.status().message()));
        }
        t.imports.push_back(*base);
        pending.push_back(std::move(*base));
      }
    }
  }
  return t;
}

absl::StatusOr<Template> Set::Parse(std::string_view name, std::string_view text) const {
  // The given text is not cached, but the files it extends or imports go through Load and are.
  auto parsed = ParseTemplate(name, text);
  if (!parsed.ok()) return parsed.status();
  return Link(std::move(*parsed));
}

absl::StatusOr<Template> Set::GetTemplate(std::string_view path) const {
  auto parsed = Load(path);
  if (!parsed.ok()) return parsed.status();
  return Link(std::move(*parsed));
}

absl::Status Set::Execute(const Template& t, const tpl::Value& variaveis, const tpl::Value& dados,
                          std::string* out) const {
  SaidaLimitada saida(limites_.max_saida);
  absl::Status st;
  {
    Exec exec(*this, saida);
    st = exec.Run(t, variaveis, dados);
  }
  // The second run starts from nothing, with a new Exec and an empty output, so functions called
  // before the stack ran short are called again.
  if (Is(st, tpl::ErrStackTight)) {
    // Too deep for this thread's stack: again on a stack sized for the bounds.
    saida = SaidaLimitada(limites_.max_saida);
    auto run = [&] {
      Exec exec(*this, saida);
      st = exec.Run(t, variaveis, dados);
    };
    tpl::OnLargeStack(run);
    if (Is(st, tpl::ErrStackTight)) st = Error(AninhamentoText());
  }
  // Past the output limit the caller gets no text at all. After other failures *out holds what was
  // written up to then, so the status must be checked before using it.
  if (saida.estourou()) {
    out->clear();
    return ErrSaidaAcimaDoLimite.Err();
  }
  *out = std::move(saida).Texto();
  return st;
}

}  // namespace dv::jet
