/*
 * Turns HTTP requests into calls on RPC handlers and writes the replies back as JSON. Registration
 * parses a path template, wraps the handler in the middlewares and files the route under its HTTP
 * method and its leading literal segments. At request time ServeHTTP splits and decodes the path,
 * Find picks the latest registered match, the body is read and the wrapped handler runs with the
 * path variables. For RPC routes that handler fills a new request message from the body, then the
 * path, then the query, and failures on the way go out through WriteError. Serving reads the
 * routes and their index without a lock, so registration has to be finished before requests are
 * served from other threads.
 */
#include "api/gateway.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <set>

#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "api/internal_errors.h"
#include "api/message_rules.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/quote.h"
#include "base/strings.h"
#include "google/api/annotations.pb.h"
#include "google/api/http.pb.h"
#include "google/protobuf/duration.pb.h"
#include "google/protobuf/field_mask.pb.h"
#include "google/protobuf/timestamp.pb.h"
#include "google/protobuf/util/time_util.h"

namespace dv::api {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// ---------------------------------------------------------------------------
// Path templates

namespace {

// The pieces are views into path, so the caller's text must outlive them. An empty result means
// that path does not start with "/"; "/" itself gives one empty segment, and "/a//b/" gives "a",
// "", "b", "".
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

absl::StatusOr<PathTemplate> PathTemplate::Parse(std::string_view pattern) {
  PathTemplate t;
  t.pattern_ = std::string(pattern);
  if (pattern.empty() || pattern[0] != '/') {
    return absl::InvalidArgumentError(
        absl::StrCat("modelo de caminho inválido: ", ToAbsl(pattern)));
  }
  std::string_view rest = pattern.substr(1);
  // The verb is a ":" after the last "/" outside braces.
  size_t depth = 0, verb_at = std::string_view::npos;
  // A "/" outside braces forgets an earlier colon, so "/a:b/c" has no verb and keeps "a:b" as a
  // literal. Of several colons in the last segment the final one counts: "/x:y:z" gives the verb
  // "z" and the literal "x:y".
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '{') ++depth;
    if (rest[i] == '}' && depth > 0) --depth;
    if (rest[i] == '/' && depth == 0) verb_at = std::string_view::npos;
    if (rest[i] == ':' && depth == 0) verb_at = i;
  }
  if (verb_at != std::string_view::npos) {
    t.verb_ = std::string(rest.substr(verb_at + 1));
    rest = rest.substr(0, verb_at);
  }
  size_t i = 0;
  auto bad = [&] {
    return absl::InvalidArgumentError(
        absl::StrCat("modelo de caminho inválido: ", ToAbsl(pattern)));
  };
  // The bound includes rest.size() so that a trailing slash still yields a last, empty literal:
  // "/a/" becomes "a" and "", and therefore does not match the path "/a".
  while (i <= rest.size()) {
    if (i < rest.size() && rest[i] == '{') {
      size_t close = rest.find('}', i);
      if (close == std::string_view::npos) return bad();
      std::string_view inner = rest.substr(i + 1, close - i - 1);
      Var v;
      size_t eq = inner.find('=');
      v.field_path = std::string(inner.substr(0, eq));
      // A variable without "=" takes exactly one segment, so "{id}" means the same as "{id=*}".
      std::string_view sub = eq == std::string_view::npos ? "*" : inner.substr(eq + 1);
      if (v.field_path.empty()) return bad();
      // Taken before the variable's own segments are appended; v.last is taken after them, which
      // makes the range half-open.
      v.first = t.segs_.size();
      int vi = static_cast<int>(t.vars_.size());
      for (absl::string_view as : absl::StrSplit(ToAbsl(sub), '/')) {
        std::string_view s = ToStd(as);
        Seg seg;
        seg.var = vi;
        if (s == "*") {
          seg.kind = Seg::kStar;
        } else if (s == "**") {
          seg.kind = Seg::kDoubleStar;
        } else {
          seg.kind = Seg::kLiteral;
          seg.literal = std::string(s);
        }
        t.segs_.push_back(std::move(seg));
      }
      v.last = t.segs_.size();
      t.vars_.push_back(std::move(v));
      i = close + 1;
      // A variable must fill its segment to the end: "/{id}x" is refused. "/{id}:cancel" passes
      // because the verb was already cut off above.
      if (i < rest.size() && rest[i] != '/') return bad();
      if (i >= rest.size()) break;
      ++i;
      continue;
    }
    size_t slash = rest.find('/', i);
    std::string_view s =
        rest.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    Seg seg;
    if (s == "*") {
      seg.kind = Seg::kStar;
    } else if (s == "**") {
      seg.kind = Seg::kDoubleStar;
    } else {
      seg.kind = Seg::kLiteral;
      seg.literal = std::string(s);
    }
    t.segs_.push_back(std::move(seg));
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return t;
}

// Matches the template from segment ti against the path from segment pi by recursion, noting in
// spans[ti] which path segments each template segment took. Backtracking overwrites spans, so they
// mean something only after a true result. With decoded null, the literals are compared after
// decoding the raw segment here.
bool PathTemplate::MatchFrom(size_t ti, const std::vector<std::string_view>& p,
                             const std::vector<std::string>* decoded, size_t pi,
                             std::vector<std::pair<size_t, size_t>>& spans) const {
  // The template is used up; it is a match only if the path is used up as well.
  if (ti == segs_.size()) return pi == p.size();
  const Seg& s = segs_[ti];
  switch (s.kind) {
    case Seg::kLiteral:
      if (pi >= p.size()) return false;
      if (decoded ? (*decoded)[pi] != s.literal : PercentDecode(p[pi]) != s.literal) return false;
      spans[ti] = {pi, pi + 1};
      return MatchFrom(ti + 1, p, decoded, pi + 1, spans);
    case Seg::kStar:
      if (pi >= p.size()) return false;
      spans[ti] = {pi, pi + 1};
      return MatchFrom(ti + 1, p, decoded, pi + 1, spans);
    case Seg::kDoubleStar:
      for (size_t end = p.size(); end + 1 > pi; --end) {
        spans[ti] = {pi, end};
        if (MatchFrom(ti + 1, p, decoded, end, spans)) return true;
        if (end == 0) break;
      }
      return false;
  }
  return false;
}

// Matches first and extracts afterwards, so params stays untouched when the path does not match.
// The verb must already be gone from p, and decoded, when given, must line up with p index by
// index.
bool PathTemplate::MatchSplit(const std::vector<std::string_view>& p,
                              const std::vector<std::string>* decoded, PathParams* params) const {
  std::vector<std::pair<size_t, size_t>> spans(segs_.size());
  if (!MatchFrom(0, p, decoded, 0, spans)) return false;
  if (params) {
    for (const Var& v : vars_) {
      if (v.first == v.last) continue;
      size_t from = spans[v.first].first, to = spans[v.last - 1].second;
      std::string value;
      for (size_t k = from; k < to; ++k) {
        if (k > from) value.push_back('/');
        value.append(decoded ? (*decoded)[k] : PercentDecode(p[k]));
      }
      (*params)[v.field_path] = std::move(value);
    }
  }
  return true;
}

// The verb is compared as raw text and cut from the last segment before matching, so
// "/v1/x:y:cancel" with the verb "cancel" leaves "x:y" as the segment. A template without a verb
// leaves colons alone: "{id}" can take "a:b" whole.
bool PathTemplate::Match(std::string_view path, PathParams* params) const {
  std::vector<std::string_view> p = SplitPath(path);
  if (p.empty()) return false;
  if (!verb_.empty()) {
    std::string_view& last = p.back();
    size_t colon = last.rfind(':');
    if (colon == std::string_view::npos || last.substr(colon + 1) != verb_) return false;
    last = last.substr(0, colon);
  }
  return MatchSplit(p, nullptr, params);
}

// Same result as the overload above, but reuses segments that were decoded once for all candidate
// routes.
bool PathTemplate::Match(const std::vector<std::string_view>& raw,
                         const std::vector<std::string>& decoded, PathParams* params) const {
  if (raw.empty()) return false;
  if (!verb_.empty()) {
    // Cutting the verb changes the last segment, so it works on a copy of raw. The decoded list no
    // longer agrees with that copy, hence the nullptr, which makes the matcher decode again.
    std::vector<std::string_view> p = raw;
    std::string_view& last = p.back();
    size_t colon = last.rfind(':');
    if (colon == std::string_view::npos || last.substr(colon + 1) != verb_) return false;
    last = last.substr(0, colon);
    return MatchSplit(p, nullptr, params);
  }
  return MatchSplit(raw, &decoded, params);
}

std::string PathTemplate::IndexKey() const {
  if (!verb_.empty() || segs_.size() < 2) return "";
  if (segs_[0].kind != Seg::kLiteral || segs_[1].kind != Seg::kLiteral) return "";
  return absl::StrCat(segs_[0].literal, "/", segs_[1].literal);
}

// ---------------------------------------------------------------------------
// Field binding

namespace {

// Accepts the proto name or the JSON name, so "user_id" and "userId" reach the same descriptor.
// Callers compare the returned pointers to tell whether two spellings mean one field.
const FieldDescriptor* FindField(const Descriptor* d, std::string_view name) {
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->name() == name || f->json_name() == name) return f;
  }
  return nullptr;
}

