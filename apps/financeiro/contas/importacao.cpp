/*
 * Takes an import request through reading, normalising, matching and writing, for titles of one
 * kind. GetImporter picks a reader from the file name; Import runs it after the permission check
 * and the text conversion, stamps user and kind on the titles and passes them to ImportaContas,
 * under a lock unless the run only validates. ImportaContas splits them into accepted and refused
 * by import key and validation. The registry steps then change the accepted list in place before
 * ImportacaoGravaConta saves it, so an id linked after that save would not be stored. The response
 * carries refusals, counts and, if it renders, an HTML page.
 */
#include "apps/financeiro/contas/importacao.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/validacao.h"
#include "apps/report/report.h"
#include "base/log.h"
#include "dao/trava.h"
#include "file/embedded.h"
#include "file/files.h"
#include "file/zip.h"
#include "filter/builders.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/timestamp.h"
#include "validation/validation.h"

// Declared at global scope, which is why RelatorioDaImportacao calls it with a leading "::". Moved
// inside dv::contas, this line would declare a different function.
const dv::file::EmbeddedFS& ModelosDeMensagemDasContas();

namespace dv::contas {
namespace {

using ::contas::Contas;
using ::contas::ImportRequest;
using ::contas::ImportResponse;

constexpr char kModeloDoRelatorio[] = "templates/conta_importa_response.jet";

// The part from the last "." after the last "/" or "\"; "" without one.
std::string Extensao(std::string_view nome) {
  // Cutting the folders off first keeps a dot in a folder name from passing for an extension:
  // "v1.2/contas" gives "" and "v1.2/contas.tar.zip" gives ".zip". The result keeps its dot and
  // its letter case, so callers must compare with ".zip", not "zip".
  const size_t barra = nome.find_last_of("/\\");
  const std::string_view base = barra == std::string_view::npos ? nome : nome.substr(barra + 1);
  const size_t ponto = base.rfind('.');
  return ponto == std::string_view::npos ? "" : std::string(base.substr(ponto));
}

class CsvImporter : public Importer {
 public:
  // A null `registro` is allowed: GetAccounts then reads the rows without resolving their
  // custom-field columns.
  explicit CsvImporter(std::shared_ptr<RegistroGenericoClient> registro)
      : registro_(std::move(registro)) {}
  absl::StatusOr<std::vector<Contas>> GetAccounts(const Context& ctx,
                                                  const ImportRequest& req) const override {
    // A validation run writes nothing, the registry's entries included.
    if (registro_ == nullptr || req.validate_only()) return ContasDoCsv(req.file_content());
    return ContasDoCsv(req.file_content(),
                       [&](const std::vector<std::map<std::string, std::string>>& linhas) {
                         return CamposPersonalizadosDoCsv(ctx, *registro_, linhas);
                       });
  }

 private:
  std::shared_ptr<RegistroGenericoClient> registro_;
};

class JsonImporter : public Importer {
 public:
  absl::StatusOr<std::vector<Contas>> GetAccounts(const Context&,
                                                  const ImportRequest& req) const override {
    return ContasDoJson(req.file_content());
  }
};

class AccountImporter : public Importer {
 public:
  absl::StatusOr<std::vector<Contas>> GetAccounts(const Context&,
                                                  const ImportRequest& req) const override {
    // Copies the list out of the request and ignores the file content. A request with an
    // unrecognised extension and no accounts therefore yields an empty list, which Import refuses.
    return std::vector<Contas>(req.accounts().begin(), req.accounts().end());
  }
};

class ZipImporter : public Importer {
 public:
  explicit ZipImporter(std::shared_ptr<RegistroGenericoClient> registro)
      : registro_(std::move(registro)) {}
  absl::StatusOr<std::vector<Contas>> GetAccounts(const Context& ctx,
                                                  const ImportRequest& req) const override {
    auto arquivos = file::ZipBase64ToBytesArray(req.file_content());
    if (!arquivos.ok()) {
      return absl::InvalidArgumentError(
          absl::StrCat("nao é um arquivo zip válido: ", arquivos.status().message()));
    }
    // An archive without entries is not an error here; the empty list makes Import answer
    // kArquivoInvalido.
    if (arquivos->empty()) return std::vector<Contas>{};
    ImportRequest primeiro;
    primeiro.set_file_name(req.file_name());
    // The flag has to travel with the inner request, because CsvImporter reads it to decide
    // whether the registry may be written to. Only the first entry of the archive is read.
    primeiro.set_validate_only(req.validate_only());
    primeiro.set_file_content(std::move(arquivos->front()));
    const std::string& texto = primeiro.file_content();
    // The inner request carries the ZIP's own name, so the extension cannot tell CSV from JSON.
    // The content decides: either of these column headings followed by a semicolon, anywhere in
    // the text, means CSV, and everything else goes to the JSON reader.
    if (absl::StrContains(texto, "ID;") || absl::StrContains(texto, "FORMA_PAGAMENTO_NOME;"))
      return CsvImporter(registro_).GetAccounts(ctx, primeiro);
    return JsonImporter().GetAccounts(ctx, primeiro);
  }

