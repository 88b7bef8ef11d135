// The request context the schema servers' tests store and read under.
#pragma once

#include <string>

#include "base/context.h"

namespace dv::schematest {

// A request of organisation "1".
inline dv::Context Org() { return dv::Context().WithValue(std::string("org"), std::string("1")); }

}  // namespace dv::schematest
