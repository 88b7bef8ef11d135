// The discount rules over a real SQLite store: the write hooks and their
// messages, the promotion choice, the product discounts and the ceiling.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/trash/trash.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "apps/vendas/desconto/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "types/timestamp.h"

namespace {

namespace fs = std::filesystem;
using ::desconto::Criterio;
using ::desconto::Desconto;
using dv::Context;

// A São Paulo wall-clock time.
absl::Time Sp(int y, int mo, int d, int h, int mi) {
  // The zone is given explicitly, so the cases do not depend on the time zone of the machine that
  // runs them.
  return absl::FromCivil(absl::CivilMinute(y, mo, d, h, mi), dv::desconto::ZonaSaoPaulo());
}

// An in-memory people registry that maps a person's id to a group id. An unknown id answers
// NotFound, which the GRUPO coupon case relies on: the service must treat such a customer as being
// outside the group and refuse the coupon, not fail.
class Pessoas final : public dv::desconto::PessoaClient {
 public:
  std::map<std::string, std::string> grupos;
  absl::StatusOr<::person::Person> Get(const Context&, const std::string& id) const override {
    auto it = grupos.find(id);
    if (it == grupos.end()) return absl::NotFoundError("Pessoa não encontrada neste dispositivo");
    ::person::Person p;
    p.set_id(id);
    p.set_grupo_id(it->second);
    return p;
  }
};

// The shared cache as a map, with what was asked of it.
class CacheDeTeste final : public dv::desconto::CacheCompartilhado {
 public:
  std::optional<std::string> Le(const std::string& chave) const override {
    std::lock_guard l(mu);
    // Counted before the lookup, so a miss is a read too. The test of a context without an
    // organisation compares this counter to show that the cache was not asked.
    ++leituras;
    auto it = valores.find(chave);
    if (it == valores.end()) return std::nullopt;
    return it->second;
  }
  void Grava(const std::string& chave, const std::string& json,
             absl::Duration validade) const override {
    std::lock_guard l(mu);
    valores[chave] = json;
    // The validity is recorded and not applied: entries here do not expire by themselves, and a
    // test can check the duration that the service asked for.
    validades[chave] = validade;
  }
  void Apaga(const std::string& chave) const override {
    std::lock_guard l(mu);
    valores.erase(chave);
  }
  // The interface's methods are const, so the state they change has to be mutable. Le, Grava and
  // Apaga take the mutex; the tests read and write the maps directly, between calls to the
  // service.
  mutable std::mutex mu;
  mutable std::map<std::string, std::string> valores;
  mutable std::map<std::string, absl::Duration> validades;
  mutable int leituras = 0;
};

// An in-memory product catalogue. Ids that it does not hold are left out of the answer without an
// error, which is how the worst-case test gets a product of unknown price.
class Produtos final : public dv::desconto::ProdutoClient {
 public:
  std::vector<::produto::Produto> catalogo;
  bool falha = false;
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const std::vector<std::string>& ids) const override {
    if (falha) return absl::UnavailableError("fora do ar");
    ::produto::GetProductsAdditionalDataResponse r;
    // Only products found in the catalogue get an entry in the map, so a missing key means that
    // the category is unknown.
    for (const auto& p : catalogo)
      for (const auto& id : ids)
        if (p.id() == id) (*r.mutable_additional_data())[id].set_category_id(p.categoriaid());
    return r;
  }
  absl::StatusOr<std::vector<::produto::Produto>> ListaPorIds(
      const Context&, const std::vector<std::string>& ids) const override {
    if (falha) return absl::UnavailableError("fora do ar");
    std::vector<::produto::Produto> out;
    for (const auto& p : catalogo)
      for (const auto& id : ids)
        if (p.id() == id) out.push_back(p);
    return out;
  }
};

// Runs each test on a service over its own SQLite file with a fixed clock. The clock and the
// ceiling are read through lambdas from agora_ and teto_ at each call, while the clients and the
// cache are handed over when the service is built, so a test that changes those has to call Monta
// again.
class DescontoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs in parallel processes apart. The directory is
    // removed before use as well, in case an earlier run with the same name ended before TearDown.
    dir_ = fs::temp_directory_path() /
           ("dv_desconto_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = dv::db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    Monta();
  }
  void TearDown() override {
    // The service and the database handle are released before the directory that holds the
    // database file is removed.
    servico_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }
  // Builds the service again with the current clients and settings.
  void Monta() {
    dv::desconto::Dependencias d;
    d.store = dv::dao::sqlitejson::NewSQLDataBase(db_, "desconto", Desconto::default_instance());
    // A client switched off stays null in the dependencies. Service::New accepts that, and the
    // lack shows only when a rule needs the client.
    if (comPessoas_) d.pessoas = pessoas_;
    if (comProdutos_) d.produtos = produtos_;
    d.tetoDesconto = [this](const Context&) -> absl::StatusOr<double> { return teto_; };
    // A permission is held when the context's "perm" value equals the key asked for, so a context
    // made by Ctx holds at most one.
    d.temPermissao = [](const Context& ctx, std::string_view key) {
      auto v = ctx.Value<std::string>("perm");
      return v != nullptr && *v == key;
    };
    d.agora = [this] { return agora_; };
    d.cachePromocoes = cache_;
    auto s = dv::desconto::Service::New(std::move(d));
    // A fatal assertion ends only the function it is in: if the build fails, Monta returns and the
    // calling test runs on with the previous service, or with none.
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  // The organisation is "1" in each context made here. Without a user there is no AppContext,
  // which stands for an internal call: a coupon use recorded that way carries the user id
  // "SYSTEM". The permission is independent of the user.
  Context Ctx(const std::string& user = "", const std::string& perm = "") const {
    Context c = Context().WithValue(std::string("org"), std::string("1"));
    if (!user.empty()) {
      dv::models::AppContext app;
      app.OrgId = "1";
      app.UserId = user;
      app.UserFullName = "Bia Souza";
      app.Source.value = "web";
      c = c.WithValue(std::string(dv::models::kAppContextKey), app);
    }
    if (!perm.empty()) c = c.WithValue(std::string("perm"), perm);
    return c;
  }
  // Goes through the server's Create, so normalisation, validation and the ceiling apply. Tests
  // that need a rule stored exactly as written call the generic dao instead.
  absl::StatusOr<Desconto> Cria(const Desconto& d, const Context& ctx) {
    ::desconto::CreateRequest req;
    *req.mutable_desconto() = d;
    auto r = servico_->server().Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->desconto();
  }
  absl::StatusOr<Desconto> Cria(const Desconto& d) { return Cria(d, Ctx()); }
  // The base rule is active, with no dates, weekdays, items or minimum, so it applies to a whole
  // sale. With an empty id the record gets one when it is written, which lets a table of cases
  // create many.
  Desconto Promocao(const std::string& id, double pct, int prioridade = 0) {
    Desconto d;
    d.set_id(id);
    d.set_nome("PROMO " + id);
    d.set_desconto_percentual(pct);
    d.set_prioridade(prioridade);
    d.set_situacao(::desconto::SITUACAO_ATIVO);
    return d;
  }
  ::desconto::DescontoElegivel Escolhe(Criterio c) {
    ::desconto::GetDescontoRequest req;
    *req.mutable_criterio() = std::move(c);
    auto r = servico_->GetDesconto(Ctx(), req);
    // An empty offer also means that no promotion was chosen, so a failed call has to be reported
    // here or the two would look the same to the caller.
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->desconto_elegivel() : ::desconto::DescontoElegivel();
  }
  // Each tuple is an id, a quantity and the value of the whole line, not a unit price: the total
  // adds the values without multiplying. {"p1", 3, 5} is three units that cost 5 together. No
  // customer is set.
  static Criterio Venda(std::vector<std::tuple<std::string, double, double>> linhas) {
    Criterio c;
    double total = 0;
    for (auto& [id, qtd, valor] : linhas) {
      auto* it = c.add_itens();
      it->set_id(id);
      it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
      it->set_quantidade(qtd);
      it->set_valor(valor);
      total += valor;
    }
    c.set_valor_venda(total);
    c.set_canal(::desconto::CANAL_VENDA_LOJA_FISICA);
    return c;
  }

  fs::path dir_;
  std::shared_ptr<dv::db::Sqlite> db_;
  std::shared_ptr<dv::desconto::Service> servico_;
  std::shared_ptr<Pessoas> pessoas_ = std::make_shared<Pessoas>();
  std::shared_ptr<Produtos> produtos_ = std::make_shared<Produtos>();
  bool comPessoas_ = true, comProdutos_ = true;
  // Null unless a test sets it, so most of the tests run without a shared cache.
  std::shared_ptr<CacheDeTeste> cache_;
  // 0 means that no ceiling is configured.
  double teto_ = 0;
  absl::Time agora_ = Sp(2026, 12, 14, 10, 0);  // a Monday
};

