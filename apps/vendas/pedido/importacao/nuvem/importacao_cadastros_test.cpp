// The registries of an import: what the documents' lines, customers, sellers,
// technicians and payments collect, what each registry's import is sent, the
// ids linked back by code, CPF/CNPJ or exact name, the units and rented
// vehicles, the refusals of a service built without a registry, and the
// repairs of stored imports over a real SQLite store (a failing people
// listing leaving every customer id where it was).
#include "apps/vendas/pedido/importacao/nuvem/importacao_cadastros.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_revinculo.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido::importacao {
namespace {

using testing::Doc;

bool Contem(const auto& lista, const std::string& v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// The values of the quoted list of an IN condition on campo, if any.
std::vector<std::string> ValoresEm(const ::Filter& f, const std::string& campo) {
  // Conditions on the same field add up into one list, and a filter without the field gives an
  // empty list, which matches nothing. The value 'Camisa','Meia' yields Camisa and Meia. The split
  // knows nothing of quoting, so a name with a comma inside would come out as two; keep commas out
  // of the names used here.
  std::vector<std::string> out;
  for (const auto& c : f.conditions()) {
    if (c.field_name() != campo) continue;
    for (auto v : absl::StrSplit(c.value(), ','))
      out.emplace_back(absl::StripSuffix(absl::StripPrefix(v, "'"), "'"));
  }
  return out;
}

// In-memory people registry: List answers from cadastro, Import only records its request. An
// imported person therefore does not become listable, and a test that expects a link must put the
// person in cadastro itself.
struct Pessoas final : PersonClient {
  // Held while importados grows, because registrations are sent all at once and may reach Import
  // from another thread.
  std::mutex mu;
  std::vector<::person::Person> cadastro;
  // Makes List fail while it is not OK; Import still succeeds. It can be changed between two calls
  // of one test.
  absl::Status falha;
  std::vector<::person::ListRequest> listas;
  std::vector<::person::ImportRequest> importados;
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest& r) override {
    // Recorded before the failure check, so a refused listing still counts and its contents can be
    // inspected afterwards.
    listas.push_back(r);
    if (!falha.ok()) return falha;
    ::person::ListResponse out;
    // One condition joins the three criteria, so a person matched by both number and name is
    // returned once. Results come in the order of cadastro, not of the request.
    for (const auto& p : cadastro)
      if (Contem(r.cpf_cnpjs(), p.cpf_cnpj()) || Contem(r.names(), p.name()) ||
          Contem(r.ids(), p.id()))
        *out.add_person_list() = p;
    return out;
  }
  // No test expects a single person to be fetched; code that tried it would receive an error
  // instead of a plausible record.
  absl::StatusOr<::person::GetResponse> Get(const Context&, const ::person::GetRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::person::ImportResponse> Import(const Context&,
                                                  const ::person::ImportRequest& r) override {
    std::lock_guard l(mu);
    importados.push_back(r);
    return ::person::ImportResponse();
  }
};

// Product registry that tells deleted products apart and keeps the requests it gets, so tests can
// check both the answers and how many listings were made.
struct Produtos final : ProductClient {
  std::vector<::produto::Produto> cadastro;
  // A product listed here must also be in cadastro; this only hides it from listings that do not
  // ask for deleted ones.
  std::vector<std::string> excluidos;  // ids of deleted products
  absl::Status falha;
  std::vector<::produto::ListProdutoRequest> listas;
  std::vector<::produto::ImportProdutoRequest> importados;
  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context&, const ::produto::ListProdutoRequest& r) override {
    listas.push_back(r);
    if (!falha.ok()) return falha;
    ::produto::ListProdutoResponse out;
    // Names can arrive by two routes, an IN condition on nome in the filter or the request's names
    // field, and both are honoured below.
    const auto nomes = ValoresEm(r.filter(), "nome");
    for (const auto& p : cadastro) {
      // Deletion is decided before any matching, so a hidden product cannot be reached by code or
      // by name unless the request sets include_deleted.
      if (Contem(excluidos, p.id()) && !r.include_deleted()) continue;
      if (Contem(r.codigoproduto(), p.codigoproduto()) || Contem(nomes, p.nome()) ||
          Contem(r.names(), p.nome()))
        *out.add_produtolist() = p;
    }
    return out;
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context&, const ::produto::AddMovimentacaoEstoqueRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context&, const ::produto::GetProductsAdditionalDataRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::produto::ImportProdutoResponse> Import(
      const Context&, const ::produto::ImportProdutoRequest& r) override {
    importados.push_back(r);
    return ::produto::ImportProdutoResponse();
  }
};

// Service registry with no failure switch and no record of its listings; only the imports it
// receives are kept.
struct Servicos final : ServicoClient {
  std::vector<::servico::Servico> cadastro;
  std::vector<::servico::ImportServicoRequest> importados;
  absl::StatusOr<::servico::ListServicoResponse> List(
      const Context&, const ::servico::ListServicoRequest& r) override {
    ::servico::ListServicoResponse out;
    // Both keys are read from the same filter, so a listing by code and one by name go through the
    // same loop. The key that is absent gives an empty list and matches nothing.
    const auto codigos = ValoresEm(r.filter(), "codigo"), nomes = ValoresEm(r.filter(), "nome");
    for (const auto& s : cadastro)
      if (Contem(codigos, s.codigo()) || Contem(nomes, s.nome())) *out.add_servico_list() = s;
    return out;
  }
  absl::StatusOr<::servico::GetServicoResponse> Get(const Context&,
                                                    const ::servico::GetServicoRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::servico::ImportServicoResponse> Import(
      const Context&, const ::servico::ImportServicoRequest& r) override {
    importados.push_back(r);
    return ::servico::ImportServicoResponse();
  }
};

// Payment method registry, searched by exact name only. Its failure is the one that stops a
// linking run, so falha here has a different effect from that of people or products.
struct Formas final : PaymentMethodClient {
  std::vector<::PaymentMethod::PaymentMethod> cadastro;
  absl::Status falha;
  std::vector<::PaymentMethod::ImportPaymentMethodRequest> importados;
  absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> List(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest& r) override {
    if (!falha.ok()) return falha;
    ::PaymentMethod::ListPaymentMethodResponse out;
    for (const auto& f : cadastro)
      if (Contem(ValoresEm(r.filter(), "nome"), f.nome())) *out.add_payment_method_list() = f;
    return out;
  }
  absl::StatusOr<::PaymentMethod::ImportPaymentMethodResponse> Import(
      const Context&, const ::PaymentMethod::ImportPaymentMethodRequest& r) override {
    importados.push_back(r);
    return ::PaymentMethod::ImportPaymentMethodResponse();
  }
};

// The four registries of one test, shared with the service built from Deps. As both sides hold the
// same objects, changing cadastro or falha after Service::New affects the next call.
struct Clientes {
  std::shared_ptr<Pessoas> pessoas = std::make_shared<Pessoas>();
  std::shared_ptr<Produtos> produtos = std::make_shared<Produtos>();
  std::shared_ptr<Servicos> servicos = std::make_shared<Servicos>();
  std::shared_ptr<Formas> formas = std::make_shared<Formas>();

  // Fills just these four clients. The object type and brand registry, the document server and the
  // internal token stay unset, and tests that need them add them to the returned value.
  Dependencias Deps() const {
    Dependencias d;
    d.productClient = produtos;
    d.personClient = pessoas;
    d.servicoClient = servicos;
    d.paymentMethodClient = formas;
    return d;
  }
};

::person::Person Pessoa(const std::string& id, const std::string& nome, const std::string& cpf) {
  ::person::Person p;
  p.set_id(id);
  p.set_name(nome);
  // With an empty number the person can be found only by name or id, as the sellers and
  // technicians of these tests are.
  p.set_cpf_cnpj(cpf);
  return p;
}

bool TemTag(const ::person::Person& p, const std::string& tag) {
  return std::any_of(p.tags().begin(), p.tags().end(),
                     [&](const auto& t) { return t.value() == tag; });
}

// Three documents of March naming one product by code, one customer by
// CPF/CNPJ, two products without code that differ in case, a technician
// and two PIX payments with different rates.
std::vector<::pedido::Pedido> DocumentosDeMarco() {
  // The dates run 1, 5 and 3 March on purpose: the latest belongs to the middle document, so a
  // rule that kept the last date seen would give the 3rd and fail the product's check.
  return {
      Doc(R"({"createdAt":"2025-03-01T12:00:00Z",
              "pessoa":{"nome":"DAVUR SILVA","cpfCnpj":"52998224725","telefone":"85999990000",
                        "endEndereco":"Rua A","endCidade":"Fortaleza"},
              "vendedor":{"nome":"ANA VENDAS","comissao":3},
              "produtos":[{"codigo":"123","nome":"Camisa","valorUnitario":50,"un":"UN"},
                          {"nome":"Camisa","un":"PC"}],
              "servicos":[{"servicoNome":"Ajuste","tecnicoNome":"JOSE TECNICO",
                           "comissaoPercentual":7,"createdAt":"2025-03-01T12:00:00Z"}],
              "pagamentos":[{"formaPagamentoNome":"PIX","adquirenteTaxaPercentual":1.5}]})"),
      Doc(R"({"createdAt":"2025-03-05T12:00:00Z",
              "pessoa":{"nome":"DAVUR SILVA","cpfCnpj":"52998224725"},
              "produtos":[{"codigo":"123","nome":"Camisa nova"},{"nome":"CAMISA"}],
              "pagamentos":[{"formaPagamentoNome":"PIX","adquirenteTaxaPercentual":9}]})"),
      Doc(R"({"createdAt":"2025-03-03T12:00:00Z",
              "pessoa":{"nome":"DAVUR SILVA"},
              "produtos":[{"codigo":"123","nome":"Camisa"}],
              "servicos":[{"codigo":"S1","servicoNome":"Lavagem","valorUnitario":30}]})"),
  };
}

