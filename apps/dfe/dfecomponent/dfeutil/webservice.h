// Which tax-authority web service answers one request: the address tables
// of NF-e, NFC-e, CT-e and MDF-e (built in from dados/webservices.json) and
// the SOAP action name of every service key.
//
// An address is host and path without the scheme, used as published. The
// setting "dfe.sefaz.host" replaces the host (and port) of every address
// that has one, so that a test or staging run points every service at one
// server of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dv::dfeutil {

// Service key of the address table ("NfeAutorizacao", "consSitNFe"...).
using WsServico = std::string;

struct WebService {
  std::string Url;            // "https://" + the address ("https://" alone when there is none)
  std::string Versao;         // data version of the SOAP header
  int CUF = 0;                // IBGE code of the UF, 0 for a text that is no UF
  std::string Acao;           // SOAP action name, empty for a key without one
  std::string AcaoNamespace;  // CT-e only: ".../cte/wsdl/" + the action name
};

// The authorizer that serves the request: a UF, "SVRS", "SVAN", "SVSP",
// "SVC-AN", "SVC-RS", "SVC-SP", "AN", or empty when none does.
std::string Autorizador(std::string_view uf, std::string_view servico, std::string_view mod,
                        bool contingencia);

// One entry of an address table, as built in.
struct EntradaWs {
  std::string Homologacao, Producao, Versao;
};
// The table of the model ("55", "65", "57"/"67", "58"; the MDF-e table has
// one authorizer, ""): its entry for the authorizer and service, if any, and
// the services it holds for the authorizer, in key order.
std::optional<EntradaWs> EntradaDaTabela(std::string_view mod, std::string_view autorizador,
                                         std::string_view servico);
std::vector<std::string> ServicosDaTabela(std::string_view mod, std::string_view autorizador);

// The SOAP action name of a service key; empty for a key the table lacks.
std::string AcaoDoServico(std::string_view servico);

// Never fails: a missing authorizer, service or column gives the URL
// "https://" and an empty version. Environment "2" reads the homologation
// column, any other value the production one. A `host` (the setting
// "dfe.sefaz.host") replaces the host of the address.
WebService GetWebService(std::string_view uf, std::string_view tp_amb, std::string_view servico,
                         std::string_view mod, bool contingencia, std::string_view host = {});

// The address with its host replaced: "nfe.sefaz.x/ws/a.asmx" with host
// "127.0.0.1:8443" gives "127.0.0.1:8443/ws/a.asmx". An empty address or
// host leaves the address as it is.
std::string TrocaHost(std::string_view endereco, std::string_view host);

}  // namespace dv::dfeutil