TEST_F(DescontoTest, WritesAreNormalisedAndVersioned) {
  Desconto d;
  d.set_nome("  promoção  de   verão ");
  d.set_desconto_percentual(10);
  // A caller cannot authorise itself: both fields are sent filled in and must come back cleared.
  d.set_autorizado_acima_do_teto(true);
  d.set_percentual_efetivo_autorizado(50);
  auto* ex = d.add_itens();
  ex->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
  ex->set_item_id("p1");
  // An exception takes an item out of the discount, so the percentage and the minimum quantity
  // sent with it have no meaning and must be stored as 0.
  ex->set_excecao(true);
  ex->set_desconto_percentual(10);
  ex->set_quantidade_maior_que(5);
  auto criado = Cria(d);
  ASSERT_TRUE(criado.ok()) << criado.status();
  EXPECT_EQ(criado->nome(), "PROMOCAO DE VERAO");
  EXPECT_EQ(criado->tipo(), ::desconto::TIPO_PROMOCOES);
  EXPECT_EQ(criado->situacao(), ::desconto::SITUACAO_ATIVO);
  EXPECT_EQ(criado->situacao_caption(), "ATIVO");
  // No weekday was sent, and the write turns that into every day being on. The three days checked
  // stand for the week.
  EXPECT_TRUE(criado->dia_semana_domingo() && criado->dia_semana_segunda() &&
              criado->dia_semana_sabado());
  EXPECT_EQ(criado->fields().version(), 1);
  EXPECT_FALSE(criado->autorizado_acima_do_teto());
  EXPECT_EQ(criado->percentual_efetivo_autorizado(), 0);
  EXPECT_FALSE(criado->itens(0).id().empty());
  EXPECT_EQ(criado->itens(0).desconto_percentual(), 0);
  EXPECT_EQ(criado->itens(0).quantidade_maior_que(), 0);

  // Only Saturday stays only Saturday; a coupon code is normalised and typed.
  Desconto sab = Promocao("", 5);
  // One day set is a choice and must not be widened to the whole week.
  sab.set_dia_semana_sabado(true);
  sab.mutable_coupon()->set_code(" black friday ");
  auto s = Cria(sab);
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_TRUE(s->dia_semana_sabado());
  EXPECT_FALSE(s->dia_semana_segunda());
  EXPECT_EQ(s->coupon().code(), "BLACKFRIDAY");
  // Promocao sets no type, so the type comes from the write: a rule with a coupon code becomes
  // TIPO_DESCONTO, one without becomes TIPO_PROMOCOES as above.
  EXPECT_EQ(s->tipo(), ::desconto::TIPO_DESCONTO);

  // The version: the items alone keep it, the name raises it.
  ::desconto::UpdateRequest up;
  up.set_id(criado->id());
  *up.mutable_desconto() = *criado;
  up.mutable_desconto()->mutable_itens(0)->set_item_id("p2");
  auto u1 = servico_->server().Update(Ctx(), up);
  ASSERT_TRUE(u1.ok()) << u1.status();
  // The request still carries the new item when the name changes below, so the step from 1 to 2
  // comes from the name.
  EXPECT_EQ(u1->desconto().fields().version(), 1);
  up.mutable_desconto()->set_nome("OUTRO NOME");
  auto u2 = servico_->server().Update(Ctx(), up);
  ASSERT_TRUE(u2.ok()) << u2.status();
  EXPECT_EQ(u2->desconto().fields().version(), 2);
  // The creation time belongs to the first write and must survive the updates.
  EXPECT_EQ(u2->desconto().created_at().seconds(), criado->created_at().seconds());

  // A delete marks the rule.
  ::desconto::DeleteRequest del;
  del.set_id(criado->id());
  ASSERT_TRUE(servico_->server().Delete(Ctx(), del).ok());
}

TEST_F(DescontoTest, ValidationTexts) {
  // Builds one rule item. The type decides whether the id and name go in the category fields or in
  // the item fields, because a rule that mixes them up would be refused for another reason than
  // the one under test.
  auto item = [](::desconto::TipoItem t, std::string id, double pct, double valor,
                 std::string nome = "") {
    ::desconto::Item it;
    it.set_tipo_item(t);
    if (t == ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO) {
      it.set_categoria_id(id);
      it.set_categoria_nome(nome);
    } else {
      it.set_item_id(id);
      it.set_item_nome(nome);
    }
    it.set_desconto_percentual(pct);
    it.set_discount_value(valor);
    return it;
  };
  // Each case changes a valid rule of 10 percent, so the text expected can come only from that
  // change.
  struct Case {
    std::string nome;
    std::function<void(Desconto&)> muda;
    std::string texto;  // "" when the write passes
  };
  const std::vector<Case> cases = {
      {"ambos", [](Desconto& d) { d.set_desconto_valor(5); },
       "Informe o desconto em percentual OU em valor fixo, não os dois"},
      {"fixo sem minimo",
       [](Desconto& d) {
         // The base rule's percentage has to be cleared first, or the write would be refused for
         // giving both kinds of discount.
         d.set_desconto_percentual(0);
         d.set_desconto_valor(50);
         // The minimum must be strictly above the fixed discount: 50 off with a minimum of 50 is
         // refused, and the next case passes with 50.01.
         d.set_valor_venda_maior_que(50);
       },
       "Desconto em valor fixo exige 'Valor venda maior que' (aba Condições) acima de R$"},
      {"fixo com minimo",
       [](Desconto& d) {
         d.set_desconto_percentual(0);
         d.set_desconto_valor(50);
         d.set_valor_venda_maior_que(50.01);
       },
       ""},
      {"100 passa", [](Desconto& d) { d.set_desconto_percentual(100); }, ""},
      {"sem desconto", [](Desconto& d) { d.set_desconto_percentual(0); },
       "Se não especificar itens, informe o desconto em percentual ou em valor fixo"},
      {"so excecao",
       [&](Desconto& d) {
         d.set_desconto_percentual(0);
         auto it = item(::desconto::TIPO_ITEM_POR_PRODUTO, "p1", 0, 0);
         // An exception alone grants nothing, so with the rule's own percentage at 0 there is no
         // discount left to give.
         it.set_excecao(true);
         *d.add_itens() = it;
       },
       "Se não especificar itens, informe o desconto em percentual ou em valor fixo"},
      {"teto com fixo",
       [](Desconto& d) {
         d.set_desconto_percentual(0);
         d.set_desconto_valor(5);
         d.set_valor_venda_maior_que(100);
         d.set_desconto_maximo_valor(3);
       },
       "O teto de desconto por venda só se aplica a desconto em percentual"},
      {"validade invertida",
       [this](Desconto& d) {
         *d.mutable_validade_a_partir() = dv::types::ToTimestamp(agora_ + absl::Hours(48));
         *d.mutable_validade_ate() = dv::types::ToTimestamp(agora_);
       },
       "Validade 'A partir' não pode ser maior que 'validade até'."},
      {"cupom em promocao",
       [](Desconto& d) {
         d.set_tipo(::desconto::TIPO_PROMOCOES);
         d.mutable_coupon()->set_code("VIP10");
       },
       "Código de cupom só pode ser informado em cadastro do tipo 'Desconto'; promoção é "
       "aplicada automaticamente e não usa código"},
      {"limite por cliente",
       [](Desconto& d) {
         d.mutable_coupon()->set_code("VIP10");
         d.mutable_coupon()->set_usage_limit(2);
         // Three uses for one customer can never be reached when the coupon allows two in total.
         d.mutable_coupon()->set_usage_limit_per_customer(3);
       },
       "O limite por cliente não pode ser maior que o limite total de uso do cupom"},
      {"duplicado",
       [&](Desconto& d) {
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_PRODUTO, "p1", 5, 0, "CANETA");
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_PRODUTO, "p1", 6, 0, "CANETA");
       },
       "O item 'CANETA' está já cadastrado na lista(duplicado)"},
      {"produto e categoria de mesmo id",
       [&](Desconto& d) {
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_PRODUTO, "p1", 5, 0, "CANETA");
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO, "p1", 5, 0, "ESCRITA");
       },
       ""},
      {"valor na categoria",
       [&](Desconto& d) {
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO, "c1", 0, 2, "ESCRITA");
       },
       "Desconto em valor (R$) só pode ser informado em produto ou serviço; na categoria "
       "'ESCRITA', use o percentual"},
      {"categoria sem id",
       [&](Desconto& d) {
         *d.add_itens() = item(::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO, "", 5, 0, "ESCRITA");
       },
       "Se o tipo de item for Por categoria(produto ou servico), é preciso especificar a "
       "categoria"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Desconto d = Promocao("", 10);
    c.muda(d);
    auto r = Cria(d);
    if (c.texto.empty()) {
      EXPECT_TRUE(r.ok()) << r.status();
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
    // The text is searched for inside the message and not compared whole, so the service may put
    // other words around it.
    EXPECT_NE(r.status().message().find(c.texto), std::string::npos) << r.status().message();
  }
  // 100.5 % is out of range.
  auto fora = Cria(Promocao("", 100.5));
  // The table above accepts exactly 100, so the upper limit is inclusive.
  ASSERT_FALSE(fora.ok());
  EXPECT_NE(fora.status().message().find("Percentual desconto"), std::string::npos);
  // Two coupons with one code.
  Desconto a = Promocao("", 10);
  a.mutable_coupon()->set_code("dia das maes");
  ASSERT_TRUE(Cria(a).ok());
  // The same rule again, with no id, is a second record. The clash is found on the normalised
  // code, as the message shows: "dia das maes" is stored as DIADASMAES.
  auto b = Cria(a);
  ASSERT_FALSE(b.ok());
  EXPECT_NE(b.status().message().find("Já existe um cupom com o código 'DIADASMAES'"),
            std::string::npos);
}

