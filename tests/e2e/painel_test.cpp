// The terminal joins its company and shows what it has sent: registration
// on the first cloud login, the pending authorization, the panel "Este
// caixa" and the restart, on the real program against the stand-in cloud.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/pdv/testing/assinatura.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/queue.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "requests/testing/test_server.h"
#include "tests/support/comum.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

constexpr char kAguardando[] =
    "TERMINAL_AWAITING_AUTHORIZATION: Este caixa aguarda autorização. Peça a quem administra os "
    "caixas para "
    "autorizá-lo em Vendas > Caixas instalados.";

// A stand-in cloud with one operator of "Loja Um".
std::unique_ptr<fakecloud::testing::FakeCloudProcess> Nuvem() {
  auto c = fakecloud::testing::FakeCloudProcess::Start();
  EXPECT_TRUE(c.ok()) << c.status();
  if (!c.ok()) return nullptr;
  EXPECT_TRUE(
      (*c)->Control(
              "POST", "users",
              {{"users", nlohmann::json::array({OperadorDaLoja("u1", "ana@loja.com", "Ana")})}})
          .ok());
  return std::move(*c);
}

void TerminalAtivo(fakecloud::testing::FakeCloudProcess& cloud,
                   const std::string& state = "active") {
  ASSERT_TRUE(cloud
                  .Control("POST", "terminals",
                           {{"terminals",
                             {{{"id", "dev-9"},
                               {"name", "Caixa 9"},
                               {"secret", kSecret},
                               {"orgId", "org1"},
                               {"sequencePrefix", state == "active" ? "A9" : ""},
                               {"nfceSeries", 3},
                               {"state", state}}}}})
                  .ok());
}

json RegisteredDevice(const std::string& cloud_url) {
  return json{{"deviceId", "dev-9"}, {"deviceName", "Caixa 9"}, {"sequencePrefix", "A9"},
              {"orgId", "org1"},     {"environment", ""},       {"cloudUrl", cloud_url},
              {"segredo", kSecret},  {"serieNfce", 3}};
}

// One terminal program in its own folder, each start on ports the system
// chooses.
struct Caixa {
  TempDir dir;
  int http = 0;
  int grpc = 0;
  int partidas = 0;
  std::unique_ptr<Process> pdv;

