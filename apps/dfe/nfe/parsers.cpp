/*
 * Brings the texts of a note into one stored form and turns payment names into codes. The parse
 * functions edit the message in place through two small helpers, one for upper-case text and one
 * for digits, and fill defaults on the way. Inside a function the order counts, because later
 * steps read fields that earlier ones have normalised or defaulted, as with the item code built
 * from the CFOP. The functions keep no state; the two payment tables are compile-time constants.
 */
#include "apps/dfe/nfe/parsers.h"

#include <array>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/person/ie.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::nfe {
namespace {

using str::LowerNoSpaceNoAccent;
using str::OnlyCpfCnpj;
using str::OnlyNumbers;
using str::UpperNoSpaceNoAccent;

void Upper(std::string* s) { *s = UpperNoSpaceNoAccent(*s); }
void Digits(std::string* s) { *s = OnlyNumbers(*s); }

}  // namespace

std::string_view CodigoDoTipo(::nfe::Tipo tipo) {
  switch (tipo) {
    case ::nfe::TIPO_NFE:
      return "nfe";
    case ::nfe::TIPO_NFCE:
      return "nfce";
    case ::nfe::TIPO_NFE_ENTRADA:
      return "nfeentrada";
    default:
      return "";
  }
}

std::string_view CodigoPagamentoPorNome(std::string_view nome) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTabela = {{
      {"DINHEIRO", "01"},
      {"CHEQUE", "02"},
      {"CARTAO CREDITO", "03"},
      {"CARTAO DEBITO", "04"},
      {"CREDIARIO", "05"},
      {"VALE ALIMENTACAO", "10"},
      {"VALE REFEICAO", "11"},
      {"VALE PRESENTE", "12"},
      {"VALE COMBUSTIVEL", "13"},
      {"BOLETO", "15"},
      {"DEPOSITO BANCARIO", "16"},
      {"PIX", "17"},
      {"TRANSFERENCIA BANCARIA", "18"},
  }};
  // The comparison is exact and nothing is normalised here, so "CARTAO DEBITO" gives "04" while
  // "CARTAO DE DEBITO" gives an empty code.
  for (const auto& [n, c] : kTabela) {
    if (n == nome) return c;
  }
  return "";
}

std::string_view CodigoPagamentoDerivado(std::string_view nome) {
  // Order matters: the first keyword the name contains decides.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kPalavras = {{
      {"DINHEIRO", "01"},
      {"BOLETO", "15"},
      {"CREDITO", "03"},
      {"DEBITO", "04"},
      {"CHEQUE", "02"},
      {"PIX", "17"},
      {"TRANSFERENCIA", "18"},
      {"DEPOSITO", "16"},
      {"COMBUSTIVEL", "13"},
      {"PRESENTE", "12"},
      {"REFEICAO", "11"},
      {"ALIMENTACAO", "10"},
      {"CREDIARIO", "05"},
      {"CASHBACK", "19"},
  }};
  // "BOLETO A CREDITO" contains two keywords and gets "15", because BOLETO stands before CREDITO
  // in the table. Moving entries changes the codes of such names.
  for (const auto& [palavra, codigo] : kPalavras) {
    if (nome.find(palavra) != std::string_view::npos) return codigo;
  }
  return "";
}

std::pair<std::string, bool> NormalizeIeDestinatario(std::string_view ie, bool isento) {
  std::string texto = UpperNoSpaceNoAccent(ie);
  // Empty text wins over the exempt flag, so ("", true) comes back as not exempt.
  if (texto.empty()) return {"", false};
  if (isento || texto == "ISENTO") return {"ISENTO", true};
  // Text without digits, other than ISENTO, ends up empty here and not exempt.
  return {OnlyNumbers(texto), false};
}

bool InputParseLocal(::nfe::Local& l) {
  Upper(l.mutable_endereco());
  // Returning before the other fields are touched is enough, since the caller is told to drop the
  // place.
  if (l.endereco().empty()) return false;
  *l.mutable_cpf_cnpj() = OnlyCpfCnpj(l.cpf_cnpj());
  for (std::string* s : {l.mutable_nome(), l.mutable_numero(), l.mutable_complemento(),
                         l.mutable_bairro(), l.mutable_cidade(), l.mutable_uf()}) {
    Upper(s);
  }
  *l.mutable_ie() = NormalizeIeDestinatario(l.ie(), false).first;
  for (std::string* s : {l.mutable_cep(), l.mutable_cidade_cod(), l.mutable_telefone()}) Digits(s);
  *l.mutable_email() = LowerNoSpaceNoAccent(l.email());
  return true;
}

bool InputParseCompra(::nfe::Compra& c) {
  for (std::string* s : {c.mutable_nota_empenho(), c.mutable_pedido(), c.mutable_contrato()})
    Upper(s);
  return !(c.nota_empenho().empty() && c.pedido().empty() && c.contrato().empty());
}

