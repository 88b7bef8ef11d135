/*
 * Builds the forecourt of the terminal and puts it on the API. New wraps one SQLite database in a
 * store per kind of record, turns the dependencies into the functions and handles that posto::Liga
 * takes, and keeps the services Liga gives back. A missing optional part, the clock aside, becomes
 * an entry of nao_aqui with its reason, and the rest still starts. GetApp later registers those
 * services on the method table and the mux, with nozzles and attendants cut down to their lists.
 * Its callback uses the members New filled, so it can run only on an object New returned and while
 * that object lives.
 */
#include "apps/pdv/pista_local.h"

#include "absl/strings/str_cat.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/ligacao.h"
#include "apps/posto/medicao/medicao.pb.h"
#include "apps/posto/pista/pista.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "apps/sync/device/manager.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "filter/builders.h"
#include "types/timestamp.h"

namespace dv::pdv {
namespace {

// A registry the cloud keeps, on the gateway only: its list from the synced
// records, every other operation refused with an internal error.
absl::Status CadastroDaNuvem(const std::shared_ptr<crud::CrudServer>& s, api::MethodTable& t,
                             api::Mux& mux) {
  // List alone goes to the CRUD server, which leaves the other method names free for the refusing
  // handlers bound below.
  if (auto st = s->Register(t, api::Transports::kGatewayOnly, {"List"}); !st.ok()) return st;
  // Looked up by full name among the descriptors linked into the program; a server without an
  // entity, or a service not linked in, leaves svc null and ends in the error below.
  const auto* svc =
      s->entity()
          ? google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(s->service())
          : nullptr;
  if (!svc) return absl::InternalError(absl::StrCat("serviço desconhecido: ", s->service()));
  // Get is refused along with the changes, so a record is reached through List alone. A method the
  // service does not declare is skipped.
  for (const char* nome : {"Create", "Update", "Delete", "Get"}) {
    const auto* m = svc->FindMethodByName(nome);
    if (!m) continue;
    auto st = t.Register(
        api::FullMethodName(m),
        [](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
          // The request is not looked at: whatever its content, the caller gets this text, which
          // the gateway shows as HTTP 500 with code 13.
          return absl::InternalError(kCadastroDaNuvem);
        },
        api::Transports::kGatewayOnly);
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

// The stored sales documents, as the fuellings' start-up check reads them.
posto::VendasDaPista VendasDaPista(std::shared_ptr<dao::Crud> pedidos) {
  // Both functions hold a shared pointer to the store, so it lives as long as they do.
  posto::VendasDaPista v;
  v.pedido = [pedidos](const Context& ctx,
                       const std::string& id) -> absl::StatusOr<::pedido::Pedido> {
    auto r = pedidos->Get(ctx, id);
    if (!r.ok()) return r.status();
    // A Get that succeeds may still carry a null record; it becomes NotFound here, before the
    // dereference below.
    if (!*r) return absl::NotFoundError("pedido não encontrado");
    return static_cast<const ::pedido::Pedido&>(**r);
  };
  v.comAbastecimentos = [pedidos](
                            const Context& ctx,
                            absl::Time desde) -> absl::StatusOr<std::vector<::pedido::Pedido>> {
    ::Filter f;
    // Newest first under a limit of 1000: with 1200 matching documents, the 200 least recently
    // updated are left out.
    f.set_limit(1000);
    google::protobuf::Timestamp inicio;
    types::SetTimestamp(desde, &inicio);
    filter::Builder(&f)
        .NotNull("produtos[*].postoAbastecimentoIds")
        .Gte("updatedAt", inicio)
        .OrderByDesc("updatedAt");
    auto r = pedidos->List(ctx, f);
    if (!r.ok()) return r.status();
    std::vector<::pedido::Pedido> out;
    for (const auto& m : *r) out.push_back(static_cast<const ::pedido::Pedido&>(*m));
    return out;
  };
  return v;
}

}  // namespace

// Fails with a precondition error instead of giving an empty list, so a caller can tell "not
// available here" from "no vehicle found".
absl::StatusOr<::veiculo::ListResponse> VeiculoLocal::List(const Context&,
                                                           const ::veiculo::ListRequest&) const {
  return absl::FailedPreconditionError(kSemVeiculos);
}

// Returns a complete object or an error; on failure the half-built one is released by its
// unique_ptr.
absl::StatusOr<std::unique_ptr<PistaLocal>> PistaLocal::New(std::shared_ptr<db::Sqlite> banco,
                                                            const ClientesLocais& registros,
                                                            DependenciasDaPistaLocal deps) {
  // Nozzles and attendants are mandatory because GetApp dereferences both without a check; the
  // tanks' registry may be null and is tested further down.
  if (!registros.Bico || !registros.Frentista)
    return absl::InternalError("cadastros da pista não preparados");
  // The constructor is private, out of make_unique's reach, hence the plain new.
  std::unique_ptr<PistaLocal> p(new PistaLocal());
  // A borrowed pointer: the manager must outlive this object, the queue functions below and the
  // relay made in GetApp.
  p->fila_ = deps.fila;

  posto::DependenciasDoPosto d;
  NaoAqui nao_aqui = {
      {"produtos",
       "o preço dos combustíveis muda no sistema: o terminal só recebe os comandos de preço"},
      {"maquininha", "nada no terminal recebe as vendas no cartão nem as vincula a um pedido"}};
  // Fuellings: one per origin; reservations: one per fuelling.
  auto fuellings = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, kColecaoAbastecimentos, ::abastecimento::Abastecimento::default_instance());
  fuellings->option.indices = {posto::ChaveDaOrigem()};
  d.abastecimentos = fuellings;
  auto reservas = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, posto::kColecaoReservas, ::abastecimento::Reserva::default_instance());
  reservas->option.indices = {posto::ChaveDaReserva()};
  d.reservas = reservas;
  d.pistas = std::make_shared<dao::sqlitejson::SQLDatabase>(banco, posto::kColecaoPista,
                                                            ::pista::Pista::default_instance());
  d.comandos = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, kColecaoComandos, ::comando::Comando::default_instance());
  d.medicoes = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, kColecaoMedicoes, ::medicao::Medicao::default_instance());
  // Without a manager the three queue functions stay empty and nao_aqui says why.
  if (sync::Manager* gerente = deps.fila) {
    d.filaDeAbastecimentos = [gerente](const Context& ctx,
                                       const ::abastecimento::Abastecimento& a) {
      return gerente->EnqueueAbastecimento(ctx, a);
    };
    d.filaDeComandos = [gerente](const Context& ctx, const ::comando::Comando& c) {
      return gerente->EnqueueComando(ctx, c);
    };
    d.filaDeMedicoes = [gerente](const Context& ctx, const ::medicao::Medicao& m) {
      return gerente->EnqueueMedicao(ctx, m);
    };
  } else {
    nao_aqui["fila"] = "terminal sem gerente de sincronização: nada vai para a nuvem";
  }
  d.cadastros.bicos =
      posto::ListaDoCadastro<::bico::ListRequest, ::bico::ListResponse>(registros.Bico);
  d.cadastros.frentistas =
      posto::ListaDoCadastro<::frentista::ListRequest, ::frentista::ListResponse>(
          registros.Frentista);
  d.cadastros.veiculos = [](const Context& ctx, const ::veiculo::ListRequest& req) {
    return VeiculoLocal().List(ctx, req);
  };
  if (registros.Tanque)
    d.tanques =
        posto::ListaDoCadastro<::tanque::ListRequest, ::tanque::ListResponse>(registros.Tanque);
  else
    nao_aqui["tanques"] = "sem o cadastro de tanques: nenhuma medição encontra o seu tanque";
  d.credenciais = deps.credencial;
  if (!d.credenciais) nao_aqui["credenciais"] = "sem emissor: o pareamento e a pista falham";
  d.permissoes = deps.permissoes;
  if (!d.permissoes)
    nao_aqui["permissoes"] = "sem grupos de usuários: só as chamadas internas passam";
  d.tokenInterno = deps.tokenInterno;
  if (d.tokenInterno.Vazio())
    nao_aqui["tokenInterno"] = "sem token interno: nenhuma chamada é da sincronização";
  d.barramento = deps.barramento;
  if (!d.barramento)
    nao_aqui["barramento"] = "sem barramento: as medições não publicam e as vendas não chegam";
  if (deps.pedidos)
    d.vendas = VendasDaPista(deps.pedidos);
  else
    nao_aqui["vendas"] = "sem o banco dos pedidos: a conferência da partida não é feita";
  d.tempoReal = deps.tempoReal;
  if (!d.tempoReal) nao_aqui["tempoReal"] = "sem canal das telas: nada é anunciado";
  d.agora = deps.agora;
  // Takes d by move, so d is not read again. The fields of deps were copied into it, which is why
  // the bus is tested below through deps.
  auto servicos = posto::Liga(std::move(d), nao_aqui);
  if (!servicos.ok()) return servicos.status();
  p->servico_ = servicos->abastecimentos;
  if (deps.barramento) {
    // The subscription needs the fuelling service Liga has just made; if it fails, New fails too.
    if (auto st = p->servico_->AssinaEventos(*deps.barramento); !st.ok()) return st;
  }
  p->pista_ = servicos->pista;
  p->servicoDeComandos_ = servicos->comandos;
  p->servicoDeMedicoes_ = servicos->medicoes;
  p->abastecimentos_ = p->servico_->servidor();
  p->comandos_ = p->servicoDeComandos_->servidor();
  p->medicoes_ = p->servicoDeMedicoes_->servidor();
  p->bicos_ = registros.Bico;
  p->frentistas_ = registros.Frentista;
  return p;
}

