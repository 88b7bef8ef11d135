// The AI reading of a customer's order over a scripted AI and in-memory
// registries: the input refusals before any call, the message sent, and the
// read document with its warnings.
#include "apps/vendas/pedido/importacao/nuvem/leitura_ia.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"

namespace dv::pedido {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Passes the check-digit test; kCpfErrado keeps its first ten digits and changes the last, so it
// has the right length but fails only on the check digit.
constexpr char kCpfValido[] = "52998224725";
constexpr char kCpfErrado[] = "52998224726";

// Compares whole strings exactly, so a value that reaches a fake in another case, with an accent
// or with punctuation finds nothing there.
bool Contem(const auto& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// Turns a quoted list such as 'INS','LIMPEZA' into INS and LIMPEZA, taking at most one quote off
// each end. It splits on every comma, quoted or not, so the catalogue names used in these tests
// must not contain one.
std::vector<std::string> ValoresDaLista(const std::string& lista) {
  std::vector<std::string> out;
  for (auto v : absl::StrSplit(lista, ','))
    out.emplace_back(absl::StripSuffix(absl::StripPrefix(v, "'"), "'"));
  return out;
}

// Person registry in memory. A person comes back when either the document or the name is in the
// request's lists, each compared exactly, so "Maria" alone does not find MARIA SOUZA but her 11
// digits do. Two people with one name both come back.
struct PessoasDaLeitura final : PersonClient {
  std::vector<::person::Person> cadastro;
  absl::Status falha;
  std::vector<::person::ListRequest> vistos;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& r) override {
    // Recorded before the failure is returned, so a refused request can still be seen in the list.
    vistos.push_back(r);
    if (!falha.ok()) return falha;
    ::person::ListResponse out;
    for (const auto& p : cadastro) {
      if (Contem(r.cpf_cnpjs(), p.cpf_cnpj()) || Contem(r.names(), p.name())) {
        *out.add_person_list() = p;
      }
    }
    return out;
  }
  // List is the only lookup with data behind it; code that turned to Get would receive an error
  // instead of a person.
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::UnimplementedError("");
  }
};

// Product registry with two ways of searching: exact lists of barcodes, codes and names, or a
// filter whose conditions must all be contained in the name.
struct ProdutosDaLeitura final : ProductClient {
  std::vector<::produto::Produto> cadastro;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    ::produto::ListProdutoResponse out;
    for (const auto& p : cadastro) {
      bool ok = Contem(r.codigobarra(), p.codigobarra()) ||
                Contem(r.codigoproduto(), p.codigoproduto()) || Contem(r.names(), p.nome());
      // A filter with conditions replaces the result of the exact lists: the match starts again as
      // true and each condition can only narrow it. For CANECA TERMICA AZUL, the values CANECA and
      // AZUL match, while CANECA and VERDE do not.
      if (r.filter().conditions_size() > 0) {
        ok = true;
        for (const auto& c : r.filter().conditions())
          ok = ok && p.nome().find(c.value()) != std::string::npos;
      }
      if (ok) *out.add_produtolist() = p;
    }
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return absl::UnimplementedError("");
  }
};

