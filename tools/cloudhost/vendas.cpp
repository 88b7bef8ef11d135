#include "tools/cloudhost/vendas.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "api/gateway.h"
#include "api/member_handler.h"
#include "apps/app/cache/cache.h"
#include "apps/app/enderecos.h"
#include "apps/approval/approval.h"
#include "apps/approval/approval.pb.h"
#include "apps/config/service.h"
#include "apps/estoque/serial/numero.h"
#include "apps/eventbus/eventbus.h"
#include "apps/filter/filter.h"
#include "apps/financeiro/caixa.h"
#include "apps/financeiro/contas/service.h"
#include "apps/grupousuario/permissao.h"
#include "apps/migrations/coletor.h"
#include "apps/notification/catalogo.h"
#include "apps/pdv/relatorios/relatorios_locais.h"
#include "apps/report/plan/reportplan.pb.h"
#include "apps/review/review.h"
#include "apps/scheduler/scheduler.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/ordemservico/marca/ordem_servico_marca.pb.h"
#include "apps/vendas/ordemservico/tipoobjeto/ordem_servico_tipo_objeto.pb.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/cobranca/cobranca.h"
#include "apps/vendas/pedido/cobranca/cobranca_planos.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao.h"
#include "apps/vendas/pedido/importacao/nuvem/leitura_ia.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/ligacao/ligacao.h"
#include "apps/vendas/pedido/notas/emissao_programada.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/nuvem/cadastro_da_nuvem.h"
#include "apps/vendas/pedido/nuvem/nuvem.h"
#include "apps/vendas/pedido/nuvem/permissoes_catalogo.h"
#include "apps/vendas/pedido/nuvem/produtos_rapidos.h"
#include "apps/vendas/pedido/nuvem/relatorio_cliente.h"
#include "apps/vendas/pedido/nuvem/substitutos.h"
#include "apps/vendas/pedido/nuvem/transacao_online.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_servico.h"
#include "apps/vendas/pedido/quick_produtos.h"
#include "apps/vendas/pedido/relacionamento/nuvem/avaliacao_envio.h"
#include "apps/vendas/pedido/relacionamento/nuvem/clientes_inativos.h"
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"
#include "apps/vendas/pedido/relacionamento/nuvem/etapas_regras.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/relacionamento/nuvem/link_publico.h"
#include "apps/vendas/pedido/relacionamento/nuvem/mensagens.h"
#include "apps/vendas/pedido/relacionamento/nuvem/recompra_execucao.h"
#include "apps/vendas/pedido/relacionamento/recebimento_confirmacao.h"
#include "apps/vendas/pedido/relacionamento/relacionamento.h"
#include "apps/vendas/pedido/relatorios/impressao.h"
#include "apps/vendas/pedido/relatorios/registro_relatorios.h"
#include "apps/vendas/pedido/serial_numero.h"
#include "apps/vendas/pedido/service_local.h"
#include "base/log.h"
#include "crypt/keyring.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "grpc/plugins/service/typed.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/sequencial/sequencial_client.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "requests/shortener.h"
#include "tools/cloudhost/clientes.h"
#include "tools/cloudhost/clientes_das_notas.h"
#include "tools/cloudhost/estoque.h"
#include "tools/cloudhost/grupos.h"
#include "tools/cloudhost/ia.h"
#include "tools/cloudhost/mensagens.h"
#include "tools/cloudhost/modelos.h"
#include "tools/cloudhost/relatorios.h"
#include "tools/cloudhost/whatsapp.h"

namespace dv::cloudhost {
namespace {

// The host's method table, known once the server registers the sales line:
// the substitutes reach the other services through it.
class TabelaDoHost {
 public:
  void Define(const api::MethodTable* t) { tabela_.store(t); }
  const api::MethodTable* Get() const { return tabela_.load(); }

 private:
  std::atomic<const api::MethodTable*> tabela_{nullptr};
};

// A substitute's target: the service of that name as the host serves it,
// called in process with the request and the caller's context as they came
// (the same organisation, user and transaction).
class PelaTabela final : public pedido::InstanciaAlvo {
 public:
  PelaTabela(std::string servico, std::shared_ptr<const TabelaDoHost> tabela)
      : servico_(std::move(servico)), tabela_(std::move(tabela)) {}

  absl::StatusOr<pedido::MensagemPtr> Crud(const Context& ctx, std::string_view op,
                                           const google::protobuf::Message& req) override {
    return Chama(ctx, op, req);
  }
  absl::StatusOr<pedido::MensagemPtr> Servico(const Context& ctx, std::string_view op,
                                              const google::protobuf::Message& req) override {
    return Chama(ctx, op, req);
  }

 private:
  absl::StatusOr<pedido::MensagemPtr> Chama(const Context& ctx, std::string_view op,
                                            const google::protobuf::Message& req) const {
    const api::MethodTable* t = tabela_->Get();
    if (t == nullptr) {
      return absl::FailedPreconditionError(
          absl::StrCat("serviço ", servico_, " não inicializado no host"));
    }
    if (t->MethodsOf(servico_).empty()) {
      return absl::FailedPreconditionError(
          absl::StrCat("serviço ", servico_, " não está montado no host"));
    }
    const std::string metodo = absl::StrCat("/", servico_, "/", std::string(op));
    const api::MethodTable::Method* m = t->Find(metodo);
    if (m == nullptr) {
      return absl::UnimplementedError(absl::StrCat("method ", std::string(op), " not implemented"));
    }
    if (req.GetDescriptor() != m->request_prototype->GetDescriptor()) {
      return absl::InternalError(absl::StrCat("tipo de requisição errado para ", metodo));
    }
    // The handler itself, as a substitute calls an instance: no RPC and no
    // interceptors between the two services.
    Context chamada = ctx;
    return m->handler(chamada, req);
  }

  std::string servico_;
  std::shared_ptr<const TabelaDoHost> tabela_;
};

// The targets whose service this schema declares; the others keep no
// instance and their substitutes answer that it is nil.
constexpr std::pair<pedido::Alvo, const char*> kAlvos[] = {
    {pedido::Alvo::kPessoa, "person.PersonService"},
    {pedido::Alvo::kProduto, "produto.ProdutoService"},
    {pedido::Alvo::kServico, "servico.ServicoService"},
    {pedido::Alvo::kFormaPagamento, "PaymentMethod.PaymentMethodService"},
    {pedido::Alvo::kContasReceber, "contas.ContasReceberService"},
    {pedido::Alvo::kContasPagar, "contas.ContasPagarService"},
    {pedido::Alvo::kCartaCredito, "cartacredito.CartaCreditoService"},
    {pedido::Alvo::kMovimentoCaixa, "movimentocaixa.MovimentoCaixaService"},
    // The sequence substitute counts the numbers itself once its target
    // exists; only the sequences' CRUD goes to the service.
    {pedido::Alvo::kSequencial, "sequencial.SequencialService"},
    {pedido::Alvo::kDesconto, "desconto.DescontoService"},
    {pedido::Alvo::kTabelaPreco, "tabelapreco.TabelaPrecoService"},
    {pedido::Alvo::kAcompanhamento, "acompanhamento.AcompanhamentoService"},
    {pedido::Alvo::kCobranca, "billing.BillingService"},
    {pedido::Alvo::kMarca, "marca.MarcaService"},
    {pedido::Alvo::kTipoObjeto, "tipoObjeto.TipoObjetoService"},
};

// The object types and brands of service orders, from their registries as
// the host mounts them: every record, page by page.
class CadastrosDaOsDoHost final : public pedido::CadastrosDaOsClient {
 public:
  CadastrosDaOsDoHost(std::shared_ptr<pedido::InstanciaAlvo> tipos,
                      std::shared_ptr<pedido::InstanciaAlvo> marcas)
      : tipos_(std::move(tipos)), marcas_(std::move(marcas)) {}

