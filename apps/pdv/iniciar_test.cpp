/*
 * Runs the start-up steps one at a time against a real configuration file, without starting any
 * service. The fixture gives each test its own folder, writes the YAML there and decodes the same
 * text into cfg_, which the steps then read and change. Tests of steps that write to disk compare
 * both sides: the settings in memory, and the file or folder with its mode bits. Two further
 * groups check what the sync settings become after the environment is applied, and the order and
 * content of the notification catalogue.
 */
#include "apps/pdv/iniciar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "apps/app/config/config.h"
#include "apps/notification/catalogo.h"
#include "apps/pdv/avisos.h"
#include "apps/pdv/montagem_sync.h"
#include "file/atomic.h"
#include "gtest/gtest.h"

namespace dv::pdv {
namespace {

// CONFIG_FILE is process-wide, so the fixture sets it before the test body and clears it
// afterwards; a test relies on it to make the steps find its own file.
class IniciarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps apart runs that share the temporary folder; removing the
    // folder first clears what an aborted run with the same id left.
    dir_ = std::filesystem::temp_directory_path() /
           ("dv-pdv-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    config_path_ = (dir_ / "config_dorvesta.yaml").string();
    ::setenv("CONFIG_FILE", config_path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CONFIG_FILE");
    std::filesystem::remove_all(dir_);
  }
  // Puts the text on disk and in cfg_ together, replacing both on a second call. A failed ASSERT
  // here leaves only this helper, so the calling test would go on with the previous cfg_.
  void Load(const std::string& yaml) {
    std::ofstream(config_path_) << yaml;
    // An explicit 0644, whatever the umask, so that a later 0600 can only come from the code under
    // test.
    std::filesystem::permissions(config_path_, std::filesystem::perms(0644));
    auto cfg = config::DecodeConfig(yaml);
    ASSERT_TRUE(cfg.ok()) << cfg.status();
    cfg_ = *cfg;
  }
  // The settings as the start-up holds them (the last Load).
  config::ConfigModel cfg_;
  std::filesystem::path dir_;
  std::string config_path_;
};

// The address rule depends on env: plain http passes with dev and is refused with prod. Each
// refused case breaks one rule only, so the expected message is not hidden by another error.
TEST_F(IniciarTest, ChecksTheCloudAddressAndSecret) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: accepted
  } cases[] = {
      {"security: {jwt: {token: t}}\n",
       "pdv.cloud_url não configurado: sem o endereço da nuvem o PDV não sincroniza nem autentica"},
      {"env: prod\npdv: {cloud_url: http://nuvem}\nsecurity: {jwt: {token: t}}\n",
       "pdv.cloud_url precisa começar com https:// (configurado: http://nuvem)"},
      {"env: dev\npdv: {cloud_url: http://nuvem}\nsecurity: {jwt: {token: t}}\n", ""},
      {"env: prod\npdv: {cloud_url: https://nuvem}\nsecurity: {jwt: {token: t}}\n", ""},
      {"pdv: {cloud_url: https://nuvem}\n",
       "security.jwt.token não configurado: é o segredo que assina a sessão deste dispositivo"},
  };
  for (const auto& c : cases) {
    Load(c.yaml);
    // An OK status has an empty message, so comparing with "" also proves that the configuration
    // was accepted.
    absl::Status st = ConfereConfiguracao(cfg_);
    EXPECT_EQ(std::string(st.message()), c.error) << c.yaml;
  }
}

