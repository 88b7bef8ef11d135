/*
 * Pins down, through the functions declared in mensagens.h, what each sales message says and which
 * data fills it. Most tests follow the same path: a small Pedido is built, a Build… function or
 * PaymentLinkDataFrom turns it into a data record, the record is wrapped as a template value, and
 * Monta renders the built-in default of one send type and channel. The result is then compared
 * with the whole text or with fragments of it. Instants are fixed numbers, several of them chosen
 * so that the UTC day and the shop's day differ, and the payment-link tests also pass a fixed
 * "now". Nothing is shared between tests but constants and these helpers, so the order of the
 * tests doesn't matter.
 */
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "apps/message/modelos.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"

namespace dv::pedido::mensagens {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

// Gives the builders a request context whose organisation is the shop. The tests pass an empty
// Remetente, with neither configuration nor organisations, so the company name and number they
// expect can only come from this context.
Context LojaZadar() {
  ::org::Org org;
  org.set_id("org-zadar");
  org.set_name("Loja Zadar");
  // Stored as bare digits on purpose: the expected texts show it punctuated, 12345678000195
  // becoming 12.345.678/0001-95, so the formatting is exercised too.
  org.set_cpfcnpj("12345678000195");
  org.set_telefone("85999990000");
  org.set_email("contato@zadar.example");
  return models::SetOrgInContext(Background(), &org);
}

// Returns the first template of the channel as a reference into the send type, so t must outlive
// the result. Callers therefore keep their TiposDeEnvio list in a local variable while they read
// the template.
const tplpb::MessageTemplate& ModeloDe(const msgtemplate::EventType& t, Channel canal) {
  for (const auto& m : t.Templates) {
    if (m->channel() == canal) return *m;
  }
  // ADD_FAILURE marks the test as failed but lets it run on, and an ASSERT can't be used in a
  // function that returns a value. Hence the empty message below, which is static so that the
  // returned reference stays valid.
  ADD_FAILURE() << t.Key << " sem modelo do canal " << msgtemplate::NomeDoCanal(canal);
  static const tplpb::MessageTemplate kVazio;
  return kVazio;
}

// Renders the default text of one send type and channel with dados. It builds the whole list of
// send types anew on each call and picks the key by a linear search, so no catalogue needs to be
// registered first and no state passes from one call to the next.
msgtemplate::Montado Monta(std::string_view chave, Channel canal, const tpl::Value& dados) {
  auto tipos = TiposDeEnvio(Remetente{});
  EXPECT_TRUE(tipos.ok()) << tipos.status();
  for (const auto& t : *tipos) {
    if (t.Key != chave) continue;
    auto m = msgtemplate::RenderRecord(&ModeloDe(t, canal), dados);
    EXPECT_TRUE(m.ok()) << chave << ": " << m.status();
    // A failed render has already been recorded by the line above. Reading the value of a failed
    // StatusOr would abort the program, so the caller gets an empty result and its comparisons
    // fail in the ordinary way.
    return m.ok() ? *m : msgtemplate::Montado{};
  }
  // Reached only when the loop finds no send type with the key, for instance after a key is
  // renamed in the list but not in a test.
  ADD_FAILURE() << "tipo de envio ausente: " << chave;
  return {};
}

// The answer has three outcomes: an empty key for the plain sending, the notice's own key, or
// INVALID_ARGUMENT with the refused kind quoted in the message.
TEST(AvisoDoEnvio, PlainSendingNoticesAndOtherKinds) {
  struct Caso {
    std::string tipo;
    std::string chave;  // "!" = refused
  };
  // The first two rows show that an absent kind and the explicit key of the plain sending mean the
  // same. The repurchase key is a registered send type and is still refused, because it isn't a
  // notice, and the row in capitals shows that the comparison is case-sensitive.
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
      // ASSERT rather than EXPECT: the two checks after it only make sense on a refused kind, and
      // the success branch below dereferences the result.
      ASSERT_FALSE(r.ok()) << c.tipo;
      EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_EQ(r.status().message(), "Tipo de envio inválido: " + c.tipo + ".");
    } else {
      ASSERT_TRUE(r.ok()) << c.tipo << ": " << r.status();
      EXPECT_EQ(*r, c.chave) << c.tipo;
    }
  }
}

// The date has to be taken in the shop's time zone and not in UTC: 02:00 UTC on the 14th is 23:00
// on the 13th three hours behind. The same instant serves as the delivery date in later tests,
// which is why they expect 13/10/2026.
TEST(DataBrOuVazia, BusinessDayOrEmpty) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(1791943200);  // 2026-10-14T02:00:00Z, still the 13th in the shop
  EXPECT_EQ(DataBrOuVazia(&ts), "13/10/2026");
  EXPECT_EQ(DataBrOuVazia(nullptr), "");
  google::protobuf::Timestamp fora;
  // One second below the smallest value a protobuf Timestamp may hold, -62135596800, which is
  // 0001-01-01T00:00:00Z. It must give an empty text like the null pointer, not a strange date.
  fora.set_seconds(-62135596801);  // before year 1
  EXPECT_EQ(DataBrOuVazia(&fora), "");
}

TEST(BuildPedidoEnvioData, FillsFromDocumentAndSender) {
  ::pedido::Pedido doc;
  doc.set_numero(77);
  doc.set_tipo("orc");
  // The spaces around the name are deliberate: the record must hold it trimmed, because the
  // greeting puts it between asterisks for bold.
  doc.mutable_pessoa()->set_nome("  Ana Souza ");
  doc.mutable_acompanhamento()->set_name("Montagem");
  doc.mutable_previsaoentrega()->set_seconds(1791943200);

  // An empty nome makes the builder fall back to the document's customer. The link is copied to
  // the record as given.
  auto d = BuildPedidoEnvioData(LojaZadar(), Remetente{}, doc, "", "https://x.example/d");
  EXPECT_EQ(d.Numero, 77);
  EXPECT_EQ(d.ClienteNome, "Ana Souza");
  EXPECT_EQ(d.Etapa, "Montagem");
  EXPECT_EQ(d.PrevisaoEntrega, "13/10/2026");
  EXPECT_EQ(d.Link, "https://x.example/d");
  EXPECT_EQ(d.Empresa, "Loja Zadar");
  EXPECT_EQ(d.EmpresaCnpj, "12.345.678/0001-95");
  // The greeting arrives ready made in the record, with WhatsApp's asterisks for bold already in
  // it, so the templates don't compose it themselves.
  EXPECT_EQ(d.Saudacao, "Olá *Ana Souza*, aqui é a *Loja Zadar*.");
  EXPECT_EQ(d.Org.id(), "org-zadar");

  // The given name wins; with none anywhere the recipient is "Cliente".
  EXPECT_EQ(BuildPedidoEnvioData(LojaZadar(), {}, doc, " Bia ", "").ClienteNome, "Bia");
  ::pedido::Pedido sem_nome;
  // Both sources of a name are missing here: the given one is blank after trimming and the
  // document has no customer. The greeting must use the same "Cliente" as the field, so the name
  // has to be settled before the greeting is composed.
  auto anonimo = BuildPedidoEnvioData(LojaZadar(), {}, sem_nome, "  ", "");
  EXPECT_EQ(anonimo.ClienteNome, "Cliente");
  EXPECT_EQ(anonimo.Saudacao, "Olá *Cliente*, aqui é a *Loja Zadar*.");
  // A document without a delivery date gives an empty text, which the templates test to leave the
  // whole sentence out.
  EXPECT_EQ(anonimo.PrevisaoEntrega, "");
}