  absl::StatusOr<std::vector<NomeEId>> TiposDeObjeto(const Context& ctx) override {
    return Todos<::tipoObjeto::ListTipoObjetoRequest, ::tipoObjeto::ListTipoObjetoResponse>(
        *tipos_, ctx, [](const auto& r) -> const auto& { return r.tipoobjetolist(); });
  }
  absl::StatusOr<std::vector<NomeEId>> Marcas(const Context& ctx) override {
    return Todos<::marca::ListMarcaRequest, ::marca::ListMarcaResponse>(
        *marcas_, ctx, [](const auto& r) -> const auto& { return r.marcalist(); });
  }

 private:
  static constexpr int kPagina = 1000;

  template <typename Req, typename Resposta, typename Lista>
  static absl::StatusOr<std::vector<NomeEId>> Todos(pedido::InstanciaAlvo& alvo, const Context& ctx,
                                                    Lista lista) {
    std::vector<NomeEId> out;
    for (int pagina = 1;; ++pagina) {
      Req req;
      req.mutable_filter()->set_limit(kPagina);
      req.mutable_filter()->set_page(pagina);
      auto r = alvo.Crud(ctx, "List", req);
      if (!r.ok()) return r.status();
      const auto& registros = lista(static_cast<const Resposta&>(**r));
      for (const auto& x : registros) out.push_back({x.nome(), x.id()});
      if (registros.size() < static_cast<int>(kPagina)) return out;
    }
  }

  std::shared_ptr<pedido::InstanciaAlvo> tipos_;
  std::shared_ptr<pedido::InstanciaAlvo> marcas_;
};

// The organisation's follow-up stages, from the stages' service as the host
// mounts it: listed by type, read by id, created and adopted there.
class EtapasDoHost final : public pedido::EtapasClient {
 public:
  explicit EtapasDoHost(std::shared_ptr<pedido::InstanciaAlvo> alvo) : alvo_(std::move(alvo)) {}

  absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(
      const Context& ctx, std::string_view tipo) override {
    ::acompanhamento::ListRequest req;
    req.set_type(std::string(tipo));
    auto r = alvo_->Crud(ctx, "List", req);
    if (!r.ok()) return r.status();
    const auto& lista = static_cast<const ::acompanhamento::ListResponse&>(**r);
    return std::vector<::acompanhamento::Acompanhamento>(lista.acompanhamento_list().begin(),
                                                         lista.acompanhamento_list().end());
  }
  absl::StatusOr<::acompanhamento::Acompanhamento> Get(const Context& ctx,
                                                       const std::string& id) override {
    ::acompanhamento::GetRequest req;
    req.set_id(id);
    auto r = alvo_->Crud(ctx, "Get", req);
    if (!r.ok()) return r.status();
    const auto& lida = static_cast<const ::acompanhamento::GetResponse&>(**r);
    if (lida.acompanhamento().id().empty()) return absl::NotFoundError("Etapa não encontrada.");
    return lida.acompanhamento();
  }
  absl::StatusOr<::acompanhamento::Acompanhamento> Create(
      const Context& ctx, const ::acompanhamento::Acompanhamento& etapa) override {
    ::acompanhamento::CreateRequest req;
    *req.mutable_acompanhamento() = etapa;
    auto r = alvo_->Crud(ctx, "Create", req);
    if (!r.ok()) return r.status();
    return static_cast<const ::acompanhamento::CreateResponse&>(**r).acompanhamento();
  }

 private:
  std::shared_ptr<pedido::InstanciaAlvo> alvo_;
};

// The people registry the document rules read, through the person client.
class CadastroPeloCliente final : public pedido::CadastroDePessoas {
 public:
  explicit CadastroPeloCliente(std::shared_ptr<pedido::PersonClient> pessoas)
      : pessoas_(std::move(pessoas)) {}
  absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) override {
    ::person::GetRequest req;
    req.set_id(id);
    auto r = pessoas_->Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->person();
  }

 private:
  std::shared_ptr<pedido::PersonClient> pessoas_;
};

// A service of the host reached in process by its method's name: the
// answer of the one request as its typed response.
template <class Resp>
absl::StatusOr<Resp> PeloHost(PelaTabela& alvo, const Context& ctx, std::string_view op,
                              const google::protobuf::Message& req) {
  auto r = alvo.Servico(ctx, op, req);
  if (!r.ok()) return r.status();
  return static_cast<const Resp&>(**r);
}

// The registered price tables as the host's price-table line serves them.
class TabelasDoHost final : public pedido::TabelasDePrecoClient {
 public:
  explicit TabelasDoHost(std::shared_ptr<const TabelaDoHost> tabela)
      : alvo_("tabelapreco.TabelaPrecoService", std::move(tabela)) {}
  absl::StatusOr<::tabelapreco::ResolvePrecosResponse> ResolvePrecos(
      const Context& ctx, const ::tabelapreco::ResolvePrecosRequest& req) override {
    return PeloHost<::tabelapreco::ResolvePrecosResponse>(alvo_, ctx, "ResolvePrecos", req);
  }
  absl::StatusOr<::tabelapreco::GetTabelaDoClienteResponse> GetTabelaDoCliente(
      const Context& ctx, const ::tabelapreco::GetTabelaDoClienteRequest& req) override {
    return PeloHost<::tabelapreco::GetTabelaDoClienteResponse>(alvo_, ctx, "GetTabelaDoCliente",
                                                               req);
  }

 private:
  PelaTabela alvo_;
};

// The store-credit notes through the host's line: each use under the note's
// lock, in the caller's transaction.
class CartasDasVendas final : public pedido::CartasDeCreditoClient {
 public:
  explicit CartasDasVendas(std::shared_ptr<const TabelaDoHost> tabela)
      : alvo_("cartacredito.CartaCreditoService", std::move(tabela)) {}
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) override {
    return PeloHost<::cartacredito::RegistraUtilizacaoResponse>(alvo_, ctx, "RegistraUtilizacao",
                                                                req);
  }

 private:
  PelaTabela alvo_;
};

