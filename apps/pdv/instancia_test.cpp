/*
 * Checks the instance probe and the folder lock with real files and real flock calls in temporary
 * folders. The proof is compared with a published HMAC vector, and the answer with a key decoded
 * here from the file. The secret and the held locks are process-wide, so the tests that use them
 * also clear them at the end.
 */
#include "apps/pdv/instancia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "crypt/jwt.h"
#include "file/atomic.h"
#include "gtest/gtest.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;

TEST(InstanciaTest, ProofIsLowerHexHmacOfTheChallengeText) {
  // RFC 4231 test case 2.
  EXPECT_EQ(ChallengeProof("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(InstanciaTest, LoopbackOnly) {
  struct Case {
    const char* addr;
    bool loopback;
  };
  for (const Case& c :
       {Case{"127.0.0.1", true}, Case{"127.0.0.1:5000", true}, Case{"127.8.9.10:1", true},
        Case{"[::1]:8081", true}, Case{"::1", true}, Case{"::ffff:127.0.0.1", true},
        Case{"[::ffff:127.0.0.1]:80", true}, Case{"192.168.0.10:5000", false},
        Case{"10.0.0.1", false}, Case{"[fe80::1]:80", false}, Case{"localhost:80", false},
        Case{"", false}, Case{"128.0.0.1", false}}) {
    EXPECT_EQ(IsLoopbackAddress(c.addr), c.loopback) << c.addr;
  }
}

TEST(InstanciaTest, SecretFileAndAnswer) {
  fs::path dir = fs::temp_directory_path() / ("instancia_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Another test in the same process may have loaded a secret; the "no secret yet" check needs
  // none.
  ForgetInstanceSecret();
  EXPECT_EQ(AnswerChallenge("abc", "127.0.0.1:1"), "");  // no secret yet

  ASSERT_TRUE(WriteInstanceSecret(dir.string()).ok());
  auto text = file::ReadFile((dir / "instancia.key").string());
  ASSERT_TRUE(text.ok());
  // 32 bytes at two hex digits each.
  ASSERT_EQ(text->size(), 64u);
  EXPECT_EQ(text->find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat sb {};
  ASSERT_EQ(::stat((dir / "instancia.key").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600);

  // Decodes the hex separately from the code under test, two digits to a byte, so "0a" becomes 10.
  // Matching proofs then show that the raw bytes are the key, not their text.
  std::string key;
  for (size_t i = 0; i < text->size(); i += 2)
    key += static_cast<char>(std::stoi(text->substr(i, 2), nullptr, 16));
  EXPECT_EQ(AnswerChallenge("desafio", "127.0.0.1:4000"), ChallengeProof(key, "desafio"));
  EXPECT_EQ(AnswerChallenge("desafio", "[::1]:4000"), ChallengeProof(key, "desafio"));
  EXPECT_EQ(AnswerChallenge("desafio", "192.168.1.5:4000"), "");
  EXPECT_EQ(AnswerChallenge("", "127.0.0.1:4000"), "");

  // Each start replaces the secret.
  ASSERT_TRUE(WriteInstanceSecret(dir.string()).ok());
  // Still compared with the first text, read before the second write.
  EXPECT_NE(*file::ReadFile((dir / "instancia.key").string()), *text);
  ForgetInstanceSecret();
  fs::remove_all(dir);
}

TEST(InstanciaTest, NothingListeningMeansFree) {
  // Port 9 on loopback: nothing listens there in the test machine.
  auto r = IsRunning("http://127.0.0.1:9", fs::temp_directory_path().string());
  ASSERT_TRUE(r.ok()) << r.status();
  // The folder passed in has no part in this result, because the probe returns before it looks for
  // the key file.
  EXPECT_FALSE(*r);
}

// While another holder has the data folder, taking it fails (after the wait
// asked for) with the second-copy error; once it is free it is taken.
TEST(InstanciaTest, DataFolderLockHasOneHolder) {
  const fs::path dir = fs::temp_directory_path() / ("dv-trava-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string file = (dir / kArquivoTrava).string();
  // An flock belongs to the open file description, so a second open in the same process conflicts
  // just as another process would. This lets one test play both copies.
  int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // The holder does not let go during the loop, so both the single try and the retried one must
  // end in the error.
  for (absl::Duration wait : {absl::ZeroDuration(), absl::Milliseconds(300)}) {
    absl::Status st = TravaPastaDeDados(dir.string(), wait);
    EXPECT_TRUE(Is(st, ErrOutraCopia)) << st;
  }
  ::close(other);
  EXPECT_TRUE(TravaPastaDeDados(dir.string()).ok());
  EXPECT_TRUE(TravaPastaDeDados(dir.string()).ok());  // already ours
  // A third description finds the lock taken, which shows that the repeated call above did not
  // release it. There is no O_CREAT, since the file must already exist.
  int again = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
  // Closes the descriptor and drops the map entry; otherwise a later call with this path would
  // report success without locking anything.
  LiberaTravaDaPasta();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::pdv