// Takes these exact spellings and nothing else: "tRUE" and "yes" fail. On failure out is left
// unchanged.
bool ParseBool(std::string_view v, bool* out) {
  static const std::set<std::string_view> t = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> f = {"0", "f", "F", "FALSE", "false", "False"};
  if (t.count(v)) return *out = true, true;
  if (f.count(v)) return *out = false, true;
  return false;
}

// These overloads let PutParsed pick the parser from the field's C++ type. The integer ones read
// decimal text and fail when the value does not fit, so "300000000000" is refused for int32_t.
bool ParseText(absl::string_view v, int32_t* x) { return absl::SimpleAtoi(v, x); }
bool ParseText(absl::string_view v, int64_t* x) { return absl::SimpleAtoi(v, x); }
bool ParseText(absl::string_view v, uint32_t* x) { return absl::SimpleAtoi(v, x); }
bool ParseText(absl::string_view v, uint64_t* x) { return absl::SimpleAtoi(v, x); }
bool ParseText(absl::string_view v, double* x) { return absl::SimpleAtod(v, x); }
bool ParseText(absl::string_view v, float* x) { return absl::SimpleAtof(v, x); }
bool ParseText(absl::string_view v, bool* x) { return ParseBool(ToStd(v), x); }

// Parses the text as T and sets the field (or appends to the list).
template <typename T>
bool PutParsed(Message* m, const FieldDescriptor* f, absl::string_view v,
               void (Reflection::*set)(Message*, const FieldDescriptor*, T) const,
               void (Reflection::*add)(Message*, const FieldDescriptor*, T) const) {
  // Parsing comes before any change to the message, so a bad text leaves the field as it was. T is
  // deduced from the Reflection setters that the caller passes in.
  T x{};
  if (!ParseText(v, &x)) return false;
  const Reflection* r = m->GetReflection();
  f->is_repeated() ? (r->*add)(m, f, x) : (r->*set)(m, f, x);
  return true;
}

// Sets a singular field or appends one element to a repeated one. Message fields fall to the
// default case and end in the invalid value error, so callers must send those to
// SetMessageFromText.
absl::Status SetScalar(Message* m, const FieldDescriptor* f, std::string_view value) {
  const Reflection* r = m->GetReflection();
  absl::string_view v = ToAbsl(value);
  bool ok = false;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s(value);
      // A string field takes the text as it is. A bytes field takes Base64 in the standard
      // alphabet or, failing that, in the web-safe one with "-" and "_".
      ok = f->type() != FieldDescriptor::TYPE_BYTES || absl::Base64Unescape(v, &s) ||
           absl::WebSafeBase64Unescape(v, &s);
      if (ok)
        f->is_repeated() ? r->AddString(m, f, std::move(s)) : r->SetString(m, f, std::move(s));
      break;
    }
    case FieldDescriptor::CPPTYPE_INT32:
      ok = PutParsed(m, f, v, &Reflection::SetInt32, &Reflection::AddInt32);
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      ok = PutParsed(m, f, v, &Reflection::SetInt64, &Reflection::AddInt64);
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      ok = PutParsed(m, f, v, &Reflection::SetUInt32, &Reflection::AddUInt32);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      ok = PutParsed(m, f, v, &Reflection::SetUInt64, &Reflection::AddUInt64);
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      ok = PutParsed(m, f, v, &Reflection::SetDouble, &Reflection::AddDouble);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      ok = PutParsed(m, f, v, &Reflection::SetFloat, &Reflection::AddFloat);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      ok = PutParsed(m, f, v, &Reflection::SetBool, &Reflection::AddBool);
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      // The name is tried first and must match exactly. A number that the enum does not declare is
      // refused, although SetEnumValue itself takes a plain integer.
      const auto* ev = f->enum_type()->FindValueByName(std::string(value));
      int number = ev ? ev->number() : 0;
      // By name or by a declared number.
      ok = ev || (absl::SimpleAtoi(v, &number) && f->enum_type()->FindValueByNumber(number));
      if (ok) f->is_repeated() ? r->AddEnumValue(m, f, number) : r->SetEnumValue(m, f, number);
      break;
    }
    default:
      break;
  }
  if (ok) return absl::OkStatus();
  return absl::InvalidArgumentError(
      absl::StrCat("valor inválido para o campo \"", f->name(), "\": ", v));
}

