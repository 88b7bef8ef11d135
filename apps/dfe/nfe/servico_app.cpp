// The note service on the API server: the CRUD operations, the sub-record
// operations and the schema's default answer for everything else, with the
// service's routes on the gateway.
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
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
#define DV_NFE_OP(Op, Req, Resp)                                                        \
  if (auto st = table.Handle<::nfe::Req, ::nfe::Resp>(                                  \
          nome(#Op), [this](Context& ctx, const ::nfe::Req& r) { return Op(ctx, r); }); \
      !st.ok())                                                                         \
    return st;
  DV_NFE_OP(AddPagamentos, AddPagamentoRequest, AddPagamentoResponse)
  DV_NFE_OP(UpdatePagamento, UpdatePagamentoRequest, UpdatePagamentoResponse)
  DV_NFE_OP(DeletePagamento, DeletePagamentoRequest, DeletePagamentoResponse)
  DV_NFE_OP(AddReferencia, AddReferenciaRequest, AddReferenciaResponse)
  DV_NFE_OP(UpdateReferencia, UpdateReferenciaRequest, UpdateReferenciaResponse)
  DV_NFE_OP(DeleteReferencia, DeleteReferenciaRequest, DeleteReferenciaResponse)
  DV_NFE_OP(AddDuplicata, AddDuplicataRequest, AddDuplicataResponse)
  DV_NFE_OP(UpdateDuplicata, UpdateDuplicataRequest, UpdateDuplicataResponse)
  DV_NFE_OP(DeleteDuplicata, DeleteDuplicataRequest, DeleteDuplicataResponse)
  DV_NFE_OP(AddVolume, AddVolumeRequest, AddVolumeResponse)
  DV_NFE_OP(UpdateVolume, UpdateVolumeRequest, UpdateVolumeResponse)
  DV_NFE_OP(DeleteVolume, DeleteVolumeRequest, DeleteVolumeResponse)
  DV_NFE_OP(AddProduto, AddProdutoRequest, AddProdutoResponse)
  DV_NFE_OP(UpdateProduto, UpdateProdutoRequest, UpdateProdutoResponse)
  DV_NFE_OP(DeleteProduto, DeleteProdutoRequest, DeleteProdutoResponse)
  DV_NFE_OP(CorrecaoMovimentacao, CorrecaoMovimentacaoRequest, CorrecaoMovimentacaoResponse)
  DV_NFE_OP(AlteracaoConjuntaItens, AlteracaoConjuntaItensRequest, AlteracaoConjuntaItensResponse)
  DV_NFE_OP(Duplica, DuplicaRequest, DuplicaResponse)
  DV_NFE_OP(GerarNFeReimpressao, GerarNFeReimpressaoRequest, GerarNFeReimpressaoResponse)
  DV_NFE_OP(GerarDevolucaoNfe, GerarDevolucaoNfeRequest, GerarDevolucaoNfeResponse)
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
