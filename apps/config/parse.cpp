/*
 * Normalises a company configuration in place, validates it and shapes it for display. InputParse
 * cleans the general fields and then hands the same record to InputParseDfe and
 * InputParsePortalSettings, which also fill defaults. Validate and ValidateDfe change nothing:
 * they gather messages in a Validation object and return them as a list. They judge the text as it
 * stands, so they expect a record that has already been normalised. OutputParse reruns the portal
 * step on a loaded record, then derives the values meant only for a reader.
 */
#include "apps/config/parse.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "str/strings.h"

namespace dv::configuracao {
namespace {

using str::LowerNoSpaceNoAccent;
using str::NoSpaceNoAccent;
using str::OnlyCpfCnpj;
using str::OnlyNumbers;
using str::TrimSpace;
using str::UpperNoSpaceNoAccent;

// Each of these small helpers overwrites the string it is given with the cleaned result, so it can
// be applied directly to a protobuf mutable_ accessor.
void Upper(std::string* s) { *s = UpperNoSpaceNoAccent(*s); }
void Lower(std::string* s) { *s = LowerNoSpaceNoAccent(*s); }
void Plain(std::string* s) { *s = NoSpaceNoAccent(*s); }
void Digits(std::string* s) { *s = OnlyNumbers(*s); }
void Document(std::string* s) { *s = OnlyCpfCnpj(*s); }
void Trim(std::string* s) { *s = TrimSpace(*s); }

void InputParseContador(::config::Contador* c) {
  Upper(c->mutable_nome());
  Document(c->mutable_cpf_cnpj());
  Document(c->mutable_cnpj_escritorio());
  Plain(c->mutable_crc());
  Digits(c->mutable_telefone());
  Lower(c->mutable_email());
  Digits(c->mutable_end_cep());
}

// The length of 7 counts the leading '#', so "#1A2b3C" passes, while "#FFF" and "1A2B3C" fail.
// Either letter case is accepted.
bool Hex6(std::string_view s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (char ch : s.substr(1))
    if (!absl::ascii_isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Lowercase is refused here; InputParsePortalSettings trims and uppercases the ID beforehand. The
// 4 to 20 limit applies to what follows "G-", so "G-AB12" passes and "G-AB1" does not.
bool GoogleAnalyticsId(std::string_view s) {
  if (!s.starts_with("G-")) return false;
  std::string_view resto = s.substr(2);
  if (resto.size() < 4 || resto.size() > 20) return false;
  for (char ch : resto) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!ok) return false;
  }
  return true;
}

// Whether the text reads as a URL whose scheme is none, "http" or "https".
bool UrlAceita(std::string_view url) {
  for (char ch : url) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 accented
    // letters, would otherwise compare as negative and be refused as control characters.
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  }
  std::string esquema;
  for (size_t i = 0; i < url.size(); ++i) {
    char ch = url[i];
    if (absl::ascii_isalpha(static_cast<unsigned char>(ch))) continue;
    if (absl::ascii_isdigit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' ||
        ch == '.') {
      // A digit or sign in first place cannot begin a scheme, so the text counts as having none
      // and is accepted.
      if (i == 0) break;
      continue;
    }
    if (ch == ':') {
      if (i == 0) return false;  // a colon with no scheme before it does not parse
      esquema = absl::AsciiStrToLower(std::string(url.substr(0, i)));
    }
    break;
  }
  return esquema.empty() || esquema == "http" || esquema == "https";
}

// Covers the sections that store the environment as text, where only the exact letters "h" and "p"
// pass. Sections that store it as an enum use AmbienteEnumValido.
void AmbienteTexto(validation::Validation& v, const std::string& ambiente) {
  if (ambiente == "h" || ambiente == "p") return;
  v.AddMessage(
      "Ambiente padrao da nf é invalido. Ambiente precisa ser PRODUÇAO OU HOMOLOGACAO.\n\t\t  "
      "valor "
      "recebido: %s",
      {ambiente});
}

bool AmbienteEnumValido(::config::AmbientePadrao a) {
  return a == ::config::AMBIENTE_PADRAO_PRODUCAO || a == ::config::AMBIENTE_PADRAO_HOMOLOGACAO;
}

}  // namespace

