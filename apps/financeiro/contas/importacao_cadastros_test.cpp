// The persons and the reference data of a title import, over the real
// registries (people, chart of accounts, cost centres, payment methods) on
// both stores, each request scoped to its organisation; and the failures
// of the registries, over scripted ones.
#include "apps/financeiro/contas/importacao_cadastros.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/financeiro/contas/importacao_pessoas.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/plugins/service/crud_server.h"
#include "grpc/plugins/service/mescla.h"
#include "models/app_context.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/vendas/formapagamento/formapagamento_server.h"
#include "tests/support/process.h"
#include "tests/support/servico_de_teste.h"

namespace dv::contas {
namespace {

using ::contas::Contas;

// The organisation goes into the context three times, inside the AppContext and under the plain
// keys "org" and "tenant". Keep the three equal, or parts of one request could work for different
// companies. The user is the same for every organisation, so two contexts made here differ by
// organisation alone.
Context NaOrg(const std::string& org) {
  models::AppContext app;
  app.OrgId = org;
  app.UserId = "2usuario000000000000000001";
  app.UserFullName = "ANA LIMA";
  return Background()
      .WithValue<models::AppContext>(models::kAppContextKey, app)
      .WithValue(std::string("org"), org)
      .WithValue(std::string("tenant"), org);
}

// Turns the untyped reply of a CrudServer into the typed one the client interfaces return. An
// error passes through with its status, and a null message becomes an empty R instead of being
// dereferenced. CopyFrom needs the reply to be of type R itself, so the type argument must match
// the method called.
template <typename R>
absl::StatusOr<R> Como(absl::StatusOr<crud::MessagePtr> r) {
  if (!r.ok()) return r.status();
  R out;
  if (*r) out.CopyFrom(**r);
  return out;
}

// The registries in process, as the cloud reaches them.
class PlanosDoServidor final : public PlanoContaClient {
 public:
  explicit PlanosDoServidor(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::planocontas::ListPlanoContaResponse> List(
      const Context& ctx, const ::planocontas::ListPlanoContaRequest& req) override {
    return Como<::planocontas::ListPlanoContaResponse>(s_->List(ctx, req));
  }
  absl::StatusOr<::planocontas::CreatePlanoContaResponse> Create(
      const Context& ctx, const ::planocontas::CreatePlanoContaRequest& req) override {
    return Como<::planocontas::CreatePlanoContaResponse>(s_->Create(ctx, req));
  }
  absl::Status Update(const Context& ctx,
                      const ::planocontas::UpdatePlanoContaRequest& req) override {
    // The body of the reply is dropped because the interface returns a bare status; a caller that
    // needs the stored record has to list it again.
    return s_->Update(ctx, req).status();
  }
  std::shared_ptr<crud::CrudServer> s_;
};

class CentrosDoServidor final : public CentroCustoClient {
 public:
  explicit CentrosDoServidor(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<::centrocusto::ListCentroCustoResponse> List(
      const Context& ctx, const ::centrocusto::ListCentroCustoRequest& req) override {
    return Como<::centrocusto::ListCentroCustoResponse>(s_->List(ctx, req));
  }
  absl::StatusOr<::centrocusto::CreateCentroCustoResponse> Create(
      const Context& ctx, const ::centrocusto::CreateCentroCustoRequest& req) override {
    return Como<::centrocusto::CreateCentroCustoResponse>(s_->Create(ctx, req));
  }
  absl::Status Update(const Context& ctx,
                      const ::centrocusto::UpdateCentroCustoRequest& req) override {
    return s_->Update(ctx, req).status();
  }
  std::shared_ptr<crud::CrudServer> s_;
};

class FormasDoServidor final : public FormaPagamentoClient {
 public:
  // The payment method server is typed and held by value, so it is moved in and its replies need
  // no Como.
  explicit FormasDoServidor(formapagamento::PaymentMethodServer s) : s_(std::move(s)) {}
  absl::StatusOr<::PaymentMethod::PaymentMethod> Get(const Context& ctx,
                                                     const std::string& id) override {
    ::PaymentMethod::GetPaymentMethodRequest req;
    req.set_id(id);
    // The registry wraps the record in a response; the client interface wants the record itself,
    // so it is unwrapped here once the status is known to be OK.
    auto r = s_.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->payment_method();
  }
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> Busca(
      const Context& ctx, const ::PaymentMethod::ListPaymentMethodRequest& req) override {
    return s_.List(ctx, req);
  }
  absl::StatusOr<::PaymentMethod::PaymentMethod> Create(
      const Context& ctx, const ::PaymentMethod::CreatePaymentMethodRequest& req) override {
    auto r = s_.Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->payment_method();
  }
  absl::Status Update(const Context& ctx,
                      const ::PaymentMethod::UpdatePaymentMethodRequest& req) override {
    return s_.Update(ctx, req).status();
  }
  formapagamento::PaymentMethodServer s_;
};

// The people registry over its CRUD server. Its import stands in for the
// people service's: a person offered is created unless one of the same
// document (or, without one, of the same name) is stored.
class PessoasDoServidor final : public PessoasDaImportacaoClient {
 public:
  explicit PessoasDoServidor(person::PersonServer s) : s_(std::move(s)) {}
  absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                              const ::person::ListRequest& req) override {
    return s_.List(ctx, req);
  }
  // Persons are handled one at a time, and each look-up sees what the earlier turns stored, so two
  // offers with the same document create one record. The first error ends the loop and the persons
  // created before it stay stored.
  absl::Status Import(const Context& ctx, const ::person::ImportRequest& req) override {
    for (const auto& p : req.persons()) {
      ::person::ListRequest busca;
      ::condition* c = busca.mutable_filter()->add_conditions();
      c->set_operator_(::EQUALS);
      // The document decides when there is one, and the name is then not compared. A person
      // offered with a document is therefore created even if a stored one has the same name but
      // another document.
      if (!p.cpf_cnpj().empty()) {
        c->set_field_name("cpfCnpj");
        c->set_value(p.cpf_cnpj());
      } else {
        c->set_field_name("name");
        c->set_value(p.name());
      }
      auto achadas = s_.List(ctx, busca);
      if (!achadas.ok()) return achadas.status();
      // A person already stored is left as it is: neither its name nor its tags are updated from
      // the offer.
      if (!achadas->person_list().empty()) continue;
      ::person::CreateRequest nova;
      *nova.mutable_person() = p;
      if (auto r = s_.Create(ctx, nova); !r.ok()) return r.status();
    }
    return absl::OkStatus();
  }
  // NovaPessoa creates through this member directly, since the adapter itself has no call that
  // creates a single person and returns its id.
  person::PersonServer s_;
};

// Runs each test over the four registries on the store its parameter names. The tests seed and
// read back through the same adapters they hand to the import, so what they check is what the
// registry holds and not just what the titles say.
class TitulosImportacaoCadastros : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Builds the store of one collection from its name and a prototype message. Both branches
    // below assign it, so the registries further down are set up by the same code on either store.
    std::function<std::shared_ptr<dao::Crud>(const char*, const google::protobuf::Message&)> store;
    if (GetParam() == "Postgres") {
      std::string dsn;
      DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
      srv_ = std::make_unique<dao::postgres::testing::Servidor>(dsn);
      // SetUp runs before every test, so each asks for a database of its own. The tests compare
      // exact record counts and would break on records left by another test.
      auto banco = std::make_shared<dao::postgres::Banco>(
          dao::postgres::Pool::Novo(srv_->Dsn(srv_->NovoBanco())));
      store = [banco](const char* colecao, const google::protobuf::Message& m) {
        return dao::postgres::NewPgDatabase(banco, colecao, m);
      };
    } else {
      auto db = db::Sqlite::Open(dir_.path() + "/cadastros.db");
      ASSERT_TRUE(db.ok()) << db.status();
      // The handle is copied into the lambda, so it does not depend on the local StatusOr. All
      // four collections share this one database file.
      store = [db = *db](const char* colecao, const google::protobuf::Message& m) {
        return std::shared_ptr<dao::Crud>(
            std::make_shared<dao::sqlitejson::SQLDatabase>(db, colecao, m));
      };
    }
    auto planos =
        crud::CrudServer::New("planocontas.PlanoContaService",
                              store("planocontas", ::planocontas::PlanoConta::default_instance()));
    // A failed ASSERT returns from SetUp, and GoogleTest then skips the test body, so the tests
    // never reach a client pointer that is still null.
    ASSERT_TRUE(planos.ok()) << planos.status();
    (*planos)->OnBeforeUpdate = crud::MesclaPelaMascara();
    planos_ = std::make_shared<PlanosDoServidor>(*planos);
    auto centros =
        crud::CrudServer::New("centrocusto.CentroCustoService",
                              store("centrocusto", ::centrocusto::CentroCusto::default_instance()));
    ASSERT_TRUE(centros.ok()) << centros.status();
    (*centros)->OnBeforeUpdate = crud::MesclaPelaMascara();
    centros_ = std::make_shared<CentrosDoServidor>(*centros);
    auto formas = formapagamento::NewPaymentMethodServer(
        store("paymentmethod", ::PaymentMethod::PaymentMethod::default_instance()));
    ASSERT_TRUE(formas.ok()) << formas.status();
    // The server is moved out of the StatusOr into the adapter, so `formas` must not be used after
    // this line.
    formas_ = std::make_shared<FormasDoServidor>(*std::move(formas));
    auto pessoas = person::NewPersonServer(
        store(person::kColecaoPessoa, ::person::Person::default_instance()));
    ASSERT_TRUE(pessoas.ok()) << pessoas.status();
    pessoas_ = std::make_shared<PessoasDoServidor>(*std::move(pessoas));
  }

