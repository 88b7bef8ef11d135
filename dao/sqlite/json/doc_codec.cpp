/*
 * Turns protobuf messages into JSON text and back by reflection. On the way out AppendMessage
 * sends a message to AppendFields or AppendWellKnown, both end in AppendValue, and that calls
 * AppendMessage again for nested messages; a type it cannot write throws Unsupported and the
 * public function cuts the output back to its starting length. On the way in a FastReader makes
 * one pass over the text with a cursor and gives up by throwing, which can leave the message half
 * filled, so it must be cleared before another parser fills it. EncodeJson and DecodeJson then
 * turn to the protobuf library, while EncodeJsonEveryField and ReadRequestJson just return false.
 * The field tables the reader uses are built once per type and shared by the threads.
 */
#include "dao/sqlite/json/doc_codec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/utf8.h"
#include "dao/sqlite/json/mascara.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/util/json_util.h"

namespace dv::dao::sqlitejson {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// How a message is written: only the fields that are set, in field-number or
// declaration order; or every field (the API's answers), with some hidden.
struct WriteMode {
  // When this is true, AppendFields follows its own fixed sequence and does not look at order;
  // when it is false, hidden is not consulted.
  bool every_field = false;
  HiddenFieldsFn hidden;
  KeyOrder order = KeyOrder::kFieldNumber;
};
// The mode AppendValue takes when a caller passes none, as for map keys, wrapper values and the
// scalars of a Value, where field order and hiding play no part.
const WriteMode kSetFieldsByNumber{};

// Marks a message the fast path does not write (Any needs the type registry).
struct Unsupported {};

// Copies the text in runs and breaks a run only at a byte that needs escaping. For a"b the quote
// at index 1 flushes "a", writes the escaped quote and starts the next run at index 2. Bytes from
// 0x80 up pass through unchanged, so the caller's text must already be UTF-8.
void AppendString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
  }
  // The last run has no escaped byte after it to flush it; for text without escapes this one
  // append copies everything.
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

