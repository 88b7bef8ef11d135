/*
 * Runs the note operations against a real SQLite database and fake note clients, then checks the
 * answer, the stored document, the stored notes and the queue rows. In the fixture the documents,
 * the notes and the queue share one database, so a failed save can be seen to take the note and
 * its row back with it. Requests go from the fixture's helper through the operation and the
 * integration to a fake client that records what it was asked. The emission checks and the
 * integration are also called directly, on documents built in memory. Documents that an operation
 * reads must be stored first, because it loads them by id.
 */
#include "apps/vendas/pedido/notas/nfe_pedido.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "apps/sync/device/queue.h"
#include "apps/vendas/pedido/linhas.h"
#include "apps/vendas/pedido/notas/nfe_checagem.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/nfse.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

namespace fs = std::filesystem;

// The token is the same one the fixture gives its services as `tokenInterno`, so the two have to
// change together. The org is fixed, so the documents, the notes and the queue rows are all
// written and read under org "1".
Context CtxInterno() {
  return models::SetInternalRequest(Context().WithValue(std::string("org"), std::string("1")),
                                    testing::Token());
}

// The sync side of the service over a real queue on the fixture's database, so its rows take part
// in the same transactions as the documents. `NotasFalsas` writes the note rows straight to
// `queue`, past `EnqueuePedido`, so a failure switched on here hits the document's row and not the
// note's.
struct FilaDasNotas : LocalSync {
  explicit FilaDasNotas(std::shared_ptr<db::Sqlite> db) : queue(std::move(db)) {}
  sync::Queue queue;
  std::atomic<bool> recusaPedidos{false};
  absl::Status EnqueuePedido(const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view op) override {
    // Refusing here fails the emission late: the note and its row are already written when the
    // document's row is asked for. That is the moment `AFailedSaveTakesTheNoteBack` needs.
    if (recusaPedidos) return absl::InternalError("fila indisponível");
    return queue.Enqueue(ctx, "pedido", doc.local_id(), op, doc.id());
  }
  absl::StatusOr<std::string> NextLocalId(const Context& ctx) override {
    return queue.NextSequence(ctx, "pedido", "P");
  }
};

// The counter's NFC-e as the adapter sees it: each note stored with its
// queue row on the caller's transaction, numbered 1, 2, …
class NotasFalsas : public ClienteDeNotas {
 public:
  // The queue is held as a raw pointer and not owned, so it has to outlive this client.
  NotasFalsas(std::shared_ptr<db::Sqlite> db, FilaDasNotas* fila)
      : notas_(dao::sqlitejson::NewSQLDataBase(db, "dfe_nfce", ::nfe::Nfe::default_instance())),
        fila_(fila) {}

  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& r) override {
    // Counted and recorded before the failure switch, so `emissoes` is the number of calls that
    // reached the client, failed ones included. A test that expects 0 thereby shows that the
    // request was refused earlier, by the checks or the integration.
    ++emissoes;
    pedidas.push_back(r.nota());
    if (!falha.ok()) return falha;
    ::nfe::Nfe n;
    // Given the caller's context, this joins the emission's transaction: if the document's save
    // fails later, the note and its row go too. Within the block, a failed `Create` returns before
    // the row is queued, and a failed `Enqueue` fails the whole block, so neither a note without a
    // row nor a row without a note remains.
    absl::Status st = notas_->RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
      // The counter lives in memory and a rollback does not give the number back. After a failed
      // save of note 1, the next emission makes `nota-2`, so a test that issues after a rollback
      // should count notes rather than expect `nota-1`.
      const int numero = ++numero_;
      n.set_id(absl::StrCat("nota-", numero));
      n.set_numero(numero);
      n.set_serie(1);
      n.set_chave(absl::StrCat("3526", std::string(36, '0'), numero));
      // This situation together with the "cont" form below is what the per-document check answers
      // with the contingency message. With the form "nor", a PENDENTE note gets the grouped
      // message of `ValidaNotaProdutoAtiva` instead, so changing either value changes the text a
      // second emission is refused with.
      n.set_situacao("PENDENTE");
      n.set_forma_emissao("cont");
      n.set_tipo("nfce");
      if (auto c = notas_->Create(tx, n); !c.ok()) return c;
      return fila_->queue.Enqueue(tx, "nfe", n.id(), "create", n.id());
    });
    if (!st.ok()) return st;
    ::nfe::EmitirNfeResponse out;
    out.set_id(n.id());
    out.set_chave(n.chave());
    out.set_numero(n.numero());
    out.set_serie(n.serie());
    out.set_situacao(n.situacao());
    out.set_forma_emissao(n.forma_emissao());
    return out;
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context&,
                                                  const ::nfe::CreateNfeRequest& r) override {
    // Echoes the note back as typed in, without storing or queueing it: `Guardadas` does not count
    // it, and a later `Get` of `digitada-1` answers NotFound.
    ++criacoes;
    ::nfe::CreateNfeResponse out;
    *out.mutable_nfe() = r.nfe();
    out.mutable_nfe()->set_id("digitada-1");
    out.mutable_nfe()->set_situacao("DIGITADA");
    return out;
  }
  absl::StatusOr<::nfe::GetNfeResponse> Get(const Context& ctx,
                                            const ::nfe::GetNfeRequest& r) override {
    auto rec = notas_->Get(ctx, r.id());
    if (!rec.ok()) return rec.status();
    // An unknown id can come back from the store as OK with a null record, so the status alone is
    // not enough. It becomes NotFound here, which is what a read of a link such as
    // `nota-que-sumiu` gets.
    if (*rec == nullptr) return absl::NotFoundError("Registro não encontrado");
    ::nfe::GetNfeResponse out;
    out.mutable_nfe()->CopyFrom(**rec);
    return out;
  }
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context&,
                                             const ::nfe::DanfeRequest& r) override {
    danfes.push_back(r);
    ::nfe::DanfeResponse out;
    // One entry is given for exactly one id that starts with `nota-`, the prefix `EmitirNfe` uses;
    // `rfind` from position 0 is a prefix test. Other requests get an empty answer with OK status,
    // though they are still recorded in `danfes`.
    if (r.ids_size() == 1 && r.ids(0).rfind("nota-", 0) == 0) {
      auto* e = out.add_danferesponselist();
      e->set_danfe_template("{\"DANFENFCe\":1}");
      e->set_danfe_data("{\"chave\":\"x\"}");
    }
    return out;
  }
  // A failed count reads as -1, so it cannot pass for the 0 that the tests expect when no note may
  // be left.
  int64_t Guardadas() {
    auto n = notas_->Count(CtxInterno(), ::Filter());
    return n.ok() ? *n : -1;
  }

  // Atomic because the concurrent test sends requests from four threads through this one client.
  std::atomic<int> emissoes{0}, criacoes{0};
  std::vector<::nfe::NfeEmissao> pedidas;
  std::vector<::nfe::DanfeRequest> danfes;
  // OK by default, meaning that notes are issued. With an error set, each `EmitirNfe` returns it
  // before anything is stored, until a test sets it back.
  absl::Status falha;

 private:
  std::shared_ptr<dao::sqlitejson::SQLDatabase> notas_;
  FilaDasNotas* fila_;
  std::atomic<int> numero_{0};
};

