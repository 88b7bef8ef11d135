// A store as a writer that holds no record lock meets it: right after its
// first look-up answers, another writer's record lands. The lock path still
// reaches the store underneath, so a writer that takes the lock never sees it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "dao/crud.h"
#include "dao/forwarding_crud.h"

namespace dv::dao::testing {

template <typename Registro>
class OutroEscritorNaFrente : public ForwardingCrud, public Locker {
 public:
  OutroEscritorNaFrente(std::shared_ptr<Crud> store, Registro outro)
      : ForwardingCrud(std::move(store)), outro_(std::move(outro)) {}
  absl::StatusOr<Unlock> Lock(const Context& ctx, std::string_view key) override {
    return dynamic_cast<Locker&>(*store()).Lock(ctx, key);
  }
  absl::StatusOr<Records> List(const Context& ctx, const ::Filter& f) override {
    auto lidos = store()->List(ctx, f);
    if (outro_) {
      EXPECT_TRUE(store()->Create(ctx, *outro_).ok());
      outro_.reset();
    }
    return lidos;
  }

 private:
  std::optional<Registro> outro_;
};

}  // namespace dv::dao::testing
