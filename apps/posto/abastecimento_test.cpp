#include "apps/posto/abastecimento.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/match.h"
#include "apps/posto/pista.h"
#include "apps/posto/testing/avisos.h"
#include "db/sqlite.h"
#include "filter/builders.h"
#include "gtest/gtest.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::posto {
namespace {

namespace fs = std::filesystem;
using ::abastecimento::Abastecimento;
using json = nlohmann::json;

class AbastecimentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("dv_abastecimento_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto db = db::Sqlite::Open((dir_ / "dorvesta.db").string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    ASSERT_TRUE(db_->ExecScript("CREATE TABLE fila (payload TEXT NOT NULL)").ok());
    auto store = std::make_shared<dao::sqlitejson::SQLDatabase>(db_, kColecaoAbastecimentos,
                                                                Abastecimento::default_instance());
    store->option.indices = {ChaveDaOrigem()};
    auto comFila = std::make_shared<AbastecimentoComFila>(
        store, [this](const Context& ctx, const Abastecimento& a) -> absl::Status {
          if (filaFalha_) return absl::InternalError("fila cheia");
          return db::ExecutorFor(ctx, *db_)
              .Exec("INSERT INTO fila (payload) VALUES (?)", {a.origem_id()})
              .status();
        });
    CadastrosDaPista c;
    c.bicos = [this](const Context&,
                     const ::bico::ListRequest& r) -> absl::StatusOr<::bico::ListResponse> {
      ++consultasBicos_;
      EXPECT_EQ(r.filter().limit(), 500);
      if (!bicosFalham_.ok()) return bicosFalham_;
      ::bico::ListResponse out;
      auto* b1 = out.add_bico_list();
      b1->set_numero(1);
      b1->set_produto_id("gasolina");
      b1->set_produto_nome("GASOLINA COMUM");
      b1->set_num_bomba("B1");
      b1->set_num_tanque("T1");
      out.add_bico_list()->set_numero(2);  // without a product
      return out;
    };
    c.frentistas =
        [this](const Context&,
               const ::frentista::ListRequest& r) -> absl::StatusOr<::frentista::ListResponse> {
      ++consultasFrentistas_;
      const bool soAtivos = r.filter().conditions_size() == 1 &&
                            r.filter().conditions(0).field_name() == "ativo" &&
                            r.filter().conditions(0).value() == "true";
      EXPECT_TRUE(soAtivos);
      ::frentista::ListResponse out;
      auto* f1 = out.add_frentista_list();
      f1->set_pessoa_id("pessoa-1");
      f1->set_pessoa_nome("JOAO");
      f1->set_identificador_automacao(" fr1");
      f1->set_ativo(true);
      if (!soAtivos) {
        auto* f2 = out.add_frentista_list();
        f2->set_pessoa_id("pessoa-2");
        f2->set_identificador_automacao("FR2");
      }
      return out;
    };
    c.veiculos = [this](const Context&,
                        const ::veiculo::ListRequest&) -> absl::StatusOr<::veiculo::ListResponse> {
      ++consultasVeiculos_;
      return absl::FailedPreconditionError("Veículos de frota não estão disponíveis");
    };
    auto s = ServicoDeAbastecimentos::New(comFila, std::move(c));
    ASSERT_TRUE(s.ok()) << s.status();
    servico_ = *s;
  }
  void TearDown() override {
    servico_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  Context Agente() const {
    org::Org org;
    org.set_id("org1");
    models::OAuthConnection c;
    c.ClientID = kClientIdDoAgente;
    return models::WithOAuthConnection(Background()
                                           .WithValue<org::Org>("Org", org)
                                           .WithValue<std::string>("org", "org1")
                                           .WithValue<std::string>("tenant", "org1"),
                                       c);
  }
  static Abastecimento Novo(const std::string& origem, int bico, double volume) {
    Abastecimento a;
    a.set_origem_id(origem);
    a.set_num_bico(bico);
    a.set_volume(volume);
    a.set_preco_unitario(5.5);
    a.set_valor_total(volume * 5.5);
    a.set_encerrante_inicial(1000);
    a.set_encerrante_final(1000 + volume);
    types::SetTimestamp(absl::FromUnixSeconds(1'800'000'000), a.mutable_data_hora());
    return a;
  }
  absl::StatusOr<::abastecimento::RecebeResponse> Recebe(const std::vector<Abastecimento>& lote,
                                                         const std::string& marca = "AUTO") {
    ::abastecimento::RecebeRequest req;
    req.set_marca(marca);
    for (const auto& a : lote) *req.add_abastecimentos() = a;
    return servico_->Recebe(Agente(), req);
  }
  std::map<std::string, Abastecimento> Guardados() {
    auto r = servico_->List(Agente(), {});
    EXPECT_TRUE(r.ok()) << r.status();
    std::map<std::string, Abastecimento> out;
    if (r.ok())
      for (const auto& a : r->abastecimento_list()) out[a.origem_id()] = a;
    return out;
  }
  std::vector<std::string> Fila() {
    auto rows = db_->QueryAll("SELECT payload FROM fila ORDER BY rowid");
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(std::get<std::string>(r[0]));
    return out;
  }
  size_t Avisos() { return avisos_.Todos().size(); }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<ServicoDeAbastecimentos> servico_;
  std::atomic<bool> filaFalha_{false};
  absl::Status bicosFalham_;
  std::atomic<int> consultasBicos_{0}, consultasFrentistas_{0}, consultasVeiculos_{0};
  testing::AvisosPublicados avisos_;
};

TEST_F(AbastecimentoTest, BatchCompletedFromTheRegistries) {
  Abastecimento completo = Novo("o1", 1, 20);
  completo.set_frentista_codigo(" fr1 ");
  completo.set_frentista_id("forjado");
  completo.set_veiculo_tag(" abc1 ");
  completo.set_posto_placa("FORJADA");
  completo.set_produto_id("enviado");
  Abastecimento semBico = Novo("o2", 9, 10);
  semBico.set_produto_id("diesel");
  semBico.set_produto_nome("DIESEL S10");
  Abastecimento semProduto = Novo("o3", 2, 10);
  Abastecimento afericao = Novo("o4", 1, 20);
  afericao.set_tipo(::abastecimento::TIPO_AFERICAO);
  Abastecimento zerado = Novo("o5", 1, 0);
  Abastecimento inativo = Novo("o6", 1, 5);
  inativo.set_frentista_codigo("fr2");
  inativo.set_marca("OUTRA");

  auto r = Recebe({completo, semBico, semProduto, afericao, zerado, inativo});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(std::vector<std::string>(r->aceitos().begin(), r->aceitos().end()),
            (std::vector<std::string>{"o1", "o2", "o3", "o4", "o6"}));
  ASSERT_EQ(r->recusas_size(), 1);
  EXPECT_EQ(r->recusas(0).origem_id(), "o5");
  EXPECT_TRUE(absl::StrContains(r->recusas(0).motivo(),
                                "Volume do abastecimento precisa ser maior que zero"))
      << r->recusas(0).motivo();
  EXPECT_EQ(consultasBicos_, 1);
  EXPECT_EQ(consultasFrentistas_, 1);
  EXPECT_EQ(consultasVeiculos_, 1);

  auto g = Guardados();
  ASSERT_EQ(g.size(), 5u);
  const Abastecimento& a1 = g["o1"];
  EXPECT_EQ(a1.situacao(), ::abastecimento::SITUACAO_PENDENTE);
  EXPECT_EQ(a1.tipo(), ::abastecimento::TIPO_NORMAL);
  EXPECT_EQ(a1.produto_id(), "gasolina");
  EXPECT_EQ(a1.num_bomba(), "B1");
  EXPECT_EQ(a1.marca(), "AUTO");
  EXPECT_EQ(a1.frentista_codigo(), "FR1");
  EXPECT_EQ(a1.frentista_id(), "pessoa-1");
  EXPECT_EQ(a1.frentista_nome(), "JOAO");
  // The terminal keeps no vehicles: the tag stays, the vehicle fields go.
  EXPECT_EQ(a1.veiculo_tag(), "ABC1");
  EXPECT_TRUE(a1.posto_placa().empty());
  EXPECT_TRUE(a1.bloqueio().empty());
  EXPECT_EQ(a1.user_id(), "SYSTEM");
  EXPECT_EQ(g["o2"].bloqueio(), "Bico 9 não está cadastrado");
  EXPECT_EQ(g["o2"].produto_id(), "diesel");
  EXPECT_EQ(g["o3"].bloqueio(), "Bico 2 está cadastrado sem produto");
  EXPECT_TRUE(g["o3"].produto_id().empty());
  EXPECT_EQ(g["o4"].situacao(), ::abastecimento::SITUACAO_AFERICAO);
  EXPECT_EQ(g["o6"].marca(), "OUTRA");
  EXPECT_EQ(g["o6"].frentista_codigo(), "FR2");
  EXPECT_TRUE(g["o6"].frentista_id().empty());

  // What the register's view asks for: the pending ones, oldest first.
  ::abastecimento::ListAbastecimentoRequest pendentes;
  pendentes.mutable_filter()->set_limit(500);
  filter::Builder(pendentes.mutable_filter())
      .InStrings("situacao", {"SITUACAO_PENDENTE", "SITUACAO_EM_VENDA"})
      .OrderByAsc("dataHora");
  auto lista = servico_->List(Agente(), pendentes);
  ASSERT_TRUE(lista.ok()) << lista.status();
  EXPECT_EQ(lista->abastecimento_list_size(), 4);

  // Only the calibration is queued, once; each stored one announced.
  EXPECT_EQ(Fila(), std::vector<std::string>{"o4"});
  EXPECT_EQ(Avisos(), 5u);
  const auto primeiro = avisos_.Todos().front();
  EXPECT_EQ(primeiro.first, "posto-pista-org1");
  EXPECT_EQ(primeiro.second["tipo"], "abastecimento");
  EXPECT_EQ(primeiro.second["dados"]["origemId"], "o1");
  EXPECT_EQ(primeiro.second["dados"]["situacao"], "SITUACAO_PENDENTE");
}

TEST_F(AbastecimentoTest, ReplaysAndTheSameOriginWithOtherData) {
  ASSERT_TRUE(Recebe({Novo("o1", 1, 20), Novo("o2", 1, 10)}).ok());
  const size_t avisos = Avisos();
  auto replay = Recebe({Novo("o1", 1, 20), Novo("o2", 1, 10)});
  ASSERT_TRUE(replay.ok()) << replay.status();
  EXPECT_EQ(replay->aceitos_size(), 2);
  EXPECT_EQ(Avisos(), avisos);

  struct Caso {
    const char* nome;
    int bico;
    double volume, encerrante;
    bool aceito;
  };
  const Caso casos[] = {
      {"0.0004 l apart", 1, 20.0004, 1020, true},
      {"0.001 l apart", 1, 20.001, 1020, false},
      {"another closing meter", 1, 20, 1020.001, false},
      {"another nozzle", 2, 20, 1020, false},
  };
  for (const auto& c : casos) {
    Abastecimento a = Novo("o1", c.bico, c.volume);
    a.set_encerrante_final(c.encerrante);
    auto r = Recebe({a});
    ASSERT_TRUE(r.ok()) << c.nome;
    if (c.aceito) {
      EXPECT_EQ(r->aceitos_size(), 1) << c.nome;
    } else {
      ASSERT_EQ(r->recusas_size(), 1) << c.nome;
      EXPECT_EQ(r->recusas(0).motivo(), kJaRecebidoComOutrosDados) << c.nome;
    }
  }
  EXPECT_EQ(Guardados().size(), 2u);
  EXPECT_EQ(Guardados()["o1"].volume(), 20);
}

// Overlapping posts of one batch: the origin's key settles them, each
// fuelling stored once and every answer accepting it.
TEST_F(AbastecimentoTest, OverlappingPostsStoreEachOriginOnce) {
  std::vector<Abastecimento> lote;
  for (int i = 0; i < 8; ++i) lote.push_back(Novo("o" + std::to_string(i), 1, 10 + i));
  lote[3].set_tipo(::abastecimento::TIPO_AFERICAO);
  std::vector<std::thread> ts;
  std::atomic<int> completos{0};
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      auto r = Recebe(lote);
      EXPECT_TRUE(r.ok()) << r.status();
      if (r.ok() && r->aceitos_size() == 8) ++completos;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(completos, 4);
  auto linhas = db_->QueryAll(
      "SELECT count(*), count(DISTINCT json_extract(doc, '$.origemId')) FROM org_org1 WHERE "
      "collection = 'posto_abastecimento'");
  ASSERT_TRUE(linhas.ok());
  EXPECT_EQ(std::get<int64_t>((*linhas)[0][0]), 8);
  EXPECT_EQ(std::get<int64_t>((*linhas)[0][1]), 8);
  EXPECT_EQ(Fila(), std::vector<std::string>{"o3"});
}

// Record and queue row are one write: a row that cannot be queued leaves no
// calibration behind, and the agent's retry stores and queues it once.
TEST_F(AbastecimentoTest, AFailingQueueStoresNothing) {
  Abastecimento afericao = Novo("cal", 1, 20);
  afericao.set_tipo(::abastecimento::TIPO_AFERICAO);
  filaFalha_ = true;
  auto r = Recebe({Novo("p1", 1, 10), afericao});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(Guardados().count("cal"), 0u);
  // The pending one before it is stored and never queued.
  EXPECT_EQ(Guardados().count("p1"), 1u);
  EXPECT_TRUE(Fila().empty());
  filaFalha_ = false;
  auto de_novo = Recebe({Novo("p1", 1, 10), afericao});
  ASSERT_TRUE(de_novo.ok()) << de_novo.status();
  EXPECT_EQ(de_novo->aceitos_size(), 2);
  EXPECT_EQ(Fila(), std::vector<std::string>{"cal"});
  EXPECT_EQ(Guardados()["cal"].situacao(), ::abastecimento::SITUACAO_AFERICAO);
}

TEST_F(AbastecimentoTest, GuardsEmptyBatchesAndRegistryFailures) {
  org::Org org;
  org.set_id("org1");
  auto operador = servico_->Recebe(Background().WithValue<org::Org>("Org", org), {});
  EXPECT_EQ(operador.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(operador.status().message(), kSoDoAgente);

  auto vazio = Recebe({});
  ASSERT_TRUE(vazio.ok());
  EXPECT_EQ(vazio->aceitos_size() + vazio->recusas_size(), 0);
  EXPECT_EQ(consultasBicos_, 0);

  // No attendant code, no tag: no look-up of either; no brand anywhere.
  auto sem_marca = Recebe({Novo("m1", 1, 10)}, "");
  ASSERT_TRUE(sem_marca.ok());
  ASSERT_EQ(sem_marca->recusas_size(), 1);
  EXPECT_TRUE(absl::StrContains(sem_marca->recusas(0).motivo(), "Marca da automação"))
      << sem_marca->recusas(0).motivo();
  EXPECT_EQ(consultasFrentistas_, 0);
  EXPECT_EQ(consultasVeiculos_, 0);

  bicosFalham_ = absl::UnavailableError("cadastro ilegível");
  auto falha = Recebe({Novo("x1", 1, 10)});
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(falha.status().message(), "falha ao consultar o cadastro de bicos: cadastro ilegível");
  EXPECT_EQ(Guardados().count("x1"), 0u);

  // Fuellings change only through the service's own writes.
  bicosFalham_ = absl::OkStatus();
  ASSERT_TRUE(Recebe({Novo("y1", 1, 10)}).ok());
  const std::string id = Guardados()["y1"].id();
  ::abastecimento::UpdateAbastecimentoRequest up;
  up.set_id(id);
  *up.mutable_abastecimento() = Guardados()["y1"];
  up.mutable_abastecimento()->set_volume(1);
  auto alterado = servico_->servidor()->Update(Agente(), up);
  EXPECT_EQ(alterado.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(alterado.status().message(), "Abastecimento não pode ser alterado");
  ::abastecimento::DeleteAbastecimentoRequest del;
  del.set_id(id);
  auto excluido = servico_->servidor()->Delete(Agente(), del);
  EXPECT_EQ(excluido.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(Guardados()["y1"].volume(), 10);
}

}  // namespace
}  // namespace dv::posto