app::App PistaLocal::GetApp() {
  app::App a;
  a.Name = kNomePistaLocal;
  a.Grpc.Server = [this](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    std::function<void(const ::pista::Pista&)> repasse;
    // Captures the manager's pointer, not this; without a manager the function stays empty and
    // Registra receives it so.
    if (fila_) repasse = [g = fila_](const ::pista::Pista& p) { g->RepassaEstadoDaPista(p); };
    // The services are registered in the order state, fuellings, readings, nozzles, attendants,
    // commands, and the first failure ends the registration.
    if (auto st = pista_->Registra(t, mux, std::move(repasse)); !st.ok()) return st;
    if (auto st = servico_->RegistraRotas(t, mux); !st.ok()) return st;
    if (auto st = servicoDeMedicoes_->Registra(t, mux); !st.ok()) return st;
    if (auto st = CadastroDaNuvem(bicos_, t, mux); !st.ok()) return st;
    // The nozzles' methods enter the table first, then the mux takes the service's routes; the
    // attendants follow the same order.
    if (auto st = mux.RegisterService(t, bicos_->service()); !st.ok()) return st;
    if (auto st = CadastroDaNuvem(frentistas_, t, mux); !st.ok()) return st;
    // Not one of the names CadastroDaNuvem refuses, so it gets its own handler, before the mux
    // takes the attendants' routes. The request is ignored: an empty body gets the same answer.
    auto st = t.Handle<::frentista::IdentificaRequest, ::frentista::IdentificaResponse>(
        "/frentista.FrentistaService/Identifica",
        [](Context&, const ::frentista::IdentificaRequest&)
            -> absl::StatusOr<::frentista::IdentificaResponse> {
          return absl::FailedPreconditionError(kIdentificacaoNaBomba);
        },
        api::Transports::kGatewayOnly);
    if (!st.ok()) return st;
    if (auto st = mux.RegisterService(t, frentistas_->service()); !st.ok()) return st;
    return servicoDeComandos_->RegistraRotas(t, mux);
  };
  return a;
}

}  // namespace dv::pdv
