// One unary gRPC call of a method by its full name, to a server on loopback,
// with the metadata a test gives it: what the tests of sync-only operations
// send where no HTTP route leads. Links gRPC::grpc++.
#pragma once

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "google/protobuf/message.h"

namespace dv::testing {

struct RespostaGrpc {
  grpc::Status status;
  std::string corpo;  // the answer's bytes, when status is OK

  // The answer read as M (false when it does not parse).
  template <typename M>
  bool Le(M* m) const {
    return status.ok() && m->ParseFromString(corpo);
  }
};

inline RespostaGrpc ChamaGrpc(int porta, const std::string& metodo,
                              const google::protobuf::Message& pedido,
                              const std::vector<std::pair<std::string, std::string>>& metadados) {
  grpc::GenericStub stub(grpc::CreateChannel("127.0.0.1:" + std::to_string(porta),
                                             grpc::InsecureChannelCredentials()));
  grpc::CompletionQueue fila;
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
  for (const auto& [k, v] : metadados) ctx.AddMetadata(k, v);
  grpc::Slice bytes(pedido.SerializeAsString());
  grpc::ByteBuffer ida(&bytes, 1), volta;
  auto chamada = stub.PrepareUnaryCall(&ctx, metodo, ida, &fila);
  chamada->StartCall();
  RespostaGrpc out;
  chamada->Finish(&volta, &out.status, reinterpret_cast<void*>(1));
  void* tag = nullptr;
  bool ok = false;
  if (!fila.Next(&tag, &ok)) out.status = grpc::Status(grpc::StatusCode::UNKNOWN, "sem resposta");
  fila.Shutdown();
  while (fila.Next(&tag, &ok)) {
  }
  if (out.status.ok()) {
    std::vector<grpc::Slice> partes;
    if (volta.Dump(&partes).ok()) {
      for (const auto& p : partes)
        out.corpo.append(reinterpret_cast<const char*>(p.begin()), p.size());
    }
  }
  return out;
}

}  // namespace dv::testing