// Runs the collectors over the three documents in order, then checks the keys, which mention won
// each field, and what happens with the options off.
TEST(ImportacaoCadastros, CollectionKeysDatesAndFirstValues) {
  Cadastros c;
  auto docs = DocumentosDeMarco();
  // By reference, because ColetaProdutos writes the missing unit into the document itself, and
  // that is checked further down.
  for (auto& d : docs) {
    ColetaProdutos(c, d, true);
    ColetaServicos(c, d, true);
    SincronizaCliente(c, true, false, d);
    SincronizaVendedor(c, true, d);
    SincronizaTecnicos(c, true, d);
    ColetaFormasDePagamento(c, d);
  }
  // One product per code, the latest document date; names without code
  // are keys of their own, case included.
  EXPECT_EQ(c.ordemDosProdutos, (std::vector<std::string>{"123", "Camisa", "CAMISA"}));
  // Three documents name code 123, dated 1, 5 and 3 March, so the product's date must be that of
  // the 5th.
  const auto& p123 = c.produtos.at("123");
  EXPECT_EQ(p123.createdat().seconds(),
            Doc(R"({"createdAt":"2025-03-05T12:00:00Z"})").createdat().seconds());
  // The second document calls the same code "Camisa nova"; the name was already filled by the
  // first mention, so it stays.
  EXPECT_EQ(p123.nome(), "Camisa");
  // The line carries no cost, so its unit price of 50 became the cost.
  EXPECT_EQ(p123.precocusto(), 50);
  EXPECT_EQ(p123.situacao(), "ATIVO");
  // No cost and no price: the smallest cost there is.
  EXPECT_DOUBLE_EQ(c.produtos.at("Camisa").precocusto(), 0.01);
  // The key "Camisa" is the second line of the first document, which has no code. Its own unit PC
  // is kept, apart from the UN of product 123.
  EXPECT_EQ(c.produtos.at("Camisa").un(), "PC");
  // The line "CAMISA" came without a unit, and the default was written into the document, not just
  // into the collected product.
  EXPECT_EQ(docs[1].produtos(1).un(), "UN");

  // The customer by CPF/CNPJ keeps the earliest date; the same name
  // without the number is another person.
  const auto& davur = c.pessoas.at("52998224725");
  // Two documents carry this number, dated 1 and 5 March, and the 1st is kept: people follow the
  // opposite rule from products.
  EXPECT_EQ(davur.created_at().seconds(), docs[0].createdat().seconds());
  EXPECT_TRUE(TemTag(davur, "customer"));
  // Address and phone come from the first document. The second mention has neither and adds no
  // empty entry.
  ASSERT_EQ(davur.address_size(), 1);
  EXPECT_EQ(davur.address(0).city(), "Fortaleza");
  ASSERT_EQ(davur.contacts_size(), 1);
  EXPECT_EQ(davur.contacts(0).phone(), "85999990000");
  // The third document gives the name without a number, so the key is the name. The two records
  // are not merged, although the name is the same.
  ASSERT_TRUE(c.pessoas.contains("DAVUR SILVA"));
  EXPECT_EQ(c.pessoas.at("DAVUR SILVA").cpf_cnpj(), "");

  const auto& ana = c.pessoas.at("ANA VENDAS");
  EXPECT_TRUE(TemTag(ana, "salesman"));
  EXPECT_FLOAT_EQ(ana.vendedor().comissao(), 3);
  const auto& jose = c.pessoas.at("JOSE TECNICO");
  EXPECT_TRUE(TemTag(jose, "employee"));
  // A technician also receives a seller block, because that is where the commission is held: the
  // service line's comissaoPercentual of 7 ends up there.
  EXPECT_TRUE(jose.has_vendedor());
  EXPECT_FLOAT_EQ(jose.vendedor().comissao(), 7);

  // The first service has no code and is keyed by its name, the second by its code S1; the order
  // is that of the documents.
  EXPECT_EQ(c.ordemDosServicos, (std::vector<std::string>{"Ajuste", "S1"}));
  EXPECT_EQ(c.servicos.at("S1").nome(), "Lavagem");
  EXPECT_EQ(c.servicos.at("S1").valor_unitario(), 30);

  // Two payments say PIX, so there is one method. Its rate is 1.5 from the first payment, and the
  // 9 of the second document is ignored.
  ASSERT_EQ(c.formas.size(), 1u);
  EXPECT_TRUE(c.formas.at("PIX").lancar_contas_receber());
  EXPECT_DOUBLE_EQ(c.formas.at("PIX").taxa_adm(), 1.5);

  // Options off: nothing collected, units still completed.
  Cadastros vazio;
  // A fresh set is needed: the loop above already filled the units in docs, which would make the
  // unit check below pass by itself.
  auto outro = DocumentosDeMarco();
  ColetaProdutos(vazio, outro[1], false);
  EXPECT_FALSE(SincronizaCliente(vazio, false, false, outro[1]));
  // This document does name a seller, so the false result comes from the option and not from
  // missing data.
  EXPECT_FALSE(SincronizaVendedor(vazio, false, outro[0]));
  EXPECT_TRUE(vazio.produtos.empty());
  EXPECT_TRUE(vazio.pessoas.empty());
  EXPECT_EQ(outro[1].produtos(1).un(), "UN");
}

