/*
 * Turns a parsed NF-e or NFC-e, with its authorisation protocol, into the application's note
 * message. NfeProcToNfe is the full path: it starts from an empty note and passes it through the
 * Set functions, then adds payments, references and the user from the context. Product lines go
 * through Item, which calls one reader for each tax. Where the layout offers alternative tax
 * groups, the first one with a filled code is read, so the order of the tests is the precedence.
 * Products and instalments are replaced on each call, while volumes, weights and advance-payment
 * references are added to what the note holds.
 */
#include "apps/dfe/nfe/xml_para_nota.h"

#include <string>

#include "apps/dfe/tributacao/tributacao.pb.h"
#include "date/date.h"
#include "google/protobuf/timestamp.pb.h"
#include "models/app_context.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::nfe {
namespace {

using dfecomponent::Det;
using google::protobuf::Timestamp;
using ::nfe::ImpostoIcms;
using ::nfe::ItemModel;
using ::nfe::Nfe;

// The same instant (the zero time gives the zero instant's timestamp).
Timestamp Ts(const types::Time& t) {
  // Splits the instant into whole seconds and a remainder. The seconds round towards the past, so
  // the nanoseconds stay non-negative as a protobuf timestamp requires: half a second before 1970
  // gives -1 and 500000000.
  const absl::Time i = t.instant();
  const int64_t s = absl::ToUnixSeconds(i);
  Timestamp ts;
  ts.set_seconds(s);
  ts.set_nanos(static_cast<int32_t>(absl::ToInt64Nanoseconds(i - absl::FromUnixSeconds(s))));
  return ts;
}

using types::Agora;

// Keeps the ASCII digits and drops the rest, so "SEM GTIN" becomes an empty string.
std::string SoDigitos(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// Codes outside 2 to 6, an empty one included, count as a normal note.
std::string Finalidade(const std::string& fin) {
  if (fin == "2") return "comp";
  if (fin == "3") return "ajus";
  if (fin == "4") return "dev";
  if (fin == "5") return "cred";
  if (fin == "6") return "deb";
  return "nor";
}

// Sets the situation from the protocol's status. A code that is not listed changes nothing, so the
// note keeps the situation and protocol it had; in a new note both stay empty.
void Situacao(Nfe& n, const dfecomponent::InfProt& p) {
  switch (p.CStat) {
    case 100:
    case 150:
      n.set_situacao("AUTORIZADA");
      n.set_protocolo(p.NProt);
      *n.mutable_data_hora_autorizacao() = Ts(p.DhRecbto);
      break;
    case 101:
    case 135:
      n.set_situacao("CANCELADA");
      // Cancellation has its own protocol and time fields, so an authorisation already in the note
      // is not overwritten.
      n.set_protocolo_cancelamento(p.NProt);
      *n.mutable_data_hora_cancelamento() = Ts(p.DhRecbto);
      break;
    case 110:
    case 205:
    case 301:
    case 302:
    case 303:
      n.set_situacao("DENEGADA");
      // A denied note keeps its protocol number but gets no authorisation time.
      n.set_protocolo(p.NProt);
      break;
    default:
      break;
  }
}

void Local(::nfe::Local* l, const dfecomponent::EntregaRetirada& x) {
  // The layout allows either a CNPJ or a CPF and the absent one is empty, so joining them gives
  // the one that was filled.
  l->set_cpf_cnpj(x.CNPJ + x.CPF);
  l->set_nome(x.XNome);
  l->set_ie(x.IE);
  l->set_cep(x.CEP);
  l->set_endereco(x.XLgr);
  l->set_numero(x.Nro);
  l->set_complemento(x.XCpl);
  l->set_bairro(x.XBairro);
  l->set_cidade(x.XMun);
  l->set_cidade_cod(x.CMun);
  l->set_uf(x.UF);
  l->set_telefone(x.Fone);
  l->set_email(x.Email);
}

// ---------------------------------------------------------------- ICMS groups

template <class G>
void Base(ImpostoIcms& i, const G& g) {
  // The tax of the operation itself. A template because each ICMS group is a type of its own with
  // the same member names; a group that lacks one of them fails to compile here.
  i.set_mod_bc(g.ModBC.valor);
  i.set_base_valor(g.VBC);
  i.set_aliquota(g.PICMS);
  i.set_valor(g.VICMS);
}
// The substitution part, kept in separate fields from the operation's own tax, so groups such as
// ICMS10 and ICMS70 can fill both without one overwriting the other.
template <class G>
void St(ImpostoIcms& i, const G& g) {
  i.set_stmodbc(g.ModBCST.valor);
  i.set_mva(g.PMVAST);
  i.set_streducaobase(g.PRedBCST);
  i.set_stbasevalor(g.VBCST);
  i.set_staliquota(g.PICMSST);
  i.set_stvalor(g.VICMSST);
}
// The credit a Simples Nacional seller passes on, read for the groups 101, 201 and 900.
template <class G>
void Credito(ImpostoIcms& i, const G& g) {
  i.set_credito_percentual(g.PCredSN);
  i.set_creditovalor(g.VCredICMSSN);
}

// The first group in use, in the reading order; the groups of single-phase
// fuel ICMS (02, 15, 53) and ICMSPart are not read.
void Icms(ImpostoIcms& i, const dfecomponent::ICMS& g) {
  // The code is passed apart from the group because the regular groups call it CST and the Simples
  // ones CSOSN; both end in the same cst field, so "102" there is a CSOSN.
  auto origem = [&](const auto& grupo, const std::string& cst) {
    i.set_origem(grupo.Orig.valor);
    i.set_cst(cst);
  };
  // A group is in use when its code is a non-empty string, so "00" counts as filled. If no group
  // is in use the message is left untouched, without the "99" that Ipi, Pis and Cofins fall back
  // to.
  if (!g.ICMS00.CST.empty()) {
    origem(g.ICMS00, g.ICMS00.CST);
    Base(i, g.ICMS00);
  } else if (!g.ICMSST.CST.empty()) {
    origem(g.ICMSST, g.ICMSST.CST);
    i.set_aliquota(0);
    i.set_stbasevalor(g.ICMSST.VBCSTRet);
    i.set_stvalor(g.ICMSST.VICMSSTRet);
  } else if (!g.ICMS10.CST.empty()) {
    origem(g.ICMS10, g.ICMS10.CST);
    Base(i, g.ICMS10);
    St(i, g.ICMS10);
  } else if (!g.ICMS20.CST.empty()) {
    origem(g.ICMS20, g.ICMS20.CST);
    Base(i, g.ICMS20);
    i.set_reducaobase(g.ICMS20.PRedBC);
    i.set_desoneracao(g.ICMS20.VICMSDeson);
  } else if (!g.ICMS30.CST.empty()) {
    origem(g.ICMS30, g.ICMS30.CST);
    // This group has no tax of the operation itself, so Base is not called and the own base, rate
    // and value stay at zero.
    St(i, g.ICMS30);
    i.set_desoneracao(g.ICMS30.VICMSDeson);
  } else if (!g.ICMS40.CST.empty()) {
    origem(g.ICMS40, g.ICMS40.CST);
    i.set_desoneracao(g.ICMS40.VICMSDeson);
  } else if (!g.ICMS51.CST.empty()) {
    origem(g.ICMS51, g.ICMS51.CST);
    Base(i, g.ICMS51);
    i.set_streducaobase(g.ICMS51.PRedBC);  // as the import has always read it
  } else if (!g.ICMS60.CST.empty()) {
    const auto& x = g.ICMS60;
    origem(x, x.CST);
    i.set_aliquota(0);
    i.set_stbasevalor(x.VBCSTRet);
    // The flag is derived from the amount: a retained base of zero leaves it false even though the
    // group is present.
    i.set_stretido(x.VBCSTRet > 0);
    i.set_stvalor(x.VICMSSubstituto);
    i.set_staliquota(x.PST);
    i.set_ufdestbc(x.VBCFCPSTRet);
    i.set_ufdestfcpaliquota(x.PFCPSTRet);
    i.set_ufdestfcpvalor(x.VFCPSTRet);
  } else if (!g.ICMS61.CST.empty()) {
    origem(g.ICMS61, g.ICMS61.CST);
  } else if (!g.ICMS70.CST.empty()) {
    origem(g.ICMS70, g.ICMS70.CST);
    Base(i, g.ICMS70);
    i.set_reducaobase(g.ICMS70.PRedBC);
    St(i, g.ICMS70);
    i.set_desoneracao(g.ICMS70.VICMSDeson);
  } else if (!g.ICMS90.CST.empty()) {
    origem(g.ICMS90, g.ICMS90.CST);
    Base(i, g.ICMS90);  // the base too, as its sister groups
    i.set_reducaobase(g.ICMS90.PRedBC);
    St(i, g.ICMS90);
    i.set_desoneracao(g.ICMS90.VICMSDeson);
  } else if (!g.ICMSSN101.CSOSN.empty()) {
    origem(g.ICMSSN101, g.ICMSSN101.CSOSN);
    Credito(i, g.ICMSSN101);
  } else if (!g.ICMSSN102.CSOSN.empty()) {
    origem(g.ICMSSN102, g.ICMSSN102.CSOSN);
  } else if (!g.ICMSSN201.CSOSN.empty()) {
    origem(g.ICMSSN201, g.ICMSSN201.CSOSN);
    St(i, g.ICMSSN201);
    Credito(i, g.ICMSSN201);
  } else if (!g.ICMSSN202.CSOSN.empty()) {
    origem(g.ICMSSN202, g.ICMSSN202.CSOSN);
    St(i, g.ICMSSN202);
  } else if (!g.ICMSSN500.CSOSN.empty()) {
    origem(g.ICMSSN500, g.ICMSSN500.CSOSN);
    i.set_stbasevalor(g.ICMSSN500.VBCSTRet);
    i.set_stvalor(g.ICMSSN500.VICMSSTRet);
  } else if (!g.ICMSSN900.CSOSN.empty()) {
    // The broadest of the Simples groups: it can carry own tax, substitution and credit together,
    // so the three helpers run on it.
    const auto& x = g.ICMSSN900;
    origem(x, x.CSOSN);
    Base(i, x);
    i.set_reducaobase(x.PRedBC);
    St(i, x);
    Credito(i, x);
  }
}

// ---------------------------------------------------------------- IPI, PIS, COFINS, IBS/CBS

void Ipi(::nfe::ImpostoIpi& i, const dfecomponent::IPI& g) {
  // Read outside the two alternatives because the code belongs to the IPI element itself and comes
  // with either of them.
  i.set_codigo_enquadramento(g.CEnq);
  if (!g.IPITrib.CST.empty()) {
    i.set_cst(g.IPITrib.CST);
    i.set_valor(g.IPITrib.VIPI);
    i.set_base_valor(g.IPITrib.VBC);
    i.set_aliquota(g.IPITrib.PIPI);
  } else if (!g.IPINT.CST.empty()) {
    i.set_cst(g.IPINT.CST);
  }
  // Applies when neither group was in use, so the item does not leave here without an IPI code.
  if (i.cst().empty()) i.set_cst("99");
}

// Reads the item's own PIS from one of four groups and then the substitution PIS, which is a
// separate element and can accompany any of them.
void Pis(::nfe::ImpostoPis& i, const dfecomponent::PIS& g, const dfecomponent::PISST& st) {
  if (!g.PISAliq.CST.empty()) {
    i.set_cst(g.PISAliq.CST);
    i.set_valor(g.PISAliq.VPIS);
    i.set_aliquota(g.PISAliq.PPIS);
    i.set_base_valor(g.PISAliq.VBC);
  } else if (!g.PISQtde.CST.empty()) {
    i.set_cst(g.PISQtde.CST);
    // The quantity group is charged by unit and has no percentage or money base, so just the code
    // and the value are taken.
    i.set_valor(g.PISQtde.VPIS);
  } else if (!g.PISNT.CST.empty()) {
    i.set_cst(g.PISNT.CST);
  } else if (!g.PISOutr.CST.empty()) {
    i.set_cst(g.PISOutr.CST);
    i.set_valor(g.PISOutr.VPIS);
    i.set_aliquota(g.PISOutr.PPIS);
    i.set_base_valor(g.PISOutr.VBC);
  }
  if (i.cst().empty()) i.set_cst("99");
  // A zero base means there is no substitution, and its three fields are left unset.
  if (st.VBC > 0) {
    i.set_st_base_valor(st.VBC);
    i.set_st_aliquota(st.PPIS);
    i.set_st_valor(st.VPIS);
  }
}

// The last branch has no test of its own: when no group is in use it copies an empty code and zero
// amounts, and the code then becomes "99" at the end.
void Cofins(::nfe::ImpostoCofins& i, const dfecomponent::COFINS& g) {
  if (!g.COFINSAliq.CST.empty()) {
    i.set_cst(g.COFINSAliq.CST);
    i.set_base_valor(g.COFINSAliq.VBC);
    i.set_aliquota(g.COFINSAliq.PCOFINS);
    i.set_valor(g.COFINSAliq.VCOFINS);
  } else if (!g.COFINSQtde.CST.empty()) {
    i.set_cst(g.COFINSQtde.CST);
    i.set_valor(g.COFINSQtde.VCOFINS);
  } else if (!g.COFINSNT.CST.empty()) {
    i.set_cst(g.COFINSNT.CST);
  } else {
    i.set_cst(g.COFINSOutr.CST);
    i.set_base_valor(g.COFINSOutr.VBC);
    i.set_aliquota(
        g.COFINSOutr.VAliqProd);  // the rate by quantity, as the import has always read it
    i.set_valor(g.COFINSOutr.VCOFINS);
  }
  if (i.cst().empty()) i.set_cst("99");
}

// Shared by the state, municipal and CBS shares, whose messages and source groups are different
// types with the same members. The reduction is created even when both percentages are zero, so
// its presence does not mean that one was granted.
template <class P, class G>
void Parcela(P* p, double aliquota, double valor, const G& red) {
  p->set_aliquota(aliquota);
  p->set_valor(valor);
  p->mutable_reducao()->set_percentual(red.PRedAliq);
  p->mutable_reducao()->set_percentual_efetivo(red.PAliqEfet);
}

// Item calls this just for a filled CST. Code 620 takes the single-phase path, by quantity, and
// returns; other codes take the percentage path below it.
void IbsCbs(::nfe::ImpostoIbsCbs& i, const dfecomponent::IBSCBS& g) {
  i.set_cst(g.CST);
  i.set_c_class_trib(g.CClassTrib);
  i.set_base_valor(g.GIBSCBS.VBC);
  if (g.CST == "620") {
    // Normalised on a copy because the parsed document is read-only here; the single-phase figures
    // below must come from this copy and not from g.
    dfecomponent::IBSCBSMono mono = g.GIBSCBSMono;
    dfecomponent::NormalizaMonoV150(mono);
    auto* m = i.mutable_monofasia();
    m->set_total_ibs(mono.VTotIBSMonoItem);
    m->set_total_cbs(mono.VTotCBSMonoItem);
    // Profile, quantity and rates have one place each in the message, so a later call replaces an
    // earlier one. If the standard and the retention groups are both filled, the retention figures
    // remain here, while the amounts of each stay in their own submessage.
    auto quantidades = [&](::tributacao::PerfilMonofasico perfil, double q, double ibs,
                           double cbs) {
      m->set_perfil_monofasico(perfil);
      m->set_quantidade_base_calculo(q);
      m->set_aliquota_adrem_ibs(ibs);
      m->set_aliquota_adrem_cbs(cbs);
    };
    // A group counts as used when either tax has a positive value; otherwise its submessage is not
    // created and the profile is not touched.
    if (const auto& b = mono.GMonoPadrao; b.VIBSMono > 0 || b.VCBSMono > 0) {
      quantidades(::tributacao::PERFIL_MONOFASICO_PADRAO, b.QBCMono, b.AdRemIBS, b.AdRemCBS);
      m->mutable_monofasia_padrao()->set_valor_ibs(b.VIBSMono);
      m->mutable_monofasia_padrao()->set_valor_cbs(b.VCBSMono);
    }
    if (const auto& b = mono.GMonoReten; b.VIBSMonoReten > 0 || b.VCBSMonoReten > 0) {
      quantidades(::tributacao::PERFIL_MONOFASICO_SUBSTITUTO, b.QBCMonoReten, b.AdRemIBSReten,
                  b.AdRemCBSReten);
      m->mutable_monofasia_reten()->set_valor_ibs(b.VIBSMonoReten);
      m->mutable_monofasia_reten()->set_valor_cbs(b.VCBSMonoReten);
    }
    if (const auto& b = mono.GMonoRet; b.VIBSMonoRet > 0 || b.VCBSMonoRet > 0) {
      quantidades(::tributacao::PERFIL_MONOFASICO_SUBSTITUIDO, b.QBCMonoRet, b.AdRemIBSRet,
                  b.AdRemCBSRet);
      m->mutable_monofasia_ret()->set_valor_ibs(b.VIBSMonoRet);
      m->mutable_monofasia_ret()->set_valor_cbs(b.VCBSMonoRet);
    }
    // Deferral has percentages and no quantity, so it replaces just the profile; the quantity and
    // rates set by an earlier group remain.
    if (const auto& b = mono.GMonoDif; b.VIBSMonoDif > 0 || b.VCBSMonoDif > 0) {
      m->set_perfil_monofasico(::tributacao::PERFIL_MONOFASICO_DIFERIMENTO);
      auto* d = m->mutable_monofasia_dif();
      d->set_percentual_ibs(b.PDifIBS);
      d->set_percentual_cbs(b.PDifCBS);
      d->set_valor_ibs(b.VIBSMonoDif);
      d->set_valor_cbs(b.VCBSMonoDif);
    }
    // Leaves before the percentage shares, so a single-phase item has no state, municipal or CBS
    // share messages.
    return;
  }
  const auto& x = g.GIBSCBS;
  Parcela(i.mutable_ibs_uf(), x.GIBSUF.PIBSUF, x.GIBSUF.VIBSUF, x.GIBSUF.GRed);
  Parcela(i.mutable_ibs_municipio(), x.GIBSMun.PIBSMun, x.GIBSMun.VIBSMun, x.GIBSMun.GRed);
  // The IBS total is taken as the document states it, not added up from the two shares above.
  i.set_valor_ibs(x.VIBS);
  Parcela(i.mutable_cbs(), x.GCBS.PCBS, x.GCBS.VCBS, x.GCBS.GRed);
}

// Item calls this for each line, fuel or not. A line without fuel data gets the message with empty
// values, so the presence of posto does not identify a fuel item.
void Posto(::nfe::PostoDados* p, const dfecomponent::Comb& c) {
  p->set_codigoanp(c.CProdANP);
  p->set_codigoanpdescricao(c.DescANP);
  p->set_bico(c.Encerrante.NBico);
  p->set_tanque(c.Encerrante.NTanque);
  p->set_percentualglp(c.PGLP);
  p->set_percentualgasnaturalnacional(c.PGNn);
  p->set_percentualgasnaturalimportado(c.PGNi);
  p->set_valorpartida(c.VPart);
  p->set_encerranteinicial(c.Encerrante.VEncIni);
  p->set_encerrantefinal(c.Encerrante.VEncFin);
  p->set_percentualmistbio(c.PBio);
}

ItemModel Item(const Det& d) {
  ItemModel it;
  // A new id on each conversion: reading the same XML twice gives items with different ids, so ids
  // cannot be used to match them.
  it.set_id(str::Uuid());
  *it.mutable_createdat() = Agora();
  *it.mutable_updatedat() = Agora();
  const auto& p = d.Prod;
  // An item without the issuer's own code is identified by its barcode instead.
  it.set_codigo(p.CProd.empty() ? p.CEAN : p.CProd);
  it.set_codigo_ean(p.CEAN);
  // The taxable-unit barcode is reduced to digits, while the commercial one above stays as
  // written, text such as "SEM GTIN" included.
  it.set_codigo_ean_trib(SoDigitos(p.CEANTrib));
  it.set_un_trib_nfe(str::UpperNoSpaceNoAccent(p.UTrib));
  it.set_quantidade_trib_nfe(p.QTrib);
  it.set_produto_nome_nfe(p.XProd);
  it.set_ncm(p.NCM);
  it.set_codigo_cest(p.CEST);
  it.set_cfop(p.CFOP);
  it.set_quantidade(p.QCom);
  it.set_un(p.UCom);
  it.set_valor_unitario(p.VUnCom);
  // The value of the goods alone. Expenses, freight and discount stay in the fields that follow,
  // so a reader who needs the final price of the line has to combine them.
  it.set_total(p.VProd);
  it.set_valor_outras_despesas(p.VOutro);
  it.set_valor_frete(p.VFrete);
  it.set_desconto_rateado(p.VDesc);
  auto* imp = it.mutable_impostos();
  Icms(*imp->mutable_icms(), d.Imposto.ICMS);
  Ipi(*imp->mutable_ipi(), d.Imposto.IPI);
  Pis(*imp->mutable_pis(), d.Imposto.PIS, d.Imposto.PISST);
  Cofins(*imp->mutable_cofins(), d.Imposto.COFINS);
  // Created just when the document has the group, unlike the other taxes, whose messages are
  // always created.
  if (!d.Imposto.IBSCBS.CST.empty()) IbsCbs(*imp->mutable_ibscbs(), d.Imposto.IBSCBS);
  Posto(it.mutable_posto(), p.Comb);
  for (const auto& r : p.Rastro) {
    auto* x = it.add_rastro();
    x->set_lote(r.NLote);
    x->set_quantidade(r.QLote);
    // A missing date arrives as the zero time; skipping it leaves the field unset instead of
    // storing a meaningless instant.
    if (!r.DFab.t.IsZero()) *x->mutable_fabricacao() = Ts(r.DFab.t);
    if (!r.DVal.t.IsZero()) *x->mutable_validade() = Ts(r.DVal.t);
  }
  // Medicine data is optional and must be tested before it is dereferenced.
  if (p.Med) {
    it.set_cprod_anvisa(p.Med->CProdANVISA);
    it.set_motivo_isencao_anvisa(p.Med->XMotivoIsencao);
    it.set_vpmc(p.Med->VPMC);
  }
  return it;
}

}  // namespace

// Fills the header, the recipient and the delivery and pick-up places. It appends the
// advance-payment references without clearing them, so a second call on the same note would repeat
// them.
void SetDadosBasicosByXml(Nfe& n, const dfecomponent::NfeProc& proc) {
  const auto& inf = proc.NFe.InfNFe;
  const auto& ide = inf.Ide;
  Situacao(n, proc.ProtNFe.InfProt);

  // Model 65 is the consumer note; any other value, an empty one included, is taken as an NF-e.
  n.set_tipo(ide.Mod == "65" ? "nfce" : "nfe");
  // Note numbers have at most nine digits in the layout, so the narrowing to 32 bits loses
  // nothing.
  n.set_numero(static_cast<int32_t>(ide.NNF));
  n.set_serie(static_cast<int32_t>(ide.Serie));
  // The key comes from the protocol and not from the note's own identifier, so it is empty when
  // the document has no protocol.
  n.set_chave(proc.ProtNFe.InfProt.ChNFe);
  n.set_xml_autorizacao(proc.NFe.Xml);
  n.set_tipo_ambiente(ide.TpAmb == "2" ? "h" : "p");
  n.set_importada(true);
  n.set_natureza_operacao(ide.NatOp);
  n.set_forma_emissao(ide.TpEmis == "1" ? "nor" : "cont");
  *n.mutable_data_hora_emissao() = Ts(ide.DhEmi);
  // When the exit time is not a valid timestamp the emission time takes its place, so the emission
  // must be set before this step.
  const Timestamp saida = Ts(ide.DhSaiEnt);
  *n.mutable_data_hora_saida() = date::IsValidTimestamp(&saida) ? saida : n.data_hora_emissao();
  n.set_obs(inf.InfAdic.InfCpl);
  // The purchase message is created when at least one of its three fields is filled, so its
  // presence does mean that there is purchase data.
  if (!inf.Compra.XNEmp.empty() || !inf.Compra.XPed.empty() || !inf.Compra.XCont.empty()) {
    auto* c = n.mutable_compra();
    c->set_nota_empenho(inf.Compra.XNEmp);
    c->set_pedido(inf.Compra.XPed);
    c->set_contrato(inf.Compra.XCont);
  }
  n.set_finalidade_emissao(Finalidade(ide.FinNFe.valor));
  n.set_tipo_nota_debito(ide.TpNFDebito.valor);
  n.set_tipo_nota_credito(ide.TpNFCredito.valor);
  for (const auto& r : ide.GPagAntecipado.RefNFe) n.add_pag_antecipado_refs(r);
  n.set_tipo_operacao(ide.TpNF == "0" ? "e" : "s");

  const auto& d = inf.Dest;
  // The recipient message is created even for a note that names nobody, so its presence says
  // nothing; the document and the name have to be looked at.
  auto* p = n.mutable_pessoa();
  p->set_nome(d.XNome);
  p->set_cpfcnpj(!d.CNPJ.empty() ? d.CNPJ : d.CPF);
  p->set_ie(d.IE);
  p->set_endendereco(d.EnderDest.XLgr);
  p->set_endnumero(d.EnderDest.Nro);
  // Keeps at most the first 30 bytes; substr limits its count to what exists, so a shorter or
  // empty district passes whole.
  p->set_endbairro(d.EnderDest.XBairro.substr(0, 30));
  p->set_endcidade(d.EnderDest.XMun);
  p->set_endcidadecod(d.EnderDest.CMun);
  p->set_enduf(d.EnderDest.UF);
  p->set_endcep(d.EnderDest.CEP);

  // The street decides whether a delivery or pick-up place exists; without it the note gets no
  // such message.
  if (!inf.Entrega.XLgr.empty()) Local(n.mutable_local_entrega(), inf.Entrega);
  if (!inf.Retirada.XLgr.empty()) Local(n.mutable_local_retirada(), inf.Retirada);
}

void SetProdutosByXml(Nfe& n, const std::vector<Det>& dets) {
  // Cleared first, so a repeated call replaces the lines instead of doubling them; the order of
  // the document is kept.
  n.clear_produtos();
  for (const Det& d : dets) *n.add_produtos() = Item(d);
}

void SetDuplicatasByXml(Nfe& n, const std::vector<dfecomponent::Dup>& dups) {
  // Replaced as a whole like the products, with a new id for each instalment.
  n.clear_duplicatas();
  for (const auto& d : dups) {
    auto* x = n.add_duplicatas();
    *x->mutable_createdat() = Agora();
    x->set_id(str::Uuid());
    x->set_numero(d.NDup);
    x->set_valor(d.VDup);
    // The date and clock as written, on the business calendar.
    *x->mutable_vencimento() =
        Ts(types::Time::FromCivil(d.DVenc.t.Civil(), dfecomponent::FusoBRT()));
  }
}

void SetTansporteByXml(Nfe& n, const dfecomponent::Transp& t) {
  n.set_transp_mod_frete(t.ModFrete.valor);
  n.set_transp_cpf_cnpj(!t.Transporta.CNPJ.empty() ? t.Transporta.CNPJ : t.Transporta.CPF);
  n.set_transp_nome(t.Transporta.XNome);
  n.set_transp_ie(t.Transporta.IE);
  n.set_transp_endereco(t.Transporta.XEnder);
  n.set_transp_municipio(t.Transporta.XMun);
  n.set_transp_uf(t.Transporta.UF);
  n.set_transp_veic_placa(t.VeicTransp.Placa);
  n.set_transp_veic_uf(t.VeicTransp.UF);
  n.set_transp_veic_rntc(t.VeicTransp.RNTC);
  // Taken once, so the volumes of one note share the same creation and update time.
  const Timestamp agora = Agora();
  for (const auto& v : t.Vol) {
    // The note's weights are the sums over its volumes: 10 and 5.5 give 15.5. Neither they nor the
    // list is reset here, so the note must arrive without volumes, as it does from NfeProcToNfe.
    n.set_transp_peso_liquido(n.transp_peso_liquido() + v.PesoL);
    n.set_transp_peso_bruto(n.transp_peso_bruto() + v.PesoB);
    auto* x = n.add_volumes();
    x->set_id(str::Uuid());
    *x->mutable_createdat() = agora;
    *x->mutable_updatedat() = agora;
    x->set_quantidade(static_cast<int32_t>(v.QVol));
    x->set_especie(v.Esp);
    x->set_marca(v.Marca);
    x->set_numeracaovolumes(v.NVol);
    x->set_pesoliquido(v.PesoL);
    x->set_pesobruto(v.PesoB);
  }
}

// Totals are copied from the document and not recomputed from the lines, so they stay the figures
// that were authorised, issuer's rounding included.
void SetTotaisByXml(Nfe& n, const dfecomponent::Total& total) {
  const auto& t = total.ICMSTot;
  n.set_valor_frete(t.VFrete);
  n.set_valor_seguro(t.VSeg);
  n.set_valor_outras_despesas(t.VOutro);
  n.set_subtotal(t.VProd);
  n.set_desconto_valor(t.VDesc);
  n.set_total(t.VNF);
  n.set_valor_ipi(t.VIPI);
  n.set_valor_icms_bc(t.VBC);
  n.set_valor_icms_st_bc(t.VBCST);
  n.set_valor_cofins(t.VCOFINS);
  n.set_valor_pis(t.VPIS);
  n.set_valor_icms(t.VICMS);
  n.set_valor_icms_st(t.VST);
  n.set_total_tributos(t.VTotTrib);
  const auto& r = total.IBSCBSTot;
  // Created even when the document has no IBS/CBS totals, in which case the amounts are zero.
  auto* g = n.mutable_totais()->mutable_ibs_cbs_total();
  g->set_valor_base(r.VBCIBSCBS);
  g->mutable_ibs()->set_valor_uf(r.GIBS.GIBSUF.VIBSUF);
  g->mutable_ibs()->set_valor_municipio(r.GIBS.GIBSMun.VIBSMun);
  g->mutable_ibs()->set_valor(r.GIBS.VIBS);
  g->mutable_cbs()->set_valor(r.GCBS.VCBS);
  // Standard, retention and retained amounts of single-phase fuel, kept in the same three fields
  // for IBS here and for CBS below.
  auto* mi = g->mutable_monofasia()->mutable_ibs();
  mi->set_valor(r.GMono.VIBSMono);
  mi->set_valor_reten(r.GMono.VIBSMonoReten);
  mi->set_valor_ret(r.GMono.VIBSMonoRet);
  auto* mc = g->mutable_monofasia()->mutable_cbs();
  mc->set_valor(r.GMono.VCBSMono);
  mc->set_valor_reten(r.GMono.VCBSMonoReten);
  mc->set_valor_ret(r.GMono.VCBSMonoRet);
}

Nfe NfeProcToNfe(const Context& ctx, const dfecomponent::NfeProc& proc) {
  Nfe n;
  const auto& inf = proc.NFe.InfNFe;
  SetDadosBasicosByXml(n, proc);
  SetProdutosByXml(n, inf.Det);
  n.clear_pagamentos();
  for (const auto& d : inf.Pag.DetPag) {
    auto* p = n.add_pagamentos();
    // The document has just the payment code, and no registry is consulted here, so the code fills
    // the name and the id too: "01" appears in all three. The id is therefore not that of a
    // registered method.
    p->set_formapagamentocodigo(d.TPag.valor);
    p->set_formapagamentonome(d.TPag.valor);
    p->set_formapagamentoid(d.TPag.valor);
    p->set_valor(d.VPag);
  }
  SetDuplicatasByXml(n, inf.Cobr.Dup);
  SetTansporteByXml(n, inf.Transp);
  SetTotaisByXml(n, inf.Total);
  for (const auto& r : inf.Ide.NFRef) n.add_referencias()->set_chave(r.RefNFe);
  *n.mutable_created_at() = Agora();
  *n.mutable_updated_at() = n.created_at();
  // The note is stamped with the user found in the context, the one who runs the conversion, not
  // with anyone named in the XML.
  const models::AppContext app = models::GetAppContext(ctx);
  n.set_user_id(app.UserId);
  n.set_user_name(app.UserFullName);
  return n;
}

}  // namespace dv::nfe
