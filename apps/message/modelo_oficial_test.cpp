/*
 * Tests the template rules through tables of cases, with the Portuguese messages compared word for
 * word. Valido gives a template that passes and the validation cases alter it, so an expected list
 * holds that case's messages alone. Mensagens returns them in the order ValidateOfficial adds
 * them, which makes the order of the checks part of what is tested. The sending test builds one
 * pending template with an approved copy and then damages copies of it.
 */
#include "apps/message/modelo_oficial.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apps/message/modelos.h"
#include "grpc/status_errors.h"

namespace dv::msgtemplate {
namespace {

namespace msg = ::apps::message;

// A copy of the text in CheckSimpleExpression, so a change of wording there has to be made here
// too.
constexpr char kNaoAceita[] =
    "o modelo do WhatsApp oficial não aceita condição, repetição nem atribuição ({{ %s }}): use "
    "só variáveis";

std::string Recusa(const std::string& e) {
  std::string s = kNaoAceita;
  s.replace(s.find("%s"), 2, e);
  return s;
}

// A template that keeps every rule.
tplpb::MessageTemplate Valido() {
  tplpb::MessageTemplate t;
  t.set_name("Cobrança");
  t.set_channel(msg::CHANNEL_WHATSAPP_OFFICIAL);
  // The body starts and ends with plain text, which keeps the rule about variables at the edges
  // satisfied in the cases that leave the content alone.
  t.set_content("Olá {{ .ClienteNome }}, sua fatura vence hoje.");
  auto* o = t.mutable_whatsapp_official();
  o->set_integration_id("conta-1");
  o->set_name("cobranca");
  o->set_category("UTILITY");
  o->set_header("Aviso");
  o->set_footer("Loja");
  return t;
}

void Botao(tplpb::MessageTemplate& t, std::string tipo, std::string texto, std::string url = "") {
  auto* b = t.mutable_whatsapp_official()->add_buttons();
  b->set_type(std::move(tipo));
  b->set_text(std::move(texto));
  b->set_url(std::move(url));
}

std::vector<std::string> Mensagens(const tplpb::MessageTemplate& t) {
  auto v = validation::Validation::NewWithContext(Background());
  ValidateOfficial(v, t);
  return v.GetErrors();
}

TEST(ModelosOficiais, NamesAndNormalisation) {
  // The trim takes the outer blanks, "ç" becomes "c", the blank and the hyphen become "_", and "!"
  // is dropped.
  EXPECT_EQ(MetaTemplateName("  Cobrança Link-Pagamento! "), "cobranca_link_pagamento");
  tplpb::WhatsAppOfficial o;
  o.set_name("Aviso Já");
  o.set_category(" marketing ");
  o.set_language("  ");
  o.set_header("  Topo ");
  auto* b = o.add_buttons();
  b->set_type(" url ");
  b->set_text(" Pagar ");
  b->set_url(" https://loja.exemplo/pagar ");
  NormalizeOfficial(&o);
  NormalizeOfficial(nullptr);
  EXPECT_EQ(o.name(), "aviso_ja");
  EXPECT_EQ(o.category(), "MARKETING");
  EXPECT_EQ(o.language(), "pt_BR");
  EXPECT_EQ(o.header(), "Topo");
  EXPECT_EQ(o.buttons(0).type(), "URL");
  EXPECT_EQ(o.buttons(0).text(), "Pagar");
  EXPECT_EQ(o.buttons(0).url(), "https://loja.exemplo/pagar");
}

TEST(ModelosOficiais, BodyNumberingAndRefusedExpressions) {
  struct Caso {
    std::string conteudo, corpo;
    std::vector<std::string> expressoes;
    std::string erro;
  };
  // Spacing at the edges does not make a new expression, so the first case has three markers and
  // two numbers. In the second, the three refused expressions are still numbered but only the
  // first is reported. Three blanks inside the braces are trimmed to nothing and leave "{{  }}",
  // with the two blanks that OfficialBody adds.
  const std::vector<Caso> casos = {
      {"Oi {{ .ClienteNome }}, {{.ClienteNome}} deve {{ .Valor | formatDinheiro }}.",
       "Oi {{1}}, {{1}} deve {{2}}.",
       {"{{ .ClienteNome }}", "{{ .Valor | formatDinheiro }}"},
       ""},
      {"{{ if .Pago }}pago{{ end }} e {{ x := 1 }}",
       "{{1}}pago{{2}} e {{3}}",
       {"{{ if .Pago }}", "{{ end }}", "{{ x := 1 }}"},
       Recusa("if .Pago")},
      {"a {{ else }}", "a {{1}}", {"{{ else }}"}, Recusa("else")},
      {"a {{ range: .Itens }}", "a {{1}}", {"{{ range: .Itens }}"}, Recusa("range: .Itens")},
      {"a {{ x := 1 }}", "a {{1}}", {"{{ x := 1 }}"}, Recusa("x := 1")},
      {"a {{ *p }}", "a {{1}}", {"{{ *p }}"}, Recusa("*p")},
      {"a {{   }}", "a {{1}}", {"{{  }}"}, Recusa("")},
      {"linhas {{ .A\n }} fim", "linhas {{1}} fim", {"{{ .A }}"}, ""},
      {"sem variáveis", "sem variáveis", {}, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo);
    const CorpoOficial r = OfficialBody(c.conteudo);
    EXPECT_EQ(r.corpo, c.corpo);
    EXPECT_EQ(r.expressoes, c.expressoes);
    // An OK status has an empty message, so an empty erro stands for no refusal.
    EXPECT_EQ(std::string(r.erro.message()), c.erro);
  }
  // A function call with a quoted argument and a pipe have no control word in first place, so both
  // pass.
  EXPECT_TRUE(CheckSimpleExpression("printf(\"%d\", .N)").ok());
  EXPECT_TRUE(CheckSimpleExpression(".Nome | upper").ok());
}

TEST(ModelosOficiais, EveryBrokenRuleGivesItsMessage) {
  struct Caso {
    std::string nome;
    std::function<void(tplpb::MessageTemplate&)> altera;
    std::vector<std::string> mensagens;
  };
  const std::string longo60(60, 'a');
  const std::vector<Caso> casos = {
      {"válido", [](tplpb::MessageTemplate&) {}, {}},
      {"sem dados oficiais",
       [](tplpb::MessageTemplate& t) { t.clear_whatsapp_official(); },
       {"Preencha os dados do modelo na Meta"}},
      {"sem conta, nome e categoria",
       [](tplpb::MessageTemplate& t) {
         auto* o = t.mutable_whatsapp_official();
         // A blank account counts as missing since the check trims it; "utility" below is refused
         // since the category is compared without a change of case.
         o->set_integration_id(" ");
         o->clear_name();
         o->set_category("utility");
       },
       {"Escolha a conta do WhatsApp oficial onde o modelo é criado",
        "Informe o nome do modelo na Meta: minúsculas, números e _",
        "A categoria do modelo na Meta é Utilidade ou Marketing"}},
      {"cabeçalho de 60 caracteres vale",
       [&](tplpb::MessageTemplate& t) {
         // 58 letters and two accented ones make 60 characters but 62 bytes in UTF-8, so a count
         // of bytes would refuse this header.
         t.mutable_whatsapp_official()->set_header(std::string(58, 'a') + "çã");
       },
       {}},
      {"cabeçalho de 61 e rodapé com variável",
       [&](tplpb::MessageTemplate& t) {
         // Sixty plus "ç" is 61, one over the limit. Header and footer break different rules, and
         // the header's message comes first.
         t.mutable_whatsapp_official()->set_header(longo60 + "ç");
         t.mutable_whatsapp_official()->set_footer("Até {{ .Data }}");
       },
       {"O cabeçalho do modelo passa de 60 caracteres",
        "O rodapé do modelo é texto fixo, sem variáveis"}},
      {"condição no corpo, só a primeira",
       [](tplpb::MessageTemplate& t) {
         // Numbered, the body still starts with "Olá" and ends with "fim.", so the edge rule stays
         // quiet and the single message is the first refusal.
         t.set_content("Olá {{ if .A }}sim{{ end }} e {{ range .B }} fim.");
       },
       {Recusa("if .A")}},
      {"variável no começo",
       [](tplpb::MessageTemplate& t) { t.set_content("  {{ .ClienteNome }}, sua fatura vence."); },
       {"O texto do modelo não pode começar nem terminar com uma variável (regra da Meta)"}},
      {"variável no fim",
       [](tplpb::MessageTemplate& t) { t.set_content("Sua fatura, {{ .ClienteNome }}\n"); },
       {"O texto do modelo não pode começar nem terminar com uma variável (regra da Meta)"}},
      {"corpo longo com expressões longas vale depois de numerado",
       [](tplpb::MessageTemplate& t) {
         // Raw, the content has 1076 characters; numbered it has 4 + 990 + 1 + 5 + 1 + 5 + 5 =
         // 1011 and fits in 1024.
         t.set_content("Olá " + std::string(990, 'x') + " {{ .UmaExpressaoComNomeBemComprido }} " +
                       "{{ .OutraExpressaoTambemBemComprida }} fim.");
       },
       {}},
      {"corpo numerado de 1025 caracteres",
       [](tplpb::MessageTemplate& t) { t.set_content("O" + std::string(1024, 'x')); },
       {"O texto do modelo passa de 1024 caracteres, o limite da Meta"}},
      {"quatro botões",
       [](tplpb::MessageTemplate& t) {
         for (const char* texto : {"Um", "Dois", "Três", "Quatro"}) Botao(t, "QUICK_REPLY", texto);
       },
       {"O modelo tem no máximo 3 botões"}},
      {"três botões de link e seus defeitos",
       [](tplpb::MessageTemplate& t) {
         // The first link is good. All three count towards the limit of two, so its message
         // follows the two about the bad addresses.
         Botao(t, "URL", "Pagar", "https://loja.exemplo/pagar");
         Botao(t, "URL", "Sem host", "https:///caminho");
         Botao(t, "URL", "Outro esquema", "ftp://loja.exemplo");
       },
       {"O botão 'Sem host' precisa do link: um endereço (https://...) ou uma variável do tipo de "
        "envio",
        "O botão 'Outro esquema' precisa do link: um endereço (https://...) ou uma variável do "
        "tipo de envio",
        "O modelo tem no máximo 2 botões de link"}},
      {"botões de texto e tipo errados",
       [](tplpb::MessageTemplate& t) {
         // Blanks trim to 0 characters, and 26 is one over the limit. The second button breaks two
         // rules and gives two messages; the third has a variable in its link, so the expression
         // is judged instead of the address.
         Botao(t, "QUICK_REPLY", "  ");
         Botao(t, "CALL", std::string(26, 'b'));
         Botao(t, "URL", "Link", "https://x.exemplo/{{ if .A }}");
       },
       {"O texto do botão tem de 1 a 25 caracteres", "O texto do botão tem de 1 a 25 caracteres",
        "O botão '" + std::string(26, 'b') + "' é de link ou de resposta rápida", Recusa("if .A")}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    tplpb::MessageTemplate t = Valido();
    c.altera(t);
    EXPECT_EQ(Mensagens(t), c.mensagens);
  }
  // The scheme is accepted in capitals and with blanks around the link, but it cannot be left out.
  EXPECT_TRUE(LinkFixo(" HTTPS://loja.exemplo "));
  EXPECT_FALSE(LinkFixo("loja.exemplo"));
}

TEST(ModelosOficiais, SendingUsesTheApprovedVersion) {
  // ClienteNome has blanks and a line break to collapse and Vazio is white space only, so they
  // come out as "Ana Lima" and "-".
  const tpl::Value dados = RegistroDeJson({{"ClienteNome", "  Ana\n Lima "},
                                           {"Vazio", " \n "},
                                           {"Link", "https://pay.exemplo/c/abc123"},
                                           {"Base", "https://pay.exemplo/c/"}});
  // Pending now, approved before: the approved copy is sent.
  tplpb::MessageTemplate t = Valido();
  auto* o = t.mutable_whatsapp_official();
  o->set_status("PENDING");
  o->set_name("nova_versao");
  auto* a = o->mutable_approved();
  a->set_integration_id("conta-aprovada");
  a->set_name("cobranca_v1");
  a->set_language("pt_BR");
  a->add_body_params("{{ .ClienteNome }}");
  a->add_body_params("{{ .Vazio }}");
  auto* fixo = a->add_buttons();
  fixo->set_type("QUICK_REPLY");
  fixo->set_text("Ok");
  auto* link = a->add_buttons();
  link->set_type("URL");
  link->set_text("Pagar");
  // The whole link is the variable; the base below is what RenderOfficial cuts from the rendered
  // value.
  link->set_url("{{ .Link }}");
  link->set_url_base("https://pay.exemplo/c/");
  EXPECT_EQ(OfficialIntegrationID(t), "conta-aprovada");
  auto r = RenderOfficial(t, dados);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->IntegrationID, "conta-aprovada");
  EXPECT_EQ(r->Name, "cobranca_v1");
  EXPECT_EQ(r->Language, "pt_BR");
  EXPECT_EQ(r->Params, (std::vector<std::string>{"Ana Lima", "-"}));
  // The quick reply gives the empty entry, so the link's tail stays at index 1, that of its
  // button.
  EXPECT_EQ(r->ButtonParams, (std::vector<std::string>{"", "abc123"}));

  struct Caso {
    std::string nome;
    std::function<void(tplpb::MessageTemplate&)> altera;
    absl::StatusCode codigo;
    std::string erro;
  };
  const std::vector<Caso> falhas = {
      {"nunca enviado",
       [](tplpb::MessageTemplate& m) {
         // Both have to go: the approved copy alone would be enough for SendingVersion, and the
         // empty status is what gives "não enviado à Meta".
         m.mutable_whatsapp_official()->clear_approved();
         m.mutable_whatsapp_official()->clear_status();
       },
       absl::StatusCode::kFailedPrecondition,
       "O modelo 'Cobrança' do WhatsApp oficial ainda não foi aprovado pela Meta (não enviado à "
       "Meta)"},
      {"recusado",
       [](tplpb::MessageTemplate& m) {
         m.mutable_whatsapp_official()->clear_approved();
         m.mutable_whatsapp_official()->set_status("REJECTED");
       },
       absl::StatusCode::kFailedPrecondition,
       "O modelo 'Cobrança' do WhatsApp oficial ainda não foi aprovado pela Meta (REJECTED)"},
      {"link igual ao começo aprovado",
       [](tplpb::MessageTemplate& m) {
         m.mutable_whatsapp_official()->mutable_approved()->mutable_buttons(1)->set_url(
             "{{ .Base }}");
       },
       absl::StatusCode::kFailedPrecondition,
       "O link do botão 'Pagar' (https://pay.exemplo/c/) não começa pelo endereço aprovado na "
       "Meta (https://pay.exemplo/c/)"},
      {"parâmetro que falta",
       [](tplpb::MessageTemplate& m) {
         // A variable missing from the data is an error, unlike Vazio, which exists and is sent as
         // "-".
         m.mutable_whatsapp_official()->mutable_approved()->add_body_params("{{ .Sumiu }}");
       },
       absl::StatusCode::kInvalidArgument,
       "Erro na variável {{ .Sumiu }}: a variável .Sumiu não existe neste tipo de envio"},
  };
  for (const auto& c : falhas) {
    SCOPED_TRACE(c.nome);
    tplpb::MessageTemplate m = t;
    c.altera(m);
    auto f = RenderOfficial(m, dados);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.status().code(), c.codigo);
    EXPECT_EQ(std::string(f.status().message()), c.erro);
  }
  // With no official data both functions return early, with an empty account and a null version.
  tplpb::MessageTemplate sem;
  EXPECT_EQ(OfficialIntegrationID(sem), "");
  EXPECT_EQ(SendingVersion(sem), nullptr);
}

}  // namespace
}  // namespace dv::msgtemplate
