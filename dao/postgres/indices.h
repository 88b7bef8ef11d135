// Covering indexes over the documents of a live table, built without
// blocking its writers: concurrent builds, one index per partition attached
// to the parent's, invalid leftovers of an interrupted build repaired,
// extended statistics for expression and partial indexes, and ANALYZE only
// when something new still lacks statistics. Runs outside any transaction.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "base/context.h"
#include "dao/postgres/banco.h"

namespace dv::dao::postgres {

struct IndexSpec {
  std::string Nome;     // index name; on a partitioned table, the parent index's
  std::string Sufixo;   // per-partition names: "<partition>_<Sufixo>" (Nome when empty)
  std::string Colunas;  // what follows "ON <table>": keys, access method, INCLUDE
  std::string Where;    // predicate of a partial index
  bool Unico = false;
  std::vector<std::string> ExpressoesWhere;  // statistics on the predicate's expressions

  // The index name of a partition (its name without schema, "_", suffix).
  std::string IndiceDaParticao(std::string_view particao) const;
};

absl::Status CriaIndicesConcorrente(Banco* b, std::string_view tabela,
                                    const std::vector<IndexSpec>& specs);

// Makes sure the database has imm_to_timestamptz(text), the immutable text
// to timestamp function that index expressions over document dates need.
absl::Status CriaFuncaoDataDoDocumento(Executor* ex);

inline constexpr std::string_view kFuncaoData = "imm_to_timestamptz";

}  // namespace dv::dao::postgres
