// The audit trail's client: a service describes an operation in LogOptions
// and hands it to LogOperation, which returns at once; the record is built
// (sensitive values masked, an update reduced to its changed fields) and
// sent to the audit service in the background, under the caller's values
// but not its cancellation. A failure there is logged and the record lost:
// recording never fails or delays the operation it records.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/audit/audit.pb.h"
#include "base/context.h"
#include "nlohmann/json.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace dv::audit {

class AuditServiceClient;

// What replaces a sensitive value.
inline constexpr std::string_view kMascara = "***MASKED***";

// A value before or after an operation: none, or its JSON form.
using Valor = std::optional<nlohmann::json>;
// The record's own JSON form (zero values left out), as the trail reads it.
Valor ValorDe(const google::protobuf::Message& record);

struct LogOptions {
  std::string Origin;
  std::string OriginId;
  std::string Module;
  ::audit::AuditOperation Operation = ::audit::AUDIT_OPERATION_UNSPECIFIED;
  std::string Description;
  std::string Detail;
  Valor BeforeData;
  Valor AfterData;
  std::vector<std::string> Tags;
  std::string UserId;
  std::string UserName;
  std::string UserEmail;
  std::string IpAddress;
};

struct FieldChange {
  std::string Field;  // "endereco.cidade" inside a nested object
  Valor OldValue;     // none: the field did not exist before
  Valor NewValue;     // none: it no longer exists
};

struct DiffResult {
  std::vector<FieldChange> Changes;
  // {"changes":[{"field":…,"old":…,"new":…}]}; "{}" without changes.
  std::string ToJSON() const;
  bool HasChanges() const { return !Changes.empty(); }
  std::vector<std::string> GetChangedFields() const;
};

// Whether a field's name (or path) names a secret: it holds, ignoring case,
// one of the sensitive names ("senha", "token", "csc", …).
bool IsSensitiveField(std::string_view name);
// A copy with sensitive values masked, nested objects and the objects inside
// lists masked the same way. Anything but an object comes back unchanged.
nlohmann::json MaskSensitiveFields(const nlohmann::json& fields);
// The changes between two values (objects, by their fields); sensitive paths
// carry the mask as old and new value. Fails on a value that is not an object.
absl::StatusOr<DiffResult> CalculateDiff(const Valor& before, const Valor& after);

// Labels of the audited operations in the audit list's choice, by value.
const std::vector<std::pair<::audit::AuditOperation, std::string>>& RotulosDasOperacoes();

class Client {
 public:
  // rpc: the audit service; none sends nothing. At most `fila_maxima`
  // records wait to be sent; more are dropped with a log line.
  explicit Client(std::shared_ptr<AuditServiceClient> rpc, size_t fila_maxima = 1000);
  // Sends what is queued, then stops.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Records one operation in the background; never fails. The values in
  // options are the caller's no longer: they are copied here.
  void LogOperation(const Context& ctx, LogOptions options) const;
  // Sends `registro` as it is (no texts built, nothing masked or marked) in
  // the background, the same way; a failure is logged as `falha` with the
  // error, and the record lost.
  void Create(const Context& ctx, ::audit::Audit registro, std::string falha) const;
  // Waits until every record handed over so far was sent or dropped.
  void Aguarda() const;

 private:
  void Envia(const Context& ctx, const LogOptions& options) const;
  // Queues one sending (dropped with a log line past fila_maxima_).
  void Enfileira(std::function<void()> envio, const std::string& origem,
                 const std::string& id) const;
  void Trabalha();

  std::shared_ptr<AuditServiceClient> rpc_;
  size_t fila_maxima_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::condition_variable vazia_;
  mutable std::deque<std::function<void()>> fila_;
  mutable size_t pendentes_ = 0;
  bool parando_ = false;
  std::thread trabalhador_;
};

}  // namespace dv::audit
