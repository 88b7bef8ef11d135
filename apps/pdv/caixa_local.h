// The cash register on the terminal ("Caixa do dispositivo"): registers,
// movements and closings over the organisation's document table, joined to
// the sync manager's upload queue. Every movement that is not a sale's
// payment, and every closing created or changed, is queued in the same store
// transaction that writes it: stored and queued, or neither.
#pragma once

#include <functional>
#include <memory>

#include "absl/status/status.h"
#include "apps/app/app.h"
#include "apps/financeiro/caixa.h"
#include "apps/financeiro/fechamento.h"
#include "apps/financeiro/ligacao.h"
#include "apps/grupousuario/permissao.h"
#include "db/sqlite.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::sync {
class Manager;
}

namespace dv::pdv {

// The upload queue of cash records (the sync manager). An unset operation
// queues nothing.
struct FilaDeCaixa {
  std::function<absl::Status(const Context&, const ::movimentocaixa::MovimentoCaixa&)>
      EnqueueMovimentoCaixa;
  std::function<absl::Status(const Context&, const ::fechamentocaixa::FechamentoCaixa&)>
      EnqueueFechamentoCaixa;
};

// The sync manager's queue, each record in its stored JSON form.
FilaDeCaixa FilaDoGerente(sync::Manager* gerente);

// How sales and closings post cash movements: straight to the movement
// server, with its hooks, without an RPC.
class MovimentoCaixaCliente {
 public:
  virtual ~MovimentoCaixaCliente() = default;
  virtual absl::StatusOr<::movimentocaixa::CreateMovimentoCaixaResponse> Create(
      const Context& ctx, const ::movimentocaixa::CreateMovimentoCaixaRequest& r) = 0;
  virtual absl::StatusOr<::movimentocaixa::ListMovimentoCaixaResponse> List(
      const Context& ctx, const ::movimentocaixa::ListMovimentoCaixaRequest& r) = 0;
  virtual absl::StatusOr<::movimentocaixa::GetMovimentoCaixaResponse> Get(
      const Context& ctx, const ::movimentocaixa::GetMovimentoCaixaRequest& r) = 0;
};

std::shared_ptr<MovimentoCaixaCliente> NovoMovimentoCaixaLocalReal(
    std::shared_ptr<financeiro::MovimentoCaixaService> svc);

struct CaixaLocal {
  // The three services as the wiring built them (what the API server
  // registers), and their parts the rest of the terminal reaches.
  financeiro::CaixaLigado ligado;
  std::shared_ptr<financeiro::CaixaService> caixas;
  std::shared_ptr<financeiro::CaixaClienteInterno> cliente_de_caixas;
  std::shared_ptr<financeiro::MovimentoCaixaService> movimentos;
  std::shared_ptr<financeiro::FechamentoCaixaServer> fechamentos;
  std::shared_ptr<financeiro::FechamentoCaixaService> servico_de_fechamentos;
  financeiro::Vizinhos vizinhos;
  std::shared_ptr<MovimentoCaixaCliente> movimentos_do_fechamento;
};

inline constexpr char kNomeCaixaLocal[] = "Caixa do dispositivo";

// The movement that is refused: a deletion on the terminal never reaches the
// cloud, so the two ledgers would part.
inline constexpr char kExclusaoNaNuvem[] = "a exclusão é feita na nuvem; lance um estorno";

// The cash register of the terminal through its one wiring: what vizinhos
// and fila leave unset beyond the terminal's absences
// (financeiro::CaixaNaoAquiNoTerminal) fails it, naming the piece.
absl::StatusOr<CaixaLocal> NovoCaixaLocal(std::shared_ptr<db::Sqlite> banco, FilaDeCaixa fila,
                                          financeiro::Vizinhos vizinhos = {});

// What the cash services ask of the rest of the terminal: the given
// permission check over the operators' stored logins and the local numbering,
// each read inside the caller's transaction (a rolled-back movement gives its
// code back). The company's "one register per operator" setting reads outside
// the caller's transaction, so it stays unset until that read can join it.
// Calls marked with token are the terminal's own; notices go to notificador.
financeiro::Vizinhos VizinhosDoTerminal(
    std::shared_ptr<sequencial::SequencialServiceClient> numeracao,
    std::shared_ptr<const grupousuario::Service> permissoes, models::TokenInterno token,
    std::shared_ptr<const notification::Notificador> notificador = nullptr);

// Reports at start, as errors in the log, every register whose running
// balance is not a finite number, with the movements to correct: such a
// balance is never carried on silently.
void AvisaSaldosNaoFinitos(const Context& ctx, const financeiro::MovimentoCaixaService& movimentos);

// The API-server service "Caixa do dispositivo": registers, then movements,
// then closings, each RPCs then routes, as the wiring registers them.
std::unique_ptr<app::Services> NovoServicoDeCaixa(CaixaLocal caixa);

}  // namespace dv::pdv
