// A stand-in of the cloud's NFS-e service on 127.0.0.1 (gRPC, plaintext),
// as the callers of its client rely on it: the notes of each organisation
// (the call's "org" metadata) kept apart; Create stores a note as typed
// (DIGITADA); EmitirNfse authorises a new note, or the stored one whose id
// alone it is given, with its number, access key, verification code, PDF
// address and authorisation XML; Get by id (NOT_FOUND for an id the
// organisation has not); List by competence period and situation. Every
// other operation answers UNIMPLEMENTED; a call without an organisation is
// refused.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/dfe/nfse/nfse.pb.h"

namespace grpc {
class Server;
}

namespace dv::testing {

class NfseSimulada {
 public:
  struct Chamada {
    std::string metodo;  // "EmitirNfse", "Get", ...
    std::string org;
  };

  NfseSimulada();
  ~NfseSimulada();

  // "127.0.0.1:<port>"
  std::string Endereco() const;
  std::vector<Chamada> chamadas() const;
  // The organisation's notes, in the order they were stored.
  std::vector<::nfse::Nfse> Notas(const std::string& org) const;
  // Every later emission fails with this gRPC status code and text.
  void RecusaEmissoes(int codigo, const std::string& texto);

  class Servico;

 private:
  friend class Servico;
  mutable std::mutex mu_;
  std::vector<Chamada> chamadas_;
  std::map<std::string, std::vector<::nfse::Nfse>> notas_;  // by organisation
  int emitidas_ = 0;
  int codigoDaRecusa_ = 0;
  std::string textoDaRecusa_;
  std::unique_ptr<Servico> servico_;
  std::unique_ptr<grpc::Server> servidor_;
  int porta_ = 0;
};

}  // namespace dv::testing