// The checkout's transactions as the host's line keeps them.
class TransacoesDoHost final : public pedido::TransacoesClient {
 public:
  explicit TransacoesDoHost(std::shared_ptr<const TabelaDoHost> tabela)
      : alvo_("checkout.TransactionService", std::move(tabela)) {}
  absl::StatusOr<::checkout::Transaction> Get(const Context& ctx, const std::string& id) override {
    ::checkout::GetRequest req;
    req.set_id(id);
    auto r = PeloHost<::checkout::GetResponse>(alvo_, ctx, "Get", req);
    if (!r.ok()) return r.status();
    if (r->transaction().id().empty()) return absl::NotFoundError("transação não encontrada");
    return r->transaction();
  }

 private:
  PelaTabela alvo_;
};

// The documents' numbering sequences ("sales_<kind>") of each organisation,
// in the host's sequence store: numbers handed out under the sequence's
// lock, kept across starts, never shared between organisations.
class SequenciasDasVendas final : public pedido::SequencialClient {
 public:
  explicit SequenciasDasVendas(std::shared_ptr<sequencial::SequencialServiceClient> s)
      : s_(std::move(s)) {}
  absl::StatusOr<int32_t> GetNext(const Context& ctx, const std::string& key) override {
    ::sequencial::GetNextRequest req;
    req.set_id(key);
    req.set_quantity(1);
    auto r = s_->GetNext(ctx, req);
    if (!r.ok()) return r.status();
    return r->number();
  }
  absl::Status Update(const Context& ctx, const ::sequencial::Sequencial& seq) override {
    ::sequencial::UpdateRequest req;
    req.set_id(seq.id());
    *req.mutable_sequencial() = seq;
    return s_->Update(ctx, req).status();
  }
  absl::Status Create(const Context& ctx, const ::sequencial::Sequencial& seq) override {
    ::sequencial::CreateRequest req;
    *req.mutable_sequencial() = seq;
    return s_->Create(ctx, req).status();
  }

 private:
  std::shared_ptr<sequencial::SequencialServiceClient> s_;
};

// The documents' attachments in the host's file manager: each file created,
// or changed when it is already stored (its id kept), in the organisation of
// the request; the content is read back only through DownloadFile.
class ArquivosDasVendas final : public pedido::FileManagerClient {
 public:
  explicit ArquivosDasVendas(std::shared_ptr<crud::CrudServer> arquivos)
      : arquivos_(arquivos), download_(ClienteDeArquivos(std::move(arquivos))) {}

  absl::StatusOr<std::vector<::filemanager::File>> BatchSave(
      const Context& ctx, const std::vector<::filemanager::File>& files,
      bool /*skip_upload: the host keeps the content with the record*/) override {
    std::vector<::filemanager::File> salvos;
    for (const auto& f : files) {
      ::filemanager::File arquivo = f;
      CompletaArquivo(arquivo);
      if (!arquivo.id().empty()) {
        ::filemanager::UpdateRequest u;
        u.set_id(arquivo.id());
        *u.mutable_file() = arquivo;
        auto r = arquivos_->Update(ctx, u);
        if (!r.ok()) return r.status();
        salvos.push_back(static_cast<const ::filemanager::UpdateResponse&>(**r).file());
      } else {
        ::filemanager::CreateRequest c;
        *c.mutable_file() = arquivo;
        auto r = arquivos_->Create(ctx, c);
        if (!r.ok()) return r.status();
        salvos.push_back(static_cast<const ::filemanager::CreateResponse&>(**r).file());
      }
    }
    return salvos;
  }
  absl::Status Delete(const Context& ctx, const std::string& id) override {
    ::filemanager::DeleteRequest req;
    req.set_id(id);
    return arquivos_->Delete(ctx, req).status();
  }
  absl::StatusOr<::filemanager::DownloadFileResponse> DownloadFile(const Context& ctx,
                                                                   const std::string& id) override {
    ::filemanager::DownloadFileRequest req;
    req.set_id(id);
    return download_->DownloadFile(ctx, req);
  }

 private:
  // What the storage would fill: the size of the content, the name's
  // extension and a name.
  static void CompletaArquivo(::filemanager::File& f) {
    std::string dados;
    if (!f.base64_content().empty() && absl::Base64Unescape(f.base64_content(), &dados))
      f.set_file_size(static_cast<int32_t>(dados.size()));
    if (f.name().empty()) f.set_name(f.file_name());
    if (f.file_extension().empty()) {
      const auto ponto = f.file_name().rfind('.');
      if (ponto != std::string::npos && ponto + 1 < f.file_name().size())
        f.set_file_extension(absl::AsciiStrToLower(f.file_name().substr(ponto + 1)));
    }
  }

  std::shared_ptr<crud::CrudServer> arquivos_;
  std::shared_ptr<filemanager::FileServiceClient> download_;
};

// The sales documents as the cloud registers them; the host's guard checks
// their methods against the catalogue the registration publishes. Holds the
// substitutes' targets for as long as its routes live.
class VendasDaNuvem final : public app::Services {
 public:
  // The user-group check is the host guard's (hospedeiro.cpp), not asked here.
  VendasDaNuvem(pedido::DependenciasDaNuvem d, std::shared_ptr<pedido::InstanciasAlvo> alvos,
                std::shared_ptr<TabelaDoHost> tabela,
                std::shared_ptr<const grupousuario::Service> /*permissoes*/, bool sobrePostgres)
      : alvos_(std::move(alvos)),
        tabela_(std::move(tabela)),
        sobrePostgres_(sobrePostgres),
        migracoes_(d.migracoes),
        registro_(std::move(d)) {}

  app::App GetApp() override {
    app::App a = registro_.GetApp();
    a.Grpc.Server = [registra = std::move(a.Grpc.Server), tabela = tabela_, alvos = alvos_](
                        api::MethodTable& t, api::Mux& mux) -> absl::Status {
      if (auto st = registra(t, mux); !st.ok()) return st;
      tabela->Define(&t);
      return absl::OkStatus();
    };
    // The migrations the registration declared, run here from the registry
    // once before the host serves, on PostgreSQL only: the sales table's
    // columns and indexes (the dashboards read them; a failure stops the
    // host), then the secrets sealed with the active key (each start is a
    // deploy, and a key changes only with one; a failure is logged).
    a.BeforeStart = [antes = std::move(a.BeforeStart), postgres = sobrePostgres_,
                     migracoes = migracoes_] {
      if (antes) antes();
      if (!postgres || migracoes == nullptr) return;
      for (const char* id :
           {pedido::kMigracaoColunasAgregacao, pedido::kMigracaoIndiceFaturamento}) {
        auto m = migracoes->Find(id);
        if (!m) continue;
        if (auto st = m->funcao(Background()); !st.ok()) {
          log::Fatal(absl::StrCat("migração ", id, " das vendas: ", st.message()));
        }
      }
      if (!crypt::ActiveSecretKey()) return;
      if (auto m = migracoes->Find(pedido::kMigracaoCifraSegredos)) {
        if (auto st = m->funcao(Background()); !st.ok()) {
          log::Error(absl::StrCat("migração ", pedido::kMigracaoCifraSegredos, " das vendas"),
                     {log::Err(st)});
        }
      }
    };
    return a;
  }

