// Events of a note after its authorization (`envEvento`): the records, the
// generic sender and its table of known event types. The cancellation of
// the note services and the recipient's manifest go through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "types/time.h"

namespace dv::eventos {

struct Condutor {
  std::string XNome, CPF;
  template <class V>
  void Campos(V& v) const {
    v("XNome", XNome);
    v("CPF", CPF);
  }
};

struct DetEvento {
  std::string DescEvento, COrgaoAutor, TpAutor, VerAplic, XCorrecao, XCondUso, NProt, XJust,
      ChNFeRef;
  types::Time DtEnc;
  int CUF = 0;
  std::string CMun;
  eventos::Condutor Condutor;
  template <class V>
  void Campos(V& v) const {
    v("descEvento", DescEvento);
    v("cOrgaoAutor", COrgaoAutor);
    v("TpAutor", TpAutor);
    v("VerAplic", VerAplic);
    v("XCorrecao", XCorrecao);
    v("XCondUso", XCondUso);
    v("nProt", NProt);
    v("xJust", XJust);
    v("chNFeRef", ChNFeRef);
    v("dtEnc", DtEnc);
    v("cUF", CUF);
    v("cMun", CMun);
    v("Condutor", Condutor);
  }
};

struct InfEvento {
  std::string Versao, Id;  // attributes
  int COrgao = 0;
  std::string TpAmb, CNPJ, CPF, ChNFe, ChMDFe;
  types::Time DhEvento;
  std::string TpEvento;
  int NSeqEvento = 0;
  std::string VerEvento;
  eventos::DetEvento DetEvento;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v.Attr("Id", Id);
    v("cOrgao", COrgao);
    v("tpAmb", TpAmb);
    v("CNPJ", CNPJ);
    v("CPF", CPF);
    v("chNFe", ChNFe);
    v("chMDFe", ChMDFe);
    v("dhEvento", DhEvento);
    v("tpEvento", TpEvento);
    v("nSeqEvento", NSeqEvento);
    v("verEvento", VerEvento);
    v("detEvento", DetEvento);
  }
  // dhEvento as the layout writes it: the wall-clock time of its zone
  // followed by "-03:00".
  std::string DhEventoTexto() const;
};

struct EventoNFe {
  static constexpr const char* kXmlNome = "evento";
  std::string Versao;  // attribute
  int IdLote = 0;
  eventos::InfEvento InfEvento;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("idLote", IdLote);
    v("infEvento", InfEvento);
  }
};

// The authority's record of one event.
struct InfEventoRetorno {
  std::string Versao, Id;  // attributes
  std::string TpAmb, VerAplic;
  int COrgao = 0;
  int CStat = 0;
  std::string XMotivo, ChNFe, TpEvento, XEvento;
  int NSeqEvento = 0;
  std::string CNPJDest, CPFDest, EmailDest;
  types::Time DhRegEvento;
  std::string NProt;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v.Attr("Id", Id);
    v("tpAmb", TpAmb);
    v("verAplic", VerAplic);
    v("cOrgao", COrgao);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("chNFe", ChNFe);
    v("tpEvento", TpEvento);
    v("xEvento", XEvento);
    v("nSeqEvento", NSeqEvento);
    v("CNPJDest", CNPJDest);
    v("CPFDest", CPFDest);
    v("emailDest", EmailDest);
    v("dhRegEvento", DhRegEvento);
    v("nProt", NProt);
  }
};

struct RetEvento {
  std::string Versao;  // attribute
  InfEventoRetorno InfEvento;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("infEvento", InfEvento);
  }
};

// The answer to an event lote: the lote's status and the event's own record.
struct RetEnvEvento {
  std::string Versao, Id;  // attributes
  int COrgao = 0;
  int CStat = 0;
  std::string XMotivo;
  eventos::RetEvento RetEvento;
  std::string XmlEnviado;   // the signed request
  std::string XmlRecebido;  // the answer as it came
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v.Attr("Id", Id);
    v("cOrgao", COrgao);
    v("cStat", CStat);
    v("xMotivo", XMotivo);
    v("retEvento", RetEvento);
  }
};

// An event with the authority's record (`procEventoNFe`).
struct ProcEventoNFe {
  static constexpr const char* kXmlNome = "procEventoNFe";
  std::string Versao;  // attribute
  EventoNFe Evento;
  eventos::RetEvento RetEvento;
  template <class V>
  void Campos(V& v) const {
    v.Attr("versao", Versao);
    v("evento", Evento);
    v("retEvento", RetEvento);
  }
};

// The known event types: the description they carry and the service key
// that receives them.
struct TipoDeEvento {
  std::string Descricao, Servico;
};
// Types the table lacks keep the caller's description and go to
// "RecepcaoEvento" (Descricao empty).
TipoDeEvento TipoDoEvento(std::string_view tp_evento);

// The event client of a UF and environment ("1" production, "2"
// homologation), exchanging under the program's settings `config`; the
// caller then loads the certificate. A production client outside the "prod"
// environment is refused.
absl::StatusOr<dfeutil::Service> NewService(std::string_view uf, std::string_view tp_amb,
                                            dfeutil::ConfiguracaoSefaz config);

// Sends one event of the given type: fills what the caller left empty
// (organ, environment, sequence 1, now in São Paulo; lote 1), sets the type,
// its description and the Id ("ID" + type + key + sequence in two digits),
// signs `infEvento` and sends it. `ret` holds the signed request, the answer
// text and the answer read; the error is the transport's.
absl::Status EnviaEvento(const dfeutil::Service& cliente, std::string_view tp_evento,
                         EventoNFe& evento, std::string_view mod, RetEnvEvento& ret);

// The unsigned `envEvento` text of an event (the sender's template).
absl::StatusOr<std::string> EnvEventoXml(const EventoNFe& evento);

}  // namespace dv::eventos
