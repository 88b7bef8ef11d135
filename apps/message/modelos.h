// The company's message templates: the listing that merges the catalogue's
// system templates with the stored ones and marks, per send type and
// channel, the default and the chosen sending account; the company's
// choices; and the resolution and rendering modules send with.
//
//   auto r = msgtemplate::Render(servico, ctx, "vendas.cliente.sem_comprar",
//                                apps::message::CHANNEL_EMAIL, escolhido, tpl::ToValue(dados));
//   // r->assunto, r->conteudo (a whole HTML document for e-mail), r->integracao
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "apps/message/catalogo_envios.h"
#include "apps/messagetemplate/template_settings.pb.h"
#include "dao/crud.h"
#include "grpc/plugins/service/crud_server.h"
#include "nlohmann/json.hpp"

namespace dv::msgtemplate {

using Settings = ::apps::messagetemplate::TemplateSettings;

inline constexpr char kMessageTemplateService[] = "apps.message.template.MessageTemplateService";
inline constexpr char kColecaoDeModelos[] = "message_templates";
inline constexpr char kColecaoDeConfiguracoes[] = "message_template_settings";
inline constexpr char kNaoInicializados[] = "modelos de mensagem não inicializados";
// Stored templates one listing reads unless the request asks for more.
inline constexpr int64_t kLimiteDaLista = 500;

// The key of the company's choices: send type, "|", the channel's value name.
std::string DefaultKey(std::string_view event_type, Channel canal);

// Whether a template satisfies every condition, on the fields the template
// screen filters by (name, channel, subject, eventType, isDefault,
// systemDefault, whatsappOfficial.status); any other field fails it.
bool AtendeAoFiltro(const tplpb::MessageTemplate& t,
                    const google::protobuf::RepeatedPtrField<::condition>& condicoes);

// Whether a is older than b: the earlier creation time, else the smaller id.
bool MaisAntigo(const tplpb::MessageTemplate& a, const tplpb::MessageTemplate& b);

class Service {
 public:
  // templates: the CRUD server of the stored MessageTemplate records (of
  // kMessageTemplateService); configuracoes: the Settings records, one per
  // company.
  Service(std::shared_ptr<const Catalogo> catalogo, std::shared_ptr<crud::CrudServer> templates,
          std::shared_ptr<dao::Crud> configuracoes);

  // System and stored templates of the request, completed with the
  // catalogue's names, searched by the filter's main text, sorted, with
  // is_default and integration_id marked from the company's settings and
  // the filter's isDefault conditions applied after marking.
  absl::StatusOr<tplpb::ListMessageTemplateResponse> List(
      const Context& ctx, tplpb::ListMessageTemplateRequest req) const;

  // The company's settings (empty ones when none are stored).
  absl::StatusOr<Settings> GetSettings(const Context& ctx) const;
  // Sets (or, with an empty value, clears) one entry of the company's
  // default templates or accounts, under the settings' record lock.
  absl::Status SetDefaultTemplate(const Context& ctx, const std::string& chave,
                                  const std::string& id) const;
  absl::Status SetDefaultIntegration(const Context& ctx, const std::string& chave,
                                     const std::string& id) const;

  // When set and true for a request, resolution takes the system template.
  std::function<bool(const Context& ctx)> system_only;

  const Catalogo& catalogo() const { return *catalogo_; }
  crud::CrudServer& templates() const { return *templates_; }

 private:
  absl::Status AlteraConfiguracao(const Context& ctx,
                                  const std::function<void(Settings&)>& altera) const;
  absl::Status MarkDefaults(const Context& ctx, std::vector<tplpb::MessageTemplate>& modelos) const;

  std::shared_ptr<const Catalogo> catalogo_;
  std::shared_ptr<crud::CrudServer> templates_;
  std::shared_ptr<dao::Crud> configuracoes_;
};

// The template a send uses: the one of id (system ids count) or the
// company's default for the send type and channel. s may be null (no
// template service in this deployment).
absl::StatusOr<tplpb::MessageTemplate> Resolve(const Service* s, const Context& ctx,
                                               std::string_view event_type, Channel canal,
                                               std::string_view template_id);

struct Montado {
  std::string assunto;
  std::string conteudo;
  std::string integracao;  // the chosen account (Render only)
};

// Fills a template with the data: the subject unescaped; an e-mail content
// with values HTML-escaped and wrapped as a whole document, other channels
// unescaped. A company template's fault is FAILED_PRECONDITION with its
// name and a sentence for the user; a system template's is INTERNAL.
absl::StatusOr<Montado> RenderRecord(const tplpb::MessageTemplate* t, const tpl::Value& dados);
// Resolve, then RenderRecord, with the template's account.
absl::StatusOr<Montado> Render(const Service* s, const Context& ctx, std::string_view event_type,
                               Channel canal, std::string_view template_id,
                               const tpl::Value& dados);

// A complete HTML document around a body that lacks one: its style blocks
// in the head, the rest in the body. Blank text or text with an <html> tag
// comes back unchanged.
std::string WrapEmailDocument(std::string_view texto);

// A JSON object as a record: its keys are the fields, and a field it lacks
// is an error of the template (not an empty value); nested objects too.
tpl::Value RegistroDeJson(nlohmann::json objeto);

}  // namespace dv::msgtemplate