 private:
  // The substitutes in the service refer to the targets: they go last.
  std::shared_ptr<pedido::InstanciasAlvo> alvos_;
  std::shared_ptr<TabelaDoHost> tabela_;
  bool sobrePostgres_;
  migrations::Registro* migracoes_;
  pedido::RegistroNaNuvem registro_;
};

// ---- report plans ----

struct ReportPlanTipos {
  using Entity = ::reportplan::ReportPlan;
  using CreateRequest = ::reportplan::CreateReportPlanRequest;
  using CreateResponse = ::reportplan::CreateReportPlanResponse;
  using UpdateRequest = ::reportplan::UpdateReportPlanRequest;
  using UpdateResponse = ::reportplan::UpdateReportPlanResponse;
  using DeleteRequest = ::reportplan::DeleteReportPlanRequest;
  using DeleteResponse = ::reportplan::DeleteReportPlanResponse;
  using GetRequest = ::reportplan::GetReportPlanRequest;
  using GetResponse = ::reportplan::GetReportPlanResponse;
  using ListRequest = ::reportplan::ListReportPlanRequest;
  using ListResponse = ::reportplan::ListReportPlanResponse;
};

// The reports a plan can name, as the catalogue holds them when asked.
class RelatoriosDisponiveis {
 public:
  explicit RelatoriosDisponiveis(std::shared_ptr<const report::plan::Catalogo> planos)
      : planos_(std::move(planos)) {}

  absl::StatusOr<::reportplan::RelatoriosResponse> Relatorios(
      Context&, const ::reportplan::RelatoriosRequest&) const {
    ::reportplan::RelatoriosResponse out;
    for (const auto& chave : planos_->Chaves()) {
      auto r = planos_->Get(chave);
      if (!r) continue;
      auto* d = out.add_relatorios();
      d->set_chave(r->chave);
      d->set_nome(r->nome);
      d->set_descricao(r->descricao);
      d->set_evento(r->evento);
    }
    return out;
  }

 private:
  std::shared_ptr<const report::plan::Catalogo> planos_;
};

class PlanosDeRelatorioServicos final : public app::Services {
 public:
  PlanosDeRelatorioServicos(crud::TypedServer<ReportPlanTipos> server,
                            std::shared_ptr<const RelatoriosDisponiveis> relatorios)
      : server_(std::move(server)), relatorios_(std::move(relatorios)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "Planos de relatório";
    a.Grpc.Server = [server = server_, relatorios = relatorios_](api::MethodTable& t,
                                                                 api::Mux& mux) -> absl::Status {
      if (auto st = server.generic().Register(t); !st.ok()) return st;
      if (auto st = api::HandleMember(t, absl::StrCat("/", kReportPlanService, "/Relatorios"),
                                      relatorios, &RelatoriosDisponiveis::Relatorios);
          !st.ok()) {
        return st;
      }
      // Simula and Envia: the schema's default answer.
      if (auto st = api::RegisterUnimplemented(t, kReportPlanService); !st.ok()) return st;
      return mux.RegisterService(t, kReportPlanService);
    };
    return a;
  }

 private:
  crud::TypedServer<ReportPlanTipos> server_;
  std::shared_ptr<const RelatoriosDisponiveis> relatorios_;
};

// A notice of the sales line (a seller's, a stage rule's) as the notifier
// takes it.
template <typename Aviso>
notification::Input Notificacao(const Aviso& aviso) {
  notification::Input in;
  in.EventType = aviso.tipoDeEvento;
  in.Title = aviso.titulo;
  in.Body = aviso.corpo;
  in.SourceModule = aviso.modulo;
  in.SourceId = aviso.origemId;
  in.ActionUrl = aviso.acaoUrl;
  in.ActionLabel = aviso.acaoRotulo;
  return in;
}

// What the public document page reads: the signing settings and public
// address, the organisations, the report generator at report.generator_url,
// the host's notifications and the print's link.
std::shared_ptr<pedido::DependenciasDoDocumentoPublico> PaginaPublica(Ambiente& a) {
  auto publico = std::make_shared<pedido::DependenciasDoDocumentoPublico>();
  publico->chaves = pedido::ChavesDaConfiguracao(*a.cfg, nullptr);
  publico->gerador = pedido::GeradorPorHttp(ClienteExterno(*a.cfg, absl::Seconds(60)),
                                            a.cfg->Text("report.generator_url"));
  if (a.orgs != nullptr) {
    publico->empresa = [orgs = *a.orgs](const Context& ctx,
                                        const std::string& id) -> absl::StatusOr<::org::Org> {
      ::org::GetOrgRequest req;
      req.set_id(id);
      auto r = orgs.Get(ctx, req);
      if (!r.ok()) return r.status();
      return r->org();
    };
  }
  publico->avisa = [notificador = a.notificador](const Context& ctx,
                                                 const pedido::AvisoAoVendedor& aviso) {
    notificador->Notify(ctx, Notificacao(aviso));
  };
  publico->impressao.linkPublico = [chaves = publico->chaves](
                                       const Context&, const ::pedido::QrCodeDocumento& qr,
                                       const std::string& org, const std::string& id,
                                       const std::string& modelo) {
    return pedido::LinkDocumentoImpresso(chaves, &qr, org, id, modelo, absl::Now());
  };
  return publico;
}

// The billing clock: the system's, or the fixed instant (RFC 3339) of
// --billing-clock, with which tests pick the hour of a run (opcao names the
// option of another clock set the same way).
absl::StatusOr<std::function<absl::Time()>> RelogioDaCobranca(
    const std::string& fixo, const char* opcao = "--billing-clock") {
  if (fixo.empty()) return std::function<absl::Time()>([] { return absl::Now(); });
  absl::Time t;
  std::string erro;
  if (!absl::ParseTime(absl::RFC3339_full, fixo, &t, &erro)) {
    return absl::InvalidArgumentError(absl::StrCat(opcao, " não é um instante RFC 3339: ", erro));
  }
  return std::function<absl::Time()>([t] { return t; });
}

// The company record of an id, from the host's organisations; none without them.
pedido::mensagens::Remetente RemetenteDoHost(const Ambiente& a) {
  pedido::mensagens::Remetente remetente;
  remetente.cfg = a.cfg;
  remetente.token = a.token_interno;
  if (a.orgs != nullptr) {
    auto orgs = std::make_shared<branding::Organizacoes>();
    orgs->Get = [s = *a.orgs](const Context& ctx, const ::org::GetOrgRequest& req) {
      return s.Get(ctx, req);
    };
    remetente.orgs = std::move(orgs);
  }
  return remetente;
}

// The URL shortener at requests.shortener.*.
pedido::cobranca::Encurtador EncurtadorDoHost(const config::ConfigModel& cfg) {
  return [cfg = &cfg](const Context& ctx, const std::string& url) {
    return requests::ShortenURL(
        ctx, {cfg->Text("requests.shortener.url"), cfg->Text("requests.shortener.name")}, url);
  };
}

