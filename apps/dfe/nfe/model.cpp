/*
 * Turns a stored note and the company's configuration into the layout model of an NF-e or NFC-e.
 * GetNfeLote runs the steps, and their order matters: the header reads the state and city of
 * emitter and recipient, the items read the header's environment and emission date, and billing
 * reads the totals. The model is the shared state, and several steps add to what it holds, so each
 * must run once per model. The note changes too: weights may create a volume, duplicatas are
 * sorted and tax groups are created.
 */
#include "apps/dfe/nfe/model.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "date/date.h"
#include "number/number.h"
#include "str/ids.h"
#include "validation/checks.h"

namespace dv::nfe {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;

using number::R2;
// Used for quantities under single-phase tax; money and rates go through R2.
double R4(double v) { return number::RoundFloat(v, 4); }
std::string N(std::string_view s) { return model::NormalizaCaracteresEspeciais(s); }

// Timestamps are instants in UTC, while the layout wants local dates: 01:00 UTC on 1 April is
// 22:00 on 31 March here, and that decides the month written into the access key.
constexpr const char* kZona = "America/Sao_Paulo";

absl::StatusOr<types::Time> EmSaoPaulo(const Nfe& n, const google::protobuf::Timestamp& ts,
                                       bool presente) {
  (void)n;
  // Presence is passed apart from the value because a protobuf getter returns a default timestamp
  // for an unset field, which would read as 1970.
  return date::TimestampToTime(presente ? &ts : nullptr, kZona);
}

// A date of the layout from a stored timestamp; a missing one is the epoch.
model::Data DataDe(const google::protobuf::Timestamp* ts) {
  model::Data d;
  d.t = types::Time(absl::UnixEpoch());
  if (ts != nullptr) {
    // A timestamp that does not convert keeps the epoch as well, and the caller gets no error.
    if (auto t = date::TimestampToTime(ts, kZona); t.ok()) d.t = *t;
  }
  return d;
}

}  // namespace

// ---------------------------------------------------------------- emitter and recipient

absl::Status SetEmitente(const ::config::Config& cfg, model::NFe& m) {
  // An empty id is how a configuration that was never loaded is recognised; it is tested before
  // the model is touched.
  if (cfg.id().empty()) return absl::FailedPreconditionError("Config não carregada.");
  model::Emit& e = m.InfNFe.Emit;
  e.CNPJ = cfg.cpf_cnpj();
  e.XNome = N(cfg.nome());
  e.XFant = N(cfg.nome2());
  e.IE = cfg.ie();
  const std::string& regime = cfg.dfe().regime_tributario();
  // "NORMAL" and "REAL" give 3 and "INDIVIDUAL" gives 4. Every other text, "SIMPLES" and an empty
  // regime included, gives 1.
  e.CRT = (regime == "NORMAL" || regime == "REAL") ? "3" : regime == "INDIVIDUAL" ? "4" : "1";
  auto& end = e.EnderEmit;
  end.XLgr = N(cfg.end_endereco());
  end.Nro = cfg.end_numero();
  end.XBairro = cfg.end_bairro();
  end.CMun = cfg.end_cidade_codigo();
  end.XMun = cfg.end_cidade();
  end.UF = cfg.end_uf();
  end.CEP = cfg.end_cep();
  end.CPais = "1058";
  end.XPais = "BRASIL";
  end.Fone = cfg.telefone();
  return absl::OkStatus();
}

void SetDestinatario(model::NFe& m, Nfe& nota) {
  const ::nfe::Pessoa& p = *nota.mutable_pessoa();
  model::Dest& d = m.InfNFe.Dest;
  // In homologation a fixed text replaces the recipient's name, but only when there is a name: an
  // unidentified consumer stays without one.
  if (nota.tipo_ambiente() == "h") {
    d.XNome = p.nome().empty() ? "" : "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  } else {
    d.XNome = N(p.nome());
  }
  // One field or the other is filled, never both: a valid CNPJ goes to CNPJ and any other text to
  // CPF. Without a document both stay empty.
  if (!p.cpfcnpj().empty()) {
    (validation::IsCnpjValid(p.cpfcnpj()) ? d.CNPJ : d.CPF) = p.cpfcnpj();
  }
  // Indicator and IE come out of one decision on document, IE, state and exemption. Copying the
  // person's IE directly could contradict the indicator beside it.
  model::IndicadorIE ind =
      model::IndIEDestFromDocumento(p.cpfcnpj(), p.ie(), p.enduf(), p.isentoie());
  d.IndIEDest = ind.indicador;
  d.IE = ind.ie;
  d.Email = p.email();
  auto& end = d.EnderDest;
  end.XLgr = N(p.endendereco());
  end.Nro = p.endnumero();
  end.XBairro = N(p.endbairro());
  end.CMun = p.endcidadecod();
  end.XMun = p.endcidade();
  end.UF = p.enduf();
  end.CEP = p.endcep();
  end.CPais = "1058";
  end.XPais = "BRASIL";
  end.Fone = p.telefone();
}

model::EntregaRetirada LocalNoXml(const ::nfe::Local* l) {
  model::EntregaRetirada r;
  // The street address decides whether there is a place at all: without it the group comes back
  // empty, even if a name or document is filled.
  if (l == nullptr || l->endereco().empty()) return r;
  (validation::IsCnpjValid(l->cpf_cnpj()) ? r.CNPJ : r.CPF) = l->cpf_cnpj();
  r.XNome = N(l->nome());
  r.XLgr = N(l->endereco());
  r.Nro = l->numero();
  r.XCpl = N(l->complemento());
  r.XBairro = N(l->bairro());
  r.CMun = l->cidade_cod();
  r.XMun = l->cidade();
  r.UF = l->uf();
  r.CEP = l->cep();
  r.Fone = l->telefone();
  r.Email = l->email();
  r.IE = l->ie();
  return r;
}

// ---------------------------------------------------------------- header

namespace {
// Chooses the emission type of an NF-e in contingency from the emitter's state: PR gives "7" and
// SP gives "6", the two virtual contingency services. The match is exact and in upper case; a code
// in neither list gives "2".
std::string TpEmisContingenciaNfe(std::string_view uf) {
  static const char* const k7[] = {"AM", "BA", "CE", "GO", "MA", "MS",
                                   "MT", "PA", "PE", "PI", "PR"};
  static const char* const k6[] = {"AC", "AL", "AP", "DF", "ES", "MG", "PB", "RJ",
                                   "RN", "RO", "RR", "RS", "SC", "SE", "SP"};
  if (uf.size() != 2) return "2";
  for (const char* u : k7) {
    if (uf == u) return "7";
  }
  for (const char* u : k6) {
    if (uf == u) return "6";
  }
  return "2";
}
}  // namespace

