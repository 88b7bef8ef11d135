/*
 * Decides whether a JWT was signed with one of the published RSA keys and carries the expected
 * claims. Verifica takes the token apart, gets the key its header names from ChaveDe, checks the
 * signature and only then reads the claims. ChaveDe serves keys from a map kept between calls and
 * runs Busca, which downloads and replaces that map, when the keys are out of date or the id is
 * unknown. The map and its two times are shared by concurrent callers and are touched only under
 * mu_, which ChaveDe takes and Busca relies on.
 */
#include "integrations/google/id_token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <optional>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"
#include "requests/client.h"

namespace dv::gcp {
namespace {

using json = nlohmann::json;

// Bounds on input from outside: a longer token is refused before it is decoded, and the body limit
// goes to the HTTP client that downloads the keys.
constexpr size_t kTokenMaximo = 16384;
constexpr size_t kChavesMaximas = 256 * 1024;
constexpr int kBitsMinimos = 2048;
// Without Cache-Control, the keys are fetched again after this.
constexpr absl::Duration kValidadePadrao = absl::Hours(1);
// A key id not among the keys makes a new fetch at most this often.
constexpr absl::Duration kIntervaloDeBusca = absl::Seconds(30);
constexpr const char* kEmissoresDoGoogle[] = {"https://accounts.google.com", "accounts.google.com"};

// These deleters let unique_ptr free the OpenSSL objects on every early return below.
struct LiberaPkey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberaBn {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct LiberaBld {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct LiberaParams {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct LiberaCtx {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct LiberaMd {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

absl::Status Recusa(std::string_view motivo) { return ErrIdTokenRecusado.Err(motivo); }

// The alphabet is checked first because Abseil's decoder also takes padding and whitespace, which
// a JWT segment may not have. Empty text fails too, so a token with an empty signature, "a.b.",
// never gets past its format check.
bool DecodificaB64Url(std::string_view texto, std::string* out) {
  if (texto.empty()) return false;
  for (char c : texto) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return absl::WebSafeBase64Unescape(absl::string_view(texto.data(), texto.size()), out);
}

// An RSA public key from the JWK's modulus and exponent (base64url).
std::unique_ptr<EVP_PKEY, LiberaPkey> ChaveRsa(const std::string& n64, const std::string& e64) {
  std::string n, e;
  if (!DecodificaB64Url(n64, &n) || !DecodificaB64Url(e64, &e)) return nullptr;
  std::unique_ptr<BIGNUM, LiberaBn> bn_n(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()),
                                                   static_cast<int>(n.size()), nullptr));
  std::unique_ptr<BIGNUM, LiberaBn> bn_e(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()),
                                                   static_cast<int>(e.size()), nullptr));
  // The size is that of the number, not of its bytes: 256 bytes starting with 0x7F make 2047 bits
  // and are refused, as leading zeros would be.
  if (!bn_n || !bn_e || BN_num_bits(bn_n.get()) < kBitsMinimos) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, LiberaBld> bld(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to the BIGNUMs until OSSL_PARAM_BLD_to_param runs, so bn_n and bn_e
  // must outlive that call.
  if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, LiberaParams> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, LiberaCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* chave = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &chave, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  // EVP_PKEY_fromdata created the key for its caller; from here the unique_ptr owns it.
  return std::unique_ptr<EVP_PKEY, LiberaPkey>(chave);
}

// "max-age=N" of a Cache-Control value; none when absent or unreadable.
std::optional<absl::Duration> MaxAge(std::string_view cache_control) {
  // From "public, max-age=600, must-revalidate" the second part, once stripped, gives 600 seconds.
  // A max-age=0 is a real answer, not an absent one: the keys are then due again at the next call.
  for (absl::string_view parte : absl::StrSplit(ToAbsl(cache_control), ',')) {
    parte = absl::StripAsciiWhitespace(parte);
    if (!absl::ConsumePrefix(&parte, "max-age=")) continue;
    int64_t s = 0;
    if (absl::SimpleAtoi(parte, &s) && s >= 0) return absl::Seconds(s);
  }
  return std::nullopt;
}

// Accepts the claim as a JSON boolean or as the text "true"; other values count as false.
bool Verdadeiro(const json& v) {
  return (v.is_boolean() && v.get<bool>()) || (v.is_string() && v.get<std::string>() == "true");
}

// A fraction is cut off, so 1700000000.9 becomes 1700000000. A number written as text gives
// nullopt, which Verifica treats like a missing claim.
std::optional<int64_t> Segundos(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return std::nullopt;
}

}  // namespace

struct VerificadorDeIdToken::Chave {
  std::unique_ptr<EVP_PKEY, LiberaPkey> pkey;
};

VerificadorDeIdToken::VerificadorDeIdToken(OpcoesDoIdToken opcoes) : opcoes_(std::move(opcoes)) {}
VerificadorDeIdToken::~VerificadorDeIdToken() = default;

absl::Time VerificadorDeIdToken::Agora() const {
  return opcoes_.relogio ? opcoes_.relogio() : absl::Now();
}

// Must run with mu_ held. The members chaves_ and validas_ate_ change only after a whole answer
// was read, so a failed download leaves the previous keys in use.
absl::Status VerificadorDeIdToken::Busca(const Context& ctx) {
  // Set before the request, so that failed attempts also count towards kIntervaloDeBusca.
  ultima_busca_ = Agora();
  requests::ClientRequest req;
  req.url = opcoes_.endereco_das_chaves;
  req.clear_text_loopback_only = true;
  requests::ClientOptions o;
  o.max_body = kChavesMaximas;
  o.follow_redirects = false;
  o.timeout = absl::Seconds(10);
  const requests::Client http(o);
  auto r = http.Do(ctx, req);
  if (!r.ok()) return ErrChavesIndisponiveis.Err(ToStd(r.status().message()));
  if (r->status != 200) return ErrChavesIndisponiveis.Err(absl::StrCat("resposta ", r->status));
  // With exceptions off, unreadable JSON gives a discarded value, which is_object() turns away
  // below.
  json corpo = json::parse(r->body, nullptr, false);
  if (!corpo.is_object() || !corpo.contains("keys") || !corpo["keys"].is_array()) {
    return ErrChavesIndisponiveis.Err("resposta sem chaves");
  }
  std::map<std::string, std::shared_ptr<const Chave>> novas;
  for (const json& k : corpo["keys"]) {
    // A key that cannot serve is skipped without failing the set. "use" and "alg" may be absent,
    // but when present they must fit RS256 signing.
    if (!k.is_object() || k.value("kty", "") != "RSA") continue;
    if (k.contains("use") && k["use"] != "sig") continue;
    if (k.contains("alg") && k["alg"] != "RS256") continue;
    const std::string kid = k.value("kid", "");
    if (kid.empty() || !k.contains("n") || !k["n"].is_string() || !k.contains("e") ||
        !k["e"].is_string()) {
      continue;
    }
    auto pkey = ChaveRsa(k["n"].get<std::string>(), k["e"].get<std::string>());
    if (!pkey) continue;
    auto chave = std::make_shared<Chave>();
    chave->pkey = std::move(pkey);
    novas[kid] = std::move(chave);
  }
  if (novas.empty()) return ErrChavesIndisponiveis.Err("nenhuma chave RSA utilizável");
  chaves_ = std::move(novas);
  // Counted from before the request, so the time the download took does not lengthen the keys'
  // life.
  validas_ate_ = ultima_busca_ + MaxAge(r->Header("Cache-Control")).value_or(kValidadePadrao);
  return absl::OkStatus();
}

// Returns shared ownership: the caller goes on using its key after the lock is released, even if
// another call replaces the map meanwhile.
absl::StatusOr<std::shared_ptr<const VerificadorDeIdToken::Chave>> VerificadorDeIdToken::ChaveDe(
    const Context& ctx, const std::string& kid) {
  std::lock_guard lock(mu_);
  const absl::Time agora = Agora();
  const bool vencidas = agora >= validas_ate_;
  const bool conhecida = chaves_.count(kid) > 0;
  // The first call always fetches, since validas_ate_ starts in the infinite past. With current
  // keys fetched at second 0, an unknown id at second 20 is refused from the map, and at second 30
  // it causes a fetch.
  if (vencidas || (!conhecida && agora - ultima_busca_ >= kIntervaloDeBusca)) {
    absl::Status st = Busca(ctx);
    // Keys past their time still serve while Google cannot be reached.
    if (!st.ok() && chaves_.empty()) return st;
  }
  auto it = chaves_.find(kid);
  if (it == chaves_.end()) return Recusa(absl::StrCat("chave ", kid, " desconhecida"));
  return it->second;
}

absl::Status VerificadorDeIdToken::Verifica(const Context& ctx, std::string_view token,
                                            const IdTokenEsperado& esperado) {
  // Without this, an empty expectation would match a token whose claim is the empty string.
  if (esperado.audiencia.empty() || esperado.email.empty()) {
    return Recusa("audiência ou conta esperada não configurada");
  }
  if (token.empty() || token.size() > kTokenMaximo) return Recusa("formato de JWT inválido");
  const std::vector<absl::string_view> partes = absl::StrSplit(ToAbsl(token), '.');
  std::string cab_txt, corpo_txt, assinatura;
  if (partes.size() != 3 || !DecodificaB64Url(ToStd(partes[0]), &cab_txt) ||
      !DecodificaB64Url(ToStd(partes[1]), &corpo_txt) ||
      !DecodificaB64Url(ToStd(partes[2]), &assinatura)) {
    return Recusa("formato de JWT inválido");
  }
  const json cab = json::parse(cab_txt, nullptr, false);
  const json corpo = json::parse(corpo_txt, nullptr, false);
  if (!cab.is_object() || !corpo.is_object()) return Recusa("formato de JWT inválido");
  // The algorithm is fixed here instead of being taken from the token, and it is checked before
  // any key is looked up or downloaded.
  if (!cab.contains("alg") || cab["alg"] != "RS256") return Recusa("algoritmo não aceito");
  if (!cab.contains("kid") || !cab["kid"].is_string()) return Recusa("token sem kid");

  auto chave = ChaveDe(ctx, cab["kid"].get<std::string>());
  // Passed on unchanged, so callers can tell keys that could not be fetched from a refused token.
  if (!chave.ok()) return chave.status();
  // The signature covers the two encoded segments as received; text encoded again from the parsed
  // JSON could differ.
  const std::string assinado = absl::StrCat(partes[0], ".", partes[1]);
  std::unique_ptr<EVP_MD_CTX, LiberaMd> md(EVP_MD_CTX_new());
  // OpenSSL returns 0 for a wrong signature and may return a negative value for other failures, so
  // only exactly 1 passes.
  if (!md ||
      EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, (*chave)->pkey.get()) != 1 ||
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                       assinatura.size(), reinterpret_cast<const unsigned char*>(assinado.data()),
                       assinado.size()) != 1) {
    return Recusa("assinatura inválida");
  }

