// The logo and the A1 certificate of a configuration save: checked, kept in
// the file manager, and the certificate read from memory (no copy of the
// private key ever touches the disk).
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/config/service.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/keyring.h"
#include "crypt/pfx/pfx.h"
#include "file/files.h"
#include "filter/builders.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/filemanager/filemanager_client.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::configuracao {
namespace {

// Sent in the logo's base64 field to ask for removal. SetLogoNomeArquivo answers it with an empty
// name, UploadLogo ignores it and ExcluiLogo acts on nothing else.
constexpr std::string_view kExcluir = "excluir";
// The logo's accepted media types (stored under "foto.<subtype>").
constexpr std::string_view kTiposDeImagem[] = {"image/png", "image/jpeg", "image/webp",
                                               "image/gif"};
// An A1 file is a few kilobytes; anything larger is no certificate.
constexpr size_t kMaxCertificadoBytes = size_t{1} << 20;

// Keeps the message but replaces the code, so that a NotFound or PermissionDenied from the file
// manager is not taken for the outcome of the configuration call itself.
absl::Status ErroInterno(const absl::Status& st) {
  return absl::InternalError(std::string(st.message()));
}

// The file manager's files at a path.
absl::StatusOr<::filemanager::ListResponse> ArquivosNoCaminho(
    const filemanager::FileServiceClient& arquivos, const Context& ctx, const std::string& path) {
  ::filemanager::ListRequest req;
  // An exact match on the path. Callers look only at the first file returned and treat an empty
  // list, or a first file without an id, as "not stored yet".
  filter::Builder(req.mutable_filter()).Eq("path", path);
  return arquivos.List(ctx, req);
}

// Upload and removal must build the same path or the removal finds nothing. For org1,
// configuration 7 and foto.png it is /orgs/org1/config/7/foto.png.
std::string CaminhoDaLogo(const std::string& org, const std::string& id, const std::string& nome) {
  return absl::StrFormat("/orgs/%s/%s/%s/%s", org, "config", id, nome);
}

// The certificate decoded from the upload's base64 (a data-URL prefix is
// allowed), with its password.
absl::StatusOr<pfx::Decoded> LeCertificado(std::string_view conteudo, std::string_view senha) {
  bool ok = false;
  const std::string bytes = file::DecodeBase64(file::StripBase64Prefix(conteudo), &ok);
  // Empty bytes are refused along with bad base64, so pfx::Decode gets at least one byte.
  if (!ok || bytes.empty()) return Error("conteúdo do certificado não está em base64");
  if (bytes.size() > kMaxCertificadoBytes)
    return Errorf("arquivo maior que %d bytes", kMaxCertificadoBytes);
  return pfx::Decode(bytes, senha);
}

std::string NomeComum(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  // Called without a buffer, OpenSSL returns the length of the text without its terminator, or a
  // negative number when the subject has no common name.
  int n = X509_NAME_get_text_by_NID(subject, NID_commonName, nullptr, 0);
  if (n <= 0) return "";
  // One extra byte because the second call also writes a terminating NUL; the resize below removes
  // it. A 10-character name needs an 11-byte buffer.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  X509_NAME_get_text_by_NID(subject, NID_commonName, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Gives no value for a missing or unreadable date and leaves the caller to decide what that means.
// The null test must come first, since OpenSSL reads a null ASN1_TIME as the current time. The
// converted fields are in UTC, hence the zone used.
std::optional<absl::Time> Instante(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  return absl::FromTM(tm, absl::UTCTimeZone());
}

// Whole seconds are enough, because certificate dates have no finer part; nanos stays zero.
google::protobuf::Timestamp ParaTimestamp(absl::Time t) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(t));
  return ts;
}

