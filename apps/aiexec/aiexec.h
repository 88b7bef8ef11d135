// The road of every AI call: the company's own AI integration when the call
// or the company's record of the function names one, else the platform's AI
// of the function's gateway record (with its fallback, chosen at resolution
// only: a call that failed at the vendor is never retried). JSON answers cut
// out and decoded into the caller's record, and the company test of a text
// function.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "apps/ai/aigateway/aigateway.pb.h"
#include "apps/ai/aigateway/resolucao.h"
#include "base/context.h"
#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"

namespace google::protobuf {
class Message;
}

namespace dv::aiexec {

// The user's chosen AI integration and model on the call's context (trimmed;
// empty leaves the context as it is).
Context WithIntegration(const Context& ctx, std::string_view integration_id);
Context WithModel(const Context& ctx, std::string_view model);

// The resolved execution of one call.
struct LlmExecution {
  std::string IntegrationID;
  std::string Provider;
  std::string Model;
  std::string APIKey;
  std::string BaseURL;
};

// Credential, base address and model of an integration (the model given,
// else its "model" field, else the provider's first default model).
absl::StatusOr<LlmExecution> ResolveLLMExecution(const ::integrations::Integration* integration,
                                                 std::string_view provider, std::string_view model);

class Executor : public std::enable_shared_from_this<Executor> {
 public:
  Executor(std::shared_ptr<const aigateway::Resolucao> resolucao,
           std::shared_ptr<const llm::Registro> registro)
      : resolucao_(std::move(resolucao)), registro_(std::move(registro)) {}

  // The wrapper bound to an AI function key: a chat provider's StreamChat
  // whose answers on failure are the execution's own texts. The result is
  // empty on every failure.
  absl::Status StreamChat(const Context& ctx, const std::string& function_key, llm::StreamInput in,
                          const llm::OnDelta& on_delta, llm::StreamResult* out) const;

  // Runs the function and decodes the JSON object of its answer with
  // `decode` (the cut-out text).
  using Decodificador = std::function<absl::Status(const std::string& json)>;
  absl::Status GenerateJSON(const Context& ctx, const std::string& function_key,
                            const Decodificador& decode, const llm::StreamInput& in) const;
  // Into a record: keys matched to its JSON names without regard to case,
  // unknown keys ignored, a value of the wrong kind a failure.
  absl::Status GenerateJSON(const Context& ctx, const std::string& function_key,
                            google::protobuf::Message* record, const llm::StreamInput& in) const;

  // The company test of a text function (the gateway's TestFunction).
  absl::StatusOr<::ai::aigateway::TestFunctionResponse> TesteNaEmpresa(
      const Context& ctx, const ::ai::aigateway::TestFunctionRequest& r) const;
  aigateway::TestFunctionHook TestHook() const;

  // The models of the company integration given, else of the function's
  // primary integration; `padrao` on the model a call without one takes.
  absl::StatusOr<::ai::aigateway::ListFunctionModelsResponse> ListFunctionModels(
      const Context& ctx, const ::ai::aigateway::ListFunctionModelsRequest& r) const;

 private:
  absl::Status ComIntegracaoDaEmpresa(const Context& ctx, const std::string& id,
                                      const std::string& model, const llm::OnDelta& on_delta,
                                      llm::StreamInput in, llm::StreamResult* out) const;
  absl::StatusOr<LlmExecution> ExecucaoNativa(const Context& ctx, const std::string& key,
                                              const std::string& model) const;

  std::shared_ptr<const aigateway::Resolucao> resolucao_;
  std::shared_ptr<const llm::Registro> registro_;
};

// Decodes a JSON object into a record as GenerateJSON does.
absl::Status DecodificaRegistro(const std::string& json, google::protobuf::Message* record);

}  // namespace dv::aiexec
