// The note send's message: its send type in the catalogue, the data its
// templates read and the default e-mail and WhatsApp texts as rendered.
#include "apps/dfe/nfe/envio_mensagens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/message/modelos.h"
#include "models/context_helpers.h"

namespace dv::nfe::envio_mensagens_teste {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace msg = ::apps::message;

branding::Mail Marca() {
  return {"Dorvesta", "https://www.dorvesta.com.br", "www.dorvesta.com.br"};
}

// The phone is given as bare digits and expected in the output as (85) 99999-0000, so its
// formatting is exercised as well. The document already has its punctuation.
branding::Sender Loja(const std::string& documento = "12.345.678/0001-95") {
  return {"Loja do Bairro", documento, "85999990000", "loja@exemplo.com", "Rua A, 10 - Centro"};
}

::nfe::Nfe Nota(int numero, int serie, const std::string& chave) {
  ::nfe::Nfe n;
  // The id follows the number, so note 7 is n7. Callers pass serie 0 or an empty chave for a note
  // without them.
  n.set_id("n" + std::to_string(numero));
  n.set_numero(numero);
  n.set_serie(serie);
  n.set_chave(chave);
  return n;
}

// The default template of a channel, rendered with the data.
msgtemplate::Montado Renderiza(msg::Channel canal, const NfeEnvioData& d) {
  // An empty sender will do, because the default templates do not depend on it; only SampleData
  // reads it.
  auto tipo = TipoDeEnvioDasNotas({});
  EXPECT_TRUE(tipo.ok()) << tipo.status();
  // EXPECT_TRUE does not stop the function, and the ASSERT macros cannot be used where a value is
  // returned, so the failure is recorded and an empty result goes back.
  if (!tipo.ok()) return {};
  for (const auto& t : tipo->Templates) {
    if (!t || t->channel() != canal) continue;
    // d belongs to the caller and outlives the render, so the value needs no owner, unlike the
    // sample's.
    auto m = msgtemplate::RenderRecord(&*t, tpl::ToValue(d));
    EXPECT_TRUE(m.ok()) << m.status();
    return m.ok() ? *m : msgtemplate::Montado{};
  }
  // Reached only if no template has the channel; without this failure a missing template would
  // look like empty text.
  ADD_FAILURE() << "no template of channel " << canal;
  return {};
}

TEST(EnvioXmlNotas, SendTypeInTheCatalogue) {
  msgtemplate::Catalogo catalogo;
  ASSERT_TRUE(RegisterMessageTemplates(catalogo, {}).ok());
  auto t = catalogo.LookupEventType(kEnvioDeNotas);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name, "Nota fiscal enviada ao destinatário");
  EXPECT_EQ(t->Category, "Documentos fiscais");
  EXPECT_EQ(t->CategoryPriority, 2);
  std::vector<std::string> expressoes;
  for (const auto& v : t->Variables) expressoes.push_back(v.expression());
  const std::vector<std::string> proprias = {
      "{{ .NomeDestinatario }}", "{{ .Numeros }}",        "{{ .Quantidade }}",
      "{{ .DownloadLink }}",     "{{ .Remetente.Name }}", "{{ .Remetente.Label() }}",
      "{{ .Saudacao }}",         "{{ .Assinatura }}",     "{{ range _, nota := .Notas }}",
      "{{ nota.Numero }}",       "{{ .AppName }}"};
  // Registration adds the shared company variables to the type's own eleven, so the total is
  // checked against both, and the next check compares only the leading part.
  ASSERT_EQ(expressoes.size(), proprias.size() + msgtemplate::EmpresaVariables().size());
  EXPECT_EQ(std::vector<std::string>(expressoes.begin(), expressoes.begin() + proprias.size()),
            proprias);
  ASSERT_EQ(t->Templates.size(), 2u);
  EXPECT_EQ(t->Templates[0]->channel(), msg::CHANNEL_EMAIL);
  EXPECT_EQ(t->Templates[1]->channel(), msg::CHANNEL_WHATSAPP);
  // The subject is kept trimmed, without the file's line end.
  EXPECT_EQ(t->Templates[0]->subject().back(), '}');

  // The editor's sample renders every default.
  ::org::Org org;
  org.set_id("1");
  org.set_name("Loja do Bairro");
  // With orgs null, the sender is taken from the organisation in the context, which the name check
  // on the sample below relies on.
  const Context ctx = models::SetOrgInContext(Context(), &org);
  auto amostra = t->SampleData(ctx);
  ASSERT_TRUE(amostra.ok()) << amostra.status();
  for (const auto& m : t->Templates) {
    auto r = msgtemplate::RenderRecord(&*m, *amostra);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_THAT(r->conteudo, HasSubstr("1024"));
    EXPECT_THAT(r->conteudo, HasSubstr("Davur de Zadez"));
    // The link is checked without its host, because that part depends on the configuration.
    EXPECT_THAT(r->conteudo, HasSubstr("/nfe/download/exemplo?tipo=nfe"));
  }
  const NfeEnvioData exemplo = SampleNfeEnvioData(ctx, {});
  EXPECT_EQ(exemplo.Remetente.Name, "Loja do Bairro");
  ASSERT_EQ(exemplo.Notas.size(), 1u);
  EXPECT_EQ(exemplo.Notas[0].id(), "exemplo-1");
  EXPECT_EQ(exemplo.Numeros, "1024");
}