// Gives each test its own database, a service over it, and the note operations wired to
// `NotasFalsas`. `Guarda` and `Le` go straight to the store, while `Envia` takes the road of the
// operation, so a test can prepare a state, issue, and look at what was really saved.
class NotasDoPedidoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the path, so it is emptied first, which also clears what an aborted run with
    // the same id left behind.
    dir_ = fs::temp_directory_path() / ("dv_notas_pedido_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto store =
        dao::sqlitejson::NewSQLDataBase(db_, kColecaoPedido, ::pedido::Pedido::default_instance());
    store->option.field_snake_case = true;
    fila_ = std::make_shared<FilaDasNotas>(db_);
    ASSERT_TRUE(fila_->queue.Initialize(CtxInterno()).ok());
    auto s = NewServiceLocal(store, fila_, {.tokenInterno = testing::Token()});
    ASSERT_TRUE(s.ok()) << s.status();
    s_ = *s;
    notas_ = std::make_shared<NotasFalsas>(db_, fila_.get());
    // This integration has a client for the NFC-e and none for the NF-e or NFS-e, so those two
    // kinds are answered with `kNotaSoNaNuvem`. Tests that need an NFS-e put a client into an
    // integration of their own.
    n_.integracao = NovaIntegracaoDoCaixa(notas_, nullptr);
    // Reads `cfg_` anew on each call, so a test can change a setting between two requests without
    // building the service again. The checks and the receivables step stay unset, so emissions run
    // `ChecagemDaEmissao` and adjust nothing unless a test says otherwise.
    n_.configuracao = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
  }
  void TearDown() override {
    // The service goes first, then the database is closed, and its directory is deleted last.
    // GoogleTest runs this even when an assertion in `SetUp` failed, so `db_` may still be null
    // here.
    s_.reset();
    if (db_) (void)db_->Close();
    fs::remove_all(dir_);
  }

  // A stored document straight in the store (no hooks): closed, with one line
  // and a cash payment.
  ::pedido::Pedido Guarda(int numero, const std::string& situacao = "FECHADO") {
    ::pedido::Pedido d;
    d.set_id(absl::StrCat("2PedidoDeTeste", std::string(12, '0'), numero));
    d.set_numero(numero);
    // The two numbers show up in different places: the note's remarks quote the local id ("P-1"),
    // while the checks' messages quote the number ("Pedido 1"). Expected texts have to use the
    // right one.
    d.set_local_id(absl::StrCat("P-", numero));
    d.set_tipo("ped");
    d.set_situacao(situacao);
    // The amounts agree with each other: 2 × 2.50 gives a line of 5.00, and the customer hands
    // over 10.00 in cash, of which 5.00 is the net payment. A change to the line has to be carried
    // to the payment as well.
    auto* l = d.add_produtos();
    l->set_nome("AGUA");
    l->set_quantidade(2);
    l->set_valorunitario(2.5);
    l->set_valortotal(5);
    auto* p = d.add_pagamentos();
    p->set_tipopagamento("DINHEIRO");
    p->set_formapagamentonome("DINHEIRO");
    p->set_valorpago(10);
    p->set_valorliquido(5);
    p->set_situacao("EFETIVADO");
    EXPECT_TRUE(s_->PedidoServer->dao().Create(CtxInterno(), d).ok());
    return d;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = s_->PedidoServer->dao().Get(CtxInterno(), id);
    // The failure is recorded without ending the test, and an empty document is returned, so the
    // caller's own comparison runs against empty fields instead of a null record.
    EXPECT_TRUE(r.ok() && *r);
    ::pedido::Pedido d;
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  int Linhas(const std::string& tipo) {
    auto all = fila_->queue.All(CtxInterno());
    int n = 0;
    // Counts the queue rows of one kind: "pedido" for documents, "nfe" for notes, whatever their
    // operation. A queue that cannot be read counts as 0 rows, unlike `Guardadas`, which answers
    // -1.
    for (const auto& l : all.ok() ? *all : std::vector<sync::SyncQueueItem>())
      n += l.EntityType == tipo;
    return n;
  }
  // A service over the fixture's store with the notes' part over integracao.
  std::shared_ptr<Service> ComNotas(std::shared_ptr<IntegracaoNFe> integracao) {
    // The returned service shares the store with `s_`, so documents put there by `Guarda` are
    // visible to it and its writes can be read with `Le`. It has no local queue, and
    // `configuracao` stays unset, so the configuration comes from the service itself. On failure
    // the result is null, and callers assert on it before use.
    NotasDoPedido n;
    n.integracao = std::move(integracao);
    auto s = NewServiceLocal(s_->PedidoServer->shared_dao(), nullptr,
                             {.partes = {ParteDeNotas(n)}, .tokenInterno = testing::Token()});
    EXPECT_TRUE(s.ok()) << s.status();
    return s.ok() ? *s : nullptr;
  }
  absl::StatusOr<::pedido::EnviaNFeResponse> Envia(std::vector<std::string> ids,
                                                   const std::string& tipo = "nfce") {
    ::pedido::EnviaNFeRequest r;
    // The ids go in exactly as given, with duplicates and empty strings, because dropping those is
    // part of what the operation is tested for.
    for (auto& id : ids) r.add_ids(id);
    r.set_tipo(tipo);
    return EnviaNFe(*s_, n_, CtxInterno(), r);
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<FilaDasNotas> fila_;
  std::shared_ptr<Service> s_;
  // Declared after `fila_` and so destroyed before it, which the raw queue pointer inside needs.
  // `n_` comes later still, because its integration shares this client.
  std::shared_ptr<NotasFalsas> notas_;
  NotasDoPedido n_;
  ::config::Config cfg_;
};

// The good road from end to end: one request must leave the link on the answer and on the stored
// document, one more document row and one note row. The repeated request then has to be refused
// from the stored link alone, without a second call to the client.
TEST_F(NotasDoPedidoTest, IssuedLinkedAndQueuedInOneCommitAndNotTwice) {
  auto d = Guarda(1);
  // Taken before the emission so that the check below measures the emission's own row, whatever
  // `Guarda` left in the queue.
  const int pedidosAntes = Linhas("pedido");
  auto r = Envia({d.id()});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().nfceid(), "nota-1");
  EXPECT_EQ(r->pedido().nfcesituacao(), "PENDENTE");
  EXPECT_EQ(r->pedido().nfce_forma_emissao(), "cont");
  EXPECT_EQ(r->pedido().nfcenumero(), 1);
  EXPECT_EQ(r->pedido().nfceserie(), 1);
  auto guardado = Le(d.id());
  EXPECT_EQ(guardado.nfceid(), "nota-1");
  EXPECT_EQ(Linhas("pedido"), pedidosAntes + 1) << "the sale goes to the cloud again with its link";
  EXPECT_EQ(Linhas("nfe"), 1);
  ASSERT_EQ(notas_->pedidas.size(), 1u);
  EXPECT_NE(notas_->pedidas[0].obs().find("Referente ao pedido de número P-1."), std::string::npos)
      << notas_->pedidas[0].obs();
  // The cash payment of `Guarda`, DINHEIRO, has to reach the note translated to its fiscal code.
  EXPECT_EQ(notas_->pedidas[0].pagamentos(0).formapagamentocodigo(), "01");

  // The operation reads the document again and finds the link saved by the first request, PENDENTE
  // with form "cont". The checks refuse it before the integration is reached, so `emissoes` stays
  // at 1.
  auto de_novo = Envia({d.id()});
  EXPECT_EQ(de_novo.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(de_novo.status().message(),
            "Pedido 1 já tem uma NFC-e em contingência pendente de autorização. Aguarde a "
            "sincronização.");
  EXPECT_EQ(notas_->emissoes.load(), 1);
  EXPECT_EQ(notas_->Guardadas(), 1);
}

// The note is written and then the document's queue row is refused, so the shared transaction must
// undo everything: no note, no note row, no link. The second request shows that the failure leaves
// nothing behind that would block a new emission.
TEST_F(NotasDoPedidoTest, AFailedSaveTakesTheNoteBack) {
  auto d = Guarda(1);
  fila_->recusaPedidos = true;
  auto r = Envia({d.id()});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message().rfind("Erro ao atualizar pedido: ", 0), 0u) << r.status();
  EXPECT_EQ(notas_->Guardadas(), 0) << "no note without its link";
  EXPECT_EQ(Linhas("nfe"), 0);
  EXPECT_EQ(Le(d.id()).nfceid(), "");
  fila_->recusaPedidos = false;
  auto ok = Envia({d.id()});
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(notas_->Guardadas(), 1);
}

