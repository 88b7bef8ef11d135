// Message templates on the test host over the suite's PostgreSQL: the send
// types registered at start (a bad definition stops the host with its
// fault), each organisation's templates, defaults and accounts never
// reaching the other's, the preview over a send type's sample, and the
// official-WhatsApp rules on what a company stores.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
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

// Stored and answered keys have this trimmed, lower-case form. The first test creates a template
// with " Vendas.Cliente.Sem_Comprar " and reads this key back.
constexpr char kVendas[] = "vendas.cliente.sem_comprar";
constexpr char kModelos[] = "/api/message/templates";

// Builds one entry of the file given to --send-types. The category is the same for every entry, so
// group order rests on prioridade alone. The sample's client name carries markup on purpose: the
// preview test tells escaped from plain output by it. EmpresaCnpj is in the sample but not among
// the declared variables, and a template can still use it.
json TipoDeEnvio(const std::string& chave, const std::string& nome, int prioridade, json modelos) {
  return json{
      {"key", chave},
      {"name", nome},
      {"category", "Vendas"},
      {"categoryPriority", prioridade},
      {"variables",
       json::array({{{"expression", "{{ .ClienteNome }}"}, {"description", "Nome do cliente"}}})},
      {"templates", std::move(modelos)},
      {"sample", {{"ClienteNome", "Ana <b>Lima</b>"}, {"EmpresaCnpj", "12.345.678/0001-90"}}}};
}

// Two templates per send type, so three types give the six entries the tests count. The e-mail one
// needs its subject: the host refuses to start on an e-mail template without it.
json Padroes() {
  return json::array({{{"channel", "CHANNEL_EMAIL"},
                       {"subject", "Sentimos sua falta, {{ .ClienteNome }}"},
                       {"content", "<p>Olá {{ .ClienteNome }}</p>"}},
                      {{"channel", "CHANNEL_WHATSAPP"}, {"content", "Olá {{ .ClienteNome }}!"}}});
}

// Three send types with group priorities 2, 1 and 0.
json TiposDeEnvio() {
  // The file order is priority 2, 1, 0, while the list is expected as 1, 2, 0. The order of the
  // answer therefore cannot come from the file by accident.
  return json::array({TipoDeEnvio(kVendas, "Cliente sem comprar", 2, Padroes()),
                      TipoDeEnvio("financeiro.cobranca", "Cobrança", 1, Padroes()),
                      TipoDeEnvio("outros.aviso", "Aviso", 0, Padroes())});
}

// A system template's id is derived from its key, channel and name, so the tests can compute it
// without asking the host. It does not fit the official WhatsApp text, whose name is "Texto
// sugerido".
std::string IdDoSistema(const std::string& chave, const std::string& canal) {
  return str::UuidFrom(chave + "/" + canal + "/Padrão do sistema");
}

// The entries of the send types this file registers: the host's own
// modules register theirs beside them once it is up.
json SoDoTeste(const json& lista, const char* campo) {
  // Keep these keys in step with TiposDeEnvio. A type added there and not here would be dropped
  // from every list, and the size checks would count without it.
  static const std::set<std::string> kDoTeste = {kVendas, "financeiro.cobranca", "outros.aviso"};
  json out = json::array();
  for (const auto& e : lista) {
    // An entry without the field reads as "" and is left out. The order of the kept entries is
    // untouched, which the order checks rely on. The field is "eventType" for templates and "key"
    // for send types.
    if (kDoTeste.count(e.value(campo, ""))) out.push_back(e);
  }
  return out;
}

// Reads org's templates as the host answers them, narrowed by pedido; an empty object asks for
// all. A wrong status is recorded as a failure but does not stop the test.
json Lista(const Host& h, const std::string& org, const json& pedido = json::object()) {
  Reply r = h.Como(org, "POST", std::string(kModelos) + "/list", pedido);
  EXPECT_EQ(r.status, 200) << r.body;
  return SoDoTeste(Corpo(r)["messageTemplateList"], "eventType");
}

