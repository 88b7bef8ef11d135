// Person types: the six built-in ones and the organisation's "PESSOA" tags.
// A person's types are its tags' values; these functions list the types, name
// a person's main type and turn the virtual filter field "pessoaTipo" into a
// condition on the record's person id.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/person/person.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"

namespace dv::person {

struct Tipo {
  std::string value;  // the code a person's tag carries
  std::string label;  // the name shown to users
  bool operator==(const Tipo&) const = default;
};

const std::vector<Tipo>& BuiltinTypes();

inline constexpr char kCampoPessoaTipo[] = "pessoaTipo";
inline constexpr char kSemTipo[] = "Sem tipo";
inline constexpr int kMaxPessoasPorTipo = 5000;

// One tag of type "PESSOA" as the tag registry gives it.
struct TagDePessoa {
  std::string name;
  bool is_default = false;
};

// Where the organisation's "PESSOA" tags come from: the active ones that
// match the filter. The tag registry wires itself in; without a source only
// the built-in types are listed.
class FonteDeTags {
 public:
  virtual ~FonteDeTags() = default;
  virtual absl::StatusOr<std::vector<TagDePessoa>> TagsDePessoa(const Context& ctx,
                                                                const ::Filter& f) = 0;
};

// The people list (the person service's List, local or remote).
using ListaPessoas = std::function<absl::StatusOr<::person::ListResponse>(
    const Context&, const ::person::ListRequest&)>;

absl::StatusOr<std::vector<Tipo>> List(const Context& ctx, FonteDeTags* tags);
std::string Main(const ::person::Person* p, const std::vector<Tipo>& tipos);
absl::StatusOr<std::vector<::person::Person>> People(const Context& ctx,
                                                     const ListaPessoas& pessoas,
                                                     const std::vector<std::string>& codes);
absl::Status ApplyFilter(const Context& ctx, const ListaPessoas& pessoas, ::Filter* f,
                         const std::string& person_id_field);
::Filter* Labels(::Filter* f);

}  // namespace dv::person
