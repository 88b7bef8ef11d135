/*
 * Builds the cash register component from the dependencies in an EdicaoDoCaixa and publishes its
 * three services. Declara names those dependencies once, and both the listing in ItensDaLigacao
 * and the check at the start of Liga use that declaration. Liga then constructs registers,
 * movements and closings in that order, because each later service takes objects made earlier, and
 * adds the upload hooks when they are supplied. The Registra functions run on the resulting
 * CaixaLigado, putting handlers into a method table before the mux receives the service.
 */
#include "apps/financeiro/ligacao.h"

#include <string>
#include <utility>

#include "apps/financeiro/relatorios.h"
#include "apps/financeiro/resumo.h"

namespace dv::financeiro {

using ::fechamentocaixa::FechamentoCaixa;
using ::movimentocaixa::MovimentoCaixa;

namespace {

// Reads the edition by const reference, so it has to run while the stores are still in place,
// before Liga moves them out. The names given here are the keys that the NaoAqui tables use to
// state why something is absent, so a rename must be made in both.
Ligacao Declara(const EdicaoDoCaixa& e, const NaoAqui& nao_aqui) {
  const Vizinhos& v = e.vizinhos;
  Ligacao l("Caixa", nao_aqui);
  l.Declara("caixas", e.caixas)
      .Declara("movimentos", e.movimentos)
      .Declara("fechamentos", e.fechamentos)
      .Declara("barramento", e.barramento)
      .Declara("temPermissao", v.tem_permissao)
      .Declara("caixaPorUsuario", v.caixa_por_usuario)
      .Declara("proximoNumero", v.proximo_numero)
      .Declara("notificador", v.notificador)
      .Marca("avisosEntregues", v.avisos_entregues)
      .Declara("pessoas", v.pessoas)
      .Declara("contasReceber", v.contas_receber)
      .Declara("liberacoes", v.liberacoes)
      .Declara("enfileiraMovimento", e.enfileiraMovimento)
      .Declara("enfileiraFechamento", e.enfileiraFechamento);
  return l;
}

}  // namespace

// Does not call Confere, so the items can be listed without first passing the check that Liga
// makes.
std::vector<Ligacao::Item> ItensDaLigacao(const EdicaoDoCaixa& e, const NaoAqui& nao_aqui) {
  return Declara(e, nao_aqui).Itens();
}

NaoAqui CaixaNaoAquiNoTerminal() {
  return {
      {"barramento", "os eventos dos caixas só têm quem os ouça na nuvem"},
      {"caixaPorUsuario",
       "o ajuste de um caixa por operador é lido fora da transação de quem lança: fica desligado "
       "até que a leitura entre nela"},
      {"avisosEntregues",
       "o terminal não tem serviço de notificação: os avisos são registrados e descartados, e o "
       "envio do fechamento geral é recusado"},
      {"pessoas", kFaltaSoNaNuvem},
      {"contasReceber", kFaltaSoNaNuvem},
      {"liberacoes", "o terminal não consulta liberações: libera quem tem a permissão"},
  };
}

NaoAqui CaixaNaoAquiNaNuvem() {
  constexpr char kSemFila[] =
      "a nuvem guarda os registros de caixa: não há fila de envio para outra nuvem";
  return {
      {"enfileiraMovimento", kSemFila},
      {"enfileiraFechamento", kSemFila},
  };
}

// Takes the edition by value because the three stores are moved out of it. A failure at any step
// returns that status alone, and the parts already placed in the local result are released with
// it.
absl::StatusOr<CaixaLigado> Liga(EdicaoDoCaixa e, const NaoAqui& nao_aqui) {
  if (auto st = Declara(e, nao_aqui).Confere(); !st.ok()) return st;

  CaixaLigado out;
  out.vizinhos = e.vizinhos;
  out.barramento = e.barramento;
  auto caixas = CaixaService::New(std::move(e.caixas), e.barramento);
  if (!caixas.ok()) return caixas.status();
  out.caixas = *std::move(caixas);
  out.cliente_de_caixas = std::make_shared<CaixaClienteInterno>(out.caixas);

  auto movimentos = MovimentoCaixaService::New(std::move(e.movimentos), out.caixas,
                                               out.cliente_de_caixas, e.vizinhos, e.barramento);
  if (!movimentos.ok()) return movimentos.status();
  out.movimentos = *std::move(movimentos);
  if (e.enfileiraMovimento) {
    // The service's own hook first (it sets none), then the upload row, in
    // the create's transaction. A sale's payment travels with its sale.
    crud::CrudServer& mov = out.movimentos->server().generic();
    // The right-hand side copies the current hook before the assignment replaces it, so proprio is
    // the earlier hook and not this lambda calling itself. An error from either step becomes the
    // hook's result, and if proprio fails nothing is enqueued.
    mov.OnAfterCreate = [proprio = mov.OnAfterCreate, enfileira = e.enfileiraMovimento](
                            const Context& ctx, google::protobuf::Message& req,
                            google::protobuf::Message& stored) -> absl::Status {
      if (proprio) {
        if (auto st = proprio(ctx, req, stored); !st.ok()) return st;
      }
      const auto& m = static_cast<const MovimentoCaixa&>(stored);
      // A movement with this source still runs proprio, then returns OK without reaching
      // enfileira.
      if (m.source() == kSourcePagamentoPedido) return absl::OkStatus();
      return enfileira(ctx, m);
    };
  }

  auto fechamentos = NewFechamentoCaixaServer(std::move(e.fechamentos), e.barramento);
  if (!fechamentos.ok()) return fechamentos.status();
  // The server reaches its final shared storage before the service is built from it and before its
  // hooks are wrapped.
  out.fechamentos = std::make_shared<FechamentoCaixaServer>(*std::move(fechamentos));
  // Acceptance and rejection write the closing themselves: their upload row
  // joins the same transaction.
  auto servico = FechamentoCaixaService::New(*out.fechamentos, out.movimentos, e.vizinhos,
                                             e.enfileiraFechamento);
  if (!servico.ok()) return servico.status();
  out.servico_de_fechamentos = *std::move(servico);
  if (e.enfileiraFechamento) {
    // After the service's own hook (the new closing's notice), the row.
    crud::CrudServer& fech = out.fechamentos->generic();
    using Depois = decltype(fech.OnAfterCreate);
    // Each call wraps the hook it is given, so create and update keep their own proprio. With both
    // wrapped, a closing created and then updated once through this server calls enfileira twice.
    auto depois = [enfileira = e.enfileiraFechamento](Depois proprio) -> Depois {
      return [proprio = std::move(proprio), enfileira](
                 const Context& ctx, google::protobuf::Message& req,
                 google::protobuf::Message& stored) -> absl::Status {
        if (proprio) {
          if (auto st = proprio(ctx, req, stored); !st.ok()) return st;
        }
        return enfileira(ctx, static_cast<const FechamentoCaixa&>(stored));
      };
    };
    fech.OnAfterCreate = depois(fech.OnAfterCreate);
    fech.OnAfterUpdate = depois(fech.OnAfterUpdate);
  }
  return out;
}

namespace {

// Comes last for each service, once its real handlers are in the table; the mux is reached only if
// the table step succeeds.
absl::Status Fecha(api::MethodTable& t, api::Mux& mux, const char* servico) {
  if (auto st = api::RegisterUnimplemented(t, servico); !st.ok()) return st;
  return mux.RegisterService(t, servico);
}

}  // namespace

// The client switches to the table only after both registration steps succeed. It receives the
// table's address, so the table must outlive the calls made through that client.
absl::Status RegistraCaixas(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux) {
  if (auto st = c.caixas->server().generic().Register(t); !st.ok()) return st;
  if (auto st = Fecha(t, mux, kCaixaService); !st.ok()) return st;
  // From here on register reads go through the table, as any in-process call.
  c.cliente_de_caixas->UsaTabela(&t);
  return absl::OkStatus();
}

absl::Status RegistraMovimentos(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux) {
  // The braced list is evaluated in full, left to right, before the loop starts. If the first
  // registration fails, the later ones have still run, and the first error in list order is
  // returned.
  for (auto st :
       {c.movimentos->server().generic().Register(t), c.movimentos->Register(t),
        RegistraResumoEDashboard(t, c.movimentos, c.vizinhos),
        RegistraRelatoriosDeMovimentos(t, c.movimentos), c.movimentos->RegistraCriacaoTravada(t)}) {
    if (!st.ok()) return st;
  }
  return Fecha(t, mux, kMovimentoCaixaService);
}

absl::Status RegistraFechamentos(const CaixaLigado& c, api::MethodTable& t, api::Mux& mux) {
  const auto& s = c.servico_de_fechamentos;
  // As with movements, all four registrations run before any status is examined, so an error can
  // leave the table partly filled; Fecha is then skipped.
  for (auto st : {c.fechamentos->generic().Register(t), s->Register(t),
                  RegistraRelatoriosDeFechamentos(t, s), s->RegistraCriacaoTravada(t)}) {
    if (!st.ok()) return st;
  }
  return Fecha(t, mux, kFechamentoCaixaService);
}

}  // namespace dv::financeiro
