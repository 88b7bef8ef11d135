/*
 * Sends one GET for a document number and flattens the nested JSON answer into a DadosEmpresa.
 * Consulta checks the number and its own setup before any traffic, builds the URL, maps transport
 * failures and refusing statuses to errors, and hands the remaining bodies to LeResposta.
 * LeResposta has no error result: it walks the tree through Membro and Texto, which let a missing
 * member end as an empty field. A lookup can therefore succeed with an empty record, and an empty
 * Cnpj is the sign of it.
 */
#include "cpfcnpj/consulta.h"

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"
#include "validation/checks.h"

namespace dv::cpfcnpj {
namespace {

using nlohmann::json;

// Text of a member (numbers written in decimal); "" when absent.
std::string Texto(const json& obj, const char* key) {
  // A non-object, such as the null that Membro gives for a missing member, yields "" too, so
  // lookups can be chained without checks.
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Has to come before the general number case, which also accepts integers: StrCat keeps six
  // significant digits of a double, so 2304400 would come out as "2.3044e+06".
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number()) return absl::StrCat(it->get<double>());
  return "";
}

// The result refers into obj, or to one shared null that is never destroyed, so it stays valid as
// long as obj does. A range-for over that null runs zero times, which is why LeResposta can loop
// over absent lists.
const json& Membro(const json& obj, const char* key) {
  static const json* vazio = new json();
  if (!obj.is_object()) return *vazio;
  auto it = obj.find(key);
  return it == obj.end() ? *vazio : *it;
}

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The CNPJ as one path segment.
std::string EscapaSegmento(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (absl::ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Two hex digits per byte: the "/" of a formatted CNPJ becomes "%2F" and cannot start a new
      // path segment.
      out += absl::StrFormat("%%%02X", c);
    }
  }
  return out;
}

// An outside body in an error text: bounded.
std::string Trecho(std::string_view body) {
  constexpr size_t kMax = 300;
  return body.size() <= kMax ? std::string(body) : absl::StrCat(ToAbsl(body.substr(0, kMax)), "…");
}

}  // namespace

DadosEmpresa LeResposta(std::string_view body) {
  DadosEmpresa d;
  // Set before the early return, so an unreadable body also yields "0" here.
  d.CidadeCodigo = "0";
  // The false turns parse exceptions off; a bad text comes back as a discarded value instead.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return d;
  const json& e = Membro(j, "estabelecimento");
  d.RazaoSocial = Texto(j, "razao_social");
  d.NomeFantasia = Texto(e, "nome_fantasia");
  d.Email = Texto(e, "email");
  // Trimming removes the joining blank when one part is missing: "" and "A" give " A", then "A".
  d.Endereco = std::string(absl::StripAsciiWhitespace(
      absl::StrCat(Texto(e, "tipo_logradouro"), " ", Texto(e, "logradouro"))));
  d.Uf = Texto(Membro(e, "estado"), "sigla");
  d.Bairro = Texto(e, "bairro");
  d.Numero = Texto(e, "numero");
  d.Cep = SoDigitos(Texto(e, "cep"));
  d.Cnpj = Texto(e, "cnpj");
  for (const auto& ie : Membro(e, "inscricoes_estaduais")) {
    d.Ies.push_back({Texto(ie, "inscricao_estadual"), Texto(Membro(ie, "estado"), "sigla"),
                     Texto(Membro(ie, "estado"), "nome")});
  }
  const std::string capital = Texto(j, "capital_social");
  d.CapitalSocialInformado = !capital.empty() && absl::SimpleAtod(capital, &d.CapitalSocial);
  // SimpleAtod leaves its output unspecified on failure, so a text like "mil" must be reset to 0.
  // The flag tells a stated capital of 0 from an absent one.
  if (!d.CapitalSocialInformado) d.CapitalSocial = 0;
  d.Cidade = Texto(Membro(e, "cidade"), "nome");
  d.CidadeCodigo = Texto(Membro(e, "cidade"), "ibge_id");
  // The line above has overwritten the initial "0", so an answer without a city code needs it
  // again.
  if (d.CidadeCodigo.empty()) d.CidadeCodigo = "0";
  d.Telefone1 = Texto(e, "ddd1") + Texto(e, "telefone1");
  d.Telefone2 = Texto(e, "ddd2") + Texto(e, "telefone2");
  d.CnaePrincipal = SoDigitos(Texto(Membro(e, "atividade_principal"), "id"));
  // Secondary codes keep their punctuation ("4721-1/02"), while the main one is cut to digits
  // ("1091102").
  for (const auto& a : Membro(e, "atividades_secundarias"))
    d.CnaesSecundarios.push_back({Texto(a, "id"), Texto(a, "descricao")});
  d.SimplesNacional = Texto(Membro(j, "simples"), "simples") == "Sim";
  d.Situacao = Texto(e, "situacao_cadastral");
  d.Porte = Texto(Membro(j, "porte"), "descricao");
  d.NaturezaJuridica = Texto(Membro(j, "natureza_juridica"), "descricao");
  d.InicioAtividade = Texto(e, "data_inicio_atividade");
  d.DataSituacao = Texto(e, "data_situacao_cadastral");
  d.MotivoSituacao = Texto(Membro(e, "motivo_situacao_cadastral"), "descricao");
  d.CnaePrincipalDescricao = Texto(Membro(e, "atividade_principal"), "descricao");
  d.TipoEstabelecimento = Texto(e, "tipo");
  d.Mei = Texto(Membro(j, "simples"), "mei") == "Sim";
  d.Complemento = Texto(e, "complemento");
  for (const auto& s : Membro(j, "socios")) {
    d.Socios.push_back({Texto(s, "nome"), Texto(Membro(s, "qualificacao_socio"), "descricao"),
                        Texto(s, "data_entrada"), Texto(s, "faixa_etaria")});
  }
  return d;
}

