// Fuellings paid at a card terminal: the card sale the acquirer reports finds
// its pending fuelling, which is reserved for the terminal and billed with the
// card payment; the card sale is then linked to the document.
#include <algorithm>
#include <cmath>
#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/pista.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;
using ::vendacartao::VendaCartao;

// Written as the user of the reservation, so a fuelling held for a card sale shows "maquininha" in
// reserva_user_id instead of a person's id.
constexpr char kUsuarioMaquininha[] = "maquininha";
constexpr char kNomeMaquininha[] = "Maquininha";
// Bounds how many different fuellings one card sale tries to reserve. Each turn drops its
// candidate first, so the three turns never go to the same one twice.
constexpr int kTentativasDaMaquininha = 3;

// This string keeps one card sale from being billed twice: PedidoDaMaquininha stores it as the
// document's external reference and VendePelaMaquininha looks it up before billing. With another
// format, documents already stored would no longer be found and a repeated event would bill again.
std::string ReferenciaDaVenda(const VendaCartao& v) { return "vendacartao:" + v.id(); }

// The price table of the line: the fuelling's price level, else the nozzle's.
std::string TabelaDePreco(const Abastecimento& a, const std::optional<::bico::Bico>& bico) {
  // Level 2 or 1 on the fuelling decides alone. With any other level the nozzle is asked, and a
  // nozzle that is absent or has any type but "aprazo" gives "avista".
  if (a.nivel_preco() == 2) return "aprazo";
  if (a.nivel_preco() == 1) return "avista";
  return bico && bico->tipo_preco() == "aprazo" ? "aprazo" : "avista";
}

::pedido::Pedido PedidoDaMaquininha(const Abastecimento& a, const VendaCartao& v,
                                    const ::PaymentMethod::PaymentMethod& forma,
                                    const std::optional<::bico::Bico>& bico) {
  ::pedido::Pedido doc;
  doc.set_tipo("ped");
  doc.set_external_reference(ReferenciaDaVenda(v));
  auto* origem = doc.mutable_origin();
  // The acquirer's name can come padded: "  REDE  " gives "Maquininha REDE".
  origem->set_name(absl::StrCat("Maquininha ", absl::StripAsciiWhitespace(v.adquirente_nome())));
  origem->set_id(v.id());
  origem->set_reference_number(v.nsu());
  origem->set_origin_type(::pedido::ORIGIN_GENERAL);
  doc.set_obs(ObsDaMaquininha(v));

  auto* linha = doc.add_produtos();
  linha->set_produtoid(a.produto_id());
  linha->set_quantidade(a.volume());
  linha->set_valorunitario(a.preco_unitario());
  linha->set_postonumbico(std::to_string(a.num_bico()));
  linha->set_postonumbomba(a.num_bomba());
  linha->set_postonumtanque(a.num_tanque());
  linha->set_postoencerranteinicial(a.encerrante_inicial());
  linha->set_postoencerrantefinal(a.encerrante_final());
  linha->add_postoabastecimentoids(a.id());
  linha->set_postofrentistaid(a.frentista_id());
  linha->set_postofrentistanome(a.frentista_nome());
  linha->set_tabelapreco(TabelaDePreco(a, bico));
  // Volume times unit price, rounded to cents, may miss the fuelling's total, so the difference
  // goes to the line as a discount or a surcharge. Without it the line would not add up to the
  // payment below.
  const auto [desconto, acrescimo] =
      AjusteCentavos(a.volume(), a.preco_unitario(), a.valor_total());
  linha->set_descontovalor(desconto);
  linha->set_acrescimovalor(acrescimo);

  auto* pg = doc.add_pagamentos();
  pg->set_formapagamentoid(forma.id());
  pg->set_formapagamentonome(forma.nome());
  pg->set_tipopagamento(forma.tipo_pagamento());
  // The payment takes the fuelling's total, not the card's gross value, because that is the figure
  // the line was adjusted to.
  pg->set_valorpago(a.valor_total());
  // A sale that carries no instalment count reads as 0 here and is billed as 1.
  pg->set_numeroparcelas(std::max(v.parcelas(), 1));
  pg->set_cartaocomprovante(v.nsu());
  pg->set_cartaocodigoautorizacao(v.codigo_autorizacao());
  pg->set_cartaoredeadquirente(v.adquirente_nome());
  pg->set_cartaoredeadquirentecnpj(v.adquirente_cnpj());
  pg->set_cartaonomecartaoadministradora(v.bandeira());
  // VinculaVendaNoCartao compares this id with the card sale's to find this payment again in the
  // stored document.
  pg->set_transactionid(v.transacao_id());
  pg->set_origin(::pedido::Pagamento::PAYMENT_ORIGIN_OFFLINE);

  // mutable_vendedor() would create the submessage even with empty fields, so a fuelling without
  // an attendant leaves the document with no seller at all.
  if (!a.frentista_id().empty()) {
    doc.mutable_vendedor()->set_id(a.frentista_id());
    doc.mutable_vendedor()->set_nome(a.frentista_nome());
  }
  return doc;
}

}  // namespace

