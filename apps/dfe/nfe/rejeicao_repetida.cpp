/*
 * Holds back a note that keeps being rejected with the same content. A key is derived from the
 * account and a hash of the note; RegistraRejeicao raises the count under that key, and
 * RecusaRejeicaoRepetida refuses once the limit is reached. A corrected note hashes differently
 * and so starts from zero.
 */
#include "apps/dfe/nfe/rejeicao_repetida.h"

#include <openssl/sha.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/xml_geral.h"

namespace dv::nfe {

RejeicoesIguais ContadorEmMemoria::Le(std::string_view chave) {
  std::lock_guard<std::mutex> l(mu_);
  auto it = valores_.find(chave);
  // An expired entry reads as a zero count, already at the exact instant of expiry.
  if (it == valores_.end() || it->second.second <= agora_()) return {};
  return it->second.first;
}

void ContadorEmMemoria::Grava(std::string_view chave, const RejeicoesIguais& valor,
                              absl::Duration vida) {
  std::lock_guard<std::mutex> l(mu_);
  valores_[std::string(chave)] = {valor, agora_() + vida};
}

absl::StatusOr<std::string> ChaveRejeicoesIguais(std::string_view conta,
                                                 const dfecomponent::NFe& modelo) {
  // Works on a copy and blanks identifiers, number and times, which can differ between attempts;
  // left in, they would give an unchanged note a new key.
  dfecomponent::InfNfe inf = modelo.InfNFe;
  inf.Id.clear();
  inf.Ide.ChNFe.clear();  // the key the Id carries
  inf.Ide.CNF.clear();
  inf.Ide.NNF = 0;
  inf.Ide.DhEmi = types::Time();
  inf.Ide.DhSaiEnt = types::Time();
  inf.Ide.CDV.clear();
  inf.Ide.DhCont = types::Time();
  dfecomponent::xmlgeral::Encoder e;
  e.Elemento("infNFe", inf);
  if (e.out.empty()) {
    return absl::InternalError(
        "falha ao serializar a nota para conferir rejeições repetidas: XML vazio");
  }
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(e.out.data()), e.out.size(), md);
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  // Two digits per byte keep leading zeros, so the hash is always 64 characters.
  for (unsigned char b : md) absl::StrAppendFormat(&hex, "%02x", b);
  return absl::StrCat("nfe-rejeicoes-iguais:", std::string(conta), ":", hex);
}

absl::Status RecusaRejeicaoRepetida(ContadorDeRejeicoes* contador, std::string_view chave) {
  // Without a counter the check is off and the note passes.
  if (contador == nullptr) return absl::OkStatus();
  RejeicoesIguais r = contador->Le(chave);
  if (r.Quantidade < kLimiteDeRejeicoesIguais) return absl::OkStatus();
  return absl::InvalidArgumentError(absl::StrFormat(
      "A SEFAZ já rejeitou esta nota %d vezes sem nenhuma alteração. Para a SEFAZ não bloquear as "
      "emissões da empresa, ela só será enviada de novo depois de corrigida (na venda, no cadastro "
      "do produto ou no do cliente). Última rejeição: %s",
      r.Quantidade, r.Mensagem));
}

void RegistraRejeicao(ContadorDeRejeicoes* contador, std::string_view chave,
                      std::string_view mensagem) {
  if (contador == nullptr) return;
  RejeicoesIguais r = contador->Le(chave);
  r.Quantidade += 1;
  r.Mensagem = std::string(mensagem);
  // Each rejection writes the entry with a full lifetime again, so the period runs from the latest
  // one.
  contador->Grava(chave, r, kVidaDasRejeicoesIguais);
}

}  // namespace dv::nfe