TEST_F(DescontoTest, CaptionAndListSearch) {
  Desconto expirada = Promocao("a1", 10);
  *expirada.mutable_validade_ate() = dv::types::ToTimestamp(agora_ - absl::Hours(24));
  Desconto esgotado = Promocao("a2", 10);
  esgotado.mutable_coupon()->set_code("FIM");
  // Three uses out of three: the caption compares the count with the limit, although the rule is
  // active and has no dates.
  esgotado.mutable_coupon()->set_usage_limit(3);
  esgotado.mutable_coupon()->set_usage_count(3);
  Desconto inativa = Promocao("a3", 10);
  // Inactive and past its end date at once, which shows that INATIVO wins over EXPIRADO in the
  // caption.
  inativa.set_situacao(::desconto::SITUACAO_INATIVO);
  *inativa.mutable_validade_ate() = dv::types::ToTimestamp(agora_ - absl::Hours(24));
  for (const auto& d : {expirada, esgotado, inativa}) ASSERT_TRUE(Cria(d).ok());
  ::desconto::ListRequest req;
  auto r = servico_->server().List(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  std::map<std::string, std::string> captions;
  for (const auto& d : r->desconto_list()) captions[d.id()] = d.situacao_caption();
  EXPECT_EQ(captions, (std::map<std::string, std::string>{
                          {"a1", "EXPIRADO"}, {"a2", "ESGOTADO"}, {"a3", "INATIVO"}}));
  // The rule was sent as "PROMO a2" and stored in capitals, and the search must bring back that
  // one alone.
  req.mutable_filter()->set_main("PROMO A2");
  r = servico_->server().List(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->desconto_list_size(), 1);
  EXPECT_EQ(r->desconto_list(0).id(), "a2");
  // Coupons are never promotions.
  auto ativas = servico_->PromocoesAtivas(Ctx());
  ASSERT_TRUE(ativas.ok());
  ASSERT_EQ(ativas->size(), 1u);
  // a1 ended a day ago and is still listed: this list goes by the situation and the absence of a
  // coupon, and dates are judged later against the sale. a2 is a coupon and a3 is inactive.
  EXPECT_EQ((*ativas)[0].id(), "a1");
}

// The active promotions of an organisation come from the shared cache while
// it holds them, and a rule written or deleted drops them; a
// value that does not read as loaded promotions counts as none, and a
// context without an organisation never touches the cache.
TEST_F(DescontoTest, ActivePromotionsAreCachedPerOrganisationUntilARuleChanges) {
  cache_ = std::make_shared<CacheDeTeste>();
  // SetUp built the service without a cache, so it is built again to receive this one.
  Monta();
  // The last part of the key is the organisation's value in the context, "1" in Ctx, which keeps
  // the promotions of organisations apart.
  const std::string chave = "vendas_desconto:promocoes:1";
  ASSERT_TRUE(Cria(Promocao("a", 10)).ok());
  auto ids = [&](const Context& ctx) {
    std::vector<std::string> out;
    auto r = servico_->PromocoesAtivas(ctx);
    EXPECT_TRUE(r.ok()) << r.status();
    if (r.ok())
      for (const auto& d : *r) out.push_back(d.id());
    // Sorted so that the comparison does not depend on the order in which the rules are read.
    std::sort(out.begin(), out.end());
    return out;
  };
  // The first call finds nothing in the cache, reads the store and leaves the answer there for the
  // checks that follow.
  EXPECT_EQ(ids(Ctx()), std::vector<std::string>{"a"});
  ASSERT_EQ(cache_->valores.count(chave), 1u);
  EXPECT_EQ(cache_->validades[chave], absl::Seconds(300));
  const nlohmann::json guardado = nlohmann::json::parse(cache_->valores[chave]);
  // The flag tells an organisation with no promotions from a value that was not loaded; a value
  // with the flag false is checked further down.
  EXPECT_TRUE(guardado["Carregado"].get<bool>());
  EXPECT_EQ(guardado["Promocoes"][0]["id"], "a");

  // What the cache holds is what the sale gets.
  Desconto deCache = Promocao("cache", 30);
  std::string texto;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(deCache, &texto).ok());
  cache_->valores[chave] =
      nlohmann::json{{"Carregado", true}, {"Promocoes", {nlohmann::json::parse(texto)}}}.dump();
  // The store holds only "a", so getting "cache" back proves that the answer did not come from the
  // store.
  EXPECT_EQ(ids(Ctx()), std::vector<std::string>{"cache"});

  // The cases run in order on one store and build on each other: "b" is created, then made
  // inactive, then "a" is deleted. By the last two the store has no active promotion, so an empty
  // list is the right answer there.
  struct Caso {
    const char* nome;
    std::function<void()> muda;
    std::vector<std::string> depois;
  } casos[] = {
      {"a rule created", [&] { ASSERT_TRUE(Cria(Promocao("b", 5)).ok()); }, {"a", "b"}},
      {"a rule changed",
       [&] {
         ::desconto::UpdateRequest u;
         u.set_id("b");
         *u.mutable_desconto() = Promocao("b", 5);
         u.mutable_desconto()->set_situacao(::desconto::SITUACAO_INATIVO);
         ASSERT_TRUE(servico_->server().Update(Ctx(), u).ok());
       },
       {"a"}},
      {"a rule deleted",
       [&] {
         ::desconto::DeleteRequest del;
         del.set_id("a");
         ASSERT_TRUE(servico_->server().Delete(Ctx(), del).ok());
       },
       {}},
      {"a value stored as not loaded",
       [&] { cache_->valores[chave] = R"({"Carregado":false})"; },
       {}},
      {"a value that does not read", [&] { cache_->valores[chave] = "{"; }, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Something the store does not hold, so that a stale value shows.
    cache_->valores[chave] =
        nlohmann::json{{"Carregado", true}, {"Promocoes", {nlohmann::json::parse(texto)}}}.dump();
    c.muda();
    // Getting "cache" here would mean that the entry planted before the change was still being
    // served.
    EXPECT_EQ(ids(Ctx()), c.depois);
  }
  // The store's scope without an organisation value: the store each time.
  const int lidas = cache_->leituras;
  const size_t guardados = cache_->valores.size();
  // The context carries "tenant" and no "org". The list is empty because the cases above left no
  // active promotion; the two counts below are the real check.
  EXPECT_EQ(ids(Context().WithValue(std::string("tenant"), std::string("1"))),
            std::vector<std::string>{});
  // No read and no new entry: without an organisation the cache is neither asked nor filled.
  EXPECT_EQ(cache_->leituras, lidas);
  EXPECT_EQ(cache_->valores.size(), guardados);
}

TEST_F(DescontoTest, PromotionChoice) {
  // Priority first, then the strictly greater value, then the earlier rule.
  ASSERT_TRUE(Cria(Promocao("a", 10, 1)).ok());
  ASSERT_TRUE(Cria(Promocao("b", 5, 2)).ok());
  // On a sale of 100, "a" would give 10 and "b" gives 5, but "b" has priority 2 against 1.
  EXPECT_EQ(Escolhe(Venda({{"p1", 1, 100}})).id(), "b");
  ASSERT_TRUE(Cria(Promocao("c", 20, 2)).ok());
  // Priority is now equal between "b" and "c", so the larger discount decides: 20 against 5.
  EXPECT_EQ(Escolhe(Venda({{"p1", 1, 100}})).id(), "c");
  ASSERT_TRUE(Cria(Promocao("d", 20, 2)).ok());
  auto e = Escolhe(Venda({{"p1", 1, 100}}));
  // "d" equals "c" in priority and value. A tie does not replace the rule already chosen.
  EXPECT_EQ(e.id(), "c");
  EXPECT_TRUE(e.todos_os_itens());
  EXPECT_EQ(e.percentual_desconto(), 20);
  // Promocao wrote "PROMO c"; the capitals come from the normalisation on write.
  EXPECT_EQ(e.nome(), "PROMO C");
}

TEST_F(DescontoTest, PromotionChoiceEdgeCases) {
  // One rule against one sale. An empty linhas means that the discount falls on the whole sale;
  // otherwise it holds the ids of the lines discounted.
  struct Case {
    std::string nome;
    std::function<void(Desconto&)> regra;
    Criterio venda;
    bool escolhida;
    double valor = 0;  // ValorDoDesconto when chosen
    // Filled when a cap takes effect: 10 percent of 200 is 20, held to 15, and the offer carries
    // 15. On a sale of 100 the discount is 10, under the cap, and the field stays 0.
    double teto = 0;   // valor_desconto expected
    std::vector<std::string> linhas = {};
  };
  auto itemRegra = [](Desconto& d, std::string id, double pct, double valor, double qtd,
                      bool excecao = false,
                      ::desconto::TipoItem t = ::desconto::TIPO_ITEM_POR_PRODUTO) {
    auto* it = d.add_itens();
    it->set_tipo_item(t);
    if (t == ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO) {
      it->set_categoria_id(id);
    } else {
      it->set_item_id(id);
    }
    it->set_desconto_percentual(pct);
    // This value is per unit and limited to the line: 2 off each of three units is 6, but the line
    // costs 5, so the discount is 5.
    it->set_discount_value(valor);
    // Despite the field's name, equality is enough: with 3 here, lines of 1 and 2 units of one
    // product reach it together, and 2 units alone do not.
    it->set_quantidade_maior_que(qtd);
    // When a rule lists exceptions alone, its own percentage applies to the other lines: with p2
    // excepted, p1 and p3 at 10 each give 2 at 10 percent.
    it->set_excecao(excecao);
  };
  // The sale lines carry no category, so the category rule can match "pc" only after the service
  // has asked the product client.
  produtos_->catalogo.resize(1);
  produtos_->catalogo[0].set_id("pc");
  produtos_->catalogo[0].set_categoriaid("cat1");
  // A known customer whose first purchase is neither confirmed nor denied. No offer comes back in
  // this state; the copy below answers false and gets none either.
  Criterio primeira = Venda({{"p1", 1, 100}});
  primeira.set_cliente_id("cli");
  Criterio primeiraFalse = primeira;
  primeiraFalse.set_primeira_compra(false);
  Criterio virtualC = Venda({{"p1", 1, 100}});
  virtualC.set_canal(::desconto::CANAL_VENDA_LOJA_VIRTUAL);
  // The minimum sale value is met by equality too: a sale of 100 passes a minimum of 100 and fails
  // one of 100.01. A sale of value 0 still gets its rule, with a discount of 0.
  const std::vector<Case> cases = {
      {"linhas somadas",
       [&](Desconto& d) { itemRegra(d, "p1", 10, 0, 3); },
       Venda({{"p1", 1, 10}, {"p1", 2, 20}}),
       true,
       3,
       0,
       {"p1"}},
      {"quantidade abaixo", [&](Desconto& d) { itemRegra(d, "p1", 10, 0, 3); },
       Venda({{"p1", 2, 20}}), false},
      {"valor minimo igual", [](Desconto& d) { d.set_valor_venda_maior_que(100); },
       Venda({{"p1", 1, 100}}), true, 10},
      {"valor minimo acima", [](Desconto& d) { d.set_valor_venda_maior_que(100.01); },
       Venda({{"p1", 1, 100}}), false},
      {"teto aplicado", [](Desconto& d) { d.set_desconto_maximo_valor(15); },
       Venda({{"p1", 1, 200}}), true, 15, 15},
      {"teto sem efeito", [](Desconto& d) { d.set_desconto_maximo_valor(15); },
       Venda({{"p1", 1, 100}}), true, 10, 0},
      {"venda zerada", [](Desconto&) {}, Venda({{"p1", 1, 0}}), true, 0},
      {"fixo acima da venda",
       [](Desconto& d) {
         d.set_desconto_percentual(0);
         // A fixed discount above the sale stays 50 in the offer, while ValorDoDesconto limits
         // what is taken to the 30 of the sale.
         d.set_desconto_valor(50);
       },
       Venda({{"p1", 1, 30}}), true, 30, 50},
      {"valor por unidade limitado",
       [&](Desconto& d) { itemRegra(d, "p1", 0, 2, 0); },
       Venda({{"p1", 3, 5}}),
       true,
       5,
       0,
       {"p1"}},
      {"so excecao",
       [&](Desconto& d) { itemRegra(d, "p2", 0, 0, 0, true); },
       Venda({{"p1", 1, 10}, {"p2", 1, 10}, {"p3", 1, 10}}),
       true,
       2,
       0,
       {"p1", "p3"}},
      {"categoria resolvida",
       [&](Desconto& d) {
         // 15 percent of the 100 in the "pc" line gives 15; the line of "p1", which is not in the
         // catalogue, is left out.
         itemRegra(d, "cat1", 15, 0, 0, false, ::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO);
       },
       Venda({{"pc", 1, 100}, {"p1", 1, 100}}),
       true,
       15,
       0,
       {"pc"}},
      {"primeira compra desconhecida", [](Desconto& d) { d.set_somente_primeira_compra(true); },
       primeira, false},
      {"primeira compra recusada", [](Desconto& d) { d.set_somente_primeira_compra(true); },
       primeiraFalse, false},
      {"canal", [](Desconto& d) { d.add_canais(::desconto::CANAL_VENDA_LOJA_FISICA); }, virtualC,
       false},
      {"tabela", [](Desconto& d) { d.add_tabelas_preco("atacado"); }, Venda({{"p1", 1, 100}}),
       false},
      {"inativa", [](Desconto& d) { d.set_situacao(::desconto::SITUACAO_INATIVO); },
       Venda({{"p1", 1, 100}}), false},
      {"expirada",
       [this](Desconto& d) {
         *d.mutable_validade_ate() = dv::types::ToTimestamp(agora_ - absl::Minutes(1));
       },
       Venda({{"p1", 1, 100}}), false},
      {"ainda nao vale",
       [this](Desconto& d) {
         *d.mutable_validade_a_partir() = dv::types::ToTimestamp(agora_ + absl::Minutes(1));
       },
       Venda({{"p1", 1, 100}}), false},
      {"cupom", [](Desconto& d) { d.mutable_coupon()->set_code("CUPOM10"); },
       Venda({{"p1", 1, 100}}), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // A new id for each case, so an offer from another case's rule could not pass for this one.
    Desconto d = Promocao("r" + std::to_string(n++), 10);
    c.regra(d);
    // Written straight to the store: the terminal's rules come synced.
    ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), d).ok());
    auto e = Escolhe(c.venda);
    if (!c.escolhida) {
      EXPECT_TRUE(e.id().empty()) << e.ShortDebugString();
    } else {
      EXPECT_EQ(e.id(), d.id());
      Criterio merged = c.venda;
      // ValorDoDesconto is given the joined lines, so the check has to join its copy of the sale
      // first. In the first case two lines of p1 with 10 and 20 become one of 30, and 10 percent
      // of it is 3.
      dv::desconto::AgregaItens(merged);
      EXPECT_DOUBLE_EQ(dv::desconto::ValorDoDesconto(e, merged), c.valor);
      EXPECT_EQ(e.valor_desconto(), c.teto);
      std::vector<std::string> linhas;
      for (const auto& it : e.itens()) linhas.push_back(it.item_id());
      EXPECT_EQ(linhas, c.linhas);
    }
    // Removed for good and not just marked, so that each case starts with an empty store and
    // competes with no other rule.
    ASSERT_TRUE(servico_->server().generic().dao().DeleteHard(Ctx(), d.id()).ok());
  }
}

