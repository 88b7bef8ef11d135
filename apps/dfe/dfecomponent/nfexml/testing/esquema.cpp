/*
 * Loads XSD schemas through libxml2, keeps them for the life of the process and validates
 * documents against them, besides reading plain reference files as text. ValidaXsd asks Carrega
 * for the schema at a path. The schema parser and the validator both report through JuntaErro into
 * a local vector whose joined lines become the error message.
 */
#include "apps/dfe/dfecomponent/nfexml/testing/esquema.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "tests/support/referencia_fiscal.h"

namespace dv::dfecomponent::testing {
namespace {

struct LiberaEsquema {
  void operator()(xmlSchemaPtr s) const { xmlSchemaFree(s); }
};

// Holds either a schema or the reason there is none: a null `schema` comes with a non-empty
// `erro`.
struct Esquema {
  std::unique_ptr<xmlSchema, LiberaEsquema> schema;
  std::string erro;
};

struct LiberaContexto {
  void operator()(xmlSchemaParserCtxtPtr p) const { xmlSchemaFreeParserCtxt(p); }
};

// `destino` is the vector given at registration, so it must outlive the parsing or validation.
// Trailing line feeds go because the callers join the entries with "\n".
void JuntaErro(void* destino, xmlErrorPtr e) {
  auto* erros = static_cast<std::vector<std::string>*>(destino);
  std::string m = e->message ? e->message : "";
  while (!m.empty() && m.back() == '\n') m.pop_back();
  erros->push_back(absl::StrCat("linha ", e->line, ": ", m));
}

// Parsed once per file: the schemas are large and read-only.
const Esquema& Carrega(const std::string& caminho) {
  static std::mutex mu;
  // Map nodes do not move, so the returned reference stays valid after the lock is released and
  // other paths are added. Failures are kept too: a path found missing is not looked up again.
  static std::map<std::string, Esquema> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(caminho);
  if (it != cache.end()) return it->second;
  Esquema e;
  std::vector<std::string> erros;
  if (!std::filesystem::exists(caminho)) {
    e.erro = "esquema ausente: " + caminho;
  } else {
    std::unique_ptr<xmlSchemaParserCtxt, LiberaContexto> p(xmlSchemaNewParserCtxt(caminho.c_str()));
    xmlSchemaSetParserStructuredErrors(p.get(), JuntaErro, &erros);
    e.schema.reset(xmlSchemaParse(p.get()));
    if (e.schema == nullptr) e.erro = "esquema ilegível: " + absl::StrJoin(erros, "\n");
  }
  return cache.emplace(caminho, std::move(e)).first->second;
}

}  // namespace

std::string ArquivoReferenciaFiscal(std::string_view nome) {
  std::ifstream f(std::filesystem::path(dv::testing::PastaReferenciaFiscal()) / std::string(nome),
                  std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

absl::Status ValidaXsd(std::string_view xml, std::string_view pacote, std::string_view arquivo) {
  const std::string caminho = (std::filesystem::path(dv::testing::PastaReferenciaFiscal()) /
                               std::string(pacote) / std::string(arquivo))
                                  .string();
  const Esquema& e = Carrega(caminho);
  // A schema problem has its own status code, distinct from the InvalidArgument of a bad document.
  if (e.schema == nullptr) return absl::FailedPreconditionError(e.erro);
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "nota.xml", "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) return absl::InvalidArgumentError("XML mal formado");
  std::vector<std::string> erros;
  std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> v(
      xmlSchemaNewValidCtxt(e.schema.get()), xmlSchemaFreeValidCtxt);
  xmlSchemaSetValidStructuredErrors(v.get(), JuntaErro, &erros);
  const int r = xmlSchemaValidateDoc(v.get(), doc.get());
  if (r == 0) return absl::OkStatus();
  // A nonzero result with no reported error still gets a message, such as "código -1".
  if (erros.empty()) erros.push_back(absl::StrCat("código ", r));
  return absl::InvalidArgumentError(absl::StrJoin(erros, "\n"));
}

}  // namespace dv::dfecomponent::testing
