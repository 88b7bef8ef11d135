/*
 * Turns a user's export request into a stored file and tells the user where to fetch it.
 * ServicoContas::Export checks permissions and publishes an event, answering before any file
 * exists. The handler from ManipuladorDaExportacao later reads that event, has the titles listed
 * and rendered as CSV or JSON, writes them to a temporary file, hands it to the file manager and
 * sends the outcome to the user. The JSON keys written by Export and read by LePedido have to stay
 * in step.
 */
#include "apps/financeiro/contas/exportacao.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/contas/registro.h"
#include "apps/financeiro/contas/service.h"
#include "apps/report/campos.h"
#include "base/log.h"
#include "exports/exports.pb.h"
#include "file/planilha.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "timezone/timezone.h"

namespace dv::contas {
namespace {

// The export request as `Export` publishes it.
struct PedidoDeExportacao {
  // Empty when the key is absent or null; the reader does not tell those cases from an empty text.
  std::string tipo, formato, org, usuario;
  // No value means the request had no filter, which the handler passes on as a null pointer.
  std::optional<::Filter> filtro;
};

// Reads the event without throwing: malformed JSON parses to a discarded value, which is not an
// object and fails the first check. Unknown keys are ignored, but a known key of the wrong type
// refuses the whole request.
absl::StatusOr<PedidoDeExportacao> LePedido(const std::string& dados) {
  const nlohmann::json j = nlohmann::json::parse(dados, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("pedido de exportação inválido");
  auto texto = [&](const char* chave) -> absl::StatusOr<std::string> {
    auto it = j.find(chave);
    if (it == j.end() || it->is_null()) return std::string();
    if (!it->is_string()) {
      return absl::InvalidArgumentError(
          absl::StrFormat("pedido de exportação inválido: %s não é texto", chave));
    }
    return it->get<std::string>();
  };
  PedidoDeExportacao p;
  // Stops at the first key that is not text, and the error names that key.
  for (auto [chave, destino] : {std::pair{"type", &p.tipo}, std::pair{"format", &p.formato},
                                std::pair{"org_id", &p.org}, std::pair{"user_id", &p.usuario}}) {
    auto v = texto(chave);
    if (!v.ok()) return v.status();
    *destino = *std::move(v);
  }
  if (auto it = j.find("filter"); it != j.end() && !it->is_null()) {
    ::Filter f;
    google::protobuf::util::JsonParseOptions opts;
    opts.ignore_unknown_fields = true;
    // The protobuf parser takes text, so the nested object is dumped back to JSON first.
    if (auto st = google::protobuf::util::JsonStringToMessage(it->dump(), &f, opts); !st.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("filtro da exportação inválido: ", st.ToString()));
    }
    p.filtro = std::move(f);
  }
  return p;
}

// Removes the temporary file on every way out; a failure to remove it is
// ignored.
struct ArquivoTemporario {
  // Empty means there is nothing to remove; clearing it hands the file over to someone else.
  std::string caminho;
  ~ArquivoTemporario() {
    // The error_code overload reports failure without throwing, as a destructor must.
    std::error_code ec;
    if (!caminho.empty()) std::filesystem::remove(caminho, ec);
  }
};

// Bounds of the request's texts: a kind is "pag" or "rec", a format "json"
// or "csv"; anything longer is no request of ours.
constexpr size_t kMaximoDoTipo = 16;
constexpr size_t kMaximoDoFormato = 16;

// Everything but the receivables kind maps to payables, including an empty or unknown kind.
std::string ChaveDoTipo(std::string_view tipo) {
  return tipo == kTipoReceber ? "contas_receber" : "contas_pagar";
}

std::string DuasCasas(double v) { return absl::StrFormat("%.2f", v); }

// DD/MM/YYYY of the UTC date; empty when absent.
std::string Data(bool presente, const google::protobuf::Timestamp& ts) {
  // An unset timestamp reads as 0 seconds, which would otherwise print as 01/01/1970.
  if (!presente) return "";
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()), absl::UTCTimeZone());
}

// These 28 names match the columns of LinhaCsv by position only. A column added, removed or moved
// in one has to change in the other, or values end up under the wrong heading.
constexpr char kCabecalhoCsv[] =
    "id;numero;tipo;situacao;descricao;valor;divida;total_pago;vencimento;data_competence;"
    "pessoa_id;pessoa_nome;pessoa_cpf_cnpj;parcela;parcelas;plano_conta_id;plano_conta_nome;"
    "centro_custo_id;centro_custo_nome;num_documento;origem;origem_id;juros_dia_valor;"
    "juros_dia_percentual;multa_dia_valor;multa_dia_percentual;desconto_dia_valor;"
    "desconto_dia_percentual\n";

