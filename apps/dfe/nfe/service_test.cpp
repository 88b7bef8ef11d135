// The note service over a real SQLite store: creation with the company's
// defaults, the terminal's uploads, deletion, lists, numbering, the tax on
// top, and the sub-record operations over the gateway.
#include "apps/dfe/nfe/service.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "apps/app/config/config.h"
#include "models/context_helpers.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;
using nlohmann::json;
using ::nfe::Nfe;

Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// Numbering sequences kept in memory, with the local store's GetNext.
class SequenciasEmMemoria : public sequencial::SequencialServiceClient {
 public:
  std::map<std::string, ::sequencial::Sequencial> registros;

  absl::StatusOr<::sequencial::CreateResponse> Create(const Context&,
                                                      const ::sequencial::CreateRequest& r) override {
    registros[r.sequencial().id()] = r.sequencial();
    ::sequencial::CreateResponse out;
    *out.mutable_sequencial() = r.sequencial();
    return out;
  }
  absl::StatusOr<::sequencial::UpdateResponse> Update(const Context&,
                                                      const ::sequencial::UpdateRequest& r) override {
    auto it = registros.find(r.id());
    if (it == registros.end()) return absl::NotFoundError("sequencial não encontrado");
    it->second.set_current_sequence(r.sequencial().current_sequence());
    return ::sequencial::UpdateResponse();
  }
  absl::StatusOr<::sequencial::DeleteResponse> Delete(const Context&, const ::sequencial::DeleteRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context&, const ::sequencial::ListRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context&, const ::sequencial::GetRequest& r) override {
    auto it = registros.find(r.id());
    if (it == registros.end()) return absl::NotFoundError("sequencial não encontrado");
    ::sequencial::GetResponse out;
    *out.mutable_sequencial() = it->second;
    return out;
  }
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(const Context&,
                                                        const ::sequencial::GetNextRequest& r) override {
    auto& s = registros[r.id()];
    s.set_id(r.id());
    s.set_current_sequence(s.current_sequence() + 1);
    ::sequencial::GetNextResponse out;
    out.set_number(s.current_sequence());
    return out;
  }
};

::config::Config ConfigComDfe() {
  ::config::Config c;
  c.set_id("cfg1");
  c.mutable_dfe()->set_regime_tributario("SIMPLES");
  c.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
  c.mutable_dfe()->mutable_nfce_config()->set_serie_padrao(1);
  return c;
}

class NotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoNfce, Nfe::default_instance());
    auto server = NewNfeServer(kNfceService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    seq_ = std::make_shared<SequenciasEmMemoria>();
    Dependencias deps;
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
    deps.Sequencial = seq_;
    Dao2 dao{store_};
    svc_ = std::make_shared<Service>(::nfe::TIPO_NFCE, *server, dao, deps, /*terminal=*/true);
    svc_->InstalaGanchos();
    ASSERT_TRUE(svc_->Register(table_, mux_).ok());
    // Requests through the gateway carry the organisation as the session would.
    for (const auto* m : table_.MethodsOf(kNfceService)) {
      api::MethodHandler h = m->handler;
      ASSERT_TRUE(table_
                      .Register(m->info.full_method,
                                [h](Context& ctx, const api::Message& req) {
                                  Context c = ctx.WithValue(std::string("org"), std::string("1"));
                                  return h(c, req);
                                })
                      .ok());
    }
    config::ConfigModel app;
    app.SetText("security.admin.token", "segredo-interno");
    config::SetAppConfig(app);
  }

  // A note stored as it is (no hooks).
  Nfe Guarda(Nfe n) {
    if (n.id().empty()) n.set_id("n" + std::to_string(++seq_ids_));
    EXPECT_TRUE(store_->Create(Org(), n).ok());
    return n;
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Cria(const Nfe& n, Context ctx = Org()) {
    ::nfe::CreateNfeRequest r;
    *r.mutable_nfe() = n;
    return svc_->server().Create(ctx, r);
  }
  std::pair<int, json> Http(const std::string& method, const std::string& target, const std::string& body = "") {
    api::HttpRequest r;
    r.method = method;
    r.SetTarget(target);
    r.body = body;
    r.headers.emplace_back("Host", "localhost:8081");
    r.remote_address = "127.0.0.1";
    api::RecordingResponseWriter w;
    mux_.ServeHTTP(w, r);
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }
  Nfe Le(const std::string& id) {
    auto r = store_->Get(Org(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }


 public:
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<SequenciasEmMemoria> seq_;
  std::shared_ptr<Service> svc_;
  ::config::Config config_ = ConfigComDfe();
  api::MethodTable table_;
  api::Mux mux_;
  int seq_ids_ = 0;
};

TEST_F(NotaTest, CreateFillsTheCompanyDefaults) {
  Nfe n;
  n.mutable_pessoa()->set_nome("  josé  da silva ");
  n.mutable_pessoa()->set_ie("123.456");
  n.mutable_local_entrega()->set_nome("sem endereço");
  n.set_obs("entregar   à tarde");
  auto r = Cria(n);
  ASSERT_TRUE(r.ok()) << r.status();
  const std::string id = r->nfe().id();
  EXPECT_EQ(id.size(), 27u);
  ::nfe::GetNfeRequest g;
  g.set_id(id);
  auto got = svc_->server().Get(Org(), g);
  ASSERT_TRUE(got.ok()) << got.status();
  const Nfe& s = got->nfe();
  EXPECT_EQ(s.fields().version(), 1);
  EXPECT_EQ(s.tipo(), "nfce");
  EXPECT_EQ(s.situacao(), "DIGITADA");
  EXPECT_EQ(s.tipo_ambiente(), "h");
  EXPECT_EQ(s.serie(), 1);
  EXPECT_EQ(s.forma_emissao(), "nor");
  EXPECT_EQ(s.forma_emissao_descricao(), "NORMAL");
  EXPECT_EQ(s.natureza_operacao(), "VENDA");
  EXPECT_EQ(s.obs(), "ENTREGAR A TARDE");
  EXPECT_EQ(s.pessoa().nome(), "JOSE DA SILVA");
  EXPECT_EQ(s.pessoa().ie(), "") << "an NFC-e recipient keeps no IE";
  EXPECT_FALSE(s.pessoa().isentoie());
  EXPECT_FALSE(s.has_local_entrega());
  EXPECT_EQ(s.account_id(), "1");
}

TEST_F(NotaTest, CreateRefusals) {
  struct Case {
    std::string nome;
    std::function<void(NotaTest&, Nfe&)> prepara;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {"sem dfe", [](NotaTest& t, Nfe&) { t.config_.clear_dfe(); }, absl::StatusCode::kFailedPrecondition,
       "Configure a emissão de notas fiscais da empresa antes de emitir"},
      {"com itens", [](NotaTest&, Nfe& n) { n.add_produtos()->set_produto_nome("X"); },
       absl::StatusCode::kUnimplemented, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    config_ = ConfigComDfe();
    Nfe n;
    c.prepara(*this, n);
    auto r = Cria(n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code) << r.status();
    if (!c.message.empty()) EXPECT_EQ(r.status().message(), c.message);
  }
  ::nfe::ListNfeRequest l;
  auto lista = svc_->server().List(Org(), l);
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(lista->nfelist_size(), 0) << "nothing stored";
}

TEST_F(NotaTest, TerminalUploadsOnlyPendingContingencyNfce) {
  struct Case {
    std::string nome, tipo, situacao, forma, protocolo;
    int serie;
    std::string erro;  // empty: stored
  } cases[] = {
      {"aceita", "nfce", "PENDENTE", "cont", "", 1, ""},
      {"sem série", "nfce", "PENDENTE", "cont", "", 0, "NFC-e do Dorvesta sem série do terminal"},
      {"com protocolo", "nfce", "PENDENTE", "cont", "135", 1, "só é aceita como NFC-e pendente"},
      {"normal", "nfce", "PENDENTE", "nor", "", 1, "só é aceita como NFC-e pendente"},
      {"digitada", "nfce", "DIGITADA", "cont", "", 1, "só é aceita como NFC-e pendente"},
      {"nfe", "nfe", "PENDENTE", "cont", "", 1, "só é aceita como NFC-e pendente"},
  };
  org::Org org;
  org.set_id("1");
  Context sync = models::SetSyncRequest(models::SetOrgInContext(Org(), &org));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Nfe n;
    n.set_tipo(c.tipo);
    n.set_situacao(c.situacao);
    n.set_forma_emissao(c.forma);
    n.set_protocolo(c.protocolo);
    n.set_serie(c.serie);
    n.set_obs("texto  como veio");
    auto r = Cria(n, sync);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      Nfe s = Le(r->nfe().id());
      EXPECT_EQ(s.account_id(), "1");
      EXPECT_EQ(s.obs(), "texto  como veio") << "stored as it came";
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_NE(r.status().message().find(c.erro), std::string::npos) << r.status();
    }
  }
}

TEST_F(NotaTest, OnlyEditableNotesAreDeleted) {
  struct Case {
    std::string tipo, situacao;
    bool apaga;
  } cases[] = {
      {"nfce", "DIGITADA", true},   {"nfce", "REJEITADA", true}, {"nfce", "PENDENTE", false},
      {"nfce", "AUTORIZADA", false}, {"nfeentrada", "ACEITA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tipo + " " + c.situacao);
    Nfe n;
    n.set_tipo(c.tipo);
    n.set_situacao(c.situacao);
    n.set_forma_emissao("cont");
    n = Guarda(n);
    auto [status, body] = Http("DELETE", "/api/nfce/" + n.id());
    if (c.apaga) {
      EXPECT_EQ(status, 200) << body;
      EXPECT_EQ(Le(n.id()).id(), "");
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(body["message"], "Somente notas DIGITADAs e REJEITADAs podem ser excluídas!");
      EXPECT_EQ(Le(n.id()).id(), n.id());
    }
  }
  auto [status, body] = Http("DELETE", "/api/nfce/naoexiste");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["message"], "Nota fiscal não encontrada");
}

TEST_F(NotaTest, TheCounterDoesNotUpdateNotes) {
  Nfe n = Guarda(Nfe());
  auto [status, body] = Http("PUT", "/api/nfce/update", json{{"id", n.id()}, {"nfe", {{"obs", "x"}}}}.dump());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["code"], 9);
  EXPECT_EQ(body["message"], "Atualização não implementada para este registro");
}

