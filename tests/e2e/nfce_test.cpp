// The counter's NFC-e API on the real terminal program: a note created,
// read, refused an update, deleted while editable; the NF-e API is absent;
// operations not built yet answer "not implemented"; gRPC reaches the same
// service.
#include <grpcpp/grpcpp.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "apps/dfe/nfe/nfe.grpc.pb.h"
#include "apps/pdv/testing/rotas.h"
#include "apps/sync/device/master_data.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gtest/gtest.h"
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

// The company configuration the cloud holds: an issuer the note's rules
// accept, NFC-e in homologation, series 1.
json ConfigComDfe() {
  return {{"id", "cfg1"},
          {"nome", "LOJA UM LTDA"},
          {"cpfCnpj", "11222333000181"},
          {"ie", "110042490114"},
          {"endCep", "01001000"},
          {"endEndereco", "PRACA DA SE"},
          {"endNumero", "100"},
          {"endBairro", "SE"},
          {"endCidade", "SAO PAULO"},
          {"endCidadeCodigo", "3550308"},
          {"endUf", "SP"},
          {"telefone", "1133334444"},
          {"dfe",
           {{"regimeTributario", "SIMPLES"},
            {"nfceConfig", {{"ambientePadrao", "h"}, {"seriePadrao", 1}}}}}};
}

// A named recipient with the document and address the recipient rules ask.
json Destinataria() {
  return {{"nome", "maria"},
          {"cpfCnpj", "52998224725"},
          {"endCep", "01001000"},
          {"endEndereco", "RUA DIREITA"},
          {"endNumero", "10"},
          {"endBairro", "CENTRO"},
          {"endCidade", "SAO PAULO"},
          {"endCidadeCod", "3550308"},
          {"endUf", "SP"}};
}

class NfceE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { Sobe(ConfigComDfe()); }

  // Starts the cloud and the terminal with the given configuration synced.
  // extras: more master-data entities {type, id, data}, in the cloud and
  // already in the terminal's cache; seed: runs on the terminal's database
  // before the terminal starts.
  void Sobe(const json& configuracao, const json& extras = json::array(),
            const std::function<void(const std::shared_ptr<db::Sqlite>&)>& seed = nullptr) {
    auto p = fakecloud::testing::FakeCloudProcess::Start();
    ASSERT_TRUE(p.ok()) << p.status();
    cloud_ = std::move(*p);
    ASSERT_TRUE(CadastraCaixa(*cloud_).ok());
    json users = json::array();
    users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana"));
    ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
    json entidades = json::array();
    entidades.push_back(
        {{"type", "org"}, {"id", "org1"}, {"data", {{"id", "org1"}, {"name", "Loja Um"}}}});
    entidades.push_back({{"type", "config"}, {"id", "cfg1"}, {"data", configuracao}});
    for (const auto& e : extras) entidades.push_back(e);
    ASSERT_TRUE(cloud_->Control("POST", "master-data", {{"entities", entidades}}).ok());
    std::filesystem::create_directories(dir_.path() + "/data");
    {
      // The configuration as an earlier master-data load left it, so the
      // terminal serves it from the start.
      auto db = db::Sqlite::Open(dir_.path() + "/data/dorvesta.db");
      ASSERT_TRUE(db.ok()) << db.status();
      sync::MasterDataSync cache(*db, "org1");
      Context ctx;
      ASSERT_TRUE(cache.Initialize(ctx).ok());
      ASSERT_TRUE(cache.UpsertEntity(ctx, "config", "cfg1", configuracao.dump(), false).ok());
      for (const auto& e : extras) {
        ASSERT_TRUE(cache
                        .UpsertEntity(ctx, e["type"].get<std::string>(), e["id"].get<std::string>(),
                                      e["data"].dump(), false)
                        .ok());
      }
      if (seed) seed(*db);
      ASSERT_TRUE((*db)->Close().ok());
    }
    dir_.Write("data/device.json", json{{"deviceId", "dev-1"},
                                        {"deviceName", "Caixa 1"},
                                        {"sequencePrefix", "A1"},
                                        {"orgId", "org1"},
                                        {"environment", "h"},
                                        {"cloudUrl", cloud_->url()},
                                        {"segredo", kSecret},
                                        {"serieNfce", 1}}
                                       .dump());
    config_ = dir_.Write(
        "config_dorvesta.yaml",
        std::string("env: dev\n") + "pdv:\n  cloud_url: " + cloud_->url() + "\n  org_id: org1\n" +
            "security:\n  jwt:\n    token: chave-de-sessao-das-notas-0123456789\n");
    Process::Options opts = TerminalOptions(dir_.path(), config_, 0, 0);
    pdv_ = std::make_unique<Process>(opts);
    ASSERT_TRUE(pdv_->WaitForOutput("HTTP server listening on port", seconds(30)))
        << pdv_->Output();
    http_ = pdv_->ListeningPort("HTTP");
    grpc_ = pdv_->ListeningPort("GRPC");
    for (int i = 0; i < 100 && Http(http_, "GET", "/api/health").status == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    token_ = JsonOf(login)["token"];
    // The configuration arrives with the first master-data load.
    Reply cfg;
    for (int i = 0; i < 300; ++i) {
      cfg = Call("GET", "/api/config");
      if (cfg.status == 200) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_EQ(cfg.status, 200) << cfg.body << pdv_->Output();
  }

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "") {
    return Http(http_, method, target, body, {"token: " + token_});
  }

  TempDir dir_;
  std::unique_ptr<fakecloud::testing::FakeCloudProcess> cloud_;
  std::unique_ptr<Process> pdv_;
  std::string config_, token_;
  int http_ = 0, grpc_ = 0;
};