// The default of a send type and channel in org's list (empty: none).
std::string Padrao(const Host& h, const std::string& org, const std::string& chave,
                   const std::string& canal) {
  // Asks for a single group, a send type with a channel, where at most one entry may be the
  // default. A second one fails the test, and the later id is then returned.
  std::string id;
  for (const auto& t : Lista(h, org, {{"eventType", chave}, {"channel", canal}})) {
    if (t.value("isDefault", false)) {
      EXPECT_TRUE(id.empty()) << "dois padrões para " << chave << " " << canal;
      id = t["id"];
    }
  }
  return id;
}

// Returns the new template's id, or "" when the answer has none. The status check is not fatal, so
// a caller that cannot go on without the id has to assert on it.
std::string Cria(const Host& h, const std::string& org, const json& modelo) {
  Reply r = h.Como(org, "POST", kModelos, json{{"messageTemplate", modelo}});
  EXPECT_EQ(r.status, 200) << r.body;
  return Corpo(r)["messageTemplate"].value("id", "");
}

TEST_F(CloudhostNuvemTest, MessageTemplatesDefaultsAccountsAndListPerOrganisation) {
  host_ = Inicia("modelos.log", {"--send-types", dir_.Write("tipos.json", TiposDeEnvio().dump())});
  // A fatal assertion inside a helper returns only from that helper. Without this check the test
  // would go on and use host_ after a failed start.
  if (HasFatalFailure()) return;
  const std::string sistema = IdDoSistema(kVendas, "CHANNEL_EMAIL");

  // Nothing stored: every system template is its group's default.
  const json inicial = Lista(*host_, "orgA");
  // Three send types with two channels each. It is an ASSERT because positions up to 5 are read
  // below.
  ASSERT_EQ(inicial.size(), 6u);
  for (const auto& t : inicial) {
    EXPECT_TRUE(t.value("isDefault", false)) << t;
    EXPECT_TRUE(t.value("systemDefault", false)) << t;
    EXPECT_EQ(t.value("integrationId", ""), "");
    EXPECT_EQ(t["name"], "Padrão do sistema");
  }
  // Groups with priority 1, 2, then 0.
  EXPECT_EQ(inicial[0]["eventType"], "financeiro.cobranca");
  // Each send type fills two neighbouring places: 0 and 1 for priority 1, 2 and 3 for priority 2,
  // 4 and 5 for priority 0. Zero sorts last instead of first.
  EXPECT_EQ(inicial[2]["eventType"], kVendas);
  EXPECT_EQ(inicial[5]["eventType"], "outros.aviso");

  // A company template becomes the default of its organisation only; the
  // older of two stays so.
  const std::string primeiro = Cria(*host_, "orgA",
                                    {{"eventType", " Vendas.Cliente.Sem_Comprar "},
                                     {"channel", "CHANNEL_EMAIL"},
                                     {"name", "Lembrete"},
                                     {"subject", "Volte, {{ .ClienteNome }}"},
                                     {"content", "<p>Oi {{ .ClienteNome }}</p>"},
                                     {"isDefault", true},
                                     {"systemDefault", true}});
  ASSERT_FALSE(primeiro.empty());
  const std::string segundo = Cria(*host_, "orgA",
                                   {{"eventType", kVendas},
                                    {"channel", "CHANNEL_EMAIL"},
                                    {"name", "Segundo"},
                                    {"subject", "Oi"},
                                    {"content", "<p>Oi</p>"}});
  // The older of the two: the earlier creation time (the store keeps whole
  // seconds), else the smaller id.
  std::map<std::string, std::string> criados;
  for (const auto& t : Lista(*host_, "orgA", {{"ids", {primeiro, segundo}}})) {
    criados[t["id"]] = t["basicFields"]["createdAt"];
  }
  ASSERT_EQ(criados.size(), 2u);
  // Both creations often fall in the same second. The two texts are then equal and the smaller id
  // decides, so the expected default has to be worked out here and cannot be fixed as primeiro.
  const bool primeiro_antes = criados[primeiro] != criados[segundo]
                                  ? criados[primeiro] < criados[segundo]
                                  : primeiro < segundo;
  // The first template was sent with isDefault true, yet it still loses when both share a second
  // and segundo has the smaller id. The flag in a creation request does not count as a choice;
  // set-default does.
  EXPECT_EQ(Padrao(*host_, "orgA", kVendas, "CHANNEL_EMAIL"), primeiro_antes ? primeiro : segundo);
  EXPECT_EQ(Padrao(*host_, "orgB", kVendas, "CHANNEL_EMAIL"), sistema);
  Reply lido = host_->Como("orgA", "GET", std::string(kModelos) + "/" + primeiro);
  ASSERT_EQ(lido.status, 200) << lido.body;
  EXPECT_EQ(Corpo(lido)["messageTemplate"]["eventType"], kVendas);
  // The request claimed systemDefault true. The host must not take that from a company, and a
  // field left out of the answer counts as false too.
  EXPECT_FALSE(Corpo(lido)["messageTemplate"].value("systemDefault", false));
  EXPECT_NE(host_->Como("orgB", "GET", std::string(kModelos) + "/" + primeiro).status, 200);

  // The company's choice, the system's id included; another organisation's
  // choice or template changes nothing here.
  auto escolhe = [&](const std::string& org, const std::string& id) {
    // Only the id is sent, so the host finds the send type and channel from it, also for a system
    // id that no company created.
    return host_->Como(org, "POST", std::string(kModelos) + "/set-default", json{{"id", id}});
  };
  ASSERT_EQ(escolhe("orgA", segundo).status, 200);
  EXPECT_EQ(Padrao(*host_, "orgA", kVendas, "CHANNEL_EMAIL"), segundo);
  // Going back to the system's template works although two company templates exist in the group.
  // An explicit choice outranks the rule of the older one.
  ASSERT_EQ(escolhe("orgA", sistema).status, 200);
  EXPECT_EQ(Padrao(*host_, "orgA", kVendas, "CHANNEL_EMAIL"), sistema);
  // For orgB, a template of orgA is answered as not found. The refused choice must also leave orgB
  // on the system's default, checked just below.
  Reply alheio = escolhe("orgB", primeiro);
  EXPECT_EQ(alheio.status, 404) << alheio.body;
  EXPECT_EQ(Corpo(alheio)["message"], "modelo de mensagem não encontrado");
  EXPECT_EQ(Padrao(*host_, "orgB", kVendas, "CHANNEL_EMAIL"), sistema);

  // The sending account: one of the organisation's own only.
  auto conta = [&](const std::string& org) {
    Reply r = host_->Como(org, "POST", "/api/integrations",
                          json{{"integration", {{"name", "SMTP " + org}, {"service", "SMTP"}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    return Corpo(r)["integration"].value("id", "");
  };
  const std::string conta_a = conta("orgA"), conta_b = conta("orgB");
  // The account is set for a send type and channel, not for one template, so the request names the
  // group and no template id.
  auto integra = [&](const std::string& org, const std::string& id) {
    return host_->Como(
        org, "POST", std::string(kModelos) + "/set-integration",
        json{{"eventType", kVendas}, {"channel", "CHANNEL_EMAIL"}, {"integrationId", id}});
  };
  ASSERT_EQ(integra("orgA", conta_a).status, 200);
  Reply de_outra = integra("orgA", conta_b);
  EXPECT_EQ(de_outra.status, 400) << de_outra.body;
  EXPECT_EQ(Corpo(de_outra)["code"], 9);
  // Run after the refused call, this also shows that the refusal left conta_a in place. Every
  // e-mail template of the send type carries the account, the system's and the two company ones
  // alike, while the WhatsApp one stays without.
  for (const auto& t : Lista(*host_, "orgA", {{"eventType", kVendas}})) {
    EXPECT_EQ(t.value("integrationId", ""), t["channel"] == "CHANNEL_EMAIL" ? conta_a : "") << t;
  }
  for (const auto& t : Lista(*host_, "orgB")) EXPECT_EQ(t.value("integrationId", ""), "") << t;

  // The isDefault condition leaves one per send type and channel; a search
  // without accent finds the system's.
  const json padroes =
      Lista(*host_, "orgA",
            {{"filter",
              {{"conditions", json::array({{{"fieldName", "isDefault"}, {"value", "true"}}})}}}});
  std::set<std::string> grupos;
  for (const auto& t : padroes) {
    // insert reports false for a pair already seen, so a second default in the same group fails
    // here. Six distinct pairs below then mean that no group is without a default.
    EXPECT_TRUE(
        grupos.insert(t["eventType"].get<std::string>() + "|" + t["channel"].get<std::string>())
            .second);
  }
  EXPECT_EQ(grupos.size(), 6u);
  // "padrao" matches the six "Padrão do sistema" names and neither "Lembrete" nor "Segundo". The
  // count holds only while no company template has a matching name.
  EXPECT_EQ(Lista(*host_, "orgA", {{"filter", {{"main", "padrao"}}}}).size(), 6u);

  // Three ids read whole past a limit of two.
  const std::string terceiro = Cria(*host_, "orgA",
                                    {{"eventType", kVendas},
                                     {"channel", "CHANNEL_WHATSAPP"},
                                     {"name", "Curto"},
                                     {"content", "Oi {{ .ClienteNome }}"}});
  const json por_ids =
      Lista(*host_, "orgA", {{"ids", {primeiro, segundo, terceiro}}, {"filter", {{"limit", 2}}}});
  // Compared as a set because only the presence of all three is required, not their order.
  std::set<std::string> vistos;
  for (const auto& t : por_ids) vistos.insert(t["id"]);
  EXPECT_EQ(vistos, (std::set<std::string>{primeiro, segundo, terceiro}));

  // The send types, by group priority, with their channels and variables.
  Reply tipos = host_->Como("orgA", "POST", std::string(kModelos) + "/event-types", json::object());
  ASSERT_EQ(tipos.status, 200) << tipos.body;
  const json lista_de_tipos = SoDoTeste(Corpo(tipos)["eventTypeList"], "key");
  ASSERT_EQ(lista_de_tipos.size(), 3u);
  EXPECT_EQ(lista_de_tipos[0]["key"], "financeiro.cobranca");
  EXPECT_EQ(lista_de_tipos[1]["key"], kVendas);
  EXPECT_EQ(lista_de_tipos[2]["key"], "outros.aviso");
  // The send type declares a single variable in its definition, so the other four are added by the
  // host.
  EXPECT_EQ(lista_de_tipos[1]["variables"].size(), 5u);
  EXPECT_EQ(lista_de_tipos[1]["channels"], json::array({"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"}));

  // What the host does not do answers so.
  EXPECT_EQ(
      host_->Como("orgA", "POST", std::string(kModelos) + "/send-test", json::object()).status,
      501);
}

TEST_F(CloudhostNuvemTest, MessageTemplatePreviewAndWhatACompanyMayStore) {
  host_ = Inicia("modelos.log", {"--send-types", dir_.Write("tipos.json", TiposDeEnvio().dump())});
  if (HasFatalFailure()) return;
  // The preview takes either the id of a template or an unsaved draft with its send type, channel
  // and content. Both are filled from the send type's sample.
  auto previa = [&](const json& pedido) {
    return host_->Como("orgA", "POST", std::string(kModelos) + "/preview", pedido);
  };
  // E-mail: values escaped inside the document frame; WhatsApp as they are.
  Reply email = previa({{"id", IdDoSistema(kVendas, "CHANNEL_EMAIL")}});
  ASSERT_EQ(email.status, 200) << email.body;
  const json e = Corpo(email);
  // The subject is plain text, so the markup in the name stays as it is. In the body below, the
  // same value must appear as &lt;b&gt;.
  EXPECT_EQ(e["subject"], "Sentimos sua falta, Ana <b>Lima</b>");
  EXPECT_EQ(e["html"],
            "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\">\n\n</head>\n<body>\n<p>Olá Ana "
            "&lt;b&gt;Lima&lt;/b&gt;</p>\n</body>\n</html>");
  EXPECT_EQ(e.value("text", ""), "");
  Reply whats = previa({{"eventType", kVendas},
                        {"channel", "CHANNEL_WHATSAPP"},
                        {"content", "Oi {{ .ClienteNome }} ({{ .EmpresaCnpj }})"}});
  ASSERT_EQ(whats.status, 200) << whats.body;
  EXPECT_EQ(Corpo(whats)["text"], "Oi Ana <b>Lima</b> (12.345.678/0001-90)");
  EXPECT_EQ(Corpo(whats)["channel"], "CHANNEL_WHATSAPP");

  // A stored template naming a field the sample lacks.
  const std::string falho = Cria(*host_, "orgA",
                                 {{"eventType", kVendas},
                                  {"channel", "CHANNEL_WHATSAPP"},
                                  {"name", "Com defeito"},
                                  {"content", "Oi {{ .ClienteApelido }}"}});
  // The misspelt field is valid template syntax, so creating the template succeeded. The fault
  // shows only when the text is filled from the sample, unlike "Quebrado" below, which does not
  // compile and is refused on creation.
  Reply sem_campo = previa({{"id", falho}});
  EXPECT_EQ(sem_campo.status, 400) << sem_campo.body;
  // Code 9 answers a request that clashes with what is stored, as with the foreign account in the
  // test above. A refused template body answers 3.
  EXPECT_EQ(Corpo(sem_campo)["code"], 9);
  EXPECT_EQ(
      Corpo(sem_campo)["message"],
      "O modelo de mensagem 'Com defeito' tem um erro no conteúdo: a variável .ClienteApelido "
      "não existe neste tipo de envio");

  // What a company cannot store, each with its sentence.
  struct Caso {
    std::string nome;
    json modelo;
    std::vector<std::string> textos;
  };
  const std::vector<Caso> casos = {
      {"não compila",
       {{"eventType", kVendas},
        {"channel", "CHANNEL_WHATSAPP"},
        {"name", "Quebrado"},
        {"content", "Oi {{ .ClienteNome"}},
       {"O modelo de mensagem 'Quebrado' tem um erro no conteúdo: há um erro de escrita na linha "
        "1"}},
      {"tipo desconhecido",
       {{"eventType", "nada.disso"},
        {"channel", "CHANNEL_WHATSAPP"},
        {"name", "Sem tipo"},
        {"content", "Oi"}},
       {"tipo de envio desconhecido: nada.disso"}},
      {"canal sem modelo do sistema",
       {{"eventType", kVendas}, {"channel", "CHANNEL_SMS"}, {"name", "SMS"}, {"content", "Oi"}},
       {"tipo de envio vendas.cliente.sem_comprar não tem modelo para o canal CHANNEL_SMS"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Reply r = host_->Como("orgA", "POST", kModelos, json{{"messageTemplate", c.modelo}});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Corpo(r)["code"], 3);
    const std::string texto = Corpo(r).value("message", "");
    for (const auto& t : c.textos)
      EXPECT_NE(texto.find(t), std::string::npos) << t << "\n" << texto;
  }
  // A refused template must leave nothing behind in the store.
  EXPECT_EQ(Lista(*host_, "orgA", {{"filter", {{"main", "Quebrado"}}}}).size(), 0u);
}

// Choices made at once for every send type and channel all stay: each is
// written under the company settings' record lock.
TEST_F(CloudhostNuvemTest, MessageTemplateChoicesMadeAtOnceAllStay) {
  host_ = Inicia("escolhas.log", {"--send-types", dir_.Write("tipos.json", TiposDeEnvio().dump())});
  if (HasFatalFailure()) return;
  Reply conta = host_->Como("orgA", "POST", "/api/integrations",
                            json{{"integration", {{"name", "SMTP"}, {"service", "SMTP"}}}});
  ASSERT_EQ(conta.status, 200) << conta.body;
  const std::string id = Corpo(conta)["integration"]["id"];
  std::vector<std::pair<std::string, std::string>> grupos;
  for (const char* chave : {kVendas, "financeiro.cobranca", "outros.aviso"}) {
    for (const char* canal : {"CHANNEL_EMAIL", "CHANNEL_WHATSAPP"})
      grupos.emplace_back(chave, canal);
  }
  std::vector<std::thread> fios;
  // Sized before the threads start and never resized after, so each thread writes its own slot and
  // needs no lock. The statuses are checked after the join, on the test's own thread.
  std::vector<int> status(grupos.size());
  for (size_t i = 0; i < grupos.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference and outlives them thanks to the join below.
    fios.emplace_back([&, i] {
      status[i] = host_
                      ->Como("orgA", "POST", std::string(kModelos) + "/set-integration",
                             json{{"eventType", grupos[i].first},
                                  {"channel", grupos[i].second},
                                  {"integrationId", id}})
                      .status;
    });
  }
  for (auto& f : fios) f.join();
  for (int s : status) EXPECT_EQ(s, 200);
  const json lista = Lista(*host_, "orgA");
  ASSERT_EQ(lista.size(), grupos.size());
  // If two requests read the same settings and each wrote back its own copy, the later write would
  // erase the earlier choice. One group would then show an empty account here although all six
  // calls answered 200.
  for (const auto& t : lista) EXPECT_EQ(t.value("integrationId", ""), id) << t;
}

// Official WhatsApp texts of the company keep Meta's rules.
TEST_F(CloudhostNuvemTest, MessageTemplatesOfficialKeepMetasRules) {
  json tipos = TiposDeEnvio();
  // Added to the first entry, kVendas, which is the only send type with an official text in this
  // test. A company can store an official template only for a channel its send type has.
  tipos[0]["templates"].push_back(
      {{"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
       {"content", "Olá {{ .ClienteNome }}, volte logo."},
       {"whatsappOfficial", {{"name", "Volte Logo"}, {"category", "marketing"}}}});
  host_ = Inicia("oficial.log", {"--send-types", dir_.Write("tipos.json", tipos.dump())});
  if (HasFatalFailure()) return;
  // Four buttons, one more than the three allowed. The header of 61 characters below likewise
  // passes its limit of 60 by one.
  json quatro = json::array();
  for (const char* t : {"Um", "Dois", "Três", "Quatro"}) {
    quatro.push_back({{"type", "QUICK_REPLY"}, {"text", t}});
  }
  Reply r = host_->Como("orgA", "POST", kModelos,
                        json{{"messageTemplate",
                              {{"eventType", kVendas},
                               {"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
                               {"name", "Oficial ruim"},
                               {"content", "{{ .ClienteNome }}, {{ if .Vip }}vip{{ end }} volte."},
                               {"whatsappOfficial",
                                {{"integrationId", "conta"},
                                 {"name", "Oficial Ruim"},
                                 {"category", "utility"},
                                 {"header", std::string(61, 'h')},
                                 {"buttons", quatro}}}}}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(Corpo(r)["code"], 3);
  // The single request breaks four rules, and each must be named in the same answer. A check that
  // stopped at the first fault would fail here.
  for (const std::string t :
       {"não aceita condição, repetição nem atribuição ({{ if .Vip }})",
        "O texto do modelo não pode começar nem terminar com uma variável (regra da Meta)",
        "O cabeçalho do modelo passa de 60 caracteres", "O modelo tem no máximo 3 botões"}) {
    EXPECT_NE(Corpo(r).value("message", "").find(t), std::string::npos) << t << "\n" << r.body;
  }
  // Normalised before it is checked and stored.
  const std::string bom =
      Cria(*host_, "orgA",
           {{"eventType", kVendas},
            {"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
            {"name", "Oficial"},
            {"content", "Oi {{ .ClienteNome }}, volte."},
            {"whatsappOfficial",
             {{"integrationId", "conta"}, {"name", "Volte Já"}, {"category", " utility "}}}});
  Reply lido = host_->Como("orgA", "GET", std::string(kModelos) + "/" + bom);
  ASSERT_EQ(lido.status, 200) << lido.body;
  const json o = Corpo(lido)["messageTemplate"]["whatsappOfficial"];
  // "Volte Já" loses its capitals and accent, and the space becomes an underscore. The category "
  // utility " is trimmed and put in capitals, and the language, which was not sent, is filled in.
  EXPECT_EQ(o["name"], "volte_ja");
  EXPECT_EQ(o["category"], "UTILITY");
  EXPECT_EQ(o["language"], "pt_BR");
  // The system's official text is listed under its own name.
  bool sugerido = false;
  // The flag is needed because the checks inside the loop would all pass on a list without any
  // system entry.
  for (const auto& t : Lista(*host_, "orgA", {{"channel", "CHANNEL_WHATSAPP_OFFICIAL"}})) {
    if (t.value("systemDefault", false)) {
      sugerido = true;
      EXPECT_EQ(t["name"], "Texto sugerido");
      EXPECT_EQ(t["id"],
                str::UuidFrom(std::string(kVendas) + "/CHANNEL_WHATSAPP_OFFICIAL/Texto sugerido"));
    }
  }
  EXPECT_TRUE(sugerido);
}

// A bad definition stops the host at start with its fault; a key registered
// twice is logged and the first kept.
TEST_F(CloudhostNuvemTest, MessageTemplateSendTypesAreCheckedAtStart) {
  struct Caso {
    std::string nome;
    json modelos;
    std::string falha;
  };
  // The key in quotes, as the host's messages print it.
  const std::string q = std::string("\"") + kVendas + "\"";
  const std::vector<Caso> casos = {
      {"e-mail sem assunto",
       json::array({{{"channel", "CHANNEL_EMAIL"}, {"content", "<p>Oi</p>"}}}),
       "modelo de mensagem: tipo de envio " + q + " sem assunto no modelo de E-mail"},
      {"dois SMS",
       json::array({{{"channel", "CHANNEL_SMS"}, {"content", "a"}},
                    {{"channel", "CHANNEL_SMS"}, {"content", "b"}}}),
       "modelo de mensagem: tipo de envio " + q + " com dois modelos padrão para SMS"},
      {"conteúdo que não compila",
       json::array({{{"channel", "CHANNEL_SMS"}, {"content", "Oi {{ .ClienteNome"}}}),
       "modelo de mensagem: tipo de envio " + q + ": conteúdo do modelo de SMS não compila"},
      {"oficial de outra categoria",
       json::array({{{"channel", "CHANNEL_WHATSAPP_OFFICIAL"},
                     {"content", "Oi {{ .ClienteNome }}."},
                     {"whatsappOfficial", {{"name", "x"}, {"category", "AUTHENTICATION"}}}}}),
       "modelo de mensagem: tipo de envio " + q + ": modelo do WhatsApp oficial inválido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo =
        dir_.Write("ruim.json", json::array({TipoDeEnvio(kVendas, "X", 1, c.modelos)}).dump());
    // Built directly because this process is expected to end by itself instead of serving. Port 0
    // lets the system pick a free one.
    Host h(dir_, {"--port", "0", "--data", dir_.path() + "/dados", "--send-types", arquivo},
           "ruim.log");
    auto saida = h.processo().Wait(std::chrono::seconds(60));
    // Must be fatal: saida is empty when the host is still running after 60 seconds, and the next
    // line reads its value.
    ASSERT_TRUE(saida.has_value());
    EXPECT_NE(*saida, 0);
    EXPECT_NE(h.processo().Output().find(c.falha), std::string::npos) << h.processo().Output();
  }

  json duas = TiposDeEnvio();
  // Same key with another name and priority. Unlike the faults above, this does not stop the host:
  // the log line and the name read back below show that the first entry won.
  duas.push_back(TipoDeEnvio(kVendas, "Outro nome", 5, Padroes()));
  host_ = Inicia("duas.log", {"--send-types", dir_.Write("duas.json", duas.dump())});
  if (HasFatalFailure()) return;
  EXPECT_TRUE(host_->processo().WaitForOutput(std::string("modelo de mensagem: tipo de envio \"") +
                                                  kVendas +
                                                  "\" registrado duas vezes, registro ignorado",
                                              std::chrono::seconds(10)));
  for (const auto& t : Lista(*host_, "orgA", {{"eventType", kVendas}})) {
    EXPECT_EQ(t["eventTypeName"], "Cliente sem comprar");
  }
}

}  // namespace
}  // namespace dv::testing
