// The OAuth2 package's start-up tables: which resource grants each API path
// segment (the segment after "/api/"), the segments the table leaves out on
// purpose, and the scopes an outside application may ask for. The cloud's
// OAuth2 grants rest on them; the terminal builds them and uses none.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dv::oauth {

struct TabelaDeEscopos {
  std::map<std::string, std::string> recurso_do_segmento;  // "pedidos" → "sales"
  std::set<std::string> reservados;                        // "users", "orgs", "org", "config"
  // resource:read and resource:write of every resource, each once, sorted.
  std::vector<std::string> escopos;
};

TabelaDeEscopos IniciaEscopos();

}  // namespace dv::oauth
