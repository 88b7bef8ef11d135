/*
 * Turns scheduled tasks into HTTP tasks of Google Cloud Tasks and sets that queue up from the
 * configuration. InitFromConfig resolves the callback address, fills a CloudTasksConfig and hands
 * it to a factory; the resulting provider goes into the Scheduler only on success.
 * CloudTasksProvider::New checks both addresses before the first request, then creates the queue
 * if it is missing and waits for it. Schedule, Cancel and the queue setup all send their requests
 * through Chama, which adds the access token and turns HTTP errors into statuses. Those statuses
 * drive the special cases: a missing queue, a task that already exists, a task already gone.
 */
#include "apps/scheduler/cloud_tasks.h"

#include <thread>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/log.h"
#include "file/files.h"
#include "integrations/google/erros.h"
#include "str/strings.h"

namespace dv::scheduler {

namespace {

// substr clamps the length, so an s shorter than p compares unequal instead of reading past its
// end.
bool ComecaCom(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The code the API names in its error body, else the HTTP status's.
absl::StatusCode CodigoDaResposta(int http, const nlohmann::json& corpo) {
  std::string status;
  // Each level is checked first: on a const json, operator[] with a missing key is undefined
  // behaviour, and get on another type throws.
  if (corpo.is_object() && corpo.contains("error") && corpo["error"].is_object()) {
    const auto& e = corpo["error"];
    if (e.contains("status") && e["status"].is_string()) status = e["status"].get<std::string>();
  }
  return gcp::CodigoDoErro(status, http);
}

// The literal "Z" holds because the zone is UTC. %E*S writes only the fractional digits needed:
// Unix time 1700000000.5 gives 2023-11-14T22:13:20.5Z.
std::string HoraRfc3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%d%ET%H:%M:%E*SZ", t, absl::UTCTimeZone());
}

requests::ClientOptions OpcoesDoCliente() {
  requests::ClientOptions o;
  o.timeout = absl::Seconds(30);
  // A redirect comes back as a plain 3xx answer, which Chama reports as an error, so the bearer
  // header is not carried on to an address that EnderecoSeguro has not seen.
  o.follow_redirects = false;
  return o;
}

}  // namespace

bool EnderecoSeguro(std::string_view url) {
  if (ComecaCom(url, "https://")) return true;
  if (!ComecaCom(url, "http://")) return false;
  std::string_view resto = url.substr(7);
  resto = resto.substr(0, resto.find_first_of("/?#"));
  if (auto arroba = resto.rfind('@'); arroba != std::string_view::npos)
    resto.remove_prefix(arroba + 1);
  std::string_view host = resto;
  if (ComecaCom(host, "[")) {
    // An IPv6 host has colons of its own, so it is cut after "]" and not at the first ":". Without
    // a "]", npos + 1 wraps to 0, the host becomes empty and is refused.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (!ComecaCom(host, "127.")) return false;
  // The "127." prefix alone would also admit names: "127.0.0.1.example.com" fails at "example",
  // and "127.0.1" ends with three parts.
  int partes = 0;
  for (std::string_view h = host; !h.empty();) {
    const size_t ponto = h.find('.');
    const std::string_view p = h.substr(0, ponto);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    ++partes;
    h = ponto == std::string_view::npos ? std::string_view() : h.substr(ponto + 1);
  }
  return partes == 4;
}

CloudTasksProvider::CloudTasksProvider(CloudTasksConfig cfg,
                                       std::shared_ptr<gcp::FonteDeToken> credenciais)
    : cfg_(std::move(cfg)), credenciais_(std::move(credenciais)), cliente_(OpcoesDoCliente()) {}

absl::StatusOr<std::shared_ptr<CloudTasksProvider>> CloudTasksProvider::New(
    const Context& ctx, CloudTasksConfig cfg, std::shared_ptr<gcp::FonteDeToken> credenciais) {
  // The queue's API sees the access token; the callback address, the admin token.
  for (const std::string* url : {&cfg.Endpoint, &cfg.BaseURL}) {
    if (!EnderecoSeguro(*url)) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "o agendador não envia tokens sem https: %s (só http para esta máquina)", *url));
    }
  }
  // A plain new, because the constructor is private and std::make_shared could not reach it.
  std::shared_ptr<CloudTasksProvider> p(
      new CloudTasksProvider(std::move(cfg), std::move(credenciais)));
  p->EnsureQueueExists(ctx);
  return p;
}

