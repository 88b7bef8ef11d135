#include "tools/cloudhost/nfe_entrada.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "apps/aiexec/aiexec.h"
#include "apps/config/service.h"
#include "apps/dfe/dfecomponent/dfeutil/cadeia.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/estoque/produto/importacao.h"
#include "apps/estoque/produto/servico.h"
#include "apps/eventbus/eventbus.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/grupousuario/permissao.h"
#include "apps/notification/catalogo.h"
#include "apps/org/org.pb.h"
#include "apps/person/person.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "file/atomic.h"
#include "file/files.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/notification/notification_server.h"
#include "pb/apps/org/org_server.h"
#include "str/ids.h"
#include "tools/cloudhost/clientes_das_notas.h"
#include "tools/cloudhost/notas_emissao.h"

namespace dv::cloudhost {
namespace {

namespace fs = std::filesystem;

constexpr int kMaximoDeEmpresas = 10000;

// A name that stays one plain file or folder name.
bool NomeSimples(std::string_view s) {
  if (s.empty() || s.size() > 200 || s == "." || s == "..") return false;
  for (char c : s) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// The line's services with the host's method table captured at
// registration: the acceptance reaches the payables service through it.
class ComTabela final : public app::Services {
 public:
  ComTabela(std::unique_ptr<app::Services> s, std::shared_ptr<MetodosDasNotas> t)
      : s_(std::move(s)), t_(std::move(t)) {}
  app::App GetApp() override {
    app::App a = s_->GetApp();
    a.Grpc.Server = [registra = a.Grpc.Server, t = t_](api::MethodTable& tabela, api::Mux& mux) {
      t->Define(&tabela);
      return registra(tabela, mux);
    };
    return a;
  }

 private:
  std::unique_ptr<app::Services> s_;
  std::shared_ptr<MetodosDasNotas> t_;
};

constexpr char kContasPagar[] = "/contas.ContasPagarService/";

// The acceptance's neighbours: payables through the table, stock and the
// product import through the product line, the user-group check and the bus.
void LigaAceite(Ambiente& a, const std::shared_ptr<MetodosDasNotas>& tabela,
                nfeentrada::DependenciasEntrada& d) {
  d.clientes.criaContaPagar =
      [tabela](const Context& ctx, const nfeentrada::ContaPagar& c) -> absl::StatusOr<std::string> {
    ::contas::CreateContasRequest req;
    auto* conta = req.mutable_contas();
    conta->set_tipo("pag");
    conta->set_pessoa_id(c.pessoaId);
    conta->set_pessoa_nome(c.pessoaNome);
    conta->set_descricao(c.descricao);
    conta->set_valor(c.valor);
    *conta->mutable_vencimento() = c.vencimento;
    auto r = tabela->Chama<::contas::CreateContasResponse>(
        ctx, absl::StrCat(kContasPagar, "Create"), req);
    if (!r.ok()) return r.status();
    return r->contas().id();
  };
  d.clientes.excluiContaPagar = [tabela](const Context& ctx, std::string_view id) {
    ::contas::DeleteContasRequest req;
    req.set_id(std::string(id));
    auto r = tabela->Chama<::contas::DeleteContasResponse>(
        ctx, absl::StrCat(kContasPagar, "Delete"), req);
    return r.ok() ? absl::OkStatus() : r.status();
  };
  if (a.produtos) {
    d.clientes.movimentaEstoque =
        [p = a.produtos](const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) {
          auto r = p->AddMovimentacaoEstoque(ctx, req);
          return r.ok() ? absl::OkStatus() : r.status();
        };
    // The acceptance registers products on the system's behalf: the
    // import's own permission is the acceptance's.
    produto::DependenciasDaImportacao di;
    di.servico = a.produtos;
    auto importacao = std::make_shared<const produto::ImportacaoDeProdutos>(std::move(di));
    d.importaProdutos = [importacao, token = a.token_interno](
                            const Context& ctx, const ::produto::ImportProdutoRequest& req) {
      return importacao->Import(models::SetInternalRequest(ctx, token), req);
    };
  }
  // The supplier as a registered person: found by CPF/CNPJ, else registered.
  d.aceite.sincronizaDestinatario = [tabela](const Context& ctx, ::nfe::Nfe& nota) {
    ::nfe::Pessoa& fornecedor = *nota.mutable_pessoa();
    if (!fornecedor.id().empty() || fornecedor.cpfcnpj().empty()) return absl::OkStatus();
    ::person::ListRequest busca;
    busca.add_cpf_cnpjs(fornecedor.cpfcnpj());
    auto achadas = tabela->Chama<::person::ListResponse>(ctx, "/person.PersonService/List", busca);
    if (!achadas.ok()) return achadas.status();
    for (const auto& p : achadas->person_list()) {
      if (p.cpf_cnpj() != fornecedor.cpfcnpj()) continue;
      fornecedor.set_id(p.id());
      return absl::OkStatus();
    }
    ::person::CreateRequest nova;
    *nova.mutable_person() = nfe::PessoaDoDestinatario(fornecedor, nota.tipo());
    auto criada =
        tabela->Chama<::person::CreateResponse>(ctx, "/person.PersonService/Create", nova);
    if (!criada.ok()) return criada.status();
    fornecedor.set_id(criada->person().id());
    return absl::OkStatus();
  };
  d.permissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  if (a.barramento) {
    d.publica = [bus = a.barramento](const Context& ctx, std::string_view evento,
                                     const ::nfe::Nfe& nota, std::string_view acao) {
      bus->Publish(ctx, std::string(evento),
                   eventbus::Payload::Proto(std::make_shared<const ::nfe::Nfe>(nota)),
                   eventbus::Attributes{{"audit_action", std::string(acao)}});
    };
  }
}

}  // namespace

dfecomponent::CarregaCertificadoFn Certificados(std::shared_ptr<crud::CrudServer> arquivos,
                                                models::TokenInterno token) {
  // Removed with the service.
  struct Pasta {
    fs::path caminho;
    ~Pasta() {
      std::error_code ec;
      fs::remove_all(caminho, ec);
    }
  };
  auto pasta = std::make_shared<Pasta>(Pasta{
      fs::temp_directory_path() / ("dv-cloudhost-certificados-" + std::to_string(::getpid()))});
  return [arquivos, token, pasta](const Context& ctx,
                                  std::string_view nome) -> absl::StatusOr<std::string> {
    const std::string org = models::GetAppContext(ctx).OrgId;
    if (!NomeSimples(org) || !NomeSimples(nome))
      return absl::FailedPreconditionError("certificado digital não carregado");
    ::Filter f;
    filter::Builder(&f).Eq("path", absl::StrFormat("/orgs/%s/dfe/%s", org, std::string(nome)));
    f.set_limit(1);
    auto lista = arquivos->dao().List(models::SetInternalRequest(ctx, token), f);
    if (!lista.ok()) return lista.status();
    if (lista->empty()) return absl::FailedPreconditionError("certificado digital não carregado");
    const auto& arquivo = static_cast<const ::filemanager::File&>(*lista->front());
    bool ok = false;
    const std::string bytes = file::DecodeBase64(arquivo.base64_content(), &ok);
    if (!ok || bytes.empty()) return absl::FailedPreconditionError("certificado digital inválido");
    std::error_code ec;
    const fs::path dir = pasta->caminho / org;
    fs::create_directory(pasta->caminho, ec);
    fs::permissions(pasta->caminho, fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::create_directory(dir, ec);
    const fs::path caminho = dir / std::string(nome);
    // Loads of one company run at once (an import of many keys): the file
    // is replaced whole, so a reader sees the old certificate or the new
    // one, never a file half written; the same content is not written again.
    if (auto atual = file::ReadFile(caminho.string()); atual.ok() && *atual == bytes)
      return caminho.string();
    if (auto st = file::WriteFileAtomic(caminho.string(), bytes, 0600); !st.ok())
      return absl::InternalError("falha ao gravar o certificado digital");
    return caminho.string();
  };
}

absl::StatusOr<std::unique_ptr<app::Services>> NotasDeEntrada(Ambiente& a) {
  const config::ConfigModel& cfg = *a.cfg;
  // One note per key in each organisation: the store's key (chaves.h).
  auto store = a.store(nfeentrada::kColecaoEntrada, ::nfe::Nfe::default_instance());
  auto server = nfe::NewNfeServer(nfeentrada::kNfeEntradaService, store);
  if (!server.ok()) return server.status();
  auto configuracao = a.configuracao;
  // The configuration, people and catalogue by the note service's one wiring.
  auto tabela = std::make_shared<MetodosDasNotas>();
  auto clientes = ClientesDaNotaNoHost(a, ClientesDaEmissaoNoHost(a, tabela));
  if (!clientes.ok()) return clientes.status();
  auto ligada = nfe::Liga(*std::move(clientes), NotasNaoAquiNoHost());
  if (!ligada.ok()) return ligada.status();
  ligada->dao.crud = store;
  const nfe::Dependencias deps = ligada->deps;
  auto notas = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server,
                                              std::move(ligada->dao), deps, /*terminal=*/false);
  notas->InstalaGanchos();

  nfeentrada::DependenciasEntrada d;
  d.config = deps.Config;
  d.gravaConfig = [configuracao, token = a.token_interno](const Context& ctx,
                                                          const ::config::Config& c) {
    ::config::SetRequest r;
    *r.mutable_config() = c;
    auto s = configuracao->Set(models::SetInternalRequest(ctx, token), r);
    return s.ok() ? absl::OkStatus() : s.status();
  };
  d.sefaz = dfeutil::ConfiguracaoSefazDe(cfg);
  // A file the incoming notes' own setting names but cannot be read stops
  // the start: a typo would refuse every supplier's note later, far from its
  // cause. The authority's files are read as its client reads them: one that
  // does not load is left out with a warning.
  bool proprios = false;
  const auto arquivos = dfeutil::ArquivosDasAutoridadesDaEntrada(cfg, &proprios);
  std::vector<std::string> ignorados;
  auto autoridades =
      dfeutil::AutoridadesConfiaveis::DosArquivos(arquivos, proprios ? nullptr : &ignorados);
  if (!autoridades.ok()) {
    return absl::InvalidArgumentError(
        absl::StrCat("dfe.entrada.ca_files: ", autoridades.status().message()));
  }
  for (const auto& arquivo : ignorados) {
    log::Warn(
        "arquivo de dfe.sefaz.ca_files sem certificados, fora das autoridades das NF-e de "
        "entrada",
        {{"arquivo", arquivo}});
  }
  if ((*autoridades)->quantidade() == 0) {
    log::Warn(
        "nenhuma autoridade certificadora configurada para as NF-e de entrada "
        "(dfe.entrada.ca_files, dfe.sefaz.ca_files): toda nota de fornecedor será recusada");
  }
  d.autoridades = *std::move(autoridades);
  d.certificado = Certificados(a.arquivos, a.token_interno);
  d.tokenInterno = a.token_interno;
  // Every organisation, whatever the caller's context: the process's own
  // listing.
  d.organizacoes = [orgs = a.orgs, token = a.token_interno](
                       const Context&) -> absl::StatusOr<std::vector<nfeentrada::Organizacao>> {
    ::org::ListOrgRequest req;
    req.mutable_filter()->set_limit(kMaximoDeEmpresas);
    auto r = orgservice::ListOrgs(
        *orgs, models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)), &req);
    if (!r.ok()) return r.status();
    std::vector<nfeentrada::Organizacao> out;
    for (const auto& o : r->orglist())
      if (o.status() == ::org::STATUS_ACTIVE) out.push_back({o.id(), o.name()});
    return out;
  };
  // The notices go through the notification service to each user.
  auto notificador = a.notificador;
  d.notifica = [notificador](const Context& ctx, const nfeentrada::AvisoDeEntradas& av) {
    notification::Input in;
    in.EventType = av.tipo;
    in.Title = av.titulo;
    in.Body = av.corpo;
    in.SourceModule = av.modulo;
    in.ActionUrl = av.url;
    in.ActionLabel = av.rotulo;
    in.OrgID = av.org;
    if (notificador) notificador->Notify(ctx, std::move(in));
    return absl::OkStatus();
  };
  if (a.ia) {
    d.ia = [ia = a.ia](const Context& ctx,
                       const nfeentrada::PerguntaIa& p) -> absl::StatusOr<std::string> {
      llm::StreamInput in;
      in.SystemPrompt = p.sistema;
      llm::ChatMessage m;
      m.Role = "user";
      m.Content = p.mensagem;
      if (!p.anexo.empty()) m.Attachments.push_back({p.anexoTipo, p.anexo});
      in.Messages.push_back(std::move(m));
      std::string json;
      auto st = ia->GenerateJSON(
          aiexec::WithIntegration(ctx, p.integracao), p.funcao,
          [&json](const std::string& texto) {
            json = texto;
            return absl::OkStatus();
          },
          in);
      if (!st.ok()) return st;
      return json;
    };
  }
  LigaAceite(a, tabela, d);
  auto svc = std::make_shared<nfeentrada::ServicoEntrada>(notas, std::move(d));
  // Its two jobs, which the job runner starts by name.
  for (auto& job : nfeentrada::GetJobs(svc)) a.jobs->push_back(std::move(job));
  return std::make_unique<ComTabela>(
      nfeentrada::NewServices(std::move(svc), cfg.Text("security.admin.token")), tabela);
}

}  // namespace dv::cloudhost
