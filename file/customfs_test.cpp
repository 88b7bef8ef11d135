/*
 * Checks two ways of reading files built into the program: lookups and folder listings on the
 * embedded set itself, and opens through a registry filled from that set plus single added files.
 * Both work over the same asset folder, so the expected paths, sizes and bytes agree between the
 * tests. The last test uses the process-wide instance, where what it registers stays for later
 * tests.
 */
#include "file/customfs.h"

#include <string>

#include "gtest/gtest.h"

const dv::file::EmbeddedFS& FileTestAssets();

namespace dv::file {
namespace {

// Reads until the first failed Read, which must be end of file; a chunk smaller than the file
// forces several reads, so the handle's position is tested too.
std::string ReadAll(VirtualFile& f, size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = f.Read(buf.data(), buf.size());
    if (!n.ok()) {
      EXPECT_TRUE(Is(n.status(), ErrEOF));
      return out;
    }
    out.append(buf.data(), *n);
  }
}

TEST(EmbeddedFolderTest, HoldsEveryFileByRelativePathInLexicalOrderBinarySafe) {
  const auto& fs = FileTestAssets();
  std::vector<std::string> paths;
  for (const auto& f : fs.files()) paths.emplace_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"assets/a.txt", "assets/empty.txt",
                                             "assets/img/bin.dat", "assets/sub/z.txt"}));
  ASSERT_NE(fs.Find("assets/img/bin.dat"), nullptr);
  // The length is spelled out because the data starts with a NUL: 4 bytes, the 7 of " binary" and
  // a final NUL make 12.
  EXPECT_EQ(fs.Find("assets/img/bin.dat")->data,
            std::string_view("\x00\x01\xff\xfe binary\x00", 12));
  EXPECT_EQ(fs.Find("assets/empty.txt")->data.size(), 0u);
  EXPECT_EQ(fs.ReadDir("assets"), (std::vector<std::string>{"a.txt", "empty.txt", "img", "sub"}));
  EXPECT_TRUE(fs.IsDir("assets/img"));
  EXPECT_FALSE(fs.IsDir("assets/a.txt"));
}

TEST(CustomFSTest, OpensOnlyRegisteredPathsEachOpenFromTheStart) {
  CustomFS fs;
  fs.AddFiles(FileTestAssets());
  fs.AddFile("templates/x.jet", "first");
  fs.AddFile("templates/x.jet", "second");  // the later registration wins

  // Lookup is by exact text: folders, a leading slash or dot and another letter case are not
  // found.
  for (const char* missing : {"assets", "assets/", "/assets/a.txt", "./assets/a.txt", "templates",
                              "ASSETS/A.TXT", "nope"}) {
    auto f = fs.Open(missing);
    ASSERT_FALSE(f.ok()) << missing;
    EXPECT_TRUE(Is(f.status(), ErrNotExist)) << missing;
  }

  auto a = fs.Open("assets/img/bin.dat");
  auto b = fs.Open("assets/img/bin.dat");
  ASSERT_TRUE(a.ok() && b.ok());
  char two[2];
  ASSERT_EQ(*a->Read(two, 2), 2u);
  EXPECT_EQ(a->Stat().Size(), 12);  // the whole size after a partial read
  EXPECT_EQ(ReadAll(*b, 4), std::string("\x00\x01\xff\xfe binary\x00", 12));
  // Continues after the 2 bytes taken above, so 10 of 12 remain; reading b to its end has not
  // moved a.
  EXPECT_EQ(ReadAll(*a, 3), std::string("\xff\xfe binary\x00", 10));
  EXPECT_EQ(a->Stat().Name(), "assets/img/bin.dat");
  EXPECT_EQ(a->Stat().Mode(), 0777u);
  EXPECT_FALSE(a->Stat().IsDir());

  auto empty = fs.Open("assets/empty.txt");
  ASSERT_TRUE(empty.ok());
  char c;
  EXPECT_TRUE(Is(empty->Read(&c, 1).status(), ErrEOF));
  EXPECT_EQ(empty->Stat().Size(), 0);
  auto whole = fs.ReadFile("assets/empty.txt");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, "");
  EXPECT_EQ(*fs.ReadFile("templates/x.jet"), "second");
  EXPECT_TRUE(Is(fs.ReadFile("nope").status(), ErrNotExist));
}

TEST(CustomFSTest, TemplateFSIsOneSharedInstance) {
  TemplateFS().AddFile("templates/shared-test.txt", "x");
  EXPECT_EQ(&TemplateFS(), &TemplateFS());
  EXPECT_EQ(*TemplateFS().ReadFile("templates/shared-test.txt"), "x");
}

}  // namespace
}  // namespace dv::file
