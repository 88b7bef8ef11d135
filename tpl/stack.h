// How much stack the current thread has left. Template parsing and
// execution recurse as deep as a template nests; they stop with
// ErrStackTight before the stack runs out, and the caller runs them again on
// a thread whose stack fits the nesting limits.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "base/errors.h"

namespace dv::tpl {

inline constexpr Sentinel ErrStackTight{"tpl.stack_tight", "pilha insuficiente para o template"};

#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kStackMargin = size_t{4} << 20;
#else
inline constexpr size_t kStackMargin = size_t{1} << 20;
#endif

inline bool StackTight() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    uintptr_t bound = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0)
        bound = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return bound;
  }();
  char here;
  auto sp = reinterpret_cast<uintptr_t>(&here);
  return low != 0 && sp - low < kStackMargin;
}

}  // namespace dv::tpl
