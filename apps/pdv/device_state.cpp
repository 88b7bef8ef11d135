#include "apps/pdv/device_state.h"

#include <openssl/rand.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/errors.h"
#include "base/log.h"
#include "crypt/keyring.h"
#include "file/atomic.h"
#include "str/ids.h"

namespace dv::pdv {

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr char kZeroTime[] = "0001-01-01T00:00:00Z";
constexpr char kRfc3339[] = "%Y-%m-%d%ET%H:%M:%E*S%Ez";

std::string FormataHora(absl::Time t) {
  // Offset of the process's zone (the business zone once start-up set it).
  return absl::FormatTime(kRfc3339, t, absl::LocalTimeZone());
}

absl::StatusOr<absl::Time> ParseTime(const std::string& text) {
  if (text == kZeroTime) return absl::InfinitePast();
  absl::Time t;
  std::string err;
  if (!absl::ParseTime(kRfc3339, text, &t, &err)) return Errorf("data inválida %s: %s", text, err);
  return t;
}

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string())
    throw nlohmann::json::type_error::create(302, std::string(key) + " deve ser texto", nullptr);
  return it->get<std::string>();
}

}  // namespace

std::string DeviceJson(const DeviceFields& f) {
  ordered_json j = ordered_json::object();
  j["deviceId"] = f.DeviceId;
  if (!f.DeviceName.empty()) j["deviceName"] = f.DeviceName;
  j["sequencePrefix"] = f.SequencePrefix;
  j["orgId"] = f.OrgId;
  j["environment"] = f.Environment;
  j["cloudUrl"] = f.CloudURL;
  j["segredo"] = f.Segredo;
  j["serieNfce"] = f.SerieNfce;
  if (!f.PendingCode.empty()) j["pendingCode"] = f.PendingCode;
  if (!f.PendingOrgId.empty()) j["pendingOrgId"] = f.PendingOrgId;
  j["pendingAt"] = f.PendingAt ? FormataHora(*f.PendingAt) : kZeroTime;
  if (!f.PendingOrgName.empty()) j["pendingOrgName"] = f.PendingOrgName;
  if (f.Agente) {
    ordered_json a = ordered_json::object();
    a["id"] = f.Agente->Id;
    a["pareadoPor"] = f.Agente->PareadoPor;
    a["pareadoEm"] = FormataHora(f.Agente->PareadoEm);
    j["agente"] = a;
  }
  if (!f.CaixaPrincipal.empty()) j["caixaPrincipal"] = f.CaixaPrincipal;
  return j.dump(2);
}

absl::StatusOr<DeviceFields> ParseDeviceJson(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return Error("JSON malformado");
  if (!j.is_object()) return Error("o registro precisa ser um objeto JSON");
  DeviceFields f;
  try {
    f.DeviceId = Text(j, "deviceId");
    f.DeviceName = Text(j, "deviceName");
    f.SequencePrefix = Text(j, "sequencePrefix");
    f.OrgId = Text(j, "orgId");
    f.Environment = Text(j, "environment");
    f.CloudURL = Text(j, "cloudUrl");
    f.Segredo = Text(j, "segredo");
    if (auto it = j.find("serieNfce"); it != j.end() && !it->is_null()) {
      if (!it->is_number_integer()) return Error("serieNfce deve ser um número inteiro");
      int64_t v = it->get<int64_t>();
      if (v < INT32_MIN || v > INT32_MAX) return Error("serieNfce fora do intervalo");
      f.SerieNfce = static_cast<int32_t>(v);
    }
    f.PendingCode = Text(j, "pendingCode");
    f.PendingOrgId = Text(j, "pendingOrgId");
    if (std::string at = Text(j, "pendingAt"); !at.empty()) {
      auto t = ParseTime(at);
      if (!t.ok()) return t.status();
      if (*t != absl::InfinitePast()) f.PendingAt = *t;
    }
    f.PendingOrgName = Text(j, "pendingOrgName");
    if (auto it = j.find("agente"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) return Error("agente deve ser um objeto");
      AgentePareado a;
      a.Id = Text(*it, "id");
      a.PareadoPor = Text(*it, "pareadoPor");
      if (std::string em = Text(*it, "pareadoEm"); !em.empty()) {
        auto t = ParseTime(em);
        if (!t.ok()) return t.status();
        a.PareadoEm = *t;
      }
      f.Agente = a;
    }
    f.CaixaPrincipal = Text(j, "caixaPrincipal");
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return f;
}

absl::StatusOr<std::shared_ptr<DeviceState>> CarregaDeviceState(const std::string& caminho) {
  auto estado = std::make_shared<DeviceState>(caminho);
  auto text = file::ReadFile(caminho);
  if (!text.ok()) {
    if (absl::IsNotFound(text.status())) return estado;
    return Wrapf(text.status(), "erro ao ler o registro do dispositivo em %s", caminho);
  }
  auto f = ParseDeviceJson(*text);
  if (!f.ok()) return Wrapf(f.status(), "registro do dispositivo inválido em %s", caminho);
  estado->AlteraEmMemoria([&](DeviceFields& d) { d = std::move(*f); });
  return estado;
}

absl::Status DeviceState::Grava() {
  std::lock_guard<std::mutex> lock(mu_);
  std::error_code ec;
  auto dir = std::filesystem::path(caminho_).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (!ec) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
    if (ec) return Wrap(Error(ec.message()), "erro ao criar a pasta do registro do dispositivo");
  }
  std::string text = DeviceJson(f_);
  // Replaced whole and readable by the owner only: it holds the terminal credential.
  absl::Status st = file::WriteFileAtomic(caminho_, text, 0600);
  if (!st.ok()) return Wrap(st, "erro ao gravar o registro do dispositivo");
  return absl::OkStatus();
}

