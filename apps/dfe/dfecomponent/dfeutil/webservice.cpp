/*
 * Turns a state, environment, service key and document model into the address, data version and
 * SOAP action of one web service. GetWebService asks Autorizador who serves the request, looks
 * that name and the service up in the model's table, then swaps the host and adds the scheme. The
 * tables come from embedded JSON, parsed at the first lookup and shared by later ones, while the
 * state lists and action names are compiled in. A lookup that finds nothing is passed on as an
 * empty value, not as an error.
 */
#include "apps/dfe/dfecomponent/dfeutil/webservice.h"

#include <map>

#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "base/log.h"
#include "file/embedded.h"
#include "nlohmann/json.hpp"

// Declared at global scope, so its definition must be outside dv::dfeutil too or the program will
// not link.
const dv::file::EmbeddedFS& DfeutilDados();

namespace dv::dfeutil {
namespace {

// Authorizer → service → entry (the MDF-e table under the authorizer "").
using Tabela = std::map<std::string, std::map<std::string, EntradaWs, std::less<>>, std::less<>>;

struct Tabelas {
  Tabela nfe, nfce, cte, mdfe;
};

// Only an absent column falls back to empty text. The JSON library throws when j is not an object
// or a column holds something other than text.
EntradaWs LeEntrada(const nlohmann::json& j) {
  return {j.value("homologacao", ""), j.value("producao", ""), j.value("versao", "")};
}

// With um_nivel the JSON goes straight from service to entry. Storing that level under "" lets the
// same two-step lookup serve every model.
Tabela LeTabela(const nlohmann::json& j, bool um_nivel) {
  Tabela t;
  if (um_nivel) {
    for (const auto& [servico, entrada] : j.items()) t[""][servico] = LeEntrada(entrada);
    return t;
  }
  for (const auto& [autorizador, servicos] : j.items()) {
    for (const auto& [servico, entrada] : servicos.items())
      t[autorizador][servico] = LeEntrada(entrada);
  }
  return t;
}

// Read once, before the first lookup, and only read afterwards.
const Tabelas& TabelasDeEnderecos() {
  // A local static is initialised once even when several threads arrive together, and the
  // reference stays valid until the program ends.
  static const Tabelas tabelas = [] {
    Tabelas t;
    const file::EmbeddedFile* f = DfeutilDados().Find("dados/webservices.json");
    // The last argument turns exceptions off, so broken text gives a discarded value that is
    // logged below. An absent file is read as "{}" and gives four empty tables without a log line.
    auto j = nlohmann::json::parse(f ? f->data : std::string_view("{}"), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      log::Error("tabela de enderecos da SEFAZ ilegivel");
      return t;
    }
    t.nfe = LeTabela(j.value("nfe", nlohmann::json::object()), false);
    t.nfce = LeTabela(j.value("nfce", nlohmann::json::object()), false);
    t.cte = LeTabela(j.value("cte", nlohmann::json::object()), false);
    t.mdfe = LeTabela(j.value("mdfe", nlohmann::json::object()), true);
    return t;
  }();
  return tabelas;
}

// Keys match in exact case. Both event keys map to the same action but stay separate, because
// Autorizador sends the Manifesto one to "AN". A new service needs a row here as well as its
// address in the JSON.
constexpr std::pair<std::string_view, std::string_view> kAcoes[] = {
    {"NfeStatusServico", "NFeStatusServico4"},
    {"NfeAutorizacao", "NFeAutorizacao4"},
    {"NfeRetAutorizacao", "NFeRetAutorizacao4"},
    {"NfeConsultaCadastro", "CadConsultaCadastro4"},
    {"consSitNFe", "NFeConsultaProtocolo4"},
    {"RecepcaoEvento", "NFeRecepcaoEvento4"},
    {"NfeInutilizacao", "NFeInutilizacao4"},
    {"NfeConsultaDest", "NfeConsultaDest"},
    {"NfeDownloadNF", "NfeDownloadNF"},
    {"NFeDistribuicaoDFe", "NFeDistribuicaoDFe"},
    {"RecepcaoEventoManifesto", "NFeRecepcaoEvento4"},
    {"MDFeRecepcao", "MDFeRecepcaoSinc"},
    {"MDFeStatusServico", "MDFeStatusServico"},
    {"MDFeRetRecepcao", "MDFeRetRecepcaoSinc"},
    {"MDFeRecepcaoEvento", "MDFeRecepcaoEvento"},
    {"MDFeConsulta", "MDFeConsulta"},
    {"CTeStatusServico", "CTeStatusServicoV4"},
    {"CTeConsulta", "CTeConsultaV4"},
    {"CTeRecepcaoSinc", "CTeRecepcaoSincV4"},
    {"CTeRecepcaoSimp", "CTeRecepcaoSimpV4"},
    {"CTeRecepcaoOS", "CTeRecepcaoOSV4"},
    {"CTeRecepcaoGTVe", "CTeRecepcaoGTVeV4"},
    {"CTeRecepcaoEvento", "CTeRecepcaoEventoV4"},
    {"CTeDistribuicaoDFe", "CTeDistribuicaoDFe"},
};

template <size_t N>
bool Em(std::string_view uf, const std::string_view (&ufs)[N]) {
  for (std::string_view u : ufs)
    if (u == uf) return true;
  return false;
}

// The states whose contingency goes to the national (NF-e) or São Paulo
// (CT-e) environment; the other states go to Rio Grande do Sul's.
constexpr std::string_view kContingenciaAn[] = {"AC", "AL", "AP", "DF", "ES", "MG", "PB", "RJ",
                                                "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
// Together with the list above this covers 27 states with no overlap, so an NF-e contingency
// lookup misses only for a text that is in neither list.
constexpr std::string_view kContingenciaRs[] = {"AM", "BA", "CE", "GO", "MA", "MS",
                                                "MT", "PA", "PE", "PI", "PR"};
constexpr std::string_view kCteProprio[] = {"MG", "MS", "MT", "PR", "RS", "SP"};
constexpr std::string_view kCteSvsp[] = {"AP", "PE", "RR"};
constexpr std::string_view kNfceProprio[] = {"AM", "GO", "MG", "MS", "MT", "PR", "RS", "SP"};
// Lists the states that are served by SVRS, the reverse of kNfceProprio: a state missing here uses
// its own authorizer, one missing there goes to SVRS.
constexpr std::string_view kNfeSvrs[] = {"AC", "AL", "AP", "CE", "DF", "ES", "PA", "PB",
                                         "PI", "RJ", "RN", "RO", "RR", "SC", "SE", "TO"};

// The pointer refers to the shared static tables, so callers must not free it, and they test for
// null before use.
const Tabela* TabelaDoModelo(std::string_view mod) {
  const Tabelas& t = TabelasDeEnderecos();
  if (mod == "65") return &t.nfce;
  if (mod == "55") return &t.nfe;
  if (mod == "57" || mod == "67") return &t.cte;
  if (mod == "58") return &t.mdfe;
  return nullptr;
}

}  // namespace

std::string Autorizador(std::string_view uf, std::string_view servico, std::string_view mod,
                        bool contingencia) {
  if (mod == "57" || mod == "67") {
    // National services are decided before contingency, since they go to "AN" either way.
    if (servico == "CTeDistribuicaoDFe") return "AN";
    // Unlike NF-e below, a text that is no state still gets "SVC-RS" here.
    if (contingencia) return Em(uf, kContingenciaAn) ? "SVC-SP" : "SVC-RS";
    if (Em(uf, kCteProprio)) return std::string(uf);
    if (Em(uf, kCteSvsp)) return "SVSP";
    return "SVRS";
  }
  if (servico == "NFeDistribuicaoDFe" || servico == "RecepcaoEventoManifesto") return "AN";
  // The model is not looked at, so "65" also gets a contingency name: SP gives "SVC-AN".
  if (contingencia) {
    if (Em(uf, kContingenciaAn)) return "SVC-AN";
    if (Em(uf, kContingenciaRs)) return "SVC-RS";
    return "";
  }
  if (mod == "65") {
    if (Em(uf, kNfceProprio)) return std::string(uf);
    return "SVRS";
  }
  if (Em(uf, kNfeSvrs)) return "SVRS";
  if (uf == "MA") return "SVAN";
  // The text is not checked: "XY" comes back as "XY" and the table lookup then finds nothing.
  return std::string(uf);
}

std::string AcaoDoServico(std::string_view servico) {
  for (const auto& [chave, acao] : kAcoes) {
    if (chave == servico) return std::string(acao);
  }
  return "";
}

std::string TrocaHost(std::string_view endereco, std::string_view host) {
  if (endereco.empty() || host.empty()) return std::string(endereco);
  size_t fim = endereco.find_first_of("/?");
  std::string out(host);
  if (fim != std::string_view::npos) out += endereco.substr(fim);
  return out;
}

std::optional<EntradaWs> EntradaDaTabela(std::string_view mod, std::string_view autorizador,
                                         std::string_view servico) {
  const Tabela* tabela = TabelaDoModelo(mod);
  if (tabela == nullptr) return std::nullopt;
  // The map's std::less<> comparator lets find take a string_view without building a string.
  auto a = tabela->find(autorizador);
  if (a == tabela->end()) return std::nullopt;
  auto s = a->second.find(servico);
  if (s == a->second.end()) return std::nullopt;
  return s->second;
}

std::vector<std::string> ServicosDaTabela(std::string_view mod, std::string_view autorizador) {
  std::vector<std::string> out;
  const Tabela* tabela = TabelaDoModelo(mod);
  if (tabela == nullptr) return out;
  auto a = tabela->find(autorizador);
  if (a == tabela->end()) return out;
  for (const auto& [servico, entrada] : a->second) out.push_back(servico);
  return out;
}

WebService GetWebService(std::string_view uf, std::string_view tp_amb, std::string_view servico,
                         std::string_view mod, bool contingencia, std::string_view host) {
  // Every MDF-e goes to one shared authorizer.
  std::string autorizador = mod == "58" ? "" : Autorizador(uf, servico, mod, contingencia);
  WebService ws;
  if (auto e = EntradaDaTabela(mod, autorizador, servico)) {
    ws.Url = TrocaHost(tp_amb == "2" ? e->Homologacao : e->Producao, host);
    ws.Versao = e->Versao;
  }
  // The scheme is added after the host swap, because TrocaHost would stop at its slashes.
  ws.Url = "https://" + ws.Url;
  ws.CUF = GetcUF(uf);
  // The action does not depend on the address, so it is filled in even when no entry was found.
  ws.Acao = AcaoDoServico(servico);
  if (mod == "57" || mod == "67")
    ws.AcaoNamespace = "http://www.portalfiscal.inf.br/cte/wsdl/" + ws.Acao;
  return ws;
}

}  // namespace dv::dfeutil