TEST(CobraImpostoPorFora, TheTaxOnTopGoesToTheSlip) {
  Nfe n;
  n.set_valor_icms_st(10);
  n.set_valor_ipi(5);
  n.set_total(115);
  n.set_total_pago(100);
  auto* p = n.add_pagamentos();
  p->set_formapagamentocodigo("15");
  p->set_valor(100);
  n.add_duplicatas()->set_valor(60);
  n.add_duplicatas()->set_valor(40);
  Service::CobraImpostoPorFora(n);
  EXPECT_DOUBLE_EQ(n.pagamentos(0).valor(), 115);
  EXPECT_DOUBLE_EQ(n.total_pago(), 115);
  EXPECT_DOUBLE_EQ(n.duplicatas(0).valor(), 69);
  EXPECT_DOUBLE_EQ(n.duplicatas(1).valor(), 46);

  // Without a credit payment nothing changes.
  n.mutable_pagamentos(0)->set_formapagamentocodigo("01");
  n.set_total_pago(100);
  Service::CobraImpostoPorFora(n);
  EXPECT_DOUBLE_EQ(n.total_pago(), 100);
}

TEST_F(NotaTest, Numbering) {
  // The counter's road: each call takes a number.
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 1), 1);
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 1), 2);
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 2), 1);

  // The cloud road: read without taking, then record.
  for (auto [numero, amb, serie] : {std::tuple{57, "h", 1}, std::tuple{12, "h", 1}, std::tuple{0, "h", 1},
                                    std::tuple{90, "p", 1}, std::tuple{80, "h", 2}}) {
    Nfe n;
    n.set_tipo("nfe");
    n.set_numero(numero);
    n.set_tipo_ambiente(amb);
    n.set_serie(serie);
    Guarda(n);
  }
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 58);
  EXPECT_EQ(seq_->registros["nfe_h_1"].current_sequence(), 57);
  EXPECT_EQ(seq_->registros["nfe_h_1"].description(), "Tipo: nfe, Ambiente: h, Série: 1");
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 58) << "reading reserves nothing";
  ASSERT_TRUE(svc_->UpdateNextNumber(Org(), "nfe", "h", 1, 40).ok());
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 41);
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 9), 1);
  EXPECT_EQ(seq_->registros["nfe_h_9"].current_sequence(), 0);
}

}  // namespace
}  // namespace dv::nfe
