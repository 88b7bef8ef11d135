#pragma once

// The store of every company that a job of the cloud edition lists from,
// over a test's SQLite file: its records all of company "1", each listing's
// filter kept.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "apps/vendas/pedido/testing/apoio.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "models/context_helpers.h"

namespace dv::pedido::testing {

class TodasAsLojas final : public dao::ForwardingCrud,
                           public dao::MetadataCrud,
                           public dao::Locker {
 public:
  using ForwardingCrud::ForwardingCrud;
  absl::StatusOr<dao::RecordWithMeta> GetWithMeta(const Context& ctx,
                                                  std::string_view id) override {
    auto r = store()->Get(ctx, id);
    if (!r.ok()) return r.status();
    return dao::RecordWithMeta{"1", *std::move(r)};
  }
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListWithMeta(const Context& ctx,
                                                                const ::Filter& f) override {
    filtros.push_back(f);
    EXPECT_TRUE(models::AlcancaTodasAsOrganizacoes(ctx));
    // The file holds one company: listed as that company.
    auto r = store()->List(Ctx(), f);
    if (!r.ok()) return r.status();
    std::vector<dao::RecordWithMeta> out;
    for (auto& m : *r) out.push_back({"1", std::move(m)});
    return out;
  }
  absl::StatusOr<dao::RecordWithMeta> FindOneWithMeta(const Context&, const ::Filter&) override {
    return absl::UnimplementedError("FindOneWithMeta");
  }
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    return dynamic_cast<dao::Locker&>(*store()).Lock(ctx, key);
  }
  std::vector<::Filter> filtros;
};

}  // namespace dv::pedido::testing
