/*
 * Builds the search filters for the order, service order, quote, contract, patient card, optical,
 * cart and report screens, and registers the list screens' ones as defaults. Small helpers turn a
 * field path and a label into a condition, conditions are collected into themed groups, and the
 * groups are joined in display order into complete filters. All of this happens once, on first
 * use, in a single object that lives until the process ends, and the accessors hand out const
 * references into it. The report variants are derived by copying those filters and adjusting the
 * copy, so the shared originals stay as built.
 */
#include "apps/vendas/pedido/lista/definicoes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/filter/filter.h"
#include "apps/person/tipos.h"
#include "apps/vendas/formapagamento/filters.h"
#include "apps/vendas/pedido/lista/presets.h"
#include "filter/search.h"
#include "filter/values.h"

namespace dv::pedido::lista {

namespace {

using Grupo = std::vector<::condition>;
using Pares = std::vector<std::pair<const char*, const char*>>;

std::vector<::Values> Valores(const Pares& pares) { return filter::ValoresERotulos(pares); }

::condition C(const char* campo, const char* rotulo, ::FieldType tipo, ::Operator op) {
  ::condition c;
  // Each helper below goes through here, so a condition starts with only path, label, type and
  // operator. Values, pins, lookup targets and the other flags have to be set afterwards by
  // whoever needs them.
  c.set_field_name(campo);
  c.set_label(rotulo);
  c.set_field_type(tipo);
  // The trailing underscore comes from protobuf, which renames the accessor because operator is a
  // C++ keyword.
  c.set_operator_(op);
  return c;
}

::condition Igual(const char* campo, const char* rotulo) {
  // Compares the whole text, which suits codes and document numbers; even the order number goes
  // through here as STRING. Free text such as names of cities or products uses Contem instead,
  // with the exception of the person's name in the main fields.
  return C(campo, rotulo, ::STRING, ::EQUALS);
}
::condition Contem(const char* campo, const char* rotulo) {
  return C(campo, rotulo, ::STRING, ::CONTAINS);
}
::condition Data(const char* campo, const char* rotulo) {
  // Dates are ranges, so one condition covers both the start and the end of a period.
  return C(campo, rotulo, ::DATE, ::BETWEEN);
}
::condition Valor(const char* campo, const char* rotulo) {
  return C(campo, rotulo, ::FLOAT, ::BETWEEN);
}
::condition Sim(const char* campo, const char* rotulo) {
  // Tests a stored boolean. For a field that counts as "yes" merely by being filled in, such as an
  // invoice number, use Existe.
  return C(campo, rotulo, ::BOOLEAN, ::EQUALS);
}
::condition Inteiro(const char* campo, const char* rotulo) {
  return C(campo, rotulo, ::INT, ::EQUALS);
}

::condition Existe(const char* campo, const char* rotulo, const char* operador_do_filtro = "") {
  ::condition c = C(campo, rotulo, ::BOOLEAN, ::NOT_NULL);
  // Passing "OR" tags the condition as part of an alternative. The three "Gerou NFe/NFCe/NFSe"
  // conditions carry it, as do the two technician lookups of the service order; the tag is only
  // stored here, and the combining is left to whoever evaluates the filter.
  c.set_filter_operator(operador_do_filtro);
  return c;
}

::condition Busca(const char* campo, const char* rotulo, const char* entidade,
                  const char* operador_do_filtro = "") {
  ::condition c = C(campo, rotulo, ::LOOKUP, ::EQUALS);
  // The entity path, for example "person/Person", tells which records the lookup offers, while the
  // field itself is an id compared by equality.
  c.set_lookup_url(entidade);
  c.set_filter_operator(operador_do_filtro);
  return c;
}

::condition Em(const char* campo, const char* rotulo, const std::vector<::Values>& valores) {
  ::condition c = C(campo, rotulo, ::STRING, ::IN);
  // Every value is copied into the condition, so the list passed in may be a temporary or a table
  // shared by several conditions.
  for (const auto& v : valores) *c.add_values() = v;
  return c;
}
::condition Em(const char* campo, const char* rotulo, const Pares& pares) {
  // Accepts code and label pairs and forwards to the overload above. Callers write Pares{...}
  // explicitly so that the braces select this version.
  return Em(campo, rotulo, Valores(pares));
}

::condition Fixado(::condition c) {
  // The parameter is taken by value, so the pin lands on a copy and a condition shared with
  // another group is left unpinned.
  c.set_pin(true);
  return c;
}

// Concatenates groups in the order given, which becomes the order of the conditions in the
// finished filter. Nothing is deduplicated: joining two groups that both hold "situacao", such as
// vendas and orcamento, would yield two conditions on that field. Pointers are used because an
// initializer_list of groups would copy each group before it is copied again into the result; they
// only need to stay valid during the call.
Grupo Junta(std::initializer_list<const Grupo*> grupos) {
  Grupo out;
  for (const Grupo* g : grupos) out.insert(out.end(), g->begin(), g->end());
  return out;
}

// In this and the following tables the first text is the stored code that is matched and the
// second is the label shown. Changing a label is cosmetic, changing a code changes what the filter
// finds.
const Pares kOrigens = {{"ORIGIN_GENERAL", "Geral"},
                        {"ORIGIN_ONLINE_STORE", "Loja Virtual"},
                        {"ORIGIN_EXTERNAL_SALESMAN", "Vendedor Externo"},
                        {"ORIGIN_DORVESTA", "Dorvesta"},
                        {"ORIGIN_KASTRELO", "Kastrelo"},
                        {"ORIGIN_PALUNDRE", "Palundre"}};
const Pares kMoedas = {{"BRL", "BRL"}, {"USD", "USD"}};
// Shared by the NF-e and NFC-e status conditions, so both offer the same choices.
const Pares kSituacaoNota = {{"AUTORIZADA", "Autorizada"}, {"CANCELADA", "Cancelada"}};
// Used on its own for orders and also as the starting point or the tail of the report and optical
// stage lists, so a stage added here appears in all three.
const Pares kEtapasProducao = {{"AGUARDANDO_PRODUCAO", "Aguardando produção"},
                               {"EM_PRODUCAO", "Em produção"},
                               {"PRONTO_EXPEDICAO", "Pronto p/ expedição"},
                               {"EXPEDIDO_PARCIAL", "Expedido parcial"},
                               {"EXPEDIDO", "Expedido"},
                               {"ENTREGUE", "Entregue"}};
// The optical lab's stage catalogue, in its order.
const Pares kEtapasLaboratorioOtica = {{"AGUARDANDO_LABORATORIO", "Aguardando envio"},
                                       {"NO_LABORATORIO", "No laboratório"},
                                       {"MONTAGEM", "Recebido · montagem"},
                                       {"PRONTO_RETIRADA", "Pronto para retirar"}};

::condition TipoDePessoa() {
  std::vector<::Values> tipos;
  // The choices come from the person module's built-in types, so a type added there shows up here
  // without an edit.
  for (const auto& t : person::BuiltinTypes()) {
    ::Values v;
    v.set_value(t.value);
    v.set_label(t.label);
    tipos.push_back(std::move(v));
  }
  ::condition c = Em("pessoaTipo", "Tipo de pessoa", tipos);
  // Besides the fixed values, the condition also carries a lookup target for person tags, making
  // it the only IN condition here that has both.
  c.set_lookup_url("tag/PESSOA");
  return c;
}

::condition Estado() { return Em("pessoa.endUf", "Estado", filter::UfValues()); }

::condition Etapa(const Pares& pares) { return Em("acompanhamento.code", "Etapa", pares); }

// Every group and definition, built once.
struct Definicoes {
  // Groups are building blocks, the Filter members are the finished products. The _f suffix marks
  // a filter whose plain name is already taken by a group, as with os and os_f. The three single
  // conditions are members because they are placed individually, outside or across groups.
  Grupo principais, vendas, orcamento, linhas, extras, garantia, entrega, liberacao, mesa, os,
      contrato, foto, otica, abc, carrinho;
  ::condition resposta_cliente, tipo_documento, metodo_entrega;
  ::Filter pedido, os_f, orcamento_f, contrato_f, carteirinha, otica_f, carrinho_f, relatorio;

