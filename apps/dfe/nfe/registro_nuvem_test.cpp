// The cloud's registration of the NF-e and NFC-e instances and the import of
// issued notes over note stores in memory.
#include "apps/dfe/nfe/registro_nuvem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/http.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/envio_contabil.pb.h"
#include "apps/dfe/nfe/envio_periodo.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "apps/dfe/nfe/eventos_produto.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/link_download.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/testing/sequencias.h"
#include "apps/message/modelos.h"
#include "crypt/jwt.h"
#include "dao/forwarding_crud.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/escritor_na_frente.h"
#include "dao/trava.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "file/zip.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "router/router.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::nfe::registro_teste {
namespace {

using ::nfe::Nfe;

// The tests drive the cloud registration, the import of issued notes and the sending of notes over
// SQLite stores in memory, with clocks, mail, WhatsApp and report generation replaced by lambdas.
// A base fixture builds one NF-e and one NFC-e service on a shared database. A second fixture adds
// recorded messages and templates, and a third adds the period's listings and the accountant's
// records. Work handed to the background has to be waited for before its messages are read. This
// CNPJ is both the issuer in the generated keys and XML and the company in the fixture's settings.
constexpr char kCnpj[] = "11222333000181";

// Plain caller's context of organisation "1", with no internal mark. The tests store and read
// their notes under it, and the job test passes it to show that a job does not reuse it.
Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// Builds a whole 44-digit access key, so equal arguments give the same key and a test can
// recompute it instead of keeping it. Chave("55", 1, 7) joins 352612, the CNPJ, 55, 001,
// 000000007, 1 and 00000007 into 43 digits, and the check digit follows. Series must stay within
// three digits and numbers within eight, or the fields widen and the length breaks.
std::string Chave(const std::string& modelo, int serie, int numero) {
  const std::string k43 =
      absl::StrFormat("352612%s%s%03d%09d1%08d", kCnpj, modelo, serie, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// An authorised note as one nfeProc document, with the same key in the infNFe Id and in the
// protocol's chNFe. Its tpAmb is 2, which the import tests see as the "h" in sequence ids such as
// nfe_h_1. Series and number appear in the XML without the zero padding they have in the key.
std::string Nota(const std::string& modelo, int serie, int numero) {
  const std::string chave = Chave(modelo, serie, numero);
  return absl::StrFormat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe%s" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>%s</mod><serie>%d</serie><nNF>%d</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>%s</CNPJ><xNome>LOJA</xNome></emit><total><ICMSTot><vNF>10</vNF></ICMSTot></total></infNFe></NFe><protNFe versao="4.00"><infProt><chNFe>%s</chNFe><nProt>1</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>)",
      chave, modelo, serie, numero, kCnpj, chave);
}

// Base of the store-backed tests: two note services over one in-memory database, one sequence
// store and one set of key locks. Members are rebuilt for each test, since gtest creates a new
// fixture object every time, so no note or sequence passes from one test to the next.
class RegistroNuvemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    // Both instances receive this same sequence store, so a test can read the NF-e and the NFC-e
    // counters in one place after an import that touched both.
    seq_ = std::make_shared<nfe::testing::SequenciasEmMemoria>();
    inst_.nfe = Instancia(::nfe::TIPO_NFE, kNfeService, kColecaoNfe);
    inst_.nfce = Instancia(::nfe::TIPO_NFCE, kNfceService, kColecaoNfce);
    cfg_.set_id("cfg");
    cfg_.set_cpf_cnpj(kCnpj);
  }
  // envolve: what the service reaches the note store through.
  using Envolve = std::function<std::shared_ptr<dao::Crud>(std::shared_ptr<dao::Crud>)>;
  // Builds a service over a collection of the shared database. Calling it again with the same
  // collection name opens the same notes through another service, which lets a test swap inst_.nfe
  // for one whose store is wrapped.
  std::shared_ptr<Service> Instancia(::nfe::Tipo tipo, const char* servico, const char* colecao,
                                     const Envolve& envolve = nullptr) {
    auto sqlite = dao::sqlitejson::NewSQLDataBase(db_, colecao, Nfe::default_instance());
    // The unique access key is declared on the SQLite store itself, before any wrapping, so a
    // second note with the same key is refused by the store even when the writer held no lock.
    EXPECT_TRUE(sqlite->DeclaraChaveUnica(ChaveDeAcesso()).ok());
    std::shared_ptr<dao::Crud> store = sqlite;
    // The wrapper goes on before the server and the Dao2 are made, and both take the wrapped
    // store. Wrapping later would leave one of the two paths reaching the notes around it.
    if (envolve) store = envolve(store);
    auto server = NewNfeServer(servico, store);
    EXPECT_TRUE(server.ok());
    Dependencias deps;
    deps.Sequencial = seq_;
    return std::make_shared<Service>(tipo, *server, Dao2{store}, deps, /*terminal=*/false);
  }
  // A new importer on each call, built from inst_ as it stands at that moment, so a test that
  // replaces an instance must do so before calling. The lock set is the fixture's, which makes
  // importers running in different threads wait for each other on the same key.
  ImportacaoDeNotas Importacao(::nfe::Tipo tipo) {
    return ImportacaoDeNotas(
        tipo, inst_, [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; },
        travas_);
  }
  // Counts the stored notes of organisation "1". A listing that fails counts as zero, so an
  // expectation of one note also proves that the listing worked.
  size_t Quantas(const Service& s) {
    auto r = s.dao().crud->List(Org(), ::Filter());
    return r.ok() ? r->size() : 0;
  }

  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<nfe::testing::SequenciasEmMemoria> seq_;
  InstanciasDeNotas inst_;
  ::config::Config cfg_;
  // Shared by pointer because the locks work across importers only when they all hold the same
  // set; one set per importer would let two imports of a key overlap.
  std::shared_ptr<TravasDeChave> travas_ = std::make_shared<TravasDeChave>();
};

// Each instance's permissions, in the order the access screens list them.
TEST(NotaServicoRegistro, PermissionsOfEachInstance) {
  struct Caso {
    ::nfe::Tipo tipo;
    size_t quantas;
    // An empty impressao marks a kind whose seventh permission is not checked as a print
    // permission, which is the case of the incoming notes here.
    std::string primeira, recurso, grupo, impressao, ultima;
  } casos[] = {
      {::nfe::TIPO_NFE, 18, "dfe.nfe.cria", "NfeService/Create", "Dfe/Nfe", "Imprime",
       "dfe.nfe.libera_valor_maximo"},
      {::nfe::TIPO_NFCE, 17, "dfe.nfce.cria", "NfceService/Create", "Dfe/Nfce", "Imprimir",
       "dfe.nfce.libera_valor_maximo"},
      {::nfe::TIPO_NFE_ENTRADA, 12, "dfe.entrada.cria", "NfeEntradaService/Create",
       "Dfe/NfeEntrada", "", "dfe.entrada.ai.importa_imagem"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.primeira);
    const auto p = PermissoesDaInstancia(c.tipo);
    // The count has to be asserted before anything is indexed: the checks below read positions 6
    // and 15, and a shorter list would be read past its end.
    ASSERT_EQ(p.size(), c.quantas);
    EXPECT_EQ(p.front().code(), c.primeira);
    EXPECT_EQ(p.front().resource(), c.recurso);
    EXPECT_EQ(p.front().groupname(), c.grupo);
    EXPECT_EQ(p.back().code(), c.ultima);
    if (!c.impressao.empty()) {
      // The order is part of the contract, so the print permission is looked up by position 6 and
      // not by its code. Its name differs by kind: "Imprime" for NF-e and "Imprimir" for NFC-e.
      EXPECT_EQ(p[6].name(), c.impressao);
      EXPECT_EQ(p[6].resource(),
                "/nfe." + std::string(c.tipo == ::nfe::TIPO_NFE ? "NfeService" : "NfceService") +
                    "/Danfe");
      // The last permission names no resource: it is not tied to a call of the service, and the
      // approval type of the same kind refers to it by code.
      EXPECT_EQ(p.back().resource(), "");
      EXPECT_NE(p.back().description().find("com valor total acima do valor máximo"),
                std::string::npos);
    }
  }
  const auto nfe = PermissoesDaInstancia(::nfe::TIPO_NFE);
  EXPECT_EQ(nfe[0].name(), "Criar Nfe");
  EXPECT_EQ(nfe[0].description(), "Criar Nfe de NF-e");
  EXPECT_EQ(nfe[15].code(), "dfe.dashboard.consulta");
  EXPECT_EQ(nfe[15].groupname(), "Dfe/Dashboard");
}

// The triggers walk every organisation: the admin token or the process's
// own call only; the work's error is the answer.
TEST_F(RegistroNuvemTest, TriggersNeedTheAdminTokenOrAnInternalCall) {
  RegistroNuvem r;
  r.instancia = inst_.nfce;
  r.instancias = inst_;
  r.tokenAdmin = "token-admin";
  // Header token and internal mark are given the same text here. The internal case sends no header
  // at all, so what lets it in is the mark in its context and not the text.
  r.tokenInterno = models::TokenInterno("token-admin");
  // Counts the runs of the work, which is how the test tells a refusal made before the work from
  // one made after it.
  int rodadas = 0;
  r.trabalhos["/api/dfe/autoriza_contingencia"] = [&](const Context&) {
    ++rodadas;
    return absl::OkStatus();
  };
  // The Services object lives only until the end of this statement, while the routes are called
  // further down, so the app's handlers have to hold whatever they need by themselves.
  auto app = NewServicesNuvem(std::move(r))->GetApp();
  EXPECT_EQ(app.Name, "NFe");
  const app::Route* rota = nullptr;
  // This trigger gets no entry in trabalhos, yet its route must still exist: a missing work
  // changes the answer, not the set of routes.
  const app::Route* semTrabalho = nullptr;
  for (const auto& x : app.Routers) {
    if (x.Path == "/api/dfe/autoriza_contingencia") rota = &x;
    if (x.Path == "/api/dfe/corrige_saltos_numeracao") semTrabalho = &x;
  }
  ASSERT_NE(rota, nullptr);
  ASSERT_NE(semTrabalho, nullptr);
  struct Caso {
    std::string nome, token;
    bool interno;
    int status;
  } casos[] = {{"no token", "", false, 403},
               {"another token", "outro", false, 403},
               {"admin token", "token-admin", false, 200},
               {"internal call", "", true, 200}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    api::HttpRequest req;
    req.method = "POST";
    req.SetTarget(rota->Path);
    if (!c.token.empty()) req.headers.emplace_back("Token", c.token);
    // The mark travels in the request's context and not in a header, so it cannot be expressed by
    // adding another header to the request.
    if (c.interno)
      req.ctx = models::SetInternalRequest(req.ctx, models::TokenInterno("token-admin"));
    api::RecordingResponseWriter w;
    // The handler is called directly, without a router, so the 403 comes from the route's own
    // check and not from a layer in front of it.
    rota->Handler(w, req, {});
    EXPECT_EQ(w.status(), c.status) << w.body();
  }
  // Four requests, two runs: the admin token and the internal call reached the work, and both 403
  // cases were turned away before it.
  EXPECT_EQ(rodadas, 2);
  // A work this server does not run is an answered failure, never a crash.
  api::HttpRequest req;
  req.method = "POST";
  req.SetTarget(semTrabalho->Path);
  req.headers.emplace_back("Token", "token-admin");
  api::RecordingResponseWriter w;
  semTrabalho->Handler(w, req, {});
  // The token is accepted here, so the answer is 422 and not 403: the caller is allowed, but there
  // is no work behind the path.
  EXPECT_EQ(w.status(), 422) << w.body();
  // At start every trigger joins the administrative routes, the incoming
  // notes' two with the others.
  ASSERT_TRUE(app.BeforeStart);
  // The administrative paths are kept by the router and not in the app, so they can be read only
  // after this hook has run. The instance is the NFC-e one, yet the paths of the incoming notes
  // are entered as well.
  app.BeforeStart();
  // The paths come as one comma-separated text. Matching with a comma on both sides keeps a path
  // from being found as the beginning of a longer one, and the comma added at the end lets the
  // last path match too.
  const std::string admin = router::AdminRoutes("POST");
  for (const char* caminho :
       {"/api/dfe/envio_xml_contabilidade", "/api/dfe/nfe_entrada_auto_importacao",
        "/api/dfe/nfe_entrada_importa_manifestadas", "/api/dfe/autoriza_contingencia",
        "/api/dfe/envia_relatorio_inconsistencia", "/api/dfe/envia_relatorio_saltos_numeracao",
        "/api/dfe/corrige_saltos_numeracao"})
    EXPECT_TRUE(absl::StrContains(admin + ",", absl::StrCat(",", caminho, ","))) << caminho;
}

