// The terminal's side of the NFC-e: the company certificate in the data
// folder and its removal on deactivation, the counter alignment and the
// series of each note.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "apps/pdv/certificado_local.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/pdv/nfce_local.h"
#include "apps/pdv/sequencial_local.h"
#include "apps/sync/device/master_data.h"
#include "apps/sync/device/queue.h"
#include "file/files.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

class TerminalNfceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dv_nfce_terminal_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    auto s = NovoSequencialLocal(Background(), db_);
    ASSERT_TRUE(s.ok()) << s.status();
    seq_ = *s;
    cfg_.set_id("cfg1");
  }
  void TearDown() override {
    consultas_.reset();
    cadastros_.reset();
    seq_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // The synced registries of the terminal, over its database.
  void Registros(NfceDoTerminal& d) {
    if (!cadastros_) {
      cadastros_ = std::make_shared<sync::MasterDataSync>(db_, "org1");
      ASSERT_TRUE(cadastros_->Initialize(Background()).ok());
      auto c = ConsultasLocais::New(cadastros_, std::make_shared<const app::EnderecosPublicos>());
      ASSERT_TRUE(c.ok()) << c.status();
      consultas_ = *std::move(c);
    }
    d.cadastros = &consultas_->clientes();
    d.cache = cadastros_;
    d.apiHost = [] { return std::string(); };
  }

  LeConfiguracao Configuracao() {
    return [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
  }

  // A cloud that answers the "certificado" type with the given records.
  CarregaCadastroFn Nuvem(std::vector<std::pair<std::string, std::string>> registros) {
    return [this, registros](const Context&, const std::string& tipo)
               -> absl::StatusOr<std::vector<::dorvesta::sync::MasterDataEntity>> {
      ++chamadas_;
      EXPECT_EQ(tipo, "certificado");
      std::vector<::dorvesta::sync::MasterDataEntity> out;
      for (const auto& [nome, bytes] : registros) {
        ::dorvesta::sync::MasterDataEntity e;
        e.set_entity_type("certificado");
        e.set_json_data(R"({"id":"c1","arquivoNome":")" + nome + R"(","conteudo":")" +
                        file::EncodeBase64(bytes) + R"(","novo":1})");
        out.push_back(e);
      }
      return out;
    };
  }

  std::string Le(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  int64_t Contador(const std::string& id) {
    ::sequencial::GetRequest g;
    g.set_id(id);
    auto r = seq_->Get(Background(), g);
    return r.ok() ? r->sequencial().current_sequence() : -1;
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<sync::MasterDataSync> cadastros_;
  std::unique_ptr<ConsultasLocais> consultas_;
  std::shared_ptr<SequencialLocal> seq_;
  ::config::Config cfg_;
  std::atomic<int> chamadas_{0};
};

TEST(CertificateNameTest, OnlyPlainFileNames) {
  for (const char* nome : {"", ".", "..", "a/b", "a\\b", "c:x", "/abs", "dir/"}) {
    absl::Status st = CheckCertificateFileName(nome);
    EXPECT_EQ(st.message(), std::string("nome de arquivo do certificado inválido: \"") +
                                (std::string(nome) == "a\\b" ? "a\\\\b" : nome) + "\"")
        << nome;
  }
  for (const char* nome : {"empresa.pfx", "Cert 2026.p12", "..pfx"})
    EXPECT_TRUE(CheckCertificateFileName(nome).ok()) << nome;
}

TEST_F(TerminalNfceTest, CertificateDownloadedReplacedAndRefused) {
  // No name configured: nothing fetched, nothing removed.
  fs::create_directories(dir_ / "dfe");
  std::ofstream(dir_ / "dfe" / "antigo.pfx") << "x";
  CertificadoLocal vazio(dir_.string(), Nuvem({}), Configuracao());
  EXPECT_TRUE(vazio.Atualiza(Background()).ok());
  EXPECT_TRUE(fs::exists(dir_ / "dfe" / "antigo.pfx"));
  EXPECT_EQ(chamadas_, 0);

  // Invalid names are refused before anything is fetched.
  for (const char* nome : {"..", "a/b", "a\\b", "c:x"}) {
    cfg_.mutable_dfe()->mutable_certificado()->set_arquivo_nome(nome);
    CertificadoLocal c(dir_.string(), Nuvem({{"ok.pfx", "1"}}), Configuracao());
    EXPECT_EQ(std::string(c.Atualiza(Background()).message())
                  .rfind("nome de arquivo do certificado inválido: ", 0),
              0u);
  }
  EXPECT_EQ(chamadas_, 0);

  // The cloud sends another name: written, yet the refresh fails.
  cfg_.mutable_dfe()->mutable_certificado()->set_arquivo_nome("empresa.pfx");
  CertificadoLocal outro(dir_.string(), Nuvem({{"estranho.pfx", "abc"}}), Configuracao());
  EXPECT_EQ(outro.Atualiza(Background()).message(),
            "a nuvem não entregou o certificado empresa.pfx");
  EXPECT_TRUE(fs::exists(dir_ / "dfe" / "estranho.pfx"));

  // The configured file arrives: byte-equal, 0600 in a 0700 folder; the others go.
  const std::string bytes("\x30\x82\x00\xff pfx", 8);
  CertificadoLocal certo(dir_.string(), Nuvem({{"empresa.pfx", bytes}}), Configuracao());
  ASSERT_TRUE(certo.Atualiza(Background()).ok());
  EXPECT_EQ(Le(dir_ / "dfe" / "empresa.pfx"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "dfe" / "empresa.pfx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "dfe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(dir_ / "dfe" / "estranho.pfx"));
  EXPECT_FALSE(fs::exists(dir_ / "dfe" / "antigo.pfx"));
  auto p = certo.Carrega(Background(), "empresa.pfx");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (dir_ / "dfe" / "empresa.pfx").string());
  const int antes = chamadas_;
  ASSERT_TRUE(certo.Atualiza(Background()).ok());
  EXPECT_EQ(chamadas_, antes) << "a file already here is not fetched again";

  // A new name: the new file in place, the old one gone.
  cfg_.mutable_dfe()->mutable_certificado()->set_arquivo_nome("novo.pfx");
  CertificadoLocal novo(dir_.string(), Nuvem({{"novo.pfx", "n"}}), Configuracao());
  ASSERT_TRUE(novo.Atualiza(Background()).ok());
  EXPECT_TRUE(fs::exists(dir_ / "dfe" / "novo.pfx"));
  EXPECT_FALSE(fs::exists(dir_ / "dfe" / "empresa.pfx"));

  // Unreadable records.
  CertificadoLocal ruim(
      dir_.string(),
      [](const Context&,
         const std::string&) -> absl::StatusOr<std::vector<::dorvesta::sync::MasterDataEntity>> {
        ::dorvesta::sync::MasterDataEntity e;
        e.set_json_data(R"({"arquivoNome":"x.pfx","conteudo":"@@@"})");
        return std::vector<::dorvesta::sync::MasterDataEntity>{e};
      },
      Configuracao());
  cfg_.mutable_dfe()->mutable_certificado()->set_arquivo_nome("x.pfx");
  EXPECT_EQ(
      std::string(ruim.Atualiza(Background()).message()).rfind("certificado recebido ilegível", 0),
      0u);

  EXPECT_EQ(certo.Carrega(Background(), "..").status().code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(certo.Carrega(Background(), "faltando.pfx").status().message(),
            "O certificado digital da empresa ainda não chegou a este dispositivo. Conecte à "
            "internet para a "
            "sincronização baixá-lo.");
}

TEST_F(TerminalNfceTest, WipeRemovesCertificateConfigurationLoginsAndSessions) {
  sync::MasterDataSync cadastros(db_, "org1");
  Context ctx;
  ASSERT_TRUE(cadastros.Initialize(ctx).ok());
  ASSERT_TRUE(cadastros.UpsertEntity(ctx, "config", "cfg1", "{}", false).ok());
  ASSERT_TRUE(cadastros.UpsertEntity(ctx, "produto", "p1", "{}", false).ok());
  for (const char* t : {"pdv_credencial", "pdv_sessao"}) {
    ASSERT_TRUE(db_->Exec(std::string("CREATE TABLE IF NOT EXISTS ") + t + " (id TEXT)").ok());
    ASSERT_TRUE(db_->Exec(std::string("INSERT INTO ") + t + " VALUES ('x')").ok());
  }
  fs::create_directories(dir_ / "dfe");
  std::ofstream(dir_ / "dfe" / "empresa.pfx") << "x";
  CertificadoLocal c(dir_.string(), nullptr, Configuracao());
  ASSERT_TRUE(WipeDeactivatedRegister(ctx, *db_, c, cadastros).ok());
  EXPECT_FALSE(fs::exists(dir_ / "dfe"));
  EXPECT_EQ(cadastros.GetEntity(ctx, "config", "cfg1").value_or("?"), "");
  EXPECT_NE(cadastros.GetEntity(ctx, "produto", "p1").value_or(""), "");
  for (const char* t : {"pdv_credencial", "pdv_sessao"}) {
    auto n = db_->QueryAll(std::string("SELECT count(*) FROM ") + t, {});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(std::get<int64_t>(n->front().front()), 0) << t;
  }
  EXPECT_TRUE(WipeDeactivatedRegister(ctx, *db_, c, cadastros).ok()) << "a second wipe succeeds";
}

TEST_F(TerminalNfceTest, AlignmentRaisesNeverLowers) {
  cfg_.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("p");
  struct Passo {
    int32_t serie, ultimo;
    const char* chave;
    int64_t esperado;
  } passos[] = {
      {1, 100, "nfce_p_1", 100}, {1, 120, "nfce_p_1", 120}, {1, 90, "nfce_p_1", 120},
      {0, 500, "nfce_p_0", -1},  {2, 0, "nfce_p_2", -1},
  };
  for (const Passo& p : passos) {
    ASSERT_TRUE(AlinhaNumeracaoNfce(Background(), *db_, Configuracao(), p.serie, p.ultimo).ok());
    EXPECT_EQ(Contador(p.chave), p.esperado) << p.serie << "/" << p.ultimo;
  }
  cfg_.mutable_dfe()->mutable_nfce_config()->clear_ambiente_padrao();
  ASSERT_TRUE(AlinhaNumeracaoNfce(Background(), *db_, Configuracao(), 3, 7).ok());
  EXPECT_EQ(Contador("nfce_h_3"), 7);
  auto falha = [](const Context&) -> absl::StatusOr<::config::Config> {
    return absl::InternalError("sem banco");
  };
  EXPECT_EQ(AlinhaNumeracaoNfce(Background(), *db_, falha, 3, 9).message(), "sem banco");
}

TEST_F(TerminalNfceTest, NoteSeriesFromAVerifiedClientTerminalOrOurOwn) {
  auto serie = SerieDaNota(nullptr, db_, Configuracao());
  EXPECT_EQ(serie(Background()).value_or(-1), 0);
  Context origem = ComSerieDoCaixaCliente(Background(), {4, 300});
  EXPECT_EQ(serie(origem).value_or(-1), 4);
  EXPECT_EQ(Contador("nfce_h_4"), 300) << "the client's counter is pulled up first";
  auto falha = SerieDaNota(nullptr, db_, [](const Context&) -> absl::StatusOr<::config::Config> {
    return absl::InternalError("sem banco");
  });
  EXPECT_FALSE(falha(origem).ok());
}

TEST_F(TerminalNfceTest, LocalClientAndTheEmissionsEarlyRefusals) {
  sync::Queue fila(db_);
  ASSERT_TRUE(fila.Initialize(Background()).ok());
  int32_t serie = 1;
  absl::Status erroDaSerie;
  bool configLida = false;
  bool configTravada = true;
  // An issuer the note rules accept, so the store's create gets to the queue.
  ASSERT_TRUE(
      google::protobuf::util::JsonStringToMessage(
          R"({"nome":"LOJA UM LTDA","cpfCnpj":"11222333000181","ie":"123456789","endCep":"01001000",
                      "endEndereco":"RUA DIREITA","endNumero":"10","endBairro":"CENTRO","endCidade":"SAO PAULO",
                      "endCidadeCodigo":"3550308","endUf":"SP","telefone":"1133334444",
                      "dfe":{"nfceConfig":{"seriePadrao":1,"ambientePadrao":"h"}}})",
          &cfg_)
          .ok());
  cfg_.mutable_dfe()->set_regime_tributario("SIMPLES");
  NfceDoTerminal d;
  d.configuracao = [&](const Context&) -> absl::StatusOr<::config::Config> {
    configLida = true;
    if (configTravada) return absl::InternalError("banco travado");
    return cfg_;
  };
  d.sequencial = seq_;
  d.serie = [&](const Context&) -> absl::StatusOr<int32_t> {
    if (!erroDaSerie.ok()) return erroDaSerie;
    return serie;
  };
  d.fila = [&](const Context& ctx, const ::nfe::Nfe& n, std::string_view) {
    return fila.Enqueue(ctx, "nfe", n.id(), "create", "{}");
  };
  ASSERT_NO_FATAL_FAILURE(Registros(d));
  auto m = MontaNfceDoTerminal(db_, d);
  ASSERT_TRUE(m.ok()) << m.status();
  NfceLocal& cliente = *m->cliente;
  Context ctx = Background().WithValue(std::string("org"), std::string("org1"));

  ::nfe::EmitirNfeRequest req;
  req.mutable_nota();
  erroDaSerie = absl::InternalError("registro ilegível");
  EXPECT_EQ(cliente.EmitirNfe(ctx, req).status().message(),
            "falha ao acertar a numeração da série da NFC-e: registro ilegível");
  erroDaSerie = absl::OkStatus();
  serie = 0;
  EXPECT_EQ(cliente.EmitirNfe(ctx, req).status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_FALSE(configLida) << "series 0 reads nothing";
  serie = 1;
  absl::Status st = cliente.EmitirNfe(ctx, req).status();
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "falha ao ler a configuração da empresa: banco travado");
  EXPECT_EQ(cliente.EmitirNfe(ctx, ::nfe::EmitirNfeRequest()).status().message(),
            "Informe a nota a emitir");
  // More items than the layout holds: refused before the series is read.
  {
    ::nfe::EmitirNfeRequest grande;
    for (int i = 0; i < 991; ++i) grande.mutable_nota()->add_produtos();
    erroDaSerie = absl::InternalError("série lida");
    absl::Status recusa = cliente.EmitirNfe(ctx, grande).status();
    EXPECT_EQ(recusa.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(recusa.message(),
              "A NFC-e tem 991 itens e o leiaute aceita no máximo 990: divida a venda em mais de "
              "uma nota");
    grande.mutable_nota()->mutable_produtos()->RemoveLast();
    EXPECT_EQ(cliente.EmitirNfe(ctx, grande).status().message(),
              "falha ao acertar a numeração da série da NFC-e: série lida");
    erroDaSerie = absl::OkStatus();
  }

  auto link = cliente.GetDownloadLinkXml(ctx, {});
  EXPECT_EQ(link.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(link.status().message(), "download do XML disponível apenas na nuvem");
  EXPECT_EQ(NfceLocal::NaoOferecida("CancelarNfe").code(), absl::StatusCode::kUnimplemented);

  // A note created through the store's create is queued with it; a refused
  // row takes the note back.
  configTravada = false;
  ::nfe::CreateNfeRequest c;
  c.mutable_nfe()->set_tipo("nfce");
  c.mutable_nfe()->set_serie(1);
  c.mutable_nfe()->set_tipo_ambiente("h");
  ASSERT_TRUE(
      db_->Exec("CREATE TRIGGER recusa BEFORE INSERT ON sync_queue WHEN NEW.entity_id = 'n2' "
                "BEGIN SELECT RAISE(ABORT, 'recusada'); END")
          .ok());
  c.mutable_nfe()->set_id("n1");
  auto criada = cliente.Create(models::SetInternalRequest(ctx, models::TokenInterno()), c);
  ASSERT_TRUE(criada.ok()) << criada.status();
  ::nfe::GetNfeRequest g;
  g.set_id("n1");
  EXPECT_TRUE(cliente.Get(ctx, g).ok());
  c.mutable_nfe()->set_id("n2");
  EXPECT_FALSE(cliente.Create(models::SetInternalRequest(ctx, models::TokenInterno()), c).ok());
  g.set_id("n2");
  EXPECT_EQ(cliente.Get(ctx, g).status().code(), absl::StatusCode::kNotFound);
  auto linhas = fila.All(ctx);
  ASSERT_TRUE(linhas.ok());
  ASSERT_EQ(linhas->size(), 1u);
  EXPECT_EQ((*linhas)[0].EntityId, "n1");
}

// The signed XML of a note is kept once per key in the terminal's file: the
// first kept stays (a racing print gets it back), a key without one reads
// empty, and what is kept is still there after the file is opened again.
// The terminal's NFC-e is wired with the synced registries: without them it
// is not built, and the error names each one missing.
TEST_F(TerminalNfceTest, TheNoteWiringNamesTheRegistriesTheTerminalLacks) {
  NfceDoTerminal d;
  d.configuracao = Configuracao();
  d.sequencial = seq_;
  auto m = MontaNfceDoTerminal(db_, d);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.status().message(),
            "ligação de Notas fiscais: sem valor e sem motivo de ausência: pessoas, produtos, "
            "categorias, tributacoes, ncms, apiHost");
  ASSERT_NO_FATAL_FAILURE(Registros(d));
  m = MontaNfceDoTerminal(db_, d);
  ASSERT_TRUE(m.ok()) << m.status();
  d.sequencial = nullptr;
  m = MontaNfceDoTerminal(db_, d);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.status().message(),
            "ligação de Notas fiscais: sem valor e sem motivo de ausência: sequencial");
}

