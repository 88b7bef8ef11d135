/*
 * Keeps cash registers and their movements, where each movement stores the running balance of its
 * register, so the last one answers for the whole. Creating a movement goes through `Create`,
 * which locks the register it will land in, and then through the server's hooks, which check for
 * duplicates, choose the register, number the movement and chain the balance. Transfers and
 * reversals take the same locks first and write inside one transaction. Events about changed
 * registers and deleted accounts are turned into renames and reversing movements. The locks must
 * come before the transaction, or two writers could build on the same balance.
 */
#include "apps/financeiro/caixa.h"

#include <cmath>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "api/member_handler.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "date/date.h"
#include "filter/builders.h"
#include "filter/search.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"

namespace dv::financeiro {

using ::caixa::Caixa;
using google::protobuf::Timestamp;
using google::protobuf::util::TimeUtil;
using ::movimentocaixa::MovimentoCaixa;

// `max` counts bytes, not characters. For `AÇÃO` (41 C3 87 C3 83 4F) and 2, the byte at 2 is a
// continuation, so the cut moves back to 1 and gives `A`; with 3 it gives `AÇ`.
std::string CortaUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  size_t end = max;
  // Back off continuation bytes (10xxxxxx) so the cut falls between characters.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

namespace {

// Creation times are kept to the whole second: the store orders "createdAt"
// as text, and RFC 3339 with 0 to 9 fraction digits does not sort as time
// does ("…:05Z" sorts after "…:05.5Z"). Ties are broken on the code.
Timestamp AgoraEmSegundos() {
  Timestamp t;
  t.set_seconds(absl::ToUnixSeconds(absl::Now()));
  return t;
}

std::string Rfc3339(const Timestamp& t) { return TimeUtil::ToString(t); }

// 23:59:59 of t's calendar day in the shop's zone.
Timestamp FimDoDia(absl::Time t) {
  const absl::TimeZone& z = timezone::BusinessZone();
  absl::CivilDay day = absl::ToCivilDay(t, z);
  // Used as an inclusive upper bound. Creation times set by this code are whole seconds, so
  // 23:59:59 still takes in the last movement of the day.
  absl::Time end =
      absl::FromCivil(absl::CivilSecond(day.year(), day.month(), day.day(), 23, 59, 59), z);
  Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(end));
  return ts;
}

// Midnight in the shop's zone, not in UTC. In a zone three hours behind, 01:00 UTC on the 10th
// belongs to the 9th, whose day starts at 03:00 UTC on the 9th.
Timestamp InicioDoDiaComercial(absl::Time t) {
  const absl::TimeZone& z = timezone::BusinessZone();
  absl::Time start = absl::FromCivil(absl::CivilSecond(absl::ToCivilDay(t, z)), z);
  Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(start));
  return ts;
}

absl::Time DeTimestamp(const Timestamp& t) {
  return absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
}

// What a batch save of movements has completed so far, in order. Its create
// hooks all run before anything of it is stored, so a movement after the
// first takes its previous balance and code from these, as it would from the
// stored movements had each been written on its own.
struct LoteDeMovimentos {
  // `AntesDeCriar` appends each movement once its code and balance are final.
  std::vector<MovimentoCaixa> completos;

  // The latest of the batch on the register (cash only when so_dinheiro).
  const MovimentoCaixa* Ultimo(const std::string& caixa, bool so_dinheiro) const {
    // Searched from the back, so the nearest earlier movement wins. The pointer returned points
    // into the vector and is valid until the next append.
    for (auto it = completos.rbegin(); it != completos.rend(); ++it) {
      if (it->caixa() == caixa && (!so_dinheiro || it->tipo_pagamento() == kDinheiro)) return &*it;
    }
    return nullptr;
  }
};
using LoteCompartilhado = std::shared_ptr<LoteDeMovimentos>;
constexpr char kLoteDeMovimentos[] = "dorvesta.financeiro/lote-de-movimentos";

// Null outside a batch. The type asked for must be the very one `AoEstornarConta` stores under
// this key, the shared pointer. The context keeps the batch alive, so the raw pointer must not
// outlive it.
LoteDeMovimentos* LoteDoContexto(const Context& ctx) {
  const auto* lote = ctx.Value<LoteCompartilhado>(kLoteDeMovimentos);
  return lote != nullptr ? lote->get() : nullptr;
}

