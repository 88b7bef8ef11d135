// Registration, authorization and the panel's own-screen rule, in process
// against the stand-in cloud.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "apps/pdv/autorizacao.h"
#include "apps/pdv/cliente_do_principal.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/painel_sync.h"
#include "apps/pdv/registro.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/errors.h"
#include "gtest/gtest.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::pdv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// peer × Origin × env × port: the own-screen rule as a table.
TEST(OwnScreenRule, Table) {
  struct Case {
    const char* peer;
    std::optional<std::string> origin;
    const char* env;
    const char* frontend;
    bool own;
  };
  const std::string P = "8081";
  const Case cases[] = {
      {"127.0.0.1", std::nullopt, "prod", "", true},
      {"127.4.5.6", std::nullopt, "prod", "", true},
      {"::1", std::nullopt, "prod", "", true},
      {"::ffff:127.0.0.1", std::nullopt, "prod", "", true},
      {"127.0.0.1:40000", std::nullopt, "prod", "", true},
      {"192.0.2.2", std::nullopt, "homolog", "", false},
      {"192.0.2.2", "http://localhost:8081", "homolog", "", false},
      {"10.0.0.7", "http://127.0.0.1:8081", "prod", "", false},
      {"localhost", std::nullopt, "homolog", "", false},
      {"", std::nullopt, "homolog", "", false},
      {"127.0.0.1", "http://localhost:8081", "prod", "", true},
      {"127.0.0.1", "http://127.0.0.1:8081", "prod", "", true},
      {"127.0.0.1", "http://[::1]:8081", "prod", "", true},
      {"127.0.0.1", "HTTP://localhost:8081", "prod", "", true},
      {"127.0.0.1", "https://localhost:8081", "homolog", "", false},
      {"127.0.0.1", "http://pagina.example:8081", "homolog", "", false},
      {"127.0.0.1", "http://localhost.pagina.example:8081", "homolog", "", false},
      {"127.0.0.1", "http://localhost:8081@pagina.example", "homolog", "", false},
      {"127.0.0.1", "null", "homolog", "", false},
      {"127.0.0.1", "", "homolog", "", false},
      {"127.0.0.1", "http://localhost:5173", "homolog", "", true},
      {"127.0.0.1", "http://localhost:5173", "prod", "", false},
      {"127.0.0.1", "http://localhost", "prod", "", false},
      {"127.0.0.1", "http://localhost:5173", "prod", "http://localhost:5173/", true},
      {"127.0.0.1", "http://localhost:5174", "prod", "http://localhost:5173", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnScreenRule(c.peer, c.origin, c.env, P, c.frontend), c.own)
        << c.peer << " " << c.origin.value_or("(sem Origin)") << " " << c.env << " " << c.frontend;
  }
}

TEST(CloudCheck, OneTrailingSlashAside) {
  struct Case {
    const char *registrada, *configurada;
    bool ok;
  };
  for (const Case& c :
       {Case{"", "https://a", true}, Case{"https://a", "https://a", true},
        Case{"https://a/", "https://a", true}, Case{"https://a", "https://a/", true},
        Case{"https://a//", "https://a", false}, Case{"https://a", "https://b", false}}) {
    absl::Status st = CheckRegisteredCloud(c.registrada, c.configurada);
    EXPECT_EQ(st.ok(), c.ok) << c.registrada << " " << c.configurada;
  }
  EXPECT_EQ(CheckRegisteredCloud("https://a", "https://b").message(),
            "pdv.cloud_url (https://b) é diferente do endereço em que este dispositivo foi "
            "registrado (https://a). "
            "Trocar de nuvem exige reinstalar o PDV");
}

class PainelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(cloud_
                    ->Control("POST", "users",
                              {{"users",
                                {{{"id", "u1"},
                                  {"username", "ana"},
                                  {"password", "s3nha"},
                                  {"orgId", "org1"},
                                  {"orgName", "Loja Um"},
                                  {"permissions", {{"vendas.dorvesta", true}}}}}}})
                    .ok());
    dir_ = fs::temp_directory_path() /
           ("painel_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto e = CarregaDeviceState((dir_ / "device.json").string());
    ASSERT_TRUE(e.ok());
    estado_ = *e;
    ASSERT_TRUE(estado_->GaranteIdentidade().ok());
    nuvem_ = std::make_shared<sync::CloudClient>(cloud_->url());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Token() {
    auto r = cloud_->Send("POST", "/api/users/login", R"({"username":"ana","password":"s3nha"})");
    return r.ok() ? r->Json().value("token", "") : "";
  }
  size_t Count(const std::string& route) { return cloud_->RequestsTo(route).size(); }
  void Fault(const std::string& route, int status, const std::string& body = "") {
    ASSERT_TRUE(
        cloud_
            ->Control("POST", "faults",
                      {{"faults", {{{"route", route}, {"status", status}, {"body", body}}}}})
            .ok());
  }
  // The cloud's terminal for this registry, in the given state.
  void TerminalNaNuvem(const std::string& state) {
    ASSERT_TRUE(cloud_
                    ->Control("POST", "terminals",
                              {{"terminals",
                                {{{"id", estado_->DeviceId()},
                                  {"name", "Caixa 4"},
                                  {"secret", estado_->Segredo()},
                                  {"orgId", "org1"},
                                  {"sequencePrefix", state == "active" ? "B4" : ""},
                                  {"nfceSeries", 4},
                                  {"state", state}}}}})
                    .ok());
  }

  // The name and cloud start-up hands over (another name than the settings':
  // the registration sends what it was given).
  RegistroNaNuvem Registro() const { return {"Caixa do fundo", cloud_->url()}; }

  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  fs::path dir_;
  std::shared_ptr<DeviceState> estado_;
  std::shared_ptr<sync::CloudClient> nuvem_;
};

// Each answer of the registration and what it leaves in the registry.
TEST_F(PainelTest, RegistrationOutcomes) {
  const std::string token = Token();
  ASSERT_FALSE(token.empty());
  std::vector<std::string> avisos;
  auto ao_entrar = NovoAoEntrarNaNuvem(
      nuvem_, estado_, Registro(), [&](const DeviceFields& f, const std::string& org) {
        avisos.push_back(f.DeviceId + "/" + f.SequencePrefix + "/" + org);
      });

  // Refused by the cloud for this operator: its reason survives the wrapping.
  absl::Status recusado = ao_entrar(Context(), "", token);
  EXPECT_TRUE(Is(recusado, ErrRegistroRecusado)) << recusado;
  EXPECT_EQ(sync::RegistrationRefusedMessage(recusado).value_or(""), "organização não informada");
  // An answer without prefix leaves the terminal unregistered.
  Fault("/api/sync/register-device", 200, R"({"deviceId":"x"})");
  EXPECT_EQ(ao_entrar(Context(), "org1", token).message(),
            "a nuvem registrou o PDV sem prefixo de numeração");
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
  EXPECT_EQ(estado_->Campos().SequencePrefix, "");
  EXPECT_TRUE(avisos.empty());

  // Registered: the cloud's identity is kept and the manager told; a later
  // login does not register again.
  ASSERT_TRUE(ao_entrar(Context(), "org1", token).ok());
  DeviceFields f = estado_->Campos();
  EXPECT_FALSE(f.DeviceId.empty());
  EXPECT_FALSE(f.SequencePrefix.empty());
  EXPECT_EQ(f.OrgId, "org1");
  EXPECT_EQ(f.CloudURL, cloud_->url());
  EXPECT_NE(f.SerieNfce, 0);
  const size_t registros = Count("/api/sync/register-device");
  ASSERT_TRUE(ao_entrar(Context(), "org1", token).ok());
  EXPECT_EQ(Count("/api/sync/register-device"), registros);
  EXPECT_EQ(avisos.size(), 2u);
  json body =
      json::parse(cloud_->RequestsTo("/api/sync/register-device").back().value("body", "{}"));
  EXPECT_EQ(body["deviceInfo"]["deviceName"], "Caixa do fundo");
  EXPECT_EQ(body["deviceInfo"]["appType"], "APP_TYPE_DESKTOP_WINDOWS");
  EXPECT_EQ(body["deviceInfo"]["appVersion"], kVersao);
}

