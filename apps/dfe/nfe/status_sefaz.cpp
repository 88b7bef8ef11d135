#include "apps/dfe/nfe/status_sefaz.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"

namespace dv::nfe {

absl::Status SaudeEmMemoria::Set(const Context&, std::string_view chave, bool ligado,
                                 std::string_view) {
  std::lock_guard<std::mutex> l(mu_);
  valores_[std::string(chave)] = ligado;
  return absl::OkStatus();
}

absl::StatusOr<std::optional<bool>> SaudeEmMemoria::Get(const Context&, std::string_view chave) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = valores_.find(chave);
  if (it == valores_.end()) return std::optional<bool>();
  return std::optional<bool>(it->second);
}

std::string ChaveStatusSefaz(std::string_view tipo, std::string_view uf,
                             std::string_view ambiente) {
  return absl::StrCat("SEFAZ_", std::string(tipo), "_", std::string(uf), "_",
                      std::string(ambiente));
}

absl::Status StatusSefaz::Marca(std::string_view tipo, std::string_view uf,
                                std::string_view ambiente, bool ligado) const {
  if (!saude_) return absl::OkStatus();
  const std::string chave = ChaveStatusSefaz(tipo, uf, ambiente);
  absl::Status st = saude_->Set(Background(), chave, ligado, "Status do SEFAZ - " + chave);
  if (!st.ok()) {
    log::Error(absl::StrFormat("erro ao setar status do healthcheck para key %s", chave),
               {log::Err(st)});
  }
  return st;
}

absl::Status StatusSefaz::SefazOn(std::string_view tipo, std::string_view uf,
                                  std::string_view ambiente) const {
  return Marca(tipo, uf, ambiente, true);
}

absl::Status StatusSefaz::SefazOff(std::string_view tipo, std::string_view uf,
                                   std::string_view ambiente) const {
  return Marca(tipo, uf, ambiente, false);
}

bool StatusSefaz::IsSefazOnline(std::string_view tipo, std::string_view uf,
                                std::string_view ambiente) const {
  if (!saude_) return true;
  auto r = saude_->Get(Background(), ChaveStatusSefaz(tipo, uf, ambiente));
  if (!r.ok() || !r->has_value()) return true;
  return **r;
}

}  // namespace dv::nfe
