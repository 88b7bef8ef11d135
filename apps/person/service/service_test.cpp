// The person service over the person CRUD server and a SQLite file on disk.
#include "apps/person/service/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "apps/customfields/customfields.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"

namespace dv::person {
namespace {

namespace fs = std::filesystem;

constexpr char kCnpjCliente[] = "11222333000181";
constexpr char kCpfCliente[] = "52998224725";

Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

::person::Person PessoaDeJson(const std::string& text) {
  ::person::Person p;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(text, &p).ok()) << text;
  return p;
}

class PersonServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_person_service_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto server = NewPersonServer(
        dao::sqlitejson::NewSQLDataBase(db_, "pessoa", ::person::Person::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    service_ = std::make_unique<Service>(*server);
  }
  void TearDown() override {
    service_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  ::person::Person Parsed(const std::string& text) {
    auto p = PessoaDeJson(text);
    service_->InputParser(Org(), p);
    return p;
  }
  std::vector<std::string> Messages(const ::person::Person& p, bool duplicados = false) {
    auto v = validation::Validation::NewWithContext(Org());
    EXPECT_TRUE(service_->Validate(Org(), v, p, duplicados).ok());
    return v.GetErrors();
  }
  ::person::Person Create(const std::string& text) {
    ::person::CreateRequest req;
    *req.mutable_person() = PessoaDeJson(text);
    auto r = service_->server().Create(Org(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->person() : ::person::Person();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::unique_ptr<Service> service_;
};

bool Has(const std::vector<std::string>& msgs, std::string_view part) {
  for (const auto& m : msgs)
    if (m.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(PersonServiceTest, InputParser) {
  auto bare = Parsed(R"({"name":"  josé  da silva "})");
  EXPECT_EQ(bare.status(), ::person::PERSON_STATUS_ACTIVE);
  ASSERT_EQ(bare.tags_size(), 1);
  EXPECT_EQ(bare.tags(0).value(), "customer");
  EXPECT_TRUE(bare.has_cliente());
  EXPECT_EQ(bare.cliente().credito_disponivel(), 0.0f);
  EXPECT_EQ(bare.name(), "JOSE DA SILVA");

  struct Credit {
    const char* in;
    float disponivel;
  } credits[] = {
      {R"({"tags":[{"value":"customer"}],"cliente":{"limiteCredito":1000,"saldoDevedor":250.5}})",
       749.5f},
      {R"({"tags":[{"value":"customer"}],"cliente":{"limiteCredito":100,"saldoDevedor":150}})",
       -50.0f},
      {R"({"tags":[{"value":"vendor"}],"cliente":{"creditoDisponivel":7}})", 7.0f},
  };
  for (const auto& c : credits)
    EXPECT_EQ(Parsed(c.in).cliente().credito_disponivel(), c.disponivel) << c.in;

  auto empresa = Parsed(R"({"cpfCnpj":"11.222.333/0001-81","identFree":true,"ident":"123"})");
  EXPECT_EQ(empresa.cpf_cnpj(), kCnpjCliente);
  EXPECT_EQ(empresa.ident(), "ISENTO");
  auto pf = Parsed(R"({"cpfCnpj":"529.982.247-25","identFree":true,"ident":"12.34-5"})");
  EXPECT_FALSE(pf.ident_free());
  EXPECT_EQ(pf.ident(), "12345");

  const std::string id27(27, 'k');
  auto contatos = Parsed(
      std::string(R"({"contacts":[{"id":")") + id27 +
      R"(","phone":"(11) 98765-4321"},{"phone":"(11) 98765-4321"},{"phone":"(11) 3456-7890","byWhatsApp":false}],
                         "vendedor":{"maquininhas":["00123","123","abc-1",""]}})");
  EXPECT_EQ(contatos.contacts(0).id(), id27);
  EXPECT_FALSE(contatos.contacts(0).by_whats_app());
  EXPECT_EQ(contatos.contacts(1).phone(), "11987654321");
  EXPECT_EQ(contatos.contacts(1).id().size(), 27u);
  EXPECT_TRUE(contatos.contacts(1).by_whats_app());
  EXPECT_FALSE(contatos.contacts(2).by_whats_app());
  EXPECT_EQ(std::vector<std::string>(contatos.vendedor().maquininhas().begin(),
                                     contatos.vendedor().maquininhas().end()),
            (std::vector<std::string>{"123", "ABC1"}));
}

TEST_F(PersonServiceTest, ValidationRules) {
  struct Case {
    const char* name;
    std::string person;
    std::string expect;  // a part of one message; empty: no message at all
  } cases[] = {
      {"valid", R"({"name":"ANA","status":"PERSON_STATUS_ACTIVE"})", ""},
      {"own seller", R"({"id":"p1","name":"ANA","status":1,"cliente":{"vendedorId":"p1"}})",
       "O cliente não pode ser o seu próprio vendedor"},
      {"minutes at the limit", R"({"name":"ANA","status":1,"authorizationPaymentMinutes":43200})",
       ""},
      {"minutes above", R"({"name":"ANA","status":1,"authorizationPaymentMinutes":43201})",
       "Prazo para pagar a autorização (minutos)"},
      {"minutes below", R"({"name":"ANA","status":1,"authorizationPaymentMinutes":-1})",
       "Prazo para pagar a autorização (minutos)"},
      {"no status", R"({"name":"ANA"})", "Status"},
      {"15-digit phone", R"({"name":"ANA","status":1,"contacts":[{"phone":"123456789012345"}]})",
       "Telefone"},
      {"short e-mail", R"({"name":"ANA","status":1,"contacts":[{"email":"a@b.co"}]})", "Email"},
      {"e-mail without at sign",
       R"({"name":"ANA","status":1,"contacts":[{"email":"sem-arroba.com.br"}]})", "Email"},
  };
  for (const auto& c : cases) {
    auto msgs = Messages(PessoaDeJson(c.person));
    if (std::string(c.expect).empty()) {
      EXPECT_TRUE(msgs.empty()) << c.name << ": " << (msgs.empty() ? "" : msgs[0]);
    } else {
      EXPECT_TRUE(Has(msgs, c.expect)) << c.name << ": " << msgs.size();
    }
  }
  // 15 digits fail only the second phone rule; a malformed e-mail only the format.
  EXPECT_EQ(Messages(PessoaDeJson(
                         R"({"name":"ANA","status":1,"contacts":[{"phone":"123456789012345"}]})"))
                .size(),
            1u);
  EXPECT_EQ(Messages(PessoaDeJson(
                         R"({"name":"ANA","status":1,"contacts":[{"email":"sem-arroba.com.br"}]})"))
                .size(),
            1u);
}

TEST_F(PersonServiceTest, DuplicateChecksAndRegistrations) {
  auto first = Create(std::string(R"({"name":"PRIMEIRA","cpfCnpj":")") + kCpfCliente +
                      R"(","codigo":"C1","ident":"123456","vendedor":{"maquininhas":["M1"]}})");
  ASSERT_FALSE(first.id().empty());
  EXPECT_TRUE(Messages(first, true).empty()) << "its own id is excluded";

  struct Case {
    const char* name;
    std::string person;
    std::string expect;
  } cases[] = {
      {"same cpf", std::string(R"({"name":"BETA","status":1,"cpfCnpj":")") + kCpfCliente + "\"}",
       "Registro com o CPF/CNPJ '52998224725' já está cadastrado para 'PRIMEIRA'"},
      {"same code", R"({"name":"BETA","status":1,"codigo":"C1"})",
       "Registro com código 'C1' já está cadastrado para 'PRIMEIRA'"},
      {"same ident", R"({"name":"BETA","status":1,"ident":"123456"})",
       "Registro com Identificacao '123456' já está cadastrado para 'PRIMEIRA'"},
      {"short ident", R"({"name":"BETA","status":1,"ident":"1234"})", "Identificacao"},
      {"card terminal taken", R"({"name":"BETA","status":1,"vendedor":{"maquininhas":["M1"]}})",
       "A maquininha M1 já é de PRIMEIRA"},
      {"bad state key", R"({"name":"BETA","status":1,"ies":{"XX":"1"}})",
       "UF inválida na inscrição estadual: XX"},
      {"empty registration", R"({"name":"BETA","status":1,"ies":{"SP":""}})",
       "Inscrição estadual da UF SP não pode ser vazia"},
      {"invalid document", R"({"name":"BETA","status":1,"cpfCnpj":"123"})", "Cpf/Cnpj"},
  };
  for (const auto& c : cases) {
    auto msgs = Messages(PessoaDeJson(c.person), true);
    EXPECT_TRUE(Has(msgs, c.expect)) << c.name << ": " << (msgs.empty() ? "(none)" : msgs[0]);
  }
  auto isento = Messages(PessoaDeJson(R"({"name":"BETA","status":1,"ident":"ISENTO"})"), true);
  EXPECT_TRUE(isento.empty()) << isento[0];

  // Through the server: a create that breaks a rule is refused.
  ::person::CreateRequest dup;
  dup.mutable_person()->set_name("SEGUNDA");
  dup.mutable_person()->set_cpf_cnpj(kCpfCliente);
  auto refused = service_->server().Create(Org(), dup);
  EXPECT_EQ(refused.status().code(), absl::StatusCode::kInvalidArgument);
}

// Custom-field values: trimmed on the way in, refused without the company's
// definitions, checked against the "pessoa" ones when given.
TEST_F(PersonServiceTest, CustomFieldValues) {
  auto p = Parsed(R"({"name":"ANA","customFields":{" placa ":" ABC1D23 ","vazio":"  "}})");
  ASSERT_EQ(p.custom_fields().size(), 1u);
  EXPECT_EQ(p.custom_fields().at("placa"), "ABC1D23");
  auto v = validation::Validation::NewWithContext(Org());
  absl::Status st = service_->Validate(Org(), v, p, false);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "campos personalizados: serviço não iniciado");
  EXPECT_TRUE(Messages(Parsed(R"({"name":"ANA","customFields":{"vazio":" "}})")).empty());

  auto definicoes = dao::sqlitejson::NewSQLDataBase(
      db_, "customfields", ::customfields::CustomField::default_instance());
  ::customfields::CustomField nascimento;
  nascimento.set_id("cf1");
  nascimento.set_name("nascimento");
  nascimento.set_label("Nascimento");
  nascimento.set_fieldtype(::customfields::CUSTOM_FIELD_FIELD_TYPE_DATE);
  nascimento.set_entitytype("pessoa");
  nascimento.set_active(true);
  ASSERT_TRUE(definicoes->Create(Org(), nascimento).ok());
  auto server = NewPersonServer(
      dao::sqlitejson::NewSQLDataBase(db_, "pessoa", ::person::Person::default_instance()));
  ASSERT_TRUE(server.ok()) << server.status();
  service_ =
      std::make_unique<Service>(*server, std::make_shared<customfields::Definicoes>(definicoes));
  EXPECT_TRUE(
      Messages(Parsed(R"({"name":"ANA","customFields":{"nascimento":"1990-05-17"}})")).empty());
  EXPECT_EQ(
      Messages(Parsed(R"({"name":"ANA","customFields":{"nascimento":"17/05/1990"}})")),
      std::vector<std::string>{"O campo Nascimento precisa ser uma data no formato AAAA-MM-DD"});
}

TEST_F(PersonServiceTest, BatchUpdate) {
  auto a = Create(R"({"name":"ANA"})");
  auto b = Create(R"({"name":"BIA","tags":[{"value":"vendor"}]})");
  struct Case {
    std::string req;
    absl::StatusCode code;
    std::string message;
    int count;
  } cases[] = {
      {R"({"filter":{"ids":[]}})", absl::StatusCode::kInvalidArgument,
       "selecione ao menos uma pessoa", 0},
      {R"({})", absl::StatusCode::kInvalidArgument, "selecione ao menos uma pessoa", 0},
      {R"({"filter":{"ids":["zz"]}})", absl::StatusCode::kNotFound, "nenhuma pessoa encontrada", 0},
      {R"({"filter":{"ids":[")" + a.id() + R"(","zz",")" + b.id() +
           R"("]},"seller":{"id":"s1","name":"VENDEDOR"}})",
       absl::StatusCode::kOk, "", 2},
      {R"({"filter":{"ids":[")" + a.id() + R"("]}})", absl::StatusCode::kOk, "", 1},
  };
  for (const auto& c : cases) {
    ::person::BatchUpdateRequest req;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.req, &req).ok()) << c.req;
    auto r = service_->BatchUpdate(Org(), req);
    EXPECT_EQ(r.status().code(), c.code) << c.req;
    if (!r.ok()) {
      EXPECT_EQ(r.status().message(), c.message);
      continue;
    }
    EXPECT_EQ(r->updated_count(), c.count);
    EXPECT_EQ(r->status(), "OK");
  }
  ::person::GetRequest g;
  g.set_id(b.id());
  auto got = service_->server().Get(Org(), g);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->person().cliente().vendedor_id(), "s1");
  EXPECT_EQ(got->person().cliente().vendedor_nome(), "VENDEDOR");
  EXPECT_TRUE(got->person().has_updated_at());
}

