/*
 * Runs parsed templates, in the manner of Go's text/template, against a Value and appends the text
 * to the caller's string. TemplateSet keeps the named trees; Execute builds an Exec, whose Walk
 * goes through the statements and calls EvalPipeline for the expressions in them. The first error
 * is kept in err_ and ends the run. Parse and Execute start on the caller's stack and begin again
 * on a large one if it gets tight. Free functions at the end convert arguments and escape text.
 */
#include "tpl/exec.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "tpl/format.h"
#include "tpl/stack.h"
#include "types/golayout.h"

namespace dv::tpl {
namespace {

const std::set<std::string_view>& Builtins() {
  // Allocated once and never freed, so it can still be used while static objects are destroyed. A
  // new name here also needs code in Builtin, or the parser accepts a function that fails when
  // called.
  static const auto* names = new std::set<std::string_view>{
      "and", "or", "not",   "len",    "index",   "slice",    "eq", "ne",   "lt",  "le",
      "gt",  "ge", "print", "printf", "println", "urlquery", "js", "html", "call"};
  return *names;
}

absl::Status WrongType(std::string_view want, const Value& v) {
  return Errorf("wrong type for value; expected %s; got %s", std::string(want), v.TypeName());
}

// Coarse classes that decide what may be compared. Both float widths share one class, so a float32
// can be compared with a float64; lists, objects, times and nil fall under kOther, which Eq sorts
// out further and Lt refuses.
enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kString, kOther };

BasicKind KindOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return BasicKind::kBool;
    case Value::Kind::kInt:
      return BasicKind::kInt;
    case Value::Kind::kUint:
      return BasicKind::kUint;
    case Value::Kind::kFloat32:
    case Value::Kind::kFloat64:
      return BasicKind::kFloat;
    case Value::Kind::kString:
      return BasicKind::kString;
    case Value::Kind::kInvalid:
      return BasicKind::kInvalid;
    default:
      return BasicKind::kOther;
  }
}

absl::Status ErrBadComparison() { return Error("incompatible types for comparison"); }

// Compares the first argument with each of the others and stops at the first match, so eq "a" "b"
// "a" is true. An incompatible argument is an error only if it comes before a match.
absl::StatusOr<bool> Eq(const Args& args) {
  if (args.size() < 2) return Error("missing argument for comparison");
  // A literal must get its concrete type first: 1 settles to an int, so comparing it with the
  // float 1.5 is an error, not false.
  Value a = args[0].Settled();
  BasicKind k1 = KindOf(a);
  for (size_t i = 1; i < args.size(); ++i) {
    Value b = args[i].Settled();
    BasicKind k2 = KindOf(b);
    bool truth = false;
    // If one side is the absent value, the two are just unequal; two present values of different
    // classes are an error, unless they are an int and a uint.
    if (k1 != k2) {
      // An int and a uint compare by value. The sign is tested before the cast, because -1 cast to
      // uint64_t would equal the largest unsigned number.
      if (k1 == BasicKind::kInt && k2 == BasicKind::kUint)
        truth = a.i() >= 0 && static_cast<uint64_t>(a.i()) == b.u();
      else if (k1 == BasicKind::kUint && k2 == BasicKind::kInt)
        truth = b.i() >= 0 && a.u() == static_cast<uint64_t>(b.i());
      else if (a.IsValid() && b.IsValid())
        return ErrBadComparison();
    } else {
      switch (k1) {
        case BasicKind::kBool:
          truth = a.b() == b.b();
          break;
        case BasicKind::kInt:
          truth = a.i() == b.i();
          break;
        case BasicKind::kUint:
          truth = a.u() == b.u();
          break;
        case BasicKind::kFloat:
          truth = a.d() == b.d();
          break;
        case BasicKind::kString:
          truth = a.s() == b.s();
          break;
        case BasicKind::kInvalid:
          truth = true;
          break;
        default:
          if (a.kind() != b.kind()) return ErrBadComparison();
          if (a.kind() == Value::Kind::kList || a.kind() == Value::Kind::kMap ||
              a.kind() == Value::Kind::kFunc) {
            return Errorf("non-comparable type %s: %s", a.Printed(), a.TypeName());
          }
          // Two nil pointers are equal whatever their types. Objects, in the last branch, are
          // equal only if they are the same object in memory; their fields are not compared.
          if (a.kind() == Value::Kind::kNil)
            truth = true;
          else if (a.kind() == Value::Kind::kTime)
            truth = a.time() == b.time();
          else if (a.kind() == Value::Kind::kTimestamp)
            truth = a.timestamp() == b.timestamp();
          else
            truth = a.object() == b.object();
      }
    }
    if (truth) return true;
  }
  return false;
}

// The one ordering test: le, gt and ge are built from it in Builtin. Mixed int and uint compare by
// value, any other mix is an error, and so are classes without an order, such as two bools.
absl::StatusOr<bool> Lt(const Value& a0, const Value& b0) {
  Value a = a0.Settled(), b = b0.Settled();
  BasicKind k1 = KindOf(a), k2 = KindOf(b);
  if (k1 != k2) {
    if (k1 == BasicKind::kInt && k2 == BasicKind::kUint)
      return a.i() < 0 || static_cast<uint64_t>(a.i()) < b.u();
    if (k1 == BasicKind::kUint && k2 == BasicKind::kInt)
      return b.i() >= 0 && a.u() < static_cast<uint64_t>(b.i());
    return ErrBadComparison();
  }
  switch (k1) {
    case BasicKind::kInt:
      return a.i() < b.i();
    case BasicKind::kUint:
      return a.u() < b.u();
    case BasicKind::kFloat:
      return a.d() < b.d();
    case BasicKind::kString:
      return a.s() < b.s();
    default:
      return Error("invalid type for comparison");
  }
}

