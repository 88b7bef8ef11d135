/*
 * Turns a list request into conditions appended to a store filter. SetFilter first replaces the
 * free search text with one condition, through Busca, and then adds conditions for the request
 * fields that are filled in; empty, unset or invalid ones add nothing and raise no error. What the
 * filter already held stays, apart from the search text. Days are widened to the shop's whole day
 * and written in UTC, as Inicio and Fim do for every date bound.
 */
#include "apps/financeiro/contas/filtro.h"

#include <string>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/financeiro/contas/valores.h"
#include "date/date.h"
#include "filter/dates.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "validation/checks.h"

namespace dv::contas {
namespace {

::condition& Condicao(::Filter& f, const std::string& campo, ::Operator op,
                      const std::string& valor, ::FieldType tipo = ::STRING) {
  ::condition* c = f.add_conditions();
  c->set_field_name(campo);
  c->set_operator_(op);
  c->set_value(valor);
  c->set_field_type(tipo);
  return *c;
}

// The values travel as one quoted, comma-separated text. The views point into the request, which
// must stay unchanged until QuoteList returns.
std::string Lista(const google::protobuf::RepeatedPtrField<std::string>& v) {
  std::vector<std::string_view> partes(v.begin(), v.end());
  return str::QuoteList(",", partes);
}

// Whole seconds with a literal "Z", so the time has to be written in UTC and not in the shop's
// zone.
std::string Utc(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

bool Valida(const google::protobuf::Timestamp& ts) { return date::IsValidTimestamp(&ts); }

// 00:00:00 and 23:59:59 of the day at the shop.
std::string Inicio(const google::protobuf::Timestamp& ts) {
  // In a zone three hours behind UTC, 10/09/2026 starts at 2026-09-10T03:00:00Z and, in Fim, ends
  // at 2026-09-11T02:59:59Z.
  return Utc(filter::dates::StartOfDay({Instante(true, ts), timezone::BusinessZone()}));
}
std::string Fim(const google::protobuf::Timestamp& ts) {
  return Utc(filter::dates::EndOfDay({Instante(true, ts), timezone::BusinessZone()}));
}

// The order of the tests matters. A CPF or CNPJ typed as digits would also parse as a number, so
// it's tried first. Then "1024" searches the title number, "*silva" names containing "silva", and
// "silva" names starting with it. Digits too long for 64 bits fail the number test and are
// searched as a name.
void Busca(::Filter& f) {
  const std::string texto = f.main();
  if (texto.empty()) return;
  // The search text is turned into one condition; the store reads none.
  f.clear_main();
  // Filled only to test that the text is a number; the condition keeps the text as typed.
  int64_t numero = 0;
  if (validation::IsCpfCnpjValid(texto)) {
    Condicao(f, "pessoaCpfCnpj", ::EQUALS, texto);
  } else if (absl::SimpleAtoi(texto, &numero)) {
    Condicao(f, "numero", ::EQUALS, texto, ::INT);
  } else if (absl::StrContains(texto, "*")) {
    std::string sem = texto;
    sem.erase(std::remove(sem.begin(), sem.end(), '*'), sem.end());
    Condicao(f, "pessoaNome", ::CONTAINS, sem);
  } else {
    Condicao(f, "pessoaNome", ::STARTS, texto);
  }
}

}  // namespace

void SetFilter(const ::contas::ListContasRequest& r, ::Filter& f) {
  Busca(f);
  for (const auto& id : r.ids()) f.add_ids(id);
  for (const auto& c : r.contas()) {
    // Titles sent without an id are skipped, so they don't put an empty id in the filter.
    if (!c.id().empty()) f.add_ids(c.id());
  }
  if (!r.pessoa_id().empty()) Condicao(f, "pessoaId", ::EQUALS, r.pessoa_id());
  if (!r.pessoa_referencia_id().empty()) {
    Condicao(f, "pessoaReferenciaId", ::EQUALS, r.pessoa_referencia_id());
  }
  if (!r.descricao().empty()) {
    // An asterisk switches from "starts with" to "contains" and is then removed: "*aluguel" finds
    // the word anywhere, "aluguel" only at the start.
    if (absl::StrContains(r.descricao(), "*")) {
      std::string sem = r.descricao();
      sem.erase(std::remove(sem.begin(), sem.end(), '*'), sem.end());
      Condicao(f, "descricao", ::CONTAINS, sem);
    } else {
      Condicao(f, "descricao", ::STARTS, r.descricao());
    }
  }
  if (!r.num_documento().empty()) Condicao(f, "numDocumento", ::EQUALS, r.num_documento());
  if (r.origem_id_size() > 0) Condicao(f, "origemId", ::IN, Lista(r.origem_id()));
  if (r.origem_size() > 0) Condicao(f, "origem", ::IN, Lista(r.origem()));
  if (r.situacao_size() > 0) Condicao(f, "situacao", ::IN, Lista(r.situacao()));
  if (r.has_vencimento_gte() && Valida(r.vencimento_gte())) {
    Condicao(f, "vencimento", ::GTE, Inicio(r.vencimento_gte()), ::DATE_TIME);
  }
  if (r.has_vencimento_lte() && Valida(r.vencimento_lte())) {
    Condicao(f, "vencimento", ::LTE, Fim(r.vencimento_lte()), ::DATE_TIME);
  }
  if (r.has_quitacao_gte() && Valida(r.quitacao_gte())) {
    // A settlement bound also requires the settled situation. Each bound adds it on its own, since
    // either may come alone.
    Condicao(f, "situacao", ::EQUALS, kQuitado);
    Condicao(f, "dataHoraQuitacao", ::GTE, Inicio(r.quitacao_gte()), ::DATE_TIME);
  }
  if (r.has_quitacao_lte() && Valida(r.quitacao_lte())) {
    Condicao(f, "situacao", ::EQUALS, kQuitado);
    Condicao(f, "dataHoraQuitacao", ::LTE, Fim(r.quitacao_lte()), ::DATE_TIME);
  }
  // Without automatic settlement means the key is absent, so this tests for null instead of
  // comparing with "false".
  if (r.sem_baixa_automatica()) Condicao(f, "baixaAutomatica", ::NULL_, "");
  if (r.com_baixa_automatica()) Condicao(f, "baixaAutomatica", ::EQUALS, "true", ::BOOLEAN);
  if (r.tipo_moeda_size() > 0) {
    Condicao(f, "tipoMoeda", ::IN, Lista(r.tipo_moeda()));
    for (const auto& m : r.tipo_moeda()) {
      ::condition* c = f.add_or_conditions();
      c->set_field_name("tipoMoeda");
      c->set_operator_(::EQUALS);
      c->set_value(m == "USD" ? "USD" : "BRL");
    }
  }
  if (!r.tipo().empty()) Condicao(f, "tipo", ::EQUALS, r.tipo());
  if (r.has_emissao_gte() && Valida(r.emissao_gte())) {
    Condicao(f, "createdAt", ::GTE, Inicio(r.emissao_gte()), ::DATE_TIME);
  }
  if (r.has_emissao_lte() && Valida(r.emissao_lte())) {
    Condicao(f, "createdAt", ::LTE, Fim(r.emissao_lte()), ::DATE_TIME);
  }
  if (!r.plano_conta_id().empty()) Condicao(f, "planoContaId", ::EQUALS, r.plano_conta_id());
  if (!r.centro_custo_id().empty()) Condicao(f, "centroCustoId", ::EQUALS, r.centro_custo_id());
  // Empty texts are not stored: an absent key is an empty one.
  if (r.somente_com_plano_conta()) Condicao(f, "planoContaId", ::NOT_NULL, "");
  if (r.sem_plano_conta()) Condicao(f, "planoContaId", ::NULL_, "");
  if (r.somente_com_centro_custo()) Condicao(f, "centroCustoId", ::NOT_NULL, "");
  // Zero is the unset value of the field, so a bound of zero or less adds no condition.
  if (r.total_gte() > 0) {
    Condicao(f, "valor", ::GTE, number::ShortestText(r.total_gte()), ::FLOAT);
  }
  if (r.total_lte() > 0) {
    Condicao(f, "valor", ::LTE, number::ShortestText(r.total_lte()), ::FLOAT);
  }
}

}  // namespace dv::contas
