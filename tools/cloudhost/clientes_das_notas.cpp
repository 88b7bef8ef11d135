#include "tools/cloudhost/clientes_das_notas.h"

#include <arpa/inet.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "api/grpc/internal_clients.h"
#include "apps/app/enderecos.h"
#include "apps/config/service.h"
#include "apps/dfe/ncm/ncm.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/servico.h"
#include "apps/grupousuario/permissao.h"
#include "apps/person/service/service.h"
#include "apps/vendas/pedido/clientes.h"
#include "apps/vendas/pedido/notas/nfe_integracao.h"
#include "apps/vendas/pedido/nuvem/substitutos.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfse/nfse_client.h"
#include "pb/apps/person/person_server.h"
#include "requests/client.h"
#include "tools/cloudhost/estoque.h"
#include "tools/cloudhost/produtos.h"

namespace dv::cloudhost {
namespace {

// The list of a generic server, typed.
template <typename Req, typename Resp>
std::function<absl::StatusOr<Resp>(const Context&, const Req&)> ListaDo(
    std::shared_ptr<crud::CrudServer> s) {
  return [s](const Context& ctx, const Req& r) -> absl::StatusOr<Resp> {
    auto lido = s->List(ctx, r);
    if (!lido.ok()) return lido.status();
    Resp out;
    out.CopyFrom(**lido);
    return out;
  };
}

// "host:port" whose host is a loopback IP address written as one, never a
// name (a name may resolve anywhere).
bool EnderecoDeLoopback(std::string_view alvo) {
  const size_t porta = alvo.rfind(':');
  if (porta == std::string_view::npos) return false;
  std::string host(alvo.substr(0, porta));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned char ip[16];
  if (inet_pton(AF_INET, host.c_str(), ip) == 1) {
    return requests::IsLoopbackAddress(std::string_view(reinterpret_cast<char*>(ip), 4));
  }
  if (inet_pton(AF_INET6, host.c_str(), ip) == 1) {
    return requests::IsLoopbackAddress(std::string_view(reinterpret_cast<char*>(ip), 16));
  }
  return false;
}

// A call to the NFS-e service whose context has no deadline of its own (an
// emission goes on when its caller leaves) waits this long at most: a
// service that never answers must not hold the documents' locks for good.
constexpr absl::Duration kTempoDaNfse = absl::Seconds(60);

// The request's organisation as the NFS-e service reads it: the host's
// requests keep it as a value, the runs over every company name it already.
Context DaChamada(const Context& ctx) {
  Context out = ctx.deadline().has_value() ? ctx : ctx.WithTimeout(kTempoDaNfse);
  if (out.outgoing().Has("org")) return out;
  const std::string org = out.Text("org");
  return org.empty() ? out : models::AddCtxValue(out, "org", org);
}

// The NFS-e service's client, made on the first call and kept.
class NfseDoHost final : public nfse::NfseServiceClient {
 public:
  NfseDoHost(std::string endereco, grpcutil::ConexaoInterna conexao, std::function<int()> porta)
      : endereco_(std::move(endereco)), conexao_(std::move(conexao)), porta_(std::move(porta)) {}

#define DV_NFSE_DO_HOST(Op, Req, Resp)                                                         \
  absl::StatusOr<::nfse::Resp> Op(const Context& ctx, const ::nfse::Req& req) const override { \
    return Cliente()->Op(DaChamada(ctx), req);                                                 \
  }
  DV_NFSE_OPERACOES(DV_NFSE_DO_HOST)
#undef DV_NFSE_DO_HOST

 private:
  std::shared_ptr<const nfse::NfseServiceClient> Cliente() const {
    std::lock_guard l(mu_);
    if (cliente_) return cliente_;
    if (!endereco_.empty()) {
      auto credenciais = EnderecoDeLoopback(endereco_)
                             ? grpc::InsecureChannelCredentials()
                             : grpc::SslCredentials(grpc::SslCredentialsOptions());
      cliente_ = nfse::NewNfseServiceClient(
          grpc::CreateCustomChannel(endereco_, credenciais, grpcutil::GetGrpcOptions(conexao_)));
      return cliente_;
    }
    // The shared connection to the API server: this host's own port, kept
    // once it is known (before the host serves, the configured one).
    grpcutil::ConexaoInterna api = conexao_;
    const int porta = porta_ ? porta_() : 0;
    if (porta > 0) api.porta = std::to_string(porta);
    std::shared_ptr<const nfse::NfseServiceClient> c = nfse::NovoClienteNfse(api, nullptr);
    if (porta > 0 || !conexao_.host.empty()) cliente_ = c;
    return c;
  }

