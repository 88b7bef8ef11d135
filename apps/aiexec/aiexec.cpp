/*
 * Runs the calls to AI providers for a function key: picks integration, credential and model,
 * streams the chat and turns failures into texts for the user. A choice on the context comes
 * first, then the company's own record of the function, then the platform's gateway record, so
 * WithIntegration and WithModel must be applied before StreamChat. GenerateJSON and TesteNaEmpresa
 * both go through StreamChat, and GenerateJSON then cuts out and decodes the JSON.
 * ListFunctionModels shares the credential step but reads neither the context's choice nor the
 * company's record. The executor keeps nothing about a call between calls.
 */
#include "apps/aiexec/aiexec.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"

namespace dv::aiexec {
namespace {

using json = nlohmann::json;
namespace gw = ::ai::aigateway;

// Both keys are written by WithIntegration and WithModel and read back by Valor as std::string;
// key and type must stay the same on both sides or the choice is not found.
constexpr char kIntegracaoCtx[] = "dv.aiexec.integracao";
constexpr char kModeloCtx[] = "dv.aiexec.modelo";
constexpr char kIaDoSistemaIndisponivel[] =
    "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma integração "
    "de IA da sua empresa (Integrações).";
constexpr char kNaoRespondeu[] = "A IA não respondeu. Tente novamente em instantes.";
constexpr char kForaDoFormato[] = "A IA respondeu fora do formato esperado. Tente novamente.";

std::string Trim(std::string_view s) { return std::string(absl::StripAsciiWhitespace(ToAbsl(s))); }
std::string NormalizeService(std::string_view s) { return AsciiLower(Trim(s)); }

// An absent value and an empty one look the same to the caller.
std::string Valor(const Context& ctx, const char* chave) {
  const auto* v = ctx.Value<std::string>(chave);
  return v == nullptr ? "" : *v;
}

// Tells a call that was ended on the caller's side from one the provider failed, so that the first
// is not blamed on the integration.
bool ContextoEncerrado(const Context& ctx, const absl::Status& st) {
  return ctx.done() || Is(st, llm::ErrStreamingCancelado);
}

// The keys of a JSON object renamed to the record's JSON names (case
// ignored), keys the record lacks dropped, nested records likewise.
json Renomeia(const json& j, const google::protobuf::Descriptor* d) {
  // A value that is no object goes through unchanged, which leaves it to the protobuf parser to
  // reject a wrong kind.
  if (!j.is_object()) return j;
  json out = json::object();
  for (auto it = j.begin(); it != j.end(); ++it) {
    const google::protobuf::FieldDescriptor* campo = nullptr;
    // For a field max_tokens, "MaxTokens" matches through the JSON name maxTokens and "MAX_TOKENS"
    // through the field name. Two spellings of one field write the same output key; objects are
    // walked in key order, so of "Nome" and "nome" the latter stays.
    const std::string chave = AsciiLower(it.key());
    for (int i = 0; i < d->field_count() && campo == nullptr; ++i) {
      const auto* f = d->field(i);
      if (AsciiLower(f->json_name()) == chave || AsciiLower(f->name()) == chave) campo = f;
    }
    if (campo == nullptr) continue;
    const json& v = it.value();
    // The keys of a map are data and must not be renamed, and the google.protobuf types have JSON
    // forms of their own, such as a string for a Timestamp. Both are copied as they are.
    if (campo->message_type() != nullptr && !campo->is_map() &&
        campo->message_type()->file()->package() != "google.protobuf") {
      if (campo->is_repeated() && v.is_array()) {
        json lista = json::array();
        for (const auto& item : v) lista.push_back(Renomeia(item, campo->message_type()));
        out[campo->json_name()] = std::move(lista);
      } else {
        out[campo->json_name()] = Renomeia(v, campo->message_type());
      }
    } else {
      out[campo->json_name()] = v;
    }
  }
  return out;
}

absl::Status ServicoSemTexto(std::string_view provider) {
  return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
      "O serviço '%s' ainda não gera texto no sistema. Escolha outra integração ou use a IA do "
      "sistema.",
      provider));
}

}  // namespace

// A blank id cannot clear a choice that is already on the context; it leaves the earlier one in
// force. WithModel behaves likewise.
Context WithIntegration(const Context& ctx, std::string_view id) {
  const std::string t = Trim(id);
  return t.empty() ? ctx : ctx.WithValue<std::string>(kIntegracaoCtx, t);
}