TEST_F(PainelTest, RegistrationPendingAndRefused) {
  const std::string token = Token();
  ASSERT_TRUE(cloud_->Control("POST", "config", {{"registrationMode", "pending"}}).ok());
  absl::Status st = RegistraDispositivo(Context(), *nuvem_, *estado_, "org1", token, Registro());
  EXPECT_TRUE(Is(st, ErrAguardandoAutorizacao)) << st;
  EXPECT_EQ(st.message(), "dispositivo aguardando autorização na nuvem");
  auto [code, org] = estado_->PendingAuthorization();
  EXPECT_FALSE(code.empty());
  EXPECT_EQ(org, "org1");
  EXPECT_EQ(estado_->Campos().CloudURL, cloud_->url());

  // The cloud refused this terminal: it forgets who it was.
  TerminalNaNuvem("refused");
  st = RegistraDispositivo(Context(), *nuvem_, *estado_, "org1", token, Registro());
  EXPECT_TRUE(Is(st, ErrTerminalRecusado)) << st;
  DeviceFields f = estado_->Campos();
  EXPECT_EQ(f.DeviceId, "");
  EXPECT_EQ(f.Segredo, "");
  EXPECT_EQ(f.PendingCode, "");
}

// The authorization's queries: one per 5 s however often asked; without an
// answer it waits with the reason; the cloud's decision is applied.
TEST_F(PainelTest, AuthorizationFollowsTheCloud) {
  TerminalNaNuvem("pending");
  absl::Time now = absl::FromUnixSeconds(2000000000);
  ASSERT_TRUE(estado_->AwaitAuthorization("55", "org1", cloud_->url(), now - absl::Hours(1)).ok());
  ASSERT_TRUE(estado_->NamePendingCompany("Loja Um").ok());
  TerminalAuthorization aut(nuvem_, estado_, nullptr, "Caixa da frente");
  aut.SetClock([&] { return now; });

  auto status = [&] {
    api::HttpRequest r;
    r.remote_address = "127.0.0.1";
    api::RecordingResponseWriter w;
    aut.Status(w, r);
    EXPECT_EQ(w.status(), 200);
    return json::parse(w.body());
  };
  EXPECT_EQ(status(), (json{{"situacao", "aguardando"}, {"codigo", "55"}, {"empresa", "Loja Um"}}));
  EXPECT_EQ(Count("/api/sync/check-device"), 1u);
  now += absl::Seconds(2);
  EXPECT_EQ(status()["situacao"], "aguardando");
  EXPECT_EQ(Count("/api/sync/check-device"), 1u);
  absl::Status login = aut.BlockLogin(Context());
  EXPECT_TRUE(absl::IsFailedPrecondition(login));
  EXPECT_EQ(login.message(), kTerminalAguardando);

  now += absl::Seconds(5);
  Fault("/api/sync/check-device", 500, "fora do ar");
  json sem_resposta = status();
  EXPECT_EQ(sem_resposta["situacao"], "aguardando");
  EXPECT_EQ(sem_resposta["erro"].get<std::string>().rfind(
                "não foi possível consultar a autorização deste caixa: ", 0),
            0u)
      << sem_resposta;
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());

  ASSERT_TRUE(
      cloud_
          ->Send("POST", "/api/sync/terminals/authorize", json{{"id", estado_->DeviceId()}}.dump())
          .ok());
  now += absl::Seconds(5);
  EXPECT_EQ(status(), (json{{"situacao", "autorizado"}, {"codigo", ""}}));
  DeviceFields f = estado_->Campos();
  EXPECT_FALSE(f.SequencePrefix.empty());
  EXPECT_EQ(f.OrgId, "org1");
  EXPECT_EQ(f.PendingOrgName, "");
  EXPECT_TRUE(aut.BlockLogin(Context()).ok());
  EXPECT_EQ(status(), (json{{"situacao", ""}, {"codigo", ""}}));
}