// Two kinds of failure from the client are told apart. A failed precondition is a rule the user
// can act on, so its code and text arrive untouched; an unavailable database becomes an internal
// error whose text gets the prefix "Erro ao enviar nota fiscal: ". Neither may leave a link on the
// document.
TEST_F(NotasDoPedidoTest, AdapterFailures) {
  auto d = Guarda(1);
  notas_->falha =
      absl::FailedPreconditionError("Série da NFC-e deste terminal ainda não definida.");
  auto regra = Envia({d.id()});
  EXPECT_EQ(regra.status(), notas_->falha) << "a business rule passes unchanged";
  notas_->falha = absl::UnavailableError("banco ocupado");
  auto interna = Envia({d.id()});
  EXPECT_EQ(interna.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(interna.status().message(), "Erro ao enviar nota fiscal: banco ocupado");
  EXPECT_EQ(Le(d.id()).nfceid(), "");
}

// Each row must be refused without the client being called. An empty list and a missing kind are
// bad arguments, while a list holding nothing but empty ids has passed that test and ends as
// NotFound. One unknown id refuses the whole request, even next to a good one. The setting that
// allows billing open sales does not open the way for a cancelled one.
TEST_F(NotasDoPedidoTest, Refusals) {
  auto fechado = Guarda(1);
  auto aberto = Guarda(2, "PENDENTE");
  auto cancelado = Guarda(3, "CANCELADO");
  struct Caso {
    const char* nome;
    std::vector<std::string> ids;
    std::string tipo;
    bool faturaAberta;
    absl::StatusCode code;
    std::string mensagem;
  } casos[] = {
      {"sem ids",
       {},
       "nfce",
       false,
       absl::StatusCode::kInvalidArgument,
       "IDs de pedido e tipo não podem ser vazios"},
      {"sem tipo",
       {fechado.id()},
       "",
       false,
       absl::StatusCode::kInvalidArgument,
       "IDs de pedido e tipo não podem ser vazios"},
      {"ids vazios", {"", ""}, "nfce", false, absl::StatusCode::kNotFound, "Pedido não encontrado"},
      {"um desconhecido",
       {fechado.id(), "nao-existe"},
       "nfce",
       false,
       absl::StatusCode::kNotFound,
       "Pedido não encontrado"},
      {"aberto",
       {aberto.id()},
       "nfce",
       false,
       absl::StatusCode::kInvalidArgument,
       "Pedido 2 não está fechado"},
      {"cancelado com faturamento aberto",
       {cancelado.id()},
       "nfce",
       true,
       absl::StatusCode::kInvalidArgument,
       "Pedido 3 cancelado não pode ser faturado"},
      {"NF-e", {fechado.id()}, "nfe", false, absl::StatusCode::kFailedPrecondition, kNotaSoNaNuvem},
      {"NFS-e",
       {fechado.id()},
       "nfse",
       false,
       absl::StatusCode::kFailedPrecondition,
       kNotaSoNaNuvem},
  };
  for (const auto& c : casos) {
    // Set for each row, false included, because `cfg_` lives through the whole loop: otherwise the
    // true of the cancelled row would stay on for the NF-e and NFS-e rows after it.
    cfg_.mutable_vendas()->set_permite_faturar_venda_aberta(c.faturaAberta);
    auto r = Envia(c.ids, c.tipo);
    EXPECT_EQ(r.status().code(), c.code) << c.nome << " " << r.status();
    EXPECT_EQ(r.status().message(), c.mensagem) << c.nome;
  }
  EXPECT_EQ(notas_->emissoes.load(), 0);
  EXPECT_EQ(Linhas("nfe"), 0);
}

// Of the four ids sent, the repeated one and the empty one must drop out. The two lines on the
// note show it, as one line comes from each document and a document counted twice would make
// three. The documents are sent as 7 then 3, yet the remarks list P-3 before P-7 and the answer is
// document 3.
TEST_F(NotasDoPedidoTest, SeveralDocumentsOneNoteAnsweredByTheLowestNumber) {
  auto b = Guarda(7);
  auto a = Guarda(3);
  auto r = Envia({b.id(), a.id(), b.id(), ""});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().numero(), 3);
  EXPECT_EQ(Le(a.id()).nfceid(), "nota-1");
  EXPECT_EQ(Le(b.id()).nfceid(), "nota-1");
  ASSERT_EQ(notas_->pedidas.size(), 1u);
  EXPECT_NE(notas_->pedidas[0].obs().find("Referente aos documentos pedido P-3, P-7."),
            std::string::npos)
      << notas_->pedidas[0].obs();
  EXPECT_EQ(notas_->pedidas[0].produtos_size(), 2);
}

// The link says PENDENTE in contingency, which for a note that exists would refuse the emission,
// as the repeated request in the first test shows. No note with this id is in the store, so
// success here means the dead link was dropped before the checks could hold it against the
// document.
TEST_F(NotasDoPedidoTest, AStaleLinkIsClearedAndIssuedAgain) {
  auto d = Guarda(1);
  d.set_nfceid("nota-que-sumiu");
  d.set_nfcesituacao("PENDENTE");
  d.set_nfce_forma_emissao("cont");
  d.set_nfcechave("35xx");
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), d, {}).ok());
  auto r = Envia({d.id()});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->pedido().nfceid(), "nota-1");
}

TEST(ChecagemDaEmissao, ProductNoteRules) {
  // An empty situation builds a document with no note at all. Otherwise `nota` gives both the id
  // and the number, so two documents with the same `nota` are on the same note: documents 5 and 6
  // both carry `nota-0` with number 0.
  auto doc = [](int numero, const std::string& situacao, const std::string& forma, int nota) {
    ::pedido::Pedido d;
    d.set_numero(numero);
    if (!situacao.empty()) {
      d.set_nfceid(absl::StrCat("nota-", nota));
      d.set_nfcenumero(nota);
      d.set_nfcesituacao(situacao);
      d.set_nfce_forma_emissao(forma);
    }
    return d;
  };
  // Who reports what: the authorised note and the pending contingency note come from the
  // per-document check, the other live notes from the grouped one. Documents 5 and 6 share a
  // typed-in note and so give one message naming both. A rejected note no longer counts, and for
  // an NFS-e the product notes are not looked at.
  struct Caso {
    const char* nome;
    std::vector<::pedido::Pedido> docs;
    std::string tipo;
    std::vector<std::string> mensagens;
  } casos[] = {
      {"sem nota", {doc(1, "", "", 0)}, "nfce", {}},
      {"autorizada",
       {doc(1, "AUTORIZADA", "nor", 4)},
       "nfce",
       {"Pedido 1 já possui nota fiscal de produto AUTORIZADA vinculada"}},
      {"contingência pendente",
       {doc(2, "PENDENTE", "cont", 4)},
       "nfce",
       {"Pedido 2 já tem uma NFC-e em contingência pendente de autorização. Aguarde a "
        "sincronização."}},
      {"rejeitada", {doc(3, "REJEITADA", "cont", 4)}, "nfce", {}},
      {"dois na mesma digitada",
       {doc(5, "DIGITADA", "", 0), doc(6, "DIGITADA", "", 0)},
       "nfce",
       {"Os pedidos 5, 6 já estão em uma NFC-e gerada e ainda não enviada. Abra essa nota em DF-e "
        "> NFC-e para "
        "enviar, ou exclua-a para gerar outra."}},
      {"pendente normal",
       {doc(7, "PENDENTE", "nor", 15)},
       "nfce",
       {"O pedido 7 já está na NFC-e nº 15, com situação PENDENTE."}},
      {"NFS-e não olha notas de produto", {doc(8, "AUTORIZADA", "nor", 4)}, "nfse", {}},
  };
  for (const auto& c : casos) {
    auto v = validation::Validation::NewWithContext(Context());
    // The per-document check has to run over all documents first, because `ValidaNotaProdutoAtiva`
    // leaves out those it reported. The exact comparison below would show a doubled message as
    // well as a missing one.
    for (const auto& d : c.docs) ValidateEmissaoProduto(v, d, c.tipo);
    ValidaNotaProdutoAtiva(v, c.docs, c.tipo);
    EXPECT_EQ(v.GetErrors(), c.mensagens) << c.nome;
  }
}

// A document built for the checks: number, customer (id, CPF/CNPJ, name),
// product lines (true: billed as a service) and service lines.
::pedido::Pedido DocDaChecagem(int numero, const std::string& pessoaId, const std::string& cpf,
                               const std::string& nome, std::vector<bool> produtos,
                               int servicos = 0) {
  ::pedido::Pedido d;
  d.set_numero(numero);
  d.mutable_pessoa()->set_id(pessoaId);
  d.mutable_pessoa()->set_cpfcnpj(cpf);
  d.mutable_pessoa()->set_nome(nome);
  for (bool comoServico : produtos) {
    auto* p = d.add_produtos();
    p->set_nome("ITEM");
    // This code on a product line is what moves it to the service note: document 3, with one such
    // line, has no products for an NF-e, while document 1 with the same kind of line is accepted
    // for an NFS-e.
    if (comoServico) p->mutable_servico_nfse()->set_codigo_servico_codigo("14.01");
  }
  for (int i = 0; i < servicos; ++i) d.add_servicos()->set_serviconome("MAO DE OBRA");
  return d;
}

