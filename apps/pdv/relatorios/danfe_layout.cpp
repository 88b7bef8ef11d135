// The DANFE layout of an NF-e (A4 portrait, margins 0.5 cm left and right,
// 1 cm top and bottom) in the report designer's JSON serialisation. The front
// end renders it with the note as JSON under the data source "Nfe".
#include "apps/pdv/relatorios/relatorios_locais.h"

namespace dv::pdv {
namespace {

// Report text for the A4 invoice, kept as one constant and returned whole by the accessor below;
// note, products and instalments are bound when it is rendered. Three item cells test the same
// condition, unTrib filled and different from un, and must change together to keep their lines
// paired: with unTrib KG and un CX, unit, quantity and price each print the KG value above the CX
// one. For total 100, descontoRateado 5 and descontoValor 2, the row shows discount 7 and total
// 95, since only the prorated part is subtracted. Item cell n sits under heading n+1, because
// heading 0 is the section title.
constexpr std::string_view kDanfe = R"json({
  "ReportVersion": "2024.1.1",
  "ReportName": "DANFENFe",
  "ReportAlias": "DANFENFe",
  "ReportUnit": "Centimeters",
  "Dictionary": {
    "DataSources": {
      "0": {"Name": "Nfe", "Alias": "Nfe", "NameInSource": "Nfe"},
      "1": {"Name": "produtos", "Alias": "produtos", "NameInSource": "Nfe.produtos"},
      "2": {"Name": "duplicatas", "Alias": "duplicatas", "NameInSource": "Nfe.duplicatas"}
    }
  },
  "Pages": {
    "0": {
      "Name": "Page1",
      "PaperSize": "A4",
      "Orientation": "Portrait",
      "PageWidth": 21,
      "PageHeight": 29.7,
      "Margins": {"Left": 0.5, "Right": 0.5, "Top": 1, "Bottom": 1},
      "Components": {
        "0": {"Ident": "StiReportTitleBand", "Name": "Canhoto", "Components": {
          "0": {"Ident": "StiText", "Text": "RECEBEMOS DE {Nfe.emitente.razaoSocial} OS PRODUTOS E/OU SERVIÇOS CONSTANTES DA NOTA FISCAL ELETRÔNICA INDICADA AO LADO. EMISSÃO: {Format(\"{0:dd/MM/yyyy}\", Nfe.dataHoraEmissao)} VALOR TOTAL: {Nfe.total} DESTINATÁRIO: {Nfe.pessoa.nome} - {Nfe.pessoa.endEndereco}, {Nfe.pessoa.endNumero} - {Nfe.pessoa.endBairro} - {Nfe.pessoa.endCidade}/{Nfe.pessoa.endUf}"},
          "1": {"Ident": "StiText", "Text": "DATA DE RECEBIMENTO"},
          "2": {"Ident": "StiText", "Text": "IDENTIFICAÇÃO E ASSINATURA DO RECEBEDOR"},
          "3": {"Ident": "StiText", "Text": "NF-e"},
          "4": {"Ident": "StiText", "Text": "Nº {Nfe.numero}"},
          "5": {"Ident": "StiText", "Text": "Série {Nfe.serie}"}
        }},
        "1": {"Ident": "StiPageHeaderBand", "Name": "Cabecalho", "Components": {
          "0": {"Ident": "StiImage", "Name": "Logo", "ImageData": "{Nfe.emitente.logoBase64}"},
          "1": {"Ident": "StiText", "Text": "{Nfe.emitente.razaoSocial}"},
          "2": {"Ident": "StiText", "Text": "{Nfe.emitente.logradouro}, {Nfe.emitente.numero} - {Nfe.emitente.bairro} - {Nfe.emitente.cidade}/{Nfe.emitente.uf} CEP: {Nfe.emitente.cep} {Nfe.emitente.telefone}"},
          "3": {"Ident": "StiText", "Text": "DANFE"},
          "4": {"Ident": "StiText", "Text": "Documento Auxiliar da Nota Fiscal Eletrônica"},
          "5": {"Ident": "StiText", "Text": "0 - ENTRADA"},
          "6": {"Ident": "StiText", "Text": "1 - SAÍDA"},
          "7": {"Ident": "StiText", "Text": "{IIF(Nfe.tipoOperacao == \"s\", \"1\", \"0\")}"},
          "8": {"Ident": "StiText", "Text": "Nº {Nfe.numero}"},
          "9": {"Ident": "StiText", "Text": "Série {Nfe.serie}"},
          "10": {"Ident": "StiText", "Text": "Folha {PageNumber} de {TotalPageCount}"},
          "11": {"Ident": "StiBarCode", "Name": "CodigoDeBarras", "BarCodeType": "StiCode128cBarCodeType", "Code": "{Nfe.chave}"},
          "12": {"Ident": "StiText", "Text": "CHAVE DE ACESSO"},
          "13": {"Ident": "StiText", "Text": "{Format(\"{0:0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000}\", Nfe.chave)}"},
          "14": {"Ident": "StiText", "Text": "Consulta de autenticidade no portal nacional da NF-e www.nfe.fazenda.gov.br/portal ou no site da Sefaz Autorizadora"},
          "15": {"Ident": "StiText", "Text": "PROTOCOLO DE AUTORIZAÇÃO DE USO"},
          "16": {"Ident": "StiText", "Text": "{Nfe.protocolo}"},
          "17": {"Ident": "StiText", "Text": "NATUREZA DA OPERAÇÃO"},
          "18": {"Ident": "StiText", "Text": "{Nfe.naturezaOperacao}"},
          "19": {"Ident": "StiText", "Text": "INSCRIÇÃO ESTADUAL"},
          "20": {"Ident": "StiText", "Text": "{Nfe.emitente.ie}"},
          "21": {"Ident": "StiText", "Text": "CNPJ"},
          "22": {"Ident": "StiText", "Text": "{Nfe.emitente.cnpj}"}
        }},
        "2": {"Ident": "StiHeaderBand", "Name": "Destinatario", "PrintOnAllPages": false, "Components": {
          "0": {"Ident": "StiText", "Text": "DESTINATÁRIO / REMETENTE"},
          "1": {"Ident": "StiText", "Text": "NOME / RAZÃO SOCIAL: {Nfe.pessoa.nome}"},
          "2": {"Ident": "StiText", "Text": "CNPJ / CPF: {Nfe.pessoa.cpfCnpj}"},
          "3": {"Ident": "StiText", "Text": "DATA DA EMISSÃO: {Format(\"{0:dd/MM/yyyy}\", Nfe.dataHoraEmissao)}"},
          "4": {"Ident": "StiText", "Text": "ENDEREÇO: {Nfe.pessoa.endEndereco}, {Nfe.pessoa.endNumero}"},
          "5": {"Ident": "StiText", "Text": "BAIRRO / DISTRITO: {Nfe.pessoa.endBairro}"},
          "6": {"Ident": "StiText", "Text": "CEP: {Format(\"{0:#####-###}\", Nfe.pessoa.endCep)}"},
          "7": {"Ident": "StiText", "Text": "DATA DA SAÍDA: {Format(\"{0:dd/MM/yyyy}\", Nfe.dataHoraSaida)}"},
          "8": {"Ident": "StiText", "Text": "HORA DA SAÍDA: {Format(\"{0:HH:mm:ss}\", Nfe.dataHoraSaida)}"},
          "9": {"Ident": "StiText", "Text": "MUNICÍPIO: {Nfe.pessoa.endCidade}"},
          "10": {"Ident": "StiText", "Text": "FONE / FAX: {Switch(Length(Nfe.pessoa.telefone) == 8, Format(\"{0:####-####}\", Nfe.pessoa.telefone), Length(Nfe.pessoa.telefone) == 9, Format(\"{0:#####-####}\", Nfe.pessoa.telefone), Length(Nfe.pessoa.telefone) == 10, Format(\"{0:(##) ####-####}\", Nfe.pessoa.telefone), Length(Nfe.pessoa.telefone) == 11, Format(\"{0:(##) #####-####}\", Nfe.pessoa.telefone), Length(Nfe.pessoa.telefone) == 12, Format(\"{0:(###) #####-####}\", Nfe.pessoa.telefone), true, Nfe.pessoa.telefone)}"},
          "11": {"Ident": "StiText", "Text": "UF: {Nfe.pessoa.endUf}"},
          "12": {"Ident": "StiText", "Text": "INSCRIÇÃO ESTADUAL: {Nfe.pessoa.ie}"}
        }},
        "3": {"Ident": "StiHeaderBand", "Name": "CabecalhoFatura", "PrintOnAllPages": false, "Components": {
          "0": {"Ident": "StiText", "Text": "FATURA"}
        }},
        "4": {"Ident": "StiDataBand", "Name": "Fatura", "DataSourceName": "duplicatas", "Columns": 4, "Components": {
          "0": {"Ident": "StiText", "Text": "{duplicatas.numero}"},
          "1": {"Ident": "StiText", "Text": "{Format(\"{0:dd/MM/yyyy}\", duplicatas.vencimento)}"},
          "2": {"Ident": "StiText", "Text": "{duplicatas.valor}"}
        }},
        "5": {"Ident": "StiHeaderBand", "Name": "Impostos", "PrintOnAllPages": false, "Components": {
          "0": {"Ident": "StiText", "Text": "CÁLCULO DO IMPOSTO"},
          "1": {"Ident": "StiText", "Text": "BASE DE CÁLCULO DO ICMS: {Nfe.valorIcmsBc}"},
          "2": {"Ident": "StiText", "Text": "VALOR DO ICMS: {Nfe.valorIcms}"},
          "3": {"Ident": "StiText", "Text": "BASE DE CÁLC. ICMS S.T.: {Nfe.valorIcmsStBc}"},
          "4": {"Ident": "StiText", "Text": "VALOR DO ICMS SUBST.: {Nfe.valorIcmsSt}"},
          "5": {"Ident": "StiText", "Text": "VALOR TOTAL DOS PRODUTOS: {Nfe.subtotalProdutos}"},
          "6": {"Ident": "StiText", "Text": "VALOR DO FRETE: {Nfe.totalFrete}"},
          "7": {"Ident": "StiText", "Text": "VALOR DO SEGURO: {Nfe.totalSeguro}"},
          "8": {"Ident": "StiText", "Text": "DESCONTO: {Nfe.totalDescontoProdutos}"},
          "9": {"Ident": "StiText", "Text": "OUTRAS DESPESAS ACESSÓRIAS: {Nfe.totalOutrasDespesas}"},
          "10": {"Ident": "StiText", "Text": "VALOR DO IPI: {Nfe.valorIpi}"},
          "11": {"Ident": "StiText", "Text": "VALOR TOTAL DA NOTA: {Nfe.total}"}
        }},
        "6": {"Ident": "StiHeaderBand", "Name": "Transportador", "PrintOnAllPages": false, "Components": {
          "0": {"Ident": "StiText", "Text": "TRANSPORTADOR / VOLUMES TRANSPORTADOS"},
          "1": {"Ident": "StiText", "Text": "RAZÃO SOCIAL: {Nfe.transpNome}"},
          "2": {"Ident": "StiText", "Text": "FRETE POR CONTA: {Switch(Nfe.transpModFrete == \"0\", \"0 - emi\", Nfe.transpModFrete == \"1\", \"1 - des\", Nfe.transpModFrete == \"2\", \"2 - ter\", Nfe.transpModFrete == \"3\", \"3 - sem\", true, Nfe.transpModFrete)}"},
          "3": {"Ident": "StiText", "Text": "CÓDIGO ANTT: {Nfe.transpVeicRntc}"},
          "4": {"Ident": "StiText", "Text": "PLACA DO VEÍCULO: {Nfe.transpVeicPlaca}"},
          "5": {"Ident": "StiText", "Text": "UF: {Nfe.transpVeicUf}"},
          "6": {"Ident": "StiText", "Text": "CNPJ / CPF: {Nfe.transpCpfCnpj}"},
          "7": {"Ident": "StiText", "Text": "ENDEREÇO: {Nfe.transpEndereco}"},
          "8": {"Ident": "StiText", "Text": "MUNICÍPIO: {Nfe.transpMunicipio}"},
          "9": {"Ident": "StiText", "Text": "UF: {Nfe.transpUf}"},
          "10": {"Ident": "StiText", "Text": "INSCRIÇÃO ESTADUAL: {Nfe.transpIe}"},
          "11": {"Ident": "StiText", "Text": "QUANTIDADE: {Nfe.transpQuantidade}"},
          "12": {"Ident": "StiText", "Text": "ESPÉCIE: {Nfe.transpEspecie}"},
          "13": {"Ident": "StiText", "Text": "MARCA: {Nfe.transpMarca}"},
          "14": {"Ident": "StiText", "Text": "NUMERAÇÃO: {Nfe.transpNumeracaoVolumes}"},
          "15": {"Ident": "StiText", "Text": "PESO BRUTO: {Nfe.transpPesoBruto}"},
          "16": {"Ident": "StiText", "Text": "PESO LÍQUIDO: {Nfe.transpPesoLiquido}"}
        }},
        "7": {"Ident": "StiHeaderBand", "Name": "CabecalhoItens", "PrintOnAllPages": true, "Components": {
          "0": {"Ident": "StiText", "Text": "DADOS DOS PRODUTOS / SERVIÇOS"},
          "1": {"Ident": "StiText", "Text": "CÓDIGO"},
          "2": {"Ident": "StiText", "Text": "DESCRIÇÃO DO PRODUTO / SERVIÇO"},
          "3": {"Ident": "StiText", "Text": "NCM/SH"},
          "4": {"Ident": "StiText", "Text": "CST"},
          "5": {"Ident": "StiText", "Text": "CFOP"},
          "6": {"Ident": "StiText", "Text": "UN"},
          "7": {"Ident": "StiText", "Text": "QUANT."},
          "8": {"Ident": "StiText", "Text": "VALOR UNIT."},
          "9": {"Ident": "StiText", "Text": "DESC."},
          "10": {"Ident": "StiText", "Text": "VALOR TOTAL"},
          "11": {"Ident": "StiText", "Text": "B.CÁLC. ICMS"},
          "12": {"Ident": "StiText", "Text": "VALOR ICMS"},
          "13": {"Ident": "StiText", "Text": "VALOR IPI"},
          "14": {"Ident": "StiText", "Text": "ALÍQ. ICMS"},
          "15": {"Ident": "StiText", "Text": "ALÍQ. IPI"}
        }},
        "8": {"Ident": "StiDataBand", "Name": "Itens", "DataSourceName": "produtos", "Components": {
          "0": {"Ident": "StiText", "Text": "{produtos.codigo}"},
          "1": {"Ident": "StiText", "Text": "{produtos.produtoNomeNfe}{IIF(produtos.obs != \"\", \"\\n\" + produtos.obs, \"\")}"},
          "2": {"Ident": "StiText", "Text": "{produtos.ncm}"},
          "3": {"Ident": "StiText", "Text": "{produtos.impostos.icms.cst}"},
          "4": {"Ident": "StiText", "Text": "{produtos.cfop}"},
          "5": {"Ident": "StiText", "Text": "{IIF(produtos.unTrib != \"\" && produtos.unTrib != produtos.un, produtos.unTrib + \"\\n\" + produtos.un, produtos.un)}"},
          "6": {"Ident": "StiText", "Text": "{IIF(produtos.unTrib != \"\" && produtos.unTrib != produtos.un, produtos.quantidadeTrib + \"\\n\" + produtos.quantidade, produtos.quantidade)}"},
          "7": {"Ident": "StiText", "Text": "{IIF(produtos.unTrib != \"\" && produtos.unTrib != produtos.un, Format(\"{0:N4}\", produtos.valorUnitarioTrib) + \"\\n\" + produtos.valorUnitario, produtos.valorUnitario)}"},
          "8": {"Ident": "StiText", "Text": "{produtos.descontoRateado + produtos.descontoValor}"},
          "9": {"Ident": "StiText", "Text": "{produtos.total - produtos.descontoRateado}"},
          "10": {"Ident": "StiText", "Text": "{produtos.impostos.icms.baseValor}"},
          "11": {"Ident": "StiText", "Text": "{produtos.impostos.icms.valor}"},
          "12": {"Ident": "StiText", "Text": "{produtos.impostos.ipi.valor}"},
          "13": {"Ident": "StiText", "Text": "{produtos.impostos.icms.aliquota}"},
          "14": {"Ident": "StiText", "Text": "{produtos.impostos.ipi.aliquota}"}
        }},
        "9": {"Ident": "StiReportSummaryBand", "Name": "DadosAdicionais", "Components": {
          "0": {"Ident": "StiText", "Text": "DADOS ADICIONAIS"},
          "1": {"Ident": "StiText", "Text": "INFORMAÇÕES COMPLEMENTARES"},
          "2": {"Ident": "StiText", "Text": "{Nfe.obs}"},
          "3": {"Ident": "StiText", "Text": "RESERVADO AO FISCO"}
        }},
        "10": {"Ident": "StiPageFooterBand", "Name": "Rodape", "Components": {
          "0": {"Ident": "StiText", "Text": "Emitido pelo sistema Dorvesta"}
        }}
      }
    }
  }
})json";

}  // namespace

// Builds a fresh string from the constant on each call, so the caller may edit or move the result
// without touching the shared text. Nothing is substituted here: placeholders such as the page
// number and total page count leave as literal text, and they can only be filled in once the
// report is paginated. The field names inside the layout are plain text to the compiler, so
// renaming a key in the note's JSON gives no build error and has to be matched by hand in the
// expressions above. The constant has internal linkage, which makes this function the way other
// sources reach it.
std::string TemplateDanfeNfe() { return std::string(kDanfe); }

}  // namespace dv::pdv
