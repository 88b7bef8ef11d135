/*
 * Reads one secret version from Secret Manager over its REST API and returns the decoded content.
 * LeSegredo obtains a credentials source, checks the name, asks for a token, makes the request,
 * then decodes the base64 and compares the checksum when the answer has one. The options carry the
 * address, the time limit and a function that yields the credentials, so the environment is
 * consulted at reading time. LeitorDeSegredos binds those options into a function of the name
 * alone. Nothing is kept between reads.
 */
#include "integrations/google/segredos.h"

#include <array>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/errors.h"
#include "integrations/google/erros.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"
#include "requests/requests.h"

namespace dv::gcp {
namespace {

using json = nlohmann::json;

constexpr char kEscopo[] = "https://www.googleapis.com/auth/cloud-platform";
// A payload holds at most 64 KiB; its base64 and the JSON around it fit here.
constexpr size_t kRespostaMaxima = size_t{1} << 20;

// Dots are allowed inside a segment, but "." and ".." alone are refused because URL handling may
// resolve them as path steps and change the resource asked for.
bool SegmentoValido(absl::string_view s) {
  if (s.empty() || s.size() > 255) return false;
  for (char c : s) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
      return false;
    }
  }
  return s != "." && s != "..";
}

// "projects/p/secrets/s/versions/v", each part of the letters Google allows
// (nothing that could change the request's path or query).
bool NomeDeVersao(const std::string& nome) {
  // The split keeps empty parts: "projects/p/secrets/s/versions/3" gives six, while a trailing
  // slash gives a seventh and is refused.
  const std::vector<absl::string_view> p = absl::StrSplit(nome, '/');
  return p.size() == 6 && p[0] == "projects" && p[2] == "secrets" && p[4] == "versions" &&
         SegmentoValido(p[1]) && SegmentoValido(p[3]) && SegmentoValido(p[5]);
}

// The failure of an answer that is not 2xx: Google's error text and code.
absl::Status ErroDaResposta(const requests::Response& r) {
  json corpo = json::parse(r.body, nullptr, false);
  // The HTTP status text stands in when the body is not Google's error JSON, such as a proxy's
  // HTML page. The status name then stays empty and CodigoDoErro goes by the number.
  std::string mensagem = r.status_text, status;
  if (corpo.is_object() && corpo.contains("error") && corpo["error"].is_object()) {
    const json& e = corpo["error"];
    if (e.contains("message") && e["message"].is_string()) mensagem = e["message"];
    if (e.contains("status") && e["status"].is_string()) status = e["status"];
  }
  return absl::Status(CodigoDoErro(status, r.status), mensagem);
}

}  // namespace

