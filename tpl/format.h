// Printing of template values the way Go's fmt prints them: the default
// form (%v), print, println and printf with verbs, flags, width, precision
// and the "%!verb(type=value)" marks for mismatches. Widths and precisions
// over 1,000,000 are refused with "%!(BADWIDTH)" / "%!(BADPREC)".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tpl/value.h"

namespace dv::tpl {

// strconv-style float text: fmt 'g', 'e', 'f'; prec -1 is the shortest text
// that reads back; bits 32 or 64. 1500000 with 'g', -1 gives "1.5e+06".
std::string FormatFloat(double d, char fmt, int prec, int bits);

std::string Sprint(const std::vector<Value>& args);
std::string Sprintln(const std::vector<Value>& args);
std::string Sprintf(std::string_view format, const std::vector<Value>& args);

}  // namespace dv::tpl
