// The company configuration service: one Config record per organisation,
// read by the other services through `Service::Le` and saved with its
// normalisation, checks, kept secrets and the mirror of the registration
// data into the organisation's own record.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/config/parse.h"
#include "apps/config/publico.h"
#include "apps/org/org.pb.h"
#include "base/context.h"
#include "base/ligacao.h"
#include "cpfcnpj/consulta.h"
#include "dao/crud.h"
#include "models/token_interno.h"

namespace grpc {
class Channel;
}  // namespace grpc
namespace dv::config {
class ConfigModel;
}  // namespace dv::config
namespace dv::filemanager {
class FileServiceClient;
}  // namespace dv::filemanager
namespace dv::audit {
class Client;
}  // namespace dv::audit

namespace dv::configuracao {

// What a terminal answers before its first master-data load.
inline constexpr std::string_view kNaoSincronizada =
    "Configuração da empresa ainda não sincronizada neste dispositivo";

// The organisation service as the configuration uses it.
class OrgClient {
 public:
  virtual ~OrgClient() = default;
  virtual absl::StatusOr<std::vector<::org::Org>> List(const Context& ctx,
                                                       const std::vector<std::string>& ids) = 0;
  virtual absl::Status Update(const Context& ctx, const std::string& id, const ::org::Org& org) = 0;
};

struct Opcoes {
  // The organisation service; none on the terminal (no inheritance, no mirror).
  std::shared_ptr<OrgClient> org;
  // The public addresses (the program's, read at each use); none: empty.
  std::function<Enderecos()> enderecos = nullptr;
  // The scale barcode's mask check.
  ChecaMascaraBalanca mascara_balanca;
  // Whether a read that finds no record creates an empty one. A terminal reads
  // synced master data and must not invent limits: there such a read fails
  // with failed precondition kNaoSincronizada.
  bool cria_quando_ausente = true;
  // Marks the calls it makes to the organisation and file services as internal.
  models::TokenInterno token_interno;
  // The file manager that keeps the logo and the certificate (cloud only).
  // None: a save that sends either file is refused.
  std::shared_ptr<const filemanager::FileServiceClient> arquivos;
  // The audit trail of the accountant's changes; none records nothing.
  std::shared_ptr<const audit::Client> auditoria;
  // The public CNPJ lookup that fills a blank registration from the
  // certificate; none leaves it blank.
  std::function<absl::StatusOr<cpfcnpj::DadosEmpresa>(const Context&, const std::string& cnpj)>
      consulta_cnpj;
  // Sends the certificate download code to a user's e-mail; none refuses the
  // request (the e-mail service is not wired yet).
  std::function<absl::Status(const Context&, const std::string& email, const std::string& codigo)>
      envia_codigo;
  // Every organisation's id: the accountant lists by partner or e-mail go
  // through them. None: those lists fail.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> organizacoes;
  // The clock (certificate validity, code expiry).
  std::function<absl::Time()> agora = nullptr;
  // The user-group permission check each operation passes first (the
  // cloud's, over its user groups; internal calls pass it): its error ends
  // the operation. None: no check, as on the terminal, whose own routes
  // answer the configuration API and refuse saves.
  std::function<absl::Status(const Context&, std::string_view chave)> confere_permissao;
};

// The permission keys of the operations.
inline constexpr std::string_view kPermissaoVisualiza =
    "config.configuracao.visualiza";                                                // Get, List
inline constexpr std::string_view kPermissaoAltera = "config.configuracao.altera";  // Set
inline constexpr std::string_view kPermissaoContadorVisualiza = "config.contador.visualiza";
inline constexpr std::string_view kPermissaoContadorAltera = "config.contador.altera";
// RequestCertificateDownload and DownloadCertificate.
inline constexpr std::string_view kPermissaoCertificado = "config.certificado.baixa";

// What a save fails with when the logo is no image data URL.
inline constexpr std::string_view kLogomarcaInvalida =
    "Logomarca inválida: envie a imagem como data URL (data:image/png;base64,...)";
// The largest logo accepted, decoded.
inline constexpr size_t kMaxLogoBytes = size_t{2} << 20;
// The download code of the certificate: lifetime and wrong tries allowed.
inline constexpr absl::Duration kValidadeCodigo = absl::Minutes(10);
inline constexpr int kTentativasCodigo = 5;
inline constexpr std::string_view kCodigoInvalido = "código inválido ou expirado";
inline constexpr std::string_view kEnvioIndisponivel =
    "envio do código por e-mail ainda não disponível";
inline constexpr std::string_view kContadorMudou = "o contador da empresa mudou desde a consulta";

class Service {
 public:
  // db: the store of record; cache: an optional store read first.
  Service(std::shared_ptr<dao::Crud> db, std::shared_ptr<dao::Crud> cache, Opcoes opcoes = {});

