/*
 * Exercises the catalogue through its public calls, with fixtures that build one valid send type
 * which each test then alters. The first test breaks a definition one way at a time and compares
 * the error text; the second follows a valid one through Add and checks what was filled in, kept
 * or ignored. The third covers sorting, channel selection and republishing through a callback that
 * records what it receives. The last checks the channel texts, including numbers outside the
 * enumeration.
 */
#include "apps/message/catalogo_envios.h"

#include <gtest/gtest.h>

#include <functional>

#include "str/ids.h"

namespace dv::msgtemplate {
namespace {

namespace msg = ::apps::message;

// Leaves id and name empty, so that Add has to fill them in unless a test sets them itself.
tplpb::MessageTemplate ModeloDoCatalogo(Channel canal, std::string conteudo,
                                        std::string assunto = "") {
  tplpb::MessageTemplate m;
  m.set_channel(canal);
  m.set_content(std::move(conteudo));
  m.set_subject(std::move(assunto));
  return m;
}

// A valid send type with an e-mail and a WhatsApp template.
EventType TipoDoCatalogo(std::string chave = "vendas.cliente.sem_comprar", int32_t prioridade = 0,
                         std::string categoria = "Vendas",
                         std::string nome = "Cliente sem comprar") {
  // Cases address the templates by position: index 0 is the e-mail, index 1 the WhatsApp text.
  // Reordering them would make the cases alter the wrong channel.
  EventType t;
  t.Key = std::move(chave);
  t.Name = std::move(nome);
  t.Category = std::move(categoria);
  t.CategoryPriority = prioridade;
  tplpb::TemplateVariable v;
  v.set_expression("{{ .ClienteNome }}");
  v.set_description("Nome do cliente");
  t.Variables.push_back(v);
  t.Templates.push_back(
      ModeloDoCatalogo(msg::CHANNEL_EMAIL, "<p>Olá {{ .ClienteNome }}</p>", "Sentimos sua falta"));
  t.Templates.push_back(ModeloDoCatalogo(msg::CHANNEL_WHATSAPP, "Olá {{ .ClienteNome }}"));
  // Registration requires that this function exists but does not call it, so a plain string is
  // enough as sample data.
  t.SampleData = [](const Context&) -> absl::StatusOr<tpl::Value> {
    return tpl::Value::String("exemplo");
  };
  return t;
}

tplpb::WhatsAppOfficial OficialDoCatalogo(std::string categoria) {
  // The name has capitals and spaces, and language and account stay unset, which gives
  // normalisation something to change and lets the cases show that a system text needs no account.
  tplpb::WhatsAppOfficial o;
  o.set_name("Lembrete de Compra");
  o.set_category(std::move(categoria));
  return o;
}

// Each case changes one thing in a valid definition, so the fault reported can come from that
// change alone.
TEST(CatalogoDeEnvios, EachInvalidDefinitionIsRefusedWithItsFault) {
  struct Caso {
    std::string nome;
    std::function<void(EventType&)> altera;
    std::string erro;  // how the fault begins; empty: accepted
    // Further text expected anywhere in the message. The empty default matches every message,
    // because searching for an empty string succeeds at position 0.
    std::string contem = "";
  };
  // The quotes are part of the expected text, as error messages show the key in double quotes.
  const std::string q = "\"vendas.cliente.sem_comprar\"";
  const std::vector<Caso> casos = {
      {"sem chave", [](EventType& t) { t.Key = "   "; }, "tipo de envio sem chave"},
      {"sem amostra", [](EventType& t) { t.SampleData = nullptr; },
       "tipo de envio " + q +
           " sem dados de exemplo (Sample): a pré-visualização não teria o que mostrar"},
      {"sem modelos", [](EventType& t) { t.Templates.clear(); },
       "tipo de envio " + q + " sem modelo padrão"},
      {"modelo nulo", [](EventType& t) { t.Templates.emplace_back(std::nullopt); },
       "tipo de envio " + q + " com modelo nulo"},
      {"sem canal", [](EventType& t) { t.Templates[1]->set_channel(msg::CHANNEL_UNSPECIFIED); },
       "tipo de envio " + q + " com modelo sem canal"},
      {"dois SMS",
       [](EventType& t) {
         // Two SMS entries are added because the fixture has none. The e-mail, the WhatsApp text
         // and the first SMS pass, and the second SMS is refused as a repeat.
         t.Templates.push_back(ModeloDoCatalogo(msg::CHANNEL_SMS, "a"));
         t.Templates.push_back(ModeloDoCatalogo(msg::CHANNEL_SMS, "b"));
       },
       "tipo de envio " + q + " com dois modelos padrão para SMS"},
      {"conteúdo em branco", [](EventType& t) { t.Templates[1]->set_content(" \n "); },
       "tipo de envio " + q + " sem conteúdo no modelo de WhatsApp"},
      {"e-mail sem assunto", [](EventType& t) { t.Templates[0]->set_subject("  "); },
       "tipo de envio " + q + " sem assunto no modelo de E-mail"},
      {"WhatsApp sem assunto vale", [](EventType& t) { t.Templates[1]->clear_subject(); }, ""},
      {"conteúdo que não compila", [](EventType& t) { t.Templates[1]->set_content("Olá {{ .X"); },
       "tipo de envio " + q + ": conteúdo do modelo de WhatsApp não compila: "},
      {"assunto de WhatsApp que não compila",
       [](EventType& t) { t.Templates[1]->set_subject("{{ if }}"); },
       "tipo de envio " + q + ": assunto do modelo de WhatsApp não compila: "},
      {"oficial sem dados",
       [](EventType& t) {
         // No official data are set, so the fault comes from ValidateOfficial and its wording is
         // looked for after the fixed beginning.
         t.Templates.push_back(
             ModeloDoCatalogo(msg::CHANNEL_WHATSAPP_OFFICIAL, "Olá {{ .ClienteNome }}!"));
       },
       "tipo de envio " + q + ": modelo do WhatsApp oficial inválido: ",
       "Preencha os dados do modelo na Meta"},
      {"oficial de outra categoria",
       [](EventType& t) {
         // The category is well formed but not one of the two accepted, so normalising it does not
         // rescue the definition.
         auto m = ModeloDoCatalogo(msg::CHANNEL_WHATSAPP_OFFICIAL, "Olá {{ .ClienteNome }}!");
         *m.mutable_whatsapp_official() = OficialDoCatalogo("AUTHENTICATION");
         t.Templates.push_back(m);
       },
       "tipo de envio " + q + ": modelo do WhatsApp oficial inválido: ",
       "A categoria do modelo na Meta é Utilidade ou Marketing"},
      {"oficial sem conta e categoria minúscula vale",
       [](EventType& t) {
         // The category has blanks around it and small letters; it is accepted because
         // normalisation runs before validation.
         auto m = ModeloDoCatalogo(msg::CHANNEL_WHATSAPP_OFFICIAL, "Olá {{ .ClienteNome }}!");
         *m.mutable_whatsapp_official() = OficialDoCatalogo(" utility ");
         t.Templates.push_back(m);
       },
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new catalogue for each case: they share one key, and an entry left by an accepted case
    // would make the next valid one a duplicate.
    Catalogo catalogo;
    EventType t = TipoDoCatalogo();
    c.altera(t);
    // Passed as a copy, so t still holds its key for the lookup at the end of the loop.
    absl::Status st = catalogo.Add(t);
    if (c.erro.empty()) {
      EXPECT_TRUE(st.ok()) << st;
      continue;
    }
    // Stops the test here, since the text checks below make no sense on a success status.
    ASSERT_FALSE(st.ok());
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. What
    // follows the prefix, such as the parser's own words, is left open.
    EXPECT_EQ(std::string(st.message()).rfind("modelo de mensagem: " + c.erro, 0), 0u)
        << st.message();
    EXPECT_NE(std::string(st.message()).find(c.contem), std::string::npos) << st.message();
    // A refused definition leaves no entry. For the blank key the lookup trims to an empty key and
    // finds nothing either.
    EXPECT_EQ(catalogo.LookupEventType(t.Key), nullptr);
  }
}

// Uses all four kinds of template at once: two completed with default names, an official one with
// its own default, and one that brings both id and name.
TEST(CatalogoDeEnvios, RegistrationCompletesTheSystemTemplates) {
  Catalogo catalogo;
  // Blanks and a line break surround the key, so the ids expected below also show that trimming
  // comes before they are derived.
  EventType t = TipoDoCatalogo("  vendas.cliente.sem_comprar \n");
  auto oficial =
      ModeloDoCatalogo(msg::CHANNEL_WHATSAPP_OFFICIAL, "Olá {{ .ClienteNome }}, volte logo!");
  *oficial.mutable_whatsapp_official() = OficialDoCatalogo("marketing");
  t.Templates.push_back(oficial);
  auto sms = ModeloDoCatalogo(msg::CHANNEL_SMS, "Volte: {{ .ClienteNome }}");
  // Id and name given by the module must survive registration; the table below expects them
  // unchanged.
  sms.set_id("id-dado");
  sms.set_name("Curto");
  t.Templates.push_back(sms);
  ASSERT_TRUE(catalogo.Add(t).ok());

  // The key without blanks, found with or without them, never in other case.
  auto e = catalogo.LookupEventType(" vendas.cliente.sem_comprar ");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Key, "vendas.cliente.sem_comprar");
  EXPECT_EQ(catalogo.LookupEventType("VENDAS.CLIENTE.SEM_COMPRAR"), nullptr);

  struct Esperado {
    Channel canal;
    std::string nome, id;
  };
  // In the order the templates were added, which registration keeps. The ids are computed from the
  // full source text, so a change to the separator, the channel name or the default name fails
  // here.
  const std::vector<Esperado> esperados = {
      {msg::CHANNEL_EMAIL, "Padrão do sistema",
       str::UuidFrom("vendas.cliente.sem_comprar/CHANNEL_EMAIL/Padrão do sistema")},
      {msg::CHANNEL_WHATSAPP, "Padrão do sistema",
       str::UuidFrom("vendas.cliente.sem_comprar/CHANNEL_WHATSAPP/Padrão do sistema")},
      {msg::CHANNEL_WHATSAPP_OFFICIAL, "Texto sugerido",
       str::UuidFrom("vendas.cliente.sem_comprar/CHANNEL_WHATSAPP_OFFICIAL/Texto sugerido")},
      {msg::CHANNEL_SMS, "Curto", "id-dado"},
  };
  // Sizes are compared with ASSERT because the loop indexes both lists with the same counter.
  ASSERT_EQ(e->Templates.size(), esperados.size());
  for (size_t i = 0; i < esperados.size(); ++i) {
    // The entry can be dereferenced directly, as absent templates do not pass registration.
    const auto& m = *e->Templates[i];
    SCOPED_TRACE(m.name());
    EXPECT_EQ(m.channel(), esperados[i].canal);
    EXPECT_EQ(m.name(), esperados[i].nome);
    EXPECT_EQ(m.id(), esperados[i].id);
    EXPECT_TRUE(m.system_default());
    EXPECT_EQ(m.event_type(), "vendas.cliente.sem_comprar");
    EXPECT_EQ(m.event_type_name(), "Cliente sem comprar");
    EXPECT_EQ(m.category(), "Vendas");
  }
  // Official data normalised in place.
  EXPECT_EQ(e->Templates[2]->whatsapp_official().category(), "MARKETING");
  // "Lembrete de Compra" from the fixture, in small letters with underscores for the spaces.
  EXPECT_EQ(e->Templates[2]->whatsapp_official().name(), "lembrete_de_compra");
  // The fixture sets no language, so this value was supplied during registration.
  EXPECT_EQ(e->Templates[2]->whatsapp_official().language(), "pt_BR");

  // The module's variables, then the four of the company.
  ASSERT_EQ(e->Variables.size(), 5u);
  EXPECT_EQ(e->Variables[0].expression(), "{{ .ClienteNome }}");
  // Offset by one for the module's single variable: company entry 0 is at index 1 and entry 3 at
  // index 4.
  for (size_t i = 0; i < EmpresaVariables().size(); ++i) {
    EXPECT_EQ(e->Variables[i + 1].expression(), EmpresaVariables()[i].expression());
  }
  EXPECT_EQ(e->Variables[4].expression(), "{{ .EmpresaEndereco }}");

  // A second registration of the key changes nothing.
  EventType outra = TipoDoCatalogo("vendas.cliente.sem_comprar");
  outra.Name = "Outro nome";
  // Reduced to one template and renamed, so that any replacement or merge with the first
  // definition would show in the name or in the counts.
  outra.Templates.resize(1);
  // A repeated key is not an error to the caller: Add reports success and leaves the entry as it
  // was.
  ASSERT_TRUE(catalogo.Add(outra).ok());
  auto mesma = catalogo.LookupEventType("vendas.cliente.sem_comprar");
  EXPECT_EQ(mesma->Name, "Cliente sem comprar");
  EXPECT_EQ(mesma->Templates.size(), 4u);
  EXPECT_EQ(mesma->Variables.size(), 5u);

  // The same ids on every start; copies that do not reach the catalogue.
  Catalogo outro_inicio;
  // A separate catalogue plays the part of another start. Its definition lacks the official and
  // SMS templates, and the e-mail id is the same because it depends on key, channel and name
  // alone.
  ASSERT_TRUE(outro_inicio.Add(TipoDoCatalogo()).ok());
  EXPECT_EQ(outro_inicio.LookupEventType("vendas.cliente.sem_comprar")->Templates[0]->id(),
            esperados[0].id);
  auto copias = catalogo.SystemTemplates();
  ASSERT_EQ(copias.size(), 4u);
  // Writes to the returned vector; the stored e-mail text is then read back through a new lookup
  // to show it kept its content.
  for (auto& c : copias) c.set_content("mudado");
  EXPECT_EQ(catalogo.LookupEventType("vendas.cliente.sem_comprar")->Templates[0]->content(),
            "<p>Olá {{ .ClienteNome }}</p>");
  EXPECT_TRUE(mesma->SupportsChannel(msg::CHANNEL_SMS));
  EXPECT_FALSE(mesma->SupportsChannel(msg::CHANNEL_TELEGRAM));
}

TEST(CatalogoDeEnvios, SendTypesListByGroupPriorityAndChannel) {
  int publicados = 0;
  std::vector<std::string> ultimos;
  // The callback captures the counter and the list by reference, so both must be declared before
  // the catalogue and outlive it. It reads condition 1, the send types, and keeps just the values
  // of the latest publication.
  Catalogo catalogo([&](const ::Filter& f) {
    ++publicados;
    ultimos.clear();
    for (const auto& v : f.conditions(1).values()) ultimos.push_back(v.value());
  });
  ASSERT_TRUE(catalogo.Add(TipoDoCatalogo("sem.prioridade", 0, "A")).ok());
  ASSERT_TRUE(catalogo.Add(TipoDoCatalogo("prioridade.dois", 2, "B")).ok());
  auto um = TipoDoCatalogo("prioridade.um", 1, "C");
  // A third template, which makes this the one type that a query for SMS returns.
  um.Templates.push_back(ModeloDoCatalogo(msg::CHANNEL_SMS, "oi"));
  ASSERT_TRUE(catalogo.Add(um).ok());
  // Not published before the service publishes it once.
  EXPECT_EQ(publicados, 0);

  // The map holds "prioridade.dois" before "prioridade.um", so the expected order comes from the
  // priorities 1, 2 and 0 and not from the keys.
  std::vector<std::string> chaves;
  for (const auto& e : catalogo.EventTypes()) chaves.push_back(e.key());
  EXPECT_EQ(chaves,
            (std::vector<std::string>{"prioridade.um", "prioridade.dois", "sem.prioridade"}));
  auto sms = catalogo.EventTypes(msg::CHANNEL_SMS);
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(sms[0].key(), "prioridade.um");
  // All three channels of the type are listed although the query named one.
  EXPECT_EQ(sms[0].channels_size(), 3);
  EXPECT_EQ(sms[0].variables_size(), 5);

  // Same priority: by group, then by name.
  Catalogo iguais;
  // With equal priorities, group A comes before B, which puts "z" last although its name, Alfa,
  // sorts first; inside A, Beta precedes Zeta, giving x, y, z.
  ASSERT_TRUE(iguais.Add(TipoDoCatalogo("z", 1, "B", "Alfa")).ok());
  ASSERT_TRUE(iguais.Add(TipoDoCatalogo("y", 1, "A", "Zeta")).ok());
  ASSERT_TRUE(iguais.Add(TipoDoCatalogo("x", 1, "A", "Beta")).ok());
  // Emptied because the list still holds the keys of the first catalogue.
  chaves.clear();
  for (const auto& e : iguais.EventTypes()) chaves.push_back(e.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"x", "y", "z"}));

