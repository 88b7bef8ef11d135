/*
 * Turns the configured hosts into the compiled patterns that read a chat-widget snippet, and puts
 * the organisation e-mail templates into the shared set. Control runs from the configuration to a
 * HostsDoChat and from there to IniciaOrganizacao, which registers the templates, compiles the
 * patterns and returns them with the collection labels. A bad pattern comes back as a status from
 * the compile step and becomes fatal only in IniciaOrganizacao.
 */
#include "apps/org/inicio.h"

#include <re2/re2.h>

#include "absl/strings/str_cat.h"
#include "apps/app/config/config.h"
#include "base/log.h"
#include "file/customfs.h"

const dv::file::EmbeddedFS& TemplatesDaOrganizacao();

namespace dv::organizacao {
namespace {

// An empty host becomes a class that takes one or more characters up to a quote, space or slash. A
// given host is quoted, so the dot in "wa.me" matches a dot and not the x of "waxme".
std::string HostDoPadrao(const std::string& host) {
  return host.empty() ? std::string(R"([^'"\s/]+)") : RE2::QuoteMeta(host);
}

}  // namespace

HostsDoChat HostsDoChatDaConfiguracao(const config::ConfigModel& cfg) {
  HostsDoChat hosts;
  hosts.chat = cfg.Text("apps.org.chat_widget.host");
  if (std::string h = cfg.Text("apps.org.chat_widget.click_to_chat_host"); !h.empty())
    hosts.click_to_chat = std::move(h);
  return hosts;
}

absl::StatusOr<PadroesDoChat> CompilaPadroesDoChat(const HostsDoChat& hosts) {
  const std::string chat = HostDoPadrao(hosts.chat);
  const std::string zap = HostDoPadrao(hosts.click_to_chat);
  // Shared by the two script patterns, which put a quote right before it: "//host/script/widget/"
  // is read, the same address with https: in front is not.
  const std::string script = absl::StrCat(R"(//)", chat, R"(/script/widget/)");
  struct Fonte {
    std::shared_ptr<const RE2>* destino;
    std::string texto;
  };
  PadroesDoChat p;
  const Fonte fontes[] = {
      {&p.widget_id, R"(widget_id\s*=\s*['"]([A-Za-z0-9]+)['"])"},
      {&p.script_mais_widget, absl::StrCat(R"(['"])", script, R"(['"]\s*\+\s*widget_id)")},
      {&p.script_com_id, absl::StrCat(R"(['"])", script, R"(([A-Za-z0-9]+)['"])")},
      {&p.whatsapp_number, R"(whatsappNumber\s*=\s*['"]([0-9]{10,15})['"])"},
      {&p.link_com_variavel, absl::StrCat(R"((?:https?:)?//)", zap, R"(/\$\{whatsappNumber\})")},
      {&p.link_com_numero, absl::StrCat(R"((?:https?:)?//)", zap, R"(/([0-9]{10,15})\b)")},
      {&p.central_de_suporte,
       R"(['"](https?://[^'"\s/]+)(/api/supportcenter/widget/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+\.js)['"])"},
  };
  for (const Fonte& f : fontes) {
    // Quiet stops RE2 from logging a bad pattern itself; the error text travels in the status
    // instead.
    auto re = std::make_shared<const RE2>(f.texto, RE2::Quiet);
    if (!re->ok())
      return absl::InvalidArgumentError(
          absl::StrCat("padrão do chat inválido (", f.texto, "): ", re->error()));
    *f.destino = std::move(re);
  }
  return p;
}

std::map<::org::OrgGroupCollection, std::string> RotulosDasColecoes() {
  return {{::org::ORG_GROUP_COLLECTION_PRODUTO, "produto"},
          {::org::ORG_GROUP_COLLECTION_PESSOA, "pessoa"},
          {::org::ORG_GROUP_COLLECTION_CATEGORIA, "categoria"},
          {::org::ORG_GROUP_COLLECTION_FABRICANTE, "fabricante"},
          {::org::ORG_GROUP_COLLECTION_SERVICO, "servico"},
          {::org::ORG_GROUP_COLLECTION_PLANO_CONTAS, "plano de contas"}};
}

TabelasDaOrganizacao IniciaOrganizacao(const HostsDoChat& hosts) {
  // The invitations' and the service's own registration of the same files.
  for (int vez = 0; vez < 2; ++vez) file::TemplateFS().AddFiles(TemplatesDaOrganizacao());
  auto chat = CompilaPadroesDoChat(hosts);
  if (!chat.ok()) log::Fatal("organização: padrões do chat", {log::Err(chat.status())});
  return {*std::move(chat), RotulosDasColecoes()};
}

}  // namespace dv::organizacao
