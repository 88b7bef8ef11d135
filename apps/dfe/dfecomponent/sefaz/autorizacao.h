// The authorization road of the note services with the tax authority: the
// client record of one company and environment, a lote of notes sent for
// authorization and the query of an asynchronous lote by its receipt.
// Nothing here runs when the terminal closes a sale (offline contingency):
// the cloud edition drives these roads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "base/context.h"

namespace dv::dfecomponent {

struct InfRec {
  std::string NRec;
  int TMed = 0;
  dfecomponent::ProtNFe ProtNFe;
  template <class V>
  void Campos(V& v) const {
    v("nRec", NRec);
    v("tMed", TMed);
    v("protNFe", ProtNFe);
  }
};

// The answer to a lote: 103 received (ask again with InfRec.NRec), 104
// processed (the note's result in ProtNFe), 225 refused by the schema...
struct RetEnviNFe {
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  int CUF = 0;
  std::string XmlEnviado;  // the answer text as it came, also on failure
  std::string Versao;      // attribute
  types::Time DhRecbto;
  dfecomponent::InfRec InfRec;
  dfecomponent::ProtNFe ProtNFe;  // present when processed at once
  EnviNfe LoteEnviado;            // the lote as sent (by NFeEnviaLote)
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("cUF", CUF);
    v("dhRecbto", DhRecbto);
    v("infRec", InfRec);
    v("protNFe", ProtNFe);
  }
};

struct RetConsReciNFe {
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  int CUF = 0;
  std::string NRec;
  int CMsg = 0;
  std::string XMsg;
  dfecomponent::ProtNFe ProtNFe;
  template <class V>
  void Campos(V& v) const {
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("cUF", CUF);
    v("nRec", NRec);
    v("cMsg", CMsg);
    v("xMsg", XMsg);
    v("protNFe", ProtNFe);
  }
};

// The client of a UF and environment ("1" production, "2" homologation),
// its UF code set, exchanging under the program's settings `config`; the
// caller loads the certificate and sets the CSC. A production client in a
// program whose environment is not "prod" is refused (failed precondition).
absl::StatusOr<ClienteDfe> NewService(std::string_view uf, std::string_view tp_amb,
                                      dfeutil::ConfiguracaoSefaz config);

// Writes, signs and sends the lote of `notas` (at least one). On success the
// first note's `Xml` holds the signed lote and `ret.LoteEnviado` the lote.
absl::Status NFeEnviaLote(const ClienteDfe& cliente, const Context& ctx, std::string_view id_lote,
                          int ind_sinc, std::vector<NFe>& notas, RetEnviNFe& ret);

// Sends a signed lote of the model ("55" or "65").
absl::Status NFeEnviaXmlAutorizacao(const ClienteDfe& cliente, const Context& ctx,
                                    std::string_view xml, std::string_view mod, RetEnviNFe& ret);

// Asks for the result of a lote by its receipt number (always through the
// NF-e table: the receipt service answers for both models).
absl::Status NFeConsultaRecibo(const ClienteDfe& cliente, std::string_view nrec,
                               RetConsReciNFe& ret);

}  // namespace dv::dfecomponent
