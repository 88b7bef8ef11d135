// The in-memory form of one NF-e (model 55) or NFC-e (model 65) of layout
// 4.00 with the tax-reform groups (IBS, CBS, IS). Field names follow the
// layout's elements (`cUF` → `CUF`); each record lists its fields for the
// general XML encoder in `Campos`, in element order, under their XML names.
// Fields the encoder never writes (working values of the DANFE, the layout
// switches of the converter) are simply not listed.
//
// The note service fills one model per request and drops it; nothing in it
// is shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/time/time.h"
#include "types/time.h"

namespace dv::dfecomponent {

// A code of the layout ("1", "65", "0102"...): text whose String is the code.
template <typename Tag>
struct Codigo {
  // Kept as text because leading zeros count: "01" and "1" are different codes. Nothing checks the
  // value against the codes the layout allows.
  std::string valor;
  Codigo() = default;
  // The implicit constructors let a code field be assigned directly from text. There is no
  // conversion back, so a code of one Tag cannot be assigned to a field of another.
  Codigo(std::string v) : valor(std::move(v)) {}  // NOLINT: codes are written as text
  // The pointer must not be null, since std::string cannot be built from a null pointer.
  Codigo(const char* v) : valor(v) {}             // NOLINT
  const std::string& String() const { return valor; }
  bool empty() const { return valor.empty(); }
  friend bool operator==(const Codigo& a, const Codigo& b) { return a.valor == b.valor; }
  friend bool operator==(const Codigo& a, const std::string& b) { return a.valor == b; }
  // Comparing with a literal needs this exact overload: without it the literal would convert
  // equally well to Codigo and to std::string, and the call would be ambiguous.
  friend bool operator==(const Codigo& a, const char* b) { return a.valor == b; }
};

// Each use makes an empty tag type and an alias: DV_CODIGO(Mod) declares ModTag and Mod =
// Codigo<ModTag>. The tag holds no data and serves only to make the aliases distinct types, which
// the overloads of Desc depend on.
#define DV_CODIGO(Nome) \
  struct Nome##Tag {};  \
  using Nome = Codigo<Nome##Tag>;
// The macro is undefined right after this list, so a new code type has to be added inside it.
DV_CODIGO(Mod)
DV_CODIGO(TipoAmbiente)
DV_CODIGO(CRT)
DV_CODIGO(TpNF)
DV_CODIGO(IdDest)
DV_CODIGO(TpImp)
DV_CODIGO(TpEmis)
DV_CODIGO(FinNFe)
DV_CODIGO(TpNFDebito)
DV_CODIGO(TpNFCredito)
DV_CODIGO(IndFinal)
DV_CODIGO(IndPres)
DV_CODIGO(ProcEmi)
DV_CODIGO(IndIEDest)
DV_CODIGO(IndTot)
DV_CODIGO(Orig)
DV_CODIGO(ModBC)
DV_CODIGO(ModBCST)
DV_CODIGO(MotDesICMS)
DV_CODIGO(TpIntegra)
DV_CODIGO(TBand)
DV_CODIGO(ModFrete)
DV_CODIGO(TPag)
#undef DV_CODIGO
using CSitNFe = int64_t;

// A date without time of day, written as year-month-day.
struct Data {
  // A type of its own, so that a visitor can tell a plain date from a timestamp by overload,
  // without knowing the field's name.
  types::Time t;
};

// ---------------------------------------------------------------- header

struct RefNF {
  // Mod is plain text here; within this struct the member hides the code type of the same name.
  std::string CUF, AAMM, CNPJ, Mod;
  int64_t Serie = 0, NNF = 0;
  // V is any visitor that can be called with a name and a value, whether text, number, nested
  // record or list. The method is const and only reads. A new field needs both the member and a
  // line here, placed where the layout expects the element, because a member without a line is not
  // seen by the visitor.
  template <class V>
  void Campos(V& v) const {
    v("cUF", CUF);
    v("AAMM", AAMM);
    v("CNPJ", CNPJ);
    v("mod", Mod);
    v("serie", Serie);
    v("nNF", NNF);
  }
};
struct RefNFP {
  // Compared with RefNF this adds CPF and IE between the CNPJ and the model, and RefCTe at the
  // end.
  std::string CUF, AAMM, CNPJ, CPF, IE, Mod;
  int64_t Serie = 0, NNF = 0;
  std::string RefCTe;
  template <class V>
  void Campos(V& v) const {
    v("cUF", CUF);
    v("AAMM", AAMM);
    v("CNPJ", CNPJ);
    v("CPF", CPF);
    v("IE", IE);
    v("mod", Mod);
    v("serie", Serie);
    v("nNF", NNF);
    v("refCTe", RefCTe);
  }
};
struct NFRef {
  std::string RefNFe;
  // The member has the same name as its type, so the type is written with its namespace; the short
  // form would change the meaning of the name inside the class. The same pattern recurs through
  // the records below.
  dfecomponent::RefNF RefNF;
  dfecomponent::RefNFP RefNFP;
  template <class V>
  void Campos(V& v) const {
    // All three forms of reference are passed on, filled or not. Nothing in the record marks which
    // one is in use.
    v("refNFe", RefNFe);
    v("refNF", RefNF);
    v("refNFP", RefNFP);
  }
};
struct GPagAntecipado {
  std::vector<std::string> RefNFe;
  template <class V>
  void Campos(V& v) const {
    // A list is handed over in a single call, so repeating the element for each entry is up to the
    // visitor.
    v("refNFe", RefNFe);
  }
};

struct Ide {
  std::string Versao;
  // A number here, while the referenced notes above keep theirs as text.
  int64_t CUF = 0;
  // Text, so that leading zeros survive.
  std::string CNF;
  std::string NatOp;
  dfecomponent::Mod Mod;
  int64_t Serie = 0;
  std::string ChNFe;            // the 44-character key; no XML name
  std::string CodigoBarra128c;  // base64 PNG of the key's bar code; not serialised
  int64_t NNF = 0;
  types::Time DhEmi;
  types::Time DhSaiEnt;
  dfecomponent::TpNF TpNF;
  dfecomponent::IdDest IdDest;
  std::string CMunFG;
  dfecomponent::TpImp TpImp;
  dfecomponent::TpEmis TpEmis;
  std::string CDV;
  TipoAmbiente TpAmb;
  // Decides NFe::SomenteIbsCbs: "5" and "6" make it true, any other value, the empty one included,
  // makes it false.
  dfecomponent::FinNFe FinNFe;
  dfecomponent::TpNFDebito TpNFDebito;
  dfecomponent::TpNFCredito TpNFCredito;
  dfecomponent::IndFinal IndFinal;
  dfecomponent::IndPres IndPres;
  dfecomponent::ProcEmi ProcEmi;
  std::string VerProc;
  types::Time DhCont;
  std::string XJust;
  std::vector<dfecomponent::NFRef> NFRef;
  dfecomponent::GPagAntecipado GPagAntecipado;
  template <class V>
  void Campos(V& v) const {
    v("versao", Versao);
    v("cUF", CUF);
    v("cNF", CNF);
    v("natOp", NatOp);
    v("mod", Mod);
    v("serie", Serie);
    // The key goes to the visitor under the member's own name. The presence flags of the IBS and
    // CBS groups further down are passed in the same way.
    v("ChNFe", ChNFe);
    v("nNF", NNF);
    v("dhEmi", DhEmi);
    v("dhSaiEnt", DhSaiEnt);
    v("tpNF", TpNF);
    v("idDest", IdDest);
    v("cMunFG", CMunFG);
    v("tpImp", TpImp);
    v("tpEmis", TpEmis);
    v("cDV", CDV);
    v("tpAmb", TpAmb);
    v("finNFe", FinNFe);
    v("tpNFDebito", TpNFDebito);
    v("tpNFCredito", TpNFCredito);
    v("indFinal", IndFinal);
    v("indPres", IndPres);
    v("procEmi", ProcEmi);
    v("verProc", VerProc);
    v("dhCont", DhCont);
    v("xJust", XJust);
    // XML names are case-sensitive: the element has a lower-case r, unlike the member.
    v("NFref", NFRef);
    v("gPagAntecipado", GPagAntecipado);
  }
};

// ---------------------------------------------------------------- parties

// enderEmit / enderDest; only the recipient's address has xCpl.
template <bool kComCpl>
struct Endereco {
  // XCpl is a member of both forms, so code that fills an address can treat them alike. A value
  // stored there in an Endereco<false> never reaches the visitor.
  std::string XLgr, Nro, XCpl, XBairro, CMun, XMun, UF, CEP, CPais, XPais, Fone;
  template <class V>
  void Campos(V& v) const {
    v("xLgr", XLgr);
    v("nro", Nro);
    // Decided at compile time: for the issuer's form the call does not exist, so the visitor does
    // not get even an empty xCpl.
    if constexpr (kComCpl) v("xCpl", XCpl);
    v("xBairro", XBairro);
    v("cMun", CMun);
    v("xMun", XMun);
    v("UF", UF);
    v("CEP", CEP);
    v("cPais", CPais);
    v("xPais", XPais);
    v("fone", Fone);
  }
};

struct Emit {
  std::string CNPJ;  // also a CPF issuer's number
  std::string CPF;   // left out when empty
  std::string XNome, XFant;
  std::string LogoUrl;  // not serialised
  Endereco<false> EnderEmit;
  std::string IE, IEST;
  dfecomponent::CRT CRT;
  template <class V>
  void Campos(V& v) const {
    v("CNPJ", CNPJ);
    // The visitor has to offer OmitEmpty besides the plain call. With the plain call, the decision
    // about an empty value is left to the visitor.
    v.OmitEmpty("CPF", CPF);
    v("xNome", XNome);
    v("xFant", XFant);
    v("enderEmit", EnderEmit);
    v("IE", IE);
    v("IEST", IEST);
    v("CRT", CRT);
  }
};

struct Dest {
  // CPF comes before CNPJ here, the reverse of Emit, AutXML and the delivery addresses; the order
  // in Campos matches.
  std::string CPF, CNPJ, XNome;
  Endereco<true> EnderDest;
  // IndIEDestFromDocumento returns a matching pair for this field and IE. Take both from the same
  // call: only indicator "1" comes with a registration, while "2" and "9" come with an empty one.
  dfecomponent::IndIEDest IndIEDest;
  std::string IE, Email;
  template <class V>
  void Campos(V& v) const {
    v("CPF", CPF);
    v("CNPJ", CNPJ);
    v("xNome", XNome);
    v("enderDest", EnderDest);
    v("indIEDest", IndIEDest);
    v("IE", IE);
    v("email", Email);
  }
};

struct AutXML {
  std::string CNPJ, CPF;
  template <class V>
  void Campos(V& v) const {
    v("CNPJ", CNPJ);
    v("CPF", CPF);
  }
};

struct EntregaRetirada {
  // One type for both the pickup and the delivery address. The element name comes from the call in
  // InfNfe::Campos, so nothing here tells the two apart.
  std::string CNPJ, CPF, XNome, XLgr, Nro, XCpl, XBairro, CMun, XMun, UF, CEP, Fone, Email, IE;
  template <class V>
  void Campos(V& v) const {
    v("CNPJ", CNPJ);
    v("CPF", CPF);
    // Five fields of this record are left out when empty: xName's element xNome, CEP, fone, email
    // and IE. The others go through the plain call even when blank.
    v.OmitEmpty("xNome", XNome);
    v("xLgr", XLgr);
    v("nro", Nro);
    v("xCpl", XCpl);
    v("xBairro", XBairro);
    v("cMun", CMun);
    v("xMun", XMun);
    v("UF", UF);
    v.OmitEmpty("CEP", CEP);
    v.OmitEmpty("fone", Fone);
    v.OmitEmpty("email", Email);
    v.OmitEmpty("IE", IE);
  }
};

// ---------------------------------------------------------------- items: product

struct Rastro {
  std::string NLote;
  // Numbers start at zero and carry no mark for being unset, so to a visitor a quantity nobody
  // filled looks the same as a real zero. This holds for the amounts and rates of the other
  // records too.
  double QLote = 0;
  Data DFab, DVal;
  std::string CAgreg;
  template <class V>
  void Campos(V& v) const {
    v("nLote", NLote);
    v("qLote", QLote);
    v("dFab", DFab);
    v("dVal", DVal);
    v("cAgreg", CAgreg);
  }
};
struct Med {
  std::string CProdANVISA, XMotivoIsencao;
  double VPMC = 0;
  template <class V>
  void Campos(V& v) const {
    v("cProdANVISA", CProdANVISA);
    v("xMotivoIsencao", XMotivoIsencao);
    v("vPMC", VPMC);
  }
};
struct Encerrante {
  std::string UFCons, NBico, NBomba, NTanque;
  double VEncIni = 0, VEncFin = 0;
  template <class V>
  void Campos(V& v) const {
    v("UFCons", UFCons);
    v("nBico", NBico);
    v("nBomba", NBomba);
    v("nTanque", NTanque);
    v("vEncIni", VEncIni);
    v("vEncFin", VEncFin);
  }
};
struct OrigComb {
  int64_t IndImport = 0, CUFOrig = 0;
  double POrig = 0;
  template <class V>
  void Campos(V& v) const {
    v("indImport", IndImport);
    v("cUFOrig", CUFOrig);
    v("pOrig", POrig);
  }
};
struct Comb {
  std::string CProdANP, DescANP;
  double PGLP = 0, PGNn = 0, PGNi = 0, VPart = 0;
  std::string CODIF, UFCons;
  dfecomponent::Encerrante Encerrante;
  double PBio = 0;
  // An empty list stands for no origin entries; the group itself is a plain value and exists in
  // every Comb.
  std::vector<dfecomponent::OrigComb> OrigComb;
  template <class V>
  void Campos(V& v) const {
    v("cProdANP", CProdANP);
    v("descANP", DescANP);
    v("pGLP", PGLP);
    v("pGNn", PGNn);
    v("pGNi", PGNi);
    v("vPart", VPart);
    v("CODIF", CODIF);
    v("UFCons", UFCons);
    v("encerrante", Encerrante);
    v("pBio", PBio);
    v("origComb", OrigComb);
  }
};
struct Prod {
  // Product and tax codes are text, which keeps leading zeros.
  std::string CProd, CEAN, XProd, NCM, CEST, CFOP, UCom;
  // VProd is stored, not derived: changing QCom or VUnCom leaves it as it was, so whoever changes
  // one of them must set the total again. The taxable quantity and unit price below are likewise
  // independent of these.
  double QCom = 0, VUnCom = 0, VProd = 0;
  std::string CEANTrib, UTrib;
  double QTrib = 0, VUnTrib = 0, VFrete = 0, VSeg = 0, VDesc = 0, VOutro = 0;
  dfecomponent::IndTot IndTot;
  std::string XPed, NItemPed;
  std::vector<dfecomponent::Rastro> Rastro;
  // The one optional group of the model: an empty optional means no such group, which differs from
  // a Med with blank fields. The visitor receives the optional itself and has to handle the empty
  // case. Comb below has no such state and is there for every product.
  std::optional<dfecomponent::Med> Med;
  dfecomponent::Comb Comb;
  template <class V>
  void Campos(V& v) const {
    v("cProd", CProd);
    v("cEAN", CEAN);
    v("xProd", XProd);
    v("NCM", NCM);
    v("CEST", CEST);
    v("CFOP", CFOP);
    v("uCom", UCom);
    v("qCom", QCom);
    v("vUnCom", VUnCom);
    v("vProd", VProd);
    v("cEANTrib", CEANTrib);
    v("uTrib", UTrib);
    v("qTrib", QTrib);
    v("vUnTrib", VUnTrib);
    v("vFrete", VFrete);
    v("vSeg", VSeg);
    v("vDesc", VDesc);
    v("vOutro", VOutro);
    v("indTot", IndTot);
    v("xPed", XPed);
    v("nItemPed", NItemPed);
    v("rastro", Rastro);
    v("med", Med);
    v("comb", Comb);
  }
};

// ---------------------------------------------------------------- items: ICMS

#define DV_ORIG_CST(cst)   \
  dfecomponent::Orig Orig; \
  std::string cst;
// The argument serves as both member and element name: CST gives v("CST", CST) and CSOSN gives
// v("CSOSN", CSOSN). The macro ends with its own semicolon, which is why the first v(...) of a
// group can follow it on the same line.
#define DV_CAMPOS_ORIG_CST(cst) \
  v("orig", Orig);              \
  v(#cst, cst);

struct ICMS00 {
  // Expands to two members, Orig and the code, with their semicolons. DV_CAMPOS_ORIG_CST writes
  // the same two first, so every group built with the pair starts with orig and its code.
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  // Det's getters look at this group first, so a positive figure here hides those of the groups
  // after it.
  double VBC = 0, PICMS = 0, VICMS = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("vBC", VBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
  }
};
struct ICMS02 {
  DV_ORIG_CST(CST)
  double QBCMono = 0, AdRemICMS = 0, VICMSMono = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("qBCMono", QBCMono);
    v("adRemICMS", AdRemICMS);
    v("vICMSMono", VICMSMono);
  }
};
struct ICMS10 {
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  double VBC = 0, PICMS = 0, VICMS = 0;
  dfecomponent::ModBCST ModBCST;
  // The DANFE getters take VBC, PICMS and VICMS of this group and do not read these ST fields.
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("vBC", VBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
  }
};
struct ICMS15 {
  DV_ORIG_CST(CST)
  double QBCMono = 0, AdRemICMS = 0, VICMSMono = 0, QBCMonoReten = 0, AdRemICMSReten = 0,
         VICMSMonoReten = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("qBCMono", QBCMono);
    v("adRemICMS", AdRemICMS);
    v("vICMSMono", VICMSMono);
    v("qBCMonoReten", QBCMonoReten);
    v("adRemICMSReten", AdRemICMSReten);
    v("vICMSMonoReten", VICMSMonoReten);
  }
};
struct ICMS20 {
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  // pRedBC goes before vBC here and in ICMS51 and ICMS70, whereas ICMS90, ICMSPart and ICMSSN900
  // put vBC first. The order has to be checked for each group when one is copied from another.
  double PRedBC = 0, VBC = 0, PICMS = 0, VICMS = 0, VICMSDeson = 0;
  dfecomponent::MotDesICMS MotDesICMS;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("pRedBC", PRedBC);
    v("vBC", VBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("vICMSDeson", VICMSDeson);
    v("motDesICMS", MotDesICMS);
  }
};
struct ICMS30 {
  DV_ORIG_CST(CST)
  dfecomponent::ModBCST ModBCST;
  // With only ST amounts and the relief value, this group gives Det::GetCst its origin and code
  // but nothing to the base, value and rate getters.
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0, VICMSDeson = 0;
  dfecomponent::MotDesICMS MotDesICMS;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
    v("vICMSDeson", VICMSDeson);
    v("motDesICMS", MotDesICMS);
  }
};
struct ICMS40 {
  DV_ORIG_CST(CST)
  double VICMSDeson = 0;
  dfecomponent::MotDesICMS MotDesICMS;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("vICMSDeson", VICMSDeson);
    v("motDesICMS", MotDesICMS);
  }
};
struct ICMS51 {
  DV_ORIG_CST(CST)
  double VICMSDeson = 0;
  dfecomponent::ModBC ModBC;
  // Three amounts stand side by side: VICMSOp, VICMSDif and VICMS. Det::GetIcmsValor reads only
  // VICMS, so filling just the other two leaves the shown value at zero.
  double PRedBC = 0, VBC = 0, PICMS = 0, VICMSOp = 0, PDif = 0, VICMSDif = 0, VICMS = 0;
  template <class V>
  void Campos(V& v) const {
    // vICMSDeson comes directly after the code in this group; in ICMS20, ICMS70 and ICMS90 it is
    // near the end.
    DV_CAMPOS_ORIG_CST(CST) v("vICMSDeson", VICMSDeson);
    v("modBC", ModBC);
    v("pRedBC", PRedBC);
    v("vBC", VBC);
    v("pICMS", PICMS);
    v("vICMSOp", VICMSOp);
    v("pDif", PDif);
    v("vICMSDif", VICMSDif);
    v("vICMS", VICMS);
  }
};
struct ICMS53 {
  DV_ORIG_CST(CST)
  double QBCMono = 0, AdRemICMS = 0, VICMSMonoOp = 0, PDif = 0, VICMSMonoDif = 0, VICMSMono = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("qBCMono", QBCMono);
    v("adRemICMS", AdRemICMS);
    v("vICMSMonoOp", VICMSMonoOp);
    v("pDif", PDif);
    v("vICMSMonoDif", VICMSMonoDif);
    v("vICMSMono", VICMSMono);
  }
};
struct ICMS60 {
  DV_ORIG_CST(CST)
  double VBCSTRet = 0, VICMSSTRet = 0, PST = 0, VICMSSubstituto = 0, VBCFCPSTRet = 0, PFCPSTRet = 0,
         VFCPSTRet = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("vBCSTRet", VBCSTRet);
    v("vICMSSTRet", VICMSSTRet);
    v("pST", PST);
    v("vICMSSubstituto", VICMSSubstituto);
    v("vBCFCPSTRet", VBCFCPSTRet);
    v("pFCPSTRet", PFCPSTRet);
    v("vFCPSTRet", VFCPSTRet);
  }
};
struct ICMS61 {
  DV_ORIG_CST(CST)
  double QBCMonoRet = 0, AdRemICMSRet = 0, VICMSMonoRet = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("qBCMonoRet", QBCMonoRet);
    v("adRemICMSRet", AdRemICMSRet);
    v("vICMSMonoRet", VICMSMonoRet);
  }
};
// ICMS70 and ICMS90 differ in the order of their first elements.
struct ICMS70 {
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  double PRedBC = 0, VBC = 0, PICMS = 0, VICMS = 0;
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, VICMSST = 0, PICMSST = 0, VICMSDeson = 0;
  dfecomponent::MotDesICMS MotDesICMS;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("pRedBC", PRedBC);
    v("vBC", VBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("vICMSST", VICMSST);
    v("pICMSST", PICMSST);
    v("vICMSDeson", VICMSDeson);
    v("motDesICMS", MotDesICMS);
  }
};
struct ICMS90 {
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  double VBC = 0, PRedBC = 0, PICMS = 0, VICMS = 0;
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0, VICMSDeson = 0;
  dfecomponent::MotDesICMS MotDesICMS;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("vBC", VBC);
    v("pRedBC", PRedBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
    v("vICMSDeson", VICMSDeson);
    v("motDesICMS", MotDesICMS);
  }
};
struct ICMSPart {  // not used by the writer
  DV_ORIG_CST(CST)
  dfecomponent::ModBC ModBC;
  double VBC = 0, PRedBC = 0, PICMS = 0, VICMS = 0;
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, PICMSST = 0, VICMSST = 0, PBCOp = 0;
  std::string UFST;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("modBC", ModBC);
    v("vBC", VBC);
    v("pRedBC", PRedBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
    v("PBCOp", PBCOp);
    v("UFST", UFST);
  }
};
struct ICMSSTGrupo {  // element ICMSST
  DV_ORIG_CST(CST)
  double VBCSTRet = 0, VICMSSTRet = 0, VBCSTDest = 0, VICMSSTDest = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CST) v("vBCSTRet", VBCSTRet);
    v("vICMSSTRet", VICMSSTRet);
    v("vBCSTDest", VBCSTDest);
    v("vICMSSTDest", VICMSSTDest);
  }
};
struct ICMSSN101 {
  // The same macro with CSOSN: member and element are both named CSOSN, and the group has no CST
  // member. Det::GetCst reads whichever of the two a group has.
  DV_ORIG_CST(CSOSN)
  double PCredSN = 0, VCredICMSSN = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CSOSN) v("pCredSN", PCredSN);
    v("vCredICMSSN", VCredICMSSN);
  }
};
struct ICMSSN102 {  // also ICMSSN103
  DV_ORIG_CST(CSOSN)
  template <class V>
  void Campos(V& v) const {
    // The whole group is the origin and the code, so the macro is the entire body and brings its
    // own semicolons.
    DV_CAMPOS_ORIG_CST(CSOSN)
  }
};
struct ICMSSN201 {
  DV_ORIG_CST(CSOSN)
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0, PCredSN = 0,
         VCredICMSSN = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CSOSN) v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
    v("pCredSN", PCredSN);
    v("vCredICMSSN", VCredICMSSN);
  }
};
struct ICMSSN202 {
  DV_ORIG_CST(CSOSN)
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CSOSN) v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
  }
};
// VBCSTRet is a fallback in Det::GetIcmsBc, but the value and rate getters have no entry for this
// group. An item with only this group filled therefore has a base and zero for the other two.
struct ICMSSN500 {
  DV_ORIG_CST(CSOSN)
  double VBCSTRet = 0, VICMSSubstituto = 0, PST = 0, VICMSSTRet = 0;
  template <class V>
  void Campos(V& v) const {
    // The order differs from ICMS60, which has the same four fields: there vICMSSTRet is second
    // and vICMSSubstituto fourth, here it is the other way round.
    DV_CAMPOS_ORIG_CST(CSOSN) v("vBCSTRet", VBCSTRet);
    v("vICMSSubstituto", VICMSSubstituto);
    v("pST", PST);
    v("vICMSSTRet", VICMSSTRet);
  }
};
struct ICMSSN900 {
  DV_ORIG_CST(CSOSN)
  dfecomponent::ModBC ModBC;
  // Last in the lists of all three ICMS getters, so these figures are used only when no earlier
  // group has a positive one.
  double VBC = 0, PRedBC = 0, PICMS = 0, VICMS = 0;
  dfecomponent::ModBCST ModBCST;
  double PMVAST = 0, PRedBCST = 0, VBCST = 0, PICMSST = 0, VICMSST = 0, PCredSN = 0,
         VCredICMSSN = 0;
  template <class V>
  void Campos(V& v) const {
    DV_CAMPOS_ORIG_CST(CSOSN) v("modBC", ModBC);
    v("vBC", VBC);
    v("pRedBC", PRedBC);
    v("pICMS", PICMS);
    v("vICMS", VICMS);
    v("modBCST", ModBCST);
    v("pMVAST", PMVAST);
    v("pRedBCST", PRedBCST);
    v("vBCST", VBCST);
    v("pICMSST", PICMSST);
    v("vICMSST", VICMSST);
    v("pCredSN", PCredSN);
    v("vCredICMSSN", VCredICMSSN);
  }
};
#undef DV_ORIG_CST
#undef DV_CAMPOS_ORIG_CST