// Every variable the editor lists reads from the send's data.
TEST(EnvioXmlNotas, EveryListedVariableRenders) {
  // One template is made out of all the listed expressions, so a variable that the record cannot
  // supply fails the render or changes the text.
  msgtemplate::Catalogo catalogo;
  ASSERT_TRUE(RegisterMessageTemplates(catalogo, {}).ok());
  auto tipo = catalogo.LookupEventType(kEnvioDeNotas);
  ASSERT_NE(tipo, nullptr);
  // The loop's own variable is read inside the loop.
  std::string texto, dentro;
  // Gathered in a pass of its own, so it is complete wherever the range expression stands in the
  // list. Here it becomes "{{ nota.Numero }}-".
  for (const auto& v : tipo->Variables) {
    if (absl::StartsWith(v.expression(), "{{ nota.")) dentro += v.expression() + "-";
  }
  for (const auto& v : tipo->Variables) {
    if (absl::StartsWith(v.expression(), "{{ nota.")) continue;
    texto += v.expression() + "|";
    // The pipe after the range expression falls inside the loop, so each note yields a pipe, its
    // number and a dash: notes 7 and 8 give "|7-|8-", followed by the pipe after end.
    if (absl::StrContains(v.expression(), "range")) texto += dentro + "{{ end }}|";
  }
  msgtemplate::tplpb::MessageTemplate t;
  t.set_channel(msg::CHANNEL_WHATSAPP);
  t.set_content(texto);
  const NfeEnvioData d = BuildNfeEnvioData(Marca(), {Nota(7, 1, "K7"), Nota(8, 1, "K8")}, Loja(),
                                           std::nullopt, "Ana", "7, 8", "https://l");
  auto r = msgtemplate::RenderRecord(&t, tpl::ToValue(d));
  ASSERT_TRUE(r.ok()) << r.status();
  // The last four values come from the shared company variables added at registration. The double
  // pipe before 7 is the one closing the signature plus the first one from inside the loop.
  EXPECT_EQ(r->conteudo,
            absl::StrCat("Ana|7, 8|2|https://l|Loja do Bairro|Loja do Bairro (CNPJ "
                         "12.345.678/0001-95)|",
                         Loja().WhatsAppIntro("Ana"), "|", Loja().WhatsAppSignature(Marca()),
                         "||7-|8-|Dorvesta|12.345.678/0001-95|(85) 99999-0000|loja@exemplo.com|"
                         "Rua A, 10 - Centro|"));
}