TEST_F(DescontoTest, FirstPurchaseIsAskedForOnlyWhenItCouldMatter) {
  Desconto so = Promocao("a", 10);
  so.set_somente_primeira_compra(true);
  so.add_canais(::desconto::CANAL_VENDA_LOJA_VIRTUAL);  // would fail anyway
  ASSERT_TRUE(Cria(so).ok());
  ASSERT_TRUE(Cria(Promocao("b", 5)).ok());
  ::desconto::GetDescontoRequest req;
  *req.mutable_criterio() = Venda({{"p1", 1, 100}});
  req.mutable_criterio()->set_cliente_id("cli");
  auto r = servico_->GetDesconto(Ctx(), req);
  ASSERT_TRUE(r.ok());
  // The question comes before the channel is judged: "a" is limited to the virtual shop and this
  // sale is in the physical one. While the answer is pending no offer is given, not even "b",
  // which needs none.
  EXPECT_TRUE(r->precisa_primeira_compra());
  EXPECT_TRUE(r->desconto_elegivel().id().empty());
  // With the answer known and the channel matching, "a" takes part and its 10 percent beats the 5
  // of "b".
  req.mutable_criterio()->set_primeira_compra(true);
  req.mutable_criterio()->set_canal(::desconto::CANAL_VENDA_LOJA_VIRTUAL);
  r = servico_->GetDesconto(Ctx(), req);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->precisa_primeira_compra());
  EXPECT_EQ(r->desconto_elegivel().id(), "a");
  // Without a customer the first purchase cannot be found out, so nothing is asked. The channel
  // still matches "a", so it is the first-purchase condition alone that leaves the sale to "b".
  req.mutable_criterio()->clear_cliente_id();
  req.mutable_criterio()->clear_primeira_compra();
  r = servico_->GetDesconto(Ctx(), req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->desconto_elegivel().id(), "b");
}