  std::string DbPath() const { return dir.path() + "/data/dorvesta.db"; }
  void Device(const json& d) const {
    fs::create_directories(dir.path() + "/data");
    dir.Write("data/device.json", d.dump());
  }
  json DeviceJson() const {
    std::ifstream in(dir.path() + "/data/device.json");
    return json::parse(in, nullptr, false);
  }
  // env_name: the configuration's environment; env: more of the process's
  // environment.
  void Start(const std::string& cloud_url, bool wait = true,
             const std::string& env_name = "homolog",
             const std::map<std::string, std::string>& env = {}) {
    std::string config =
        dir.Write("config_dorvesta.yaml", "env: " + env_name + "\npdv:\n  cloud_url: " + cloud_url +
                                              "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                              "chave-de-sessao-do-teste-do-painel-0123456789\n");
    // An output of its own: an earlier start's port line is not this one's.
    Process::Options opts =
        TerminalOptions(dir.path(), config, 0, 0, "saida-" + std::to_string(++partidas) + ".log");
    for (const auto& [name, value] : env) opts.env[name] = value;
    pdv = std::make_unique<Process>(opts);
    http = grpc = 0;
    if (wait) {
      http = pdv->WaitForHttpPort(seconds(30));
      ASSERT_NE(http, 0) << pdv->Output();
      grpc = pdv->ListeningPort("GRPC");
    }
  }
  Reply Login() const {
    return Http(http, "POST", "/api/users/login",
                json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  }
  Reply Get(const std::string& path, const std::vector<std::string>& headers = {}) const {
    return Http(http, "GET", path, "", headers);
  }
  Reply Post(const std::string& path, const json& body,
             const std::vector<std::string>& headers = {}) const {
    return Http(http, "POST", path, body.dump(), headers);
  }
};

size_t Count(fakecloud::testing::FakeCloudProcess& cloud, const std::string& route) {
  return cloud.RequestsTo(route).size();
}

std::string PendingTerminalId(fakecloud::testing::FakeCloudProcess& cloud,
                              std::string* code = nullptr) {
  auto list = cloud.Send("POST", "/api/sync/terminals/list", "{}");
  if (!list.ok()) return "";
  for (const json& t : list->Json().value("terminals", json::array())) {
    if (t.value("pendingSince", "") != "" && t.value("authorizedAt", "") == "" &&
        t.value("refusedAt", "") == "") {
      if (code) *code = t.value("verificationCode", "");
      return t.value("id", "");
    }
  }
  return "";
}

// Pending registration: logins wait, the waiting screen polls (one cloud
// query per 5 s), the authorization registers the terminal and its sync
// starts; the terminal never registers again.
TEST(PainelE2eTest, PendingRegistrationUntilAuthorized) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  ASSERT_TRUE(cloud->Control("POST", "config", {{"registrationMode", "pending"}}).ok());
  Caixa caixa;
  caixa.Start(cloud->url());

  // Before any sync: no times, no load pending on an unregistered terminal.
  json status = JsonOf(caixa.Get("/api/pdv/sync/status"));
  EXPECT_EQ(status["lastSyncAt"], "") << status;
  EXPECT_EQ(status["lastMasterSync"], "") << status;
  EXPECT_EQ(status["cargaCompleta"], false) << status;
  EXPECT_EQ(status["cargaTipo"], "") << status;
  json device = JsonOf(caixa.Get("/api/pdv/device"));
  EXPECT_EQ(device["registrado"], false) << device;
  EXPECT_TRUE(device["enderecosNaRede"].is_array() || device.contains("enderecoIndisponivel"))
      << device;

  Reply nada = caixa.Get("/api/pdv/autorizacao");
  EXPECT_EQ(nada.status, 200);
  EXPECT_EQ(nada.body, "{\"situacao\":\"\",\"codigo\":\"\"}\n");

  Reply first = caixa.Login();
  EXPECT_EQ(first.status, 400) << first.body;
  EXPECT_EQ(JsonOf(first)["code"], 9);
  EXPECT_EQ(JsonOf(first)["message"], kAguardando);
  std::string code;
  const std::string id = PendingTerminalId(*cloud, &code);
  ASSERT_FALSE(id.empty());

  Reply poll = caixa.Get("/api/pdv/autorizacao");
  ASSERT_EQ(poll.status, 200) << poll.body;
  EXPECT_EQ(JsonOf(poll),
            (json{{"situacao", "aguardando"}, {"codigo", code}, {"empresa", "Loja Um"}}));
  const size_t after_first = Count(*cloud, "/api/sync/check-device");
  EXPECT_GE(after_first, 1u);
  std::this_thread::sleep_for(seconds(2));
  Reply again = caixa.Get("/api/pdv/autorizacao");
  EXPECT_EQ(JsonOf(again)["situacao"], "aguardando");
  EXPECT_EQ(Count(*cloud, "/api/sync/check-device"), after_first) << "a second query within 5 s";
  Reply waiting = caixa.Login();
  EXPECT_EQ(JsonOf(waiting)["message"], kAguardando);
  json pending_device = JsonOf(caixa.Get("/api/pdv/device"));
  EXPECT_EQ(pending_device["aguardandoAutorizacao"], true) << pending_device;
  EXPECT_EQ(pending_device["codigoAutorizacao"], code) << pending_device;
  EXPECT_EQ(pending_device["empresaAutorizacao"], "Loja Um") << pending_device;

  ASSERT_EQ(cloud->Send("POST", "/api/sync/terminals/authorize", json{{"id", id}}.dump())->status,
            200);
  json last;
  ASSERT_TRUE(Eventually(
      [&] {
        last = JsonOf(caixa.Get("/api/pdv/autorizacao"));
        return last["situacao"] == "autorizado";
      },
      seconds(30)))
      << last;
  EXPECT_EQ(last["codigo"], "");
  device = caixa.DeviceJson();
  EXPECT_FALSE(device.value("sequencePrefix", "").empty()) << device;
  EXPECT_FALSE(device.contains("pendingCode")) << device;

  const size_t pulls = Count(*cloud, "/api/sync/pull");
  Reply ok = caixa.Login();
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_TRUE(Eventually([&] { return Count(*cloud, "/api/sync/pull") > pulls; }, seconds(30)))
      << caixa.pdv->Output();
  EXPECT_EQ(caixa.Login().status, 200);
  EXPECT_EQ(Count(*cloud, "/api/sync/register-device"), 1u);
  Reply device_route = caixa.Get("/api/pdv/device");
  EXPECT_EQ(JsonOf(device_route)["registrado"], true);
  EXPECT_EQ(JsonOf(device_route)["aguardandoAutorizacao"], false);
}

// Refused: the identity goes, and the next cloud login registers anew.
TEST(PainelE2eTest, RefusedTerminalRegistersAnew) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  ASSERT_TRUE(cloud->Control("POST", "config", {{"registrationMode", "pending"}}).ok());
  Caixa caixa;
  caixa.Start(cloud->url());
  ASSERT_EQ(caixa.Login().status, 400);
  const std::string first_id = caixa.DeviceJson().value("deviceId", "");
  const std::string id = PendingTerminalId(*cloud);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(cloud->Send("POST", "/api/sync/terminals/refuse", json{{"id", id}}.dump())->status,
            200);
  json last;
  ASSERT_TRUE(Eventually(
      [&] {
        last = JsonOf(caixa.Get("/api/pdv/autorizacao"));
        return last["situacao"] == "recusado";
      },
      seconds(30)))
      << last;
  json device = caixa.DeviceJson();
  EXPECT_EQ(device.value("deviceId", "x"), "");
  EXPECT_EQ(device.value("segredo", "x"), "");
  EXPECT_FALSE(device.contains("pendingCode"));