Context WithModel(const Context& ctx, std::string_view model) {
  const std::string t = Trim(model);
  return t.empty() ? ctx : ctx.WithValue<std::string>(kModeloCtx, t);
}

// Works from the integration's stored fields without calling the provider, so success does not
// mean the credential is accepted. Provider, credential and model are required; the base address
// may stay empty.
absl::StatusOr<LlmExecution> ResolveLLMExecution(const ::integrations::Integration* i,
                                                 std::string_view provider_in,
                                                 std::string_view model) {
  if (i == nullptr) return Error("integração de IA não informada para execução");
  std::string provider = NormalizeService(provider_in);
  if (provider.empty()) provider = NormalizeService(i->service());
  if (provider.empty()) return Errorf("integração '%s' sem provider resolvido", i->id());
  std::string chave;
  // Integrations stored before the token moved keep it in the deprecated field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const std::string* c :
       {&i->token_info().access_token(), &i->access_token(), &i->client_id(), &i->secret_id()}) {
    // The first non-blank value in list order wins: with a blank token_info and an access_token of
    // "abc", the key is "abc" and neither client_id nor secret_id is used.
    if (chave.empty()) chave = Trim(*c);
  }
#pragma GCC diagnostic pop
  if (chave.empty()) return Errorf("integração '%s' sem credencial de acesso configurada", i->id());
  std::string base;
  if (auto it = i->connection_field_values().find("base_url");
      it != i->connection_field_values().end()) {
    base = Trim(it->second);
  }
  // An explicit "base_url" field goes before the endpoint's token_url.
  if (base.empty() && i->has_endpoint()) base = Trim(i->endpoint().token_url());
  std::string modelo = Trim(model);
  if (modelo.empty()) {
    if (auto it = i->connection_field_values().find("model");
        it != i->connection_field_values().end()) {
      modelo = Trim(it->second);
    }
  }
  if (modelo.empty()) {
    const auto& padrao = llm::GetDefaultModels(provider);
    // The order of the provider's default list matters, as its first entry serves whenever neither
    // call nor integration names a model.
    if (!padrao.empty()) modelo = padrao.front();
  }
  if (modelo.empty()) {
    return Errorf("integração '%s' sem modelo resolvido para execução", i->id());
  }
  return LlmExecution{i->id(), provider, modelo, chave, base};
}

// Resolves the platform's execution for a function. Every failure becomes the same text for the
// user, since a company cannot repair the platform's setup; the actual cause goes to the log only.
absl::StatusOr<LlmExecution> Executor::ExecucaoNativa(const Context& ctx, const std::string& key,
                                                      const std::string& model) const {
  absl::StatusOr<LlmExecution> exec = [&]() -> absl::StatusOr<LlmExecution> {
    auto g = resolucao_->ResolveAIGateway(ctx, key);
    if (!g.ok()) return g.status();
    // The call's model replaces only the primary's. If the fallback takes over, it runs with the
    // model of its own record, as the requested one may belong to another provider.
    if (!model.empty()) g->PrimaryModel = model;
    auto primaria = ResolveLLMExecution(g->PrimaryIntegration ? &*g->PrimaryIntegration : nullptr,
                                        g->Provider, g->PrimaryModel);
    // The fallback steps in when the primary yields no execution, for instance because it has no
    // credential. It does not help when ResolveAIGateway itself fails, nor when the provider later
    // rejects the call.
    if (primaria.ok() || !g->FallbackIntegration) return primaria;
    return ResolveLLMExecution(&*g->FallbackIntegration, g->FallbackProvider, g->FallbackModel);
  }();
  if (!exec.ok()) {
    log::Warn(
        "IA do sistema indisponível: função do AI Gateway ou integração do shared tenant não "
        "configurada",
        {log::Err(exec.status()), {"functionId", key}});
    return grpcutil::ErrorFailedPrecondition(kIaDoSistemaIndisponivel);
  }
  return exec;
}

