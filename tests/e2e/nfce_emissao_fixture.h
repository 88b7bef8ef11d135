// The NFC-e fixture of the end-to-end tests: the stand-in cloud with a
// company configuration, products, a tax rule and NCM, a terminal with its
// NFC-e series, the real program started on loopback and an operator logged
// in; and the same with a company certificate for the DANFCE.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/nfexml/testing/esquema.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/master_data.h"
#include "crypt/pfx/ber2der.h"
#include "crypt/pfx/testing/certgen.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
#include "tests/support/cadastros_fiscais.h"
#include "tests/support/comum.h"
#include "tests/support/crash_loop.h"
#include "tests/support/process.h"
#include "tests/support/referencia_fiscal.h"
#include "tools/fakecloud/testing/fake_cloud_process.h"

namespace dv::testing {
namespace {

using namespace dv::pdv::testing;
using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kCertificado[] = "empresa.pfx";
const std::string kBytesDoCertificado = std::string("PFX\0\x01\x02 certificado", 18);

constexpr char kSenhaPfx[] = "senha-do-pfx-3c9d";
constexpr char kCsc[] = "CSC-DO-CAIXA-0123456789ABCDEF";

json Configuracao(const std::string& ambiente = "h", const std::string& certificado = "",
                  const std::string& validade = "2099-01-01T00:00:00Z") {
  json dfe = {{"regimeTributario", "SIMPLES"},
              {"nfceConfig",
               {{"ambientePadrao", ambiente}, {"seriePadrao", 1}, {"csc", kCsc}, {"token", 1}}},
              {"certificado", {{"validade", validade}, {"senha", kSenhaPfx}}}};
  if (!certificado.empty()) dfe["certificado"]["arquivoNome"] = certificado;
  return {{"id", "cfg1"},
          {"nome", "LOJA UM LTDA"},
          {"cpfCnpj", "11222333000181"},
          {"ie", "123456789"},
          {"endCep", "01001000"},
          {"endEndereco", "RUA DIREITA"},
          {"endNumero", "10"},
          {"endBairro", "CENTRO"},
          {"endCidade", "SAO PAULO"},
          {"endCidadeCodigo", "3550308"},
          {"endUf", "SP"},
          {"telefone", "1133334444"},
          {"dfe", dfe}};
}

json Produto(const std::string& id, const std::string& codigo, const std::string& nome,
             double preco, const std::string& ncm = "22021000") {
  return {{"id", id},
          {"nome", nome},
          {"codigoProduto", codigo},
          {"un", "UN"},
          {"valorUnitario", preco},
          {"ncm", ncm},
          {"tributacaoId", "t1"}};
}

struct Opcoes {
  int serie = 1;
  json configuracao = Configuracao();
  std::string env = "dev";
  // The terminal's numbering prefix.
  std::string prefixo = "A1";
  // The operator's permissions.
  json permissoes = {{"vendas.dorvesta", true}};
  // More master data ({"type","id","data"}), synced and already loaded.
  json extras = json::array();
};

class EmissaoE2eTest : public ::testing::Test {
 protected:
  void Sobe(const Opcoes& o = Opcoes()) {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(cloud_
                    ->Control("POST", "terminals",
                              {{"terminals",
                                {{{"id", "dev-1"},
                                  {"name", "Caixa 1"},
                                  {"secret", kSecret},
                                  {"orgId", "org1"},
                                  {"sequencePrefix", o.prefixo},
                                  {"nfceSeries", o.serie},
                                  {"state", "active"}}}}})
                    .ok());
    json users = json::array();
    users.push_back({{"id", "u1"},
                     {"username", "ana@loja.com"},
                     {"password", kPassword},
                     {"name", "Ana"},
                     {"orgId", "org1"},
                     {"orgName", "Loja Um"},
                     {"permissions", o.permissoes}});
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    json produtos = json::array(
        {Produto("p1", "C1", "AGUA MINERAL", 2.5), Produto("p2", "C2", "REFRIGERANTE", 7),
         Produto("p3", "C3", "PRODUTO SEM NCM", 1, "123"), Produto("p4", "C4", "A & B <X>", 3)});
    json entidades = json::array();
    entidades.push_back(
        {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}});
    entidades.push_back({{"type", "config"}, {"id", "cfg1"}, {"data", o.configuracao}});
    for (const auto& p : produtos)
      entidades.push_back({{"type", "produto"}, {"id", p["id"]}, {"data", p}});
    // The company's one taxation rule and the NCM record the products name.
    json fiscais =
        json::array({{{"type", "tributacao"}, {"id", "t1"}, {"data", RegraSimples()}},
                     {{"type", "ncm"}, {"id", "n1"}, {"data", NcmDeBebidas("n1", "22021000")}}});
    for (const auto& e : fiscais) entidades.push_back(e);
    for (const auto& e : o.extras) fiscais.push_back(e);
    for (const auto& e : o.extras) entidades.push_back(e);
    ASSERT_TRUE(cloud_->Control("POST", "master-data", {{"entities", entidades}}).ok());
    std::filesystem::create_directories(dir_.path() + "/data");
    {
      // What an earlier master-data load left, so the terminal serves it from the start.
      auto db = db::Sqlite::Open(Banco());
      ASSERT_TRUE(db.ok()) << db.status();
      sync::MasterDataSync cache(*db, "org1");
      Context ctx;
      ASSERT_TRUE(cache.Initialize(ctx).ok());
      ASSERT_TRUE(cache.UpsertEntity(ctx, "config", "cfg1", o.configuracao.dump(), false).ok());
      for (const auto& p : produtos) {
        ASSERT_TRUE(
            cache.UpsertEntity(ctx, "produto", p["id"].get<std::string>(), p.dump(), false).ok());
      }
      for (const auto& e : fiscais) {
        ASSERT_TRUE(cache
                        .UpsertEntity(ctx, e["type"].get<std::string>(), e["id"].get<std::string>(),
                                      e["data"].dump(), false)
                        .ok());
      }
      ASSERT_TRUE((*db)->Close().ok());
    }
    dir_.Write("data/device.json", json{{"deviceId", "dev-1"},
                                        {"deviceName", "Caixa 1"},
                                        {"sequencePrefix", o.prefixo},
                                        {"orgId", "org1"},
                                        {"environment", "h"},
                                        {"cloudUrl", cloud_->url()},
                                        {"segredo", kSecret},
                                        {"serieNfce", o.serie}}
                                       .dump());
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        "env: " + o.env + "\npdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-da-emissao-0123456789\n");
    Inicia();
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
    Reply cfg;
    for (int i = 0; i < 300; ++i) {
      cfg = Call("GET", "/api/config");
      if (cfg.status == 200) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_EQ(cfg.status, 200) << cfg.body << pdv_->Output();
  }