  ASSERT_TRUE(cloud->Control("POST", "config", {{"registrationMode", "auto"}}).ok());
  Reply ok = caixa.Login();
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Count(*cloud, "/api/sync/register-device"), 2u);
  device = caixa.DeviceJson();
  EXPECT_NE(device.value("deviceId", ""), first_id);
  EXPECT_FALSE(device.value("segredo", "").empty());
  EXPECT_FALSE(device.value("sequencePrefix", "").empty());
}

// A request recorded 25 hours earlier that the cloud still holds ends
// "vencido"; then nothing is pending.
TEST(PainelE2eTest, RequestOlderThanADayExpires) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  TerminalAtivo(*cloud, "pending");
  Caixa caixa;
  json device = RegisteredDevice(cloud->url());
  device["sequencePrefix"] = "";
  device["pendingCode"] = "777";
  device["pendingOrgId"] = "org1";
  device["pendingAt"] =
      absl::FormatTime("%Y-%m-%d%ET%H:%M:%SZ", absl::Now() - absl::Hours(25), absl::UTCTimeZone());
  caixa.Device(device);
  caixa.Start(cloud->url());
  Reply expired = caixa.Get("/api/pdv/autorizacao");
  EXPECT_EQ(JsonOf(expired), (json{{"situacao", "vencido"}, {"codigo", ""}})) << expired.body;
  EXPECT_FALSE(caixa.DeviceJson().contains("pendingCode"));
  EXPECT_EQ(caixa.Get("/api/pdv/autorizacao").body, "{\"situacao\":\"\",\"codigo\":\"\"}\n");
  // The next login asks anew.
  EXPECT_EQ(JsonOf(caixa.Login())["message"], kAguardando);
  EXPECT_EQ(Count(*cloud, "/api/sync/register-device"), 1u);
}