void InputParseProdutoItem(const ::nfe::Nfe& nota, ::nfe::ItemModel& item) {
  Upper(item.mutable_produto_nome());
  Upper(item.mutable_produto_nome_nfe());
  // Falls back to the product name already normalised above, so both names end up in the same
  // form.
  if (item.produto_nome_nfe().empty()) item.set_produto_nome_nfe(item.produto_nome());
  Upper(item.mutable_codigo());
  // Only codes made wholly of digits lose their leading zeros: "000123" becomes "123", "A0012"
  // stays. A code of zeros alone becomes empty and gets the CFOP-based code at the end.
  if (!item.codigo().empty() && str::IsOnlyNumbers(item.codigo())) {
    size_t i = item.codigo().find_first_not_of('0');
    item.set_codigo(i == std::string::npos ? "" : item.codigo().substr(i));
  }
  for (std::string* s : {item.mutable_codigo_ean(), item.mutable_cfop(), item.mutable_ncm(),
                         item.mutable_codigo_cest()}) {
    Digits(s);
  }
  Upper(item.mutable_un());
  if (item.un().empty()) item.set_un("UN");
  Upper(item.mutable_untrib());
  // Runs after the default for un, so an item with neither unit gets "UN" in both.
  if (item.untrib().empty()) item.set_untrib(item.un());
  if (nota.tipo() == "nfce" && item.cfop().empty()) item.set_cfop("5102");
  // The mutable accessors create the empty groups, so has_ibscbs and has_is are true from here on.
  item.mutable_impostos()->mutable_ibscbs();
  item.mutable_impostos()->mutable_is();
  if (item.has_posto()) {
    auto* p = item.mutable_posto();
    for (std::string* s :
         {p->mutable_codigoanp(), p->mutable_bico(), p->mutable_bomba(), p->mutable_tanque()}) {
      Digits(s);
    }
  }
  // Must stay last: it needs the CFOP after digit reduction and the nfce default. An nfce item
  // with neither code nor CFOP becomes "CFOP5102"; an nfe item with neither becomes plain "CFOP".
  if (item.codigo().empty()) item.set_codigo("CFOP" + item.cfop());
}

void InputParseDuplicata(::nfe::DuplicataModel& d) { Digits(d.mutable_numero()); }

void InputParsePagamento(::nfe::PagamentoModel& p) {
  if (p.id().empty()) p.set_id(str::Uuid());
  Upper(p.mutable_formapagamentonome());
  // A code already set is kept, even when the name would give another one.
  if (p.formapagamentocodigo().empty()) {
    p.set_formapagamentocodigo(std::string(CodigoPagamentoDerivado(p.formapagamentonome())));
  }
  *p.mutable_cartaocnpjadministradora() = OnlyCpfCnpj(p.cartaocnpjadministradora());
  Digits(p.mutable_cartaocodigoautorizacao());
}

void InputParsePessoa(::nfe::Pessoa& p) {
  for (std::string* s : {p.mutable_nome(), p.mutable_endendereco(), p.mutable_endnumero(),
                         p.mutable_endbairro(), p.mutable_endcidade(), p.mutable_enduf()}) {
    Upper(s);
  }
  for (std::string* s : {p.mutable_telefone(), p.mutable_endcep(), p.mutable_endcidadecod()})
    Digits(s);
  *p.mutable_cpfcnpj() = OnlyCpfCnpj(p.cpfcnpj());
  *p.mutable_email() = LowerNoSpaceNoAccent(p.email());
  // The flag is rewritten together with the text: an exempt party with an empty IE is stored as
  // not exempt.
  auto [ie, isento] = NormalizeIeDestinatario(p.ie(), p.isentoie());
  p.set_ie(ie);
  p.set_isentoie(isento);
}

std::string_view FormaEmissaoDescricao(std::string_view forma) {
  return forma == "cont" ? "CONTINGENCIA" : "NORMAL";
}

void PessoaDoCadastro(const ::person::Person& pessoa, ::nfe::Pessoa& p) {
  p.set_id(pessoa.id());
  p.set_nome(pessoa.name());
  p.set_nome2(pessoa.name2());
  p.set_cpfcnpj(pessoa.cpf_cnpj());
  // Without an address the address fields and the IE of p keep what they held; the contact below
  // follows the same rule.
  if (!pessoa.address().empty()) {
    const auto& e = pessoa.address(0);
    p.set_endcep(e.zip_code());
    p.set_endendereco(e.address());
    p.set_endnumero(e.number());
    p.set_endbairro(e.neighborhood());
    p.set_endcidade(e.city());
    p.set_endcidadecod(e.city_code());
    p.set_enduf(e.state());
    p.set_ie(person::ResolveIE(&pessoa, e.state()));
  }
  if (!pessoa.contacts().empty()) {
    p.set_telefone(pessoa.contacts(0).phone());
    p.set_email(pessoa.contacts(0).email());
  }
}

}  // namespace dv::nfe
