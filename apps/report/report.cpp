/*
 * Builds report data and pages, and checks that a request is bounded in time. The JSON, criteria
 * and period functions work on messages and filters; the import page gathers its data and goes
 * through HtmlReportRender, which fills and minifies a template. The two generator calls hand the
 * work to a function the caller supplies. Failures mostly come back as a status, while GetJson and
 * AddDefaultReports log them.
 */
#include "apps/report/report.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "absl/time/time.h"
#include "base/log.h"
#include "date/date.h"
#include "file/files.h"
#include "filter/criteria.h"
#include "google/protobuf/descriptor.h"
#include "google/protobuf/util/json_util.h"
#include "html/minify.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "tpl/exec.h"
#include "tpl/render.h"

namespace dv::report {
namespace {

// The minifier's answer when a tag or comment is left open.
constexpr char kFalhaDoMinificador[] = "Erro ao minificar HTML";

// "2024-05-01", "2024-05-01T03:00:00Z" or with a fraction: the date as written.
std::optional<std::string> DataEscrita(std::string_view v) {
  absl::Time t;
  std::string err;
  const std::string s(v);
  // Parsing only checks the form. The digits come from the text itself, so "2024-05-01T03:00:00Z"
  // gives "01/05/2024" with no zone conversion that could move the day.
  if (absl::ParseTime(absl::RFC3339_full, s, &t, &err) || absl::ParseTime("%Y-%m-%d", s, &t, &err))
    return absl::StrCat(s.substr(8, 2), "/", s.substr(5, 2), "/", s.substr(0, 4));
  return std::nullopt;
}

// The reports word equality, lower and upper bounds their own way and name the
// null checks by the operator; the rest as every filter does.
std::string PalavraDoOperador(::Operator op) {
  switch (static_cast<int>(op)) {
    case ::EQUALS:
      return ":";
    case ::GTE:
      return "a partir de";
    case ::LTE:
      return "até";
    case ::NOT_NULL:
    case ::NULL_:
      return {};  // the operator's own name
    default:
      return filter::DefaultOperatorWording(op);
  }
}

bool DataLegivel(std::string_view valor) { return !date::FromString(valor).IsZero(); }

}  // namespace

nlohmann::ordered_json OrgPorCampos(const org::Org& org) { return PorCampos(org, true); }

std::string GetJson(const RelatorioModel& model) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["dadosRelatorio"] = {{"criterio", model.dados_relatorio.criterio},
                           {"titulo", model.dados_relatorio.titulo}};
  doc["org"] = OrgPorCampos(model.org);
  doc["data"] = model.data;
  // dump throws on text that is not valid UTF-8. Such a failure is logged and gives an empty
  // string, which callers must tell apart from a document.
  try {
    return timezone::ConvertTimestamps(doc.dump());
  } catch (const std::exception& e) {
    log::Error("erro ao serializar os dados do relatório", {log::Err(e.what())});
    return {};
  }
}

// Gives an empty text, without the "Critérios: " prefix, for a null filter, one with no conditions
// or one that yields no wording. The callback makes raw values readable: a lookup's label, a date
// as day/month/year, Sim or Não.
std::string BuildCriterioFromFilter(const ::Filter* filter) {
  if (filter == nullptr || filter->conditions_size() == 0) return {};
  auto valor = [filter](std::string_view campo, std::string_view v) -> std::string {
    const ::condition* c = nullptr;
    for (const auto& x : filter->conditions()) {
      // The callback receives only the field name and value, so type and label come from the first
      // condition on that field.
      if (x.field_name() == campo) {
        c = &x;
        break;
      }
    }
    if (!c) return {};
    if (c->field_type() == ::LOOKUP && !c->lookup_value().empty()) return c->lookup_value();
    if (c->field_type() == ::DATE_TIME || c->field_type() == ::DATE) {
      if (auto d = DataEscrita(v)) return *d;
    }
    if (c->field_type() == ::BOOLEAN) {
      if (v == "true") return "Sim";
      if (v == "false") return "Não";
    }
    return {};
  };
  std::string texto = filter::BuildCriteriaFromFilter(filter, valor, nullptr, PalavraDoOperador);
  if (texto.empty()) return {};
  // Equality is worded ":", so a piece such as "Status : Ativo" is closed up to "Status: Ativo".
  return absl::StrCat("Critérios: ", absl::StrReplaceAll(texto, {{" : ", ": "}}));
}

