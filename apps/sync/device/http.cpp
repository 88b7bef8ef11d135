/*
 * Adapts the program's HTTP client to the HttpTransport interface, translating options once at
 * construction and requests and answers on each call.
 */
#include "apps/sync/device/http.h"

#include <algorithm>

#include "requests/client.h"

namespace dv::sync {
namespace {

class ClienteHttp final : public HttpTransport {
 public:
  explicit ClienteHttp(HttpOptions options)
      : max_body_bytes_(options.max_body_bytes), client_(Opcoes(options)) {}

  absl::StatusOr<HttpResponse> Do(const Context& ctx, const HttpRequest& request) override {
    // A context that is already done costs no connection and gives a fixed message.
    if (ctx.done()) return Error("chamada cancelada");
    requests::ClientRequest r{request.method, request.url, request.headers, request.body};
    auto answer = client_.Do(ctx, r);
    if (!answer.ok()) {
      // Only the size limit gets its own text, since the limit is known here. Other errors pass
      // through unchanged.
      if (dv::Is(answer.status(), requests::ErrBodyTooLarge))
        return Errorf("resposta maior que o limite de %d bytes", max_body_bytes_);
      return answer.status();
    }
    return HttpResponse{answer->status, std::move(answer->body)};
  }

 private:
  static requests::ClientOptions Opcoes(const HttpOptions& o) {
    requests::ClientOptions c;
    c.timeout = o.timeout;
    // Connecting may not outlast the whole call: a 300 ms timeout with the default 15 s connect
    // limit gives 300 ms.
    c.connect_timeout = std::min(o.timeout, o.connect_timeout);
    c.max_body = o.max_body_bytes;
    c.discard_body = o.discard_body;
    c.follow_redirects = false;
    // A shop behind a proxy reaches the cloud through it.
    c.environment_proxy = true;
    return c;
  }

  size_t max_body_bytes_;
  requests::Client client_;
};

}  // namespace

std::shared_ptr<HttpTransport> NewHttpTransport(HttpOptions options) {
  return std::make_shared<ClienteHttp>(options);
}

}  // namespace dv::sync
