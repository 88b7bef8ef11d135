/*
 * Stores fuelling records, which arrive either in batches from an agent through Recebe or one by
 * one from a sync call through Registra. New builds the CRUD server both write through, with hooks
 * that fill defaults, validate, and refuse updates and deletes. Recebe looks up what is already
 * stored, loads the registries once, then completes and creates each record in turn. Registra
 * takes the record's lock before it reads and creates. In both, a repeated key at creation settles
 * what the earlier lookup could not see.
 */
#include "apps/posto/abastecimento.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "api/gateway.h"
#include "apps/posto/pista.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::posto {
namespace {

using ::abastecimento::Abastecimento;

// Volumes and meter readings are doubles, so equality needs a margin. 20.0004 counts as the same
// as 20.000, while 20.001 does not.
constexpr double kTolerancia = 0.0005;

// The predicate the constructor of AbastecimentoComFila hands to FilaDe. A pending record answers
// false.
bool Final(const Abastecimento& a) {
  return a.situacao() == ::abastecimento::SITUACAO_VENDIDO ||
         a.situacao() == ::abastecimento::SITUACAO_AFERICAO;
}

// Decides whether a resent record is a repeat or a conflict. Price, value and time are not
// compared, so a difference there still counts as the same fuelling. A NaN on either side makes
// the comparison false and so a conflict.
bool MesmoAbastecimento(const Abastecimento& guardado, const Abastecimento& postado) {
  return guardado.num_bico() == postado.num_bico() &&
         std::fabs(guardado.volume() - postado.volume()) < kTolerancia &&
         std::fabs(guardado.encerrante_final() - postado.encerrante_final()) < kTolerancia;
}

// Used on the registry's tags and on the agent's, so that " ab12" and "AB12" meet under one map
// key.
std::string NormalizaTag(std::string_view tag) { return str::ToUpper(str::TrimSpace(tag)); }

}  // namespace

// ChaveUnicaDaOrigem repeats this name and field, as ChaveUnicaDaReserva does for the reservation
// key. Change each pair together.
dao::sqlitejson::Options::Indice ChaveDaOrigem() {
  return {"abastecimento_origem", {"origemId"}, true};
}

dao::sqlitejson::Options::Indice ChaveDaReserva() {
  return {"abastecimento_reserva", {"abastecimentoId"}, true};
}

dao::ChaveUnica ChaveUnicaDaOrigem() { return {"abastecimento_origem", {"origemId"}, {}}; }

dao::ChaveUnica ChaveUnicaDaReserva() { return {"abastecimento_reserva", {"abastecimentoId"}, {}}; }

AbastecimentoComFila::AbastecimentoComFila(std::shared_ptr<dao::Crud> store,
                                           FilaDeAbastecimentos fila)
    : GravacaoComFila(std::move(store), FilaDe<Abastecimento>(std::move(fila), &Final)) {}

// ---- the service ------------------------------------------------------------------

absl::StatusOr<std::shared_ptr<ServicoDeAbastecimentos>> ServicoDeAbastecimentos::New(
    std::shared_ptr<dao::Crud> dao, CadastrosDaPista cadastros, std::function<absl::Time()> agora) {
  // Only these three are set here; the other dependencies keep their defaults. Callers that need
  // them use the overload below.
  DependenciasDeAbastecimentos d;
  d.dao = std::move(dao);
  d.cadastros = std::move(cadastros);
  d.agora = std::move(agora);
  return New(std::move(d));
}

