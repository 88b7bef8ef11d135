// The host's remote event bus over the Pub/Sub emulator the test script
// starts, its push receiver, and its configuration read from the secret
// store, against a loopback stand-in of Google's APIs (Secret Manager, the
// token endpoint, the signing keys of push tokens, the administration
// services, and the push endpoint the emulator delivers to).
#include <unistd.h>

#include <atomic>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/google_de_teste.h"

namespace dv::testing::cloudhost_e2e {
namespace {

constexpr char kEvento[] = "EVENT_PERSON_CREATE";

std::string ProjetoNovo() {
  static std::atomic<int> n{0};
  return absl::StrCat("dv-e2e-", ::getpid(), "-", n++);
}

json Barramento(const Host& h) {
  Reply r = h.Chama("GET", "/cloudhost/barramento", nullptr, {"X-Test-User: u0 Teste"});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r);
}

// One host publishes the people it creates on Pub/Sub (its configuration
// read from Secret Manager) and receives them by pull; the other, in push
// mode, takes the deliveries the emulator pushed only with a valid token.
TEST_F(CloudhostNuvemTest, TheRemoteBusCarriesEventsBetweenHostsAndChecksEveryPush) {
  std::string emulador;
  DV_EXIGE_SERVICO("DV_TEST_PUBSUB_EMULATOR_HOST", emulador);
  GoogleDeTeste google;
  const std::string credenciais = google.Credenciais(dir_.path());
  const std::string projeto = ProjetoNovo();
  const std::string conta = absl::StrCat("push@", projeto, ".iam.gserviceaccount.com");
  const std::string endpoint = google.Url("/push");

  // The publisher's whole document is a secret version.
  const std::string segredo = absl::StrCat("projects/", projeto, "/secrets/config-a/versions/1");
  google.Segredo(segredo, absl::StrCat("message_broker:\n  pubsub:\n    enabled: true\n"
                                       "    projectId: ",
                                       projeto, "\n"));
  host_ = Inicia("barramento-a.log", {"--remote-subscriber", "gravador-a=EVENT_PERSON_CREATE"},
                 {{"CONFIG_SECRET", segredo},
                  {"CONFIG_SECRET_API_URL", google.Base()},
                  {"GOOGLE_APPLICATION_CREDENTIALS", credenciais},
                  {"PUBSUB_EMULATOR_HOST", emulador}});
  if (HasFatalFailure()) return;
  const Host& a = *host_;
  const std::string saida_a = host_->processo().Output();
  EXPECT_NE(saida_a.find(absl::StrCat("Config ", segredo, " carregada AMBIENTE")),
            std::string::npos)
      << saida_a;
  EXPECT_EQ(Barramento(a)["remoto"]["configurado"], true);
  EXPECT_EQ(Barramento(a)["remoto"]["push"], false);

  const std::string config_b = dir_.Write(
      "barramento-b.yaml",
      absl::StrCat("message_broker:\n  pubsub:\n    enabled: true\n    projectId: ", projeto,
                   "\n    push_endpoint: \"", endpoint, "\"\n    push_service_account: ", conta,
                   "\n    push_oidc_certs_url: \"", google.Url("/certs"),
                   "\"\n    resource_manager_url: \"", google.Base(), "\"\n    iam_url: \"",
                   google.Base(), "\"\n    run_url: \"", google.Base(), "\"\n"));
  Host b(dir_,
         {"--port", "0", "--org", "orgA", "--data", dir_.path() + "/dados-b", "--remote-subscriber",
          "gravador-b=EVENT_PERSON_CREATE"},
         "barramento-b.log",
         {{"CONFIG_FILE", config_b},
          {"GOOGLE_APPLICATION_CREDENTIALS", credenciais},
          {"PUBSUB_EMULATOR_HOST", emulador}});
  ASSERT_TRUE(b.Pronto()) << b.processo().Output();
  const json remoto_b = Barramento(b)["remoto"];
  EXPECT_EQ(remoto_b["push"], true);
  EXPECT_EQ(remoto_b["audiencia"], endpoint);
  EXPECT_EQ(remoto_b["conta"], conta);

  // A person created in each organisation goes out on Pub/Sub.
  for (const auto& [org, nome] :
       {std::pair{"orgA", "ANA DA SILVA"}, std::pair{"orgB", "BIA LIMA"}}) {
    Reply r = a.Como(org, "POST", "/api/pessoas", json{{"person", {{"name", nome}}}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto nomes = [](const json& recebidos) {
    std::set<std::string> out;
    for (const auto& m : recebidos) {
      EXPECT_EQ(m["evento"], kEvento);
      EXPECT_EQ(m["atributos"]["eventName"], kEvento);
      out.insert(json::parse(m["data"].get<std::string>()).value("name", ""));
    }
    return out;
  };
  const std::set<std::string> esperados = {"ANA DA SILVA", "BIA LIMA"};
  // The publisher's own pull subscription receives them through the emulator.
  ASSERT_TRUE(
      Eventually([&] { return Barramento(a)["recebidos"].size() >= 2; }, std::chrono::seconds(30)))
      << Barramento(a).dump() << "\n"
      << host_->processo().Output();
  EXPECT_EQ(nomes(Barramento(a)["recebidos"]), esperados);
  // The push host's subscription: the emulator posts each to the endpoint.
  ASSERT_TRUE(Eventually([&] { return google.Empurrados().size() >= 2; }, std::chrono::seconds(30)))
      << b.processo().Output();
  const std::vector<json> empurrados = google.Empurrados();
  for (const json& e : empurrados) {
    EXPECT_EQ(e["subscription"], absl::StrCat("projects/", projeto, "/subscriptions/gravador-b"));
  }

  // Relayed to the receiver as Pub/Sub would, with the token it would sign.
  auto entrega = [&](const json& corpo, const std::string& authorization) {
    std::vector<std::string> cabecalhos = {"Content-Type: application/json"};
    if (!authorization.empty()) cabecalhos.push_back("Authorization: " + authorization);
    return pdv::testing::Http(b.porta(), "POST", "/api/eventbus/push", corpo.dump(), cabecalhos);
  };
  const json claims = GoogleDeTeste::ClaimsDoPush(endpoint, conta);
  json vencido = claims, outra_audiencia = claims;
  vencido["exp"] = claims["iat"].get<int64_t>() - 600;
  vencido["iat"] = claims["iat"].get<int64_t>() - 4200;
  outra_audiencia["aud"] = "https://outro.exemplo/api/eventbus/push";
  struct Caso {
    const char* nome;
    std::string authorization;
  };
  for (const Caso& c : {
           Caso{"sem token", ""},
           Caso{"assinatura de outra chave", "Bearer " + google.IdToken(claims, true)},
           Caso{"outra audiência", "Bearer " + google.IdToken(outra_audiencia)},
           Caso{"vencido", "Bearer " + google.IdToken(vencido)},
       }) {
    SCOPED_TRACE(c.nome);
    Reply r = entrega(empurrados[0], c.authorization);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_TRUE(Barramento(b)["recebidos"].empty());
  }
  for (const json& e : empurrados) {
    Reply r = entrega(e, "Bearer " + google.IdToken(claims));
    EXPECT_EQ(r.status, 204) << r.body;
  }
  const json recebidos_b = Barramento(b)["recebidos"];
  EXPECT_EQ(recebidos_b.size(), empurrados.size());
  EXPECT_EQ(nomes(recebidos_b), esperados);
  for (const auto& m : recebidos_b) EXPECT_EQ(m["assinante"], "gravador-b");

  // A secret version that holds nothing stops a host at its start.
  const std::string vazio = absl::StrCat("projects/", projeto, "/secrets/vazio/versions/1");
  google.RespostaDoSegredo(vazio, 200, json{{"name", vazio}}.dump());
  Process::Options o;
  o.program = cloudhost::testing::CloudhostBinary();
  o.args = {"--port", "0", "--data", dir_.path() + "/dados-c"};
  o.unset = {"CONFIG_FILE"};
  o.env = {{"CONFIG_SECRET", vazio},
           {"CONFIG_SECRET_API_URL", google.Base()},
           {"GOOGLE_APPLICATION_CREDENTIALS", credenciais}};
  o.output_file = dir_.path() + "/barramento-c.log";
  Process c(o);
  auto fim = c.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(fim.has_value()) << c.Output();
  EXPECT_EQ(*fim, 1);
  EXPECT_NE(c.Output().find(absl::StrCat("error: secret ", vazio, " sem conteúdo")),
            std::string::npos)
      << c.Output();
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e
