/*
 * These tests drive the device registry against a real file in a temporary folder private to each
 * test. Most checks compare two views of one record: the object in memory, and the file, either as
 * raw text or through a second CarregaDeviceState. The second view matters because a change stays
 * in memory even when its save fails, so the accessors alone cannot prove that anything reached
 * the disk. No test creates the data folder through the fixture's SetUp, which leaves the registry
 * itself to make it on its first save.
 */
#include "apps/pdv/device_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "file/atomic.h"
#include "gtest/gtest.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

// Gives each test its own path for the registry file. The process number and the test name are
// both part of the folder name, so test processes running side by side do not share a file.
class DeviceStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("device_state_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process number may have left, since several
    // tests depend on the file being absent at the start.
    fs::remove_all(dir_);
    path_ = (dir_ / "dados" / "device.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be read counts as empty text, so a missing file shows up as a failed
  // comparison.
  std::string Read() { return file::ReadFile(path_).value_or(""); }
  // Stands in for a file from an earlier run. The parent folder has to be made here because SetUp
  // only computes the path.
  void Write(const std::string& text) {
    fs::create_directories(fs::path(path_).parent_path());
    std::ofstream(path_) << text;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(DeviceStateTest, MissingFileIsANewTerminalAndNothingIsWritten) {
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok()) << st.status();
  EXPECT_EQ((*st)->DeviceId(), "");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(DeviceStateTest, FileFormatKeysInOrderAndOwnerOnly) {
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE((*st)->Grava().ok());
  // An empty record still writes eight keys, while the empty name, agent, main till and the other
  // pending fields are left out. An absent pendingAt is written as the first instant of year 1,
  // not omitted.
  EXPECT_EQ(Read(),
            "{\n"
            "  \"deviceId\": \"\",\n"
            "  \"sequencePrefix\": \"\",\n"
            "  \"orgId\": \"\",\n"
            "  \"environment\": \"\",\n"
            "  \"cloudUrl\": \"\",\n"
            "  \"segredo\": \"\",\n"
            "  \"serieNfce\": 0,\n"
            "  \"pendingAt\": \"0001-01-01T00:00:00Z\"\n"
            "}");
  // Both modes are checked because the save creates the folder as well as the file: 0600 on the
  // file and 0700 on its folder.
  struct stat sb {};
  ASSERT_EQ(::stat(path_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(fs::path(path_).parent_path().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700);

  ASSERT_TRUE((*st)
                  ->Altera([](DeviceFields& f) {
                    f.DeviceId = "d1";
                    f.DeviceName = "Caixa 1";
                    f.PendingCode = "123";
                    f.PendingOrgId = "o9";
                    f.PendingOrgName = "Loja";
                    // The 250 ms remainder is deliberate: it must appear as ".25" in the text and
                    // survive the reload, which a format cut to whole seconds would fail.
                    f.PendingAt = absl::FromUnixMillis(1'700'000'000'250);
                    f.CaixaPrincipal = "http://10.0.0.2:8081";
                  })
                  .ok());
  ASSERT_TRUE((*st)->PareiaAgente("ag1", "ana").ok());
  // ordered_json keeps the keys as they stand in the file; the plain json type would sort them and
  // hide a wrong order.
  auto j = nlohmann::ordered_json::parse(Read());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "deviceName", "sequencePrefix", "orgId",
                                            "environment", "cloudUrl", "segredo", "serieNfce",
                                            "pendingCode", "pendingOrgId", "pendingAt",
                                            "pendingOrgName", "agente", "caixaPrincipal"}));
  EXPECT_EQ(j["agente"]["id"], "ag1");
  EXPECT_NE(j["pendingAt"].get<std::string>().find(".25"), std::string::npos) << j["pendingAt"];

  // Loading it back gives the same record.
  auto again = CarregaDeviceState(path_);
  ASSERT_TRUE(again.ok());
  // DeviceFields has no equality operator, so the two records are compared through their file
  // text.
  EXPECT_EQ(DeviceJson((*again)->Campos()), DeviceJson((*st)->Campos()));
  EXPECT_EQ((*again)->Campos().PendingAt, absl::FromUnixMillis(1'700'000'000'250));

  ASSERT_TRUE((*st)->DespareiaAgente().ok());
  EXPECT_EQ(Read().find("agente"), std::string::npos);
}

TEST_F(DeviceStateTest, UnknownKeysLoadAndAreDroppedOnSave) {
  Write(
      R"({"deviceId":"d1","segredo":"s","serieNfce":3,"novoCampo":{"x":1},"pendingAt":"0001-01-01T00:00:00Z"})");
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok()) << st.status();
  EXPECT_EQ((*st)->SerieNfce(), 3);
  // The year 1 instant is read back as no pending request, the reverse of what saving an empty
  // PendingAt writes.
  EXPECT_FALSE((*st)->Campos().PendingAt.has_value());
  ASSERT_TRUE((*st)->AtualizaIdentificacao("Caixa", "A1").ok());
  // Saving rebuilds the text from the known fields alone, so any successful save removes a key
  // this program does not know.
  EXPECT_EQ(Read().find("novoCampo"), std::string::npos);
  EXPECT_NE(Read().find("\"sequencePrefix\": \"A1\""), std::string::npos);
}

TEST_F(DeviceStateTest, MalformedFileFailsWithItsPath) {
  // The four texts fail at different points: broken JSON, valid JSON that is not an object, a word
  // where the series number belongs, and a pendingAt that is not a time.
  for (const char* bad : {"{", "[]", R"({"serieNfce":"três"})", R"({"pendingAt":"ontem"})"}) {
    Write(bad);
    auto st = CarregaDeviceState(path_);
    ASSERT_FALSE(st.ok()) << bad;
    // rfind with position 0 matches only at the very start, so a result of 0 means the message
    // begins with this prefix; the detail after it is left free.
    EXPECT_EQ(std::string(st.status().message())
                  .rfind("registro do dispositivo inválido em " + path_ + ": ", 0),
              0u)
        << st.status();
  }
}

TEST_F(DeviceStateTest, SameSeriesWritesNothing) {
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok());
  (*st)->AtualizaSerieNfce(0);
  // Zero is already the series of an empty record, so setting it changes nothing and no file
  // appears. The 7 that follows differs and is saved.
  EXPECT_FALSE(fs::exists(path_));
  (*st)->AtualizaSerieNfce(7);
  EXPECT_NE(Read().find("\"serieNfce\": 7"), std::string::npos);
}

