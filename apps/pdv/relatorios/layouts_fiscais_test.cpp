// The two fiscal layouts: valid designer JSON, the texts the prints must
// carry, and every data key they read is a field of the note as JSON.
#include <regex>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/pdv/relatorios/relatorios_locais.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace dv::pdv {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Follows a dotted path of JSON names from a message; the first name that
// is no field is returned, empty when the whole path exists.
std::string CampoAusente(const Descriptor* d, const std::string& caminho) {
  for (absl::string_view parte : absl::StrSplit(caminho, '.')) {
    if (d == nullptr) return std::string(parte);
    const FieldDescriptor* f = nullptr;
    for (int i = 0; i < d->field_count() && f == nullptr; ++i) {
      if (d->field(i)->json_name() == parte) f = d->field(i);
    }
    if (f == nullptr) return std::string(parte);
    d = f->message_type();
  }
  return "";
}

// Keys the DANFCE's print data adds beside the note's own ("impressao",
// read from the note's XML).
const std::set<std::string> kChavesDaImpressao = {"impressao.urlChave", "impressao.chaveEmGrupos",
                                                  "impressao.troco"};

void ConfereChaves(const std::string& tpl) {
  const std::map<std::string, const Descriptor*> fontes = {
      {"Nfe", ::nfe::Nfe::descriptor()},
      {"produtos", ::nfe::ItemModel::descriptor()},
      {"pagamentos", ::nfe::PagamentoModel::descriptor()},
      {"duplicatas", ::nfe::DuplicataModel::descriptor()},
  };
  const std::regex chave(R"(\b(Nfe|produtos|pagamentos|duplicatas)\.([A-Za-z][A-Za-z0-9.]*))");
  int lidas = 0;
  for (auto it = std::sregex_iterator(tpl.begin(), tpl.end(), chave); it != std::sregex_iterator();
       ++it) {
    const std::string fonte = (*it)[1], caminho = (*it)[2];
    if (fonte == "Nfe" &&
        (caminho == "produtos" || caminho == "pagamentos" || caminho == "duplicatas"))
      continue;
    if (fonte == "Nfe" && kChavesDaImpressao.count(caminho)) continue;
    EXPECT_EQ(CampoAusente(fontes.at(fonte), caminho), "") << fonte << "." << caminho;
    ++lidas;
  }
  EXPECT_GT(lidas, 20);
}

TEST(LayoutsFiscais, DanfeA4) {
  const std::string tpl = TemplateDanfeNfe();
  const auto j = nlohmann::json::parse(tpl);
  EXPECT_EQ(j["ReportName"], "DANFENFe");
  const auto& pagina = j["Pages"]["0"];
  EXPECT_EQ(pagina["PaperSize"], "A4");
  EXPECT_EQ(pagina["Margins"]["Left"], 0.5);
  EXPECT_EQ(pagina["Margins"]["Top"], 1);
  for (const char* texto : {"DATA DE RECEBIMENTO",
                            "IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR",
                            "\"DANFE\"",
                            "Documento Auxiliar da Nota Fiscal Eletrônica",
                            "Consulta de autenticidade no portal nacional da NF-e",
                            "FATURA",
                            "DADOS ADICIONAIS",
                            "INFORMAÇÕES COMPLEMENTARES",
                            "RESERVADO AO FISCO",
                            "StiCode128cBarCodeType",
                            "Nfe.tipoOperacao == \\\"s\\\"",
                            "\\\"0 - emi\\\"",
                            "\\\"3 - sem\\\"",
                            "{0:N4}",
                            "Length(Nfe.pessoa.telefone) == 12",
                            "produtos.descontoRateado + produtos.descontoValor",
                            "produtos.total - produtos.descontoRateado",
                            "Nfe.transpPesoLiquido",
                            "Nfe.totalDescontoProdutos",
                            "StiPageFooterBand"}) {
    EXPECT_TRUE(absl::StrContains(tpl, texto)) << texto;
  }
  ConfereChaves(tpl);
}

// The components of a band whose text holds `texto`, with their conditions.
std::vector<nlohmann::json> Componentes(const nlohmann::json& j, const std::string& texto) {
  std::vector<nlohmann::json> out;
  for (const auto& [_, banda] : j["Pages"]["0"]["Components"].items()) {
    for (const auto& [__, c] : banda["Components"].items()) {
      if (absl::StrContains(c.value("Text", ""), texto)) out.push_back(c);
    }
  }
  return out;
}

TEST(LayoutsFiscais, DanfceRoll) {
  const std::string tpl = TemplateDanfeNfce();
  const auto j = nlohmann::json::parse(tpl);
  EXPECT_EQ(j["ReportName"], "DANFENFCe");
  EXPECT_EQ(j["Pages"]["0"]["PageWidth"], 12);
  for (const char* texto :
       {"DANFE NFC-E", "CONSUMIDOR NÃO IDENTIFICADO", "Nfe.qrcode",
        "HOMOLOGAÇÃO - SEM VALOR FISCAL", "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL",
        "Total a Pagar :", "Consulte pela Chave de Acesso em", "{Nfe.impressao.urlChave}",
        "{Nfe.impressao.chaveEmGrupos}", "Troco R$ {Nfe.impressao.troco}"}) {
    EXPECT_TRUE(absl::StrContains(tpl, texto)) << texto;
  }
  // Lines printed only under their condition: the protocol only when the
  // note has one, the contingency lines only while it has none.
  struct Linha {
    std::string texto, condicao;
  } linhas[] = {
      {"Protocolo de Autorização: {Nfe.protocolo}", "Nfe.protocolo != \"\""},
      {"EMITIDA EM CONTINGÊNCIA", "Nfe.formaEmissao == \"cont\" && Nfe.protocolo == \"\""},
      {"Pendente de autorização", "Nfe.formaEmissao == \"cont\" && Nfe.protocolo == \"\""},
      {"Troco R$", "Nfe.impressao.troco > 0"},
      {"EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO", "Nfe.tipoAmbiente == \"h\""},
  };
  for (const auto& l : linhas) {
    auto c = Componentes(j, l.texto);
    ASSERT_EQ(c.size(), 1u) << l.texto;
    EXPECT_EQ(c[0].value("Conditions", ""), l.condicao) << l.texto;
  }
  EXPECT_TRUE(Componentes(j, "Nao identificado").empty());
  ConfereChaves(tpl);
}

TEST(LayoutsFiscais, ServedWithTheirRecords) {
  RelatoriosLocais r;
  ::report::GetReportRequest g;
  g.set_report_name("danfeNfe");
  auto a4 = r.Get(Context(), g);
  ASSERT_TRUE(a4.ok());
  EXPECT_EQ(a4->report().template_(),
            TemplateDanfeNfe());  // no terminal numbering marker: served as built
  EXPECT_EQ(a4->report().categoria(), "Impressão NF-e");
  EXPECT_EQ(a4->report().modulo(), "nfe_impressao_danfe");
}

}  // namespace
}  // namespace dv::pdv
