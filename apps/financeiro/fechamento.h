// Cash closings: the operator's count per payment kind set against the
// period's movements, and the approver's decision on it.
//
// A closing's numbering, previous closing, overlap check and tally are read
// inside its create's store transaction, and an acceptance (its withdrawal,
// the transfer, the closing's new state and their upload rows) or a
// rejection is one transaction too: the one connection runs one transaction
// at a time, so two closings of one operator never share a period, and an
// acceptance either moves the cash and records the decision or does neither.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/financeiro/caixa.h"
#include "base/context.h"
#include "pb/apps/financeiro/financeiro_servers.h"

namespace dv::financeiro {

inline constexpr char kSourceSangriaFechamento[] = "Sangria fechamento de caixa";
inline constexpr char kFechamentoPendente[] = "PENDENTE";
inline constexpr char kFechamentoAceito[] = "ACEITO";
inline constexpr char kFechamentoRejeitado[] = "REJEITADO";
inline constexpr char kPermissaoFechamentoAltera[] = "financeiro.fechamentocaixa.altera";
inline constexpr char kPermissaoFechamentoExclui[] = "financeiro.fechamentocaixa.exclui";
inline constexpr char kPermissaoFechamentoTodos[] = "financeiro.fechamentocaixa.todos_usuarios";
inline constexpr char kPermissaoFechamentoAlteraAceito[] =
    "financeiro.fechamentocaixa.altera_aceito";
// A shortage is posted as a receivable by the cloud's back office only.
inline constexpr char kFaltaSoNaNuvem[] =
    "o lançamento da falta como conta a receber é feito no sistema na nuvem; aceite sem lançar a "
    "falta";
// The shortage's receivable: its origin, and the description with the
// closing's number.
inline constexpr char kOrigemDaFalta[] = "FECHAMENTO CAIXA";
inline constexpr char kDescricaoDaFalta[] = "FALTA DE CAIXA NO FECHAMENTO Nº %d";
// The approval that lets the note of an accepted closing change.
inline constexpr char kTipoLiberacaoObs[] = "financeiro.fechamentocaixa.obs_aceito";

// The notices of the closings: a new closing's and the general summary's.
inline constexpr char kAvisoFechamento[] = "financeiro.caixa.fechamento";
inline constexpr char kAvisoFechamentoGeral[] = "financeiro.caixa.fechamento_geral";
// Their catalogue entries, in that order.
std::vector<notification::Item> AvisosDosFechamentos();
// The notice of a new closing c.
notification::Input AvisoDoFechamento(const ::fechamentocaixa::FechamentoCaixa& c);

class FechamentoCaixaService {
 public:
  // Writes a decided closing's upload row in the caller's transaction.
  using Enfileira =
      std::function<absl::Status(const Context&, const ::fechamentocaixa::FechamentoCaixa&)>;

  static absl::StatusOr<std::shared_ptr<FechamentoCaixaService>> New(
      FechamentoCaixaServer server, std::shared_ptr<MovimentoCaixaService> movimentos,
      Vizinhos vizinhos = {}, Enfileira enfileira = {});

  const FechamentoCaixaServer& server() const { return server_; }
  const MovimentoCaixaService& movimentos() const { return *movimentos_; }
  const Vizinhos& vizinhos() const { return vizinhos_; }

  // The movements of the closing operator's sales register within the
  // closing's period (both ends included), without closing withdrawals, as
  // the caller may list them; oldest first.
  absl::StatusOr<std::vector<::movimentocaixa::MovimentoCaixa>> GetMovimentoCaixa(
      const Context& ctx, const ::fechamentocaixa::FechamentoCaixa& c) const;

  // A new closing, under the organisation's closing lock from before its
  // number, previous closing and tally are read until it is committed: where
  // two transactions run at once (the cloud's PostgreSQL) two closings never
  // share a number nor tally the same movements. The way in of the Create
  // route and of the quick closing.
  absl::StatusOr<::fechamentocaixa::CreateFechamentoCaixaResponse> Create(
      const Context& ctx, const ::fechamentocaixa::CreateFechamentoCaixaRequest& req) const;

  // An acceptance or a rejection holds the closing's record lock from before
  // it is read until the decision is committed, and an acceptance with a
  // withdrawal also the locks of the registers it posts into: of two
  // decisions at once the second finds the first's.
  absl::StatusOr<::fechamentocaixa::AceitaFechamentoResponse> AceitaFechamento(
      const Context& ctx, const ::fechamentocaixa::AceitaFechamentoRequest& q) const;
  absl::StatusOr<::fechamentocaixa::RejeitaFechamentoResponse> RejeitaFechamento(
      const Context& ctx, const ::fechamentocaixa::RejeitaFechamentoRequest& q) const;
  absl::StatusOr<::fechamentocaixa::FechamentoCaixaRapidoResponse> FechamentoCaixaRapido(
      const Context& ctx, const ::fechamentocaixa::FechamentoCaixaRapidoRequest& q) const;
  absl::StatusOr<::fechamentocaixa::UpdateApuracaoResponse> UpdateApuracao(
      const Context& ctx, const ::fechamentocaixa::UpdateApuracaoRequest& q) const;