// Narrows the methods step by step: same payment type, then same acquirer and card brand, then the
// acquirer's method without a brand, then the acquirer's first one. Only when no method of the
// acquirer fits does it take the first of the type that is available for sale. List order breaks
// ties, and nullopt means that the sale can't be billed.
std::optional<::PaymentMethod::PaymentMethod> FormaDaMaquininha(
    const VendaCartao& v, const std::vector<::PaymentMethod::PaymentMethod>& formas) {
  // These point into formas, which outlives them; the method found is returned as a copy.
  std::vector<const ::PaymentMethod::PaymentMethod*> doTipo, daAdquirente;
  for (const auto& f : formas)
    if (f.tipo_pagamento() == v.tipo_pagamento()) doTipo.push_back(&f);
  if (!v.adquirente_cnpj().empty()) {
    for (const auto* f : doTipo) {
      // Only the method's CNPJ is stripped of its mask, so "11.222.333/0001-81" matches a sale
      // that carries "11222333000181". The sale's own must already be digits only.
      if (str::OnlyNumbers(f->adquirente_cnpj()) != v.adquirente_cnpj()) continue;
      // An exact brand match ends the search at once. A sale without a brand matches a method
      // without one here too.
      if (absl::EqualsIgnoreCase(absl::StripAsciiWhitespace(f->bandeira()), v.bandeira()))
        return *f;
      daAdquirente.push_back(f);
    }
  }
  if (!daAdquirente.empty()) {
    for (const auto* f : daAdquirente)
      if (f->bandeira().empty()) return *f;
    // No method of the acquirer has this brand or a blank one; the acquirer still counts for more
    // than disponivel_venda, which is not looked at here.
    return *daAdquirente.front();
  }
  for (const auto* f : doTipo)
    if (f->disponivel_venda()) return *f;
  return std::nullopt;
}

// Returns an index into candidatos, valid only until that list changes, or nullopt if none fits. A
// fuelling must be pending, unblocked and of the same value. Among those, one of the seller's own
// beats one with no known link to the seller, then the nearest in time wins, then the earlier.
std::optional<size_t> EscolheAbastecimento(const std::vector<Abastecimento>& candidatos,
                                           absl::Time t, const std::string& vendedor_id,
                                           double valor) {
  std::optional<size_t> melhor;
  bool melhorDoVendedor = false;
  // This and melhorHora are read only once melhor is set, since the test for !melhor comes first
  // in ganha.
  absl::Duration melhorDistancia;
  absl::Time melhorHora;
  for (size_t i = 0; i < candidatos.size(); ++i) {
    const Abastecimento& a = candidatos[i];
    if (!a.bloqueio().empty() || a.situacao() != ::abastecimento::SITUACAO_PENDENTE) continue;
    // Values are doubles, so equality means less than half a cent apart: for a sale of 100,
    // 100.004 passes and 100.006 does not.
    if (std::fabs(a.valor_total() - valor) >= 0.005) continue;
    bool doVendedor = false;
    // Attendants are compared only if both sides name one. Two different ids rule the fuelling
    // out; a missing id keeps it in, ranked below the seller's own.
    if (!vendedor_id.empty() && !a.frentista_id().empty()) {
      if (a.frentista_id() != vendedor_id) continue;
      doVendedor = true;
    }
    const absl::Time hora = types::Instante(a.data_hora());
    const absl::Duration distancia = absl::AbsDuration(hora - t);
    // With a sale at 14:00, the seller's fuelling from 13:00 beats an unattributed one from 14:01.
    // Between equals in that respect, 13:55 and 14:05 are both five minutes away and 13:55 wins.
    const bool ganha =
        !melhor || (doVendedor && !melhorDoVendedor) ||
        (doVendedor == melhorDoVendedor &&
         (distancia < melhorDistancia || (distancia == melhorDistancia && hora < melhorHora)));
    if (!ganha) continue;
    melhor = i;
    melhorDoVendedor = doVendedor;
    melhorDistancia = distancia;
    melhorHora = hora;
  }
  return melhor;
}

