// Note items from catalogue products over a real SQLite store and counting
// fake master-data clients: fiscal data from the product's rule and NCM,
// item add/update/remove with the note's totals, the refusals that stop a
// note before anything is saved, the bulk change of item taxation, and the
// revoked-NCM message.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <tuple>

#include "apps/dfe/nfe/alteracao_conjunta.h"
#include "apps/dfe/nfe/ncm_descontinuado.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "apps/eventbus/eventbus.h"
#include "apps/user/user.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"

namespace dv::nfe {
namespace {

using ::nfe::ItemModel;
using ::nfe::Nfe;
using ::produto::Produto;

using testing::Org;

// The master data the clients answer from, counting the calls.
struct Cadastro {
  std::map<std::string, Produto> produtos;
  std::map<std::string, ::tributacao::Tributacao> regras;
  std::map<std::string, ::Ncm> ncms;
  std::map<std::string, ::Categoria> categorias;
  int consultasDeProdutos = 0, consultasDeRegras = 0, consultasDeNcm = 0, consultasDeCategorias = 0;

  ClientesDeCadastro Clientes() {
    ClientesDeCadastro c;
    c.ListaProdutos = [this](const Context&, const ::produto::ListProdutoRequest& r)
        -> absl::StatusOr<::produto::ListProdutoResponse> {
      ++consultasDeProdutos;
      ::produto::ListProdutoResponse out;
      for (const auto& id : r.ids()) {
        if (auto it = produtos.find(id); it != produtos.end()) *out.add_produtolist() = it->second;
      }
      for (const auto& cond : r.filter().conditions()) {
        for (const auto& [id, p] : produtos) {
          if (cond.value().find("'" + p.nome() + "'") != std::string::npos)
            *out.add_produtolist() = p;
        }
      }
      return out;
    };
    c.ListaTributacoes = [this](const Context&, const ::tributacao::ListTributacaoRequest& r)
        -> absl::StatusOr<::tributacao::ListTributacaoResponse> {
      ++consultasDeRegras;
      ::tributacao::ListTributacaoResponse out;
      for (const auto& id : r.filter().ids()) {
        if (auto it = regras.find(id); it != regras.end()) *out.add_tributacaolist() = it->second;
      }
      return out;
    };
    c.ListaNcms = [this](const Context&,
                         const ::ListNcmRequest& r) -> absl::StatusOr<::ListNcmResponse> {
      ++consultasDeNcm;
      ::ListNcmResponse out;
      for (const auto& codigo : r.ncm()) {
        if (auto it = ncms.find(codigo); it != ncms.end()) *out.add_ncmlist() = it->second;
      }
      return out;
    };
    c.ListaCategorias =
        [this](const Context&,
               const ::ListCategoriaRequest& r) -> absl::StatusOr<::ListCategoriaResponse> {
      ++consultasDeCategorias;
      ::ListCategoriaResponse out;
      for (const auto& id : r.filter().ids()) {
        if (auto it = categorias.find(id); it != categorias.end())
          *out.add_categorialist() = it->second;
      }
      return out;
    };
    return c;
  }
};

::config::Config EmpresaDosProdutos() {
  ::config::Config c;
  c.set_id("cfg1");
  c.set_nome("LOJA UM LTDA");
  c.set_cpf_cnpj("11222333000181");
  c.set_ie("110042490114");
  c.set_end_cep("01001000");
  c.set_end_endereco("PRACA DA SE");
  c.set_end_numero("100");
  c.set_end_bairro("SE");
  c.set_end_cidade("SAO PAULO");
  c.set_end_cidade_codigo("3550308");
  c.set_end_uf("SP");
  c.set_telefone("1133334444");
  c.mutable_dfe()->set_regime_tributario("NORMAL");
  c.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
  c.mutable_dfe()->mutable_nfce_config()->set_serie_padrao(1);
  return c;
}

// A complete rule without CFOP: ICMS 00 at 18 %.
::tributacao::Tributacao Regra(std::string id) {
  ::tributacao::Tributacao t;
  t.set_id(id);
  t.set_nome("VENDA " + id);
  t.set_icmscstnormal("00");
  t.set_icmsaliquota(18);
  t.set_icmsorigem("0");
  t.set_icmsmodalidadecalculo("3");
  t.set_piscst("01");
  t.set_cofinscst("01");
  t.set_ipicst("99");
  t.set_ibs_cbs_cst("000");
  t.set_ibs_cbs_classificacao_tributaria("000001");
  return t;
}

Produto Produto1() {
  Produto p;
  p.set_id("p1");
  p.set_nome("ARROZ TIPO 1");
  p.set_tributacaoid("t1");
  p.set_ncm("10063021");
  p.set_codigoproduto("123");
  p.set_codigobarra("7891000100103");
  p.set_un("UN");
  p.set_untrib("UN");
  p.set_pesoliquido(1);
  p.set_pesobruto(1.1);
  return p;
}

class ItensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    store_ = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfce, Nfe::default_instance());
    auto server = NewNfeServer(kNfceService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    cadastro_.regras["t1"] = Regra("t1");
    ::Ncm ncm;
    ncm.set_codigo("10063021");
    ncm.set_aliquota_federal(4.2);
    cadastro_.ncms["10063021"] = ncm;
    cadastro_.produtos["p1"] = Produto1();
    Dependencias deps;
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
    deps.Cadastros = cadastro_.Clientes();
    svc_ =
        std::make_shared<Service>(::nfe::TIPO_NFCE, *server, Dao2{store_}, deps, /*terminal=*/true);
    svc_->InstalaGanchos();
  }