TEST(EnvioXmlNotas, TheRecipientsNameAndTheSendersTexts) {
  ::nfe::Pessoa pessoa;
  pessoa.set_nome("Maria Souza");
  // dado is the name passed in and esperado the one that must reach the data. The third case shows
  // that a blank name without a record is neither trimmed nor replaced.
  struct Caso {
    std::string nome;
    std::optional<::nfe::Pessoa> destinatario;
    std::string dado;
    std::string esperado;
  } casos[] = {
      {"given name", pessoa, "Joana", "Joana"},
      {"blank with a record", pessoa, "  ", "Maria Souza"},
      {"blank without a record", std::nullopt, " ", " "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const NfeEnvioData d = BuildNfeEnvioData(Marca(), {Nota(7, 1, "")}, Loja(), c.destinatario,
                                             c.dado, "7", "https://l");
    EXPECT_EQ(d.NomeDestinatario, c.esperado);
    // The greeting must use the settled name, not the one passed in: for two spaces and a record
    // it greets Maria Souza.
    EXPECT_EQ(d.Saudacao, Loja().WhatsAppIntro(c.esperado));
  }
  const NfeEnvioData d = BuildNfeEnvioData(Marca(), {Nota(7, 1, ""), Nota(8, 1, "")}, Loja(),
                                           std::nullopt, "Ana", "7, 8", "https://l");
  // Comes from the number of notes, not from the text "7, 8".
  EXPECT_EQ(d.Quantidade, 2);
  EXPECT_EQ(d.EmpresaCnpj, "12.345.678/0001-95");
  EXPECT_EQ(d.EmpresaTelefone, "(85) 99999-0000");
  EXPECT_EQ(d.EmpresaEmail, "loja@exemplo.com");
  EXPECT_EQ(d.EmpresaEndereco, "Rua A, 10 - Centro");
  EXPECT_EQ(d.Assinatura, Loja().WhatsAppSignature(Marca()));
  EXPECT_EQ(d.AppName, "Dorvesta");
  EXPECT_EQ(d.SiteUrl, "https://www.dorvesta.com.br");
  EXPECT_EQ(d.SiteLabel, "www.dorvesta.com.br");
  EXPECT_FALSE(d.Destinatario.has_value());
}

TEST(EnvioXmlNotas, DefaultEmailOfOneAndOfSeveralNotes) {
  const std::string chave7 = "35261211222333000181550010000000071000000073";
  // tem lists text that must appear and naoTem text that must not. A single note shows its key
  // under a label; several are listed one by one, and note 8, with series 0 and no key, ends right
  // after its number. With no link, the button and the validity line go; with no contacts, so does
  // the question line. An 11-digit document is labelled CPF instead of CNPJ.
  struct Caso {
    std::string nome;
    std::vector<::nfe::Nfe> notas;
    std::string numeros, destinatario, link;
    branding::Sender remetente;
    std::string assunto;
    std::vector<std::string> tem, naoTem;
  } casos[] = {
      {"one note",
       {Nota(7, 1, chave7)},
       "7",
       "Maria",
       "https://l/x",
       Loja(),
       "Segue o link para download da NF número 7 em formato PDF e XML.",
       {"<html lang=\"pt-BR\">", "<title>Nota fiscal 7</title>", "prefers-color-scheme: dark",
        "Nota fiscal eletrônica", "Sua nota fiscal está disponível", "Olá, Maria",
        "da nota fiscal emitida por Loja do Bairro", "<b>Série:</b> 1", "Chave de acesso", chave7,
        "href=\"https://l/x\"", "Baixar a nota",
        "O link vale por 7 dias e dá acesso ao PDF e ao XML.", "(85) 99999-0000",
        "mailto:loja@exemplo.com", "Loja do Bairro · CNPJ 12.345.678/0001-95", "Rua A, 10 - Centro",
        "Enviado via <a href=\"https://www.dorvesta.com.br\">Dorvesta</a>"},
       {"Nota nº", "Baixar as notas", "Olá, Cliente"}},
      {"several notes",
       {Nota(7, 1, chave7), Nota(8, 0, "")},
       "7, 8",
       "",
       "https://l/y",
       Loja(),
       "Segue o link para download das NFs números 7, 8 em formato PDF e XML.",
       {"<title>Notas fiscais 7, 8</title>", "Notas fiscais eletrônicas",
        "Suas notas fiscais estão disponíveis", "Olá, Cliente", "das notas fiscais emitidas",
        "<b>Nota nº 7</b> · Série 1", chave7, "<b>Nota nº 8</b></p>", "Baixar as notas"},
       {"Chave de acesso", "Baixar a nota<"}},
      {"no link, a person sending, no contacts",
       {Nota(9, 2, "")},
       "9",
       "<b>Zé & Cia</b>",
       "",
       branding::Sender{"José", "123.456.789-09", "", "", ""},
       "Segue o link para download da NF número 9 em formato PDF e XML.",
       {"Olá, &lt;b&gt;Zé &amp; Cia&lt;/b&gt;", "José · CPF 123.456.789-09"},
       {"Baixar a nota", "O link vale por 7 dias", "Dúvidas?", "Chave de acesso", "<b>Zé"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The name is passed without a recipient record, so the empty one in the second case reaches
    // the template, which greets Cliente instead.
    const NfeEnvioData d = BuildNfeEnvioData(Marca(), c.notas, c.remetente, std::nullopt,
                                             c.destinatario, c.numeros, c.link);
    const auto m = Renderiza(msg::CHANNEL_EMAIL, d);
    EXPECT_EQ(m.assunto, c.assunto);
    for (const auto& t : c.tem) EXPECT_THAT(m.conteudo, HasSubstr(t));
    // For the third case this also checks that markup in a name does not reach the page unescaped.
    for (const auto& t : c.naoTem) EXPECT_THAT(m.conteudo, Not(HasSubstr(t)));
  }
}

TEST(EnvioXmlNotas, DefaultWhatsAppText) {
  const branding::Sender loja = Loja();
  // Taken from the sender itself, so the test fixes the template's wording and the place of the
  // signature, not the signature's own text.
  const std::string assinatura = loja.WhatsAppSignature(Marca());
  // Both cases share the name and link and differ in the notes: one gives "a nota fiscal número",
  // two give "as notas fiscais números".
  struct Caso {
    std::vector<::nfe::Nfe> notas;
    std::string numeros, esperado;
  } casos[] = {
      {{Nota(7, 1, "")},
       "7",
       "Olá *Maria*, aqui é a *Loja do Bairro*. Segue o link para baixar a nota fiscal número 7, "
       "em PDF e XML:\n\nhttps://l/x\n\nLink válido por 7 dias.\n\n" +
           assinatura},
      {{Nota(7, 1, ""), Nota(8, 1, "")},
       "7, 8",
       "Olá *Maria*, aqui é a *Loja do Bairro*. Segue o link para baixar as notas fiscais números "
       "7, 8, em PDF e XML:\n\nhttps://l/x\n\nLink válido por 7 dias.\n\n" +
           assinatura},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.numeros);
    const NfeEnvioData d =
        BuildNfeEnvioData(Marca(), c.notas, loja, std::nullopt, "Maria", c.numeros, "https://l/x");
    // WhatsApp text is not HTML: nothing is escaped.
    EXPECT_EQ(Renderiza(msg::CHANNEL_WHATSAPP, d).conteudo, c.esperado);
  }
}

}  // namespace
}  // namespace dv::nfe::envio_mensagens_teste