// Returns the discount first and the surcharge second, at least one of them zero. For 10.333 at
// 5.99 the product 61.89467 rounds to 61.89, so a total of 61.90 gives {0, 0.01}.
std::pair<double, double> AjusteCentavos(double volume, double preco_unitario, double total) {
  // The outer rounding removes the binary residue of the subtraction, which would otherwise leave
  // a tiny adjustment where the cents agree.
  const double d = number::RoundFloat(total - number::RoundFloat(volume * preco_unitario, 2), 2);
  if (d < 0) return {-d, 0};
  return {0, d};
}

// Empty fields are left out along with their label, so a sale with neither gives just "Pago na
// maquininha."
std::string ObsDaMaquininha(const VendaCartao& v) {
  std::vector<std::string> partes = {"Pago na maquininha"};
  if (!v.nsu().empty()) partes.push_back("NSU " + v.nsu());
  if (!v.codigo_autorizacao().empty()) partes.push_back("autorização " + v.codigo_autorizacao());
  return absl::StrJoin(partes, ", ") + ".";
}

// Returns OK both when the sale was billed and when there is nothing to bill; an error means that
// a lookup, a write or the link failed. A repeated call for the same card sale finds the earlier
// document by its reference and only links it.
absl::Status ServicoDeAbastecimentos::VendePelaMaquininha(const Context& ctx,
                                                          const VendaCartao& v) {
  if (!v.pedido_id().empty() || v.situacao() == ::vendacartao::SITUACAO_CANCELADA)
    return absl::OkStatus();
  const MaquininhaDaPista& m = d_.maquininha;
  // Only the clients that billing can't do without are required. The nozzle list, enviaNfce and
  // vendaCartao may be absent and are checked where they are used.
  if (!m.modo || !m.pedidosDaReferencia || !m.criaPedido || !m.formasDePagamento) {
    log::Warn("pagamento da maquininha ignorado: os abastecimentos não faturam vendas aqui",
              {{"vendaCartao", v.id()}});
    return absl::OkStatus();
  }
  auto modo = m.modo(ctx);
  if (!modo.ok()) return Interno("falha ao buscar a configuração: ", modo.status());
  if (*modo == ::config::ABASTECIMENTO_PAGO_NA_MAQUININHA_NAO_VENDE) return absl::OkStatus();
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  const log::Fields campos = {
      {"org", org_id}, {"vendaCartao", v.id()}, {"valor", absl::StrCat(v.valor_bruto())}};

  // This must come before the search for a fuelling. An earlier run may have created the document
  // and failed to link it; searching first would bill another fuelling of the same value.
  auto feitos = m.pedidosDaReferencia(ctx, ReferenciaDaVenda(v));
  if (!feitos.ok() && !absl::IsNotFound(feitos.status()))
    return Interno("falha ao consultar a venda do pagamento da maquininha: ", feitos.status());
  if (feitos.ok() && !feitos->empty()) return VinculaVendaNoCartao(ctx, v, feitos->front());

  auto formas = m.formasDePagamento(ctx);
  if (!formas.ok() && !absl::IsNotFound(formas.status()))
    return Interno("falha ao consultar as formas de pagamento: ", formas.status());
  // The method is settled before anything is reserved, so a sale that can't be billed leaves the
  // fuellings untouched.
  const auto forma =
      FormaDaMaquininha(v, formas.ok() ? *formas : std::vector<::PaymentMethod::PaymentMethod>());
  if (!forma) {
    log::Fields f = campos;
    f.push_back({"tipo", v.tipo_pagamento()});
    log::Warn(
        "pagamento da maquininha sem forma de pagamento do mesmo tipo: a venda do abastecimento "
        "não foi fechada",
        f);
    return absl::OkStatus();
  }

  const absl::Time t = types::Instante(v.data_hora());
  ::Filter filtro;
  // The window reaches mostly backwards: a sale at 14:00 looks at fuellings from 02:00 to 14:15.
  // At most 500 are read.
  filtro.set_limit(500);
  filter::Builder(&filtro)
      .Eq("situacao", "SITUACAO_PENDENTE")
      .Gte("dataHora", types::ToTimestamp(t - absl::Hours(12)))
      .Lte("dataHora", types::ToTimestamp(t + absl::Minutes(15)));
  auto lidos = d_.dao->List(ctx, filtro);
  if (!lidos.ok())
    return Interno("falha ao consultar os abastecimentos pendentes: ", lidos.status());
  std::vector<Abastecimento> candidatos;
  for (const auto& r : *lidos) candidatos.push_back(static_cast<const Abastecimento&>(*r));

  for (int tentativa = 0; tentativa < kTentativasDaMaquininha; ++tentativa) {
    // The list was read without a reservation, so this choice is provisional until the fuelling is
    // read again below.
    const auto escolhido = EscolheAbastecimento(candidatos, t, v.vendedor_id(), v.valor_bruto());
    if (!escolhido) {
      log::Info("pagamento da maquininha sem abastecimento pendente de mesmo valor", campos);
      return absl::OkStatus();
    }
    const std::string id = candidatos[*escolhido].id();
    // Dropped before the reservation is tried, so that a continue moves on to another fuelling.
    candidatos.erase(candidatos.begin() + static_cast<std::ptrdiff_t>(*escolhido));
    std::optional<Abastecimento> reservado;
    {
      // The inner block ends the life of lido before billing starts, so it is not kept through the
      // calls to the other services.
      auto lido = Trava(ctx, id);
      if (!lido.ok()) return Interno("falha ao ler o abastecimento: ", lido.status());
      auto* guardado = lido->Como<Abastecimento>();
      // The fuelling may have been sold or blocked since the list was read; then the next
      // candidate gets its turn.
      if (!guardado || guardado->situacao() != ::abastecimento::SITUACAO_PENDENTE ||
          !guardado->bloqueio().empty())
        continue;
      Abastecimento a = std::move(*guardado);
      auto st = GravaReserva(lido->Ctx(), org_id, a, kUsuarioMaquininha, kNomeMaquininha);
      if (!st.ok()) {
        // A business-rule refusal concerns this fuelling only, so another is tried. Any other
        // error would likely hit the next one too and goes to the caller.
        if (grpcutil::ErrorIsBusinessRule(st)) continue;
        return st;
      }
      reservado = std::move(a);
    }
    // Past this point no other fuelling is tried, even if the document is refused.
    return FaturaAbastecimento(ctx, std::move(*reservado), v, *forma, *modo);
  }
  // Reached only when all three turns lost their fuelling. With just two candidates, both lost,
  // the third turn finds none and logs the message inside the loop instead.
  log::Info(
      "pagamento da maquininha: os abastecimentos de mesmo valor foram para a venda em outro "
      "caixa",
      campos);
  return absl::OkStatus();
}

