// Import, export, contact verification and reports of the person service,
// over the person CRUD server and a SQLite file on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "absl/strings/str_cat.h"
#include "apps/person/service/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "grpc/status_errors.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"

namespace dv::person {
namespace {

using nlohmann::json;
using ::person::Person;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Test CPFs whose last two digits agree with the check-digit rule: for 529982247 the weighted sum
// 295 gives 2, then 347 gives 5. Tests that expect a stored person need such numbers; "123" is
// used below for a document that fails.
constexpr char kCpfMaria[] = "52998224725";
constexpr char kCpfJoao[] = "11144477735";
constexpr char kCpfAna[] = "39053344705";

// The stored rows and the service calls share this org, so what Grava writes is what Todas and
// Lida read back.
Context OrgDoTeste() { return Context().WithValue(std::string("org"), std::string("1")); }

// Default parse options reject unknown fields, so a misspelt field in a test's JSON fails the test
// and prints the text. The failure is non-fatal and the person is returned with whatever was
// parsed.
Person DeJson(const std::string& text) {
  Person p;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &p).ok()) << text;
  return p;
}

// Records what was sent; can be told to fail.
struct Enviador : EnviadorDeMensagens {
  struct Envio {
    std::string canal, to, to_name, subject, content;
  };
  // Messages in sending order, appended only when the send succeeds, so the size tells how many
  // went out.
  std::vector<Envio> enviados;
  // Starts as OK. While it holds an error, both send methods return it unchanged and record
  // nothing.
  absl::Status falha;
  absl::Status SendMail(const Context&, const std::string& to, const std::string& to_name,
                        const std::string& subject, const std::string& content) override {
    if (!falha.ok()) return falha;
    enviados.push_back({"email", to, to_name, subject, content});
    return absl::OkStatus();
  }
  absl::Status SendWhatsApp(const Context&, const std::string& to,
                            const std::string& content) override {
    if (!falha.ok()) return falha;
    enviados.push_back({"whatsapp", to, "", "", content});
    return absl::OkStatus();
  }
  // The four digits of the last message.
  std::string UltimoCodigo() const {
    // Needs at least one recorded message, because back() on an empty vector is undefined.
    const std::string& t = enviados.back().content;
    // The code follows the first "é " of the text. That marker is three bytes in UTF-8, so its
    // size is added rather than the two characters seen on screen. A reworded message must keep
    // the marker ahead of the code, with no earlier "é ".
    const size_t i = t.find("é ") + std::string("é ").size();
    return t.substr(i, 4);
  }
};

// Returns the same services whatever the request says. A test therefore checks filtering through
// the recorded request, and an "active" report can still contain inactive services.
struct Convenios : ServicosDeConvenio {
  std::vector<::partnershipservice::PartnershipService> servicos;
  std::vector<::partnershipservice::ListRequest> pedidos;
  absl::StatusOr<std::vector<::partnershipservice::PartnershipService>> List(
      const Context&, const ::partnershipservice::ListRequest& req) override {
    pedidos.push_back(req);
    return servicos;
  }
};

// Builds a new stack for each test: temporary database, recording store, person server, then the
// service with fake cloud dependencies. The fakes capture the fixture and read its fields when
// called, so a test can change the clock, the refused keys or the sender's failure between two
// calls of the same service.
class OperacoesDePessoas : public ::testing::Test {
 protected:
  void SetUp() override {
    banco_ = std::make_unique<dao::testing::BancoTemporario>("person_ops");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a database.
    ASSERT_TRUE(banco_->db());
    // The recorder wraps the real SQLite store: rows are truly written and the tests can also
    // count saves and list calls.
    store_ = std::make_shared<crud::testing::RecordingCrud>(
        dao::sqlitejson::NewSQLDataBase(banco_->db(), "pessoa", Person::default_instance()));
    auto server = NewPersonServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    DependenciasDaNuvem nuvem;
    nuvem.checaPermissao = [this](const Context&, std::string_view chave) {
      // Recorded before the decision, so a refused key shows up in chaves_ too.
      chaves_.emplace_back(chave);
      if (recusadas_.count(std::string(chave)))
        return absl::PermissionDeniedError("usuário não tem permissão para essa operação");
      return absl::OkStatus();
    };
    nuvem.mensagens =
        [this](const Context&) -> absl::StatusOr<std::shared_ptr<EnviadorDeMensagens>> {
      // Failing to obtain a sender is a different path from a sender that fails to send; this one
      // is driven by semMensagens_, the other by the sender's falha.
      if (!semMensagens_.ok()) return semMensagens_;
      return std::static_pointer_cast<EnviadorDeMensagens>(enviador_);
    };
    nuvem.convenios = convenios_;
    // Reads agora_ at the time of the call, which is why moving the field forward ages a code
    // already sent.
    nuvem.agora = [this] { return agora_; };
    service_ = std::make_unique<Service>(*server, nullptr, std::move(nuvem));
  }
  void TearDown() override {
    // Released from the top of the stack down: the service uses the server over the store, and the
    // store was built on the database handle, so the database goes last.
    service_.reset();
    store_.reset();
    banco_.reset();
  }

