// The per-nozzle summary: the totalisers beside the fuellings of a period.
#include <algorithm>
#include <cmath>
#include <map>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/pista.h"
#include "filter/builders.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;

// Litres of slack between two readings. A start at 1010.0004 after an end at 1010 still counts as
// continuous, while 1010.5 is a jump of 0.5.
constexpr double kToleranciaDoSalto = 0.0005;
constexpr int kLimiteDoResumo = 10000;

// Half away from zero, as the station's books round.
double Arredonda(double v, int casas) {
  // With casas 3, 0.0625 scales to 62.5, rounds to 63 and comes back as 0.063.
  const double escala = std::pow(10.0, casas);
  return std::round(v * escala) / escala;
}

// The zone is loaded once, on the first call. If the system lacks its data, notices show UTC
// instead of failing.
const absl::TimeZone& ZonaDosAvisos() {
  static const absl::TimeZone zona = [] {
    absl::TimeZone z;
    if (!absl::LoadTimeZone("America/Fortaleza", &z)) return absl::UTCTimeZone();
    return z;
  }();
  return zona;
}

}  // namespace

std::string HoraDoAviso(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m %H:%M", types::Instante(ts), ZonaDosAvisos());
}

::abastecimento::ResumoPorBicoResponse ResumePorBico(const std::vector<Abastecimento>& lista) {
  ::abastecimento::ResumoPorBicoResponse out;
  // The ordered map makes nozzles come out in ascending number, whatever the order of the list. It
  // holds pointers into the caller's vector, so that vector must not change while the summary is
  // built.
  std::map<int32_t, std::vector<const Abastecimento*>> porBico;
  for (const auto& a : lista) porBico[a.num_bico()].push_back(&a);
  int semVenda = 0, bloqueados = 0;
  for (auto& [bico, doBico] : porBico) {
    // Time comes first and the lower starting totaliser breaks a tie; the jump and drop checks
    // below compare neighbours and depend on this order.
    std::stable_sort(doBico.begin(), doBico.end(),
                     [](const Abastecimento* x, const Abastecimento* y) {
                       const absl::Time tx = types::Instante(x->data_hora()),
                                        ty = types::Instante(y->data_hora());
                       if (tx != ty) return tx < ty;
                       return x->encerrante_inicial() < y->encerrante_inicial();
                     });
    auto* r = out.add_bicos();
    // No group is empty, since a key appears only when a fuelling is pushed under it, so front()
    // and back() are valid.
    const Abastecimento& primeiro = *doBico.front();
    r->set_num_bico(bico);
    r->set_num_bomba(primeiro.num_bomba());
    r->set_num_tanque(primeiro.num_tanque());
    r->set_produto_id(primeiro.produto_id());
    r->set_produto_nome(primeiro.produto_nome());
    r->set_encerrante_inicial(primeiro.encerrante_inicial());
    r->set_encerrante_final(doBico.back()->encerrante_final());
    double encerrante = 0, vendidos = 0, afericao = 0, emVenda = 0, pendentes = 0, valor = 0;
    const Abastecimento* anterior = nullptr;
    for (const Abastecimento* a : doBico) {
      // The totaliser, not the reported volume, gives the litres here. From 999990 to 5 the
      // difference is -999985, so the pump's volume of 15 takes its place.
      double litros = a->encerrante_final() - a->encerrante_inicial();
      if (litros < 0) {
        litros = a->volume();
        out.add_avisos(absl::StrFormat(
            "Bico %d: encerrante virou no abastecimento de %s (%.3f → %.3f); litros contados "
            "pelo volume da bomba",
            bico, HoraDoAviso(a->data_hora()), a->encerrante_inicial(), a->encerrante_final()));
      }
      encerrante += litros;
      switch (a->situacao()) {
        case ::abastecimento::SITUACAO_VENDIDO:
          vendidos += a->volume();
          valor += a->valor_total();
          break;
        case ::abastecimento::SITUACAO_AFERICAO:
          afericao += a->volume();
          break;
        case ::abastecimento::SITUACAO_EM_VENDA:
          emVenda += a->volume();
          break;
        // Any state not named above, the unspecified one included, counts as pending and adds to
        // the notice about fuellings without a sale.
        default:
          pendentes += a->volume();
          ++semVenda;
      }
      // The nozzle's first fuelling has no predecessor, so a gap before the period is not
      // reported.
      if (anterior) {
        const double salto = a->encerrante_inicial() - anterior->encerrante_final();
        // Litres went through between two fuellings without a record of their own. They are listed
        // as a jump and are not added to the litres of the totaliser.
        if (salto > kToleranciaDoSalto) {
          auto* s = r->add_saltos();
          *s->mutable_data_hora() = a->data_hora();
          s->set_encerrante_final_anterior(anterior->encerrante_final());
          s->set_encerrante_inicial(a->encerrante_inicial());
          s->set_litros(Arredonda(salto, 3));
        } else if (salto < -kToleranciaDoSalto &&
                   anterior->encerrante_final() - a->encerrante_inicial() > 1) {
          // Only a drop of more than one litre is announced: 1010 to 1008 is, 1010 to 1009.5
          // passes silently.
          out.add_avisos(absl::StrFormat(
              "Bico %d: encerrante voltou de %.3f para %.3f em %s (troca de placa ou virada do "
              "totalizador)",
              bico, anterior->encerrante_final(), a->encerrante_inicial(),
              HoraDoAviso(a->data_hora())));
        }
      }
      if (!a->bloqueio().empty()) ++bloqueados;
      anterior = a;
    }
    // Jump notices come after the nozzle's other notices. They read the stored litres, already
    // rounded to three places.
    for (const auto& s : r->saltos()) {
      out.add_avisos(absl::StrFormat(
          "Bico %d: %.3f L passaram pelo encerrante sem abastecimento registrado (%s)", bico,
          s.litros(), HoraDoAviso(s.data_hora())));
    }
    r->set_litros_encerrante(Arredonda(encerrante, 3));
    r->set_litros_vendidos(Arredonda(vendidos, 3));
    r->set_litros_afericao(Arredonda(afericao, 3));
    r->set_litros_em_venda(Arredonda(emVenda, 3));
    r->set_litros_pendentes(Arredonda(pendentes, 3));
    // Built from the rounded figures, so it agrees with the numbers shown: 0.063 by the totaliser
    // less 0.06 pending or sold leaves 0.003. The outer rounding removes what binary subtraction
    // leaves behind.
    r->set_diferenca(Arredonda(r->litros_encerrante() - r->litros_vendidos() -
                                   r->litros_afericao() - r->litros_pendentes() -
                                   r->litros_em_venda(),
                               3));
    r->set_valor_vendido(Arredonda(valor, 2));
    r->set_quantidade(static_cast<int32_t>(doBico.size()));
  }
  if (semVenda > 0)
    out.add_avisos(absl::StrFormat("%d abastecimento(s) do período ainda sem venda", semVenda));
  if (bloqueados > 0)
    out.add_avisos(absl::StrFormat(
        "%d abastecimento(s) em bico sem cadastro: não podem ir para a venda", bloqueados));
  return out;
}

