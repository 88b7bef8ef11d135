/*
 * Turns notes into NF-e XML and prepares the client that this needs. GetXmlByModel is the entry
 * that joins the parts: a pending NFC-e in contingency goes through GeraLote, the technical
 * contact and CarregaComponent before its XML is generated, while any other note goes to
 * NfeProcSemProtocolo and needs no certificate. Both ways fill in the note's access key when it
 * has none, so the caller's note may change. Failures come back as a status, and the first one
 * stops the work.
 */
#include "apps/dfe/nfe/lote.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "apps/dfe/nfe/model.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/observability/observability.h"
#include "str/strings.h"
#include "validation/checks.h"
#include "validation/validation.h"

namespace dv::nfe {

// These values serve as defaults for settings that are not present, and as the whole contact when
// GetXmlByModel gets no reader for it.
dfecomponent::ResponsavelTecnico ResponsavelTecnicoDeExemplo() {
  return {"11222333000181", "Suporte Dorvesta", "fiscal@dorvesta.com.br", "1130000000"};
}

namespace {

// Removes only these six characters: "11.222.333/0001-81" becomes "11222333000181" and "(11)
// 3000-0000" becomes "1130000000". Others stay, so a "+" in a phone number is still there to fail
// the digits check.
std::string SemPontuacao(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '.' && c != '/' && c != '-' && c != ' ' && c != '(' && c != ')') out += c;
  }
  return out;
}

// Names the full setting, prefix and field, so the person who reads the message knows which key to
// correct.
absl::Status ResponsavelInvalido(std::string_view campo, std::string_view motivo) {
  return absl::FailedPreconditionError(absl::StrFormat(
      "Responsável técnico inválido na configuração do programa (%s.%s): %s. Corrija antes de "
      "imprimir a NFC-e.",
      std::string(kChaveResponsavelTecnico), std::string(campo), std::string(motivo)));
}

}  // namespace

// Each field is settled on its own, so a configuration with only "email" keeps the sample's other
// three. The result is then checked as a whole, and the first bad field is the one reported.
absl::StatusOr<dfecomponent::ResponsavelTecnico> ResponsavelTecnicoDasConfiguracoes(
    const config::ConfigModel& cfg) {
  dfecomponent::ResponsavelTecnico r = ResponsavelTecnicoDeExemplo();
  auto le = [&](std::string_view campo, std::string& destino) {
    const std::string chave = std::string(kChaveResponsavelTecnico) + "." + std::string(campo);
    // Has decides, not the content: a key that is present but empty replaces the sample value and
    // then fails its check.
    if (cfg.Has(chave)) destino = cfg.Text(chave);
  };
  le("cnpj", r.CNPJ);
  le("contato", r.XContato);
  le("email", r.Email);
  le("fone", r.Fone);
  // Punctuation goes before the checks, so a formatted CNPJ or phone is accepted and returned in
  // plain digits. The contact and e-mail are kept as written.
  r.CNPJ = SemPontuacao(r.CNPJ);
  r.Fone = SemPontuacao(r.Fone);
  if (!validation::IsCnpjValid(r.CNPJ)) {
    return ResponsavelInvalido("cnpj", absl::StrFormat("\"%s\" não é um CNPJ válido", r.CNPJ));
  }
  // The size test comes first because front() and back() are undefined on an empty string.
  if (r.XContato.size() < 2 || r.XContato.size() > 60 || r.XContato.front() == ' ' ||
      r.XContato.back() == ' ') {
    return ResponsavelInvalido("contato", "informe o nome do contato, de 2 a 60 caracteres");
  }
  if (r.Email.size() < 6 || r.Email.size() > 60 || r.Email.find('@') == std::string::npos ||
      r.Email.find(' ') != std::string::npos) {
    return ResponsavelInvalido("email", "informe um e-mail de 6 a 60 caracteres");
  }
  // The length is measured without punctuation: "(11) 3000-0000" counts as 10.
  if (r.Fone.size() < 6 || r.Fone.size() > 14 || !str::IsOnlyNumbers(r.Fone)) {
    return ResponsavelInvalido("fone", "informe o telefone com DDD, de 6 a 14 dígitos");
  }
  return r;
}