// The registered cloud fixes the terminal to it; one trailing "/" is the same.
TEST(PainelE2eTest, AnotherCloudRefusesToStart) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  const std::string outra = "http://127.0.0.1:1";
  {
    Caixa caixa;
    caixa.Device(RegisteredDevice(cloud->url()));
    caixa.Start(outra, /*wait=*/false);
    auto code = caixa.pdv->Wait(seconds(30));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1);
    EXPECT_NE(caixa.pdv->Output().find(
                  "pdv.cloud_url (" + outra +
                  ") é diferente do endereço em que este dispositivo foi registrado (" +
                  cloud->url() + "). Trocar de nuvem exige reinstalar o PDV"),
              std::string::npos)
        << caixa.pdv->Output();
  }
  Caixa caixa;
  caixa.Device(RegisteredDevice(cloud->url() + "/"));
  caixa.Start(cloud->url());
  EXPECT_EQ(caixa.Get("/api/pdv/device").status, 200);
}

// A tiny terminal stand-in answering GET /api/pdv/device with a fixed body.
class OutroCaixa {
 public:
  explicit OutroCaixa(json device) : body_(device.dump()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0 || stop_) {
          if (c >= 0) ::close(c);
          return;
        }
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body_.size()) + "\r\n\r\n" + body_;
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~OutroCaixa() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Rejected uploads, their retry, the reload without the cloud, and the
// choice of a main terminal.
TEST(PainelE2eTest, RejectedRetryReloadAndMainTerminal) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  TerminalAtivo(*cloud);
  ASSERT_TRUE(cloud
                  ->Control("POST", "verdicts",
                            {{"verdicts",
                              {{{"kind", "pedidos"},
                                {"key", "A9-00001"},
                                {"status", "SYNC_STATUS_ERROR"},
                                {"errorMessage", "CPF do cliente inválido"}}}}})
                  .ok());
  Caixa caixa;
  caixa.Device(RegisteredDevice(cloud->url()));
  {
    auto db = *db::Sqlite::Open(caixa.DbPath());
    sync::Queue q(db);
    Context ctx;
    ASSERT_TRUE(q.Initialize(ctx).ok());
    ASSERT_TRUE(
        q.Enqueue(ctx, "pedido", "A9-00001", "create", R"({"localId":"A9-00001","numero":7})")
            .ok());
  }
  caixa.Start(cloud->url());
  Reply login = caixa.Login();
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = "token: " + JsonOf(login)["token"].get<std::string>();

  json items;
  ASSERT_TRUE(Eventually(
      [&] {
        items = JsonOf(caixa.Get("/api/pdv/sync/rejected", {session}))["items"];
        return items.is_array() && !items.empty();
      },
      seconds(60)))
      << caixa.pdv->Output();
  ASSERT_EQ(items.size(), 1u) << items;
  EXPECT_EQ(items[0]["tipo"], "pedido");
  EXPECT_EQ(items[0]["localId"], "A9-00001");
  EXPECT_EQ(items[0]["numero"], 7);
  EXPECT_EQ(items[0]["motivo"], "CPF do cliente inválido");
  EXPECT_FALSE(items[0]["quando"].get<std::string>().empty());
  Reply status_reply = caixa.Get("/api/pdv/sync/status");
  json status = JsonOf(status_reply);
  {
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(status_reply.body, nullptr, false);
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"state", "isOnline", "pendingItems", "syncedItems",
                                              "errorItems", "rejectedItems", "lastSyncAt",
                                              "lastMasterSync", "cargaCompleta", "cargaTipo",
                                              "cargaRecebidos", "cargaErro", "pendingSince"}));
  }
  EXPECT_EQ(status["rejectedItems"], 1) << status;
  EXPECT_EQ(status["pendingItems"], 0) << status;
  EXPECT_EQ(status["pendingSince"], "") << status;

  struct Bad {
    json body;
    std::string text;
  };
  for (const Bad& b :
       {Bad{json{{"id", "nao-existe"}}, "item nao-existe não está entre os recusados\n"},
        Bad{json::object(), "informe o item a reenviar\n"},
        Bad{json{{"id", ""}}, "informe o item a reenviar\n"}}) {
    Reply r = caixa.Post("/api/pdv/sync/retry", b.body, {session});
    EXPECT_EQ(r.status, 400) << b.body;
    EXPECT_EQ(r.body, b.text);
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  }
  EXPECT_EQ(caixa.Post("/api/pdv/sync/retry", json{{"id", items[0]["id"]}}).status, 401)
      << "needs a session";

  ASSERT_TRUE(cloud
                  ->Control("POST", "verdicts",
                            {{"verdicts", {{{"kind", "pedidos"}, {"key", "A9-00001"}}}}})
                  .ok());
  auto pushes_with_it = [&] {
    size_t n = 0;
    for (const json& req : cloud->RequestsTo("/api/sync/push")) {
      if (req.value("body", "").find("A9-00001") != std::string::npos) ++n;
    }
    return n;
  };
  const size_t before = pushes_with_it();
  Reply retry = caixa.Post("/api/pdv/sync/retry", json{{"id", items[0]["id"]}}, {session});
  EXPECT_EQ(retry.status, 200) << retry.body;
  EXPECT_EQ(retry.body, "{\"situacao\":\"reenviado\"}\n");
  ASSERT_TRUE(Eventually(
      [&] { return cloud->Control("GET", "state").value()["pedidos"].contains("A9-00001"); },
      seconds(60)))
      << caixa.pdv->Output();
  ASSERT_TRUE(
      Eventually([&] { return JsonOf(caixa.Get("/api/pdv/sync/status"))["rejectedItems"] == 0; },
                 seconds(30)));
  EXPECT_EQ(pushes_with_it(), before + 1);
  EXPECT_EQ(JsonOf(caixa.Get("/api/pdv/sync/rejected", {session}))["items"], json::array());

  // The NFC-e series the cloud grants is kept; a manual sync answers at once.
  Reply serie = caixa.Post("/api/pdv/nfce-serie", json{{"serieNfce", 5}}, {session});
  EXPECT_EQ(serie.status, 200) << serie.body;
  EXPECT_EQ(serie.body, "{\"serieNfce\":5}\n");
  EXPECT_EQ(caixa.DeviceJson()["serieNfce"], 5);
  EXPECT_EQ(JsonOf(caixa.Get("/api/pdv/device"))["serieNfce"], 5);
  Reply bad_serie =
      Http(caixa.http, "POST", "/api/pdv/nfce-serie", R"({"serieNfce":"cinco"})", {session});
  EXPECT_EQ(bad_serie.status, 400);
  EXPECT_EQ(bad_serie.body.rfind("série inválida: ", 0), 0u) << bad_serie.body;
  // Outside the note layout's three digits, or from a page that is not the
  // terminal's own screen: refused, the series kept.
  for (const json& serie_ruim : {json(1000), json(2147483647), json(-1)}) {
    Reply fora = caixa.Post("/api/pdv/nfce-serie", json{{"serieNfce", serie_ruim}}, {session});
    EXPECT_EQ(fora.status, 400) << serie_ruim;
    EXPECT_EQ(fora.body, "série inválida: serieNfce deve estar entre 0 e 999\n");
  }
  Reply alheia = caixa.Post("/api/pdv/nfce-serie", json{{"serieNfce", 7}},
                            {session, "Origin: http://pagina.example"});
  EXPECT_EQ(alheia.status, 403);
  EXPECT_EQ(caixa.DeviceJson()["serieNfce"], 5);
  Reply now = caixa.Post("/api/pdv/sync/now", json::object(), {session});
  EXPECT_EQ(now.body, "{\"situacao\":\"sincronizacao iniciada\"}\n");

  // The reload needs the cloud.
  ASSERT_TRUE(
      cloud->Control("POST", "faults", {{"faults", {{{"route", "/api/health"}, {"status", 503}}}}})
          .ok());
  Reply reload = caixa.Post("/api/pdv/sync/recarrega-cadastros", json::object(), {session});
  EXPECT_EQ(reload.status, 503);
  EXPECT_EQ(reload.body, "Sem conexão com o sistema. A recarga precisa de internet.\n");
  ASSERT_TRUE(cloud->Control("DELETE", "faults").ok());

  // Main terminal: a client, this very terminal, a good one typed loosely,
  // then cleared.
  OutroCaixa cliente(json{{"deviceId", "dev-2"}, {"modoCliente", true}});
  OutroCaixa principal(json{{"deviceId", "dev-1"}, {"modoCliente", false}});
  struct Choice {
    std::string endereco;
    int status;
    std::string answer;
  };
  const std::string p = std::to_string(principal.port());
  for (const Choice& c :
       {Choice{"127.0.0.1:" + std::to_string(cliente.port()), 400,
               "O caixa informado também é cliente de outro: informe o endereço do principal\n"},
        Choice{"http://127.0.0.1:" + std::to_string(caixa.http), 400,
               "O endereço informado é deste próprio caixa\n"},
        Choice{" 127.0.0.1:" + p + "// ", 200,
               "{\"caixaPrincipal\":\"http://127.0.0.1:" + p + "\",\"reiniciar\":true}\n"},
        Choice{"", 200, "{\"caixaPrincipal\":\"\",\"reiniciar\":true}\n"}}) {
    Reply r = caixa.Post("/api/pdv/caixa-principal", json{{"endereco", c.endereco}}, {session});
    EXPECT_EQ(r.status, c.status) << c.endereco;
    EXPECT_EQ(r.body, c.answer) << c.endereco;
    if (c.endereco.find(p) != std::string::npos) {
      EXPECT_EQ(caixa.DeviceJson().value("caixaPrincipal", ""), "http://127.0.0.1:" + p);
    }
  }
  EXPECT_FALSE(caixa.DeviceJson().contains("caixaPrincipal"));

  // Records still to send keep this terminal from becoming a client. The
  // cloud loses every push meanwhile: the row in error stays waiting.
  ASSERT_TRUE(cloud
                  ->Control("POST", "faults",
                            {{"faults", {{{"route", "/api/sync/push"}, {"status", 503}}}}})
                  .ok());
  {
    auto db = *db::Sqlite::Open(caixa.DbPath());
    sync::Queue q(db);
    Context ctx;
    ASSERT_TRUE(q.Enqueue(ctx, "movimentoCaixa", "m-1", "create", R"({"id":"m-1"})").ok());
    ASSERT_TRUE(q.Enqueue(ctx, "movimentoCaixa", "m-2", "create", R"({"id":"m-2"})").ok());
    ASSERT_TRUE(q.Enqueue(ctx, "movimentoCaixa", "m-3", "create", R"({"id":"m-3"})").ok());
    ASSERT_TRUE(q.Enqueue(ctx, "movimentoCaixa", "m-4", "create", R"({"id":"m-4"})").ok());
    ASSERT_TRUE(
        db->Exec("UPDATE sync_queue SET status = 'rejected' WHERE entity_id IN ('m-1','m-2')")
            .ok());
    ASSERT_TRUE(
        db->Exec("UPDATE sync_queue SET status = 'error', retry_count = 99 WHERE entity_id = 'm-3'")
            .ok());
    // Out in a send this moment (the loop may also be sending any of them):
    // not yet the cloud's.
    ASSERT_TRUE(db->Exec("UPDATE sync_queue SET status = 'syncing' WHERE entity_id = 'm-4'").ok());
  }
  Reply busy =
      caixa.Post("/api/pdv/caixa-principal", json{{"endereco", "127.0.0.1:" + p}}, {session});
  EXPECT_EQ(busy.status, 400);
  EXPECT_EQ(busy.body,
            "Este caixa ainda tem 4 registro(s) para enviar à nuvem. Sincronize e resolva os "
            "recusados antes de usar "
            "outro caixa como principal: como cliente, o que ficou aqui não é mais enviado.\n");
}