// Service catalogue that answers two kinds of request: the exact one, by code or name in
// or_conditions, and the similar-name search, by words in conditions. Each kind has its own
// failure status, so a test can let the first call succeed and break the second.
struct ServicosDaLeitura final : ServicoClient {
  std::vector<::servico::Servico> cadastro;
  absl::Status falhaDaLista, falhaDaBusca;
  std::vector<::servico::ListServicoRequest> vistos;
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest& r) override {
    vistos.push_back(r);
    // The presence of AND conditions is what tells the search from the exact list, both for the
    // failure to return and for the starting value of the match.
    const bool busca = r.filter().conditions_size() > 0;
    if (busca && !falhaDaBusca.ok()) return falhaDaBusca;
    if (!busca && !falhaDaLista.ok()) return falhaDaLista;
    ::servico::ListServicoResponse out;
    for (const auto& s : cadastro) {
      // A search starts as true and is narrowed by each condition; an exact request starts as
      // false and is widened by each or_condition. A request with neither therefore returns
      // nothing.
      bool ok = busca;
      for (const auto& c : r.filter().conditions())
        ok = ok && s.nome().find(c.value()) != std::string::npos;
      for (const auto& c : r.filter().or_conditions()) {
        // A field name other than "codigo" is compared with the service's name.
        const std::string& campo = c.field_name() == "codigo" ? s.codigo() : s.nome();
        ok = ok || Contem(ValoresDaLista(c.value()), campo);
      }
      // The limit is honoured as sent, so a request that leaves it at 0 gets an empty list even
      // when services match.
      if (ok && out.servico_list_size() < r.filter().limit()) *out.add_servico_list() = s;
    }
    return out;
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(const Context&,
                                                    const ::servico::GetServicoRequest&) override {
    return absl::UnimplementedError("");
  }
};

::person::Person PessoaLida(std::string id, std::string nome, std::string doc = "") {
  ::person::Person p;
  p.set_id(std::move(id));
  p.set_name(std::move(nome));
  p.set_cpf_cnpj(std::move(doc));
  return p;
}

::servico::Servico ServicoDoCatalogo(std::string id, std::string nome, std::string codigo,
                                     double preco) {
  ::servico::Servico s;
  s.set_id(std::move(id));
  s.set_nome(std::move(nome));
  s.set_codigo(std::move(codigo));
  s.set_valor_unitario(preco);
  return s;
}

// Joins the fakes, the scripted AI and the service. A test changes the registries if it needs to,
// calls Le with the JSON the AI should give, and checks the returned document, its warnings and
// the questions kept in perguntas_. A new fixture is built for each test, so changes to the
// registries do not leak into the next one.
class LeituraIa : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two people called JOSE LIMA have no document and differ only by id, which gives the name
    // search its ambiguous answer.
    pessoas_->cadastro = {PessoaLida("p1", "MARIA SOUZA", kCpfValido),
                          PessoaLida("p2", "JOSE LIMA"), PessoaLida("p3", "JOSE LIMA")};
    ::produto::Produto caneca;
    caneca.set_id("pr1");
    caneca.set_nome("CANECA TERMICA AZUL");
    caneca.set_codigoproduto("C10");
    caneca.set_codigobarra("7891000100103");
    caneca.set_un("PC");
    produtos_->cadastro = {caneca};
    // LIMPEZA DE FILTRO has an empty code, so only its name can link an item to it.
    servicos_->cadastro = {ServicoDoCatalogo("s1", "INSTALACAO", "INS", 80),
                           ServicoDoCatalogo("s2", "LIMPEZA DE FILTRO", "", 30)};
  }

  // Builds a service around the fixture's own clients. They are shared pointers, so a failure set
  // on pessoas_ or servicos_ is seen by services created before or after. The configuration read
  // succeeds with an empty Config.
  std::shared_ptr<Service> NovoServico(int tipo = kTipoPedido) {
    Dependencias d;
    d.Type = tipo;
    d.personClient = pessoas_;
    d.productClient = produtos_;
    d.servicoClient = servicos_;
    d.configuracao = [](const Context&) -> absl::StatusOr<::config::Config> {
      return ::config::Config();
    };
    return std::make_shared<Service>(std::move(d));
  }

  // The AI of the test: answers `resposta_` as the AI road does, the JSON
  // object cut out of the text before it is decoded.
  produto::JsonDaIa Ia() {
    return [this](const Context&, const produto::PedidoAIa& p,
                  const std::function<absl::Status(const std::string&)>& decodifica) {
      // Kept before decoding, so the question is there to check even when the answer turns out to
      // be unreadable.
      perguntas_.push_back(p);
      return decodifica(llm::ExtractJSON(resposta_));
    };
  }

  // Reads a scripted answer end to end. The JSON is wrapped in a sentence and a fenced block, so
  // each test that uses this also goes through the extraction of the object. The request is the
  // fixed text "pedido do cliente"; only the answer and the document type vary.
  absl::StatusOr<::pedido::LeDocumentoIaResponse> Le(const json& lido, int tipo = kTipoPedido) {
    resposta_ = "Segue o documento lido:\n```json\n" + lido.dump() + "\n```\nConfira.";
    ::pedido::LeDocumentoIaRequest r;
    r.set_texto("pedido do cliente");
    return LeDocumentoIa(*NovoServico(tipo), Ia(), testing::Ctx(), r);
  }

  std::shared_ptr<PessoasDaLeitura> pessoas_ = std::make_shared<PessoasDaLeitura>();
  std::shared_ptr<ProdutosDaLeitura> produtos_ = std::make_shared<ProdutosDaLeitura>();
  std::shared_ptr<ServicosDaLeitura> servicos_ = std::make_shared<ServicosDaLeitura>();
  std::string resposta_;
  std::vector<produto::PedidoAIa> perguntas_;
};