// One group per situation code; a group is in use when its CST/CSOSN is set.
struct ICMS {
  // The groups exist side by side, and nothing stops two from being filled. When an item moves
  // from one situation to another the old group has to be cleared: a leftover base of 100 in
  // ICMS00 would be shown instead of 80 in ICMS20, because the getters take the first positive
  // one.
  dfecomponent::ICMS00 ICMS00;
  dfecomponent::ICMS02 ICMS02;
  dfecomponent::ICMS10 ICMS10;
  dfecomponent::ICMS15 ICMS15;
  dfecomponent::ICMS20 ICMS20;
  dfecomponent::ICMS30 ICMS30;
  dfecomponent::ICMS40 ICMS40;
  dfecomponent::ICMS51 ICMS51;
  dfecomponent::ICMS53 ICMS53;
  dfecomponent::ICMS60 ICMS60;
  dfecomponent::ICMS61 ICMS61;
  dfecomponent::ICMS70 ICMS70;
  dfecomponent::ICMS90 ICMS90;
  dfecomponent::ICMSPart ICMSPart;
  // The type has a different name from the member; the element is still ICMSST, since the name
  // passed in Campos decides.
  ICMSSTGrupo ICMSST;
  dfecomponent::ICMSSN101 ICMSSN101;
  dfecomponent::ICMSSN102 ICMSSN102;
  // Shares the type of ICMSSN102; only the name passed in Campos makes it a separate element.
  dfecomponent::ICMSSN102 ICMSSN103;
  dfecomponent::ICMSSN201 ICMSSN201;
  dfecomponent::ICMSSN202 ICMSSN202;
  dfecomponent::ICMSSN500 ICMSSN500;
  dfecomponent::ICMSSN900 ICMSSN900;
  template <class V>
  void Campos(V& v) const {
    v("ICMS00", ICMS00);
    v("ICMS02", ICMS02);
    v("ICMS10", ICMS10);
    v("ICMS15", ICMS15);
    v("ICMS20", ICMS20);
    v("ICMS30", ICMS30);
    v("ICMS40", ICMS40);
    v("ICMS51", ICMS51);
    v("ICMS53", ICMS53);
    v("ICMS60", ICMS60);
    v("ICMS61", ICMS61);
    v("ICMS70", ICMS70);
    v("ICMS90", ICMS90);
    v("ICMSPart", ICMSPart);
    v("ICMSST", ICMSST);
    v("ICMSSN101", ICMSSN101);
    v("ICMSSN102", ICMSSN102);
    v("ICMSSN103", ICMSSN103);
    v("ICMSSN201", ICMSSN201);
    v("ICMSSN202", ICMSSN202);
    v("ICMSSN500", ICMSSN500);
    v("ICMSSN900", ICMSSN900);
  }
};

