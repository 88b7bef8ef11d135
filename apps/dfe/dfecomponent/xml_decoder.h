// The general XML decoder of the document model, the reverse of the general
// encoder (xml_geral.h): each field listed in a record's `Campos` is read from
// the child element of the same name — namespace ignored, order free,
// unknown elements skipped — lists from every such child, attributes from
// the element's own attributes. An absent element leaves the field as it
// was; an empty numeric element reads as 0. The text is parsed the safe way
// (no DTD, no entities, no network).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/status/status.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "apps/dfe/dfecomponent/nfe.h"

namespace dv::dfecomponent {
namespace xmlgeral {

// Scalar readers; a malformed number or time fails naming the element.
absl::Status LeTexto(xmlNode* n, std::string& out);
absl::Status LeTexto(xmlNode* n, int64_t& out);
absl::Status LeTexto(xmlNode* n, int& out);
absl::Status LeTexto(xmlNode* n, double& out);
absl::Status LeTexto(xmlNode* n, bool& out);
absl::Status LeTexto(xmlNode* n, types::Time& out);
absl::Status LeTexto(xmlNode* n, Data& out);
template <class Tag>
absl::Status LeTexto(xmlNode* n, Codigo<Tag>& out) {
  return LeTexto(n, out.valor);
}

class Decoder;

// Visits a record's fields and reads each from the element `no`. `Campos` is
// declared const for the encoder; the decoder only ever visits records it
// owns, so writing through the references is sound.
struct Leitor {
  xmlNode* no;
  absl::Status* erro;
  template <class T>
  void operator()(std::string_view nome, const T& v);
  template <class T>
  void OmitEmpty(std::string_view nome, const T& v) {
    (*this)(nome, v);
  }
  void Attr(std::string_view nome, const std::string& valor) {
    if (!erro->ok() || no == nullptr) return;
    for (xmlAttr* a = no->properties; a != nullptr; a = a->next) {
      if (nome == reinterpret_cast<const char*>(a->name)) {
        const_cast<std::string&>(valor) = dfeutil::AttributeText(no, nome);
        return;
      }
    }
  }
};

template <class T>
concept RegistroLido = requires(const T& t, Leitor& v) {
  t.Campos(v);
};

template <class T>
struct EhVetor : std::false_type {};
template <class T>
struct EhVetor<std::vector<T>> : std::true_type {};
template <class T>
struct EhOpcional : std::false_type {};
template <class T>
struct EhOpcional<std::optional<T>> : std::true_type {};

// Reads one element into a value of any field type.
template <class T>
absl::Status LeElemento(xmlNode* n, T& v) {
  if constexpr (RegistroLido<T>) {
    absl::Status st;
    Leitor l{n, &st};
    v.Campos(l);
    return st;
  } else {
    return LeTexto(n, v);
  }
}

template <class T>
void Leitor::operator()(std::string_view nome, const T& cv) {
  if (!erro->ok() || no == nullptr) return;
  T& v = const_cast<T&>(cv);
  if constexpr (EhVetor<T>::value) {
    auto dele = [&](xmlNode* c) {
      return c->type == XML_ELEMENT_NODE && nome == reinterpret_cast<const char*>(c->name);
    };
    // Counted first and read in place: a note's items are large records,
    // each moved again on every growth of the list.
    size_t quantos = 0;
    for (xmlNode* c = no->children; c != nullptr; c = c->next) quantos += dele(c) ? 1 : 0;
    v.reserve(v.size() + quantos);
    for (xmlNode* c = no->children; c != nullptr && erro->ok(); c = c->next) {
      if (!dele(c)) continue;
      *erro = LeElemento(c, v.emplace_back());
      if (!erro->ok()) v.pop_back();
    }
  } else if constexpr (EhOpcional<T>::value) {
    if (xmlNode* c = dfeutil::ChildElement(no, nome)) {
      if (!v) v.emplace();
      *erro = LeElemento(c, *v);
    }
  } else {
    if (xmlNode* c = dfeutil::ChildElement(no, nome)) *erro = LeElemento(c, v);
  }
}

}  // namespace xmlgeral

// Reads the root element of `xml` into `v` (its name is not checked). On a
// failure `v` holds what was read before it.
template <xmlgeral::RegistroLido T>
absl::Status DecodeXml(std::string_view xml, T& v) {
  auto doc = dfeutil::ParseXml(xml);
  if (!doc.ok()) return doc.status();
  return xmlgeral::LeElemento(xmlDocGetRootElement(doc->get()), v);
}

// Reads the first element named `nome` (anywhere in the document) into `v`;
// NotFound when there is none.
template <xmlgeral::RegistroLido T>
absl::Status DecodeXmlElemento(xmlDoc* doc, std::string_view nome, T& v) {
  xmlNode* n = dfeutil::FindElement(xmlDocGetRootElement(doc), nome);
  if (n == nullptr)
    return absl::NotFoundError("elemento <" + std::string(nome) + "> não encontrado no XML");
  return xmlgeral::LeElemento(n, v);
}

// The same from the text, parsed for this one reading.
template <xmlgeral::RegistroLido T>
absl::Status DecodeXmlElemento(std::string_view xml, std::string_view nome, T& v) {
  auto doc = dfeutil::ParseXml(xml);
  if (!doc.ok()) return doc.status();
  return DecodeXmlElemento(doc->get(), nome, v);
}

}  // namespace dv::dfecomponent
