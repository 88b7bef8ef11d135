/*
 * Checks the type functions against two in-memory fakes, one for the tag source and one for the
 * person list. Each fake records what it was asked and can be made to fail, so a test can look at
 * the outgoing request as well as the result. Neither applies the filter or codes it receives:
 * they return whatever the test stored, and the matching itself is not covered here.
 */
#include "apps/person/tipos.h"

#include <gtest/gtest.h>

namespace dv::person {
namespace {

struct FakeTags : FonteDeTags {
  std::vector<TagDePessoa> tags;
  // Any status other than OK is returned in place of the tags.
  absl::Status fail = absl::OkStatus();
  ::Filter asked;
  absl::StatusOr<std::vector<TagDePessoa>> TagsDePessoa(const Context&,
                                                        const ::Filter& f) override {
    // Recorded before the failure check, so a failing call leaves its filter here too.
    asked = f;
    if (!fail.ok()) return fail;
    return tags;
  }
};

// A person list that answers the people tagged with any of the codes.
struct FakePeople {
  std::vector<::person::Person> all;
  absl::Status fail = absl::OkStatus();
  std::vector<::person::ListRequest> asked;
  // The returned function holds a pointer to this object, which must outlive it and must not be
  // moved meanwhile.
  ListaPessoas Fn() {
    return [this](const Context&,
                  const ::person::ListRequest& r) -> absl::StatusOr<::person::ListResponse> {
      asked.push_back(r);
      if (!fail.ok()) return fail;
      ::person::ListResponse out;
      // Hands back everyone in all, whatever codes the request names.
      for (const auto& p : all) *out.add_person_list() = p;
      return out;
    };
  }
};

::person::Person Tagged(std::string id, std::vector<std::string> tags) {
  ::person::Person p;
  p.set_id(std::move(id));
  for (auto& t : tags) p.add_tags()->set_value(t);
  return p;
}

// Reduces types to their codes so that a test can compare order and content in one step; labels
// are not checked through it.
std::vector<std::string> Values(const std::vector<Tipo>& t) {
  std::vector<std::string> out;
  for (const auto& x : t) out.push_back(x.value);
  return out;
}

TEST(PersonTypes, ListWithTheOrganisationsTags) {
  FakeTags tags;
  // Each entry exercises one rule: ZETA before ALFA needs sorting, the padded name needs trimming,
  // and the two spellings of customer, the empty name and the default tag must vanish. The
  // small-letter vip sorts after ZETA because the comparison goes by byte.
  tags.tags = {{"ZETA"}, {"  ALFA "}, {"Customer"}, {"CUSTOMER"}, {""}, {"PADRAO", true}, {"vip"}};
  auto r = List(Background(), &tags);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Values(*r),
            (std::vector<std::string>{"employee", "salesman", "transporter", "vendor",
                                      "partnership", "ALFA", "ZETA", "vip", "customer"}));
  EXPECT_EQ(tags.asked.limit(), 1000);
  ASSERT_EQ(tags.asked.conditions_size(), 1);
  EXPECT_EQ(tags.asked.conditions(0).field_name(), "active");
  EXPECT_EQ(tags.asked.conditions(0).value(), "true");

  // Without a source the result has to equal the built-in list, labels and order included.
  auto builtins = List(Background(), nullptr);
  ASSERT_TRUE(builtins.ok());
  EXPECT_EQ(*builtins, BuiltinTypes());

