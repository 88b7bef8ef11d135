// The general XML encoder of the document model: one element per field in
// field order under the field's XML name, attributes first, lists repeated,
// absent optional groups left out, decimals in their general form and times
// in RFC 3339. Records describe themselves with `Campos` (see nfe.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apps/dfe/dfecomponent/nfe.h"

namespace dv::dfecomponent {
namespace xmlgeral {

// Text as an XML element body or attribute value.
void Escapa(std::string& out, std::string_view s);

class Encoder;

// Visits a record's fields and writes only its attributes.
struct Atributos {
  Encoder& e;
  template <class T>
  void operator()(std::string_view, const T&) {}
  template <class T>
  void OmitEmpty(std::string_view, const T&) {}
  void Attr(std::string_view nome, const std::string& valor);
};

// Visits a record's fields and writes its child elements.
struct Elementos {
  Encoder& e;
  template <class T>
  void operator()(std::string_view nome, const T& v);
  void OmitEmpty(std::string_view nome, const std::string& v);
  void Attr(std::string_view, const std::string&) {}
};

template <class T>
concept Registro = requires(const T& t, Elementos& v) {
  t.Campos(v);
};

class Encoder {
 public:
  std::string out;

  void Elemento(std::string_view nome, const std::string& s) { Texto(nome, s); }
  void Elemento(std::string_view nome, int64_t n) { Texto(nome, std::to_string(n)); }
  void Elemento(std::string_view nome, bool b) { Texto(nome, b ? "true" : "false"); }
  void Elemento(std::string_view nome, double d) { Texto(nome, DecimalGeral(d)); }
  void Elemento(std::string_view nome, const types::Time& t) { Texto(nome, t.RFC3339Nano()); }
  void Elemento(std::string_view nome, const Data& d) {
    Texto(nome, d.t.Format("%4Y-%m-%d"));
  }  // "0001-01-01" for the zero date
  template <class Tag>
  void Elemento(std::string_view nome, const Codigo<Tag>& c) {
    Texto(nome, c.valor);
  }
  template <class T>
  void Elemento(std::string_view nome, const std::vector<T>& lista) {
    for (const T& v : lista) Elemento(nome, v);
  }
  template <class T>
  void Elemento(std::string_view nome, const std::optional<T>& v) {
    if (v) Elemento(nome, *v);
  }
  template <Registro T>
  void Elemento(std::string_view nome, const T& r) {
    out += '<';
    out += nome;
    Atributos a{*this};
    r.Campos(a);
    out += '>';
    Elementos e{*this};
    r.Campos(e);
    out += "</";
    out += nome;
    out += '>';
  }

 private:
  void Texto(std::string_view nome, std::string_view s) {
    out += '<';
    out += nome;
    out += '>';
    Escapa(out, s);
    out += "</";
    out += nome;
    out += '>';
  }
};

inline void Atributos::Attr(std::string_view nome, const std::string& valor) {
  e.out += ' ';
  e.out += nome;
  e.out += "=\"";
  Escapa(e.out, valor);
  e.out += '"';
}

template <class T>
void Elementos::operator()(std::string_view nome, const T& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    e.Elemento(nome, static_cast<int64_t>(v));
  } else {
    e.Elemento(nome, v);
  }
}

inline void Elementos::OmitEmpty(std::string_view nome, const std::string& v) {
  if (!v.empty()) e.Elemento(nome, v);
}

}  // namespace xmlgeral

// The XML of a record of the model, the root element named after its type
// (`kXmlNome`).
template <xmlgeral::Registro T>
std::string GetXml(const T& v) {
  xmlgeral::Encoder e;
  e.Elemento(T::kXmlNome, v);
  return std::move(e.out);
}
// A plain text is one element named "string".
inline std::string GetXml(const std::string& s) {
  xmlgeral::Encoder e;
  e.Elemento("string", s);
  return std::move(e.out);
}

}  // namespace dv::dfecomponent
