#include "dao/postgres/indices.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "dao/postgres/pgdatabase.h"

namespace dv::dao::postgres {
namespace {

// Every process holding the store reads dates in this zone.
const bool kFusoCarregado = [] {
  constexpr char kFuso[] = "America/Sao_Paulo";
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(kFuso, &tz)) {
    log::Fatal(absl::StrFormat("fuso %s indisponível: %s", kFuso, "zona não encontrada"));
  }
  return true;
}();

constexpr char kCriaFuncao[] =
    "CREATE OR REPLACE FUNCTION imm_to_timestamptz(text) RETURNS timestamptz\n"
    "\tLANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$ SELECT $1::timestamptz $$";

struct Estado {
  bool existe = false;
  bool valido = false;
};

absl::StatusOr<Estado> EstadoIndice(Pool& p, std::string_view nome) {
  auto r = p.Exec(Context(),
                  "SELECT true AS existe, indisvalid AS valido FROM pg_index WHERE indexrelid = "
                  "to_regclass($1)",
                  {std::string(nome)}, Operacao::kRow);
  if (!r.ok()) return r.status();
  Estado e;
  if (!r->linhas.empty()) {
    e.existe = true;
    e.valido = r->linhas[0].size() > 1 && r->linhas[0][1] == std::optional<std::string>("t");
  }
  return e;
}

absl::StatusOr<bool> CriaEstatistica(Pool& p, const std::string& nome,
                                     const std::string& expressoes, std::string_view tabela) {
  auto r = p.Exec(Context(), "SELECT EXISTS (SELECT 1 FROM pg_statistic_ext WHERE stxname = $1)",
                  {nome}, Operacao::kRow);
  if (!r.ok()) return Wrapf(r.status(), "erro ao consultar a estatística %s", nome);
  if (r->Primeiro() == "t") return false;
  auto c = p.Exec(Context(), absl::StrFormat("CREATE STATISTICS IF NOT EXISTS %s ON %s FROM %s",
                                             nome, expressoes, ToAbsl(tabela)));
  if (!c.ok()) return Wrapf(c.status(), "erro ao criar a estatística %s", nome);
  return true;
}

absl::StatusOr<bool> CriaEstatisticaDoIndice(Pool& p, std::string_view tabela,
                                             const std::vector<std::string>& particoes,
                                             const IndexSpec& s) {
  auto r = p.Exec(Context(),
                  "SELECT string_agg('(' || pg_get_indexdef(i.indexrelid, k, true) || ')', ', ' "
                  "ORDER BY k) FROM pg_index i, generate_series(1, i.indnkeyatts) AS k "
                  "WHERE i.indexrelid = to_regclass($1) AND i.indpred IS NOT NULL "
                  "AND i.indkey[k - 1] = 0",
                  {s.Nome}, Operacao::kRow);
  if (!r.ok()) return Wrapf(r.status(), "erro ao ler as expressões do índice %s", s.Nome);
  std::optional<std::string> expressoes;
  if (!r->linhas.empty() && !r->linhas[0].empty() && r->linhas[0][0]) expressoes = r->linhas[0][0];
  auto passo = [&](const std::string& indice, std::string_view alvo) -> absl::StatusOr<bool> {
    bool criou = false;
    if (expressoes) {
      auto c = CriaEstatistica(p, indice + "_stx", *expressoes, alvo);
      if (!c.ok()) return c.status();
      criou = criou || *c;
    }
    if (!s.ExpressoesWhere.empty()) {
      auto c =
          CriaEstatistica(p, indice + "_where_stx",
                          absl::StrCat("(", absl::StrJoin(s.ExpressoesWhere, "), ("), ")"), alvo);
      if (!c.ok()) return c.status();
      criou = criou || *c;
    }
    return criou;
  };
  if (particoes.empty()) return passo(s.Nome, tabela);
  bool criou = false;
  for (const auto& part : particoes) {
    auto c = passo(s.IndiceDaParticao(part), part);
    if (!c.ok()) return c.status();
    criou = criou || *c;
  }
  return criou;
}

absl::StatusOr<bool> IndiceSemEstatistica(Pool& p, std::string_view tabela) {
  std::string t(tabela);
  auto r =
      p.Exec(Context(),
             "SELECT EXISTS ("
             " SELECT 1 FROM pg_class t JOIN pg_index x ON x.indrelid = t.oid"
             " JOIN pg_class i ON i.oid = x.indexrelid AND i.relkind = 'i'"
             " JOIN pg_namespace n ON n.oid = i.relnamespace"
             " WHERE (t.oid = $1::regclass OR t.oid IN (SELECT inhrelid FROM pg_inherits"
             "   WHERE inhparent = $2::regclass))"
             "  AND t.reltuples <> 0 AND x.indexprs IS NOT NULL"
             "  AND NOT EXISTS (SELECT 1 FROM pg_stats s WHERE s.schemaname = n.nspname"
             "   AND s.tablename = i.relname)"
             ") OR EXISTS ("
             " SELECT 1 FROM pg_class t JOIN pg_statistic_ext e ON e.stxrelid = t.oid"
             " JOIN pg_namespace n ON n.oid = e.stxnamespace"
             " WHERE (t.oid = $3::regclass OR t.oid IN (SELECT inhrelid FROM pg_inherits"
             "   WHERE inhparent = $4::regclass))"
             "  AND t.reltuples <> 0 AND e.stxexprs IS NOT NULL"
             "  AND NOT EXISTS (SELECT 1 FROM pg_stats_ext_exprs x WHERE x.statistics_schemaname ="
             "   n.nspname AND x.statistics_name = e.stxname AND x.null_frac IS NOT NULL))",
             {t, t, t, t}, Operacao::kRow);
  if (!r.ok()) return r.status();
  return r->Primeiro() == "t";
}

// A partition's index lives in the partition's schema: catalogue lookups,
// REINDEX and ATTACH name it through that schema, or a partition outside the
// search path would never find its own index.
std::string NoEsquemaDaParticao(std::string_view particao, const std::string& indice) {
  size_t ponto = particao.rfind('.');
  if (ponto == std::string_view::npos) return indice;
  return absl::StrCat(ToAbsl(particao.substr(0, ponto + 1)), indice);
}

}  // namespace