// Each option alone must reach only its own registry; then one call with four options checks the
// contents of the requests.
TEST(ImportacaoCadastros, RegistrationsSendWhatEachOptionCollected) {
  Clientes cl;
  auto s = Service::New(cl.Deps());
  Cadastros c;
  auto docs = DocumentosDeMarco();
  // Sellers and technicians are left out of the collection, so c.pessoas holds two people: the
  // customer by number and the customer by name.
  for (auto& d : docs) {
    ColetaProdutos(c, d, true);
    ColetaServicos(c, d, true);
    SincronizaCliente(c, true, false, d);
    ColetaFormasDePagamento(c, d);
  }
  // The four numbers are how many Import calls each registry receives, not how many records they
  // carry.
  struct Caso {
    const char* nome;
    OpcoesDosCadastros o;
    size_t produtos, servicos, pessoas, formas;
  };
  // Customers and sellers share the people registry, so either option alone must produce one
  // people import, as the two rows with 1 under pessoas show.
  for (const Caso& k :
       {Caso{"nada", {}, 0, 0, 0, 0}, Caso{"produtos", {.produtos = true}, 1, 0, 0, 0},
        Caso{"serviços", {.servicos = true}, 0, 1, 0, 0},
        Caso{"clientes", {.clientes = true}, 0, 0, 1, 0},
        Caso{"vendedores sem clientes", {.vendedores = true}, 0, 0, 1, 0},
        Caso{"formas", {.formas = true}, 0, 0, 0, 1}}) {
    // The registries pile requests up across calls, so without clearing them a row would also
    // count those of the rows before it.
    cl.produtos->importados.clear();
    cl.servicos->importados.clear();
    cl.pessoas->importados.clear();
    cl.formas->importados.clear();
    // It returns only after the imports have finished, which is why the lists can be read right
    // after it without taking the lock.
    RegistraCadastros(*s, testing::Ctx(), c, k.o);
    EXPECT_EQ(cl.produtos->importados.size(), k.produtos) << k.nome;
    EXPECT_EQ(cl.servicos->importados.size(), k.servicos) << k.nome;
    EXPECT_EQ(cl.pessoas->importados.size(), k.pessoas) << k.nome;
    EXPECT_EQ(cl.formas->importados.size(), k.formas) << k.nome;
  }
  RegistraCadastros(*s, testing::Ctx(), c,
                    {.produtos = true, .servicos = true, .clientes = true, .formas = true});
  // Products and services in first-seen order; the registries' own options off.
  ASSERT_EQ(cl.produtos->importados.back().produtos_size(), 3);
  EXPECT_EQ(cl.produtos->importados.back().produtos(0).codigoproduto(), "123");
  EXPECT_EQ(cl.produtos->importados.back().produtos(2).nome(), "CAMISA");
  EXPECT_FALSE(cl.servicos->importados.back().update_if_exists());
  EXPECT_EQ(cl.servicos->importados.back().servicos(1).codigo(), "S1");
  // The two people are the customer with the number and the one with just the name.
  EXPECT_EQ(cl.pessoas->importados.back().persons_size(), 2);
  EXPECT_FALSE(cl.pessoas->importados.back().cliente());
  EXPECT_EQ(cl.formas->importados.back().payment_methods(0).nome(), "PIX");
}

