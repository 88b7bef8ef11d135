#include "apps/pdv/caixa_local.h"

#include <map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/relatorios.h"
#include "apps/financeiro/resumo.h"
#include "apps/grupousuario/permissao.h"
#include "apps/sync/device/manager.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "grpc/plugins/service/crud_app.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::pdv {

namespace {

using financeiro::MovimentoCaixaService;
using ::movimentocaixa::MovimentoCaixa;

class MovimentoCaixaLocalReal : public MovimentoCaixaCliente {
 public:
  explicit MovimentoCaixaLocalReal(std::shared_ptr<MovimentoCaixaService> svc)
      : svc_(std::move(svc)) {}
  absl::StatusOr<::movimentocaixa::CreateMovimentoCaixaResponse> Create(
      const Context& ctx, const ::movimentocaixa::CreateMovimentoCaixaRequest& r) override {
    return svc_->server().Create(ctx, r);
  }
  absl::StatusOr<::movimentocaixa::ListMovimentoCaixaResponse> List(
      const Context& ctx, const ::movimentocaixa::ListMovimentoCaixaRequest& r) override {
    return svc_->server().List(ctx, r);
  }
  absl::StatusOr<::movimentocaixa::GetMovimentoCaixaResponse> Get(
      const Context& ctx, const ::movimentocaixa::GetMovimentoCaixaRequest& r) override {
    return svc_->server().Get(ctx, r);
  }

 private:
  std::shared_ptr<MovimentoCaixaService> svc_;
};

class ServicoDeCaixa : public app::Services {
 public:
  explicit ServicoDeCaixa(CaixaLocal caixa) : caixa_(std::move(caixa)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = kNomeCaixaLocal;
    a.Grpc.Server = [c = caixa_](api::MethodTable& table, api::Mux& mux) -> absl::Status {
      if (auto st = crud::RegisterService(c.caixas->server().shared(), table, mux); !st.ok())
        return st;
      // From here on register reads go through the table, as any in-process call.
      c.cliente_de_caixas->UsaTabela(&table);
      if (auto st = c.movimentos->Register(table); !st.ok()) return st;
      if (auto st = financeiro::RegistraResumoEDashboard(table, c.movimentos, c.vizinhos); !st.ok())
        return st;
      if (auto st = financeiro::RegistraRelatoriosDeMovimentos(table, c.movimentos); !st.ok())
        return st;
      if (auto st = crud::RegisterService(c.movimentos->server().shared(), table, mux); !st.ok())
        return st;
      if (auto st = c.servico_de_fechamentos->Register(table); !st.ok()) return st;
      if (auto st = financeiro::RegistraRelatoriosDeFechamentos(table, c.servico_de_fechamentos);
          !st.ok())
        return st;
      return crud::RegisterService(c.fechamentos->shared(), table, mux);
    };
    return a;
  }

 private:
  CaixaLocal caixa_;
};

}  // namespace

FilaDeCaixa FilaDoGerente(sync::Manager* gerente) {
  FilaDeCaixa f;
  if (!gerente) return f;
  f.EnqueueMovimentoCaixa = [gerente](const Context& ctx, const MovimentoCaixa& m) {
    return gerente->EnqueueMovimentoCaixa(ctx, m);
  };
  f.EnqueueFechamentoCaixa = [gerente](const Context& ctx,
                                       const ::fechamentocaixa::FechamentoCaixa& c) {
    return gerente->EnqueueFechamentoCaixa(ctx, c);
  };
  return f;
}

std::shared_ptr<MovimentoCaixaCliente> NovoMovimentoCaixaLocalReal(
    std::shared_ptr<MovimentoCaixaService> svc) {
  return std::make_shared<MovimentoCaixaLocalReal>(std::move(svc));
}

financeiro::Vizinhos VizinhosDoTerminal(
    std::shared_ptr<sequencial::SequencialServiceClient> numeracao,
    std::shared_ptr<const grupousuario::Service> permissoes, models::TokenInterno token,
    std::shared_ptr<const notification::Notificador> notificador) {
  financeiro::Vizinhos v;
  v.notificador = std::move(notificador);
  // The permission check over the operator's stored login, as the sales
  // service asks it. Hooks ask inside their own transaction: the login is
  // read on the caller's context so the read joins it.
  v.token_interno = std::move(token);
  v.tem_permissao = [permissoes, token = v.token_interno](const Context& ctx,
                                                          std::string_view chave) {
    if (models::IsInternalRequest(ctx, token)) return true;
    models::AppContext app = models::GetAppContext(ctx);
    app.Ctx = ctx;
    if (app.Source.value.empty()) app.Source.value = "web";
    return grupousuario::HasPermission(permissoes.get(), chave, app);
  };
  if (numeracao) {
    v.proximo_numero = [numeracao](const Context& ctx,
                                   std::string_view sequencia) -> absl::StatusOr<int32_t> {
      ::sequencial::GetNextRequest req;
      req.set_id(std::string(sequencia));
      auto r = numeracao->GetNext(ctx, req);
      if (!r.ok()) return r.status();
      return static_cast<int32_t>(r->number());
    };
  }
  return v;
}

