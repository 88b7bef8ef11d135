// The service-order registries over a real SQLite file: the name's length at
// both ends, the update merge with and without a mask, the version kept when
// nothing changes, and the CRUD server's own answers. Brands and object types
// run the same cases.
#include "apps/vendas/ordemservico/cadastros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"

namespace dv::ordemservico {
namespace {

// What differs between the two registries.
struct Marcas {
  using Tipos = marca::MarcaTipos;
  // Goes into the expected "Requisição sem os dados de ..." text, so it must match the entity name
  // the server itself reports.
  static constexpr const char* kEntidade = "Marca";
  static constexpr const char* kColecao = kColecaoMarca;
  static auto New(std::shared_ptr<dao::Crud> store) { return NewCadastroDeMarca(std::move(store)); }
  // A template because the create request, the update request and the create answer are different
  // types that share the mutable accessor.
  template <typename R>
  static auto* Registro(R& r) {
    return r.mutable_marca();
  }
  static const ::marca::Marca& Lido(const Tipos::GetResponse& r) { return r.marca(); }
  // Keeps the order of the answer, which the check of newest id first depends on.
  static std::vector<std::string> Ids(const Tipos::ListResponse& r) {
    std::vector<std::string> out;
    for (const auto& m : r.marcalist()) out.push_back(m.id());
    return out;
  }
};

// Offers the same member names as Marcas. The fixture and the cases reach a registry only through
// these names, so a member added to one struct for a test is needed in the other too.
struct TiposDeObjeto {
  using Tipos = tipoobjeto::TipoObjetoTipos;
  static constexpr const char* kEntidade = "TipoObjeto";
  static constexpr const char* kColecao = kColecaoTipoObjeto;
  static auto New(std::shared_ptr<dao::Crud> store) {
    return NewCadastroDeTipoObjeto(std::move(store));
  }
  template <typename R>
  static auto* Registro(R& r) {
    return r.mutable_tipoobjeto();
  }
  static const ::tipoObjeto::TipoObjeto& Lido(const Tipos::GetResponse& r) {
    return r.tipoobjeto();
  }
  static std::vector<std::string> Ids(const Tipos::ListResponse& r) {
    std::vector<std::string> out;
    for (const auto& t : r.tipoobjetolist()) out.push_back(t.id());
    return out;
  }
};

// Runs one registry over its own temporary database. GoogleTest builds a new fixture object for
// each test, so no record passes from one test to the next.
template <typename C>
class CadastrosDeOrdemServico : public ::testing::Test {
 protected:
  using Tipos = typename C::Tipos;
  using Entity = typename Tipos::Entity;

  void SetUp() override {
    ASSERT_NE(banco_.db(), nullptr);
    auto c = C::New(
        dao::sqlitejson::NewSQLDataBase(banco_.db(), C::kColecao, Entity::default_instance()));
    ASSERT_TRUE(c.ok()) << c.status();
    cadastro_ = *std::move(c);
  }
  // Drops the registry, and with it its hold on the store, before the fixture's members, the
  // database among them, are destroyed.
  void TearDown() override { cadastro_.reset(); }
  const auto& server() const { return cadastro_->server(); }

  // Returns the record from the create's answer, so callers get the id and audit block the server
  // gave it without a second read.
  absl::StatusOr<Entity> Cria(const std::string& nome) {
    typename Tipos::CreateRequest r;
    C::Registro(r)->set_nome(nome);
    auto out = server().Create(ctx_, r);
    if (!out.ok()) return out.status();
    return *C::Registro(*out);
  }
  // The update of id to nome, with a record that also brings another id and
  // audit block, and the mask's paths when given.
  absl::Status Altera(const std::string& id, const std::string& nome,
                      const std::vector<std::string>& mascara = {}) {
    typename Tipos::UpdateRequest r;
    r.set_id(id);
    auto* dado = C::Registro(r);
    dado->set_id("outro-id");
    dado->set_nome(nome);
    // No record in these tests gets near version 90, so a merge that let the request's audit block
    // through would show at once in the version checks.
    dado->mutable_fields()->set_version(90);
    for (const auto& p : mascara) r.mutable_update_mask()->add_paths(p);
    return server().Update(ctx_, r).status();
  }
  // A failed read marks the test as failed and gives an empty record, so the caller's comparisons
  // go on instead of reading a missing value.
  Entity Le(const std::string& id) {
    typename Tipos::GetRequest r;
    r.set_id(id);
    auto out = server().Get(ctx_, r);
    EXPECT_TRUE(out.ok()) << out.status();
    return out.ok() ? C::Lido(*out) : Entity();
  }

