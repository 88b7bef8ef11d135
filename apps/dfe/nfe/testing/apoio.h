#pragma once

// Helpers shared by the note service's tests.

#include <string>

#include "base/context.h"

namespace dv::nfe::testing {

// A request of the organisation "1".
inline Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// The test certificate's password and the company's NFC-e code (CSC).
inline constexpr char kSenha[] = "senha-do-teste";
inline constexpr char kCsc[] = "CSC-DO-TESTE-123";

}  // namespace dv::nfe::testing
