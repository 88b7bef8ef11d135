// The counter's sales terminal for end-to-end tests: the real program,
// registered at the stand-in cloud with a numbering prefix, two operators
// (only Bia may release discounts, delete sales and cancel closed ones), the company's sales
// rules and a catalogue product, plus the queue rows of its sales.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "apps/pdv/testing/rotas.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/banco_do_terminal.h"
#include "tests/support/comum.h"
#include "tests/support/crash_loop.h"
#include "tests/support/loja_da_nuvem.h"
#include "tests/support/process.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {

using json = nlohmann::json;

// A catalogue product synced from the cloud.
inline constexpr char kCaneta[] = "2Fy3mYbD0oLu6eYfNnQ1d0tCan";

// A terminal registered with prefix P, three operators (only Bia may release
// discounts and delete sales, only Caio sees everyone's sales and exports) and the
// company's sales rules.
class Terminal {
 public:
  // extras: more master-data entities (payment methods, people …) to sync.
  explicit Terminal(json vendas, std::string prefixo = "P", json extras = json::array())
      : vendas_(std::move(vendas)), prefixo_(std::move(prefixo)), extras_(std::move(extras)) {}

  void Prepara() {
    auto c = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(c.ok()) << c.status();
    cloud_ = std::move(*c);
    ASSERT_TRUE(CadastraCaixa(*cloud_, prefixo_).ok());
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    users.push_back(OperadorDaLoja("u2", "bia@loja.com", "Bia",
                                   {{"vendas.dorvesta", true},
                                    {"vendas.pedido.desconto_libera", true},
                                    {"vendas.pedido.exclui", true},
                                    {"vendas.pedido.cancela", true},
                                    {"vendas.pedido.ve_comissao", true}}));
    // Caio sees every operator's sales (the merge lists what its user sees).
    users.push_back(OperadorDaLoja("u3", "caio@loja.com", "Caio",
                                   {{"vendas.dorvesta", true},
                                    {"vendas.pedido.todos_usuarios", true},
                                    {"vendas.pedido.exportacao", true},
                                    {"vendas.pedido.importacao", true}}));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    json entidades = json::array();
    entidades.push_back(
        {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}});
    entidades.push_back({{"type", "produto"},
                         {"id", kCaneta},
                         {"data",
                          {{"id", kCaneta},
                           {"nome", "CANETA AZUL"},
                           {"un", "UN"},
                           {"valorUnitario", 3.5},
                           {"precoVendaAprazo", 4.123456},
                           {"situacao", "ATIVO"}}}});
    entidades.push_back(
        {{"type", "config"},
         {"id", "cfg1"},
         {"data", {{"id", "cfg1"}, {"nome", "LOJA UM LTDA"}, {"vendas", vendas_}}}});
    for (const auto& e : extras_) entidades.push_back(e);
    ASSERT_TRUE(cloud_->Control("POST", "master-data", {{"entities", entidades}}).ok());
    std::filesystem::create_directories(dir_.path() + "/data");
    dir_.Write("data/device.json", json{{"deviceId", "dev-1"},
                                        {"deviceName", "Caixa 1"},
                                        {"sequencePrefix", prefixo_},
                                        {"orgId", "org1"},
                                        {"environment", "h"},
                                        {"cloudUrl", cloud_->url()},
                                        {"segredo", kSecret},
                                        {"serieNfce", 1}}
                                       .dump());
    config_ =
        dir_.Write("config_dorvesta.yaml", "env: dev\npdv:\n  cloud_url: " + cloud_->url() +
                                               "\n  org_id: org1\nsecurity:\n  jwt:\n    token: "
                                               "chave-de-sessao-das-vendas-locais-0123456789\n");
  }

  // Every start takes the ports the system chooses, read back by Entra.
  // env: more variables of the program's environment.
  std::unique_ptr<Process> Inicia(const std::string& log,
                                  const std::map<std::string, std::string>& env = {}) {
    http_ = grpc_ = 0;
    Process::Options opts = TerminalOptions(dir_.path(), config_, 0, 0, log);
    for (const auto& [k, v] : env) opts.env[k] = v;
    return std::make_unique<Process>(opts);
  }

  // Logs in once the server answers (the ports of the latest start learnt
  // from its output); empty on failure.
  std::string Entra(Process& p, const std::string& usuario) {
    if (http_ == 0) {
      http_ = p.WaitForHttpPort(std::chrono::seconds(30));
      if (http_ == 0) return "";
      grpc_ = p.ListeningPort("GRPC");
    }
    pdv::testing::Reply r =
        pdv::testing::Http(http_, "POST", "/api/users/login",
                           json{{"username", usuario}, {"password", kPassword}}.dump());
    if (r.status != 200) return "";
    return pdv::testing::JsonOf(r)["token"];
  }

  // Waits for the company's rules to reach the terminal.
  bool ConfiguracaoSincronizada(const std::string& token) {
    return Eventually(
        [&] {
          return pdv::testing::Http(http_, "GET", "/api/config", "", {"token: " + token}).status ==
                 200;
        },
        std::chrono::seconds(60));
  }

  pdv::testing::Reply Chama(const std::string& token, const std::string& method,
                            const std::string& target, const std::string& body = "",
                            std::vector<std::string> headers = {}) {
    headers.push_back("token: " + token);
    return pdv::testing::Http(http_, method, target, body, headers);
  }

  // Starts the program and kills it at random moments, DV_CRASH_ROUNDS times
  // (4 by default): `pronto` runs once a round's program answers (it starts
  // the round's client), `para` before each new program and at the end (it
  // stops that client). "" when every round came up; `loop` keeps the seed.
  std::string MataEmRodadas(std::unique_ptr<CrashLoop>& loop, std::function<bool(Process&)> pronto,
                            const std::function<void()>& para) {
    CrashLoopOptions options;
    const char* rodadas = std::getenv("DV_CRASH_ROUNDS");
    options.rounds = rodadas && *rodadas ? std::atoi(rodadas) : 4;
    options.min_run = std::chrono::milliseconds(50);
    options.max_run = std::chrono::milliseconds(1500);
    options.ready = std::move(pronto);
    loop = std::make_unique<CrashLoop>(options);
    std::string falha = loop->Run([&](int round) {
      para();
      return Inicia("saida-" + std::to_string(round) + ".log");
    });
    para();
    return falha;
  }

  std::string db_path() const { return dir_.path() + "/data/dorvesta.db"; }
  const std::string& prefixo() const { return prefixo_; }
  fakecloud::testing::FakeCloudProcess& cloud() { return *cloud_; }
  int grpc() const { return grpc_; }
  int http() const { return http_; }

 private:
  json vendas_;
  std::string prefixo_;
  json extras_;
  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::string config_;
  int http_ = 0, grpc_ = 0;
};

// The pedido rows of the queue: (local id, operation, status).
inline std::vector<std::tuple<std::string, std::string, std::string>> Fila(
    const std::string& db_path) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  auto db = AbreBancoDoTerminal(db_path);
  if (!db.ok()) return out;
  auto rows = (*db)->QueryAll(
      "SELECT entity_id, operation, status FROM sync_queue WHERE entity_type = 'pedido' ORDER BY "
      "created_at, rowid");
  if (!rows.ok()) return out;
  for (const auto& r : *rows) {
    out.emplace_back(std::get<std::string>(r[0]), std::get<std::string>(r[1]),
                     std::get<std::string>(r[2]));
  }
  return out;
}

}  // namespace dv::testing
