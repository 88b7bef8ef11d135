/*
 * Decodes each company certificate once and shares the result: Le turns the file's path, content
 * and password into a key, returns the entry stored under it, or else decodes the PFX, stores the
 * outcome and hands out that same pointer. The map is touched only under mu_, but decoding runs
 * outside the lock, so a slow read does not hold up other threads.
 */
#include "apps/dfe/dfecomponent/dfeutil/certificados.h"

#include <openssl/sha.h>

#include <filesystem>
#include <utility>

#include "absl/strings/str_cat.h"

namespace dv::dfeutil {
namespace {

std::string Sha256(std::string_view s) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

}  // namespace

absl::StatusOr<std::shared_ptr<const CertificadoLido>> CertificadosLidos::Le(
    std::string_view path, std::string_view senha) {
  std::error_code ec;
  auto absoluto = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
  auto conteudo = signer::LeArquivoPfx(ec ? std::string(path) : absoluto.string());
  // An unreadable file: the reader below says why, in its own words.
  std::string chave;
  if (!ec && conteudo.ok()) {
    chave = absl::StrCat(absoluto.string(), "\n", Sha256(*conteudo), Sha256(senha));
    std::lock_guard l(mu_);
    if (auto it = lidos_.find(chave); it != lidos_.end()) return it->second;
  }
  auto pem = signer::GetCertAndKeyFromPfx(path, senha);
  if (!pem.ok()) return pem.status();
  auto lido = std::make_shared<CertificadoLido>();
  lido->identidade = DecodificaIdentidade(pem->certificado_pem, pem->chave_pem, pem->cadeia_pem);
  if (auto k = NovaChaveDeAssinatura(pem->certificado_pem, pem->chave_pem); k.ok())
    lido->chave = *std::move(k);
  lido->pem = *std::move(pem);
  // Without a key the result serves this caller alone and is not stored.
  if (chave.empty()) return std::shared_ptr<const CertificadoLido>(std::move(lido));
  std::lock_guard l(mu_);
  // Entries of a file's earlier content or password are never found again.
  for (auto it = lidos_.begin(); it != lidos_.end();) {
    // The newline ends the path inside the key, so dropping /a/x.pfx leaves /a/x.pfx2 alone.
    it = it->first.compare(0, absoluto.string().size() + 1, absoluto.string() + "\n") == 0
             ? lidos_.erase(it)
             : std::next(it);
  }
  // Clearing drops only the map's references; a caller still holding a certificate keeps it alive
  // through its shared_ptr.
  if (lidos_.size() >= kMaximo) lidos_.clear();
  auto [it, novo] = lidos_.emplace(std::move(chave), std::move(lido));
  return it->second;
}

size_t CertificadosLidos::Lidos() const {
  std::lock_guard l(mu_);
  return lidos_.size();
}

}  // namespace dv::dfeutil
