// Folders of the checkout and of its build, for tests that read files of the
// tree. They are compiled into one small file of their own rather than into
// every test, so that a second checkout reuses the compiler cache for the rest.
#pragma once

#include <string>

namespace dv::testing {

// Root folder of the checkout the tests were built from.
std::string SourceDir();

// Folder of the built programs.
std::string BinaryDir();

}  // namespace dv::testing
