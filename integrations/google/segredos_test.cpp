// The secret versions of Secret Manager against a loopback stand-in of its
// REST API (the access call, its JSON answer with the base64 payload and
// its CRC32C), signing in through a credentials file of the stand-in.
#include "integrations/google/segredos.h"

#include <gtest/gtest.h>

#include <map>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "requests/client.h"
#include "tests/support/google_de_teste.h"
#include "tests/support/process.h"

namespace dv::gcp {
namespace {

using ::dv::testing::GoogleDeTeste;

// An environment made of fixed pairs. The map moves into the returned function, which owns it, and
// a name that is not in the map reads as unset (nullopt), so the process's own variables cannot
// change what a test sees.
Ambiente Mapa(std::map<std::string, std::string> m) {
  return [m = std::move(m)](const std::string& n) -> std::optional<std::string> {
    if (auto it = m.find(n); it != m.end()) return it->second;
    return std::nullopt;
  };
}

TEST(SecretManager, Crc32cIsCastagnoli) {
  EXPECT_EQ(Crc32c("123456789"), 0xE3069283u);  // the standard check value
  // With no bytes the initial all-ones register meets the final inversion unchanged, so the sum of
  // empty data is 0.
  EXPECT_EQ(Crc32c(""), 0u);
}

TEST(SecretManager, ReadsTheVersionAndNamesEachFailure) {
  GoogleDeTeste google;
  ::dv::testing::TempDir dir;
  const std::string credenciais = google.Credenciais(dir.path());
  // The text holds "segredo-do-host" as a marker: the loop at the end looks for it in each
  // failure's message.
  constexpr char kConteudo[] = "env: prod\nsecurity:\n  admin:\n    token: segredo-do-host\n";
  const std::string boa = "projects/loja/secrets/config/versions/3";
  google.Segredo(boa, kConteudo);
  // A 200 without "payload" has to be told from a version that was read: it gives "sem conteúdo",
  // not an empty string.
  google.RespostaDoSegredo("projects/loja/secrets/vazio/versions/1", 200,
                           R"({"name":"projects/loja/secrets/vazio/versions/1"})");
  // "ã", "é", the spaces and "!" are outside the base64 alphabet, so the decoding itself fails.
  google.RespostaDoSegredo("projects/loja/secrets/torto/versions/1", 200,
                           R"({"payload":{"data":"não é base64!"}})");
  // The base64 is good and decodes to the marked content, so here the value has been in hand when
  // the checksum is refused. The sum is a decimal number written as a JSON string.
  google.RespostaDoSegredo("projects/loja/secrets/adulterado/versions/1", 200,
                           absl::StrCat(R"({"payload":{"data":")", absl::Base64Escape(kConteudo),
                                        R"(","dataCrc32c":"12345"}})"));
  // The message inside the error object is expected in the status text, and the refusal as
  // kPermissionDenied.
  google.RespostaDoSegredo(
      "projects/loja/secrets/proibido/versions/1", 403,
      R"({"error":{"code":403,"message":"Permission 'secretmanager.versions.access' denied","status":"PERMISSION_DENIED"}})");

  const OpcoesDoSecretManager opcoes = OpcoesDoSecretManagerDoAmbiente(Mapa(
      {{"CONFIG_SECRET_API_URL", google.Base()}, {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}}));
  // Read through LeitorDeSegredos, so that the wrapper is covered too; the failures below call
  // LeSegredo directly.
  auto lido = LeitorDeSegredos(opcoes)(boa);
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(*lido, kConteudo);
  // Requests to other targets are skipped, and achou keeps the loop from passing with nothing
  // checked when no access call was made.
  bool achou = false;
  for (const auto& r : google.Pedidos()) {
    if (r.target != "/v1/projects/loja/secrets/config/versions/3:access") continue;
    achou = true;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Authorization"), "Bearer acesso-de-teste");
    EXPECT_TRUE(r.body.empty());
  }
  EXPECT_TRUE(achou);

