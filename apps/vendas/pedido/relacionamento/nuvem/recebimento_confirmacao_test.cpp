// Receipt confirmations over a real SQLite store: by a user and on the
// public page, the first one staying, and concurrent first confirmations
// keeping one.
#include "apps/vendas/pedido/relacionamento/recebimento_confirmacao.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

// The tests store raw JSON documents, call the route functions directly on a service built over
// the same store, and compare each answer with the record read back, so a route that answers well
// but saves something else fails. Most are tables of cases sharing one store, which is why each
// stored document has its own id. The last test needs no store and goes through the method table.
// This fragment is spliced after a comma inside an object; its "u0" and "PRIMEIRO" differ from
// what any new confirmation here writes, so an overwrite shows.
constexpr char kConfirmado[] =
    R"("confirmationReceipt":{"dateTime":"2026-01-02T10:00:00Z","userId":"u0",)"
    R"("userName":"PRIMEIRO","url":"https://x.test/r"})";

class ConfirmacaoDeRecebimento : public ::testing::Test {
 protected:
  // The service is built over store_ itself, so what a route writes is what Le reads. The
  // assertion has to come before server->shared(), which needs a server that was made.
  void SetUp() override {
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    s_ = Service::New({.PedidoServer = server->shared(), .tokenInterno = testing::Token()});
  }
  // A failed assertion here leaves only this helper; the calling test carries on.
  void Grava(const std::string& json) {
    auto st = store_->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) {
    // A failed read or a null result gives an empty Pedido, so the caller sees unset fields and no
    // error.
    auto r = store_->Get(testing::Ctx(), id);
    ::pedido::Pedido d;
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  // The user route takes the confirmer from the "user" value of the context: "u7" and "Maria
  // Caixa" are what a new receipt must carry.
  static Context DoUsuario() {
    ::user::User u;
    u.set_id("u7");
    u.set_name("Maria Caixa");
    return testing::Ctx().WithValue<::user::User>("user", u);
  }
  // Background() carries no user, so the organisation comes from the request alone; "1" is where
  // documents stored with testing::Ctx() are found.
  absl::StatusOr<::pedido::ConfirmPublicOrderReceiptResponse> ConfirmaPublico(
      const std::string& id, const std::string& nome, const std::string& org = "1") {
    ::pedido::ConfirmPublicOrderReceiptRequest req;
    req.set_org_id(org);
    req.set_id(id);
    req.set_confirmer_name(nome);
    return ConfirmPublicOrderReceipt(*s_, Background(), req);
  }

  // Order matters: store_ is a reference into banco_, which must be built first, and s_ comes last
  // so that the fixture lets go of the service before the store.
  testing::BancoDePedidos banco_{"confirmacao_recebimento"};
  std::shared_ptr<dao::sqlitejson::SQLDatabase>& store_ = banco_.store;
  std::shared_ptr<Service> s_;
};

// What counts as confirmed is the date, not the presence of a record: p2 has a receipt without one
// and is replaced whole, losing its url, while p3 has a date and stays as it was.
TEST_F(ConfirmacaoDeRecebimento, ByAUserTheFirstStays) {
  struct Caso {
    const char* nome;
    std::string json;
    std::string usuarioEsperado;
    bool urlMantida;
  } casos[] = {
      {"sem confirmação", R"({"id":"p1","tipo":"ped","numero":1})", "Maria Caixa", false},
      {"registro sem data: trocado inteiro",
       R"({"id":"p2","tipo":"ped","confirmationReceipt":{"userName":"X","url":"https://x.test/r"}})",
       "Maria Caixa", false},
      {"já confirmado", absl::StrCat(R"({"id":"p3","tipo":"ped",)", kConfirmado, "}"), "PRIMEIRO",
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Grava(c.json);
    const std::string id = testing::Doc(c.json).id();
    ::pedido::ConfirmOrderReceiptRequest req;
    req.set_id(id);
    auto r = ConfirmOrderReceipt(*s_, DoUsuario(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    // A reference into r, still valid below because the second call puts its answer in de_novo.
    const auto& recibo = r->pedido().confirmation_receipt();
    EXPECT_TRUE(recibo.has_date_time());
    EXPECT_EQ(recibo.user_name(), c.usuarioEsperado);
    // The answer goes through the read hooks (which give it its link); the
    // stored record keeps its own url, lost with a record replaced.
    const auto gravado = Le(id).confirmation_receipt();
    // Both sides are booleans: for p3 urlMantida is true, so empty() must be false; for p1 and p2
    // it must be true.
    EXPECT_EQ(gravado.url().empty(), !c.urlMantida);
    EXPECT_EQ(gravado.date_time().seconds(), recibo.date_time().seconds());
    EXPECT_EQ(gravado.user_name(), recibo.user_name());
    // A second confirmation changes nothing.
    auto de_novo = ConfirmOrderReceipt(*s_, DoUsuario(), req);
    ASSERT_TRUE(de_novo.ok()) << de_novo.status();
    // For p1 and p2 both calls come from the same user, so the name alone could not reveal a
    // second write; the serialized bytes also cover the date.
    EXPECT_EQ(de_novo->pedido().confirmation_receipt().SerializeAsString(),
              recibo.SerializeAsString());
    EXPECT_EQ(Le(id).confirmation_receipt().SerializeAsString(), gravado.SerializeAsString());
  }
  ::pedido::ConfirmOrderReceiptRequest req;
  req.set_id("p1");
  // p1 was confirmed in the loop, so this reads the user id kept from that first confirmation.
  EXPECT_EQ(ConfirmOrderReceipt(*s_, DoUsuario(), req)->pedido().confirmation_receipt().user_id(),
            "u7");
}

// The name falls back in steps: the given one trimmed, then the customer's, then the default. c2
// gives three spaces, which trim to nothing and yield "Davur"; in c4 the name already recorded
// wins over "Outro".
TEST_F(ConfirmacaoDeRecebimento, PublicConfirmationNamesWhoConfirmed) {
  struct Caso {
    const char* nome;
    std::string json;
    std::string dado;
    std::string esperado;
  } casos[] = {
      {"nome dado, aparado", R"({"id":"c1","pessoa":{"nome":"Davur"}})", "  Ana Lima ", "Ana Lima"},
      {"em branco: o cliente", R"({"id":"c2","pessoa":{"nome":"Davur"}})", "   ", "Davur"},
      {"sem cliente", R"({"id":"c3"})", "", kConfirmadorPadrao},
      {"já confirmado", absl::StrCat(R"({"id":"c4",)", kConfirmado, "}"), "Outro", "PRIMEIRO"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Grava(c.json);
    const std::string id = testing::Doc(c.json).id();
    auto r = ConfirmaPublico(id, c.dado);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->confirmation_receipt().user_name(), c.esperado);
    EXPECT_TRUE(r->confirmation_receipt().has_date_time());
    EXPECT_EQ(Le(id).confirmation_receipt().user_name(), c.esperado);
    // A public confirmation has no user to record; c4 is left out because its stored receipt keeps
    // "u0".
    if (c.esperado != "PRIMEIRO") EXPECT_TRUE(r->confirmation_receipt().user_id().empty());
  }
}

TEST_F(ConfirmacaoDeRecebimento, RefusalsOfEveryRoute) {
  Grava(R"({"id":"r1"})");
  ::pedido::ConfirmOrderReceiptRequest sem_id;
  auto u = ConfirmOrderReceipt(*s_, DoUsuario(), sem_id);
  EXPECT_EQ(u.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(u.status().message(), "Id do pedido não passado como parâmetro.");
  ::pedido::ConfirmOrderReceiptRequest outro;
  outro.set_id("nenhum");
  u = ConfirmOrderReceipt(*s_, DoUsuario(), outro);
  EXPECT_EQ(u.status().code(), absl::StatusCode::kNotFound);

  // Both public routes must refuse the same ids with the same code and message. The first row
  // names a document that exists, so the missing organisation alone causes the refusal.
  struct Caso {
    std::string org, id;
    absl::StatusCode code;
    std::string mensagem;
  } casos[] = {
      {"", "r1", absl::StatusCode::kInvalidArgument, kConfirmacaoSemIds},
      {"1", "", absl::StatusCode::kInvalidArgument, kConfirmacaoSemIds},
      {"1", "nenhum", absl::StatusCode::kNotFound, kConfirmacaoSemDocumento},
  };
  DependenciasDaConfirmacao d;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.org + "/" + c.id);
    ::pedido::GetPublicConfirmReceiptRequest g;
    g.set_org_id(c.org);
    g.set_id(c.id);
    auto lido = GetPublicConfirmReceipt(*s_, d, Background(), g);
    EXPECT_EQ(lido.status().code(), c.code);
    EXPECT_EQ(lido.status().message(), c.mensagem);
    auto conf = ConfirmaPublico(c.id, "Ana", c.org);
    EXPECT_EQ(conf.status().code(), c.code);
    EXPECT_EQ(conf.status().message(), c.mensagem);
  }
  // r1 was addressed above without an organisation; the refusal must have written nothing to it.
  EXPECT_FALSE(Le("r1").has_confirmation_receipt());
}

// The organisation's name is the only part that varies: a lookup that fails or is not supplied
// leaves it empty, and the rest of the summary must be the same in all three cases.
TEST_F(ConfirmacaoDeRecebimento, PublicSummaryWithOrWithoutTheCompanyName) {
  Grava(absl::StrCat(R"({"id":"s1","numero":12,"tipo":"ped","situacao":"FECHADO",)",
                     R"("valorTotal":99.5,"pessoa":{"nome":"Davur"},)", kConfirmado, "}"));
  ::pedido::GetPublicConfirmReceiptRequest g;
  g.set_org_id("1");
  g.set_id("s1");
  struct Caso {
    const char* nome;
    DependenciasDaConfirmacao d;
    std::string orgName;
  } casos[] = {
      {"empresa lida",
       {.empresa = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
         ::org::Org o;
         // Echoing the id proves that the organisation of the request reaches the lookup: "1"
         // becomes "EMPRESA 1".
         o.set_name("EMPRESA " + id);
         return o;
       }},
       "EMPRESA 1"},
      {"serviço falha",
       {.empresa = [](const Context&, const std::string&) -> absl::StatusOr<::org::Org> {
         return absl::UnavailableError("fora do ar");
       }},
       ""},
      {"sem serviço", {}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = GetPublicConfirmReceipt(*s_, c.d, Background(), g);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->org_name(), c.orgName);
    EXPECT_EQ(r->numero(), 12);
    EXPECT_EQ(r->pessoa_nome(), "Davur");
    EXPECT_DOUBLE_EQ(r->valor_total(), 99.5);
    EXPECT_EQ(r->situacao(), "FECHADO");
    EXPECT_EQ(r->tipo(), "ped");
    EXPECT_EQ(r->confirmation_receipt().user_id(), "u0");
    EXPECT_EQ(r->confirmation_receipt().user_name(), "PRIMEIRO");
    EXPECT_EQ(r->confirmation_receipt().url(), "https://x.test/r");
  }
}

// Several threads may read the document as unconfirmed before one of them writes, so the check
// made on reading is not enough: the write must keep the first receipt and hand it back to the
// others.
TEST_F(ConfirmacaoDeRecebimento, ConcurrentFirstConfirmationsKeepOne) {
  Grava(R"({"id":"k1","obs":"entregar à tarde"})");
  constexpr int kVezes = 6;
  // Sized before the threads start: each writes only its own element, so no lock is needed.
  std::vector<std::string> nomes(kVezes);
  std::vector<std::thread> threads;
  for (int i = 0; i < kVezes; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto r = ConfirmaPublico("k1", "Pessoa " + std::to_string(i));
      // A failure leaves its message in the slot, so the comparison below fails and shows the
      // cause.
      nomes[i] = r.ok() ? r->confirmation_receipt().user_name() : std::string(r.status().message());
    });
  }
  for (auto& t : threads) t.join();
  const ::pedido::Pedido doc = Le("k1");
  // If "Pessoa 3" is stored, all six answers must say "Pessoa 3", including those of the threads
  // that lost.
  for (const auto& n : nomes) EXPECT_EQ(n, doc.confirmation_receipt().user_name());
  // Writing the receipt must leave the other fields of the document alone.
  EXPECT_EQ(doc.obs(), "entregar à tarde");
}

// The service is left as constructed, with no server set, so the refusal has to come from the
// registered handlers themselves.
TEST(ConfirmacaoNoTerminal, PublicRoutesRefuseWithoutOrganisations) {
  auto s = std::make_shared<Service>();
  api::MethodTable table;
  ASSERT_TRUE(RegistraConfirmacaoDeRecebimento(s, table, "/pedido.PedidoService/").ok());
  ::pedido::GetPublicConfirmReceiptRequest g;
  ::pedido::ConfirmPublicOrderReceiptRequest c;
  // Pointers to the base Message let one loop send two request types; each name must match the one
  // registered after the prefix.
  const std::pair<const char*, const google::protobuf::Message*> rotas[] = {
      {"GetPublicConfirmReceipt", &g}, {"ConfirmPublicOrderReceipt", &c}};
  for (const auto& [nome, req] : rotas) {
    SCOPED_TRACE(nome);
    auto r = table.Invoke(Background(), std::string("/pedido.PedidoService/") + nome, *req);
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(r.status().message(), kSemOrganizacoes);
  }
}

}  // namespace
}  // namespace dv::pedido
