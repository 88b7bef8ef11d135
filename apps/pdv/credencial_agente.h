// The forecourt agent's credential on the terminal: a token signed with the
// session key, issued when a pairing succeeds, kept valid by the paired
// agent in device.json (no expiry) and turned, on the agent's five routes,
// into a request context of the agent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/pdv/device_state.h"
#include "apps/posto/pista.h"
#include "base/context.h"

namespace dv::pdv {

inline constexpr char kAgenteDespareado[] =
    "Agente de automação despareado deste computador: pareie de novo";
inline constexpr char kRotaQueNaoEDoAgente[] = "Esta operação não é do agente de automação";

// The routes the agent may call, exactly.
using posto::RotaDoAgente;

class CredencialDoAgente : public posto::EmissorDeCredencial {
 public:
  // The company context of the terminal (the local login's).
  using EmpresaFn = std::function<absl::StatusOr<Context>(const Context&)>;
  // chave: returns the session key at each use (it is a setting).
  CredencialDoAgente(std::shared_ptr<DeviceState> estado, std::function<std::string()> chave,
                     EmpresaFn empresa, std::function<absl::Time()> agora = {});

  absl::StatusOr<posto::Credencial> Emite(const Context& ctx, const std::string& org_id,
                                          const std::string& user_id,
                                          const std::string& user_name) override;
  absl::StatusOr<posto::PareamentoDoAgente> Pareamento(const Context& ctx,
                                                       const std::string& org_id) override;
  absl::StatusOr<int32_t> Revoga(const Context& ctx, const std::string& org_id) override;

  // nullopt when the token is not an agent's (the session check decides);
  // else the agent's context or its refusal.
  std::optional<absl::StatusOr<Context>> Contexto(const Context& ctx, const std::string& token,
                                                  const std::string& path);

 private:
  absl::Time Agora() const { return agora_ ? agora_() : absl::Now(); }

  std::shared_ptr<DeviceState> estado_;
  std::function<std::string()> chave_;
  EmpresaFn empresa_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::pdv
