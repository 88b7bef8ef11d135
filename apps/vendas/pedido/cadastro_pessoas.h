// The people registry as the document rules read it: one person by id (the
// active-person check, the seller's registered data). A terminal without the
// registry holds the null object, whose absence the rules test and skip.
#pragma once

#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/person/person.pb.h"
#include "base/context.h"

namespace dv::pedido {

class CadastroDePessoas {
 public:
  virtual ~CadastroDePessoas() = default;
  virtual bool Disponivel() const { return true; }
  // The person, or NotFound.
  virtual absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) = 0;
};

class SemCadastroDePessoas : public CadastroDePessoas {
 public:
  bool Disponivel() const override { return false; }
  absl::StatusOr<::person::Person> Get(const Context&, const std::string&) override {
    return absl::FailedPreconditionError("o cadastro de pessoas não está disponível no caixa");
  }
};

}  // namespace dv::pedido
