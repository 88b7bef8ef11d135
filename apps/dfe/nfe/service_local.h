// The terminal's NFC-e service: the note service of kind NFC-e over the
// terminal's own note store, whose emission numbers the note from the
// terminal's series, validates it, keys it and stores it as a pending
// offline-contingency note queued for the cloud. Every other operation is the
// note service's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/emissao.h"
#include "apps/dfe/nfe/nuvem.h"
#include "apps/dfe/nfe/service.h"
#include "base/context.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"

namespace dv::nfe {

// Items a note may hold: the layout's "det" group repeats at most 990 times.
inline constexpr int kMaxItensDaNota = 990;

inline constexpr std::string_view kMotivoContingenciaDoCaixa =
    "EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM";
// The terminal's answer to the XML download link (400 code 9).
inline constexpr std::string_view kDownloadXmlSoNaNuvem =
    "download do XML disponível apenas na nuvem";

// The series of the note being issued (0: none defined yet).
using SerieDoTerminal = std::function<absl::StatusOr<int32_t>(const Context&)>;
// Puts a stored note on the sync queue, on the transaction ctx carries;
// `json` is the note's JSON form as the store's encoder wrote it (the
// queue's own form), empty when the store wrote none.
using FilaDeNotas =
    std::function<absl::Status(const Context&, const ::nfe::Nfe&, std::string_view json)>;

// The note store that queues what it creates: the note and its queue row are
// written in one transaction (the caller's, when ctx carries one), so a note
// is never stored without its row. Every other operation is the wrapped
// store's and queues nothing.
class DaoComFila : public dao::ForwardingCrud, public dao::Locker {
 public:
  DaoComFila(std::shared_ptr<dao::Crud> store, FilaDeNotas fila)
      : dao::ForwardingCrud(std::move(store)), fila_(std::move(fila)) {}

  absl::Status Create(const Context& ctx, const google::protobuf::Message& record) override;
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;

 private:
  FilaDeNotas fila_;
};

// What the terminal gives the service.
struct DependenciasLocais {
  SerieDoTerminal serieDoTerminal;
  // Unset: notes are stored but not queued.
  FilaDeNotas fila;
  // People look-ups of the note store (its crud is replaced by the queueing store).
  Dao2 dao;
  // Configuration, numbering, catalogue and people filter.
  Dependencias deps;
  // The program's configured environment (the setting "env": "prod" talks to
  // production); unset: none, so production notes are refused.
  std::function<std::string()> ambientePrograma;
  // The report template of a print layout name; unset: no report mode.
  std::function<absl::StatusOr<std::string>(const Context&, std::string_view)> layout;
  // Where the company certificate of the signed notes is read; unset: a
  // pending note cannot be signed for its print.
  dfecomponent::CarregaCertificadoFn certificado;
  // The technical contact of the signed notes; unset: the example one.
  LeResponsavelTecnico responsavelTecnico;
  // Where the signed XML of each pending note is kept from its first print
  // on; unset: every print signs anew.
  XmlsAssinados xmls;
};

class LocalService {
 public:
  LocalService(std::shared_ptr<Service> svc, DependenciasLocais d);

  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& req) const;
  // The DANFCE: layout plus note, or the HTML receipt; a pending note is
  // signed at its first print and printed from that XML ever after.
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx,
                                             const ::nfe::DanfeRequest& req) const;
  // The XML is downloaded from the cloud once the note is transmitted: 400
  // code 9 kDownloadXmlSoNaNuvem.
  absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> GetDownloadLinkXml(
      const Context& ctx, const ::nfe::GetDownloadLinkXmlRequest& req) const;

  const std::shared_ptr<Service>& service() const { return svc_; }
  // The note store (the queueing one).
  const std::shared_ptr<dao::Crud>& notas() const { return svc_->dao().crud; }
  // The operations that end at the tax authority, the AI or the
  // configuration service: their own checks, then kSoNaNuvem.
  const ServicoNuvem& nuvem() const { return *nuvem_; }
  // EmitirNfe, Danfe and GetDownloadLinkXml, the cloud's operations, then
  // every operation of the note service.
  absl::Status Register(api::MethodTable& table, api::Mux& mux) const;

 private:
  std::shared_ptr<Service> svc_;
  DependenciasLocais d_;
  // The company certificate decoded once for every print that signs.
  std::shared_ptr<dfeutil::CertificadosLidos> certificados_;
  std::unique_ptr<ServicoNuvem> nuvem_;
};

// Builds the NFC-e service of the terminal over its note store ("dfe_nfce").
absl::StatusOr<std::shared_ptr<LocalService>> NewServiceLocal(std::shared_ptr<dao::Crud> store,
                                                              DependenciasLocais d);

// "NFC-e (Dorvesta)": the local service on the API server.
std::unique_ptr<app::Services> NewLocalServices(std::shared_ptr<LocalService> svc);

}  // namespace dv::nfe
