/*
 * Turns each file-manager operation into one blocking gRPC call. DV_FILEMANAGER_OPERACOES expands
 * into the overrides of GrpcFileClient, so an entry added to that list gives both the interface
 * and this client the method. The two factories differ in where the stub comes from: a channel the
 * caller gives, or the internal connection.
 */
#include "pb/apps/filemanager/filemanager_client.h"

#include "api/grpc/internal_clients.h"
#include "apps/filemanager/filemanager.grpc.pb.h"

namespace dv::filemanager {
namespace {

class GrpcFileClient final : public FileServiceClient {
 public:
  explicit GrpcFileClient(std::unique_ptr<::filemanager::FileService::StubInterface> stub)
      : stub_(std::move(stub)) {}

// Op is also the name of the stub's method, so an entry must match its RPC exactly. The client
// context is made anew inside the call because gRPC does not allow one to serve two calls.
#define DV_FILEMANAGER_CHAMA(Op, Req, Resp)                                                 \
  absl::StatusOr<::filemanager::Resp> Op(const Context& ctx, const ::filemanager::Req& req) \
      const override {                                                                      \
    auto call = grpcutil::NewClientContext(ctx);                                            \
    ::filemanager::Resp resp;                                                               \
    grpc::Status st = stub_->Op(call.get(), req, &resp);                                    \
    if (!st.ok()) return grpcutil::FromGrpcStatus(st);                                      \
    return resp;                                                                            \
  }
  DV_FILEMANAGER_OPERACOES(DV_FILEMANAGER_CHAMA)
#undef DV_FILEMANAGER_CHAMA

 private:
  std::unique_ptr<::filemanager::FileService::StubInterface> stub_;
};

}  // namespace

std::unique_ptr<FileServiceClient> NewFileServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel) {
  // The stub keeps its own share of the channel, so the caller may drop theirs.
  return std::make_unique<GrpcFileClient>(::filemanager::FileService::NewStub(std::move(channel)));
}

std::unique_ptr<FileServiceClient> NovoClienteArquivos(const grpcutil::ConexaoInterna& conexao,
                                                       std::shared_ptr<grpc::Channel> em_processo) {
  return std::make_unique<GrpcFileClient>(
      grpcutil::GetGrpcClient2<::filemanager::FileService>(conexao, std::move(em_processo)));
}

}  // namespace dv::filemanager