TEST_F(DescontoTest, WeekdayAndTimeWindows) {
  // Only the time of day in São Paulo matters in these fields; the date is a filler.
  auto hora = [](int h, int m) { return dv::types::ToTimestamp(Sp(2026, 1, 1, h, m)); };
  // The start belongs to the window and the end does not: 08:00 and 11:59 pass, 12:00 does not.
  // Tuesday fails because only Monday is set.
  Desconto manha;
  manha.set_dia_semana_segunda(true);
  *manha.mutable_dia_semana_segunda_horario_inicial() = hora(8, 0);
  *manha.mutable_dia_semana_segunda_horario_final() = hora(12, 0);
  // A window whose end comes before its start crosses midnight. It is tested on the same weekday,
  // so both 23:30 and 01:00 of Monday fall inside Monday's window, and 03:00 does not.
  Desconto noite;
  noite.set_dia_semana_segunda(true);
  noite.set_dia_semana_terca(true);
  *noite.mutable_dia_semana_segunda_horario_inicial() = hora(22, 0);
  *noite.mutable_dia_semana_segunda_horario_final() = hora(2, 0);
  // Equal start and end give an empty window, not a full day.
  Desconto vazia;
  vazia.set_dia_semana_segunda(true);
  *vazia.mutable_dia_semana_segunda_horario_inicial() = hora(10, 0);
  *vazia.mutable_dia_semana_segunda_horario_final() = hora(10, 0);
  // With no weekday set the rule holds at any time, which matters for rules that reached the store
  // without passing through the write hooks.
  Desconto sempre;
  struct Case {
    const Desconto* regra;
    absl::Time quando;
    bool vale;
  };
  // 2026-12-14 is a Monday.
  const std::vector<Case> cases = {
      {&manha, Sp(2026, 12, 14, 8, 0), true},   {&manha, Sp(2026, 12, 14, 11, 59), true},
      {&manha, Sp(2026, 12, 14, 12, 0), false}, {&manha, Sp(2026, 12, 15, 9, 0), false},
      {&noite, Sp(2026, 12, 14, 23, 30), true}, {&noite, Sp(2026, 12, 14, 1, 0), true},
      {&noite, Sp(2026, 12, 14, 3, 0), false},  {&vazia, Sp(2026, 12, 14, 10, 0), false},
      {&sempre, Sp(2026, 12, 19, 3, 7), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(absl::FormatTime(c.quando, dv::desconto::ZonaSaoPaulo()));
    EXPECT_EQ(dv::desconto::ValeNoDiaEHorario(*c.regra, c.quando), c.vale);
  }
}

TEST_F(DescontoTest, MissingClientsAnswerTheirTexts) {
  comPessoas_ = false;
  comProdutos_ = false;
  // The flags take effect only when the service is built again.
  Monta();
  Desconto grupo = Promocao("g", 10);
  grupo.set_grupo_id("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  grupo.set_grupo_nome("VIP");
  grupo.set_tipo_grupo(::desconto::TIPO_GRUPO_CLIENTE);
  // Stored directly, because this part is about choosing a promotion and not about the write.
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), grupo).ok());
  ::desconto::GetDescontoRequest req;
  *req.mutable_criterio() = Venda({{"p1", 1, 100}});
  req.mutable_criterio()->set_cliente_id("cli");
  auto r = servico_->GetDesconto(Ctx(), req);
  ASSERT_FALSE(r.ok());
  // A missing people registry is an error and not a refusal: the rule's group cannot be judged, so
  // the choice fails as a whole.
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), dv::desconto::kPessoasIndisponivel);
  // Without a customer nothing needs the people registry.
  req.mutable_criterio()->clear_cliente_id();
  EXPECT_TRUE(servico_->GetDesconto(Ctx(), req).ok());

  // With a ceiling, a value discount on a product has to be turned into a percentage of its price,
  // and this is where the product client becomes necessary.
  teto_ = 20;
  Monta();
  Desconto fixo = Promocao("", 0);
  auto* it = fixo.add_itens();
  it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
  it->set_item_id("p1");
  it->set_discount_value(3);
  auto w = Cria(fixo);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(w.status().message(), dv::desconto::kProdutosIndisponivel);
  // A rule refused by its own checks is refused for them, prices unasked.
  fixo.mutable_itens(0)->set_desconto_percentual(5);
  w = Cria(fixo);
  ASSERT_FALSE(w.ok());
  // The refusal changes from internal to invalid argument, which shows that the rule's own checks
  // run before any price is looked up.
  EXPECT_EQ(w.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(w.status().message().find("em percentual OU em valor, não os dois"), std::string::npos)
      << w.status().message();
}

TEST_F(DescontoTest, CeilingAuthorisation) {
  teto_ = 20;
  Monta();
  // Cumulative, so it can come on top of a promotion. Alone its 10 percent is under the ceiling of
  // 20 and needs no authorisation.
  Desconto cupom = Promocao("cupom", 10);
  cupom.mutable_coupon()->set_code("MAIS10");
  cupom.set_cumulativo(true);
  ASSERT_TRUE(Cria(cupom).ok());
  // 15 is under the ceiling by itself, but with the coupon's 10 taken from what is left the total
  // is 100 - 85 × 0.9 = 23.5.
  Desconto promo = Promocao("promo", 15);
  auto sem = Cria(promo, Ctx("u1"));
  ASSERT_FALSE(sem.ok());
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(sem.status().message().find(
                "O desconto efetivo de 23,5% (pior combinação possível) ultrapassa o limite de 20% "
                "configurado. É preciso autorização de um usuário com permissão para liberar "
                "desconto"),
            std::string::npos)
      << sem.status().message();
  // The same rule from a user with the permission is accepted, and the write records who
  // authorised it and for which effective percentage.
  auto com = Cria(promo, Ctx("u2", dv::desconto::kPermissaoLiberaDesconto));
  ASSERT_TRUE(com.ok()) << com.status();
  EXPECT_TRUE(com->autorizado_acima_do_teto());
  EXPECT_EQ(com->autorizado_por_user_id(), "u2");
  EXPECT_EQ(com->autorizado_por_user_name(), "Bia Souza");
  EXPECT_EQ(com->percentual_efetivo_autorizado(), 23.5);

  // Saved again unchanged by someone without the permission: the stored
  // authorisation covers it.
  ::desconto::UpdateRequest up;
  up.set_id("promo");
  *up.mutable_desconto() = *com;
  auto de_novo = servico_->server().Update(Ctx("u1"), up);
  ASSERT_TRUE(de_novo.ok()) << de_novo.status();
  // The authorisation keeps the name of the one who gave it, not of the one who saved last.
  EXPECT_EQ(de_novo->desconto().autorizado_por_user_id(), "u2");

  // 23.51 passes within 0.01 of 23.5, 23.52 does not.
  for (auto [pct, passa] : std::vector<std::pair<double, bool>>{{15.01, true}, {15.02, false}}) {
    SCOPED_TRACE(pct);
    // With the coupon's 10, 15.01 composes to 23.509 and 15.02 to 23.518; only the first lies
    // within 0.01 of the authorised 23.5.
    up.mutable_desconto()->set_desconto_percentual(pct);
    auto r = servico_->server().Update(Ctx("u1"), up);
    EXPECT_EQ(r.ok(), passa) << r.status();
  }
  // An internal request without a stored authorisation is refused.
  Desconto outra = Promocao("outra", 15);
  // A context without a user gives no way round the ceiling: 15 with the coupon's 10 is again
  // 23.5.
  auto interna = Cria(outra, Ctx());
  EXPECT_FALSE(interna.ok());

  // No ceiling: the authorisation is cleared, no message.
  teto_ = 0;
  Monta();
  up.mutable_desconto()->set_desconto_percentual(15);
  auto limpa = servico_->server().Update(Ctx(), up);
  ASSERT_TRUE(limpa.ok()) << limpa.status();
  // An authorisation has a meaning only against a ceiling, so without one the stored mark is
  // dropped on the next write.
  EXPECT_FALSE(limpa->desconto().autorizado_acima_do_teto());
}

TEST_F(DescontoTest, WorstCasePercentages) {
  produtos_->catalogo.resize(3);
  produtos_->catalogo[0].set_id("caro");
  // Two prices for one product. The worst case divides by the lowest positive one, so 30 off is 30
  // / 80 = 37.5 percent and not 30.
  produtos_->catalogo[0].set_valorunitario(100);
  produtos_->catalogo[0].set_precovendaaprazo(80);
  produtos_->catalogo[1].set_id("barato");
  // The discount of 30 is more than this price, so the worst case is held at 100.
  produtos_->catalogo[1].set_valorunitario(25);
  produtos_->catalogo[2].set_id("sem preco");
  // A rule without a percentage of its own that takes 30 off one product.
  auto fixoEm = [](std::string id) {
    Desconto d;
    d.set_id("f-" + id);
    auto* it = d.add_itens();
    it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
    it->set_item_id(id);
    it->set_discount_value(30);
    return d;
  };
  struct Case {
    std::string nome;
    Desconto regra;
    double pior;
  };
  Desconto fixo30;
  fixo30.set_desconto_valor(30);
  // The smallest sale that gets the discount is the worst one: 30 off 100 is 30 percent.
  fixo30.set_valor_venda_maior_que(100);
  Desconto trunca;
  trunca.set_desconto_valor(30);
  trunca.set_valor_venda_maior_que(356);  // 8.4269… is cut, not rounded
  Desconto naoCumulativo;
  naoCumulativo.set_desconto_percentual(15);
  naoCumulativo.mutable_coupon()->set_code("X");
  // A product that the catalogue does not know counts as 100, the most cautious answer when there
  // is no price to divide by.
  const std::vector<Case> cases = {
      {"fixo sobre o minimo", fixo30, 30},
      {"truncado", trunca, 8.42},
      {"menor preco positivo", fixoEm("caro"), 37.5},
      {"preco menor que o valor", fixoEm("barato"), 100},
      {"produto desconhecido", fixoEm("desconhecido"), 100},
      {"cupom nao cumulativo", naoCumulativo, 15},
  };
  // No other rule is stored while this table runs, so each figure is the rule's own, with nothing
  // combined.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    auto r = servico_->PiorCasoEfetivo(Ctx(), c.regra);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_DOUBLE_EQ(*r, c.pior);
  }
  // Two promotions of 10 and 25 and a cumulative coupon of 10: 32.5.
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), Promocao("p10", 10)).ok());
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), Promocao("p25", 25)).ok());
  // It ended a day ago and must stay out of the combination; counted, it would raise the result to
  // 100 - 10 × 0.9 = 91.
  Desconto ontem = Promocao("p90", 90);
  *ontem.mutable_validade_ate() = dv::types::ToTimestamp(agora_ - absl::Hours(24));
  ontem.set_situacao(::desconto::SITUACAO_ATIVO);
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), ontem).ok());
  Desconto cupom = Promocao("c10", 10);
  cupom.mutable_coupon()->set_code("C10");
  cupom.set_cumulativo(true);
  auto r = servico_->PiorCasoEfetivo(Ctx(), cupom);
  ASSERT_TRUE(r.ok()) << r.status();
  // Promotions do not add up among themselves, so only the strongest counts: 100 - 75 × 0.9 =
  // 32.5.
  EXPECT_DOUBLE_EQ(*r, 32.5);
  // The second percentage is taken from what the first leaves: 100 - 90 × 0.8 = 28, not 30.
  EXPECT_DOUBLE_EQ(dv::desconto::PercentualComposto(10, 20), 28);
}