// Handles the message types that have a text form: timestamps, durations, field masks and the
// scalar wrappers. Another message type is an InvalidArgument error, not a silent skip.
absl::Status SetMessageFromText(Message* target, std::string_view value) {
  const std::string& name = target->GetDescriptor()->full_name();
  if (name == "google.protobuf.Timestamp") {
    google::protobuf::Timestamp ts;
    if (!google::protobuf::util::TimeUtil::FromString(std::string(value), &ts)) {
      return absl::InvalidArgumentError(absl::StrCat("data inválida: ", ToAbsl(value)));
    }
    target->CopyFrom(ts);
    return absl::OkStatus();
  }
  if (name == "google.protobuf.Duration") {
    google::protobuf::Duration d;
    if (!google::protobuf::util::TimeUtil::FromString(std::string(value), &d)) {
      return absl::InvalidArgumentError(absl::StrCat("duração inválida: ", ToAbsl(value)));
    }
    target->CopyFrom(d);
    return absl::OkStatus();
  }
  if (name == "google.protobuf.FieldMask") {
    google::protobuf::FieldMask fm;
    // Paths are split at commas and stored as written; empty pieces drop out, so "a,,b" gives two
    // paths and an empty text gives an empty mask.
    for (absl::string_view p : absl::StrSplit(ToAbsl(value), ',', absl::SkipEmpty()))
      fm.add_paths(std::string(p));
    target->CopyFrom(fm);
    return absl::OkStatus();
  }
  // A wrapper such as Int32Value is filled through its single "value" field, so the text "5"
  // follows the same parsing rules as a plain int32 field.
  if (target->GetDescriptor()->file()->name() == "google/protobuf/wrappers.proto") {
    return SetScalar(target, target->GetDescriptor()->FindFieldByName("value"), value);
  }
  return absl::InvalidArgumentError(absl::StrCat("campo de mensagem não aceita texto: ", name));
}

}  // namespace

// Walks the dotted path and creates the messages in between as it goes, then sets the last field.
// The message may be partly changed when an error comes back, so a caller should drop it then.
absl::Status SetFieldFromText(Message* m, std::string_view field_path, std::string_view value) {
  std::vector<std::string_view> parts;
  for (absl::string_view p : absl::StrSplit(ToAbsl(field_path), '.')) parts.push_back(ToStd(p));
  Message* cur = m;
  for (size_t i = 0; i < parts.size(); ++i) {
    const FieldDescriptor* f = FindField(cur->GetDescriptor(), parts[i]);
    // NotFound is kept for names that do not exist; other failures use InvalidArgument. The query
    // binding in RpcRoute relies on that difference to pass over unknown names.
    if (!f) return absl::NotFoundError(absl::StrCat("campo desconhecido: ", ToAbsl(field_path)));
    bool last = i + 1 == parts.size();
    if (f->is_map())
      return absl::InvalidArgumentError(absl::StrCat("campo de mapa: ", ToAbsl(field_path)));
    if (!last) {
      // Only a singular message can be stepped into: a path cannot say which element of a repeated
      // field it means.
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated()) {
        return absl::InvalidArgumentError(
            absl::StrCat("caminho de campo inválido: ", ToAbsl(field_path)));
      }
      cur = cur->GetReflection()->MutableMessage(cur, f);
      continue;
    }
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // For a repeated message field the new element is added before its text is parsed, so a
      // failed parse leaves an empty element behind.
      Message* target = f->is_repeated() ? cur->GetReflection()->AddMessage(cur, f)
                                         : cur->GetReflection()->MutableMessage(cur, f);
      return SetMessageFromText(target, value);
    }
    return SetScalar(cur, f, value);
  }
  return absl::NotFoundError("campo vazio");
}

namespace {

// The reader of integer path variables: an optional sign, then decimal
// digits or a base prefix (0x, 0o, 0b, or a bare leading zero for octal),
// with "_" allowed only between digits or after the prefix. The text of a
// failure quotes the input and says whether its syntax or its range failed.
absl::StatusOr<std::string> ReadPathInteger(std::string_view text, bool is_unsigned, int bits) {
  auto fail = [&](std::string_view why) {
    return absl::InvalidArgumentError(
        absl::StrCat("parsing ", ToAbsl(Quote(text)), ": ", ToAbsl(why)));
  };
  std::string_view s = text;
  bool negative = false;
  // Signs are taken off for signed fields only. For an unsigned field "+5" keeps its "+", which is
  // no digit, and ends as invalid syntax.
  if (!is_unsigned && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return fail("invalid syntax");
  int base = 10;
  bool prefixed = false;
  // The single digit "0" stays decimal; with more text behind it the zero starts a prefix. "0x1F"
  // reads as 31, "010" as 8 and "0b101" as 5.
  if (s[0] == '0' && s.size() > 1) {
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(s[1])));
    if (b == 'x' || b == 'o' || b == 'b') {
      base = b == 'x' ? 16 : (b == 'o' ? 8 : 2);
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
    prefixed = true;
  }
  // "_" must sit between digits (the prefix counts as a digit).
  char previous = prefixed ? '0' : '^';
  // 128 bits leave room above the largest 64-bit limit, so the range can be judged after the loop
  // and not by catching an overflow.
  unsigned __int128 value = 0;
  bool any_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (previous != '0') return fail("invalid syntax");
      previous = '_';
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    // A letter gets a digit value of 10 or more, so this one test also refuses letters in decimal
    // text and a digit such as "9" in octal.
    if (d < 0 || d >= base) return fail("invalid syntax");
    // Growth stops once the value passes 2^64: it is then beyond every limit below, and the 128
    // bits cannot overflow however long the text is. The loop goes on to check the remaining
    // characters, so a bad character late in a huge number is still reported as a syntax failure.
    if (value <= (static_cast<unsigned __int128>(1) << 64)) value = value * base + d;
    previous = '0';
    any_digit = true;
  }
  if (previous == '_' || (!any_digit && base != 8)) return fail("invalid syntax");
  // For 32 bits the limit is 4294967295 unsigned, 2147483647 for a positive signed value and
  // 2147483648 for the magnitude of a negative one, since the negative side reaches one further.
  const unsigned __int128 limit =
      is_unsigned ? (static_cast<unsigned __int128>(1) << bits) - 1
                  : (static_cast<unsigned __int128>(1) << (bits - 1)) - (negative ? 0 : 1);
  if (value > limit) return fail("value out of range");
  if (is_unsigned) return absl::StrCat(static_cast<uint64_t>(value));
  // Negating in 128 bits keeps the smallest int64 valid, whose magnitude does not fit in an
  // int64_t.
  const int64_t v =
      negative ? static_cast<int64_t>(-static_cast<__int128>(value)) : static_cast<int64_t>(value);
  return absl::StrCat(v);
}

