/*
 * Builds the text blocks and the logo printed on a receipt roll. Each block gathers its optional
 * lines and joins only those with content, so missing data leaves no blank line on the paper.
 * Title and heading change together when the document has consumption control, which marks it as a
 * table or tab. The issuer and customer blocks share the city, phone and tax-number formatting.
 * The logo is handled apart: it is cropped to its visible part, and any trouble on the way returns
 * it as received.
 */
#include "apps/vendas/pedido/impressao_bobina.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "file/files.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {

std::string JuntaPreenchidos(std::string_view sep, const std::vector<std::string>& partes) {
  return str::JoinNonEmpty(sep, str::Parts(partes.begin(), partes.end()));
}

namespace {

bool EhMesaOuComanda(const ::pedido::Pedido& doc) { return doc.has_consumption_control(); }

}  // namespace

// Accepts the short code or the long name in any case, so "OS" and "TIPO_OS" give the same names.
// An empty or unknown type is treated as a sales order.
NomeDoTipoDocumento TipoDocumentoNomeFromTipo(std::string_view tipo) {
  const std::string t = str::ToLower(tipo);
  if (t == "os" || t == "tipo_os")
    return {"ordem de serviço", "ordens de serviço", "Ordem de Serviço", "Ordens de Serviço"};
  if (t == "aut" || t == "tipo_authorization")
    return {"autorização", "autorizações", "Autorização", "Autorizações"};
  if (t == "orc" || t == "tipo_orcamento")
    return {"orçamento", "orçamentos", "Orçamento", "Orçamentos"};
  if (t == "cart" || t == "tipo_cart") return {"carrinho", "carrinhos", "Carrinho", "Carrinhos"};
  if (t == "rentcar" || t == "tipo_rent_car") return {"locação", "locações", "Locação", "Locações"};
  if (t == "contareceber") return {"conta", "contas", "Conta", "Contas"};
  if (t == "contract" || t == "contractsales" || t == "tipo_contract" || t == "tipo_contractsales")
    return {"contrato", "contratos", "Contrato", "Contratos"};
  return {"pedido", "pedidos", "Pedido", "Pedidos"};
}

// The terminal's own number is used only when asked for and present; otherwise the document's
// number is printed, even when it is 0.
std::string PrintNumber(const ::pedido::Pedido& doc, bool terminalNumbering) {
  if (terminalNumbering && !doc.local_id().empty()) return doc.local_id();
  return absl::StrCat(doc.numero());
}

// A table or tab gets the consumption title, with its display name before its number: number 7
// without a name gives "CONFERÊNCIA DE CONSUMO - MESA 7". With neither of them it falls back to
// the type and the number received.
std::string TituloImpressaoBobina(const ::pedido::Pedido& doc, std::string_view numero) {
  const auto& cc = doc.consumption_control();
  const std::string nome = str::TrimSpace(cc.display_name());
  if (!EhMesaOuComanda(doc) || (cc.number() <= 0 && nome.empty())) {
    return absl::StrFormat(
        "%s Nº %s", str::ToUpper(TipoDocumentoNomeFromTipo(doc.tipo()).singularMaiusculo), numero);
  }
  return "CONFERÊNCIA DE CONSUMO - " +
         str::ToUpper(nome.empty() ? absl::StrFormat("Mesa %d", cc.number()) : nome);
}

std::string CabecalhoImpressaoBobina(const ::pedido::Pedido& doc, std::string_view numero) {
  std::vector<std::string> linhas;
  // The title of a table does not show the sale number, so it goes here, once the document has
  // one.
  if (EhMesaOuComanda(doc) && doc.numero() > 0) linhas.push_back("Venda Nº " + std::string(numero));
  const std::string vendedor = str::TrimSpace(doc.vendedor().nome());
  if (!vendedor.empty())
    linhas.push_back(absl::StrCat(EhMesaOuComanda(doc) ? "Garçom" : "Vendedor", ": ", vendedor));
  return JuntaPreenchidos("\n", linhas);
}