  // The order of the steps matters. principais must be filled before the first Monta call, which
  // reads it, and the single conditions must be assigned before the groups that copy them. A group
  // changed after it has been joined no longer affects the filters built from it.
  Definicoes() {
    principais = {Igual("numero", "Número"), Igual("pessoaNome", "Nome"),
                  Igual("pessoaCpfCnpj", "Cpf/Cnpj"), Contem("produtos[*].nome", "Nome do Produto"),
                  Igual("produtos[*].codigo", "Código do Produto")};

    // Common to sales, service orders, contracts, patient cards, optical orders and the report.
    // Paths with [*] address the elements of a list inside the order, such as its items or
    // payments. A condition added here reaches all of those filters, so anything specific to one
    // screen belongs in its own group.
    vendas = {
        Em("situacao", "Situação",
           Pares{{"PENDENTE", "Pendente"},
                 {"FECHADO", "Fechado"},
                 {"CANCELADO", "Cancelado"},
                 {"USADO EM MESCLAGEM", "Usado em mesclagem"}}),
        Em("statusPagamento", "Pagamento",
           Pares{{"PAGO", "Pago"}, {"PARCIAL", "Parcial"}, {"SEM_PAGAMENTO", "Sem pagamento"}}),
        Em("tipoMoeda", "Moeda", kMoedas),
        Em("origin.originType", "Origem", kOrigens),
        Data("createdAt", "Data de criação"),
        Data("dataHoraRegistro", "Data de registro"),
        Data("dataHoraFechamento", "Data de fechamento"),
        Data("previsaoEntrega", "Previsão de entrega"),
        Data("dataHoraEntrega", "Data de entrega"),
        Data("nfeDataHoraEmissao", "Emissão da NF-e"),
        Data("nfceDataHoraEmissao", "Emissão da NFC-e"),
        Valor("valorTotal", "Valor Total"),
        Valor("valorTotalPago", "Total Pago"),
        Valor("divida", "Falta pagar"),
        Valor("valorTotalProduto", "Total de produtos"),
        Valor("valorTotalServico", "Total de serviços"),
        Valor("produtos[*].diferencaValorVenda", "Diferença de preço (itens)"),
        Busca("pessoa.id", "Cliente", "person/Person"),
        TipoDePessoa(),
        Busca("vendedor.id", "Vendedor", "person/Person"),
        Busca("produtos[*].vendedorId", "Vendedor do item", "person/Person"),
        Busca("categoriaId", "Categoria", "estoque/categoria/Categoria"),
        Busca("pagamentos[*].formaPagamentoId", "Forma de Pagamento",
              "vendas/formapagamento/FormaPagamento"),
        Busca("partnership.partnershipId", "Convênio", "person/Person"),
        Busca("partnership.professionalId", "Profissional do convênio", "person/Person"),
        Busca("partnership.requestingProfessionalId", "Profissional solicitante", "person/Person"),
        Busca("partnership.titularId", "Titular do convênio", "person/Person"),
        Busca("userId", "Usuário", "auth/User"),
        Busca("postoVeiculoId", "Veículo da frota", "vendas/fleet/Vehicle"),
        Busca("produtos[*].postoFrentistaId", "Frentista", "person/Person"),
        Contem("tags[*].value", "Tag"),
        Contem("produtos[*].nome", "Produto (nome)"),
        Igual("produtos[*].codigo", "Produto (código)"),
        Igual("produtos[*].batch.batchNumber", "Lote"),
        Contem("pessoa.endCidade", "Cidade"),
        Estado(),
        Igual("origin.referenceNumber", "Número na origem"),
        Contem("postoPlaca", "Placa do veículo"),
        Em("pagamentos[*].tipoPagamento", "Tipo de pagamento",
           formapagamento::TiposPagamentoValues()),
        Em("pagamentos[*].situacao", "Situação do pagamento",
           Pares{{"EFETIVADO", "Efetivado"},
                 {"LANCADO", "Lançado"},
                 {"ABERTO", "Aberto"},
                 {"AUTORIZADO", "Autorizado"},
                 {"CANCELADO", "Cancelado"},
                 {"FALHA", "Falha"}}),
        Data("pagamentos[*].createdAt", "Data do pagamento"),
        Busca("pagamentos[*].caixaId", "Caixa", "financeiro/caixa/caixa/Caixa"),
        Contem("pagamentos[*].cartaoRedeAdquirente", "Adquirente do cartão"),
        Igual("pagamentos[*].cartaoCodigoAutorizacao", "Autorização do cartão"),
        Contem("nfeChave", "Chave da NF-e"),
        Contem("nfceChave", "Chave da NFC-e"),
        Em("nfeSituacao", "Situação da NF-e", kSituacaoNota),
        Em("nfceSituacao", "Situação da NFC-e", kSituacaoNota),
        Existe("nfeNumero", "Gerou NFe", "OR"),
        Existe("nfceNumero", "Gerou NFCe", "OR"),
        Existe("dfe.nfse.numero", "Gerou NFSe", "OR"),
        Sim("consiguinacao", "Consignação"),
        Sim("importado", "Importado"),
        Sim("produtos[*].comodato", "Com comodato"),
        Sim("produtos[*].locacao", "Com locação"),
        Existe("devolucaoId", "Gerou devolução"),
    };

    // These two conditions are built separately because the quote group uses them and the report
    // appends them at its end. Joining the whole quote group into the report would repeat fields
    // it already has from vendas, such as "valorTotal" and "createdAt".
    const ::condition pedidos_vinculados = Em("pedidosVinculados[*].tipo", "Gerou",
                                              Pares{{"ped", "Pedido"}, {"os", "Ordem de Serviço"}});
    const ::condition validade = Data("validade", "Validade da proposta");
    // Stands in for vendas on the quote screen rather than adding to it. Its "situacao" has its
    // own codes, for example "GEROU VENDA" labelled "Convertido", and fields about payments and
    // issued invoices are left out.
    orcamento = {
        Em("situacao", "Situação",
           Pares{{"PENDENTE", "Pendente"},
                 {"GEROU VENDA", "Convertido"},
                 {"RECUSADO", "Recusado"},
                 {"CANCELADO", "Cancelado"}}),
        pedidos_vinculados,
        Em("tipoMoeda", "Moeda", kMoedas),
        Em("origin.originType", "Origem", kOrigens),
        Data("createdAt", "Data de criação"),
        Data("dataHoraRegistro", "Data de registro"),
        validade,
        Valor("valorTotal", "Valor Total"),
        Busca("pessoa.id", "Cliente", "person/Person"),
        TipoDePessoa(),
        Busca("vendedor.id", "Vendedor", "person/Person"),
        Busca("categoriaId", "Categoria", "estoque/categoria/Categoria"),
        Contem("tags[*].value", "Tag"),
        Contem("produtos[*].nome", "Produto (nome)"),
        Igual("produtos[*].codigo", "Produto (código)"),
        Busca("userId", "Usuário", "auth/User"),
        Contem("pessoa.endCidade", "Cidade"),
        Estado(),
        Sim("lembreteCliente", "Em follow-up"),
    };

    // Product and service lookups that are joined into both the sales and the quote base.
    linhas = {
        Busca("produtos[*].produtoId", "Produto", "estoque/produto_servico/Produto"),
        Busca("servicos[*].servicoId", "Serviço", "estoque/produto_servico/Servico"),
        Contem("servicos[*].servicoNome", "Serviço (nome)"),
        Igual("servicos[*].codigo", "Serviço (código)"),
    };

    // Also part of both bases, so cancellation, discount and coupon conditions are available for
    // quotes as well as sales.
    extras = {
        Busca("tabelaPreco", "Tabela de preço", "vendas/tabelapreco/TabelaPreco"),
        Valor("descontoValor", "Desconto"),
        Valor("acrescimoValor", "Acréscimo"),
        Busca("descontoAplicado.descontoId", "Promoção aplicada", "vendas/desconto/Desconto"),
        Igual("cupomAplicado.codigo", "Cupom"),
        Data("cancelamentoDataHora", "Data do cancelamento"),
        Busca("cancelamentoUsuarioId", "Cancelado por", "auth/User"),
        Contem("cancelamentoMotivo", "Motivo do cancelamento"),
        Contem("obs", "Observação"),
        Contem("pessoa.endBairro", "Bairro"),
    };

    // Kept apart from the base so that contracts and patient cards, which are built on the base
    // alone, do not get the warranty dates.
    garantia = {
        Data("dataFimGarantia", "Garantia do pedido"),
        Data("produtos[*].dataFimGarantia", "Garantia do produto"),
        Data("servicos[*].dataFimGarantia", "Garantia do serviço"),
        Data("recompraEm", "Lembrete de recompra"),
    };

    // Assigned before entrega and carrinho, because both copy it; moved below them, they would
    // receive an empty condition.
    metodo_entrega = Em("delivery.deliveryMethod", "Método de entrega",
                        Pares{{"DELIVERY_METHOD_STANDARD", "Entrega padrão"},
                              {"DELIVERY_METHOD_EXPRESS", "Expressa"},
                              {"DELIVERY_METHOD_PICKUP", "Retirada na loja"},
                              {"DELIVERY_METHOD_CORREIOS_PAC", "PAC"},
                              {"DELIVERY_METHOD_CORREIOS_SEDEX", "SEDEX"},
                              {"DELIVERY_METHOD_CORREIOS_SEDEX10", "SEDEX 10"},
                              {"DELIVERY_METHOD_CUSTOM", "Personalizado"}});
    entrega = {
        Busca("delivery.carrierPersonId", "Transportador", "person/Person"),
        Em("delivery.freightMode", "Modalidade do frete",
           Pares{{"emi", "Emitente"},
                 {"des", "Destinatário"},
                 {"ter", "Terceiros"},
                 {"sem", "Sem frete"}}),
        metodo_entrega,
        Igual("delivery.trackingCode", "Código de rastreio"),
    };

    liberacao = {
        Sim("liberacaoPendente", "Aguardando liberação"),
        Sim("liberacaoRecusada", "Liberação recusada"),
        Sim("liberacaoNecessaria", "Precisa de liberação"),
    };

    mesa = {
        Inteiro("consumptionControl.number", "Mesa/Cartão"),
        Contem("consumptionControl.sectorName", "Setor da mesa"),
    };

    // Joined into the service order filter and the report. The first two conditions carry "OR", so
    // the technician responsible for the order and the one responsible for a single service are
    // marked as alternatives.
    os = {
        Busca("os.responsavelTecnicoId", "Responsável Técnico", "person/Person", "OR"),
        Busca("servicos[*].tecnicoId", "Responsável do serviço", "person/Person", "OR"),
        Contem("os.numeroSerie", "Número de série ou placa"),
        Busca("os.tipoObjetoId", "Tipo de objeto", "vendas/ordemservico/tipoobjeto/TipoObjeto"),
        Busca("os.marcaId", "Marca", "vendas/ordemservico/marca/Marca"),
        Contem("os.modelo", "Modelo"),
        Contem("os.chassi", "Chassi"),
        Busca("os.garantidorId", "Garantidor", "person/Person"),
        Data("os.dataCompra", "Compra do equipamento"),
        Igual("os.osFabricanteNumero", "OS do fabricante"),
        Igual("os.osTerceirosNumero", "OS de terceiros"),
        Busca("os.nfEntradaEmissorId", "Emissor da NF de entrada", "person/Person"),
    };

    ::condition visao = C("recurrenceView", "Recorrências", ::SELECT, ::EQUALS);
    for (const auto& v :
         Valores(Pares{{"current", "Apenas contrato atual"}, {"all", "Todas as recorrências"}}))
      *visao.add_values() = v;
    // No other condition here is flagged view only, which sets this one apart from those that
    // match a field of the order.
    visao.set_view_only(true);
    // Used by contracts and patient cards. The status comes first and is pinned. The adjustment
    // month is matched as text, from "1" to "12" without a leading zero, because Em always
    // produces STRING conditions.
    contrato = {
        Fixado(Em("contract.status", "Status Contrato",
                  Pares{{"CONTRACT_STATUS_ACTIVE", "Ativo"},
                        {"CONTRACT_STATUS_INACTIVE", "Inativo"},
                        {"CONTRACT_STATUS_TRIAL", "Em avaliação"},
                        {"CONTRACT_STATUS_TRIAL_EXPIRED", "Avaliação expirada"},
                        {"CONTRACT_STATUS_SUSPENDED", "Suspenso"},
                        {"CONTRACT_STATUS_CANCELED", "Cancelado"}})),
        Em("contract.recurrenceType", "Recorrência",
           Pares{{"DAILY", "Diário"},
                 {"WEEKLY", "Semanal"},
                 {"MONTHLY", "Mensal"},
                 {"YEARLY", "Anual"}}),
        Data("contract.dueDate", "Vencimento"),
        visao,
        Sim("contract.courtesy", "Bonificação"),
        Em("cobranca", "Cobrança automática",
           Pares{{"enviada", "Já cobrado"}, {"nunca", "Nunca cobrado"}}),
        Em("statusCobranca", "Status da cobrança",
           Pares{{"BILLING_STATUS_FAILED", "Falha"},
                 {"BILLING_STATUS_SENT", "Enviada"},
                 {"BILLING_STATUS_DELIVERED", "Entregue"},
                 {"BILLING_STATUS_READ", "Lida"},
                 {"BILLING_STATUS_PAYMENT_CLAIMED", "Cliente alegou pagamento"}}),
        Data("billing.lastBillingDate", "Última cobrança"),
        Em("mesReajuste", "Mês de reajuste",
           Pares{{"1", "Janeiro"},
                 {"2", "Fevereiro"},
                 {"3", "Março"},
                 {"4", "Abril"},
                 {"5", "Maio"},
                 {"6", "Junho"},
                 {"7", "Julho"},
                 {"8", "Agosto"},
                 {"9", "Setembro"},
                 {"10", "Outubro"},
                 {"11", "Novembro"},
                 {"12", "Dezembro"}}),
        Em("contract.type", "Tipo de contrato",
           Pares{{"CONTRACT_TYPE_PRE_PAID", "Pré-pago"}, {"CONTRACT_TYPE_POST_PAID", "Pós-pago"}}),
        Data("contract.startDate", "Contratado em"),
        Data("contract.recurrenceDueDate", "Válido até"),
        Inteiro("contract.recurrenceIncrement", "Intervalo da recorrência"),
        Busca("contract.readjustment.planId", "Plano de reajuste",
              "vendas/readjustmentplan/ReadjustmentPlan"),
        Data("contract.trialEndsAt", "Fim da avaliação"),
        Sim("contract.autoRenewDisabled", "Renovação manual"),
        Existe("contract.releasedAt", "Liberado sem pagamento"),
        Sim("billing.ignoreBillingPlan", "Fora dos planos de cobrança"),
        Sim("billing.autoCharge.enabled", "Débito automático"),
        Sim("billing.sendWhatsapp", "Cobrança também por WhatsApp"),
        Sim("dfe.nfse.nfseAutoEmite", "Emite NFS-e automática"),
    };

    // Only the patient card filter includes this group, where it comes last but is pinned.
    foto = {Fixado(Em("files[*].approvalStatus", "Foto",
                      Pares{{"FILE_APPROVAL_STATUS_PENDING", "Aguardando conferência"},
                            {"FILE_APPROVAL_STATUS_APPROVED", "Aprovada"},
                            {"FILE_APPROVAL_STATUS_REJECTED", "Recusada"}}))};

    otica = {
        Existe("otica.receita.tipo", "Com receita"),
        Busca("otica.pares[*].laboratorio.pessoaId", "Laboratório", "person/Person"),
        Sim("oticaRetrabalhoAberto", "Retrabalho aberto"),
        Data("otica.receita.validade", "Receita vence entre"),
        Busca("otica.receita.medicoId", "Médico da receita", "person/Person"),
        Em("otica.receita.origem", "Origem da receita",
           Pares{{"RECEITA_MEDICA", "Receita médica"},
                 {"EXAME_LOJA", "Exame na loja"},
                 {"REPOSICAO_MESMO_GRAU", "Reposição do mesmo grau"}}),
        Data("otica.receita.data", "Data da receita"),
        Sim("otica.receita.autorizaLembrete", "Autoriza lembrete da receita"),
        Em("otica.pares[*].uso", "Uso da lente",
           Pares{{"LONGE", "Longe"},
                 {"PERTO", "Perto"},
                 {"MULTIFOCAL", "Multifocal"},
                 {"BIFOCAL", "Bifocal"},
                 {"OCUPACIONAL", "Ocupacional"}}),
        Busca("otica.pares[*].lenteProdutoId", "Lente", "estoque/produto_servico/Produto"),
        Busca("otica.pares[*].armacaoProdutoId", "Armação", "estoque/produto_servico/Produto"),
        Igual("otica.pares[*].laboratorio.numeroOs", "OS do laboratório"),
        Data("otica.pares[*].laboratorio.previsao", "Previsão do laboratório"),
        Em("otica.ocorrencias[*].responsavel", "Responsável pelo retrabalho",
           Pares{{"LABORATORIO", "Laboratório"},
                 {"FORNECEDOR", "Fornecedor"},
                 {"LOJA", "Loja"},
                 {"CLIENTE", "Cliente"}}),
        Em("otica.lenteContato.descarte", "Descarte da lente de contato",
           Pares{{"DIARIO", "Diário"},
                 {"QUINZENAL", "Quinzenal"},
                 {"MENSAL", "Mensal"},
                 {"TRIMESTRAL", "Trimestral"},
                 {"ANUAL", "Anual"}}),
    };

    // Each cut is a single percentage, so these use FLOAT with EQUALS directly; Valor would turn
    // them into ranges. Only the report filter receives them.
    abc = {C("corteA", "Corte A (%) - Apenas para curva ABC", ::FLOAT, ::EQUALS),
           C("corteB", "Corte B (%) - Apenas para curva ABC", ::FLOAT, ::EQUALS)};

    // Goes next to the stage in the quote filter and near the end of the report.
    resposta_cliente = Em("respostaCliente", "Resposta do cliente",
                          Pares{{"RESPOSTA_CLIENTE_APROVADO", "Aprovou"},
                                {"RESPOSTA_CLIENTE_AJUSTE", "Pediu ajuste"},
                                {"RESPOSTA_CLIENTE_CONVERSA", "Quer conversar"},
                                {"RESPOSTA_CLIENTE_MAIS_PRAZO", "Pediu mais prazo"},
                                {"RESPOSTA_CLIENTE_RECUSADO", "Não vai seguir"}});
    // Allows several document types at once here. BuildReportFilter recognises it by the field
    // name "tipo" and turns it into a single choice, so renaming the field would disable that step
    // without any error.
    tipo_documento = Em("tipo", "Tipo de Documento",
                        Pares{{"ped", "Pedido"},
                              {"os", "Ordem de Serviço"},
                              {"TIPO_CONTRACT", "Contratos"},
                              {"TIPO_AUTHORIZATION", "Vendas por Convênio"},
                              {"orc", "Orçamento"},
                              {"cart", "Carrinho"},
                              {"TIPO_RENT_CAR", "Locação de veículos"}});

    ::condition situacao_carrinho = Fixado(
        Em("situacao", "Situação",
           Pares{{"PENDENTE", "Pendente"}, {"FECHADO", "Fechado"}, {"CANCELADO", "Cancelado"}}));
    // The cart filter starts out preset to pending carts. The value has to be one of the codes
    // listed just above.
    situacao_carrinho.set_value("PENDENTE");
    // Handed to Monta directly, without the sales base, so this short list is the complete set of
    // conditions for carts.
    carrinho = {
        situacao_carrinho,
        Data("createdAt", "Criado em"),
        Data("updatedAt", "Atualizado em"),
        Busca("pessoa.id", "Cliente", "person/Person"),
        Valor("valorTotal", "Valor Total"),
        Busca("produtos[*].produtoId", "Produto", "estoque/produto_servico/Produto"),
        metodo_entrega,
        Igual("cupomAplicado.codigo", "Cupom"),
    };

    const Pares etapas_os = {{"AGUARDANDO_APROVACAO", "Aguardando aprovação"},
                             {"EM_ANDAMENTO", "Em andamento"},
                             {"EM_PRODUCAO", "Em produção"},
                             {"FINALIZADO", "Finalizado"},
                             {"ENTREGUE", "Entregue"}};
    // Works on a copy, since the production table is const and is also used as it stands for
    // orders.
    Pares etapas_relatorio = kEtapasProducao;
    // Only three of the five service order stages are appended, because "EM_PRODUCAO" and
    // "ENTREGUE" already come from the production table. That gives 6 + 3 = 9 distinct codes, and
    // the "(OS)" suffix tells the added ones apart.
    etapas_relatorio.insert(etapas_relatorio.end(),
                            {{"AGUARDANDO_APROVACAO", "Aguardando aprovação (OS)"},
                             {"EM_ANDAMENTO", "Em andamento (OS)"},
                             {"FINALIZADO", "Finalizado (OS)"}});
    const Pares etapas_orcamento = {{"AGUARDANDO_ENVIO", "Aguardando envio"},
                                    {"ENVIADO", "Enviado ao cliente"},
                                    {"EM_NEGOCIACAO", "Em negociação"},
                                    {"APROVADO", "Aprovado"},
                                    {"RECUSADO", "Recusado"}};
    Pares etapas_otica = kEtapasLaboratorioOtica;
    // Lab stages come first, followed by the production ones: 4 + 6 = 10 choices.
    etapas_otica.insert(etapas_otica.end(), kEtapasProducao.begin(), kEtapasProducao.end());

    // The trailing numbers are condition counts and should be updated along with the groups: 56
    // from vendas, 4 from linhas and 10 from extras make 70. The warranty group adds 4, and the
    // quote base is 19 + 4 + 10.
    const Grupo base = Junta({&vendas, &linhas, &extras});               // 70
    const Grupo com_garantia = Junta({&base, &garantia});                // 74
    const Grupo orcamento_base = Junta({&orcamento, &linhas, &extras});  // 33
    // Every stage condition filters the same field, "acompanhamento.code". Each filter therefore
    // takes at most one of these groups, with the list of codes that fits its documents.
    const Grupo etapa_producao = {Etapa(kEtapasProducao)};
    const Grupo etapa_os = {Etapa(etapas_os)};
    const Grupo etapa_orcamento = {Etapa(etapas_orcamento), resposta_cliente};
    const Grupo etapa_otica = {Etapa(etapas_otica)};
    const Grupo etapa_relatorio = {Etapa(etapas_relatorio)};
    const Grupo so_tipo = {tipo_documento};
    const Grupo fim_relatorio = {pedidos_vinculados, validade, resposta_cliente};

    const char* kRotulo = "Consulta por Número, Nome, Cpf/Cnpj, Nome ou Código do Produto";
    // The order of the groups here is the order of the conditions in the filter. For orders this
    // comes to 74 + 4 + 2 + 1 + 3 = 84 conditions.
    pedido = Monta(kRotulo, Junta({&com_garantia, &entrega, &mesa, &etapa_producao, &liberacao}));
    os_f = Monta(kRotulo, Junta({&com_garantia, &etapa_os, &os}));
    orcamento_f = Monta(kRotulo, Junta({&orcamento_base, &etapa_orcamento}));
    contrato_f = Monta(kRotulo, Junta({&base, &contrato}));
    carteirinha = Monta("Consulta por número da carteira ou nome do paciente",
                        Junta({&base, &contrato, &foto}));
    otica_f =
        Monta(kRotulo, Junta({&com_garantia, &entrega, &mesa, &liberacao, &etapa_otica, &otica}));
    carrinho_f = Monta("Busca por Número, Nome ou Cpf/Cnpj do cliente", carrinho);
    // Covers several document types at once, so it takes the service order fields and the merged
    // stage list, rather than two competing stage conditions. The total is 102 conditions: 1 + 74
    // + 4 + 2 + 3 + 1 + 12 + 3 + 2.
    relatorio = Monta(kRotulo, Junta({&so_tipo, &com_garantia, &entrega, &mesa, &liberacao,
                                      &etapa_relatorio, &os, &fim_relatorio, &abc}));
  }