TEST_F(DescontoTest, ProductDiscounts) {
  Desconto cat = Promocao("cat", 0);
  auto* it = cat.add_itens();
  it->set_tipo_item(::desconto::TIPO_ITEM_POR_CATEGORIA_PRODUTO);
  it->set_categoria_id("c1");
  it->set_desconto_percentual(15);
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), cat).ok());
  Desconto fixo = Promocao("fixo", 0);
  // A fixed amount off the whole sale cannot be told per product, so this rule must not show up in
  // the answer.
  fixo.set_desconto_valor(5);
  ASSERT_TRUE(servico_->server().generic().dao().Create(Ctx(), fixo).ok());
  ::desconto::GetDescontosProdutosRequest req;
  auto vazio = servico_->GetDescontosProdutos(Ctx(), req);
  ASSERT_TRUE(vazio.ok());
  // A request without products is answered with an empty list, not with an error.
  EXPECT_TRUE(vazio->descontos().empty());
  auto* a = req.add_produtos();
  a->set_produto_id("p1");
  // Here the category comes with the request, and the rule matches it without the catalogue, which
  // is empty in this test.
  a->set_categoria_id("c1");
  req.add_produtos()->set_produto_id("p2");
  auto r = servico_->GetDescontosProdutos(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  // Products without a discount are left out: p2 has no category to match and gets no entry.
  ASSERT_EQ(r->descontos_size(), 1);
  EXPECT_EQ(r->descontos(0).produto_id(), "p1");
  EXPECT_EQ(r->descontos(0).percentual_desconto(), 15);
  EXPECT_EQ(r->descontos(0).desconto_id(), "cat");
}

TEST(DescontoModulo, DefaultFilterAndPermissions) {
  const ::Filter f = dv::desconto::FiltroPadrao();
  EXPECT_EQ(f.main_label(), "Consulta por Nome");
  ASSERT_EQ(f.main_fields_size(), 1);
  EXPECT_EQ(f.main_fields(0).field_name(), "nome");
  // Names and order are compared together, because the indexes used further down, 9, 13 and 18,
  // depend on the position of each condition.
  std::vector<std::string> campos;
  for (const auto& c : f.conditions()) campos.push_back(c.field_name());
  EXPECT_EQ(campos, (std::vector<std::string>{
                        "situacao", "tipo", "tipoGrupo", "coupon.code", "validadeAPartir",
                        "validadeAte", "descontoPercentual", "valorVendaMaiorQue", "createdAt",
                        "grupoId", "itens[*].categoriaId", "itens[*].itemNome", "canais",
                        "tabelasPreco", "descontoValor", "cumulativo", "somentePrimeiraCompra",
                        "autorizadoAcimaDoTeto", "prioridade"}));
  EXPECT_EQ(f.conditions(9).lookup_url(), "grupopessoas/GrupoPessoa");
  EXPECT_EQ(f.conditions(13).values(0).label(), "À vista");
  EXPECT_EQ(f.conditions(18).field_type(), ::INT);
}

TEST_F(DescontoTest, CashbackNeedsAPersonAndAClient) {
  dv::desconto::CashbackInput in;
  // The person is checked before the client: the input has no id, and the answer is about that
  // although no cashback client was wired either.
  auto st = servico_->RegisterCashbackOnPerson(Ctx(), in);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(), "Pessoa não passada como parametro para gerar cashback");
  in.PessoaId = "p1";
  st = servico_->CancelaCashback(Ctx(), in);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // Monta wires no cashback client, so once a person is given the failure to get one is what
  // remains.
  EXPECT_EQ(st.message(), "Erro ao criar cliente de cashback");
  // The module's four permissions, as the API server reads them.
  auto app = servico_->GetApp(servico_);
  EXPECT_EQ(app.Name, "Vendas/Descontos e Promoções");
  const auto& perms =
      std::any_cast<const std::vector<::user_group::Permission>&>(app.CustomData["permissions"]);
  ASSERT_EQ(perms.size(), 4u);
  EXPECT_EQ(perms[3].code(), "vendas.desconto.consulta");
  EXPECT_EQ(perms[3].resource(), "/desconto.DescontoService/List");
}

// ---- coupons ---------------------------------------------------------------

class CupomTest : public DescontoTest {
 protected:
  // The base coupon gives 10 percent, has no limits and is not cumulative.
  Desconto Cupom(const std::string& id, const std::string& code) {
    Desconto d = Promocao(id, 10);
    d.mutable_coupon()->set_code(code);
    d.set_tipo(::desconto::TIPO_DESCONTO);
    return d;
  }
  // Folds each possible answer into one string so that a table can compare them. The
  // first-purchase question is tested before the message, since that response is not valid and has
  // no text either.
  std::string Valida(const std::string& code, Criterio c, const std::string& cpf = "",
                     bool temDesconto = false) {
    ::desconto::ValidateCouponRequest req;
    req.set_code(code);
    *req.mutable_criterio() = std::move(c);
    req.set_cpf_cnpj(cpf);
    req.set_tem_desconto_aplicado(temDesconto);
    auto r = servico_->ValidateCoupon(Ctx(), req);
    if (!r.ok()) return "erro: " + std::string(r.status().message());
    if (r->precisa_primeira_compra()) return "primeira compra?";
    if (r->valid()) return "aceito";
    return r->message();
  }
  absl::StatusOr<::desconto::UseCouponResponse> Usa(const std::string& code,
                                                    const std::string& pedido,
                                                    const std::string& cpf = "") {
    ::desconto::UseCouponRequest req;
    req.set_code(code);
    req.set_order_id(pedido);
    req.set_client_cpf_cnpj(cpf);
    // "cli" is not in the people registry unless a test adds it, so these uses also show that a
    // failed name lookup does not stop the recording.
    req.set_client_id("cli");
    req.set_order_value(120);
    req.set_discount_value(12);
    return servico_->UseCoupon(Ctx(), req);
  }
  absl::StatusOr<::desconto::ReleaseCouponResponse> Libera(const std::string& code,
                                                           const std::string& pedido) {
    ::desconto::ReleaseCouponRequest req;
    req.set_code(code);
    req.set_order_id(pedido);
    return servico_->ReleaseCoupon(Ctx(), req);
  }
  // Reads the stored rule rather than a response, so the tests see what was really written. On
  // failure the expectation reports it and an empty rule is returned instead of dereferencing
  // null.
  Desconto Lido(const std::string& id) {
    auto r = servico_->server().generic().dao().Get(Ctx(), id);
    EXPECT_TRUE(r.ok() && *r != nullptr);
    return r.ok() && *r != nullptr ? static_cast<const Desconto&>(**r) : Desconto();
  }
};

