/*
 * Checks the customer rules of a sales document, mostly against an in-memory people registry that
 * stands behind `AdaptadorDePessoas`. A test seeds the registry's map, calls a rule with the
 * adapter from `Cadastro()`, then reads the document, the map or the call counters to see what
 * changed. The counters matter as much as the data: they show that a rule asked for nothing, or
 * wrote just once. Address comparison, the completeness check and the copying of registry data
 * into a document need no adapter and are called directly.
 */
#include "apps/vendas/pedido/pagamentos/cliente_dados.h"

#include <gtest/gtest.h>

#include <map>

namespace dv::pedido {
namespace {

// An in-memory registry that records what the rules ask of it.
struct RegistroDePessoasEmMemoria {
  // Keyed by person id. `get` looks up the key while `update` writes under the record's own id, so
  // a test that seeds a person for updating must set both to the same value.
  std::map<std::string, ::person::Person> pessoas;
  int updates = 0;
  int creates = 0;
  int gets = 0;
  // While this is not OK, `create` fails before counting, so `creates` holds successful
  // registrations only.
  absl::Status erroCreate = absl::OkStatus();

  // The functions capture `this`: the registry must outlive the adapter and stay where it is.
  // Adapters taken from one registry share its map and counters.
  AdaptadorDePessoas Cadastro() {
    AdaptadorDePessoas c;
    c.get = [this](const std::string& id) -> absl::StatusOr<::person::GetResponse> {
      // Counted before the lookup, so a miss counts too and a zero proves that the registry was
      // not asked.
      ++gets;
      auto it = pessoas.find(id);
      if (it == pessoas.end()) return absl::NotFoundError("pessoa não encontrada");
      ::person::GetResponse r;
      *r.mutable_person() = it->second;
      return r;
    };
    c.porCpfCnpj = [this](const std::string& doc) -> absl::StatusOr<::person::ListResponse> {
      ::person::ListResponse r;
      // No match gives OK with an empty list, not NotFound as in `get`.
      for (const auto& [id, p] : pessoas) {
        if (p.cpf_cnpj() == doc) *r.add_person_list() = p;
      }
      return r;
    };
    c.update = [this](const ::person::Person& p) {
      ++updates;
      // Replaces the whole record, so a field the rule failed to carry over would be gone from the
      // map afterwards.
      pessoas[p.id()] = p;
      return absl::OkStatus();
    };
    c.create = [this](const ::person::Person& p) -> absl::StatusOr<::person::Person> {
      if (!erroCreate.ok()) return erroCreate;
      ++creates;
      ::person::Person nova = p;
      // Overrides any id sent in: the first registration is "novo1", the second "novo2".
      nova.set_id("novo" + std::to_string(creates));
      pessoas[nova.id()] = nova;
      return nova;
    };
    return c;
  }
};

::person::Address Endereco(std::string rua, std::string cep, std::string numero) {
  ::person::Address a;
  a.set_address(rua);
  a.set_zip_code(cep);
  a.set_number(numero);
  // Fixed for every address, so the rows differ only in street, postal code and number.
  a.set_city("Fortaleza");
  a.set_city_code("2304400");
  a.set_state("CE");
  a.set_neighborhood("Centro");
  return a;
}

::pedido::Pessoa Cliente(std::string rua, std::string cep, std::string numero) {
  ::pedido::Pessoa p;
  p.set_endendereco(rua);
  p.set_endcep(cep);
  p.set_endnumero(numero);
  return p;
}

TEST(SameAddress, StreetsAndPostalCodes) {
  struct Row {
    const char* nome;
    ::person::Address a;
    ::pedido::Pessoa p;
    bool quer;
  };
  // Registry address first, document second. "AVENIDA BRASIL" matches "BRASIL" because it ends
  // with a blank and that whole name; "AV. BRASIL" fails against "AV BRASIL" because the point is
  // kept.
  const Row rows[] = {
      {"postal code as typed", Endereco("Rua A", "60000-000", "1"),
       Cliente("Rua A", "60000000", "1"), false},
      {"point stays after normalising", Endereco("Av. Brasil", "60000000", "10"),
       Cliente("AV BRASIL", "60000000", ""), false},
      {"one street ends the other", Endereco("AVENIDA BRASIL", "60000000", "10"),
       Cliente("BRASIL", "60000000", "10"), true},
      {"accents and case", Endereco("Rua das Flôres", "1", "5"),
       Cliente("rua  das flores", "1", ""), true},
      {"different numbers", Endereco("Rua A", "1", "5"), Cliente("Rua A", "1", "6"), false},
  };
  for (const Row& r : rows) EXPECT_EQ(SameAddress(r.a, r.p), r.quer) << r.nome;
  EXPECT_TRUE(SameStreet("RUA DAS FLORES", "das Flores"));
  // A shared beginning is not enough: "FLORESTA" starts with "FLORES" but neither ends with a
  // blank and the other.
  EXPECT_FALSE(SameStreet("FLORES", "FLORESTA"));
}

TEST(EnderecoIncompleto, SixFieldsCount) {
  EXPECT_TRUE(EnderecoIncompleto(nullptr));
  ::pedido::Pessoa p;
  p.set_endendereco("Rua");
  p.set_endnumero("1");
  p.set_endbairro("B");
  p.set_endcidade("C");
  p.set_endcidadecodigo("1");
  p.set_enduf("CE");
  EXPECT_FALSE(EnderecoIncompleto(&p));  // no postal code, no complement: still complete
  // Dropping a single one of the six fields is enough to make the address incomplete.
  p.clear_endcidadecodigo();
  EXPECT_TRUE(EnderecoIncompleto(&p));
}

TEST(SetDadosPessoa, OnlyPendingDocumentsWithARegisteredCustomer) {
  RegistroDePessoasEmMemoria reg;
  // Each pair breaks one condition alone: a closed document with a customer id, then a pending one
  // without an id.
  for (auto [situacao, id] : {std::pair{"FECHADO", "p1"}, std::pair{"PENDENTE", ""}}) {
    ::pedido::Pedido doc;
    doc.set_situacao(situacao);
    doc.mutable_pessoa()->set_id(id);
    doc.mutable_pessoa()->set_nome("typed");
    ASSERT_TRUE(SetDadosPessoa(&doc, false, reg.Cadastro(), nullptr).ok());
    EXPECT_EQ(doc.pessoa().nome(), "typed");
  }
  // The registry is empty, so a lookup of "p1" would also have failed the status check above.
  EXPECT_EQ(reg.gets, 0);
}

TEST(SetDadosPessoa, RegistryAddressAndForce) {
  RegistroDePessoasEmMemoria reg;
  ::person::Person& p = reg.pessoas["p1"];
  p.set_id("p1");
  p.set_name("Maria");
  p.set_cpf_cnpj("");
  *p.add_address() = Endereco("Rua Nova", "60000000", "9");
  p.add_contacts()->set_email("m@x.com");

  ::pedido::Pedido doc;
  doc.set_situacao("PENDENTE");
  doc.mutable_pessoa()->set_id("p1");
  doc.mutable_pessoa()->set_cpfcnpj("12345678909");
  // Only city and street are typed. Without `force` even such a partial address stays, while name
  // and e-mail already come from the registry.
  doc.mutable_pessoa()->set_endcidade("Sobral");
  doc.mutable_pessoa()->set_endendereco("Rua Velha");
  ASSERT_TRUE(SetDadosPessoa(&doc, false, reg.Cadastro(), nullptr).ok());
  EXPECT_EQ(doc.pessoa().nome(), "Maria");
  EXPECT_EQ(doc.pessoa().cpfcnpj(), "12345678909");  // an empty registry value does not erase it
  EXPECT_EQ(doc.pessoa().email(), "m@x.com");
  EXPECT_EQ(doc.pessoa().endendereco(), "Rua Velha");

  ASSERT_TRUE(SetDadosPessoa(&doc, true, reg.Cadastro(), nullptr).ok());
  EXPECT_EQ(doc.pessoa().endendereco(), "Rua Nova");
  EXPECT_EQ(doc.pessoa().endcidade(), "Fortaleza");

  ::pedido::Pedido ausente = doc;
  // An id the registry does not know: its NotFound reaches the caller instead of being passed
  // over.
  ausente.mutable_pessoa()->set_id("nada");
  EXPECT_TRUE(absl::IsNotFound(SetDadosPessoa(&ausente, false, reg.Cadastro(), nullptr)));
}

TEST(SetDadosPessoa, NoRegistryAddressKeepsTypedOneOnlyForTheSameCustomer) {
  RegistroDePessoasEmMemoria reg;
  reg.pessoas["p1"].set_id("p1");
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.set_situacao("PENDENTE");
  doc.mutable_pessoa()->set_id("p1");
  doc.mutable_pessoa()->set_endendereco("Rua Digitada");
  doc.mutable_pessoa()->set_endcomplemento("apto 2");

  // The stored document had the same customer (street kept), another one (street cleared), or does
  // not exist, marked by the empty id (street cleared).
  for (auto [guardado, quer] :
       {std::pair{"p1", "Rua Digitada"}, std::pair{"p0", ""}, std::pair{"", ""}}) {
    ::pedido::Pedido d = doc;
    // A named copy, since before C++20 a lambda cannot capture a structured binding.
    const std::string cliente = guardado;
    LePedidoGuardado le = [&](const std::string&) -> absl::StatusOr<::pedido::Pedido> {
      if (cliente.empty()) return absl::NotFoundError("sem documento");
      ::pedido::Pedido antigo;
      antigo.mutable_pessoa()->set_id(cliente);
      return antigo;
    };
    ASSERT_TRUE(SetDadosPessoa(&d, false, reg.Cadastro(), le).ok());
    EXPECT_EQ(d.pessoa().endendereco(), quer) << guardado;
    // The complement stays in all three cases, even where the street is cleared.
    EXPECT_EQ(d.pessoa().endcomplemento(), "apto 2");
  }

  // Unlike NotFound, which counts as having no earlier customer, an Internal error from the reader
  // stops the refresh.
  LePedidoGuardado falha = [](const std::string&) -> absl::StatusOr<::pedido::Pedido> {
    return absl::InternalError("disco");
  };
  EXPECT_EQ(SetDadosPessoa(&doc, false, reg.Cadastro(), falha).code(), absl::StatusCode::kInternal);
}

TEST(GaranteCadastroPessoa, RegistersATypedCustomer) {
  RegistroDePessoasEmMemoria reg;
  ::pedido::Pedido doc;
  doc.mutable_pessoa()->set_nome("João");
  doc.mutable_pessoa()->set_email("j@x.com");
  ASSERT_TRUE(GaranteCadastroPessoa(&doc, reg.Cadastro()).ok());
  EXPECT_EQ(doc.pessoa().id(), "novo1");
  const ::person::Person& p = reg.pessoas["novo1"];
  EXPECT_EQ(p.name(), "João");
  ASSERT_EQ(p.tags_size(), 1);
  EXPECT_EQ(p.tags(0).value(), "customer");
  // No address was typed, yet the new person gets one entry, marked as the principal.
  ASSERT_EQ(p.address_size(), 1);
  EXPECT_EQ(p.address(0).types(0), "Principal");
  ASSERT_EQ(p.contacts_size(), 1);
  EXPECT_EQ(p.contacts(0).email(), "j@x.com");
}

TEST(GaranteCadastroPessoa, CpfOnlyWithoutNameRegistersNothing) {
  RegistroDePessoasEmMemoria reg;
  ::pedido::Pedido doc;
  // A document number that finds nobody, with no name to register: the call still answers OK.
  doc.mutable_pessoa()->set_cpfcnpj("12345678909");
  ASSERT_TRUE(GaranteCadastroPessoa(&doc, reg.Cadastro()).ok());
  EXPECT_TRUE(doc.pessoa().id().empty());
  EXPECT_EQ(reg.creates, 0);
}

TEST(GaranteCadastroPessoa, CompletesAFoundPerson) {
  struct Row {
    const char* nome;
    std::vector<::person::Address> enderecos;
    std::string endId;
    int quer_enderecos;
    int quer_indice;                      // address that holds the document's
    std::vector<std::string> quer_tipos;  // its types afterwards
  };
  ::person::Address principalOutro = Endereco("Rua Outra", "2", "1");
  principalOutro.add_types("Principal");
  ::person::Address igual = Endereco("Rua A", "1", "");
  // Without a number it matches the document's "7", and without a city it leaves something to
  // complete; the rows then expect "7" and "Crato" in it.
  igual.set_id("e1");
  igual.clear_city();
  // The last row shows that a filled `endId` decides alone: "e9" is not found, so a second address
  // is appended although street and postal code agree with "e1".
  const Row rows[] = {
      {"no addresses: one Principal", {}, "", 1, 0, {"Principal"}},
      {"matching address gets Principal", {igual}, "", 1, 0, {"Principal"}},
      {"Principal elsewhere: the match gets none", {principalOutro, igual}, "", 2, 1, {}},
      {"no match: appended without types", {principalOutro}, "", 2, 1, {}},
      {"endId without such address: no match", {igual}, "e9", 2, 1, {}},
  };
  for (const Row& r : rows) {
    RegistroDePessoasEmMemoria reg;
    ::person::Person& p = reg.pessoas["p1"];
    // The person has no name and the document no customer id, so the record is found by CPF and
    // its name must come from the document.
    p.set_id("p1");
    p.set_cpf_cnpj("12345678909");
    for (const auto& e : r.enderecos) *p.add_address() = e;
    ::pedido::Pedido doc;
    doc.mutable_pessoa()->set_cpfcnpj("12345678909");
    doc.mutable_pessoa()->set_nome("Ana");
    doc.mutable_pessoa()->set_endendereco("Rua A");
    doc.mutable_pessoa()->set_endcep("1");
    doc.mutable_pessoa()->set_endnumero("7");
    doc.mutable_pessoa()->set_endcidade("Crato");
    doc.mutable_pessoa()->set_endid(r.endId);
    ASSERT_TRUE(GaranteCadastroPessoa(&doc, reg.Cadastro()).ok()) << r.nome;
    EXPECT_EQ(doc.pessoa().id(), "p1") << r.nome;
    const ::person::Person& depois = reg.pessoas["p1"];
    EXPECT_EQ(depois.name(), "Ana") << r.nome;
    ASSERT_EQ(depois.address_size(), r.quer_enderecos) << r.nome;
    const auto& a = depois.address(r.quer_indice);
    EXPECT_EQ(a.number(), "7") << r.nome;
    EXPECT_EQ(a.city(), "Crato") << r.nome;
    EXPECT_EQ(std::vector<std::string>(a.types().begin(), a.types().end()), r.quer_tipos) << r.nome;
    EXPECT_EQ(reg.creates, 0);
  }
}

TEST(MarkAsCustomer, AddsTheTagOnce) {
  RegistroDePessoasEmMemoria reg;
  reg.pessoas["p1"].set_id("p1");
  // The comparison is case-sensitive: "Customer" does not count as the tag, so a second one is
  // added.
  reg.pessoas["p1"].add_tags()->set_value("Customer");
  ASSERT_TRUE(MarkAsCustomer("p1", reg.Cadastro()).ok());
  ASSERT_EQ(reg.pessoas["p1"].tags_size(), 2);
  EXPECT_EQ(reg.pessoas["p1"].tags(1).value(), "customer");
  ASSERT_TRUE(MarkAsCustomer("p1", reg.Cadastro()).ok());
  // Still one after two calls: the second found the tag and wrote nothing.
  EXPECT_EQ(reg.updates, 1);
  EXPECT_TRUE(MarkAsCustomer("", reg.Cadastro()).ok());
}

TEST(CadastraClienteNoFechamento, FailuresLeaveTheCustomerWithoutIdAndGoOn) {
  RegistroDePessoasEmMemoria reg;
  reg.erroCreate = absl::UnimplementedError("o caixa não cadastra pessoas");
  ::pedido::Pedido doc;
  doc.set_id("ped1");
  doc.mutable_pessoa()->set_nome("Cliente de Balcão");
  CadastraClienteNoFechamento(&doc, reg.Cadastro());
  // The function returns nothing, so the empty id is the visible sign of the failed registration.
  EXPECT_TRUE(doc.pessoa().id().empty());

  ::pedido::Pedido avulso;
  avulso.mutable_pessoa()->set_nome("Avulso");
  avulso.mutable_pessoa()->set_avulso(true);
  // This registry accepts registrations, so zero `creates` is due to the one-off flag and not to
  // an error.
  RegistroDePessoasEmMemoria reg2;
  CadastraClienteNoFechamento(&avulso, reg2.Cadastro());
  EXPECT_EQ(reg2.creates, 0);
  EXPECT_TRUE(avulso.pessoa().id().empty());
}

TEST(SincronizacaoDePessoas, IdsAndCopies) {
  ::pedido::Pedido doc;
  doc.mutable_pessoa()->set_id("p1");
  // Customer and seller share "p1", partnership and professional share "conv"; each id is listed
  // once, where it first appears.
  doc.mutable_vendedor()->set_id("p1");
  doc.mutable_partnership()->set_partnership_id("conv");
  doc.mutable_partnership()->set_titular_id("tit");
  doc.mutable_partnership()->set_professional_id("conv");
  EXPECT_EQ(CollectPersonIdsForSync(doc), (std::vector<std::string>{"p1", "conv", "tit"}));

  std::map<std::string, ::person::Person> pessoas;
  pessoas["p1"].set_id("p1");
  pessoas["p1"].set_name("Carla");
  // 2.5 is exact in binary, so the step from float to double loses nothing and the comparison
  // below can be strict.
  pessoas["p1"].mutable_vendedor()->set_comissao(2.5f);
  *pessoas["p1"].add_address() = Endereco("Rua B", "3", "4");
  pessoas["conv"].set_name("Convênio Saúde");
  ApplyCadastroToPedido(&doc, pessoas);
  EXPECT_EQ(doc.pessoa().nome(), "Carla");
  EXPECT_EQ(doc.pessoa().endendereco(), "Rua B");
  EXPECT_EQ(doc.vendedor().nome(), "Carla");
  EXPECT_DOUBLE_EQ(doc.vendedor().comissao(), 2.5);
  EXPECT_EQ(doc.partnership().partnership_name(), "Convênio Saúde");
  EXPECT_EQ(doc.partnership().professional_name(), "Convênio Saúde");
  // "tit" is not in the map, so its name stays empty and the others are still filled.
  EXPECT_TRUE(doc.partnership().titular_name().empty());

  absl::Status s = ValidaClienteSincronizado(::pedido::Pedido());
  EXPECT_EQ(s.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(s.message(), "Pedido sem dados de cliente para cadastrar ou sincronizar");
  EXPECT_TRUE(ValidaClienteSincronizado(doc).ok());
}

}  // namespace
}  // namespace dv::pedido
