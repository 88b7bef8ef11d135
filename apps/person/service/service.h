// The person service of the cloud edition: the business layer over the
// person CRUD server — how an incoming person is cleaned, which rules it
// must meet, the duplicate checks against the stored people, the customer's
// available credit, the batch change of the seller, and the default filter
// catalogue of the person list (all the terminal serves of it).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/customfields/customfields.h"
#include "apps/person/person.pb.h"
#include "apps/person/service/filtros.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "pb/apps/person/person_server.h"
#include "validation/validation.h"

namespace dv::person {

inline constexpr int kLimiteDuplicados = 5;

class Service {
 public:
  // Installs its hooks on server: input parsing, validation with the
  // duplicate checks, and an update that copies the request's person over
  // the stored one. Custom-field values are checked against campos; none:
  // a person that brings values is refused.
  Service(PersonServer server, std::shared_ptr<const customfields::Definicoes> campos = nullptr);

  void InputParser(const Context& ctx, ::person::Person& p) const;
  absl::Status Validate(const Context& ctx, validation::Validation& v, const ::person::Person& p,
                        bool duplicados) const;
  absl::StatusOr<::person::BatchUpdateResponse> BatchUpdate(
      const Context& ctx, const ::person::BatchUpdateRequest& req) const;

  const PersonServer& server() const { return server_; }

 private:
  absl::Status Duplicados(const Context& ctx, validation::Validation& v,
                          const ::person::Person& p) const;
  absl::StatusOr<std::vector<::person::Person>> Procura(const Context& ctx,
                                                        const ::person::Person& p,
                                                        ::condition cond) const;

  PersonServer server_;
  std::shared_ptr<const customfields::Definicoes> campos_;
};

// Sets the available credit of a person tagged "customer"; null is left alone.
void CalculaCreditoDisponivel(::person::Person* p);

}  // namespace dv::person
