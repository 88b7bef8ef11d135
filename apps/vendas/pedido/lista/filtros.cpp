/*
 * Turns list filters into SQL for two databases: Postgres when the dialect is kNuvem, SQLite
 * otherwise. TraduzCamposVirtuais runs the Apply functions, which read a condition's values,
 * remove the condition and add a where text or a replacement condition. ConverteNomesParaCaixa
 * rewrites Postgres JSON paths as dotted names, and the search functions build a Postgres
 * full-text clause from what the user typed. The functions change the caller's filter in place or
 * return text; they run no query and keep no state between calls.
 */
#include "apps/vendas/pedido/lista/filtros.h"

#include <algorithm>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "validation/checks.h"

namespace dv::pedido::lista {

namespace {

// Returns a view into the argument, so the original text must outlive the result. The cast matters
// for bytes above 127, which would be negative where char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && absl::ascii_isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && absl::ascii_isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

constexpr std::string_view kAtivo = "CONTRACT_STATUS_ACTIVE";
// The status names that may be quoted into SQL text; ApplyContractStatusFilter drops any other
// value. Built on first use and never freed, so it stays valid during program exit.
const std::set<std::string, std::less<>>& ContractStatusNames() {
  static const auto* n = new std::set<std::string, std::less<>>{
      "CONTRACT_STATUS_UNSPECIFIED", "CONTRACT_STATUS_ACTIVE",        "CONTRACT_STATUS_INACTIVE",
      "CONTRACT_STATUS_TRIAL",       "CONTRACT_STATUS_TRIAL_EXPIRED", "CONTRACT_STATUS_SUSPENDED",
      "CONTRACT_STATUS_CANCELED"};
  return *n;
}

// Used when a filter was asked for but held no usable value. Dropping the condition alone would
// widen the list to every document.
void NadaCasa(::Filter* f) { filter::Builder(f).Eq("id", ""); }

void Remove(::Filter* f, std::string_view campo) { filter::Builder(f).RemoveFilter(campo); }

// Whether any condition (AND or OR list) asks for the field.
bool Tem(const ::Filter* f, std::string_view campo) {
  // A condition with an empty value still counts here although CondicaoValores returns nothing for
  // it. Callers use the difference to tell "not asked" from "asked without a usable value".
  for (const auto* lista : {&f->conditions(), &f->or_conditions()}) {
    for (const auto& c : *lista) {
      if (c.field_name() == campo) return true;
    }
  }
  return false;
}

// SQLite: a number of the document, 0 when absent.
std::string NumeroCaixa(std::string_view path, std::string_view tipo) {
  // For "valorTotal" and "REAL" this gives COALESCE(CAST(json_extract(doc, '$.valorTotal') AS
  // REAL), 0). The path is pasted in as it stands, so pass constants only.
  return absl::StrCat("COALESCE(CAST(json_extract(doc, '$.", ToAbsl(path), "') AS ", ToAbsl(tipo),
                      "), 0)");
}

// The ->> operator yields text, hence the cast; an absent key yields NULL, which COALESCE turns
// into 0.
std::string PagoNuvem() { return "COALESCE((doc->>'valorTotalPago')::numeric, 0)"; }
std::string TotalNuvem() { return "COALESCE((doc->>'valorTotal')::numeric, 0)"; }

}  // namespace

// Gathers a field's values from the AND list and then the OR list, ignoring operator and negation.
// Values are split at commas, stripped of spaces and outer single quotes, and kept once in order
// of first appearance: "'PAGO', PARCIAL,,PAGO" gives PAGO and PARCIAL. A null filter gives an
// empty list.
std::vector<std::string> CondicaoValores(const ::Filter* f, std::string_view campo) {
  std::vector<std::string> out;
  if (!f) return out;
  std::set<std::string> vistos;
  auto colhe = [&](const auto& lista) {
    for (const auto& c : lista) {
      if (c.field_name() != campo) continue;
      for (absl::string_view a : absl::StrSplit(c.value(), ',')) {
        std::string_view peca = Trim(ToStd(a));
        while (!peca.empty() && peca.front() == '\'') peca.remove_prefix(1);
        while (!peca.empty() && peca.back() == '\'') peca.remove_suffix(1);
        if (peca.empty() || !vistos.insert(std::string(peca)).second) continue;
        out.emplace_back(peca);
      }
    }
  };
  colhe(f->conditions());
  colhe(f->or_conditions());
  return out;
}

// Derives the payment state from the paid and total amounts. With a total of 100, paid 100 is
// PAGO, 50 is PARCIAL and 0 is SEM_PAGAMENTO. With a total of 0 and nothing paid it is
// SEM_PAGAMENTO, because PAGO also requires an amount above zero.
void ApplyStatusPagamentoFilter(::Filter* f, Dialeto d) {
  if (!f) return;
  // The values must be read before the next line removes the condition that holds them.
  auto valores = CondicaoValores(f, "statusPagamento");
  Remove(f, "statusPagamento");
  const std::string pago =
      d == Dialeto::kNuvem ? PagoNuvem() : NumeroCaixa("valorTotalPago", "REAL");
  const std::string total = d == Dialeto::kNuvem ? TotalNuvem() : NumeroCaixa("valorTotal", "REAL");
  std::vector<std::string> partes;
  for (const auto& v : valores) {
    if (v == "PAGO") {
      partes.push_back(absl::StrCat("(", pago, " > 0 AND ", pago, " >= ", total, ")"));
    } else if (v == "PARCIAL") {
      partes.push_back(absl::StrCat("(", pago, " > 0 AND ", pago, " < ", total, ")"));
    } else if (v == "SEM_PAGAMENTO") {
      partes.push_back(absl::StrCat(pago, " <= 0"));
    }
  }
  if (partes.empty()) return;
  // The outer parentheses keep the OR alternatives together as one term when the text is combined
  // with other conditions.
  f->add_where(absl::StrCat("(", absl::StrJoin(partes, " OR "), ")"));
}

void ApplyMesReajusteFilter(::Filter* f, Dialeto d) {
  if (!f) return;
  if (!Tem(f, "mesReajuste")) return;
  auto valores = CondicaoValores(f, "mesReajuste");
  Remove(f, "mesReajuste");
  std::vector<std::string> meses;
  for (const auto& v : valores) {
    int m = 0;
    // Writing back the parsed number normalises it, so "03" becomes 3, while "13" or a word is
    // dropped. Only integers from 1 to 12 reach the SQL text.
    if (absl::SimpleAtoi(v, &m) && m >= 1 && m <= 12) meses.push_back(absl::StrCat(m));
  }
  if (meses.empty()) {
    NadaCasa(f);
    return;
  }
  const std::string lista = absl::StrJoin(meses, ",");
  if (d == Dialeto::kNuvem) {
    f->add_where(absl::StrCat(
        "EXTRACT(MONTH FROM (doc->'contract'->>'startDate')::timestamptz) IN (", lista, ")"));
  } else {
    // strftime gives the month as two-digit text such as "03"; the cast makes it 3, comparable
    // with the list.
    f->add_where(absl::StrCat(
        "CAST(strftime('%m', json_extract(doc, '$.contract.startDate')) AS INTEGER) IN (", lista,
        ")"));
  }
}

void ApplyCobrancaFilter(::Filter* f, Dialeto d) {
  if (!f) return;
  if (!Tem(f, "cobranca")) return;
  auto valores = CondicaoValores(f, "cobranca");
  Remove(f, "cobranca");
  const bool enviada = std::find(valores.begin(), valores.end(), "enviada") != valores.end();
  const bool nunca = std::find(valores.begin(), valores.end(), "nunca") != valores.end();
  // Sent and never sent together cover every document, so the condition is gone and no clause
  // replaces it.
  if (enviada && nunca) return;
  if (!enviada && !nunca) {
    NadaCasa(f);
    return;
  }
  const std::string n = d == Dialeto::kNuvem
                            ? "COALESCE((doc->'billing'->>'billingsCount')::int, 0)"
                            : NumeroCaixa("billing.billingsCount", "INTEGER");
  f->add_where(absl::StrCat(n, enviada ? " > 0" : " = 0"));
}

// Makes a contract without a status count as active. Only plain IN conditions are rewritten; one
// with another operator or a negation leaves the whole filter untouched.
void ApplyContractStatusFilter(::Filter* f, Dialeto d) {
  if (!f) return;
  bool algum = false;
  for (const auto* lista : {&f->conditions(), &f->or_conditions()}) {
    for (const auto& c : *lista) {
      if (c.field_name() != "contract.status") continue;
      if (c.operator_() != ::IN || c.not_()) return;
      algum = true;
    }
  }
  if (!algum) return;
  auto valores = CondicaoValores(f, "contract.status");
  // Without the active status among the values, documents lacking a status should not match, and
  // the ordinary IN condition already leaves them out.
  if (std::find(valores.begin(), valores.end(), kAtivo) == valores.end()) return;
  Remove(f, "contract.status");
  std::vector<std::string> nomes;
  for (const auto& v : valores) {
    if (ContractStatusNames().count(v)) nomes.push_back(absl::StrCat("'", v, "'"));
  }
  const std::string expr = d == Dialeto::kNuvem ? "doc->'contract'->>'status'"
                                                : "json_extract(doc, '$.contract.status')";
  // The list cannot be empty, since the active name was found above and is a known one. For active
  // and trial, a missing status is read as active and so matches.
  f->add_where(absl::StrCat("COALESCE(", expr, ", '", ToAbsl(kAtivo), "') IN (",
                            absl::StrJoin(nomes, ","), ")"));
}

void ApplyOticaRetrabalhoAbertoFilter(::Filter* f, Dialeto d) {
  if (!f) return;
  if (!Tem(f, "oticaRetrabalhoAberto")) return;
  auto valores = CondicaoValores(f, "oticaRetrabalhoAberto");
  Remove(f, "oticaRetrabalhoAberto");
  // Only the first value decides: "true" in any letter case asks for open occurrences, and
  // anything else, an empty value included, asks for documents without one.
  const bool aberto = !valores.empty() && absl::EqualsIgnoreCase(valores.front(), "true");
  // A missing occurrence list yields no rows, so EXISTS is false and such a document falls on the
  // NOT side. An absent or null resolvidaEm both read as NULL, meaning open.
  const std::string existe =
      d == Dialeto::kNuvem
          ? "EXISTS (SELECT 1 FROM jsonb_array_elements(doc->'otica'->'ocorrencias') AS ocorrencia "
            "WHERE ocorrencia->>'resolvidaEm' IS NULL)"
          : "EXISTS (SELECT 1 FROM json_each(doc, '$.otica.ocorrencias') AS ocorrencia "
            "WHERE json_extract(ocorrencia.value, '$.resolvidaEm') IS NULL)";
  f->add_where(aberto ? existe : absl::StrCat("NOT ", existe));
}

// Not part of TraduzCamposVirtuais, so the caller has to check it separately. A null filter or a
// condition without values passes.
absl::Status RecusaStatusCobrancaNoCaixa(const ::Filter* f) {
  if (CondicaoValores(f, "statusCobranca").empty()) return absl::OkStatus();
  return absl::InvalidArgumentError(kStatusCobrancaIndisponivel);
}

// Each step handles a field of its own, so none needs another to have run first.
void TraduzCamposVirtuais(::Filter* f, Dialeto d) {
  ApplyStatusPagamentoFilter(f, d);
  ApplyMesReajusteFilter(f, d);
  ApplyCobrancaFilter(f, d);
  ApplyContractStatusFilter(f, d);
  ApplyOticaRetrabalhoAbertoFilter(f, d);
}

// ---- terminal names ---------------------------------------------------------------

std::string NomeNoCaixa(std::string_view nome) {
  std::string_view n = Trim(nome);
  // The size test comes before n[3] is read. Names that merely begin with "doc", such as
  // "documento", are returned unchanged.
  if (!n.starts_with("doc") || n.size() < 4 || (n[3] != ' ' && n[3] != '-'))
    return std::string(nome);
  // "doc -> 'a' -> 'b' ->> 'c'": the quoted keys, in order.
  std::vector<std::string> chaves;
  size_t i = 0;
  // Each round takes the text between two quotes: doc->'contract'->>'status' gives "contract" and
  // "status", joined below as contract.status. An unclosed quote returns the name as it came.
  while ((i = n.find('\'', i)) != std::string_view::npos) {
    size_t fim = n.find('\'', i + 1);
    if (fim == std::string_view::npos) return std::string(nome);
    chaves.emplace_back(n.substr(i + 1, fim - i - 1));
    i = fim + 1;
  }
  if (chaves.empty()) return std::string(nome);
  return absl::StrJoin(chaves, ".");
}

void ConverteNomesParaCaixa(::Filter* f) {
  if (!f) return;
  auto converte = [](::condition& c) {
    std::string nome = c.field_name();
    constexpr std::string_view kNaoNulo = " is not null";
    if (nome.ends_with(kNaoNulo) && nome.starts_with("doc")) {
      nome.resize(nome.size() - kNaoNulo.size());
      const bool sim = c.value() == "YES";
      const bool nao = c.value() == "NO";
      if (sim || nao) {
        // The negation is folded into the operator: YES, or a negated NO, becomes NOT_NULL; NO, or
        // a negated YES, becomes NULL_. The flag is cleared below so that it is not applied twice.
        c.set_operator_(sim != c.not_() ? ::NOT_NULL : ::NULL_);
        c.set_value("");
        c.set_not_(false);
      }
    }
    c.set_field_name(NomeNoCaixa(nome));
  };
  for (auto& c : *f->mutable_conditions()) converte(c);
  for (auto& c : *f->mutable_or_conditions()) converte(c);
}

// ---- cloud search texts ---------------------------------------------------------

namespace {

// One code point of UTF-8 text at i (advances i); invalid bytes as themselves.
char32_t Proximo(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The leading bits give the length: 110 means two bytes, 1110 three, 11110 four. Bytes C3 A7
  // give 3 shifted left by 6, plus 0x27, which is 0xE7 (ç).
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off at the end of the text is taken as a single byte, so the loop below does
  // not read past it.
  if (i + n > s.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// The reverse of Proximo: appends the code point as UTF-8, so 0xE7 becomes C3 A7 again.
void Poe(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool Digito(char32_t cp) { return cp >= '0' && cp <= '9'; }
// Letters: ASCII, the Latin-1 letters and every code point past Latin-1 that
// is not a space or punctuation block we know of.
bool Letra(char32_t cp) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
  if (cp < 0xC0) return cp == 0xAA || cp == 0xB5 || cp == 0xBA;
  // The multiplication and division signs sit among the Latin-1 letters.
  if (cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x206F) return false;  // general punctuation
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
  return true;
}
char32_t Minuscula(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // Latin-1 capitals lie 32 below their small forms, as in 0xC7 to 0xE7. Letters past Latin-1 keep
  // their case.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  return cp;
}

}  // namespace

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits the text into lowercase words that must follow one another. Words of digits match
// exactly, others as prefixes: "João 123 /a/b/" gives joão:* <-> 123 <-> a/b:*. Slashes survive
// only inside a word.
std::string BuscaTsquery(std::string_view texto) {
  std::vector<std::string> palavras;
  std::string atual;
  auto fecha = [&] {
    std::string_view w = atual;
    while (!w.empty() && w.front() == '/') w.remove_prefix(1);
    while (!w.empty() && w.back() == '/') w.remove_suffix(1);
    if (!w.empty()) palavras.push_back(SoDigitos(w) ? std::string(w) : std::string(w) + ":*");
    atual.clear();
  };
  for (size_t i = 0; i < texto.size();) {
    char32_t cp = Proximo(texto, i);
    // Quotes, colons, parentheses and the signs & | ! end a word and are dropped, so the operators
    // in the query are only those added here.
    if (Letra(cp) || Digito(cp) || cp == '/') {
      Poe(atual, Minuscula(cp));
    } else {
      fecha();
    }
  }
  // The last word has no separator after it to close it.
  fecha();
  return absl::StrJoin(palavras, " <-> ");
}

std::string BuscaWhere(std::string_view texto) {
  std::string digitos;
  for (char c : texto) {
    if (c >= '0' && c <= '9') digitos += c;
  }
  // A formatted CPF or CNPJ would be split at its dots and dash; searching its bare digits keeps
  // it one word.
  const std::string query = (!digitos.empty() && validation::IsCpfCnpjValid(digitos))
                                ? BuscaTsquery(digitos)
                                : BuscaTsquery(texto);
  if (query.empty()) return "";
  std::vector<std::string> partes;
  for (const char* p :
       {"doc->'pessoa'->>'nome'", "doc->'pessoa'->>'nome2'", "doc->'pessoa'->>'cpfCnpj'",
        "doc->'partnership'->>'partnershipName'", "doc->'partnership'->>'titularName'",
        "doc->'partnership'->>'dependentName'", "doc->'partnership'->>'professionalName'",
        "doc->'vendedor'->>'nome'", "doc->>'numero'", "doc->'os'->>'numeroSerie'"}) {
    // In Postgres, joining text with NULL gives NULL, so without coalesce one absent field would
    // blank all the others.
    partes.push_back(absl::StrCat("coalesce(", p, ",'')"));
  }
  std::string vetor =
      absl::StrCat("to_tsvector('simple', ", absl::StrJoin(partes, " || ' ' || "), ")");
  for (const char* p :
       {"$.produtos[*].nome", "$.produtos[*].codigo", "$.servicos[*].servicoNome"}) {
    absl::StrAppend(&vetor, " || jsonb_to_tsvector('simple', jsonb_path_query_array(doc, '", p,
                    "'), '[\"string\"]')");
  }
  return absl::StrCat("(", vetor, ") @@ to_tsquery('simple', '", query, "')");
}

// Changes the sort text but not the values: adding '' keeps the order while an index on the bare
// expression no longer matches it. Run it once per filter, as a second pass would wrap the
// rewritten createdAt too.
void OrdemForaDoIndice(::Filter* f) {
  if (!f) return;
  for (auto& o : *f->mutable_orderby()) {
    if (o.field_name() == "createdAt") {
      o.set_field_name("doc->>'createdAt'");
    } else if (o.field_name().find("->>") != std::string::npos) {
      o.set_field_name(absl::StrCat("(", o.field_name(), ") || ''"));
    }
  }
}

// Tells a document number from other search text. "1024", "+5" and "0" pass; "007", "12a" and a
// valid CPF or CNPJ do not.
bool BuscaPorNumero(std::string_view texto) {
  std::string_view t = Trim(texto);
  if (t.empty()) return false;
  std::string_view n = t;
  if (n.front() == '+' || n.front() == '-') n.remove_prefix(1);
  if (n.empty() || !SoDigitos(n)) return false;
  if (n.size() > 1 && n.front() == '0') return false;
  return !validation::IsCpfCnpjValid(t);
}

// Parameters are $1 tenant, $2 type, $3 and $4 the inclusive creation range, then one per
// situation from $5: three situations give $5, $6, $7. Pass at least 1, since Postgres rejects an
// empty IN list.
std::string PessoasComDocumentosSql(size_t situacoes) {
  std::vector<std::string> ps;
  for (size_t i = 0; i < situacoes; ++i) ps.push_back(absl::StrCat("$", 5 + i));
  return absl::StrCat(
      "SELECT DISTINCT doc->'pessoa'->>'id' AS person_id FROM venda_pedido WHERE tenant_id = $1 "
      "AND deleted_at IS NULL AND doc->>'tipo' = $2 AND COALESCE(doc->'pessoa'->>'id', '') <> '' "
      "AND imm_to_timestamptz(doc->>'createdAt') BETWEEN $3 AND $4 AND doc->>'situacao' IN (",
      absl::StrJoin(ps, ", "), ") ORDER BY person_id");
}

}  // namespace dv::pedido::lista