::Filter ComPeriodo(const ::Filter& filter, std::string_view campo, std::string_view valor) {
  ::Filter copia = filter;
  // Works on the copy, so the caller's filter keeps its values. Several conditions on the field
  // get the same value, and a field with no condition is not added.
  for (auto& c : *copia.mutable_conditions())
    if (c.field_name() == campo) c.set_value(std::string(valor));
  return copia;
}

// Equality on a readable date closes the period alone; otherwise a lower and an upper bound are
// both needed. GTE 2024-05-01 with LTE 2024-05-31 gives true, GTE alone gives false. Negated
// conditions and unreadable dates do not count.
bool PeriodoFechado(const ::Filter& filter, std::string_view campo) {
  bool inferior = false, superior = false;
  for (const auto& c : filter.conditions()) {
    if (c.field_name() != campo || c.not_() || !DataLegivel(c.value())) continue;
    switch (c.operator_()) {
      case ::EQUALS:
        return true;
      case ::GT:
      case ::GTE:
        inferior = true;
        break;
      case ::LT:
      case ::LTE:
        superior = true;
        break;
      default:
        break;
    }
  }
  return inferior && superior;
}

// Passes on the first proof that the request is bounded: explicit ids, a valid pair of timestamps
// or a closed period in the filter. `periodos` is read as consecutive pairs, so of three entries
// only the first two are looked at.
absl::Status ValidaPeriodo(const std::vector<std::string>& ids, const ::Filter& pedido,
                           const ::Filter& modulo,
                           const std::vector<const google::protobuf::Timestamp*>& periodos) {
  if (!ids.empty() || pedido.ids_size() > 0) return absl::OkStatus();
  for (size_t i = 0; i + 1 < periodos.size(); i += 2) {
    if (date::IsValidTimestamp(periodos[i]) && date::IsValidTimestamp(periodos[i + 1]))
      return absl::OkStatus();
  }
  // The module's filter says which fields are dates; the request's conditions are matched by name,
  // without consulting their own field type.
  for (const auto& c : modulo.conditions()) {
    if (c.field_type() != ::DATE && c.field_type() != ::DATE_TIME) continue;
    if (PeriodoFechado(pedido, c.field_name())) return absl::OkStatus();
  }
  return absl::InvalidArgumentError(kPeriodoObrigatorio);
}

// The layout is parsed and executed under the same name, "report". Parse and execution errors are
// returned unchanged, while a minifier failure still yields the page.
absl::StatusOr<std::string> HtmlReportRender(std::string_view layout, const tpl::Value& data) {
  tpl::TemplateSet set("report", tpl::SharedFunctions());
  if (auto st = set.Parse("report", layout); !st.ok()) return st;
  std::string out;
  if (auto st = set.Execute("report", data, &out); !st.ok()) return st;
  std::string minificado = html::MinifyHtml(out);
  if (minificado == kFalhaDoMinificador) {
    // A page that prints unminified beats a page that prints the error.
    log::Warn("não foi possível minificar o HTML do relatório; segue sem minificar");
    return out;
  }
  return minificado;
}

absl::StatusOr<std::string> RenderizaPaginaDeImportacao(std::string_view layout,
                                                        const PaginaDeImportacao& pagina) {
  nlohmann::json grupos = nlohmann::json::array();
  for (const auto& [nome, erros] : pagina.grupos) {
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& e : erros) {
      // The page chooses the item's key name, so the layout must read the item under that same
      // name.
      lista.push_back(
          {{pagina.chaveDoItem, e.item}, {"Motivo", e.motivo}, {"Detalhes", e.detalhes}});
    }
    grupos.push_back({{"Nome", nome}, {"Erros", std::move(lista)}});
  }
  nlohmann::json dados = {
      {"Data", absl::FormatTime("%d/%m/%Y %H:%M:%S", absl::Now(), timezone::BusinessZone())},
      {"Success", pagina.sucesso},
      {"Failed", pagina.falhas},
      {"Total", pagina.total},
      {"ComFalhas", pagina.falhas > 0},
      {"Grupos", std::move(grupos)}};
  if (pagina.titulo) dados["Titulo"] = *pagina.titulo;
  return HtmlReportRender(layout, tpl::Value::Json(std::move(dados)));
}

