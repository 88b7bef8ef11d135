// The SOAP envelope and the reading of answers, without a server; the
// exchanges themselves run against the stand-in authority (label "sefaz").
#include "apps/dfe/dfecomponent/dfeutil/soap.h"

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "gtest/gtest.h"

namespace dv::dfeutil {
namespace {

// The text holds entities and a double blank on purpose: a builder that parsed the message and
// wrote it out again could change them, and the substring check below would then fail. It has no
// XML declaration, so a test that needs one puts it in front.
const std::string kMensagem =
    R"(<consSitNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><tpAmb>2</tpAmb>)"
    R"(<xServ>CONSULTAR</xServ><xJust>Loja &quot;A&quot;  &lt;B&gt;</xJust></consSitNFe>)";

// Each envelope is checked twice: as text, to prove that the message's bytes are untouched, and as
// a parsed tree, to prove that the elements nest and carry the right namespaces.
TEST(SoapTest, EnvelopeDaFamiliaComMensagemIntacta) {
  struct Caso {
    std::string acao, cabecalho, dados, ns;
  };
  // The action alone decides the element names and the namespace. "CTeRecepcaoSincV4" must give
  // cteCabecMsg although its "e" is lower case, and an empty action falls back to the NF-e names
  // with a namespace that ends at "wsdl/".
  for (const Caso& c : std::vector<Caso>{
           {"NFeConsultaProtocolo4", "nfeCabecMsg", "nfeDadosMsg",
            "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4"},
           {"", "nfeCabecMsg", "nfeDadosMsg", "http://www.portalfiscal.inf.br/nfe/wsdl/"},
           {"CTeRecepcaoSincV4", "cteCabecMsg", "cteDadosMsg",
            "http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoSincV4"},
           {"MDFeStatusServico", "mdfeCabecMsg", "mdfeDadosMsg",
            "http://www.portalfiscal.inf.br/mdfe/wsdl/MDFeStatusServico"},
       }) {
    SCOPED_TRACE(c.acao);
    // The declaration in front of the message must not survive: XML allows one only at the very
    // start of a document, so a copy inside the body would make the envelope unreadable.
    auto env =
        MontaEnvelope(c.acao, 35, "4.00", R"(<?xml version="1.0" encoding="UTF-8"?>)" + kMensagem);
    ASSERT_TRUE(env.ok()) << env.status();
    // The message goes in byte for byte: entities, double blanks and all;
    // only its declaration is dropped.
    EXPECT_TRUE(absl::StrContains(
        *env, absl::StrCat("<", c.dados, " xmlns=\"", c.ns, "\">", kMensagem, "</", c.dados, ">")))
        << *env;
    // This covers the envelope's own start as well, so the POST body has no declaration at all.
    EXPECT_FALSE(absl::StrContains(*env, "<?xml"));
    auto doc = ParseXml(*env);
    ASSERT_TRUE(doc.ok()) << doc.status();
    xmlNode* raiz = xmlDocGetRootElement(doc->get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raiz->ns->href)),
              "http://www.w3.org/2003/05/soap-envelope");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raiz->ns->prefix)), "soap");
    xmlNode* cab = ChildPath(raiz, "Header/" + c.cabecalho);
    // A fatal check, because the lines below read through cab.
    ASSERT_NE(cab, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cab->ns->href)), c.ns);
    EXPECT_EQ(ElementText(ChildElement(cab, "cUF")), "35");
    EXPECT_EQ(ElementText(ChildElement(cab, "versaoDados")), "4.00");
    // cUF before versaoDados, nothing else.
    xmlNode* primeiro = cab->children;
    while (primeiro && primeiro->type != XML_ELEMENT_NODE) primeiro = primeiro->next;
    // The child list can also hold text nodes, so the loop above moves on to the first element
    // before the name is compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(primeiro->name)), "cUF");
    // Reading through the parser decodes the entities, so &quot;A&quot; comes back as "A" in plain
    // quotes, still followed by two blanks.
    EXPECT_EQ(ElementText(ChildPath(raiz, "Body/" + c.dados + "/consSitNFe/xJust")),
              "Loja \"A\"  <B>");
  }
}

