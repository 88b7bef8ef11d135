/*
 * Checks the choice of authorizer, the complete address record, the content of the built-in tables
 * and the host replacement. The authorizer cases exercise compiled-in rules alone, while most of
 * the others read the real embedded JSON, so a change of address, version or service list there
 * may need the same change here. The table tests go through ServicosDaTabela and EntradaDaTabela,
 * the latter being the lookup that GetWebService itself uses.
 */
#include "apps/dfe/dfecomponent/dfeutil/webservice.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "apps/app/config/config.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "gtest/gtest.h"

namespace dv::dfeutil {
namespace {

// One row per branch of the choice. The same state can move with the model: PE is its own
// authorizer for "55" and goes to SVRS for "65".
TEST(WebServiceTest, AutorizadorPorModeloServicoEContingencia) {
  struct Caso {
    std::string uf, servico, mod;
    bool contingencia;
    std::string esperado;
  };
  // The distribution and Manifesto rows with contingency set prove that national services win over
  // it. "XY" and "X" pin down how unknown states differ: NF-e contingency gives an empty name,
  // CT-e contingency gives "SVC-RS".
  for (const Caso& c : std::vector<Caso>{
           {"MA", "NfeAutorizacao", "55", false, "SVAN"},
           {"CE", "NfeAutorizacao", "55", false, "SVRS"},
           {"BA", "NfeAutorizacao", "55", false, "BA"},
           {"PE", "NfeAutorizacao", "55", false, "PE"},
           {"BA", "NfeAutorizacao", "65", false, "SVRS"},
           {"PE", "NfeAutorizacao", "65", false, "SVRS"},
           {"GO", "NfeAutorizacao", "65", false, "GO"},
           {"XY", "NfeAutorizacao", "55", false, "XY"},  // a text that is no UF stays itself
           {"SP", "NfeAutorizacao", "55", true, "SVC-AN"},
           {"PR", "NfeAutorizacao", "55", true, "SVC-RS"},
           {"XY", "NfeAutorizacao", "55", true, ""},
           {"SP", "NfeAutorizacao", "65", true, "SVC-AN"},
           {"SP", "NFeDistribuicaoDFe", "55", false, "AN"},
           {"PR", "NFeDistribuicaoDFe", "55", true, "AN"},
           {"RJ", "RecepcaoEventoManifesto", "65", true, "AN"},
           {"SP", "CTeDistribuicaoDFe", "57", true, "AN"},
           {"MG", "CTeRecepcaoSinc", "57", false, "MG"},
           {"AP", "CTeRecepcaoSinc", "67", false, "SVSP"},
           {"CE", "CTeRecepcaoSinc", "57", false, "SVRS"},
           {"SP", "CTeRecepcaoSinc", "57", true, "SVC-SP"},
           {"BA", "CTeRecepcaoSinc", "57", true, "SVC-RS"},
           {"X", "CTeRecepcaoSinc", "57", true, "SVC-RS"},
       }) {
    EXPECT_EQ(Autorizador(c.uf, c.servico, c.mod, c.contingencia), c.esperado)
        << c.uf << " " << c.servico << " " << c.mod << " " << c.contingencia;
  }
}

// Follows a request through the whole chain. For SP, "2" and NfeAutorizacao the authorizer is SP,
// its homologation column gives the address, the version is 4.00, the state code 35 and the action
// NFeAutorizacao4.
TEST(WebServiceTest, EnderecoVersaoCodigoEAcao) {
  struct Caso {
    std::string uf, amb, servico, mod;
    bool contingencia;
    std::string url, versao;
    int cuf;
    std::string acao, ns;
  };
  // The two environments differ only in the host, so a swapped column shows up as the wrong one of
  // these two texts.
  const std::string sp_h = "https://homologacao.nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx";
  const std::string sp_p = "https://nfe.fazenda.sp.gov.br/ws/nfeautorizacao4.asmx";
  for (const Caso& c : std::vector<Caso>{
           {"SP", "2", "NfeAutorizacao", "55", false, sp_h, "4.00", 35, "NFeAutorizacao4", ""},
           {"SP", "1", "NfeAutorizacao", "55", false, sp_p, "4.00", 35, "NFeAutorizacao4", ""},
           // Only "2" reads homologation, an empty code included.
           {"SP", "", "NfeAutorizacao", "55", false, sp_p, "4.00", 35, "NFeAutorizacao4", ""},
           {"SP", "3", "NfeAutorizacao", "55", false, sp_p, "4.00", 35, "NFeAutorizacao4", ""},
           // No authorizer, no contingency authorizer for NFC-e, unknown model or key.
           {"XY", "2", "NfeAutorizacao", "55", true, "https://", "", 0, "NFeAutorizacao4", ""},
           {"SP", "2", "NfeAutorizacao", "65", true, "https://", "", 35, "NFeAutorizacao4", ""},
           {"SP", "2", "NfeAutorizacao", "99", false, "https://", "", 35, "NFeAutorizacao4", ""},
           {"SP", "2", "Xpto", "55", false, "https://", "", 35, "", ""},
           // Entries present with empty addresses keep their version.
           {"SP", "1", "NfeDownloadNF", "55", false, "https://", "4.00", 35, "NfeDownloadNF", ""},
           // Absent services of the NFC-e table.
           {"GO", "1", "RecepcaoEvento", "65", false, "https://", "", 52, "NFeRecepcaoEvento4", ""},
           {"SP", "1", "NfeRetAutorizacao", "65", false, "https://", "", 35, "NFeRetAutorizacao4",
            ""},
           {"SP", "2", "NFeDistribuicaoDFe", "55", false,
            "https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx", "1.00",
            35, "NFeDistribuicaoDFe", ""},
           {"SP", "1", "RecepcaoEventoManifesto", "55", false,
            "https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx", "4.00", 35,
            "NFeRecepcaoEvento4", ""},
           // MDF-e reads its one table whatever the UF.
           {"XY", "1", "MDFeStatusServico", "58", false,
            "https://mdfe.svrs.rs.gov.br/ws/MDFeStatusServico/MDFeStatusServico.asmx", "3.00", 0,
            "MDFeStatusServico", ""},
           {"RS", "2", "CTeRecepcaoSinc", "57", false,
            "https://cte-homologacao.svrs.rs.gov.br/ws/CTeRecepcaoSincV4/CTeRecepcaoSincV4.asmx",
            "4.00", 43, "CTeRecepcaoSincV4",
            "http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoSincV4"},
       }) {
    // The host argument is left out, so its empty default keeps the addresses as they stand in the
    // table.
    WebService ws = GetWebService(c.uf, c.amb, c.servico, c.mod, c.contingencia);
    SCOPED_TRACE(c.uf + " " + c.amb + " " + c.servico + " " + c.mod);
    EXPECT_EQ(ws.Url, c.url);
    EXPECT_EQ(ws.Versao, c.versao);
    EXPECT_EQ(ws.CUF, c.cuf);
    EXPECT_EQ(ws.Acao, c.acao);
    EXPECT_EQ(ws.AcaoNamespace, c.ns);
  }
}

// Which services each authorizer holds, with the versions and the entries
// left without an address.
TEST(WebServiceTest, TabelasTemAsEntradasPublicadas) {
  // These are the seven services that most lists below start from, written in byte order, where
  // "consSitNFe" comes last because small letters sort after capitals.
  const std::vector<std::string> sete = {
      "NfeAutorizacao",   "NfeConsultaCadastro", "NfeInutilizacao", "NfeRetAutorizacao",
      "NfeStatusServico", "RecepcaoEvento",      "consSitNFe"};
  // Adds mais, removes menos and sorts, because ServicosDaTabela returns keys in map order and the
  // vectors are compared element by element. For "65" and GO: six services plus
  // NfeConsultaCadastro minus RecepcaoEvento leaves six.
  auto com = [](std::vector<std::string> base, std::vector<std::string> mais,
                std::vector<std::string> menos = {}) {
    for (auto& m : mais) base.push_back(m);
    for (auto& m : menos) base.erase(std::remove(base.begin(), base.end(), m), base.end());
    std::sort(base.begin(), base.end());
    return base;
  };
  struct Caso {
    std::string mod, autorizador;
    std::vector<std::string> servicos;
  };
  // The base without the taxpayer registry service, which the contingency authorizers do not hold.
  const std::vector<std::string> seis = com(sete, {}, {"NfeConsultaCadastro"});
  // The MDF-e row uses the authorizer "", the single key under which that table is stored.
  for (const Caso& c : std::vector<Caso>{
           {"55", "AM", com(sete, {"NfeConsultaDest", "NfeDownloadNF"})},
           {"55", "BA", com(sete, {"NfeDownloadNF"})},
           {"55", "PR", com(sete, {"NfeDownloadNF"})},
           {"55", "RS", com(sete, {"NfeConsultaDest", "NfeDownloadNF"})},
           {"55", "SP", com(sete, {"NfeConsultaDest", "NfeDownloadNF"})},
           {"55", "SVAN", com(sete, {"NfeDownloadNF"})},
           {"55", "SVRS", com(sete, {"NfeConsultaDest", "NfeDownloadNF"})},
           {"55", "SVC-AN", com(seis, {"NfeDownloadNF"})},
           {"55", "SVC-RS", seis},
           {"55", "AN",
            com({}, {"RecepcaoEvento", "NFeDistribuicaoDFe", "NfeConsultaDest", "NfeDownloadNF",
                     "RecepcaoEventoManifesto"})},
           {"65", "MT", seis},
           {"65", "GO", com(seis, {"NfeConsultaCadastro"}, {"RecepcaoEvento"})},
           {"65", "MS", com(seis, {"NfeConsultaCadastro"}, {"consSitNFe"})},
           {"65", "SP", com(seis, {"NfeConsultaCadastro"}, {"NfeRetAutorizacao"})},
           {"65", "SVRS", com(seis, {"NfeConsultaCadastro", "NfeConsultaDest", "NfeDownloadNF"})},
           {"65", "AN",
            com({}, {"RecepcaoEvento", "NFeDistribuicaoDFe", "NfeConsultaDest", "NfeDownloadNF"})},
           {"57", "SVSP",
            com({}, {"CTeStatusServico", "CTeConsulta", "CTeRecepcaoEvento", "CTeRecepcaoOS",
                     "CTeRecepcaoSinc", "CTeRecepcaoGTVe", "CTeRecepcaoSimp"})},
           {"57", "AN", {"CTeDistribuicaoDFe"}},
           {"58", "",
            com({}, {"MDFeRecepcao", "MDFeRetRecepcao", "MDFeRecepcaoEvento", "MDFeConsulta",
                     "MDFeStatusServico", "MDFeConsNaoEnc"})},
       }) {
    // Comparing whole lists means that a service added to the JSON by mistake fails just like a
    // missing one.
    EXPECT_EQ(ServicosDaTabela(c.mod, c.autorizador), c.servicos) << c.mod << " " << c.autorizador;
  }

  // vazio marks an entry that exists with a version but has no address in either environment.
  struct Versao {
    std::string mod, autorizador, servico, versao;
    bool vazio;
  };
  // Versions are compared as text, so "1.0" and "1.00" are different values. They also depend on
  // the authorizer: NfeDownloadNF is "1.0" at RS and "3.10" at SVAN.
  for (const Versao& v : std::vector<Versao>{
           {"55", "RS", "NfeConsultaDest", "1.01", false},
           {"55", "RS", "NfeDownloadNF", "1.0", false},
           {"55", "SVAN", "NfeConsultaCadastro", "3.10", false},
           {"55", "SVAN", "NfeDownloadNF", "3.10", false},
           {"55", "SVRS", "NfeDownloadNF", "3.10", false},
           {"55", "SVRS", "NfeConsultaDest", "4.00", true},
           {"55", "AM", "NfeConsultaDest", "4.00", true},
           {"55", "AN", "RecepcaoEvento", "1.00", false},
           {"55", "AN", "NFeDistribuicaoDFe", "1.00", false},
           {"55", "AN", "NfeConsultaDest", "2.00", false},
           {"55", "AN", "NfeDownloadNF", "3.10", false},
           {"55", "AN", "RecepcaoEventoManifesto", "4.00", false},
           {"65", "SVRS", "NfeConsultaCadastro", "2.00", false},
           {"65", "SVRS", "NfeDownloadNF", "1.00", false},
           {"65", "AN", "NfeConsultaDest", "3.10", false},
           {"57", "AN", "CTeDistribuicaoDFe", "1.00", false},
           {"58", "", "MDFeConsNaoEnc", "3.00", false},
       }) {
    auto e = EntradaDaTabela(v.mod, v.autorizador, v.servico);
    // Stops the test here, since the checks below read through the optional.
    ASSERT_TRUE(e.has_value()) << v.autorizador << " " << v.servico;
    EXPECT_EQ(e->Versao, v.versao) << v.autorizador << " " << v.servico;
    // One flag covers both columns, so an entry with an address in only one environment would
    // fail.
    EXPECT_EQ(e->Producao.empty(), v.vazio) << v.autorizador << " " << v.servico;
    EXPECT_EQ(e->Homologacao.empty(), v.vazio) << v.autorizador << " " << v.servico;
  }

  // Shared addresses: one registry address in both environments, the
  // contingency authorizers at their hosts' addresses.
  for (const auto& [mod, autorizador, servico] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"55", "RS", "NfeConsultaCadastro"}, {"65", "SVRS", "NfeConsultaCadastro"}}) {
    auto e = EntradaDaTabela(mod, autorizador, servico);
    ASSERT_TRUE(e.has_value());
    // Both environments share one address here, so a homologation request for this service reaches
    // the same place as a production one.
    EXPECT_EQ(e->Homologacao, e->Producao) << autorizador;
  }
  // RS and SVRS must also agree with each other; a change to one entry has to be made in the
  // other.
  EXPECT_EQ(EntradaDaTabela("55", "RS", "NfeConsultaCadastro")->Producao,
            EntradaDaTabela("55", "SVRS", "NfeConsultaCadastro")->Producao);
  // Runs over the six services because SVC-RS holds no registry entry. Each contingency authorizer
  // must repeat the addresses of its regular counterpart in both environments: SVC-AN those of
  // SVAN, SVC-RS those of SVRS.
  for (const std::string& s : seis) {
    for (const auto& [contingencia, dono] :
         std::vector<std::pair<std::string, std::string>>{{"SVC-AN", "SVAN"}, {"SVC-RS", "SVRS"}}) {
      auto a = EntradaDaTabela("55", contingencia, s), b = EntradaDaTabela("55", dono, s);
      ASSERT_TRUE(a && b) << contingencia << " " << s;
      EXPECT_EQ(a->Producao, b->Producao) << contingencia << " " << s;
      EXPECT_EQ(a->Homologacao, b->Homologacao) << contingencia << " " << s;
    }
  }
  // The service list of RS drives the loop, and the results are read without a check, so all the
  // authorizers named here must hold every service that RS has. Only the production addresses are
  // compared.
  for (const std::string& s : ServicosDaTabela("57", "RS")) {
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"RS", "SVRS"}, {"RS", "SVC-RS"}, {"SP", "SVSP"}, {"SP", "SVC-SP"}}) {
      EXPECT_EQ(EntradaDaTabela("57", a, s)->Producao, EntradaDaTabela("57", b, s)->Producao);
    }
  }
  // For these states the NFC-e table repeats the registry address of the NF-e table, so both
  // copies have to change together.
  for (const auto& [nfce, nfe] :
       std::vector<std::pair<std::string, std::string>>{{"GO", "GO"}, {"MS", "MS"}, {"SP", "SP"}}) {
    EXPECT_EQ(EntradaDaTabela("65", nfce, "NfeConsultaCadastro")->Producao,
              EntradaDaTabela("55", nfe, "NfeConsultaCadastro")->Producao);
  }
}

