/*
 * Turns three constant tables of permission records, one each for registers, movements and
 * closings, into the protobuf lists that the public functions return. The tables hold only string
 * literals, and one template copies a table row by row, in table order, into fresh messages. Each
 * call therefore builds a new vector and shares nothing that can change between callers. Adding a
 * permission to a catalogue takes a new row in its table and no change to the functions.
 */
#include "apps/financeiro/permissoes.h"

namespace dv::financeiro {
namespace {

// One row of a table. The five fields have the same type and are filled by position, so two
// strings swapped in a row would still compile and be published under the wrong name.
struct Registro {
  const char* code;
  const char* name;
  const char* description;
  const char* group;
  const char* resource;
};

// N is deduced from the array, so a table can grow without a count to keep. Rows are neither
// merged nor sorted: a code listed twice, as financeiro.fechamentocaixa.consulta is for List and
// FormasFechamento, comes out as two permissions.
template <size_t N>
std::vector<::user_group::Permission> Lista(const Registro (&registros)[N]) {
  std::vector<::user_group::Permission> out;
  for (const auto& r : registros) {
    ::user_group::Permission p;
    p.set_code(r.code);
    p.set_name(r.name);
    p.set_description(r.description);
    p.set_groupname(r.group);
    p.set_resource(r.resource);
    out.push_back(std::move(p));
  }
  return out;
}

constexpr Registro kCaixas[] = {
    {"financeiro.caixa.cria", "Criar", "Cria os caixas", "Financeiro/Caixa", "CaixaService/Create"},
    {"financeiro.caixa.altera", "Alterar", "Altera os caixas", "Financeiro/Caixa",
     "CaixaService/Update"},
    {"financeiro.caixa.exclui", "Excluir", "Exclui os caixas", "Financeiro/Caixa",
     "CaixaService/Delete"},
    {"financeiro.caixa.consulta", "Consultar", "Consulta os caixas", "Financeiro/Caixa",
     "CaixaService/List"},
};

constexpr char kMovimentos[] = "Financeiro/MovimentoCaixa";
constexpr char kControle[] = "Financeiro/Controle Financeiro";

constexpr Registro kDosMovimentos[] = {
    {"financeiro.movimentocaixa.cria", "Criar", "Cria os movimentos de caixa", kMovimentos,
     "/movimentocaixa.MovimentoCaixaService/Create"},
    {"financeiro.movimentocaixa.altera", "Alterar", "Altera os movimentos de caixa", kMovimentos,
     "/movimentocaixa.MovimentoCaixaService/Update"},
    {"financeiro.movimentocaixa.consulta", "Consultar", "Consulta os movimentos de caixa",
     kMovimentos, "/movimentocaixa.MovimentoCaixaService/List"},
    {"financeiro.movimentocaixa.relatorio", "Relatório", "Relatório de movimentos de caixa",
     kMovimentos, "/movimentocaixa.MovimentoCaixaService/Report"},
    {"financeiro.movimentocaixa.todos_usuarios", "Ver de todos os usuários",
     "Permite ver os movimentos de caixa lançados por todos os usuários. Sem esta permissão, o "
     "usuário vê apenas os movimentos que ele mesmo lançou.",
     kMovimentos, "/movimentocaixa.MovimentoCaixaService/List"},
    {"financeiro.movimentocaixa.dashboard", "Dashboard",
     "Consulta o fluxo de caixa por caixa e banco no painel de dashboards.", kMovimentos,
     "/movimentocaixa.MovimentoCaixaService/Dashboard"},
    {"financeiro.personalFinance.cria", "Criar", "Cria os controles financeiros", kControle, ""},
    {"financeiro.personalFinance.altera", "Alterar", "Altera os controles financeiros", kControle,
     ""},
    {"financeiro.personalFinance.consulta", "Consultar", "Consulta os controles financeiros",
     kControle, ""},
    {"financeiro.personalFinance.relatorio", "Relatório", "Relatório de controles financeiros",
     kControle, ""},
};

constexpr char kFechamentos[] = "Financeiro/FechamentoCaixa";
// Adjacent string literals are joined at compile time, so the argument must be a literal:
// DV_FECHAMENTO("List") gives "/fechamentocaixa.FechamentoCaixaService/List". The macro is
// undefined right after the table.
#define DV_FECHAMENTO(rpc) "/fechamentocaixa.FechamentoCaixaService/" rpc
// Shared by the two rows of the same code, so both carry one description; kGeral does the same for
// ResumoGeral and EnviaResumoGeral.
constexpr char kConsultaDosFechamentos[] = "Consulta os fechamentos de caixa";
constexpr char kGeral[] = "Vê o resumo de todos os caixas do período e envia o fechamento geral";

constexpr Registro kDosFechamentos[] = {
    {"financeiro.fechamentocaixa.cria", "Criar", "Cria os fechamentos de caixa", kFechamentos,
     DV_FECHAMENTO("Create")},
    {"financeiro.fechamentocaixa.altera", "Alterar", "Altera os fechamentos de caixa", kFechamentos,
     DV_FECHAMENTO("Update")},
    {"financeiro.fechamentocaixa.exclui", "Excluir", "Exclui os fechamentos de caixa", kFechamentos,
     DV_FECHAMENTO("Delete")},
    {"financeiro.fechamentocaixa.consulta", "Consultar", kConsultaDosFechamentos, kFechamentos,
     DV_FECHAMENTO("List")},
    {"financeiro.fechamentocaixa.relatorio", "Relatório", "Relatório de fechamentos de caixa",
     kFechamentos, DV_FECHAMENTO("Report")},
    {"financeiro.fechamentocaixa.consulta", "Consultar", kConsultaDosFechamentos, kFechamentos,
     DV_FECHAMENTO("FormasFechamento")},
    {"financeiro.fechamentocaixa.todos_usuarios", "Ver todos os fechamentos",
     "Se marcado, vê os fechamentos de todos os caixas; se desmarcado, só os do próprio caixa",
     kFechamentos, DV_FECHAMENTO("List")},
    {"financeiro.fechamentocaixa.geral", "Fechamento geral", kGeral, kFechamentos,
     DV_FECHAMENTO("ResumoGeral")},
    {"financeiro.fechamentocaixa.geral", "Fechamento geral", kGeral, kFechamentos,
     DV_FECHAMENTO("EnviaResumoGeral")},
    {"financeiro.fechamentocaixa.altera_aceito", "Alterar observação de fechamento aceito",
     "Ajusta a observação de um fechamento já aceito e autoriza a liberação para quem não tem a "
     "permissão",
     kFechamentos, DV_FECHAMENTO("Update")},
};
#undef DV_FECHAMENTO

}  // namespace

std::vector<::user_group::Permission> PermissoesDosCaixas() { return Lista(kCaixas); }

std::vector<::user_group::Permission> PermissoesDosFechamentos() { return Lista(kDosFechamentos); }

std::vector<::user_group::Permission> PermissoesDosMovimentos() { return Lista(kDosMovimentos); }

}  // namespace dv::financeiro
