// The keys the cloud's database keeps, on the test host over PostgreSQL
// under row-level security: one note per access key and one sale per
// imported NFC-e in each organisation, whoever writes; on a database made
// before them, the keys from the next start, and records that already
// repeat one named at the start and kept until they are resolved.
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "dao/postgres/pool.h"
#include "file/files.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/e2e/cloudhost_notas.h"

namespace dv::testing::chaves_e2e {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Reply;
using json = nlohmann::json;

constexpr char kCnpjEmpresa[] = "12345678000195";

// Every table's key and what it binds.
struct Chave {
  const char* tabela;
  const char* indice;
};
constexpr Chave kChaves[] = {
    {"dfe_nfe", "idx_dfe_nfe_chave"},
    {"dfe_nfce", "idx_dfe_nfce_chave"},
    {"dfe_entrada", "idx_dfe_entrada_chave"},
    {"venda_pedido", "idx_venda_pedido_origem_nfce"},
};

class CloudhostChavesTest : public CloudhostNuvemTest {
 protected:
  // A statement as the database's superuser, past the policies.
  absl::StatusOr<dao::postgres::Resultado> Sql(const std::string& sql) {
    return dao::postgres::Pool::Novo(srv_->Dsn(banco_))->Exec(Context(), sql);
  }
  std::string Um(const std::string& sql) {
    auto r = Sql(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.status();
    return r.ok() ? r->Primeiro() : std::string();
  }
  std::string IndiceValido(const std::string& indice) {
    return Um(absl::StrCat("SELECT count(*) FROM pg_index WHERE indisvalid AND indisunique AND ",
                           "indexrelid = to_regclass('", indice, "')"));
  }
  // The company (each start writes the organisation's record from the
  // file, so every start sets it again) and, the first time, its cash.
  void Configura(const std::string& org, bool comDinheiro = true) {
    Reply r = host_->Como(org, "POST", "/api/config",
                          json{{"config",
                                {{"nome", "EMPRESA " + org},
                                 {"cpfCnpj", kCnpjEmpresa},
                                 {"dfe", {{"regimeTributario", "NORMAL"}}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    if (!comDinheiro) return;
    Reply forma = host_->Como(
        org, "POST", "/api/payment-method",
        json{{"paymentMethod",
              {{"nome", "Dinheiro"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}}}});
    ASSERT_EQ(forma.status, 200) << forma.body;
  }
  Reply ImportaComVenda(const std::string& org, const std::string& xml) {
    return host_->Como(
        org, "POST", "/api/nfce/importa-xml",
        json{{"file", file::EncodeBase64(xml)}, {"extensao", "xml"}, {"geraPedidos", true}});
  }
  json Lista(const std::string& org, const std::string& rota, const std::string& campo) {
    Reply r = host_->Como(org, "POST", rota, json{{"filter", {{"limit", 100}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    json l = Corpo(r)[campo];
    return l.is_null() ? json::array() : l;
  }
};

// Imports of one NFC-e at once in one organisation make one note and one
// sale, posted once; the same key in another organisation is that one's
// own. Behind the imports' locks the database refuses a second live note of
// a key and a second live sale of a note in the same organisation, written
// by anyone.
TEST_F(CloudhostChavesTest, OneNoteAndOneSalePerKeyInEachOrganisation) {
  host_ = Inicia("chaves-um-por-chave.log");
  const std::string nfce = cloudhost_notas::Nota(kCnpjEmpresa, "65", 41);
  for (const std::string org : {"orgA", "orgB"}) {
    SCOPED_TRACE(org);
    Configura(org);
    std::vector<std::thread> ts;
    std::vector<std::string> ids(4);
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&, i] {
        Reply r = ImportaComVenda(org, nfce);
        ASSERT_EQ(r.status, 200) << r.body;
        ids[i] = Corpo(r)["nfe"][0]["id"];
      });
    }
    for (auto& t : ts) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    const json notas = Lista(org, "/api/nfce/list", "nfeList");
    ASSERT_EQ(notas.size(), 1u) << notas.dump();
    const json vendas = Lista(org, "/api/pedidos/list", "pedidoList");
    ASSERT_EQ(vendas.size(), 1u) << vendas.dump();
    EXPECT_EQ(vendas[0]["origemId"], ids[0]);
    EXPECT_EQ(vendas[0]["situacao"], "FECHADO") << vendas.dump();
    EXPECT_EQ(Lista(org, "/api/movimento-caixa/list", "movimentoCaixaList").size(), 1u);
  }
  const json deA = Lista("orgA", "/api/nfce/list", "nfeList");
  const json deB = Lista("orgB", "/api/nfce/list", "nfeList");
  EXPECT_NE(deA[0]["id"], deB[0]["id"]);

  for (const auto& c : kChaves) {
    SCOPED_TRACE(c.indice);
    EXPECT_EQ(IndiceValido(c.indice), "1");
  }
  // A copy of a stored record under another id, written past the service:
  // refused while it is live in the same organisation and of the key's
  // kind, taken once deleted or of another origin.
  const std::string nota = "FROM dfe_nfce WHERE tenant_id = 'orgA' LIMIT 1";
  const std::string venda =
      "FROM venda_pedido WHERE tenant_id = 'orgA' AND doc ->> 'origem' = 'NFCE' LIMIT 1";
  struct Copia {
    std::string nome, sql;
    bool recusada;
  } copias[] = {
      {"the note again",
       "INSERT INTO dfe_nfce (id, tenant_id, doc) SELECT 'c1', tenant_id, doc " + nota, true},
      {"the sale again",
       "INSERT INTO venda_pedido (id, tenant_id, doc) SELECT 'c2', tenant_id, doc " + venda, true},
      {"the note deleted",
       "INSERT INTO dfe_nfce (id, tenant_id, doc, deleted_at) SELECT 'c3', tenant_id, doc, now() " +
           nota,
       false},
      {"the sale of another origin",
       "INSERT INTO venda_pedido (id, tenant_id, doc) SELECT 'c4', tenant_id, "
       "doc || '{\"origem\": \"OUTRA\"}' " +
           venda,
       false},
  };
  for (const auto& c : copias) {
    SCOPED_TRACE(c.nome);
    auto r = Sql(c.sql);
    if (c.recusada) {
      EXPECT_EQ(dao::postgres::SqlState(r.status()), "23505") << r.status();
    } else {
      EXPECT_TRUE(r.ok()) << r.status();
    }
  }
}

// A database an earlier version made has no keys: the next start builds
// them. A note that records already repeat stays as it is, named in the
// start's log, and the host serves all the same; once the repeat is
// resolved, the start after builds that key too.
TEST_F(CloudhostChavesTest, ADatabaseMadeBeforeTheKeysGetsThemAtStart) {
  host_ = Inicia("chaves-antes-1.log");
  Configura("orgA");
  ASSERT_EQ(ImportaComVenda("orgA", cloudhost_notas::Nota(kCnpjEmpresa, "65", 51)).status, 200);
  host_.reset();
  // As an earlier version left it: no keys, and the same note twice.
  for (const auto& c : kChaves) ASSERT_TRUE(Sql(absl::StrCat("DROP INDEX ", c.indice)).ok());
  ASSERT_TRUE(Sql("INSERT INTO dfe_nfce (id, tenant_id, doc) SELECT 'repetida', tenant_id, "
                  "jsonb_set(doc, '{id}', '\"repetida\"') FROM dfe_nfce WHERE tenant_id = 'orgA'")
                  .ok());

  host_ = Inicia("chaves-antes-2.log");
  for (const auto& c : kChaves) {
    SCOPED_TRACE(c.indice);
    EXPECT_EQ(IndiceValido(c.indice), std::string(c.tabela) == "dfe_nfce" ? "0" : "1");
  }
  const std::string saida = host_->processo().Output();
  EXPECT_NE(saida.find("a chave única idx_dfe_nfce_chave não foi criada"), std::string::npos)
      << saida;
  EXPECT_NE(saida.find("organização orgA"), std::string::npos) << saida;
  EXPECT_NE(saida.find("repetida"), std::string::npos) << saida;
  EXPECT_EQ(Lista("orgA", "/api/nfce/list", "nfeList").size(), 2u) << "nothing lost";
  // The host serves: another note imports, with its sale.
  Configura("orgA", /*comDinheiro=*/false);
  Reply outra = ImportaComVenda("orgA", cloudhost_notas::Nota(kCnpjEmpresa, "65", 52));
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(Lista("orgA", "/api/pedidos/list", "pedidoList").size(), 2u);

  // The operator resolves the repeat; the next start builds the key.
  host_.reset();
  ASSERT_TRUE(Sql("UPDATE dfe_nfce SET deleted_at = now() WHERE id = 'repetida'").ok());
  host_ = Inicia("chaves-antes-3.log");
  EXPECT_EQ(IndiceValido("idx_dfe_nfce_chave"), "1");
  EXPECT_EQ(host_->processo().Output().find("não foi criada"), std::string::npos);
  EXPECT_EQ(Lista("orgA", "/api/nfce/list", "nfeList").size(), 2u);
}

}  // namespace
}  // namespace dv::testing::chaves_e2e
