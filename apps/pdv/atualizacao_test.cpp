/*
 * Tests the updater's version comparison, its key and signature checks, and whole checks of an
 * update site served on the loopback. The updater tests publish a version, a signature and an
 * installer in Site, build an Atualizador over a temporary folder, call Check by hand and then
 * look at ReadyVersion, at the files in the folder and at the requests the site saw. Start is not
 * called, so the results do not depend on the timing of a check loop. The fixture's key pair signs
 * what is published, and its public half is what Novo hands to the updater.
 */
#include "apps/pdv/atualizacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "absl/strings/ascii.h"
#include "apps/pdv/testing/assinatura.h"
#include "gtest/gtest.h"
#include "requests/testing/test_server.h"

namespace dv::pdv {
namespace {

using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;
using testing::Base64;
using testing::ChaveDeTeste;
using testing::Sha256Hex;
namespace fs = std::filesystem;

// Missing parts count as 0 on both sides, so "2.416.0" equals "2.416" while "2.416.1" is later.
// The last row has a valid candidate and an invalid current version: that also gives false, so a
// program with an unreadable version of its own finds nothing newer.
TEST(VersaoTest, ComparesCanonicalDottedNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"2.417", "2.416", true},
      {"2.416", "2.416", false},
      {"2.416.0", "2.416", false},
      {"2.416.1", "2.416", true},
      {"2.4160", "2.416", true},  // parts compare as numbers
      {"3", "2.416", true},
      {"2.415.9", "2.416", false},
      {"2.416", "2.416.0.0", false},
      {"2.416", "2.415.99", true},
      {"0.0.1", "0", true},
      {"18446744073709551615", "2", true},
      // Not versions: nothing is newer.
      {"02.417", "2.416", false},
      {"2.417-beta", "2.416", false},
      {"", "2.416", false},
      {"2..417", "2.416", false},
      {"2.417.", "2.416", false},
      {".2", "0", false},
      {"+3", "2.416", false},
      {" 3", "2.416", false},
      {"3.0x1", "2.416", false},
      {"v3", "2.416", false},
      {"18446744073709551616", "2", false},  // past the largest number
      {"3", "2.416-beta", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.candidate, c.current), c.newer)
        << c.candidate << " vs " << c.current;
  }
  // Parsing keeps the trailing zero as a third part; that "2.416.0" and "2.416" are equal is
  // decided in the comparison, not here.
  EXPECT_EQ(VersionParts("2.416.0"), (std::vector<uint64_t>{2, 416, 0}));
  EXPECT_EQ(VersionParts("0"), (std::vector<uint64_t>{0}));
  // A lone "0" is canonical, but a leading zero is not, even when the whole number is zero.
  EXPECT_FALSE(VersionParts("00").has_value());
}

// Covers the two inputs of a verification, first the key text and then the signature, with the
// exact messages, since the messages are how the cases are told apart.
TEST(ChaveDeAtualizacaoTest, KeyTextsAndSignatures) {
  ChaveDeTeste chave;
  auto key = UpdateKey(chave.Publica());
  ASSERT_TRUE(key.ok()) << key.status();
  EXPECT_EQ(key->size(), 32u);
  struct KeyCase {
    std::string text;
    const char* error;
  } keys[] = {
      {"", "build sem a chave pública de atualização"},
      {"não é base64", "chave pública de atualização embutida inválida"},
      {Base64(std::string(31, 'k')), "chave pública de atualização embutida inválida"},
      {Base64(std::string(33, 'k')), "chave pública de atualização embutida inválida"},
      {chave.Publica().substr(0, 43), "chave pública de atualização embutida inválida"},
  };
  // An empty text has a message of its own; every other bad text shares one. The 31 and 33 byte
  // keys sit on both sides of the 32 bytes required, and the 43 character text is a good key
  // without its final padding character.
  for (const auto& c : keys) {
    auto got = UpdateKey(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.status().message(), c.error) << c.text;
  }

  const std::string installer = "instalador";
  const std::string digest = Sha256Hex(installer);
  const std::string good = chave.AssinaInstalador("2.417", installer);
  // A key from a second pair: well formed, so the case that uses it gets past the key's format and
  // fails only at the signature itself.
  const std::string other_key = *UpdateKey(ChaveDeTeste().Publica());
  // Swaps one hex digit for another valid one, so the digest keeps its length and alphabet and
  // only its value is wrong.
  std::string changed = digest;
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  // Two failures are kept apart: a signature that does not decode to 64 bytes is unreadable, and
  // one that decodes but does not match the key, version and digest does not verify.
  constexpr char kIlegivel[] = "assinatura da atualização ausente ou ilegível";
  constexpr char kNaoConfere[] = "assinatura da atualização não confere com o instalador baixado";
  struct Case {
    std::string key, version, digest, signature;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {*key, "2.417", digest, good, nullptr},
      {*key, "2.417", digest, good.substr(0, 40) + "\r\n" + good.substr(40), nullptr},
      {other_key, "2.417", digest, good, kNaoConfere},
      {*key, "2.417", changed, good, kNaoConfere},
      {*key, "2.418", digest, good, kNaoConfere},
      {*key, "2.417", absl::AsciiStrToUpper(digest), good, kNaoConfere},
      {*key, "2.417", digest, Base64(chave.AssinaBruto("x").substr(0, 63)), kIlegivel},
      {*key, "2.417", digest, Base64(chave.AssinaBruto("x") + "y"), kIlegivel},
      {*key, "2.417", digest, "", kIlegivel},
      {*key, "2.417", digest, "#" + good.substr(1), kIlegivel},
  };
  // A line break inside the base64 is accepted. The digest in upper case is refused although it
  // names the same hash, because the signature covers the exact text. The 63 and 65 byte
  // signatures sit around the 64 bytes of Ed25519.
  for (const auto& c : cases) {
    absl::Status st = VerifySignature(c.key, c.version, c.digest, c.signature);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.ok()) << c.signature << ": " << st;
    } else {
      EXPECT_EQ(st.message(), c.error) << c.version << " " << c.digest << " " << c.signature;
    }
  }
}

