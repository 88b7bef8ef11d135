/*
 * Checks the texts meant for a shop's customers: which send type a notice key stands for, how
 * template data is filled from an order and its shop, and what the default template of a channel
 * renders to. The helpers chain together: LojaZadar puts a shop in a context, Aviso builds order
 * data under that context, and Monta finds a template by key and channel and renders the data with
 * it. WhatsApp texts are compared whole, e-mails by fragments. Timestamps sit early in the UTC
 * day, when the shop's calendar still shows the day before, so a date printed in UTC would fail.
 */
#include "apps/vendas/pedido/mensagens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/message/modelos.h"
#include "models/context_helpers.h"

namespace dv::pedido::mensagens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

// The CNPJ goes in as bare digits while the tests expect 12.345.678/0001-95, so the formatting has
// to come from the code under test. The name, CNPJ and e-mail are spelled out again in expected
// texts further down and must change together with these.
Context LojaZadar() {
  ::org::Org org;
  org.set_id("org-zadar");
  org.set_name("Loja Zadar");
  org.set_cpfcnpj("12345678000195");
  org.set_telefone("85999990000");
  org.set_email("contato@zadar.example");
  return models::SetOrgInContext(Background(), &org);
}

// Returns the first template of the channel. The reference points into t, so the list of send
// types has to outlive its use.
const tplpb::MessageTemplate& ModeloDe(const msgtemplate::EventType& t, Channel canal) {
  for (const auto& m : t.Templates) {
    if (m->channel() == canal) return *m;
  }
  // ASSERT macros need a function returning void, so a missing template is recorded as a non-fatal
  // failure and the function still has to return something.
  ADD_FAILURE() << t.Key << " sem modelo do canal " << msgtemplate::NomeDoCanal(canal);
  // Static, so that the reference returned after a failure stays valid once the function ends.
  static const tplpb::MessageTemplate kVazio;
  return kVazio;
}

// Builds the list of send types afresh, then renders the template of the one whose key is exactly
// chave. An unknown key or a failed render marks the test as failed and gives an empty Montado, so
// the caller's own comparisons still run.
msgtemplate::Montado Monta(std::string_view chave, Channel canal, const tpl::Value& dados) {
  auto tipos = TiposDeEnvio(Remetente{});
  EXPECT_TRUE(tipos.ok()) << tipos.status();
  for (const auto& t : *tipos) {
    if (t.Key != chave) continue;
    auto m = msgtemplate::RenderRecord(&ModeloDe(t, canal), dados);
    EXPECT_TRUE(m.ok()) << chave << ": " << m.status();
    return m.ok() ? *m : msgtemplate::Montado{};
  }
  ADD_FAILURE() << "tipo de envio ausente: " << chave;
  return {};
}

// An empty type and the plain sending key both succeed with an empty answer, the three notices
// answer with their own key, and anything else is refused. The upper-case row shows that the match
// is case-sensitive.
TEST(AvisoDoEnvio, PlainSendingNoticesAndOtherKinds) {
  struct Caso {
    std::string tipo;
    std::string chave;  // "!" = refused
  };
  // Success can itself be an empty string, so refusal needs a marker of its own in the table.
  const Caso casos[] = {
      {"", ""},
      {"vendas.pedido.envio", ""},
      {"vendas.pedido.pronto", "vendas.pedido.pronto"},
      {"vendas.pedido.novo_prazo", "vendas.pedido.novo_prazo"},
      {"vendas.pedido.etapa", "vendas.pedido.etapa"},
      {"vendas.pedido.recompra", "!"},
      {"VENDAS.PEDIDO.PRONTO", "!"},
  };
  for (const auto& c : casos) {
    auto r = AvisoDoEnvio(c.tipo);
    if (c.chave == "!") {
      ASSERT_FALSE(r.ok()) << c.tipo;
      EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(r.status().message(), "Tipo de envio inválido: " + c.tipo + ".");
    } else {
      // ASSERT rather than EXPECT: the next line dereferences the result, which holds a value only
      // on success.
      ASSERT_TRUE(r.ok()) << c.tipo << ": " << r.status();
      EXPECT_EQ(*r, c.chave) << c.tipo;
    }
  }
}