// CRC-32C by table, one byte at a time, with the bit-reversed Castagnoli polynomial. The table is
// built once, at the first call. Empty input gives 0, and "123456789" gives 0xE3069283, a handy
// check after any change.
uint32_t Crc32c(std::string_view dados) {
  static const std::array<uint32_t, 256> kTabela = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : dados) crc = kTabela[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

OpcoesDoSecretManager OpcoesDoSecretManagerDoAmbiente(const Ambiente& ambiente) {
  OpcoesDoSecretManager o;
  // A variable that is set but blank counts as unset and leaves the default address.
  if (auto e = ambiente("CONFIG_SECRET_API_URL"); e && !absl::StripAsciiWhitespace(*e).empty()) {
    o.endereco = std::string(absl::StripAsciiWhitespace(*e));
  }
  // The lambda holds its own copy of ambiente, so it stays usable after the caller's is gone.
  // Errors in the credentials appear when a secret is read, not here.
  o.credenciais = [ambiente]() -> absl::StatusOr<std::shared_ptr<FonteDeToken>> {
    return CredenciaisDoAmbiente({kEscopo}, ambiente);
  };
  return o;
}

absl::StatusOr<std::string> LeSegredo(const std::string& nome,
                                      const OpcoesDoSecretManager& opcoes) {
  const Context ctx = Background().WithTimeout(opcoes.tempo);
  absl::StatusOr<std::shared_ptr<FonteDeToken>> fonte =
      opcoes.credenciais ? opcoes.credenciais()
                         : CredenciaisDoAmbiente({kEscopo}, AmbienteDoProcesso());
  if (!fonte.ok()) return Wrap(fonte.status(), "cliente do Secret Manager");
  // A source function may succeed and still hand over a null pointer, which would be dereferenced
  // below.
  if (!*fonte) return Wrap(Error("sem credenciais do Google"), "cliente do Secret Manager");

  // Gathered in a lambda so that each failure on the way, from the name to the JSON, gets the same
  // wrapping with the secret's name in one place.
  auto leitura = [&]() -> absl::StatusOr<json> {
    // Checked before a token is requested and before the name becomes part of the URL.
    if (!NomeDeVersao(nome)) {
      return Error("o nome não é uma versão de secret (projects/*/secrets/*/versions/*)");
    }
    auto token = (*fonte)->Pega();
    if (!token.ok()) return token.status();
    std::string base = opcoes.endereco;
    while (!base.empty() && base.back() == '/') base.pop_back();
    requests::ClientRequest req;
    req.url = absl::StrCat(base, "/v1/", nome, ":access");
    req.headers = {{"Authorization", "Bearer " + token->access_token},
                   {"Accept", "application/json"}};
    // The token goes in clear only to this machine.
    req.clear_text_loopback_only = true;
    requests::ClientOptions o;
    o.max_body = kRespostaMaxima;
    o.follow_redirects = false;
    const requests::Client http(o);
    auto r = http.Do(ctx, req);
    if (!r.ok()) return r.status();
    if (r->status < 200 || r->status > 299) return ErroDaResposta(*r);
    json corpo = json::parse(r->body, nullptr, false);
    if (corpo.is_discarded()) return Error("resposta ilegível do Secret Manager");
    return corpo;
  };
  absl::StatusOr<json> resposta = leitura();
  if (!resposta.ok()) return Wrapf(resposta.status(), "leitura do secret %s", nome);

  if (!resposta->is_object() || !resposta->contains("payload") ||
      !(*resposta)["payload"].is_object()) {
    return Errorf("secret %s sem conteúdo", nome);
  }
  const json& payload = (*resposta)["payload"];
  auto ilegivel = [&](std::string_view motivo) {
    return Wrapf(Error(motivo), "conteúdo do secret %s ilegível", nome);
  };
  std::string dados;
  // A payload without "data" is an empty secret, not an error: the result is "" and a checksum, if
  // present, must then be 0.
  if (payload.contains("data")) {
    if (!payload["data"].is_string()) return ilegivel("data não é texto");
    const std::string texto = payload["data"].get<std::string>();
    // Abseil would also decode unpadded text; the length test insists on padding, so "YWI=" gives
    // "ab" and "YWI" is refused as cut short.
    if (texto.size() % 4 != 0 || !absl::Base64Unescape(texto, &dados)) {
      return ilegivel("base64 inválido");
    }
  }
  // The checksum Secret Manager keeps of the payload (an int64 as text).
  if (payload.contains("dataCrc32c")) {
    const json& crc = payload["dataCrc32c"];
    // Stays -1 for a wrong type or unreadable text, so a single range check below refuses these
    // too.
    int64_t esperado = -1;
    if (crc.is_string()) {
      if (!absl::SimpleAtoi(crc.get<std::string>(), &esperado)) esperado = -1;
    } else if (crc.is_number_integer()) {
      esperado = crc.get<int64_t>();
    }
    // The upper bound must come before the cast, which drops the high bits: 4294967296 would turn
    // into 0, the checksum of empty content.
    if (esperado < 0 || esperado > 0xFFFFFFFFll) return ilegivel("dataCrc32c inválido");
    if (static_cast<uint32_t>(esperado) != Crc32c(dados)) {
      return ilegivel("o CRC32C do conteúdo não confere");
    }
  }
  return dados;
}

std::function<absl::StatusOr<std::string>(const std::string& nome)> LeitorDeSegredos(
    OpcoesDoSecretManager opcoes) {
  // The returned function owns its options and can outlive the caller's; each call makes a new
  // request.
  return [opcoes = std::move(opcoes)](const std::string& nome) { return LeSegredo(nome, opcoes); };
}

}  // namespace dv::gcp