// A window on a list: it holds the base value and shifts each index instead of copying elements.
// For [a b c] with from 1 and to 2, Size is 1 and At(0) reads element 1, b. SliceOf has already
// checked from <= to <= the base size; nothing is checked here.
class SliceList final : public ListImpl {
 public:
  SliceList(Value base, size_t from, size_t to) : base_(std::move(base)), from_(from), to_(to) {}
  size_t Size() const override { return to_ - from_; }
  Value At(size_t i) const override { return base_.list()->At(from_ + i); }
  bool AnyElems() const override { return base_.list()->AnyElems(); }
  std::string TypeName() const override { return base_.list()->TypeName(); }

 private:
  Value base_;
  size_t from_, to_;
};

// Reads an index from 0 up to and including cap. The upper end is allowed because a slice may end
// at the length; IndexOf turns that one value down itself.
absl::StatusOr<int64_t> IndexArg(const Value& v, int64_t cap) {
  Value s = v.Settled();
  int64_t x;
  if (s.kind() == Value::Kind::kInt)
    x = s.i();
  else if (s.kind() == Value::Kind::kUint)
    x = static_cast<int64_t>(std::min<uint64_t>(s.u(), INT64_MAX));
  else if (!s.IsValid())
    return Error("cannot index slice/array with nil");
  else
    return Errorf("cannot index slice/array with type %s", s.TypeName());
  if (x < 0 || x > cap) return Errorf("index out of range: %d", x);
  return x;
}

std::string EvalArgsText(const Args& args) {
  if (args.size() == 1 && args[0].kind() == Value::Kind::kString) return args[0].s();
  return Sprint(args);
}

// Tells the enclosing statement how to go on. kBreak and kContinue pass up through lists, if and
// with until a range takes them; kFail means that err_ is set and ends the run.
enum class Flow { kNext, kBreak, kContinue, kFail };

// The state of one run. It refers to the set, the limits and the output string, which must outlive
// it, and its action count and err_ are never reset, so each run needs a new object.
class Exec {
 public:
  Exec(const TemplateSet& set, std::string* out, const Limits& limits, std::string name)
      : set_(set), out_(out), limits_(limits), name_(std::move(name)) {}

  absl::Status Run(const Node& root, const Value& data) {
    // $ sits at the bottom of the variable stack and is the data of the whole template, even where
    // the dot has moved.
    vars_.emplace_back("$", data);
    Walk(data, root);
    return err_;
  }

 private:
  // ---- errors and limits -----------------------------------------------
  Flow Fail(const Node& at, const absl::Status& st) {
    // Only the first error is recorded; callers further out may report again without changing it.
    // A message reads like template: t:1: executing "t" at <.Brinde.Nome>: followed by the cause.
    if (err_.ok()) {
      std::string where = at.source.empty() ? "" : " at <" + at.source + ">";
      err_ = Errorf("template: %s:%d: executing \"%s\"%s: %s", name_, at.line, name_, where,
                    std::string(st.message()));
    }
    return Flow::kFail;
  }
  bool Count(const Node& at) {
    // Each statement, command and argument counts, and an empty range body still counts once per
    // element, so a range over a huge number ends here even if it writes nothing.
    if (++actions_ > limits_.max_actions) {
      Fail(at, Errorf("limite de %d ações do template excedido", limits_.max_actions));
      return false;
    }
    return true;
  }
  bool Write(const Node& at, std::string_view text) {
    // The bound is on the whole string, with any text it held before the run. On overflow the part
    // that fits is still written: with a limit of 10 and 8 bytes present, a text of 5 adds 2 and
    // then fails.
    if (out_->size() + text.size() > limits_.max_output) {
      size_t room = limits_.max_output - out_->size();
      out_->append(text.substr(0, room));
      Fail(at, Errorf("saída do template maior que %d MiB",
                      static_cast<int>(limits_.max_output >> 20)));
      return false;
    }
    out_->append(text);
    return true;
  }

  // ---- statements -------------------------------------------------------
  Flow Walk(const Value& dot, const Node& node) {
    if (!err_.ok()) return Flow::kFail;
    if (!Count(node)) return Flow::kFail;
    if (StackTight()) {
      // Set directly, because Fail would turn it into plain text and Execute could no longer
      // recognise it and start again on a large stack.
      err_ = ErrStackTight.Err();
      return Flow::kFail;
    }
    switch (node.type) {
      case NodeType::kList:
        for (const auto& c : node.children) {
          Flow f = Walk(dot, *c);
          if (f != Flow::kNext) return f;
        }
        return Flow::kNext;
      case NodeType::kText:
        return Write(node, node.text) ? Flow::kNext : Flow::kFail;
      case NodeType::kAction: {
        auto v = EvalPipeline(dot, *node.pipe);
        if (!v.ok()) return Flow::kFail;
        if (node.pipe->decl.empty()) return Write(node, v->Printed()) ? Flow::kNext : Flow::kFail;
        return Flow::kNext;
      }
      case NodeType::kIf:
      case NodeType::kWith: {
        // Variables made by the condition or inside the body are dropped at the end. An assignment
        // to an outer variable changes its older entry below the mark, so it stays.
        size_t mark = vars_.size();
        auto v = EvalPipeline(dot, *node.pipe);
        if (!v.ok()) return Flow::kFail;
        bool ok = true;
        bool truth = v->Truth(&ok);
        if (!ok) return Fail(node, Errorf("if/with can't use %s", v->Printed()));
        Flow f = Flow::kNext;
        if (truth)
          f = Walk(node.type == NodeType::kWith ? *v : dot, *node.list);
        else if (node.else_list)
          f = Walk(dot, *node.else_list);
        vars_.resize(mark);
        return f;
      }
      case NodeType::kRange:
        return Range(dot, node);
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kTemplate:
        return Template(dot, node);
      default:
        return Fail(node, Error("unknown node"));
    }
  }

