/*
 * Builds the app record through which the sales service joins the cloud process, together with its
 * jobs and the migrations of its table. GetApp mostly packs dependencies into closures: the
 * effects come when the host calls BeforeStart, which subscribes handlers, adds routes and grants
 * and declares migrations, and then AfterStart, which fills the catalogues. A dependency that was
 * not given either skips its part or turns into an error status when its routine is called. Event
 * and task handlers hold the service weakly, whereas the gRPC and BeforeStart closures share
 * ownership of it.
 */
#include "apps/vendas/pedido/nuvem/nuvem.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/nuvem/permissoes_catalogo.h"
#include "apps/vendas/pedido/renumeracao.h"
#include "base/log.h"
#include "models/context_helpers.h"
#include "router/router.h"

namespace dv::pedido {
namespace {

constexpr char kModuloVendas[] = "ModuloVendas";
constexpr char kAcoesDaEtapa[] = "pedido-acoes-da-etapa";

using HandlerDoServico = absl::Status (*)(Service&, const Context&, const eventbus::Message&);

// Adapts a handler that wants a Service& to the bus's handler type, so the subscription itself
// does not keep the service alive.
eventbus::Handler Para(std::weak_ptr<Service> s, HandlerDoServico h) {
  return [s = std::move(s), h](const Context& ctx, const eventbus::Message& m) -> absl::Status {
    // The locked pointer keeps the service alive until h returns, even if its last other owner
    // lets go meanwhile.
    auto servico = s.lock();
    if (!servico) return absl::OkStatus();
    return h(*servico, ctx, m);
  };
}

// The three texts are pasted unescaped into the ALTER TABLE, so they must be constants written
// here and not input.
struct Coluna {
  const char* nome;
  const char* tipo;
  const char* expressao;
};

// The text and number expressions end in a COALESCE, so a missing JSON field gives '' or 0 and not
// NULL. NULLIF comes before the numeric cast because casting '' would fail: '' becomes NULL and
// then 0, while '12.50' becomes 12.50. The index definitions below name these columns, so a rename
// has to be made in both places.
constexpr Coluna kColunas[] = {
    {"data_venda", "timestamptz", "COALESCE(imm_to_timestamptz(doc->>'createdAt'), created_at)"},
    {"situacao", "text", "COALESCE(doc->>'situacao', '')"},
    {"tipo", "text", "COALESCE(doc->>'tipo', '')"},
    {"valor_total", "numeric", "COALESCE(NULLIF(doc->>'valorTotal', '')::numeric, 0)"},
    {"desconto_valor", "numeric", "COALESCE(NULLIF(doc->>'descontoValor', '')::numeric, 0)"},
    {"pessoa_id", "text", "COALESCE(doc->'pessoa'->>'id', '')"},
    {"pessoa_nome", "text", "COALESCE(doc->'pessoa'->>'nome', '')"},
    {"pessoa_nome2", "text", "COALESCE(doc->'pessoa'->>'nome2', '')"},
    {"vendedor_id", "text", "COALESCE(doc->'vendedor'->>'id', '')"},
    {"vendedor_nome", "text", "COALESCE(doc->'vendedor'->>'nome', '')"},
    {"vendedor_nome2", "text", "COALESCE(doc->'vendedor'->>'nome2', '')"},
};

constexpr char kTabela[] = "venda_pedido";

// Steps 1 and 2 of both migrations: the connection and the engine, which
// is none of ours on CockroachDB.
absl::StatusOr<std::shared_ptr<ConexaoDaNuvem>> ConectaNoPostgres(const AbreConexaoDaNuvem& abre,
                                                                  const char* ignorado) {
  // Calling an empty std::function would throw, so a missing opener is turned into a status first.
  if (!abre)
    return absl::FailedPreconditionError("erro ao conectar ao banco de dados: sem banco da nuvem");
  auto c = abre();
  if (!c.ok()) {
    // The original code is kept, so a caller can still tell an unreachable database from other
    // failures.
    return absl::Status(c.status().code(),
                        absl::StrCat("erro ao conectar ao banco de dados: ", c.status().message()));
  }
  auto versao = (*c)->Versao();
  if (!versao.ok()) return versao.status();
  // Compared in lower case, so "CockroachDB CCL v23.1.11" matches whatever the capitals.
  if (absl::StrContains(absl::AsciiStrToLower(*versao), "cockroach")) {
    log::Info(ignorado);
    // An OK result holding a null pointer means "skip this engine". Callers must therefore test
    // ok() first and then nullptr before using the connection.
    return std::shared_ptr<ConexaoDaNuvem>();
  }
  return *c;
}

// Meant for failures only: a status built with the OK code drops its message, so the step's name
// would be lost.
absl::Status Embrulha(const absl::Status& st, std::string_view passo) {
  return absl::Status(st.code(), absl::StrCat(std::string(passo), ": ", st.message()));
}

// The failures' messages, one per line, the first failure's code.
absl::Status JuntaFalhas(const std::vector<absl::Status>& falhas) {
  std::vector<std::string> textos;
  // kOk doubles as "no failure seen yet", so only the first failure sets the code. For example,
  // {Unavailable "a", OK, Internal "b"} gives Unavailable with "a" and "b" on separate lines.
  absl::StatusCode code = absl::StatusCode::kOk;
  for (const auto& f : falhas) {
    if (f.ok()) continue;
    if (code == absl::StatusCode::kOk) code = f.code();
    textos.emplace_back(f.message());
  }
  if (textos.empty()) return absl::OkStatus();
  return absl::Status(code, absl::StrJoin(textos, "\n"));
}

::Migration Migracao(const char* id, const char* descricao) {
  ::Migration m;
  m.set_id(id);
  m.set_description(descricao);
  return m;
}

// Lets a job whose routine was not supplied end in a failure that names it, instead of passing for
// a successful run.
absl::Status SemRotina(const char* nome) {
  return absl::FailedPreconditionError(absl::StrCat(nome, " não está disponível"));
}

}  // namespace

// ---- event subscriptions ----

void SubscribeEvents(std::weak_ptr<Service> s, eventbus::Service& bus,
                     const RegistraTarefa& registraTarefa) {
  // The five transaction events share one handler. The order of this table is the order of
  // subscription, which the tests compare.
  const std::pair<const char*, HandlerDoServico> assinaturas[] = {
      {"EVENT_NFE_UPDATE", &OnNfeUpdate},
      {"EVENT_NFSE_SITUACAO_ALTERADA", &OnNfseSituacaoAlterada},
      {"EVENT_NFE_DELETE", &OnNfeDelete},
      {"EVENT_PERSON_UPDATE", &OnPersonUpdate},
      {"EVENT_SERIAL_UPDATE", &OnSerialUpdate},
      {"EVENT_TRANSACTION_SYNC", &OnTransactionEvent},
      {"EVENT_TRANSACTION_CANCEL", &OnTransactionEvent},
      {"EVENT_TRANSACTION_CREATE", &OnTransactionEvent},
      {"EVENT_TRANSACTION_APPROVEMANUALREVIEW", &OnTransactionEvent},
      {"EVENT_TRANSACTION_REJECTMANUALREVIEW", &OnTransactionEvent},
  };
  // The results of the subscriptions are not checked: the bus logs them.
  for (const auto& [evento, handler] : assinaturas) {
    (void)bus.Subscribe(evento, kModuloVendas, Para(s, handler));
  }
  (void)bus.Subscribe("EVENT_PEDIDO_SETACOMPANHAMENTO", kAcoesDaEtapa, Para(s, &OnEntrarNaEtapa));
  (void)bus.Subscribe("EVENT_REVIEW_CREATE", kModuloVendas, Para(s, &OnReviewCreate));
  // The scheduler is optional; without it the event subscriptions above still stand.
  if (registraTarefa) {
    registraTarefa(kTarefaRegraDaEtapa,
                   [s](const Context& ctx, std::string_view payload) -> absl::Status {
                     // Same weak locking as in Para, repeated because a scheduled task receives a
                     // text payload and not a bus message.
                     auto servico = s.lock();
                     if (!servico) return absl::OkStatus();
                     return OnRegraDaEtapa(*servico, ctx, payload);
                   });
  }
}

// ---- migrations ----

std::string SqlFuncaoDataDoDocumento() {
  // PostgreSQL accepts only immutable functions in generated columns and index expressions, and
  // its own cast from text to timestamptz is not marked so; this wrapper is. STRICT makes a NULL
  // argument return NULL, which lets the COALESCE around each call fall back to another date. OR
  // REPLACE allows a rerun.
  return "CREATE OR REPLACE FUNCTION imm_to_timestamptz(text) RETURNS timestamptz\n"
         "\tLANGUAGE sql IMMUTABLE PARALLEL SAFE STRICT AS $$ SELECT $1::timestamptz $$";
}

// All columns go into one ALTER TABLE, so the table is rewritten once and not once for each
// column. IF NOT EXISTS makes a rerun harmless, but it also means that editing an expression in
// kColunas leaves a column that already exists as it was.
std::string SqlColunasDeAgregacao() {
  std::vector<std::string> clausulas;
  for (const Coluna& c : kColunas) {
    clausulas.push_back(
        absl::StrFormat("ADD COLUMN IF NOT EXISTS %s %s GENERATED ALWAYS AS (%s) STORED", c.nome,
                        c.tipo, c.expressao));
  }
  return absl::StrCat("ALTER TABLE venda_pedido ", absl::StrJoin(clausulas, ", "));
}

const IndiceDaNuvem& IndiceDeAgregacao() {
  // The INCLUDE columns let an aggregate be answered from the index alone. The predicate makes it
  // a partial index, so a query has to ask for deleted_at IS NULL to use it.
  static const IndiceDaNuvem i{
      "idx_venda_pedido_agregacao", "agregacao",
      "(tenant_id, data_venda) INCLUDE (situacao, tipo, valor_total, desconto_valor, pessoa_id, "
      "pessoa_nome, pessoa_nome2, vendedor_id, vendedor_nome, vendedor_nome2)",
      "deleted_at IS NULL"};
  return i;
}

const IndiceDaNuvem& IndiceDeFaturamento() {
  // Keyed by the closing date, with the sale date when there is none; a query must repeat this
  // same expression to match the index. situacao is not among the included columns because the
  // predicate already fixes it at FECHADO.
  static const IndiceDaNuvem i{
      "idx_venda_pedido_faturamento", "faturamento",
      "(tenant_id, (COALESCE(imm_to_timestamptz(doc->>'dataHoraFechamento'), data_venda))) "
      "INCLUDE (tipo, valor_total, desconto_valor, pessoa_id, pessoa_nome, pessoa_nome2, "
      "vendedor_id, vendedor_nome, vendedor_nome2)",
      "deleted_at IS NULL AND situacao = 'FECHADO'"};
  return i;
}

absl::Status CriaColunasAgregacaoPedido(ConexaoDaNuvem& c) {
  // Must come first: the generated columns call this function, so the ALTER TABLE would fail
  // without it.
  if (auto st = c.Executa(SqlFuncaoDataDoDocumento()); !st.ok()) {
    return Embrulha(st, "erro ao criar imm_to_timestamptz");
  }
  if (auto st = c.Executa(SqlColunasDeAgregacao()); !st.ok()) {
    return Embrulha(st, "erro ao criar colunas de agregação em venda_pedido");
  }
  return absl::OkStatus();
}

absl::Status MigrationColunasAgregacaoPedido(const AbreConexaoDaNuvem& abre) {
  auto c = ConectaNoPostgres(
      abre, "[migration] venda_pedido colunas de agregação - ignorado (engine não-PostgreSQL)");
  if (!c.ok()) return c.status();
  // Another engine counts as success, so the migration ends without running a statement.
  if (*c == nullptr) return absl::OkStatus();
  if (auto st = CriaColunasAgregacaoPedido(**c); !st.ok()) return st;
  log::Info("[migration] venda_pedido colunas de agregação - criadas/confirmadas");
  // Runs after the columns are in place, since the index names them.
  if (auto st = (*c)->CriaIndiceConcorrente(kTabela, IndiceDeAgregacao()); !st.ok()) return st;
  log::Info("[migration] venda_pedido índice de agregação - criado/confirmado");
  return absl::OkStatus();
}

absl::Status MigrationIndiceFaturamentoPedido(const AbreConexaoDaNuvem& abre) {
  auto c = ConectaNoPostgres(
      abre, "[migration] venda_pedido índice de faturamento - ignorado (engine não-PostgreSQL)");
  if (!c.ok()) return c.status();
  if (*c == nullptr) return absl::OkStatus();
  // The index uses data_venda and situacao, so the columns are confirmed here too and this
  // migration does not depend on the earlier one having run. Where they exist, the ALTER adds
  // nothing.
  if (auto st = CriaColunasAgregacaoPedido(**c); !st.ok()) return st;
  if (auto st = (*c)->CriaIndiceConcorrente(kTabela, IndiceDeFaturamento()); !st.ok()) return st;
  log::Info("[migration] venda_pedido índice de faturamento - criado/confirmado");
  return absl::OkStatus();
}

absl::Status MigrationCifraSegredos(const std::shared_ptr<Service>& s) {
  if (s == nullptr) return absl::FailedPreconditionError("serviço de pedidos não iniciado");
  // A service without PedidoServer gives a null store, and dynamic_cast of null is null, so the
  // next check covers that case as well.
  dao::Crud* store = s->PedidoServer ? &s->PedidoServer->dao() : nullptr;
  if (dynamic_cast<DaoDePedidos*>(store) == nullptr) {
    return absl::FailedPreconditionError("cadastro de pedidos sem o DAO da nuvem");
  }
  // Resealing is an interface apart from the DAO's, so the store is asked for it separately.
  auto* resselo = dynamic_cast<ResselaSegredos*>(store);
  if (resselo == nullptr) {
    return absl::FailedPreconditionError("cadastro de pedidos sem criptografia de segredos");
  }
  ::Filter f;
  f.add_where(kComSegredos);
  // Starts from an empty context because the run belongs to no single company: it is marked
  // internal and then widened to all organisations.
  auto r = resselo->Reseal(
      models::TodasAsOrganizacoes(models::SetInternalRequest(Context(), s->tokenInterno)), f);
  // On failure the counts are zeros: the line is still logged, and the error itself is returned at
  // the end.
  const ResselaSegredos::Contagem n = r.ok() ? *r : ResselaSegredos::Contagem{};
  log::Info(
      absl::StrFormat("%d pedidos com token de cartão ou webhook lidos, %d regravados com a "
                      "chave ativa, %d sem organização (não cifrados)",
                      n.lidos, n.regravados, n.semOrganizacao));
  return r.status();
}

// ---- registration ----

std::vector<app::Job> GetJobs(const std::shared_ptr<Service>& s, const RotinasDaNuvem& r) {
  if (s == nullptr) return {};
  std::vector<app::Job> jobs(3);
  jobs[0].Name = "vendas_send_automatic_billing";
  jobs[0].Description = "Envia cobranças automáticas para pedidos com contrato ativo";
  // Each job captures its own copy of the routine, so the jobs do not depend on r after this
  // function returns. This routine takes no context, unlike the others.
  jobs[0].Execute = [f = r.cobrancaAutomatica](const Context&) {
    return f ? f() : SemRotina("a cobrança automática");
  };
  jobs[1].Name = "vendas_orcamento_follow_up";
  jobs[1].Description =
      "Avisa o vendedor sobre orçamentos em aberto perto do prazo de validade ou vencidos";
  jobs[1].Execute = [f = r.avisaOrcamentosVencendo](const Context& ctx) {
    return f ? f(ctx) : SemRotina("o aviso de orçamentos vencendo");
  };
  jobs[2].Name = "vendas_lembrete_recompra";
  jobs[2].Description =
      "Avisa a empresa e lembra o cliente na data de recompra dos itens vendidos, e avisa a "
      "empresa sobre o cliente que parou de comprar";
  jobs[2].Execute = [recompras = r.avisaRecompras,
                     semComprar = r.avisaClientesSemComprar](const Context& ctx) {
    // Both run, whatever the first answers.
    absl::Status a = recompras ? recompras(ctx) : SemRotina("o lembrete de recompra");
    absl::Status b = semComprar ? semComprar(ctx) : SemRotina("o aviso de clientes sem comprar");
    return JuntaFalhas({a, b});
  };
  return jobs;
}

app::App RegistroNaNuvem::GetApp() {
  app::App a;
  a.Name = kNomeNaNuvem;
  a.CustomData["permissions"] = CatalogoDePermissoes();
  // A missing service is reported when the host registers the methods, so the rest of the record
  // can be built without one.
  a.Grpc.Server = [s = d_.servico](api::MethodTable& table, api::Mux& mux) -> absl::Status {
    if (s == nullptr) return absl::FailedPreconditionError("serviço de pedidos não iniciado");
    return RegisterService(s, table, mux);
  };
  // A run walks every company: only the process's own calls start one (the
  // scheduler's queue calls back with the admin token).
  api::RouteHandler cobranca = nullptr;
  if (d_.cobrancaAutomatica) {
    cobranca = [f = d_.cobrancaAutomatica,
                token = d_.servico ? d_.servico->tokenInterno : models::TokenInterno()](
                   api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams& p) {
      // Checked before the body runs, so a refused call starts no billing.
      if (!models::IsInternalRequest(r.ctx, token)) {
        return api::WriteError(w, absl::PermissionDeniedError(kCobrancaAutomaticaRestrita));
      }
      f(w, r, p);
    };
  }
  a.Routers.push_back({.Method = "POST",
                       .Path = "/api/pedidos/send-automatic-billing",
                       .Handler = std::move(cobranca),
                       .Public = false});
  // Captures a copy of the dependencies, so the step works after this object is destroyed. The
  // migrations registry is a raw pointer in that copy and has to outlive the step.
  a.BeforeStart = [d = d_] {
    if (d.bus && d.servico) SubscribeEvents(d.servico, *d.bus, d.registraTarefa);
    // In these patterns [^/]+ stands for one non-empty path segment, so confirm-receipt expects
    // two segments after pedidos.
    for (const auto& [metodo, rota] : std::vector<std::pair<const char*, const char*>>{
             {"GET", R"(\/public\/pedidos\/[^/]+\/[^/]+\/confirm-receipt)"},
             {"POST", R"(\/public\/pedidos\/[^/]+\/[^/]+\/confirm-receipt)"},
             {"GET", R"(\/public\/ordem-servico\/[^/]+\/[^/]+\/acompanhamento)"},
             {"GET", R"(\/public\/pedidos\/[^/]+\/[^/]+\/acompanhamento)"},
             {"GET", R"(\/public\/pedidos\/documento\/[^/]+)"},
             {"POST", R"(\/public\/pedidos\/documento\/[^/]+\/resposta)"},
         }) {
      router::AddPublicRouter(metodo, rota);
    }
    for (const char* rota : {"/pedidos/gerar_vendas_recorrentes", "/pedidos/send-automatic-billing",
                             "/licencas/cobrancarevenda"}) {
      router::AddAdminRouter("POST", rota);
    }
    if (d.permissoesPadrao) {
      for (const char* codigo :
           {"vendas.pedido.consulta", "vendas.pedido.cria", "vendas.pedido.altera",
            "vendas.pedido.imprime", "vendas.pedido.envia_por_email"}) {
        d.permissoesPadrao->Concede(kGrupoVendedores, codigo, ::user_group::UserGroupPermission());
      }
    }
    // This step only declares the migrations. No connection is opened here: the opener is copied
    // into each closure and called when that migration runs.
    if (d.migracoes) {
      d.migracoes->AddMigration(
          Migracao(kMigracaoColunasAgregacao,
                   "Materializa em coluna indexada os campos que os agregados de vendas somam "
                   "(data, situacao, tipo, valor, desconto, cliente e vendedor). Reescreve "
                   "venda_pedido e trava escrita enquanto dura (5,5 GB): rodar em janela de "
                   "baixo movimento"),
          [abre = d.conexao](const Context&) { return MigrationColunasAgregacaoPedido(abre); });
      d.migracoes->AddMigration(
          Migracao(kMigracaoIndiceFaturamento,
                   "Cria o índice da data de fechamento das vendas fechadas, que o painel de "
                   "vendas usa para o faturamento do mês. Só índice, sem reescrever a tabela"),
          [abre = d.conexao](const Context&) { return MigrationIndiceFaturamentoPedido(abre); });
      d.migracoes->AddMigration(
          Migracao(kMigracaoCifraSegredos,
                   "Regrava, cifrados com a chave ativa, o token do cartão da cobrança automática "
                   "e o segredo dos webhooks dos pedidos que estão em claro ou com chave "
                   "anterior. Rodar após o deploy e a cada troca de chave."),
          [s = std::weak_ptr<Service>(d.servico)](const Context&) {
            // The registry holds the service weakly; once it is gone, lock() gives null and the
            // migration answers that the service was not started.
            return MigrationCifraSegredos(s.lock());
          });
    }
  };
  a.AfterStart = [r = d_.aposIniciar](const std::vector<app::App>&) {
    // Iterates over addresses so the functions are not copied. The order of this list is the order
    // in which the catalogues are filled.
    for (const auto* passo : {&r.relatorios, &r.dashboards, &r.filtros, &r.tiposDeLiberacao,
                              &r.modelosDeMensagem, &r.relatorioDeClientes}) {
      if (*passo) (*passo)();
    }
  };
  return a;
}

}  // namespace dv::pedido