std::string IndexSpec::IndiceDaParticao(std::string_view particao) const {
  size_t ponto = particao.rfind('.');
  std::string_view nome = ponto == std::string_view::npos ? particao : particao.substr(ponto + 1);
  return absl::StrFormat("%s_%s", ToAbsl(nome), Sufixo.empty() ? Nome : Sufixo);
}

absl::Status CriaFuncaoDataDoDocumento(Executor* ex) {
  auto existe = [&]() -> absl::StatusOr<bool> {
    auto r = ex->Exec(Context(), "SELECT to_regprocedure($1) IS NOT NULL",
                      {std::string("imm_to_timestamptz(text)")}, Operacao::kRow);
    if (!r.ok()) return r.status();
    return r->Primeiro() == "t";
  };
  auto antes = existe();
  if (!antes.ok()) return antes.status();
  if (*antes) return absl::OkStatus();
  auto criou = ex->Exec(Context(), kCriaFuncao);
  if (criou.ok()) return absl::OkStatus();
  // Another process may have created it meanwhile.
  auto depois = existe();
  if (depois.ok() && *depois) return absl::OkStatus();
  return criou.status();
}

absl::Status CriaIndicesConcorrente(Banco* b, std::string_view tabela,
                                    const std::vector<IndexSpec>& specs) {
  (void)kFusoCarregado;
  if (auto st = ConfereNomeDeTabela(tabela); !st.ok()) return st;
  Pool& p = *b->pool();
  auto versao = p.Exec(Context(), "SELECT version()", {}, Operacao::kRow);
  if (!versao.ok()) return versao.status();
  if (absl::AsciiStrToLower(versao->Primeiro()).find("cockroach") != std::string::npos) {
    return absl::OkStatus();
  }
  {
    auto conn = p.Pega();
    if (!conn.ok()) return conn.status();
    if (auto st = CriaFuncaoDataDoDocumento(&**conn); !st.ok()) {
      return Wrapf(st, "erro ao garantir a função %s", ToAbsl(kFuncaoData));
    }
  }
  auto lista = p.Exec(Context(),
                      "SELECT inhrelid::regclass::text\nFROM pg_inherits\nWHERE inhparent = "
                      "$1::regclass\nORDER BY 1",
                      {std::string(tabela)}, Operacao::kSelect);
  if (!lista.ok()) return Wrapf(lista.status(), "erro ao listar partições de %s", ToAbsl(tabela));
  std::vector<std::string> particoes;
  for (const auto& l : lista->linhas) {
    if (!l.empty() && l[0]) particoes.push_back(*l[0]);
  }
  bool construiu = false;
  for (const auto& s : specs) {
    auto estado = EstadoIndice(p, s.Nome);
    if (!estado.ok()) return Wrapf(estado.status(), "erro ao consultar o índice %s", s.Nome);
    if (estado->valido) continue;
    std::string unico = s.Unico ? "UNIQUE " : "";
    std::string predicado = s.Where.empty() ? "" : absl::StrCat(" WHERE ", s.Where);
    if (particoes.empty()) {
      if (estado->existe) {
        auto d = p.Exec(Context(), absl::StrCat("DROP INDEX CONCURRENTLY IF EXISTS ", s.Nome));
        if (!d.ok()) return Wrapf(d.status(), "erro ao remover o índice inválido %s", s.Nome);
      }
      auto c = p.Exec(Context(),
                      absl::StrFormat("CREATE %sINDEX CONCURRENTLY IF NOT EXISTS %s ON %s %s%s",
                                      unico, s.Nome, ToAbsl(tabela), s.Colunas, predicado));
      if (!c.ok()) return Wrapf(c.status(), "erro ao criar índice %s", s.Nome);
      construiu = true;
      continue;
    }
    if (!estado->existe) {
      auto c = p.Exec(Context(), absl::StrFormat("CREATE %sINDEX %s ON ONLY %s %s%s", unico, s.Nome,
                                                 ToAbsl(tabela), s.Colunas, predicado));
      if (!c.ok()) return Wrapf(c.status(), "erro ao criar índice pai %s", s.Nome);
    }
    for (const auto& part : particoes) {
      std::string indice = s.IndiceDaParticao(part);
      std::string ref = NoEsquemaDaParticao(part, indice);
      auto ep = EstadoIndice(p, ref);
      if (!ep.ok()) return Wrapf(ep.status(), "erro ao consultar o índice %s", indice);
      if (!ep->existe) {
        auto c = p.Exec(Context(), absl::StrFormat("CREATE %sINDEX CONCURRENTLY %s ON %s %s%s",
                                                   unico, indice, part, s.Colunas, predicado));
        if (!c.ok()) return Wrapf(c.status(), "erro ao criar índice %s em %s", indice, part);
        construiu = true;
      } else if (!ep->valido) {
        auto c = p.Exec(Context(), absl::StrCat("REINDEX INDEX CONCURRENTLY ", ref));
        if (!c.ok()) return Wrapf(c.status(), "erro ao refazer o índice inválido %s", indice);
        construiu = true;
      }
      auto a =
          p.Exec(Context(), absl::StrFormat("ALTER INDEX %s ATTACH PARTITION %s", s.Nome, ref));
      if (!a.ok()) {
        return Wrapf(a.status(), "erro ao anexar índice %s ao pai %s", indice, s.Nome);
      }
    }
  }
  for (const auto& s : specs) {
    auto c = CriaEstatisticaDoIndice(p, tabela, particoes, s);
    if (!c.ok()) return c.status();
    construiu = construiu || *c;
  }
  if (construiu) {
    auto falta = IndiceSemEstatistica(p, tabela);
    if (!falta.ok()) {
      return Wrapf(falta.status(), "erro ao conferir as estatísticas dos índices de %s",
                   ToAbsl(tabela));
    }
    if (*falta) {
      auto a = p.Exec(Context(), absl::StrCat("ANALYZE ", ToAbsl(tabela)));
      if (!a.ok())
        return Wrapf(a.status(), "erro ao atualizar as estatísticas de %s", ToAbsl(tabela));
    }
  }
  return absl::OkStatus();
}

}  // namespace dv::dao::postgres