// Text columns go through EscapeCsv because they may hold a separator; numbers and dates are
// formatted here and cannot contain a semicolon.
void LinhaCsv(const ::contas::Contas& t, std::string& out) {
  const std::string colunas[] = {
      EscapeCsv(t.id()),
      absl::StrCat(t.numero()),
      EscapeCsv(t.tipo()),
      EscapeCsv(t.situacao()),
      EscapeCsv(t.descricao()),
      DuasCasas(t.valor()),
      DuasCasas(t.divida()),
      DuasCasas(t.total_pago()),
      Data(t.has_vencimento(), t.vencimento()),
      Data(t.has_date_competence(), t.date_competence()),
      EscapeCsv(t.pessoa_id()),
      EscapeCsv(t.pessoa_nome()),
      EscapeCsv(t.pessoa_cpf_cnpj()),
      EscapeCsv(t.parcela()),
      absl::StrCat(t.parcelas()),
      EscapeCsv(t.plano_conta_id()),
      EscapeCsv(t.plano_conta_nome()),
      EscapeCsv(t.centro_custo_id()),
      EscapeCsv(t.centro_custo_nome()),
      EscapeCsv(t.num_documento()),
      EscapeCsv(t.origem()),
      EscapeCsv(t.origem_id()),
      DuasCasas(t.juros_dia_valor()),
      DuasCasas(t.juros_dia_percentual()),
      DuasCasas(t.multa_dia_valor()),
      DuasCasas(t.multa_dia_percentual()),
      DuasCasas(t.desconto_dia_valor()),
      DuasCasas(t.desconto_dia_percentual()),
  };
  absl::StrAppend(&out, absl::StrJoin(colunas, ";"), "\n");
}

}  // namespace

std::string EscapeCsv(std::string_view texto) { return file::CampoCsv(texto); }

// With no titles the result is the heading line alone.
absl::StatusOr<std::string> CsvExportImplementation::Export(
    const std::vector<::contas::Contas>& titulos) const {
  std::string out = kCabecalhoCsv;
  for (const auto& t : titulos) LinhaCsv(t, out);
  return out;
}

// Builds an ordered_json, which keeps keys in the order they were inserted instead of sorting
// them. No titles gives an empty array.
absl::StatusOr<std::string> JsonExportImplementation::Export(
    const std::vector<::contas::Contas>& titulos) const {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& t : titulos) lista.push_back(report::RegistroPorCampos(t));
  // Text the titles carry that is not UTF-8 is written replaced, not lost
  // with the whole file.
  return lista.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Takes an int, so a value outside the enum can reach the default branch; the error then shows the
// number, and for a known but unsupported format its name.
absl::StatusOr<std::unique_ptr<const ExportInterface>> GetExportImplementation(int formato) {
  switch (formato) {
    case ::exports::EXPORT_FORMAT_JSON:
      return std::make_unique<const JsonExportImplementation>();
    case ::exports::EXPORT_FORMAT_CSV:
      return std::make_unique<const CsvExportImplementation>();
    default:
      return absl::InvalidArgumentError(absl::StrFormat(
          "formato de export não suportado: %s",
          ::exports::ExportFormat_IsValid(formato)
              ? ::exports::ExportFormat_Name(static_cast<::exports::ExportFormat>(formato))
              : absl::StrCat(formato)));
  }
}