  // Once published, each later registration publishes the filter again.
  catalogo.AddFilters();
  // Publishing happens within the call, so the count can be read at once.
  EXPECT_EQ(publicados, 1);
  // Priority 3 places it after 2 and before the type with 0, as the published values show.
  ASSERT_TRUE(catalogo.Add(TipoDoCatalogo("depois", 3)).ok());
  EXPECT_EQ(publicados, 2);
  EXPECT_EQ(ultimos, (std::vector<std::string>{"prioridade.um", "prioridade.dois", "depois",
                                               "sem.prioridade"}));
  // Builds the filter directly, without going through the publisher.
  const ::Filter f = catalogo.Filtro();
  std::vector<std::string> campos;
  for (const auto& c : f.conditions()) campos.push_back(c.field_name());
  // The order is checked as well as the names, since the callback above and the checks below pick
  // conditions by index.
  EXPECT_EQ(campos,
            (std::vector<std::string>{"name", "eventType", "channel", "subject",
                                      "whatsappOfficial.status", "systemDefault", "isDefault"}));
  // The official channel leads the list of channels; value and label are checked apart because one
  // is matched and the other displayed.
  EXPECT_EQ(f.conditions(2).values(0).value(), "CHANNEL_WHATSAPP_OFFICIAL");
  EXPECT_EQ(f.conditions(2).values(0).label(), "WhatsApp oficial");
}

TEST(CatalogoDeEnvios, ChannelLabelsAndNames) {
  EXPECT_EQ(CanalLabel(msg::CHANNEL_EMAIL), "E-mail");
  EXPECT_EQ(CanalLabel(msg::CHANNEL_X), "X");
  // A listed value without a label of its own falls back to its enumeration name.
  EXPECT_EQ(CanalLabel(msg::CHANNEL_UNSPECIFIED), "CHANNEL_UNSPECIFIED");
  // 99 is not listed in the enumeration, so both functions end up giving the bare number.
  EXPECT_EQ(NomeDoCanal(static_cast<Channel>(99)), "99");
  EXPECT_EQ(CanalLabel(static_cast<Channel>(99)), "99");
}

}  // namespace
}  // namespace dv::msgtemplate
