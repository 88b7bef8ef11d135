// A stand-in NFS-e service for the notes' tests: it refuses every
// operation but the three the sales documents call: the emission and the
// creation, which it records and answers with `resposta` (or `falha`), and
// the read of `resposta` by its id (NOT_FOUND for any other).
#pragma once

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "pb/apps/dfe/nfse/nfse_client.h"

namespace dv::pedido::testing {

// Every operation refused; the two the sales documents call are recorded.
class NfseRecusada : public nfse::NfseServiceClient {
 public:
#define DV_NFSE_RECUSA(Op, Req, Resp)                                                  \
  absl::StatusOr<::nfse::Resp> Op(const Context&, const ::nfse::Req&) const override { \
    return absl::UnimplementedError(#Op);                                              \
  }
  DV_NFSE_OPERACOES(DV_NFSE_RECUSA)
#undef DV_NFSE_RECUSA
};

class NfseFalsa : public NfseRecusada {
 public:
  mutable std::vector<::nfse::Nfse> criadas, emitidas;
  mutable std::vector<std::string> lidas;
  ::nfse::Nfse resposta;
  absl::Status falha;
  absl::StatusOr<::nfse::CreateNfseResponse> Create(
      const Context&, const ::nfse::CreateNfseRequest& req) const override {
    criadas.push_back(req.nfse());
    if (!falha.ok()) return falha;
    ::nfse::CreateNfseResponse out;
    *out.mutable_nfse() = resposta;
    return out;
  }
  absl::StatusOr<::nfse::GetNfseResponse> Get(const Context&,
                                              const ::nfse::GetNfseRequest& req) const override {
    lidas.push_back(req.id());
    if (req.id() != resposta.id()) return absl::NotFoundError("registro não encontrado");
    ::nfse::GetNfseResponse out;
    *out.mutable_nfse() = resposta;
    return out;
  }
  absl::StatusOr<::nfse::EmitirNfseResponse> EmitirNfse(
      const Context&, const ::nfse::EmitirNfseRequest& req) const override {
    emitidas.push_back(req.nfse());
    if (!falha.ok()) return falha;
    ::nfse::EmitirNfseResponse out;
    *out.mutable_nfse() = resposta;
    return out;
  }
};

}  // namespace dv::pedido::testing