// Each series' sequence is raised to the highest imported number; one
// already ahead stays.
TEST_F(RegistroNuvemTest, ImportacaoXmlNotasRaisesTheSequences) {
  struct Caso {
    std::string nome;
    // The case names speak of the next number, which is this one plus one: 11 stored means that 12
    // would be issued next.
    int atual;  // current number before the import (0: none stored yet)
    int esperado;
  } casos[] = {{"next 12: raised to 15", 11, 15},
               {"next 20: stays", 19, 19},
               {"next 15: set to 15", 14, 15}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The store belongs to the fixture and outlives the loop's turn, so it is emptied; otherwise
    // the number left by one case would be the starting point of the next.
    seq_->registros.clear();
    ::sequencial::Sequencial s;
    // The id is built from kind, environment and series, and must agree with the tipo "nfe",
    // ambiente "h" and serie 1 set on the notes below, or the import would move another sequence.
    s.set_id("nfe_h_1");
    s.set_current_sequence(c.atual);
    seq_->registros[s.id()] = s;
    std::vector<Nfe> notas(3);
    for (auto& n : notas) {
      n.set_tipo("nfe");
      n.set_tipo_ambiente("h");
      n.set_serie(1);
    }
    notas[0].set_numero(10);
    notas[1].set_numero(15);
    notas[2].set_numero(0);  // not numbered: left out
    // The highest of 10, 15 and 0 is 15, and the sequence takes the larger of that and its own
    // number: 11 becomes 15, 14 becomes 15 and 19 stays 19. Lowering it would hand out numbers
    // already used.
    ASSERT_TRUE(Importacao(::nfe::TIPO_NFE).AtualizaSequencialImportadas(Org(), notas).ok());
    EXPECT_EQ(seq_->registros["nfe_h_1"].current_sequence(), c.esperado);
  }
}

// A key is stored once, whichever service gets it and however many imports
// of it run at once; a second import keeps its id.
TEST_F(RegistroNuvemTest, ImportacaoXmlNotasOneNotePerKey) {
  // Three files but two keys: a.xml and c.xml are the same model 55 note, and b.xml is a model 65
  // one. The same archive therefore covers a duplicate inside one import and a note that belongs
  // to the other instance.
  file::ZipFile z;
  ASSERT_TRUE(z.AddFile("a.xml", Nota("55", 1, 7)).ok());
  ASSERT_TRUE(z.AddFile("b.xml", Nota("65", 2, 9)).ok());
  ASSERT_TRUE(z.AddFile("c.xml", Nota("55", 1, 7)).ok());
  auto zip = z.Close();
  ASSERT_TRUE(zip.ok());
  ::nfe::NfeImportaXmlRequest req;
  req.set_file(*zip);
  req.set_extensao("zip");
  auto primeira = Importacao(::nfe::TIPO_NFE).NfeImportaXml(Org(), req);
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  // The repeated key is answered once, and the model 65 note is answered too although the NF-e
  // importer received the file.
  ASSERT_EQ(primeira->nfe_size(), 2);
  std::set<std::string> ids;
  // The ids given by the first import are the reference: each later import has to answer these
  // same ids, which shows that it replaced the notes and did not create others.
  for (const auto& n : primeira->nfe()) ids.insert(n.id());
  std::vector<std::thread> ts;
  // Odd turns import through the NF-e kind and even ones through the NFC-e kind, so the same key
  // is contended from both services at once. The importers are separate objects that meet only in
  // the fixture's locks and stores.
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      auto r = Importacao(i % 2 ? ::nfe::TIPO_NFE : ::nfe::TIPO_NFCE).NfeImportaXml(Org(), req);
      ASSERT_TRUE(r.ok()) << r.status();
      for (const auto& n : r->nfe()) EXPECT_EQ(ids.count(n.id()), 1u) << n.chave();
    });
  }
  for (auto& t : ts) t.join();
  // After seven imports of the archive each collection holds one note: model decides where a note
  // is stored, not the service that received the file.
  EXPECT_EQ(Quantas(*inst_.nfe), 1u);
  EXPECT_EQ(Quantas(*inst_.nfce), 1u);
  // Both series' sequences follow the imported numbers.
  EXPECT_EQ(seq_->registros["nfe_h_1"].current_sequence(), 7);
  EXPECT_EQ(seq_->registros["nfce_h_2"].current_sequence(), 9);

  // Without their neighbours the flags refuse the import instead of skipping silently.
  for (auto marca : {&::nfe::NfeImportaXmlRequest::set_importa_cliente,
                     &::nfe::NfeImportaXmlRequest::set_importa_produtos,
                     &::nfe::NfeImportaXmlRequest::set_gera_pedidos}) {
    ::nfe::NfeImportaXmlRequest r = req;
    (r.*marca)(true);
    // One flag is set at a time on a fresh copy of the request, so each is shown to refuse by
    // itself. The notes are already stored and the file is good, which leaves the missing
    // neighbour as the reason for the refusal.
    auto recusada = Importacao(::nfe::TIPO_NFCE).NfeImportaXml(Org(), r);
    EXPECT_EQ(recusada.status().code(), absl::StatusCode::kFailedPrecondition);
  }
}

// A store whose record lock cannot be taken.
class TravaQueFalha : public dao::ForwardingCrud, public dao::Locker {
 public:
  using ForwardingCrud::ForwardingCrud;
  // Fails before giving any unlock function. The store is a Locker by type, so this is the case of
  // a lock that exists but cannot be had, and its own error has to reach the caller unchanged.
  absl::StatusOr<dao::Unlock> Lock(const Context&, std::string_view) override {
    return absl::UnavailableError("trava indisponível");
  }
};

// The key locks never let the work run unlocked: without a store, over a
// store without record locks or with a lock it cannot take, the work does
// not run and the refusal is answered.
TEST_F(RegistroNuvemTest, KeyLocksRefuseWhatCannotLock) {
  auto notas = inst_.nfe->dao().crud;
  // A plain ForwardingCrud passes the reads and writes on but is not a dao::Locker, so it hides
  // the record locks of the store beneath it.
  auto semTravas = std::make_shared<dao::ForwardingCrud>(notas);
  auto falha = std::make_shared<TravaQueFalha>(notas);
  struct Caso {
    std::string nome;
    // Raw pointers, because one case is no store at all. The shared pointers declared above keep
    // the other stores alive through the loop.
    dao::Crud* store;
    absl::StatusCode codigo;
    std::string texto;
  } casos[] = {
      {"no store", nullptr, absl::StatusCode::kFailedPrecondition,
       "o banco local não trava registro"},
      {"a store without record locks", semTravas.get(), absl::StatusCode::kFailedPrecondition,
       "o banco local não trava registro"},
      {"a lock that cannot be taken", falha.get(), absl::StatusCode::kUnavailable,
       "trava indisponível"},
      {"a store with record locks", notas.get(), absl::StatusCode::kOk, ""},
  };
  TravasDeChave travas;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    bool rodou = false;
    // Sob takes the lock, runs the work and answers its status. When no lock can be had it answers
    // the reason and must not call the lambda, which rodou shows.
    const absl::Status st = travas.Sob(Org(), c.store, Chave("55", 1, 1), [&] {
      rodou = true;
      return absl::OkStatus();
    });
    EXPECT_EQ(st.code(), c.codigo) << st;
    EXPECT_EQ(st.message(), c.texto);
    EXPECT_EQ(rodou, st.ok());
    // Other refusals share the code kFailedPrecondition, so the missing record lock is also
    // recognised by its own error value. The lock that fails keeps kUnavailable and is not
    // mistaken for it.
    if (c.codigo == absl::StatusCode::kFailedPrecondition)
      EXPECT_TRUE(Is(st, dao::ErrSemTravaDeRegistro));
  }

  // An import over a note store without record locks stores nothing.
  inst_.nfe = Instancia(::nfe::TIPO_NFE, kNfeService, "dfe_nfe_sem_travas",
                        [](std::shared_ptr<dao::Crud> s) {
                          // Server and import both reach the notes through this wrapper. The
                          // collection has a name of its own, so it starts empty and the zero
                          // counted at the end means that nothing was written.
                          return std::make_shared<dao::ForwardingCrud>(std::move(s));
                        });
  ::nfe::NfeImportaXmlRequest req;
  // The file is the XML itself and not an archive, which the extension has to say, since the same
  // field carries both forms.
  req.set_file(Nota("55", 1, 7));
  req.set_extensao("xml");
  auto recusada = Importacao(::nfe::TIPO_NFE).NfeImportaXml(Org(), req);
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kFailedPrecondition) << recusada.status();
  EXPECT_EQ(Quantas(*inst_.nfe), 0u);
}

// Another writer, holding no lock, stores a key between this import's
// look-up and its create: the store's key refuses the second note, and the
// import replaces the first one, keeping its id, as it replaces a note its
// look-up finds.
TEST_F(RegistroNuvemTest, ANoteTheKeyRefusesReplacesTheOneStoredFirst) {
  Nfe primeira;
  primeira.set_id("da-outra-importacao");
  primeira.set_tipo("nfe");
  primeira.set_chave(Chave("55", 1, 7));
  // A different situation from the imported note's, so that the final check can tell a replaced
  // record from one that was merely left in place.
  primeira.set_situacao("DIGITADA");
  inst_.nfe =
      Instancia(::nfe::TIPO_NFE, kNfeService, kColecaoNfe, [&](std::shared_ptr<dao::Crud> s) {
        // The wrapper puts `primeira` into the store ahead of the import's create. The collection
        // is the usual one, with its unique key declared beneath the wrapper, so the refusal comes
        // from the store as it would with a real second writer.
        return std::make_shared<dao::testing::OutroEscritorNaFrente<Nfe>>(std::move(s), primeira);
      });
  ::nfe::NfeImportaXmlRequest req;
  req.set_file(Nota("55", 1, 7));
  req.set_extensao("xml");
  auto r = Importacao(::nfe::TIPO_NFE).NfeImportaXml(Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->nfe_size(), 1);
  // The answer carries the id of the note stored first, so a caller that opens the note by the
  // answered id finds it.
  EXPECT_EQ(r->nfe(0).id(), "da-outra-importacao");
  auto gravadas = inst_.nfe->dao().crud->List(Org(), ::Filter());
  ASSERT_TRUE(gravadas.ok()) << gravadas.status();
  // One record for the key: the refused create left nothing behind, and the replacement wrote over
  // the existing note.
  ASSERT_EQ(gravadas->size(), 1u);
  const auto& gravada = static_cast<const Nfe&>(*gravadas->front());
  EXPECT_EQ(gravada.id(), "da-outra-importacao");
  EXPECT_EQ(gravada.situacao(), "AUTORIZADA") << "the imported content replaced it";
}

