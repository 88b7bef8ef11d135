#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"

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

}  // namespace

const pfx::testing::Pki& CertificadoDoEmitente(std::string_view documento) {
  static std::mutex mu;
  static auto* certificados = new std::map<std::string, std::unique_ptr<pfx::testing::Pki>>();
  std::lock_guard l(mu);
  auto& pki = (*certificados)[std::string(documento)];
  if (!pki) {
    pki = std::make_unique<pfx::testing::Pki>(
        pfx::testing::MakePki("EMITENTE DE TESTE:" + std::string(documento)));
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
