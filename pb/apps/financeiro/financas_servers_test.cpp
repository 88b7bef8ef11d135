// The CRUD servers of receivables and payables, payment methods and credit
// letters over SQLite files on disk: the receivables and payables routes as
// each account kind registers them, the title's version rule, and what sets
// the payment-method and credit-letter servers apart (audit block, version,
// names, events, Save).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/eventbus/eventbus.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/plugins/service/crud_app.h"
#include "grpc/plugins/service/testing/recording_crud.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"
#include "pb/apps/financeiro/contas/contas_server.h"
#include "pb/apps/vendas/formapagamento/formapagamento_server.h"

namespace dv::contas {
namespace {

using nlohmann::json;

// Has the shape the server's context hook asks for and ignores the second argument. Calls through
// a server with this hook run as org1, so HTTP requests that bring no organisation reach the same
// records as direct calls made with Org().
Context ComOrg(const Context& ctx, std::string_view) {
  return ctx.WithValue(std::string("org"), std::string("org1"));
}
Context Org() { return ComOrg(Context(), ""); }
// A call that came over HTTP for this method.
Context DeFora(std::string_view method) {
  // Direct calls to the server skip the HTTP layer, so the external mark and method path are set
  // by hand. The path is written like the entries of the server's outside_create and
  // outside_delete sets, for example "/contas.ContasService/Delete".
  return Org()
      .WithValue(std::string(api::kExternalCallKey), true)
      .WithValue(std::string(api::kMethodKey), std::string(method));
}

json Json(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(google::protobuf::util::MessageToJsonString(m, &out).ok());
  return json::parse(out);
}
template <typename T>
T Msg(const json& j) {
  // Parsing is strict: a misspelt key in a test's JSON fails the test here instead of being
  // dropped, which would leave the test checking less than it seems to.
  T m;
  auto st = google::protobuf::util::JsonStringToMessage(j.dump(), &m);
  EXPECT_TRUE(st.ok()) << st << " " << j.dump();
  return m;
}

struct Resposta {
  int status = 0;
  json body;
};
// Sends a request straight through the mux, with no socket, and returns what the handler wrote.
Resposta Serve(const api::Mux& mux, const std::string& method, const std::string& target,
               const std::string& body = "") {
  api::HttpRequest r;
  r.method = method;
  r.SetTarget(target);
  r.body = body;
  // The content type is set only when there is a body, so a plain GET or DELETE carries none.
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Host", "localhost:8081");
  r.remote_address = "127.0.0.1";
  api::RecordingResponseWriter w;
  mux.ServeHTTP(w, r);
  // With exceptions off, a reply that is not JSON becomes a discarded value instead of throwing.
  // Reading a field of it with value() would still throw, so tests that do so need an object in
  // the reply.
  return {w.status(), json::parse(w.body(), nullptr, false)};
}

// Events as subscribers received them.
struct Visto {
  std::string name, data, before;
};
// Collects events from the bus threads and hands them to the test thread through Take(). The
// subscriptions keep a pointer to this object, so it must stay in place while events can still be
// delivered.
class Ouvinte {
 public:
  explicit Ouvinte(const std::shared_ptr<eventbus::Service>& bus,
                   const std::vector<std::string>& events)
      : bus_(bus) {
    for (const auto& e : events) {
      // The event name is captured by value because the loop variable is gone by the time a
      // message arrives.
      EXPECT_TRUE(bus->Subscribe(e, "financas_test",
                                 [this, e](const Context&, const eventbus::Message& m) {
                                   std::lock_guard l(mu_);
                                   std::string before;
                                   // An event with no earlier copy of the record, or with no
                                   // attributes at all, leaves this text empty.
                                   if (const auto* a = m.Attrs(); a && a->count("before_data"))
                                     before = a->at("before_data");
                                   vistos_.push_back({e, m.Data, before});
                                   return absl::OkStatus();
                                 })
                      .ok());
    }
  }
  std::vector<Visto> Take() {
    // Waits before taking the lock: the handlers need the same mutex, so waiting while holding it
    // would never end.
    bus_->WaitIdle();
    std::lock_guard l(mu_);
    // Leaves the list empty, so the next Take() returns only events that came later. Tests use
    // this to drop the events of their own preparation.
    return std::exchange(vistos_, {});
  }