// Expects a fuelling already reserved for the terminal. A failure before the document exists gives
// it back through DevolveParaAPista; once the document exists the reservation stays, whatever
// happens to the NFC-e or the link.
absl::Status ServicoDeAbastecimentos::FaturaAbastecimento(
    const Context& ctx, Abastecimento a, const VendaCartao& v,
    const ::PaymentMethod::PaymentMethod& forma, ::config::AbastecimentoPagoNaMaquininha modo) {
  std::optional<::bico::Bico> bico;
  // The nozzle serves only to choose the price table, so a missing client or a NotFound does not
  // stop the billing.
  if (d_.cadastros.bicos) {
    ::bico::ListRequest lr;
    lr.mutable_filter()->set_limit(500);
    auto r = d_.cadastros.bicos(ctx, lr);
    if (!r.ok() && !absl::IsNotFound(r.status())) {
      DevolveParaAPista(ctx, a);
      return Interno("falha ao consultar o cadastro de bicos: ", r.status());
    }
    if (r.ok()) {
      for (const auto& b : r->bico_list())
        if (b.numero() == a.num_bico()) bico = b;
    }
  }
  auto criado = d_.maquininha.criaPedido(ctx, PedidoDaMaquininha(a, v, forma, bico));
  if (!criado.ok()) {
    DevolveParaAPista(ctx, a);
    // A refused document ends in OK once the fuelling is back, while other errors are returned to
    // the caller.
    if (grpcutil::ErrorIsBusinessRule(criado.status())) {
      log::Warn("pagamento da maquininha: a venda do abastecimento foi recusada",
                {log::Err(criado.status()), {"vendaCartao", v.id()}});
      return absl::OkStatus();
    }
    return criado.status();
  }
  log::Info("abastecimento pago na maquininha faturado",
            {{"pedido", std::to_string(criado->numero())}, {"vendaCartao", v.id()}});
  if (modo == ::config::ABASTECIMENTO_PAGO_NA_MAQUININHA_FATURA_NFCE) {
    // A missing client is turned into an error status so that it shares the warning below. The
    // document already stands, so no NFC-e failure undoes it or skips the link.
    absl::Status nfce = d_.maquininha.enviaNfce
                            ? d_.maquininha.enviaNfce(ctx, criado->id())
                            : absl::FailedPreconditionError("NFC-e indisponível");
    if (!nfce.ok())
      log::Warn("abastecimento pago na maquininha faturado sem NFC-e",
                {log::Err(nfce), {"pedido", std::to_string(criado->numero())}});
  }
  // If this fails the document remains, and a later call for the same sale gets back here through
  // the reference lookup.
  return VinculaVendaNoCartao(ctx, v, *criado);
}

