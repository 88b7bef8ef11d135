// The organisations' List over a real SQLite store: the filter defaults it
// asks the store for and writes back into the caller's request, and the order
// and outcome of its hooks.
#include "pb/apps/org/org_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "grpc/plugins/service/testing/crud_com_excluidos.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_client.h"
#include "pb/apps/user/user_client.h"
#include "pb/testing/org_context.h"

namespace {

using dv::schematest::Org;

// Nothing implements the two service clients here; they stay interfaces.
static_assert(std::is_abstract_v<dv::orgservice::OrgServiceClient>);
static_assert(std::is_abstract_v<dv::userservice::UserServiceClient>);

// Ids(3, "p") gives p0, p1, p2; zero gives an empty list.
std::vector<std::string> Ids(int n, const std::string& prefixo) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefixo + std::to_string(i));
  return out;
}

// Runs the server over a temporary SQLite table behind a store that records the filters it is
// asked for and can be told to fail. Tracer and hooks append to the one list `eventos_`, so its
// sequence shows the order in which they ran.
class OrgServerList : public ::testing::Test {
 protected:
  void SetUp() override {
    crud_ = std::make_shared<dv::crud::testing::CrudComExcluidos>(
        dv::dao::sqlitejson::NewSQLDataBase(banco_.db(), "orgs", ::org::Org::default_instance()));
    dv::crud::Options options;
    // The tracer runs when an operation starts, and the function it returns runs when the
    // operation ends, which gives each call a first and a last event.
    options.tracer = [this](dv::Context&, std::string_view name) -> dv::crud::SpanEnd {
      eventos_.push_back("span " + std::string(name));
      return [this] { eventos_.push_back("fim do span"); };
    };
    // `crud_` is copied and not moved: the tests go on reading filters from, and injecting
    // failures into, the very store the server uses.
    auto server = dv::orgservice::NewOrgServer(crud_, options);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = std::make_unique<dv::orgservice::OrgServer>(*server);
  }

  // Writes straight to the store, past the server, so preparing data leaves no events in
  // `eventos_`.
  void Grava(const std::string& id, const std::string& nome) {
    ::org::Org o;
    o.set_id(id);
    o.set_name(nome);
    ASSERT_TRUE(crud_->Create(Org(), o).ok());
  }

  // Declared first and so destroyed last: the database outlives the store and the server built on
  // it.
  dv::dao::testing::BancoTemporario banco_{"org_server"};
  std::shared_ptr<dv::crud::testing::CrudComExcluidos> crud_;
  std::unique_ptr<dv::orgservice::OrgServer> server_;
  std::vector<std::string> eventos_;
};

