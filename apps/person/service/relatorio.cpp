// The data of the people reports: one JSON document the report layout draws.
#include <algorithm>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/time/time.h"
#include "apps/person/service/service.h"
#include "base/strings.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "str/strings.h"
#include "timezone/timezone.h"

namespace dv::person {
namespace {

using nlohmann::json;
using ::person::Person;

absl::StatusOr<json> ComoJson(const google::protobuf::Message& m) {
  std::string texto;
  if (auto st = google::protobuf::util::MessageToJsonString(m, &texto); !st.ok())
    return absl::InternalError(st.message().ToString());
  return json::parse(texto);
}

absl::StatusOr<::person::ReportResponse> Documento(const json& doc) {
  ::person::ReportResponse resp;
  resp.mutable_response()->set_data(timezone::ConvertTimestamps(doc.dump()));
  return resp;
}

std::string Rotulo(std::string_view tipo) {
  if (tipo == "customer") return "Tipo Pessoa: Cliente";
  if (tipo == "employee") return "Tipo Pessoa: Funcionário";
  if (tipo == "salesman") return "Tipo Pessoa: Vendedor";
  if (tipo == "transporter") return "Tipo Pessoa: Transportador";
  if (tipo == "vendor") return "Tipo Pessoa: Fornecedor";
  return "";
}

// The person as the report shows it: the listed fields, the kept addresses.
Person ParaRelatorio(const Person& p, const std::vector<::person::Address>& enderecos) {
  Person out;
  out.set_id(p.id());
  if (p.has_created_at()) *out.mutable_created_at() = p.created_at();
  out.set_name(p.name());
  out.set_name2(p.name2());
  out.set_cpf_cnpj(p.cpf_cnpj());
  out.set_codigo(p.codigo());
  out.set_pai(p.pai());
  out.set_mae(p.mae());
  if (p.has_nascimento()) *out.mutable_nascimento() = p.nascimento();
  out.set_ident(p.ident());
  out.set_ident_free(p.ident_free());
  out.set_obs(p.obs());
  *out.mutable_tags() = p.tags();
  out.set_resale(p.resale());
  out.set_status(p.status());
  *out.mutable_contacts() = p.contacts();
  *out.mutable_dependents() = p.dependents();
  if (p.has_cliente()) *out.mutable_cliente() = p.cliente();
  if (p.has_vendedor()) *out.mutable_vendedor() = p.vendedor();
  out.set_grupo_id(p.grupo_id());
  out.set_grupo_nome(p.grupo_nome());
  out.set_usuario_id(p.usuario_id());
  out.set_usuario_nome(p.usuario_nome());
  for (const auto& a : enderecos) *out.add_address() = a;
  return out;
}

std::string Situacao(std::string_view s) {
  if (s == "inactive") return "Inativos";
  if (s == "all") return "Todos";
  return "Ativos";
}

std::string Observacao(const ::partnershipservice::PartnershipService& s) {
  std::string out = "Inativado";
  if (s.has_inactive_at())
    absl::StrAppend(
        &out, " em ",
        absl::FormatTime("%d/%m/%Y %H:%M:%S", absl::FromUnixSeconds(s.inactive_at().seconds()),
                         timezone::BusinessZone()));
  if (!s.inactive_reason().empty()) absl::StrAppend(&out, ": ", s.inactive_reason());
  absl::StrAppend(&out, "   ", s.notes());
  return str::TrimSpace(out);
}

}  // namespace

absl::StatusOr<::person::ReportResponse> Service::Report(const Context& ctx,
                                                         const ::person::ReportRequest& req) const {
  if (req.tipo_relatorio() == "pessoaServicosConvenio") return ReportServicosConvenio(ctx, req);
  ::person::ListRequest lista = req.list_request();
  std::string filtro = Rotulo(lista.tipo());
  const std::string titulo =
      req.tipo_relatorio() == "pessoaPorUf" ? "Agrupado por estado/cidade" : "Lista simples";
  if (!lista.uf().empty()) {
    lista.set_uf(str::UpperNoSpaceNoAccent(lista.uf()));
    filtro = absl::StrFormat(" %s UF: %s", filtro, lista.uf());
  }
  if (!lista.cidade().empty()) {
    lista.set_cidade(str::UpperNoSpaceNoAccent(lista.cidade()));
    filtro = absl::StrFormat(" %s Cidade: %s", filtro, lista.cidade());
  }
  lista.set_ignore_default_status(true);
  lista.mutable_filter()->set_limit(10000);
  // The address conditions also choose which addresses of a person are shown.
  std::string cidade;
  std::set<std::string> estados;
  for (const auto& c : lista.filter().conditions()) {
    if (c.field_name() == "address[*].city") cidade = str::UpperNoSpaceNoAccent(c.value());
    if (c.field_name() == "address[*].state") {
      // A quoted list ('SP','RJ') or a plain one (sp,rj).
      std::string valor = str::UpperNoSpaceNoAccent(c.value());
      valor.erase(std::remove_if(valor.begin(), valor.end(),
                                 [](char ch) { return ch == '\'' || ch == '"'; }),
                  valor.end());
      for (absl::string_view uf : absl::StrSplit(ToAbsl(valor), ','))
        estados.insert(str::TrimSpace(ToStd(uf)));
    }
  }
  auto pessoas = Lista(ctx, lista);
  if (!pessoas.ok()) return absl::InternalError(pessoas.status().message());

  json contatos = json::array(), enderecos = json::array(), listadas = json::array();
  for (const auto& p : *pessoas) {
    std::vector<::person::Address> mantidos;
    for (const auto& a : p.address()) {
      if (!estados.empty() && !estados.count(a.state())) continue;
      if (!cidade.empty() && a.city().find(cidade) == std::string::npos) continue;
      mantidos.push_back(a);
      enderecos.push_back({{"pessoa_id", p.id()},
                           {"name", ""},
                           {"address", a.address()},
                           {"zipCode", a.zip_code()},
                           {"number", a.number()},
                           {"city", a.city()},
                           {"cityCode", a.city_code()},
                           {"neighborhood", a.neighborhood()},
                           {"state", a.state()},
                           {"stateIdent", a.state_ident()}});
    }
    for (const auto& c : p.contacts())
      contatos.push_back({{"pessoa_id", p.id()},
                          {"name", c.name()},
                          {"email", c.email()},
                          {"phone", c.phone()},
                          {"byWhatsApp", c.by_whats_app()},
                          {"bySms", c.by_sms()},
                          {"byEmail", c.by_email()}});
    auto pessoa = ComoJson(ParaRelatorio(p, mantidos));
    if (!pessoa.ok()) return absl::InternalError(pessoa.status().message());
    listadas.push_back(std::move(*pessoa));
  }
  auto empresa = ComoJson(models::GetOrgFromContext(ctx));
  if (!empresa.ok()) return absl::InternalError(empresa.status().message());
  return Documento({{"empresa", *empresa},
                    {"dadosRelatorio", {{"filtro", filtro}, {"titulo", titulo}}},
                    {"contatos", contatos},
                    {"enderecos", enderecos},
                    {"pessoas", listadas}});
}

absl::StatusOr<::person::ReportResponse> Service::ReportServicosConvenio(
    const Context& ctx, const ::person::ReportRequest& req) const {
  std::string situacao, convenio;
  for (const auto& c : req.list_request().filter().conditions()) {
    if (c.field_name() == "situation") situacao = c.value();
    if (c.field_name() == "partnershipId") convenio = c.value();
  }
  if (situacao != "inactive" && situacao != "all") situacao = "active";
  if (!nuvem_.convenios)
    return absl::InternalError(
        "falha ao buscar servicos do convenio: serviço de convênios não configurado");
  ::partnershipservice::ListRequest pedido;
  pedido.set_partnership_id(convenio);
  pedido.set_situation(situacao);
  pedido.mutable_filter()->set_limit(100000);
  auto servicos = nuvem_.convenios->List(ctx, pedido);
  if (!servicos.ok())
    return absl::InternalError(
        absl::StrCat("falha ao buscar servicos do convenio: ", servicos.status().message()));
  if (servicos->empty())
    return absl::NotFoundError("Nenhum serviço encontrado para o filtro informado");

  std::vector<std::string> ids;
  for (const auto& s : *servicos)
    if (!s.partnership_id().empty() &&
        std::find(ids.begin(), ids.end(), s.partnership_id()) == ids.end())
      ids.push_back(s.partnership_id());
  std::map<std::string, std::string> nomes;
  if (!ids.empty()) {
    ::person::ListRequest lista;
    for (const auto& id : ids) lista.add_ids(id);
    lista.mutable_filter()->set_limit(static_cast<int32_t>(ids.size() + 1));
    auto convenios = Lista(ctx, lista);
    if (!convenios.ok())
      return absl::InternalError(
          absl::StrCat("falha ao buscar convenios do relatorio: ", convenios.status().message()));
    for (const auto& p : *convenios) nomes[p.id()] = p.name();
  }
  auto nome = [&](const std::string& id) {
    auto it = nomes.find(id);
    return it == nomes.end() ? std::string() : it->second;
  };
  const std::string nomeDoConvenio = nome(convenio);
  const std::string filtro =
      absl::StrFormat("Convênio: %s   |   Situação: %s",
                      nomeDoConvenio.empty() ? "Todos" : nomeDoConvenio, Situacao(situacao));

  std::vector<json> linhas;
  for (const auto& s : *servicos) {
    const bool inativo = s.inactive();
    linhas.push_back({{"convenioNome", nome(s.partnership_id())},
                      {"servicoNome", s.service_name()},
                      {"valor", s.amount()},
                      {"repasse", s.commission()},
                      {"situacao", inativo ? "Inativo" : "Ativo"},
                      {"observacao", inativo ? Observacao(s) : s.notes()}});
  }
  std::stable_sort(linhas.begin(), linhas.end(), [](const json& a, const json& b) {
    return std::tie(a["convenioNome"].get_ref<const std::string&>(),
                    a["servicoNome"].get_ref<const std::string&>()) <
           std::tie(b["convenioNome"].get_ref<const std::string&>(),
                    b["servicoNome"].get_ref<const std::string&>());
  });
  auto empresa = ComoJson(models::GetOrgFromContext(ctx));
  if (!empresa.ok()) return absl::InternalError(empresa.status().message());
  return Documento(
      {{"empresa", *empresa},
       {"dadosRelatorio", {{"titulo", "Relatório de Serviços dos Convênios"}, {"filtro", filtro}}},
       {"servicos", linhas}});
}

}  // namespace dv::person
