/*
 * Checks the configuration loader from its smallest pieces up to whole loads: the key table,
 * variable names, overrides, YAML decoding, path and host rewriting, and then LoadConfig with
 * files and a secret reader. Variables come from in-memory maps, through MapEnv or LookupOf, so
 * results do not depend on the variables of the machine running the tests. Configuration files are
 * written to a TempDir that goes away with the test. Many expectations compare message text, in
 * full or in part, so rewording a message in the loader breaks tests here.
 */
#include "apps/app/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "absl/strings/str_format.h"
#include "apps/app/config/duration.h"
#include "base/errors.h"
#include "gtest/gtest.h"

namespace dv::config {
namespace {

// Keeps the variables in a public map, so a test can seed them before LoadConfig and afterwards
// look at what the load exported through Set.
class MapEnv : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> Get(const std::string& name) const override {
    // A missing name must give nullopt and not an empty string: set-but-empty is a case of its
    // own, which empties a text key during overrides.
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
  void Set(const std::string& name, const std::string& value) override { vars[name] = value; }
};

// The returned function holds its own copy of the map, so it stays valid after the caller's
// temporary map is gone.
EnvLookup LookupOf(const std::map<std::string, std::string>& vars) {
  return [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Owns one scratch folder for the length of a test. Paths returned by Write and str stop being
// valid when the object is destroyed, because the folder is removed with its contents.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test processes running side by side apart, and the counter keeps
    // instances within one process apart: process 41 gets dv-config-41-0, then dv-config-41-1.
    path_ = std::filesystem::temp_directory_path() /
            ("dv-config-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, const std::string& content) const {
    auto p = path_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. Opening truncates, so writing the same name again replaces
    // the content but keeps the file's mode.
    std::ofstream(p) << content;
    return p.string();
  }
  std::string str() const { return path_.string(); }

 private:
  // Shared by the instances of the process and only counted up, so a number is not reused after
  // its folder is removed.
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(ConfigKeysTest, TableIsCompleteAndUnique) {
  std::set<std::string_view> seen;
  // insert reports false in second when the path was already seen, so a repeated path fails with
  // its name.
  for (const auto& k : AllKeys()) EXPECT_TRUE(seen.insert(k.path).second) << k.path;
  for (const char* path :
       {"env", "api.grpc.port", "api.http.port", "security.jwt.token", "security.admin.token",
        "db.sqlite_path", "pdv.cloud_url", "pdv.device_id", "pdv.device_name", "pdv.org_id",
        "pdv.tenant_id", "realtime.url", "security.bruteForce.max_login_failures",
        "cache.redis.retry_in_seconds"}) {
    EXPECT_NE(FindKey(path), nullptr) << path;
  }
  // Both kinds lie above kBool in the enum, so IsLeaf is false for them, which is what keeps
  // environment overrides away from these keys.
  EXPECT_EQ(FindKey("vars")->kind, Kind::kTextMap);
  EXPECT_EQ(FindKey("security.authz.app_origins")->kind, Kind::kTextList);
}

// Dots become underscores and each capital opens a new word. A run of capitals is therefore split
// letter by letter (IPCountry gives I_P_COUNTRY), while a digit stays with the letter before it
// (v2Key gives V2_KEY).
TEST(EnvNameTest, DerivesVariableNamesFromPaths) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"env", "ENV"},
      {"applicationName", "APPLICATION_NAME"},
      {"host", "HOST"},
      {"frontendHost", "FRONTEND_HOST"},
      {"api.grpc.port", "API_GRPC_PORT"},
      {"api.grpc.tls.ca_file", "API_GRPC_TLS_CA_FILE"},
      {"security.jwt.token", "SECURITY_JWT_TOKEN"},
      {"security.bruteForce.max_login_failures", "SECURITY_BRUTE_FORCE_MAX_LOGIN_FAILURES"},
      {"errors_tracking.gcpErrorReporting.projectId",
       "ERRORS_TRACKING_GCP_ERROR_REPORTING_PROJECT_ID"},
      {"observability.tracers.gcp.jsonKeyFile", "OBSERVABILITY_TRACERS_GCP_JSON_KEY_FILE"},
      {"db.sslMode", "DB_SSL_MODE"},
      {"db.sqlite_path", "DB_SQLITE_PATH"},
      {"cache.redis.retry_in_seconds", "CACHE_REDIS_RETRY_IN_SECONDS"},
      {"apps.app.shared_tenant_id", "APPS_APP_SHARED_TENANT_ID"},
      {"pdv.cloud_url", "PDV_CLOUD_URL"},
      {"IPCountry", "I_P_COUNTRY"},
      {"v2Key", "V2_KEY"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvName(c.path), c.want) << c.path;
  // Runs of separators collapse into one underscore, and those at either end are dropped. A
  // separator followed by a capital also gives one underscore, not two.
  EXPECT_EQ(ToSnakeCase("a--b  c"), "a_b_c");
  EXPECT_EQ(ToSnakeCase("_x_"), "x");
  EXPECT_EQ(ToSnakeCase("Ab-Cd"), "ab_cd");
}

// Every scalar key of the table, overridden by its own variable: valid values
// land, set-but-empty empties text and is refused elsewhere, bad values are
// refused and the document's value stays.
TEST(EnvOverrideTest, EveryScalarKeyFollowsItsVariable) {
  for (const auto& key : AllKeys()) {
    if (!IsLeaf(key.kind)) continue;
    const std::string var = EnvName(key.path);
    ConfigModel cfg;
    // The starting values are non-zero and differ from what the accepted texts parse to, so a
    // refused override that reset the key to zero would show up.
    switch (key.kind) {
      case Kind::kText:
        cfg.SetText(key.path, "doc");
        break;
      case Kind::kInt:
        cfg.SetInt(key.path, 7);
        break;
      case Kind::kFloat:
        cfg.SetFloat(key.path, 7.5);
        break;
      case Kind::kBool:
        cfg.SetBool(key.path, true);
        break;
      default:
        break;
    }

    struct Try {
      std::string value;
      // Not consulted for text keys: there the expected value is the variable's text itself.
      bool accepted;
    };
    std::vector<Try> tries;
    switch (key.kind) {
      case Kind::kText:
        // Text is stored as it comes, with its surrounding spaces, and an empty variable really
        // empties the key.
        tries = {{" com espaços ", true}, {"", true}};
        break;
      case Kind::kInt:
        // Spaces around a number are tolerated. The long run of nines is above the int64 maximum
        // of about 9.2e18 and is refused, not clamped; 1.5 is refused, not truncated to 1.
        tries = {{" -42 ", true},
                 {"", false},
                 {"abc", false},
                 {"99999999999999999999", false},
                 {"1.5", false}};
        break;
      case Kind::kFloat:
        tries = {{"2.5e1", true}, {"", false}, {"x1", false}};
        break;
      case Kind::kBool:
        // " F " is trimmed and read as false. The word yes is refused here, although a bare yes in
        // the YAML document is read as true.
        tries = {{" F ", true}, {"", false}, {"yes", false}};
        break;
      default:
        break;
    }
    for (const auto& t : tries) {
      // Each attempt starts from a fresh copy, so an accepted value cannot leak into the refused
      // attempts that follow it.
      ConfigModel c = cfg;
      ApplyEnvOverrides(c, LookupOf({{var, t.value}}));
      switch (key.kind) {
        case Kind::kText:
          EXPECT_EQ(c.Text(key.path), t.value) << key.path;
          break;
        case Kind::kInt:
          EXPECT_EQ(c.Int(key.path), t.accepted ? -42 : 7) << key.path << " <- '" << t.value << "'";
          break;
        case Kind::kFloat:
          EXPECT_EQ(c.Float(key.path), t.accepted ? 25.0 : 7.5)
              << key.path << " <- '" << t.value << "'";
          break;
        case Kind::kBool:
          // The key starts true and the one accepted text means false, so the expected value is
          // the opposite of accepted: " F " gives false, while the empty text and yes leave true.
          EXPECT_EQ(c.Bool(key.path), !t.accepted) << key.path << " <- '" << t.value << "'";
          break;
        default:
          break;
      }
    }
    // A variable that is not set leaves the key alone.
    ConfigModel untouched = cfg;
    ApplyEnvOverrides(untouched, LookupOf({}));
    EXPECT_EQ(untouched.Text(key.path), cfg.Text(key.path));
    EXPECT_EQ(untouched.Int(key.path), cfg.Int(key.path));
  }
}

TEST(EnvOverrideTest, ListsAndMapsAreNeverOverridden) {
  auto cfg = DecodeConfig("vars: {A: b}\nsecurity: {authz: {app_origins: [x]}}\n");
  ASSERT_TRUE(cfg.ok());
  // These are the names EnvName derives for the two keys, so the values would change if the
  // override pass did not skip lists and maps.
  ApplyEnvOverrides(*cfg, LookupOf({{"VARS", "z"}, {"SECURITY_AUTHZ_APP_ORIGINS", "y"}}));
  EXPECT_EQ(cfg->TextMap("vars").at("A"), "b");
  EXPECT_EQ(cfg->TextList("security.authz.app_origins"), std::vector<std::string>{"x"});
}

TEST(DecodeTest, ReadsKindsAndIgnoresUnknownKeys) {
  // Unknown keys appear both at the top level (desconhecida) and inside a known record
  // (security.outra), and neither may fail the decode.
  auto cfg = DecodeConfig(R"(
env: prod
desconhecida: 1
api:
  grpc: {port: 50052, timeout: 0x10, tls: {enabled: yes}}
  http: {port: "8081"}
security:
  jwt: {token: abc, previous_tokens: [a, b]}
  signup: {big_company_capital: 1.5e6}
  outra: {x: y}
apps:
  branding:
    portal: {app_name: Loja, primary_color: "#111"}
pdv: {cloud_url: https://nuvem.exemplo}
)");
  ASSERT_TRUE(cfg.ok()) << cfg.status();
  EXPECT_EQ(cfg->Env(), "prod");
  EXPECT_TRUE(cfg->IsProdEnvironment());
  EXPECT_EQ(cfg->Text("api.grpc.port"), "50052");  // a bare number into text
  // The document wrote 0x10, so integers accept the hexadecimal form: 16.
  EXPECT_EQ(cfg->Int("api.grpc.timeout"), 16);
  EXPECT_TRUE(cfg->Bool("api.grpc.tls.enabled"));
  EXPECT_EQ(cfg->Float("security.signup.big_company_capital"), 1.5e6);
  EXPECT_EQ(cfg->TextList("security.jwt.previous_tokens"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cfg->Text("pdv.cloud_url"), "https://nuvem.exemplo");
  // The pdv record is present but this key is not, so Has answers for the key itself and not for
  // its parent.
  EXPECT_FALSE(cfg->Has("pdv.org_id"));
  // The name and primary colour come from apps.branding.portal and the base URL from the argument.
  // The secondary colour is set nowhere, so the built-in default is expected.
  auto b = cfg->GetBranding("portal", "https://loja.exemplo");
  EXPECT_EQ(b.AppName, "Loja");
  EXPECT_EQ(b.BaseUrl, "https://loja.exemplo");
  EXPECT_EQ(b.PrimaryColor, "#111");
  EXPECT_EQ(b.SecondaryColor, "#0056b3");

  auto empty = DecodeConfig("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Text("env"), "");
}

TEST(DecodeTest, WrongKindsFailWithTheDecoderMessage) {
  struct Case {
    const char* yaml;
    const char* contains;
  } cases[] = {
      {"api:\n  grpc:\n    timeout: abc\n", "line 3: cannot unmarshal !!str `abc` into int64"},
      {"api:\n  grpc:\n    tls: {enabled: \"true\"}\n", "cannot unmarshal !!str `true` into bool"},
      {"pdv: texto\n", "line 1: cannot unmarshal !!str `texto` into struct"},
      {"env: [a]\n", "cannot unmarshal !!seq into string"},
      {"vars: [a]\n", "cannot unmarshal !!seq into map[string]string"},
      // A credential's value stays out of the message.
      {"security: {jwt: {previous_tokens: x}}\n", "cannot unmarshal !!str into []string"},
      {"env: [unclosed\n", "yaml: line"},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeConfig(c.yaml);
    ASSERT_FALSE(cfg.ok()) << c.yaml;
    // Only a fragment is compared, because the decoder's message can carry other text around it.
    EXPECT_NE(std::string(cfg.status().message()).find(c.contains), std::string::npos)
        << cfg.status().message();
  }
}

// A key written twice is refused with both lines, at any depth; equal keys in
// different maps are fine.
TEST(DecodeTest, DuplicateKeysAreRefusedWithTheirLines) {
  // The check covers the whole document, not just known keys: lista is unknown, yet the repeated
  // key inside it is refused. Keys are compared with case, so A and a may stand together.
  struct Case {
    std::string yaml;
    std::string error;  // empty: accepted
  } cases[] = {
      {"env: dev\npdv: {cloud_url: a}\nenv: prod\n",
       "yaml: line 3: mapping key \"env\" already defined at line 1"},
      {"security:\n  jwt:\n    token: a\n    token: b\n",
       "yaml: line 4: mapping key \"token\" already defined at line 3"},
      {"vars: {A: '1', B: '2', A: '3'}\n",
       "yaml: line 1: mapping key \"A\" already defined at line 1"},
      {"lista:\n  - {a: 1, a: 2}\n", "yaml: line 2: mapping key \"a\" already defined at line 2"},
      {"api: {grpc: {port: '1'}, http: {port: '2'}}\n", ""},
      {"vars: {A: '1', a: '2'}\n", ""},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeConfig(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(cfg.ok()) << c.yaml << cfg.status();
    } else {
      // An ok status has an empty message, so a duplicate that was wrongly accepted fails this
      // comparison too.
      EXPECT_EQ(std::string(cfg.status().message()), c.error) << c.yaml;
    }
  }
}

// Aliases within reason are followed; a bomb of nested aliases (billions of
// nodes in a few lines) is refused at once instead of being walked.
TEST(DecodeTest, AliasBombIsRefused) {
  // One anchor used by two records is ordinary sharing and must keep working.
  EXPECT_TRUE(DecodeConfig("base: &b {port: '1'}\napi:\n  grpc: *b\n  http: *b\n").ok());
  // a0 holds ten scalars and every later list names the one before it ten times, so the size grows
  // tenfold per line: a1 stands for 100 scalars and a9 for 10^10.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb +=
        absl::StrFormat("a%d: &a%d [*a%d, *a%d, *a%d, *a%d, *a%d, *a%d, *a%d, *a%d, *a%d, *a%d]\n",
                        i, i, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1, i - 1);
  }
  auto cfg = DecodeConfig(bomb);
  EXPECT_EQ(std::string(cfg.status().message()), "yaml: document contains excessive aliasing");
}

// A configuration file that holds a credential ends up readable by its owner
// only; one without any keeps its mode.
TEST(LoadConfigTest, AFileWithASecretIsNarrowedToItsOwner) {
  TempDir dir;
  // The last case shows that the mode follows the key and not its section: token_expiry sits
  // beside the token under security.jwt but is no credential, so the file stays at 0644.
  struct Case {
    std::string yaml;
    unsigned want;
  } cases[] = {
      {"security: {jwt: {token: segredo-de-verdade}}\n", 0600},
      {"db: {password: x}\n", 0600},
      {"mailer: {smtp: {password: x}}\n", 0600},
      {"env: dev\npdv: {cloud_url: http://x}\n", 0644},
      {"security: {jwt: {token_expiry: 12h}}\n", 0644},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("cfg.yaml", c.yaml);
    // Needed for every case: the same file is rewritten in place, so the 0600 left by an earlier
    // load would otherwise carry over into the cases that expect 0644.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    MapEnv env;
    env.vars = {{"CONFIG_FILE", path}};
    ASSERT_TRUE(LoadConfig(env).ok()) << c.yaml;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, c.want) << c.yaml;
  }
}

TEST(ResolvePathTest, JoinsRelativePathsToTheRootOrWorkingFolder) {
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(ResolvePath("", LookupOf({})), "");
  EXPECT_EQ(ResolvePath("/etc/x.yaml", LookupOf({{"TAVIMORE_ROOT", "/r"}})), "/etc/x.yaml");
  EXPECT_EQ(ResolvePath("config.yaml", LookupOf({{"TAVIMORE_ROOT", "/r/app/"}})),
            "/r/app/config.yaml");
  // The path is normalised after joining: the dot step disappears and b/.. cancels out, leaving
  // a/c.yaml under the root.
  EXPECT_EQ(ResolvePath("a/./b/../c.yaml", LookupOf({{"TAVIMORE_ROOT", "/r"}})), "/r/a/c.yaml");
  // An empty TAVIMORE_ROOT counts as not set, so the working folder is used.
  EXPECT_EQ(ResolvePath("config.yaml", LookupOf({{"TAVIMORE_ROOT", ""}})), cwd + "/config.yaml");
}

// An empty or blank host becomes the default local address. For a local host the port is replaced,
// or added when absent, while scheme, path, query and fragment stay. Other hosts, text that is not
// a URL and a blank port leave the input as it was.
TEST(FrontendHostTest, RewritesOnlyLocalAddresses) {
  struct Case {
    const char* host;
    const char* port;
    const char* want;
  } cases[] = {
      {"", "5174", "http://localhost:5174"},
      {"  ", "5174", "http://localhost:5174"},
      {"http://localhost:3000/app?x=1#f", "5174", "http://localhost:5174/app?x=1#f"},
      {"https://127.0.0.1", "5174", "https://127.0.0.1:5174"},
      {"https://loja.exemplo:3000/", "5174", "https://loja.exemplo:3000/"},
      {"não é url", "5174", "não é url"},
      {"http://localhost:3000", "   ", "http://localhost:3000"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteLocalFrontendHost(c.host, c.port), c.want) << c.host;
}

TEST(LoadConfigTest, FindsReadsOverridesAndAppliesPorts) {
  TempDir dir;
  // No CONFIG_FILE is given below, so the load has to find config.yaml under TAVIMORE_ROOT by
  // itself.
  dir.Write("config.yaml",
            "env: dev\n"
            "api: {grpc: {port: \"1\", tls: {ca_file: certs/ca.crt}}, http: {port: \"2\"}}\n"
            "vars: {GRPC_PORT: \"7001\", OUTRA: valor}\n");
  MapEnv env;
  // The empty HTTP_PORT and the relative certificate path are the edge cases here. The override is
  // applied before file keys are resolved, so x/../ca2.crt replaces certs/ca.crt and is then
  // joined to the root and normalised.
  env.vars = {{"TAVIMORE_ROOT", dir.str()},
              {"HTTP_PORT", ""},
              {"PDV_CLOUD_URL", "https://n"},
              {"API_GRPC_TLS_CA_FILE", "x/../ca2.crt"}};
  auto loaded = LoadConfig(env);
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  EXPECT_EQ(loaded->source, dir.str() + "/config.yaml");
  // The document's vars are exported before the port variables are read; in the other order
  // GRPC_PORT would not be seen and the port would remain 1.
  EXPECT_EQ(loaded->config.Text("api.grpc.port"), "7001");  // from vars, like the environment
  // This differs from the general overrides, where an empty variable empties a text key.
  EXPECT_EQ(loaded->config.Text("api.http.port"), "2");     // empty HTTP_PORT changes nothing
  EXPECT_EQ(loaded->config.Text("pdv.cloud_url"), "https://n");
  EXPECT_EQ(loaded->config.Text("api.grpc.tls.ca_file"), dir.str() + "/ca2.crt");
  // The export goes through Set, so it is visible in the environment after the load.
  EXPECT_EQ(env.vars["OUTRA"], "valor");
}

TEST(LoadConfigTest, FailuresCarryTheFatalTexts) {
  TempDir dir;
  MapEnv env;
  // Each step assigns the whole map, which also discards variables exported by the load before it.
  env.vars = {{"CONFIG_FILE", dir.str() + "/nao-existe.yaml"}};
  auto missing = LoadConfig(env);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(std::string(missing.status().message())
                  .starts_with("error ao carregar arquivo de config caminho atual: "));

  // The file is valid, so the failure shows that CONFIG_SECRET takes precedence and that a load
  // without a reader does not fall back to the file.
  env.vars = {{"CONFIG_FILE", dir.Write("a.yaml", "env: dev\n")},
              {"CONFIG_SECRET", "projects/p/secrets/s/versions/1"}};
  auto secret = LoadConfig(env);
  ASSERT_FALSE(secret.ok());
  EXPECT_NE(std::string(secret.status().message()).find("cliente do Secret Manager: "),
            std::string::npos);

  // Previous keys are accepted only beside an active key, so the load fails even though the
  // document decodes.
  env.vars = {{"CONFIG_FILE", dir.Write("b.yaml", "security: {encryption: {previous_keys: [\"" +
                                                      std::string(64, 'a') + "\"]}}\n")}};
  EXPECT_EQ(std::string(LoadConfig(env).status().message()),
            "security.encryption: chaves anteriores informadas sem chave ativa");

  // A database password and IAM authentication exclude each other.
  env.vars = {{"CONFIG_FILE", dir.Write("c.yaml", "db: {iam_auth: true, password: x}\n")}};
  EXPECT_EQ(std::string(LoadConfig(env).status().message()),
            "db.password tem que ficar vazio com db.iam_auth: a senha é o token IAM da conta do "
            "ambiente");

  env.vars = {{"CONFIG_FILE", dir.Write("d.yaml", "api: {grpc: {timeout: abc}}\n")}};
  // The loader puts "error: " in front of the decoder's own message, so only the start is
  // compared.
  EXPECT_TRUE(std::string(LoadConfig(env).status().message())
                  .starts_with("error: yaml: unmarshal errors:"));

  // An empty file is a valid configuration with zero values, not a read failure.
  env.vars = {{"CONFIG_FILE", dir.Write("e.yaml", "")}};
  EXPECT_TRUE(LoadConfig(env).ok());
}

// A value of the wrong kind is named in the decoder's message (it ends in
// the fatal log line), except under a key that holds a credential.
TEST(LoadConfigTest, ADecodeErrorNeverShowsACredential) {
  const std::string chave(64, 'b');
  // esconde must not be empty: searching for an empty string succeeds at position 0, so the check
  // for absence would fail. The last case, whose value may be shown, uses "-", which its message
  // does not contain.
  struct Caso {
    std::string yaml;
    std::string mostra;   // the message names this
    std::string esconde;  // and never this
  };
  for (const Caso& c : {
           Caso{"security: {encryption: {previous_keys: " + chave + "}}\n",
                "line 1: cannot unmarshal !!str into []string", chave},
           Caso{"security: {jwt: {previous_tokens: velho-token-de-sessao}}\n",
                "cannot unmarshal !!str into []string", "velho-token-de-sessao"},
           Caso{"security: {admin: {token: [um, dois]}}\n", "cannot unmarshal !!seq into string",
                "dois"},
           Caso{"api: {grpc: {timeout: abc}}\n", "cannot unmarshal !!str `abc` into int64", "-"},
       }) {
    SCOPED_TRACE(c.yaml);
    auto r = DecodeConfig(c.yaml);
    ASSERT_FALSE(r.ok());
    const std::string texto(r.status().message());
    EXPECT_NE(texto.find(c.mostra), std::string::npos) << texto;
    EXPECT_EQ(texto.find(c.esconde), std::string::npos) << texto;
  }
}

// The cloud edition's reader of the secret store: with CONFIG_SECRET the
// document comes from it and no file is opened; its failure is the load's.
TEST(LoadConfigTest, TheSecretComesFromTheGivenReader) {
  TempDir dir;
  std::vector<std::string> pedidos;
  std::string conteudo = "env: prod\npdv: {cloud_url: https://nuvem}\n";
  absl::Status falha;
  // Records each name it is asked for, and captures by reference, so changing falha or conteudo
  // later changes what the same reader returns.
  SecretReader leitor = [&](const std::string& nome) -> absl::StatusOr<std::string> {
    pedidos.push_back(nome);
    if (!falha.ok()) return falha;
    return conteudo;
  };
  MapEnv env;
  // The file does not exist, so the load can succeed only if the path is left unopened.
  env.vars = {{"CONFIG_FILE", dir.str() + "/nao-existe.yaml"},
              {"CONFIG_SECRET", "projects/loja/secrets/config/versions/2"}};
  auto lido = LoadConfig(env, leitor);
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(pedidos, std::vector<std::string>{"projects/loja/secrets/config/versions/2"});
  // With a secret, source carries the secret's name in place of a resolved path.
  EXPECT_EQ(lido->source, "projects/loja/secrets/config/versions/2");
  EXPECT_EQ(lido->config.Env(), "prod");
  EXPECT_EQ(lido->config.Text("pdv.cloud_url"), "https://nuvem");

  // From here on the reader refuses, since it checks falha before returning the content.
  falha = Error("secret projects/loja/secrets/config/versions/2 sem conteúdo");
  auto recusado = LoadConfig(env, leitor);
  ASSERT_FALSE(recusado.ok());
  const std::string texto(recusado.status().message());
  // A refused secret gets the same opening text as a missing file, and the reader's message closes
  // it unchanged.
  EXPECT_TRUE(texto.starts_with("error ao carregar arquivo de config caminho atual: ")) << texto;
  EXPECT_TRUE(
      texto.ends_with(" error: secret projects/loja/secrets/config/versions/2 sem conteúdo"))
      << texto;

  // An empty CONFIG_SECRET reads the file; the reader is not asked.
  pedidos.clear();
  env.vars = {{"CONFIG_FILE", dir.Write("f.yaml", "env: dev\n")}, {"CONFIG_SECRET", ""}};
  auto do_arquivo = LoadConfig(env, leitor);
  ASSERT_TRUE(do_arquivo.ok()) << do_arquivo.status();
  EXPECT_EQ(do_arquivo->config.Env(), "dev");
  EXPECT_TRUE(pedidos.empty());
}

TEST(AccessorsTest, TokenExpiryAndTenantIds) {
  // Durations are turned into fractional hours: 90m and 1h30m both give 1.5. Empty text and the
  // unreadable abc fall back to 12.
  struct Case {
    const char* text;
    double hours;
  } cases[] = {{"", 12}, {"90m", 1.5}, {"1h30m", 1.5}, {"12h", 12}, {"abc", 12}, {"2.5h", 2.5}};
  for (const auto& c : cases) {
    ConfigModel cfg;
    cfg.SetText("security.jwt.token_expiry", c.text);
    EXPECT_DOUBLE_EQ(cfg.GetJwtTokenExpiryHours(), c.hours) << c.text;
  }
  // A number needs a unit, and days are not one of them.
  EXPECT_FALSE(ParseGoDuration("10").ok());
  EXPECT_FALSE(ParseGoDuration("5d").ok());

  ConfigModel cfg;
  EXPECT_FALSE(cfg.IsCacheActive());
  cfg.SetText("cache.redis.host", "localhost");
  EXPECT_TRUE(cfg.IsCacheActive());
  EXPECT_EQ(cfg.GetCustomEnv("x", "padrão"), "padrão");

  // Only the primary colour is filled in. The empty fields do not count as settings, so the
  // application name falls through to applicationName while the colour comes from the portal.
  PortalBrandingSettings portal{"", "", "#abc", "", ""};
  cfg.SetText("applicationName", "Dorvesta");
  auto b = cfg.GetBranding("portal", "", {&portal});
  EXPECT_EQ(b.AppName, "Dorvesta");
  EXPECT_EQ(b.PrimaryColor, "#abc");
}

}  // namespace
}  // namespace dv::config
