/*
 * Turns argument values into text with the conventions of Go's fmt package. Sprint and Sprintln
 * join operands in their plain printed form, while Sprintf walks a format string, collects the
 * flags, width and precision of a directive into a Flags, and passes one argument to FormatOne.
 * FormatOne chooses the integer, float, text or list path by the kind of the value, and Pad
 * applies the width at the end of most paths. A bad directive is not an error for the caller: it
 * leaves a marker starting with %! in the output and formatting goes on. Nothing is shared between
 * calls.
 */
#include "tpl/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/quote.h"

namespace dv::tpl {
namespace {

// Upper bound for both width and precision, written in the format or taken from an argument.
// Without it a few characters such as %999999999d would ask for a padding string of that size.
constexpr int kMaxWidth = 1000000;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter such as
// é counts once and widths are measured in characters.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string Shortest(double d, int bits, std::chars_format f) {
  char buf[64];
  std::to_chars_result r;
  // A 32-bit value is narrowed first so that the shortest digits are those of the float: 0.1f
  // gives 0.1, where its double value would need 0.10000000149011612.
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), f);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, f);
  }
  return std::string(buf, r.ptr);
}

std::string SpecialFloat(double d) {
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "+Inf" : "-Inf";
}

// One directive's options. Width and prec use -1 for "not given", because 0 has its own meaning:
// %.0d prints a zero as no digits at all, plain %d prints 0.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
};

// Widens body to sp.width characters and never cuts it. The minus flag wins over zero, and zeros
// are used only for numeric bodies, which here means floats; FormatInteger places its own.
std::string Pad(std::string body, const Flags& sp, bool numeric) {
  if (sp.width < 0) return body;
  size_t n = RuneCount(body);
  if (n >= static_cast<size_t>(sp.width)) return body;
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) return body + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go after the sign: -3.5 with %08v has four characters, so four zeros are added and the
    // result is -00003.5.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, sign) + std::string(fill, '0') + body.substr(sign);
  }
  return std::string(fill, ' ') + body;
}