// A path variable onto its field; an integer field reads through
// ReadPathInteger. Failures are the route's "type mismatch".
absl::Status SetPathVariable(Message* m, std::string_view path, std::string_view value) {
  // Follows the path through the descriptors alone, without touching the message, to learn the
  // type of the last field. leaf ends as null when some part names no field or goes below a
  // scalar.
  const FieldDescriptor* leaf = nullptr;
  const Descriptor* d = m->GetDescriptor();
  for (absl::string_view part : absl::StrSplit(ToAbsl(path), '.')) {
    leaf = d ? FindField(d, ToStd(part)) : nullptr;
    if (!leaf) break;
    d = leaf->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? leaf->message_type() : nullptr;
  }
  // Integer text is replaced by its plain decimal form, because SetFieldFromText reads decimal
  // only: "0x1F" is passed on as "31".
  std::string text(value);
  absl::Status st;
  if (leaf) {
    const auto t = leaf->cpp_type();
    const bool is_unsigned =
        t == FieldDescriptor::CPPTYPE_UINT32 || t == FieldDescriptor::CPPTYPE_UINT64;
    const int bits =
        t == FieldDescriptor::CPPTYPE_INT64 || t == FieldDescriptor::CPPTYPE_UINT64 ? 64 : 32;
    if (t == FieldDescriptor::CPPTYPE_INT32 || t == FieldDescriptor::CPPTYPE_INT64 || is_unsigned) {
      auto read = ReadPathInteger(value, is_unsigned, bits);
      if (read.ok()) {
        text = *read;
      } else {
        st = read.status();
      }
    }
  }
  // An unknown field reaches this call too, and its NotFound is turned into the InvalidArgument
  // below, so a badly named path variable fails the request instead of being ignored.
  if (st.ok()) st = SetFieldFromText(m, path, text);
  if (st.ok()) return st;
  return absl::InvalidArgumentError(
      absl::StrCat("type mismatch, parameter: ", ToAbsl(path), ", error: ", st.message()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors and headers

int HttpStatusFromCode(absl::StatusCode code) {
  // Switching on the number lets a value outside the enum reach the default and become 500.
  // Several codes share a status (3, 9 and 11 give 400, 6 and 10 give 409), so the HTTP status
  // alone does not tell the gRPC code; the body has to.
  switch (static_cast<int>(code)) {
    case 0:
      return 200;
    case 1:
      return 499;
    case 2:
      return 500;
    case 3:
      return 400;
    case 4:
      return 504;
    case 5:
      return 404;
    case 6:
      return 409;
    case 7:
      return 403;
    case 8:
      return 429;
    case 9:
      return 400;
    case 10:
      return 409;
    case 11:
      return 400;
    case 12:
      return 501;
    case 13:
      return 500;
    case 14:
      return 503;
    case 15:
      return 500;
    case 16:
      return 401;
    default:
      return 500;
  }
}

// Sets the headers, then the status, then the body, in the order HTTP needs them. An override of 0
// means that the HTTP status follows from the code.
void WriteError(ResponseWriter& w, const absl::Status& st, int http_status_override) {
  absl::Status s = st;
  // A status that IsPlain picks out is sent as Unknown with its message kept, and so as 500 unless
  // the caller overrides the status.
  if (IsPlain(s)) s = absl::UnknownError(std::string(st.message()));
  w.SetHeader("Content-Type", "application/json");
  if (s.code() == absl::StatusCode::kUnauthenticated)
    w.SetHeader("WWW-Authenticate", std::string(s.message()));
  std::string body = StatusJson(s);
  // An empty text means that the status could not be turned into JSON. The fixed body takes its
  // place, and the override is ignored in favour of 500, to agree with the code 13 it carries.
  if (body.empty()) {
    w.WriteHeader(500);
    w.Write(R"({"code":13,"message":"failed to marshal error message"})");
    return;
  }
  w.WriteHeader(http_status_override ? http_status_override : HttpStatusFromCode(s.code()));
  w.Write(body);
}

// Returns the metadata key for an HTTP header, or an empty string when the header is not to be
// forwarded. "Grpc-Metadata-Foo" becomes "foo", "Accept" becomes "grpcgateway-accept", and "X-Foo"
// or "Grpc-Metadata-Tenant" give an empty string. The case of the input does not matter, as the
// key is lowered first.
std::string TenantHeaderMatcher(std::string_view header) {
  std::string key = AsciiLower(header);
  // The organisation and the tenant are never a caller's to name: they come
  // from the login or the route, and only calls between our own services
  // carry them as metadata.
  static const std::set<std::string, std::less<>> direct = {"cf-ipcountry", "cf-connecting-ip",
                                                            "exposed-credential-check"};
  if (direct.count(key)) return key;
  static const std::string_view kPrefix = "grpc-metadata-";
  // Names refused behind the prefix, since there the caller would choose the bare metadata key.
  // The two "cf-" names are here as well as in the direct set: they pass under their own name but
  // not through the prefix.
  static const std::set<std::string, std::less<>> reserved = {
      "cf-connecting-ip", "cf-ipcountry",  "x-forwarded-for",
      "x-real-ip",        "user-json-bin", "org-json-bin",
      "via-bin",          "user",          "username",
      "useremail",        "cpfcnpj",       "appsource",
      "revenda-support",  "internaltoken", "syncrequest",
      "vinculo",          "org",           "tenant"};
  if (key.rfind(kPrefix, 0) == 0) {
    std::string rest = key.substr(kPrefix.size());
    if (rest.empty() || reserved.count(rest)) return "";
    return rest;
  }
  static const std::set<std::string, std::less<>> permanent = {"accept",
                                                               "accept-charset",
                                                               "accept-language",
                                                               "accept-ranges",
                                                               "authorization",
                                                               "cache-control",
                                                               "content-type",
                                                               "cookie",
                                                               "date",
                                                               "expect",
                                                               "from",
                                                               "host",
                                                               "if-match",
                                                               "if-modified-since",
                                                               "if-none-match",
                                                               "if-schedule-tag-match",
                                                               "if-unmodified-since",
                                                               "max-forwards",
                                                               "origin",
                                                               "pragma",
                                                               "referer",
                                                               "user-agent",
                                                               "via",
                                                               "warning"};
  if (permanent.count(key)) return "grpcgateway-" + key;
  return "";
}

// Reads digits followed by one unit letter whose case matters: "5M" is five minutes and "5m" five
// milliseconds.
absl::StatusOr<absl::Duration> ParseGrpcTimeout(std::string_view text) {
  // The size limits allow one to eight digits plus the unit. The number is at most 99999999, so
  // the sum below cannot overflow.
  if (text.size() < 2 || text.size() > 9) return absl::InvalidArgumentError("timeout inválido");
  int64_t n = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return absl::InvalidArgumentError("timeout inválido");
    n = n * 10 + (c - '0');
  }
  switch (text.back()) {
    case 'H':
      return absl::Hours(n);
    case 'M':
      return absl::Minutes(n);
    case 'S':
      return absl::Seconds(n);
    case 'm':
      return absl::Milliseconds(n);
    case 'u':
      return absl::Microseconds(n);
    case 'n':
      return absl::Nanoseconds(n);
    default:
      return absl::InvalidArgumentError("timeout inválido");
  }
}

namespace {

// "Grpc-Metadata-Foo-Bin" for "grpc-metadata-foo-bin".
std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// Checks the key after TenantHeaderMatcher has lowered it, so the letters seen here are lower case
// even though upper case would pass.
bool ValidMetadataKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      return false;
  }
  return true;
}

// Bytes from 0x80 up fail whether char is signed or not: they are either below 0x20 or above 0x7e.
// Tabs fail as well, and an empty value passes.
bool PrintableAscii(std::string_view v) {
  for (char c : v) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Standard Base64, padded or not; the error names the first bad byte.
absl::StatusOr<std::string> DecodeBinHeader(std::string_view v) {
  static const std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Padding is accepted only when the whole length is a multiple of four, and at most two "=" are
  // taken off. "YQ==" leaves two data bytes; "YQ=" keeps its "=", which the scan then reports at
  // byte 2.
  size_t data_end = v.size();
  if (v.size() % 4 == 0) {
    while (data_end > 0 && v.size() - data_end < 2 && v[data_end - 1] == '=') --data_end;
  }
  // Base64Unescape answers only yes or no, so this scan finds the position for the error text.
  for (size_t i = 0; i < v.size(); ++i) {
    bool ok = i < data_end ? kAlphabet.find(v[i]) != std::string_view::npos : true;
    if (!ok)
      return absl::InvalidArgumentError(absl::StrCat("illegal base64 data at input byte ", i));
  }
  // One leftover character holds six bits, too few for a byte, so no valid text has this length.
  if (data_end % 4 == 1)
    return absl::InvalidArgumentError(absl::StrCat("illegal base64 data at input byte ", data_end));
  std::string out;
  if (!absl::Base64Unescape(ToAbsl(v), &out)) {
    return absl::InvalidArgumentError(absl::StrCat("illegal base64 data at input byte ", data_end));
  }
  return out;
}

}  // namespace

// Builds the context that the RPC handler sees: the deadline, the incoming metadata, the method
// and the route pattern. Headers that cannot be metadata are logged and skipped, while a bad
// timeout or a bad binary header fails the request.
absl::StatusOr<Context> AnnotateIncoming(const HttpRequest& r, std::string_view full_method,
                                         std::string_view pattern) {
  Context ctx = r.ctx;
  if (std::string tm = r.Header("Grpc-Timeout"); !tm.empty()) {
    auto d = ParseGrpcTimeout(tm);
    if (!d.ok()) return absl::InvalidArgumentError(absl::StrCat("invalid grpc-timeout: ", tm));
    ctx = ctx.WithTimeout(*d);
  }
  Metadata md;
  for (const auto& [name, value] : r.headers) {
    const std::string key = CanonicalHeaderKey(name);
    // Authorization goes in twice: here under its own name, and again below as
    // "grpcgateway-authorization" through the matcher.
    if (key == "Authorization") md.Append("authorization", value);
    std::string h = TenantHeaderMatcher(key);
    if (h.empty()) continue;
    if (!ValidMetadataKey(h)) {
      log::Error(absl::StrFormat("HTTP header name %s is not valid as gRPC metadata key; skipping",
                                 Quote(h)));
      continue;
    }
    if (!PrintableAscii(value)) {
      log::Error(absl::StrFormat(
          "Value of HTTP header %s contains non-ASCII value (not valid as gRPC metadata): skipping",
          Quote(h)));
      continue;
    }
    std::string v = value;
    // The suffix test relies on the canonical spelling of key, where "-bin" in whatever case has
    // become "-Bin". The ASCII check above saw the encoded text, so the decoded bytes may hold
    // anything.
    if (key.size() >= 4 && key.compare(key.size() - 4, 4, "-Bin") == 0) {
      auto decoded = DecodeBinHeader(value);
      if (!decoded.ok()) {
        return absl::InvalidArgumentError(
            absl::StrCat("invalid binary header ", key, ": ", decoded.status().message()));
      }
      v = std::move(*decoded);
    }
    md.Append(h, std::move(v));
  }
  // X-Forwarded-Host wins over Host. With neither header present the key is left out.
  if (std::string host = r.Header("X-Forwarded-Host"); !host.empty()) {
    md.Append("x-forwarded-host", host);
  } else if (std::string host2 = r.Header("Host"); !host2.empty()) {
    md.Append("x-forwarded-host", host2);
  }
  if (!r.remote_address.empty()) {
    // The address of the direct peer goes to the end of the list that came with the request, so
    // the last entry is the one seen by this server. Without a remote address the key is not set
    // here.
    std::string fwd = r.Header("X-Forwarded-For");
    md.Append("x-forwarded-for",
              fwd.empty() ? r.remote_address : absl::StrCat(fwd, ", ", r.remote_address));
  }
  // The metadata annotator: what HTTP middlewares put in the outgoing side of
  // the request's context.
  for (const auto& [k, values] : r.ctx.outgoing().entries()) {
    for (const auto& v : values) md.Append(k, v);
  }
  // Requested reads the method stored here, so the key and the std::string type have to stay the
  // same in both places.
  return ctx.WithIncoming(std::move(md))
      .WithValue(std::string(kMethodKey), std::string(full_method))
      .WithValue(std::string(kPatternKey), std::string(pattern));
}

// True when the call came in through this gateway and full_method is the method its route names.
// If a handler passes the context on to another method, the mark is still there but the names
// differ, so the answer is false.
bool Requested(const Context& ctx, std::string_view full_method) {
  const bool* mark = ctx.Value<bool>(kExternalCallKey);
  if (!mark || !*mark) return false;
  const std::string* m = ctx.Value<std::string>(kMethodKey);
  return m && *m == full_method;
}

// ---------------------------------------------------------------------------
// Multiplexer

namespace {

// Stops requests with a NUL character or invalid UTF-8 in the path variables or the query values
// before the rest of the chain runs. Bodies are not looked at here.
GatewayMiddleware RejectNullChar() {
  return [](RouteHandler next) -> RouteHandler {
    return [next = std::move(next)](ResponseWriter& w, HttpRequest& r, const PathParams& params) {
      // The query is searched in its raw form, where a NUL shows as "%00"; the path variables are
      // already decoded, so there the character itself is looked for.
      bool nul = r.query.find("%00") != std::string::npos;
      for (const auto& [k, v] : params) nul = nul || v.find('\0') != std::string::npos;
      if (nul) return WriteError(w, absl::InvalidArgumentError(ToAbsl(kNulMessage)));
      bool utf8 = true;
      for (const auto& [k, v] : params) utf8 = utf8 && IsValidUtf8(v);
      if (utf8) {
        for (const auto& [k, v] : r.QueryParams()) utf8 = utf8 && IsValidUtf8(v);
      }
      if (!utf8) return WriteError(w, absl::InvalidArgumentError(ToAbsl(kUtf8Message)));
      next(w, r, params);
    };
  };
}

// Puts the mark on the request's own context. AnnotateIncoming starts from that context, which is
// how the mark reaches Requested.
GatewayMiddleware MarkExternalCall() {
  return [](RouteHandler next) -> RouteHandler {
    return [next = std::move(next)](ResponseWriter& w, HttpRequest& r, const PathParams& params) {
      r.ctx = r.ctx.WithValue(std::string(kExternalCallKey), true);
      next(w, r, params);
    };
  };
}

// Logs once for each request type that arrives with a record id, not once for each request. vistos
// must be used under mu, as routes can run on several threads.
void RegistraCadastroComId(std::mutex& mu, std::set<std::string>& vistos, const Message& m) {
  if (IdDoCadastro(m).empty()) return;
  const std::string& name = m.GetDescriptor()->full_name();
  {
    // The lock covers the insert alone; the log call happens after it is released, so slow logging
    // does not hold up other requests.
    std::lock_guard lock(mu);
    if (!vistos.insert(name).second) return;
  }
  log::Info("dao sombra: cadastro externo com o id do registro informado por quem chama",
            {{"requisicao", name}});
}

// The fields a dotted path names, in either name form; empty when some part
// names no field.
std::vector<const FieldDescriptor*> FieldChain(const Descriptor* d, std::string_view dotted) {
  std::vector<const FieldDescriptor*> chain;
  for (absl::string_view part : absl::StrSplit(ToAbsl(dotted), '.')) {
    const FieldDescriptor* f = d ? FindField(d, ToStd(part)) : nullptr;
    if (!f) return {};
    chain.push_back(f);
    d = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type() : nullptr;
  }
  return chain;
}

// Whether a query key names a path parameter's field, a field inside it or
// one that holds it: the path decides those, whatever name form the query uses.
bool TouchesPathField(const Descriptor* d, std::string_view key, const PathParams& params) {
  // An unknown key touches nothing and is left for the binding loop to ignore.
  std::vector<const FieldDescriptor*> q = FieldChain(d, key);
  if (q.empty()) return false;
  for (const auto& [path, value] : params) {
    std::vector<const FieldDescriptor*> p = FieldChain(d, path);
    // Compares the shorter chain with the start of the longer one. With the path variable
    // "user.id", the keys "user.id" and "user" touch it and "user.name" does not; with the path
    // variable "user", "user.name" does. Comparing descriptors makes "userId" equal to "user_id".
    size_t n = std::min(p.size(), q.size());
    if (n > 0 && std::equal(p.begin(), p.begin() + n, q.begin())) return true;
  }
  return false;
}

// A body that could not be read: too large (413), too slow (408), too many
// at once from one address (503).
void WriteBodyError(ResponseWriter& w, const absl::Status& st) {
  if (absl::IsResourceExhausted(st)) return WriteError(w, st, 413);
  if (absl::IsDeadlineExceeded(st)) return WriteError(w, st, 408);
  if (absl::IsUnavailable(st)) return WriteError(w, st);  // 503: come back later
  // Other read failures are sent as Cancelled, which HttpStatusFromCode maps to 499.
  WriteError(w, absl::CancelledError(st.message()));
}

}  // namespace

// The request types already logged, with the lock that guards them. One object serves all routes
// of a Mux.
struct Mux::CadastrosComId {
  std::mutex mu;
  std::set<std::string> vistos;
};

// The two built-in middlewares go in first and so run before the given ones. Empty entries in the
// list are dropped, because AddRoute calls each middleware without a check.
Mux::Mux(std::vector<GatewayMiddleware> middlewares, std::function<bool()> hide_internal_errors)
    : hide_internal_errors_(std::move(hide_internal_errors)),
      cadastros_com_id_(std::make_shared<CadastrosComId>()) {
  middlewares_.push_back(RejectNullChar());
  middlewares_.push_back(MarkExternalCall());
  for (auto& m : middlewares) {
    if (m) middlewares_.push_back(std::move(m));
  }
}

// Parsing comes first, so a bad pattern returns before anything is stored. The list is applied at
// this point, once per route, and not on each request.
absl::Status Mux::AddRoute(std::string method, std::string_view pattern, RouteHandler h,
                           std::string rpc) {
  auto t = PathTemplate::Parse(pattern);
  if (!t.ok()) return t.status();
  // Wrapping from the last middleware to the first leaves the first one outermost: with A and B
  // the call runs A, then B, then the handler.
  for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) h = (*it)(std::move(h));
  // The size before the push is the index that the new route will get. Appending keeps the lists
  // ascending, which Find depends on, and the key has to be read before the template is moved away
  // on the next line.
  index_[method][t->IndexKey()].push_back(routes_.size());
  routes_.push_back(Route{std::move(method), std::move(*t), std::move(h), std::move(rpc)});
  return absl::OkStatus();
}