// Accepts exactly AAAA-MM: `2024-1` fails on its length and `2024-13` on the month.
bool MesValido(const std::string& m) {
  if (m.size() != 7 || m[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6})
    if (m[i] < '0' || m[i] > '9') return false;
  int mes = (m[5] - '0') * 10 + (m[6] - '0');
  return mes >= 1 && mes <= 12;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registers

absl::StatusOr<std::shared_ptr<CaixaService>> CaixaService::New(
    std::shared_ptr<dao::Crud> store, std::shared_ptr<eventbus::Service> bus) {
  auto server = NewCaixaServer(std::move(store), std::move(bus));
  if (!server.ok()) return server.status();
  auto s = std::make_shared<CaixaService>(Chave{}, *server);
  const CaixaServer& srv = s->server_;
  srv.SetOnInputParse([](const Context&, Caixa& c) { InputParse(c); });
  srv.SetOnValidate([](const Context&, validation::Validation& v, const Caixa& c) {
    Validate(v, c);
    return absl::OkStatus();
  });
  // Copies the editable fields one by one onto the stored register; whatever else the request
  // carries is ignored. The null response means that the hook has no answer of its own.
  srv.SetOnBeforeUpdate([](const Context&, Caixa& stored, ::caixa::UpdateCaixaRequest& r)
                            -> absl::StatusOr<std::unique_ptr<::caixa::UpdateCaixaResponse>> {
    const Caixa& in = r.caixa();
    stored.set_nome(in.nome());
    stored.set_type(in.type());
    stored.set_tipo_moeda(in.tipo_moeda());
    stored.set_monthly_budget(in.monthly_budget());
    *stored.mutable_monthly_budgets() = in.monthly_budgets();
    // A request without the bank account removes the stored one, and the card below is treated
    // alike. Callers must send both to keep them.
    if (in.has_bank_account())
      *stored.mutable_bank_account() = in.bank_account();
    else
      stored.clear_bank_account();
    if (in.has_card())
      *stored.mutable_card() = in.card();
    else
      stored.clear_card();
    stored.set_integration_id(in.integration_id());
    return nullptr;
  });
  // The service owns the server and the server holds this hook, so a shared pointer here would be
  // a cycle that keeps both alive for good.
  std::weak_ptr<CaixaService> weak = s;
  srv.SetOnBeforeList([weak](Context& ctx, ::caixa::ListCaixaRequest& r) -> absl::Status {
    if (!r.filter().main().empty())
      filter::Builder(r.mutable_filter()).StartsWith("nome", r.filter().main());
    // The first list of an empty collection brings the three defaults.
    auto self = weak.lock();
    if (!self) return absl::OkStatus();
    // Counts with an empty filter and not with the request's: a search that finds nothing must not
    // bring the defaults back.
    auto n = self->server_.generic().dao().Count(ctx, ::Filter());
    if (!n.ok()) return Wrap(n.status(), "falha ao contar caixas");
    if (*n <= 0) {
      auto made = self->GeraRegistrosPadroes(ctx);
      // Only logged, so a list is still answered when the defaults cannot be written.
      if (!made.ok()) log::Error("falha ao criar os caixas padrão", {log::Err(made.status())});
    }
    return absl::OkStatus();
  });
  return s;
}

void CaixaService::InputParse(Caixa& c) {
  // The default is set before the upper-casing below, so an unnamed register is stored as `CAIXA`.
  if (c.nome().empty()) c.set_nome("Caixa");
  if (c.tipo_moeda().empty()) c.set_tipo_moeda("BRL");
  c.set_nome(str::UpperNoSpaceNoAccent(c.nome()));
  if (c.has_card()) {
    auto* card = c.mutable_card();
    if (!card->card_number().empty()) {
      // Keeps the last four digits: `1234 5678 9012 3456` becomes `3456`. With four digits or
      // fewer the field stays as it was given.
      std::string digits = str::OnlyNumbers(card->card_number());
      if (digits.size() > 4) card->set_card_number(digits.substr(digits.size() - 4));
    }
    // Runs for every card, with or without a number, so the code does not reach the store through
    // this path.
    card->clear_card_cvv();
  }
}

// Collects all messages instead of stopping at the first. An override whose month is empty or
// malformed is reported once and skips the remaining checks.
void CaixaService::Validate(validation::Validation& v, const Caixa& c) {
  v.IsFilled("Nome", c.nome(), 3, 60);
  if (c.monthly_budget() < 0) v.AddMessage("Orçamento mensal padrão não pode ser negativo");
  std::set<std::string> vistos;
  for (const auto& o : c.monthly_budgets()) {
    if (o.month().empty()) {
      v.AddMessage("Mês da substituição de orçamento é obrigatório");
      continue;
    }
    if (!MesValido(o.month())) {
      v.AddMessage(absl::StrFormat("Mês '%s' inválido — use o formato AAAA-MM", o.month()));
      continue;
    }
    if (o.budget() < 0)
      v.AddMessage(absl::StrFormat("Orçamento do mês '%s' não pode ser negativo", o.month()));
    // A repeat is found by the failed insert, so a month given three times is reported twice. A
    // negative budget does not skip this check.
    if (!vistos.insert(o.month()).second)
      v.AddMessage(
          absl::StrFormat("Mês '%s' está duplicado nas substituições de orçamento", o.month()));
  }
}

// The ids are fixed because other code refers to them, such as the routing that looks for VENDAS.
// The id and the shown name may differ, as in PERSONAL and PESSOAL.
absl::StatusOr<std::vector<Caixa>> CaixaService::GeraRegistrosPadroes(const Context& ctx) const {
  std::vector<Caixa> padroes(3);
  padroes[0].set_id("VENDAS");
  padroes[0].set_nome("VENDAS");
  padroes[0].set_type(::caixa::CASH_TYPE_CAIXA);
  padroes[1].set_id("CENTRAL");
  padroes[1].set_nome("CENTRAL");
  padroes[1].set_type(::caixa::CASH_TYPE_CAIXA);
  padroes[2].set_id("PERSONAL");
  padroes[2].set_nome("PESSOAL");
  padroes[2].set_type(::caixa::CASH_TYPE_CASH);
  // These point into `padroes`, which must not grow or move until the save has returned.
  std::vector<const google::protobuf::Message*> ptrs;
  for (const auto& c : padroes) ptrs.push_back(&c);
  auto saved = server_.generic().dao().Save(ctx, true, ptrs);
  if (!saved.ok()) return saved.status();
  return padroes;
}

// The register of an operator has the operator's id as its own. The balance rules depend on that:
// a register whose id equals the movement's user counts cash only.
absl::StatusOr<Caixa> CaixaService::GetOrCreateCaixaUsuario(const Context& ctx,
                                                            const std::string& user_id,
                                                            const std::string& nome) const {
  if (user_id.empty()) return Error("caixa por usuário: userId vazio");
  auto found = server_.generic().dao().Get(ctx, user_id);
  if (found.ok() && *found) {
    const auto& c = static_cast<const Caixa&>(**found);
    if (!c.id().empty()) return c;
  }
  Caixa c;
  c.set_id(user_id);
  c.set_nome(nome.empty() ? user_id : nome);
  c.set_type(::caixa::CASH_TYPE_CAIXA);
  // The record goes straight to the store and not through the server's hooks, so the currency that
  // `InputParse` would fill in is set here.
  c.set_tipo_moeda("BRL");
  auto saved = server_.generic().dao().Save(ctx, true, {&c});
  if (!saved.ok()) return saved.status();
  if (saved->empty())
    return Error(absl::StrFormat("caixa por usuário: falha ao criar caixa do usuário %s", user_id));
  return c;
}

namespace {

// An in-process call meets the same session check as one from outside: the
// caller's session goes along as the callee's incoming metadata.
Context ComSessao(const Context& ctx) {
  Context out = ctx;
  for (const char* key : {"token", "authorization"}) {
    std::string v = ctx.incoming().First(key);
    // A value already set for the outgoing call is left alone, so calling this on a context that
    // went through it before adds nothing twice.
    if (!v.empty() && ctx.outgoing().First(key).empty())
      out = out.AppendOutgoing(key, std::move(v));
  }
  return out;
}

}  // namespace

absl::StatusOr<Caixa> CaixaClienteInterno::Get(const Context& ctx, const std::string& id) {
  ::caixa::GetCaixaRequest req;
  req.set_id(id);
  // With a method table set, the call takes the same route as one from outside and needs the
  // session passed on. Without one it goes directly to the register server. The pointer is loaded
  // once, so a change during the call has no effect on it.
  if (const api::MethodTable* t = table_.load()) {
    auto r = t->Call<::caixa::GetCaixaResponse>(ComSessao(ctx), "/caixa.CaixaService/Get", req);
    if (!r.ok()) return r.status();
    return r->caixa();
  }
  auto r = caixas_->server().Get(ctx, req);
  if (!r.ok()) return r.status();
  return r->caixa();
}

// Callers should match the answer by id, as `TransferenciaCaixa` does, and not by position.
absl::StatusOr<std::vector<Caixa>> CaixaClienteInterno::List(const Context& ctx,
                                                             const std::vector<std::string>& ids) {
  ::caixa::ListCaixaRequest req;
  for (const auto& id : ids) req.add_ids(id);
  absl::StatusOr<::caixa::ListCaixaResponse> r;
  if (const api::MethodTable* t = table_.load()) {
    r = t->Call<::caixa::ListCaixaResponse>(ComSessao(ctx), "/caixa.CaixaService/List", req);
  } else {
    r = caixas_->server().List(ctx, req);
  }
  if (!r.ok()) return r.status();
  return std::vector<Caixa>(r->caixalist().begin(), r->caixalist().end());
}

// ---------------------------------------------------------------------------
// Movements

std::vector<dao::sqlitejson::Options::Indice> IndicesDosMovimentos() {
  // Each follows its read's equalities, then its order (createdAt, code).
  return {
      {"movimento_caixa_saldo", {"caixa", "tipoPagamento", "createdAt", "code"}},
      {"movimento_caixa_caixa", {"caixa", "createdAt", "code"}},
      {"movimento_caixa_origem", {"sourceId", "source", "createdAt", "code"}},
      {"movimento_caixa_codigo", {"code"}},
  };
}

// Registers the very store this service writes to, so the trash works on the same records.
absl::Status CaixaService::RegistraNaLixeira(trash::Registro& lixeira) const {
  return lixeira.Register(trash::Resource<Caixa>{kModuloDaLixeira, server_.generic().shared_dao()});
}

absl::StatusOr<std::shared_ptr<MovimentoCaixaService>> MovimentoCaixaService::New(
    std::shared_ptr<dao::Crud> store, std::shared_ptr<CaixaService> caixas,
    std::shared_ptr<CaixaCliente> cliente, Vizinhos vizinhos,
    std::shared_ptr<eventbus::Service> bus) {
  auto server = NewMovimentoCaixaServer(std::move(store), std::move(bus));
  if (!server.ok()) return server.status();
  auto s = std::make_shared<MovimentoCaixaService>(Chave{}, *server, std::move(caixas),
                                                   std::move(cliente), std::move(vizinhos));
  // Done after construction because the hooks keep a pointer to the finished object.
  s->InstalaGanchos();
  return s;
}

void MovimentoCaixaService::InputParse(MovimentoCaixa& m) {
  m.set_pessoa_nome(str::UpperNoSpaceNoAccent(m.pessoa_nome()));
  m.set_descricao(str::UpperNoSpaceNoAccent(m.descricao()));
  // "dinheiro" is cash too: the kind is compared as stored.
  m.set_tipo_pagamento(str::UpperNoSpaceNoAccent(m.tipo_pagamento()));
  if (m.tipo_pagamento().empty()) m.set_tipo_pagamento(kDinheiro);
  // Money to the cent before the zero check: 0.004 would pass and vanish.
  const double valor = std::abs(number::RoundFloat(m.valor(), 2));
  // The sign follows the operation and not the caller: `d` with 25.50 or with -25.50 is stored as
  // -25.50. The test for zero keeps a negative zero out of the record.
  if (m.operacao() == "d") {
    m.set_valor(valor == 0 ? 0 : -valor);
  } else {
    // Everything but `d`, an empty operation included, is taken as a credit.
    m.set_operacao("c");
    m.set_valor(valor);
  }
}

void MovimentoCaixaService::Validate(validation::Validation& v, const MovimentoCaixa& m) {
  v.IsIn("Operacao", m.operacao(), {"c", "d"});
  // The person is optional: the length is checked only when a name was given.
  if (!m.pessoa_nome().empty()) v.IsByteLength("Pessoa", m.pessoa_nome(), 3, 60);
  v.IsFilled("Descricao", m.descricao(), 2, 80);
  v.IsFilled("Caixa", m.caixa(), 2, 50);
  v.IsFilled("Caixa Nome", m.caixa_nome(), 2, 50);
  v.IsFilled("Tipo Pagamento", m.tipo_pagamento(), 2, 30);
  if (m.valor() == 0) v.AddMessage("Valor do lançamento não pode ser zero");
  // A balance that once holds NaN or an infinity holds it for good.
  if (!std::isfinite(m.valor())) v.AddMessage("Valor do lançamento precisa ser um número");
  v.IsByteLength("Obs", m.obs(), 0, 200);
}

// Refreshes the copied register names from the registers themselves. A failed or empty read leaves
// the name the movement came with, so an unreachable register service does not stop a posting
// here.
void MovimentoCaixaService::PreencheNomes(const Context& ctx, MovimentoCaixa& m) const {
  if (!cliente_) return;
  if (!m.caixa().empty()) {
    auto c = cliente_->Get(ctx, m.caixa());
    if (c.ok() && !c->id().empty()) m.set_caixa_nome(CortaUtf8(c->nome(), kMaxCaixaNome));
    // A register that does not exist is no news and stays silent; other failures are logged
    // because the name may now be stale.
    if (!c.ok() && c.status().code() != absl::StatusCode::kNotFound)
      log::Warn("falha ao ler o caixa do movimento", {log::Err(c.status()), {"caixa", m.caixa()}});
  }
  if (!m.wallet_id().empty()) {
    auto c = cliente_->Get(ctx, m.wallet_id());
    if (c.ok() && !c->id().empty()) m.set_wallet_nome(CortaUtf8(c->nome(), kMaxCaixaNome));
  }
}

namespace {

// The reading of the "one register per operator" setting that a lock of
// destinations took, for the create hooks under it.
constexpr char kCaixaPorUsuarioLido[] = "dorvesta.financeiro/caixa-por-usuario";

// Whether m, with its user as the create gives it, may go to its operator's
// register: a posting on VENDAS, not the system's, not a title's.
bool Roteavel(const MovimentoCaixa& m, const std::string& usuario) {
  if (usuario.empty() || usuario == "SYSTEM") return false;
  // Postings of accounts stay in the register named on the payment. `AoEstornarConta` relies on it
  // when it locks just those registers.
  if (m.source() == "receivable" || m.source() == "payable") return false;
  return m.caixa() == kCaixaVendas;
}

// The movement's user, or the caller's as the create fills it.
std::string UsuarioDoLancamento(const Context& ctx, const MovimentoCaixa& m) {
  // Must choose the same user as step 3 of `AntesDeCriar`. The lock is picked with this function
  // before the create; a different answer there would route the movement to a register nobody
  // locked.
  if (!m.user_id().empty()) return m.user_id();
  user::User u = models::GetUserFromContext(ctx);
  return u.id().empty() ? "SYSTEM" : u.id();
}

// The lock and the check that it is held both build their key here, so the two texts cannot drift
// apart.
std::string ChaveDoCaixa(const std::string& caixa) { return absl::StrCat("caixa|", caixa); }

}  // namespace

// Foretells the register a movement will land in, without changing it. With the setting on, a
// posting of operator `u7` on VENDAS goes to `u7`; with it off, it stays on VENDAS.
std::string MovimentoCaixaService::CaixaDeDestino(const Context& ctx, const MovimentoCaixa& m,
                                                  bool por_usuario) {
  const std::string usuario = UsuarioDoLancamento(ctx, m);
  return por_usuario && Roteavel(m, usuario) ? usuario : m.caixa();
}

absl::StatusOr<bool> MovimentoCaixaService::CaixaPorUsuario(const Context& ctx) const {
  // The reading made when the locks were taken wins. If the setting changed between the lock and
  // the hook, a fresh reading could send the movement to another register than the one locked.
  if (const bool* lido = ctx.Value<bool>(kCaixaPorUsuarioLido)) return *lido;
  // Without a source for the setting the feature is off, which is not an error.
  if (!vizinhos_.caixa_por_usuario) return false;
  return vizinhos_.caixa_por_usuario(ctx);
}

// Locks the registers where the postings will really land, plus those in `mais`. The returned
// context carries the setting as it was read, and the creates must run with that context.
absl::StatusOr<MovimentoCaixaService::TravasDeCaixas> MovimentoCaixaService::TravaDestinos(
    const Context& ctx, const std::vector<MovimentoCaixa>& lancamentos,
    const std::set<std::string>& mais) const {
  // With no postings there is nothing to route, so the setting is not read.
  if (lancamentos.empty()) return TravaCaixas(ctx, mais);
  // A set, so two postings on one register ask for a single lock.
  std::set<std::string> caixas = mais;
  auto por_usuario = CaixaPorUsuario(ctx);
  if (!por_usuario.ok()) return por_usuario.status();
  for (const auto& m : lancamentos) {
    if (std::string c = CaixaDeDestino(ctx, m, *por_usuario); !c.empty()) caixas.insert(c);
  }
  return TravaCaixas(ctx.WithValue<bool>(kCaixaPorUsuarioLido, *por_usuario), caixas);
}

absl::Status MovimentoCaixaService::RoteiaCaixaPorUsuario(const Context& ctx,
                                                          MovimentoCaixa& m) const {
  // Needs the user already filled in, which is why the create hook calls this after its user step.
  if (!Roteavel(m, m.user_id())) return absl::OkStatus();
  auto on = CaixaPorUsuario(ctx);
  if (!on.ok()) return on.status();
  if (!*on) return absl::OkStatus();
  if (!caixas_) return Error("caixa por usuário: serviço de caixa não inicializado");
  // Every writer locks the register its postings land in before its
  // transaction; one that locked the register named instead would chain
  // this balance on a movement another writer is posting at once.
  if (!dao::Travado(ctx, server_.generic().dao(), ChaveDoCaixa(m.user_id())))
    return absl::InternalError(absl::StrFormat(
        "caixa por usuário: o lançamento no caixa do operador %s não travou esse caixa",
        m.user_id()));
  auto c = caixas_->GetOrCreateCaixaUsuario(ctx, m.user_id(), m.user_name());
  if (!c.ok()) return c.status();
  // From here on the movement belongs to the operator's register, and the balance step sees the
  // new id.
  m.set_caixa(c->id());
  m.set_caixa_nome(CortaUtf8(c->nome(), kMaxCaixaNome));
  return absl::OkStatus();
}

// The user whose movements alone the caller may list, or an empty text for no restriction.
// Synchronisation requests and holders of the permission for all users are not restricted.
std::string MovimentoCaixaService::UsuarioRestrito(const Context& ctx) const {
  if (models::IsSyncRequest(ctx, vizinhos_.token_interno)) return "";
  if (vizinhos_.TemPermissao(ctx, kPermissaoTodosUsuarios)) return "";
  return models::GetAppContext(ctx).UserId;
}

// Reads one movement instead of summing them: the newest that fits already holds the running
// balance. The result is right only while every create chains its balance on the one before.
absl::StatusOr<double> MovimentoCaixaService::UltimoSaldo(const Context& ctx,
                                                          const std::string& caixa,
                                                          bool so_dinheiro,
                                                          const std::string& usuario,
                                                          const std::string& ate) const {
  ::Filter f;
  f.set_limit(1);
  filter::Builder b(&f);
  b.Eq("caixa", caixa);
  // In registers that count cash alone, the other kinds are stored with a balance of 0. Without
  // this condition a card movement posted last would make the register look empty.
  if (so_dinheiro) b.Eq("tipoPagamento", kDinheiro);
  if (!usuario.empty()) b.Eq("userId", usuario);
  if (!ate.empty()) {
    Timestamp t;
    if (TimeUtil::FromString(ate, &t)) b.Lte("createdAt", t);
  }
  // Times have whole seconds, so movements of one second are ordered by their code.
  b.OrderByDesc("createdAt").OrderByDesc("code");
  auto found = server_.generic().dao().List(ctx, f);
  if (!found.ok()) return found.status();
  // A register without movements starts from zero.
  if (found->empty()) return 0.0;
  return number::RoundFloat(static_cast<const MovimentoCaixa&>(*found->front()).saldo(), 2);
}

absl::StatusOr<std::vector<MovimentoCaixa>> MovimentoCaixaService::MovimentosNaoFinitos(
    const Context& ctx, int limite) const {
  // The store keeps a non-finite number as its JSON text.
  std::vector<filter::Condition> nao_finitos;
  // Two fields times three texts give six alternatives, and a match on one is enough.
  for (const char* campo : {"valor", "saldo"})
    for (const char* texto : {"NaN", "Infinity", "-Infinity"})
      nao_finitos.push_back(filter::Eq(campo, texto));
  ::Filter f;
  f.set_limit(limite);
  // Oldest first: a bad balance passes on to the movements after it, so the first hit shows where
  // it began.
  filter::Builder(&f).Or(std::move(nao_finitos)).OrderByAsc("createdAt").OrderByAsc("code");
  auto found = server_.generic().dao().List(ctx, f);
  if (!found.ok()) return found.status();
  std::vector<MovimentoCaixa> out;
  for (const auto& m : *found) out.push_back(static_cast<const MovimentoCaixa&>(*m));
  return out;
}

absl::Status MovimentoCaixaService::AntesDeCriar(const Context& ctx, MovimentoCaixa& m) const {
  // 1. One posting per origin and direction. The check reads every user's
  // movements: a restricted operator must not pass it on another's posting.
  if (!m.source_id().empty()) {
    ::Filter f;
    // Only the newest posting of the origin counts. After a `d`, a second `d` is refused and a `c`
    // passes as its reversal; after that `c`, a new `d` is allowed again.
    f.set_limit(1);
    filter::Builder b(&f);
    b.Eq("sourceId", m.source_id());
    if (!m.source().empty()) b.Eq("source", m.source());
    b.OrderByDesc("createdAt").OrderByDesc("code");
    auto found = server_.generic().dao().List(ctx, f);
    if (!found.ok()) return found.status();
    if (!found->empty() &&
        static_cast<const MovimentoCaixa&>(*found->front()).operacao() == m.operacao()) {
      return absl::AlreadyExistsError(
          "MovimentoCaixa duplicado ja existe um movimento de caixa para a mesma origem e mesma "
          "operacao");
    }
  }
  // 2. Register names, 3. user, 4. routing.
  PreencheNomes(ctx, m);
  // A user given with the movement is kept. Otherwise it is the caller's, or SYSTEM when the
  // context has none, and a SYSTEM posting is not routed.
  if (m.user_id().empty()) {
    user::User u = models::GetUserFromContext(ctx);
    m.set_user_id(u.id().empty() ? "SYSTEM" : u.id());
    m.set_user_name(u.id().empty() ? "SYSTEM" : u.name());
  }
  // Placed after the user is known and before the balance, which has to be read from the final
  // register.
  if (auto st = RoteiaCaixaPorUsuario(ctx, m); !st.ok()) return st;
  // 5. Times.
  const Timestamp agora = AgoraEmSegundos();
  // Only a synchronisation request may bring its own creation time. A caller's time in the past
  // would put the movement in the middle of a balance chain already written.
  if (!(models::IsSyncRequest(ctx, vizinhos_.token_interno) && m.has_created_at() &&
        date::IsValidTimestamp(&m.created_at())))
    *m.mutable_created_at() = agora;
  *m.mutable_updated_at() = agora;
  if (!m.has_competence() || !date::IsValidTimestamp(&m.competence()))
    *m.mutable_competence() = agora;
  // 6. Code.
  LoteDeMovimentos* lote = LoteDoContexto(ctx);
  absl::StatusOr<int32_t> code;
  // Three sources in this order: the sequence when there is one, the movement before it in the
  // batch, and the highest stored code plus one, starting at 1.
  if (vizinhos_.proximo_numero) {
    code = vizinhos_.proximo_numero(ctx, kSequenciaMovimentoCaixa);
  } else if (lote != nullptr && !lote->completos.empty()) {
    // The earlier movements of the batch are not in the store yet. If the last one got 41 this one
    // gets 42; asking the store would give 41 again.
    code = lote->completos.back().code() + 1;
  } else {
    ::Filter f;
    f.set_limit(1);
    filter::Builder(&f).OrderByDesc("code");
    auto last = server_.generic().dao().List(ctx, f);
    if (!last.ok())
      code = last.status();
    else
      code = last->empty() ? 1 : static_cast<const MovimentoCaixa&>(*last->front()).code() + 1;
  }
  if (code.ok())
    m.set_code(*code);
  else
    log::Error(absl::StrCat("failed to get next sequential code: ", code.status().message()));
  // 7. Balance, to the cent.
  const bool so_dinheiro =
      m.caixa() == kCaixaVendas || (!m.user_id().empty() && m.caixa() == m.user_id());
  // In VENDAS and in an operator's register only cash counts. After cash of 100, a card posting of
  // 50 stores 0, and cash of 20 then gives 120 because the card posting is passed over.
  if (so_dinheiro && m.tipo_pagamento() != kDinheiro) {
    m.set_saldo(0);
  } else {
    // The batch is asked first, since its movements are newer than anything stored. The store is
    // read when the batch has none for this register.
    const MovimentoCaixa* do_lote =
        lote != nullptr ? lote->Ultimo(m.caixa(), so_dinheiro) : nullptr;
    absl::StatusOr<double> anterior = do_lote != nullptr ? number::RoundFloat(do_lote->saldo(), 2)
                                                         : UltimoSaldo(ctx, m.caixa(), so_dinheiro);
    if (!anterior.ok()) return anterior.status();
    // The value is already signed, so a debit lowers the balance by plain addition. Rounding at
    // every step keeps binary fractions from adding up along the chain.
    m.set_saldo(number::RoundFloat(*anterior + m.valor(), 2));
  }
  // Last step, so the copy holds the final code and balance. A movement refused earlier is not in
  // the batch.
  if (lote != nullptr) lote->completos.push_back(m);
  return absl::OkStatus();
}

// Turns the request's own fields into conditions of its filter, all added to whatever the filter
// already asks for.
absl::Status MovimentoCaixaService::AntesDeListar(
    const Context& ctx, ::movimentocaixa::ListMovimentoCaixaRequest& r) const {
  ::Filter* f = r.mutable_filter();
  // Fifty when nothing was asked. A limit in the request itself, set in the next line, wins over
  // the one inside the filter.
  if (f->limit() == 0) f->set_limit(50);
  if (r.limit() > 0) f->set_limit(r.limit());
  if (f->orderby_size() == 0) filter::Builder(f).OrderByDesc("createdAt").OrderByDesc("code");
  if (!f->main().empty()) {
    // The stored texts are upper case without accents, so the search text is brought to the same
    // form first.
    filter::FullSearch(f, str::UpperNoSpaceNoAccent(f->main()), {"descricao", "pessoaNome"});
  }
  filter::Builder b(f);
  if (r.ids_size() > 0) b.InStrings("id", std::vector<std::string>(r.ids().begin(), r.ids().end()));
  if (r.saldo_not_zero()) b.Ne("saldo", 0);
  if (!r.tipo_pagamento().empty()) b.Eq("tipoPagamento", r.tipo_pagamento());
  if (!r.caixa().empty()) b.Eq("caixa", r.caixa());
  if (!r.caixa_nome().empty()) b.Eq("caixaNome", r.caixa_nome());
  if (!r.usuario_caixa_id().empty()) b.Eq("userId", r.usuario_caixa_id());
  if (!r.plano_conta_id().empty()) b.Eq("planoContaId", r.plano_conta_id());
  if (!r.centro_custo_id().empty()) b.Eq("centroCustoId", r.centro_custo_id());
  if (!r.wallet_id().empty()) b.Eq("walletId", r.wallet_id());
  // The date bounds are widened to whole days in the shop's zone: a bound at 15:00 still takes in
  // that day's morning, and the upper one the evening.
  if (r.has_competence_gte() && date::IsValidTimestamp(&r.competence_gte()))
    b.Gte("competence", InicioDoDiaComercial(DeTimestamp(r.competence_gte())));
  if (r.has_competence_lte() && date::IsValidTimestamp(&r.competence_lte()))
    b.Lte("competence", FimDoDia(DeTimestamp(r.competence_lte())));
  // One day given as both bounds: from its first second to its last.
  if (r.has_dia_movimento() && date::IsValidTimestamp(&r.dia_movimento())) {
    b.Gte("createdAt", InicioDoDiaComercial(DeTimestamp(r.dia_movimento())));
    b.Lte("createdAt", FimDoDia(DeTimestamp(r.dia_movimento())));
  }
  if (r.has_created_at_gte() && date::IsValidTimestamp(&r.created_at_gte()))
    b.Gte("createdAt", InicioDoDiaComercial(DeTimestamp(r.created_at_gte())));
  if (r.has_created_at_lte() && date::IsValidTimestamp(&r.created_at_lte()))
    b.Lte("createdAt", FimDoDia(DeTimestamp(r.created_at_lte())));
  // Only the answers of List are narrowed to the caller's own movements; the
  // service's bookkeeping reads go to the store unrestricted.
  if (std::string u = UsuarioRestrito(ctx); !u.empty()) b.Eq("userId", u);
  // The ids already became a condition on `id` above, so the request goes on without them.
  r.clear_ids();
  return absl::OkStatus();
}

// Connects the server's events to this class. The hooks change the request or the stored record in
// place, and a null response tells the server they supply no answer of their own.
void MovimentoCaixaService::InstalaGanchos() {
  const MovimentoCaixaServer& srv = server_;
  srv.SetOnInputParse([](const Context&, MovimentoCaixa& m) { InputParse(m); });
  srv.SetOnValidate([](const Context&, validation::Validation& v, const MovimentoCaixa& m) {
    Validate(v, m);
    return absl::OkStatus();
  });
  // The service lives as long as its server: the hooks hold a plain pointer.
  const MovimentoCaixaService* self = this;
  srv.SetOnBeforeCreate(
      [self](const Context& ctx, ::movimentocaixa::CreateMovimentoCaixaRequest& r)
          -> absl::StatusOr<std::unique_ptr<::movimentocaixa::CreateMovimentoCaixaResponse>> {
        if (!r.has_movimento_caixa())
          return absl::InvalidArgumentError("MovimentoCaixa não pode ser nulo");
        if (auto st = self->AntesDeCriar(ctx, *r.mutable_movimento_caixa()); !st.ok()) return st;
        return nullptr;
      });
  srv.SetOnBeforeUpdate(
      [self](const Context& ctx, MovimentoCaixa& stored,
             ::movimentocaixa::UpdateMovimentoCaixaRequest& r)
          -> absl::StatusOr<std::unique_ptr<::movimentocaixa::UpdateMovimentoCaixaResponse>> {
        // Amount, operation, payment kind and balance are not taken from the request. Later
        // movements have built their balances on them, so a change here would break the chain.
        const MovimentoCaixa& in = r.movimento_caixa();
        *stored.mutable_updated_at() = AgoraEmSegundos();
        stored.set_obs(in.obs());
        stored.set_descricao(in.descricao());
        stored.set_centro_custo_id(in.centro_custo_id());
        stored.set_centro_custo_nome(in.centro_custo_nome());
        stored.set_plano_conta_id(in.plano_conta_id());
        stored.set_plano_conta_nome(in.plano_conta_nome());
        stored.set_caixa(in.caixa());
        stored.set_caixa_nome(in.caixa_nome());
        stored.set_wallet_id(in.wallet_id());
        stored.set_wallet_nome(in.wallet_nome());
        if (in.has_competence())
          *stored.mutable_competence() = in.competence();
        else
          stored.clear_competence();
        // After the ids are copied, so the names are read for the new registers and replace the
        // ones the request carried.
        self->PreencheNomes(ctx, stored);
        return nullptr;
      });
  srv.SetOnBeforeList([self](Context& ctx, ::movimentocaixa::ListMovimentoCaixaRequest& r) {
    return self->AntesDeListar(ctx, r);
  });
}

absl::StatusOr<MovimentoCaixaService::TravasDeCaixas> MovimentoCaixaService::TravaCaixas(
    const Context& ctx, const std::set<std::string>& caixas) const {
  TravasDeCaixas out;
  out.ctx = ctx;
  // The set is sorted, so every caller takes its locks in the same order. A transfer from A to B
  // and one from B to A both lock A first and cannot wait for each other in a circle.
  for (const std::string& caixa : caixas) {
    // Takes the context afresh in each round, so a lock is requested with the context left by the
    // locks before it.
    auto t = TravaCaixa(out.Ctx(), caixa);
    if (!t.ok()) return t.status();
    out.travas.push_back(*std::move(t));
  }
  return out;
}

absl::StatusOr<dao::Trava> MovimentoCaixaService::TravaCaixa(const Context& ctx,
                                                             const std::string& caixa) const {
  return dao::Trava::Toma(server_.generic().dao(), ctx, ChaveDoCaixa(caixa));
}

absl::StatusOr<::movimentocaixa::CreateMovimentoCaixaResponse> MovimentoCaixaService::Create(
    const Context& ctx, const ::movimentocaixa::CreateMovimentoCaixaRequest& req) const {
  // The lock of the register the movement lands in, before the engine's
  // transaction begins (the store's lock order).
  auto travas = TravaDestinos(ctx, {req.movimento_caixa()});
  if (!travas.ok()) return travas.status();
  // Uses the context of the locks, which `RoteiaCaixaPorUsuario` inspects before it posts to an
  // operator's register. `travas` lives until this call has returned, so the chain is read and
  // written while it is held.
  return server_.Create(travas->Ctx(), req);
}

// Puts this class's locking `Create` on the service's path. `Register` leaves that method out, so
// both are needed for the complete set.
absl::Status MovimentoCaixaService::RegistraCriacaoTravada(api::MethodTable& table) const {
  return api::HandleMember(table, std::string("/") + kMovimentoCaixaService + "/Create", this,
                           &MovimentoCaixaService::Create);
}

// The balance at the end of the asked day, so a day in the past answers with its last movement.
absl::StatusOr<::movimentocaixa::GetSaldoMovimentoCaixaResponse> MovimentoCaixaService::GetSaldo(
    const Context& ctx, const ::movimentocaixa::GetSaldoMovimentoCaixaRequest& req) const {
  // No date means now, not the Unix epoch's day.
  const absl::Time dia = req.has_data() ? DeTimestamp(req.data()) : absl::Now();
  // The same rule as in the balance step of `AntesDeCriar`; the two must agree, or this would read
  // the zero that a card posting stores.
  const bool so_dinheiro =
      req.caixa_id() == kCaixaVendas ||
      (!req.usuario_caixa_id().empty() && req.usuario_caixa_id() == req.caixa_id());
  auto saldo =
      UltimoSaldo(ctx, req.caixa_id(), so_dinheiro, req.usuario_caixa_id(), Rfc3339(FimDoDia(dia)));
  if (!saldo.ok()) return saldo.status();
  ::movimentocaixa::GetSaldoMovimentoCaixaResponse out;
  out.set_saldo(*saldo);
  return out;
}

// Moves money as a debit and a credit per item. It checks the values, locks both destinations, and
// then checks the balance and writes all pairs in one transaction.
absl::StatusOr<::movimentocaixa::TransferenciaCaixaResponse>
MovimentoCaixaService::TransferenciaCaixa(
    const Context& chamada, const ::movimentocaixa::TransferenciaCaixaRequest& req) const {
  if (req.caixa_origem_id() == req.caixa_destino_id())
    return absl::InvalidArgumentError("O caixa de origem e o de destino não podem ser o mesmo");
  std::vector<::movimentocaixa::TransferenciaItem> itens(req.itens().begin(), req.itens().end());
  // A request without items is a transfer of one item, made from its own kind and value.
  if (itens.empty()) {
    itens.emplace_back();
    itens.back().set_tipo_pagamento(req.tipo_pagamento());
    itens.back().set_valor(req.valor());
  }
  double em_dinheiro = 0;
  for (auto& item : itens) {
    item.set_valor(number::RoundFloat(item.valor(), 2));
    // Written as a negated comparison because NaN fails every comparison and is caught this way.
    // The value is rounded first, so 0.004 is refused as zero.
    if (!(item.valor() > 0) || !std::isfinite(item.valor()))
      return absl::InvalidArgumentError("Informe um valor maior que zero para a transferência");
    item.set_tipo_pagamento(str::UpperNoSpaceNoAccent(item.tipo_pagamento()));
    if (item.tipo_pagamento().empty()) item.set_tipo_pagamento(kDinheiro);
    // Other kinds do not use up the cash balance: 50 in cash and 30 by card need 50 in the
    // register.
    if (item.tipo_pagamento() == kDinheiro) em_dinheiro += item.valor();
  }
  em_dinheiro = number::RoundFloat(em_dinheiro, 2);

  // The balance check and every pair commit together, or nothing does, with
  // the registers both sides land in locked from the check to the commit.
  MovimentoCaixa debito, credito;
  // Stand for the two sides just to find where they land. They have no user, so the caller's is
  // used, as in the creates below.
  debito.set_caixa(req.caixa_origem_id());
  credito.set_caixa(req.caixa_destino_id());
  auto travas = TravaDestinos(chamada, {debito, credito});
  if (!travas.ok()) return travas.status();
  const Context& in = travas->Ctx();
  auto por_usuario = CaixaPorUsuario(in);
  if (!por_usuario.ok()) return por_usuario.status();
  // A side on VENDAS goes to the operator's own register: the balance that
  // pays for the transfer is the one the debit leaves.
  const std::string sai_de = CaixaDeDestino(in, debito, *por_usuario);
  // Compared again after routing: from VENDAS to the operator's own register has two different ids
  // in the request but a single destination.
  if (sai_de == CaixaDeDestino(in, credito, *por_usuario))
    return absl::InvalidArgumentError("O caixa de origem e o de destino não podem ser o mesmo");
  const bool so_dinheiro = sai_de == kCaixaVendas || sai_de == UsuarioDoLancamento(in, debito);
  ::movimentocaixa::TransferenciaCaixaResponse out;
  auto st = server_.generic().dao().RunInTransaction(in, [&](const Context& ctx) -> absl::Status {
    // A transfer without cash needs no balance. The read is inside the transaction and under the
    // lock, so no other posting can spend the money between the check and the debit.
    if (em_dinheiro > 0) {
      auto saldo = UltimoSaldo(ctx, sai_de, so_dinheiro);
      if (!saldo.ok()) return saldo.status();
      if (em_dinheiro > *saldo)
        return absl::InvalidArgumentError("O caixa de origem não possue saldo suficiente");
    }
    if (!cliente_) return Error("cliente de caixas indisponível neste caixa");
    auto caixas = cliente_->List(ctx, {req.caixa_origem_id(), req.caixa_destino_id()});
    if (!caixas.ok()) return caixas.status();
    const Caixa* origem = nullptr;
    const Caixa* destino = nullptr;
    // Matched by id, so the order of the answer does not matter and an unknown id leaves its
    // pointer null.
    for (const auto& c : *caixas) {
      if (c.id() == req.caixa_origem_id()) origem = &c;
      if (c.id() == req.caixa_destino_id()) destino = &c;
    }
    if (!origem || !destino)
      return absl::InvalidArgumentError("Caixa de origem ou de destino não encontrado");
    for (const auto& item : itens) {
      // Both sides of an item share this id as their origin. The duplicate check lets the credit
      // pass because its operation differs from the debit's.
      const std::string t = str::Uuid();
      ::movimentocaixa::CreateMovimentoCaixaRequest d;
      auto* m = d.mutable_movimento_caixa();
      m->set_caixa(origem->id());
      m->set_caixa_nome(CortaUtf8(origem->nome(), kMaxCaixaNome));
      m->set_operacao("d");
      // Positive on both sides; `InputParse` gives the debit its minus.
      m->set_valor(item.valor());
      m->set_tipo_pagamento(item.tipo_pagamento());
      m->set_descricao(absl::StrFormat("TRANSFERENCIA ENTRE CAIXAS PARA %s", destino->nome()));
      m->set_source(absl::StrFormat("Transferência para %s", destino->nome()));
      m->set_source_id(t);
      // Calls the server and not this class's `Create`, since the locks are already held and their
      // context is the one in use.
      auto debito = server_.Create(ctx, d);
      if (!debito.ok()) return debito.status();
      // The answer carries the id of the first debit, also when there are several items.
      if (out.id().empty()) out.set_id(debito->movimento_caixa().id());
      ::movimentocaixa::CreateMovimentoCaixaRequest c;
      m = c.mutable_movimento_caixa();
      m->set_caixa(destino->id());
      m->set_caixa_nome(CortaUtf8(destino->nome(), kMaxCaixaNome));
      m->set_operacao("c");
      m->set_valor(item.valor());
      m->set_tipo_pagamento(item.tipo_pagamento());
      m->set_descricao(absl::StrFormat("TRANSFERENCIA ENTRE CAIXAS DE %s", origem->nome()));
      m->set_source(absl::StrFormat("Transferência de %s", origem->nome()));
      m->set_source_id(t);
      auto credito = server_.Create(ctx, c);
      // An error returned from here undoes the pairs already written, because they belong to the
      // same transaction.
      if (!credito.ok()) return credito.status();
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

// Sets the account plan and cost centre on every movement of the given origins. Reading and saving
// share a transaction, so the records saved are the ones read.
absl::StatusOr<::movimentocaixa::BatchUpdateResponse> MovimentoCaixaService::BatchUpdate(
    const Context& in, const ::movimentocaixa::BatchUpdateRequest& req) const {
  if (req.origem_ids_size() == 0)
    return absl::InvalidArgumentError("lista de IDs de origem não pode estar vazia");
  ::movimentocaixa::BatchUpdateResponse out;
  auto st = server_.generic().dao().RunInTransaction(in, [&](const Context& ctx) -> absl::Status {
    ::movimentocaixa::ListMovimentoCaixaRequest lr;
    // Set explicitly because `AntesDeListar` would otherwise stop at 50 records.
    lr.mutable_filter()->set_limit(10000);
    filter::Builder(lr.mutable_filter())
        .InStrings("sourceId",
                   std::vector<std::string>(req.origem_ids().begin(), req.origem_ids().end()));
    // Goes through the list hook, so a caller restricted to his own movements changes only those.
    auto found = server_.List(ctx, lr);
    if (!found.ok()) return found.status();
    if (found->movimento_caixa_list_size() == 0) {
      // Finding nothing is a success with a message and a count of 0.
      out.set_message("Nenhum movimento de caixa encontrado para os IDs informados");
      return absl::OkStatus();
    }
    const bool muda = !req.plano_conta_id().empty() || !req.plano_conta_nome().empty() ||
                      !req.centro_custo_id().empty() || !req.centro_custo_nome().empty();
    std::vector<MovimentoCaixa> coletados;
    if (muda) {
      // Copied by value, since the list found stays unchanged. An empty request field means keep
      // the stored one, so this call cannot clear a value.
      for (auto m : found->movimento_caixa_list()) {
        if (!req.plano_conta_id().empty()) m.set_plano_conta_id(req.plano_conta_id());
        if (!req.plano_conta_nome().empty()) m.set_plano_conta_nome(req.plano_conta_nome());
        if (!req.centro_custo_id().empty()) m.set_centro_custo_id(req.centro_custo_id());
        if (!req.centro_custo_nome().empty()) m.set_centro_custo_nome(req.centro_custo_nome());
        *m.mutable_updated_at() = AgoraEmSegundos();
        PreencheNomes(ctx, m);
        coletados.push_back(std::move(m));
      }
    }
    // Counted before the vector is moved into the save, after which its size says nothing.
    const int n = static_cast<int>(coletados.size());
    if (n > 0) {
      auto saved = server_.Save(ctx, std::move(coletados));
      if (!saved.ok()) {
        log::Error(absl::StrCat("erro ao salvar movimentos de caixa em batch: ",
                                saved.status().message()));
        return saved.status();
      }
    }
    out.set_updated_count(n);
    out.set_message(absl::StrFormat("Atualizados %d movimentos de caixa", n));
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

// Carries a register's new name into the movements that copied it, as their register or as their
// wallet.
absl::Status MovimentoCaixaService::AoAlterarCaixa(const Context& in,
                                                   std::string_view caixa_json) const {
  Caixa c;
  google::protobuf::util::JsonParseOptions opts;
  // Lets the event carry fields this build does not know without failing the parse.
  opts.ignore_unknown_fields = true;
  if (auto st = google::protobuf::util::JsonStringToMessage(std::string(caixa_json), &c, opts);
      !st.ok())
    return Error(absl::StrCat("caixa inválido no evento: ", std::string(st.message())));
  // Without an id no movement can be matched. Success lets the subscriber acknowledge the event
  // instead of keeping it.
  if (c.id().empty()) return absl::OkStatus();
  // Cut exactly as `PreencheNomes` cuts it. Compared with the full name, a long one would look
  // changed at every event.
  const std::string nome = CortaUtf8(c.nome(), kMaxCaixaNome);
  return server_.generic().dao().RunInTransaction(in, [&](const Context& ctx) -> absl::Status {
    ::Filter f;
    f.set_limit(10000);
    filter::Builder(&f).Or({filter::Eq("caixa", c.id()), filter::Eq("walletId", c.id())});
    // Read from the store and not through the list hook, so the rename reaches the movements of
    // all users.
    auto found = server_.generic().dao().List(ctx, f);
    if (!found.ok()) return found.status();
    std::vector<MovimentoCaixa> mudados;
    for (const auto& rec : *found) {
      MovimentoCaixa m = static_cast<const MovimentoCaixa&>(*rec);
      bool mudou = false;
      if (m.caixa() == c.id() && m.caixa_nome() != nome) {
        m.set_caixa_nome(nome);
        mudou = true;
      }
      if (m.wallet_id() == c.id() && m.wallet_nome() != nome) {
        m.set_wallet_nome(nome);
        mudou = true;
      }
      // A movement whose names already fit is not saved, so the same event delivered again writes
      // nothing.
      if (!mudou) continue;
      *m.mutable_updated_at() = AgoraEmSegundos();
      mudados.push_back(std::move(m));
    }
    if (mudados.empty()) return absl::OkStatus();
    auto saved = server_.Save(ctx, std::move(mudados));
    return saved.ok() ? absl::OkStatus() : saved.status();
  });
}

// Posts a reversal for every payment of the account whose own posting still stands. The registers
// are locked first, then each payment's last posting is read, and at the end all reversals are
// saved as one batch.
absl::Status MovimentoCaixaService::AoEstornarConta(const Context& ctx, std::string_view conta_json,
                                                    std::string_view motivo) const {
  ::contas::Contas conta;
  if (auto st = dao::sqlitejson::DecodeJson(conta_json, &conta); !st.ok()) return st;
  const bool pagar = conta.tipo() == "pag";
  const std::string source = pagar ? "payable" : "receivable";
  // The operation of the payment's own posting; its reversal has the other.
  const std::string lancamento = pagar ? "d" : "c";
  // For document 123 with instalment 2 the text becomes `PAG. CONTA PAGAR Nº 123 PARC. 2
  // (ESTORNO)`; an empty instalment leaves out its part.
  std::string descricao = absl::StrCat(pagar ? "PAG. CONTA PAGAR Nº " : "RECEB. CONTA RECEBER Nº ",
                                       conta.num_documento());
  if (!conta.parcela().empty()) descricao = absl::StrCat(descricao, " PARC. ", conta.parcela());
  descricao += " (ESTORNO)";
  std::set<std::string> caixas;
  for (const auto& p : conta.pagamentos()) {
    // A payment without a register has nowhere to be reversed, and one without an id has no
    // posting to be found by. The loop below skips the same ones.
    if (!p.caixa_id().empty() && !p.id().empty()) caixas.insert(p.caixa_id());
  }
  if (caixas.empty()) return absl::OkStatus();
  // The registers are locked as named on the payments, without asking for routing: `Roteavel`
  // refuses both sources used here.
  auto travas = TravaCaixas(ctx, caixas);
  if (!travas.ok()) return travas.status();
  const Context& travado = travas->Ctx();
  const Timestamp agora = AgoraEmSegundos();
  std::vector<MovimentoCaixa> estornos;
  for (const auto& p : conta.pagamentos()) {
    if (p.caixa_id().empty() || p.id().empty()) continue;
    // Only a posting that still stands is reversed: none was made, or it
    // was reversed already (by the payment's removal or the cancellation).
    ::Filter f;
    f.set_limit(1);
    filter::Builder(&f)
        .Eq("sourceId", p.id())
        .Eq("source", source)
        .OrderByDesc("createdAt")
        .OrderByDesc("code");
    auto ultimo = server_.generic().dao().List(travado, f);
    if (!ultimo.ok()) return ultimo.status();
    // Makes the event repeatable. The posting of a paid bill is a `d` and its reversal a `c`; when
    // the event comes again the newest is the `c`, and the payment is skipped.
    if (ultimo->empty() ||
        static_cast<const MovimentoCaixa&>(*ultimo->front()).operacao() != lancamento)
      continue;
    MovimentoCaixa m;
    m.set_descricao(descricao);
    m.set_caixa(p.caixa_id());
    m.set_caixa_nome(p.caixa_nome());
    // The kind the posting went in with: a card payment never entered the
    // cash balance, and its reversal takes none out of it.
    m.set_tipo_pagamento(p.tipo_pagamento());
    m.set_forma_pagamento_id(p.forma_pagamento_id());
    m.set_forma_pagamento_nome(p.forma_pagamento_nome());
    m.set_valor(p.valor());
    m.set_plano_conta_id(conta.plano_conta_id());
    m.set_plano_conta_nome(conta.plano_conta_nome());
    if (!conta.pessoa_id().empty()) {
      m.set_pessoa_id(conta.pessoa_id());
      m.set_pessoa_nome(conta.pessoa_nome());
    }
    // The opposite of `lancamento`. With the same origin this is what passes the duplicate check
    // and what marks the payment as reversed.
    m.set_operacao(pagar ? "c" : "d");
    m.set_source(source);
    m.set_source_id(p.id());
    m.set_reverse_reason(std::string(motivo));
    *m.mutable_created_at() = agora;
    *m.mutable_updated_at() = agora;
    estornos.push_back(std::move(m));
  }
  if (estornos.empty()) return absl::OkStatus();
  // One batch through the create hooks. The balances it reads and the
  // movements it writes share one transaction, and each reversal starts from
  // the balance the one before it left on its register.
  absl::Status st = server_.generic().dao().RunInTransaction(travado, [&](const Context& tx) {
    // Created inside the transaction's function, so it starts empty there and cannot hold
    // movements from an earlier run.
    const Context em_lote =
        tx.WithValue<LoteCompartilhado>(kLoteDeMovimentos, std::make_shared<LoteDeMovimentos>());
    // Two debits of 30 and 20 on a register at 100 leave 70 and then 50. Without the batch in the
    // context both would start from 100, since neither is stored yet.
    return server_.Save(em_lote, std::move(estornos)).status();
  });
  if (!st.ok()) {
    log::Error("Erro ao estornar movimento de caixa", {{"conta", conta.id()}, log::Err(st)});
    return st;
  }
  return absl::OkStatus();
}

// The handlers capture `this`, so the service has to outlive its subscriptions on the bus.
absl::Status MovimentoCaixaService::AssinaEventos(eventbus::Service& bus) const {
  if (auto st = bus.Subscribe({"EVENT_CAIXA_UPDATE"}, "movimentocaixaUpdateCaixa", true,
                              [this](const Context& ctx, const eventbus::Message& m) {
                                absl::Status alterado = AoAlterarCaixa(ctx, m.Data);
                                // Acknowledged only after success. A failure is returned without
                                // it, so the message does not count as handled.
                                if (alterado.ok()) m.Ack();
                                return alterado;
                              });
      !st.ok())
    return st;
  // A cancellation and a payment's removal reverse their own postings before
  // they publish: only a deleted account leaves postings standing.
  return bus.Subscribe({"EVENT_CONTAS_DELETE"}, "cashflow", true,
                       [this](const Context& ctx, const eventbus::Message& m) {
                         std::string motivo;
                         // The reason is optional; without the attribute the reversals are stored
                         // with an empty one.
                         if (const auto* a = m.Attrs(); a && a->count("reason"))
                           motivo = a->at("reason");
                         auto st = AoEstornarConta(ctx, m.Data, motivo);
                         if (st.ok()) m.Ack();
                         return st;
                       });
}

// Stops at the first method that cannot be registered and returns its error. `Create` is not among
// them and has `RegistraCriacaoTravada`.
absl::Status MovimentoCaixaService::Register(api::MethodTable& table) const {
  const std::string kServico = "/movimentocaixa.MovimentoCaixaService/";
  using Self = MovimentoCaixaService;
  if (auto st = api::HandleMember(table, kServico + "GetSaldo", this, &Self::GetSaldo); !st.ok())
    return st;
  if (auto st = api::HandleMember(table, kServico + "TransferenciaCaixa", this,
                                  &Self::TransferenciaCaixa);
      !st.ok())
    return st;
  return api::HandleMember(table, kServico + "BatchUpdate", this, &Self::BatchUpdate);
}

void Vizinhos::Notifica(const Context& ctx, notification::Input aviso) const {
  // The notifier given to this object has priority, and the return keeps the notice from going out
  // a second time through the general one.
  if (notificador) {
    notificador->Notify(ctx, std::move(aviso));
    return;
  }
  notification::Notificador().Notify(ctx, std::move(aviso));
}

}  // namespace dv::financeiro