 private:
  std::shared_ptr<eventbus::Service> bus_;
  std::mutex mu_;
  std::vector<Visto> vistos_;
};

// ---- receivables and payables routes ----

// One account kind's server over a store of its own, registered as the cloud
// finance service would: a few of the service's own operations first (they
// record what reached them), then the CRUD server with its defaults and routes.
struct InstanciaDeContas {
  explicit InstanciaDeContas(::contas::Tipo tipo, const std::shared_ptr<db::Sqlite>& db) {
    auto s = NewContasServer(
        dao::sqlitejson::NewSQLDataBase(db, "contas", ::contas::Contas::default_instance()), tipo);
    EXPECT_TRUE(s.ok()) << s.status();
    server = std::make_unique<ContasServer>(*s);
    server->SetOnSetContext(ComOrg);
    const std::string svc(ServicoDaConta(tipo));
    // These go into the table before RegisterService, which answers "not implemented" for the RPCs
    // the table still lacks. Cancelar is left unrecorded, which is how the tests reach that
    // answer.
    Recorded<::contas::DashboardRequest, ::contas::DashboardResponse>(svc, "Dashboard");
    Recorded<::contas::GetOutstandingBalanceRequest, ::contas::GetOutstandingBalanceResponse>(
        svc, "GetOutstandingBalance");
    Recorded<::contas::UpdatePagamentoRequest, ::contas::UpdatePagamentoResponse>(
        svc, "UpdatePagamento");
    EXPECT_TRUE(crud::RegisterService(server->shared(), table, mux).ok());
  }
  template <typename Req, typename Resp>
  void Recorded(const std::string& svc, const std::string& rpc) {
    // An RPC the service does not declare is skipped, so one list of operations serves all three
    // account kinds.
    if (!api::FindMethod("/" + svc + "/" + rpc)) return;
    // The handler keeps a pointer to this instance, which therefore must not move while its table
    // is in use. It notes the request as decoded from the route and answers with an empty
    // response.
    auto st = table.Handle<Req, Resp>("/" + svc + "/" + rpc, [this, rpc](Context&, const Req& req) {
      chamadas.push_back({rpc, Json(req)});
      return Resp();
    });
    EXPECT_TRUE(st.ok()) << st;
  }
  std::unique_ptr<ContasServer> server;
  api::MethodTable table;
  // Internal texts shown, as in the environment "dev".
  api::Mux mux{{}, [] { return false; }};
  // RPC name and request, in order of arrival.
  std::vector<std::pair<std::string, json>> chamadas;
};

class ContasRotas : public ::testing::Test {
 protected:
  // Declared first because the three instances below take its database while they are being built.
  dao::testing::BancoTemporario banco_{"contas_rotas"};
  InstanciaDeContas receber_{::contas::TIPO_RECEBER, banco_.db()};
  InstanciaDeContas pagar_{::contas::TIPO_PAGAR, banco_.db()};
  InstanciaDeContas ambas_{::contas::TIPO_UNSPECIFIED, banco_.db()};
};

TEST_F(ContasRotas, EachKindServesItsOwnRoutes) {
  // The counts equal the number of RPCs each service declares, so the table answers for all of
  // them, including those that nobody implements here.
  EXPECT_EQ(receber_.table.MethodsOf(kContasReceberService).size(), 26u);
  EXPECT_EQ(pagar_.table.MethodsOf(kContasPagarService).size(), 23u);
  EXPECT_EQ(ambas_.table.MethodsOf(kContasService).size(), 22u);
  EXPECT_EQ(receber_.mux.Routes().size(), 26u);
  EXPECT_EQ(pagar_.mux.Routes().size(), 23u);
  // The combined service has 22 methods but a single HTTP route; the rest can be reached only by
  // other means. Asserted because the next line reads the first route.
  ASSERT_EQ(ambas_.mux.Routes().size(), 1u);
  EXPECT_EQ(ambas_.mux.Routes()[0].pattern, "/api/contas/report");
  EXPECT_TRUE(receber_.table.MethodsOf(kContasService).empty());
}

TEST_F(ContasRotas, RequestsReachTheirOperation) {
  struct Caso {
    std::string nome;
    InstanciaDeContas* em;
    std::string method, target, body;
    int status;
    std::string operacao;  // recorded operation, or "" when none ran
    json pedido;           // what it received
    std::string mensagem;  // error text, when refused
  };
  // The rows separate neighbouring outcomes. A fixed path wins over the id route where the kind
  // has one for that verb; otherwise "dashboard" is read as an id and gives 404. A known path with
  // the wrong verb gives 405, a route whose operation nobody provides gives 501, and a bad boolean
  // gives 400. Query keys that the request does not know are ignored.
  const std::vector<Caso> casos = {
      {"receivables dashboard is its own GET", &receber_, "GET",
       "/api/contas-receber/dashboard?x=1", R"({"a":1})", 200, "Dashboard", json::object(), ""},
      {"payables dashboard is a POST: the GET reads the id dashboard", &pagar_, "GET",
       "/api/contas-pagar/dashboard", "", 404, "", nullptr, "Registro não encontrado"},
      {"payment change is not a title change", &receber_, "PUT",
       "/api/contas-receber/update-pagamento", R"({"id":"t1"})", 200, "UpdatePagamento",
       json{{"id", "t1"}}, ""},
      {"balance by JSON name", &receber_, "GET",
       "/api/contas-receber/get-outstanding-balance?pessoaId=P", "", 200, "GetOutstandingBalance",
       json{{"pessoaId", "P"}}, ""},
      {"balance by declared name", &pagar_, "GET",
       "/api/contas-pagar/get-outstanding-balance?pessoa_id=P&outra=1", "", 200,
       "GetOutstandingBalance", json{{"pessoaId", "P"}}, ""},
      {"hard that is no boolean", &receber_, "DELETE", "/api/contas-receber/A?hard=talvez", "", 400,
       "", nullptr, ""},
      {"dashboard of another verb", &receber_, "POST", "/api/contas-receber/dashboard", "{}", 405,
       "", nullptr, ""},
      {"operation no one provides", &receber_, "POST", "/api/contas-receber/cancelar", "{}", 501,
       "", nullptr, "method Cancelar not implemented"},
      {"the combined service answers only its report", &ambas_, "POST", "/api/contas/report", "{}",
       501, "", nullptr, "method Report not implemented"},
      {"nor lists", &ambas_, "POST", "/api/contas/list", "{}", 404, "", nullptr, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Rows share the three instances, so calls noted for an earlier row are dropped first.
    c.em->chamadas.clear();
    Resposta r = Serve(c.em->mux, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (c.operacao.empty()) {
      EXPECT_TRUE(c.em->chamadas.empty());
    } else {
      // Exactly one recorded operation must have run; asserted because the lines below read the
      // first entry.
      ASSERT_EQ(c.em->chamadas.size(), 1u);
      EXPECT_EQ(c.em->chamadas[0].first, c.operacao);
      EXPECT_EQ(c.em->chamadas[0].second, c.pedido);
    }
    if (!c.mensagem.empty()) {
      EXPECT_EQ(r.body.value("message", ""), c.mensagem) << r.body.dump();
    }
    if (c.status == 501) {
      // 12 is the gRPC code UNIMPLEMENTED, carried in the error body beside HTTP status 501.
      EXPECT_EQ(r.body.value("code", 0), 12);
    }
  }
}

// ---- the title's server ----

class ContasServidor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder wraps a real SQLite store, so records are truly written and read while the
    // calls can still be inspected.
    store_ = std::make_shared<crud::testing::RecordingCrud>(dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "contas", ::contas::Contas::default_instance()));
    auto s = NewContasServer(store_, ::contas::TIPO_RECEBER);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<ContasServer>(*s);
    server_->SetOnSetContext(ComOrg);
    // What a finance service does: the request's title over the stored one.
    server_->SetOnBeforeUpdate(
        [](const Context&, ::contas::Contas& stored, ::contas::UpdateContasRequest& req)
            -> absl::StatusOr<std::unique_ptr<::contas::UpdateContasResponse>> {
          ::metadata::BasicFields fields = stored.fields();
          std::string id = stored.id();
          // The assignment replaces the whole record, so the stored audit block and id are saved
          // before it and put back after. Otherwise a request without them would wipe them, and
          // the version would restart from what the caller sent.
          stored = req.contas();
          *stored.mutable_fields() = fields;
          stored.set_id(id);
          // No response of its own: the engine goes on and writes the changed record.
          return nullptr;
        });
    ASSERT_TRUE(crud::RegisterService(server_->shared(), table_, mux_).ok());
  }

