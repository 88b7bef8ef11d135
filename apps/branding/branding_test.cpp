/*
 * Checks how an organisation record becomes the sender shown in outgoing messages, and how the
 * mail branding around it is chosen. The first two tests turn in-memory records into a Sender and
 * compare its exact strings. The later two replace the organisation service with lambdas set on an
 * Organizacoes, which record what they were asked and fail for one chosen id, so fallbacks run
 * without a server. Expected texts are compared character by character, so a change of wording or
 * punctuation in the branding code must be repeated here.
 */
#include "apps/branding/branding.h"

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "models/context_helpers.h"

namespace dv::branding {
namespace {

::org::Org Empresa() {
  ::org::Org o;
  o.set_id("org1");
  // The blanks around the name, phone and e-mail are deliberate: the sender must come out trimmed.
  o.set_name(" Padaria Sol ");
  o.set_cpfcnpj("12345678000195");
  o.set_telefone(" 11987654321 ");
  o.set_email(" contato@sol.com ");
  o.set_endendereco("Rua A");
  o.set_endnumero("10");
  o.set_endbairro("Centro");
  o.set_endcidade("Santos");
  o.set_enduf("SP");
  // The dot in this postal code shows that it is reduced to digits before being masked as
  // 11010-000.
  o.set_endcep("11.010-000");
  return o;
}

TEST(Remetente, SenderFromOrgAndItsTexts) {
  const Sender s = SenderFromOrg(Empresa());
  EXPECT_EQ(s.Name, "Padaria Sol");
  EXPECT_EQ(s.CpfCnpj, "12.345.678/0001-95");
  EXPECT_EQ(s.Telefone, "11987654321");
  EXPECT_EQ(s.Email, "contato@sol.com");
  EXPECT_EQ(s.Endereco, "Rua A, 10 \u00b7 Centro \u00b7 Santos/SP \u00b7 CEP 11010-000");
  EXPECT_EQ(s.Label(), "Padaria Sol (CNPJ 12.345.678/0001-95)");
  // A client name of blanks counts as no name and becomes "Cliente", while " Ana " is trimmed
  // before it is used.
  EXPECT_EQ(s.WhatsAppIntro("  "), "Olá *Cliente*, aqui é a *Padaria Sol*.");
  EXPECT_EQ(s.WhatsAppIntro(" Ana "), "Olá *Ana*, aqui é a *Padaria Sol*.");
  const auto dados = s.Dados();
  EXPECT_EQ(dados[0], "12.345.678/0001-95");
  EXPECT_EQ(dados[2], "contato@sol.com");

  Mail m{"Dorvesta", "https://www.dorvesta.com.br/loja", "www.dorvesta.com.br/loja"};
  EXPECT_EQ(s.WhatsAppSignature(m),
            "_Mensagem enviada por Padaria Sol (CNPJ 12.345.678/0001-95) pelo sistema Dorvesta - "
            "www.dorvesta.com.br/loja_");
  EXPECT_EQ(s.EmailSignature(m),
            "<p>Email enviado por Padaria Sol (CNPJ 12.345.678/0001-95) pelo sistema <a "
            "href=\"https://www.dorvesta.com.br/loja\">www.dorvesta.com.br/loja</a></p>");

  // With no name the texts drop the whole "por ..." part, not just the name, and the greeting ends
  // at its comma.
  const Sender semNome;
  EXPECT_EQ(semNome.Label(), "");
  EXPECT_EQ(semNome.WhatsAppIntro(""), "Olá *Cliente*,");
  EXPECT_EQ(semNome.WhatsAppSignature(m),
            "_Mensagem enviada pelo sistema Dorvesta - www.dorvesta.com.br/loja_");
  // Without a site URL the signature ends at the application name and has no empty link.
  EXPECT_EQ(semNome.EmailSignature(Mail{"Dorvesta", "", ""}),
            "<p>Email enviado pelo sistema Dorvesta</p>");
  // A null organisation gives an empty sender instead of a crash.
  EXPECT_EQ(SenderFromOrg(nullptr).Name, "");
}

TEST(Remetente, AddressLineAndLabelCases) {
  // A part that depends on another is dropped with it: number 10 without a street and SP without a
  // city both vanish, and no separator is left behind.
  struct Caso {
    const char *rua, *numero, *bairro, *cidade, *uf, *cep, *esperado;
  } casos[] = {
      {"", "10", "", "Santos", "", "11010000", "Santos \u00b7 CEP 11010-000"},
      {"Rua A", "", "", "", "SP", "1101000", "Rua A"},  // 7 digits: no postal code
      {"", "", "Centro", "", "", "110100000", "Centro"},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : casos) {
    ::org::Org o;
    o.set_endendereco(c.rua);
    o.set_endnumero(c.numero);
    o.set_endbairro(c.bairro);
    o.set_endcidade(c.cidade);
    o.set_enduf(c.uf);
    o.set_endcep(c.cep);
    EXPECT_EQ(SenderFromOrg(o).Endereco, c.esperado) << c.cidade << c.rua;
  }
  // Eleven digits take the CPF mask; other lengths are labelled CNPJ, and without a document the
  // parentheses go too.
  struct Rotulo {
    const char *doc, *esperado;
  } rotulos[] = {
      {"12345678909", "Loja (CPF 123.456.789-09)"},
      {"123456789012", "Loja (CNPJ 123456789012)"},  // 12 digits: "CNPJ", unmasked
      {"", "Loja"},
  };
  for (const auto& r : rotulos) {
    ::org::Org o;
    o.set_name("Loja");
    o.set_cpfcnpj(r.doc);
    EXPECT_EQ(SenderFromOrg(o).Label(), r.esperado);
  }
  // name2 stands in for a blank name.
  ::org::Org o;
  o.set_name("   ");
  o.set_name2("Fantasia");
  EXPECT_EQ(SenderFromOrg(o).Name, "Fantasia");
}

TEST(Remetente, MailFromTheOrganisationOrTheDefault) {
  config::ConfigModel cfg;
  cfg.SetText("applicationName", "Dorvesta");
  const Mail padrao = DefaultMail(cfg);
  EXPECT_EQ(padrao.AppName, "Dorvesta");
  EXPECT_EQ(padrao.SiteURL, kSitePadrao);
  EXPECT_EQ(padrao.SiteLabel, "www.dorvesta.com.br");
  cfg.SetText("branding.site_url", "http://loja.exemplo/x");
  EXPECT_EQ(DefaultMail(cfg).SiteLabel, "loja.exemplo/x");
  // A doubled scheme is stripped twice, so a mistyped setting still shows a host.
  EXPECT_EQ(HostOf("https://http://a"), "a");

  // With no organisation service to ask, the configured default applies.
  EXPECT_EQ(ResolveMail(Background(), cfg, nullptr, "org1").AppName, "Dorvesta");
  Organizacoes orgs;
  std::string pedido;
  orgs.GetOrgBranding = [&](const Context&, const ::org::GetOrgBrandingRequest& r)
      -> absl::StatusOr<::org::GetOrgBrandingResponse> {
    pedido = r.org_id();
    if (r.org_id() == "falha") return absl::UnavailableError("fora");
    ::org::GetOrgBrandingResponse out;
    out.set_app_name("Marca da Revenda");
    return out;
  };
  const Mail revenda = ResolveMail(Background(), cfg, &orgs, "org1");
  EXPECT_EQ(pedido, "org1");
  EXPECT_EQ(revenda.AppName, "Marca da Revenda");
  // The default site is not mixed with a reseller's brand: when the answer has no site, both site
  // fields stay empty and the signature has no link.
  EXPECT_EQ(revenda.SiteURL, "");
  EXPECT_EQ(revenda.SiteLabel, "");
  EXPECT_EQ(Sender{"Loja"}.EmailSignature(revenda),
            "<p>Email enviado por Loja pelo sistema Marca da Revenda</p>");
  // A failing branding read falls back to the default brand rather than returning an error.
  EXPECT_EQ(ResolveMail(Background(), cfg, &orgs, "falha").AppName, "Dorvesta");
}

TEST(Remetente, ResolveSenderReadsANamelessOrganisationAgain) {
  testing::LogCapture log("remetente");
  const models::TokenInterno token("segredo");
  // Counts the calls to Get, to tell a sender built from the context apart from one that was read
  // again.
  int lidas = 0;
  Organizacoes orgs;
  orgs.Get = [&](const Context& ctx,
                 const ::org::GetOrgRequest& r) -> absl::StatusOr<::org::GetOrgResponse> {
    ++lidas;
    // The second read must carry the internal token, whatever rights the original request had.
    EXPECT_TRUE(models::IsInternalRequest(ctx, token));
    if (r.id() == "quebrada") return absl::UnavailableError("fora do ar");
    ::org::GetOrgResponse out;
    *out.mutable_org() = Empresa();
    return out;
  };
  ::org::Org sem_nome;
  sem_nome.set_id("org1");
  sem_nome.set_name2("Fantasia");
  Context ctx = models::SetOrgInContext(Background(), &sem_nome);
  // The context has a name2, yet an empty name still causes a read, so the stored "Padaria Sol"
  // wins over "Fantasia".
  EXPECT_EQ(ResolveSender(ctx, &orgs, token).Name, "Padaria Sol");
  EXPECT_EQ(lidas, 1);

  // A name of blanks is not read again: name2 names it.
  ::org::Org brancos = sem_nome;
  brancos.set_name("  ");
  EXPECT_EQ(ResolveSender(models::SetOrgInContext(Background(), &brancos), &orgs, token).Name,
            "Fantasia");
  EXPECT_EQ(lidas, 1);

  ::org::Org quebrada;
  quebrada.set_id("quebrada");
  // When the second read fails too, the caller still gets a sender, only without a name; the two
  // log lines are the sole sign of it.
  const Sender s = ResolveSender(models::SetOrgInContext(Background(), &quebrada), &orgs, token);
  EXPECT_EQ(s.Name, "");
  EXPECT_EQ(log.Count("remetente das mensagens: falha ao buscar a organização quebrada"), 1u);
  // The log writes quotes escaped, so the expected text holds a backslash before each quote.
  EXPECT_EQ(log.Count("remetente das mensagens: organização \\\"quebrada\\\" sem nome"), 1u)
      << log.Text();
}

}  // namespace
}  // namespace dv::branding
