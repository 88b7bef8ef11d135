#include "tools/cloudhost/nfe_entrada.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "apps/aiexec/aiexec.h"
#include "apps/config/service.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/servico.h"
#include "apps/filemanager/filemanager.pb.h"
#include "apps/notification/catalogo.h"
#include "apps/org/org.pb.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "file/files.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/notification/notification_server.h"
#include "pb/apps/org/org_server.h"
#include "str/ids.h"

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

// The company's certificate, as the configuration service stored it in the
// file manager, written to a private folder of this process.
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
    {
      std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return absl::InternalError("falha ao gravar o certificado digital");
    }
    fs::permissions(caminho, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    return caminho.string();
  };
}

// The catalogue the incoming items are linked to and priced from: the
// product line's server and the categories' store.
absl::StatusOr<nfe::ClientesDeCadastro> CatalogoDaEntrada(Ambiente& a) {
  nfe::ClientesDeCadastro c;
  if (a.produtos) {
    c.ListaProdutos = [p = a.produtos](const Context& ctx, const ::produto::ListProdutoRequest& r) {
      return p->server().List(ctx, r);
    };
    c.AtualizaProduto = [p = a.produtos](const Context& ctx,
                                         const ::produto::UpdateProdutoRequest& r) {
      auto u = p->server().Update(ctx, r);
      return u.ok() ? absl::OkStatus() : u.status();
    };
  }
  auto categorias = crud::CrudServer::New("CategoriaService",
                                          a.store("categoria", ::Categoria::default_instance()));
  if (!categorias.ok()) return categorias.status();
  c.ListaCategorias = [s = *categorias](const Context& ctx, const ::ListCategoriaRequest& r)
      -> absl::StatusOr<::ListCategoriaResponse> {
    auto lido = s->List(ctx, r);
    if (!lido.ok()) return lido.status();
    ::ListCategoriaResponse out;
    out.CopyFrom(**lido);
    return out;
  };
  return c;
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> NotasDeEntrada(Ambiente& a) {
  const config::ConfigModel& cfg = *a.cfg;
  auto store = a.store(nfeentrada::kColecaoEntrada, ::nfe::Nfe::default_instance());
  // One note per key in each organisation.
  if (auto* sqlite = dynamic_cast<dao::sqlitejson::SQLDatabase*>(store.get()))
    sqlite->option.indices.push_back({"dfe_entrada_chave", {"chave"}, /*unico=*/true});
  auto server = nfe::NewNfeServer(nfeentrada::kNfeEntradaService, store);
  if (!server.ok()) return server.status();
  auto configuracao = a.configuracao;
  nfe::Dependencias deps;
  deps.Config = [configuracao](const Context& ctx) { return configuracao->Le(ctx); };
  auto catalogo = CatalogoDaEntrada(a);
  if (!catalogo.ok()) return catalogo.status();
  deps.Cadastros = *std::move(catalogo);
  auto notas = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store},
                                              deps, /*terminal=*/false);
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
  d.certificado = Certificados(a.arquivos, a.token_interno);
  d.tokenInterno = a.token_interno;
  d.organizacoes = [orgs = a.orgs, token = a.token_interno](
                       const Context& ctx) -> absl::StatusOr<std::vector<nfeentrada::Organizacao>> {
    ::org::ListOrgRequest req;
    req.mutable_filter()->set_limit(kMaximoDeEmpresas);
    auto r = orgservice::ListOrgs(
        *orgs, models::TodasAsOrganizacoes(models::SetInternalRequest(ctx, token)), &req);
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
  auto svc = std::make_shared<nfeentrada::ServicoEntrada>(notas, std::move(d));
  return nfeentrada::NewServices(std::move(svc), cfg.Text("security.admin.token"));
}

}  // namespace dv::cloudhost
