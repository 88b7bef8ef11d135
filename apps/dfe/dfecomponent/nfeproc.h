// The processed-note document (`nfeProc`: the signed note and its
// authorisation protocol): joining the two texts, and reading such a
// document — or the download answers that carry one — back into the model
// for printing and import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/nfe.h"

namespace dv::dfecomponent {

struct InfProt {
  std::string Id;  // attribute
  TipoAmbiente TpAmb;
  std::string VerAplic, ChNFe;
  types::Time DhRecbto;
  std::string NProt, DigVal;
  int64_t CStat = 0;
  std::string XMotivo;
  template <class V>
  void Campos(V& v) const {
    v.Attr("Id", Id);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("chNFe", ChNFe);
    v("dhRecbto", DhRecbto);
    v("nProt", NProt);
    v("digVal", DigVal);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
  }
};

struct ProtNFe {
  static constexpr const char* kXmlNome = "protNFe";
  std::string Versao;  // attribute
  dfecomponent::InfProt InfProt;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("infProt", InfProt);
  }
};

struct NfeProc {
  static constexpr const char* kXmlNome = "nfeProc";
  std::string Versao;  // attribute
  dfecomponent::NFe NFe;
  dfecomponent::ProtNFe ProtNFe;
  std::string ComprovanteTef;  // card receipt printed with the DANFE; not serialised
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("NFe", NFe);
    v("protNFe", ProtNFe);
  }
};

// The download answer that carries a processed note.
struct RetConsNFeLog {
  std::string Versao, TpAmb, VerAplic, CStat, XMotivo;
  dfecomponent::NfeProc NfeProc;
  struct Log {
    dfecomponent::NfeProc NfeProc;
    template <class V>
    void Campos(V& v) const {
      v("nfeProc", NfeProc);
    }
  } NFeLog;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("nfeProc", NfeProc);
    v("NFeLog", NFeLog);
  }
};

struct RetArquivoXML {
  struct Proc {
    dfecomponent::NfeProc NfeProc;
    template <class V>
    void Campos(V& v) const {
      v("nfeProc", NfeProc);
    }
  };
  std::vector<Proc> Proc;
  template <class V>
  void Campos(V& v) const {
    v("proc", Proc);
  }
};

// `nfeProc` (version 4.00, NF-e namespace) holding the note — the text from
// the last "<NFe" to the last "</NFe>" of `nota_xml`, so a one-note lote
// gives its signed note with `infNFeSupl` — and then the protocol text, both
// unchanged, with nothing between them. A text without an `NFe` element fails.
absl::StatusOr<std::string> NFeMontaNFeProc(std::string_view nota_xml,
                                            std::string_view protocolo_xml);

// Reads a processed note, a `retConsNFeLog` or a `retArquivoXML`; `NFe.Xml`
// keeps the `nfeProc` text. The key comes from `infNFe`'s Id when it has 44
// characters, else it is rebuilt from the note's fields. On a failure the
// record holds what was read.
absl::StatusOr<NfeProc> CarregaXml(std::string_view xml);

// A processed note (or any text whose root holds an `NFe`, such as a signed
// lote) ready for the DANFE: logo address, card receipt with "<br>" line
// breaks, the key rebuilt with its check digit, the volume summary and the
// key's bar code.
absl::StatusOr<NfeProc> NfeMontaProc(std::string_view xml, std::string_view comprovante_tef,
                                     std::string_view logo_url);

// Sums the volumes into `Transp.DadosDanfe`: quantities and weights added,
// numbers, kinds and marks joined with nothing between them.
void GeraDadosDanfe(NFe& nota);

}  // namespace dv::dfecomponent
