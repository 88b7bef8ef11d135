// The export worker of the titles: an export asked for on the bus
// ("EVENT_CONTAS_EXPORT") becomes a file in the file manager, and its
// address (or the failure) reaches the asking user on the realtime channel
// "export_<user>". The file is built by the generator given; the temporary
// copy it passes through never outlives the handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/eventbus/eventbus.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "models/token_interno.h"
#include "nlohmann/json.hpp"

namespace dv::contas {

class ServicoContas;

inline constexpr char kExportacaoIndisponivel[] =
    "geração do arquivo de exportação de contas indisponível";
inline constexpr char kTabelaDasExportacoes[] = "financeiro_exports";

// The generated file: its content, content type and extension (with the
// dot, ".csv").
struct ResultadoDaExportacao {
  std::string conteudo, tipoConteudo, extensao;
};

// At most this many titles go into one file.
inline constexpr int kLimiteDaExportacao = 100000;

// A writer of the export file: the whole content, its type and extension.
class ExportInterface {
 public:
  virtual ~ExportInterface() = default;
  virtual absl::StatusOr<std::string> Export(
      const std::vector<::contas::Contas>& titulos) const = 0;
  virtual std::string GetContentType() const = 0;
  virtual std::string GetFileExtension() const = 0;
};

// The 28 columns joined by ";", one line per title after the header, every
// line ended by "\n"; every text column through EscapeCsv (a ";" or a line
// break in any of them would shift the columns).
class CsvExportImplementation final : public ExportInterface {
 public:
  absl::StatusOr<std::string> Export(const std::vector<::contas::Contas>& titulos) const override;
  std::string GetContentType() const override { return "text/csv"; }
  std::string GetFileExtension() const override { return ".csv"; }
};

// The titles as one array of plain records (report::RegistroPorCampos),
// indented by two spaces.
class JsonExportImplementation final : public ExportInterface {
 public:
  absl::StatusOr<std::string> Export(const std::vector<::contas::Contas>& titulos) const override;
  std::string GetContentType() const override { return "application/json"; }
  std::string GetFileExtension() const override { return ".json"; }
};

// EXPORT_FORMAT_JSON (1) or EXPORT_FORMAT_CSV (2); any other code is refused.
absl::StatusOr<std::unique_ptr<const ExportInterface>> GetExportImplementation(int formato);

// A text column of the CSV file: quoted, inner quotes doubled, when it
// holds ";", a quote or a line break; else as it is.
std::string EscapeCsv(std::string_view texto);

// The file of a kind ("pag", "rec"; anything else the payables or, without
// them, the receivables), a format (exactly "json", else CSV) and an
// optional filter: the titles the instance's list gives (its hooks run), up
// to kLimiteDaExportacao, in its order.
absl::StatusOr<ResultadoDaExportacao> ExecuteExport(
    const Context& ctx, const std::shared_ptr<const ServicoContas>& pagar,
    const std::shared_ptr<const ServicoContas>& receber, const std::string& tipo,
    const std::string& formato, const ::Filter* filtro);

// Builds the file of a kind ("pag", "rec" or other), a format ("json", else
// CSV) and an optional list filter.
using GeraExportacao = std::function<absl::StatusOr<ResultadoDaExportacao>(
    const Context&, const std::string& tipo, const std::string& formato, const ::Filter* filtro)>;

struct OpcoesDaExportacao {
  // Unset: every export fails with kExportacaoIndisponivel.
  GeraExportacao gera;
  // Publishes an answer on a realtime channel. Unset: answers are dropped.
  std::function<void(const std::string& canal, const nlohmann::json& evento)> tempoReal;
  models::TokenInterno tokenInterno;
  // Now (the file's name). Unset: the system clock.
  std::function<absl::Time()> agora;
};

// "contas_pagar", "contas_receber" or "contas", "_", the moment in the
// shop's zone as YYYYMMDD_HHMMSS, then the extension.
std::string NomeDoArquivoDaExportacao(std::string_view tipo, absl::Time agora,
                                      std::string_view extensao);
// The file's own link, else "/api/<org>/filemanager/download/<hash>".
std::string EnderecoDoDownload(std::string_view org, const ::filemanager::File& arquivo);
// "pag" the payables, "rec" the receivables, anything else the payables or,
// without them, the receivables.
std::shared_ptr<const ServicoContas> ServicoPorTipo(std::string_view tipo,
                                                    std::shared_ptr<const ServicoContas> pagar,
                                                    std::shared_ptr<const ServicoContas> receber);
// The realtime answers of an export.
nlohmann::json ExportacaoConcluida(const std::string& endereco);
nlohmann::json ExportacaoFalhou(const std::string& mensagem);

// Writes the content to a new temporary file whose name ends with the
// extension; its path.
absl::StatusOr<std::string> PersisteExportacaoEmArquivoTemporario(const std::string& conteudo,
                                                                  std::string_view extensao);
// The file manager's creation request of a temporary export file.
absl::StatusOr<::filemanager::CreateRequest> PedidoDoArquivoDaExportacao(
    const std::string& caminho, const std::string& nome, const std::string& id,
    const ResultadoDaExportacao* resultado);

// The handler "financeiroExport": every failure after the request is read
// reaches the user as the failure answer, is acknowledged and returned.
eventbus::Handler ManipuladorDaExportacao(std::shared_ptr<const ServicoContas> pagar,
                                          std::shared_ptr<const ServicoContas> receber,
                                          OpcoesDaExportacao opcoes);

// ExecuteExport over the process's instances, each looked up when an export
// runs (null until built).
GeraExportacao GeradorDaExportacao(std::function<std::shared_ptr<const ServicoContas>()> pagar,
                                   std::function<std::shared_ptr<const ServicoContas>()> receber);

// The titles' handlers (see service.h) with this export worker.
absl::Status SubscribeEvents(eventbus::Service& bus, std::shared_ptr<const ServicoContas> receber,
                             std::shared_ptr<const ServicoContas> pagar,
                             OpcoesDaExportacao exportacao);

}  // namespace dv::contas
