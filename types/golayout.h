// Date-time text by reference-moment layouts: a layout spells how the moment
// Mon Jan 2 15:04:05 MST 2006 (zone seven hours behind UTC) would be written,
// and each part of it stands for the same part of the value ("02/01/2006
// 15:04:05" gives day/month/year hours:minutes:seconds). Templates give their
// date layouts this way.
#pragma once

#include <string>
#include <string_view>

#include "types/time.h"

namespace dv::types {

// The value in its own zone, written by the layout. Text that is no part of
// the reference moment is copied as it is.
std::string FormatLayout(const Time& t, std::string_view layout);

// "2006-01-02 15:04:05.999999999 -0700 MST": the default printed form of a
// date-time in templates.
std::string DefaultText(const Time& t);

}  // namespace dv::types
