#include "apps/vendas/pedido/service_local.h"

#include <gtest/gtest.h>

#include "apps/app/config/config.h"
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "apps/sync/device/queue.h"
#include "dao/dummy/dummy.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

// Internal and sync calls carry the terminal's internal token: set one.
void TokenInterno() {
  config::ConfigModel cfg;
  cfg.SetText("security.admin.token", "segredo-interno-dos-testes");
  config::SetAppConfig(cfg);
}

Context Ctx() { return Context().WithValue(std::string("org"), std::string("1")); }

// The sync manager's hand-off over the real queue tables.
struct Fila : LocalSync {
  explicit Fila(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  std::string prefixo = "P";
  std::set<std::string> recusa;  // local ids whose hand-off fails
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc, std::string_view op) override {
    if (recusa.count(doc.local_id())) return absl::InternalError("fila indisponível");
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, doc.id());
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    if (prefixo.empty()) return absl::UnknownError(kSemPrefixoDeNumeracao);
    return queue.NextSequence(ctx, "pedido", prefixo);
  }
};

class ModoLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    TokenInterno();
    EsqueceServicoRegistrado();
    dir_ = fs::temp_directory_path() / ("dv_modo_local_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store_->option.field_snake_case = true;
    fila_ = std::make_shared<Fila>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(Ctx()).ok());
    dao_ = std::make_shared<daoComFila>(store_, fila_);
  }
  void TearDown() override {
    EsqueceServicoRegistrado();
    dao_.reset();
    store_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }
  std::vector<sync::SyncQueueItem> Linhas() {
    auto all = fila_->queue.All(Ctx());
    EXPECT_TRUE(all.ok());
    return all.ok() ? *all : std::vector<sync::SyncQueueItem>();
  }
  int64_t Guardados() {
    auto n = store_->Count(Ctx(), ::Filter());
    return n.ok() ? *n : -1;
  }
  static ::pedido::Pedido Doc(std::string id, std::string situacao) {
    ::pedido::Pedido p;
    p.set_id(id);
    p.set_local_id("P-" + id);
    p.set_situacao(situacao);
    return p;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Fila> fila_;
  std::shared_ptr<daoComFila> dao_;
};

TEST_F(ModoLocal, OnlyClosedAndCancelledDocumentsAreQueued) {
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("a", "PENDENTE")).ok());
  EXPECT_TRUE(Linhas().empty());
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("b", "FECHADO")).ok());
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("a", "PENDENTE"), {}).ok());
  ASSERT_EQ(Linhas().size(), 1u);
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("a", "FECHADO"), {}).ok());
  ASSERT_TRUE(dao_->Update(Ctx(), Doc("b", "GEROU VENDA"), {}).ok());
  auto doc = Doc("c", "CANCELADO");
  std::vector<const dao::Message*> um = {&doc};
  ASSERT_TRUE(dao_->Save(Ctx(), true, um).ok());
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0].EntityId, "P-b");
  EXPECT_EQ(linhas[0].Operation, "create");
  EXPECT_EQ(linhas[1].EntityId, "P-a");
  EXPECT_EQ(linhas[1].Operation, "update");
  EXPECT_EQ(linhas[2].Operation, "update");  // Save is always an update, even inserting
  EXPECT_EQ(linhas[0].EntityType, "pedido");
  EXPECT_EQ(linhas[0].Status, "pending");
}

TEST_F(ModoLocal, WriteAndQueueRowCommitOrRollBackTogether) {
  fila_->recusa = {"P-y"};
  auto x = Doc("x", "FECHADO"), y = Doc("y", "FECHADO"), z = Doc("z", "FECHADO");
  std::vector<const dao::Message*> tres = {&x, &y, &z};
  EXPECT_FALSE(dao_->Save(Ctx(), true, tres).ok());
  EXPECT_EQ(Guardados(), 0);  // the second hand-off failed: nothing stored
  EXPECT_TRUE(Linhas().empty());

  EXPECT_FALSE(dao_->Create(Ctx(), y).ok());
  EXPECT_EQ(Guardados(), 0);
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("y", "PENDENTE")).ok());
  EXPECT_FALSE(dao_->Update(Ctx(), y, {}).ok());
  auto lido = store_->Get(Ctx(), "y");
  ASSERT_TRUE(lido.ok() && *lido);
  EXPECT_EQ(static_cast<::pedido::Pedido&>(**lido).situacao(), "PENDENTE");
  EXPECT_TRUE(Linhas().empty());
}

