#include "mailer/sigv4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "crypt/jwt.h"

namespace dv::mailer {
namespace {

constexpr char kAlgoritmo[] = "AWS4-HMAC-SHA256";

// A header value as signed: trimmed, inner runs of blanks as one.
std::string ValorCanonico(std::string_view v) {
  std::string out;
  bool branco = false;
  for (char c : absl::StripAsciiWhitespace(ToAbsl(v))) {
    if (c == ' ' || c == '\t') {
      branco = true;
      continue;
    }
    if (branco) out.push_back(' ');
    branco = false;
    out.push_back(c);
  }
  return out;
}

// The query's pairs sorted by name, then value, as sent.
std::string QueryCanonica(std::string_view query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> pares;
  for (absl::string_view par : absl::StrSplit(ToAbsl(query), '&', absl::SkipEmpty())) {
    size_t eq = par.find('=');
    if (eq == absl::string_view::npos) {
      pares.emplace_back(std::string(par), "");
    } else {
      pares.emplace_back(std::string(par.substr(0, eq)), std::string(par.substr(eq + 1)));
    }
  }
  std::sort(pares.begin(), pares.end());
  std::vector<std::string> partes;
  for (const auto& [k, v] : pares) partes.push_back(absl::StrCat(k, "=", v));
  return absl::StrJoin(partes, "&");
}

}  // namespace

std::string AmzDate(absl::Time t) {
  return absl::FormatTime("%Y%m%dT%H%M%SZ", t, absl::UTCTimeZone());
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return absl::BytesToHexString(absl::string_view(reinterpret_cast<const char*>(md), n));
}

std::string AutorizacaoSigV4(const AwsCredencial& c, std::string_view method, std::string_view path,
                             std::string_view query,
                             const std::map<std::string, std::string>& headers,
                             std::string_view body) {
  std::map<std::string, std::string> canonicos;
  std::string data;
  for (const auto& [nome, valor] : headers) {
    std::string baixo = absl::AsciiStrToLower(nome);
    if (baixo == "x-amz-date") data = ValorCanonico(valor);
    canonicos[baixo] = ValorCanonico(valor);
  }
  std::string linhas, nomes;
  for (const auto& [nome, valor] : canonicos) {
    absl::StrAppend(&linhas, nome, ":", valor, "\n");
    absl::StrAppend(&nomes, nomes.empty() ? "" : ";", nome);
  }
  const std::string pedido =
      absl::StrCat(ToAbsl(method), "\n", path.empty() ? "/" : ToAbsl(path), "\n",
                   QueryCanonica(query), "\n", linhas, "\n", nomes, "\n", Sha256Hex(body));
  const std::string dia = data.substr(0, 8);
  const std::string escopo = absl::StrCat(dia, "/", c.region, "/", c.service, "/aws4_request");
  const std::string texto =
      absl::StrCat(kAlgoritmo, "\n", data, "\n", escopo, "\n", Sha256Hex(pedido));
  std::string chave = crypt::HmacSha256(absl::StrCat("AWS4", c.secret_access_key), dia);
  chave = crypt::HmacSha256(chave, c.region);
  chave = crypt::HmacSha256(chave, c.service);
  chave = crypt::HmacSha256(chave, "aws4_request");
  const std::string assinatura = absl::BytesToHexString(crypt::HmacSha256(chave, texto));
  return absl::StrCat(kAlgoritmo, " Credential=", c.access_key_id, "/", escopo,
                      ", SignedHeaders=", nomes, ", Signature=", assinatura);
}

}  // namespace dv::mailer