// Quantity and value are json rather than double, so a test can send a number, a text such as
// "2,5" or a value that makes no sense.
json ItemLidoJson(std::string descricao, json quantidade = 1, json valor = 0,
                  std::string tipo = "produto") {
  return {{"tipo", tipo},
          {"descricao", descricao},
          {"quantidade", quantidade},
          {"valor_unitario", valor}};
}

// Pairs each bad input with a working AI and with an empty function. Getting the same
// InvalidArgument from both shows that the input is judged before the AI's presence is, and the
// empty perguntas_ shows that nothing was asked.
TEST_F(LeituraIa, InputRefusedBeforeAnyCall) {
  struct Caso {
    std::string imagem, mime, texto, planilha, mensagem;
  };
  // The first image has 5242881 bytes, which is 5 x 1024 x 1024 plus 1, the smallest size over 5
  // MB. The PDF case also carries a usable text and is still refused: a file sent in the image
  // field is judged first.
  const Caso casos[] = {
      {std::string(5242881, 'x'), "image/jpeg", "", "",
       "A imagem passa de 5 MB. Envie uma foto menor."},
      {"%PDF-1.4", "application/pdf", "texto", "", "Envie uma imagem (JPEG, PNG ou WebP)."},
      {"", "", "  \n ", "", "Envie a imagem, o texto ou a planilha do documento."},
      // A sheet without rows leaves no text, even with one typed.
      {"", "", "texto digitado", "\n\n", "Envie a imagem, o texto ou a planilha do documento."},
  };
  for (const Caso& c : casos) {
    ::pedido::LeDocumentoIaRequest r;
    r.set_imagem(c.imagem);
    r.set_mime_type(c.mime);
    r.set_texto(c.texto);
    r.set_planilha(c.planilha);
    for (const produto::JsonDaIa& ia : {Ia(), produto::JsonDaIa()}) {
      auto lido = LeDocumentoIa(*NovoServico(), ia, testing::Ctx(), r);
      EXPECT_EQ(lido.status().code(), absl::StatusCode::kInvalidArgument) << c.mensagem;
      EXPECT_EQ(lido.status().message(), c.mensagem);
    }
  }
  // The working AI of the fixture is part of every case above, so a call made too early would have
  // left a question here.
  EXPECT_TRUE(perguntas_.empty());

  // Good input and no AI: the system's AI is not configured.
  ::pedido::LeDocumentoIaRequest r;
  r.set_texto("2 caixas");
  auto sem = LeDocumentoIa(*NovoServico(), nullptr, testing::Ctx(), r);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sem.status().message(), kIaNaoConfigurada);
}