  // Creates through the person server rather than writing a row, so the result carries the
  // generated ids and the normalised text, such as "Maria" stored as "MARIA". On failure it marks
  // the test as failed and returns an empty person.
  Person Grava(const std::string& text) {
    ::person::CreateRequest req;
    *req.mutable_person() = DeJson(text);
    auto r = service_->server().Create(OrgDoTeste(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->person() : Person();
  }
  std::vector<Person> Todas() {
    ::Filter f;
    // Well above the 20,000 rows of the largest test, so the limit does not cut the result.
    f.set_limit(100000);
    auto found = service_->server().generic().dao().List(OrgDoTeste(), f);
    EXPECT_TRUE(found.ok()) << found.status();
    std::vector<Person> out;
    // The generic store returns base messages. The cast holds because the store was created with
    // Person as its prototype.
    for (const auto& m : *found) out.push_back(static_cast<const Person&>(*m));
    // Sorted by name so that tests can index by position: "JOAO NOVO" comes before "MARIA"
    // whatever order the store returns.
    std::sort(out.begin(), out.end(),
              [](const Person& a, const Person& b) { return a.name() < b.name(); });
    return out;
  }
  // Reads the stored row, so a test can tell what was saved from what a reply merely contained.
  Person Lida(const std::string& id) {
    auto r = service_->server().generic().dao().Get(OrgDoTeste(), id);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? static_cast<const Person&>(**r) : Person();
  }
  // The route with persons already in the request; ImportaArquivo takes the route with a file name
  // and its content.
  absl::StatusOr<::person::ImportResponse> Importa(std::vector<std::string> pessoas) {
    ::person::ImportRequest req;
    for (const auto& p : pessoas) *req.add_persons() = DeJson(p);
    return service_->Import(OrgDoTeste(), req);
  }
  // The content goes as given: plain JSON, base64 or a data URL, as the test chooses. The two
  // flags default to a customer import, since a request with neither is refused.
  absl::StatusOr<::person::ImportResponse> ImportaArquivo(const std::string& nome,
                                                          const std::string& conteudo,
                                                          bool cliente = true,
                                                          bool fornecedor = false) {
    ::person::ImportRequest req;
    req.set_file_name(nome);
    req.set_file_string(conteudo);
    req.set_cliente(cliente);
    req.set_fornecedor(fornecedor);
    return service_->Import(OrgDoTeste(), req);
  }

  std::unique_ptr<dao::testing::BancoTemporario> banco_;
  std::shared_ptr<crud::testing::RecordingCrud> store_;
  std::unique_ptr<Service> service_;
  // Keys in the order they were asked for.
  std::vector<std::string> chaves_;
  // Keys to refuse; empty means that all are granted.
  std::set<std::string> recusadas_;
  absl::Status semMensagens_;
  std::shared_ptr<Enviador> enviador_ = std::make_shared<Enviador>();
  std::shared_ptr<Convenios> convenios_ = std::make_shared<Convenios>();
  // 02:59:59 UTC on 1 February is 23:59:59 on 31 January at -03:00. One second before local
  // midnight, a date built in UTC would show another day and month, so the export tests catch the
  // wrong time zone.
  absl::Time agora_ =
      absl::FromCivil(absl::CivilSecond(2025, 2, 1, 2, 59, 59), absl::UTCTimeZone());
};

std::vector<std::string> Tags(const Person& p) {
  std::vector<std::string> out;
  for (const auto& t : p.tags()) out.push_back(t.value());
  return out;
}

// ---- import ----

using ImportacaoDePessoas = OperacoesDePessoas;

TEST_F(ImportacaoDePessoas, ListCompletesTheStoredPersonAndCreatesTheNewOne) {
  const Person maria = Grava(absl::StrCat(R"({"name":"Maria","cpfCnpj":")", kCpfMaria, R"("})"));
  // Drops the calls made by Grava, leaving the import's own saves to be counted below.
  store_->Clear();
  // Name in lower case and document with punctuation: the match with the stored person has to work
  // on the digits, 529.982.247-25 against 52998224725.
  auto r = Importa({absl::StrCat(R"({"name":"maria","name2":"Mari","cpfCnpj":"529.982.247-25",
                                   "tags":[{"value":"vendor"}]})"),
                    absl::StrCat(R"({"name":"João Novo","cpfCnpj":")", kCpfJoao, R"("})")});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->result(), "Importação concluída com sucesso! 2 pessoas processadas.");
  EXPECT_EQ(r->success_count(), 2);
  EXPECT_EQ(r->failed_count(), 0);
  const auto todas = Todas();
  ASSERT_EQ(todas.size(), 2u);
  // "JOAO NOVO" sorts first, so index 1 is Maria. Her id must survive the import; a new id would
  // mean a second person instead of a completed one.
  EXPECT_EQ(todas[1].id(), maria.id());
  EXPECT_EQ(todas[1].name2(), "MARI");
  // The imported "vendor" joins the tag she already had rather than replacing it.
  EXPECT_THAT(Tags(todas[1]), UnorderedElementsAre("customer", "vendor"));
  EXPECT_EQ(todas[0].name(), "JOAO NOVO");
  // The request gave no id for this person, so the import generates one, and it must decode as a
  // KSUID.
  EXPECT_TRUE(str::ksuid::Decode(todas[0].id()).has_value()) << todas[0].id();
  EXPECT_EQ(store_->Saves(), 2);
  // The whole list is compared, so this also shows that the import asks once and that Grava asked
  // for no key.
  EXPECT_EQ(chaves_, std::vector<std::string>{"pessoa.importacao"});
}

TEST_F(ImportacaoDePessoas, NewIdsAndRepeatedPersons) {
  const std::string id = str::Uuid();
  auto r =
      Importa({absl::StrCat(R"({"id":")", id, R"(","name":"Com Id"})"),
               absl::StrCat(R"({"name":"Dupla","cpfCnpj":")", kCpfAna, R"(","obs":"primeira"})"),
               absl::StrCat(R"({"name":"Dupla","cpfCnpj":")", kCpfAna, R"(","obs":"segunda"})"),
               R"({"name":"So Nome","cpfCnpj":"11222333000181"})"});
  ASSERT_TRUE(r.ok()) << r.status();
  // Four items go in, but the two named "Dupla" share a CPF and become one person. The count is of
  // persons after merging: 3, not 4.
  EXPECT_EQ(r->success_count(), 3);
  const auto todas = Todas();
  ASSERT_EQ(todas.size(), 3u);
  // A given UUID is kept as the id of the new person.
  EXPECT_EQ(todas[0].id(), id);
  // Of two items for the same document, the later value wins.
  EXPECT_EQ(todas[1].obs(), "segunda");
  EXPECT_EQ(todas[2].name(), "SO NOME");
}