// Picks the service and the writer before listing, so an impossible request costs no query.
// Failures in listing or rendering keep their status code and gain a prefix saying which step
// failed.
absl::StatusOr<ResultadoDaExportacao> ExecuteExport(
    const Context& ctx, const std::shared_ptr<const ServicoContas>& pagar,
    const std::shared_ptr<const ServicoContas>& receber, const std::string& tipo,
    const std::string& formato, const ::Filter* filtro) {
  const std::shared_ptr<const ServicoContas> servico = ServicoPorTipo(tipo, pagar, receber);
  if (servico == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrFormat("service não encontrado para tipo: %s", tipo));
  }
  // Exactly "json" selects JSON; every other text, such as an empty one or "JSON", gives CSV.
  auto escritor = GetExportImplementation(formato == "json" ? ::exports::EXPORT_FORMAT_JSON
                                                            : ::exports::EXPORT_FORMAT_CSV);
  if (!escritor.ok()) return escritor.status();
  ::contas::ListContasRequest lr;
  if (filtro != nullptr) *lr.mutable_filter() = *filtro;
  // Set after the filter is copied, so it replaces any limit the request carried; without a filter
  // this call creates one.
  lr.mutable_filter()->set_limit(kLimiteDaExportacao);
  // An empty kind stays unset in the request instead of being sent as a value.
  if (!tipo.empty()) lr.set_tipo(tipo);
  log::Info("Export: buscando contas", {{"type", tipo}});
  auto lista = servico->server().List(ctx, lr);
  if (!lista.ok()) {
    return absl::Status(lista.status().code(),
                        absl::StrCat("erro ao buscar contas: ", lista.status().message()));
  }
  const std::vector<::contas::Contas> titulos(lista->contas_list().begin(),
                                              lista->contas_list().end());
  log::Info("Export: gerando arquivo", {{"total", absl::StrCat(titulos.size())}});
  auto conteudo = (*escritor)->Export(titulos);
  if (!conteudo.ok()) {
    return absl::Status(conteudo.status().code(),
                        absl::StrCat("erro ao gerar export: ", conteudo.status().message()));
  }
  return ResultadoDaExportacao{*std::move(conteudo), (*escritor)->GetContentType(),
                               (*escritor)->GetFileExtension()};
}

// Validates, checks permissions and publishes, in that order, so a refused request never reaches
// the bus. The reply only says that work has begun; the result comes later from the handler.
absl::StatusOr<::contas::ExportResponse> ServicoContas::Export(
    const Context& ctx, const ::contas::ExportRequest& req) const {
  if (req.type().size() > kMaximoDoTipo || req.format().size() > kMaximoDoFormato) {
    return absl::InvalidArgumentError("pedido de exportação inválido");
  }
  // The route's own permission, then that of the kind the worker lists when
  // the request names another (an empty or unknown kind lists the
  // payables): no export reads titles its user may not export.
  const std::string proprio = absl::StrCat("financeiro.", ChaveDoTipo(tipo_), ".exportacao");
  // Mirrors the choice the worker makes. A receivables service asked for "pag" needs the
  // receivables permission and the payables one; when both keys are equal the same check just runs
  // twice.
  const std::string listado = absl::StrCat(
      "financeiro.", ChaveDoTipo(req.type() == kTipoReceber ? kTipoReceber : kTipoPagar),
      ".exportacao");
  for (const std::string& chave : {proprio, listado}) {
    // A missing checker denies the export instead of letting it through.
    if (!d_.checaPermissao) return absl::PermissionDeniedError(kSemPermissaoDaRotina);
    if (auto st = d_.checaPermissao(ctx, chave); !st.ok()) return st;
  }
  if (d_.barramento == nullptr) return absl::FailedPreconditionError(kExportacaoIndisponivel);
  // Organisation and user come from the context, not the request, because the worker later acts
  // for whatever the event names.
  const std::string org = OrgDoContexto(ctx);
  const std::string usuario = models::GetAppContext(ctx).UserId;
  nlohmann::json evento = {{"type", req.type()}, {"format", req.format()}};
  if (req.has_filter()) {
    std::string filtro;
    if (auto st = google::protobuf::util::MessageToJsonString(req.filter(), &filtro); !st.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("filtro da exportação inválido: ", st.ToString()));
    }
    // Stored as a nested object, not as a quoted string, since LePedido expects to dump it and
    // parse it again.
    evento["filter"] = nlohmann::json::parse(filtro, nullptr, false);
  }
  evento["org_id"] = org;
  evento["user_id"] = usuario;
  evento["include_metadata"] = false;  // the request's flag is not carried
  // The export outlives this call, so the event is published under a context that the end of the
  // request does not cancel.
  d_.barramento->Publish(ctx.WithoutCancel(), "EVENT_CONTAS_EXPORT",
                         eventbus::Payload::Json(std::move(evento)),
                         eventbus::Attributes{{"org", org}, {"user_id", usuario}});
  ::contas::ExportResponse out;
  out.set_status("processing");
  out.set_sse_url(absl::StrFormat("/api/jobs/sse/%s", usuario));
  return out;
}

// The suppliers are called at each export, so the service used is the one they return at that
// moment. An empty supplier counts as a null service.
GeraExportacao GeradorDaExportacao(std::function<std::shared_ptr<const ServicoContas>()> pagar,
                                   std::function<std::shared_ptr<const ServicoContas>()> receber) {
  return [pagar = std::move(pagar), receber = std::move(receber)](
             const Context& ctx, const std::string& tipo, const std::string& formato,
             const ::Filter* filtro) {
    return ExecuteExport(ctx, pagar ? pagar() : nullptr, receber ? receber() : nullptr, tipo,
                         formato, filtro);
  };
}