  const std::string endereco_;
  const grpcutil::ConexaoInterna conexao_;
  const std::function<int()> porta_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const nfse::NfseServiceClient> cliente_;
};

// The notes of one kind as the host's note line serves them, in process,
// with the caller's context (organisation, user and transaction).
class NotasPelaTabela final : public pedido::ClienteDeNotas {
 public:
  explicit NotasPelaTabela(std::shared_ptr<pedido::InstanciaAlvo> alvo) : alvo_(std::move(alvo)) {}
  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& r) override {
    return Chama<::nfe::EmitirNfeResponse>(ctx, "EmitirNfe", r);
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context& ctx,
                                                  const ::nfe::CreateNfeRequest& r) override {
    return Chama<::nfe::CreateNfeResponse>(ctx, "Create", r);
  }
  absl::StatusOr<::nfe::GetNfeResponse> Get(const Context& ctx,
                                            const ::nfe::GetNfeRequest& r) override {
    return Chama<::nfe::GetNfeResponse>(ctx, "Get", r);
  }
  absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx,
                                             const ::nfe::DanfeRequest& r) override {
    return Chama<::nfe::DanfeResponse>(ctx, "Danfe", r);
  }
  bool ListaECancela() const override { return true; }
  absl::StatusOr<::nfe::ListNfeResponse> List(const Context& ctx,
                                              const ::nfe::ListNfeRequest& r) override {
    return Chama<::nfe::ListNfeResponse>(ctx, "List", r);
  }
  absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> CancelaOuGeraDevolucao(
      const Context& ctx, const ::nfe::CancelaOuGeraDevolucaoRequest& r) override {
    return Chama<::nfe::CancelaOuGeraDevolucaoResponse>(ctx, "CancelaOuGeraDevolucao", r);
  }
  absl::Status CorrecaoMovimentacao(const Context& ctx,
                                    const ::nfe::CorrecaoMovimentacaoRequest& r) override {
    return Chama<::nfe::CorrecaoMovimentacaoResponse>(ctx, "CorrecaoMovimentacao", r).status();
  }

 private:
  template <class Resp>
  absl::StatusOr<Resp> Chama(const Context& ctx, std::string_view op,
                             const google::protobuf::Message& req) {
    auto r = alvo_->Servico(ctx, op, req);
    if (!r.ok()) return r.status();
    return static_cast<const Resp&>(**r);
  }
  std::shared_ptr<pedido::InstanciaAlvo> alvo_;
};

// The carrier of a document from the people registry as the sales read it;
// one gone from the registry reads as nobody.
class TransportadorDoCadastro final : public pedido::PessoasDaNota {
 public:
  explicit TransportadorDoCadastro(std::shared_ptr<pedido::PersonClient> pessoas)
      : pessoas_(std::move(pessoas)) {}
  absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) override {
    ::person::GetRequest req;
    req.set_id(id);
    auto r = pessoas_->Get(ctx, req);
    if (absl::IsNotFound(r.status())) return ::person::Person();
    if (!r.ok()) return r.status();
    return r->person();
  }

 private:
  std::shared_ptr<pedido::PersonClient> pessoas_;
};

}  // namespace

std::shared_ptr<nfse::NfseServiceClient> ClienteNfseDoHost(const Ambiente& a) {
  return std::make_shared<NfseDoHost>(
      std::string(absl::StripAsciiWhitespace(a.cfg->Text(kEnderecoDaNfse))),
      grpcutil::ConexaoInternaDe(*a.cfg), a.porta_grpc);
}

nfe::ListaDeNfse NfseDoPeriodo(const Ambiente& a) {
  return [nfse = ClienteNfseDoHost(a)](
             const Context& ctx,
             const ::nfse::ListNfseRequest& req) -> absl::StatusOr<std::vector<::nfse::Nfse>> {
    auto r = nfse->List(ctx, req);
    if (!r.ok()) return r.status();
    return std::vector<::nfse::Nfse>(r->nfse_list().begin(), r->nfse_list().end());
  };
}

