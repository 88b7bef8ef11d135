/*
 * Checks the texts and the logo of the receipt-roll print by calling the formatting functions
 * directly, without a database or a service. Documents come from JSON through testing::Doc, and
 * expected texts are compared whole, so line breaks, separators and dropped blank parts count too.
 * The number from PrintNumber is passed on to both the title and the header. Logo cases draw a
 * small PNG, send it through the cropping and decode the result to measure it.
 */
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"

#include <gtest/gtest.h>

#include <vector>

#include "apps/vendas/pedido/testing/apoio.h"
#include "file/files.h"
#include "file/imagem.h"
#include "file/testing/imagens.h"

namespace dv::pedido {
namespace {

TEST(ImpressaoBobina, TitleAndHeader) {
  struct Case {
    std::string name, doc;
    bool terminal;
    std::string titulo, cabecalho;
  };
  // A consumptionControl that carries a number turns the title into a consumption check and moves
  // the sale number into the header. With a type alone the title stays "PEDIDO Nº 4", yet the
  // header still gains "Venda Nº 4". A displayName beats the table number and is trimmed and put
  // in capitals.
  const Case cases[] = {
      {"número local", R"({"tipo":"ped","localId":"A1-00003","vendedor":{"nome":" Bia "}})", true,
       "PEDIDO Nº A1-00003", "Vendedor: Bia"},
      {"sem numeração do terminal", R"({"tipo":"ped","localId":"A1-00003"})", false, "PEDIDO Nº 0",
       ""},
      {"ordem de serviço", R"({"tipo":"os","numero":15})", true, "ORDEM DE SERVIÇO Nº 15", ""},
      {"orçamento", R"({"tipo":"orc","numero":2})", true, "ORÇAMENTO Nº 2", ""},
      {"autorização", R"({"tipo":"TIPO_AUTHORIZATION","numero":2})", true, "AUTORIZAÇÃO Nº 2", ""},
      {"contrato", R"({"tipo":"contractsales","numero":2})", true, "CONTRATO Nº 2", ""},
      {"mesa sem nome", R"({"numero":9,"localId":"A1-00009","consumptionControl":{"number":7},
        "vendedor":{"nome":"Ana"}})",
       true, "CONFERÊNCIA DE CONSUMO - MESA 7", "Venda Nº A1-00009\nGarçom: Ana"},
      {"comanda com nome", R"({"consumptionControl":{"number":3,"displayName":" varanda "},
        "localId":"A1-00001"})",
       true, "CONFERÊNCIA DE CONSUMO - VARANDA", ""},
      {"controle vazio", R"({"tipo":"ped","numero":4,"consumptionControl":{"type":"MESA"}})", true,
       "PEDIDO Nº 4", "Venda Nº 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::pedido::Pedido d = testing::Doc(c.doc);
    // The terminal flag decides between localId and numero: the same A1-00003 document gives
    // "PEDIDO Nº A1-00003" with it and "PEDIDO Nº 0" without it, as numero is unset.
    const std::string n = PrintNumber(d, c.terminal);
    EXPECT_EQ(TituloImpressaoBobina(d, n), c.titulo);
    EXPECT_EQ(CabecalhoImpressaoBobina(d, n), c.cabecalho);
  }
}

TEST(ImpressaoBobina, DocumentNumbersAndAddresses) {
  // An all-zero document counts as not filled in. One with the wrong number of digits is still
  // printed, unformatted: 12 digits go under CNPJ and 4 under CPF.
  const std::pair<std::string, std::string> docs[] = {
      {"000.000.000-00", ""},
      {"", ""},
      {"529.982.247-25", "CPF: 529.982.247-25"},
      {"11222333000181", "CNPJ: 11.222.333/0001-81"},
      {"112223330001", "CNPJ: 112223330001"},
      {"1234", "CPF: 1234"},
  };
  for (const auto& [in, want] : docs) EXPECT_EQ(DocumentoImpressao(in), want) << in;

  ::org::Org org;
  org.set_name(" RAZAO ");
  org.set_endcidade("Sobral");
  org.set_enduf("CE");
  org.set_endcep("62.010-000");
  org.set_telefone("8536110000");
  EXPECT_EQ(NomeEmitenteImpressaoBobina(org), "RAZAO");
  EXPECT_EQ(EmitenteImpressaoBobina(org), "Sobral/CE - CEP 62010-000\nFone: (85) 3611-0000");
  // The same org is changed in place, so city and state carry over from above. The trade name now
  // wins over the legal name, the three-digit CEP prints without a hyphen, and the empty phone
  // takes its whole line away.
  org.set_name2("Fantasia");
  org.set_endendereco("Rua B");
  org.set_endbairro("Centro");
  org.set_endcep("123");
  org.set_telefone("");
  org.set_cpfcnpj("11222333000181");
  EXPECT_EQ(NomeEmitenteImpressaoBobina(org), "Fantasia");
  EXPECT_EQ(EmitenteImpressaoBobina(org),
            "Rua B - Centro\nSobral/CE - CEP 123\nCNPJ: 11.222.333/0001-81");

  EXPECT_EQ(
      ClienteImpressaoBobina(testing::Doc(R"({"pessoa":{"cpfCnpj":"52998224725","ie":" 99 ",
    "endEndereco":"Rua C","endNumero":"5","endComplemento":"ap 2","endBairro":"Aldeota",
    "endCidade":"Fortaleza","telefone":"85988887777"}})")
                                 .pessoa()),
      "CPF: 529.982.247-25\nIE: 99\nRua C, 5 - ap 2\nAldeota - Fortaleza\nFone: (85) 98888-7777");
  EXPECT_EQ(ClienteImpressaoBobina(::pedido::Pessoa()), "");
  // A state without a city prints nothing, while a city without a state prints alone.
  EXPECT_EQ(CidadeUf(" ", "CE"), "");
  EXPECT_EQ(CidadeUf("Crato", ""), "Crato");
}