  struct Caso {
    std::string nome;
    std::string mensagem;  // the whole text, or its start when it ends in ": "
    // kUnknown means that the code is not compared; the cases of a missing version and of a denied
    // permission set another.
    absl::StatusCode codigo = absl::StatusCode::kUnknown;
  };
  const std::string n = "projects/loja/secrets/";
  for (const Caso& c : {
           Caso{n + "vazio/versions/1", "secret " + n + "vazio/versions/1 sem conteúdo"},
           Caso{n + "torto/versions/1",
                "conteúdo do secret " + n + "torto/versions/1 ilegível: base64 inválido"},
           Caso{n + "adulterado/versions/1", "conteúdo do secret " + n +
                                                 "adulterado/versions/1 ilegível: o CRC32C do "
                                                 "conteúdo não confere"},
           Caso{n + "falta/versions/1",
                "leitura do secret " + n + "falta/versions/1: Secret Version [" + n +
                    "falta/versions/1] not found.",
                absl::StatusCode::kNotFound},
           Caso{n + "proibido/versions/1",
                "leitura do secret " + n +
                    "proibido/versions/1: Permission 'secretmanager.versions.access' denied",
                absl::StatusCode::kPermissionDenied},
           // Nothing in the name reaches the request's path as it is.
           Caso{"projects/loja/secrets/config/versions/3?alt=media",
                "leitura do secret projects/loja/secrets/config/versions/3?alt=media: o nome não "
                "é uma versão de secret (projects/*/secrets/*/versions/*)"},
           Caso{"projects/loja/secrets/../versions/3",
                "leitura do secret "
                "projects/loja/secrets/../versions/3: o "
                "nome não é uma versão de secret "
                "(projects/*/secrets/*/versions/*)"},
       }) {
    SCOPED_TRACE(c.nome);
    auto r = LeSegredo(c.nome, opcoes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.mensagem);
    if (c.codigo != absl::StatusCode::kUnknown) EXPECT_EQ(r.status().code(), c.codigo);
    // The value never shows in a failure.
    EXPECT_FALSE(absl::StrContains(r.status().message(), "segredo-do-host"));
  }
}

// What goes wrong before the API answers: credentials that cannot be read, a server that is down
// and an address that the token may not be sent to.
TEST(SecretManager, CredentialsAddressAndTransportFailures) {
  GoogleDeTeste google;
  ::dv::testing::TempDir dir;
  const std::string credenciais = google.Credenciais(dir.path());
  const std::string nome = "projects/loja/secrets/config/versions/latest";
  google.Segredo(nome, "env: dev\n");

  // Google's address unless the variable names another.
  EXPECT_EQ(OpcoesDoSecretManagerDoAmbiente(Mapa({})).endereco,
            "https://secretmanager.googleapis.com");
  // A value of nothing but spaces counts as unset, just like a missing one.
  EXPECT_EQ(OpcoesDoSecretManagerDoAmbiente(Mapa({{"CONFIG_SECRET_API_URL", "  "}})).endereco,
            "https://secretmanager.googleapis.com");

  // A port with nobody listening: the server takes one, the lambda returns its number, and the
  // server is destroyed on the way out.
  const int fechada = [] {
    requests::testing::TestServer s(
        [](const requests::testing::SeenRequest&) { return requests::testing::Answer{}; });
    return s.port();
  }();
  struct Caso {
    const char* nome;
    std::map<std::string, std::string> ambiente;
    // The start of the expected message. What follows it when the connection fails is the
    // transport's own wording, so the whole text is not compared.
    std::string inicio;
  };
  for (const Caso& c : {
           Caso{"arquivo de credenciais ilegível",
                {{"CONFIG_SECRET_API_URL", google.Base()},
                 {"GOOGLE_APPLICATION_CREDENTIALS", dir.path() + "/nao-existe.json"}},
                "cliente do Secret Manager: arquivo de credenciais " + dir.path() +
                    "/nao-existe.json não pôde ser lido"},
           Caso{"servidor fora do ar",
                {{"CONFIG_SECRET_API_URL", absl::StrCat("http://127.0.0.1:", fechada)},
                 {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}},
                "leitura do secret " + nome + ": "},
           // The token never travels in clear off this machine: refused
           // before any socket is opened.
           Caso{"http fora do loopback",
                {{"CONFIG_SECRET_API_URL", "http://10.255.255.1:9"},
                 {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}},
                "leitura do secret " + nome +
                    ": http sem TLS só vai a um endereço de loopback deste computador"},
       }) {
    SCOPED_TRACE(c.nome);
    // Options are built anew from each case's map, and the credentials error therefore comes out
    // of LeSegredo, not out of building the options.
    auto r = LeSegredo(nome, OpcoesDoSecretManagerDoAmbiente(Mapa(c.ambiente)));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(absl::StartsWith(r.status().message(), c.inicio)) << r.status();
  }
  // An address ending in "/" reads the same version.
  auto lido = LeSegredo(nome, OpcoesDoSecretManagerDoAmbiente(
                                  Mapa({{"CONFIG_SECRET_API_URL", google.Base() + "/"},
                                        {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}})));
  ASSERT_TRUE(lido.ok()) << lido.status();
  EXPECT_EQ(*lido, "env: dev\n");
}

}  // namespace
}  // namespace dv::gcp