// A renamed product renames its items in typed and rejected notes of both
// instances only; the same name changes nothing; no earlier state renames.
TEST_F(RegistroNuvemTest, RenamedProductRenamesOpenNotesOnly) {
  struct Caso {
    std::string nome;
    // The product as it was before the event, sent as JSON. A missing value means that the message
    // carries no attributes at all, which is different from a text that cannot be read; both count
    // as a rename.
    std::optional<std::string> antes;
    bool renomeia;
  } casos[] = {{"renamed", R"({"id":"p1","nome":"VELHO"})", true},
               {"same name", R"({"id":"p1","nome":"NOVO"})", false},
               {"no earlier state", std::nullopt, true},
               {"unreadable earlier state", "{", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // One note per situation that matters, spread over both instances: typed in NF-e, rejected in
    // NFC-e and authorised in NF-e. The last must keep its text, because an authorised note has to
    // agree with its XML.
    struct Gravada {
      const Service* svc;
      std::string id, situacao;
    } gravadas[] = {{inst_.nfe.get(), "a", "DIGITADA"},
                    {inst_.nfce.get(), "b", "REJEITADA"},
                    {inst_.nfe.get(), "c", "AUTORIZADA"}};
    for (const auto& g : gravadas) {
      Nfe n;
      n.set_id(g.id);
      n.set_situacao(g.situacao);
      auto* i1 = n.add_produtos();
      i1->set_produto_id("p1");
      i1->set_produto_nome("VELHO");
      i1->set_produto_nome_nfe("VELHO");
      // A second item of another product, with no name, shows that the rename picks items by
      // product id and does not touch the whole note.
      n.add_produtos()->set_produto_id("p2");
      (void)g.svc->dao().crud->DeleteHard(Org(), g.id);
      // The delete just before the save makes each case begin with "VELHO", even when the case
      // before it left the note renamed.
      ASSERT_TRUE(g.svc->dao().crud->Save(Org(), true, {&n}).ok());
    }
    eventbus::Message m;
    m.EventName = kEventoProdutoAtualizado;
    m.Data = R"({"id":"p1","nome":"NOVO"})";
    if (c.antes)
      m.attributes =
          std::make_shared<eventbus::Attributes>(eventbus::Attributes{{"before_data", *c.antes}});
    bool ack = false;
    // The acknowledgement is observed apart from the status, since a message that is processed but
    // not acknowledged would normally be delivered again. It is expected in every case here,
    // including the unreadable earlier state.
    m.SetAckFunc([&] { ack = true; });
    ASSERT_TRUE(RenomeiaProdutoNasNotas(inst_)(Org(), m).ok());
    EXPECT_TRUE(ack);
    for (const auto& g : gravadas) {
      auto lida = g.svc->dao().crud->Get(Org(), g.id);
      ASSERT_TRUE(lida.ok() && *lida != nullptr);
      const Nfe& n = static_cast<const Nfe&>(**lida);
      const bool aberta = g.situacao != "AUTORIZADA";
      // Two conditions must hold: the event is a rename and the note is still open. In the
      // "renamed" case notes a and b become "NOVO" while c, authorised, stays "VELHO"; with the
      // same name before and after, all three stay.
      EXPECT_EQ(n.produtos(0).produto_nome_nfe(), c.renomeia && aberta ? "NOVO" : "VELHO")
          << g.situacao;
      EXPECT_EQ(n.produtos(1).produto_nome_nfe(), "") << "another product's item";
    }
  }
}

// The migration's statements: the three tables' columns, then their
// indexes; nothing on CockroachDB; a bad table name refused before any.
TEST(NotaServicoRegistro, AggregationMigrationStatements) {
  std::vector<std::string> feitos;
  std::string versao = "PostgreSQL 15.4 on x86_64";
  BancoDaMigracao b;
  b.executa = [&](std::string_view sql) {
    // Keeps the text up to " ADD", so the test fixes which tables are altered and in what order
    // without depending on the column list. A statement without " ADD" would be recorded whole.
    feitos.push_back(std::string(sql.substr(0, sql.find(" ADD"))));
    return absl::OkStatus();
  };
  // Reads the variable by reference, so assigning versao further down is enough to make the same
  // object answer as another database.
  b.versao = [&]() -> absl::StatusOr<std::string> { return versao; };
  b.criaIndice = [&](std::string_view t, const IndiceAgregacao& i) {
    // Indexes go into the same vector as the statements, which lets one comparison prove that each
    // index is asked for after all the columns exist. The recorded WHERE shows that deleted rows
    // stay out of the index.
    feitos.push_back(absl::StrCat("INDEX ", std::string(t), " ", i.nome, " WHERE ", i.where));
    return absl::OkStatus();
  };
  ASSERT_TRUE(MigrationColunasAgregacao(b).ok());
  EXPECT_EQ(feitos, (std::vector<std::string>{
                        "ALTER TABLE dfe_nfe", "ALTER TABLE dfe_nfce", "ALTER TABLE dfe_entrada",
                        "INDEX dfe_nfe idx_dfe_nfe_agregacao WHERE deleted_at IS NULL",
                        "INDEX dfe_nfce idx_dfe_nfce_agregacao WHERE deleted_at IS NULL",
                        "INDEX dfe_entrada idx_dfe_entrada_agregacao WHERE deleted_at IS NULL"}));
  feitos.clear();
  // The answer of the version call decides whether anything runs: with this text the migration
  // succeeds and issues no statement and no index.
  versao = "CockroachDB CCL v23.1";
  ASSERT_TRUE(MigrationColunasAgregacao(b).ok());
  EXPECT_TRUE(feitos.empty());
  for (const char* nome : {"Dfe_nfe", "dfe-nfe", "1dfe", "", "dfe nfe"}) {
    // A table name becomes part of the SQL text, where it cannot be passed as a parameter, so its
    // form is checked first. An upper-case letter, a hyphen, a leading digit, an empty name and a
    // space are each refused before a statement is built.
    auto st = CriaColunasAgregacao(b, nome);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << nome;
    EXPECT_EQ(st.message(), absl::StrCat("nome de tabela inválido: ", nome));
  }
  EXPECT_TRUE(feitos.empty());
  // A failing statement names its table.
  b.executa = [](std::string_view) { return absl::InternalError("sem permissão"); };
  // The version still says CockroachDB, yet the statement is tried and fails: the version is
  // weighed by MigrationColunasAgregacao, while this call works on one table without asking.
  auto st = CriaColunasAgregacao(b, "dfe_nfe");
  EXPECT_NE(std::string(st.message()).find("erro ao criar colunas de agregação em dfe_nfe"),
            std::string::npos)
      << st;
}

// The jobs follow the instances that exist; each runs its trigger's work in
// an internal context over every organisation, or says it is not here.
TEST_F(RegistroNuvemTest, JobsOfTheInstances) {
  struct Caso {
    std::string nome;
    bool nfe, nfce;
    std::vector<std::string> jobs;
  } casos[] = {
      {"both",
       true,
       true,
       {"dfe_envio_xml_contabilidade", "dfe_autoriza_contingencia",
        "dfe_envia_relatorio_inconsistencia", "dfe_envia_relatorio_saltos_numeracao"}},
      {"NF-e only", true, false, {"dfe_envio_xml_contabilidade"}},
      {"NFC-e only",
       false,
       true,
       {"dfe_autoriza_contingencia", "dfe_envia_relatorio_inconsistencia",
        "dfe_envia_relatorio_saltos_numeracao"}},
      {"none", false, false, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    RegistroNuvem r;
    // An instance that is not set stays a null pointer, and that is what GetJobs goes by when it
    // chooses the jobs.
    if (c.nfe) r.instancias.nfe = inst_.nfe;
    if (c.nfce) r.instancias.nfce = inst_.nfce;
    std::vector<std::string> nomes;
    for (const auto& j : GetJobs(r)) nomes.push_back(j.Name);
    // Compared as a whole list, so the order counts along with the names: the accountants'
    // delivery comes before the three NFC-e jobs.
    EXPECT_EQ(nomes, c.jobs);
  }
  RegistroNuvem r;
  r.instancias = inst_;
  r.tokenInterno = models::TokenInterno("token-admin");
  bool interno = false, todas = false;
  // The work looks at the context it was given and records what it finds, which is the way to see
  // from outside what the job prepared.
  r.trabalhos["/api/dfe/autoriza_contingencia"] = [&](const Context& ctx) {
    interno = models::IsInternalRequest(ctx, models::TokenInterno("token-admin"));
    todas = models::AlcancaTodasAsOrganizacoes(ctx);
    return absl::OkStatus();
  };
  const auto jobs = GetJobs(r);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[1].Description, "Autoriza NFCes em contingência pendentes");
  // The job is started with the plain context of organisation "1", but the work sees an internal
  // call that reaches all organisations, so the job must have made a context of its own.
  EXPECT_TRUE(jobs[1].Execute(Org()).ok());
  EXPECT_TRUE(interno);
  EXPECT_TRUE(todas);
  // No work was registered for the accountants' delivery. The job is still listed, and it answers
  // a failure when run instead of calling an empty function.
  EXPECT_EQ(jobs[0].Execute(Org()).code(), absl::StatusCode::kFailedPrecondition);
}

// The release of a note above the maximum value enters the approval
// catalogue once the server answers, for each kind that has one.
TEST_F(RegistroNuvemTest, NotaServicoRegistroApprovalTypeAfterStart) {
  struct Caso {
    std::shared_ptr<Service> instancia;
    std::string codigo, nome, permissao;
  } casos[] = {
      {inst_.nfe, "dfe.nfe.valor_maximo", "NF-e acima do valor máximo",
       "dfe.nfe.libera_valor_maximo"},
      {inst_.nfce, "dfe.nfce.valor_maximo", "NFC-e acima do valor máximo",
       "dfe.nfce.libera_valor_maximo"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    RegistroNuvem r;
    r.instancia = c.instancia;
    r.instancias = inst_;
    std::vector<approval::Type> registrados;
    r.registraLiberacoes = [&](std::vector<approval::Type> tipos) {
      for (auto& t : tipos) registrados.push_back(std::move(t));
    };
    auto app = NewServicesNuvem(std::move(r))->GetApp();
    ASSERT_TRUE(app.AfterStart);
    // Building the app must not touch the approval catalogue; the type appears only once
    // AfterStart has been called.
    EXPECT_TRUE(registrados.empty());
    app.AfterStart({});
    ASSERT_EQ(registrados.size(), 1u);
    EXPECT_EQ(registrados[0].Code, c.codigo);
    EXPECT_EQ(registrados[0].Name, c.nome);
    EXPECT_EQ(registrados[0].PermissionCode, c.permissao);
    // The permission that releases it is the instance's last one.
    EXPECT_EQ(PermissoesDaInstancia(c.instancia->tipo()).back().code(), c.permissao);
  }
  // Incoming notes are issued by others, so there is no release to ask for, and the list is empty
  // and not an error.
  EXPECT_TRUE(TiposDeLiberacao(::nfe::TIPO_NFE_ENTRADA).empty());
}

// GET /api/:org/nfe/xml: the authorisation XML, the cancellation XML of a
// cancelled note, and for a contingency note the authority has not seen yet
// its processed form built at the moment it is served.
TEST_F(RegistroNuvemTest, DownloadXmlOfEachKindOfNote) {
  ::config::Config cfg = cfg_;
  // These company fields are there for the contingency case, whose XML is built from the settings
  // and the stored note. The other cases answer an XML that is already stored.
  cfg.set_nome("LOJA UM LTDA");
  cfg.set_ie("110042490114");
  cfg.set_end_cep("01001000");
  cfg.set_end_endereco("PRACA DA SE");
  cfg.set_end_numero("100");
  cfg.set_end_bairro("SE");
  cfg.set_end_cidade("SAO PAULO");
  cfg.set_end_cidade_codigo("3550308");
  cfg.set_end_uf("SP");
  cfg.mutable_dfe()->set_regime_tributario("SIMPLES");
  // Makes an NFC-e with item, tax and payment filled in, because the pending contingency note is
  // turned into a full XML. No XML is set here; the cases that need a stored one add it
  // afterwards.
  auto nota = [](const std::string& id, int numero, const std::string& situacao,
                 const std::string& forma) {
    Nfe n;
    n.set_id(id);
    n.set_tipo("nfce");
    n.set_tipo_ambiente("h");
    n.set_tipo_operacao("s");
    n.set_situacao(situacao);
    n.set_forma_emissao(forma);
    n.set_finalidade_emissao("nor");
    n.set_serie(1);
    n.set_numero(numero);
    n.set_chave(Chave("65", 1, numero));
    n.set_natureza_operacao("VENDA");
    n.set_total(10);
    auto* i = n.add_produtos();
    i->set_id("i1");
    i->set_codigo("7");
    i->set_produto_nome("AGUA MINERAL");
    i->set_un("UN");
    i->set_quantidade(1);
    i->set_valor_unitario(10);
    i->set_subtotal(10);
    i->set_total(10);
    i->set_ncm("22021000");
    i->set_cfop("5102");
    i->mutable_impostos()->mutable_icms()->set_cst("102");
    auto* p = n.add_pagamentos();
    p->set_formapagamentocodigo("01");
    p->set_valor(10);
    return n;
  };
  Nfe autorizada = nota("a", 1, "AUTORIZADA", "nor");
  autorizada.set_xml_autorizacao("<nfeProc>autorizada</nfeProc>");
  Nfe cancelada = nota("b", 2, "CANCELADA", "nor");
  cancelada.set_xml_autorizacao("<nfeProc>b</nfeProc>");
  // Both documents are stored on this note, so the case proves a choice: for a cancelled note the
  // cancellation is served and not the authorisation.
  cancelada.set_xml_cancelamento("<procEventoNFe>cancelada</procEventoNFe>");
  for (const Nfe& n :
       {autorizada, cancelada, nota("c", 3, "PENDENTE", "cont"), nota("d", 4, "PENDENTE", "nor")})
    ASSERT_TRUE(inst_.nfce->dao().crud->Create(Org(), n).ok());

  RegistroNuvem r;
  r.instancia = inst_.nfce;
  r.instancias = inst_;
  r.danfe.config = [&cfg](const Context&) -> absl::StatusOr<::config::Config> { return cfg; };
  // A copy that differs in a single field, the settings call. The two apps serve the same stored
  // notes, so a different answer for note 3 can come only from the missing settings.
  RegistroNuvem semConfig = r;
  semConfig.danfe.config = nullptr;
  auto rota = [](app::App& a) -> const app::Route* {
    for (const auto& x : a.Routers)
      if (x.Method == "GET" && x.Path == "/api/:org/nfe/xml") return &x;
    return nullptr;
  };
  auto comConfig = NewServicesNuvem(r)->GetApp();
  auto semConfigApp = NewServicesNuvem(semConfig)->GetApp();
  ASSERT_NE(rota(comConfig), nullptr);
  ASSERT_NE(rota(semConfigApp), nullptr);
  struct Caso {
    std::string nome;
    app::App* app;
    // The note is asked for by its key, and Chave("65", 1, numero) yields the same key it was
    // stored with: number 3 leads to the pending contingency note "c".
    int numero;
    int status;
    std::vector<std::string> contem;
  } casos[] = {
      {"authorised", &comConfig, 1, 200, {"<nfeProc>autorizada</nfeProc>"}},
      {"cancelled", &comConfig, 2, 200, {"<procEventoNFe>cancelada</procEventoNFe>"}},
      {"pending contingency: built now",
       &comConfig,
       3,
       200,
       {"<nfeProc", "<NFe>", "<ChNFe>" + Chave("65", 1, 3) + "</ChNFe>", "<nNF>3</nNF>",
        "<vNF>10</vNF>", "<protNFe"}},
      {"pending, not in contingency", &comConfig, 4, 422, {"NFe nao tem xml de autorizacao"}},
      {"contingency without the company's settings",
       &semConfigApp,
       3,
       422,
       {std::string(kSemConfiguracao)}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    api::HttpRequest req;
    req.method = "GET";
    req.SetTarget("/api/1/nfe/xml?chave=" + Chave("65", 1, c.numero));
    req.ctx = Org();
    api::RecordingResponseWriter w;
    // The handler is called without a router, so the path's organisation has to be passed by hand
    // next to the target that contains it.
    rota(*c.app)->Handler(w, req, {{"org", "1"}});
    EXPECT_EQ(w.status(), c.status) << w.body();
    for (const auto& t : c.contem) EXPECT_THAT(w.body(), ::testing::HasSubstr(t));
  }
  // The path's organisation is read, not the caller's: another one's path,
  // or one no organisation can have, finds none of these notes.
  for (const std::string& outra : std::vector<std::string>{"2", "org.1", std::string(28, '1')}) {
    // The caller's context stays organisation "1", which does own the note; only the path changes.
    // The three values are another organisation, one with a dot and one of 28 characters, and each
    // gets the answer for an unknown note.
    SCOPED_TRACE(outra);
    api::HttpRequest req;
    req.method = "GET";
    req.SetTarget("/api/" + outra + "/nfe/xml?chave=" + Chave("65", 1, 1));
    req.ctx = Org();
    api::RecordingResponseWriter w;
    rota(comConfig)->Handler(w, req, {{"org", outra}});
    EXPECT_EQ(w.status(), 422) << w.body();
    EXPECT_THAT(w.body(), ::testing::HasSubstr("NFe nao encontrada"));
  }
  // Served, the contingency note is left as stored.
  auto guardada = inst_.nfce->dao().crud->Get(Org(), "c");
  ASSERT_TRUE(guardada.ok() && *guardada);
  // The XML served for "c" was built for that answer only. Storing it would make a note the
  // authority has not authorised look as if it had been.
  EXPECT_EQ(static_cast<const Nfe&>(**guardada).xml_autorizacao(), "");
}

// ---------------------------------------------------------------- links and sends

constexpr char kSegredo[] = "segredo-dos-links";
// A fixed moment that is handed in wherever the code asks for the time, so that the validity of
// links can be tested at its exact limits without waiting.
const absl::Time kAgora = absl::FromUnixSeconds(1798000000);

// Every way a link can be wrong answers one of two texts, never which check failed.
TEST(LinkDownloadNotas, TokensOfEveryKind) {
  auto valido = GeraTokenDownload(kSegredo, {"1", {"a", "b"}, "nfce"}, kAgora);
  ASSERT_TRUE(valido.ok()) << valido.status();
  auto claims = crypt::DecodeClaimsUnverified(*valido);
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ((*claims)["aud"], "nfe/link-download");
  // Seven days in seconds: 7 × 24 × 3600 = 604800. The expiry is counted from the issue time held
  // in the same token.
  EXPECT_EQ((*claims)["exp"].get<int64_t>() - (*claims)["iat"].get<int64_t>(), 604800);
  EXPECT_EQ((*claims)["iat"].get<int64_t>(), absl::ToUnixSeconds(kAgora));

  // Signs with the right key, so a token made here can be refused only for its claims and not for
  // its signature.
  auto assinado = [](nlohmann::json c) { return *crypt::SignHS256(c, kSegredo); };
  const int64_t t = absl::ToUnixSeconds(kAgora);
  // A token that would be accepted as it is; each refusal case starts from it and changes one
  // thing.
  nlohmann::json base = {
      {"orgId", "1"}, {"nfeIds", {"a"}}, {"tipoDocumento", "nfe"}, {"aud", "nfe/link-download"},
      {"iat", t},     {"exp", t + 60}};
  auto com = [&](const char* k, nlohmann::json v) {
    nlohmann::json c = base;
    c[k] = std::move(v);
    return assinado(c);
  };
  // Its payload is the acceptable one, but the header names RS256 and the signature is a mere
  // placeholder. The algorithm accepted is the server's choice, not the token's.
  const std::string rs256 =
      absl::StrCat(crypt::Base64UrlEncode(R"({"alg":"RS256","typ":"JWT"})"), ".",
                   crypt::Base64UrlEncode(base.dump()), ".", crypt::Base64UrlEncode("x"));
  struct Caso {
    std::string nome, token;
    // The limit is exclusive. One hour before the seven days are over the link still opens, and at
    // exactly 168 hours it is expired, because the moment equals the exp claim.
    absl::Time agora;
    absl::StatusCode codigo;
    std::string_view mensagem;
  } casos[] = {
      {"valid", *valido, kAgora + absl::Hours(7 * 24 - 1), absl::StatusCode::kOk, ""},
      {"expired", *valido, kAgora + absl::Hours(7 * 24), absl::StatusCode::kFailedPrecondition,
       kLinkVencido},
      {"other key", *crypt::SignHS256(base, "outra"), kAgora, absl::StatusCode::kInvalidArgument,
       kLinkInvalido},
      {"other audience", com("aud", "pedido/link"), kAgora, absl::StatusCode::kInvalidArgument,
       kLinkInvalido},
      {"audience list", com("aud", {"x", "nfe/link-download"}), kAgora, absl::StatusCode::kOk, ""},
      {"no audience",
       [&] {
         auto c = base;
         // Removing the claim is a case of its own: com() can only replace a value, and a token
         // with no audience must be refused just as one with a foreign audience is.
         c.erase("aud");
         return assinado(c);
       }(),
       kAgora, absl::StatusCode::kInvalidArgument, kLinkInvalido},
      {"RS256", rs256, kAgora, absl::StatusCode::kInvalidArgument, kLinkInvalido},
      {"no company", com("orgId", ""), kAgora, absl::StatusCode::kInvalidArgument, kLinkInvalido},
      {"no notes", com("nfeIds", nlohmann::json::array()), kAgora,
       absl::StatusCode::kInvalidArgument, kLinkInvalido},
      {"garbage", "abc", kAgora, absl::StatusCode::kInvalidArgument, kLinkInvalido},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = LerLinkDownload(c.token, kSegredo, c.agora);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      // Expired has a text of its own, since the holder can ask for a new link; the other refusals
      // share one text and do not say what was wrong.
      EXPECT_EQ(std::string(r.status().message()), c.mensagem);
    }
  }
  auto lido = LerLinkDownload(*valido, kSegredo, kAgora);
  ASSERT_TRUE(lido.ok());
  EXPECT_EQ(lido->orgId, "1");
  EXPECT_EQ(lido->nfeIds, (std::vector<std::string>{"a", "b"}));
  // The document kind travels inside the signed token, so the page can hold a link to the service
  // it was made for.
  EXPECT_EQ(lido->tipoDocumento, "nfce");
}

// Adds what a send needs: notes with a recipient and stored XML, the link's settings, message
// templates, and mail and WhatsApp calls that record their requests and answer a status chosen by
// the test.
class EnvioDeNotasTest : public RegistroNuvemTest {
 protected:
  // Stores a note whose model in the key follows the service's kind. The id is written into the
  // XML, so content read back later tells which note it came from. The cancellation XML is added
  // for "CANCELADA" only, beside the authorisation one.
  void Guarda(const Service& s, const std::string& id, const std::string& situacao, int numero,
              const std::string& cpf = "12345678909") {
    Nfe n;
    n.set_id(id);
    n.set_situacao(situacao);
    n.set_tipo(s.tipo() == ::nfe::TIPO_NFCE ? "nfce" : "nfe");
    n.set_numero(numero);
    n.set_serie(1);
    n.set_chave(Chave(s.tipo() == ::nfe::TIPO_NFCE ? "65" : "55", 1, numero));
    n.set_total(10.5 * numero);
    n.mutable_emitente()->set_razao_social("LOJA LTDA");
    n.mutable_pessoa()->set_nome("Cliente " + id);
    n.mutable_pessoa()->set_cpfcnpj(cpf);
    n.set_xml_autorizacao("<nfeProc>" + id + "</nfeProc>");
    if (situacao == "CANCELADA") n.set_xml_cancelamento("<procCancel>" + id + "</procCancel>");
    ASSERT_TRUE(s.dao().crud->Create(Org(), n).ok());
  }
  Nfe Le(const Service& s, const std::string& id) {
    auto r = s.dao().crud->Get(Org(), id);
    EXPECT_TRUE(r.ok() && *r != nullptr);
    // A note that cannot be read has already failed the expectation above; an empty note is
    // returned so that the test goes on to its other checks instead of following a null pointer.
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }
  // Settings of the public link with a single known organisation, "1". No DANFE function and no
  // API address are set, so a test that needs one adds it, and the others meet the answer for its
  // absence.
  DependenciasDoLink Link() {
    DependenciasDoLink d;
    d.segredo = kSegredo;
    d.agora = [] { return kAgora; };
    d.organizacao = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
      if (id != "1") return absl::NotFoundError("sem org");
      ::org::Org o;
      o.set_id("1");
      o.set_logolink("https://logo/1.png");
      return o;
    };
    return d;
  }
  // The company templates of the send over the test's file, the system's
  // own texts registered.
  std::shared_ptr<msgtemplate::Service> Modelos() {
    // Made once per test and then reused, because modelosGravados_ must be the very store the
    // service reads. Until the first call that pointer is null, so a test that stores templates
    // has to call this before.
    if (modelos_ != nullptr) return modelos_;
    auto catalogo = std::make_shared<msgtemplate::Catalogo>();
    EXPECT_TRUE(RegisterMessageTemplates(*catalogo, {}).ok());
    modelosGravados_ =
        dao::sqlitejson::NewSQLDataBase(db_, msgtemplate::kColecaoDeModelos,
                                        msgtemplate::tplpb::MessageTemplate::default_instance());
    auto server = crud::CrudServer::New(msgtemplate::kMessageTemplateService, modelosGravados_);
    EXPECT_TRUE(server.ok()) << server.status();
    modelos_ = std::make_shared<msgtemplate::Service>(
        catalogo, *server,
        dao::sqlitejson::NewSQLDataBase(db_, msgtemplate::kColecaoDeConfiguracoes,
                                        msgtemplate::Settings::default_instance()));
    return modelos_;
  }
  // Returns a new structure on each call, which a test may alter freely, while the recorded
  // messages and the chosen failures are the fixture's and are shared by all of them.
  DependenciasDoEnvio Envio() {
    DependenciasDoEnvio d;
    d.segredo = kSegredo;
    d.host = "https://app.exemplo";
    d.agora = [] { return kAgora; };
    d.email = [this](const Context&, const ::apps::message::SendMailRequest& m) {
      // The request is kept before the status is returned, so a send that fails is recorded too.
      // The status is read at the time of the send, which lets a test set the failure after
      // building the settings.
      enviados_.push_back(m);
      return falhaDoEmail_;
    };
    d.modelos = Modelos();
    d.whatsapp = [this](const Context&, const ::apps::message::SendWhatsAppRequest& w) {
      whatsapps_.push_back(w);
      return falhaDoWhatsApp_;
    };
    return d;
  }
  std::vector<::apps::message::SendMailRequest> enviados_;
  std::vector<::apps::message::SendWhatsAppRequest> whatsapps_;
  // An absl::Status made without arguments is OK, so both kinds of message succeed unless a test
  // says otherwise.
  absl::Status falhaDoEmail_, falhaDoWhatsApp_;
  std::shared_ptr<dao::Crud> modelosGravados_;
  std::shared_ptr<msgtemplate::Service> modelos_;
};

TEST_F(EnvioDeNotasTest, LinkDownloadNotasListsTheLinksNotesAndServesTheirXml) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  Guarda(*inst_.nfe, "n2", "CANCELADA", 102);
  Guarda(*inst_.nfe, "n3", "AUTORIZADA", 103);  // of the company, not of the link
  Guarda(*inst_.nfce, "c1", "AUTORIZADA", 7);
  const std::string nfe = *GeraTokenDownload(kSegredo, {"1", {"n1", "n2"}, "nfe"}, kAgora);
  const std::string nfce = *GeraTokenDownload(kSegredo, {"1", {"c1"}, "nfce"}, kAgora);
  // Correctly signed, but for organisation "2", which the fixture's lookup does not know. It
  // separates a link that cannot be read from one whose company is not found.
  const std::string outraOrg = *GeraTokenDownload(kSegredo, {"2", {"n1"}, "nfe"}, kAgora);

  ::nfe::AbreLinkDownloadRequest req;
  req.set_token(nfe);
  req.set_tipo(::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_PDF);  // ignored without an id
  // The context carries no organisation: a public link has no logged-in user, so the organisation
  // has to come from the token.
  auto r = AbreLinkDownload(Context(), *inst_.nfe, Link(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->empresa(), "LOJA LTDA");
  EXPECT_EQ(r->logo(), "https://logo/1.png");
  ASSERT_EQ(r->notas_size(), 2);
  // Without a note id the answer is the list that the page shows, and the file kind in the request
  // has no effect.
  EXPECT_FALSE(r->has_arquivo());
  std::set<std::string> ids;
  for (const auto& n : r->notas()) ids.insert(n.id());
  // Compared as a set, since the order of the list is not part of what is promised. Note "n3"
  // belongs to the same company but is not in the token, so it must not appear.
  EXPECT_EQ(ids, (std::set<std::string>{"n1", "n2"}));

  struct Caso {
    std::string nome, token, id;
    ::nfe::TipoArquivoLinkDownload tipo;
    // The token says for which kind it was made, and this is the service it is opened on; a
    // mismatch between the two is answered as an invalid link.
    const Service* svc;
    absl::StatusCode codigo;
    std::string esperado;  // the file's content, or the error's text
  } casos[] = {
      {"xml", nfe, "n1", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML, inst_.nfe.get(),
       absl::StatusCode::kOk, "<nfeProc>n1</nfeProc>"},
      {"cancelled gives the voiding", nfe, "n2", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML,
       inst_.nfe.get(), absl::StatusCode::kOk, "<procCancel>n2</procCancel>"},
      {"nfce link on its route", nfce, "c1", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML,
       inst_.nfce.get(), absl::StatusCode::kOk, "<nfeProc>c1</nfeProc>"},
      {"note of the company outside the link", nfe, "n3", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML,
       inst_.nfe.get(), absl::StatusCode::kNotFound, std::string(kNotaForaDoLink)},
      {"nfce link on the nfe route", nfce, "", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML,
       inst_.nfe.get(), absl::StatusCode::kInvalidArgument, std::string(kLinkInvalido)},
      {"nfe link on the nfce route", nfe, "", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML,
       inst_.nfce.get(), absl::StatusCode::kInvalidArgument, std::string(kLinkInvalido)},
      {"unknown company", outraOrg, "", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_XML, inst_.nfe.get(),
       absl::StatusCode::kNotFound, std::string(kNotasDoLinkNaoEncontradas)},
      {"no file kind", nfe, "n1", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_UNSPECIFIED, inst_.nfe.get(),
       absl::StatusCode::kInvalidArgument, std::string(kTipoArquivoInvalido)},
      {"no DANFE here", nfe, "n1", ::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_PDF, inst_.nfe.get(),
       absl::StatusCode::kFailedPrecondition, std::string(kDanfeNaoGerado)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::nfe::AbreLinkDownloadRequest q;
    q.set_token(c.token);
    q.set_id(c.id);
    q.set_tipo(c.tipo);
    auto a = AbreLinkDownload(Context(), *c.svc, Link(), q);
    // Status codes are asserted, not merely expected, because the rest of the turn reads either
    // the message or the file according to this result.
    ASSERT_EQ(a.status().code(), c.codigo) << a.status();
    if (!a.ok()) {
      EXPECT_EQ(std::string(a.status().message()), c.esperado);
      continue;
    }
    std::string xml;
    // The file's content travels in Base64 inside the answer, so it is decoded before it is
    // compared.
    ASSERT_TRUE(absl::Base64Unescape(a->arquivo().conteudo(), &xml));
    EXPECT_EQ(xml, c.esperado);
    EXPECT_EQ(a->arquivo().content_type(), "application/xml");
    EXPECT_EQ(a->arquivo().nome(), Le(*c.svc, c.id).chave() + ".xml");
  }
}

TEST_F(EnvioDeNotasTest, EnvioXmlNotasRefusals) {
  // Six valid notes, one above the limit of a send, so that the "six" case fails for its count and
  // not for a missing note.
  for (int i = 1; i <= 6; ++i) Guarda(*inst_.nfe, absl::StrCat("a", i), "AUTORIZADA", i);
  Guarda(*inst_.nfe, "x", "CANCELADA", 50);
  Guarda(*inst_.nfce, "c1", "AUTORIZADA", 7);
  struct Caso {
    std::string nome;
    std::vector<std::string> ids;
    absl::StatusCode codigo;
    std::string_view mensagem;
  } casos[] = {
      {"no ids", {}, absl::StatusCode::kInvalidArgument, kIdsNaoPassados},
      {"six",
       {"a1", "a2", "a3", "a4", "a5", "a6"},
       absl::StatusCode::kFailedPrecondition,
       kAteCincoNotas},
      {"a cancelled one", {"a1", "x"}, absl::StatusCode::kInvalidArgument, kSoAutorizadas},
      {"nfce ids on the nfe route",
       {"c1"},
       absl::StatusCode::kNotFound,
       kNotasNaoEncontradasParaEnvio},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::nfe::NfeEnviaXmlRequest req;
    req.set_email("cliente@exemplo.com");
    for (const auto& id : c.ids) req.add_ids(id);
    auto r = NfeEnviaXml(Org(), *inst_.nfe, Envio(), req);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    EXPECT_EQ(std::string(r.status().message()), c.mensagem);
  }
  EXPECT_TRUE(enviados_.empty());
  // A refused send leaves no trace on the notes: events are written only when something was sent
  // or tried.
  EXPECT_EQ(Le(*inst_.nfe, "a1").eventos_size(), 0);

  // Five pass the count; without a message service an e-mail is refused first.
  ::nfe::NfeEnviaXmlRequest cinco;
  for (int i = 1; i <= 5; ++i) cinco.add_ids(absl::StrCat("a", i));
  // With neither address nor number the call only makes the link, so it succeeds with five notes.
  // The same request is refused below, once it asks for an e-mail that this server cannot send.
  EXPECT_TRUE(NfeEnviaXml(Org(), *inst_.nfe, Envio(), cinco).ok());
  cinco.set_email("cliente@exemplo.com");
  auto semMensagens = Envio();
  semMensagens.email = nullptr;
  auto r = NfeEnviaXml(Org(), *inst_.nfe, semMensagens, cinco);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(r.status().message()), kSemMensagensParaEnvio);
}

TEST_F(EnvioDeNotasTest, EnvioXmlNotasMailsTheLinkAndRecordsTheEvents) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  Guarda(*inst_.nfe, "n2", "AUTORIZADA", 102);
  ::nfe::NfeEnviaXmlRequest req;
  req.set_email("cliente@exemplo.com");
  req.add_ids("n1");
  req.add_ids("n2");
  req.set_whatsapp_numero("11987654321");
  auto r = NfeEnviaXml(Org(), *inst_.nfe, Envio(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const std::string prefixo = "https://app.exemplo/nfe/download/";
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  ASSERT_EQ(r->public_download_link().rfind(prefixo, 0), 0u) << r->public_download_link();
  const std::string resto = r->public_download_link().substr(prefixo.size());
  ASSERT_TRUE(absl::EndsWith(resto, "?tipo=nfe")) << resto;
  // The nine characters of "?tipo=nfe" are cut off, and what is left between the address and the
  // query must be a token that the reader accepts.
  auto claims = LerLinkDownload(resto.substr(0, resto.size() - 9), kSegredo, kAgora);
  ASSERT_TRUE(claims.ok()) << claims.status();
  EXPECT_EQ(claims->orgId, "1");
  EXPECT_EQ(claims->nfeIds.size(), 2u);

  ASSERT_EQ(enviados_.size(), 1u);
  EXPECT_EQ(enviados_[0].to(0), "cliente@exemplo.com");
  // The expected text stops at "10", which begins both 101 and 102, so the check holds whichever
  // of the two numbers is listed first.
  EXPECT_THAT(enviados_[0].subject(), ::testing::HasSubstr("NFs números 10"));
  EXPECT_THAT(enviados_[0].content(), ::testing::HasSubstr(r->public_download_link()));
  EXPECT_THAT(r->whatsapp_web_message(), ::testing::HasSubstr("notas fiscais números 10"));
  for (const char* id : {"n1", "n2"}) {
    SCOPED_TRACE(id);
    const Nfe n = Le(*inst_.nfe, id);
    // One send with an address and a number leaves two events on each of its notes. The e-mail
    // goes first, and as new events are put at the front, the WhatsApp one is read at position 0.
    ASSERT_EQ(n.eventos_size(), 2);
    EXPECT_EQ(n.eventos(0).codigo(), "WHATSAPP");  // newest first
    EXPECT_EQ(n.eventos(0).descricao(), "Link de WhatsApp gerado para 5511987654321");
    EXPECT_EQ(n.eventos(1).codigo(), "EMAIL_ENVIADO");
    EXPECT_EQ(n.eventos(1).descricao(), "E-mail enviado para cliente@exemplo.com");
  }

  // A failed e-mail is recorded, returned, and skips WhatsApp.
  falhaDoEmail_ = absl::UnavailableError("smtp fora");
  auto falha = NfeEnviaXml(Org(), *inst_.nfe, Envio(), req);
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kUnavailable);
  const Nfe n = Le(*inst_.nfe, "n1");
  // Two events from the first send plus one for the failed e-mail make three. A WhatsApp event
  // would have made four, so the count shows that the send stopped there.
  ASSERT_EQ(n.eventos_size(), 3);
  EXPECT_EQ(n.eventos(0).codigo(), "EMAIL_FALHA");
  EXPECT_EQ(n.eventos(0).mensagem(), "smtp fora");
}

// The e-mail comes from the company's templates: its default, or the one the
// request names; an over-long subject is replaced; the account is the
// request's, else the template's.
TEST_F(EnvioDeNotasTest, EnvioXmlNotasCompanyTemplatesAndTheChosenOne) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  // Writes a company template straight into the store that the template service reads, with id and
  // name equal, so a case can choose it by a readable id.
  auto grava = [&](const std::string& id, const std::string& assunto) {
    msgtemplate::tplpb::MessageTemplate t;
    t.set_id(id);
    t.set_event_type(kEnvioDeNotas);
    t.set_channel(::apps::message::CHANNEL_EMAIL);
    t.set_name(id);
    t.set_subject(assunto);
    t.set_content("<p>Baixe a nota {{ .Numeros }} em {{ .DownloadLink }}</p>");
    ASSERT_TRUE(modelosGravados_->Save(Org(), true, {&t}).ok());
  };
  Modelos();
  grava("a-empresa", "Nota {{ .Numeros }} ({{ .Quantidade }})");
  // The limit applies to the finished subject and not to the template's text: "{{ .Numeros }}"
  // becomes "101", so this one has 3 + 197 = 200 bytes and is kept, while the next has 201 and is
  // replaced.
  grava("b-200", "{{ .Numeros }}" + std::string(197, 'x'));
  grava("c-201", "{{ .Numeros }}" + std::string(198, 'x'));
  ASSERT_TRUE(Modelos()
                  ->SetDefaultIntegration(
                      Org(), msgtemplate::DefaultKey(kEnvioDeNotas, ::apps::message::CHANNEL_EMAIL),
                      "conta-do-modelo")
                  .ok());
  // The id of the system's own template is derived from send type, channel and name, so it can be
  // computed here without looking the template up.
  const std::string sistema = str::UuidFrom("dfe.nfe.envio/CHANNEL_EMAIL/Padrão do sistema");
  struct Caso {
    std::string nome, modelo, conta;
    absl::StatusCode codigo;
    std::string assunto, integracao;
  } casos[] = {
      {"the company's default", "", "", absl::StatusCode::kOk, "Nota 101 (1)", "conta-do-modelo"},
      {"200 bytes kept", "b-200", "", absl::StatusCode::kOk, "101" + std::string(197, 'x'),
       "conta-do-modelo"},
      {"201 bytes replaced", "c-201", "", absl::StatusCode::kOk,
       std::string(kAssuntoLongoSubstituto), "conta-do-modelo"},
      {"the system's", sistema, "conta-pedida", absl::StatusCode::kOk,
       "Segue o link para download da NF número 101 em formato PDF e XML.", "conta-pedida"},
      {"unknown template", "sumiu", "", absl::StatusCode::kNotFound, "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    enviados_.clear();
    ::nfe::NfeEnviaXmlRequest req;
    req.set_email("cliente@exemplo.com");
    req.add_ids("n1");
    req.set_message_template_id(c.modelo);
    req.set_email_integration_id(c.conta);
    auto r = NfeEnviaXml(Org(), *inst_.nfe, Envio(), req);
    ASSERT_EQ(r.status().code(), c.codigo) << r.status();
    if (!r.ok()) {
      // A template that was named but does not exist is an error. Falling back to the default
      // would send the customer a text that nobody chose.
      EXPECT_TRUE(enviados_.empty());
      continue;
    }
    ASSERT_EQ(enviados_.size(), 1u);
    EXPECT_EQ(enviados_[0].subject(), c.assunto);
    // The account set for the send type applies when the request names none; "conta-pedida" in the
    // request takes precedence over "conta-do-modelo".
    EXPECT_EQ(enviados_[0].integration_id(), c.integracao);
    if (c.modelo != sistema) {
      EXPECT_THAT(enviados_[0].content(),
                  ::testing::HasSubstr("Baixe a nota 101 em " + r->public_download_link()));
    }
  }

  // Without the template service a message is refused before anything is
  // read; a send of the link alone still answers it.
  auto semModelos = Envio();
  // Templates are needed only to write a message: the WhatsApp request is refused without them,
  // and the same request succeeds once the number is cleared and only the link is left to make.
  semModelos.modelos = nullptr;
  ::nfe::NfeEnviaXmlRequest req;
  req.add_ids("n1");
  req.set_whatsapp_numero("11987654321");
  auto r = NfeEnviaXml(Org(), *inst_.nfe, semModelos, req);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(r.status().message()), kSemModelosParaEnvio);
  req.clear_whatsapp_numero();
  EXPECT_TRUE(NfeEnviaXml(Org(), *inst_.nfe, semModelos, req).ok());
}

