// The note service's one wiring: a client an edition neither gives nor
// leaves out with its reason is named and nothing is built; what is built
// turns "pessoaTipo" into the recipient's id and finds a recipient by
// CPF/CNPJ through the people list it was given.
#include "apps/dfe/nfe/ligacao.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "apps/dfe/nfe/rejeicao_repetida.h"
#include "apps/dfe/nfe/status_sefaz.h"
#include "apps/eventbus/eventbus.h"

namespace dv::nfe {
namespace {

// A people registry of two customers and a supplier.
absl::StatusOr<::person::ListResponse> Registro(const Context&, const ::person::ListRequest& r) {
  // The registry's row: plain C strings, so the table below can be a static constant with no
  // construction or clean-up.
  struct Pessoa {
    const char* id;
    const char* documento;
    const char* tag;
  };
  // p1 and p2 share the tag "customer" and p3 stands alone as "vendor", so a filter by type has
  // both something to keep and something to drop. The tests below name these ids and documents, so
  // a change here must be carried there.
  static const Pessoa kPessoas[] = {{"p1", "52998224725", "customer"},
                                    {"p2", "11144477735", "customer"},
                                    {"p3", "11222333000181", "vendor"}};
  ::person::ListResponse out;
  // The two filters add up instead of narrowing: a person enters when the document matches or when
  // the tag matches. The type "customer" gives p1 and p2; the document "11222333000181" gives p3.
  for (const auto& p : kPessoas) {
    // A request with neither filter lists everybody. A caller that forgot to pass its filter would
    // therefore get all three people back, and the tests would see p3 or a recipient nobody asked
    // for.
    bool entra = r.cpf_cnpjs_size() == 0 && r.tipo().empty();
    for (const auto& d : r.cpf_cnpjs()) entra = entra || d == p.documento;
    // The type may hold several tags parted by commas, as in "customer,vendor". SkipEmpty makes an
    // empty type yield no tag at all, and each tag must match exactly, quotes and spaces included.
    for (absl::string_view t : absl::StrSplit(r.tipo(), ',', absl::SkipEmpty()))
      entra = entra || t == p.tag;
    if (!entra) continue;
    auto* pessoa = out.add_person_list();
    pessoa->set_id(p.id);
    pessoa->set_cpf_cnpj(p.documento);
    pessoa->add_tags()->set_value(p.tag);
  }
  return out;
}

// A numbering client that is present but useless. Wiring needs a non-null pointer, and these tests
// ask for no number, so each call answers UNAVAILABLE; a test that came to depend on numbering
// would fail with that error instead of passing on an invented number.
class SemNumeracao final : public sequencial::SequencialServiceClient {
 public:
  absl::StatusOr<::sequencial::CreateResponse> Create(const Context&,
                                                      const ::sequencial::CreateRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::UpdateResponse> Update(const Context&,
                                                      const ::sequencial::UpdateRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::DeleteResponse> Delete(const Context&,
                                                      const ::sequencial::DeleteRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context&,
                                                  const ::sequencial::ListRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context&,
                                                const ::sequencial::GetRequest&) override {
    return Nada();
  }
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context&, const ::sequencial::GetNextRequest&) override {
    return Nada();
  }

 private:
  // Returns a bare Status, which converts to the StatusOr of whichever response the calling method
  // declares, so one error serves the six methods.
  static absl::Status Nada() { return absl::UnavailableError("sem numeração"); }
};

// Gives a set with no client missing, built anew at each call, so a test may null one field
// without touching the next case. A client that becomes required must be filled in here too, or
// the cases below would find two names in the message where they expect one.
ClientesDaNota Completos() {
  ClientesDaNota c;
  c.config = [](const Context&) -> absl::StatusOr<::config::Config> { return ::config::Config(); };
  c.sequencial = std::make_shared<SemNumeracao>();
  // Of the people clients, this is the one that holds data. The others find nobody or echo their
  // input, so a recipient found in the second test came through this list.
  c.pessoas = Registro;
  // An OK result holding nullopt: the read worked and there is no such person, which is different
  // from an error status.
  c.pessoaPorId = [](const Context&,
                     std::string_view) -> absl::StatusOr<std::optional<::person::Person>> {
    return std::nullopt;
  };
  // Echoes the person it was given, with no id added and nothing stored.
  c.criaPessoa = [](const Context&, const ::person::Person& p) -> absl::StatusOr<::person::Person> {
    return p;
  };
  c.cadastraDestinatario = [](const Context&, const ::nfe::Nfe&) { return absl::OkStatus(); };
  c.cadastros.ListaProdutos =
      [](const Context&,
         const ::produto::ListProdutoRequest&) -> absl::StatusOr<::produto::ListProdutoResponse> {
    return ::produto::ListProdutoResponse();
  };
  c.cadastros.AtualizaProduto = [](const Context&, const ::produto::UpdateProdutoRequest&) {
    return absl::OkStatus();
  };
  c.cadastros.ListaCategorias =
      [](const Context&, const ::ListCategoriaRequest&) -> absl::StatusOr<::ListCategoriaResponse> {
    return ::ListCategoriaResponse();
  };
  c.cadastros.ListaTributacoes = [](const Context&, const ::tributacao::ListTributacaoRequest&)
      -> absl::StatusOr<::tributacao::ListTributacaoResponse> {
    return ::tributacao::ListTributacaoResponse();
  };
  c.cadastros.ListaNcms = [](const Context&,
                             const ::ListNcmRequest&) -> absl::StatusOr<::ListNcmResponse> {
    return ::ListNcmResponse();
  };
  // A function and not a plain string. The last check of the second test calls it through the
  // built dependencies and expects this same address.
  c.apiHost = [] { return std::string("https://api.loja.example"); };
  auto& e = c.emissao;
  e.barramento = eventbus::NewLocalService();
  e.movimentaEstoque = [](const Context&, const ::nfe::Nfe&, bool) { return absl::OkStatus(); };
  e.sincronizaPessoas = [](const Context&, const std::vector<::nfe::Nfe>&) {
    return absl::OkStatus();
  };
  e.ia = [](const Context&, std::string_view, std::string_view, std::string_view,
            std::string_view) -> absl::StatusOr<Explicacao> { return Explicacao(); };
  // The two in-memory versions are made per call, so no count or state passes from one case to
  // another.
  e.saude = std::make_shared<SaudeEmMemoria>();
  e.rejeicoes = std::make_shared<ContadorEmMemoria>();
  // OK with no value, as in pessoaPorId: the query succeeds and has nothing to report.
  e.liberacaoVigente = [](const Context&, std::string_view,
                          std::string_view) -> absl::StatusOr<std::optional<double>> {
    return std::nullopt;
  };
  e.registraLiberacoes = [](std::vector<approval::Type>) {};
  return c;
}

// Each row pairs the name Liga must report with a function that removes that one client. The name
// is not always the field's: removing cadastros.ListaProdutos is reported as "produtos" and
// cadastros.ListaNcms as "ncms". The same name is the key under which a reason for the absence is
// given.
TEST(NotaLigacaoTest, EachClientLeftOutIsNamedUnlessAReasonIsGiven) {
  struct Caso {
    const char* nome;
    std::function<void(ClientesDaNota&)> tira;
  } casos[] = {
      {"config", [](ClientesDaNota& c) { c.config = nullptr; }},
      {"sequencial", [](ClientesDaNota& c) { c.sequencial = nullptr; }},
      {"pessoas", [](ClientesDaNota& c) { c.pessoas = nullptr; }},
      {"pessoaPorId", [](ClientesDaNota& c) { c.pessoaPorId = nullptr; }},
      {"criaPessoa", [](ClientesDaNota& c) { c.criaPessoa = nullptr; }},
      {"cadastraDestinatario", [](ClientesDaNota& c) { c.cadastraDestinatario = nullptr; }},
      {"produtos", [](ClientesDaNota& c) { c.cadastros.ListaProdutos = nullptr; }},
      {"atualizaProduto", [](ClientesDaNota& c) { c.cadastros.AtualizaProduto = nullptr; }},
      {"categorias", [](ClientesDaNota& c) { c.cadastros.ListaCategorias = nullptr; }},
      {"tributacoes", [](ClientesDaNota& c) { c.cadastros.ListaTributacoes = nullptr; }},
      {"ncms", [](ClientesDaNota& c) { c.cadastros.ListaNcms = nullptr; }},
      {"apiHost", [](ClientesDaNota& c) { c.apiHost = nullptr; }},
      {"barramento", [](ClientesDaNota& c) { c.emissao.barramento = nullptr; }},
      {"movimentaEstoque", [](ClientesDaNota& c) { c.emissao.movimentaEstoque = nullptr; }},
      {"sincronizaPessoas", [](ClientesDaNota& c) { c.emissao.sincronizaPessoas = nullptr; }},
      {"ia", [](ClientesDaNota& c) { c.emissao.ia = nullptr; }},
      {"saude", [](ClientesDaNota& c) { c.emissao.saude = nullptr; }},
      {"rejeicoes", [](ClientesDaNota& c) { c.emissao.rejeicoes = nullptr; }},
      {"liberacaoVigente", [](ClientesDaNota& c) { c.emissao.liberacaoVigente = nullptr; }},
      {"registraLiberacoes", [](ClientesDaNota& c) { c.emissao.registraLiberacoes = nullptr; }},
  };
  // Each row starts from a full set, removes one client and calls Liga twice: first with no
  // reason, then with one. SCOPED_TRACE puts the row's name in a failure, since the same
  // assertions run for all rows.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ClientesDaNota clientes = Completos();
    c.tira(clientes);
    auto l = Liga(clientes, {});
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.status().code(), absl::StatusCode::kFailedPrecondition);
    // The whole message is compared, not a part of it, so a second name in the list would fail the
    // case.
    EXPECT_EQ(
        l.status().message(),
        std::string("ligação de Notas fiscais: sem valor e sem motivo de ausência: ") + c.nome);
    // The client is still null here; the reason alone turns the refusal into a successful build.
    EXPECT_TRUE(Liga(clientes, {{c.nome, "não há nesta edição"}}).ok());
  }
  // The opposite mistake: "ncms" is wired and also declared absent. The contradiction is refused,
  // so a stale reason cannot stay behind once the client exists.
  auto l = Liga(Completos(), {{"ncms", "não há"}});
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.status().message(),
            "ligação de Notas fiscais: ausências que não cabem: ncms (ligada e dada como ausente)");
}

