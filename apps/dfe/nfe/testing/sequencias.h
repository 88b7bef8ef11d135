#pragma once

// Numbering sequences of the note service's tests.

#include <map>
#include <string>

#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::nfe::testing {

// Numbering sequences kept in memory, with the local store's GetNext.
class SequenciasEmMemoria : public sequencial::SequencialServiceClient {
 public:
  std::map<std::string, ::sequencial::Sequencial> registros;

  absl::StatusOr<::sequencial::CreateResponse> Create(
      const Context&, const ::sequencial::CreateRequest& r) override {
    registros[r.sequencial().id()] = r.sequencial();
    ::sequencial::CreateResponse out;
    *out.mutable_sequencial() = r.sequencial();
    return out;
  }
  absl::StatusOr<::sequencial::UpdateResponse> Update(
      const Context&, const ::sequencial::UpdateRequest& r) override {
    auto it = registros.find(r.id());
    if (it == registros.end()) return absl::NotFoundError("sequencial não encontrado");
    it->second.set_current_sequence(r.sequencial().current_sequence());
    return ::sequencial::UpdateResponse();
  }
  absl::StatusOr<::sequencial::DeleteResponse> Delete(const Context&,
                                                      const ::sequencial::DeleteRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context&,
                                                  const ::sequencial::ListRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context&,
                                                const ::sequencial::GetRequest& r) override {
    auto it = registros.find(r.id());
    if (it == registros.end()) return absl::NotFoundError("sequencial não encontrado");
    ::sequencial::GetResponse out;
    *out.mutable_sequencial() = it->second;
    return out;
  }
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context&, const ::sequencial::GetNextRequest& r) override {
    auto& s = registros[r.id()];
    s.set_id(r.id());
    s.set_current_sequence(s.current_sequence() + 1);
    ::sequencial::GetNextResponse out;
    out.set_number(s.current_sequence());
    return out;
  }
};

}  // namespace dv::nfe::testing
