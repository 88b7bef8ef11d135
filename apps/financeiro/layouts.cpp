// The designer layouts of the cash reports, in the subset of the designer's
// JSON that the screen's print renderer draws (frontend/print/FORMATO.md).
#include "apps/financeiro/relatorios.h"

namespace dv::financeiro::impressao {

// Builds the roll-paper slip for cash movements by handing out one fixed JSON template; the
// figures come from the data the template is later joined with. The title band prints the
// organisation once, then the band Sangria repeats for each root_data row whose operacao equals
// "d". Rows d, c, d would therefore give two slips, and the c row prints nothing. Each slip ends
// in two texts holding a single space, which leave room to sign, and then a caption with a top
// border that serves as the signature line. Dropping the blank texts would push that line up
// against the person's name.
std::string_view LayoutBobinaMovimentos() {
  // The array is static so that it outlives the call; a plain local array would leave the returned
  // view dangling. In a raw string, backslashes and quotes reach the JSON parser untouched, so \"
  // here is a JSON escape and not a C++ one: the filter is decoded as root_data.operacao == "d".
  // Removing those backslashes still compiles but breaks the JSON. The literal ends only at a
  // closing parenthesis followed by JSON and a quote, so that sequence must not appear inside the
  // template, while ordinary parentheses such as those of Format(...) are harmless.
  static constexpr char kTexto[] = R"JSON({
  "ReportVersion": "2026.1.2",
  "ReportName": "movimentoCaixaBobina",
  "ReportAlias": "Mov. Caixa Bobina",
  "ReportFile": "movimentoCaixaBobina.mrt",
  "EngineVersion": "EngineV2",
  "ReportUnit": "Millimeters",
  "ScriptLanguage": "CSharp",
  "CalculationMode": "Interpretation",
  "Dictionary": {
    "DataSources": {
      "0": {
        "Ident": "StiDataTableSource",
        "Name": "root",
        "Alias": "root",
        "NameInSource": "root",
        "Columns": {
          "0": {
            "Name": "dadosRelatorio",
            "NameInSource": "dadosRelatorio",
            "Alias": "dadosRelatorio",
            "Type": "System.Object"
          },
          "1": {
            "Name": "org",
            "NameInSource": "org",
            "Alias": "org",
            "Type": "System.Object"
          },
          "2": {
            "Name": "data",
            "NameInSource": "data",
            "Alias": "data",
            "Type": "System.Object"
          }
        }
      },
      "1": {
        "Ident": "StiDataTableSource",
        "Name": "root_dadosRelatorio",
        "Alias": "root_dadosRelatorio",
        "NameInSource": "root.dadosRelatorio",
        "Columns": {
          "0": {
            "Name": "criterio",
            "NameInSource": "criterio",
            "Alias": "criterio",
            "Type": "System.String"
          },
          "1": {
            "Name": "titulo",
            "NameInSource": "titulo",
            "Alias": "titulo",
            "Type": "System.String"
          }
        }
      },
      "2": {
        "Ident": "StiDataTableSource",
        "Name": "root_org",
        "Alias": "root_org",
        "NameInSource": "root.org",
        "Columns": {
          "0": {
            "Name": "name",
            "NameInSource": "name",
            "Alias": "name",
            "Type": "System.String"
          },
          "1": {
            "Name": "name2",
            "NameInSource": "name2",
            "Alias": "name2",
            "Type": "System.String"
          },
          "2": {
            "Name": "cpfCnpj",
            "NameInSource": "cpfCnpj",
            "Alias": "cpfCnpj",
            "Type": "System.String"
          },
          "3": {
            "Name": "ie",
            "NameInSource": "ie",
            "Alias": "ie",
            "Type": "System.String"
          },
          "4": {
            "Name": "im",
            "NameInSource": "im",
            "Alias": "im",
            "Type": "System.String"
          },
          "5": {
            "Name": "identification",
            "NameInSource": "identification",
            "Alias": "identification",
            "Type": "System.String"
          },
          "6": {
            "Name": "endCep",
            "NameInSource": "endCep",
            "Alias": "endCep",
            "Type": "System.String"
          },
          "7": {
            "Name": "endEndereco",
            "NameInSource": "endEndereco",
            "Alias": "endEndereco",
            "Type": "System.String"
          },
          "8": {
            "Name": "endNumero",
            "NameInSource": "endNumero",
            "Alias": "endNumero",
            "Type": "System.String"
          },
          "9": {
            "Name": "endBairro",
            "NameInSource": "endBairro",
            "Alias": "endBairro",
            "Type": "System.String"
          },
          "10": {
            "Name": "endCidade",
            "NameInSource": "endCidade",
            "Alias": "endCidade",
            "Type": "System.String"
          },
          "11": {
            "Name": "endUf",
            "NameInSource": "endUf",
            "Alias": "endUf",
            "Type": "System.String"
          },
          "12": {
            "Name": "telefone",
            "NameInSource": "telefone",
            "Alias": "telefone",
            "Type": "System.String"
          }
        }
      },
      "3": {
        "Ident": "StiDataTableSource",
        "Name": "root_data",
        "Alias": "root_data",
        "NameInSource": "root.data",
        "Columns": {
          "0": {
            "Name": "createdAt",
            "NameInSource": "createdAt",
            "Alias": "createdAt",
            "Type": "System.String"
          },
          "1": {
            "Name": "updatedAt",
            "NameInSource": "updatedAt",
            "Alias": "updatedAt",
            "Type": "System.String"
          },
          "2": {
            "Name": "userId",
            "NameInSource": "userId",
            "Alias": "userId",
            "Type": "System.String"
          },
          "3": {
            "Name": "userName",
            "NameInSource": "userName",
            "Alias": "userName",
            "Type": "System.String"
          },
          "4": {
            "Name": "id",
            "NameInSource": "id",
            "Alias": "id",
            "Type": "System.String"
          },
          "5": {
            "Name": "descricao",
            "NameInSource": "descricao",
            "Alias": "descricao",
            "Type": "System.String"
          },
          "6": {
            "Name": "pessoaId",
            "NameInSource": "pessoaId",
            "Alias": "pessoaId",
            "Type": "System.String"
          },
          "7": {
            "Name": "pessoaNome",
            "NameInSource": "pessoaNome",
            "Alias": "pessoaNome",
            "Type": "System.String"
          },
          "8": {
            "Name": "planoContaId",
            "NameInSource": "planoContaId",
            "Alias": "planoContaId",
            "Type": "System.String"
          },
          "9": {
            "Name": "planoContaNome",
            "NameInSource": "planoContaNome",
            "Alias": "planoContaNome",
            "Type": "System.String"
          },
          "10": {
            "Name": "centroCustoId",
            "NameInSource": "centroCustoId",
            "Alias": "centroCustoId",
            "Type": "System.String"
          },
          "11": {
            "Name": "centroCustoNome",
            "NameInSource": "centroCustoNome",
            "Alias": "centroCustoNome",
            "Type": "System.String"
          },
          "12": {
            "Name": "tipoPagamento",
            "NameInSource": "tipoPagamento",
            "Alias": "tipoPagamento",
            "Type": "System.String"
          },
          "13": {
            "Name": "formaPagamentoId",
            "NameInSource": "formaPagamentoId",
            "Alias": "formaPagamentoId",
            "Type": "System.String"
          },
          "14": {
            "Name": "formaPagamentoNome",
            "NameInSource": "formaPagamentoNome",
            "Alias": "formaPagamentoNome",
            "Type": "System.String"
          },
          "15": {
            "Name": "caixaNome",
            "NameInSource": "caixaNome",
            "Alias": "caixaNome",
            "Type": "System.String"
          },
          "16": {
            "Name": "caixa",
            "NameInSource": "caixa",
            "Alias": "caixa",
            "Type": "System.String"
          },
          "17": {
            "Name": "caixaTipoMoeda",
            "NameInSource": "caixaTipoMoeda",
            "Alias": "caixaTipoMoeda",
            "Type": "System.String"
          },
          "18": {
            "Name": "operacao",
            "NameInSource": "operacao",
            "Alias": "operacao",
            "Type": "System.String"
          },
          "19": {
            "Name": "valor",
            "NameInSource": "valor",
            "Alias": "valor",
            "Type": "System.Decimal"
          },
          "20": {
            "Name": "saldo",
            "NameInSource": "saldo",
            "Alias": "saldo",
            "Type": "System.Decimal"
          },
          "21": {
            "Name": "obs",
            "NameInSource": "obs",
            "Alias": "obs",
            "Type": "System.String"
          },
          "22": {
            "Name": "turno",
            "NameInSource": "turno",
            "Alias": "turno",
            "Type": "System.String"
          }
        }
      }
    }
  },
  "Pages": {
    "0": {
      "Name": "Page1",
      "PageWidth": 120,
      "PageHeight": 0,
      "Margins": {
        "Left": 4,
        "Right": 4,
        "Top": 3,
        "Bottom": 3
      },
      "Components": {
        "0": {
          "Ident": "StiReportTitleBand",
          "Components": {
            "0": {
              "Ident": "StiText",
              "Text": "{root_org.name}",
              "Font": "Arial;10;Bold",
              "HorAlignment": "Center"
            },
            "1": {
              "Ident": "StiText",
              "Text": "{root_org.endEndereco}, {root_org.endNumero} - {root_org.endBairro} -{root_org.endCidade}/{root_org.endUf} {Format(\"{0:#####-###}\", root_org.endCep)}.",
              "Font": "Arial;8",
              "HorAlignment": "Center"
            }
          }
        },
        "1": {
          "Ident": "StiDataBand",
          "Name": "Sangria",
          "DataSourceName": "root_data",
          "Filter": "root_data.operacao == \"d\"",
          "Components": {
            "0": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "1": {
              "Ident": "StiText",
              "Text": "Sangria de Caixa",
              "Font": "Arial;10;Bold",
              "HorAlignment": "Center"
            },
            "2": {
              "Ident": "StiText",
              "Text": "Data/Hora: {Format(\"{0:dd/MM/yyyy HH:mm:ss}\", root_data.createdAt)}",
              "Font": "Arial;8"
            },
            "3": {
              "Ident": "StiText",
              "Text": "Usuário: {root_data.userName}",
              "Font": "Arial;8"
            },
            "4": {
              "Ident": "StiText",
              "Text": "Descrição: {root_data.descricao}",
              "Font": "Arial;8"
            },
            "5": {
              "Ident": "StiText",
              "Text": "Caixa: {root_data.caixaNome}",
              "Font": "Arial;8"
            },
            "6": {
              "Ident": "StiText",
              "Text": "Valor: {Format(\"{0:N2}\", root_data.valor)}",
              "Font": "Arial;9;Bold"
            },
            "7": {
              "Ident": "StiText",
              "Text": "Pessoa: {root_data.pessoaNome}",
              "Font": "Arial;8"
            },
            "8": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "9": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "10": {
              "Ident": "StiText",
              "Text": "ASSINATURA RECEBEDOR",
              "Font": "Arial;8",
              "HorAlignment": "Center",
              "Border": "Top"
            }
          }
        }
      }
    }
  }
})JSON";
  // The array decays to a pointer here, so string_view finds its length by scanning to the first
  // null character. The only one is the terminator the compiler appends, so the view covers the
  // whole template and leaves the terminator out of size(). An embedded null added to the text
  // would silently cut the layout short at that point. Syntax errors inside the JSON are not
  // caught by the C++ compiler; they show up only when the text is parsed.
  return kTexto;
}

