// Return notes in a cloud NF-e instance over a real SQLite store: items and
// quantities, units, ICMS pro-rating, CFOP, recipients, existing returns and
// the IBS/CBS classification by the source's emission date.
#include <gtest/gtest.h>

#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/time_util.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;
using ::nfe::ItemModel;
using ::nfe::Nfe;

using testing::Org;

::config::Config EmpresaDoSimples() {
  ::config::Config c;
  // A Simples company in SP. The UF is required for any return, and the name, CNPJ and address are
  // what an unidentified consumer's return is filled with.
  c.set_id("cfg1");
  c.set_nome("LOJA UM LTDA");
  c.set_cpf_cnpj("11222333000181");
  c.set_ie("110042490114");
  c.set_end_endereco("PRACA DA SE");
  c.set_end_cidade("SAO PAULO");
  c.set_end_uf("SP");
  c.mutable_dfe()->set_regime_tributario("SIMPLES");
  c.mutable_dfe()->mutable_nfe_config()->set_ambiente_padrao("h");
  c.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
  return c;
}

// Runs an NF-e and an NFC-e service side by side, each over its own collection in one in-memory
// database, so that tests can check both where the return is stored and where its source is
// marked.
class DevolucaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    nfes_ = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfe, Nfe::default_instance());
    nfces_ = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfce, Nfe::default_instance());
    Dependencias deps;
    // Reads config_ at each call, so a test can change the regime or the IBS/CBS switch after
    // SetUp.
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
    // Stands in for the person registry: it records what it was asked to create and answers with
    // the fixed id "nova".
    deps.CriaPessoa = [this](const Context&,
                             const ::person::Person& p) -> absl::StatusOr<::person::Person> {
      criadas_.push_back(p);
      ::person::Person c = p;
      c.set_id("nova");
      return c;
    };
    auto sn = NewNfeServer(kNfeService, nfes_);
    auto sc = NewNfeServer(kNfceService, nfces_);
    ASSERT_TRUE(sn.ok() && sc.ok());
    nfe_ = std::make_shared<Service>(::nfe::TIPO_NFE, *sn, Dao2{nfes_}, deps, false);
    nfce_ = std::make_shared<Service>(::nfe::TIPO_NFCE, *sc, Dao2{nfces_}, deps, false);
    nfe_->InstalaGanchos();
    nfce_->InstalaGanchos();
    // The NFC-e service cannot issue returns by itself; without this link it would answer with a
    // failed precondition.
    nfce_->DefineServicoNfe(nfe_.get());
  }

  // An authorised sale with one item of 2 boxes (12 units each) at 24.00.
  Nfe Venda(std::string id, std::string tipo, std::string emissao = "2026-03-10T12:00:00Z") {
    // The fixture keeps its amounts consistent: 2 boxes at 24.00 make 48.00, which is also the
    // ICMS base, and the factor of 12 makes 24 units available.
    Nfe n;
    n.set_id(id);
    n.set_tipo(tipo);
    n.set_situacao("AUTORIZADA");
    n.set_tipo_operacao("s");
    n.set_tipo_ambiente("h");
    n.set_numero(123);
    n.set_serie(1);
    // The id is part of the key, so different sales have different keys and each gets its own
    // reference in a return.
    n.set_chave("3526031122233300018155001000000123" + id);
    EXPECT_TRUE(TimeUtil::FromString(emissao, n.mutable_data_hora_emissao()));
    // Only an NF-e gets a recipient. An NFC-e stays without a person, which leads to the
    // unidentified-consumer path.
    if (tipo == "nfe") {
      n.mutable_pessoa()->set_id("c1");
      n.mutable_pessoa()->set_cpfcnpj("52998224725");
      n.mutable_pessoa()->set_nome("MARIA");
      n.mutable_pessoa()->set_enduf("SP");
    }
    ItemModel* i = n.add_produtos();
    i->set_id("i-" + id);
    i->set_produto_nome("CAIXA DE SUCO");
    i->set_produto_nome_nfe("CAIXA DE SUCO");
    i->set_un("CX");
    i->set_conversao_un("UN");
    i->set_conversaofator(12);
    i->set_quantidade(2);
    i->set_valor_unitario(24);
    i->set_total(48);
    i->set_subtotal(48);
    i->set_cfop("5405");
    auto* icms = i->mutable_impostos()->mutable_icms();
    icms->set_cst("00");
    icms->set_aliquota(18);
    icms->set_base_valor(48);
    // A relief above zero gives the pro-rating and the transfer to the discount something to work
    // on.
    icms->set_desoneracao(2.4);
    n.set_subtotal(48);
    return n;
  }
  // Returns void because ASSERT_TRUE leaves the function with a plain return.
  void Guarda(const std::shared_ptr<dao::sqlitejson::SQLDatabase>& store, const Nfe& n) {
    ASSERT_TRUE(store->Create(Org(), n).ok());
  }
  // A missing record gives an empty note, so the expectation on its fields fails instead of the
  // test crashing.
  Nfe Le(const std::shared_ptr<dao::sqlitejson::SQLDatabase>& store, const std::string& id) {
    auto r = store->Get(Org(), id);
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }

  std::shared_ptr<dao::sqlitejson::SQLDatabase> nfes_, nfces_;
  // The order matters: members are destroyed in reverse, so nfce_ goes before nfe_, to which it
  // holds a plain pointer.
  std::shared_ptr<Service> nfe_, nfce_;
  ::config::Config config_ = EmpresaDoSimples();
  std::vector<::person::Person> criadas_;
};

