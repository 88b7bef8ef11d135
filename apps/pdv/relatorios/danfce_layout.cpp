// The DANFCE layout (receipt roll, 12 cm wide, unlimited height) in the
// report designer's JSON serialisation. The front end renders it with the
// note as JSON under the data source "Nfe"; besides the note's own keys the
// print data carries "impressao" (urlChave, chaveEmGrupos, troco), read from
// the note's XML. A note without a protocol prints no protocol line; a
// contingency one prints that it awaits authorisation.
#include "apps/pdv/relatorios/relatorios_locais.h"

namespace dv::pdv {
namespace {

// Report text for the consumer receipt, held as one constant and handed out whole by the accessor
// below; each placeholder in braces is resolved later by the report engine against the note. The
// raw literal passes backslashes through: \\n in the obs expression reaches the JSON parser as
// written and becomes \n for the report expression. Count(Itens) refers to the item band by its
// Name, so renaming that band means changing the expression too. The payments source feeds two
// bands, the amounts before the summary and the TEF receipts after it. With descontoValor 0, both
// the discount and the subtotal lines drop out.
constexpr std::string_view kDanfce = R"json({
  "ReportVersion": "2024.1.1",
  "ReportName": "DANFENFCe",
  "ReportAlias": "DANFENFCe",
  "ReportUnit": "Centimeters",
  "Dictionary": {
    "DataSources": {
      "0": {"Name": "Nfe", "Alias": "Nfe", "NameInSource": "Nfe"},
      "1": {"Name": "produtos", "Alias": "produtos", "NameInSource": "Nfe.produtos"},
      "2": {"Name": "pagamentos", "Alias": "pagamentos", "NameInSource": "Nfe.pagamentos"}
    }
  },
  "Pages": {
    "0": {
      "Name": "Page1",
      "PageWidth": 12,
      "PageHeight": 0,
      "UnlimitedHeight": true,
      "Margins": {"Left": 0.3, "Right": 1, "Top": 0, "Bottom": 0},
      "Watermark": {"Text": "{IIF(Nfe.tipoAmbiente == \"h\", \"HOMOLOGAÇÃO - SEM VALOR FISCAL\", \"\")}"},
      "Components": {
        "0": {"Ident": "StiReportTitleBand", "Name": "Titulo", "Components": {
          "0": {"Ident": "StiImage", "Name": "Logo", "ImageData": "{Nfe.emitente.logoBase64}"},
          "1": {"Ident": "StiText", "Text": "{Nfe.emitente.razaoSocial}"},
          "2": {"Ident": "StiText", "Text": "CNPJ: {Nfe.emitente.cnpj} IE: {Nfe.emitente.ie}"},
          "3": {"Ident": "StiText", "Text": "{Nfe.emitente.logradouro}, {Nfe.emitente.numero} - {Nfe.emitente.bairro} - {Nfe.emitente.cidade}/{Nfe.emitente.uf}"},
          "4": {"Ident": "StiText", "Text": "{Nfe.emitente.telefone}"},
          "5": {"Ident": "StiText", "Text": "DANFE NFC-E"},
          "6": {"Ident": "StiText", "Text": "Documento Auxiliar da Nota Fiscal Eletrônica para Consumidor Final"},
          "7": {"Ident": "StiText", "Text": "NFC-e não permite aproveitamento de crédito de ICMS"},
          "8": {"Ident": "StiText", "Text": "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", "Conditions": "Nfe.tipoAmbiente == \"h\""}
        }},
        "1": {"Ident": "StiHeaderBand", "Name": "CabecalhoItens", "Components": {
          "0": {"Ident": "StiText", "Text": "CÓDIGO"},
          "1": {"Ident": "StiText", "Text": "DESCRIÇÃO"},
          "2": {"Ident": "StiText", "Text": "QTD"},
          "3": {"Ident": "StiText", "Text": "UN"},
          "4": {"Ident": "StiText", "Text": "V. UN"},
          "5": {"Ident": "StiText", "Text": "TOTAL"}
        }},
        "2": {"Ident": "StiDataBand", "Name": "Itens", "DataSourceName": "produtos", "Components": {
          "0": {"Ident": "StiText", "Text": "{produtos.codigo}"},
          "1": {"Ident": "StiText", "Text": "{produtos.produtoNome}{IIF(produtos.obs != \"\", \"\\n\" + produtos.obs, \"\")}"},
          "2": {"Ident": "StiText", "Text": "{produtos.quantidade}"},
          "3": {"Ident": "StiText", "Text": "{produtos.un}"},
          "4": {"Ident": "StiText", "Text": "{produtos.valorUnitario}"},
          "5": {"Ident": "StiText", "Text": "{produtos.total}"}
        }},
        "3": {"Ident": "StiFooterBand", "Name": "Totais", "Components": {
          "0": {"Ident": "StiText", "Text": "Qtd. total de itens: {Count(Itens)}"},
          "1": {"Ident": "StiText", "Text": "Desconto: {Nfe.descontoValor}", "Conditions": "Nfe.descontoValor > 0"},
          "2": {"Ident": "StiText", "Text": "Subtotal {Nfe.subtotal}", "Conditions": "Nfe.descontoValor > 0"},
          "3": {"Ident": "StiText", "Text": "Total a Pagar : {Nfe.total}"},
          "4": {"Ident": "StiText", "Text": "FORMA DE PAGAMENTO"},
          "5": {"Ident": "StiText", "Text": "VALOR PAGO"}
        }},
        "4": {"Ident": "StiDataBand", "Name": "Pagamentos", "DataSourceName": "pagamentos", "Components": {
          "0": {"Ident": "StiText", "Text": "{pagamentos.formaPagamentoNome}"},
          "1": {"Ident": "StiText", "Text": "{pagamentos.valor}"}
        }},
        "5": {"Ident": "StiReportSummaryBand", "Name": "Rodape", "Components": {
          "0": {"Ident": "StiText", "Text": "Troco R$ {Nfe.impressao.troco}", "Conditions": "Nfe.impressao.troco > 0"},
          "1": {"Ident": "StiText", "Text": "Tributos (Lei federal 12.741/2012/FONTE IBPT) {Nfe.totalTributos}"},
          "2": {"Ident": "StiText", "Text": "{Nfe.obs}"},
          "3": {"Ident": "StiText", "Text": "Consulte pela Chave de Acesso em"},
          "4": {"Ident": "StiText", "Text": "{Nfe.impressao.urlChave}"},
          "5": {"Ident": "StiText", "Text": "{Nfe.impressao.chaveEmGrupos}"},
          "6": {"Ident": "StiText", "Text": "IDENTIFICAÇÃO DO CONSUMIDOR"},
          "7": {"Ident": "StiText", "Text": "{IIF(Nfe.pessoa.cpfCnpj == \"\", \"CONSUMIDOR NÃO IDENTIFICADO\", \"CPF/CNPJ: \" + Nfe.pessoa.cpfCnpj + \" \" + Nfe.pessoa.nome)}"},
          "8": {"Ident": "StiText", "Text": "{Nfe.pessoa.endEndereco}, {Nfe.pessoa.endNumero} - {Nfe.pessoa.endBairro} - {Nfe.pessoa.endCidade}/{Nfe.pessoa.endUf} CEP: {Format(\"{0:#####-###}\", Nfe.pessoa.endCep)}", "Conditions": "Nfe.pessoa.cpfCnpj != \"\" && Nfe.pessoa.endEndereco != \"\""},
          "9": {"Ident": "StiText", "Text": "Tel: {Nfe.pessoa.telefone}", "Conditions": "Nfe.pessoa.telefone != \"\""},
          "10": {"Ident": "StiText", "Text": "Email: {Nfe.pessoa.email}", "Conditions": "Nfe.pessoa.email != \"\""},
          "11": {"Ident": "StiText", "Text": "NFC-e nº {Nfe.numero} Série {Nfe.serie} {Format(\"{0:dd/MM/yyyy HH:mm:ss}\", Nfe.dataHoraEmissao)}"},
          "12": {"Ident": "StiText", "Text": "Protocolo de Autorização: {Nfe.protocolo}", "Conditions": "Nfe.protocolo != \"\""},
          "13": {"Ident": "StiText", "Text": "Data de Autorização: {Format(\"{0:dd/MM/yyyy HH:mm:ss}\", Nfe.dataHoraAutorizacao)}", "Conditions": "Nfe.protocolo != \"\""},
          "14": {"Ident": "StiText", "Text": "EMITIDA EM CONTINGÊNCIA", "Conditions": "Nfe.formaEmissao == \"cont\" && Nfe.protocolo == \"\""},
          "15": {"Ident": "StiText", "Text": "Pendente de autorização", "Conditions": "Nfe.formaEmissao == \"cont\" && Nfe.protocolo == \"\""},
          "16": {"Ident": "StiBarCode", "Name": "QrCode", "BarCodeType": "StiQRCodeBarCodeType", "Code": "{Nfe.qrcode}"},
          "17": {"Ident": "StiText", "Text": "Consulta via leitor de QR Code"}
        }},
        "6": {"Ident": "StiDataBand", "Name": "ComprovantesTef", "DataSourceName": "pagamentos", "Components": {
          "0": {"Ident": "StiText", "Text": "{pagamentos.comprovanteTef}", "Conditions": "pagamentos.comprovanteTef != \"\""}
        }}
      }
    }
  }
})json";

}  // namespace

// Copies the constant into a string the caller owns, so changing the result cannot alter the
// layout that later calls return. The string_view takes its length from the literal at compile
// time, and the copy spans all of it, from the opening brace to the closing one. The JSON is
// neither parsed nor checked here: a missing comma or a repeated component key still compiles and
// surfaces only where the text is read. The function takes no note, so the text is the same for
// homologation, contingency and authorised notes; the conditions inside the layout tell them apart
// at print time.
std::string TemplateDanfeNfce() { return std::string(kDanfce); }

}  // namespace dv::pdv
