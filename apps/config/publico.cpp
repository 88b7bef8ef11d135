#include "apps/config/publico.h"

namespace dv::configuracao {
namespace {

bool Absoluto(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::string_view SemBarrasFinais(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// The path of an absolute address: after the authority, before "?" or "#".
std::string_view Caminho(std::string_view url) {
  auto esquema = url.find("://");
  if (esquema == std::string_view::npos) return {};
  std::string_view resto = url.substr(esquema + 3);
  auto inicio = resto.find_first_of("/?#");
  if (inicio == std::string_view::npos || resto[inicio] != '/') return {};
  resto = resto.substr(inicio);
  auto fim = resto.find_first_of("?#");
  return fim == std::string_view::npos ? resto : resto.substr(0, fim);
}

}  // namespace

std::string WithPublicHost(std::string_view url, const Enderecos& e) {
  if (url.empty() || Absoluto(url)) return std::string(url);
  std::string caminho = url.starts_with("/") ? std::string(url) : "/" + std::string(url);
  std::string_view base;
  if (caminho.starts_with("/api/") || caminho.find("/filemanager/download/") != std::string::npos) {
    base = SemBarrasFinais(e.host);
    if (base.empty()) {
      base = SemBarrasFinais(e.api_host);
      if (base.ends_with("/api")) base.remove_suffix(4);
    }
  } else {
    base = e.frontend_host;
  }
  return std::string(SemBarrasFinais(base)) + caminho;
}

std::string StripPublicHost(std::string_view url, const Enderecos& e) {
  if (url.empty() || !Absoluto(url)) return std::string(url);
  for (const std::string* s : {&e.frontend_host, &e.host, &e.api_host}) {
    std::string_view base = SemBarrasFinais(*s);
    if (!base.empty() && url.starts_with(base)) return std::string(url.substr(base.size()));
  }
  std::string_view caminho = Caminho(url);
  if (caminho.find("/filemanager/download/") != std::string_view::npos) return std::string(caminho);
  return std::string(url);
}

}  // namespace dv::configuracao
