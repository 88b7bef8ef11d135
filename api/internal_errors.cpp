/*
 * Wraps unary calls so that a failure is logged in full under a fresh support code before the
 * client gets its answer. The interceptor copies incoming metadata into the context, runs the next
 * handler and passes its error through the sanitizer, while exceptions take a separate path that
 * ends in an internal status. Plain HTTP routes use the same codes, context fields and hide policy
 * through their own entry point. Request records are turned into JSON and masked before they are
 * logged, and the policy is asked only after the log entry is written, so it affects the answer
 * and not the log.
 */
#include "api/internal_errors.h"

#include <google/protobuf/util/json_util.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/strings.h"
#include "google/protobuf/util/json_util.h"

namespace dv::api {

namespace {
bool Hidden(const HideInternalErrorsFn& hide) { return !hide || hide(); }

// Context values added to each failure record. The interceptor puts incoming metadata into the
// context under its own keys, so these can come from the caller's metadata.
const char* const kContextFields[] = {"userEmail", "userName", "org",
                                      "tenant",    "revenda",  "appSource"};
}  // namespace

bool InternalErrorsShown(const HideInternalErrorsFn& hide) { return !Hidden(hide); }

std::string NewErrorID() {
  unsigned char buf[8];
  // If the random source fails, the clock's nanoseconds stand in, so a failure still gets a code;
  // it is then "err-" and a decimal number instead of 16 hex digits.
  if (RAND_bytes(buf, sizeof buf) != 1) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return absl::StrCat("err-", ns);
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "err-";
  for (unsigned char b : buf) {
    // High half first: byte 0xA7 adds "a7", so 8 bytes make 16 digits.
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string GenericInternalMessage(std::string_view error_id) {
  return absl::StrCat(
      "Ocorreu um erro interno e nossa equipe foi notificada. Por favor, tente novamente em "
      "instantes. "
      "Se o problema persistir, informe o código ",
      ToAbsl(error_id), " ao suporte.");
}

// The codes left to the default, such as kUnknown, kInternal, kUnavailable, kUnimplemented and
// kDataLoss, count as internal. kOk also gives false, so callers must test for success first, as
// SanitizeInternalError does.
bool IsPassThroughCode(absl::StatusCode code) {
  switch (code) {
    case absl::StatusCode::kCancelled:
    case absl::StatusCode::kInvalidArgument:
    case absl::StatusCode::kDeadlineExceeded:
    case absl::StatusCode::kNotFound:
    case absl::StatusCode::kAlreadyExists:
    case absl::StatusCode::kPermissionDenied:
    case absl::StatusCode::kResourceExhausted:
    case absl::StatusCode::kFailedPrecondition:
    case absl::StatusCode::kAborted:
    case absl::StatusCode::kOutOfRange:
    case absl::StatusCode::kUnauthenticated:
      return true;
    default:
      return false;
  }
}

// Secrets never reach the log: values of fields named like one are masked.
static bool SecretName(const std::string& key) {
  // A lower-cased substring match: "accessToken" is caught by "token" and "SenhaAtual" by "senha".
  std::string k = AsciiLower(key);
  for (const char* w : {"password", "senha", "secret", "segredo", "token", "csc"}) {
    if (k.find(w) != std::string::npos) return true;
  }
  return false;
}

// Walks the tree in place. A non-empty string under a matching name becomes "***"; other values
// are descended into, so matching names are found at any depth of objects and arrays.
static void MaskSecrets(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_string() && SecretName(it.key()) &&
          !it.value().get_ref<const std::string&>().empty()) {
        it.value() = "***";
      } else {
        MaskSecrets(it.value());
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskSecrets(e);
  }
}

// A null record gives "" and is not a failure. When the library cannot print the record, `failed`
// is set and the result is a description of the error, not JSON, so callers must look at the flag
// before treating it as a record.
static std::string PlainJSON(const Message* m, bool* failed) {
  *failed = false;
  if (!m) return "";
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string out;
  auto st = google::protobuf::util::MessageToJsonString(*m, &out, opts);
  if (!st.ok()) {
    *failed = true;
    return absl::StrCat("<json marshal error: ", st.ToString(), ">");
  }
  // Parsing without exceptions matters here, because this runs while another error is being
  // reported. The ordered type keeps the fields in the printer's order.
  auto j = nlohmann::ordered_json::parse(out, nullptr, false);
  if (j.is_discarded()) return out;
  MaskSecrets(j);
  // The replace handler turns invalid UTF-8 into the replacement character; the default handler
  // would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TruncatedJSON(const Message* m) {
  bool failed;
  std::string s = PlainJSON(m, &failed);
  // Masking has already happened on the whole text, since cut JSON could no longer be parsed. A
  // record of 5000 bytes keeps its first 4096 and ends with "total 5000 bytes"; the marker comes
  // on top of the limit.
  if (failed || s.size() <= 4096) return s;
  size_t total = s.size();
  s.resize(4096);
  return absl::StrCat(s, "...<truncated, total ", total, " bytes>");
}

std::string FormatSize(size_t bytes) {
  // Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.50 KB" and 1048576 gives "1.00
  // MB".
  if (bytes < 1024) return absl::StrFormat("%d B", bytes);
  if (bytes >= 1048576) return absl::StrFormat("%.2f MB", static_cast<double>(bytes) / 1048576.0);
  return absl::StrFormat("%.2f KB", static_cast<double>(bytes) / 1024.0);
}

absl::Status SanitizeInternalError(const Context& ctx, const absl::Status& err,
                                   const CallInfo* call, const Message* request,
                                   const HideInternalErrorsFn& hide) {
  if (err.ok()) return err;
  // An error that IsPlain accepts never passes through here, even if its code is on the list; it
  // is handled below as kUnknown.
  if (!IsPlain(err) && IsPassThroughCode(err.code())) return err;
  absl::StatusCode code = IsPlain(err) ? absl::StatusCode::kUnknown : err.code();
  std::string id = NewErrorID();
  // Both `call` and `request` may be null; the method and the request are then logged as empty
  // text.
  log::Fields fields = {{"errorId", id},
                        {"method", call ? call->full_method : std::string()},
                        {"code", std::string(CodeName(code))},
                        {"originalMessage", std::string(err.message())},
                        {"request", TruncatedJSON(request)}};
  for (const char* k : kContextFields) fields.emplace_back(k, ctx.Text(k));
  log::Error("erro interno capturado pelo interceptor", fields);
  if (!Hidden(hide)) return err;
  // The code is kept, so kUnavailable stays kUnavailable, but the new status carries only the
  // generic text: payloads of the original are dropped with its message.
  return absl::Status(code, GenericInternalMessage(id));
}

std::string InternalErrorResponse(const Context& ctx, log::Level level, std::string_view message,
                                  const HideInternalErrorsFn& hide) {
  std::string id = NewErrorID();
  log::Fields fields = {{"errorId", id}, {"originalMessage", message}};
  for (const char* k : kContextFields) fields.emplace_back(k, ctx.Text(k));
  // The level only picks the log function; levels without a case of their own are logged as
  // errors.
  switch (level) {
    case log::Level::kDebug:
      log::Debug("erro interno em rota direta", fields);
      break;
    case log::Level::kInfo:
      log::Info("erro interno em rota direta", fields);
      break;
    case log::Level::kWarn:
      log::Warn("erro interno em rota direta", fields);
      break;
    default:
      log::Error("erro interno em rota direta", fields);
      break;
  }
  if (Hidden(hide)) return GenericInternalMessage(id);
  return absl::StrCat("[", id, "] ", ToAbsl(message));
}

// Turns a caught exception into an internal status. The request is logged masked but without the
// 4096-byte cut, and left empty if it cannot be printed.
static absl::Status PanicStatus(const Context& ctx, const Message& request, const CallInfo& call,
                                std::string_view what, const HideInternalErrorsFn& hide) {
  bool failed;
  std::string req = PlainJSON(&request, &failed);
  if (failed) req.clear();
  std::string id = NewErrorID();
  log::Fields fields = {{"errorId", id},
                        {"method", call.full_method},
                        {"panicValue", what},
                        {"request", req},
                        {"appContext", ctx.Text("appContext")}};
  for (const char* k : kContextFields) fields.emplace_back(k, ctx.Text(k));
  fields.emplace_back("stacktrace", "");
  log::Error("PANIC CAPTURADO no método gRPC", fields);
  if (Hidden(hide)) return absl::InternalError(GenericInternalMessage(id));
  return absl::InternalError(absl::StrCat("[", id, "] Erro interno do servidor: ", ToAbsl(what)));
}

// Length of a record's plain JSON (declared names, empty fields left out):
// 0 for no record, 16 when it cannot be encoded.
size_t PlainJsonSize(const Message* m) {
  if (m == nullptr) return 0;
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(*m, &json, opts).ok()) return 16;
  return json.size();
}

UnaryInterceptor InternalInterceptor(HideInternalErrorsFn hide) {
  return [hide = std::move(hide)](Context& ctx, const Message& req, const CallInfo& call,
                                  const UnaryNext& next) -> absl::StatusOr<MessagePtr> {
    // Declared outside the try block so that the catch handlers can still log the context values
    // taken from the metadata.
    Context enriched = ctx;
    try {
      const Metadata& in = ctx.incoming();
      if (!in.empty()) {
        // Starts from the existing outgoing metadata, so forwarded entries are added to it. Only
        // the first value of a key is carried on; keys without a name or values are skipped.
        Metadata out = ctx.outgoing();
        for (const auto& [key, values] : in.entries()) {
          if (key.empty() || values.empty()) continue;
          enriched = enriched.WithValue(key, values.front());
          out.Append(key, values.front());
        }
        enriched = enriched.WithOutgoing(std::move(out));
      }
      absl::StatusOr<MessagePtr> resp = next(enriched, req);
      // The sizes need both records printed as JSON, so that cost is paid only with debug logging
      // on. The line itself goes out at info level, for failed calls too; a handler that throws
      // skips it.
      if (log::Enabled(log::Level::kDebug)) {
        log::Info(absl::StrCat(
            "GRPC call: ", call.full_method, " | Request: ", FormatSize(PlainJsonSize(&req)),
            " | Response: ", FormatSize(PlainJsonSize(resp.ok() ? resp->get() : nullptr))));
      } else {
        log::Info(absl::StrCat("GRPC call: ", call.full_method));
      }
      absl::Status err = resp.ok() ? absl::OkStatus() : resp.status();
      // This must run before the sanitizer, which otherwise could pass the original
      // resource-exhausted text on to the client.
      if (!err.ok() && !IsPlain(err) && err.code() == absl::StatusCode::kResourceExhausted) {
        err = absl::ResourceExhaustedError(ToAbsl(kResourceExhaustedMessage));
      }
      err = SanitizeInternalError(enriched, err, &call, &req, hide);
      if (!err.ok()) return err;
      return resp;
    } catch (const std::exception& e) {
      // The exception stops here and becomes a status; the second handler catches thrown values
      // that do not derive from std::exception.
      return PanicStatus(enriched, req, call, e.what(), hide);
    } catch (...) {
      return PanicStatus(enriched, req, call, "exceção desconhecida", hide);
    }
  };
}

}  // namespace dv::api
