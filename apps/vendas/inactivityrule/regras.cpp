/*
 * Completes an inactivity rule and then checks it, in two separate calls. InputParse changes the
 * rule in place; OnValidate only reads it and adds messages to the Validation it is given.
 * InputParse has to come first, because a state or recipient left unspecified fails the check.
 * Filter criteria are compared by field name with the lists that the Catalogo callback returns.
 */
#include "apps/vendas/inactivityrule/regras.h"

#include <set>
#include <string>

#include "absl/time/clock.h"
#include "filter/values.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::inactivityrule {

using ::inactivityrule::InactivityRule;

namespace {

// Both bounds are inclusive and the nanos count too: seconds 100 with nanos -1 is invalid.
bool TimestampValido(const google::protobuf::Timestamp& t) {
  return t.seconds() >= google::protobuf::util::TimeUtil::kTimestampMinSeconds &&
         t.seconds() <= google::protobuf::util::TimeUtil::kTimestampMaxSeconds && t.nanos() >= 0 &&
         t.nanos() <= 999'999'999;
}

// The value's name, or its number for a value the enum lacks.
template <typename E>
std::string NomeDoValor(const google::protobuf::EnumDescriptor* d, E valor) {
  // A proto3 enum field can hold a number without a name; 5 comes out as "5", so the refusal can
  // show what was received.
  const auto* v = d->FindValueByNumber(static_cast<int>(valor));
  return v ? v->name() : std::to_string(static_cast<int>(valor));
}

}  // namespace

void InputParse(const Context& ctx, InactivityRule* regra) {
  if (regra == nullptr) return;
  regra->set_name(str::UpperNoSpaceNoAccent(regra->name()));
  // Id and name are set as a pair: a name given without an id is overwritten by the context
  // user's.
  if (regra->user_id().empty()) {
    const auto usuario = models::GetUserFromContext(ctx);
    regra->set_user_id(usuario.id());
    regra->set_user_name(usuario.name());
  }
  if (regra->id().empty()) regra->set_id(str::Uuid());
  // Read once, so when both dates are filled they are equal.
  const auto agora = google::protobuf::util::TimeUtil::GetCurrentTime();
  if (!regra->has_created_at() || !TimestampValido(regra->created_at()))
    *regra->mutable_created_at() = agora;
  if (!regra->has_updated_at() || !TimestampValido(regra->updated_at()))
    *regra->mutable_updated_at() = agora;
  // Only the unspecified value gets the default. An unknown number is left for OnValidate to
  // refuse.
  if (regra->situacao() == ::inactivityrule::SITUACAO_UNSPECIFIED)
    regra->set_situacao(::inactivityrule::SITUACAO_ATIVO);
  if (regra->destinatario() == ::inactivityrule::DESTINATARIO_UNSPECIFIED)
    regra->set_destinatario(::inactivityrule::DESTINATARIO_TODOS);
}

void ValidaCriterios(validation::Validation& v, std::string_view rotulo,
                     const std::vector<::condition>& oferecidas, const ::Filter* f) {
  if (f == nullptr) return;
  std::set<std::string> conhecidos;
  for (const auto& c : oferecidas) conhecidos.insert(c.field_name());
  auto confere = [&](const ::condition& c) {
    // A blank field name is unknown even if the catalogue lists a blank one.
    if (!c.field_name().empty() && conhecidos.count(c.field_name())) return;
    v.AddMessage("Critério %s desconhecido: %s", {std::string(rotulo), c.field_name()});
  };
  for (const auto& c : f->conditions()) confere(c);
  for (const auto& c : f->or_conditions()) confere(c);
}

void OnValidate(validation::Validation& v, const InactivityRule& regra, const Catalogo& catalogo) {
  v.IsFilled("Nome da regra", regra.name(), 3, 80);
  v.IsIn("Situação", NomeDoValor(::inactivityrule::Situacao_descriptor(), regra.situacao()),
         {"SITUACAO_ATIVO", "SITUACAO_INATIVO"});
  // Both ends pass: 1 and 730 are accepted, 0 and 731 refused.
  v.InRangeInt("Dias sem comprar", regra.dias(), 1, 730);
  v.IsIn("Quem recebe o aviso",
         NomeDoValor(::inactivityrule::Destinatario_descriptor(), regra.destinatario()),
         {"DESTINATARIO_TODOS", "DESTINATARIO_VENDEDOR"});
  // A rule without a filter asks nothing of its catalogue.
  auto oferecidas = [&](std::string_view nome, bool tem) {
    // With no catalogue function the list is empty, so every criterion of a filter that is present
    // is reported as unknown.
    return tem && catalogo ? catalogo(nome) : std::vector<::condition>();
  };
  ValidaCriterios(v, "do cliente", oferecidas("person", regra.has_filtro_cliente()),
                  regra.has_filtro_cliente() ? &regra.filtro_cliente() : nullptr);
  ValidaCriterios(v, "da venda", oferecidas("pedido", regra.has_filtro_venda()),
                  regra.has_filtro_venda() ? &regra.filtro_venda() : nullptr);
}

std::vector<::Values> SituacaoValues() {
  // The values are spelled as the enum names that OnValidate accepts; a new state must be added in
  // both places. The same holds for the recipients below.
  return filter::ValoresERotulos({{"SITUACAO_ATIVO", "Ativo"}, {"SITUACAO_INATIVO", "Inativo"}});
}

std::vector<::Values> DestinatarioValues() {
  return filter::ValoresERotulos({{"DESTINATARIO_TODOS", "Todos que recebem o aviso"},
                                  {"DESTINATARIO_VENDEDOR", "Só o vendedor do cliente"}});
}

}  // namespace dv::inactivityrule
