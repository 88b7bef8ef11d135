// The cloud's reads beside Get: the organisation's configurations, and the
// download of its certificate behind a one-time code sent by e-mail.
#include <openssl/rand.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/config/service.h"
#include "base/log.h"
#include "crypt/jwt.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/filemanager/filemanager_client.h"

namespace dv::configuracao {
namespace {

// Six digits from the system's CSPRNG, without modulo bias.
absl::StatusOr<std::string> SeisDigitos() {
  // Of the 4294967296 values a draw can take, the top 967296 are thrown away and drawn again,
  // about one in 4400. Keeping them would make the lower codes slightly more likely. A draw of
  // 7000042 gives "000042": the zeros are part of the code, so it must stay a string.
  while (true) {
    uint32_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
      return absl::InternalError("falha ao gerar o código");
    // 4294000000 is the largest multiple of 10^6 that fits.
    if (n < 4294000000u) return absl::StrFormat("%06u", n % 1000000u);
  }
}

// Sixteen raw random bytes, not text, drawn anew for each code, so equal codes do not give equal
// hashes.
absl::StatusOr<std::string> Sal() {
  std::string s(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size())) != 1)
    return absl::InternalError("falha ao gerar o código");
  return s;
}

// Codes are kept per organisation and user.
std::string ChaveDoCodigo(const std::string& org, const std::string& usuario) {
  // The length in front keeps pairs apart that would otherwise join to the same text: "ab" with
  // "c" gives "2:abc", and "a" with "bc" gives "1:abc".
  return absl::StrCat(org.size(), ":", org, usuario);
}

}  // namespace

absl::StatusOr<::config::ListResponse> Service::List(const Context& ctx,
                                                     const ::config::ListRequest& req) const {
  if (auto st = ConferePermissao(ctx, kPermissaoVisualiza); !st.ok()) return st;
  ::Filter f = req.filter();
  // The ids of the request are added to those already in its filter.
  for (const auto& id : req.ids()) f.add_ids(id);
  // The caller's organisation: its table is the only one read.
  auto lista = db_->List(ctx, f);
  if (!lista.ok()) {
    log::Error("Erro ao buscar configuração", {log::Err(lista.status())});
    return absl::InternalError(std::string(lista.status().message()));
  }
  const Enderecos e = opcoes_.enderecos();
  ::config::ListResponse resp;
  for (auto& r : *lista) {
    auto* c = resp.add_configlist();
    // The changes below are made to this copy for the response, not to the record that was read.
    c->CopyFrom(*r);
    if (c->has_logomarca() && !c->logomarca().url().empty())
      c->mutable_logomarca()->set_url(WithPublicHost(c->logomarca().url(), e));
    OutputParse(c, e);
    // This password does not leave in a listing. Testing first avoids creating empty vendas and
    // farmacia messages in configurations that have none.
    if (!c->vendas().farmacia().sngpc_senha().empty())
      c->mutable_vendas()->mutable_farmacia()->clear_sngpc_senha();
  }
  return resp;
}

// First half of the download: checks that there is a user, an address and a certificate, then
// stores a code and sends it. The checks come first so that no code is sent for a download that
// could not succeed. The reply says where it went and for how long it is valid, not the code
// itself.
absl::StatusOr<::config::RequestCertificateDownloadResponse> Service::RequestCertificateDownload(
    const Context& ctx, const ::config::RequestCertificateDownloadRequest&) const {
  if (auto st = ConferePermissao(ctx, kPermissaoCertificado); !st.ok()) return st;
  if (!opcoes_.envia_codigo) return absl::FailedPreconditionError(std::string(kEnvioIndisponivel));
  const std::string org = OrgDoContexto(ctx);
  const models::AppContext app = models::GetAppContext(ctx);
  if (org.empty() || app.UserId.empty())
    return absl::UnauthenticatedError("usuário não identificado");
  if (app.UserEmail.empty())
    return absl::FailedPreconditionError("o usuário não tem e-mail para receber o código");
  auto c = DaOrg(org);
  if (!c.ok()) return absl::InternalError(std::string(c.status().message()));
  // The pointer is null when the organisation has no configuration, so it is tested before being
  // followed.
  if (!*c || (*c)->dfe().certificado().arquivo_nome().empty())
    return absl::FailedPreconditionError("a empresa não tem certificado digital cadastrado");
  auto codigo = SeisDigitos();
  if (!codigo.ok()) return codigo.status();
  auto sal = Sal();
  if (!sal.ok()) return sal.status();
  const std::string chave = ChaveDoCodigo(org, app.UserId);
  {
    // A new code replaces the last one.
    std::lock_guard lock(codigos_mu_);
    // Only the salt and the keyed hash are kept, with the expiry and a count of wrong tries
    // starting at zero. Asking again therefore also resets that count.
    codigos_[chave] = {*sal, crypt::HmacSha256(*sal, *codigo), Agora() + kValidadeCodigo, 0};
  }
  // Sent without holding the lock, so a slow mail server does not hold up other users' codes. If
  // sending fails the entry is removed, since nobody received that code.
  if (auto st = opcoes_.envia_codigo(ctx, app.UserEmail, *codigo); !st.ok()) {
    std::lock_guard lock(codigos_mu_);
    codigos_.erase(chave);
    return st;
  }
  ::config::RequestCertificateDownloadResponse resp;
  resp.set_sent_to(app.UserEmail);
  resp.set_expires_in_minutes(static_cast<int32_t>(absl::ToInt64Minutes(kValidadeCodigo)));
  return resp;
}