// Adds a route that is not tied to an RPC, which shows as an empty rpc in Routes. It gets the same
// middlewares as the RPC routes.
absl::Status Mux::Handle(std::string_view method, std::string_view pattern, RouteHandler handler) {
  if (!handler) return absl::InvalidArgumentError("rota sem handler");
  return AddRoute(std::string(method), pattern, std::move(handler), "");
}

// Parameters and trailing spaces are cut before comparing, so a ";charset=utf-8" suffix does not
// change the choice. The marshaler chosen here also writes the response in RpcRoute.
const JsonMarshaler& Mux::InboundMarshaler(const HttpRequest& r) const {
  std::string ct = r.Header("Content-Type");
  size_t semi = ct.find(';');
  if (semi != std::string::npos) ct.resize(semi);
  while (!ct.empty() && ct.back() == ' ') ct.pop_back();
  return EqualsIgnoreCase(ct, kStrictContentType) ? strict_ : lenient_;
}

// The returned handler keeps this and the address of method, so both the Mux and the method's
// table must stay in place for as long as the route is used. Body first, path second, query last
// is the order that lets the path win over the body, while the query is kept away from both.
RouteHandler Mux::RpcRoute(const MethodTable::Method& method, std::string body_field,
                           std::string pattern) const {
  const MethodTable::Method* m = &method;
  return [this, m, body_field, pattern](ResponseWriter& w, HttpRequest& r,
                                        const PathParams& params) {
    CallInfo call = m->info;
    Context ctx = r.ctx;
    // Takes ctx by reference: errors before the handler call see the request's context, and later
    // ones see the annotated context assigned below.
    auto fail = [&](const absl::Status& st) {
      WriteError(w, SanitizeInternalError(ctx, st, &call, nullptr, hide_internal_errors_));
    };
    auto annotated = AnnotateIncoming(r, call.full_method, pattern);
    if (!annotated.ok()) return fail(annotated.status());
    MessagePtr req(m->request_prototype->New());
    const JsonMarshaler& mar = InboundMarshaler(r);
    absl::Status st;
    if (body_field == "*") {
      // With "*" the whole body is the request message, and the query string is not bound at all.
      st = mar.UnmarshalIntoNew(r.body, req.get());
    } else if (!body_field.empty()) {
      const FieldDescriptor* f = FindField(req->GetDescriptor(), body_field);
      NullCharScanner scan;
      // The scan covers the whole body, since just the first value in it is passed on. An empty
      // body leaves the field unset and is no error. For the field "user" and the body {"id":1}
      // the marshaler is given {"user":{"id":1}}.
      if (!scan.Feed(r.body)) {
        st = absl::InvalidArgumentError(ToAbsl(kNulMessage));
      } else if (std::string_view value = FirstJsonValue(r.body); f && !value.empty()) {
        // Exactly one JSON value becomes the field: text after it cannot
        // reach fields outside the body field.
        st = mar.UnmarshalIntoNew(absl::StrCat("{\"", f->json_name(), "\":", ToAbsl(value), "}"),
                                  req.get());
      }
    }
    if (!st.ok()) return fail(st);
    if (!body_field.empty()) {
      // This runs while the message holds body data alone; path variables and query values are set
      // afterwards.
      if (IsWriteRequest(*req)) {
        ClearOutputOnly(req.get());
        RegistraCadastroComId(cadastros_com_id_->mu, cadastros_com_id_->vistos, *req);
      }
      if (auto v = ValidateExternalInput(req.get()); !v.ok())
        return fail(absl::InvalidArgumentError(v.message()));
    }
    // Set after the body, so a singular field named in both ends up with the value from the path.
    for (const auto& [path, value] : params) {
      if (auto s = SetPathVariable(req.get(), path, value); !s.ok()) return fail(s);
    }
    if (body_field != "*") {
      // Values are grouped by the key as written, and order keeps the sequence of first
      // appearance, so binding and the first error reported follow the query and not the map's
      // sorting.
      std::map<std::string, std::vector<std::string>> grouped;
      std::vector<std::string> order;
      for (auto& [k, v] : r.QueryParams()) {
        if (!grouped.count(k)) order.push_back(k);
        grouped[k].push_back(v);
      }
      for (const std::string& key : order) {
        std::string head = key.substr(0, key.find('.'));
        // The body owns its field with everything below it. For the body field "user_profile" the
        // key "userProfile.name" has the head "userProfile", which is the same descriptor, so it
        // is skipped. The null check keeps two unknown names from counting as equal.
        if (!body_field.empty() &&
            (head == body_field || (FindField(req->GetDescriptor(), head) &&
                                    FindField(req->GetDescriptor(), head) ==
                                        FindField(req->GetDescriptor(), body_field)))) {
          continue;
        }
        if (params.count(key) || TouchesPathField(req->GetDescriptor(), key, params)) continue;
        const auto& values = grouped[key];
        // Only leaves that name a field are bound; anything else is ignored.
        const Descriptor* d = req->GetDescriptor();
        const FieldDescriptor* f = nullptr;
        for (absl::string_view part : absl::StrSplit(key, '.')) {
          f = d ? FindField(d, ToStd(part)) : nullptr;
          if (!f) break;
          d = f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type() : nullptr;
        }
        if (!f) continue;
        // A singular field given twice is an error, not a last-one-wins: "a=1&a=2" fails with the
        // values listed as "1, 2". Repeated fields take the values in order.
        if (!f->is_repeated() && values.size() > 1) {
          std::string joined;
          for (size_t i = 0; i < values.size(); ++i)
            absl::StrAppend(&joined, i ? ", " : "", values[i]);
          return fail(absl::InvalidArgumentError(
              absl::StrCat("too many values for field \"", key, "\": ", joined)));
        }
        for (const auto& v : values) {
          auto s = SetFieldFromText(req.get(), key, v);
          if (s.code() == absl::StatusCode::kNotFound) break;
          if (!s.ok()) return fail(absl::InvalidArgumentError(s.message()));
        }
      }
      if (auto v = ValidateExternalInput(req.get()); !v.ok())
        return fail(absl::InvalidArgumentError(v.message()));
    }
    // From here on the handler and fail both use the annotated context with its deadline and
    // metadata.
    ctx = std::move(*annotated);
    absl::StatusOr<MessagePtr> resp;
    // An exception from the handler is logged and answered with a bare 500, so its text does not
    // reach the client.
    try {
      resp = m->handler(ctx, *req);
    } catch (const std::exception& e) {
      log::Error("PANIC CAPTURADO na rota HTTP", {{"panicValue", e.what()}, {"resource", r.path}});
      w.WriteHeader(500);
      return;
    }
    if (!resp.ok()) return fail(resp.status());
    // An OK result without a message is answered as an empty response of the method's type, so the
    // client still gets valid JSON.
    MessagePtr empty;
    const Message* out = resp->get();
    if (!out) {
      empty.reset(m->response_prototype->New());
      out = empty.get();
    }
    // The reply is turned into JSON before any header or status is written, so a failure here can
    // still be sent as a proper error.
    auto body = mar.Marshal(*out);
    if (!body.ok()) return fail(body.status());
    w.SetHeader("Content-Type", "application/json");
    w.WriteHeader(200);
    w.Write(*body);
  };
}

