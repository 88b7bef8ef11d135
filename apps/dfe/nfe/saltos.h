// The holes in the numbering of the issued notes: the check of one company
// (NF-e and NFC-e of the default environments, numbers already voided at the
// authority taken away, the report text) and the correction of its NFC-e
// holes (a rejected note back to pending, a note sent again, a free number
// voided, a number the authority says is used recorded as inconsistent).
// Cloud only: no job or trigger runs it on the terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/inutilizacao/inutilizacao.pb.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"

namespace dv::nfe {

inline constexpr std::string_view kJustificativaSalto =
    "Nota cancelada no sistema antes do envio da mesma";

// One hole: the missing numbers, the emission time of the note after it and
// the kind ("nfe" or "nfce").
struct Salto {
  int64_t numeroInicial = 0;
  int64_t numeroFinal = 0;
  absl::Time ocorrencia = absl::UnixEpoch();
  std::string tipo;
  bool operator==(const Salto&) const = default;
};

// The holes of a list ordered by number ascending. Leading zeros are passed
// over; a later zero is skipped. Series are walked together, and a repeated
// number gives an entry whose first number is above its last.
std::vector<Salto> SaltosDaLista(const std::vector<::nfe::Nfe>& notas, std::string_view tipo);

// The holes without the numbers of the voidings, each hole cut by each
// voiding in order (what lies below and above the voided range stays).
std::vector<Salto> CortaInutilizados(const std::vector<Salto>& saltos,
                                     const std::vector<::inutilizacao::Inutilizacao>& inutilizadas);

// The company's report of the holes left; empty when there is none.
std::string TextoDosSaltos(const ::config::Config& cfg, const std::vector<Salto>& nfe,
                           const std::vector<Salto>& nfce);

// The first run of exactly 44 digits standing as a word; empty when none.
std::string ExtractChaveFromError(std::string_view texto);

// The smallest complete NFC-e of a number, sent to the authority so that its
// duplicate answer names the note that holds the number.
::nfe::Nfe RegistroInconsistente(const ::config::Config& cfg, int64_t numero, std::string_view tipo,
                                 absl::Time agora);

struct ResultadoSaltos {
  std::string texto;
  std::vector<Salto> nfe;
  std::vector<Salto> nfce;
};

// The voiding records' list (the voiding server's List in process).
using ListaInutilizacoes = std::function<absl::StatusOr<::inutilizacao::ListInutilizacaoResponse>(
    const Context&, const ::inutilizacao::ListInutilizacaoRequest&)>;

// The emission road's steps the correction calls; the cloud's emission
// fills them, tests put stand-ins. Unset: the step fails with code 9.
struct PassosDaCorrecao {
  // Sends the stored note of that id to the authority (the NFC-e's EmitirNfe).
  std::function<absl::Status(const Context&, const std::string& id)> emite;
  // Asks the authority for the note's authorisation by its key (the NFC-e's
  // protocol query), the note carrying id, number and key.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&)> consultaProtocolo;
  // Voids the note's number at the authority with the justification.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&, std::string_view)> inutiliza;
  // Whether the error says the authority does not know the note.
  std::function<bool(const absl::Status&)> naoConstaNaSefaz;
  // Keys and sends the minimal note of a number (RegistroInconsistente) to
  // learn the key of the note that holds it: the authority's error (its
  // text naming that key), or OK.
  std::function<absl::Status(const Context&, const ::config::Config&, ::nfe::Nfe&)>
      enviaRegistroInconsistente;
};

class Verificacoes {
 public:
  Verificacoes(
      InstanciasDeNotas instancias, ListaInutilizacoes inutilizacoes, PassosDaCorrecao passos,
      std::function<absl::Time()> agora = [] { return absl::Now(); });

  // From zero: now minus 60 days; to zero: no upper bound.
  absl::StatusOr<ResultadoSaltos> VerificaSaltosNumeracao(const Context& ctx,
                                                          const ::config::Config* cfg,
                                                          absl::Time de, absl::Time ate) const;
  // A failed voiding list leaves the holes as they are (logged).
  std::vector<Salto> RemoveSaltosJaInutilizados(const Context& ctx,
                                                const std::vector<Salto>& saltos,
                                                std::string_view tipo,
                                                std::string_view ambiente) const;

  // The NFC-e holes between 60 and 7 days old, number by number; at most one
  // stored note is sent again per run.
  absl::Status CorrigeSaltosNumeracao(const Context& ctx, const ::config::Config& cfg) const;
  absl::Status TrataSaltosNumeracao(const Context& ctx, const ::config::Config& cfg,
                                    const std::vector<int64_t>& numeros) const;
  absl::Status TentaRecuperarNota(const Context& ctx, ::nfe::Nfe nota) const;
  absl::Status CriaInutilizacao(const Context& ctx, const ::config::Config& cfg, int64_t numero,
                                std::string_view tipo) const;
  absl::Status CriaRegistroNotaInutilizada(const Context& ctx, const ::config::Config& cfg,
                                           int64_t numero) const;
  absl::Status CriaRegistroInconsistente(const Context& ctx, const ::config::Config& cfg,
                                         int64_t numero, std::string_view tipo) const;

 private:
  absl::StatusOr<std::vector<::nfe::Nfe>> Notas(const Context& ctx, const Service& svc,
                                                std::string_view ambiente, absl::Time de,
                                                absl::Time ate) const;

  InstanciasDeNotas instancias_;
  ListaInutilizacoes inutilizacoes_;
  PassosDaCorrecao passos_;
  std::function<absl::Time()> agora_;
};

}  // namespace dv::nfe