  Flow Range(const Value& dot, const Node& node) {
    size_t mark = vars_.size();
    auto v = EvalPipeline(dot, *node.pipe);
    if (!v.ok()) return Flow::kFail;
    vars_.resize(mark);  // the declared variables are set per element below
    const auto& decl = node.pipe->decl;
    // Runs the body for one element, which becomes the dot. One declared variable gets the
    // element; two get the key or index and then the element. Cutting back to mark afterwards also
    // drops what the body declared, so nothing piles up from one element to the next.
    auto one = [&](const Value& key, const Value& elem) -> Flow {
      if (decl.size() == 1) SetOrPush(decl[0], elem, node.pipe->is_assign);
      if (decl.size() == 2) {
        SetOrPush(decl[0], key, node.pipe->is_assign);
        SetOrPush(decl[1], elem, node.pipe->is_assign);
      }
      Flow f = Walk(elem, *node.list);
      vars_.resize(mark);
      return f;
    };
    // Set before the body runs, so a break on the first element does not bring in the else branch.
    bool any = false;
    Flow result = Flow::kNext;
    switch (v->kind()) {
      case Value::Kind::kList:
        for (size_t i = 0; i < v->list()->Size(); ++i) {
          any = true;
          Flow f = one(Value::Int(static_cast<int64_t>(i)), v->list()->At(i));
          if (f == Flow::kFail) return f;
          if (f == Flow::kBreak) break;
        }
        break;
      case Value::Kind::kMap:
        for (const auto& [k, e] : v->map()->Entries()) {
          any = true;
          Flow f = one(k, e);
          if (f == Flow::kFail) return f;
          if (f == Flow::kBreak) break;
        }
        break;
      case Value::Kind::kInt:
      case Value::Kind::kUint: {
        if (decl.size() > 1)
          return Fail(node,
                      Errorf("can't use %s to iterate over more than one variable", v->Printed()));
        int64_t n = v->kind() == Value::Kind::kInt ? v->i() : static_cast<int64_t>(v->u());
        // Counts from 0 to n - 1: 3 gives 0, 1, 2. Zero or a negative number runs nothing and
        // leads to the else branch.
        for (int64_t i = 0; i < n; ++i) {
          any = true;
          Flow f = one(Value::Int(i), Value::Int(i));
          if (f == Flow::kFail) return f;
          if (f == Flow::kBreak) break;
        }
        break;
      }
      case Value::Kind::kInvalid:
        break;
      default:
        return Fail(node, Errorf("range can't iterate over %s", v->Printed()));
    }
    if (!any && node.else_list) result = Walk(dot, *node.else_list);
    vars_.resize(mark);
    return result == Flow::kFail ? Flow::kFail : Flow::kNext;
  }

  Flow Template(const Value& dot, const Node& node) {
    auto it = set_.trees().find(node.text);
    if (it == set_.trees().end())
      return Fail(node, Errorf("template %s not defined", Quote(node.text)));
    // The top template runs at depth 0, so a max_depth of 3 allows two nested calls and refuses
    // the third. This stops a template that keeps calling itself.
    if (depth_ + 1 >= limits_.max_depth) {
      return Fail(node, Errorf("exceeded maximum template depth (%d)", limits_.max_depth));
    }
    // Without a pipeline the called template gets the absent value, not the caller's dot.
    Value arg;
    if (node.pipe) {
      auto v = EvalPipeline(dot, *node.pipe);
      if (!v.ok()) return Flow::kFail;
      arg = *v;
    }
    std::vector<std::pair<std::string, Value>> saved;
    // The called template starts with an empty stack and its own $, so it cannot see or change the
    // caller's variables. name_ changes too, so that errors name the template in which they
    // happen; both are put back after the walk.
    saved.swap(vars_);
    vars_.emplace_back("$", arg);
    std::string saved_name = name_;
    name_ = node.text;
    ++depth_;
    Flow f = Walk(arg, *it->second);
    --depth_;
    name_ = saved_name;
    vars_.swap(saved);
    return f == Flow::kFail ? Flow::kFail : Flow::kNext;
  }

  static std::string Quote(const std::string& s) { return "\"" + s + "\""; }