// Uses one request and takes its sources away one at a time, to fix the precedence: image, then
// sheet, then text.
TEST_F(LeituraIa, MessageOfImageSheetOrText) {
  ::pedido::LeDocumentoIaRequest r;
  r.set_imagem("\x89PNG");
  r.set_mime_type("image/png");
  r.set_texto("ignorado");
  r.set_planilha("item;qtd\ncaneca;2\n");
  r.set_nome_arquivo("pedido.csv");
  auto m = MensagemDocumentoIa(r);
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(m->mensagem, "Leia o documento da imagem.");
  EXPECT_EQ(m->anexo, "\x89PNG");
  EXPECT_EQ(m->anexoTipo, "image/png");

  // Without the image the sheet's rows replace the text.
  r.clear_imagem();
  m = MensagemDocumentoIa(r);
  ASSERT_TRUE(m.ok()) << m.status();
  // The rows go in whole, with the last line break, and neither the typed text nor the file name
  // appears in the message.
  EXPECT_EQ(m->mensagem, "Conteúdo do documento:\nitem;qtd\ncaneca;2\n");
  EXPECT_TRUE(m->anexo.empty());

  // A pasted text alone, trimmed and cut to 30000 characters.
  r.clear_planilha();
  // There are 30005 letters between the spaces and 30000 are expected, so the trim has to come
  // before the cut. Cutting first would spend two of the 30000 characters on the leading spaces
  // and leave 29998 letters.
  r.set_texto("  " + std::string(30005, 'a') + "  ");
  m = MensagemDocumentoIa(r);
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(m->mensagem, "Conteúdo do documento:\n" + std::string(30000, 'a'));
}

// Checks the person and the full list of warnings for each kind of customer reading. A link puts
// the registry's id, name and document in the order; without one the read data stays, trimmed,
// with the phone reduced to digits and no id.
TEST_F(LeituraIa, CustomerLinkedOnlyOnOneMatch) {
  struct Caso {
    json cliente;
    json pessoa;  // the read document's
    std::vector<std::string> avisos;
  };
  const Caso casos[] = {
      {{{"nome", "Maria"}, {"cpf_cnpj", "529.982.247-25"}},
       {{"id", "p1"}, {"nome", "MARIA SOUZA"}, {"cpfCnpj", kCpfValido}},
       {}},
      // A wrong check digit: warned, dropped, searched by name.
      {{{"nome", "MARIA SOUZA"}, {"cpf_cnpj", kCpfErrado}},
       {{"id", "p1"}, {"nome", "MARIA SOUZA"}, {"cpfCnpj", kCpfValido}},
       {"O CPF/CNPJ do cliente lido (52998224726) não confere e ficou de fora."}},
      // Two people with the name: the read data stays.
      {{{"nome", " JOSE LIMA "}, {"telefone", "(11) 98888-7777"}, {"email", " j@x.com "}},
       {{"nome", "JOSE LIMA"}, {"telefone", "11988887777"}, {"email", "j@x.com"}},
       {"Cliente JOSE LIMA não está cadastrado: o documento fica com o nome lido. Escolha o "
        "cliente se ele tiver cadastro."}},
      {{{"nome", "Loja Nova"}, {"cpf_cnpj", "11222333000181"}},
       {{"nome", "Loja Nova"}, {"cpfCnpj", "11222333000181"}},
       {"Cliente Loja Nova não está cadastrado: o documento fica com o nome lido. Escolha o "
        "cliente se ele tiver cadastro. (11.222.333/0001-81)"}},
      {{{"nome", ""}}, nullptr, {"O cliente não foi lido. Escolha o cliente antes de importar."}},
  };
  for (const Caso& c : casos) {
    // The item is a product of the registry under its exact name, so it adds no warning of its own
    // and the list holds only what the customer caused.
    auto lido = Le({{"cliente", c.cliente}, {"itens", {ItemLidoJson("CANECA TERMICA AZUL")}}});
    ASSERT_TRUE(lido.ok()) << lido.status();
    const json pedido = json::parse(testing::Json(lido->pedido()));
    // Compares the whole object, so an id in an unlinked customer fails the test as a wrong name
    // would. When the order has no person the lookup gives a null json, which equals the nullptr
    // of the last case.
    EXPECT_EQ(pedido.value("pessoa", json()), c.pessoa) << c.cliente;
    EXPECT_THAT(lido->avisos(), ElementsAreArray(c.avisos)) << c.cliente;
  }
  // Set after the table because the failure stays on the shared client for the rest of the test.
  // The Unavailable status must come out as Internal, with the registry's text at the end of the
  // message.
  pessoas_->falha = absl::UnavailableError("fora do ar");
  auto falha = Le({{"cliente", {{"nome", "Maria"}}}, {"itens", {ItemLidoJson("X")}}});
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao buscar o cliente do documento: fora do ar");
}