 private:
  std::shared_ptr<RegistroGenericoClient> registro_;
};

void Recusa(ImportResponse& r, const std::string& categoria, std::string conta, std::string motivo,
            std::vector<std::string> detalhes) {
  // Indexing the map creates the category on its first refusal, so a category without refusals
  // does not appear in the response.
  auto* e = (*r.mutable_erros_by_category())[categoria].add_errors();
  e->set_account(std::move(conta));
  e->set_reason(std::move(motivo));
  for (auto& d : detalhes) e->add_details(std::move(d));
}

// The fields a re-import with updateIfExists brings into the stored title.
void CopiaParaArmazenada(const Contas& t, Contas& a) {
  // The id, the kind and the due date are not copied. The id must stay the stored one, since it
  // sends the title to the update in ImportacaoGravaConta, and the other two already agree through
  // the import key, the date to the day. Descriptions and person names may still differ in letter
  // case, which the key ignores.
  a.set_situacao(t.situacao());
  *a.mutable_importado_em() = t.importado_em();
  a.set_user_id(t.user_id());
  a.set_user_name(t.user_name());
  a.set_pessoa_id(t.pessoa_id());
  a.set_pessoa_nome(t.pessoa_nome());
  a.set_pessoa_cpf_cnpj(t.pessoa_cpf_cnpj());
  a.set_pessoa_referencia_id(t.pessoa_referencia_id());
  a.set_pessoa_referencia_nome(t.pessoa_referencia_nome());
  a.set_pessoa_referencia_cpf_cnpj(t.pessoa_referencia_cpf_cnpj());
  a.set_descricao(t.descricao());
  a.set_plano_conta_id(t.plano_conta_id());
  a.set_plano_conta_nome(t.plano_conta_nome());
  a.set_centro_custo_id(t.centro_custo_id());
  a.set_centro_custo_nome(t.centro_custo_nome());
  a.set_valor(t.valor());
  a.set_total_pago(t.total_pago());
  *a.mutable_pagamentos() = t.pagamentos();
  a.set_tipo_moeda(t.tipo_moeda());
  a.set_cotacao_moeda(t.cotacao_moeda());
  a.set_valor_cotacao(t.valor_cotacao());
  a.set_juros_dia_valor(t.juros_dia_valor());
  a.set_juros_dia_percentual(t.juros_dia_percentual());
  a.set_juros_dias_apos_vencimento(t.juros_dias_apos_vencimento());
  a.set_multa_dia_valor(t.multa_dia_valor());
  a.set_multa_dia_percentual(t.multa_dia_percentual());
  a.set_multa_dias_apos_vencimento(t.multa_dias_apos_vencimento());
  a.set_desconto_dia_valor(t.desconto_dia_valor());
  a.set_desconto_dia_percentual(t.desconto_dia_percentual());
  // Assigning through mutable_ would mark the field as present even when the source has none,
  // turning "no date" into an empty timestamp. Clearing keeps the absence and also drops a date
  // the stored title had.
  if (t.has_desconto_data_ate()) {
    *a.mutable_desconto_data_ate() = t.desconto_data_ate();
  } else {
    a.clear_desconto_data_ate();
  }
  *a.mutable_custom_fields() = t.custom_fields();
}

}  // namespace

std::string RemoveBom(std::string_view texto) {
  if (texto.size() >= 3 && texto.starts_with("\xEF\xBB\xBF")) return std::string(texto.substr(3));
  std::string out(texto);
  // The second form is five bytes long, the letter i and two characters of two bytes each, hence
  // the 5. It is looked for at any position, and only its first occurrence is removed.
  if (size_t p = out.find("i\xC2\xBB\xC2\xBF"); p != std::string::npos) out.erase(p, 5);
  return out;
}

std::unique_ptr<Importer> GetImporter(const ImportRequest& req,
                                      std::shared_ptr<RegistroGenericoClient> registro) {
  // An extension without a reader of its own, ".xlsx" included, falls through to AccountImporter,
  // as does a request without a file name. `registro` is moved in just the one branch taken.
  const std::string ext = Extensao(req.file_name());
  if (ext == ".csv" || ext == ".txt") return std::make_unique<CsvImporter>(std::move(registro));
  if (ext == ".zip") return std::make_unique<ZipImporter>(std::move(registro));
  if (ext == ".json") return std::make_unique<JsonImporter>();
  return std::make_unique<AccountImporter>();
}

void ProcessaArquivo(ImportRequest& req) {
  if (req.file_content().empty() || req.file_name().empty()) return;
  const std::string ext = Extensao(req.file_name());
  // ZipImporter decodes the base64 itself, so the content must reach it untouched; decoding here
  // as well would hand it raw bytes.
  if (ext == ".zip") return;
  if (file::IsBase64(req.file_content())) {
    std::string bytes = file::Base64ToBytes(req.file_content());
    const std::string minusc = absl::AsciiStrToLower(ext);
    // Spreadsheet bytes are binary and would be corrupted by a character conversion. The extension
    // is lowered for this test only, so ".XLSX" is exempt too. Content that is not base64 skips
    // the whole block and just loses its byte-order mark.
    if (minusc != ".xlsx" && minusc != ".xls") bytes = file::DecodeISO88591(bytes);
    req.set_file_content(std::move(bytes));
  }
  req.set_file_content(RemoveBom(req.file_content()));
}

std::string SituacaoImportada(std::string_view texto) {
  // Trimming and lowering come first, so " Pago " gives "QUITADO". Empty or unknown text gives
  // "PENDENTE". The function accepts its own results: "QUITADO" and "CANCELADO" map to themselves.
  const std::string s = str::ToLower(str::TrimSpace(texto));
  static const std::set<std::string, std::less<>> kCanceladas = {"c", "can", "cancelada",
                                                                 "cancelado"};
  static const std::set<std::string, std::less<>> kQuitadas = {"q",    "r",       "paga",
                                                               "pago", "quitada", "quitado"};
  if (kCanceladas.contains(s)) return "CANCELADO";
  if (kQuitadas.contains(s)) return "QUITADO";
  return "PENDENTE";
}

std::string ChaveDeImportacao(const Contas& t) {
  // A title without a due date is keyed as 1970-01-01, so two such titles can still match. The
  // date counts to the day in UTC and the value to two decimals: 10.5 is written "10.50".
  // Description and person name are upper-cased, so a change of letter case alone does not make a
  // new title. ImportaContas applies the same function to stored and incoming titles; a change
  // here affects both sides.
  const absl::Time vencimento =
      t.has_vencimento() ? types::Instante(t.vencimento()) : absl::UnixEpoch();
  return absl::StrFormat("%s-%s-%.2f-%s-%s-%s", t.tipo(),
                         absl::FormatTime("%Y-%m-%d", vencimento, absl::UTCTimeZone()), t.valor(),
                         str::ToUpper(t.descricao()), str::ToUpper(t.pessoa_nome()),
                         t.pessoa_cpf_cnpj());
}

void ImportacaoProcessaPagamento(const std::string& userId, const std::string& userName,
                                 Contas& t) {
  // The total is rebuilt from the payments, so one written in the file is dropped. An open title
  // without payments leaves with 0.
  t.set_total_pago(0);
  // Relies on the situation already being normalised: a raw "paga" would not match, and the title
  // would end up settled with nothing paid.
  if (t.pagamentos().empty() && t.situacao() == "QUITADO") {
    auto* p = t.add_pagamentos();
    p->set_id(str::Uuid());
    p->set_user_id(userId);
    p->set_user_name(userName);
    p->set_valor(t.valor());
    // Copied only when present, so that a missing settlement time stays missing in the payment
    // instead of becoming an empty timestamp.
    if (t.has_data_hora_quitacao()) *p->mutable_data_hora() = t.data_hora_quitacao();
    p->set_forma_pagamento_nome(kDinheiro);
    p->set_tipo_pagamento(kDinheiro);
    p->set_forma_pagamento_id(str::Uuid());
    t.set_total_pago(t.valor());
    return;
  }
  for (auto& p : *t.mutable_pagamentos()) {
    p.set_id(str::Uuid());
    p.set_user_id(userId);
    p.set_user_name(userName);
    // A fresh id replaces any the file gave, so the later look-up of payment methods has to find
    // the method by its name.
    p.set_forma_pagamento_id(str::Uuid());
    // Rounding at each step keeps binary fractions from piling up: 0.1 + 0.2 is stored as 0.3
    // before the next payment is added.
    t.set_total_pago(number::RoundFloat(t.total_pago() + p.valor(), 2));
  }
}

absl::StatusOr<std::string> RelatorioDaImportacao(const ImportResponse& r) {
  const file::EmbeddedFile* modelo = ::ModelosDeMensagemDasContas().Find(kModeloDoRelatorio);
  if (modelo == nullptr) return absl::InternalError("relatório de importação sem modelo");
  return report::RenderizaPaginaDeImportacao(
      modelo->data,
      report::PaginaDaResposta(r, "Conta", [](const auto& e) { return e.account(); }));
}

absl::StatusOr<ImportResponse> ServicoContas::Import(const Context& ctx,
                                                     const ImportRequest& entrada) const {
  // A service built without a kind cannot choose a permission, so it stops before anything is
  // read.
  if (tipo_.empty()) return absl::FailedPreconditionError(kSemTipoDeConta);
  const char* permissao =
      tipo_ == kTipoPagar ? kPermissaoImportacaoPagar : kPermissaoImportacaoReceber;
  // An unset check refuses the import instead of letting it through.
  if (!d_.checaPermissao) return absl::PermissionDeniedError(kSemPermissaoDeImportar);
  if (auto st = d_.checaPermissao(ctx, permissao); !st.ok()) return st;
  // ProcessaArquivo rewrites the content, so it works on a copy and the caller's request stays as
  // it came.
  ImportRequest req = entrada;
  ProcessaArquivo(req);
  auto lidas = GetImporter(req, d_.registro)->GetAccounts(ctx, req);
  // Whatever status the reader failed with, the caller gets an invalid argument with the reader's
  // message.
  if (!lidas.ok()) return absl::InvalidArgumentError(lidas.status().message());
  const user::User usuario = models::GetUserFromContext(ctx);
  for (Contas& t : *lidas) {
    // An id that does not decode as a KSUID is dropped, and ImportacaoGravaConta later issues a
    // new one. A decodable id is kept and may point at a stored title.
    if (!t.id().empty() && !str::ksuid::Decode(t.id()).has_value()) t.clear_id();
    t.clear_forma_pagamento_padrao();
    t.clear_custom_fields();
    t.set_user_id(usuario.id());
    t.set_user_name(usuario.name());
    // The service's kind overrides the file's, so titles are imported under the kind whose
    // permission was checked, and the import key starts with it.
    t.set_tipo(tipo_);
  }
  if (lidas->empty()) return absl::InvalidArgumentError(kArquivoInvalido);

  // One import of a kind at a time per company: two runs of one file would
  // both miss each other's titles in the duplicate check.
  std::optional<dao::Trava> trava;
  // Stays the caller's context for a validation run, which takes no lock because it skips the
  // writing. Otherwise it becomes the lock's context, and `trava` is declared outside the block so
  // that it lives until ImportaContas returns.
  Context emCurso = ctx;
  if (!req.validate_only()) {
    auto t = dao::Trava::Toma(
        *d_.store, ctx, absl::StrCat("importacao|", tipo_, "|", models::GetAppContext(ctx).OrgId));
    if (!t.ok()) return t.status();
    trava.emplace(*std::move(t));
    emCurso = trava->Ctx();
  }
  return ImportaContas(emCurso, req, *std::move(lidas));
}

absl::StatusOr<ImportResponse> ServicoContas::ImportaContas(const Context& ctx,
                                                            const ImportRequest& req,
                                                            std::vector<Contas> titulos) const {
  const user::User usuario = models::GetUserFromContext(ctx);
  ImportResponse out;

  ::contas::ListContasRequest l;
  // Only titles that came from an import carry this timestamp, so a title entered by other means
  // is not seen as a duplicate.
  filter::Builder(l.mutable_filter()).NotNull("importadoEm");
  l.mutable_filter()->set_limit(kImportadosNaConferencia);
  auto importadas = server_.List(ctx, l);
  if (!importadas.ok()) return importadas.status();
  std::map<std::string, Contas> porChave;
  std::set<std::string> idsArmazenados;
  for (const Contas& a : importadas->contas_list()) {
    idsArmazenados.insert(a.id());
    // If two stored titles share a key, emplace keeps the first one listed, and that is the one a
    // re-import updates.
    porChave.emplace(ChaveDeImportacao(a), a);
  }
  auto cadastradas = PessoasCadastradas(ctx, titulos);
  if (!cadastradas.ok()) return cadastradas.status();

  const absl::Time inicio = absl::Now();
  log::Info(absl::StrCat("Importação Iniciada em ",
                         absl::FormatTime(absl::RFC3339_sec, inicio, absl::LocalTimeZone())));
  CandidatasAPessoa candidatas;
  std::vector<Contas> aceitas;
  for (size_t i = 0; i < titulos.size(); ++i) {
    Contas& t = titulos[i];
    // Built before the parsing steps below, so the report names the title as the reader delivered
    // it.
    const std::string rotulo =
        absl::StrFormat("Conta Nº %s - %s - %s", t.num_documento(), t.pessoa_nome(), t.descricao());
    // Must precede ImportacaoProcessaPagamento, which compares the situation with "QUITADO".
    t.set_situacao(SituacaoImportada(t.situacao()));
    types::SetTimestamp(absl::Now(), t.mutable_importado_em());
    InputParse(ctx, t);
    OutputParse(ctx, t);
    // For example, 10.00 at a rate of 5.4321 gives 54.321, kept as 54.32.
    t.set_valor_cotacao(number::RoundFloat(t.valor() * t.cotacao_moeda(), 2));
    t.set_user_id(usuario.id());
    t.set_user_name(usuario.name());
    // The fresh id is set before ImportacaoSetPerson, so the candidate person is taken from a
    // title that already has one.
    if (!cadastradas->contains(t.pessoa_id())) t.set_pessoa_id(str::Uuid());
    ImportacaoProcessaPagamento(usuario.id(), usuario.name(), t);
    if (req.import_person()) ImportacaoSetPerson(t, candidatas);
    if (!req.import_account()) continue;
    const std::string conta = absl::StrFormat("Linha %d, %s", i + 1, rotulo);
    auto armazenada = porChave.find(ChaveDeImportacao(t));
    if (armazenada != porChave.end() && req.update_if_exists()) {
      // Starts from the stored title, so its id and the fields CopiaParaArmazenada leaves out
      // survive. This path does not go through the validation below.
      Contas a = armazenada->second;
      CopiaParaArmazenada(t, a);
      aceitas.push_back(std::move(a));
    } else if (armazenada != porChave.end()) {
      const absl::Time venc =
          t.has_vencimento() ? types::Instante(t.vencimento()) : absl::UnixEpoch();
      Recusa(out, kCategoriaDuplicada, conta, kJaImportado,
             {absl::StrCat("Situação: ", t.situacao()), absl::StrCat("Pessoa: ", t.pessoa_nome()),
              absl::StrCat("Descrição: ", t.descricao()),
              absl::StrCat("Vencimento: ",
                           absl::FormatTime("%Y-%m-%d %H:%M:%S %z %Z", venc, absl::UTCTimeZone())),
              absl::StrFormat("Valor: %.2f", t.valor())});
    } else {
      auto v = validation::Validation::NewWithContext(ctx);
      ValidateFields(v, t);
      ValidaLimites(v, t);
      std::vector<std::string> erros = v.GetErrors();
      // A missing description alone is tolerated. Together with a second message the title is
      // refused, and both messages go into the report.
      if (!erros.empty() && !(erros.size() == 1 && erros.front() == kDescricaoObrigatoria)) {
        Recusa(out, kCategoriaInvalida, conta, kFalhaNaValidacao, std::move(erros));
      } else {
        aceitas.push_back(t);
      }
    }
  }
  log::Info(absl::StrCat("Processamento de objetos concluído em ",
                         absl::FormatDuration(absl::Now() - inicio)));
  log::Info("Iniciando gravação no banco");

  const absl::Time gravacao = absl::Now();
  // People come first, then charts, cost centres and payment methods, because each step fills ids
  // in `aceitas` that the final save stores. A validation run skips the block but still gets
  // counts and report.
  if (!req.validate_only()) {
    if (req.import_person()) {
      if (auto st = ImportacaoGravaPessoa(ctx, true, candidatas); !st.ok()) return st;
      if (auto st = ImportacaoVinculaIdsPessoas(ctx, req.import_account(), aceitas, candidatas,
                                                *cadastradas);
          !st.ok()) {
        return st;
      }
    }
    if (req.import_chart_of_accounts()) SincronizaPlanoContas(ctx, aceitas);
    if (req.import_cost_center()) SincronizaCentroCusto(ctx, aceitas);
    SincronizaFormaPagamento(ctx, aceitas);
    if (auto st = ImportacaoGravaConta(ctx, req.import_account(), aceitas, idsArmazenados);
        !st.ok()) {
      return st;
    }
  }
  log::Info(absl::StrCat("Gravação no banco concluída em ",
                         absl::FormatDuration(absl::Now() - gravacao)));

  // Accepted titles count as successes whether or not they were written, so a validation run shows
  // what an import would take: 10 titles with 7 accepted give 3 failed.
  out.set_success(static_cast<int64_t>(aceitas.size()));
  out.set_total(static_cast<int64_t>(titulos.size()));
  out.set_failed(out.total() - out.success());
  auto pagina = RelatorioDaImportacao(out);
  if (pagina.ok()) {
    out.set_html_report(*std::move(pagina));
  } else {
    // By now the titles may already be stored, so a page that cannot be rendered is logged and the
    // answer goes out without it.
    log::Error(absl::StrCat("Erro ao renderizar relatório HTML: ", pagina.status().message()));
  }
  return out;
}

absl::Status ServicoContas::ImportacaoGravaConta(const Context& ctx, bool grava,
                                                 std::vector<Contas>& titulos,
                                                 const std::set<std::string>& armazenados) const {
  if (!grava || titulos.empty()) return absl::OkStatus();
  log::Info("Importando Contas...");
  std::vector<Contas*> inserir;
  std::vector<const google::protobuf::Message*> novas, atualizadas;
  for (Contas& t : titulos) {
    // The id decides between update and insert, not the import key. A title with an id that is not
    // among the stored imports is inserted under that id.
    if (!t.id().empty() && armazenados.contains(t.id())) {
      atualizadas.push_back(&t);
      continue;
    }
    if (t.id().empty()) t.set_id(str::Uuid());
    // These pointers stay valid because `titulos` is not resized while they are in use. `inserir`
    // and `novas` point at the same titles, so the numbering and the resets below reach the save.
    inserir.push_back(&t);
    novas.push_back(&t);
  }
  if (!inserir.empty()) {
    // Numbers are given to new titles only, and before the save; an updated title keeps the number
    // it has.
    if (auto st = NumeraContas(ctx, inserir); !st.ok()) return st;
    // The values shown on reading are not stored.
    for (Contas* t : inserir) {
      t->clear_situacao_dias();
      t->set_divida(0);
    }
    if (auto r = d_.store->Save(ctx, true, novas); !r.ok()) return r.status();
  }
  if (!atualizadas.empty()) {
    if (auto r = d_.store->Save(ctx, false, atualizadas); !r.ok()) return r.status();
  }
  return absl::OkStatus();
}

}  // namespace dv::contas