// ---------------------------------------------------------------- items: IPI, PIS, COFINS,
// interstate, IS

struct IPITrib {
  std::string CST;
  double VBC = 0, PIPI = 0, VIPI = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("vBC", VBC);
    v("pIPI", PIPI);
    v("vIPI", VIPI);
  }
};
struct SoCST {
  // Common type of the groups that consist of a code alone: IPINT, PISNT and COFINSNT. The
  // parent's Campos gives each its element name.
  std::string CST;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
  }
};
struct IPI {
  std::string ClEnq, CNPJProd, CSelo, QSelo, CEnq;
  // IPITrib carries base, rate and amount, IPINT only a code. Both are plain values, so both exist
  // in every item and both are passed to the visitor.
  dfecomponent::IPITrib IPITrib;
  SoCST IPINT;
  template <class V>
  void Campos(V& v) const {
    v("clEnq", ClEnq);
    v("CNPJProd", CNPJProd);
    v("cSelo", CSelo);
    v("qSelo", QSelo);
    v("cEnq", CEnq);
    v("IPITrib", IPITrib);
    v("IPINT", IPINT);
  }
};

struct PISAliq {
  std::string CST;
  double VBC = 0, PPIS = 0, VPIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("vBC", VBC);
    v("pPIS", PPIS);
    v("vPIS", VPIS);
  }
};
struct PISQtde {
  std::string CST;
  double QBCProd = 0, VAliqProd = 0, VPIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vPIS", VPIS);
  }
};
struct PISOutr {
  std::string CST;
  // Has both pairs of inputs: VBC with PPIS, and QBCProd with VAliqProd. PISAliq has only the
  // first pair and PISQtde only the second. The COFINS groups follow the same division.
  double VBC = 0, PPIS = 0, QBCProd = 0, VAliqProd = 0, VPIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("vBC", VBC);
    v("pPIS", PPIS);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vPIS", VPIS);
  }
};
struct PIS {
  dfecomponent::PISAliq PISAliq;
  dfecomponent::PISQtde PISQtde;
  SoCST PISNT;
  dfecomponent::PISOutr PISOutr;
  template <class V>
  void Campos(V& v) const {
    v("PISAliq", PISAliq);
    v("PISQtde", PISQtde);
    v("PISNT", PISNT);
    v("PISOutr", PISOutr);
  }
};
struct PISST {
  // No CST member, unlike the variants inside PIS; this record is a sibling of PIS in Imposto, not
  // one of them.
  double VBC = 0, PPIS = 0, QBCProd = 0, VAliqProd = 0, VPIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("vBC", VBC);
    v("pPIS", PPIS);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vPIS", VPIS);
  }
};
struct COFINSAliq {
  std::string CST;
  double VBC = 0, PCOFINS = 0, VCOFINS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("vBC", VBC);
    v("pCOFINS", PCOFINS);
    v("vCOFINS", VCOFINS);
  }
};
struct COFINSQtde {
  std::string CST;
  double QBCProd = 0, VAliqProd = 0, VCOFINS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vCOFINS", VCOFINS);
  }
};
struct COFINSOutr {
  std::string CST;
  double VBC = 0, PCOFINS = 0, QBCProd = 0, VAliqProd = 0, VCOFINS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("vBC", VBC);
    v("pCOFINS", PCOFINS);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vCOFINS", VCOFINS);
  }
};
struct COFINS {
  dfecomponent::COFINSAliq COFINSAliq;
  dfecomponent::COFINSQtde COFINSQtde;
  SoCST COFINSNT;
  dfecomponent::COFINSOutr COFINSOutr;
  template <class V>
  void Campos(V& v) const {
    v("COFINSAliq", COFINSAliq);
    v("COFINSQtde", COFINSQtde);
    v("COFINSNT", COFINSNT);
    v("COFINSOutr", COFINSOutr);
  }
};
struct COFINSST {
  std::string CST;  // never written
  double VBC = 0, PCOFINS = 0, QBCProd = 0, VAliqProd = 0, VCOFINS = 0;
  template <class V>
  void Campos(V& v) const {
    v("vBC", VBC);
    v("pCOFINS", PCOFINS);
    v("qBCProd", QBCProd);
    v("vAliqProd", VAliqProd);
    v("vCOFINS", VCOFINS);
  }
};
struct ICMSUFDest {
  double VBCUFDest = 0, VBCFCPUFDest = 0, PFCPUFDest = 0, PICMSUFDest = 0, PICMSInter = 0,
         PICMSInterPart = 0, VFCPUFDest = 0, VICMSUFDest = 0, VICMSUFRemet = 0;
  template <class V>
  void Campos(V& v) const {
    v("vBCUFDest", VBCUFDest);
    v("vBCFCPUFDest", VBCFCPUFDest);
    v("pFCPUFDest", PFCPUFDest);
    v("pICMSUFDest", PICMSUFDest);
    v("pICMSInter", PICMSInter);
    v("pICMSInterPart", PICMSInterPart);
    v("vFCPUFDest", VFCPUFDest);
    v("vICMSUFDest", VICMSUFDest);
    v("vICMSUFRemet", VICMSUFRemet);
  }
};
struct IS {
  std::string CSTIS, CClassTribIS;
  // The member PIS is a figure of this group, written as pIS. It has nothing to do with the PIS
  // record or the PIS element, from which only the case of the first letter separates it.
  double VBCIS = 0, PIS = 0, PISEspec = 0;
  std::string UTrib;
  double QTrib = 0, VIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CSTIS", CSTIS);
    v("cClassTribIS", CClassTribIS);
    v("vBCIS", VBCIS);
    v("pIS", PIS);
    v("pISEspec", PISEspec);
    v("uTrib", UTrib);
    v("qTrib", QTrib);
    v("vIS", VIS);
  }
};

