// Inactivity rules: normalisation and defaults, each check's message, and the
// criteria of the two filters against the catalogues kept by the saved-filter
// service on a real SQLite file.
#include "apps/vendas/inactivityrule/regras.h"

#include <gtest/gtest.h>

#include "apps/filter/filter.h"
#include "apps/user/user.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"

namespace dv::inactivityrule {
namespace {

using ::inactivityrule::InactivityRule;

::condition CondicaoEm(const std::string& campo) {
  ::condition c;
  c.set_field_name(campo);
  // Any operator would do, since ValidaCriterios looks only at the field name.
  c.set_operator_(::EQUALS);
  return c;
}

// Each call uses a new Validation, so messages from one check never mix with those of another.
std::vector<std::string> Mensagens(const InactivityRule& r, const Catalogo& catalogo) {
  auto v = validation::Validation::NewWithContext(Context());
  OnValidate(v, r, catalogo);
  return v.GetErrors();
}

// Passes OnValidate as it stands: name and days are given here, and InputParse supplies state and
// recipient. A test can then spoil one field and expect exactly one message.
InactivityRule RegraValida() {
  InactivityRule r;
  r.set_name("CLIENTES SUMIDOS");
  r.set_dias(90);
  InputParse(Context(), &r);
  return r;
}

TEST(InactivityRuleInputParse, NormalisesAndFillsDefaults) {
  InactivityRule r;
  r.set_name("  promoção  de   verão ");
  // A user name without a user id: InputParse goes by the id, so "Outro" must give way to the user
  // of the empty context, SYSTEM.
  r.set_user_name("Outro");
  r.mutable_created_at()->set_seconds(100);
  // The seconds are in range but the negative nanos make the date invalid, so it must be replaced,
  // while the valid updated_at below must survive.
  r.mutable_created_at()->set_nanos(-1);
  r.mutable_updated_at()->set_seconds(1'700'000'000);
  InputParse(Context(), &r);
  EXPECT_EQ(r.name(), "PROMOCAO DE VERAO");
  EXPECT_EQ(r.user_id(), "SYSTEM");
  EXPECT_EQ(r.user_name(), "Sistema");
  EXPECT_FALSE(r.id().empty());
  // Any current time is past this bound, which shows that the 100 seconds set above are gone.
  EXPECT_GT(r.created_at().seconds(), 1'700'000'000);
  EXPECT_EQ(r.updated_at().seconds(), 1'700'000'000);
  EXPECT_EQ(r.situacao(), ::inactivityrule::SITUACAO_ATIVO);
  EXPECT_EQ(r.destinatario(), ::inactivityrule::DESTINATARIO_TODOS);

  // The request's user, and what was given, kept.
  ::user::User u;
  u.set_id("u7");
  u.set_name("Ana Lima");
  // Stored under the key "user", from which InputParse's author lookup takes it.
  const Context ctx = Context().WithValue<::user::User>("user", u);
  InactivityRule dada;
  dada.set_id("r1");
  dada.set_situacao(::inactivityrule::SITUACAO_INATIVO);
  dada.set_destinatario(::inactivityrule::DESTINATARIO_VENDEDOR);
  InputParse(ctx, &dada);
  EXPECT_EQ(dada.id(), "r1");
  EXPECT_EQ(dada.user_id(), "u7");
  EXPECT_EQ(dada.user_name(), "Ana Lima");
  EXPECT_EQ(dada.situacao(), ::inactivityrule::SITUACAO_INATIVO);
  EXPECT_EQ(dada.destinatario(), ::inactivityrule::DESTINATARIO_VENDEDOR);
  // Passes by not crashing: a null rule is ignored.
  InputParse(ctx, nullptr);
}

// Table of single changes to a valid rule. The limits are tried on both sides, 80 against 81 bytes
// and 1 and 730 against 0 and 731 days, so moving a bound by one breaks a case.
TEST(InactivityRuleOnValidate, EachCheckItsMessage) {
  struct Caso {
    const char* what;
    std::function<void(InactivityRule&)> muda;
    // Searched for inside the message, so the short label is enough where the exact wording does
    // not matter.
    std::string mensagem;  // "" when the rule passes
  };
  const std::vector<Caso> casos = {
      {"valid", [](InactivityRule&) {}, ""},
      {"2-letter name", [](InactivityRule& r) { r.set_name("AB"); }, "Nome da regra"},
      {"empty name", [](InactivityRule& r) { r.set_name(""); }, "Nome da regra"},
      {"81 bytes", [](InactivityRule& r) { r.set_name(std::string(81, 'A')); }, "Nome da regra"},
      {"80 bytes", [](InactivityRule& r) { r.set_name(std::string(80, 'A')); }, ""},
      {"0 days", [](InactivityRule& r) { r.set_dias(0); }, "Dias sem comprar"},
      {"731 days", [](InactivityRule& r) { r.set_dias(731); }, "Dias sem comprar"},
      {"1 day", [](InactivityRule& r) { r.set_dias(1); }, ""},
      {"730 days", [](InactivityRule& r) { r.set_dias(730); }, ""},
      {"state 5",
       [](InactivityRule& r) { r.set_situacao(static_cast<::inactivityrule::Situacao>(5)); },
       "Situação precisa ser uma das seguintes opções : SITUACAO_ATIVO,SITUACAO_INATIVO, valor "
       "recebido foi '5'"},
      {"no recipient",
       [](InactivityRule& r) { r.set_destinatario(::inactivityrule::DESTINATARIO_UNSPECIFIED); },
       "Quem recebe o aviso precisa ser uma das seguintes opções : "
       "DESTINATARIO_TODOS,DESTINATARIO_VENDEDOR, valor recebido foi "
       "'DESTINATARIO_UNSPECIFIED'"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    InactivityRule r = RegraValida();
    // InputParse is not run again after the change; otherwise the unspecified recipient would get
    // its default and the case would pass validation.
    c.muda(r);
    // A null catalogue is enough, as these rules have no filters.
    auto msgs = Mensagens(r, nullptr);
    if (c.mensagem.empty()) {
      // The streamed msgs[0] is evaluated only when the expectation fails, that is, when there is
      // a message to show.
      EXPECT_TRUE(msgs.empty()) << msgs[0];
    } else {
      // ASSERT rather than EXPECT, because the next line indexes msgs[0]. A failure here also ends
      // the remaining cases.
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_NE(msgs[0].find(c.mensagem), std::string::npos) << msgs[0];
    }
  }
}

// Installs a saved-filter service over a temporary SQLite file, with default criteria for the two
// catalogues that OnValidate asks for. The known fields are cidade and grupoId for "person" and
// situacao for "pedido"; the test's expectations rest on these three names.
class InactivityRuleCatalogoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a database.
    ASSERT_TRUE(banco_.db());
    auto server = filterdata::NewFilterDataServer(dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "filter_data", ::filter::FilterData::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    auto s = std::make_shared<filterdata::SavedFilterService>();
    s->memory = std::make_shared<filterdata::FilterDataServer>(*server);
    s->contexto = Context().WithValue(std::string("org"), std::string("1"));
    filterdata::SetService(s);
    ::Filter pessoas;
    *pessoas.add_conditions() = CondicaoEm("cidade");
    *pessoas.add_conditions() = CondicaoEm("grupoId");
    filterdata::AddDefaultFilters("person", pessoas);
    ::Filter vendas;
    *vendas.add_conditions() = CondicaoEm("situacao");
    filterdata::AddDefaultFilters("pedido", vendas);
  }
  // Takes the service away before banco_ is destroyed, as members outlive TearDown, and leaves
  // none installed for later tests.
  void TearDown() override { filterdata::SetService(nullptr); }

  dao::testing::BancoTemporario banco_{"inactivityrule"};
};

// One rule grows through the steps: no filters, then three known criteria, then two unknown ones
// added beside them.
TEST_F(InactivityRuleCatalogoTest, CriteriaOutsideTheCatalogueAreNamed) {
  const Catalogo catalogo = filterdata::CatalogConditions;
  InactivityRule r = RegraValida();
  EXPECT_TRUE(Mensagens(r, catalogo).empty());

  *r.mutable_filtro_cliente()->add_conditions() = CondicaoEm("cidade");
  *r.mutable_filtro_cliente()->add_or_conditions() = CondicaoEm("grupoId");
  *r.mutable_filtro_venda()->add_conditions() = CondicaoEm("situacao");
  // The or-conditions are looked up in the same catalogue as the plain ones.
  EXPECT_TRUE(Mensagens(r, catalogo).empty());

  *r.mutable_filtro_cliente()->add_or_conditions() = CondicaoEm("senha");
  *r.mutable_filtro_venda()->add_conditions() = CondicaoEm("");
  // The customer filter is reported before the sales one. A blank field name leaves nothing after
  // the colon.
  EXPECT_EQ(Mensagens(r, catalogo),
            (std::vector<std::string>{"Critério do cliente desconhecido: senha",
                                      "Critério da venda desconhecido: "}));

  // A catalogue that cannot be read offers nothing: every criterion is unknown.
  filterdata::SetService(nullptr);
  // Three customer criteria (cidade, grupoId, senha) and two sales ones (situacao and the blank)
  // make five.
  EXPECT_EQ(Mensagens(r, catalogo).size(), 5u);
}

// Joining all entries into one string checks values, labels, their order and their number at once.
TEST(InactivityRuleValores, LabelsOfTheEnums) {
  std::string got;
  for (const auto& v : SituacaoValues()) got += v.value() + "=" + v.label() + ";";
  for (const auto& v : DestinatarioValues()) got += v.value() + "=" + v.label() + ";";
  EXPECT_EQ(got,
            "SITUACAO_ATIVO=Ativo;SITUACAO_INATIVO=Inativo;DESTINATARIO_TODOS=Todos que recebem o "
            "aviso;DESTINATARIO_VENDEDOR=Só o vendedor do cliente;");
}

}  // namespace
}  // namespace dv::inactivityrule