  ::contas::Contas Criado(const json& titulo) {
    ::contas::CreateContasRequest req;
    *req.mutable_contas() = Msg<::contas::Contas>(titulo);
    auto r = server_->Create(Org(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->contas() : ::contas::Contas();
  }

  dao::testing::BancoTemporario banco_{"contas_servidor"};
  std::shared_ptr<crud::testing::RecordingCrud> store_;
  std::unique_ptr<ContasServer> server_;
  api::MethodTable table_;
  api::Mux mux_;
};

TEST_F(ContasServidor, HardDeleteFromOutsideGoesToTheTrash) {
  const ::contas::Contas t = Criado({{"descricao", "Aluguel"}, {"valor", 100}});
  Resposta r = Serve(mux_, "DELETE", "/api/contas-receber/" + t.id() + "?hard=true");
  EXPECT_EQ(r.status, 400);
  // 9 is the gRPC code FAILED_PRECONDITION, which the gateway gives as HTTP 400.
  EXPECT_EQ(r.body.value("code", 0), 9);
  EXPECT_EQ(r.body.value("message", ""),
            "a exclusão pela API vai para a lixeira: a exclusão definitiva não é feita por aqui");
  // The same Delete of every account kind from outside; inside it is allowed.
  ::contas::DeleteContasRequest del;
  del.set_id(t.id());
  del.set_hard(true);
  // This server answers as receivables, yet it refuses on the other two paths as well, because its
  // default set lists the Delete of all three services.
  for (const char* m : {"/contas.ContasService/Delete", "/contas.ContasPagarService/Delete"}) {
    EXPECT_EQ(server_->Delete(DeFora(m), del).status().code(),
              absl::StatusCode::kFailedPrecondition)
        << m;
  }
  // The same title can still be deleted without the hard flag, which also shows that the refusals
  // above left it in place.
  r = Serve(mux_, "DELETE", "/api/contas-receber/" + t.id());
  EXPECT_EQ(r.status, 200) << r.body.dump();
  const ::contas::Contas outro = Criado({{"descricao", "Luz"}, {"valor", 30}});
  del.set_id(outro.id());
  // The request still has the hard flag; only the context differs, since Org() carries no external
  // mark.
  EXPECT_TRUE(server_->Delete(Org(), del).ok());
  ::Filter todos;
  // The filter takes in trashed records too, so an empty list means that the title was really
  // erased.
  todos.set_ignoresoftdelete(true);
  todos.add_ids(outro.id());
  auto lidos = store_->List(Org(), todos);
  ASSERT_TRUE(lidos.ok()) << lidos.status();
  EXPECT_TRUE(lidos->empty()) << "gone for good, not in the trash";
}

TEST_F(ContasServidor, OnlyARealChangeRaisesTheVersion) {
  const json base = {
      {"descricao", "Aluguel"}, {"valor", 100}, {"customFields", {{"centro", {{"value", "a"}}}}}};
  struct Caso {
    std::string nome;
    json muda;
    int versao;
  };
  // A new title starts at version 1, so 1 means unchanged and 2 means raised once. Payments, fees,
  // debt, paid total and change time move as a title is settled and don't count; its description
  // and custom fields do.
  const std::vector<Caso> casos = {
      {"a payment", {{"pagamentos", {{{"id", "p1"}, {"valor", 40}}}}}, 1},
      {"a fee", {{"taxas", {{{"id", "x1"}, {"valor", 2}}}}}, 1},
      {"the debt", {{"divida", 60}}, 1},
      {"the paid total", {{"totalPago", 40}}, 1},
      {"the change time", {{"updatedAt", "2026-03-10T10:00:00Z"}}, 1},
      {"a custom field", {{"customFields", {{"centro", {{"value", "b"}}}}}}, 2},
      {"the description", {{"descricao", "Aluguel de março"}}, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each row gets a title of its own, so a version raised by one row can't carry over to the
    // next.
    const ::contas::Contas t = Criado(base);
    json novo = base;
    // The merge is shallow: a key in the row replaces the base's whole value, so "customFields"
    // swaps the entire map, while keys not named keep their base value.
    novo.update(c.muda);
    ::contas::UpdateContasRequest req;
    req.set_id(t.id());
    *req.mutable_contas() = Msg<::contas::Contas>(novo);
    auto r = server_->Update(Org(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->contas().fields().version(), c.versao);
  }
}

// ---- payment methods ----

class FormaPagamentoServidor : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<crud::testing::RecordingCrud>(dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "formaPagamento", ::PaymentMethod::PaymentMethod::default_instance()));
    crud::Options o;
    o.bus = bus_;
    auto s = formapagamento::NewPaymentMethodServer(store_, o);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<formapagamento::PaymentMethodServer>(*s);
    server_->SetOnSetContext(ComOrg);
    server_->SetOnBeforeUpdate(
        [](const Context&, ::PaymentMethod::PaymentMethod& stored,
           ::PaymentMethod::UpdatePaymentMethodRequest& req)
            -> absl::StatusOr<std::unique_ptr<::PaymentMethod::UpdatePaymentMethodResponse>> {
          ::metadata::BasicFields fields = stored.fields();
          std::string id = stored.id();
          // The same replacement as in the title's hook: audit block and id are kept, the rest
          // comes from the request.
          stored = req.payment_method();
          *stored.mutable_fields() = fields;
          stored.set_id(id);
          return nullptr;
        });
  }
  ::PaymentMethod::PaymentMethod Criada(const json& forma, Context ctx = Org()) {
    ::PaymentMethod::CreatePaymentMethodRequest req;
    *req.mutable_payment_method() = Msg<::PaymentMethod::PaymentMethod>(forma);
    auto r = server_->Create(ctx, req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->payment_method() : ::PaymentMethod::PaymentMethod();
  }

  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  // Subscribes while being built, so it must be declared after the bus; its subscriptions are then
  // in place before SetUp makes the server that publishes.
  Ouvinte ouvinte_{
      bus_,
      {"EVENT_PAYMENTMETHOD_CREATE", "EVENT_PAYMENTMETHOD_UPDATE", "EVENT_PAYMENTMETHOD_DELETE"}};
  dao::testing::BancoTemporario banco_{"formas_servidor"};
  std::shared_ptr<crud::testing::RecordingCrud> store_;
  std::unique_ptr<formapagamento::PaymentMethodServer> server_;
};

TEST_F(FormaPagamentoServidor, CreateStampsTheAuditBlockAndChecksAnOutsideId) {
  // The caller sends version 9, but a new record must come out with version 1: the audit block is
  // the server's to fill.
  const auto f = Criada({{"nome", "PIX"}, {"fields", {{"version", 9}}}});
  EXPECT_FALSE(f.id().empty());
  EXPECT_EQ(f.fields().version(), 1);
  EXPECT_TRUE(f.fields().has_createdat());
  EXPECT_TRUE(f.fields().has_updatedat());
  auto vistos = ouvinte_.Take();
  ASSERT_EQ(vistos.size(), 1u);
  EXPECT_EQ(vistos[0].name, "EVENT_PAYMENTMETHOD_CREATE");

  ::PaymentMethod::CreatePaymentMethodRequest dup;
  dup.mutable_payment_method()->set_id(f.id());
  dup.mutable_payment_method()->set_nome("DUP");
  // A call from outside with a taken id gets a message that points to the update operation. The
  // inside call below fails with the same code but another text, which shows that the outside
  // check is a separate one.
  auto fora = server_->Create(DeFora("/PaymentMethod.PaymentMethodService/Create"), dup);
  EXPECT_EQ(fora.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(fora.status().message(),
            "já existe um registro com o id informado: para mudar o registro, use a alteração");
  auto dentro = server_->Create(Org(), dup);
  EXPECT_EQ(dentro.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_NE(dentro.status().message(), fora.status().message());
  // A request with no record is refused, and the message names the entity.
  EXPECT_EQ(
      server_->Create(Org(), ::PaymentMethod::CreatePaymentMethodRequest()).status().message(),
      "Requisição sem os dados de PaymentMethod");
}

TEST_F(FormaPagamentoServidor, VersionMaskAndThePublishedCopy) {
  struct Caso {
    std::string nome;
    json muda;
    std::vector<std::string> mascara;
    int versao;
    std::vector<std::string> caminhos;  // paths the store received
  };
  // Only the masked name change raises the version. With no mask the store receives no paths; with
  // the mask "nome" it also receives "fields", because the new version lives in the audit block
  // and a write limited to the name would lose it. Even the row that changes nothing is written
  // and published.
  const std::vector<Caso> casos = {
      {"nothing", json::object(), {}, 1, {}},
      {"only instalments", {{"parcelas", {{{"dias", 30}}}}}, {}, 1, {}},
      {"only the change time", {{"updatedAt", "2026-03-10T10:00:00Z"}}, {}, 1, {}},
      {"the name, masked", {{"nome", "PIX QR"}}, {"nome"}, 2, {"nome", "fields"}},
  };
  // What subscribers see is the record as written, whatever the output hook
  // does to the answer afterwards.
  server_->SetOnOutputParse(
      [](const Context&, ::PaymentMethod::PaymentMethod& f) { f.set_checkout_nome_tela("SAÍDA"); });
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const json base = {{"nome", "PIX"}, {"tipoPagamento", "PIX"}};
    const auto f = Criada(base);
    // Drops the creation event, so the list read after the update holds that event alone.
    ouvinte_.Take();
    // Forgets earlier store calls, so the single path list checked below belongs to this update.
    store_->Clear();
    json novo = base;
    novo.update(c.muda);
    ::PaymentMethod::UpdatePaymentMethodRequest req;
    req.set_id(f.id());
    *req.mutable_payment_method() = Msg<::PaymentMethod::PaymentMethod>(novo);
    for (const auto& p : c.mascara) req.mutable_update_mask()->add_paths(p);
    auto r = server_->Update(Org(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->payment_method().fields().version(), c.versao);
    EXPECT_EQ(r->payment_method().checkout_nome_tela(), "SAÍDA");
    ASSERT_EQ(store_->UpdatePaths().size(), 1u);
    EXPECT_EQ(store_->UpdatePaths()[0], c.caminhos);
    auto vistos = ouvinte_.Take();
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0].name, "EVENT_PAYMENTMETHOD_UPDATE");
    // The update event also carries the record as it was before the change.
    EXPECT_FALSE(vistos[0].before.empty());
    // The hook's text is in the answer but must not be in the event, which is why the published
    // data is searched for its key.
    EXPECT_EQ(json::parse(vistos[0].data).count("checkoutNomeTela"), 0u) << vistos[0].data;
  }
}

TEST_F(FormaPagamentoServidor, SaveWritesListsWithoutStampsOrEvents) {
  auto vazio = server_->Save(Org(), {});
  EXPECT_EQ(vazio.status().message(), "list empty to save");

  // With the hook gone nothing copies the request over the stored record, which is the case this
  // test needs for its second item.
  server_->SetOnBeforeUpdate(nullptr);
  const auto existente = Criada({{"nome", "DINHEIRO"}});
  ouvinte_.Take();
  std::vector<::PaymentMethod::PaymentMethod> lista(2);
  lista[0].set_nome("NOVA");
  // This item carries an id that is already stored, so Save treats it as a change, while the first
  // has none and is created.
  lista[1] = existente;
  lista[1].set_nome("MUDADA");
  auto salvos = server_->Save(Org(), lista);
  ASSERT_TRUE(salvos.ok()) << salvos.status();
  ASSERT_EQ(salvos->size(), 1u) << "without the update hook a changed record is left out";
  EXPECT_EQ((*salvos)[0].nome(), "NOVA");
  EXPECT_FALSE((*salvos)[0].id().empty());
  // Unlike Create, Save gives the new record an id but no audit block.
  EXPECT_FALSE((*salvos)[0].has_fields());
  EXPECT_TRUE(ouvinte_.Take().empty());
  ::PaymentMethod::GetPaymentMethodRequest get;
  get.set_id(existente.id());
  // Reading it back proves that the skipped change did not reach the store either.
  EXPECT_EQ(server_->Get(Org(), get)->payment_method().nome(), "DINHEIRO");
}

// ---- credit letters ----

class CartaCreditoServidor : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<crud::testing::RecordingCrud>(dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "cartaCredito", ::cartacredito::CartaCredito::default_instance()));
    crud::Options o;
    o.bus = bus_;
    // Unlike the title's server, this one is built with only the engine's own defaults for outside
    // calls, plus the bus.
    auto s = cartacredito::NewCartaCreditoServer(store_, o);
    ASSERT_TRUE(s.ok()) << s.status();
    server_ = std::make_unique<cartacredito::CartaCreditoServer>(*s);
    server_->SetOnSetContext(ComOrg);
    server_->SetOnBeforeUpdate(
        [](const Context&, ::cartacredito::CartaCredito& stored,
           ::cartacredito::UpdateCartaCreditoRequest& req)
            -> absl::StatusOr<std::unique_ptr<::cartacredito::UpdateCartaCreditoResponse>> {
          std::string id = stored.id();
          // Only the id has to survive the replacement: a credit letter has no audit block to put
          // back.
          stored = req.cartacredito();
          stored.set_id(id);
          return nullptr;
        });
  }

