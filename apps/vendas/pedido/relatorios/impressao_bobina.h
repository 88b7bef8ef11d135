// The ready-made text blocks of the receipt-roll prints (the 80 mm coupon has
// no room for the A4 fields): title, header, issuer and customer blocks, due
// dates, the number printed for a document and the trimmed logo. Every block
// is a plain function of the document or of the organisation; multi-line
// blocks join their non-empty lines with "\n".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

// The trimmed non-empty parts joined by sep.
std::string JuntaPreenchidos(std::string_view sep, const std::vector<std::string>& partes);

// The kind's names from its code (compared in lower case): "Pedido" for any
// code not known.
struct NomeDoTipoDocumento {
  std::string singular, plural, singularMaiusculo, pluralMaiusculo;
};
NomeDoTipoDocumento TipoDocumentoNomeFromTipo(std::string_view tipo);

// The terminal's local number when numbering by terminal and the document has
// one, else `numero` in decimal.
std::string PrintNumber(const ::pedido::Pedido& doc, bool terminalNumbering);

std::string TituloImpressaoBobina(const ::pedido::Pedido& doc, std::string_view numero);
std::string CabecalhoImpressaoBobina(const ::pedido::Pedido& doc, std::string_view numero);
std::string NomeEmitenteImpressaoBobina(const ::org::Org& org);
std::string EmitenteImpressaoBobina(const ::org::Org& org);
std::string ClienteImpressaoBobina(const ::pedido::Pessoa& pessoa);
std::string VencimentosImpressaoBobina(const ::pedido::Pedido& doc);
// "CPF: 000.000.000-00" or "CNPJ: …"; empty without digits or with zeros only.
std::string DocumentoImpressao(std::string_view cpfCnpj);
// "city/UF"; empty without a city.
std::string CidadeUf(std::string_view cidade, std::string_view uf);
// The logo (base64, with or without data-URI prefix) cropped to its content
// as a data URI (a JPEG stays JPEG, any other picture becomes PNG); a logo
// with nothing to crop, unreadable or over the pixel limit comes back as given.
std::string LogoImpressaoBobina(std::string_view logo);

}  // namespace dv::pedido
