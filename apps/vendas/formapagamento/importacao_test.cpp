// Payment methods normalised, imported and copied over their CRUD server on a
// real SQLite file.
#include <gtest/gtest.h>

#include <set>

#include "absl/strings/match.h"
#include "apps/vendas/formapagamento/service.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/banco_temporario.h"

namespace dv::formapagamento {
namespace {

using ::PaymentMethod::PaymentMethod;

// One record goes through the normalising rules at once; each input is picked so that the rule
// applied to its field shows, as the fields don't share one rule.
TEST(FormaPagamentoInputParse, NormalisesNamesAndCompletesInstalments) {
  PaymentMethod f;
  f.set_nome("  cartão   crédito ");
  f.set_adquirente_nome("rede s/a");
  f.set_adquirente_cnpj("12.345.678/0001-9x");
  f.set_bandeira("máster");
  f.set_tipo_pagamento("cartao credito");
  // Loses its blanks, hyphen and accents but keeps its letter case, unlike the names above, which
  // end in upper case.
  f.mutable_integration()->set_gateway_nome_fatura_cartao("Loja  São-João");
  f.set_lancar_contas_receber(true);
  InputParse(Context(), &f);
  EXPECT_EQ(f.nome(), "CARTAO CREDITO");
  EXPECT_EQ(f.adquirente_nome(), "REDE S/A");
  // The punctuation goes and the letter stays, in upper case: the 14 characters left are 13 digits
  // and the X.
  EXPECT_EQ(f.adquirente_cnpj(), "1234567800019X");
  EXPECT_EQ(f.bandeira(), "MASTER");
  EXPECT_EQ(f.tipo_pagamento(), "cartao credito");
  EXPECT_EQ(f.integration().gateway_nome_fatura_cartao(), "LojaSaoJoao");
  // With receivables on and no instalment given, InputParse adds one: number 1, 30 days, with a
  // generated id.
  ASSERT_EQ(f.parcelas_size(), 1);
  EXPECT_EQ(f.parcelas(0).numero_parcela(), 1);
  EXPECT_EQ(f.parcelas(0).dias(), 30);
  EXPECT_FALSE(f.parcelas(0).id().empty());

  // The integration is always there afterwards; no instalment without receivables.
  PaymentMethod vazia;
  InputParse(Context(), &vazia);
  EXPECT_TRUE(vazia.has_integration());
  EXPECT_EQ(vazia.parcelas_size(), 0);
  // Given instalments are kept, those without id get one.
  PaymentMethod com;
  com.set_lancar_contas_receber(true);
  com.add_parcelas()->set_id("x");
  com.add_parcelas()->set_dias(60);
  // Called directly, so the two instalments are seen without the other rules; the flag is on but
  // the list isn't empty, so none is added.
  InputParseParcelas(com);
  ASSERT_EQ(com.parcelas_size(), 2);
  EXPECT_EQ(com.parcelas(0).id(), "x");
  EXPECT_FALSE(com.parcelas(1).id().empty());
  // A null record must be accepted; the check is that the call returns.
  InputParse(Context(), nullptr);
}

// Gives each test a service over its own temporary SQLite database, with a permission answer the
// test can switch and a fixed clock. Tests write through Guarda, the server or the service, then
// read back with NomesGuardados or Get, all with the context of Ctx so that they work under one
// organisation.
class FormaPagamentoServicoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(banco_.db());
    auto server = NewPaymentMethodServer(dv::dao::sqlitejson::NewSQLDataBase(
        banco_.db(), "formapagamento", PaymentMethod::default_instance()));
    ASSERT_TRUE(server.ok()) << server.status();
    servico_ = std::make_unique<Service>(
        *server,
        [this](const Context&, std::string_view key) -> absl::Status {
          // permite_ is read at every call through this, so a test can withdraw the permission
          // after SetUp. Any other key is refused, so a successful import also shows which key the
          // service asks for.
          if (permite_ && key == kPermissaoImporta) return absl::OkStatus();
          return absl::PermissionDeniedError("usuário não tem permissão para essa operação");
        },
        [] { return absl::FromUnixSeconds(1'765'000'000); });
  }
  Context Ctx() const { return Context().WithValue(std::string("org"), std::string("1")); }
  // Writes through the CRUD server, past Import, so the name is stored as given: "pix" stays lower
  // case. A failed write marks the test failed and returns an empty record.
  PaymentMethod Guarda(const std::string& nome) {
    ::PaymentMethod::CreatePaymentMethodRequest req;
    req.mutable_payment_method()->set_nome(nome);
    auto r = servico_->server().Create(Ctx(), req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->payment_method() : PaymentMethod();
  }
  // A multiset keeps repeated names, so a record stored twice would show.
  std::multiset<std::string> NomesGuardados() {
    auto r = servico_->server().List(Ctx(), ::PaymentMethod::ListPaymentMethodRequest());
    EXPECT_TRUE(r.ok()) << r.status();
    std::multiset<std::string> out;
    if (r.ok())
      for (const auto& f : r->payment_method_list()) out.insert(f.nome());
    return out;
  }
  static ::PaymentMethod::ImportPaymentMethodRequest Pedido(std::vector<std::string> nomes,
                                                            bool atualiza) {
    ::PaymentMethod::ImportPaymentMethodRequest req;
    for (const auto& n : nomes) req.add_payment_methods()->set_nome(n);
    req.set_update_if_exists(atualiza);
    return req;
  }

  // Declared before servico_, so it is destroyed after it and the database outlives the service.
  dv::dao::testing::BancoTemporario banco_{"formapagamento"};
  bool permite_ = true;
  std::unique_ptr<Service> servico_;
};

TEST_F(FormaPagamentoServicoTest, ImportCountsNewUpdatedAndRefused) {
  const std::string pixId = Guarda("PIX").id();
  Guarda("pix");  // stored as typed: never matched by a normalised name

  struct Caso {
    const char* what;
    std::vector<std::string> nomes;
    bool atualiza;
    int importadas, atualizadas, erros;
    size_t gravadas;
  };
  // The cases share one store and must run in this order. In the first, Pix becomes PIX, already
  // stored, and is refused, while DINHEIRO and CHEQUE are new: 2 imported, 0 updated, 1 error, 2
  // returned. The second finds the DINHEIRO of the first; the third updates PIX and adds VALE.
  const std::vector<Caso> casos = {
      {"one name stored, no update", {"dinheiro", "Pix", "Cheque"}, false, 2, 0, 1, 2},
      {"every name stored, no update", {"PIX", "DINHEIRO"}, false, 0, 0, 2, 0},
      {"stored names updated", {"PIX", "VALE"}, true, 1, 1, 0, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.what);
    auto r = servico_->Import(Ctx(), Pedido(c.nomes, c.atualiza));
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->imported_count(), c.importadas);
    EXPECT_EQ(r->updated_count(), c.atualizadas);
    EXPECT_EQ(r->error_count(), c.erros);
    ASSERT_EQ(r->errors_size(), c.erros);
    for (const auto& e : r->errors()) {
      EXPECT_EQ(e.rfind("Forma de pagamento com nome '", 0), 0u) << e;
      EXPECT_TRUE(absl::EndsWith(e, "' já existe e não será atualizada")) << e;
    }
    EXPECT_EQ(r->payment_methods_size(), static_cast<int>(c.gravadas));
  }
  // Five records: the two stored directly and three new ones. The update of PIX replaced its
  // record instead of adding a second.
  EXPECT_EQ(NomesGuardados(),
            (std::multiset<std::string>{"PIX", "pix", "DINHEIRO", "CHEQUE", "VALE"}));
  // The update was written (the service gave its server the merge it
  // lacked), under the stored id, with the batch time.
  ::PaymentMethod::GetPaymentMethodRequest get;
  get.set_id(pixId);
  auto pix = servico_->server().Get(Ctx(), get);
  ASSERT_TRUE(pix.ok()) << pix.status();
  EXPECT_EQ(pix->payment_method().updated_at().seconds(), 1'765'000'000);

  // Two new records of one name are both imported.
  auto dois = servico_->Import(Ctx(), Pedido({"BOLETO", "boleto"}, false));
  ASSERT_TRUE(dois.ok()) << dois.status();
  // Both become BOLETO, yet neither counts as already existing for the other.
  EXPECT_EQ(dois->imported_count(), 2);
}

TEST_F(FormaPagamentoServicoTest, ImportRefusals) {
  auto vazio = servico_->Import(Ctx(), ::PaymentMethod::ImportPaymentMethodRequest());
  EXPECT_EQ(vazio.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(vazio.status().message(), "Nenhuma forma de pagamento fornecida para importação");
  permite_ = false;
  auto negado = servico_->Import(Ctx(), Pedido({"PIX"}, false));
  EXPECT_EQ(negado.status().code(), absl::StatusCode::kPermissionDenied);
  // Covers both refusals above: neither wrote a record.
  EXPECT_TRUE(NomesGuardados().empty());
  // Without a permission check nobody imports.
  Service semChecagem(servico_->server(), nullptr);
  EXPECT_EQ(semChecagem.Import(Ctx(), Pedido({"PIX"}, false)).status().code(),
            absl::StatusCode::kPermissionDenied);
}

TEST_F(FormaPagamentoServicoTest, CloneNamesAndWhatTheCopyLeavesBehind) {
  ::PaymentMethod::CreatePaymentMethodRequest req;
  auto* f = req.mutable_payment_method();
  f->set_nome("PIX");
  f->set_padrao(true);
  f->set_checkout_nome_tela("Pague com Pix");
  f->set_taxa_adm(1.5);
  f->set_user_id("u1");
  for (int i = 1; i <= 2; ++i) {
    auto* p = f->add_parcelas();
    p->set_id("parcela" + std::to_string(i));
    p->set_numero_parcela(i);
    p->set_dias(30 * i);
  }
  f->mutable_integration()->set_gateway_webhook_url("https://exemplo/gancho");
  f->mutable_integration()->mutable_gateway_pix()->set_chave_pix("chave");
  // The call alone makes the certificate present, though empty; without it the has_certificado_pix
  // check on the copy would prove nothing.
  f->mutable_integration()->mutable_gateway_pix()->mutable_certificado_pix();
  auto original = servico_->server().Create(Ctx(), req);
  ASSERT_TRUE(original.ok()) << original.status();

  ::PaymentMethod::ClonePaymentMethodRequest clone;
  clone.set_id(original->payment_method().id());
  auto copia = servico_->Clone(Ctx(), clone);
  ASSERT_TRUE(copia.ok()) << copia.status();
  const auto& c = copia->payment_method();
  EXPECT_EQ(c.nome(), "PIX (Clone)");
  EXPECT_NE(c.id(), original->payment_method().id());
  EXPECT_FALSE(c.padrao());
  EXPECT_EQ(c.checkout_nome_tela(), "");
  EXPECT_EQ(c.user_id(), "");
  EXPECT_EQ(c.taxa_adm(), 1.5);
  EXPECT_EQ(c.fields().version(), 1);
  ASSERT_EQ(c.parcelas_size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(c.parcelas(i).numero_parcela(), i + 1);
    EXPECT_EQ(c.parcelas(i).dias(), 30 * (i + 1));
    // The instalments keep number and days, 30 and 60, but must not share ids with the original's.
    EXPECT_NE(c.parcelas(i).id(), "parcela" + std::to_string(i + 1));
  }
  EXPECT_EQ(c.integration().gateway_webhook_url(), "");
  EXPECT_EQ(c.integration().gateway_pix().chave_pix(), "chave");
  EXPECT_FALSE(c.integration().gateway_pix().has_certificado_pix());

  // The suffix is added again on a copy of a copy, with no counting of earlier ones.
  clone.set_id(c.id());
  auto deNovo = servico_->Clone(Ctx(), clone);
  ASSERT_TRUE(deNovo.ok()) << deNovo.status();
  EXPECT_EQ(deNovo->payment_method().nome(), "PIX (Clone) (Clone)");

  clone.set_id("");
  EXPECT_EQ(servico_->Clone(Ctx(), clone).status().message(), "Id não informado");
  clone.set_id("nao-existe");
  EXPECT_EQ(servico_->Clone(Ctx(), clone).status().code(), absl::StatusCode::kNotFound);
}

}  // namespace
}  // namespace dv::formapagamento
