// Renumbering over a real SQLite store: the terminal's refusal, and the
// cloud road through a store that renumbers in place.
#include "apps/vendas/pedido/renumeracao.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <map>

#include "absl/strings/match.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

// A store that renumbers in place, as the cloud's does: the kind's open
// documents get numbers from the start, in id order.
struct DaoQueRenumera : dao::ForwardingCrud, DaoDePedidos {
  using dao::ForwardingCrud::ForwardingCrud;
  // When this is not OK, Renumera returns it at once, before recording its arguments or changing
  // any document.
  absl::Status falha;
  // The arguments of the last call that got past falha; an empty tipo therefore proves that no
  // renumbering began.
  std::string org, tipo;
  absl::StatusOr<Renumerados> Renumera(const Context& ctx, const std::string& org_id,
                                       const std::string& t, int32_t inicio) override {
    if (!falha.ok()) return falha;
    org = org_id;
    tipo = t;
    ::Filter f;
    auto* c = f.add_conditions();
    c->set_field_name("tipo");
    c->set_value(t);
    // At most 1000 documents are listed, so the fake renumbers no more than that in one call.
    f.set_limit(1000);
    auto docs = store()->List(ctx, f);
    if (!docs.ok()) return docs.status();
    Renumerados r;
    for (const auto& m : *docs) {
      ::pedido::Pedido d;
      d.CopyFrom(*m);
      // quantidade still counts only the documents already done, so with inicio 10 the first gets
      // 10 + 0 and the second 10 + 1; ultimo ends at 11.
      d.set_numero(inicio + r.quantidade);
      // Only numero is named in the update. A failure part way returns at once, and the documents
      // already updated keep their new numbers.
      if (auto st = store()->Update(ctx, d, {"numero"}); !st.ok()) return st;
      r.ultimo = d.numero();
      ++r.quantidade;
    }
    return r;
  }
};

// Sequences in memory: Update of an unknown one is not found.
struct Sequencias : SequencialClient {
  // The last number handed out per key: GetNext increments before returning, so a stored 39 makes
  // the next document 40.
  std::map<std::string, int32_t> atual;
  // Calls in order, each logged on entry, so an Update that fails still shows up here.
  std::vector<std::string> chamadas;
  // Affects Update alone; GetNext and Create do not look at it.
  absl::Status falha;
  absl::StatusOr<int32_t> GetNext(const Context&, const std::string& key) override {
    return ++atual[key];
  }
  absl::Status Update(const Context&, const ::sequencial::Sequencial& s) override {
    chamadas.push_back("Update " + s.id());
    if (!falha.ok()) return falha;
    // An unknown key has to fail with NotFound rather than be added here, because that is what
    // sends Renumber on to Create.
    if (!atual.count(s.id())) return absl::NotFoundError("sequência não encontrada");
    atual[s.id()] = s.current_sequence();
    return absl::OkStatus();
  }
  // Sets the value without checking for an existing key.
  absl::Status Create(const Context&, const ::sequencial::Sequencial& s) override {
    chamadas.push_back("Create " + s.id());
    atual[s.id()] = s.current_sequence();
    return absl::OkStatus();
  }
};