  void SetOrPush(const std::string& name, const Value& v, bool assign) {
    if (assign) {
      // Assignment changes the innermost variable of that name; a declaration is pushed instead
      // and hides an older one until the stack is cut back.
      for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
        if (it->first == name) {
          it->second = v;
          return;
        }
      }
    }
    vars_.emplace_back(name, v);
  }

  // ---- expressions ------------------------------------------------------
  absl::StatusOr<Value> EvalPipeline(const Value& dot, const Node& pipe) {
    // Each command's result becomes the last argument of the next. In .pi | dobro the first
    // command gives 3.5 and dobro receives it as its only argument, giving 7.
    Value value;
    bool have_final = false;
    for (const auto& cmd : pipe.children) {
      auto v = EvalCommand(dot, *cmd, have_final ? &value : nullptr);
      if (!v.ok()) return v.status();
      value = *v;
      have_final = true;
    }
    for (const auto& name : pipe.decl) SetOrPush(name, value, pipe.is_assign);
    return value;
  }

  absl::Status Failed(const Node& at, const absl::Status& st) {
    Fail(at, st);
    return err_;
  }

  absl::StatusOr<Value> EvalCommand(const Value& dot, const Node& cmd, const Value* final) {
    if (!Count(cmd)) return err_;
    // The first child decides what the command is; the rest are its arguments. Fields, chains and
    // functions may take arguments or a piped value, a bare variable or literal may not.
    const Node& first = *cmd.children[0];
    switch (first.type) {
      case NodeType::kField:
        return EvalFieldChain(dot, dot, cmd, first.idents, cmd, final, 0);
      case NodeType::kChain: {
        auto base = EvalArg(dot, *first.operand);
        if (!base.ok()) return base.status();
        return EvalFieldChain(dot, *base, cmd, first.idents, cmd, final, 0);
      }
      case NodeType::kIdentifier:
        return EvalFunction(dot, first.text, cmd, final);
      case NodeType::kVariable: {
        auto v = Variable(first.idents[0], cmd);
        if (!v.ok()) return v.status();
        if (first.idents.size() == 1) {
          if (cmd.children.size() > 1 || final)
            return Failed(cmd, Errorf("can't give argument to non-function %s", first.source));
          return *v;
        }
        return EvalFieldChain(dot, *v, cmd, first.idents, cmd, final, 1);
      }
      default:
        break;
    }
    if (cmd.children.size() > 1 || final) {
      return Failed(cmd, Errorf("can't give argument to non-function %s", first.source));
    }
    switch (first.type) {
      case NodeType::kPipe:
        return EvalPipeline(dot, first);
      case NodeType::kBool:
        return Value::Bool(first.b);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        return Failed(cmd, Error("nil is not a command"));
      case NodeType::kNumber:
        return Value::Constant(first.is_int, first.i, first.d, first.settle_float).Settled();
      case NodeType::kString:
        return Value::String(first.text);
      default:
        return Failed(cmd, Errorf("can't evaluate command %s", first.source));
    }
  }

  absl::StatusOr<Value> Variable(const std::string& name, const Node& at) {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return Failed(at, Errorf("undefined variable: %s", name));
  }

  absl::StatusOr<Value> EvalArg(const Value& dot, const Node& n) {
    if (!Count(n)) return err_;
    if (StackTight()) {
      err_ = ErrStackTight.Err();
      return err_;
    }
    switch (n.type) {
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        return Value();
      case NodeType::kField:
        // A field used as an argument takes none itself: in printf "%v" .a .b, the field .b
        // belongs to printf, not to .a.
        return EvalFieldChain(dot, dot, n, n.idents, n, nullptr, 0, /*no_args=*/true);
      case NodeType::kVariable: {
        auto v = Variable(n.idents[0], n);
        if (!v.ok() || n.idents.size() == 1) return v;
        return EvalFieldChain(dot, *v, n, n.idents, n, nullptr, 1, true);
      }
      case NodeType::kPipe:
        return EvalPipeline(dot, n);
      case NodeType::kIdentifier: {
        Node cmd;
        cmd.type = NodeType::kCommand;
        cmd.line = n.line;
        cmd.source = n.source;
        return EvalFunctionArgs(dot, n.text, cmd, nullptr, {});
      }
      case NodeType::kChain: {
        auto base = EvalArg(dot, *n.operand);
        if (!base.ok()) return base.status();
        return EvalFieldChain(dot, *base, n, n.idents, n, nullptr, 0, true);
      }
      case NodeType::kBool:
        return Value::Bool(n.b);
      case NodeType::kNumber:
        // Not settled, so that the function that gets it can choose the type: dobro reads 2 as the
        // float 2.0, while index reads 2 as an integer.
        return Value::Constant(n.is_int, n.i, n.d, n.settle_float);
      case NodeType::kString:
        return Value::String(n.text);
      default:
        return Failed(n, Errorf("can't handle %s", n.source));
    }
  }

  // Reads idents[from..] starting at receiver; the last one gets the
  // command's arguments (cmd.children[1..]) and the final value.
  absl::StatusOr<Value> EvalFieldChain(const Value& dot, Value receiver, const Node& at,
                                       const std::vector<std::string>& idents, const Node& cmd,
                                       const Value* final, size_t from, bool no_args = false) {
    // Each result is the receiver of the next name, and only the last name may get arguments. In
    // (index .Itens 0).Vezes 3 the base is the item and Vezes gets 3.
    for (size_t i = from; i < idents.size(); ++i) {
      bool last = i + 1 == idents.size();
      auto v = EvalField(dot, idents[i], at, last && !no_args ? &cmd : nullptr,
                         last ? final : nullptr, receiver);
      if (!v.ok()) return v.status();
      receiver = *v;
    }
    return receiver;
  }

  absl::StatusOr<Args> CommandArgs(const Value& dot, const Node* cmd, const Value* final) {
    Args args;
    if (cmd) {
      for (size_t k = 1; k < cmd->children.size(); ++k) {
        auto a = EvalArg(dot, *cmd->children[k]);
        if (!a.ok()) return a.status();
        args.push_back(*a);
      }
    }
    if (final) args.push_back(*final);
    return args;
  }

  absl::StatusOr<Value> EvalField(const Value& dot, const std::string& field, const Node& at,
                                  const Node* cmd, const Value* final, const Value& receiver) {
    bool has_args = (cmd && cmd->children.size() > 1) || final;
    switch (receiver.kind()) {
      // Reading a field of an absent value gives an absent value again, so .aninhado.z.w prints
      // <no value> although z does not exist. A typed nil is stricter and fails below.
      case Value::Kind::kInvalid:
        return Value();
      case Value::Kind::kObject: {
        const ObjectImpl* obj = receiver.object();
        if (has_args || obj->HasMethod(field)) {
          auto args = CommandArgs(dot, cmd, final);
          if (!args.ok()) return args.status();
          // Methods come first. An empty result of Call means it did not handle the name, and
          // Field is asked next; there a method name is accepted without arguments, while a plain
          // field that was given arguments is an error.
          if (auto r = obj->Call(field, *args)) {
            if (!r->ok())
              return Failed(
                  at, Errorf("error calling %s: %s", field, std::string(r->status().message())));
            return **r;
          }
          if (auto r = obj->Field(field)) {
            if (obj->HasMethod(field)) {
              if (!args->empty())
                return Failed(at, Errorf("wrong number of args for %s: want 0 got %d", field,
                                         static_cast<int>(args->size())));
            } else {
              return Failed(at,
                            Errorf("%s has arguments but cannot be invoked as function", field));
            }
            if (!r->ok())
              return Failed(
                  at, Errorf("error calling %s: %s", field, std::string(r->status().message())));
            return **r;
          }
        } else if (auto r = obj->Field(field)) {
          if (!r->ok())
            return Failed(
                at, Errorf("error calling %s: %s", field, std::string(r->status().message())));
          return **r;
        }
        return Failed(at, Errorf("can't evaluate field %s in type %s", field, receiver.TypeName()));
      }
      case Value::Kind::kMap: {
        if (has_args) return Failed(at, Errorf("%s is not a method but has arguments", field));
        // Missing lets the map decide what an absent key gives: <no value> for JSON objects, empty
        // text for the string map in the tests.
        auto got = receiver.map()->Get(Value::String(field));
        return got ? *got : receiver.map()->Missing();
      }
      case Value::Kind::kNil:
        return Failed(at, Errorf("nil pointer evaluating %s.%s", receiver.TypeName(), field));
      case Value::Kind::kTimestamp:
        if (!receiver.timestamp())
          return Failed(at, Errorf("nil pointer evaluating %s.%s", receiver.TypeName(), field));
        if (has_args)
          return Failed(at, Errorf("%s has arguments but cannot be invoked as function", field));
        if (auto v = TimestampField(*receiver.timestamp(), field)) return *v;
        break;
      case Value::Kind::kTime: {
        auto args = CommandArgs(dot, cmd, final);
        if (!args.ok()) return args.status();
        auto r = TimeMethod(receiver.time(), field, *args);
        // No result means that the name is not a time method, which ends in the general error
        // below; a result with an error means a known method was called wrongly.
        if (!r) break;
        if (!r->ok()) return Failed(at, r->status());
        return **r;
      }
      default:
        break;
    }
    return Failed(at, Errorf("can't evaluate field %s in type %s", field, receiver.TypeName()));
  }

  absl::StatusOr<Value> EvalFunction(const Value& dot, const std::string& name, const Node& cmd,
                                     const Value* final) {
    return EvalFunctionArgs(dot, name, cmd, final, {});
  }

  absl::StatusOr<Value> EvalFunctionArgs(const Value& dot, const std::string& name, const Node& cmd,
                                         const Value* final, const Args&) {
    auto user = set_.funcs().find(name);
    // A user function with a builtin's name replaces it. For and and or this also ends the short
    // circuit, since the arguments of a user function are all evaluated before the call.
    bool builtin = Builtins().count(name) > 0 && user == set_.funcs().end();
    if (builtin && (name == "and" || name == "or")) {
      // Arguments are evaluated only until the answer is known.
      size_t n = cmd.children.size() - 1 + (final ? 1 : 0);
      if (n == 0)
        return Failed(cmd, Errorf("wrong number of args for %s: want at least 1 got 0", name));
      Value v;
      for (size_t k = 0; k < n; ++k) {
        if (k + 1 < cmd.children.size()) {
          auto a = EvalArg(dot, *cmd.children[k + 1]);
          if (!a.ok()) return a.status();
          v = a->Settled();
        } else {
          v = final->Settled();
        }
        bool t = v.Truth();
        // The result is the argument that decided, not a bool: and 1 0 .falta.x gives 0 and leaves
        // the third unread, or 0 "" "x" gives "x". If none decides, the last argument is the
        // result.
        if ((name == "and" && !t) || (name == "or" && t)) return v;
      }
      return v;
    }
    auto args = CommandArgs(dot, &cmd, final);
    if (!args.ok()) return args.status();
    absl::StatusOr<Value> r =
        builtin ? Builtin(name, *args)
        : user != set_.funcs().end()
            ? user->second(*args)
            : absl::StatusOr<Value>(Errorf("%s is not a defined function", name));
    if (!r.ok())
      return Failed(cmd, Errorf("error calling %s: %s", name, std::string(r.status().message())));
    // Texts built in variables count against the output bound too.
    if (r->kind() == Value::Kind::kString && r->s().size() > limits_.max_output) {
      return Failed(cmd, Errorf("texto maior que o limite de %d MiB",
                                static_cast<int>(limits_.max_output >> 20)));
    }
    return r;
  }

  // Gets arguments that are already evaluated, which is why and and or are handled by the caller
  // and have no branch here. Errors are returned bare; EvalFunctionArgs adds the function name and
  // the place.
  static absl::StatusOr<Value> Builtin(const std::string& name, const Args& args) {
    auto need = [&](size_t n) -> absl::Status {
      if (args.size() != n)
        return Errorf("wrong number of args for %s: want %d got %d", name, static_cast<int>(n),
                      static_cast<int>(args.size()));
      return absl::OkStatus();
    };
    if (name == "not") {
      if (auto st = need(1); !st.ok()) return st;
      return Value::Bool(!args[0].Settled().Truth());
    }
    if (name == "len") {
      if (auto st = need(1); !st.ok()) return st;
      const Value& v = args[0];
      // Strings count bytes, not characters: "Olá" in UTF-8 has length 4.
      if (v.kind() == Value::Kind::kString) return Value::Int(static_cast<int64_t>(v.s().size()));
      if (v.kind() == Value::Kind::kList) return Value::Int(static_cast<int64_t>(v.list()->Size()));
      if (v.kind() == Value::Kind::kMap) return Value::Int(static_cast<int64_t>(v.map()->Size()));
      if (!v.IsValid()) return Error("len of untyped nil");
      if (v.kind() == Value::Kind::kNil) return Error("len of nil pointer");
      return Errorf("len of type %s", v.Settled().TypeName());
    }
    if (name == "index") {
      if (args.empty()) return Error("wrong number of args for index: want at least 1 got 0");
      return IndexOf(args[0], Args(args.begin() + 1, args.end()));
    }
    if (name == "slice") {
      if (args.empty()) return Error("wrong number of args for slice: want at least 1 got 0");
      return SliceOf(args[0], Args(args.begin() + 1, args.end()));
    }
    if (name == "eq") {
      auto r = Eq(args);
      if (!r.ok()) return r.status();
      return Value::Bool(*r);
    }
    if (name == "ne") {
      if (auto st = need(2); !st.ok()) return st;
      auto r = Eq(args);
      if (!r.ok()) return r.status();
      return Value::Bool(!*r);
    }
    if (name == "lt" || name == "le" || name == "gt" || name == "ge") {
      if (auto st = need(2); !st.ok()) return st;
      if (name == "lt") {
        auto r = Lt(args[0], args[1]);
        if (!r.ok()) return r.status();
        return Value::Bool(*r);
      }
      if (name == "ge") {
        auto r = Lt(args[0], args[1]);
        if (!r.ok()) return r.status();
        return Value::Bool(!*r);
      }
      auto lt = Lt(args[0], args[1]);
      if (!lt.ok()) return lt.status();
      auto eq = Eq(args);
      if (!eq.ok()) return eq.status();
      if (name == "le") return Value::Bool(*lt || *eq);
      return Value::Bool(!*lt && !*eq);  // gt
    }
    if (name == "print") return Value::String(Sprint(args));
    if (name == "println") return Value::String(Sprintln(args));
    if (name == "printf") {
      if (args.empty()) return Error("wrong number of args for printf: want at least 1 got 0");
      auto format = ArgString(args[0]);
      if (!format.ok()) return format.status();
      return Value::String(Sprintf(*format, Args(args.begin() + 1, args.end())));
    }
    if (name == "urlquery") return Value::String(QueryEscape(EvalArgsText(args)));
    if (name == "js") return Value::String(JSEscape(EvalArgsText(args)));
    // The text comes back unchanged: the tests expect <b>& as it was. HTMLEscape is not called
    // here.
    if (name == "html") return Value::String(EvalArgsText(args));
    if (name == "call") {
      if (args.empty()) return Error("wrong number of args for call: want at least 1 got 0");
      const Value& fn = args[0];
      if (!fn.IsValid() || fn.kind() == Value::Kind::kNil) return Error("call of nil");
      if (fn.kind() != Value::Kind::kFunc) return Errorf("non-function of type %s", fn.TypeName());
      return fn.func()(Args(args.begin() + 1, args.end()));
    }
    return Errorf("%s is not a defined function", name);
  }

  const TemplateSet& set_;
  std::string* out_;
  const Limits& limits_;
  std::string name_;
  // A stack with the innermost variable last. Scopes remember its size and cut back to it, so a
  // name may appear more than once.
  std::vector<std::pair<std::string, Value>> vars_;
  int depth_ = 0;
  int64_t actions_ = 0;
  absl::Status err_;
};

}  // namespace

