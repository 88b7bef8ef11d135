/*
 * Wires the forecourt's four services out of one set of stores and clients. It first checks that
 * the queues come together and that each declared dependency is given or excused, and builds
 * nothing otherwise. The order of building matters: the forecourt service lists through the
 * fuelling service, and the command service asks the forecourt for the agent's state. The first
 * service that fails to build ends the function with its status.
 */
#include "apps/posto/ligacao.h"

#include <utility>

#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/medicao/medicao.pb.h"

namespace dv::posto {

absl::StatusOr<ServicosDoPosto> Liga(DependenciasDoPosto d, const NaoAqui& nao_aqui) {
  // True when at least one hook is set; the next check then demands all three. Setting
  // filaDeComandos alone is refused, so further down either all three stores are wrapped or none
  // is.
  const bool fila = d.filaDeAbastecimentos || d.filaDeComandos || d.filaDeMedicoes;
  if (fila && !(d.filaDeAbastecimentos && d.filaDeComandos && d.filaDeMedicoes))
    return absl::FailedPreconditionError("ligação do posto: a fila precisa das três entidades");
  Ligacao l("Posto", nao_aqui);
  // Marca takes a condition where a plain null test is not enough: vendas counts as given when
  // both its functions are set, so a half-filled one is treated as missing.
  l.Declara("abastecimentos", d.abastecimentos)
      .Declara("reservas", d.reservas)
      .Declara("pistas", d.pistas)
      .Declara("comandos", d.comandos)
      .Declara("medicoes", d.medicoes)
      .Marca("fila", fila)
      .Declara("bicos", d.cadastros.bicos)
      .Declara("frentistas", d.cadastros.frentistas)
      .Declara("veiculos", d.cadastros.veiculos)
      .Declara("tanques", d.tanques)
      .Declara("produtos", d.produtos)
      .Declara("credenciais", d.credenciais)
      .Declara("permissoes", d.permissoes)
      .Marca("tokenInterno", !d.tokenInterno.Vazio())
      .Declara("barramento", d.barramento)
      .Marca("vendas", d.vendas.pedido && d.vendas.comAbastecimentos)
      .Marca("maquininha", d.maquininha.modo && d.maquininha.pedidosDaReferencia &&
                               d.maquininha.criaPedido && d.maquininha.formasDePagamento &&
                               d.maquininha.vendaCartao)
      .Declara("tempoReal", d.tempoReal);
  if (auto st = l.Confere(); !st.ok()) return st;

  ServicosDoPosto out;
  // Fuellings: queued with their write once sold or calibrations.
  std::shared_ptr<dao::Crud> abastecimentos = d.abastecimentos;
  if (d.filaDeAbastecimentos)
    abastecimentos = std::make_shared<AbastecimentoComFila>(abastecimentos, d.filaDeAbastecimentos);
  DependenciasDeAbastecimentos da;
  da.dao = std::move(abastecimentos);
  da.reservas = d.reservas;
  da.cadastros = d.cadastros;
  da.permissoes = d.permissoes;
  da.vendas = d.vendas;
  da.agora = d.agora;
  da.maquininha = d.maquininha;
  da.tempoReal = d.tempoReal;
  da.tokenInterno = d.tokenInterno;
  auto servico = ServicoDeAbastecimentos::New(std::move(da));
  if (!servico.ok()) return servico.status();
  out.abastecimentos = *std::move(servico);

  // The forecourt state, one record per company under its own key.
  if (d.tempoReal) RegistraTopicoDaPista(*d.tempoReal);
  DependenciasDaPista dp;
  dp.dao = std::make_shared<PistaComIdProprio>(d.pistas);
  // Holds the fuelling service by shared pointer, so it lives at least as long as the forecourt
  // service that calls it.
  dp.abastecimentos = [s = out.abastecimentos](const Context& ctx,
                                               const ::abastecimento::ListAbastecimentoRequest& r) {
    return s->List(ctx, r);
  };
  dp.credenciais = d.credenciais;
  dp.permissoes = d.permissoes;
  dp.tokenInterno = d.tokenInterno;
  dp.agora = d.agora;
  dp.tempoReal = d.tempoReal;
  out.pista = std::make_shared<ServicoDaPista>(std::move(dp));

  // Pump commands, each queued in the commit that concludes it.
  DependenciasDeComandos dc;
  dc.dao = d.comandos;
  if (d.filaDeComandos) dc.dao = std::make_shared<ComandoComFila>(dc.dao, d.filaDeComandos);
  dc.permissoes = d.permissoes;
  // A weak pointer, so the command service does not keep the forecourt alive; once that is gone,
  // the state request answers an error instead of using a dead object.
  dc.estado = [pista = std::weak_ptr<ServicoDaPista>(out.pista)](
                  const Context& ctx) -> absl::StatusOr<EstadoDoAgente> {
    auto p = pista.lock();
    if (!p) return absl::InternalError("serviço da pista não iniciado");
    return p->Estado(ctx);
  };
  dc.tokenInterno = d.tokenInterno;
  dc.agora = d.agora;
  dc.tempoReal = d.tempoReal;
  dc.bicos = d.cadastros.bicos;
  dc.produtos = d.produtos;
  // d.produtos was copied into dc, not moved, so it can still be tested here to choose the
  // variant.
  auto comandos = d.produtos ? ServicoDeComandos::New(std::move(dc))
                             : ServicoDeComandos::NewServiceLocal(std::move(dc));
  if (!comandos.ok()) return comandos.status();
  out.comandos = *std::move(comandos);

  // Readings in the full form: events, and the outside Create and Delete
  // checked; each created one queued in its commit.
  crud::Options completa;
  completa.bus = d.barramento;
  completa.outside_create = {"/medicao.MedicaoService/Create"};
  completa.outside_delete = {"/medicao.MedicaoService/Delete"};
  std::shared_ptr<dao::Crud> leituras = d.medicoes;
  // Wrapped before the service is built, so its writes pass through the queue hook.
  if (d.filaDeMedicoes) leituras = std::make_shared<MedicaoComFila>(leituras, d.filaDeMedicoes);
  auto medicoes = ServicoDeMedicoes::NewServiceLocal(std::move(leituras), d.tanques,
                                                     std::move(completa), d.agora);
  if (!medicoes.ok()) return medicoes.status();
  out.medicoes = *std::move(medicoes);
  return out;
}

}  // namespace dv::posto
