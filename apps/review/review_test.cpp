// Review-request tokens: the layout the receiving side reads back, the key
// each source gives, and the refusals (no key, a field holding "|").
#include "apps/review/review.h"

#include <gtest/gtest.h>

#include "absl/strings/str_split.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "file/files.h"

namespace {

using dv::review::GeradorDeToken;

// Undoes the URL-safe base64 alphabet: "-" and "_" go back to "+" and "/", which the decoder is
// given. Padding needs no repair, since the token keeps its "=" signs.
std::string Decodifica(std::string token) {
  for (char& c : token) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return dv::file::DecodeBase64(token);
}

// HmacSha256 gives raw bytes; the token carries them as two lower-case digits each, so 32 bytes
// become 64.
std::string Hex(const std::string& bytes) {
  return dv::crypt::HexLower(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A clock that stands still until a test moves it, so tokens made in a row carry the same second.
struct Relogio {
  absl::Time agora = absl::FromUnixSeconds(1700000000);
};

// The two texts are captured by value but the clock by reference: r must outlive the generator,
// and a change to r.agora shows in the next token.
GeradorDeToken Gerador(std::string ambiente, std::string jwt, const Relogio& r) {
  return GeradorDeToken([ambiente] { return ambiente; }, [jwt] { return jwt; },
                        [&r] { return r.agora; });
}

TEST(TokenAvaliacao, LayoutReadBack) {
  Relogio r;
  const auto g = Gerador("", "segredo-jwt", r);
  auto t = g.GenerateReviewToken("12345678000199", "ped-1", "prod-9", "ana@loja.com");
  ASSERT_TRUE(t.ok()) << t.status();
  EXPECT_EQ(t->find_first_of("+/"), std::string::npos) << *t;
  EXPECT_EQ(t->size() % 4, 0u) << "padded";
  const std::vector<std::string> partes = absl::StrSplit(Decodifica(*t), '|');
  // An ASSERT, because the lines below index up to partes[5] and would read past the end of a
  // shorter list.
  ASSERT_EQ(partes.size(), 6u);
  EXPECT_EQ(partes[0], "12345678000199");
  EXPECT_EQ(partes[3], "ana@loja.com");
  EXPECT_EQ(partes[4], "1700000000");
  ASSERT_EQ(partes[5].size(), 64u);
  EXPECT_EQ(partes[5].find_first_not_of("0123456789abcdef"), std::string::npos);
  // The key derived from the configured token under the label signs the payload.
  const std::string chave = dv::crypt::HmacSha256("segredo-jwt", dv::review::kRotuloDaChave);
  // Pins the label's length: the label is HMAC input, so an edit to it would change the derived
  // key and with it each signature.
  EXPECT_EQ(std::string(dv::review::kRotuloDaChave).size(), 12u);
  EXPECT_EQ(partes[5], Hex(dv::crypt::HmacSha256(
                           chave, "12345678000199|ped-1|prod-9|ana@loja.com|1700000000")));

  // Same fields in the same second, same token; a second later, another
  // time and another signature.
  EXPECT_EQ(*g.GenerateReviewToken("12345678000199", "ped-1", "prod-9", "ana@loja.com"), *t);
  // g reads r through its reference, so the same generator sees 1700000001 from here on.
  r.agora += absl::Seconds(1);
  const std::vector<std::string> depois = absl::StrSplit(
      Decodifica(*g.GenerateReviewToken("12345678000199", "ped-1", "prod-9", "ana@loja.com")), '|');
  EXPECT_EQ(depois[4], "1700000001");
  // The time is part of the signed text, so one second more changes the signature though the four
  // fields are equal.
  EXPECT_NE(depois[5], partes[5]);

  // An empty field keeps its place.
  EXPECT_NE(Decodifica(*g.GenerateReviewToken("", "ped-1", "", "ana@loja.com")).find("|ped-1||"),
            std::string::npos);
}

TEST(TokenAvaliacao, KeySources) {
  Relogio r;
  const auto doAmbiente = Gerador("chave-do-ambiente", "segredo-jwt", r);
  const auto soAmbiente = Gerador("chave-do-ambiente", "", r);
  const auto soJwt = Gerador("", "segredo-jwt", r);
  // The environment's key is used as it stands, while the configured token is first run through
  // HMAC with the label.
  EXPECT_EQ(*doAmbiente.GetTokenSecret(), "chave-do-ambiente");
  // With the environment's key, the configured token plays no part.
  EXPECT_EQ(*doAmbiente.GenerateReviewToken("a", "b", "c", "d"),
            *soAmbiente.GenerateReviewToken("a", "b", "c", "d"));
  // Fields and time are equal here, so the tokens can differ only in the key that signed them.
  EXPECT_NE(*doAmbiente.GenerateReviewToken("a", "b", "c", "d"),
            *soJwt.GenerateReviewToken("a", "b", "c", "d"));
  // 32 bytes is the size of a raw HMAC-SHA256: the key is the derived one, not the 11 characters
  // of "segredo-jwt".
  EXPECT_EQ(soJwt.GetTokenSecret()->size(), 32u);
}

TEST(TokenAvaliacao, Refusals) {
  Relogio r;
  const auto semChave = Gerador("", "", r);
  // This generator has a key, so its refusals below can come only from the fields.
  const auto g = Gerador("k", "", r);
  struct Caso {
    const char* nome;
    absl::Status st;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"no key", semChave.GenerateReviewToken("a", "b", "c", "d").status(),
       "segredo do token de avaliação não configurado: defina REVIEW_TOKEN_SECRET ou "
       "security.jwt.token"},
      {"no key to sign", semChave.SignReviewPayload("x").status(),
       "segredo do token de avaliação não configurado: defina REVIEW_TOKEN_SECRET ou "
       "security.jwt.token"},
      {"e-mail with |", g.GenerateReviewToken("a", "b", "c", "ana|x@loja.com").status(),
       "campo do token de avaliação contém \"|\": e-mail"},
      {"product with |", g.GenerateReviewToken("a", "b", "c|d", "e").status(),
       "campo do token de avaliação contém \"|\": produto"},
      {"company with |", g.GenerateReviewToken("|", "b", "c", "e").status(),
       "campo do token de avaliação contém \"|\": identificação da empresa"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_FALSE(c.st.ok());
    EXPECT_EQ(c.st.message(), c.texto);
  }
  // The status must also match the sentinel error, so callers can test for it without comparing
  // text.
  EXPECT_TRUE(dv::Is(semChave.GetTokenSecret().status(), dv::review::ErrSemSegredo));
}

}  // namespace