// WhatsApp through the account the request names, else (or when that
// fails) the text handed back for sending by hand; the call succeeds.
TEST_F(EnvioDeNotasTest, EnvioXmlNotasWhatsAppThroughAnAccountOrByHand) {
  struct Caso {
    std::string nome, conta, modeloOficial;
    bool semCliente;
    absl::Status falha;
    // Says that the WhatsApp client was called, not that the message went out: the case of the
    // failing account is marked true.
    bool enviado;
    std::string descricao, mensagem;
  } casos[] = {
      {"no account", "", "", false, absl::OkStatus(), false,
       "Link de WhatsApp gerado para 5511987654321", ""},
      {"an account", "zap-1", "", false, absl::OkStatus(), true,
       "WhatsApp enviado para 5511987654321", ""},
      {"an official template", "zap-1", "nota_enviada", false, absl::OkStatus(), true,
       "WhatsApp enviado para 5511987654321", ""},
      {"the account fails", "zap-1", "", false, absl::UnavailableError("zap fora"), true,
       "Link de WhatsApp gerado para 5511987654321", "zap fora"},
      {"no WhatsApp here", "zap-1", "", true, absl::OkStatus(), false,
       "Link de WhatsApp gerado para 5511987654321", std::string(kSemWhatsAppParaEnvio)},
  };
  // Every case stores a note with its own number, beginning at 201, so the single event expected
  // at the end cannot be mixed with those of another case.
  int numero = 200;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = absl::StrCat("w", ++numero);
    Guarda(*inst_.nfe, id, "AUTORIZADA", numero);
    whatsapps_.clear();
    falhaDoWhatsApp_ = c.falha;
    auto d = Envio();
    if (c.semCliente) d.whatsapp = nullptr;
    ::nfe::NfeEnviaXmlRequest req;
    req.add_ids(id);
    req.set_whatsapp_numero("11987654321");
    req.set_whatsapp_nome_destinatario("Maria");
    req.set_whatsapp_integration_id(c.conta);
    req.set_whatsapp_template_name(c.modeloOficial);
    req.set_whatsapp_template_language("pt_BR");
    auto r = NfeEnviaXml(Org(), *inst_.nfe, d, req);
    ASSERT_TRUE(r.ok()) << r.status();
    const std::string texto =
        absl::StrCat("Olá *Maria*, Segue o link para baixar a nota fiscal número ", numero);
    ASSERT_EQ(whatsapps_.size(), c.enviado ? 1u : 0u);
    // The text is handed back when nobody tried to send it or when the attempt failed. Otherwise
    // the field stays empty, so that the user is not asked to send the message again.
    const bool porMao = !c.enviado || !c.falha.ok();
    if (porMao) {
      EXPECT_THAT(r->whatsapp_web_message(), ::testing::HasSubstr(texto));
      EXPECT_THAT(r->whatsapp_web_message(), ::testing::HasSubstr(r->public_download_link()));
    } else {
      EXPECT_EQ(r->whatsapp_web_message(), "");
    }
    if (c.enviado) {
      const auto& w = whatsapps_[0];
      EXPECT_EQ(std::vector<std::string>(w.to().begin(), w.to().end()),
                std::vector<std::string>{"5511987654321"});
      EXPECT_EQ(w.integration_id(), "zap-1");
      EXPECT_THAT(w.content(), ::testing::HasSubstr(texto));
      EXPECT_EQ(w.template_name(), c.modeloOficial);
      // Language and parameters belong to an official template. The request carries "pt_BR" in
      // each case, and without a template name it must not be passed on.
      if (c.modeloOficial.empty()) {
        EXPECT_TRUE(w.template_params().empty());
        EXPECT_EQ(w.template_language(), "");
      } else {
        EXPECT_EQ(w.template_language(), "pt_BR");
        // The order matters, because the template's places are filled by position: the recipient's
        // name first, then the link.
        EXPECT_EQ(std::vector<std::string>(w.template_params().begin(), w.template_params().end()),
                  (std::vector<std::string>{"Maria", r->public_download_link()}));
      }
    }
    const Nfe n = Le(*inst_.nfe, id);
    ASSERT_EQ(n.eventos_size(), 1);
    EXPECT_EQ(n.eventos(0).codigo(), "WHATSAPP");
    EXPECT_EQ(n.eventos(0).descricao(), c.descricao);
    // The event keeps the reason the account gave, or the lack of a WhatsApp service, even though
    // the call as a whole succeeded.
    EXPECT_EQ(n.eventos(0).mensagem(), c.mensagem);
  }
}