// ---------------------------------------------------------------- items: IBS and CBS

struct GDif {
  // Used by GIBSUF, GIBSMun and GCBS alike, as are GDevTrib and GRed, so a field added to one of
  // these small groups appears in all three places.
  double PDif = 0, VDif = 0;
  template <class V>
  void Campos(V& v) const {
    v("pDif", PDif);
    v("vDif", VDif);
  }
};
struct GDevTrib {
  double VDevTrib = 0;
  template <class V>
  void Campos(V& v) const {
    v("vDevTrib", VDevTrib);
  }
};
struct GRed {
  double PRedAliq = 0, PAliqEfet = 0;
  template <class V>
  void Campos(V& v) const {
    v("pRedAliq", PRedAliq);
    v("pAliqEfet", PAliqEfet);
  }
};
struct GIBSUF {
  double PIBSUF = 0;
  dfecomponent::GDif GDif;
  dfecomponent::GDevTrib GDevTrib;
  dfecomponent::GRed GRed;
  // The amount is stored as the caller computed it. Nothing here applies PIBSUF or the groups
  // above to a base, and the base itself is in GIBSCBS.
  double VIBSUF = 0;
  template <class V>
  void Campos(V& v) const {
    v("pIBSUF", PIBSUF);
    v("gDif", GDif);
    v("gDevTrib", GDevTrib);
    v("gRed", GRed);
    v("vIBSUF", VIBSUF);
  }
};
struct GIBSMun {
  // Same shape as GIBSUF. The types stay separate because the rate and amount have other element
  // names.
  double PIBSMun = 0;
  dfecomponent::GDif GDif;
  dfecomponent::GDevTrib GDevTrib;
  dfecomponent::GRed GRed;
  double VIBSMun = 0;
  template <class V>
  void Campos(V& v) const {
    v("pIBSMun", PIBSMun);
    v("gDif", GDif);
    v("gDevTrib", GDevTrib);
    v("gRed", GRed);
    v("vIBSMun", VIBSMun);
  }
};
struct GCBS {
  double PCBS = 0;
  dfecomponent::GDif GDif;
  dfecomponent::GDevTrib GDevTrib;
  dfecomponent::GRed GRed;
  double VCBS = 0;
  template <class V>
  void Campos(V& v) const {
    v("pCBS", PCBS);
    v("gDif", GDif);
    v("gDevTrib", GDevTrib);
    v("gRed", GRed);
    v("vCBS", VCBS);
  }
};
struct GTribRegular {
  std::string CSTReg;
  double CClassTribReg = 0, PAliqEfetRegIBSUF = 0, VTribRegIBSUF = 0, PAliqEfetRegIBSMun = 0,
         VTribRegIBSMun = 0, PAliqEfetRegCBS = 0, VTribRegCBS = 0;
  template <class V>
  void Campos(V& v) const {
    v("CSTReg", CSTReg);
    v("cClassTribReg", CClassTribReg);
    v("pAliqEfetRegIBSUF", PAliqEfetRegIBSUF);
    v("vTribRegIBSUF", VTribRegIBSUF);
    v("pAliqEfetRegIBSMun", PAliqEfetRegIBSMun);
    v("vTribRegIBSMun", VTribRegIBSMun);
    v("pAliqEfetRegCBS", PAliqEfetRegCBS);
    v("vTribRegCBS", VTribRegCBS);
  }
};
struct GTribCompraGov {  // not used by the writer
  double PAliqIBSUF = 0, VTribIBSUF = 0, PAliqIBSMun = 0, VTribIBSMun = 0, PAliqCBS = 0,
         VTribCBS = 0;
  template <class V>
  void Campos(V& v) const {
    v("pAliqIBSUF", PAliqIBSUF);
    v("vTribIBSUF", VTribIBSUF);
    v("pAliqIBSMun", PAliqIBSMun);
    v("vTribIBSMun", VTribIBSMun);
    v("pAliqCBS", PAliqCBS);
    v("vTribCBS", VTribCBS);
  }
};
struct GIBSCBS {
  // One base for GIBSUF, GIBSMun and GCBS: none of them has a base of its own.
  double VBC = 0;
  dfecomponent::GIBSUF GIBSUF;
  dfecomponent::GIBSMun GIBSMun;
  // Kept apart from VIBSUF and VIBSMun and not calculated from them, so the three must be set
  // consistently.
  double VIBS = 0;
  dfecomponent::GCBS GCBS;
  dfecomponent::GTribRegular GTribRegular;
  dfecomponent::GTribCompraGov GTribCompraGov;
  template <class V>
  void Campos(V& v) const {
    v("vBC", VBC);
    v("gIBSUF", GIBSUF);
    v("gIBSMun", GIBSMun);
    v("vIBS", VIBS);
    v("gCBS", GCBS);
    v("gTribRegular", GTribRegular);
    v("gTribCompraGov", GTribCompraGov);
  }
};