absl::Status SetDadosDaNota(const ::config::Config& cfg, model::NFe& m, const Nfe& n) {
  if (cfg.id().empty()) return absl::FailedPreconditionError("Config não carregada.");
  model::Ide& ide = m.InfNFe.Ide;
  ide.CUF = dfeutil::GetcUF(cfg.end_uf());
  // All header dates are converted to the same zone, and a conversion failure stops the note here,
  // before a key is made from a wrong date.
  auto emi = EmSaoPaulo(n, n.data_hora_emissao(), n.has_data_hora_emissao());
  if (!emi.ok()) return emi.status();
  ide.DhEmi = *emi;
  auto sai = EmSaoPaulo(n, n.data_hora_saida(), n.has_data_hora_saida());
  if (!sai.ok()) return sai.status();
  ide.DhSaiEnt = *sai;
  ide.NNF = n.numero();
  ide.Serie = n.serie();
  ide.NatOp = n.natureza_operacao();
  ide.VerProc = "Orvantel DF-e";
  const bool nfce = n.tipo() == "nfce";
  ide.Mod = nfce ? "65" : "55";
  ide.TpImp = nfce ? "4" : "1";
  // Interstate ("2") needs an NF-e, a recipient with a state and an interstate operation; an NFC-e
  // therefore stays at "1". Both states are read from the model, so emitter and recipient must
  // already be set. SetTransporte later depends on this value.
  ide.IdDest = (n.tipo() == "nfe" && !m.InfNFe.Dest.EnderDest.UF.empty() &&
                OperacaoInterestadual(n, m.InfNFe.Emit.EnderEmit.UF))
                   ? "2"
                   : "1";
  // A recipient who buys for resale is not the final consumer.
  ide.IndFinal = n.pessoa().revenda() ? "0" : "1";
  const bool contingenciaValida = date::IsValidTimestamp(
      n.has_contingencia_data_hora() ? &n.contingencia_data_hora() : nullptr);
  ide.TpEmis = "1";
  // The emission type leaves "1" only with both a reason and a valid contingency time. An NFC-e
  // then takes "9", offline emission, and an NF-e the service of its state. The type is part of
  // the access key, so it has to be settled before the key is made.
  if (!n.contingencia_motivo().empty() && contingenciaValida) {
    if (nfce) {
      ide.TpEmis = "9";
    } else if (n.tipo() == "nfe") {
      ide.TpEmis = TpEmisContingenciaNfe(cfg.end_uf());
    }
  }
  ide.ProcEmi = "0";
  ide.CMunFG = m.InfNFe.Emit.EnderEmit.CMun;
  ide.TpNF = n.tipo_operacao() == "e" ? "0" : "1";
  // Only an exact "h" gives homologation; any other value gives production.
  ide.TpAmb = n.tipo_ambiente() == "h" ? "2" : "1";
  const std::string& fin = n.finalidade_emissao();
  // "nor", an empty purpose and an unknown one all end as "1", a normal note.
  ide.FinNFe = fin == "dev"    ? "4"
               : fin == "comp" ? "2"
               : fin == "ajus" ? "3"
               : fin == "cred" ? "5"
               : fin == "deb"  ? "6"
                               : "1";
  if (fin == "cred") ide.TpNFCredito = n.tipo_nota_credito();
  if (fin == "deb") ide.TpNFDebito = n.tipo_nota_debito();
  ide.GPagAntecipado.RefNFe.assign(n.pag_antecipado_refs().begin(), n.pag_antecipado_refs().end());
  if (contingenciaValida) {
    auto cont = date::TimestampToTime(&n.contingencia_data_hora(), kZona);
    if (!cont.ok()) return cont.status();
    ide.DhCont = *cont;
    ide.XJust = n.contingencia_motivo();
  }
  ide.ChNFe = n.chave();
  // The key is made from header values set above, so this block has to follow them: 2 digits of
  // state, year and month, CNPJ, model, series, number, emission type, an 8-digit code and a check
  // digit, 44 in all. A key the note already has goes in too, and the lote test expects it to come
  // out unchanged.
  dfeutil::ChaveAcesso chave;
  chave.CUF = static_cast<int>(ide.CUF);
  chave.DhEmi = ide.DhEmi;
  chave.CNPJ = m.InfNFe.Emit.CNPJ;
  chave.Mod = ide.Mod.valor;
  chave.Serie = static_cast<int>(ide.Serie);
  chave.NNF = ide.NNF;
  chave.TpEmis = ide.TpEmis.valor;
  chave.CNF = ide.CNF;
  chave.ChNFe = ide.ChNFe;
  dfeutil::NFeGeraChaveAcesso(chave);
  // Key, code and check digit are copied back together, because the header repeats the last two
  // and they must agree with the key.
  ide.ChNFe = chave.ChNFe;
  ide.CNF = chave.CNF;
  ide.CDV = chave.CDV;

  m.InfNFe.InfAdic.InfCpl = N(n.obs());
  if (n.has_compra()) {
    m.InfNFe.Compra.XNEmp = N(n.compra().nota_empenho());
    m.InfNFe.Compra.XPed = N(n.compra().pedido());
    m.InfNFe.Compra.XCont = N(n.compra().contrato());
  }
  // The list of documents allowed to fetch the XML is written only for model 55.
  if (ide.Mod == "55") {
    for (const std::string& doc : cfg.dfe().autorizados_xml()) {
      // The recipient is left out of the list, being already named in the note.
      if (doc == n.pessoa().cpfcnpj()) continue;
      // The length alone decides: 11 characters make a CPF, any other length a CNPJ.
      model::AutXML a;
      (doc.size() == 11 ? a.CPF : a.CNPJ) = doc;
      m.InfNFe.AutXML.push_back(std::move(a));
    }
  }
  return absl::OkStatus();
}

// ---------------------------------------------------------------- totals