// The descriptor lookup gives null for a number the enum does not define, which an open protobuf
// enum field can still hold; the number itself then goes into the message.
std::string NomeOuNumero(const google::protobuf::EnumDescriptor* tipo, int valor) {
  const auto* v = tipo->FindValueByNumber(valor);
  return v ? v->name() : std::to_string(valor);
}

// Calling a mutable_ accessor creates a missing section. After this function the NF-e, NFC-e,
// CT-e, NFS-e and accountant sections therefore exist, and the matching has_ tests in ValidateDfe
// are true.
void InputParseDfe(::config::Config* c) {
  auto* d = c->mutable_dfe();
  Digits(d->mutable_cfop());
  Upper(d->mutable_obs());
  for (auto& a : *d->mutable_autorizados_xml()) Document(&a);

  // Must come before the next line, whose mutable_ call would create the section and hide its
  // absence. The automatic search is switched on only for a record with no NF-e section; an
  // existing section that has it off keeps that choice.
  if (!d->has_nfe_config()) d->mutable_nfe_config()->set_entrada_busca_automatica(true);
  auto* nfe = d->mutable_nfe_config();
  if (nfe->ambiente_padrao().empty()) nfe->set_ambiente_padrao("p");
  // Zero is treated as "not set" for series and token, so a caller that sends 0 gets 1.
  if (nfe->serie_padrao() == 0) nfe->set_serie_padrao(1);

  auto* nfce = d->mutable_nfce_config();
  Plain(nfce->mutable_csc());
  // A value sent by the caller is discarded: the flag is derived from the CSC text in OutputParse.
  // The NFS-e password flag below is handled the same way.
  nfce->set_csc_cadastrado(false);
  if (nfce->token() == 0) nfce->set_token(1);
  if (nfce->ambiente_padrao().empty()) nfce->set_ambiente_padrao("p");
  if (nfce->serie_padrao() == 0) nfce->set_serie_padrao(1);

  auto* mdfe = d->mutable_mdfe_config();
  if (mdfe->serie_padrao() == 0) mdfe->set_serie_padrao(1);

  auto* cte = d->mutable_cte_config();
  if (cte->ambiente_padrao() == ::config::AMBIENTE_PADRAO_UNSPECIFIED)
    cte->set_ambiente_padrao(::config::AMBIENTE_PADRAO_PRODUCAO);
  if (cte->serie_padrao() == 0) cte->set_serie_padrao(1);

  auto* nfse = d->mutable_nfse_config();
  if (nfse->ambiente_padrao() == ::config::AMBIENTE_PADRAO_UNSPECIFIED)
    nfse->set_ambiente_padrao(::config::AMBIENTE_PADRAO_PRODUCAO);
  nfse->set_webservice_senha_cadastrada(false);
  // Guarded so that cleaning the codes does not create a default service where none was given.
  if (nfse->has_servico_padrao()) {
    Digits(nfse->mutable_servico_padrao()->mutable_cnae_codigo());
    Digits(nfse->mutable_servico_padrao()->mutable_codigo_nbs());
  }

  // Filled only when empty; any other text is left untouched for ValidateDfe to judge.
  if (d->regime_tributario().empty()) d->set_regime_tributario("SIMPLES");
  Upper(d->mutable_tributacao_nome());
  Upper(d->mutable_tributacao_revenda_nome());

  Upper(d->mutable_cnae_principal()->mutable_nome());
  Digits(d->mutable_cnae_principal()->mutable_codigo());
  for (auto& cnae : *d->mutable_cnae_secundarios()) {
    Upper(cnae.mutable_nome());
    Digits(cnae.mutable_codigo());
  }

  InputParseContador(d->mutable_contador());
}

