// The person list's search box and filter catalogue: the screen's default
// filter, fixed data. Its own small library: the terminal serves it too.
#pragma once

#include "filter/filter.pb.h"

namespace dv::person {

// The default filter catalogue of the person list, by value.
::Filter DefaultFilters();

}  // namespace dv::person