// Second half of the download: the code is checked and used up under the lock, and only then is
// the file fetched, outside it.
absl::StatusOr<::config::DownloadCertificateResponse> Service::DownloadCertificate(
    const Context& ctx, const ::config::DownloadCertificateRequest& req) const {
  if (auto st = ConferePermissao(ctx, kPermissaoCertificado); !st.ok()) return st;
  const std::string org = OrgDoContexto(ctx);
  const models::AppContext app = models::GetAppContext(ctx);
  // One answer for a missing, expired or wrong code, so the reply does not tell which it was.
  const absl::Status invalido = absl::InvalidArgumentError(std::string(kCodigoInvalido));
  if (org.empty() || app.UserId.empty()) return invalido;
  {
    std::lock_guard lock(codigos_mu_);
    auto it = codigos_.find(ChaveDoCodigo(org, app.UserId));
    if (it == codigos_.end()) return invalido;
    // The expiry instant itself already counts as expired.
    if (Agora() >= it->second.expira) {
      codigos_.erase(it);
      return invalido;
    }
    if (!crypt::ConstantTimeEquals(crypt::HmacSha256(it->second.sal, req.code()),
                                   it->second.hash)) {
      // The wrong try that reaches the limit removes the code: with a limit of 3, the third one
      // does, and the right code is refused afterwards.
      if (++it->second.erros >= kTentativasCodigo) codigos_.erase(it);
      return invalido;
    }
    // Good once.
    codigos_.erase(it);
  }
  // The code is spent by now, so after any failure below the user has to ask for a new one. The
  // configuration is read again because it may have changed since the code was sent.
  auto c = DaOrg(org);
  if (!c.ok()) return absl::InternalError(std::string(c.status().message()));
  if (!*c || (*c)->dfe().certificado().arquivo_nome().empty())
    return absl::FailedPreconditionError("a empresa não tem certificado digital cadastrado");
  if (!opcoes_.arquivos)
    return absl::FailedPreconditionError(
        "o download do certificado precisa do gerenciador de arquivos, indisponível aqui");
  const std::string& nome = (*c)->dfe().certificado().arquivo_nome();
  ::filemanager::DownloadFileRequest dl;
  // Must match the path UploadCertificado stores under.
  dl.set_path(absl::StrFormat("/orgs/%s/dfe/%s", org, nome));
  const Context interno =
      models::SetInternalRequest(models::AddCtxValue(ctx, "org", org), opcoes_.token_interno);
  auto arquivo = opcoes_.arquivos->DownloadFile(interno, dl);
  if (!arquivo.ok()) return absl::InternalError(std::string(arquivo.status().message()));
  // A successful answer with no bytes is treated as a missing file, so the user does not get an
  // empty certificate.
  if (arquivo->data().empty())
    return absl::NotFoundError("arquivo do certificado não encontrado no gerenciador de arquivos");
  ::config::DownloadCertificateResponse resp;
  resp.set_file_name(nome);
  resp.set_content(arquivo->data());
  return resp;
}

}  // namespace dv::configuracao
