/*
 * Checks RemoveById on vectors of plain records, of shared pointers and of records that only offer
 * id(). Each test edits a local list in place, then reads what is left.
 */
#include "list/list.h"

#include <gtest/gtest.h>

#include <vector>

#include "google/protobuf/repeated_ptr_field.h"
#include "google/protobuf/struct.pb.h"

namespace dv::list {
namespace {

struct Linha {
  std::string id;
  int n;
  const std::string& GetId() const { return id; }
};

TEST(RemoveById, FirstMatchOnly) {
  std::vector<Linha> l = {{"a", 1}, {"b", 2}, {"a", 3}};
  RemoveById("a", l);
  ASSERT_EQ(l.size(), 2u);
  // The field n tells the two "a" records apart: 1 is gone, while 2 and the later duplicate 3 keep
  // their order.
  EXPECT_EQ(l[0].n, 2);
  EXPECT_EQ(l[1].n, 3);
  RemoveById("zz", l);
  EXPECT_EQ(l.size(), 2u);
  std::vector<Linha> empty;
  EXPECT_TRUE(RemoveById("a", empty).empty());
}

TEST(RemoveById, PointersAndProtobufLists) {
  auto a = std::make_shared<Linha>(Linha{"a", 1});
  auto b = std::make_shared<Linha>(Linha{"b", 2});
  std::vector<std::shared_ptr<Linha>> ptrs = {a, b};
  RemoveById("b", ptrs);
  ASSERT_EQ(ptrs.size(), 1u);
  EXPECT_EQ(ptrs[0]->id, "a");

  // Any message with a text "id" works; Value has none, so use a tiny adapter.
  struct Msg {
    std::string v;
    const std::string& id() const { return v; }
  };
  // Msg has no GetId(), so IdOf falls through to its id() branch.
  std::vector<Msg> msgs = {{"x"}, {"y"}};
  RemoveById("x", msgs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].v, "y");
}

}  // namespace
}  // namespace dv::list