pedido::cobranca::DependenciasDaCobranca DependenciasDaCobranca(
    const Ambiente& a, std::shared_ptr<const msgtemplate::Service> modelos,
    std::shared_ptr<pedido::ImpressaoDaNuvem> impressao) {
  pedido::cobranca::DependenciasDaCobranca d;
  d.remetente = RemetenteDoHost(a);
  d.modelos = std::move(modelos);
  if (a.mensagens != nullptr) {
    d.mensagens = MensagensDoPedido(a.mensagens, ContagemDiariaDoWhatsApp(a));
  }
  d.encurta = EncurtadorDoHost(*a.cfg);
  d.tarefas = a.tarefas;
  if (a.cobrancas != nullptr) {
    d.registra = [cobrancas = a.cobrancas](const Context& ctx, const ::billing::Billing& b) {
      ::billing::CreateRequest r;
      *r.mutable_billing() = b;
      return cobrancas->Create(ctx, r).status();
    };
  }
  // The e-mails' attachments: the layouts' prints, and the slips' PDFs
  // downloaded from the bank (30 s each). No checkout here registers a
  // sale's slip: those groups fail with the checkout's text.
  d.imprime = [impressao](const Context& ctx, const std::vector<std::string>& ids,
                          const std::string& modelo) {
    return impressao->ImprimeNoLayout(ctx, ids, modelo);
  };
  d.geraPdf = [impressao](const Context& ctx, const std::string& modelo, const std::string& dados) {
    return impressao->GeraPdf(ctx, modelo, dados);
  };
  d.baixaPdfBoleto = pedido::cobranca::BaixadorDoBoleto(ClienteExterno(*a.cfg, absl::Seconds(30)));
  return d;
}

// The sales' cash postings into the host's registers, as the cloud makes
// them: each movement through the registers' service, the registers they
// land in (the sales register, and each operator's own where the company
// keeps one per operator) locked by the caller until its postings commit.
// Without registers a posting is refused.
pedido::RecebimentoDoCaixa CaixaDasVendas(const Ambiente& a) {
  pedido::RecebimentoDoCaixa caixa;
  if (a.movimentos == nullptr) return caixa;
  caixa.lancaMovimento = [movimentos = a.movimentos](const Context& ctx,
                                                     const ::movimentocaixa::MovimentoCaixa& mov) {
    ::movimentocaixa::CreateMovimentoCaixaRequest req;
    *req.mutable_movimento_caixa() = mov;
    return movimentos->Create(ctx, req).status();
  };
  caixa.travaCaixa =
      [movimentos = a.movimentos](
          const Context& ctx,
          const std::set<std::string>& operadores) -> absl::StatusOr<std::vector<dao::Trava>> {
    std::vector<::movimentocaixa::MovimentoCaixa> lancamentos;
    for (const auto& usuario : operadores) {
      auto& m = lancamentos.emplace_back();
      m.set_caixa(financeiro::kCaixaVendas);
      m.set_user_id(usuario);
      m.set_source(financeiro::kSourcePagamentoPedido);
    }
    auto travas = movimentos->TravaDestinos(ctx, lancamentos, {financeiro::kCaixaVendas});
    if (!travas.ok()) return travas.status();
    return std::move(travas->travas);
  };
  return caixa;
}

// The company record by id from the host's organisations; none without them.
std::function<absl::StatusOr<::org::Org>(const Context&, const std::string&)> EmpresaPorId(
    const Ambiente& a) {
  if (a.orgs == nullptr) return nullptr;
  return [orgs = *a.orgs](const Context& ctx, const std::string& id) -> absl::StatusOr<::org::Org> {
    ::org::GetOrgRequest req;
    req.set_id(id);
    auto r = orgs.Get(ctx, req);
    if (!r.ok()) return r.status();
    return r->org();
  };
}

// The host's PostgreSQL database as the sales migrations connect to it.
class ConexaoDoHost final : public pedido::ConexaoDaNuvem {
 public:
  explicit ConexaoDoHost(std::shared_ptr<dao::postgres::Banco> banco) : banco_(std::move(banco)) {}
  absl::Status Executa(const std::string& sql) override {
    return banco_->pool()->Exec(Context(), sql).status();
  }
  absl::StatusOr<std::string> Versao() override {
    auto r = banco_->pool()->Exec(Context(), "SELECT version()");
    if (!r.ok()) return r.status();
    return r->Primeiro();
  }
  absl::Status CriaIndiceConcorrente(const std::string& tabela,
                                     const pedido::IndiceDaNuvem& indice) override {
    dao::postgres::IndexSpec definicao;
    definicao.Nome = indice.nome;
    definicao.Sufixo = indice.curto;
    definicao.Colunas = indice.colunas;
    definicao.Where = indice.predicado;
    return dao::postgres::CriaIndicesConcorrente(banco_.get(), tabela, {definicao});
  }

 private:
  std::shared_ptr<dao::postgres::Banco> banco_;
};

// A serial renumbered in the stock registry ("EVENT_SERIAL_UPDATE", the
// record before in "before_data"): the pending documents holding it take
// the new number, while the service lives.
std::function<absl::Status(const Context&, const eventbus::Message&)> TrocaDeNumeroSerial(
    std::weak_ptr<pedido::Service> servico) {
  return [servico](const Context& ctx, const eventbus::Message& m) -> absl::Status {
    auto alteracao = serial::NumeroAlterado(m);
    if (!alteracao.ok()) return alteracao.status();
    if (!alteracao->serial) return absl::OkStatus();
    auto s = servico.lock();
    if (!s) return absl::UnavailableError(pedido::kServicoEncerrado);
    return pedido::AtualizaNumeroSerialPedidosPendentes(*s, ctx, alteracao->serial->id(),
                                                        alteracao->serial->serial_number());
  };
}

}  // namespace

std::function<absl::StatusOr<std::vector<std::string>>(const Context&, const ::Filter&)>
OrigensDasCobrancas(const Ambiente& a) {
  if (a.cobrancas == nullptr) return nullptr;
  return [cobrancas = a.cobrancas](const Context& ctx,
                                   const ::Filter& f) -> absl::StatusOr<std::vector<std::string>> {
    ::billing::ListRequest req;
    *req.mutable_filter() = f;
    auto r = cobrancas->List(ctx, req);
    if (!r.ok()) return r.status();
    std::vector<std::string> origens;
    for (const auto& b : static_cast<const ::billing::ListResponse&>(**r).billing_list())
      origens.push_back(b.origin_id());
    return origens;
  };
}