absl::StatusOr<Value> IndexOf(const Value& item, const Args& indexes) {
  Value cur = item;
  // Each index applies to the result of the one before, so index x 1 2 reads element 2 of element
  // 1. With no indexes the item itself comes back.
  for (const auto& idx : indexes) {
    switch (cur.kind()) {
      case Value::Kind::kList: {
        auto x = IndexArg(idx, static_cast<int64_t>(cur.list()->Size()));
        if (!x.ok()) return x.status();
        if (*x == static_cast<int64_t>(cur.list()->Size()))
          return Errorf("index out of range: %d", *x);
        cur = cur.list()->At(static_cast<size_t>(*x));
        break;
      }
      case Value::Kind::kString: {
        auto x = IndexArg(idx, static_cast<int64_t>(cur.s().size()));
        if (!x.ok()) return x.status();
        if (*x == static_cast<int64_t>(cur.s().size())) return Errorf("index out of range: %d", *x);
        // Indexing a string gives one byte as a number: index "Ana" 0 is 65, not "A". The unsigned
        // cast keeps bytes above 127 positive.
        cur = Value::Uint(static_cast<unsigned char>(cur.s()[static_cast<size_t>(*x)]));
        break;
      }
      case Value::Kind::kMap: {
        Value key = idx.Settled();
        auto got = cur.map()->Get(key);
        // A key that is not found normally gives the map's missing value; it is an error if the
        // key is present but is no string, int, uint or bool, such as a float.
        if (!got && key.IsValid() && key.kind() != Value::Kind::kString &&
            key.kind() != Value::Kind::kInt && key.kind() != Value::Kind::kUint &&
            key.kind() != Value::Kind::kBool) {
          return Errorf("value has type %s; should be string", key.TypeName());
        }
        cur = got ? *got : cur.map()->Missing();
        break;
      }
      case Value::Kind::kInvalid:
        return Error("index of untyped nil");
      case Value::Kind::kNil:
        return Error("index of nil pointer");
      default:
        return Errorf("can't index item of type %s", cur.TypeName());
    }
  }
  return cur;
}