std::string Utf8(uint32_t cp) {
  std::string out;
  // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they become the replacement
  // character U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string Unsigned(uint64_t u, int base, bool upper) {
  // The loop below yields no digits for zero, hence the separate case. Otherwise digits come out
  // lowest first and each is inserted at the front.
  if (u == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (u) {
    out.insert(out.begin(), digits[u % static_cast<uint64_t>(base)]);
    u /= static_cast<uint64_t>(base);
  }
  return out;
}

std::string BadVerb(char verb, const Value& v) {
  if (!v.IsValid()) return std::string("%!") + verb + "(<nil>)";
  return std::string("%!") + verb + "(" + v.TypeName() + "=" + v.Printed() + ")";
}

// Takes sign and magnitude separately so that the whole int64 and uint64 ranges share one path.
// The text is built as sign, prefix, digits, and zero fill must go between the last two.
std::string FormatInteger(bool negative, uint64_t mag, char verb, const Flags& sp) {
  std::string digits;
  switch (verb) {
    case 'v':
    case 'd':
      digits = Unsigned(mag, 10, false);
      break;
    case 'b':
      digits = Unsigned(mag, 2, false);
      break;
    case 'o':
    case 'O':
      digits = Unsigned(mag, 8, false);
      break;
    case 'x':
      digits = Unsigned(mag, 16, false);
      break;
    case 'X':
      digits = Unsigned(mag, 16, true);
      break;
    default:
      break;
  }
  if (sp.prec >= 0) {
    // Precision is a minimum digit count: %.5d of 42 gives 00042, and %.0d of 0 gives an empty
    // number.
    if (sp.prec == 0 && mag == 0) digits.clear();
    while (digits.size() < static_cast<size_t>(sp.prec)) digits.insert(digits.begin(), '0');
  }
  std::string prefix;
  if (verb == 'O') prefix = "0o";
  if (sp.sharp) {
    if (verb == 'x') prefix = "0x";
    if (verb == 'X') prefix = "0X";
    // The octal prefix is skipped when a leading zero is already there: 8 becomes 010, but 0 stays
    // 0.
    if (verb == 'o' && (digits.empty() || digits[0] != '0')) prefix = "0";
    if (verb == 'b') prefix = "0b";
  }
  std::string sign = negative ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  std::string body = sign + prefix + digits;
  Flags pad = sp;
  // An explicit precision turns zero padding off, so %08.3d of 42 is 042 after five spaces.
  if (sp.prec >= 0) pad.zero = false;
  // Done here and not in Pad, which knows about a sign but not a prefix. For %#08x of 255 the body
  // 0xff lacks four characters, giving 0x0000ff.
  if (pad.zero && !pad.minus && pad.width > 0 && RuneCount(body) < static_cast<size_t>(pad.width)) {
    size_t fill = static_cast<size_t>(pad.width) - RuneCount(body);
    return sign + prefix + std::string(fill, '0') + digits;
  }
  return Pad(body, pad, false);
}

std::string FormatFloatVerb(double d, char verb, const Flags& sp, int bits) {
  if (std::isnan(d) || std::isinf(d)) {
    std::string s = SpecialFloat(d);
    if (std::isinf(d) && d > 0 && !sp.plus) s = sp.space ? " Inf" : "+Inf";
    if (std::isnan(d) && sp.plus) s = "+NaN";
    Flags pad = sp;
    // Infinity and NaN are padded with spaces even under the zero flag, since leading zeros would
    // make no sense before a word.
    pad.zero = false;
    return Pad(s, pad, false);
  }
  std::string body;
  char v = verb == 'v' ? 'g' : verb;
  // Without a precision, v, g and G use the shortest digits that read back as the same value; e, f
  // and their capitals fall to the other branch with a default of 6.
  if ((v == 'g' || v == 'G') && sp.prec < 0) {
    body = FormatFloat(d, 'g', -1, bits);
    if (v == 'G')
      for (auto& c : body)
        if (c == 'e') c = 'E';
  } else {
    int prec = sp.prec >= 0 ? sp.prec : 6;
    char fmt[8] = {'%', '.', '*', v == 'F' ? 'f' : v, 0};
    // The first call only measures, the second writes. The extra byte holds the terminating NUL
    // that snprintf writes, and the last resize drops it: 3.14159 with %.2f measures 4, uses 5
    // bytes and keeps 4.
    int n = std::snprintf(nullptr, 0, fmt, prec, d);
    body.resize(static_cast<size_t>(n) + 1);
    std::snprintf(body.data(), body.size(), fmt, prec, d);
    body.resize(static_cast<size_t>(n));
  }
  // A negative number, including -0, already carries its sign. The sign must be in place before
  // Pad so that zero fill lands behind it.
  if (body[0] != '-') {
    if (sp.plus)
      body.insert(body.begin(), '+');
    else if (sp.space)
      body.insert(body.begin(), ' ');
  }
  return Pad(body, sp, true);
}

// Formats one argument, choosing by kind first and verb second. A verb that does not suit the kind
// ends in BadVerb, whose marker shows type and value and ignores the width.
std::string FormatOne(const Value& raw, char verb, const Flags& sp) {
  Value v = raw.Settled();
  if (verb == 'T') return Pad(v.IsValid() ? v.TypeName() : "<nil>", sp, false);
  switch (v.kind()) {
    case Value::Kind::kInvalid:
    case Value::Kind::kNil:
      if (verb == 'v' || verb == 's') return Pad("<nil>", sp, false);
      return BadVerb(verb, v);
    case Value::Kind::kBool:
      if (verb == 'v' || verb == 't') return Pad(v.b() ? "true" : "false", sp, false);
      return BadVerb(verb, v);
    case Value::Kind::kInt:
    case Value::Kind::kUint: {
      bool neg = v.kind() == Value::Kind::kInt && v.i() < 0;
      // Negating the smallest int64 directly would overflow. Adding 1 first keeps it in range: -5
      // gives 4 + 1 = 5, and -2^63 gives (2^63 - 1) + 1 as unsigned.
      uint64_t mag = v.kind() == Value::Kind::kUint ? v.u()
                     : neg                          ? static_cast<uint64_t>(-(v.i() + 1)) + 1
                                                    : static_cast<uint64_t>(v.i());
      // Enums print their name for v and s only; other verbs go on to the switch and use the
      // number.
      if (v.is_enum() && (verb == 'v' || verb == 's')) return Pad(v.enum_name(), sp, false);
      switch (verb) {
        case 'v':
        case 'd':
        case 'b':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
          return FormatInteger(neg, mag, verb, sp);
        case 'c':
          return Pad(Utf8(static_cast<uint32_t>(mag)), sp, false);
        case 'q':
          return Pad("'" + Utf8(static_cast<uint32_t>(mag)) + "'", sp, false);
        case 'U': {
          std::string hex = Unsigned(mag, 16, true);
          while (hex.size() < 4) hex.insert(hex.begin(), '0');
          return Pad("U+" + hex, sp, false);
        }
        default:
          return BadVerb(verb, v);
      }
    }
    case Value::Kind::kFloat32:
    case Value::Kind::kFloat64: {
      int bits = v.kind() == Value::Kind::kFloat32 ? 32 : 64;
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          return FormatFloatVerb(v.d(), verb, sp, bits);
        default:
          return BadVerb(verb, v);
      }
    }
    case Value::Kind::kString: {
      std::string s = v.s();
      if (sp.prec >= 0 && (verb == 'v' || verb == 's' || verb == 'q')) {
        // Precision on text counts characters, not bytes. The scan stops at the first byte of the
        // character after the last one kept, so %.2s of héllo stops at byte 3 and leaves hé whole.
        size_t runes = 0, i = 0;
        for (; i < s.size(); ++i) {
          if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (runes == static_cast<size_t>(sp.prec)) break;
            ++runes;
          }
        }
        s.resize(i);
      }
      switch (verb) {
        case 'v':
        case 's':
          return Pad(s, sp, false);
        case 'q':
          return Pad(Quote(s), sp, false);
        case 'x':
        case 'X': {
          std::string out;
          for (size_t i = 0; i < s.size(); ++i) {
            if (sp.space && i) out.push_back(' ');
            std::string h = Unsigned(static_cast<unsigned char>(s[i]), 16, verb == 'X');
            // Every byte takes two hex digits, but Unsigned drops leading zeros: a newline comes
            // back as a and must become 0a.
            if (h.size() < 2) h.insert(h.begin(), '0');
            out += h;
          }
          return Pad(out, sp, false);
        }
        default:
          return BadVerb(verb, v);
      }
    }
    case Value::Kind::kList: {
      if (verb == 'v' || verb == 's' || verb == 'd' || verb == 'f' || verb == 'x' || verb == 'X' ||
          verb == 'q') {
        std::string out = "[";
        // Flags, width and precision apply to each element and not to the whole list, so %3d over
        // 1 and 2 gives [  1   2]. Nested lists recurse the same way.
        Flags inner = sp;
        for (size_t i = 0; i < v.list()->Size(); ++i) {
          if (i) out.push_back(' ');
          out += FormatOne(v.list()->At(i), verb, inner);
        }
        return out + "]";
      }
      return BadVerb(verb, v);
    }
    default:
      if (verb == 'v' || verb == 's') return Pad(v.Printed(), sp, false);
      return BadVerb(verb, v);
  }
}