// From here on there is no way back to the platform's AI: once a company integration is named, a
// failure is reported and never answered by another integration. `in` is taken by value because
// credential, address and model are written into it.
absl::Status Executor::ComIntegracaoDaEmpresa(const Context& ctx, const std::string& id,
                                              const std::string& model,
                                              const llm::OnDelta& on_delta, llm::StreamInput in,
                                              llm::StreamResult* out) const {
  auto integracao = resolucao_->IntegracaoDaEmpresa(ctx, id);
  if (!integracao.ok()) return integracao.status();
  auto exec = ResolveLLMExecution(&*integracao, NormalizeService(integracao->service()), model);
  if (!exec.ok()) return exec.status();
  auto provider = registro_->GetProvider(exec->Provider);
  if (!provider.ok()) {
    return ServicoSemTexto(exec->Provider);
  }
  in.APIKey = exec->APIKey;
  in.BaseURL = exec->BaseURL;
  in.Model = exec->Model;
  in.BaseURLDaEmpresa = true;  // the company chose it
  absl::Status st = (*provider)->StreamChat(ctx, in, on_delta, out);
  if (st.ok()) return st;
  // Must come before the provider messages below; otherwise a user who cancelled would be told to
  // check the key and the balance.
  if (ContextoEncerrado(ctx, st)) return st;
  // Told apart from other failures because the remedy is another integration, not a new key or
  // more credit.
  if (Is(st, llm::ErrAnexoNaoLido)) {
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "A integração de IA escolhida (%s) não lê imagem. Escolha outra ou use a IA do sistema.",
        exec->Provider));
  }
  // The provider's own error stays in the log; the user's text names just provider and model.
  log::Warn("provedor não atendeu a chamada na integração de IA da empresa",
            {log::Err(st),
             {"integrationId", exec->IntegrationID},
             {"provider", exec->Provider},
             {"model", exec->Model}});
  return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
      "O provedor da sua integração de IA (%s, modelo %s) não atendeu a chamada. Confira a chave, "
      "o saldo da conta e o modelo em Integrações.",
      exec->Provider, exec->Model));
}

// The answer is gathered in a local result and handed over only on success. Pieces that on_delta
// has already received cannot be taken back, so a caller that shows them must handle a later
// failure itself. `out` must not be null.
absl::Status Executor::StreamChat(const Context& ctx, const std::string& key, llm::StreamInput in,
                                  const llm::OnDelta& on_delta, llm::StreamResult* out) const {
  llm::StreamResult r;
  absl::Status st = [&]() -> absl::Status {
    std::string integracao = Valor(ctx, kIntegracaoCtx), modelo = Valor(ctx, kModeloCtx);
    // The company's record counts only when the context names neither integration nor model. A
    // context with just a model therefore skips the record and runs that model on the platform's
    // integration.
    if (integracao.empty() && modelo.empty()) {
      auto propria = resolucao_->FuncaoDaEmpresa(ctx, key);
      if (!propria.ok()) return grpcutil::ErrorInternal(ToStd(propria.status().message()));
      if (propria->has_value()) {
        // The record may name a model without an integration; the empty id then leads to the
        // platform path below, with the company's model in place of the gateway's.
        integracao = (*propria)->integration_id();
        modelo = (*propria)->primary_model();
      }
    }
    if (!integracao.empty()) {
      return ComIntegracaoDaEmpresa(ctx, integracao, modelo, on_delta, std::move(in), &r);
    }
    auto exec = ExecucaoNativa(ctx, key, modelo);
    if (!exec.ok()) return exec.status();
    auto provider = registro_->GetProvider(exec->Provider);
    if (!provider.ok()) {
      return Wrapf(provider.status(), "provider LLM '%s' não disponível", exec->Provider);
    }
    in.APIKey = exec->APIKey;
    in.BaseURL = exec->BaseURL;
    in.Model = exec->Model;
    in.BaseURLDaEmpresa = false;  // the operator's platform integration
    absl::Status s = (*provider)->StreamChat(ctx, in, on_delta, &r);
    // Only this provider error gets a text of its own here. Others are returned as they come, and
    // GenerateJSON and TesteNaEmpresa turn them into the general message.
    if (Is(s, llm::ErrAnexoNaoLido)) {
      log::Warn("função do AI Gateway recebeu anexo que o provedor configurado não lê",
                {{"functionId", key}, {"provider", exec->Provider}, {"model", exec->Model}});
      return grpcutil::ErrorFailedPrecondition(
          "A IA do sistema ainda não está configurada para ler esse tipo de arquivo. Tente mais "
          "tarde ou use uma integração de IA da sua empresa.");
    }
    return s;
  }();
  *out = st.ok() ? std::move(r) : llm::StreamResult();
  return st;
}