// Checks the registered catalogue from the outside: names, category, channels in order, subjects,
// the closing variable, and that each default renders with its own sample. A new send type needs a
// row here as well as an entry in the key list of the next test.
TEST(TiposDeEnvio, RegisteredInOrderWithCatalogueShape) {
  msgtemplate::Catalogo catalogo;
  ASSERT_TRUE(RegisterMessageTemplates(catalogo, Remetente{}).ok());
  struct Esperado {
    std::string chave, nome;
    std::vector<Channel> canais;
    std::string assunto;
  };
  // An empty assunto means that the subject isn't compared here. The other subjects are the raw
  // template text, with the placeholders still in it, since m.subject() is read before any
  // rendering.
  const Esperado esperados[] = {
      {"vendas.cobranca.link_pagamento",
       "Cobrança — link de pagamento",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP, Channel::CHANNEL_SMS,
        Channel::CHANNEL_WHATSAPP_OFFICIAL},
       ""},
      {"vendas.orcamento.envio",
       "Orçamento enviado ao cliente",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Orçamento nº {{ .Numero }} de {{ .Empresa }}"},
      {"vendas.orcamento.lembrete",
       "Orçamento — lembrete antes de vencer",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Seu orçamento nº {{ .Numero }} vale até {{ .Validade }}"},
      {"vendas.orcamento.vencido",
       "Orçamento — aviso de vencido",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP},
       "Seu orçamento nº {{ .Numero }} venceu em {{ .Validade }}"},
      {"vendas.pedido.recompra",
       "Lembrete de recompra",
       {Channel::CHANNEL_EMAIL, Channel::CHANNEL_WHATSAPP, Channel::CHANNEL_SMS,
        Channel::CHANNEL_WHATSAPP_OFFICIAL},
       "Lembrete: {{ .Itens }}"},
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
    // The sizes must agree before the loop indexes the templates by the position of the expected
    // channels. Equal sizes together with equal channels at each position also rule out an extra
    // or a repeated template.
    ASSERT_EQ(t->Templates.size(), e.canais.size()) << e.chave;
    for (size_t i = 0; i < e.canais.size(); ++i) {
      const auto& m = *t->Templates[i];
      EXPECT_EQ(m.channel(), e.canais[i]) << e.chave;
      EXPECT_TRUE(m.system_default()) << e.chave;
      // (The billing's subject has its own test.)
      if (!e.assunto.empty() || m.channel() != Channel::CHANNEL_EMAIL) {
        // Only e-mail has a subject, so each other channel must leave it empty. The condition
        // above skips just one case, the e-mail of a row with no expected subject.
        EXPECT_EQ(m.subject(), m.channel() == Channel::CHANNEL_EMAIL ? e.assunto : "") << e.chave;
      }
      EXPECT_FALSE(m.content().empty()) << e.chave;
    }
    // The company's four variables close the list.
    ASSERT_GE(t->Variables.size(), 4u);
    // Only the last variable is compared, as a sign that the company block was appended after the
    // send type's own variables. The size check before it keeps back() from being called on an
    // empty list.
    EXPECT_EQ(t->Variables.back().expression(), "{{ .EmpresaEndereco }}") << e.chave;

    // Every default renders with the send type's own sample.
    auto amostra = t->SampleData(LojaZadar());
    ASSERT_TRUE(amostra.ok()) << e.chave << ": " << amostra.status();
    for (const auto& m : t->Templates) {
      auto r = msgtemplate::RenderRecord(&*m, *amostra);
      ASSERT_TRUE(r.ok()) << e.chave << " " << msgtemplate::NomeDoCanal(m->channel()) << ": "
                          << r.status();
      // An SMS names the company, not the customer.
      if (m->channel() != Channel::CHANNEL_SMS) {
        // The samples' invented customer name has to appear in the text, which proves that the
        // sample's data reached the template and not just that the render succeeded.
        EXPECT_THAT(r->conteudo, HasSubstr("Davur de Zadez")) << e.chave;
      }
      // An opening brace pair left in the output would mean that a placeholder was printed as text
      // instead of being replaced.
      EXPECT_THAT(r->conteudo, Not(HasSubstr("{{"))) << e.chave;
    }
  }
}

