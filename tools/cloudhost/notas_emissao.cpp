#include "tools/cloudhost/notas_emissao.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "apps/aiexec/aiexec.h"
#include "apps/app/cache/cache.h"
#include "apps/approval/approval.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/rejeicao_repetida.h"
#include "apps/dfe/nfe/status_sefaz.h"
#include "apps/dfe/nfeentrada/aceite.h"
#include "apps/estoque/produto/servico.h"
#include "apps/eventbus/eventbus.h"
#include "apps/healthcheck/healthcheck.pb.h"
#include "apps/integrations/hub.h"
#include "apps/person/person.pb.h"
#include "google/protobuf/util/json_util.h"
#include "grpc/status_errors.h"
#include "integrations/ai/llm.h"
#include "pb/apps/healthcheck/healthcheck_server.h"
#include "tools/cloudhost/clientes_das_notas.h"

namespace dv::cloudhost {
namespace {

// The availability flags as health-check records of the platform's shared
// tenant, through the health-check line: every process reads the same flags
// whatever company asks.
class SaudeNoHealthcheck final : public nfe::SaudeDosServicos {
 public:
  SaudeNoHealthcheck(std::shared_ptr<const MetodosDasNotas> t, const config::ConfigModel* cfg,
                     models::TokenInterno token)
      : t_(std::move(t)), cfg_(cfg), token_(std::move(token)) {}

  absl::Status Set(const Context& ctx, std::string_view chave, bool ligado,
                   std::string_view descricao) override {
    auto plataforma = hub::SharedTenantContext(&ctx, cfg_, token_);
    if (!plataforma.ok()) return plataforma.status();
    ::healthcheck::SetRequest req;
    req.set_key(std::string(chave));
    req.set_status(ligado ? ::healthcheck::STATUS_ON : ::healthcheck::STATUS_OFF);
    req.set_description(std::string(descricao));
    return t_->Chama<::healthcheck::SetResponse>(*plataforma, Metodo("Set"), req).status();
  }

  absl::StatusOr<std::optional<bool>> Get(const Context& ctx, std::string_view chave) override {
    auto plataforma = hub::SharedTenantContext(&ctx, cfg_, token_);
    if (!plataforma.ok()) return plataforma.status();
    ::healthcheck::GetRequest req;
    req.set_key(std::string(chave));
    auto r = t_->Chama<::healthcheck::GetResponse>(*plataforma, Metodo("Get"), req);
    if (absl::IsNotFound(r.status())) return std::optional<bool>();
    if (!r.ok()) return r.status();
    return std::optional<bool>(r->health_check().status() != ::healthcheck::STATUS_OFF);
  }

 private:
  static std::string Metodo(std::string_view op) {
    return absl::StrCat("/", healthcheck::kHealthCheckService, "/", std::string(op));
  }
  std::shared_ptr<const MetodosDasNotas> t_;
  const config::ConfigModel* cfg_;
  models::TokenInterno token_;
};

// The repeated-rejection counts in the shared cache (cache.redis.*), under
// the cache's own prefix; with the cache off a count reads zero and a write
// is dropped.
class RejeicoesNoCache final : public nfe::ContadorDeRejeicoes {
 public:
  explicit RejeicoesNoCache(std::shared_ptr<app::CacheRedis> cache) : cache_(std::move(cache)) {}

  nfe::RejeicoesIguais Le(std::string_view chave) override {
    nlohmann::json guardado;
    cache_->RedisGet(chave, &guardado);
    nfe::RejeicoesIguais r;
    if (!guardado.is_object()) return r;
    if (auto q = guardado.find("quantidade"); q != guardado.end() && q->is_number_integer())
      r.Quantidade = q->get<int>();
    if (auto m = guardado.find("mensagem"); m != guardado.end() && m->is_string())
      r.Mensagem = m->get<std::string>();
    return r;
  }
  void Grava(std::string_view chave, const nfe::RejeicoesIguais& valor,
             absl::Duration vida) override {
    cache_->RedisSet(chave,
                     nlohmann::json{{"quantidade", valor.Quantidade}, {"mensagem", valor.Mensagem}},
                     vida);
  }