// One linking run over three documents covers a match by each key, the fallback from code to name,
// ids that were already there and names that match only loosely.
TEST(ImportacaoCadastros, LinksByCodeCpfCnpjAndExactName) {
  Clientes cl;
  cl.pessoas->cadastro = {Pessoa("p-davur", "DAVUR SILVA", "52998224725"),
                          Pessoa("p-ana", "ANA VENDAS", ""), Pessoa("p-jose", "JOSE TECNICO", ""),
                          Pessoa("p-joao", "João", "")};
  ::produto::Produto camisa, removido;
  camisa.set_id("prod-camisa");
  camisa.set_nome("Camisa");
  // Registered under 999 while the document asks for 123, so this product can be linked only
  // through its name.
  camisa.set_codigoproduto("999");
  removido.set_id("prod-removido");
  removido.set_nome("Meia");
  removido.set_codigoproduto("M1");
  cl.produtos->cadastro = {camisa, removido};
  // Deleted, yet still in cadastro: the listing by code asks for deleted products and finds it,
  // the listing by name does not.
  cl.produtos->excluidos = {"prod-removido"};
  ::servico::Servico lavagem, ajuste;
  lavagem.set_id("srv-lavagem");
  lavagem.set_codigo("S1");
  lavagem.set_nome("Lavagem completa");
  ajuste.set_id("srv-ajuste");
  // Has no code, so its line can be linked only by name.
  ajuste.set_nome("Ajuste");
  cl.servicos->cadastro = {lavagem, ajuste};
  ::PaymentMethod::PaymentMethod pix;
  pix.set_id("fp-pix");
  pix.set_nome("PIX");
  cl.formas->cadastro = {pix};
  auto s = Service::New(cl.Deps());

  std::vector<::pedido::Pedido> docs = {
      Doc(R"({"pessoa":{"nome":"DAVUR SILVA","cpfCnpj":"52998224725"},
              "vendedor":{"nome":"ANA VENDAS"},
              "produtos":[{"codigo":"123","nome":"Camisa"},{"codigo":"M1","nome":"Meia"},
                          {"nome":"Meia"}],
              "servicos":[{"codigo":"S1","servicoNome":"Lavagem"},{"servicoNome":"Ajuste",
                           "tecnicoNome":"JOSE TECNICO"}],
              "pagamentos":[{"formaPagamentoNome":"PIX"},{"formaPagamentoNome":"BOLETO"}]})"),
      // Customer and seller already linked: the technicians are not looked at.
      Doc(R"({"pessoa":{"id":"ja-tinha","nome":"OUTRO"},"vendedor":{"id":"v1","nome":"ANA VENDAS"},
              "servicos":[{"servicoNome":"Ajuste","tecnicoNome":"JOSE TECNICO"}]})"),
      // Names that differ only in accents or case are not linked.
      Doc(R"({"pessoa":{"nome":"Joao"},"vendedor":{"nome":"ana vendas"}})"),
  };
  // Starts empty: VinculaDocumentos gathers the documents' people by itself, so no collection has
  // to run before it.
  Cadastros c;
  ASSERT_TRUE(VinculaDocumentos(*s, testing::Ctx(), c, docs).ok());
  EXPECT_EQ(docs[0].pessoa().id(), "p-davur");
  EXPECT_EQ(docs[0].vendedor().id(), "p-ana");
  EXPECT_EQ(docs[0].servicos(1).tecnicoid(), "p-jose");
  // A code the registry lacks falls back to the name; a deleted product is
  // found by its code, never by its name.
  EXPECT_EQ(docs[0].produtos(0).produtoid(), "prod-camisa");
  // Code M1 goes in the listing that includes deleted products. The next line has only the name
  // Meia, goes in the listing without them and stays without an id.
  EXPECT_EQ(docs[0].produtos(1).produtoid(), "prod-removido");
  EXPECT_EQ(docs[0].produtos(2).produtoid(), "");
  EXPECT_EQ(docs[0].servicos(0).servicoid(), "srv-lavagem");
  EXPECT_EQ(docs[0].servicos(1).servicoid(), "srv-ajuste");
  EXPECT_EQ(docs[0].pagamentos(0).formapagamentoid(), "fp-pix");
  // BOLETO is in no registry. An unknown method leaves the id empty and does not fail the run;
  // only a failed listing does.
  EXPECT_EQ(docs[0].pagamentos(1).formapagamentoid(), "");
  EXPECT_EQ(docs[1].pessoa().id(), "ja-tinha");
  // The technician is registered and was found for the first document, but this one already had
  // its customer and seller ids, so its service line was passed over.
  EXPECT_EQ(docs[1].servicos(0).tecnicoid(), "");
  EXPECT_EQ(docs[2].pessoa().id(), "");
  EXPECT_EQ(docs[2].vendedor().id(), "");
  // Each lookup went out once with every code or name of the run.
  ASSERT_EQ(cl.pessoas->listas.size(), 2u);
  EXPECT_EQ(cl.pessoas->listas[0].filter().limit(), 100000);
  EXPECT_TRUE(cl.pessoas->listas[0].ignore_default_status());
  // The first listing is by code and includes deleted products; the second is by name and leaves
  // them out.
  ASSERT_EQ(cl.produtos->listas.size(), 2u);
  EXPECT_TRUE(cl.produtos->listas[0].include_deleted());
  EXPECT_FALSE(cl.produtos->listas[1].include_deleted());
}

