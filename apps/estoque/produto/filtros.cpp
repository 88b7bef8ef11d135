/*
 * Builds the description of the product list's search and filters: a main search over a few text
 * fields, then a table of conditions, each with its type, operator and choices. Nothing is
 * filtered here; the code only fills a Filter message. Monta writes the whole message from
 * constant tables, and DefaultFilters keeps one finished copy and hands out duplicates. To add or
 * change a condition, edit its row in the table; the loop that copies rows into the message needs
 * no change.
 */
#include "apps/estoque/produto/filtros.h"

#include <string>
#include <utility>
#include <vector>

namespace dv::produto {

namespace {

using Pares = std::vector<std::pair<const char*, const char*>>;

// One row of the conditions table. Rows are filled by position, so the order of these members is
// part of the table's format, and a new member belongs at the end with a default value. The texts
// are pointers to literals and are not owned.
struct Linha {
  // May be a path and not just a plain name, as in "dadosFiscais.icmsOrigem" or "tags[*].value".
  const char* campo;
  const char* rotulo;
  ::FieldType tipo;
  ::Operator op;
  // Where the choices of a lookup or multiple selection come from. A row with fixed choices must
  // still write "" here, because valores comes after it by position.
  const char* busca = "";
  // Fixed choices as pairs of stored value and shown label, for instance "ATIVO" and "Ativo". Most
  // rows leave the list empty.
  Pares valores = {};
};

::Filter Monta() {
  ::Filter f;
  f.set_main_label("Consulta por nome, código, aplicação, descrição");
  // The adjacent literals join into one text, and only the "\n" marks break it, so the user sees
  // four lines: no sign, "*", "=" and "!". These signs are only described here, so a change in how
  // the search reads them must be repeated in this text.
  f.set_main_help(
      "Sem sinal: acha o que começa com o termo, no nome, no código ou na referência.\n"
      "* junta pedaços: past*freio*2002 traz o que tem todos, cada um pode estar num campo "
      "diferente.\n"
      "= respeita a ordem: =p*ch*gol traz o que começa com P, tem CH depois e GOL na sequência.\n"
      "! esconde: !frac tira da lista o que casa com FRAC.");
  // These are the fields the main search covers, as pairs of field name and label. All are text
  // with the same operator, which is why a plain pair is enough and Linha is not used. Some of
  // them, such as "nome" and "ncm", appear again in the conditions below, where they have an
  // operator of their own.
  for (const auto& [campo, rotulo] : Pares{{"codigoProduto", "Código do Produto"},
                                           {"nome", "Nome"},
                                           {"codigoBarra", "Código de Barras"},
                                           {"codigoReferencia", "Código de Referência"},
                                           {"ncm", "NCM"},
                                           {"aplicacao", "Aplicação"},
                                           {"descricao", "Descrição"}}) {
    auto* c = f.add_main_fields();
    c->set_field_name(campo);
    c->set_label(rotulo);
    c->set_field_type(::STRING);
    // The method's name ends in an underscore because "operator" is a reserved word in C++ and
    // protobuf adds the mark to avoid it.
    c->set_operator_(::EQUALS);
  }
  // The operator follows the type: dates and numbers use BETWEEN, so they take a range; booleans
  // and lookups use EQUALS. Text varies: CONTAINS for names and descriptions, EQUALS for exact
  // codes such as "ncm" and "cest", and IN where several fixed choices may be picked together, as
  // in "dadosFiscais.icmsOrigem". Categories, makers, variations and the main tax rule have two
  // rows, one by id through a lookup and one by part of the name.
  const std::vector<Linha> linhas = {
      {"createdAt", "Data de Criação", ::DATE, ::BETWEEN},
      {"updatedAt", "Data de alteração", ::DATE, ::BETWEEN},
      {"estoqueAtualizadoEm", "Última mudança de saldo", ::DATE, ::BETWEEN},
      {"userId", "Cadastrado por", ::LOOKUP, ::EQUALS, "auth/User"},
      {"situacao",
       "Situação",
       ::STRING,
       ::EQUALS,
       "",
       {{"ATIVO", "Ativo"}, {"INATIVO", "Inativo"}}},
      {"nome", "Nome", ::STRING, ::CONTAINS},
      {"codigoProduto", "Código do Produto", ::STRING, ::CONTAINS},
      {"codigoBarra", "Código de Barras", ::STRING, ::CONTAINS},
      {"codigoReferencia", "Código de Referência", ::STRING, ::CONTAINS},
      {"descricao", "Descrição", ::STRING, ::CONTAINS},
      {"aplicacao", "Aplicação", ::STRING, ::CONTAINS},
      {"un", "UN", ::STRING, ::EQUALS},
      {"unTrib", "UN tributável", ::STRING, ::EQUALS},
      {"categoriaId", "Categoria", ::LOOKUP, ::EQUALS, "estoque/categoria/Categoria"},
      {"categoriaNome", "Categoria (Nome)", ::STRING, ::CONTAINS},
      {"fabricanteId", "Fabricante", ::LOOKUP, ::EQUALS, "estoque/fabricante/Fabricante"},
      {"fabricanteNome", "Fabricante (Nome)", ::STRING, ::CONTAINS},
      {"tags[*].value", "Tag", ::MULTI_SELECT, ::IN, "tag/PRODUTO"},
      {"variation.templateId", "Grade/Variação", ::LOOKUP, ::EQUALS, "estoque/variation/Variation"},
      {"variation.templateName", "Grade/Variação (Nome)", ::STRING, ::CONTAINS},
      {"ncm", "NCM", ::STRING, ::EQUALS},
      {"cest", "CEST", ::STRING, ::EQUALS},
      {"tributacaoId", "Tributação", ::LOOKUP, ::EQUALS, "dfe/tributacao/Tributacao"},
      {"tributacaoNome", "Tributação (Nome)", ::STRING, ::CONTAINS},
      {"tributacaoRevendaId", "Tributação (revenda)", ::LOOKUP, ::EQUALS,
       "dfe/tributacao/Tributacao"},
      {"codigoAnp", "Código ANP", ::STRING, ::EQUALS},
      {"dadosFiscais.icmsOrigem",
       "Origem da mercadoria",
       ::STRING,
       ::IN,
       "",
       {{"0", "0: Nacional"},
        {"1", "1: Estrangeira, importação direta"},
        {"2", "2: Estrangeira, mercado interno"},
        {"3", "3: Nacional, importação acima de 40%"},
        {"4", "4: Nacional, processo produtivo básico"},
        {"5", "5: Nacional, importação até 40%"},
        {"6", "6: Estrangeira direta, sem similar (CAMEX)"},
        {"7", "7: Estrangeira interna, sem similar (CAMEX)"},
        {"8", "8: Nacional, importação acima de 70%"}}},
      {"precoCusto", "Preço de Custo", ::FLOAT, ::BETWEEN},
      {"custoMedio", "Custo Médio", ::FLOAT, ::BETWEEN},
      {"precoUltimaCompra", "Preço da Última Compra", ::FLOAT, ::BETWEEN},
      {"valorUnitario", "Preço de Venda", ::FLOAT, ::BETWEEN},
      {"precoVendaAprazo", "Preço de Venda a Prazo", ::FLOAT, ::BETWEEN},
      {"precoVendaAtacado", "Preço de Venda Atacado", ::FLOAT, ::BETWEEN},
      {"margemLucro", "Margem de Lucro (%)", ::FLOAT, ::BETWEEN},
      {"markup", "Markup (x)", ::FLOAT, ::BETWEEN},
      {"quantidadeEstoqueTotal", "Quantidade em Estoque", ::FLOAT, ::BETWEEN},
      {"localizacoes[*].localizacao", "Localização", ::STRING, ::CONTAINS},
      {"quantidadeMinima", "Quantidade Mínima", ::FLOAT, ::BETWEEN},
      {"quantidadeMaxima", "Quantidade Máxima", ::FLOAT, ::BETWEEN},
      {"quantidadeMinimaVenda", "Quantidade Mínima de Venda", ::FLOAT, ::BETWEEN},
      {"quantidadeEmbalagem", "Quantidade por Embalagem", ::INT, ::BETWEEN},
      {"pesoBruto", "Peso Bruto", ::FLOAT, ::BETWEEN},
      {"pesoLiquido", "Peso Líquido", ::FLOAT, ::BETWEEN},
      {"produtoEspecifico",
       "Tipo Específico",
       ::STRING,
       ::EQUALS,
       "",
       {{"combustivel", "Combustível"}, {"vehicle", "Veículo"}}},
      {"diasGarantiaEmpresa", "Dias de Garantia (Empresa)", ::FLOAT, ::BETWEEN},
      {"diasGarantia", "Dias de Garantia (Fornecedor)", ::FLOAT, ::BETWEEN},
      {"comissao", "Comissão (%)", ::FLOAT, ::BETWEEN},
      {"comissaoValor", "Comissão (valor)", ::FLOAT, ::BETWEEN},
      {"stockMovement",
       "Situação do Estoque",
       ::STRING,
       ::EQUALS,
       "",
       {{"STOCK_MOVEMENT_IN_STOCK", "Com estoque positivo"},
        {"STOCK_MOVEMENT_NEGATIVE", "Com estoque negativo"},
        {"STOCK_MOVEMENT_NOT_ZERO", "Com estoque (positivo ou negativo)"},
        {"STOCK_MOVEMENT_OUT_OF_STOCK", "Sem estoque (zerado ou negativo)"},
        {"STOCK_MOVEMENT_HAS_MOVIMENT", "Com movimento de estoque"},
        {"STOCK_MOVEMENT_HAS_NOT_MOVIMENT", "Sem movimento de estoque"},
        {"STOCK_MOVEMENT_HAS_NF_ENTRADA", "Com NF de entrada"},
        {"STOCK_MOVEMENT_HAS_NO_NF_ENTRADA", "Sem NF de entrada"}}},
      {"rentabilidade",
       "Preço x Custo",
       ::STRING,
       ::EQUALS,
       "",
       {{"RENTABILIDADE_ABAIXO_DO_CUSTO", "Preço abaixo do custo"},
        {"RENTABILIDADE_SEM_MARGEM", "Preço igual ao custo"},
        {"RENTABILIDADE_SEM_CUSTO", "Sem custo cadastrado"},
        {"RENTABILIDADE_SEM_PRECO", "Sem preço de venda"}}},
      {"isFracionavel", "Fracionável", ::BOOLEAN, ::EQUALS},
      {"composto", "Composto", ::BOOLEAN, ::EQUALS},
      {"composicaoFixa", "Composição fixa (ficha técnica)", ::BOOLEAN, ::EQUALS},
      {"insumo", "Insumo (matéria-prima)", ::BOOLEAN, ::EQUALS},
      {"hasBatchControl", "Controle de Lote/Vencimento", ::BOOLEAN, ::EQUALS},
      {"hasSerialControl", "Controle de Número de Série", ::BOOLEAN, ::EQUALS},
      {"comodato", "Produto em Comodato", ::BOOLEAN, ::EQUALS},
      {"custoManual", "Custo Manual", ::BOOLEAN, ::EQUALS},
      {"bloquearEstoqueNegativo", "Bloquear Estoque Negativo", ::BOOLEAN, ::EQUALS},
      {"impressoraId", "Impressora de produção", ::LOOKUP, ::EQUALS,
       "vendas/impressora/Impressora"},
      {"grupoProducao", "Grupo de produção", ::STRING, ::CONTAINS},
      {"naoImprimirProducao", "Não imprime na produção", ::BOOLEAN, ::EQUALS},
      {"disponivelLoja", "Disponível na Loja", ::BOOLEAN, ::EQUALS},
      {"disponibilidadeLoja",
       "Disponibilidade na Loja",
       ::STRING,
       ::IN,
       "",
       {{"ECOMMERCE_AVAILABILITY_CATEGORY", "Conforme Categoria"},
        {"ECOMMERCE_AVAILABILITY_YES", "Sempre Disponível"},
        {"ECOMMERCE_AVAILABILITY_NO", "Não Disponível"}}},
      {"ecommerce.featured", "Destaque na Loja Virtual", ::BOOLEAN, ::EQUALS},
      {"ecommerce.promotionalPrice", "Preço promocional (loja)", ::FLOAT, ::BETWEEN},
      {"ecommerce.hidePrice", "Preço oculto na loja", ::BOOLEAN, ::EQUALS},
  };
  // Conditions are appended in the table's order, so moving a row moves its condition in the
  // message.
  for (const auto& l : linhas) {
    auto* c = f.add_conditions();
    c->set_field_name(l.campo);
    c->set_label(l.rotulo);
    c->set_field_type(l.tipo);
    c->set_operator_(l.op);
    c->set_lookup_url(l.busca);
    // Runs only for rows with fixed choices. For "situacao" it adds two values, "ATIVO" shown as
    // "Ativo" and "INATIVO" shown as "Inativo", in the order written.
    for (const auto& [valor, rotulo] : l.valores) {
      auto* v = c->add_values();
      v->set_value(valor);
      v->set_label(rotulo);
    }
  }
  return f;
}

}  // namespace

::Filter DefaultFilters() {
  // Built on the first call and kept for the life of the process. The language makes this
  // initialization happen once even if several threads arrive together. The object is never
  // deleted, so code that runs during shutdown can still read it.
  static const ::Filter* preset = new ::Filter(Monta());
  // The return type is a value, so each caller gets its own copy and may change it without
  // altering the shared preset.
  return *preset;
}

}  // namespace dv::produto