// Each test gets its own database, a wrapper that can renumber it and an in-memory sequence; the
// service is built per test, since the store and the permission key are what the cases vary.
class Renumeracao : public ::testing::Test {
 protected:
  void SetUp() override {
    nuvem_ = std::make_shared<DaoQueRenumera>(store_);
    seq_ = std::make_shared<Sequencias>();
  }
  // Lets go of the wrapper, and with it this reference to the store, before the fixture's members
  // are destroyed.
  void TearDown() override { nuvem_.reset(); }
  // An empty permissao stands for the terminal, which has no renumbering permission configured.
  // The sequence and the internal token are the same for every service built here.
  std::shared_ptr<Service> Servico(std::shared_ptr<dao::Crud> dao, std::string permissao) {
    auto server = NewPedidoServer(std::move(dao));
    EXPECT_TRUE(server.ok()) << server.status();
    return Service::New({.PedidoServer = server->shared(),
                         .sequencialClient = seq_,
                         .permissaoRenumera = std::move(permissao),
                         .tokenInterno = testing::Token()});
  }
  // A failed ASSERT leaves only this helper, not the calling test, which would go on without the
  // document.
  void Grava(const std::string& json) {
    auto st = store_->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  // Carries the same token the service gets as tokenInterno, so the call counts as internal and
  // needs no user permission.
  static Context Interna() { return models::SetInternalRequest(testing::Ctx(), testing::Token()); }
  static ::pedido::RenumberRequest Inicio(int32_t n) {
    ::pedido::RenumberRequest r;
    r.set_start_number(n);
    return r;
  }

  testing::BancoDePedidos banco_{"renumeracao"};
  // A reference into banco_, so banco_ must stay declared before it.
  std::shared_ptr<dao::sqlitejson::SQLDatabase>& store_ = banco_.store;
  std::shared_ptr<DaoQueRenumera> nuvem_;
  std::shared_ptr<Sequencias> seq_;
};

// Each row breaks one check, and some break a later one too, which pins the order: a terminal with
// start 0 hears that renumbering is unavailable, not that the start is invalid.
TEST_F(Renumeracao, RefusesInTheOrderOfItsChecks) {
  // This closed document is stored for all the cases, so every refusal listed before the last one
  // also shows that its check comes ahead of the search for blocking documents.
  Grava(R"({"id":"f1","tipo":"ped","situacao":"FECHADO","numero":7})");
  struct Caso {
    const char* nome;
    bool permissao, dao_da_nuvem, interna, com_org;
    int32_t inicio;
    absl::StatusCode code;
    std::string message;
  };
  const Caso casos[] = {
      // The terminal: no permission key, whatever the start.
      {"caixa, início 1", false, false, true, true, 1, absl::StatusCode::kFailedPrecondition,
       kRenumeracaoIndisponivel},
      {"caixa, início 0", false, true, true, true, 0, absl::StatusCode::kFailedPrecondition,
       kRenumeracaoIndisponivel},
      {"store sem renumeração", true, false, true, true, 0, absl::StatusCode::kFailedPrecondition,
       kRenumeracaoSemDaoDaNuvem},
      {"usuário sem permissão", true, true, false, true, 1, absl::StatusCode::kPermissionDenied,
       "usuário não tem permissão para essa operação"},
      {"início 0", true, true, true, true, 0, absl::StatusCode::kInvalidArgument,
       "Informe o número inicial, a partir de 1."},
      {"sem organização", true, true, true, false, 1, absl::StatusCode::kInternal,
       "renumeração sem organização no contexto"},
      {"um fechado", true, true, true, true, 1, absl::StatusCode::kFailedPrecondition,
       "Não é possível renumerar: 1 documento(s) já têm pagamento, nota fiscal ou foram "
       "fechados, e o número deles está nos lançamentos e nas notas."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The explicit cast gives both branches one common type. The plain store is the one that
    // cannot renumber.
    auto s = Servico(c.dao_da_nuvem ? std::shared_ptr<dao::Crud>(nuvem_) : store_,
                     c.permissao ? "vendas.pedido.renumera" : "");
    // A default context has no organization, which is what the Internal case needs.
    Context ctx = c.com_org ? testing::Ctx() : Context();
    if (c.interna) ctx = models::SetInternalRequest(ctx, testing::Token());
    auto r = Renumber(*s, ctx, Inicio(c.inicio));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code);
    EXPECT_EQ(r.status().message(), c.message);
  }
  // The fake store would have recorded the kind and the fake sequence its calls, so both being
  // empty shows that no refusal came after a side effect.
  EXPECT_TRUE(nuvem_->tipo.empty()) << "nothing renumbered";
  EXPECT_TRUE(seq_->chamadas.empty());
}

TEST_F(Renumeracao, DocumentsThatKeepTheirNumberBlockIt) {
  // Any one of them blocks: a payment, a closing, a note of any kind.
  const char* fixos[] = {
      R"({"id":"a","tipo":"ped","pagamentos":[{"id":"p1"}]})",
      R"({"id":"a","tipo":"ped","nfeId":"n1"})",
      R"({"id":"a","tipo":"ped","nfceId":"n1"})",
  };
  auto s = Servico(nuvem_, "vendas.pedido.renumera");
  for (const char* doc : fixos) {
    SCOPED_TRACE(doc);
    Grava(doc);
    // A free document beside the fixed one: the count in the message must be 1, not 2, so only
    // blocking documents are counted.
    Grava(R"({"id":"livre","tipo":"ped"})");
    auto r = Renumber(*s, Interna(), Inicio(1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_TRUE(absl::StrContains(r.status().message(), ": 1 documento(s)")) << r.status();
    // Every round stores id "a" and "livre" again, so both are removed for good before the next
    // one; a leftover would also change the count.
    ASSERT_TRUE(store_->DeleteHard(testing::Ctx(), "a").ok());
    ASSERT_TRUE(store_->DeleteHard(testing::Ctx(), "livre").ok());
  }
  // A closed document of another kind does not.
  Grava(R"({"id":"o","tipo":"orc","situacao":"FECHADO"})");
  EXPECT_TRUE(Renumber(*s, Interna(), Inicio(1)).ok());
}

TEST_F(Renumeracao, RenumbersAndMovesTheKindsSequence) {
  auto s = Servico(nuvem_, "vendas.pedido.renumera");
  // An empty kind: nothing renumbered, the sequence is created one before
  // the start so that the next document gets the start.
  auto vazio = Renumber(*s, Interna(), Inicio(40));
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_EQ(vazio->renumbered(), 0);
  // With nothing renumbered the last number is the start minus one, 40 - 1 = 39.
  EXPECT_EQ(vazio->last_number(), 39);
  // Update is tried first and answers NotFound for the new key; only then is the sequence created.
  EXPECT_EQ(seq_->chamadas,
            (std::vector<std::string>{"Update sales_TIPO_PEDIDO", "Create sales_TIPO_PEDIDO"}));
  EXPECT_EQ(seq_->atual["sales_TIPO_PEDIDO"], 39);
  EXPECT_EQ(nuvem_->org, "1");
  EXPECT_EQ(nuvem_->tipo, "ped");

  Grava(R"({"id":"a","tipo":"ped","numero":70})");
  Grava(R"({"id":"b","tipo":"ped","numero":71})");
  Grava(R"({"id":"c","tipo":"orc","numero":5})");
  // The old numbers 70 and 71 play no part: two documents from 10 get 10 and 11, and the sequence
  // moves down or up to 11.
  auto r = Renumber(*s, Interna(), Inicio(10));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->renumbered(), 2);
  EXPECT_EQ(r->last_number(), 11);
  EXPECT_EQ(seq_->atual["sales_TIPO_PEDIDO"], 11);
  // The key exists since the first run, so this time Update is enough and no Create follows.
  EXPECT_EQ(seq_->chamadas.back(), "Update sales_TIPO_PEDIDO");
  auto c = store_->Get(testing::Ctx(), "c");
  // Get can succeed with a null pointer, hence the second check before the dereference below.
  ASSERT_TRUE(c.ok() && *c);
  EXPECT_EQ(static_cast<const ::pedido::Pedido&>(**c).numero(), 5) << "other kinds keep theirs";
}

TEST_F(Renumeracao, FailuresOfTheStoreAndOfTheSequence) {
  auto s = Servico(nuvem_, "vendas.pedido.renumera");
  // The store's own code, Unavailable, is not passed on: the caller gets Internal, with the
  // store's message after a fixed prefix.
  nuvem_->falha = absl::UnavailableError("banco fora");
  auto r = Renumber(*s, Interna(), Inicio(1));
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "falha ao renumerar os documentos: banco fora");

  nuvem_->falha = absl::OkStatus();
  // The sequence is moved after the documents, so a failure here finds them already renumbered;
  // the message says so and asks for another run.
  seq_->falha = absl::UnavailableError("sequência fora");
  r = Renumber(*s, Interna(), Inicio(1));
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(),
            "documentos renumerados, mas a numeração dos próximos não foi ajustada; renumere de "
            "novo: sequência fora");
}

}  // namespace
}  // namespace dv::pedido