// A request without an item list returns everything. The same request is then refused because the
// first return names the sale as its source, and passes again with force.
TEST_F(DevolucaoTest, EveryItemInFullThenRefusedTwice) {
  Guarda(nfes_, Venda("a", "nfe"));
  ::nfe::GerarDevolucaoNfeRequest r;
  r.add_ids("a");
  auto d = nfe_->GerarDevolucaoNfe(Org(), r);
  ASSERT_TRUE(d.ok()) << d.status();
  const Nfe& n = d->nfe();
  EXPECT_EQ(n.situacao(), "DIGITADA");
  EXPECT_EQ(n.finalidade_emissao(), "dev");
  EXPECT_EQ(n.tipo_operacao(), "e");
  EXPECT_EQ(n.pessoa().id(), "c1");
  ASSERT_EQ(n.produtos_size(), 1);
  EXPECT_DOUBLE_EQ(n.produtos(0).quantidade(), 2);
  // The sale's 5405, within the state, becomes the entry code 1411.
  EXPECT_EQ(n.produtos(0).cfop(), "1411");
  ASSERT_EQ(n.referencias_size(), 1);
  EXPECT_NE(n.obs().find(
                "NOTA FISCAL DE DEVOLUCAO REFERENTE A NF N° 123, SERIE 1, DATA EMISSAO 10/03/2026"),
            std::string::npos)
      << n.obs();
  // The source must be marked in the store, not just in the response.
  EXPECT_EQ(Le(nfes_, "a").id_devolucao(), n.id());
  EXPECT_EQ(Le(nfes_, n.id()).finalidade_emissao(), "dev") << "stored";

  auto outra = nfe_->GerarDevolucaoNfe(Org(), r);
  EXPECT_EQ(outra.status().message(), "Já existem 1 notas de devolução vinculadas a esta nota.");
  r.set_force(true);
  EXPECT_TRUE(nfe_->GerarDevolucaoNfe(Org(), r).ok());
}

// Covers the conversion from boxes to units and the refusals around it, then the requests that
// fail before any item is looked at.
TEST_F(DevolucaoTest, UnitsQuantitiesAndRefusals) {
  Guarda(nfes_, Venda("a", "nfe"));
  auto pede = [&](std::string un, double qtd) {
    ::nfe::GerarDevolucaoNfeRequest r;
    r.add_ids("a");
    // The first call stores a return for the sale. Without force the later calls would stop at the
    // existing-return check and never reach the unit and quantity checks.
    r.set_force(true);
    auto* e = r.add_itens_a_devolver();
    e->set_id("i-a");
    e->set_produtonomenfe("CAIXA DE SUCO");
    e->set_un(un);
    e->set_quantidadedevolver(qtd);
    return nfe_->GerarDevolucaoNfe(Org(), r);
  };
  auto d = pede("UN", 5);
  ASSERT_TRUE(d.ok()) << d.status();
  const ItemModel& i = d->nfe().produtos(0);
  EXPECT_EQ(i.un(), "UN");
  EXPECT_DOUBLE_EQ(i.quantidade(), 5);
  // The box price of 24.00 divided by the 12 units in a box.
  EXPECT_DOUBLE_EQ(i.valor_unitario(), 2);
  EXPECT_DOUBLE_EQ(i.impostos().icms().base_valor(), 10) << "48 × 5 / 24";
  // KG is neither the item's unit nor its conversion unit.
  EXPECT_EQ(pede("KG", 1).status().message(),
            "O item CAIXA DE SUCO não pode ser devolvido em KG: na nota original ele veio em CX");
  // One unit more than the 2 × 12 available; the message shows the quantity in the requested unit.
  EXPECT_EQ(pede("UN", 25).status().message(),
            "Quantidade do item CAIXA DE SUCO é maior que a quantidade disponível na nota original "
            "(24 UN)");

  ::nfe::GerarDevolucaoNfeRequest vazio;
  EXPECT_EQ(nfe_->GerarDevolucaoNfe(Org(), vazio).status().message(),
            "Id do DF-e não passado como parametro");
  ::nfe::GerarDevolucaoNfeRequest nada;
  nada.add_ids("x");
  EXPECT_EQ(nfe_->GerarDevolucaoNfe(Org(), nada).status().message(),
            "DF-e não encontrado com o ID x");
}

