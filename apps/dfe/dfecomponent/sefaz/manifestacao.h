// What a company receives: the recipient's manifest events on notes issued
// against it, and the national distribution of the notes and events of its
// CNPJ (by last sequence number or by key), each document gzip-compressed
// in base64.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "apps/dfe/dfecomponent/eventos/eventos.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "types/time.h"

namespace dv::dfecomponent {

// Each sends the event with the company's CNPJ, the national organ (91) and,
// for "operation not performed", the justification as given, through an
// event client that loads the certificate file of `cliente` again.
absl::Status NFeManifestacaoCienciaOperacao(const ClienteDfe& cliente, std::string_view cnpj,
                                            std::string_view chave, eventos::RetEnvEvento& ret);
absl::Status NFeManifestacaoConfirmacao(const ClienteDfe& cliente, std::string_view cnpj,
                                        std::string_view chave, eventos::RetEnvEvento& ret);
absl::Status NFeManifestacaoDesconhecimento(const ClienteDfe& cliente, std::string_view cnpj,
                                            std::string_view chave, eventos::RetEnvEvento& ret);
absl::Status NFeManifestacaoOperacaoNaoRealizada(const ClienteDfe& cliente, std::string_view cnpj,
                                                 std::string_view chave,
                                                 std::string_view justificativa,
                                                 eventos::RetEnvEvento& ret);

// A note's summary (`resNFe`).
struct ResNFe {
  std::string ChNFe, CNPJ, XNome, IE;
  types::Time DhEmi;
  std::string TpNF;
  double VNF = 0;
  std::string DigVal;
  types::Time DhRecbto;
  std::string NProt;
  int CSitNFe = 0;
  template <class V>
  void Campos(V& v) const {
    v("chNFe", ChNFe);
    v("CNPJ", CNPJ);
    v("xNome", XNome);
    v("IE", IE);
    v("dhEmi", DhEmi);
    v("tpNF", TpNF);
    v("vNF", VNF);
    v("digVal", DigVal);
    v("dhRecbto", DhRecbto);
    v("nProt", NProt);
    v("cSitNFe", CSitNFe);
  }
};

// An event's summary (`resEvento`).
struct ResEvento {
  int COrgao = 0;
  std::string CNPJ, CPF, ChNFe;
  types::Time DhEvento;
  std::string TpEvento;
  int NSeqEvento = 0;
  std::string XEvento;
  std::string XJust;  // filled from a full event; not read
  types::Time DhRecbto;
  std::string NProt;
  template <class V>
  void Campos(V& v) const {
    v("cOrgao", COrgao);
    v("CNPJ", CNPJ);
    v("CPF", CPF);
    v("chNFe", ChNFe);
    v("dhEvento", DhEvento);
    v("tpEvento", TpEvento);
    v("nSeqEvento", NSeqEvento);
    v("xEvento", XEvento);
    v("dhRecbto", DhRecbto);
    v("nProt", NProt);
  }
};

struct DocZip {
  std::string Text;    // the base64 content
  std::string Schema;  // attribute: "resNFe_v1.01.xsd", "procNFe_v4.00.xsd"...
  std::string Xml;     // the unpacked document
  dfecomponent::ResNFe ResNFe;
  dfecomponent::ResEvento ResEvento;
  eventos::ProcEventoNFe ProcEventoNFe;
  template <class V>
  void Campos(V& v) const {
    v.Attr("schema", Schema);
  }
};

struct LoteDistDFeInt {
  std::vector<dfecomponent::DocZip> DocZip;
  template <class V>
  void Campos(V& v) const {
    v("docZip", DocZip);
  }
};

// 137 no document, 138 documents returned, 656 queries refused for a while.
struct RetDistDFeInt {
  std::string Versao;  // attribute
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  types::Time DhResp;
  int64_t UltNSU = 0;
  int64_t MaxNSU = 0;
  dfecomponent::LoteDistDFeInt LoteDistDFeInt;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("dhResp", DhResp);
    v("ultNSU", UltNSU);
    v("maxNSU", MaxNSU);
    v("loteDistDFeInt", LoteDistDFeInt);
  }
};

struct NfeDistDFeInteresseResult {
  dfecomponent::RetDistDFeInt RetDistDFeInt;
  std::string XmlEnviado;   // the request (not signed)
  std::string XmlRecebido;  // the answer as it came
};

// The documents after the last sequence number received (sent as 15 digits)
// and one document by its key. Every `docZip` is unpacked into `Xml` and the
// summaries read; the first that fails ends the call (those before it stay
// filled).
absl::Status NFeDownloadConsultaNotas(const ClienteDfe& cliente, std::string_view cnpj,
                                      int64_t ult_nsu, NfeDistDFeInteresseResult& ret);
absl::Status NFeDownload(const ClienteDfe& cliente, std::string_view cnpj, std::string_view chave,
                         NfeDistDFeInteresseResult& ret);

// Unpacks one `docZip` (base64, then gzip) and reads its summary by schema.
absl::Status AbreDocZip(DocZip& doc);

}  // namespace dv::dfecomponent