TEST(ImpressaoBobina, DueDatesOnlyForBoletoChequeAndCrediario) {
  ::pedido::Pedido d = testing::Doc(R"({"pagamentos":[
    {"tipoPagamento":"CARTAO_CREDITO","formaPagamentoNome":"Crédito",
     "parcelas":[{"parcela":"1/1","valor":10,"vencimento":"2026-04-10T15:00:00Z"}]},
    {"tipoPagamento":"BOLETO","situacao":"CANCELADO","formaPagamentoNome":"Boleto",
     "parcelas":[{"parcela":"1/1","valor":10,"vencimento":"2026-04-10T15:00:00Z"}]},
    {"tipoPagamento":"BOLETO","formaPagamentoNome":"Boleto",
     "parcelas":[{"parcela":"1/1","valor":1234.5,"vencimento":"2026-04-10T02:00:00Z"}]},
    {"tipoPagamento":"CREDIARIO","formaPagamentoNome":"Crediário",
     "parcelas":[{"parcela":"1/3","valor":50,"vencimento":"2026-05-10T15:00:00Z"},
                 {"parcela":"2/3","valor":50,"vencimento":"2026-06-10T15:00:00Z"},
                 {"parcela":"3/3","valor":50}]},
    {"tipoPagamento":"CHEQUE","situacao":"FALHA","formaPagamentoNome":"Cheque",
     "parcelas":[{"parcela":"1/1","valor":5,"vencimento":"2026-04-10T15:00:00Z"}]}]})");
  // 02:00 UTC on 10 April is 23:00 on the 9th at -03, hence 09/04. The card, the cancelled boleto,
  // the failed cheque and the instalment without a due date give no line, and a single "1/1"
  // instalment prints without its fraction.
  EXPECT_EQ(VencimentosImpressaoBobina(d),
            "09/04/2026 - Boleto - R$ 1.234,50\n"
            "10/05/2026 - Crediário 1/3 - R$ 50,00\n"
            "10/06/2026 - Crediário 2/3 - R$ 50,00");
}

// A PNG of w×h white pixels with one dark rectangle (corners included).
std::string Png(int w, int h, int x0, int y0, int x1, int y1) {
  return file::testing::Png(w, h, file::testing::Bloco(x0, y0, x1, y1));
}

// Gives {0, 0} when the image cannot be decoded, so the size comparison fails instead of reading
// an error result.
std::pair<int, int> Tamanho(const std::string& data_uri) {
  auto img = file::DecodeImage(file::DecodeBase64(file::StripBase64Prefix(data_uri)));
  return img.ok() ? std::pair{img->largura, img->altura} : std::pair{0, 0};
}

TEST(ImpressaoBobina, LogoTrimmedToItsDarkPixels) {
  // Both corners belong to the rectangle: columns 10 to 19 and rows 5 to 9 leave a 10×5 image.
  const std::string png = Png(40, 30, 10, 5, 19, 9);
  for (const std::string& in :
       {file::EncodeBase64(png), "data:image/png;base64," + file::EncodeBase64(png)}) {
    const std::string got = LogoImpressaoBobina(in);
    ASSERT_TRUE(got.starts_with("data:image/png;base64,")) << got.substr(0, 40);
    EXPECT_EQ(Tamanho(got), (std::pair<int, int>{10, 5}));
  }
  // Input with nothing to crop comes back untouched. In the last one the far corner (-1, -1) lies
  // before (0, 0), so no dark pixel is drawn and the picture is blank.
  for (const std::string& same :
       {std::string(), std::string("não é base64!"), file::EncodeBase64("GIF89a not a png"),
        file::EncodeBase64(Png(8, 8, 0, 0, -1, -1))})
    EXPECT_EQ(LogoImpressaoBobina(same), same);
}

}  // namespace
}  // namespace dv::pedido