TEST(ImportacaoCadastros, FailedLookups) {
  Clientes cl;
  // The person is registered, so the empty id checked below can only come from the failed listing.
  cl.pessoas->cadastro = {Pessoa("p-davur", "DAVUR SILVA", "52998224725")};
  cl.pessoas->falha = absl::UnavailableError("cadastro fora");
  cl.produtos->falha = absl::UnavailableError("produtos fora");
  auto s = Service::New(cl.Deps());
  auto docs =
      std::vector<::pedido::Pedido>{Doc(R"({"pessoa":{"nome":"DAVUR SILVA","cpfCnpj":"52998224725"},
              "produtos":[{"codigo":"1","nome":"Camisa"}],
              "pagamentos":[{"formaPagamentoNome":"PIX"}]})")};
  Cadastros c;
  // People and products that cannot be listed link nothing; the run goes on.
  ASSERT_TRUE(VinculaDocumentos(*s, testing::Ctx(), c, docs).ok());
  EXPECT_EQ(docs[0].pessoa().id(), "");
  EXPECT_EQ(docs[0].produtos(0).produtoid(), "");
  // Payment methods that cannot be listed end the import.
  cl.formas->falha = absl::UnavailableError("formas fora");
  auto st = VinculaDocumentos(*s, testing::Ctx(), c, docs);
  // The registry's unavailable code is replaced by internal and a fixed text, and the cause does
  // not appear in the message.
  EXPECT_EQ(st.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(st.message(), "Erro ao sincronizar formas de pagamento");
  // The units of lines without one: a failure names its cause.
  auto unidades = UnidadesDoCadastro(*s, testing::Ctx(),
                                     {Doc(R"({"produtos":[{"codigo":"1","nome":"Camisa"}]})")});
  // Here too the code becomes internal, but the message is the kFalhaNaUnidade prefix followed by
  // the registry's own text.
  EXPECT_EQ(unidades.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(unidades.status().message(),
            "falha ao buscar a unidade dos produtos da importação: produtos fora");
}

// Checks which codes are asked for and which of the answers make it into the map.
TEST(ImportacaoCadastros, UnitsOfLinesWithoutOne) {
  Clientes cl;
  auto produto = [](const char* id, const char* codigo, const char* un) {
    ::produto::Produto p;
    p.set_id(id);
    p.set_codigoproduto(codigo);
    p.set_un(un);
    return p;
  };
  // Code 1 is held by two products, KG listed before CX, and KG must win. Code 2 has an empty unit
  // and must be absent from the result, so callers can still apply their default.
  cl.produtos->cadastro = {produto("a", "1", "KG"), produto("b", "1", "CX"), produto("c", "2", ""),
                           produto("d", "3", "LT")};
  // Product 3 is deleted and its unit LT is still expected, so the listing has to ask for deleted
  // products.
  cl.produtos->excluidos = {"d"};
  auto s = Service::New(cl.Deps());
  auto unidades = UnidadesDoCadastro(
      *s, testing::Ctx(),
      {Doc(
          R"({"produtos":[{"codigo":"1"},{"codigo":"2"},{"codigo":"3"},{"codigo":"4","un":"PC"}]})")});
  ASSERT_TRUE(unidades.ok()) << unidades.status();
  // The first listed wins; a product without unit gives none; deleted ones count.
  EXPECT_EQ(*unidades, (std::map<std::string, std::string>{{"1", "KG"}, {"3", "LT"}}));
  ASSERT_EQ(cl.produtos->listas.size(), 1u);
  // Codes 1, 2 and 3. Code 4 brought its own unit PC and is not asked for.
  EXPECT_EQ(cl.produtos->listas[0].codigoproduto_size(), 3);
  // Every line with a unit: nothing is asked.
  ASSERT_TRUE(UnidadesDoCadastro(*s, testing::Ctx(), {Doc(R"({"produtos":[{"un":"UN"}]})")}).ok());
  // Still the one listing from before: with no unit missing, the registry is not called.
  EXPECT_EQ(cl.produtos->listas.size(), 1u);
}

TEST(ImportacaoCadastros, VehicleOfTheRentedCar) {
  // The type has spaces around it and an accent, so reaching TYPE_ELECTRIC below also proves that
  // the text is normalised first.
  const auto reserva = Doc(R"({"rentCar":{"vehicleLicensePlate":"ABC1D23","vehicleMake":"Fiat",
      "vehicleModel":"Argo","vehicleYear":2022,"vehicleType":" elétrico ","vehicleOdometer":1200}})")
                           .rentcar();
  // A line counts as the vehicle in three ways: its code is the plate, its type is "vehicle" once
  // trimmed and whatever its case, or its name starts with "Veiculo" after leading blanks. The
  // accented "Veículo" is not taken as that prefix.
  struct Caso {
    const char* linha;
    bool preenche;
  } casos[] = {
      {R"({"codigo":"ABC1D23","nome":"Diária"})", true},
      {R"({"tipo":" vehicle ","nome":"Diária"})", true},
      {R"({"nome":"  Veiculo Argo"})", true},
      {R"({"nome":"Veículo Argo"})", false},
      {R"({"codigo":"XYZ","tipo":"SERVICE","nome":"Seguro"})", false},
  };
  for (const auto& k : casos) {
    ::pedido::Produto linha;
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(k.linha, &linha).ok());
    ::produto::Produto p;
    PreencheVeiculoDoAluguel(&p, &linha, &reserva);
    EXPECT_EQ(p.has_vehicle(), k.preenche) << k.linha;
    // An unfilled product would just return default vehicle values, so the field checks apply only
    // to matching lines.
    if (!k.preenche) continue;
    EXPECT_EQ(p.vehicle().make(), "Fiat");
    EXPECT_EQ(p.vehicle().license_plate(), "ABC1D23");
    EXPECT_EQ(p.vehicle().year(), 2022);
    EXPECT_EQ(p.vehicle().odometer(), 1200);
    EXPECT_EQ(p.vehicle().type(), ::produto::TYPE_ELECTRIC);
  }
  // Fields already set stay; no plate, no vehicle.
  ::pedido::Produto linha;
  linha.set_codigo("ABC1D23");
  ::produto::Produto p;
  // Make and type are set beforehand and the model is not. The reservation says Fiat, electric and
  // Argo, and only Argo may come through.
  p.mutable_vehicle()->set_make("VW");
  p.mutable_vehicle()->set_type(::produto::TYPE_SUV);
  PreencheVeiculoDoAluguel(&p, &linha, &reserva);
  EXPECT_EQ(p.vehicle().make(), "VW");
  EXPECT_EQ(p.vehicle().type(), ::produto::TYPE_SUV);
  EXPECT_EQ(p.vehicle().model(), "Argo");
  ::produto::Produto semPlaca;
  // The line's code is still a plate, but the default reservation has none to compare it with, so
  // no vehicle block may be created, not even an empty one.
  PreencheVeiculoDoAluguel(&semPlaca, &linha, &::rentcarmodel::Reservation::default_instance());
  EXPECT_FALSE(semPlaca.has_vehicle());

  // Case, accents and outer spaces do not matter, as "CONVERSIVEL" and " híbrido" show. A word the
  // function does not know, such as "moto", gives TYPE_UNSPECIFIED and not an error.
  for (const auto& [texto, tipo] : std::vector<std::pair<std::string, ::produto::VehicleType>>{
           {"compacto", ::produto::TYPE_COMPACT},
           {"Caminhão", ::produto::TYPE_TRUCK},
           {"CONVERSIVEL", ::produto::TYPE_CONVERTIBLE},
           {" híbrido", ::produto::TYPE_HYBRID},
           {"moto", ::produto::TYPE_UNSPECIFIED}}) {
    EXPECT_EQ(TipoDeVeiculo(texto), tipo) << texto;
  }
}