// One document mixes a good item, an empty one, an item known only by its barcode and one with no
// product, so that the numbering, the defaults and the sum are checked together.
TEST_F(LeituraIa, ItemsQuantitiesAndTotal) {
  const json cliente = {{"nome", "MARIA SOUZA"}};
  auto lido = Le({{"cliente", cliente},
                  {"observacoes", "  entrega em 5 dias  "},
                  {"total", 90},
                  {"itens",
                   {ItemLidoJson("caneca térmica azul", "2,5", "20.004", "serviço"),
                    {{"descricao", " "}, {"codigo", ""}, {"gtin", ""}},
                    {{"gtin", "7891000100103"}, {"quantidade", "abc"}, {"valor_unitario", 50}},
                    ItemLidoJson("Prato Fundo", -1, 0)}}});
  ASSERT_TRUE(lido.ok()) << lido.status();
  const auto& p = lido->pedido();
  EXPECT_EQ(p.tipo(), "ped");
  EXPECT_EQ(p.obs(), "entrega em 5 dias");
  EXPECT_TRUE(p.id().empty());
  // Four items are read and three remain: the second has blank description, code and barcode. The
  // warnings still say items 3 and 4, because they count positions in the AI's list and not in the
  // order.
  ASSERT_EQ(p.produtos_size(), 3);
  EXPECT_EQ(p.servicos_size(), 0);  // "serviço" with a cedilla is a product
  EXPECT_EQ(p.produtos(0).produtoid(), "pr1");
  EXPECT_EQ(p.produtos(0).un(), "PC");
  EXPECT_EQ(p.produtos(0).quantidade(), 2.5);
  // The unit price keeps its third decimal, unlike the line discount in the last test, which is
  // rounded to cents.
  EXPECT_EQ(p.produtos(0).valorunitario(), 20.004);
  EXPECT_EQ(p.produtos(1).produtoid(), "pr1");  // the barcode alone
  EXPECT_EQ(p.produtos(1).quantidade(), 1);
  EXPECT_EQ(p.produtos(2).nome(), "PRATO FUNDO");
  EXPECT_EQ(p.produtos(2).un(), "UN");
  // The sum is 2.5 x 20.004 = 50.01 for the first item, 50 for the second with its quantity set to
  // 1, and 0 for the third: 100.01 against the 90 of the document. ElementsAre also fixes the
  // order: quantities, missing products, then the total.
  EXPECT_THAT(lido->avisos(),
              ElementsAre("A quantidade do item 3 () não foi lida e ficou 1.",
                          "A quantidade do item 4 (Prato Fundo) não foi lida e ficou 1.",
                          "1 itens sem produto no cadastro (PRATO FUNDO). Escolha o produto de "
                          "cada um antes de importar.",
                          "A soma dos itens lidos (R$ 100,01) não bate com o total do documento "
                          "(R$ 90,00). Confira as quantidades e os preços."));

  // The sum is checked to 5 cents.
  struct Caso {
    double valor;
    bool avisa;
  };
  // Against a total of 100, differences of 0.04 either way are accepted and 0.06 is not.
  for (const Caso& c : {Caso{100.04, false}, Caso{99.96, false}, Caso{100.06, true}}) {
    auto t =
        Le({{"cliente", cliente}, {"total", 100}, {"itens", {ItemLidoJson("CANECA", 1, c.valor)}}});
    ASSERT_TRUE(t.ok()) << t.status();
    // The sum warning comes last, so only that position is looked at and other warnings may
    // precede it. The size is tested first because an empty list has no last element.
    EXPECT_EQ(t->avisos_size() > 0 &&
                  t->avisos(t->avisos_size() - 1).starts_with("A soma dos itens lidos"),
              c.avisa)
        << c.valor;
  }

  // Nothing kept: the reading fails.
  auto vazio = Le({{"cliente", cliente}, {"itens", {{{"descricao", "  "}}}}});
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(vazio.status().message(),
            "Os itens do documento não foram lidos. Envie uma foto ou um arquivo com a lista de "
            "itens legível.");
}