// The distribution service takes one more wrapper: nfeDistDFeInteresse carries the namespace and
// nfeDadosMsg inherits it without an xmlns of its own. The header's versaoDados (1.00) comes from
// the argument and is independent of the message's own versao (1.01).
TEST(SoapTest, DistribuicaoEnvolveEmNfeDistDFeInteresse) {
  const std::string msg =
      R"(<distDFeInt xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.01"/>)";
  auto env = MontaEnvelope("NFeDistribuicaoDFe", 91, "1.00", msg);
  ASSERT_TRUE(env.ok()) << env.status();
  // Matching from the opening to the closing Body tag in one piece proves that nothing else stands
  // between the wrappers and the message.
  EXPECT_TRUE(absl::StrContains(
      *env,
      "<soap:Body><nfeDistDFeInteresse "
      "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><nfeDadosMsg>" +
          msg + "</nfeDadosMsg></nfeDistDFeInteresse></soap:Body>"))
      << *env;
  EXPECT_TRUE(absl::StrContains(
      *env,
      "<nfeCabecMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><cUF>91</"
      "cUF><versaoDados>1.00</versaoDados></nfeCabecMsg>"))
      << *env;
}

// Builds a minimal answer around corpo, which goes in unescaped, so a case can pass any markup.
// With prefixo "env" the root becomes env:Envelope, bound to the same namespace.
std::string Envelope(const std::string& corpo, const std::string& prefixo = "soap") {
  return "<" + prefixo + ":Envelope xmlns:" + prefixo +
         "=\"http://www.w3.org/2003/05/soap-envelope\"><" + prefixo + ":Body>" + corpo + "</" +
         prefixo + ":Body></" + prefixo + ":Envelope>";
}

// The result must be the raw bytes between the result element's tags, so &amp; and &gt; are
// expected back still escaped.
TEST(SoapTest, LeResultadoBrutoDaResposta) {
  const std::string ret =
      R"(<retConsSitNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)"
      R"(<cStat>100</cStat><xMotivo>Autorizado o uso &amp; "a &gt; b"</xMotivo></retConsSitNFe>)";
  const std::string ns =
      R"( xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4")";
  struct Caso {
    std::string nome, corpo, esperado;
  };
  // Prefixes of the envelope and of the result element do not matter, and an empty result element
  // is a success with empty text. The end of the start tag is not simply the first ">", nor the
  // end of the element the first closing tag in the text: attributes, comments and CDATA may
  // contain both. A result element in the Header is not taken.
  for (const Caso& c : std::vector<Caso>{
           {"simples", Envelope("<nfeResultMsg" + ns + ">" + ret + "</nfeResultMsg>"), ret},
           {"outro prefixo", Envelope("<nfeResultMsg" + ns + ">" + ret + "</nfeResultMsg>", "env"),
            ret},
           {"resultado prefixado",
            Envelope("<r:nfeResultMsg xmlns:r=\"urn:x\">" + ret + "</r:nfeResultMsg>"), ret},
           {"vazio", Envelope("<nfeResultMsg" + ns + "/>"), ""},
           {"atributo com >", Envelope("<nfeResultMsg a=\"x>y\">" + ret + "</nfeResultMsg>"), ret},
           {"comentario e CDATA com o fechamento",
            Envelope("<nfeResultMsg><!-- </nfeResultMsg> --><a><![CDATA[</nfeResultMsg>]]></a>"
                     "</nfeResultMsg>"),
            "<!-- </nfeResultMsg> --><a><![CDATA[</nfeResultMsg>]]></a>"},
           // nfeDistDFeInteresseResponse comes before nfeResultMsg in the list.
           {"ordem da lista",
            Envelope("<nfeResultMsg>a</nfeResultMsg><nfeDistDFeInteresseResponse><b/>"
                     "</nfeDistDFeInteresseResponse>"),
            "<b/>"},
           {"cabecalho antes do corpo",
            "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header>"
            "<nfeResultMsg>no cabecalho</nfeResultMsg></soap:Header><soap:Body><nfeResultMsg>"
            "certo</nfeResultMsg></soap:Body></soap:Envelope>",
            "certo"},
       }) {
    auto r = LeRespostaSoap(c.corpo);
    ASSERT_TRUE(r.ok()) << c.nome << ": " << r.status();
    EXPECT_EQ(*r, c.esperado) << c.nome;
  }
}