TEST(ImportacaoCadastros, ServiceOrderNamesAndMissingRegistries) {
  // Returns mixed-case names, so the upper-casing has to happen while they are loaded.
  struct Os final : CadastrosDaOsClient {
    absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context&) override {
      return std::vector<NomeEId>{{"Notebook", "t1"}};
    }
    absl::StatusOr<std::vector<NomeEId>> Marcas(const Context&) override {
      return std::vector<NomeEId>{{"Dell", "m1"}};
    }
  };
  Clientes cl;
  Dependencias d = cl.Deps();
  d.cadastrosDaOsClient = std::make_shared<Os>();
  auto s = Service::New(std::move(d));
  auto nomes = CarregaNomesDaOs(*s, testing::Ctx());
  ASSERT_TRUE(nomes.ok());
  // The type arrives in upper case and the brand in mixed case; both must be found, so the
  // document's side is upper-cased for the lookup as well.
  auto os = Doc(R"({"tipo":"os","os":{"tipoObjetoNome":"NOTEBOOK","marcaNome":"Dell"}})");
  VinculaNomesDaOs(*nomes, os);
  EXPECT_EQ(os.os().tipoobjetoid(), "t1");
  EXPECT_EQ(os.os().marcaid(), "m1");
  // The whole name has to match: "NOTEBOOK GAMER" begins with a registered type and still gets no
  // id.
  auto outra = Doc(R"({"os":{"tipoObjetoNome":"NOTEBOOK GAMER","marcaNome":"HP"}})");
  VinculaNomesDaOs(*nomes, outra);
  EXPECT_EQ(outra.os().tipoobjetoid(), "");
  EXPECT_EQ(outra.os().marcaid(), "");
  // The name would resolve to t1, but the document brought the id x, and a filled id is not
  // replaced.
  auto dado = Doc(R"({"os":{"tipoObjetoId":"x","tipoObjetoNome":"Notebook"}})");
  VinculaNomesDaOs(*nomes, dado);
  EXPECT_EQ(dado.os().tipoobjetoid(), "x");

  // A service built without a registry the request needs refuses with
  // code 9 naming it, before any file is read.
  struct Caso {
    const char* nome;
    bool semProdutos, semOs, semPessoas;
    OpcoesDosCadastros o;
    bool grava;
    const char* texto;
  };
  // The product catalogue and the service order registry are required even with all options off.
  // The people registry is required only to write documents or to register people, so the last
  // row, which does neither, passes without it.
  for (const Caso& k : {
           Caso{"sem catálogo", true, false, false, {}, false, kSemCatalogoDeProdutos},
           Caso{"sem cadastros de OS", false, true, false, {}, false, kSemCadastrosDaOs},
           Caso{"pessoas para gravar", false, false, true, {}, true, kSemCadastroDePessoas},
           Caso{"pessoas para registrar",
                false,
                false,
                true,
                {.vendedores = true},
                false,
                kSemCadastroDePessoas},
           Caso{"só conferir", false, false, true, {}, false, nullptr},
       }) {
    Clientes c2;
    Dependencias dd = c2.Deps();
    if (k.semProdutos) dd.productClient = nullptr;
    // Clientes::Deps does not set this client, so it has to be added for the rows that are not
    // about its absence; otherwise they would be refused for the wrong reason.
    if (!k.semOs) dd.cadastrosDaOsClient = std::make_shared<Os>();
    if (k.semPessoas) dd.personClient = nullptr;
    auto servico = Service::New(std::move(dd));
    auto st = ChecaCadastrosDaImportacao(*servico, k.o, k.grava);
    if (k.texto == nullptr) {
      EXPECT_TRUE(st.ok()) << k.nome << ": " << st;
      continue;
    }
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition) << k.nome;
    EXPECT_EQ(st.message(), k.texto) << k.nome;
  }
}