// The link is shortened when the shortener answers; else the long one goes.
TEST_F(EnvioDeNotasTest, EnvioXmlNotasShortLinkOrTheLongOne) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  struct Caso {
    std::string nome;
    std::function<absl::StatusOr<std::string>(const Context&, const std::string&)> encurta;
    bool curto;
  } casos[] = {
      {"shortened",
       [](const Context&, const std::string& url) -> absl::StatusOr<std::string> {
         EXPECT_TRUE(absl::StartsWith(url, "https://app.exemplo/nfe/download/")) << url;
         return std::string("https://s.test/abc");
       },
       true},
      {"shortener fails",
       [](const Context&, const std::string&) -> absl::StatusOr<std::string> {
         return absl::UnavailableError("fora");
       },
       false},
      {"empty answer",
       [](const Context&, const std::string&) -> absl::StatusOr<std::string> {
         // An empty answer with an OK status counts as a failure to shorten; taking it as the link
         // would mail an address that leads nowhere.
         return std::string();
       },
       false},
      {"no shortener", nullptr, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    enviados_.clear();
    auto d = Envio();
    d.encurta = c.encurta;
    ::nfe::NfeEnviaXmlRequest req;
    req.add_ids("n1");
    req.set_email("cliente@exemplo.com");
    auto r = NfeEnviaXml(Org(), *inst_.nfe, d, req);
    ASSERT_TRUE(r.ok()) << r.status();
    if (c.curto) {
      EXPECT_EQ(r->public_download_link(), "https://s.test/abc");
    } else {
      EXPECT_TRUE(absl::StartsWith(r->public_download_link(), "https://app.exemplo/nfe/download/"));
    }
    ASSERT_EQ(enviados_.size(), 1u);
    // Whichever link was chosen, the mail and the answer must carry the same one, inside the
    // anchor of the message.
    EXPECT_THAT(enviados_[0].content(),
                ::testing::HasSubstr("href=\"" + r->public_download_link() + "\""));
  }
}