// The base64 text of a data URL when it is an accepted image; its subtype.
absl::StatusOr<std::string> SubtipoDaImagem(std::string_view url) {
  const absl::Status invalida = absl::InvalidArgumentError(std::string(kLogomarcaInvalida));
  if (!absl::StartsWith(ToAbsl(url), "data:")) return invalida;
  const size_t virgula = url.find(',');
  if (virgula == std::string_view::npos) return invalida;
  // The 5 skips "data:". Lower case makes "image/PNG;BASE64" match the accepted types, and only
  // the header is changed because base64 data is case-sensitive.
  const std::string cabecalho = absl::AsciiStrToLower(ToAbsl(url.substr(5, virgula - 5)));
  const std::string_view dados = url.substr(virgula + 1);
  if (!absl::EndsWith(cabecalho, ";base64")) return invalida;
  // The 7 is the length of ";base64". From "image/png;base64" this leaves "image/png", while a
  // header with a further parameter leaves more than the bare type and is refused below.
  const std::string tipo = cabecalho.substr(0, cabecalho.size() - 7);
  bool aceito = false;
  for (std::string_view t : kTiposDeImagem) aceito = aceito || tipo == t;
  if (!aceito) return invalida;
  // Bounded before any decoding: base64 takes 4 characters per 3 bytes.
  if (dados.size() > (kMaxLogoBytes + 2) / 3 * 4 + 4) return invalida;
  bool ok = false;
  const std::string bytes = file::DecodeBase64(dados, &ok);
  if (!ok || bytes.empty() || bytes.size() > kMaxLogoBytes) return invalida;
  // The bytes must be the image the type claims, not a page named .png.
  if (file::SniffMediaType(bytes) != tipo) return invalida;
  // The 6 skips "image/", so "image/jpeg" gives "jpeg", which becomes the file extension.
  return tipo.substr(6);
}

}  // namespace

// Works out the stored name from the data URL alone, with no file access: "image/webp" gives
// "foto.webp" and a removal gives an empty name. UploadLogo refuses a logo whose name is still
// empty, so the name must be set in the configuration before it runs.
absl::StatusOr<std::string> SetLogoNomeArquivo(std::string_view base64) {
  if (base64 == kExcluir) return std::string();
  auto subtipo = SubtipoDaImagem(base64);
  if (!subtipo.ok()) return subtipo.status();
  return "foto." + *subtipo;
}

// Takes what follows the last colon, so "PADARIA SOL:12345678000195" gives "12345678000195".
// Without a colon the whole text comes back, which is why callers still check it with IsCnpjValid.
std::string CnpjDoNomeComum(std::string_view cn) {
  const size_t p = cn.rfind(':');
  return std::string(p == std::string_view::npos ? cn : cn.substr(p + 1));
}

// Fills in a new company from its certificate. It does nothing once a CPF or CNPJ is present, so a
// number already typed is not replaced by the certificate's. Only the lookup itself can make it
// fail; a missing upload, organisation or usable CNPJ simply leaves c as it was.
absl::Status Service::AutoPreencheDadosEmpresa(const Context& ctx, ::config::Config* c) const {
  const auto& cert = c->dfe().certificado();
  if (!c->cpf_cnpj().empty() || cert.conteudo_upload().empty() || OrgDoContexto(ctx).empty())
    return absl::OkStatus();
  // A certificate that does not read is the check's to report.
  auto lido = LeCertificado(cert.conteudo_upload(), cert.senha());
  if (!lido.ok()) return absl::OkStatus();
  const std::string cnpj = CnpjDoNomeComum(NomeComum(lido->certificado.get()));
  if (cnpj.empty() || !validation::IsCnpjValid(cnpj)) return absl::OkStatus();
  return PreencheDadosEmpresaPeloCnpj(ctx, cnpj, c);
}

