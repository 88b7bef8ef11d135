// AWS Signature Version 4 over one HTTP request, computed here with OpenSSL
// (HMAC-SHA256): the canonical request, the string to sign under the
// date/region/service scope and the Authorization header that carries it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace dv::mailer {

struct AwsCredencial {
  std::string access_key_id;
  std::string secret_access_key;  // never logged
  std::string region;
  std::string service;
};

// "20150830T123600Z": the X-Amz-Date of a moment, in UTC.
std::string AmzDate(absl::Time t);

// Lower-case hex of the SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// The Authorization value ("AWS4-HMAC-SHA256 Credential=…, SignedHeaders=…,
// Signature=…") of a request whose headers, X-Amz-Date and Host included, are
// all signed. `path` is the request's path as sent (already escaped) and
// `query` the text after "?" (may be empty).
std::string AutorizacaoSigV4(const AwsCredencial& c, std::string_view method, std::string_view path,
                             std::string_view query,
                             const std::map<std::string, std::string>& headers,
                             std::string_view body);

}  // namespace dv::mailer