TEST_F(ImportacaoDePessoas, ValidationFailuresAreCountedAndListed) {
  auto parcial = Importa({absl::StrCat(R"({"name":"Um","cpfCnpj":")", kCpfMaria, R"("})"),
                          absl::StrCat(R"({"name":"Dois","cpfCnpj":")", kCpfJoao, R"("})"),
                          absl::StrCat(R"({"cpfCnpj":")", kCpfAna, R"("})")});
  ASSERT_TRUE(parcial.ok()) << parcial.status();
  EXPECT_EQ(parcial->success_count(), 2);
  EXPECT_EQ(parcial->failed_count(), 1);
  ASSERT_EQ(parcial->validation_errors_size(), 1);
  // The third person has a document but no name, and the error names the missing field.
  EXPECT_THAT(parcial->validation_errors(0), HasSubstr("Nome"));
  // Compared whole, with the line break and three tabs inside the text. The numbers are 2 stored,
  // 3 received and 1 failed.
  EXPECT_EQ(parcial->result(),
            absl::StrCat("Foram importados 2 pessoas de 3, 1 falharam nas validações.\n\t\t\t"
                         "Detalhes dos erros: [",
                         parcial->validation_errors(0), "]"));
  // Every person failing: the screen's text, with what failed.
  auto nenhuma = Importa({R"({"name":"X","cpfCnpj":"123"})", R"({"name":"Y","obs":"a"})"});
  ASSERT_TRUE(nenhuma.ok()) << nenhuma.status();
  // The text speaks of persons already registered, yet the cause here is validation. Callers learn
  // the real reason from failed_count and validation_errors.
  EXPECT_EQ(nenhuma->result(), "Nenhuma pessoa foi gravada pois todos já estavam cadastrados");
  EXPECT_EQ(nenhuma->success_count(), 0);
  EXPECT_EQ(nenhuma->failed_count(), 2);
  EXPECT_EQ(nenhuma->validation_errors_size(), 2);
  // The two persons of the first import remain; the second import added none.
  EXPECT_EQ(Todas().size(), 2u);
}

TEST_F(ImportacaoDePessoas, RefusedRequests) {
  recusadas_.insert("pessoa.importacao");
  auto recusada = Importa({R"({"name":"Um"})"});
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kPermissionDenied);
  recusadas_.clear();
  // With neither persons nor a file, the request is an error rather than a successful import of
  // zero.
  EXPECT_EQ(Importa({}).status(), absl::InvalidArgumentError("empty list to import"));
  struct Case {
    std::string nome, arquivo, conteudo;
    bool cliente, fornecedor;
    std::string erro;
  };
  // The last line has no line break. This content is good, so the cases that use it fail for their
  // flags or file name alone.
  const std::string csv = file::EncodeBase64("nome;cpfcnpj\nUm;" + std::string(kCpfMaria));
  // The extension is case sensitive, so ".CSV" is refused. In "c:\dados.x\pessoas" the dot belongs
  // to a folder, so the extension is empty. A header without nome and a line without nome share
  // one message, while a header with no lines has its own. JSON items are counted from 1, so the
  // third element is "item 3".
  const Case casos[] = {
      {"no flag", "p.csv", csv, false, false,
       "É preciso escolher pelo menos uma opção, cliente ou/e fornecedor"},
      {"xlsx", "pasta/p.xlsx", csv, true, false, "formato de arquivo não suportado: .xlsx"},
      {"capital CSV", "p.CSV", csv, true, false, "formato de arquivo não suportado: .CSV"},
      {"no extension", "c:\\dados.x\\pessoas", csv, true, false,
       "formato de arquivo não suportado: "},
      {"header without nome", "p.csv", file::EncodeBase64("name;cpfcnpj\nUm;1\n"), true, false,
       "arquivo incompatível com o arquivo csv para Pessoa"},
      {"a line without nome", "p.csv", file::EncodeBase64("nome;cpfcnpj\nUm;1\n;2\n"), false, true,
       "arquivo incompatível com o arquivo csv para Pessoa"},
      {"header alone", "p.csv", file::EncodeBase64("nome;cpfcnpj\n"), true, true,
       "arquivo incompatível com o arquivo csv do modelo de pessoas"},
      {"json object", "p.json", R"({"name":"Um"})", true, false,
       "erro ao fazer parse do JSON (esperado array de pessoas): o conteúdo não é um array"},
      {"third json element", "p.json", R"([{"name":"A"},{"name":"B"},{"name":7}])", true, false,
       "item 3: erro ao decodificar pessoa: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = ImportaArquivo(c.arquivo, c.conteudo, c.cliente, c.fornecedor);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    // Only the start is compared, because the item error is followed by the decoder's own text.
    EXPECT_THAT(std::string(r.status().message()), ::testing::StartsWith(c.erro));
  }
  // Covers files with good entries before the bad one: "A" and "B" precede the failing third item
  // and must not be stored.
  EXPECT_TRUE(Todas().empty());
}

TEST_F(ImportacaoDePessoas, CsvFileInUtf8OrLatin1) {
  const std::string csv = absl::StrCat(
      "nome;nome2;cpfcnpj;ie;contato;telefone1;telefone2;email;endereco;cidade;uf;datacadastro\n"
      "João da Silva;Joãozinho;",
      kCpfJoao,
      ";12.345-6;Fulano;(85) 3333-4444;85999998888; Joao@Exemplo.COM ;Rua A;Fortaleza;CE;"
      "05/03/2024\n");
  // The same text in Latin-1: "ã" is one byte.
  std::string emLatin1;
  // Rewrites the UTF-8 text as Latin-1. "ã" takes two bytes in UTF-8, so a match writes the single
  // byte E3 and skips one more input byte. The rest of the text is ASCII, which is the same in
  // both encodings, so one replacement is enough.
  for (size_t i = 0; i < csv.size(); ++i) {
    if (csv.compare(i, 2, "ã") == 0) {
      emLatin1.push_back('\xE3');
      ++i;
    } else {
      emLatin1.push_back(csv[i]);
    }
  }
  // Both passes run on the same database. The second import finds the person by CPF, so one person
  // with two contacts also shows that importing again duplicates neither.
  for (const std::string& bytes : {csv, emLatin1}) {
    // The prefix imitates a browser's data URL and has to be removed before the base64 is decoded.
    auto r = ImportaArquivo("pessoas.csv", "data:text/csv;base64," + file::EncodeBase64(bytes),
                            true, true);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->result(), "Importação concluída com sucesso. 1 pessoa(s) gravada(s).");
    const auto todas = Todas();
    ASSERT_EQ(todas.size(), 1u);
    const Person& p = todas[0];
    EXPECT_EQ(p.name(), "JOAO DA SILVA");
    EXPECT_EQ(p.name2(), "JOAOZINHO");
    // Punctuation is dropped: "12.345-6" becomes "123456".
    EXPECT_EQ(p.ident(), "123456");
    EXPECT_THAT(Tags(p), UnorderedElementsAre("customer", "vendor"));
    ASSERT_EQ(p.address_size(), 1);
    EXPECT_EQ(p.address(0).city(), "FORTALEZA");
    ASSERT_EQ(p.contacts_size(), 2);
    // The cell had spaces around it and capitals; the stored e-mail is trimmed and in lower case.
    // The first contact takes the e-mail, the second takes telefone2.
    EXPECT_EQ(p.contacts(0).email(), "joao@exemplo.com");
    EXPECT_EQ(p.contacts(1).phone(), "85999998888");
    // 05/03/2024 is read as day/month/year, giving 5 March. It is formatted at -03:00 because
    // midnight UTC would fall on 4 March there.
    EXPECT_EQ(absl::FormatTime("%Y-%m-%d", absl::FromUnixSeconds(p.created_at().seconds()),
                               absl::FixedTimeZone(-3 * 3600)),
              "2024-03-05");
  }
}

