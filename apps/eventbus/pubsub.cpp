/*
 * Carries events over Google Pub/Sub through its REST API. PubSubApi makes the JSON calls;
 * PubSubProvider creates topics and subscriptions on demand and publishes to them. With no push
 * endpoint, each Subscribe starts a thread that pulls messages and runs the handler. With one,
 * Subscribe records the handler for PushHandlers to find, tries once to grant the permissions a
 * push needs, and points the subscription at the endpoint. One mutex guards the topic cache and
 * the list of pull threads, another the push handlers. Pull threads use the provider itself, so
 * they are joined before it is destroyed.
 */
#include "apps/eventbus/pubsub.h"

#include <re2/re2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "integrations/google/erros.h"
#include "requests/client.h"
#include "requests/requests.h"

namespace dv::eventbus {

using json = nlohmann::json;

namespace {

// Limits the one call made while the provider is being built.
constexpr absl::Duration kConexao = absl::Seconds(30);
// The limit of a call that names no other.
constexpr absl::Duration kChamada = absl::Seconds(60);
// A pull waits on the server for messages; past this it counts as empty.
constexpr absl::Duration kPull = absl::Seconds(100);
// The thread that pulled a batch also handles it, one message after another, so the tenth message
// waits for nine handlers.
constexpr int kMensagensPorPull = 10;
constexpr char kPapelTokenCreator[] = "roles/iam.serviceAccountTokenCreator";
constexpr char kPapelInvoker[] = "roles/run.invoker";
// Domain of the accounts under which Pub/Sub itself acts in a project; EnsurePushInfrastructure
// puts the project's number in front.
constexpr char kDominioDoAgente[] = "gcp-sa-pubsub.iam.gserviceaccount.com";
// What Pub/Sub reports as the topic of a subscription whose topic was deleted.
constexpr char kTopicoDeletado[] = "_deleted-topic_";

std::string Trim(std::string_view s) {
  return std::string(ToStd(absl::StripAsciiWhitespace(absl::string_view(s.data(), s.size()))));
}

// Decides whether a pull loop tries again or ends. These failures can pass by themselves; others,
// such as a missing subscription or a refused permission, end the loop.
bool Transitorio(const absl::Status& st) {
  return absl::IsUnavailable(st) || absl::IsDeadlineExceeded(st) || absl::IsInternal(st) ||
         absl::IsResourceExhausted(st) || absl::IsAborted(st) || Is(st, requests::ErrUnreachable) ||
         Is(st, requests::ErrTimeout);
}

}  // namespace

// The REST calls of Pub/Sub and of the three administration services.
class PubSubApi {
 public:
  PubSubApi(std::string projeto, PubSubEnderecos enderecos)
      : projeto_(std::move(projeto)), enderecos_(std::move(enderecos)), http_([] {
          // Built in a lambda so that the client gets its options in the initializer list.
          requests::ClientOptions o;
          o.connect_timeout = absl::Seconds(10);
          // 64 << 20 is 67,108,864 bytes, or 64 MiB.
          o.max_body = size_t{64} << 20;
          // Keeps a request, and the token in its header, at the address it was made for.
          o.follow_redirects = false;
          return o;
        }()) {}

  const std::string& projeto() const { return projeto_; }
  // The resource name as JSON bodies carry it, not escaped: project p and event EVT give
  // "projects/p/topics/EVT".
  std::string Topico(const std::string& event) const {
    return absl::StrCat("projects/", projeto_, "/topics/", event);
  }
  // The same form for subscriptions; PushHandlers compares it with the name a push delivery
  // brings.
  std::string Subscription(const std::string& name) const {
    return absl::StrCat("projects/", projeto_, "/subscriptions/", name);
  }
  // The address form escapes each name, so a slash in one cannot change the path. Callers add the
  // verb, such as ":publish", afterwards.
  std::string UrlDoTopico(const std::string& event) const {
    return absl::StrCat(enderecos_.pubsub, "/v1/projects/", requests::PathEscape(projeto_),
                        "/topics/", requests::PathEscape(event));
  }
  std::string UrlDaSubscription(const std::string& name) const {
    return absl::StrCat(enderecos_.pubsub, "/v1/projects/", requests::PathEscape(projeto_),
                        "/subscriptions/", requests::PathEscape(name));
  }
  const PubSubEnderecos& enderecos() const { return enderecos_; }

  // The token source, built on first use.
  absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> Credenciais() {
    // Held while the source is built, so threads arriving together build it once. A failure is not
    // stored: the next call tries again.
    std::lock_guard lock(token_mu_);
    if (!token_) {
      if (!enderecos_.credenciais) return Error("sem credenciais do Google");
      auto t = enderecos_.credenciais();
      if (!t.ok()) return t.status();
      token_ = *t;
    }
    return token_;
  }