// The rules of one note for several documents, which a single document skips. The customer is
// compared first, and a mismatch ends the check: in the row with BIA, document 2 has no products
// either, but the customer message stands alone. Customers are matched by id, then by CPF/CNPJ,
// and two documents with neither count as the same customer.
TEST(ChecagemDaEmissao, OneNoteForSeveralDocuments) {
  auto ana = [](int n, std::vector<bool> produtos = {false}, int servicos = 0) {
    return DocDaChecagem(n, "p-ana", "", "ANA", std::move(produtos), servicos);
  };
  // Puts the document in an NFS-e that has an id but no situation, thus generated and not yet
  // authorised. Documents that are all in the same one may be sent again; when some are outside
  // it, the generated note has to be deleted first.
  auto nfseGerada = [](::pedido::Pedido d, const std::string& id) {
    d.mutable_dfe()->mutable_nfse()->set_id(id);
    return d;
  };
  struct Caso {
    const char* nome;
    std::vector<::pedido::Pedido> docs;
    std::string tipo;
    std::vector<std::string> mensagens;
  } casos[] = {
      {"one document: no grouped rule", {DocDaChecagem(1, "", "", "", {})}, "nfce", {}},
      {"same customer", {ana(1), ana(2)}, "nfe", {}},
      {"third of another customer: named with the first, content unchecked",
       {ana(1), ana(2, {}), DocDaChecagem(3, "p-bia", "", "BIA", {})},
       "nfce",
       {"Os pedidos precisam ser do mesmo cliente para sair numa nota só: o pedido 1 é de ANA e "
        "o pedido 3, de BIA."}},
      {"no customer on either counts as one",
       {DocDaChecagem(1, "", "", "", {false}), DocDaChecagem(2, "", "", "", {false})},
       "nfce",
       {}},
      {"CPF when there is no id; a missing name is read out",
       {DocDaChecagem(1, "", "111", "", {false}), DocDaChecagem(2, "", "222", "CAIO", {false})},
       "nfce",
       {"Os pedidos precisam ser do mesmo cliente para sair numa nota só: o pedido 1 é de "
        "consumidor não identificado e o pedido 2, de CAIO."}},
      {"no product line, or only lines billed as services",
       {ana(1), ana(2, {}), ana(3, {true})},
       "nfe",
       {"Pedido 2 não tem produtos para a nota.", "Pedido 3 não tem produtos para a nota."}},
      {"a product line billed as a service goes on an NFS-e",
       {ana(1, {true}), ana(2, {}, 1)},
       "nfse",
       {}},
      {"nothing for an NFS-e",
       {ana(1, {false}), ana(2, {}, 1)},
       "nfse",
       {"Pedido 1 não tem serviços para a NFS-e."}},
      {"all in one generated NFS-e may go again",
       {nfseGerada(ana(1, {}, 1), "nfse-9"), nfseGerada(ana(2, {}, 1), "nfse-9")},
       "nfse",
       {}},
      {"only some in a generated NFS-e",
       {nfseGerada(ana(1, {}, 1), "nfse-9"), ana(2, {}, 1)},
       "nfse",
       {"Pedido 1 já tem uma NFS-e gerada e ainda não autorizada. Exclua essa NFS-e para faturar "
        "o pedido junto com os outros."}},
  };
  for (const auto& c : casos) {
    auto v = validation::Validation::NewWithContext(Context());
    ChecagemDaEmissao(v, c.docs, c.tipo);
    EXPECT_EQ(v.GetErrors(), c.mensagens) << c.nome;
  }
}

// Service notes are recorded in two places, under `dfe.nfse` and in the document's own key and
// situation, and either can stop an emission. Situations count with or without the "SITUACAO_"
// prefix. An authorised note filled in at both places still gives one message, and a key on its
// own blocks unless its situation is rejected or cancelled.
TEST(ChecagemDaEmissao, ServiceNoteRulesAndTheLiveProductNote) {
  auto doc = [](const std::string& id, const std::string& situacao, const std::string& chave,
                const std::string& situacaoDoc) {
    auto d = DocDaChecagem(5, "p", "", "ANA", {}, 1);
    d.mutable_dfe()->mutable_nfse()->set_id(id);
    d.mutable_dfe()->mutable_nfse()->set_situacao(situacao);
    d.set_nfsechave(chave);
    d.set_nfsesituacao(situacaoDoc);
    return d;
  };
  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
    std::vector<std::string> mensagens;
  } casos[] = {
      {"none", doc("", "", "", ""), {}},
      {"authorised, prefixed",
       doc("n1", "SITUACAO_AUTORIZADA", "CH", "SITUACAO_AUTORIZADA"),
       {"Pedido 5 já possui nota fiscal de serviço AUTORIZADA vinculada"}},
      {"processing, prefixed",
       doc("n1", "SITUACAO_PROCESSANDO", "", ""),
       {"Pedido 5 tem uma NFS-e em processamento. Aguarde o resultado nas notificações antes de "
        "emitir outra."}},
      {"a key still alive",
       doc("", "", "CH", "PENDENTE"),
       {"Pedido 5 já possui uma NFSe (Serviço) autorizada ou em processamento."}},
      {"a rejected key", doc("", "", "CH", "REJEITADA"), {}},
      {"a cancelled key, prefixed", doc("", "", "CH", "SITUACAO_CANCELADA"), {}},
  };
  for (const auto& c : casos) {
    auto v = validation::Validation::NewWithContext(Context());
    ValidateEmissao(v, c.doc, "nfse");
    EXPECT_EQ(v.GetErrors(), c.mensagens) << c.nome;
    // The same document is checked again as an NF-e and must pass: a service note does not stand
    // in the way of a product note.
    auto produto = validation::Validation::NewWithContext(Context());
    ValidateEmissao(produto, c.doc, "nfe");
    EXPECT_TRUE(produto.Validated()) << c.nome << ": a service note is no product note";
  }

  ::pedido::Pedido d;
  EXPECT_FALSE(NotaProdutoAtiva(d).has_value());
  d.set_nfeid("nfe-1");
  d.set_nfesituacao("REJEITADA");
  d.set_nfceid("nfce-2");
  d.set_nfcesituacao("PENDENTE");
  d.set_nfcenumero(15);
  auto viva = NotaProdutoAtiva(d);
  ASSERT_TRUE(viva.has_value()) << "a rejected NF-e leaves the NFC-e as the live note";
  EXPECT_EQ(viva->tipo, "NFC-e");
  EXPECT_EQ(viva->id, "nfce-2");
  EXPECT_EQ(viva->numero, 15);
  // With both notes alive the NF-e is the one returned, since it is looked at before the NFC-e. A
  // note that is merely typed in, DIGITADA, already counts as live.
  d.set_nfesituacao("DIGITADA");
  EXPECT_EQ(NotaProdutoAtiva(d)->tipo, "NF-e");
}

// Two refusals by the grouped rules on stored documents, seen through the whole operation: first
// different customers, then a document without products. In neither case may the client be called,
// a note row be queued or a link be written.
TEST_F(NotasDoPedidoTest, DocumentsThatCannotShareANoteIssueNothing) {
  auto a = Guarda(1);
  auto b = Guarda(2);
  a.mutable_pessoa()->set_id("p-ana");
  a.mutable_pessoa()->set_nome("ANA");
  b.mutable_pessoa()->set_id("p-bia");
  b.mutable_pessoa()->set_nome("BIA");
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), a, {}).ok());
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), b, {}).ok());
  auto r = Envia({a.id(), b.id()});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(),
            "Os pedidos precisam ser do mesmo cliente para sair numa nota só: o pedido 1 é de ANA "
            "e o pedido 2, de BIA.");

  // The customers now match, which lets the check get past its first rule and on to the content of
  // each document. Without this change the customer message would come back and hide the missing
  // products.
  b.mutable_pessoa()->set_id("p-ana");
  b.clear_produtos();
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), b, {}).ok());
  auto vazio = Envia({a.id(), b.id()});
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(vazio.status().message(), "Pedido 2 não tem produtos para a nota.");
  EXPECT_EQ(notas_->emissoes.load(), 0);
  EXPECT_EQ(Linhas("nfe"), 0);
  EXPECT_EQ(Le(a.id()).nfceid(), "");
}

