/*
 * Builds the ready-made filters of four listings and registers them under their module names.
 * Three small helpers make the conditions, and each builder returns a list of name, description
 * and conditions. The contract and card listings share one builder that takes the text of its
 * first preset, and the card one adds a preset of its own. Periods are written as tokens, so no
 * date is computed when the lists are built.
 */
#include "apps/vendas/pedido/lista/presets.h"

namespace dv::pedido::lista {

namespace {

::condition C(const char* campo, const char* rotulo, ::FieldType tipo, ::Operator op,
              const char* valor) {
  ::condition c;
  // The value stays text whatever the field type is.
  c.set_field_name(campo);
  c.set_label(rotulo);
  c.set_field_type(tipo);
  c.set_operator_(op);
  c.set_value(valor);
  return c;
}
::condition In(const char* campo, const char* rotulo, const char* valor) {
  // IN serves single values too, such as "CANCELADO".
  return C(campo, rotulo, ::STRING, ::IN, valor);
}
::condition Periodo(const char* campo, const char* rotulo, const char* token) {
  // The value is a token such as "thisweek" in place of two dates. Whoever applies the filter
  // works out the range, so a preset registered once doesn't go stale.
  return C(campo, rotulo, ::DATE, ::BETWEEN, token);
}

}  // namespace

// A preset's stored id comes from its module and name: "Sem pagamento" is kept as
// "pedido-preset-sem-pagamento". Renaming one therefore changes its id.
std::vector<filterdata::DefaultPreset> PedidoPresets() {
  return {
      {"Sem pagamento",
       "Pedidos sem nenhum pagamento registrado",
       "",
       {In("statusPagamento", "Pagamento", "SEM_PAGAMENTO")}},
      {"Entregas da semana",
       "Pedidos com previsão de entrega na semana corrente",
       "",
       {Periodo("previsaoEntrega", "Previsão de entrega", "thisweek")}},
      {"Recompras dos próximos 7 dias",
       "Vendas com lembrete de recompra a enviar nos próximos 7 dias",
       "",
       {Periodo("recompraEm", "Lembrete de recompra", "next7days")}},
      {"Cancelados no mês",
       "Pedidos cancelados criados no mês corrente",
       "",
       {In("situacao", "Situação", "CANCELADO"),
        Periodo("createdAt", "Data de criação", "currentmonth")}},
  };
}

// The two "Gerou" presets look inside the linked documents with [*], by type "ped" or "os". The
// two on validity take the same PENDENTE quotes and differ only in the period, "next7days" or
// "overdue".
std::vector<filterdata::DefaultPreset> OrcamentoPresets() {
  return {
      {"Convertidos",
       "Orçamentos que já geraram pedido ou ordem de serviço",
       "",
       {In("situacao", "Situação", "GEROU VENDA")}},
      {"Gerou pedido",
       "Orçamentos convertidos em pedido",
       "",
       {In("pedidosVinculados[*].tipo", "Gerou", "ped")}},
      {"Gerou OS",
       "Orçamentos convertidos em ordem de serviço",
       "",
       {In("pedidosVinculados[*].tipo", "Gerou", "os")}},
      {"Vencendo em 7 dias",
       "Propostas em aberto cujo prazo de validade termina nos próximos 7 dias",
       "",
       {In("situacao", "Situação", "PENDENTE"),
        Periodo("validade", "Validade da proposta", "next7days")}},
      {"Propostas vencidas",
       "Orçamentos em aberto que passaram do prazo de validade",
       "",
       {In("situacao", "Situação", "PENDENTE"),
        Periodo("validade", "Validade da proposta", "overdue")}},
      {"Cancelados no mês",
       "Orçamentos cancelados criados no mês corrente",
       "",
       {In("situacao", "Situação", "CANCELADO"),
        Periodo("createdAt", "Data de criação", "currentmonth")}},
  };
}

std::vector<filterdata::DefaultPreset> RecurrencePresets(const std::string& nome,
                                                         const std::string& descricao) {
  // These three conditions are built once and copied into the presets that need them, so that the
  // same status or view is written alike in each.
  const ::condition ativo = In("contract.status", "Status Contrato", "CONTRACT_STATUS_ACTIVE");
  const ::condition inativo = In("contract.status", "Status Contrato", "CONTRACT_STATUS_INACTIVE");
  // Keeps three of the date presets to the current occurrence: an earlier one, already renewed,
  // also has a past or near date but needs no action.
  const ::condition atual = C("recurrenceView", "Recorrências", ::SELECT, ::EQUALS, "current");
  // Two dates are in use and aren't interchangeable: "Em atraso" and "Vencendo em 15 dias" go by
  // contract.recurrenceDueDate, while "Vencendo hoje" and "A vencer (30 dias)" go by
  // contract.dueDate.
  return {
      {nome, descricao, "", {C("recurrenceView", "Recorrências", ::SELECT, ::EQUALS, "all")}},
      {"Ativos", "Contratos com status Ativo, em dia ou em atraso", "", {ativo}},
      {"Em atraso",
       "Ativos com a validade vencida e ainda não renovados",
       "",
       {ativo, Periodo("contract.recurrenceDueDate", "Válido até", "overdue"), atual}},
      {"Vencendo em 15 dias",
       "Ativos cuja validade termina nos próximos 15 dias",
       "",
       {ativo, Periodo("contract.recurrenceDueDate", "Válido até", "next15days"), atual}},
      {"Inativos", "Inativados por passarem do prazo sem renovação", "", {inativo}},
      {"Vencendo hoje",
       "Vencimento na data de hoje",
       "",
       {Periodo("contract.dueDate", "Vencimento", "today")}},
      {"A vencer (30 dias)",
       "Vigentes com vencimento nos próximos 30 dias — a renovar a tempo",
       "",
       {Periodo("contract.dueDate", "Vencimento", "next30days"), atual}},
      {"Mensais",
       "Recorrência mensal",
       "",
       {In("contract.recurrenceType", "Recorrência", "MONTHLY")}},
      {"Anuais", "Recorrência anual", "", {In("contract.recurrenceType", "Recorrência", "YEARLY")}},
  };
}

// The nine shared presets, with the card's own wording in the first, plus one on photos: ten in
// all.
std::vector<filterdata::DefaultPreset> CarteirinhaPresets() {
  auto p = RecurrencePresets("Todas as ocorrências",
                             "Mostra o histórico completo: todas as ocorrências de cada "
                             "carteirinha (por padrão a listagem mostra só a "
                             "atual)");
  // Appended, so the shared presets keep their positions.
  p.push_back({"Fotos aguardando conferência",
               "Carteirinhas com foto enviada pelo cliente ainda sem conferência",
               "",
               {In("files[*].approvalStatus", "Foto", "FILE_APPROVAL_STATUS_PENDING")}});
  return p;
}

// Takes no service as argument: the saved-filter service is set beforehand through
// filterdata::SetService, as the presets' test does.
void AddPresets() {
  filterdata::AddDefaultPresets("pedido", PedidoPresets());
  filterdata::AddDefaultPresets("orcamento", OrcamentoPresets());
  filterdata::AddDefaultPresets(
      "contrato", RecurrencePresets("Todas as recorrências",
                                    "Mostra o histórico completo: todas as recorrências de cada "
                                    "contrato (por padrão a listagem "
                                    "mostra só o contrato atual)"));
  filterdata::AddDefaultPresets("carteirinha", CarteirinhaPresets());
}

}  // namespace dv::pedido::lista
