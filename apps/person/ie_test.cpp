/*
 * Checks the normalisation and lookup of state registrations through tables of persons written as
 * JSON. A NormalizeIes row holds an input and the expected person, and whole messages are
 * compared, so a field changed by mistake fails the row as well. A ResolveIE row asks one person
 * about several states. Rows exist for both a CNPJ and a CPF holder, because the code under test
 * takes different paths for the two.
 */
#include "apps/person/ie.h"

#include <gtest/gtest.h>

#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/message_differencer.h"

namespace dv::person {
namespace {

// The first must pass the CNPJ check and the second must not, or the company and CPF rows would
// exercise the wrong path.
constexpr char kCnpj[] = "11222333000181";
constexpr char kCpf[] = "52998224725";

::person::Person FromJson(const std::string& text) {
  ::person::Person p;
  // EXPECT is used because the ASSERT macros of gtest do not compile in a function that returns a
  // value; the text is printed to show which row is malformed.
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &p).ok()) << text;
  return p;
}

std::string ToJson(const ::person::Person& p) {
  std::string out;
  google::protobuf::util::JsonPrintOptions o;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(p, &out, o).ok());
  return out;
}

// rest holds further JSON members without braces or a leading comma; when it is empty, the comma
// is left out too and the object has cpfCnpj alone.
std::string With(const char* doc, const std::string& rest) {
  return std::string(R"({"cpfCnpj":")") + doc + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

TEST(NormalizeIes, Table) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"keys normalised, bad keys and empty values dropped (company)",
       With(kCnpj, R"("ies":{"sp":" 123.456 ","XX":"9","rj":""})"),
       With(kCnpj, R"("ident":"123456","ies":{"SP":"123456"})")},
      {"same for a CPF: identity untouched",
       With(kCpf, R"("ident":"abc","ies":{"sp":" 123.456 ","XX":"9","rj":""})"),
       With(kCpf, R"("ident":"abc","ies":{"SP":"123456"})")},
      {"spelled-out and spaced keys are no states",
       With(kCpf, R"("ies":{"s p":"1","São Paulo":"2"})"), With(kCpf, "")},
      {"company: exemption in lower case", With(kCnpj, R"("ies":{"SP":" isento "})"),
       With(kCnpj, R"("ident":"ISENTO","identFree":true)")},
      {"CPF: exemption dropped, flags untouched",
       With(kCpf, R"("ident":"x","ies":{"SP":"isento"})"), With(kCpf, R"("ident":"x")")},
      {"exempt company keeps its map",
       With(kCnpj, R"("ident":"77","identFree":true,"ies":{"MG":"555"})"),
       With(kCnpj, R"("ident":"ISENTO","identFree":true,"ies":{"MG":"555"})")},
      {"legacy ident moves to the main address's state",
       With(kCnpj, R"("ident":"1234","address":[{"state":"sp"}])"),
       With(kCnpj, R"("ident":"1234","address":[{"state":"sp"}],"ies":{"SP":"1234"})")},
      {"legacy ident without digits", With(kCnpj, R"("ident":"abc","address":[{"state":"RJ"}])"),
       With(kCnpj, R"("address":[{"state":"RJ"}],"ies":{"RJ":""})")},
      {"smallest state wins the ident",
       With(kCnpj, R"("identFree":false,"ies":{"SP":"111","BA":"222"})"),
       With(kCnpj, R"("ident":"222","ies":{"SP":"111","BA":"222"})")},
      {"first address of a state wins",
       With(kCnpj,
            R"("address":[{"state":"SP","stateIdent":"1"},{"state":"SP","stateIdent":"2"}])"),
       With(
           kCnpj,
           R"("ident":"1","address":[{"state":"SP","stateIdent":"1"},{"state":"SP","stateIdent":"2"}],"ies":{"SP":"1"})")},
      {"a map entry wins over an address",
       With(kCnpj, R"("ies":{"SP":"9"},"address":[{"state":"SP","stateIdent":"1"}])"),
       With(kCnpj, R"("ident":"9","address":[{"state":"SP","stateIdent":"1"}],"ies":{"SP":"9"})")},
  };
  for (const auto& c : cases) {
    auto p = FromJson(c.in);
    NormalizeIes(&p);
    auto want = FromJson(c.out);
    // Comparing messages instead of their JSON keeps the unordered map from affecting the outcome;
    // the JSON is only printed for a failed row.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(p, want))
        << c.name << "\n got " << ToJson(p) << "\nwant " << ToJson(want);
  }
  // Passes by returning: a null person must not be dereferenced.
  NormalizeIes(nullptr);
}

TEST(ResolveIE, Table) {
  struct Case {
    const char* name;
    std::string person;
    // An empty state asks for the registration without naming a state.
    std::vector<std::pair<std::string, std::string>> asks;  // uf → answer
  } cases[] = {
      {"one entry answers every state",
       With(kCpf, R"("ies":{"SP":"111"})"),
       {{"SP", "111"}, {"sp", "111"}, {"MG", "111"}, {"", "111"}}},
      {"two entries: only their states",
       With(kCpf, R"("ies":{"SP":"111","RJ":"222"})"),
       {{"MG", ""}, {"rj", "222"}, {"", ""}}},
      {"company from its address",
       With(kCnpj, R"("address":[{"state":"rj","stateIdent":"77"}])"),
       {{"RJ", "77"}, {"", "77"}, {"SP", ""}}},
      {"CPF never from its address",
       With(kCpf, R"("address":[{"state":"rj","stateIdent":"77"}])"),
       {{"RJ", ""}, {"", ""}}},
      {"exempt company",
       With(kCnpj, R"("identFree":true,"ies":{"MG":"555"})"),
       {{"MG", "ISENTO"}, {"SP", "ISENTO"}}},
      {"company's legacy ident", With(kCnpj, R"("ident":"12.3")"), {{"SP", "12.3"}}},
  };
  for (const auto& c : cases) {
    auto p = FromJson(c.person);
    for (const auto& [uf, want] : c.asks) EXPECT_EQ(ResolveIE(&p, uf), want) << c.name << " " << uf;
  }
  EXPECT_EQ(ResolveIE(nullptr, "SP"), "");
}

TEST(NormalizeIeValue, Table) {
  EXPECT_EQ(NormalizeIeValue(" isento "), "ISENTO");
  EXPECT_EQ(NormalizeIeValue("12.345-6/7"), "1234567");
  // Text without digits gives "", which NormalizeIes treats as no registration when it reads the
  // map.
  EXPECT_EQ(NormalizeIeValue("abc"), "");
}

}  // namespace
}  // namespace dv::person