// Serves both as the path after "/v2/" and as the resource name inside request bodies.
std::string CloudTasksProvider::QueuePath() const {
  return absl::StrFormat("projects/%s/locations/%s/queues/%s", cfg_.ProjectID, cfg_.LocationID,
                         cfg_.QueueID);
}

// An empty corpo means a request without body or Content-Type. Failures to get a token or to reach
// the server return with their own status; only an HTTP answer outside 200-299 goes through
// CodigoDaResposta.
absl::StatusOr<nlohmann::json> CloudTasksProvider::Chama(const Context& ctx,
                                                         const std::string& metodo,
                                                         const std::string& caminho,
                                                         const std::string& corpo) const {
  // Asked for on each call and not kept here, so the long wait for the queue uses whatever token
  // the source gives at that moment.
  auto token = credenciais_->Pega();
  if (!token.ok()) return token.status();
  requests::ClientRequest r;
  r.method = metodo;
  r.url = cfg_.Endpoint + "/v2/" + caminho;
  r.headers = {{"Authorization", "Bearer " + token->access_token}};
  if (!corpo.empty()) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = corpo;
  }
  auto resposta = cliente_.Do(ctx, r);
  if (!resposta.ok()) return resposta.status();
  // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, handled
  // below. An empty body is read as "{}".
  auto j = nlohmann::json::parse(resposta->body.empty() ? "{}" : resposta->body, nullptr, false);
  if (resposta->status >= 200 && resposta->status < 300) {
    // A 2xx answer counts as success even when its body is not JSON; callers then get an empty
    // object.
    return j.is_discarded() ? nlohmann::json::object() : j;
  }
  std::string mensagem = resposta->status_text;
  if (!j.is_discarded() && j.contains("error") && j["error"].is_object() &&
      j["error"].contains("message") && j["error"]["message"].is_string())
    mensagem = j["error"]["message"].get<std::string>();
  return absl::Status(CodigoDaResposta(resposta->status, j.is_discarded() ? nlohmann::json() : j),
                      mensagem);
}

// Reads the queue, creates it when it is missing, then polls until it can be read. It returns
// nothing: each failure is logged and the provider is still built, so later Schedule calls report
// their own errors.
void CloudTasksProvider::EnsureQueueExists(const Context& ctx) {
  const std::string fila = QueuePath();
  auto lida = Chama(ctx, "GET", fila, "");
  if (lida.ok()) return;
  // Only kNotFound leads to a creation. Other failures, such as a refused permission, say nothing
  // about whether the queue exists, so they go straight to the wait.
  if (lida.status().code() != absl::StatusCode::kNotFound) {
    log::Warn(
        absl::StrFormat("Nao foi possivel verificar fila %s (code=%s); aguardando inicializacao",
                        cfg_.QueueID, CodeName(lida.status().code())),
        {log::Err(lida.status())});
  } else {
    log::Info(absl::StrFormat("Fila %s nao encontrada, criando...", cfg_.QueueID));
    const std::string pai =
        absl::StrFormat("projects/%s/locations/%s", cfg_.ProjectID, cfg_.LocationID);
    auto criada = Chama(ctx, "POST", pai + "/queues", nlohmann::json{{"name", fila}}.dump());
    // Neither kind of creation failure returns: the queue may still become readable, and the loop
    // below decides.
    if (!criada.ok() && criada.status().code() == absl::StatusCode::kFailedPrecondition) {
      log::Info(
          absl::StrFormat("Criacao da fila %s bloqueada recentemente; aguardando inicializacao",
                          cfg_.QueueID),
          {log::Err(criada.status())});
    } else if (!criada.ok()) {
      log::Warn(
          absl::StrFormat("Nao foi possivel criar a fila %s (pode ja existir ou sem permissao)",
                          cfg_.QueueID),
          {log::Err(criada.status())});
    }
  }
  // The deadline is tested after a read, so there is at least one read even with a zero wait. With
  // 180 s and pauses of 5 s there are at most about 37 reads, fewer when the calls are slow.
  const absl::Time prazo = absl::Now() + cfg_.EsperaDaFila;
  while (true) {
    auto pronta = Chama(ctx, "GET", fila, "");
    if (pronta.ok()) {
      log::Info(absl::StrFormat("Fila %s pronta para agendamento", cfg_.QueueID));
      return;
    }
    if (absl::Now() >= prazo) {
      log::Warn(absl::StrFormat("Fila %s nao ficou pronta apos aguardar", cfg_.QueueID),
                {log::Err(pronta.status())});
      return;
    }
    absl::SleepFor(cfg_.PausaDaFila);
  }
}

