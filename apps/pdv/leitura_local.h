// The one read path of every synced registry on the terminal: a read-only
// store over one master-data kind, under the generic CRUD server. Reads go
// through the sync engine's cache (by field values, by the screen's filter);
// writes are refused — registries change only in the cloud.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/sync/device/master_data.h"
#include "base/context.h"
#include "dao/crud.h"
#include "filter/filter.pb.h"

namespace dv::pdv {

inline constexpr std::string_view kCadastroIlegivel = "cadastro local ilegível: ";

// Texts a read view words its failures with.
struct FalhasDaLeitura {
  std::string get;   // "falha ao ler a pessoa no banco local: "
  std::string list;  // "falha ao consultar pessoas no banco local: "
};

// Asks the view's next List to read the kind by one field's values (by ids
// when field is "id"), without page limit and in the store's order, instead
// of by the screen's filter. A list rule sets it in its context; prefixo,
// when given, words a failed read instead of the view's list prefix.
Context ComLeituraPorCampo(const Context& ctx, std::string field, std::vector<std::string> values,
                           std::string prefixo = "");

// The screen's filter: a copy of the caller's (or an empty one), without the
// free text, with limit 50 when below 1.
::Filter FiltroDaTela(const ::Filter* caller);

// The condition "some element of list_field has member equal to one of the
// values", ignoring letter case. Field names must be plain paths.
absl::StatusOr<std::string> CondicaoDeListaSemCaixa(std::string_view list_field,
                                                    std::string_view member,
                                                    const std::vector<std::string>& values);

// Runs on the records a List read, before the server answers them: it may
// complete them from other registries or leave some out (the context carries
// what the list rule asked for). Its failure fails the List.
using DepoisDaLeitura = std::function<absl::Status(const Context& ctx, dao::Records& records)>;

// The read-only store of one kind, decoding each document into record.
std::shared_ptr<dao::Crud> NovaLeituraLocal(std::shared_ptr<sync::MasterDataSync> cadastros,
                                            std::string kind,
                                            const google::protobuf::Message& record,
                                            FalhasDaLeitura falhas,
                                            DepoisDaLeitura depois = nullptr);

}  // namespace dv::pdv