TEST_F(ImportacaoDePessoas, CsvContactsWithAMalformedEmail) {
  // Both lines carry the same bad e-mail. They differ in telefone2: "Um" has one, which makes a
  // second contact, and "Dois" has no phone at all.
  auto r = ImportaArquivo("p.csv", file::EncodeBase64(absl::StrCat(
                                       "nome;cpfcnpj;contato;telefone1;telefone2;email\n", "Um;",
                                       kCpfMaria, ";Fulano;;85999998888;nao-e-email\n", "Dois;",
                                       kCpfJoao, ";Beltrano;;;nao-e-email\n")));
  ASSERT_TRUE(r.ok()) << r.status();
  // The second contact of the first line keeps the malformed e-mail, which
  // fails; the second line's one contact has none.
  EXPECT_EQ(r->success_count(), 1);
  ASSERT_EQ(r->validation_errors_size(), 1);
  // The error begins with the person's normalised name, so "Um" in the file appears as "UM: ".
  EXPECT_THAT(r->validation_errors(0), ::testing::StartsWith("UM: "));
  EXPECT_THAT(r->validation_errors(0), HasSubstr("Email"));
  const auto todas = Todas();
  // "Dois" is the person stored: its contact is kept and the e-mail left empty.
  ASSERT_EQ(todas.size(), 1u);
  ASSERT_EQ(todas[0].contacts_size(), 1);
  EXPECT_EQ(todas[0].contacts(0).email(), "");
}

TEST_F(ImportacaoDePessoas, JsonFileMergedByDocumentOrName) {
  const Person maria = Grava(absl::StrCat(R"({"name":"Maria","cpfCnpj":")", kCpfMaria, R"("})"));
  // The first item has a foreign id and another name, but its CPF is Maria's and decides the
  // match. The second has no document and is matched by name. Its unknown field is ignored, unlike
  // in DeJson, where it would fail.
  const std::string json =
      absl::StrCat(R"([{"id":"nao-e-ksuid","name":"Outro Nome","name2":"Nova","cpfCnpj":")",
                   kCpfMaria, R"("},{"name":"ana sem doc","desconhecido":1}])");
  // Plain JSON first, then the same text in base64 with a UTF-8 byte order mark. The second pass
  // must find both persons again, so the total stays at 2.
  for (const std::string& conteudo : {json, file::EncodeBase64("\xEF\xBB\xBF" + json)}) {
    auto r = ImportaArquivo("p.json", conteudo, false, true);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->result(), "Importação concluída com sucesso. 2 pessoa(s) gravada(s).");
  }
  const auto todas = Todas();
  ASSERT_EQ(todas.size(), 2u);
  EXPECT_EQ(todas[0].name(), "ANA SEM DOC");
  // The stored id wins over the "nao-e-ksuid" of the file.
  EXPECT_EQ(todas[1].id(), maria.id());
  EXPECT_EQ(todas[1].name2(), "NOVA");
  // The import ran with the vendor flag alone: it adds "vendor" and leaves the existing "customer"
  // in place.
  EXPECT_THAT(Tags(todas[1]), UnorderedElementsAre("customer", "vendor"));

  // Items with neither document nor name cannot be matched or created. The call still succeeds and
  // reports them through the text and failed_count.
  auto semChave = ImportaArquivo("p.json", R"([{"obs":"a"},{"obs":"b"}])");
  ASSERT_TRUE(semChave.ok()) << semChave.status();
  EXPECT_EQ(semChave->result(),
            "Nenhum registro processável: cada item precisa de CPF/CNPJ ou nome reconhecível no "
            "arquivo.");
  EXPECT_EQ(semChave->failed_count(), 2);
}

// A big file costs a few store calls, not one per line.
TEST_F(ImportacaoDePessoas, TwentyThousandLinesInThreeLookupsAndTwoSaves) {
  for (int i = 0; i < 50; ++i) Grava(absl::StrCat(R"({"name":"Pessoa )", i, R"("})"));
  // The 50 creations above also went through the store and would spoil the limits checked below.
  store_->Clear();
  std::string csv = "nome;obs\n";
  for (int i = 0; i < 20000; ++i) absl::StrAppend(&csv, "Pessoa ", i, ";linha ", i, "\n");
  auto r = ImportaArquivo("p.csv", file::EncodeBase64(csv));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->success_count(), 20000);
  // Fixed limits whatever the number of lines: a lookup or save per person would give thousands of
  // calls here.
  EXPECT_LE(store_->ListFilters().size(), 3u);
  EXPECT_LE(store_->Saves(), 2);
  // Pessoa 0 to 49 existed and were completed, so the total is 20,000 and not 20,050.
  EXPECT_EQ(Todas().size(), 20000u);
}

// ---- export ----

using ExportacaoDePessoas = OperacoesDePessoas;

// The export travels as base64 text, so it is decoded before being compared.
std::string Arquivo(const ::person::ExportPersonsResponse& r) {
  return file::DecodeBase64(r.export_().file_content());
}