  // A JSON call: the answer's JSON on 2xx ({} when empty); the server's
  // error with its code otherwise.
  absl::StatusOr<json> Chama(const Context& ctx, std::string_view method, const std::string& url,
                             const json* body, bool autenticada, absl::Duration tempo = kChamada) {
    requests::ClientRequest req;
    req.method = std::string(method);
    req.url = url;
    // A null body sends none at all, which differs from an empty JSON object: some calls here pass
    // one on purpose.
    if (body) {
      req.body = body->dump();
      req.headers.push_back({"Content-Type", "application/json"});
    }
    if (autenticada) {
      // The token goes in clear only to this machine.
      req.clear_text_loopback_only = true;
      auto fonte = Credenciais();
      if (!fonte.ok()) return fonte.status();
      // A null source is allowed: the request then goes without an Authorization header.
      if (*fonte) {
        auto tok = (*fonte)->Pega();
        if (!tok.ok()) return tok.status();
        req.headers.push_back({"Authorization", "Bearer " + tok->access_token});
      }
    }
    // Derived from the caller's context, so cancelling that one also ends a call in progress;
    // StopReceivers counts on this to interrupt a waiting pull.
    Context c = ctx.WithTimeout(tempo);
    auto r = http_.Do(c, req);
    // Passed on unchanged, so that Transitorio can still recognize the client's own errors.
    if (!r.ok()) return r.status();
    json parsed = json::object();
    if (!Trim(r->body).empty()) {
      // The last argument turns exceptions off: unreadable text gives a discarded value. With an
      // error code, such as a 502 with an HTML page, the HTTP status is reported; otherwise the
      // unreadable answer is itself the error.
      parsed = json::parse(r->body, nullptr, false);
      if (parsed.is_discarded()) {
        if (r->status >= 400) {
          return absl::Status(gcp::CodigoDoErro("", r->status), r->status_text);
        }
        return Errorf("resposta ilegível de %s", url);
      }
    }
    if (r->status >= 400) {
      std::string mensagem = r->status_text;
      std::string status;
      // Google's errors come as an "error" object with "message" and "status". Each is used only
      // when it is a string; without a message, the HTTP status text stands in.
      if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
        const json& e = parsed["error"];
        if (e.contains("message") && e["message"].is_string()) mensagem = e["message"];
        if (e.contains("status") && e["status"].is_string()) status = e["status"];
      }
      // Callers depend on this code: NotFound leads to creating a topic or subscription, and
      // AlreadyExists means another process was faster.
      return absl::Status(gcp::CodigoDoErro(status, r->status), mensagem);
    }
    return parsed;
  }

  // Leaves the token out when the addresses say so, as they do for the emulator.
  absl::StatusOr<json> PubSub(const Context& ctx, std::string_view method, const std::string& url,
                              const json* body, absl::Duration tempo = kChamada) {
    return Chama(ctx, method, url, body, !enderecos_.pubsub_sem_credenciais, tempo);
  }
  // The administration services get a token even when Pub/Sub itself is called without one.
  absl::StatusOr<json> Admin(const Context& ctx, std::string_view method, const std::string& url,
                             const json* body) {
    return Chama(ctx, method, url, body, true);
  }

 private:
  std::string projeto_;
  PubSubEnderecos enderecos_;
  requests::Client http_;
  std::mutex token_mu_;
  std::shared_ptr<gcp::FonteDeToken> token_;
};

// One pull loop. Its token must be cancelled before the thread is joined, or the join waits for a
// loop that does not end.
struct PubSubProvider::Receiver {
  std::shared_ptr<CancelToken> cancel;
  std::thread thread;
};

// ---- helpers ---------------------------------------------------------------------

Attributes WithEventNameAttribute(const Attributes* attributes, const std::string& event) {
  // Works on a copy, since the publisher's map is shared and constant. The event's name replaces
  // any "eventName" already there.
  Attributes out;
  if (attributes) out = *attributes;
  out["eventName"] = event;
  return out;
}