  // Stores an item named `nome` in `org` and returns its id. A failure is recorded with EXPECT,
  // because ASSERT cannot be used in a function that returns a value; the test then goes on with
  // an empty id.
  std::string NovoPlano(const std::string& org, const std::string& nome) {
    ::planocontas::CreatePlanoContaRequest req;
    req.mutable_planoconta()->set_nome(nome);
    auto r = planos_->Create(NaOrg(org), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->planoconta().id() : "";
  }
  // The request carries no filter: the organisation in the context is what keeps the two
  // companies' items apart.
  std::vector<::planocontas::PlanoConta> Planos(const std::string& org) {
    auto r = planos_->List(NaOrg(org), {});
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::vector<::planocontas::PlanoConta>(r->planocontalist().begin(),
                                                           r->planocontalist().end())
                  : std::vector<::planocontas::PlanoConta>{};
  }
  std::string NovoCentro(const std::string& org, const std::string& nome) {
    ::centrocusto::CreateCentroCustoRequest req;
    req.mutable_centrocusto()->set_nome(nome);
    auto r = centros_->Create(NaOrg(org), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->centrocusto().id() : "";
  }
  std::vector<::centrocusto::CentroCusto> Centros(const std::string& org) {
    auto r = centros_->List(NaOrg(org), {});
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::vector<::centrocusto::CentroCusto>(r->centrocustolist().begin(),
                                                            r->centrocustolist().end())
                  : std::vector<::centrocusto::CentroCusto>{};
  }
  // `tipo` is set explicitly so that a test can tell a stored method's own type from the one the
  // import gives to a method it creates.
  std::string NovaForma(const std::string& org, const std::string& nome, const std::string& tipo) {
    ::PaymentMethod::CreatePaymentMethodRequest req;
    req.mutable_payment_method()->set_nome(nome);
    req.mutable_payment_method()->set_tipo_pagamento(tipo);
    auto r = formas_->Create(NaOrg(org), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->id() : "";
  }
  std::vector<::PaymentMethod::PaymentMethod> Formas(const std::string& org) {
    auto r = formas_->Busca(NaOrg(org), {});
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::vector<::PaymentMethod::PaymentMethod>(r->payment_method_list().begin(),
                                                                r->payment_method_list().end())
                  : std::vector<::PaymentMethod::PaymentMethod>{};
  }
  // An empty `documento` gives a person who can be found by name alone, as with the JOAO of orgB.
  std::string NovaPessoa(const std::string& org, const std::string& nome,
                         const std::string& documento) {
    ::person::CreateRequest req;
    req.mutable_person()->set_name(nome);
    req.mutable_person()->set_cpf_cnpj(documento);
    auto r = pessoas_->s_.Create(NaOrg(org), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->person().id() : "";
  }
  std::vector<::person::Person> Pessoas(const std::string& org) {
    auto r = pessoas_->List(NaOrg(org), {});
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::vector<::person::Person>(r->person_list().begin(), r->person_list().end())
                  : std::vector<::person::Person>{};
  }

  // Members are destroyed in reverse order, so the registries and the stores they hold go before
  // the database server and the directory of the SQLite file. Keep these two declared first.
  dv::testing::TempDir dir_;
  // Stays null on SQLite; SetUp creates it in the Postgres branch alone.
  std::unique_ptr<dao::postgres::testing::Servidor> srv_;
  std::shared_ptr<PlanosDoServidor> planos_;
  std::shared_ptr<CentrosDoServidor> centros_;
  std::shared_ptr<FormasDoServidor> formas_;
  std::shared_ptr<PessoasDoServidor> pessoas_;
};

// A title with nothing but its kind. The tests add the names and ids they are about, and a title
// left like this stands for one that names no record.
Contas Titulo(const char* tipo) {
  Contas t;
  t.set_tipo(tipo);
  return t;
}

// Indexes records by name. A later record replaces an earlier one of the same name, so the size
// counts distinct names and not records; compare the size of the list itself to catch duplicates.
// Reading a missing name with [] adds an empty record, so check `contains` first where that
// matters.
template <typename R>
std::map<std::string, R> PorNome(const std::vector<R>& v) {
  std::map<std::string, R> m;
  for (const auto& r : v) m[r.nome()] = r;
  return m;
}

TEST_P(TitulosImportacaoCadastros, ChartsOfAccountsCreatedOnceTypedParentedAndRenamed) {
  const std::string despesas = NovoPlano("orgA", "DESPESAS");
  const std::string antigo = NovoPlano("orgA", "NOME ANTIGO");
  // Another company's item of the same name is never used.
  const std::string alheio = NovoPlano("orgB", "DESPESAS.ALUGUEL");
  std::vector<Contas> titulos;
  for (int i = 0; i < 3; ++i) {
    titulos.push_back(Titulo(kTipoPagar));
    titulos.back().set_plano_conta_nome("DESPESAS.ALUGUEL");
  }
  // This title is what lets DESPESAS.ALUGUEL be placed under DESPESAS: the parent must be named by
  // a title as well as stored. RECEITAS.VENDAS has no such title and gets no parent.
  titulos.push_back(Titulo(kTipoPagar));
  titulos.back().set_plano_conta_nome("DESPESAS");
  titulos.push_back(Titulo(kTipoReceber));
  titulos.back().set_plano_conta_nome("RECEITAS.VENDAS");
  // A kind that is neither payable nor receivable: the item is still created, with an empty type.
  titulos.push_back(Titulo("outro"));
  titulos.back().set_plano_conta_nome("DIVERSOS");
  titulos.push_back(Titulo(kTipoPagar));
  // An id together with a name that differs from the stored one asks for a rename, not for a new
  // item.
  titulos.back().set_plano_conta_id(antigo);
  titulos.back().set_plano_conta_nome("NOME NOVO");
  titulos.push_back(Titulo(kTipoPagar));  // names no item

  SincronizaPlanoContas(NaOrg("orgA"), *planos_, titulos);

  auto planos = PorNome(Planos("orgA"));
  // Two items were stored and three are created: DESPESAS.ALUGUEL once for its three titles,
  // RECEITAS.VENDAS and DIVERSOS. The rename adds none, which makes five.
  ASSERT_EQ(planos.size(), 5u)
      << "DESPESAS, DESPESAS.ALUGUEL, RECEITAS.VENDAS, DIVERSOS, NOME NOVO";
  const auto& aluguel = planos["DESPESAS.ALUGUEL"];
  EXPECT_EQ(aluguel.tipo(), "DESPESA");
  EXPECT_EQ(aluguel.parentid(), despesas);
  EXPECT_TRUE(aluguel.codigo().empty());
  EXPECT_EQ(planos["RECEITAS.VENDAS"].tipo(), "RECEITA");
  EXPECT_EQ(planos["RECEITAS.VENDAS"].parentid(), "") << "no title names RECEITAS";
  EXPECT_EQ(planos["DIVERSOS"].tipo(), "");
  EXPECT_EQ(planos["NOME NOVO"].id(), antigo) << "renamed in place";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(titulos[i].plano_conta_id(), aluguel.id()) << i;
  EXPECT_NE(aluguel.id(), alheio);
  // The title that names the stored parent is linked to the item from before the import, so no
  // second DESPESAS took its place.
  EXPECT_EQ(titulos[3].plano_conta_id(), despesas);
  EXPECT_EQ(titulos[4].plano_conta_id(), planos["RECEITAS.VENDAS"].id());
  EXPECT_EQ(titulos[5].plano_conta_id(), planos["DIVERSOS"].id());
  EXPECT_EQ(titulos[6].plano_conta_id(), antigo);
  EXPECT_EQ(titulos[7].plano_conta_id(), "");
  auto deB = Planos("orgB");
  ASSERT_EQ(deB.size(), 1u);
  EXPECT_EQ(deB[0].nome(), "DESPESAS.ALUGUEL");

  // A second run of the same titles finds what the first created.
  std::vector<Contas> de_novo(titulos.begin(), titulos.begin() + 3);
  // The ids from the first run are cleared so that the second has to find the item by name; with
  // them kept, the last check would hold even if nothing were looked up.
  for (auto& t : de_novo) t.clear_plano_conta_id();
  SincronizaPlanoContas(NaOrg("orgA"), *planos_, de_novo);
  // This counts records and not names, so a second DESPESAS.ALUGUEL made by either run would show
  // as a sixth.
  EXPECT_EQ(Planos("orgA").size(), 5u);
  for (const auto& t : de_novo) EXPECT_EQ(t.plano_conta_id(), aluguel.id());
}

TEST_P(TitulosImportacaoCadastros, CostCentresFoundCreatedAndRenamed) {
  const std::string loja1 = NovoCentro("orgA", "LOJA 1");
  const std::string antigo = NovoCentro("orgA", "DEPOSITO");
  // The same name exists in the other company. A look-up that crossed organisations would link to
  // it and create nothing in orgA, and the `contains` check below would fail.
  NovoCentro("orgB", "LOJA 2");
  std::vector<Contas> titulos(5, Titulo(kTipoReceber));
  titulos[0].set_centro_custo_nome("LOJA 1");
  titulos[1].set_centro_custo_nome("LOJA 2");
  titulos[2].set_centro_custo_nome("LOJA 2");
  titulos[3].set_centro_custo_id(antigo);
  titulos[3].set_centro_custo_nome("DEPOSITO CENTRAL");

  SincronizaCentroCusto(NaOrg("orgA"), *centros_, titulos);

  auto centros = PorNome(Centros("orgA"));
  // LOJA 1 and DEPOSITO were stored and LOJA 2 is created once for two titles: three in all, with
  // DEPOSITO now named DEPOSITO CENTRAL.
  ASSERT_EQ(centros.size(), 3u);
  EXPECT_EQ(titulos[0].centro_custo_id(), loja1);
  ASSERT_TRUE(centros.contains("LOJA 2"));
  EXPECT_EQ(titulos[1].centro_custo_id(), centros["LOJA 2"].id());
  EXPECT_EQ(titulos[2].centro_custo_id(), centros["LOJA 2"].id());
  EXPECT_EQ(centros["DEPOSITO CENTRAL"].id(), antigo);
  EXPECT_EQ(titulos[3].centro_custo_id(), antigo);
  // The fifth title names no cost centre and stays without an id.
  EXPECT_EQ(titulos[4].centro_custo_id(), "");
  EXPECT_EQ(Centros("orgB").size(), 1u);
}

TEST_P(TitulosImportacaoCadastros, PaymentMethodsResolvedByName) {
  const std::string pix = NovaForma("orgA", "PIX", "PIX");
  const std::string alheio = NovaForma("orgB", "BOLETO", "BOLETO");
  struct Caso {
    const char* nome;  // formaPagamentoNome
    const char* tipo;  // tipoPagamento expected
    bool existente;    // linked to the stored PIX
  };
  const std::vector<Caso> casos = {
      {"PIX", "PIX", true},
      {"Pix", kDinheiro, false},  // names compare exactly: a new method
      {"BOLETO", kDinheiro, false},
      {"Pix", kDinheiro, false},  // the same new method, created once
      {"", "", false},            // no name: keeps its provisional id
  };
  std::vector<Contas> titulos(2, Titulo(kTipoReceber));
  for (size_t i = 0; i < casos.size(); ++i) {
    // The cases are dealt out to two titles in turn: case i is payment i / 2 of title i % 2. Case
    // 3, the second "Pix", is thus payment 1 of title 1, and the checks below use the same
    // arithmetic to find it again.
    auto* p = titulos[i % 2].add_pagamentos();
    // Each payment starts with an id of its own, such as "provisorio4", so the checks can tell a
    // replaced id from one left alone.
    p->set_forma_pagamento_id(absl::StrCat("provisorio", i));
    p->set_forma_pagamento_nome(casos[i].nome);
  }

  SincronizaFormaPagamento(NaOrg("orgA"), *formas_, titulos);

  auto formas = PorNome(Formas("orgA"));
  ASSERT_EQ(formas.size(), 3u) << "PIX, Pix, BOLETO";
  // A method created from a name alone gets the cash type and is made available for sale; the
  // titles carry nothing else to type it by.
  for (const char* nova : {"Pix", "BOLETO"}) {
    EXPECT_EQ(formas[nova].tipo_pagamento(), kDinheiro) << nova;
    EXPECT_TRUE(formas[nova].disponivel_venda()) << nova;
  }
  EXPECT_NE(formas["BOLETO"].id(), alheio);
  for (size_t i = 0; i < casos.size(); ++i) {
    const auto& p = titulos[i % 2].pagamentos(static_cast<int>(i / 2));
    SCOPED_TRACE(casos[i].nome);
    // The payment without a name is handled apart, since formas[""] would add an empty record to
    // the map and compare against that.
    if (*casos[i].nome == '\0') {
      EXPECT_EQ(p.forma_pagamento_id(), absl::StrCat("provisorio", i));
      continue;
    }
    EXPECT_EQ(p.forma_pagamento_id(), formas[casos[i].nome].id());
    EXPECT_EQ(p.tipo_pagamento(), casos[i].tipo);
    // Compared with the id from before the import, because the map by name alone could not tell
    // the stored PIX from a second one.
    if (casos[i].existente) {
      EXPECT_EQ(p.forma_pagamento_id(), pix);
    }
  }
  EXPECT_EQ(Formas("orgB").size(), 1u);
}

TEST_P(TitulosImportacaoCadastros, PersonsFoundOfferedTaggedAndLinked) {
  const std::string registrada = NovaPessoa("orgA", "MARIA", "11144477735");
  const std::string outra = NovaPessoa("orgA", "PEDRO", "52998224725");
  // Another company's JOAO is never linked.
  const std::string alheio = NovaPessoa("orgB", "JOAO", "");
  const Context ctx = NaOrg("orgA");

  std::vector<Contas> titulos(4);
  // A registered id is kept, even when its document names another person.
  titulos[0] = Titulo(kTipoReceber);
  titulos[0].set_pessoa_id(registrada);
  titulos[0].set_pessoa_nome("PEDRO");
  titulos[0].set_pessoa_cpf_cnpj("52998224725");
  // A new customer by name only.
  titulos[1] = Titulo(kTipoReceber);
  // An id that the registry does not hold counts as no id: the title is linked again, here by
  // name.
  titulos[1].set_pessoa_id("2naoexiste0000000000000001");
  titulos[1].set_pessoa_nome("JOAO");
  // A new vendor by document.
  titulos[2] = Titulo(kTipoPagar);
  titulos[2].set_pessoa_nome("FORNECEDORA LTDA");
  titulos[2].set_pessoa_cpf_cnpj("11222333000181");
  // A reference person, new, by document and name.
  titulos[3] = Titulo(kTipoReceber);
  titulos[3].set_pessoa_nome("JOAO");
  titulos[3].set_pessoa_referencia_nome("CARLA");
  titulos[3].set_pessoa_referencia_cpf_cnpj("39053344705");

  // This must run before the linking, which takes the result as the set of ids to leave alone.
  // MARIA's id comes back; the unknown one of the second title is asked for and dropped.
  auto registradas = PessoasCadastradas(ctx, *pessoas_, titulos);
  ASSERT_TRUE(registradas.ok()) << registradas.status();
  EXPECT_EQ(*registradas, PessoasRegistradas({registrada}));

  CandidatosDePessoa candidatos;
  // Every title offers its persons, even the first, whose registered id will be kept. A candidate
  // is keyed by its document, or by its name when it has none.
  for (const auto& t : titulos) ImportacaoSetPerson(t, candidatos);
  struct Esperado {
    std::string nome, documento, tags;
  };
  // The four titles make six offers under five keys, as JOAO comes from two of them. CARLA appears
  // twice: under her document without a tag, and under her name without a document but with the
  // customer tag.
  const std::map<std::string, Esperado> esperados = {
      {"52998224725", {"PEDRO", "52998224725", "customer"}},
      {"JOAO", {"JOAO", "", "customer"}},
      {"11222333000181", {"FORNECEDORA LTDA", "11222333000181", "vendor"}},
      {"39053344705", {"CARLA", "39053344705", ""}},
      {"CARLA", {"CARLA", "", "customer"}},
  };
  ASSERT_EQ(candidatos.size(), esperados.size());
  for (const auto& [chave, e] : esperados) {
    SCOPED_TRACE(chave);
    ASSERT_TRUE(candidatos.contains(chave));
    const auto& c = candidatos.at(chave);
    EXPECT_EQ(c.name(), e.nome);
    EXPECT_EQ(c.cpf_cnpj(), e.documento);
    std::string tags;
    // The tags are joined into one string, so a repeated tag fails too: JOAO, offered by two
    // titles, must give "customer" and not "customercustomer".
    for (const auto& t : c.tags()) absl::StrAppend(&tags, t.value());
    EXPECT_EQ(tags, e.tags);
  }

  // Writing comes before linking because the ids of new persons are given by the registry, and the
  // linking looks them up there.
  ASSERT_TRUE(ImportacaoGravaPessoa(ctx, *pessoas_, true, candidatos).ok());
  ImportacaoVinculaIdsPessoas(ctx, *pessoas_, true, titulos, candidatos, *registradas);

  std::map<std::string, ::person::Person> porNome;
  for (const auto& p : Pessoas("orgA")) porNome[p.name()] = p;
  ASSERT_TRUE(porNome.contains("JOAO"));
  ASSERT_TRUE(porNome.contains("FORNECEDORA LTDA"));
  EXPECT_EQ(titulos[0].pessoa_id(), registrada);
  EXPECT_EQ(titulos[1].pessoa_id(), porNome["JOAO"].id());
  EXPECT_NE(titulos[1].pessoa_id(), alheio);
  EXPECT_EQ(titulos[2].pessoa_id(), porNome["FORNECEDORA LTDA"].id());
  EXPECT_EQ(titulos[3].pessoa_id(), porNome["JOAO"].id());
  // The reference person is found by its document first.
  std::string carla;
  // Searched by document and not through porNome, since there may be two persons named CARLA: if
  // the offer without a document is stored first, the one with a document is created beside it.
  for (const auto& p : Pessoas("orgA")) {
    if (p.cpf_cnpj() == "39053344705") carla = p.id();
  }
  // Without this check, two empty ids would compare equal below and the link would seem made.
  EXPECT_FALSE(carla.empty());
  EXPECT_EQ(titulos[3].pessoa_referencia_id(), carla);
  bool cliente = false;
  for (const auto& t : porNome["JOAO"].tags()) cliente |= t.value() == kTagCliente;
  EXPECT_TRUE(cliente) << "a new customer is registered with its tag";
  // PEDRO was offered again but found by his document, so his record is still the one stored at
  // the start.
  EXPECT_EQ(porNome["PEDRO"].id(), outra);
  EXPECT_EQ(Pessoas("orgB").size(), 1u);

  // Without the write flag nothing is offered nor linked.
  std::vector<Contas> soLidos = {Titulo(kTipoReceber)};
  // JOAO is registered by now, so a look-up would find him; the unchanged id shows that the flag
  // alone prevents the link.
  soLidos[0].set_pessoa_nome("JOAO");
  soLidos[0].set_pessoa_id("2provisorio000000000000001");
  ASSERT_TRUE(ImportacaoGravaPessoa(ctx, *pessoas_, false, candidatos).ok());
  ImportacaoVinculaIdsPessoas(ctx, *pessoas_, false, soLidos, candidatos, *registradas);
  EXPECT_EQ(soLidos[0].pessoa_id(), "2provisorio000000000000001");
}

// The string is what SetUp reads: "Postgres" picks that store and any other value falls to SQLite.
INSTANTIATE_TEST_SUITE_P(Sqlite, TitulosImportacaoCadastros, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, TitulosImportacaoCadastros, ::testing::Values("Postgres"));

// A registry that answers what each test scripts, and records its calls.
class PessoasRoteirizadas final : public PessoasDaImportacaoClient {
 public:
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& req) override {
    // Recorded before the answer is chosen, so failed calls are counted as well.
    listas.push_back(req);
    // The by-document query is recognised by its first condition alone. A scripted failure for it
    // comes before the one for queries by id, and anything else gets `resposta`, whatever was
    // asked.
    const bool por_documento =
        !req.filter().conditions().empty() && req.filter().conditions(0).field_name() == "cpfCnpj";
    if (por_documento && !falhaPorDocumento.ok()) return falhaPorDocumento;
    if (!req.ids().empty() && !falhaPorId.ok()) return falhaPorId;
    return resposta;
  }
  absl::Status Import(const Context&, const ::person::ImportRequest& req) override {
    importadas.push_back(req);
    return falhaDoImport;
  }
  // A default Status is OK, so a new registry answers every call with success until a test sets
  // one of these.
  absl::Status falhaPorId, falhaPorDocumento, falhaDoImport;
  ::person::ListResponse resposta;
  std::vector<::person::ListRequest> listas;
  std::vector<::person::ImportRequest> importadas;
};

TEST(TitulosImportacaoPessoas, RegistryFailures) {
  const Context ctx = NaOrg("orgA");
  std::vector<Contas> titulos(2, Titulo(kTipoReceber));
  // Both titles carry the same id, so the query must ask for one id and not two.
  titulos[0].set_pessoa_id("2pessoa0000000000000000001");
  titulos[1].set_pessoa_id("2pessoa0000000000000000001");
  {
    PessoasRoteirizadas r;
    r.falhaPorId = absl::UnavailableError("fora do ar");
    auto s = PessoasCadastradas(ctx, r, titulos);
    // The registry's code is replaced by Internal, and its text is kept behind the fixed prefix.
    EXPECT_EQ(s.status(), absl::InternalError(absl::StrCat(kFalhaAoConferirPessoas, "fora do ar")));
    ASSERT_EQ(r.listas.size(), 1u);
    EXPECT_EQ(r.listas[0].ids_size(), 1) << "each id once";
    EXPECT_EQ(r.listas[0].filter().limit(), 1);
  }
  {
    PessoasRoteirizadas r;
    auto s = PessoasCadastradas(ctx, r, {Titulo(kTipoReceber)});
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->empty());
    EXPECT_TRUE(r.listas.empty()) << "no id, no query";
  }
  CandidatosDePessoa candidatos;
  Contas t = Titulo(kTipoReceber);
  t.set_pessoa_nome("JOAO");
  ImportacaoSetPerson(t, candidatos);
  struct Caso {
    absl::Status falha, esperado;
  };
  // InvalidArgument and PermissionDenied reach the caller unchanged, JSON message included, while
  // Unavailable becomes Internal behind the prefix.
  const std::vector<Caso> casos = {
      {absl::OkStatus(), absl::OkStatus()},
      {absl::InvalidArgumentError(R"({"code":"X","message":"nome"})"),
       absl::InvalidArgumentError(R"({"code":"X","message":"nome"})")},
      {absl::PermissionDeniedError("sem permissão"), absl::PermissionDeniedError("sem permissão")},
      {absl::UnavailableError("fora do ar"),
       absl::InternalError(absl::StrCat(kFalhaAoCadastrarPessoas, "fora do ar"))},
  };
  for (const auto& c : casos) {
    PessoasRoteirizadas r;
    r.falhaDoImport = c.falha;
    EXPECT_EQ(ImportacaoGravaPessoa(ctx, r, true, candidatos), c.esperado);
    ASSERT_EQ(r.importadas.size(), 1u);
    ASSERT_EQ(r.importadas[0].persons_size(), 1);
    EXPECT_EQ(r.importadas[0].persons(0).name(), "JOAO");
    // The candidate goes out without an id, as a person the registry has yet to name.
    EXPECT_TRUE(r.importadas[0].persons(0).id().empty());
  }
  {
    PessoasRoteirizadas r;
    EXPECT_TRUE(ImportacaoGravaPessoa(ctx, r, true, {}).ok());
    EXPECT_TRUE(r.importadas.empty()) << "nothing to offer";
  }
  {
    // The by-document query fails: nothing is linked, not even by name.
    CandidatosDePessoa dois;
    // One title can be linked by name alone and the other has a document, so both kinds of look-up
    // are called for.
    std::vector<Contas> vincular(2, Titulo(kTipoReceber));
    vincular[0].set_pessoa_id("provisorio1");
    vincular[0].set_pessoa_nome("JOAO");
    vincular[1].set_pessoa_id("provisorio2");
    vincular[1].set_pessoa_nome("ANA");
    vincular[1].set_pessoa_cpf_cnpj("11144477735");
    for (const auto& v : vincular) ImportacaoSetPerson(v, dois);
    PessoasRoteirizadas r;
    r.falhaPorDocumento = absl::UnavailableError("fora do ar");
    ::person::Person joao;
    // The scripted answer already holds JOAO, so a query by name would link the first title; its
    // unchanged id proves that the failure stopped the work.
    joao.set_id("2joao");
    joao.set_name("JOAO");
    *r.resposta.add_person_list() = joao;
    ImportacaoVinculaIdsPessoas(ctx, r, true, vincular, dois, {});
    EXPECT_EQ(vincular[0].pessoa_id(), "provisorio1");
    EXPECT_EQ(vincular[1].pessoa_id(), "provisorio2");
    EXPECT_EQ(r.listas.size(), 1u) << "stops at the failed query";
    // The same call with the failure removed does link JOAO, so the unchanged ids above were due
    // to the failed query and not to the data.
    r.falhaPorDocumento = absl::OkStatus();
    ImportacaoVinculaIdsPessoas(ctx, r, true, vincular, dois, {});
    EXPECT_EQ(vincular[0].pessoa_id(), "2joao");
  }
}

// Registries whose creations fail: the titles keep what they had.
class PlanosQueFalham final : public PlanoContaClient {
 public:
  absl::StatusOr<::planocontas::ListPlanoContaResponse> List(
      const Context&, const ::planocontas::ListPlanoContaRequest&) override {
    return absl::UnavailableError("fora do ar");
  }
  absl::StatusOr<::planocontas::CreatePlanoContaResponse> Create(
      const Context&, const ::planocontas::CreatePlanoContaRequest& req) override {
    // The name is recorded before the failure is returned, so `criados` counts attempts and not
    // stored items.
    criados.push_back(req.planoconta().nome());
    return absl::UnavailableError("fora do ar");
  }
  std::vector<std::string> criados;
};

// Get is the one call overridden; Busca, Create and Update are those of the base class.
class FormasQueFalham final : public FormaPagamentoClient {
 public:
  absl::StatusOr<::PaymentMethod::PaymentMethod> Get(const Context&, const std::string&) override {
    return absl::UnavailableError("fora do ar");
  }
};

// Two titles share one name while both the look-up and the creation fail. The creation must be
// tried once and not once per title, both plan ids must stay empty, and the payment must keep its
// provisional id.
TEST(TitulosImportacaoCadastrosFalhas, TitlesKeepWhatTheyHad) {
  const Context ctx = NaOrg("orgA");
  std::vector<Contas> titulos(2, Titulo(kTipoPagar));
  titulos[0].set_plano_conta_nome("DESPESAS.ALUGUEL");
  titulos[1].set_plano_conta_nome("DESPESAS.ALUGUEL");
  titulos[1].add_pagamentos()->set_forma_pagamento_id("provisorio");
  titulos[1].mutable_pagamentos(0)->set_forma_pagamento_nome("PIX");
  PlanosQueFalham planos;
  SincronizaPlanoContas(ctx, planos, titulos);
  EXPECT_EQ(planos.criados, std::vector<std::string>{"DESPESAS.ALUGUEL"})
      << "a failed look-up still creates the name once";
  EXPECT_EQ(titulos[0].plano_conta_id(), "");
  EXPECT_EQ(titulos[1].plano_conta_id(), "");
  FormasQueFalham formas;
  SincronizaFormaPagamento(ctx, formas, titulos);
  EXPECT_EQ(titulos[1].pagamentos(0).forma_pagamento_id(), "provisorio");
}

}  // namespace
}  // namespace dv::contas