// Adds one route for the main HTTP rule and one for each additional binding, all leading to the
// same RPC. Methods without the annotation are accepted and get no route. If a binding fails,
// those added before it stay registered.
absl::Status Mux::RegisterMethod(const MethodTable::Method& method) {
  const auto& opts = method.info.descriptor->options();
  if (!opts.HasExtension(google::api::http)) return absl::OkStatus();
  const google::api::HttpRule& rule = opts.GetExtension(google::api::http);
  std::vector<const google::api::HttpRule*> rules = {&rule};
  for (const auto& extra : rule.additional_bindings()) rules.push_back(&extra);
  for (const google::api::HttpRule* r : rules) {
    std::string verb, path;
    switch (r->pattern_case()) {
      case google::api::HttpRule::kGet:
        verb = "GET", path = r->get();
        break;
      case google::api::HttpRule::kPut:
        verb = "PUT", path = r->put();
        break;
      case google::api::HttpRule::kPost:
        verb = "POST", path = r->post();
        break;
      case google::api::HttpRule::kDelete:
        verb = "DELETE", path = r->delete_();
        break;
      case google::api::HttpRule::kPatch:
        verb = "PATCH", path = r->patch();
        break;
      case google::api::HttpRule::kCustom:
        verb = r->custom().kind(), path = r->custom().path();
        break;
      default:
        // A rule without a pattern is passed over; the continue moves on to the next rule of the
        // loop, not just out of the switch.
        continue;
    }
    auto s = AddRoute(verb, path, RpcRoute(method, r->body(), path), method.info.full_method);
    if (!s.ok()) return s;
  }
  return absl::OkStatus();
}

