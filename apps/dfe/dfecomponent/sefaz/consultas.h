// Requests on the company's own notes: the cancellation event (also by
// substitution, for an NFC-e replaced by a contingency note), the protocol
// query of a key, the voiding of unused numbers and the service status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/eventos/eventos.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "base/context.h"
#include "types/time.h"

namespace dv::dfecomponent {

// Cancels an authorized note: organ, environment, lote 1 and sequence 1
// whatever the caller set; type 110111 "Cancelamento", or 110112
// "Cancelamento por substituicao" when `DetEvento.ChNFeRef` is set. The
// caller fills CNPJ, key, protocol and reason (and the substitute key).
// `ret.XmlEnviado` and `ret.XmlRecebido` hold the answer text.
absl::Status NFeCancelamento(const ClienteDfe& cliente, eventos::EventoNFe& evento,
                             std::string_view mod, eventos::RetEnvEvento& ret);

// 100 authorized, 101 cancelled, 217 not found, 301/302 denied.
struct RetConsSitNFe {
  std::string Xml;     // the answer text, also on failure
  std::string Versao;  // attribute
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  int CUF = 0;
  types::Time DhRecbto;
  std::string ChNFe;
  dfecomponent::ProtNFe ProtNFe;
  eventos::ProcEventoNFe ProcEventoNFe;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("cUF", CUF);
    v("dhRecbto", DhRecbto);
    v("chNFe", ChNFe);
    v("protNFe", ProtNFe);
    v("procEventoNFe", ProcEventoNFe);
  }
};

absl::Status NFeConsultaProtocolo(const ClienteDfe& cliente, const Context& ctx,
                                  std::string_view chave, std::string_view mod, RetConsSitNFe& ret);

// A range of numbers to void.
struct EnviInutilizacao {
  std::string Id;  // filled
  std::string TpAmb;
  int CUF = 0;
  int Ano = 0;  // 0: this year; 2025 is sent as 25
  std::string CNPJ, Mod;
  int Serie = 0;
  int64_t NNFIni = 0, NNFFin = 0;
  std::string XJust;
};

struct InfInut {
  std::string Id;  // attribute
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  int CUF = 0;
  std::string Ano, CNPJ, Mod, Serie;
  int64_t NNFIni = 0, NNFFin = 0;
  types::Time DhRecbto;
  std::string NProt;
  template <class V>
  void Campos(V& v) const {
    v.Attr("Id", Id);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("cUF", CUF);
    v("ano", Ano);
    v("CNPJ", CNPJ);
    v("mod", Mod);
    v("serie", Serie);
    v("nNFIni", NNFIni);
    v("nNFFin", NNFFin);
    v("dhRecbto", DhRecbto);
    v("nProt", NProt);
  }
};

// 102: numbers voided.
struct RetInutilizacao {
  dfecomponent::InfInut InfInut;
  std::string XmlEnviado;    // the request as signed
  std::string XmlRetornado;  // the answer text
  template <class V>
  void Campos(V& v) const {
    v("infInut", InfInut);
  }
};

// Fills UF code, year and environment and the Id ("ID" + cUF + year + CNPJ +
// model + series in 3 digits + first and last numbers in 9 digits), signs
// `infInut` and sends it.
absl::Status NFeInutilizacao(const ClienteDfe& cliente, EnviInutilizacao& pedido,
                             RetInutilizacao& ret);

// `procInutNFe` (version 4.00) holding the signed request and the answer,
// both unchanged.
absl::StatusOr<std::string> NFeMontaInutilizacaoProc(std::string_view xml_enviado,
                                                     std::string_view xml_retornado);

struct ConsStatServ {
  std::string Versao = "4.00";
  std::string TpAmb;
  int CUF = 0;
  std::string XServ = "STATUS";
};

// 107: the service is running.
struct RetConsStatServ {
  std::string Versao;  // attribute
  std::string TpAmb, VerAplic;
  int CStat = 0;
  std::string XMotivo;
  int CUF = 0;
  types::Time DhRecbto;
  int TMed = 0;
  types::Time DhRetorno;
  std::string XObs;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("cUF", CUF);
    v("dhRecbto", DhRecbto);
    v("tMed", TMed);
    v("dhRetorno", DhRetorno);
    v("xObs", XObs);
  }
};

// The status query of the model ("58": the MDF-e service and template) sent
// straight through SendRequest with the given client, host (as
// GetWebService takes it) and options: no send
// log, no count. A failed exchange is "Erro na comunicação com a Sefaz.
// Detalhes: …"; an answer that does not read is "Erro na desserialização do
// arquivo XML: …" with `corpo` kept.
absl::Status Consulta(const ConsStatServ& pedido, const dfeutil::HttpClient* cliente,
                      std::string_view host, std::string_view mod,
                      const std::vector<dfeutil::OpcaoRequisicao>& opcoes, RetConsStatServ& ret,
                      std::string& corpo);
absl::Status ConsultaStatServ(std::string_view uf, std::string_view mod, std::string_view tp_amb,
                              const dfeutil::HttpClient* cliente, std::string_view host,
                              const std::vector<dfeutil::OpcaoRequisicao>& opcoes,
                              RetConsStatServ& ret, std::string& corpo);

}  // namespace dv::dfecomponent
