// Web Push on the wire, over OpenSSL: the message encryption of browsers'
// subscriptions ("aes128gcm", one record of 4096 bytes, keys derived from the
// subscription's P-256 key and auth secret) and the VAPID authorisation (an
// ES256 token for the push service's origin).
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace dv::notification::webpush {

// Record size of the one record a message is written in.
inline constexpr size_t kTamanhoDoRegistro = 4096;
// The most body a push service has to take (RFC 8030 §7.2, RFC 8291 §4);
// those that enforce it answer 413 past it.
inline constexpr size_t kCorpoMaximo = 4096;
// The body's header (salt, record size, key length, the sender's key) and
// the record's delimiter byte and 16-byte tag.
inline constexpr size_t kCabecalhoDoCorpo = 16 + 4 + 1 + 65;
inline constexpr size_t kConteudoMaximo = kCorpoMaximo - kCabecalhoDoCorpo - 1 - 16;  // 3993
inline constexpr absl::Duration kValidadeDoVapid = absl::Hours(12);

// The encrypted body for a subscription: its public key (65 bytes, an
// uncompressed P-256 point) and auth secret (16 bytes), raw. Salt and the
// sender's key pair are new for every call. A payload past
// kConteudoMaximo fails: its body would pass the 4096 octets push services
// take.
absl::StatusOr<std::string> Cifra(std::string_view conteudo, std::string_view p256dh,
                                  std::string_view auth);

// The "Authorization" value: "vapid t=<token>, k=<public key>", the token
// signed with the VAPID private key (base64url P-256 scalar, padding
// optional) for the audience (scheme and host of the endpoint), valid for
// 12 hours from agora, with the subject given.
absl::StatusOr<std::string> AutorizacaoVapid(std::string_view audiencia, std::string_view assunto,
                                             std::string_view chave_publica,
                                             std::string_view chave_privada, absl::Time agora);

// Base64url text, padded or not, to bytes.
absl::StatusOr<std::string> DecodificaBase64Url(std::string_view texto);

}  // namespace dv::notification::webpush
