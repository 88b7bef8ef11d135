// Signed review-request tokens: the query parameter `review_token` of the
// links a sale sends its customer, one per reviewable product. A token binds
// the review to the company, the sales document, the product and the
// customer's e-mail without a login, and shows a forged or altered link:
//
//   base64url-padded("ident|documento|produto|email|segundos|hmac-hex")
//
// The receiving side checks it with the same key and the same label.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "base/errors.h"

namespace dv::review {

// The label the key is derived under when it comes from security.jwt.token;
// the receiving side uses the same 12 characters.
inline constexpr char kRotuloDaChave[] = "dv-avaliacao";

inline constexpr Sentinel ErrSemSegredo{
    "review.sem_segredo",
    "segredo do token de avaliação não configurado: defina REVIEW_TOKEN_SECRET ou "
    "security.jwt.token"};
// The fields are joined by "|": a field holding one could not be read back.
inline constexpr Sentinel ErrSeparadorNoCampo{"review.separador_no_campo",
                                              "campo do token de avaliação contém \"|\""};

class GeradorDeToken {
 public:
  // Both sources are read anew for every token: the value of
  // REVIEW_TOKEN_SECRET and the configured security.jwt.token.
  GeradorDeToken(std::function<std::string()> segredoDoAmbiente,
                 std::function<std::string()> tokenJwt,
                 std::function<absl::Time()> agora = absl::Now);

  absl::StatusOr<std::string> GenerateReviewToken(std::string_view identificacaoDaEmpresa,
                                                  std::string_view pedidoId,
                                                  std::string_view produtoId,
                                                  std::string_view email) const;
  // HMAC-SHA256 of the payload, 64 lower-case hexadecimal characters.
  absl::StatusOr<std::string> SignReviewPayload(std::string_view payload) const;
  // REVIEW_TOKEN_SECRET's bytes, else HMAC-SHA256 of kRotuloDaChave keyed by
  // security.jwt.token, else ErrSemSegredo.
  absl::StatusOr<std::string> GetTokenSecret() const;

 private:
  std::function<std::string()> segredoDoAmbiente_;
  std::function<std::string()> tokenJwt_;
  std::function<absl::Time()> agora_;
};

// The generator of this process: the environment, and security.jwt.token as
// the start-up hands it.
GeradorDeToken GeradorDoProcesso(std::string tokenJwt);

}  // namespace dv::review