 private:
  std::shared_ptr<app::CacheRedis> cache_;
};

// The explanation's JSON read as the rejection answer reads it.
absl::StatusOr<nfe::Explicacao> Explica(const aiexec::Executor& ia, const Context& ctx,
                                        std::string_view integracao, std::string_view funcao,
                                        std::string_view sistema, std::string_view usuario) {
  llm::StreamInput in;
  in.SystemPrompt = std::string(sistema);
  llm::ChatMessage m;
  m.Role = "user";
  m.Content = std::string(usuario);
  in.Messages.push_back(std::move(m));
  ::nfe::ExplainRejectionResponse lida;
  if (auto st =
          ia.GenerateJSON(aiexec::WithIntegration(ctx, integracao), std::string(funcao), &lida, in);
      !st.ok()) {
    return st;
  }
  nfe::Explicacao e;
  e.Explanation = lida.explanation();
  e.RecommendedActions.assign(lida.recommended_actions().begin(), lida.recommended_actions().end());
  e.Severity = lida.severity();
  return e;
}

}  // namespace

nfe::ClientesDaEmissao ClientesDaEmissaoNoHost(Ambiente& a,
                                               std::shared_ptr<const MetodosDasNotas> t) {
  nfe::ClientesDaEmissao e;
  e.barramento = a.barramento;
  // The product line at each call, whatever the mounting order: the
  // movements join the caller's transaction.
  e.movimentaEstoque = [&a](const Context& ctx, const ::nfe::Nfe& nota, bool entrada) {
    ::produto::AddMovimentacaoEstoqueRequest req;
    for (auto& m : nfeentrada::GeraMovimentacaoEstoque(nota, entrada))
      *req.add_inputmovimento() = std::move(m);
    if (req.inputmovimento_size() == 0) return absl::OkStatus();
    if (!a.produtos) return grpcutil::ErrorFailedPrecondition(produto::kSemServicoDeProdutos);
    return a.produtos->AddMovimentacaoEstoque(ctx, req).status();
  };
  e.sincronizaPessoas = [importa = ImportaPessoasPeloHost(t)](
                            const Context& ctx, const std::vector<::nfe::Nfe>& notas) {
    return importa(ctx, nfe::PessoasDasNotas(notas));
  };
  e.ia = [&a](const Context& ctx, std::string_view integracao, std::string_view funcao,
              std::string_view sistema,
              std::string_view usuario) -> absl::StatusOr<nfe::Explicacao> {
    if (!a.ia) return grpcutil::ErrorFailedPrecondition("a IA do sistema não está montada");
    return Explica(*a.ia, ctx, integracao, funcao, sistema, usuario);
  };
  e.saude = std::make_shared<SaudeNoHealthcheck>(t, a.cfg, a.token_interno);
  e.rejeicoes = std::make_shared<RejeicoesNoCache>(std::make_shared<app::CacheRedis>(
      app::ConfiguracaoDoCache::De(*a.cfg), "cloudhost", a.cfg->Text("env")));
  // A release is an approved record of the approval store, its scope's
  // "valor" the value it lets through.
  e.liberacaoVigente = [aprovacoes = a.store("approval", ::approval::Approval::default_instance())](
                           const Context& ctx, std::string_view tipo,
                           std::string_view chave) -> absl::StatusOr<std::optional<double>> {
    auto concedida = approval::Concedida(aprovacoes, ctx, tipo, chave);
    if (!concedida.ok()) return concedida.status();
    if (!concedida->has_value()) return std::optional<double>();
    return std::optional<double>(approval::ValorConcedido(&**concedida, "valor"));
  };
  e.registraLiberacoes = [catalogo = a.tiposDeLiberacao](std::vector<approval::Type> tipos) {
    if (catalogo) catalogo->RegisterTypes(tipos);
  };
  return e;
}

std::function<absl::Status(const Context&, std::vector<::person::Person>)> ImportaPessoasPeloHost(
    std::shared_ptr<const MetodosDasNotas> t) {
  return [t = std::move(t)](const Context& ctx, std::vector<::person::Person> pessoas) {
    ::person::ImportRequest req;
    req.set_file_name("notas.json");
    nlohmann::json lista = nlohmann::json::array();
    for (const auto& p : pessoas) {
      // The registry's file import tags each person by these flags: one
      // import's people all carry the same tag (customers, or suppliers).
      for (const auto& tag : p.tags()) {
        if (tag.value() == "customer") req.set_cliente(true);
        if (tag.value() == "vendor") req.set_fornecedor(true);
      }
      std::string json;
      if (!google::protobuf::util::MessageToJsonString(p, &json).ok()) continue;
      lista.push_back(nlohmann::json::parse(json));
    }
    req.set_file_string(lista.dump());
    auto r = t->Chama<::person::ImportResponse>(ctx, "/person.PersonService/Import", req);
    return r.ok() ? absl::OkStatus() : r.status();
  };
}

absl::StatusOr<nfe::ClientesDaNota> ClientesDaNotaNoHost(Ambiente& a,
                                                         const nfe::ClientesDaEmissao& emissao) {
  auto c = ClientesDasNotas(a);
  if (!c.ok()) return c.status();
  c->emissao = emissao;
  return c;
}

}  // namespace dv::cloudhost
