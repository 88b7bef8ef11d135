// The CNPJ lookup against a stand-in of the public service on loopback,
// reached through the guarded client as an outside host would be.
#include "cpfcnpj/consulta.h"

#include <gtest/gtest.h>

#include <thread>

#include "requests/client.h"
#include "requests/testing/test_server.h"

namespace dv::cpfcnpj {
namespace {

using requests::testing::Answer;
using requests::testing::SeenRequest;
using requests::testing::TestServer;

// The city's ibge_id is a number while the other codes are strings, so both branches of Texto are
// used. The second phone is left out, and "mei" holds a value other than "Sim".
constexpr char kResposta[] = R"({
  "razao_social": "PADARIA BOA VISTA LTDA", "capital_social": "15000.50",
  "porte": {"descricao": "Micro Empresa"}, "natureza_juridica": {"descricao": "Sociedade Limitada"},
  "simples": {"simples": "Sim", "mei": "Não"},
  "socios": [{"nome": "ANA", "qualificacao_socio": {"descricao": "Sócio-Administrador"},
              "data_entrada": "2020-01-02", "faixa_etaria": "31 a 40 anos"}],
  "estabelecimento": {
    "cnpj": "11222333000181", "tipo": "Matriz", "nome_fantasia": "BOA VISTA",
    "situacao_cadastral": "Ativa", "cep": "60.000-100", "tipo_logradouro": "RUA",
    "logradouro": "DAS FLORES", "numero": "10", "complemento": "LOJA 2", "bairro": "CENTRO",
    "ddd1": "85", "telefone1": "32221111", "email": "contato@boavista.com.br",
    "atividade_principal": {"id": "1091-1/02", "descricao": "Padaria"},
    "atividades_secundarias": [{"id": "4721-1/02", "descricao": "Confeitaria"}],
    "estado": {"sigla": "CE"}, "cidade": {"nome": "Fortaleza", "ibge_id": 2304400},
    "inscricoes_estaduais": [
      {"inscricao_estadual": "061234567", "estado": {"sigla": "CE", "nome": "Ceará"}},
      {"inscricao_estadual": "0012345678", "estado": {"sigla": "PI", "nome": "Piauí"}}]}})";

// The outside host "cnpj.teste" answered by the stand-in on loopback.
std::shared_ptr<const requests::Client> ClienteDoTeste(absl::Duration limite = kTempoLimite) {
  return requests::NewExternalClient(
      limite,
      [](const std::string&) -> absl::StatusOr<std::vector<std::string>> {
        // The address is four raw bytes, so the length is given explicitly; without it the string
        // would end at the first zero byte.
        return std::vector<std::string>{std::string("\x7f\x00\x00\x01", 4)};
      },
      [](std::string_view) { return false; });
}

// The trailing slash is deliberate: the expected target "/v1/cnpj/..." holds only if the
// constructor trims it.
std::string Base(const TestServer& s) {
  return "http://cnpj.teste:" + std::to_string(s.port()) + "/v1/";
}

TEST(ConsultaCnpj, ReadsTheAnswerIntoOneFlatRecord) {
  TestServer s([](const SeenRequest&) { return Answer{200, {}, kResposta}; });
  ApiCnpjWs api(Base(s), ClienteDoTeste(), "chave-1");
  auto d = api.Consulta(Context(), "11.222.333/0001-81");
  ASSERT_TRUE(d.ok()) << d.status();
  // Asserted rather than expected, because the lines below index the first request.
  ASSERT_EQ(s.requests().size(), 1u);
  EXPECT_EQ(s.requests()[0].method, "GET");
  // Dots and hyphen pass unescaped and only the slash is encoded, so the number stays one path
  // segment.
  EXPECT_EQ(s.requests()[0].target, "/v1/cnpj/11.222.333%2F0001-81");
  EXPECT_EQ(s.requests()[0].Header("Authorization"), "chave-1");
  EXPECT_EQ(d->Cnpj, "11222333000181");
  EXPECT_EQ(d->RazaoSocial, "PADARIA BOA VISTA LTDA");
  EXPECT_EQ(d->Endereco, "RUA DAS FLORES");
  EXPECT_EQ(d->Cep, "60000100");
  // Area code "85" followed by "32221111".
  EXPECT_EQ(d->Telefone1, "8532221111");
  // Written from a JSON number without exponent or decimals.
  EXPECT_EQ(d->CidadeCodigo, "2304400");
  EXPECT_EQ(d->CnaePrincipal, "1091102");
  EXPECT_DOUBLE_EQ(d->CapitalSocial, 15000.50);
  EXPECT_TRUE(d->CapitalSocialInformado);
  EXPECT_TRUE(d->SimplesNacional);
  EXPECT_FALSE(d->Mei);
  ASSERT_EQ(d->Ies.size(), 2u);
  EXPECT_EQ(d->Ies[0].Ie, "061234567");
  EXPECT_EQ(d->Ies[0].Uf, "CE");
  EXPECT_EQ(d->Ies[1].Uf, "PI");
  EXPECT_EQ(d->Ies[1].UfNome, "Piauí");
  ASSERT_EQ(d->Socios.size(), 1u);
  EXPECT_EQ(d->Socios[0].Qualificacao, "Sócio-Administrador");
  ASSERT_EQ(d->CnaesSecundarios.size(), 1u);
  // Unlike CnaePrincipal above, the secondary code keeps its punctuation.
  EXPECT_EQ(d->CnaesSecundarios[0].Codigo, "4721-1/02");

  // Without a token no Authorization header goes out.
  ApiCnpjWs publica(Base(s), ClienteDoTeste());
  ASSERT_TRUE(publica.Consulta(Context(), "11222333000181").ok());
  EXPECT_EQ(s.requests().back().Header("Authorization"), "");
}