TEST_F(CupomTest, ValidationAnswersInOrder) {
  Desconto vip = Cupom("vip", "VIP10");
  ASSERT_TRUE(Cria(vip).ok());
  Desconto inativo = Cupom("inativo", "PARADO");
  inativo.set_situacao(::desconto::SITUACAO_INATIVO);
  ASSERT_TRUE(Cria(inativo).ok());
  Desconto futuro = Cupom("futuro", "FUTURO");
  *futuro.mutable_validade_a_partir() = dv::types::ToTimestamp(agora_ + absl::Hours(1));
  ASSERT_TRUE(Cria(futuro).ok());
  Desconto vencido = Cupom("vencido", "VENCIDO");
  *vencido.mutable_validade_ate() = dv::types::ToTimestamp(agora_ - absl::Seconds(1));
  ASSERT_TRUE(Cria(vencido).ok());
  Desconto domingo = Cupom("domingo", "DOMINGO");
  // The clock stands on a Monday, so a coupon for Sundays alone is refused.
  domingo.set_dia_semana_domingo(true);
  ASSERT_TRUE(Cria(domingo).ok());
  Desconto minimo = Cupom("minimo", "MINIMO");
  minimo.set_valor_venda_maior_que(100);
  ASSERT_TRUE(Cria(minimo).ok());
  Desconto milhar = Cupom("milhar", "MILHAR");
  // Large enough to show the thousands separator in the refusal's text.
  milhar.set_valor_venda_maior_que(1250);
  ASSERT_TRUE(Cria(milhar).ok());
  Desconto primeira = Cupom("primeira", "PRIMEIRA");
  primeira.set_somente_primeira_compra(true);
  ASSERT_TRUE(Cria(primeira).ok());
  Desconto virtual_ = Cupom("virtual", "VIRTUAL");
  virtual_.add_canais(::desconto::CANAL_VENDA_LOJA_VIRTUAL);
  ASSERT_TRUE(Cria(virtual_).ok());
  Desconto soloP = Cupom("solop", "SOLOP");
  auto* it = soloP.add_itens();
  it->set_tipo_item(::desconto::TIPO_ITEM_POR_PRODUTO);
  // The sale below has only item "A", so nothing in it can be discounted by this coupon.
  it->set_item_id("P");
  it->set_item_nome("PRODUTO P");
  it->set_desconto_percentual(5);
  ASSERT_TRUE(Cria(soloP).ok());
  Desconto soma = Cupom("soma", "SOMA");
  soma.set_cumulativo(true);
  ASSERT_TRUE(Cria(soma).ok());
  Desconto grupo = Cupom("grupo", "GRUPO");
  grupo.set_grupo_id("01234567890123456789012345");
  grupo.set_grupo_nome("VIP");
  grupo.set_tipo_grupo(::desconto::TIPO_GRUPO_CLIENTE);
  ASSERT_TRUE(Cria(grupo).ok());

  const Criterio venda = Venda({{"A", 1, 100}});
  Criterio comCliente = venda;
  comCliente.set_cliente_id("cli");
  // With comCliente, where the answer is unset, and primeiraSim below, this covers the three
  // states of the first-purchase field.
  Criterio primeiraNao = comCliente;
  primeiraNao.set_primeira_compra(false);
  Criterio primeiraSim = comCliente;
  primeiraSim.set_primeira_compra(true);
  Criterio pouco = Venda({{"A", 1, 99.99}});
  struct Caso {
    std::string code;
    Criterio c;
    std::string want;
    bool temDesconto = false;
  };
  // Codes are normalised before the lookup: a space, lower case or an accent still finds VIP10.
  // Unknown and inactive codes share one text, so the buyer does not learn which it was.
  const std::vector<Caso> casos = {
      {"vip 10", venda, "aceito"},
      {"víp10", venda, "aceito"},
      {"NADA", venda, "Cupom inválido"},
      {"parado", venda, "Cupom inválido"},
      {"FUTURO", venda, "Este cupom ainda não está válido"},
      {"VENCIDO", venda, "Este cupom expirou"},
      {"DOMINGO", venda, "Este cupom não é válido para hoje"},
      {"MINIMO", venda, "aceito"},
      {"MINIMO", pouco, "Este cupom vale para compras a partir de R$ 100,00"},
      {"MILHAR", venda, "Este cupom vale para compras a partir de R$ 1.250,00"},
      {"PRIMEIRA", comCliente, "primeira compra?"},
      {"PRIMEIRA", primeiraNao, "Este cupom vale só na primeira compra do cliente"},
      {"PRIMEIRA", venda, "Este cupom vale só na primeira compra do cliente"},
      {"PRIMEIRA", primeiraSim, "aceito"},
      {"VIRTUAL", venda, "Este cupom não vale neste canal de venda"},
      {"SOLOP", venda, "Este cupom não vale para os itens desta compra"},
      {"VIP10", venda,
       "Este cupom não pode ser usado junto com a promoção já aplicada nesta compra", true},
      {"SOMA", venda, "aceito", true},
      {"GRUPO", comCliente, "Este cupom não está disponível para esta venda"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Valida(c.code, c.c, "", c.temDesconto), c.want);
  }
  // The service shares this registry object, so the new group counts at once, without building the
  // service again.
  pessoas_->grupos["cli"] = "01234567890123456789012345";
  EXPECT_EQ(Valida("GRUPO", comCliente), "aceito");
  // A code of blanks normalises to nothing and is an error of the request, unlike the refusals
  // above, which come as OK responses.
  EXPECT_EQ(Valida("  ", venda), "erro: Informe o código do cupom");

  ::desconto::ValidateCouponRequest req;
  req.set_code("soma");
  *req.mutable_criterio() = venda;
  // Accepted because the coupon is cumulative; the response repeats that and gives the coupon's id
  // along with the offer.
  req.set_tem_desconto_aplicado(true);
  auto r = servico_->ValidateCoupon(Ctx(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->cupom_id(), "soma");
  EXPECT_TRUE(r->cumulativo());
  EXPECT_EQ(r->desconto_elegivel().percentual_desconto(), 10);
}

TEST_F(CupomTest, LimitsPerCouponAndPerBuyer) {
  Desconto limitado = Cupom("limitado", "LIMITADO");
  limitado.mutable_coupon()->set_usage_limit(1);
  ASSERT_TRUE(Cria(limitado).ok());
  auto uso = Usa("limitado", "p1");
  ASSERT_TRUE(uso.ok()) << uso.status();
  // The only use allowed was taken, so the count went from 0 to 1 and reached the limit in this
  // call.
  EXPECT_TRUE(uso->was_exhausted());
  EXPECT_EQ(uso->usage().user_id(), "SYSTEM");
  EXPECT_EQ(uso->usage().order_value(), 120);
  EXPECT_EQ(Valida("LIMITADO", Venda({{"A", 1, 100}})), "Este cupom atingiu o limite de usos");
  auto outro = Usa("LIMITADO", "p2");
  EXPECT_EQ(outro.status(),
            absl::FailedPreconditionError("Cupom já foi utilizado o máximo de vezes permitido"));
  // The same document again: its use, even with the coupon exhausted.
  auto repetido = Usa("LIMITADO", "p1");
  ASSERT_TRUE(repetido.ok()) << repetido.status();
  // False although the coupon is exhausted: the field tells whether this call used it up, and a
  // repeat uses nothing.
  EXPECT_FALSE(repetido->was_exhausted());
  EXPECT_EQ(repetido->usage().order_id(), "p1");
  EXPECT_EQ(Lido("limitado").coupon().usage_count(), 1);
  EXPECT_EQ(Lido("limitado").coupon().usage_history_size(), 1);
  EXPECT_EQ(Usa("NADA", "p1").status(), absl::NotFoundError("Cupom não encontrado"));
  EXPECT_EQ(Usa("LIMITADO", "").status(),
            absl::InvalidArgumentError("Id do pedido é obrigatório para consumir o cupom"));

  Desconto porCliente = Cupom("porcliente", "PORCLIENTE");
  // There is no total limit here, so any refusal below comes from the limit per buyer.
  porCliente.mutable_coupon()->set_usage_limit_per_customer(1);
  ASSERT_TRUE(Cria(porCliente).ok());
  ASSERT_TRUE(Usa("PORCLIENTE", "p1", "12345678909").ok());
  const Criterio venda = Venda({{"A", 1, 100}});
  // The first use was recorded with digits alone and this number has punctuation: both must count
  // as the same buyer.
  EXPECT_EQ(Valida("PORCLIENTE", venda, "123.456.789-09"),
            "Você já utilizou este cupom o número máximo de vezes");
  // With a limit per buyer an unidentified buyer cannot be counted, so validation and use both ask
  // for the number, each with its own text.
  EXPECT_EQ(Valida("PORCLIENTE", venda), "Informe o CPF/CNPJ do comprador para usar este cupom");
  EXPECT_EQ(Valida("PORCLIENTE", venda, "987.654.321-00"), "aceito");
  EXPECT_EQ(Usa("PORCLIENTE", "p2", "123.456.789-09").status(),
            absl::FailedPreconditionError(
                "Este cupom já foi utilizado o máximo de vezes por este cliente"));
  EXPECT_EQ(Usa("PORCLIENTE", "p2").status(),
            absl::FailedPreconditionError("Este cupom exige o CPF/CNPJ do comprador"));
  auto outroCpf = Usa("PORCLIENTE", "p2", "987.654.321-00");
  ASSERT_TRUE(outroCpf.ok()) << outroCpf.status();
  // The number is stored as digits alone, whatever form it came in.
  EXPECT_EQ(outroCpf->usage().client_cpf_cnpj(), "98765432100");
  // Without a total limit no use can exhaust the coupon.
  EXPECT_FALSE(outroCpf->was_exhausted());

  // An inactive or expired coupon still records a use: it was granted before.
  Desconto parado = Cupom("parado", "PARADO");
  parado.set_situacao(::desconto::SITUACAO_INATIVO);
  ASSERT_TRUE(Cria(parado).ok());
  EXPECT_TRUE(Usa("PARADO", "p9").ok());
}

TEST_F(CupomTest, ReleaseTakesBackOneUse) {
  Desconto volta = Cupom("volta", "VOLTA");
  // Releasing is a choice of each coupon; the second one below leaves the flag off to show that
  // its use stays spent.
  volta.mutable_coupon()->set_release_on_cancel(true);
  ASSERT_TRUE(Cria(volta).ok());
  Desconto fica = Cupom("fica", "FICA");
  ASSERT_TRUE(Cria(fica).ok());
  ASSERT_TRUE(Usa("VOLTA", "p1").ok());
  ASSERT_TRUE(Usa("VOLTA", "p2").ok());
  ASSERT_TRUE(Usa("FICA", "p1").ok());

  auto solto = Libera("volta", "p1");
  ASSERT_TRUE(solto.ok()) << solto.status();
  EXPECT_TRUE(solto->released());
  EXPECT_EQ(solto->desconto().coupon().usage_count(), 1);
  ASSERT_EQ(Lido("volta").coupon().usage_history_size(), 1);
  // The use of the other document must survive, so the history is checked as well as the count.
  EXPECT_EQ(Lido("volta").coupon().usage_history(0).order_id(), "p2");

  // Three ways to release nothing: the use was already taken back, the document never used the
  // coupon, and the coupon does not allow it. None is an error, so a cancellation can be repeated.
  for (auto [code, pedido] : std::vector<std::pair<std::string, std::string>>{
           {"VOLTA", "p1"}, {"VOLTA", "nunca"}, {"FICA", "p1"}}) {
    SCOPED_TRACE(code + " " + pedido);
    auto r = Libera(code, pedido);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_FALSE(r->released());
    EXPECT_TRUE(r->has_desconto());
  }
  EXPECT_EQ(Lido("fica").coupon().usage_count(), 1);
  auto nenhum = Libera("NADA", "p1");
  ASSERT_TRUE(nenhum.ok());
  // With no coupon found there is no rule to return, which tells this answer from the three above.
  EXPECT_FALSE(nenhum->has_desconto());
  EXPECT_EQ(Libera("VOLTA", "").status(),
            absl::InvalidArgumentError("Id do pedido é obrigatório para liberar o cupom"));
  EXPECT_EQ(Libera("", "p1").status(), absl::InvalidArgumentError("Código do cupom é obrigatório"));

  // The count already 0 while the history still names the document.
  Desconto zerado = Lido("volta");
  zerado.mutable_coupon()->set_usage_count(0);
  // Written through the generic dao because the server's Update keeps the stored usage, and the
  // changed count would not get through.
  ASSERT_TRUE(servico_->server().generic().dao().Update(Ctx(), zerado, {}).ok());
  auto semConta = Libera("VOLTA", "p2");
  ASSERT_TRUE(semConta.ok()) << semConta.status();
  EXPECT_TRUE(semConta->released());
  // The use is still removed from the history, and the count stays at 0 instead of going to -1.
  EXPECT_EQ(semConta->desconto().coupon().usage_count(), 0);
  EXPECT_EQ(semConta->desconto().coupon().usage_history_size(), 0);
}

TEST_F(CupomTest, AnEditKeepsTheUsage) {
  Desconto limitado = Cupom("limitado", "LIMITADO");
  limitado.mutable_coupon()->set_usage_limit(2);
  ASSERT_TRUE(Cria(limitado).ok());
  ASSERT_TRUE(Usa("LIMITADO", "p1").ok());
  ASSERT_TRUE(Usa("LIMITADO", "p2").ok());
  // The form sends the coupon as it was loaded before the uses.
  ::desconto::UpdateRequest up;
  up.set_id("limitado");
  *up.mutable_desconto() = limitado;
  up.mutable_desconto()->set_nome("LIMITADO NOVO");
  auto r = servico_->server().Update(Ctx(), up);
  ASSERT_TRUE(r.ok()) << r.status();
  // The request carried a count of 0 and no history, yet both uses remain: an edit's own usage
  // data is ignored in favour of what is stored.
  EXPECT_EQ(r->desconto().coupon().usage_count(), 2);
  EXPECT_EQ(r->desconto().coupon().usage_history_size(), 2);
  EXPECT_EQ(Lido("limitado").nome(), "LIMITADO NOVO");
  // Had the edit reset the count, this third use would have passed a limit of 2.
  EXPECT_EQ(Usa("LIMITADO", "p3").status(),
            absl::FailedPreconditionError("Cupom já foi utilizado o máximo de vezes permitido"));
}

TEST_F(CupomTest, AUseSkipsTheCeilingAndKeepsTheAuthorisation) {
  teto_ = 20;
  Monta();
  Desconto cupom = Cupom("cupom", "MAIS10");
  cupom.set_cumulativo(true);
  // No promotion exists yet, so the coupon counts as 10 against a ceiling of 20 and needs no
  // authorisation.
  ASSERT_TRUE(Cria(cupom).ok());
  // A promotion authorised above the ceiling now combines with the coupon:
  // an ordinary write of the coupon by an internal caller would be refused.
  Desconto promo = Promocao("promo", 15);
  ASSERT_TRUE(Cria(promo, Ctx("u2", dv::desconto::kPermissaoLiberaDesconto)).ok());
  ::desconto::UpdateRequest up;
  up.set_id("cupom");
  *up.mutable_desconto() = Lido("cupom");
  // The coupon is sent unchanged and still refused, because its worst case is now 23.5 with the
  // promotion and it holds no authorisation of its own.
  EXPECT_FALSE(servico_->server().Update(Ctx(), up).ok());

  // The same coupon is written again, this time with the mark of a coupon use on the context, and
  // the ceiling does not stop it.
  auto uso = Usa("MAIS10", "p1");
  ASSERT_TRUE(uso.ok()) << uso.status();
  EXPECT_EQ(Lido("cupom").coupon().usage_count(), 1);
  // The authorised promotion is turned into a coupon directly in the store, which gives a coupon
  // that carries an authorisation.
  Desconto autorizada = Lido("promo");
  autorizada.mutable_coupon()->set_code("PROMO15");
  autorizada.set_tipo(::desconto::TIPO_DESCONTO);
  ASSERT_TRUE(servico_->server().generic().dao().Update(Ctx(), autorizada, {}).ok());
  auto outro = Usa("PROMO15", "p1");
  ASSERT_TRUE(outro.ok()) << outro.status();
  EXPECT_TRUE(outro->desconto().autorizado_acima_do_teto());
  // Recording a use must neither clear the authorisation nor replace the person who gave it.
  EXPECT_EQ(outro->desconto().autorizado_por_user_id(), "u2");
}

// The one wiring of both editions: a client, hook or store the rules use
// that an edition neither gives nor leaves out with its reason stops the
// service from being built, naming it.
TEST_F(DescontoTest, TheWiringNamesWhatAnEditionLeftOut) {
  class Servicos final : public dv::desconto::ServicoClient {
   public:
    absl::StatusOr<std::vector<::servico::Servico>> ListaPorIds(
        const Context&, const std::vector<std::string>&) const override {
      return std::vector<::servico::Servico>();
    }
  };
  // Makes a new set for each call, since every build takes its dependencies by move and each case
  // spoils one of them.
  auto completas = [&] {
    dv::desconto::Dependencias d;
    d.store = dv::dao::sqlitejson::NewSQLDataBase(db_, "desconto", Desconto::default_instance());
    d.pessoas = pessoas_;
    d.produtos = produtos_;
    d.servicos = std::make_shared<Servicos>();
    d.tetoDesconto = [](const Context&) -> absl::StatusOr<double> { return 0.0; };
    d.temPermissao = [](const Context&, std::string_view) { return false; };
    // The hook is set but answers with an error. Wiring checks that a hook was given, not that it
    // works, as the successful build further down shows.
    d.cashback = [] {
      return absl::StatusOr<std::unique_ptr<dv::contacashback::CashbackServiceClient>>(
          absl::UnavailableError("sem cashback"));
    };
    d.barramento = nullptr;
    d.lixeira = std::make_shared<dv::trash::Registro>();
    d.cachePromocoes = std::make_shared<CacheDeTeste>();
    return d;
  };
  using Tira = std::function<void(dv::desconto::Dependencias&)>;
  // Each name must be the one that the wiring uses for the dependency, because it is compared with
  // the error text and used as the key of the absence reason.
  struct Caso {
    const char* nome;
    Tira tira;
  } casos[] = {
      {"store", [](auto& d) { d.store = nullptr; }},
      {"pessoas", [](auto& d) { d.pessoas = nullptr; }},
      {"produtos", [](auto& d) { d.produtos = nullptr; }},
      {"servicos", [](auto& d) { d.servicos = nullptr; }},
      {"tetoDesconto", [](auto& d) { d.tetoDesconto = nullptr; }},
      {"temPermissao", [](auto& d) { d.temPermissao = nullptr; }},
      {"cashback", [](auto& d) { d.cashback = nullptr; }},
      {"lixeira", [](auto& d) { d.lixeira = nullptr; }},
      {"cachePromocoes", [](auto& d) { d.cachePromocoes = nullptr; }},
  };
  // The bus is left out in every case below, with its reason.
  const dv::NaoAqui semBarramento = {{"barramento", "nada ouve os eventos aqui"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto d = completas();
    c.tira(d);
    // Leaving something out without saying why is a failed precondition, and the bus, which has
    // its reason, is not named.
    auto s = dv::desconto::Liga(std::move(d), semBarramento);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(s.status().message(),
              std::string("ligação de Descontos: sem valor e sem motivo de ausência: ") + c.nome);
    // Left out with a reason, it builds; the rules' store it cannot do without.
    d = completas();
    c.tira(d);
    dv::NaoAqui com = semBarramento;
    com[c.nome] = "não há nesta edição";
    // A reason lets an edition do without any dependency in the table except the store.
    EXPECT_EQ(dv::desconto::Liga(std::move(d), com).ok(), std::string(c.nome) != "store");
  }
  EXPECT_TRUE(dv::desconto::Liga(completas(), semBarramento).ok());
  // The bus unset and unexplained; a reason for a client that is given.
  auto s = dv::desconto::Liga(completas(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(),
            "ligação de Descontos: sem valor e sem motivo de ausência: barramento");
  // A client that is both given and declared absent is a contradiction and stops the build too, so
  // a list of absences cannot fall out of step with the wiring unnoticed.
  s = dv::desconto::Liga(completas(), {{"barramento", "x"}, {"pessoas", "y"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.status().message(),
            "ligação de Descontos: ausências que não cabem: pessoas (ligada e dada como ausente)");
}

}  // namespace
