// Client of the cloud's NFS-e service (nfse.NfseService): one operation per
// RPC, in the service's order. Errors come back as the channel gave them
// (code, message and details); nothing is retried.
//
// The terminal holds no NFS-e service: its slot is NfseIndisponivel(), which
// answers every operation with failed precondition
// "NFS-e não disponível no caixa".
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/nfse/nfse.pb.h"
#include "base/context.h"

namespace grpc {
class Channel;
class ChannelInterface;
}  // namespace grpc

namespace dv::grpcutil {
struct ConexaoInterna;
}  // namespace dv::grpcutil

// X(operation, request, response) for every RPC, in the service's order.
#define DV_NFSE_OPERACOES(X)                                                               \
  X(EmitirNfse, EmitirNfseRequest, EmitirNfseResponse)                                     \
  X(CancelarNfse, CancelarNfseRequest, CancelarNfseResponse)                               \
  X(SubstituirNfse, SubstituirNfseRequest, SubstituirNfseResponse)                         \
  X(ConsultarLote, ConsultarLoteRequest, ConsultarLoteResponse)                            \
  X(ConsultaNfse, ConsultaNfseRequest, ConsultaNfseResponse)                               \
  X(Create, CreateNfseRequest, CreateNfseResponse)                                         \
  X(Update, UpdateNfseRequest, UpdateNfseResponse)                                         \
  X(Delete, DeleteNfseRequest, DeleteNfseResponse)                                         \
  X(Clone, CloneNfseRequest, CloneNfseResponse)                                            \
  X(ImprimeDanfse, ImprimeDanfseRequest, ImprimeDanfseResponse)                            \
  X(EnviaXmlNfse, EnviaXmlNfseRequest, EnviaXmlNfseResponse)                               \
  X(List, ListNfseRequest, ListNfseResponse)                                               \
  X(Get, GetNfseRequest, GetNfseResponse)                                                  \
  X(AddServico, AddServicoRequest, AddServicoResponse)                                     \
  X(UpdateServico, UpdateServicoRequest, UpdateServicoResponse)                            \
  X(DeleteServico, DeleteServicoRequest, DeleteServicoResponse)                            \
  X(GetDownloadLinkXml, GetDownloadLinkXmlRequest, GetDownloadLinkXmlResponse)             \
  X(RegistraEventoDownload, RegistraEventoDownloadRequest, RegistraEventoDownloadResponse) \
  X(AbreLinkDownload, AbreLinkDownloadRequest, AbreLinkDownloadResponse)                   \
  X(GetCidadesSuportadas, GetCidadesSuportadasRequest, GetCidadesSuportadasResponse)       \
  X(Report, ReportRequest, ReportResponse)                                                 \
  X(DownloadXmlCompetencia, DownloadXmlCompetenciaRequest, DownloadXmlCompetenciaResponse) \
  X(EnviaXmlCompetencia, EnviaXmlCompetenciaRequest, EnviaXmlCompetenciaResponse)          \
  X(ImportaXml, ImportaXmlRequest, ImportaXmlResponse)                                     \
  X(ExplainRejection, ExplainRejectionRequest, ExplainRejectionResponse)

namespace dv::nfse {

inline constexpr std::string_view kNfseIndisponivel = "NFS-e não disponível no caixa";

// Safe for concurrent calls: implementations hold no mutable state.
class NfseServiceClient {
 public:
  virtual ~NfseServiceClient() = default;
#define DV_NFSE_DECLARA(Op, Req, Resp) \
  virtual absl::StatusOr<::nfse::Resp> Op(const Context& ctx, const ::nfse::Req& req) const = 0;
  DV_NFSE_OPERACOES(DV_NFSE_DECLARA)
#undef DV_NFSE_DECLARA
};

// grpc++ stubs over a channel (shared, not owned by the caller alone). Each
// call carries the context's outgoing metadata and deadline.
std::unique_ptr<NfseServiceClient> NewNfseServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The null object of a holder without an NFS-e service.
std::unique_ptr<NfseServiceClient> NfseIndisponivel();

// Makes a client, or fails with the reason.
using NfseClientMaker = std::function<absl::StatusOr<std::unique_ptr<NfseServiceClient>>()>;

// The client over the shared internal connection (GetGrpcClient2 over
// conexao, in process over em_processo, the API server transport's
// channel), or the one `make`
// gives. When it cannot be made the failure is logged at error level as
// "Erro ao criar cliente gRPC NFSe: <cause>" and the null object is
// returned: the process goes on without NFS-e.
std::unique_ptr<NfseServiceClient> NovoClienteNfse(const grpcutil::ConexaoInterna& conexao,
                                                   std::shared_ptr<grpc::Channel> em_processo,
                                                   NfseClientMaker make = {});

}  // namespace dv::nfse