struct GMonoPadrao {
  // The combined form, with one quantity for both taxes. NormalizaMonoV150 writes into it from the
  // split groups, and only where those have positive figures.
  double QBCMono = 0, AdRemIBS = 0, AdRemCBS = 0, VIBSMono = 0, VCBSMono = 0;
  template <class V>
  void Campos(V& v) const {
    v("qBCMono", QBCMono);
    v("adRemIBS", AdRemIBS);
    v("adRemCBS", AdRemCBS);
    v("vIBSMono", VIBSMono);
    v("vCBSMono", VCBSMono);
  }
};
struct GMonoReten {
  // Here each rate is followed by its amount, IBS first and then CBS. GMonoPadrao puts both rates
  // before both amounts, so the two lists cannot be copied from each other.
  double QBCMonoReten = 0, AdRemIBSReten = 0, VIBSMonoReten = 0, AdRemCBSReten = 0,
         VCBSMonoReten = 0;
  template <class V>
  void Campos(V& v) const {
    v("qBCMonoReten", QBCMonoReten);
    v("adRemIBSReten", AdRemIBSReten);
    v("vIBSMonoReten", VIBSMonoReten);
    v("adRemCBSReten", AdRemCBSReten);
    v("vCBSMonoReten", VCBSMonoReten);
  }
};
struct GMonoRet {
  // NormalizaMonoV150 sets only VIBSMonoRet and VCBSMonoRet; the quantity and the two rates have
  // no source in the split groups and keep what the caller put there.
  double QBCMonoRet = 0, AdRemIBSRet = 0, VIBSMonoRet = 0, AdRemCBSRet = 0, VCBSMonoRet = 0;
  template <class V>
  void Campos(V& v) const {
    v("qBCMonoRet", QBCMonoRet);
    v("adRemIBSRet", AdRemIBSRet);
    v("vIBSMonoRet", VIBSMonoRet);
    v("adRemCBSRet", AdRemCBSRet);
    v("vCBSMonoRet", VCBSMonoRet);
  }
};
struct GMonoDif {
  // Has no counterpart in the split groups, and NormalizaMonoV150 leaves it alone.
  double PDifIBS = 0, VIBSMonoDif = 0, PDifCBS = 0, VCBSMonoDif = 0;
  template <class V>
  void Campos(V& v) const {
    v("pDifIBS", PDifIBS);
    v("vIBSMonoDif", VIBSMonoDif);
    v("pDifCBS", PDifCBS);
    v("vCBSMonoDif", VCBSMonoDif);
  }
};