absl::Status Service::PreencheDadosEmpresaPeloCnpj(const Context& ctx, const std::string& cnpj,
                                                   ::config::Config* c) const {
  // The lookup is optional, and without it the form is left as typed.
  if (!opcoes_.consulta_cnpj) return absl::OkStatus();
  // Letters are kept as well as digits, and only punctuation goes: "12.345.678/0001-95" is looked
  // up as "12345678000195".
  std::string so_alnum;
  for (char ch : cnpj)
    if (absl::ascii_isalnum(static_cast<unsigned char>(ch))) so_alnum += ch;
  auto r = opcoes_.consulta_cnpj(ctx, so_alnum);
  if (!r.ok()) {
    const std::string texto(r.status().message());
    // A timeout or an unknown CNPJ can be overcome by typing the data, so the message says so.
    // Other failures are reported plainly. Both are InvalidArgument, which makes them the user's
    // to answer.
    if (absl::StrContains(texto, "timeout") || Is(r.status(), cpfcnpj::ErrCnpjNaoEncontrado))
      return absl::InvalidArgumentError(absl::StrFormat(
          "Não foi possível consultar automaticamente os dados do CNPJ '%s': %s. Preencha os "
          "dados da empresa manualmente.",
          cnpj, texto));
    return absl::InvalidArgumentError(
        absl::StrFormat("Erro ao consultar o CNPJ '%s': %s", cnpj, texto));
  }
  const cpfcnpj::DadosEmpresa& d = *r;
  // A lookup can succeed and still carry no company; an empty Cnpj is the sign of that.
  if (d.Cnpj.empty())
    return absl::InvalidArgumentError(absl::StrFormat(
        "A consulta do CNPJ '%s' não retornou dados da empresa. Preencha os dados manualmente.",
        cnpj));
  log::Info("Auto-preenchendo dados da empresa a partir do CNPJ: " + cnpj);
  // Fills only blank fields, so what the user typed wins over the lookup, and an empty answer
  // writes nothing.
  auto preenche = [](std::string* campo, const std::string& valor) {
    if (campo->empty() && !valor.empty()) *campo = valor;
  };
  preenche(c->mutable_cpf_cnpj(), d.Cnpj);
  preenche(c->mutable_nome(), d.RazaoSocial);
  preenche(c->mutable_nome2(), d.NomeFantasia);
  preenche(c->mutable_email(), d.Email);
  preenche(c->mutable_end_endereco(), d.Endereco);
  preenche(c->mutable_end_numero(), d.Numero);
  preenche(c->mutable_end_bairro(), d.Bairro);
  preenche(c->mutable_end_cidade(), d.Cidade);
  preenche(c->mutable_end_cidade_codigo(), d.CidadeCodigo);
  preenche(c->mutable_end_uf(), d.Uf);
  preenche(c->mutable_end_cep(), d.Cep);
  preenche(c->mutable_telefone(), d.Telefone1);
  // Only the first state registration is used when the lookup returns several.
  if (!d.Ies.empty()) preenche(c->mutable_ie(), d.Ies.front().Ie);
  // The test keeps mutable_dfe() from creating a fiscal section in a configuration that has none.
  if (c->has_dfe()) {
    std::string regime;
    // The MEI flag wins over the regime text. A regime outside the three known words leaves the
    // string empty, and preenche then leaves the field alone.
    if (d.Mei) {
      regime = "INDIVIDUAL";
    } else {
      const std::string r = absl::AsciiStrToLower(d.RegimeTributario);
      if (r == "simples" || r == "normal" || r == "real") regime = absl::AsciiStrToUpper(r);
    }
    preenche(c->mutable_dfe()->mutable_regime_tributario(), regime);
  }
  return absl::OkStatus();
}