TEST_F(ExportacaoDePessoas, CsvWithEscapedValues) {
  ::person::ExportPersonsRequest req;
  req.set_format(::exports::EXPORT_FORMAT_CSV);
  const std::string cabecalho =
      "id;name;name2;cpf_cnpj;codigo;ident;status;tags;resale;grupo_id;grupo_nome;pai;mae;obs\n";
  auto vazio = service_->Export(OrgDoTeste(), req);
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  // With no persons the file still has its header line, ending in a line break.
  EXPECT_EQ(Arquivo(*vazio), cabecalho);
  // The fixture's clock at -03:00: 31 January, 23:59:59, although it is already February in UTC.
  EXPECT_EQ(vazio->export_().file_name(), "pessoas_20250131_235959.csv");
  EXPECT_EQ(vazio->export_().content_type(), "text/csv");
  EXPECT_FALSE(vazio->export_().has_metadata());

  const Person p =
      Grava(absl::StrCat(R"({"name":"Loja; Boa","cpfCnpj":")", kCpfMaria,
                         R"(","tags":[{"value":"a;b"}],"pai":"O \"Pai\"","obs":"xy"})"));
  req.set_include_metadata(true);
  auto r = service_->Export(OrgDoTeste(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  // A name containing the separator is put in quotes. Quotes inside a value are doubled as well,
  // so O "Pai" becomes "O ""Pai""". Empty fields leave neighbouring semicolons.
  EXPECT_EQ(Arquivo(*r),
            absl::StrCat(cabecalho, p.id(), ";\"LOJA; BOA\";;", kCpfMaria,
                         ";;;PERSON_STATUS_ACTIVE;a;b;false;;;\"O \"\"Pai\"\"\";;xy\n"));
  const auto& m = r->export_().metadata();
  EXPECT_EQ(m.version(), "1.0");
  EXPECT_EQ(m.entity(), "person");
  // The same instant as in the file name, here with its offset written out.
  EXPECT_EQ(m.exported_at(), "2025-01-31T23:59:59-03:00");
  EXPECT_EQ(m.total_records(), 1);
  EXPECT_EQ(chaves_.back(), "pessoa.exportacao");
}

TEST_F(ExportacaoDePessoas, JsonAndTheTypeChoice) {
  Grava(R"({"name":"Cliente","tags":[{"value":"customer"}]})");
  Grava(R"({"name":"Fornecedor","tags":[{"value":"vendor"}]})");
  struct Case {
    bool clientes, fornecedores;
    std::vector<std::string> nomes;
  };
  // No flag exports both persons. With both flags set the vendor choice prevails: the result is
  // the vendor alone, not the two together.
  const Case casos[] = {
      {false, false, {"CLIENTE", "FORNECEDOR"}},
      {true, false, {"CLIENTE"}},
      {false, true, {"FORNECEDOR"}},
      {true, true, {"FORNECEDOR"}},
  };
  for (const auto& c : casos) {
    ::person::ExportPersonsRequest req;
    req.set_format(::exports::EXPORT_FORMAT_JSON);
    req.set_only_customers(c.clientes);
    req.set_only_vendors(c.fornecedores);
    auto r = service_->Export(OrgDoTeste(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->export_().content_type(), "application/json");
    EXPECT_EQ(r->export_().file_name(), "pessoas_20250131_235959.json");
    const std::string texto = Arquivo(*r);
    // Fixes the layout: an array, even for one person, indented by two spaces.
    EXPECT_THAT(texto, ::testing::StartsWith("[\n  {\n    \""));
    std::vector<std::string> nomes;
    for (const auto& p : json::parse(texto)) nomes.push_back(p["name"]);
    // Sorted so that the comparison does not depend on the order of the export.
    std::sort(nomes.begin(), nomes.end());
    EXPECT_EQ(nomes, c.nomes) << c.clientes << c.fornecedores;
  }
  ::person::ExportPersonsRequest outro;
  // A format never set is the enum's zero value, and the error shows its name.
  EXPECT_EQ(
      service_->Export(OrgDoTeste(), outro).status(),
      absl::InvalidArgumentError("formato de exportação não suportado: EXPORT_FORMAT_UNSPECIFIED"));
  recusadas_.insert("pessoa.exportacao");
  outro.set_format(::exports::EXPORT_FORMAT_CSV);
  EXPECT_EQ(service_->Export(OrgDoTeste(), outro).status().code(),
            absl::StatusCode::kPermissionDenied);
}

// ---- contact verification ----

class VerificacaoDeContato : public OperacoesDePessoas {
 protected:
  // The base must run first, since Grava needs the service it builds. The second contact has
  // neither e-mail nor phone and serves the refusal cases.
  void SetUp() override {
    OperacoesDePessoas::SetUp();
    pessoa_ = Grava(R"({"name":"Maria","contacts":[
        {"name":"Maria","email":"maria.ab@exemplo.com","phone":"(11) 98765-4321"},
        {"name":"Sem Nada"}]})");
    // The JSON gives no contact id; it is assigned on creation and read from the returned person.
    contato_ = pessoa_.contacts(0).id();
  }
  // An empty contato selects the default contact, so this helper cannot send an empty id. The test
  // of refusals builds its requests by hand for that reason.
  absl::StatusOr<::person::SendContactVerificationResponse> Envia(::person::ContactChannel canal,
                                                                  std::string contato = "") {
    ::person::SendContactVerificationRequest req;
    req.set_person_id(pessoa_.id());
    req.set_contact_id(contato.empty() ? contato_ : contato);
    req.set_channel(canal);
    return service_->SendContactVerification(OrgDoTeste(), req);
  }
  // Acts on pessoa_ and contato_ as they are at the call, so a test that changes them redirects
  // this helper and Envia together.
  absl::StatusOr<::person::ConfirmContactVerificationResponse> Confirma(const std::string& codigo) {
    ::person::ConfirmContactVerificationRequest req;
    req.set_person_id(pessoa_.id());
    req.set_contact_id(contato_);
    req.set_code(codigo);
    return service_->ConfirmContactVerification(OrgDoTeste(), req);
  }
  ::person::Contact Contato() { return Lida(pessoa_.id()).contacts(0); }
  // A code that is not the one sent.
  std::string Errado() { return enviador_->UltimoCodigo() == "0000" ? "0001" : "0000"; }

  // The person as returned on creation. It does not follow later changes; Contato() reads the
  // current row.
  Person pessoa_;
  std::string contato_;
};

// The same answer for a code already used, expired or voided by wrong attempts.
constexpr char kNenhum[] =
    "Nenhum código pendente para este contato. Envie um código antes de confirmar.";
constexpr char kIncorreto[] = "Código incorreto. Confira com a pessoa o código que ela recebeu.";