TEST_F(NfceE2eTest, CreateReadUpdateDelete) {
  Reply created = Call("POST", "/api/nfce/create",
                       json{{"nfe",
                             {{"obs", "balcão  dois"},
                              {"localEntrega", {{"nome", "sem endereço"}}},
                              {"pessoa", Destinataria()}}}}
                           .dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = JsonOf(created)["nfe"]["id"];
  EXPECT_EQ(id.size(), 27u);

  Reply got = Call("GET", "/api/nfce/" + id);
  ASSERT_EQ(got.status, 200) << got.body;
  json n = JsonOf(got)["nfe"];
  EXPECT_EQ(n["fields"]["version"], 1);
  EXPECT_EQ(n["situacao"], "DIGITADA");
  EXPECT_EQ(n["tipo"], "nfce");
  EXPECT_EQ(n["tipoAmbiente"], "h");
  EXPECT_EQ(n["serie"], 1);
  EXPECT_EQ(n["formaEmissao"], "nor");
  EXPECT_EQ(n["formaEmissaoDescricao"], "NORMAL");
  EXPECT_EQ(n["obs"], "BALCAO DOIS");
  EXPECT_EQ(n["pessoa"]["nome"], "MARIA");
  EXPECT_TRUE(n["localEntrega"].is_null()) << n["localEntrega"];

  Reply listed = Call("POST", "/api/nfce/list", json{{"situacoes", {"DIGITADA"}}}.dump());
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(JsonOf(listed)["nfeList"].size(), 1u);

  Reply put = Call("PUT", "/api/nfce/update", json{{"id", id}, {"nfe", {{"obs", "x"}}}}.dump());
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(JsonOf(put)["code"], 9);
  EXPECT_EQ(JsonOf(put)["message"], "Atualização não implementada para este registro");

  Reply pago =
      Call("POST", "/api/nfce/volumes",
           json{{"nfeId", id}, {"volume", {{"quantidade", 2}, {"especie", "CAIXA"}}}}.dump());
  EXPECT_EQ(pago.status, 200) << pago.body;
  EXPECT_EQ(JsonOf(pago)["nfe"]["volumes"].size(), 1u);

  // The XML is downloaded from the cloud once the note is transmitted: the
  // route answers the terminal's note service.
  Reply link = Call("GET", "/api/nfce/download-link-xml/" + id);
  EXPECT_EQ(link.status, 400) << link.body;
  EXPECT_EQ(JsonOf(link)["code"], 9) << link.body;
  EXPECT_EQ(JsonOf(link)["message"], "download do XML disponível apenas na nuvem") << link.body;

  EXPECT_EQ(Call("DELETE", "/api/nfce/" + id).status, 200);
  EXPECT_EQ(Call("GET", "/api/nfce/" + id).status, 404);

  // The emission is the terminal's own; the NF-e API is not served.
  Reply emitir = Call("POST", "/api/nfce/emitir", "{}");
  EXPECT_EQ(emitir.status, 400);
  EXPECT_EQ(JsonOf(emitir)["message"], "Informe a nota a emitir");
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/nfe/create"}, {"GET", "/api/nfe/x"}, {"GET", "/api/public/nfe/link/t"}}) {
    Reply r = Call(method, path, method == "POST" ? "{}" : "");
    EXPECT_TRUE(r.status == 404 || r.status == 405)
        << method << " " << path << " " << r.status << " " << r.body;
  }
}