// Converts the notes in the order given; the pointers must not be null. If one note can't be
// converted, no batch is returned, though earlier notes keep the keys already written to them.
absl::StatusOr<Lote> GeraLote(const Context& chamador, const ::config::Config& cfg,
                              const std::vector<::nfe::Nfe*>& notas) {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/geraLote");
  // The span describes the batch by its first note, hence the test for an empty list. An empty
  // list is no error and gives a batch without notes.
  if (span.Recording() && !notas.empty())
    span.SetAttribute("numeroNf/serie", absl::StrCat(notas[0]->numero(), notas[0]->serie()));
  Lote lote{std::string(kIdLote), 1, {}};
  for (::nfe::Nfe* nota : notas) {
    dfecomponent::NFe m;
    if (absl::Status s = GetNfeLote(cfg, *nota, m); !s.ok()) return s;
    // A key the note already has is kept; only an empty one takes the key from the converted
    // model.
    if (nota->chave().empty()) nota->set_chave(m.InfNFe.Ide.ChNFe);
    lote.NFe.push_back(std::move(m));
  }
  return lote;
}

// Reads the configuration and hands over to the overload below. An unset reader gets the same
// message that overload gives for a configuration without an id.
absl::StatusOr<dfecomponent::ClienteDfe> CarregaComponent(
    const Context& ctx, const LeConfig& config,
    const dfecomponent::CarregaCertificadoFn& certificado, std::string_view ambiente,
    std::string_view ambientePrograma, std::shared_ptr<dfeutil::CertificadosLidos> certificados,
    const dfeutil::ConfiguracaoSefaz& sefaz) {
  if (!config) return absl::InvalidArgumentError("Configuração não econtrada");
  auto cfg = config(ctx);
  if (!cfg.ok()) return cfg.status();
  return CarregaComponent(ctx, *cfg, certificado, ambiente, ambientePrograma,
                          std::move(certificados), sefaz);
}

// The cheap refusals come first: configuration, environment and certificate data are checked
// before the certificate file is fetched and opened.
absl::StatusOr<dfecomponent::ClienteDfe> CarregaComponent(
    const Context& ctx, const ::config::Config& empresa,
    const dfecomponent::CarregaCertificadoFn& certificado, std::string_view ambiente,
    std::string_view ambientePrograma, std::shared_ptr<dfeutil::CertificadosLidos> certificados,
    const dfeutil::ConfiguracaoSefaz& sefaz) {
  // Only "h" selects "2", homologation. Any other value, the empty one included, means production
  // and so meets the check below.
  const std::string tpAmb = ambiente == "h" ? "2" : "1";
  if (empresa.id().empty()) return absl::InvalidArgumentError("Configuração não econtrada");
  // A program not running as "prod" may not reach the production service. The reverse is allowed:
  // a "prod" program can work with a company in homologation.
  if (tpAmb == "1" && ambientePrograma != "prod") {
    return absl::FailedPreconditionError(
        "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
        "órgão "
        "autorizador. Altere o ambiente da empresa para homologação nas configurações do DF-e.");
  }
  dfecomponent::ClienteDfe c;
  c.Service.TpAmb = tpAmb;
  c.Service.UF = empresa.end_uf();
  c.Service.CUF = dfeutil::GetcUF(empresa.end_uf());

  auto v = validation::Validation::NewWithContext(ctx);
  // Faults are gathered in v instead of being returned, so Validated() must be asked before going
  // on.
  ValidateCertificadoByContext(ctx, v, empresa);
  if (!v.Validated()) return v.InvalidArgument("ERROR_VALIDATION");

  const auto& cert = empresa.dfe().certificado();
  if (!certificado) return absl::FailedPreconditionError("certificado digital não carregado");
  auto arquivo = certificado(ctx, cert.arquivo_nome());
  if (!arquivo.ok()) return arquivo.status();
  // The shared certificates and the SEFAZ settings are put on the Service before LoadCertificado
  // is called on it.
  c.Service.Certificados = std::move(certificados);
  c.Service.Config = sefaz;
  if (absl::Status s = c.Service.LoadCertificado(*arquivo, cert.senha()); !s.ok()) return s;
  c.Csc = empresa.dfe().nfce_config().csc();
  c.IdCsc = empresa.dfe().nfce_config().token();
  return c;
}