// The list request's own fields narrow the people, through the service's
// server and through any other server of the registry given the same hook;
// a value nobody has finds nobody.
TEST_F(PersonServiceTest, ListFieldsNarrowThePeople) {
  struct Pessoa {
    const char* id;
    const char* json;
  } pessoas[] = {
      {"a", R"({"name":"ANA","codigo":"10","usuarioId":"u1","cpfCnpj":"52998224725",
               "tags":[{"value":"customer"}],"address":[{"state":"SP","city":"SANTOS"}]})"},
      {"b", R"({"name":"BIA","codigo":"20","usuarioId":"u2","tags":[{"value":"vendor"}],
               "address":[{"state":"RJ","city":"NITEROI"}]})"},
      {"c", R"({"name":"CAIO","codigo":"100","tags":[{"value":"customer"},{"value":"salesman"}]})"},
  };
  auto& dao = service_->server().generic().dao();
  for (const auto& p : pessoas) {
    ::person::Person registro = PessoaDeJson(p.json);
    registro.set_id(p.id);
    ASSERT_TRUE(dao.Create(Org(), registro).ok()) << p.id;
  }
  auto outro = NewPersonServer(
      dao::sqlitejson::NewSQLDataBase(db_, "pessoa", ::person::Person::default_instance()));
  ASSERT_TRUE(outro.ok());
  InstalaFiltrosDaLista(*outro);

  struct Case {
    std::string nome, req;
    std::set<std::string> ids;
  } cases[] = {
      {"usuário", R"({"usersIds":["u2"]})", {"b"}},
      {"usuários com espaços", R"({"usersIds":[" u1 ","u2"]})", {"a", "b"}},
      {"usuário em branco", R"({"usersIds":["  "]})", {}},
      {"usuário de ninguém", R"({"usersIds":["u9"]})", {}},
      {"código", R"({"codigo":"10"})", {"a"}},
      {"código é inteiro, não o começo", R"({"codigo":"1"})", {}},
      {"tipo", R"({"tipo":"cliente"})", {"a", "c"}},
      {"tipos", R"({"tipo":"vendor,salesman"})", {"b", "c"}},
      {"CPF", R"({"cpfCnpjs":["52998224725"]})", {"a"}},
      {"UF", R"({"uf":"RJ"})", {"b"}},
      {"cidade", R"({"cidade":"SANTOS"})", {"a"}},
      {"juntos", R"({"tipo":"customer","codigo":"100"})", {"c"}},
      {"sem campos", R"({})", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    ::person::ListRequest req;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(c.req, &req).ok()) << c.req;
    for (const PersonServer* s : {&service_->server(), static_cast<const PersonServer*>(&*outro)}) {
      auto r = s->List(Org(), req);
      ASSERT_TRUE(r.ok()) << r.status();
      std::set<std::string> ids;
      for (const auto& p : r->person_list()) ids.insert(p.id());
      EXPECT_EQ(ids, c.ids);
    }
  }
}

TEST(PersonDefaultFilters, Catalogue) {
  ::Filter f = DefaultFilters();
  EXPECT_EQ(f.main_label(), "Consulta por Nome, CPF/CNPJ, Código, IE, E-mail");
  ASSERT_EQ(f.main_fields_size(), 6);
  EXPECT_EQ(f.main_fields(3).field_name(), "ies");
  ASSERT_EQ(f.conditions_size(), 37);
  EXPECT_TRUE(f.conditions(0).pin());
  EXPECT_EQ(f.conditions(0).values_size(), 7);
  EXPECT_EQ(f.conditions(0).values(6).value(), "lead");
  EXPECT_EQ(f.conditions(1).values(0).value(), "PERSON_STATUS_ACTIVE");
  EXPECT_EQ(f.conditions(18).field_name(), "address[*].state");
  EXPECT_EQ(f.conditions(18).values_size(), 27);
  EXPECT_EQ(f.conditions(36).field_name(), "lead.companySize");
  for (int i = 1; i < f.conditions_size(); ++i) EXPECT_FALSE(f.conditions(i).pin());
  EXPECT_EQ(f.limit(), 0);
}

}  // namespace
}  // namespace dv::person