void SetTotais(model::NFe& m, const Nfe& n) {
  // These are the sums the note already holds, copied and not recomputed. Product value and
  // discount are absent because AddProdutos adds them up from the items.
  model::Total& t = m.InfNFe.Total;
  auto& i = t.ICMSTot;
  i.VBC = n.valor_icms_bc();
  i.VICMS = n.valor_icms();
  i.VICMSDeson = n.valor_icms_desoneracao();
  i.VBCST = n.valor_icms_st_bc();
  i.VST = n.valor_icms_st();
  i.VFrete = n.total_frete();
  i.VSeg = n.total_seguro();
  i.VII = 0;
  i.VIPI = n.valor_ipi();
  i.VPIS = n.valor_pis();
  i.VCOFINS = n.valor_cofins();
  i.VOutro = n.total_outras_despesas();
  i.VNF = n.total();
  i.VTotTrib = n.total_tributos();
  // Without stored totals, the IBS figures that AddProdutos summed from the items remain.
  if (!n.has_totais()) return;
  const auto& tot = n.totais();
  if (tot.has_is()) t.ISTot.VIS = tot.is().valor();
  if (tot.has_ibs_cbs_total()) {
    const auto& ic = tot.ibs_cbs_total();
    auto& g = t.IBSCBSTot;
    g.VBCIBSCBS = ic.valor_base();
    if (ic.has_estorno_credito()) {
      g.GEstornoCred.VIBSEstCred = ic.estorno_credito().valor_ibs();
      g.GEstornoCred.VCBSEstCred = ic.estorno_credito().valor_cbs();
    }
    // The stored IBS values replace the sums made from the items. That works only because this
    // runs after AddProdutos; the other way round, the items would be added on top of them.
    if (ic.has_ibs()) {
      g.GIBS.GIBSUF.VIBSUF = ic.ibs().valor_uf();
      g.GIBS.GIBSMun.VIBSMun = ic.ibs().valor_municipio();
      g.GIBS.VIBS = ic.ibs().valor();
    }
    if (ic.has_cbs()) g.GCBS.VCBS = ic.cbs().valor();
  }
}

// ---------------------------------------------------------------- volumes, transport

void GeraVolumePeloPesoDaNota(Nfe& n, absl::Time agora) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(agora));
  // The part of the second left over, in nanoseconds: 10.25 s gives 10 seconds and 250000000
  // nanos. ToUnixSeconds rounds down, so the rest is never negative, as the protobuf type
  // requires.
  ts.set_nanos(static_cast<int32_t>((agora - absl::FromUnixSeconds(absl::ToUnixSeconds(agora))) /
                                    absl::Nanoseconds(1)));
  // A volume made by an earlier call is found by its flag and gets the current weights, so
  // repeated calls do not pile up volumes. The search ends at the first one.
  for (auto& v : *n.mutable_volumes()) {
    if (v.geradopelopesodanota()) {
      v.set_pesoliquido(n.transp_peso_liquido());
      v.set_pesobruto(n.transp_peso_bruto());
      *v.mutable_updatedat() = ts;
      return;
    }
  }
  // Volumes entered by the user are left as they are; nothing is generated beside them.
  if (n.volumes_size() > 0) return;
  // One positive weight is enough to create the volume; with both at zero or below there is
  // nothing to declare.
  if (n.transp_peso_liquido() <= 0 && n.transp_peso_bruto() <= 0) return;
  auto* v = n.add_volumes();
  v->set_id(str::Uuid());
  *v->mutable_createdat() = ts;
  *v->mutable_updatedat() = ts;
  v->set_pesoliquido(n.transp_peso_liquido());
  v->set_pesobruto(n.transp_peso_bruto());
  v->set_quantidade(0);
  // Without this flag the next call would take the volume for one entered by the user and never
  // update its weights.
  v->set_geradopelopesodanota(true);
}

void SetTransporte(model::NFe& m, const Nfe& n) {
  model::Transp& t = m.InfNFe.Transp;
  const std::string& mf = n.transp_mod_frete();
  // Who pays the freight: "emi" gives 0, "des" 1, "ter" 2, and anything else 9, no freight.
  t.ModFrete = mf == "emi" ? "0" : mf == "des" ? "1" : mf == "ter" ? "2" : "9";
  // Without freight the carrier and vehicle are skipped, but the volumes below are still written.
  if (!(t.ModFrete == "9")) {
    (validation::IsCnpjValid(n.transp_cpf_cnpj()) ? t.Transporta.CNPJ : t.Transporta.CPF) =
        n.transp_cpf_cnpj();
    t.Transporta.XNome = N(n.transp_nome());
    t.Transporta.IE = n.transp_ie();
    t.Transporta.XEnder = N(n.transp_endereco());
    t.Transporta.XMun = n.transp_municipio();
    t.Transporta.UF = n.transp_uf();
    // The vehicle goes only into a note that is not an NFC-e and stays inside the state. This
    // reads IdDest, so the header must be set first.
    if (n.tipo() != "nfce" && !(m.InfNFe.Ide.IdDest == "2")) {
      t.VeicTransp.Placa = n.transp_veic_placa();
      t.VeicTransp.UF = n.transp_veic_uf();
      t.VeicTransp.RNTC = n.transp_veic_rntc();
    }
  }
  for (const auto& v : n.volumes()) {
    model::Vol vol;
    vol.QVol = v.quantidade();
    vol.Esp = v.especie();
    vol.Marca = v.marca();
    vol.NVol = v.numeracaovolumes();
    vol.PesoL = R2(v.pesoliquido());
    vol.PesoB = R2(v.pesobruto());
    t.Vol.push_back(std::move(vol));
  }
}

// ---------------------------------------------------------------- payment, billing, references

void AddFormaPagamento(model::NFe& m, const Nfe& n) {
  model::Pag& pag = m.InfNFe.Pag;
  const std::string& fin = n.finalidade_emissao();
  // Adjustment, return, credit and debit notes move no money, and a note may have no payments at
  // all. All of these get the single entry "90", no payment, and recorded payments are ignored.
  if (fin == "ajus" || fin == "dev" || fin == "cred" || fin == "deb" || n.pagamentos_size() == 0) {
    model::DetPag d;
    d.TPag = "90";
    pag.DetPag.push_back(std::move(d));
    return;
  }
  for (const auto& p : n.pagamentos()) {
    model::DetPag d;
    // A payment without a code becomes "99", others, and its description is then looked up from
    // the code actually written.
    d.TPag = p.formapagamentocodigo().empty() ? std::string("99") : p.formapagamentocodigo();
    d.VPag = p.valor();
    d.XPag = model::Desc(d.TPag);
    // Credit card, debit card and Pix are the means that carry the card group.
    if (d.TPag == "03" || d.TPag == "04" || d.TPag == "17") {
      // The acquirer's CNPJ tells an integrated terminal ("1") from a standalone one ("2").
      d.Card.TpIntegra = p.cartaocnpjadministradora().empty() ? "2" : "1";
      d.Card.CNPJ = p.cartaocnpjadministradora();
      d.Card.TBand = p.cartaobandeira();
      d.Card.CAut = p.cartaocodigoautorizacao();
    }
    // Change is summed over all payments and rounded at each step, so 0.1 + 0.2 stays 0.3 and does
    // not gather binary residue.
    pag.VTroco = R2(pag.VTroco + p.valortroco());
    pag.DetPag.push_back(std::move(d));
  }
}

