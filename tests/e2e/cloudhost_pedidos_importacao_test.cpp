// The import of sales documents on the cloud test host with --postgres: a
// CSV whose rows bring, lack or repeat numbers, its statuses read, the same
// file again skipped row by row (also with the customer's name in another
// case), replaced in place when asked, matched by origin id, the file
// refusals, and two imports of one company at once never sharing a number;
// closed sales posted (stock, cash, settled receivables) once, however often
// they come again, and a sale dated tomorrow reported as not posted;
// the AI reading of a customer's order over the AI stand-in.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "file/zip.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/vendedor_ia.h"

namespace dv::testing::pedidos_importacao {
namespace {

using json = nlohmann::json;
using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using pdv::testing::Reply;

// Drives the sales import route and the AI document reading route of a test host, then compares
// each reply with the documents the host lists afterwards. Most tests post through Importa, parse
// the reply with Corpo, pick report entries with Categoria or EntradasDe, and read the stored
// documents back with PorCliente. Each test starts its host into host_ before the first request.
// Within a test the requests build on one another: what one import stores decides what the next
// one skips, updates or numbers, so their order matters.
constexpr char kVendasCsv[] =
    "numero;situacao;cliente_nome;produto_nome;produto_quantidade;produto_valor_unitario\n"
    "10;F;Davur Silva;Camisa;3;50\n"
    "0;p;Maria Souza;Calca;1;120\n"
    "5;c;Joana Lima;Meia;2;10\n";

// Posts one file as orgA and returns the raw reply without checking its status, so the refusal
// tests can use it too. Keys in mais are merged last and win over the defaults: {"importPedido",
// false} replaces the true set here.
Reply Importa(const Host& h, const std::string& arquivo, const std::string& nome = "vendas.csv",
              json mais = json::object()) {
  // A JSON string must be valid UTF-8, so the file travels in Base64; the ZIP cases could not be
  // sent as they are.
  json corpo = {{"data", absl::Base64Escape(arquivo)}, {"fileName", nome}, {"importPedido", true}};
  corpo.update(mais);
  return h.Como("orgA", "POST", "/api/pedidos/importa", corpo);
}

// The organisation's documents by customer name.
std::map<std::string, json> PorCliente(const Host& h) {
  Reply r = h.Como("orgA", "POST", "/api/pedidos/list", json{{"filter", {{"limit", 1000}}}});
  EXPECT_EQ(r.status, 200) << r.body;
  std::map<std::string, json> out;
  // The parsed body needs a name of its own: before C++23, a range-for over Corpo(r)["pedidoList"]
  // would walk a reference into a temporary that is already gone.
  const json corpo = Corpo(r);
  // The customer name is the key, so two documents of one customer would collapse into the later
  // one. Files whose result is read through here must give each row its own customer.
  for (const auto& p : corpo["pedidoList"]) out[p["pessoa"].value("nome", "")] = p;
  return out;
}

// For reports known to hold the category: relatorio is const, and operator[] on a const json
// requires the key to exist. Where the category may be missing, use EntradasDe.
json Categoria(const json& relatorio, const std::string& nome) {
  return relatorio["errosByCategory"][nome]["errors"];
}

// A category's entries; none when the report has no such category.
json EntradasDe(const json& relatorio, const std::string& nome) {
  const json grupos = relatorio.value("errosByCategory", json::object());
  // The contains() check comes first because grupos is const and may not be indexed by a missing
  // key. An empty array lets callers ask for size() or empty() without a special case.
  return grupos.contains(nome) ? grupos[nome].value("errors", json::array()) : json::array();
}

TEST_F(CloudhostNuvemTest, ImportacaoDeVendasDeUmCsvSobreOPostgres) {
  host_ = Inicia("pedidos-importacao.log");
  Host& h = *host_;

  Reply r = Importa(h, kVendasCsv);
  ASSERT_EQ(r.status, 200) << r.body;
  json rel = Corpo(r)["report"];
  EXPECT_EQ(rel["reportTitle"], "Relatório de Importação de Pedidos");
  // The report's counters are strings, hence "3" and not 3.
  EXPECT_EQ(rel["success"], "3") << rel.dump();
  // The default accepts a report that leaves a zero counter out.
  EXPECT_EQ(rel.value("failed", "0"), "0");
  EXPECT_EQ(rel["total"], "3");
  EXPECT_TRUE(absl::StrContains(rel.value("htmlReport", ""), "Relatório de Importação de Pedidos"));
  auto docs = PorCliente(h);
  ASSERT_EQ(docs.size(), 3u) << r.body;
  struct Esperado {
    std::string cliente;
    int numero;
    std::string situacao;
  };
  // The row numbered 0 asks for a number and gets 11, one above the 10 of the row before it; 10
  // and 5 stay as the file gives them. The status letters are read in either case (F, p, c), and
  // customer names come back in upper case.
  for (const Esperado& e :
       {Esperado{"DAVUR SILVA", 10, "FECHADO"}, Esperado{"MARIA SOUZA", 11, "PENDENTE"},
        Esperado{"JOANA LIMA", 5, "CANCELADO"}}) {
    // Must stop the test here: indexing the map with a missing name would insert a null json, and
    // value() throws on null.
    ASSERT_TRUE(docs.contains(e.cliente)) << e.cliente;
    EXPECT_EQ(docs[e.cliente].value("numero", 0), e.numero) << e.cliente;
    EXPECT_EQ(docs[e.cliente].value("situacao", ""), e.situacao) << e.cliente;
    EXPECT_FALSE(docs[e.cliente].value("importadoEm", "").empty()) << e.cliente;
  }

  // The same rows again, one customer written in lower case with blanks:
  // each skipped with the stored document's data.
  std::string outraVez = kVendasCsv;
  // 11 is the length of "Davur Silva". Only the spelling of the name changes, so the row must
  // still match its stored document.
  outraVez.replace(outraVez.find("Davur Silva"), 11, "  davur silva ");
  r = Importa(h, outraVez);
  ASSERT_EQ(r.status, 200) << r.body;
  rel = Corpo(r)["report"];
  EXPECT_EQ(rel.value("success", "0"), "0");
  EXPECT_EQ(rel["failed"], "3");
  const json ignorados = Categoria(rel, "Ignorado");
  ASSERT_EQ(ignorados.size(), 3u) << rel.dump();
  // Lines are counted from the first data row, without the header. The name shown is the stored
  // one, not the lower-case spelling just sent.
  EXPECT_EQ(ignorados[0]["account"], "Linha 1, Pedido Nº 10 - DAVUR SILVA");
  EXPECT_EQ(ignorados[0]["reason"],
            "Pedido já existente (Combinação de PessoNome, total, produtos e servicos iguais), "
            "abaixo está os dados do pedido já cadastrado no sistema");
  EXPECT_EQ(ignorados[0]["details"][0], "Número: 10");
  EXPECT_EQ(ignorados[0]["details"][2], "Situação: FECHADO");
  // This row has number 0 in the file, so the 11 can only come from the document already stored.
  EXPECT_EQ(ignorados[1]["account"], "Linha 2, Pedido Nº 11 - MARIA SOUZA");
  EXPECT_TRUE(absl::StrContains(rel.value("htmlReport", ""), "Detalhamento das Falhas"));
  EXPECT_EQ(PorCliente(h).size(), 3u);

  // Asked to update: the same ids and numbers, reported as updated.
  r = Importa(h, kVendasCsv, "vendas.csv", {{"updateIfExists", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  rel = Corpo(r)["report"];
  EXPECT_EQ(rel["success"], "3");
  // An updated row counts as a success and still has an entry here, so the categories under
  // errosByCategory do not hold failures alone.
  const json atualizados = Categoria(rel, "Atualizado");
  ASSERT_EQ(atualizados.size(), 3u) << rel.dump();
  EXPECT_EQ(atualizados[1]["reason"], "Pedido já existente, será atualizado");
  auto depois = PorCliente(h);
  ASSERT_EQ(depois.size(), 3u);
  // Compared with the first import's documents: the row numbered 0 has to keep its 11 and not draw
  // a new number while being replaced.
  for (const auto& [cliente, doc] : docs) {
    EXPECT_EQ(depois[cliente]["id"], doc["id"]) << cliente;
    EXPECT_EQ(depois[cliente]["numero"], doc["numero"]) << cliente;
  }

  // By origin id: the first file stores it, the second is skipped by it.
  const std::string comOrigem =
      "numero;origem_id;cliente_nome;produto_nome;produto_quantidade;produto_valor_unitario\n"
      "0;X-77;Rui Alves;Boné;1;30\n";
  ASSERT_EQ(Importa(h, comOrigem).status, 200);
  r = Importa(h, comOrigem);
  ASSERT_EQ(r.status, 200) << r.body;
  const json porOrigem = Categoria(Corpo(r)["report"], "Ignorado");
  ASSERT_EQ(porOrigem.size(), 1u) << r.body;
  // The repeated row also has the same customer, products and total as the stored one, so it is
  // the reason text that shows the origin id made the match.
  EXPECT_TRUE(absl::StrContains(porOrigem[0].value("reason", ""), "Pelo número da origem X-77"))
      << porOrigem.dump();
}

// A row the field checks refuse is reported under "Inválido" with its
// first message as the reason and every message as a detail; the file is
// answered, nothing is stored and the host goes on serving.
TEST_F(CloudhostNuvemTest, ImportacaoDeVendasRelataALinhaInvalida) {
  host_ = Inicia("pedidos-importacao-invalida.log");
  Host& h = *host_;
  Reply r = Importa(h, "numero;cliente_nome\n1;x\n");
  // The host's own output is added to the message, so a host that died on the bad row can be told
  // from one that answered with an error.
  ASSERT_EQ(r.status, 200) << r.body << h.processo().Output();
  const json rel = Corpo(r)["report"];
  EXPECT_EQ(rel.value("success", "0"), "0") << rel.dump();
  EXPECT_EQ(rel["failed"], "1") << rel.dump();
  const json invalidos = EntradasDe(rel, "Inválido");
  ASSERT_EQ(invalidos.size(), 1u) << rel.dump();
  EXPECT_EQ(invalidos[0]["account"], "Linha 1, Pedido Nº 1");
  const std::string motivo = invalidos[0].value("reason", "");
  EXPECT_FALSE(motivo.empty()) << rel.dump();
  // Guards the next line, since indexing an empty const array is undefined.
  ASSERT_FALSE(invalidos[0].value("details", json::array()).empty()) << rel.dump();
  EXPECT_EQ(invalidos[0]["details"][0], motivo);
  EXPECT_TRUE(PorCliente(h).empty());
  EXPECT_EQ(Importa(h, kVendasCsv).status, 200) << h.processo().Output();
}

TEST_F(CloudhostNuvemTest, ImportacaoDeVendasRecusaArquivosComMensagem) {
  host_ = Inicia("pedidos-importacao-recusas.log");
  Host& h = *host_;
  file::ZipFile zip;
  // 50 << 20 is 52,428,800 bytes; the extra one puts the entry just past the limit, so a limit
  // that is off by even one byte in the lax direction shows up.
  ASSERT_TRUE(zip.AddFile("grande.csv", std::string((size_t{50} << 20) + 1, ';')).ok());
  auto bomba = zip.Close();
  // The archive is dereferenced while the table below is built, so a failed Close has to end the
  // test before that.
  ASSERT_TRUE(bomba.ok());
  // One refused upload: nome labels the failure output, and mais holds request keys added on top
  // of Importa's defaults.
  struct Caso {
    std::string nome;
    std::string arquivo;
    std::string arquivoNome;
    json mais;
    std::string mensagem;  // the message starts with it
  };
  // Messages ending in a colon are prefixes, as the reader's own detail follows them. The mapping
  // case sends a good file, so only its mappingId can cause the refusal. The 100,000 open brackets
  // must end in an ordinary read error and not exhaust the parser's stack. In the last case the
  // space after \x04 ends the hex escape; a hex digit there would be taken into it.
  const Caso casos[] = {
      {"a row with one field more", "numero;situacao\n1;F;x\n", "vendas.csv", json::object(),
       "Erro ao ler arquivo CSV: "},
      {"a header only", "numero;situacao\n", "vendas.csv", json::object(),
       "Arquivo CSV inválido: deve conter pelo menos um cabeçalho e uma linha de dados"},
      {"a saved mapping",
       kVendasCsv,
       "vendas.csv",
       {{"mappingId", "m1"}},
       "Mapeamento de importação não encontrado"},
      {"no usable number", R"([{"numero":"abc"}])", "vendas.json", json::object(),
       "Nenhum pedido válido encontrado no arquivo JSON"},
      {"bad JSON", R"([{"numero":)", "vendas.json", json::object(), "Erro ao ler arquivo JSON: "},
      {"deep JSON", std::string(100000, '['), "vendas.json", json::object(),
       "Erro ao ler arquivo JSON: "},
      {"an entry inflating past 50 MB", *bomba, "vendas.zip", json::object(),
       "Erro ao extrair o arquivo ZIP: o arquivo grande.csv dentro do ZIP passa de 50 MB "
       "descompactado"},
      {"not a ZIP", "PK\x03\x04 truncado", "vendas.zip", json::object(),
       "Erro ao extrair o arquivo ZIP: "},
  };
  for (const Caso& c : casos) {
    Reply r = Importa(h, c.arquivo, c.arquivoNome, c.mais);
    EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
    const json corpo = Corpo(r);
    EXPECT_EQ(corpo.value("code", 0), 3) << c.nome;
    EXPECT_TRUE(corpo.value("message", "").starts_with(c.mensagem))
        << c.nome << ": " << corpo.value("message", "");
  }
  // Without the import permission.
  Reply semPermissao = h.Como("orgA", "POST", "/api/pedidos/importa",
                              {{"data", kVendasCsv}, {"fileName", "vendas.csv"}}, "none");
  // The CSV goes without Base64 here, unlike in Importa: the answer has to come from the
  // permission check, whatever the data holds.
  EXPECT_EQ(semPermissao.status, 403) << semPermissao.body;
  // Covers every refusal above at once, including the two requests that carried importable rows.
  EXPECT_TRUE(PorCliente(h).empty());
}

// Formats whole seconds, dropping any fraction. The Z in the pattern is literal text and is true
// only because the time is formatted in UTC.
std::string Rfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// The id of a record created through its route ("" with a test failure).
std::string Cria(const Host& h, const std::string& rota, const std::string& campo,
                 const json& registro) {
  // The same campo wraps the record in the request and in the answer, so it must be the name the
  // route uses for both.
  Reply r = h.Como("orgA", "POST", rota, json{{campo, registro}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  // On an error the body has no record to read, so the empty id is returned and callers assert on
  // it before going on.
  return r.status == 200 ? Corpo(r)[campo].value("id", "") : "";
}

// A list route's records.
json Lista(const Host& h, const std::string& rota, const std::string& campo) {
  Reply r = h.Como("orgA", "POST", rota, json{{"filter", {{"limit", 100}}}});
  EXPECT_EQ(r.status, 200) << rota << ": " << r.body;
  // A failed call or an answer without the field gives an empty array, so callers can loop over
  // the result directly.
  return r.status == 200 ? Corpo(r).value(campo, json::array()) : json::array();
}

// Reads the product's quantity under PADRAO, taking 0 when the entry has no quantidade. The entry
// itself must exist, because value() throws on null; the test therefore brings stock in before the
// first call.
double Estoque(const Host& h, const std::string& produto) {
  Reply r = h.Como("orgA", "GET", "/api/produtos/" + produto);
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["produto"]["estoques"]["PADRAO"].value("quantidade", 0.0);
}

TEST_F(CloudhostNuvemTest, ImportacaoDeVendasFechadasComLancamentos) {
  host_ = Inicia("pedidos-importacao-lancamentos.log");
  Host& h = *host_;
  // The product, payment methods and customer are created first because the sales below refer to
  // them by id.
  const std::string camisa = Cria(h, "/api/produtos", "produto", {{"nome", "Camisa"}});
  ASSERT_FALSE(camisa.empty());
  ASSERT_EQ(
      h.Como("orgA", "POST", "/api/produtos/add-movimento-estoque",
             json{{"inputMovimento",
                   json::array({{{"produtoId", camisa}, {"tipo", "e"}, {"quantidade", 10}}})}})
          .status,
      200);
  ASSERT_EQ(Estoque(h, camisa), 10);
  const std::string dinheiro = Cria(h, "/api/payment-method", "paymentMethod",
                                    {{"nome", "DINHEIRO LOJA"}, {"tipoPagamento", "DINHEIRO"}});
  // Set up as the opposite of cash: it creates receivables, stays out of the cash register and
  // splits into three instalments. A sale paid with it should give three titles and no cash entry.
  const std::string boleto =
      Cria(h, "/api/payment-method", "paymentMethod",
           {{"nome", "BOLETO LOJA"},
            {"tipoPagamento", "BOLETO"},
            {"lancarContasReceber", true},
            {"naoMovimentaCaixa", true},
            {"parcelas", json::array({{{"dias", 30}}, {{"dias", 60}}, {{"dias", 90}}})}});
  const std::string cliente =
      Cria(h, "/api/pessoas", "person", {{"name", "Maria da Silva"}, {"cpfCnpj", "12345678909"}});
  // All three ids are needed; with one empty, a sale would point at no record and the checks on
  // postings would mean little.
  ASSERT_FALSE(dinheiro.empty() || boleto.empty() || cliente.empty());

  // Lies between the creation time used in venda, 48 hours ago, and now, so the sale is closed
  // after it was created and not in the future.
  const std::string ontem = Rfc3339(absl::Now() - absl::Hours(24));
  // Builds a closed sale with one product line and one payment. The unit price is valor /
  // quantidade, so the lines add up to what was paid: 150 over 3 units is 50 each, 80 over 2 is
  // 40. quantidade must not be zero.
  auto venda = [&](int numero, const std::string& fechamento, double quantidade,
                   const std::string& forma, const std::string& nomeDaForma, double valor,
                   int parcelas) {
    return json{{"numero", numero},
                {"situacao", "FECHADO"},
                {"createdAt", Rfc3339(absl::Now() - absl::Hours(48))},
                {"dataHoraFechamento", fechamento},
                {"pessoa", {{"id", cliente}, {"nome", "MARIA DA SILVA"}}},
                {"produtos", json::array({{{"produtoId", camisa},
                                           {"nome", "CAMISA"},
                                           {"quantidade", quantidade},
                                           {"valorUnitario", valor / quantidade}}})},
                {"pagamentos", json::array({{{"formaPagamentoId", forma},
                                             {"formaPagamentoNome", nomeDaForma},
                                             {"valorPago", valor},
                                             {"numeroParcelas", parcelas}}})}};
  };
  // Here the sales come as ready documents in orders instead of an encoded file. Each kind of
  // posting has its own switch beside importPedido: stock, cash and receivables.
  const json pedido = {
      {"importPedido", true},
      {"baixaEstoque", true},
      {"lancaCaixa", true},
      {"importConta", true},
      {"orders", json::array({venda(101, ontem, 3, dinheiro, "DINHEIRO LOJA", 150, 1),
                              venda(102, ontem, 1, boleto, "BOLETO LOJA", 300, 3),
                              venda(103, Rfc3339(absl::Now() + absl::Hours(24)), 2, dinheiro,
                                    "DINHEIRO LOJA", 80, 1)})}};
  Reply r = h.Como("orgA", "POST", "/api/pedidos/importa", pedido);
  ASSERT_EQ(r.status, 200) << r.body;
  json rel = Corpo(r)["report"];
  // Sale 103 counts as a success too: a closing date in the future holds back its postings, not
  // the document.
  EXPECT_EQ(rel["success"], "3");
  const json naoLancados = EntradasDe(rel, "Não lançado");
  ASSERT_EQ(naoLancados.size(), 1u) << rel.dump();
  EXPECT_EQ(naoLancados[0]["account"], "Pedido Nº 103 - MARIA DA SILVA");
  EXPECT_EQ(naoLancados[0]["reason"],
            "Pedido importado, mas os lançamentos não foram concluídos: a data da venda está no "
            "futuro");

  // The stock of the two sales out, one cash entry, the slip's three titles
  // settled (an imported closed sale was paid).
  auto confere = [&](const char* quando) {
    // Names the round in each failure, since the same checks run after both imports. Posting twice
    // would show in all of them: stock 2 instead of 6, "101" listed twice, six titles instead of
    // three.
    SCOPED_TRACE(quando);
    // 10 brought in, less 3 for sale 101 and 1 for sale 102. The 2 units of sale 103 stay in
    // stock.
    EXPECT_EQ(Estoque(h, camisa), 6);
    std::vector<std::string> noCaixa;
    for (const auto& m : Lista(h, "/api/movimento-caixa/list", "movimentoCaixaList")) {
      // Keeps only entries made by a sale's payment, so other movements in the register do not
      // disturb the comparison.
      if (m.value("source", "") == "PAGAMENTO PEDIDO") noCaixa.push_back(m.value("docNumber", ""));
    }
    EXPECT_EQ(noCaixa, std::vector<std::string>{"101"});
    const json titulos = Lista(h, "/api/contas-receber/list", "contasList");
    // Inside a lambda a failed ASSERT leaves only the lambda, which must return void for it to
    // compile; the test body carries on.
    ASSERT_EQ(titulos.size(), 3u) << titulos.dump();
    std::set<std::string> descricoes;
    for (const auto& t : titulos) {
      descricoes.insert(t.value("descricao", ""));
      EXPECT_EQ(t.value("situacao", ""), "QUITADO") << t.dump();
      EXPECT_EQ(t.value("pessoaId", ""), cliente);
    }
    // Three titles with three different descriptions: together with the size check this proves
    // each instalment exists exactly once.
    EXPECT_EQ(descricoes, (std::set<std::string>{"PEDIDO Nº 102 (BOLETO) PARC 1/3",
                                                 "PEDIDO Nº 102 (BOLETO) PARC 2/3",
                                                 "PEDIDO Nº 102 (BOLETO) PARC 3/3"}));
  };
  confere("first import");

  // The same sales again, replacing the stored ones: nothing posted twice.
  json outraVez = pedido;
  outraVez["updateIfExists"] = true;
  r = h.Como("orgA", "POST", "/api/pedidos/importa", outraVez);
  ASSERT_EQ(r.status, 200) << r.body;
  rel = Corpo(r)["report"];
  EXPECT_EQ(EntradasDe(rel, "Atualizado").size(), 3u) << rel.dump();
  // Sale 103 is still dated tomorrow, yet the second import is expected to replace it without
  // reporting it again.
  EXPECT_TRUE(EntradasDe(rel, "Não lançado").empty()) << rel.dump();
  confere("replaced");
}

TEST_F(CloudhostNuvemTest, ImportacoesSimultaneasDaEmpresaNaoRepetemNumero) {
  host_ = Inicia("pedidos-importacao-concorrente.log");
  Host& h = *host_;
  auto arquivo = [](const std::string& prefixo) {
    std::string csv =
        "numero;cliente_nome;produto_nome;produto_quantidade;produto_valor_unitario\n";
    // Every row asks for a number with 0. The name and price change with i, and the prefix differs
    // per file, so no row can be skipped as a duplicate of another.
    for (int i = 0; i < 20; ++i)
      absl::StrAppend(&csv, "0;", prefixo, " ", i, ";Item;1;", i + 1, "\n");
    return csv;
  };
  // Each thread writes only its own reply, and both are joined before either is read, so no lock
  // is needed. The assertions stay on the main thread.
  Reply a, b;
  std::thread t1([&] { a = Importa(h, arquivo("Cliente A")); });
  std::thread t2([&] { b = Importa(h, arquivo("Cliente B")); });
  t1.join();
  t2.join();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  std::set<int> numeros;
  const auto docs = PorCliente(h);
  // Checked before the numbers: 40 customers show that no row was lost, and only then do 40
  // distinct numbers mean that none was shared.
  ASSERT_EQ(docs.size(), 40u);
  for (const auto& [cliente, doc] : docs) numeros.insert(doc.value("numero", 0));
  EXPECT_EQ(numeros.size(), 40u);
}

TEST_F(CloudhostNuvemTest, ImportacaoDeVendasSoValidaOuReconheceAlemDeUmaPagina) {
  host_ = Inicia("pedidos-importacao-paginas.log");
  Host& h = *host_;
  // Checked only, or without writing documents: nothing stored.
  Reply r = Importa(h, kVendasCsv, "vendas.csv", {{"validateOnly", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Importa still sends importPedido as true, so validateOnly has to win over it. The three
  // successes here are rows that passed the checks, not documents stored.
  EXPECT_EQ(Corpo(r)["report"]["success"], "3");
  // Replaces Importa's default. With nothing to write, the rows are reported as failed, while the
  // request itself is still answered with 200.
  r = Importa(h, kVendasCsv, "vendas.csv", {{"importPedido", false}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Corpo(r)["report"].value("success", "0"), "0");
  EXPECT_EQ(Corpo(r)["report"]["failed"], "3");
  EXPECT_TRUE(PorCliente(h).empty());

  // More stored imports than one page of the duplicate check: the same file
  // again is recognised row by row.
  std::string csv = "numero;cliente_nome;produto_nome;produto_quantidade;produto_valor_unitario\n";
  constexpr int kLinhas = 1050;
  // Each row gets its own customer and a price from 1 upwards, so rows match their own stored
  // document on the second run and never one another.
  for (int i = 0; i < kLinhas; ++i) absl::StrAppend(&csv, "0;Cliente ", i, ";Item;1;", i + 1, "\n");
  r = Importa(h, csv);
  // The report can list over a thousand rows, so only the start of the body goes into the failure
  // message.
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 2000);
  EXPECT_EQ(Corpo(r)["report"]["success"], absl::StrCat(kLinhas));
  r = Importa(h, csv);
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 2000);
  const json rel = Corpo(r)["report"];
  EXPECT_EQ(rel.value("success", "0"), "0");
  EXPECT_EQ(Categoria(rel, "Ignorado").size(), static_cast<size_t>(kLinhas));
}

// The registries a file names, fed through the host's own people, product,
// service and payment-method servers, then linked back into the stored
// documents; a line
// without unit takes the registered product's, and a service order's object
// type and brand their registries' ids.
TEST_F(CloudhostNuvemTest, ImportacaoCadastraEVinculaPessoasProdutosEServicos) {
  host_ = Inicia("pedidos-importacao-cadastros.log");
  Host& h = *host_;
  // Registered as "Farinha fina", while the file calls code 77 "Farinha": the link has to be made
  // by the code, not by the name.
  Reply r = h.Como("orgA", "POST", "/api/produtos",
                   json{{"produto",
                         {{"nome", "Farinha fina"},
                          {"codigoProduto", "77"},
                          {"un", "KG"},
                          {"valorUnitario", 8}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string farinha = Corpo(r)["produto"].value("id", "");
  std::map<std::string, std::string> daOs;
  for (const auto& [rota, chave, nome] :
       {std::tuple<std::string, std::string, std::string>{"/api/ordemservicos/marcas", "marca",
                                                          "Dell"},
        {"/api/ordemservicos/tipos-objetos", "tipoObjeto", "Notebook"}}) {
    r = h.Como("orgA", "POST", rota, json{{chave, {{"nome", nome}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Kept under the route's field name, to compare with the ids linked into the service order at
    // the end.
    daOs[chave] = Corpo(r)[chave].value("id", "");
  }

  // The first row fills every column and balances: 2 x 10 of product plus 40 of service is the 60
  // paid. The second leaves the CPF/CNPJ, service and payment blank, and those blanks must not
  // create records of their own.
  constexpr char kCsv[] =
      "numero;cliente_nome;cliente_cpfcnpj;vendedor_nome;produto_codigo;produto_nome;"
      "produto_quantidade;produto_valor_unitario;servico_codigo;servico_nome;servico_valor;"
      "forma_pagamento;total_pago\n"
      "0;Davur Silva;529.982.247-25;Ana Vendas;77;Farinha;2;10;S-9;Montagem de rack;40;Pix;60\n"
      "0;Maria Souza;;Ana Vendas;88;Parafuso sextavado;5;1;;;;;\n";
  r = Importa(h, kCsv, "vendas.csv",
              {{"importCliente", true},
               {"importVendedor", true},
               {"importProduto", true},
               {"importServico", true},
               {"importFormasPagamento", true}});
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(Corpo(r)["report"]["success"], "2") << r.body;

  // Returns a copy of the field. An answer without it gives null, whose size() is 0, so the size
  // assertions below fail cleanly.
  auto lista = [&](const std::string& rota, const json& corpo, const std::string& campo) {
    Reply l = h.Como("orgA", "POST", rota, corpo);
    EXPECT_EQ(l.status, 200) << rota << ": " << l.body;
    return Corpo(l)[campo];
  };
  // Searched by digits alone, though the file writes the CPF with dots and a dash.
  const json davur = lista("/api/pessoas/list", {{"cpfCnpjs", {"52998224725"}}}, "personList");
  ASSERT_EQ(davur.size(), 1u) << davur.dump();
  const json ana = lista("/api/pessoas/list", {{"names", {"ANA VENDAS"}}}, "personList");
  // Both rows name this seller, so one record shows that the second row reused the first one's.
  ASSERT_EQ(ana.size(), 1u) << ana.dump();
  const json parafuso = lista("/api/produtos/list", {{"codigoProduto", {"88"}}}, "produtoList");
  ASSERT_EQ(parafuso.size(), 1u) << parafuso.dump();
  const json montagem = lista(
      "/api/servicos/list",
      {{"filter",
        {{"conditions", {{{"fieldName", "codigo"}, {"operator", "EQUALS"}, {"value", "S-9"}}}}}}},
      "servicoList");
  ASSERT_EQ(montagem.size(), 1u) << montagem.dump();
  const json pix = lista("/api/payment-method/list", json::object(), "paymentMethodList");
  // The list has no filter: the blank payment of the second row must not have added a method
  // beside PIX.
  ASSERT_EQ(pix.size(), 1u) << pix.dump();
  EXPECT_EQ(pix[0].value("nome", ""), "PIX");

  auto docs = PorCliente(h);
  ASSERT_TRUE(docs.contains("DAVUR SILVA") && docs.contains("MARIA SOUZA"));
  const json& d1 = docs["DAVUR SILVA"];
  // The two defaults differ on purpose: if both sides lacked the id, "" against "?" would still
  // fail instead of comparing equal.
  EXPECT_EQ(d1["pessoa"].value("id", ""), davur[0].value("id", "?"));
  EXPECT_EQ(d1["vendedor"].value("id", ""), ana[0].value("id", "?"));
  EXPECT_EQ(d1["produtos"][0].value("produtoId", ""), farinha);
  // No unit in the file: the registered product's.
  EXPECT_EQ(d1["produtos"][0].value("un", ""), "KG");
  EXPECT_EQ(d1["servicos"][0].value("servicoId", ""), montagem[0].value("id", "?"));
  EXPECT_EQ(d1["pagamentos"][0].value("formaPagamentoId", ""), pix[0].value("id", "?"));
  const json& d2 = docs["MARIA SOUZA"];
  EXPECT_EQ(d2["produtos"][0].value("produtoId", ""), parafuso[0].value("id", "?"));
  // Code 88 was not registered before the import and the file gives no unit, so the line ends with
  // UN.
  EXPECT_EQ(d2["produtos"][0].value("un", ""), "UN");
  EXPECT_EQ(d2["vendedor"].value("id", ""), ana[0].value("id", "?"));
  // Without a CPF/CNPJ the customer is registered and linked by name.
  EXPECT_FALSE(d2["pessoa"].value("id", "").empty()) << d2.dump();

  // A service order's object type and brand, by their names in any case.
  r = h.Como("orgA", "POST", "/api/pedidos/importa",
             json{{"importPedido", true},
                  {"orders",
                   {{{"numero", 0},
                     {"pessoa", {{"nome", "Cliente da OS"}}},
                     {"os", {{"tipoObjetoNome", "notebook"}, {"marcaNome", "DELL"}}}},
                    {{"numero", 0},
                     {"pessoa", {{"nome", "Outro da OS"}}},
                     {"os", {{"tipoObjetoNome", "Notebook gamer"}, {"marcaNome", "HP"}}}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // Replaces the whole map, which leaves d1 and d2 referring to destroyed entries; they must not
  // be used from here on.
  docs = PorCliente(h);
  EXPECT_EQ(docs["CLIENTE DA OS"]["os"].value("tipoObjetoId", ""), daOs["tipoObjeto"]);
  EXPECT_EQ(docs["CLIENTE DA OS"]["os"].value("marcaId", ""), daOs["marca"]);
  // "Notebook gamer" only begins with a registered name and HP is not registered at all. Neither
  // is linked, so a name has to match as a whole.
  EXPECT_EQ(docs["OUTRO DA OS"]["os"].value("tipoObjetoId", ""), "");
  EXPECT_EQ(docs["OUTRO DA OS"]["os"].value("marcaId", ""), "");
}

// The streamed chat answer of one text ending for `motivo` ("stop", or
// "length" for an answer cut at the token limit).
RespostaDoVendedor RespostaQueTermina(const std::string& texto, const std::string& motivo) {
  RespostaDoVendedor r;
  // The whole text goes in one event, followed by a usage event without choices and the end mark.
  // Building the first with dump() escapes the quotes and line breaks of texto, which may itself
  // be JSON.
  r.pedacos = {Evento(json{{"choices", json::array({{{"index", 0},
                                                     {"delta", {{"content", texto}}},
                                                     {"finish_reason", motivo}}})}}
                          .dump()),
               Evento(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}})"),
               Evento("[DONE]")};
  return r;
}

TEST_F(CloudhostNuvemTest, LeituraDeDocumentoPelaIaDaEmpresa) {
  // Created before the host starts, because its address goes into the host's settings.
  VendedorIa vendedor;
  host_ = Inicia("pedidos-leitura-ia.log", {},
                 {{"REQUESTS_PERMITE_LOOPBACK", "true"},
                  {"APPS_AI_OPENAI_API_URL", vendedor.Url()},
                  {"APPS_APP_SHARED_TENANT_ID", "plataforma"}});
  Host& h = *host_;
  // The platform registers the gateway for document reading, but its integrationId names no
  // integration created here. This is what makes the system's AI answer as not configured further
  // down.
  Reply g = h.Como("plataforma", "POST", "/api/ai/gateway",
                   json{{"aiGateway",
                         {{"functionId", "ai.document.read"},
                          {"displayName", "Leitura de documentos"},
                          {"primaryModel", "gpt-4.1"},
                          {"functionType", "text"},
                          {"integrationId", "nenhuma"}}}});
  ASSERT_EQ(g.status, 200) << g.body;
  // The company's own connection, with base_url pointing at the local vendedor. A request uses it
  // by sending its id as aiIntegrationId.
  Reply i = h.Como("orgA", "POST", "/api/integrations",
                   json{{"integration",
                         {{"name", "IA da empresa"},
                          {"service", "openai"},
                          {"clientId", "sk-empresa"},
                          {"status", "INTEGRATION_STATUS_CONNECTED"},
                          {"activationStatus", "INTEGRATION_ACTIVATION_STATUS_ACTIVE"},
                          {"connectionFieldValues", {{"base_url", vendedor.Url("/v1")}}}}}});
  ASSERT_EQ(i.status, 200) << i.body;
  const std::string integracao = Corpo(i)["integration"].value("id", "");
  const auto Le = [&h](json corpo) {
    return h.Como("orgA", "POST", "/api/pedidos/ai/le-documento", std::move(corpo));
  };

  // Input refused before any call.
  struct Recusa {
    json corpo;
    std::string mensagem;
  };
  // 5,242,881 bytes is 5 x 1024 x 1024 plus one, just over the image limit. The empty object
  // stands for a request with no image, text or sheet.
  const Recusa recusas[] = {
      {{{"imagem", absl::Base64Escape(std::string(5242881, 'x'))}, {"mimeType", "image/jpeg"}},
       "A imagem passa de 5 MB. Envie uma foto menor."},
      {{{"imagem", absl::Base64Escape("%PDF-1.4")}, {"mimeType", "application/pdf"}},
       "Envie uma imagem (JPEG, PNG ou WebP)."},
      {json::object(), "Envie a imagem, o texto ou a planilha do documento."},
  };
  for (const Recusa& c : recusas) {
    Reply r = Le(c.corpo);
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 500);
    EXPECT_EQ(Corpo(r)["code"], 3);
    EXPECT_EQ(Corpo(r)["message"], c.mensagem);
  }
  // No request reached the AI, so the refusals above were decided from the input alone.
  EXPECT_TRUE(vendedor.pedidos().empty());

  // The system's AI is not configured; the company's answers.
  Reply sem = Le({{"texto", "2 canecas"}});
  EXPECT_EQ(sem.status, 400) << sem.body;
  // The HTTP status is 400 here as for the bad inputs above; only the code, 9 against 3, tells the
  // two apart.
  EXPECT_EQ(Corpo(sem)["code"], 9);
  // rfind with position 0 returns 0 only when the message starts with this text.
  EXPECT_EQ(Corpo(sem)["message"].get<std::string>().rfind(
                "A IA do sistema ainda não está configurada.", 0),
            0u)
      << sem.body;

  // Written the way a model may answer, with a decimal comma inside a string and a punctuated
  // CNPJ, so the checks below can see both being normalised.
  const json lido = {{"cliente", {{"nome", "Loja Nova"}, {"cpf_cnpj", "11.222.333/0001-81"}}},
                     {"itens", {{{"descricao", "Caneca"}, {"quantidade", "2,5"}}}},
                     {"observacoes", "entregar na sexta"}};
  struct Caso {
    std::string resposta, motivo;
    int status;
    std::string mensagem;  // empty: the document is read
  };
  // First, JSON wrapped in chatter must still be found. Second, the text is cut before its first
  // closing bracket, leaving the item list open, and ends for "length". Third, a complete answer
  // holds no JSON. The last two share status 500 and differ in message.
  const Caso casos[] = {
      {"Claro! Segue o pedido:\n" + lido.dump() + "\nQualquer dúvida, avise.", "stop", 200, ""},
      {lido.dump().substr(0, lido.dump().find(']')), "length", 500,
       "A IA não terminou a resposta. Tente novamente."},
      {"Não consegui ler a foto.", "stop", 500,
       "A IA respondeu fora do formato esperado. Tente novamente."},
  };
  for (const Caso& c : casos) {
    // The case is captured by value because vendedor keeps the handler after this statement; the
    // next round replaces it.
    vendedor.handler(
        [c](const PedidoAoVendedor&) { return RespostaQueTermina(c.resposta, c.motivo); });
    Reply r = Le({{"texto", "pedido da Loja Nova"}, {"aiIntegrationId", integracao}});
    ASSERT_EQ(r.status, c.status) << r.body;
    if (!c.mensagem.empty()) {
      EXPECT_EQ(Corpo(r)["message"], c.mensagem);
      // A failed reading has no pedido or avisos to check.
      continue;
    }
    const json corpo = Corpo(r);
    EXPECT_EQ(corpo["pedido"]["tipo"], "ped");
    EXPECT_EQ(corpo["pedido"]["obs"], "entregar na sexta");
    EXPECT_EQ(corpo["pedido"]["pessoa"]["cpfCnpj"], "11222333000181");
    EXPECT_EQ(corpo["pedido"]["produtos"][0]["nome"], "CANECA");
    EXPECT_EQ(corpo["pedido"]["produtos"][0]["quantidade"], 2.5);
    // Compared as a whole, so the order counts too: customer first, then items. The customer keeps
    // the spelling that was read, while the item appears in upper case as in the document.
    EXPECT_EQ(corpo["avisos"],
              json::array({"Cliente Loja Nova não está cadastrado: o documento fica com o nome "
                           "lido. Escolha o cliente se ele tiver cadastro. (11.222.333/0001-81)",
                           "1 itens sem produto no cadastro (CANECA). Escolha o produto de cada "
                           "um antes de importar."}));
    // Parsing with exceptions off gives a discarded value on bad JSON, so the search below fails
    // as an ordinary check instead of throwing.
    const json enviado = json::parse(vendedor.pedidos().back().body, nullptr, false);
    // dump() escapes the line break again, hence the backslash and n in the text searched for.
    EXPECT_NE(enviado.dump().find("Conteúdo do documento:\\npedido da Loja Nova"),
              std::string::npos)
        << enviado.dump().substr(0, 3000);
  }
  // Nothing was stored.
  EXPECT_TRUE(PorCliente(h).empty());
}

}  // namespace
}  // namespace dv::testing::pedidos_importacao
