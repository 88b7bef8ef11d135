/*
 * Runs the file helpers against a real temporary folder and the downloader against a local HTTP
 * server. Tables of cases pin down base64 decoding, data URIs and media types, including what is
 * kept from bad input. The fixture gives a test its own folder and removes it before and after,
 * while the temporary-file test deletes by hand what the helpers leave in the system folder.
 */
#include "file/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file/atomic.h"
#include "gtest/gtest.h"
#include "requests/testing/test_server.h"
#include "validation/checks.h"

namespace dv::file {
namespace {

namespace fs = std::filesystem;
using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the folder itself is not created here, so
    // the writers under test must make it.
    dir_ = fs::temp_directory_path() /
           ("dv-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file-type bits and keeps the permission bits for comparison with octal modes.
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

// Each case is read twice, once for the bytes and once for validity, because the decoder returns
// the good groups even from bad text. In "base64,AAAA" the group "base" gives three bytes and
// "64,A" fails at the comma. "QUJDR" leaves one character without a group, and "Q===" has padding
// where a value is required.
TEST(Base64Test, PrefixRuleAndLenientDecoding) {
  using namespace std::string_literals;
  struct Case {
    const char* in;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"AAAA", "\0\0\0"s, true},
      {"data:application/octet-stream;base64,AAAA", "\0\0\0"s, true},
      {"base64,AAAA", "m\xab\x1e"s,
       false},  // marker at the start: decoded whole, stops at the comma
      {"xbase64,QUJD", "ABC"s, true},
      {"a;base64,b;base64,QUJD", "ABC"s, true},  // up to the last marker
      {"", ""s, true},
      {"abcd", "i\xb7\x1d"s, true},
      {"QQ==", "A"s, true},
      {"QUI=", "AB"s, true},
      {"QUJD\nREVG\r\n", "ABCDEF"s, true},
      {"QUJDRE!GSElK", "ABC"s, false},  // whole groups before the bad one
      {"QUJDR", "ABC"s, false},
      {"QQ==QUJD", "A"s, false},
      {"Q===", ""s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64ToBytes(c.in), c.bytes) << c.in;
    EXPECT_EQ(IsBase64(c.in), c.valid) << c.in;
  }
  // Lengths 0 to 4 reach the three endings of the encoder (no pad, two pads, one pad); the last
  // value adds a NUL and a byte above 0x7F.
  for (const std::string& raw : {""s, "f"s, "fo"s, "foo"s, "foob"s, "\xff\x00\x10"s}) {
    bool ok = false;
    EXPECT_EQ(DecodeBase64(EncodeBase64(raw), &ok), raw);
    EXPECT_TRUE(ok);
  }
}

TEST(Base64Test, DataUriAndSniffing) {
  // Starts with an XML declaration, so the SVG type depends on finding "<svg" later in the head.
  const std::string svg =
      EncodeBase64("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // The length 16 is needed because the data holds NULs: 8 bytes of signature, 4 of chunk length
  // and 4 of chunk name.
  const std::string png = EncodeBase64(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {svg, "data:image/svg+xml;base64," + svg},
      {EncodeBase64("  <svg></svg>"), "data:image/svg+xml;base64," + EncodeBase64("  <svg></svg>")},
      {png, "data:image/png;base64," + png},
      {EncodeBase64("\xff\xd8\xff\xe0"),
       "data:image/jpeg;base64," + EncodeBase64("\xff\xd8\xff\xe0")},
      {EncodeBase64("olá"), "data:text/plain; charset=utf-8;base64," + EncodeBase64("olá")},
      {"data:image/gif;base64,R0lG", "data:image/gif;base64,R0lG"},
      {"", ""},
      {"não é base64", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64ToDataUri(c.in), c.want) << c.in;

  // Samples with NULs carry an explicit length; a plain literal would end at the first NUL and
  // test less than it shows.
  struct Sniff {
    std::string data;
    const char* want;
  } sniffs[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"  <HTML>", "text/html; charset=utf-8"},
      {"<?xml version='1.0'?><a/>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"GIF89a...", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("PK\x03\x04", 4), "application/zip"},
      {std::string("\x1f\x8b\x08", 3), "application/x-gzip"},
      {"\xef\xbb\xbftexto", "text/plain; charset=utf-8"},
      {"texto simples", "text/plain; charset=utf-8"},
      {std::string("\x00\x01\x02", 3), "application/octet-stream"},
  };
  for (const auto& s : sniffs) EXPECT_EQ(SniffMediaType(s.data), s.want) << s.data;
}

TEST(TextTest, DecodeISO88591) {
  // A lone 0xE9 is not valid UTF-8, so it is read as ISO-8859-1; the third check has valid UTF-8
  // and must come back unchanged.
  EXPECT_EQ(DecodeISO88591("\xe9"), "é");
  EXPECT_EQ(DecodeISO88591("Jo\xe3o"), "João");
  EXPECT_EQ(DecodeISO88591("João"), "João");
  EXPECT_EQ(DecodeISO88591(""), "");
}

TEST_F(FilesTest, WritesFilesAndFoldersOwnerOnly) {
  std::string cert = (dir_ / "certs" / "a1.pfx").string();
  ASSERT_TRUE(FileBase64ToFile("data:application/x-pkcs12;base64,QUJD", cert).ok());
  EXPECT_EQ(*ReadFile(cert), "ABC");
  EXPECT_EQ(Mode(cert), 0600u);

  // A rewrite of a file that was readable by others narrows it too.
  std::string loose = (dir_ / "loose.bin").string();
  // 0644 must come out exactly, whatever the umask, since the mode is set again after opening.
  ASSERT_TRUE(CreateFile("x", loose, 0644).ok());
  EXPECT_EQ(Mode(loose), 0644u);
  ASSERT_TRUE(FileBase64ToFile("QUJD", loose).ok());
  EXPECT_EQ(Mode(loose), 0600u);

  std::string plain = (dir_ / "deep" / "er" / "f.txt").string();
  ASSERT_TRUE(CreateFile("olá", plain).ok());
  EXPECT_EQ(*ReadFile(plain), "olá");
  EXPECT_EQ(Mode(plain), 0600u);

  std::string untouched = (dir_ / "bad.bin").string();
  // The "!" begins a second group that is not finished, so decoding fails before anything is
  // created, although "QUJD" alone is good.
  EXPECT_FALSE(FileBase64ToFile("QUJD!", untouched).ok());
  EXPECT_FALSE(Exists(untouched));

  EXPECT_TRUE(Exists(plain));
  EXPECT_FALSE(Exists((dir_ / "nope").string()));
  EXPECT_TRUE(CreateDirIfNotExists(plain).ok());  // an existing file is no error
  EXPECT_TRUE(CreateDirIfNotExists((dir_ / "new" / "sub").string()).ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "sub"));
}

TEST_F(FilesTest, TemporaryFilesAndFolders) {
  std::string unique = GetUniqueTempDir();
  EXPECT_EQ(fs::path(unique).parent_path(), fs::temp_directory_path());
  EXPECT_EQ(fs::path(unique).filename().string().size(), 20u);
  // The helper returns a name and leaves the creation to the caller.
  EXPECT_FALSE(Exists(unique));
  EXPECT_NE(GetUniqueTempDir(), unique);
  EXPECT_EQ(fs::path(GetTempPath("nota.xml")).filename(), "nota.xml");

  auto tmp = CreateTempFile("abc", "relatorio-*.pdf");
  ASSERT_TRUE(tmp.ok()) << tmp.status();
  std::string name = fs::path(*tmp).filename().string();
  // "relatorio-" has 10 characters and ".pdf" has 4, so more than 14 shows that something replaced
  // the star.
  EXPECT_TRUE(name.rfind("relatorio-", 0) == 0 && name.size() > 14 &&
              name.substr(name.size() - 4) == ".pdf")
      << name;
  EXPECT_EQ(*ReadFile(*tmp), "abc");
  fs::remove(*tmp);

  auto folder = CreateNamedTempFile("xyz", "export.csv");
  ASSERT_TRUE(folder.ok()) << folder.status();
  EXPECT_EQ(*ReadFile((fs::path(*folder) / "export.csv").string()), "xyz");
  // The helper hands back the folder, not the file, so the caller can remove both at once.
  fs::remove_all(*folder);
}

TEST(DownloadTest, DownloadsWithinLimitsFromOutsideAddressesOnly) {
  TestServer server([](const SeenRequest& r) {
    // A body of exactly the limit must pass and one byte more must fail, which fixes the limit as
    // inclusive.
    if (r.target == "/exact") return Answer{200, {}, std::string(kMaxDownloadBytes, 'a')};
    if (r.target == "/over") return Answer{200, {}, std::string(kMaxDownloadBytes + 1, 'a')};
    if (r.target == "/logo") return Answer{200, {}, "PNG!"};
    // Too large and not 200 at once: the status has to win in the message.
    if (r.target == "/big404") return Answer{404, {}, std::string(kMaxDownloadBytes + 5, 'x')};
    return Answer{404, {}, "não"};
  });
  auto options = DownloadClientOptions();
  // Sends whatever host name is asked to the loopback address, so the test URL needs no DNS.
  options.resolve = [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{*validation::ParseIP("127.0.0.1")};
  };
  // Lets the loopback address through the guard and calls the others internal; the remaining
  // options are those of the real client.
  options.is_internal = [](std::string_view raw) {
    return raw != *validation::ParseIP("127.0.0.1");
  };
  requests::Client outside(options);
  std::string base = "http://cdn.test:" + std::to_string(server.port());

  auto logo = FileUrlToBase64(base + "/logo", outside);
  ASSERT_TRUE(logo.ok()) << logo.status();
  // "PNG!" is 4 bytes: "PNG" gives "UE5H" and the single "!" gives "IQ==".
  EXPECT_EQ(*logo, "UE5HIQ==");
  auto exact = FileUrlToBase64(base + "/exact", outside);
  ASSERT_TRUE(exact.ok()) << exact.status();
  // 10485760 bytes are rounded up to 3495254 groups of three, so 13981016 characters.
  EXPECT_EQ(exact->size(), (kMaxDownloadBytes + 2) / 3 * 4);
  EXPECT_EQ(FileUrlToBase64(base + "/over", outside).status().message(), "arquivo maior que 10 MB");
  EXPECT_EQ(FileUrlToBase64(base + "/missing", outside).status().message(),
            "falha ao baixar o arquivo: resposta 404");
  EXPECT_EQ(FileUrlToBase64(base + "/big404", outside).status().message(),
            "falha ao baixar o arquivo: resposta 404");

  // The process-wide client refuses the loopback server itself.
  int before = server.connections();
  for (const std::string& url :
       {server.Url("/logo"), std::string("http://192.168.0.10/logo.png")}) {
    // Uses the overload without a client, so the standard guard applies with no exceptions.
    auto refused = FileUrlToBase64(url);
    EXPECT_TRUE(Is(refused.status(), requests::ErrInternalNetwork)) << url << refused.status();
  }
  // An unchanged count shows that the refusal came before a connection was made, not after an
  // answer.
  EXPECT_EQ(server.connections(), before);
}

}  // namespace
}  // namespace dv::file
