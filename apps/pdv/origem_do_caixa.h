// Where a call forwarded by a client terminal comes from. The client names
// itself in four call-metadata keys (over HTTP, "Grpc-Metadata-" headers);
// the main terminal keeps only what its synced registry of the company's
// terminals vouches for, so a caller never chooses the name, the series or
// the last number that a sale or a note records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "api/http.h"
#include "base/context.h"

namespace dv::pdv {

inline constexpr char kOrigemId[] = "pdv-caixa-origem-id";
inline constexpr char kOrigemNome[] = "pdv-caixa-origem-nome";
inline constexpr char kOrigemSerieNfce[] = "pdv-caixa-origem-serie-nfce";
inline constexpr char kOrigemUltimoNumeroNfce[] = "pdv-caixa-origem-ultimo-numero-nfce";
inline constexpr std::array<const char*, 4> kChavesDeOrigem = {
    kOrigemId, kOrigemNome, kOrigemSerieNfce, kOrigemUltimoNumeroNfce};

// The header that carries a metadata key over HTTP, in canonical form
// ("Grpc-Metadata-Pdv-Caixa-Origem-Id").
std::string CabecalhoDaChave(std::string_view key);

// Key and value pairs, in the order of kChavesDeOrigem.
using ParesDeOrigem = std::vector<std::pair<std::string, std::string>>;
// The first value the call carries for a key; empty when none.
using LeChaveDeOrigem = std::function<std::string(std::string_view key)>;
// A synced master-data record as JSON text; empty text when there is none.
using LeCadastro = std::function<absl::StatusOr<std::string>(
    const Context&, const std::string& kind, const std::string& id)>;

// One terminal of the company as the synced "terminal" record holds it.
struct CashRegister {
  std::string id;
  std::string name;
  int32_t nfceSeries = 0;
  int32_t nfceLastNumber = 0;
};
absl::StatusOr<CashRegister> LeCashRegister(std::string_view json);

// What the main terminal vouches for: nothing for its own calls, a missing
// id or an id the registry does not hold; else the registry's id and name
// (query-escaped), plus the caller's series with the registry's last number
// when the registry holds that series for the caller and it is not the main
// terminal's own.
absl::StatusOr<ParesDeOrigem> VerifiedOrigin(const Context& ctx, const LeChaveDeOrigem& chave,
                                             const std::string& proprio_id, int32_t propria_serie,
                                             const LeCadastro& cadastros);

// The call's metadata without the four keys, then the pairs set.
Metadata ComOrigem(const Metadata& md, const ParesDeOrigem& pares);
// The request's headers without the four, then the pairs set.
void PoeOrigemNosCabecalhos(api::HttpRequest& r, const ParesDeOrigem& pares);

// The verified series and last number a call carries; 0 for a missing or
// unreadable value.
struct SerieVerificada {
  int32_t serie = 0;
  int32_t ultimo = 0;
};
SerieVerificada SerieDoCaixaCliente(const Context& ctx);
// A context carrying a verified series (tests, in-process callers).
Context ComSerieDoCaixaCliente(const Context& ctx, SerieVerificada s);

}  // namespace dv::pdv