// Four requests for the same document at once, as after an impatient double click. They wait on
// the document's record lock, so the three that come later read it with the first one's link and
// are refused by the checks. One note and one note row are left.
TEST_F(NotasDoPedidoTest, ConcurrentRequestsIssueOneNote) {
  auto d = Guarda(1);
  std::atomic<int> ok{0}, recusadas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      auto r = Envia({d.id()});
      (r.ok() ? ok : recusadas)++;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(recusadas.load(), 3);
  EXPECT_EQ(notas_->Guardadas(), 1);
  EXPECT_EQ(Linhas("nfe"), 1);
}

// Follows one document through reading back, printing and linking by hand. The calls before the
// emission cover a missing id and a missing link; those after it need the link that `Envia` saves,
// so the order of the steps matters.
TEST_F(NotasDoPedidoTest, SynchroniseLinkAndPrint) {
  auto d = Guarda(1);
  ::pedido::SincronizaNFeRequest sr;
  auto vazio = SincronizaNFe(*s_, n_, CtxInterno(), sr);
  EXPECT_EQ(vazio.status().message(), "ID do pedido não pode ser vazio");
  sr.set_id(d.id());
  EXPECT_EQ(SincronizaNFe(*s_, n_, CtxInterno(), sr).status().message(),
            "Pedido não possui nota fiscal vinculada");

  ::pedido::DfeDanfeRequest dr;
  dr.set_id(d.id());
  dr.set_tipo("nfce");
  EXPECT_EQ(DfeDanfe(*s_, n_, CtxInterno(), dr).status().message(),
            "Pedido não possui uma nota fiscal vinculada");

  ASSERT_TRUE(Envia({d.id()}).ok());
  auto s = SincronizaNFe(*s_, n_, CtxInterno(), sr);
  ASSERT_TRUE(s.ok()) << s.status();
  EXPECT_EQ(s->pedido().nfcesituacao(), "PENDENTE");

  // HTML is asked for, and the adapter alone would pass HTML on, as the test of the DANFE kinds
  // shows. The report form recorded below is therefore chosen by `DfeDanfe`, which does not follow
  // the requested format.
  dr.set_format(::pedido::DANFE_FORMAT_HTML);
  auto danfe = DfeDanfe(*s_, n_, CtxInterno(), dr);
  ASSERT_TRUE(danfe.ok()) << danfe.status();
  EXPECT_EQ(danfe->response().template_(), "{\"DANFENFCe\":1}");
  ASSERT_EQ(notas_->danfes.size(), 1u);
  EXPECT_EQ(notas_->danfes[0].danfe_tipo(), ::nfe::DANFE_TIPO_REPORT) << "always the report form";
  EXPECT_EQ(notas_->danfes[0].ids(0), "nota-1");
  dr.set_tipo("nfe");
  EXPECT_EQ(DfeDanfe(*s_, n_, CtxInterno(), dr).status().message(), kNotaSoNaNuvem)
      << "no NF-e service here";

  // Manual link: the kind is upper-cased; a live link is refused.
  auto e = Guarda(2);
  ::pedido::VinculoNfManualRequest vr;
  vr.set_id(e.id());
  vr.set_nfeid("nota-1");
  EXPECT_EQ(VinculaNFManual(*s_, n_, CtxInterno(), vr).status().message(),
            "Parâmetros não podem ser vazios");
  vr.set_nfetipo("nfe");
  EXPECT_EQ(VinculaNFManual(*s_, n_, CtxInterno(), vr).status().message(), kNotaSoNaNuvem);
  vr.set_nfetipo("xyz");
  EXPECT_EQ(VinculaNFManual(*s_, n_, CtxInterno(), vr).status().message(),
            "Tipo de nota fiscal inválido");
  // The note linked here already belongs to document 1, and linking it to a second one is
  // accepted. What counts is whether the receiving document has a live link, which the step after
  // this one tries with an authorised NFC-e.
  vr.set_nfetipo("nfce");
  auto v = VinculaNFManual(*s_, n_, CtxInterno(), vr);
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ(Le(e.id()).nfceid(), "nota-1");
  auto f = Le(e.id());
  f.set_nfcesituacao("AUTORIZADA");
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), f, {}).ok());
  EXPECT_EQ(VinculaNFManual(*s_, n_, CtxInterno(), vr).status().message(),
            "Pedido já possui nota fiscal NFC-e vinculada");
}

// The rows run in order on one stored document, so each expected mode builds on the row before:
// empty, then "emi", still "emi" after the refused "EMI", then "sem", then empty again. A carrier
// without a mode gets "emi", modes are matched by exact case, and a request with neither carrier
// nor mode clears the stored one. Row two also shows that an unknown id does not fail the request.
TEST_F(NotasDoPedidoTest, Carrier) {
  auto d = Guarda(1);
  struct Caso {
    const char* nome;
    std::vector<std::string> ids;
    std::string pessoa, modo;
    absl::StatusCode code;
    std::string modoGuardado;
  } casos[] = {
      {"sem ids", {}, "", "", absl::StatusCode::kInvalidArgument, ""},
      {"transportador sem modo",
       {d.id(), "nao-existe"},
       "transp-1",
       "",
       absl::StatusCode::kOk,
       "emi"},
      {"maiúsculas", {d.id()}, "", "EMI", absl::StatusCode::kInvalidArgument, "emi"},
      {"sem frete", {d.id()}, "", "sem", absl::StatusCode::kOk, "sem"},
      {"nada", {d.id()}, "", "", absl::StatusCode::kOk, ""},
  };
  for (const auto& c : casos) {
    ::pedido::SetCarrierRequest r;
    for (const auto& id : c.ids) r.add_ids(id);
    r.set_carrier_person_id(c.pessoa);
    r.set_carrier_name(c.pessoa.empty() ? "" : "TRANSPORTES");
    r.set_freight_mode(c.modo);
    auto st = SetCarrier(*s_, CtxInterno(), r);
    EXPECT_EQ(st.status().code(), c.code) << c.nome << " " << st.status();
    EXPECT_EQ(Le(d.id()).delivery().freight_mode(), c.modoGuardado) << c.nome;
  }
  ::pedido::SetCarrierRequest r;
  r.add_ids(d.id());
  r.set_freight_mode("EMI");
  EXPECT_EQ(SetCarrier(*s_, CtxInterno(), r).status().message(),
            "Modalidade do frete inválida: EMI precisa ser uma das seguintes opções : "
            "emi,des,ter,sem, valor recebido "
            "foi 'EMI'");
}

// The answer depends on the kind of link: an NFC-e gets `kCancelaSoNaNuvem`, an NF-e gets
// `kNotaSoNaNuvem`, and a document without a note passes. The second half asks the same through
// the service, where the step is added by `ParteDeNotas`.
TEST(CancelamentoComNota, RefusedOnTheTerminalWithTheRightText) {
  ::pedido::Pedido d;
  EXPECT_TRUE(RecusaCancelamentoComNota(d).ok());
  d.set_nfceid("nota-1");
  EXPECT_EQ(RecusaCancelamentoComNota(d), absl::FailedPreconditionError(kCancelaSoNaNuvem));
  ::pedido::Pedido nfe;
  nfe.set_nfeid("nfe-1");
  EXPECT_EQ(RecusaCancelamentoComNota(nfe), absl::FailedPreconditionError(kNotaSoNaNuvem));
  // The cancel road's fiscal step answers the same on the terminal, keyed or not.
  NotasDoPedido n;
  // Built without clients, so the refusal has to be decided from the document's links, with no
  // note service involved.
  n.integracao = NovaIntegracaoDoCaixa(nullptr, nullptr);
  auto s = Service::New({.partes = {ParteDeNotas(n)}});
  ASSERT_TRUE(s->NotasDisponiveis());
  EXPECT_EQ(s->CancelaNotasDoPedido(Context(), d, "motivo qualquer aqui"),
            absl::FailedPreconditionError(kCancelaSoNaNuvem));
  d.set_nfcechave("35xx");
  EXPECT_EQ(s->CancelaNotasDoPedido(Context(), d, "motivo qualquer aqui"),
            absl::FailedPreconditionError(kCancelaSoNaNuvem));
  ::pedido::Pedido semNota;
  EXPECT_TRUE(s->CancelaNotasDoPedido(Context(), semNota, "motivo qualquer aqui").ok());
  EXPECT_EQ(semNota.situacao(), "") << "nothing changed";
}

