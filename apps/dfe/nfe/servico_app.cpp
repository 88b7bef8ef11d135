// The note service on the API server: the CRUD operations, the sub-record
// operations and the schema's default answer for everything else, with the
// service's routes on the gateway.
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "apps/dfe/nfe/service.h"

namespace dv::nfe {

absl::Status Service::Register(api::MethodTable& table, api::Mux& mux) {
  const std::string svc = server_.generic().service();
  auto nome = [&svc](std::string_view op) { return "/" + svc + "/" + std::string(op); };
  if (auto st = server_.generic().Register(table); !st.ok()) return st;
  if (terminal_) {
    // Edits of a stored note go through the sub-record operations only.
    auto st = table.Handle<::nfe::UpdateNfeRequest, ::nfe::UpdateNfeResponse>(
        nome("Update"),
        [](Context&, const ::nfe::UpdateNfeRequest&) -> absl::StatusOr<::nfe::UpdateNfeResponse> {
          return absl::FailedPreconditionError("Atualização não implementada para este registro");
        });
    if (!st.ok()) return st;
  }
#define DV_NFE_OP(Op) \
  if (auto st = api::HandleMember(table, nome(#Op), this, &Service::Op); !st.ok()) return st;
  DV_NFE_OP(AddPagamentos)
  DV_NFE_OP(UpdatePagamento)
  DV_NFE_OP(DeletePagamento)
  DV_NFE_OP(AddReferencia)
  DV_NFE_OP(UpdateReferencia)
  DV_NFE_OP(DeleteReferencia)
  DV_NFE_OP(AddDuplicata)
  DV_NFE_OP(UpdateDuplicata)
  DV_NFE_OP(DeleteDuplicata)
  DV_NFE_OP(AddVolume)
  DV_NFE_OP(UpdateVolume)
  DV_NFE_OP(DeleteVolume)
  DV_NFE_OP(AddProduto)
  DV_NFE_OP(UpdateProduto)
  DV_NFE_OP(DeleteProduto)
  DV_NFE_OP(CorrecaoMovimentacao)
  DV_NFE_OP(AlteracaoConjuntaItens)
  DV_NFE_OP(Duplica)
  DV_NFE_OP(GerarNFeReimpressao)
  DV_NFE_OP(GerarDevolucaoNfe)
#undef DV_NFE_OP
  if (auto st = api::RegisterUnimplemented(table, svc); !st.ok()) return st;
  return mux.RegisterService(table, svc);
}

namespace {

class NotaServices : public app::Services {
 public:
  NotaServices(std::string name, std::shared_ptr<Service> svc)
      : name_(std::move(name)), svc_(std::move(svc)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = name_;
    a.Grpc.Server = [svc = svc_](api::MethodTable& table, api::Mux& mux) {
      return svc->Register(table, mux);
    };
    return a;
  }

 private:
  std::string name_;
  std::shared_ptr<Service> svc_;
};

}  // namespace

std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<Service> svc) {
  return std::make_unique<NotaServices>(std::move(name), std::move(svc));
}

}  // namespace dv::nfe