  tags.fail = absl::UnavailableError("fora");
  EXPECT_EQ(List(Background(), &tags).status().message(),
            "falha ao buscar os tipos de cadastro de pessoa: fora");
}

TEST(PersonTypes, Main) {
  const auto& t = BuiltinTypes();
  struct Case {
    std::vector<std::string> tags;
    std::string label;
  } cases[] = {
      {{"CUSTOMER"}, "Cliente"},
      {{}, "Sem tipo"},
      {{"customer", "salesman"}, "Vendedor"},
      {{"customer", "vendor"}, "Fornecedor"},
      {{"VIP"}, "Sem tipo"},
  };
  // The rows with two tags put customer first and still expect the other label, since the type
  // list ranks and not the person. VIP has no entry among the built-in types, so it counts as no
  // type.
  for (const auto& c : cases) {
    auto p = Tagged("p", c.tags);
    EXPECT_EQ(Main(&p, t), c.label);
  }
  EXPECT_EQ(Main(nullptr, t), "Sem tipo");
}

TEST(PersonTypes, ApplyFilter) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> conds;  // value, among the OR conditions
    size_t people;
    std::string want_tipo;               // what the person list is asked ("" = not asked)
    std::string want_field, want_value;  // the last AND condition
    int and_count;
    int or_count;
  } cases[] = {
      {"codes once each, in lower case",
       {{"customer, 'vendor' ,customer", false}},
       2,
       "customer,vendor",
       "doc -> 'pessoa' ->> 'id'",
       "'p0','p1'",
       1,
       0},
      {"nobody found", {{"VIP", false}}, 0, "vip", "id", "", 1, 0},
      {"only blanks and quotes: unchanged",
       {{" ' ', ''", false}},
       0,
       "",
       "pessoaTipo",
       " ' ', ''",
       1,
       0},
      {"an OR condition lands among the AND ones",
       {{"customer", true}},
       1,
       "customer",
       "doc -> 'pessoa' ->> 'id'",
       "'p0'",
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeople fp;
    // Gives ids p0, p1 and so on, which is what the expected quoted lists are made of. The people
    // need no tags because the fake doesn't look at them.
    for (size_t i = 0; i < c.people; ++i) fp.all.push_back(Tagged("p" + std::to_string(i), {}));
    ::Filter f;
    for (const auto& [v, is_or] : c.conds) {
      auto* x = is_or ? f.add_or_conditions() : f.add_conditions();
      x->set_field_name("pessoaTipo");
      x->set_value(v);
    }
    ASSERT_TRUE(ApplyFilter(Background(), fp.Fn(), &f, "doc -> 'pessoa' ->> 'id'").ok());
    if (c.want_tipo.empty()) {
      // With no usable code ApplyFilter returns before it calls the person list.
      EXPECT_TRUE(fp.asked.empty());
    } else {
      ASSERT_EQ(fp.asked.size(), 1u);
      EXPECT_EQ(fp.asked[0].tipo(), c.want_tipo);
      EXPECT_TRUE(fp.asked[0].ignore_default_status());
      // The cap of 5000 plus the one extra row that reveals an overflow.
      EXPECT_EQ(fp.asked[0].filter().limit(), 5001);
    }
    ASSERT_EQ(f.conditions_size(), c.and_count);
    EXPECT_EQ(f.or_conditions_size(), c.or_count);
    // ApplyFilter appends its condition, so the last one is the one to look at; in the unchanged
    // case it is still the original.
    EXPECT_EQ(f.conditions(f.conditions_size() - 1).field_name(), c.want_field);
    EXPECT_EQ(f.conditions(f.conditions_size() - 1).value(), c.want_value);
  }
}

TEST(PersonTypes, PeopleLimitAndFailures) {
  FakePeople fp;
  // Exactly at the cap is accepted; the 5001 below is the first size refused.
  fp.all.resize(5000);
  auto ok = People(Background(), fp.Fn(), {"customer"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 5000u);
  fp.all.resize(5001);
  auto too_many = People(Background(), fp.Fn(), {"customer"});
  EXPECT_EQ(too_many.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(too_many.status().message(),
            "O filtro por tipo de pessoa alcança mais de 5000 pessoas. Combine com outro filtro "
            "(período ou pessoa) para reduzir a consulta.");
  // The 5001 people are still stored, but the fake checks fail first, so the lookup error comes
  // back and not the cap's.
  fp.fail = absl::UnavailableError("sem banco");
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name("pessoaTipo");
  c->set_value("customer");
  auto st = ApplyFilter(Background(), fp.Fn(), &f, "pessoaId");
  // The source's Unavailable code is not passed on: People wraps it as Internal and keeps only its
  // message.
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao buscar pessoas por tipo: sem banco");
  EXPECT_EQ(f.conditions_size(), 0) << "the type condition is gone";
}

TEST(PersonTypes, Labels) {
  ::Filter f;
  auto* c = f.add_conditions();
  c->set_field_name("pessoaTipo");
  // Four pieces: customer becomes Cliente, VIP loses its quotes, the blank one is dropped, and
  // Customer stays because its capital misses the built-in code.
  c->set_value("customer,'VIP', ,Customer");
  auto* o = f.add_or_conditions();
  o->set_field_name("pessoaTipo");
  o->set_value("vendor");
  Labels(&f);
  EXPECT_EQ(f.conditions(0).value(), "Cliente, VIP, Customer");
  EXPECT_EQ(f.or_conditions(0).value(), "Fornecedor");
}

}  // namespace
}  // namespace dv::person