// Business-rule statuses pass through because their text is meant for the user; other call
// failures are logged and replaced by a general one. The streamed pieces are discarded, since JSON
// can be decoded only once the answer is complete.
absl::Status Executor::GenerateJSON(const Context& ctx, const std::string& key,
                                    const Decodificador& decode, const llm::StreamInput& in) const {
  llm::StreamResult r;
  if (auto st = StreamChat(
          ctx, key, in, [](std::string_view) {}, &r);
      !st.ok()) {
    if (grpcutil::ErrorIsBusinessRule(st)) return st;
    log::Error("falha na chamada de IA", {log::Err(st), {"functionId", key}});
    return grpcutil::ErrorInternal(kNaoRespondeu);
  }
  const std::string recorte = llm::ExtractJSON(r.Content);
  if (recorte.empty()) {
    log::Error("IA respondeu sem JSON", {{"functionId", key}, {"content", r.Content}});
    return grpcutil::ErrorInternal(kForaDoFormato);
  }
  // `decode` sees the cut-out JSON, not the whole answer, and its error is only logged: the user
  // gets one of the two texts below.
  absl::Status st = decode(recorte);
  if (st.ok()) return st;
  const log::Fields campos = {log::Err(st),
                              {"functionId", key},
                              {"content", recorte},
                              {"stopReason", r.StopReason},
                              {"outputTokens", r.OutputTokens}};
  // The stop reason is consulted only after decoding failed, so a cut answer that still decodes is
  // accepted. A missing reason counts as cut. With "length" the user reads that the AI did not
  // finish; with "stop" the same broken text is reported as a format error.
  const bool cortada =
      r.StopReason.empty() || r.StopReason == "max_tokens" || r.StopReason == "length";
  if (!cortada) {
    log::Error("IA respondeu JSON inválido", campos);
    return grpcutil::ErrorInternal(kForaDoFormato);
  }
  log::Warn("IA respondeu JSON incompleto", campos);
  return grpcutil::ErrorInternal("A IA não terminou a resposta. Tente novamente.");
}

// The record is left untouched when the text is no JSON object. A failure after that point leaves
// it cleared or partly filled, so its content should be used only on success.
absl::Status DecodificaRegistro(const std::string& texto, google::protobuf::Message* record) {
  json j = json::parse(texto, nullptr, false);
  // Parsing runs with exceptions off, and malformed text gives a discarded value that is no
  // object. Broken JSON and a top-level array thus end in the same error.
  if (!j.is_object()) return Error("o JSON da resposta não é um objeto legível");
  record->Clear();
  google::protobuf::util::JsonParseOptions o;
  // Renomeia drops unknown keys only in the records it walks; this covers what it copies as is,
  // such as records held as values of a map.
  o.ignore_unknown_fields = true;
  const auto st = google::protobuf::util::JsonStringToMessage(
      Renomeia(j, record->GetDescriptor()).dump(), record, o);
  if (!st.ok()) return Error(std::string(st.message()));
  return absl::OkStatus();
}

// The lambda keeps the raw pointer, which is sound because decoding takes place before the call
// returns.
absl::Status Executor::GenerateJSON(const Context& ctx, const std::string& key,
                                    google::protobuf::Message* record,
                                    const llm::StreamInput& in) const {
  return GenerateJSON(
      ctx, key, [record](const std::string& j) { return DecodificaRegistro(j, record); }, in);
}

// Checks everything it can before a provider is called. The function must exist on the platform; a
// company's own record of it is not enough.
absl::StatusOr<gw::TestFunctionResponse> Executor::TesteNaEmpresa(
    const Context& ctx_in, const gw::TestFunctionRequest& req) const {
  const std::string prompt = Trim(req.prompt());
  if (prompt.empty()) return grpcutil::ErrorInvalidArgument("Escreva o texto do teste.");
  const std::string modelo = Trim(req.model());
  if (modelo.empty()) return grpcutil::ErrorInvalidArgument("Escolha o modelo do teste.");
  const std::string key = Trim(req.function_id());
  auto funcao = resolucao_->FuncaoDaPlataforma(key);
  if (!funcao.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar a função de IA: ", funcao.status().message()));
  }
  if (!funcao->has_value()) {
    return grpcutil::ErrorInvalidArgument(absl::StrFormat("A função de IA '%s' não existe.", key));
  }
  if ((*funcao)->function_type() != "text") {
    return grpcutil::ErrorInvalidArgument("O teste é só para funções de texto.");
  }
  // The model is never blank here, so StreamChat skips the company's record: without an
  // integration id the test runs on the platform's AI, unless the incoming context already names
  // an integration.
  const Context ctx = WithModel(WithIntegration(ctx_in, req.integration_id()), modelo);
  // Taken before StreamChat, so the reported latency includes resolving the integration as well as
  // the provider's answer.
  const absl::Time inicio = absl::Now();
  llm::StreamInput in;
  in.Messages = {{"user", prompt}};
  llm::StreamResult r;
  if (auto st = StreamChat(ctx, key, std::move(in), nullptr, &r); !st.ok()) {
    if (grpcutil::ErrorIsBusinessRule(st)) return st;
    log::Error("teste de função do AI Gateway da empresa falhou",
               {log::Err(st), {"functionId", key}, {"model", modelo}});
    return grpcutil::ErrorInternal(kNaoRespondeu);
  }
  gw::TestFunctionResponse out;
  out.set_content(r.Content);
  out.set_input_tokens(r.InputTokens);
  out.set_output_tokens(r.OutputTokens);
  out.set_latency_ms(absl::ToInt64Milliseconds(absl::Now() - inicio));
  out.set_model(modelo);
  return out;
}