// Runs both before a save and after a load, so a record without portal settings gains the same
// defaults in either case.
void InputParsePortalSettings(::config::Config* c, const Enderecos& e) {
  auto* p = c->mutable_portal_settings();
  Trim(p->mutable_branding_app_name());
  Trim(p->mutable_branding_logo_url());
  Trim(p->mutable_branding_primary_color());
  Trim(p->mutable_branding_secondary_color());
  Trim(p->mutable_login_message());
  p->set_google_analytics_id(absl::AsciiStrToUpper(TrimSpace(p->google_analytics_id())));
  // Tested after the trim, so a name of blanks alone also falls back, first to nome2 and then to
  // nome. InputParse has already normalised both names when it reaches this point.
  if (p->branding_app_name().empty())
    p->set_branding_app_name(c->nome2().empty() ? c->nome() : c->nome2());
  if (p->branding_logo_url().empty() && c->has_logomarca() && !c->logomarca().url().empty())
    p->set_branding_logo_url(c->logomarca().url());
  // Comes last so that it also covers a URL just copied from the company logo.
  p->set_branding_logo_url(StripPublicHost(p->branding_logo_url(), e));
}

// A null record is ignored. The company names must be cleaned before the portal step at the end,
// which may copy one of them.
void InputParse(const Context&, ::config::Config* c, const Enderecos& e) {
  if (c == nullptr) return;
  Upper(c->mutable_nome());
  Upper(c->mutable_nome2());
  Upper(c->mutable_org_codinome());
  Digits(c->mutable_telefone());
  Lower(c->mutable_identification());
  Lower(c->mutable_email());
  Digits(c->mutable_ie());
  Digits(c->mutable_im());
  Document(c->mutable_cpf_cnpj());
  Digits(c->mutable_end_cep());
  Upper(c->mutable_end_uf());
  Upper(c->mutable_end_endereco());
  Upper(c->mutable_end_cidade());
  Digits(c->mutable_end_cidade_codigo());
  Upper(c->mutable_end_bairro());
  Plain(c->mutable_end_numero());
  Plain(c->mutable_slack_token());

  auto* vendas = c->mutable_vendas();
  // A record that sells neither products nor services is switched to selling products; if either
  // flag is set, both stay as given.
  if (!vendas->vende_produto() && !vendas->vende_servico()) vendas->set_vende_produto(true);
  Trim(vendas->mutable_codificacao_balanca());

  auto* fin = c->mutable_financeiro();
  // Negative days become 0; zero and positive values are kept.
  if (fin->cashback_dias_credito() < 0) fin->set_cashback_dias_credito(0);

  InputParseDfe(c);

  auto* smtp = c->mutable_smtp();
  Lower(smtp->mutable_host());
  Lower(smtp->mutable_email());
  Lower(smtp->mutable_usuario());
  Lower(smtp->mutable_provedor());
  Digits(smtp->mutable_porta());
  Plain(smtp->mutable_nome_email());

  InputParsePortalSettings(c, e);
}

void OutputParse(::config::Config* c, const Enderecos& e) {
  if (c == nullptr) return;
  InputParsePortalSettings(c, e);
  auto* p = c->mutable_portal_settings();
  // Applied after the portal step, which ends by passing the same URL through StripPublicHost; the
  // reverse order would undo this line.
  p->set_branding_logo_url(WithPublicHost(p->branding_logo_url(), e));

  // Leaving early keeps a reader's record without a fiscal section from gaining an empty one.
  if (!c->has_dfe()) return;
  auto* d = c->mutable_dfe();
  // The flag tells the reader whether a CSC is stored, replacing whatever value the record
  // carried.
  if (d->has_nfce_config())
    d->mutable_nfce_config()->set_csc_cadastrado(!d->nfce_config().csc().empty());
  if (d->has_nfse_config())
    d->mutable_nfse_config()->set_webservice_senha_cadastrada(
        !d->nfse_config().webservice_senha().empty());
  if (d->has_certificado()) {
    const std::string& link = d->certificado().download_link();
    if (!link.empty() && !link.starts_with("http://") && !link.starts_with("https://"))
      d->mutable_certificado()->set_download_link(e.frontend_host + link);
  }
}

// The logo, colours and analytics ID are optional: an empty one gives no message, and only a
// filled one has its format checked.
void ValidatePortalSettings(validation::Validation& v, const ::config::PortalSettings& p) {
  v.IsByteLength("Nome do app do portal", p.branding_app_name(), 0, 80);
  v.IsByteLength("Mensagem de login do portal", p.login_message(), 0, 240);
  if (!p.branding_logo_url().empty() && !UrlAceita(p.branding_logo_url()))
    v.AddMessage("URL da logo do portal inválida");
  if (!p.branding_primary_color().empty() && !Hex6(p.branding_primary_color()))
    v.AddMessage("Cor primária do portal inválida");
  if (!p.branding_secondary_color().empty() && !Hex6(p.branding_secondary_color()))
    v.AddMessage("Cor secundária do portal inválida");
  if (!p.google_analytics_id().empty() && !GoogleAnalyticsId(p.google_analytics_id()))
    v.AddMessage(
        "ID do Google Analytics inválido: use o ID de medição do GA4, no formato G-XXXXXXXXXX");
}

