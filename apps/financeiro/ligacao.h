// The cash register's one wiring: registers, movements and closings built
// over an edition's stores with every hook, and their methods and routes as
// the API server serves them. The terminal (apps/pdv/caixa_local.cpp) and the
// cloud (the test host) both build the cash register here, each naming what
// it leaves out and why (base/ligacao.h).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "api/gateway.h"
#include "api/method_table.h"
#include "apps/financeiro/fechamento.h"
#include "base/ligacao.h"

namespace dv::financeiro {

// What an edition builds the cash register with. Every member is declared
// to the wiring by the name in its comment.
struct EdicaoDoCaixa {
  // "caixas", "movimentos", "fechamentos": the three collections' stores.
  std::shared_ptr<dao::Crud> caixas = nullptr;
  std::shared_ptr<dao::Crud> movimentos = nullptr;
  std::shared_ptr<dao::Crud> fechamentos = nullptr;
  // "barramento": where the three servers' events go, and where the
  // movements' handlers of register changes and deleted titles listen.
  std::shared_ptr<eventbus::Service> barramento = nullptr;
  // "temPermissao", "caixaPorUsuario", "proximoNumero", "notificador",
  // "avisosEntregues", "pessoas", "contasReceber", "liberacoes": the
  // neighbours (caixa.h); its internal token is a setting (empty: no call is
  // the process's own).
  Vizinhos vizinhos = {};
  // "enfileiraMovimento", "enfileiraFechamento": the upload rows of an
  // edition that sends its records to the cloud: a new movement that is not
  // a sale's payment, and a closing created, changed or decided, each in its
  // write's transaction (a row that cannot be written undoes the write).
  std::function<absl::Status(const Context&, const ::movimentocaixa::MovimentoCaixa&)>
      enfileiraMovimento = nullptr;
  FechamentoCaixaService::Enfileira enfileiraFechamento = nullptr;
};

struct CaixaLigado {
  std::shared_ptr<CaixaService> caixas;
  std::shared_ptr<CaixaClienteInterno> cliente_de_caixas;
  std::shared_ptr<MovimentoCaixaService> movimentos;
  std::shared_ptr<FechamentoCaixaServer> fechamentos;
  std::shared_ptr<FechamentoCaixaService> servico_de_fechamentos;
  Vizinhos vizinhos;
  std::shared_ptr<eventbus::Service> barramento;
};

// The three services of an edition: every dependency above given, or left
// out by the edition in nao_aqui with its reason; anything else fails naming
// it (the program must not start).
absl::StatusOr<CaixaLigado> Liga(EdicaoDoCaixa e, const NaoAqui& nao_aqui);

// Every dependency the wiring declares, in order, with whether e gives it
// and why nao_aqui leaves it out.
std::vector<Ligacao::Item> ItensDaLigacao(const EdicaoDoCaixa& e, const NaoAqui& nao_aqui);

// What each edition leaves out, and why: the terminal has no bus listeners,
// people, receivables, notification service or approvals, and keeps every
// posting on the register it names; the cloud has no upload queue.
NaoAqui CaixaNaoAquiNoTerminal();
NaoAqui CaixaNaoAquiNaNuvem();

// Each service's methods (its CRUD server's, its own, its summaries and
// reports; creations of movements and closings under their locks), the
// schema's default answer for the rest, and its routes. Registers first:
// from then on the movements read register names through the table.
absl::Status RegistraCaixas(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux);
absl::Status RegistraMovimentos(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux);
absl::Status RegistraFechamentos(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux);

}  // namespace dv::financeiro
