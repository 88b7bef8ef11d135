// Reading fiscal XML with libxml2 the safe way (no DTD, no entity expansion,
// no network) and finding elements by local name, namespace ignored.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace dv::dfeutil {

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Fails with "XML inválido: <parser's message>"; a DOCTYPE is refused.
absl::StatusOr<XmlDocPtr> ParseXml(std::string_view xml);

// The first element named `name` in document order, from `first` and its
// following siblings down.
xmlNode* FindElement(xmlNode* first, std::string_view name);
// The first child element named `name`.
xmlNode* ChildElement(xmlNode* parent, std::string_view name);
// Follows child names ("total/ICMSTot/vNF"); null when one is missing.
xmlNode* ChildPath(xmlNode* parent, std::string_view path);
// The text content; empty for a null node.
std::string ElementText(xmlNode* node);
// An attribute's value; empty when absent.
std::string AttributeText(xmlNode* node, std::string_view name);

// The XML signature library and its OpenSSL engine, set up once per process
// (signing and checking signatures both need it).
absl::Status IniciaXmlsec();

}  // namespace dv::dfeutil
