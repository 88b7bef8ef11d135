// Cash registers and cash movements: the rules the register and movement CRUD
// servers run through their hooks, the movements' own operations (balance at a
// day's end, transfers between registers, batch changes of account and cost
// centre) and the register client the movements read names through.
//
// Every movement carries its register's running balance in `saldo`. A new
// movement's origin check, previous balance, code and (on the terminal) its
// upload row are read and written inside the create's store transaction, and
// the one connection runs one transaction at a time: two movements of one
// register never start from the same balance, and money is never created or
// lost by concurrent posts. A transfer and a batch update are each one
// transaction too.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/eventbus/eventbus.h"
#include "apps/notification/catalogo.h"
#include "apps/trash/trash.h"
#include "base/context.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/trava.h"
#include "models/token_interno.h"
#include "pb/apps/financeiro/financeiro_servers.h"

namespace person {
class ListRequest;
class ListResponse;
}  // namespace person
namespace dv::contas {
class ContasReceberServiceClient;
}  // namespace dv::contas

namespace dv::financeiro {

// Registers that are never anyone's own and the two sources with a meaning.
inline constexpr char kCaixaVendas[] = "VENDAS";
inline constexpr char kSourcePagamentoPedido[] = "PAGAMENTO PEDIDO";
inline constexpr char kDinheiro[] = "DINHEIRO";
inline constexpr char kPermissaoTodosUsuarios[] = "financeiro.movimentocaixa.todos_usuarios";
inline constexpr char kSequenciaMovimentoCaixa[] = "financeiro_movimentocaixa";
inline constexpr char kModuloDaLixeira[] = "financeiro.caixa";
// A movement keeps at most this many bytes of its register's name.
inline constexpr size_t kMaxCaixaNome = 50;

// The people registry as a closing's shortage reads it: the person linked to
// an operator's user.
class PessoasClient {
 public:
  virtual ~PessoasClient() = default;
  virtual absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                                      const ::person::ListRequest& req) = 0;
};

// What the cash services ask of their neighbours; each has a default that
// works alone.
struct Vizinhos {
  // Whether the caller holds a permission. Unset: nobody does (a check that
  // was never wired refuses rather than lets everyone through).
  std::function<bool(const Context&, std::string_view permissao)> tem_permissao = nullptr;
  // The company's "one register per operator" sales setting. Unset: off.
  std::function<absl::StatusOr<bool>(const Context&)> caixa_por_usuario = nullptr;
  // The next number of a named sequence, inside the caller's transaction.
  // Unset: one more than the highest movement code stored.
  std::function<absl::StatusOr<int32_t>(const Context&, std::string_view sequencia)>
      proximo_numero = nullptr;
  // Marks the process's own internal and sync calls (the sync loop's uploads).
  models::TokenInterno token_interno = {};
  // Where the notices go (a new closing's). Unset: each is logged as dropped.
  std::shared_ptr<const notification::Notificador> notificador = nullptr;
  // Whether a notification service delivers those notices (the cloud's):
  // only then is the general summary sent. Off: its sending is refused
  // rather than dropped.
  bool avisos_entregues = false;
  // Where a closing's shortage goes as the operator's receivable: the
  // operator's person and the receivables (the cloud's). Unset: an
  // acceptance that asks for it is refused before anything is posted.
  std::shared_ptr<PessoasClient> pessoas = nullptr;
  std::shared_ptr<contas::ContasReceberServiceClient> contas_receber = nullptr;
  // The approvals' store (approval.Approval), where a change the caller's
  // permissions do not allow may have been approved. Unset: none is.
  std::shared_ptr<dao::Crud> liberacoes = nullptr;

  bool TemPermissao(const Context& ctx, std::string_view permissao) const {
    return tem_permissao && tem_permissao(ctx, permissao);
  }
  void Notifica(const Context& ctx, notification::Input aviso) const;
};

// ---------------------------------------------------------------------------
// Registers

class CaixaService {
 public:
  // bus: where the server's events go (the cloud's "EVENT_CAIXA_UPDATE"
  // renames the register on its movements); none: no event.
  static absl::StatusOr<std::shared_ptr<CaixaService>> New(
      std::shared_ptr<dao::Crud> store, std::shared_ptr<eventbus::Service> bus = nullptr);

  const CaixaServer& server() const { return server_; }

  // The three default registers, stored without hooks or events.
  absl::StatusOr<std::vector<::caixa::Caixa>> GeraRegistrosPadroes(const Context& ctx) const;
  // The operator's own register (id = user id), created when missing.
  absl::StatusOr<::caixa::Caixa> GetOrCreateCaixaUsuario(const Context& ctx,
                                                         const std::string& user_id,
                                                         const std::string& nome) const;

  // Deleted registers are listed and restored by the trash under
  // "financeiro.caixa", with every default.
  absl::Status RegistraNaLixeira(trash::Registro& lixeira) const;

