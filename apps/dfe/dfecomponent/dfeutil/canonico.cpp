#include "apps/dfe/dfecomponent/dfeutil/canonico.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace dv::dfeutil {
namespace {

constexpr std::string_view kNsNFe = "http://www.portalfiscal.inf.br/nfe";
constexpr std::string_view kNsCTe = "http://www.portalfiscal.inf.br/cte";
constexpr std::string_view kNsMDFe = "http://www.portalfiscal.inf.br/mdfe";

bool Espaco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool InicioDeNome(char c) { return absl::ascii_isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool DeNome(char c) {
  return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

bool CaractereXml(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// What a parser gives for raw character data or an attribute's value: the
// five entities and character references decoded, line ends made LF and,
// in a value, white space made spaces. False when it is not well-formed
// or holds what this reader leaves to the library.
bool Decodifica(std::string_view bruto, bool atributo, std::string* out) {
  for (size_t i = 0; i < bruto.size();) {
    const char c = bruto[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      const size_t fim = bruto.find(';', i);
      if (fim == std::string_view::npos) return false;
      const std::string_view nome = bruto.substr(i + 1, fim - i - 1);
      if (nome == "amp") {
        out->push_back('&');
      } else if (nome == "lt") {
        out->push_back('<');
      } else if (nome == "gt") {
        out->push_back('>');
      } else if (nome == "quot") {
        out->push_back('"');
      } else if (nome == "apos") {
        out->push_back('\'');
      } else if (absl::StartsWith(ToAbsl(nome), "#")) {
        const bool hexa = absl::StartsWith(ToAbsl(nome), "#x");
        const std::string_view digitos = nome.substr(hexa ? 2 : 1);
        uint32_t cp = 0;
        if (digitos.empty() || digitos.size() > 8 ||
            !std::all_of(digitos.begin(), digitos.end(), [&](char d) {
              return hexa ? absl::ascii_isxdigit(static_cast<unsigned char>(d))
                          : absl::ascii_isdigit(static_cast<unsigned char>(d));
            })) {
          return false;
        }
        if (hexa ? !absl::SimpleHexAtoi(ToAbsl(digitos), &cp)
                 : !absl::SimpleAtoi(ToAbsl(digitos), &cp))
          return false;
        if (!CaractereXml(cp)) return false;
        AppendUtf8(cp, out);
      } else {
        return false;  // entities of a DTD
      }
      i = fim + 1;
    } else if (c == '\r') {
      // CR LF and a lone CR are one LF.
      out->push_back(atributo ? ' ' : '\n');
      i += i + 1 < bruto.size() && bruto[i + 1] == '\n' ? 2 : 1;
    } else if (u < 0x80) {
      if (u < 0x20 && c != '\t' && c != '\n') return false;
      if (atributo && c == '<') return false;
      if (!atributo && c == '>' && i >= 2 && bruto.substr(i - 2, 2) == "]]") return false;
      out->push_back(atributo && (c == '\t' || c == '\n') ? ' ' : c);
      ++i;
    } else {
      uint32_t cp = 0;
      const size_t n = Utf8Sequence(bruto, i, &cp);
      if (n == 0 || !CaractereXml(cp)) return false;
      out->append(bruto.substr(i, n));
      i += n;
    }
  }
  return true;
}

// C14N's escapes: in text &, <, > and CR; in a value &, <, " and the
// white space characters.
void Escapa(std::string_view s, bool atributo, std::string* out) {
  for (char c : s) {
    const char* troca = nullptr;
    switch (c) {
      case '&':
        troca = "&amp;";
        break;
      case '<':
        troca = "&lt;";
        break;
      case '>':
        troca = atributo ? nullptr : "&gt;";
        break;
      case '"':
        troca = atributo ? "&quot;" : nullptr;
        break;
      case '\t':
        troca = atributo ? "&#x9;" : nullptr;
        break;
      case '\n':
        troca = atributo ? "&#xA;" : nullptr;
        break;
      case '\r':
        troca = "&#xD;";
        break;
      default:
        break;
    }
    if (troca != nullptr) {
      out->append(troca);
    } else {
      out->push_back(c);
    }
  }
}

bool IdSimples(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// Only UTF-8, as the writers declare it.
bool DeclaracaoAceita(std::string_view declaracao) {
  const size_t e = declaracao.find("encoding");
  if (e == std::string_view::npos) return true;
  const std::string resto = AsciiLower(declaracao.substr(e));
  return absl::StartsWith(resto, "encoding=\"utf-8\"") ||
         absl::StartsWith(resto, "encoding='utf-8'");
}

using Atributos = std::vector<std::pair<std::string_view, std::string>>;

// C14N orders unprefixed attributes by name, byte for byte.
void EscreveAtributos(Atributos& atributos, std::string* out) {
  std::sort(atributos.begin(), atributos.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [nome, valor] : atributos) {
    out->push_back(' ');
    out->append(nome);
    out->append("=\"");
    Escapa(valor, /*atributo=*/true, out);
    out->push_back('"');
  }
}

struct Aberto {
  std::string_view nome;
  bool prefixado = false;  // a prefixed name or attribute, or xmlns:*
  std::optional<std::string> xmlns;
};

// Past the tag that starts at s[p] ('<'), values quoted; npos when it does
// not end.
size_t FimDaTagLida(std::string_view s, size_t p) {
  for (size_t i = p + 1; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      i = s.find(s[i], i + 1);
      if (i == std::string_view::npos) return i;
    } else if (s[i] == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string_view NomeDaTag(std::string_view s, size_t p) {
  size_t i = p + 1;
  if (i < s.size() && s[i] == '/') ++i;
  const size_t inicio = i;
  while (i < s.size() && DeNome(s[i])) ++i;
  return s.substr(inicio, i - inicio);
}

// The direct child `nome` of `elemento` (its whole text), if any.
std::optional<std::string_view> Filho(std::string_view elemento, std::string_view nome) {
  size_t p = FimDaTagLida(elemento, 0);
  int profundidade = 0;
  size_t inicio = 0;
  bool dentro = false;
  while (p != std::string_view::npos && (p = elemento.find('<', p)) != std::string_view::npos) {
    const size_t fim = FimDaTagLida(elemento, p);
    if (fim == std::string_view::npos) return std::nullopt;
    const bool fecha = p + 1 < elemento.size() && elemento[p + 1] == '/';
    const bool vazio = elemento[fim - 2] == '/';
    if (fecha) {
      if (--profundidade < 0) return std::nullopt;  // the element's own end
      if (dentro && profundidade == 0) return elemento.substr(inicio, fim - inicio);
    } else {
      if (profundidade == 0 && NomeDaTag(elemento, p) == nome) {
        if (vazio) return elemento.substr(p, fim - p);
        inicio = p;
        dentro = true;
      }
      if (!vazio) ++profundidade;
    }
    p = fim;
  }
  return std::nullopt;
}

}  // namespace

std::string_view NamespaceDaFamilia(std::string_view xml) {
  return xml.find(kNsMDFe) != std::string_view::npos  ? kNsMDFe
         : xml.find(kNsCTe) != std::string_view::npos ? kNsCTe
                                                      : kNsNFe;
}

std::optional<ElementoCanonico> CanonicoDoTexto(std::string_view x, std::string_view tag) {
  size_t p = 0;
  if (absl::StartsWith(ToAbsl(x), "<?xml") && x.size() > 5 && Espaco(x[5])) {
    const size_t fim = x.find("?>");
    if (fim == std::string_view::npos || !DeclaracaoAceita(x.substr(0, fim))) return std::nullopt;
    p = fim + 2;
  }
  std::vector<Aberto> pilha;
  ElementoCanonico out;
  bool achado = false, dentro = false, raiz_vista = false;
  size_t nivel_do_alvo = 0;
  std::string texto;
  while (p < x.size()) {
    const size_t lt = x.find('<', p);
    const std::string_view bruto = x.substr(p, (lt == std::string_view::npos ? x.size() : lt) - p);
    if (!bruto.empty()) {
      if (pilha.empty()) {
        if (!std::all_of(bruto.begin(), bruto.end(), Espaco)) return std::nullopt;
      } else {
        texto.clear();
        if (!Decodifica(bruto, false, &texto)) return std::nullopt;
        if (dentro) Escapa(texto, /*atributo=*/false, &out.canonico);
      }
    }
    if (lt == std::string_view::npos) break;
    p = lt + 1;
    if (p >= x.size() || x[p] == '!' || x[p] == '?') return std::nullopt;

    if (x[p] == '/') {
      const size_t inicio = ++p;
      while (p < x.size() && DeNome(x[p])) ++p;
      const std::string_view nome = x.substr(inicio, p - inicio);
      while (p < x.size() && Espaco(x[p])) ++p;
      if (p >= x.size() || x[p] != '>' || pilha.empty() || pilha.back().nome != nome)
        return std::nullopt;
      ++p;
      pilha.pop_back();
      if (dentro) {
        out.canonico.append("</").append(nome).push_back('>');
        if (pilha.size() == nivel_do_alvo) {
          dentro = false;
          out.fim = p;
        }
      }
      continue;
    }

    if (pilha.empty() && raiz_vista) return std::nullopt;  // a second root
    raiz_vista = true;
    const size_t inicio = p;
    if (!InicioDeNome(x[p])) return std::nullopt;
    while (p < x.size() && DeNome(x[p])) ++p;
    Aberto el;
    el.nome = x.substr(inicio, p - inicio);
    el.prefixado = el.nome.find(':') != std::string_view::npos;
    Atributos atributos;
    bool vazio = false;
    for (;;) {
      const size_t antes = p;
      while (p < x.size() && Espaco(x[p])) ++p;
      if (p >= x.size()) return std::nullopt;
      if (x[p] == '>') {
        ++p;
        break;
      }
      if (x[p] == '/') {
        if (p + 1 >= x.size() || x[p + 1] != '>') return std::nullopt;
        p += 2;
        vazio = true;
        break;
      }
      if (p == antes || !InicioDeNome(x[p])) return std::nullopt;
      const size_t a = p;
      while (p < x.size() && DeNome(x[p])) ++p;
      const std::string_view nome = x.substr(a, p - a);
      while (p < x.size() && Espaco(x[p])) ++p;
      if (p >= x.size() || x[p] != '=') return std::nullopt;
      ++p;
      while (p < x.size() && Espaco(x[p])) ++p;
      if (p >= x.size() || (x[p] != '"' && x[p] != '\'')) return std::nullopt;
      const size_t fecha = x.find(x[p], p + 1);
      if (fecha == std::string_view::npos) return std::nullopt;
      std::string valor;
      if (!Decodifica(x.substr(p + 1, fecha - p - 1), true, &valor)) return std::nullopt;
      p = fecha + 1;
      for (const auto& [n, v] : atributos) {
        if (n == nome) return std::nullopt;
      }
      if (nome == "xmlns") {
        if (el.xmlns) return std::nullopt;  // repeated
        el.xmlns = valor;
      } else {
        if (nome.find(':') != std::string_view::npos) el.prefixado = true;
        atributos.emplace_back(nome, std::move(valor));
      }
    }

    if (!achado && el.nome == tag) {
      if (vazio || el.prefixado) return std::nullopt;
      for (const Aberto& a : pilha) {
        if (a.prefixado) return std::nullopt;
      }
      const std::string_view familia = NamespaceDaFamilia(x);
      std::string ns;
      if (el.xmlns) {
        if (el.xmlns->empty()) return std::nullopt;
        ns = *el.xmlns;
      } else {
        for (auto it = pilha.rbegin(); it != pilha.rend(); ++it) {
          if (!it->xmlns) continue;
          if (*it->xmlns != familia) return std::nullopt;
          break;
        }
        ns = std::string(familia);
      }
      const auto id = std::find_if(atributos.begin(), atributos.end(),
                                   [](const auto& a) { return a.first == "Id"; });
      if (id == atributos.end() || !IdSimples(id->second)) return std::nullopt;
      out.id = id->second;
      out.inicio = inicio - 1;
      out.canonico.reserve(x.size());
      out.canonico.append("<").append(el.nome).append(" xmlns=\"");
      Escapa(ns, /*atributo=*/true, &out.canonico);
      out.canonico.push_back('"');
      EscreveAtributos(atributos, &out.canonico);
      out.canonico.push_back('>');
      achado = dentro = true;
      nivel_do_alvo = pilha.size();
    } else if (dentro) {
      // Namespaces declared inside the element are left to the library.
      if (el.prefixado || el.xmlns) return std::nullopt;
      out.canonico.append("<").append(el.nome);
      EscreveAtributos(atributos, &out.canonico);
      out.canonico.push_back('>');
      if (vazio) out.canonico.append("</").append(el.nome).push_back('>');
    }
    if (!vazio) pilha.push_back(std::move(el));
  }
  if (!pilha.empty() || !achado || dentro) return std::nullopt;
  return out;
}

std::string TextoNoCaminho(std::string_view elemento, std::string_view caminho) {
  std::optional<std::string_view> atual = elemento;
  for (std::string_view resto = caminho; atual && !resto.empty();) {
    const size_t barra = resto.find('/');
    atual = Filho(*atual, resto.substr(0, barra));
    resto = barra == std::string_view::npos ? std::string_view() : resto.substr(barra + 1);
  }
  if (!atual) return std::string();
  const size_t abre = FimDaTagLida(*atual, 0);
  const size_t fecha = atual->rfind('<');
  if (abre == std::string_view::npos || fecha == std::string_view::npos || fecha < abre)
    return std::string();
  std::string out;
  if (!Decodifica(atual->substr(abre, fecha - abre), false, &out)) return std::string();
  return out;
}

}  // namespace dv::dfeutil
