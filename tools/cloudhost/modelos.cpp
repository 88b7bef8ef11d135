#include "tools/cloudhost/modelos.h"

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/integrations/integrations.pb.h"
#include "apps/message/catalogo_envios.h"
#include "apps/message/modelo_oficial.h"
#include "apps/message/modelos.h"
#include "base/strings.h"
#include "dao/sqlite/json/doc_codec.h"
#include "grpc/status_errors.h"
#include "jet/jet.h"
#include "str/strings.h"

namespace dv::cloudhost {
namespace {

using json = nlohmann::json;
namespace msg = ::apps::message;
namespace tplpb = ::apps::message::template_;
using msgtemplate::Catalogo;

constexpr char kNomeDaPrevia[] = "Pré-visualização";

absl::Status DefinicaoInvalida(size_t i, std::string_view motivo) {
  return absl::InvalidArgumentError(
      absl::StrFormat("tipos de envio: definição %d inválida: %s", i + 1, ToAbsl(motivo)));
}

std::string Texto(const json& d, const char* campo) {
  auto it = d.find(campo);
  return it != d.end() && it->is_string() ? it->get<std::string>() : "";
}

// A company template as it is stored: the catalogue's and the listing's
// fields are theirs, never the company's; the send type's key in the form
// resolution looks it up by; official data normalised.
void Prepara(const Context&, crud::Message& m) {
  auto& t = static_cast<tplpb::MessageTemplate&>(m);
  t.set_event_type(absl::AsciiStrToLower(str::TrimSpace(t.event_type())));
  t.set_system_default(false);
  t.set_is_default(false);
  t.clear_event_type_name();
  t.clear_category();
  t.clear_category_priority();
  t.clear_integration_id();
  if (t.has_whatsapp_official()) msgtemplate::NormalizeOfficial(t.mutable_whatsapp_official());
}

// A company template must be of a registered send type and channel and
// compile; an official one must keep Meta's rules.
absl::Status Confere(const Catalogo& catalogo, validation::Validation& v,
                     const tplpb::MessageTemplate& t) {
  auto tipo = catalogo.LookupEventType(t.event_type());
  if (tipo == nullptr) {
    v.AddMessage("%s", {"tipo de envio desconhecido: " + t.event_type()});
    return absl::OkStatus();
  }
  if (!tipo->SupportsChannel(t.channel())) {
    v.AddMessage("%s",
                 {absl::StrCat("tipo de envio ", t.event_type(), " não tem modelo para o canal ",
                               msgtemplate::NomeDoCanal(t.channel()))});
    return absl::OkStatus();
  }
  for (const auto& [parte, texto] :
       {std::pair<const char*, std::string>{"assunto", t.subject()}, {"conteúdo", t.content()}}) {
    if (auto st = jet::ParseString(texto); !st.ok()) {
      v.AddMessage("%s", {absl::StrCat("O modelo de mensagem '", t.name(), "' tem um erro no ",
                                       parte, ": ", jet::UserError(st))});
    }
  }
  if (t.channel() == msg::CHANNEL_WHATSAPP_OFFICIAL) msgtemplate::ValidateOfficial(v, t);
  return absl::OkStatus();
}

// The template of an id as the listing gives it (system ids count).
absl::StatusOr<tplpb::MessageTemplate> ModeloListado(const msgtemplate::Service& s,
                                                     const Context& ctx, const std::string& id) {
  if (str::TrimSpace(id).empty()) {
    return grpcutil::ErrorInvalidArgument("informe o id do modelo de mensagem");
  }
  tplpb::ListMessageTemplateRequest req;
  req.add_ids(id);
  auto lista = s.List(ctx, std::move(req));
  if (!lista.ok()) return lista.status();
  for (const auto& t : lista->messagetemplatelist()) {
    if (t.id() == id) return t;
  }
  return grpcutil::ErrorNotFound("modelo de mensagem não encontrado");
}

absl::StatusOr<tplpb::PreviewResponse> Previa(const msgtemplate::Service& s, const Context& ctx,
                                              const tplpb::PreviewRequest& r) {
  tplpb::MessageTemplate t;
  if (!str::TrimSpace(r.id()).empty()) {
    auto listado = ModeloListado(s, ctx, r.id());
    if (!listado.ok()) return listado.status();
    t = *std::move(listado);
  } else {
    t.set_event_type(absl::AsciiStrToLower(str::TrimSpace(r.event_type())));
    t.set_channel(r.channel());
    t.set_subject(r.subject());
    t.set_content(r.content());
    t.set_name(kNomeDaPrevia);
  }
  auto tipo = s.catalogo().LookupEventType(t.event_type());
  if (tipo == nullptr) {
    return grpcutil::ErrorInvalidArgument("tipo de envio desconhecido: " + t.event_type());
  }
  auto dados = tipo->SampleData(ctx);
  if (!dados.ok()) return dados.status();
  auto montado = msgtemplate::RenderRecord(&t, *dados);
  if (!montado.ok()) return montado.status();
  tplpb::PreviewResponse out;
  out.set_channel(t.channel());
  out.set_subject(montado->assunto);
  if (t.channel() == msg::CHANNEL_EMAIL) {
    out.set_html(montado->conteudo);
  } else {
    out.set_text(montado->conteudo);
  }
  return out;
}

}  // namespace

absl::Status RegistraTiposDeEnvio(Catalogo& catalogo, std::string_view texto) {
  const json lista = json::parse(texto, nullptr, false);
  if (!lista.is_array()) {
    return absl::InvalidArgumentError("tipos de envio: o arquivo não é uma lista JSON");
  }
  for (size_t i = 0; i < lista.size(); ++i) {
    const json& d = lista[i];
    if (!d.is_object()) return DefinicaoInvalida(i, "não é um objeto");
    msgtemplate::EventType t;
    t.Key = Texto(d, "key");
    t.Name = Texto(d, "name");
    t.Category = Texto(d, "category");
    if (auto p = d.find("categoryPriority"); p != d.end()) {
      if (!p->is_number_integer()) return DefinicaoInvalida(i, "categoryPriority não é inteiro");
      const int64_t n = p->get<int64_t>();
      if (n < INT32_MIN || n > INT32_MAX)
        return DefinicaoInvalida(i, "categoryPriority fora da faixa");
      t.CategoryPriority = static_cast<int32_t>(n);
    }
    const json variaveis = d.value("variables", json::array());
    const json modelos = d.value("templates", json::array());
    if (!variaveis.is_array() || !modelos.is_array()) {
      return DefinicaoInvalida(i, "variables e templates são listas");
    }
    for (const json& v : variaveis) {
      tplpb::TemplateVariable var;
      if (auto st = dao::sqlitejson::DecodeJson(v.dump(), &var); !st.ok()) {
        return DefinicaoInvalida(i, ToStd(st.message()));
      }
      t.Variables.push_back(std::move(var));
    }
    for (const json& m : modelos) {
      if (m.is_null()) {
        t.Templates.emplace_back(std::nullopt);
        continue;
      }
      tplpb::MessageTemplate modelo;
      if (auto st = dao::sqlitejson::DecodeJson(m.dump(), &modelo); !st.ok()) {
        return DefinicaoInvalida(i, ToStd(st.message()));
      }
      t.Templates.emplace_back(std::move(modelo));
    }
    if (auto a = d.find("sample"); a != d.end() && a->is_object()) {
      t.SampleData = [amostra = *a](const Context&) -> absl::StatusOr<tpl::Value> {
        return msgtemplate::RegistroDeJson(amostra);
      };
    }
    catalogo.Register(std::move(t));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<msgtemplate::Service>> ServicoDeModelos(Ambiente& a) {
  if (a.modelos != nullptr) return a.modelos;
  auto catalogo = a.catalogo;
  if (catalogo == nullptr) return absl::InternalError("catálogo de tipos de envio ausente");
  auto templates = crud::CrudServer::New(
      msgtemplate::kMessageTemplateService,
      a.store(msgtemplate::kColecaoDeModelos, tplpb::MessageTemplate::default_instance()));
  if (!templates.ok()) return templates.status();
  (*templates)->OnInputParse = Prepara;
  (*templates)->OnValidate = [catalogo](const Context&, validation::Validation& v,
                                        const crud::Message& m) {
    return Confere(*catalogo, v, static_cast<const tplpb::MessageTemplate&>(m));
  };
  a.modelos = std::make_shared<msgtemplate::Service>(
      catalogo, *templates,
      a.store(msgtemplate::kColecaoDeConfiguracoes, msgtemplate::Settings::default_instance()));
  return a.modelos;
}

absl::StatusOr<app::RegisterFunc> RegistroDeModelos(Ambiente& a) {
  auto servico_ou = ServicoDeModelos(a);
  if (!servico_ou.ok()) return servico_ou.status();
  std::shared_ptr<msgtemplate::Service> servico = *std::move(servico_ou);
  // The template screen's saved filter, once its send types are known.
  a.catalogo->AddFilters();
  auto contas = a.integracoes;

  return [servico, contas](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    const std::string base = absl::StrCat("/", msgtemplate::kMessageTemplateService, "/");
    if (auto st = servico->templates().Register(t, api::Transports::kAll,
                                                {"Create", "Update", "Delete", "Get"});
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<tplpb::ListMessageTemplateRequest, tplpb::ListMessageTemplateResponse>(
            base + "List",
            [servico](Context& ctx, const tplpb::ListMessageTemplateRequest& r) {
              return servico->List(ctx, r);
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<tplpb::SetDefaultRequest, tplpb::SetDefaultResponse>(
            base + "SetDefault",
            [servico](Context& ctx, const tplpb::SetDefaultRequest& r)
                -> absl::StatusOr<tplpb::SetDefaultResponse> {
              auto modelo = ModeloListado(*servico, ctx, r.id());
              if (!modelo.ok()) return modelo.status();
              if (auto st = servico->SetDefaultTemplate(
                      ctx, msgtemplate::DefaultKey(modelo->event_type(), modelo->channel()),
                      modelo->id());
                  !st.ok()) {
                return st;
              }
              tplpb::SetDefaultResponse out;
              out.set_result("modelo padrão definido");
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<tplpb::SetIntegrationRequest, tplpb::SetIntegrationResponse>(
            base + "SetIntegration",
            [servico, contas](Context& ctx, const tplpb::SetIntegrationRequest& r)
                -> absl::StatusOr<tplpb::SetIntegrationResponse> {
              const std::string chave = absl::AsciiStrToLower(str::TrimSpace(r.event_type()));
              auto tipo = servico->catalogo().LookupEventType(chave);
              if (tipo == nullptr) {
                return grpcutil::ErrorInvalidArgument("tipo de envio desconhecido: " + chave);
              }
              if (!tipo->SupportsChannel(r.channel())) {
                return grpcutil::ErrorInvalidArgument(
                    absl::StrCat("tipo de envio ", chave, " não tem modelo para o canal ",
                                 msgtemplate::NomeDoCanal(r.channel())));
              }
              const std::string conta = str::TrimSpace(r.integration_id());
              if (!conta.empty()) {
                // Only an account of the organisation: another's id reads as none.
                ::integrations::GetRequest g;
                g.set_id(conta);
                auto lida = contas->Get(ctx, g);
                if (!lida.ok()) {
                  if (lida.status().code() == absl::StatusCode::kNotFound) {
                    return grpcutil::ErrorFailedPrecondition("conta de envio não encontrada");
                  }
                  return lida.status();
                }
              }
              if (auto st = servico->SetDefaultIntegration(
                      ctx, msgtemplate::DefaultKey(chave, r.channel()), conta);
                  !st.ok()) {
                return st;
              }
              tplpb::SetIntegrationResponse out;
              out.set_result("conta de envio definida");
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<tplpb::ListEventTypesRequest, tplpb::ListEventTypesResponse>(
            base + "ListEventTypes",
            [servico](Context&, const tplpb::ListEventTypesRequest& r)
                -> absl::StatusOr<tplpb::ListEventTypesResponse> {
              tplpb::ListEventTypesResponse out;
              for (auto& e : servico->catalogo().EventTypes(r.channel())) {
                *out.add_eventtypelist() = std::move(e);
              }
              return out;
            });
        !st.ok()) {
      return st;
    }
    if (auto st = t.Handle<tplpb::PreviewRequest, tplpb::PreviewResponse>(
            base + "Preview",
            [servico](Context& ctx, const tplpb::PreviewRequest& r) {
              return Previa(*servico, ctx, r);
            });
        !st.ok()) {
      return st;
    }
    if (auto st = api::RegisterUnimplemented(t, msgtemplate::kMessageTemplateService); !st.ok()) {
      return st;
    }
    return mux.RegisterService(t, msgtemplate::kMessageTemplateService);
  };
}

}  // namespace dv::cloudhost
