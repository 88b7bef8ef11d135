#include "tools/cloudhost/notas_fiscais.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/approval/approval.pb.h"
#include "apps/config/service.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/nfe/danfe.h"
#include "apps/dfe/nfe/envio_contabil.pb.h"
#include "apps/dfe/nfe/filtros_nuvem.h"
#include "apps/dfe/nfe/inutilizacao.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/nuvem.h"
#include "apps/dfe/nfe/registro_nuvem.h"
#include "apps/dfe/nfe/relatorio_cliente_envio.h"
#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"
#include "apps/dfe/nfe/relatorios_nuvem.h"
#include "apps/dfe/nfe/saltos.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/dfe/nfeentrada/produtos_sincronia.h"
#include "apps/estoque/produto/importacao.h"
#include "apps/estoque/produto/servico.h"
#include "apps/eventbus/eventbus.h"
#include "apps/filter/filter.h"
#include "apps/grupousuario/guarda_do_catalogo.h"
#include "apps/message/catalogo_envios.h"
#include "apps/message/servico.h"
#include "apps/migrations/coletor.h"
#include "apps/pdv/relatorios/relatorios_locais.h"
#include "apps/report/plan/plan.h"
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"
#include "base/log.h"
#include "dao/postgres/indices.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/util/json_util.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/org/org_server.h"
#include "requests/shortener.h"
#include "tools/cloudhost/clientes.h"
#include "tools/cloudhost/clientes_das_notas.h"
#include "tools/cloudhost/modelos.h"
#include "tools/cloudhost/nfe_entrada.h"
#include "tools/cloudhost/notas_emissao.h"
#include "tools/cloudhost/notas_revendas.h"
#include "tools/cloudhost/relatorios.h"

namespace dv::cloudhost {
namespace {

// A client of one method through the table (which the client keeps).
template <class Req, class Resp>
nfe::ClientesDaVenda::Chamada<Req, Resp> Cliente(std::shared_ptr<const MetodosDasNotas> t,
                                                 std::string metodo) {
  return [t = std::move(t), metodo = std::move(metodo)](const Context& ctx, const Req& req) {
    return t->Chama<Resp>(ctx, metodo, req);
  };
}

constexpr char kImportaEntrada[] = "/nfe.NfeEntradaService/NfeEntradaImportaXmlString";

// What the host's bus carried of the notes, by organisation, for its tests
// to read: each update with its audit action and the NCM codes the authority
// did not know (the last kGuardados events only).
class EventosDasNotas {
 public:
  static constexpr size_t kGuardados = 500;

  // The bus keeps the recorder alive while it delivers.
  static void Assina(const std::shared_ptr<EventosDasNotas>& e, eventbus::Service& bus) {
    for (const char* evento : {"EVENT_NFE_UPDATE", "EVENT_NCM_DESACTIVATED"}) {
      (void)bus.Subscribe(evento, "cloudhost-eventos-das-notas",
                          [e, evento](const Context& ctx, const eventbus::Message& m) {
                            e->Guarda(ctx, evento, m);
                            return absl::OkStatus();
                          });
    }
  }
  nlohmann::json DaOrganizacao(std::string_view org) const {
    nlohmann::json out = nlohmann::json::array();
    std::lock_guard l(mu_);
    for (const auto& [dono, linha] : eventos_)
      if (dono == org) out.push_back(linha);
    return out;
  }

 private:
  void Guarda(const Context& ctx, std::string_view evento, const eventbus::Message& m) {
    const nlohmann::json dados = nlohmann::json::parse(m.Data, nullptr, false);
    nlohmann::json linha = {{"evento", evento}};
    if (const auto* a = m.Attrs(); a != nullptr && a->count("audit_action"))
      linha["auditAction"] = a->at("audit_action");
    if (dados.is_object()) {
      for (const char* campo : {"id", "tipo", "situacao", "chave"})
        if (dados.contains(campo)) linha[campo] = dados[campo];
    } else if (dados.is_array()) {
      linha["codigos"] = dados;
    }
    std::lock_guard l(mu_);
    eventos_.emplace_back(models::GetOrgFromContext(ctx).id(), std::move(linha));
    if (eventos_.size() > kGuardados) eventos_.pop_front();
  }

