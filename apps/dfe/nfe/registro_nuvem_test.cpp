// The cloud's registration of the NF-e and NFC-e instances and the import of
// issued notes over note stores in memory.
#include "apps/dfe/nfe/registro_nuvem.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/http.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/eventos_produto.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/testing/sequencias.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "file/zip.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::nfe::registro_teste {
namespace {

using ::nfe::Nfe;

constexpr char kCnpj[] = "11222333000181";

Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

std::string Chave(const std::string& modelo, int serie, int numero) {
  const std::string k43 =
      absl::StrFormat("352612%s%s%03d%09d1%08d", kCnpj, modelo, serie, numero, numero);
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

std::string Nota(const std::string& modelo, int serie, int numero) {
  const std::string chave = Chave(modelo, serie, numero);
  return absl::StrFormat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe%s" versao="4.00"><ide><cUF>35</cUF><natOp>VENDA</natOp><mod>%s</mod><serie>%d</serie><nNF>%d</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi><tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>%s</CNPJ><xNome>LOJA</xNome></emit><total><ICMSTot><vNF>10</vNF></ICMSTot></total></infNFe></NFe><protNFe versao="4.00"><infProt><chNFe>%s</chNFe><nProt>1</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>)",
      chave, modelo, serie, numero, kCnpj, chave);
}

class RegistroNuvemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    seq_ = std::make_shared<nfe::testing::SequenciasEmMemoria>();
    inst_.nfe = Instancia(::nfe::TIPO_NFE, kNfeService, kColecaoNfe);
    inst_.nfce = Instancia(::nfe::TIPO_NFCE, kNfceService, kColecaoNfce);
    cfg_.set_id("cfg");
    cfg_.set_cpf_cnpj(kCnpj);
  }
  std::shared_ptr<Service> Instancia(::nfe::Tipo tipo, const char* servico, const char* colecao) {
    auto store = dao::sqlitejson::NewSQLDataBase(db_, colecao, Nfe::default_instance());
    store->option.indices.push_back({std::string(colecao) + "_chave", {"chave"}, true});
    auto server = NewNfeServer(servico, store);
    EXPECT_TRUE(server.ok());
    Dependencias deps;
    deps.Sequencial = seq_;
    return std::make_shared<Service>(tipo, *server, Dao2{store}, deps, /*terminal=*/false);
  }
  ImportacaoDeNotas Importacao(::nfe::Tipo tipo) {
    return ImportacaoDeNotas(
        tipo, inst_, [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; },
        travas_);
  }
  size_t Quantas(const Service& s) {
    auto r = s.dao().crud->List(Org(), ::Filter());
    return r.ok() ? r->size() : 0;
  }

  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<nfe::testing::SequenciasEmMemoria> seq_;
  InstanciasDeNotas inst_;
  ::config::Config cfg_;
  std::shared_ptr<TravasDeChave> travas_ = std::make_shared<TravasDeChave>();
};

// Each instance's permissions, in the order the access screens list them.
TEST(NotaServicoRegistro, PermissionsOfEachInstance) {
  struct Caso {
    ::nfe::Tipo tipo;
    size_t quantas;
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
    ASSERT_EQ(p.size(), c.quantas);
    EXPECT_EQ(p.front().code(), c.primeira);
    EXPECT_EQ(p.front().resource(), c.recurso);
    EXPECT_EQ(p.front().groupname(), c.grupo);
    EXPECT_EQ(p.back().code(), c.ultima);
    if (!c.impressao.empty()) {
      EXPECT_EQ(p[6].name(), c.impressao);
      EXPECT_EQ(p[6].resource(),
                "/nfe." + std::string(c.tipo == ::nfe::TIPO_NFE ? "NfeService" : "NfceService") +
                    "/Danfe");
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
  r.tokenInterno = models::TokenInterno("token-admin");
  int rodadas = 0;
  r.trabalhos["/api/dfe/autoriza_contingencia"] = [&](const Context&) {
    ++rodadas;
    return absl::OkStatus();
  };
  auto app = NewServicesNuvem(std::move(r))->GetApp();
  EXPECT_EQ(app.Name, "NFe");
  const app::Route* rota = nullptr;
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
    if (c.interno)
      req.ctx = models::SetInternalRequest(req.ctx, models::TokenInterno("token-admin"));
    api::RecordingResponseWriter w;
    rota->Handler(w, req, {});
    EXPECT_EQ(w.status(), c.status) << w.body();
  }
  EXPECT_EQ(rodadas, 2);
  // A work this server does not run is an answered failure, never a crash.
  api::HttpRequest req;
  req.method = "POST";
  req.SetTarget(semTrabalho->Path);
  req.headers.emplace_back("Token", "token-admin");
  api::RecordingResponseWriter w;
  semTrabalho->Handler(w, req, {});
  EXPECT_EQ(w.status(), 422) << w.body();
}

// Each series' sequence is raised to the highest imported number; one
// already ahead stays.
TEST_F(RegistroNuvemTest, ImportacaoXmlNotasRaisesTheSequences) {
  struct Caso {
    std::string nome;
    int atual;  // current number before the import (0: none stored yet)
    int esperado;
  } casos[] = {{"next 12: raised to 15", 11, 15},
               {"next 20: stays", 19, 19},
               {"next 15: set to 15", 14, 15}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    seq_->registros.clear();
    ::sequencial::Sequencial s;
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
    ASSERT_TRUE(Importacao(::nfe::TIPO_NFE).AtualizaSequencialImportadas(Org(), notas).ok());
    EXPECT_EQ(seq_->registros["nfe_h_1"].current_sequence(), c.esperado);
  }
}

// A key is stored once, whichever service gets it and however many imports
// of it run at once; a second import keeps its id.
TEST_F(RegistroNuvemTest, ImportacaoXmlNotasOneNotePerKey) {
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
  ASSERT_EQ(primeira->nfe_size(), 2);
  std::set<std::string> ids;
  for (const auto& n : primeira->nfe()) ids.insert(n.id());
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      auto r = Importacao(i % 2 ? ::nfe::TIPO_NFE : ::nfe::TIPO_NFCE).NfeImportaXml(Org(), req);
      ASSERT_TRUE(r.ok()) << r.status();
      for (const auto& n : r->nfe()) EXPECT_EQ(ids.count(n.id()), 1u) << n.chave();
    });
  }
  for (auto& t : ts) t.join();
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
    auto recusada = Importacao(::nfe::TIPO_NFCE).NfeImportaXml(Org(), r);
    EXPECT_EQ(recusada.status().code(), absl::StatusCode::kFailedPrecondition);
  }
}

