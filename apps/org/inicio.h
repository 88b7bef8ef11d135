// What the organisation package builds when the program starts: its e-mail
// templates in the shared template set, the patterns that read a reseller's
// chat-widget snippet and the labels of the company-group collections. The
// cloud's organisation services read them; the terminal builds them all the
// same and uses none.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/org/org.pb.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace dv::config {
class ConfigModel;
}  // namespace dv::config

namespace dv::organizacao {

// The hosts a snippet's addresses must name: the outside live-chat service's
// (empty: any host) and the click-to-chat links'.
struct HostsDoChat {
  std::string chat;
  std::string click_to_chat = "wa.me";
};
// From "apps.org.chat_widget.host" and "apps.org.chat_widget.click_to_chat_host";
// an unset key keeps the default above.
HostsDoChat HostsDoChatDaConfiguracao(const config::ConfigModel& cfg);

// The seven patterns over a chat-widget snippet; quotes single or double.
struct PadroesDoChat {
  std::shared_ptr<const re2::RE2> widget_id;           // widget_id = "ab12": captures ab12
  std::shared_ptr<const re2::RE2> script_mais_widget;  // "//host/script/widget/" + widget_id
  std::shared_ptr<const re2::RE2> script_com_id;       // "//host/script/widget/ab12": ab12
  std::shared_ptr<const re2::RE2> whatsapp_number;     // whatsappNumber = "5585…": the number
  std::shared_ptr<const re2::RE2> link_com_variavel;   // click-to-chat to ${whatsappNumber}
  std::shared_ptr<const re2::RE2> link_com_numero;     // click-to-chat to a number: the number
  std::shared_ptr<const re2::RE2> central_de_suporte;  // ".../api/supportcenter/widget/a/b/c.js"
};
// Fails when a pattern does not compile.
absl::StatusOr<PadroesDoChat> CompilaPadroesDoChat(const HostsDoChat& hosts);

// 1 "produto" … 6 "plano de contas"; the unspecified kind has none.
std::map<::org::OrgGroupCollection, std::string> RotulosDasColecoes();

// The seven e-mail templates, by file name under "templates/".
inline constexpr std::string_view kTemplates[] = {"org-deletion.jet",
                                                  "org-registration.jet",
                                                  "org-registration-revenda.jet",
                                                  "org-registration-tavimore.jet",
                                                  "org_invite.jet",
                                                  "revenda-boas-vindas.jet",
                                                  "whitelabel-decision.jet"};

struct TabelasDaOrganizacao {
  PadroesDoChat chat;
  std::map<::org::OrgGroupCollection, std::string> rotulos;
};
// Adds the templates to file::TemplateFS() (once for the invitations and
// once for the service: the second replaces the first with the same text),
// compiles the patterns (a pattern that does not compile ends the program)
// and builds the labels.
TabelasDaOrganizacao IniciaOrganizacao(const HostsDoChat& hosts);

}  // namespace dv::organizacao
