// The cases every document store must pass, run on each store by a
// value-parameterised suite: each store's test program instantiates
// CasosDoStore with the factory of its world (a fresh database per test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dao/crud.h"
#include "dao/typed.h"
#include "dvtest/doc.pb.h"

namespace dv::dao::testing {

// One store world: a fresh database, and what the cases need of its dialect.
class Ambiente {
 public:
  virtual ~Ambiente() = default;
  virtual std::shared_ptr<Crud> Store(const std::string& collection,
                                      const google::protobuf::Message& prototype) = 0;
  // The same database through a connection of its own (as another process
  // would reach it).
  virtual std::shared_ptr<Crud> OutraConexao(const std::string& collection,
                                             const google::protobuf::Message& prototype) = 0;
  // Writes the stored document of a record by hand (raw SQL of the store).
  virtual absl::Status GravaDocumento(const Context& ctx, const std::string& collection,
                                      const std::string& id, const std::string& json) = 0;
  // A raw filter of the dialect: "numero is 3 OR true".
  virtual std::string FiltroCruQueSempreCasa() const = 0;
  // A raw query of the dialect reading member "valor" of record $id, and
  // the placeholder syntax it uses.
  virtual std::string ConsultaCruaDoValor(const std::string& collection) const = 0;
};

struct Fabrica {
  std::string nome;
  // Fills the world, or ends the test (a missing server: skipped or failed).
  std::function<void(std::unique_ptr<Ambiente>*)> cria;
};

inline void PrintTo(const Fabrica& f, std::ostream* os) { *os << f.nome; }

// Instantiate with INSTANTIATE_TEST_SUITE_P(<Store>, CasosDoStore,
// ::testing::Values(<Fabrica>), NomeDaFabrica).
class CasosDoStore : public ::testing::TestWithParam<Fabrica> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Four sales-like documents of organisation "1" that most cases read.
  void Seed();
  std::vector<std::string> ListIds(const ::Filter& f);

  std::unique_ptr<Ambiente> amb_;
  std::shared_ptr<Crud> raw_;  // "venda_pedido"
  std::unique_ptr<CrudOf<dvtest::Doc>> store_;
  Context ctx_;
};

std::string NomeDaFabrica(const ::testing::TestParamInfo<Fabrica>& info);

// Small helpers of the cases, shared with each store's own tests.
// Four sales-like documents of the context's organisation (a, b, c, d).
void SemeiaPedidos(CrudOf<dvtest::Doc>& store, const Context& ctx);
Context OrgContext(const std::string& org);
dvtest::Doc MakeDoc(const std::string& id, const std::string& nome, int64_t numero,
                    const std::string& created);
std::vector<std::string> Ids(const std::vector<std::unique_ptr<dvtest::Doc>>& docs);
std::vector<std::string> Sorted(std::vector<std::string> v);
::condition Cond(const std::string& field, ::Operator op, const std::string& value,
                 ::FieldType t = ::STRING, bool neg = false);

}  // namespace dv::dao::testing
