// Google-signed ID tokens as Pub/Sub sends them on a push (RS256, a kid of
// the published JWKS, the claims aud, email, email_verified, iss, iat and
// exp), checked against a loopback stand-in of Google's keys.
#include "integrations/google/id_token.h"

#include <gtest/gtest.h>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "requests/testing/test_server.h"
#include "tests/support/google_de_teste.h"

namespace dv::gcp {
namespace {

using ::dv::testing::GoogleDeTeste;
using json = nlohmann::json;

// The audience and account that the verifier is told to expect, and that the valid claims carry.
constexpr char kAudiencia[] = "https://eventos-123456.us-east1.run.app/api/eventbus/push";
constexpr char kConta[] = "push@loja.iam.gserviceaccount.com";

// One verifier serves all the cases, so its stored keys carry over from one to the next and the
// count of key reads at the end covers the whole table.
TEST(IdTokenDoGoogle, EachClaimAndTheSignatureAreChecked) {
  GoogleDeTeste google;
  absl::Time agora = absl::Now();
  OpcoesDoIdToken o;
  o.endereco_das_chaves = google.Url("/certs");
  // Captured by reference: adding to agora later moves the verifier's clock without waiting.
  o.relogio = [&] { return agora; };
  VerificadorDeIdToken v(o);
  const IdTokenEsperado esperado{kAudiencia, kConta};
  const int64_t t = absl::ToUnixSeconds(agora);
  // Builds valid claims for an hour from t and applies the changes on top. A null removes the
  // claim, so {"exp", nullptr} gives a token without exp, while other values replace or add one.
  auto claims = [&](json mudancas) {
    json c = GoogleDeTeste::ClaimsDoPush(kAudiencia, kConta);
    c["iat"] = t;
    c["exp"] = t + 3600;
    for (auto& [k, val] : mudancas.items()) {
      if (val.is_null()) {
        c.erase(k);
      } else {
        c[k] = val;
      }
    }
    return c;
  };
  struct Caso {
    const char* nome;
    std::string token;
    const char* recusa;  // empty: accepted
  };
  // Cases differ from a valid token in the one thing they test, so the expected reason shows which
  // check refused it. The times sit on both sides of the default 60-second folga: exp at t - 30
  // still passes, t - 120 does not, and iat at t + 600 is too far ahead. The token signed by
  // another key keeps a known kid, so it gets as far as the signature check.
  for (const Caso& c : {
           Caso{"válido", google.IdToken(claims({})), ""},
           Caso{"emissor sem https", google.IdToken(claims({{"iss", "accounts.google.com"}})), ""},
           Caso{"audiência numa lista", google.IdToken(claims({{"aud", {"x", kAudiencia}}})), ""},
           Caso{"vencido há pouco, na folga", google.IdToken(claims({{"exp", t - 30}})), ""},
           Caso{"outra chave, mesmo kid", google.IdToken(claims({}), true), "assinatura inválida"},
           Caso{"outra audiência", google.IdToken(claims({{"aud", "https://outro.example/push"}})),
                "audiência não confere"},
           Caso{"vencido", google.IdToken(claims({{"exp", t - 120}, {"iat", t - 3720}})),
                "token expirado"},
           Caso{"emitido no futuro", google.IdToken(claims({{"iat", t + 600}})),
                "token emitido no futuro"},
           Caso{"sem exp", google.IdToken(claims({{"exp", nullptr}})), "token sem exp ou iat"},
           Caso{"outro emissor", google.IdToken(claims({{"iss", "https://accounts.example.com"}})),
                "emissor não aceito"},
           Caso{"outra conta",
                google.IdToken(claims({{"email", "outra@loja.iam.gserviceaccount.com"}})),
                "conta não é a esperada"},
           Caso{"e-mail não verificado", google.IdToken(claims({{"email_verified", false}})),
                "e-mail da conta não verificado"},
           Caso{"alg none",
                google.IdTokenComCabecalho({{"alg", "none"}, {"kid", "chave-1"}}, claims({})),
                "algoritmo não aceito"},
           Caso{"alg HS256",
                google.IdTokenComCabecalho({{"alg", "HS256"}, {"kid", "chave-1"}}, claims({})),
                "algoritmo não aceito"},
           Caso{"kid desconhecido",
                google.IdTokenComCabecalho({{"alg", "RS256"}, {"kid", "chave-9"}}, claims({})),
                "chave chave-9 desconhecida"},
           Caso{"sem kid", google.IdTokenComCabecalho({{"alg", "RS256"}}, claims({})),
                "token sem kid"},
           Caso{"duas partes", "eyJhbGciOiJSUzI1NiJ9.eyJhIjoxfQ", "formato de JWT inválido"},
           Caso{"texto qualquer", "Bearer abc", "formato de JWT inválido"},
           Caso{"vazio", "", "formato de JWT inválido"},
       }) {
    SCOPED_TRACE(c.nome);
    absl::Status st = v.Verifica(Background(), c.token, esperado);
    if (*c.recusa == '\0') {
      EXPECT_TRUE(st.ok()) << st;
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(Is(st, ErrIdTokenRecusado)) << st;
    EXPECT_EQ(st.code(), absl::StatusCode::kUnauthenticated);
    // Compares the whole message, so a case refused by a different check than intended fails the
    // test.
    EXPECT_EQ(st.message(), absl::StrCat("token OIDC recusado: ", c.recusa));
    // The token itself never goes into the error.
    if (!c.token.empty()) EXPECT_FALSE(absl::StrContains(st.message(), c.token));
  }
  {
    // The keys were read once (the unknown kid made no second read within
    // half a minute of the first).
    std::lock_guard lock(google.mu_);
    // The clock stood still through the table, so 0 seconds had passed since the first read when
    // the unknown kid came, less than the 30 needed.
    EXPECT_EQ(google.leituras_das_chaves, 1);
  }
  // Half a minute later an unknown kid reads them again, once.
  agora += absl::Seconds(31);
  const std::string desconhecido =
      google.IdTokenComCabecalho({{"alg", "RS256"}, {"kid", "chave-9"}}, claims({}));
  // The first call comes 31 seconds after the last read and fetches; the second finds that fetch 0
  // seconds old and does not. Both are refused either way, so only the counter below tells them
  // apart.
  EXPECT_FALSE(v.Verifica(Background(), desconhecido, esperado).ok());
  EXPECT_FALSE(v.Verifica(Background(), desconhecido, esperado).ok());
  {
    std::lock_guard lock(google.mu_);
    EXPECT_EQ(google.leituras_das_chaves, 2);
  }
  // Past the keys' max-age they are read again before use.
  agora += absl::Hours(2);
  // The earlier tokens expired at t + 3600, so this step needs claims dated by the moved clock;
  // otherwise the refusal would come from exp and say nothing about the keys.
  const int64_t depois = absl::ToUnixSeconds(agora);
  json novo = GoogleDeTeste::ClaimsDoPush(kAudiencia, kConta);
  novo["iat"] = depois;
  novo["exp"] = depois + 3600;
  EXPECT_TRUE(v.Verifica(Background(), google.IdToken(novo), esperado).ok());
  // Held until the end of the test, and released before google is destroyed because it was
  // declared later.
  std::lock_guard lock(google.mu_);
  EXPECT_EQ(google.leituras_das_chaves, 3);
}

// Covers the setups in which even a properly signed token must fail: nothing to compare it with,
// other issuers configured, or no keys to be had.
TEST(IdTokenDoGoogle, WithoutKeysOrExpectationsNothingPasses) {
  GoogleDeTeste google;
  const std::string valido = google.IdToken(GoogleDeTeste::ClaimsDoPush(kAudiencia, kConta));
  {
    OpcoesDoIdToken o;
    o.endereco_das_chaves = google.Url("/certs");
    VerificadorDeIdToken v(o);
    // A receiver that knows no audience or account accepts no token.
    for (const IdTokenEsperado& e :
         {IdTokenEsperado{"", kConta}, IdTokenEsperado{kAudiencia, ""}}) {
      // Refused before any key is looked up, and as a refused token rather than as unavailable
      // keys.
      absl::Status st = v.Verifica(Background(), valido, e);
      EXPECT_TRUE(Is(st, ErrIdTokenRecusado)) << st;
    }
    // Issuers of the setting replace Google's.
    o.emissores = {"https://emissor.loja.example"};
    // The verifier takes its options by value, so changing o above did not affect v.
    VerificadorDeIdToken so_o_da_loja(o);
    // The issuer is compared after the signature, so this message also shows that the keys were
    // read and the signature matched.
    EXPECT_EQ(so_o_da_loja.Verifica(Background(), valido, {kAudiencia, kConta}).message(),
              "token OIDC recusado: emissor não aceito");
  }
  // The server is destroyed when the lambda returns, which leaves a port number where nothing
  // should be listening.
  const int fechada = [] {
    requests::testing::TestServer s(
        [](const requests::testing::SeenRequest&) { return requests::testing::Answer{}; });
    return s.port();
  }();
  // Three ways to get no keys: a refused connection, an address of the server that holds none, and
  // plain http to a host outside loopback, which the verifier's request does not allow.
  for (const std::string& endereco :
       {absl::StrCat("http://127.0.0.1:", fechada, "/certs"), google.Url("/nao-ha"),
        std::string("http://10.255.255.1/c")}) {
    SCOPED_TRACE(endereco);
    OpcoesDoIdToken o;
    o.endereco_das_chaves = endereco;
    // A new verifier for each address has no earlier keys to fall back on, so the failed download
    // reaches the caller.
    VerificadorDeIdToken v(o);
    absl::Status st = v.Verifica(Background(), valido, {kAudiencia, kConta});
    EXPECT_TRUE(Is(st, ErrChavesIndisponiveis)) << st;
    // kUnavailable, unlike the kUnauthenticated of a refusal, tells the caller that the token
    // itself was not judged.
    EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  }
}

}  // namespace
}  // namespace dv::gcp
