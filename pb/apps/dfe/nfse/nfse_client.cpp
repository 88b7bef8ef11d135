/*
 * Turns each NFS-e operation into one blocking gRPC call, or into a fixed refusal where no service
 * can be had. Both client classes get their methods by expanding the header's operation list, so
 * an operation added there appears in both. NovoClienteNfse chooses between them and falls back to
 * the refusing one, so its result is never null.
 */
#include "pb/apps/dfe/nfse/nfse_client.h"

#include "api/grpc/internal_clients.h"
#include "apps/dfe/nfse/nfse.grpc.pb.h"
#include "base/log.h"

namespace dv::nfse {
namespace {

class GrpcNfseClient final : public NfseServiceClient {
 public:
  explicit GrpcNfseClient(std::unique_ptr<::nfse::NfseService::StubInterface> stub)
      : stub_(std::move(stub)) {}

// Each call makes its own client context, because gRPC allows one context to serve only one call.
// On failure the response is dropped and only the status goes back.
#define DV_NFSE_CHAMA(Op, Req, Resp)                                                           \
  absl::StatusOr<::nfse::Resp> Op(const Context& ctx, const ::nfse::Req& req) const override { \
    auto call = grpcutil::NewClientContext(ctx);                                               \
    ::nfse::Resp resp;                                                                         \
    grpc::Status st = stub_->Op(call.get(), req, &resp);                                       \
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);                                         \
    return resp;                                                                               \
  }
  DV_NFSE_OPERACOES(DV_NFSE_CHAMA)
#undef DV_NFSE_CHAMA

 private:
  std::unique_ptr<::nfse::NfseService::StubInterface> stub_;
};

class Indisponivel final : public NfseServiceClient {
 public:
#define DV_NFSE_RECUSA(Op, Req, Resp)                                                  \
  absl::StatusOr<::nfse::Resp> Op(const Context&, const ::nfse::Req&) const override { \
    return absl::FailedPreconditionError(std::string(kNfseIndisponivel));              \
  }
  DV_NFSE_OPERACOES(DV_NFSE_RECUSA)
#undef DV_NFSE_RECUSA
};

absl::StatusOr<std::unique_ptr<NfseServiceClient>> ClienteDaConexaoInterna(
    const grpcutil::ConexaoInterna& conexao, std::shared_ptr<grpc::Channel> em_processo) {
  std::unique_ptr<::nfse::NfseService::Stub> stub =
      grpcutil::GetGrpcClient2<::nfse::NfseService>(conexao, std::move(em_processo));
  // A null stub becomes an error here, so NovoClienteNfse can log it as the cause.
  if (!stub) return absl::UnavailableError("conexão interna indisponível");
  return std::unique_ptr<NfseServiceClient>(new GrpcNfseClient(std::move(stub)));
}

}  // namespace

std::unique_ptr<NfseServiceClient> NewNfseServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  return std::make_unique<GrpcNfseClient>(::nfse::NfseService::NewStub(std::move(channel)));
}

std::unique_ptr<NfseServiceClient> NfseIndisponivel() { return std::make_unique<Indisponivel>(); }

std::unique_ptr<NfseServiceClient> NovoClienteNfse(const grpcutil::ConexaoInterna& conexao,
                                                   std::shared_ptr<grpc::Channel> em_processo,
                                                   NfseClientMaker make) {
  // An empty maker tests false. When one is given, neither the connection nor em_processo is used.
  auto client = make ? make() : ClienteDaConexaoInterna(conexao, std::move(em_processo));
  if (client.ok() && *client) return std::move(*client);
  // A maker can succeed and still hand over a null pointer. Its status is then OK and gives no
  // cause to log, so one is made up.
  const absl::Status cause =
      client.ok() ? absl::UnavailableError("cliente vazio") : client.status();
  log::Error("Erro ao criar cliente gRPC NFSe: " + std::string(cause.message()), {log::Err(cause)});
  return NfseIndisponivel();
}

}  // namespace dv::nfse
