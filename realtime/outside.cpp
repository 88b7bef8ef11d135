/*
 * Posts events to an outside realtime server without making the publisher wait. Offer puts an
 * event in the queue its channel hashes to, and that queue's single consumer thread sends it
 * through CallApi, one call at a time, which keeps a channel's events in order. Full queues and
 * failed calls only raise two atomic counters, which a reporter thread takes and logs at
 * intervals. The destructor raises a shared stop flag, wakes the threads and joins them.
 */
#include "realtime/outside.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::realtime {

namespace {

constexpr absl::Duration kCallTimeout = absl::Seconds(5);
constexpr size_t kPublishAnswerLimit = 4096;
// Bodies past this are refused outright; the answer read is then cut to the
// caller's limit.
constexpr size_t kAnswerCeiling = 65536;

requests::ClientOptions OutsideClientOptions() {
  requests::ClientOptions o;
  o.timeout = kCallTimeout;
  o.max_body = kAnswerCeiling;
  // A redirect comes back as a plain answer and fails the check for status 200; the key in the
  // header is not sent on to another address.
  o.follow_redirects = false;
  return o;
}

}  // namespace

uint32_t ChannelHash(std::string_view channel) {
  uint32_t h = 2166136261u;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended before the XOR. The
  // product wraps modulo 2^32: "a" gives 0xe40c292c, which is queue 4 of 8.
  for (unsigned char c : channel) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Succeeds only for a 200 whose body is a JSON object with no "error" or a null one. On failure
// *result is left untouched.
absl::Status CallApi(const Context& ctx, const requests::Client& client, const Settings& settings,
                     std::string_view method, const nlohmann::json& params, nlohmann::json* result,
                     size_t limit) {
  if (settings.api_url.empty()) return ErrNotConfigured.Err();
  std::string body;
  try {
    body = params.dump();
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  requests::ClientRequest req;
  req.method = "POST";
  req.url = absl::StrCat(settings.api_url, "/api/", ToAbsl(method));
  req.headers = {{"Content-Type", "application/json"}, {"X-API-Key", settings.api_key}};
  req.body = std::move(body);
  auto answer = client.Do(ctx.WithTimeout(kCallTimeout), req);
  if (!answer.ok()) return answer.status();
  std::string text = std::move(answer->body);
  // An answer longer than limit is cut here, so even a good JSON body then normally fails to parse
  // and counts as an error.
  if (text.size() > limit) text.resize(limit);
  // Checked before parsing, so an error page that is not JSON is still quoted: "status 500:
  // quebrou".
  if (answer->status != 200) return Errorf("status %d: %s", answer->status, text);
  nlohmann::json decoded = nlohmann::json::parse(text, nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object())
    return Errorf("resposta invalida: %s",
                  decoded.is_discarded() ? "JSON ilegível" : "não é objeto");
  if (auto err = decoded.find("error"); err != decoded.end() && !err->is_null()) {
    const int code = (*err).value("code", 0);
    const std::string message = (*err).value("message", "");
    return Errorf("erro %d: %s", code, message);
  }
  // A missing "result" is stored as JSON null, not reported as an error.
  if (result) *result = decoded.value("result", nlohmann::json());
  return absl::OkStatus();
}

OutsidePublisher::OutsidePublisher(Options options)
    : options_(std::move(options)), client_(OutsideClientOptions()) {
  // All queues exist before the first thread starts. Each thread captures the Queue itself, which
  // stays at its heap address, not the loop's pointer.
  for (size_t i = 0; i < kQueues; ++i) queues_.push_back(std::make_unique<Queue>());
  for (auto& q : queues_) threads_.emplace_back([this, &q = *q] { Consume(q); });
  threads_.emplace_back([this] { Report(); });
}

OutsidePublisher::~OutsidePublisher() {
  stop_ = true;
  for (auto& q : queues_) {
    // Taking the mutex after setting stop_ closes a gap: a consumer that has just seen stop_ false
    // still holds it until it sleeps, so the notification cannot fall between its check and its
    // wait.
    std::lock_guard lock(q->mu);
    q->cv.notify_all();
  }
  {
    std::lock_guard lock(report_mu_);
    report_cv_.notify_all();
  }
  for (auto& t : threads_) t.join();
}

bool OutsidePublisher::Offer(std::string_view channel, std::string data) {
  Queue& q = *queues_[ChannelHash(channel) % kQueues];
  {
    std::lock_guard lock(q.mu);
    if (q.items.size() >= options_.queue_capacity) {
      dropped_.fetch_add(1);
      return false;
    }
    q.items.push_back({std::string(channel), std::move(data)});
  }
  q.cv.notify_one();
  return true;
}

OutsidePublisher::Losses OutsidePublisher::TakeLosses() {
  return {dropped_.exchange(0), failed_.exchange(0)};
}

void OutsidePublisher::Consume(Queue& q) {
  while (true) {
    Item item;
    {
      std::unique_lock lock(q.mu);
      q.cv.wait(lock, [&] { return stop_ || !q.items.empty(); });
      // Stopping wins over waiting items: events still queued are not posted, and the join waits
      // only for the call in progress.
      if (stop_) return;
      // The item leaves the queue before the call, so the lock is free for Offer during the
      // network wait and a failed event is not retried.
      item = std::move(q.items.front());
      q.items.pop_front();
    }
    // The event goes as it was encoded, embedded in the body.
    nlohmann::json data = nlohmann::json::parse(item.data, nullptr, false);
    nlohmann::json params = {{"channel", item.channel}, {"data", data}};
    auto st = CallApi(Background(), client_, options_.settings, "publish", params, nullptr,
                      kPublishAnswerLimit);
    if (!st.ok()) {
      failed_.fetch_add(1);
      log::Error("realtime: falha ao publicar evento", {log::Err(st), {"channel", item.channel}});
    }
  }
}

void OutsidePublisher::Report() {
  const auto every = absl::ToChronoMilliseconds(options_.report_every);
  std::unique_lock lock(report_mu_);
  while (!stop_) {
    // The predicate makes spurious wake-ups go back to waiting; only the interval's end or stop_
    // gets past this line.
    report_cv_.wait_for(lock, every, [this] { return stop_.load(); });
    if (stop_) return;
    Losses l = TakeLosses();
    if (l.dropped > 0 || l.failed > 0)
      log::Error("realtime: eventos perdidos no ultimo minuto",
                 {{"descartados", l.dropped}, {"falhos", l.failed}});
  }
}

}  // namespace dv::realtime