std::string PrintOperand(const Value& v) { return v.IsValid() ? v.Settled().Printed() : "<nil>"; }

}  // namespace

std::string FormatFloat(double d, char fmt, int prec, int bits) {
  if (std::isnan(d) || std::isinf(d)) return SpecialFloat(d);
  // With a precision, snprintf does the work. The stack buffer covers usual lengths; a longer
  // result is written again into a string sized from the returned count.
  if (prec >= 0) {
    char f[8] = {'%', '.', '*', fmt, 0};
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, f, prec, d);
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf)
      return std::string(buf, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), f, prec, d);
    big.resize(static_cast<size_t>(n));
    return big;
  }
  if (fmt == 'f') return Shortest(d, bits, std::chars_format::fixed);
  std::string sci = Shortest(d, bits, std::chars_format::scientific);
  if (fmt == 'e') return sci;
  // The exponent is read back from the scientific text to choose the form: 123456 has exponent 5
  // and stays fixed, 1234567 has 6 and becomes 1.234567e+06, and 0.0001 has -4 and stays fixed.
  size_t e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return sci;  // the shortest form decides with precision 6
  return Shortest(d, bits, std::chars_format::fixed);
}

std::string Sprint(const std::vector<Value>& args) {
  std::string out;
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].kind() == Value::Kind::kString;
    // A space goes only between two neighbours that are both not strings: 1, 2, "a", 3 gives 1
    // 2a3. Sprintln differs by separating all operands.
    if (i > 0 && !is_string && !prev_string) out.push_back(' ');
    out += PrintOperand(args[i]);
    prev_string = is_string;
  }
  return out;
}

std::string Sprintln(const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out.push_back(' ');
    out += PrintOperand(args[i]);
  }
  out.push_back('\n');
  return out;
}

