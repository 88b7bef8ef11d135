// The duplicata print of titles (the trade bill the debtor signs to accept a
// sale on credit): one item per title found, with the debtor's registry data
// and the company's, for the duplicata layout answered along.
#include <nlohmann/json.hpp>

#include "absl/time/time.h"
#include "apps/financeiro/contas/service.h"
#include "date/date.h"
#include "models/context_helpers.h"
#include "number/number.h"

namespace dv::contas {
namespace {

// An absent or invalid timestamp gives an empty text, so the field prints blank. The day is read
// in UTC whatever the machine's zone: midnight UTC on 10 March 2026 prints as 10/03/2026, where a
// zone behind UTC would show the 9th.
std::string DiaUtc(bool has, const google::protobuf::Timestamp& ts) {
  if (!has || !date::IsValidTimestamp(&ts)) return "";
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(ts.seconds()), absl::UTCTimeZone());
}

}  // namespace

// The duplicata layout, in the report designer's subset.
extern const char kLayoutDuplicata[] = R"duplicata({
  "ReportVersion": "2026.1.2",
  "ReportName": "contasDuplicata",
  "ReportAlias": "Duplicata",
  "ReportUnit": "Millimeters",
  "Dictionary": {"DataSources": {"0": {"Ident": "StiDataTableSource", "Name": "root_duplicatas",
    "Alias": "duplicatas", "NameInSource": "root.duplicatas"}}},
  "Pages": {"0": {"Name": "Page1", "PageWidth": 210, "PageHeight": 297,
    "Margins": {"Left": 10, "Right": 10, "Top": 10, "Bottom": 10},
    "Components": {"0": {"Ident": "StiDataBand", "Name": "Duplicatas",
      "DataSourceName": "root_duplicatas", "Components": {
      "0": {"Ident": "StiImage", "Name": "Logo", "ImageData": "{root_duplicatas.empresa_logo}"},
      "1": {"Ident": "StiText", "Text": "{root_duplicatas.empresa_razao_social}", "Font": "Arial;11;Bold"},
      "2": {"Ident": "StiText", "Text": "{root_duplicatas.empresa_endereco}, {root_duplicatas.empresa_numero} - {root_duplicatas.empresa_bairro} - {root_duplicatas.empresa_cidade}/{root_duplicatas.empresa_uf} {root_duplicatas.empresa_cep}", "Font": "Arial;8"},
      "3": {"Ident": "StiText", "Text": "FATURA Nº {root_duplicatas.num_fatura}", "Font": "Arial;9"},
      "4": {"Ident": "StiText", "Text": "FATURA VALOR {Format(\"{0:C}\", root_duplicatas.valor)}", "Font": "Arial;9"},
      "5": {"Ident": "StiText", "Text": "DUPLICATA Nº {root_duplicatas.num_duplicata}", "Font": "Arial;9"},
      "6": {"Ident": "StiText", "Text": "VENCIMENTO {root_duplicatas.vencimento}", "Font": "Arial;9"},
      "7": {"Ident": "StiText", "Text": "DATA DE EMISSÃO : {root_duplicatas.data_emissao}", "Font": "Arial;9"},
      "8": {"Ident": "StiText", "Text": "NOME DO SACADO : {root_duplicatas.sacado_nome}", "Font": "Arial;9"},
      "9": {"Ident": "StiText", "Text": "ENDERECO : {root_duplicatas.sacado_endereco}, {root_duplicatas.sacado_numero}", "Font": "Arial;9"},
      "10": {"Ident": "StiText", "Text": "CIDADE : {root_duplicatas.sacado_cidade} / {root_duplicatas.sacado_uf}", "Font": "Arial;9"},
      "11": {"Ident": "StiText", "Text": "CEP : {root_duplicatas.sacado_cep}", "Font": "Arial;9"},
      "12": {"Ident": "StiText", "Text": "BAIRRO : {root_duplicatas.sacado_bairro}", "Font": "Arial;9"},
      "13": {"Ident": "StiText", "Text": "CPF / CNPJ : {root_duplicatas.sacado_cnpj}", "Font": "Arial;9"},
      "14": {"Ident": "StiText", "Text": "RG / I.E : {root_duplicatas.sacado_rg_ie}", "Font": "Arial;9"},
      "15": {"Ident": "StiText", "Text": "VALOR POR EXTENSO {root_duplicatas.valor_extenso}", "Font": "Arial;9"},
      "16": {"Ident": "StiText", "Text": "Referente a: {root_duplicatas.descricao}", "Font": "Arial;9"},
      "17": {"Ident": "StiText", "Text": "Reconheço(emos) a exatidão desta duplicata de venda mercantil na importância acima a que pagarei(emos) a empresa {root_duplicatas.empresa_razao_social} ou a sua ordem na praça e vencimento(s) acima indicado(s)", "Font": "Arial;8"},
      "18": {"Ident": "StiText", "Text": "DATA DO ACEITE ____/____/________", "Font": "Arial;9"},
      "19": {"Ident": "StiText", "Text": "ASSINATURA DO SACADO", "Font": "Arial;9"},
      "20": {"Ident": "StiText", "Text": "ASSINATURA DO CLIENTE", "Font": "Arial;9"}}}}}}
})duplicata";