// ---- repairs of stored imports ----

struct Revinculo : ::testing::Test {
  // A store of its own for each test of the fixture, so documents saved by one are not seen by
  // another.
  testing::BancoDePedidos banco{"importacao_revinculo"};
  Clientes cl;
  std::shared_ptr<Service> servico;
  // Carries the same token that SetUp gives the service as tokenInterno; the two have to stay
  // equal.
  Context ctx = models::SetInternalRequest(testing::Ctx(), testing::Token());

  // The service reaches its documents through a server built on banco.store, the store that Guarda
  // writes to and Le reads from. Tests therefore see what was really saved, not a copy in memory.
  void SetUp() override {
    auto server = NewPedidoServer(banco.store);
    ASSERT_TRUE(server.ok());
    Dependencias d = cl.Deps();
    d.PedidoServer = server->shared();
    d.tokenInterno = testing::Token();
    servico = Service::New(std::move(d));
  }
  void Guarda(const std::string& json) {
    // A failed ASSERT returns from this helper only; the test is marked as failed but goes on to
    // its next line.
    ASSERT_TRUE(banco.store->Create(ctx, Doc(json)).ok()) << json;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = banco.store->Get(ctx, id);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions returning void. The next
    // line then returns an empty document, so a missing one is not dereferenced.
    EXPECT_TRUE(r.ok() && *r != nullptr) << id;
    if (!r.ok() || *r == nullptr) return {};
    return static_cast<const ::pedido::Pedido&>(**r);
  }
};

// The customer repair clears ids the registry does not know, so it must tell "nobody has this id"
// from "the registry did not answer". The first half covers a failed answer, the second a real
// one.
TEST_F(Revinculo, FailingPeopleListingLeavesEveryCustomerId) {
  Guarda(R"({"id":"d1","numero":1,"pessoa":{"id":"p-davur","nome":"DAVUR SILVA"}})");
  Guarda(
      R"({"id":"d2","numero":2,"pessoa":{"id":"p-sumiu","nome":"MARIA","cpfCnpj":"52998224725"}})");
  cl.pessoas->falha = absl::UnavailableError("cadastro de pessoas fora");
  auto st = VinculaIdsClientes(*servico, ctx);
  // The registry's own code comes back unchanged, unlike the payment method failure of a linking
  // run.
  EXPECT_EQ(st.code(), absl::StatusCode::kUnavailable);
  EXPECT_EQ(Le("d1").pessoa().id(), "p-davur");
  EXPECT_EQ(Le("d2").pessoa().id(), "p-sumiu");
  EXPECT_TRUE(cl.pessoas->importados.empty());
  // Only the ids in use were asked for.
  ASSERT_EQ(cl.pessoas->listas.size(), 1u);
  // p-davur and p-sumiu. The listing by id comes before any listing by CPF/CNPJ, and its failure
  // ends the repair before anything is cleared or registered.
  EXPECT_EQ(cl.pessoas->listas[0].ids_size(), 2);
  EXPECT_EQ(cl.pessoas->listas[0].cpf_cnpjs_size(), 0);

  // The registry back: an id nobody holds is cleared and linked again by
  // CPF/CNPJ, the customer registered first.
  cl.pessoas->falha = absl::OkStatus();
  // p-sumiu is held by nobody, while MARIA exists under p-maria with the number stored in d2. The
  // first id is cleared and the number leads to the second; p-davur is still known, so d1 does not
  // change.
  cl.pessoas->cadastro = {Pessoa("p-davur", "DAVUR SILVA", ""),
                          Pessoa("p-maria", "MARIA", "52998224725")};
  ASSERT_TRUE(VinculaIdsClientes(*servico, ctx).ok());
  EXPECT_EQ(Le("d1").pessoa().id(), "p-davur");
  EXPECT_EQ(Le("d2").pessoa().id(), "p-maria");
  ASSERT_EQ(cl.pessoas->importados.size(), 1u);
}

// The product repair fills only lines without a product id, and its result tells whether it found
// such lines.
TEST_F(Revinculo, ProductLinesByExactName) {
  // The third line has the registered name Camisa but already points to another product, so it
  // must keep "outro".
  Guarda(R"({"id":"d1","numero":1,"produtos":[{"nome":"Camisa"},{"nome":"Inexistente"},
             {"id":"l3","nome":"Camisa","produtoId":"outro"}]})");
  Guarda(R"({"id":"d2","numero":2,"produtos":[{"id":"l4","nome":"Meia","produtoId":"m"}]})");
  ::produto::Produto camisa;
  camisa.set_id("prod-camisa");
  camisa.set_nome("Camisa");
  cl.produtos->cadastro = {camisa};
  EXPECT_TRUE(SincronizaIdsDeProdutos(*servico, ctx));
  const auto d1 = Le("d1");
  EXPECT_EQ(d1.produtos(0).produtoid(), "prod-camisa");
  // The line was stored without an id of its own and has one after the repair saved the document.
  EXPECT_FALSE(d1.produtos(0).id().empty());
  EXPECT_EQ(d1.produtos(1).produtoid(), "");
  EXPECT_EQ(d1.produtos(2).produtoid(), "outro");
  ASSERT_EQ(cl.produtos->listas.size(), 1u);
  // Camisa and Inexistente. Meia, and the Camisa line already linked, are not reasons to ask.
  EXPECT_EQ(cl.produtos->listas[0].names_size(), 2);

  // The unmatched line is still without id: saved again, never listed when
  // no line lacks an id.
  EXPECT_TRUE(SincronizaIdsDeProdutos(*servico, ctx));
  cl.produtos->listas.clear();
  // A second store, under another name, whose only line is already linked. It uses the same
  // product registry, so the empty listas at the end proves that no listing was made.
  testing::BancoDePedidos vazio{"importacao_revinculo_vazio"};
  auto server = NewPedidoServer(vazio.store);
  ASSERT_TRUE(server.ok());
  Dependencias d = cl.Deps();
  d.PedidoServer = server->shared();
  auto semLinhas = Service::New(std::move(d));
  ASSERT_TRUE(
      vazio.store->Create(ctx, Doc(R"({"id":"x","produtos":[{"nome":"A","produtoId":"a"}]})"))
          .ok());
  EXPECT_FALSE(SincronizaIdsDeProdutos(*semLinhas, ctx));
  EXPECT_TRUE(cl.produtos->listas.empty());
}

