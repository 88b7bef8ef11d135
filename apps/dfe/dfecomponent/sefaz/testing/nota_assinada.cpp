#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"

namespace dv::dfecomponent::testing {
namespace {

std::string Campo(const std::string& xml, const std::string& caminho) {
  std::smatch m;
  return std::regex_search(xml, m, std::regex(caminho)) ? m[1].str() : std::string();
}

// The test notes' emission dates (2026) and the present lie inside: from
// 2020, or a year before now, to 2040, or ten years after now.
std::time_t Desde() { return std::min<std::time_t>(1577836800, std::time(nullptr) - 365 * 86400); }
std::time_t Ate() { return std::max<std::time_t>(2208988800, std::time(nullptr) + 3650 * 86400); }

}  // namespace

const pfx::testing::Pki& AutoridadeDosEmitentes() {
  static const auto* ac = new pfx::testing::Pki([] {
    pfx::testing::Profile p;
    p.common_name = "AC DE TESTE DOS EMITENTES - SEM VALOR";
    p.ca = true;
    p.not_before = Desde() - 86400;
    p.not_after = Ate() + 86400;
    return pfx::testing::Issue(p);
  }());
  return *ac;
}

std::string PemDaAutoridadeDosEmitentes() {
  return pfx::testing::CertPem(AutoridadeDosEmitentes().ca.get());
}

pfx::testing::Profile PerfilDoEmitente(std::string_view documento) {
  pfx::testing::Profile p;
  p.common_name = "EMITENTE DE TESTE:" + std::string(documento);
  if (documento.size() == 14) {
    p.cnpj = std::string(documento);
  } else {
    p.cpf = std::string(documento);
  }
  p.not_before = Desde();
  p.not_after = Ate();
  return p;
}

const pfx::testing::Pki& CertificadoDoEmitente(std::string_view documento) {
  static std::mutex mu;
  static auto* certificados = new std::map<std::string, std::unique_ptr<pfx::testing::Pki>>();
  std::lock_guard l(mu);
  auto& pki = (*certificados)[std::string(documento)];
  if (!pki) {
    const auto& ac = AutoridadeDosEmitentes();
    pki = std::make_unique<pfx::testing::Pki>(
        pfx::testing::Issue(PerfilDoEmitente(documento), ac.leaf.get(), ac.leaf_key.get()));
  }
  return *pki;
}

std::string AssinaCom(std::string_view nfe_proc, const pfx::testing::Pki& pki) {
  dfeutil::Service s;
  s.CertificadoPem = pfx::testing::CertPem(pki.leaf.get());
  s.ChavePem = pfx::testing::KeyPem(pki.leaf_key.get());
  auto assinado = s.AssinaXml(nfe_proc, "infNFe");
  if (!assinado.ok()) throw std::runtime_error(std::string(assinado.status().message()));
  std::string xml = *std::move(assinado);
  const std::string digest = Campo(xml, "<DigestValue>([^<]*)</DigestValue>");
  const size_t prot = xml.find("<infProt");
  if (prot == std::string::npos) return xml;
  const size_t abre = xml.find("<digVal>", prot);
  if (abre != std::string::npos) {
    const size_t fecha = xml.find("</digVal>", abre);
    xml.replace(abre + 8, fecha - abre - 8, digest);
  } else if (const size_t cstat = xml.find("<cStat>", prot); cstat != std::string::npos) {
    xml.insert(cstat, absl::StrCat("<digVal>", digest, "</digVal>"));
  }
  return xml;
}

std::string AssinaComoEmitente(std::string_view nfe_proc) {
  const std::string xml(nfe_proc);
  std::string documento = Campo(xml, "<emit>\\s*<CNPJ>([^<]*)</CNPJ>");
  if (documento.empty()) documento = Campo(xml, "<emit>\\s*<CPF>([^<]*)</CPF>");
  return AssinaCom(nfe_proc, CertificadoDoEmitente(documento));
}

}  // namespace dv::dfecomponent::testing
