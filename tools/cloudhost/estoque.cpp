#include "tools/cloudhost/estoque.h"

#include <fstream>

#include "absl/strings/str_cat.h"
#include "apps/audit/trilha.h"
#include "apps/config/service.h"
#include "apps/estoque/produto/importacao.h"
#include "apps/grupousuario/permissao.h"
#include "base/log.h"
#include "dao/postgres/pgdatabase.h"
#include "grpc/status_errors.h"
#include "tools/cloudhost/clientes.h"
#include "tools/cloudhost/grupos.h"

namespace dv::cloudhost {
namespace {

// The record a line built, as the sales documents reach it in process.
class ProdutosDoServico final : public pedido::ProductClient {
 public:
  ProdutosDoServico(const std::shared_ptr<produto::ServicoProduto>* servico,
                    produto::ChecaPermissao permissao)
      : servico_(servico), permissao_(std::move(permissao)) {}

  absl::StatusOr<::produto::ListProdutoResponse> List(
      const Context& ctx, const ::produto::ListProdutoRequest& req) override {
    auto s = Servico();
    if (!s.ok()) return s.status();
    return (*s)->server().List(ctx, req);
  }
  absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> AddMovimentacaoEstoque(
      const Context& ctx, const ::produto::AddMovimentacaoEstoqueRequest& req) override {
    auto s = Servico();
    if (!s.ok()) return s.status();
    return (*s)->AddMovimentacaoEstoque(ctx, req);
  }
  absl::StatusOr<::produto::GetProductsAdditionalDataResponse> GetProductsAdditionalData(
      const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req) override {
    auto s = Servico();
    if (!s.ok()) return s.status();
    return (*s)->GetProductsAdditionalData(ctx, req);
  }
  // The catalogue's own import of the products given (a sales import's).
  absl::StatusOr<::produto::ImportProdutoResponse> Import(
      const Context& ctx, const ::produto::ImportProdutoRequest& req) override {
    if (auto s = Servico(); !s.ok()) return s.status();
    produto::DependenciasDaImportacao d;
    d.servico = *servico_;
    d.permissao = permissao_;
    return produto::ImportacaoDeProdutos(std::move(d)).Import(ctx, req);
  }

 private:
  absl::StatusOr<const produto::ServicoProduto*> Servico() const {
    if (*servico_ == nullptr) {
      return grpcutil::ErrorFailedPrecondition(produto::kSemServicoDeProdutos);
    }
    return servico_->get();
  }

