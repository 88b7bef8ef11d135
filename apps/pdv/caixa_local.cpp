/*
 * Builds the terminal's cash register from the shared finance services: three document stores over
 * one SQLite database, the upload-queue operations and the hooks into the rest of the terminal go
 * into financeiro::Liga, and the parts it returns are spread over a CaixaLocal. The queue and the
 * hooks are inputs to that wiring, so they are made first; the refusal of deletions is set on the
 * wired movement server afterwards. In-process callers reach that server through a thin adapter,
 * while the API server registers the services from the same wiring.
 */
#include "apps/pdv/caixa_local.h"

#include <map>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/financeiro/ligacao.h"
#include "apps/grupousuario/permissao.h"
#include "apps/sync/device/manager.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "models/app_context.h"
#include "models/context_helpers.h"

namespace dv::pdv {

namespace {

using financeiro::MovimentoCaixaService;
using ::movimentocaixa::MovimentoCaixa;

// Looks the server up through the service on each call and keeps nothing else, so a hook set on
// the service after this adapter is built still applies to calls made through it. The caller's
// context is passed on unchanged.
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
    // The function holds its own copy of the wiring, so it stays usable if the App outlives this
    // object.
    a.Grpc.Server = [c = caixa_.ligado](api::MethodTable& table, api::Mux& mux) -> absl::Status {
      // The first failure ends the registration, and the groups after it are not attempted.
      if (auto st = financeiro::RegistraCaixas(c, table, mux); !st.ok()) return st;
      if (auto st = financeiro::RegistraMovimentos(c, table, mux); !st.ok()) return st;
      return financeiro::RegistraFechamentos(c, table, mux);
    };
    return a;
  }

 private:
  CaixaLocal caixa_;
};

}  // namespace

FilaDeCaixa FilaDoGerente(sync::Manager* gerente) {
  FilaDeCaixa f;
  // Without a manager both operations stay unset instead of pointing at nothing.
  if (!gerente) return f;
  // The manager is captured as a plain pointer: it must outlive the queue and every service wired
  // with it.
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
  // The token is copied from v because the parameter was already moved from above.
  v.tem_permissao = [permissoes, token = v.token_interno](const Context& ctx,
                                                          std::string_view chave) {
    // The terminal's own calls pass here, before any operator login is looked at.
    if (models::IsInternalRequest(ctx, token)) return true;
    models::AppContext app = models::GetAppContext(ctx);
    app.Ctx = ctx;
    // Only an empty source is filled in; one the context already carries is kept.
    if (app.Source.value.empty()) app.Source.value = "web";
    return grupousuario::HasPermission(permissoes.get(), chave, app);
  };
  // With no numbering client the operation stays unset, so the wiring sees a missing piece rather
  // than one that fails when called.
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
  financeiro::EdicaoDoCaixa e;
  e.caixas = dao::sqlitejson::NewSQLDataBase(banco, financeiro::kColecaoCaixa,
                                             ::caixa::Caixa::default_instance());
  auto store_movimentos = dao::sqlitejson::NewSQLDataBase(banco, financeiro::kColecaoMovimentoCaixa,
                                                          MovimentoCaixa::default_instance());
  // Set before the store is handed over on the next line; store_movimentos is not to be used after
  // that.
  store_movimentos->option.indices = financeiro::IndicesDosMovimentos();
  e.movimentos = std::move(store_movimentos);
  e.fechamentos =
      dao::sqlitejson::NewSQLDataBase(banco, financeiro::kColecaoFechamentoCaixa,
                                      ::fechamentocaixa::FechamentoCaixa::default_instance());
  e.vizinhos = std::move(vizinhos);
  e.enfileiraMovimento = fila.EnqueueMovimentoCaixa;
  e.enfileiraFechamento = fila.EnqueueFechamentoCaixa;
  auto ligado = financeiro::Liga(std::move(e), financeiro::CaixaNaoAquiNoTerminal());
  if (!ligado.ok()) return ligado.status();

  // The fields copied below share their objects with ligado, so what is set through out.movimentos
  // also holds for the service the API server registers.
  CaixaLocal out;
  out.ligado = *ligado;
  out.caixas = ligado->caixas;
  out.cliente_de_caixas = ligado->cliente_de_caixas;
  out.movimentos = ligado->movimentos;
  out.fechamentos = ligado->fechamentos;
  out.servico_de_fechamentos = ligado->servico_de_fechamentos;
  out.vizinhos = ligado->vizinhos;
  // A deletion is not uploaded: the two ledgers would part.
  out.movimentos->server().generic().OnBeforeDelete = [](const Context&,
                                                         google::protobuf::Message&) {
    // Both arguments are ignored: the refusal depends neither on the record nor on the caller.
    return absl::FailedPreconditionError(kExclusaoNaNuvem);
  };
  out.movimentos_do_fechamento = NovoMovimentoCaixaLocalReal(out.movimentos);
  return out;
}

// Returns no status: when the check itself fails, a warning is logged and the start goes on.
void AvisaSaldosNaoFinitos(const Context& ctx,
                           const financeiro::MovimentoCaixaService& movimentos) {
  auto achados = movimentos.MovimentosNaoFinitos(ctx);
  if (!achados.ok()) {
    log::Warn("não foi possível conferir os saldos dos caixas", {log::Err(achados.status())});
    return;
  }
  // Per register, in the order the movements were posted.
  std::vector<std::string> caixas;
  // The map iterates by key, so the vector beside it keeps the order in which registers first
  // appear. Movements 7 of B, 8 of A and 9 of B give caixas {B, A} and codes B {7, 9}, A {8}: B is
  // reported first, as invalid since 7, with 7 and 9 to correct.
  std::map<std::string, std::vector<std::string>> codigos;
  for (const auto& m : *achados) {
    auto [it, novo] = codigos.try_emplace(m.caixa());
    if (novo) caixas.push_back(m.caixa());
    it->second.push_back(absl::StrCat(m.code()));
  }
  for (const auto& caixa : caixas) {
    // front() is valid because a register's entry is created together with its first code.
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