// The three items go through the three outcomes in turn: linked by code or name, linked by a
// similar name with a warning to confirm, and kept as a loose service without an id. Spaces and
// capitals in the kind do not matter.
TEST_F(LeituraIa, ServicesByCodeNameOrSimilarName) {
  auto lido = Le(
      {{"cliente", {{"nome", "MARIA SOUZA"}}},
       {"itens",
        {{{"tipo", " SERVICO "}, {"codigo", "ins"}, {"descricao", "Instalação"}, {"quantidade", 2}},
         ItemLidoJson("limpeza do filtro", 1, 0, "servico"),
         ItemLidoJson("Visita técnica", 1, 0, "Servico")}}});
  ASSERT_TRUE(lido.ok()) << lido.status();
  const auto& p = lido->pedido();
  ASSERT_EQ(p.servicos_size(), 3);
  EXPECT_EQ(p.servicos(0).servicoid(), "s1");
  EXPECT_EQ(p.servicos(0).codigo(), "INS");
  EXPECT_EQ(p.servicos(0).valorunitario(), 80);  // the catalogue's price
  EXPECT_EQ(p.servicos(1).servicoid(), "s2");
  EXPECT_EQ(p.servicos(1).serviconome(), "LIMPEZA DE FILTRO");
  EXPECT_EQ(p.servicos(2).servicoid(), "");
  EXPECT_EQ(p.servicos(2).valorunitario(), 0);
  EXPECT_THAT(lido->avisos(),
              ElementsAre("Itens ligados pelo nome parecido, confira: LIMPEZA DO FILTRO → "
                          "LIMPEZA DE FILTRO.",
                          "1 serviços sem cadastro entram como serviço avulso, com a descrição "
                          "lida (VISITA TECNICA); o que não tem preço lido entra com preço zero."));
  ASSERT_FALSE(servicos_->vistos.empty());
  // Three services were read, so the first request asks for at most 4 x 3 + 10 = 22 rows.
  EXPECT_EQ(servicos_->vistos[0].filter().limit(), 4 * 3 + 10);

  // The first pass breaks the exact lookup; the second lets it succeed and breaks the search by
  // similar name. The item matches nothing in the catalogue, which is what makes the second call
  // happen.
  for (bool naBusca : {false, true}) {
    servicos_->falhaDaLista = naBusca ? absl::OkStatus() : absl::UnavailableError("caiu");
    servicos_->falhaDaBusca = naBusca ? absl::UnavailableError("caiu") : absl::OkStatus();
    auto falha = Le({{"cliente", {{"nome", "MARIA SOUZA"}}},
                     {"itens", {ItemLidoJson("Visita técnica", 1, 0, "servico")}}});
    EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(falha.status().message(),
              naBusca ? "falha ao buscar serviço parecido com o item lido: caiu"
                      : "falha ao buscar os serviços do documento: caiu");
  }
}