void AddDuplicatas(model::NFe& m, Nfe& n) {
  if (n.tipo() != "nfe" || n.finalidade_emissao() == "cred" || n.finalidade_emissao() == "deb")
    return;
  model::Fat& fat = m.InfNFe.Cobr.Fat;
  // An invoice number already in the model is kept; otherwise the note's own number serves.
  if (fat.NFat.empty()) fat.NFat = std::to_string(m.InfNFe.Ide.NNF);
  // Needs the discount from AddProdutos and the total from SetTotais. With a discount of 10 and a
  // note total of 90, the original value is 100 and the net 90.
  fat.VDesc = m.InfNFe.Total.ICMSTot.VDesc;
  fat.VOrig = R2(fat.VDesc + m.InfNFe.Total.ICMSTot.VNF);
  fat.VLiq = R2(fat.VOrig - fat.VDesc);
  auto* dups = n.mutable_duplicatas();
  auto segundos = [](const ::nfe::DuplicataModel& d) {
    return std::pair(d.vencimento().seconds(), d.vencimento().nanos());
  };
  // Sorts the note's own list, since the numbers given below follow the due date. The sort is
  // stable, so equal dates keep their order; an unset date counts as zero and goes before later
  // ones.
  std::stable_sort(dups->begin(), dups->end(),
                   [&](const auto& a, const auto& b) { return segundos(a) < segundos(b); });
  if (dups->empty()) return;
  // With instalments, the net value is their sum and no longer the note's total: two of 45.50 and
  // a discount of 10 give a net of 91 and an original value of 101.
  fat.VLiq = 0;
  int i = 0;
  for (const auto& d : *dups) {
    model::Dup dup;
    // Numbered from 1 with at least three digits: 001, 002.
    dup.NDup = absl::StrFormat("%03d", ++i);
    dup.DVenc = DataDe(d.has_vencimento() ? &d.vencimento() : nullptr);
    dup.VDup = d.valor();
    fat.VLiq = R2(fat.VLiq + dup.VDup);
    m.InfNFe.Cobr.Dup.push_back(std::move(dup));
  }
  fat.VOrig = R2(fat.VDesc + fat.VLiq);
}

void AddReferencias(model::NFe& m, const Nfe& n) {
  // Debit notes, and credit notes of type "06", name their references item by item in AddProdutos.
  // The two conditions here must stay the same as "referencia" there, or a reference would appear
  // twice or not at all.
  if (n.finalidade_emissao() == "deb") return;
  if (n.finalidade_emissao() == "cred" && n.tipo_nota_credito() == "06") return;
  for (const auto& r : n.referencias()) {
    if (!dfeutil::GetChaveInfo(r.chave()).ok()) return;
    model::NFRef ref;
    ref.RefNFe = r.chave();
    m.InfNFe.Ide.NFRef.push_back(std::move(ref));
  }
}

// ---------------------------------------------------------------- items

void SetIcms(model::Det& det, const ItemModel& item, const Nfe& nota) {
  // Fills at most one group, chosen by the item's code: two digits for a CST, three for a CSOSN. A
  // code outside the chain leaves every group empty. The helpers below are generic lambdas because
  // each group is a type of its own that shares only field names with the others.
  const auto& ic = item.impostos().icms();
  const std::string& cst = ic.cst();
  auto& g = det.Imposto.ICMS;
  const std::string orig = ic.origem();
  auto st = [&](auto& grupo) {
    // "4" says that the substitution base comes from an added-value margin, the MVA on the next
    // line.
    grupo.ModBCST = "4";
    grupo.PMVAST = R2(ic.mva());
    grupo.PRedBCST = R2(ic.streducaobase());
    grupo.VBCST = R2(ic.stbasevalor());
    grupo.PICMSST = R2(ic.staliquota());
    grupo.VICMSST = R2(ic.stvalor());
  };
  auto proprio = [&](auto& grupo) {
    // "3" says that the base is the value of the operation.
    grupo.ModBC = "3";
    grupo.VBC = R2(ic.base_valor());
    grupo.PICMS = R2(ic.aliquota());
    grupo.VICMS = R2(ic.valor());
  };
  auto credito = [&](auto& grupo) {
    grupo.PCredSN = R2(ic.credito_percentual());
    grupo.VCredICMSSN = R2(ic.creditovalor());
  };
  auto cabecalho = [&](auto& grupo) {
    grupo.Orig = orig;
    grupo.CST = cst;
  };
  auto cabecalhoSn = [&](auto& grupo) {
    grupo.Orig = orig;
    grupo.CSOSN = cst;
  };
  // Single-phase fuel ICMS: the taxed quantity and the item's ad rem values.
  auto monofasico = [&](auto& grupo) {
    cabecalho(grupo);
    // Quantity keeps four decimals, as the rate is an amount per unit and not a percentage;
    // cutting 10.1234 to 10.12 would no longer match the tax.
    grupo.QBCMono = R4(item.quantidade());
    grupo.AdRemICMS = R2(ic.aliquota_monofasica());
    grupo.VICMSMono = R2(ic.valor_monofasico());
  };
  if (cst == "00") {
    cabecalho(g.ICMS00);
    proprio(g.ICMS00);
  } else if (cst == "02") {
    monofasico(g.ICMS02);
  } else if (cst == "10") {
    cabecalho(g.ICMS10);
    proprio(g.ICMS10);
    st(g.ICMS10);
  } else if (cst == "15") {
    monofasico(g.ICMS15);
  } else if (cst == "20") {
    cabecalho(g.ICMS20);
    proprio(g.ICMS20);
    g.ICMS20.PRedBC = R2(ic.reducaobase());
    g.ICMS20.VICMSDeson = R2(ic.desoneracao());
    g.ICMS20.MotDesICMS = "9";
  } else if (cst == "30") {
    cabecalho(g.ICMS30);
    st(g.ICMS30);
    g.ICMS30.VICMSDeson = R2(ic.desoneracao());
  } else if (cst == "40" || cst == "41" || cst == "50") {
    // Codes 40, 41 and 50 share one group and are told apart by the CST inside it.
    cabecalho(g.ICMS40);
    // The relieved amount and its reason go together, and only when there is an amount.
    if (ic.desoneracao() > 0) {
      g.ICMS40.VICMSDeson = R2(ic.desoneracao());
      g.ICMS40.MotDesICMS = "9";
    }
  } else if (cst == "51") {
    cabecalho(g.ICMS51);
    proprio(g.ICMS51);
    g.ICMS51.PRedBC = R2(ic.streducaobase());
  } else if (cst == "53") {
    monofasico(g.ICMS53);
  } else if (cst == "60") {
    // An NF-e, or another note with a retained base, declares the retained and destination
    // amounts. An NFC-e without that base takes the short group with origin and code only.
    if (ic.stbasevalor() > 0 || nota.tipo() == "nfe") {
      cabecalho(g.ICMSST);
      g.ICMSST.VBCSTRet = R2(ic.stbasevalor());
      g.ICMSST.VICMSSTRet = R2(ic.stvalor());
      g.ICMSST.VBCSTDest = R2(ic.ufdestbc());
      g.ICMSST.VICMSSTDest = R2(ic.ufdestvalor());
    } else {
      cabecalho(g.ICMS60);
    }
  } else if (cst == "61") {
    cabecalho(g.ICMS61);
    g.ICMS61.QBCMonoRet = R4(item.quantidade());
    g.ICMS61.AdRemICMSRet = R2(ic.aliquota_monofasica());
    g.ICMS61.VICMSMonoRet = R2(ic.valor_monofasico());
  } else if (cst == "70" || cst == "90") {
    // Codes 70 and 90 carry the same fields in two different types, so one generic fill serves
    // both.
    auto preenche = [&](auto& grupo) {
      cabecalho(grupo);
      proprio(grupo);
      grupo.PRedBC = R2(ic.reducaobase());
      st(grupo);
      grupo.VICMSDeson = R2(ic.desoneracao());
      grupo.MotDesICMS = "9";
    };
    if (cst == "70") {
      preenche(g.ICMS70);
    } else {
      preenche(g.ICMS90);
    }
  } else if (cst == "101") {
    cabecalhoSn(g.ICMSSN101);
    credito(g.ICMSSN101);
  } else if (cst == "102" || cst == "400" || cst == "103" || cst == "300") {
    // The four codes without credit or substitution share this group; the CSOSN inside it keeps
    // them apart.
    cabecalhoSn(g.ICMSSN102);
  } else if (cst == "201") {
    cabecalhoSn(g.ICMSSN201);
    st(g.ICMSSN201);
    credito(g.ICMSSN201);
  } else if (cst == "202" || cst == "203") {
    cabecalhoSn(g.ICMSSN202);
    st(g.ICMSSN202);
  } else if (cst == "500") {
    cabecalhoSn(g.ICMSSN500);
  } else if (cst == "900") {
    cabecalhoSn(g.ICMSSN900);
    proprio(g.ICMSSN900);
    g.ICMSSN900.PRedBC = R2(ic.reducaobase());
    st(g.ICMSSN900);
    credito(g.ICMSSN900);
  }
}