absl::StatusOr<std::unique_ptr<app::Services>> Pedidos(Ambiente& a) {
  auto tabela = std::make_shared<TabelaDoHost>();
  auto alvos = std::make_shared<pedido::InstanciasAlvo>();
  for (const auto& [alvo, servico] : kAlvos) {
    alvos->Set(alvo, std::make_shared<PelaTabela>(servico, tabela));
  }
  // The neighbours' clients: substitutes that call the host's services in
  // process, as the host serves them.
  pedido::Dependencias substituidos;
  const pedido::Substitutos substitutos = pedido::UseMockClients(substituidos, *alvos);

  // What the cloud gives the sales service's wiring; what it leaves out, and
  // why, is NaoAquiNaNuvem.
  pedido::EdicaoDasVendas e;
  // The lists' forms follow the store: PostgreSQL's, or the host's SQLite
  // file read as the terminal's.
  e.dialeto =
      a.postgres != nullptr ? pedido::lista::Dialeto::kNuvem : pedido::lista::Dialeto::kCaixa;
  e.configuracao = [cfg = a.configuracao](const Context& ctx) { return cfg->Le(ctx); };
  e.permissoes = a.permissoes;
  e.tokenInterno = a.token_interno;
  e.permissaoRenumera = "vendas.pedido.renumera";
  // The links the documents carry (checkout, the charges' pages) open on
  // the front end configured.
  e.enderecos = std::make_shared<const app::EnderecosPublicos>(*a.cfg);
  // The host's one bus: what people, notes, serials and online payments
  // publish there reaches the sales' handlers, and the sales' events go out
  // on it. A document's online-payment news go to the screens on the host's
  // realtime feeds.
  e.barramento = a.barramento;
  e.tempoReal = a.tempo_real;
  if (a.tempo_real != nullptr) pedido::RegistraTopicoDePagamento(*a.tempo_real);
  e.pessoas = substituidos.personClient;
  e.servicos = substituidos.servicoClient;
  e.formasDePagamento = substituidos.paymentMethodClient;
  e.sequencias = std::make_shared<SequenciasDasVendas>(SequenciasDoHost(a));
  e.contasReceber = substituidos.contasReceberClient;
  e.contasPagar = substituidos.contasPagarClient;
  // Registered price tables, store-credit notes and the checkout's
  // transactions through the host's lines, in process.
  e.tabelasDePreco = std::make_shared<TabelasDoHost>(tabela);
  e.cartasDeCredito = std::make_shared<CartasDasVendas>(tabela);
  e.transacoes = std::make_shared<TransacoesDoHost>(tabela);
  e.origensDasCobrancas = OrigensDasCobrancas(a);
  // Attachments, a renewal's pictures and the prints' pictures in the host's
  // file manager.
  e.arquivos = std::make_shared<ArquivosDasVendas>(a.arquivos);
  // The approvals a guarded operation looks up: the records of the host's
  // approval store, written by whoever decides them.
  e.liberacoes = a.store("approval", ::approval::Approval::default_instance());
  if (auto* pg = dynamic_cast<dao::postgres::PgDatabase*>(e.liberacoes.get())) {
    if (auto st = pg->GaranteTabela(); !st.ok()) return st;
  }
  e.descontos = pedido::DescontosPelosSubstitutos(substitutos);
  // Products in process, over the product record.
  e.produtos = ClienteDeProdutos(a);
  e.cadastroDePessoas = std::make_shared<CadastroPeloCliente>(e.pessoas);
  e.cadastrosDaOs = std::make_shared<CadastrosDaOsDoHost>(alvos->Get(pedido::Alvo::kTipoObjeto),
                                                          alvos->Get(pedido::Alvo::kMarca));
  e.etapas = std::make_shared<EtapasDoHost>(alvos->Get(pedido::Alvo::kAcompanhamento));
  e.envio.mensagens = MensagensDoPedido(a.mensagens);
  std::shared_ptr<msgtemplate::Service> modelos;
  if (a.catalogo != nullptr) {
    auto m = ServicoDeModelos(a);
    if (!m.ok()) return m.status();
    modelos = *std::move(m);
    e.envio.modelos =
        std::make_shared<pedido::lembretes::ModelosDaNuvem>(modelos, RemetenteDoHost(a));
  }
  // The public document page, and the sending's links, print and templates;
  // the prints and reports carry the company's logo from its address.
  auto publico = PaginaPublica(a);
  publico->impressao.logo = BaixaLogo(*a.cfg);
  e.envio.links = std::make_shared<pedido::LinksDaNuvem>(publico->chaves, EncurtadorDoHost(*a.cfg));
  auto impressao = std::make_shared<pedido::ImpressaoDaNuvem>(publico->impressao, publico->gerador);
  e.envio.impressao = impressao;
  e.impressao = publico->impressao;
  e.partes.documentoPublico = pedido::ParteDoDocumentoPublico(publico);
  // The customer's receipt confirmation on its public page.
  e.partes.confirmacaoPublica =
      pedido::ParteDaConfirmacaoPublica(std::make_shared<const pedido::DependenciasDaConfirmacao>(
          pedido::DependenciasDaConfirmacao{.empresa = publico->empresa}));
  // The review-request e-mail, its links signed with REVIEW_TOKEN_SECRET
  // (else a key derived from security.jwt.token), sent on the host's tasks.
  pedido::ConviteDeAvaliacao convite;
  convite.remetente = RemetenteDoHost(a);
  convite.modelos = modelos;
  if (a.mensagens != nullptr) convite.mensagens = MensagensDoPedido(a.mensagens);
  convite.tokens = std::make_shared<const review::GeradorDeToken>(
      review::GeradorDoProcesso(a.cfg->Text("security.jwt.token")));
  convite.tarefas = a.tarefas;
  e.partes.conviteDeAvaliacao = pedido::ParteDoConviteDeAvaliacao(std::move(convite));
  // The one client the sales' webhooks post through (15 s).
  e.webhooks = ClienteExterno(*a.cfg, absl::Seconds(15));
  // Receiving a sale (payments, closing, cancel), the import of sales files
  // ("Import") and the online payments: their cash postings go to the host's
  // registers, under the sales register's lock until they commit.
  const pedido::RecebimentoDoCaixa caixa = CaixaDasVendas(a);
  e.recebimento = caixa;
  e.partes.importacao = pedido::ParteDeImportacao(caixa);
  // The documents' notes through the host's note lines (the link of a sale
  // made from an imported NFC-e among them), the NFS-e service's client and
  // the carrier from the people registry (clientes_das_notas.h).
  e.notas = IntegracaoDasVendas(
      a,
      [tabela](std::string servico) -> std::shared_ptr<pedido::InstanciaAlvo> {
        return std::make_shared<PelaTabela>(std::move(servico), tabela);
      },
      e.pessoas, e.enderecos);
  // The AI reading of a customer's order ("LeDocumentoIa"), over the AI line
  // mounted after this one.
  e.partes.leituraIa = pedido::ParteDeLeituraIa(
      [&a](const Context& ctx, const produto::PedidoAIa& p,
           const std::function<absl::Status(const std::string&)>& decodifica) -> absl::Status {
        const produto::JsonDaIa ia = JsonDaIaDoHost(a.ia);
        if (!ia) return grpcutil::ErrorFailedPrecondition(pedido::kIaNaoConfigurada);
        return ia(ctx, p, decodifica);
      });
  // Payment links by e-mail, each attempt recorded with the charges; the
  // automatic billing of the companies' plans and its simulation, on the
  // billing clock.
  auto relogio = RelogioDaCobranca(a.relogio_cobranca);
  if (!relogio.ok()) return relogio.status();
  auto envio = DependenciasDaCobranca(a, modelos, impressao);
  envio.agora = *relogio;
  e.partes.cobranca = pedido::cobranca::ParteDaCobranca(envio);
  pedido::cobranca::DependenciasDaCobrancaAutomatica automatica;
  automatica.envio = std::move(envio);
  automatica.relogio = *relogio;
  if (a.planosDeCobranca != nullptr) automatica.planos = a.planosDeCobranca->shared_dao();
  if (a.orgs != nullptr) {
    automatica.orgs = [orgs = a.orgs](const Context& ctx, const ::org::ListOrgRequest& pedido)
        -> absl::StatusOr<std::vector<::org::Org>> {
      ::org::ListOrgRequest req = pedido;
      auto r = orgservice::ListOrgs(*orgs, models::TodasAsOrganizacoes(ctx), &req);
      if (!r.ok()) return r.status();
      return std::vector<::org::Org>(r->orglist().begin(), r->orglist().end());
    };
  }
  // Receivables are billed as the documents their service makes of them,
  // with the counters of their charge records.
  if (a.contasReceber != nullptr) {
    automatica.documentoDaConta = [contas = a.contasReceber](const Context& ctx,
                                                             const ::contas::Contas& t) {
      return contas->DocumentoCobranca(ctx, t);
    };
  }
  if (a.cobrancas != nullptr) {
    automatica.cobrancas =
        [cobrancas = a.cobrancas](
            const Context& ctx,
            const ::billing::ListRequest& req) -> absl::StatusOr<std::vector<::billing::Billing>> {
      auto r = cobrancas->List(ctx, req);
      if (!r.ok()) return r.status();
      const auto& lista = static_cast<const ::billing::ListResponse&>(**r).billing_list();
      return std::vector<::billing::Billing>(lista.begin(), lista.end());
    };
  }
  // Customers who stopped buying: the daily run over every company's
  // inactivity rules, and the rule editor's simulation.
  pedido::inativos::DependenciasDosClientesSemComprar semComprar;
  if (a.regrasDeInatividade != nullptr) semComprar.regras = a.regrasDeInatividade->shared_dao();
  semComprar.avisos = a.avisosDeInatividade;
  semComprar.orgs = automatica.orgs;
  if (a.notificador != nullptr) {
    semComprar.avisa = [notificador = a.notificador](const Context& ctx,
                                                     const pedido::inativos::AvisoDaEquipe& aviso) {
      notification::Input in = Notificacao(aviso);
      in.OrgID = aviso.orgId;
      if (!aviso.usuarioId.empty()) {
        ::apps::notification::Audience so_ele;
        so_ele.add_user_ids(aviso.usuarioId);
        in.Audience = std::move(so_ele);
      }
      notificador->Notify(ctx, std::move(in));
    };
  }
  semComprar.remetente = RemetenteDoHost(a);
  semComprar.modelos = modelos;
  if (a.mensagens != nullptr) semComprar.mensagens = MensagensDoPedido(a.mensagens);
  semComprar.catalogo = [](std::string_view catalogo) {
    return filterdata::CatalogConditions(catalogo);
  };
  auto clientesSemComprar =
      std::make_shared<pedido::inativos::ClientesSemComprar>(std::move(semComprar));
  e.partes.clientesSemComprar = pedido::inativos::ParteDosClientesSemComprar(clientesSemComprar);
  auto cobrancaAutomatica =
      std::make_shared<pedido::cobranca::CobrancaAutomatica>(std::move(automatica));
  e.partes.cobrancaAutomatica = pedido::cobranca::ParteDaCobrancaAutomatica(cobrancaAutomatica);
  // What the sales follow on the host's bus: an online payment's transaction
  // applied to its document (its cash posting as the receiving's), a
  // serial's new number on the pending documents; the stage rules fill
  // their handlers once the service and its reminders exist.
  auto operacoesDosEventos = std::make_shared<pedido::OperacoesDeEventos>();
  operacoesDosEventos->atualizaDadosTransacaoOnline = pedido::OperacaoDeTransacaoOnline(caixa);
  e.eventos = operacoesDosEventos;
  // The documents' store: a customer's first purchase for the promotions, and
  // on PostgreSQL the relational table the dashboards aggregate, with the
  // columns and indexes they read made before anything is served.
  auto store = a.store(pedido::kColecaoPedido, ::pedido::Pedido::default_instance());
  if (a.postgres != nullptr) {
    // The table first: its columns and indexes come from the migrations the
    // registration declares, run once before anything is served.
    if (auto* pg = dynamic_cast<dao::postgres::PgDatabase*>(store.get())) {
      if (auto st = pg->GaranteTabela(); !st.ok()) return st;
    }
    // The cloud's store of the documents over it: secrets sealed with the
    // key ring, renumbering in place.
    store = std::make_shared<pedido::CadastroDePedidosDaNuvem>(std::move(store));
  }
  e.pedidos = store;
  auto consulta = [store](const Context& ctx,
                          const pedido::painel::Consulta& q) -> absl::StatusOr<dao::RawRows> {
    dao::RawRows linhas;
    if (auto st = store->Raw(ctx, q.sql, &linhas, true, q.args); !st.ok()) return st;
    return linhas;
  };
  if (a.postgres != nullptr) {
    e.consultaDasVendas = consulta;
    // The one-tap products from the sales table, in the shared cache.
    pedido::DependenciasDosProdutosRapidos rapidos;
    rapidos.pedidos = store;
    if (auto c = app::ConfiguracaoDoCache::De(*a.cfg); c.enabled) {
      rapidos.cache =
          std::make_shared<app::CacheRedis>(std::move(c), "cloudhost", a.cfg->Text("env"));
    }
    e.partes.produtosRapidos = pedido::ParteDosProdutosRapidosDaNuvem(std::move(rapidos));
  } else {
    // The host's SQLite file is read as the terminal reads its own.
    e.partes.produtosRapidos = pedido::ParteDeProdutosRapidos();
  }
  // The group dashboard over the host's company groups.
  e.grupoDeEmpresas = GrupoDeEmpresasDoHost(a);

  dv::NaoAqui naoAqui = pedido::NaoAquiNaNuvem(a.postgres != nullptr);
  if (a.token_interno.Vazio()) {
    naoAqui["tokenInterno"] = "o host sem security.admin.token não reconhece chamadas internas";
  }
  auto d = pedido::LigaVendas(std::move(e), naoAqui);
  if (!d.ok()) return d.status();
  // The cloud's service shares the terminal's hooks and rules without its
  // local mode: no queue to a cloud, no terminal numbers.
  auto servico = pedido::NewServiceLocal(store, nullptr, *std::move(d));
  if (!servico.ok()) return servico.status();
  impressao->Liga(*servico);
  operacoesDosEventos->atualizaNumeroSerial = TrocaDeNumeroSerial(*servico);

  // The customer documents report, in the host's catalogue from the start.
  pedido::relatorio_cliente::DependenciasDoRelatorio relatorio;
  relatorio.servico = *servico;
  relatorio.planos = a.planos.get();
  relatorio.consulta = consulta;
  if (auto st = pedido::relatorio_cliente::RegistraRelatorioCliente(pedido::kTipoPedido, relatorio);
      !st.ok()) {
    return st;
  }

  // The migrations in the process's registry (the host runs the table's two
  // from there before serving, VendasDaNuvem), the sellers' default grants
  // in the host's registry.
  pedido::DependenciasDaNuvem nuvem;
  nuvem.servico = *servico;
  nuvem.migracoes = &migrations::Migracoes();
  nuvem.permissoesPadrao = a.permissoesPadrao;
  if (a.postgres != nullptr) {
    nuvem.conexao = [banco =
                         a.postgres]() -> absl::StatusOr<std::shared_ptr<pedido::ConexaoDaNuvem>> {
      return std::make_shared<ConexaoDoHost>(banco);
    };
  }
  nuvem.cobrancaAutomatica = [cobrancaAutomatica](api::ResponseWriter& w, api::HttpRequest&,
                                                  const api::PathParams&) {
    auto r = cobrancaAutomatica->SendAutomaticBilling();
    if (!r.ok()) return api::WriteError(w, r.status());
    w.SetHeader("Content-Type", "application/json");
    w.Write(pedido::cobranca::JsonDoResultado(*r));
  };
  nuvem.rotinas.cobrancaAutomatica = [cobrancaAutomatica] {
    return cobrancaAutomatica->SendAutomaticBilling().status();
  };
  // The quote reminders, served by the quotes' line, and their job.
  pedido::lembretes::DependenciasDosLembretes lembretes;
  lembretes.servico = *servico;
  lembretes.remetente = RemetenteDoHost(a);
  lembretes.modelos = modelos;
  if (a.mensagens != nullptr) lembretes.mensagens = MensagensDoPedido(a.mensagens);
  lembretes.linkDoDocumento = pedido::AssinadorDeLinks(publico->chaves);
  lembretes.empresa = EmpresaPorId(a);
  if (a.notificador != nullptr) {
    lembretes.avisaVendedor = [notificador = a.notificador](
                                  const Context& ctx, const pedido::lembretes::AvisoDeValidade& v) {
      notificador->NotifyOnce(ctx, pedido::lembretes::NotificacaoDoAviso(v));
    };
  }
  a.lembretes = std::make_shared<pedido::lembretes::Lembretes>(std::move(lembretes));
  nuvem.rotinas.avisaOrcamentosVencendo = [l = a.lembretes](const Context& ctx) {
    return l->AvisaOrcamentosVencendo(ctx);
  };
  // The repurchase reminders of every company, in the repurchase job.
  pedido::recompras::DependenciasDaRecompra recompra;
  recompra.servico = *servico;
  recompra.notificador = a.notificador;
  recompra.empresa = EmpresaPorId(a);
  nuvem.rotinas.avisaRecompras =
      [l = std::make_shared<pedido::recompras::LembreteDeRecompra>(std::move(recompra))](
          const Context& ctx) { return l->AvisaRecompras(ctx); };

  nuvem.rotinas.avisaClientesSemComprar = [clientesSemComprar](const Context& ctx) {
    return clientesSemComprar->AvisaClientesSemComprar(ctx);
  };

  // The stage rules, on the host's bus and scheduler (in memory: a task
  // identifier given twice is one task).
  auto relogioDasRegras = RelogioDaCobranca(a.relogio_regras, "--rules-clock");
  if (!relogioDasRegras.ok()) return relogioDasRegras.status();
  pedido::regras::DependenciasDasRegras regras;
  regras.servico = *servico;
  regras.empresa = EmpresaPorId(a);
  if (a.notificador != nullptr) {
    regras.avisa = [notificador = a.notificador](const Context& ctx,
                                                 const pedido::regras::AvisoDaEtapa& aviso) {
      notification::Input in = Notificacao(aviso);
      if (aviso.usuarioId) {
        ::apps::notification::Audience publico;
        publico.add_user_ids(*aviso.usuarioId);
        in.Audience = std::move(publico);
      }
      notificador->Notify(ctx, std::move(in));
    };
  }
  regras.lembretes = a.lembretes;
  regras.remetente = RemetenteDoHost(a);
  regras.encurta = EncurtadorDoHost(*a.cfg);
  regras.endereco = [chaves = publico->chaves] { return chaves.Endereco(); };
  regras.agenda = [agenda = a.agenda](const Context& ctx, const std::string& id,
                                      const std::string& nome, const nlohmann::json& dados,
                                      absl::Time quando) {
    agenda->ScheduleUnique(ctx, id, nome, dados, quando);
  };
  regras.agora = *relogioDasRegras;
  a.regrasDaEtapa = std::make_shared<pedido::regras::RegrasDaEtapa>(std::move(regras));
  pedido::regras::LigaRegrasDaEtapa(*operacoesDosEventos, a.regrasDaEtapa);
  nuvem.bus = a.barramento;
  nuvem.registraTarefa = [agenda = a.agenda](const std::string& nome,
                                             pedido::TarefaAgendada tarefa) {
    agenda->RegisterHandler(nome, std::move(tarefa));
  };

  // The sales jobs, for the job runner's line.
  for (auto& job : pedido::GetJobs(nuvem.servico, nuvem.rotinas)) a.jobs->push_back(std::move(job));
  // The contracts' scheduled notes, daily, on the billing clock.
  a.jobs->push_back(pedido::JobDaEmissaoProgramada(*servico, *relogio));

  // The reports, prints and dashboards in the host's report service, and
  // the approval types in its catalogue, once the host is up.
  auto layouts = LayoutsDoSistema(a);
  if (!layouts.ok()) return layouts.status();
  nuvem.aposIniciar.relatorios = [layouts = *layouts] {
    pedido::registro::AddReports(layouts.get(), pdv::PrintReports());
  };
  nuvem.aposIniciar.dashboards = [layouts = *layouts] {
    pedido::registro::AddDashboards(layouts.get());
  };
  if (a.tiposDeLiberacao != nullptr) {
    nuvem.aposIniciar.tiposDeLiberacao = [catalogo = a.tiposDeLiberacao, s = *servico] {
      catalogo->RegisterTypes(pedido::TiposLiberacao(s));
    };
  }
  // The sales send types join the host's catalogue once the host is up.
  if (a.catalogo != nullptr) {
    nuvem.aposIniciar.modelosDeMensagem = [catalogo = a.catalogo, remetente = RemetenteDoHost(a)] {
      if (auto st = pedido::mensagens::RegisterMessageTemplates(*catalogo, remetente); !st.ok()) {
        log::Fatal("modelos de mensagem das vendas: " + std::string(st.message()));
      }
    };
  }
  return std::make_unique<VendasDaNuvem>(std::move(nuvem), std::move(alvos), std::move(tabela),
                                         a.permissoes, a.postgres != nullptr);
}

absl::StatusOr<std::unique_ptr<app::Services>> PlanosDeRelatorio(Ambiente& a) {
  auto server = crud::NewTypedServer<ReportPlanTipos>(
      kReportPlanService, a.store("report_plan", ::reportplan::ReportPlan::default_instance()));
  if (!server.ok()) return server.status();
  return std::make_unique<PlanosDeRelatorioServicos>(
      *std::move(server), std::make_shared<const RelatoriosDisponiveis>(a.planos));
}

}  // namespace dv::cloudhost
