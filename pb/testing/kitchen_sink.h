// Test helper: a "kitchen-sink" record with every field set, to prove that
// a JSON form or a store keeps every value.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <string>

namespace dv::schematest {

// Sets every field of m, and of every record below it, to a value other than
// its default: text and numbers derived from the field's number, enums at
// their last value, one element per list and map. Depth-bounded.
inline void FillEverything(google::protobuf::Message* m, int depth = 0) {
  using google::protobuf::Descriptor;
  using google::protobuf::FieldDescriptor;
  using google::protobuf::Message;
  const Descriptor* d = m->GetDescriptor();
  const auto* r = m->GetReflection();
  // The general rules below would give seconds (field 1) a value far outside the range the JSON
  // mapping accepts and nanos (field 2) the value -2, so a Timestamp is filled by hand. Each level
  // of depth moves it one hour: depth 2 adds 7200 seconds.
  if (d->full_name() == "google.protobuf.Timestamp") {
    r->SetInt64(m, d->FindFieldByName("seconds"), 1767225600 + depth * 3600);
    r->SetInt32(m, d->FindFieldByName("nanos"), 500000000);
    return;
  }
  // Setting a oneof member clears the one set before it, so of each oneof only the last member set
  // stays.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const int n = f->number();
    // Maps go first because reflection also reports them as repeated messages. Keys are written
    // with SetString, so the map must have string keys; field 7 gets the key "K7".
    if (f->is_map()) {
      Message* entry = r->AddMessage(m, f);
      const auto* ed = entry->GetDescriptor();
      entry->GetReflection()->SetString(entry, ed->map_key(), "K" + std::to_string(n));
      const FieldDescriptor* v = ed->map_value();
      if (v->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        FillEverything(entry->GetReflection()->MutableMessage(entry, v), depth + 1);
      } else if (v->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        entry->GetReflection()->SetString(entry, v, "v");
      } else if (v->cpp_type() == FieldDescriptor::CPPTYPE_INT32) {
        entry->GetReflection()->SetInt32(entry, v, n);
      } else if (v->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) {
        entry->GetReflection()->SetBool(entry, v, true);
      } else {
        // A value kind with no branch above fails the test instead of passing unnoticed with its
        // default.
        ADD_FAILURE() << "map value kind not filled: " << f->full_name();
      }
      continue;
    }
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Stops records that contain themselves: a record at depth 8 still fills its children, one
        // at depth 9 leaves its message fields unset.
        if (depth > 8) break;
        FillEverything(rep ? r->AddMessage(m, f) : r->MutableMessage(m, f), depth + 1);
        break;
      case FieldDescriptor::CPPTYPE_STRING: {
        // Strings and bytes share this C++ type. Text must be valid UTF-8, while the 0xfe byte is
        // not, so a bytes field handled as text shows up.
        const std::string v = f->type() == FieldDescriptor::TYPE_BYTES
                                  ? std::string("\x01\xfe", 2)
                                  : "S" + std::to_string(n) + "é";
        rep ? r->AddString(m, f, v) : r->SetString(m, f, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE:
        rep ? r->AddDouble(m, f, n + 0.125) : r->SetDouble(m, f, n + 0.125);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        rep ? r->AddFloat(m, f, n + 0.5f) : r->SetFloat(m, f, n + 0.5f);
        break;
      case FieldDescriptor::CPPTYPE_INT32:
        rep ? r->AddInt32(m, f, -n) : r->SetInt32(m, f, -n);
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        rep ? r->AddUInt32(m, f, n) : r->SetUInt32(m, f, n);
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // The base is 2^53 + 1, so an even field number gives an odd sum that a double cannot
        // hold: field 2 gets 9007199254740995, which changes if it passes through one.
        rep ? r->AddInt64(m, f, 9007199254740993LL + n) : r->SetInt64(m, f, 9007199254740993LL + n);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        rep ? r->AddUInt64(m, f, 9007199254740993ULL + n)
            : r->SetUInt64(m, f, 9007199254740993ULL + n);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        rep ? r->AddBool(m, f, true) : r->SetBool(m, f, true);
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* e = f->enum_type();
        // The value declared last; an enum with a single value therefore keeps its default.
        const auto* v = e->value(e->value_count() - 1);
        rep ? r->AddEnum(m, f, v) : r->SetEnum(m, f, v);
        break;
      }
    }
  }
}

}  // namespace dv::schematest