TEST(DataBrOuVazia, BusinessDayOrEmpty) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(1791943200);  // 2026-10-14T02:00:00Z, still the 13th in the shop
  EXPECT_EQ(DataBrOuVazia(&ts), "13/10/2026");
  EXPECT_EQ(DataBrOuVazia(nullptr), "");
  google::protobuf::Timestamp fora;
  // One second below -62135596800, the lowest value a protobuf Timestamp may hold. Such a date
  // gives an empty text, just as a null pointer does.
  fora.set_seconds(-62135596801);  // before year 1
  EXPECT_EQ(DataBrOuVazia(&fora), "");
}

TEST(BuildPedidoEnvioData, FillsFromDocumentAndSender) {
  ::pedido::Pedido doc;
  doc.set_numero(77);
  doc.set_tipo("orc");
  // The spaces around the name are there to be trimmed: ClienteNome and the greeting both expect
  // "Ana Souza" without them.
  doc.mutable_pessoa()->set_nome("  Ana Souza ");
  doc.mutable_acompanhamento()->set_name("Montagem");
  doc.mutable_previsaoentrega()->set_seconds(1791943200);

  // The name argument is empty here, so the recipient comes from the document's pessoa.
  auto d = BuildPedidoEnvioData(LojaZadar(), Remetente{}, doc, "", "https://x.example/d");
  EXPECT_EQ(d.Numero, 77);
  EXPECT_EQ(d.ClienteNome, "Ana Souza");
  EXPECT_EQ(d.Etapa, "Montagem");
  EXPECT_EQ(d.PrevisaoEntrega, "13/10/2026");
  EXPECT_EQ(d.Link, "https://x.example/d");
  EXPECT_EQ(d.Empresa, "Loja Zadar");
  EXPECT_EQ(d.EmpresaCnpj, "12.345.678/0001-95");
  EXPECT_EQ(d.Saudacao, "Olá *Ana Souza*, aqui é a *Loja Zadar*.");
  EXPECT_EQ(d.Org.id(), "org-zadar");

  // The given name wins; with none anywhere the recipient is "Cliente".
  EXPECT_EQ(BuildPedidoEnvioData(LojaZadar(), {}, doc, " Bia ", "").ClienteNome, "Bia");
  ::pedido::Pedido sem_nome;
  // A name of blanks counts as none. The document has no pessoa either, so the fallback reaches
  // both ClienteNome and the greeting, and the missing forecast gives an empty text instead of a
  // date.
  auto anonimo = BuildPedidoEnvioData(LojaZadar(), {}, sem_nome, "  ", "");
  EXPECT_EQ(anonimo.ClienteNome, "Cliente");
  EXPECT_EQ(anonimo.Saudacao, "Olá *Cliente*, aqui é a *Loja Zadar*.");
  EXPECT_EQ(anonimo.PrevisaoEntrega, "");
}