// Problems the user can correct are added to msgs and the status stays OK; an error status is kept
// for a context without an organisation. Callers must therefore look at both. On a readable
// certificate it also sets the file name and expiry in c, even when a message was added.
absl::Status Service::ValidateCertificadoDigital(const Context& ctx, ::config::Config* c,
                                                 std::vector<std::string>* msgs) const {
  // Taking the mutable message marks dfe.certificado as present even when nothing was uploaded, so
  // a later has_certificado() on the same c is true.
  auto* cert = c->mutable_dfe()->mutable_certificado();
  if (cert->conteudo_upload().empty()) return absl::OkStatus();
  if (OrgDoContexto(ctx).empty())
    return absl::InternalError("contexto sem org ao validar certificado digital");
  auto lido = LeCertificado(cert->conteudo_upload(), cert->senha());
  if (!lido.ok()) {
    // A failed MAC check is how a wrong password shows itself, so it gets its own message. For
    // other causes the user sees a general message and the detail goes to the log.
    if (Is(lido.status(), pfx::ErrMacInvalido)) {
      msgs->push_back("Senha do certificado está incorreta");
    } else {
      msgs->push_back("Certificado digital inválido");
      log::Info("Erro ao carregar o certificado a partir do pfx: " +
                std::string(lido.status().message()));
    }
    return absl::OkStatus();
  }
  X509* x = lido->certificado.get();
  const absl::Time agora = Agora();
  const auto inicio = Instante(X509_get0_notBefore(x));
  const auto fim = Instante(X509_get0_notAfter(x));
  // Expired or not yet valid: one message whichever way it shows.
  if (!fim || *fim < agora || (inicio && *inicio > agora)) msgs->push_back("Certificado vencido");
  // Replaces the name sent by the client. UploadCertificado later takes the extension from this
  // field, which then gives "pfx".
  cert->set_arquivo_nome("certificado.pfx");
  if (fim) *cert->mutable_validade() = ParaTimestamp(*fim);
  const std::string cnpj = CnpjDoNomeComum(NomeComum(x));
  // A common name without a valid CNPJ is not compared, as it proves nothing about the owner. The
  // message is added beside an expiry message, so one save can report both.
  if (!cnpj.empty() && validation::IsCnpjValid(cnpj) &&
      !validation::IsCnpjRelated(cnpj, c->cpf_cnpj())) {
    msgs->push_back(absl::StrFormat(
        "O certificado enviado é do CNPJ %s, diferente do CNPJ %s cadastrado na empresa. Envie o "
        "certificado desta empresa ou corrija o CNPJ do cadastro antes de enviar.",
        str::FormatCpfCnpj(cnpj), str::FormatCpfCnpj(c->cpf_cnpj())));
  }
  return absl::OkStatus();
}