// Trailing slashes are dropped because Consulta appends "/cnpj/": a base ending in "/v1/" gives
// "/v1/cnpj/", not "/v1//cnpj/".
ApiCnpjWs::ApiCnpjWs(std::string base, std::shared_ptr<const requests::Client> client,
                     std::string token)
    : base_(std::move(base)), client_(std::move(client)), token_(std::move(token)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

absl::StatusOr<DadosEmpresa> ApiCnpjWs::Consulta(const Context& ctx, std::string_view cnpj) const {
  if (!validation::IsCpfCnpjValid(cnpj)) return ErrDocumentoInvalido.Err();
  if (base_.empty())
    return absl::FailedPreconditionError(
        absl::StrCat("endereço da consulta de CNPJ não configurado (", ToAbsl(kChaveBase), ")"));
  if (!client_) return absl::FailedPreconditionError("consulta de CNPJ sem cliente HTTP");
  requests::ClientRequest req;
  // The number goes out as the caller wrote it, punctuation included.
  req.url = absl::StrCat(base_, "/cnpj/", EscapaSegmento(cnpj));
  if (!token_.empty()) req.headers.emplace_back("Authorization", token_);
  log::Info("Realizando request", {{"Method", "GET"}, {"Url", req.url}});
  auto resp = client_->Do(ctx, req);
  if (!resp.ok()) {
    log::Error("http request error", {{"Url", req.url}, log::Err(resp.status())});
    // The new status carries a readable text with the limit, and Mark keeps it recognisable
    // through Is(..., ErrTimeout).
    if (Is(resp.status(), requests::ErrTimeout)) {
      return Mark(absl::DeadlineExceededError(
                      absl::StrCat("timeout: a consulta do CNPJ não respondeu em ",
                                   absl::FormatDuration(client_->options().timeout))),
                  requests::ErrTimeout);
    }
    return resp.status();
  }
  // Tested before the general refusal below, which would otherwise turn an unknown CNPJ into a
  // plain "Status Code 404".
  if (resp->status == 404) return ErrCnpjNaoEncontrado.Err();
  if (resp->status >= 400) {
    log::Warn("http request response", {{"Url", req.url}, {"status", resp->status}});
    return Errorf("Status Code %d  message: %s", resp->status, Trecho(resp->body));
  }
  DadosEmpresa d = LeResposta(resp->body);
  // Only logged: the caller still gets an ok result.
  if (d.Cnpj.empty())
    log::Warn("consulta de CNPJ respondeu sem dados da empresa", {{"Url", req.url}});
  return d;
}

std::shared_ptr<const requests::Client> NovoClienteDaConsulta() {
  return requests::NewExternalClient(kTempoLimite);
}

std::string BaseDaConsulta(const config::ConfigModel& cfg) { return cfg.Text(kChaveBase); }

}  // namespace dv::cpfcnpj
