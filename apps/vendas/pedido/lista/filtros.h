// The listing vocabulary of sales documents: virtual filter fields turned
// into real conditions, the document-expression names of the list hook, and
// the cloud's full-text search texts.
//
// One set of translations, two dialects: the cloud's PostgreSQL store (JSONB
// column `doc`) and the terminal's SQLite store (JSON text column `doc`).
// Only recognised values (payment states, months 1 to 12, contract status
// names) ever reach a SQL text; every other request text is dropped first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "filter/filter.pb.h"

namespace dv::pedido::lista {

enum class Dialeto { kNuvem, kCaixa };

// The values asked for on a field: every condition on it (AND list, then OR
// list), each value split at ",", trimmed of blanks then single quotes,
// empty and repeated pieces dropped, in order met.
std::vector<std::string> CondicaoValores(const ::Filter* f, std::string_view campo);

// Virtual fields. Each removes its conditions and adds its real condition;
// a missing filter is left alone.
void ApplyStatusPagamentoFilter(::Filter* f, Dialeto d);
void ApplyMesReajusteFilter(::Filter* f, Dialeto d);
void ApplyCobrancaFilter(::Filter* f, Dialeto d);
void ApplyContractStatusFilter(::Filter* f, Dialeto d);
void ApplyOticaRetrabalhoAbertoFilter(::Filter* f, Dialeto d);

inline constexpr char kStatusCobrancaIndisponivel[] =
    "filtro por status da cobrança não disponível neste caixa";
// Where no billing client is held (the terminal), a `statusCobranca`
// condition is refused (invalid argument) instead of being ignored.
absl::Status RecusaStatusCobrancaNoCaixa(const ::Filter* f);

// The five translations above, in the hook's order.
void TraduzCamposVirtuais(::Filter* f, Dialeto d);

// A condition name as the terminal's store reads it: the document
// expressions of the list hook ("doc -> 'pessoa' ->> 'nome'") become the
// document paths they name ("pessoa.nome"); other names stay.
std::string NomeNoCaixa(std::string_view nome);
// Rewrites every condition name of the filter with NomeNoCaixa, and the
// "<expr> is not null" EQUALS YES/NO pairs as NOT_NULL / NULL on the path.
void ConverteNomesParaCaixa(::Filter* f);

// ---- cloud search texts (PostgreSQL) -------------------------------------------
bool SoDigitos(std::string_view s);
std::string BuscaTsquery(std::string_view texto);
std::string BuscaWhere(std::string_view texto);
void OrdemForaDoIndice(::Filter* f);
bool BuscaPorNumero(std::string_view texto);
// The query of the distinct customers with documents of one kind in a period,
// with `situacoes` situation parameters ($5, $6, ...).
std::string PessoasComDocumentosSql(size_t situacoes);

}  // namespace dv::pedido::lista