// Supplies the full-page closing report, built from two nested bands: Fechamento walks root_data,
// and inside it Valores walks root_data_valores, one line per payment type. Heading, detail and
// footer rows each have six cells in the same order, so a column added or moved in one must change
// in all three. The footer keeps empty texts in the second and sixth cells so that its totals stay
// under their columns. For a single closing with entrada 100 and 50, saida 20 and 0, valorApurado
// 80 and 50, it shows a count of 2, then 150, 20 and 130, with two decimals.
std::string_view LayoutFechamentoA4() {
  // Three names have to agree for a value to print: NameInSource gives the path in the supplied
  // data, such as root.data.valores, Name gives the alias, such as root_data_valores, and bands
  // and expressions refer to that alias. Renaming an alias means changing DataSourceName and each
  // expression that uses it. The dictionary declares more than the page draws; aprovador and
  // caixaNome, for example, are listed but not printed. Two fields are called diferenca, one on
  // the closing and one on each payment row, and the printed column uses the one on the payment
  // row.
  static constexpr char kTexto[] = R"JSON({
  "ReportVersion": "2026.1.2",
  "ReportName": "FechamentoCaixa",
  "ReportAlias": "A4",
  "ReportFile": "FechamentoCaixa.mrt",
  "EngineVersion": "EngineV2",
  "ReportUnit": "Millimeters",
  "ScriptLanguage": "CSharp",
  "CalculationMode": "Interpretation",
  "Dictionary": {
    "DataSources": {
      "0": {
        "Ident": "StiDataTableSource",
        "Name": "root",
        "Alias": "root",
        "NameInSource": "root",
        "Columns": {
          "0": {
            "Name": "dadosRelatorio",
            "NameInSource": "dadosRelatorio",
            "Alias": "dadosRelatorio",
            "Type": "System.Object"
          },
          "1": {
            "Name": "org",
            "NameInSource": "org",
            "Alias": "org",
            "Type": "System.Object"
          },
          "2": {
            "Name": "data",
            "NameInSource": "data",
            "Alias": "data",
            "Type": "System.Object"
          }
        }
      },
      "1": {
        "Ident": "StiDataTableSource",
        "Name": "root_dadosRelatorio",
        "Alias": "root_dadosRelatorio",
        "NameInSource": "root.dadosRelatorio",
        "Columns": {
          "0": {
            "Name": "criterio",
            "NameInSource": "criterio",
            "Alias": "criterio",
            "Type": "System.String"
          },
          "1": {
            "Name": "titulo",
            "NameInSource": "titulo",
            "Alias": "titulo",
            "Type": "System.String"
          }
        }
      },
      "2": {
        "Ident": "StiDataTableSource",
        "Name": "root_org",
        "Alias": "root_org",
        "NameInSource": "root.org",
        "Columns": {
          "0": {
            "Name": "name",
            "NameInSource": "name",
            "Alias": "name",
            "Type": "System.String"
          },
          "1": {
            "Name": "name2",
            "NameInSource": "name2",
            "Alias": "name2",
            "Type": "System.String"
          },
          "2": {
            "Name": "cpfCnpj",
            "NameInSource": "cpfCnpj",
            "Alias": "cpfCnpj",
            "Type": "System.String"
          },
          "3": {
            "Name": "ie",
            "NameInSource": "ie",
            "Alias": "ie",
            "Type": "System.String"
          },
          "4": {
            "Name": "im",
            "NameInSource": "im",
            "Alias": "im",
            "Type": "System.String"
          },
          "5": {
            "Name": "identification",
            "NameInSource": "identification",
            "Alias": "identification",
            "Type": "System.String"
          },
          "6": {
            "Name": "endCep",
            "NameInSource": "endCep",
            "Alias": "endCep",
            "Type": "System.String"
          },
          "7": {
            "Name": "endEndereco",
            "NameInSource": "endEndereco",
            "Alias": "endEndereco",
            "Type": "System.String"
          },
          "8": {
            "Name": "endNumero",
            "NameInSource": "endNumero",
            "Alias": "endNumero",
            "Type": "System.String"
          },
          "9": {
            "Name": "endBairro",
            "NameInSource": "endBairro",
            "Alias": "endBairro",
            "Type": "System.String"
          },
          "10": {
            "Name": "endCidade",
            "NameInSource": "endCidade",
            "Alias": "endCidade",
            "Type": "System.String"
          },
          "11": {
            "Name": "endUf",
            "NameInSource": "endUf",
            "Alias": "endUf",
            "Type": "System.String"
          },
          "12": {
            "Name": "telefone",
            "NameInSource": "telefone",
            "Alias": "telefone",
            "Type": "System.String"
          }
        }
      },
      "3": {
        "Ident": "StiDataTableSource",
        "Name": "root_data",
        "Alias": "root_data",
        "NameInSource": "root.data",
        "Columns": {
          "0": {
            "Name": "createdAt",
            "NameInSource": "createdAt",
            "Alias": "createdAt",
            "Type": "System.String"
          },
          "1": {
            "Name": "updatedAt",
            "NameInSource": "updatedAt",
            "Alias": "updatedAt",
            "Type": "System.String"
          },
          "2": {
            "Name": "userId",
            "NameInSource": "userId",
            "Alias": "userId",
            "Type": "System.String"
          },
          "3": {
            "Name": "userName",
            "NameInSource": "userName",
            "Alias": "userName",
            "Type": "System.String"
          },
          "4": {
            "Name": "id",
            "NameInSource": "id",
            "Alias": "id",
            "Type": "System.String"
          },
          "5": {
            "Name": "numero",
            "NameInSource": "numero",
            "Alias": "numero",
            "Type": "System.Int32"
          },
          "6": {
            "Name": "situacao",
            "NameInSource": "situacao",
            "Alias": "situacao",
            "Type": "System.String"
          },
          "7": {
            "Name": "dataHoraInicial",
            "NameInSource": "dataHoraInicial",
            "Alias": "dataHoraInicial",
            "Type": "System.String"
          },
          "8": {
            "Name": "dataHoraFinal",
            "NameInSource": "dataHoraFinal",
            "Alias": "dataHoraFinal",
            "Type": "System.String"
          },
          "9": {
            "Name": "periodoAutomatico",
            "NameInSource": "periodoAutomatico",
            "Alias": "periodoAutomatico",
            "Type": "System.Boolean"
          },
          "10": {
            "Name": "caixaId",
            "NameInSource": "caixaId",
            "Alias": "caixaId",
            "Type": "System.String"
          },
          "11": {
            "Name": "caixaNome",
            "NameInSource": "caixaNome",
            "Alias": "caixaNome",
            "Type": "System.String"
          },
          "12": {
            "Name": "usuarioCaixaId",
            "NameInSource": "usuarioCaixaId",
            "Alias": "usuarioCaixaId",
            "Type": "System.String"
          },
          "13": {
            "Name": "usuarioCaixaNome",
            "NameInSource": "usuarioCaixaNome",
            "Alias": "usuarioCaixaNome",
            "Type": "System.String"
          },
          "14": {
            "Name": "diferenca",
            "NameInSource": "diferenca",
            "Alias": "diferenca",
            "Type": "System.Decimal"
          },
          "15": {
            "Name": "valores",
            "NameInSource": "valores",
            "Alias": "valores",
            "Type": "System.Object"
          },
          "16": {
            "Name": "aprovador",
            "NameInSource": "aprovador",
            "Alias": "aprovador",
            "Type": "System.String"
          },
          "17": {
            "Name": "aprovadorId",
            "NameInSource": "aprovadorId",
            "Alias": "aprovadorId",
            "Type": "System.String"
          },
          "18": {
            "Name": "dataHoraAprovacao",
            "NameInSource": "dataHoraAprovacao",
            "Alias": "dataHoraAprovacao",
            "Type": "System.String"
          }
        }
      },
      "4": {
        "Ident": "StiDataTableSource",
        "Name": "root_data_valores",
        "Alias": "root_data_valores",
        "NameInSource": "root.data.valores",
        "Columns": {
          "0": {
            "Name": "tipoPagamento",
            "NameInSource": "tipoPagamento",
            "Alias": "tipoPagamento",
            "Type": "System.String"
          },
          "1": {
            "Name": "valorInformado",
            "NameInSource": "valorInformado",
            "Alias": "valorInformado",
            "Type": "System.Decimal"
          },
          "2": {
            "Name": "entrada",
            "NameInSource": "entrada",
            "Alias": "entrada",
            "Type": "System.Decimal"
          },
          "3": {
            "Name": "saida",
            "NameInSource": "saida",
            "Alias": "saida",
            "Type": "System.Decimal"
          },
          "4": {
            "Name": "valorApurado",
            "NameInSource": "valorApurado",
            "Alias": "valorApurado",
            "Type": "System.Decimal"
          },
          "5": {
            "Name": "diferenca",
            "NameInSource": "diferenca",
            "Alias": "diferenca",
            "Type": "System.Decimal"
          },
          "6": {
            "Name": "id",
            "NameInSource": "id",
            "Alias": "id",
            "Type": "System.String"
          },
          "7": {
            "Name": "createdAt",
            "NameInSource": "createdAt",
            "Alias": "createdAt",
            "Type": "System.String"
          },
          "8": {
            "Name": "updatedAt",
            "NameInSource": "updatedAt",
            "Alias": "updatedAt",
            "Type": "System.String"
          },
          "9": {
            "Name": "userId",
            "NameInSource": "userId",
            "Alias": "userId",
            "Type": "System.String"
          },
          "10": {
            "Name": "userName",
            "NameInSource": "userName",
            "Alias": "userName",
            "Type": "System.String"
          }
        }
      }
    }
  },
  "Pages": {
    "0": {
      "Name": "Page1",
      "PageWidth": 210,
      "PageHeight": 297,
      "Margins": {
        "Left": 10,
        "Right": 10,
        "Top": 10,
        "Bottom": 10
      },
      "Components": {
        "0": {
          "Ident": "StiReportTitleBand",
          "Components": {
            "0": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "EMPRESA : {root_org.name}",
                  "Font": "Arial;9;Bold"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "CNPJ : {root_org.cpfCnpj}",
                  "Font": "Arial;9",
                  "Width": 60
                }
              }
            },
            "1": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "2": {
              "Ident": "StiText",
              "Text": "{root_dadosRelatorio.titulo}",
              "Font": "Arial;12;Bold",
              "HorAlignment": "Center"
            },
            "3": {
              "Ident": "StiText",
              "Text": "{root_dadosRelatorio.criterio}",
              "Font": "Arial;8",
              "HorAlignment": "Center"
            }
          }
        },
        "1": {
          "Ident": "StiDataBand",
          "Name": "Fechamento",
          "DataSourceName": "root_data",
          "Components": {
            "0": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "1": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Número: {root_data.numero}",
                  "Font": "Arial;9;Bold"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "Situação: {root_data.situacao}",
                  "Font": "Arial;9"
                }
              }
            },
            "2": {
              "Ident": "StiText",
              "Text": "Período: {root_data.dataHoraInicial} a {root_data.dataHoraFinal}",
              "Font": "Arial;8"
            },
            "3": {
              "Ident": "StiText",
              "Text": "Criado em: {root_data.createdAt}",
              "Font": "Arial;8"
            },
            "4": {
              "Ident": "StiText",
              "Text": "Valores Informados x Apurados",
              "Font": "Arial;9;Bold"
            },
            "5": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Tipo Pagamento",
                  "Font": "Arial;8;Bold"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "Valor Informado",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "2": {
                  "Ident": "StiText",
                  "Text": "Entrada",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "3": {
                  "Ident": "StiText",
                  "Text": "Saída",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "4": {
                  "Ident": "StiText",
                  "Text": "Valor Apurado",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "5": {
                  "Ident": "StiText",
                  "Text": "Diferença",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                }
              },
              "Border": "Bottom"
            },
            "6": {
              "Ident": "StiDataBand",
              "Name": "Valores",
              "DataSourceName": "root_data_valores",
              "Components": {
                "0": {
                  "Ident": "StiPanel",
                  "Direction": "Row",
                  "Components": {
                    "0": {
                      "Ident": "StiText",
                      "Text": "{root_data_valores.tipoPagamento}",
                      "Font": "Arial;8"
                    },
                    "1": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.valorInformado)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "2": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.entrada)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "3": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.saida)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "4": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.valorApurado)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "5": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.diferenca)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    }
                  }
                }
              }
            },
            "7": {
              "Ident": "StiFooterBand",
              "Components": {
                "0": {
                  "Ident": "StiPanel",
                  "Direction": "Row",
                  "Components": {
                    "0": {
                      "Ident": "StiText",
                      "Text": "{Count(root_data_valores)}",
                      "Font": "Arial;8;Bold"
                    },
                    "1": {
                      "Ident": "StiText",
                      "Text": "",
                      "Font": "Arial;8"
                    },
                    "2": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", Sum(root_data_valores, root_data_valores.entrada))}",
                      "Font": "Arial;8;Bold",
                      "HorAlignment": "Right"
                    },
                    "3": {
                      "Ident": "StiText",
                      "Text": "Saída: {Format(\"{0:N2}\", Sum(root_data_valores, root_data_valores.saida))}",
                      "Font": "Arial;8;Bold",
                      "HorAlignment": "Right"
                    },
                    "4": {
                      "Ident": "StiText",
                      "Text": "Saldo: {Format(\"{0:N2}\", Sum(root_data_valores, root_data_valores.valorApurado))}",
                      "Font": "Arial;8;Bold",
                      "HorAlignment": "Right"
                    },
                    "5": {
                      "Ident": "StiText",
                      "Text": "",
                      "Font": "Arial;8"
                    }
                  },
                  "Border": "Top"
                }
              }
            }
          }
        },
        "2": {
          "Ident": "StiPageFooterBand",
          "Components": {
            "0": {
              "Ident": "StiText",
              "Text": "Gerado por Orvantel",
              "Font": "Arial;7"
            },
            "1": {
              "Ident": "StiText",
              "Text": "18/12/2026 00:00:00",
              "Font": "Arial;7",
              "HorAlignment": "Center"
            },
            "2": {
              "Ident": "StiText",
              "Text": "{PageNumber}/{TotalPageCount}",
              "Font": "Arial;7",
              "HorAlignment": "Right"
            }
          }
        }
      }
    }
  }
})JSON";
  // The view starts exactly at the opening brace and ends at the closing one, because the raw
  // string's delimiters touch both, so no blank or newline surrounds the JSON. The empty "" texts
  // within the template do not end the literal, as a quote alone has no meaning in a raw string
  // with a delimiter. In millimetres, the page is 210 wide with margins of 10 on each side, which
  // leaves 190; the title row fixes 60 for the CNPJ, so 130 remain for the company name. Widening
  // one cell takes room from the other.
  return kTexto;
}