  std::shared_ptr<eventbus::Service> bus_ = eventbus::NewLocalService();
  Ouvinte ouvinte_{
      bus_,
      {"EVENT_CARTACREDITO_CREATE", "EVENT_CARTACREDITO_UPDATE", "EVENT_CARTACREDITO_DELETE"}};
  dao::testing::BancoTemporario banco_{"cartas_servidor"};
  std::shared_ptr<crud::testing::RecordingCrud> store_;
  std::unique_ptr<cartacredito::CartaCreditoServer> server_;
};

TEST_F(CartaCreditoServidor, NoAuditBlockNoVersionOwnNames) {
  ::cartacredito::CreateCartaCreditoRequest cria;
  cria.mutable_cartacredito()->set_valor(50);
  cria.mutable_cartacredito()->set_obs("troca");
  auto criada = server_->Create(Org(), cria);
  ASSERT_TRUE(criada.ok()) << criada.status();
  const auto& c = criada->cartacredito();
  EXPECT_FALSE(c.id().empty());
  // The letter has change-time fields of its own, but the server must leave them unset on create
  // and again on update.
  EXPECT_FALSE(c.has_createdat());
  EXPECT_FALSE(c.has_updatedat());

  ::cartacredito::UpdateCartaCreditoRequest muda;
  muda.set_id(c.id());
  muda.mutable_cartacredito()->set_valor(80);
  muda.mutable_update_mask()->add_paths("valor");
  store_->Clear();
  auto mudada = server_->Update(Org(), muda);
  ASSERT_TRUE(mudada.ok()) << mudada.status();
  EXPECT_EQ(mudada->cartacredito().valor(), 80);
  EXPECT_FALSE(mudada->cartacredito().has_updatedat());
  ASSERT_EQ(store_->UpdatePaths().size(), 1u);
  // The mask reaches the store exactly as sent. The payment-method server would add "fields" here,
  // but a letter has no audit block to write.
  EXPECT_EQ(store_->UpdatePaths()[0], std::vector<std::string>{"valor"});

  ::cartacredito::DeleteCartaCreditoRequest del;
  del.set_id(c.id());
  del.set_hard(true);
  // A hard delete from outside is refused here too, although the server was given no delete paths.
  // The letter stays, so the ordinary delete below can still find it.
  auto fora = server_->Delete(DeFora("/cartacredito.CartaCreditoService/Delete"), del);
  EXPECT_EQ(fora.status().code(), absl::StatusCode::kFailedPrecondition);
  del.set_hard(false);
  auto apagada = server_->Delete(DeFora("/cartacredito.CartaCreditoService/Delete"), del);
  ASSERT_TRUE(apagada.ok()) << apagada.status();
  // A successful delete answers without the id, so callers must go by the status.
  EXPECT_TRUE(apagada->id().empty());

  // Each publish is delivered on the bus's shared pool, so the three may
  // arrive in any order: the names are what the server chose.
  std::vector<std::string> nomes;
  // Take() waits for the deliveries to end. The match is exact, so the refused hard delete must
  // not have published a second delete event.
  for (const auto& v : ouvinte_.Take()) nomes.push_back(v.name);
  EXPECT_THAT(nomes, ::testing::UnorderedElementsAre("EVENT_CARTACREDITO_CREATE",
                                                     "EVENT_CARTACREDITO_UPDATE",
                                                     "EVENT_CARTACREDITO_DELETE"));
  EXPECT_EQ(server_->Create(Org(), ::cartacredito::CreateCartaCreditoRequest()).status().message(),
            "Requisição sem os dados de CartaCredito");
  ::cartacredito::GetCartaCreditoRequest vazio;
  // A Get with no id is refused with its own message instead of being answered as a record not
  // found.
  EXPECT_EQ(server_->Get(Org(), vazio).status().message(),
            "Informe o id do registro para consultar");
}

}  // namespace
}  // namespace dv::contas
