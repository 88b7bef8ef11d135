// The start-up tables of the organisation, user and OAuth2 packages: the
// scope table, the reading of the sign-up checks' lists, the e-mail templates
// in the shared template set, the chat-widget patterns and the session topic.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "apps/oauth2/escopos.h"
#include "apps/org/inicio.h"
#include "apps/user/inicio.h"
#include "file/customfs.h"
#include "jet/jet.h"
#include "realtime/realtime.h"

namespace {

using dv::usuario::LePrefixos;
using dv::usuario::Prefixo;

TEST(TabelasDeInicio, ScopesCoverTheApiSegments) {
  const auto t = dv::oauth::IniciaEscopos();
  EXPECT_EQ(t.recurso_do_segmento.size(), 67u);
  // Many segments share a resource, so the set folds the 67 entries down to the 14 distinct names.
  std::set<std::string> recursos;
  for (const auto& [segmento, recurso] : t.recurso_do_segmento) recursos.insert(recurso);
  EXPECT_EQ(recursos.size(), 14u);
  for (const auto& [segmento, recurso] :
       std::vector<std::pair<std::string, std::string>>{{"pedidos", "sales"},
                                                        {"enderecos", "person"},
                                                        {"customfields", "org"},
                                                        {"bombas", "posto"},
                                                        {"spedfiscal", "fiscal"},
                                                        {"report-subscriptions", "report"}}) {
    // at() throws for a segment that is missing, so a dropped entry fails the test as surely as a
    // wrong resource does.
    EXPECT_EQ(t.recurso_do_segmento.at(segmento), recurso) << segmento;
  }
  // 28 is the 14 resources counted twice, as person:read and person:write show. The size is
  // asserted because front(), [2] and back() below need a filled vector.
  ASSERT_EQ(t.escopos.size(), 28u);
  EXPECT_TRUE(std::is_sorted(t.escopos.begin(), t.escopos.end()));
  EXPECT_EQ(t.escopos.front(), "bi:read");
  EXPECT_EQ(t.escopos[2], "crm:read");
  EXPECT_EQ(t.escopos.back(), "trash:write");
  // Three segments map to person; its scopes are there once each.
  EXPECT_EQ(std::count(t.escopos.begin(), t.escopos.end(), "person:read"), 1);
  EXPECT_EQ(std::count(t.escopos.begin(), t.escopos.end(), "person:write"), 1);
  EXPECT_EQ(t.reservados, (std::set<std::string>{"users", "orgs", "org", "config"}));
  for (const auto& r : t.reservados) EXPECT_FALSE(t.recurso_do_segmento.contains(r)) << r;
}

// Each case gives LePrefixos one line and the smallest prefix length to accept; a line it can't
// use yields an empty list, not an error.
TEST(TabelasDeInicio, VpnLinesAreReadAsNormalisedPrefixes) {
  struct Caso {
    const char* linha;
    int minimo;
    const char* esperado;  // "" = skipped
  };
  const std::vector<Caso> casos = {
      {"10.1.2.3/24 # x", 0, "10.1.2.0/24"},
      {"  192.168.7.9/32  ", 16, "192.168.7.9/32"},
      {"172.31.255.255/12", 0, "172.16.0.0/12"},
      {"10.0.0.0/8", 16, ""},
      {"10.0.0.0/8", 0, "10.0.0.0/8"},
      {"0.0.0.0/0", 0, "0.0.0.0/0"},
      {"10.1.2.3", 0, ""},
      {"10.1.2.3/33", 0, ""},
      {"10.1.2/24", 0, ""},
      {"010.1.2.3/24", 0, ""},
      {"10.1.2.256/24", 0, ""},
      {"10.1.2.3/ 24", 0, ""},
      {"faixa/24", 0, ""},
      {"# 10.1.2.3/24", 0, ""},
      {"", 0, ""},
  };
  for (const Caso& c : casos) {
    const auto lidos = LePrefixos(c.linha, c.minimo);
    if (*c.esperado == '\0') {
      // The streamed part is evaluated only when the check fails, that is when the list has an
      // element, so front() isn't called on an empty list.
      EXPECT_TRUE(lidos.empty()) << c.linha << " → " << lidos.front().Texto();
    } else {
      ASSERT_EQ(lidos.size(), 1u) << c.linha;
      EXPECT_EQ(lidos[0].Texto(), c.esperado) << c.linha;
    }
  }
  // File order is kept, bad lines in between skipped.
  const auto varios = LePrefixos("203.0.113.0/24\nlixo\n198.51.100.7/24\r\n192.0.2.0/24", 16);
  ASSERT_EQ(varios.size(), 3u);
  EXPECT_EQ(varios[1].Texto(), "198.51.100.0/24");
  EXPECT_TRUE(varios[1].Contem((198u << 24) | (51u << 16) | (100u << 8) | 200u));
  EXPECT_FALSE(varios[1].Contem((198u << 24) | (51u << 16) | (101u << 8)));

  // The built-in lists: the wide private range is kept only by the second.
  dv::realtime::Feeds feeds(dv::realtime::Settings{});
  const auto t = dv::usuario::IniciaUsuario(feeds);
  const Prefixo dez{10u << 24, 8};
  // Without these two checks the loop further down would pass on an empty list without looking at
  // anything.
  ASSERT_FALSE(t.vpn.empty());
  ASSERT_FALSE(t.retransmissao.empty());
  EXPECT_EQ(std::count(t.vpn.begin(), t.vpn.end(), dez), 0);
  EXPECT_EQ(std::count(t.retransmissao.begin(), t.retransmissao.end(), dez), 1);
  for (const auto* lista : {&t.vpn, &t.retransmissao}) {
    for (const Prefixo& p : *lista) {
      // Writing a prefix out and reading it back must give the same one, which also shows that no
      // built-in entry has host bits set: those would be cleared on the way back.
      EXPECT_EQ(LePrefixos(p.Texto(), 0), std::vector<Prefixo>{p});
      if (lista == &t.vpn) {
        EXPECT_GE(p.bits, 16) << p.Texto();
      }
    }
  }
}

TEST(TabelasDeInicio, DisposableDomainsAreTrimmedLowerCasedAndNeverTheExcludedOnes) {
  // Two domains survive: the # lines and the blank one are dropped, spaces and the CR are trimmed,
  // and Gmail.com is lower-cased before it is compared with the exclusion, or it would slip
  // through.
  const auto lidos = dv::usuario::LeDescartaveis(
      "# comentário\n  MailInator.COM  \n\n#yopmail.com\nGmail.com\ntempr.email\r\n",
      {"gmail.com"});
  EXPECT_EQ(lidos, (std::set<std::string>{"mailinator.com", "tempr.email"}));

  dv::realtime::Feeds feeds(dv::realtime::Settings{});
  // The built-in list must keep the rules that the small text above shows: nothing excluded,
  // nothing in capitals, no comment, blank or inner space.
  const auto t = dv::usuario::IniciaUsuario(feeds);
  EXPECT_TRUE(t.descartaveis.contains("mailinator.com"));
  EXPECT_EQ(t.excluidos.size(), 17u);
  for (const auto& e : t.excluidos) EXPECT_FALSE(t.descartaveis.contains(e)) << e;
  for (const auto& d : t.descartaveis) {
    EXPECT_EQ(d, absl::AsciiStrToLower(d));
    EXPECT_FALSE(d.empty() || d[0] == '#' || d.find(' ') != std::string::npos) << d;
  }
}

TEST(TabelasDeInicio, TemplatesAreInTheSharedSetAndCarryTheirValues) {
  // Both packages have to start first, since each adds its own templates to the set that the reads
  // and renders below draw from.
  dv::organizacao::IniciaOrganizacao({});
  dv::realtime::Feeds feeds(dv::realtime::Settings{});
  dv::usuario::IniciaUsuario(feeds);
  auto convite = dv::file::TemplateFS().ReadFile("templates/org_invite.jet");
  ASSERT_TRUE(convite.ok()) << convite.status();
  EXPECT_NE(convite->find("{{ .ConfirmLink }}"), std::string::npos);

  // One template with the fields it must show: each name in valores becomes a text to look for,
  // each in chaves a true flag that is set but not looked for.
  struct Caso {
    std::string arquivo;
    std::vector<std::string> valores;
    std::vector<std::string> chaves = {};  // flags set true
  };
  const std::vector<std::string> revenda = {
      "AppName",           "AppInitial",   "RevendaName", "OrgName",     "OrgCpfCnpj",
      "OrgIdentification", "OrgAddress",   "ClientName",  "ClientEmail", "Goal",
      "CurrentSystem",     "RegisteredAt", "LogoUrl",     "AccessLink",  "SiteHost"};
  // This second list is revenda plus RevendaId, so a field added to revenda is demanded of both
  // templates.
  std::vector<std::string> interno = revenda;
  interno.push_back("RevendaId");
  const std::vector<std::string> troca = {"AppName",           "LogoUrl",         "PrimaryColor",
                                          "SecondaryColor",    "Greeting",        "Name",
                                          "Message",           "CodeLabel",       "Code",
                                          "ButtonLabel",       "ConfirmLink",     "ExpirationLabel",
                                          "Expiration",        "IgnoreMessage",   "Regards",
                                          "AllRightsReserved", "AutomaticMessage"};
  const std::vector<Caso> casos = {
      {"org-deletion.jet",
       {"AppName", "Name", "OrgInitial", "OrgName", "ConfirmLink", "ValidadeHoras"}},
      {"org-registration.jet",
       {"AppName", "UserName", "OrgName", "OrgIdentification", "OrgCpfCnpj", "LogoUrl",
        "PrimaryColor", "AccessLink", "SiteHost"}},
      {"org-registration-revenda.jet", revenda, {"Transferida"}},
      {"org-registration-tavimore.jet", interno},
      {"org_invite.jet",
       {"AppName", "Name", "OrgName", "OrgInitial", "ConfirmLink", "TempPassword", "RejectLink"}},
      {"revenda-boas-vindas.jet", {"RevendaName", "CodigoRevenda", "LinkCadastro", "AccessLink"}},
      {"whitelabel-decision.jet",
       {"Titulo", "Cor", "RevendaName", "Mensagem", "SystemName", "Note", "AccessLink"},
       {"TemNote", "TemAcesso"}},
      {"email-2fa-device.jet",
       {"AppName", "Title", "Greeting", "Name", "Intro", "DeviceName", "Instructions", "Code",
        "ExpiresIn", "IgnoreMessage", "Regards", "Team", "AllRightsReserved", "AutomaticMessage"}},
      {"email-change-current.jet", troca},
      {"email-change-new.jet", troca},
      {"email-confirmation.jet",
       {"AppName", "LogoUrl", "PrimaryColor", "Eyebrow", "Greeting", "Name", "WelcomeMessage",
        "ConfirmationInstructions", "ConfirmationCode", "ConfirmLink", "ConfirmLinkLabel",
        "OrAccessAt", "AccessLink", "ThankYouMessage", "IgnoreMessage", "Regards", "Team",
        "AllRightsReserved", "SiteHost"}},
      {"email-forgot-password.jet",
       {"AppName", "LogoUrl", "PrimaryColor", "Title", "Eyebrow", "Greeting", "Name",
        "RequestReceived", "ClickButton", "ResetLink", "ResetPassword", "ExpiresIn", "IgnoreEmail",
        "LoginMessage", "Regards", "AllRightsReserved", "SiteHost"}},
      {"email-new-device.jet",
       {"AppName", "Name", "Device", "Browser", "When", "Location", "Code", "ExpiresIn",
        "ProtectUrl"}},
      {"email-password-changed.jet",
       {"AppName", "LogoUrl", "PrimaryColor", "Title", "Eyebrow", "Greeting", "Name", "Message",
        "NotMe", "NotMeLink", "NotMeButton", "IgnoreMessage", "Regards", "AllRightsReserved",
        "AutomaticMessage", "SiteHost"}},
  };
  // The equal sizes here and the membership check in the loop work together: as casos names no
  // file twice, a template added to either list without a case here fails the test.
  std::set<std::string> todos(std::begin(dv::organizacao::kTemplates),
                              std::end(dv::organizacao::kTemplates));
  todos.insert(std::begin(dv::usuario::kTemplates), std::end(dv::usuario::kTemplates));
  EXPECT_EQ(todos.size(), casos.size());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    EXPECT_TRUE(todos.contains(c.arquivo));
    nlohmann::json dados = nlohmann::json::object();
    for (const auto& v : c.valores) dados[v] = "valor" + v;
    for (const auto& k : c.chaves) dados[k] = true;
    auto html = dv::jet::RenderTemplate("templates/" + c.arquivo, dv::tpl::Value(),
                                        dv::tpl::Value::Json(std::move(dados)));
    ASSERT_TRUE(html.ok()) << html.status();
    EXPECT_TRUE(html->starts_with("<!DOCTYPE html>"));
    for (const auto& v : c.valores)
      EXPECT_NE(html->find("valor" + v), std::string::npos) << v << " não aparece";
  }
  // Optional items stay out when empty; the new-device code has its default.
  auto sem = dv::jet::RenderTemplate(
      "templates/email-new-device.jet", dv::tpl::Value(),
      dv::tpl::Value::Json(nlohmann::json{{"AppName", "Loja"}, {"Code", "1234"}}));
  ASSERT_TRUE(sem.ok()) << sem.status();
  // ExpiresIn and Browser are left out of the data: the "10 minutos" must then come from the
  // template, and the "Navegador" label must go with its value.
  EXPECT_NE(sem->find("10 minutos"), std::string::npos);
  EXPECT_EQ(sem->find("Navegador"), std::string::npos);
}