TEST_F(PainelTest, RefusedAuthorizationBlocksTheLogin) {
  TerminalNaNuvem("refused");
  ASSERT_TRUE(estado_->AwaitAuthorization("56", "org1", cloud_->url()).ok());
  TerminalAuthorization aut(nuvem_, estado_, nullptr, "Caixa da frente");
  absl::Status login = aut.BlockLogin(Context());
  EXPECT_TRUE(absl::IsFailedPrecondition(login));
  EXPECT_EQ(login.message(), kTerminalRecusado);
  EXPECT_EQ(estado_->DeviceId(), "");
  EXPECT_TRUE(aut.BlockLogin(Context()).ok()) << "nothing pending any more";
}

// The withdrawal and the restart obey the own-screen rule; from the own
// screen the withdrawal reaches the cloud, and fails loudly without it.
TEST_F(PainelTest, CancelAndRestartOnlyFromTheOwnScreen) {
  TerminalNaNuvem("pending");
  ASSERT_TRUE(estado_->AwaitAuthorization("57", "org1", cloud_->url()).ok());
  const auto tela = std::make_shared<const TelaPropria>(
      TelaPropria{"homolog", "8081", std::make_shared<const app::EnderecosPublicos>()});
  TerminalAuthorization aut(nuvem_, estado_, tela, "Caixa da frente");
  std::atomic<int> reinicios{0};
  std::function<void()> reinicia = [&] { ++reinicios; };
  auto ReiniciaPdv = [&](api::ResponseWriter& w, api::HttpRequest& r) {
    pdv::ReiniciaPdv(w, r, tela.get(), reinicia);
  };

  // The machine's own address on its network, as a LAN caller would use it.
  const std::string de_fora = IpDeSaida().value_or("192.0.2.2");
  ASSERT_FALSE(IsLoopback(de_fora));
  auto call = [&](const std::function<void(api::ResponseWriter&, api::HttpRequest&)>& h,
                  const std::string& peer, const std::string& origin) {
    api::HttpRequest r;
    r.method = "POST";
    r.remote_address = peer;
    if (!origin.empty()) r.headers.emplace_back("Origin", origin);
    api::RecordingResponseWriter w;
    h(w, r);
    return std::make_pair(w.status(), w.body());
  };
  auto cancel = [&](api::ResponseWriter& w, api::HttpRequest& r) { aut.Cancel(w, r); };
  const std::string refusal =
      R"({"message":"Esta ação só pode ser feita na tela do próprio caixa"})";
  for (const auto& [peer, origin] :
       std::vector<std::pair<std::string, std::string>>{{de_fora, ""},
                                                        {de_fora, "http://localhost:8081"},
                                                        {"127.0.0.1", "http://pagina.example"}}) {
    EXPECT_EQ(call(cancel, peer, origin), std::make_pair(403, refusal)) << peer << " " << origin;
    EXPECT_EQ(call(ReiniciaPdv, peer, origin), std::make_pair(403, refusal))
        << peer << " " << origin;
  }
  EXPECT_EQ(estado_->PendingAuthorization().first, "57");
  EXPECT_EQ(Count("/api/sync/cancel-authorization"), 0u);

  Fault("/api/sync/cancel-authorization", 500);
  auto failed = call(cancel, "127.0.0.1", "");
  EXPECT_EQ(failed.first, 502);
  EXPECT_EQ(json::parse(failed.second)["message"],
            "Não foi possível cancelar o pedido agora. Confira a internet deste computador e tente "
            "de novo.");
  EXPECT_EQ(estado_->PendingAuthorization().first, "57");
  ASSERT_TRUE(cloud_->Control("DELETE", "faults").ok());
  EXPECT_EQ(call(cancel, "127.0.0.1", "http://localhost:8081"),
            std::make_pair(200, std::string("{\"situacao\":\"\",\"codigo\":\"\"}\n")));
  EXPECT_EQ(estado_->PendingAuthorization().first, "");
  const size_t cancels = Count("/api/sync/cancel-authorization");
  EXPECT_EQ(call(cancel, "127.0.0.1", "").first, 200);
  EXPECT_EQ(Count("/api/sync/cancel-authorization"), cancels) << "nothing pending: no call";

  EXPECT_EQ(call(ReiniciaPdv, "::1", ""),
            std::make_pair(200, std::string("{\"reiniciando\":true}\n")));
  for (int i = 0; i < 100 && reinicios == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reinicios, 1);
  reinicia = nullptr;
  auto sem_gancho = call(ReiniciaPdv, "127.0.0.1", "");
  EXPECT_EQ(
      sem_gancho,
      std::make_pair(501, std::string("Este PDV não se reinicia sozinho: feche e abra de novo\n")));
}

