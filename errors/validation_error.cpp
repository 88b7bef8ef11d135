/*
 * Builds the JSON text of a business error. ToJson joins two fixed keys with values that JsonQuote
 * has quoted and escaped. JsonQuote walks the input once, taking ASCII byte by byte and everything
 * else one UTF-8 sequence at a time.
 */
#include "errors/validation_error.h"

#include <cstdio>

#include "base/utf8.h"

namespace dv::errors {

std::string JsonQuote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8Sequence(s, i);
    if (n == 0) {
      // Only one byte is skipped, so two bad bytes in a row give two replacement escapes.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9; testing n == 3 first keeps both
    // look-ahead reads inside the sequence.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string ValidationError::ToJson() const {
  // JsonQuote supplies the surrounding quotes, so none are added around the values here.
  return "{\"code\":" + JsonQuote(code) + ",\"message\":" + JsonQuote(message) + "}";
}

}  // namespace dv::errors
