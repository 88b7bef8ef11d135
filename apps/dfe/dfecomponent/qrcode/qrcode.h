// The NFC-e QR code, version 2: the online form of an authorised note and
// the offline form of a note issued in contingency (emission type "9"), and
// the `infNFeSupl` group that carries it in the signed XML. The CSC is a
// secret: it only enters the hash and is never printed, logged or stored.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "types/time.h"

namespace dv::dfecomponent {

struct NfceUrl {
  std::string qrCodeUrl;  // base of the QR code text
  std::string sefazUrl;   // written as `urlChave`
};

// The consultation addresses of an environment ("1"/"2") and UF; both empty
// when the table has none.
NfceUrl NfceGetQrCodeUrl(std::string_view tp_amb, std::string_view uf);

// SHA-1 as 40 lower-case hexadecimal characters.
std::string Sha1Hexadecimal(std::string_view text);

// (QR code, urlChave); both empty when the key does not split. `dig_val` is
// the base64 text of the note's DigestValue; id 0 counts as 1.
std::pair<std::string, std::string> NfceGeraQrCode(std::string_view chave, std::string_view dig_val,
                                                   std::string_view csc, int id,
                                                   std::string_view tp_amb, double v_nf,
                                                   const types::Time& dh_emi);

// The `infNFeSupl` group of one signed note, from its `NFe` element (its
// `infNFe` and `Signature`).
absl::StatusOr<std::string> NfceGrupoQrCode(std::string_view csc, int id, xmlNode* nfe);
// The same from the text of its `infNFe`, its Id and its signature's digest.
absl::StatusOr<std::string> NfceGrupoQrCodeDoTexto(std::string_view csc, int id,
                                                   std::string_view inf_nfe,
                                                   std::string_view id_inf_nfe,
                                                   std::string_view digest);

// Adds one `infNFeSupl` per note of a signed `enviNFe` lote, right after that
// note's `</infNFe>`.
absl::StatusOr<std::string> NfceAddQrCodeXml(std::string_view csc, int id, std::string_view xml);

// The online QR code of an authorised note; empty for an offline key, an
// empty key or CSC, or id 0.
std::string NfceQrCodeConsulta(std::string_view chave, std::string_view csc, int id,
                               std::string_view tp_amb);

}  // namespace dv::dfecomponent