TEST_F(OrgServerList, FilterDefaultsReachTheStoreAndStayInTheRequest) {
  // One input and the filter it must end up as; zero ids or a zero limit stands for "not given".
  struct Caso {
    const char* nome;
    int ids_do_pedido;    // request `ids`
    int ids_do_filtro;    // the caller's own filter ids
    int64_t limite;       // the caller's limit
    bool ordem_por_nome;  // the caller orders by name ascending
    int64_t limite_esperado;
    int ids_esperados;
  };
  // Request ids replace the filter's own, a zero limit becomes 50, and a limit below the number of
  // ids is raised to it. So 3 ids with limit 2 give 3, 120 ids without a limit go from 0 to 50 to
  // 120, and 2 request ids over 5 filter ids leave 2 ids and limit 50.
  const std::vector<Caso> casos = {
      {"nothing given", 0, 0, 0, false, 50, 0},
      {"3 ids, no limit", 3, 0, 0, false, 50, 3},
      {"120 ids, no limit", 120, 0, 0, false, 120, 120},
      {"3 ids, limit 2", 3, 0, 2, false, 3, 3},
      {"limit 10, no ids", 0, 0, 10, false, 10, 0},
      {"an order of the caller's", 0, 0, 0, true, 50, 0},
      {"the filter's own 80 ids", 0, 80, 0, false, 80, 80},
      {"request ids replace the filter's", 2, 5, 0, false, 50, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Forgets the filters recorded for the previous case; otherwise the count of one below would
    // fail from the second case on.
    crud_->Clear();
    ::org::ListOrgRequest req;
    for (const auto& id : Ids(c.ids_do_pedido, "p")) req.add_ids(id);
    // Calling mutable_filter() creates the filter, so it is touched only when the case needs it;
    // the other cases show that the defaults also apply to a request without any filter.
    if (c.ids_do_filtro > 0 || c.limite != 0 || c.ordem_por_nome) {
      for (const auto& id : Ids(c.ids_do_filtro, "f")) req.mutable_filter()->add_ids(id);
      req.mutable_filter()->set_limit(c.limite);
      if (c.ordem_por_nome) {
        auto* o = req.mutable_filter()->add_orderby();
        o->set_field_name("name");
        o->set_direction(::ASC);
      }
    }
    auto resp = dv::orgservice::ListOrgs(*server_, Org(), &req);
    ASSERT_TRUE(resp.ok()) << resp.status();

    const auto filtros = crud_->ListFilters();
    ASSERT_EQ(filtros.size(), 1u);
    // The filter the store received and the one left in the caller's request must pass the same
    // checks, which shows that the defaults were written in place.
    for (const ::Filter* f : {&filtros[0], &req.filter()}) {
      EXPECT_EQ(f->limit(), c.limite_esperado);
      ASSERT_EQ(f->ids_size(), c.ids_esperados);
      if (c.ids_esperados > 0) {
        // The prefix tells which list won: "p" for the request's ids, "f" for the filter's.
        EXPECT_EQ(f->ids(0), c.ids_do_pedido > 0 ? "p0" : "f0");
      }
      ASSERT_EQ(f->orderby_size(), 1);
      EXPECT_EQ(f->orderby(0).field_name(), c.ordem_por_nome ? "name" : "id");
      EXPECT_EQ(f->orderby(0).direction(), c.ordem_por_nome ? ::ASC : ::DESC);
    }
  }

  // An absent request lists like an empty one.
  crud_->Clear();
  ASSERT_TRUE(dv::orgservice::ListOrgs(*server_, Org(), nullptr).ok());
  ASSERT_EQ(crud_->ListFilters().size(), 1u);
  EXPECT_EQ(crud_->ListFilters()[0].limit(), 50);
  EXPECT_EQ(crud_->ListFilters()[0].orderby(0).field_name(), "id");
}

TEST_F(OrgServerList, ListsTheStoredCompaniesByIdDescending) {
  Grava("A", "LOJA A");
  Grava("B", "LOJA B");
  Grava("C", "LOJA C");
  ::org::ListOrgRequest req;
  req.add_ids("A");
  req.add_ids("C");
  // B is stored but not asked for, and with no order given the default puts C before A, the
  // reverse of how they were written.
  auto resp = dv::orgservice::ListOrgs(*server_, Org(), &req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  ASSERT_EQ(resp->orglist_size(), 2);
  EXPECT_EQ(resp->orglist(0).id(), "C");
  EXPECT_EQ(resp->orglist(1).id(), "A");
  EXPECT_EQ(resp->orglist(1).name(), "LOJA A");
}

TEST_F(OrgServerList, HooksRunInOrderAndTheirFailuresAreHandledAsTheListSays) {
  Grava("A", "LOJA A");
  Grava("B", "LOJA B");
  const std::string chave = "passou";
  server_->SetOnSetContext([this](const dv::Context& ctx, std::string_view op) {
    eventos_.push_back("contexto " + std::string(op));
    return ctx;
  });
  // The limit is already 50 here, so defaults are applied before this hook. The context comes by
  // mutable reference, and the value added to it must reach the hook after the list.
  server_->SetOnBeforeList([this, chave](dv::Context& ctx, ::org::ListOrgRequest& r) {
    eventos_.push_back("antes com limite " + std::to_string(r.filter().limit()));
    ctx = ctx.WithValue(chave, std::string("sim"));
    return absl::OkStatus();
  });
  // Returns an error different from the store's, so that the caller's status shows which of the
  // two is passed on.
  server_->SetOnListError(
      [this](const dv::Context&, const ::org::ListOrgRequest&, const absl::Status&) {
        eventos_.push_back("erro");
        return absl::UnavailableError("outro erro");
      });
  server_->SetOnAfterList([this, chave](const dv::Context& ctx, const ::org::ListOrgRequest&,
                                        const ::org::ListOrgResponse& resp) {
    eventos_.push_back("depois " + std::to_string(resp.orglist_size()) + " " + ctx.Text(chave));
    return absl::InternalError("ignorado");
  });
  // Gets each record by mutable reference; the name set here has to show up in the response.
  server_->SetOnOutputParse([this](const dv::Context&, ::org::Org& o) {
    eventos_.push_back("saída " + o.id());
    o.set_name2("VISTO");
  });

  // A failing after-hook still yields the answer, parsed record by record.
  auto resp = dv::orgservice::ListOrgs(*server_, Org(), nullptr);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->orglist(0).name2(), "VISTO");
  // "depois 2 sim" stands for two records and the context value from the earlier hook. The
  // per-record parse follows the after-hook even though that one failed, and B precedes A by the
  // default order.
  EXPECT_EQ(eventos_, (std::vector<std::string>{"span pb/plugins/service/Org/List", "contexto list",
                                                "antes com limite 50", "depois 2 sim", "saída B",
                                                "saída A", "fim do span"}));

  // The store fails: the error hook is told, the store's error is returned.
  eventos_.clear();
  crud_->FalhaLista(absl::DataLossError("banco corrompido"));
  resp = dv::orgservice::ListOrgs(*server_, Org(), nullptr);
  EXPECT_EQ(resp.status(), absl::DataLossError("banco corrompido"));
  // The before-hook still ran, but after the failure there is neither an after-hook nor a parse,
  // and the span is closed all the same.
  EXPECT_EQ(eventos_, (std::vector<std::string>{"span pb/plugins/service/Org/List", "contexto list",
                                                "antes com limite 50", "erro", "fim do span"}));

  // The before-hook refuses: neither the store nor the error hook is reached.
  eventos_.clear();
  crud_->Clear();
  // Replaces the earlier before-hook and logs nothing itself, which is why no "antes" appears in
  // the events expected below.
  server_->SetOnBeforeList([](dv::Context&, ::org::ListOrgRequest&) {
    return absl::PermissionDeniedError("sem acesso");
  });
  resp = dv::orgservice::ListOrgs(*server_, Org(), nullptr);
  EXPECT_EQ(resp.status(), absl::PermissionDeniedError("sem acesso"));
  EXPECT_TRUE(crud_->ListFilters().empty());
  EXPECT_EQ(eventos_, (std::vector<std::string>{"span pb/plugins/service/Org/List", "contexto list",
                                                "fim do span"}));
}

TEST_F(OrgServerList, TheUsersCompaniesAreListedAsAnInternalRequestOfItsOwn) {
  Grava("A", "LOJA A");
  Grava("B", "LOJA B");
  // The same token marks the request inside the lookup and is checked in the hook below.
  const dv::models::TokenInterno token("segredo-interno");
  std::vector<::org::ListOrgRequest> pedidos;
  bool interno = false;
  std::string empresa = "?";
  // The organisation store is the caller's to reach: here the test's table.
  server_->SetOnSetContext([](const dv::Context& ctx, std::string_view) {
    return ctx.WithValue(std::string("tenant"), std::string("1"));
  });
  // Captures locals by reference, which works because the list runs to its end inside the lookup
  // call below. The request is copied for inspection afterwards.
  server_->SetOnBeforeList([&](dv::Context& ctx, ::org::ListOrgRequest& r) {
    pedidos.push_back(r);
    interno = dv::models::IsInternalRequest(ctx, token);
    empresa = ctx.Text("org");
    return absl::OkStatus();
  });
  // The server is passed by value, so the hooks are installed before this point.
  auto lista = dv::orgservice::ListaEmpresasDoUsuario(*server_, token);
  // The repeated A stays in the request and counts towards the limit of 3, yet each company comes
  // back once.
  auto orgs = lista({"A", "B", "A"}, "u1");
  ASSERT_TRUE(orgs.ok()) << orgs.status();
  ASSERT_EQ(orgs->size(), 2u);
  EXPECT_EQ((*orgs)[0].id(), "B");
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(pedidos[0].ids().begin(), pedidos[0].ids().end()),
            (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(std::vector<std::string>(pedidos[0].users_ids().begin(), pedidos[0].users_ids().end()),
            std::vector<std::string>{"u1"});
  EXPECT_EQ(pedidos[0].filter().limit(), 3);
  EXPECT_TRUE(interno);
  // The variable started as "?", so an empty text shows that the hook ran and found no company in
  // the context.
  EXPECT_EQ(empresa, "");
}

}  // namespace