TEST_F(NfceE2eTest, GrpcCallsReachTheService) {
  auto stub = ::nfe::NfceService::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(grpc_),
                                                              grpc::InsecureChannelCredentials()));
  // A gRPC call is no gateway call: a given id reaches the store, which
  // refuses it the second time.
  for (int vez = 0; vez < 2; ++vez) {
    grpc::ClientContext cc;
    cc.AddMetadata("token", token_);
    cc.set_deadline(std::chrono::system_clock::now() + seconds(10));
    ::nfe::CreateNfeRequest req;
    req.mutable_nfe()->set_id("meu-id");
    ::nfe::CreateNfeResponse resp;
    grpc::Status st = stub->Create(&cc, req, &resp);
    if (vez == 0) {
      ASSERT_TRUE(st.ok()) << st.error_message();
      EXPECT_EQ(resp.nfe().id(), "meu-id");
      EXPECT_EQ(resp.nfe().situacao(), "DIGITADA");
    } else {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::ALREADY_EXISTS) << st.error_message();
    }
  }

  grpc::ClientContext cc2;
  cc2.AddMetadata("token", token_);
  cc2.set_deadline(std::chrono::system_clock::now() + seconds(10));
  ::nfe::EmitirNfeRequest emitir;
  ::nfe::EmitirNfeResponse out;
  grpc::Status st2 = stub->EmitirNfe(&cc2, emitir, &out);
  EXPECT_EQ(st2.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(st2.error_message(), "Informe a nota a emitir");
}

