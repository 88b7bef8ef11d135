/*
 * Checks the import code on small inputs kept in the source: single field values, the CSV, JSON
 * and ZIP readers, the duplicate key, the merge with a stored document and the chaining of
 * contract instalments. Table rows pair an input with the document, or the start of the message,
 * that it must give. Zip and Sha256 build inputs and expected keys, and the last test feeds
 * mangled bytes to the three readers. The tests share no state, so their order does not matter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "file/zip.h"

namespace dv::pedido::importacao {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ImportacaoValores, FieldValuesByTarget) {
  struct Caso {
    std::string campo, valor;
    std::string esperado;  // the document as JSON, the fields that matter
  };
  const Caso casos[] = {
      {"situacao", "Quitado", R"({"situacao":"FECHADO"})"},
      {"situacao", "F", R"({"situacao":"FECHADO"})"},
      {"situacao", "c", R"({"situacao":"CANCELADO"})"},
      {"situacao", "Aberto", R"({"situacao":"PENDENTE"})"},
      {"numero", "12a", R"({"numero":7})"},
      {"numero", "12", R"({"numero":12})"},
      {"valorTotal", "R$ 1.234,56", R"({"numero":7,"valorTotal":1234.56})"},
      {"valorTotal", "abc", R"({"numero":7})"},
      {"pagamentos.valorPago", "50",
       R"({"numero":7,"valorTotalPago":50,"pagamentos":[{"valorPago":50}]})"},
      {"produto.cor", "azul", R"({"numero":7,"produtos":[{}]})"},
      {"contract.dueDate", "31-12-2024", R"({"numero":7})"},
      {"contract.type", "xyz", R"({"numero":7,"contract":{}})"},
      {"desconhecido", "x", R"({"numero":7})"},
  };
  // Each row starts from a fresh document with known values, so that a refused value can be told
  // from one written as zero: "12a" leaves numero at 7, while "abc" turns valorTotal from 5 into
  // 0.
  for (const Caso& c : casos) {
    ::pedido::Pedido doc;
    doc.set_numero(7);
    doc.set_valortotalpago(99);
    if (c.campo.starts_with("valorTotal")) doc.set_valortotal(5);
    if (c.campo == "situacao") doc.clear_numero();
    AplicaValorDoCampo(doc, c.campo, c.valor);
    // The starting 99 shows that a payment value replaces the paid total, since that row expects
    // 50; the other rows drop it before comparing.
    if (c.campo != "pagamentos.valorPago") doc.clear_valortotalpago();
    EXPECT_EQ(testing::Json(doc), testing::Json(testing::Doc(c.esperado)))
        << c.campo << "=" << c.valor;
  }
}

TEST(ImportacaoValores, LinesInstalmentsAndReaders) {
  ::pedido::Pedido doc;
  // Two descriptions for the same line are joined by a line break; the second neither replaces the
  // first nor opens a new product line.
  AplicaValorDoCampo(doc, "produto.descricao", "primeira");
  AplicaValorDoCampo(doc, "produto.descricao", "segunda");
  EXPECT_EQ(doc.produtos(0).obs(), "primeira\nsegunda");
  // A due date alone makes an instalment without id; the value fills it.
  AplicaValorDoCampo(doc, "pagamentos.parcelas.vencimento", "31/12/2024");
  AplicaValorDoCampo(doc, "pagamentos.parcelas.valor", "10,5");
  ASSERT_EQ(doc.pagamentos(0).parcelas_size(), 1);
  EXPECT_EQ(doc.pagamentos(0).parcelas(0).id(), "");
  EXPECT_EQ(doc.pagamentos(0).parcelas(0).valor(), 10.5);
  EXPECT_TRUE(doc.pagamentos(0).parcelas(0).has_vencimento());
  // Without a due date first, the value makes a labelled instalment.
  ::pedido::Pedido outro;
  AplicaValorDoCampo(outro, "pagamentos.parcelas.taxaAdmValor", "2");
  EXPECT_EQ(outro.pagamentos(0).parcelas(0).parcela(), "1/1");
  EXPECT_FALSE(outro.pagamentos(0).parcelas(0).id().empty());

  // Blanks and letter case are ignored, but only listed spellings count, so "yes" is false.
  EXPECT_TRUE(ParseBooleano("  SIM "));
  EXPECT_FALSE(ParseBooleano("yes"));
  EXPECT_EQ(ParseRecurrenceType("Mensal"), ::pedido::MONTHLY);
  EXPECT_EQ(ParseRecurrenceType("diário"), ::pedido::RECURRENCE_TYPE_UNSPECIFIED);
  EXPECT_EQ(ParseContractType("Pós-Pago"), ::pedido::CONTRACT_TYPE_POST_PAID);
}

// The extension is compared with its letter case and taken from the last part of the path:
// "pasta.csv/arquivo" has none and "V.CSV" is not a match, so both give kLista.
TEST(ImportacaoArquivos, FormatByExactExtension) {
  EXPECT_EQ(FormatoDoArquivo("vendas.csv"), Formato::kCsv);
  EXPECT_EQ(FormatoDoArquivo("a/b.txt"), Formato::kCsv);
  EXPECT_EQ(FormatoDoArquivo("c:\\x\\v.json"), Formato::kJson);
  EXPECT_EQ(FormatoDoArquivo("v.zip"), Formato::kZip);
  EXPECT_EQ(FormatoDoArquivo("V.CSV"), Formato::kLista);
  EXPECT_EQ(FormatoDoArquivo("pasta.csv/arquivo"), Formato::kLista);
  EXPECT_EQ(FormatoDoArquivo(""), Formato::kLista);
}

TEST(ImportacaoArquivos, CsvColumnsByTheMap) {
  // A byte-order mark, a header in capitals with blanks, a blank cell that
  // lets the next accepted name answer.
  const std::string csv =
      "\xEF\xBB\xBFNUMERO ;cliente_nome;pessoa_nome;produto_nome;produto_quantidade;"
      "produto_valor_unitario;desconto_valor\n"
      "7;   ;Ana;Camisa;2;10,5;1\n"
      "8;Bia;;;;;\n";
  // The first row has only blanks under cliente_nome, so pessoa_nome gives "Ana"; the second has
  // its name there and leaves the product cells empty, which must not open a product line.
  auto docs = DocumentosDoCsv(csv, MapaPadrao());
  ASSERT_TRUE(docs.ok()) << docs.status();
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0].numero(), 7);
  EXPECT_EQ((*docs)[0].pessoa().nome(), "Ana");
  EXPECT_EQ((*docs)[0].produtos(0).quantidade(), 2);
  EXPECT_EQ((*docs)[0].produtos(0).valorunitario(), 10.5);
  EXPECT_EQ((*docs)[0].valortotal(), -1);  // lines not computed yet: 0 + 0 - 1
  EXPECT_EQ((*docs)[1].numero(), 8);
  EXPECT_EQ((*docs)[1].pessoa().nome(), "Bia");
  EXPECT_EQ((*docs)[1].produtos_size(), 0);

  // Accepted names lose a trailing "." or "_".
  MapaDeCampos mapa = {{"numero", "Numero.,x"}, {"obs", " obs_"}};
  // Letter case and outer blanks in an accepted name do not matter either: "Numero." finds numero
  // and " obs_" finds obs.
  docs = DocumentosDoCsv("numero;obs\n3;nota\n", mapa);
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ((*docs)[0].numero(), 3);
  EXPECT_EQ((*docs)[0].obs(), "nota");

  // Not UTF-8: read as ISO-8859-1.
  docs = DocumentosDoCsv("numero;cliente_nome\n3;Jo\xe3o\n", MapaPadrao());
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ((*docs)[0].pessoa().nome(), "João");

  // Separated by commas: one column no name matches, a document per row.
  docs = DocumentosDoCsv("numero,obs\n3,nota\n", MapaPadrao());
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ((*docs)[0].numero(), 0);
}

TEST(ImportacaoArquivos, CsvRefusals) {
  struct Caso {
    std::string csv, mensagem;
  };
  // A header alone, an empty text and a lone byte-order mark count as no data; a row with more or
  // fewer cells than the header is a reading error.
  const Caso casos[] = {
      {"numero;situacao\n", kCsvSemDados},
      {"", kCsvSemDados},
      {"\xEF\xBB\xBF", kCsvSemDados},
      {"numero;situacao\n1;F;x\n", "Erro ao ler arquivo CSV: "},
      {"numero;situacao\n1\n", "Erro ao ler arquivo CSV: "},
  };
  for (const Caso& c : casos) {
    auto docs = DocumentosDoCsv(c.csv, MapaPadrao());
    ASSERT_FALSE(docs.ok()) << c.csv;
    EXPECT_EQ(docs.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(docs.status().message()), StartsWith(c.mensagem)) << c.csv;
  }
}

TEST(ImportacaoArquivos, JsonDocuments) {
  // Two of the six entries survive: a number is read from its leading digits or cut to its whole
  // part, so "12abc" gives 12 and 7.9 gives 7. "abc", true, a missing number and null drop the
  // entry without failing the file.
  const std::string json = R"([
    {"numero":"12abc","cliente":"texto","cliente_nome":"Ana","situacao":"quitado",
     "produtos":[{"nome":"A","valor_unitario":100},{"nome":"B","quantidade":0,"valor_unitario":5}],
     "desconto_valor":10,"pagamentos":[{},{"forma_pagamento":"PIX"}]},
    {"numero":7.9,"tipo_moeda":"USD","cliente":{"nome":"Bia","endereco":{"cidade":"Natal"}},
     "contrato":{"numero":"C1","tipo":"pre","recorrencia":"m","intervalo":2.7}},
    {"numero":"abc"}, {"numero":true}, {"obs":"sem numero"}, null
  ])";
  auto docs = DocumentosDoJson(json);
  ASSERT_TRUE(docs.ok()) << docs.status();
  ASSERT_EQ(docs->size(), 2u);
  const auto& a = (*docs)[0];
  EXPECT_EQ(a.numero(), 12);
  EXPECT_EQ(a.pessoa().nome(), "Ana");
  EXPECT_EQ(a.situacao(), "FECHADO");
  EXPECT_EQ(a.tipomoeda(), "BRL");
  EXPECT_EQ(a.produtos(0).quantidade(), 1);
  EXPECT_EQ(a.produtos(1).valortotal(), 0);
  ASSERT_EQ(a.pagamentos_size(), 2);
  // A payment without a value takes the document total: 1 x 100 + 0 x 5 - 10 = 90. Two such
  // payments make the paid total 180.
  EXPECT_EQ(a.pagamentos(0).valorpago(), 90);
  EXPECT_EQ(a.valortotalpago(), 180);
  EXPECT_EQ(a.valortotal(), 90);
  const auto& b = (*docs)[1];
  EXPECT_EQ(b.numero(), 7);
  EXPECT_EQ(b.tipomoeda(), "USD");
  EXPECT_EQ(b.pessoa().endcidade(), "Natal");
  EXPECT_EQ(b.contract().type(), ::pedido::CONTRACT_TYPE_PRE_PAID);
  EXPECT_EQ(b.contract().recurrence_type(), ::pedido::MONTHLY);
  EXPECT_EQ(b.contract().recurrence_increment(), 2);
}

TEST(ImportacaoArquivos, JsonRefusalsAreUserErrors) {
  struct Caso {
    std::string json, mensagem;
  };
  // The last row nests 65 lists and is refused for its depth, while the passing case below reaches
  // 64: a list, an object and 62 brackets. The bytes FF FE are refused because they are not UTF-8.
  const Caso casos[] = {
      {R"([{"numero":"abc"}])", kJsonSemPedidos},
      {"[]", kJsonSemPedidos},
      {R"({"numero":1})", "Erro ao ler arquivo JSON: "},
      {R"([{"numero":)", "Erro ao ler arquivo JSON: "},
      {"[1,2]", "Erro ao ler arquivo JSON: "},
      {"\"\xff\xfe\"", "Erro ao ler arquivo JSON: "},
      {std::string(65, '[') + std::string(65, ']'), "Erro ao ler arquivo JSON: aninhamento"},
  };
  for (const Caso& c : casos) {
    auto docs = DocumentosDoJson(c.json);
    ASSERT_FALSE(docs.ok()) << c.json.substr(0, 40);
    EXPECT_EQ(docs.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(docs.status().message()), StartsWith(c.mensagem));
  }
  // Nesting up to the limit is read; brackets inside texts do not count.
  EXPECT_TRUE(DocumentosDoJson(absl::StrFormat(R"([{"numero":1,"obs":"%s","x":%s1%s}])",
                                               std::string(200, '['), std::string(62, '['),
                                               std::string(62, ']')))
                  .ok());
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entradas) {
  file::ZipFile z;
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // returns a string.
  for (const auto& [nome, conteudo] : entradas) EXPECT_TRUE(z.AddFile(nome, conteudo).ok());
  auto bytes = z.Close();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

TEST(ImportacaoArquivos, ZipEntriesBySniffedKind) {
  // An XML entry skipped; a CSV in ISO-8859-1 read after conversion.
  const std::string zip = Zip({{"nota.xml", "<nfe>;</nfe>"},
                               {"vendas.dat", "numero;cliente_nome\n4;Jo\xe3o\n"},
                               {"lista.json", R"([{"numero":9}])"}});
  // The content decides how an entry is read: vendas.dat has no known extension and still gives a
  // document, while nota.xml is skipped in spite of its semicolon.
  auto docs = DocumentosDoZip(zip);
  ASSERT_TRUE(docs.ok()) << docs.status();
  ASSERT_EQ(docs->size(), 2u);
  std::set<std::string> nomes;
  for (const auto& d : *docs) nomes.insert(absl::StrCat(d.numero(), d.pessoa().nome()));
  EXPECT_EQ(nomes, (std::set<std::string>{"4João", "9"}));

  struct Caso {
    std::string bytes, mensagem;
  };
  // The JSON entry is an object and not a list, so it gives no documents and the archive is
  // refused as having none. The large entry is one byte over file::kZipMaxEntrada, and its message
  // must name the entry.
  const Caso casos[] = {
      {Zip({{"a.json", R"({"numero":1})"}}), kZipSemPedidos},
      {"PK\x03\x04 cortado", "Erro ao extrair o arquivo ZIP: "},
      {"", "Erro ao extrair o arquivo ZIP: "},
      {Zip({{"grande.csv", std::string(file::kZipMaxEntrada + 1, ';')}}),
       "Erro ao extrair o arquivo ZIP: o arquivo grande.csv dentro do ZIP passa de 50 MB "
       "descompactado"},
  };
  for (const Caso& c : casos) {
    auto r = DocumentosDoZip(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(r.status().message()), StartsWith(c.mensagem));
  }
}

std::string Sha256(std::string_view texto) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), d);
  std::string hex;
  for (unsigned char c : d) absl::StrAppendFormat(&hex, "%02x", c);
  return hex;
}

TEST(ImportacaoChave, DuplicateKeyRules) {
  const auto doc = testing::Doc(R"({"pessoa":{"nome":"  Davur Silva "},"valorTotal":150,
      "produtos":[{"nome":"Camisa","quantidade":3,"valorUnitario":50}],
      "servicos":[{"servicoNome":"Ajuste","quantidade":1}]})");
  const ChaveDeDuplicidade k = ChaveDoPedido(doc);
  // The key hashes the name trimmed and in capitals, the total and the unit prices with two
  // decimals and the quantities with four; a service without a price counts as 0.00.
  EXPECT_EQ(k.chave, Sha256("DAVUR SILVA|150.00|PROD:CAMISA|50.00|3.0000|SERV:AJUSTE|0.00|1.0000"));
  EXPECT_EQ(k.explicacao, "Combinação de PessoNome, total, produtos e servicos iguais");

  auto minusculo = doc;
  minusculo.mutable_pessoa()->set_nome("davur silva");
  // 3.00001 becomes 3.0000 with four decimals, so the key does not change.
  minusculo.mutable_produtos(0)->set_quantidade(3.00001);
  EXPECT_EQ(ChaveDoPedido(minusculo).chave, k.chave);

  auto semCliente = testing::Doc(R"({"valorTotal":1})");
  // Without a customer the name part is empty but its separator stays.
  EXPECT_EQ(ChaveDoPedido(semCliente).chave, Sha256("|1.00"));

  auto origem = doc;
  // An origin id takes the place of the hash, and its leading blank is kept in both key and
  // explanation.
  origem.set_origemid(" X1");
  EXPECT_EQ(ChaveDoPedido(origem).chave, "origemId X1");
  EXPECT_EQ(ChaveDoPedido(origem).explicacao, "Pelo número da origem  X1");

  auto reserva = doc;
  // A blank rental id is passed over, and the reservation number is used trimmed. When that is
  // blank too, the key falls back to the hash.
  reserva.mutable_rentcar()->set_hq_rental_id("  ");
  reserva.mutable_rentcar()->set_reservation_number(" R9 ");
  EXPECT_EQ(ChaveDoPedido(reserva).chave, "rentCar.reservationNumber:R9");
  reserva.mutable_rentcar()->set_reservation_number(" ");
  EXPECT_EQ(ChaveDoPedido(reserva).chave, k.chave);
}

TEST(ImportacaoChave, MergeKeepsStoredValuesAndChainsContracts) {
  auto importado = testing::Doc(R"({"situacao":"PENDENTE","valorTotal":70,
      "pessoa":{"nome":"ANA","cpfCnpj":"1"},
      "produtos":[{"codigo":"P1","valorUnitario":10,"valorUnitarioOriginal":12,
                   "diferencaValorVenda":-2}]})");
  const auto armazenado = testing::Doc(R"({"situacao":"FECHADO","pessoa":{"id":"p1","nome":"ANA S"},
      "produtos":[{"codigo":"P1","valorUnitario":10},{"codigo":"P2","valorUnitario":3}],
      "pagamentos":[{"valorPago":5}]})");
  MesclaComArmazenado(importado, armazenado);
  // The stored situacao and name win over the imported ones; a CPF/CNPJ or a total that only the
  // import has stays.
  EXPECT_EQ(importado.situacao(), "FECHADO");
  EXPECT_EQ(importado.pessoa().id(), "p1");
  EXPECT_EQ(importado.pessoa().nome(), "ANA S");
  EXPECT_EQ(importado.pessoa().cpfcnpj(), "1");
  EXPECT_EQ(importado.valortotal(), 70);
  ASSERT_EQ(importado.produtos_size(), 2);
  EXPECT_EQ(importado.produtos(0).valorunitariooriginal(), 12);
  EXPECT_EQ(importado.produtos(1).valorunitariooriginal(), 0);
  EXPECT_EQ(importado.pagamentos_size(), 1);

  auto parcela = [](const std::string& id, const std::string& cliente, const std::string& venc,
                    const std::string& situacao) {
    return testing::Doc(absl::StrFormat(
        R"({"id":"%s","situacao":"%s","pessoa":{"nome":"%s"},
            "contract":{"number":"C1","dueDate":"%s","startDate":"%s"}})",
        id, situacao, cliente, venc, venc));
  };
  // Given out of date order, so the chain a, b, c must come from the dates. x is cancelled and z
  // has another customer under the same contract number; neither may join the chain.
  std::vector<::pedido::Pedido> docs = {
      parcela("c", "ANA", "2026-03-10T12:00:00Z", "PENDENTE"),
      parcela("a", "ANA", "2026-01-10T12:00:00Z", "PENDENTE"),
      parcela("b", "ANA", "2026-02-10T12:00:00Z", "PENDENTE"),
      parcela("x", "ANA", "2026-04-10T12:00:00Z", "CANCELADO"),
      parcela("z", "BIA", "2026-01-10T12:00:00Z", "PENDENTE"),
  };
  // The function edits the documents through these pointers, so docs must not grow once they are
  // taken.
  std::vector<::pedido::Pedido*> ptrs;
  for (auto& d : docs) ptrs.push_back(&d);
  EncadeiaParcelasImportadas(ptrs);
  // Each instalment points at the next by id, counts its place from 0 and takes the start date of
  // the first; the last one points at nothing.
  EXPECT_EQ(docs[1].contract().renewal_number(), 0);
  EXPECT_EQ(docs[1].contract().recurrence_created_id(), "b");
  EXPECT_EQ(docs[2].contract().renewal_number(), 1);
  EXPECT_EQ(docs[2].contract().recurrence_created_id(), "c");
  EXPECT_EQ(docs[0].contract().renewal_number(), 2);
  EXPECT_EQ(docs[0].contract().recurrence_created_id(), "");
  EXPECT_EQ(docs[0].contract().start_date().seconds(), docs[1].contract().start_date().seconds());
  EXPECT_EQ(docs[3].contract().recurrence_created_id(), "");
  EXPECT_EQ(docs[4].contract().recurrence_created_id(), "");
}

// Files from outside, mangled at random (a fixed seed): every one is read or
// refused with a message, never a crash.
TEST(ImportacaoArquivos, MalformedFilesAreRefusedNotCrashed) {
  const std::string bases[] = {
      "numero;situacao;cliente_nome\n1;F;Ana\n2;p;Bia\n",
      R"([{"numero":1,"produtos":[{"nome":"A","quantidade":2}],"pagamentos":[{"valor":3}]}])",
      Zip({{"a.csv", "numero;obs\n1;x\n"}, {"b.json", R"([{"numero":2}])"}}),
  };
  // std::mt19937 gives the same sequence everywhere for one seed, so a failing round can be
  // repeated.
  std::mt19937 rng(115);
  for (int rodada = 0; rodada < 600; ++rodada) {
    std::string bytes = bases[rodada % 3];
    switch (rng() % 5) {
      case 0:  // random bytes over the file
        for (int i = 0; i < 8; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:  // truncated
        bytes.resize(rng() % bytes.size());
        break;
      case 2:  // deep nesting
        // The + 1 lets the brackets land at the very end too; up to 299 of them go well past the
        // JSON nesting limit.
        bytes.insert(rng() % (bytes.size() + 1), std::string(rng() % 300, '['));
        break;
      case 3:  // invalid UTF-8 and byte-order marks
        bytes.insert(0, "\xEF\xBB\xBF\xc3\x28\xff");
        break;
      default:  // a huge row
        bytes.insert(bytes.size() / 2, std::string(100000, 'x'));
        break;
    }
    // Every mangled file goes to all three readers, so each also meets content of another kind.
    for (Formato f : {Formato::kCsv, Formato::kJson, Formato::kZip}) {
      auto r = DocumentosDoArquivo(f, bytes, MapaPadrao());
      if (!r.ok()) {
        EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
        EXPECT_FALSE(r.status().message().empty());
      }
    }
  }
}

}  // namespace
}  // namespace dv::pedido::importacao