// Wraps the note with an empty protocol, so the result has the form of a processed note but no
// authorisation data. The model is returned beside the XML, and it must be serialised before it is
// moved into the result.
absl::StatusOr<XmlDaNota> NfeProcSemProtocolo(const ::config::Config& empresa, ::nfe::Nfe& nota) {
  dfecomponent::NFe m;
  if (absl::Status s = GetNfeLote(empresa, nota, m); !s.ok()) return s;
  if (nota.chave().empty()) nota.set_chave(m.InfNFe.Ide.ChNFe);
  auto proc = dfecomponent::NFeMontaNFeProc(dfecomponent::GetXml(m),
                                            dfecomponent::GetXml(dfecomponent::ProtNFe{}));
  if (!proc.ok()) return proc.status();
  return XmlDaNota{*std::move(proc), std::move(m)};
}

absl::StatusOr<XmlDaNota> GetXmlByModel(const Context& ctx, const LeConfig& config,
                                        const dfecomponent::CarregaCertificadoFn& certificado,
                                        ::nfe::Nfe& nota, std::string_view ambientePrograma,
                                        const LeResponsavelTecnico& responsavel,
                                        std::shared_ptr<dfeutil::CertificadosLidos> certificados) {
  if (!config) return absl::InvalidArgumentError("Configuração não econtrada");
  auto cfg = config(ctx);
  if (!cfg.ok()) return cfg.status();
  return GetXmlByModel(ctx, *cfg, certificado, nota, ambientePrograma, responsavel,
                       std::move(certificados));
}

absl::StatusOr<XmlDaNota> GetXmlByModel(const Context& ctx, const ::config::Config& empresa,
                                        const dfecomponent::CarregaCertificadoFn& certificado,
                                        ::nfe::Nfe& nota, std::string_view ambientePrograma,
                                        const LeResponsavelTecnico& responsavel,
                                        std::shared_ptr<dfeutil::CertificadosLidos> certificados) {
  // All three conditions must hold. An NFC-e in contingency that is no longer "PENDENTE" takes the
  // simple way, and so does a pending one with another form of emission.
  const bool contingenciaPendente =
      nota.tipo() == "nfce" && nota.situacao() == "PENDENTE" && nota.forma_emissao() == "cont";
  // Any other note: the stored authorisation XML is not used here.
  if (!contingenciaPendente) return NfeProcSemProtocolo(empresa, nota);
  auto lote = GeraLote(ctx, empresa, {&nota});
  if (!lote.ok()) return lote.status();
  // Settled before the certificate is loaded, so an invalid contact is reported without opening
  // the file. An error from the reader is returned and not replaced by the sample.
  auto tecnico =
      responsavel ? responsavel()
                  : absl::StatusOr<dfecomponent::ResponsavelTecnico>(ResponsavelTecnicoDeExemplo());
  if (!tecnico.ok()) return tecnico.status();
  auto cliente = CarregaComponent(ctx, empresa, certificado, nota.tipo_ambiente(), ambientePrograma,
                                  std::move(certificados));
  if (!cliente.ok()) return cliente.status();
  cliente->ResponsavelTecnico = *std::move(tecnico);
  auto xml = dfecomponent::NFeGeraXmlLote(*cliente, lote->IdLote, lote->IndSinc, lote->NFe);
  if (!xml.ok()) return xml.status();
  // front() is valid because the batch was made from exactly one note.
  return XmlDaNota{*std::move(xml), std::move(lote->NFe.front())};
}

}  // namespace dv::nfe