TEST(TiposDeEnvio, KeysInRegistrationOrder) {
  auto tipos = TiposDeEnvio(Remetente{});
  ASSERT_TRUE(tipos.ok()) << tipos.status();
  std::vector<std::string> chaves;
  for (const auto& t : *tipos) chaves.push_back(t.Key);
  // ElementsAre compares the complete sequence, so it also fails on an extra, missing or swapped
  // key. The test above looks the keys up one by one and would notice neither an extra type nor a
  // change of order.
  EXPECT_THAT(chaves, ::testing::ElementsAre("vendas.cobranca.link_pagamento",
                                             "vendas.orcamento.envio", "vendas.orcamento.lembrete",
                                             "vendas.orcamento.vencido", "vendas.pedido.recompra",
                                             "vendas.cliente.sem_comprar", "vendas.pedido.envio",
                                             "vendas.pedido.pronto", "vendas.pedido.novo_prazo",
                                             "vendas.pedido.etapa", "vendas.pedido.avaliacao"));
  for (const auto& t : *tipos) {
    for (const auto& m : t.Templates) {
      // The official WhatsApp templates carry a name, a language and a category of their own. The
      // language is checked for each of them, the rest for the two send types named below; the
      // message to a customer who stopped buying has these checks in its own test.
      if (m->channel() != Channel::CHANNEL_WHATSAPP_OFFICIAL) continue;
      const auto& o = m->whatsapp_official();
      EXPECT_EQ(o.language(), "pt_BR") << t.Key;
      if (t.Key == "vendas.cobranca.link_pagamento") {
        EXPECT_EQ(o.name(), "cobranca_link_pagamento");
        EXPECT_EQ(o.category(), "UTILITY");
        EXPECT_EQ(o.footer(), "Mensagem automática da cobrança");
        // Stops the test before the buttons are read by index, as reading past the end of a
        // repeated field is not allowed.
        ASSERT_EQ(o.buttons_size(), 2);
        EXPECT_EQ(o.buttons(0).text(), "Pagar agora");
        // The button addresses are placeholders, filled from each billing's data. That is why the
        // body of this channel, compared further down, contains no address at all.
        EXPECT_EQ(o.buttons(0).url(), "{{ .LinkPagamento }}");
        EXPECT_EQ(o.buttons(1).text(), "Já paguei");
        EXPECT_EQ(o.buttons(1).url(), "{{ .LinkJaPaguei }}");
      } else if (t.Key == "vendas.pedido.recompra") {
        EXPECT_EQ(o.name(), "lembrete_recompra");
        EXPECT_EQ(o.category(), "MARKETING");
      }
    }
  }
}

// ---- payment links ----

// 2026-10-11 12:00 UTC, 09:00 in the shop.
const absl::Time kAgora = absl::FromUnixSeconds(1791720000);

::pedido::Pedido Documento(std::string id, std::string tipo, int32_t numero, double total,
                           double pago) {
  ::pedido::Pedido d;
  // Builds the smallest document a billing can use: identity, kind, amounts and a payment address.
  // It has neither customer nor due date, so a test that needs them adds them itself.
  d.set_id(std::move(id));
  d.set_tipo(std::move(tipo));
  d.set_numero(numero);
  d.set_valortotal(total);
  d.set_valortotalpago(pago);
  d.mutable_transactions_online()->set_checkout_url("https://pay.example/" + d.id());
  return d;
}

::pedido::Pedido Fatura(std::string id, int32_t numero, double total, absl::Duration vence) {
  // A contract's instalment with nothing paid. vence is counted from the fixed now: five days of
  // 24 hours after 11/10 at 09:00 in the shop gives 16/10 at 09:00, so the due date falls well
  // inside its day.
  auto d = Documento(std::move(id), "contract", numero, total, 0);
  types::SetTimestamp(kAgora + vence, d.mutable_contract()->mutable_due_date());
  return d;
}

// Calls PaymentLinkDataFrom directly, with organisation, brand and clock given, instead of going
// through a context. That keeps texts such as "faltam 5 dias" the same on whatever day the tests
// run.
PaymentLinkData Cobranca(std::vector<::pedido::Pedido> docs,
                         std::map<std::string, std::string> links = {},
                         std::optional<::person::Person> pessoa = std::nullopt) {
  ::org::Org org;
  org.set_id("org-zadar");
  org.set_name("Loja Zadar");
  org.set_cpfcnpj("12345678000195");
  org.set_telefone("85999990000");
  branding::Mail marca{"Dorvesta", "https://dorvesta.example", "dorvesta.example"};
  return PaymentLinkDataFrom(marca, org, pessoa, std::move(links), branding::SenderFromOrg(org),
                             std::move(docs), kAgora);
}

TEST(PaymentLinkData, SummaryDueDateAndGroupNames) {
  struct Caso {
    std::string nome;
    std::vector<::pedido::Pedido> docs;
    std::string resumo, vencimento, prazo, singular;
    bool contrato;
    double total;
  };
  // The balances are what is added up, each held at zero or above: 100 - 30 = 70 and 50 - 80
  // counts as 0, so the third row totals 70 and not 40. In the last row the kinds differ, so the
  // name falls back to "documento" and Contrato is false, yet the contract's due date still
  // applies to the whole billing.
  const Caso casos[] = {
      {"one contract due in 5 days",
       {Fatura("f1", 1024, 1250.90, absl::Hours(24 * 5))},
       "Fatura 1024 de R$ 1.250,90, vencimento 16/10/2026",
       "16/10/2026",
       "faltam 5 dias",
       "fatura",
       true,
       1250.90},
      {"two orders, no due date",
       {Documento("p1", "ped", 7, 100, 0), Documento("p2", "ped", 8, 50.5, 0)},
       "2 pedidos, total de R$ 150,50",
       "",
       "",
       "pedido",
       false,
       150.5},
      {"an overpaid document adds nothing",
       {Documento("p1", "ped", 7, 100, 30), Documento("p2", "ped", 8, 50, 80)},
       "2 pedidos, total de R$ 70,00",
       "",
       "",
       "pedido",
       false,
       70},
      {"a contract and an order",
       {Fatura("f1", 10, 100, absl::Hours(24)), Documento("p2", "ped", 8, 50, 0)},
       "2 documentos, total de R$ 150,00, vencimento 12/10/2026",
       "12/10/2026",
       "vence amanhã",
       "documento",
       false,
       150},
  };
  for (const auto& c : casos) {
    auto p = Cobranca(c.docs);
    EXPECT_EQ(p.Resumo, c.resumo) << c.nome;
    EXPECT_EQ(p.Vencimento, c.vencimento) << c.nome;
    EXPECT_EQ(p.Prazo, c.prazo) << c.nome;
    EXPECT_EQ(p.TipoLabelSingular, c.singular) << c.nome;
    EXPECT_EQ(p.Contrato, c.contrato) << c.nome;
    // The total is a sum of doubles, so it is compared with a tolerance of a few units in the last
    // place and not bit by bit.
    EXPECT_DOUBLE_EQ(p.Total, c.total) << c.nome;
    EXPECT_EQ(p.Quantidade, static_cast<int32_t>(c.docs.size())) << c.nome;
  }
  auto um = Cobranca({Fatura("f1", 1024, 1250.90, absl::Hours(24 * 5))});
  EXPECT_EQ(um.VencimentoCurto, "16/10");
  // The contract is billed as a "fatura", a feminine word in Portuguese, and the templates need
  // the gender to make their sentences agree.
  EXPECT_TRUE(um.Feminino);
  // The labels are keyed by document id, so the ids within one billing have to be distinct. The
  // value is the capitalised form, while TipoLabelSingular holds the lower-case one.
  EXPECT_EQ(um.TipoLabels.at("f1"), "Fatura");
  // The contract's block carries the due date the templates read.
  EXPECT_TRUE(um.Pedidos[0].contract().has_due_date());
  // With a single document the billing's payment link is that document's own checkout address. The
  // "Já paguei" link comes only from the map given by the caller, which is empty here.
  EXPECT_EQ(um.LinkPagamento, "https://pay.example/f1");
  EXPECT_EQ(um.LinkJaPaguei, "");
}