absl::StatusOr<Value> SliceOf(const Value& item, const Args& idx) {
  if (!item.IsValid()) return Error("slice of untyped nil");
  if (idx.size() > 3) return Errorf("too many slice indexes: %d", static_cast<int>(idx.size()));
  int64_t cap;
  if (item.kind() == Value::Kind::kString) {
    if (idx.size() == 3) return Error("cannot 3-index slice a string");
    cap = static_cast<int64_t>(item.s().size());
  } else if (item.kind() == Value::Kind::kList) {
    cap = static_cast<int64_t>(item.list()->Size());
  } else {
    return Errorf("can't slice item of type %s", item.TypeName());
  }
  // Defaults for indexes not given: start, end and capacity. slice "Ana" 1 gives the bounds 1, 3,
  // 3 and the text na.
  int64_t bounds[3] = {0, cap, cap};
  for (size_t i = 0; i < idx.size(); ++i) {
    auto x = IndexArg(idx[i], cap);
    if (!x.ok()) return x.status();
    bounds[i] = *x;
  }
  if (bounds[0] > bounds[1]) return Errorf("invalid slice index: %d > %d", bounds[0], bounds[1]);
  // The third bound is checked but does not change the result, which runs from bounds[0] to
  // bounds[1].
  if (idx.size() == 3 && bounds[1] > bounds[2])
    return Errorf("invalid slice index: %d > %d", bounds[1], bounds[2]);
  if (item.kind() == Value::Kind::kString) {
    return Value::String(item.s().substr(static_cast<size_t>(bounds[0]),
                                         static_cast<size_t>(bounds[1] - bounds[0])));
  }
  return Value::List(std::make_shared<SliceList>(item, static_cast<size_t>(bounds[0]),
                                                 static_cast<size_t>(bounds[1])));
}