  // The hooks, public for tests.
  static void InputParse(::caixa::Caixa& c);
  static void Validate(validation::Validation& v, const ::caixa::Caixa& c);

 private:
  struct Chave {
    explicit Chave() = default;
  };

 public:
  // Built by New only: the key is private.
  CaixaService(Chave, CaixaServer s) : server_(std::move(s)) {}

 private:
  CaixaServer server_;
};

// How the movement service reads registers.
class CaixaCliente {
 public:
  virtual ~CaixaCliente() = default;
  virtual absl::StatusOr<::caixa::Caixa> Get(const Context& ctx, const std::string& id) = 0;
  virtual absl::StatusOr<std::vector<::caixa::Caixa>> List(const Context& ctx,
                                                           const std::vector<std::string>& ids) = 0;
};

// Through the API's method table once it is known (the calls then pass the
// interceptor chain as any in-process call does), straight to the register
// server until then. The caller's transaction goes along either way.
class CaixaClienteInterno : public CaixaCliente {
 public:
  explicit CaixaClienteInterno(std::shared_ptr<CaixaService> caixas) : caixas_(std::move(caixas)) {}
  void UsaTabela(const api::MethodTable* table) { table_.store(table); }
  absl::StatusOr<::caixa::Caixa> Get(const Context& ctx, const std::string& id) override;
  absl::StatusOr<std::vector<::caixa::Caixa>> List(const Context& ctx,
                                                   const std::vector<std::string>& ids) override;

 private:
  std::shared_ptr<CaixaService> caixas_;
  std::atomic<const api::MethodTable*> table_{nullptr};
};

// ---------------------------------------------------------------------------
// Movements

// The indexes of the movement store (its option.indices), so that a new
// movement costs the same with ten movements stored or a year of them: the
// register's latest balance (cash only or any kind, newest first, also up to
// a day's end), the one-posting-per-origin check, the closing's period of a
// register and the code of the latest movement.
std::vector<dao::sqlitejson::Options::Indice> IndicesDosMovimentos();

class MovimentoCaixaService {
 public:
  // bus: where the server's events go; none: no event.
  static absl::StatusOr<std::shared_ptr<MovimentoCaixaService>> New(
      std::shared_ptr<dao::Crud> store, std::shared_ptr<CaixaService> caixas,
      std::shared_ptr<CaixaCliente> cliente, Vizinhos vizinhos = {},
      std::shared_ptr<eventbus::Service> bus = nullptr);

  const MovimentoCaixaServer& server() const { return server_; }

  // One movement created under its register's lock ("caixa|<id>"), held from
  // before the code and the previous balance are read until the insert is
  // committed: where two transactions run at once (the cloud's PostgreSQL)
  // two postings into one register never start from the same balance, and
  // the register's code order is its balance order. The way in of the cloud's
  // routes and of the titles' payments.
  absl::StatusOr<::movimentocaixa::CreateMovimentoCaixaResponse> Create(
      const Context& ctx, const ::movimentocaixa::CreateMovimentoCaixaRequest& req) const;
  // That lock of one register, for a caller whose postings into it commit
  // with a transaction of its own: taken before that transaction begins and
  // held until it has ended (Create through its context takes it no more).
  absl::StatusOr<dao::Trava> TravaCaixa(const Context& ctx, const std::string& caixa) const;

  // The register a new movement lands in: the one it names, or, when the
  // company keeps one register per operator (por_usuario), the operator's
  // own for a posting on "VENDAS" by a user who is not the system and does
  // not come from a title (the create's routing, whose rule this is). The
  // user is the movement's, the caller's when it names none.
  static std::string CaixaDeDestino(const Context& ctx, const ::movimentocaixa::MovimentoCaixa& m,
                                    bool por_usuario);
  // The company's "one register per operator" setting as the routing reads
  // it: the reading a lock of destinations carries in ctx, else the
  // setting's (off where the edition does not give it).
  absl::StatusOr<bool> CaixaPorUsuario(const Context& ctx) const;

  absl::StatusOr<::movimentocaixa::GetSaldoMovimentoCaixaResponse> GetSaldo(
      const Context& ctx, const ::movimentocaixa::GetSaldoMovimentoCaixaRequest& req) const;
  absl::StatusOr<::movimentocaixa::TransferenciaCaixaResponse> TransferenciaCaixa(
      const Context& ctx, const ::movimentocaixa::TransferenciaCaixaRequest& req) const;
  absl::StatusOr<::movimentocaixa::BatchUpdateResponse> BatchUpdate(
      const Context& ctx, const ::movimentocaixa::BatchUpdateRequest& req) const;