// The separated single-phase groups of layout 1.50.
struct MonoIBSAdRem {
  // Nested because the member and element names repeat those of the combined groups while the
  // fields differ. The path tells them apart: GIBSMonoAdRem.GMonoPadrao is the split group,
  // GMonoPadrao directly under IBSCBSMono the combined one.
  struct Padrao {
    double QBCMono = 0, AdRemIBS = 0, VIBSMono = 0;
    template <class V>
    void Campos(V& v) const {
      v("qBCMono", QBCMono);
      v("adRemIBS", AdRemIBS);
      v("vIBSMono", VIBSMono);
    }
  } GMonoPadrao;
  struct Reten {
    double QBCMonoReten = 0, AdRemIBSReten = 0, VIBSMonoReten = 0;
    template <class V>
    void Campos(V& v) const {
      v("qBCMonoReten", QBCMonoReten);
      v("adRemIBSReten", AdRemIBSReten);
      v("vIBSMonoReten", VIBSMonoReten);
    }
  } GMonoReten;
  struct Ret {
    // Only the amount exists in this form, with neither quantity nor rate.
    double VIBSMonoRet = 0;
    template <class V>
    void Campos(V& v) const {
      v("vIBSMonoRet", VIBSMonoRet);
    }
  } GMonoRet;
  template <class V>
  void Campos(V& v) const {
    v("gMonoPadrao", GMonoPadrao);
    v("gMonoReten", GMonoReten);
    v("gMonoRet", GMonoRet);
  }
};
struct MonoIBSAdValorem {
  struct Padrao {
    // Rates and amounts come separately for UF and Mun, with VIBSMono beside them.
    // NormalizaMonoV150 reads only VIBSMono, so it must be filled as well: 2 in VIBSMonoUF and 1
    // in VIBSMonoMun without a 3 in VIBSMono add nothing to the combined group.
    double VBCMono = 0, PAliqMonoUF = 0, VIBSMonoUF = 0, PAliqMonoMun = 0, VIBSMonoMun = 0,
           VIBSMono = 0;
    template <class V>
    void Campos(V& v) const {
      v("vBCMono", VBCMono);
      v("pAliqMonoUF", PAliqMonoUF);
      v("vIBSMonoUF", VIBSMonoUF);
      v("pAliqMonoMun", PAliqMonoMun);
      v("vIBSMonoMun", VIBSMonoMun);
      v("vIBSMono", VIBSMono);
    }
  } GMonoPadrao;
  struct Reten {
    // A single rate and amount, without the UF and Mun division of Padrao.
    double VBCMonoReten = 0, PAliqMonoReten = 0, VIBSMonoReten = 0;
    template <class V>
    void Campos(V& v) const {
      v("vBCMonoReten", VBCMonoReten);
      v("pAliqMonoReten", PAliqMonoReten);
      v("vIBSMonoReten", VIBSMonoReten);
    }
  } GMonoReten;
  struct Ret {
    double VIBSMonoRet = 0;
    template <class V>
    void Campos(V& v) const {
      v("vIBSMonoRet", VIBSMonoRet);
    }
  } GMonoRet;
  template <class V>
  void Campos(V& v) const {
    v("gMonoPadrao", GMonoPadrao);
    v("gMonoReten", GMonoReten);
    v("gMonoRet", GMonoRet);
  }
};
struct MonoCBSAdRem {
  struct Padrao {
    // Repeats the quantity that MonoIBSAdRem also has. When the two differ, NormalizaMonoV150
    // takes the larger.
    double QBCMono = 0, AdRemCBS = 0, VCBSMono = 0;
    template <class V>
    void Campos(V& v) const {
      v("qBCMono", QBCMono);
      v("adRemCBS", AdRemCBS);
      v("vCBSMono", VCBSMono);
    }
  } GMonoPadrao;
  struct Reten {
    double QBCMonoReten = 0, AdRemCBSReten = 0, VCBSMonoReten = 0;
    template <class V>
    void Campos(V& v) const {
      v("qBCMonoReten", QBCMonoReten);
      v("adRemCBSReten", AdRemCBSReten);
      v("vCBSMonoReten", VCBSMonoReten);
    }
  } GMonoReten;
  struct Ret {
    double VCBSMonoRet = 0;
    template <class V>
    void Campos(V& v) const {
      v("vCBSMonoRet", VCBSMonoRet);
    }
  } GMonoRet;
  template <class V>
  void Campos(V& v) const {
    v("gMonoPadrao", GMonoPadrao);
    v("gMonoReten", GMonoReten);
    v("gMonoRet", GMonoRet);
  }
};
struct MonoCBSAdValorem {
  struct Padrao {
    // One rate and one amount are enough here, as this tax has no UF and Mun parts. The base
    // VBCMono is not carried into the combined group, which has only a quantity.
    double VBCMono = 0, PAliqMonoCBS = 0, VCBSMono = 0;
    template <class V>
    void Campos(V& v) const {
      v("vBCMono", VBCMono);
      v("pAliqMonoCBS", PAliqMonoCBS);
      v("vCBSMono", VCBSMono);
    }
  } GMonoPadrao;
  struct Reten {
    double VBCMonoReten = 0, PAliqMonoReten = 0, VCBSMonoReten = 0;
    template <class V>
    void Campos(V& v) const {
      v("vBCMonoReten", VBCMonoReten);
      v("pAliqMonoReten", PAliqMonoReten);
      v("vCBSMonoReten", VCBSMonoReten);
    }
  } GMonoReten;
  struct Ret {
    double VCBSMonoRet = 0;
    template <class V>
    void Campos(V& v) const {
      v("vCBSMonoRet", VCBSMonoRet);
    }
  } GMonoRet;
  template <class V>
  void Campos(V& v) const {
    v("gMonoPadrao", GMonoPadrao);
    v("gMonoReten", GMonoReten);
    v("gMonoRet", GMonoRet);
  }
};

struct IBSCBSMono {
  // This record has two forms of the same figures: the combined groups first and the four split
  // groups after the totals. They are not kept in step automatically; NormalizaMonoV150 copies
  // from split to combined, never back.
  dfecomponent::GMonoPadrao GMonoPadrao;
  dfecomponent::GMonoReten GMonoReten;
  dfecomponent::GMonoRet GMonoRet;
  dfecomponent::GMonoDif GMonoDif;
  // Stored totals of the item. NormalizaMonoV150 does not update them, even when it changes the
  // amounts of the combined groups.
  double VTotIBSMonoItem = 0, VTotCBSMonoItem = 0;
  // The four split groups are the sources of NormalizaMonoV150, which reads them without changing
  // them.
  MonoIBSAdRem GIBSMonoAdRem;
  MonoIBSAdValorem GIBSMonoAdValorem;
  MonoCBSAdRem GCBSMonoAdRem;
  MonoCBSAdValorem GCBSMonoAdValorem;
  // Switches of the writer, not serialised.
  bool LeiauteV150 = false, IBSAdValorem = false, CBSAdValorem = false;
  // All the switches start false, and NormalizaMonoV150 neither reads nor sets them.
  bool ComMonoPadrao = false, ComMonoReten = false, ComMonoRet = false;
  template <class V>
  void Campos(V& v) const {
    v("gMonoPadrao", GMonoPadrao);
    v("gMonoReten", GMonoReten);
    v("gMonoRet", GMonoRet);
    v("gMonoDif", GMonoDif);
    v("vTotIBSMonoItem", VTotIBSMonoItem);
    v("vTotCBSMonoItem", VTotCBSMonoItem);
    // Both forms are listed, so a visitor sees the combined groups and the split groups of the
    // same item.
    v("gIBSMonoAdRem", GIBSMonoAdRem);
    v("gIBSMonoAdValorem", GIBSMonoAdValorem);
    v("gCBSMonoAdRem", GCBSMonoAdRem);
    v("gCBSMonoAdValorem", GCBSMonoAdValorem);
  }
};

struct GTransfCred {  // not used by the writer
  double VIBS = 0, VCBS = 0;
  template <class V>
  void Campos(V& v) const {
    v("vIBS", VIBS);
    v("vCBS", VCBS);
  }
};
struct GAjusteCompet {
  std::string CompetApur;
  double VIBS = 0, VCBS = 0;
  template <class V>
  void Campos(V& v) const {
    v("competApur", CompetApur);
    v("vIBS", VIBS);
    v("vCBS", VCBS);
  }
};
struct GEstornoCred {
  // Used for a single item in IBSCBS and again for the whole note in IBSCBSTot; the item figures
  // are not added up here.
  double VIBSEstCred = 0, VCBSEstCred = 0;
  template <class V>
  void Campos(V& v) const {
    v("vIBSEstCred", VIBSEstCred);
    v("vCBSEstCred", VCBSEstCred);
  }
};
struct GCredPres {
  double PCredPres = 0, VCredPres = 0, VCredPresCondSus = 0;
  template <class V>
  void Campos(V& v) const {
    v("pCredPres", PCredPres);
    v("vCredPres", VCredPres);
    v("vCredPresCondSus", VCredPresCondSus);
  }
};
struct GCredPresOper {
  double VBCCredPres = 0;
  int64_t CCredPres = 0;
  // The same small record serves both taxes, each with its own rate and amounts, while VBCCredPres
  // and CCredPres above are common to the two.
  GCredPres GIBSCredPres;
  GCredPres GCBSCredPres;  // no XML name
  template <class V>
  void Campos(V& v) const {
    v("vBCCredPres", VBCCredPres);
    v("cCredPres", CCredPres);
    v("gIBSCredPres", GIBSCredPres);
    v("GCBSCredPres", GCBSCredPres);
  }
};
struct GCredPresIBSZFM {
  std::string CompetApur;
  int64_t TpCredPresIBSZFM = 0;
  double VCredPresIBSZFM = 0;
  template <class V>
  void Campos(V& v) const {
    v("competApur", CompetApur);
    v("tpCredPresIBSZFM", TpCredPresIBSZFM);
    v("vCredPresIBSZFM", VCredPresIBSZFM);
  }
};

struct IBSCBS {
  std::string CST, CClassTrib, IndDoacao;
  dfecomponent::GIBSCBS GIBSCBS;
  // The groups are plain values and cannot be absent, so a zeroed group looks the same as one
  // nobody filled. The flags are separate state: filling GIBSCBS or GIBSCBSMono does not set them.
  bool TemIbsCbs = false, TemMonofasia = false;  // no XML name
  IBSCBSMono GIBSCBSMono;
  dfecomponent::GTransfCred GTransfCred;
  dfecomponent::GAjusteCompet GAjusteCompet;
  dfecomponent::GEstornoCred GEstornoCred;
  dfecomponent::GCredPresOper GCredPresOper;
  dfecomponent::GCredPresIBSZFM GCredPresIBSZFM;
  template <class V>
  void Campos(V& v) const {
    v("CST", CST);
    v("cClassTrib", CClassTrib);
    v("indDoacao", IndDoacao);
    v("gIBSCBS", GIBSCBS);
    v("TemIbsCbs", TemIbsCbs);
    v("TemMonofasia", TemMonofasia);
    v("gIBSCBSMono", GIBSCBSMono);
    v("gTransfCred", GTransfCred);
    v("gAjusteCompet", GAjusteCompet);
    v("gEstornoCred", GEstornoCred);
    v("gCredPresOper", GCredPresOper);
    v("gCredPresIBSZFM", GCredPresIBSZFM);
  }
};