void SetTotalIcmsMonofasico(const model::Det& det, model::NFe& m) {
  // Called for each item right after SetIcms, whose groups it reads. As an item fills one group at
  // most, the tests on the others see zero and add nothing. Quantities accumulate with four
  // decimals and values with two.
  const auto& g = det.Imposto.ICMS;
  auto& t = m.InfNFe.Total.ICMSTot;
  if (g.ICMS02.VICMSMono > 0) {
    t.QBCMono = R4(t.QBCMono + g.ICMS02.QBCMono);
    t.VICMSMono = R2(t.VICMSMono + g.ICMS02.VICMSMono);
  }
  if (g.ICMS15.VICMSMono > 0) {
    t.QBCMono = R4(t.QBCMono + g.ICMS15.QBCMono);
    t.VICMSMono = R2(t.VICMSMono + g.ICMS15.VICMSMono);
  }
  if (g.ICMS15.VICMSMonoReten > 0) {
    t.QBCMonoReten = R4(t.QBCMonoReten + g.ICMS15.QBCMonoReten);
    t.VICMSMonoReten = R2(t.VICMSMonoReten + g.ICMS15.VICMSMonoReten);
  }
  if (g.ICMS61.QBCMonoRet > 0) t.QBCMonoRet = R4(t.QBCMonoRet + g.ICMS61.QBCMonoRet);
  if (g.ICMS61.VICMSMonoRet > 0) t.VICMSMonoRet = R2(t.VICMSMonoRet + g.ICMS61.VICMSMonoRet);
}

void SetIpi(model::Det& det, const ItemModel& item) {
  const auto& ipi = item.impostos().ipi();
  auto& g = det.Imposto.IPI;
  // "999" is the general framework code, used when the item names none.
  g.CEnq = ipi.codigo_enquadramento().empty() ? std::string("999") : ipi.codigo_enquadramento();
  const std::string& cst = ipi.cst();
  // These four codes carry base, rate and value; those in the next branch carry the code alone.
  // Any other code, an empty one included, fills neither group.
  if (cst == "00" || cst == "49" || cst == "50" || cst == "99") {
    g.IPITrib.CST = cst;
    g.IPITrib.VBC = ipi.base_valor();
    g.IPITrib.PIPI = ipi.aliquota();
    g.IPITrib.VIPI = ipi.valor();
  } else if (cst == "01" || cst == "02" || cst == "03" || cst == "04" || cst == "05" ||
             cst == "51" || cst == "52" || cst == "53" || cst == "54" || cst == "55") {
    g.IPINT.CST = cst;
  }
}

namespace {
bool Entre04e09(std::string_view cst) {
  // Both characters are tested, so "4" and "14" do not pass; "04" and "09" do.
  return cst.size() == 2 && cst[0] == '0' && cst[1] >= '4' && cst[1] <= '9';
}
}  // namespace

void SetPis(model::Det& det, const ItemModel& item) {
  const auto& pis = item.impostos().pis();
  auto& g = det.Imposto.PIS;
  const std::string& cst = pis.cst();
  // The code picks one group: 01 and 02 by percentage, 03 by quantity, 04 to 09 untaxed.
  // Everything else, an empty code included, falls into the last group with its values.
  if (cst == "01" || cst == "02") {
    // The values are placed by position, so they follow the field order of the struct: code, base,
    // rate, value.
    g.PISAliq = {cst, pis.base_valor(), pis.aliquota(), pis.valor()};
  } else if (cst == "03") {
    g.PISQtde.CST = cst;
    g.PISQtde.VPIS = pis.valor();
  } else if (Entre04e09(cst)) {
    g.PISNT.CST = cst;
  } else {
    g.PISOutr.CST = cst;
    g.PISOutr.VBC = pis.base_valor();
    g.PISOutr.PPIS = pis.aliquota();
    g.PISOutr.VPIS = pis.valor();
  }
  // Substitution is a group apart from the one chosen above and can accompany any of them.
  if (pis.st_base_valor() > 0) {
    det.Imposto.PISST.VBC = pis.st_base_valor();
    det.Imposto.PISST.PPIS = pis.st_aliquota();
    det.Imposto.PISST.VPIS = pis.st_valor();
  }
}