absl::Status CloudTasksProvider::Schedule(const Context& ctx, const Task& t) {
  auto payload = TaskJson(t);
  if (!payload.ok()) {
    return absl::Status(payload.status().code(), "erro ao serializar payload da task: " +
                                                     std::string(payload.status().message()));
  }
  nlohmann::json headers = {{"Content-Type", "application/json"}};
  if (!cfg_.DispatchToken.empty()) headers["Token"] = cfg_.DispatchToken;
  nlohmann::json http = {{"url", cfg_.BaseURL + kRotaDeDespacho},
                         {"httpMethod", "POST"},
                         {"headers", headers},
                         {"body", file::EncodeBase64(*payload)}};
  if (!cfg_.OIDCAccount.empty()) {
    http["oidcToken"] = {{"serviceAccountEmail", cfg_.OIDCAccount},
                         {"audience", cfg_.OIDCAudience}};
  }
  nlohmann::json tarefa = {{"scheduleTime", HoraRfc3339(t.ScheduleAt)}, {"httpRequest", http}};
  // A name taken from the id lets the queue refuse duplicates and lets Cancel find the task. With
  // an empty id the service picks the name.
  if (const std::string id = SanitizeTaskID(t.ID); !id.empty())
    tarefa["name"] = QueuePath() + "/tasks/" + id;
  auto criada = Chama(ctx, "POST", QueuePath() + "/tasks", nlohmann::json{{"task", tarefa}}.dump());
  if (criada.ok()) {
    log::Info("Cloud Task criada com sucesso",
              {{"task_name", t.Name},
               {"schedule_at", HoraRfc3339(t.ScheduleAt)},
               {"cloud_task", criada->value("name", std::string())}});
    return absl::OkStatus();
  }
  // The same id was queued before, so a repeated scheduling counts as done. The queued task is
  // left as it is, with its earlier time and data.
  if (criada.status().code() == absl::StatusCode::kAlreadyExists) {
    log::Debug("Cloud Task já agendada para este momento",
               {{"task_name", t.Name}, {"task_id", t.ID}});
    return absl::OkStatus();
  }
  return absl::Status(criada.status().code(),
                      absl::StrFormat("erro ao criar Cloud Task para tarefa %s: %s", t.Name,
                                      criada.status().message()));
}