struct Imposto {
  double VTotTrib = 0;
  dfecomponent::ICMS ICMS;
  dfecomponent::IPI IPI;
  dfecomponent::PIS PIS;
  dfecomponent::PISST PISST;
  dfecomponent::COFINS COFINS;
  dfecomponent::COFINSST COFINSST;
  dfecomponent::ICMSUFDest ICMSUFDest;
  // Separate from the CClassTrib inside IBSCBS; setting one does not set the other.
  std::string CClassTrib;
  dfecomponent::IBSCBS IBSCBS;
  dfecomponent::IS IS;
  template <class V>
  void Campos(V& v) const {
    v("vTotTrib", VTotTrib);
    v("ICMS", ICMS);
    v("IPI", IPI);
    v("PIS", PIS);
    v("PISST", PISST);
    v("COFINS", COFINS);
    v("COFINSST", COFINSST);
    v("ICMSUFDest", ICMSUFDest);
    v("cClassTrib", CClassTrib);
    v("IBSCBS", IBSCBS);
    v("IS", IS);
  }
};

struct DFeReferenciado {
  std::string ChaveAcesso, NItem;
  template <class V>
  void Campos(V& v) const {
    v("chaveAcesso", ChaveAcesso);
    v("nItem", NItem);
  }
};

struct Det {
  // An item has no number of its own in this record. Its place in InfNfe::Det is the only order
  // there is, so sorting or removing entries changes which item is which.
  dfecomponent::Prod Prod;
  dfecomponent::Imposto Imposto;
  std::string InfAdProd;
  dfecomponent::DFeReferenciado DFeReferenciado;
  template <class V>
  void Campos(V& v) const {
    v("prod", Prod);
    v("imposto", Imposto);
    v("infAdProd", InfAdProd);
    v("DFeReferenciado", DFeReferenciado);
  }

  // The first strictly positive ICMS base, value and rate among the groups
  // the DANFE shows; 0 when none.
  double GetIcmsBc() const;
  // Each getter searches the groups on its own, so base, value and rate are sure to belong
  // together only when a single ICMS group is filled.
  double GetIcmsValor() const;
  double GetIcmsAliquota() const;
  // Origin and situation code, "%s.%s" ("0.102").
  std::string GetCst() const;
};

// ---------------------------------------------------------------- totals

struct ICMSTot {
  // Totals are stored as the caller computed them. Nothing here adds up the items, so a change in
  // InfNfe::Det has to be followed by a new calculation of these fields, VNF included.
  double VBC = 0, VICMS = 0, VICMSDeson = 0, VFCPUFDest = 0, VICMSUFDest = 0, VICMSUFRemet = 0,
         VFCP = 0, VBCST = 0, VST = 0, VFCPST = 0, VFCPSTRet = 0, QBCMono = 0, VICMSMono = 0,
         QBCMonoReten = 0, VICMSMonoReten = 0, QBCMonoRet = 0, VICMSMonoRet = 0, VProd = 0,
         VFrete = 0, VSeg = 0, VDesc = 0, VII = 0, VIPI = 0, VIPIDevol = 0, VPIS = 0, VCOFINS = 0,
         VOutro = 0, VNF = 0, VTotTrib = 0;
  template <class V>
  void Campos(V& v) const {
    v("vBC", VBC);
    v("vICMS", VICMS);
    v("vICMSDeson", VICMSDeson);
    v("vFCPUFDest", VFCPUFDest);
    v("vICMSUFDest", VICMSUFDest);
    v("vICMSUFRemet", VICMSUFRemet);
    v("vFCP", VFCP);
    v("vBCST", VBCST);
    v("vST", VST);
    v("vFCPST", VFCPST);
    v("vFCPSTRet", VFCPSTRet);
    v("qBCMono", QBCMono);
    v("vICMSMono", VICMSMono);
    v("qBCMonoReten", QBCMonoReten);
    v("vICMSMonoReten", VICMSMonoReten);
    v("qBCMonoRet", QBCMonoRet);
    v("vICMSMonoRet", VICMSMonoRet);
    v("vProd", VProd);
    v("vFrete", VFrete);
    v("vSeg", VSeg);
    v("vDesc", VDesc);
    v("vII", VII);
    v("vIPI", VIPI);
    v("vIPIDevol", VIPIDevol);
    v("vPIS", VPIS);
    v("vCOFINS", VCOFINS);
    v("vOutro", VOutro);
    v("vNF", VNF);
    v("vTotTrib", VTotTrib);
  }
};
struct ISTot {
  double VIS = 0;
  template <class V>
  void Campos(V& v) const {
    v("vIS", VIS);
  }
};
struct TotIBSUF {
  // The elements in the totals have the same names as in the items, gIBSUF for example, but other
  // contents: no rate, and the deferred and returned amounts directly inside. That is why the
  // totals have types of their own.
  double VDif = 0, VDevTrib = 0, VIBSUF = 0;
  template <class V>
  void Campos(V& v) const {
    v("vDif", VDif);
    v("vDevTrib", VDevTrib);
    v("vIBSUF", VIBSUF);
  }
};
struct TotIBSMun {
  double VDif = 0, VDevTrib = 0, VIBSMun = 0;
  template <class V>
  void Campos(V& v) const {
    v("vDif", VDif);
    v("vDevTrib", VDevTrib);
    v("vIBSMun", VIBSMun);
  }
};
struct TotGIBS {
  TotIBSUF GIBSUF;
  TotIBSMun GIBSMun;
  double VIBS = 0, VCredPres = 0, VCredPresCondSus = 0;
  template <class V>
  void Campos(V& v) const {
    v("gIBSUF", GIBSUF);
    v("gIBSMun", GIBSMun);
    v("vIBS", VIBS);
    v("vCredPres", VCredPres);
    v("vCredPresCondSus", VCredPresCondSus);
  }
};
struct TotGCBS {
  // Flat, unlike the IBS totals: VDif and VDevTrib stand directly in this group, while TotGIBS has
  // them inside its UF and Mun parts.
  double VDif = 0, VDevTrib = 0, VCBS = 0, VCredPres = 0, VCredPresCondSus = 0;
  template <class V>
  void Campos(V& v) const {
    v("vDif", VDif);
    v("vDevTrib", VDevTrib);
    v("vCBS", VCBS);
    v("vCredPres", VCredPres);
    v("vCredPresCondSus", VCredPresCondSus);
  }
};
struct TotGMono {
  // Six amounts without quantities or rates, alternating IBS and CBS for each kind.
  double VIBSMono = 0, VCBSMono = 0, VIBSMonoReten = 0, VCBSMonoReten = 0, VIBSMonoRet = 0,
         VCBSMonoRet = 0;
  template <class V>
  void Campos(V& v) const {
    v("vIBSMono", VIBSMono);
    v("vCBSMono", VCBSMono);
    v("vIBSMonoReten", VIBSMonoReten);
    v("vCBSMonoReten", VCBSMonoReten);
    v("vIBSMonoRet", VIBSMonoRet);
    v("vCBSMonoRet", VCBSMonoRet);
  }
};
struct IBSCBSTot {
  // Independent of the flag of the same name in each item; nothing here derives one from the
  // other.
  bool TemIbsCbs = false;  // no XML name
  double VBCIBSCBS = 0;
  TotGIBS GIBS;
  TotGCBS GCBS;
  bool TemMonofasia = false;  // no XML name
  TotGMono GMono;
  dfecomponent::GEstornoCred GEstornoCred;
  template <class V>
  void Campos(V& v) const {
    v("TemIbsCbs", TemIbsCbs);
    v("vBCIBSCBS", VBCIBSCBS);
    v("gIBS", GIBS);
    v("gCBS", GCBS);
    v("TemMonofasia", TemMonofasia);
    v("gMono", GMono);
    v("gEstornoCred", GEstornoCred);
  }
};
struct Total {
  dfecomponent::ICMSTot ICMSTot;
  dfecomponent::ISTot ISTot;
  dfecomponent::IBSCBSTot IBSCBSTot;
  // Not linked to ICMSTot.VNF: the two are set separately.
  double VNFTot = 0;
  // Working values; the writer does not use them.
  double ValorCbs = 0, ValorCbsBc = 0, ValorIbs = 0, ValorIbsBc = 0, ValorIs = 0, ValorIsBc = 0,
         VBCIBSCBS = 0;
  std::string CPF;
  template <class V>
  void Campos(V& v) const {
    v("ICMSTot", ICMSTot);
    v("ISTot", ISTot);
    v("IBSCBSTot", IBSCBSTot);
    v("vNFTot", VNFTot);
    // The working values are listed under their member names, so a general visitor does see them.
    v("ValorCbs", ValorCbs);
    v("ValorCbsBc", ValorCbsBc);
    v("ValorIbs", ValorIbs);
    v("ValorIbsBc", ValorIbsBc);
    v("ValorIs", ValorIs);
    v("ValorIsBc", ValorIsBc);
    v("VBCIBSCBS", VBCIBSCBS);
    v("CPF", CPF);
  }
};

// ---------------------------------------------------------------- transport, billing, payment

