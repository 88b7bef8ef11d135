// The guard that stops sending a note the tax authority already rejected
// three times unchanged within the hour: counts per account and content in
// a short-lived shared store. Without a reachable store a count reads zero
// and a write is dropped, so the guard never refuses there.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/nfe.h"

namespace dv::nfe {

inline constexpr int kLimiteDeRejeicoesIguais = 3;
inline constexpr absl::Duration kVidaDasRejeicoesIguais = absl::Hours(1);

struct RejeicoesIguais {
  int Quantidade = 0;
  std::string Mensagem;
};

// The shared store of the counts.
class ContadorDeRejeicoes {
 public:
  virtual ~ContadorDeRejeicoes() = default;
  // Zero and empty when absent or unreadable.
  virtual RejeicoesIguais Le(std::string_view chave) = 0;
  // Kept for `vida` from now; a failure is the store's to log.
  virtual void Grava(std::string_view chave, const RejeicoesIguais& valor, absl::Duration vida) = 0;
};

// The store kept in this process's memory, with its own clock.
class ContadorEmMemoria : public ContadorDeRejeicoes {
 public:
  explicit ContadorEmMemoria(std::function<absl::Time()> agora = [] { return absl::Now(); })
      : agora_(std::move(agora)) {}
  RejeicoesIguais Le(std::string_view chave) override;
  void Grava(std::string_view chave, const RejeicoesIguais& valor, absl::Duration vida) override;

 private:
  std::function<absl::Time()> agora_;
  std::mutex mu_;
  std::map<std::string, std::pair<RejeicoesIguais, absl::Time>, std::less<>> valores_;
};

// "nfe-rejeicoes-iguais:<account>:<sha-256 hex>" of the model's `infNFe`
// with its Id (and key), cNF, nNF, dhEmi, dhSaiEnt, cDV and dhCont blanked: a new
// number or emission time gives the same key, any other change another.
absl::StatusOr<std::string> ChaveRejeicoesIguais(std::string_view conta,
                                                 const dfecomponent::NFe& modelo);

// Invalid argument once the key counts 3 or more; none without a store.
absl::Status RecusaRejeicaoRepetida(ContadorDeRejeicoes* contador, std::string_view chave);

// One more rejection of that content, with its user-facing text.
void RegistraRejeicao(ContadorDeRejeicoes* contador, std::string_view chave,
                      std::string_view mensagem);

}  // namespace dv::nfe
