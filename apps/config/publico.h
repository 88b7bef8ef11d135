// Addresses of the logo, the portal logo and the certificate download are
// kept relative in the record and handed out absolute.
#pragma once

#include <string>
#include <string_view>

namespace dv::configuracao {

// The public-address settings (host, apiHost, frontendHost).
struct Enderecos {
  std::string host;
  std::string api_host;
  std::string frontend_host;
};

// A relative address with its public base: "/api/…" and file-manager
// downloads go under the API's host, anything else under the front end's.
// Absolute and empty addresses come back unchanged.
std::string WithPublicHost(std::string_view url, const Enderecos& e);

// An absolute address on one of our hosts without that host; a file-manager
// download on any host keeps only its path. Other addresses are unchanged.
std::string StripPublicHost(std::string_view url, const Enderecos& e);

}  // namespace dv::configuracao
