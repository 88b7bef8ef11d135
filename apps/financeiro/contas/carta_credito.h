// Store-credit notes: the balance a shop owes a customer (after a return),
// spent by paying with the kind "CARTA CREDITO" and the note's printed code.
// Each use lowers the balance and is written into the note's history, under
// the note's record lock and in one store transaction: two uses of one note
// never spend beyond its balance. Balance goes back only by the system (the
// reversal of a removed or undone payment), never by an end user.
//
// A new note gets the next number of the organisation's sequence and a
// random six-digit printed code unique in the organisation.
//
// Cloud only, like the titles that spend the notes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "models/token_interno.h"
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus

namespace dv::cartacredito {

inline constexpr char kCartaNaoEncontrada[] = "Carta de Crédito não encontrada";
inline constexpr char kValorZero[] = "O valor a ser descontado deve ser diferente de zero";
inline constexpr char kDevolucaoSoPeloEstorno[] =
    "a devolução de saldo à carta de crédito é feita pelo estorno do pagamento";
inline constexpr char kInformeOCodigo[] =
    "É obrigatório informar o código da carta de crédito para utilizar.";
inline constexpr char kNumeroNaoGasta[] =
    "O número da carta não serve para usar o saldo. Informe o código impresso na carta (por "
    "exemplo, 587-971).";
inline constexpr char kSaldoInsuficiente[] =
    "Valor solicitado é maior que o saldo disponível na carta de crédito";
inline constexpr char kColecaoCartaCredito[] = "cartacredito";
inline constexpr char kSequenciaCartaCredito[] = "financeiro_cartacredito";

struct DependenciasDaCarta {
  // The notes' store; it must lock records.
  std::shared_ptr<dao::Crud> store;
  // The notes' numbers.
  std::shared_ptr<sequencial::SequencialServiceClient> sequencial;
  // Marks the process's own calls: only they give balance back.
  models::TokenInterno tokenInterno;
  // Now. Unset: the system clock.
  std::function<absl::Time()> agora;
  // The company's logo at the address it set, as base64 (the guarded
  // download). Unset: prints go without it.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)> logo;
  // Six random digits. Unset: the system's random source.
  std::function<std::string()> sorteiaCodigo;
  // Where the notes' creations, changes and deletions are announced
  // ("EVENT_CARTACREDITO_*"; a use announces nothing). None: no event.
  std::shared_ptr<eventbus::Service> barramento;
};

class ServicoCartaCredito {
 public:
  static absl::StatusOr<std::shared_ptr<ServicoCartaCredito>> New(DependenciasDaCarta d);

  const CartaCreditoServer& server() const { return server_; }

  // Spends (positive `valor`) or gives back (negative, system calls only)
  // balance of the note the request names by id, printed code or number
  // (a number only gives back).
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) const;

  // The first of the notes named, with the company, for the note's layout.
  absl::StatusOr<::cartacredito::PrintCartaCreditoResponse> Print(
      const Context& ctx, const ::cartacredito::PrintCartaCreditoRequest& req) const;

  // One use applied to the note in memory, with its history entry.
  static void CalculaHistorico(const Context& ctx, ::cartacredito::CartaCredito& c, double valor,
                               absl::Time agora);
  // The note as stored: a person record, names in upper case, the balance.
  static void InputParse(::cartacredito::CartaCredito& c);

 private:
  ServicoCartaCredito(DependenciasDaCarta d, CartaCreditoServer s)
      : d_(std::move(d)), server_(std::move(s)) {}
  void InstalaGanchos();
  absl::Status Numera(const Context& ctx, ::cartacredito::CartaCredito& c) const;
  absl::StatusOr<std::string> IdDaCarta(const Context& ctx,
                                        const ::cartacredito::RegistraUtilizacaoRequest& req) const;
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }

  DependenciasDaCarta d_;
  CartaCreditoServer server_;
};

}  // namespace dv::cartacredito
