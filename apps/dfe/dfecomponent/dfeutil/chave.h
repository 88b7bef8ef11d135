// The 44-character access key of an NF-e or NFC-e: building it from the
// note's fields, its modulo-11 check digit, splitting it back, checking keys
// typed by users, the UF ↔ IBGE code table and the Code 128 bar code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "types/time.h"

namespace dv::dfeutil {

// What the key is built from; the document model fills it and reads back
// `ChNFe`, `CNF` and `CDV`.
struct ChaveAcesso {
  int CUF = 0;
  dv::types::Time DhEmi;  // year and month are taken in the zone it carries
  std::string CNPJ;       // CNPJ or CPF of the issuer
  std::string Mod;        // "55" NF-e, "65" NFC-e
  int Serie = 0;
  int64_t NNF = 0;
  std::string TpEmis;
  std::string CNF = {};    // drawn when empty
  std::string CDV = {};    // filled
  std::string ChNFe = {};  // kept as it is when preset
};

// The split key; the check digit is not kept.
struct ChaveInfo {
  int CUF = 0;
  int Ano = 0;
  int Mes = 0;
  std::string CNPJ;
  std::string Mod;
  int Serie = 0;
  int64_t NNF = 0;
  std::string TpEmis;
  int64_t CNF = 0;
};

// 0 unless the text is exactly one of the 27 upper-case UFs.
int GetcUF(std::string_view uf);
// Empty for a code that names no UF.
std::string GetUF(int codigo);

// The check digit ("0".."9") of the first 43 characters of a key.
std::string CalculaDigitoVerificadorChaveAcesso(std::string_view chave43);

// A random code for the key: 8 digits, uniform over 0..99 999 998, drawn from
// the cryptographic generator so keys cannot be guessed.
std::string GeraCodigoNumerico();

// Fills ChNFe, CNF and CDV (a preset key is kept; its CNF and CDV are read
// from it). Never fails; inputs are not checked.
void NFeGeraChaveAcesso(ChaveAcesso& chave);

// Fails with "Chave de Acesso inválida: <key>!".
absl::StatusOr<ChaveInfo> GetChaveInfo(std::string_view chave);

// True for a well-formed key with a correct check digit, a known UF, a
// plausible year and month, a valid CPF/CNPJ, a known model and a number.
bool ValidaChaveDeAcesso(std::string_view chave);

// Code 128 of the key as a PNG (one pixel per module, one pixel high) in
// standard base64.
absl::StatusOr<std::string> NFeGeraCodigoBarra(std::string_view chave);

}  // namespace dv::dfeutil
