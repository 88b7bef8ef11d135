// The program's version text, one place for every part that shows it (the
// terminal's start, its registration, the User-Agent of outgoing calls).
#pragma once

namespace dv {

inline constexpr char kVersaoDoPrograma[] = "2.416";

}  // namespace dv
