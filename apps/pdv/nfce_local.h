// The counter's NFC-e: the local note service of kind NFC-e over collection
// "dfe_nfce", served as "NFC-e (Dorvesta)" under /api/nfce/. Its emission
// numbers a pending offline-contingency note from the terminal's series and
// queues it for the cloud. Recipients are matched against the synced people
// registry and products read from the synced catalogue.
//
// Also here: the terminal's series for each note and the alignment of the
// local NFC-e counters with the number the cloud last saw.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/service_local.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/pdv/device_state.h"
#include "apps/pdv/origem_do_caixa.h"
#include "apps/sync/device/manager.h"
#include "apps/sync/device/master_data.h"
#include "base/context.h"
#include "base/ligacao.h"
#include "db/sqlite.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::pdv {

using LeConfiguracao = std::function<absl::StatusOr<::config::Config>(const Context&)>;

struct NfceDoTerminal {
  // The company configuration; unset: notes take no company defaults.
  LeConfiguracao configuracao;
  // The terminal's numbering counters.
  std::shared_ptr<sequencial::SequencialServiceClient> sequencial;
  // The synced registries (people, products); null members are skipped.
  const ClientesLocais* cadastros = nullptr;
  // The series of each note (SerieDaNota); unset: no series, no emission.
  nfe::SerieDoTerminal serie;
  // Queues each stored note for the cloud, in the note's transaction.
  nfe::FilaDeNotas fila;
  // The synced master data: taxation rules, NCM records and categories of
  // the items; null: items find no fiscal data.
  std::shared_ptr<sync::MasterDataSync> cache;
  // The company certificate in the data folder (CertificadoLocal); unset:
  // a pending note cannot be signed for its print.
  dfecomponent::CarregaCertificadoFn certificado;
  // The technical contact written into signed notes (the program's
  // settings); unset: the example one.
  nfe::LeResponsavelTecnico responsavelTecnico;
  // The program's environment and the API's public address (the settings
  // "env" and "apiHost"); unset: none.
  std::function<std::string()> ambientePrograma;
  std::function<std::string()> apiHost;
  // Marks the terminal's own internal and sync calls.
  models::TokenInterno tokenInterno;
};

// The signed XML of each pending NFC-e, kept by access key in the terminal's
// table "nfce_xml_assinado" from the note's first print on. It never goes to
// the cloud. Each write is one statement, so a crash leaves a key's XML whole
// or absent; the first XML kept for a key stays.
absl::StatusOr<nfe::XmlsAssinados> XmlsAssinadosDoTerminal(const Context& ctx,
                                                           std::shared_ptr<db::Sqlite> banco);

// Queues a note through the sync manager (entity "nfe", operation "create").
nfe::FilaDeNotas FilaDeNotasDoGerente(sync::Manager* gerente);

// The in-process NFC-e client the terminal's services call (sales documents,
// tables, look-ups). It offers the emission, the store's create and get, the
// XML link and the DANFCE print. Any other operation of the NFC-e client
// answers unimplemented.
class NfceLocal {
 public:
  explicit NfceLocal(std::shared_ptr<nfe::LocalService> svc) : svc_(std::move(svc)) {}

  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& r) const;
  absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context& ctx,
                                                  const ::nfe::CreateNfeRequest& r) const;
  absl::StatusOr<::nfe::GetNfeResponse> Get(const Context& ctx,
                                            const ::nfe::GetNfeRequest& r) const;
  // The XML is the cloud's once the note is transmitted (400 code 9).
  absl::StatusOr<::nfe::GetDownloadLinkXmlResponse> GetDownloadLinkXml(
      const Context& ctx, const ::nfe::GetDownloadLinkXmlRequest& r) const;
  // The DANFCE of the listed notes (report or HTML mode).
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx,
                                             const ::nfe::DanfeRequest& r) const;
  // What any other operation answers.
  static absl::Status NaoOferecida(std::string_view operacao);

 private:
  std::shared_ptr<nfe::LocalService> svc_;
};

struct NfceMontada {
  std::shared_ptr<nfe::LocalService> servico;
  std::unique_ptr<app::Services> app;
  // The client the terminal's other services are given.
  std::shared_ptr<NfceLocal> cliente;
};

// What the terminal leaves out of its NFC-e's wiring, each with its reason.
const NaoAqui& NotasNaoAquiNoTerminal();

// The terminal's NFC-e over its note store, wired with the registries of
// `deps` (people, products and the master data required; the wiring's error
// names what is missing).
absl::StatusOr<NfceMontada> MontaNfceDoTerminal(const std::shared_ptr<db::Sqlite>& banco,
                                                const NfceDoTerminal& deps);

// Raises the counter "nfce_<environment>_<series>" of pdv_sequencial to the
// cloud's last number, never lowering it; series or number 0: nothing.
// The environment is the configuration's default NFC-e one, "h" when empty.
absl::Status AlinhaNumeracaoNfce(const Context& ctx, db::Sqlite& banco,
                                 const LeConfiguracao& configuracao, int32_t serie, int32_t ultimo);

// The series of the note being issued: a verified client terminal's series
// (its counter aligned first), else this terminal's own.
nfe::SerieDoTerminal SerieDaNota(std::shared_ptr<DeviceState> estado,
                                 std::shared_ptr<db::Sqlite> banco, LeConfiguracao configuracao);

// The series hook of the sync manager: stores the cloud's series (0 clears
// it) and aligns its counter; failures are logged.
std::function<void(const Context&, int32_t, int32_t)> AoConferirSerieNfce(
    std::shared_ptr<DeviceState> estado, std::shared_ptr<db::Sqlite> banco,
    LeConfiguracao configuracao);

}  // namespace dv::pdv