template <typename F>
void AppendFloat(F v, std::string* out) {
  // JSON has no number for these, so they go out as the quoted words of protobuf's JSON form.
  if (std::isnan(v)) {
    out->append("\"NaN\"");
  } else if (std::isinf(v)) {
    out->append(v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same value of type F. F must stay
    // float for float fields: 0.1f gives 0.1, while the same value widened to double would give a
    // long tail of digits. The longest result is far below 64 bytes.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out->append(buf, r.ptr);
  }
}

// The range of a Timestamp: years 0001 to 9999, UTC.
constexpr int64_t kMinTimestampSeconds = -62135596800;
constexpr int64_t kMaxTimestampSeconds = 253402300799;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so that the leap day is the last day of the year; January and
  // February belong to the year before. For 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the floor: y = -1
  // gives era -1 and yoe 399, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * k + 2) / 5 is the number of days before the k-th month after March: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01.
  return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // The inverse of DaysFromCivil: moves the origin to 0000-03-01 and then peels off era, year, day
  // and month. For z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1
  // and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The leap days are taken out before dividing by 365. On the last day of an era, doe = 146096,
  // the sum is 146096 - 100 + 4 - 1 = 145999 and the year 399; a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}
int DaysInMonth(int64_t y, int m) {
  // m must be 1 to 12, since it indexes the table; UsualTime tests the month before it calls this.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m != 2) return kDays[m - 1];
  return (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : 28;
}

// Writes exactly width digits over the buffer at `at`, from the right and padded with zeros: 7 in
// width 2 gives 07. v must not be negative, and digits beyond width are dropped.
void AppendDigits(int64_t v, int width, char* at) {
  for (int i = width - 1; i >= 0; --i, v /= 10) at[i] = static_cast<char>('0' + v % 10);
}

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z", the form the library
// writes; false for what lies outside a Timestamp's range.
bool AppendUtcTime(int64_t secs, int32_t nanos, std::string* out) {
  // Keeps the year to four digits, which the fixed positions below depend on. On false nothing has
  // been appended, so the caller can still write the value in another way.
  if (secs < kMinTimestampSeconds || secs > kMaxTimestampSeconds || nanos < 0 ||
      nanos > 999999999) {
    return false;
  }
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  // Instants before 1970 leave a negative remainder, which is turned into a time of the preceding
  // day: secs = -1 gives rest 86399 and day -1, that is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  // The template holds the opening quote, so each position is one more than in the bare text, and
  // the fraction or Z starts at 20. The longest form fills the buffer exactly: 20, a point, nine
  // digits, Z and the closing quote make 32.
  char buf[32] = "\"0000-00-00T00:00:00";
  AppendDigits(y, 4, buf + 1);
  AppendDigits(m, 2, buf + 6);
  AppendDigits(d, 2, buf + 9);
  AppendDigits(rest / 3600, 2, buf + 12);
  AppendDigits(rest / 60 % 60, 2, buf + 15);
  AppendDigits(rest % 60, 2, buf + 18);
  size_t n = 20;
  if (nanos != 0) {
    // The shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives .500, 1000 gives
    // .000001, and 1500 needs all nine.
    const int width = nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
    buf[n++] = '.';
    AppendDigits(width == 3 ? nanos / 1000000 : width == 6 ? nanos / 1000 : nanos, width, buf + n);
    n += width;
  }
  buf[n++] = 'Z';
  buf[n++] = '"';
  out->append(buf, n);
  return true;
}

// m must be a Timestamp: fields 1 and 2 are read as its seconds and nanoseconds. What
// AppendUtcTime refuses is still written, formatted by absl with the same choice of fraction
// width.
void AppendTimestamp(const Message& m, std::string* out) {
  const Reflection* r = m.GetReflection();
  const Descriptor* d = m.GetDescriptor();
  int64_t secs = r->GetInt64(m, d->FindFieldByNumber(1));
  int32_t nanos = r->GetInt32(m, d->FindFieldByNumber(2));
  if (AppendUtcTime(secs, nanos, out)) return;
  absl::Time t = absl::FromUnixSeconds(secs) + absl::Nanoseconds(nanos);
  const char* layout = nanos == 0             ? "%E4Y-%m-%dT%H:%M:%SZ"
                       : nanos % 1000000 == 0 ? "%E4Y-%m-%dT%H:%M:%E3SZ"
                       : nanos % 1000 == 0    ? "%E4Y-%m-%dT%H:%M:%E6SZ"
                                              : "%E4Y-%m-%dT%H:%M:%E9SZ";
  out->push_back('"');
  out->append(absl::FormatTime(layout, t, absl::UTCTimeZone()));
  out->push_back('"');
}

// Declared ahead because AppendValue and AppendMessage call each other. The mode must not be null,
// as AppendFields reads it without a test.
void AppendMessage(const Message& m, std::string* out, const WriteMode* every);

// Writes one value without its name. An index of -1 reads a singular field and 0 or more an
// element of a repeated one; the two need different reflection calls, and using the wrong kind is
// a fatal error in protobuf.
void AppendValue(const Message& m, const FieldDescriptor* f, int index, std::string* out,
                 const WriteMode* every = &kSetFieldsByNumber) {
  const Reflection* r = m.GetReflection();
  bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      absl::StrAppend(out, rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      absl::StrAppend(out, rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      // 64-bit integers are quoted, as protobuf's JSON form has it, because readers that hold
      // numbers as doubles lose exactness above 2^53.
      absl::StrAppend(out, "\"", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f), "\"");
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      absl::StrAppend(out, "\"", rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f),
                      "\"");
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendFloat(rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), out);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      AppendFloat(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), out);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      out->append((rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false");
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      int n = rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f);
      if (f->enum_type()->full_name() == "google.protobuf.NullValue") {
        out->append("null");
        break;
      }
      const auto* v = f->enum_type()->FindValueByNumber(n);
      // A number the enum has no name for is written as a number, so the value is kept; reading a
      // stored document accepts that form again.
      if (v) {
        AppendString(v->name(), out);
      } else {
        absl::StrAppend(out, n);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      // The reflection call may build the string here when the field is not held as a std::string,
      // so scratch has to live as long as s.
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                 : r->GetStringReference(m, f, &scratch);
      if (f->type() == FieldDescriptor::TYPE_BYTES) {
        AppendString(absl::Base64Escape(s), out);
      } else {
        AppendString(s, out);
      }
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      AppendMessage(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out, every);
      break;
  }
}

// JSON keys are strings whatever the map's key type is, so numbers and booleans are turned into
// text and quoted: the int32 key 7 becomes "7".
void AppendMapKey(const Message& entry, const FieldDescriptor* key, std::string* out) {
  if (key->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
    AppendValue(entry, key, -1, out);
    return;
  }
  std::string k;
  const Reflection* r = entry.GetReflection();
  switch (key->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      k = absl::StrCat(r->GetInt32(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      k = absl::StrCat(r->GetUInt32(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      k = absl::StrCat(r->GetInt64(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      k = absl::StrCat(r->GetUInt64(entry, key));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      k = r->GetBool(entry, key) ? "true" : "false";
      break;
    default:
      break;
  }
  AppendString(k, out);
}

// The entries of a map field in ascending key order (stored documents and
// their comparisons must not depend on hash order).
std::vector<int> MapOrder(const Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  const FieldDescriptor* key = f->message_type()->map_key();
  // Sorts positions instead of entries, because the message is const; AppendField then reads the
  // entries through this list.
  std::vector<int> order(r->FieldSize(m, f));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  auto less = [&](int a, int b) {
    const Message& x = r->GetRepeatedMessage(m, f, a);
    const Message& y = r->GetRepeatedMessage(m, f, b);
    const Reflection* er = x.GetReflection();
    switch (key->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return er->GetInt32(x, key) < er->GetInt32(y, key);
      case FieldDescriptor::CPPTYPE_UINT32:
        return er->GetUInt32(x, key) < er->GetUInt32(y, key);
      case FieldDescriptor::CPPTYPE_INT64:
        return er->GetInt64(x, key) < er->GetInt64(y, key);
      case FieldDescriptor::CPPTYPE_UINT64:
        return er->GetUInt64(x, key) < er->GetUInt64(y, key);
      case FieldDescriptor::CPPTYPE_BOOL:
        return er->GetBool(x, key) < er->GetBool(y, key);
      default:
        // Text keys compare by their bytes, so "10" comes before "9", whereas the integer cases
        // above put 9 before 10.
        return er->GetString(x, key) < er->GetString(y, key);
    }
  };
  std::sort(order.begin(), order.end(), less);
  return order;
}

// Writes the name and the value but no comma; the caller knows whether another field came before.
// An empty repeated or map field gives [] or {}, which happens only when every field is written.
void AppendField(const Message& m, const FieldDescriptor* f, std::string* out,
                 const WriteMode* every) {
  const Reflection* r = m.GetReflection();
  AppendString(f->json_name(), out);
  out->push_back(':');
  if (f->is_map()) {
    const FieldDescriptor* key = f->message_type()->map_key();
    const FieldDescriptor* value = f->message_type()->map_value();
    out->push_back('{');
    const std::vector<int> order = MapOrder(m, f);
    for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
      const Message& entry = r->GetRepeatedMessage(m, f, order[i]);
      if (i) out->push_back(',');
      AppendMapKey(entry, key, out);
      out->push_back(':');
      AppendValue(entry, value, -1, out, every);
    }
    out->push_back('}');
  } else if (f->is_repeated()) {
    out->push_back('[');
    for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
      if (i) out->push_back(',');
      AppendValue(m, f, i, out, every);
    }
    out->push_back(']');
  } else {
    AppendValue(m, f, -1, out, every);
  }
}

void AppendFields(const Message& m, std::string* out, const WriteMode* every) {
  const Reflection* r = m.GetReflection();
  out->push_back('{');
  bool first = true;
  if (!every->every_field) {
    std::vector<const FieldDescriptor*> fields;
    r->ListFields(m, &fields);  // field-number order
    if (every->order == KeyOrder::kDeclaration) {
      // index() is the field's place in its message declaration, while ListFields sorts by number:
      // a field declared first with number 9 moves back to the front here.
      std::sort(fields.begin(), fields.end(),
                [](const FieldDescriptor* a, const FieldDescriptor* b) {
                  return a->index() < b->index();
                });
    }
    for (const FieldDescriptor* f : fields) {
      // By now part of the object may be in out; the public functions undo that by restoring the
      // length.
      if (f->is_extension()) throw Unsupported{};
      if (!first) out->push_back(',');
      first = false;
      AppendField(m, f, out, every);
    }
    out->push_back('}');
    return;
  }
  // Every field in declaration order; an absent message is null, and of a
  // oneof only the member that is set. Well-known values, then nulls, come
  // last, where the answers have always had them.
  const Descriptor* d = m.GetDescriptor();
  // The loops below walk only the fields declared in the message, so a set extension would be left
  // out without notice. It is looked for first and the whole message refused instead.
  if (d->extension_range_count() > 0) {
    std::vector<const FieldDescriptor*> fields;
    r->ListFields(m, &fields);
    for (const FieldDescriptor* f : fields) {
      if (f->is_extension()) throw Unsupported{};
    }
  }
  const int n = d->field_count();
  // The answer is asked once per message and indexed by the field's declaration index, so the
  // vector must cover all the fields of d. An unset function or a null answer hides nothing.
  const std::vector<bool>* hidden = every->hidden ? every->hidden(d) : nullptr;
  auto shown = [hidden](const FieldDescriptor* f) { return !hidden || !(*hidden)[f->index()]; };
  // Set members of a oneof and set values of the well-known types
  // (timestamps, wrappers) come after the others, by field number.
  auto late = [](const FieldDescriptor* f) {
    return f->containing_oneof() != nullptr ||
           (!f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
            f->message_type()->file()->package() == "google.protobuf");
  };
  // A hidden field is written as if cleared: its zero value, null, or (in a
  // oneof) not at all.
  auto has = [&](const FieldDescriptor* f) { return shown(f) && r->HasField(m, f); };
  const Message* blank = nullptr;
  auto source = [&](const FieldDescriptor* f) -> const Message& {
    if (shown(f)) return m;
    // The type's default instance, fetched at the first hidden field. Reading from it keeps the
    // name in the output but not the content: a hidden int32 of 5 is written as 0 and a hidden
    // list as [].
    if (!blank) blank = r->GetMessageFactory()->GetPrototype(d);
    return *blank;
  };
  bool any_late = false;
  for (int i = 0; i < n; ++i) {
    const FieldDescriptor* f = d->field(i);
    if (late(f)) {
      // Notes whether the second pass has work, which spares most messages the vector and the
      // sort. proto3 optional fields count as late too, since containing_oneof also returns the
      // synthetic oneof made for them.
      any_late = any_late || has(f);
      continue;
    }
    // An absent or hidden singular message waits for the last loop, which writes it as null.
    // Repeated messages stay here, because an empty list has a form of its own.
    if (!f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !has(f)) continue;
    if (!first) out->push_back(',');
    first = false;
    AppendField(source(f), f, out, every);
  }
  if (any_late) {
    std::vector<const FieldDescriptor*> set;
    for (int i = 0; i < n; ++i) {
      const FieldDescriptor* f = d->field(i);
      if (late(f) && has(f)) set.push_back(f);
    }
    std::sort(set.begin(), set.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
    for (const FieldDescriptor* f : set) {
      if (!first) out->push_back(',');
      first = false;
      // Reads from m directly: has() already left the hidden fields out of the set.
      AppendField(m, f, out, every);
    }
  }
  // Null for each singular message field outside a oneof that the passes above did not write. The
  // condition mirrors theirs, so that such a field appears exactly once; changing one test without
  // the other would drop or repeat a name.
  for (int i = 0; i < n; ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->is_repeated() || f->containing_oneof() ||
        f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || has(f)) {
      continue;
    }
    if (!first) out->push_back(',');
    first = false;
    AppendString(f->json_name(), out);
    out->append(":null");
  }
  out->push_back('}');
}

// Declared ahead because a Struct holds Values and a Value may hold a Struct or a list.
void AppendStructValue(const Message& v, std::string* out);

// name must be the full name of m's type. A name that matches no branch is taken for a wrapper, so
// callers have to make sure first that the type has a special form.
void AppendWellKnown(const Message& m, std::string_view name, std::string* out) {
  const Reflection* r = m.GetReflection();
  const Descriptor* d = m.GetDescriptor();
  if (name == "google.protobuf.Timestamp") {
    AppendTimestamp(m, out);
  } else if (name == "google.protobuf.Duration") {
    int64_t secs = r->GetInt64(m, d->FindFieldByNumber(1));
    int32_t nanos = r->GetInt32(m, d->FindFieldByNumber(2));
    std::string frac;
    if (nanos != 0) {
      // Starts from nine digits and cuts groups of three zeros, keeping at least one group:
      // 500000000 goes from .500000000 to .500, and 1000 to .000001. The sign is dropped here and
      // put in front of the seconds.
      frac = absl::StrFormat(".%09d", nanos < 0 ? -nanos : nanos);
      while (frac.size() > 4 && frac.substr(frac.size() - 3) == "000") frac.resize(frac.size() - 3);
    }
    bool neg = secs < 0 || nanos < 0;
    // With zero seconds the number itself cannot carry the sign: 0 and -500000000 must give
    // "-0.500s". With seconds of -1 the minus already comes with the number.
    absl::StrAppend(out, "\"", neg && secs == 0 ? "-" : "", secs, frac, "s\"");
  } else if (name == "google.protobuf.Struct") {
    const FieldDescriptor* fields = d->FindFieldByNumber(1);
    out->push_back('{');
    for (int i = 0, n = r->FieldSize(m, fields); i < n; ++i) {
      const Message& entry = r->GetRepeatedMessage(m, fields, i);
      if (i) out->push_back(',');
      AppendMapKey(entry, entry.GetDescriptor()->map_key(), out);
      out->push_back(':');
      AppendStructValue(
          entry.GetReflection()->GetMessage(entry, entry.GetDescriptor()->map_value()), out);
    }
    out->push_back('}');
  } else if (name == "google.protobuf.ListValue") {
    const FieldDescriptor* values = d->FindFieldByNumber(1);
    out->push_back('[');
    for (int i = 0, n = r->FieldSize(m, values); i < n; ++i) {
      if (i) out->push_back(',');
      AppendStructValue(r->GetRepeatedMessage(m, values, i), out);
    }
    out->push_back(']');
  } else if (name == "google.protobuf.Value") {
    AppendStructValue(m, out);
  } else if (name == "google.protobuf.FieldMask") {
    const FieldDescriptor* paths = d->FindFieldByNumber(1);
    std::string joined;
    for (int i = 0, n = r->FieldSize(m, paths); i < n; ++i) {
      if (i) joined.push_back(',');
      // Paths go from snake case to camel case and into a single string with commas: user_name and
      // a_b.c_d give "userName,aB.cD".
      bool upper = false;
      for (char c : r->GetRepeatedString(m, paths, i)) {
        if (c == '_') {
          upper = true;
        } else {
          joined.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                 : c);
          upper = false;
        }
      }
    }
    AppendString(joined, out);
  } else if (name == "google.protobuf.Any") {
    throw Unsupported{};
  } else {  // wrappers: the value itself
    // The wrapper leaves no trace in the text, and its value follows the rules for its own type:
    // an Int64Value of 5 is quoted, an Int32Value of 5 is not.
    AppendValue(m, d->FindFieldByNumber(1), -1, out);
  }
}

void AppendStructValue(const Message& v, std::string* out) {
  const Reflection* r = v.GetReflection();
  const google::protobuf::OneofDescriptor* kind = v.GetDescriptor()->FindOneofByName("kind");
  const FieldDescriptor* f = r->GetOneofFieldDescriptor(v, kind);
  // Field 1 is null_value. A Value with no kind set is written as null too, so the output stays
  // well formed.
  if (f == nullptr || f->number() == 1) {
    out->append("null");
  } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    AppendWellKnown(r->GetMessage(v, f), f->message_type()->full_name(), out);
  } else {
    AppendValue(v, f, -1, out);
  }
}

// Only the types with a JSON form of their own. Other messages of the same package, such as Empty,
// go through AppendFields like any message.
bool IsWellKnown(std::string_view name) {
  return name == "google.protobuf.Timestamp" || name == "google.protobuf.Duration" ||
         name == "google.protobuf.Struct" || name == "google.protobuf.ListValue" ||
         name == "google.protobuf.Value" || name == "google.protobuf.FieldMask" ||
         name == "google.protobuf.Any" || name == "google.protobuf.DoubleValue" ||
         name == "google.protobuf.FloatValue" || name == "google.protobuf.Int64Value" ||
         name == "google.protobuf.UInt64Value" || name == "google.protobuf.Int32Value" ||
         name == "google.protobuf.UInt32Value" || name == "google.protobuf.BoolValue" ||
         name == "google.protobuf.StringValue" || name == "google.protobuf.BytesValue";
}

void AppendMessage(const Message& m, std::string* out, const WriteMode* every) {
  const std::string& name = m.GetDescriptor()->full_name();
  // The 16 characters of the prefix are compared first, so ordinary messages skip the list of
  // names.
  if (name.size() > 16 && name.compare(0, 16, "google.protobuf.") == 0 && IsWellKnown(name)) {
    AppendWellKnown(m, name, out);
    return;
  }
  AppendFields(m, out, every);
}

// ---------------------------------------------------------------------------
// Fast reading: the common forms of a stored document read straight into the
// message by reflection. Anything it does not take for certain (well-known
// types other than timestamps and wrappers, odd numbers, bad text) makes it
// give up, and the library's parser reads the document instead, with its own
// checks and messages.

struct GiveUp {};

// One field given twice in an object, under either of its names: refused
// (the library would keep the last).
struct Repetido {
  // The name as declared in the proto, whichever of the two names the text used.
  std::string campo;
};

struct FieldNames;

// What the reader needs of a field, worked out once per type instead of
// asking the descriptor (calls into the library) for every value read.
struct FieldInfo {
  // The kind of a message field's type.
  enum class Tipo : uint8_t { kNenhum, kMensagem, kTimestamp, kEmbrulho, kValue, kOutraConhecida };

  const FieldDescriptor* field = nullptr;
  // A view of the descriptor's own string, so it is valid as long as the descriptor is.
  std::string_view json_name;
  FieldDescriptor::CppType cpp_type = FieldDescriptor::CPPTYPE_INT32;
  bool repeated = false;
  bool map = false;
  // Text and bytes share one C++ type, so this flag is what tells the reader to decode base64.
  bool bytes = false;
  Tipo tipo = Tipo::kNenhum;
  const google::protobuf::OneofDescriptor* oneof = nullptr;
  // Of the message type (a map's entry, a wrapper's), on first use: types
  // may contain themselves, so they cannot all be worked out at once.
  mutable std::atomic<const FieldNames*> names{nullptr};
};

// The fields of a type by JSON name and proto name, and in field-number
// order (the order writers put them in, so the next key is usually found by
// looking a few fields ahead).
struct FieldNames {
  // A fixed array, because the maps below point into it and ReadMessage gets a field's index by
  // subtracting from its start. The atomic member also keeps FieldInfo from being moved, as a
  // growing vector would need.
  std::unique_ptr<FieldInfo[]> info;  // by field index
  std::unordered_map<std::string_view, const FieldInfo*> by_name;
  std::vector<const FieldInfo*> by_number;
};

// Sorts message types by how ReadValue treats them: outside google.protobuf they are read as plain
// objects, timestamps and wrappers have their own readers, and the remaining kinds make it give
// up.
FieldInfo::Tipo TipoDe(const FieldDescriptor* f) {
  if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return FieldInfo::Tipo::kNenhum;
  const Descriptor* d = f->message_type();
  if (d->file()->package() != "google.protobuf") return FieldInfo::Tipo::kMensagem;
  if (d->full_name() == "google.protobuf.Timestamp") return FieldInfo::Tipo::kTimestamp;
  if (d->full_name() == "google.protobuf.Value") return FieldInfo::Tipo::kValue;
  if (d->file()->name() == "google/protobuf/wrappers.proto") return FieldInfo::Tipo::kEmbrulho;
  return FieldInfo::Tipo::kOutraConhecida;
}

// Per type; filled once, never replaced, so each thread keeps its own index
// of what it has seen without taking the lock again.
const FieldNames& NamesOf(const Descriptor* d) {
  thread_local std::unordered_map<const Descriptor*, const FieldNames*> seen;
  if (auto it = seen.find(d); it != seen.end()) return *it->second;
  static std::mutex mu;
  // Allocated and not freed, so the pointers kept by other threads and in FieldInfo stay valid to
  // the end of the process.
  static auto* cache = new std::unordered_map<const Descriptor*, std::unique_ptr<FieldNames>>();
  const FieldNames* names;
  {
    std::lock_guard lock(mu);
    // The slot holds a pointer, so a rehash of the cache moves the pointer and not the FieldNames
    // others refer to.
    auto& slot = (*cache)[d];
    if (!slot) {
      slot = std::make_unique<FieldNames>();
      slot->info = std::make_unique<FieldInfo[]>(static_cast<size_t>(d->field_count()));
      for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        FieldInfo& fi = slot->info[static_cast<size_t>(i)];
        fi.field = f;
        fi.json_name = f->json_name();
        fi.cpp_type = f->cpp_type();
        fi.repeated = f->is_repeated();
        fi.map = f->is_map();
        fi.bytes = f->type() == FieldDescriptor::TYPE_BYTES;
        fi.tipo = TipoDe(f);
        fi.oneof = f->containing_oneof();
        slot->by_name.emplace(f->json_name(), &fi);
        // When both names are equal this emplace does nothing, and the entry above stands.
        slot->by_name.emplace(f->name(), &fi);
        slot->by_number.push_back(&fi);
      }
      std::sort(slot->by_number.begin(), slot->by_number.end(),
                [](const FieldInfo* a, const FieldInfo* b) {
                  return a->field->number() < b->field->number();
                });
    }
    names = slot.get();
  }
  seen.emplace(d, names);
  return *names;
}

// The fields of the message type of f.
const FieldNames& NamesOf(const FieldInfo& fi) {
  // Two threads may both find null and fill it; they store the same pointer, since the cache has
  // one table per type. The acquire and release pair makes the finished table visible to whoever
  // reads the pointer.
  const FieldNames* names = fi.names.load(std::memory_order_acquire);
  if (names == nullptr) {
    names = &NamesOf(fi.field->message_type());
    fi.names.store(names, std::memory_order_release);
  }
  return *names;
}

// The field a key names; `next` is where the previous key's field stood in
// field-number order, moved past the field found there.
const FieldInfo* FieldByName(const FieldNames& names, std::string_view key, size_t* next) {
  // Keys in field-number order are found without hashing even when some fields are absent: with
  // next at 1 and a key for position 3, positions 1 to 3 are compared and next becomes 4.
  constexpr size_t kLookAhead = 12;
  const size_t end = std::min(names.by_number.size(), *next + kLookAhead);
  for (size_t i = *next; i < end; ++i) {
    if (names.by_number[i]->json_name == key) {
      *next = i + 1;
      return names.by_number[i];
    }
  }
  // Reached for a key out of order, a gap of more than the window, the proto name or an unknown
  // key. next stays where it was, so the keys that follow in order are still found quickly.
  auto it = names.by_name.find(key);
  return it == names.by_name.end() ? nullptr : it->second;
}

// Accepts only well-formed UTF-8: overlong forms, surrogates and values above 0x10FFFF are
// refused, and so is a character cut off at the end.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII eight bytes at a time, then straight to the first byte
    // of a longer character.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      if (const uint64_t high = w & 0x8080808080808080ULL; high != 0) {
        if constexpr (std::endian::native == std::endian::little) {
          // On a little-endian machine the lowest set bit belongs to the first such byte in
          // memory: at byte 3 the bit is 31, and 31 / 8 is 3. Other machines go on byte by byte
          // below.
          i += static_cast<size_t>(std::countr_zero(high)) / 8;
        }
        break;
      }
      i += 8;
    }
    if (i >= s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // n is the number of continuation bytes that must follow; -1 marks a byte that cannot start a
    // character, such as a lone 0x80.
    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return false;
    // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. For C3
    // A9 it leaves 3, and the loop makes 3 * 64 + 0x29 = 0xE9.
    uint32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The value must need the length it was written in: C0 80 decodes to 0 with n = 1 and is
    // refused as overlong.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.f…]" with "Z" or "±HH:MM", every part in range and
// at most nine digits of fraction: what writers put in documents. Anything
// else (false) goes to the general RFC 3339 parser.
bool UsualTime(std::string_view t, int64_t* secs, int32_t* nanos) {
  auto digits = [&](size_t at, size_t count, int* v) {
    if (at + count > t.size()) return false;
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      n = n * 10 + (t[i] - '0');
    }
    *v = n;
    return true;
  };
  int year, month, day, hour, minute, second;
  // The size test comes first because the separators are then read at fixed positions; the
  // shortest accepted text is 19 characters plus Z.
  if (t.size() < 20 || !digits(0, 4, &year) || t[4] != '-' || !digits(5, 2, &month) ||
      t[7] != '-' || !digits(8, 2, &day) || t[10] != 'T' || !digits(11, 2, &hour) || t[13] != ':' ||
      !digits(14, 2, &minute) || t[16] != ':' || !digits(17, 2, &second)) {
    return false;
  }
  // The month is tested before DaysInMonth uses it as an index, so the order of these tests
  // matters. A leap second, 60, is not taken here.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  size_t i = 19;
  int32_t fraction = 0;
  if (t[i] == '.') {
    size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') fraction = fraction * 10 + (t[i++] - '0');
    const size_t count = i - start;
    if (count == 0 || count > 9) return false;
    // Scales the digits read to nanoseconds: .5 is read as 5 with count 1 and multiplied by ten
    // eight times, giving 500000000.
    for (size_t k = count; k < 9; ++k) fraction *= 10;
  }
  int offset = 0;
  if (i + 1 == t.size() && t[i] == 'Z') {
    offset = 0;
  } else if (i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && t[i + 3] == ':') {
    int oh, om;
    if (!digits(i + 1, 2, &oh) || !digits(i + 4, 2, &om) || oh > 23 || om > 59) return false;
    // The offset is later subtracted to reach UTC: 12:00:00-03:00 has offset -10800 and becomes
    // 15:00:00. This can carry the result past the Timestamp range at either end, which
    // ReadTimestamp tests afterwards.
    offset = (oh * 60 + om) * 60 * (t[i] == '-' ? -1 : 1);
  } else {
    return false;
  }
  *secs = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  *nanos = fraction;
  return true;
}

