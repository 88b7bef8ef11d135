// Persons out as a CSV or JSON file.
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/person/service/service.h"
#include "file/files.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::person {
namespace {

using ::person::Person;

// A person list as a file.
struct Escritor {
  std::string tipo, extensao;
  // Csv and Json share this signature, so Export picks the format once and the rest of it stays
  // the same for both.
  absl::StatusOr<std::string> (*exporta)(const std::vector<Person>&);
};

// Quotes a value only if it holds the separator, a line break or a quote, and doubles the quotes
// inside: a"b;c becomes "a""b;c".
std::string Escapa(const std::string& v) {
  if (v.find_first_of(";\n\"") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The header and the joined values list the same fourteen columns in the same order, so a new
// column has to go into both at the same position. An empty list still yields the header line.
absl::StatusOr<std::string> Csv(const std::vector<Person>& pessoas) {
  std::string out =
      "id;name;name2;cpf_cnpj;codigo;ident;status;tags;resale;grupo_id;grupo_nome;pai;mae;obs\n";
  for (const auto& p : pessoas) {
    std::vector<std::string> tags;
    // Tags share one column and are joined with commas, as the semicolon already separates
    // columns.
    for (const auto& t : p.tags()) tags.push_back(t.value());
    out +=
        absl::StrJoin({p.id(), Escapa(p.name()), Escapa(p.name2()), p.cpf_cnpj(), p.codigo(),
                       p.ident(), ::person::PersonStatus_Name(p.status()), absl::StrJoin(tags, ","),
                       std::string(p.resale() ? "true" : "false"), p.grupo_id(),
                       Escapa(p.grupo_nome()), Escapa(p.pai()), Escapa(p.mae()), Escapa(p.obs())},
                      ";");
    out += "\n";
  }
  return out;
}

// Prints each person on its own, joins the objects into one array and indents the whole at the
// end. The first person that cannot be converted ends the export with an error, so no partial
// array is returned.
absl::StatusOr<std::string> Json(const std::vector<Person>& pessoas) {
  std::vector<std::string> itens;
  for (const auto& p : pessoas) {
    std::string json;
    if (auto st = google::protobuf::util::MessageToJsonString(p, &json); !st.ok())
      return absl::InternalError(st.message().ToString());
    itens.push_back(std::move(json));
  }
  return timezone::IndentJSON(absl::StrCat("[", absl::StrJoin(itens, ","), "]"), "", "  ");
}

}  // namespace

absl::StatusOr<::person::ExportPersonsResponse> Service::Export(
    const Context& ctx, const ::person::ExportPersonsRequest& req) const {
  if (auto st = ChecaPermissao(ctx, "pessoa.exportacao"); !st.ok()) return st;
  // The format is settled before any person is fetched, so an unsupported one costs no lookup.
  Escritor escritor;
  if (req.format() == ::exports::EXPORT_FORMAT_JSON) {
    escritor = {"application/json", ".json", Json};
  } else if (req.format() == ::exports::EXPORT_FORMAT_CSV) {
    escritor = {"text/csv", ".csv", Csv};
  } else {
    return absl::InvalidArgumentError(absl::StrCat("formato de exportação não suportado: ",
                                                   ::exports::ExportFormat_Name(req.format())));
  }
  ::person::ListRequest lista;
  lista.set_ignore_default_status(true);
  *lista.mutable_filter() = req.filter();
  // Has to follow the copy of the request's filter, which would otherwise bring its own limit
  // back; the caller's limit is thus replaced.
  lista.mutable_filter()->set_limit(100000);
  if (req.only_customers()) lista.set_tipo("cliente");
  if (req.only_vendors()) lista.set_tipo("fornecedor");
  auto pessoas = Lista(ctx, lista);
  if (!pessoas.ok())
    return absl::UnknownError(absl::StrCat("error fetching persons: ", pessoas.status().message()));
  auto arquivo = escritor.exporta(*pessoas);
  if (!arquivo.ok())
    return absl::UnknownError(
        absl::StrCat("error exporting persons: ", arquivo.status().message()));
  // Read once, so that the file name and exported_at show the same moment.
  const absl::Time agora = Agora();
  ::person::ExportPersonsResponse resp;
  auto* e = resp.mutable_export_();
  // The file content travels as Base64 text, whichever format was chosen.
  e->set_file_content(file::EncodeBase64(*arquivo));
  e->set_file_name(absl::StrCat("pessoas_",
                                absl::FormatTime("%Y%m%d_%H%M%S", agora, timezone::BusinessZone()),
                                escritor.extensao));
  e->set_content_type(escritor.tipo);
  if (req.include_metadata()) {
    auto* m = e->mutable_metadata();
    m->set_version("1.0");
    m->set_entity("person");
    m->set_exported_at(absl::FormatTime("%Y-%m-%dT%H:%M:%S%Ez", agora, timezone::BusinessZone()));
    m->set_total_records(static_cast<int64_t>(pessoas->size()));
    m->set_org_id(models::GetOrgFromContext(ctx).id());
  }
  return resp;
}

}  // namespace dv::person