TEST(WebServiceTest, EnderecosSemEsquema) {
  for (std::string mod : {"55", "65", "57", "58"}) {
    // Combinations that do not exist return an empty list and are skipped, so the full cross
    // product needs no exceptions. The name "" matters for the MDF-e table.
    for (std::string autorizador : {"", "AM", "BA", "GO", "MG", "MS", "MT", "PE", "PR", "RS", "SP",
                                    "SVAN", "SVRS", "SVSP", "SVC-AN", "SVC-RS", "SVC-SP", "AN"}) {
      for (const std::string& s : ServicosDaTabela(mod, autorizador)) {
        auto e = EntradaDaTabela(mod, autorizador, s);
        for (const std::string& endereco : {e->Homologacao, e->Producao}) {
          EXPECT_FALSE(absl::StrContains(endereco, "://")) << endereco;
          EXPECT_FALSE(absl::StrContains(endereco, " ")) << endereco;
        }
      }
    }
  }
}

// Tests the replacement first on its own and then through the setting, so that the key name, the
// configuration reader and the final URL are checked together.
TEST(WebServiceTest, HostDaConfiguracaoTrocaTodoEnderecoComHost) {
  struct Caso {
    std::string endereco, host, esperado;
  };
  // The port belongs to the replacement text. An address without a path becomes the bare new host,
  // and one with only a query keeps it: "nfe.sefaz.x?wsdl" gives "h:1?wsdl".
  for (const Caso& c : std::vector<Caso>{
           {"nfe.sefaz.x/ws/a.asmx", "127.0.0.1:8443", "127.0.0.1:8443/ws/a.asmx"},
           {"nfe.sefaz.x/nfe/services/A4?wsdl", "127.0.0.1:1", "127.0.0.1:1/nfe/services/A4?wsdl"},
           {"nfe.sefaz.x?wsdl", "h:1", "h:1?wsdl"},
           {"nfe.sefaz.x", "h:1", "h:1"},
           {"", "h:1", ""},
           {"nfe.sefaz.x/a", "", "nfe.sefaz.x/a"},
       }) {
    EXPECT_EQ(TrocaHost(c.endereco, c.host), c.esperado);
  }

  config::ConfigModel cfg;
  cfg.SetText("dfe.sefaz.host", "127.0.0.1:9443");
  // Reading the host through the configuration type, not straight from the key, shows that the
  // setting really arrives there.
  const std::string host = ConfiguracaoSefazDe(cfg).host;
  // The state's host gives way to the local one, while the path, and the query in the GO case,
  // stay as in the table.
  EXPECT_EQ(GetWebService("SP", "2", "NfeAutorizacao", "55", false, host).Url,
            "https://127.0.0.1:9443/ws/nfeautorizacao4.asmx");
  EXPECT_EQ(GetWebService("GO", "1", "consSitNFe", "55", false, host).Url,
            "https://127.0.0.1:9443/nfe/services/NFeConsultaProtocolo4?wsdl");
  // This entry has no address, so even a configured host must not turn it into a URL that points
  // at a server.
  EXPECT_EQ(GetWebService("SP", "1", "NfeDownloadNF", "55", false, host).Url, "https://");
}

}  // namespace
}  // namespace dv::dfeutil