TEST_F(VerificacaoDeContato, EmailCodeKeptOneWayAndConfirmedOnce) {
  auto enviado = Envia(::person::CONTACT_CHANNEL_EMAIL);
  ASSERT_TRUE(enviado.ok()) << enviado.status();
  EXPECT_EQ(enviado->msg(), "Código enviado. Peça para a pessoa informar o código recebido.");
  // The first two letters stay and the rest before the @ is masked: "maria.ab" has eight, which
  // leaves six asterisks.
  EXPECT_EQ(enviado->sent_to(), "ma******@exemplo.com");
  ASSERT_EQ(enviador_->enviados.size(), 1u);
  const auto& e = enviador_->enviados[0];
  EXPECT_EQ(e.to, "maria.ab@exemplo.com");
  EXPECT_EQ(e.to_name, "MARIA");
  EXPECT_EQ(e.subject, "Confirmação de contato");
  const std::string codigo = enviador_->UltimoCodigo();
  EXPECT_EQ(e.content, absl::StrCat("Seu código de confirmação de contato é ", codigo,
                                    ". Informe este código para quem entrou em contato com você."));
  const auto guardado = Contato();
  EXPECT_EQ(guardado.verification_channel(), "email");
  EXPECT_THAT(guardado.verification_code(), ::testing::StartsWith("v1$"));
  // The stored value has parts separated by "$", and none of those between two separators may be
  // the code in clear.
  EXPECT_EQ(guardado.verification_code().find("$" + codigo + "$"), std::string::npos);

  // One wrong attempt leaves the code pending; the right one still works just after.
  EXPECT_EQ(Confirma(Errado()).status(), absl::InvalidArgumentError(kIncorreto));
  // Surrounding spaces, as left by copying, are ignored.
  auto ok = Confirma("  " + codigo + " ");
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(ok->msg(), "Contato confirmado.");
  EXPECT_EQ(ok->contact().email_verified_at().seconds(), absl::ToUnixSeconds(agora_));
  EXPECT_FALSE(ok->contact().has_phone_verified_at());
  // Confirming erases the stored code, which is why the same code is refused when used a second
  // time.
  EXPECT_EQ(Contato().verification_code(), "");
  EXPECT_EQ(Confirma(codigo).status(), absl::FailedPreconditionError(kNenhum));
}

TEST_F(VerificacaoDeContato, FiveWrongCodesVoidTheCode) {
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_EMAIL).ok());
  const std::string codigo = enviador_->UltimoCodigo();
  // Alternates a wrong code on even turns with an empty one on odd turns, so both must count as
  // attempts. The last one still answers "incorrect"; the code is already void when that answer
  // arrives.
  for (int i = 0; i < kTentativasDoCodigo; ++i)
    EXPECT_EQ(Confirma(i % 2 ? "" : Errado()).status(), absl::InvalidArgumentError(kIncorreto))
        << i;
  EXPECT_EQ(Contato().verification_code(), "");
  // Even the right code is refused now, and as "none pending" rather than "incorrect".
  EXPECT_EQ(Confirma(codigo).status(), absl::FailedPreconditionError(kNenhum));
  // A new code starts the count again.
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_EMAIL).ok());
  // One attempt short of the limit, the code still has to work. If the earlier attempts were
  // carried over, it would be void by now.
  for (int i = 0; i < kTentativasDoCodigo - 1; ++i) ASSERT_FALSE(Confirma(Errado()).ok());
  EXPECT_TRUE(Confirma(enviador_->UltimoCodigo()).ok());
}

TEST_F(VerificacaoDeContato, CodeExpiresAfterThirtyMinutes) {
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_EMAIL).ok());
  // One second before the limit is still valid; exactly at the limit, tested next, is expired.
  agora_ += kValidadeDoCodigo - absl::Seconds(1);
  EXPECT_TRUE(Confirma(enviador_->UltimoCodigo()).ok());
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_EMAIL).ok());
  // The clock was not put back. The second code was sent at the moved time and its validity counts
  // from there.
  agora_ += kValidadeDoCodigo;
  EXPECT_EQ(Confirma(enviador_->UltimoCodigo()).status(), absl::FailedPreconditionError(kNenhum));
  // Trying an expired code also erases it from the contact.
  EXPECT_EQ(Contato().verification_code(), "");
}

TEST_F(VerificacaoDeContato, PhoneCodeReplacesTheEmailOne) {
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_EMAIL).ok());
  const std::string porEmail = enviador_->UltimoCodigo();
  auto porTelefone = Envia(::person::CONTACT_CHANNEL_PHONE);
  ASSERT_TRUE(porTelefone.ok()) << porTelefone.status();
  // The phone has eleven digits: seven are masked and the last four shown.
  EXPECT_EQ(porTelefone->sent_to(), "*******4321");
  EXPECT_EQ(enviador_->enviados.back().canal, "whatsapp");
  // The punctuation is removed and the country code 55 is put in front of 11987654321.
  EXPECT_EQ(enviador_->enviados.back().to, "5511987654321");
  const std::string codigo = enviador_->UltimoCodigo();
  // The two codes can come out equal by chance, and then the first would be rightly accepted, so
  // the check runs only when they differ.
  if (porEmail != codigo) {
    EXPECT_FALSE(Confirma(porEmail).ok());
  }
  auto ok = Confirma(codigo);
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_TRUE(ok->contact().has_phone_verified_at());
  EXPECT_FALSE(ok->contact().has_email_verified_at());
}

TEST_F(VerificacaoDeContato, DestinationsAndRefusals) {
  // A phone with its country code goes as its digits; a short e-mail shows whole.
  Person outra = Grava(R"({"name":"Outra","contacts":[
      {"name":"Outra","email":"a@bc.com","phone":"+55 (11) 98765-4321"}]})");
  // From here Envia works on this person and contact.
  pessoa_ = outra;
  contato_ = outra.contacts(0).id();
  auto email = Envia(::person::CONTACT_CHANNEL_EMAIL);
  ASSERT_TRUE(email.ok()) << email.status();
  EXPECT_EQ(email->sent_to(), "a@bc.com");
  ASSERT_TRUE(Envia(::person::CONTACT_CHANNEL_PHONE).ok());
  // The number already had +55, so it is not prefixed twice.
  EXPECT_EQ(enviador_->enviados.back().to, "5511987654321");

  struct Case {
    std::string nome, pessoa, contato;
    ::person::ContactChannel canal;
    absl::Status erro;
  };
  // Sorted by name, Todas()[0] is MARIA, and contacts(1) is the one with no data. In "no person"
  // the contact id exists but the person does not, so the answer must speak of the person.
  const Case casos[] = {
      {"no e-mail", Todas()[0].id(), Todas()[0].contacts(1).id(), ::person::CONTACT_CHANNEL_EMAIL,
       absl::FailedPreconditionError("Este contato não tem e-mail cadastrado.")},
      {"no channel", outra.id(), contato_, ::person::CONTACT_CHANNEL_UNSPECIFIED,
       absl::InvalidArgumentError("Escolha e-mail ou telefone para verificar.")},
      {"no person", "nope", contato_, ::person::CONTACT_CHANNEL_EMAIL,
       absl::NotFoundError("Cadastro não encontrado.")},
      {"no contact", outra.id(), "nope", ::person::CONTACT_CHANNEL_EMAIL,
       absl::NotFoundError("Contato não encontrado neste cadastro.")},
      {"empty ids", "", "", ::person::CONTACT_CHANNEL_EMAIL,
       absl::InvalidArgumentError("pessoa e contato precisam ser informados")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::person::SendContactVerificationRequest req;
    req.set_person_id(c.pessoa);
    req.set_contact_id(c.contato);
    req.set_channel(c.canal);
    // Status equality covers both the code and the full message, which the user sees.
    EXPECT_EQ(service_->SendContactVerification(OrgDoTeste(), req).status(), c.erro);
  }
}

