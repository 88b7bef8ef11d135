// The configuration record, read once at start-up from a YAML document, with
// environment overrides laid over it. The program's start-up owns it and
// hands each service the record or the few values it needs at construction:
// there is no process-wide copy.
//
// Every key of the document is known by its dotted path ("db.sqlite_path")
// and has a kind; readers ask by path or through the named accessors below.
// The record is written only during start-up (secrets, realtime address);
// reads and writes are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace dv::config {

enum class Kind {
  kText,
  kInt,
  kFloat,
  kBool,
  kTextList,     // list of text
  kTextMap,      // map of text to text
  kTextListMap,  // map of text to list of text
  kRecordList,   // list of records (kept as decoded, not read here)
  kRecordMap,    // map of name to record
};

struct KeyInfo {
  std::string_view path;
  Kind kind;
};

// Every key of the document, in declaration order.
std::span<const KeyInfo> AllKeys();
const KeyInfo* FindKey(std::string_view path);
inline bool IsLeaf(Kind k) { return k <= Kind::kBool; }

// Branding of an application name (apps.branding and GetBranding).
struct AppBranding {
  std::string AppName;
  std::string LogoUrl;
  std::string BaseUrl;
  std::string PrimaryColor;
  std::string SecondaryColor;
  std::string LoginMessage;
};

// The portal settings of the company configuration that branding reads.
struct PortalBrandingSettings {
  std::string AppName;
  std::string LogoUrl;
  std::string PrimaryColor;
  std::string SecondaryColor;
  std::string LoginMessage;
};

class ConfigModel {
 public:
  ConfigModel();
  ~ConfigModel();
  ConfigModel(const ConfigModel&);
  ConfigModel& operator=(const ConfigModel&);

  // Zero values (empty, 0, false) for keys the document did not set.
  std::string Text(std::string_view path) const;
  int64_t Int(std::string_view path) const;
  double Float(std::string_view path) const;
  bool Bool(std::string_view path) const;
  std::vector<std::string> TextList(std::string_view path) const;
  std::map<std::string, std::string> TextMap(std::string_view path) const;
  // Whether the document or an override set the key.
  bool Has(std::string_view path) const;

  void SetText(std::string_view path, std::string value);
  void SetInt(std::string_view path, int64_t value);
  void SetFloat(std::string_view path, double value);
  void SetBool(std::string_view path, bool value);

  // ---- named readers --------------------------------------------------------
  std::string Env() const { return Text("env"); }
  bool IsProdEnvironment() const { return Env() == "prod"; }
  std::string GetSharedTenantId() const { return Text("apps.app.shared_tenant_id"); }
  std::string GetTavimoreId() const { return Text("apps.app.tavimore_id"); }
  // Session lifetime in hours: security.jwt.token_expiry, 12 when empty or
  // unreadable (the unreadable case is logged).
  double GetJwtTokenExpiryHours() const;
  std::string GetCustomEnv(std::string_view key, std::string_view fallback) const;
  // base_url: the front end's public address as the caller's public
  // addresses give it (its frontendHost, else its host).
  AppBranding GetBranding(std::string_view name, std::string_view base_url,
                          const std::vector<const PortalBrandingSettings*>& portal = {}) const;
  bool IsCacheActive() const { return !Text("cache.redis.host").empty(); }

 private:
  friend absl::StatusOr<ConfigModel> DecodeConfig(std::string_view yaml);
  struct Values;
  std::unique_ptr<Values> values_;
};

// Decodes a YAML document. Unknown keys are ignored; a value of the wrong kind
// fails with the decoder's message. An empty document gives all zero values.
absl::StatusOr<ConfigModel> DecodeConfig(std::string_view yaml);

// ---- environment overrides --------------------------------------------------

// Looks a variable up: its value, or nullopt when it is not set at all.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup ProcessEnv();

// The process environment as the loader sees it: lookups, and the export of
// the document's `vars`. Tests use a map instead.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> Get(const std::string& name) const = 0;
  virtual void Set(const std::string& name, const std::string& value) = 0;
  EnvLookup Lookup() const {
    return [this](const std::string& n) { return Get(n); };
  }
};
Environment& ProcessEnvironment();

// Snake case of one key ("bruteForce" -> "brute_force").
std::string ToSnakeCase(std::string_view key);
// Variable name of a dotted path ("security.bruteForce.max_login_failures" ->
// "SECURITY_BRUTE_FORCE_MAX_LOGIN_FAILURES").
std::string EnvName(std::string_view dotted_path);
// Parses text into a leaf by its kind and stores it; fails with the parser's
// message and leaves the key alone.
absl::Status AssignValue(ConfigModel& cfg, const KeyInfo& key, const std::string& text);
// Overrides every scalar key whose variable is set. Failures are logged as
// warnings and the key keeps its value.
void ApplyEnvOverrides(ConfigModel& cfg, const EnvLookup& lookup);
// The front-end address with a development server's port, when it is local.
std::string RewriteLocalFrontendHost(std::string_view frontend_host, std::string_view port);

// ---- loading ---------------------------------------------------------------

// Empty stays empty; absolute paths are kept; others are joined to
// TAVIMORE_ROOT, or to the working folder, and normalised.
std::string ResolvePath(std::string_view path, const EnvLookup& lookup = ProcessEnv());

// Reads the content of a secret version of the cloud edition's secret store
// by its name. The terminal has none.
using SecretReader = std::function<absl::StatusOr<std::string>(const std::string& name)>;

// Reads the configuration document: the file at path, or, when CONFIG_SECRET
// is set and not empty, that secret through `secrets` (the path is then not
// used). Without a reader (the terminal) a secret fails: "cliente do Secret
// Manager: cofre de segredos indisponível neste computador".
absl::StatusOr<std::string> Read(const std::string& path, const EnvLookup& lookup = ProcessEnv(),
                                 const SecretReader& secrets = nullptr);

struct LoadResult {
  ConfigModel config;
  std::string source;  // the resolved path, or the secret's name
};

// Every step of the loader that can be tested in isolation: find, read,
// decode, override, resolve file keys, key ring, database rule, export vars,
// ports, front-end host. Errors carry the exact fatal text.
absl::StatusOr<LoadResult> LoadConfig(Environment& env, const SecretReader& secrets = nullptr);

// Reads the program's configuration, once, at start-up: the entry point
// hands the record (or the few values each needs) to what it builds. Every
// failure ends the process with its fatal log.
ConfigModel LoadAppConfig();

// Whether internal failure texts are hidden from clients: true unless the
// environment is "dev".
bool HideInternalErrors(const ConfigModel& cfg);

}  // namespace dv::config