absl::StatusOr<std::shared_ptr<ServicoDeAbastecimentos>> ServicoDeAbastecimentos::New(
    DependenciasDeAbastecimentos d) {
  crud::Options leve;
  leve.light = true;
  auto servidor = crud::CrudServer::New("abastecimento.AbastecimentoService", d.dao, leve);
  if (!servidor.ok()) return servidor.status();
  std::shared_ptr<ServicoDeAbastecimentos> s(new ServicoDeAbastecimentos());
  s->servidor_ = *servidor;
  // Moved only now because the server above was still built from d.dao.
  s->d_ = std::move(d);
  // The hook keeps a plain pointer. The service holds the server, so a shared_ptr inside its hook
  // would form a cycle and neither would be freed.
  ServicoDeAbastecimentos* self = s.get();
  auto& srv = *s->servidor_;
  srv.OnInputParse = [self](const Context& ctx, google::protobuf::Message& m) {
    self->InputParse(ctx, static_cast<Abastecimento&>(m));
  };
  srv.OnValidate = [](const Context&, validation::Validation& v,
                      const google::protobuf::Message& m) -> absl::Status {
    const auto& a = static_cast<const Abastecimento&>(m);
    v.IsFilled("Origem", a.origem_id(), 1, 120);
    v.IsFilled("Marca da automação", a.marca(), 1, 40);
    if (a.num_bico() <= 0) v.AddMessage("Número do bico inválido");
    // Not finite is no volume either.
    if (!(a.volume() > 0) || !std::isfinite(a.volume()))
      v.AddMessage("Volume do abastecimento precisa ser maior que zero");
    // Zero passes, unlike for the volume: a record may come without price or value.
    if (a.preco_unitario() < 0 || a.valor_total() < 0)
      v.AddMessage("Preço e valor do abastecimento não podem ser negativos");
    if (a.encerrante_inicial() < 0 || a.encerrante_final() < 0)
      v.AddMessage("Encerrante não pode ser negativo");
    // An unset message field reads as a default timestamp, so presence is tested before validity.
    if (!a.has_data_hora() || !types::TimestampValido(a.data_hora()))
      v.AddMessage("Data e hora do abastecimento não informadas");
    return absl::OkStatus();
  };
  // Refuses each update made through this server, whatever it changes, and OnBeforeDelete does the
  // same for removals.
  srv.OnBeforeUpdate = [](const Context&, google::protobuf::Message&,
                          google::protobuf::Message&) -> absl::StatusOr<crud::MessagePtr> {
    return absl::PermissionDeniedError("Abastecimento não pode ser alterado");
  };
  srv.OnBeforeDelete = [](const Context&, google::protobuf::Message&) -> absl::Status {
    return absl::PermissionDeniedError("Abastecimento não pode ser excluído");
  };
  srv.OnBeforeList = [](Context&, google::protobuf::Message& m) -> absl::Status {
    auto& req = static_cast<::abastecimento::ListAbastecimentoRequest&>(m);
    // The free search text matches the start of the product name; left empty, it adds no
    // condition.
    if (!req.filter().main().empty())
      filter::Builder(req.mutable_filter()).StartsWith("produtoNome", req.filter().main());
    return absl::OkStatus();
  };
  return s;
}

// Sent values win where they are usable: a valid created_at and a filled user survive, so a record
// that already has them keeps its first time and author. Only updated_at is overwritten on each
// pass.
void ServicoDeAbastecimentos::InputParse(const Context& ctx, Abastecimento& a) const {
  a.set_origem_id(str::TrimSpace(a.origem_id()));
  a.set_marca(str::TrimSpace(a.marca()));
  a.set_num_bomba(str::TrimSpace(a.num_bomba()));
  a.set_num_tanque(str::TrimSpace(a.num_tanque()));
  if (a.situacao() == ::abastecimento::SITUACAO_UNSPECIFIED)
    a.set_situacao(::abastecimento::SITUACAO_PENDENTE);
  if (a.tipo() == ::abastecimento::TIPO_UNSPECIFIED) a.set_tipo(::abastecimento::TIPO_NORMAL);
  // Read once, so a new record gets the same instant in created_at and updated_at.
  const absl::Time agora = Agora();
  if (!a.has_created_at() || !types::TimestampValido(a.created_at()))
    types::SetTimestamp(agora, a.mutable_created_at());
  types::SetTimestamp(agora, a.mutable_updated_at());
  const user::User u = models::GetUserFromContext(ctx);
  if (a.user_id().empty()) a.set_user_id(u.id());
  if (a.user_name().empty()) a.set_user_name(u.name());
}

absl::StatusOr<::abastecimento::ListAbastecimentoResponse> ServicoDeAbastecimentos::List(
    const Context& ctx, const ::abastecimento::ListAbastecimentoRequest& req) {
  auto r = servidor_->List(ctx, req);
  if (!r.ok()) return r.status();
  return static_cast<const ::abastecimento::ListAbastecimentoResponse&>(**r);
}