TEST_F(EnvioDeNotasTest, LinkDownloadNotasDirectXmlLinkOfALoggedInUser) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  Guarda(*inst_.nfe, "n2", "CANCELADA", 102);
  Nfe semXml;
  semXml.set_id("n3");
  semXml.set_situacao("AUTORIZADA");
  semXml.set_chave(Chave("55", 1, 103));
  ASSERT_TRUE(inst_.nfe->dao().crud->Create(Org(), semXml).ok());
  Nfe canceladaSemXml = semXml;
  canceladaSemXml.set_id("n4");
  canceladaSemXml.set_situacao("CANCELADA");
  canceladaSemXml.set_chave(Chave("55", 1, 104));
  // The authorisation XML is present, but the note is cancelled and has no cancellation XML, so no
  // link is given. Offering the authorisation would present a cancelled note as valid.
  canceladaSemXml.set_xml_autorizacao("<nfeProc/>");
  ASSERT_TRUE(inst_.nfe->dao().crud->Create(Org(), canceladaSemXml).ok());
  auto d = Link();
  d.apiHost = "https://app.exemplo/api";
  struct Caso {
    std::string nome, id;
    absl::StatusCode codigo;
    std::string esperado;  // the link, or the error's text
  } casos[] = {
      {"authorised", "n1", absl::StatusCode::kOk,
       "https://app.exemplo/api/1/nfe/xml?chave=" + Chave("55", 1, 101)},
      {"cancelled, with its voiding", "n2", absl::StatusCode::kOk,
       "https://app.exemplo/api/1/nfe/xml?chave=" + Chave("55", 1, 102)},
      {"no XML", "n3", absl::StatusCode::kInvalidArgument, std::string(kNotaSemXml)},
      {"cancelled without the voiding's XML", "n4", absl::StatusCode::kInvalidArgument,
       std::string(kNotaSemXml)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::nfe::GetDownloadLinkXmlRequest req;
    req.set_id(c.id);
    auto r = GetDownloadLinkXml(Org(), *inst_.nfe, d, req);
    ASSERT_EQ(r.status().code(), c.codigo) << r.status();
    // One comparison covers both outcomes: the address when the call succeeds and the error's text
    // when it does not.
    EXPECT_EQ(r.ok() ? r->url() : std::string(r.status().message()), c.esperado);
  }
  ::nfe::GetDownloadLinkXmlRequest req;
  req.set_id("nenhuma");
  EXPECT_FALSE(GetDownloadLinkXml(Org(), *inst_.nfe, d, req).ok());
  req.set_id("n1");
  // Link() leaves apiHost unset, and the note is one that got its link above, so the missing
  // address is the only reason for this refusal.
  auto semEndereco = GetDownloadLinkXml(Org(), *inst_.nfe, Link(), req);
  EXPECT_EQ(semEndereco.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(std::string(semEndereco.status().message()), kSemEnderecoDaApi);
}

// The link page's PDF is the note's DANFE from the report generator.
TEST_F(EnvioDeNotasTest, LinkDownloadNotasServesTheDanfe) {
  Nfe n;
  n.set_id("n1");
  n.set_situacao("AUTORIZADA");
  n.set_tipo("nfe");
  n.set_numero(101);
  n.set_chave(Chave("55", 1, 101));
  n.set_xml_autorizacao(Nota("55", 1, 101));
  ASSERT_TRUE(inst_.nfe->dao().crud->Create(Org(), n).ok());
  DependenciasDanfe danfe;
  danfe.config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
  std::vector<std::string> layouts;
  GeraPdf gera = [&layouts](const Context&, std::string_view layout,
                            const std::string& dados) -> absl::StatusOr<std::string> {
    layouts.emplace_back(layout);
    EXPECT_THAT(dados, ::testing::HasSubstr(Chave("55", 1, 101)));
    // The generator answers Base64, which is the form the file has in the link's answer. Decoding
    // it once below must give the PDF text back, so it must not be encoded a second time on the
    // way.
    return absl::Base64Escape("%PDF-1.4 danfe");
  };
  auto d = Link();
  d.danfe = DanfeDoLink(inst_.nfe, danfe, gera);
  ASSERT_TRUE(d.danfe);
  ::nfe::AbreLinkDownloadRequest req;
  req.set_token(*GeraTokenDownload(kSegredo, {"1", {"n1"}, "nfe"}, kAgora));
  req.set_id("n1");
  req.set_tipo(::nfe::TIPO_ARQUIVO_LINK_DOWNLOAD_PDF);
  auto r = AbreLinkDownload(Context(), *inst_.nfe, d, req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(layouts, std::vector<std::string>{"danfeNfe"});
  EXPECT_EQ(r->arquivo().nome(), Chave("55", 1, 101) + "-nfe.pdf");
  EXPECT_EQ(r->arquivo().content_type(), "application/pdf");
  std::string pdf;
  ASSERT_TRUE(absl::Base64Unescape(r->arquivo().conteudo(), &pdf));
  EXPECT_EQ(pdf, "%PDF-1.4 danfe");
  // Without a generator the result is an empty function. The link then sees no DANFE function and
  // answers that the DANFE is not available, instead of failing halfway through.
  EXPECT_FALSE(DanfeDoLink(inst_.nfe, danfe, nullptr));
}

TEST_F(EnvioDeNotasTest, EnvioXmlNotasOverlappingSendsKeepEveryEvent) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  constexpr int kEnvios = 8;
  std::vector<std::thread> ts;
  for (int i = 0; i < kEnvios; ++i) {
    ts.emplace_back([this, i] {
      // Adding an event means reading the note, changing it and writing it back. Two sends that
      // overlap without the record lock would both start from the same list, and one event would
      // be lost; eight sends must leave eight events.
      RegistraEventoEnvio(Org(), *inst_.nfe, {"n1"}, "EMAIL_ENVIADO", absl::StrCat("envio ", i), "",
                          kAgora);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(Le(*inst_.nfe, "n1").eventos_size(), kEnvios);

  // Over a store that cannot lock the note, the event is refused rather
  // than written over the others unlocked.
  struct SemTrava final : dao::ForwardingCrud {
    using ForwardingCrud::ForwardingCrud;
  };
  // The wrapper shares the notes of the store beneath but is not a Locker, so the refusal is
  // visible through the original service: the count there stays at eight.
  auto semTrava = std::make_shared<SemTrava>(inst_.nfe->dao().crud);
  auto server = NewNfeServer(kNfeService, semTrava);
  ASSERT_TRUE(server.ok()) << server.status();
  Service destravada(::nfe::TIPO_NFE, *server, Dao2{semTrava}, Dependencias{}, /*terminal=*/false);
  // Nothing is returned to the caller, so a refused event can be seen only by reading the note
  // again.
  RegistraEventoEnvio(Org(), destravada, {"n1"}, "EMAIL_ENVIADO", "sem trava", "", kAgora);
  EXPECT_EQ(Le(*inst_.nfe, "n1").eventos_size(), kEnvios);
}

TEST(LinkDownloadNotas, IssuerNameFromTheRecordElseItsXml) {
  // The name is looked for in a fixed order: trade name, company name, then the name inside the
  // XML. The test fills them from last to first, so each new value has to displace the one before
  // it, and an empty note gives an empty text.
  Nfe n;
  n.set_xml_autorizacao(Nota("55", 1, 3));  // xNome LOJA, no xFant
  EXPECT_EQ(NomeDoEmitente(n), "LOJA");
  n.mutable_emitente()->set_razao_social("LOJA LTDA");
  EXPECT_EQ(NomeDoEmitente(n), "LOJA LTDA");
  n.mutable_emitente()->set_nome_fantasia("Loja do Bairro");
  EXPECT_EQ(NomeDoEmitente(n), "Loja do Bairro");
  EXPECT_EQ(NomeDoEmitente(Nfe()), "");
}

TEST(EnvioXmlNotas, WhatsAppNumbers) {
  struct Caso {
    // An 11-digit number gets the prefix 55. One of 13 digits that already has it, one that is too
    // short and one of 12 digits come back as they were given, with no error.
    std::string entrada, saida;
  } casos[] = {{"11987654321", "5511987654321"},
               {"5511987654321", "5511987654321"},
               {"5511", "5511"},
               {"119876543210", "119876543210"}};
  for (const auto& c : casos) EXPECT_EQ(NumeroWhatsApp(c.entrada), c.saida) << c.entrada;
}

// A moment on the São Paulo clock. If the zone cannot be loaded the expectation fails and the zone
// stays UTC, the default of absl::TimeZone.
absl::Time Sp(int ano, int mes, int dia, int h, int m, int seg) {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &tz));
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, h, m, seg), tz);
}