// For "pag" at 09:05:07 on 13 May 2025 in the business zone, with extension ".csv", the name is
// contas_pagar_20250513_090507.csv. No dot is added here, so the extension must bring its own.
std::string NomeDoArquivoDaExportacao(std::string_view tipo, absl::Time agora,
                                      std::string_view extensao) {
  const std::string_view base = tipo == kTipoPagar     ? "contas_pagar"
                                : tipo == kTipoReceber ? "contas_receber"
                                                       : "contas";
  return absl::StrFormat("%s_%s%s", base,
                         absl::FormatTime("%Y%m%d_%H%M%S", agora, timezone::BusinessZone()),
                         extensao);
}

// A link given by the file manager wins; otherwise the address is built from the organisation and
// the file's hash.
std::string EnderecoDoDownload(std::string_view org, const ::filemanager::File& arquivo) {
  if (!arquivo.link().empty()) return arquivo.link();
  return absl::StrFormat("/api/%s/filemanager/download/%s", org, arquivo.file_hash());
}

// A known kind gets its own service even when that is null, so a request for receivables never
// falls back to payables. Other kinds take payables first, then receivables.
std::shared_ptr<const ServicoContas> ServicoPorTipo(std::string_view tipo,
                                                    std::shared_ptr<const ServicoContas> pagar,
                                                    std::shared_ptr<const ServicoContas> receber) {
  if (tipo == kTipoPagar) return pagar;
  if (tipo == kTipoReceber) return receber;
  return pagar != nullptr ? pagar : receber;
}

// Shares its type with the failure message below, so a listener tells them apart by status. The
// inner pairs start with strings, which makes nlohmann build an object and not an array.
nlohmann::json ExportacaoConcluida(const std::string& endereco) {
  return {{"type", "export_complete"}, {"status", "ok"}, {"download_url", endereco}};
}

nlohmann::json ExportacaoFalhou(const std::string& mensagem) {
  return {{"type", "export_complete"}, {"status", "error"}, {"message", mensagem}};
}

// Writes the content to a new uniquely named file and returns its path. On success the caller owns
// the file and has to remove it; on failure nothing is left for the caller to clean up.
absl::StatusOr<std::string> PersisteExportacaoEmArquivoTemporario(const std::string& conteudo,
                                                                  std::string_view extensao) {
  std::error_code ec;
  const std::filesystem::path pasta = std::filesystem::temp_directory_path(ec);
  if (ec) return absl::InternalError(absl::StrCat("pasta temporária indisponível: ", ec.message()));
  std::string modelo = (pasta / "contas_export_XXXXXX").string();
  modelo += extensao;
  // Replaces the six X characters in place, so modelo then holds the real name. The suffix length
  // tells it where they end; a wrong length would make the call fail.
  const int fd = ::mkstemps(modelo.data(), static_cast<int>(extensao.size()));
  if (fd < 0) return absl::InternalError("não foi possível criar o arquivo temporário do export");
  // Set up as soon as the file exists, so each error return below removes it.
  ArquivoTemporario guarda{modelo};
  size_t escrito = 0;
  // One write may take fewer bytes than asked, so the loop continues from where the last one
  // stopped. Empty content skips it and leaves an empty file.
  while (escrito < conteudo.size()) {
    const ssize_t n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n < 0) {
      ::close(fd);
      return absl::InternalError("não foi possível gravar o arquivo temporário do export");
    }
    escrito += static_cast<size_t>(n);
  }
  // Some write errors surface only on close, so its result decides whether the file counts as
  // written.
  if (::close(fd) != 0) {
    return absl::InternalError("não foi possível gravar o arquivo temporário do export");
  }
  guarda.caminho.clear();  // the caller's now
  return modelo;
}

// Describes the temporary file to the file manager by path; the content itself is neither opened
// nor copied here. The null and empty checks come first, so each bad input gets its own error.
absl::StatusOr<::filemanager::CreateRequest> PedidoDoArquivoDaExportacao(
    const std::string& caminho, const std::string& nome, const std::string& id,
    const ResultadoDaExportacao* resultado) {
  if (resultado == nullptr) return absl::InvalidArgumentError("resultado do export não informado");
  if (caminho.empty()) {
    return absl::InvalidArgumentError("caminho do arquivo temporário não informado");
  }
  std::error_code ec;
  // With the error_code overload a file system error also reads as false and ends in NotFound.
  if (!std::filesystem::is_regular_file(caminho, ec)) {
    return absl::NotFoundError(
        absl::StrFormat("arquivo temporário do export não encontrado: %s", caminho));
  }
  ::filemanager::CreateRequest req;
  ::filemanager::File* f = req.mutable_file();
  f->set_id(id);
  f->set_file_id(id);
  f->set_name(nome);
  f->set_file_name(nome);
  f->set_file_extension(resultado->extensao);
  f->set_content_type(resultado->tipoConteudo);
  f->set_path(caminho);
  f->set_path_table(kTabelaDasExportacoes);
  f->set_temp(true);
  return req;
}