// The replacement must show in cfg_ and in the file alike, because the same start goes on with
// cfg_ while the next one reads the file.
TEST_F(IniciarTest, SampleSecretIsReplacedOnceInPlaceOfTheSampleOnly) {
  const std::string yaml =
      "# comentário preservado\n"
      "pdv: {cloud_url: https://nuvem}\n"
      "security:\n  jwt:\n    token: gere-uma-chave-nova-e-secreta   # troque\n";
  Load(yaml);
  ASSERT_TRUE(EnsureSessionSecret(cfg_).ok());
  const std::string secret = cfg_.Text("security.jwt.token");
  // 64 lower-case hex digits, the length of 32 bytes in hex.
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto after = file::ReadFile(config_path_);
  ASSERT_TRUE(after.ok());
  // Swaps just the sample inside the original text. The comment line, the indentation and the
  // trailing "# troque" must therefore survive byte for byte, which writing the YAML out again
  // from the decoded settings would not ensure.
  std::string expected = yaml;
  expected.replace(expected.find(kSegredoDeExemplo), std::string_view(kSegredoDeExemplo).size(),
                   secret);
  EXPECT_EQ(*after, expected);
  // Load left the file at 0644; now that it holds a real secret it must be readable by the owner
  // only.
  struct stat st {};
  ASSERT_EQ(::stat(config_path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second start finds a real secret and leaves the file alone.
  auto reloaded = config::DecodeConfig(*after);
  ASSERT_TRUE(reloaded.ok());
  cfg_ = *reloaded;
  ASSERT_TRUE(EnsureSessionSecret(cfg_).ok());
  EXPECT_EQ(*file::ReadFile(config_path_), *after);
}

TEST_F(IniciarTest, SampleSecretFromElsewhereStopsTheStart) {
  Load("pdv: {cloud_url: https://nuvem}\n");
  // Sets the sample in memory only, as an override from outside the file would. There is nothing
  // in the file to replace, so the step must fail and name the path instead of going on with the
  // sample.
  cfg_.SetText("security.jwt.token", kSegredoDeExemplo);
  EXPECT_EQ(std::string(EnsureSessionSecret(cfg_).message()),
            "security.jwt.token é o valor de exemplo, mas ele não está em " + config_path_ +
                " para ser trocado");

  std::filesystem::remove(config_path_);
  absl::Status missing = EnsureSessionSecret(cfg_);
  // Only the beginning is compared, since the rest is the text of the read error.
  EXPECT_TRUE(std::string(missing.message())
                  .starts_with("security.jwt.token é o valor de exemplo e a configuração não pôde "
                               "ser lida para trocá-lo: "));
}

// Unlike the session secret, an empty internal token is filled in without needing a sample in the
// file, and a configured one is kept.
TEST_F(IniciarTest, InternalTokenIsNewOnEveryStartWhenEmpty) {
  Load("security: {admin: {token: ''}}\n");
  ASSERT_TRUE(EnsureInternalToken(cfg_).ok());
  std::string first = cfg_.Text("security.admin.token");
  EXPECT_EQ(first.size(), 64u);
  // Cleared by hand to stand for a new start; with the first token still set, the second call
  // would keep it.
  cfg_.SetText("security.admin.token", "");
  ASSERT_TRUE(EnsureInternalToken(cfg_).ok());
  EXPECT_NE(cfg_.Text("security.admin.token"), first);

  cfg_.SetText("security.admin.token", "fixo");
  ASSERT_TRUE(EnsureInternalToken(cfg_).ok());
  EXPECT_EQ(cfg_.Text("security.admin.token"), "fixo");
}

// Folders the program creates are the owner's only; one that already existed
// keeps its mode, also the working folder of a database path without a folder.
TEST_F(IniciarTest, DataFolderIsTheDatabaseFolderForTheOwnerOnly) {
  // Masks off the file type and keeps the permission bits. It uses EXPECT because ASSERT needs a
  // function that returns void, and this one returns the mode.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  // Neither "a" nor "b" exists yet, so the parent made on the way must get 0700 as well as the
  // last folder.
  Load("db: {sqlite_path: " + (dir_ / "a" / "b" / "loja.db").string() + "}\n");
  auto pasta = PastaDeDados(cfg_);
  ASSERT_TRUE(pasta.ok()) << pasta.status();
  EXPECT_EQ(*pasta, (dir_ / "a" / "b").string());
  EXPECT_EQ(mode(dir_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode(dir_ / "a"), 0700u);

  // The chmod after creation fixes the starting mode, which would otherwise depend on the umask.
  std::filesystem::create_directories(dir_ / "aberta");
  ::chmod((dir_ / "aberta").c_str(), 0755);
  Load("db: {sqlite_path: " + (dir_ / "aberta" / "loja.db").string() + "}\n");
  ASSERT_TRUE(PastaDeDados(cfg_).ok());
  EXPECT_EQ(mode(dir_ / "aberta"), 0755u);

  // The working folder belongs to the whole process, so it is saved here and put back before the
  // next ASSERT. A failure in between would otherwise leave later tests in a folder that TearDown
  // deletes.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directories(dir_ / "trabalho");
  ::chmod((dir_ / "trabalho").c_str(), 0750);
  std::filesystem::current_path(dir_ / "trabalho");
  Load("db: {sqlite_path: loja.db}\n");
  auto aqui = PastaDeDados(cfg_);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(aqui.ok()) << aqui.status();
  // A bare "loja.db" has no folder part, and the step answers "." instead of an empty path.
  EXPECT_EQ(*aqui, ".");
  EXPECT_EQ(mode(dir_ / "trabalho"), 0750u);

  Load("db: {sqlite_path: " + (dir_ / "arquivo" / "x.db").string() + "}\n");
  // A regular file takes the name the folder needs, so creating the folder fails whatever rights
  // the test runs with.
  std::ofstream(dir_ / "arquivo") << "não é pasta";
  EXPECT_TRUE(std::string(PastaDeDados(cfg_).status().message())
                  .starts_with("erro ao criar a pasta de dados: "));
}

TEST_F(IniciarTest, PortsDefaultWhenEmpty) {
  // One port empty and one set, to show that the default fills in only the missing one.
  Load("api: {grpc: {port: ''}, http: {port: '9090'}}\n");
  EXPECT_EQ(PortaGrpc(cfg_), "50052");
  EXPECT_EQ(PortaHttp(cfg_), "9090");
}

// The sync block reaches the manager's settings; a value out of range, or
// none, keeps the default; the environment overrides the file.
TEST_F(IniciarTest, SyncBlockSetsRetentionAndBackoffCeiling) {
  struct Case {
    std::string yaml;
    std::map<std::string, std::string> env;
    // Expected RetentionDays and RetryBackoffMaxSeconds, in that order.
    int retencao, teto;
  } cases[] = {
      {"pdv: {cloud_url: http://nuvem}\n", {}, 30, 300},
      {"sync: {retention_days: 7, retry_backoff_max_seconds: 900}\n", {}, 7, 900},
      {"sync: {retention_days: 0}\n", {}, 0, 300},
      {"sync: {retention_days: -1, retry_backoff_max_seconds: 0}\n", {}, 30, 300},
      {"sync: {retention_days: 4000, retry_backoff_max_seconds: 90000}\n", {}, 30, 300},
      {"sync: {retention_days: 7}\n",
       {{"SYNC_RETENTION_DAYS", "60"}, {"SYNC_RETRY_BACKOFF_MAX_SECONDS", "120"}},
       60,
       120},
  };
  // The two values fall back separately: with retention_days 0 and no ceiling the result is 0 and
  // 300. Zero is a valid retention but not a valid ceiling, while -1 and 4000 days or 90000
  // seconds return to 30 and 300. In the last case the environment's 60 beats the file's 7, and
  // 120 sets a ceiling the file lacks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    Load(c.yaml);
    // The lookup reads the case's map in place of the process environment; nullopt stands for an
    // unset variable, which leaves the file's value alone.
    config::ApplyEnvOverrides(cfg_, [&](const std::string& nome) -> std::optional<std::string> {
      auto it = c.env.find(nome);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    const sync::SyncConfig s = ConfiguracaoDaSincronizacao(cfg_);
    EXPECT_EQ(s.RetentionDays, c.retencao);
    EXPECT_EQ(s.RetryBackoffMaxSeconds, c.teto);
    // The rest stays as the terminal has always run it.
    EXPECT_EQ(s.IntervalSeconds, 30);
    EXPECT_EQ(s.RetryIntervalSeconds, 60);
    EXPECT_TRUE(s.Enabled);
  }
}

}  // namespace
// The terminal's catalogue: the built-ins, then the sync's entry and the
// closings' two, each as its module defines it.
TEST(CatalogoDeNotificacoesDoTerminal, TheTerminalAddsTheSyncAndClosingEntriesAfterTheBuiltIns) {
  // Needs no configuration, hence a plain TEST outside the fixture.
  auto catalogo = CatalogoDoTerminal();
  std::vector<std::string> chaves;
  for (const auto& i : notification::ItensPadrao()) chaves.push_back(i.event_type());
  // Pins the number of built-ins, so adding or removing one means changing this number too. ASSERT
  // stops here, before the longer list comparison.
  ASSERT_EQ(chaves.size(), 31u);
  chaves.insert(chaves.end(), {"vendas.dorvesta.terminal.aguardando", "financeiro.caixa.fechamento",
                               "financeiro.caixa.fechamento_geral"});
  std::vector<std::string> registradas;
  for (const auto& i : catalogo->Items()) registradas.push_back(i.event_type());
  // Compares whole lists, so a changed order, a duplicate or an extra entry fails as well as a
  // missing one.
  EXPECT_EQ(registradas, chaves);

  const auto aguardando = catalogo->GetCatalogItem("vendas.dorvesta.terminal.aguardando");
  EXPECT_EQ(aguardando->name(), "Caixa do Dorvesta aguardando autorização");
  EXPECT_EQ(aguardando->priority(), ::apps::notification::PRIORITY_HIGH);
  EXPECT_EQ(aguardando->permission(), "vendas.dorvesta.terminal.desativa");
  EXPECT_TRUE(aguardando->default_enabled());
  // Both closing entries share these settings: off by default, system only and not transient.
  // Index 2 is the last of the three channels.
  for (const char* chave : {"financeiro.caixa.fechamento", "financeiro.caixa.fechamento_geral"}) {
    SCOPED_TRACE(chave);
    const auto i = catalogo->GetCatalogItem(chave);
    EXPECT_EQ(i->group_name(), "Financeiro");
    EXPECT_EQ(i->default_channels_size(), 3);
    EXPECT_EQ(i->default_channels(2), ::apps::notification::CHANNEL_WHATSAPP);
    EXPECT_FALSE(i->default_enabled());
    EXPECT_TRUE(i->system_only());
    EXPECT_FALSE(catalogo->TransientEvent(chave));
  }
  // Checked outside the loop because the expected permission is given for the general closing
  // only.
  EXPECT_EQ(catalogo->GetCatalogItem("financeiro.caixa.fechamento_geral")->permission(),
            "financeiro.fechamentocaixa.geral");
}

}  // namespace dv::pdv
