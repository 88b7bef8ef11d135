#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "apps/sync/device/http.h"
#include "base/errors.h"

namespace dv::sync {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Context* ctx;
  HttpResponse* response;
  size_t max_body;
  bool discard;
  bool too_big = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->discard) return n;
  if (t->response->body.size() + n > t->max_body) {
    t->too_big = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->done() ? 1 : 0;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpOptions options) : options_(options) { GlobalInit(); }

  ~CurlTransport() override {
    for (CURL* h : idle_) curl_easy_cleanup(h);
  }

  absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override {
    if (ctx.done()) return Error("chamada cancelada");
    CURL* h = Take();
    HttpResponse response;
    Transfer transfer{&ctx, &response, options_.max_body_bytes, options_.discard_body};

    absl::Duration timeout = options_.timeout;
    if (auto deadline = ctx.deadline()) {
      timeout = std::min(timeout, std::max(*deadline - absl::Now(), absl::Milliseconds(1)));
    }

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(absl::ToInt64Milliseconds(timeout)));
    curl_easy_setopt(
        h, CURLOPT_CONNECTTIMEOUT_MS,
        static_cast<long>(absl::ToInt64Milliseconds(std::min(timeout, options_.connect_timeout))));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    if (request.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      // libcurl sends a request again, unasked, when a reused keep-alive
      // connection dies before the first answer byte; the server may have
      // acted on the first copy already. A push or a registration must go
      // out exactly once, so anything but a GET gets a connection of its own
      // and leaves none behind for reuse.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                       request.method == "POST" ? nullptr : request.method.c_str());
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      headers = curl_slist_append(headers, absl::StrCat(name, ": ", value).c_str());
    }
    // No "100-continue" round trip before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    Give(h);

    if (rc != CURLE_OK) {
      if (transfer.too_big) {
        return Errorf("resposta maior que o limite de %d bytes", options_.max_body_bytes);
      }
      if (rc == CURLE_ABORTED_BY_CALLBACK || ctx.done()) {
        if (ctx.cancelled()) return Error("chamada cancelada");
        return Error("prazo da chamada esgotado");
      }
      switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
          return Error("tempo de espera esgotado");
        case CURLE_COULDNT_CONNECT:
          return Error("conexão recusada ou servidor inalcançável");
        case CURLE_COULDNT_RESOLVE_HOST:
          return Error("endereço do servidor não encontrado");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
          return Errorf("falha de TLS: %s", curl_easy_strerror(rc));
        default:
          return Error(curl_easy_strerror(rc));
      }
    }
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  CURL* Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        curl_easy_reset(h);  // keeps the connection cache
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(h);
      return;
    }
    curl_easy_cleanup(h);
  }

  static constexpr size_t kMaxIdle = 8;
  HttpOptions options_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::shared_ptr<HttpTransport> NewCurlTransport(HttpOptions options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace dv::sync