DeviceFields DeviceState::Campos() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_;
}

absl::Status DeviceState::Altera(const std::function<void(DeviceFields&)>& fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    fn(f_);
  }
  return Grava();
}

void DeviceState::AlteraEmMemoria(const std::function<void(DeviceFields&)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  fn(f_);
}

std::optional<AgentePareado> DeviceState::Agente() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.Agente;
}

absl::Status DeviceState::PareiaAgente(const std::string& id, const std::string& pareado_por) {
  return Altera([&](DeviceFields& f) { f.Agente = AgentePareado{id, pareado_por, absl::Now()}; });
}

absl::Status DeviceState::DespareiaAgente() {
  return Altera([](DeviceFields& f) { f.Agente.reset(); });
}

std::string DeviceState::Nome() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.DeviceName;
}

absl::Status DeviceState::AtualizaIdentificacao(const std::string& nome,
                                                const std::string& prefixo) {
  return Altera([&](DeviceFields& f) {
    f.DeviceName = nome;
    f.SequencePrefix = prefixo;
  });
}

absl::Status DeviceState::DefineCaixaPrincipal(const std::string& endereco) {
  return Altera([&](DeviceFields& f) { f.CaixaPrincipal = endereco; });
}

int32_t DeviceState::SerieNfce() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.SerieNfce;
}

void DeviceState::AtualizaSerieNfce(int32_t serie) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (f_.SerieNfce == serie) return;
    f_.SerieNfce = serie;
  }
  if (absl::Status st = Grava(); !st.ok()) {
    log::Warn("série da NFC-e não foi gravada no registro do dispositivo", {log::Err(st)});
  }
}

absl::Status DeviceState::GaranteIdentidade() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!f_.DeviceId.empty() && !f_.Segredo.empty()) return absl::OkStatus();
    std::string segredo = f_.Segredo;
    if (segredo.empty()) {
      unsigned char bytes[32];
      if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return Wrap(Error("gerador aleatório indisponível"),
                    "erro ao gerar a credencial do terminal");
      }
      segredo = crypt::HexLower(bytes, sizeof bytes);
    }
    if (f_.DeviceId.empty()) f_.DeviceId = str::Uuid();
    f_.Segredo = segredo;
  }
  return Grava();
}

std::string DeviceState::DeviceId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.DeviceId;
}

std::string DeviceState::OrgId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.OrgId;
}

std::string DeviceState::Segredo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.Segredo;
}

absl::Status DeviceState::AwaitAuthorization(const std::string& code, const std::string& org_id,
                                             const std::string& cloud_url, absl::Time now) {
  return Altera([&](DeviceFields& f) {
    f.PendingCode = code;
    f.PendingOrgId = org_id;
    f.PendingAt = now;
    f.CloudURL = cloud_url;
  });
}

absl::Status DeviceState::NamePendingCompany(const std::string& name) {
  return Altera([&](DeviceFields& f) { f.PendingOrgName = name; });
}

std::pair<std::string, std::string> DeviceState::PendingAuthorization() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {f_.PendingCode, f_.PendingOrgId};
}

std::string DeviceState::PendingCompanyName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return f_.PendingOrgName;
}

namespace {
void EsquecePedido(DeviceFields& f) {
  f.PendingCode.clear();
  f.PendingOrgId.clear();
  f.PendingAt.reset();
  f.PendingOrgName.clear();
}
}  // namespace

absl::Status DeviceState::DropExpiredRequest() { return Altera(EsquecePedido); }

absl::Status DeviceState::ForgetRefusedIdentity() {
  return Altera([](DeviceFields& f) {
    f.DeviceId.clear();
    f.Segredo.clear();
    EsquecePedido(f);
  });
}

}  // namespace dv::pdv