// Copies literal text and expands directives from left to right. The index arg moves on with each
// argument used, by * as well as by verbs, and is compared with the argument count at the end.
std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  std::string out;
  size_t arg = 0;
  size_t i = 0;
  const size_t end = format.size();
  while (i < end) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    Flags sp;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '+')
        sp.plus = true;
      else if (c == '-') {
        sp.minus = true;
        // Together with the 0 case below, this makes minus cancel zero padding in whichever order
        // the two flags appear.
        sp.zero = false;
      } else if (c == '#')
        sp.sharp = true;
      else if (c == ' ')
        sp.space = true;
      else if (c == '0')
        sp.zero = !sp.minus;
      else
        break;
    }
    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      if (arg < args.size() && args[arg].Settled().kind() == Value::Kind::kInt &&
          args[arg].Settled().i() >= -kMaxWidth && args[arg].Settled().i() <= kMaxWidth) {
        int64_t w = args[arg].Settled().i();
        // A negative width from an argument means left-justify: -5 acts as the minus flag with
        // width 5.
        if (w < 0) {
          sp.minus = true;
          sp.zero = false;
          w = -w;
        }
        sp.width = static_cast<int>(w);
      } else {
        out += "%!(BADWIDTH)";
      }
      // The argument counts as used even when it was rejected or absent. If arg passes the end,
      // the verb then reports MISSING.
      ++arg;
    } else if (i < end && format[i] >= '0' && format[i] <= '9') {
      int64_t w = 0;
      bool too_large = false;
      for (; i < end && format[i] >= '0' && format[i] <= '9'; ++i) {
        // Adding stops once the limit is passed, so w cannot overflow, while the loop still
        // consumes the remaining digits.
        if (!too_large) w = w * 10 + (format[i] - '0');
        if (w > kMaxWidth) too_large = true;
      }
      if (too_large)
        out += "%!(BADWIDTH)";
      else
        sp.width = static_cast<int>(w);
    }
    // Precision.
    if (i < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        if (arg < args.size() && args[arg].Settled().kind() == Value::Kind::kInt &&
            args[arg].Settled().i() >= 0 && args[arg].Settled().i() <= kMaxWidth) {
          sp.prec = static_cast<int>(args[arg].Settled().i());
        } else {
          out += "%!(BADPREC)";
        }
        ++arg;
      } else {
        // A dot with no digits after it leaves p at 0, so %.f means precision 0 and not the
        // default.
        int64_t p = 0;
        bool too_large = false;
        for (; i < end && format[i] >= '0' && format[i] <= '9'; ++i) {
          if (!too_large) p = p * 10 + (format[i] - '0');
          if (p > kMaxWidth) too_large = true;
        }
        if (too_large)
          out += "%!(BADPREC)";
        else
          sp.prec = static_cast<int>(p);
      }
    }
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    // The verb (one UTF-8 character).
    size_t vlen = 1;
    unsigned char lead = static_cast<unsigned char>(format[i]);
    if (lead >= 0xF0)
      vlen = 4;
    else if (lead >= 0xE0)
      vlen = 3;
    else if (lead >= 0xC0)
      vlen = 2;
    std::string verb_text(format.substr(i, vlen));
    i += vlen;
    // A multi-byte character cannot fit in a char; the placeholder is never formatted, because the
    // vlen test below rejects it and the marker prints verb_text.
    char verb = vlen == 1 ? verb_text[0] : '?';
    // Checked before the argument count, since %% needs no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (arg >= args.size()) {
      out += "%!" + verb_text + "(MISSING)";
      continue;
    }
    if (vlen != 1 || std::strchr("vTtbcdoOqxXUeEfFgGs", verb) == nullptr) {
      // An unknown verb still uses up its argument, so the directives after it keep their own.
      const Value& a = args[arg++];
      out += "%!" + verb_text + "(" +
             (a.IsValid() ? a.Settled().TypeName() + "=" + a.Settled().Printed() : "<nil>") + ")";
      continue;
    }
    out += FormatOne(args[arg++], verb, sp);
  }
  // Also reached after NOVERB. Arguments left over are listed with type and value in one closing
  // marker.
  if (arg < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out += ", ";
      const Value a = args[k].Settled();
      out += a.IsValid() ? a.TypeName() + "=" + a.Printed() : "<nil>";
    }
    out += ")";
  }
  return out;
}

}  // namespace dv::tpl
