// What the host gives the note instances beyond their registries: the road
// to the authority's neighbours (the bus, the product line's stock, the
// people registry, the AI line, the health-check records of the
// availability flags, the shared cache of the rejection counts, the
// releases of notes above the maximum value), and the host's method table
// through which the notes reach services other lines mount.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "api/method_table.h"
#include "apps/dfe/nfe/ligacao.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The host's method table, known once the line that holds it registers:
// calls through it run in process, in the caller's context (its transaction
// included).
class MetodosDasNotas {
 public:
  void Define(const api::MethodTable* t) { tabela_.store(t); }
  bool Tem(std::string_view metodo) const {
    const api::MethodTable* t = tabela_.load();
    return t != nullptr && t->Find(metodo) != nullptr;
  }
  template <class Resp>
  absl::StatusOr<Resp> Chama(const Context& ctx, std::string_view metodo,
                             const google::protobuf::Message& req) const {
    const api::MethodTable* t = tabela_.load();
    const api::MethodTable::Method* m = t == nullptr ? nullptr : t->Find(metodo);
    if (m == nullptr) {
      return absl::FailedPreconditionError(
          absl::StrCat("serviço ", std::string(metodo), " não montado no host"));
    }
    Context chamada = ctx;
    auto r = m->handler(chamada, req);
    if (!r.ok()) return r.status();
    return static_cast<const Resp&>(**r);
  }

 private:
  std::atomic<const api::MethodTable*> tabela_{nullptr};
};

// The notes' recipients through the people registry's own import, merged by
// CPF/CNPJ.
std::function<absl::Status(const Context&, std::vector<::person::Person>)> ImportaPessoasPeloHost(
    std::shared_ptr<const MetodosDasNotas> t);

// The road's neighbours on the host, once per line: the health-check records
// and the people registry reached through `t`, the product line at each
// call, the AI line, the cache, the approval store and catalogue.
nfe::ClientesDaEmissao ClientesDaEmissaoNoHost(Ambiente& a,
                                               std::shared_ptr<const MetodosDasNotas> t);

// The clients of a note instance: the registries of ClientesDasNotas and
// the road's neighbours.
absl::StatusOr<nfe::ClientesDaNota> ClientesDaNotaNoHost(Ambiente& a,
                                                         const nfe::ClientesDaEmissao& emissao);

}  // namespace dv::cloudhost