std::string NomeEmitenteImpressaoBobina(const ::org::Org& org) {
  std::string fantasia = str::TrimSpace(org.name2());
  return fantasia.empty() ? str::TrimSpace(org.name()) : fantasia;
}

// The state is dropped when the city is missing, so a lone "/SP" or "SP" is not printed.
std::string CidadeUf(std::string_view cidade, std::string_view uf) {
  std::string c = str::TrimSpace(cidade);
  if (c.empty()) return "";
  return str::JoinNonEmpty("/", {c, uf});
}

namespace {

// Eight digits get the dash, as in 01310100 to "CEP 01310-100"; any other length is printed as
// bare digits.
std::string Cep(std::string_view cep) {
  std::string d = str::OnlyNumbers(cep);
  if (d.empty()) return "";
  if (d.size() == 8) d = d.substr(0, 5) + "-" + d.substr(5);
  return "CEP " + d;
}

std::string Fone(std::string_view telefone) {
  if (str::TrimSpace(telefone).empty()) return "";
  return "Fone: " + str::FormatPhoneBR(telefone);
}

}  // namespace

std::string EmitenteImpressaoBobina(const ::org::Org& org) {
  std::string endereco;
  // Without a street the number and the district are left out too, since they mean little alone.
  if (!str::TrimSpace(org.endendereco()).empty()) {
    endereco = str::JoinNonEmpty(
        " - ", {str::JoinNonEmpty(", ", {org.endendereco(), org.endnumero()}), org.endbairro()});
  }
  return JuntaPreenchidos(
      "\n", {endereco,
             str::JoinNonEmpty(" - ", {CidadeUf(org.endcidade(), org.enduf()), Cep(org.endcep())}),
             Fone(org.telefone()), DocumentoImpressao(org.cpfcnpj())});
}

std::string ClienteImpressaoBobina(const ::pedido::Pessoa& p) {
  std::string endereco;
  if (!str::TrimSpace(p.endendereco()).empty()) {
    endereco = str::JoinNonEmpty(
        " - ", {str::JoinNonEmpty(", ", {p.endendereco(), p.endnumero()}), p.endcomplemento()});
  }
  const std::string ie = str::TrimSpace(p.ie());
  return JuntaPreenchidos(
      "\n", {DocumentoImpressao(p.cpfcnpj()), ie.empty() ? "" : "IE: " + ie, endereco,
             str::JoinNonEmpty(" - ", {p.endbairro(), CidadeUf(p.endcidade(), p.enduf())}),
             Fone(p.telefone())});
}

// No digits, or nothing but zeros, prints nothing. Fewer than 12 digits are labelled CPF and the
// rest CNPJ, but only exactly 11 or 14 digits get punctuation; other lengths are printed as they
// are.
std::string DocumentoImpressao(std::string_view cpfCnpj) {
  const std::string d = str::OnlyNumbers(cpfCnpj);
  if (d.find_first_not_of('0') == std::string::npos) return "";
  std::string formatado = d;
  if (d.size() == 11)
    formatado = str::Format(d, "###.###.###-##");
  else if (d.size() == 14)
    formatado = str::Format(d, "##.###.###/####-##");
  return (d.size() < 12 ? "CPF: " : "CNPJ: ") + formatado;
}