  // A DIGITADA NFC-e made through the service's create.
  std::string NotaDigitada() {
    ::nfe::CreateNfeRequest r;
    r.mutable_nfe()->set_obs("balcao");
    auto c = svc_->server().Create(Org(), r);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->nfe().id() : "";
  }
  ItemModel Item(double quantidade, double valor) {
    ItemModel i;
    i.set_produto_id("p1");
    i.set_produto_nome("ARROZ TIPO 1");
    i.set_quantidade(quantidade);
    i.set_valor_unitario(valor);
    return i;
  }
  Nfe Le(const std::string& id) {
    auto r = store_->Get(Org(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }
  std::string Bytes(const std::string& id) {
    std::string s;
    Le(id).SerializeToString(&s);
    return s;
  }

 public:
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  Cadastro cadastro_;
  ::config::Config config_ = EmpresaDosProdutos();
  std::shared_ptr<Service> svc_;
};

TEST_F(ItensTest, AddUpdateAndRemoveKeepTheTotals) {
  const std::string id = NotaDigitada();
  ::nfe::AddProdutoRequest add;
  add.set_nfeid(id);
  *add.mutable_produto() = Item(2, 10);
  auto a = svc_->AddProduto(Org(), add);
  ASSERT_TRUE(a.ok()) << a.status();
  const ItemModel& item = a->produto();
  EXPECT_EQ(item.cfop(), "5102");
  EXPECT_EQ(item.tributacao_id(), "t1");
  EXPECT_EQ(item.ncm(), "10063021");
  EXPECT_EQ(item.codigo(), "123");
  EXPECT_EQ(item.codigo_ean(), "7891000100103");
  EXPECT_DOUBLE_EQ(item.impostos().icms().base_valor(), 20);
  EXPECT_DOUBLE_EQ(item.impostos().icms().valor(), 3.6);
  EXPECT_DOUBLE_EQ(item.impostos().aliquotasnacionais().aliquota_federal(), 4.2);
  EXPECT_FALSE(item.id().empty());
  Nfe s = Le(id);
  EXPECT_DOUBLE_EQ(s.total(), 20);
  EXPECT_DOUBLE_EQ(s.valor_icms(), 3.6);
  ASSERT_EQ(s.produtos_size(), 1);

  ::nfe::UpdateProdutoRequest up;
  up.set_nfeid(id);
  up.set_id(item.id());
  *up.mutable_produto() = item;
  up.mutable_produto()->set_quantidade(3);
  auto u = svc_->UpdateProduto(Org(), up);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_DOUBLE_EQ(u->produto().quantidade(), 3);
  s = Le(id);
  EXPECT_DOUBLE_EQ(s.total(), 30);
  EXPECT_DOUBLE_EQ(s.valor_icms(), 5.4);

  // An unknown item: the note as it is, nothing saved.
  up.set_id("outro");
  const std::string antes = Bytes(id);
  auto nada = svc_->UpdateProduto(Org(), up);
  ASSERT_TRUE(nada.ok()) << nada.status();
  EXPECT_EQ(Bytes(id), antes);

  ::nfe::DeleteProdutoRequest del;
  del.set_nfeid(id);
  del.set_id("outro");
  auto d0 = svc_->DeleteProduto(Org(), del);
  ASSERT_TRUE(d0.ok());
  EXPECT_EQ(d0->result(), "");
  del.set_id(item.id());
  auto d = svc_->DeleteProduto(Org(), del);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_EQ(d->result(), "true");
  s = Le(id);
  EXPECT_EQ(s.produtos_size(), 0);
  EXPECT_DOUBLE_EQ(s.total(), 0);
  EXPECT_DOUBLE_EQ(s.valor_icms(), 0);
}

TEST_F(ItensTest, RefusalsSaveNothing) {
  ::NcmSubstituto a, b;
  a.set_codigo("10063011");
  a.set_descricao("Cereais > Arroz > Parboilizado");
  b.set_codigo("10063019");
  b.set_descricao("Cereais > Arroz > Outros");
  struct Case {
    std::string nome;
    std::function<void(ItensTest&)> prepara;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {"NCM revogado",
       [&](ItensTest& t) {
         auto& n = t.cadastro_.ncms["10063021"];
         n.set_status(::DESCONTINUADO);
         *n.add_substitutos() = a;
         *n.add_substitutos() = b;
       },
       absl::StatusCode::kFailedPrecondition,
       "NCM 10063021 (produto 'ARROZ TIPO 1') foi revogado pela Receita. Use no lugar um destes: | "
       "10063011 — "
       "Parboilizado | 10063019 — Outros | Atualize o cadastro com um NCM vigente antes de "
       "emitir."},
      {"sem tributação", [](ItensTest& t) { t.cadastro_.produtos["p1"].clear_tributacaoid(); },
       absl::StatusCode::kInvalidArgument,
       "Tributação nao encontrada para o produto 'ARROZ TIPO 1'"},
      {"sem NCM cadastrado", [](ItensTest& t) { t.cadastro_.ncms.clear(); },
       absl::StatusCode::kFailedPrecondition,
       "NCM não cadastrado ou inválido no(s) produto(s): 'ARROZ TIPO 1' (NCM 10063021). Cadastre o "
       "NCM em DF-e > "
       "NCM ou corrija o código no cadastro do produto antes de emitir."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    SetUp();
    c.prepara(*this);
    const std::string id = NotaDigitada();
    const std::string antes = Bytes(id);
    ::nfe::AddProdutoRequest add;
    add.set_nfeid(id);
    *add.mutable_produto() = Item(2, 10);
    auto r = svc_->AddProduto(Org(), add);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code);
    EXPECT_EQ(r.status().message(), c.message);
    EXPECT_EQ(Bytes(id), antes) << "nothing saved";
  }
  ::nfe::AddProdutoRequest vazio;
  EXPECT_EQ(svc_->AddProduto(Org(), vazio).status().message(),
            "Informe a nota e o produto a adicionar.");
}

// A note the counter issued in contingency is printed and queued as it is.
TEST_F(ItensTest, TheCountersContingencyNoteStaysAsPrinted) {
  Nfe n;
  n.set_id("cont");
  n.set_tipo("nfce");
  n.set_situacao("PENDENTE");
  n.set_forma_emissao("cont");
  *n.add_produtos() = Item(1, 5);
  n.mutable_produtos(0)->set_id("i1");
  ASSERT_TRUE(store_->Create(Org(), n).ok());
  const std::string antes = Bytes("cont");

  ::nfe::AddProdutoRequest add;
  add.set_nfeid("cont");
  *add.mutable_produto() = Item(2, 10);
  ::nfe::UpdateProdutoRequest up;
  up.set_nfeid("cont");
  up.set_id("i1");
  *up.mutable_produto() = Item(3, 10);
  ::nfe::AlteracaoConjuntaItensRequest bulk;
  bulk.set_nfe_id("cont");
  bulk.mutable_tributacao()->set_cfop("5405");
  for (absl::Status st :
       {svc_->AddProduto(Org(), add).status(), svc_->UpdateProduto(Org(), up).status(),
        svc_->AlteracaoConjuntaItens(Org(), bulk).status()}) {
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(std::string(st.message()), std::string(kContingenciaDoCaixa));
  }
  EXPECT_EQ(Bytes("cont"), antes);
}

// Items added on a create are filled in one pass: two product queries at
// most, one rule query, one NCM query, whatever the number of items.
TEST_F(ItensTest, ThirtyItemsReadTheMasterDataOnce) {
  ::nfe::CreateNfeRequest r;
  for (int i = 0; i < 30; ++i) *r.mutable_nfe()->add_produtos() = Item(1, 1 + i);
  r.mutable_nfe()->mutable_produtos(29)->clear_produto_id();  // found by its name
  auto c = svc_->server().Create(Org(), r);
  ASSERT_TRUE(c.ok()) << c.status();
  EXPECT_EQ(c->nfe().produtos_size(), 30);
  EXPECT_EQ(c->nfe().produtos(29).tributacao_id(), "t1");
  EXPECT_DOUBLE_EQ(c->nfe().total(), 465);
  EXPECT_LE(cadastro_.consultasDeProdutos, 2);
  EXPECT_EQ(cadastro_.consultasDeRegras, 1);
  EXPECT_EQ(cadastro_.consultasDeNcm, 1);
}

TEST_F(ItensTest, FiscalDataOfProducts) {
  Nfe nota;
  nota.set_tipo("nfe");
  nota.mutable_pessoa()->set_revenda(true);
  nota.mutable_pessoa()->set_enduf("SP");
  cadastro_.regras["rev"] = Regra("rev");
  cadastro_.regras["rev"].set_icmsaliquota(12);
  cadastro_.regras["emp"] = Regra("emp");
  cadastro_.regras["emp"].set_icmsaliquota(7);
  Produto revenda = Produto1();
  revenda.set_tributacaorevendaid("rev");
  Produto daEmpresa = Produto1();
  daEmpresa.set_id("p2");
  daEmpresa.clear_tributacaoid();
  Produto reduzido = Produto1();
  reduzido.set_id("p3");
  reduzido.mutable_dadosfiscais()->set_icmsreducaobase(10);
  config_.mutable_dfe()->set_tributacao_id("emp");
  auto df = svc_->GetDadosFiscais(Org(), nota, {revenda, daEmpresa, reduzido, revenda}, false);
  ASSERT_TRUE(df.ok()) << df.status();
  EXPECT_EQ(df->size(), 3u) << "the same product once";
  EXPECT_EQ(df->at("p1").TributacaoId, "rev") << "a resale picks the resale rule";
  EXPECT_EQ(df->at("p2").TributacaoId, "emp") << "no rule of its own: the company's";
  EXPECT_DOUBLE_EQ(df->at("p3").Icms.ReducaoBase, 10);
  EXPECT_DOUBLE_EQ(df->at("p3").Icms.ReducaoBaseInter, 10);
  nota.mutable_pessoa()->set_revenda(false);
  df = svc_->GetDadosFiscais(Org(), nota, {revenda}, false);
  ASSERT_TRUE(df.ok());
  EXPECT_EQ(df->at("p1").TributacaoId, "t1") << "no resale: the resale rule is never looked at";

  // Two products without NCM: one failure naming both; an incoming note accepts them.
  Produto x = Produto1(), y = Produto1();
  x.set_id("x");
  x.set_nome("X");
  x.clear_ncm();
  y.set_id("y");
  y.set_nome("Y");
  y.set_ncm("99999999");
  auto falta = svc_->GetDadosFiscais(Org(), nota, {x, y}, false);
  EXPECT_EQ(falta.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_NE(falta.status().message().find("'X' (NCM não informado), 'Y' (NCM 99999999)"),
            std::string::npos)
      << falta.status();
  auto aceita = svc_->GetDadosFiscais(Org(), nota, {x, y}, true);
  ASSERT_TRUE(aceita.ok());
  EXPECT_EQ(aceita->at("y").Ncm, "99999999");
  EXPECT_DOUBLE_EQ(aceita->at("y").AliquotaFederal, 0);

  // Monophasic fuel CST without an ad rem rate for the ANP code.
  cadastro_.regras["t1"].set_icmscstnormal("61");
  Produto gasolina = Produto1();
  gasolina.set_nome("GASOLINA");
  gasolina.set_codigoanp("999");
  auto mono = svc_->GetDadosFiscais(Org(), nota, {gasolina}, false);
  EXPECT_EQ(mono.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(mono.status().message(),
            "O produto 'GASOLINA' (código ANP \"999\") não tem ICMS monofásico: a CST 61 vale só "
            "para gasolina, "
            "etanol anidro, diesel, biodiesel e GLP. Confira a tributação do produto.");
}

TEST_F(ItensTest, BulkChangeOfItemTaxation) {
  const std::string id = NotaDigitada();
  ::nfe::AddProdutoRequest add;
  add.set_nfeid(id);
  *add.mutable_produto() = Item(1, 10);
  ASSERT_TRUE(svc_->AddProduto(Org(), add).ok());
  *add.mutable_produto() = Item(2, 10);
  ASSERT_TRUE(svc_->AddProduto(Org(), add).ok());
  struct Case {
    std::string nome;
    std::function<void(::nfe::AlteracaoConjuntaItensRequest&)> prepara;
    std::string erro;  // empty: applied
    int alterados;
  } cases[] = {
      {"vazia", [](auto&) {},
       "Informe o CFOP, a CST/CSOSN ou a alíquota do ICMS a aplicar nos itens", 0},
      {"CFOP de entrada", [](auto& r) { r.mutable_tributacao()->set_cfop("1102"); },
       "O CFOP 1102 é de entrada e a nota é de saída", 0},
      {"CFOP curto", [](auto& r) { r.mutable_tributacao()->set_cfop("510"); }, "CFOP", 0},
      {"CST fora da lista", [](auto& r) { r.mutable_tributacao()->set_icms_cst("101"); },
       "CST do ICMS", 0},
      {"alíquota acima de 70", [](auto& r) { r.mutable_tributacao()->set_icms_aliquota(70.01); },
       "Alíquota do ICMS", 0},
      {"item de outra nota",
       [](auto& r) {
         r.mutable_tributacao()->set_cfop("5405");
         r.add_item_ids("x");
       },
       "O item x não pertence à nota", 0},
      {"alíquota zero em todos", [](auto& r) { r.mutable_tributacao()->set_icms_aliquota(0); }, "",
       2},
      {"alíquota 70", [](auto& r) { r.mutable_tributacao()->set_icms_aliquota(70); }, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    const std::string antes = Bytes(id);
    ::nfe::AlteracaoConjuntaItensRequest r;
    r.set_nfe_id(id);
    c.prepara(r);
    auto resp = svc_->AlteracaoConjuntaItens(Org(), r);
    if (!c.erro.empty()) {
      ASSERT_FALSE(resp.ok());
      EXPECT_EQ(resp.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_NE(resp.status().message().find(c.erro), std::string::npos) << resp.status();
      EXPECT_EQ(Bytes(id), antes);
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_EQ(resp->itens_alterados(), c.alterados);
  }
  Nfe s = Le(id);
  EXPECT_DOUBLE_EQ(s.produtos(0).impostos().icms().aliquota(), 70);
  EXPECT_EQ(s.produtos(0).impostos().icms().cst(), "00");
  EXPECT_DOUBLE_EQ(s.valor_icms(), 21) << "30 at 70 %";

  // A Simples company: CSOSN list, the monophasic CSTs accepted.
  auto v = validation::Validation::NewWithContext(Org());
  ::config::Config simples;
  simples.mutable_dfe()->set_regime_tributario("SIMPLES");
  ::nfe::TributacaoItens t;
  t.set_icms_cst("00");
  ValidaTributacaoItens(v, simples, "s", t);
  EXPECT_FALSE(v.Validated());
  auto v2 = validation::Validation::NewWithContext(Org());
  t.set_icms_cst("61");
  t.set_cfop("5102");
  ValidaTributacaoItens(v2, simples, "e", t);
  EXPECT_EQ(v2.GetErrors(),
            std::vector<std::string>{"O CFOP 5102 é de saída e a nota é de entrada"});
}

TEST_F(ItensTest, ReprintAndReturnOnTheCounter) {
  ::nfe::GerarNFeReimpressaoRequest re;
  auto r = svc_->GerarNFeReimpressao(Org(), re);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(),
            "Não foi informada nenhuma ID para geração de NF-e de reimpressao");
  re.add_ids("x");
  EXPECT_EQ(svc_->GerarNFeReimpressao(Org(), re).status().code(),
            absl::StatusCode::kUnauthenticated)
      << "a reprint without a user";
  ::nfe::GerarDevolucaoNfeRequest dev;
  EXPECT_EQ(svc_->GerarDevolucaoNfe(Org(), dev).status().message(),
            "Id do DF-e não passado como parametro");
  dev.add_ids("x");
  auto d = svc_->GerarDevolucaoNfe(Org(), dev);
  EXPECT_EQ(d.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(d.status().message(), "serviço de NF-e não iniciado para emitir a devolução");
}

TEST_F(ItensTest, ItemsFilledFromTheirProducts) {
  Produto semGtin = Produto1();
  semGtin.set_id("sg");
  semGtin.set_nome("SEM CODIGO");
  semGtin.set_codigobarra("SEM GTIN");
  Produto invalido = Produto1();
  invalido.set_id("inv");
  invalido.set_nome("CODIGO RUIM");
  invalido.set_codigobarra("7891000100104");
  Produto remedio = Produto1();
  remedio.set_id("med");
  remedio.set_nome("REMEDIO");
  remedio.set_classe_terapeutica(2);
  remedio.set_pmc(12.5);
  remedio.set_motivo_isencao_anvisa("MOTIVO");
  for (const Produto& p : {semGtin, invalido, remedio}) cadastro_.produtos[p.id()] = p;

  struct Case {
    std::string nome;
    std::function<void(Nfe&, ItemModel&)> prepara;
    std::function<void(const ItemModel&)> confere;
  } cases[] = {
      {"SEM GTIN", [](Nfe&, ItemModel& i) { i.set_produto_id("sg"); },
       [](const ItemModel& i) { EXPECT_EQ(i.codigo_ean(), "SEM GTIN"); }},
      {"código de barras inválido", [](Nfe&, ItemModel& i) { i.set_produto_id("inv"); },
       [](const ItemModel& i) { EXPECT_EQ(i.codigo_ean(), ""); }},
      {"o item guarda o que já tem",
       [](Nfe&, ItemModel& i) {
         i.set_cfop("5405");
         i.set_ncm("22222222");
         i.set_codigo("X1");
         i.set_codigo_ean("SEM GTIN");
         i.set_codigo_cest("999");
         i.set_untrib("CX");
       },
       [](const ItemModel& i) {
         EXPECT_EQ(i.cfop(), "5405");
         EXPECT_EQ(i.ncm(), "22222222");
         EXPECT_EQ(i.codigo(), "X1");
         EXPECT_EQ(i.codigo_ean(), "SEM GTIN");
         EXPECT_EQ(i.codigo_cest(), "") << "CEST always from the fiscal data";
         EXPECT_EQ(i.untrib(), "UN") << "tributary unit always from the product";
         EXPECT_DOUBLE_EQ(i.peso_bruto(), 1.1);
       }},
      {"produto não encontrado",
       [](Nfe&, ItemModel& i) {
         i.set_produto_id("nenhum");
         i.set_cfop("5405");
       },
       [](const ItemModel& i) {
         EXPECT_EQ(i.cfop(), "5405");
         EXPECT_EQ(i.tributacao_id(), "");
         EXPECT_FALSE(i.has_impostos());
       }},
      {"NF-e de SP para BA",
       [](Nfe& n, ItemModel&) {
         n.set_tipo("nfe");
         n.mutable_pessoa()->set_enduf("BA");
         n.mutable_pessoa()->set_ie("ISENTO");
       },
       [](const ItemModel& i) { EXPECT_DOUBLE_EQ(i.impostos().icms().aliquota(), 7); }},
      {"NF-e dentro de SP",
       [](Nfe& n, ItemModel&) {
         n.set_tipo("nfe");
         n.mutable_pessoa()->set_enduf("SP");
       },
       [](const ItemModel& i) { EXPECT_DOUBLE_EQ(i.impostos().icms().aliquota(), 18); }},
      {"NFC-e para outro estado", [](Nfe& n, ItemModel&) { n.mutable_pessoa()->set_enduf("BA"); },
       [](const ItemModel& i) {
         EXPECT_DOUBLE_EQ(i.impostos().icms().aliquota(), 7);
         EXPECT_DOUBLE_EQ(i.impostos().icms().ufdestinterestadualpartilha(), 0);
         EXPECT_DOUBLE_EQ(i.impostos().icms().ufdestaliquota(), 0);
       }},
      {"NF-e de entrada",
       [](Nfe& n, ItemModel&) {
         n.set_tipo("nfe");
         n.set_tipo_operacao("e");
       },
       [](const ItemModel& i) { EXPECT_EQ(i.impostos().ipi().cst(), "49"); }},
      {"sem IBS/CBS", [](Nfe& n, ItemModel&) { n.set_ibs_cbs_habilitado(false); },
       [](const ItemModel& i) { EXPECT_EQ(i.impostos().ibscbs().cst(), ""); }},
      {"com IBS/CBS", [](Nfe&, ItemModel&) {},
       [](const ItemModel& i) { EXPECT_EQ(i.impostos().ibscbs().c_class_trib(), "000001"); }},
      {"medicamento sem registro", [](Nfe&, ItemModel& i) { i.set_produto_id("med"); },
       [](const ItemModel& i) {
         EXPECT_EQ(i.cprod_anvisa(), "ISENTO");
         EXPECT_EQ(i.motivo_isencao_anvisa(), "MOTIVO");
         EXPECT_DOUBLE_EQ(i.vpmc(), 12.5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Nfe nota;
    nota.set_tipo("nfce");
    nota.set_tipo_operacao("s");
    nota.set_ibs_cbs_habilitado(true);
    ItemModel item;
    item.set_produto_id("p1");
    c.prepara(nota, item);
    ASSERT_TRUE(svc_->PreencherDadosFiscais(Org(), nota, {&item}, &config_).ok());
    c.confere(item);
  }
}

TEST_F(ItensTest, UpdateDiscountsFreightAndCopies) {
  const std::string id = NotaDigitada();
  ::nfe::AddProdutoRequest add;
  add.set_nfeid(id);
  *add.mutable_produto() = Item(2, 10);
  add.mutable_produto()->set_desconto_percentual(10);
  auto a = svc_->AddProduto(Org(), add);
  ASSERT_TRUE(a.ok()) << a.status();
  ItemModel item = a->produto();
  EXPECT_DOUBLE_EQ(Le(id).total(), 18);

  // The same percentage: the requested value discount stays, the percentage goes.
  ::nfe::UpdateProdutoRequest up;
  up.set_nfeid(id);
  up.set_id(item.id());
  *up.mutable_produto() = item;
  up.mutable_produto()->set_desconto_valor(1);
  up.mutable_produto()->set_valor_frete(50);  // ignored: freight not manual
  auto u = svc_->UpdateProduto(Org(), up);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_DOUBLE_EQ(u->produto().desconto_valor(), 1) << "discounted by a fixed value now";
  EXPECT_DOUBLE_EQ(u->produto().valor_frete(), 0);
  EXPECT_DOUBLE_EQ(Le(id).total(), 19);
  // A new percentage clears the value discount.
  *up.mutable_produto() = u->produto();
  up.mutable_produto()->set_desconto_percentual(50);
  u = svc_->UpdateProduto(Org(), up);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_DOUBLE_EQ(u->produto().desconto_valor(), 10);
  EXPECT_DOUBLE_EQ(Le(id).total(), 10);

  // A new purchase nature with the CFOP left alone moves the CFOP with it.
  ::nfe::UpdateProdutoRequest uso = up;
  *uso.mutable_produto() = u->produto();
  uso.mutable_produto()->set_natureza_operacao("uso e consumo");
  auto u2 = svc_->UpdateProduto(Org(), uso);
  ASSERT_TRUE(u2.ok()) << u2.status();
  EXPECT_EQ(u2->produto().natureza_operacao(), "USO E CONSUMO");
  EXPECT_EQ(u2->produto().cfop(), "5556");

  // Relinking by item id moves the item to another product, nothing else.
  ::nfe::CorrecaoMovimentacaoRequest cm;
  cm.add_ids(item.id());
  cm.set_produto_origem_id("p1");
  cm.set_produto_destino_id("p9");
  cm.set_produto_destino_nome("FEIJAO");
  ASSERT_TRUE(svc_->CorrecaoMovimentacao(Org(), cm).ok());
  EXPECT_EQ(Le(id).produtos(0).produto_id(), "p9");
  EXPECT_EQ(Le(id).produtos(0).produto_nome(), "FEIJAO");
  cm.set_ids(0, "nada");
  EXPECT_EQ(svc_->CorrecaoMovimentacao(Org(), cm).status().message(),
            "Nenhuma nota fiscal encontrada");

  // A copy is a new editable note with new item ids.
  ::nfe::DuplicaRequest dup;
  dup.set_id(id);
  auto d = svc_->Duplica(Org(), dup);
  ASSERT_TRUE(d.ok()) << d.status();
  EXPECT_NE(d->nfe().id(), id);
  EXPECT_EQ(d->nfe().situacao(), "DIGITADA");
  ASSERT_EQ(d->nfe().produtos_size(), 1);
  EXPECT_NE(d->nfe().produtos(0).id(), item.id());
  dup.set_id("nada");
  EXPECT_EQ(svc_->Duplica(Org(), dup).status().message(), "NF-e com id nada não foi encontrada");
}

// The reprint NF-e of authorised NFC-e: items merged by product and price,
// one reference per NFC-e, one customer.
TEST_F(ItensTest, ReprintOfAuthorisedNfce) {
  user::User ana;
  ana.set_id("u1");
  ana.set_name("ANA");
  const Context ctx = Org().WithValue(std::string("user"), ana);
  auto guarda = [&](std::string id, int numero, std::string situacao, std::string cliente,
                    double preco2) {
    Nfe n;
    n.set_id(id);
    n.set_tipo("nfce");
    n.set_situacao(situacao);
    n.set_numero(numero);
    n.set_chave("chave-" + id);
    n.mutable_pessoa()->set_id(cliente);
    for (double preco : {10.0, preco2}) {
      ItemModel* i = n.add_produtos();
      *i = Item(1, preco);
      i->set_produto_nome("ARROZ TIPO 1");
      i->set_produto_nome_nfe("ARROZ TIPO 1");
      i->set_ncm("10063021");
      i->set_codigo("123");
      i->set_un("UN");
      i->set_untrib("UN");
      i->set_cfop("5102");
      auto* icms = i->mutable_impostos()->mutable_icms();
      icms->set_cst("61");
      icms->set_aliquota(12);
      i->mutable_impostos()->mutable_pis()->set_cst("01");
      i->mutable_impostos()->mutable_cofins()->set_cst("01");
      i->mutable_impostos()->mutable_ibscbs()->set_cst("000");
      i->mutable_impostos()->mutable_ibscbs()->set_c_class_trib("000001");
    }
    ASSERT_TRUE(store_->Create(Org(), n).ok());
  };
  guarda("a", 5, "AUTORIZADA", "", 10);
  guarda("b", 7, "AUTORIZADA", "c1", 12);
  guarda("c", 8, "CANCELADA", "", 10);
  guarda("d", 9, "AUTORIZADA", "c2", 10);

  ::nfe::GerarNFeReimpressaoRequest r;
  r.add_ids("a");
  r.add_ids("b");
  auto out = svc_->GerarNFeReimpressao(ctx, r);
  ASSERT_TRUE(out.ok()) << out.status();
  const Nfe& n = out->nfe();
  EXPECT_EQ(n.tipo(), "nfe");
  EXPECT_EQ(n.situacao(), "DIGITADA");
  EXPECT_EQ(n.natureza_operacao(), "REIMPRESSAO DE VENDA");
  EXPECT_EQ(n.obs(), "LANCAMENTO EFETUADO EM DECORRENCIA DE EMISSAO DE NFC-E'S COM NUMEROS: 5, 7.");
  EXPECT_EQ(n.pessoa().id(), "c1");
  ASSERT_EQ(n.produtos_size(), 2) << "10.00 three times, 12.00 once";
  EXPECT_DOUBLE_EQ(n.produtos(0).quantidade(), 3);
  EXPECT_DOUBLE_EQ(n.produtos(1).quantidade(), 1);
  EXPECT_EQ(n.produtos(0).cfop(), "5929");
  EXPECT_EQ(n.produtos(0).impostos().ipi().cst(), "99");
  EXPECT_DOUBLE_EQ(n.produtos(0).impostos().icms().aliquota(), 0);
  EXPECT_DOUBLE_EQ(n.produtos(0).impostos().icms().aliquota_monofasica(), 12);
  ASSERT_EQ(n.referencias_size(), 2);
  EXPECT_EQ(n.referencias(1).chave(), "chave-b");
  EXPECT_DOUBLE_EQ(n.subtotal(), 42);
  EXPECT_FALSE(Le(n.id()).id().empty()) << "stored";

  struct Case {
    std::vector<std::string> ids;
    std::string message;
  } cases[] = {
      {{"a", "c"}, "Só é possivel criar notas de reimpressao a partir de NFc-e's já autorizadas."},
      {{"b", "d"}, "Os registros devem pertencer a um mesmo cliente."},
      {{"nada"}, "Não foi encontrada nenhuma nfce compativel com as IDs informadas"},
  };
  for (const Case& c : cases) {
    ::nfe::GerarNFeReimpressaoRequest rr;
    for (const auto& id : c.ids) rr.add_ids(id);
    auto e = svc_->GerarNFeReimpressao(ctx, rr);
    EXPECT_EQ(e.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(e.status().message(), c.message);
  }

  // Notes without a customer and a registered person's document.
  Dao2 dao{store_};
  dao.BuscaPessoaPorCpfCnpj =
      [](const Context&, std::string_view doc) -> absl::StatusOr<std::optional<::person::Person>> {
    if (doc != "52998224725") return std::nullopt;
    ::person::Person p;
    p.set_id("c9");
    p.set_name("MARIA");
    p.set_cpf_cnpj("52998224725");
    auto* e = p.add_address();
    e->set_address("RUA A");
    e->set_city("SAO PAULO");
    e->set_state("SP");
    p.add_contacts()->set_phone("11999990000");
    return p;
  };
  auto server = NewNfeServer(kNfceService, store_);
  Dependencias deps;
  deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
  Service outro(::nfe::TIPO_NFCE, *server, dao, deps, true);
  ::nfe::GerarNFeReimpressaoRequest porDocumento;
  porDocumento.add_ids("a");
  porDocumento.set_pessoacpfcnpj("52998224725");
  auto comPessoa = outro.GerarNFeReimpressao(ctx, porDocumento);
  ASSERT_TRUE(comPessoa.ok()) << comPessoa.status();
  EXPECT_EQ(comPessoa->nfe().obs(),
            "LANCAMENTO EFETUADO EM DECORRENCIA DE EMISSAO DE NFC-E COM NUMERO: 5.");
  EXPECT_EQ(comPessoa->nfe().pessoa().id(), "c9");
  EXPECT_EQ(comPessoa->nfe().pessoa().nome(), "MARIA");
  EXPECT_EQ(comPessoa->nfe().pessoa().endendereco(), "RUA A");
  EXPECT_EQ(comPessoa->nfe().pessoa().telefone(), "11999990000");
}

TEST_F(ItensTest, ProductCodesWrittenBack) {
  std::vector<Produto> gravados;
  Dependencias deps;
  Cadastro cad;
  Produto semCodigo = Produto1();
  semCodigo.clear_codigoproduto();
  semCodigo.clear_codigobarra();
  Produto comCodigo = Produto1();
  comCodigo.set_id("p2");
  comCodigo.set_codigoproduto("ANTIGO");
  cad.produtos = {{"p1", semCodigo}, {"p2", comCodigo}};
  deps.Cadastros = cad.Clientes();
  std::vector<::produto::UpdateProdutoRequest> pedidos;
  deps.Cadastros.AtualizaProduto = [&](const Context&, const ::produto::UpdateProdutoRequest& r) {
    // As the product service: an update names its record.
    if (r.id().empty())
      return absl::InvalidArgumentError("Informe o id do registro para atualizar");
    pedidos.push_back(r);
    gravados.push_back(r.produto());
    return absl::OkStatus();
  };
  auto server = NewNfeServer(kNfceService, store_);
  Service s(::nfe::TIPO_NFCE, *server, Dao2{store_}, deps, true);
  Nfe nota;
  for (auto [id, codigo, ean] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"p1", "C1", "7891000100103"}, {"p2", "NOVO", "SEM GTIN"}}) {
    ItemModel* i = nota.add_produtos();
    i->set_produto_id(id);
    i->set_codigo(codigo);
    i->set_codigo_ean(ean);
  }
  ItemModel* semProduto = nota.add_produtos();
  semProduto->set_codigo("SOLTO");
  ASSERT_TRUE(s.SincronizaProdutosCodigos(Org(), nota).ok());
  // Only what is empty, and only the two codes: a filled code is kept, and
  // a product with nothing to fill is not written.
  ASSERT_EQ(gravados.size(), 1u);
  EXPECT_EQ(pedidos[0].id(), "p1");
  EXPECT_EQ(gravados[0].codigoproduto(), "C1");
  EXPECT_EQ(gravados[0].codigobarra(), "7891000100103");
  EXPECT_EQ(std::vector<std::string>(pedidos[0].update_mask().paths().begin(),
                                     pedidos[0].update_mask().paths().end()),
            (std::vector<std::string>{"codigoProduto", "codigoBarra"}));
}

// A credit note's items take the item number of their product in the note
// they reference; a referenced note of one item gives 1.
TEST_F(ItensTest, CreditNoteItemsFindTheirReferencedItem) {
  std::map<std::string, NotaOrigem> origens;
  origens["chave-1"] = NotaOrigem{3, {{"p1", 2}}};
  origens["chave-2"] = NotaOrigem{1, {}};
  int lidas = 0;
  svc_->passos().OrigensReferenciadas =
      [&](const Context&, const Nfe&) -> absl::StatusOr<std::map<std::string, NotaOrigem>> {
    ++lidas;
    return origens;
  };
  for (auto [chave, esperado] :
       std::vector<std::pair<std::string, int>>{{"chave-1", 2}, {"chave-2", 1}, {"x", 0}}) {
    SCOPED_TRACE(chave);
    Nfe nota;
    nota.set_tipo("nfce");
    nota.set_finalidade_emissao("cred");
    nota.set_tipo_nota_credito("06");
    nota.add_referencias()->set_chave(chave);
    // The item rules may refuse such a note; the item is appended all the same.
    (void)svc_->AddProdutoNota(Org(), nota, {Item(1, 10)});
    ASSERT_EQ(nota.produtos_size(), 1);
    EXPECT_EQ(nota.produtos(0).referencia_n_item(), esperado);
  }
  EXPECT_EQ(lidas, 3);
  Nfe normal;
  normal.set_tipo("nfce");
  (void)svc_->AddProdutoNota(Org(), normal, {Item(1, 10)});
  EXPECT_EQ(lidas, 3) << "a normal note reads no origins";
}

TEST(NcmDescontinuado, Messages) {
  auto sub = [](std::string codigo, std::string descricao) {
    ::NcmSubstituto s;
    s.set_codigo(codigo);
    s.set_descricao(descricao);
    return s;
  };
  Produto arroz;
  arroz.set_nome("Arroz");
  arroz.set_ncm("12345678");
  ::Categoria graos;
  graos.set_nome("Grãos");
  graos.set_ncm("12345678");
  EXPECT_EQ(MensagemNcmDescontinuado({arroz}, {graos}, {}, {"12345678"}),
            "NCM 12345678 (produto 'Arroz', categoria 'Grãos') foi revogado pela Receita. | "
            "Atualize o cadastro "
            "com um NCM vigente antes de emitir.");
  EXPECT_EQ(MensagemNcmDescontinuado({}, {}, {}, {"12345678"}),
            "NCM 12345678 foi revogado pela Receita. | Atualize o cadastro com um NCM vigente "
            "antes de emitir.");

  struct Case {
    std::string nome;
    std::vector<::NcmSubstituto> subs;
    std::vector<std::string> linhas;
  } cases[] = {
      {"dois níveis comuns",
       {sub("1", "A > B > Leite em pó"), sub("2", "A > B > Leite líquido")},
       {"1 — Leite em pó", "2 — Leite líquido"}},
      {"um só", {sub("1", "A > B > C")}, {"1 — A > B > C"}},
      {"nenhum comum", {sub("1", "A > B"), sub("2", "A")}, {"1 — A > B", "2 — A"}},
      {"sem descrição", {sub("1", ""), sub("2", "X")}, {"1", "2 — X"}},
      {"sete",
       {sub("1", "A > a"), sub("2", "A > b"), sub("3", "A > c"), sub("4", "A > d"),
        sub("5", "A > e"), sub("6", "A > f"), sub("7", "A > g")},
       {"1 — a", "2 — b", "3 — c", "4 — d", "5 — e", "e outros 2 códigos da mesma família"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(FormataSubstitutos(c.subs), c.linhas);
  }

  Nfe nota;
  nota.add_produtos()->set_ncm("11111111");
  nota.add_produtos()->set_ncm("11111111");
  EXPECT_EQ(NcmInexistenteCodigos("nItem: 3; nItem:1 e nItem:  3", nota),
            std::vector<std::string>{"11111111"});
  EXPECT_EQ(NcmInexistenteCodigos("nItem:1 nItem:2", nota), std::vector<std::string>{"11111111"});
  EXPECT_TRUE(NcmInexistenteCodigos("nItem:0", nota).empty());
  // The revoked codes reach the bus's subscribers; an empty list publishes nothing.
  std::vector<std::string> recebidos;
  std::mutex mu;
  auto bus = eventbus::NewLocalService();
  ASSERT_TRUE(bus->Subscribe({"EVENT_NCM_DESACTIVATED"}, "teste-ncm", true,
                             [&](const Context&, const eventbus::Message& m) {
                               std::lock_guard l(mu);
                               recebidos.push_back(m.Data);
                               return absl::OkStatus();
                             })
                  .ok());
  PublishNcmDesactivated(*bus, Org(), {});
  PublishNcmDesactivated(*bus, Org(), {"11111111", "22222222"});
  bus->WaitIdle();
  std::lock_guard l(mu);
  EXPECT_EQ(recebidos, std::vector<std::string>{R"(["11111111","22222222"])"});
}

}  // namespace
}  // namespace dv::nfe