absl::Status Mux::RegisterService(const MethodTable& table, std::string_view service_full_name) {
  // In declaration order, so that of two overlapping routes of a schema the
  // one declared later wins.
  const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(
      std::string(service_full_name));
  if (!svc)
    return absl::NotFoundError(absl::StrCat("serviço desconhecido: ", ToAbsl(service_full_name)));
  for (int i = 0; i < svc->method_count(); ++i) {
    const MethodTable::Method* m = table.Find(FullMethodName(svc->method(i)));
    // Methods declared in the schema but absent from the table get no routes, and this is not an
    // error.
    if (!m) continue;
    if (auto s = RegisterMethod(*m); !s.ok()) return s;
  }
  return absl::OkStatus();
}

// Looks at just two index lists for the method: the routes filed under the request's first two
// segments and those with an empty key. params is cleared for each candidate, so on success it
// holds the variables of the returned route alone.
const Mux::Route* Mux::Find(std::string_view method, const std::string& key,
                            const std::vector<std::string_view>& raw,
                            const std::vector<std::string>& decoded, PathParams* params) const {
  auto by_method = index_.find(method);
  if (by_method == index_.end()) return nullptr;
  static const std::vector<size_t> kNone;
  // An empty key would find the loose list here as well, and its routes would be tried twice.
  auto keyed_it = key.empty() ? by_method->second.end() : by_method->second.find(key);
  auto loose_it = by_method->second.find(std::string_view());
  const std::vector<size_t>& keyed = keyed_it == by_method->second.end() ? kNone : keyed_it->second;
  const std::vector<size_t>& loose = loose_it == by_method->second.end() ? kNone : loose_it->second;
  // Both lists ascend: walk them together from the end, so the route
  // registered later is tried first.
  size_t a = keyed.size(), b = loose.size();
  while (a > 0 || b > 0) {
    size_t pos;
    // Takes the larger of the two last positions. With keyed {1, 4} and loose {2, 5} the routes
    // are tried as 5, 4, 2, 1.
    if (b == 0 || (a > 0 && keyed[a - 1] > loose[b - 1])) {
      pos = keyed[--a];
    } else {
      pos = loose[--b];
    }
    params->clear();
    if (routes_[pos].tmpl.Match(raw, decoded, params)) return &routes_[pos];
  }
  return nullptr;
}