// Uses the clients as built, through deps and dao, with Registro answering behind them.
TEST(NotaLigacaoTest, ThePeopleListFiltersByPersonTypeAndFindsTheRecipient) {
  auto l = Liga(Completos(), {});
  ASSERT_TRUE(l.ok()) << l.status();
  ASSERT_TRUE(l->deps.FiltroTipoPessoa);
  ::Filter f;
  auto* tipo = f.add_conditions();
  tipo->set_field_name("pessoaTipo");
  tipo->set_operator_(::IN);
  // The value carries quotes, but Registro compares tags without them. The ids of p1 and p2 can
  // appear only if the quotes are taken off before the list is asked.
  tipo->set_value("'customer'");
  // An unrelated condition placed after the type one. It must survive the rewrite untouched.
  auto* outra = f.add_conditions();
  outra->set_field_name("situacao");
  outra->set_value("DIGITADA");
  ASSERT_TRUE(l->deps.FiltroTipoPessoa(Context(), &f).ok());
  // Still two conditions: the type one is removed and the id one is added at the end, which moves
  // "situacao" from index 1 to index 0.
  ASSERT_EQ(f.conditions_size(), 2) << f.DebugString();
  EXPECT_EQ(f.conditions(0).field_name(), "situacao");
  EXPECT_EQ(f.conditions(1).field_name(), "pessoa.id");
  // Searches for the ids inside the value, leaving their order, quoting and separator free.
  EXPECT_NE(f.conditions(1).value().find("p1"), std::string::npos) << f.DebugString();
  EXPECT_NE(f.conditions(1).value().find("p2"), std::string::npos) << f.DebugString();
  EXPECT_EQ(f.conditions(1).value().find("p3"), std::string::npos) << f.DebugString();

  struct Caso {
    const char* documento;
    // The third document is in no row of the registry. The empty one guards against a lookup sent
    // without a filter, for which Registro would return all three people and the first would pass
    // for the recipient.
    const char* id;  // "": none
  } casos[] = {{"11222333000181", "p3"}, {"52998224725", "p1"}, {"00000000191", ""}, {"", ""}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.documento);
    // Both lookups must agree for each document: one gives the id, the other the whole person.
    // Finding nobody is an OK status with an empty optional, hence the ok() checks even for the
    // "none" rows.
    auto id = l->dao.FindPessoaByCpfCnpj(Context(), c.documento);
    ASSERT_TRUE(id.ok()) << id.status();
    EXPECT_EQ(id->value_or(""), c.id);
    auto pessoa = l->dao.BuscaPessoaPorCpfCnpj(Context(), c.documento);
    ASSERT_TRUE(pessoa.ok()) << pessoa.status();
    EXPECT_EQ(pessoa->has_value() ? (*pessoa)->id() : "", c.id);
  }
  EXPECT_EQ(l->deps.ApiHost(), "https://api.loja.example");
}

}  // namespace
}  // namespace dv::nfe