namespace {

// Missing or wrongly typed parts read as empty, so AlignPushConfig can compare any two
// configurations without checking their shape.
std::string OidcAccount(const json& push_config) {
  if (!push_config.is_object() || !push_config.contains("oidcToken")) return "";
  const json& o = push_config["oidcToken"];
  if (!o.is_object() || !o.contains("serviceAccountEmail") ||
      !o["serviceAccountEmail"].is_string()) {
    return "";
  }
  return Trim(o["serviceAccountEmail"].get<std::string>());
}

// As with the account, an absent endpoint reads as empty, which is how a pull subscription looks.
std::string Endpoint(const json& push_config) {
  if (!push_config.is_object() || !push_config.contains("pushEndpoint") ||
      !push_config["pushEndpoint"].is_string()) {
    return "";
  }
  return push_config["pushEndpoint"].get<std::string>();
}

bool ContainsMember(const json& members, const std::string& member) {
  if (!members.is_array()) return false;
  for (const auto& m : members) {
    if (m.is_string() && m.get<std::string>() == member) return true;
  }
  return false;
}

// Adds the member under the role unless a binding of it already holds the
// member. False when nothing changed.
bool AddBinding(json& policy, const std::string& role, const std::string& member) {
  if (!policy.is_object()) policy = json::object();
  if (policy.contains("bindings") && policy["bindings"].is_array()) {
    for (const auto& b : policy["bindings"]) {
      // A policy may hold several bindings of one role, so the search goes through all of them
      // before adding.
      if (b.is_object() && b.value("role", "") == role && b.contains("members") &&
          ContainsMember(b["members"], member)) {
        return false;
      }
    }
  } else {
    policy["bindings"] = json::array();
  }
  // Added as a binding of its own: if the role already lists a, adding b gives a second binding
  // with b alone. The rest of the policy stays as read, because setIamPolicy replaces the whole
  // policy.
  policy["bindings"].push_back({{"role", role}, {"members", json::array({member})}});
  return true;
}

// `ok` tells whether the file could be opened, which separates a missing file from an empty one;
// both give empty text.
std::string LeArquivo(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Takes the service and the region from a Cloud Run host. A host that begins
// "pedidos-api-42.us-east1" gives ("pedidos-api", "us-east1"): the last hyphen before the dot
// separates the name from the number, which is dropped.
absl::StatusOr<std::pair<std::string, std::string>> ParseCloudRunEndpoint(
    std::string_view endpoint) {
  static const LazyRE2 kCloudRunHost = {R"(([a-z0-9-]+)-[0-9]+\.([a-z0-9-]+)\.run\.app)"};
  std::string e = Trim(endpoint);
  // The ends are already trimmed, so this catches blanks and control characters inside the
  // address. They are escaped in the message to keep it readable.
  for (unsigned char c : e) {
    if (c < 0x20 || c == 0x7f || c == ' ') {
      return Wrap(Errorf("caractere inválido na URL \"%s\"", absl::CHexEscape(e)),
                  "endpoint de push inválido");
    }
  }
  std::string host;
  // Without a scheme the host stays empty, matches nothing below and ends in the error for hosts
  // outside Cloud Run.
  if (size_t s = e.find("://"); s != std::string::npos) {
    std::string_view rest = std::string_view(e).substr(s + 3);
    // The order of the cuts matters. The path goes first, so an "@" inside it is not taken for the
    // end of a user name: "u@h:443/x@y" becomes "u@h:443", then "h:443", then "h".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // A bracketed IPv6 host contains colons of its own, so it is cut at the bracket and not at the
    // first colon.
    if (!rest.empty() && rest.front() == '[') {
      size_t close = rest.find(']');
      if (close == std::string_view::npos) {
        return Wrap(Errorf("parse \"%s\": missing ']' in host", absl::CHexEscape(e)),
                    "endpoint de push inválido");
      }
      host = std::string(rest.substr(1, close - 1));
    } else {
      host = std::string(rest.substr(0, rest.find(':')));
    }
  }
  std::string servico, regiao;
  // The whole host must fit the pattern, so a custom domain is refused here, as is a host with
  // capital letters.
  if (!RE2::FullMatch(host, *kCloudRunHost, &servico, &regiao)) {
    return Errorf(
        "endpoint '%s' não é um serviço do Cloud Run: libere a invocação no destino manualmente",
        host);
  }
  return std::make_pair(servico, regiao);
}

PubSubEnderecos EnderecosDoAmbiente() {
  PubSubEnderecos e;
  const char* emu = std::getenv("PUBSUB_EMULATOR_HOST");
  // A variable that is set but empty counts as unset. The emulator is reached over plain HTTP and
  // without a token; the addresses of the administration services keep their defaults.
  if (emu && *emu) {
    e.pubsub = absl::StrCat("http://", emu);
    e.pubsub_sem_credenciais = true;
  }
  return e;
}

// ---- provider ----------------------------------------------------------------------

absl::StatusOr<std::shared_ptr<PubSubProvider>> NewPubSubProvider(
    std::string projeto, std::string arquivo_chave, absl::Duration timeout,
    std::string push_endpoint, std::string push_conta, absl::Duration ack_deadline) {
  // Packs the arguments into the configuration and takes the addresses from the environment; the
  // rest happens in NewPubSubProviderEm.
  PubSubConfig cfg;
  cfg.ProjectID = std::move(projeto);
  cfg.JsonKeyFile = std::move(arquivo_chave);
  cfg.Timeout = timeout;
  cfg.PushEndpoint = std::move(push_endpoint);
  cfg.PushServiceAccount = std::move(push_conta);
  cfg.PushAckDeadline = ack_deadline;
  return NewPubSubProviderEm(std::move(cfg), EnderecosDoAmbiente());
}

absl::StatusOr<std::shared_ptr<PubSubProvider>> NewPubSubProviderEm(PubSubConfig cfg,
                                                                    PubSubEnderecos enderecos) {
  // Credentials supplied by the caller win. Otherwise this only stores how to get them: the key
  // file is read at the first call that needs a token, so a run against the emulator can start
  // without one.
  if (!enderecos.credenciais) {
    std::string chave = Trim(cfg.JsonKeyFile);
    enderecos.credenciais = [chave]() -> absl::StatusOr<std::shared_ptr<gcp::FonteDeToken>> {
      gcp::Ambiente ambiente = gcp::AmbienteDoProcesso();
      if (!chave.empty()) {
        // Answers for one variable and passes other names to the process's environment, so a
        // configured key file takes precedence over the one the environment names.
        ambiente = [chave, base = ambiente](const std::string& n) -> std::optional<std::string> {
          if (n == "GOOGLE_APPLICATION_CREDENTIALS") return chave;
          return base(n);
        };
      }
      auto fonte =
          gcp::CredenciaisDoAmbiente({"https://www.googleapis.com/auth/cloud-platform"}, ambiente);
      if (!fonte.ok()) return fonte.status();
      return gcp::ComReuso(*fonte);
    };
  }
  auto api = std::make_shared<PubSubApi>(cfg.ProjectID, std::move(enderecos));
  // The client proves the server answers: one topic listing.
  auto lista = api->PubSub(Background(), "GET",
                           absl::StrCat(api->enderecos().pubsub, "/v1/projects/",
                                        requests::PathEscape(cfg.ProjectID), "/topics?pageSize=1"),
                           nullptr, kConexao);
  // A wrong project, bad credentials or an unreachable server is reported here, at start-up,
  // instead of at the first publish.
  if (!lista.ok()) return Wrap(lista.status(), "erro ao criar cliente Pub/Sub");
  log::Debug("Pub/Sub provider conectado", {{"project", cfg.ProjectID}});
  return std::make_shared<PubSubProvider>(std::move(cfg), std::move(api));
}

PubSubProvider::PubSubProvider(PubSubConfig cfg, std::shared_ptr<PubSubApi> api)
    : cfg_(std::move(cfg)), api_(std::move(api)) {}

// Must come before the members are destroyed, since the pull threads still use them.
PubSubProvider::~PubSubProvider() { StopReceivers(); }

// The endpoint alone selects the mode, and one made of blanks counts as none.
bool PubSubProvider::IsPush() const { return !Trim(cfg_.PushEndpoint).empty(); }

absl::Duration PubSubProvider::AckDeadline() const {
  // Zero, the value when nothing is configured, and negative durations become 60 seconds.
  return cfg_.PushAckDeadline <= absl::ZeroDuration() ? absl::Seconds(60) : cfg_.PushAckDeadline;
}

absl::Status PubSubProvider::Publish(const Context& ctx, const std::string& event,
                                     const Payload& payload,
                                     std::shared_ptr<const Attributes> attributes) {
  // The first publish of an event also creates its topic, so a publisher need not wait for a
  // subscriber to do it.
  auto topic = GetOrCreateTopic(ctx, event);
  if (!topic.ok()) return Wrapf(topic.status(), "erro ao obter tópico '%s'", event);
  // Encoded only after the topic is known, so a lazy payload is not built for a publish that
  // already failed.
  auto data = payload.Encode();
  if (!data.ok()) return Wrap(data.status(), "erro ao serializar mensagem");
  json attrs = json::object();
  for (const auto& [k, v] : WithEventNameAttribute(attributes.get(), event)) attrs[k] = v;
  // Pub/Sub's JSON carries the data in base64: the payload {} travels as "e30=".
  json body = {
      {"messages", json::array({{{"data", absl::Base64Escape(*data)}, {"attributes", attrs}}})}};
  auto r = api_->PubSub(ctx, "POST", api_->UrlDoTopico(event) + ":publish", &body);
  if (!r.ok()) return Wrapf(r.status(), "erro ao publicar no tópico '%s'", event);
  return absl::OkStatus();
}

absl::StatusOr<std::string> PubSubProvider::GetOrCreateTopic(const Context& ctx,
                                                             const std::string& event) {
  {
    // The usual case: the topic is known, and publishers read the cache side by side.
    std::shared_lock lock(mu_);
    if (auto it = topic_cache_.find(event); it != topic_cache_.end()) return it->second;
  }
  // Held during the calls below, so threads that miss together cause one lookup; publishers of
  // known topics wait meanwhile as well.
  std::unique_lock lock(mu_);
  // Looked up again because another thread may have stored the topic between the two locks.
  if (auto it = topic_cache_.find(event); it != topic_cache_.end()) return it->second;
  auto got = api_->PubSub(ctx, "GET", api_->UrlDoTopico(event), nullptr);
  // Only NotFound leads on to creation. After any other failure nothing is cached, and the next
  // use asks the server again.
  if (!got.ok() && !absl::IsNotFound(got.status())) {
    return Wrapf(got.status(), "erro ao verificar tópico '%s'", event);
  }
  if (!got.ok()) {
    json body = json::object();
    auto made = api_->PubSub(ctx, "PUT", api_->UrlDoTopico(event), &body);
    // Another process may have created it meanwhile.
    if (!made.ok() && !absl::IsAlreadyExists(made.status())) {
      return Wrapf(made.status(), "erro ao criar tópico '%s'", event);
    }
    log::Info("Pub/Sub: tópico criado automaticamente", {{"topic", event}});
  }
  std::string name = api_->Topico(event);
  // Stored only once the topic exists, and kept for the provider's life: later uses of the event
  // make no lookup.
  topic_cache_[event] = name;
  return name;
}

absl::Status PubSubProvider::Subscribe(const std::string& event, const std::string& subscriber,
                                       Handler handler) {
  log::Debug("PubSub.Subscribe: INICIANDO", {{"event", event}, {"subscription", subscriber}});
  // Recorded before the subscription is set up, so a push that arrives as soon as it exists
  // already finds its handler.
  if (IsPush()) {
    std::unique_lock lock(push_handlers_mu_);
    push_handlers_[event].push_back({subscriber, handler});
  }
  auto topic = GetOrCreateTopic(Background(), event);
  if (!topic.ok()) return Wrapf(topic.status(), "erro ao obter tópico '%s'", event);
  // Returns nothing: problems with permissions are logged there, and the subscription is made all
  // the same.
  EnsurePushInfrastructure(Background());
  if (absl::Status st = GetOrCreateSubscription(Background(), subscriber, *topic); !st.ok()) {
    return Wrapf(st, "erro ao obter subscription '%s'", subscriber);
  }
  if (IsPush()) {
    log::Info(
        "Pub/Sub: subscription em modo push",
        {{"event", event}, {"subscription", subscriber}, {"endpoint", Trim(cfg_.PushEndpoint)}});
    return absl::OkStatus();
  }
  // Not tied to any caller's context: the loop runs until StopReceivers cancels this token or a
  // lasting error ends it.
  auto [ctx, cancel] = Background().WithCancel();
  auto receiver = std::make_unique<Receiver>();
  receiver->cancel = cancel;
  // Taken before the thread starts and kept until it is listed, so StopReceivers cannot miss a
  // running one.
  std::unique_lock lock(mu_);
  receiver->thread = std::thread(
      [this, ctx = ctx, event, subscriber, handler] { Receive(ctx, event, subscriber, handler); });
  receivers_.push_back(std::move(receiver));
  return absl::OkStatus();
}

// The body of one pull thread: asks for a batch, runs the handler on each message in turn and asks
// again. It leaves when cancelled or at an error that Transitorio does not accept; the
// subscription then gets no more messages from this thread.
void PubSubProvider::Receive(Context ctx, std::string event, std::string subscription,
                             Handler handler) {
  log::Debug("Pub/Sub: escutando mensagens", {{"subscription", subscription}, {"topic", event}});
  const std::string url = api_->UrlDaSubscription(subscription);
  std::shared_ptr<PubSubApi> api = api_;
  // The wait after a passing failure doubles up to a limit: 200 ms, 400, 800, 1600, 3200, 6400,
  // then 10 s each time. A successful pull sets it back.
  absl::Duration espera = absl::Milliseconds(200);
  while (!ctx.cancelled()) {
    json body = {{"maxMessages", kMensagensPorPull}};
    auto r = api->PubSub(ctx, "POST", url + ":pull", &body, kPull);
    // Checked before the result, because a pull broken off by the cancellation also returns an
    // error and should not be logged as one.
    if (ctx.cancelled()) return;
    if (!r.ok()) {
      if (Transitorio(r.status())) {
        // The server or the network failed for a moment: wait and pull again.
        const absl::Time ate = absl::Now() + espera;
        while (!ctx.cancelled() && absl::Now() < ate) absl::SleepFor(absl::Milliseconds(20));
        espera = std::min(espera * 2, absl::Seconds(10));
        continue;
      }
      log::Error("Pub/Sub: erro no receive",
                 {log::Err(r.status()), {"subscription", subscription}});
      return;
    }
    espera = absl::Milliseconds(200);
    // An empty pull is normal and needs no pause here, since the waiting was done on the server.
    if (!r->contains("receivedMessages") || !(*r)["receivedMessages"].is_array()) continue;
    for (const auto& rm : (*r)["receivedMessages"]) {
      // The rest of the batch stays unconfirmed, and Pub/Sub delivers it again after the
      // acknowledgement deadline.
      if (ctx.cancelled()) return;
      const std::string ack_id = rm.value("ackId", "");
      const json msg = rm.value("message", json::object());
      Message m;
      m.EventName = event;
      std::string data64 = msg.value("data", "");
      // Data that is not valid base64 becomes empty; the handler still runs and can read the
      // attributes.
      if (!absl::Base64Unescape(data64, &m.Data)) m.Data.clear();
      if (msg.contains("attributes") && msg["attributes"].is_object()) {
        auto attrs = std::make_shared<Attributes>();
        for (const auto& [k, v] : msg["attributes"].items()) {
          if (v.is_string()) (*attrs)[k] = v.get<std::string>();
        }
        m.attributes = std::move(attrs);
      }
      // Everything is captured by value, so the handler may call this later, even from another
      // thread. The loop confirms nothing by itself: a handler that returns OK without calling Ack
      // gets the message again.
      m.SetAckFunc([api, url, ack_id] {
        json b = {{"ackIds", json::array({ack_id})}};
        auto st = api->PubSub(Background(), "POST", url + ":acknowledge", &b);
        if (!st.ok()) log::Warn("Pub/Sub: falha ao confirmar mensagem", {log::Err(st.status())});
      });
      absl::Status st;
      try {
        // The handler's context does not follow the cancellation, so a message already started is
        // finished; StopReceivers waits for it.
        st = handler(ctx.WithoutCancel(), m);
      } catch (const std::exception& e) {
        // An exception leaving the thread would end the process, so it becomes an error and the
        // message is returned like any other failure.
        st = Error(absl::StrCat("panic: ", e.what()));
      }
      if (!st.ok()) {
        log::Error("Pub/Sub: erro ao processar mensagem",
                   {log::Err(st), {"subscription", subscription}});
        // Back to the subscription at once: Pub/Sub delivers it again.
        json b = {{"ackIds", json::array({ack_id})}, {"ackDeadlineSeconds", 0}};
        auto n = api->PubSub(Background(), "POST", url + ":modifyAckDeadline", &b);
        if (!n.ok()) log::Warn("Pub/Sub: falha ao devolver mensagem", {log::Err(n.status())});
      }
    }
  }
}

// Makes sure the subscription exists, is attached to a live topic and delivers in the configured
// way. A missing one is created, one whose topic was deleted is replaced, and any other only has
// its delivery adjusted.
absl::Status PubSubProvider::GetOrCreateSubscription(const Context& ctx, const std::string& name,
                                                     const std::string& topic) {
  auto got = api_->PubSub(ctx, "GET", api_->UrlDaSubscription(name), nullptr);
  const bool exists = got.ok();
  // A subscription that is not there yet is expected, so NotFound is logged with an empty error.
  log::Debug("PubSub: verificando subscription",
             {{"subscription", name},
              {"exists", exists},
              {"error", got.ok() || absl::IsNotFound(got.status())
                            ? std::string()
                            : std::string(got.status().message())}});
  if (!got.ok() && !absl::IsNotFound(got.status())) {
    return Wrapf(got.status(), "erro ao verificar subscription '%s'", name);
  }
  bool create = !exists;
  if (exists) {
    std::string current = got->value("topic", "");
    // Pub/Sub cannot attach an existing subscription to another topic, so one left without its
    // topic has to be deleted and created anew.
    if (current.empty() || current == kTopicoDeletado) {
      log::Warn("PubSub: subscription órfã detectada (tópico deletado), recriando...",
                {{"subscription", name}});
      auto del = api_->PubSub(ctx, "DELETE", api_->UrlDaSubscription(name), nullptr);
      // NotFound is fine here: another process deleted it first.
      if (!del.ok() && !absl::IsNotFound(del.status())) {
        return Wrapf(del.status(), "erro ao deletar subscription órfã '%s'", name);
      }
      create = true;
    }
  }
  if (create) {
    // The deadline goes in whole seconds, the fraction dropped: 90.5 s is sent as 90.
    json body = {{"topic", topic},
                 {"ackDeadlineSeconds", absl::ToInt64Seconds(AckDeadline())},
                 {"pushConfig", PushConfig()}};
    auto made = api_->PubSub(ctx, "PUT", api_->UrlDaSubscription(name), &body);
    if (made.ok()) {
      log::Info("Pub/Sub: subscription criada automaticamente",
                {{"subscription", name}, {"topic", topic.substr(topic.rfind('/') + 1)}});
      return absl::OkStatus();
    }
    // AlreadyExists means another process created it since the lookup. Its delivery may differ
    // from ours, so the code goes on to compare it.
    if (!absl::IsAlreadyExists(made.status())) {
      return Wrapf(made.status(), "erro ao criar subscription '%s'", name);
    }
  }
  return AlignPushConfig(ctx, name);
}

// For Pub/Sub an empty object means pull, so the result fits both modes and can turn a push
// subscription back into a pull one.
json PubSubProvider::PushConfig() const {
  if (!IsPush()) return json::object();
  json cfg = {{"pushEndpoint", Trim(cfg_.PushEndpoint)}};
  auto account = PushAccountEmail();
  if (!account.ok()) {
    log::Error("Pub/Sub: subscription push sem OIDC — o destino privado recusaria a entrega",
               {log::Err(account.status())});
    // The endpoint alone still makes it a push subscription, but its deliveries carry no token.
    return cfg;
  }
  cfg["oidcToken"] = {{"serviceAccountEmail", *account}};
  return cfg;
}

// Brings an existing subscription to the configured delivery, and writes only when the endpoint or
// the account differs. A different deadline alone causes no update; it is sent along with the
// others.
absl::Status PubSubProvider::AlignPushConfig(const Context& ctx, const std::string& name) {
  auto got = api_->PubSub(ctx, "GET", api_->UrlDaSubscription(name), nullptr);
  if (!got.ok()) return Wrapf(got.status(), "erro ao buscar config da subscription '%s'", name);
  json current = got->value("pushConfig", json::object());
  json wanted = PushConfig();
  // Two pull configurations compare as empty with empty and stop here. A subscription going from
  // pull to push has an empty endpoint against a set one and is updated.
  if (Endpoint(current) == Endpoint(wanted) && OidcAccount(current) == OidcAccount(wanted)) {
    return absl::OkStatus();
  }
  // The mask limits the change to these two fields; the subscription's other settings stay as they
  // are.
  json body = {
      {"subscription",
       {{"pushConfig", wanted}, {"ackDeadlineSeconds", absl::ToInt64Seconds(AckDeadline())}}},
      {"updateMask", "pushConfig,ackDeadlineSeconds"}};
  auto upd = api_->PubSub(ctx, "PATCH", api_->UrlDaSubscription(name), &body);
  if (!upd.ok()) {
    return Wrapf(upd.status(), "erro ao ajustar a entrega da subscription '%s'", name);
  }
  log::Info("Pub/Sub: entrega da subscription ajustada",
            {{"subscription", name}, {"endpoint", Endpoint(wanted)}});
  return absl::OkStatus();
}

// The configured account comes first, then the "client_email" of the key file. With neither there
// is an error, which PushConfig and EnsurePushInfrastructure log before they go on.
absl::StatusOr<std::string> PubSubProvider::PushAccountEmail() const {
  if (std::string conta = Trim(cfg_.PushServiceAccount); !conta.empty()) return conta;
  std::string chave = Trim(cfg_.JsonKeyFile);
  if (chave.empty()) {
    return Error(
        "informe push_service_account: sem arquivo de credenciais não há conta para assinar o "
        "push");
  }
  bool ok = false;
  std::string bytes = LeArquivo(chave, &ok);
  if (!ok) {
    return Wrapf(Error(std::strerror(errno)), "erro ao ler as credenciais '%s'", cfg_.JsonKeyFile);
  }
  json parsed = json::parse(bytes, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return Wrapf(Error("JSON inválido"), "credenciais '%s' ilegíveis", cfg_.JsonKeyFile);
  }
  std::string email;
  if (parsed.contains("client_email") && parsed["client_email"].is_string()) {
    email = Trim(parsed["client_email"].get<std::string>());
  }
  if (email.empty()) return Errorf("credenciais '%s' sem client_email", cfg_.JsonKeyFile);
  return email;
}

void PubSubProvider::EnsurePushInfrastructure(const Context& ctx) {
  if (!IsPush()) return;
  // Runs once per provider, however many events are subscribed. A failure counts as done too,
  // because the lambda returns normally: it is not tried again until a new provider is built.
  std::call_once(setup_once_, [&] {
    auto account = PushAccountEmail();
    if (!account.ok()) {
      log::Error("Pub/Sub: não foi possível identificar a conta de serviço do push",
                 {log::Err(account.status())});
      return;
    }
    auto number = ProjectNumber(ctx);
    if (!number.ok()) {
      log::Error("Pub/Sub: não foi possível ler o número do projeto para preparar o push",
                 {log::Err(number.status())});
      return;
    }
    // The account is named after the project's number, not its ID: number 42 gives "service-42" in
    // front of the domain.
    std::string member = absl::StrCat("serviceAccount:service-", *number, "@", kDominioDoAgente);
    // The two grants do not depend on each other. This one lets Pub/Sub sign tokens as the push
    // account, the next lets that account call the destination; if one fails, the other is still
    // tried.
    if (absl::Status st = GrantTokenCreator(ctx, *account, member); !st.ok()) {
      log::Error("Pub/Sub: falha ao liberar a assinatura do token de push",
                 {log::Err(st), {"conta", *account}});
    }
    if (absl::Status st = GrantRunInvoker(ctx, *account); !st.ok()) {
      log::Error("Pub/Sub: falha ao liberar a invocação do destino do push",
                 {log::Err(st), {"conta", *account}});
    }
  });
}

absl::StatusOr<int64_t> PubSubProvider::ProjectNumber(const Context& ctx) {
  auto r = api_->Admin(ctx, "GET",
                       absl::StrCat(api_->enderecos().resource_manager, "/v1/projects/",
                                    requests::PathEscape(cfg_.ProjectID)),
                       nullptr);
  if (!r.ok()) return r.status();
  int64_t n = 0;
  // When the field is missing this binds to a temporary null, which the const reference keeps
  // alive, and the checks below turn it into an error.
  const json& v = r->contains("projectNumber") ? (*r)["projectNumber"] : json();
  // Google's JSON writes 64-bit numbers as strings, so "42" is the usual form; a plain number is
  // accepted as well.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (!v.is_string() || !absl::SimpleAtoi(v.get<std::string>(), &n)) {
    return Errorf("projeto '%s' sem número", cfg_.ProjectID);
  }
  return n;
}

absl::Status PubSubProvider::GrantTokenCreator(const Context& ctx, const std::string& account,
                                               const std::string& member) {
  // The "-" in place of a project lets the service find it from the account, which may belong to
  // another project than the topics.
  const std::string recurso = absl::StrCat(api_->enderecos().iam, "/v1/projects/-/serviceAccounts/",
                                           requests::PathEscape(account));
  json vazio = json::object();
  auto policy = api_->Admin(ctx, "POST", recurso + ":getIamPolicy", &vazio);
  if (!policy.ok()) return policy.status();
  // Reads the policy, changes it and writes it back. When the member already has the role nothing
  // is written, so repeated starts leave the policy alone.
  if (!AddBinding(*policy, kPapelTokenCreator, member)) return absl::OkStatus();
  json body = {{"policy", *policy}};
  auto set = api_->Admin(ctx, "POST", recurso + ":setIamPolicy", &body);
  if (!set.ok()) return set.status();
  log::Info("Pub/Sub: permissão de assinatura do token de push concedida",
            {{"conta", account}, {"membro", member}});
  return absl::OkStatus();
}

absl::Status PubSubProvider::GrantRunInvoker(const Context& ctx, const std::string& account) {
  auto run = ParseCloudRunEndpoint(cfg_.PushEndpoint);
  // For a destination outside Cloud Run the error says to grant access by hand; the caller logs it
  // and goes on.
  if (!run.ok()) return run.status();
  // The readable name is for the log; the address below has each part escaped.
  const std::string nome = absl::StrCat("projects/", cfg_.ProjectID, "/locations/", run->second,
                                        "/services/", run->first);
  const std::string recurso = absl::StrCat(
      api_->enderecos().run, "/v2/projects/", requests::PathEscape(cfg_.ProjectID), "/locations/",
      requests::PathEscape(run->second), "/services/", requests::PathEscape(run->first));
  // Cloud Run reads a policy with GET, whereas the service account call above uses POST with an
  // empty object.
  auto policy = api_->Admin(ctx, "GET", recurso + ":getIamPolicy", nullptr);
  if (!policy.ok()) return policy.status();
  const std::string member = "serviceAccount:" + account;
  if (!AddBinding(*policy, kPapelInvoker, member)) return absl::OkStatus();
  json body = {{"policy", *policy}};
  auto set = api_->Admin(ctx, "POST", recurso + ":setIamPolicy", &body);
  if (!set.ok()) return set.status();
  log::Info("Pub/Sub: permissão de invocação do destino do push concedida",
            {{"servico", nome}, {"membro", member}});
  return absl::OkStatus();
}

// The handlers of an event under any subscription, in the order they subscribed. They are copied
// under the lock, so the caller runs them without holding it.
std::vector<Handler> PubSubProvider::PushHandlers(const std::string& event) const {
  std::shared_lock lock(push_handlers_mu_);
  std::vector<Handler> out;
  if (auto it = push_handlers_.find(event); it != push_handlers_.end()) {
    for (const auto& [subscription, handler] : it->second) out.push_back(handler);
  }
  return out;
}

std::vector<Handler> PubSubProvider::PushHandlers(const std::string& event,
                                                  const std::string& subscription) const {
  std::shared_lock lock(push_handlers_mu_);
  std::vector<Handler> out;
  if (auto it = push_handlers_.find(event); it != push_handlers_.end()) {
    for (const auto& [nome, handler] : it->second) {
      // The delivery names its subscription in full, so the short name is expanded before
      // comparing: s in project p matches "projects/p/subscriptions/s". An unknown event or
      // subscription gives an empty list.
      if (api_->Subscription(nome) == subscription) out.push_back(handler);
    }
  }
  return out;
}

// Stops the pull threads and waits for them, along with any handler still running. A second call
// finds an empty list, so Close followed by the destructor does no harm.
void PubSubProvider::StopReceivers() {
  std::vector<std::unique_ptr<Receiver>> receivers;
  {
    std::unique_lock lock(mu_);
    // The list is taken out under the lock, but the joins happen without it: a running handler may
    // publish through this provider and need the same lock, and both would then wait forever.
    receivers.swap(receivers_);
  }
  // All are cancelled before the first join, so the threads wind down together and their waits do
  // not add up.
  for (auto& r : receivers) r->cancel->Cancel();
  for (auto& r : receivers) {
    if (r->thread.joinable()) r->thread.join();
  }
}

// Ends the pulling only; the topic cache and the recorded push handlers remain.
void PubSubProvider::Close() {
  StopReceivers();
  log::Info("Pub/Sub provider encerrado");
}

}  // namespace dv::eventbus
