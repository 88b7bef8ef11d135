/*
 * Composes the text blocks of the receipt-roll print from a document or an organisation. Each
 * block formats its pieces with small helpers for city, postal code, phone and tax number, which
 * return an empty string when there is nothing to show, and the join functions then drop those
 * pieces along with their separators. That convention lets the blocks be built without a test per
 * field. No state is kept between calls; the logo function alone works on image bytes instead of
 * text.
 */
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "file/files.h"
#include "file/imagem.h"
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

// Accepts short codes and the enum-style names alike, so "OS" and "TIPO_OS" both give "Ordem de
// Serviço". Lowering the code first means new entries must be written in lower case to match.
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

std::string PrintNumber(const ::pedido::Pedido& doc, bool terminalNumbering) {
  if (terminalNumbering && !doc.local_id().empty()) return doc.local_id();
  return absl::StrCat(doc.numero());
}

// A table or tab with a name or a positive number gets the consumption title: number 7 without a
// name ends in "MESA 7", and a name wins over the number. Anything else gets kind and number, such
// as "PEDIDO Nº 1520".
std::string TituloImpressaoBobina(const ::pedido::Pedido& doc, std::string_view numero) {
  // Reading the field before testing its presence is fine in protobuf: an absent message reads as
  // its defaults.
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
  // The consumption title has no sale number, so it is printed here; other documents already carry
  // theirs in the title.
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

// A state without a city gives nothing, while a city without a state prints alone with no slash.
std::string CidadeUf(std::string_view cidade, std::string_view uf) {
  std::string c = str::TrimSpace(cidade);
  if (c.empty()) return "";
  return str::JoinNonEmpty("/", {c, uf});
}

namespace {

std::string Cep(std::string_view cep) {
  std::string d = str::OnlyNumbers(cep);
  if (d.empty()) return "";
  // 12345678 becomes 12345-678; digits of any other length are printed without a hyphen.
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
  // Without a street the number and district are dropped too, since they would mean little alone.
  // With all three the line reads "Rua A, 10 - Centro".
  if (!str::TrimSpace(org.endendereco()).empty()) {
    endereco = str::JoinNonEmpty(
        " - ", {str::JoinNonEmpty(", ", {org.endendereco(), org.endnumero()}), org.endbairro()});
  }
  return JuntaPreenchidos(
      "\n", {endereco,
             str::JoinNonEmpty(" - ", {CidadeUf(org.endcidade(), org.enduf()), Cep(org.endcep())}),
             Fone(org.telefone()), DocumentoImpressao(org.cpfcnpj())});
}

// Unlike the issuer block, the tax number comes first and the district shares the city line, so it
// still prints when the street is empty; the complement takes its place beside the street.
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

std::string DocumentoImpressao(std::string_view cpfCnpj) {
  const std::string d = str::OnlyNumbers(cpfCnpj);
  // The search also finds nothing in an empty string, so one test covers both no digits and zeros
  // only.
  if (d.find_first_not_of('0') == std::string::npos) return "";
  std::string formatado = d;
  if (d.size() == 11)
    formatado = str::Format(d, "###.###.###-##");
  else if (d.size() == 14)
    formatado = str::Format(d, "##.###.###/####-##");
  // Fewer than 12 digits are labelled CPF and the rest CNPJ. Lengths other than 11 and 14 keep the
  // label but print as bare digits.
  return (d.size() < 12 ? "CPF: " : "CNPJ: ") + formatado;
}

// Gives one line per dated installment of the payments by boleto, cheque or store credit, skipping
// cancelled and failed payments. Lines follow the stored order and are not sorted by date.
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
      // The installment label is added when the payment has several installments, counting those
      // skipped for lacking a valid date.
      if (p.parcelas_size() > 1) forma = str::JoinNonEmpty(" ", {forma, parcela.parcela()});
      linhas.push_back(str::JoinNonEmpty(
          " - ", {absl::FormatTime("%d/%m/%Y", types::Instante(parcela.vencimento()),
                                   timezone::BusinessZone()),
                  forma, number::FormatMoney(parcela.valor(), "BRL", 2)}));
    }
  }
  return JuntaPreenchidos("\n", linhas);
}

// Decodes, crops and encodes again; each step that fails returns the text received, so a logo is
// never lost to a failed crop.
std::string LogoImpressaoBobina(std::string_view logo) {
  if (logo.empty()) return std::string(logo);
  bool ok = false;
  const std::string bytes = file::DecodeBase64(file::StripBase64Prefix(logo), &ok);
  if (!ok || bytes.empty()) return std::string(logo);
  // A picture that cannot be read, or one over the pixel limit, prints as it came.
  auto recortado = file::TrimImageBorder(bytes);
  // Identical bytes mean nothing was cropped, and returning the input keeps its own prefix and
  // encoding.
  if (!recortado.ok() || *recortado == bytes) return std::string(logo);
  // FF D8 opens every JPEG stream, so the type is read from the cropped bytes and not from the
  // prefix received, which may be absent.
  const bool jpeg = recortado->starts_with("\xFF\xD8");
  return absl::StrCat("data:image/", jpeg ? "jpeg" : "png", ";base64,",
                      file::EncodeBase64(*recortado));
}

}  // namespace dv::pedido