// Moves the certificate out of the configuration and into the file manager, leaving a name and a
// link in c. Without a new upload it restores the stored details from gravado, which may be null.
// On failure the upload stays in c, and the error has to stop the save.
absl::Status Service::UploadCertificado(const Context& ctx, ::config::Config* c,
                                        const ::config::Config* gravado) const {
  if (!c->dfe().has_certificado()) return absl::OkStatus();
  auto* cert = c->mutable_dfe()->mutable_certificado();
  if (cert->conteudo_upload().empty()) {
    // The expiry, name, link and password of a stored certificate change only together with a new
    // file, so whatever the request carried in them is overwritten here.
    if (gravado && gravado->dfe().has_certificado()) {
      const auto& g = gravado->dfe().certificado();
      if (g.has_validade()) {
        *cert->mutable_validade() = g.validade();
      } else {
        // Without this, an expiry sent by the client would survive when the stored certificate has
        // none.
        cert->clear_validade();
      }
      cert->set_arquivo_nome(g.arquivo_nome());
      cert->set_download_link(g.download_link());
      cert->set_senha(g.senha());
    }
    return absl::OkStatus();
  }
  if (!opcoes_.arquivos)
    return absl::UnimplementedError(
        "o envio do certificado digital precisa do gerenciador de arquivos, indisponível aqui");
  std::string extensao = "pfx";
  // This refers to the field itself, which set_arquivo_nome overwrites below. The extension must
  // be copied out before that call.
  const std::string& nome = cert->arquivo_nome();
  const size_t ponto = nome.rfind('.');
  // A dot counts only when it belongs to the last path part and something follows it: "loja.p12"
  // gives "p12", while "pasta.x/loja" and "loja." keep "pfx".
  if (ponto != std::string::npos && nome.find_first_of("/\\", ponto) == std::string::npos &&
      ponto + 1 < nome.size())
    extensao = nome.substr(ponto + 1);
  cert->set_arquivo_nome(absl::StrFormat(
      "certificado-%s.%s", crypt::CryptUtil().CreateHash(cert->conteudo_upload()), extensao));
  const std::string org = OrgDoContexto(ctx);
  if (org.empty()) return Error("org id não informado para gerar caminho do certificado");
  // DownloadCertificate rebuilds this path from the stored name, so the two formats must change
  // together.
  const std::string caminho = absl::StrFormat("/orgs/%s/dfe/%s", org, cert->arquivo_nome());
  // The file manager is called as an internal request, with the service's token and the
  // organisation set explicitly.
  const Context interno =
      models::SetInternalRequest(models::AddCtxValue(ctx, "org", org), opcoes_.token_interno);
  auto lista = ArquivosNoCaminho(*opcoes_.arquivos, interno, caminho);
  if (!lista.ok()) return ErroInterno(lista.status());
  ::filemanager::File arquivo;
  if (lista->filelist_size() > 0 && !lista->filelist(0).id().empty()) {
    ::filemanager::UpdateRequest up;
    // Updating under the existing id keeps one file per path. The listed file is copied whole
    // first, so the fields not set below go back as they were.
    up.set_id(lista->filelist(0).id());
    *up.mutable_file() = lista->filelist(0);
    up.mutable_file()->set_base64_content(cert->conteudo_upload());
    up.mutable_file()->set_file_extension(extensao);
    up.mutable_file()->set_file_name("certificado");
    auto r = opcoes_.arquivos->Update(interno, up);
    if (!r.ok()) return ErroInterno(r.status());
    arquivo = r->file();
  } else {
    ::filemanager::CreateRequest cr;
    auto* f = cr.mutable_file();
    f->set_path(caminho);
    f->set_base64_content(cert->conteudo_upload());
    f->set_user_id(models::GetAppContext(ctx).UserId);
    f->set_file_name("certificado");
    f->set_file_extension(extensao);
    auto r = opcoes_.arquivos->Create(interno, cr);
    if (!r.ok()) return ErroInterno(r.status());
    arquivo = r->file();
  }
  // Only after the file is stored: from here on c no longer carries the private key, and saving it
  // does not write the key into the configuration.
  cert->clear_conteudo_upload();
  // With an id, the link goes through the application's own download route; otherwise the file
  // manager's link is all there is.
  cert->set_download_link(
      arquivo.id().empty() ? arquivo.link()
                           : absl::StrFormat("/api/%s/filemanager/download/%s", org, arquivo.id()));
  // The file is already stored, so a cache failure is logged and does not fail the upload. A
  // record that was not cached is no error.
  if (cache_) {
    if (auto st = cache_->DeleteHard(ctx, c->id()); !st.ok() && !Is(st, dao::ErrRecordNotFound))
      log::Error("Erro ao invalidar cache do config apos upload do certificado", {log::Err(st)});
  }
  return absl::OkStatus();
}

