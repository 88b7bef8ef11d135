/*
 * Fetches a URL and returns its body in base64, accepting nothing but a 200 answer. The short
 * overload goes through one shared client built from the download options; the other takes a
 * client from the caller.
 */
#include <memory>

#include "base/errors.h"
#include "file/files.h"
#include "requests/client.h"

namespace dv::file {

// The download client: one for the process, outside addresses only, 15 s.
const requests::Client& DownloadClient() {
  // Built once on the first call and not deleted, so it stays usable during program exit.
  static const auto* client = new requests::Client(DownloadClientOptions());
  return *client;
}

requests::ClientOptions DownloadClientOptions() {
  requests::ClientOptions o;
  o.timeout = absl::Seconds(15);
  o.connect_timeout = absl::Seconds(15);
  o.guard = true;
  o.max_body = kMaxDownloadBytes;
  return o;
}

absl::StatusOr<std::string> FileUrlToBase64(const std::string& url,
                                            const requests::Client& client) {
  int status = 0;
  auto response = client.Do(Context(), requests::ClientRequest{"GET", url, {}, ""}, &status);
  if (!response.ok()) {
    if (dv::Is(response.status(), requests::ErrBodyTooLarge)) {
      // An error page over the limit is reported by its status, not as a large file.
      if (status != 200) return Errorf("falha ao baixar o arquivo: resposta %d", status);
      return Errorf("arquivo maior que %d MB", static_cast<int>(kMaxDownloadBytes >> 20));
    }
    return response.status();
  }
  if (response->status != 200)
    return Errorf("falha ao baixar o arquivo: resposta %d", response->status);
  return EncodeBase64(response->body);
}

absl::StatusOr<std::string> FileUrlToBase64(const std::string& url) {
  return FileUrlToBase64(url, DownloadClient());
}

}  // namespace dv::file