void ValidateCodificacaoBalanca(validation::Validation& v, std::string_view codificacao,
                                const ChecaMascaraBalanca& mascara) {
  // Without a mask function, or without a mask to check, there is nothing to report.
  if (codificacao.empty() || !mascara) return;
  if (auto st = mascara(codificacao); !st.ok())
    v.AddMessage("Formato leitura cód. Balança inválido: %s", {std::string(st.message())});
}

void ValidateDadosContador(validation::Validation& v, const ::config::Contador& c) {
  v.IsByteLength("Nome do CONTADOR", c.nome(), 2, 120);
  if (!c.cpf_cnpj().empty()) v.IsCpfCnpjValid("CPF do CONTADOR", c.cpf_cnpj());
  if (!c.cnpj_escritorio().empty())
    v.IsCpfCnpjValid("CNPJ do ESCRITORIO DE CONTABILIDADE", c.cnpj_escritorio());
  v.IsByteLength("CRC do CONTADOR", c.crc(), 0, 15);
  // The length check depends on the digit check returning true, so a value that fails the first is
  // not measured as well.
  if (v.IsOnlyNumber("Telefone do CONTADOR", c.telefone()))
    v.IsByteLength("Telefone do CONTADOR", c.telefone(), 8, 11);
  if (!c.email().empty()) v.IsValidEmailFormat("Email do CONTADOR", c.email());
}

std::vector<std::string> Validate(const Context& ctx, const ::config::Config* c,
                                  const ChecaMascaraBalanca& mascara) {
  if (c == nullptr) return {};
  auto v = validation::Validation::NewWithContext(ctx);
  v.IsByteLength("Razao Social", c->nome(), 3, 120);
  v.IsByteLength("Nome Fantasia", c->nome2(), 3, 120);
  v.IsByteLength("Identificacao", c->identification(), 2, 40);
  v.IsOnlyNumber("Telefone", c->telefone());
  v.IsByteLength("Endereco", c->end_endereco(), 5, 120);
  v.IsByteLength("Bairro", c->end_bairro(), 3, 40);
  v.IsByteLength("Cidade", c->end_cidade(), 3, 60);
  if (v.IsOnlyNumber("Cidade Codigo", c->end_cidade_codigo()))
    v.IsByteLength("Cidade Codigo", c->end_cidade_codigo(), 7, 7);
  if (v.IsOnlyNumber("Cep", c->end_cep())) v.IsByteLength("Cep", c->end_cep(), 8, 8);
  if (!c->end_uf().empty()) v.IsStateBR("UF", c->end_uf());
  if (!c->email().empty()) v.IsValidEmailFormat("Email", c->email());
  v.IsByteLength("Telefone", c->telefone(), 8, 11);

  if (c->has_portal_settings()) ValidatePortalSettings(v, c->portal_settings());
  // Reading an absent vendas section gives protobuf's default instance, so the text is empty and
  // the numbers below are 0, all of which pass.
  ValidateCodificacaoBalanca(v, c->vendas().codificacao_balanca(), mascara);
  int aviso = c->vendas().orcamento_dias_aviso_validade();
  // Both ends are allowed: 0 and 30 pass, -1 and 31 add the message.
  if (aviso < 0 || aviso > 30)
    v.AddMessage("Aviso de orçamento vencendo: informe de 0 a %d dias de antecedência.", {30});
  const auto& otica = c->vendas().otica();
  // All the optical terms feed one flag, so several negative values still give a single message.
  // Zero is accepted.
  bool negativo = otica.prazo_padrao_dias_uteis() < 0 || otica.dias_montagem() < 0 ||
                  otica.dias_adaptacao() < 0;
  for (const auto& [lab, dias] : otica.prazo_laboratorio_dias_uteis())
    negativo = negativo || dias < 0;
  if (negativo) v.AddMessage("Ótica: os prazos e os dias não podem ser negativos.");
  return v.GetErrors();
}