// The cases compare only the start of each message, since the rest may hold the body or the
// parser's own words. sem_resposta says whether the failure counts as "the authority did not
// answer".
TEST(SoapTest, RespostasSemResultado) {
  struct Caso {
    std::string nome, corpo, inicio;
    bool sem_resposta;
  };
  // Kept in a variable because it serves as the input and again inside the expected message, which
  // must quote the whole body.
  const std::string falha = Envelope(
      "<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code></soap:Fault>");
  // An envelope without a result counts as no answer, while a SOAP fault is an answer. Text that
  // is not XML is a reading error, and so is "<html/>", which is well formed but has another root.
  // "Service Unavailable" inside a page does not make it a network failure.
  for (const Caso& c : std::vector<Caso>{
           {"corpo vazio", Envelope(""), "SEFAZ respondeu sem resultado: ", true},
           {"sem Body", "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"/>",
            "SEFAZ respondeu sem resultado: ", true},
           {"elemento desconhecido", Envelope("<outraCoisa/>"),
            "SEFAZ respondeu sem resultado: ", true},
           {"falha SOAP", falha, "resposta SOAP sem resultado reconhecido: " + falha, false},
           {"nao XML", "<html><body>Service Unavailable",
            "Erro na desserialização do arquivo XML: ", false},
           {"texto", "erro interno", "Erro na desserialização do arquivo XML: ", false},
           {"outra raiz", "<html/>", "Erro na desserialização do arquivo XML: ", false},
       }) {
    auto r = LeRespostaSoap(c.corpo);
    ASSERT_FALSE(r.ok()) << c.nome;
    EXPECT_TRUE(absl::StartsWith(r.status().message(), c.inicio)) << c.nome << ": " << r.status();
    EXPECT_EQ(IsSefazOfflineErr(r.status()), c.sem_resposta) << c.nome;
    // Reading errors also end with the received body. Together with the prefix check this leaves
    // only the parser's explanation in the middle unchecked.
    if (absl::StartsWith(c.inicio, "Erro na desserialização")) {
      EXPECT_TRUE(absl::EndsWith(r.status().message(), ". Arquivo: " + c.corpo)) << c.nome;
    }
  }
}

// Whatever IsSefazOfflineErr accepts, SefazForaAr must accept too. The two differ in one row, the
// ready-made message for the user.
TEST(SoapTest, SemRespostaEForaDoAr) {
  const std::string fora = "Sefaz está fora do ar, tente novamente mais tarde!";
  // Wraps the error as a caller would, to show that the kind of failure is still recognised under
  // an outer message.
  auto comunicacao = [](absl::Status e) {
    return Wrap(e, "Erro na comunicação com a Sefaz. Detalhes");
  };
  struct Caso {
    std::string nome;
    absl::Status erro;
    bool sem_resposta, fora_do_ar;
  };
  // Failures are recognised by sentinel, by the deadline status code or by words in a plain
  // message. The ready-made message must match in its exact case, so the version with a small "s"
  // is refused. An answer that is too large is still an answer and gives false for both.
  for (const Caso& c : std::vector<Caso>{
           {"sem erro", absl::OkStatus(), false, false},
           {"tempo esgotado", comunicacao(ErrTempoEsgotado.Err("Operation timed out")), true, true},
           {"sem conexao", comunicacao(ErrSemConexao.Err("Could not resolve host: x")), true, true},
           {"prazo do contexto", absl::DeadlineExceededError("prazo"), true, true},
           {"sem resultado", comunicacao(ErrSemResultado.Err("<Envelope/>")), true, true},
           {"texto de rede", Error("read tcp: Connection reset by peer"), true, true},
           {"texto de tempo", Error("net/http: TLS handshake timeout"), true, true},
           {"texto fora do ar", Error(fora), false, true},
           {"fora do ar em minusculas", Error("sefaz está fora do ar, tente novamente mais tarde!"),
            false, false},
           {"resposta grande", ErrRespostaGrande.Err(), false, false},
           {"outra falha", Error("Erro ao carregar certificado/chave PEM"), false, false},
       }) {
    EXPECT_EQ(IsSefazOfflineErr(c.erro), c.sem_resposta) << c.nome;
    EXPECT_EQ(SefazForaAr(c.erro), c.fora_do_ar) << c.nome;
  }
}

}  // namespace
}  // namespace dv::dfeutil