TEST(TiposDeEnvio, RegisteredInOrderWithCatalogueShape) {
  msgtemplate::Catalogo catalogo;
  ASSERT_TRUE(RegisterMessageTemplates(catalogo, Remetente{}).ok());
  struct Esperado {
    std::string chave, nome;
    std::vector<Channel> canais;
    std::string assunto;
  };
  // Channels are listed in the order the templates must have, since they are compared by position.
  // Subjects are the raw template text, with placeholders not yet filled in.
  const Esperado esperados[] = {
      {"vendas.cliente.sem_comprar",
       "Cliente sem comprar",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP, Channel::CHANNEL_WHATSAPP_OFFICIAL},
       "Faz tempo que você não aparece, {{ .ClienteNome }}"},
      {"vendas.pedido.envio",
       "Pedido enviado ao cliente",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Segue em anexo {{ .TipoLabelSingular }} número {{ .Numero }}"},
      {"vendas.pedido.pronto",
       "Pedido pronto para retirar",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Pronto para retirar: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.novo_prazo",
       "Pedido com nova previsão de entrega",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Nova previsão de entrega: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.etapa",
       "Pedido mudou de etapa",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Novidade no andamento: {{ .TipoLabelSingular }} nº {{ .Numero }}"},
      {"vendas.pedido.avaliacao",
       "Convite para avaliar a compra",
       {Channel::CHANNEL_EMAIL},
       "Avalie sua compra"},
  };
  for (const auto& e : esperados) {
    auto t = catalogo.LookupEventType(e.chave);
    ASSERT_NE(t, nullptr) << e.chave;
    EXPECT_EQ(t->Name, e.nome);
    EXPECT_EQ(t->Category, "Vendas");
    EXPECT_EQ(t->CategoryPriority, 1);
    // Must stop the test on a mismatch, because the loop below indexes Templates by the positions
    // of the expected channels.
    ASSERT_EQ(t->Templates.size(), e.canais.size()) << e.chave;
    for (size_t i = 0; i < e.canais.size(); ++i) {
      const auto& m = *t->Templates[i];
      EXPECT_EQ(m.channel(), e.canais[i]) << e.chave;
      EXPECT_TRUE(m.system_default()) << e.chave;
      // Only e-mail carries a subject; the WhatsApp channels must leave it empty.
      EXPECT_EQ(m.subject(), m.channel() == Channel::CHANNEL_EMAIL ? e.assunto : "") << e.chave;
      EXPECT_FALSE(m.content().empty()) << e.chave;
    }
    // The company's four variables close the list.
    ASSERT_GE(t->Variables.size(), 4u);
    EXPECT_EQ(t->Variables.back().expression(), "{{ .EmpresaEndereco }}") << e.chave;

    // Every default renders with the send type's own sample.
    auto amostra = t->SampleData(LojaZadar());
    ASSERT_TRUE(amostra.ok()) << e.chave << ": " << amostra.status();
    for (const auto& m : t->Templates) {
      auto r = msgtemplate::RenderRecord(&*m, *amostra);
      ASSERT_TRUE(r.ok()) << e.chave << " " << msgtemplate::NomeDoCanal(m->channel()) << ": "
                          << r.status();
      // The customer's name in the rendered text shows that the sample data reached the template,
      // and the absence of "{{" that no placeholder was left unfilled.
      EXPECT_THAT(r->conteudo, HasSubstr("Davur de Zadez")) << e.chave;
      EXPECT_THAT(r->conteudo, Not(HasSubstr("{{"))) << e.chave;
    }
  }
}

// Order 1024 with the parts that make template paragraphs appear or vanish: the balance (total
// less paid), the forecast and the link. With 626.88 and 200 the texts show R$ 426,88; with 100
// and 100 nothing is owed and the balance line goes.
PedidoEnvioData Aviso(double total, double pago, bool previsao, std::string link) {
  ::pedido::Pedido doc;
  doc.set_numero(1024);
  doc.set_tipo("ped");
  doc.set_valortotal(total);
  doc.set_valortotalpago(pago);
  if (previsao) doc.mutable_previsaoentrega()->set_seconds(1791943200);
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  doc.mutable_acompanhamento()->set_name("Em separação");
  return BuildPedidoEnvioData(LojaZadar(), {}, doc, "", std::move(link));
}

// Whole texts are compared, so a stray blank line left behind by an omitted paragraph fails as
// surely as a wrong word. The data sets are cheio, with balance, forecast and link, and vazio,
// with none of them.
TEST(ModelosPadrao, WhatsAppTextsLineByLine) {
  auto com_tudo =
      std::make_shared<PedidoEnvioData>(Aviso(626.88, 200, true, "https://l.example/a"));
  auto sem_nada = std::make_shared<PedidoEnvioData>(Aviso(100, 100, false, ""));
  const tpl::Value cheio = tpl::ToValueOwned(*com_tudo, com_tudo);
  const tpl::Value vazio = tpl::ToValueOwned(*sem_nada, sem_nada);
  const std::string ola = "Olá *Davur de Zadez*, aqui é a *Loja Zadar*.";
  // Signature and type label are read from the data instead of being spelled out, so this test
  // does not fix their wording. Both data sets come from the same shop and document type, so one
  // copy serves all the rows.
  const std::string assinatura = com_tudo->Assinatura;
  const std::string tipo = com_tudo->TipoLabelSingular;
  struct Caso {
    std::string chave;
    const tpl::Value* dados;
    std::string texto;
  };
  const Caso casos[] = {
      {"vendas.pedido.envio", &cheio,
       ola + " Segue o link para acessar o " + tipo +
           " número 1024:\n\nhttps://l.example/a\n\nLink válido por 7 dias.\n\n" + assinatura},
      {"vendas.pedido.pronto", &cheio,
       ola + " Tudo pronto para a retirada: " + tipo +
           " nº 1024.\n\nSaldo a pagar na retirada: R$ 426,88\n\nAcompanhe pelo link: "
           "https://l.example/a\n\n" +
           assinatura},
      {"vendas.pedido.pronto", &vazio,
       ola + " Tudo pronto para a retirada: " + tipo + " nº 1024.\n\n" + assinatura},
      {"vendas.pedido.novo_prazo", &cheio,
       ola + " A previsão de entrega mudou: " + tipo +
           " nº 1024 agora tem entrega prevista para 13/10/2026.\n\nAcompanhe pelo link: "
           "https://l.example/a\n\n" +
           assinatura},
      {"vendas.pedido.etapa", &cheio,
       ola + " Novidade no andamento: " + tipo +
           " nº 1024 agora está em Em separação.\n\nPrevisão de entrega: 13/10/2026\n\n"
           "Acompanhe pelo link: https://l.example/a\n\n" +
           assinatura},
      {"vendas.pedido.etapa", &vazio,
       ola + " Novidade no andamento: " + tipo + " nº 1024 agora está em Em separação.\n\n" +
           assinatura},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Monta(c.chave, Channel::CHANNEL_WHATSAPP, *c.dados).conteudo, c.texto) << c.chave;
  }
}

