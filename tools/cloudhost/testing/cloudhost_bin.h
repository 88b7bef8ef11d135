// Where the built test host is, for the tests that start it.
#pragma once

#include <string>

namespace dv::cloudhost::testing {

std::string CloudhostBinary();

}  // namespace dv::cloudhost::testing
