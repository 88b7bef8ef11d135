/*
 * Issues store-credit notes, spends or restores their balance and builds their print data.
 * Creation and update pass through hooks on the generated server, which number a new note and
 * limit what an update may change, while a use goes through RegistraUtilizacao: it resolves the
 * note's id, takes the lock, reads the note again and applies the use in a transaction. The
 * available balance is derived from the value and the amount used, so code that changes either
 * must run InputParse before storing.
 */
#include "apps/financeiro/contas/carta_credito.h"

#include <random>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/app/origins.h"
#include "apps/financeiro/contas/valores.h"
#include "base/log.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/time.h"

namespace dv::cartacredito {
namespace {

using ::cartacredito::CartaCredito;

// Tries before a creation gives up on a printed code of its own.
constexpr int kSorteiosDoCodigo = 50;

// Padding keeps the leading zeros, so a draw of 42 gives "000042". Each thread has its own
// generator, which avoids sharing its state without a lock.
std::string SeisDigitos() {
  thread_local std::mt19937 gerador{std::random_device{}()};
  std::uniform_int_distribution<int> d(0, 999999);
  return absl::StrFormat("%06d", d(gerador));
}

// Turns "587971" into "587-971", the form that is stored and searched. The input needs at least
// three characters, or the second substr throws; this also binds an injected sorteiaCodigo.
std::string CodigoImpresso(const std::string& seis) {
  return absl::StrCat(seis.substr(0, 3), "-", seis.substr(3));
}

}  // namespace

absl::StatusOr<std::shared_ptr<ServicoCartaCredito>> ServicoCartaCredito::New(
    DependenciasDaCarta d) {
  if (!d.store) return absl::InvalidArgumentError("serviço de cartas de crédito sem os dados");
  if (!d.sequencial) {
    return absl::InvalidArgumentError("serviço de cartas de crédito sem a numeração");
  }
  // RegistraUtilizacao depends on the record lock, so a store that cannot lock is refused at
  // construction rather than at the first use.
  if (dynamic_cast<dao::Locker*>(d.store.get()) == nullptr) {
    return absl::InvalidArgumentError("o banco das cartas de crédito não trava registro");
  }
  crud::Options opcoes;
  opcoes.bus = d.barramento;
  auto server = NewCartaCreditoServer(d.store, std::move(opcoes));
  if (!server.ok()) return server.status();
  // The server was built from d.store above, before d is moved away here.
  std::shared_ptr<ServicoCartaCredito> s(new ServicoCartaCredito(std::move(d), *std::move(server)));
  // Hooks go in only once the object is at its final address, because the creation hook keeps a
  // raw pointer to it.
  s->InstalaGanchos();
  return s;
}

void ServicoCartaCredito::InstalaGanchos() {
  // The service owns the server its hooks live in.
  const ServicoCartaCredito* self = this;
  server_.SetOnInputParse([](const Context&, CartaCredito& c) { InputParse(c); });
  server_.SetOnBeforeCreate(
      [self](const Context& ctx, ::cartacredito::CreateCartaCreditoRequest& req)
          -> absl::StatusOr<std::unique_ptr<::cartacredito::CreateCartaCreditoResponse>> {
        if (auto st = self->Numera(ctx, *req.mutable_cartacredito()); !st.ok()) return st;
        return nullptr;
      });
  // The balance and its history move only through RegistraUtilizacao.
  server_.SetOnBeforeUpdate(
      [](const Context&, CartaCredito& armazenada, ::cartacredito::UpdateCartaCreditoRequest& req)
          -> absl::StatusOr<std::unique_ptr<::cartacredito::UpdateCartaCreditoResponse>> {
        // Only person, remarks, due date and value are copied from the request; number, code,
        // amount used and history keep their stored values.
        const CartaCredito& r = req.cartacredito();
        *armazenada.mutable_pessoa() = r.pessoa();
        armazenada.set_obs(r.obs());
        if (r.has_vencimento()) {
          *armazenada.mutable_vencimento() = r.vencimento();
        } else {
          armazenada.clear_vencimento();
        }
        armazenada.set_valor(r.valor());
        // Recomputes the balance for the new value: with 30 used, raising the value from 100 to
        // 150 moves the balance from 70 to 120, and lowering it to 20 gives 0, not -10.
        InputParse(armazenada);
        return nullptr;
      });
}

void ServicoCartaCredito::InputParse(CartaCredito& c) {
  auto* p = c.mutable_pessoa();
  p->set_nome(str::UpperNoSpaceNoAccent(p->nome()));
  c.set_obs(str::UpperNoSpaceNoAccent(c.obs()));
  c.set_valordisponivel(std::max(0.0, c.valor() - c.valorutilizado()));
}

// Completes a new note before it is created, overwriting whatever the request sent for author,
// dates, usage, number and code. Usage is reset before InputParse so that the balance starts equal
// to the value. The number is drawn before the code, so a failure in the code search leaves a
// drawn number without a note.
absl::Status ServicoCartaCredito::Numera(const Context& ctx, CartaCredito& c) const {
  const absl::Time agora = Agora();
  const models::AppContext app = models::GetAppContext(ctx);
  *c.mutable_createdat() = contas::ParaTimestamp(agora);
  *c.mutable_updatedat() = contas::ParaTimestamp(agora);
  c.set_userid(app.UserId);
  c.set_username(app.UserFullName);
  // A new note has spent nothing yet.
  c.set_valorutilizado(0);
  c.clear_historico();
  InputParse(c);
  ::sequencial::GetNextRequest seq;
  seq.set_id(kSequenciaCartaCredito);
  seq.set_quantity(1);
  auto numero = d_.sequencial->GetNext(ctx, seq);
  if (!numero.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao gerar o número da carta de crédito: ", numero.status().message()));
  }
  c.set_numero(numero->number());
  // Only a code already in use leads to another draw; a failed query ends the creation at once.
  // One match is enough to reject a code, hence the limit of 1.
  for (int i = 0; i < kSorteiosDoCodigo; ++i) {
    const std::string codigo =
        CodigoImpresso(d_.sorteiaCodigo ? d_.sorteiaCodigo() : SeisDigitos());
    ::Filter f;
    f.set_limit(1);
    filter::Builder(&f).Eq("codigo", codigo);
    auto iguais = d_.store->List(ctx, f);
    if (!iguais.ok()) return iguais.status();
    if (iguais->empty()) {
      c.set_codigo(codigo);
      return absl::OkStatus();
    }
  }
  return absl::InternalError("não foi possível gerar um código livre para a carta de crédito");
}

// Applies a use without checking the balance, which the caller must have done. On a note of 100
// with 30 used, a use of 20 records 50 remaining and leaves 50 used and 50 available; a return of
// -20 records 90 remaining and leaves 10 used.
void ServicoCartaCredito::CalculaHistorico(const Context& ctx, CartaCredito& c, double valor,
                                           absl::Time agora) {
  ::cartacredito::Historico h;
  h.set_id(str::Uuid());
  h.set_usuario(models::GetAppContext(ctx).UserFullName);
  h.set_valorutilizado(valor);
  // Reads the balance from before this use, so it must come ahead of the InputParse below, which
  // recomputes it.
  h.set_saldorestante(c.valordisponivel() - valor);
  *h.mutable_createdat() = contas::ParaTimestamp(agora);
  c.set_valorutilizado(c.valorutilizado() + valor);
  InputParse(c);
  *c.add_historico() = std::move(h);
}

// Resolves the request to a note id, preferring id, then printed code, then number. Only the id is
// returned, because the balance has to be read again under the lock.
absl::StatusOr<std::string> ServicoCartaCredito::IdDaCarta(
    const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) const {
  if (!req.id().empty()) {
    auto lida = d_.store->Get(ctx, req.id());
    if (!lida.ok()) {
      // A missing record is recognised by the store's own error, by the status code or by the
      // message text, so that all three give the same answer to the caller.
      if (dv::Is(lida.status(), dao::ErrRecordNotFound) || absl::IsNotFound(lida.status()) ||
          absl::StrContains(lida.status().message(), "not found")) {
        return absl::NotFoundError(kCartaNaoEncontrada);
      }
      return lida.status();
    }
    const auto* c = dynamic_cast<const CartaCredito*>(lida->get());
    if (c == nullptr || c->id().empty()) return absl::NotFoundError(kCartaNaoEncontrada);
    return c->id();
  }
  if (req.codigo().empty()) {
    if (req.numero() == 0) return absl::InvalidArgumentError(kInformeOCodigo);
    // Spending needs what is printed on the note; its number is on every list.
    if (req.valor() > 0) return absl::InvalidArgumentError(kNumeroNaoGasta);
  }
  ::Filter f;
  f.set_limit(1);
  if (!req.codigo().empty()) {
    filter::Builder(&f).Eq("codigo", req.codigo());
  } else {
    filter::Builder(&f).Eq("numero", req.numero());
  }
  auto lista = d_.store->List(ctx, f);
  if (!lista.ok()) return lista.status();
  if (lista->empty()) return absl::NotFoundError(kCartaNaoEncontrada);
  const auto& c = static_cast<const CartaCredito&>(*lista->front());
  if (c.id().empty()) return absl::NotFoundError(kCartaNaoEncontrada);
  return c.id();
}

absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> ServicoCartaCredito::RegistraUtilizacao(
    const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) const {
  if (req.valor() == 0) return absl::InvalidArgumentError(kValorZero);
  // NaN would pass the other checks, since it is neither equal to 0, below 0 nor greater than the
  // balance.
  if (!std::isfinite(req.valor())) return absl::InvalidArgumentError(kValorZero);
  if (req.valor() < 0 && !(app::ChamadaDoSistema(ctx, d_.tokenInterno, true) &&
                           app::UsuarioRepassado(ctx, d_.tokenInterno).empty())) {
    return absl::PermissionDeniedError(kDevolucaoSoPeloEstorno);
  }
  auto id = IdDaCarta(ctx, req);
  if (!id.ok()) return id.status();
  // The note's lock before the transaction: of two uses at once the second
  // reads the balance the first stored.
  auto trava = dao::Trava::Toma(*d_.store, ctx, *id);
  if (!trava.ok()) return trava.status();
  CartaCredito carta;
  absl::Status st =
      d_.store->RunInTransaction(trava->Ctx(), [&](const Context& tx) -> absl::Status {
        // The note is read inside the lock and the transaction; nothing from the earlier lookup
        // except the id is reused.
        auto lida = d_.store->Get(dao::ForUpdate(tx), *id);
        if (!lida.ok()) {
          if (dv::Is(lida.status(), dao::ErrRecordNotFound)) {
            return absl::NotFoundError(kCartaNaoEncontrada);
          }
          return lida.status();
        }
        const auto* c = dynamic_cast<const CartaCredito*>(lida->get());
        if (c == nullptr || c->id().empty()) return absl::NotFoundError(kCartaNaoEncontrada);
        carta = *c;
        // Must run before CalculaHistorico, whose floor at 0 would hide an overdraft in the
        // balance. With 50 available, 50 passes and leaves 0, while 50.01 is refused; a negative
        // value passes, as the balance is not below 0.
        if (req.valor() > carta.valordisponivel()) {
          return absl::InvalidArgumentError(kSaldoInsuficiente);
        }
        const absl::Time agora = Agora();
        CalculaHistorico(ctx, carta, req.valor(), agora);
        *carta.mutable_updatedat() = contas::ParaTimestamp(agora);
        return d_.store->Update(tx, carta, {});
      });
  if (!st.ok()) return st;
  ::cartacredito::RegistraUtilizacaoResponse out;
  *out.mutable_cartacredito() = std::move(carta);
  return out;
}

absl::StatusOr<::cartacredito::PrintCartaCreditoResponse> ServicoCartaCredito::Print(
    const Context& ctx, const ::cartacredito::PrintCartaCreditoRequest& req) const {
  ::cartacredito::ListCartaCreditoRequest lr;
  for (const auto& id : req.ids()) lr.add_ids(id);
  auto lista = server_.List(ctx, lr);
  if (!lista.ok()) return lista.status();
  // An empty id list is refused whatever List returned, so a print needs a note that was asked
  // for.
  if (req.ids_size() == 0 || lista->cartacreditolist_size() == 0) {
    return absl::NotFoundError("Carta de credito nao encontrada");
  }
  org::Org org = models::GetOrgFromContext(ctx);
  // Drops any embedded logo, so the print carries only one fetched now from the logo link; if the
  // fetch fails, the print goes out without a logo.
  org.clear_logobase64();
  if (!org.logolink().empty() && d_.logo) {
    auto logo = d_.logo(ctx, org.logolink());
    if (logo.ok()) org.set_logobase64(*logo);
  }
  std::string org_json, carta_json;
  google::protobuf::util::JsonPrintOptions o;
  if (auto st = google::protobuf::util::MessageToJsonString(org, &org_json, o); !st.ok()) {
    return absl::InternalError(st.ToString());
  }
  if (auto st =
          google::protobuf::util::MessageToJsonString(lista->cartacreditolist(0), &carta_json, o);
      !st.ok()) {
    return absl::InternalError(st.ToString());
  }
  nlohmann::json doc;
  doc["Org"] = nlohmann::json::parse(org_json);
  // The company's people and sessions are no print's business.
  doc["Org"].erase("users");
  doc["Data"] = nlohmann::json::parse(carta_json);
  auto texto = timezone::MarshalJSONWithTimezoneIndent(doc, "", "");
  if (!texto.ok()) return absl::InternalError(texto.status().message());
  ::cartacredito::PrintCartaCreditoResponse out;
  out.mutable_response()->set_data(*texto);
  return out;
}

}  // namespace dv::cartacredito
