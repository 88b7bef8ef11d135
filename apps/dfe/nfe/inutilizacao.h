// The voiding of number ranges that will never be used: a "DIGITADA"
// voiding record sent to the tax authority (wide ranges in chunks of
// 10,000 numbers, each its own record), the answer kept on the record, and
// the record of an exact range. A cloud service: the terminal builds none.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"

namespace dv::nfe {

inline constexpr int32_t kNumerosPorInutilizacao = 10000;

struct DependenciasInutilizacao {
  LeConfig config;
  // The exchange with the authority (addresses, trusted roots, program
  // environment).
  dfeutil::ConfiguracaoSefaz sefaz;
  dfecomponent::CarregaCertificadoFn certificado;
  // The wait before each chunk of a wide range (2 s).
  std::function<void(absl::Duration)> pausa = [](absl::Duration d) { absl::SleepFor(d); };
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

class ServicoDeInutilizacao {
 public:
  ServicoDeInutilizacao(inutilizacao::InutilizacaoServer server, std::shared_ptr<dao::Crud> store,
                        DependenciasInutilizacao d);

  // Sends the stored "DIGITADA" record the request names (by its id, in
  // the caller's company).
  absl::StatusOr<::inutilizacao::EnviaInutilizacaoResponse> Envia(
      const Context& ctx, const ::inutilizacao::EnviaInutilizacaoRequest& req) const;
  // One request to the authority for the record's whole range.
  absl::Status Autoriza(const Context& ctx, ::inutilizacao::Inutilizacao& registro) const;
  absl::StatusOr<std::optional<::inutilizacao::Inutilizacao>> FindPorFaixaNumeracao(
      const Context& ctx, std::string_view ambiente, std::string_view tipo,
      std::string_view situacao, int32_t ano, int32_t serie, int32_t inicial, int32_t final_) const;
  // The number of one note: the "DIGITADA" record of exactly that number is
  // sent; without one a record of it is made and sent.
  absl::Status InutilizaNumeroDaNota(const Context& ctx, const ::nfe::Nfe& nota,
                                     std::string_view justificativa) const;

  const inutilizacao::InutilizacaoServer& server() const { return server_; }

 private:
  inutilizacao::InutilizacaoServer server_;
  std::shared_ptr<dao::Crud> store_;
  DependenciasInutilizacao d_;
};

}  // namespace dv::nfe
