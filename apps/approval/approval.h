// The shared side of approvals ("liberações"): the catalogue of approval
// types the guarding services declare, the lookups of a record's current
// approval, and the approval-needed error a guarded operation answers.
//
// The lookups read the approval store their caller was given. The terminal
// has no approval service and gives none: there every lookup finds nothing,
// so an operation that needs a granted approval is refused with the
// approval-needed error and no pending one is ever found.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/approval/approval.pb.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::approval {

// What the deciding user sees of the guarded record.
struct Snapshot {
  std::string Label;
  std::string Route;
  nlohmann::json Scope = nlohmann::json::object();
  std::vector<::approval::ApprovalField> Fields;
  ::approval::ApprovalTable Table;
};

// One approval type of the catalogue.
struct Type {
  std::string Code;
  std::string Name;
  std::string PermissionCode;
  absl::Duration Validity = absl::ZeroDuration();
  std::function<absl::StatusOr<struct Snapshot>(const Context& ctx, const std::string& record_id)>
      Snapshot = nullptr;
  std::function<absl::Status(const Context& ctx, const ::approval::Approval& a)> OnChange = nullptr;
};

// The approval types the approval service reads: those it is built with
// and those each guarding service registers at start.
class Catalogo {
 public:
  explicit Catalogo(const std::vector<Type>& types = {});
  // The first entry of a code wins; a type without code or permission code
  // is logged and left out. Registrations run one at a time.
  void RegisterTypes(const std::vector<Type>& types);
  // The type of a code, or nullptr (valid while the catalogue lives:
  // entries are never changed or removed).
  const Type* Tipo(std::string_view code) const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Type, std::less<>> tipos_;
};

// The newest approval of type for record_id in the wanted state that has not
// expired, among the ten newest, in `store` (the approval service's store of
// Approval records); nullopt when none or without a store.
absl::StatusOr<std::optional<::approval::Approval>> Concedida(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    std::string_view record_id);
absl::StatusOr<std::optional<::approval::Approval>> Pendente(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    std::string_view record_id);
// Each record's newest granted approval that has not expired.
absl::StatusOr<std::map<std::string, ::approval::Approval>> Concedidas(
    const std::shared_ptr<dao::Crud>& store, const Context& ctx, std::string_view type,
    const std::vector<std::string>& record_ids);

// The number under key in the approval's scope; 0 for none, no scope or a
// value that is not a number.
double ValorConcedido(const ::approval::Approval* a, std::string_view key);
// An approval with an expiry not after now.
bool Venceu(const ::approval::Approval& a, absl::Time now);
bool Venceu(const ::approval::Approval& a);

inline constexpr char kLiberacaoNecessaria[] = "LIBERACAO_NECESSARIA";

// Compact JSON, object keys sorted, numbers in their shortest form (10, not
// 10.0): the text of the "scope" metadata.
std::string EscopoEmTexto(const nlohmann::json& scope);

// Failed precondition "LIBERACAO_NECESSARIA" with one ErrorInfo: reason =
// message, metadata type, recordId, recordLabel and, for a non-empty scope,
// scope.
absl::Status ErrorLiberacaoNecessaria(const Context& ctx, std::string_view message,
                                      std::string_view type, std::string_view record_id,
                                      const nlohmann::json& scope, std::string_view record_label);

}  // namespace dv::approval
