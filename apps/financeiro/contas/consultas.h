// The aggregate statements over the stored titles that the CRUD engine does
// not express: the dashboard's four queries, a person's outstanding balance,
// the people with titles in a period and the renaming of a person on their
// titles. One interface, one implementation per store engine: the cloud's
// PostgreSQL (table "financeiro_conta", rows kept to the organisation by its
// row-level security and by tenant_id) and the SQLite document store (one
// table per organisation). Every value is a bound parameter; the only texts
// written into a statement are fixed ones and the table name the store
// itself checks.
//
// Due dates are compared as instants, never as texts; days and months are
// those of the business zone (America/Fortaleza). Each query's time range
// is half-open: from its start, inclusive, to its end, exclusive.
//
// A title's open amount ("divida") is the same in every query: for a
// pending title whose paid total does not exceed its value, value less the
// administration fee (percent), the fixed fee and the paid total, rounded
// to cents; 0 for any other title. A missing number counts as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/context.h"
#include "dao/crud.h"

namespace dv::contas {

// A store of neither engine: the operations these statements serve fail.
inline constexpr char kConsultasIndisponiveis[] =
    "consultas agregadas das contas indisponíveis neste banco";

// Per kind and person, the titles pending or settled due before the end of
// today: open amounts due today ("hoje") and before ("atrasada"), and what
// was paid of the titles due today.
struct LinhaHojeAtrasada {
  std::string tipo, pessoa_id, pessoa_nome;
  int64_t hoje_qtd = 0;
  double hoje_total = 0;
  int64_t atrasada_qtd = 0;
  double atrasada_total = 0;
  int64_t pago_hoje_qtd = 0;
  double pago_hoje_total = 0;
};

// Open amounts of pending titles per month (year × 100 + month) and kind.
struct LinhaMesAno {
  int32_t mes_int = 0;
  std::string tipo;
  double total = 0;
};

// Open amounts of pending titles per day (YYYY-MM-DD) and kind.
struct LinhaDia {
  std::string dia, tipo;
  double total = 0;
};

// One overdue pending title: its due date as stored, its open amount.
struct LinhaAtraso {
  std::string id, tipo, pessoa_nome, descricao, plano_conta_nome, vencimento;
  double divida = 0;
};

class ConsultasDasContas {
 public:
  virtual ~ConsultasDasContas() = default;

  // Titles due before `fim`, "hoje" from `inicio` on; groups with a count.
  virtual absl::StatusOr<std::vector<LinhaHojeAtrasada>> ResumoHojeAtrasada(const Context& ctx,
                                                                            const std::string& org,
                                                                            absl::Time inicio,
                                                                            absl::Time fim) = 0;
  // Months with an open amount above 0, in ascending order.
  virtual absl::StatusOr<std::vector<LinhaMesAno>> PagarReceberMesAno(const Context& ctx,
                                                                      const std::string& org,
                                                                      absl::Time inicio,
                                                                      absl::Time fim) = 0;
  virtual absl::StatusOr<std::vector<LinhaDia>> ProximosDias(const Context& ctx,
                                                             const std::string& org,
                                                             absl::Time inicio, absl::Time fim) = 0;
  // Of each kind the `por_tipo` oldest titles with an open amount due before
  // `inicio` (not those without a real due date): oldest first, then the
  // largest amount; ordered by kind and due date.
  virtual absl::StatusOr<std::vector<LinhaAtraso>> MaioresAtrasos(const Context& ctx,
                                                                  const std::string& org,
                                                                  absl::Time inicio,
                                                                  int por_tipo) = 0;
  // Values less paid totals of the pending titles of one kind of a person,
  // over the organisations given (exact decimals where the engine has them).
  virtual absl::StatusOr<double> SaldoDevedor(const Context& ctx,
                                              const std::vector<std::string>& orgs,
                                              const std::string& tipo,
                                              const std::string& pessoa_id) = 0;
  // The distinct person ids of the titles of one kind, in one of the
  // situations, due from `de` to `ate` (both included), ordered by id.
  virtual absl::StatusOr<std::vector<std::string>> PessoasComContas(
      const Context& ctx, const std::string& org, const std::string& tipo,
      const std::vector<std::string>& situacoes, absl::Time de, absl::Time ate) = 0;
  // The person's name on every title of the organisation (both kinds), in
  // one statement.
  virtual absl::Status RenomeiaPessoa(const Context& ctx, const std::string& org,
                                      const std::string& pessoa_id, const std::string& nome) = 0;
};

// Over the titles' store (its Raw statements), in each engine's dialect.
std::shared_ptr<ConsultasDasContas> ConsultasNoPostgres(std::shared_ptr<dao::Crud> store);
std::shared_ptr<ConsultasDasContas> ConsultasNoSqlite(std::shared_ptr<dao::Crud> store);
// The one of the store's engine; null for a store of neither.
std::shared_ptr<ConsultasDasContas> ConsultasDoStore(const std::shared_ptr<dao::Crud>& store);

}  // namespace dv::contas