TEST(ConsultaCnpj, SparseAnswersLeaveFieldsEmpty) {
  // One row per damaged body, with the values LeResposta must still produce; capital is the
  // expected CapitalSocialInformado.
  struct Caso {
    const char* nome;
    const char* corpo;
    std::string cnpj, endereco, cidade_codigo;
    bool capital;
  };
  // The first row proves the trimming of a lone street name, the second a capital that is present
  // but unreadable, and the third the early return, where only the preset city code is filled.
  const std::vector<Caso> casos = {
      {"no city, no street type", R"({"estabelecimento":{"cnpj":"1","logradouro":"A"}})", "1", "A",
       "0", false},
      {"capital not a number", R"({"capital_social":"mil","estabelecimento":{"cnpj":"2"}})", "2",
       "", "0", false},
      {"not JSON at all", "<html>fora</html>", "", "", "0", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    DadosEmpresa d = LeResposta(c.corpo);
    EXPECT_EQ(d.Cnpj, c.cnpj);
    EXPECT_EQ(d.Endereco, c.endereco);
    EXPECT_EQ(d.CidadeCodigo, c.cidade_codigo);
    EXPECT_EQ(d.CapitalSocialInformado, c.capital);
    // Holds for "mil" as well, where parsing was tried and failed.
    EXPECT_EQ(d.CapitalSocial, 0);
  }
}

TEST(ConsultaCnpj, FailuresKeepTheirMeaning) {
  // The number in the path picks the answer: 404 for one CNPJ, 500 for the others, so one server
  // covers both kinds of refusal.
  TestServer s([](const SeenRequest& r) {
    if (r.target.find("11444777000161") != std::string::npos) return Answer{404, {}, "{}"};
    return Answer{500, {}, R"({"erro":"instável"})"};
  });
  ApiCnpjWs api(Base(s), ClienteDoTeste());
  auto nao_existe = api.Consulta(Context(), "11444777000161");
  EXPECT_TRUE(Is(nao_existe.status(), ErrCnpjNaoEncontrado));
  EXPECT_EQ(nao_existe.status().message(), "CNPJ nao encontrado");
  auto instavel = api.Consulta(Context(), "11222333000181");
  // The body is shorter than the 300-byte bound, so it appears whole, with no ellipsis.
  EXPECT_EQ(instavel.status().message(), R"(Status Code 500  message: {"erro":"instável"})");

  // A bad check digit never reaches the service.
  const size_t antes = s.requests().size();
  // Differs from the valid number above only in its last digit, 2 instead of 1.
  auto invalido = api.Consulta(Context(), "11222333000182");
  EXPECT_EQ(invalido.status().message(), "CPF/CNPJ invalidos");
  // The unchanged count shows that the refusal came before any request.
  EXPECT_EQ(s.requests().size(), antes);

  // An unguarded look at an internal address is refused by the real client.
  ApiCnpjWs interna("http://127.0.0.1:" + std::to_string(s.port()), NovoClienteDaConsulta());
  EXPECT_FALSE(interna.Consulta(Context(), "11222333000181").ok());
  EXPECT_EQ(s.requests().size(), antes);
  // Ties the production client to the constant, as the other cases may pass their own limit.
  EXPECT_EQ(NovoClienteDaConsulta()->options().timeout, kTempoLimite);
}

TEST(ConsultaCnpj, ATimeOutSaysTimeout) {
  TestServer s([](const SeenRequest&) {
    // Five times the client's limit of 300 ms, so the client gives up well before the answer. That
    // answer is a valid 200, which leaves the time limit as the only reason to fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Answer{200, {}, kResposta};
  });
  ApiCnpjWs api(Base(s), ClienteDoTeste(absl::Milliseconds(300)));
  auto r = api.Consulta(Context(), "11222333000181");
  ASSERT_FALSE(r.ok());
  // Both forms are checked: the marker that code tests for and the word that callers see in the
  // text.
  EXPECT_TRUE(Is(r.status(), requests::ErrTimeout));
  EXPECT_NE(r.status().message().find("timeout"), std::string::npos) << r.status();
}

}  // namespace
}  // namespace dv::cpfcnpj
