/*
 * Builds the list of sales permissions, covering quotes, sales, service orders and online
 * payments, as user_group::Permission messages. The data sits in one constant table whose rows
 * pair a permission code with an operation, and CatalogoDePermissoes copies them out in table
 * order. Headings are not stored in the rows: Grupo derives them from a row's position, counted
 * from 1, so the order of the table is part of its meaning. A row added, removed or moved anywhere
 * but at the end changes the numbers after it, and the ranges in Grupo must then move too. Nothing
 * is kept between calls.
 */
#include "apps/vendas/pedido/nuvem/permissoes_catalogo.h"

#include <array>

namespace dv::pedido {
namespace {

// One row of the table, which links one code to at most one operation. A code that covers several
// operations takes several rows, and an operation reachable through several codes is repeated
// under each. The pointers are not owned; they refer to string constants that live as long as the
// program, so rows can be constant data. The order of the fields matters because the table fills
// them by position and all four have the same type, so the compiler would accept two swapped
// strings.
struct Registro {
  // Not a unique key: vendas.orcamento.cria stands in records 2 and 16 to 19, each time with
  // another resource. Code that indexes the result by this field alone would lose rows; only code
  // and resource together are distinct in the table.
  const char* code;
  // Also not unique: /pedido.PedidoService/Create appears under vendas.orcamento.cria and
  // vendas.pedido.cria, since quotes and sales share that service. Values come in two forms, with
  // a leading slash and package, or as plain Service/Method, and they are passed on exactly as
  // written.
  const char* resource;  // empty: checked inside the operations that need it
  // Short label, empty in the rows that only tie a further operation to a code. Labels repeat
  // between families, such as "Cria" in records 2, 28 and 73, so the heading is needed to tell
  // them apart.
  const char* name;
  // Longer text for the user, empty in exactly the rows whose name is empty.
  const char* description;
};

// Headings by record number (from 1); the other records carry none.
const char* Grupo(int n) {
  // Both ends are inclusive. Records 16 to 25 are still quote rows, but they have no name or
  // description and therefore fall through to the empty heading.
  if (n >= 1 && n <= 15) return "Vendas/Orçamento";
  // A single record, vendas.dashboard.consulta. The quote dashboard is a different permission,
  // record 15, and stays under the quote heading.
  if (n == 26) return "Vendas/Dashboard";
  // Ends at 59, the last sales row with a name. Records 60 to 72 only add operations to sales
  // codes, so the gap before the next range is intended.
  if (n >= 27 && n <= 59) return "Vendas/Pedido";
  // Covers the named service order rows. Record 93 and the online payment rows, 94 to 103, come
  // after it and get no heading.
  if (n >= 73 && n <= 92) return "Vendas/OS";
  return "";
}

// Shared by the altera_travado rows of quotes, sales and service orders (records 5, 32 and 77), so
// an edit here changes all three. It has to be a constant with static storage, declared before the
// table, for its address to be usable in a constexpr initializer.
constexpr char kTravadoDescricao[] =
    "Altera o documento que está numa etapa que trava alterações e tira o documento dessa etapa";

// Within each family the named rows come first and the unnamed ones follow, which lets Grupo work
// with plain ranges. Inserting one row at position 16 would push vendas.dashboard.consulta from 26
// to 27 and into "Vendas/Pedido", while record 59 would become 60 and lose its heading. The size
// is written by hand: too many rows fail to compile, but too few compile and leave trailing
// records with null pointers, which the loop below would hand to the setters. Change the number
// together with the rows.
constexpr std::array<Registro, 103> kRegistros = {{
    // Quotes.
    {"vendas.orcamento.consulta", "/pedido.PedidoService/List", "Consulta", "Consulta orçamentos"},
    {"vendas.orcamento.cria", "/pedido.PedidoService/Create", "Cria", "Cria orçamentos"},
    {"vendas.orcamento.exclui", "/pedido.PedidoService/Delete", "Exclui", "Exclui orçamentos"},
    {"vendas.orcamento.altera", "/pedido.PedidoService/Update", "Altera", "Altera orçamentos"},
    {"vendas.orcamento.altera_travado", "", "Altera documento travado", kTravadoDescricao},
    {"vendas.orcamento.relatorio", "/pedido.PedidoService/Report", "Relatório",
     "Relatório de orçamentos"},
    {"vendas.orcamento.envia_por_email", "/pedido.PedidoService/SendByEmail", "Envia por email",
     "Envia orçamentos por email"},
    {"vendas.orcamento.escolhe_vendedor", "", "Escolhe vendedor",
     "Escolhe o vendedor do orçamento"},
    {"vendas.orcamento.desconto", "", "Aplica desconto", "Aplica desconto no orçamento"},
    {"vendas.orcamento.exclui_item", "/pedido.PedidoService/DeleteProduct", "Exclui item",
     "Exclui item do orçamento"},
    {"vendas.orcamento.altera_item", "/pedido.PedidoService/UpdateProduct", "Altera item",
     "Altera item do orçamento"},
    {"vendas.orcamento.todos_usuarios", "", "Ver todos os orçamentos de vendedores",
     "Se tem acesso a todos os orçamentos dos vendedores, se desmarcado, só terá acesso aos seus "
     "orçamentos"},
    {"vendas.orcamento.renumera", "/pedido.PedidoService/Renumber", "Renumera",
     "Renumera todos os orçamentos a partir de um número, em ordem de criação"},
    {"vendas.orcamento.ai.le_documento", "QuotesService/LeDocumentoIa", "Importar com IA",
     "Lê com IA a foto, o PDF, a planilha ou o texto de um orçamento para importar"},
    {"vendas.orcamento.dashboard", "QuotesService/Dashboard", "Dashboard",
     "Mostra o dashboard de orçamentos: conversão, valor em aberto, vencidos, perdidos e "
     "desempenho por vendedor"},
    {"vendas.orcamento.cria", "/pedido.PedidoService/AddProduct", "", ""},
    {"vendas.orcamento.cria", "/pedido.PedidoService/AddService", "", ""},
    {"vendas.orcamento.cria", "/pedido.PedidoService/Clone", "", ""},
    {"vendas.orcamento.cria", "QuotesService/CreateValidated", "", ""},
    {"vendas.orcamento.altera", "/pedido.PedidoService/AddProduct", "", ""},
    {"vendas.orcamento.altera", "/pedido.PedidoService/AddService", "", ""},
    {"vendas.orcamento.exclui_item", "/pedido.PedidoService/DeleteService", "", ""},
    {"vendas.orcamento.altera_item", "/pedido.PedidoService/UpdateService", "", ""},
    {"vendas.orcamento.consulta", "/pedido.PedidoService/DfeDanfe", "", ""},
    {"vendas.orcamento.altera", "/pedido.PedidoService/SetAcompanhamento", "", ""},
    // Dashboard.
    {"vendas.dashboard.consulta", "/pedido.PedidoService/Dashboard", "Dashboard",
     "Consulta o dashboard de vendas"},
    // Sales.
    {"vendas.pedido.consulta", "/pedido.PedidoService/List", "Consulta", "Consulta pedidos"},
    {"vendas.pedido.cria", "/pedido.PedidoService/Create", "Cria", "Cria pedidos"},
    {"vendas.pedido.exclui", "/pedido.PedidoService/Delete", "Exclui", "Exclui pedidos"},
    {"vendas.pedido.altera", "/pedido.PedidoService/Update", "Altera", "Altera pedidos"},
    {"vendas.pedido.altera_fechado", "", "Altera documento fechado",
     "Altera datas de registro e fechamento, garantia, entrega e cobrança de pedidos já fechados "
     "ou cancelados. Cliente, vendedor, itens, pagamentos e valores continuam bloqueados"},
    {"vendas.pedido.altera_travado", "", "Altera documento travado", kTravadoDescricao},
    {"vendas.pedido.cancela", "/pedido.PedidoService/Cancel", "Cancela", "Cancela pedido"},
    {"vendas.pedido.acompanhamento", "/pedido.PedidoService/SetAcompanhamento", "Acompanhamento",
     "Muda a etapa de acompanhamento do pedido"},
    {"vendas.pedido.pagamento_online_consulta", "", "Consulta pagamento online",
     "Consulta os pagamentos online do pedido"},
    {"vendas.pedido.imprime", "/pedido.PedidoService/Print", "Imprime", "Imprime pedidos"},
    {"vendas.pedido.gera_nfe", "/pedido.PedidoService/EnviaNFe", "Gera NF-e",
     "Gera a nota fiscal do pedido"},
    {"vendas.pedido.relatorio", "/pedido.PedidoService/Report", "Relatório",
     "Relatório de pedidos"},
    {"vendas.pedido.importacao", "/pedido.PedidoService/Import", "Importação", "Importa pedidos"},
    {"vendas.pedido.exportacao", "/pedido.PedidoService/Export", "Exportação", "Exporta pedidos"},
    {"vendas.pedido.envia_por_email", "/pedido.PedidoService/SendByEmail", "Envia por email",
     "Envia pedidos por email"},
    {"vendas.pedido.pagamento", "/pedido.PedidoService/AddPayment", "Faz pagamento",
     "Realiza pagamentos"},
    {"vendas.pedido.cancela_pagamento", "/pedido.PedidoService/CancelPayment", "Cancela pagamento",
     "Cancela ou estorna um pagamento já lançado"},
    {"vendas.pedido.escolhe_vendedor", "", "Escolhe vendedor", "Escolhe vendedor"},
    {"vendas.pedido.desconto", "", "Aplica desconto", "Aplica desconto"},
    {"vendas.pedido.desconto_libera", "", "Libera desconto acima do limite",
     "Aplica desconto acima do limite do vendedor e libera esse desconto para outros usuários. "
     "Quando a variação de preço pede liberação, vale também para o preço fora da variação"},
    {"vendas.pedido.acrescimo", "", "Aplica acréscimo", "Aplica acréscimo no pagamento"},
    {"vendas.pedido.exclui_item", "/pedido.PedidoService/DeleteProduct", "Exclui item",
     "Exclui item do pedido"},
    {"vendas.pedido.altera_item", "/pedido.PedidoService/UpdateProduct", "Altera item",
     "Altera item do pedido"},
    {"vendas.pedido.todos_usuarios", "", "Ver Todos os pedidos de vendedores",
     "Se tem acesso a todos os pedidos dos vendedores, se desmarcado, só terá acesso aos seus "
     "pedidos"},
    {"vendas.pedido.ve_comissao", "", "Ver comissão",
     "Visualiza os valores de comissão no pedido, OS e orçamento (total e por item)"},
    {"vendas.pedido.renumera", "/pedido.PedidoService/Renumber", "Renumera",
     "Renumera todos os pedidos a partir de um número, em ordem de criação"},
    {"vendas.pedido.ai.le_documento", "/pedido.PedidoService/LeDocumentoIa", "Importar com IA",
     "Lê com IA a foto, o PDF, a planilha ou o texto de um pedido para importar"},
    {"vendas.pedido.consulta", "/pedido.PedidoService/ListRepurchases", "Consulta recompras",
     "Consulta os lembretes de recompra dos itens vendidos"},
    {"vendas.pedido.altera", "/pedido.PedidoService/SendRepurchaseReminder",
     "Envia lembrete de recompra", "Envia ao cliente o lembrete de recompra"},
    {"vendas.pedido.altera", "/pedido.PedidoService/DismissRepurchaseReminder",
     "Dispensa lembrete de recompra", "Dispensa o lembrete de recompra"},
    {"vendas.pedido.altera", "/pedido.PedidoService/PostponeRepurchaseReminder",
     "Adia lembrete de recompra", "Adia o lembrete de recompra"},
    {"vendas.pedido.altera", "/pedido.PedidoService/ReactivateRepurchaseReminder",
     "Reativa lembrete de recompra", "Reativa o lembrete de recompra"},
    {"vendas.pedido.consulta", "/pedido.PedidoService/PreviewRepurchaseReminder",
     "Visualiza lembrete de recompra", "Mostra o lembrete de recompra antes do envio"},
    {"vendas.pedido.consulta", "/pedido.PedidoService/SuggestRepurchaseDays", "", ""},
    {"vendas.pedido.consulta", "/pedido.PedidoService/SimulaClienteSemComprar", "", ""},
    {"vendas.pedido.cria", "/pedido.PedidoService/AddProduct", "", ""},
    {"vendas.pedido.cria", "/pedido.PedidoService/AddService", "", ""},
    {"vendas.pedido.cria", "/pedido.PedidoService/Clone", "", ""},
    {"vendas.pedido.altera", "/pedido.PedidoService/AddProduct", "", ""},
    {"vendas.pedido.altera", "/pedido.PedidoService/AddService", "", ""},
    {"vendas.pedido.exclui_item", "/pedido.PedidoService/DeleteService", "", ""},
    {"vendas.pedido.altera_item", "/pedido.PedidoService/UpdateService", "", ""},
    {"vendas.pedido.consulta", "/pedido.PedidoService/DfeDanfe", "", ""},
    {"vendas.pedido.consulta", "/pedido.PedidoService/ListPendingApproval", "", ""},
    {"vendas.pedido.cancela_pagamento", "/pedido.PedidoService/DeletePayment", "", ""},
    {"vendas.pedido.altera", "/pedido.PedidoService/SetAcompanhamento", "", ""},
    // Service orders.
    {"vendas.os.cria", "/ordemservico.OrdemServicoService/Create", "Cria", "Cria OS"},
    {"vendas.os.exclui", "/ordemservico.OrdemServicoService/Delete", "Exclui", "Exclui OS"},
    {"vendas.os.altera", "/ordemservico.OrdemServicoService/Update", "Altera", "Altera OS"},
    {"vendas.os.altera_fechado", "", "Altera documento fechado",
     "Altera datas de registro e fechamento, garantia, entrega e cobrança de OS já fechadas ou "
     "canceladas. Cliente, vendedor, itens, pagamentos e valores continuam bloqueados"},
    {"vendas.os.altera_travado", "", "Altera documento travado", kTravadoDescricao},
    {"vendas.os.cancela", "/ordemservico.OrdemServicoService/Cancel", "Cancela", "Cancela OS"},
    {"vendas.os.imprime", "OrdemServicoService/Print", "Imprime", "Imprime OS"},
    {"vendas.os.gera_nfe", "/ordemservico.OrdemServicoService/EnviaNFe", "Gera NF-e",
     "Gera a nota fiscal da OS"},
    {"vendas.os.relatorio", "/ordemservico.OrdemServicoService/Report", "Relatório",
     "Relatório de OS"},
    {"vendas.os.envia_por_email", "/ordemservico.OrdemServicoService/SendByEmail",
     "Envia por email", "Envia OS por email"},
    {"vendas.os.pagamento", "/ordemservico.OrdemServicoService/AddPayment", "Faz pagamento",
     "Realiza pagamentos de OS"},
    {"vendas.os.cancela_pagamento", "/ordemservico.OrdemServicoService/CancelPayment",
     "Cancela pagamento", "Cancela ou estorna um pagamento de OS já lançado"},
    {"vendas.os.escolhe_vendedor", "", "Escolhe vendedor", "Escolhe o vendedor da OS"},
    {"vendas.os.desconto", "", "Aplica desconto", "Aplica desconto na OS"},
    {"vendas.os.exclui_item", "/ordemservico.OrdemServicoService/DeleteProduct", "Exclui item",
     "Exclui item da OS"},
    {"vendas.os.altera_item", "/ordemservico.OrdemServicoService/UpdateProduct", "Altera item",
     "Altera item da OS"},
    {"vendas.os.todos_usuarios", "", "Ver Todas as OS de vendedores",
     "Se tem acesso a todas as OS dos vendedores, se desmarcado, só terá acesso as suas OS"},
    {"vendas.os.todos_tecnicos", "", "Ver Todas as OS de responsáveis técnicos",
     "Se tem acesso a todas as OS dos responsáveis técnicos, se desmarcado, só terá acesso as OS "
     "em que ele é o responsável técnico"},
    {"vendas.os.renumera", "/ordemservico.OrdemServicoService/Renumber", "Renumera",
     "Renumera todas as OS a partir de um número, em ordem de criação"},
    {"vendas.os.ai.le_documento", "OrdemServicoService/LeDocumentoIa", "Importar com IA",
     "Lê com IA a foto, o PDF, a planilha ou o texto de uma OS para importar"},
    {"vendas.os.cria", "OrdemServicoService/CreateValidated", "", ""},
    // Online payments, once per family.
    {"vendas.pedido.pagamento", "/checkout.TransactionService/CheckoutPix", "", ""},
    {"vendas.pedido.pagamento", "/checkout.TransactionService/CheckoutBoleto", "", ""},
    {"vendas.pedido.pagamento", "/checkout.TransactionService/CheckoutCard", "", ""},
    {"vendas.pedido.pagamento", "/checkout.TransactionService/Sync", "", ""},
    {"vendas.pedido.pagamento", "/checkout.TransactionService/Cancel", "", ""},
    {"vendas.os.pagamento", "/checkout.TransactionService/CheckoutPix", "", ""},
    {"vendas.os.pagamento", "/checkout.TransactionService/CheckoutBoleto", "", ""},
    {"vendas.os.pagamento", "/checkout.TransactionService/CheckoutCard", "", ""},
    {"vendas.os.pagamento", "/checkout.TransactionService/Sync", "", ""},
    {"vendas.os.pagamento", "/checkout.TransactionService/Cancel", "", ""},
}};

}  // namespace

// Returns a new vector on each call, one message per record and in the same order, with nothing
// filtered or merged. Repeated codes and empty fields therefore reach the caller, who must expect
// several entries for one code.
std::vector<::user_group::Permission> CatalogoDePermissoes() {
  std::vector<::user_group::Permission> out;
  // The final size is known, so a single allocation is enough and the messages are not relocated
  // while the vector grows.
  out.reserve(kRegistros.size());
  for (size_t i = 0; i < kRegistros.size(); ++i) {
    const Registro& r = kRegistros[i];
    ::user_group::Permission p;
    p.set_code(r.code);
    p.set_name(r.name);
    p.set_description(r.description);
    // The index starts at 0 and record numbers at 1, hence the addition: i = 25 gives 26,
    // "Vendas/Dashboard". Without it, record 1 would get no heading and record 16 would wrongly
    // get the quote one. The heading depends on position alone, never on the prefix of the code.
    p.set_groupname(Grupo(static_cast<int>(i) + 1));
    // Rows with an empty resource are still emitted, so permissions checked inside operations,
    // such as vendas.pedido.desconto, are in the catalogue as well.
    p.set_resource(r.resource);
    // The message is not used after this point and the next pass declares a new one, so it can be
    // moved instead of copied and no field carries over between records.
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace dv::pedido
