// The layout-4.00 XML of a lote of notes: `enviNFe` with one `NFe` per note,
// written group by group in the authority's order, every text value escaped
// on its way in (the model holds plain text), then signed and, for NFC-e,
// followed by the QR code group. One writer serves the terminal and the
// cloud, so the digest printed on a DANFCE is the one transmitted later.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/nfe.h"

namespace dv::dfecomponent {

struct EnviNfe {
  std::string IdLote;
  int IndSinc = 1;
  std::vector<dfecomponent::NFe> NFe;
};

// The software house that answers for this program before the authority
// (settings of the program, see the caller).
struct ResponsavelTecnico {
  std::string CNPJ, XContato, Email, Fone;
};

// Fills `InfRespTec` of every note of the lote; `IdCSRT` emptied.
void SetResponsavelTecnico(EnviNfe& lote, const ResponsavelTecnico& responsavel);

// The five XML characters (and the right double quotation mark, written as a
// plain double quote) as entities; every other byte unchanged.
std::string ScapeXml(std::string_view s);

// Fixed decimals, point separator, rounded to nearest from the exact value.
std::string Decimal(double v, int casas);

// One `NFe` element (unsigned) and the whole `enviNFe` (unsigned), without
// declaration or white space between elements.
std::string NfeXml(const NFe& nota);
std::string EnviNfeXml(const EnviNfe& lote);

// The tax-authority client of one company with the NFC-e CSC pair and the
// technical contact written into its notes.
struct ClienteDfe {
  dfeutil::Service Service;
  std::string Csc;  // secret: never logged
  int IdCsc = 0;
  dfecomponent::ResponsavelTecnico ResponsavelTecnico;
};

// The signed lote: `infNFe` signed, and for model "65" the offline/online
// QR code group added. The notes are changed in place (technical contact;
// `infRespTec` is written only when its CNPJ is set).
absl::StatusOr<std::string> NFeGeraXmlLote(const ClienteDfe& cliente, std::string_view id_lote,
                                           int ind_sinc, std::vector<NFe>& notas);

}  // namespace dv::dfecomponent