// What the adapter decides without a client, since none is given here. A correction with no ids is
// a success and one with an id is refused; an NFS-e is refused even for an empty document, before
// its content matters.
TEST(Adaptador, SmallOperations) {
  auto a = NovaIntegracaoDoCaixa(nullptr, nullptr);
  EXPECT_EQ(a->GetIntegracaoNome(), "Orvantel ERP");
  EXPECT_EQ(*a->GetDanfeUrl(Context(), "qualquer"), "");
  EXPECT_TRUE(a->CorrecaoMovimentacao(Context(), {}, {}).ok()) << "no ids, no call";
  EXPECT_EQ(a->CorrecaoMovimentacao(Context(), NotasDaCorrecao{{"n1"}, {}}, {}),
            absl::FailedPreconditionError(kNotaSoNaNuvem));
  EXPECT_TRUE(a->terminalNumbering);
  std::vector<::pedido::Pedido> docs(1);
  EXPECT_EQ(a->EnviaNota(Context(), docs, ::config::Config(), "nfse", false).status(),
            absl::FailedPreconditionError(kNotaSoNaNuvem));
  ::pedido::Pedido ligado;
  ligado.mutable_dfe()->mutable_nfse()->set_id("nfse-1");
  ligado.set_nfceid("nota-1");
  EXPECT_EQ(a->SincronizaDfe(Context(), ligado).status(),
            absl::FailedPreconditionError(kNotaSoNaNuvem))
      << "the NFS-e wins and this edition cannot read it";
  EXPECT_EQ(a->SincronizaDfe(Context(), ::pedido::Pedido()).status().message(),
            "Pedido nao esta vinculado a nenhum tipo de nota fiscal eletronica");
}

// A client that records the print request and answers what it is told.
class ImpressaoFalsa : public ClienteDeNotas {
 public:
  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context&,
                                                     const ::nfe::EmitirNfeRequest&) override {
    ++emissoes;
    return resposta;
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context&,
                                                  const ::nfe::CreateNfeRequest& r) override {
    ++criacoes;
    ::nfe::CreateNfeResponse out;
    *out.mutable_nfe() = r.nfe();
    out.mutable_nfe()->set_id("dig-1");
    out.mutable_nfe()->set_situacao("DIGITADA");
    return out;
  }
  absl::StatusOr<::nfe::GetNfeResponse> Get(const Context&,
                                            const ::nfe::GetNfeRequest& r) override {
    ::nfe::GetNfeResponse out;
    // The id "troca" is a switch: the answer then carries the id "outra", as if the service had
    // returned a different note. Other ids are echoed back.
    out.mutable_nfe()->set_id(r.id() == "troca" ? "outra" : r.id());
    out.mutable_nfe()->set_situacao("PENDENTE");
    return out;
  }
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context&,
                                             const ::nfe::DanfeRequest& r) override {
    pedida = r;
    return ::nfe::DanfeResponse();
  }
  ::nfe::DanfeRequest pedida;
  ::nfe::EmitirNfeResponse resposta;
  int emissoes = 0, criacoes = 0;
};

TEST(Adaptador, DanfeKindsAndAnEmptyAnswer) {
  auto c = std::make_shared<ImpressaoFalsa>();
  auto a = NovaIntegracaoDoCaixa(c, nullptr);
  ::pedido::Pedido d;
  // Both links are set so that the requested kind, and not whichever link is found first, must
  // pick the id that is printed.
  d.set_nfceid("nfce-1");
  d.set_nfeid("nfe-1");
  struct Caso {
    ::pedido::DanfeFormat formato;
    ::nfe::DanfeTipo tipo;
  } casos[] = {{::pedido::DANFE_FORMAT_UNSPECIFIED, ::nfe::DANFE_TIPO_REPORT},
               {::pedido::DANFE_FORMAT_REPORT, ::nfe::DANFE_TIPO_REPORT},
               {::pedido::DANFE_FORMAT_HTML, ::nfe::DANFE_TIPO_HTML},
               {::pedido::DANFE_FORMAT_PDF, ::nfe::DANFE_TIPO_PDF}};
  for (const auto& k : casos) {
    auto r = a->GetDanfe(Context(), d, ::pedido::NFCE, k.formato);
    // No note in the answer: said with a status, not as an internal error.
    EXPECT_EQ(r.status(), absl::NotFoundError("nenhuma nota encontrada"));
    EXPECT_EQ(c->pedida.danfe_tipo(), k.tipo);
    EXPECT_EQ(c->pedida.ids(0), "nfce-1") << "the NFC-e id even with an NF-e link";
  }

  // A reply carrying another note reads as no note.
  ::pedido::Pedido troca;
  troca.set_nfceid("troca");
  // The adapter compares the id in the answer with the one it asked for. Here "outra" comes back
  // for "troca", so the result is empty with OK status, and callers have to look at `Id` and not
  // at the status alone.
  auto sync = a->SincronizaDfe(Context(), troca);
  ASSERT_TRUE(sync.ok());
  EXPECT_EQ(sync->Id, "");

  // Only-generate settings create the note instead of issuing it; an
  // emission answered without id gives an empty result.
  ::config::Config cfg;
  // This setting sends the emission to `Create` instead of `EmitirNfe`, so the note comes back
  // DIGITADA and without a key. The later call with a default configuration goes to `EmitirNfe`,
  // whose untouched answer has no id and gives an empty result rather than an error.
  cfg.mutable_vendas()->mutable_integracoes()->mutable_nfe()->set_tipo_geracao(
      ::config::APENAS_GERACAO);
  std::vector<::pedido::Pedido> docs(1);
  docs[0].add_produtos()->set_nome("A");
  auto criada = a->EnviaNota(Context(), docs, cfg, "nfce", false);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(c->criacoes, 1);
  EXPECT_EQ(c->emissoes, 0);
  EXPECT_EQ(criada->Situacao, "DIGITADA");
  EXPECT_EQ(criada->Chave, "");
  auto semId = a->EnviaNota(Context(), docs, ::config::Config(), "nfce", false);
  ASSERT_TRUE(semId.ok());
  EXPECT_EQ(c->emissoes, 1);
  EXPECT_EQ(semId->Id, "");
}

// The cloud's note client: lists by key and cancels or returns.
class NotasDaNuvem : public ImpressaoFalsa {
 public:
  bool ListaECancela() const override { return true; }
  absl::StatusOr<::nfe::ListNfeResponse> List(const Context&,
                                              const ::nfe::ListNfeRequest& r) override {
    chaves.push_back(r.chaves(0));
    ::nfe::ListNfeResponse out;
    // An unknown key is answered with an empty list and OK status, and the adapter has to turn
    // that into its "não foi localizada" message. The lookup uses the first key of the request, so
    // a call must carry at least one.
    auto it = notas.find(r.chaves(0));
    if (it != notas.end()) *out.add_nfelist() = it->second;
    return out;
  }
  absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> CancelaOuGeraDevolucao(
      const Context&, const ::nfe::CancelaOuGeraDevolucaoRequest& r) override {
    cancelados.push_back(r.id());
    return cancelamento;
  }
  absl::Status CorrecaoMovimentacao(const Context&,
                                    const ::nfe::CorrecaoMovimentacaoRequest& r) override {
    // Each call is kept as its own list, so a size of 1 shows that the ids of several documents
    // went out in a single request.
    corrigidas.push_back(std::vector<std::string>(r.ids().begin(), r.ids().end()));
    destino = r.produto_destino_id();
    return falhaNaCorrecao;
  }
  std::map<std::string, ::nfe::Nfe> notas;  // by key
  ::nfe::CancelaOuGeraDevolucaoResponse cancelamento;
  std::vector<std::string> chaves, cancelados;
  std::vector<std::vector<std::string>> corrigidas;
  std::string destino;
  absl::Status falhaNaCorrecao;
};