void SetCofins(model::Det& det, const ItemModel& item) {
  const auto& c = item.impostos().cofins();
  auto& g = det.Imposto.COFINS;
  const std::string& cst = c.cst();
  // Splits the codes exactly as SetPis does; a change to the ranges belongs in both.
  if (cst == "01" || cst == "02") {
    g.COFINSAliq = {cst, c.base_valor(), c.aliquota(), c.valor()};
  } else if (cst == "03") {
    g.COFINSQtde.CST = cst;
    g.COFINSQtde.VCOFINS = c.valor();
  } else if (Entre04e09(cst)) {
    g.COFINSNT.CST = cst;
  } else {
    g.COFINSOutr.CST = cst;
    g.COFINSOutr.VBC = c.base_valor();
    g.COFINSOutr.PCOFINS = c.aliquota();
    g.COFINSOutr.VCOFINS = c.valor();
  }
}

void SetIbsCbs(model::Det& det, const ItemModel& item) {
  if (!item.impostos().has_ibscbs()) return;
  const auto& ib = item.impostos().ibscbs();
  auto& g = det.Imposto.IBSCBS;
  g.CST = ib.cst();
  g.CClassTrib = ib.c_class_trib();
  if (ib.has_estorno_credito()) {
    g.GEstornoCred.VIBSEstCred = ib.estorno_credito().valor_ibs();
    g.GEstornoCred.VCBSEstCred = ib.estorno_credito().valor_cbs();
  }
  // A stated period of assessment is what makes this an adjustment; the IBS and CBS amounts are
  // then written here too.
  if (!ib.competencia_apuracao().empty()) {
    g.GAjusteCompet.CompetApur = ib.competencia_apuracao();
    g.GAjusteCompet.VIBS = ib.valor_ibs();
    g.GAjusteCompet.VCBS = ib.has_cbs() ? ib.cbs().valor() : 0;
  }
  // Code 620 with single-phase data takes its own group and leaves early, so one item never has
  // both this group and the general one, nor both flags.
  if (ib.cst() == "620" && ib.has_monofasia()) {
    const auto& mo = ib.monofasia();
    auto& mono = g.GIBSCBSMono;
    // Each stage of the single-phase tax is written only when it has an amount, so untouched
    // stages stay at zero.
    if (mo.monofasia_padrao().valor_ibs() > 0 || mo.monofasia_padrao().valor_cbs() > 0) {
      mono.GMonoPadrao = {mo.quantidade_base_calculo(), mo.aliquota_adrem_ibs(),
                          mo.aliquota_adrem_cbs(), mo.monofasia_padrao().valor_ibs(),
                          mo.monofasia_padrao().valor_cbs()};
    }
    if (mo.monofasia_reten().valor_ibs() > 0 || mo.monofasia_reten().valor_cbs() > 0) {
      // The order differs from the standard group above: here each rate is followed by its own
      // value, while there both rates come first. Swapped numbers would still compile.
      mono.GMonoReten = {mo.quantidade_base_calculo(), mo.aliquota_adrem_ibs(),
                         mo.monofasia_reten().valor_ibs(), mo.aliquota_adrem_cbs(),
                         mo.monofasia_reten().valor_cbs()};
    }
    if (mo.monofasia_ret().valor_ibs() > 0 || mo.monofasia_ret().valor_cbs() > 0) {
      mono.GMonoRet = {mo.quantidade_base_calculo(), mo.aliquota_adrem_ibs(),
                       mo.monofasia_ret().valor_ibs(), mo.aliquota_adrem_cbs(),
                       mo.monofasia_ret().valor_cbs()};
    }
    if (mo.monofasia_dif().valor_ibs() > 0) {
      mono.GMonoDif = {mo.monofasia_dif().percentual_ibs(), mo.monofasia_dif().valor_ibs(),
                       mo.monofasia_dif().percentual_cbs(), mo.monofasia_dif().valor_cbs()};
    }
    mono.VTotIBSMonoItem = mo.total_ibs();
    mono.VTotCBSMonoItem = mo.total_cbs();
    g.TemMonofasia = true;
    return;
  }
  auto& gc = g.GIBSCBS;
  gc.VBC = ib.base_valor();
  if (ib.has_trib_regular()) {
    const auto& tr = ib.trib_regular();
    gc.GTribRegular.CSTReg = tr.cst();
    if (!tr.c_class_trib().empty())
      gc.GTribRegular.CClassTribReg = std::atof(tr.c_class_trib().c_str());
    gc.GTribRegular.PAliqEfetRegIBSUF = tr.aliquota_ibs_uf();
    gc.GTribRegular.VTribRegIBSUF = tr.valor_ibs_uf();
    gc.GTribRegular.PAliqEfetRegIBSMun = tr.aliquota_ibs_mun();
    gc.GTribRegular.VTribRegIBSMun = tr.valor_ibs_mun();
    gc.GTribRegular.PAliqEfetRegCBS = tr.aliquota_cbs();
    gc.GTribRegular.VTribRegCBS = tr.valor_cbs();
  }
  // Deferral and reduction look alike for CBS, state IBS and municipal IBS, so one generic helper
  // copies them, each only when present.
  auto difRed = [](auto& destino, const auto& origem) {
    if (origem.has_diferimento()) {
      destino.GDif.PDif = origem.diferimento().percentual();
      destino.GDif.VDif = origem.diferimento().valor();
    }
    if (origem.has_reducao()) {
      destino.GRed.PRedAliq = origem.reducao().percentual();
      destino.GRed.PAliqEfet = origem.reducao().percentual_efetivo();
    }
  };
  if (ib.has_cbs()) {
    gc.GCBS.PCBS = ib.cbs().aliquota();
    gc.GCBS.VCBS = ib.cbs().valor();
    difRed(gc.GCBS, ib.cbs());
    g.TemIbsCbs = true;
  }
  // Zero passes on purpose of the comparison: an item with IBS of 0 still gets its rates and marks
  // the group as present.
  if (ib.valor_ibs() >= 0) {
    gc.VIBS = ib.valor_ibs();
    if (ib.has_ibs_uf()) {
      gc.GIBSUF.PIBSUF = ib.ibs_uf().aliquota();
      gc.GIBSUF.VIBSUF = ib.ibs_uf().valor();
      difRed(gc.GIBSUF, ib.ibs_uf());
    }
    if (ib.has_ibs_municipio()) {
      gc.GIBSMun.PIBSMun = ib.ibs_municipio().aliquota();
      gc.GIBSMun.VIBSMun = ib.ibs_municipio().valor();
      difRed(gc.GIBSMun, ib.ibs_municipio());
    }
    g.TemIbsCbs = true;
  }
  // A presumed credit counts only with a percentage above zero; an empty message is not enough.
  if (ib.has_cred_pres_ibs() && ib.cred_pres_ibs().percentual() > 0) {
    g.GCredPresOper.GIBSCredPres.PCredPres = ib.cred_pres_ibs().percentual();
    g.GCredPresOper.GIBSCredPres.VCredPres = ib.cred_pres_ibs().valor();
  }
  if (ib.has_cred_pres_cbs() && ib.cred_pres_cbs().percentual() > 0) {
    g.GCredPresOper.GCBSCredPres.PCredPres = ib.cred_pres_cbs().percentual();
    g.GCredPresOper.GCBSCredPres.VCredPres = ib.cred_pres_cbs().valor();
  }
}