TEST(TabelasDeInicio, ChatWidgetPatternsReadASnippet) {
  auto p = dv::organizacao::CompilaPadroesDoChat({"embed.chat.test", "wa.me"});
  ASSERT_TRUE(p.ok()) << p.status();
  // padrao points into p without owning the pattern, so p has to outlive the cases.
  struct Caso {
    const re2::RE2* padrao;
    std::string texto;
    std::string captura;  // "" with casa = false: no match
    bool casa = true;
  };
  // The refusals show the limits. "x-1" fails since widget_id takes letters and digits up to the
  // closing quote. '123' is under the ten digits a number needs. The link with 17 digits fails
  // too: the pattern takes at most 15 and then wants a word boundary, which isn't there between
  // two digits, while the ? after 5585999990000 gives one.
  const std::vector<Caso> casos = {
      {p->widget_id.get(), R"(var widget_id = 'Ab12cD';)", "Ab12cD"},
      {p->widget_id.get(), R"(widget_id="x-1")", "", false},
      {p->script_mais_widget.get(), R"(s.src = "//embed.chat.test/script/widget/" + widget_id;)",
       ""},
      {p->script_mais_widget.get(), R"(s.src = "//outro.test/script/widget/" + widget_id;)", "",
       false},
      {p->script_com_id.get(), R"(src='//embed.chat.test/script/widget/Zz9'>)", "Zz9"},
      {p->whatsapp_number.get(), R"(const whatsappNumber = "5585999990000";)", "5585999990000"},
      {p->whatsapp_number.get(), R"(whatsappNumber = '123')", "", false},
      {p->link_com_variavel.get(), R"(href="https://wa.me/${whatsappNumber}")", ""},
      {p->link_com_numero.get(), R"(href="https://wa.me/5585999990000?text=oi")", "5585999990000"},
      {p->link_com_numero.get(), R"(href="https://wa.me/55859999900001234")", "", false},
      {p->central_de_suporte.get(),
       R"(<script src="https://suporte.loja.test/api/supportcenter/widget/rev_1/a-b/w.js"></script>)",
       "https://suporte.loja.test"},
  };
  for (const Caso& c : casos) {
    std::string captura;
    // PartialMatch fails when given more outputs than the pattern has groups, so
    // script_mais_widget and link_com_variavel, which have none, are matched without captura.
    // central_de_suporte has two groups; passing one output reads just the first, the scheme and
    // host.
    const bool casou = c.padrao->NumberOfCapturingGroups() > 0
                           ? re2::RE2::PartialMatch(c.texto, *c.padrao, &captura)
                           : re2::RE2::PartialMatch(c.texto, *c.padrao);
    EXPECT_EQ(casou, c.casa) << c.texto;
    if (c.casa) {
      EXPECT_EQ(captura, c.captura) << c.texto;
    }
  }
  // Without a configured chat host any host is read.
  auto qualquer = dv::organizacao::CompilaPadroesDoChat({});
  ASSERT_TRUE(qualquer.ok());
  EXPECT_TRUE(re2::RE2::PartialMatch(R"("//outro.test/script/widget/" + widget_id)",
                                     *qualquer->script_mais_widget));

  const auto rotulos = dv::organizacao::RotulosDasColecoes();
  EXPECT_EQ(rotulos.size(), 6u);
  EXPECT_EQ(rotulos.at(::org::ORG_GROUP_COLLECTION_PLANO_CONTAS), "plano de contas");
  EXPECT_FALSE(rotulos.contains(::org::ORG_GROUP_COLLECTION_UNSPECIFIED));
}

TEST(TabelasDeInicio, UserTablesAndTheSessionTopic) {
  dv::realtime::Feeds feeds(dv::realtime::Settings{});
  const auto t = dv::usuario::IniciaUsuario(feeds);
  dv::usuario::IniciaUsuario(feeds);  // the topic is registered once: a second start is harmless
  EXPECT_EQ(t.protecoes, (std::set<std::string>{"login_lockout", "confirmation_lockout",
                                                "forgot_email_throttle", "device_code_throttle"}));
  // A vector and not a set, so the order of the statuses is checked along with their labels.
  EXPECT_EQ(t.situacoes, (std::vector<std::pair<std::string, std::string>>{
                             {"USER_STATUS_ACTIVE", "Ativo"},
                             {"USER_STATUS_INACTIVE", "Inativo"},
                             {"USER_STATUS_BLOCKED", "Bloqueado"},
                             {"USER_STATUS_PENDING", "Convite pendente"}}));

  auto canal = dv::usuario::CanalDaSessao({"ORG1", "U1", {}});
  ASSERT_TRUE(canal.ok());
  EXPECT_EQ(*canal, "session-update-ORG1-U1");

  const dv::Context ctx;
  auto inscritas = feeds.ResolveSubscriptions(ctx, {"session"}, false, "ORG1", "U1", {});
  ASSERT_TRUE(inscritas.ok()) << inscritas.status();
  ASSERT_EQ(inscritas->size(), 1u);
  // Same text as CanalDaSessao gave: if the two drifted apart, updates sent to one channel
  // wouldn't reach subscribers of the other.
  EXPECT_EQ((*inscritas)[0].Channel, "session-update-ORG1-U1");
  EXPECT_EQ((*inscritas)[0].Presence, 0);
  // Either id missing is enough to refuse the session topic; otherwise the channel name would lack
  // a part, as in "session-update-ORG1-".
  for (const auto& [org, usuario] :
       std::vector<std::pair<std::string, std::string>>{{"ORG1", ""}, {"", "U1"}}) {
    auto recusa = feeds.ResolveSubscriptions(ctx, {"session"}, false, org, usuario, {});
    ASSERT_FALSE(recusa.ok());
    EXPECT_NE(recusa.status().message().find("sessao nao identificada"), std::string::npos)
        << recusa.status();
  }
  EXPECT_FALSE(feeds.ResolveSubscriptions(ctx, {"session"}, true, "ORG1", "U1", {}).ok());

  // The name service is replaceable; the system's answers the local host.
  auto locais = t.dns.enderecos("localhost");
  ASSERT_TRUE(locais.ok()) << locais.status();
  // Which loopback address comes back, IPv4 or IPv6, depends on the machine, so either will do.
  EXPECT_TRUE(std::find_if(locais->begin(), locais->end(), [](const std::string& a) {
                return a == "127.0.0.1" || a == "::1";
              }) != locais->end());
  // Just checks that an mx lookup is set; it isn't called, so the test needs no mail records from
  // outside.
  EXPECT_TRUE(t.dns.mx);
}

}  // namespace