// Sorts the batch into aceitos and recusas by origem_id. A bad record costs only itself, while an
// error status ends the call without telling which records were already stored.
absl::StatusOr<::abastecimento::RecebeResponse> ServicoDeAbastecimentos::Recebe(
    const Context& ctx, const ::abastecimento::RecebeRequest& req) {
  if (auto st = ExigeAgente(ctx); !st.ok()) return st;
  const std::string org_id = models::GetOrgFromContext(ctx).id();
  if (org_id.empty()) return absl::InternalError(kSemOrganizacao);
  ::abastecimento::RecebeResponse out;
  // Answers before any lookup, so the query below never gets a limit of zero.
  if (req.abastecimentos_size() == 0) return out;

  std::vector<Abastecimento> lote(req.abastecimentos().begin(), req.abastecimentos().end());
  std::vector<std::string> origens;
  for (auto& a : lote) {
    if (a.marca().empty()) a.set_marca(req.marca());
    origens.push_back(a.origem_id());
  }
  std::map<std::string, Abastecimento> guardados;
  {
    ::Filter f;
    // The batch size is enough because origemId is a unique key: each id sent has at most one
    // stored record.
    f.set_limit(static_cast<int64_t>(lote.size()));
    filter::Builder(&f).InStrings("origemId", origens);
    auto lidos = servidor_->dao().List(ctx, f);
    if (!lidos.ok())
      return Interno("falha ao consultar abastecimentos já recebidos: ", lidos.status());
    for (const auto& r : *lidos) {
      const auto& a = static_cast<const Abastecimento&>(*r);
      guardados.emplace(a.origem_id(), a);
    }
  }

  // The registries, once for the batch and before anything is stored.
  if (!d_.cadastros.bicos)
    return absl::InternalError("abastecimento: client de bicos indisponível");
  std::map<int32_t, ::bico::Bico> bicos;
  {
    ::bico::ListRequest lr;
    lr.mutable_filter()->set_limit(500);
    auto r = d_.cadastros.bicos(ctx, lr);
    // NotFound counts as an empty registry, not as a failure. The new records are then still
    // created, each with a bloqueio.
    if (!r.ok() && !absl::IsNotFound(r.status()))
      return Interno("falha ao consultar o cadastro de bicos: ", r.status());
    if (r.ok())
      for (const auto& b : r->bico_list()) bicos[b.numero()] = b;
  }
  std::map<std::string, ::frentista::Frentista> frentistas;
  // The attendants' client is needed only if some record carries a code that is not empty once
  // normalised; a batch without codes works without that client.
  if (std::any_of(lote.begin(), lote.end(), [](const Abastecimento& a) {
        return !NormalizaIdentificador(a.frentista_codigo()).empty();
      })) {
    if (!d_.cadastros.frentistas)
      return absl::InternalError("abastecimento: client de frentistas indisponível");
    ::frentista::ListRequest lr;
    lr.mutable_filter()->set_limit(1000);
    filter::Builder(lr.mutable_filter()).Eq("ativo", true);
    auto r = d_.cadastros.frentistas(ctx, lr);
    if (!r.ok() && !absl::IsNotFound(r.status()))
      return Interno("falha ao consultar o cadastro de frentistas: ", r.status());
    if (r.ok()) {
      for (const auto& f : r->frentista_list()) {
        const std::string id = NormalizaIdentificador(f.identificador_automacao());
        // Entries without an identifier are left out, so a record with no code can't match one of
        // them.
        if (!id.empty()) frentistas[id] = f;
      }
    }
  }
  std::map<std::string, ::veiculo::Veiculo> veiculos;
  // A set, so a tag used by several records is asked for once and counted once in the limit.
  std::set<std::string> tags;
  for (const auto& a : lote) {
    if (std::string t = NormalizaTag(a.veiculo_tag()); !t.empty()) tags.insert(t);
  }
  if (!tags.empty()) {
    if (!d_.cadastros.veiculos)
      return absl::InternalError("abastecimento: client de veículos indisponível");
    ::veiculo::ListRequest lr;
    lr.mutable_filter()->set_limit(static_cast<int64_t>(tags.size()));
    filter::Builder(lr.mutable_filter())
        .InStrings("tag", std::vector<std::string>(tags.begin(), tags.end()))
        .Eq("ativo", true);
    auto r = d_.cadastros.veiculos(ctx, lr);
    if (r.ok()) {
      for (const auto& v : r->veiculo_list()) {
        if (std::string t = NormalizaTag(v.tag()); !t.empty()) veiculos[t] = v;
      }
    } else if (grpcutil::ErrorIsBusinessRule(r.status()) || absl::IsPermissionDenied(r.status())) {
      // The vehicle is optional data: a business refusal or a denied permission costs the batch
      // only its vehicle fields. The same answer from the nozzle or attendant registry ends the
      // call.
      log::Warn("abastecimento: veículos da tag não consultados; o lote segue sem veículo",
                {log::Err(r.status())});
    } else if (!absl::IsNotFound(r.status())) {
      return Interno("falha ao consultar os veículos da tag: ", r.status());
    }
  }

  for (auto& a : lote) {
    if (auto g = guardados.find(str::TrimSpace(a.origem_id())); g != guardados.end()) {
      // A resend of the same fuelling is accepted again so the agent can tick it off. With other
      // data it is refused and the stored record stays as it was.
      if (MesmoAbastecimento(g->second, a)) {
        out.add_aceitos(a.origem_id());
      } else {
        auto* r = out.add_recusas();
        r->set_origem_id(a.origem_id());
        r->set_motivo(kJaRecebidoComOutrosDados);
      }
      continue;
    }
    // The registries own these fields: whatever the agent sent is replaced.
    if (auto b = bicos.find(a.num_bico()); b == bicos.end()) {
      // An unknown nozzle is no reason to refuse: the record goes on to be created and carries the
      // problem in bloqueio.
      a.set_bloqueio(absl::StrFormat("Bico %d não está cadastrado", a.num_bico()));
    } else {
      // Set even when the registry's product is empty, so the check below judges the registry and
      // not a product the agent sent.
      a.set_produto_id(b->second.produto_id());
      a.set_produto_nome(b->second.produto_nome());
      // Pump and tank differ from the product: where the registry leaves them empty, the agent's
      // values stay.
      if (!b->second.num_bomba().empty()) a.set_num_bomba(b->second.num_bomba());
      if (!b->second.num_tanque().empty()) a.set_num_tanque(b->second.num_tanque());
      if (a.produto_id().empty())
        a.set_bloqueio(absl::StrFormat("Bico %d está cadastrado sem produto", a.num_bico()));
    }
    a.set_frentista_codigo(NormalizaIdentificador(a.frentista_codigo()));
    // Cleared before the lookup, so a code that matches nobody leaves no id or name from the
    // agent. The normalised code itself is kept.
    a.clear_frentista_id();
    a.clear_frentista_nome();
    if (auto f = frentistas.find(a.frentista_codigo());
        !a.frentista_codigo().empty() && f != frentistas.end()) {
      a.set_frentista_id(f->second.pessoa_id());
      a.set_frentista_nome(f->second.pessoa_nome());
    }
    a.set_veiculo_tag(NormalizaTag(a.veiculo_tag()));
    a.clear_posto_veiculo_id();
    a.clear_posto_placa();
    if (auto v = veiculos.find(a.veiculo_tag()); !a.veiculo_tag().empty() && v != veiculos.end()) {
      a.set_posto_veiculo_id(v->second.id());
      a.set_posto_placa(v->second.placa());
    }
    // Derived from the type alone, so a batch can't bring in a record already marked as sold. A
    // calibration starts in SITUACAO_AFERICAO, which Final accepts at once.
    a.set_situacao(a.tipo() == ::abastecimento::TIPO_AFERICAO ? ::abastecimento::SITUACAO_AFERICAO
                                                              : ::abastecimento::SITUACAO_PENDENTE);
    ::abastecimento::CreateAbastecimentoRequest cr;
    *cr.mutable_abastecimento() = a;
    auto criado = servidor_->Create(ctx, cr);
    if (criado.ok()) {
      out.add_aceitos(a.origem_id());
      // Only a record created by this call is announced, in the form the server answered and not
      // as the agent sent it. The accepted repeats stay silent.
      Broadcast(d_.tempoReal.get(), org_id, "abastecimento",
                static_cast<const ::abastecimento::CreateAbastecimentoResponse&>(**criado)
                    .abastecimento(),
                Agora());
    } else if (ChaveRepetida(criado.status())) {
      // The key was taken after the lookup above, by a parallel call or by an earlier record of
      // this same batch, since guardados is not updated in the loop. It is accepted without
      // comparing the data.
      out.add_aceitos(a.origem_id());
    } else if (grpcutil::ErrorIsBusinessRule(criado.status())) {
      auto* r = out.add_recusas();
      r->set_origem_id(a.origem_id());
      r->set_motivo(RpcErrorText(criado.status()));
    } else {
      // Stops the batch, but the records created so far remain. Sending the whole batch again is
      // fine: those are then found as repeats and accepted.
      return criado.status();
    }
  }
  return out;
}