void Mux::ServeHTTP(ResponseWriter& w, HttpRequest& r) const {
  // The path is split before it is decoded, so an encoded slash stays inside its segment:
  // "/v1/files/a%2Fb" has three segments and the last one decodes to "a/b". A path without a
  // leading "/" gives no segments and ends as 404.
  std::vector<std::string_view> raw = SplitPath(r.path);
  std::vector<std::string> decoded;
  decoded.reserve(raw.size());
  for (std::string_view seg : raw) decoded.push_back(PercentDecode(seg));
  // Must be built in the same form as IndexKey, from decoded text, because template literals are
  // compared with decoded segments. A path with a single segment gets an empty key and is tried
  // against the loose routes only.
  std::string key = decoded.size() >= 2 ? absl::StrCat(decoded[0], "/", decoded[1]) : std::string();
  PathParams params;
  const Route* route = raw.empty() ? nullptr : Find(r.method, key, raw, decoded, &params);
  // HEAD is served by the GET route (the server sends no body for it).
  if (!route && r.method == "HEAD" && !raw.empty()) route = Find("GET", key, raw, decoded, &params);
  // The screen's catch-all ("/**") answers what no other route takes; it is
  // never "a route of another method".
  auto catch_all = [](const Route* found) { return found && found->tmpl.pattern() == "/**"; };
  auto other_method_matches = [&] {
    if (raw.empty()) return false;
    for (const auto& [method, keys] : index_) {
      // HEAD is served by the GET routes.
      if (method == r.method || (r.method == "HEAD" && method == "GET")) continue;
      PathParams ignored;
      const Route* found = Find(method, key, raw, decoded, &ignored);
      if (!found) continue;
      if (!catch_all(found)) return true;
      // The catch-all came first: a real route registered before it may match too.
      for (const Route& earlier : routes_) {
        if (earlier.method != method || catch_all(&earlier)) continue;
        if (earlier.tmpl.Match(raw, decoded, &ignored)) return true;
      }
    }
    return false;
  };
  // The path exists for another method: 405, before the catch-all and
  // instead of a 404.
  if ((!route || catch_all(route)) && other_method_matches())
    return WriteError(w, absl::UnimplementedError("Method Not Allowed"), 405);
  if (route) {
    // The body is read once a route is certain; requests answered with 404 or 405 return without
    // reading it here. The middlewares and the handler therefore find the body already in place.
    if (absl::Status st = r.ReadBody(); !st.ok()) return WriteBodyError(w, st);
    route->handler(w, r, params);
    return;
  }
  WriteError(w, absl::NotFoundError("Not Found"));
}

// Lists the routes in the order of registration; when several match a request, the one later in
// this list is taken.
std::vector<Mux::RouteInfo> Mux::Routes() const {
  std::vector<RouteInfo> out;
  for (const auto& r : routes_) out.push_back({r.method, r.tmpl.pattern(), r.rpc});
  return out;
}

}  // namespace dv::api
