/*
 * Turns one or more sales documents into a single note request: header, recipient, purchase and
 * carrier data, goods, payments and duplicatas. MontaEmissao drives the helpers in order and
 * returns the first error. Lines that belong to the NFS-e or were left out as remitted stay off
 * the note, and FatorProduto scales the document's discount and payments to the goods that remain.
 * The result also remembers which instalment each duplicata came from, and CorrecoesDasParcelas
 * later uses that to carry the note's rounding back to the instalments.
 */
#include "apps/vendas/pedido/notas/nfe_emissao.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/person/ie.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "google/protobuf/util/time_util.h"
#include "number/number.h"
#include "str/strings.h"

namespace dv::pedido {
namespace {

using number::R2;

std::string SemPontoFinal(std::string s) {
  // Removes a single period, so that the caller can add its own without doubling it.
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Lower case of ASCII and of the Latin-1 capitals in UTF-8 ("LOCAÇÃO" →
// "locação"): the kind descriptions are written in those.
std::string Minusculas(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char n = static_cast<unsigned char>(out[i + 1]);
      // In UTF-8 these letters are 0xC3 plus a second byte, and the small letter lies 0x20 higher:
      // "Ç" is C3 87 and "ç" is C3 A7. 0x97 is the multiplication sign, not a letter, so it stays.
      if (n >= 0x80 && n <= 0x9E && n != 0x97) out[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    }
  }
  return out;
}

// The first n bytes of s, backed off to a whole UTF-8 character so the cut
// never leaves half a character (which the note's text could not carry).
std::string CortaBytes(const std::string& s, size_t n) {
  // s[n] is the first byte cut off. If it continues a character, the cut moves back to that
  // character's start: "ação" cut at 2 would split "ç", so the result is "a".
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Payments in any other situation, such as cancelled ones, enter neither the note nor the totals
// its rounding is based on.
bool Contado(const ::pedido::Pagamento& p) {
  return p.situacao() == "LANCADO" || p.situacao() == "EFETIVADO";
}

bool Vazia(const ::pedido::CustomerPurchase& c) {
  return c.commitment_number().empty() && c.order_number().empty() && c.contract_number().empty();
}

::nfe::NfeEmissaoItem ItemDaLinha(const ::pedido::Produto& p) {
  ::nfe::NfeEmissaoItem it;
  it.set_produto_id(p.produtoid());
  it.set_codigo(p.codigo());
  it.set_produto_nome(p.nome());
  it.set_produto_nome_nfe(p.nome());
  it.set_variation_product_id(p.variation_product_id());
  it.set_quantidade(p.quantidade());
  it.set_valor_unitario(p.valorunitario());
  it.set_un(p.un());
  it.set_ncm(p.ncm());
  it.set_obs(p.obs());
  auto* posto = it.mutable_posto();
  posto->set_codigoanp(p.codigoanp());
  posto->set_codigoanpdescricao(p.codigoanpdescricao());
  posto->set_bico(p.postonumbico());
  posto->set_bomba(p.postonumbomba());
  posto->set_tanque(p.postonumtanque());
  posto->set_encerranteinicial(p.postoencerranteinicial());
  posto->set_encerrantefinal(p.postoencerrantefinal());
  // Stock must not go down twice: the note skips the decrease if the sale has already made it or
  // the line asks for none.
  it.set_skip_stock_decrease(p.stock_decrease_applied() || p.skip_stock_decrease());
  if (p.has_batch() && !p.batch().batch_number().empty()) {
    auto* r = it.add_rastro();
    // The line carries one batch, so its whole quantity is traced to it.
    r->set_lote(p.batch().batch_number());
    r->set_quantidade(p.quantidade());
    if (p.batch().has_manufacturing_date())
      *r->mutable_fabricacao() = p.batch().manufacturing_date();
    if (p.batch().has_expiration_date()) *r->mutable_validade() = p.batch().expiration_date();
  }
  if (p.comodato() || p.locacao()) {
    // 5908 is the CFOP for goods sent out under a loan or rental contract. Such a line is valued
    // at its replacement value when that is positive, otherwise at the unit price.
    it.set_cfop("5908");
    if (p.valor_reposicao() > 0) it.set_valor_unitario(p.valor_reposicao());
    if (p.has_serial() && p.serial().serial_numbers_size() > 0 &&
        !p.serial().serial_numbers(0).empty()) {
      const std::string& sn = p.serial().serial_numbers(0);
      const std::string sufixo = absl::StrCat(" - SN: ", sn);
      // Name and suffix share 120 bytes, and the name gives way: for the serial "ABC123" the
      // suffix takes 13 bytes and leaves 107. The sizes are unsigned, so without the first branch
      // a suffix over 120 bytes would wrap around to a huge limit.
      const size_t k = sufixo.size() >= 119 ? 1 : 120 - sufixo.size();
      const std::string nome = CortaBytes(p.nome(), k) + sufixo;
      it.set_produto_nome(nome);
      it.set_produto_nome_nfe(nome);
      const std::string texto = absl::StrCat("Número de série: ", sn);
      // The note's own final period is dropped first, so "Frágil." becomes "Frágil. Número de
      // série: ..." with one period.
      it.set_obs(p.obs().empty() ? texto : absl::StrCat(SemPontoFinal(p.obs()), ". ", texto));
    }
  }
  return it;
}

}  // namespace

// A loan or rental line that skips the stock decrease. The nature of operation, the product factor
// and the item loop all test this, and must agree, or the payments would not match the goods on
// the note.
bool LinhaRemetida(const ::pedido::Produto& p) {
  return (p.comodato() || p.locacao()) && p.skip_stock_decrease();
}

bool LinhaNfse(const ::pedido::Produto& p) {
  return p.has_servico_nfse() && !p.servico_nfse().codigo_servico_codigo().empty();
}

// A special nature needs every line that counts to be a loan or a rental; one ordinary line or any
// service gives "". Remitted lines are ignored, so a document made up of them alone gives "" too.
// A line flagged as both counts as a loan.
std::string NaturezaDoPedido(const ::pedido::Pedido& doc) {
  if (doc.servicos_size() > 0) return "";
  bool comodato = false, locacao = false;
  for (const auto& p : doc.produtos()) {
    if (LinhaRemetida(p)) continue;
    if (p.comodato()) {
      comodato = true;
    } else if (p.locacao()) {
      locacao = true;
    } else {
      return "";
    }
  }
  if (comodato && locacao) return kNaturezaComodatoLocacao;
  if (locacao) return kNaturezaLocacao;
  if (comodato) return kNaturezaComodato;
  return "";
}

std::string NaturezaDoGrupo(const std::vector<::pedido::Pedido>& docs) {
  std::string primeira;
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string n = NaturezaDoPedido(docs[i]);
    // One document without a special nature takes it from the whole group; otherwise the first
    // document's nature is used.
    if (n.empty()) return "";
    if (i == 0) primeira = std::move(n);
  }
  return primeira;
}

std::string NumeroImpresso(const ::pedido::Pedido& doc, bool terminalNumbering) {
  return PrintNumber(doc, terminalNumbering);
}

std::string TextoDeReferencia(const std::vector<::pedido::Pedido>& docs, bool terminalNumbering) {
  if (docs.empty()) return "";
  if (docs.size() == 1) {
    return absl::StrCat("Referente ao ", Minusculas(GetTipoDescricao(docs[0].tipo())),
                        " de número ", NumeroImpresso(docs[0], terminalNumbering), ".");
  }
  // A vector instead of a map keeps the kinds in order of first appearance. Documents 10 and 12 of
  // kind a and 11 of kind b, in number order, read "a 10, 12; b 11".
  std::vector<std::pair<std::string, std::vector<std::string>>> grupos;
  for (const auto& d : docs) {
    const std::string desc = Minusculas(GetTipoDescricao(d.tipo()));
    auto it =
        std::find_if(grupos.begin(), grupos.end(), [&](const auto& g) { return g.first == desc; });
    if (it == grupos.end()) {
      grupos.push_back({desc, {}});
      it = std::prev(grupos.end());
    }
    it->second.push_back(NumeroImpresso(d, terminalNumbering));
  }
  std::vector<std::string> partes;
  for (const auto& [desc, nums] : grupos)
    partes.push_back(absl::StrCat(desc, " ", absl::StrJoin(nums, ", ")));
  return absl::StrCat("Referente aos documentos ", absl::StrJoin(partes, "; "), ".");
}

std::string TextoDaFrota(const std::vector<::pedido::Pedido>& docs) {
  std::vector<std::string> entradas;
  for (const auto& d : docs) {
    // The plate is what makes an entry: without one, the kilometres and the driver are left out as
    // well.
    if (d.posto_placa().empty()) continue;
    std::string e = absl::StrCat("Placa ", d.posto_placa());
    if (d.posto_km() > 0) absl::StrAppend(&e, " Km ", number::ShortestText(d.posto_km()));
    if (!d.posto_motorista_nome().empty())
      absl::StrAppend(&e, " Motorista ", d.posto_motorista_nome());
    entradas.push_back(std::move(e));
  }
  if (entradas.empty()) return "";
  // The leading space separates this text from the reference sentence it is joined to, which ends
  // without one.
  return absl::StrCat(" ", absl::StrJoin(entradas, "; "), ".");
}

std::string NotasDosPedidos(const std::vector<::pedido::Pedido>& docs) {
  std::string out;
  std::set<std::string> vistas;
  for (const auto& d : docs) {
    // Duplicates are judged on the normalised text without its final period, so two notes that
    // differ only in that period appear once.
    std::string t = SemPontoFinal(str::UpperNoSpaceNoAccent(d.obs()));
    if (t.empty() || !vistas.insert(t).second) continue;
    absl::StrAppend(&out, t, ". ");
  }
  return out;
}

std::string ObservacoesDosPedidos(const std::vector<::pedido::Pedido>& docs,
                                  bool terminalNumbering) {
  return absl::StrCat(NotasDosPedidos(docs), TextoDeReferencia(docs, terminalNumbering),
                      TextoDaFrota(docs));
}

std::string TextoDosVendedores(const std::vector<::pedido::Pedido>& docs) {
  std::vector<std::string> ids, nomes;
  for (const auto& d : docs) {
    if (!d.has_vendedor() || d.vendedor().id().empty()) continue;
    // Sellers are told apart by id, not by name, so two with the same name are both listed.
    if (std::find(ids.begin(), ids.end(), d.vendedor().id()) != ids.end()) continue;
    ids.push_back(d.vendedor().id());
    nomes.push_back(d.vendedor().nome());
  }
  if (nomes.empty()) return "";
  if (nomes.size() == 1) return absl::StrCat("  Vendedor: ", nomes[0]);
  return absl::StrCat("  Vendedores: ", absl::StrJoin(nomes, ", "));
}

void DestinatarioDaNota(::nfe::NfeEmissao& nota, const std::vector<::pedido::Pedido>& docs,
                        bool nfe) {
  // Only the first document is read; the request relies on the group having a single customer.
  if (docs.empty() || !docs[0].has_pessoa()) return;
  const auto& c = docs[0].pessoa();
  auto* p = nota.mutable_pessoa();
  p->set_id(c.id());
  p->set_cpfcnpj(c.cpfcnpj());
  p->set_avulso(c.avulso());
  p->set_telefone(c.telefone());
  p->set_email(c.email());
  const bool completo = !c.nome().empty() && !c.endcep().empty() && !c.endbairro().empty() &&
                        !c.endcidade().empty() && !c.endcidadecodigo().empty() &&
                        !c.endendereco().empty() && !c.enduf().empty() && !c.endnumero().empty();
  // A note other than an NF-e may go out with just the identification and contact set above, so a
  // partial address is left off entirely. An NF-e takes the fields as they are, even incomplete.
  if (!nfe && !completo) return;
  p->set_nome(c.nome());
  p->set_revenda(c.revenda());
  p->set_ie(c.ie());
  p->set_isentoie(str::UpperNoSpaceNoAccent(c.ie()) == "ISENTO");
  p->set_endcep(c.endcep());
  p->set_endbairro(c.endbairro());
  p->set_endcidade(c.endcidade());
  p->set_endcidadecod(c.endcidadecodigo());
  p->set_endendereco(c.endendereco());
  p->set_enduf(c.enduf());
  p->set_endnumero(c.endnumero());
}

absl::Status CompraDaNota(::nfe::NfeEmissao& nota, const std::vector<::pedido::Pedido>& docs) {
  if (docs.empty()) return absl::OkStatus();
  // A purchase with all three fields blank is treated like no purchase, so the comparison below
  // does not tell those two documents apart.
  auto reduz = [](const ::pedido::Pedido& d) {
    return d.has_customer_purchase() && !Vazia(d.customer_purchase())
               ? d.customer_purchase()
               : ::pedido::CustomerPurchase();
  };
  const ::pedido::CustomerPurchase primeira = reduz(docs[0]);
  for (size_t i = 1; i < docs.size(); ++i) {
    const auto c = reduz(docs[i]);
    // The note holds one purchase, so all documents must agree on the three numbers. A document
    // with an order number beside one without any purchase is refused too.
    if (c.commitment_number() != primeira.commitment_number() ||
        c.order_number() != primeira.order_number() ||
        c.contract_number() != primeira.contract_number()) {
      return absl::FailedPreconditionError(kComprasDiferentes);
    }
  }
  if (Vazia(primeira)) return absl::OkStatus();
  auto* compra = nota.mutable_compra();
  compra->set_nota_empenho(primeira.commitment_number());
  compra->set_pedido(primeira.order_number());
  compra->set_contrato(primeira.contract_number());
  return absl::OkStatus();
}

// Freight and vehicle data are written before the carrier is checked, so an error can leave the
// note partly filled. The carrier argument matters only if the delivery names one; then a null
// pointer or a person without an id is an error, and a failed lookup returns its own status.
absl::Status TransporteDaNota(::nfe::NfeEmissao& nota, const ::pedido::Pedido& doc,
                              const absl::StatusOr<::person::Person>* transportador) {
  const auto& e = doc.delivery();
  if (!e.freight_mode().empty()) nota.set_transp_mod_frete(e.freight_mode());
  nota.set_transp_veic_placa(e.vehicle_plate());
  nota.set_transp_veic_uf(e.vehicle_uf());
  nota.set_transp_veic_rntc(e.vehicle_rntc());
  if (e.carrier_person_id().empty()) return absl::OkStatus();
  if (transportador == nullptr) return absl::FailedPreconditionError(kTransportadorSumiu);
  if (!transportador->ok()) return transportador->status();
  const ::person::Person& p = **transportador;
  if (p.id().empty()) return absl::FailedPreconditionError(kTransportadorSumiu);
  nota.set_transp_id(p.id());
  nota.set_transp_nome(p.name());
  nota.set_transp_cpf_cnpj(p.cpf_cnpj());
  if (p.address_size() > 0) {
    nota.set_transp_endereco(p.address(0).address());
    nota.set_transp_municipio(p.address(0).city());
    nota.set_transp_uf(p.address(0).state());
  }
  // Must follow the address block: the state registration is resolved for the state just written
  // there.
  nota.set_transp_ie(person::ResolveIE(&p, nota.transp_uf()));
  return absl::OkStatus();
}

// The share of the document's amounts that falls to the goods on this note. With products of 800,
// of which 200 are remitted or service lines, and a subtotal of 1000, it is 600 / 1000 = 0.6. It
// is 1 when no goods remain, when the subtotal is not positive, or when the goods reach the
// subtotal.
double FatorProduto(const ::pedido::Pedido& doc) {
  double g = doc.valortotalproduto();
  for (const auto& p : doc.produtos()) {
    if (LinhaRemetida(p) || LinhaNfse(p)) g -= p.valortotal();
  }
  if (g <= 0 || doc.valorsubtotal() <= 0 || g >= doc.valorsubtotal()) return 1;
  return g / doc.valorsubtotal();
}

std::string CodigoDoTipoPagamento(std::string_view tipoPagamento) {
  return std::string(nfe::CodigoPagamentoPorNome(tipoPagamento));
}

void ItensPagamentosEDuplicatas(EmissaoMontada& m, const std::vector<::pedido::Pedido>& docs,
                                const ::config::Config& cfg, bool nfe, absl::Time agora) {
  auto& nota = m.nota;
  const bool omiteEncerrante = cfg.vendas().omite_encerrante_nfe();
  const int composicao = cfg.vendas().integracoes().nfe().tipo_emissao_composicao();
  for (const auto& doc : docs) {
    const double f = FatorProduto(doc);
    // The document's discount covers everything sold, so only the goods' share enters: 50 at a
    // factor of 0.6 adds 30. A line's own discount belongs to that line and is added in full
    // further down.
    nota.set_desconto_valor(R2(nota.desconto_valor() + f * doc.descontovalor()));
    int posicao = 0;
    for (const auto& linha : doc.produtos()) {
      // Counted before the skip, so the item number on the note is the line's position in the
      // document even when earlier lines were left out. Goods from one composition share the
      // position of the sold line.
      ++posicao;
      if (LinhaRemetida(linha) || LinhaNfse(linha)) continue;
      nota.set_desconto_valor(R2(nota.desconto_valor() + linha.descontovalor()));
      auto completa = [&](::nfe::NfeEmissaoItem& it) {
        if (doc.numero() > 0) {
          it.set_pedido_compra(std::to_string(doc.numero()));
          it.set_pedido_compra_item(posicao);
        }
        // Either the configuration or the document itself can suppress the pump readings.
        if (omiteEncerrante || doc.posto_sem_encerrante_nota()) {
          it.mutable_posto()->set_encerranteinicial(0);
          it.mutable_posto()->set_encerrantefinal(0);
        }
      };
      if (linha.composicao().empty() || composicao == ::config::SOMENTE_PRODUTO_COMPOSTO) {
        // A composite product sold as itself goes out as itself.
        auto it = ItemDaLinha(linha);
        completa(it);
        *nota.add_produtos() = std::move(it);
        continue;
      }
      // The composition instead of the composite product: its goods, each in
      // the quantity the sold line takes.
      for (const auto& comp : linha.composicao()) {
        if (comp.tipo() == "servico") continue;
        auto it = ItemDaLinha(comp);
        // A component is stated per unit of the composite: 2 of it in a kit sold 3 times gives 6.
        it.set_quantidade(number::RoundFloat(comp.quantidade() * linha.quantidade(), 5));
        completa(it);
        *nota.add_produtos() = std::move(it);
      }
    }

    // s sums the payments as paid and d their scaled, rounded values; fonteDup and h do the same
    // for the amounts that became duplicatas. The gap within each pair is the rounding settled
    // after the loop.
    double s = 0, d = 0, h = 0, fonteDup = 0;
    // These mark where this document's entries begin, so the rounding fix never touches an entry
    // of an earlier document.
    int primeiroPag = nota.pagamentos_size();
    int primeiraDup = nota.duplicatas_size();
    for (const auto& pg : doc.pagamentos()) {
      if (!Contado(pg)) continue;
      s = R2(s + pg.valorpago());
      auto* np = nota.add_pagamentos();
      np->set_formapagamentoid(pg.formapagamentoid());
      np->set_formapagamentonome(pg.formapagamentonome());
      np->set_formapagamentocodigo(CodigoDoTipoPagamento(pg.tipopagamento()));
      np->set_valor(R2(pg.valorpago() * f));
      // The change is what was paid beyond the net value: 100 paid, 90 net and a factor of 0.6
      // give a value of 60 and a change of 6.
      np->set_valortroco(R2((pg.valorpago() - pg.valorliquido()) * f));
      np->set_cartaocodigoautorizacao(pg.cartaocodigoautorizacao());
      np->set_comprovantetef(pg.cartaocomprovante());
      d = R2(d + np->valor());
      // Duplicatas exist only on an NF-e, and only for payments collected later.
      if (!nfe || (pg.tipopagamento() != "BOLETO" && pg.tipopagamento() != "CREDIARIO")) continue;
      if (pg.parcelas_size() > 0) {
        for (const auto& parc : pg.parcelas()) {
          if (!parc.has_vencimento()) continue;
          const absl::Time venc = absl::FromUnixSeconds(parc.vencimento().seconds()) +
                                  absl::Nanoseconds(parc.vencimento().nanos());
          // Overdue instalments are skipped before either sum is updated, so the later adjustment
          // does not push their value onto the last duplicata.
          if (venc < agora) continue;
          auto* dup = nota.add_duplicatas();
          dup->set_numero(doc.numero() > 0 ? absl::StrCat(doc.numero(), "-", parc.parcela())
                                           : parc.parcela());
          dup->set_valor(R2(parc.valor() * f));
          *dup->mutable_vencimento() = parc.vencimento();
          // Keyed by the duplicata's position in the note. The unscaled value is kept beside it
          // because a correction is applied to the instalment, not to its scaled copy.
          m.parcelaDaDuplicata[nota.duplicatas_size() - 1] = parc.id();
          m.valorDaParcela[parc.id()] = parc.valor();
          h = R2(h + dup->valor());
          fonteDup = R2(fonteDup + parc.valor());
        }
      } else {
        // Without instalments the whole payment becomes one duplicata due 24 hours from now. It is
        // not entered in the maps, so no correction is ever computed for it.
        auto* dup = nota.add_duplicatas();
        dup->set_numero(std::to_string(doc.numero()));
        dup->set_valor(R2(pg.valorpago() * f));
        *dup->mutable_vencimento() = google::protobuf::util::TimeUtil::SecondsToTimestamp(
            absl::ToUnixSeconds(agora + absl::Hours(24)));
        h = R2(h + dup->valor());
        fonteDup = R2(fonteDup + pg.valorpago());
      }
    }
    if (f == 1) continue;
    // Rounding each payment alone can miss the scaled total, so the last one absorbs the
    // difference. Three payments of 1.11 at 0.3 give 0.33 each, 0.99 together, while the total
    // 3.33 gives 1.00; the last becomes 0.34.
    const double T = R2(f * s);
    if (nota.pagamentos_size() > primeiroPag) {
      auto* ult = nota.mutable_pagamentos(nota.pagamentos_size() - 1);
      ult->set_valor(R2(T + ult->valor() - d));
    }
    // Duplicatas are brought to the factored total of what made them, so a
    // cash payment beside a crediário one never lands on a duplicata.
    if (nota.duplicatas_size() > primeiraDup) {
      auto* ult = nota.mutable_duplicatas(nota.duplicatas_size() - 1);
      ult->set_valor(R2(R2(f * fonteDup) + ult->valor() - h));
    }
  }
}

absl::StatusOr<EmissaoMontada> MontaEmissao(
    const std::vector<::pedido::Pedido>& docs, const ::config::Config& cfg, std::string_view tipo,
    bool terminalNumbering, absl::Time agora,
    const std::function<absl::Status(::nfe::NfeEmissao&)>& transporte) {
  const bool nfe = tipo == "nfe";
  EmissaoMontada m;
  auto& nota = m.nota;
  nota.set_finalidade_emissao("nor");
  if (auto n = NaturezaDoGrupo(docs); !n.empty()) nota.set_natureza_operacao(n);
  std::string obs = ObservacoesDosPedidos(docs, terminalNumbering);
  if (nfe) {
    // Purchase and transport data go only on an NF-e, and either can refuse the request before any
    // item is built.
    if (auto st = CompraDaNota(nota, docs); !st.ok()) return st;
    if (transporte) {
      if (auto st = transporte(nota); !st.ok()) return st;
    }
  }
  DestinatarioDaNota(nota, docs, nfe);
  absl::StrAppend(&obs, TextoDosVendedores(docs));
  const std::string& info = cfg.vendas().impressao_info_adicional();
  if (!info.empty()) {
    absl::StrAppend(&obs, " ", info, ". ");
    // The extra information brings the whole text into normalised form, sellers included; without
    // it the text keeps the case it was built in.
    obs = str::UpperNoSpaceNoAccent(obs);
  }
  nota.set_obs(obs);
  ItensPagamentosEDuplicatas(m, docs, cfg, nfe, agora);
  // A request with nothing but service or remitted lines ends here, since no goods were added.
  if (nota.produtos_size() == 0) return absl::FailedPreconditionError(kSemMercadoria);
  return m;
}

absl::StatusOr<EmissaoMontada> MontaEmissao(const std::vector<::pedido::Pedido>& docs,
                                            const ::config::Config& cfg, std::string_view tipo,
                                            bool terminalNumbering, absl::Time agora) {
  return MontaEmissao(docs, cfg, tipo, terminalNumbering, agora, nullptr);
}

// Gives the new value of each instalment whose duplicata came back from the note with a different
// amount; unchanged or unmatched ones are absent from the result.
std::map<std::string, double> CorrecoesDasParcelas(
    const EmissaoMontada& m,
    const google::protobuf::RepeatedPtrField<::nfe::DuplicataModel>& dups) {
  std::map<std::string, double> daNota;
  // Both sides go through OnlyNumbers before they are compared, so the key has to be built the
  // same way here and in the lookup below.
  for (const auto& d : dups) daNota[str::OnlyNumbers(d.numero())] = d.valor();
  std::map<std::string, double> out;
  for (const auto& [indice, parcela] : m.parcelaDaDuplicata) {
    if (indice < 0 || indice >= m.nota.duplicatas_size()) continue;
    const auto& pedida = m.nota.duplicatas(indice);
    auto it = daNota.find(str::OnlyNumbers(pedida.numero()));
    if (it == daNota.end()) continue;
    const double dif = R2(it->second - pedida.valor());
    if (dif == 0) continue;
    auto v = m.valorDaParcela.find(parcela);
    // The difference is added to the instalment's original value, not to the scaled one: an
    // instalment of 100 requested as 60 and returned as 60.01 becomes 100.01.
    out[parcela] = R2(dif + (v == m.valorDaParcela.end() ? 0 : v->second));
  }
  return out;
}

}  // namespace dv::pedido
