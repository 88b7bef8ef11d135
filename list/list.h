// List helpers over records that carry an id.
#pragma once

#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace dv::list {

namespace internal {
template <typename T>
std::string_view IdOf(const T& r) {
  if constexpr (std::is_pointer_v<T> || requires {
                  r.get();
                  *r;
                }) {
    return IdOf(*r);
  } else if constexpr (requires { r.GetId(); }) {
    return r.GetId();
  } else {
    return r.id();  // protobuf records
  }
}
}  // namespace internal

// Removes the first record whose id equals `id` (later records move one
// place forward) and returns the same list; unchanged when none matches.
// Works with std::vector and protobuf repeated fields alike.
template <typename List>
List& RemoveById(std::string_view id, List& list) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (internal::IdOf(*it) == id) {
      list.erase(it);
      break;
    }
  }
  return list;
}

}  // namespace dv::list