TEST(PaymentLinkData, CustomerNameAndDocument) {
  auto doc = Documento("p1", "ped", 7, 100, 0);
  doc.mutable_pessoa()->set_nome("  Ana  ");
  doc.mutable_pessoa()->set_cpfcnpj("12345678909");
  ::person::Person sem_nome;
  // A person is given but has no data, which must count as no person: name and tax number both
  // come from the document's customer.
  auto p = Cobranca({doc}, {}, sem_nome);
  EXPECT_EQ(p.ClienteNome, "Ana");
  // The prefix follows the length of the number: 11 digits are shown as a CPF, the 14 digits
  // further down as a CNPJ.
  EXPECT_EQ(p.ClienteDocumento, "CPF 123.456.789-09");
  EXPECT_EQ(p.Saudacao, "Olá *Ana*, aqui é a *Loja Zadar*.");

  ::person::Person pessoa;
  pessoa.set_name(" Bia ");
  pessoa.set_cpf_cnpj("12345678000195");
  // The same document again, now with a complete person. The person wins over the customer written
  // in the document, for the name as well as for the number.
  auto q = Cobranca({doc}, {}, pessoa);
  EXPECT_EQ(q.ClienteNome, "Bia");
  EXPECT_EQ(q.ClienteDocumento, "CNPJ 12.345.678/0001-95");
  // Neither a person nor a customer in the document, so the generic name is used.
  EXPECT_EQ(Cobranca({Documento("p1", "ped", 7, 100, 0)}).ClienteNome, "Cliente");
  EXPECT_EQ(q.Sistema, "Dorvesta");
}