// A request body is read as the library's parser reads it: anything whose
// answer this reader does not know for certain to be the library's (an
// unknown enum name or number, a key given twice, a null in a oneof, a number
// outside JSON's grammar, bytes, map keys other than texts, an unusual time,
// deep nesting) gives up, and the library reads it with its own answer.
struct RequestRules {
  bool refuse_unknown = false;  // unknown members refused, not skipped
};

// Nesting past this gives the text to the library, whose own limit answers.
constexpr int kMaxRequestDepth = 64;

// A reader for a single document: the cursor only moves forward, and a throw ends its use. The
// text must outlive it, because strings without escapes are returned as views into that text.
class FastReader {
 public:
  explicit FastReader(std::string_view text, const RequestRules* request = nullptr)
      : s_(text), request_(request) {}

  // m must come in empty: elements are appended to lists and the oneof check looks at what m
  // already holds, so old content would mix with the new or cause a refusal.
  void ReadDocument(Message* m) {
    const Descriptor* d = m->GetDescriptor();
    // A well-known type as a whole document has its own JSON form.
    if (d->file()->package() == "google.protobuf") throw GiveUp{};
    Blank();
    ReadMessage(m, NamesOf(d), m->GetReflection());
    Blank();
    // Anything but blanks after the closing brace refuses the document.
    if (i_ != s_.size()) throw GiveUp{};
  }

