// How much stack the current thread has left. Template parsing and
// execution recurse as deep as a template nests; they stop with
// ErrStackTight before the stack runs out, and the caller runs them again on
// a thread whose stack fits the nesting limits (OnLargeStack).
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

// Runs fn on a thread of its own with a stack of `size` bytes (reserved,
// touched only as used), and waits for it; where no thread can be made, on
// this one.
template <typename F>
void OnStack(size_t size, F& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  auto entry = +[](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  if (pthread_create(&thread, &attr, entry, &fn) == 0) {
    pthread_join(thread, nullptr);
  } else {
    fn();
  }
  pthread_attr_destroy(&attr);
}

// Parsing and execution go to a stack sized for the nesting limits when the
// caller's is too tight for them.
template <typename F>
void OnLargeStack(F& fn) {
  OnStack(size_t{64} << 20, fn);
}

}  // namespace dv::tpl