// A loopback update site whose files the test sets.
class Site {
 public:
  // The handler looks up the whole request target, so a file that was not set, or was removed, is
  // answered with 404.
  Site()
      : server_([this](const SeenRequest& r) {
          std::lock_guard lock(mu_);
          auto it = files_.find(r.target);
          if (it == files_.end()) return Answer{404, {}, "404 page not found\n"};
          return Answer{200, {}, it->second};
        }) {}
  // The key includes the "/atualiza/" prefix because the handler compares whole targets. Setting a
  // name again replaces its body.
  void Set(const std::string& name, std::string body) {
    std::lock_guard lock(mu_);
    files_["/atualiza/" + name] = std::move(body);
  }
  void Remove(const std::string& name) {
    std::lock_guard lock(mu_);
    files_.erase("/atualiza/" + name);
  }
  // Without the final "/": the updater adds it.
  std::string Url() const { return server_.Url("/atualiza"); }
  // Includes requests answered with 404, so a test can count each thing the updater asked for.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  // Declared last so that it is built after the mutex and the map its handler uses, and destroyed
  // before them.
  TestServer server_;
};

class AtualizadorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folders.
    pasta_ = fs::temp_directory_path() /
             ("dv-atualizacao-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(pasta_);
  }
  void TearDown() override { fs::remove_all(pasta_); }

  // Leaves out the installer starter, the screen rule and the shutdown function: Check needs none
  // of them. Each call gives an updater with no version ready, over the same site and folder.
  std::unique_ptr<Atualizador> Novo() {
    Atualizador::Opcoes o;
    o.base_url = site_.Url();
    o.pasta = (pasta_ / "atualizacao").string();
    o.chave = chave_.Publica();
    o.versao_atual = "2.416";
    return std::make_unique<Atualizador>(std::move(o));
  }
  // The bytes served and the bytes signed are separate arguments, so a test can publish an
  // installer that does not match its signature. All three files are set, which also restores one
  // that a test removed.
  void Publica(const std::string& version, const std::string& installer,
               const std::string& signed_bytes) {
    site_.Set("pdv-version.txt", version);
    site_.Set("pdv-update.sig", chave_.AssinaInstalador(version, signed_bytes));
    site_.Set("DorvestaInstalacao.exe", installer);
  }
  // A folder that was not created counts as empty, so "no file left" holds whether or not the
  // updater got as far as creating it.
  std::vector<fs::path> Arquivos() const {
    std::vector<fs::path> out;
    if (fs::exists(pasta_ / "atualizacao"))
      for (const auto& f : fs::directory_iterator(pasta_ / "atualizacao")) out.push_back(f.path());
    return out;
  }
  static std::string Conteudo(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  ChaveDeTeste chave_;
  Site site_;
  fs::path pasta_;
};