// A renamed product renames its items in typed and rejected notes of both
// instances only; the same name changes nothing; no earlier state renames.
TEST_F(RegistroNuvemTest, RenamedProductRenamesOpenNotesOnly) {
  struct Caso {
    std::string nome;
    std::optional<std::string> antes;
    bool renomeia;
  } casos[] = {{"renamed", R"({"id":"p1","nome":"VELHO"})", true},
               {"same name", R"({"id":"p1","nome":"NOVO"})", false},
               {"no earlier state", std::nullopt, true},
               {"unreadable earlier state", "{", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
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
      n.add_produtos()->set_produto_id("p2");
      (void)g.svc->dao().crud->DeleteHard(Org(), g.id);
      ASSERT_TRUE(g.svc->dao().crud->Save(Org(), true, {&n}).ok());
    }
    eventbus::Message m;
    m.EventName = kEventoProdutoAtualizado;
    m.Data = R"({"id":"p1","nome":"NOVO"})";
    if (c.antes)
      m.attributes =
          std::make_shared<eventbus::Attributes>(eventbus::Attributes{{"before_data", *c.antes}});
    bool ack = false;
    m.SetAckFunc([&] { ack = true; });
    ASSERT_TRUE(RenomeiaProdutoNasNotas(inst_)(Org(), m).ok());
    EXPECT_TRUE(ack);
    for (const auto& g : gravadas) {
      auto lida = g.svc->dao().crud->Get(Org(), g.id);
      ASSERT_TRUE(lida.ok() && *lida != nullptr);
      const Nfe& n = static_cast<const Nfe&>(**lida);
      const bool aberta = g.situacao != "AUTORIZADA";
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
    feitos.push_back(std::string(sql.substr(0, sql.find(" ADD"))));
    return absl::OkStatus();
  };
  b.versao = [&]() -> absl::StatusOr<std::string> { return versao; };
  b.criaIndice = [&](std::string_view t, const IndiceAgregacao& i) {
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
  versao = "CockroachDB CCL v23.1";
  ASSERT_TRUE(MigrationColunasAgregacao(b).ok());
  EXPECT_TRUE(feitos.empty());
  for (const char* nome : {"Dfe_nfe", "dfe-nfe", "1dfe", "", "dfe nfe"}) {
    auto st = CriaColunasAgregacao(b, nome);
    EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << nome;
    EXPECT_EQ(st.message(), absl::StrCat("nome de tabela inválido: ", nome));
  }
  EXPECT_TRUE(feitos.empty());
  // A failing statement names its table.
  b.executa = [](std::string_view) { return absl::InternalError("sem permissão"); };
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
    if (c.nfe) r.instancias.nfe = inst_.nfe;
    if (c.nfce) r.instancias.nfce = inst_.nfce;
    std::vector<std::string> nomes;
    for (const auto& j : GetJobs(r)) nomes.push_back(j.Name);
    EXPECT_EQ(nomes, c.jobs);
  }
  RegistroNuvem r;
  r.instancias = inst_;
  r.tokenInterno = models::TokenInterno("token-admin");
  bool interno = false, todas = false;
  r.trabalhos["/api/dfe/autoriza_contingencia"] = [&](const Context& ctx) {
    interno = models::IsInternalRequest(ctx, models::TokenInterno("token-admin"));
    todas = models::AlcancaTodasAsOrganizacoes(ctx);
    return absl::OkStatus();
  };
  const auto jobs = GetJobs(r);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[1].Description, "Autoriza NFCes em contingência pendentes");
  EXPECT_TRUE(jobs[1].Execute(Org()).ok());
  EXPECT_TRUE(interno);
  EXPECT_TRUE(todas);
  EXPECT_EQ(jobs[0].Execute(Org()).code(), absl::StatusCode::kFailedPrecondition);
}

}  // namespace
}  // namespace dv::nfe::registro_teste
