// Reading the values of a raw query's row by column, whatever type the
// engine handed back: a text, a real or a whole number read from any of
// them, and the zero value for a missing column, NULL or a text that does
// not read as a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dao/crud.h"

namespace dv::dao {

std::string TextoDaLinha(const RawRow& r, std::string_view coluna);
double RealDaLinha(const RawRow& r, std::string_view coluna);
int64_t InteiroDaLinha(const RawRow& r, std::string_view coluna);

}  // namespace dv::dao