// Runs the whole export for one event: read, generate, write to disk, upload, notify. Every path
// acknowledges the message, and a failure is also returned to the bus. The services are captured
// by shared_ptr and so live as long as the handler.
eventbus::Handler ManipuladorDaExportacao(std::shared_ptr<const ServicoContas> pagar,
                                          std::shared_ptr<const ServicoContas> receber,
                                          OpcoesDaExportacao opcoes) {
  return [pagar = std::move(pagar), receber = std::move(receber), o = std::move(opcoes)](
             const Context& ctx, const eventbus::Message& m) -> absl::Status {
    auto pedido = LePedido(m.Data);
    // No user id could be read from such a message, so the error goes to the bus alone.
    if (!pedido.ok()) {
      m.Ack();
      return pedido.status();
    }
    const PedidoDeExportacao& p = *pedido;
    log::Info("Export: evento recebido", {{"org_id", p.org}, {"type", p.tipo}});
    // The organisation decides which context the later calls run under; only an event without one
    // gets a plain internal context.
    const Context interno = p.org.empty()
                                ? models::SetInternalRequest(ctx.WithoutCancel(), o.tokenInterno)
                                : InternoDaEmpresa(ctx, p.org, o.tokenInterno);
    // Every failure from here on reaches the user who asked.
    auto falha = [&](const char* registro, const absl::Status& st) {
      log::Error(registro, {{"error", st.ToString()}});
      // The channel name is built from the user id, and the success message below uses the same
      // one. Without a sender the outcome is only logged.
      if (o.tempoReal)
        o.tempoReal("export_" + p.usuario, ExportacaoFalhou(std::string(st.message())));
      m.Ack();
      return st;
    };
    // The filter pointer borrows from the parsed request, which lives until the handler returns.
    // Without a generator the user is told that exports are unavailable.
    auto resultado = o.gera ? o.gera(interno, p.tipo, p.formato, p.filtro ? &*p.filtro : nullptr)
                            : absl::StatusOr<ResultadoDaExportacao>(
                                  absl::UnimplementedError(kExportacaoIndisponivel));
    if (!resultado.ok()) return falha("Export: erro ao gerar arquivo", resultado.status());
    // Takes the time from the options when a clock is given, which makes the name predictable.
    const std::string nome =
        NomeDoArquivoDaExportacao(p.tipo, o.agora ? o.agora() : absl::Now(), resultado->extensao);
    auto caminho = PersisteExportacaoEmArquivoTemporario(resultado->conteudo, resultado->extensao);
    if (!caminho.ok()) {
      return falha("Export: erro ao persistir arquivo temporário", caminho.status());
    }
    // Takes over the file the call above left to its caller, and removes it on success as well as
    // on failure. The file manager is given only the path, so it must be done with the file before
    // this handler returns.
    const ArquivoTemporario temporario{*caminho};
    const std::shared_ptr<const ServicoContas> servico = ServicoPorTipo(p.tipo, pagar, receber);
    auto req = PedidoDoArquivoDaExportacao(*caminho, nome, str::Uuid(), &*resultado);
    if (!req.ok()) return falha("Export: erro ao preparar upload via filemanager", req.status());
    if (servico == nullptr || servico->Arquivos() == nullptr) {
      return falha("Export: erro ao criar arquivo via filemanager",
                   absl::FailedPreconditionError(kArquivosIndisponiveis));
    }
    auto criado = servico->Arquivos()->Create(interno, *req);
    if (!criado.ok())
      return falha("Export: erro ao criar arquivo via filemanager", criado.status());
    const std::string endereco = EnderecoDoDownload(p.org, criado->file());
    log::Info("Export: concluído com sucesso", {{"download_url", endereco}});
    // Sent only after the upload succeeded, so the user never gets an address for a file that was
    // not created.
    if (o.tempoReal) o.tempoReal("export_" + p.usuario, ExportacaoConcluida(endereco));
    m.Ack();
    return absl::OkStatus();
  };
}

}  // namespace dv::contas
