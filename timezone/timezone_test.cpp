/*
 * Pins the zone lookup, the timestamp rewriting and the JSON encoding to exact output strings. The
 * expected texts rest on the fixed -03:00 offset or on an explicit UTC zone, so the machine's own
 * clock and zone play no part. ConvertTimestamps is tested on raw text first, then through
 * MarshalJSONWithTimezoneIndent, which passes its encoded text to it.
 */
#include "timezone/timezone.h"

#include <gtest/gtest.h>

#include "nlohmann/json.hpp"

namespace dv::timezone {
namespace {

TEST(BusinessZone, IsFortalezaWithoutDaylightSaving) {
  const absl::TimeZone& z = BusinessZone();
  EXPECT_EQ(z.name(), "America/Fortaleza");
  // January and July are both probed because daylight saving would show as two different offsets.
  absl::Time jan = absl::FromCivil(absl::CivilSecond(2024, 1, 15, 12, 0, 0), absl::UTCTimeZone());
  absl::Time jul = absl::FromCivil(absl::CivilSecond(2024, 7, 15, 12, 0, 0), absl::UTCTimeZone());
  EXPECT_EQ(z.At(jan).offset, -3 * 3600);
  EXPECT_EQ(z.At(jul).offset, -3 * 3600);
  // LoadZone must report an unknown name as nullopt, without the UTC fallback that BusinessZone
  // has.
  EXPECT_FALSE(LoadZone("Nowhere/Atlantis").has_value());
}

// Inputs are raw text, not parsed values, so the last two rows can show empty and truncated JSON
// passing through unchanged. In the first row 02:30 less three hours is 23:30 of the day before,
// which also moves the month.
TEST(ConvertTimestamps, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"a":"2024-05-01T02:30:00.750Z"})", R"({"a":"2024-04-30T23:30:00-03:00"})"},
      {R"({"a":"2024-01-01T00:00:00Z"})", R"({"a":"2023-12-31T21:00:00-03:00"})"},
      {R"({"a":"2024-01-01T12:00:00.999999999Z"})", R"({"a":"2024-01-01T09:00:00-03:00"})"},
      // offsets instead of Z stay
      {R"({"a":"2024-01-01T12:00:00-03:00","b":"2024-01-01T12:00:00+00:00"})",
       R"({"a":"2024-01-01T12:00:00-03:00","b":"2024-01-01T12:00:00+00:00"})"},
      // embedded in other text
      {R"({"a":"em 2024-01-01T12:00:00Z"})", R"({"a":"em 2024-01-01T12:00:00Z"})"},
      // matches the form but is no date
      {R"({"a":"2024-02-30T10:00:00Z","b":"2024-13-01T10:00:00Z","c":"2024-01-01T10:00:61Z"})",
       R"({"a":"2024-02-30T10:00:00Z","b":"2024-13-01T10:00:00Z","c":"2024-01-01T10:00:61Z"})"},
      // keys too
      {R"({"2024-01-01T12:00:00Z":1})", R"({"2024-01-01T09:00:00-03:00":1})"},
      // a dot without digits is not the form
      {R"(["2024-01-01T12:00:00.Z"])", R"(["2024-01-01T12:00:00.Z"])"},
      // an escaped quote does not open a string
      {R"(["x\"2024-01-01T12:00:00Z\""])", R"(["x\"2024-01-01T12:00:00Z\""])"},
      {R"(["2024-01-01T12:00:00Z","2024-06-01T03:00:00Z"])",
       R"(["2024-01-01T09:00:00-03:00","2024-06-01T00:00:00-03:00"])"},
      {"", ""},
      {"[1,2", "[1,2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertTimestamps(c.in), c.want) << c.in;
}

TEST(ConvertTimestamps, UtcZoneDropsOnlyFraction) {
  EXPECT_EQ(ConvertTimestamps(R"(["2024-01-01T12:00:00.5Z"])", absl::UTCTimeZone()),
            R"(["2024-01-01T12:00:00Z"])");
}

TEST(MarshalJSONWithTimezoneIndent, CompactIndentedAndZone) {
  nlohmann::json v = {{"a", "2024-01-01T12:00:00Z"},
                      {"b", nlohmann::json::array({1, 2})},
                      {"c", nlohmann::json::object()}};
  EXPECT_EQ(*MarshalJSONWithTimezoneIndent(v, "", ""),
            R"({"a":"2024-01-01T09:00:00-03:00","b":[1,2],"c":{}})");
  EXPECT_EQ(*MarshalJSONWithTimezoneIndent(v, "", "  "),
            "{\n  \"a\": \"2024-01-01T09:00:00-03:00\",\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": "
            "{}\n}");
  EXPECT_EQ(*MarshalJSONWithTimezoneIndent(v, ">", "\t", absl::UTCTimeZone()),
            "{\n>\t\"a\": \"2024-01-01T12:00:00Z\",\n>\t\"b\": "
            "[\n>\t\t1,\n>\t\t2\n>\t],\n>\t\"c\": {}\n>}");
  // A lone 0xff byte is not valid UTF-8, so it cannot be encoded; the failure must come back as a
  // status.
  nlohmann::json bad = std::string("\xff");
  EXPECT_FALSE(MarshalJSONWithTimezoneIndent(bad, "", "").ok());
}

}  // namespace
}  // namespace dv::timezone