// Stores a new logo and swaps its base64 for a URL in c. Both the configuration id and the file
// name are part of the path, so they must be set beforehand. No logo, or a removal request, is a
// successful no-op.
absl::Status Service::UploadLogo(const Context& ctx, ::config::Config* c) const {
  const std::string& base64 = c->logomarca().base64();
  if (base64.empty() || base64 == kExcluir) return absl::OkStatus();
  const std::string org = OrgDoContexto(ctx);
  if (org.empty()) return absl::InvalidArgumentError("org id não informado");
  if (c->logomarca().nome_arquivo().empty())
    return absl::InvalidArgumentError("logomarca não informada");
  if (!opcoes_.arquivos)
    return absl::UnimplementedError(
        "o envio da logomarca precisa do gerenciador de arquivos, indisponível aqui");
  const std::string caminho = CaminhoDaLogo(org, c->id(), c->logomarca().nome_arquivo());
  const Context com_org = models::AddCtxValue(ctx, "org", org);
  auto lista = ArquivosNoCaminho(*opcoes_.arquivos, com_org, caminho);
  if (!lista.ok()) return ErroInterno(lista.status());
  // Both branches leave their result here, so a failed update and a failed create are logged and
  // reported in one place.
  absl::StatusOr<::filemanager::File> arquivo;
  if (lista->filelist_size() > 0 && !lista->filelist(0).id().empty()) {
    ::filemanager::UpdateRequest up;
    up.set_id(lista->filelist(0).id());
    *up.mutable_file() = lista->filelist(0);
    up.mutable_file()->set_base64_content(base64);
    auto r = opcoes_.arquivos->Update(com_org, up);
    arquivo = r.ok() ? absl::StatusOr<::filemanager::File>(r->file()) : r.status();
  } else {
    ::filemanager::CreateRequest cr;
    cr.mutable_file()->set_path(caminho);
    cr.mutable_file()->set_base64_content(base64);
    cr.mutable_file()->set_user_id(models::GetAppContext(ctx).UserId);
    auto r = opcoes_.arquivos->Create(com_org, cr);
    arquivo = r.ok() ? absl::StatusOr<::filemanager::File>(r->file()) : r.status();
  }
  if (!arquivo.ok()) {
    log::Error("erro ao tentar fazer upload da logo", {log::Err(arquivo.status())});
    return ErroInterno(arquivo.status());
  }
  c->mutable_logomarca()->set_url(arquivo->link());
  // The image now lives in the file manager, and the configuration keeps only its address.
  c->mutable_logomarca()->clear_base64();
  return absl::OkStatus();
}

// Removes the stored logo when the removal word was sent. The path comes from the stored
// configuration, because the request being saved does not reliably carry the old name.
absl::Status Service::ExcluiLogo(const Context& ctx, ::config::Config* c) const {
  if (c->logomarca().base64() != kExcluir) return absl::OkStatus();
  auto gravado = Carrega(ctx);
  if (!gravado.ok()) return gravado.status();
  const std::string& nome = gravado->logomarca().nome_arquivo();
  if (!nome.empty()) {
    const std::string org = OrgDoContexto(ctx);
    if (org.empty()) return absl::InvalidArgumentError("org id não informado");
    if (!opcoes_.arquivos)
      return absl::UnimplementedError(
          "a exclusão da logomarca precisa do gerenciador de arquivos, indisponível aqui");
    const std::string caminho = CaminhoDaLogo(org, gravado->id(), nome);
    c->mutable_logomarca()->clear_nome_arquivo();
    const Context com_org = ctx.WithValue<std::string>("org", org);
    auto lista = ArquivosNoCaminho(*opcoes_.arquivos, com_org, caminho);
    if (!lista.ok()) return ErroInterno(lista.status());
    // A file that is already gone does not stop the removal, and the configuration is still
    // cleared.
    if (lista->filelist_size() > 0 && !lista->filelist(0).id().empty()) {
      ::filemanager::DeleteRequest del;
      del.set_id(lista->filelist(0).id());
      if (auto r = opcoes_.arquivos->Delete(com_org, del); !r.ok()) {
        log::Error("erro ao tentar excluir a logo", {log::Err(r.status())});
        // Returns before logomarca is cleared below.
        return r.status();
      }
    }
  }
  c->clear_logomarca();
  // Leaves the field present but empty, so the removal word itself is not saved and
  // has_logomarca() remains true.
  c->mutable_logomarca();
  return absl::OkStatus();
}

}  // namespace dv::configuracao