void SetLeiauteMono(model::IBSCBS& g, const model::TipoAmbiente& tpAmb, const types::Time& dhEmi) {
  auto& mono = g.GIBSCBSMono;
  // Homologation uses the newer layout at once, production only for notes issued from its starting
  // instant on. The emission date decides, not the current time.
  mono.LeiauteV150 = tpAmb == "2" || dhEmi.instant() >= model::InicioLeiauteMonoV150();
  const model::MonoAdValoremFlags f = model::MonoAdValorem(dhEmi);
  mono.IBSAdValorem = f.ibs;
  mono.CBSAdValorem = f.cbs;
  // Needs the classification written by SetIbsCbs, so it runs after it. A class missing from the
  // table leaves the three flags as they were.
  if (const auto* c = tributacao::ClassificacaoTributariaDe(g.CClassTrib)) {
    mono.ComMonoPadrao = c->monofasicaPadrao;
    mono.ComMonoReten = c->monofasicaRetencao;
    mono.ComMonoRet = c->monofasicaRetida;
  }
}

void SetIs(model::Det& det, const ItemModel& item) {
  // No positive value means no group at all, even if codes and rates are filled.
  if (!item.impostos().has_is() || item.impostos().is().valor() <= 0) return;
  const auto& is = item.impostos().is();
  auto& g = det.Imposto.IS;
  g.CSTIS = is.cst_is();
  g.CClassTribIS = is.c_class_trib_is();
  g.VBCIS = is.base_valor();
  g.PIS = is.aliquota();
  g.PISEspec = is.aliquota_especifica();
  // The unit is the first one filled: that of this tax, then the item's taxable unit, then the
  // commercial unit. The quantity below falls back to the item's in the same way when it is zero.
  g.UTrib = !is.unidade_tributaria().empty() ? is.unidade_tributaria()
            : !item.untrib().empty()         ? item.untrib()
                                             : item.un();
  g.QTrib = is.quantidade_tributada() != 0 ? is.quantidade_tributada() : item.quantidade();
  g.VIS = is.valor();
}

