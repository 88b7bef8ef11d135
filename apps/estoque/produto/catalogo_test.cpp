// The product parsers and the validation, pure: what a record becomes on
// input and output and every message a faulty record gathers.
#include "apps/estoque/produto/catalogo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "apps/estoque/produto/midias.h"
#include "apps/estoque/produto/servico.h"
#include "apps/user/user.pb.h"

namespace dv::produto {
namespace {

using ::produto::Produto;

// Taking the product by value leaves the caller's record untouched, since InputParse rewrites its
// argument in place. The default context carries no user, so tests about authorship pass their
// own.
Produto Entrada(Produto p, const Context& ctx = Context()) {
  InputParse(ctx, p);
  return p;
}

// The user is read from the context under the key "user". A bare product takes both its id and its
// name from there, and gets the default status, unit, dates and sub-messages.
TEST(InputParse, EmptyProductGetsItsDefaults) {
  user::User u;
  u.set_id("u1");
  u.set_name("ANA");
  const Produto p = Entrada(Produto(), Context().WithValue<user::User>("user", u));
  EXPECT_EQ(p.situacao(), "ATIVO");
  EXPECT_EQ(p.un(), "UN");
  EXPECT_TRUE(p.has_createdat());
  EXPECT_TRUE(p.has_updatedat());
  EXPECT_TRUE(p.has_variation());
  EXPECT_TRUE(p.has_ecommerce());
  // The slug comes from the name, so a product without a name has the ecommerce message but an
  // empty slug.
  EXPECT_EQ(p.ecommerce().slug(), "");
  EXPECT_EQ(p.quantidadeestoquetotal(), 0);
  EXPECT_EQ(p.userid(), "u1");
  EXPECT_EQ(p.username(), "ANA");

  Produto dono;
  dono.set_username("BIA");
  dono.set_quantidadeestoquetotal(99);  // computed, never taken from input
  // A record that already names its user keeps that name and gets no id from the context. Filling
  // the id alone would pair u1 with BIA, two different people.
  dono = Entrada(dono, Context().WithValue<user::User>("user", u));
  EXPECT_EQ(dono.userid(), "");
  EXPECT_EQ(dono.username(), "BIA");
  EXPECT_EQ(dono.quantidadeestoquetotal(), 0);
}

// Leading zeros go only when the code is made of digits: " 00123 " becomes 123, while A-0012 keeps
// its zeros. A code of zeros alone ends empty, and letters lose accents and turn upper case.
TEST(InputParse, CodesNamesAndDigits) {
  struct Caso {
    std::string codigo, esperado;
  };
  for (const auto& c : std::vector<Caso>{
           {" 00123 ", "123"}, {"A-0012", "A-0012"}, {"0000", ""}, {"ação 1", "ACAO 1"}}) {
    Produto p;
    p.set_codigoproduto(c.codigo);
    EXPECT_EQ(Entrada(p).codigoproduto(), c.esperado) << c.codigo;
  }

  // The fields follow different rules. Names lose accents, quotes and repeated spaces and turn
  // upper case, while the numeric codes keep their digits alone, so 2203.00.00 becomes 22030000.
  Produto p;
  p.set_nome("  arroz   'tio' joão ");
  p.set_fabricantenome("café");
  p.set_categorianome("grãos");
  p.set_ncm("2203.00.00");
  p.set_codigobarra("789 1234-5");
  p.set_codigoanp("810.101.001");
  p.set_codigoanpdescricao("gasolina comum");
  p.set_registro_ms("1.0234.5678.901-2");
  p.set_lista_portaria_344(" c1 ");
  p.set_principio_ativo(" dipirona ");
  p = Entrada(p);
  EXPECT_EQ(p.nome(), "ARROZ TIO JOAO");
  EXPECT_EQ(p.fabricantenome(), "CAFE");
  EXPECT_EQ(p.categorianome(), "GRAOS");
  EXPECT_EQ(p.ncm(), "22030000");
  EXPECT_EQ(p.codigobarra(), "78912345");
  EXPECT_EQ(p.codigoanp(), "810101001");
  EXPECT_EQ(p.codigoanpdescricao(), "GASOLINA COMUM");
  EXPECT_EQ(p.registro_ms(), "1023456789012");
  EXPECT_EQ(p.lista_portaria_344(), "C1");
  // The active ingredient is trimmed but keeps its case, unlike the list code just above.
  EXPECT_EQ(p.principio_ativo(), "dipirona");
  // The slug follows the normalised name, with lower case and hyphens for the spaces, so the
  // dropped quotes leave no trace in it.
  EXPECT_EQ(p.ecommerce().slug(), "arroz-tio-joao");
}

// A product holds a single reference code and a list of them. When one side is missing it is
// filled from the other, after trimming and upper-casing.
TEST(InputParse, ReferenceCodesKeptInStep) {
  Produto so_legado;
  so_legado.set_codigoreferencia("ab 1");
  so_legado = Entrada(so_legado);
  EXPECT_EQ(so_legado.codigoreferencia(), "AB 1");
  ASSERT_EQ(so_legado.codes_size(), 1);
  EXPECT_EQ(so_legado.codes(0), "AB 1");

  // The blank entry is dropped before the single code is filled, so codigoreferencia gets X.
  Produto so_lista;
  so_lista.add_codes("  x ");
  so_lista.add_codes("");
  so_lista = Entrada(so_lista);
  ASSERT_EQ(so_lista.codes_size(), 1);
  EXPECT_EQ(so_lista.codes(0), "X");
  EXPECT_EQ(so_lista.codigoreferencia(), "X");

  // With both sides given, neither overwrites the other. The second b is dropped, the order of
  // first appearance stays B, A, and Z is not added to the list.
  Produto repetidos;
  for (const char* c : {"b", "a", "b"}) repetidos.add_codes(c);
  repetidos.set_codigoreferencia("z");
  repetidos = Entrada(repetidos);
  EXPECT_EQ(std::vector<std::string>(repetidos.codes().begin(), repetidos.codes().end()),
            (std::vector<std::string>{"B", "A", "B"}));
  EXPECT_EQ(repetidos.codigoreferencia(), "Z");
}

TEST(InputParse, OneLocationPerStockLastWins) {
  // Builds a product from pairs of stock and place, adding the lines in the given order, because
  // that order decides which repeated line wins.
  auto com = [](std::vector<std::pair<std::string, std::string>> ls) {
    Produto p;
    for (auto& [estoque, lugar] : ls) {
      auto* l = p.add_localizacoes();
      l->set_estoque_nome(estoque);
      l->set_localizacao(lugar);
    }
    return Entrada(p);
  };
  Produto p = com({{"", "a1"}, {"loja", "b2"}, {"padrao", ""}});
  // Neither the line without a stock name nor the padrao line without a place remains, which
  // leaves LOJA with its place in upper case.
  ASSERT_EQ(p.localizacoes_size(), 1);
  EXPECT_EQ(p.localizacoes(0).estoque_nome(), "LOJA");
  EXPECT_EQ(p.localizacoes(0).localizacao(), "B2");

  // Both lines name the same stock, so one entry remains and it holds the later place, 2.
  p = com({{"x", "1"}, {"x", "2"}});
  ASSERT_EQ(p.localizacoes_size(), 1);
  EXPECT_EQ(p.localizacoes(0).estoque_nome(), "X");
  EXPECT_EQ(p.localizacoes(0).localizacao(), "2");

  // Each stock stays where it was first kept.
  p = com({{"a", "1"}, {"b", "2"}, {"a", "3"}});
  ASSERT_EQ(p.localizacoes_size(), 2);
  EXPECT_EQ(p.localizacoes(0).estoque_nome(), "A");
  // A is first kept with 1 and then overwritten with 3 where it stands. Removing and appending it
  // would have put B at index 0.
  EXPECT_EQ(p.localizacoes(0).localizacao(), "3");
}

TEST(InputParse, VariationsAreNeverCompositeNorControlled) {
  Produto p;
  // The template id is what marks this product as a variation. The composite flag, the sheet lines
  // and both controls set below must all be cleared because of it.
  p.mutable_variation()->set_template_id("t1");
  p.set_composto(true);
  p.add_composicao()->set_item_id("x");
  p.set_has_batch_control(true);
  p.set_has_serial_control(true);
  p = Entrada(p);
  EXPECT_FALSE(p.composto());
  EXPECT_EQ(p.composicao_size(), 0);
  EXPECT_FALSE(p.has_batch_control());
  EXPECT_FALSE(p.has_serial_control());
}

// A line without an id gets one on input. The test checks that it is not empty, as its value is
// not fixed, while an id already given must survive so that the line stays the same line.
TEST(InputParse, SheetLinesGetIdsTotalsAndTheSheetCost) {
  Produto p;
  p.set_composto(true);
  p.set_composicaofixa(true);
  auto* l = p.add_composicao();
  l->set_quantidade(3);
  l->set_valor_unitario(0.335);
  auto* m = p.add_composicao();
  m->set_id("mantido");
  m->set_quantidade(1);
  m->set_valor_unitario(1);
  p = Entrada(p);
  EXPECT_FALSE(p.composicao(0).id().empty());
  EXPECT_EQ(p.composicao(1).id(), "mantido");
  // The line total is kept to two decimals: 3 x 0.335 = 1.005 becomes 1.01.
  EXPECT_DOUBLE_EQ(p.composicao(0).total(), 1.01);
  // The sheet cost sums the unrounded lines: 1.005 + 1.
  EXPECT_DOUBLE_EQ(p.precocomposicao(), 2);
  // Summing rounded totals would give 1.01 + 1 = 2.01, so the value 2 tells the two orders of
  // rounding apart. With composto and composicaofixa both set, the sheet cost also fills the cost
  // price and the average cost.
  EXPECT_DOUBLE_EQ(p.precocusto(), 2);
  EXPECT_DOUBLE_EQ(p.customedio(), 2);
}

TEST(InputParse, VehicleProduct) {
  Produto p;
  // The kind of product is trimmed and lower-cased, and this untidy spelling must still reach the
  // vehicle handling.
  p.set_produtoespecifico("  Vehicle ");
  auto* v = p.mutable_vehicle();
  v->set_make("fiat");
  v->set_model(" uno ");
  v->set_license_plate("abc-1d23");
  v->set_vin(" 9bw ");
  p = Entrada(p);
  EXPECT_EQ(p.produtoespecifico(), "vehicle");
  // The maker's name was empty, so it is taken from the vehicle's make and upper-cased. The make
  // itself keeps the case it came with.
  EXPECT_EQ(p.fabricantenome(), "FIAT");
  EXPECT_EQ(p.vehicle().make(), "fiat");
  EXPECT_EQ(p.vehicle().model(), "uno");
  EXPECT_EQ(p.vehicle().license_plate(), "ABC-1D23");
  EXPECT_EQ(p.vehicle().vin(), "9BW");
  // Currency and status were not given, so these are the defaults for a vehicle.
  EXPECT_EQ(p.vehicle().currency(), "BRL");
  EXPECT_EQ(p.vehicle().status(), ::produto::STATUS_AVAILABLE);
  // Without a name of its own the vehicle is named after make, model and plate, in that order and
  // in upper case.
  EXPECT_EQ(p.nome(), "FIAT UNO ABC-1D23");

  // The copy also works the other way: an empty make is filled from the normalised maker's name. A
  // name already given is normalised but not rebuilt from the vehicle's data.
  Produto semMarca;
  semMarca.set_produtoespecifico("vehicle");
  semMarca.set_fabricantenome(" volks ");
  semMarca.set_nome("gol");
  semMarca.mutable_vehicle();
  semMarca = Entrada(semMarca);
  EXPECT_EQ(semMarca.vehicle().make(), "VOLKS");
  EXPECT_EQ(semMarca.nome(), "GOL");
}

TEST(CatalogPhoto, DroppedOnInputDerivedOnOutput) {
  // The source is a base address plus the set of codes that have a photo, so an address is built
  // only for a code found in that set.
  const FotosDoCatalogo fotos{.base = "https://fotos.local/fotos_produtos/",
                              .codigos = {"7891234"}};
  // The name is trimmed, loses its extension and then its hyphens and underscores, which lets
  // differently written file names meet the same barcode.
  EXPECT_EQ(NormalizaCodigoFotoCatalogo(" 789-12_34.JPG"), "7891234");
  // A dot before the last slash is no extension.
  EXPECT_EQ(NormalizaCodigoFotoCatalogo("dir.x/ab c"), "dir.x/abc");
  EXPECT_EQ(UrlFotoCatalogo(&fotos, "7891234"), "https://fotos.local/fotos_produtos/7891234.jpg");
  // A code without a photo gives an empty address, and so does a null source. Callers test for
  // empty instead of handling an error.
  EXPECT_EQ(UrlFotoCatalogo(&fotos, "999"), "");
  EXPECT_EQ(UrlFotoCatalogo(nullptr, "7891234"), "");

  Produto p;
  p.set_codigobarra("7891234");
  // This is the address that output would derive from the barcode. A client that sends back what
  // it received must not turn it into a photo stored with the product, so input removes it.
  p.mutable_primary_media()->set_url("https://fotos.local/fotos_produtos/7891234.jpg");
  p = Entrada(p);
  EXPECT_FALSE(p.has_primary_media());

  // Output puts the photo back from the barcode and the source, and fills the kind and the
  // extension as well.
  OutputParse(&fotos, p);
  EXPECT_EQ(p.primary_media().url(), "https://fotos.local/fotos_produtos/7891234.jpg");
  EXPECT_EQ(p.primary_media().media_type(), ::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  EXPECT_EQ(p.primary_media().file_extension(), ".jpg");

  // A product with media of its own gets no catalogue photo, even though its barcode has one.
  Produto comMidia;
  comMidia.set_codigobarra("7891234");
  comMidia.add_media()->set_url("/api/filemanager/1");
  OutputParse(&fotos, comMidia);
  EXPECT_FALSE(comMidia.has_primary_media());
  // Without a source the same barcode yields no photo, and no empty primary_media is left behind.
  Produto semFonte;
  semFonte.set_codigobarra("7891234");
  OutputParse(nullptr, semFonte);
  EXPECT_FALSE(semFonte.has_primary_media());
}

TEST(OutputParse, StockListAndTotals) {
  // With no stock at all the list still gets one PADRAO line of zero, and the stale total of 7 is
  // replaced by the computed 0.
  Produto vazio;
  vazio.set_quantidadeestoquetotal(7);
  OutputParse(nullptr, vazio);
  ASSERT_EQ(vazio.estoqueslist_size(), 1);
  EXPECT_EQ(vazio.estoqueslist(0).estoque_nome(), "PADRAO");
  EXPECT_EQ(vazio.estoqueslist(0).id(), "PADRAO");
  EXPECT_EQ(vazio.estoqueslist(0).quantidade(), 0);
  EXPECT_EQ(vazio.quantidadeestoquetotal(), 0);

  Produto p;
  (*p.mutable_estoques())["LOJA"].set_quantidade(2.5);
  (*p.mutable_estoques())["DEPOSITO"].set_quantidade(1);
  // The list is rebuilt from the map of stocks, so this old entry must not appear in the result.
  p.add_estoqueslist()->set_estoque_nome("VELHO");
  OutputParse(nullptr, p);
  // A protobuf map has no fixed iteration order, so the lines are gathered in a sorted map before
  // they are compared.
  std::map<std::string, double> lista;
  for (const auto& e : p.estoqueslist()) {
    EXPECT_EQ(e.id(), e.estoque_nome());
    lista[e.estoque_nome()] = e.quantidade();
  }
  EXPECT_EQ(lista, (std::map<std::string, double>{{"DEPOSITO", 1}, {"LOJA", 2.5}}));
  // The total is the sum over the stocks: 2.5 + 1 = 3.5.
  EXPECT_DOUBLE_EQ(p.quantidadeestoquetotal(), 3.5);

  // When there are variations the total comes from their quantities, 1 + 4 = 5. The product's own
  // stock of 3 is left out; adding it would give 8.
  Produto pai;
  pai.mutable_variation()->set_template_id("t");
  (*pai.mutable_estoques())["PADRAO"].set_quantidade(3);
  (*pai.mutable_variations())["a"].set_quantity(1);
  (*pai.mutable_variations())["b"].set_quantity(4);
  OutputParse(nullptr, pai);
  EXPECT_DOUBLE_EQ(pai.quantidadeestoquetotal(), 5);
}

// ---- validation ------------------------------------------------------------------

std::vector<std::string> Mensagens(const Produto& p) {
  // Each call starts a new Validation, so messages from one product do not leak into the next.
  // ValidateFields adds its messages to v, and they are read back from there.
  auto v = validation::Validation::NewWithContext(Context());
  ValidateFields(v, p);
  return v.GetErrors();
}

// Looks for a piece of text inside the messages, so a case can quote the part that identifies its
// rule without repeating the whole sentence.
bool Tem(const std::vector<std::string>& ms, std::string_view trecho) {
  return std::any_of(ms.begin(), ms.end(),
                     [&](const std::string& m) { return m.find(trecho) != std::string::npos; });
}

// A product every rule accepts; each case breaks one thing.
Produto Valido() {
  // The price of 10 is the reference for the price cases below: 9.99 on credit falls under it and
  // 10.5 wholesale goes over it.
  Produto p;
  p.set_situacao("ATIVO");
  p.set_nome("ARROZ");
  p.set_un("UN");
  p.set_valorunitario(10);
  return p;
}

TEST(ValidateFields, AValidProductHasNoMessage) { EXPECT_TRUE(Mensagens(Valido()).empty()); }

// Each row applies one change to a valid product and lists a fragment for every message it must
// cause. The number of messages is compared too, so a rule that fires without being listed also
// fails the row.
TEST(ValidateFields, Table) {
  struct Caso {
    const char* nome;
    std::function<void(Produto&)> muda;
    std::vector<std::string> trechos;  // empty: no message
  };
  // Each É takes two bytes in UTF-8, so this text has 120 characters but 240 bytes. It passes, and
  // one more letter does not, which shows that the limit counts characters.
  const std::string acentos120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "É";
    return s;
  }();
  const std::vector<Caso> casos = {
      {"situação vazia",
       [](Produto& p) { p.set_situacao(""); },
       {"Situação precisa ser ATIVO ou INATIVO.\n\t\tValor recebido : "}},
      {"nome de 120 caracteres acentuados", [&](Produto& p) { p.set_nome(acentos120); }, {}},
      {"nome de 121 caracteres", [&](Produto& p) { p.set_nome(acentos120 + "A"); }, {"Nome"}},
      {"un de 11 bytes", [](Produto& p) { p.set_un("ABCDEFGHIJK"); }, {"UN(Unidade)"}},
      {"descrição de 2 bytes", [](Produto& p) { p.set_descricao("ab"); }, {"Descrição"}},
      {"descrição vazia", [](Produto& p) { p.set_descricao(""); }, {}},
      {"código de referência longo",
       [](Produto& p) { p.add_codes(std::string(51, 'A')); },
       {"Cód. Referencia"}},
      {"fabricante sem nome", [](Produto& p) { p.set_fabricanteid(std::string(27, 'a')); }, {}},
      {"id de fabricante curto",
       [](Produto& p) { p.set_fabricanteid("curto"); },
       {"Fabricante Id"}},
      {"categoria de nome curto",
       [](Produto& p) {
         // An id of 27 characters is accepted, as the maker's row above shows, so the two-letter
         // name is the single fault here.
         p.set_categoriaid(std::string(27, 'c'));
         p.set_categorianome("AB");
       },
       {"Categoria Nome"}},
      {"combustível com ANP de letras",
       [](Produto& p) {
         // The kind is recognised with a capital letter. Nine letters match the length of a code
         // such as 810101001 but are not digits, and the description is filled so that the code is
         // the only fault.
         p.set_produtoespecifico("Combustivel");
         p.set_codigoanp("ABCDEFGHI");
         p.set_codigoanpdescricao("GASOLINA");
       },
       {"Código ANP"}},
      {"ANP curto noutro produto", [](Produto& p) { p.set_codigoanp("123"); }, {"Código ANP"}},
      {"lote e série",
       [](Produto& p) {
         // Either control may be on by itself, as the rows for medicines show with batch control.
         // Only the pair is refused.
         p.set_has_batch_control(true);
         p.set_has_serial_control(true);
       },
       {"Produto não pode ter controle de lote e número de série ao mesmo tempo"}},
      {"preço a prazo abaixo do à vista",
       [](Produto& p) { p.set_precovendaaprazo(9.99); },
       {"Preco a prazo"}},
      {"atacado acima do à vista",
       [](Produto& p) { p.set_precovendaatacado(10.5); },
       {"Preco atacado"}},
      {"preços de um composto não contam",
       [](Produto& p) {
         // For a composite, neither the zero price nor the credit price of 9.99 counts. On a plain
         // product priced at 10 the same 9.99 is refused.
         p.set_composto(true);
         p.set_valorunitario(0);
         p.set_precovendaaprazo(9.99);
       },
       {}},
      {"mínima acima de máxima zero", [](Produto& p) { p.set_quantidademinima(5); }, {}},
      {"mínima acima da máxima",
       [](Produto& p) {
         // The previous row has the same minimum with a maximum of zero and passes, so zero means
         // no maximum. Here the maximum is set, and 5 exceeds 4.
         p.set_quantidademinima(5);
         p.set_quantidademaxima(4);
       },
       {"Quantidade mínima não pode ser maior que a quantidade máxima"}},
      {"NCM longo", [](Produto& p) { p.set_ncm("123456789"); }, {"NCM"}},
      {"origem da mercadoria",
       [](Produto& p) { p.mutable_dadosfiscais()->set_icmsorigem("9"); },
       {"Origem da mercadoria"}},
      {"alíquota de IPI",
       [](Produto& p) { p.mutable_dadosfiscais()->set_ipialiquota(101); },
       {"Alíquota IPI"}},
      {"NFS-e sem CNAE",
       [](Produto& p) { p.mutable_servico_nfse()->set_codigo_servico_codigo("01.01"); },
       {"CNAE do código de serviço da NFS-e", "NBS do código de serviço da NFS-e"}},
      {"classe 3 com registro ruim",
       [](Produto& p) {
         // An unknown class ends the medicine checks. The short registration and the prescription
         // type 9 would be faults too, yet the class message stands alone.
         p.set_classe_terapeutica(3);
         p.set_registro_ms("12");
         p.set_tipo_receituario(9);
       },
       {"Classe terapêutica inválida: 3."}},
      {"lista inválida",
       [](Produto& p) { p.set_lista_portaria_344("Z9"); },
       {"Lista da Portaria 344 inválida: Z9."}},
      {"PMC negativo",
       [](Produto& p) { p.set_pmc(-1); },
       {"PMC (preço máximo ao consumidor) não pode ser negativo"}},
      {"receituário e unidade fora da faixa",
       [](Produto& p) {
         // Both values are out of range and both are reported, so one bad field does not hide the
         // other. The class stays zero, which shows that the ranges hold for uncontrolled products
         // as well.
         p.set_tipo_receituario(6);
         p.set_unidade_sngpc(3);
       },
       {"Tipo de receituário inválido: 6.", "Unidade do SNGPC inválida: 3."}},
      {"antimicrobiano completo",
       [](Produto& p) {
         // Everything class 1 asks for: a registration of 13 digits starting with 1, prescription
         // type 5, a unit and batch control. Taking these away gives the four messages of the
         // "controlado sem nada" row.
         p.set_classe_terapeutica(1);
         p.set_registro_ms("1234567890123");
         p.set_tipo_receituario(5);
         p.set_unidade_sngpc(1);
         p.set_has_batch_control(true);
       },
       {}},
      {"controle especial com receituário 5",
       [](Produto& p) {
         // Class 2 asks for prescription type 1, so the 5 that suits class 1 fails here. The
         // reason for exemption stands in for the registration, which is why no message asks for
         // one.
         p.set_classe_terapeutica(2);
         p.set_motivo_isencao_anvisa("isento");
         p.set_tipo_receituario(5);
         p.set_unidade_sngpc(2);
         p.set_has_batch_control(true);
       },
       {"Medicamento sujeito a controle especial exige o receituário 1"}},
      {"controlado sem nada",
       [](Produto& p) { p.set_classe_terapeutica(1); },
       {"Medicamento controlado exige o registro no MS/ANVISA",
        "Antimicrobiano exige o receituário 5", "Medicamento controlado exige a unidade do SNGPC",
        "Medicamento controlado exige controle de lote"}},
      {"mídias demais",
       [](Produto& p) {
         // Uploads and external links are counted apart: 6 exceeds the limit of 5 and 11 exceeds
         // the limit of 10. The blank address adds no message.
         for (int i = 0; i < 6; ++i) p.add_media()->set_url("/api/filemanager/x");
         for (int i = 0; i < 11; ++i) p.add_media()->set_url("https://cdn.local/x.jpg");
         p.add_media()->set_url("  ");
       },
       {"Produto permite no máximo de 5 mídias por upload",
        "Produto permite no máximo de 10 mídias por URL externa"}},
      {"rendimento negativo",
       [](Produto& p) { p.set_rendimento(-1); },
       {"Rendimento da composição não pode ser negativo"}},
  };
  for (const auto& c : casos) {
    // Adds the name of the row to any failure below, since the rows share the same assertions.
    SCOPED_TRACE(c.nome);
    Produto p = Valido();
    c.muda(p);
    const auto ms = Mensagens(p);
    // A non-fatal check, so the fragments are still compared when the count is wrong, and the
    // messages received are printed.
    EXPECT_EQ(ms.size(), c.trechos.size()) << ::testing::PrintToString(ms);
    for (const auto& t : c.trechos) EXPECT_TRUE(Tem(ms, t)) << t << ::testing::PrintToString(ms);
  }
}

// Class 0 takes a registration of 11 or 13 digits with any first digit. Classes 1 and 2 take 13
// digits starting with 1, so the same number can pass in one class and fail in another.
TEST(ValidateFields, RegistroMsByClass) {
  struct Caso {
    std::string registro;
    int classe;
    std::string mensagem;  // empty: passes
  };
  const std::string onze = "Registro no MS/ANVISA precisa ter 11 ou 13 dígitos";
  const std::string treze = "Registro no MS/ANVISA precisa ter 13 dígitos e começar com 1";
  // 2234567890123 passes in class 0 and fails in class 2 because of its first digit. 1234567890A23
  // has 13 characters but not 13 digits, so it fails in both kinds, with different messages.
  const std::vector<Caso> casos = {
      {"12345678901", 0, ""},     {"12345678901", 1, treze},   {"1234567890123", 0, ""},
      {"1234567890123", 1, ""},   {"2234567890123", 0, ""},    {"2234567890123", 2, treze},
      {"1234567890A23", 0, onze}, {"1234567890A23", 1, treze},
  };
  for (const auto& c : casos) {
    Produto p = Valido();
    p.set_registro_ms(c.registro);
    p.set_classe_terapeutica(c.classe);
    // The other fields a class asks for are filled to suit it, which leaves the registration as
    // the only thing that can fail: type 5 for class 1, type 1 for class 2 and none for class 0.
    p.set_tipo_receituario(c.classe == 1 ? 5 : c.classe == 2 ? 1 : 0);
    p.set_unidade_sngpc(c.classe == 0 ? 0 : 1);
    p.set_has_batch_control(c.classe != 0);
    const auto ms = Mensagens(p);
    SCOPED_TRACE(c.registro + " classe " + std::to_string(c.classe));
    if (c.mensagem.empty()) {
      EXPECT_TRUE(ms.empty()) << ::testing::PrintToString(ms);
    } else {
      ASSERT_EQ(ms.size(), 1u) << ::testing::PrintToString(ms);
      EXPECT_TRUE(Tem(ms, c.mensagem + " (valor recebido: " + c.registro + ")"));
    }
  }
}

// A vehicle that passes every rule, built on the valid product. The cases below change one part of
// it, so a field added to the vehicle rules must be filled here too.
Produto Veiculo() {
  Produto p = Valido();
  p.set_produtoespecifico("vehicle");
  p.set_fabricanteid(std::string(27, 'f'));
  p.set_fabricantenome("FIAT");
  auto* v = p.mutable_vehicle();
  v->set_make("FIAT");
  v->set_model("UNO");
  v->set_license_plate("ABC1234");
  v->set_type(::produto::TYPE_COMPACT);
  v->set_fuel_type(::produto::FUEL_TYPE_GASOLINE);
  v->set_status(::produto::STATUS_AVAILABLE);
  v->set_year(2020);
  v->set_seats(5);
  v->set_doors(4);
  v->set_currency("BRL");
  return p;
}

TEST(ValidateFields, VehicleRulesOnly) {
  EXPECT_TRUE(Mensagens(Veiculo()).empty()) << ::testing::PrintToString(Mensagens(Veiculo()));
  // The general price and media rules do not run for a vehicle.
  Produto p = Veiculo();
  // A negative cost and 20 uploads, well over the limit of 5, cause no message here.
  p.set_precocusto(-1);
  for (int i = 0; i < 20; ++i) p.add_media()->set_url("/api/filemanager/x");
  EXPECT_TRUE(Mensagens(p).empty());

  // Both plate formats pass: three letters and four digits, or a letter in the fifth place. Case,
  // a hyphen and a space do not matter, so validation does not depend on InputParse having run
  // first.
  for (const char* placa : {"ABC1234", "abc-1d23", "ABC 1D23"}) {
    Produto q = Veiculo();
    q.mutable_vehicle()->set_license_plate(placa);
    EXPECT_TRUE(Mensagens(q).empty()) << placa;
  }
  // The first has only two letters in front. The second has its letter in the sixth place instead
  // of the fifth.
  for (const char* placa : {"AB12345", "ABC12D3"}) {
    Produto q = Veiculo();
    q.mutable_vehicle()->set_license_plate(placa);
    EXPECT_EQ(Mensagens(q),
              std::vector<std::string>{"Placa do veículo inválida. Utilize formato antigo ou "
                                       "Mercosul (ex: ABC1234 ou ABC1D23)"})
        << placa;
  }
  // A week at 90 costs less than a single day at 100, so it is refused.
  Produto taxas = Veiculo();
  taxas.mutable_vehicle()->set_daily_rate(100);
  taxas.mutable_vehicle()->set_weekly_rate(90);
  EXPECT_EQ(Mensagens(taxas),
            std::vector<std::string>{"Valor semanal não pode ser menor que o valor da diária"});
  // Zero means that no weekly rate is given, so it is not compared with the daily one.
  taxas.mutable_vehicle()->set_weekly_rate(0);
  EXPECT_TRUE(Mensagens(taxas).empty());

  Produto longos = Veiculo();
  // Make and model are each over their length and each gets its own message. The maker's name
  // stays FIAT, so the rule reads the vehicle's own field.
  longos.mutable_vehicle()->set_make(std::string(101, 'M'));
  longos.mutable_vehicle()->set_model(std::string(101, 'm'));
  const auto compridos = Mensagens(longos);
  EXPECT_EQ(compridos.size(), 2u);
  EXPECT_TRUE(Tem(compridos, "Marca do veículo"));
  EXPECT_TRUE(Tem(compridos, "Modelo do veículo"));

  // Without the vehicle message there is one error and the rest is skipped: the missing maker is
  // not reported. The kind is recognised in upper case too.
  Produto vazio = Valido();
  vazio.set_produtoespecifico("VEHICLE");
  EXPECT_EQ(Mensagens(vazio), std::vector<std::string>{"Dados de veículo são obrigatórios"});

  // With the vehicle present, its faults are gathered together instead of stopping at the first.
  // The loop looks for the listed messages without counting them, so others may come along.
  Produto tudo = Valido();
  tudo.set_produtoespecifico("vehicle");
  tudo.mutable_vehicle()->set_odometer(-1);
  tudo.mutable_vehicle()->set_currency("R$");
  tudo.mutable_vehicle()->set_year(1800);
  const auto ms = Mensagens(tudo);
  for (const char* t :
       {"Fabricante é obrigatório para produto específico veículo",
        "Nome do fabricante é obrigatório para produto específico veículo",
        "Placa do veículo é obrigatória", "Tipo do veículo é obrigatório",
        "Tipo de combustível do veículo é obrigatório", "Situação do veículo é obrigatória",
        "Ano do veículo", "Odômetro não pode ser negativo",
        "Quantidade de assentos deve ser maior que zero",
        "Quantidade de portas deve ser maior que zero", "Moeda deve conter 3 letras (ex: BRL)"}) {
    EXPECT_TRUE(Tem(ms, t)) << t;
  }
}

TEST(ValidateFields, SheetLines) {
  struct Caso {
    double quantidade, perda;
    std::vector<std::string> trechos;
  };
  // The bounds sit between neighbouring values. A quantity of 0.01 passes and 0.009 does not; a
  // loss of 99.99 passes, while 100 itself is refused.
  const std::vector<Caso> casos = {
      {0.01, 99.99, {}},
      {0.009, 0, {"Quantidade da composição FARINHA"}},
      {1, 100, {"Perda do item 'FARINHA' deve ficar entre 0 e 100%"}},
      {1, -1, {"Perda do item 'FARINHA' deve ficar entre 0 e 100%"}},
  };
  for (const auto& c : casos) {
    Produto p = Valido();
    // The product's id differs from the item's, which keeps the rule against self-reference quiet.
    // The composite flag is not set, yet the lines are checked.
    p.set_id("bolo");
    auto* l = p.add_composicao();
    l->set_item_id("farinha");
    l->set_nome("FARINHA");
    l->set_quantidade(c.quantidade);
    l->set_valor_unitario(2);
    l->set_perda_percentual(c.perda);
    const auto ms = Mensagens(p);
    EXPECT_EQ(ms.size(), c.trechos.size()) << ::testing::PrintToString(ms);
    for (const auto& t : c.trechos) EXPECT_TRUE(Tem(ms, t)) << t << ::testing::PrintToString(ms);
  }
  Produto propria = Valido();
  propria.set_id("bolo");
  propria.set_nome("BOLO");
  // The line points at the product's own id and has a unit price of zero. Both faults are
  // reported, so finding the first does not end the checks on the line.
  auto* l = propria.add_composicao();
  l->set_item_id("bolo");
  l->set_nome("BOLO");
  l->set_quantidade(1);
  l->set_valor_unitario(0);
  const auto ms = Mensagens(propria);
  EXPECT_TRUE(Tem(ms, "O Item 'BOLO' não pode fazer parte da sua própria composição"));
  EXPECT_TRUE(Tem(ms, "Valor Unitário da composição BOLO"));
  EXPECT_EQ(ms.size(), 2u);
}

// ---- media ----------------------------------------------------------------------

TEST(Midias, ExtensionFromTheGivenOneOrTheAddress) {
  // An extension given by the caller wins over the one in the address: " PNG " beats foto.gif and
  // comes out as .png. In the address, the query and the fragment are cut first, and a dot in a
  // folder name does not count, with either kind of slash.
  struct Caso {
    std::string url, dada, esperada;
  };
  for (const auto& c : std::vector<Caso>{
           {"https://cdn/x/foto.JPG?x=1#top", "", ".jpg"},
           {"https://cdn/x/foto.png#a?b", "", ".png"},
           {"https://cdn/pasta.antiga/arquivo", "", ""},
           {"C:\\fotos.velhas\\arquivo", "", ""},
           {"https://cdn/x/arquivo", "", ""},
           {"  ", "", ""},
           {"https://cdn/x/foto.gif", " PNG ", ".png"},
           {"", ".WebP", ".webp"},
       }) {
    EXPECT_EQ(ExtractMediaExtension(c.url, c.dada), c.esperada) << c.url << " / " << c.dada;
  }
}

TEST(Midias, UploadsAndLinksAndTheirNormalisation) {
  // A medium counts as an upload when it has a file id that is not blank, or when its address is a
  // local path or goes through the file manager. An id made of spaces does not count.
  struct Caso {
    std::string url, file_id;
    bool upload;
  };
  for (const auto& c : std::vector<Caso>{
           {"https://cdn/x.png", "", false},
           {"https://cdn/x.png", " f1 ", true},
           {" /arquivos/x.png", "", true},
           {"https://api.loja/api/filemanager/download?id=1", "", true},
           {"https://cdn/x.png", "   ", false},
       }) {
    ::produto::ProductMedia m;
    m.set_url(c.url);
    m.set_file_id(c.file_id);
    EXPECT_EQ(IsInternalMedia(&m), c.upload) << c.url << " / " << c.file_id;
  }
  // A null medium is accepted and is not an upload.
  EXPECT_FALSE(IsInternalMedia(nullptr));

  ::produto::ProductMedia video;
  video.set_id("m1");
  // The kind comes from the extension, which is lower-cased to .mp4, while the address keeps its
  // own case and loses only the outer spaces.
  video.set_url(" https://cdn/clip.MP4 ");
  video.set_file_id(" f ");
  video.set_display_name("  Clipe ");
  ASSERT_TRUE(AtualizaMedia(video).ok());
  EXPECT_EQ(video.media_type(), ::produto::PRODUCT_MEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.file_extension(), ".mp4");
  EXPECT_EQ(video.url(), "https://cdn/clip.MP4");
  EXPECT_EQ(video.file_id(), "f");
  EXPECT_EQ(video.display_name(), "Clipe");
  // A kind given is kept; an image by default.
  ::produto::ProductMedia dada;
  // The .mov address alone would suggest a video, but the kind given by the caller stays.
  dada.set_url("https://cdn/clip.mov");
  dada.set_media_type(::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  NormalizeProductMedia(dada);
  EXPECT_EQ(dada.media_type(), ::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  ::produto::ProductMedia imagem;
  imagem.set_url("https://cdn/sem-extensao");
  NormalizeProductMedia(imagem);
  EXPECT_EQ(imagem.media_type(), ::produto::PRODUCT_MEDIA_TYPE_IMAGE);
  // An address is needed only by a medium with an id.
  ::produto::ProductMedia sem_url;
  sem_url.set_id("m2");
  sem_url.set_url("  ");
  // The blank address is refused while the medium has an id. Once the id is cleared, the same
  // record is accepted.
  EXPECT_EQ(AtualizaMedia(sem_url).message(), kMidiaInvalida);
  sem_url.clear_id();
  EXPECT_TRUE(AtualizaMedia(sem_url).ok());
  EXPECT_EQ(sem_url.file_extension(), "") << "left as it was";
}

// ---- search expressions and the product list -----------------------------------------

TEST(DocSemAcento, TheFirstKeyPresentWithoutAccents) {
  // The final '' in COALESCE makes a product without the field compare as empty text instead of
  // NULL. Accents are then replaced by translate, which pairs its two lists position by position.
  EXPECT_EQ(DocSemAcento({"nome"}),
            "translate(COALESCE(doc->>'nome',''),"
            "'ÁÀÂÃÄÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇáàâãäéèêëíìîïóòôõöúùûüç',"
            "'AAAAAEEEEIIIIOOOOOUUUUcaaaaaeeeeiiiiooooouuuuc')");
  // The keys are tried in the order given. The 58 characters end at the closing '' of COALESCE,
  // leaving the accent table to the case above.
  EXPECT_EQ(DocSemAcento({"aplicacao", "Aplicacao"}).substr(0, 58),
            "translate(COALESCE(doc->>'aplicacao', doc->>'Aplicacao',''");
}

TEST(FiltroDaLista, CodesBarcodesAndNames) {
  ::produto::ListProdutoRequest req;
  req.add_codigoproduto("123");
  req.add_codigobarra("789");
  req.add_codigobarra("790");
  req.add_names("ARROZ");
  req.set_include_deleted(true);
  // Hidden variations asked for too: the codes' conditions alone.
  req.set_include_variation_children(true);
  // The filter is written into the request itself, so the conditions are read back from req
  // afterwards.
  ASSERT_TRUE(FiltroDaLista(req).ok());
  const ::Filter& f = req.filter();
  // Either code finds the product; the names are a condition of their own.
  ASSERT_EQ(f.or_conditions_size(), 2);
  EXPECT_EQ(f.or_conditions(0).field_name(), "codigoProduto");
  EXPECT_EQ(f.or_conditions(0).value(), "'123'");
  EXPECT_EQ(f.or_conditions(1).field_name(), "codigoBarra");
  // Several values of one kind share a single condition, each in its own quotes.
  EXPECT_EQ(f.or_conditions(1).value(), "'789','790'");
  ASSERT_EQ(f.conditions_size(), 1);
  EXPECT_EQ(f.conditions(0).field_name(), "nome");
  EXPECT_FALSE(f.ignoresoftdelete()) << "an outside request never reaches deleted products";

  ::produto::ListProdutoRequest so_barras;
  // With one kind of code there is nothing to alternate with, so it becomes an ordinary condition
  // and the OR list stays empty.
  so_barras.add_codigobarra("789");
  so_barras.set_include_variation_children(true);
  ASSERT_TRUE(FiltroDaLista(so_barras).ok());
  EXPECT_EQ(so_barras.filter().or_conditions_size(), 0);
  ASSERT_EQ(so_barras.filter().conditions_size(), 1);
  EXPECT_EQ(so_barras.filter().conditions(0).field_name(), "codigoBarra");

  // The search box: every word of the wildcard form in some main field.
  ::produto::ListProdutoRequest busca;
  busca.mutable_filter()->set_main("CERVEJA*350ML*");
  busca.set_include_variation_children(true);
  ASSERT_TRUE(FiltroDaLista(busca).ok());
  // The search text is cleared once it has been turned into conditions, so it is not left to be
  // applied a second time.
  EXPECT_EQ(busca.filter().main(), "");
  const auto& ou = busca.filter().or_conditions();
  // Two words over seven fields make 14 conditions: 0 to 6 look for CERVEJA and 7 to 13 for 350ML.
  // The trailing * adds no empty word.
  ASSERT_EQ(ou.size(), 14);
  EXPECT_EQ(ou[0].field_name(), "codigoProduto");
  EXPECT_EQ(ou[0].operator_(), ::CONTAINS);
  EXPECT_EQ(ou[0].value(), "CERVEJA");
  EXPECT_EQ(ou[7].value(), "350ML");
  // The first condition of the second word carries the mark that joins the two groups with AND, so
  // a product must match both words, each in some field.
  EXPECT_EQ(ou[7].filter_operator(), "AND_GROUP");

  ::produto::ListProdutoRequest nada;
  // With no criteria and variations asked for, the filter gains no condition at all.
  nada.set_include_variation_children(true);
  ASSERT_TRUE(FiltroDaLista(nada).ok());
  EXPECT_EQ(nada.filter().conditions_size(), 0);
  EXPECT_EQ(nada.filter().or_conditions_size(), 0);
}

TEST(CustoPorProduto, TheCostEachBringsIntoSheets) {
  // A fixed composite brings the cost of its sheet, 7, and not its cost price, 9.
  Produto ficha;
  ficha.set_id("f");
  ficha.set_composto(true);
  ficha.set_composicaofixa(true);
  ficha.set_precocomposicao(7);
  ficha.set_precocusto(9);
  // A plain product brings its average cost, 3, ahead of its cost price, 4. The result is keyed by
  // product id.
  Produto comum;
  comum.set_id("c");
  comum.set_customedio(3);
  comum.set_precocusto(4);
  const auto mapa = CustoPorProduto({ficha, comum});
  EXPECT_EQ(mapa.at("f"), 7);
  EXPECT_EQ(mapa.at("c"), 3);
}

}  // namespace
}  // namespace dv::produto