  // From here on the claims are known to be signed. An "iss" that is missing or not text stays
  // empty and matches neither of Google's forms.
  std::string iss;
  if (corpo.contains("iss") && corpo["iss"].is_string()) iss = corpo["iss"].get<std::string>();
  bool emissor_aceito = false;
  if (opcoes_.emissores.empty()) {
    for (const char* e : kEmissoresDoGoogle) emissor_aceito = emissor_aceito || iss == e;
  } else {
    for (const auto& e : opcoes_.emissores) emissor_aceito = emissor_aceito || iss == e;
  }
  if (!emissor_aceito) return Recusa("emissor não aceito");

  // "aud" may be one string or a list; in a list, one exact match is enough.
  bool audiencia = false;
  if (corpo.contains("aud") && corpo["aud"].is_string()) {
    audiencia = corpo["aud"] == esperado.audiencia;
  } else if (corpo.contains("aud") && corpo["aud"].is_array()) {
    for (const auto& a : corpo["aud"]) audiencia = audiencia || a == esperado.audiencia;
  }
  if (!audiencia) return Recusa("audiência não confere");

  // A JSON value of another type compares unequal, so a number or null is refused here as well.
  if (!corpo.contains("email") || corpo["email"] != esperado.email) {
    return Recusa("conta não é a esperada");
  }
  if (!corpo.contains("email_verified") || !Verdadeiro(corpo["email_verified"])) {
    return Recusa("e-mail da conta não verificado");
  }

  const absl::Time agora = Agora();
  const auto exp = corpo.contains("exp") ? Segundos(corpo["exp"]) : std::nullopt;
  const auto iat = corpo.contains("iat") ? Segundos(corpo["iat"]) : std::nullopt;
  if (!exp || !iat) return Recusa("token sem exp ou iat");
  // With a folga of 60 seconds, a token with exp 1000 passes until 1059 and is refused from 1060.
  // An iat may lie up to 60 seconds ahead, that second included.
  if (agora >= absl::FromUnixSeconds(*exp) + opcoes_.folga) return Recusa("token expirado");
  if (absl::FromUnixSeconds(*iat) > agora + opcoes_.folga) return Recusa("token emitido no futuro");
  return absl::OkStatus();
}

}  // namespace dv::gcp
