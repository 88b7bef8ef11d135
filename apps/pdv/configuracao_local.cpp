#include "apps/pdv/configuracao_local.h"

#include "absl/strings/str_cat.h"
#include "api/member_handler.h"
#include "apps/config/service.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::pdv {
namespace {

// At most one record of kind "config": the one with the smallest id.
absl::StatusOr<std::unique_ptr<::config::Config>> LePrimeira(sync::MasterDataSync& cadastros,
                                                             const Context& ctx) {
  auto docs = cadastros.SearchEntities(ctx, "config", {}, 1, "");
  if (!docs.ok()) return docs.status();
  if (docs->empty()) return std::unique_ptr<::config::Config>();
  auto c = std::make_unique<::config::Config>();
  if (auto st = dao::sqlitejson::DecodeJson(docs->front(), c.get()); !st.ok()) return st;
  return c;
}

}  // namespace

ConfigLocal::ConfigLocal(std::shared_ptr<sync::MasterDataSync> cadastros)
    : DummyCrud(::config::Config::descriptor()), cadastros_(std::move(cadastros)) {}

absl::StatusOr<dao::Records> ConfigLocal::List(const Context& ctx, const ::Filter&) {
  auto c = LePrimeira(*cadastros_, ctx);
  if (!c.ok()) return c.status();
  dao::Records out;
  if (*c) out.push_back(std::move(*c));
  return out;
}

absl::StatusOr<dao::RecordPtr> ConfigLocal::Get(const Context& ctx, std::string_view id) {
  auto c = LePrimeira(*cadastros_, ctx);
  if (!c.ok()) return c.status();
  if (!*c || (*c)->id() != id) return dao::RecordPtr();
  return dao::RecordPtr(std::move(*c));
}

ConfiguracaoLocal::ConfiguracaoLocal(std::shared_ptr<sync::MasterDataSync> cadastros,
                                     std::shared_ptr<const app::EnderecosPublicos> enderecos)
    : cadastros_(std::move(cadastros)), enderecos_(std::move(enderecos)) {}

configuracao::Enderecos EnderecosDaConfiguracao(const app::EnderecosPublicos& enderecos) {
  return {enderecos.Texto("host"), enderecos.Texto("apiHost"), enderecos.Texto("frontendHost")};
}

absl::StatusOr<std::unique_ptr<::config::Config>> ConfiguracaoLocal::Primeira(
    const Context& ctx) const {
  auto docs = cadastros_->SearchEntities(ctx, "config", {}, 1, "");
  if (!docs.ok())
    return absl::InternalError(
        absl::StrCat("falha ao ler a configuração no banco local: ", docs.status().message()));
  if (docs->empty()) return std::unique_ptr<::config::Config>();
  auto c = std::make_unique<::config::Config>();
  if (auto st = dao::sqlitejson::DecodeJson(docs->front(), c.get()); !st.ok()) return st;
  // The reader's form: the "stored" flags of the secrets, absolute addresses.
  configuracao::OutputParse(c.get(), EnderecosDaConfiguracao(*enderecos_));
  return c;
}

absl::StatusOr<::config::GetResponse> ConfiguracaoLocal::Get(const Context& ctx,
                                                             const ::config::GetRequest&) const {
  auto c = Primeira(ctx);
  if (!c.ok()) return c.status();
  if (!*c) return absl::NotFoundError(std::string(configuracao::kNaoSincronizada));
  ::config::GetResponse r;
  r.set_allocated_config(c->release());
  return r;
}

absl::StatusOr<::config::ListResponse> ConfiguracaoLocal::List(const Context& ctx,
                                                               const ::config::ListRequest&) const {
  auto c = Primeira(ctx);
  if (!c.ok()) return c.status();
  ::config::ListResponse r;
  if (*c) r.mutable_configlist()->AddAllocated(c->release());
  return r;
}