std::shared_ptr<pedido::NfeOrvantel> IntegracaoDasVendas(
    const Ambiente& a, const InstanciaDoHost& instancia,
    std::shared_ptr<pedido::PersonClient> pessoas,
    std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  auto integracao = std::make_shared<pedido::NfeOrvantel>();
  integracao->nfeClient = std::make_shared<NotasPelaTabela>(instancia("nfe.NfeService"));
  integracao->nfceClient = std::make_shared<NotasPelaTabela>(instancia("nfe.NfceService"));
  integracao->nfseClient = ClienteNfseDoHost(a);
  if (pessoas != nullptr) {
    integracao->personClient = std::make_shared<TransportadorDoCadastro>(std::move(pessoas));
  }
  integracao->enderecos = std::move(enderecos);
  return integracao;
}

absl::StatusOr<nfe::ClientesDaNota> ClientesDasNotas(Ambiente& a) {
  nfe::ClientesDaNota c;
  c.config = [cfg = a.configuracao](const Context& ctx) { return cfg->Le(ctx); };
  c.sequencial = SequenciasDoHost(a);
  c.tokenInterno = a.token_interno;
  c.apiHost = [cfg = a.cfg] { return cfg->Text("apiHost"); };

  // The people with the people service's hooks (its list filters by
  // CPF/CNPJ and by person type, its checks on a new person); the service
  // lives as long as the clients that hold it.
  auto servidor = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!servidor.ok()) return servidor.status();
  person::DependenciasDaNuvem nuvem;
  nuvem.checaPermissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave);
  };
  auto pessoas =
      std::make_shared<const person::Service>(*std::move(servidor), nullptr, std::move(nuvem));
  c.pessoas = [pessoas](const Context& ctx, const ::person::ListRequest& r) {
    return pessoas->server().List(ctx, r);
  };
  c.pessoaPorId = [pessoas](
                      const Context& ctx,
                      std::string_view id) -> absl::StatusOr<std::optional<::person::Person>> {
    ::person::GetRequest req;
    req.set_id(std::string(id));
    auto r = pessoas->server().Get(ctx, req);
    if (absl::IsNotFound(r.status())) return std::nullopt;
    if (!r.ok()) return r.status();
    if (r->person().id().empty()) return std::nullopt;
    return r->person();
  };
  c.criaPessoa = [pessoas](const Context& ctx,
                           const ::person::Person& p) -> absl::StatusOr<::person::Person> {
    ::person::CreateRequest req;
    *req.mutable_person() = p;
    auto r = pessoas->server().Create(ctx, req);
    if (!r.ok()) return r.status();
    return r->person();
  };

  // The catalogue: the product line as it serves its routes, and the
  // categories, tax rules and NCM table over their collections.
  c.cadastros.ListaProdutos = [produtos = ClienteDeProdutos(a)](
                                  const Context& ctx, const ::produto::ListProdutoRequest& r) {
    return produtos->List(ctx, r);
  };
  c.cadastros.AtualizaProduto = [&a](const Context& ctx, const ::produto::UpdateProdutoRequest& r) {
    if (!a.produtos) return grpcutil::ErrorFailedPrecondition(produto::kSemServicoDeProdutos);
    auto u = a.produtos->server().Update(ctx, r);
    return u.ok() ? absl::OkStatus() : u.status();
  };
  auto categorias = crud::CrudServer::New("CategoriaService",
                                          a.store("categoria", ::Categoria::default_instance()));
  if (!categorias.ok()) return categorias.status();
  c.cadastros.ListaCategorias =
      ListaDo<::ListCategoriaRequest, ::ListCategoriaResponse>(*std::move(categorias));
  auto tributacoes =
      crud::CrudServer::New("tributacao.TributacaoService",
                            a.store("tributacao", ::tributacao::Tributacao::default_instance()));
  if (!tributacoes.ok()) return tributacoes.status();
  c.cadastros.ListaTributacoes =
      ListaDo<::tributacao::ListTributacaoRequest, ::tributacao::ListTributacaoResponse>(
          *std::move(tributacoes));
  auto ncms = ServidorDeNcm(a);
  if (!ncms.ok()) return ncms.status();
  c.cadastros.ListaNcms = ListaDo<::ListNcmRequest, ::ListNcmResponse>(*std::move(ncms));
  return c;
}

const NaoAqui& NotasNaoAquiNoHost() {
  static const NaoAqui kNaoAqui = {
      {"cadastraDestinatario",
       "o host não cadastra o destinatário novo de uma nota gravada: a importação de notas "
       "cadastra os seus quando pedido"},
  };
  return kNaoAqui;
}

}  // namespace dv::cloudhost