// Runs the same two data sets through the e-mail templates. Fragments that must be absent matter
// as much as those present: a paid order without a link may show neither the balance nor the link
// paragraph.
TEST(ModelosPadrao, EmailParagraphsFollowTheDocument) {
  auto com_tudo =
      std::make_shared<PedidoEnvioData>(Aviso(626.88, 200, true, "https://l.example/a"));
  auto sem_nada = std::make_shared<PedidoEnvioData>(Aviso(100, 100, false, ""));
  const tpl::Value cheio = tpl::ToValueOwned(*com_tudo, com_tudo);
  const tpl::Value vazio = tpl::ToValueOwned(*sem_nada, sem_nada);

  auto envio = Monta("vendas.pedido.envio", Channel::CHANNEL_EMAIL, cheio);
  EXPECT_EQ(envio.assunto, "Segue em anexo " + com_tudo->TipoLabelSingular + " número 1024");
  EXPECT_THAT(envio.conteudo, HasSubstr("<b>Loja Zadar (CNPJ 12.345.678/0001-95)</b>"));
  EXPECT_THAT(envio.conteudo, HasSubstr("<a href=\"https://l.example/a\">https://l.example/a</a>"));
  // The e-mail signature is HTML of the system's own, printed as it is.
  EXPECT_THAT(envio.conteudo, HasSubstr(com_tudo->AssinaturaEmail));

  auto pronto = Monta("vendas.pedido.pronto", Channel::CHANNEL_EMAIL, cheio);
  EXPECT_EQ(pronto.assunto, "Pronto para retirar: " + com_tudo->TipoLabelSingular + " nº 1024");
  EXPECT_THAT(pronto.conteudo, HasSubstr("Saldo a pagar na retirada: <b>R$ 426,88</b>"));
  auto pago = Monta("vendas.pedido.pronto", Channel::CHANNEL_EMAIL, vazio);
  EXPECT_THAT(pago.conteudo, Not(HasSubstr("Saldo a pagar")));
  EXPECT_THAT(pago.conteudo, Not(HasSubstr("Acompanhe pelo link")));

  auto etapa = Monta("vendas.pedido.etapa", Channel::CHANNEL_EMAIL, vazio);
  EXPECT_THAT(etapa.conteudo, HasSubstr("agora está em <b>Em separação</b>."));
  EXPECT_THAT(etapa.conteudo, Not(HasSubstr("Previsão de entrega")));

  // A customer's name is escaped in e-mail.
  auto hostil = std::make_shared<PedidoEnvioData>(*sem_nada);
  // Changed after the data was built, so the greeting composed earlier still holds the harmless
  // name and ClienteNome alone carries the markup.
  hostil->ClienteNome = "<script>x</script>";
  auto escapado =
      Monta("vendas.pedido.etapa", Channel::CHANNEL_EMAIL, tpl::ToValueOwned(*hostil, hostil));
  EXPECT_THAT(escapado.conteudo, Not(HasSubstr("<script>")));
}

