// Client of the file manager (filemanager.FileService): one operation per
// RPC, in the service's order, each one unary call over the shared internal
// connection. Errors come back as the channel gave them (code, message and
// details); nothing is retried and a failed call returns no reply.
#pragma once

#include <memory>

#include "absl/status/statusor.h"
#include "apps/filemanager/filemanager.pb.h"
#include "base/context.h"

namespace grpc {
class Channel;
class ChannelInterface;
}  // namespace grpc

namespace dv::grpcutil {
struct ConexaoInterna;
}  // namespace dv::grpcutil

// X(operation, request, response) for every RPC, in the service's order.
#define DV_FILEMANAGER_OPERACOES(X)                                               \
  X(Create, CreateRequest, CreateResponse)                                        \
  X(Update, UpdateRequest, UpdateResponse)                                        \
  X(Delete, DeleteRequest, DeleteResponse)                                        \
  X(Get, GetRequest, GetResponse)                                                 \
  X(List, ListRequest, ListResponse)                                              \
  X(BatchSave, BatchSaveRequest, BatchSaveResponse)                               \
  X(GetSignedUrl, GetSignedUrlRequest, GetSignedUrlResponse)                      \
  X(DownloadFile, DownloadFileRequest, DownloadFileResponse)                      \
  X(ListExternalMediaProviders, ListExternalMediaProvidersRequest,                \
    ListExternalMediaProvidersResponse)                                           \
  X(SearchExternalMedia, SearchExternalMediaRequest, SearchExternalMediaResponse) \
  X(ImportExternalMedia, ImportExternalMediaRequest, ImportExternalMediaResponse) \
  X(GetStorageUsage, GetStorageUsageRequest, GetStorageUsageResponse)

namespace dv::filemanager {

// Safe for concurrent calls: implementations hold nothing but the channel.
class FileServiceClient {
 public:
  virtual ~FileServiceClient() = default;
#define DV_FILEMANAGER_DECLARA(Op, Req, Resp)                        \
  virtual absl::StatusOr<::filemanager::Resp> Op(const Context& ctx, \
                                                 const ::filemanager::Req& req) const = 0;
  DV_FILEMANAGER_OPERACOES(DV_FILEMANAGER_DECLARA)
#undef DV_FILEMANAGER_DECLARA
};

// Stubs over a channel. Each call carries the context's outgoing metadata
// and deadline.
std::unique_ptr<FileServiceClient> NewFileServiceClient(
    std::shared_ptr<grpc::ChannelInterface> channel);

// The client over the shared internal connection (GetGrpcClient2: in
// process over em_processo, the API server transport's channel, or to
// api.grpc.host when set).
std::unique_ptr<FileServiceClient> NovoClienteArquivos(const grpcutil::ConexaoInterna& conexao,
                                                       std::shared_ptr<grpc::Channel> em_processo);

}  // namespace dv::filemanager
