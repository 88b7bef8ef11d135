/*
 * Pins the results and error texts of the mapping functions, then those of the upload checks
 * ConfereArquivo and ConfereImagemDoDocumento. Several tests walk a table of cases in which an
 * empty erro means success and a non-empty one the exact status message, so a changed wording has
 * to be changed here too. The file check is compared with the importer itself on randomly damaged
 * files, not with fixed answers, so that the two can't drift apart unnoticed.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao_mapeamento.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "apps/vendas/pedido/importacao/importacao_entrada.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"
#include "file/files.h"

namespace dv::pedido::importacao {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

TEST(ImportacaoMapeamento, TheDefaultMappingAndItsTargetFields) {
  auto m = GetImportMapping("");
  ASSERT_TRUE(m.ok()) << m.status();
  EXPECT_EQ(m->name(), "Mapeamento Padrão");
  EXPECT_EQ(m->entity_type(), "pedido");
  EXPECT_EQ(m->description(), "Mapeamento padrão para importação de pedidos");
  EXPECT_TRUE(m->active());
  EXPECT_EQ(m->id(), "");
  // GetTargetFields returns one list per map entry, so this count and the one below move together
  // when a target is added to MapaPadrao.
  EXPECT_EQ(m->field_mapping().size(), 46u);
  // The list is handed on verbatim, its empty entry and the blanks after some commas included.
  EXPECT_EQ(m->field_mapping().at("pessoa.cpf_cnpj"),
            "cliente_cpfcnpj,pessoa_cpf_cnpj,,pessoa_cpfcnpj, cpf, cnpj, cpf_cnpj");

  auto nenhum = GetImportMapping("m1");
  EXPECT_EQ(nenhum.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(nenhum.status().message(), kMapeamentoNaoEncontrado);

  const auto alvos = GetTargetFields();
  EXPECT_EQ(alvos.size(), 46u);
  EXPECT_THAT(alvos, ::testing::Contains("numero,numero_pedido"));
}

TEST(ImportacaoMapeamento, FieldsDetectedByTheExtension) {
  struct Caso {
    std::string conteudo, nome;
    std::vector<std::string> campos;
    std::string erro;
  };
  // A hundred lists inside one another; the brackets balance, so it isn't bad syntax that gets it
  // refused.
  const std::string fundo = std::string(100, '[') + std::string(100, ']');
  // The first case joins an upper-case extension, both kinds of quotes and a "\r" before the line
  // break. The second shows that field detection splits at commas only: "a;b;c" stays one name. In
  // the JSON list the key "a" occurs twice but is listed once.
  const Caso casos[] = {
      {"\"a\", b ,'c'\r\n1,2,3", "vendas.CSV", {"a", "b", "c"}, ""},
      {"\"a;b;c\"\n1;2;3", "v.csv", {"a;b;c"}, ""},
      {"a,,b", "v.csv", {"a", "", "b"}, ""},
      {"a,b", "v.txt", {}, "Formato de arquivo não suportado: .txt"},
      {"a,b", "vendas", {}, "Formato de arquivo não suportado: "},
      {"a,b", "pasta.csv/vendas", {}, "Formato de arquivo não suportado: "},
      {R"([{"a":1},{"b":2,"a":3},null])", "v.json", {"a", "b"}, ""},
      {R"({"k":1})", "v.JSON", {"k"}, ""},
      {"[1, 2]", "v.json", {}, "Formato JSON inválido"},
      {"[{", "v.json", {}, "Formato JSON inválido"},
      {fundo, "v.json", {}, "Formato JSON inválido"},
  };
  for (const Caso& c : casos) {
    auto campos = DetectFileFields(c.conteudo, c.nome);
    if (!c.erro.empty()) {
      EXPECT_EQ(campos.status().code(), absl::StatusCode::kInvalidArgument) << c.conteudo;
      EXPECT_EQ(campos.status().message(), c.erro) << c.conteudo;
      continue;
    }
    ASSERT_TRUE(campos.ok()) << c.conteudo << ": " << campos.status();
    EXPECT_THAT(*campos, ElementsAreArray(c.campos)) << c.conteudo;
  }
}

TEST(ImportacaoMapeamento, RecordsOfCsvAndJson) {
  // Values in their plain text form, numbers the shortest way.
  struct Caso {
    std::string json, texto;
  };
  // The number cases sit at the edges of the switch in TextoDoNumero: 123456 has exponent 5 and
  // prints plain, 1000000 has 6 and prints "1e+06"; 0.0001 (exponent -4) stays plain and 0.00001
  // (exponent -5) becomes "1e-05".
  const Caso valores[] = {
      {"1000000", "1e+06"},
      {"12.5", "12.5"},
      {"7", "7"},
      {"123456", "123456"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"("x y")", "x y"},
      {R"([1,"a"])", "[1 a]"},
      {R"({"b":1,"a":"x"})", "map[a:x b:1]"},
  };
  for (const Caso& c : valores) {
    auto r = ExtractJsonRecords(R"([{"v":)" + c.json + "}]");
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.status();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front().at("v"), c.texto) << c.json;
  }
  auto um = ExtractJsonRecords(R"({"numero":"3"})");
  ASSERT_TRUE(um.ok());
  EXPECT_EQ(um->size(), 1u);
  for (const char* ruim : {"[1]", "\"x\"", "{", ""})
    EXPECT_EQ(ExtractJsonRecords(ruim).status().message(), "formato JSON inválido") << ruim;

  // Header names trimmed and lower-cased, the later column of a repeated
  // name standing; cells as they are.
  auto csv = ExtractCsvRecords("\xEF\xBB\xBF Numero ;obs;OBS\n5; a ;b\n");
  ASSERT_TRUE(csv.ok()) << csv.status();
  ASSERT_EQ(csv->size(), 1u);
  // at() throws on a missing key, so this also shows that the byte order mark and the blanks are
  // gone from the first header name.
  EXPECT_EQ(csv->front().at("numero"), "5");
  EXPECT_EQ(csv->front().at("obs"), "b");
  // Three cells under two headers refuse the whole file. Only the start is compared, since the
  // rest is the message of LinhasDoCsv.
  EXPECT_THAT(std::string(ExtractCsvRecords("a;b\n1;2;3\n").status().message()),
              ::testing::StartsWith("erro ao ler arquivo CSV: "));
  EXPECT_EQ(ExtractCsvRecords("a;b\n").status().message(),
            "arquivo CSV vazio ou sem dados suficientes");
}

TEST(ImportacaoMapeamento, DocumentsByAMapOfFileFields) {
  google::protobuf::Map<std::string, std::string> mapa;
  mapa["num"] = "numero";
  mapa["pedido"] = "numero";
  mapa["prod"] = "produto.nome";
  mapa["qtd"] = "produto.quantidade";
  mapa["serv"] = "servico.servicoNome";
  mapa["desc"] = "descontoValor";
  mapa["acr"] = "acrescimoValor";
  mapa["total"] = "valorTotal";
  mapa["cliente"] = "pessoa.nome";
  mapa["comissao"] = "vendedor.comissao";
  mapa["situacao"] = "situacao";
  mapa["data"] = "data_hora_registro";
  // AplicaAlvo has no branch for this target, so its cell is ignored.
  mapa["outro"] = "rentCar.reservationNumber";
  const std::vector<Registro> registros = {
      {{"num", "5"}, {"prod", "A"}, {"qtd", "2"}, {"cliente", "Ana"}, {"situacao", "f"}},
      // Same number: the same document, its one product line renamed.
      {{"num", ""}, {"pedido", "+5"}, {"prod", "B"}, {"desc", "3"}, {"acr", "1,5"}},
      {{"num", "12.0"}, {"prod", "C"}},  // not a whole number
      {{"num", "1e+06"}},                // a million read from JSON
      {{"prod", "D"}},                   // no number
      {{"num", "-7"},
       {"total", "99"},
       {"serv", "S"},
       {"qtd", "x"},
       {"comissao", "x"},
       {"data", "31/12/2024"},
       {"outro", "R1"}},
  };
  auto docs = ApplyMappingToPedidosFromRecords(registros, mapa);
  // Six records make two documents: the first two share the number 5, the next three have no
  // usable number, and the last gives -7. Documents keep the order in which their numbers first
  // appear.
  ASSERT_EQ(docs.size(), 2u);
  const auto& cinco = docs[0];
  EXPECT_EQ(cinco.numero(), 5);
  EXPECT_FALSE(cinco.id().empty());
  ASSERT_EQ(cinco.produtos_size(), 1);
  EXPECT_EQ(cinco.produtos(0).nome(), "B");
  // Set by the first record; the second has no "qtd" and leaves it.
  EXPECT_EQ(cinco.produtos(0).quantidade(), 2);
  EXPECT_EQ(cinco.pessoa().nome(), "Ana");
  EXPECT_EQ(cinco.situacao(), "f");  // as the file gives it
  EXPECT_EQ(cinco.descontovalor(), 3);
  EXPECT_EQ(cinco.acrescimovalor(), 0);  // "1,5" is no number with a point
  // No line totals on this road: the total is recomputed as the fields stand.
  EXPECT_EQ(cinco.valortotal(), -3);
  const auto& sete = docs[1];
  EXPECT_EQ(sete.numero(), -7);
  EXPECT_EQ(sete.valortotal(), 0);  // the mapped 99 overridden
  ASSERT_EQ(sete.servicos_size(), 1);
  EXPECT_EQ(sete.servicos(0).serviconome(), "S");
  ASSERT_EQ(sete.produtos_size(), 1);  // made by the unreadable quantity
  EXPECT_EQ(sete.produtos(0).quantidade(), 0);
  // Present although "x" is no commission: the vendedor is made together with the document.
  EXPECT_TRUE(sete.has_vendedor());
  EXPECT_TRUE(sete.has_datahoraregistro());
  EXPECT_FALSE(sete.has_rentcar());
}

TEST(ImportacaoMapeamento, ParseWithTheMappingAnImportIsHanded) {
  // The default map names accepted columns per target, so read as file field
  // → target it names no "numero" and builds nothing.
  auto docs = ParseImportMappingToPedidos("numero;cliente_nome\n1;Ana\n", "v.csv", "");
  ASSERT_TRUE(docs.ok()) << docs.status();
  EXPECT_TRUE(docs->empty());
  // Records without a usable number aren't counted as failures: the call succeeds with its counts
  // at zero.
  auto r = ParseImportMapping(R"([{"numero":1}])", "v.json", "");
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->report().result(), "Processados 0 registros");
  EXPECT_EQ(r->report().total(), 0);
  EXPECT_EQ(r->report().failed(), 0);
  EXPECT_EQ(r->report().report_title(), "");

  struct Caso {
    std::string conteudo, nome, mapeamento, erro;
  };
  // The third case shows the order of steps: field detection refuses "[1]" with its capital
  // "Formato" before ExtractJsonRecords could answer "formato". The last one passes detection,
  // where a header line is enough, and fails at extraction for want of a data row.
  const Caso casos[] = {
      {"numero\n1\n", "v.csv", "m1", kMapeamentoNaoEncontrado},
      {"numero\n1\n", "v.txt", "", "Formato de arquivo não suportado: .txt"},
      {"[1]", "v.json", "", "Formato JSON inválido"},
      {"numero\n", "v.csv", "", "arquivo CSV vazio ou sem dados suficientes"},
  };
  for (const Caso& c : casos) {
    // Both entry points must give the same message, since ParseImportMapping passes the inner
    // status on unchanged.
    EXPECT_EQ(ParseImportMappingToPedidos(c.conteudo, c.nome, c.mapeamento).status().message(),
              c.erro)
        << c.nome << " " << c.conteudo;
    EXPECT_EQ(ParseImportMapping(c.conteudo, c.nome, c.mapeamento).status().message(), c.erro)
        << c.nome << " " << c.conteudo;
  }
}

// The device's check of an import file refuses exactly what the importers
// refuse, with the same words: files mangled at random (a fixed seed), sent
// as base64 the way a browser sends them.
TEST(ImportacaoEntrada, TheFileCheckRefusesWhatTheImportersRefuse) {
  const std::pair<Formato, std::string> bases[] = {
      {Formato::kCsv, "numero;situacao;cliente_nome\n1;F;Ana\n2;p;Bia\n"},
      {Formato::kJson, R"([{"numero":1,"produtos":[{"nome":"A"}]},{"numero":"7x"}])"},
  };
  std::mt19937 rng(1155);
  // Even rounds take the CSV base and odd ones the JSON, 200 each.
  for (int rodada = 0; rodada < 400; ++rodada) {
    // Bound by value, so the damage done in one round doesn't reach the next.
    auto [formato, bytes] = bases[rodada % 2];
    // A remainder of 5 changes nothing, so intact files are compared too.
    switch (rng() % 6) {
      case 0:
        for (int i = 0; i < 4; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:
        // The new size is below the old one and can be 0, which gives an empty file.
        bytes.resize(rng() % bytes.size());
        break;
      case 2:
        bytes.insert(rng() % (bytes.size() + 1), std::string(rng() % 100, '['));
        break;
      case 3:
        bytes.insert(0, "\xEF\xBB\xBF");
        break;
      case 4:
        bytes.insert(rng() % (bytes.size() + 1), ";");
        break;
      default:
        break;
    }
    ::pedido::ImportRequest req;
    req.set_file_name(formato == Formato::kCsv ? "vendas.csv" : "vendas.json");
    req.set_data(file::EncodeBase64(bytes));
    const absl::Status conferido = ConfereArquivo(req);
    const absl::Status lido = DocumentosDoArquivo(formato, bytes, MapaPadrao()).status();
    // Status equality covers code and message, and two OK results are equal as well.
    EXPECT_EQ(conferido, lido) << bytes;
  }
  // Lists and archives pass unread.
  ::pedido::ImportRequest lista;
  lista.set_file_name("vendas.CSV");
  lista.set_data("lixo");
  EXPECT_TRUE(ConfereArquivo(lista).ok());
  lista.set_file_name("vendas.zip");
  EXPECT_TRUE(ConfereArquivo(lista).ok());
}

TEST(ImportacaoEntrada, ThePictureOfAnOrder) {
  struct Caso {
    size_t bytes;
    std::string tipo, erro;
  };
  // The limit is 5 * 1024 * 1024 = 5242880 bytes, still accepted; one byte more is refused. A
  // missing type is refused like a wrong one, but with no image bytes even a wrong type passes.
  const Caso casos[] = {
      {5242881, "image/jpeg", "A imagem passa de 5 MB. Envie uma foto menor."},
      {5242880, "image/jpeg", ""},
      {10, "application/pdf", "Envie uma imagem (JPEG, PNG ou WebP)."},
      {10, "", "Envie uma imagem (JPEG, PNG ou WebP)."},
      {0, "application/pdf", ""},
  };
  for (const Caso& c : casos) {
    ::pedido::LeDocumentoIaRequest r;
    r.set_imagem(std::string(c.bytes, 'x'));
    r.set_mime_type(c.tipo);
    const absl::Status st = ConfereImagemDoDocumento(r);
    EXPECT_EQ(st.message(), c.erro) << c.bytes << " " << c.tipo;
    if (!c.erro.empty()) {
      EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
    }
  }
}

}  // namespace
}  // namespace dv::pedido::importacao