  // The program as this fixture runs it, its output in the file `saida`, on
  // the ports the system chooses (Portas reads them back).
  Process::Options Programa(const std::string& saida) const {
    Process::Options opts = TerminalOptions(dir_.path(), config_, 0, 0, saida);
    for (const auto& [k, v] : env_) opts.env[k] = v;
    return opts;
  }

  void Login() {
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
  }

  // The ports a start was given, once its HTTP line is out; false when it is
  // not within the time a start is given.
  bool Portas(Process& p) {
    const int http = p.WaitForHttpPort(seconds(30));
    if (http == 0) return false;
    grpc_ = p.ListeningPort("GRPC");
    http_ = http;
    return true;
  }

  void Inicia() {
    pdv_ = std::make_unique<Process>(Programa("saida.log"));
    ASSERT_TRUE(Portas(*pdv_)) << pdv_->Output();
    // The health route says when this start serves, within the time a start
    // is given.
    const auto ate = std::chrono::steady_clock::now() + seconds(30);
    while (Http(http_, "GET", "/api/health").status == 0 &&
           std::chrono::steady_clock::now() < ate) {
      std::this_thread::sleep_for(milliseconds(50));
    }
  }

  // Kills the running program, then starts and kills it again at random
  // moments, DV_CRASH_ROUNDS times (5 by default); "" when every round came
  // up. `loop_` keeps the seed that repeats the run.
  std::string MataEmRodadas() {
    pdv_->Signal(SIGKILL);
    pdv_->Wait(seconds(10));
    CrashLoopOptions options;
    const char* rodadas = std::getenv("DV_CRASH_ROUNDS");
    options.rounds = rodadas && *rodadas ? std::atoi(rodadas) : 5;
    options.min_run = milliseconds(100);
    options.max_run = milliseconds(1500);
    // Each round on ports of its own: the callers' requests follow them.
    options.ready = [this](Process& p) { return Portas(p); };
    loop_ = std::make_unique<CrashLoop>(options);
    return loop_->Run([this](int rodada) {
      return std::make_unique<Process>(Programa("rodada-" + std::to_string(rodada) + ".log"));
    });
  }

