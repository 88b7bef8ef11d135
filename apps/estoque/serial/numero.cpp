/*
 * Compares the two versions of a serial number carried by an update event and returns the new
 * record with the old number when they differ. Both versions go through the same JSON reader,
 * which logs conversion failures for the current one.
 */
#include "apps/estoque/serial/numero.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace dv::serial {
namespace {

absl::Status Read(std::string_view text, ::serial::Serial* out, bool log_failure) {
  // Checking the syntax first separates text that is not JSON, which returns without a log line,
  // from JSON of the wrong shape, which may be logged below.
  if (!nlohmann::json::accept(text.begin(), text.end()))
    return absl::InvalidArgumentError("JSON inválido no evento do número de série");
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(text.data(), text.size()), out, opts);
  if (st.ok()) return absl::OkStatus();
  std::string message(st.message().data(), st.message().size());
  if (log_failure)
    dv::log::Error("Erro ao deserializar JSON", {dv::log::Err(message), {"data", text}});
  return absl::InvalidArgumentError(message);
}

}  // namespace

absl::StatusOr<Alteracao> NumeroAlterado(const dv::eventbus::Message& msg) {
  ::serial::Serial atual;
  if (auto st = Read(msg.Data, &atual, true); !st.ok()) return st;
  const auto* attrs = msg.Attrs();
  if (!attrs) return Alteracao{};
  auto it = attrs->find("before_data");
  if (it == attrs->end() || it->second.empty()) return Alteracao{};
  ::serial::Serial antes;
  if (auto st = Read(it->second, &antes, false); !st.ok()) return st;
  if (antes.serial_number().empty() || antes.serial_number() == atual.serial_number())
    return Alteracao{};
  // The number is copied from antes, since atual already holds the new one.
  return Alteracao{std::move(atual), antes.serial_number()};
}

}  // namespace dv::serial