const NaoAqui& ConfiguracaoNaoAquiNoTerminal() {
  static const NaoAqui kNaoAqui = {
      {"org", "o terminal não tem o serviço de organizações: nem herança nem espelho do cadastro"},
      {"arquivos", "logomarca e certificado são gravados na nuvem, não no terminal"},
      {"auditoria", "o terminal não altera a configuração, então não há o que auditar"},
      {"consulta_cnpj", "o cadastro da empresa é preenchido na nuvem"},
      {"envia_codigo", "o certificado é baixado pela nuvem"},
      {"organizacoes", "as listas do contador são da nuvem"},
      {"confere_permissao",
       "as rotas do terminal respondem à configuração e recusam gravações por si"},
  };
  return kNaoAqui;
}

absl::StatusOr<std::shared_ptr<configuracao::Service>> MontaConfiguracao(
    std::shared_ptr<sync::MasterDataSync> cadastros,
    std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  configuracao::Opcoes o;
  o.enderecos = [enderecos] { return EnderecosDaConfiguracao(*enderecos); };
  o.cria_quando_ausente = false;
  return configuracao::Liga(std::make_shared<ConfigLocal>(std::move(cadastros)), nullptr,
                            std::move(o), ConfiguracaoNaoAquiNoTerminal());
}

ServicoConfiguracaoLocal::ServicoConfiguracaoLocal(
    std::shared_ptr<sync::MasterDataSync> cadastros,
    std::shared_ptr<const app::EnderecosPublicos> enderecos)
    : local_(std::make_shared<ConfiguracaoLocal>(std::move(cadastros), std::move(enderecos))) {}

app::App ServicoConfiguracaoLocal::GetApp() {
  app::App a;
  a.Name = "Configuração da empresa (Dorvesta)";
  a.Grpc.Server = [local = local_](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    constexpr auto kGateway = api::Transports::kGatewayOnly;
    auto recusa = [](std::string_view texto) {
      return absl::FailedPreconditionError(std::string(texto));
    };
    absl::Status st =
        api::HandleMember(t, "/config.ConfigService/Get", local, &ConfiguracaoLocal::Get, kGateway);
    if (st.ok())
      st = t.Handle<::config::SetRequest, ::config::SetResponse>(
          "/config.ConfigService/Set",
          [recusa](Context&, const ::config::SetRequest&) -> absl::StatusOr<::config::SetResponse> {
            return recusa(kConfigAlteradaNaNuvem);
          },
          kGateway);
    if (st.ok())
      st = api::HandleMember(t, "/config.ConfigService/List", local, &ConfiguracaoLocal::List,
                             kGateway);
    if (st.ok())
      st = t.Handle<::config::RequestCertificateDownloadRequest,
                    ::config::RequestCertificateDownloadResponse>(
          "/config.ConfigService/RequestCertificateDownload",
          [recusa](Context&, const ::config::RequestCertificateDownloadRequest&)
              -> absl::StatusOr<::config::RequestCertificateDownloadResponse> {
            return recusa(kCertificadoBaixadoNaNuvem);
          },
          kGateway);
    if (st.ok())
      st = t.Handle<::config::DownloadCertificateRequest, ::config::DownloadCertificateResponse>(
          "/config.ConfigService/DownloadCertificate",
          [recusa](Context&, const ::config::DownloadCertificateRequest&)
              -> absl::StatusOr<::config::DownloadCertificateResponse> {
            return recusa(kCertificadoBaixadoNaNuvem);
          },
          kGateway);
    // The accountant operations have no route and no local answer.
    for (const char* m :
         {"/config.ConfigService/ListContadores", "/config.ConfigService/AtualizaContador"}) {
      if (!st.ok()) break;
      st = t.Register(
          m,
          [m](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
            return absl::UnimplementedError(
                absl::StrCat("operação ", m, " não disponível neste dispositivo"));
          },
          kGateway);
    }
    if (!st.ok()) return st;
    return mux.RegisterService(t, "config.ConfigService");
  };
  return a;
}

}  // namespace dv::pdv
