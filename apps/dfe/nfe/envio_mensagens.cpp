/*
 * Builds the data and default templates of the message that sends notes to a recipient, and
 * registers them as a send type. RegisterMessageTemplates adds the built-in files, has
 * TipoDeEnvioDasNotas assemble the type, and registers it only when both default templates were
 * found. The editor's sample goes through BuildNfeEnvioData, so a preview sees the same record
 * shape as a send. The DescribeRecord functions tie the names used in templates to struct members.
 */
#include "apps/dfe/nfe/envio_mensagens.h"

#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "apps/app/enderecos.h"
#include "file/customfs.h"
#include "file/embedded.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"

// Declared at global scope, outside dv, which is why the calls below start with ::.
const dv::file::EmbeddedFS& ModelosDoEnvioDeNotas();

namespace dv::branding {

void DescribeRecord(tpl::Record<Sender>& r, const Sender*) {
  r.Name("branding.Sender")
      .Field("Name", &Sender::Name)
      .Field("CpfCnpj", &Sender::CpfCnpj)
      .Field("Telefone", &Sender::Telefone)
      .Field("Email", &Sender::Email)
      .Field("Endereco", &Sender::Endereco)
      .Method("Label", &Sender::Label);
}

}  // namespace dv::branding

namespace dv::nfe {

namespace {

namespace tplpb = msgtemplate::tplpb;
using msgtemplate::Channel;

using msgtemplate::Variavel;

// A built-in template file, without its final line end.
absl::StatusOr<std::string> ModeloPadrao(std::string_view arquivo) {
  const file::EmbeddedFile* f = ::ModelosDoEnvioDeNotas().Find("templates/" + std::string(arquivo));
  if (f == nullptr)
    return grpcutil::ErrorInternal("modelo de mensagem ausente: " + std::string(arquivo));
  std::string texto(f->data);
  // At most one line feed goes: a file ending in two keeps the first.
  if (!texto.empty() && texto.back() == '\n') texto.pop_back();
  return texto;
}

absl::StatusOr<tplpb::MessageTemplate> Modelo(Channel canal, std::string_view assunto,
                                              std::string_view conteudo) {
  tplpb::MessageTemplate m;
  m.set_channel(canal);
  // An empty assunto means a channel without a subject, as for WhatsApp, and no file is looked up
  // for it.
  if (!assunto.empty()) {
    auto texto = ModeloPadrao(assunto);
    if (!texto.ok()) return texto.status();
    // The subject is trimmed at both ends, while the content keeps its whitespace apart from the
    // final line feed.
    m.set_subject(str::TrimSpace(*texto));
  }
  auto texto = ModeloPadrao(conteudo);
  if (!texto.ok()) return texto.status();
  m.set_content(*std::move(texto));
  return m;
}

}  // namespace

// Templates can read only what is listed here, so a new member of the struct needs its line too.
void DescribeRecord(tpl::Record<NfeEnvioData>& r, const NfeEnvioData*) {
  r.Name("nfe.NfeEnvioData")
      .Field("EmpresaCnpj", &NfeEnvioData::EmpresaCnpj)
      .Field("EmpresaTelefone", &NfeEnvioData::EmpresaTelefone)
      .Field("EmpresaEmail", &NfeEnvioData::EmpresaEmail)
      .Field("EmpresaEndereco", &NfeEnvioData::EmpresaEndereco)
      .Field("Remetente", &NfeEnvioData::Remetente)
      .Field("Notas", &NfeEnvioData::Notas)
      .Field("Destinatario", &NfeEnvioData::Destinatario)
      .Field("Numeros", &NfeEnvioData::Numeros)
      .Field("Quantidade", &NfeEnvioData::Quantidade)
      .Field("NomeDestinatario", &NfeEnvioData::NomeDestinatario)
      .Field("DownloadLink", &NfeEnvioData::DownloadLink)
      .Field("Saudacao", &NfeEnvioData::Saudacao)
      .Field("Assinatura", &NfeEnvioData::Assinatura)
      .Field("AppName", &NfeEnvioData::AppName)
      .Field("SiteUrl", &NfeEnvioData::SiteUrl)
      .Field("SiteLabel", &NfeEnvioData::SiteLabel);
}

NfeEnvioData BuildNfeEnvioData(const branding::Mail& marca, std::vector<::nfe::Nfe> notas,
                               const branding::Sender& remetente,
                               std::optional<::nfe::Pessoa> destinatario, std::string nome,
                               std::string numeros, std::string link) {
  NfeEnvioData d;
  // The name is settled first, since the greeting and NomeDestinatario both use it. A blank name
  // without a recipient stays as given.
  if (absl::StripAsciiWhitespace(nome).empty() && destinatario) nome = destinatario->nome();
  // Dados returns its values by position: tax id, phone, e-mail, address. A changed order would
  // swap the fields without a compile error.
  auto empresa = remetente.Dados();
  d.EmpresaCnpj = std::move(empresa[0]);
  d.EmpresaTelefone = std::move(empresa[1]);
  d.EmpresaEmail = std::move(empresa[2]);
  d.EmpresaEndereco = std::move(empresa[3]);
  d.Remetente = remetente;
  // notas is moved from on the next line, so it has to be counted first.
  d.Quantidade = static_cast<int32_t>(notas.size());
  d.Notas = std::move(notas);
  d.Destinatario = std::move(destinatario);
  d.Numeros = std::move(numeros);
  // Reads nome, so it must come before the move into NomeDestinatario.
  d.Saudacao = remetente.WhatsAppIntro(nome);
  d.Assinatura = remetente.WhatsAppSignature(marca);
  d.NomeDestinatario = std::move(nome);
  d.DownloadLink = std::move(link);
  d.AppName = marca.AppName;
  d.SiteUrl = marca.SiteURL;
  d.SiteLabel = marca.SiteLabel;
  return d;
}

NfeEnvioData SampleNfeEnvioData(const Context& ctx, const RemetenteDasNotas& r) {
  static const config::ConfigModel kVazio;
  const config::ConfigModel& cfg = r.cfg != nullptr ? *r.cfg : kVazio;
  const branding::Sender remetente = branding::ResolveSender(ctx, r.orgs.get(), r.token);
  const branding::Mail marca =
      branding::ResolveMail(models::SetInternalRequest(ctx, r.token), cfg, r.orgs.get(),
                            models::GetOrgFromContext(ctx).id());
  ::nfe::Nfe nota;
  nota.set_id("exemplo-1");
  nota.set_numero(1024);
  nota.mutable_pessoa()->set_nome("Davur de Zadez");
  std::string base = app::EnderecosPublicos(cfg).FrontendBaseURL();
  // Keeps the sample link absolute when no front-end address is configured.
  if (base.empty()) base = "https://exemplo.com.br";
  return BuildNfeEnvioData(marca, {nota}, remetente, nota.pessoa(), "Davur de Zadez", "1024",
                           base + "/nfe/download/exemplo?tipo=nfe");
}

absl::StatusOr<msgtemplate::EventType> TipoDeEnvioDasNotas(const RemetenteDasNotas& r) {
  msgtemplate::EventType t;
  t.Key = kEnvioDeNotas;
  t.Name = "Nota fiscal enviada ao destinatário";
  t.Category = "Documentos fiscais";
  t.CategoryPriority = 2;
  // These are the expressions the editor lists with their labels. Each still needs its field or
  // method in DescribeRecord, and nota.Numero works only inside the range over Notas.
  t.Variables = {
      Variavel("{{ .NomeDestinatario }}", "Nome de quem recebe a nota"),
      Variavel("{{ .Numeros }}", "Números das notas enviadas"),
      Variavel("{{ .Quantidade }}", "Quantidade de notas no envio"),
      Variavel("{{ .DownloadLink }}", "Link de download do PDF e do XML, válido por 7 dias"),
      Variavel("{{ .Remetente.Name }}", "Nome da sua empresa"),
      Variavel("{{ .Remetente.Label() }}", "Nome da sua empresa com o CNPJ"),
      Variavel("{{ .Saudacao }}", "Saudação pronta para WhatsApp"),
      Variavel("{{ .Assinatura }}", "Assinatura pronta para WhatsApp"),
      Variavel("{{ range _, nota := .Notas }}", "Percorre as notas enviadas"),
      Variavel("{{ nota.Numero }}", "Número da nota (dentro do range)"),
      Variavel("{{ .AppName }}", "Nome do sistema na sua marca"),
  };
  // Both templates are loaded before either is added, and a missing file ends the function with an
  // error instead of a type that lacks a channel.
  auto email = Modelo(Channel::CHANNEL_EMAIL, "email_nfe_subject.jet", "email_nfe.jet");
  if (!email.ok()) return email.status();
  auto whatsapp = Modelo(Channel::CHANNEL_WHATSAPP, "", "email_nfe_whatsapp.jet");
  if (!whatsapp.ok()) return whatsapp.status();
  t.Templates.emplace_back(*std::move(email));
  t.Templates.emplace_back(*std::move(whatsapp));
  // The sample's value keeps its record alive for as long as the render reads it.
  t.SampleData = [r](const Context& ctx) -> absl::StatusOr<tpl::Value> {
    auto dados = std::make_shared<const NfeEnvioData>(SampleNfeEnvioData(ctx, r));
    return tpl::ToValueOwned(*dados, dados);
  };
  return t;
}

absl::Status RegisterMessageTemplates(msgtemplate::Catalogo& catalogo, const RemetenteDasNotas& r) {
  // The files are added even when building the type then fails; the defaults themselves are read
  // straight from the embedded set, not through TemplateFS.
  file::TemplateFS().AddFiles(::ModelosDoEnvioDeNotas());
  auto tipo = TipoDeEnvioDasNotas(r);
  if (!tipo.ok()) return tipo.status();
  catalogo.Register(*std::move(tipo));
  return absl::OkStatus();
}

}  // namespace dv::nfe