  // Registers the service's own RPCs (the CRUD ones come from the server).
  absl::Status Register(api::MethodTable& table) const;
  // Puts Create above in place of the engine's Create route: called after
  // the server's routes are registered.
  absl::Status RegistraCriacaoTravada(api::MethodTable& table) const;

  static void InputParse(::fechamentocaixa::FechamentoCaixa& c);
  // diferenca = Σ RoundFloat(line's diferenca, 2).
  static void CalculaFechamento(::fechamentocaixa::FechamentoCaixa& c);
  // Everything an accepted closing must keep.
  static std::string AssinaturaImutavel(const ::fechamentocaixa::FechamentoCaixa& c);
  // RoundFloat(Σ valorApurado of the cash lines, 2).
  static double DinheiroApurado(const ::fechamentocaixa::FechamentoCaixa& c);
  // "dd/mm/aaaa hh:mm:ss a dd/mm/aaaa hh:mm:ss" in the shop's zone.
  static std::string TextoDoPeriodo(const ::fechamentocaixa::FechamentoCaixa& c);

 private:
  FechamentoCaixaService(FechamentoCaixaServer s, std::shared_ptr<MovimentoCaixaService> movimentos,
                         Vizinhos v, Enfileira e)
      : server_(std::move(s)),
        movimentos_(std::move(movimentos)),
        vizinhos_(std::move(v)),
        enfileira_(std::move(e)) {}
  void InstalaGanchos();
  bool TemPermissao(const Context& ctx, std::string_view permissao) const;
  absl::Status AntesDeCriar(const Context& ctx, ::fechamentocaixa::FechamentoCaixa& c) const;
  absl::Status GeraValoresApurados(const Context& ctx, ::fechamentocaixa::FechamentoCaixa& c) const;
  absl::Status AntesDeAlterar(const Context& ctx, ::fechamentocaixa::FechamentoCaixa& s,
                              const ::fechamentocaixa::FechamentoCaixa& r) const;
  absl::Status Valida(const Context& ctx, validation::Validation& v,
                      const ::fechamentocaixa::FechamentoCaixa& c) const;
  absl::Status AntesDeListar(const Context& ctx,
                             ::fechamentocaixa::ListFechamentoCaixaRequest& r) const;
  absl::StatusOr<std::string> CaixaVendasOperador(const Context& ctx,
                                                  const std::string& usuario) const;
  // The shortage as the operator's receivable (none when the closing
  // balances or shows a surplus).
  absl::Status LancaFalta(const Context& ctx, const ::fechamentocaixa::FechamentoCaixa& c) const;
  absl::Status LancaSangriaFechamento(const Context& ctx,
                                      const ::fechamentocaixa::FechamentoCaixa& c,
                                      const std::string& destino_id,
                                      const std::string& destino_nome) const;
  // The withdrawal's movements (none without tallied cash): the debit from
  // VENDAS by the operator, then, with a destination, its credit there. The
  // acceptance locks the registers they land in and posts these.
  static std::vector<::movimentocaixa::MovimentoCaixa> MovimentosDaSangria(
      const ::fechamentocaixa::FechamentoCaixa& c, const std::string& destino_id,
      const std::string& destino_nome);
  absl::Status Grava(const Context& ctx, const ::fechamentocaixa::FechamentoCaixa& c) const;
  // One decision on a closing: its record lock, then, when the decision
  // posts (`lancamentos` given), the closing read under it and the locks of
  // the registers its postings land in, all before the transaction; then in
  // it the closing read again, `decide` on it, and the closing written with
  // its upload row.
  using Lancamentos = std::function<std::vector<::movimentocaixa::MovimentoCaixa>(
      const ::fechamentocaixa::FechamentoCaixa&)>;
  absl::StatusOr<::fechamentocaixa::FechamentoCaixa> Decide(
      const Context& in, const std::string& id, const Lancamentos& lancamentos,
      const std::function<absl::Status(const Context&, ::fechamentocaixa::FechamentoCaixa&)>&
          decide) const;

  FechamentoCaixaServer server_;
  std::shared_ptr<MovimentoCaixaService> movimentos_;
  Vizinhos vizinhos_;
  Enfileira enfileira_;
};

}  // namespace dv::financeiro