 private:
  void Blank() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Throws at the end of the text, so callers can look at the next character without a bounds test
  // of their own.
  char Peek() {
    if (i_ >= s_.size()) throw GiveUp{};
    return s_[i_];
  }
  void Expect(char c) {
    if (Peek() != c) throw GiveUp{};
    ++i_;
  }
  // Leaves the cursor in place when the word does not match, so alternatives can be tried one
  // after another. It does not look at what follows: for truex the x is refused by the caller,
  // which expects a comma or a closing bracket.
  bool Literal(std::string_view word) {
    if (i_ >= s_.size() || s_[i_] != word[0] || s_.compare(i_, word.size(), word) != 0)
      return false;
    i_ += word.size();
    return true;
  }

  // True when none of the eight bytes ends a plain run of ASCII text: a
  // quote, a backslash, a control character or a byte of a longer character.
  static bool PlainAscii(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    // The subtraction borrows into the top bit of a zero byte, and XOR with a repeated character
    // turns exactly the equal bytes into zero. A borrow may mark a neighbour as well, but only if
    // some byte was marked already, so an overall result of zero is exact.
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const uint64_t control = (w - kOnes * 0x20) & ~w & kHigh;
    return ((w & kHigh) | control | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) ==
           0;
  }

  // A JSON string; plain ones are viewed in place, escaped ones decoded into
  // scratch. `ascii_` tells whether it was plain ASCII (nothing to validate).
  std::string_view String(std::string* scratch) {
    Expect('"');
    size_t start = i_;
    ascii_ = true;
    while (true) {
#ifdef __SSE2__
      // Sixteen bytes at a time up to the first quote, backslash or control
      // character; bytes of longer characters are noted on the way.
      while (i_ + 16 <= s_.size()) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + i_));
        const int high = _mm_movemask_epi8(w);
        const __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')),
                         _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))),
            _mm_cmplt_epi8(w, _mm_set1_epi8(0x20)));  // signed: bytes >= 0x80 count too
        const int at = _mm_movemask_epi8(stop) & ~high;
        if (at == 0) {
          if (high != 0) ascii_ = false;
          i_ += 16;
          continue;
        }
        const int n = __builtin_ctz(static_cast<unsigned>(at));
        // Counts only bytes before the stop: with n = 5 the mask is 31. What follows the closing
        // quote is not part of this string and must not cost it the ASCII mark.
        if ((high & ((1 << n) - 1)) != 0) ascii_ = false;
        i_ += static_cast<size_t>(n);
        break;
      }
