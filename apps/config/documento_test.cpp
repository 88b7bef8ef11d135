// The stored form of the company configuration and of user groups: what the
// document store writes and reads back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "apps/config/config.pb.h"
#include "apps/usergroup/grupo_usuario.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "dao/sqlite/json/mascara.h"

namespace {

using dv::dao::sqlitejson::DecodeJson;
using dv::dao::sqlitejson::EncodeJson;
using dv::dao::sqlitejson::MascaraSegredos;

// EXPECT_TRUE reports a failed encoding but does not stop the test, so the caller then compares
// whatever text was left in out.
std::string Encode(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(EncodeJson(m, &out).ok());
  return out;
}

TEST(DocumentoDaConfig, StoredForm) {
  ::config::Config c;
  c.set_nome("X");
  // The raw text is compared, so this also fixes the spacing and shows that fields left unset are
  // not written at all.
  EXPECT_EQ(Encode(c), R"({"nome":"X"})");

  // Schema names read like JSON names; unknown keys are dropped on rewrite.
  ::config::Config lido;
  ASSERT_TRUE(DecodeJson(R"({"cpf_cnpj":"123","end_uf":"CE","chaveNova":{"a":1}})", &lido).ok());
  EXPECT_EQ(nlohmann::json::parse(Encode(lido)),
            nlohmann::json::parse(R"({"cpfCnpj":"123","endUf":"CE"})"));
}

TEST(DocumentoDaConfig, MapKeysInAscendingOrder) {
  ::user_group::UserGroup g;
  // The keys go in unsorted, so an ascending result cannot come from the order of insertion.
  for (const char* k :
       {"vendas.pedido.desconto_libera", "caixa.sangria", "estoque.produto.altera", "a", "z.z"})
    (*g.mutable_permissions())[k].mutable_condition()->set_day("seg");
  const std::string json = Encode(g);
  size_t ultimo = 0;
  // The quotes belong to the search text: a bare a would already match inside caixa. Each position
  // must be greater than the last, and the opening brace keeps the first key away from position 0.
  for (const char* k : {"\"a\"", "\"caixa.sangria\"", "\"estoque.produto.altera\"",
                        "\"vendas.pedido.desconto_libera\"", "\"z.z\""}) {
    size_t pos = json.find(k);
    ASSERT_NE(pos, std::string::npos) << k;
    EXPECT_GT(pos, ultimo) << json;
    ultimo = pos;
  }
  ::config::OticaConfig o;
  (*o.mutable_prazo_laboratorio_dias_uteis())["LAB2"] = 2;
  (*o.mutable_prazo_laboratorio_dias_uteis())["LAB1"] = 1;
  (*o.mutable_prazo_laboratorio_dias_uteis())["LAB10"] = 10;
  // The order is that of text, not of numbers: LAB10 comes before LAB2 because 1 sorts before 2 at
  // the fourth character.
  EXPECT_EQ(Encode(o), R"({"prazoLaboratorioDiasUteis":{"LAB1":1,"LAB10":10,"LAB2":2}})");
}

TEST(DocumentoDaConfig, SecretsMaskedForTheLog) {
  struct Caso {
    const char* entrada;
    const char* quer;
  };
  // Masking works at any depth and also under a top-level array. A masked value becomes a string
  // whatever it was, as with the number 1 in token.
  const Caso casos[] = {
      {R"({"nome":"LOJA","slackToken":"t","smtp":{"senha":"s","host":"h"},"dfe":{"nfceConfig":{"csc":"c","token":1},
          "certificado":{"conteudoUpload":"AAA","senha":"p"}},"vendas":{"farmacia":{"sngpcSenha":"x"}}})",
       R"({"nome":"LOJA","slackToken":"***MASKED***","smtp":{"senha":"***MASKED***","host":"h"},
          "dfe":{"nfceConfig":{"csc":"***MASKED***","token":"***MASKED***"},
          "certificado":{"conteudoUpload":"***MASKED***","senha":"***MASKED***"}},
          "vendas":{"farmacia":{"sngpcSenha":"***MASKED***"}}})"},
      {R"([{"webserviceSenha":"w"},{"outro":1}])",
       R"([{"webserviceSenha":"***MASKED***"},{"outro":1}])"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(nlohmann::json::parse(MascaraSegredos(c.entrada)), nlohmann::json::parse(c.quer))
        << c.entrada;
  }
  // Text that does not parse cannot be masked key by key, so only its length is given, here 21
  // bytes.
  EXPECT_EQ(MascaraSegredos("{\"csc\":\"ABC\" quebrado"), "<21 bytes>");
}

TEST(DocumentoDaConfig, AnUnreadableDocumentIsLoggedWithoutItsSecrets) {
  const std::string arquivo = (std::filesystem::temp_directory_path() /
                               ("dv_config_log_" + std::to_string(::getpid()) + ".log"))
                                  .string();
  dv::log::SetFile(arquivo);
  ::config::Config c;
  EXPECT_FALSE(DecodeJson(R"({"nome":"LOJA","financeiro":{"cashbackDiasCredito":"abc"},
                              "dfe":{"nfceConfig":{"csc":"CSC-SEGREDO-1"}},"smtp":{"senha":"SMTP-SEGREDO"}})",
                          &c)
                   .ok());
  // The log is flushed before the file is read: with lines still in a buffer, the two checks for
  // absent secrets would pass without proving anything.
  dv::log::Flush();
  dv::log::SetFile("");
  std::ifstream in(arquivo);
  std::stringstream texto;
  texto << in.rdbuf();
  std::filesystem::remove(arquivo);
  EXPECT_NE(texto.str().find("Erro ao deserializar JSON"), std::string::npos) << texto.str();
  // Finding LOJA shows that the document itself was logged, so the missing secrets below were
  // masked and not just left out with the rest.
  EXPECT_NE(texto.str().find("LOJA"), std::string::npos) << texto.str();
  EXPECT_EQ(texto.str().find("CSC-SEGREDO-1"), std::string::npos) << texto.str();
  EXPECT_EQ(texto.str().find("SMTP-SEGREDO"), std::string::npos) << texto.str();
}

}  // namespace