  mutable std::mutex mu_;
  std::deque<std::pair<std::string, nlohmann::json>> eventos_;
};

// Both instances' registrations in one line of the table, and the import of
// the incoming instance (mounted by the line before) over its XML import.
class Juntos final : public app::Services {
 public:
  Juntos(std::vector<std::unique_ptr<app::Services>> s,
         std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas,
         std::shared_ptr<MetodosDasNotas> tabela,
         std::shared_ptr<const nfe::ImportacaoDeNotas> entrada,
         std::shared_ptr<const EventosDasNotas> eventos, models::TokenInterno interno)
      : s_(std::move(s)),
        tabelas_(std::move(tabelas)),
        tabela_(std::move(tabela)),
        entrada_(std::move(entrada)),
        eventos_(std::move(eventos)),
        interno_(std::move(interno)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = "NFe";
    std::vector<app::App> apps;
    for (auto& s : s_) apps.push_back(s->GetApp());
    a.Grpc.Server = [apps, tabela = tabela_, entrada = entrada_](api::MethodTable& table,
                                                                 api::Mux& mux) -> absl::Status {
      tabela->Define(&table);
      for (const auto& x : apps)
        if (auto st = x.Grpc.Server(table, mux); !st.ok()) return st;
      // Registered again, the incoming instance's route answers with this.
      if (table.Find(kImportaEntrada) != nullptr) {
        auto st = table.Handle<::nfe::NfeImportaXmlRequest, ::nfe::NfeImportaXmlResponse>(
            absl::StrCat("/", nfeentrada::kNfeEntradaService, "/NfeImportaXml"),
            [entrada](Context& ctx, const ::nfe::NfeImportaXmlRequest& req) {
              return entrada->NfeImportaXml(ctx, req);
            });
        if (!st.ok()) return st;
      }
      return absl::OkStatus();
    };
    a.BeforeStart = [antes = apps.front().BeforeStart, tabelas = tabelas_] {
      antes();
      // The note tables first, then the migrations registered for them, once
      // before serving.
      for (const auto& t : tabelas) {
        if (auto st = t->GaranteTabela(); !st.ok())
          log::Error("falha ao criar a tabela das notas", {log::Err(st)});
      }
      if (tabelas.empty()) return;
      auto m = migrations::Migracoes().Find(nfe::MigracaoColunasAgregacao().id());
      if (!m) return;
      if (auto st = m->funcao(Background()); !st.ok())
        log::Error("falha na migração das notas", {log::Err(st)});
    };
    // The routes are the same for both instances: the first one's serve.
    a.Routers = apps.front().Routers;
    if (eventos_) {
      a.Routers.push_back(
          {.Method = "GET",
           .Path = "/cloudhost/notas/eventos",
           .Handler = [eventos = eventos_, interno = interno_](
                          api::ResponseWriter& w, api::HttpRequest& req, const api::PathParams&) {
             // The notes' contents: the platform's own calls only.
             if (!models::IsInternalRequest(req.ctx, interno)) {
               return RespondeErroJson(w, 403, absl::StatusCode::kPermissionDenied,
                                       "eventos das notas restritos às chamadas internas");
             }
             w.SetHeader("Content-Type", "application/json");
             w.Write(eventos->DaOrganizacao(models::GetOrgFromContext(req.ctx).id()).dump());
           }});
    }
    a.CustomData = apps.front().CustomData;
    // Both instances' catalogues, for the host's guard.
    std::vector<::user_group::Permission> catalogo;
    for (const auto& x : apps) {
      if (auto c = grupousuario::CatalogoDoApp(x)) {
        catalogo.insert(catalogo.end(), c->permissoes.begin(), c->permissoes.end());
      }
    }
    a.CustomData[grupousuario::kChaveDoCatalogo] = std::move(catalogo);
    // Each instance's (the filters once, each kind's approval type).
    a.AfterStart = [apps](const std::vector<app::App>& todos) {
      for (const auto& x : apps)
        if (x.AfterStart) x.AfterStart(todos);
    };
    return a;
  }