// The wording depends on the difference between calendar days in the shop, not on hours elapsed.
// Now is 09:00 on the 11th there, so two hours later is still "hoje", while a time less than 24
// hours back can already be "ontem".
TEST(PrazoAteVencimento, CalendarDaysInTheShop) {
  const struct {
    absl::Duration daqui;
    std::string texto;
  } casos[] = {
      {absl::Hours(24 * 10), "faltam 10 dias"},
      {absl::Hours(24 * 2), "faltam 2 dias"},
      {absl::Hours(24), "vence amanhã"},
      {absl::Hours(2), "vence hoje"},
      {-absl::Hours(24), "venceu ontem"},
      {-absl::Hours(24 * 3), "venceu há 3 dias"},
      // 21:30 in the shop the day before is yesterday, though within 24 h.
      {-absl::Hours(12) - absl::Minutes(30), "venceu ontem"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(PrazoAteVencimento(kAgora + c.daqui, kAgora), c.texto) << c.texto;
  }
  // Without a due date the text is empty, so a billing of plain orders shows no deadline.
  EXPECT_EQ(PrazoAteVencimento(std::nullopt, kAgora), "");
}

TEST(PeriodoDaParcela, MonthlyContractCoversTheMonthBefore) {
  auto doc = Documento("c1", "contract", 1, 100, 0);
  // 16/10/2026 12:00 in the shop.
  types::SetTimestamp(absl::FromUnixSeconds(1792162800),
                      doc.mutable_contract()->mutable_recurrence_due_date());
  doc.mutable_contract()->set_recurrence_type(::pedido::MONTHLY);
  doc.mutable_contract()->set_recurrence_increment(1);
  // Without a previous due date the start is worked out from the recurrence: one month before
  // 16/10 is 16/09. The end is the day before the due date, 15/10, so consecutive instalments
  // don't overlap.
  EXPECT_EQ(PeriodoDaParcela(doc), "16/09 a 15/10/2026");
  // A recorded previous due date takes precedence over the recurrence: 16/10 less 20 days is
  // 26/09, and the period starts there though the contract is still monthly.
  types::SetTimestamp(absl::FromUnixSeconds(1792162800) - absl::Hours(24 * 20),
                      doc.mutable_contract()->mutable_previous_due_date());
  EXPECT_EQ(PeriodoDaParcela(doc), "26/09 a 15/10/2026");
  // The contract block stays filled in, so the empty result shows that the kind of the document
  // decides and not the presence of the dates.
  doc.set_tipo("ped");
  EXPECT_EQ(PeriodoDaParcela(doc), "");
}

// Renders one channel of the billing message. The record is copied to the heap and the shared
// pointer is handed over beside the reference, so the template value comes with an owner of the
// data it reads.
msgtemplate::Montado MontaCobranca(const PaymentLinkData& p, Channel canal) {
  auto d = std::make_shared<PaymentLinkData>(p);
  return Monta("vendas.cobranca.link_pagamento", canal, tpl::ToValueOwned(*d, d));
}

TEST(ModelosPadrao, PaymentLinkTexts) {
  auto doc = Fatura("f1", 1024, 1250.90, absl::Hours(24 * 5));
  doc.mutable_pessoa()->set_nome("Davur de Zadez");
  doc.mutable_pessoa()->set_cpfcnpj("12345678909");
  // The map goes from document id to the page where the payer reports a payment. With and without
  // it are the two variants each channel has to handle, and the document is otherwise the same.
  const auto com_link = Cobranca({doc}, {{"f1", "https://pay.example/ja/f1"}});
  const auto sem_link = Cobranca({doc});

  // An SMS has room for one address only: the "Já paguei" page when there is one, otherwise the
  // checkout address, as the next check shows.
  EXPECT_EQ(MontaCobranca(com_link, Channel::CHANNEL_SMS).conteudo,
            "Loja Zadar: Fatura 1024 de R$ 1.250,90, vencimento 16/10/2026. Pague ou avise que "
            "ja pagou: https://pay.example/ja/f1");
  EXPECT_EQ(MontaCobranca(sem_link, Channel::CHANNEL_SMS).conteudo,
            "Loja Zadar: Fatura 1024 de R$ 1.250,90, vencimento 16/10/2026. Pague ou avise que "
            "ja pagou: https://pay.example/f1");
  EXPECT_EQ(MontaCobranca(com_link, Channel::CHANNEL_WHATSAPP_OFFICIAL).conteudo,
            "Olá, Davur de Zadez! Sua cobrança está disponível: Fatura 1024 de R$ 1.250,90, "
            "vencimento 16/10/2026.\n\nPague por Pix ou cartão no botão abaixo. Se já pagou, "
            "toque em Já paguei.");
  const std::string rodape = "_Loja Zadar (CNPJ 12.345.678/0001-95) · via Dorvesta_";
  // Compared as a whole, blank lines included, because a condition in the template can easily
  // leave a stray line break. The payment link and the "Já paguei" link are separate paragraphs
  // here.
  EXPECT_EQ(MontaCobranca(com_link, Channel::CHANNEL_WHATSAPP).conteudo,
            "Olá, *Davur de Zadez* 👋\n\nSua *Fatura 1024* está disponível para pagamento:\n\n"
            "💰 Valor: *R$ 1.250,90*\n📅 Vencimento: *16/10/2026*\n👤 Cliente: *CPF "
            "123.456.789-09*\n\nPague por Pix ou cartão pelo link:\nhttps://pay.example/f1\n\nJá "
            "pagou? Avise por aqui:\nhttps://pay.example/ja/f1\n\n" +
                rodape);
  // Without a page to report the payment, that paragraph turns into a request to disregard the
  // message, and the footer must still follow after exactly one blank line.
  EXPECT_THAT(MontaCobranca(sem_link, Channel::CHANNEL_WHATSAPP).conteudo,
              HasSubstr("Já pagou? Desconsidere esta mensagem.\n\n" + rodape));

  auto email = MontaCobranca(com_link, Channel::CHANNEL_EMAIL);
  // A single contract is worded as a renewal, and the subject uses the short date, 16/10, where
  // the summary has the full one.
  EXPECT_EQ(email.assunto, "Renovação: fatura #1024 de R$ 1.250,90 vence em 16/10");
  // The e-mail is checked by fragments, not as a whole, so its layout may change freely. The angle
  // brackets around TOTAL and VENCIMENTO make sure that each is the complete text of an element
  // and not part of a sentence.
  for (const char* trecho :
       {"<title>Loja Zadar</title>",
        "Pague por Pix ou cartão em 1 minuto. Sem interrupção do serviço.",
        "Renovação · fatura #1024", "Olá, Davur de Zadez. Sua renovação vence em 16/10.",
        "Cobrança em nome de Davur de Zadez, CPF 123.456.789-09.", ">TOTAL<", ">VENCIMENTO<",
        "faltam 5 dias", "Fatura #1024", "Pagar R$ 1.250,90",
        "<a href=\"https://pay.example/ja/f1\">Avise aqui</a>",
        "Os lembretes encerram quando o pagamento é confirmado.",
        "Dúvidas: responda este e-mail ou ligue (85) 99999-0000, em horário comercial.",
        "enviado via Dorvesta"}) {
    EXPECT_THAT(email.conteudo, HasSubstr(trecho));
  }

  // Several orders, no links: one button each and the plain closing.
  const auto varios =
      Cobranca({Documento("p1", "ped", 7, 100, 0), Documento("p2", "ped", 8, 50, 0)});
  auto email2 = MontaCobranca(varios, Channel::CHANNEL_EMAIL);
  // More than one document changes the subject to a count and the sum, 100 + 50 = 150, in place of
  // a document number.
  EXPECT_EQ(email2.assunto, "2 pedidos em aberto: R$ 150,00");
  EXPECT_THAT(email2.conteudo, HasSubstr("Cobrança de 2 pedidos"));
  EXPECT_THAT(email2.conteudo, HasSubstr("Você tem 2 pedidos em aberto."));
  // With several documents each button names its document and amount, because the reader couldn't
  // tell them apart otherwise.
  EXPECT_THAT(email2.conteudo, HasSubstr("Pagar Pedido #8 · R$ 50,00"));
  EXPECT_THAT(email2.conteudo, HasSubstr("Já pagou? Desconsidere este e-mail."));
  // These orders have neither due date nor linked documents, so both blocks must disappear along
  // with their headings.
  EXPECT_THAT(email2.conteudo, Not(HasSubstr("VENCIMENTO")));
  EXPECT_THAT(email2.conteudo, Not(HasSubstr("Referente a")));

  // A document made from others names them under its row.
  auto juntado = Documento("p3", "ped", 9, 80, 0);
  auto* v1 = juntado.add_pedidosvinculados();
  v1->set_numero(7);
  v1->set_clientenome("Davur de Zadez");
  v1->set_origemnumero("A-77");
  v1->mutable_data()->set_seconds(1792162800);  // 16/10/2026 in the shop
  v1->set_total(50);
  auto* v2 = juntado.add_pedidosvinculados();
  v2->set_numero(8);
  v2->set_total(30);
  // Missing parts vanish together with their separators: the second entry is "#8 · R$ 30,00",
  // without empty dots for name, origin and date. The closing tag in the expected text proves that
  // nothing follows the last entry.
  EXPECT_THAT(MontaCobranca(Cobranca({juntado}), Channel::CHANNEL_EMAIL).conteudo,
              HasSubstr("Referente a: #7 · Davur de Zadez · origem A-77 · 16/10/2026 · R$ 50,00; "
                        "#8 · R$ 30,00</div>"));
  auto whatsapp2 = MontaCobranca(varios, Channel::CHANNEL_WHATSAPP);
  // Several documents switch the message to the plural and to one block each, with name, amount
  // and its own link. The fragment covers the introduction and the first block.
  EXPECT_THAT(whatsapp2.conteudo,
              HasSubstr("Seus pedidos estão disponíveis. Pague por Pix ou cartão pelo link de "
                        "cada um:\n\n*Pedido 7*\n💰 R$ 100,00\nhttps://pay.example/p1\n"));
  EXPECT_THAT(whatsapp2.conteudo, HasSubstr("Já pagou? Desconsidere esta mensagem."));
}

// ---- quotes ----

::pedido::Pedido Orcamento(bool validade) {
  ::pedido::Pedido q;
  // A quote whose validity is optional, so one helper serves both branches of the templates. Its
  // amount of 4350 shows up in the texts as R$ 4.350,00, with the thousands separator.
  q.set_id("q1");
  q.set_numero(128);
  q.set_tipo("orc");
  q.set_valortotal(4350);
  q.mutable_pessoa()->set_nome("Davur de Zadez");
  // 18/10/2026 01:30 UTC is still the 17th in the shop.
  if (validade) q.mutable_validade()->set_seconds(1792287000);
  return q;
}

TEST(BuildOrcamentoMensagemData, LinksValidityAndName) {
  const std::string base = "https://app.example/documento/tok";
  // link and base differ here on purpose: Link must be the address as given, while the four action
  // links must be derived from base. The blank name falls back to the quote's customer.
  auto d = BuildOrcamentoMensagemData(LojaZadar(), {}, Orcamento(true), "   ",
                                      "https://s.example/x", base);
  EXPECT_EQ(d.ClienteNome, "Davur de Zadez");
  EXPECT_EQ(d.Valor, "R$ 4.350,00");
  EXPECT_EQ(d.Validade, "17/10/2026");
  EXPECT_EQ(d.Link, "https://s.example/x");
  EXPECT_EQ(d.LinkAprovar, base + "?acao=aprovar");
  EXPECT_EQ(d.LinkAjuste, base + "?acao=ajuste");
  EXPECT_EQ(d.LinkConversa, base + "?acao=conversa");
  EXPECT_EQ(d.LinkPrazo, base + "?acao=prazo");
  EXPECT_EQ(d.EmpresaDocumento, "Loja Zadar (CNPJ 12.345.678/0001-95)");
  auto sem = Orcamento(false);
  // With the customer removed, the validity unset and a blank name, each fallback is reached in
  // one call. The record is still complete, since the builder has no way to report an error.
  sem.clear_pessoa();
  auto s = BuildOrcamentoMensagemData(LojaZadar(), {}, sem, "", "l", "b");
  EXPECT_EQ(s.ClienteNome, "Cliente");
  EXPECT_EQ(s.Validade, "");
}

// The counterpart of MontaCobranca for the three quote messages, which share one record type and
// differ only in the key.
msgtemplate::Montado MontaOrcamento(std::string_view chave, Channel canal,
                                    const OrcamentoMensagemData& dados) {
  auto d = std::make_shared<OrcamentoMensagemData>(dados);
  return Monta(chave, canal, tpl::ToValueOwned(*d, d));
}

TEST(ModelosPadrao, QuoteTexts) {
  const std::string link = "https://app.example/documento/tok";
  // The same address serves as link and as base, so the action links expected in the e-mails below
  // can be written as link + "?acao=…".
  const auto d = BuildOrcamentoMensagemData(LojaZadar(), {}, Orcamento(true), "", link, link);
  const auto sem = BuildOrcamentoMensagemData(LojaZadar(), {}, Orcamento(false), "", link, link);
  const std::string ola = "Olá *Davur de Zadez*, aqui é a *Loja Zadar*.";
  // The signature is taken from the record and not spelled out, so its wording can change without
  // touching these texts. The quote messages end in a line break after it, which the exact
  // comparison covers.
  const std::string fim = "\n\n" + d.Assinatura + "\n";
  struct Caso {
    std::string chave;
    const OrcamentoMensagemData* dados;
    std::string texto;
  };
  // The two sending rows differ only in the validity: without it ", válido até 17/10/2026"
  // disappears and the full stop follows the amount directly. The reminder and the expiry notice
  // are tested only with a date, as their sentences are built around one.
  const Caso casos[] = {
      {"vendas.orcamento.envio", &d,
       ola +
           " Segue o orçamento nº 128, no valor de R$ 4.350,00, válido até 17/10/2026.\n\nPelo "
           "link você vê os itens e pode aprovar, pedir ajuste ou marcar uma conversa:\n" +
           link + fim},
      {"vendas.orcamento.envio", &sem,
       ola +
           " Segue o orçamento nº 128, no valor de R$ 4.350,00.\n\nPelo link você vê os itens "
           "e pode aprovar, pedir ajuste ou marcar uma conversa:\n" +
           link + fim},
      {"vendas.orcamento.lembrete", &d,
       ola +
           " Passando para lembrar que o orçamento nº 128, de R$ 4.350,00, vale até "
           "17/10/2026. Ficou alguma dúvida?\n\nPelo link você pode aprovar, pedir ajuste ou "
           "marcar uma conversa:\n" +
           link + fim},
      {"vendas.orcamento.vencido", &d,
       ola +
           " O orçamento nº 128 venceu em 17/10/2026. Se ainda tiver interesse, peça a "
           "renovação pelo link e confirmamos os valores com você:\n" +
           link + fim},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(MontaOrcamento(c.chave, Channel::CHANNEL_WHATSAPP, *c.dados).conteudo, c.texto)
        << c.chave;
  }

  auto envio = MontaOrcamento("vendas.orcamento.envio", Channel::CHANNEL_EMAIL, d);
  EXPECT_EQ(envio.assunto, "Orçamento nº 128 de Loja Zadar");
  EXPECT_THAT(envio.conteudo,
              HasSubstr("Segue em anexo o orçamento nº <b>128</b> de <b>Loja Zadar (CNPJ "
                        "12.345.678/0001-95)</b>, no valor de <b>R$ 4.350,00</b>, válido até "
                        "<b>17/10/2026</b>."));
  EXPECT_THAT(envio.conteudo, HasSubstr("<a href=\"" + link + "?acao=aprovar\""));
  EXPECT_THAT(envio.conteudo, HasSubstr(">Marcar conversa</a>"));
  // The e-mail signature is HTML, so finding it unchanged in the output shows that it was printed
  // without escaping.
  EXPECT_THAT(envio.conteudo, HasSubstr(d.AssinaturaEmail));
  auto sem_validade = MontaOrcamento("vendas.orcamento.envio", Channel::CHANNEL_EMAIL, sem);
  EXPECT_THAT(sem_validade.conteudo, Not(HasSubstr("válido até")));

  auto lembrete = MontaOrcamento("vendas.orcamento.lembrete", Channel::CHANNEL_EMAIL, d);
  EXPECT_EQ(lembrete.assunto, "Seu orçamento nº 128 vale até 17/10/2026");
  // The reminder uses the plain company name, whereas the sending above adds the tax number after
  // it. They are separate fields of the record, so swapping one for the other would go unnoticed
  // without this check.
  EXPECT_THAT(lembrete.conteudo, HasSubstr("de <b>Loja Zadar</b>, no valor de"));
  auto vencido = MontaOrcamento("vendas.orcamento.vencido", Channel::CHANNEL_EMAIL, d);
  EXPECT_EQ(vencido.assunto, "Seu orçamento nº 128 venceu em 17/10/2026");
  // An expired quote can't be approved any more, so the e-mail offers the renewal request in place
  // of the approval button, as the checks after this one confirm.
  EXPECT_THAT(vencido.conteudo, HasSubstr("<a href=\"" + link + "?acao=prazo\""));
  EXPECT_THAT(vencido.conteudo, HasSubstr(">Pedir renovação</a>"));
  EXPECT_THAT(vencido.conteudo, Not(HasSubstr("Aprovar orçamento")));

  // Only the signature goes unescaped.
  auto hostil = d;
  // Only ClienteNome is replaced, after the record was built. Saudacao keeps the name it was
  // composed with, so the tag could reach the output only through the field changed here.
  hostil.ClienteNome = "<img src=x>";
  EXPECT_THAT(MontaOrcamento("vendas.orcamento.envio", Channel::CHANNEL_EMAIL, hostil).conteudo,
              Not(HasSubstr("<img src=x>")));
}

// ---- repurchases ----

TEST(BuildRecompraMensagemData, ItemsNameAndSaleDay) {
  ::pedido::Pedido venda;
  venda.set_numero(512);
  // 02:30 UTC is 23:30 of the previous day in the shop. The purchase date therefore moves not only
  // to another day but to another month, 30/09 and not 01/10.
  venda.mutable_datahorafechamento()->set_seconds(1790821800);  // 2026-10-01T02:30:00Z
  auto d = BuildRecompraMensagemData(LojaZadar(), {}, venda, {"A", "B", "C"});
  // Items are joined with commas and the last one with "e". Two items, checked at the end of the
  // test, take only the "e".
  EXPECT_EQ(d.Itens, "A, B e C");
  EXPECT_EQ(d.ClienteNome, "Cliente");
  EXPECT_EQ(d.Saudacao, "Olá *Cliente*, aqui é a *Loja Zadar*.");
  EXPECT_EQ(d.DataCompra, "30/09/2026");
  EXPECT_EQ(d.Numero, 512);
  EXPECT_EQ(BuildRecompraMensagemData(LojaZadar(), {}, venda, {"A", "B"}).Itens, "A e B");
}

TEST(ModelosPadrao, RepurchaseTexts) {
  ::pedido::Pedido venda;
  venda.set_numero(512);
  venda.mutable_pessoa()->set_nome("Ana Souza");
  venda.mutable_datahorafechamento()->set_seconds(1790821800);
  auto d = std::make_shared<RecompraMensagemData>(
      BuildRecompraMensagemData(LojaZadar(), {}, venda, {"GÁS P13", "Água 20 L"}));
  // One value is used for the four channels, so the texts below differ only by their templates and
  // not by their data.
  const tpl::Value dados = tpl::ToValueOwned(*d, d);
  const std::string chave = "vendas.pedido.recompra";
  EXPECT_EQ(Monta(chave, Channel::CHANNEL_WHATSAPP, dados).conteudo,
            "Olá *Ana Souza*, aqui é a *Loja Zadar*. Você comprou GÁS P13 e Água 20 L com a "
            "gente em 30/09/2026. Passando para lembrar: já está na hora de repor ou "
            "renovar?\n\nÉ só responder esta mensagem que a gente cuida do seu pedido.\n\n" +
                d->Assinatura + "\n");
  // The template's own words lack accents ("voce", "Ja esta"), but the item names are the
  // company's data and keep theirs.
  EXPECT_EQ(Monta(chave, Channel::CHANNEL_SMS, dados).conteudo,
            "Loja Zadar: voce comprou GÁS P13 e Água 20 L em 30/09/2026. Ja esta na hora de "
            "repor? Fale com a gente.");
  EXPECT_EQ(Monta(chave, Channel::CHANNEL_WHATSAPP_OFFICIAL, dados).conteudo,
            "Olá, Ana Souza! Aqui é da Loja Zadar. Você comprou GÁS P13 e Água 20 L com a gente "
            "em 30/09/2026. Já está na hora de repor ou renovar?\n\nÉ só responder esta mensagem "
            "que a gente cuida do seu pedido.");
  auto email = Monta(chave, Channel::CHANNEL_EMAIL, dados);
  EXPECT_EQ(email.assunto, "Lembrete: GÁS P13 e Água 20 L");
  EXPECT_THAT(email.conteudo,
              HasSubstr("<p>Olá <b>Ana Souza</b>,</p>\n<p>Você comprou <b>GÁS P13 e Água 20 "
                        "L</b> com a <b>Loja Zadar</b> em 30/09/2026. Passando para lembrar: já "
                        "está na hora de repor ou renovar?</p>\n<p>É só responder este e-mail "
                        "que a gente cuida do seu pedido.</p>\n<br>\n" +
                        d->AssinaturaEmail));

  // The SMS default is written without accents.
  auto tipos = TiposDeEnvio(Remetente{});
  ASSERT_TRUE(tipos.ok());
  for (const auto& t : *tipos) {
    if (t.Key != chave) continue;
    // Takes the text of the template before rendering. A rendered message would contain accents
    // from the item names and fail the check for the wrong reason.
    const std::string sms = ModeloDe(t, Channel::CHANNEL_SMS).content();
    // In UTF-8 each byte of a character outside ASCII has its top bit set, so a text in which no
    // byte has it is plain ASCII. Accented letters make an SMS costlier when they force a wider
    // encoding with fewer characters per message.
    EXPECT_TRUE(std::all_of(sms.begin(), sms.end(), [](char c) { return (c & 0x80) == 0; })) << sms;
  }
}

// Builds the notice data with the three things the templates react to: the open balance, the
// delivery date and the link. The stage is set in both variants, since the stage notice has no
// sentence without one.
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

TEST(ModelosPadrao, WhatsAppTextsLineByLine) {
  auto com_tudo =
      std::make_shared<PedidoEnvioData>(Aviso(626.88, 200, true, "https://l.example/a"));
  // Total and paid are equal, there is no delivery date and no link, so each optional paragraph
  // must be left out. Against it, the first record has a balance of 626.88 - 200 = 426.88 and
  // everything else filled in.
  auto sem_nada = std::make_shared<PedidoEnvioData>(Aviso(100, 100, false, ""));
  const tpl::Value cheio = tpl::ToValueOwned(*com_tudo, com_tudo);
  const tpl::Value vazio = tpl::ToValueOwned(*sem_nada, sem_nada);
  const std::string ola = "Olá *Davur de Zadez*, aqui é a *Loja Zadar*.";
  // Taken once from the full record and used for both: the signature depends on the sender, and
  // both records are built with the same one.
  const std::string assinatura = com_tudo->Assinatura;
  const std::string tipo = com_tudo->TipoLabelSingular;
  struct Caso {
    std::string chave;
    const tpl::Value* dados;
    std::string texto;
  };
  // Whole texts, so a paragraph that is left out must take its blank lines with it: with nothing
  // optional, a single blank line separates the sentence from the signature. Unlike the quote
  // messages, these end with the signature itself and no line break.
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
  // The same balance as in the WhatsApp text, here with the amount in bold. It shows that both
  // channels work it out alike from the document in the record.
  EXPECT_THAT(pronto.conteudo, HasSubstr("Saldo a pagar na retirada: <b>R$ 426,88</b>"));
  auto pago = Monta("vendas.pedido.pronto", Channel::CHANNEL_EMAIL, vazio);
  // A paid document must not mention a balance at all, not even one of R$ 0,00, and without a link
  // the invitation to follow the order goes too.
  EXPECT_THAT(pago.conteudo, Not(HasSubstr("Saldo a pagar")));
  EXPECT_THAT(pago.conteudo, Not(HasSubstr("Acompanhe pelo link")));

  auto etapa = Monta("vendas.pedido.etapa", Channel::CHANNEL_EMAIL, vazio);
  EXPECT_THAT(etapa.conteudo, HasSubstr("agora está em <b>Em separação</b>."));
  EXPECT_THAT(etapa.conteudo, Not(HasSubstr("Previsão de entrega")));

  // A customer's name is escaped in e-mail.
  auto hostil = std::make_shared<PedidoEnvioData>(*sem_nada);
  hostil->ClienteNome = "<script>x</script>";
  auto escapado =
      Monta("vendas.pedido.etapa", Channel::CHANNEL_EMAIL, tpl::ToValueOwned(*hostil, hostil));
  EXPECT_THAT(escapado.conteudo, Not(HasSubstr("<script>")));
}

TEST(ClienteSemComprar, DataAndDefaultTexts) {
  ::pedido::Pedido venda;
  venda.set_numero(512);
  // The sale has no closing date here, only a creation date, and DataCompra is filled from it. As
  // 01:30 UTC it is still the 13th in the shop.
  venda.mutable_createdat()->set_seconds(1791941400);  // 2026-10-14T01:30:00Z
  auto sem_nome = BuildClienteSemComprarMensagemData(LojaZadar(), {}, venda, 60);
  EXPECT_EQ(sem_nome.ClienteNome, "Cliente");
  EXPECT_EQ(sem_nome.DataCompra, "13/10/2026");
  // The number of days is the caller's and is copied as it is. The builder doesn't compute it from
  // the date of the sale, so the two aren't compared with each other.
  EXPECT_EQ(sem_nome.Dias, 60);
  EXPECT_EQ(sem_nome.Numero, 512);

  venda.mutable_pessoa()->set_nome(" Ana Souza ");
  auto d = std::make_shared<ClienteSemComprarMensagemData>(
      BuildClienteSemComprarMensagemData(LojaZadar(), {}, venda, 60));
  const tpl::Value dados = tpl::ToValueOwned(*d, d);
  // Neither the number of days nor the sale's number appears in this text, although the record has
  // both: a company may use them in a template of its own.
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
  const auto sem_comprar = std::find_if(tipos->begin(), tipos->end(), [](const auto& t) {
    return t.Key == "vendas.cliente.sem_comprar";
  });
  // Needed before the iterator is dereferenced below. The reference taken from it points into
  // tipos, which therefore has to stay in scope until the last check.
  ASSERT_NE(sem_comprar, tipos->end());
  const auto& oficial = ModeloDe(*sem_comprar, Channel::CHANNEL_WHATSAPP_OFFICIAL);
  EXPECT_EQ(oficial.whatsapp_official().name(), "cliente_sem_comprar");
  EXPECT_EQ(oficial.whatsapp_official().language(), "pt_BR");
  EXPECT_EQ(oficial.whatsapp_official().category(), "MARKETING");
}

TEST(ModelosPadrao, ReviewRequestCountsItemsAndShowsCompany) {
  // The first round uses the sample as it is and the second adds one product, to reach the
  // singular and the plural sentence. This relies on the sample holding exactly one item; with
  // more, the round for n = 1 would already print the plural.
  for (size_t n : {1u, 2u}) {
    auto d = std::make_shared<ReviewRequestData>(SampleReviewRequestData(LojaZadar(), {}));
    if (n == 2) d->Itens.push_back({"Outro produto", "https://l.example/r2"});
    auto r = Monta("vendas.pedido.avaliacao", Channel::CHANNEL_EMAIL, tpl::ToValueOwned(*d, d));
    EXPECT_EQ(r.assunto, "Avalie sua compra");
    EXPECT_THAT(r.conteudo, HasSubstr(n == 1 ? "Avalie o produto que você comprou:"
                                             : "Avalie os produtos que você comprou:"));
    EXPECT_THAT(r.conteudo, HasSubstr("Olá, <b>Davur de Zadez</b>."));
    // The phone number is taken from the record, while the address and the company line below are
    // spelled out from the context's organisation. So a preview mixes an invented customer with
    // the real data of the company that asks for it.
    EXPECT_THAT(r.conteudo, HasSubstr("Dúvidas? Fale com a gente: <b>" + d->EmpresaTelefone +
                                      "</b> ou <a href=\"mailto:contato@zadar.example\">"));
    EXPECT_THAT(r.conteudo, HasSubstr("Loja Zadar · CNPJ 12.345.678/0001-95"));
  }
}

}  // namespace
}  // namespace dv::pedido::mensagens