  dao::testing::BancoTemporario banco_{"cadastros_os"};
  std::unique_ptr<Cadastro<Tipos>> cadastro_;
  Context ctx_ = Context().WithValue(std::string("org"), std::string("1"));
};

using Cadastros = ::testing::Types<Marcas, TiposDeObjeto>;
// Each TYPED_TEST below is run once per type in Cadastros.
TYPED_TEST_SUITE(CadastrosDeOrdemServico, Cadastros);

// Repeats a string, not a char, because "ç" takes two bytes in UTF-8: Repete("ç", 60) is 60
// characters but 120 bytes.
std::string Repete(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 3 to 60 characters, counted as characters (not bytes), on create and on
// update; the refusal is the collector's length message.
TYPED_TEST(CadastrosDeOrdemServico, NameHoldsThreeToSixtyCharacters) {
  struct Caso {
    std::string nome;
    std::string erro;  // empty: accepted
  };
  // The accented names tell characters from bytes. "Çé" has 2 characters in 4 bytes, so a byte
  // count would accept it; sixty "ç" have 120 bytes, so a byte count would refuse them.
  const std::vector<Caso> casos = {
      {"TV", "Nome (TV) precisa ter entre 3 e 60 caracteres, ele possui 2"},
      {"Çé", "Nome (Çé) precisa ter entre 3 e 60 caracteres, ele possui 2"},
      {"Som", ""},
      {"Pão", ""},
      {Repete("a", 60), ""},
      {Repete("ç", 60), ""},
      {Repete("a", 61),
       "Nome (" + Repete("a", 61) + ") precisa ter entre 3 e 60 caracteres, ele possui 61"},
      {"", "Nome é obrigatório"},
  };
  // One stored record takes the update side of each case, while the create side makes a record of
  // its own.
  auto base = this->Cria("Base");
  ASSERT_TRUE(base.ok()) << base.status();
  for (const auto& c : casos) {
    SCOPED_TRACE("\"" + c.nome + "\"");
    auto criado = this->Cria(c.nome);
    const absl::Status alterado = this->Altera(base->id(), c.nome);
    if (c.erro.empty()) {
      ASSERT_TRUE(criado.ok()) << criado.status();
      EXPECT_EQ(this->Le(criado->id()).nome(), c.nome);
      EXPECT_TRUE(alterado.ok()) << alterado;
      EXPECT_EQ(this->Le(base->id()).nome(), c.nome);
      continue;
    }
    for (const absl::Status& st : {criado.status(), alterado}) {
      EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << st;
      EXPECT_NE(st.message().find(c.erro), std::string::npos) << st;
    }
    // After a refused update the record still holds the last accepted name: "Base" for the first
    // two cases, the sixty "ç" for the last two.
    EXPECT_NE(this->Le(base->id()).nome(), c.nome);
  }
}

// Without a mask the request's record replaces the stored one; with one,
// only the masked fields do. Neither brings the id nor the audit block; a
// path the record does not have changes nothing.
TYPED_TEST(CadastrosDeOrdemServico, UpdateMergesTheMaskedFieldsOrTheWholeRecord) {
  auto criado = this->Cria("Bosch");
  ASSERT_TRUE(criado.ok()) << criado.status();
  const std::string id = criado->id();
  struct Caso {
    const char* nome;
    std::string novo;
    std::vector<std::string> mascara;
    std::string fica;  // the stored name afterwards
    int versao;
    std::string erro;
  };
  // The cases run in order on the same record, so fica and versao build on the rows before. The
  // create gives version 1, "Makita" makes it 2, "Dewalt" makes it 3, and the later rows change
  // nothing and leave it at 3. A row inserted in the middle shifts those after it.
  const std::vector<Caso> casos = {
      {"whole record", "Makita", {}, "Makita", 2, ""},
      {"masked name", "Dewalt", {"nome"}, "Dewalt", 3, ""},
      {"identity and audit block only",
       "Stanley",
       {"id", "fields", "fields.version"},
       "Dewalt",
       3,
       ""},
      {"unknown path", "Stanley", {"nome", "cor"}, "Dewalt", 3, "campo inválido na alteração: cor"},
      {"path inside the name",
       "Stanley",
       {"nome.x"},
       "Dewalt",
       3,
       "campo inválido na alteração: nome.x"},
      {"masked name left empty", "", {"nome"}, "Dewalt", 3, "Nome é obrigatório"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const absl::Status st = this->Altera(id, c.novo, c.mascara);
    if (c.erro.empty()) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument) << st;
      EXPECT_NE(st.message().find(c.erro), std::string::npos) << st;
    }
    // Read back after refusals as well: the mask of "nome" and "cor" must be refused whole,
    // without its valid half being stored.
    const auto lido = this->Le(id);
    EXPECT_EQ(lido.id(), id);
    EXPECT_EQ(lido.nome(), c.fica);
    EXPECT_EQ(lido.fields().version(), c.versao);
    // The request's audit block carries only a version, so if it replaced the stored one the
    // creation time would read as 0 here.
    EXPECT_EQ(lido.fields().createdat().seconds(), criado->fields().createdat().seconds());
  }
}

// Repeating the stored name keeps the version, with or without a mask.
TYPED_TEST(CadastrosDeOrdemServico, AnUnchangedNameKeepsTheVersion) {
  auto criado = this->Cria("Notebook");
  ASSERT_TRUE(criado.ok()) << criado.status();
  EXPECT_EQ(criado->fields().version(), 1);
  // The empty mask takes the whole-record path and "nome" the masked one; the mask's size in the
  // failure message tells which of them broke.
  for (const std::vector<std::string>& mascara : {std::vector<std::string>{}, {"nome"}}) {
    ASSERT_TRUE(this->Altera(criado->id(), "Notebook", mascara).ok());
    EXPECT_EQ(this->Le(criado->id()).fields().version(), 1) << mascara.size();
  }
  // The counterpart: a name that does differ moves the version from 1 to 2, so the checks above do
  // not pass merely because the version stands still.
  ASSERT_TRUE(this->Altera(criado->id(), "Notebooks").ok());
  EXPECT_EQ(this->Le(criado->id()).fields().version(), 2);
}

// The CRUD server's answers, with the registry's entity name.
TYPED_TEST(CadastrosDeOrdemServico, TheCrudShapesTexts) {
  using Tipos = typename TestFixture::Tipos;
  const auto& s = this->server();
  const std::string sem_dados = std::string("Requisição sem os dados de ") + TypeParam::kEntidade;
  // Comparing whole statuses checks the code and the exact text, where the cases above only look
  // for a part of the message.
  EXPECT_EQ(s.Create(this->ctx_, typename Tipos::CreateRequest()).status(),
            absl::InvalidArgumentError(sem_dados));
  // This request has an id but no record, and the next a record but no id, so each refusal can
  // come only from the one part that is absent.
  typename Tipos::UpdateRequest sem_registro;
  sem_registro.set_id("x");
  EXPECT_EQ(s.Update(this->ctx_, sem_registro).status(), absl::InvalidArgumentError(sem_dados));
  typename Tipos::UpdateRequest sem_id;
  TypeParam::Registro(sem_id)->set_nome("Bosch");
  EXPECT_EQ(s.Update(this->ctx_, sem_id).status(),
            absl::InvalidArgumentError("Informe o id do registro para atualizar"));
  // An update names the id it did not find; the Get further down answers the same absence without
  // it.
  EXPECT_EQ(this->Altera("nenhum", "Bosch"),
            absl::NotFoundError("Registro não encontrado (id nenhum)"));
  EXPECT_EQ(s.Delete(this->ctx_, typename Tipos::DeleteRequest()).status(),
            absl::InvalidArgumentError("Informe o id do registro para excluir"));
  EXPECT_EQ(s.Get(this->ctx_, typename Tipos::GetRequest()).status(),
            absl::InvalidArgumentError("Informe o id do registro para consultar"));
  typename Tipos::GetRequest nenhum;
  nenhum.set_id("nenhum");
  EXPECT_EQ(s.Get(this->ctx_, nenhum).status(), absl::NotFoundError("Registro não encontrado"));

  // A delete answers an empty id and moves the record out of reach; the list
  // is newest id first.
  auto a = this->Cria("Primeiro");
  auto b = this->Cria("Segundo");
  ASSERT_TRUE(a.ok() && b.ok());
  auto lista = s.List(this->ctx_, typename Tipos::ListRequest());
  ASSERT_TRUE(lista.ok()) << lista.status();
  EXPECT_TRUE(lista->next_page_token().empty());
  const std::vector<std::string> ids = TypeParam::Ids(*lista);
  // Exactly two: the refused requests above must have stored nothing.
  ASSERT_EQ(ids.size(), 2u);
  // Sorted when read backwards means descending when read forwards, so the record created last is
  // expected at the front.
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend())) << ids.front();
  typename Tipos::DeleteRequest del;
  del.set_id(a->id());
  auto excluido = s.Delete(this->ctx_, del);
  ASSERT_TRUE(excluido.ok()) << excluido.status();
  EXPECT_TRUE(excluido->id().empty());
  typename Tipos::GetRequest get;
  get.set_id(a->id());
  EXPECT_EQ(s.Get(this->ctx_, get).status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace dv::ordemservico