TEST_F(ModoLocal, MaskedUpdateQueuesTheDocumentAsStored) {
  ASSERT_TRUE(dao_->Create(Ctx(), Doc("m", "PENDENTE")).ok());
  auto emMemoria = Doc("m", "FECHADO");
  emMemoria.set_obs("NOVA");
  ASSERT_TRUE(dao_->Update(Ctx(), emMemoria, {"obs"}).ok());
  // Whatever the store wrote for the mask, the queue follows the stored document.
  auto lido = store_->Get(Ctx(), "m");
  ASSERT_TRUE(lido.ok() && *lido);
  const bool fechado = static_cast<::pedido::Pedido&>(**lido).situacao() == "FECHADO";
  EXPECT_EQ(Linhas().size(), fechado ? 1u : 0u);
}

TEST_F(ModoLocal, RecordLockIsTakenOncePerRequest) {
  auto a = dao_->Lock(Ctx(), "k");
  ASSERT_TRUE(a.ok());
  // The request that holds it goes on; another waits until it is released.
  Context marcado = dao::MarcaTravado(Ctx(), *dao_, "k");
  auto aninhado = dao_->Lock(marcado, "k");
  ASSERT_TRUE(aninhado.ok());
  (*aninhado)();
  std::atomic<bool> pegou{false};
  std::thread outro([&] {
    auto b = dao_->Lock(Ctx(), "k");
    pegou = true;
    if (b.ok()) (*b)();
  });
  for (int i = 0; i < 50 && !pegou; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(pegou.load());
  (*a)();
  outro.join();
  EXPECT_TRUE(pegou.load());

  // The helper of the later line and payment operations: one lock, and the
  // nested call under its context goes on.
  auto travado = TravaDocumento(*dao_, Ctx(), "doc");
  ASSERT_TRUE(travado.ok());
  auto dentro = dao_->Lock(travado->first, "doc");
  ASSERT_TRUE(dentro.ok());
  (*dentro)();
  travado->second();
  auto depois = dao_->Lock(Ctx(), "doc");  // released: free again
  ASSERT_TRUE(depois.ok());
  (*depois)();

  daoComFila sem(dao::dummy::NewDummyCrud<::pedido::Pedido>(), fila_);
  auto r = sem.Lock(Ctx(), "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), kSemTravaDeRegistro);
}

class ServicoLocal : public ModoLocal {
 protected:
  void SetUp() override {
    ModoLocal::SetUp();
    auto s = NewServiceLocal(store_, kTipoPedido, fila_, {});
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  void TearDown() override {
    servico_.reset();
    ModoLocal::TearDown();
  }
  absl::StatusOr<::pedido::Pedido> Cria(const Context& ctx, ::pedido::Pedido p) {
    ::pedido::CreatePedidoRequest req;
    *req.mutable_pedido() = std::move(p);
    auto r = servico_->PedidoServer->Create(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<::pedido::CreatePedidoResponse&>(**r).pedido();
  }
  static ::pedido::Pedido Nova(std::string situacao = "PENDENTE") {
    ::pedido::Pedido p;
    p.set_tipo("ped");
    p.set_numero(1);
    p.set_situacao(situacao);
    return p;
  }
  std::shared_ptr<Service> servico_;
};

TEST_F(ServicoLocal, CreatesAreNumberedByTheTerminal) {
  auto a = Cria(Ctx(), Nova());
  auto b = Cria(Ctx(), Nova());
  ASSERT_TRUE(a.ok()) << a.status();
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_EQ(a->local_id(), "P-00001");
  EXPECT_EQ(b->local_id(), "P-00002");
  EXPECT_EQ(a->sync_status(), ::pedido::SYNC_STATUS_PENDING);
  EXPECT_TRUE(Linhas().empty());

  // An outside create cannot bring its own number; an internal one keeps it.
  auto trazido = Nova();
  trazido.set_local_id("P-00001");
  trazido.set_sync_status(::pedido::SYNC_STATUS_SYNCED);
  auto c = Cria(Ctx(), trazido);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->local_id(), "P-00003");
  auto d = Cria(models::SetInternalRequest(Ctx()), trazido);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->local_id(), "P-00001");
  EXPECT_EQ(d->sync_status(), ::pedido::SYNC_STATUS_SYNCED);

  auto fechado = Cria(Ctx(), Nova("FECHADO"));
  ASSERT_TRUE(fechado.ok());
  auto linhas = Linhas();
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_EQ(linhas[0].EntityId, fechado->local_id());
  EXPECT_EQ(linhas[0].Operation, "create");
}

TEST_F(ServicoLocal, ValidatedCreationChecksTheWholeDocumentStock) {
  struct Catalogo : ProductClient {
    absl::StatusOr<::produto::ListProdutoResponse> List(const Context&, const ::produto::ListProdutoRequest&) override {
      ::produto::ListProdutoResponse out;
      auto* p = out.add_produtolist();
      p->set_id("a");
      p->set_nome("CAFE");
      p->set_bloquearestoquenegativo(true);
      p->set_quantidadeestoquetotal(1);
      return out;
    }
    absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
        const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
      return ::produto::AddMovimentacaoEstoqueResponse();
    }
    absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
        const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
      return ::produto::GetProductsAdditionalDataResponse();
    }
  };
  servico_->productClient = std::make_shared<Catalogo>();
  auto doc = Nova();
  auto* l = doc.add_produtos();
  l->set_produtoid("a");
  l->set_quantidade(2);
  auto v = validation::Validation::NewWithContext(Ctx());
  ASSERT_TRUE(servico_->etapasDaCriacao->ValidaEstoqueNegativo(Ctx(), v, doc).ok());
  EXPECT_FALSE(v.Validated());
}