TEST(EnvioXmlNotas, AccountantsMonthAndAddresses) {
  struct Mes {
    absl::Time inicio, fim;
    // Filled only when the range is exactly one month, from 00:00:00 of the first day to 23:59:59
    // of the last. Noon of the last day, midnight of the next month or a start on the second day
    // give an empty text. The whole month may also be given in UTC, as the February case shows.
    std::string competencia;
  } meses[] = {
      {Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 6, 30, 23, 59, 59), "2025-06"},
      {Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 6, 30, 12, 0, 0), ""},
      {Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 7, 1, 0, 0, 0), ""},
      {Sp(2025, 6, 2, 0, 0, 0), Sp(2025, 6, 30, 23, 59, 59), ""},
      {absl::FromCivil(absl::CivilSecond(2025, 2, 1, 0, 0, 0), absl::UTCTimeZone()),
       absl::FromCivil(absl::CivilSecond(2025, 2, 28, 23, 59, 59), absl::UTCTimeZone()), "2025-02"},
  };
  for (const auto& m : meses)
    EXPECT_EQ(CompetenciaDoEnvio(m.inicio, m.fim), m.competencia)
        << absl::FormatTime(m.inicio) << " " << absl::FormatTime(m.fim);

  ::config::Config cfg;
  // Points into cfg, so the changes made through it step by step are also seen by the calls below
  // that take the whole configuration.
  auto* c = cfg.mutable_dfe()->mutable_contador();
  c->set_nome("Contábil Ltda");
  c->set_email("contador@exemplo.com");
  EXPECT_EQ(EmailArquivosContador(nullptr), "");
  EXPECT_EQ(EmailArquivosContador(c), "contador@exemplo.com");
  c->mutable_acompanhamento()->set_email_envio("arquivos@exemplo.com");
  // The follow-up's own address is already filled in, but it replaces the accountant's address
  // only while the follow-up is active.
  EXPECT_EQ(EmailArquivosContador(c), "contador@exemplo.com") << "only an active follow-up";
  c->mutable_acompanhamento()->set_situacao(::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  EXPECT_EQ(EmailArquivosContador(c), "arquivos@exemplo.com");
  for (const char* e : {"CONTADOR@exemplo.com", "Arquivos@Exemplo.com"})
    EXPECT_TRUE(EnviadoAoContador(c, e)) << e;
  // An empty address is never the accountant, which matters because a request without e-mail would
  // otherwise match an accountant who has none.
  EXPECT_FALSE(EnviadoAoContador(c, ""));
  EXPECT_FALSE(EnviadoAoContador(c, "outro@exemplo.com"));

  Nfe nota;
  nota.set_id("n1");
  EXPECT_FALSE(EnvioXmlEmissaoContador(::nfe::TIPO_NFE, cfg, nota)) << "not asked for";
  c->mutable_acompanhamento()->set_enviar_xml_emissao(true);
  // The copy is an ordinary send request with address, name and note id filled in, so it can go
  // down the same path as a customer's send. With nothing to send, the result is empty.
  auto copia = EnvioXmlEmissaoContador(::nfe::TIPO_NFE, cfg, nota);
  ASSERT_TRUE(copia);
  EXPECT_EQ(copia->email(), "arquivos@exemplo.com");
  EXPECT_EQ(copia->whatsapp_nome_destinatario(), "Contábil Ltda");
  EXPECT_EQ(copia->ids(0), "n1");
  EXPECT_FALSE(EnvioXmlEmissaoContador(::nfe::TIPO_NFCE, cfg, nota)) << "NF-e only";
}

