/*
 * Turns an operation into an audit record and sends it from a single worker thread. LogOperation
 * and Create only put a closure on a bounded queue; Trabalha takes the closures in order and runs
 * them outside the lock. For LogOperation the record is built there, in Envia, where values go
 * through MaskSensitiveFields or, for an update with both sides, CalculateDiff. The queue, the
 * stop flag and the count of unfinished sendings are all guarded by mu_, and Aguarda and the
 * destructor rely on that count and flag.
 */
#include "apps/audit/trilha.h"

#include <google/protobuf/util/json_util.h>

#include <array>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/app_context.h"
#include "pb/apps/audit/audit_client.h"

namespace dv::audit {
namespace {

using nlohmann::json;

// Matched as parts of a name, ignoring case, so "token" also covers "userToken" and "csc" covers
// "cscId". The array size must equal the number of entries: a spare slot would be an empty text,
// which every name contains, and all fields would be masked.
constexpr std::array<std::string_view, 27> kSensiveis = {"password",
                                                         "senha",
                                                         "token",
                                                         "secret",
                                                         "apiKey",
                                                         "api_key",
                                                         "accessToken",
                                                         "access_token",
                                                         "refreshToken",
                                                         "refresh_token",
                                                         "privateKey",
                                                         "private_key",
                                                         "creditCard",
                                                         "credit_card",
                                                         "cvv",
                                                         "csc",
                                                         "certificate",
                                                         "conteudoUpload",
                                                         "conteudo_upload",
                                                         "emailCode",
                                                         "email_code",
                                                         "confirmationCode",
                                                         "confirmation_code",
                                                         "accessCode",
                                                         "access_code",
                                                         "verificationCode",
                                                         "verification_code"};

// An object's fields; nothing for none. Anything but an object cannot be
// read as fields.
absl::StatusOr<json> Campos(const Valor& v) {
  // Absent and JSON null both read as an object without fields, so a comparison against them
  // reports each field as added or removed.
  if (!v || v->is_null()) return json::object();
  if (!v->is_object()) return absl::InvalidArgumentError("valor sem campos: não é um objeto");
  return *v;
}

// A value's fields masked, as JSON text; "{}" when it has none to show.
std::string TextoMascarado(const Valor& v) {
  auto campos = Campos(v);
  // The caller gets "{}" instead of an error, so a value that is not an object does not hold back
  // its record.
  if (!campos.ok()) return "{}";
  return MaskSensitiveFields(*campos).dump();
}

// Calls MaskSensitiveFields and is called by it, which carries the masking down through nested
// objects. A scalar comes back as it is, since its key was already judged by the caller.
json MascaraValor(const json& v) {
  if (v.is_object()) return MaskSensitiveFields(v);
  if (v.is_array()) {
    json out = json::array();
    for (const auto& item : v) out.push_back(item.is_object() ? MaskSensitiveFields(item) : item);
    return out;
  }
  return v;
}

// Collects changes in two passes: fields new or changed in `depois`, then fields found only in
// `antes`. With {"endereco":{"cidade":"X"}} against "Y", the call for "endereco" carries that
// prefix and records "endereco.cidade".
void Compara(const json& antes, const json& depois, const std::string& prefixo,
             std::vector<FieldChange>* out) {
  auto caminho = [&](const std::string& k) { return prefixo.empty() ? k : prefixo + "." + k; };
  for (const auto& [k, novo] : depois.items()) {
    auto it = antes.find(k);
    if (it == antes.end()) {
      out->push_back({caminho(k), std::nullopt, novo});
      continue;
    }
    if (*it == novo) continue;
    // Only two objects are compared field by field. Lists, and an object replaced by something
    // else, are recorded whole with their old and new value.
    if (it->is_object() && novo.is_object()) {
      Compara(*it, novo, caminho(k), out);
      continue;
    }
    out->push_back({caminho(k), *it, novo});
  }
  for (const auto& [k, velho] : antes.items()) {
    if (!depois.contains(k)) out->push_back({caminho(k), velho, std::nullopt});
  }
}

// The operation's value name; an undefined number as the number.
std::string NomeDaOperacao(::audit::AuditOperation op) {
  // Protobuf gives an empty name for a number the enum does not define.
  const std::string& nome = ::audit::AuditOperation_Name(op);
  return nome.empty() ? std::to_string(static_cast<int>(op)) : nome;
}

}  // namespace

Valor ValorDe(const google::protobuf::Message& record) {
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(record, &text).ok()) return std::nullopt;
  // Parsing with exceptions off reports bad text as a discarded value, which becomes "none" here.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool IsSensitiveField(std::string_view name) {
  // Both sides are lowered because the list itself holds mixed case, such as "apiKey".
  const std::string lower = absl::AsciiStrToLower(ToAbsl(name));
  for (std::string_view s : kSensiveis) {
    if (absl::StrContains(lower, absl::AsciiStrToLower(ToAbsl(s)))) return true;
  }
  return false;
}