  const std::shared_ptr<produto::ServicoProduto>* servico_;
  produto::ChecaPermissao permissao_;
};

constexpr char kServicoDeCategorias[] = "CategoriaService";
constexpr char kServicoDeFabricantes[] = "fabricante.FabricanteService";
constexpr char kServicoDeTributacoes[] = "tributacao.TributacaoService";
// One batch creates at most this many records.
constexpr int kMaximoPorLote = 100000;

// The messages of a catalogue schema: its record, the create and list
// requests and answers, and the batch create.
struct TiposDeCategoria {
  using Registro = ::Categoria;
  using Criar = ::CreateCategoriaRequest;
  using Criado = ::CreateCategoriaResponse;
  using Listar = ::ListCategoriaRequest;
  using Lista = ::ListCategoriaResponse;
  using Lote = ::BatchCreateCategoriaRequest;
  using Lotes = ::BatchCreateCategoriaResponse;
  static constexpr const char* kServico = kServicoDeCategorias;
  static constexpr const char* kColecao = "categoria";
  static constexpr const char* kLote = "BatchCreateCategoria";
  static void Poe(Criar& c, const Registro& r) { *c.mutable_categoria() = r; }
  static const Registro& De(const Criado& c) { return c.categoria(); }
  static const auto& Registros(const Lista& l) { return l.categorialist(); }
  static Registro* Novo(Lotes& l) { return l.add_categorias(); }
  static const auto& Criados(const Lotes& l) { return l.categorias(); }
};

struct TiposDeFabricante {
  using Registro = ::fabricante::Fabricante;
  using Criar = ::fabricante::CreateFabricanteRequest;
  using Criado = ::fabricante::CreateFabricanteResponse;
  using Listar = ::fabricante::ListFabricanteRequest;
  using Lista = ::fabricante::ListFabricanteResponse;
  using Lote = ::fabricante::BatchCreateFabricanteRequest;
  using Lotes = ::fabricante::BatchCreateFabricanteResponse;
  static constexpr const char* kServico = kServicoDeFabricantes;
  static constexpr const char* kColecao = "fabricante";
  static constexpr const char* kLote = "BatchCreateFabricante";
  static void Poe(Criar& c, const Registro& r) { *c.mutable_fabricante() = r; }
  static const Registro& De(const Criado& c) { return c.fabricante(); }
  static const auto& Registros(const Lista& l) { return l.fabricantelist(); }
  static Registro* Novo(Lotes& l) { return l.add_fabricantes(); }
  static const auto& Criados(const Lotes& l) { return l.fabricantes(); }
};

template <typename R>
absl::StatusOr<R> Tipado(absl::StatusOr<crud::MessagePtr> r) {
  if (!r.ok()) return r.status();
  R out;
  if (*r) out.CopyFrom(**r);
  return out;
}

// The creates of a batch through the server's hooks, in one transaction:
// all are stored or none.
template <typename T>
absl::StatusOr<typename T::Lotes> CriaEmLote(crud::CrudServer& s, const Context& ctx,
                                             const typename T::Lote& lote) {
  if (lote.requests_size() > kMaximoPorLote) {
    return grpcutil::ErrorInvalidArgument(
        absl::StrCat("Informe no máximo ", kMaximoPorLote, " registros por lote"));
  }
  typename T::Lotes out;
  absl::Status st = s.dao().RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    for (const auto& r : lote.requests()) {
      auto criado = Tipado<typename T::Criado>(s.Create(tx, r));
      if (!criado.ok()) return criado.status();
      *T::Novo(out) = T::De(*criado);
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  return out;
}

// The product service's client of a catalogue schema, over its server.
template <typename T>
class CadastroPeloServidor final : public produto::ClienteDeCadastro<typename T::Registro> {
 public:
  explicit CadastroPeloServidor(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<typename T::Registro>> List(const Context& ctx,
                                                         const ::Filter& f) override {
    typename T::Listar req;
    *req.mutable_filter() = f;
    auto r = Tipado<typename T::Lista>(s_->List(ctx, req));
    if (!r.ok()) return r.status();
    const auto& lista = T::Registros(*r);
    return std::vector<typename T::Registro>(lista.begin(), lista.end());
  }
  absl::StatusOr<std::vector<typename T::Registro>> BatchCreate(
      const Context& ctx, const std::vector<typename T::Registro>& novos) override {
    typename T::Lote lote;
    for (const auto& n : novos) T::Poe(*lote.add_requests(), n);
    auto r = CriaEmLote<T>(*s_, ctx, lote);
    if (!r.ok()) return r.status();
    const auto& criados = T::Criados(*r);
    return std::vector<typename T::Registro>(criados.begin(), criados.end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

class TributacoesPeloServidor final : public produto::ClienteDeTributacoes {
 public:
  explicit TributacoesPeloServidor(std::shared_ptr<crud::CrudServer> s) : s_(std::move(s)) {}
  absl::StatusOr<std::vector<::tributacao::Tributacao>> List(const Context& ctx,
                                                             const ::Filter& f) override {
    ::tributacao::ListTributacaoRequest req;
    *req.mutable_filter() = f;
    auto r = Tipado<::tributacao::ListTributacaoResponse>(s_->List(ctx, req));
    if (!r.ok()) return r.status();
    return std::vector<::tributacao::Tributacao>(r->tributacaolist().begin(),
                                                 r->tributacaolist().end());
  }

 private:
  std::shared_ptr<crud::CrudServer> s_;
};

// The file manager of the host: its records stand for the stored files, so
// a removed upload's record is gone from /api/filemanager afterwards, and
// every removal is logged.
class ArquivosDoHost final : public produto::ClienteDeArquivos {
 public:
  explicit ArquivosDoHost(std::shared_ptr<filemanager::FileServiceClient> c) : c_(std::move(c)) {}
  absl::Status Delete(const Context& ctx, const std::string& id) override {
    ::filemanager::DeleteRequest req;
    req.set_id(id);
    auto st = c_->Delete(ctx, req).status();
    log::Info("arquivo de mídia de produto removido",
              {{"arquivo", id}, {"resultado", st.ok() ? "ok" : std::string(st.message())}});
    return st;
  }
  absl::StatusOr<std::vector<std::string>> List(const Context& ctx, const ::Filter& f) override {
    ::filemanager::ListRequest req;
    *req.mutable_filter() = f;
    auto r = c_->List(ctx, req);
    if (!r.ok()) return r.status();
    std::vector<std::string> ids;
    for (const auto& a : r->filelist()) ids.push_back(a.id());
    return ids;
  }

 private:
  std::shared_ptr<filemanager::FileServiceClient> c_;
};

template <typename T>
absl::StatusOr<std::shared_ptr<crud::CrudServer>> ServidorDoCadastro(Ambiente& a) {
  return crud::CrudServer::New(T::kServico, a.store(T::kColecao, T::Registro::default_instance()));
}

absl::StatusOr<std::shared_ptr<crud::CrudServer>> ServidorDeTributacoes(Ambiente& a) {
  return crud::CrudServer::New(kServicoDeTributacoes,
                               a.store("tributacao", ::tributacao::Tributacao::default_instance()));
}

// The registered module of a catalogue schema: its five operations, the
// batch create, the schema's default answer for the rest.
class ModuloDoCadastro final : public app::Services {
 public:
  ModuloDoCadastro(std::string nome, std::string servico, app::RegisterFunc registra)
      : nome_(std::move(nome)), servico_(std::move(servico)), registra_(std::move(registra)) {}
  app::App GetApp() override {
    app::App a;
    a.Name = nome_;
    a.Grpc.Server = [registra = registra_, servico = servico_](api::MethodTable& t,
                                                               api::Mux& mux) -> absl::Status {
      if (auto st = registra(t, mux); !st.ok()) return st;
      if (auto st = api::RegisterUnimplemented(t, servico); !st.ok()) return st;
      return mux.RegisterService(t, servico);
    };
    return a;
  }

 private:
  std::string nome_;
  std::string servico_;
  app::RegisterFunc registra_;
};

template <typename T>
absl::StatusOr<std::unique_ptr<app::Services>> ModuloComLote(Ambiente& a, std::string nome) {
  auto s = ServidorDoCadastro<T>(a);
  if (!s.ok()) return s.status();
  return std::make_unique<ModuloDoCadastro>(
      std::move(nome), T::kServico, [s = *s](api::MethodTable& t, api::Mux&) -> absl::Status {
        if (auto st = s->Register(t); !st.ok()) return st;
        return t.Handle<typename T::Lote, typename T::Lotes>(
            absl::StrCat("/", T::kServico, "/", T::kLote),
            [s](Context& ctx, const typename T::Lote& lote) {
              return CriaEmLote<T>(*s, ctx, lote);
            });
      });
}

// The catalogue-photo source of the settings: a base address and a file of
// photo codes, one a line; without both there is none.
absl::StatusOr<std::shared_ptr<const produto::FotosDoCatalogo>> FotosDasConfiguracoes(
    const config::ConfigModel& cfg) {
  const std::string base = cfg.Text("produtos.fotosCatalogo.base");
  const std::string arquivo = cfg.Text("produtos.fotosCatalogo.codigos");
  if (base.empty() || arquivo.empty()) return nullptr;
  std::ifstream in(arquivo);
  if (!in) {
    return absl::FailedPreconditionError(
        absl::StrCat("não foi possível ler os códigos das fotos do catálogo em ", arquivo));
  }
  auto fotos = std::make_shared<produto::FotosDoCatalogo>();
  fotos->base = base;
  for (std::string linha; std::getline(in, linha);) {
    const std::string codigo = produto::NormalizaCodigoFotoCatalogo(linha);
    if (!codigo.empty()) fotos->codigos.insert(codigo);
  }
  return fotos;
}

}  // namespace

absl::StatusOr<std::unique_ptr<app::Services>> Categorias(Ambiente& a) {
  return ModuloComLote<TiposDeCategoria>(a, "Categorias");
}

absl::StatusOr<std::unique_ptr<app::Services>> Fabricantes(Ambiente& a) {
  return ModuloComLote<TiposDeFabricante>(a, "Fabricantes");
}

absl::StatusOr<std::shared_ptr<produto::ServicoProduto>> ServicoDeProdutos(Ambiente& a) {
  auto lotes =
      batch::NewBatchServer(a.store(batch::kColecaoBatch, ::batch::Batch::default_instance()));
  if (!lotes.ok()) return lotes.status();
  auto seriais = serial::NewSerialServer(
      a.store(serial::kColecaoSerial, ::serial::Serial::default_instance()));
  if (!seriais.ok()) return seriais.status();
  produto::Dependencias d;
  d.produtos = a.store(produto::kColecaoProduto, ::produto::Produto::default_instance());
  d.movimentos =
      a.store(produto::kColecaoMovimento, ::movimentoestoque::MovimentoEstoque::default_instance());
  d.lotes = produto::LotesDoServidor(*lotes);
  d.seriais = produto::SeriaisDoServidor(*seriais);
  // The movement store's own dialect.
  if (dynamic_cast<dao::postgres::PgDatabase*>(d.movimentos.get()) != nullptr) {
    d.ultimas = produto::UltimasNoPostgres(d.movimentos, produto::kColecaoMovimento);
  } else {
    d.ultimas = produto::UltimasNoSqlite(d.movimentos, produto::kColecaoMovimento);
  }
  d.configuracao = [cfg = a.configuracao](const Context& ctx) { return cfg->Le(ctx); };
  d.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  // The stock of a product across the company's group.
  d.orgs = GruposDoHost(a);
  d.tokenInterno = a.token_interno;
  // The catalogue around the products, over the same collections as its
  // own routes.
  auto categorias = ServidorDoCadastro<TiposDeCategoria>(a);
  if (!categorias.ok()) return categorias.status();
  d.categorias = std::make_shared<CadastroPeloServidor<TiposDeCategoria>>(*categorias);
  auto fabricantes = ServidorDoCadastro<TiposDeFabricante>(a);
  if (!fabricantes.ok()) return fabricantes.status();
  d.fabricantes = std::make_shared<CadastroPeloServidor<TiposDeFabricante>>(*fabricantes);
  auto tributacoes = ServidorDeTributacoes(a);
  if (!tributacoes.ok()) return tributacoes.status();
  d.tributacoes = std::make_shared<TributacoesPeloServidor>(*tributacoes);
  d.arquivos = std::make_shared<ArquivosDoHost>(ClienteDeArquivos(a.arquivos));
  // The batch change's record goes to the audit service's Create as it is,
  // in the background; a failure is only logged.
  d.auditoria = [trilha = std::make_shared<audit::Client>(ClienteDeAuditoria(a.auditoria))](
                    const Context& ctx, produto::RegistroDeAuditoria r) {
    ::audit::Audit registro;
    registro.set_operation(::audit::AUDIT_OPERATION_UPDATE);
    registro.set_description(std::move(r.descricao));
    registro.set_detail(std::move(r.detalhe));
    registro.set_origin(std::move(r.origem));
    registro.set_module(std::move(r.modulo));
    trilha->Create(ctx, std::move(registro), "Erro ao criar audit");
  };
  auto fotos = FotosDasConfiguracoes(*a.cfg);
  if (!fotos.ok()) return fotos.status();
  d.fotos = *std::move(fotos);
  // Its changes go out on the host's bus, as the cloud's do: a renamed
  // product renames its items in the notes still being typed.
  d.opcoes.bus = a.barramento;
  auto s = produto::ServicoProduto::New(std::move(d));
  if (!s.ok()) return s.status();
  a.produtos = *s;
  return s;
}

std::shared_ptr<pedido::ProductClient> ClienteDeProdutos(const Ambiente& a) {
  return std::make_shared<ProdutosDoServico>(
      &a.produtos, [p = a.permissoes](const Context& ctx, std::string_view chave) {
        return grupousuario::CheckPermissao(p.get(), ctx, chave);
      });
}

}  // namespace dv::cloudhost
