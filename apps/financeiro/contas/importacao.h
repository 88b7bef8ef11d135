// The import of titles from a file (CSV, a JSON array or a ZIP holding one
// of them) or from the caller's own list: the titles read, normalised,
// matched against the earlier imports of the company by their import key,
// validated, numbered and written straight through the store, one import of
// a kind at a time per company, with a report by category (and the same
// report as an HTML page).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "base/context.h"

namespace dv::contas {

class ServicoContas;
class RegistroGenericoClient;

inline constexpr char kPermissaoImportacaoPagar[] = "financeiro.contas_pagar.importacao";
inline constexpr char kPermissaoImportacaoReceber[] = "financeiro.contas_receber.importacao";
// The refusal of a service built without the permission check.
inline constexpr char kSemPermissaoDeImportar[] = "usuário não tem permissão para essa operação";
inline constexpr char kArquivoInvalido[] =
    "Arquivo invalido, o arquivo nao representa a estrutura correta que o sistema espera.";
inline constexpr char kCategoriaDuplicada[] = "Duplicada";
inline constexpr char kCategoriaInvalida[] = "Inválida";
inline constexpr char kJaImportado[] = "Registro já importado";
inline constexpr char kFalhaNaValidacao[] = "Falha na validação";
// The one validation message an imported title may carry.
inline constexpr char kDescricaoObrigatoria[] = "Descrição é obrigatório";
// Titles the duplicate check reads (the most recent imports).
inline constexpr int64_t kImportadosNaConferencia = 10000;

// Reads the titles of one import request.
class Importer {
 public:
  virtual ~Importer() = default;
  virtual absl::StatusOr<std::vector<::contas::Contas>> GetAccounts(
      const Context& ctx, const ::contas::ImportRequest& req) const = 0;
};

// The importer the file name's extension chooses (compared exactly: ".CSV"
// names no file kind, so the request's own list is read). A CSV's
// custom-field columns are resolved in `registro` when given.
std::unique_ptr<Importer> GetImporter(const ::contas::ImportRequest& req,
                                      std::shared_ptr<RegistroGenericoClient> registro = nullptr);

// The upload as text: base64 decoded (a ZIP left as it came), turned into
// UTF-8 unless a spreadsheet, and without a leading byte-order mark.
void ProcessaArquivo(::contas::ImportRequest& req);
std::string RemoveBom(std::string_view texto);

// "CANCELADO", "QUITADO" or "PENDENTE" of the situation a file writes.
std::string SituacaoImportada(std::string_view texto);
// The key two imports of one title share.
std::string ChaveDeImportacao(const ::contas::Contas& t);
// Payments of an imported title: ids and user set, their sum rounded after
// each addition; a settled title without payments paid in cash in full.
void ImportacaoProcessaPagamento(const std::string& userId, const std::string& userName,
                                 ::contas::Contas& t);

// The custom fields of a CSV's rows by row index (from 0), type to value
// and registry entry: every column named "CUSTOMFIELD_<type>" (or
// "CUSTOMFIELD<…>", the whole name the type) with a cell, the type in lower
// case. One registry query per type and one creation per value without an
// entry, for the whole file; failures are logged and leave those values out.
using CamposPorLinha = std::map<size_t, std::map<std::string, ::metadata::CustomField>>;
CamposPorLinha CamposPersonalizadosDoCsv(
    const Context& ctx, RegistroGenericoClient& registro,
    const std::vector<std::map<std::string, std::string>>& linhas);
// The titles of a semicolon-separated text, in file order, with the custom
// fields `campos` resolves for the rows (none when unset).
using ResolveCamposDoCsv =
    std::function<CamposPorLinha(const std::vector<std::map<std::string, std::string>>& linhas)>;
absl::StatusOr<std::vector<::contas::Contas>> ContasDoCsv(std::string_view texto,
                                                          const ResolveCamposDoCsv& campos = {});
// The titles of a JSON array of titles.
absl::StatusOr<std::vector<::contas::Contas>> ContasDoJson(std::string_view texto);

// The report page of an import's answer (every value HTML-escaped).
absl::StatusOr<std::string> RelatorioDaImportacao(const ::contas::ImportResponse& r);

}  // namespace dv::contas