TemplateSet::TemplateSet(std::string name, FuncMap funcs)
    : name_(std::move(name)), funcs_(std::move(funcs)) {}

TemplateSet::~TemplateSet() {
  // Freeing a deeply nested tree recurses as deep as the tree, so trees parsed on a large stack
  // are also freed on one.
  if (!deep_ || trees_.empty()) return;
  auto release = [this] { trees_.clear(); };
  OnLargeStack(release);
}

absl::Status TemplateSet::Parse(std::string_view name, std::string_view text) {
  auto has = [this](std::string_view fn) {
    return Builtins().count(fn) > 0 || funcs_.count(std::string(fn)) > 0;
  };
  // Work goes on in a copy that replaces trees_ only on success; a text that fails to parse leaves
  // the set as it was.
  Trees parsed = trees_;
  absl::Status st = tpl::Parse(name, text, has, &parsed);
  if (Is(st, ErrStackTight)) {
    parsed = trees_;
    auto run = [&] {
      st = tpl::Parse(name, text, has, &parsed);
      if (!st.ok()) parsed.clear();  // a deep partial tree is freed here, not on the caller's stack
    };
    OnLargeStack(run);
    if (st.ok()) deep_ = true;
  }
  if (!st.ok()) return st;
  trees_ = std::move(parsed);
  return absl::OkStatus();
}