// The process serving a port from a folder: the restarted copy.
pid_t ProcessIn(const std::string& dir, pid_t other_than) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (pid == other_than) continue;
    std::error_code ec;
    auto cwd = fs::read_symlink(e.path() / "cwd", ec);
    if (ec || cwd != fs::path(dir)) continue;
    auto exe = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && exe.filename() == "dorvesta") return pid;
  }
  return -1;
}

// Restart and the withdrawal of a request only from the terminal's own
// screen; a restart from it starts a new copy that serves the port.
TEST(PainelE2eTest, RestartFromTheOwnScreenOnly) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  TerminalAtivo(*cloud);
  Caixa caixa;
  caixa.Device(RegisteredDevice(cloud->url()));
  caixa.Start(cloud->url());
  Reply login = caixa.Login();
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = "token: " + JsonOf(login)["token"].get<std::string>();

  for (const char* path : {"/api/pdv/reiniciar", "/api/pdv/autorizacao/cancela"}) {
    Reply r = caixa.Post(path, json::object(), {session, "Origin: http://pagina.example"});
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(JsonOf(r),
              (json{{"message", "Esta ação só pode ser feita na tela do próprio caixa"}}))
        << path;
  }
  EXPECT_EQ(caixa.Post("/api/pdv/reiniciar", json::object()).status, 401);

  Reply restart = caixa.Post("/api/pdv/reiniciar", json::object(),
                             {session, "Origin: http://localhost:" + std::to_string(caixa.http)});
  ASSERT_EQ(restart.status, 200) << restart.body;
  EXPECT_EQ(restart.body, "{\"reiniciando\":true}\n");
  auto code = caixa.pdv->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << caixa.pdv->Output();
  EXPECT_EQ(*code, 0);
  pid_t novo = -1;
  // The new copy is no child of this test: it is stopped here whatever happens.
  struct Para {
    pid_t& pid;
    ~Para() {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  } para{novo};
  ASSERT_TRUE(Eventually([&] { return (novo = ProcessIn(caixa.dir.path(), caixa.pdv->pid())) > 0; },
                         seconds(10)));
  // The new copy writes into the same output, on ports of its own: its port
  // line is the second one there.
  const std::string linha = "HTTP server listening on port";
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string saida = caixa.pdv->Output();
        const size_t primeira = saida.find(linha);
        return primeira != std::string::npos &&
               saida.find(linha, primeira + 1) != std::string::npos;
      },
      seconds(30)))
      << caixa.pdv->Output();
  Reply device = WaitForHttp(
      "http://127.0.0.1:" + std::to_string(caixa.pdv->ListeningPort("HTTP")) + "/api/pdv/device",
      seconds(30));
  EXPECT_EQ(device.status, 200) << caixa.pdv->Output();
  EXPECT_EQ(JsonOf(device)["deviceId"], "dev-9");
  ::kill(novo, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return ::kill(novo, 0) != 0; }, seconds(20)));
  novo = -1;
}