// Both notes of one document are handled in a single call, each at its own service and found by
// its key. The NF-e is already CANCELADA at the service though the document still says AUTORIZADA,
// so its state is copied and nothing is cancelled again. The NFC-e comes back as a return note,
// and the document's link moves from `nfce-1` to `dev-1`.
TEST(Adaptador, CancelOrReturnWithTheCloudsClients) {
  auto nfe = std::make_shared<NotasDaNuvem>();
  auto nfce = std::make_shared<NotasDaNuvem>();
  NfeOrvantel a;
  a.nfeClient = nfe;
  a.nfceClient = nfce;
  ::nfe::Nfe cancelada;
  cancelada.set_id("nfe-1");
  cancelada.set_situacao("CANCELADA");
  nfe->notas["K-NFE"] = cancelada;
  ::nfe::Nfe viva;
  viva.set_id("nfce-1");
  viva.set_situacao("PENDENTE");
  nfce->notas["K-NFCE"] = viva;
  // The NFC-e comes back as an authorised return note.
  auto* devolucao = nfce->cancelamento.mutable_nfe();
  devolucao->set_id("dev-1");
  devolucao->set_situacao("AUTORIZADA");
  devolucao->set_chave("K-DEV");
  devolucao->set_numero(99);

  ::pedido::Pedido d;
  d.set_nfeid("nfe-1");
  d.set_nfechave("K-NFE");
  d.set_nfesituacao("AUTORIZADA");
  d.set_nfceid("nfce-1");
  d.set_nfcechave("K-NFCE");
  ASSERT_TRUE(a.CancelaOuGeraDevolucao(Context(), d, "cliente desistiu da compra").ok());
  EXPECT_TRUE(nfe->cancelados.empty()) << "an already cancelled NF-e is not cancelled again";
  EXPECT_EQ(d.nfesituacao(), "CANCELADA");
  EXPECT_EQ(d.nfeid(), "nfe-1");
  EXPECT_EQ(nfce->cancelados, std::vector<std::string>{"nfce-1"});
  EXPECT_EQ(d.nfceid(), "dev-1");
  EXPECT_EQ(d.nfcechave(), "K-DEV");
  EXPECT_EQ(d.nfcenumero(), 99);

  ::pedido::Pedido sumida;
  sumida.set_nfechave("K-NAO");
  EXPECT_EQ(a.CancelaOuGeraDevolucao(Context(), sumida, "motivo do cancelamento").message(),
            "NF-e K-NAO vinculada a este pedido não foi localizada");
  // With the answer emptied, the service reports success but gives no note. The adapter must not
  // take that for a cancellation, so it answers that SEFAZ did not confirm it.
  nfce->cancelamento.Clear();
  ::pedido::Pedido semConfirmacao;
  semConfirmacao.set_nfcechave("K-NFCE");
  auto st = a.CancelaOuGeraDevolucao(Context(), semConfirmacao, "motivo do cancelamento");
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message().rfind("A SEFAZ não confirmou o cancelamento da NFC-e", 0), 0u) << st;

  // Reading back: by id, the NFC-e before the NF-e.
  ::pedido::Pedido lida;
  lida.set_nfeid("nfe-9");
  lida.set_nfceid("nfce-9");
  auto r = a.SincronizaDfe(Context(), lida);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Id, "nfce-9");
  EXPECT_EQ(r->Situacao, "PENDENTE");
}

// The receivables are adjusted once, and their failure is not passed on: the request still
// succeeds and the link stays saved. An error from this step must not be made to fail the
// emission, since the note already exists.
TEST_F(NotasDoPedidoTest, ReceivablesThatCannotBeAdjustedDoNotUndoTheNote) {
  auto d = Guarda(1);
  int chamadas = 0;
  n_.acertaContasDaNota = [&](const Context&, const std::map<std::string, double>&,
                              const std::vector<::pedido::Pedido>& docs) {
    ++chamadas;
    EXPECT_EQ(docs.size(), 1u);
    return absl::InternalError("contas indisponíveis");
  };
  auto r = Envia({d.id()});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(chamadas, 1);
  EXPECT_EQ(Le(d.id()).nfceid(), "nota-1");
}

// Where an NFS-e service exists, the note operation issues the NFS-e of the
// documents' services and links it.
TEST_F(NotasDoPedidoTest, AnNfseIsIssuedAndLinkedWhereTheServiceExists) {
  auto nfse = std::make_shared<testing::NfseFalsa>();
  nfse->resposta.set_id("nfse-1");
  nfse->resposta.set_numero("31");
  nfse->resposta.set_situacao(::nfse::SITUACAO_AUTORIZADA);
  nfse->resposta.set_chave_acesso("CHAVE-NFSE");
  auto integracao = NovaIntegracaoDoCaixa(notas_, nullptr);
  integracao->nfseClient = nfse;
  n_.integracao = integracao;
  auto d = Guarda(4);
  // Without product lines the document has services alone, 1 × 40.00. The note's total must come
  // from them: the payment left by `Guarda` still says 5.00 net, so a total taken from there would
  // show up as wrong.
  d.clear_produtos();
  auto* sv = d.add_servicos();
  sv->set_serviconome("INSTALACAO");
  sv->set_quantidade(1);
  sv->set_valorunitario(40);
  sv->set_total(40);
  d.set_valortotalservico(40);
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), d, {}).ok());
  auto r = Envia({d.id()}, "nfse");
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(nfse->emitidas.size(), 1u);
  EXPECT_DOUBLE_EQ(nfse->emitidas[0].total(), 40);
  const auto lido = Le(d.id());
  // The link is spread over two places: id and number under `dfe.nfse`, key and situation in the
  // document's own fields. The emission checks read both, so both have to be written.
  EXPECT_EQ(lido.dfe().nfse().id(), "nfse-1");
  EXPECT_EQ(lido.dfe().nfse().numero(), "31");
  EXPECT_EQ(lido.nfsechave(), "CHAVE-NFSE");
  EXPECT_EQ(lido.nfsesituacao(), "SITUACAO_AUTORIZADA");
  EXPECT_EQ(notas_->emissoes.load(), 0);
}

// The cancel road's fiscal step refuses a note that bills other documents
// too (the live one: the NF-e, else the NFC-e), naming them; a note of the
// document alone goes on to the integration.
TEST_F(NotasDoPedidoTest, ANoteThatBillsOtherDocumentsIsNotCancelledWithOne) {
  auto nfe = std::make_shared<NotasDaNuvem>();
  auto nfce = std::make_shared<NotasDaNuvem>();
  auto integracao = std::make_shared<NfeOrvantel>();
  integracao->nfeClient = nfe;
  integracao->nfceClient = nfce;
  auto s = ComNotas(integracao);
  ASSERT_TRUE(s);
  // The links are saved and not just set in memory, because the step has to find the other
  // documents that point to the same note.
  auto liga = [&](int numero, const std::string& nfeId, const std::string& nfeSit,
                  const std::string& nfceId) {
    auto d = Guarda(numero);
    d.set_nfeid(nfeId);
    d.set_nfesituacao(nfeSit);
    d.set_nfceid(nfceId);
    if (!nfceId.empty()) d.set_nfcesituacao("AUTORIZADA");
    EXPECT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), d, {}).ok());
    return d;
  };
  auto um = liga(1, "nfe-1", "AUTORIZADA", "");
  liga(2, "nfe-1", "AUTORIZADA", "");
  liga(3, "nfe-1", "AUTORIZADA", "");
  // Its NF-e cancelled already: the live NFC-e it shares decides.
  auto quatro = liga(4, "nfe-9", "CANCELADA", "nfce-4");
  liga(5, "", "", "nfce-4");
  auto so = liga(6, "nfe-6", "AUTORIZADA", "");
  // Set on the copy passed to the step, after the document was stored. The integration looks the
  // note up by this key and finds it cancelled, so document 6 takes on CANCELADA without a cancel
  // call being sent.
  so.set_nfechave("K-6");
  ::nfe::Nfe cancelada;
  cancelada.set_id("nfe-6");
  cancelada.set_situacao("CANCELADA");
  nfe->notas["K-6"] = cancelada;

  // Document 1 shares its NF-e with 2 and 3, which the message names. For document 4 the cancelled
  // NF-e is passed over and the NFC-e it shares with document 5 decides. Document 6 is alone on
  // its note and goes on to the integration.
  struct Caso {
    ::pedido::Pedido doc;
    std::string mensagem;
  } casos[] = {
      {um,
       "A nota fiscal deste documento também fatura os documentos 2, 3. Cancele a nota no módulo "
       "de notas fiscais antes de cancelar o documento."},
      {quatro,
       "A nota fiscal deste documento também fatura os documentos 5. Cancele a nota no módulo de "
       "notas fiscais antes de cancelar o documento."},
      {so, ""},
  };
  // Taken by non-const reference because the step writes the new note state into the document it
  // is given.
  for (auto& c : casos) {
    SCOPED_TRACE(c.doc.numero());
    const absl::Status st = s->CancelaNotasDoPedido(CtxInterno(), c.doc, "cliente desistiu");
    if (c.mensagem.empty()) {
      EXPECT_TRUE(st.ok()) << st;
      EXPECT_EQ(c.doc.nfesituacao(), "CANCELADA");
    } else {
      EXPECT_EQ(st, absl::FailedPreconditionError(c.mensagem));
    }
  }
  EXPECT_TRUE(nfe->cancelados.empty() && nfce->cancelados.empty());
  EXPECT_EQ(nfe->chaves, std::vector<std::string>{"K-6"}) << "only the note of one document";
}