 private:
  std::vector<std::unique_ptr<app::Services>> s_;
  std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas_;
  std::shared_ptr<MetodosDasNotas> tabela_;
  std::shared_ptr<const nfe::ImportacaoDeNotas> entrada_;
  std::shared_ptr<const EventosDasNotas> eventos_;
  models::TokenInterno interno_;
};

// A note report mailed as the report service mails one: the PDF of its
// layout over the report's data attached (one the generator cannot make is
// left out), through the message service.
std::function<absl::Status(const Context&, const nfe::EmailDoRelatorio&)> EmailDoRelatorio(
    Ambiente& a, report::GeradorDeRelatorios gerador) {
  if (a.mensagens == nullptr) return nullptr;
  return [mensagens = a.mensagens, gerador = std::move(gerador)](
             const Context& ctx, const nfe::EmailDoRelatorio& e) -> absl::Status {
    ::apps::message::SendMailRequest mail;
    for (const auto& para : e.to) mail.add_to(para);
    mail.set_from(e.fromEmail);
    mail.set_from_name(e.fromName);
    mail.set_subject(e.subject);
    mail.set_content("<p>Segue em anexo o relatório de notas fiscais.</p>");
    if (gerador) {
      auto pdf = report::GenerateReportPdf(ctx, gerador, e.reportName, e.reportData);
      if (pdf.ok()) {
        auto* anexo = mail.add_attachments();
        anexo->set_name(absl::StrCat(e.reportName, ".pdf"));
        anexo->set_format("application/pdf");
        anexo->set_size(static_cast<int64_t>(pdf->pdf.size()));
        anexo->set_data(std::move(pdf->pdf));
      } else {
        log::Error("o PDF do relatório de notas fiscais não foi gerado; segue sem ele",
                   {log::Err(pdf.status())});
      }
    }
    return mensagens->SendMail(ctx, mail).status();
  };
}

// The registries the import fills and the sales it makes, through the host.
nfe::CadastrosDaImportacao CadastrosDoHost(Ambiente& a, const std::shared_ptr<MetodosDasNotas>& t) {
  nfe::CadastrosDaImportacao c;
  c.tokenInterno = a.token_interno;
  // The people through the registry's own import, merged by CPF/CNPJ.
  c.importaPessoas = ImportaPessoasPeloHost(t);
  if (a.produtos) {
    produto::DependenciasDaImportacao di;
    di.servico = a.produtos;
    auto importacao = std::make_shared<const produto::ImportacaoDeProdutos>(std::move(di));
    c.sincronizaProdutos = [importacao](const Context& ctx, const std::vector<::nfe::Nfe*>& notas) {
      auto r = nfeentrada::SincronizaProdutos(
          ctx,
          [importacao](const Context& c, const ::produto::ImportProdutoRequest& req) {
            return importacao->Import(c, req);
          },
          notas);
      return r.ok() ? absl::OkStatus() : r.status();
    };
  }
  auto& v = c.vendas;
  v.listaVendas = Cliente<::pedido::ListPedidoRequest, ::pedido::ListPedidoResponse>(
      t, "/pedido.PedidoService/List");
  v.criaVenda = Cliente<::pedido::CreatePedidoRequest, ::pedido::CreatePedidoResponse>(
      t, "/pedido.PedidoService/Create");
  v.efetivaPagamentos =
      Cliente<::pedido::EffectuatePaymentsRequest, ::pedido::EffectuatePaymentsResponse>(
          t, "/pedido.PedidoService/EffectuatePayments");
  v.vinculaNota = Cliente<::pedido::VinculoNfManualRequest, ::pedido::VinculoNfManualResponse>(
      t, "/pedido.PedidoService/VinculaNFManual");
  v.listaFormas = Cliente<::PaymentMethod::ListPaymentMethodRequest,
                          ::PaymentMethod::ListPaymentMethodResponse>(
      t, "/PaymentMethod.PaymentMethodService/List");
  v.listaProdutos = Cliente<::produto::ListProdutoRequest, ::produto::ListProdutoResponse>(
      t, "/produto.ProdutoService/List");
  c.importaEntrada = [t](const Context& ctx, std::string_view xml) -> absl::StatusOr<::nfe::Nfe> {
    ::nfe::NfeEntradaImportaXmlStringRequest req;
    req.set_xmlstring(std::string(xml));
    auto r = t->Chama<::nfe::NfeEntradaImportaXmlStringResponse>(ctx, kImportaEntrada, req);
    if (!r.ok()) return r.status();
    return r->nfe();
  };
  return c;
}

// The migration's statements over the host's PostgreSQL database.
nfe::BancoDaMigracao BancoDaMigracao(std::shared_ptr<dao::postgres::Banco> b) {
  nfe::BancoDaMigracao m;
  m.executa = [b](std::string_view sql) { return b->pool()->Exec(Context(), sql).status(); };
  m.versao = [b]() -> absl::StatusOr<std::string> {
    auto r = b->pool()->Exec(Context(), "SELECT version()");
    if (!r.ok()) return r.status();
    return r->Primeiro();
  };
  m.criaIndice = [b](std::string_view tabela, const nfe::IndiceAgregacao& i) {
    dao::postgres::IndexSpec indice;
    indice.Nome = i.nome;
    indice.Sufixo = i.sufixo;
    indice.Colunas = i.colunas;
    indice.Where = i.where;
    return dao::postgres::CriaIndicesConcorrente(b.get(), tabela, {indice});
  };
  return m;
}

// A note instance's dependencies and people look-ups, by the note
// service's one wiring over the host's clients.
absl::StatusOr<nfe::LigacaoDaNota> LigaNotas(Ambiente& a, const nfe::ClientesDaEmissao& emissao) {
  auto clientes = ClientesDaNotaNoHost(a, emissao);
  if (!clientes.ok()) return clientes.status();
  return nfe::Liga(*std::move(clientes), NotasNaoAquiNoHost());
}

struct InstanciaLigada {
  std::shared_ptr<nfe::Service> svc;
  nfe::ClientesDaEmissao emissao;
};

absl::StatusOr<InstanciaLigada> Instancia(Ambiente& a, const nfe::ClientesDaEmissao& emissao,
                                          ::nfe::Tipo tipo, const char* servico,
                                          const char* colecao) {
  // One note per key in each organisation: the store's key (chaves.h).
  auto store = a.store(colecao, ::nfe::Nfe::default_instance());
  // Its records' events on the host's one bus: the sales linked to a note
  // follow its changes and its removal.
  auto server = nfe::NewNfeServer(servico, store, a.barramento);
  if (!server.ok()) return server.status();
  auto ligada = LigaNotas(a, emissao);
  if (!ligada.ok()) return ligada.status();
  ligada->dao.crud = store;
  auto svc = std::make_shared<nfe::Service>(tipo, *server, std::move(ligada->dao),
                                            std::move(ligada->deps), /*terminal=*/false);
  svc->InstalaGanchos();
  return InstanciaLigada{std::move(svc), std::move(ligada->emissao)};
}

// The road to the authority at the settings' address ("dfe.sefaz.host",
// "dfe.sefaz.ca_files") with the company's uploaded certificate: the
// emission and the calls after it, with the neighbours the wiring gave (the
// flags in the health-check records, the rejection counts in the shared
// cache, the bus, stock, people, AI and releases). An authorised note mails
// its XML to the customer and the accountant's copy, in the background.
std::shared_ptr<nfe::ServicoNuvem> Emissao(Ambiente& a, const InstanciaLigada& instancia,
                                           const dfecomponent::CarregaCertificadoFn& certificado,
                                           const nfe::DependenciasDoEnvio& envio,
                                           const std::shared_ptr<TarefasEmFundo>& fundo,
                                           nfe::InutilizaNumero inutiliza) {
  const std::shared_ptr<nfe::Service>& svc = instancia.svc;
  nfe::DependenciasNuvem d;
  nfe::LigaEmissao(instancia.emissao, d);
  d.config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  // The status query records the services' state in the company's settings.
  d.configServico = d.config;
  d.gravaConfig = [c = a.configuracao, token = a.token_interno](const Context& ctx,
                                                                const ::config::Config& cfg) {
    ::config::SetRequest r;
    *r.mutable_config() = cfg;
    auto s = c->Set(models::SetInternalRequest(ctx, token), r);
    return s.ok() ? absl::OkStatus() : s.status();
  };
  if (a.produtos) {
    d.listaProdutos = [p = a.produtos](const Context& ctx, const ::produto::ListProdutoRequest& r) {
      return p->server().List(ctx, r);
    };
  }
  d.sefaz = dfeutil::ConfiguracaoSefazDe(*a.cfg);
  d.certificado = certificado;
  d.responsavelTecnico = [cfg = a.cfg] { return nfe::ResponsavelTecnicoDasConfiguracoes(*cfg); };
  d.tokenInterno = a.token_interno;
  d.aposAutorizar = nfe::EnviosAposAutorizar(svc, envio, fundo);
  d.fundo = fundo;
  d.inutiliza = std::move(inutiliza);
  return std::make_shared<nfe::ServicoNuvem>(svc, std::move(d));
}

// The voiding records' server over "inutilizacao": its CRUD operations on
// the API, its creations published on the host's bus.
absl::StatusOr<std::shared_ptr<inutilizacao::InutilizacaoServer>> Inutilizacoes(Ambiente& a) {
  auto server = inutilizacao::NewInutilizacaoServer(
      a.store("inutilizacao", ::inutilizacao::Inutilizacao::default_instance()),
      {.bus = a.barramento});
  if (!server.ok()) return server.status();
  return std::make_shared<inutilizacao::InutilizacaoServer>(*std::move(server));
}

// The incoming notes read as a note list, for the reports over every kind,
// the credits and origins of referenced notes, and the incoming instance's
// operations the issued notes answer for it (print, links, sends).
absl::StatusOr<std::shared_ptr<nfe::Service>> LeituraDasEntradas(
    Ambiente& a, const nfe::ClientesDaEmissao& emissao) {
  auto store = a.store("dfe_entrada", ::nfe::Nfe::default_instance());
  auto server = nfe::NewNfeServer("nfe.NfeEntradaService", store);
  if (!server.ok()) return server.status();
  auto ligada = LigaNotas(a, emissao);
  if (!ligada.ok()) return ligada.status();
  ligada->dao.crud = store;
  auto svc = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server,
                                            std::move(ligada->dao), std::move(ligada->deps),
                                            /*terminal=*/false);
  svc->InstalaGanchos();
  return svc;
}

// The three note modules' catalogues saved over the stored ones, then the
// presets not stored yet.
void RegistraFiltrosDasNotas() {
  for (const char* modulo : nfe::kModulosDeNotas)
    filterdata::AddDefaultFilters(modulo, nfe::CatalogoDoModulo(modulo));
  for (const char* modulo : nfe::kModulosDeNotas) {
    std::vector<filterdata::DefaultPreset> presets;
    for (auto& p : nfe::PresetsDasNotas(modulo))
      presets.push_back({std::move(p.nome), "", "", std::move(p.condicoes)});
    filterdata::AddDefaultPresets(modulo, presets);
  }
}

// The public download link, the customer send and the period's files: the
// organisations for the link's company, the message service for the
// e-mails, the note stores and the accountant's months.
void EnvioDeNotas(Ambiente& a, nfe::RegistroNuvem& r,
                  const std::shared_ptr<TarefasEmFundo>& fundo) {
  r.link.segredo = a.cfg->Text("security.jwt.token");
  r.link.tokenInterno = a.token_interno;
  r.link.organizacao = OrganizacaoPorId(a.orgs);
  r.envio.segredo = r.link.segredo;
  r.envio.host = a.cfg->Text("host");
  r.envio.tokenInterno = a.token_interno;
  if (a.mensagens != nullptr) {
    r.envio.email = [m = a.mensagens](const Context& ctx,
                                      const ::apps::message::SendMailRequest& req) {
      return m->SendMail(ctx, req).status();
    };
    r.envio.whatsapp = [m = a.mensagens](const Context& ctx,
                                         const ::apps::message::SendWhatsAppRequest& req) {
      return m->SendWhatsApp(ctx, req).status();
    };
  }
  // The send's texts from the company's templates, its sender and brand
  // through the organisations, its link shortened at requests.shortener.*.
  r.link.apiHost = a.cfg->Text("apiHost");
  r.envio.remetente.cfg = a.cfg;
  r.envio.remetente.token = a.token_interno;
  if (a.orgs != nullptr) {
    auto orgs = std::make_shared<branding::Organizacoes>();
    orgs->Get = [s = a.orgs](const Context& ctx, const ::org::GetOrgRequest& req) {
      return s->Get(ctx, req);
    };
    r.envio.remetente.orgs = std::move(orgs);
  }
  if (a.catalogo != nullptr) {
    if (auto m = ServicoDeModelos(a); m.ok()) {
      r.envio.modelos = *std::move(m);
    } else {
      log::Error("modelos de mensagem das notas indisponíveis", {log::Err(m.status())});
    }
    if (r.instancia->tipo() == ::nfe::TIPO_NFE) {
      r.registraModelos = [catalogo = a.catalogo, remetente = r.envio.remetente] {
        if (auto st = nfe::RegisterMessageTemplates(*catalogo, remetente); !st.ok())
          log::Fatal("modelos de mensagem das notas: " + std::string(st.message()));
      };
    }
  }
  r.envio.encurta = [cfg = a.cfg](const Context& ctx, const std::string& url) {
    return requests::ShortenURL(
        ctx, {cfg->Text("requests.shortener.url"), cfg->Text("requests.shortener.name")}, url);
  };
  // The period's files: the three note stores (the voidings are set by the
  // caller, which mounts their server).
  auto lista = [](std::shared_ptr<dao::Crud> store) -> nfe::ListaDeNotas {
    return
        [store](const Context& ctx, const ::Filter& f) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
          auto r = store->List(ctx, f);
          if (!r.ok()) return r.status();
          std::vector<::nfe::Nfe> out;
          for (const auto& n : *r) out.push_back(static_cast<const ::nfe::Nfe&>(*n));
          return out;
        };
  };
  r.periodo.nfe = lista(r.instancias.nfe->dao().crud);
  r.periodo.nfce = lista(r.instancias.nfce->dao().crud);
  r.periodo.entradas = lista(a.store("dfe_entrada", ::nfe::Nfe::default_instance()));
  r.periodo.config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  r.periodo.email = r.envio.email;
  r.periodo.envios =
      a.store(std::string(nfe::kColecaoEnvioContabil), ::nfe::EnvioContabil::default_instance());
  r.periodo.nomeDaAplicacao = a.cfg->Text("applicationName");
  r.periodo.tokenInterno = a.token_interno;
  r.periodo.fundo = fundo;
  // And the period's service invoices, from the NFS-e service.
  r.periodo.nfse = NfseDoPeriodo(a);
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> NotasFiscais(Ambiente& a) {
  auto tabela = std::make_shared<MetodosDasNotas>();
  const nfe::ClientesDaEmissao vizinhos = ClientesDaEmissaoNoHost(a, tabela);
  auto ligadaNfe = Instancia(a, vizinhos, ::nfe::TIPO_NFE, nfe::kNfeService, nfe::kColecaoNfe);
  if (!ligadaNfe.ok()) return ligadaNfe.status();
  auto ligadaNfce = Instancia(a, vizinhos, ::nfe::TIPO_NFCE, nfe::kNfceService, nfe::kColecaoNfce);
  if (!ligadaNfce.ok()) return ligadaNfce.status();
  const std::shared_ptr<nfe::Service> nfe = ligadaNfe->svc, nfce = ligadaNfce->svc;
  nfce->DefineServicoNfe(nfe.get());
  nfe->DefineServicoNfe(nfe.get());
  const nfe::InstanciasDeNotas instancias{nfe, nfce};
  auto travas = std::make_shared<nfe::TravasDeChave>();
  auto fundo = a.tarefas;
  auto config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  auto inutilizacoes = Inutilizacoes(a);
  if (!inutilizacoes.ok()) return inutilizacoes.status();
  auto entrada = LeituraDasEntradas(a, vizinhos);
  if (!entrada.ok()) return entrada.status();
  // Debit and credit notes read the notes they reference: the credits from
  // the incoming ones, the item numbers from every kind.
  for (const auto& svc : {nfe, nfce}) {
    nfeentrada::LigaCreditos(*svc, *entrada);
    nfeentrada::LigaOrigens(*svc, {nfe, nfce, *entrada});
  }
  const nfe::ListaInutilizacoes listaInutilizacoes =
      [s = *inutilizacoes](const Context& ctx, const ::inutilizacao::ListInutilizacaoRequest& r) {
        return s->List(ctx, r);
      };
  auto verificacoes = std::make_shared<const nfe::Verificacoes>(instancias, listaInutilizacoes,
                                                                nfe::PassosDaCorrecao{});
  // The report generator at report.generator_url (none: no PDF is made).
  report::GeradorDeRelatorios gerador;
  if (const std::string url = a.cfg->Text("report.generator_url"); !url.empty())
    gerador = pedido::GeradorPorHttp(ClienteExterno(*a.cfg, absl::Seconds(60)), url);
  nfe::DependenciasRelatorios dr;
  dr.instancias = instancias;
  dr.enviaPorEmail = EmailDoRelatorio(a, gerador);
  dr.entrada = *entrada;
  dr.config = config;
  dr.verificacoes = verificacoes;
  dr.org = [](const Context& ctx, const ::config::Config& cfg) {
    return nfe::GetReportOrg(ctx, cfg, nullptr);
  };
  auto relatorios = std::make_shared<const nfe::RelatoriosDeNotas>(std::move(dr));
  // The customer report of each kind, its candidates in the store's own form.
  for (const auto& svc : {nfe, nfce}) {
    auto store = svc->dao().crud;
    auto pessoas =
        a.postgres ? nfe::PessoasComNotasPostgres(store) : nfe::PessoasComNotasSqlite(store);
    auto relatorio = nfe::RelatorioClienteDeNotas::DoServico(svc, std::move(pessoas));
    if (!relatorio) continue;
    const nfe::ModeloRelatorioNotas m = relatorio->modelo();
    // Its send type first, so that the plan's messages have their templates.
    if (a.catalogo) a.catalogo->Register(nfe::TipoDeEnvioDoRelatorio(m));
    auto periodo = [](const report::plan::Periodo& p) {
      return nfe::PeriodoDoRelatorio{p.inicio, p.fim, p.chave, p.descricao};
    };
    auto st = a.planos->Register(
        m.chave, m.nome, m.descricao, m.evento,
        [r = *relatorio, periodo](const Context& ctx, const report::plan::Periodo& p) {
          return r.Clientes(ctx, periodo(p));
        },
        [r = *relatorio, periodo](const Context& ctx, const ::person::Person& cliente,
                                  const report::plan::Periodo& p) -> absl::StatusOr<std::any> {
          auto d = r.DadosDoCliente(ctx, cliente, periodo(p));
          if (!d.ok()) return d.status();
          if (!d->has_value()) return std::any();
          return std::any(**std::move(d));
        });
    if (!st.ok()) return st;
  }
  const nfe::CadastrosDaImportacao cadastros = CadastrosDoHost(a, tabela);
  // The DANFE's PDF from the report generator.
  nfe::GeraPdf geraPdf;
  if (gerador) {
    geraPdf = [gerador](const Context& ctx, std::string_view layout,
                        const std::string& dados) -> absl::StatusOr<std::string> {
      ::report::GenerateReportRequest req;
      req.set_report_name(std::string(layout));
      req.set_data(dados);
      auto r = gerador(ctx, req);
      if (!r.ok()) return r.status();
      return r->result();
    };
  }
  // The note reports and the print layouts, registered by the start hook.
  auto layouts = LayoutsDoSistema(a);
  if (!layouts.ok()) return layouts.status();
  const nfe::LayoutsDeImpressao impressao{pdv::TemplateDanfeNfe(), pdv::TemplateDanfeNfce()};
  std::vector<std::unique_ptr<app::Services>> s;
  const dfecomponent::CarregaCertificadoFn certificado = Certificados(a.arquivos, a.token_interno);
  // The voidings sent to the authority: a record's range (Envia), and a
  // note's number (a "DIGITADA" record of that number sent, or one made).
  nfe::DependenciasInutilizacao di;
  di.config = config;
  di.sefaz = dfeutil::ConfiguracaoSefazDe(*a.cfg);
  di.certificado = certificado;
  auto voidings = std::make_shared<const nfe::ServicoDeInutilizacao>(
      **inutilizacoes, a.store("inutilizacao", ::inutilizacao::Inutilizacao::default_instance()),
      std::move(di));
  const nfe::InutilizaNumero inutiliza = [voidings](const Context& ctx, const ::nfe::Nfe& nota,
                                                    std::string_view j) {
    return voidings->InutilizaNumeroDaNota(ctx, nota, j);
  };
  // The print: the layout of report mode from the report service, the PDF
  // and HTML from the report generator; a pending contingency NFC-e is
  // signed with the company's certificate.
  nfe::DependenciasDanfe danfe;
  danfe.config = config;
  danfe.certificado = certificado;
  danfe.responsavelTecnico = [cfg = a.cfg] {
    return nfe::ResponsavelTecnicoDasConfiguracoes(*cfg);
  };
  danfe.ambientePrograma = [cfg = a.cfg] { return cfg->Text("env"); };
  danfe.layout = [tabela](const Context& ctx,
                          std::string_view nome) -> absl::StatusOr<std::string> {
    ::report::GetReportRequest req;
    req.set_report_name(std::string(nome));
    auto r = tabela->Chama<::report::GetReportResponse>(ctx, "/report.ReportService/Get", req);
    if (absl::IsNotFound(r.status())) return std::string();
    if (!r.ok()) return r.status();
    return r->report().template_();
  };
  if (gerador) {
    danfe.gera = [gerador](const Context& ctx, std::string_view layout, const std::string& dados,
                           const std::string& arquivo) -> absl::StatusOr<std::string> {
      ::report::GenerateReportRequest req;
      req.set_report_name(std::string(layout));
      req.set_data(dados);
      req.set_output_file(arquivo);
      auto r = gerador(ctx, req);
      if (!r.ok()) return r.status();
      return r->result();
    };
  }
  std::shared_ptr<nfe::ServicoNuvem> emissaoNfe, emissaoNfce;
  std::vector<nfe::RegistroNuvem> registros;
  for (const InstanciaLigada* ligada : {&*ligadaNfe, &*ligadaNfce}) {
    const std::shared_ptr<nfe::Service>& svc = ligada->svc;
    nfe::RegistroNuvem r;
    r.instancia = svc;
    r.instancias = instancias;
    r.importacao = std::make_shared<nfe::ImportacaoDeNotas>(svc->tipo(), instancias, config, travas,
                                                            cadastros);
    r.tokenAdmin = a.cfg->Text("security.admin.token");
    r.tokenInterno = a.token_interno;
    r.barramento = a.barramento;
    r.relatorios = relatorios;
    r.layouts = *layouts;
    r.impressao = impressao;
    if (svc == nfe) r.registraFiltros = RegistraFiltrosDasNotas;
    r.registraLiberacoes = ligada->emissao.registraLiberacoes;
    r.danfe = danfe;
    r.geraPdf = geraPdf;
    // An NF-e key not issued here may be an incoming note's (its line is
    // mounted before this one).
    r.entradaPorChave = [tabela](
                            const Context& ctx,
                            std::string_view chave) -> absl::StatusOr<std::optional<::nfe::Nfe>> {
      ::nfe::ListNfeRequest req;
      req.add_chaves(std::string(chave));
      req.mutable_filter()->add_select_fields("*");
      req.mutable_filter()->set_limit(1);
      const std::string metodo = absl::StrCat("/", nfeentrada::kNfeEntradaService, "/List");
      if (!tabela->Tem(metodo)) return std::nullopt;
      auto r = tabela->Chama<::nfe::ListNfeResponse>(ctx, metodo, req);
      if (!r.ok()) return r.status();
      if (r->nfelist().empty()) return std::nullopt;
      return r->nfelist(0);
    };
    EnvioDeNotas(a, r, fundo);
    if (svc == nfe) {
      // The incoming notes' print, links and sends answered by this line,
      // their links opening on the NF-e route.
      r.entrada = *entrada;
      r.link.entrada = *entrada;
      r.link.danfeEntrada = nfe::DanfeDoLink(*entrada, danfe, geraPdf);
    }
    auto emissao = Emissao(a, *ligada, certificado, r.envio, fundo, inutiliza);
    if (svc == nfe) emissaoNfe = emissao;
    if (svc == nfce) emissaoNfce = emissao;
    // The return notes of an NFC-e are NF-e.
    emissao->DefineServicoNfe(emissaoNfe.get());
    r.registraEmissao = [emissao](api::MethodTable& t) {
      return emissao->Register(t, /*emissao=*/true);
    };
    // The accountant's reports attached to the period's files.
    if (gerador) {
      r.periodo.relatorioPdf = [gerador](const Context& ctx, const std::string& relatorio,
                                         const std::string& dados) -> absl::StatusOr<std::string> {
        auto pdf = report::GenerateReportPdf(ctx, gerador, relatorio, dados);
        if (!pdf.ok()) return pdf.status();
        return std::move(pdf->pdf);
      };
    }
    // The period's voidings, read from the voiding server's records.
    r.periodo.inutilizacoes =
        [store = a.store("inutilizacao", ::inutilizacao::Inutilizacao::default_instance())](
            const Context& ctx,
            const ::Filter& f) -> absl::StatusOr<std::vector<::inutilizacao::Inutilizacao>> {
      auto lidas = store->List(ctx, f);
      if (!lidas.ok()) return lidas.status();
      std::vector<::inutilizacao::Inutilizacao> out;
      for (const auto& i : *lidas)
        out.push_back(static_cast<const ::inutilizacao::Inutilizacao&>(*i));
      return out;
    };
    if (a.postgres)
      r.migracaoColunas = [b = a.postgres] {
        return nfe::MigrationColunasAgregacao(BancoDaMigracao(b));
      };
    r.registraMigracao = [](::Migration m, std::function<absl::Status()> f) {
      migrations::AddMigration(std::move(m), [f](const Context&) { return f(); });
    };
    registros.push_back(std::move(r));
  }
  // The runs over every organisation, once the NFC-e's emission road exists:
  // the reseller reports, the accountants' monthly run, the contingency
  // settling and the correction of the holes through that road.
  auto correcao = std::make_shared<const nfe::Verificacoes>(instancias, listaInutilizacoes,
                                                            PassosPelaEmissao(emissaoNfce));
  for (auto& r : registros) {
    r.trabalhos = TrabalhosDasNotas(a, instancias, verificacoes, geraPdf, r.periodo, emissaoNfce,
                                    correcao, emissaoNfe);
    if (r.instancia == nfe)
      for (auto& job : nfe::GetJobs(r)) a.jobs->push_back(std::move(job));
    s.push_back(nfe::NewServicesNuvem(std::move(r)));
  }
  s.push_back(ServicoRegistrado(
      "Inutilizações",
      [server = *inutilizacoes, voidings](api::MethodTable& t, api::Mux& mux) -> absl::Status {
        if (auto st = server->shared()->Register(t); !st.ok()) return st;
        auto st = t.Handle<::inutilizacao::EnviaInutilizacaoRequest,
                           ::inutilizacao::EnviaInutilizacaoResponse>(
            absl::StrCat("/", inutilizacao::kInutilizacaoService, "/Envia"),
            [voidings](Context& ctx, const ::inutilizacao::EnviaInutilizacaoRequest& req) {
              return voidings->Envia(ctx, req);
            });
        if (!st.ok()) return st;
        if (auto st = api::RegisterUnimplemented(t, inutilizacao::kInutilizacaoService); !st.ok())
          return st;
        return mux.RegisterService(t, inutilizacao::kInutilizacaoService);
      }));
  std::vector<std::shared_ptr<dao::postgres::PgDatabase>> tabelas;
  if (a.postgres) {
    for (const char* t : {nfe::kColecaoNfe, nfe::kColecaoNfce, "dfe_entrada"}) {
      auto pg = std::dynamic_pointer_cast<dao::postgres::PgDatabase>(
          a.store(t, ::nfe::Nfe::default_instance()));
      if (pg) tabelas.push_back(std::move(pg));
    }
    // The releases the emission reads, written by whoever decides them.
    if (auto pg = std::dynamic_pointer_cast<dao::postgres::PgDatabase>(
            a.store("approval", ::approval::Approval::default_instance())))
      tabelas.push_back(std::move(pg));
  }
  auto importaEntradas = std::make_shared<const nfe::ImportacaoDeNotas>(
      ::nfe::TIPO_NFE_ENTRADA, instancias, config, travas, cadastros);
  std::shared_ptr<EventosDasNotas> eventos;
  if (a.barramento) {
    eventos = std::make_shared<EventosDasNotas>();
    EventosDasNotas::Assina(eventos, *a.barramento);
  }
  return std::make_unique<Juntos>(std::move(s), std::move(tabelas), std::move(tabela),
                                  std::move(importaEntradas), std::move(eventos), a.token_interno);
}

}  // namespace dv::cloudhost