json MaskSensitiveFields(const json& fields) {
  if (!fields.is_object()) return fields;
  json out = json::object();
  for (const auto& [k, v] : fields.items()) {
    // A sensitive key hides its whole value, even an object or a list; only under other keys does
    // the masking look inside.
    out[k] = IsSensitiveField(k) ? json(std::string(kMascara)) : MascaraValor(v);
  }
  return out;
}

absl::StatusOr<DiffResult> CalculateDiff(const Valor& before, const Valor& after) {
  auto antes = Campos(before);
  if (!antes.ok()) return antes.status();
  auto depois = Campos(after);
  if (!depois.ok()) return depois.status();
  DiffResult r;
  // The comparison must see the real values, with masking afterwards. Masked first, a password
  // going from "s1" to "s2" would look the same on both sides and the change would be lost.
  Compara(*antes, *depois, "", &r.Changes);
  for (auto& c : r.Changes) {
    // Field is the full path, so a value under a sensitive parent is masked too. Only a side that
    // exists gets the mask, so an added field still shows no old value.
    if (IsSensitiveField(c.Field)) {
      if (c.OldValue) c.OldValue = json(std::string(kMascara));
      if (c.NewValue) c.NewValue = json(std::string(kMascara));
    } else {
      // A whole object that came or went may hold secrets of its own.
      if (c.OldValue) c.OldValue = MascaraValor(*c.OldValue);
      if (c.NewValue) c.NewValue = MascaraValor(*c.NewValue);
    }
  }
  return r;
}

std::string DiffResult::ToJSON() const {
  if (Changes.empty()) return "{}";
  json lista = json::array();
  for (const auto& c : Changes) {
    // A side that does not exist leaves its key out, which keeps it distinct from a field whose
    // value was JSON null.
    json item = {{"field", c.Field}};
    if (c.OldValue) item["old"] = *c.OldValue;
    if (c.NewValue) item["new"] = *c.NewValue;
    lista.push_back(std::move(item));
  }
  return json{{"changes", std::move(lista)}}.dump();
}

std::vector<std::string> DiffResult::GetChangedFields() const {
  std::vector<std::string> out;
  for (const auto& c : Changes) out.push_back(c.Field);
  return out;
}

const std::vector<std::pair<::audit::AuditOperation, std::string>>& RotulosDasOperacoes() {
  // The order here is the order of the choices in the audit list's filter. The vector is never
  // destroyed, so the reference stays valid during program exit.
  static const auto* rotulos = new std::vector<std::pair<::audit::AuditOperation, std::string>>{
      {::audit::AUDIT_OPERATION_INSERT, "Criar"},
      {::audit::AUDIT_OPERATION_UPDATE, "Atualizar"},
      {::audit::AUDIT_OPERATION_DELETE, "Excluir"},
      {::audit::AUDIT_OPERATION_LIST, "Consultar"},
      {::audit::AUDIT_OPERATION_VIEW, "Visualizar"},
      {::audit::AUDIT_OPERATION_REPORT, "Relatório"},
      {::audit::AUDIT_OPERATION_NOTIFICATION, "Notificação"},
      {::audit::AUDIT_OPERATION_EXPORT, "Exportar"},
      {::audit::AUDIT_OPERATION_IMPORT, "Importar"},
      {::audit::AUDIT_OPERATION_PRINT, "Imprimir"},
      {::audit::AUDIT_OPERATION_DOWNLOAD, "Download"},
      {::audit::AUDIT_OPERATION_UPLOAD, "Upload"},
      {::audit::AUDIT_OPERATION_LOGIN, "Acesso"},
  };
  return *rotulos;
}

Client::Client(std::shared_ptr<AuditServiceClient> rpc, size_t fila_maxima)
    : rpc_(std::move(rpc)), fila_maxima_(fila_maxima) {
  // Started in the body, once the mutex, the conditions and the queue exist. Without a service
  // there is no thread, and the public methods return before queueing anything that nobody would
  // take.
  if (rpc_) trabalhador_ = std::thread([this] { Trabalha(); });
}

Client::~Client() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep.
    parando_ = true;
  }
  cv_.notify_all();
  // Blocks until the queue is drained, as long as the remaining calls to the service take.
  if (trabalhador_.joinable()) trabalhador_.join();
}