  std::string Banco() const { return dir_.path() + "/data/dorvesta.db"; }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
  }

  Reply Emite(const json& itens, const json& extra = json::object()) {
    json nota = {
        {"produtos", itens},
        {"pagamentos",
         {{{"formaPagamentoCodigo", "01"}, {"formaPagamentoNome", "DINHEIRO"}, {"valor", 1000}}}}};
    nota.update(extra);
    return Call("POST", "/api/nfce/emitir", json{{"nota", nota}}.dump());
  }

  // Runs one statement on the terminal's file from outside the program.
  void Sql(const std::string& sql) {
    auto db = db::Sqlite::Open(Banco());
    ASSERT_TRUE(db.ok()) << db.status();
    auto r = (*db)->Exec(sql);
    ASSERT_TRUE(r.ok()) << r.status();
    ASSERT_TRUE((*db)->Close().ok());
  }
  int64_t Conta(const std::string& sql) {
    auto db = db::Sqlite::Open(Banco());
    EXPECT_TRUE(db.ok()) << db.status();
    auto rows = (*db)->QueryAll(sql, {});
    EXPECT_TRUE(rows.ok()) << rows.status();
    int64_t n = -1;
    if (rows.ok() && !rows->empty()) n = std::get<int64_t>(rows->front().front());
    EXPECT_TRUE((*db)->Close().ok());
    return n;
  }
  // The text columns of every row a query yields, read from outside the program.
  std::vector<std::vector<std::string>> Linhas(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto db = db::Sqlite::Open(Banco());
    EXPECT_TRUE(db.ok()) << db.status();
    if (!db.ok()) return out;
    auto rows = (*db)->QueryAll(sql, {});
    EXPECT_TRUE(rows.ok()) << rows.status();
    if (rows.ok()) {
      for (const auto& r : *rows) {
        std::vector<std::string> linha;
        for (const auto& v : r) {
          const auto* t = std::get_if<std::string>(&v);
          linha.push_back(t ? *t : std::string());
        }
        out.push_back(std::move(linha));
      }
    }
    EXPECT_TRUE((*db)->Close().ok());
    return out;
  }
  // The signed XML the terminal keeps for each access key.
  std::map<std::string, std::string> XmlsGuardados() {
    std::map<std::string, std::string> out;
    for (auto& l : Linhas("SELECT chave, xml FROM nfce_xml_assinado")) out[l[0]] = l[1];
    return out;
  }
  int64_t Notas() { return Conta("SELECT count(*) FROM org_org1 WHERE collection = 'dfe_nfce'"); }
  // Queue rows of notes, pending or already sent by the terminal's own sync loop.
  int64_t Filas() {
    return Conta(
        "SELECT count(*) FROM sync_queue WHERE entity_type = 'nfe' AND operation = 'create'");
  }
  int64_t FilasPendentes() {
    return Conta(
        "SELECT count(*) FROM sync_queue WHERE entity_type = 'nfe' AND status != 'synced'");
  }

  std::string UltimaSincronizacao() {
    Reply st = Call("GET", "/api/pdv/sync/status");
    json j = JsonOf(st);
    return j.is_object() && j.contains("lastSyncAt") ? j["lastSyncAt"].dump() : "";
  }

