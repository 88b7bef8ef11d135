/*
 * Builds the search filters offered for fiscal notes and the ready-made presets of each module.
 * Monta writes the base catalogue, CatalogoDeNotas keeps it and hands out copies, and
 * CatalogoEntrada derives the incoming notes' version by dropping, relabelling and adding
 * conditions. CatalogoDoModulo chooses between the two by module, while PresetsDasNotas returns
 * conditions already filled in. Field paths and status values are plain strings repeated in the
 * catalogue, the relabelling map and the presets, with no compile-time link, so a change to one
 * must be carried to the others by hand.
 */
#include "apps/dfe/nfe/filtros_nuvem.h"

#include <map>
#include <string>
#include <utility>

#include "apps/person/tipos.h"
#include "filter/search.h"
#include "filter/values.h"

namespace dv::nfe {
namespace {

using Valores = std::vector<::Values>;

using filter::Condicao;

// Turns the built-in person types into options, with the stored value and the text shown kept
// apart. Types that are not in BuiltinTypes do not appear among these options.
Valores TiposDePessoa() {
  Valores out;
  for (const auto& t : person::BuiltinTypes()) {
    ::Values v;
    v.set_value(t.value);
    v.set_label(t.label);
    out.push_back(std::move(v));
  }
  return out;
}

::Filter Monta() {
  using filter::ValoresERotulos;
  // These paths tell a lookup condition which kind of record to pick from. They are shared by
  // several conditions below, such as recipient and carrier for kPessoa.
  constexpr char kPessoa[] = "person/Person";
  constexpr char kUsuario[] = "auth/User";
  ::Filter f;
  f.set_main_label("Consulta por Número, Série, Chave, Protocolo, Nome ou Código do Produto");
  // The range is a temporary vector that lives until the loop ends. Taking its elements by
  // non-const reference lets each one be moved into the filter, where an initializer list alone
  // would offer only const elements and force a second copy.
  for (::condition& c : std::vector<::condition>{
           Condicao("numero", "Número", ::STRING, ::EQUALS),
           Condicao("serie", "Série", ::STRING, ::EQUALS),
           Condicao("chave", "Chave", ::STRING, ::EQUALS),
           Condicao("protocolo", "Protocolo", ::STRING, ::EQUALS),
           Condicao("produtos[*].produtoNome", "Nome do Produto", ::STRING, ::CONTAINS),
           Condicao("produtos[*].codigo", "Código do Produto", ::STRING, ::EQUALS),
       }) {
    *f.add_main_fields() = std::move(c);
  }
  // After path, label, type and operator, the fifth argument names the source of the records or
  // tags and the sixth lists fixed options. A condition with options but no source must still pass
  // "" to reach the sixth place, as "pessoa.endUf" does. The status condition alone is marked as
  // fixada. A path may also appear among the main fields with another type: "serie" is STRING
  // there and INT here, so the two lists have to be checked separately when a field changes.
  for (::condition& c : std::vector<::condition>{
           Condicao("situacao", "Situação", ::STRING, ::IN, "",
                    ValoresERotulos({{"AUTORIZADA", "Autorizada"},
                                     {"DIGITADA", "Digitada"},
                                     {"CANCELADA", "Cancelada"},
                                     {"DENEGADA", "Denegada"},
                                     {"REJEITADA", "Rejeitada"},
                                     {"INCONSISTENTE", "Inconsistente"},
                                     {"INUTILIZADA", "Inutilizada"},
                                     {"ACEITA", "Aceita"},
                                     {"PENDENTE", "Pendente"},
                                     {"MANIFESTADA", "Manifestada"},
                                     {"FORA DO PRAZO", "Fora do Prazo"},
                                     {"INDISPONIVEL SEFAZ", "Indisponível SEFAZ"}}),
                    /*fixada=*/true),
           Condicao("createdAt", "Data de Criação", ::DATE, ::BETWEEN),
           Condicao("dataHoraEmissao", "Data de Emissão", ::DATE, ::BETWEEN),
           Condicao("dataHoraAutorizacao", "Data de Autorização", ::DATE, ::BETWEEN),
           Condicao("tipo", "Tipo", ::STRING, ::IN, "",
                    ValoresERotulos(
                        {{"nfe", "NF-e"}, {"nfce", "NFC-e"}, {"nfeentrada", "NF-e Entrada"}})),
           Condicao("tipoOperacao", "Tipo de Operação", ::STRING, ::IN, "",
                    ValoresERotulos({{"s", "Saída"}, {"e", "Entrada"}})),
           Condicao("tipoAmbiente", "Ambiente", ::STRING, ::IN, "",
                    ValoresERotulos({{"h", "Homologação"}, {"p", "Produção"}})),
           Condicao("formaEmissao", "Forma de Emissão", ::STRING, ::IN, "",
                    ValoresERotulos({{"nor", "Normal"}, {"cont", "Contingência"}})),
           Condicao("finalidadeEmissao", "Finalidade de Emissão", ::STRING, ::IN, "",
                    ValoresERotulos({{"nor", "Normal"},
                                     {"comp", "Complementar"},
                                     {"ajus", "Ajuste"},
                                     {"dev", "Devolução"},
                                     {"cred", "Nota de Crédito"},
                                     {"deb", "Nota de Débito"}})),
           Condicao("naturezaOperacao", "Natureza da Operação", ::STRING, ::CONTAINS),
           Condicao("total", "Valor Total", ::FLOAT, ::BETWEEN),
           Condicao("valorIcms", "Total ICMS", ::FLOAT, ::BETWEEN),
           Condicao("valorIpi", "Total IPI", ::FLOAT, ::BETWEEN),
           Condicao("valorPis", "Total PIS", ::FLOAT, ::BETWEEN),
           Condicao("valorCofins", "Total COFINS", ::FLOAT, ::BETWEEN),
           Condicao("pessoa.nome", "Destinatário", ::STRING, ::CONTAINS),
           Condicao("pessoa.cpfCnpj", "CPF/CNPJ Destinatário", ::STRING, ::CONTAINS),
           Condicao("produtos[*].produtoNome", "Produto (nome)", ::STRING, ::CONTAINS),
           Condicao("produtos[*].codigo", "Produto (código)", ::STRING, ::EQUALS),
           Condicao("emitente.razaoSocial", "Emitente", ::STRING, ::CONTAINS),
           Condicao("emitente.cnpj", "CNPJ Emitente", ::STRING, ::CONTAINS),
           Condicao("importada", "Importada", ::BOOLEAN, ::EQUALS),
           Condicao("pessoa.id", "Destinatário (cadastro)", ::LOOKUP, ::IN, kPessoa),
           Condicao("pessoaTipo", "Tipo de pessoa", ::STRING, ::IN, "tag/PESSOA", TiposDePessoa()),
           Condicao("pessoa.endUf", "UF do destinatário", ::STRING, ::IN, "", filter::UfValues()),
           Condicao("pessoa.endCidade", "Cidade do destinatário", ::STRING, ::CONTAINS),
           Condicao("userId", "Usuário", ::LOOKUP, ::IN, kUsuario),
           Condicao("cancelamentoUsuarioId", "Cancelada por", ::LOOKUP, ::IN, kUsuario),
           Condicao("pagamentos[*].formaPagamentoId", "Forma de pagamento", ::LOOKUP, ::IN,
                    "vendas/formapagamento/FormaPagamento"),
           Condicao("produtos[*].produtoId", "Produto (cadastro)", ::LOOKUP, ::IN,
                    "estoque/produto_servico/Produto"),
           Condicao("produtos[*].categoriaId", "Categoria do produto", ::LOOKUP, ::IN,
                    "estoque/categoria/Categoria"),
           Condicao("produtos[*].tributacaoId", "Tributação do item", ::LOOKUP, ::IN,
                    "dfe/tributacao/Tributacao"),
           Condicao("produtos[*].cfop", "CFOP (itens)", ::STRING, ::EQUALS),
           Condicao("produtos[*].ncm", "NCM (itens)", ::STRING, ::STARTS),
           Condicao("produtos[*].impostos.icms.cst", "CST/CSOSN do ICMS (itens)", ::STRING,
                    ::EQUALS),
           Condicao("produtos[*].codigoEan", "GTIN/EAN (itens)", ::STRING, ::EQUALS),
           Condicao("serie", "Série", ::INT, ::EQUALS),
           Condicao("transpId", "Transportadora", ::LOOKUP, ::IN, kPessoa),
           Condicao("transpModFrete", "Modalidade do frete", ::STRING, ::IN, "",
                    ValoresERotulos({{"emi", "Por conta do emitente"},
                                     {"des", "Por conta do destinatário"},
                                     {"ter", "Por conta de terceiros"},
                                     {"sem", "Sem frete"}})),
           Condicao("transpVeicPlaca", "Placa do veículo", ::STRING, ::CONTAINS),
           Condicao("dataHoraSaida", "Data de saída", ::DATE, ::BETWEEN),
           Condicao("dataHoraCancelamento", "Data de cancelamento", ::DATE, ::BETWEEN),
           Condicao("duplicatas[*].vencimento", "Vencimento da duplicata", ::DATE, ::BETWEEN),
           Condicao("valorIcmsSt", "Total ICMS ST", ::FLOAT, ::BETWEEN),
           Condicao("totalFrete", "Total do frete", ::FLOAT, ::BETWEEN),
           Condicao("totalTributos", "Total de tributos (Lei da Transparência)", ::FLOAT,
                    ::BETWEEN),
           Condicao("obs", "Observação", ::STRING, ::CONTAINS),
           Condicao("motivoCancelamento", "Motivo do cancelamento", ::STRING, ::CONTAINS),
       }) {
    *f.add_conditions() = std::move(c);
  }
  return f;
}

// A preset's condition: its value is what the preset asks for.
::condition Situacao(const char* valor) {
  ::condition c = Condicao("situacao", "Situação", ::STRING, ::IN);
  // Under IN one string can hold several statuses separated by commas: "DIGITADA,PENDENTE" asks
  // for either of them. The options of the catalogue's own status condition are not repeated here,
  // so a preset's value has to use the exact spelling found there.
  c.set_value(valor);
  return c;
}
::condition Emissao(const char* periodo) {
  ::condition c = Condicao("dataHoraEmissao", "Data de Emissão", ::DATE, ::BETWEEN);
  // The period travels as a word such as "last30days" and no date is worked out here, so a preset
  // means the same on whatever day it is built.
  c.set_value(periodo);
  return c;
}

}  // namespace

::Filter CatalogoDeNotas() {
  // Built on the first call, once even if threads race, and not at program start, so the person
  // types and states are read only when needed. Returning by value gives each caller its own copy,
  // and changing that copy leaves the shared catalogue intact.
  static const ::Filter catalogo = Monta();
  return catalogo;
}

::Filter CatalogoEntrada(const ::Filter& notas) {
  // Incoming notes keep the other party under the same "pessoa" paths, but there it is the
  // supplier. Only the label changes: "pessoa.nome" reads "Destinatário" in the base catalogue and
  // "Fornecedor" here, and still filters the same field. Keys must equal the full path, and a path
  // not listed keeps its label.
  static const std::map<std::string, std::string> kRotulos = {
      {"pessoa.nome", "Fornecedor"},
      {"pessoa.cpfCnpj", "CPF/CNPJ do fornecedor"},
      {"pessoa.id", "Fornecedor (cadastro)"},
      {"pessoa.endUf", "UF do fornecedor"},
      {"pessoa.endCidade", "Cidade do fornecedor"},
  };
  ::Filter out;
  // The result starts empty and takes over just the main label, the main fields and the
  // conditions. Anything else set on `notas` would have to be copied here explicitly.
  out.set_main_label(notas.main_label());
  *out.mutable_main_fields() = notas.main_fields();
  for (const ::condition& c : notas.conditions()) {
    const std::string& campo = c.field_name();
    // Drops "emitente.razaoSocial" and "emitente.cnpj" from the incoming catalogue. The dot is
    // part of the nine-character prefix, so a field whose name merely begins with "emitente" would
    // stay.
    if (campo.size() >= 9 && campo.starts_with("emitente.")) continue;
    ::condition& copia = *out.add_conditions() = c;
    // `copia` refers to the element already inside `out`, so the new label lands in the result and
    // `notas` is left as it was.
    if (auto it = kRotulos.find(campo); it != kRotulos.end()) copia.set_label(it->second);
  }
  *out.add_conditions() =
      Condicao("entradaDataHoraAceiteRejeicao", "Data de aceite/rejeição", ::DATE, ::BETWEEN);
  *out.add_conditions() =
      Condicao("entradaAlteracaoPreco", "Alterou preço de venda", ::BOOLEAN, ::EQUALS);
  return out;
}

// The list is built anew on each call, in the order written, and the module must match its
// constant exactly, letter case included.
std::vector<PresetDeNotas> PresetsDasNotas(std::string_view modulo) {
  if (modulo == kModuloNfe) {
    return {
        {"Autorizadas este mês", {Situacao("AUTORIZADA"), Emissao("currentmonth")}},
        {"Autorizadas nos últimos 30 dias", {Situacao("AUTORIZADA"), Emissao("last30days")}},
        {"Pendentes / digitadas", {Situacao("DIGITADA,PENDENTE")}},
        {"Rejeitadas / denegadas", {Situacao("REJEITADA,DENEGADA")}},
        {"Canceladas no mês", {Situacao("CANCELADA"), Emissao("currentmonth")}},
    };
  }
  if (modulo == kModuloNfce) {
    return {
        {"Autorizadas hoje", {Situacao("AUTORIZADA"), Emissao("today")}},
        {"Autorizadas este mês", {Situacao("AUTORIZADA"), Emissao("currentmonth")}},
        {"Canceladas no mês", {Situacao("CANCELADA"), Emissao("currentmonth")}},
        {"Rejeitadas / denegadas", {Situacao("REJEITADA,DENEGADA")}},
    };
  }
  // The two period presets here carry no status condition, unlike the dated presets of the other
  // modules, so they take in notes of any status.
  if (modulo == kModuloEntrada) {
    return {
        {"Pendentes (a processar)", {Situacao("PENDENTE,DIGITADA")}},
        {"Entradas deste mês", {Emissao("currentmonth")}},
        {"Entradas dos últimos 30 dias", {Emissao("last30days")}},
    };
  }
  // An unknown module gets an empty list rather than an error, in line with the empty filter from
  // CatalogoDoModulo.
  return {};
}

::Filter CatalogoDoModulo(std::string_view modulo) {
  // The incoming catalogue is derived once, on the first call for whichever module, and copied out
  // afterwards. Building it calls CatalogoDeNotas, which must therefore never call back into this
  // function while the static is being set up.
  static const ::Filter entrada = CatalogoEntrada(CatalogoDeNotas());
  if (modulo == kModuloNfe || modulo == kModuloNfce) return CatalogoDeNotas();
  if (modulo == kModuloEntrada) return entrada;
  return ::Filter();
}

}  // namespace dv::nfe
