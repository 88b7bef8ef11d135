/*
 * Parses XML text with libxml2 and looks up elements, text and attributes in the tree. ParseXml
 * comes first: the nodes the finders return belong to its document, so the XmlDocPtr must outlive
 * them. A finder returns null on a miss and takes null as input, which lets lookups be chained
 * without checks in between.
 */
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"

#include <libxml/parser.h>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/errors.h"

namespace dv::dfeutil {
namespace {

struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

absl::StatusOr<XmlDocPtr> ParseXml(std::string_view xml) {
  std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
  if (!ctxt) return Error("erro ao criar o leitor de XML");
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr,
                                  nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc || !ctxt->wellFormed) {
    // The error lives in the context, so it is read before ctxt is destroyed.
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    std::string msg = err != nullptr && err->message != nullptr ? err->message : "documento vazio";
    // libxml2 ends its messages with a newline.
    return Errorf("XML inválido: %s", absl::StripTrailingAsciiWhitespace(msg));
  }
  if (doc->intSubset != nullptr || doc->extSubset != nullptr)
    return Error("XML inválido: DOCTYPE não é aceito");
  return doc;
}

xmlNode* FindElement(xmlNode* first, std::string_view name) {
  for (xmlNode* n = first; n != nullptr; n = n->next) {
    // Text and comment nodes sit among the siblings too.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (name == reinterpret_cast<const char*>(n->name)) return n;
    if (xmlNode* found = FindElement(n->children, name)) return found;
  }
  return nullptr;
}

xmlNode* ChildElement(xmlNode* parent, std::string_view name) {
  if (parent == nullptr) return nullptr;
  for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) return n;
  }
  return nullptr;
}

xmlNode* ChildPath(xmlNode* parent, std::string_view path) {
  xmlNode* n = parent;
  // Each step takes the first match and never backtracks; an empty path yields one empty name,
  // hence null.
  for (absl::string_view part : absl::StrSplit(absl::string_view(path.data(), path.size()), '/')) {
    n = ChildElement(n, std::string_view(part.data(), part.size()));
    if (n == nullptr) return nullptr;
  }
  return n;
}

std::string ElementText(xmlNode* node) {
  if (node == nullptr) return "";
  xmlChar* text = xmlNodeGetContent(node);
  std::string out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  // libxml2 allocated the copy, so its own xmlFree releases it.
  xmlFree(text);
  return out;
}

std::string AttributeText(xmlNode* node, std::string_view name) {
  if (node == nullptr) return "";
  // libxml2 needs a terminated string, which a string_view does not promise.
  std::string n(name);
  xmlChar* value = xmlGetNoNsProp(node, BAD_CAST n.c_str());
  std::string out = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return out;
}

}  // namespace dv::dfeutil