absl::StatusOr<::abastecimento::RegistraResponse> ServicoDeAbastecimentos::Registra(
    const Context& ctx, const ::abastecimento::RegistraRequest& req) {
  // Checked before the request is read, so other callers learn nothing about the record.
  if (!models::IsSyncRequest(ctx, d_.tokenInterno))
    return absl::PermissionDeniedError("Esta operação é exclusiva da sincronização");
  if (!req.has_abastecimento() || req.abastecimento().id().empty())
    return absl::InvalidArgumentError("Abastecimento sem identificador");
  const Abastecimento& vindo = req.abastecimento();
  // Repeats of one upload meet at the record's lock: the later one finds the
  // earlier one's record and answers it, instead of a duplicate refusal.
  auto lido = Trava(ctx, vindo.id());
  if (!lido.ok()) return lido.status();
  ::abastecimento::RegistraResponse out;
  // The stored record is the answer even if the one sent differs; nothing is compared or
  // overwritten.
  if (const auto* guardado = lido->Como<Abastecimento>()) {
    *out.mutable_abastecimento() = *guardado;
    return out;
  }
  ::abastecimento::CreateAbastecimentoRequest cr;
  *cr.mutable_abastecimento() = vindo;
  // Runs with the context that came from Trava, not the caller's, which ties the creation to the
  // lock taken above.
  auto criado = servidor_->Create(lido->Ctx(), cr);
  if (!criado.ok()) {
    // The id was just found to be free, so the clash is on another key, such as an origin stored
    // under a different id. Recebe accepts a repeated key, but here the sender's record would not
    // exist under its id, so it is refused.
    if (ChaveRepetida(criado.status()))
      return absl::FailedPreconditionError(absl::StrFormat(
          "Abastecimento de origem %s já registrado por outro caminho", vindo.origem_id()));
    return criado.status();
  }
  *out.mutable_abastecimento() =
      static_cast<const ::abastecimento::CreateAbastecimentoResponse&>(**criado).abastecimento();
  return out;
}

