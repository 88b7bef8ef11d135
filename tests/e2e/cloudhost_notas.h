// What the issued-note tests of the cloud test host share: the access key
// and the processed XML of a test note, and the report generator stand-in
// that answers every report with one PDF and keeps what it was asked.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "file/files.h"
#include "requests/testing/test_server.h"

namespace dv::testing::cloudhost_notas {

// The key of the note of series 1 of that issuer, model and number, from SP.
inline std::string Chave(const std::string& cnpj, const std::string& modelo, int numero) {
  const std::string k43 = absl::StrFormat("352612%s%s001%09d1%08d", cnpj, modelo, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// A processed note of the issuer; cStat 0 leaves the protocol out.
inline std::string Nota(const std::string& emitente, const std::string& modelo, int numero,
                        int cstat = 100) {
  const std::string chave = Chave(emitente, modelo, numero);
  std::string xml = absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave, R"(" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>)", modelo,
      "</mod><serie>1</serie><nNF>", numero,
      "</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis>"
      "<tpAmb>2</tpAmb></ide>",
      "<emit><CNPJ>", emitente,
      "</CNPJ><xNome>EMPRESA A</xNome><enderEmit><xLgr>RUA A</xLgr><nro>10</nro>"
      "<xMun>SAO PAULO</xMun><UF>SP</UF></enderEmit><IE>1</IE></emit>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><xProd>PARAFUSO</xProd><NCM>73181500</NCM>)",
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom><vUnCom>2.5</vUnCom><vProd>25</vProd></prod>",
      "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vNF>25</vNF></ICMSTot></total>",
      "<pag><detPag><tPag>01</tPag><vPag>25</vPag></detPag></pag></infNFe></NFe>");
  if (cstat != 0) {
    absl::StrAppend(&xml, R"(<protNFe versao="4.00"><infProt><chNFe>)", chave,
                    "</chNFe><nProt>135260000000042</nProt><cStat>", cstat,
                    "</cStat></infProt></protNFe>");
  }
  return xml + "</nfeProc>";
}

// The issuing company of the note tests, in SP with its whole address, under
// the fiscal settings `dfe` (regime, NFC-e series and environment).
inline nlohmann::json Emitente(nlohmann::json dfe, const std::string& nome = "EMPRESA A",
                               const std::string& cnpj = "11222333000181") {
  return {{"nome", nome},
          {"cpfCnpj", cnpj},
          {"ie", "110042490114"},
          {"endCep", "01001000"},
          {"endEndereco", "PRACA DA SE"},
          {"endNumero", "100"},
          {"endBairro", "CENTRO"},
          {"endCidade", "SAO PAULO"},
          {"endCidadeCodigo", "3550308"},
          {"endUf", "SP"},
          {"telefone", "1133334444"},
          {"dfe", std::move(dfe)}};
}

// A typed NF-e's recipient with the whole address the note asks for.
inline nlohmann::json Destinataria() {
  return {{"nome", "MARIA DA SILVA"},        {"cpfCnpj", "52998224725"},  {"endCep", "01001000"},
          {"endEndereco", "RUA DAS FLORES"}, {"endNumero", "1"},          {"endBairro", "CENTRO"},
          {"endCidade", "SAO PAULO"},        {"endCidadeCod", "3550308"}, {"endUf", "SP"}};
}

// One item of 10,00 as a Simples Nacional issuer sells it, with the
// catalogue product it comes from when one is named.
inline nlohmann::json ItemSimples(const std::string& produto_id = "") {
  nlohmann::json item = {
      {"produtoNome", "CAFE TORRADO"},
      {"produtoNomeNfe", "CAFE TORRADO"},
      {"quantidade", 1},
      {"valorUnitario", 10},
      {"cfop", "5102"},
      {"ncm", "09012100"},
      {"impostos",
       {{"icms", {{"cst", "102"}}}, {"pis", {{"cst", "07"}}}, {"cofins", {{"cst", "07"}}}}}};
  if (!produto_id.empty()) item["produtoId"] = produto_id;
  return item;
}

// POST /api/reports/generate on loopback, answering pdf in base64; the host
// reaches it with {"REPORT_GENERATOR_URL", Url()} and
// {"REQUESTS_PERMITE_LOOPBACK", "true"}.
class GeradorDeRelatorios {
 public:
  explicit GeradorDeRelatorios(std::string pdf)
      : pdf_(std::move(pdf)), servidor_([this](const requests::testing::SeenRequest& r) {
          if (r.method != "POST" || r.target != "/api/reports/generate")
            return requests::testing::Answer{404, {}, ""};
          std::lock_guard l(mu_);
          pedidos_.push_back(nlohmann::json::parse(r.body, nullptr, false));
          return requests::testing::Answer{
              200,
              {{"Content-Type", "application/json"}},
              nlohmann::json{{"format", "pdf"}, {"result", file::EncodeBase64(pdf_)}}.dump()};
        }) {}
  std::string Url() const { return servidor_.Url(""); }
  // The requests' bodies, in arrival order.
  std::vector<nlohmann::json> Pedidos() const {
    std::lock_guard l(mu_);
    return pedidos_;
  }
  // The report a request named.
  static std::string Relatorio(const nlohmann::json& pedido) {
    return pedido.value("reportName", pedido.value("report_name", ""));
  }

 private:
  const std::string pdf_;
  mutable std::mutex mu_;
  std::vector<nlohmann::json> pedidos_;
  requests::testing::TestServer servidor_;
};

}  // namespace dv::testing::cloudhost_notas