TEST_F(ServicoLocal, WithoutPrefixNothingIsStored) {
  fila_->prefixo.clear();
  auto r = Cria(Ctx(), Nova("FECHADO"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(r.status().message(), kSemPrefixoDeNumeracao);
  EXPECT_EQ(Guardados(), 0);
  EXPECT_TRUE(Linhas().empty());
}

TEST_F(ServicoLocal, RefusedCreateLeavesAGapNeverARepeat) {
  auto bad = Nova();
  bad.mutable_pessoa()->set_nome(std::string(61, 'A'));
  auto r = Cria(Ctx(), bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  auto ok = Cria(Ctx(), Nova());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->local_id(), "P-00002");
}

TEST_F(ServicoLocal, ForwardedCreateRecordsItsCashRegister) {
  struct Case {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> md;
    bool origem;
    std::string nome_caixa;
  };
  const std::vector<Case> cases = {
      {"name escaped with +", {{"pdv-caixa-origem-id", "cx1"}, {"pdv-caixa-origem-nome", "Caixa+Dois%21"}}, true,
       "Caixa Dois!"},
      {"malformed name reads empty", {{"pdv-caixa-origem-id", "cx1"}, {"pdv-caixa-origem-nome", "Caixa%2"}}, true, ""},
      {"no name header", {{"pdv-caixa-origem-id", "cx1"}}, true, ""},
      {"no id header keeps the request's origin", {{"pdv-caixa-origem-nome", "X"}}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Metadata md;
    for (const auto& [k, v] : c.md) md.Append(k, v);
    auto p = Nova();
    p.mutable_origin()->set_name("LOJA VIRTUAL");
    auto r = Cria(Ctx().WithIncoming(md), p);
    ASSERT_TRUE(r.ok()) << r.status();
    if (!c.origem) {
      EXPECT_EQ(r->origin().name(), "LOJA VIRTUAL");
      continue;
    }
    EXPECT_EQ(r->origin().name(), c.nome_caixa);
    EXPECT_EQ(r->origin().id(), "cx1");
    EXPECT_EQ(r->origin().reference_number(), r->local_id());
    EXPECT_EQ(r->origin().origin_type(), ::pedido::ORIGIN_DORVESTA);
  }
}

}  // namespace
}  // namespace dv::pedido