  ::Filter Monta(const char* rotulo, const Grupo& condicoes) const {
    ::Filter f;
    f.set_main_label(rotulo);
    // The main search fields are the same five for every filter built here; only the label
    // differs. Everything is copied, so each filter owns its conditions and can outlive the local
    // groups of the constructor.
    for (const auto& c : principais) *f.add_main_fields() = c;
    for (const auto& c : condicoes) *f.add_conditions() = c;
    return f;
  }
};

// Creates the definitions on the first call; C++ guarantees that concurrent first callers wait for
// one construction. The constructor must not call this function or the accessors below, as that
// would re-enter the unfinished initialisation. It also relies on the constant tables above, so
// the first call has to come after this file's static initialisation.
const Definicoes& Todas() {
  // Deliberately kept on the heap and not deleted, so references stay valid even while other
  // static objects are being destroyed at exit.
  static const Definicoes* d = new Definicoes();
  return *d;
}

}  // namespace

// This and the following accessors return references to the shared object, valid for the life of
// the process. A caller that wants to change a filter must copy it first, which is what
// DefaultFilters offers by returning by value.
const ::Filter& FiltroPedido() { return Todas().pedido; }
const ::Filter& FiltroOs() { return Todas().os_f; }
const ::Filter& FiltroOrcamento() { return Todas().orcamento_f; }
const ::Filter& FiltroContrato() { return Todas().contrato_f; }
const ::Filter& FiltroCarteirinha() { return Todas().carteirinha; }
const ::Filter& FiltroOtica() { return Todas().otica_f; }
const ::Filter& FiltroCarrinho() { return Todas().carrinho_f; }
const ::Filter& FiltroRelatorio() { return Todas().relatorio; }

::Filter BuildReportFilter(const ::Filter& base) {
  ::Filter f;
  // The result is a new filter and base is only read, so the function can be given one of the
  // shared definitions.
  f.set_main_label(base.main_label());
  *f.mutable_main_fields() = base.main_fields();
  std::optional<::condition> tipo;
  for (const auto& c : base.conditions()) {
    // The comparison is exact, so "pessoaTipo" or "pagamentos[*].tipoPagamento" pass through as
    // ordinary conditions.
    if (c.field_name() == "tipo") {
      // Only the first document type selector is kept; later ones are dropped, so the report never
      // shows two.
      if (tipo) continue;
      // Held back from the loop and turned from a multiple choice into a single one. Its list of
      // values is copied along unchanged.
      tipo = c;
      tipo->set_field_type(::SELECT);
      tipo->set_operator_(::EQUALS);
      continue;
    }
    ::condition* copia = f.add_conditions();
    *copia = c;
    // The pin is set on the copy already stored in the result. Since names must match in full,
    // "pagamentos[*].createdAt" is not pinned.
    if (c.field_name() == "situacao" || c.field_name() == "createdAt" ||
        c.field_name() == "dataHoraFechamento")
      copia->set_pin(true);
  }
  // Without a selector the conditions simply stay in their original order. Otherwise it is
  // appended and walked to the front by neighbouring swaps: [A, B, tipo] becomes [A, tipo, B] and
  // then [tipo, A, B]. Swapping the last element straight with the first would give [tipo, B, A]
  // and disturb the order of the others.
  if (tipo) {
    *f.add_conditions() = std::move(*tipo);
    // The selector goes first, the others keep their order behind it.
    for (int i = f.conditions_size() - 1; i > 0; --i)
      f.mutable_conditions()->SwapElements(i, i - 1);
  }
  return f;
}

// The report filter as the screens need it: reshaped by BuildReportFilter and then given a
// starting period. Built once and shared, like the definitions it is derived from.
const ::Filter& FiltroDosRelatorios() {
  static const ::Filter* f = [] {
    auto* out = new ::Filter(BuildReportFilter(FiltroRelatorio()));
    // Presets the creation date to the current month, so the report does not start without a date
    // limit. The change is made to the new copy, and FiltroRelatorio keeps the date empty.
    for (auto& c : *out->mutable_conditions())
      if (c.field_name() == "createdAt") c.set_value("currentmonth");
    return out;
  }();
  return *f;
}

// A filter with a single condition, the creation date, for reports that only need a period. It has
// no main label and no main fields.
const ::Filter& FiltroPeriodoRelatorio() {
  static const ::Filter* f = [] {
    auto* out = new ::Filter();
    for (const auto& c : FiltroPedido().conditions()) {
      // The condition is taken from the order filter instead of being rebuilt, so its path, type
      // and range operator follow any change made there. If the field were removed from vendas,
      // the result would be a filter without conditions.
      if (c.field_name() != "createdAt") continue;
      ::condition periodo = c;
      periodo.set_label("Período");
      periodo.set_pin(true);
      *out->add_conditions() = std::move(periodo);
      // Stops at the first match, so at most one period is ever added.
      break;
    }
    return out;
  }();
  return *f;
}

::Filter DefaultFilters() { return FiltroPedido(); }

// Registers the default filter of each of the seven list screens under its module key. The report
// filters are not registered; callers get them through their own functions. Calling FiltroPedido
// here is also what triggers the construction of all definitions if nothing has used them before.
void AddFilters() {
  const std::pair<const char*, const ::Filter*> telas[] = {
      {"pedido", &FiltroPedido()},           {"os", &FiltroOs()},
      {"orcamento", &FiltroOrcamento()},     {"contrato", &FiltroContrato()},
      {"carteirinha", &FiltroCarteirinha()}, {"otica", &FiltroOtica()},
      {"cart", &FiltroCarrinho()},
  };
  // The pointers refer to members of the permanent definitions object, so they remain valid after
  // this local table is gone.
  for (const auto& [modulo, filtro] : telas) filterdata::AddDefaultFilters(modulo, *filtro);
  AddPresets();
}

}  // namespace dv::pedido::lista