absl::StatusOr<CaixaLocal> NovoCaixaLocal(std::shared_ptr<db::Sqlite> banco, FilaDeCaixa fila,
                                          financeiro::Vizinhos vizinhos) {
  CaixaLocal out;
  auto caixas = financeiro::CaixaService::New(dao::sqlitejson::NewSQLDataBase(
      banco, financeiro::kColecaoCaixa, ::caixa::Caixa::default_instance()));
  if (!caixas.ok()) return caixas.status();
  out.caixas = *caixas;
  out.cliente_de_caixas = std::make_shared<financeiro::CaixaClienteInterno>(out.caixas);

  const financeiro::Vizinhos vizinhos_dos_fechamentos = vizinhos;
  out.vizinhos = vizinhos;
  auto store_movimentos = dao::sqlitejson::NewSQLDataBase(banco, financeiro::kColecaoMovimentoCaixa,
                                                          MovimentoCaixa::default_instance());
  store_movimentos->option.indices = financeiro::IndicesDosMovimentos();
  auto movimentos = MovimentoCaixaService::New(std::move(store_movimentos), out.caixas,
                                               out.cliente_de_caixas, std::move(vizinhos));
  if (!movimentos.ok()) return movimentos.status();
  out.movimentos = *movimentos;
  crud::CrudServer& mov = out.movimentos->server().generic();
  // Own hook first (the service sets none), then the queue row, in the
  // create's transaction: a row that cannot be written undoes the movement.
  auto proprio = mov.OnAfterCreate;
  mov.OnAfterCreate = [proprio, enqueue = fila.EnqueueMovimentoCaixa](
                          const Context& ctx, google::protobuf::Message& req,
                          google::protobuf::Message& stored) -> absl::Status {
    if (proprio) {
      if (auto st = proprio(ctx, req, stored); !st.ok()) return st;
    }
    if (!enqueue) return absl::OkStatus();
    const auto& m = static_cast<const MovimentoCaixa&>(stored);
    if (m.source() == financeiro::kSourcePagamentoPedido) return absl::OkStatus();
    return enqueue(ctx, m);
  };
  mov.OnBeforeDelete = [](const Context&, google::protobuf::Message&) {
    return absl::FailedPreconditionError(kExclusaoNaNuvem);
  };

  auto fechamentos = financeiro::NewFechamentoCaixaServer(
      dao::sqlitejson::NewSQLDataBase(banco, financeiro::kColecaoFechamentoCaixa,
                                      ::fechamentocaixa::FechamentoCaixa::default_instance()));
  if (!fechamentos.ok()) return fechamentos.status();
  out.fechamentos = std::make_shared<financeiro::FechamentoCaixaServer>(*fechamentos);
  out.movimentos_do_fechamento = NovoMovimentoCaixaLocalReal(out.movimentos);
  // Acceptance and rejection write the closing themselves: their queue row
  // joins the same transaction.
  auto servico = financeiro::FechamentoCaixaService::New(
      *out.fechamentos, out.movimentos, vizinhos_dos_fechamentos, fila.EnqueueFechamentoCaixa);
  if (!servico.ok()) return servico.status();
  out.servico_de_fechamentos = *servico;
  crud::CrudServer& fech = out.fechamentos->generic();
  auto enfileira = [enqueue = fila.EnqueueFechamentoCaixa](
                       const Context& ctx,
                       const google::protobuf::Message& stored) -> absl::Status {
    if (!enqueue) return absl::OkStatus();
    return enqueue(ctx, static_cast<const ::fechamentocaixa::FechamentoCaixa&>(stored));
  };
  auto apos_criar = fech.OnAfterCreate;
  fech.OnAfterCreate = [apos_criar, enfileira](const Context& ctx, google::protobuf::Message& req,
                                               google::protobuf::Message& stored) -> absl::Status {
    if (apos_criar) {
      if (auto st = apos_criar(ctx, req, stored); !st.ok()) return st;
    }
    return enfileira(ctx, stored);
  };
  auto apos_alterar = fech.OnAfterUpdate;
  fech.OnAfterUpdate = [apos_alterar, enfileira](
                           const Context& ctx, google::protobuf::Message& req,
                           google::protobuf::Message& stored) -> absl::Status {
    if (apos_alterar) {
      if (auto st = apos_alterar(ctx, req, stored); !st.ok()) return st;
    }
    return enfileira(ctx, stored);
  };
  return out;
}

void AvisaSaldosNaoFinitos(const Context& ctx,
                           const financeiro::MovimentoCaixaService& movimentos) {
  auto achados = movimentos.MovimentosNaoFinitos(ctx);
  if (!achados.ok()) {
    log::Warn("não foi possível conferir os saldos dos caixas", {log::Err(achados.status())});
    return;
  }
  // Per register, in the order the movements were posted.
  std::vector<std::string> caixas;
  std::map<std::string, std::vector<std::string>> codigos;
  for (const auto& m : *achados) {
    auto [it, novo] = codigos.try_emplace(m.caixa());
    if (novo) caixas.push_back(m.caixa());
    it->second.push_back(absl::StrCat(m.code()));
  }
  for (const auto& caixa : caixas) {
    log::Error(absl::StrFormat("o saldo do caixa %s não é um valor válido desde o movimento %s; "
                               "corrija os movimentos %s",
                               caixa, codigos[caixa].front(), absl::StrJoin(codigos[caixa], ", ")),
               {{"caixa", caixa}});
  }
}

std::unique_ptr<app::Services> NovoServicoDeCaixa(CaixaLocal caixa) {
  return std::make_unique<ServicoDeCaixa>(std::move(caixa));
}

}  // namespace dv::pdv
