// Two real terminals on loopback against the stand-in cloud, each in its own
// folder: the second becomes a client of the first and sells through it; the
// main terminal keeps the sales and numbers the client's NFC-e in the
// client's series, vouching for the origin of each forwarded call.
#include <filesystem>
#include <fstream>

#include "tests/e2e/nfce_emissao_fixture.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

namespace fs = std::filesystem;

constexpr char kSegredoDoCliente[] = "segredo-do-caixa-2";
constexpr char kNomeDoCliente[] = "Caixa Dois Balcão";
constexpr char kDesativadoNoCliente[] = "Este computador foi desativado para o Dorvesta";
constexpr char kPrincipalCaiu[] =
    "O caixa principal não respondeu: confira se ele está ligado e na mesma rede";

json RegistroDoCaixa(const std::string& id, const std::string& nome, int serie, int ultimo) {
  return {
      {"type", "terminal"},
      {"id", id},
      {"data", {{"id", id}, {"name", nome}, {"nfceSeries", serie}, {"nfceLastNumber", ultimo}}}};
}

// The second terminal: its own folder, configuration and process.
struct SegundoCaixa {
  TempDir dir;
  int http = 0;
  int partidas = 0;
  std::unique_ptr<Process> pdv;

  void Registro(const std::string& cloud_url, int serie, const std::string& principal = "") {
    fs::create_directories(dir.path() + "/data");
    json d = {{"deviceId", "dev-2"},          {"deviceName", kNomeDoCliente},
              {"sequencePrefix", "B2"},       {"orgId", "org1"},
              {"environment", "h"},           {"cloudUrl", cloud_url},
              {"segredo", kSegredoDoCliente}, {"serieNfce", serie}};
    if (!principal.empty()) d["caixaPrincipal"] = principal;
    dir.Write("data/device.json", d.dump());
  }
  json DeviceJson() const {
    std::ifstream in(dir.path() + "/data/device.json");
    return json::parse(in, nullptr, false);
  }
  bool TemBanco() const { return fs::exists(dir.path() + "/data/dorvesta.db"); }
  void Sobe(const std::string& cloud_url) {
    const std::string config =
        dir.Write("config_dorvesta.yaml", "env: dev\npdv:\n  cloud_url: " + cloud_url +
                                              "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                              "chave-de-sessao-do-segundo-caixa-0123456789\n");
    // Each start writes its own output: the port lines read are this start's.
    Process::Options opts =
        TerminalOptions(dir.path(), config, 0, 0, "saida-" + std::to_string(++partidas) + ".log");
    opts.env["PDV_CLIENTE_INTERVALO"] = "1";
    pdv = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv->WaitForOutput("HTTP server listening on port", seconds(30))) << pdv->Output();
    http = pdv->ListeningPort("HTTP");
  }
  void Para() {
    pdv->Signal(SIGTERM);
    ASSERT_TRUE(pdv->Wait(seconds(30)).has_value()) << pdv->Output();
  }
  Reply Chama(const std::string& method, const std::string& target, const std::string& body = "",
              const std::vector<std::string>& headers = {}) const {
    return Http(http, method, target, body, headers);
  }
};

class CaixaClienteE2eTest : public EmissaoE2eTest {
 protected:
  // The main terminal (series 1) with the company's two terminals in its
  // synced registry, and the second terminal known to the cloud.
  void SobePrincipal() {
    Opcoes o;
    o.extras = json::array({RegistroDoCaixa("dev-1", "Caixa 1", 1, 0),
                            RegistroDoCaixa("dev-2", kNomeDoCliente, 2, 40)});
    Sobe(o);
    TerminalDoCliente(2);
  }
  void TerminalDoCliente(int serie, const std::string& estado = "active") {
    ASSERT_TRUE(cloud_
                    ->Control("POST", "terminals",
                              {{"terminals",
                                {{{"id", "dev-2"},
                                  {"name", kNomeDoCliente},
                                  {"secret", kSegredoDoCliente},
                                  {"orgId", "org1"},
                                  {"sequencePrefix", "B2"},
                                  {"nfceSeries", serie},
                                  {"state", estado}}}}})
                    .ok());
  }
  std::string Principal() const { return "http://127.0.0.1:" + std::to_string(http_); }
  // A sale as the main terminal stored it, by its local number.
  json VendaNoPrincipal(const std::string& local_id) {
    for (auto& l : Linhas("SELECT doc FROM org_org1 WHERE collection = 'venda_pedido'")) {
      json doc = json::parse(l[0], nullptr, false);
      if (doc.value("localId", "") == local_id || doc.value("local_id", "") == local_id) return doc;
    }
    return json();
  }
};