// Gives the same answer, equipment included, to the three kinds of document. Only the service
// order may ask for the equipment and keep it; in the others the block is ignored although the AI
// sent it.
TEST_F(LeituraIa, KindNamesTheDocumentsAndServiceOrdersReadTheEquipment) {
  const json lido = {{"cliente", {{"nome", "MARIA SOUZA"}}},
                     {"itens", {ItemLidoJson("CANECA")}},
                     {"equipamento",
                      {{"tipo", " Notebook "},
                       {"marca", "Marca X"},
                       {"modelo", "M1"},
                       {"numero_serie", "SN9"},
                       {"defeito", "não liga"},
                       {"acessorios", "carregador"}}}};
  struct Caso {
    int tipo;
    std::string codigo, nome;
    bool equipamento;
  };
  const Caso casos[] = {
      {kTipoPedido, "ped", "pedidos de venda", false},
      {kTipoOrcamento, "orc", "orçamentos (propostas de venda)", false},
      {kTipoOs, "os", "ordens de serviço", true},
  };
  for (const Caso& c : casos) {
    ASSERT_EQ(CodigoDoTipo(c.tipo), c.codigo);
    // The questions pile up over the loop, so they are cleared for the count of exactly one call
    // per reading to hold.
    perguntas_.clear();
    auto r = Le(lido, c.tipo);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->pedido().tipo(), c.codigo);
    ASSERT_EQ(perguntas_.size(), 1u);
    EXPECT_EQ(perguntas_[0].funcao, "ai.document.read");
    EXPECT_EQ(perguntas_[0].mensagem, "Conteúdo do documento:\npedido do cliente");
    EXPECT_THAT(perguntas_[0].sistema, HasSubstr("Você lê " + c.nome + " de uma empresa"));
    // The key's name in the system prompt shows whether the AI was asked for the equipment at all.
    EXPECT_EQ(perguntas_[0].sistema.find("\"equipamento\"") != std::string::npos, c.equipamento);
    EXPECT_EQ(r->pedido().has_os(), c.equipamento);
    if (c.equipamento) {
      EXPECT_EQ(r->pedido().os().tipoobjetonome(), "Notebook");
      EXPECT_EQ(r->pedido().os().defeitoreclamado(), "não liga");
      EXPECT_EQ(r->pedido().os().acessorios(), "carregador");
    }
  }
}

// Covers prose without JSON, an object cut short and an array. Only the failure itself is checked,
// not its code or text.
TEST_F(LeituraIa, AnswerOutOfShapeIsTheAiRoadsError) {
  // The decoder refuses what is not one object; the AI road gives its text.
  for (const std::string resposta : {"não consegui ler", "{\"itens\": [", "[1, 2]"}) {
    // Set directly rather than through Le, which could only script a well-formed object.
    resposta_ = resposta;
    ::pedido::LeDocumentoIaRequest r;
    r.set_texto("x");
    auto lido = LeDocumentoIa(*NovoServico(), Ia(), testing::Ctx(), r);
    EXPECT_FALSE(lido.ok()) << resposta;
  }
  // Numbers as texts with a comma, wrong kinds read as empty.
  auto lido =
      Le({{"cliente", {{"nome", 12}}},
          {"observacoes", json::array()},
          {"itens", {{{"descricao", "CANECA"}, {"quantidade", "3"}, {"desconto", "1,239"}}}}});
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(lido->pedido().produtos(0).quantidade(), 3);
  // The text "1,239" is read with the comma as decimal mark, 1.239, and rounded to cents: 1.24.
  EXPECT_EQ(lido->pedido().produtos(0).descontovalor(), 1.24);
  EXPECT_EQ(lido->pedido().obs(), "");
}

}  // namespace
}  // namespace dv::pedido