// Items follow the order in which List returns the titles, not that of the requested ids. A failed
// listing ends the print, while a failed logo or debtor lookup only leaves its fields blank.
absl::StatusOr<::contas::DuplicataResponse> ServicoContas::Duplicata(
    const Context& ctx, const ::contas::DuplicataRequest& req) const {
  // Refused before List is called, so an empty selection never becomes a listing request with no
  // ids and a limit of 0.
  if (req.ids_size() == 0) {
    return absl::InvalidArgumentError("nenhuma conta selecionada para impressão de duplicata");
  }
  ::contas::ListContasRequest lr;
  for (const auto& id : req.ids()) lr.add_ids(id);
  // The limit equals the number of ids asked for, so a selection of 40 titles is not cut by a
  // smaller page size.
  lr.mutable_filter()->set_limit(req.ids_size());
  auto lista = server_.List(ctx, lr);
  if (!lista.ok()) return lista.status();
  org::Org org = models::GetOrgFromContext(ctx);
  // The logo once for the whole print.
  if (org.logobase64().empty() && !org.logolink().empty() && d_.logo) {
    auto logo = d_.logo(ctx, org.logolink());
    if (logo.ok()) org.set_logobase64(*logo);
  }
  // ordered_json keeps fields in insertion order, so the assignments below fix the order of the
  // output.
  nlohmann::ordered_json itens = nlohmann::ordered_json::array();
  for (const auto& t : lista->contas_list()) {
    nlohmann::ordered_json i;
    // The amount stays a number because the layout applies its own currency format to it. The
    // amount in words comes from the same value, so the two agree on the page.
    i["valor"] = t.valor();
    i["valor_extenso"] = number::GetValorMonetarioPorExtenso(t.valor());
    // The invoice and the duplicata carry the same number, the title's document number.
    i["num_fatura"] = t.num_documento();
    i["num_duplicata"] = t.num_documento();
    i["num_ordem"] = "";
    // The issue date is the day the title was created.
    i["data_emissao"] = DiaUtc(t.has_created_at(), t.created_at());
    i["vencimento"] = DiaUtc(t.has_vencimento(), t.vencimento());
    i["descricao"] = t.descricao();
    i["sacado_nome"] = t.pessoa_nome();
    i["sacado_cnpj"] = t.pessoa_cpf_cnpj();
    ::person::Person p;
    // The person is declared inside the loop, so a failed lookup cannot leave the previous
    // debtor's data on this item. Name and tax number come from the title itself and print either
    // way. The lookup runs once per title, even when several share a debtor.
    if (!t.pessoa_id().empty() && d_.pessoa) {
      // A debtor the registry cannot give prints without its registry data.
      auto lida = d_.pessoa(ctx, t.pessoa_id());
      if (lida.ok()) p = *std::move(lida);
    }
    i["sacado_rg_ie"] = p.ident();
    // Only the first address is used. A debtor without one gets an empty message, so the address
    // keys are still written, as empty texts.
    const ::person::Address e = p.address_size() > 0 ? p.address(0) : ::person::Address();
    i["sacado_endereco"] = e.address();
    i["sacado_numero"] = e.number();
    i["sacado_bairro"] = e.neighborhood();
    i["sacado_cidade"] = e.city();
    i["sacado_uf"] = e.state();
    i["sacado_cep"] = e.zip_code();
    i["empresa_razao_social"] = org.name();
    i["empresa_nome_fantasia"] = org.name2();
    i["empresa_cnpj"] = org.cpfcnpj();
    i["empresa_telefone"] = org.telefone();
    i["empresa_endereco"] = org.endendereco();
    i["empresa_numero"] = org.endnumero();
    i["empresa_bairro"] = org.endbairro();
    i["empresa_cidade"] = org.endcidade();
    i["empresa_uf"] = org.enduf();
    i["empresa_cep"] = org.endcep();
    i["empresa_logo"] = org.logobase64();
    itens.push_back(std::move(i));
  }
  nlohmann::ordered_json doc;
  // This key must match the layout's data source, root.duplicatas, and the item keys must match
  // its placeholders, such as sacado_nome. Renaming one side alone breaks the link between data
  // and layout.
  doc["duplicatas"] = std::move(itens);
  ::contas::DuplicataResponse out;
  out.mutable_response()->set_data(doc.dump());
  // The accessor ends in an underscore because template is a C++ keyword and protobuf renames such
  // fields.
  out.mutable_response()->set_template_(kLayoutDuplicata);
  return out;
}

}  // namespace dv::contas