// A check-only run over a real store: the registry's units are in place when
// the last check of each document runs, and its refusal makes the document
// invalid with its message; nothing is registered or stored.
TEST(ImportacaoCadastros, LastCheckSeesTheLinkedDocumentAndRefusesIt) {
  // Has no names to offer, but it must exist: an import is refused when the service has no service
  // order registry.
  struct Os final : CadastrosDaOsClient {
    absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context&) override {
      return std::vector<NomeEId>{};
    }
    absl::StatusOr<std::vector<NomeEId>> Marcas(const Context&) override {
      return std::vector<NomeEId>{};
    }
  };
  testing::BancoDePedidos banco("importacao_ultima_checagem");
  auto server = NewPedidoServer(banco.store);
  ASSERT_TRUE(server.ok());
  Clientes cl;
  ::produto::Produto kg;
  kg.set_id("p1");
  kg.set_codigoproduto("1");
  kg.set_un("KG");
  cl.produtos->cadastro = {kg};
  // Declared before the service, whose hook keeps a reference to it, so it outlives the service.
  std::vector<::pedido::Pedido> vistos;
  Dependencias d = cl.Deps();
  d.PedidoServer = server->shared();
  d.cadastrosDaOsClient = std::make_shared<Os>();
  d.tokenInterno = testing::Token();
  d.onImportParse = [&](const Context&, ::pedido::Pedido& doc) -> absl::Status {
    // Copies the document as it stands at this moment; later changes made by the run do not show
    // in vistos.
    vistos.push_back(doc);
    if (doc.numero() == 7) return absl::InvalidArgumentError("recusado na última checagem");
    return absl::OkStatus();
  };
  auto s = Service::New(std::move(d));
  ::pedido::ImportRequest req;
  // The import options are on together with validate_only, so the empty registries and store at
  // the end are due to the check-only mode and not to options left off.
  req.set_validate_only(true);
  req.set_import_pedido(true);
  req.set_import_produto(true);
  req.set_import_cliente(true);
  *req.add_orders() = Doc(R"({"numero":3,"pessoa":{"nome":"Cliente Um"},
      "produtos":[{"codigo":"1","nome":"Farinha","quantidade":1,"valorUnitario":5},
                  {"codigo":"2","nome":"Sal","quantidade":1,"valorUnitario":2}]})");
  *req.add_orders() = Doc(R"({"numero":7,"pessoa":{"nome":"Cliente Dois"}})");
  // One the field checks refuse: its first message is the reason and every
  // message a detail, whatever order the compiler makes a call's arguments in.
  *req.add_orders() = Doc(R"({"numero":9,"pessoa":{"nome":"Cliente Tres"},
      "vendedor":{"nome":"x"}})");
  const Context ctx = models::SetInternalRequest(testing::Ctx(), testing::Token());
  auto r = ImportaPedidos(*s, ctx, req);
  ASSERT_TRUE(r.ok()) << r.status();
  // All three orders reach the hook, including number 9, which the field checks refuse.
  ASSERT_EQ(vistos.size(), 3u);
  // The registry's unit has to be looked up before the default is applied, or this line would
  // already read UN. Code 2 is not registered, so its line does get UN.
  EXPECT_EQ(vistos[0].produtos(0).un(), "KG");
  EXPECT_EQ(vistos[0].produtos(1).un(), "UN");
  // Only order 3 passes: 7 is refused by the hook and 9 by the field checks.
  EXPECT_EQ(r->report().success(), 1);
  const auto& invalidos = r->report().erros_by_category().at(kCategoriaInvalido).errors();
  ASSERT_EQ(invalidos.size(), 2);
  EXPECT_EQ(invalidos[0].account(), "Linha 2, Pedido Nº 7");
  EXPECT_EQ(invalidos[0].reason(), "recusado na última checagem");
  EXPECT_EQ(invalidos[1].account(), "Linha 3, Pedido Nº 9");
  EXPECT_THAT(invalidos[1].reason(), ::testing::HasSubstr("Nome do vendedor"));
  // A single message was produced, so it appears both as the reason and as the only detail.
  ASSERT_EQ(invalidos[1].details_size(), 1);
  EXPECT_EQ(invalidos[1].details(0), invalidos[1].reason());
  EXPECT_TRUE(cl.produtos->importados.empty());
  EXPECT_TRUE(cl.pessoas->importados.empty());
  // An empty filter lists what the store holds, so an empty result shows that not even the valid
  // order 3 was written.
  auto guardados = banco.store->List(ctx, ::Filter());
  ASSERT_TRUE(guardados.ok());
  EXPECT_TRUE(guardados->empty());
}

}  // namespace
}  // namespace dv::pedido::importacao