absl::Status ServicoDeAbastecimentos::VinculaVendaNoCartao(const Context& ctx, const VendaCartao& v,
                                                           const ::pedido::Pedido& doc) {
  if (!d_.maquininha.vendaCartao) {
    log::Warn("venda da maquininha não vinculada ao pedido: serviço de vendas no cartão ausente",
              {{"vendaCartao", v.id()}, {"pedido", doc.id()}});
    return absl::OkStatus();
  }
  std::string pagamento;
  bool escolhido = false;
  // The first payment with an id is the fallback, and one with the sale's transaction id replaces
  // it. For a sale "tx-9" and payments "tx-1" then "tx-9", the second is linked; without a match,
  // the first is.
  for (const auto& p : doc.pagamentos()) {
    if (p.transactionid() == v.transacao_id() || (!escolhido && !p.id().empty())) {
      pagamento = p.id();
      escolhido = escolhido || !p.id().empty();
    }
  }
  ::vendacartao::VinculaRequest req;
  req.set_id(v.id());
  req.set_pedido_id(doc.id());
  req.set_pedido_numero(doc.numero());
  req.set_pagamento_id(pagamento);
  return d_.maquininha.vendaCartao->Vincula(ctx, req).status();
}

// Undoes a reservation as far as it can and only logs failures, because the caller already has its
// own result to return. It works on its own copy of the fuelling.
void ServicoDeAbastecimentos::DevolveParaAPista(const Context& ctx, Abastecimento a) {
  const log::Fields campos = {{"abastecimento", a.id()}};
  // A failed release does not stop the rest: the fuelling is still put back to pending.
  if (auto st = LiberaReserva(ctx, a.id()); !st.ok()) {
    log::Fields f = campos;
    f.push_back(log::Err(st));
    log::Error("falha ao liberar a reserva do abastecimento pago na maquininha", f);
  }
  // The reservation lives in the fuelling's own fields as well as in the reservation record, so
  // both have to be cleared.
  a.set_situacao(::abastecimento::SITUACAO_PENDENTE);
  a.clear_reserva_user_id();
  a.clear_reserva_user_name();
  a.clear_reserva_em();
  a.clear_pedido_id();
  a.set_pedido_numero(0);
  types::SetTimestamp(Agora(), a.mutable_updated_at());
  if (auto st = d_.dao->Save(ctx, false, {&a}).status(); !st.ok()) {
    log::Fields f = campos;
    f.push_back(log::Err(st));
    log::Error("falha ao devolver para a pista o abastecimento pago na maquininha", f);
    // Nothing is broadcast when the save failed, or listeners would see as pending a fuelling that
    // was not stored so.
    return;
  }
  Broadcast(d_.tempoReal.get(), models::GetOrgFromContext(ctx).id(), "abastecimento", a, Agora());
}

}  // namespace dv::posto