// A product correction rewrites the documents, then each note at its own
// service; an edition that cannot correct the notes refuses before anything
// changes, and a note service that fails leaves the documents corrected.
TEST_F(NotasDoPedidoTest, AProductCorrectionReachesEachNoteAtItsService) {
  auto nfe = std::make_shared<NotasDaNuvem>();
  auto nfce = std::make_shared<NotasDaNuvem>();
  auto nuvem = std::make_shared<NfeOrvantel>();
  nuvem->nfeClient = nfe;
  nuvem->nfceClient = nfce;
  std::vector<std::string> ids;
  // The four documents cover an NF-e alone, an NFC-e alone, both, and no note. Document 3 must
  // therefore appear in the lists of both services, and document 4 in neither, though its product
  // is corrected all the same.
  for (const auto& [numero, nfeId, nfceId] : std::vector<std::tuple<int, std::string, std::string>>{
           {1, "nfe-1", ""}, {2, "", "nfce-2"}, {3, "nfe-3", "nfce-3"}, {4, "", ""}}) {
    auto d = Guarda(numero);
    d.mutable_produtos(0)->set_produtoid("p-velho");
    d.set_nfeid(nfeId);
    d.set_nfceid(nfceId);
    ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), d, {}).ok());
    ids.push_back(d.id());
  }
  ::pedido::CorrecaoMovimentacaoRequest req;
  for (const auto& id : ids) req.add_ids(id);
  req.set_produto_origem_id("p-velho");
  req.set_produto_destino_id("p-novo");
  req.set_produto_destino_nome("AGUA SEM GAS");

  // The counter's integration: refused, nothing written.
  auto caixa = ComNotas(NovaIntegracaoDoCaixa(notas_, nullptr));
  ASSERT_TRUE(caixa);
  // The refusal has to come before the first document is written, as the next check shows; a later
  // one would leave the documents corrected and their notes not.
  EXPECT_EQ(CorrecaoMovimentacao(*caixa, CtxInterno(), req).status(),
            absl::FailedPreconditionError(kNotaSoNaNuvem));
  EXPECT_EQ(Le(ids[0]).produtos(0).produtoid(), "p-velho");

  auto s = ComNotas(nuvem);
  ASSERT_TRUE(s);
  auto r = CorrecaoMovimentacao(*s, CtxInterno(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  for (const auto& id : ids) EXPECT_EQ(Le(id).produtos(0).produtoid(), "p-novo") << id;
  ASSERT_EQ(nfe->corrigidas.size(), 1u);
  EXPECT_EQ(nfe->corrigidas[0], (std::vector<std::string>{"nfe-1", "nfe-3"}));
  ASSERT_EQ(nfce->corrigidas.size(), 1u) << "an NFC-e is corrected at the NFC-e service";
  EXPECT_EQ(nfce->corrigidas[0], (std::vector<std::string>{"nfce-2", "nfce-3"}));
  EXPECT_EQ(nfce->destino, "p-novo");

  // The origin is now "p-novo", because the first correction already replaced "p-velho" in the
  // stored lines and the old id would match nothing.
  req.set_produto_origem_id("p-novo");
  req.set_produto_destino_id("p-final");
  nfce->falhaNaCorrecao = absl::UnavailableError("serviço de NFC-e fora do ar");
  // The documents are corrected before the note services are called and are not rolled back when
  // one of them fails. The caller gets the service's error unchanged while the store already holds
  // "p-final".
  EXPECT_EQ(CorrecaoMovimentacao(*s, CtxInterno(), req).status(), nfce->falhaNaCorrecao);
  EXPECT_EQ(Le(ids[1]).produtos(0).produtoid(), "p-final") << "the documents stay corrected";
}

// The NFS-e read back and linked by hand through the NFS-e client: its
// number as a number or as typed, a situation the enumeration lacks by its
// value; a link to an NFS-e the service no longer has is dropped before a
// new emission.
TEST_F(NotasDoPedidoTest, AnNfseIsReadBackLinkedAndAStaleLinkDropped) {
  auto nfse = std::make_shared<testing::NfseFalsa>();
  nfse->resposta.set_id("nfse-7");
  nfse->resposta.set_numero("0042");
  // The value 8 has no name in the enumeration, which an open protobuf enumeration allows. Reading
  // it back must give the text "8" rather than an empty situation.
  nfse->resposta.set_situacao(static_cast<::nfse::Situacao>(8));
  nfse->resposta.set_chave_acesso("CHAVE-7");
  nfse->resposta.set_codigo_verificacao("CV7");
  nfse->resposta.set_url_pdf("https://nfse/7.pdf");
  auto integracao = NovaIntegracaoDoCaixa(notas_, nullptr);
  integracao->nfseClient = nfse;

  ::pedido::Pedido ligado;
  ligado.mutable_dfe()->mutable_nfse()->set_id("nfse-7");
  ligado.set_nfceid("nota-1");
  auto r = integracao->SincronizaDfe(Context(), ligado);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->Id, "nfse-7") << "the NFS-e wins over the NFC-e";
  // The result's number is numeric, so "0042" reads as 42 and loses its zeros. The link made by
  // hand below keeps the text as the service wrote it.
  EXPECT_EQ(r->Numero, 42);
  EXPECT_EQ(r->Situacao, "8");
  EXPECT_EQ(r->Chave, "CHAVE-7");
  EXPECT_EQ(r->CodigoVerificacao, "CV7");
  EXPECT_EQ(r->UrlDanfe, "https://nfse/7.pdf");

  ::pedido::Pedido manual;
  nfse->resposta.set_situacao(::nfse::SITUACAO_PROCESSANDO);
  ASSERT_TRUE(integracao->VinculaNf(Context(), manual, "nfse-7", "NFSE").ok());
  EXPECT_EQ(manual.dfe().nfse().numero(), "0042") << "as the service wrote it";
  EXPECT_EQ(manual.dfe().nfse().situacao(), "SITUACAO_PROCESSANDO");
  EXPECT_EQ(manual.dfe().nfse().chave(), "CHAVE-7");
  EXPECT_EQ(manual.dfe().nfse().url_danfse(), "https://nfse/7.pdf");
  EXPECT_TRUE(absl::IsNotFound(integracao->VinculaNf(Context(), manual, "outra", "NFSE")));

  // Issuing again for a document linked to an NFS-e the service lost.
  n_.integracao = integracao;
  auto d = Guarda(9);
  d.clear_produtos();
  *d.add_servicos() = [] {
    ::pedido::Servico sv;
    sv.set_serviconome("REVISAO");
    sv.set_quantidade(1);
    sv.set_valorunitario(30);
    sv.set_total(30);
    return sv;
  }();
  d.set_valortotalservico(30);
  // The fake service answers for "nfse-7", so this id stands for a note the service no longer has.
  // Had the link been kept, the request would have gone out by id, without the services; the
  // filled service list below shows that a new note was built, and the stored link ends at
  // "nfse-7".
  d.mutable_dfe()->mutable_nfse()->set_id("nfse-perdida");
  d.mutable_dfe()->mutable_nfse()->set_situacao("SITUACAO_DIGITADA");
  d.set_nfsesituacao("SITUACAO_DIGITADA");
  ASSERT_TRUE(s_->PedidoServer->dao().Update(CtxInterno(), d, {}).ok());
  nfse->resposta.set_situacao(::nfse::SITUACAO_AUTORIZADA);
  auto envio = Envia({d.id()}, "nfse");
  ASSERT_TRUE(envio.ok()) << envio.status();
  ASSERT_EQ(nfse->emitidas.size(), 1u);
  EXPECT_FALSE(nfse->emitidas[0].servicos().empty()) << "a new note, not the lost one by id";
  EXPECT_EQ(Le(d.id()).dfe().nfse().id(), "nfse-7");
}

}  // namespace
}  // namespace dv::pedido