TEST_F(DeviceStateTest, GaranteIdentidadeKeepsWhatIsThere) {
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE((*st)->GaranteIdentidade().ok());
  const std::string id = (*st)->DeviceId(), segredo = (*st)->Segredo();
  // These lengths are part of the contract: 27 characters for the identifier and 64 lowercase
  // hexadecimal digits, the text of 32 bytes, for the credential.
  EXPECT_EQ(id.size(), 27u);
  EXPECT_EQ(segredo.size(), 64u);
  EXPECT_EQ(segredo.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Registered: nothing is written.
  fs::remove(path_);
  // The file was just removed, so any save would bring it back; its absence afterwards shows that
  // a complete identity causes no write.
  ASSERT_TRUE((*st)->GaranteIdentidade().ok());
  EXPECT_FALSE(fs::exists(path_));

  // An identifier without a credential keeps the identifier.
  Write(R"({"deviceId":"meu-id"})");
  auto only_id = CarregaDeviceState(path_);
  ASSERT_TRUE(only_id.ok());
  ASSERT_TRUE((*only_id)->GaranteIdentidade().ok());
  EXPECT_EQ((*only_id)->DeviceId(), "meu-id");
  EXPECT_EQ((*only_id)->Segredo().size(), 64u);
  // The credential must also be in the file; one held only in memory would be lost at the next
  // start.
  EXPECT_NE(Read().find((*only_id)->Segredo()), std::string::npos);
}

TEST_F(DeviceStateTest, FailedSaveKeepsTheChangeInMemory) {
  // The folder is a file: nothing can be written under it.
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok());
  // The load above came first, while the path was merely missing. Only now does a regular file
  // take the folder's name, so it is the save that fails and not the load.
  fs::create_directories(dir_);
  std::ofstream((dir_ / "dados").string()) << "x";
  absl::Status err = (*st)->AtualizaIdentificacao("Caixa", "B2");
  EXPECT_FALSE(err.ok());
  EXPECT_EQ((*st)->Nome(), "Caixa");
}