  absl::StatusOr<::config::GetResponse> Get(const Context& ctx,
                                            const ::config::GetRequest& req) const;
  absl::StatusOr<::config::SetResponse> Set(const Context& ctx,
                                            const ::config::SetRequest& req) const;
  // The caller's organisation's configurations the filter (and ids) select,
  // secrets blanked as in Get.
  absl::StatusOr<::config::ListResponse> List(const Context& ctx,
                                              const ::config::ListRequest& req) const;
  // One item per organisation named by id, or whose accountant is the
  // partner or has one of the e-mails.
  absl::StatusOr<::config::ListContadoresResponse> ListContadores(
      const Context& ctx, const ::config::ListContadoresRequest& req) const;
  // Per organisation, only while its accountant is still the expected one.
  absl::StatusOr<::config::AtualizaContadorResponse> AtualizaContador(
      const Context& ctx, const ::config::AtualizaContadorRequest& req) const;
  // A six-digit code to the user's e-mail, good for one download.
  absl::StatusOr<::config::RequestCertificateDownloadResponse> RequestCertificateDownload(
      const Context& ctx, const ::config::RequestCertificateDownloadRequest& req) const;
  absl::StatusOr<::config::DownloadCertificateResponse> DownloadCertificate(
      const Context& ctx, const ::config::DownloadCertificateRequest& req) const;

  // The organisation's record as read (secrets included), created empty when
  // the store has none and the options allow it.
  absl::StatusOr<::config::Config> Carrega(const Context& ctx) const;
  // The configuration of the organisation under "org" in ctx, secrets
  // included, as the other services read it: only the organisation and the
  // caller's open transaction (which the read joins) are carried over.
  absl::StatusOr<::config::Config> Le(const Context& ctx) const;

 private:
  absl::StatusOr<std::unique_ptr<::config::Config>> PrimeiroDaOrg(const Context& ctx,
                                                                  dao::Crud& store) const;
  void HerdaCadastroDaOrg(const Context& ctx, ::config::Config* c,
                          const ::config::Config* gravado) const;
  absl::Status AtualizaOrg(const Context& ctx, const ::config::Config& c, const Enderecos& e) const;
  absl::Time Agora() const { return opcoes_.agora(); }
  // The permission check of an operation (none without the option).
  absl::Status ConferePermissao(const Context& ctx, std::string_view chave) const {
    return opcoes_.confere_permissao ? opcoes_.confere_permissao(ctx, chave) : absl::OkStatus();
  }

  // Logo, certificate and accountant steps of Set (arquivos.cpp, contador.cpp).
  absl::Status AutoPreencheDadosEmpresa(const Context& ctx, ::config::Config* c) const;
  absl::Status PreencheDadosEmpresaPeloCnpj(const Context& ctx, const std::string& cnpj,
                                            ::config::Config* c) const;
  absl::Status ValidateCertificadoDigital(const Context& ctx, ::config::Config* c,
                                          std::vector<std::string>* msgs) const;
  absl::Status UploadCertificado(const Context& ctx, ::config::Config* c,
                                 const ::config::Config* gravado) const;
  absl::Status UploadLogo(const Context& ctx, ::config::Config* c) const;
  absl::Status ExcluiLogo(const Context& ctx, ::config::Config* c) const;
  void AuditaContador(const Context& ctx, const std::string& origem, const std::string& id,
                      const ::config::Contador* antes, const ::config::Contador* depois) const;
  // The organisation's stored record, or none.
  absl::StatusOr<std::unique_ptr<::config::Config>> DaOrg(const std::string& org) const;

  std::shared_ptr<dao::Crud> db_;
  std::shared_ptr<dao::Crud> cache_;
  Opcoes opcoes_;

  // Download codes by organisation and user: the code's salted hash.
  struct CodigoPendente {
    std::string sal;
    std::string hash;
    absl::Time expira;
    int erros = 0;
  };
  mutable std::mutex codigos_mu_;
  mutable std::map<std::string, CodigoPendente> codigos_;
};

// The service as an edition builds it, over `db` (and `cache`, may be
// none): the scale mask check is the system's own (the same in both
// editions) and is set here; every other neighbour of `opcoes` is given or
// left out by the calling edition in `nao_aqui` with its reason, or the
// wiring fails with the names (the program must not start). Not declared:
// `cria_quando_ausente`, a choice, `token_interno`, a setting (empty where
// the deployment has none), and `agora`, the clock of the tests.
absl::StatusOr<std::shared_ptr<Service>> Liga(std::shared_ptr<dao::Crud> db,
                                              std::shared_ptr<dao::Crud> cache, Opcoes opcoes,
                                              const NaoAqui& nao_aqui);

// A record with neither a name nor a CPF/CNPJ (or no record at all).
bool SemCadastro(const ::config::Config* c);

// The organisation of a request: "tenant" when set, else "org".
std::string OrgDoContexto(const Context& ctx);

// The cloud's options over `base`: the file manager and the audit service
// through the internal connection (in process over em_processo), the CNPJ
// lookup at the configured address. The terminal builds none of them.
// The permission check is the cloud's and must be given.
Opcoes OpcoesDaNuvem(
    const config::ConfigModel& cfg, std::shared_ptr<grpc::Channel> em_processo,
    std::function<absl::Status(const Context&, std::string_view)> confere_permissao,
    Opcoes base = {});

// The logo's file name from a data URL ("foto.png"), empty for "excluir";
// only png, jpeg, webp and gif images up to kMaxLogoBytes.
absl::StatusOr<std::string> SetLogoNomeArquivo(std::string_view base64);
// The CNPJ a certificate's common name names: the text after its last ":".
std::string CnpjDoNomeComum(std::string_view cn);

}  // namespace dv::configuracao
