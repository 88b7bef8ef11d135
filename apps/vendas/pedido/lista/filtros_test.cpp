// The listing vocabulary as texts: virtual fields in both dialects, names the
// terminal's store can read, and the cloud's search texts.
#include "apps/vendas/pedido/lista/filtros.h"

#include <gtest/gtest.h>

#include <functional>

namespace dv::pedido::lista {
namespace {

::condition Cond(const std::string& campo, const std::string& valor, ::Operator op = ::IN) {
  ::condition c;
  // The operator is IN unless a case passes another, because the virtual fields take comma lists
  // such as "PAGO,PARCIAL" in one value.
  c.set_field_name(campo);
  c.set_value(valor);
  c.set_operator_(op);
  return c;
}

// Flattens a filter into one comparable text: the AND conditions, then the OR conditions, then the
// raw where fragments, so an expected value also fixes their order. Operator, field type and the
// Not flag are left out, so a case that depends on those has to check them itself.
std::string Resumo(const ::Filter& f) {
  std::string out;
  for (const auto& c : f.conditions()) out += "C[" + c.field_name() + "=" + c.value() + "]";
  for (const auto& c : f.or_conditions()) out += "O[" + c.field_name() + "=" + c.value() + "]";
  for (const auto& w : f.where()) out += "W[" + w + "]";
  return out;
}

// The first case splits "PAGO, 'PAGO' ,,PARCIAL" into four pieces: the second loses its blanks and
// then its quotes and is dropped as a repeat, and the empty third is dropped too, leaving PAGO and
// PARCIAL.
TEST(CondicaoValores, SplitsTrimsQuotesAndDeduplicates) {
  struct Case {
    const char* name;
    const char* campo;
    // The trailing underscores are needed because "and" and "or" are operator tokens in C++.
    std::vector<::condition> and_, or_;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"quoted repeat collapses",
       "statusPagamento",
       {Cond("statusPagamento", "PAGO, 'PAGO' ,,PARCIAL")},
       {},
       {"PAGO", "PARCIAL"}},
      {"AND list first, then OR list",
       "x",
       {Cond("x", "b")},
       {Cond("x", "a"), Cond("y", "z")},
       {"b", "a"}},
      {"exact name only", "x", {Cond("X", "a"), Cond("x ", "b")}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::Filter f;
    // Both lists are filled before the call, so the case wanting "b" before "a" proves that the
    // AND list is read first, whatever the alphabetical order.
    for (const auto& x : c.and_) *f.add_conditions() = x;
    for (const auto& x : c.or_) *f.add_or_conditions() = x;
    EXPECT_EQ(CondicaoValores(&f, c.campo), c.want);
  }
  // A null filter has to give an empty list, since callers test the result for emptiness without
  // checking the pointer.
  EXPECT_TRUE(CondicaoValores(nullptr, "x").empty());
}

// Every case runs the whole chain of translations, not just the one it is named after, so it also
// proves that the others leave its condition alone.
TEST(CamposVirtuais, BothDialects) {
  struct Case {
    const char* name;
    // A function instead of a plain condition, so that a case can also fill the OR list or set
    // flags on the condition.
    std::function<void(::Filter&)> fill;
    Dialeto d;
    std::string want;  // Resumo after the translations
  };
  // Wraps a single AND condition. The condition is captured by value, as the temporary made by
  // Cond is gone by the time fill runs.
  auto so = [](::condition c) { return [c](::Filter& f) { *f.add_conditions() = c; }; };
  // A missing amount counts as 0. With a total of 100, a payment of 40 is PARCIAL and one of 100
  // is PAGO; with nothing paid the document is SEM_PAGAMENTO even when its total is 0, because
  // PAGO also asks for a payment above 0.
  const std::string pg_pago = "COALESCE((doc->>'valorTotalPago')::numeric, 0)";
  const std::string pg_total = "COALESCE((doc->>'valorTotal')::numeric, 0)";
  const std::string sq_pago = "COALESCE(CAST(json_extract(doc, '$.valorTotalPago') AS REAL), 0)";
  const std::string sq_total = "COALESCE(CAST(json_extract(doc, '$.valorTotal') AS REAL), 0)";
  // Unrecognised values do not all end alike. An unknown payment state removes the condition and
  // adds nothing, so the list stays wide, while month 13 or an unknown cobranca word adds an empty
  // id that matches no document. In mixed lists the junk is dropped and the rest kept: "03,x,12"
  // becomes IN (3,12).
  const std::vector<Case> cases = {
      {"PAGO in lower case narrows nothing", so(Cond("statusPagamento", "pago")), Dialeto::kNuvem,
       ""},
      {"PAGO twice, one fragment (cloud)", so(Cond("statusPagamento", "PAGO,'PAGO'")),
       Dialeto::kNuvem, "W[((" + pg_pago + " > 0 AND " + pg_pago + " >= " + pg_total + "))]"},
      {"all three (terminal)", so(Cond("statusPagamento", "SEM_PAGAMENTO,PARCIAL,PAGO")),
       Dialeto::kCaixa,
       "W[(" + sq_pago + " <= 0 OR (" + sq_pago + " > 0 AND " + sq_pago + " < " + sq_total +
           ") OR (" + sq_pago + " > 0 AND " + sq_pago + " >= " + sq_total + "))]"},
      {"month 13 matches nothing", so(Cond("mesReajuste", "13")), Dialeto::kCaixa, "C[id=]"},
      {"month 03 is March (cloud)", so(Cond("mesReajuste", "03,x,12")), Dialeto::kNuvem,
       "W[EXTRACT(MONTH FROM (doc->'contract'->>'startDate')::timestamptz) IN (3,12)]"},
      {"month (terminal)", so(Cond("mesReajuste", "3")), Dialeto::kCaixa,
       "W[CAST(strftime('%m', json_extract(doc, '$.contract.startDate')) AS INTEGER) IN (3)]"},
      {"cobranca both: no restriction", so(Cond("cobranca", "enviada,nunca")), Dialeto::kNuvem, ""},
      {"cobranca other words: nothing", so(Cond("cobranca", "sim")), Dialeto::kCaixa, "C[id=]"},
      {"cobranca enviada (cloud)", so(Cond("cobranca", "enviada")), Dialeto::kNuvem,
       "W[COALESCE((doc->'billing'->>'billingsCount')::int, 0) > 0]"},
      {"cobranca nunca (terminal)", so(Cond("cobranca", "nunca")), Dialeto::kCaixa,
       "W[COALESCE(CAST(json_extract(doc, '$.billing.billingsCount') AS INTEGER), 0) = 0]"},
      {"contract inactive only: plain condition stays",
       so(Cond("contract.status", "CONTRACT_STATUS_INACTIVE")), Dialeto::kNuvem,
       "C[contract.status=CONTRACT_STATUS_INACTIVE]"},
      {"contract with active, junk dropped (cloud)",
       so(Cond("contract.status", "CONTRACT_STATUS_ACTIVE,x') OR 1=1 --,CONTRACT_STATUS_TRIAL")),
       Dialeto::kNuvem,
       "W[COALESCE(doc->'contract'->>'status', 'CONTRACT_STATUS_ACTIVE') IN "
       "('CONTRACT_STATUS_ACTIVE','CONTRACT_STATUS_TRIAL')]"},
      {"contract with active (terminal)", so(Cond("contract.status", "CONTRACT_STATUS_ACTIVE")),
       Dialeto::kCaixa,
       "W[COALESCE(json_extract(doc, '$.contract.status'), 'CONTRACT_STATUS_ACTIVE') IN "
       "('CONTRACT_STATUS_ACTIVE')]"},
      {"contract with Not: unchanged",
       [](::Filter& f) {
         auto c = Cond("contract.status", "CONTRACT_STATUS_ACTIVE");
         // Resumo does not print this flag, so the expected text looks like the plain condition;
         // what the case proves is that no where fragment took its place.
         c.set_not_(true);
         *f.add_conditions() = c;
       },
       Dialeto::kNuvem, "C[contract.status=CONTRACT_STATUS_ACTIVE]"},
      {"rework TRUE (cloud)", so(Cond("oticaRetrabalhoAberto", "TRUE", ::EQUALS)), Dialeto::kNuvem,
       "W[EXISTS (SELECT 1 FROM jsonb_array_elements(doc->'otica'->'ocorrencias') AS ocorrencia "
       "WHERE "
       "ocorrencia->>'resolvidaEm' IS NULL)]"},
      {"rework other word (terminal)", so(Cond("oticaRetrabalhoAberto", "nao", ::EQUALS)),
       Dialeto::kCaixa,
       "W[NOT EXISTS (SELECT 1 FROM json_each(doc, '$.otica.ocorrencias') AS ocorrencia WHERE "
       "json_extract(ocorrencia.value, '$.resolvidaEm') IS NULL)]"},
      {"only in OR list with empty AND list: OR stays, translation added",
       [](::Filter& f) { *f.add_or_conditions() = Cond("cobranca", "enviada"); }, Dialeto::kNuvem,
       "O[cobranca=enviada]W[COALESCE((doc->'billing'->>'billingsCount')::int, 0) > 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::Filter f;
    c.fill(f);
    // The filter is changed in place, so the summary shows both what was removed and what was
    // added.
    TraduzCamposVirtuais(&f, c.d);
    EXPECT_EQ(Resumo(f), c.want);
  }
  TraduzCamposVirtuais(nullptr, Dialeto::kCaixa);  // a missing filter is left alone
}

// Where billing status cannot be looked up, the request has to fail with the exact message shown
// to the user; a filter without that condition must still pass.
TEST(CamposVirtuais, BillingStatusRefusedOnTheTerminal) {
  ::Filter f;
  *f.add_conditions() = Cond("statusCobranca", "BILLING_STATUS_SENT");
  auto st = RecusaStatusCobrancaNoCaixa(&f);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), kStatusCobrancaIndisponivel);
  EXPECT_TRUE(RecusaStatusCobrancaNoCaixa(&::Filter::default_instance()).ok());
}

// Covers the last step on the terminal, where names written as PostgreSQL document expressions
// become plain paths. The "is not null" pairs also change operator: YES turns into NOT_NULL and NO
// into NULL_, both with an emptied value.
TEST(NomesNoCaixa, DocumentExpressionsBecomePaths) {
  struct Case {
    const char* name;
    ::condition in;
    std::string field;
    ::Operator op;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"person name", Cond("doc -> 'pessoa' ->> 'nome'", "ana", ::CONTAINS), "pessoa.nome",
       ::CONTAINS, "ana"},
      {"registration time", Cond("doc ->> 'dataHoraRegistro'", "x", ::GTE), "dataHoraRegistro",
       ::GTE, "x"},
      {"technician", Cond("doc -> 'os' ->> 'responsavelTecnicoId'", "p", ::EQUALS),
       "os.responsavelTecnicoId", ::EQUALS, "p"},
      {"merged YES", Cond("doc ->> 'mesclagemId' is not null", "YES", ::EQUALS), "mesclagemId",
       ::NOT_NULL, ""},
      {"seller NO", Cond("doc -> 'vendedor' ->> 'id' is not null", "NO", ::EQUALS), "vendedor.id",
       ::NULL_, ""},
      {"plain path stays", Cond("produtos[*].produtoId", "1", ::EQUALS), "produtos[*].produtoId",
       ::EQUALS, "1"},
      {"a field starting with doc stays", Cond("documento", "1", ::EQUALS), "documento", ::EQUALS,
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::Filter f;
    *f.add_conditions() = c.in;
    // The rewrite happens in place and keeps the position, which is why index 0 can be read back
    // below.
    ConverteNomesParaCaixa(&f);
    EXPECT_EQ(f.conditions(0).field_name(), c.field);
    EXPECT_EQ(f.conditions(0).operator_(), c.op);
    EXPECT_EQ(f.conditions(0).value(), c.value);
  }
}

TEST(BuscaNaNuvem, QueryClauseOrderAndNumbers) {
  struct Q {
    const char* in;
    const char* want;
  };
  // A text of digits and punctuation gives exact pieces joined by position, while words are
  // lowered and get a prefix match, so "silva" also finds longer words starting with it. "12/2024"
  // stays one term with its slash, and text with nothing searchable gives an empty query.
  for (const auto& q : std::vector<Q>{
           {"123.456.789-00", "123 <-> 456 <-> 789 <-> 00"},
           {"/Joao/ da Silva", "joao:* <-> da:* <-> silva:*"},
           {"ÁGUA Mineral", "água:* <-> mineral:*"},
           {"!!! ---", ""},
           {"12/2024", "12/2024:*"},
       }) {
    EXPECT_EQ(BuscaTsquery(q.in), q.want) << q.in;
  }
  // An empty clause tells OnBeforeList to add no search condition at all.
  EXPECT_EQ(BuscaWhere("..."), "");
  // A punctuated CPF must also be searched as one run of digits, 52998224725, so that it finds
  // documents storing it unformatted.
  const std::string w = BuscaWhere("529.982.247-25");
  EXPECT_NE(w.find("@@ to_tsquery('simple', '52998224725')"), std::string::npos) << w;
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(w.rfind("(to_tsvector('simple', coalesce(doc->'pessoa'->>'nome','') || ' ' || ", 0), 0u)
      << w;
  EXPECT_NE(
      w.find(
          "jsonb_to_tsvector('simple', jsonb_path_query_array(doc, '$.servicos[*].servicoNome'), "
          "'[\"string\"]')) @@"),
      std::string::npos)
      << w;

  ::Filter f;
  // Three kinds of order key: a plain column that stays, a time read from the document, and a key
  // already written as an expression.
  for (const char* k : {"numero", "createdAt", "doc->>'x'"}) f.add_orderby()->set_field_name(k);
  OrdemForaDoIndice(&f);
  EXPECT_EQ(f.orderby(0).field_name(), "numero");
  EXPECT_EQ(f.orderby(1).field_name(), "doc->>'createdAt'");
  EXPECT_EQ(f.orderby(2).field_name(), "(doc->>'x') || ''");

  struct N {
    const char* in;
    bool want;
  };
  // Blanks around the number are accepted, but a leading zero is refused unless the text is just
  // "0", and so is an eleven-digit CPF. The hook uses this answer to choose the number search in
  // contract lists.
  for (const auto& n : std::vector<N>{{"42", true},
                                      {" -7 ", true},
                                      {"0", true},
                                      {"0012", false},
                                      {"52998224725", false},
                                      {"", false},
                                      {"4a", false}}) {
    EXPECT_EQ(BuscaPorNumero(n.in), n.want) << n.in;
  }
  // The caller must bind in this order: tenant, kind, start and end of the period, then the
  // situations. Two situations take $5 and $6.
  EXPECT_EQ(
      PessoasComDocumentosSql(2),
      "SELECT DISTINCT doc->'pessoa'->>'id' AS person_id FROM venda_pedido WHERE tenant_id = $1 "
      "AND "
      "deleted_at IS NULL AND doc->>'tipo' = $2 AND COALESCE(doc->'pessoa'->>'id', '') <> '' AND "
      "imm_to_timestamptz(doc->>'createdAt') BETWEEN $3 AND $4 AND doc->>'situacao' IN ($5, $6) "
      "ORDER BY "
      "person_id");
}

}  // namespace
}  // namespace dv::pedido::lista