  // One sync cycle (device check, push, pull) started and seen to end. The
  // panel shows whole seconds, so the cycle starts in a later second.
  // Two rounds: a sync already running when the cloud changed (the start-up
  // one, say) may end the first wait without having read the change.
  void Sincroniza() {
    for (int rodada = 0; rodada < 2; ++rodada) {
      const std::string antes = UltimaSincronizacao();
      std::this_thread::sleep_for(milliseconds(1100));
      Reply r = Call("POST", "/api/pdv/sync/now", "{}");
      ASSERT_EQ(r.status, 200) << r.body;
      for (int i = 0; i < 200 && UltimaSincronizacao() == antes; ++i)
        std::this_thread::sleep_for(milliseconds(100));
      ASSERT_NE(UltimaSincronizacao(), antes) << pdv_->Output();
    }
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::unique_ptr<CrashLoop> loop_;
  std::string config_, token_;
  // Read by the callers' request threads while a crash round moves them.
  std::atomic<int> http_{0}, grpc_{0};
  // More environment for the program's next start.
  std::map<std::string, std::string> env_;
};

class DanfceE2eTest : public EmissaoE2eTest {
 protected:
  // The terminal up with a company certificate file made now (none is kept
  // in the repository) delivered through the synced registry.
  void SobeComCertificado(const std::string& pfx,
                          const std::string& validade = "2099-01-01T00:00:00Z",
                          Opcoes o = Opcoes()) {
    o.configuracao = Configuracao("h", kCertificado, validade);
    Sobe(o);
    if (pfx.empty()) return;  // configured but never delivered
    ASSERT_TRUE(cloud_
                    ->Control("POST", "master-data",
                              {{"entities",
                                {CertificadoSincronizado(kCertificado, absl::Base64Escape(pfx))}}})
                    .ok());
    Reply r = Call("POST", "/api/pdv/sync/recarrega-cadastros", "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string arquivo = dir_.path() + "/data/dfe/" + kCertificado;
    for (int i = 0; i < 100 && !std::filesystem::exists(arquivo); ++i)
      std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(arquivo)) << pdv_->Output();
  }

  // Homologation prints its own text for the first item: "A & B <X>" is the
  // second.
  std::string EmiteUma() {
    Reply r = Emite({{{"codigo", "C1"}, {"quantidade", 1}}, {{"codigo", "C4"}, {"quantidade", 2}}});
    EXPECT_EQ(r.status, 200) << r.body << pdv_->Output();
    return JsonOf(r)["id"];
  }

  Reply Danfe(const std::string& id, const std::string& tipo) {
    return Call("POST", "/api/nfce/danfe", json{{"ids", {id}}, {"danfeTipo", tipo}}.dump());
  }

  // The company configuration changed in the cloud and seen by the terminal
  // (its phone tells the versions apart: give each a phone of its own).
  void MudaConfiguracao(const json& cfg) {
    ASSERT_TRUE(cloud_
                    ->Control("POST", "master-data",
                              {{"entities", {{{"type", "config"}, {"id", "cfg1"}, {"data", cfg}}}}})
                    .ok());
    ASSERT_EQ(Call("POST", "/api/pdv/sync/recarrega-cadastros", "{}").status, 200);
    for (int i = 0; i < 100; ++i) {
      json atual = JsonOf(Call("GET", "/api/config"));
      if (atual.contains("config")) atual = atual["config"];
      if (atual.value("telefone", "") == cfg.value("telefone", "")) return;
      std::this_thread::sleep_for(milliseconds(100));
    }
    FAIL() << "configuração não chegou ao terminal: " << Call("GET", "/api/config").body;
  }

  // A signed lote against the authority's published schema: the reform
  // package when it carries IBS/CBS groups, else the layout in force.
  static absl::Status EsquemaAceita(const std::string& xml) {
    const bool reforma = xml.find("<IBSCBS>") != std::string::npos;
    return dfecomponent::testing::ValidaXsd(xml, reforma ? "PL_010_V1.30" : "PL_009_V4",
                                            "enviNFe_v4.00.xsd");
  }

  // What xmlsec1 says of a signed lote, with the company certificate's key.
  bool AssinaturaConfere(const std::string& xml) {
    const std::string pem =
        dir_.Write("empresa.pem", pfx::testing::CertPem(pfx::testing::SharedPki().leaf.get()));
    const std::string arquivo = dir_.Write("lote.xml", xml);
    const std::string cmd =
        "xmlsec1 --verify --id-attr:Id http://www.portalfiscal.inf.br/nfe:infNFe "
        "--pubkey-cert-pem " +
        pem + " " + arquivo + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
};

}  // namespace
}  // namespace dv::testing
