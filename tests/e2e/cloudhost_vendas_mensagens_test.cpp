// The sales documents' messages on the test host over the suite's
// PostgreSQL: the send types the sales service registers once the host is
// up, listed for each organisation with their system templates, and
// previews over a send type's own sample in the asking organisation's name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pdv/testing/rotas.h"
#include "str/ids.h"
#include "tests/e2e/cloudhost_host.h"

namespace dv::testing {
namespace {

using cloudhost_e2e::CloudhostNuvemTest;
using cloudhost_e2e::Corpo;
using cloudhost_e2e::Host;
using cloudhost_e2e::json;
using pdv::testing::Reply;

// Creating a template posts to this route itself; "/list", "/preview" and "/event-types" are added
// to it for the other calls.
constexpr char kModelosDoSistema[] = "/api/message/templates";

// Lists the templates an organisation sees for one send type. A refused call gives an empty array
// instead of a failure, so the function can be polled while the registration is still running; the
// size checks then report a lasting problem.
json ModelosDoTipoDeVenda(const Host& h, const std::string& org, const std::string& chave) {
  Reply r =
      h.Como(org, "POST", std::string(kModelosDoSistema) + "/list", json{{"eventType", chave}});
  if (r.status != 200) return json::array();
  return Corpo(r).value("messageTemplateList", json::array());
}

TEST_F(CloudhostNuvemTest, SalesSendTypesListedForEveryOrganisation) {
  host_ = Inicia("vendas_mensagens.log");
  // A fatal failure inside Inicia returns only from Inicia, so the test has to stop by itself
  // before using host_.
  if (HasFatalFailure()) return;

  struct Tipo {
    // What is expected of one send type: its key, the channels that have a system template, and
    // the e-mail subject. The subject is compared with the e-mail channel's template alone.
    std::string chave;
    std::vector<std::string> canais;
    std::string assunto;
  };
  // The subjects keep their {{ }} placeholders because the list returns the templates as stored;
  // values are filled in by the preview.
  const Tipo tipos[] = {
      {"vendas.cliente.sem_comprar",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP", "CHANNEL_WHATSAPP_OFFICIAL"},
       "Faz tempo que você não aparece, {{ .ClienteNome }}"},
      {"vendas.pedido.envio",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Segue em anexo {{ .TipoLabelSingular }} número {{ .Numero }}"},
      {"vendas.pedido.pronto",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Pronto para retirar: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.novo_prazo",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Nova previsão de entrega: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.etapa",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Novidade no andamento: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.avaliacao", {"CHANNEL_EMAIL"}, "Avalie sua compra"},
      {"vendas.orcamento.envio",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Orçamento nº {{ .Numero }} de {{ .Empresa }}"},
      {"vendas.orcamento.lembrete",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Seu orçamento nº {{ .Numero }} vale até {{ .Validade }}"},
      {"vendas.orcamento.vencido",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"},
       "Seu orçamento nº {{ .Numero }} venceu em {{ .Validade }}"},
      {"vendas.pedido.recompra",
       {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP", "CHANNEL_SMS", "CHANNEL_WHATSAPP_OFFICIAL"},
       "Lembrete: {{ .Itens }}"},
  };
  // The registration runs after the host starts serving.
  ASSERT_TRUE(Eventually(
      [&] { return ModelosDoTipoDeVenda(*host_, "orgA", "vendas.pedido.avaliacao").size() == 1; },
      std::chrono::seconds(20)));

  // The same ids are expected for both organisations, since the id is computed without the
  // organisation.
  for (const std::string org : {"orgA", "orgB"}) {
    for (const auto& t : tipos) {
      const json lista = ModelosDoTipoDeVenda(*host_, org, t.chave);
      // An exact size, so a channel too many fails as well as one missing.
      ASSERT_EQ(lista.size(), t.canais.size()) << org << " " << t.chave << ": " << lista;
      for (const auto& canal : t.canais) {
        // The official channel's system text is only a suggestion to submit.
        const std::string nome =
            canal == "CHANNEL_WHATSAPP_OFFICIAL" ? "Texto sugerido" : "Padrão do sistema";
        // The id follows from the key, channel and name joined by slashes, for example
        // "vendas.pedido.avaliacao/CHANNEL_EMAIL/Padrão do sistema". Renaming a system template
        // would therefore change its id, and this lookup would no longer find it.
        const std::string id = str::UuidFrom(t.chave + "/" + canal + "/" + nome);
        // Points into lista, which outlives it within this loop; null means no template had the
        // id, and the fatal check below stops before it is dereferenced.
        const json* achado = nullptr;
        for (const auto& m : lista) {
          if (m.value("id", "") == id) achado = &m;
        }
        ASSERT_NE(achado, nullptr) << org << " " << t.chave << " " << canal << ": " << lista;
        EXPECT_EQ((*achado)["channel"], canal);
        EXPECT_EQ((*achado)["name"], nome);
        EXPECT_TRUE(achado->value("systemDefault", false));
        EXPECT_TRUE(achado->value("isDefault", false));
        // A subject belongs to e-mail; the other channels must have it empty or absent.
        EXPECT_EQ(achado->value("subject", ""), canal == "CHANNEL_EMAIL" ? t.assunto : "");
      }
    }
  }

  // The preview renders the sample in the asking company's name.
  const std::string whatsapp =
      str::UuidFrom("vendas.pedido.pronto/CHANNEL_WHATSAPP/Padrão do sistema");
  // Only the id is sent, no data of a sale, so the name and the balance checked below come from
  // the send type's own sample.
  Reply previa = host_->Como("orgA", "POST", std::string(kModelosDoSistema) + "/preview",
                             json{{"id", whatsapp}});
  ASSERT_EQ(previa.status, 200) << previa.body;
  const std::string texto = Corpo(previa).value("text", "");
  EXPECT_NE(texto.find("Olá *Davur de Zadez*"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Saldo a pagar na retirada: R$ 426,88"), std::string::npos) << texto;
  EXPECT_NE(texto.find("/pedidos/acompanhamento/exemplo"), std::string::npos) << texto;

  // The billing, quote and repurchase defaults over their samples.
  EXPECT_EQ(ModelosDoTipoDeVenda(*host_, "orgA", "vendas.cobranca.link_pagamento").size(), 4u);
  // The id is the text hashed by UuidFrom, not the UUID itself. The field differs by channel:
  // "subject" or "html" for e-mail, "text" for SMS and WhatsApp. Several excerpts stop right
  // before a date, so the test does not fix the sample's dates.
  struct Previa {
    std::string id, campo, trecho;
  };
  const Previa previas[] = {
      {"vendas.cobranca.link_pagamento/CHANNEL_EMAIL/Padrão do sistema", "subject",
       "Renovação: fatura #1024 de R$ 1.250,90 vence em "},
      {"vendas.cobranca.link_pagamento/CHANNEL_SMS/Padrão do sistema", "text",
       ": Fatura 1024 de R$ 1.250,90, vencimento "},
      {"vendas.orcamento.lembrete/CHANNEL_WHATSAPP/Padrão do sistema", "text",
       "Passando para lembrar que o orçamento nº 128, de R$ 4.350,00, vale até "},
      {"vendas.orcamento.envio/CHANNEL_EMAIL/Padrão do sistema", "html",
       "/documento/exemplo?acao=aprovar"},
      {"vendas.pedido.recompra/CHANNEL_WHATSAPP/Padrão do sistema", "text",
       "Você comprou GÁS P13 com a gente em "},
  };
  // The fatal status check ends the test at the first preview refused, while a missing excerpt
  // lets the rest be tried.
  for (const auto& p : previas) {
    Reply r = host_->Como("orgA", "POST", std::string(kModelosDoSistema) + "/preview",
                          json{{"id", str::UuidFrom(p.id)}});
    ASSERT_EQ(r.status, 200) << p.id << ": " << r.body;
    EXPECT_NE(Corpo(r).value(p.campo, "").find(p.trecho), std::string::npos)
        << p.id << ": " << r.body;
  }

  // Asked for by orgB with an id computed the same way, so the system template is shown to work
  // outside orgA too.
  Reply avaliacao = host_->Como(
      "orgB", "POST", std::string(kModelosDoSistema) + "/preview",
      json{{"id", str::UuidFrom("vendas.pedido.avaliacao/CHANNEL_EMAIL/Padrão do sistema")}});
  ASSERT_EQ(avaliacao.status, 200) << avaliacao.body;
  EXPECT_EQ(Corpo(avaliacao)["subject"], "Avalie sua compra");
  EXPECT_NE(Corpo(avaliacao).value("html", "").find("Avalie o produto que você comprou:"),
            std::string::npos);
}

// The e-mail signature as the variable lists show it pastes into a
// company's own e-mail template of every send type that offers it: the
// template is stored and its preview prints the signature's HTML as it is.
TEST_F(CloudhostNuvemTest, TheListedEmailSignatureWorksInACompanysTemplate) {
  host_ = Inicia("vendas_mensagens_assinatura.log");
  if (HasFatalFailure()) return;
  // The variable lists are read once, right after this; read before the registration they could
  // lack the sales send types.
  ASSERT_TRUE(Eventually(
      [&] { return ModelosDoTipoDeVenda(*host_, "orgA", "vendas.pedido.avaliacao").size() == 1; },
      std::chrono::seconds(20)));
  Reply tipos = host_->Como("orgA", "POST", std::string(kModelosDoSistema) + "/event-types",
                            json{{"channel", "CHANNEL_EMAIL"}});
  ASSERT_EQ(tipos.status, 200) << tipos.body;
  // Counts the send types that offer the signature. Without the check at the end, a catalogue
  // offering it nowhere would skip the whole loop and pass.
  int oferecida = 0;
  for (const json& tipo : Corpo(tipos).value("eventTypeList", json::array())) {
    // Stays empty when no variable's expression mentions the signature, and the send type is then
    // skipped. Should several match, the last one is used.
    std::string assinatura;
    for (const json& v : tipo.value("variables", json::array())) {
      const std::string e = v.value("expression", "");
      if (e.find(".AssinaturaEmail") != std::string::npos) assinatura = e;
    }
    if (assinatura.empty()) continue;
    ++oferecida;
    const std::string chave = tipo.value("key", "");
    // Names the send type and the expression in failures of this turn, as the assertions below
    // print only the response.
    SCOPED_TRACE(chave + ": " + assinatura);
    // The expression goes into the content exactly as listed, because what is tested is that a
    // user can paste it unchanged; one that did not work in a template would show here or in the
    // preview.
    Reply criado = host_->Como("orgA", "POST", kModelosDoSistema,
                               json{{"messageTemplate",
                                     {{"eventType", chave},
                                      {"channel", "CHANNEL_EMAIL"},
                                      {"name", "Com assinatura"},
                                      {"subject", "Olá"},
                                      {"content", "<p>Olá</p>\n" + assinatura}}}});
    ASSERT_EQ(criado.status, 200) << criado.body;
    // Previews the template just stored, by the id the creation returned, so the text goes through
    // storage before it is rendered.
    Reply previa = host_->Como("orgA", "POST", std::string(kModelosDoSistema) + "/preview",
                               json{{"id", Corpo(criado)["messageTemplate"].value("id", "")}});
    ASSERT_EQ(previa.status, 200) << previa.body;
    const std::string html = Corpo(previa).value("html", "");
    EXPECT_NE(html.find("<p>Email enviado por "), std::string::npos) << html;
    // Finding "&lt;p&gt;" would mean the signature had been escaped and its tags would show as
    // text in the mail.
    EXPECT_EQ(html.find("&lt;p&gt;"), std::string::npos) << html;
  }
  EXPECT_GT(oferecida, 0) << tipos.body;
}

}  // namespace
}  // namespace dv::testing
