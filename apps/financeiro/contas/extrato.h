// The customer statement: a summary of one customer's receivables due in a
// period (cancelled ones aside) and the list of them, as the message
// templates of the report plans render it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/financeiro/contas/consultas.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/message/catalogo_envios.h"
#include "apps/report/plan/plan.h"
#include "dao/crud.h"
#include "tpl/value.h"

namespace dv::contas {

// One title of the statement; every field is text as the message shows it.
struct ContaDoRelatorio {
  std::string Descricao, Documento, Parcela, Vencimento, Valor, Pago, Saldo, Situacao;
};

struct RelatorioContasData {
  std::string EmpresaCnpj, EmpresaTelefone, EmpresaEmail, EmpresaEndereco;
  std::string Empresa, ClienteNome, Periodo;
  int64_t Total = 0, Quitadas = 0, EmAberto = 0, Vencidas = 0;
  std::string ValorTotal, ValorPago, Saldo;
  std::vector<ContaDoRelatorio> Contas, Resumo;
  int64_t Restantes = 0;
};

// What the templates read, by these field names.
void DescribeRecord(tpl::Record<ContaDoRelatorio>& r, const ContaDoRelatorio*);
void DescribeRecord(tpl::Record<RelatorioContasData>& r, const RelatorioContasData*);

// The statement of the titles listed (in due-date order) as of `agora`:
// "today" starts at 00:00 in the shop's zone; dates shown in that zone.
RelatorioContasData MontaRelatorioContas(const std::string& empresa, const std::string& cliente,
                                         const std::string& periodo,
                                         const std::vector<::contas::Contas>& titulos,
                                         absl::Time agora);

// The fixed statement the template editor previews with.
RelatorioContasData ExemploRelatorioContas();

inline constexpr char kPlanoContasDoCliente[] = "contas_do_cliente";
inline constexpr char kEnvioRelatorioClienteContas[] = "financeiro.relatorio_cliente_contas";

// The statement's send type: its variables, the e-mail and WhatsApp default
// texts (built into the program) and the preview sample.
absl::StatusOr<msgtemplate::EventType> TipoDeEnvioRelatorioContas();

// Registers, once and on the receivables only, the statement's send type in
// the message templates (none: not registered) and then the statement in
// the report plans: the customers with receivables due in a period
// ("PENDENTE" or "QUITADO", by `consultas`, else the store's own engine's
// statements), and one customer's statement (at most 500 titles by due
// date), read straight from the titles' store.
absl::Status RegistraRelatorioCliente(msgtemplate::Catalogo* envios, report::plan::Catalogo& planos,
                                      std::shared_ptr<dao::Crud> store,
                                      std::shared_ptr<ConsultasDasContas> consultas = nullptr);

}  // namespace dv::contas
