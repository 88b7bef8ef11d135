// Official WhatsApp templates: a conversation through the official cloud
// API starts only with a template Meta approved, written with numbered
// placeholders ({{1}}, {{2}} …). A message template of that channel keeps
// the Meta data beside its content; here are the rules it must meet before
// it goes to Meta, the numbering of its body and the send-time step that
// turns the approved version and a module's data into what the provider
// sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/message/template/message_template.pb.h"
#include "tpl/value.h"
#include "validation/validation.h"

namespace dv::msgtemplate {

namespace tplpb = ::apps::message::template_;

inline constexpr int kMaxCabecalho = 60;  // header and footer, in characters
inline constexpr int kMaxCorpo = 1024;    // numbered body
inline constexpr int kMaxBotoes = 3;
inline constexpr int kMaxBotoesDeLink = 2;
inline constexpr int kMaxTextoDoBotao = 25;
inline constexpr char kIdiomaPadrao[] = "pt_BR";

// The send-time result of an approved template.
struct OfficialMessage {
  std::string IntegrationID;
  std::string Name;
  std::string Language;
  std::vector<std::string> Params;        // body parameters, in number order
  std::vector<std::string> ButtonParams;  // per button: a dynamic link's tail, else empty
};

// A name as Meta takes it: accents out, lower case, blanks and "-" as "_",
// only a-z, 0-9 and "_" ("Cobrança Link-Pagamento" → "cobranca_link_pagamento").
std::string MetaTemplateName(std::string_view nome);
// Normalises the official data in place (name, category, language, header,
// footer, buttons); nothing for null.
void NormalizeOfficial(tplpb::WhatsAppOfficial* o);

// Refuses conditions, loops, assignments and blank expressions inside one
// placeholder; plain variables, pipes and function calls pass.
absl::Status CheckSimpleExpression(std::string_view expressao);

// The content with each placeholder numbered by first appearance, the
// expressions in number order ("{{ " + inner text + " }}"), and the first
// refused expression.
struct CorpoOficial {
  std::string corpo;
  std::vector<std::string> expressoes;
  absl::Status erro;
};
CorpoOficial OfficialBody(std::string_view conteudo);

// A fixed web link: http(s) with a host.
bool LinkFixo(std::string_view link);

// Adds one message per broken rule of the template's official data and
// content to the collector.
void ValidateOfficial(validation::Validation& v, const tplpb::MessageTemplate& t);

// The version to send with: the approved copy, else the data themselves
// when approved, else null.
const tplpb::WhatsAppOfficial* SendingVersion(const tplpb::MessageTemplate& t);
// The account of the approved copy, else of the data; empty without data.
std::string OfficialIntegrationID(const tplpb::MessageTemplate& t);

// One parameter: the expression rendered without escaping, white space runs
// as one blank, trimmed; empty as "-".
absl::StatusOr<std::string> RenderParam(std::string_view expressao, const tpl::Value& dados);
// The approved template with the data: FAILED_PRECONDITION when nothing
// approved or a link leaves its approved beginning; INVALID_ARGUMENT on a
// parameter that cannot be rendered.
absl::StatusOr<OfficialMessage> RenderOfficial(const tplpb::MessageTemplate& t,
                                               const tpl::Value& dados);

}  // namespace dv::msgtemplate
