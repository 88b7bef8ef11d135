// Whether the tax authority answers, per note kind, UF and environment:
// one record of the shared health-check store per flag ("SEFAZ_nfce_SP_p").
// A missing record, an unreadable store or no store at all reads online.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/context.h"

namespace dv::nfe {

// The shared health-check store: status ON (true) or OFF per key.
class SaudeDosServicos {
 public:
  virtual ~SaudeDosServicos() = default;
  virtual absl::Status Set(const Context& ctx, std::string_view chave, bool ligado,
                           std::string_view descricao) = 0;
  // None when the key has no record.
  virtual absl::StatusOr<std::optional<bool>> Get(const Context& ctx, std::string_view chave) = 0;
};

// The store in this process's memory.
class SaudeEmMemoria : public SaudeDosServicos {
 public:
  absl::Status Set(const Context& ctx, std::string_view chave, bool ligado,
                   std::string_view descricao) override;
  absl::StatusOr<std::optional<bool>> Get(const Context& ctx, std::string_view chave) override;

 private:
  std::mutex mu_;
  std::map<std::string, bool, std::less<>> valores_;
};

// "SEFAZ_<tipo>_<uf>_<ambiente>".
std::string ChaveStatusSefaz(std::string_view tipo, std::string_view uf, std::string_view ambiente);

class StatusSefaz {
 public:
  // Null: no store reachable (every flag reads online, writes do nothing).
  explicit StatusSefaz(std::shared_ptr<SaudeDosServicos> saude) : saude_(std::move(saude)) {}

  absl::Status SefazOn(std::string_view tipo, std::string_view uf, std::string_view ambiente) const;
  absl::Status SefazOff(std::string_view tipo, std::string_view uf,
                        std::string_view ambiente) const;
  bool IsSefazOnline(std::string_view tipo, std::string_view uf, std::string_view ambiente) const;

 private:
  absl::Status Marca(std::string_view tipo, std::string_view uf, std::string_view ambiente,
                     bool ligado) const;
  std::shared_ptr<SaudeDosServicos> saude_;
};

}  // namespace dv::nfe