TEST_F(VerificacaoDeContato, SenderFailuresSaveNothing) {
  semMensagens_ = absl::UnavailableError("fora do ar");
  // No sender could be obtained: the cause is kept in the text, but the code becomes Internal.
  EXPECT_EQ(Envia(::person::CONTACT_CHANNEL_EMAIL).status(),
            absl::InternalError("falha ao obter cliente de mensagem: fora do ar"));
  semMensagens_ = absl::OkStatus();
  enviador_->falha = absl::FailedPreconditionError("envio de WhatsApp não contratado");
  // A failed precondition from the sender passes through unchanged, so the user reads its message.
  // Other errors, such as the next one, become Internal with a prefix.
  EXPECT_EQ(Envia(::person::CONTACT_CHANNEL_PHONE).status(), enviador_->falha);
  enviador_->falha = absl::UnavailableError("tempo esgotado");
  EXPECT_EQ(Envia(::person::CONTACT_CHANNEL_PHONE).status(),
            absl::InternalError("falha ao enviar o código de verificação: tempo esgotado"));
  // After three failures no code is pending, so nobody is asked for a code that was never
  // delivered.
  EXPECT_EQ(Contato().verification_code(), "");
}

TEST_F(VerificacaoDeContato, VouchRecordsWhoAndWhen) {
  ::person::VouchContactRequest req;
  req.set_person_id(pessoa_.id());
  req.set_contact_id(pessoa_.contacts(1).id());
  req.set_channel(::person::CONTACT_CHANNEL_PHONE);
  // A channel can be vouched for only if the contact has data for it; this contact has no phone.
  EXPECT_EQ(service_->VouchContact(OrgDoTeste(), req).status(),
            absl::FailedPreconditionError("Este contato não tem telefone cadastrado."));
  req.set_contact_id(contato_);
  auto r = service_->VouchContact(OrgDoTeste(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->msg(), "Contato garantido por você.");
  // The test context carries an org but no user, and the vouch is then recorded under the system's
  // name.
  EXPECT_EQ(r->contact().phone_vouch().user_id(), "SYSTEM");
  EXPECT_EQ(r->contact().phone_vouch().user_name(), "Sistema");
  EXPECT_EQ(r->contact().phone_vouch().at().seconds(), absl::ToUnixSeconds(agora_));
  // Vouching is kept per channel: the phone's leaves the e-mail's untouched.
  EXPECT_FALSE(Contato().has_email_vouch());
  EXPECT_TRUE(Contato().has_phone_vouch());
}

// ---- reports ----

using RelatorioDePessoas = OperacoesDePessoas;

// The report arrives as JSON text inside the response. On failure the test is marked and a null
// JSON value returned.
json Dados(const absl::StatusOr<::person::ReportResponse>& r) {
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? json::parse(r->response().data()) : json();
}

TEST_F(RelatorioDePessoas, CriteriaText) {
  struct Case {
    std::string tipo, uf, cidade, filtro;
  };
  // The spacing is part of the expected text: two leading spaces appear when a state is given and
  // are absent with the type alone. State and city are shown in capitals, and "partnership" adds
  // no text.
  const Case casos[] = {
      {"customer", "sp", "fortaleza", "  Tipo Pessoa: Cliente UF: SP Cidade: FORTALEZA"},
      {"", "sp", "", "  UF: SP"},
      {"vendor", "", "", "Tipo Pessoa: Fornecedor"},
      {"employee", "", "", "Tipo Pessoa: Funcionário"},
      {"partnership", "", "", ""},
  };
  for (const auto& c : casos) {
    ::person::ReportRequest req;
    req.mutable_list_request()->set_tipo(c.tipo);
    req.mutable_list_request()->set_uf(c.uf);
    req.mutable_list_request()->set_cidade(c.cidade);
    const json d = Dados(service_->Report(OrgDoTeste(), req));
    EXPECT_EQ(d["dadosRelatorio"]["filtro"], c.filtro) << c.tipo;
    // No report type was set, so this is the default title.
    EXPECT_EQ(d["dadosRelatorio"]["titulo"], "Lista simples");
  }
  ::person::ReportRequest porUf;
  porUf.set_tipo_relatorio("pessoaPorUf");
  EXPECT_EQ(Dados(service_->Report(OrgDoTeste(), porUf))["dadosRelatorio"]["titulo"],
            "Agrupado por estado/cidade");
}

TEST_F(RelatorioDePessoas, AddressConditionsChooseTheAddressesShown) {
  const Person p = Grava(R"({"name":"Duas","address":[
      {"address":"Rua A","city":"Fortaleza","state":"CE"},
      {"address":"Rua B","city":"Sao Paulo","state":"SP"},
      {"address":"Rua C","city":"Salvador","state":"BA"}],
      "contacts":[{"name":"Contato Um","phone":"85999998888"}]})");
  Grava(R"({"name":"Sem Endereco","contacts":[{"name":"Contato Dois","email":"x@exemplo.com"}]})");
  // An empty campo sends a request with no condition, which gives the unfiltered report.
  auto relatorio = [&](std::string campo, ::Operator op, std::string valor) {
    ::person::ReportRequest req;
    if (!campo.empty()) {
      auto* c = req.mutable_list_request()->mutable_filter()->add_conditions();
      c->set_field_name(campo);
      c->set_operator_(op);
      c->set_value(valor);
    }
    return Dados(service_->Report(OrgDoTeste(), req));
  };
  // The list is passed as quoted values in one string. Of CE, SP and BA only SP matches, so one
  // person remains with one address.
  const json estados = relatorio("address[*].state", ::IN, "'SP','RJ'");
  ASSERT_EQ(estados["pessoas"].size(), 1u);
  ASSERT_EQ(estados["enderecos"].size(), 1u);
  EXPECT_EQ(estados["enderecos"][0]["state"], "SP");
  // The addresses form a flat list beside the persons; pessoa_id links a row to its owner.
  EXPECT_EQ(estados["enderecos"][0]["pessoa_id"], p.id());
  EXPECT_EQ(estados["enderecos"][0]["name"], "");
  // The person's own nested list is cut to the matching addresses too, not just the flat one.
  EXPECT_EQ(estados["pessoas"][0]["address"].size(), 1u);
  // The match ignores case: "fort" finds "FORTALEZA".
  const json cidade = relatorio("address[*].city", ::CONTAINS, "fort");
  ASSERT_EQ(cidade["enderecos"].size(), 1u);
  EXPECT_EQ(cidade["enderecos"][0]["city"], "FORTALEZA");
  const json todos = relatorio("", ::EQUALS, "");
  EXPECT_EQ(todos["pessoas"].size(), 2u);
  EXPECT_EQ(todos["enderecos"].size(), 3u);
  ASSERT_EQ(todos["contatos"].size(), 2u);
  // The first contact has no e-mail and the second no phone. The keys must be present anyway, with
  // empty values.
  for (const auto& c : todos["contatos"])
    for (const char* k : {"pessoa_id", "name", "email", "phone", "byWhatsApp", "bySms", "byEmail"})
      EXPECT_TRUE(c.contains(k)) << k;
  for (const auto& p : todos["pessoas"]) EXPECT_FALSE(p.contains("fields"));
}