// An NFC-e of an unidentified consumer comes back to the company itself; the
// IBS/CBS classification follows the source's emission date.
TEST_F(DevolucaoTest, NfceOfAnUnidentifiedConsumer) {
  // Without this switch the return would not carry IBS/CBS and the items would get no
  // classification.
  config_.mutable_dfe()->set_destaca_ibs_cbs(true);
  // The two dates lie on either side of the cutoff, the second exactly on it, which shows that
  // midnight UTC already belongs to the new classification.
  Guarda(nfces_, Venda("a", "nfce", "2025-12-31T12:00:00Z"));
  Guarda(nfces_, Venda("b", "nfce", "2026-01-01T00:00:00Z"));
  for (auto [id, classe] :
       std::vector<std::pair<std::string, std::string>>{{"a", "410031"}, {"b", "410999"}}) {
    ::nfe::GerarDevolucaoNfeRequest r;
    r.add_ids(id);
    auto d = nfce_->GerarDevolucaoNfe(Org(), r);
    ASSERT_TRUE(d.ok()) << d.status();
    // The CNPJ and name come from the configuration, as the sale has no recipient.
    EXPECT_EQ(d->nfe().pessoa().cpfcnpj(), "11222333000181");
    EXPECT_EQ(d->nfe().pessoa().nome(), "LOJA UM LTDA");
    EXPECT_EQ(d->nfe().produtos(0).impostos().ibscbs().c_class_trib(), classe);
    EXPECT_EQ(d->nfe().produtos(0).impostos().ipi().cst(), "49")
        << "NFC-e items return with IPI 49";
    // The link is written to the NFC-e store although the return itself is saved by the NF-e
    // service.
    EXPECT_EQ(Le(nfces_, id).id_devolucao(), d->nfe().id());
  }
}

// A purchase goes back to its supplier: the ICMS situation converted between
// regimes, the entry CFOP mapped to the return's.
TEST_F(DevolucaoTest, PurchaseFromASupplierInAnotherRegime) {
  // Purchases get a database and service of their own, while their returns still go to the
  // fixture's NF-e service.
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  auto store = dao::sqlitejson::NewSQLDataBase(*db, "dfe_nfe_entrada", Nfe::default_instance());
  auto server = NewNfeServer(kNfeService, store);
  ASSERT_TRUE(server.ok());
  Dependencias deps;
  deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
  Service entradas(::nfe::TIPO_NFE_ENTRADA, *server, Dao2{store}, deps, false);
  entradas.InstalaGanchos();
  entradas.DefineServicoNfe(nfe_.get());
  struct Case {
    std::string regime, cst;
    // Separates the two "500" cases: an ST value of 3 leads to "10", zero leads to "60".
    double stValor;
    std::string esperado;
  } cases[] = {
      {"NORMAL", "102", 0, "00"},  {"NORMAL", "500", 3, "10"},   {"NORMAL", "500", 0, "60"},
      {"SIMPLES", "60", 0, "500"}, {"SIMPLES", "101", 0, "101"},
  };
  // Numbers the purchases so that each case has its own id; a repeated id would collide in the
  // store and with the earlier case's return.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regime + " " + c.cst);
    // Takes effect on the next request, since the services ask for the configuration through a
    // callback.
    config_.mutable_dfe()->set_regime_tributario(c.regime);
    Nfe compra = Venda("e" + std::to_string(++n), "nfeentrada");
    // Venda builds an authorised sale, so state and operation are changed here to those of an
    // accepted purchase, without which the request would be refused.
    compra.set_situacao("ACEITA");
    compra.set_tipo_operacao("e");
    // A supplier in PR and a company in SP make the operation interstate, in line with the 2102
    // entry code and the expected 6202.
    compra.mutable_pessoa()->set_enduf("PR");
    compra.mutable_produtos(0)->set_cfop("2102");
    auto* icms = compra.mutable_produtos(0)->mutable_impostos()->mutable_icms();
    icms->set_cst(c.cst);
    icms->set_stvalor(c.stValor);
    ASSERT_TRUE(store->Create(Org(), compra).ok());
    ::nfe::GerarDevolucaoNfeRequest r;
    r.add_ids(compra.id());
    auto d = entradas.GerarDevolucaoNfe(Org(), r);
    ASSERT_TRUE(d.ok()) << d.status();
    // The purchase was an entry, so its return is an exit.
    EXPECT_EQ(d->nfe().tipo_operacao(), "s");
    EXPECT_EQ(d->nfe().produtos(0).impostos().icms().cst(), c.esperado);
    EXPECT_EQ(d->nfe().produtos(0).cfop(), "6202");
  }
}

}  // namespace
}  // namespace dv::nfe