// Supplies the narrow closing receipt: period movement, a check per payment type, then the cash
// drawer. Unlike the A4 layout it uses no Sum or Count, so totals, expected cash and the
// difference must arrive already worked out in the root_data row. The two result lines carry
// opposite conditions on sobraFalta, so exactly one applies: the value CONFERIDO selects the plain
// message, and any other text selects the line with the amount. With sobraFalta FALTA and
// sobraFaltaValor 5, that line reads FALTA EM DINHEIRO and R$ 5 with two decimals. A changed
// spelling of CONFERIDO in the data would select the wrong line.
std::string_view LayoutFechamentoBobina() {
  // The root_data source here has nine columns that the A4 dictionary lacks, from fundoTroco to
  // dataImpressao, and the receipt prints them all, so a row prepared only for the A4 page is not
  // enough. In the check table, Contado shows valorInformado and Esperado shows valorApurado;
  // entrada and saida are declared but not drawn. Heading and detail rows both have four cells and
  // must stay in step. The paper is 120 mm wide with margins of 4, leaving 112; amounts outside
  // that table take a fixed 35, which leaves 77 for their labels. The minus for Sangrias is part
  // of the label, not added to the value.
  static constexpr char kTexto[] = R"JSON({
  "ReportVersion": "2026.1.2",
  "ReportName": "fechamentoCaixaBobina",
  "ReportAlias": "Cupom",
  "ReportFile": "fechamentoCaixaBobina.mrt",
  "EngineVersion": "EngineV2",
  "ReportUnit": "Millimeters",
  "ScriptLanguage": "CSharp",
  "CalculationMode": "Interpretation",
  "Dictionary": {
    "DataSources": {
      "0": {
        "Ident": "StiDataTableSource",
        "Name": "root",
        "Alias": "root",
        "NameInSource": "root",
        "Columns": {
          "0": {
            "Name": "dadosRelatorio",
            "NameInSource": "dadosRelatorio",
            "Alias": "dadosRelatorio",
            "Type": "System.Object"
          },
          "1": {
            "Name": "org",
            "NameInSource": "org",
            "Alias": "org",
            "Type": "System.Object"
          },
          "2": {
            "Name": "data",
            "NameInSource": "data",
            "Alias": "data",
            "Type": "System.Object"
          }
        }
      },
      "1": {
        "Ident": "StiDataTableSource",
        "Name": "root_dadosRelatorio",
        "Alias": "root_dadosRelatorio",
        "NameInSource": "root.dadosRelatorio",
        "Columns": {
          "0": {
            "Name": "criterio",
            "NameInSource": "criterio",
            "Alias": "criterio",
            "Type": "System.String"
          },
          "1": {
            "Name": "titulo",
            "NameInSource": "titulo",
            "Alias": "titulo",
            "Type": "System.String"
          }
        }
      },
      "2": {
        "Ident": "StiDataTableSource",
        "Name": "root_org",
        "Alias": "root_org",
        "NameInSource": "root.org",
        "Columns": {
          "0": {
            "Name": "name",
            "NameInSource": "name",
            "Alias": "name",
            "Type": "System.String"
          },
          "1": {
            "Name": "name2",
            "NameInSource": "name2",
            "Alias": "name2",
            "Type": "System.String"
          },
          "2": {
            "Name": "cpfCnpj",
            "NameInSource": "cpfCnpj",
            "Alias": "cpfCnpj",
            "Type": "System.String"
          },
          "3": {
            "Name": "ie",
            "NameInSource": "ie",
            "Alias": "ie",
            "Type": "System.String"
          },
          "4": {
            "Name": "im",
            "NameInSource": "im",
            "Alias": "im",
            "Type": "System.String"
          },
          "5": {
            "Name": "identification",
            "NameInSource": "identification",
            "Alias": "identification",
            "Type": "System.String"
          },
          "6": {
            "Name": "endCep",
            "NameInSource": "endCep",
            "Alias": "endCep",
            "Type": "System.String"
          },
          "7": {
            "Name": "endEndereco",
            "NameInSource": "endEndereco",
            "Alias": "endEndereco",
            "Type": "System.String"
          },
          "8": {
            "Name": "endNumero",
            "NameInSource": "endNumero",
            "Alias": "endNumero",
            "Type": "System.String"
          },
          "9": {
            "Name": "endBairro",
            "NameInSource": "endBairro",
            "Alias": "endBairro",
            "Type": "System.String"
          },
          "10": {
            "Name": "endCidade",
            "NameInSource": "endCidade",
            "Alias": "endCidade",
            "Type": "System.String"
          },
          "11": {
            "Name": "endUf",
            "NameInSource": "endUf",
            "Alias": "endUf",
            "Type": "System.String"
          },
          "12": {
            "Name": "telefone",
            "NameInSource": "telefone",
            "Alias": "telefone",
            "Type": "System.String"
          }
        }
      },
      "3": {
        "Ident": "StiDataTableSource",
        "Name": "root_data",
        "Alias": "root_data",
        "NameInSource": "root.data",
        "Columns": {
          "0": {
            "Name": "createdAt",
            "NameInSource": "createdAt",
            "Alias": "createdAt",
            "Type": "System.String"
          },
          "1": {
            "Name": "updatedAt",
            "NameInSource": "updatedAt",
            "Alias": "updatedAt",
            "Type": "System.String"
          },
          "2": {
            "Name": "userId",
            "NameInSource": "userId",
            "Alias": "userId",
            "Type": "System.String"
          },
          "3": {
            "Name": "userName",
            "NameInSource": "userName",
            "Alias": "userName",
            "Type": "System.String"
          },
          "4": {
            "Name": "id",
            "NameInSource": "id",
            "Alias": "id",
            "Type": "System.String"
          },
          "5": {
            "Name": "numero",
            "NameInSource": "numero",
            "Alias": "numero",
            "Type": "System.Int32"
          },
          "6": {
            "Name": "situacao",
            "NameInSource": "situacao",
            "Alias": "situacao",
            "Type": "System.String"
          },
          "7": {
            "Name": "dataHoraInicial",
            "NameInSource": "dataHoraInicial",
            "Alias": "dataHoraInicial",
            "Type": "System.String"
          },
          "8": {
            "Name": "dataHoraFinal",
            "NameInSource": "dataHoraFinal",
            "Alias": "dataHoraFinal",
            "Type": "System.String"
          },
          "9": {
            "Name": "periodoAutomatico",
            "NameInSource": "periodoAutomatico",
            "Alias": "periodoAutomatico",
            "Type": "System.Boolean"
          },
          "10": {
            "Name": "caixaId",
            "NameInSource": "caixaId",
            "Alias": "caixaId",
            "Type": "System.String"
          },
          "11": {
            "Name": "caixaNome",
            "NameInSource": "caixaNome",
            "Alias": "caixaNome",
            "Type": "System.String"
          },
          "12": {
            "Name": "usuarioCaixaId",
            "NameInSource": "usuarioCaixaId",
            "Alias": "usuarioCaixaId",
            "Type": "System.String"
          },
          "13": {
            "Name": "usuarioCaixaNome",
            "NameInSource": "usuarioCaixaNome",
            "Alias": "usuarioCaixaNome",
            "Type": "System.String"
          },
          "14": {
            "Name": "diferenca",
            "NameInSource": "diferenca",
            "Alias": "diferenca",
            "Type": "System.Decimal"
          },
          "15": {
            "Name": "valores",
            "NameInSource": "valores",
            "Alias": "valores",
            "Type": "System.Object"
          },
          "16": {
            "Name": "aprovador",
            "NameInSource": "aprovador",
            "Alias": "aprovador",
            "Type": "System.String"
          },
          "17": {
            "Name": "aprovadorId",
            "NameInSource": "aprovadorId",
            "Alias": "aprovadorId",
            "Type": "System.String"
          },
          "18": {
            "Name": "dataHoraAprovacao",
            "NameInSource": "dataHoraAprovacao",
            "Alias": "dataHoraAprovacao",
            "Type": "System.String"
          },
          "19": {
            "Name": "fundoTroco",
            "NameInSource": "fundoTroco",
            "Alias": "fundoTroco",
            "Type": "System.Decimal"
          },
          "20": {
            "Name": "totalVendido",
            "NameInSource": "totalVendido",
            "Alias": "totalVendido",
            "Type": "System.Decimal"
          },
          "21": {
            "Name": "totalSuprimentos",
            "NameInSource": "totalSuprimentos",
            "Alias": "totalSuprimentos",
            "Type": "System.Decimal"
          },
          "22": {
            "Name": "totalSangrias",
            "NameInSource": "totalSangrias",
            "Alias": "totalSangrias",
            "Type": "System.Decimal"
          },
          "23": {
            "Name": "dinheiroEsperado",
            "NameInSource": "dinheiroEsperado",
            "Alias": "dinheiroEsperado",
            "Type": "System.Decimal"
          },
          "24": {
            "Name": "dinheiroInformado",
            "NameInSource": "dinheiroInformado",
            "Alias": "dinheiroInformado",
            "Type": "System.Decimal"
          },
          "25": {
            "Name": "sobraFaltaValor",
            "NameInSource": "sobraFaltaValor",
            "Alias": "sobraFaltaValor",
            "Type": "System.Decimal"
          },
          "26": {
            "Name": "sobraFalta",
            "NameInSource": "sobraFalta",
            "Alias": "sobraFalta",
            "Type": "System.String"
          },
          "27": {
            "Name": "dataImpressao",
            "NameInSource": "dataImpressao",
            "Alias": "dataImpressao",
            "Type": "System.String"
          }
        }
      },
      "4": {
        "Ident": "StiDataTableSource",
        "Name": "root_data_valores",
        "Alias": "root_data_valores",
        "NameInSource": "root.data.valores",
        "Columns": {
          "0": {
            "Name": "tipoPagamento",
            "NameInSource": "tipoPagamento",
            "Alias": "tipoPagamento",
            "Type": "System.String"
          },
          "1": {
            "Name": "valorInformado",
            "NameInSource": "valorInformado",
            "Alias": "valorInformado",
            "Type": "System.Decimal"
          },
          "2": {
            "Name": "entrada",
            "NameInSource": "entrada",
            "Alias": "entrada",
            "Type": "System.Decimal"
          },
          "3": {
            "Name": "saida",
            "NameInSource": "saida",
            "Alias": "saida",
            "Type": "System.Decimal"
          },
          "4": {
            "Name": "valorApurado",
            "NameInSource": "valorApurado",
            "Alias": "valorApurado",
            "Type": "System.Decimal"
          },
          "5": {
            "Name": "diferenca",
            "NameInSource": "diferenca",
            "Alias": "diferenca",
            "Type": "System.Decimal"
          },
          "6": {
            "Name": "id",
            "NameInSource": "id",
            "Alias": "id",
            "Type": "System.String"
          },
          "7": {
            "Name": "createdAt",
            "NameInSource": "createdAt",
            "Alias": "createdAt",
            "Type": "System.String"
          },
          "8": {
            "Name": "updatedAt",
            "NameInSource": "updatedAt",
            "Alias": "updatedAt",
            "Type": "System.String"
          },
          "9": {
            "Name": "userId",
            "NameInSource": "userId",
            "Alias": "userId",
            "Type": "System.String"
          },
          "10": {
            "Name": "userName",
            "NameInSource": "userName",
            "Alias": "userName",
            "Type": "System.String"
          }
        }
      }
    }
  },
  "Pages": {
    "0": {
      "Name": "Page1",
      "PageWidth": 120,
      "PageHeight": 0,
      "Margins": {
        "Left": 4,
        "Right": 4,
        "Top": 3,
        "Bottom": 3
      },
      "Components": {
        "0": {
          "Ident": "StiReportTitleBand",
          "Components": {
            "0": {
              "Ident": "StiText",
              "Text": "{root_org.name}",
              "Font": "Arial;10;Bold",
              "HorAlignment": "Center"
            },
            "1": {
              "Ident": "StiText",
              "Text": "CNPJ: {root_org.cpfCnpj}",
              "Font": "Arial;8",
              "HorAlignment": "Center"
            },
            "2": {
              "Ident": "StiText",
              "Text": "{root_org.endEndereco}, {root_org.endNumero} - {root_org.endBairro}",
              "Font": "Arial;8",
              "HorAlignment": "Center"
            },
            "3": {
              "Ident": "StiText",
              "Text": "{root_org.endCidade}/{root_org.endUf}",
              "Font": "Arial;8",
              "HorAlignment": "Center"
            },
            "4": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "5": {
              "Ident": "StiText",
              "Text": "FECHAMENTO DE CAIXA",
              "Font": "Arial;10;Bold",
              "HorAlignment": "Center"
            },
            "6": {
              "Ident": "StiText",
              "Text": "{root_dadosRelatorio.criterio}",
              "Font": "Arial;7",
              "HorAlignment": "Center"
            }
          }
        },
        "1": {
          "Ident": "StiDataBand",
          "Name": "Fechamento",
          "DataSourceName": "root_data",
          "Components": {
            "0": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "1": {
              "Ident": "StiText",
              "Text": "Nº Fechamento: {root_data.numero}",
              "Font": "Arial;9;Bold"
            },
            "2": {
              "Ident": "StiText",
              "Text": "Caixa: {root_data.caixaNome}",
              "Font": "Arial;8"
            },
            "3": {
              "Ident": "StiText",
              "Text": "Operador: {root_data.usuarioCaixaNome}",
              "Font": "Arial;8"
            },
            "4": {
              "Ident": "StiText",
              "Text": "Abertura: {root_data.dataHoraInicial}",
              "Font": "Arial;8"
            },
            "5": {
              "Ident": "StiText",
              "Text": "Fechamento: {root_data.dataHoraFinal}",
              "Font": "Arial;8"
            },
            "6": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "7": {
              "Ident": "StiText",
              "Text": "MOVIMENTO DO PERÍODO",
              "Font": "Arial;8;Bold"
            },
            "8": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Fundo de troco",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.fundoTroco)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "9": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Vendas",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.totalVendido)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "10": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Suprimentos",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.totalSuprimentos)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "11": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Sangrias (-)",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.totalSangrias)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "12": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "13": {
              "Ident": "StiText",
              "Text": "CONFERÊNCIA POR FORMA",
              "Font": "Arial;8;Bold"
            },
            "14": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Forma",
                  "Font": "Arial;8;Bold"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "Contado",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "2": {
                  "Ident": "StiText",
                  "Text": "Esperado",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                },
                "3": {
                  "Ident": "StiText",
                  "Text": "Difer.",
                  "Font": "Arial;8;Bold",
                  "HorAlignment": "Right"
                }
              }
            },
            "15": {
              "Ident": "StiDataBand",
              "Name": "Conferencia",
              "DataSourceName": "root_data_valores",
              "Components": {
                "0": {
                  "Ident": "StiPanel",
                  "Direction": "Row",
                  "Components": {
                    "0": {
                      "Ident": "StiText",
                      "Text": "{root_data_valores.tipoPagamento}",
                      "Font": "Arial;8"
                    },
                    "1": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.valorInformado)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "2": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.valorApurado)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    },
                    "3": {
                      "Ident": "StiText",
                      "Text": "{Format(\"{0:N2}\", root_data_valores.diferenca)}",
                      "Font": "Arial;8",
                      "HorAlignment": "Right"
                    }
                  }
                }
              }
            },
            "16": {
              "Ident": "StiHorizontalLinePrimitive"
            },
            "17": {
              "Ident": "StiText",
              "Text": "DINHEIRO EM GAVETA",
              "Font": "Arial;8;Bold"
            },
            "18": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Esperado (sistema):",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.dinheiroEsperado)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "19": {
              "Ident": "StiPanel",
              "Direction": "Row",
              "Components": {
                "0": {
                  "Ident": "StiText",
                  "Text": "Contado (operador):",
                  "Font": "Arial;8"
                },
                "1": {
                  "Ident": "StiText",
                  "Text": "{Format(\"{0:N2}\", root_data.dinheiroInformado)}",
                  "Font": "Arial;8",
                  "HorAlignment": "Right",
                  "Width": 35
                }
              }
            },
            "20": {
              "Ident": "StiText",
              "Text": "DINHEIRO CONFERIDO",
              "Font": "Arial;9;Bold",
              "HorAlignment": "Center",
              "Conditions": "root_data.sobraFalta == \"CONFERIDO\""
            },
            "21": {
              "Ident": "StiText",
              "Text": ">>> {root_data.sobraFalta} EM DINHEIRO  R$ {Format(\"{0:N2}\", root_data.sobraFaltaValor)} <<<",
              "Font": "Arial;9;Bold",
              "HorAlignment": "Center",
              "Conditions": "root_data.sobraFalta != \"CONFERIDO\""
            },
            "22": {
              "Ident": "StiText",
              "Text": "Impresso em {root_data.dataImpressao}",
              "Font": "Arial;7",
              "HorAlignment": "Center"
            },
            "23": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "24": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "25": {
              "Ident": "StiText",
              "Text": "Assinatura do operador",
              "Font": "Arial;8",
              "HorAlignment": "Center",
              "Border": "Top"
            },
            "26": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "27": {
              "Ident": "StiText",
              "Text": " ",
              "Font": "Arial;8"
            },
            "28": {
              "Ident": "StiText",
              "Text": "Assinatura do conferente",
              "Font": "Arial;8",
              "HorAlignment": "Center",
              "Border": "Top"
            }
          }
        }
      }
    }
  }
})JSON";
  // Each call returns a view of the same constant characters, so calling it is cheap, needs no
  // cleanup and gives the caller nothing to modify; code that has to fill in or alter the layout
  // must work on its own copy. The size counts bytes, not letters: if the text is compiled as
  // UTF-8, the º in the closing number's label and the accented capitals in the section titles
  // take two bytes each. The source must therefore be saved and compiled in the encoding the JSON
  // reader expects, or these captions print garbled while the plain ASCII field names still work.
  return kTexto;
}

}  // namespace dv::financeiro::impressao
