/*
 * Builds the sender and system names that go into customer messages. ResolveSender starts from the
 * organisation in the request context, reads it again when needed, and passes it to SenderFromOrg
 * for trimming and formatting; ResolveMail asks for the organisation's brand and falls back to
 * DefaultMail. The Sender methods then join both into greetings and signatures. Failed reads never
 * reach the caller as errors: the texts just carry less detail.
 */
#include "apps/branding/branding.h"

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/strip.h"
#include "base/log.h"
#include "base/strings.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_client.h"
#include "str/strings.h"

namespace dv::branding {
namespace {

std::string Apara(std::string_view s) { return str::TrimSpace(s); }

// Joins the parts that are present, as in "Rua A, 10 · Centro · Santos/SP · CEP 01234-567". A
// number without a street, or a state without a city, is left out because it means nothing alone.
std::string EnderecoEmUmaLinha(const ::org::Org& o) {
  std::vector<std::string> partes;
  std::string rua = Apara(o.endendereco());
  const std::string numero = Apara(o.endnumero());
  if (!rua.empty() && !numero.empty()) rua = absl::StrCat(rua, ", ", numero);
  if (!rua.empty()) partes.push_back(rua);
  if (std::string bairro = Apara(o.endbairro()); !bairro.empty()) partes.push_back(bairro);
  std::string cidade = Apara(o.endcidade());
  const std::string uf = Apara(o.enduf());
  if (!cidade.empty() && !uf.empty()) cidade = absl::StrCat(cidade, "/", uf);
  if (!cidade.empty()) partes.push_back(cidade);
  // Punctuation is stripped before counting, so "01234-567" and "01234567" give the same text; a
  // code without exactly 8 digits is dropped.
  if (const std::string cep = str::OnlyNumbers(o.endcep()); cep.size() == 8) {
    partes.push_back(absl::StrCat("CEP ", str::Format(cep, "#####-###")));
  }
  return absl::StrJoin(partes, " \u00b7 ");
}

}  // namespace

// Each function holds its own share of the client, which therefore lives as long as any copy of
// them.
Organizacoes DoCliente(std::shared_ptr<orgservice::OrgServiceClient> cliente) {
  Organizacoes o;
  o.Get = [cliente](const Context& ctx, const ::org::GetOrgRequest& r) {
    return cliente->Get(ctx, r);
  };
  o.GetOrgBranding = [cliente](const Context& ctx, const ::org::GetOrgBrandingRequest& r) {
    return cliente->GetOrgBranding(ctx, r);
  };
  return o;
}

std::string Mail::SystemLabel() const {
  if (SiteLabel.empty()) return AppName;
  return absl::StrCat(AppName, " - ", SiteLabel);
}

std::string Sender::Label() const {
  if (Name.empty()) return "";
  if (CpfCnpj.empty()) return Name;
  // Only digits are counted, so the mask does not matter: "123.456.789-01" has 11 and is a CPF,
  // and any other count is labelled CNPJ.
  const char* tipo = str::OnlyNumbers(CpfCnpj).size() == 11 ? "CPF" : "CNPJ";
  return absl::StrFormat("%s (%s %s)", Name, tipo, CpfCnpj);
}

std::array<std::string, 4> Sender::Dados() const {
  return {CpfCnpj, str::FormatPhoneBR(Telefone), Email, Endereco};
}

std::string Sender::WhatsAppIntro(std::string_view recipient) const {
  std::string quem = Apara(recipient);
  if (quem.empty()) quem = "Cliente";
  if (Name.empty()) return absl::StrFormat("Olá *%s*,", quem);
  return absl::StrFormat("Olá *%s*, aqui é a *%s*.", quem, Name);
}

std::string Sender::WhatsAppSignature(const Mail& mail) const {
  if (Name.empty()) return absl::StrFormat("_Mensagem enviada pelo sistema %s_", mail.SystemLabel());
  return absl::StrFormat("_Mensagem enviada por %s pelo sistema %s_", Label(), mail.SystemLabel());
}

std::string Sender::EmailSignature(const Mail& mail) const {
  // With a site the link shows SiteLabel, not AppName; AppName appears only when there is no
  // address to link to.
  const std::string sistema = mail.SiteURL.empty()
                                  ? mail.AppName
                                  : absl::StrFormat("<a href=\"%s\">%s</a>", mail.SiteURL,
                                                    mail.SiteLabel);
  if (Name.empty()) return absl::StrFormat("<p>Email enviado pelo sistema %s</p>", sistema);
  return absl::StrFormat("<p>Email enviado por %s pelo sistema %s</p>", Label(), sistema);
}

std::string HostOf(std::string_view url) {
  absl::string_view s = ToAbsl(url);
  absl::ConsumePrefix(&s, "https://");
  absl::ConsumePrefix(&s, "http://");
  return std::string(s);
}

Mail DefaultMail(const config::ConfigModel& cfg) {
  Mail m;
  m.AppName = cfg.Text("applicationName");
  m.SiteURL = Apara(cfg.Text("branding.site_url"));
  // The default must be set before the label is taken, so that SiteLabel matches the address in
  // use.
  if (m.SiteURL.empty()) m.SiteURL = kSitePadrao;
  m.SiteLabel = HostOf(m.SiteURL);
  return m;
}

Mail ResolveMail(const Context& ctx, const config::ConfigModel& cfg,
                 const Organizacoes* orgs, const std::string& org_id) {
  // The function is tested as well as the pointer, because calling an empty std::function throws.
  if (orgs == nullptr || !orgs->GetOrgBranding) return DefaultMail(cfg);
  ::org::GetOrgBrandingRequest req;
  req.set_org_id(org_id);
  auto r = orgs->GetOrgBranding(ctx, req);
  if (!r.ok()) return DefaultMail(cfg);
  Mail m;
  m.AppName = r->app_name();
  m.SiteURL = r->site_url();
  m.SiteLabel = HostOf(r->site_url());
  return m;
}

Sender SenderFromOrg(const ::org::Org* org) {
  Sender s;
  if (org == nullptr) return s;
  s.Name = Apara(org->name());
  if (s.Name.empty()) s.Name = Apara(org->name2());
  s.CpfCnpj = str::FormatCpfCnpj(org->cpfcnpj());
  s.Telefone = Apara(org->telefone());
  s.Email = Apara(org->email());
  s.Endereco = EnderecoEmUmaLinha(*org);
  return s;
}

Sender ResolveSender(const Context& ctx, const Organizacoes* orgs,
                     const models::TokenInterno& token) {
  ::org::Org org = models::GetOrgFromContext(ctx);
  // A record that already has a name saves the remote call, and without an id there is nothing to
  // ask for.
  if (org.name().empty() && !org.id().empty() && orgs != nullptr && orgs->Get) {
    ::org::GetOrgRequest req;
    req.set_id(org.id());
    auto r = orgs->Get(models::SetInternalRequest(ctx, token), req);
    // On failure org keeps what the context gave, so the message can still carry its other
    // details.
    if (!r.ok()) {
      log::Warn(absl::StrFormat("remetente das mensagens: falha ao buscar a organização %s",
                                org.id()),
                {log::Err(r.status())});
    } else if (r->has_org()) {
      org = r->org();
    }
  }
  Sender s = SenderFromOrg(&org);
  if (s.Name.empty()) {
    log::Warn(absl::StrFormat(
        "remetente das mensagens: organização %s sem nome; mensagem sai sem identificar a empresa",
        absl::StrCat("\"", absl::CEscape(org.id()), "\"")));
  }
  return s;
}

}  // namespace dv::branding