absl::StatusOr<::abastecimento::ResumoPorBicoResponse> ServicoDeAbastecimentos::ResumoPorBico(
    const Context& ctx, const ::abastecimento::ResumoPorBicoRequest& req) {
  if (!req.has_data_hora_inicial() || !req.has_data_hora_final())
    return absl::InvalidArgumentError("Informe o início e o fim do período");
  // Equal ends are refused too, so the period always has some length.
  if (types::Instante(req.data_hora_final()) <= types::Instante(req.data_hora_inicial()))
    return absl::InvalidArgumentError("O fim do período precisa ser depois do início");
  const absl::Time fim = types::Instante(req.data_hora_final());
  // The store reads an end at midnight as the whole day: the end goes as a
  // strict bound a second later, and what lies past it is dropped here.
  google::protobuf::Timestamp depois;
  // For an end of 10:00:00 the store is asked for less than 10:00:01. A fuelling at 10:00:00.4 may
  // therefore come back, and the check against fim drops it.
  types::SetTimestamp(fim + absl::Seconds(1), &depois);
  ::Filter f;
  // One more than the summary takes, to tell the operator it was cut.
  f.set_limit(kLimiteDoResumo + 1);
  filter::Builder(&f)
      .Gte("dataHora", req.data_hora_inicial())
      .Lt("dataHora", depois)
      .OrderByAsc("dataHora");
  auto lidos = d_.dao->List(ctx, f);
  if (!lidos.ok()) return Interno("falha ao listar os abastecimentos do período: ", lidos.status());
  std::vector<Abastecimento> lista;
  bool cortado = false;
  for (const auto& m : *lidos) {
    const auto& a = static_cast<const Abastecimento&>(*m);
    if (types::Instante(a.data_hora()) > fim) continue;
    // Reached only when one more fuelling within the period follows a full list. Exactly 10000
    // therefore gives no warning, and as the records come in ascending time, the latest are the
    // ones left out.
    if (lista.size() == kLimiteDoResumo) {
      cortado = true;
      break;
    }
    lista.push_back(a);
  }
  auto out = ResumePorBico(lista);
  if (cortado)
    out.add_avisos(absl::StrFormat(
        "Período com mais de %d abastecimentos: o resumo considera só os %d primeiros",
        kLimiteDoResumo, kLimiteDoResumo));
  return out;
}

}  // namespace dv::posto