// The pending request: recorded, named, read back from the file; dropped on
// expiry or withdrawal (identity kept); a refusal drops the identity too.
TEST_F(DeviceStateTest, PendingRequestRecordedDroppedAndRefused) {
  auto st = CarregaDeviceState(path_);
  ASSERT_TRUE(st.ok());
  auto& e = **st;
  ASSERT_TRUE(e.GaranteIdentidade().ok());
  const std::string id = e.DeviceId(), segredo = e.Segredo();
  // A fixed time replaces the default of the current time, so the value read back can be compared
  // exactly.
  const absl::Time when = absl::FromUnixSeconds(1900000000);
  ASSERT_TRUE(e.AwaitAuthorization("482913", "org1", "http://nuvem", when).ok());
  ASSERT_TRUE(e.NamePendingCompany("Loja Um").ok());

  // Loading a second object checks what was saved, not what the first one remembers.
  auto reread = CarregaDeviceState(path_);
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ((*reread)->PendingAuthorization(),
            std::make_pair(std::string("482913"), std::string("org1")));
  EXPECT_EQ((*reread)->PendingCompanyName(), "Loja Um");
  DeviceFields f = (*reread)->Campos();
  EXPECT_EQ(f.PendingAt, when);
  EXPECT_EQ(f.CloudURL, "http://nuvem");

  struct Case {
    const char* name;
    std::function<absl::Status(DeviceState&)> op;
    bool keeps_identity;
  };
  // The order counts, because both cases act on the same terminal. Expiry leaves the identity in
  // place for the next case, while a refusal erases it; run first, the refusal would make the
  // expiry case fail its identity check.
  for (const Case& c :
       {Case{"expired", [](DeviceState& d) { return d.DropExpiredRequest(); }, true},
        Case{"refused", [](DeviceState& d) { return d.ForgetRefusedIdentity(); }, false}}) {
    SCOPED_TRACE(c.name);
    // Each round files a fresh request, since the previous operation emptied it.
    ASSERT_TRUE(e.AwaitAuthorization("1", "org1", "http://nuvem", when).ok());
    ASSERT_TRUE(e.NamePendingCompany("Loja Um").ok());
    ASSERT_TRUE(c.op(e).ok());
    auto after = CarregaDeviceState(path_);
    ASSERT_TRUE(after.ok());
    DeviceFields g = (*after)->Campos();
    EXPECT_EQ(g.PendingCode, "");
    EXPECT_EQ(g.PendingOrgId, "");
    EXPECT_FALSE(g.PendingAt.has_value());
    EXPECT_EQ(g.PendingOrgName, "");
    EXPECT_EQ(g.DeviceId, c.keeps_identity ? id : "");
    EXPECT_EQ(g.Segredo, c.keeps_identity ? segredo : "");
    nlohmann::json j = nlohmann::json::parse(Read());
    EXPECT_FALSE(j.contains("pendingCode"));
    EXPECT_EQ(j["pendingAt"], "0001-01-01T00:00:00Z");
  }
  // A later cloud login gets a new identity.
  ASSERT_TRUE(e.GaranteIdentidade().ok());
  // The refusal left both values empty, so GaranteIdentidade has to generate both again instead of
  // keeping one.
  EXPECT_NE(e.DeviceId(), id);
  EXPECT_NE(e.Segredo(), segredo);
}

}  // namespace
}  // namespace dv::pdv