// Lists the instalments still to be paid later: boleto, cheque and store credit, leaving out
// cancelled and failed payments and instalments without a valid date. The date is written in the
// business time zone, so the printed day does not depend on the server's zone.
std::string VencimentosImpressaoBobina(const ::pedido::Pedido& doc) {
  std::vector<std::string> linhas;
  for (const auto& p : doc.pagamentos()) {
    if (p.situacao() == "CANCELADO" || p.situacao() == "FALHA") continue;
    if (p.tipopagamento() != "BOLETO" && p.tipopagamento() != "CHEQUE" &&
        p.tipopagamento() != "CREDIARIO")
      continue;
    for (const auto& parcela : p.parcelas()) {
      if (!parcela.has_vencimento() || !types::TimestampValido(parcela.vencimento())) continue;
      std::string forma = p.formapagamentonome();
      // The instalment's own label is added only when there is more than one to tell apart.
      if (p.parcelas_size() > 1) forma = str::JoinNonEmpty(" ", {forma, parcela.parcela()});
      linhas.push_back(str::JoinNonEmpty(
          " - ", {absl::FormatTime("%d/%m/%Y", types::Instante(parcela.vencimento()),
                                   timezone::BusinessZone()),
                  forma, number::FormatMoney(parcela.valor(), "BRL", 2)}));
    }
  }
  return JuntaPreenchidos("\n", linhas);
}

namespace {

// A pixel that shows on paper: not (nearly) transparent, not (nearly) white.
bool Visivel(const png_byte* px) { return px[3] >= 16 && std::min({px[0], px[1], px[2]}) < 240; }

}  // namespace

// Crops the empty margins so that the picture fills the width it is given. Input that is not
// base64, not a readable PNG or has no visible pixel comes back unchanged; a cropped logo comes
// back as a PNG data URI.
std::string LogoImpressaoBobina(std::string_view logo) {
  if (logo.empty()) return std::string(logo);
  bool ok = false;
  const std::string bytes = file::DecodeBase64(file::StripBase64Prefix(logo), &ok);
  if (!ok || bytes.empty()) return std::string(logo);
  png_image img;
  // libpng's simplified API requires the struct zeroed and the version set before the first call.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return std::string(logo);
  img.format = PNG_FORMAT_RGBA;
  // A logo is small; a huge picture is left as it came.
  if (img.width == 0 || img.height == 0 || img.width > 8000 || img.height > 8000) {
    // The header was read but the pixels will not be, so the reader's memory has to be released
    // here; png_image_finish_read does it on the other paths.
    png_image_free(&img);
    return std::string(logo);
  }
  std::vector<png_byte> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return std::string(logo);
  const png_uint_32 w = img.width, h = img.height;
  // The box starts inverted, with the minimums past the edge and the maximums at 0. If no pixel is
  // visible it stays so, which is what the test after the loop detects.
  png_uint_32 x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (png_uint_32 y = 0; y < h; ++y)
    for (png_uint_32 x = 0; x < w; ++x)
      if (Visivel(&px[(size_t(y) * w + x) * 4])) {
        x0 = std::min(x0, x), y0 = std::min(y0, y);
        x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x0 > x1 || y0 > y1) return std::string(logo);
  const png_uint_32 cw = x1 - x0 + 1, ch = y1 - y0 + 1;
  std::vector<png_byte> recorte(size_t(cw) * ch * 4);
  for (png_uint_32 y = 0; y < ch; ++y)
    std::memcpy(&recorte[size_t(y) * cw * 4], &px[(size_t(y + y0) * w + x0) * 4], size_t(cw) * 4);
  png_image out;
  std::memset(&out, 0, sizeof out);
  out.version = PNG_IMAGE_VERSION;
  out.width = cw;
  out.height = ch;
  out.format = PNG_FORMAT_RGBA;
  png_alloc_size_t tamanho = 0;
  // The first call, without a buffer, only computes the size; the second writes into a buffer of
  // that size, and the string is then cut to the bytes really used.
  if (!png_image_write_to_memory(&out, nullptr, &tamanho, 0, recorte.data(), 0, nullptr))
    return std::string(logo);
  std::string png(tamanho, '\0');
  if (!png_image_write_to_memory(&out, png.data(), &tamanho, 0, recorte.data(), 0, nullptr))
    return std::string(logo);
  png.resize(tamanho);
  return "data:image/png;base64," + file::EncodeBase64(png);
}

}  // namespace dv::pedido