absl::Status TemplateSet::Execute(std::string_view name, const Value& data, std::string* out,
                                  const Limits& limits) const {
  auto it = trees_.find(std::string(name));
  if (it == trees_.end()) {
    return Errorf("template: no template \"%s\" associated with template \"%s\"", std::string(name),
                  name_);
  }
  size_t start = out->size();
  absl::Status st;
  {
    Exec exec(*this, out, limits, std::string(name));
    st = exec.Run(*it->second, data);
  }
  if (Is(st, ErrStackTight)) {
    // The first try may have written text already; without this cut it would appear twice. Text
    // that was there before Execute stays.
    out->resize(start);
    auto run = [&] {
      // A new Exec, since the old one holds an error and a used action count. The template runs
      // from its start, so user functions already called are called again.
      Exec exec(*this, out, limits, std::string(name));
      st = exec.Run(*it->second, data);
    };
    OnLargeStack(run);
  }
  return st;
}

// An empty optional means the name is unknown; an error inside the optional means the name is
// known but the arguments are wrong. EvalField words the two differently.
std::optional<absl::StatusOr<Value>> TimeMethod(const types::Time& t, std::string_view name,
                                                const Args& args) {
  auto none = [&]() -> absl::Status {
    if (!args.empty())
      return Errorf("wrong number of args for %s: want 0 got %d", std::string(name),
                    static_cast<int>(args.size()));
    return absl::OkStatus();
  };
  absl::CivilSecond c = t.Civil();
  if (name == "Format") {
    if (args.size() != 1)
      return absl::StatusOr<Value>(
          Errorf("wrong number of args for Format: want 1 got %d", static_cast<int>(args.size())));
    auto layout = ArgString(args[0]);
    if (!layout.ok()) return absl::StatusOr<Value>(layout.status());
    return absl::StatusOr<Value>(Value::String(types::FormatLayout(t, *layout)));
  }
  int64_t v;
  if (name == "IsZero") {
    if (auto st = none(); !st.ok()) return absl::StatusOr<Value>(st);
    return absl::StatusOr<Value>(Value::Bool(t.IsZero()));
  }
  if (name == "UTC") {
    if (auto st = none(); !st.ok()) return absl::StatusOr<Value>(st);
    return absl::StatusOr<Value>(Value::Time(t.In(absl::UTCTimeZone())));
  }
  if (name == "Year")
    v = c.year();
  else if (name == "Month") {
    // A month prints as its English name and compares as its number.
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    if (auto st = none(); !st.ok()) return absl::StatusOr<Value>(st);
    return absl::StatusOr<Value>(Value::Enum(c.month(), kMonths[c.month() - 1]));
  } else if (name == "Day")
    v = c.day();
  else if (name == "Hour")
    v = c.hour();
  else if (name == "Minute")
    v = c.minute();
  else if (name == "Second")
    v = c.second();
  else if (name == "Unix")
    v = absl::ToUnixSeconds(t.instant());
  else
    return std::nullopt;
  if (auto st = none(); !st.ok()) return absl::StatusOr<Value>(st);
  return absl::StatusOr<Value>(Value::Int(v));
}

std::optional<Value> TimestampField(const google::protobuf::Timestamp& ts, std::string_view name) {
  if (name == "Seconds" || name == "GetSeconds") return Value::Int(ts.seconds());
  if (name == "Nanos" || name == "GetNanos") return Value::Int(ts.nanos());
  if (name == "AsTime") {
    // Nanos are added to the seconds also before 1970: -1 seconds and 500000000 nanos are half a
    // second before the epoch.
    return Value::Time(
        types::Time(absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos())));
  }
  return std::nullopt;
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  // One pass over the input, so the & of an entity just written is not escaped again: a<b becomes
  // a&lt;b.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: as a signed char, a byte above 127 would be negative and c >> 4 would
  // index outside kHex. Bytes are escaped singly, so é in UTF-8 becomes %C3%A9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (c < ' ')
          out += absl::StrFormat("\\u%04X", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

absl::StatusOr<int64_t> ArgInt(const Value& v) {
  // A literal is accepted if it is an integer; 1.5 is refused. Other values must already be of int
  // kind, so a uint or a float is an error even if its value would fit.
  if (v.IsConstant()) {
    if (!v.ConstantIsInt())
      return Errorf("expected integer; found %s", FormatFloat(v.d(), 'g', -1, 64));
    return v.i();
  }
  if (v.kind() == Value::Kind::kInt) return v.i();
  if (!v.IsValid()) return Error("invalid value; expected int");
  return WrongType("int", v);
}

absl::StatusOr<double> ArgFloat64(const Value& v) {
  // Any number literal will do, 2 as well as 2.5, but a value with a type must be float64: an int
  // or a float32 is not converted.
  if (v.IsConstant()) return v.d();
  if (v.kind() == Value::Kind::kFloat64) return v.d();
  if (!v.IsValid()) return Error("invalid value; expected float64");
  return WrongType("float64", v);
}

absl::StatusOr<std::string> ArgString(const Value& v) {
  if (v.kind() == Value::Kind::kString) return v.s();
  if (!v.IsValid()) return Error("invalid value; expected string");
  return WrongType("string", v.Settled());
}

absl::StatusOr<bool> ArgBool(const Value& v) {
  // No conversion by truth: 1 or a non-empty string is an error, though if would take it as true.
  if (v.kind() == Value::Kind::kBool) return v.b();
  if (!v.IsValid()) return Error("invalid value; expected bool");
  return WrongType("bool", v.Settled());
}

}  // namespace dv::tpl
