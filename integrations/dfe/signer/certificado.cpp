#include "integrations/dfe/signer/certificado.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_replace.h"

namespace dv::signer {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? n : 0);
}

absl::StatusOr<std::string> ReadFile(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return Error(ec.message());
  if (size > kMaxPfxBytes) return Errorf("arquivo maior que %d bytes", kMaxPfxBytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("não foi possível abrir o arquivo");
  std::string data(size, '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  if (!in) return Error("leitura incompleta");
  return data;
}

std::string Sha256(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

// Decoded certificates by hash of content and hash of password. A handful
// per process at most; the oldest go when it grows.
constexpr size_t kMaxMemo = 8;
std::mutex memo_mu;
std::map<std::string, CertAndKey>& Memo() {
  static auto* memo = new std::map<std::string, CertAndKey>();
  return *memo;
}

}  // namespace

absl::StatusOr<std::string> LeArquivoPfx(std::string_view path) {
  return ReadFile(std::string(path));
}

absl::Status NormalizePfxErr(const absl::Status& err) {
  if (err.ok()) return err;
  std::string text = absl::AsciiStrToLower(err.message());
  if (absl::StrContains(text, "decryption password incorrect"))
    return ErrSenhaInvalida.Err(std::string(err.message()));
  if (absl::StrContains(text, "certificate has expired") ||
      absl::StrContains(text, "certificate expired") || absl::StrContains(text, "expirado") ||
      absl::StrContains(text, "not yet valid")) {
    return ErrCertificadoVencido.Err(std::string(err.message()));
  }
  return err;
}

absl::StatusOr<pfx::Decoded> DecodePfx(std::string_view path, std::string_view password) {
  auto data = ReadFile(std::string(path));
  if (!data.ok()) return Wrapf(data.status(), "erro ao ler arquivo PFX %s", path);
  auto decoded = pfx::Decode(*data, password);
  if (!decoded.ok()) return NormalizePfxErr(decoded.status());
  return decoded;
}

absl::StatusOr<std::string> PrivateKeyToPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  int type = EVP_PKEY_get_base_id(key);
  if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC) {
    // "type-specific" gives PKCS#1 for RSA and SEC 1 for EC.
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM",
                                                          "type-specific", nullptr);
    bool ok = ctx != nullptr && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 &&
              OSSL_ENCODER_to_bio(ctx, bio.get()) == 1;
    OSSL_ENCODER_CTX_free(ctx);
    if (!ok) {
      if (type == EVP_PKEY_EC)
        return Error("erro ao serializar chave ECDSA: codificador indisponível");
      return Error("erro ao serializar chave RSA: codificador indisponível");
    }
    return BioText(bio.get());
  }
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Errorf("tipo de chave privada não suportado: %s", OBJ_nid2sn(type));
  }
  return BioText(bio.get());
}

std::string CertificateToPem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return BioText(bio.get());
}

absl::StatusOr<CertAndKey> GetCertAndKeyFromPfx(std::string_view path, std::string_view password) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
  if (ec) return Errorf("erro ao obter caminho absoluto do arquivo PFX %s: %s", path, ec.message());
  auto data = ReadFile(abs.string());
  if (!data.ok()) return Wrapf(data.status(), "erro ao ler arquivo PFX %s", abs.string());
  std::string memo_key = Sha256(*data) + Sha256(password);

  CertAndKey out;
  bool cached = false;
  {
    std::lock_guard lock(memo_mu);
    auto it = Memo().find(memo_key);
    if (it != Memo().end()) {
      out = it->second;
      cached = true;
    }
  }
  if (!cached) {
    auto decoded = pfx::Decode(*data, password);
    if (!decoded.ok()) return NormalizePfxErr(decoded.status());
    auto key = PrivateKeyToPem(decoded->key.get());
    if (!key.ok()) return key.status();
    out.chave_pem = *std::move(key);
    out.certificado_pem = CertificateToPem(decoded->certificado.get());
    for (const auto& ca : decoded->cas) out.cadeia_pem += CertificateToPem(ca.get());
    std::lock_guard lock(memo_mu);
    if (Memo().size() >= kMaxMemo) Memo().clear();
    Memo()[memo_key] = out;
  }
  // The public leaf beside the file, for tools that read it; never the key.
  std::string name = abs.string();
  if (absl::StrContains(name, ".pfx")) {
    std::string crt = absl::StrReplaceAll(name, {{".pfx", ".crt"}});
    std::ofstream f(crt, std::ios::binary | std::ios::trunc);
    f << out.certificado_pem;
  }
  return out;
}

absl::StatusOr<pfx::X509Ptr> GetCertificadoFromPfx(std::string_view path,
                                                   std::string_view password) {
  auto decoded = DecodePfx(path, password);
  if (!decoded.ok()) return decoded.status();
  return std::move(decoded->certificado);
}

void EsqueceCertificados() {
  std::lock_guard lock(memo_mu);
  Memo().clear();
}

}  // namespace dv::signer