absl::Status ServicoDeAbastecimentos::RegistraRotas(api::MethodTable& t, api::Mux& mux) {
  using namespace ::abastecimento;
  // Of the standard methods only reading is exposed. Creation goes through Recebe and Registra,
  // which do their own checks first.
  if (auto st = servidor_->Register(t, api::Transports::kAll, {"Get", "List"}); !st.ok()) return st;
  // The handlers capture this, so the service must outlive the table. Each later step runs only
  // while st is OK, which keeps the first error for the return below.
  auto st = t.Handle<RecebeRequest, RecebeResponse>(
      "/abastecimento.AbastecimentoService/Recebe",
      [this](Context& c, const RecebeRequest& r) { return Recebe(c, r); });
  if (st.ok()) {
    st = t.Handle<ReservaRequest, ReservaResponse>(
        "/abastecimento.AbastecimentoService/Reserva",
        [this](Context& c, const ReservaRequest& r) { return Reserva(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<AfericaoRequest, AfericaoResponse>(
        "/abastecimento.AbastecimentoService/Afericao",
        [this](Context& c, const AfericaoRequest& r) { return Afericao(c, r); });
  }
  if (st.ok()) {
    st = t.Handle<ResumoPorBicoRequest, ResumoPorBicoResponse>(
        "/abastecimento.AbastecimentoService/ResumoPorBico",
        [this](Context& c, const ResumoPorBicoRequest& r) { return ResumoPorBico(c, r); });
  }
  // No route leads to it: the schema binds none.
  if (st.ok()) {
    st = t.Handle<RegistraRequest, RegistraResponse>(
        "/abastecimento.AbastecimentoService/Registra",
        [this](Context& c, const RegistraRequest& r) { return Registra(c, r); });
  }
  if (!st.ok()) return st;
  // Comes after the real handlers, so that it covers just the service's methods that have none.
  // The mux gets the service last, once the table is complete.
  if (auto st2 = api::RegisterUnimplemented(t, servidor_->service()); !st2.ok()) return st2;
  return mux.RegisterService(t, servidor_->service());
}

}  // namespace dv::posto