TEST_F(RelatorioDePessoas, PartnershipServices) {
  // B is created before A, so the order checked below cannot come from the order of creation.
  const Person b = Grava(R"({"name":"Convenio B"})");
  const Person a = Grava(R"({"name":"Convenio A"})");
  auto servico = [](const Person& p, std::string nome, double valor) {
    ::partnershipservice::PartnershipService s;
    s.set_partnership_id(p.id());
    s.set_service_name(std::move(nome));
    s.set_amount(valor);
    s.set_commission(valor / 10);
    return s;
  };
  convenios_->servicos = {servico(b, "Y", 1), servico(a, "Z", 2), servico(a, "C", 3)};
  auto inativo = servico(a, "D", 4);
  inativo.set_inactive(true);
  inativo.set_inactive_reason("Fim do contrato");
  inativo.set_notes("ver depois");
  inativo.mutable_inactive_at()->set_seconds(absl::ToUnixSeconds(
      absl::FromCivil(absl::CivilSecond(2025, 3, 4, 15, 6, 7), absl::UTCTimeZone())));
  // Inactive with no date, reason or notes, to test the shortest remark.
  auto semNada = servico(b, "A", 5);
  semNada.set_inactive(true);
  convenios_->servicos.push_back(inativo);
  convenios_->servicos.push_back(semNada);

  ::person::ReportRequest req;
  req.set_tipo_relatorio("pessoaServicosConvenio");
  const json d = Dados(service_->Report(OrgDoTeste(), req));
  EXPECT_EQ(d["dadosRelatorio"]["titulo"], "Relatório de Serviços dos Convênios");
  // With no condition the report defaults to active services of all partnerships. The inactive
  // rows below appear only because the fake does not filter.
  EXPECT_EQ(d["dadosRelatorio"]["filtro"], "Convênio: Todos   |   Situação: Ativos");
  EXPECT_EQ(convenios_->pedidos.back().situation(), "active");
  EXPECT_EQ(convenios_->pedidos.back().filter().limit(), 100000);
  std::vector<std::pair<std::string, std::string>> ordem;
  for (const auto& s : d["servicos"]) ordem.emplace_back(s["convenioNome"], s["servicoNome"]);
  // Ordered by partnership name and then by service name, although the fake returned them mixed.
  EXPECT_EQ(ordem, (std::vector<std::pair<std::string, std::string>>{{"CONVENIO A", "C"},
                                                                     {"CONVENIO A", "D"},
                                                                     {"CONVENIO A", "Z"},
                                                                     {"CONVENIO B", "A"},
                                                                     {"CONVENIO B", "Y"}}));
  EXPECT_EQ(d["servicos"][1]["situacao"], "Inativo");
  // 15:06:07 UTC is shown as 12:06:07 at -03:00. Date, reason and notes are joined in that order,
  // with three spaces before the notes.
  EXPECT_EQ(d["servicos"][1]["observacao"],
            "Inativado em 04/03/2025 12:06:07: Fim do contrato   ver depois");
  // Index 3 is service "A" of partnership B, the one with no details, so only the bare word is
  // left.
  EXPECT_EQ(d["servicos"][3]["observacao"], "Inativado");
  EXPECT_EQ(d["servicos"][0]["situacao"], "Ativo");
  EXPECT_EQ(d["servicos"][0]["valor"], 3);
  // The commission was set to a tenth of the amount: 3 / 10.
  EXPECT_EQ(d["servicos"][0]["repasse"], 0.3);

  // The pointer stays valid after the next condition is added, because a repeated message field
  // keeps its elements in place. The later changes to c and conv rely on this.
  auto* c = req.mutable_list_request()->mutable_filter()->add_conditions();
  c->set_field_name("situation");
  c->set_value("all");
  auto* conv = req.mutable_list_request()->mutable_filter()->add_conditions();
  conv->set_field_name("partnershipId");
  // The filter carries an id, and the report shows the partnership's name for it.
  conv->set_value(a.id());
  EXPECT_EQ(Dados(service_->Report(OrgDoTeste(), req))["dadosRelatorio"]["filtro"],
            "Convênio: CONVENIO A   |   Situação: Todos");
  c->set_value("inactive");
  conv->set_value("desconhecido");
  EXPECT_EQ(Dados(service_->Report(OrgDoTeste(), req))["dadosRelatorio"]["filtro"],
            "Convênio: Todos   |   Situação: Inativos");

  // An empty list is answered as not found instead of a report with no rows.
  convenios_->servicos.clear();
  EXPECT_EQ(service_->Report(OrgDoTeste(), req).status(),
            absl::NotFoundError("Nenhum serviço encontrado para o filtro informado"));
}

}  // namespace
}  // namespace dv::person