std::vector<std::string> ValidateDfe(const Context& ctx, const ::config::Config* c) {
  if (c == nullptr || !c->has_dfe()) return {};
  const auto& d = c->dfe();
  auto v = validation::Validation::NewWithContext(ctx);
  if (v.IsOnlyNumber("Cfop padrao da empresa", d.cfop()))
    v.IsByteLength("Cfop padrao da empresa", d.cfop(), 4, 4);
  v.IsByteLength("Obs padrão", d.obs(), 0, 1000);
  const std::string& regime = d.regime_tributario();
  // The match is exact, including case, so "simples" is reported.
  if (regime != "SIMPLES" && regime != "NORMAL" && regime != "REAL" && regime != "INDIVIDUAL")
    v.AddMessage(
        "Regime tributário precisa ser SIMPLES, NORMAL, REAL ou INDIVIDUAL.\n\t  valor recebido: "
        "%s",
        {regime});
  v.InRangeFloat64("Diferencial de Alíquota do ICMS da empresa", d.aliq_icms_calc_dif(), 0, 70);
  if (d.valor_maximo_nota() < 0) v.AddMessage("O valor máximo por nota não pode ser negativo");
  // The count and the documents are checked separately: 11 entries give the limit message, and
  // each entry is still validated in the loop below.
  if (d.autorizados_xml_size() > 10)
    v.AddMessage("Informe no máximo 10 CPF/CNPJ autorizados a baixar o XML da NF-e");
  for (const auto& a : d.autorizados_xml())
    v.IsCpfCnpjValid("CPF/CNPJ autorizado a baixar o XML", a);
  if (d.has_nfe_config()) AmbienteTexto(v, d.nfe_config().ambiente_padrao());
  // An absent section skips its whole group of checks.
  if (d.has_nfce_config()) {
    const auto& n = d.nfce_config();
    v.InRangeInt("Serie padrao da NFc-e", n.serie_padrao(), 1, 999);
    AmbienteTexto(v, n.ambiente_padrao());
    v.IsByteLength("Codio de segurança do contribuinte (CSC)", n.csc(), 8, 50);
    v.InRangeInt("Token nas configurações padrão", n.token(), 1, 99999);
  }
  if (d.has_cte_config()) {
    const auto& cte = d.cte_config();
    v.InRangeInt("Serie padrao do CT-e", cte.serie_padrao(), 1, 999);
    // An unspecified value fails here, though InputParseDfe turns it into production beforehand.
    if (!AmbienteEnumValido(cte.ambiente_padrao()))
      v.AddMessage(
          "Ambiente padrao do CT-e é invalido. Ambiente precisa ser PRODUÇAO OU "
          "HOMOLOGACAO.\n\t\t\t  valor "
          "recebido: %s",
          {NomeOuNumero(::config::AmbientePadrao_descriptor(), cte.ambiente_padrao())});
  }
  if (d.has_nfse_config()) {
    const auto& nfse = d.nfse_config();
    if (!AmbienteEnumValido(nfse.ambiente_padrao()))
      v.AddMessage(
          "Ambiente padrao da NFS-e é invalido. Ambiente precisa ser PRODUÇAO OU "
          "HOMOLOGACAO.\n\t\t\t  valor "
          "recebido: %s",
          {NomeOuNumero(::config::AmbientePadrao_descriptor(), nfse.ambiente_padrao())});
    const auto& s = nfse.servico_padrao();
    // The CNAE and NBS codes are required, at exactly 7 and 9 characters, only once a service code
    // is chosen. An absent default service reads as an empty code and skips both.
    if (!s.codigo_servico_codigo().empty()) {
      v.IsFilled("CNAE do código de serviço padrão da NFS-e", s.cnae_codigo(), 7, 7);
      v.IsFilled("NBS do código de serviço padrão da NFS-e", s.codigo_nbs(), 9, 9);
    }
  }
  if (d.has_contador()) ValidateDadosContador(v, d.contador());
  return v.GetErrors();
}

}  // namespace dv::configuracao