struct Transporta {
  std::string CNPJ, CPF, XNome, IE, XEnder, XMun, UF;
  template <class V>
  void Campos(V& v) const {
    v("CNPJ", CNPJ);
    v("CPF", CPF);
    v("xNome", XNome);
    v("IE", IE);
    v("xEnder", XEnder);
    v("xMun", XMun);
    v("UF", UF);
  }
};
struct VeicTransp {
  std::string Placa, UF, RNTC;
  template <class V>
  void Campos(V& v) const {
    v("placa", Placa);
    v("UF", UF);
    v("RNTC", RNTC);
  }
};
struct Vol {
  int64_t QVol = 0;
  std::string Esp, Marca, NVol;
  double PesoL = 0, PesoB = 0;
  template <class V>
  void Campos(V& v) const {
    v("qVol", QVol);
    v("esp", Esp);
    v("marca", Marca);
    v("nVol", NVol);
    v("pesoL", PesoL);
    v("pesoB", PesoB);
  }
};
struct Transp {
  // Desc turns this into the printed text; anything but "0", "1" and "2" reads as "Sem Frete".
  dfecomponent::ModFrete ModFrete;
  dfecomponent::Transporta Transporta;
  dfecomponent::VeicTransp VeicTransp;
  std::vector<dfecomponent::Vol> Vol;
  // Held outside the Vol list, so filling it adds no volume to the note.
  dfecomponent::Vol DadosDanfe;  // not serialised
  template <class V>
  void Campos(V& v) const {
    v("modFrete", ModFrete);
    v("transporta", Transporta);
    v("veicTransp", VeicTransp);
    v("vol", Vol);
  }
};

struct Fat {
  std::string NFat;
  double VOrig = 0, VDesc = 0, VLiq = 0;
  template <class V>
  void Campos(V& v) const {
    v("nFat", NFat);
    v("vOrig", VOrig);
    v("vDesc", VDesc);
    v("vLiq", VLiq);
  }
};
struct Dup {
  std::string NDup;
  // A Data, so the visitor receives a date rather than a timestamp.
  Data DVenc;
  double VDup = 0;
  template <class V>
  void Campos(V& v) const {
    v("nDup", NDup);
    v("dVenc", DVenc);
    v("vDup", VDup);
  }
};
struct Cobr {
  // The invoice is a plain value and always exists, while the instalments may be an empty list;
  // neither is checked against the other.
  dfecomponent::Fat Fat;
  std::vector<dfecomponent::Dup> Dup;
  template <class V>
  void Campos(V& v) const {
    v("fat", Fat);
    v("dup", Dup);
  }
};

struct Card {
  dfecomponent::TpIntegra TpIntegra;
  std::string CNPJ;
  dfecomponent::TBand TBand;
  std::string CAut;
  template <class V>
  void Campos(V& v) const {
    v("tpIntegra", TpIntegra);
    v("CNPJ", CNPJ);
    v("tBand", TBand);
    v("cAut", CAut);
  }
};
struct DetPag {
  // Two-digit text. Desc finds "01", but "1" is unknown to it and reads as "Sem Pagamento".
  dfecomponent::TPag TPag;
  double VPag = 0;
  std::string XPag;
  // Exists in every payment, whatever its TPag, and is passed to the visitor even when nothing was
  // filled in.
  dfecomponent::Card Card;
  template <class V>
  void Campos(V& v) const {
    v("tPag", TPag);
    v("vPag", VPag);
    v("xPag", XPag);
    v("card", Card);
  }
};
struct Pag {
  std::vector<dfecomponent::DetPag> DetPag;
  // One value for the whole note, outside the list of payments.
  double VTroco = 0;
  template <class V>
  void Campos(V& v) const {
    v("detPag", DetPag);
    v("vTroco", VTroco);
  }
};

struct InfAdic {
  // Store raw text here. The XML writers escape on the way out, so a stored "&amp;" would come out
  // as "&amp;amp;".
  std::string InfAdFisco, InfCpl;
  template <class V>
  void Campos(V& v) const {
    v("infAdFisco", InfAdFisco);
    v("infCpl", InfCpl);
  }
};
struct Compra {
  std::string XNEmp, XPed, XCont;
  template <class V>
  void Campos(V& v) const {
    v("xNEmp", XNEmp);
    v("xPed", XPed);
    v("xCont", XCont);
  }
};
struct InfRespTec {
  std::string CNPJ, XContato, Email, Fone, IdCSRT, HashCSRT;
  template <class V>
  void Campos(V& v) const {
    v("CNPJ", CNPJ);
    v("xContato", XContato);
    v("email", Email);
    v("fone", Fone);
    v("idCSRT", IdCSRT);
    v("hashCSRT", HashCSRT);
  }
};
struct ProcRef {
  std::string NProc, IndProc;
  template <class V>
  void Campos(V& v) const {
    v("nProc", NProc);
    v("indProc", IndProc);
  }
};

// ---------------------------------------------------------------- the note

struct InfNfe {
  dfecomponent::Ide Ide;
  std::string Id;  // attribute of infNFe
  dfecomponent::Emit Emit;
  dfecomponent::Dest Dest;
  std::vector<dfecomponent::AutXML> AutXML;
  std::vector<dfecomponent::Det> Det;
  dfecomponent::Total Total;
  dfecomponent::Transp Transp;
  dfecomponent::Cobr Cobr;
  dfecomponent::Pag Pag;
  // Both addresses share a type, so swapping them compiles without a warning; only the names in
  // Campos tie each to its element.
  EntregaRetirada Retirada;
  EntregaRetirada Entrega;
  dfecomponent::InfAdic InfAdic;
  dfecomponent::Compra Compra;
  dfecomponent::InfRespTec InfRespTec;
  dfecomponent::ProcRef ProcRef;
  template <class V>
  void Campos(V& v) const {
    // Passed as an attribute and ahead of the child elements, because an attribute belongs to the
    // start tag, which is written before any content.
    v.Attr("Id", Id);
    v("ide", Ide);
    v("emit", Emit);
    v("dest", Dest);
    v("autXML", AutXML);
    v("det", Det);
    v("total", Total);
    v("transp", Transp);
    v("cobr", Cobr);
    v("pag", Pag);
    v("retirada", Retirada);
    v("entrega", Entrega);
    v("infAdic", InfAdic);
    v("compra", Compra);
    v("infRespTec", InfRespTec);
    v("procRef", ProcRef);
  }
};

struct InfNFeSupl {
  std::string QrCode, UrlChave;
  template <class V>
  void Campos(V& v) const {
    v("qrCode", QrCode);
    v("urlChave", UrlChave);
  }
};

struct NFe {
  // Nested records get their element name from the parent's Campos. The note is the root and has
  // no parent, so it names itself.
  static constexpr const char* kXmlNome = "NFe";
  std::string Xml;  // the signed XML of the lote that carried the note; not serialised
  // Type and member differ only in the case of one letter, InfNfe and InfNFe, so the type needs no
  // namespace here.
  InfNfe InfNFe;
  dfecomponent::InfNFeSupl InfNFeSupl;
  // The signature is filled only when reading processed notes, which this
  // terminal does not do.
  template <class V>
  void Campos(V& v) const {
    v("infNFe", InfNFe);
    v("infNFeSupl", InfNFeSupl);
  }

  // A credit or debit note ("5"/"6"): only IBS and CBS are written.
  bool SomenteIbsCbs() const;
};

// ---------------------------------------------------------------- package values and functions

// UTC−3 without daylight saving, named "BRT".
absl::TimeZone FusoBRT();
// Production start of layout 1.50 of the single-phase groups: 3 November 2026 00:00 BRT.
absl::Time InicioLeiauteMonoV150();

// The overload is chosen by code type. A bare literal would convert equally well to either type
// and make the call ambiguous, so pass a typed code.
std::string Desc(const ModFrete& m);
std::string Desc(const TPag& t);

struct IndicadorIE {
  // One of "1", "2" or "9". The function has no error result: a document that fails validation
  // also ends as "9".
  std::string indicador;  // indIEDest
  std::string ie;         // the cleaned registration
};
// The tests run in a fixed order: foreign state, then CNPJ, then CPF. A valid CNPJ with an empty
// registration gives "9", or "2" when isento is set and the state permits it.
IndicadorIE IndIEDestFromDocumento(std::string_view documento, std::string_view ie,
                                   std::string_view uf, bool isento);

struct MonoAdValoremFlags {
  // Both flags follow from the year of issue alone: 2026 gives true for both, 2027 and 2028 only
  // for ibs, and 2029 onwards for neither.
  bool ibs = false;
  bool cbs = false;
};
// The year is taken at UTC−3, whatever zone dhEmi carries, so a note issued close to New Year
// falls in the Brazilian year.
MonoAdValoremFlags MonoAdValorem(const types::Time& dhEmi);

// Call it after the split groups are filled, since it only copies what is there at that moment. A
// split figure that is later reset to zero does not clear the combined one, because only positive
// values are written.
void NormalizaMonoV150(IBSCBSMono& m);

// Prepares free text for the layout: en dashes become hyphens. Escaping is
// the XML writers' job, done once on the way out.
std::string NormalizaCaracteresEspeciais(std::string_view s);

// A double in its shortest round-trip text, in exponent form when the
// decimal exponent is below −4 or from 6 on ("1.5e+06", "1e-05", "12.5").
std::string DecimalGeral(double v);

}  // namespace dv::dfecomponent
