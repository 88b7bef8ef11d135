// The product list's search box and filter catalogue: the screen's default
// filter, fixed data.
#pragma once

#include "filter/filter.pb.h"

namespace dv::produto {

// A new copy on each call: 7 main fields and 67 conditions.
::Filter DefaultFilters();

}  // namespace dv::produto