TEST_F(CaixaClienteE2eTest, SellsAndIssuesThroughTheMainTerminal) {
  SobePrincipal();
  SegundoCaixa cliente;
  cliente.Registro(cloud_->url(), 2);
  cliente.Sobe(cloud_->url());
  {
    Reply login = cliente.Chama("POST", "/api/users/login",
                                json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    Reply escolha = cliente.Chama("POST", "/api/pdv/caixa-principal",
                                  json{{"endereco", "127.0.0.1:" + std::to_string(http_)}}.dump(),
                                  {"token: " + JsonOf(login)["token"].get<std::string>()});
    ASSERT_EQ(escolha.status, 200) << escolha.body;
    const json escolhido = {{"caixaPrincipal", Principal()}, {"reiniciar", true}};
    EXPECT_EQ(JsonOf(escolha), escolhido);
  }
  cliente.Para();
  cliente.Sobe(cloud_->url());

  json device = JsonOf(cliente.Chama("GET", "/api/pdv/device"));
  EXPECT_EQ(device["modoCliente"], true) << device;
  EXPECT_EQ(device["caixaPrincipal"], Principal()) << device;
  EXPECT_EQ(device["deviceId"], "dev-2") << device;
  EXPECT_EQ(device["serieNfce"], 2) << device;
  EXPECT_EQ(device["cloudUrl"], "") << device;

  // The panel of a client shows its main terminal's sync.
  json pelo_cliente, no_principal;
  EXPECT_TRUE(Eventually(
      [&] {
        pelo_cliente = JsonOf(cliente.Chama("GET", "/api/pdv/sync/status"));
        no_principal = JsonOf(Call("GET", "/api/pdv/sync/status"));
        return pelo_cliente.is_object() && pelo_cliente == no_principal;
      },
      seconds(20)))
      << pelo_cliente << " vs " << no_principal;

  // A login and a sale through the client are the main terminal's, with the
  // client as their origin.
  Reply login = cliente.Chama("POST", "/api/users/login",
                              json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string sessao = "token: " + JsonOf(login)["token"].get<std::string>();
  Reply venda = cliente.Chama("POST", "/api/pedidos", R"({"pedido":{}})", {sessao});
  ASSERT_EQ(venda.status, 200) << venda.body;
  const json pedido = JsonOf(venda)["pedido"];
  const std::string local = pedido["localId"];
  EXPECT_EQ(local.rfind("A1-", 0), 0u) << "numbered by the main terminal: " << local;
  const json origem = {{"id", "dev-2"},
                       {"name", kNomeDoCliente},
                       {"originType", "ORIGIN_DORVESTA"},
                       {"referenceNumber", local}};
  for (const auto& [chave, valor] : origem.items())
    EXPECT_EQ(pedido["origin"][chave], valor) << chave << ": " << pedido["origin"];
  json guardada = VendaNoPrincipal(local);
  ASSERT_TRUE(guardada.is_object()) << "stored on the main terminal";
  {
    auto db = db::Sqlite::Open(cliente.dir.path() + "/data/dorvesta.db");
    ASSERT_TRUE(db.ok()) << db.status();
    auto rows = (*db)->QueryAll("SELECT count(*) FROM org_org1 WHERE collection = 'venda_pedido'");
    if (rows.ok()) {
      EXPECT_EQ(std::get<int64_t>(rows->front().front()), 0) << "nothing on the client";
    }
    ASSERT_TRUE((*db)->Close().ok());
  }

  // Calls straight to the main terminal cannot choose an origin.
  Reply desconhecido = Http(http_, "POST", "/api/pedidos", R"({"pedido":{}})",
                            {"token: " + token_, "Grpc-Metadata-pdv-caixa-origem-id: dev-9",
                             "Grpc-Metadata-pdv-caixa-origem-nome: Outro"});
  ASSERT_EQ(desconhecido.status, 200) << desconhecido.body;
  EXPECT_TRUE(JsonOf(desconhecido)["pedido"]["origin"].is_null()) << desconhecido.body;
  Reply outro_nome = Http(http_, "POST", "/api/pedidos", R"({"pedido":{}})",
                          {"token: " + token_, "Grpc-Metadata-pdv-caixa-origem-id: dev-2",
                           "Grpc-Metadata-pdv-caixa-origem-nome: Caixa+Falso"});
  ASSERT_EQ(outro_nome.status, 200) << outro_nome.body;
  EXPECT_EQ(JsonOf(outro_nome)["pedido"]["origin"]["name"], kNomeDoCliente) << outro_nome.body;

  // NFC-e: the main terminal's own series; the client's series after the
  // registry's last number; a client without a series, or with the main
  // terminal's, on the main terminal's counter.
  auto nota = [](const Reply& r) {
    json a = JsonOf(r);
    return std::pair<int, int>(a.value("serie", -1), a.value("numero", -1));
  };
  const json itens = {{{"codigo", "C1"}, {"quantidade", 1}}};
  const json pagamentos = {
      {"pagamentos",
       {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", 1000}}}}};
  auto emite_pelo_cliente = [&] {
    json n = {{"produtos", itens}};
    n.update(pagamentos);
    return cliente.Chama("POST", "/api/nfce/emitir", json{{"nota", n}}.dump(), {sessao});
  };
  Reply propria = Emite(itens);
  ASSERT_EQ(propria.status, 200) << propria.body;
  EXPECT_EQ(nota(propria), (std::pair(1, 1)));
  Reply do_cliente = emite_pelo_cliente();
  ASSERT_EQ(do_cliente.status, 200) << do_cliente.body;
  EXPECT_EQ(nota(do_cliente), (std::pair(2, 41)));

  TerminalDoCliente(0);
  ASSERT_TRUE(
      Eventually([&] { return cliente.DeviceJson().value("serieNfce", -1) == 0; }, seconds(20)));
  Reply sem_serie = emite_pelo_cliente();
  ASSERT_EQ(sem_serie.status, 200) << sem_serie.body;
  EXPECT_EQ(nota(sem_serie), (std::pair(1, 2)));

  TerminalDoCliente(1);
  ASSERT_TRUE(
      cloud_
          ->Control("POST", "master-data",
                    {{"entities", json::array({RegistroDoCaixa("dev-2", kNomeDoCliente, 1, 40)})}})
          .ok());
  Sincroniza();
  ASSERT_TRUE(
      Eventually([&] { return cliente.DeviceJson().value("serieNfce", -1) == 1; }, seconds(20)));
  Reply mesma_serie = emite_pelo_cliente();
  ASSERT_EQ(mesma_serie.status, 200) << mesma_serie.body;
  EXPECT_EQ(nota(mesma_serie), (std::pair(1, 3))) << "the registry's last number is not taken";
}

TEST_F(CaixaClienteE2eTest, MainDownDeactivatedAndBackToNormal) {
  SobePrincipal();
  SegundoCaixa cliente;
  cliente.Registro(cloud_->url(), 2, Principal());
  cliente.Sobe(cloud_->url());
  EXPECT_FALSE(cliente.TemBanco()) << "a client opens no database";
  EXPECT_NE(cliente.pdv->Output().find("iniciado como cliente do caixa principal " + Principal()),
            std::string::npos)
      << cliente.pdv->Output();
  EXPECT_EQ(cliente.Chama("GET", "/api/pedidos").status, 401)
      << "the main terminal's session check";

  pdv_->Signal(SIGKILL);
  ASSERT_TRUE(pdv_->Wait(seconds(10)).has_value());
  for (const char* metodo : {"GET", "POST", "PUT", "DELETE"}) {
    Reply r = cliente.Chama(metodo, "/api/pedidos/x", "{}");
    EXPECT_EQ(r.status, 503) << metodo;
    EXPECT_EQ(JsonOf(r), (json{{"message", kPrincipalCaiu}})) << metodo << r.body;
    EXPECT_EQ(r.headers["content-type"], "application/json") << metodo;
  }
  for (const char* metodo : {"PATCH", "HEAD"}) {
    Reply r = cliente.Chama(metodo, "/api/pedidos/x", "");
    EXPECT_NE(r.status, 503) << metodo << " is not forwarded";
    EXPECT_GE(r.status, 404) << metodo << r.body;
  }
  // The client's own routes need no main terminal.
  EXPECT_EQ(JsonOf(cliente.Chama("GET", "/api/pdv/device"))["modoCliente"], true);

  ASSERT_EQ(
      cloud_->Send("POST", "/api/sync/terminals/deactivate", json{{"id", "dev-2"}}.dump())->status,
      200);
  Reply recusa;
  EXPECT_TRUE(Eventually(
      [&] {
        recusa = cliente.Chama("GET", "/api/pedidos");
        return recusa.status == 401;
      },
      seconds(20)))
      << recusa.body;
  EXPECT_EQ(JsonOf(recusa), (json{{"message", kDesativadoNoCliente}}));
  ASSERT_EQ(
      cloud_->Send("POST", "/api/sync/terminals/reactivate", json{{"id", "dev-2"}}.dump())->status,
      200);
  EXPECT_TRUE(
      Eventually([&] { return cliente.Chama("GET", "/api/pedidos").status == 503; }, seconds(20)));

  // Leaving client mode needs no main terminal; the next start is normal.
  Reply sai = cliente.Chama("POST", "/api/pdv/caixa-principal", R"({"endereco":""})");
  EXPECT_EQ(sai.status, 200);
  EXPECT_EQ(sai.body, "{\"caixaPrincipal\":\"\",\"reiniciar\":true}\n");
  EXPECT_FALSE(cliente.DeviceJson().contains("caixaPrincipal"));
  cliente.Para();
  cliente.Sobe(cloud_->url());
  json device = JsonOf(cliente.Chama("GET", "/api/pdv/device"));
  EXPECT_EQ(device["modoCliente"], false) << device;
  EXPECT_EQ(device["caixaPrincipal"], "") << device;
  EXPECT_TRUE(cliente.TemBanco());
}

}  // namespace
}  // namespace dv::testing