// A newer version is streamed to its own file, verified and offered; the same
// version at the next check is not downloaded again.
TEST_F(AtualizadorTest, DownloadsVerifiesAndKeepsTheNewerVersionReady) {
  std::string installer(5 << 20, '\0');
  // The bytes repeat only every 32,128 positions, so 32 or 64 KiB blocks written twice or out of
  // order would not compare equal to the original.
  for (size_t i = 0; i < installer.size(); ++i) installer[i] = static_cast<char>(i * 7 + i / 251);
  // Publica signs the version with the white space around it, so the signature is set again below
  // for the trimmed text.
  Publica("\n 2.417 \r\n", installer, installer);
  // The version is signed exactly as read: after white space is removed.
  site_.Set("pdv-update.sig", "\n" + chave_.AssinaInstalador("2.417", installer) + "\r\n");
  auto updater = Novo();
  ASSERT_TRUE(updater->Check(Background()).ok());
  EXPECT_EQ(updater->ReadyVersion(), "2.417");
  const fs::path file = pasta_ / "atualizacao" / "DorvestaInstalacao-2.417.exe";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Conteudo(file), installer);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The installer must be executable, and neither it nor its folder is open to other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((pasta_ / "atualizacao").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const size_t before = site_.Targets().size();
  ASSERT_TRUE(updater->Check(Background()).ok());
  EXPECT_EQ(site_.Targets().size(), before + 1) << "only the version file is read again";
  EXPECT_EQ(site_.Targets().back(), "/atualiza/pdv-version.txt");
}

// Versions that are not newer, or not versions, download nothing; bytes that
// differ from the signed ones, a missing or unreadable signature and a site
// that answers 404 leave nothing offered and no file behind.
TEST_F(AtualizadorTest, NothingIsOfferedThatIsNotNewerAndVerified) {
  // An empty error means that Check succeeds without offering anything: a version that is not
  // newer is not a failure.
  struct Case {
    std::string version;
    std::string installer, signed_bytes;
    std::vector<std::string> missing;
    std::string sig;  // replaces the good signature when set
    std::string error;
  } cases[] = {
      {"2.416.0", "i", "i", {}, "", ""},
      {"02.417", "i", "i", {}, "", ""},
      {"2.417-beta", "i", "i", {}, "", ""},
      {"2.416", "i", "i", {}, "", ""},
      {"2.417",
       "instalador trocado",
       "instalador",
       {},
       "",
       "assinatura da atualização não confere com o instalador baixado"},
      {"2.417",
       "i",
       "i",
       {},
       "bm90IGEgc2lnbmF0dXJl",
       "assinatura da atualização ausente ou ilegível"},
      {"2.417", "i", "i", {"pdv-version.txt"}, "", "status 404 ao baixar pdv-version.txt"},
      {"2.417", "i", "i", {"pdv-update.sig"}, "", "status 404 ao baixar pdv-update.sig"},
      {"2.417",
       "i",
       "i",
       {"DorvestaInstalacao.exe"},
       "",
       "status 404 ao baixar DorvestaInstalacao.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + c.error);
    Publica(c.version, c.installer, c.signed_bytes);
    if (!c.sig.empty()) site_.Set("pdv-update.sig", c.sig);
    for (const auto& m : c.missing) site_.Remove(m);
    // The site's request list grows through all the cases, so each one counts from its own start.
    const size_t before = site_.Targets().size();
    auto updater = Novo();
    absl::Status st = updater->Check(Background());
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st;
      EXPECT_EQ(site_.Targets().size(), before + 1) << "only the version file is read";
    } else {
      EXPECT_EQ(st.message(), c.error);
    }
    EXPECT_EQ(updater->ReadyVersion(), "");
    // The folder is shared by the cases, so a file left by any of them shows up here. The front()
    // is evaluated only when the expectation fails, that is, when there is a file.
    EXPECT_TRUE(Arquivos().empty()) << Arquivos().front();
  }
}

// A ready version stays offered while a newer one on the site fails, and is
// replaced by a newer verified one; earlier installers stay in the folder.
TEST_F(AtualizadorTest, ANewerVerifiedVersionReplacesTheReadyOne) {
  // One updater is used throughout, because the test is about what it remembers between checks.
  auto updater = Novo();
  Publica("2.417", "um", "um");
  ASSERT_TRUE(updater->Check(Background()).ok());
  Publica("2.418", "dois adulterado", "dois");
  EXPECT_FALSE(updater->Check(Background()).ok());
  EXPECT_EQ(updater->ReadyVersion(), "2.417");
  Publica("2.418", "dois", "dois");
  ASSERT_TRUE(updater->Check(Background()).ok());
  EXPECT_EQ(updater->ReadyVersion(), "2.418");
  // The files of 2.417 and 2.418; the altered download of 2.418 left none of its own.
  EXPECT_EQ(Arquivos().size(), 2u);
}

// The key is checked before the site is asked.
TEST_F(AtualizadorTest, AnInvalidKeyAsksNothing) {
  Atualizador::Opcoes o;
  o.base_url = site_.Url();
  o.pasta = (pasta_ / "atualizacao").string();
  o.chave = "curta";
  o.versao_atual = "2.416";
  Atualizador updater(std::move(o));
  EXPECT_EQ(updater.Check(Background()).message(),
            "chave pública de atualização embutida inválida");
  EXPECT_TRUE(site_.Targets().empty());
}

}  // namespace
}  // namespace dv::pdv
