// The catalogues the lab stages and the production tickets read: the
// company's follow-up stages, its printers and its product categories. A
// catalogue the service is not given is a null object that refuses with a
// business-rule failure (failed precondition), never a null pointer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"
#include "base/context.h"

namespace dv::pedido {

inline constexpr char kSemCatalogoDeEtapas[] =
    "o catálogo de etapas não está ligado ao serviço de vendas neste caixa";
inline constexpr char kEtapasSoLeitura[] =
    "as etapas de acompanhamento vêm da nuvem: este caixa não cria nem altera etapas";
inline constexpr char kSemImpressoras[] =
    "o cadastro de impressoras não está ligado ao serviço de vendas neste caixa";
inline constexpr char kSemCategorias[] =
    "o cadastro de categorias não está ligado ao serviço de vendas neste caixa";

// The follow-up stage catalogue.
class EtapasClient {
 public:
  virtual ~EtapasClient() = default;
  // The stages of a type, in the catalogue's order.
  virtual absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(
      const Context& ctx, std::string_view tipo) = 0;
  // The stage of an id, NotFound when the catalogue has none; by default
  // looked up among the stages of the three pipeline types.
  virtual absl::StatusOr<::acompanhamento::Acompanhamento> Get(const Context& ctx,
                                                               const std::string& id);
  // A catalogue kept elsewhere (the terminal's, synced from the cloud)
  // refuses both with a business-rule failure.
  virtual absl::StatusOr<::acompanhamento::Acompanhamento> Create(
      const Context&, const ::acompanhamento::Acompanhamento&) {
    return absl::FailedPreconditionError(kEtapasSoLeitura);
  }
  virtual absl::StatusOr<::acompanhamento::Acompanhamento> Update(
      const Context&, const std::string&, const ::acompanhamento::Acompanhamento&) {
    return absl::FailedPreconditionError(kEtapasSoLeitura);
  }
};

// No catalogue: no stage is found and none can be made, so an order that
// would enter one is saved without it.
class SemEtapasClient : public EtapasClient {
 public:
  absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(const Context&,
                                                                     std::string_view) override {
    return std::vector<::acompanhamento::Acompanhamento>();
  }
  absl::StatusOr<::acompanhamento::Acompanhamento> Create(
      const Context&, const ::acompanhamento::Acompanhamento&) override {
    return absl::FailedPreconditionError(kSemCatalogoDeEtapas);
  }
};

// The printers, in the catalogue's order.
class ImpressorasClient {
 public:
  virtual ~ImpressorasClient() = default;
  virtual absl::StatusOr<std::vector<::impressora::Impressora>> List(const Context& ctx) = 0;
};

class SemImpressorasClient : public ImpressorasClient {
 public:
  absl::StatusOr<std::vector<::impressora::Impressora>> List(const Context&) override {
    return absl::FailedPreconditionError(kSemImpressoras);
  }
};

// Product categories by id.
class CategoriasClient {
 public:
  virtual ~CategoriasClient() = default;
  virtual absl::StatusOr<std::vector<::Categoria>> List(const Context& ctx,
                                                        const std::vector<std::string>& ids) = 0;
};

class SemCategoriasClient : public CategoriasClient {
 public:
  absl::StatusOr<std::vector<::Categoria>> List(const Context&,
                                                const std::vector<std::string>&) override {
    return absl::FailedPreconditionError(kSemCategorias);
  }
};

}  // namespace dv::pedido