#endif
      // Takes the last bytes when fewer than 16 remain, or all the text where SSE2 is missing.
      // After a stop found above, it breaks at once when the stop byte is in its first word.
      while (i_ + 8 <= s_.size()) {
        uint64_t w;
        std::memcpy(&w, s_.data() + i_, sizeof w);
        if (!PlainAscii(w)) break;
        i_ += 8;
      }
      if (i_ >= s_.size()) throw GiveUp{};
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\') break;
      if (c < 0x20) throw GiveUp{};
      if (c >= 0x80) ascii_ = false;
      ++i_;
    }
    if (s_[i_] == '"') {
      // The view leaves out both quotes, and the cursor ends up after the closing one.
      return s_.substr(start, i_++ - start);
    }
    // Escapes can produce any character, so decoded text is marked as not plain and the users of
    // ascii_ validate it. The part already passed over is copied before decoding goes on.
    ascii_ = false;
    scratch->assign(s_.data() + start, i_ - start);
    while (true) {
      if (i_ >= s_.size()) throw GiveUp{};
      char c = s_[i_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) throw GiveUp{};
      if (c != '\\') {
        scratch->push_back(c);
        continue;
      }
      if (i_ >= s_.size()) throw GiveUp{};
      char e = s_[i_++];
      switch (e) {
        case '"':
          scratch->push_back('"');
          break;
        case '\\':
          scratch->push_back('\\');
          break;
        case '/':
          scratch->push_back('/');
          break;
        case 'b':
          scratch->push_back('\b');
          break;
        case 'f':
          scratch->push_back('\f');
          break;
        case 'n':
          scratch->push_back('\n');
          break;
        case 'r':
          scratch->push_back('\r');
          break;
        case 't':
          scratch->push_back('\t');
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!Literal("\\u")) throw GiveUp{};
            uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw GiveUp{};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw GiveUp{};
          }
          AppendUtf8(cp, scratch);
          break;
        }
        default:
          throw GiveUp{};
      }
    }
    return *scratch;
  }
  uint32_t Hex4() {
    if (i_ + 4 > s_.size()) throw GiveUp{};
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= c - '0';
      else if (c >= 'a' && c <= 'f')
        v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        v |= c - 'A' + 10;
      else
        throw GiveUp{};
    }
    return v;
  }

  // A number token as text (or a quoted one for 64-bit integers and floats).
  std::string_view NumberText(std::string* scratch, bool quoted_ok) {
    if (Peek() == '"') {
      if (!quoted_ok) throw GiveUp{};
      std::string_view t = String(scratch);
      if (request_ && !JsonNumber(t)) throw GiveUp{};
      return t;
    }
    size_t start = i_;
    // Gathers all characters a number can have without checking their order, so 1-2 is one token;
    // the strict check below or the full-length test after from_chars refuses it.
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
    }
    if (start == i_) throw GiveUp{};
    std::string_view t = s_.substr(start, i_ - start);
    if (request_ && !JsonNumber(t)) throw GiveUp{};
    return t;
  }

  // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  static bool JsonNumber(std::string_view t) {
    size_t i = 0;
    auto digits = [&] {
      const size_t from = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // Nothing but a point or an exponent may follow a leading zero: for 01 the scan ends at index
    // 1 of 2 and the final comparison fails.
    if (i < t.size() && t[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < t.size() && t[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return i == t.size();
  }
  template <typename T>
  T Integer(std::string* scratch) {
    std::string_view t = NumberText(scratch, true);
    T v{};
    // The whole token must be consumed and fit T. So 1.0, a leading plus, a minus for an unsigned
    // type and an overflow all give up, and the library decides about them.
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw GiveUp{};
    return v;
  }
  template <typename T>
  T Floating(std::string* scratch) {
    std::string_view t = NumberText(scratch, true);
    if (t == "NaN" || t == "Infinity" || t == "-Infinity" || t.empty()) throw GiveUp{};
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) throw GiveUp{};
    if constexpr (std::is_same_v<T, float>) {
      // The value is parsed as a double, so one such as 1e39 is finite there but beyond what a
      // float holds; it gives up before the cast.
      if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) throw GiveUp{};
    }
    return static_cast<T>(v);
  }

  // Passes over the value of an unknown member, but still reads it token by token, so broken JSON
  // inside it is noticed. For requests its texts are validated as well.
  void SkipValue() {
    std::string scratch;
    char c = Peek();
    if (c == '"') {
      std::string_view text = String(&scratch);
      if (request_ && !ascii_ && !ValidUtf8(text)) throw GiveUp{};
    } else if (c == '{' || c == '[') {
      const Nesting nesting(this);
      char close = c == '{' ? '}' : ']';
      ++i_;
      Blank();
      if (Peek() == close) {
        ++i_;
        return;
      }
      while (true) {
        Blank();
        if (c == '{') {
          std::string_view key = String(&scratch);
          if (request_ && !ascii_ && !ValidUtf8(key)) throw GiveUp{};
          Blank();
          Expect(':');
          Blank();
        }
        SkipValue();
        Blank();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(close);
        return;
      }
    } else if (!Literal("true") && !Literal("false") && !Literal("null")) {
      NumberText(&scratch, false);
    }
  }

  // One JSON object into m, whose fields are `names` and reflection r.
  void ReadMessage(Message* m, const FieldNames& names, const Reflection* r) {
    // Lives until the function returns, so the count drops again on each way out of the object.
    const Nesting nesting(this);
    Expect('{');
    Blank();
    if (Peek() == '}') {
      ++i_;
      return;
    }
    std::string key_scratch;
    size_t next = 0;
    // The fields met so far, by index.
    uint64_t vistos = 0;
    std::vector<bool> vistos_alem;
    while (true) {
      Blank();
      std::string_view key = String(&key_scratch);
      Blank();
      Expect(':');
      Blank();
      // Both names of a field lead to the same FieldInfo, so userName followed by user_name counts
      // as a repetition. next belongs to this object alone; nested objects have their own.
      const FieldInfo* f = FieldByName(names, key, &next);
      if (request_ && (f == nullptr || f->oneof != nullptr)) {
        // Unknown members are refused in strict mode; any text is checked as
        // the library checks it, and a null in a oneof is the library's to
        // answer.
        if (f == nullptr && request_->refuse_unknown) throw GiveUp{};
        if (!ascii_ && !ValidUtf8(key)) throw GiveUp{};
        if (f != nullptr && Peek() == 'n' && f->field->real_containing_oneof() != nullptr)
          throw GiveUp{};
      }
      // A null leaves the field absent: it does not count as given.
      if (f && Peek() != 'n') {
        const size_t indice = static_cast<size_t>(f - names.info.get());
        bool repetido = false;
        // The first 64 fields use one word; the vector stays empty until a field beyond them turns
        // up, so smaller types allocate nothing.
        if (indice < 64) {
          repetido = (vistos & (uint64_t{1} << indice)) != 0;
          vistos |= uint64_t{1} << indice;
        } else {
          if (vistos_alem.size() <= indice) vistos_alem.resize(indice + 1);
          repetido = vistos_alem[indice];
          vistos_alem[indice] = true;
        }
        // Comes before the oneof check below, so that the same oneof member given twice is
        // reported as a repetition and not as a conflict between members.
        if (repetido) {
          if (request_) throw GiveUp{};
          throw Repetido{f->field->name()};
        }
      }
      if (!f) {
        SkipValue();
      } else if (Literal("null")) {
        // null leaves the field as it is (absent); the library does the same
        // for everything but Value, which is not read here.
        if (f->tipo == FieldInfo::Tipo::kValue) throw GiveUp{};
      } else {
        // Two members of one oneof: the library refuses that, with its text.
        if (f->oneof && r->HasOneof(*m, f->oneof)) throw GiveUp{};
        ReadField(m, r, *f);
      }
      Blank();
      if (Peek() == ',') {
        ++i_;
        continue;
      }
      Expect('}');
      return;
    }
  }

  void ReadField(Message* m, const Reflection* r, const FieldInfo& f) {
    if (f.map) {
      const FieldNames& entry_names = NamesOf(f);
      // A map's entry type always declares the key first and the value second, so they stand at
      // indexes 0 and 1.
      const FieldInfo& kf = entry_names.info[0];
      const FieldInfo& vf = entry_names.info[1];
      if (request_ && kf.cpp_type != FieldDescriptor::CPPTYPE_STRING) throw GiveUp{};
      Expect('{');
      Blank();
      if (Peek() == '}') {
        ++i_;
        return;
      }
      std::string scratch;
      const Reflection* er = nullptr;
      // A key given twice is refused by the library, with its text.
      std::unordered_set<std::string> keys;
      while (true) {
        Blank();
        std::string key(String(&scratch));
        if (request_ && !ascii_ && !ValidUtf8(key)) throw GiveUp{};
        // Reflection adds entries as to a list and does not look for an equal key, so the check
        // has to be made here, before AddMessage.
        if (!keys.insert(key).second) throw GiveUp{};
        Blank();
        Expect(':');
        Blank();
        if (Peek() == 'n') throw GiveUp{};
        Message* entry = r->AddMessage(m, f.field);
        if (er == nullptr) er = entry->GetReflection();
        SetMapKey(entry, er, kf.field, key);
        // add is false although the map is repeated: the entry has been added already, and its
        // value is a singular field.
        ReadValue(entry, er, vf, false);
        Blank();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect('}');
        return;
      }
    }
    if (f.repeated) {
      Expect('[');
      Blank();
      if (Peek() == ']') {
        ++i_;
        return;
      }
      while (true) {
        Blank();
        // A list has no place for an absent element, so a null in it is left to the library.
        if (Peek() == 'n') throw GiveUp{};
        ReadValue(m, r, f, true);
        Blank();
        if (Peek() == ',') {
          ++i_;
          continue;
        }
        Expect(']');
        return;
      }
    }
    ReadValue(m, r, f, false);
  }

  static void SetMapKey(Message* entry, const Reflection* r, const FieldDescriptor* kf,
                        const std::string& key) {
    // The key's text must be a whole number of the key's type; 7x or a value out of range gives
    // up.
    auto number = [&](auto* v) {
      auto res = std::from_chars(key.data(), key.data() + key.size(), *v);
      if (res.ec != std::errc() || res.ptr != key.data() + key.size()) throw GiveUp{};
    };
    switch (kf->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING:
        r->SetString(entry, kf, key);
        break;
      case FieldDescriptor::CPPTYPE_INT32: {
        int32_t v;
        number(&v);
        r->SetInt32(entry, kf, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        int64_t v;
        number(&v);
        r->SetInt64(entry, kf, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t v;
        number(&v);
        r->SetUInt32(entry, kf, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t v;
        number(&v);
        r->SetUInt64(entry, kf, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL:
        if (key != "true" && key != "false") throw GiveUp{};
        r->SetBool(entry, kf, key == "true");
        break;
      default:
        throw GiveUp{};
    }
  }

  // One value of field f: set it, or add it when `add`.
  void ReadValue(Message* m, const Reflection* r, const FieldInfo& fi, bool add) {
    const FieldDescriptor* f = fi.field;
    std::string scratch;
    switch (fi.cpp_type) {
      case FieldDescriptor::CPPTYPE_INT32: {
        auto v = Integer<int32_t>(&scratch);
        add ? r->AddInt32(m, f, v) : r->SetInt32(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        auto v = Integer<int64_t>(&scratch);
        add ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        auto v = Integer<uint32_t>(&scratch);
        add ? r->AddUInt32(m, f, v) : r->SetUInt32(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        auto v = Integer<uint64_t>(&scratch);
        add ? r->AddUInt64(m, f, v) : r->SetUInt64(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        auto v = Floating<double>(&scratch);
        add ? r->AddDouble(m, f, v) : r->SetDouble(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        auto v = Floating<float>(&scratch);
        add ? r->AddFloat(m, f, v) : r->SetFloat(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool v;
        if (Literal("true")) {
          v = true;
        } else if (Literal("false")) {
          v = false;
        } else {
          throw GiveUp{};
        }
        add ? r->AddBool(m, f, v) : r->SetBool(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        int number;
        if (Peek() == '"') {
          const auto* ev = f->enum_type()->FindValueByName(std::string(String(&scratch)));
          if (!ev) {
            if (request_) throw GiveUp{};
            // Nothing is set or added: a singular field stays as it was, and a list comes out
            // shorter, so ["A","X"] with X unknown gives one element.
            return;  // unknown names are ignored, as the library does here
          }
          number = ev->number();
        } else {
          number = Integer<int32_t>(&scratch);
          // Stored documents may hold numbers the enum does not name, as the writer puts them
          // there; only requests are held to the known ones.
          if (request_ && f->enum_type()->FindValueByNumber(number) == nullptr) throw GiveUp{};
        }
        add ? r->AddEnumValue(m, f, number) : r->SetEnumValue(m, f, number);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string_view v = String(&scratch);
        std::string value;
        if (fi.bytes) {
          if (request_) throw GiveUp{};
          // Tries the standard alphabet first and then the one with - and _, so both spellings of
          // the same bytes are read.
          if (!absl::Base64Unescape(absl::string_view(v.data(), v.size()), &value) &&
              !absl::WebSafeBase64Unescape(absl::string_view(v.data(), v.size()), &value)) {
            throw GiveUp{};
          }
        } else {
          // ascii_ describes the latest String call only, so it must be read before another string
          // is. Plain ASCII needs no validation, which spares most texts a second pass.
          if (!ascii_ && !ValidUtf8(v)) throw GiveUp{};
          value = std::string(v);
        }
        add ? r->AddString(m, f, std::move(value)) : r->SetString(m, f, std::move(value));
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // Creates the submessage before reading it, so an empty object still leaves the field
        // present.
        Message* sub = add ? r->AddMessage(m, f) : r->MutableMessage(m, f);
        switch (fi.tipo) {
          case FieldInfo::Tipo::kMensagem:
            ReadMessage(sub, NamesOf(fi), sub->GetReflection());
            break;
          case FieldInfo::Tipo::kTimestamp:
            ReadTimestamp(sub);
            break;
          case FieldInfo::Tipo::kEmbrulho:
            // The JSON is the bare value, read into the wrapper's only field. A value of 0 still
            // leaves the wrapper present, which sets it apart from an absent one.
            ReadValue(sub, sub->GetReflection(), NamesOf(fi).info[0], false);
            break;
          default:
            throw GiveUp{};
        }
        break;
      }
    }
  }

  void ReadTimestamp(Message* ts) {
    std::string scratch;
    std::string_view text = String(&scratch);
    int64_t secs;
    int32_t nanos;
    if (!UsualTime(text, &secs, &nanos)) {
      if (request_) throw GiveUp{};
      absl::Time t;
      std::string err;
      if (text.size() < 20 ||
          !absl::ParseTime(absl::RFC3339_full, absl::string_view(text.data(), text.size()), &t,
                           &err)) {
        throw GiveUp{};
      }
      // The seconds round down, also before 1970, so the remainder is never negative: half a
      // second before the epoch gives -1 and 500000000.
      secs = absl::ToUnixSeconds(t);
      nanos = static_cast<int32_t>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(secs)));
    }
    // Tested after the offset is applied: 0001-01-01T00:00:00+01:00 has valid parts but lies an
    // hour before the first allowed second.
    if (secs < kMinTimestampSeconds || secs > kMaxTimestampSeconds) throw GiveUp{};
    const Reflection* r = ts->GetReflection();
    r->SetInt64(ts, ts->GetDescriptor()->FindFieldByNumber(1), secs);
    r->SetInt32(ts, ts->GetDescriptor()->FindFieldByNumber(2), nanos);
  }

  // Counts the objects and arrays open; a request nested deeper than
  // kMaxRequestDepth is left to the library.
  class Nesting {
   public:
    explicit Nesting(FastReader* r) : r_(r) {
      // The depth is counted for stored documents too, but only a request is stopped, at the 65th
      // open object or array.
      if (++r_->depth_ > kMaxRequestDepth && r_->request_) throw GiveUp{};
    }
    ~Nesting() { --r_->depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    FastReader* r_;
  };

  std::string_view s_;
  size_t i_ = 0;
  bool ascii_ = true;
  // Not owned. Null means a stored document, read leniently; otherwise the rules must outlive the
  // reader.
  const RequestRules* request_;
  int depth_ = 0;
};
}  // namespace

// Appends to what out already holds. The order applies only to the fast path, as the library is
// not told of it.
absl::Status EncodeJson(const Message& msg, std::string* out, KeyOrder order) {
  size_t start = out->size();
  try {
    WriteMode mode;
    mode.order = order;
    AppendMessage(msg, out, &mode);
    return absl::OkStatus();
  } catch (const Unsupported&) {
    // Drops the half-written object before the library's text is appended; what the caller had in
    // out stays.
    out->resize(start);
  }
  // The library writes into its own string, so out is back at its old content if it fails.
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(msg, &json);
  if (!st.ok()) return Error(std::string(st.message().data(), st.message().size()));
  out->append(json);
  return absl::OkStatus();
}

// On false, out is as it was before the call and nothing has been written in its place; the caller
// has to produce the answer in another way.
bool EncodeJsonEveryField(const Message& msg, std::string* out, HiddenFieldsFn hidden) {
  size_t start = out->size();
  WriteMode mode{true, hidden};
  try {
    AppendMessage(msg, out, &mode);
    return true;
  } catch (const Unsupported&) {
    out->resize(start);
    return false;
  }
}

// The entry point for a message that may hold old content; DecodeJsonIntoEmpty skips the clearing
// and relies on the caller for it.
absl::Status DecodeJson(std::string_view json, Message* out) {
  out->Clear();
  return DecodeJsonIntoEmpty(json, out);
}

namespace {

// Records whose text never reaches the log: a push device's keys.
bool TextoForaDoLog(const google::protobuf::Descriptor* d) {
  return d->full_name() == "apps.notification.NotificationDevice";
}

// Logs the failure and returns it as a status. out is used only for its type, which decides
// whether a piece of the text goes into the log.
absl::Status FalhaDeLeitura(std::string_view json, const Message& out, std::string msg) {
  // Its length and a masked start: secrets, card and personal data stay
  // out of the log, and a large text does not flood it.
  if (TextoForaDoLog(out.GetDescriptor())) {
    log::Error("Erro ao deserializar JSON",
               {log::Err(msg), {"bytes", std::to_string(json.size())}});
  } else {
    log::Error(
        "Erro ao deserializar JSON",
        {log::Err(msg), {"bytes", std::to_string(json.size())}, {"data", TrechoParaLog(json)}});
  }
  return Error(msg);
}

}  // namespace

absl::Status DecodeJsonIntoEmpty(std::string_view json, Message* out) {
  try {
    FastReader(json).ReadDocument(out);
    return absl::OkStatus();
  } catch (const GiveUp&) {
    // The library reads it (or says what is wrong with it).
  } catch (const Repetido& r) {
    // The library is not tried here, since it would accept the text and keep one of the two
    // values. out still holds the fields read up to the repetition.
    return FalhaDeLeitura(json, *out, absl::StrCat("campo ", r.campo, " informado duas vezes"));
  }
  return DecodeJsonWithLibrary(json, out);
}

// False says only that this reader does not answer for the text, not that the text is wrong;
// nothing is logged. out may be partly filled by then and has to be cleared before it is used
// again.
bool ReadRequestJson(std::string_view json, Message* out, bool refuse_unknown) {
  RequestRules rules;
  rules.refuse_unknown = refuse_unknown;
  try {
    FastReader(json, &rules).ReadDocument(out);
    return true;
  } catch (const GiveUp&) {
  } catch (const Repetido&) {
  }
  return false;
}

absl::Status DecodeJsonWithLibrary(std::string_view json, Message* out) {
  google::protobuf::util::JsonParseOptions opts;
  // Matches the fast path, which skips unknown members of stored documents, so both ways accept
  // the same ones.
  opts.ignore_unknown_fields = true;
  // Needed because a fast read that gave up leaves its fields behind; list elements would
  // otherwise appear twice.
  out->Clear();
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), out, opts);
  if (!st.ok())
    return FalhaDeLeitura(json, *out, std::string(st.message().data(), st.message().size()));
  return absl::OkStatus();
}

}  // namespace dv::dao::sqlitejson
