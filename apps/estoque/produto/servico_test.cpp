// The product service's stock operations over both stores: a SQLite file of
// the test's own and the suite's PostgreSQL (DV_TEST_PG_DSN), with the batch
// and serial-number servers in process and fake organisations.
#include "apps/estoque/produto/servico.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/testing/log_capture.h"
#include "dao/forwarding_crud.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"
#include "dao/trava.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"
#include "tests/support/servico_de_teste.h"

namespace dv::produto {
namespace {

using google::protobuf::util::TimeUtil;
using ::movimentoestoque::MovimentoEstoque;
using ::produto::InputMovimentoEstoque;
using ::produto::Produto;

// The service is built with this token and Sincronizado signs its contexts with it. The two have
// to match for an upload to be treated as a terminal's, so both use this one constant.
const models::TokenInterno kToken("segredo-interno-de-teste");

// A store that fails its writes while asked to; its records lock as the
// store's own.
class Falhavel final : public dao::ForwardingCrud, public dao::Locker {
 public:
  using ForwardingCrud::ForwardingCrud;
  // Atomic because the service may reach the store from several threads, as the concurrent test
  // does. Save and Update read it on each call, so a test can switch it on and off around a single
  // request without rebuilding anything.
  std::atomic<bool> falha{false};
  // The lock has to be the wrapped store's own, so that callers going through this wrapper and
  // callers on the inner store exclude each other. The reference cast throws std::bad_cast when
  // the wrapped store is not a Locker.
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override {
    return dynamic_cast<dao::Locker&>(*store()).Lock(ctx, key);
  }
  // The refusal comes before the forwarding call, so a failed Save leaves the inner store
  // untouched. A test can then tell an undone write from one that never happened.
  absl::StatusOr<std::vector<const dao::Message*>> Save(
      const Context& ctx, bool insert, const std::vector<const dao::Message*>& records) override {
    // The code matters as well as the failure: the undo test expects this same kUnavailable to
    // come out of the posting.
    if (falha) return absl::UnavailableError("disco cheio");
    return ForwardingCrud::Save(ctx, insert, records);
  }
  absl::Status Update(const Context& ctx, const dao::Message& record,
                      const dao::UpdateField& fields) override {
    if (falha) return absl::UnavailableError("disco cheio");
    return ForwardingCrud::Update(ctx, record, fields);
  }
};

// Company A in group G with B and C; the user u1 is active in B and C.
struct OrgsDoTeste : grupoempresas::ServicoDeOrgs {
  ::org::OrgGroup grupo;
  // Keyed by company id. The fixture's Em reads the same map to fill the request's company, so a
  // test registers a company here once and both the context and the group lookup see it.
  std::map<std::string, ::org::Org> orgs;
  // The id asked for is ignored: whatever group a company names, the one group held here is the
  // answer.
  absl::StatusOr<::org::OrgGroup> GroupById(const Context&, const std::string&) const override {
    return grupo;
  }
  absl::StatusOr<RegraDoGrupo> GroupSync(const Context&, const ::org::Org&,
                                         ::org::OrgGroupCollection) const override {
    return RegraDoGrupo{grupo, std::nullopt};
  }
  // The result follows the order of the ids asked for, and ids without a company are left out
  // silently: with A and B registered, asking for B, Z, A gives B, A.
  absl::StatusOr<std::vector<::org::Org>> OrgsByIds(
      const Context&, const std::vector<std::string>& ids) const override {
    std::vector<::org::Org> out;
    for (const auto& id : ids) {
      if (auto it = orgs.find(id); it != orgs.end()) out.push_back(it->second);
    }
    return out;
  }
};

// A catalogue schema in memory: the lookups it was asked and the batches it
// created; `nome` IN conditions and ids are what it filters by.
template <typename R>
struct CadastroEmMemoria final : ClienteDeCadastro<R> {
  // Tests may fill this directly to have records that exist beforehand; BatchCreate appends to the
  // same list, so what one call creates the next List finds.
  std::vector<R> registros;
  std::vector<::Filter> consultas;
  std::vector<std::vector<R>> lotes;
  // Both start as OK, since a default absl::Status is OK. A test assigns an error to make the
  // matching call fail and assigns OkStatus to make it work again.
  absl::Status falha_lista, falha_lote;

