#include "apps/pdv/pista_local.h"

#include "absl/strings/str_cat.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/comando/comando.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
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
  if (auto st = s->Register(t, api::Transports::kGatewayOnly, {"List"}); !st.ok()) return st;
  const auto* svc =
      s->entity()
          ? google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(s->service())
          : nullptr;
  if (!svc) return absl::InternalError(absl::StrCat("serviço desconhecido: ", s->service()));
  for (const char* nome : {"Create", "Update", "Delete", "Get"}) {
    const auto* m = svc->FindMethodByName(nome);
    if (!m) continue;
    auto st = t.Register(
        api::FullMethodName(m),
        [](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
          return absl::InternalError(kCadastroDaNuvem);
        },
        api::Transports::kGatewayOnly);
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

// A registry's list through its server, typed.
template <typename Req, typename Resp>
std::function<absl::StatusOr<Resp>(const Context&, const Req&)> ListaDe(
    std::shared_ptr<crud::CrudServer> s) {
  return [s](const Context& ctx, const Req& req) -> absl::StatusOr<Resp> {
    auto r = s->List(ctx, req);
    if (!r.ok()) return r.status();
    return static_cast<const Resp&>(**r);
  };
}

// The stored sales documents, as the fuellings' start-up check reads them.
posto::VendasDaPista VendasDaPista(std::shared_ptr<dao::Crud> pedidos) {
  posto::VendasDaPista v;
  v.pedido = [pedidos](const Context& ctx,
                       const std::string& id) -> absl::StatusOr<::pedido::Pedido> {
    auto r = pedidos->Get(ctx, id);
    if (!r.ok()) return r.status();
    if (!*r) return absl::NotFoundError("pedido não encontrado");
    return static_cast<const ::pedido::Pedido&>(**r);
  };
  v.comAbastecimentos = [pedidos](
                            const Context& ctx,
                            absl::Time desde) -> absl::StatusOr<std::vector<::pedido::Pedido>> {
    ::Filter f;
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

absl::StatusOr<::veiculo::ListResponse> VeiculoLocal::List(const Context&,
                                                           const ::veiculo::ListRequest&) const {
  return absl::FailedPreconditionError(kSemVeiculos);
}

absl::StatusOr<std::unique_ptr<PistaLocal>> PistaLocal::New(std::shared_ptr<db::Sqlite> banco,
                                                            const ClientesLocais& registros,
                                                            DependenciasDaPistaLocal deps) {
  if (!registros.Bico || !registros.Frentista)
    return absl::InternalError("cadastros da pista não preparados");
  std::unique_ptr<PistaLocal> p(new PistaLocal());
  p->fila_ = deps.fila;

  // Fuellings: one per origin, queued with their write once sold or calibrations.
  auto store = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, kColecaoAbastecimentos, ::abastecimento::Abastecimento::default_instance());
  store->option.indices = {posto::ChaveDaOrigem()};
  std::shared_ptr<dao::Crud> fuellings = store;
  if (deps.fila) {
    sync::Manager* gerente = deps.fila;
    fuellings = std::make_shared<posto::AbastecimentoComFila>(
        store, [gerente](const Context& ctx, const ::abastecimento::Abastecimento& a) {
          return gerente->EnqueueAbastecimento(ctx, a);
        });
  }
  posto::CadastrosDaPista cadastros;
  cadastros.bicos = ListaDe<::bico::ListRequest, ::bico::ListResponse>(registros.Bico);
  cadastros.frentistas =
      ListaDe<::frentista::ListRequest, ::frentista::ListResponse>(registros.Frentista);
  cadastros.veiculos = [](const Context& ctx, const ::veiculo::ListRequest& req) {
    return VeiculoLocal().List(ctx, req);
  };
  posto::DependenciasDeAbastecimentos da;
  da.dao = fuellings;
  auto reservas = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, posto::kColecaoReservas, ::abastecimento::Reserva::default_instance());
  reservas->option.indices = {posto::ChaveDaReserva()};
  da.reservas = reservas;
  da.cadastros = std::move(cadastros);
  da.permissoes = deps.permissoes;
  da.agora = deps.agora;
  da.tempoReal = deps.tempoReal;
  if (deps.pedidos) da.vendas = VendasDaPista(deps.pedidos);
  auto servico = posto::ServicoDeAbastecimentos::New(std::move(da));
  if (!servico.ok()) return servico.status();
  p->servico_ = *servico;
  if (deps.barramento) {
    if (auto st = p->servico_->AssinaEventos(*deps.barramento); !st.ok()) return st;
  }

  // The forecourt state, one record per company under its own key.
  if (deps.tempoReal) posto::RegistraTopicoDaPista(*deps.tempoReal);
  posto::DependenciasDaPista dp;
  dp.dao =
      std::make_shared<posto::PistaComIdProprio>(std::make_shared<dao::sqlitejson::SQLDatabase>(
          banco, posto::kColecaoPista, ::pista::Pista::default_instance()));
  dp.abastecimentos = [s = p->servico_](const Context& ctx,
                                        const ::abastecimento::ListAbastecimentoRequest& r) {
    return s->List(ctx, r);
  };
  dp.credenciais = deps.credencial;
  dp.permissoes = deps.permissoes;
  dp.tokenInterno = deps.tokenInterno;
  dp.agora = deps.agora;
  dp.tempoReal = deps.tempoReal;
  p->pista_ = std::make_unique<posto::ServicoDaPista>(std::move(dp));

  auto abastecimentos = absl::StatusOr<std::shared_ptr<crud::CrudServer>>(p->servico_->servidor());
  // Pump commands, each queued in the commit that concludes it.
  posto::DependenciasDeComandos dc;
  dc.dao = std::make_shared<dao::sqlitejson::SQLDatabase>(banco, kColecaoComandos,
                                                          ::comando::Comando::default_instance());
  if (deps.fila) {
    sync::Manager* gerente = deps.fila;
    dc.dao = std::make_shared<posto::ComandoComFila>(
        dc.dao, [gerente](const Context& ctx, const ::comando::Comando& c) {
          return gerente->EnqueueComando(ctx, c);
        });
  }
  dc.permissoes = deps.permissoes;
  dc.estado = [pista = p->pista_.get()](const Context& ctx) { return pista->Estado(ctx); };
  dc.tokenInterno = deps.tokenInterno;
  dc.agora = deps.agora;
  dc.tempoReal = deps.tempoReal;
  auto comandos = posto::ServicoDeComandos::NewServiceLocal(std::move(dc));
  if (!comandos.ok()) return comandos.status();
  p->servicoDeComandos_ = *comandos;
  // Readings in the full form: events, and the outside Create and Delete
  // checked; each created one queued in its commit.
  crud::Options completa;
  completa.bus = deps.barramento;
  completa.outside_create = {"/medicao.MedicaoService/Create"};
  completa.outside_delete = {"/medicao.MedicaoService/Delete"};
  std::shared_ptr<dao::Crud> leituras = std::make_shared<dao::sqlitejson::SQLDatabase>(
      banco, kColecaoMedicoes, ::medicao::Medicao::default_instance());
  if (deps.fila) {
    sync::Manager* gerente = deps.fila;
    leituras = std::make_shared<posto::MedicaoComFila>(
        leituras, [gerente](const Context& ctx, const ::medicao::Medicao& m) {
          return gerente->EnqueueMedicao(ctx, m);
        });
  }
  posto::ListaDeTanques tanques;
  if (registros.Tanque)
    tanques = ListaDe<::tanque::ListRequest, ::tanque::ListResponse>(registros.Tanque);
  auto medicoes = posto::ServicoDeMedicoes::NewServiceLocal(std::move(leituras), std::move(tanques),
                                                            std::move(completa), deps.agora);
  if (!medicoes.ok()) return medicoes.status();
  p->servicoDeMedicoes_ = *medicoes;
  p->abastecimentos_ = *abastecimentos;
  p->comandos_ = (*comandos)->servidor();
  p->medicoes_ = (*medicoes)->servidor();
  p->bicos_ = registros.Bico;
  p->frentistas_ = registros.Frentista;
  return p;
}

app::App PistaLocal::GetApp() {
  app::App a;
  a.Name = kNomePistaLocal;
  a.Grpc.Server = [this](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    std::function<void(const ::pista::Pista&)> repasse;
    if (fila_) repasse = [g = fila_](const ::pista::Pista& p) { g->RepassaEstadoDaPista(p); };
    if (auto st = pista_->Registra(t, mux, std::move(repasse)); !st.ok()) return st;
    if (auto st = servico_->Registra(t, mux); !st.ok()) return st;
    if (auto st = servicoDeMedicoes_->Registra(t, mux); !st.ok()) return st;
    if (auto st = CadastroDaNuvem(bicos_, t, mux); !st.ok()) return st;
    if (auto st = mux.RegisterService(t, bicos_->service()); !st.ok()) return st;
    if (auto st = CadastroDaNuvem(frentistas_, t, mux); !st.ok()) return st;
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
