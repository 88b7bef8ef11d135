/*
 * Builds the signed token of a review link. GenerateReviewToken joins the four fields and the
 * current Unix seconds with "|", has SignReviewPayload sign that text, appends the signature and
 * encodes the whole for use in a URL. The key is fetched through GetTokenSecret for each
 * signature, and a failure there is passed up, so no token is issued unsigned. The methods are
 * const and share just the callables given at construction.
 */
#include "apps/review/review.h"

#include <cstdlib>
#include <vector>

#include "absl/strings/str_join.h"
#include "crypt/jwt.h"
#include "crypt/keyring.h"
#include "file/files.h"

namespace dv::review {

namespace {

// Standard base64 in the URL alphabet, padding kept.
std::string Base64UrlComPreenchimento(std::string_view dados) {
  std::string b = file::EncodeBase64(dados);
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b;
}

}  // namespace

GeradorDeToken::GeradorDeToken(std::function<std::string()> segredoDoAmbiente,
                               std::function<std::string()> tokenJwt,
                               std::function<absl::Time()> agora)
    : segredoDoAmbiente_(std::move(segredoDoAmbiente)),
      tokenJwt_(std::move(tokenJwt)),
      agora_(std::move(agora)) {}

absl::StatusOr<std::string> GeradorDeToken::GetTokenSecret() const {
  // A source that was not supplied counts as an empty one and falls through to the next.
  if (std::string s = segredoDoAmbiente_ ? segredoDoAmbiente_() : ""; !s.empty()) return s;
  if (std::string jwt = tokenJwt_ ? tokenJwt_() : ""; !jwt.empty())
    return crypt::HmacSha256(jwt, kRotuloDaChave);
  return ErrSemSegredo.Err();
}

absl::StatusOr<std::string> GeradorDeToken::SignReviewPayload(std::string_view payload) const {
  auto chave = GetTokenSecret();
  if (!chave.ok()) return chave.status();
  const std::string mac = crypt::HmacSha256(*chave, payload);
  return crypt::HexLower(reinterpret_cast<const uint8_t*>(mac.data()), mac.size());
}

absl::StatusOr<std::string> GeradorDeToken::GenerateReviewToken(
    std::string_view identificacaoDaEmpresa, std::string_view pedidoId, std::string_view produtoId,
    std::string_view email) const {
  const std::vector<std::pair<std::string_view, std::string_view>> campos = {
      {"identificação da empresa", identificacaoDaEmpresa},
      {"pedido", pedidoId},
      {"produto", produtoId},
      {"e-mail", email}};
  std::vector<std::string> partes;
  for (const auto& [nome, valor] : campos) {
    if (valor.find('|') != std::string_view::npos) return ErrSeparadorNoCampo.Err(nome);
    partes.emplace_back(valor);
  }
  // The time is part of the signed text, so it cannot be altered without breaking the signature.
  partes.push_back(std::to_string(absl::ToUnixSeconds(agora_())));
  const std::string payload = absl::StrJoin(partes, "|");
  auto assinatura = SignReviewPayload(payload);
  if (!assinatura.ok()) return assinatura.status();
  return Base64UrlComPreenchimento(payload + "|" + *assinatura);
}

GeradorDeToken GeradorDoProcesso(std::string tokenJwt) {
  // The variable is looked up again for each token, while the JWT token is a copy fixed when the
  // generator is made.
  return GeradorDeToken(
      [] {
        const char* s = std::getenv("REVIEW_TOKEN_SECRET");
        return std::string(s ? s : "");
      },
      [tokenJwt = std::move(tokenJwt)] { return tokenJwt; });
}

}  // namespace dv::review