// An update site on loopback with a newer version signed by a key of the
// test: the terminal downloads and verifies it, offers it, and starts it
// from its own screen only, then ends; with nothing ready it refuses.
TEST(PainelE2eTest, SelfUpdateOffersAVerifiedVersionAndHandsOverToIt) {
  auto cloud = Nuvem();
  ASSERT_TRUE(cloud);
  TerminalAtivo(*cloud);
  pdv::testing::ChaveDeTeste chave;
  Caixa caixa;
  // The installer stub records its arguments.
  const std::string recorded = caixa.dir.path() + "/argumentos.txt";
  const std::string installer = "#!/bin/sh\necho \"$@\" > " + recorded + "\n";
  std::map<std::string, std::string> site = {
      {"/pdv/pdv-version.txt", "2.417\n"},
      {"/pdv/pdv-update.sig", "\n" + chave.AssinaInstalador("2.417", installer) + "\n"},
      {"/pdv/DorvestaInstalacao.exe", installer}};
  std::mutex site_mu;
  requests::testing::TestServer server([&](const requests::testing::SeenRequest& r) {
    std::lock_guard lock(site_mu);
    auto it = site.find(r.target);
    if (it == site.end()) return requests::testing::Answer{404, {}, "404 page not found\n"};
    return requests::testing::Answer{200, {}, it->second};
  });
  caixa.Device(RegisteredDevice(cloud->url()));
  caixa.Start(cloud->url(), true, "dev",
              {{"PDV_UPDATE_URL", server.Url("/pdv")}, {"PDV_UPDATE_PUBLIC_KEY", chave.Publica()}});
  ASSERT_TRUE(
      caixa.pdv->WaitForOutput("versão nova do PDV baixada e pronta para instalar", seconds(30)))
      << caixa.pdv->Output();
  Reply login = caixa.Login();
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = "token: " + JsonOf(login)["token"].get<std::string>();

  Reply status = caixa.Get("/api/pdv/atualizacao", {session});
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(JsonOf(status), (json{{"currentVersion", "2.416"}, {"readyVersion", "2.417"}}));
  const fs::path file = caixa.dir.path() + "/data/atualizacao/DorvestaInstalacao-2.417.exe";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_all);

  Reply other = caixa.Post("/api/pdv/atualizacao/instalar", json::object(),
                           {session, "Origin: http://pagina.example"});
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(JsonOf(other),
            (json{{"message", "Esta ação só pode ser feita na tela do próprio caixa"}}));
  EXPECT_FALSE(fs::exists(recorded));

  Reply install = caixa.Post("/api/pdv/atualizacao/instalar", json::object(), {session});
  ASSERT_EQ(install.status, 200) << install.body;
  EXPECT_EQ(JsonOf(install), (json{{"instalando", true}}));
  auto code = caixa.pdv->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << caixa.pdv->Output();
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(
      Eventually([&] { return fs::exists(recorded) && fs::file_size(recorded) > 0; }, seconds(10)));
  std::ifstream in(recorded);
  std::string args;
  std::getline(in, args);
  EXPECT_EQ(args, "/SILENT /SUPPRESSMSGBOXES /NORESTART");

  // A site that answers 404: a warning, nothing ready, nothing to install.
  {
    std::lock_guard lock(site_mu);
    site.clear();
  }
  caixa.Start(
      cloud->url(), true, "dev",
      {{"PDV_UPDATE_URL", server.Url("/pdv/")}, {"PDV_UPDATE_PUBLIC_KEY", chave.Publica()}});
  ASSERT_TRUE(caixa.pdv->WaitForOutput(
      "não foi possível baixar a versão nova do PDV; a próxima conferência tenta de novo",
      seconds(30)))
      << caixa.pdv->Output();
  ASSERT_EQ(
      WaitForHttp("http://127.0.0.1:" + std::to_string(caixa.http) + "/api/pdv/device", seconds(30))
          .status,
      200);
  login = caixa.Login();
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string again = "token: " + JsonOf(login)["token"].get<std::string>();
  EXPECT_EQ(JsonOf(caixa.Get("/api/pdv/atualizacao", {again})),
            (json{{"currentVersion", "2.416"}, {"readyVersion", ""}}));
  Reply nothing = caixa.Post("/api/pdv/atualizacao/instalar", json::object(), {again});
  EXPECT_EQ(nothing.status, 409);
  EXPECT_EQ(JsonOf(nothing), (json{{"message", "Não há versão nova baixada para instalar"}}));
  EXPECT_TRUE(caixa.pdv->Running());
}

}  // namespace
}  // namespace dv::testing