TEST(PainelHora, WholeSecondsWithTheZone) {
  EXPECT_EQ(HoraDoPainel(absl::UnixEpoch()), "");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(HoraDoPainel(absl::FromUnixMillis(1900000000123)), "2030-03-17T17:46:40Z");
}

}  // namespace
}  // namespace dv::pdv

namespace dv::pdv {
namespace {

// What a client terminal puts on a forwarded call: its own id and name
// always, its series and last number only with a series; whatever the caller
// sent under those names never leaves.
TEST(ClienteDoPrincipal, DirectorHeaders) {
  using Cabecalhos = std::vector<std::pair<std::string, std::string>>;
  const std::string id = "Grpc-Metadata-Pdv-Caixa-Origem-Id";
  const std::string nome = "Grpc-Metadata-Pdv-Caixa-Origem-Nome";
  const std::string serie = "Grpc-Metadata-Pdv-Caixa-Origem-Serie-Nfce";
  const std::string ultimo = "Grpc-Metadata-Pdv-Caixa-Origem-Ultimo-Numero-Nfce";
  struct Case {
    std::string name;
    Cabecalhos sent;
    std::string nome;
    int32_t serie, ultimo;
    Cabecalhos out;
  };
  const Cabecalhos sessao = {{"token", "abc"}, {"Content-Type", "application/json"}};
  auto com = [&](Cabecalhos extra) {
    Cabecalhos all = sessao;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"series and last number", sessao, "Caixa 2", 4, 301,
       com({{id, "dev-2"}, {nome, "Caixa+2"}, {serie, "4"}, {ultimo, "301"}})},
      {"no series: neither header", sessao, "Caixa 2", 0, 301,
       com({{id, "dev-2"}, {nome, "Caixa+2"}})},
      {"accents and symbols escaped", sessao, "Balcão & Café/1", 0, 0,
       com({{id, "dev-2"}, {nome, "Balc%C3%A3o+%26+Caf%C3%A9%2F1"}})},
      {"the caller's own origin headers go, in any case",
       com({{"grpc-metadata-pdv-caixa-origem-id", "cx9"},
            {"GRPC-METADATA-PDV-CAIXA-ORIGEM-NOME", "Forjado"},
            {serie, "7"},
            {"grpc-metadata-pdv-caixa-origem-ultimo-numero-nfce", "999"}}),
       "Caixa 2", 0, 0, com({{id, "dev-2"}, {nome, "Caixa+2"}})},
      {"a forged series replaced by ours", com({{serie, "7"}, {ultimo, "999"}}), "Caixa 2", 4, 10,
       com({{id, "dev-2"}, {nome, "Caixa+2"}, {serie, "4"}, {ultimo, "10"}})},
  };
  for (const Case& c : cases) {
    api::HttpRequest r;
    r.headers = c.sent;
    CabecalhosDoRepasse(r, "dev-2", c.nome, c.serie, c.ultimo);
    EXPECT_EQ(r.headers, c.out) << c.name;
  }
}

// A stored main-terminal address that cannot be read stops the start.
TEST(ClienteDoPrincipal, UnreadableMainAddress) {
  const fs::path dir = fs::temp_directory_path() / ("cliente_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const std::string endereco : {"caixa1:8081", "http://", "http://:8081", "http://a b"}) {
    auto estado = std::make_shared<DeviceState>((dir / "device.json").string());
    estado->AlteraEmMemoria([&](DeviceFields& f) { f.CaixaPrincipal = endereco; });
    DependenciasDoCliente deps;
    deps.estado = estado;
    deps.cloud_url = "http://127.0.0.1:1";
    auto c = ClienteDoPrincipal::Novo(deps);
    ASSERT_FALSE(c.ok()) << endereco;
    EXPECT_EQ(c.status().message(), "endereço do caixa principal inválido: \"" + endereco + "\"");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace dv::pdv