  // The cloud's handler of "EVENT_CAIXA_UPDATE" ("movimentocaixaUpdateCaixa"):
  // the changed register's name reaches the movements that name it as
  // register or wallet. Never subscribed on the terminal.
  absl::Status AoAlterarCaixa(const Context& ctx, std::string_view caixa_json) const;

  // The cloud's handler of a deleted account ("cashflow"): each payment
  // whose posting into a register still stands (the latest movement of the
  // payment is its posting) gets its reversal there, all in one batch save
  // through the create hooks, in one transaction, under the registers'
  // locks; two reversals into one register chain their balances. A
  // cancellation and a payment's removal post their own reversals before
  // their events, and a posting already reversed is skipped: each posting is
  // reversed once, and the same event again writes nothing.
  absl::Status AoEstornarConta(const Context& ctx, std::string_view conta_json,
                               std::string_view motivo) const;

  // Subscribes the two handlers above on the in-process bus: the register's
  // name to its movements ("EVENT_CAIXA_UPDATE") and the reversals of a
  // deleted account ("EVENT_CONTAS_DELETE"). Cloud-only.
  absl::Status AssinaEventos(eventbus::Service& bus) const;

  // Registers the service's own RPCs (the CRUD ones come from the server).
  absl::Status Register(api::MethodTable& table) const;
  // Puts Create above in place of the engine's Create route: called after
  // the server's routes are registered (the cloud's).
  absl::Status RegistraCriacaoTravada(api::MethodTable& table) const;

  // The balance of a register's latest movement (cash only on VENDAS and an
  // operator's own register), before `ate` when given; unrestricted.
  absl::StatusOr<double> UltimoSaldo(const Context& ctx, const std::string& caixa, bool so_dinheiro,
                                     const std::string& usuario = "",
                                     const std::string& ate = "") const;

  // Movements whose amount or running balance is not a finite number (a
  // database from before outside amounts were bounded), oldest first: each
  // register's balance is wrong from the first of them on, and they must be
  // corrected by hand. At most `limite` of them.
  absl::StatusOr<std::vector<::movimentocaixa::MovimentoCaixa>> MovimentosNaoFinitos(
      const Context& ctx, int limite = 1000) const;

  static void InputParse(::movimentocaixa::MovimentoCaixa& m);
  static void Validate(validation::Validation& v, const ::movimentocaixa::MovimentoCaixa& m);

 private:
  struct Chave {
    explicit Chave() = default;
  };

 public:
  // Built by New only: the key is private.
  MovimentoCaixaService(Chave, MovimentoCaixaServer s, std::shared_ptr<CaixaService> caixas,
                        std::shared_ptr<CaixaCliente> cliente, Vizinhos vizinhos)
      : server_(std::move(s)),
        caixas_(std::move(caixas)),
        cliente_(std::move(cliente)),
        vizinhos_(std::move(vizinhos)) {}

  // The locks of some registers, taken in one order so that two callers
  // never wait for each other crosswise; Ctx() carries them all.
  struct TravasDeCaixas {
    std::vector<dao::Trava> travas;
    Context ctx;
    const Context& Ctx() const { return travas.empty() ? ctx : travas.back().Ctx(); }
  };
  absl::StatusOr<TravasDeCaixas> TravaCaixas(const Context& ctx,
                                             const std::set<std::string>& caixas) const;
  // The locks of the registers some postings to come land in (CaixaDeDestino)
  // and of `mais`, for a writer that creates them under one transaction of
  // its own, taken before it begins. The setting is read once, here: Ctx()
  // carries that reading, and the create hooks route by it, so a posting
  // lands where it was locked whatever the setting turns to meanwhile. A
  // routed posting whose register the context does not hold locked is
  // refused: it would chain its balance on a movement another writer is
  // posting at once.
  absl::StatusOr<TravasDeCaixas> TravaDestinos(
      const Context& ctx, const std::vector<::movimentocaixa::MovimentoCaixa>& lancamentos,
      const std::set<std::string>& mais = {}) const;

 private:
  void InstalaGanchos();
  absl::Status AntesDeCriar(const Context& ctx, ::movimentocaixa::MovimentoCaixa& m) const;
  absl::Status AntesDeListar(const Context& ctx,
                             ::movimentocaixa::ListMovimentoCaixaRequest& r) const;
  void PreencheNomes(const Context& ctx, ::movimentocaixa::MovimentoCaixa& m) const;
  absl::Status RoteiaCaixaPorUsuario(const Context& ctx, ::movimentocaixa::MovimentoCaixa& m) const;
  std::string UsuarioRestrito(const Context& ctx) const;

  MovimentoCaixaServer server_;
  std::shared_ptr<CaixaService> caixas_;
  std::shared_ptr<CaixaCliente> cliente_;
  Vizinhos vizinhos_;
};

// Cuts text to at most max bytes without splitting a UTF-8 character.
std::string CortaUtf8(std::string_view text, size_t max);

}  // namespace dv::financeiro