void Client::Trabalha() {
  while (true) {
    std::function<void()> envio;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return parando_ || !fila_.empty(); });
      // An empty queue after the wait means the client is stopping. While entries remain the loop
      // goes on, even after the stop was asked for.
      if (fila_.empty()) return;
      envio = std::move(fila_.front());
      fila_.pop_front();
    }
    // Runs without the lock, so callers can go on queueing while the service answers.
    envio();
    // Frees the captured context and record before the count drops; once Aguarda returns, none of
    // them is still held here.
    envio = nullptr;
    {
      std::lock_guard lock(mu_);
      if (--pendentes_ == 0) vazia_.notify_all();
    }
  }
}

void Client::Aguarda() const {
  std::unique_lock lock(mu_);
  // Waits on the count, not on the queue, which is already empty while the last record is still
  // being sent.
  vazia_.wait(lock, [this] { return pendentes_ == 0; });
}

void Client::LogOperation(const Context& ctx, LogOptions options) const {
  if (!rpc_) return;
  // The caller's values go on; its cancellation and deadline do not.
  std::string origem = options.Origin, id = options.OriginId;
  // The origin and id were copied first because options is moved into the closure, and Enfileira
  // needs both texts for its log line.
  Enfileira(
      [this, ctx = ctx.WithoutCancel(), options = std::move(options)] { Envia(ctx, options); },
      origem, id);
}

void Client::Create(const Context& ctx, ::audit::Audit registro, std::string falha) const {
  if (!rpc_) return;
  std::string origem = registro.origin(), id = registro.origin_id();
  Enfileira(
      [this, ctx = ctx.WithoutCancel(), registro = std::move(registro), falha = std::move(falha)] {
        ::audit::CreateAuditRequest req;
        *req.mutable_audit() = registro;
        if (auto r = rpc_->Create(ctx, req); !r.ok()) log::Error(falha, {log::Err(r.status())});
      },
      origem, id);
}

void Client::Enfileira(std::function<void()> envio, const std::string& origem,
                       const std::string& id) const {
  {
    std::lock_guard lock(mu_);
    // Once stopping, a new record is dropped without a log line.
    if (parando_) return;
    // The record being sent has already left the queue and does not count: with a limit of 1000,
    // up to 1001 can be unfinished.
    if (fila_.size() >= fila_maxima_) {
      log::Error("fila da auditoria cheia: registro descartado",
                 {{"origin", origem}, {"originId", id}});
      return;
    }
    fila_.push_back(std::move(envio));
    // Raised under the same lock as the push, so the worker cannot finish the entry and lower the
    // count first.
    ++pendentes_;
  }
  cv_.notify_one();
}

void Client::Envia(const Context& ctx, const LogOptions& o) const {
  ::audit::Audit a;
  a.set_before_data(o.BeforeData ? TextoMascarado(o.BeforeData) : "");
  if (o.AfterData) {
    // An update with both sides stores only its changes as after_data, while before_data keeps the
    // whole masked earlier value.
    if (o.Operation == ::audit::AUDIT_OPERATION_UPDATE && o.BeforeData) {
      auto diff = CalculateDiff(o.BeforeData, o.AfterData);
      if (diff.ok()) {
        // An update that changed nothing leaves no trace.
        if (!diff->HasChanges()) return;
        a.set_after_data(diff->ToJSON());
      }
    } else {
      // Other operations, and an update whose earlier value is unknown, store the whole masked
      // value.
      a.set_after_data(TextoMascarado(o.AfterData));
    }
  }
  a.set_operation(o.Operation);
  a.set_description(o.Description);
  a.set_detail(o.Detail);
  a.set_origin(o.Origin);
  a.set_origin_id(o.OriginId);
  a.set_module(o.Module);
  for (const auto& t : o.Tags) a.add_tags(t);
  a.set_user_id(o.UserId);
  a.set_user_name(o.UserName);
  a.set_user_email(o.UserEmail);
  a.set_ip_address(o.IpAddress);
  // Readable on the worker because WithoutCancel keeps the context's values. The mark is added
  // after the caller's own tags and in front of the description.
  if (models::GetAppContext(ctx).RevendaSupport) {
    a.add_tags("acesso-suporte");
    a.set_description("[Acesso de suporte] " + a.description());
  }
  ::audit::CreateAuditRequest req;
  *req.mutable_audit() = std::move(a);
  auto r = rpc_->Create(ctx, req);
  if (!r.ok()) {
    log::Error("failed to create audit record", {log::Err(r.status()),
                                                 {"origin", o.Origin},
                                                 {"originId", o.OriginId},
                                                 {"module", o.Module},
                                                 {"operation", NomeDaOperacao(o.Operation)}});
  }
}

}  // namespace dv::audit