// Adds what a send of a whole period needs: issued notes with date and protocol, the listings of
// both kinds, the accountant's settings and the store of monthly records.
class PeriodoDeNotasTest : public EnvioDeNotasTest {
 protected:
  void SetUp() override {
    // Has to come first: it opens the database on which the store below is created.
    EnvioDeNotasTest::SetUp();
    envios_ = dao::sqlitejson::NewSQLDataBase(db_, std::string(kColecaoEnvioContabil),
                                              ::nfe::EnvioContabil::default_instance());
    cfg_.set_nome("LOJA LTDA");
    cfg_.mutable_dfe()->mutable_contador()->set_email("contador@exemplo.com");
    cfg_.mutable_dfe()->mutable_contador()->set_nome("Contábil");
  }
  // Stores a note and then gives it the protocol and the issue date. A note kept through Guarda
  // alone has neither and stays out of the period's files.
  void Emitida(const Service& s, const std::string& id, const std::string& situacao, int numero,
               absl::Time quando) {
    Guarda(s, id, situacao, numero);
    Nfe n = Le(s, id);
    n.set_protocolo("135");
    types::SetTimestamp(quando, n.mutable_data_hora_emissao());
    ASSERT_TRUE(s.dao().crud->Update(Org(), n, {}).ok());
  }
  DependenciasDoPeriodo Periodo() {
    DependenciasDoPeriodo d;
    // Turns a service into the listing function the period send expects. It passes the filter on
    // unchanged, so the choice of notes by date and protocol is tested against the real store.
    auto lista = [](std::shared_ptr<Service> s) -> ListaDeNotas {
      return [s](const Context& ctx, const ::Filter& f) -> absl::StatusOr<std::vector<Nfe>> {
        auto r = s->dao().crud->List(ctx, f);
        if (!r.ok()) return r.status();
        std::vector<Nfe> out;
        for (const auto& n : *r) out.push_back(static_cast<const Nfe&>(*n));
        return out;
      };
    };
    d.nfe = lista(inst_.nfe);
    d.nfce = lista(inst_.nfce);
    d.config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
    d.email = [this](const Context&, const ::apps::message::SendMailRequest& m) {
      // The mail is sent from a background task, so the vector is guarded here; tests read it
      // after waiting for the tasks.
      std::lock_guard l(mu_);
      enviados_.push_back(m);
      return falhaDoEmail_;
    };
    d.envios = envios_;
    d.agora = [] { return kAgora; };
    return d;
  }
  ::nfe::EnviaXmlsPeriodoRequest Pedido(const std::string& email, absl::Time inicio,
                                        absl::Time fim) {
    ::nfe::EnviaXmlsPeriodoRequest r;
    r.set_email(email);
    types::SetTimestamp(inicio, r.mutable_datainicial());
    types::SetTimestamp(fim, r.mutable_datafinal());
    return r;
  }
  std::shared_ptr<dao::Crud> envios_;
  std::mutex mu_;
};

TEST_F(PeriodoDeNotasTest, EnvioXmlNotasPeriodZipAndTheAccountantsMonth) {
  Emitida(*inst_.nfe, "n1", "AUTORIZADA", 101, Sp(2025, 6, 3, 10, 0, 0));
  // The last evening of June in São Paulo is already July in UTC, so this note is counted only if
  // the comparison is made on moments and not on the UTC date. Midnight of July 1 lies outside the
  // range.
  Emitida(*inst_.nfe, "n2", "CANCELADA", 102, Sp(2025, 6, 30, 23, 0, 0));
  Emitida(*inst_.nfe, "fora", "AUTORIZADA", 103, Sp(2025, 7, 1, 0, 0, 0));
  Emitida(*inst_.nfce, "c1", "AUTORIZADA", 7, Sp(2025, 6, 15, 12, 0, 0));
  Guarda(*inst_.nfce, "digitada", "DIGITADA", 8);  // no protocol
  auto d = Periodo();
  auto r = EnviaXmlsPeriodo(
      Org(), d,
      Pedido("Contador@Exemplo.com", Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 6, 30, 23, 59, 59)));
  ASSERT_TRUE(r.ok()) << r.status();
  // The counts come with the answer, before the mail has gone: two NF-e, the cancelled one
  // included, and one NFC-e.
  EXPECT_EQ(r->qtdenfe(), 2);
  EXPECT_EQ(r->qtdenfce(), 1);
  EXPECT_EQ(r->qtdeinutilizacao(), 0);
  // Mail and monthly record are produced in the background. Reading either before this wait would
  // depend on which thread was faster.
  d.fundo->Espera();

  ASSERT_EQ(enviados_.size(), 1u);
  const auto& mail = enviados_[0];
  EXPECT_EQ(mail.to(0), "Contador@Exemplo.com");
  EXPECT_EQ(mail.to_name(0), "Contábil");
  EXPECT_EQ(mail.subject(), "XML's do período entre 01/06/2025 e 30/06/2025 da empresa LOJA LTDA(" +
                                std::string(kCnpj) + ")");
  ASSERT_EQ(mail.attachments_size(), 1) << "no report service: no PDF";
  EXPECT_EQ(mail.attachments(0).name(), "xmls-LOJA LTDA-" + std::string(kCnpj) + ".zip");
  auto zip = file::ZipLeitor::Abre(mail.attachments(0).data());
  ASSERT_TRUE(zip.ok()) << zip.status();
  std::map<std::string, std::string> entradas;
  // Entries are gathered by name, so the comparison does not depend on their order in the archive.
  // Each one is read up to 1 << 20 bytes, 1 MiB.
  for (int64_t i = 0; i < zip->Entradas(); ++i) entradas[zip->Nome(i)] = *zip->LeAte(i, 1 << 20);
  const std::string k1 = Le(*inst_.nfe, "n1").chave(), k2 = Le(*inst_.nfe, "n2").chave(),
                    kc = Le(*inst_.nfce, "c1").chave();
  // The path is made of kind, situation and key. The cancelled note contributes its cancellation
  // XML, and the typed note and the one of July are absent.
  EXPECT_EQ(entradas, (std::map<std::string, std::string>{
                          {"nfe/AUTORIZADA/" + k1 + "-nfe.xml", "<nfeProc>n1</nfeProc>"},
                          {"nfe/CANCELADA/" + k2 + "-nfe.xml", "<procCancel>n2</procCancel>"},
                          {"nfce/AUTORIZADA/" + kc + "-nfce.xml", "<nfeProc>c1</nfeProc>"}}));

  // The record's id is the month itself, so a month has one record that can be read directly. It
  // was written although the address differs from the accountant's in upper and lower case.
  auto mes = envios_->Get(Org(), "2025-06");
  ASSERT_TRUE(mes.ok() && *mes != nullptr) << "the accountant's month is recorded";
  const auto& e = static_cast<const ::nfe::EnvioContabil&>(**mes);
  EXPECT_EQ(e.competencia(), "2025-06");
  EXPECT_EQ(e.qtdenfe(), 2);
  EXPECT_EQ(e.qtdenfce(), 1);

  // Not a whole month, or not the accountant: sent, not recorded.
  ASSERT_TRUE(envios_->DeleteHard(Org(), "2025-06").ok());
  // Each pair breaks one of the two conditions for a record: the right address with a range that
  // ends at noon, then the whole month with another address.
  for (const auto& [email, fim] : std::vector<std::pair<std::string, absl::Time>>{
           {"contador@exemplo.com", Sp(2025, 6, 30, 12, 0, 0)},
           {"outro@exemplo.com", Sp(2025, 6, 30, 23, 59, 59)}}) {
    ASSERT_TRUE(EnviaXmlsPeriodo(Org(), d, Pedido(email, Sp(2025, 6, 1, 0, 0, 0), fim)).ok());
    d.fundo->Espera();
    auto nada = envios_->Get(Org(), "2025-06");
    ASSERT_TRUE(nada.ok());
    // An absent record is a null pointer with an OK status, not an error, so both have to be
    // looked at.
    EXPECT_EQ(*nada, nullptr) << email;
  }
  EXPECT_EQ(enviados_.size(), 3u);
}

TEST_F(PeriodoDeNotasTest, EnvioXmlNotasPeriodRefusals) {
  Emitida(*inst_.nfe, "n1", "AUTORIZADA", 101, Sp(2025, 6, 3, 10, 0, 0));
  auto semMensagens = Periodo();
  semMensagens.email = nullptr;
  auto falhaNaLista = Periodo();
  // The NF-e listing still works and has a note in June. The failure of the other listing must
  // stop the send, because files sent with one kind missing would look complete.
  falhaNaLista.nfce = [](const Context&, const ::Filter&) -> absl::StatusOr<std::vector<Nfe>> {
    return absl::UnavailableError("banco fora");
  };
  const auto junho =
      Pedido("contador@exemplo.com", Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 6, 30, 23, 59, 59));
  struct Caso {
    std::string nome;
    // Each case holds its own settings, so one without mail or with a failing listing does not
    // affect the next.
    DependenciasDoPeriodo d;
    ::nfe::EnviaXmlsPeriodoRequest req;
    absl::StatusCode codigo;
    std::string mensagem;
  } casos[] = {
      {"bad address", Periodo(),
       Pedido("nao-e-email", Sp(2025, 6, 1, 0, 0, 0), Sp(2025, 7, 1, 0, 0, 0)),
       absl::StatusCode::kInvalidArgument, "E-mail nao-e-email informado não é valido."},
      {"nothing in the period", Periodo(),
       Pedido("contador@exemplo.com", Sp(2025, 5, 1, 0, 0, 0), Sp(2025, 5, 31, 23, 59, 59)),
       absl::StatusCode::kInvalidArgument, std::string(kSemArquivosNoPeriodo)},
      {"no message service", semMensagens, junho, absl::StatusCode::kFailedPrecondition,
       std::string(kSemMensagensParaPeriodo)},
      {"a listing fails", falhaNaLista, junho, absl::StatusCode::kUnavailable, "banco fora"},
  };
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = EnviaXmlsPeriodo(Org(), c.d, c.req);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    EXPECT_EQ(std::string(r.status().message()), c.mensagem);
    // Waiting even after a refusal lets a mail that was wrongly started in the background show up
    // before the final check that none was sent.
    c.d.fundo->Espera();
  }
  EXPECT_TRUE(enviados_.empty());
}

TEST_F(EnvioDeNotasTest, EnvioXmlNotasAfterAnAuthorisation) {
  Guarda(*inst_.nfe, "n1", "AUTORIZADA", 101);
  Nfe nota = Le(*inst_.nfe, "n1");
  // The address is set only on the copy that is handed over and not in the store, so the
  // customer's mail proves that the recipient is taken from that copy.
  nota.mutable_pessoa()->set_email("cliente@exemplo.com");
  ::config::Config cfg;
  auto* c = cfg.mutable_dfe()->mutable_contador();
  c->set_email("contador@exemplo.com");
  c->mutable_acompanhamento()->set_situacao(::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  c->mutable_acompanhamento()->set_enviar_xml_emissao(true);
  auto fundo = std::make_shared<TarefasEmFundo>();
  std::mutex mu;
  auto d = Envio();
  d.email = [&](const Context&, const ::apps::message::SendMailRequest& m) {
    // The customer's send and the accountant's may run at the same time, and both add to this
    // vector.
    std::lock_guard l(mu);
    enviados_.push_back(m);
    return absl::OkStatus();
  };
  EnviosAposAutorizar(inst_.nfe, d, fundo)(Org(), cfg, nota);
  fundo->Espera();
  std::set<std::string> para;
  // Addresses are compared as a set, since nothing fixes which of the two background sends
  // finishes first.
  for (const auto& m : enviados_) para.insert(m.to(0));
  EXPECT_EQ(para, (std::set<std::string>{"cliente@exemplo.com", "contador@exemplo.com"}));
  // One event for each of the two mails, both written to the same note.
  EXPECT_EQ(Le(*inst_.nfe, "n1").eventos_size(), 2);

  // An NFC-e's recipient without e-mail: nothing sent.
  enviados_.clear();
  Guarda(*inst_.nfce, "c1", "AUTORIZADA", 7);
  // The settings still ask for the accountant's copy, but that is made for NF-e only, so this
  // authorisation sends neither mail.
  EnviosAposAutorizar(inst_.nfce, d, fundo)(Org(), cfg, Le(*inst_.nfce, "c1"));
  fundo->Espera();
  EXPECT_TRUE(enviados_.empty());
  // A note its writer's open transaction still hides from the store is sent
  // as it was handed over: the customer's mail, a link to that note.
  Nfe oculta = nota;
  oculta.set_id("n-ainda-nao-gravada");
  // The empty configuration has no accountant, which leaves a single mail to expect. The note's id
  // is not in the store, so a send that looked it up there would find nothing to send.
  EnviosAposAutorizar(inst_.nfe, d, fundo)(Org(), ::config::Config(), oculta);
  fundo->Espera();
  ASSERT_EQ(enviados_.size(), 1u);
  EXPECT_EQ(enviados_[0].to(0), "cliente@exemplo.com");
  EXPECT_THAT(enviados_[0].content(), ::testing::HasSubstr("/nfe/download/"));
}

}  // namespace
}  // namespace dv::nfe::registro_teste