// Checks the data first without a customer, then with a padded name, and renders the second on the
// three channels. The purchase date is the sale's creation date in the shop's day: 01:30 UTC on
// the 14th prints as the 13th.
TEST(ClienteSemComprar, DataAndDefaultTexts) {
  ::pedido::Pedido venda;
  venda.set_numero(512);
  venda.mutable_createdat()->set_seconds(1791941400);  // 2026-10-14T01:30:00Z
  auto sem_nome = BuildClienteSemComprarMensagemData(LojaZadar(), {}, venda, 60);
  EXPECT_EQ(sem_nome.ClienteNome, "Cliente");
  EXPECT_EQ(sem_nome.DataCompra, "13/10/2026");
  EXPECT_EQ(sem_nome.Dias, 60);
  EXPECT_EQ(sem_nome.Numero, 512);

  venda.mutable_pessoa()->set_nome(" Ana Souza ");
  auto d = std::make_shared<ClienteSemComprarMensagemData>(
      BuildClienteSemComprarMensagemData(LojaZadar(), {}, venda, 60));
  const tpl::Value dados = tpl::ToValueOwned(*d, d);
  // The ordinary WhatsApp text ends with the signature and a line break, and uses asterisks for
  // bold. The official one below has neither, so the two cannot share an expected text.
  EXPECT_EQ(Monta("vendas.cliente.sem_comprar", Channel::CHANNEL_WHATSAPP, dados).conteudo,
            "Olá *Ana Souza*, aqui é a *Loja Zadar*. Sua última compra com a gente foi em "
            "13/10/2026. Passando para saber se está tudo bem e se podemos ajudar em alguma "
            "coisa.\n\nÉ só responder esta mensagem que a gente cuida do seu pedido.\n\n" +
                d->Assinatura + "\n");
  EXPECT_EQ(Monta("vendas.cliente.sem_comprar", Channel::CHANNEL_WHATSAPP_OFFICIAL, dados).conteudo,
            "Olá, Ana Souza! Aqui é da Loja Zadar. Sua última compra com a gente foi em "
            "13/10/2026. Podemos ajudar em alguma coisa?\n\nÉ só responder esta mensagem que a "
            "gente cuida do seu pedido.");
  auto email = Monta("vendas.cliente.sem_comprar", Channel::CHANNEL_EMAIL, dados);
  EXPECT_EQ(email.assunto, "Faz tempo que você não aparece, Ana Souza");
  EXPECT_THAT(email.conteudo, HasSubstr("<p>Sua última compra com a <b>Loja Zadar</b> foi em "
                                        "13/10/2026. Passando"));
  EXPECT_THAT(email.conteudo, HasSubstr("<br>\n" + d->AssinaturaEmail));

  auto tipos = TiposDeEnvio(Remetente{});
  ASSERT_TRUE(tipos.ok());
  // Relies on the customer message being the first send type in the list; ModeloDe would report a
  // failure if another type without an official template came first.
  const auto& oficial = ModeloDe(tipos->front(), Channel::CHANNEL_WHATSAPP_OFFICIAL);
  EXPECT_EQ(oficial.whatsapp_official().name(), "cliente_sem_comprar");
  EXPECT_EQ(oficial.whatsapp_official().language(), "pt_BR");
  EXPECT_EQ(oficial.whatsapp_official().category(), "MARKETING");
}

// The heading changes with the number of items. The sample brings one, which gives the singular
// wording, and the second round adds another to get the plural.
TEST(ModelosPadrao, ReviewRequestCountsItemsAndShowsCompany) {
  for (size_t n : {1u, 2u}) {
    auto d = std::make_shared<ReviewRequestData>(SampleReviewRequestData(LojaZadar(), {}));
    if (n == 2) d->Itens.push_back({"Outro produto", "https://l.example/r2"});
    auto r = Monta("vendas.pedido.avaliacao", Channel::CHANNEL_EMAIL, tpl::ToValueOwned(*d, d));
    EXPECT_EQ(r.assunto, "Avalie sua compra");
    EXPECT_THAT(r.conteudo, HasSubstr(n == 1 ? "Avalie o produto que você comprou:"
                                             : "Avalie os produtos que você comprou:"));
    EXPECT_THAT(r.conteudo, HasSubstr("Olá, <b>Davur de Zadez</b>."));
    // The telephone is taken from the data in the form it will be printed in, since the shop was
    // set up with bare digits.
    EXPECT_THAT(r.conteudo, HasSubstr("Dúvidas? Fale com a gente: <b>" + d->EmpresaTelefone +
                                      "</b> ou <a href=\"mailto:contato@zadar.example\">"));
    EXPECT_THAT(r.conteudo, HasSubstr("Loja Zadar · CNPJ 12.345.678/0001-95"));
  }
}

}  // namespace
}  // namespace dv::pedido::mensagens