// Changes the caller's layouts in place and sends a copy to Create. A failed Create is logged and
// the loop goes on, so one refused layout does not hold back the rest.
void AddDefaultReports(ServicoDeLayouts* servico, const std::string& modulo,
                       std::vector<::report::Report>& layouts) {
  if (servico == nullptr) {
    log::Error("Service ou Service.memory não inicializado");
    return;
  }
  for (auto& l : layouts) {
    l.set_modulo(modulo);
    l.set_padraosistema(true);
    // An id already given is kept; otherwise it derives from a text such as "vendas/Pedidos",
    // module then name.
    if (l.id().empty()) l.set_id(str::UuidFrom(absl::StrCat(modulo, "/", l.nome())));
    if (l.tipo() == ::report::UNSPECIFIED) l.set_tipo(::report::REPORT);
    if (l.tipo() == ::report::DASHBOARD) l.set_autofilter(true);
    ::report::CreateReportRequest req;
    *req.mutable_report() = l;
    if (auto r = servico->Create(Background(), req); !r.ok()) {
      log::Error(absl::StrFormat("erro ao adicionar relatório padrão: %s", l.nome()),
                 {log::Err(r.status())});
    }
  }
}

absl::StatusOr<::report::GenerateReportResponse> GenerateReport(
    const Context& ctx, const GeradorDeRelatorios& gerador, const std::string& nome,
    const google::protobuf::Message* dados, const std::string& saida) {
  if (!gerador) return absl::UnavailableError("gerador de relatórios indisponível neste caixa");
  ::report::GenerateReportRequest req;
  req.set_report_name(nome);
  req.set_output_file(saida);
  if (dados != nullptr) {
    std::string json;
    if (auto st = google::protobuf::util::MessageToJsonString(*dados, &json); !st.ok())
      return absl::InternalError(
          absl::StrCat("erro ao serializar proto.Message: ", st.message().ToString()));
    req.set_data(std::move(json));
  }
  return gerador(ctx, req);
}

absl::StatusOr<RelatorioPdf> GenerateReportPdf(const Context& ctx,
                                               const GeradorDeRelatorios& gerador,
                                               const std::string& nome, const std::string& json) {
  if (!gerador) return absl::UnavailableError("gerador de relatórios indisponível neste caixa");
  const std::string pasta = file::GetUniqueTempDir();
  if (auto st = file::CreateDirIfNotExists(pasta); !st.ok()) return st;
  // The company's PDF never outlives the call, whatever the way out.
  struct Limpa {
    std::string pasta;
    ~Limpa() {
      // The error_code form reports a failed removal without throwing, which a destructor must not
      // do.
      std::error_code ec;
      std::filesystem::remove_all(pasta, ec);
    }
  } limpa{pasta};
  RelatorioPdf out;
  out.caminho = absl::StrFormat("%s.pdf", absl::StrFormat("%s/%s", pasta, nome));
  ::report::GenerateReportRequest req;
  req.set_report_name(nome);
  req.set_data(json);
  req.set_output_file(out.caminho);
  auto r = gerador(ctx, req);
  // Whatever the generator's status code, the caller sees Internal with the original message kept
  // in the text.
  if (!r.ok()) {
    log::Error(absl::StrFormat("Erro ao gerar arquivo  %s", r.status().message()));
    return absl::InternalError(absl::StrFormat("Erro ao gerar arquivo: %s", r.status().message()));
  }
  // The PDF's bytes are decoded from the response, not read from the output file.
  if (!absl::Base64Unescape(r->result(), &out.pdf)) {
    const std::string texto = "entrada base64 ilegível";
    log::Error(absl::StrFormat("Erro ao decodificar resultado base64: %s", texto));
    return absl::InternalError(absl::StrFormat("Erro ao decodificar resultado base64: %s", texto));
  }
  return out;
}

}  // namespace dv::report