// The hook shares ownership and keeps the executor alive as long as it is held. The executor must
// already belong to a shared_ptr, or shared_from_this throws.
aigateway::TestFunctionHook Executor::TestHook() const {
  auto self = shared_from_this();
  return [self](const Context& ctx, const gw::TestFunctionRequest& r) {
    return self->TesteNaEmpresa(ctx, r);
  };
}

// An integration id goes before a function id when both are given. For a function only the primary
// integration is asked: unlike in ExecucaoNativa, the fallback does not step in when the primary
// has no credential.
absl::StatusOr<gw::ListFunctionModelsResponse> Executor::ListFunctionModels(
    const Context& ctx, const gw::ListFunctionModelsRequest& req) const {
  absl::StatusOr<LlmExecution> exec = [&]() -> absl::StatusOr<LlmExecution> {
    if (!Trim(req.integration_id()).empty()) {
      auto i = resolucao_->IntegracaoDaEmpresa(ctx, Trim(req.integration_id()));
      if (!i.ok()) return i.status();
      // The empty model makes the integration's "model" field or the provider's first default the
      // one marked as `padrao`.
      return ResolveLLMExecution(&*i, NormalizeService(i->service()), "");
    }
    if (Trim(req.function_id()).empty()) {
      return grpcutil::ErrorInvalidArgument("Informe a função de IA ou a integração.");
    }
    auto g = resolucao_->ResolveAIGateway(ctx, req.function_id());
    if (!g.ok()) {
      log::Warn(
          "IA do sistema indisponível: função do AI Gateway ou integração do shared tenant "
          "não configurada",
          {log::Err(g.status()), {"functionId", req.function_id()}});
      return grpcutil::ErrorFailedPrecondition(kIaDoSistemaIndisponivel);
    }
    // Dereferenced without a test because ResolveGatewayFromRecord sets the primary integration on
    // every success.
    return ResolveLLMExecution(&*g->PrimaryIntegration, g->Provider, g->PrimaryModel);
  }();
  if (!exec.ok()) {
    // Statuses that already carry a meaning are kept. A remaining plain error keeps its message
    // and becomes a failed precondition.
    if (grpcutil::ErrorIsBusinessRule(exec.status()) || !IsPlain(exec.status())) {
      return exec.status();
    }
    return grpcutil::ErrorFailedPrecondition(std::string(exec.status().message()));
  }
  auto provider = registro_->GetProvider(exec->Provider);
  if (!provider.ok()) {
    return ServicoSemTexto(exec->Provider);
  }
  auto modelos = (*provider)->ListModels(ctx, exec->APIKey, exec->BaseURL);
  if (!modelos.ok()) {
    log::Warn("lista de modelos da integração de IA falhou",
              {log::Err(modelos.status()),
               {"integrationId", exec->IntegrationID},
               {"provider", exec->Provider}});
    return grpcutil::ErrorFailedPrecondition(absl::StrFormat(
        "O provedor da integração de IA (%s) não listou os modelos. Confira a chave em "
        "Integrações.",
        exec->Provider));
  }
  gw::ListFunctionModelsResponse out;
  for (const auto& m : *modelos) {
    auto* f = out.add_models();
    f->set_model(m);
    // With the models "a" and "b" listed and "b" resolved, only "b" is marked. If the provider
    // does not list the resolved model, no entry is.
    f->set_padrao(m == exec->Model);
  }
  return out;
}

}  // namespace dv::aiexec
