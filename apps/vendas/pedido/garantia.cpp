/*
 * Works out when a sale's warranty ends and words it for the prints. AplicaGarantia is the writing
 * step: it picks the start date, rewrites the end dates of the document or of its lines, then has
 * ComputeWarranty summarise the dates just written. The print functions read those stored dates
 * and fall back to the number of days when a date is missing. Nearly every path asks
 * GarantiaDataDefinida first, so an absent or invalid timestamp counts as no date at all.
 */
#include "apps/vendas/pedido/garantia.h"

#include <cmath>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/tabelas.h"
#include "date/date.h"
#include "number/number.h"

namespace dv::pedido {
namespace {

constexpr int64_t kSegundosPorDia = 86400;

// Whole days: the fraction is dropped.
int64_t DiasInteiros(double dias) { return static_cast<int64_t>(std::trunc(dias)); }

// An optical order with an empty prescription type counts as an ordinary sale, so its warranty
// starts at the closing instead of the delivery.
bool TemReceitaOtica(const ::pedido::Pedido& doc) {
  return doc.has_otica() && doc.otica().has_receita() && !doc.otica().receita().tipo().empty();
}

// Writes *inicio only when it returns true. An optical order that has a closing date but no
// delivery date gives false: the closing is not used as a substitute.
bool InicioDefinido(const ::pedido::Pedido& doc, google::protobuf::Timestamp* inicio) {
  const bool otica = TemReceitaOtica(doc);
  const bool presente = otica ? doc.has_datahoraentrega() : doc.has_datahorafechamento();
  const auto& ts = otica ? doc.datahoraentrega() : doc.datahorafechamento();
  if (!GarantiaDataDefinida(presente, ts)) return false;
  *inicio = ts;
  return true;
}

// UTC has no daylight saving: a calendar day is always 86400 seconds.
google::protobuf::Timestamp MaisDias(const google::protobuf::Timestamp& inicio, double dias) {
  google::protobuf::Timestamp fim = inicio;
  // With 7.9 days, 7 * 86400 = 604800 seconds are added. The start's nanos stay in the copy, so
  // the end keeps the same time of day to the fraction.
  fim.set_seconds(inicio.seconds() + DiasInteiros(dias) * kSegundosPorDia);
  return fim;
}

bool Antes(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return a.seconds() < b.seconds() || (a.seconds() == b.seconds() && a.nanos() < b.nanos());
}

absl::Time ComoTempo(const google::protobuf::Timestamp& ts) {
  return absl::FromUnixSeconds(ts.seconds()) + absl::Nanoseconds(ts.nanos());
}

std::string DataUtc(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", ComoTempo(ts), absl::UTCTimeZone());
}

// Compares instants, not calendar days: a warranty that ended an hour ago reads as expired even
// though the printed date is today's. An end equal to agora is still running.
std::string TextoDaData(const google::protobuf::Timestamp& fim, absl::Time agora) {
  if (ComoTempo(fim) < agora) return "Garantia expirada em " + DataUtc(fim);
  return "Garantia até " + DataUtc(fim);
}

}  // namespace

bool GarantiaDataDefinida(bool presente, const google::protobuf::Timestamp& ts) {
  return presente && date::IsValidTimestamp(&ts);
}

google::protobuf::Timestamp WarrantyTimestamp(const google::protobuf::Timestamp& ts) {
  google::protobuf::Timestamp out;
  out.set_seconds(ts.seconds());
  return out;
}

// The order matters: the start is copied first, old dates are cleared whether or not new ones
// follow, and the summary comes last because it reads the dates set here.
void AplicaGarantia(::pedido::Pedido& doc) {
  google::protobuf::Timestamp inicio;
  const bool comInicio = InicioDefinido(doc, &inicio);
  doc.clear_datafimgarantia();
  const bool doDocumento = comInicio && doc.diasgarantia() > 0;
  if (doDocumento) *doc.mutable_datafimgarantia() = MaisDias(inicio, doc.diasgarantia());
  for (auto& p : *doc.mutable_produtos()) {
    p.clear_datafimgarantia();
    if (comInicio && !doDocumento && p.diasgarantia() > 0)
      *p.mutable_datafimgarantia() = MaisDias(inicio, p.diasgarantia());
  }
  for (auto& s : *doc.mutable_servicos()) {
    s.clear_datafimgarantia();
    if (comInicio && !doDocumento && s.diasgarantia() > 0)
      *s.mutable_datafimgarantia() = MaisDias(inicio, s.diasgarantia());
  }
  if (auto w = ComputeWarranty(doc)) {
    *doc.mutable_warranty() = *w;
  } else {
    doc.clear_warranty();
  }
}

std::optional<::pedido::Warranty> ComputeWarranty(const ::pedido::Pedido& doc) {
  ::pedido::Warranty w;
  // Document days settle the result alone: with no valid end date there is no summary, and the
  // lines are not consulted. Otherwise the whole sale counts as one item at its full total.
  if (doc.diasgarantia() > 0) {
    if (!GarantiaDataDefinida(doc.has_datafimgarantia(), doc.datafimgarantia()))
      return std::nullopt;
    *w.mutable_active_until() = WarrantyTimestamp(doc.datafimgarantia());
    w.set_items_count(1);
    w.set_value(doc.valortotal());
    return w;
  }
  int32_t count = 0;
  double valor = 0;
  const google::protobuf::Timestamp* ultima = nullptr;
  // Keeps a pointer to the latest end date instead of a copy; it points into doc, which outlives
  // the loops. On a tie the earlier line stays.
  auto conta = [&](bool presente, const google::protobuf::Timestamp& fim, double total) {
    if (!GarantiaDataDefinida(presente, fim)) return;
    ++count;
    valor += total;
    if (ultima == nullptr || Antes(*ultima, fim)) ultima = &fim;
  };
  for (const auto& p : doc.produtos())
    conta(p.has_datafimgarantia(), p.datafimgarantia(), p.valortotal());
  for (const auto& s : doc.servicos())
    conta(s.has_datafimgarantia(), s.datafimgarantia(), s.total());
  if (count == 0) return std::nullopt;
  *w.mutable_active_until() = WarrantyTimestamp(*ultima);
  w.set_items_count(count);
  // Rounded once, after the sum, so the rounding of single lines does not add up.
  w.set_value(number::RoundScaled(valor, 2));
  return w;
}

std::string GarantiaTextoImpressao(const google::protobuf::Timestamp* fim, absl::Time agora,
                                   double dias) {
  if (fim != nullptr && GarantiaDataDefinida(true, *fim)) return TextoDaData(*fim, agora);
  // The singular is chosen after truncation: 1.5 days become 1 and print as "1 dia".
  const int64_t inteiros = DiasInteiros(dias);
  if (dias > 0 && inteiros == 1) return "Garantia de 1 dia";
  if (dias > 0) return absl::StrFormat("Garantia de %d dias", inteiros);
  return "";
}

std::string GarantiaResumoImpressao(const ::pedido::Pedido* doc, absl::Time agora) {
  if (doc == nullptr || doc->diasgarantia() <= 0) return "";
  if (GarantiaDataDefinida(doc->has_datafimgarantia(), doc->datafimgarantia())) {
    return TextoDaData(doc->datafimgarantia(), agora);
  }
  // No end date yet, so the text names the event the count waits for, by the same test that
  // InicioDefinido uses.
  const char* inicio = TemReceitaOtica(*doc) ? "da entrega" : "do fechamento";
  const int64_t inteiros = DiasInteiros(doc->diasgarantia());
  if (inteiros == 1) return absl::StrFormat("Garantia de 1 dia (a partir %s)", inicio);
  return absl::StrFormat("Garantia de %d dias (a partir %s)", inteiros, inicio);
}

void AnexaGarantiaItensImpressao(::pedido::Pedido* doc, absl::Time agora) {
  // Document days are printed by GarantiaResumoImpressao, so the lines stay untouched then. The
  // names are changed in place, and a second call would append the text again.
  if (doc == nullptr || doc->diasgarantia() > 0) return;
  static constexpr char kSeparador[] = " \xE2\x80\xA2 ";
  for (auto& p : *doc->mutable_produtos()) {
    const std::string t = GarantiaTextoImpressao(
        p.has_datafimgarantia() ? &p.datafimgarantia() : nullptr, agora, p.diasgarantia());
    if (t.empty()) continue;
    p.set_nome(p.nome() + kSeparador + t);
    // An empty description stays empty instead of becoming a lone separator and text.
    if (!p.descricao().empty()) p.set_descricao(p.descricao() + kSeparador + t);
  }
  for (auto& s : *doc->mutable_servicos()) {
    const std::string t = GarantiaTextoImpressao(
        s.has_datafimgarantia() ? &s.datafimgarantia() : nullptr, agora, s.diasgarantia());
    if (!t.empty()) s.set_serviconome(s.serviconome() + kSeparador + t);
  }
}

bool ParecerTemConteudo(std::string_view parecer) {
  return !parecer.empty() && TemConteudo(parecer);
}

}  // namespace dv::pedido