  // The filter is recorded before the failure is checked, so a lookup that fails still counts
  // among the lookups made.
  absl::StatusOr<std::vector<R>> List(const Context&, const ::Filter& f) override {
    consultas.push_back(f);
    if (!falha_lista.ok()) return falha_lista;
    std::set<std::string> nomes;
    // Tells a filter without a name condition, which lets any name through, from one with a name
    // condition that matches nothing, which must return nothing.
    bool por_nome = false;
    for (const auto& c : f.conditions()) {
      if (c.field_name() != "nome") continue;
      por_nome = true;
      // Undoes the quoting of an IN list: the value 'ACME','ZETA' is split at the comma and each
      // part loses its outer quotes, leaving ACME and ZETA for a plain comparison with the stored
      // names.
      for (absl::string_view v : absl::StrSplit(c.value(), ',')) {
        nomes.insert(std::string(absl::StripSuffix(absl::StripPrefix(v, "'"), "'")));
      }
    }
    std::vector<R> out;
    for (const auto& r : registros) {
      const bool id_ok =
          f.ids().empty() || std::find(f.ids().begin(), f.ids().end(), r.id()) != f.ids().end();
      // The two restrictions combine with AND. An empty id list restricts nothing, so a lookup by
      // name alone sees the whole register.
      if (id_ok && (!por_nome || nomes.contains(r.nome()))) out.push_back(r);
    }
    return out;
  }
  // The batch is noted before the failure is checked, so a test can count attempts. When it fails,
  // nothing is added to the register.
  absl::StatusOr<std::vector<R>> BatchCreate(const Context&, const std::vector<R>& novos) override {
    lotes.push_back(novos);
    if (!falha_lote.ok()) return falha_lote;
    std::vector<R> out;
    for (R r : novos) {
      // The id comes from the register's size, which grows inside the loop, so ids within one
      // batch differ: an empty register gives novo-1 and novo-2, and one that already holds a
      // record starts at novo-2.
      r.set_id(absl::StrCat("novo-", registros.size() + 1));
      registros.push_back(r);
      out.push_back(r);
    }
    return out;
  }
};

// Tax rules by id. Here an empty id list returns no rule at all, unlike the register above, and an
// id without a rule is simply missing from the answer, which is how a deleted rule looks to the
// service.
struct TributacoesEmMemoria final : ClienteDeTributacoes {
  std::vector<::tributacao::Tributacao> regras;
  absl::StatusOr<std::vector<::tributacao::Tributacao>> List(const Context&,
                                                             const ::Filter& f) override {
    std::vector<::tributacao::Tributacao> out;
    for (const auto& t : regras) {
      if (std::find(f.ids().begin(), f.ids().end(), t.id()) != f.ids().end()) out.push_back(t);
    }
    return out;
  }
};

// The file manager: file records by id, each with its storage id.
struct ArquivosEmMemoria final : ClienteDeArquivos {
  std::map<std::string, std::string> arquivos;  // id -> fileId
  // Only deletions that succeeded are noted, in the order they were made, so a test can tell which
  // record ids were really removed.
  std::vector<std::string> apagados;
  absl::Status falha_delete, falha_lista;
  // The order of the checks matters: a set failure wins over everything, then an unknown id gives
  // NotFound. A storage id passed as if it were a record id ends in that NotFound, which sends the
  // service to List to find the record.
  absl::Status Delete(const Context&, const std::string& id) override {
    if (!falha_delete.ok()) return falha_delete;
    if (arquivos.erase(id) == 0) return absl::NotFoundError("arquivo não encontrado");
    apagados.push_back(id);
    return absl::OkStatus();
  }
  // Turns a storage id into record ids. Without a fileId condition the answer is empty rather than
  // the full list, so a lookup that forgets its condition finds no file to remove.
  absl::StatusOr<std::vector<std::string>> List(const Context&, const ::Filter& f) override {
    if (!falha_lista.ok()) return falha_lista;
    std::vector<std::string> out;
    for (const auto& [id, guardado] : arquivos) {
      for (const auto& c : f.conditions()) {
        if (c.field_name() == "fileId" && c.value() == guardado) out.push_back(id);
      }
    }
    return out;
  }
};

// One store world: the collections of one database, and the neighbours'
// (batches, serial numbers) on a connection of their own, as services of
// their own whose writes never join the posting's transaction.
struct Mundo {
  using Fabrica = std::function<std::shared_ptr<dao::Crud>(const std::string&,
                                                           const google::protobuf::Message&)>;
  // Makes a store for a collection name and a prototype message, so SetUp can wire the collections
  // the same way whichever database lies beneath.
  Fabrica store;
  Fabrica vizinhos;
  // Finding the latest movement of each product has a different implementation per database, so it
  // is chosen together with the stores and built later, over the wrapped movement store, in Monta.
  std::function<std::shared_ptr<UltimasMovimentacoes>(std::shared_ptr<dao::Crud>)> ultimas;
};

// The name both chooses the database in SetUp and becomes the suffix of the test's name. Anything
// other than Sqlite means PostgreSQL.
struct Base {
  std::string nome;
};

// Each TEST_P below runs once per store. GoogleTest builds a new fixture for every run, so a test
// starts with empty databases, empty fakes and a fresh service.
class EstoqueNosDoisStores : public ::testing::TestWithParam<Base> {
 protected:
  void SetUp() override {
    if (GetParam().nome == "Sqlite") {
      sqlite_ = std::make_unique<dao::testing::BancoTemporario>("estoque");
      // A second file, not a second handle on the first: batches and serial numbers are then
      // written outside the posting's transaction, so a rollback there cannot bring them back.
      sqlite_vizinhos_ = std::make_unique<dao::testing::BancoTemporario>("estoque_vizinhos");
      auto db = sqlite_->db();
      auto outro = sqlite_vizinhos_->db();
      // A fatal assertion only leaves SetUp, and GoogleTest then skips the test body, so the tests
      // never run with a database missing.
      ASSERT_TRUE(db && outro);
      // The handle is captured by value because the factory is kept in mundo_ and outlives this
      // function; a reference to the local would dangle.
      mundo_.store = [db](const std::string& c, const google::protobuf::Message& p) {
        return dao::sqlitejson::NewSQLDataBase(db, c, p);
      };
      mundo_.vizinhos = [outro](const std::string& c, const google::protobuf::Message& p) {
        return dao::sqlitejson::NewSQLDataBase(outro, c, p);
      };
      mundo_.ultimas = [](std::shared_ptr<dao::Crud> s) {
        return UltimasNoSqlite(std::move(s), kColecaoMovimento);
      };
    } else {
      std::string dsn;
      // Has to come before the server is made, since dsn is still empty up to here.
      DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
      srv_ = std::make_unique<dao::postgres::testing::Servidor>(dsn);
      const std::string nome = srv_->NovoBanco();
      // Both objects open the same new database but each with a pool of its own, so what the
      // neighbours write commits on other connections than the posting's and is not part of its
      // transaction.
      auto banco =
          std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome)));
      auto outro =
          std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome)));
      mundo_.store = [banco](const std::string& c, const google::protobuf::Message& p) {
        return dao::postgres::NewPgDatabase(banco, c, p);
      };
      mundo_.vizinhos = [outro](const std::string& c, const google::protobuf::Message& p) {
        return dao::postgres::NewPgDatabase(outro, c, p);
      };
      mundo_.ultimas = [](std::shared_ptr<dao::Crud> s) {
        return UltimasNoPostgres(std::move(s), kColecaoMovimento);
      };
    }
    // Both of the service's own stores are wrapped so that a test can fail one and not the other:
    // movements failing after the batches were written, or products failing while a correction or
    // an upload is stored.
    produtos_ =
        std::make_shared<Falhavel>(mundo_.store(kColecaoProduto, Produto::default_instance()));
    movimentos_ = std::make_shared<Falhavel>(
        mundo_.store(kColecaoMovimento, MovimentoEstoque::default_instance()));
    // The batch server works over the plain neighbour store, without the failing wrapper: tests
    // make the posting itself fail and look at what happened to the batches.
    auto lotes = batch::NewBatchServer(
        mundo_.vizinhos(batch::kColecaoBatch, ::batch::Batch::default_instance()));
    ASSERT_TRUE(lotes.ok()) << lotes.status();
    auto seriais = serial::NewSerialServer(
        mundo_.vizinhos(serial::kColecaoSerial, ::serial::Serial::default_instance()));
    ASSERT_TRUE(seriais.ok()) << seriais.status();
    // Both servers must exist before Monta, which dereferences them to build the service's
    // clients. Test helpers use these same objects, so they see what the service wrote.
    lotes_ = std::make_unique<batch::BatchServer>(*lotes);
    seriais_ = std::make_unique<serial::SerialServer>(*seriais);
    orgs_ = std::make_shared<OrgsDoTeste>();
    Monta(true);
  }

  // Builds the service again over the same stores and fakes, so stored data survives a second
  // call. Call it again after changing fotos_ or com_tributacoes_, which are read only here;
  // config_ and permitidas_ are read on each request through the lambdas and need no rebuild.
  void Monta(bool com_orgs) {
    Dependencias d;
    d.produtos = produtos_;
    d.movimentos = movimentos_;
    d.lotes = LotesDoServidor(*lotes_);
    d.seriais = SeriaisDoServidor(*seriais_);
    // Built over the wrapped movement store, the same object that the service posts to.
    d.ultimas = mundo_.ultimas(movimentos_);
    // Read at call time. With config_ empty the company has no configuration, and the text of this
    // error is what the repricing tests expect to see passed on.
    d.configuracao = [this](const Context&) -> absl::StatusOr<::config::Config> {
      if (!config_) return absl::NotFoundError("sem configuração");
      return *config_;
    };
    // Left null on request, to show that the group query answers with an error instead of using a
    // service that is absent.
    if (com_orgs) d.orgs = orgs_;
    d.tokenInterno = kToken;
    d.categorias = categorias_;
    d.fabricantes = fabricantes_;
    if (com_tributacoes_) d.tributacoes = tributacoes_;
    d.arquivos = arquivos_;
    d.fotos = fotos_;
    // Looks the key up at call time, so a test grants or withdraws a permission by changing the
    // set between two requests.
    d.checaPermissao = [this](const Context&, std::string_view chave) {
      return permitidas_.contains(std::string(chave))
                 ? absl::OkStatus()
                 : absl::PermissionDeniedError("usuário não tem permissão para essa operação");
    };
    auto s = ServicoProduto::New(std::move(d));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }

  // A web request of user u1 in a company.
  Context Em(const std::string& org = "A") const {
    ::org::Org o;
    // A registered company comes with its users and group. One that was not registered is still
    // usable with nothing but its id, which is enough for the tests that only need stores kept
    // apart by company.
    if (auto it = orgs_->orgs.find(org); it != orgs_->orgs.end()) o = it->second;
    o.set_id(org);
    ::user::User u;
    u.set_id("u1");
    u.set_name("Ana");
    // The company goes into the context twice, as the full object and as the bare id under
    // "tenant"; both must name the same company, or reads and rules would follow different ones.
    return models::SetOrgInContext(Context(), &o)
        .WithValue<std::string>("tenant", org)
        .WithValue<::user::User>("user", u);
  }
  // The request of a terminal sending what it did while offline: company A and user u1 again,
  // marked with the internal token. Postings made with it are accepted where a web request would
  // be refused.
  Context Sincronizado() const { return models::SetSyncRequest(Em(), kToken); }

  // Writes straight to the store and not through the service, which is what lets a test start with
  // balances: the service's own Create drops them. The product returned is the one sent, not one
  // read back, so a test can keep it as a stale copy.
  Produto Grava(const std::string& id, const std::map<std::string, double>& saldos = {},
                const std::function<void(Produto&)>& ajusta = nullptr,
                const std::string& org = "A") {
    Produto p;
    p.set_id(id);
    p.set_nome(absl::StrCat("PRODUTO ", id));
    p.set_un("UN");
    p.set_situacao("ATIVO");
    for (const auto& [nome, q] : saldos) {
      (*p.mutable_estoques())[nome].set_estoque_nome(nome);
      (*p.mutable_estoques())[nome].set_quantidade(q);
    }
    // Runs after the defaults, so a test can replace any of them, the unit or the situation
    // included.
    if (ajusta) ajusta(p);
    EXPECT_TRUE(produtos_->Create(Em(org), p).ok());
    return p;
  }
  // Reads the store directly, so a test sees what is really stored and not the fields the service
  // adds when it answers a read. A missing product is reported as a failure and an empty one
  // returned, so the test can go on without a null pointer.
  Produto Le(const std::string& id, const std::string& org = "A") {
    auto r = produtos_->Get(Em(org), id);
    EXPECT_TRUE(r.ok() && *r) << id;
    return r.ok() && *r ? static_cast<const Produto&>(**r) : Produto();
  }
  // A stock the product does not have counts as 0, the same as one with a zero balance. Tests that
  // care about the difference look at estoques() itself. Reads company A only.
  double SaldoDe(const std::string& id, const std::string& estoque = kEstoquePadrao) {
    const Produto p = Le(id);
    auto it = p.estoques().find(estoque);
    return it == p.estoques().end() ? 0 : it->second.quantidade();
  }

  // The type is "e" for an entry and "s" for an exit. An empty stock name is sent as it is, and
  // the service then posts to kEstoquePadrao.
  static InputMovimentoEstoque Mov(const std::string& produto, const std::string& tipo, double q,
                                   const std::string& estoque = "") {
    InputMovimentoEstoque m;
    m.set_produtoid(produto);
    m.set_tipo(tipo);
    m.set_quantidade(q);
    m.set_estoquenome(estoque);
    return m;
  }
  // The movements go in one request and so are one posting, accepted or refused together. Without
  // a context the request is an ordinary one from company A.
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> Posta(
      const std::vector<InputMovimentoEstoque>& movs, const Context* ctx = nullptr) {
    ::produto::AddMovimentacaoEstoqueRequest req;
    for (const auto& m : movs) *req.add_inputmovimento() = m;
    return servico_->AddMovimentacaoEstoque(ctx ? *ctx : Em(), req);
  }
  // A failed listing gives 999, a number no test expects, so the failure shows up as a wrong count
  // and is not taken for an empty store.
  size_t Registros() {
    auto r = movimentos_->List(Em(), ::Filter());
    return r.ok() ? r->size() : 999;
  }

  ::batch::Batch Lote(const std::string& id, int64_t q, ::batch::BatchStatus st) {
    ::batch::CreateBatchRequest req;
    // Batches made here belong to product "p" in the default stock, so tests that use them must
    // name their product "p". The number is the id with a prefix, which is why messages speak of
    // L-l2 for the batch l2.
    auto* b = req.mutable_batch();
    b->set_id(id);
    b->set_batch_number(absl::StrCat("L-", id));
    b->set_product_id("p");
    b->set_stock_id(kEstoquePadrao);
    // A batch's quantity is an integer while a movement's is a double, which is the reason for the
    // whole-unit rule that the batch test checks.
    b->set_quantity(q);
    b->set_status(st);
    auto r = lotes_->Create(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->batch() : ::batch::Batch();
  }
  ::batch::Batch LeLote(const std::string& id) {
    ::batch::GetBatchRequest req;
    req.set_id(id);
    auto r = lotes_->Get(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->batch() : ::batch::Batch();
  }
  ::serial::Serial Serial(const std::string& id, const std::string& numero,
                          ::serial::SerialStatus st, const std::string& produto = "s") {
    ::serial::CreateSerialRequest req;
    auto* s = req.mutable_serial();
    s->set_id(id);
    s->set_serial_number(numero);
    // The number belongs to product "s" unless told otherwise. The product's name is built as
    // Grava builds it, since the refusal for a foreign number quotes the name kept with the
    // number.
    s->set_product_id(produto);
    s->set_product_name(absl::StrCat("PRODUTO ", produto));
    s->set_stock_id(kEstoquePadrao);
    s->set_stock_name(kEstoquePadrao);
    s->set_status(st);
    auto r = seriais_->Create(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->serial() : ::serial::Serial();
  }
  ::serial::Serial LeSerial(const std::string& id) {
    ::serial::GetSerialRequest req;
    req.set_id(id);
    auto r = seriais_->Get(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->serial() : ::serial::Serial();
  }
  // Lists the product's numbers whatever their status, so the count shows whether an entry created
  // a number or an undone posting took it away again.
  std::vector<::serial::Serial> SeriaisDoProduto(const std::string& produto) {
    ::serial::ListSerialRequest req;
    req.add_product_ids(produto);
    auto r = seriais_->List(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? std::vector<::serial::Serial>(r->serial_list().begin(), r->serial_list().end())
                  : std::vector<::serial::Serial>();
  }

  // Declaration order matters here, because members are destroyed in reverse: the service goes
  // first, then the fakes, servers and stores it works with, and the databases last.
  std::unique_ptr<dao::testing::BancoTemporario> sqlite_, sqlite_vizinhos_;
  std::unique_ptr<dao::postgres::testing::Servidor> srv_;
  Mundo mundo_;
  std::shared_ptr<Falhavel> produtos_, movimentos_;
  std::unique_ptr<batch::BatchServer> lotes_;
  std::unique_ptr<serial::SerialServer> seriais_;
  std::shared_ptr<OrgsDoTeste> orgs_;
  // Empty at the start of a test, meaning a company without configuration; a test fills it to
  // switch on a company rule.
  std::optional<::config::Config> config_;
  std::shared_ptr<CadastroEmMemoria<::Categoria>> categorias_ =
      std::make_shared<CadastroEmMemoria<::Categoria>>();
  std::shared_ptr<CadastroEmMemoria<::fabricante::Fabricante>> fabricantes_ =
      std::make_shared<CadastroEmMemoria<::fabricante::Fabricante>>();
  std::shared_ptr<TributacoesEmMemoria> tributacoes_ = std::make_shared<TributacoesEmMemoria>();
  // Takes effect only when Monta runs again.
  bool com_tributacoes_ = true;
  std::shared_ptr<ArquivosEmMemoria> arquivos_ = std::make_shared<ArquivosEmMemoria>();
  // Holds from the start the permission that the joint change asks for, so only the test about the
  // refusal has to touch it.
  std::set<std::string> permitidas_ = {std::string(kPermissaoAltera)};
  // Null unless a test sets it and calls Monta, so by default no product is given a catalogue
  // photo.
  std::shared_ptr<const FotosDoCatalogo> fotos_;
  std::shared_ptr<ServicoProduto> servico_;
};

// Copies the text because message() is only a view into the status. Most callers pass the status
// of a temporary result, and a view kept beyond that expression would point at freed memory.
std::string Texto(const absl::Status& st) { return std::string(st.message()); }

TEST_P(EstoqueNosDoisStores, PostingMovesBalancesOneAfterTheOther) {
  // The product may be split because the second movement enters 2.5 units.
  Grava("p", {{"LOJA", 10}, {kEstoquePadrao, 5}}, [](Produto& p) { p.set_isfracionavel(true); });
  // One list that touches LOJA and the default stock twice each: the later movement must start
  // from the balance that the earlier one left, not from the stored one. LOJA goes 10 - 3 = 7 and
  // then 7 - (-2) = 9; the default stock goes 5, 4, 3.
  auto r = Posta({Mov("p", "s", 3, "LOJA"), Mov("p", "e", 2.5, "NOVO"), Mov("p", "s", 1),
                  Mov("p", "s", 1), Mov("p", "s", -2, "LOJA")});
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->movimentolist_size(), 5);
  // Quantities are stored with a sign, an exit of 3 as -3, and qanterior of a movement equals
  // qatual of the previous one in the same stock. NOVO did not exist before, so it starts from 0.
  struct Esperado {
    const char* estoque;
    double quantidade, anterior, atual;
  } esperados[] = {{"LOJA", -3, 10, 7},
                   {"NOVO", 2.5, 0, 2.5},
                   {kEstoquePadrao, -1, 5, 4},
                   {kEstoquePadrao, -1, 4, 3},
                   // A negative exit raises the balance and keeps its sign.
                   {"LOJA", -2, 7, 9}};
  // Answers are compared by position: the service returns the records in the order of the request.
  for (int i = 0; i < 5; ++i) {
    const auto& m = r->movimentolist(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(m.estoquenome(), esperados[i].estoque);
    EXPECT_EQ(m.quantidade(), esperados[i].quantidade);
    EXPECT_EQ(m.qanterior(), esperados[i].anterior);
    EXPECT_EQ(m.qatual(), esperados[i].atual);
    EXPECT_EQ(m.obs(), "Movimento manual de estoque");
    EXPECT_EQ(m.userid(), "u1");
    EXPECT_EQ(m.produtonome(), "PRODUTO p");
  }
  EXPECT_EQ(SaldoDe("p", "LOJA"), 9);
  EXPECT_EQ(SaldoDe("p", "NOVO"), 2.5);
  EXPECT_EQ(SaldoDe("p"), 3);
  EXPECT_EQ(Registros(), 5u);
}

TEST_P(EstoqueNosDoisStores, RefusalsAreCollectedAndAListWithOneStoresNothing) {
  // The three products cover the cases: "p" forbids negative stock and has 3 units, "m" forbids it
  // and is already below zero, and "livre" has no rule of its own and falls back on the company's.
  Grava("p", {{kEstoquePadrao, 3}}, [](Produto& p) {
    p.set_negative_stok_rules(::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT);
  });
  Grava("m", {{kEstoquePadrao, -1}}, [](Produto& p) {
    p.set_negative_stok_rules(::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT);
  });
  Grava("livre", {{kEstoquePadrao, 0}});

  // The kind is checked first, before anything is read.
  auto tipo = Posta({Mov("p", "e", 1), Mov("nenhum", "x", 1)});
  EXPECT_EQ(tipo.status().code(), absl::StatusCode::kInvalidArgument);
  // Checks only the beginning of the message, since rfind with position 0 finds nothing further
  // along. The position it names counts from 1, and the unknown product "nenhum" does not get a
  // mention because the kind is refused first.
  EXPECT_EQ(Texto(tipo.status()).rfind("movimento 2: Tipo de movimento de estoque inválido", 0), 0u)
      << tipo.status();

  // Quantities from outside are finite and bounded, before anything is read.
  for (double q : {std::nan(""), HUGE_VAL, 1e13}) {
    EXPECT_EQ(Texto(Posta({Mov("p", "e", 1), Mov("p", "e", q)}).status()),
              "movimento 2: quantidade ou valor unitário inválido");
  }

  // The refusals are joined in request order with "| ". A product with stock left is told what is
  // available, 3 for a request of 4, while one already negative is told its current balance. The
  // first movement is acceptable, yet its balance stays 0 because the list is refused as a whole.
  auto r = Posta({Mov("livre", "e", 1), Mov("p", "s", 4), Mov("m", "s", 1), Mov("sumiu", "s", 1)});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(Texto(r.status()),
            "Produto PRODUTO p não permite estoque negativo. Quantidade disponível é 3.000000.| "
            "Produto PRODUTO m não permite estoque negativo. Quantidade atual é -1.000000.| "
            "Produto com ID 'sumiu' não encontrado.");
  EXPECT_EQ(SaldoDe("livre"), 0);
  EXPECT_EQ(Registros(), 0u);
  // When not one product of the list exists the answer is a general one, without the id.
  EXPECT_EQ(Texto(Posta({Mov("sumiu", "s", 1)}).status()), "Nenhum produto encontrado");

  // The company's rule when the product has none; without a configuration
  // the balance may go negative.
  EXPECT_TRUE(Posta({Mov("livre", "s", 1)}).ok());
  EXPECT_EQ(SaldoDe("livre"), -1);
  // The service reads this at the next call, so the rule changes from one posting to the next
  // without a new service.
  config_.emplace();
  config_->mutable_vendas()->set_bloquear_estoque_negativo(true);
  EXPECT_EQ(Texto(Posta({Mov("livre", "s", 1)}).status()),
            "Produto PRODUTO livre não permite estoque negativo. Quantidade atual é -1.000000.");

  // A terminal's upload is posted: balance below zero, missing products skipped.
  const Context sinc = Sincronizado();
  // "p" forbids negative stock, but the sale has already taken place at the terminal, so it is
  // posted: 3 - 4 = -1. The missing product gives no record and no error, hence a single movement
  // in the answer.
  auto s = Posta({Mov("p", "s", 4), Mov("sumiu", "s", 1)}, &sinc);
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_EQ(s->movimentolist_size(), 1);
  EXPECT_EQ(SaldoDe("p"), -1);
  // Nothing left to post is still a success for a terminal, where the same request from the web
  // fails with "Nenhum produto encontrado".
  auto nada = Posta({Mov("sumiu", "s", 1)}, &sinc);
  ASSERT_TRUE(nada.ok());
  EXPECT_EQ(nada->movimentolist_size(), 0);
}

TEST_P(EstoqueNosDoisStores, VariationsCostsAndParents) {
  // A template without the child flag makes this the parent: it sells through its variations and
  // holds no balance itself.
  Grava("pai", {}, [](Produto& p) { p.mutable_variation()->set_template_id("grade"); });
  // The children point at the parent by id and carry the key under which the parent lists them.
  // The SKU follows the key, so the record can be traced back to its child.
  auto filho = [&](const std::string& id, const std::string& chave, double q) {
    Grava(id, {{kEstoquePadrao, q}}, [&](Produto& p) {
      p.set_parent_product_id("pai");
      auto* v = p.mutable_variation();
      v->set_template_id("grade");
      v->set_is_variation_child(true);
      v->set_variation_key(chave);
      v->set_sku(absl::StrCat("SKU-", chave));
    });
  };
  filho("P", "P", 2);
  filho("M", "M", 0);
  filho("G", "G", 5);
  Grava("outro", {{kEstoquePadrao, 1}});

  EXPECT_EQ(Texto(Posta({Mov("pai", "e", 1)}).status()),
            "Produto PRODUTO pai possui controle de grade. É obrigatório informar o produto da "
            "variação.");
  // "outro" exists but has no parent, so the refusal is about belonging to the parent and not
  // about a missing product.
  auto alheio = Mov("pai", "e", 1);
  alheio.set_variation_product_id("outro");
  EXPECT_EQ(Texto(Posta({alheio}).status()),
            "Produto da variação 'PRODUTO outro' não pertence ao produto PRODUTO pai.");

  // Moving the child through the parent, then the child by its own id.
  auto m = Mov("pai", "e", 0);
  m.set_variation_product_id("M");
  auto r = Posta({m, Mov("G", "e", 0)});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->movimentolist(0).variation_sku(), "SKU-M");
  const Produto pai = Le("pai");
  EXPECT_EQ(pai.variations_size(), 3);
  EXPECT_EQ(pai.quantidadeestoquetotal(), 7);
  EXPECT_EQ(pai.variations().at("G").quantity(), 5);
  // The total lives in the summary only; a balance on the parent itself would count the children's
  // units a second time.
  EXPECT_TRUE(pai.estoques().empty());

  // The cost follows only a positive value on a product without manual cost.
  auto custo = [&](double valor, bool manual) {
    const std::string id = absl::StrCat("c", valor, manual ? "m" : "a");
    Grava(id, {}, [&](Produto& p) {
      p.set_customanual(manual);
      p.set_precocusto(4);
    });
    auto mv = Mov(id, "e", 1);
    mv.set_atualiza_custo(true);
    mv.set_valorunitario(valor);
    EXPECT_TRUE(Posta({mv}).ok());
    return Le(id).precocusto();
  };
  // Only the first case moves the cost to 9. A value of 0 says nothing about the cost, and a
  // product with manual cost keeps what was typed in even when the movement asks for the update.
  EXPECT_EQ(custo(9, false), 9);
  EXPECT_EQ(custo(0, false), 4);
  EXPECT_EQ(custo(9, true), 4);
}

// Every child counts, however many a parent has.
TEST_P(EstoqueNosDoisStores, AParentWithMoreChildrenThanAPageKeepsThemAll) {
  Grava("pai", {}, [](Produto& p) { p.mutable_variation()->set_template_id("grade"); });
  constexpr int kFilhos = 1500;
  // The products live on the heap because the list to be saved holds plain pointers to them;
  // stored by value, they would move whenever the vector grew and leave those pointers dangling.
  std::vector<std::unique_ptr<Produto>> filhos;
  std::vector<const dao::Message*> gravar;
  for (int i = 0; i < kFilhos; ++i) {
    auto p = std::make_unique<Produto>();
    p->set_id(absl::StrCat("f", i));
    p->set_nome(absl::StrCat("FILHO ", i));
    // One child, number 7, is both inactive and hidden from the search, to check that reading
    // everything does not bring in what the summary should leave out.
    p->set_situacao(i == 7 ? "INATIVO" : "ATIVO");
    p->set_parent_product_id("pai");
    auto* v = p->mutable_variation();
    v->set_is_variation_child(true);
    v->set_variation_key(absl::StrCat("k", i));
    v->set_hidden_from_product_search(i == 7);
    (*p->mutable_estoques())[kEstoquePadrao].set_quantidade(1);
    gravar.push_back(p.get());
    filhos.push_back(std::move(p));
  }
  // One bulk insert through the store, without the service, so the parent has no summary until the
  // movement below makes the service build it.
  ASSERT_TRUE(produtos_->Save(Em(), true, gravar).ok());
  auto m = Mov("pai", "e", 1);
  // The movement touches one child only, yet the summary must be built from all of them. A summary
  // made from just the first page of children would come out short here.
  m.set_variation_product_id("f0");
  ASSERT_TRUE(Posta({m}).ok());
  const Produto pai = Le("pai");
  // The hidden inactive child is left out.
  EXPECT_EQ(pai.variations_size(), kFilhos - 1);
  // 1499 visible children with one unit each, plus the unit that has just entered f0, make 1500.
  EXPECT_EQ(pai.quantidadeestoquetotal(), kFilhos - 1 + 1);
}

TEST_P(EstoqueNosDoisStores, BatchesMoveByWholeUnits) {
  // Batch control on a product sold by weight: the balance moves by fractions while the batches
  // count whole units, so the two may drift apart.
  Grava("p", {{kEstoquePadrao, 100}}, [](Produto& p) {
    p.set_has_batch_control(true);
    p.set_un("KG");
  });
  Lote("l5", 5, ::batch::BATCH_STATUS_ACTIVE);
  Lote("l2", 2, ::batch::BATCH_STATUS_ACTIVE);
  Lote("venc", 9, ::batch::BATCH_STATUS_EXPIRED);
  Lote("bloq", 9, ::batch::BATCH_STATUS_BLOCKED);
  auto comLote = [](const std::string& tipo, double q, const std::string& lote) {
    auto m = Mov("p", tipo, q);
    m.mutable_batch()->set_id(lote);
    return m;
  };

  // The batch gives up only the whole part of 2.9, going from 5 to 3, while the product's balance
  // falls by the full amount, from 100 to 97.1.
  auto primeira = Posta({comLote("s", 2.9, "l5")});
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  EXPECT_EQ(LeLote("l5").quantity(), 3);
  // Compared with a tolerance because 97.1 has no exact binary form.
  EXPECT_DOUBLE_EQ(SaldoDe("p"), 97.1);
  // Taking the last 3 units empties the batch and marks it depleted; the entry of 1 that follows
  // makes it active again. The status follows the quantity in both directions.
  ASSERT_TRUE(Posta({comLote("s", 3, "l5")}).ok());
  EXPECT_EQ(LeLote("l5").quantity(), 0);
  EXPECT_EQ(LeLote("l5").status(), ::batch::BATCH_STATUS_DEPLETED);
  ASSERT_TRUE(Posta({comLote("e", 1, "l5")}).ok());
  EXPECT_EQ(LeLote("l5").quantity(), 1);
  EXPECT_EQ(LeLote("l5").status(), ::batch::BATCH_STATUS_ACTIVE);

  EXPECT_EQ(Texto(Posta({comLote("s", 3, "l2")}).status()),
            "Lote L-l2 não tem quantidade suficiente (disponível: 2, solicitado: 3)");
  // Four refusals in one list: expired, blocked, unknown, and no batch named at all. The text
  // after "não encontrado: " is not compared, so the check takes the known beginning and searches
  // for the last refusal separately.
  const std::string recusas = Texto(Posta({comLote("s", 1, "venc"), comLote("s", 1, "bloq"),
                                           comLote("s", 1, "nenhum"), Mov("p", "s", 1)})
                                        .status());
  EXPECT_EQ(recusas.rfind("Lote L-venc não está ativo (status: BATCH_STATUS_EXPIRED)| Lote L-bloq "
                          "não está ativo (status: BATCH_STATUS_BLOCKED)| Lote nenhum não "
                          "encontrado: ",
                          0),
            0u)
      << recusas;
  EXPECT_NE(recusas.find("| Produto PRODUTO p requer seleção de lote para movimentação de saída"),
            std::string::npos)
      << recusas;

  // A refused list leaves every batch as it was, the accepted ones too.
  EXPECT_FALSE(Posta({comLote("s", 1, "l2"), comLote("s", 5, "l2")}).ok());
  // The batch held 2: the exit of 1 fitted and the one of 5 did not. The accepted exit must not
  // have been written, or 1 would be left.
  EXPECT_EQ(LeLote("l2").quantity(), 2);

  // A terminal's upload takes the batch to zero, keeps its status and logs.
  dv::testing::LogCapture log("estoque_lote");
  const Context sinc = Sincronizado();
  // Three units out of a batch with two. The sale cannot be refused any more, so the batch stops
  // at 0 instead of going to -1, and the sale's number goes into the log for someone to look into.
  auto venda = comLote("s", 3, "l2");
  venda.set_origemnumero("V-9");
  // On the web a missing batch is refused for this product; here the exit is posted and only
  // logged.
  auto sem_lote = Mov("p", "s", 1);
  sem_lote.set_origemnumero("V-9");
  ASSERT_TRUE(Posta({venda, sem_lote}, &sinc).ok());
  EXPECT_EQ(LeLote("l2").quantity(), 0);
  // Still active, where an ordinary exit that empties a batch marks it depleted. The log line
  // gives the balance and status from before the sale.
  EXPECT_EQ(LeLote("l2").status(), ::batch::BATCH_STATUS_ACTIVE);
  EXPECT_EQ(log.Count("Venda sincronizada V-9: lote L-l2 baixado com saldo 2 e situação "
                      "BATCH_STATUS_ACTIVE"),
            1u);
  EXPECT_EQ(log.Count("Venda sincronizada V-9: produto PRODUTO p saiu sem lote"), 1u);
}

TEST_P(EstoqueNosDoisStores, SerialNumbersOfExitsAndEntries) {
  // Ten units in stock but only two available numbers, so the balance and the numbers disagree on
  // purpose; the "count" case depends on it.
  Grava("s", {{kEstoquePadrao, 10}}, [](Produto& p) { p.set_has_serial_control(true); });
  Grava("outro", {{kEstoquePadrao, 10}}, [](Produto& p) { p.set_has_serial_control(true); });
  Serial("a1", "A1", ::serial::SERIAL_STATUS_AVAILABLE);
  Serial("a2", "A2", ::serial::SERIAL_STATUS_AVAILABLE);
  Serial("v1", "V1", ::serial::SERIAL_STATUS_SOLD);
  // The helper does not take a reason for blocking, so it is added afterwards through the serial
  // server. The refusal message for the blocked number quotes it.
  auto blq = Serial("b1", "B1", ::serial::SERIAL_STATUS_BLOCKED);
  blq.set_block_reason("avaria");
  {
    ::serial::UpdateSerialRequest req;
    req.set_id("b1");
    *req.mutable_serial() = blq;
    auto st = seriais_->Update(Em(), req);
    ASSERT_TRUE(st.ok()) << st.status();
  }
  // A number that is free to sell but belongs to another product, so the only ground for refusing
  // it is the ownership.
  Serial("x1", "X1", ::serial::SERIAL_STATUS_AVAILABLE, "outro");
  // An exit names its numbers by record id, since they must already be registered. An entry names
  // them by the printed number, which may not be registered yet.
  auto saida = [](double q, std::vector<std::string> ids) {
    auto m = Mov("s", "s", q);
    for (const auto& id : ids) m.mutable_serial()->add_ids(id);
    return m;
  };
  auto entrada = [](double q, std::vector<std::string> numeros) {
    auto m = Mov("s", "e", q);
    for (const auto& n : numeros) m.mutable_serial()->add_serial_numbers(n);
    return m;
  };

  // Refusals that stop an exit or an entry, one request per row. They share the same stored
  // numbers and balance, so a refusal that wrote something would disturb the rows after it or the
  // checks after the loop.
  struct Caso {
    const char* nome;
    InputMovimentoEstoque mov;
    const char* mensagem;
  } casos[] = {
      {"twice", saida(2, {"a1", "a1"}), "Número de série a1 informado mais de uma vez"},
      {"missing", saida(1, {"zz"}), "Número de série zz não encontrado"},
      {"other product", saida(1, {"x1"}), "Número de série X1 pertence ao produto PRODUTO outro"},
      {"sold", saida(1, {"v1"}), "Número de série V1 já foi baixado"},
      {"blocked", saida(1, {"b1"}), "Número de série B1 está bloqueado: avaria"},
      // Three units with two available: exactly two must be named.
      {"count", saida(3, {"a1"}),
       "Produto PRODUTO s: informar 2 número(s) de série para saída (informados 1)"},
      {"entry count", entrada(2, {"N1", "N2", "N3"}),
       "Informar no máximo 2 número(s) de série (informados 3)"},
      {"in stock", entrada(1, {"A1"}), "Número de série A1 já está em estoque"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Texto(Posta({c.mov}).status()), c.mensagem);
  }
  // a1 was named in refused exits and is still free, and the balance has not moved from 10.
  EXPECT_EQ(LeSerial("a1").status(), ::serial::SERIAL_STATUS_AVAILABLE);
  EXPECT_EQ(SaldoDe("s"), 10);

  // A loan marks its numbers loaned with the movement's person.
  auto comodato = saida(2, {"a1", "a2"});
  comodato.set_comodato(true);
  comodato.set_pessoaid("cli");
  comodato.set_pessoanome("CLIENTE");
  ASSERT_TRUE(Posta({comodato}).ok());
  EXPECT_EQ(LeSerial("a1").status(), ::serial::SERIAL_STATUS_LOANED);
  EXPECT_EQ(LeSerial("a2").pessoa_nome(), "CLIENTE");
  EXPECT_TRUE(LeSerial("a2").has_exit_date());

  // An adjustment's exit needs no number.
  ::produto::AjustarEstoqueRequest ajuste;
  ajuste.set_estoqueid(kEstoquePadrao);
  ajuste.add_ajusteestoque()->set_produtoid("s");
  ajuste.mutable_ajusteestoque(0)->set_quantidade(7);
  // The balance goes from 8 to the counted 7, which is an exit of one unit on a product with
  // serial control. It passes without a number, where an exit posted by hand would be asked for
  // one.
  auto aj = servico_->AjustarEstoque(Em(), ajuste);
  ASSERT_TRUE(aj.ok()) << aj.status();
  EXPECT_EQ(SaldoDe("s"), 7);

  // A sold number comes back into the movement's stock, without its person;
  // a new one is created.
  auto volta = entrada(2, {"V1", "N9"});
  volta.set_estoquenome("LOJA");
  ASSERT_TRUE(Posta({volta}).ok());
  const auto v1 = LeSerial("v1");
  EXPECT_EQ(v1.status(), ::serial::SERIAL_STATUS_AVAILABLE);
  EXPECT_EQ(v1.stock_name(), "LOJA");
  EXPECT_TRUE(v1.pessoa_id().empty());
  // a1, a2, v1, b1 and the new N9. X1 is not counted because it belongs to the other product.
  EXPECT_EQ(SeriaisDoProduto("s").size(), 5u);

  // A terminal's upload naming a sold number posts it and notes it there.
  dv::testing::LogCapture log("estoque_serial");
  ::serial::Serial vendido = LeSerial("v1");
  // Put back to sold directly in the serial server, with an earlier note, so that the upload below
  // finds a number that someone else has already used.
  vendido.set_status(::serial::SERIAL_STATUS_SOLD);
  vendido.set_notes("antiga");
  {
    ::serial::UpdateSerialRequest req;
    req.set_id("v1");
    *req.mutable_serial() = vendido;
    ASSERT_TRUE(seriais_->Update(Em(), req).ok());
  }
  const Context sinc = Sincronizado();
  auto venda = saida(1, {"v1"});
  venda.set_origemnumero("V-7");
  ASSERT_TRUE(Posta({venda}, &sinc).ok());
  EXPECT_EQ(LeSerial("v1").status(), ::serial::SERIAL_STATUS_SOLD);
  // The new note goes on a line of its own below the old one, so what was written before is not
  // lost. The number's status remains sold.
  EXPECT_EQ(LeSerial("v1").notes(),
            "antiga\nInformado também na venda V-7, feita sem conexão, quando já estava baixado.");
  EXPECT_EQ(log.Count("Venda sincronizada V-7: Número de série V1 já foi baixado"), 1u);
}

// Batches and serial numbers change only when the whole posting holds: a
// later failure (here: the movement records cannot be stored) restores them.
TEST_P(EstoqueNosDoisStores, BatchAndSerialWritesAreUndoneWhenALaterStepFails) {
  Grava("p", {{kEstoquePadrao, 10}}, [](Produto& p) { p.set_has_batch_control(true); });
  Grava("s", {{kEstoquePadrao, 10}}, [](Produto& p) { p.set_has_serial_control(true); });
  Lote("l5", 5, ::batch::BATCH_STATUS_ACTIVE);
  Serial("a1", "A1", ::serial::SERIAL_STATUS_AVAILABLE);
  // The three movements cover the ways a posting writes to the neighbours: emptying a batch,
  // taking a registered number out and registering a new one. Each needs a different step to be
  // undone.
  auto lote = Mov("p", "s", 5);
  lote.mutable_batch()->set_id("l5");
  auto serial = Mov("s", "s", 1);
  serial.mutable_serial()->add_ids("a1");
  auto novo = Mov("s", "e", 1);
  novo.mutable_serial()->add_serial_numbers("N1");

  // Only the movement records fail, so the failure comes with batches and numbers already handled.
  // They live on another connection, and the posting's rollback does not reach them; they have to
  // be put back explicitly.
  movimentos_->falha = true;
  auto falhou = Posta({lote, serial, novo});
  EXPECT_EQ(falhou.status().code(), absl::StatusCode::kUnavailable) << falhou.status();
  // Cleared so that the last posting of this test can go through.
  movimentos_->falha = false;
  EXPECT_EQ(LeLote("l5").quantity(), 5);
  EXPECT_EQ(LeLote("l5").status(), ::batch::BATCH_STATUS_ACTIVE);
  EXPECT_EQ(LeSerial("a1").status(), ::serial::SERIAL_STATUS_AVAILABLE);
  // Just a1 is left: N1, registered by the failed posting, has been removed again and not merely
  // marked.
  EXPECT_EQ(SeriaisDoProduto("s").size(), 1u);
  EXPECT_EQ(SaldoDe("p"), 10);
  EXPECT_EQ(SaldoDe("s"), 10);

  // A refused movement after them: nothing written at all.
  EXPECT_FALSE(Posta({lote, serial, novo, Mov("nada", "s", 1)}).ok());
  EXPECT_EQ(LeLote("l5").quantity(), 5);
  EXPECT_EQ(LeSerial("a1").status(), ::serial::SERIAL_STATUS_AVAILABLE);
  EXPECT_EQ(SeriaisDoProduto("s").size(), 1u);

  // The very same list now succeeds, which shows that the restored records are usable: the batch
  // has its 5 units to give, a1 is free, and N1 is not taken for a number already in stock.
  ASSERT_TRUE(Posta({lote, serial, novo}).ok());
  EXPECT_EQ(LeLote("l5").status(), ::batch::BATCH_STATUS_DEPLETED);
  EXPECT_EQ(SeriaisDoProduto("s").size(), 2u);
}

TEST_P(EstoqueNosDoisStores, AdjustmentCorrectionAndListing) {
  Grava("p", {{"LOJA", 7}});
  // The quantity sent is the counted balance, not a difference; the service works out the movement
  // that leads to it.
  auto ajusta = [&](double q) {
    ::produto::AjustarEstoqueRequest req;
    req.set_estoqueid("LOJA");
    req.set_origemnumero("INV-1");
    req.add_ajusteestoque()->set_produtoid("p");
    req.mutable_ajusteestoque(0)->set_quantidade(q);
    return servico_->AjustarEstoque(Em(), req);
  };
  // Starting from 7, the adjustments need +3, then -6, then nothing. The third reports success but
  // leaves no movement, which is why the listing below has two records and not three.
  for (double q : {10.0, 4.0, 4.0}) {
    auto r = ajusta(q);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->status(), "Estoque ajustado com sucesso");
    EXPECT_EQ(SaldoDe("p", "LOJA"), q);
  }
  EXPECT_EQ(Texto(ajusta(-1).status()), "Quantidade deve ser maior ou igual a zero");
  ::produto::GetMovimentacaoEstoqueRequest lista;
  lista.set_produtoid("p");
  auto movs = servico_->GetMovimentacaoEstoque(Em(), lista);
  ASSERT_TRUE(movs.ok()) << movs.status();
  ASSERT_EQ(movs->movimentolist_size(), 2);
  for (const auto& m : movs->movimentolist()) {
    EXPECT_EQ(m.origem(), "Aju. Estoque");
    EXPECT_EQ(m.obs(), "Ajuste manual de estoque");
  }

  // Corrections: an unknown record fails before any write; a failure of the
  // balances leaves the records as they were.
  ::produto::CorrecaoMovimentacaoRequest c;
  // A correction carries the final balances of an origin and a destination along with the edited
  // records. Here both are the same product in two stocks, with LOJA set to 1 and DEPOSITO to 6.
  c.set_produto_origem_id("p");
  c.set_estoque_origem_id("LOJA");
  c.set_produto_origem_quantidade(1);
  c.set_produto_destino_id("p");
  c.set_estoque_destino_id("DEPOSITO");
  c.set_produto_destino_quantidade(6);
  auto corrigido = movs->movimentolist(0);
  corrigido.set_obs("corrigido");
  *c.add_movimentolist() = corrigido;
  // Holds the good record as well as an unknown one, so a service that wrote records while
  // checking them would already have changed the first.
  auto desconhecido = c;
  desconhecido.add_movimentolist()->set_id("nao-existe");
  EXPECT_EQ(Texto(servico_->CorrecaoMovimentacao(Em(), desconhecido).status()),
            "Movimentação corrigida não encontrada");
  // Now the records are all known and it is the balances that cannot be written. The edited text
  // must not be found afterwards, so records and balances change together or not at all.
  produtos_->falha = true;
  EXPECT_FALSE(servico_->CorrecaoMovimentacao(Em(), c).ok());
  produtos_->falha = false;
  auto depois = servico_->GetMovimentacaoEstoque(Em(), lista);
  ASSERT_TRUE(depois.ok());
  for (const auto& m : depois->movimentolist()) EXPECT_NE(m.obs(), "corrigido");
  // The same request as the one that failed. The balances become the given numbers, 4 to 1 in LOJA
  // and 0 to 6 in DEPOSITO, without being added to what was there.
  ASSERT_TRUE(servico_->CorrecaoMovimentacao(Em(), c).ok());
  EXPECT_EQ(SaldoDe("p", "LOJA"), 1);
  EXPECT_EQ(SaldoDe("p", "DEPOSITO"), 6);

  // The listing: 50 by default, newest first; the id list wins over the id.
  Grava("q", {{kEstoquePadrao, 0}});
  std::vector<InputMovimentoEstoque> muitos;
  // Sixty movements one day apart: more than the default page, and with distinct dates so that the
  // order can be checked. The date given in the movement becomes the record's createdat.
  for (int i = 0; i < 60; ++i) {
    auto m = Mov("q", "e", 1);
    *m.mutable_data_movimento() = TimeUtil::SecondsToTimestamp(1700000000 + i * 86400);
    muitos.push_back(m);
  }
  ASSERT_TRUE(Posta(muitos).ok());
  ::produto::GetMovimentacaoEstoqueRequest todos;
  // Both filters are set on purpose. The movements of "p" were made just now and are newer than
  // any of "q", so if "p" counted too, one of them would be first in the list.
  todos.set_produtoid("p");
  todos.add_produtoids("q");
  auto pagina = servico_->GetMovimentacaoEstoque(Em(), todos);
  ASSERT_TRUE(pagina.ok()) << pagina.status();
  ASSERT_EQ(pagina->movimentolist_size(), 50);
  // The newest of the sixty, i = 59; the page keeps the latest and cuts the oldest ten.
  EXPECT_EQ(pagina->movimentolist(0).createdat().seconds(), 1700000000 + 59 * 86400);
  EXPECT_EQ(pagina->movimentolist(0).produtoid(), "q");
  EXPECT_GT(pagina->movimentolist(0).createdat().seconds(),
            pagina->movimentolist(1).createdat().seconds());

  // The latest movement of each product up to a day.
  auto ultimas = servico_->UltimaMovimentacaoPorProduto(Em(), absl::Now());
  ASSERT_TRUE(ultimas.ok()) << ultimas.status();
  ASSERT_EQ(ultimas->size(), 2u);
  EXPECT_EQ((*ultimas)[0].produtoid(), "p");
  EXPECT_EQ((*ultimas)[1].produtoid(), "q");
  EXPECT_EQ((*ultimas)[1].createdat().seconds(), 1700000000 + 59 * 86400);
  // Up to the end of a day: that day's movement is the latest.
  auto so_q =
      servico_->UltimaMovimentacaoPorProduto(Em(), absl::FromUnixSeconds(1700000000 + 10 * 86400));
  // On the day of i = 10 the movements of "p" did not exist yet, so only "q" is in the answer,
  // with that day's record and not the one of the day before.
  ASSERT_TRUE(so_q.ok());
  ASSERT_EQ(so_q->size(), 1u);
  EXPECT_EQ((*so_q)[0].createdat().seconds(), 1700000000 + 10 * 86400);
  // Earlier than any movement: an empty list and not an error.
  auto antes = servico_->UltimaMovimentacaoPorProduto(Em(), absl::FromUnixSeconds(1600000000));
  ASSERT_TRUE(antes.ok());
  EXPECT_TRUE(antes->empty());
}

// Two counters sell the last unit together: one sale, one refusal, no unit
// counted twice; where negative stock is allowed no exit is lost.
TEST_P(EstoqueNosDoisStores, ConcurrentExitsOfOneProduct) {
  // One unit, and a rule against going below zero: if both exits read the balance before either
  // wrote it, both would pass.
  Grava("ultimo", {{kEstoquePadrao, 1}}, [](Produto& p) {
    p.set_negative_stok_rules(::produto::NEGATIVE_STOCK_RULE_BLOCK_NEGATIVE_MOVEMENT);
  });
  Grava("livre", {{kEstoquePadrao, 0}});
  // Atomic because the two threads count at the same time.
  std::atomic<int> aceitas{0}, recusadas{0};
  std::vector<std::thread> caixas;
  for (int i = 0; i < 2; ++i) {
    caixas.emplace_back([&] {
      auto r = Posta({Mov("ultimo", "s", 1)});
      if (r.ok()) {
        // Any other failure, such as a lock that timed out, adds to neither counter, so the checks
        // on 1 and 1 also show that the loser was refused for the right reason.
        ++aceitas;
      } else if (Texto(r.status()).find("não permite estoque negativo") != std::string::npos) {
        ++recusadas;
      }
    });
  }
  // The counters and the balance are read only after both threads have ended.
  for (auto& t : caixas) t.join();
  EXPECT_EQ(aceitas.load(), 1);
  EXPECT_EQ(recusadas.load(), 1);
  EXPECT_EQ(SaldoDe("ultimo"), 0);

  caixas.clear();
  // Four threads with five exits each, starting from 0, must end at -20. If two postings had read
  // the same balance, one exit would be overwritten and the result would be above -20.
  for (int i = 0; i < 4; ++i) {
    caixas.emplace_back([&] {
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(Posta({Mov("livre", "s", 1)}).ok());
    });
  }
  for (auto& t : caixas) t.join();
  EXPECT_EQ(SaldoDe("livre"), -20);
}

// A catalogue edit made with stale balances never undoes a posting.
TEST_P(EstoqueNosDoisStores, OnlyBalanceMovementsChangeStoredBalances) {
  // This copy keeps the balance of 5 while the posting below brings the stored one to 3. It stands
  // for an edit form that was opened before the sale.
  Produto antigo = Grava("p", {{kEstoquePadrao, 5}});
  ASSERT_TRUE(Posta({Mov("p", "s", 2)}).ok());
  ::produto::UpdateProdutoRequest req;
  req.set_id("p");
  antigo.set_nome("NOVO NOME");
  *req.mutable_produto() = antigo;
  // The new name is taken over and the stale balance of 5 is dropped, leaving 3.
  auto r = servico_->server().Update(Em(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const Produto lido = Le("p");
  EXPECT_EQ(lido.nome(), "NOVO NOME");
  EXPECT_EQ(SaldoDe("p"), 3);
  // The same through the store, for the catalogue's bulk writes.
  antigo.set_nome("OUTRO");
  // This is the service's own product store and not the fixture's produtos_, which stores balances
  // as given. The protection therefore belongs to the store that bulk writers get, not just to the
  // Update request.
  ASSERT_TRUE(servico_->produtos()->Save(Em(), false, {&antigo}).ok());
  EXPECT_EQ(Le("p").nome(), "OUTRO");
  EXPECT_EQ(SaldoDe("p"), 3);
  // A new product starts without balances, whatever it brings.
  ::produto::CreateProdutoRequest novo;
  novo.mutable_produto()->set_id("n");
  novo.mutable_produto()->set_nome("NOVO");
  (*novo.mutable_produto()->mutable_estoques())[kEstoquePadrao].set_quantidade(50);
  auto criado = servico_->server().Create(Em(), novo);
  ASSERT_TRUE(criado.ok()) << criado.status();
  // The 50 units sent with the new product are ignored; stock can only come in through a movement,
  // so there is a record for each unit.
  EXPECT_TRUE(Le(criado->produto().id()).estoques().empty());
}

TEST_P(EstoqueNosDoisStores, GroupStockInTheOtherCompanies) {
  // The user's status in each company is what decides whether its stock may be shown. The service
  // holds the same orgs_ object, so companies added here are seen without a new call to Monta.
  auto org = [&](const std::string& id, const std::string& grupo, bool ativo) {
    ::org::Org o;
    o.set_id(id);
    o.set_name(absl::StrCat("EMPRESA ", id));
    o.set_group_id(grupo);
    (*o.mutable_users())["u1"].set_status(ativo ? ::org::USER_STATUS_ACTIVE
                                                : ::org::USER_STATUS_INACTIVE);
    orgs_->orgs[id] = o;
  };
  org("A", "G", true);
  org("B", "G", true);
  org("C", "G", true);
  org("D", "G", false);
  org("S", "", true);
  // Four companies in the group and only one in the answer: A is the one asking, C does not have
  // the product, and in D the user is inactive although the product is there with 9 units.
  for (const char* id : {"A", "B", "C", "D"}) orgs_->grupo.add_org_ids(id);
  Grava("p", {{kEstoquePadrao, 2}}, nullptr, "A");
  Grava("p", {{kEstoquePadrao, 3}, {"LOJA", 1.5}}, nullptr, "B");
  Grava("p", {{kEstoquePadrao, 9}}, nullptr, "D");

  ::produto::GetEstoqueGrupoRequest req;
  EXPECT_EQ(Texto(servico_->GetEstoqueGrupo(Em(), req).status()), "Id é obrigatório");
  req.set_id("p");
  // A company without a group is not an error; there is simply nobody to ask.
  auto sem = servico_->GetEstoqueGrupo(Em("S"), req);
  ASSERT_TRUE(sem.ok());
  EXPECT_EQ(sem->empresas_size(), 0);
  auto r = servico_->GetEstoqueGrupo(Em("A"), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->empresas_size(), 1);
  EXPECT_EQ(r->empresas(0).org_id(), "B");
  EXPECT_EQ(r->empresas(0).org_nome(), "EMPRESA B");
  // The total adds up the company's stocks, 3 + 1.5.
  EXPECT_EQ(r->empresas(0).quantidade_total(), 4.5);
  EXPECT_EQ(r->empresas(0).estoques_size(), 2);

  // Rebuilt without the organisation service; the stored products are still there, so the error
  // can only come from the missing dependency.
  Monta(false);
  EXPECT_EQ(Texto(servico_->GetEstoqueGrupo(Em("A"), req).status()),
            "serviço de organizações não iniciado");
}

// ---- the catalogue's bulk operations ----------------------------------------------

TEST_P(EstoqueNosDoisStores, ManufacturersAndCategoriesByNameAreLookedUpOnceAndCreatedOnce) {
  // Repeats and blanks collapse into one normalised name.
  auto f = servico_->CadastraFabricantes(Em(), {"acme", "ACME", "", " Açme ", "Zeta"});
  ASSERT_TRUE(f.ok()) << f.status();
  // Five names, one lookup. "acme", "ACME" and " Açme " become the same ACME once case, accent and
  // spaces are gone, the empty one is dropped, and two names remain to look up and create.
  ASSERT_EQ(fabricantes_->consultas.size(), 1u);
  EXPECT_EQ(fabricantes_->consultas[0].limit(), kLimiteDosLotes);
  ASSERT_EQ(fabricantes_->consultas[0].conditions_size(), 1);
  EXPECT_EQ(fabricantes_->consultas[0].conditions(0).value(), "'ACME','ZETA'");
  ASSERT_EQ(fabricantes_->lotes.size(), 1u);
  EXPECT_EQ(fabricantes_->lotes[0].size(), 2u);
  EXPECT_EQ(f->size(), 2u);
  EXPECT_FALSE(f->at("ACME").id().empty());
  // A second time they are found and nothing is created.
  auto de_novo = servico_->CadastraFabricantes(Em(), {"zeta", "acme"});
  ASSERT_TRUE(de_novo.ok());
  EXPECT_EQ(fabricantes_->lotes.size(), 1u);
  EXPECT_EQ(de_novo->at("ZETA").id(), f->at("ZETA").id());
  auto vazio = servico_->CadastraFabricantes(Em(), {"", "  "});
  ASSERT_TRUE(vazio.ok());
  EXPECT_TRUE(vazio->empty());
  EXPECT_EQ(fabricantes_->consultas.size(), 2u) << "no names, no lookup";

  // Categories take the NCM of their name; existing ones come back whatever
  // the list's default page, since the lookup asks for all the names.
  ::Categoria frios;
  frios.set_id("c-frios");
  frios.set_nome("FRIOS");
  // Registered beforehand, so the call below has one category to find and one to create.
  categorias_->registros.push_back(frios);
  // Keyed by the normalised name, while the call passes "bebidas" in lower case; the NCM is found
  // only because the name is normalised before the map is read.
  const std::map<std::string, std::string> ncms = {{"BEBIDAS", "22030000"}};
  auto c = servico_->CadastraCategorias(Em(), {"bebidas", "frios"}, &ncms);
  ASSERT_TRUE(c.ok()) << c.status();
  // One place for each name asked for, so no existing category is cut off and then created again.
  EXPECT_EQ(categorias_->consultas[0].limit(), 2);
  ASSERT_EQ(categorias_->lotes.size(), 1u);
  ASSERT_EQ(categorias_->lotes[0].size(), 1u);
  EXPECT_EQ(categorias_->lotes[0][0].nome(), "BEBIDAS");
  EXPECT_EQ(categorias_->lotes[0][0].ncm(), "22030000");
  EXPECT_EQ(c->at("FRIOS").id(), "c-frios");
  auto sem_ncm = servico_->CadastraCategorias(Em(), {"massas"}, nullptr);
  ASSERT_TRUE(sem_ncm.ok());
  // Without a map the category is still created, just with an empty NCM.
  EXPECT_EQ(categorias_->lotes.back()[0].ncm(), "");

  struct Falha {
    std::string caso;
    std::function<absl::Status()> chamada;
    std::string texto;
  };
  // The rows run in this order and depend on it: the batch rows first clear the lookup failure set
  // by the row before, or the call would stop at the lookup and the batch would never be tried.
  const std::vector<Falha> falhas = {
      {"manufacturer lookup",
       [&] {
         fabricantes_->falha_lista = absl::UnavailableError("fora do ar");
         return servico_->CadastraFabricantes(Em(), {"nova"}).status();
       },
       "Erro ao buscar fabricantes: fora do ar"},
      {"manufacturer batch",
       [&] {
         fabricantes_->falha_lista = absl::OkStatus();
         fabricantes_->falha_lote = absl::UnavailableError("cheio");
         return servico_->CadastraFabricantes(Em(), {"nova"}).status();
       },
       "Erro ao criar fabricantes: cheio"},
      {"category lookup",
       [&] {
         categorias_->falha_lista = absl::UnavailableError("fora do ar");
         return servico_->CadastraCategorias(Em(), {"nova"}, nullptr).status();
       },
       "Erro ao buscar categorias: fora do ar"},
      {"category batch",
       [&] {
         categorias_->falha_lista = absl::OkStatus();
         categorias_->falha_lote = absl::UnavailableError("cheio");
         return servico_->CadastraCategorias(Em(), {"nova"}, nullptr).status();
       },
       "Erro ao criar categorias: cheio"},
  };
  for (const auto& c : falhas) {
    const absl::Status st = c.chamada();
    // The client's kUnavailable becomes kInternal, with the step that failed put in front of the
    // original text.
    EXPECT_EQ(st.code(), absl::StatusCode::kInternal) << c.caso;
    EXPECT_EQ(Texto(st), c.texto) << c.caso;
  }
}

TEST_P(EstoqueNosDoisStores, ProductsFoundByCodesAndByNames) {
  Grava("a", {}, [](Produto& p) {
    p.set_codigoproduto("123");
    p.set_codigobarra("7891");
  });
  // Has only a barcode and is inactive, so finding it shows that these searches do not stop at
  // active products.
  Grava("b", {}, [](Produto& p) {
    p.set_codigobarra("7892");
    p.set_situacao("INATIVO");
  });
  Grava("c", {}, [](Produto& p) { p.set_codigoproduto("456"); });
  // Reduces the answer to a set, as the order of the products found is not part of the contract
  // checked here. A failed result becomes an empty set.
  auto ids = [](const absl::StatusOr<std::vector<Produto>>& r) {
    std::set<std::string> out;
    if (r.ok()) {
      for (const auto& p : *r) out.insert(p.id());
    }
    return out;
  };
  struct Caso {
    std::string nome;
    std::vector<std::string> codigos, barras;
    std::set<std::string> esperados;
  };
  // In the third row the two lists match different products: 456 finds "c" by product code, 7891
  // and 7892 find "a" and "b" by barcode. The searches are joined by OR, not AND.
  for (const auto& c : std::vector<Caso>{
           {"a product code", {"123"}, {}, {"a"}},
           {"an inactive product's barcode", {}, {"7892"}, {"b"}},
           {"codes and barcodes, either matches", {"456"}, {"7891", "7892"}, {"a", "b", "c"}},
           {"nothing matches", {"999"}, {"000"}, {}},
       }) {
    auto r = servico_->FindByCodigos(Em(), c.codigos, c.barras);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
    EXPECT_EQ(ids(r), c.esperados) << c.nome;
  }
  // Inactive ones too; names are compared as stored.
  EXPECT_EQ(ids(servico_->FindByNomes(Em(), {"PRODUTO b", "PRODUTO c"})),
            std::set<std::string>({"b", "c"}));
  EXPECT_TRUE(ids(servico_->FindByNomes(Em(), {"PRODUTO B"})).empty());
  // A deleted product is found by its codes only, and never by an outside
  // list that asks for deleted products.
  Grava("d", {}, [](Produto& p) { p.set_codigoproduto("789"); });
  ::produto::DeleteProdutoRequest apaga;
  apaga.set_id("d");
  // Deleted through the service, which keeps the record marked as deleted, or the search by code
  // below could not find it.
  ASSERT_TRUE(servico_->server().Delete(Em(), apaga).ok());
  EXPECT_EQ(ids(servico_->FindByCodigos(Em(), {"789"}, {})), std::set<std::string>({"d"}));
  EXPECT_TRUE(ids(servico_->FindByNomes(Em(), {"PRODUTO d"})).empty());
  ::produto::ListProdutoRequest de_fora;
  de_fora.add_codigoproduto("789");
  // The flag comes from outside the service and has no effect: the answer is successful but empty.
  de_fora.set_include_deleted(true);
  auto fora = servico_->server().List(Em(), de_fora);
  ASSERT_TRUE(fora.ok());
  EXPECT_EQ(fora->produtolist_size(), 0);
  // An empty search is refused outright, since a filter without conditions could match the whole
  // catalogue.
  EXPECT_EQ(Texto(servico_->FindByCodigos(Em(), {}, {}).status()), "Nenhum código informado");
  EXPECT_EQ(Texto(servico_->FindByNomes(Em(), {}).status()), "Nenhum nome informado");
  // Another company's products are never found.
  EXPECT_TRUE(ids(servico_->FindByCodigos(Em("B"), {"123"}, {})).empty());
}

TEST_P(EstoqueNosDoisStores, TaxRatesFromTheProductsRuleItsCategorysOrTheCompanys) {
  auto regra = [&](const std::string& id, double icms, double ipi) {
    ::tributacao::Tributacao t;
    t.set_id(id);
    t.set_icmsaliquota(icms);
    t.set_ipialiquota(ipi);
    tributacoes_->regras.push_back(t);
  };
  regra("T-PROPRIA", 12, 5);
  regra("T-CATEGORIA", 18, 0);
  regra("T-EMPRESA", 7, 0);
  ::Categoria com_regra;
  com_regra.set_id("C1");
  com_regra.set_tributacaoid("T-CATEGORIA");
  ::Categoria sem_regra;
  sem_regra.set_id("C2");
  categorias_->registros = {com_regra, sem_regra};
  auto produto = [](const std::string& id, const std::string& regra, const std::string& cat) {
    Produto p;
    p.set_id(id);
    p.set_tributacaoid(regra);
    p.set_categoriaid(cat);
    return p;
  };
  // One product for each way to a rate: a rule of its own that wins over its category's, the
  // category's rule, a category without a rule, nothing at all, and a rule id that no longer
  // exists.
  const std::vector<Produto> produtos = {
      produto("propria", "T-PROPRIA", "C1"), produto("da-categoria", "", "C1"),
      produto("categoria-sem-regra", "", "C2"), produto("sem-nada", "", ""),
      produto("regra-apagada", "T-SUMIU", "")};
  struct Caso {
    std::string nome;
    std::string padrao;  // the company's default rule
    std::map<std::string, double> icms;
  };
  for (const auto& c : std::vector<Caso>{
           {"with a company default",
            "T-EMPRESA",
            {{"propria", 12}, {"da-categoria", 18}, {"categoria-sem-regra", 7}, {"sem-nada", 7}}},
           {"without one", "", {{"propria", 12}, {"da-categoria", 18}}},
       }) {
    // Replaced for each case, and seen by the service at once since it reads the configuration on
    // every call.
    config_ = ::config::Config();
    config_->mutable_dfe()->set_tributacao_id(c.padrao);
    auto r = servico_->AliquotasPorProduto(Em(), produtos);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
    std::map<std::string, double> icms;
    // Whole maps are compared, so a product without a rate has to be absent and not present with
    // 0. The product with the deleted rule appears in neither case, even when the company has a
    // default of 7.
    for (const auto& [id, a] : *r) icms[id] = a.icms;
    EXPECT_EQ(icms, c.icms) << c.nome;
    EXPECT_EQ(r->at("propria").ipi, 5) << c.nome;
  }
  // A category lookup that fails is returned; so is a rule needed without
  // the tax-rule service.
  categorias_->falha_lista = absl::UnavailableError("categorias fora do ar");
  EXPECT_EQ(Texto(servico_->AliquotasPorProduto(Em(), produtos).status()), "categorias fora do ar");
  categorias_->falha_lista = absl::OkStatus();
  // Rebuilding is needed here, since the dependency is handed over only when the service is built.
  com_tributacoes_ = false;
  Monta(true);
  EXPECT_EQ(Texto(servico_->AliquotasPorProduto(Em(), produtos).status()),
            "serviço de tributações não inicializado");
  // The configuration left by the last case has no default rule, so this product asks for none,
  // and the absent service is never needed.
  EXPECT_TRUE(servico_->AliquotasPorProduto(Em(), {produto("sem-nada", "", "")}).ok())
      << "no rule needed, no service needed";
}

TEST_P(EstoqueNosDoisStores, RepricingOfASelection) {
  config_ = ::config::Config();
  config_->mutable_vendas()->set_margem_lucro_padrao(30);
  config_->mutable_vendas()->set_margem_custo_padrao(10);
  config_->mutable_vendas()->set_margem_comissao(5);
  config_->mutable_vendas()->set_margem_outras_despesas(2);
  auto parametros = servico_->ParametrosDeVendaDaEmpresa(Em());
  ASSERT_TRUE(parametros.ok());
  EXPECT_EQ(parametros->margemLucro, 30);
  EXPECT_EQ(parametros->margemCusto, 10);
  EXPECT_EQ(parametros->margemComissao, 5);
  EXPECT_EQ(parametros->margemOutrasDespesas, 2);
  // The parameters the configuration does not set come out as zero.
  EXPECT_EQ(parametros->aliquotaIcms + parametros->margemAprazo + parametros->descontoAtacado, 0);

  // These products are not stored: the repricing changes the vector it is given, in place. The
  // price of 99 serves as a marker to tell whether a price was calculated.
  auto produto = [](const std::string& nome, double ultima, double custo) {
    Produto p;
    p.set_id(nome);
    p.set_nome(nome);
    p.set_precoultimacompra(ultima);
    p.set_precocusto(custo);
    p.set_valorunitario(99);
    return p;
  };
  std::vector<Produto> produtos = {produto("A", 0, 50), produto("SEM CUSTO", 0, 0)};
  auto nada = servico_->AplicaReprecificacao(Em(), produtos, nullptr);
  ASSERT_TRUE(nada.ok());
  EXPECT_TRUE(nada->empty());
  EXPECT_EQ(produtos[0].precoultimacompra(), 0) << "no request, no change";

  ::produto::ReprecificacaoConjunta r;
  // A margin of 20 on the sale price is turned into one on the cost: 20 / (100 - 20) = 25%. The
  // adjustment of -10% starts from the cost of 50, as there is no last purchase price, and gives
  // 45.
  r.set_margemsobrevenda(20);
  r.set_reajustecustopercentual(-10);
  auto so_margens = servico_->AplicaReprecificacao(Em(), produtos, &r);
  ASSERT_TRUE(so_margens.ok());
  // The list returned names products whose price could not be calculated. Nothing was
  // recalculated, so it is empty even though one product has no cost.
  EXPECT_TRUE(so_margens->empty());
  EXPECT_EQ(produtos[0].margemlucro(), 25);
  EXPECT_EQ(produtos[0].precoultimacompra(), 45) << "the adjusted cost lands in the last purchase";
  EXPECT_EQ(produtos[0].valorunitario(), 99) << "prices stay without recalculation";

  // Back to zero so that the cost of 45 is not reduced a second time while the prices are
  // calculated.
  r.set_reajustecustopercentual(0);
  r.set_recalcularprecos(true);
  auto recalculado = servico_->AplicaReprecificacao(Em(), produtos, &r);
  ASSERT_TRUE(recalculado.ok()) << recalculado.status();
  // A product without cost keeps its price of 99 and is reported by name, instead of being given a
  // price of zero.
  EXPECT_EQ(*recalculado, std::vector<std::string>({"SEM CUSTO"}));
  EXPECT_EQ(produtos[1].valorunitario(), 99);
  EXPECT_NE(produtos[0].valorunitario(), 99);
  EXPECT_EQ(produtos[0].custoicms(), 0);

  config_.reset();
  // The error comes back with its text unchanged; the joint change is the one that puts its own
  // words in front of it.
  auto sem_config = servico_->AplicaReprecificacao(Em(), produtos, &r);
  EXPECT_EQ(Texto(sem_config.status()), "sem configuração");
}

TEST_P(EstoqueNosDoisStores, TheJointChangeNeedsItsPermissionAndKeepsBalances) {
  Grava("p", {{kEstoquePadrao, 7}});
  ::produto::AlteracoesConjuntasRequest req;
  req.mutable_filtro()->add_ids("p");
  req.set_situacao("INATIVO");
  req.set_fracionavel(true);
  req.set_naofracionavel(true);
  req.set_cest("01.003.00");
  // Checked before anything else is done; the products are looked at again below to make sure that
  // neither this request nor the bad margins changed them.
  permitidas_.clear();
  EXPECT_EQ(servico_->ExecutarAlteracoesConjuntas(Em(), req).status().code(),
            absl::StatusCode::kPermissionDenied);
  permitidas_.insert(kPermissaoAltera);
  // Margins from outside are numbers a price can hold.
  for (double ruim : {std::nan(""), HUGE_VAL, -2e6}) {
    auto pedido = req;
    pedido.mutable_reprecificacao()->set_reajustecustopercentual(ruim);
    EXPECT_EQ(servico_->ExecutarAlteracoesConjuntas(Em(), pedido).status().code(),
              absl::StatusCode::kInvalidArgument)
        << ruim;
  }
  EXPECT_EQ(Le("p").situacao(), "ATIVO");
  auto r = servico_->ExecutarAlteracoesConjuntas(Em(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->quantidadealterada(), 1);
  const Produto p = Le("p");
  EXPECT_EQ(p.situacao(), "INATIVO");
  EXPECT_TRUE(p.isfracionavel()) << "both flags: the set one wins";
  // The dots are removed before storing, leaving the seven digits.
  EXPECT_EQ(p.cest(), "0100300");
  EXPECT_EQ(SaldoDe("p"), 7);
  // A repricing that cannot read the company is an internal failure and
  // stores nothing.
  req.clear_situacao();
  req.set_unidade("CX");
  // This test never sets a configuration, so the recalculation has nothing to read and fails. The
  // change of unit in the same request must then not be stored either.
  req.mutable_reprecificacao()->set_recalcularprecos(true);
  auto falha = servico_->ExecutarAlteracoesConjuntas(Em(), req);
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(Texto(falha.status()), "falha ao recalcular os preços: sem configuração");
  EXPECT_EQ(Le("p").un(), "UN");
}

TEST_P(EstoqueNosDoisStores, RemovingAnUploadRemovesItsStoredFile) {
  Grava("p", {{kEstoquePadrao, 2}});
  // The id of a medium is given by the service, so it is taken from the last medium in the answer.
  // The file reference may be a record id or a storage id, and both kinds are used below.
  auto adiciona = [&](const std::string& url, const std::string& arquivo) {
    ::produto::AddMediaRequest req;
    req.set_produto_id("p");
    req.mutable_media()->set_url(url);
    req.mutable_media()->set_file_id(arquivo);
    auto r = servico_->AddMedia(Em(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->produto().media().rbegin()->id() : std::string();
  };
  auto remove = [&](const std::string& media) {
    ::produto::DeleteMediaRequest req;
    req.set_produto_id("p");
    req.set_media_id(media);
    return servico_->DeleteMedia(Em(), req).status();
  };
  // Record ids on the left and storage ids on the right, deliberately unlike each other so that
  // one cannot pass for the other.
  arquivos_->arquivos = {{"f1", "guardado-1"}, {"f2", "guardado-2"}, {"f3", "guardado-3"}};
  const std::string link = adiciona("https://cdn/x.png", "");
  const std::string pelo_id = adiciona("/arquivos/1", "f1");
  const std::string pelo_guardado = adiciona("/arquivos/2", "guardado-2");
  const std::string falha = adiciona("/arquivos/3", "f3");

  ASSERT_TRUE(remove(link).ok());
  EXPECT_TRUE(arquivos_->apagados.empty()) << "a link has no file";
  ASSERT_TRUE(remove(pelo_id).ok());
  ASSERT_TRUE(remove(pelo_guardado).ok());
  // "f1" was deleted directly. "guardado-2" is not a record id, so deleting it fails, the listing
  // by storage id leads to "f2", and that one is deleted.
  EXPECT_EQ(arquivos_->apagados, std::vector<std::string>({"f1", "f2"}));

  // The manager fails and the listing too: the medium stays.
  dv::testing::LogCapture log("estoque_midia");
  // Both have to fail to reach this case, as a failed deletion alone still leaves the way through
  // the listing.
  arquivos_->falha_delete = absl::UnavailableError("gerenciador fora do ar");
  arquivos_->falha_lista = absl::UnavailableError("lista fora do ar");
  const absl::Status st = remove(falha);
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  // The answer carries the second failure, the listing's; the first, from the deletion, is only
  // logged.
  EXPECT_EQ(Texto(st), "Erro ao excluir mídia: lista fora do ar");
  EXPECT_EQ(log.Count("erro ao tentar apagar mídia do produto pelo id do arquivo"), 1u);
  EXPECT_EQ(Le("p").media_size(), 1);
  // The other media are gone, so the one that could not be removed is still listed and is now the
  // primary one.
  EXPECT_EQ(Le("p").primary_media().id(), falha);

  // A product that cannot be stored takes its new upload's file away.
  arquivos_->falha_delete = absl::OkStatus();
  arquivos_->falha_lista = absl::OkStatus();
  arquivos_->arquivos["f4"] = "guardado-4";
  // The file f4 is already with the manager when the product fails to be stored. No product would
  // ever refer to it, so the service removes it again.
  produtos_->falha = true;
  ::produto::AddMediaRequest req;
  req.set_produto_id("p");
  req.mutable_media()->set_url("/arquivos/4");
  req.mutable_media()->set_file_id("f4");
  auto r = servico_->AddMedia(Em(), req);
  produtos_->falha = false;
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(Texto(r.status()).rfind("Erro ao atualizar produto: ", 0), 0u) << r.status();
  EXPECT_FALSE(arquivos_->arquivos.contains("f4"));
  EXPECT_EQ(SaldoDe("p"), 2);
}

TEST_P(EstoqueNosDoisStores, ImportedCostsReachTheSheetsWhenTheyChanged) {
  config_ = ::config::Config();
  config_->mutable_vendas()->set_propaga_custo_ficha_tecnica(true);
  // The component now costs 12, while the sheet below still carries the 10 from before, for one
  // unit of it.
  Produto insumo = Grava("i", {}, [](Produto& p) { p.set_precocusto(12); });
  Grava("ficha", {}, [](Produto& p) {
    p.set_composto(true);
    p.set_composicaofixa(true);
    p.set_precocusto(10);
    p.set_precocomposicao(10);
    auto* l = p.add_composicao();
    l->set_id("l1");
    l->set_item_id("i");
    l->set_quantidade(1);
    l->set_valor_unitario(10);
  });
  // Unchanged since before the import: nothing moves.
  servico_->PropagaCustoDosImportados(Em(), {insumo}, {{"i", 12}});
  EXPECT_EQ(Le("ficha").precocusto(), 10);
  // From 10 to 12 counts as a change: the line takes the new value of 12, and the sheet's cost
  // becomes 1 x 12 = 12.
  servico_->PropagaCustoDosImportados(Em(), {insumo}, {{"i", 10}});
  EXPECT_EQ(Le("ficha").precocusto(), 12);
  EXPECT_EQ(Le("ficha").composicao(0).valor_unitario(), 12);
}

TEST_P(EstoqueNosDoisStores, ACatalogueWriteKeepsAParentsVariationsAsStored) {
  // The summary is written by hand and no child is stored, so the values checked at the end can
  // only have been kept, not calculated again.
  Grava("pai", {}, [](Produto& p) {
    p.mutable_variation()->set_template_id("T");
    Produto::ProductVariation v;
    v.set_id("filho");
    v.set_quantity(4);
    (*p.mutable_variations())["AZUL"] = v;
    p.set_quantidadeestoquetotal(4);
  });
  // A copy that has lost its variations and total, as a writer that knows only catalogue fields
  // would send. The name is taken from it and the summary stays as stored.
  Produto velho = Le("pai");
  velho.clear_variations();
  velho.set_quantidadeestoquetotal(0);
  velho.set_nome("PAI NOVO");
  ASSERT_TRUE(servico_->produtos()->Save(Em(), false, {&velho}).ok());
  const Produto lido = Le("pai");
  EXPECT_EQ(lido.nome(), "PAI NOVO");
  ASSERT_EQ(lido.variations_size(), 1);
  EXPECT_EQ(lido.variations().at("AZUL").quantity(), 4);
  EXPECT_EQ(lido.quantidadeestoquetotal(), 4);
}

TEST_P(EstoqueNosDoisStores, WhatReadingDerivesIsNeverStoredByBulkWrites) {
  // The photo's base address and the set of barcodes that have one. The product below uses the
  // barcode in the set, so reading it yields the address, the barcode and ".jpg".
  fotos_ = std::make_shared<FotosDoCatalogo>(
      FotosDoCatalogo{"http://127.0.0.1/fotos_produtos/", {"7891"}});
  // Needed for the service to receive the photos, which SetUp left null.
  Monta(true);
  Grava("p", {{kEstoquePadrao, 3}}, [](Produto& p) { p.set_codigobarra("7891"); });
  ::produto::GetProdutoRequest get;
  get.set_id("p");
  auto lido = servico_->server().Get(Em(), get);
  ASSERT_TRUE(lido.ok());
  EXPECT_EQ(lido->produto().primary_media().url(), "http://127.0.0.1/fotos_produtos/7891.jpg");

  ::produto::AlteracoesConjuntasRequest req;
  req.mutable_filtro()->add_ids("p");
  req.set_unidade("CX");
  ASSERT_TRUE(servico_->ExecutarAlteracoesConjuntas(Em(), req).ok());
  // Read from the store directly, since the service would add the photo and the list of stocks
  // again and hide whether they had been stored.
  Produto gravado = Le("p");
  EXPECT_EQ(gravado.un(), "CX");
  EXPECT_FALSE(gravado.has_primary_media()) << gravado.primary_media().url();
  EXPECT_TRUE(gravado.estoqueslist().empty());

  ::produto::AddMediaRequest add;
  add.set_produto_id("p");
  add.mutable_media()->set_url("https://cdn/x.png");
  auto com_midia = servico_->AddMedia(Em(), add);
  ASSERT_TRUE(com_midia.ok()) << com_midia.status();
  ::produto::DeleteMediaRequest del;
  del.set_produto_id("p");
  del.set_media_id(com_midia->produto().media(0).id());
  ASSERT_TRUE(servico_->DeleteMedia(Em(), del).ok());
  gravado = Le("p");
  // With its only medium removed, the product is stored without a primary one. The catalogue photo
  // that a read would show in its place must not have slipped in.
  EXPECT_EQ(gravado.primary_media().url(), "");
  EXPECT_TRUE(gravado.media().empty());
  EXPECT_TRUE(gravado.estoqueslist().empty());
  EXPECT_EQ(SaldoDe("p"), 3);
}

// Runs the whole suite for both stores. The lambda puts the store's name at the end of the test's
// name, so it may contain only letters, digits and underscores and must differ between the two.
INSTANTIATE_TEST_SUITE_P(Stores, EstoqueNosDoisStores,
                         ::testing::Values(Base{"Sqlite"}, Base{"Postgres"}),
                         [](const auto& info) { return info.param.nome; });

}  // namespace
}  // namespace dv::produto