// A note the tax authority would refuse is refused at creation with all of
// its reasons, and nothing is stored.
TEST_F(NfceE2eTest, CreateRefusesWhatTheRulesRefuse) {
  const std::string avulsa =
      "Nao pode usar a série '895' (ou no intervalo entre 890 e 899) pois esse número \né "
      "específico para "
      "emissão de nota avulsa através do site do fisco";
  struct Case {
    std::string nome;
    json nfe;
    std::vector<std::string> reasons;
  } cases[] = {
      {"série avulsa", {{"serie", 895}}, {avulsa}},
      {"local de entrega",
       {{"localEntrega",
         {{"nome", "deposito"},
          {"endereco", "RUA B"},
          {"numero", "5"},
          {"bairro", "CENTRO"},
          {"cidade", "SAO PAULO"},
          {"cidadeCod", "3550308"},
          {"uf", "SP"}}}},
       {"O local de entrega só pode ser informado na NF-e"}},
      {"os dois",
       {{"serie", 895}, {"localEntrega", {{"endereco", "RUA B"}, {"numero", "5"}}}},
       {avulsa, "O local de entrega só pode ser informado na NF-e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Reply r = Call("POST", "/api/nfce/create", json{{"nfe", c.nfe}}.dump());
    ASSERT_EQ(r.status, 400) << r.body;
    json b = JsonOf(r);
    EXPECT_EQ(b["code"], 3) << r.body;
    // The message is the collector's list: every reason, in order.
    json lista = json::parse(b["message"].get<std::string>(), nullptr, false);
    ASSERT_TRUE(lista.is_object()) << r.body;
    std::vector<std::string> reasons;
    for (const auto& v : lista["Validations"]) reasons.push_back(v["Message"]);
    EXPECT_EQ(reasons, c.reasons) << r.body;
  }
  Reply listed = Call("POST", "/api/nfce/list", "{}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(JsonOf(listed)["nfeList"].empty()) << listed.body;
}

// A company in SP under the normal regime without a default rule, one
// complete rule (no CFOP, ICMS 00 at 18 %), an NCM in force and a product.
json ConfigNormal() {
  json c = ConfigComDfe();
  c["dfe"]["regimeTributario"] = "NORMAL";
  return c;
}
json RegraNormal() {
  return {{"id", "t1"},
          {"nome", "VENDA NORMAL"},
          {"icmsCstNormal", "00"},
          {"icmsAliquota", 18},
          {"icmsOrigem", "0"},
          {"icmsModalidadeCalculo", "3"},
          {"pisCst", "01"},
          {"cofinsCst", "01"},
          {"ipiCst", "99"},
          {"ibsCbsCst", "000"},
          {"ibsCbsClassificacaoTributaria", "000001"}};
}
json Produto(bool comRegra = true) {
  json p = {{"id", "p1"},
            {"nome", "ARROZ TIPO 1"},
            {"ncm", "10063021"},
            {"un", "UN"},
            {"codigoProduto", "123"}};
  if (comRegra) p["tributacaoId"] = "t1";
  return p;
}
json Ncm(bool revogado) {
  json n = {{"id", "n1"}, {"codigo", "10063021"}, {"descricao", "ARROZ"}};
  if (revogado) {
    n["status"] = "DESCONTINUADO";
    n["substitutos"] = {{{"codigo", "10063011"}, {"descricao", "Cereais > Arroz > Parboilizado"}},
                        {{"codigo", "10063019"}, {"descricao", "Cereais > Arroz > Outros"}}};
  }
  return n;
}
json Cadastro(bool revogado, bool comRegra) {
  return json::array({{{"type", "tributacao"}, {"id", "t1"}, {"data", RegraNormal()}},
                      {{"type", "ncm"}, {"id", "n1"}, {"data", Ncm(revogado)}},
                      {{"type", "produto"}, {"id", "p1"}, {"data", Produto(comRegra)}}});
}

class NfceItensE2eTest : public NfceE2eTest {
 protected:
  void SetUp() override {}
  json Nota(const std::string& id) {
    Reply r = Call("GET", "/api/nfce/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["nfe"];
  }
  std::string Cria() {
    Reply created = Call("POST", "/api/nfce/create", json{{"nfe", {{"obs", "balcao"}}}}.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    return JsonOf(created)["nfe"]["id"];
  }
  Reply Adiciona(const std::string& id) {
    return Call("POST", "/api/nfce/produtos",
                json{{"nfeId", id},
                     {"produto",
                      {{"produtoId", "p1"},
                       {"produtoNome", "ARROZ TIPO 1"},
                       {"quantidade", 2},
                       {"valorUnitario", 10}}}}
                    .dump());
  }
};

TEST_F(NfceItensE2eTest, ItemsTakeTheirProductsTaxesAndKeepTheTotals) {
  Sobe(ConfigNormal(), Cadastro(false, true));
  const std::string id = Cria();
  Reply add = Adiciona(id);
  ASSERT_EQ(add.status, 200) << add.body;
  json item = JsonOf(add)["produto"];
  EXPECT_EQ(item["cfop"], "5102");
  EXPECT_EQ(item["tributacaoId"], "t1");
  EXPECT_EQ(item["impostos"]["icms"]["baseValor"], 20);
  EXPECT_EQ(item["impostos"]["icms"]["valor"], 3.6);
  for (const json& n : {JsonOf(add)["nfe"], Nota(id)}) {
    EXPECT_EQ(n["total"], 20);
    EXPECT_EQ(n["valorIcms"], 3.6);
  }

  item["quantidade"] = 3;
  const std::string itemId = item["id"];
  Reply put =
      Call("PUT", "/api/nfce/produtos/" + itemId, json{{"nfeId", id}, {"produto", item}}.dump());
  ASSERT_EQ(put.status, 200) << put.body;
  for (const json& n : {JsonOf(put)["nfe"], Nota(id)}) {
    EXPECT_EQ(n["total"], 30);
    EXPECT_EQ(n["valorIcms"], 5.4);
  }

  Reply del = Call("DELETE", "/api/nfce/" + id + "/produtos/" + itemId);
  ASSERT_EQ(del.status, 200) << del.body;
  json n = Nota(id);
  EXPECT_EQ(n.value("total", 0.0), 0);
  EXPECT_EQ(n.value("valorIcms", 0.0), 0);
  EXPECT_TRUE(n["produtos"].empty()) << n;

  // Reprint needs ids; returns need the NF-e service, which the counter does not run.
  Reply reimp = Call("POST", "/api/nfce/gera-reimpressao", json{{"ids", json::array()}}.dump());
  EXPECT_EQ(reimp.status, 400);
  EXPECT_EQ(JsonOf(reimp)["code"], 3);
  EXPECT_EQ(JsonOf(reimp)["message"],
            "Não foi informada nenhuma ID para geração de NF-e de reimpressao");
  Reply dev = Call("POST", "/api/nfce/gerar-devolucao", json{{"ids", {"x"}}}.dump());
  EXPECT_EQ(dev.status, 400) << dev.body;
  EXPECT_EQ(JsonOf(dev)["code"], 9);
  EXPECT_EQ(Call("GET", "/api/nfce/" + id).status, 200) << "the terminal keeps serving";
}

TEST_F(NfceItensE2eTest, ARevokedNcmStopsTheItem) {
  Sobe(ConfigNormal(), Cadastro(true, true));
  const std::string id = Cria();
  Reply add = Adiciona(id);
  EXPECT_EQ(add.status, 400) << add.body;
  EXPECT_EQ(JsonOf(add)["code"], 9);
  EXPECT_EQ(
      JsonOf(add)["message"],
      "NCM 10063021 (produto 'ARROZ TIPO 1') foi revogado pela Receita. Use no lugar um destes: | "
      "10063011 — "
      "Parboilizado | 10063019 — Outros | Atualize o cadastro com um NCM vigente antes de emitir.");
  EXPECT_TRUE(Nota(id)["produtos"].empty());
}

TEST_F(NfceItensE2eTest, AProductWithoutRuleStopsTheItem) {
  Sobe(ConfigNormal(), Cadastro(false, false));
  const std::string id = Cria();
  Reply add = Adiciona(id);
  EXPECT_EQ(add.status, 400) << add.body;
  EXPECT_EQ(JsonOf(add)["code"], 3);
  EXPECT_EQ(JsonOf(add)["message"], "Tributação nao encontrada para o produto 'ARROZ TIPO 1'");
  EXPECT_TRUE(Nota(id)["produtos"].empty());
}

// A note the counter issued in contingency stays byte for byte as printed.
TEST_F(NfceItensE2eTest, TheContingencyNoteIsNotEdited) {
  Sobe(ConfigNormal(), Cadastro(false, true), [](const std::shared_ptr<db::Sqlite>& db) {
    auto store = dao::sqlitejson::NewSQLDataBase(db, "dfe_nfce", ::nfe::Nfe::default_instance());
    store->option.field_snake_case = true;
    ::nfe::Nfe n;
    n.set_id("cont");
    n.set_tipo("nfce");
    n.set_situacao("PENDENTE");
    n.set_forma_emissao("cont");
    auto* item = n.add_produtos();
    item->set_id("i1");
    item->set_produto_id("p1");
    item->set_quantidade(1);
    item->set_valor_unitario(5);
    ASSERT_TRUE(
        store->Create(Context().WithValue(std::string("org"), std::string("org1")), n).ok());
  });
  auto guardado = [this] {
    auto db = db::Sqlite::Open(dir_.path() + "/data/dorvesta.db");
    EXPECT_TRUE(db.ok());
    auto rows =
        (*db)->QueryAll("SELECT doc FROM \"org_org1\" WHERE collection = 'dfe_nfce' AND id = ?",
                        {std::string("cont")});
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    return rows.ok() && rows->size() == 1 ? std::get<std::string>(rows->front()[0]) : std::string();
  };
  const std::string antes = guardado();
  ASSERT_FALSE(antes.empty());
  const std::vector<std::pair<std::string, json>> pedidos = {
      {"/api/nfce/produtos",
       {{"nfeId", "cont"},
        {"produto", {{"produtoId", "p1"}, {"quantidade", 2}, {"valorUnitario", 10}}}}},
      {"/api/nfce/itens/alteracao-conjunta",
       {{"nfeId", "cont"}, {"tributacao", {{"cfop", "5405"}}}}},
  };
  for (const auto& [rota, corpo] : pedidos) {
    Reply r = Call("POST", rota, corpo.dump());
    EXPECT_EQ(r.status, 400) << rota << " " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], 9) << rota;
  }
  Reply put = Call("PUT", "/api/nfce/produtos/i1",
                   json{{"nfeId", "cont"}, {"produto", {{"id", "i1"}, {"quantidade", 3}}}}.dump());
  EXPECT_EQ(put.status, 400) << put.body;
  EXPECT_EQ(JsonOf(put)["code"], 9);
  EXPECT_EQ(guardado(), antes);
}

// The terminal never talks to the tax authority: the operations that end
// there run their own checks, then answer that only the cloud does them,
// the note unchanged, and the terminal keeps serving.
class NfceSoNaNuvemE2eTest : public NfceE2eTest {
 protected:
  static constexpr char kChave[] = "35261211222333000181650010000000051000000051";
  void SetUp() override {
    json cfg = ConfigComDfe();
    cfg["dfe"]["certificado"] = {{"arquivoNome", "empresa.pfx"},
                                 {"validade", "2099-01-01T00:00:00Z"}};
    Sobe(cfg, json::array(), [](const std::shared_ptr<db::Sqlite>& db) {
      auto store = dao::sqlitejson::NewSQLDataBase(db, "dfe_nfce", ::nfe::Nfe::default_instance());
      store->option.field_snake_case = true;
      // An NFC-e the cloud authorised and the terminal received back.
      ::nfe::Nfe n;
      n.set_id("autorizada");
      n.set_tipo("nfce");
      n.set_tipo_ambiente("h");
      n.set_situacao("AUTORIZADA");
      n.set_forma_emissao("cont");
      n.set_numero(5);
      n.set_serie(1);
      n.set_chave(kChave);
      n.set_protocolo("135260000000042");
      n.mutable_data_hora_autorizacao()->set_seconds(1797000000);
      ASSERT_TRUE(
          store->Create(Context().WithValue(std::string("org"), std::string("org1")), n).ok());
    });
  }
  std::string Guardada() {
    auto db = db::Sqlite::Open(dir_.path() + "/data/dorvesta.db");
    EXPECT_TRUE(db.ok());
    auto rows =
        (*db)->QueryAll("SELECT doc FROM \"org_org1\" WHERE collection = 'dfe_nfce' AND id = ?",
                        {std::string("autorizada")});
    EXPECT_TRUE(rows.ok() && rows->size() == 1);
    return rows.ok() && rows->size() == 1 ? std::get<std::string>(rows->front()[0]) : std::string();
  }
};

TEST_F(NfceSoNaNuvemE2eTest, CloudOnlyOperationsAnswerPlainly) {
  const std::string motivo = "CLIENTE DESISTIU DA COMPRA";
  Reply created = Call("POST", "/api/nfce/create", json{{"nfe", {{"obs", "balcao"}}}}.dump());
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string digitada = JsonOf(created)["nfe"]["id"];
  const std::string antes = Guardada();
  ASSERT_FALSE(antes.empty());

  struct Caso {
    std::string metodo, rota;
    json corpo;
    int status, code;
    std::string mensagem;
  };
  const std::string soNaNuvem = "Operação da NFC-e disponível apenas na nuvem";
  const std::vector<Caso> casos = {
      {"POST", "/api/nfce/cancelar", json::object(), 400, 3,
       "Id da NF-e nao passado como parametro"},
      {"POST",
       "/api/nfce/cancelar",
       {{"id", "nao-existe"}, {"motivoCancelamento", motivo}},
       404,
       5,
       "Nota Fiscal nao encontrada com id nao-existe"},
      {"POST",
       "/api/nfce/cancelar",
       {{"id", digitada}, {"motivoCancelamento", motivo}},
       400,
       3,
       "Para cancelar uma Nota fiscal, é preciso que a mesma esteja autorizada. Situação dessa "
       "nota :'DIGITADA'"},
      {"POST",
       "/api/nfce/cancelar",
       {{"id", "autorizada"}, {"motivoCancelamento", motivo}},
       400,
       9,
       soNaNuvem},
      {"POST",
       "/api/nfce/cancela-ou-gera-devolucao",
       {{"id", "autorizada"}, {"motivo", motivo}},
       400,
       9,
       soNaNuvem},
      {"POST",
       "/api/nfce/consulta-protocolo-chave",
       {{"id", "autorizada"}, {"numero", 5}, {"chave", kChave}},
       400,
       9,
       soNaNuvem},
      {"GET", "/api/nfce/ws-status/nfce", nullptr, 400, 9, soNaNuvem},
      {"POST",
       "/api/nfce/envia-xml",
       {{"ids", {"autorizada"}}, {"email", "a@b.com"}},
       400,
       9,
       soNaNuvem},
      {"POST", "/api/nfce/envia-xmls-periodo", {{"email", "a@b.com"}}, 400, 9, soNaNuvem},
      {"POST", "/api/nfce/autorizada/ai/explain-rejection", json::object(), 400, 9,
       "Este documento não tem rejeição registrada."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.rota + " " + (c.corpo.is_null() ? std::string() : c.corpo.dump()));
    Reply r = Call(c.metodo, c.rota, c.corpo.is_null() ? "" : c.corpo.dump());
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << r.body;
    EXPECT_EQ(JsonOf(r)["message"], c.mensagem) << r.body;
  }
  EXPECT_EQ(Guardada(), antes) << "the note is unchanged";
  EXPECT_EQ(JsonOf(Call("GET", "/api/nfce/" + digitada))["nfe"]["situacao"], "DIGITADA");
  EXPECT_EQ(Call("GET", "/api/nfce/autorizada").status, 200) << "the terminal keeps serving";
  // The voiding of number ranges is not built into the terminal.
  Reply inutiliza = Call("POST", "/api/inutilizacoes/envia", "{}");
  EXPECT_TRUE(inutiliza.status == 404 || inutiliza.status == 405) << inutiliza.body;
}

class NfceSemDfeE2eTest : public NfceE2eTest {
 protected:
  void SetUp() override { Sobe({{"id", "cfg1"}, {"nome", "LOJA UM LTDA"}}); }
};

TEST_F(NfceSemDfeE2eTest, CreateAsksForTheFiscalSettings) {
  Reply created = Call("POST", "/api/nfce/create", json{{"nfe", {{"obs", "x"}}}}.dump());
  EXPECT_EQ(created.status, 400) << created.body;
  EXPECT_EQ(JsonOf(created)["code"], 9);
  EXPECT_EQ(JsonOf(created)["message"],
            "Configure a emissão de notas fiscais da empresa antes de emitir");
  Reply listed = Call("POST", "/api/nfce/list", "{}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(JsonOf(listed)["nfeList"].empty());
}

}  // namespace
}  // namespace dv::testing