void AddProdutos(model::NFe& m, Nfe& nota) {
  auto& tot = m.InfNFe.Total;
  // The state of consumption for fuels: the recipient's when known, else the emitter's, as in a
  // counter sale without an identified buyer.
  const std::string ufCons =
      !m.InfNFe.Dest.EnderDest.UF.empty() ? m.InfNFe.Dest.EnderDest.UF : m.InfNFe.Emit.EnderEmit.UF;
  const std::string& fin = nota.finalidade_emissao();
  const bool referencia = fin == "deb" || (fin == "cred" && nota.tipo_nota_credito() == "06");
  m.InfNFe.Det.reserve(m.InfNFe.Det.size() + nota.produtos_size());
  for (int i = 0; i < nota.produtos_size(); ++i) {
    ItemModel& item = *nota.mutable_produtos(i);
    auto* imp = item.mutable_impostos();
    // These calls create the four groups in the stored note itself, so after this function every
    // item has them, even if empty.
    imp->mutable_icms();
    imp->mutable_ipi();
    imp->mutable_pis();
    imp->mutable_cofins();

    model::Det det;
    auto& p = det.Prod;
    p.CProd = item.codigo();
    p.CEAN = item.codigo_ean().empty() ? std::string("SEM GTIN") : item.codigo_ean();
    p.CEANTrib = p.CEAN;
    // In homologation only the first item has its description replaced; the others keep their
    // names.
    p.XProd = (i == 0 && nota.tipo_ambiente() == "h")
                  ? "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"
                  : N(item.produto_nome_nfe());
    p.NCM = item.ncm();
    p.CEST = item.codigo_cest();
    p.CFOP = item.cfop();
    p.UCom = item.un();
    p.QCom = item.quantidade();
    p.VUnCom = item.valor_unitario();
    p.VProd = item.subtotal();
    // Taxable unit and quantity fall back to the commercial ones when the item has none of its
    // own.
    p.UTrib = item.untrib().empty() ? item.un() : item.untrib();
    p.QTrib = item.quantidadetrib() == 0 ? item.quantidade() : item.quantidadetrib();
    p.VUnTrib = item.valorunitariotrib();
    p.VFrete = item.valor_frete();
    p.VSeg = item.valor_seguro();
    // The item's own discount plus its share of the note's: 2.00 and 0.50 give 2.50. The sum over
    // the items becomes the note's discount.
    p.VDesc = item.desconto_valor() + item.desconto_rateado();
    p.VOutro = item.valor_outras_despesas();
    p.IndTot = "1";
    p.XPed = N(item.pedido_compra());
    if (item.pedido_compra_item() > 0) p.NItemPed = std::to_string(item.pedido_compra_item());
    for (const auto& r : item.rastro()) {
      model::Rastro rr;
      rr.NLote = r.lote();
      rr.QLote = r.quantidade();
      rr.DFab = DataDe(r.has_fabricacao() ? &r.fabricacao() : nullptr);
      rr.DVal = DataDe(r.has_validade() ? &r.validade() : nullptr);
      p.Rastro.push_back(std::move(rr));
    }
    if (!item.cprod_anvisa().empty()) {
      // The medicine group is optional and comes into being only here, for an item with an ANVISA
      // code.
      auto& med = p.Med.emplace();
      med.CProdANVISA = item.cprod_anvisa();
      med.XMotivoIsencao = N(item.motivo_isencao_anvisa());
      med.VPMC = item.vpmc();
    }
    if (item.has_posto() && !item.posto().codigoanp().empty()) {
      const auto& po = item.posto();
      p.Comb.CProdANP = po.codigoanp();
      p.Comb.DescANP = po.codigoanpdescricao();
      p.Comb.PGLP = po.percentualglp();
      p.Comb.PGNn = po.percentualgasnaturalnacional();
      p.Comb.PGNi = po.percentualgasnaturalimportado();
      p.Comb.VPart = po.valorpartida();
      p.Comb.PBio = po.percentualmistbio();
      p.Comb.Encerrante.NBico = po.bico();
      p.Comb.Encerrante.NBomba = po.bomba();
      p.Comb.Encerrante.NTanque = po.tanque();
      p.Comb.Encerrante.VEncIni = po.encerranteinicial();
      p.Comb.Encerrante.VEncFin = po.encerrantefinal();
    }
    p.Comb.UFCons = ufCons;

    const auto& an = item.impostos().aliquotasnacionais();
    det.Imposto.VTotTrib = an.tributo_federal() + an.tributo_estadual() + an.tributo_municipal();
    SetIcms(det, item, nota);
    // Reads the ICMS group just filled, so it must stay after SetIcms.
    SetTotalIcmsMonofasico(det, m);
    SetIpi(det, item);
    SetPis(det, item);
    SetCofins(det, item);
    if (nota.ibs_cbs_habilitado()) {
      SetIbsCbs(det, item);
      SetLeiauteMono(det.Imposto.IBSCBS, m.InfNFe.Ide.TpAmb, m.InfNFe.Ide.DhEmi);
    }
    SetIs(det, item);

    tot.ICMSTot.VProd += p.VProd;
    tot.ICMSTot.VDesc = R2(tot.ICMSTot.VDesc + p.VDesc);

    const auto& ic = item.impostos().icms();
    // A positive interstate rate marks an item whose tax is shared with the destination state. The
    // poverty fund is computed on the same base as the ICMS.
    if (ic.ufdestinterestadualaliquota() > 0) {
      auto& u = det.Imposto.ICMSUFDest;
      u.VBCUFDest = ic.base_valor();
      u.VBCFCPUFDest = ic.base_valor();
      u.PFCPUFDest = ic.ufdestfcpaliquota();
      u.PICMSUFDest = ic.ufdestaliquota();
      u.PICMSInter = ic.ufdestinterestadualaliquota();
      u.PICMSInterPart = ic.ufdestinterestadualpartilha();
      u.VFCPUFDest = ic.ufdestfcpvalor();
      u.VICMSUFDest = ic.ufdestvalor();
      u.VICMSUFRemet = ic.ufdestremetentevalor();
    }
    det.InfAdProd = item.obs();
    if (referencia) {
      det.DFeReferenciado.ChaveAcesso = ChaveReferenciadaDoItem(nota, item);
      // The item number is added to the reference only when it is positive and the debit note is
      // not of type "03"; the key is written in either case.
      if (item.referencia_n_item() > 0 && nota.tipo_nota_debito() != "03") {
        det.DFeReferenciado.NItem = std::to_string(item.referencia_n_item());
      }
    }

    const auto& ig = det.Imposto.IBSCBS;
    auto& it = tot.IBSCBSTot;
    // Adds the item to the note's IBS totals, rounding at each step. With IBS and CBS disabled the
    // groups are empty and these lines add zero.
    it.GIBS.GIBSUF.VIBSUF = R2(it.GIBS.GIBSUF.VIBSUF + ig.GIBSCBS.GIBSUF.VIBSUF);
    it.GIBS.GIBSMun.VIBSMun = R2(it.GIBS.GIBSMun.VIBSMun + ig.GIBSCBS.GIBSMun.VIBSMun);
    const auto& mono = ig.GIBSCBSMono;
    it.GMono.VIBSMono = R2(it.GMono.VIBSMono + mono.GMonoPadrao.VIBSMono);
    it.GMono.VCBSMono = R2(it.GMono.VCBSMono + mono.GMonoPadrao.VCBSMono);
    it.GMono.VIBSMonoReten = R2(it.GMono.VIBSMonoReten + mono.GMonoReten.VIBSMonoReten);
    it.GMono.VCBSMonoReten = R2(it.GMono.VCBSMonoReten + mono.GMonoReten.VCBSMonoReten);
    it.GMono.VIBSMonoRet = R2(it.GMono.VIBSMonoRet + mono.GMonoRet.VIBSMonoRet);
    it.GMono.VCBSMonoRet = R2(it.GMono.VCBSMonoRet + mono.GMonoRet.VCBSMonoRet);
    if (nota.ibs_cbs_habilitado()) {
      it.TemIbsCbs = ig.TemIbsCbs;
      it.TemMonofasia = ig.TemMonofasia;
    }
    // Has to come last in the loop: the references taken above point into "det", which is emptied
    // by the move.
    m.InfNFe.Det.push_back(std::move(det));
  }
  auto* icmsNota = nota.mutable_impostos()->mutable_icms();
  icmsNota->set_valoricmsinterefcp(nota.valor_icms_intere_fcp());
  icmsNota->set_valoricmsinteredestino(nota.valor_icms_intere_destino());
  icmsNota->set_valoricmsintereorigem(nota.valor_icms_intere_origem());
  if (nota.valor_icms_intere_fcp() > 0) {
    tot.ICMSTot.VFCPUFDest = R2(nota.valor_icms_intere_fcp());
    tot.ICMSTot.VICMSUFDest = R2(nota.valor_icms_intere_destino());
    tot.ICMSTot.VICMSUFRemet = R2(nota.valor_icms_intere_origem());
  }
}

// ---------------------------------------------------------------- the whole note

absl::Status GetNfeLote(const ::config::Config& cfg, Nfe& nota, model::NFe& m) {
  // Starts from an empty model, since the item sums are added to what is there; a reused one would
  // double them. After an error the model is left partly filled and should not be used.
  m = model::NFe{};
  if (auto st = SetEmitente(cfg, m); !st.ok()) return st;
  SetDestinatario(m, nota);
  // A place that is not set is passed as null and gives an empty group.
  m.InfNFe.Retirada = LocalNoXml(nota.has_local_retirada() ? &nota.local_retirada() : nullptr);
  m.InfNFe.Entrega = LocalNoXml(nota.has_local_entrega() ? &nota.local_entrega() : nullptr);
  if (auto st = SetDadosDaNota(cfg, m, nota); !st.ok()) return st;
  AddProdutos(m, nota);
  SetTotais(m, nota);
  // Must precede SetTransporte, which copies the volumes into the model; a volume generated later
  // would be missing from the XML.
  GeraVolumePeloPesoDaNota(nota);
  SetTransporte(m, nota);
  AddFormaPagamento(m, nota);
  AddDuplicatas(m, nota);
  AddReferencias(m, nota);
  return absl::OkStatus();
}

}  // namespace dv::nfe