// The id goes through the same SanitizeTaskID as in Schedule, or the names would not match. A
// blank id makes no request, and a task that is already gone counts as cancelled.
absl::Status CloudTasksProvider::Cancel(const Context& ctx, std::string_view id) {
  const std::string limpo = SanitizeTaskID(id);
  if (limpo.empty()) return absl::OkStatus();
  auto r = Chama(ctx, "DELETE", QueuePath() + "/tasks/" + limpo, "");
  if (!r.ok() && r.status().code() != absl::StatusCode::kNotFound) {
    return absl::Status(r.status().code(), absl::StrFormat("erro ao cancelar Cloud Task %s: %s",
                                                           limpo, r.status().message()));
  }
  if (r.ok()) log::Info("Cloud Task cancelada", {{"task_id", limpo}});
  return absl::OkStatus();
}

absl::Status CloudTasksProvider::Close() { return absl::OkStatus(); }

std::optional<std::string> ResolveDispatchBaseURL(const config::ConfigModel& cfg) {
  for (const char* chave : {"api.http.host", "host", "apiHost"}) {
    std::string s = str::TrimSpace(cfg.Text(chave));
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (s.size() >= 4 && s.compare(s.size() - 4, 4, "/api") == 0) s.resize(s.size() - 4);
    // A value without a scheme does not end the search; the next key is tried.
    if (ComecaCom(s, "http://") || ComecaCom(s, "https://")) return s;
  }
  return std::nullopt;
}

absl::StatusOr<std::shared_ptr<Provider>> ProviderDoAmbiente(const Context& ctx,
                                                             const CloudTasksConfig& cfg) {
  auto credenciais = gcp::CredenciaisDoAmbiente({"https://www.googleapis.com/auth/cloud-platform"});
  if (!credenciais.ok()) return Wrap(credenciais.status(), "erro ao criar cliente Cloud Tasks");
  auto p = CloudTasksProvider::New(ctx, cfg, gcp::ComReuso(*credenciais));
  if (!p.ok()) return p.status();
  return std::shared_ptr<Provider>(*p);
}

void InitFromConfig(Scheduler& s, const config::ConfigModel* cfg,
                    const FabricaDeProvider& fabrica) {
  // Checked first, so a repeated call neither builds a second provider nor waits for the queue
  // again. Each early return below leaves s without one.
  if (s.HasProvider()) return;
  if (cfg == nullptr || !cfg->Bool("message_broker.cloud_tasks.enabled")) return;
  auto base = ResolveDispatchBaseURL(*cfg);
  if (!base) {
    log::Error(
        "Scheduler: sem host absoluto (api.http.host ou host) para o callback do Cloud Tasks; "
        "agendamento desativado");
    return;
  }
  CloudTasksConfig c;
  c.ProjectID = cfg->Text("message_broker.cloud_tasks.project_id");
  c.LocationID = cfg->Text("message_broker.cloud_tasks.location_id");
  c.QueueID = cfg->Text("message_broker.cloud_tasks.queue_id");
  c.BaseURL = *base;
  // The queue's API: Google's, unless the settings name another (a stand-in).
  if (std::string e = str::TrimSpace(cfg->Text("message_broker.cloud_tasks.endpoint"));
      !e.empty()) {
    while (!e.empty() && e.back() == '/') e.pop_back();
    c.Endpoint = std::move(e);
  }
  c.DispatchToken = cfg->Text("security.admin.token");
  c.OIDCAccount = str::TrimSpace(cfg->Text("security.authz.producer_oidc_account"));
  c.OIDCAudience = str::TrimSpace(cfg->Text("security.authz.producer_oidc_audience"));
  // The audience defaults to the full callback URL, the same text Schedule uses as the task's
  // address.
  if (c.OIDCAudience.empty()) c.OIDCAudience = *base + kRotaDeDespacho;
  // With the default factory this call blocks while the queue is awaited, up to three minutes or
  // somewhat more. The background context ties it to no request.
  auto p = fabrica(Background(), c);
  if (!p.ok()) {
    log::Error("Erro ao inicializar provider Cloud Tasks do scheduler", {log::Err(p.status())});
    return;
  }
  s.Init(*p);
  log::Info("Scheduler: provider Cloud Tasks inicializado");
}

}  // namespace dv::scheduler