TEST_F(TerminalNfceTest, SignedXmlKeptOncePerKey) {
  const Context ctx = Background();
  {
    auto xmls = XmlsAssinadosDoTerminal(Background(), db_);
    ASSERT_TRUE(xmls.ok()) << xmls.status();
    auto nada = xmls->Le(ctx, "K1");
    ASSERT_TRUE(nada.ok()) << nada.status();
    EXPECT_EQ(*nada, "");
    auto primeiro = xmls->Guarda(ctx, "K1", "<enviNFe>primeiro</enviNFe>");
    ASSERT_TRUE(primeiro.ok()) << primeiro.status();
    EXPECT_EQ(*primeiro, "<enviNFe>primeiro</enviNFe>");
    auto segundo = xmls->Guarda(ctx, "K1", "<enviNFe>segundo</enviNFe>");
    ASSERT_TRUE(segundo.ok()) << segundo.status();
    EXPECT_EQ(*segundo, "<enviNFe>primeiro</enviNFe>");
    ASSERT_TRUE(xmls->Guarda(ctx, "K2", "<enviNFe>outra</enviNFe>").ok());

    // A write inside a transaction that rolls back keeps nothing.
    ASSERT_TRUE(db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
                  EXPECT_TRUE(xmls->Guarda(tx, "K3", "<x/>").ok());
                  return absl::AbortedError("desfeita");
                }).code() == absl::StatusCode::kAborted);
    EXPECT_EQ(*xmls->Le(ctx, "K3"), "");
  }

  seq_.reset();
  db_.reset();
  auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
  ASSERT_TRUE(db.ok()) << db.status();
  db_ = *db;
  auto reaberto = XmlsAssinadosDoTerminal(Background(), db_);
  ASSERT_TRUE(reaberto.ok()) << reaberto.status();
  EXPECT_EQ(*reaberto->Le(ctx, "K1"), "<enviNFe>primeiro</enviNFe>");
  EXPECT_EQ(*reaberto->Le(ctx, "K2"), "<enviNFe>outra</enviNFe>");
}

}  // namespace
}  // namespace dv::pdv
