// The note services' requests against the stand-in authority: what each
// sends (ids, templates, signatures, addresses) and how its answer is read.
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/time/clock.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"
#include "apps/dfe/dfecomponent/nfexml/testing/esquema.h"
#include "apps/dfe/dfecomponent/sefaz/consultas.h"
#include "apps/dfe/dfecomponent/sefaz/manifestacao.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_fixture.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "base/metrics.h"
#include "tests/support/referencia_fiscal.h"

namespace dv::dfecomponent::testing {
namespace {

using dfeutil::AttributeText;
using dfeutil::ChildElement;
using dfeutil::ChildPath;
using dfeutil::ElementText;

// Pasted right after a root element's name in the simulated answers and in the expected requests.
// The tests compare whole messages as strings, so its spelling and its place before the other
// attributes count.
const std::string kNs = R"(xmlns="http://www.portalfiscal.inf.br/nfe")";

// The 43 digits read as state 35, year and month 2612, the CNPJ, model 65, series 001, number
// 000000123, emission type 1 and code 00000042. The check digit is computed and appended, which
// makes 44.
std::string Chave() {
  const std::string k43 = "3526121234567800019565001000000123100000042";
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// An NFC-e of São Paulo in homologation.
NFe Nfce() {
  // The note is built without a signature or QR code, because the sending call adds both. Its
  // fields have to agree with the digits of Chave(): changing the state, date, model, series,
  // number or code here means changing them there too.
  NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 35;
  i.Ide.CNF = "00000042";
  i.Ide.NatOp = "VENDA AO CONSUMIDOR";
  i.Ide.Mod = "65";
  i.Ide.Serie = 1;
  i.Ide.NNF = 123;
  i.Ide.ChNFe = Chave();
  // Position 43, counted from zero, is the last of the 44 digits, so the check digit comes from
  // the key and can't drift from it.
  i.Ide.CDV = Chave().substr(43);
  // December 2026, to match the 2612 inside the key.
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 17, 9, 15, 0), FusoBRT());
  i.Ide.TpNF = "1";
  i.Ide.IdDest = "1";
  i.Ide.CMunFG = "3550308";
  i.Ide.TpImp = "4";
  i.Ide.TpEmis = "1";
  i.Ide.TpAmb = "2";
  i.Ide.FinNFe = "1";
  i.Ide.IndFinal = "1";
  i.Ide.IndPres = "1";
  i.Ide.ProcEmi = "0";
  i.Ide.VerProc = "2.416";
  i.Emit.CNPJ = kCnpjDaEmpresa;
  i.Emit.XNome = "EMPRESA TESTE LTDA";
  i.Emit.EnderEmit = {"RUA DAS FLORES", "10",   "",       "CENTRO", "3550308", "SAO PAULO", "SP",
                      "01001000",       "1058", "BRASIL", ""};
  i.Emit.IE = "111111111111";
  i.Emit.CRT = "1";
  Det d;
  d.Prod.CProd = "7";
  d.Prod.CEAN = "SEM GTIN";
  // The wording that notes in homologation carry as the description of their first item.
  d.Prod.XProd = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
  d.Prod.NCM = "21069090";
  d.Prod.CFOP = "5102";
  d.Prod.UCom = "UN";
  // 2 units at 4.5 give the 9 that is repeated in the product value, both totals and the payment.
  // Change them together, or the note stops adding up.
  d.Prod.QCom = 2;
  d.Prod.VUnCom = 4.5;
  d.Prod.VProd = 9;
  d.Prod.CEANTrib = "SEM GTIN";
  d.Prod.UTrib = "UN";
  d.Prod.QTrib = 2;
  d.Prod.VUnTrib = 4.5;
  // The company's CRT is 1, the simplified tax regime, so the ICMS goes in a CSOSN group and not
  // in a CST one.
  d.Imposto.ICMS.ICMSSN102.Orig = "0";
  d.Imposto.ICMS.ICMSSN102.CSOSN = "102";
  d.Imposto.PIS.PISNT.CST = "07";
  d.Imposto.COFINS.COFINSNT.CST = "07";
  i.Det.push_back(d);
  i.Total.ICMSTot.VProd = 9;
  i.Total.ICMSTot.VNF = 9;
  i.Transp.ModFrete = "9";
  DetPag p;
  p.TPag = "01";
  p.VPag = 9;
  i.Pag.DetPag.push_back(p);
  return n;
}

// The result for one note, as it is nested inside the answers to a lote, a receipt query and a key
// query. It declares no namespace and takes that of the element around it. The reason text stays
// the same whatever `cstat` is.
std::string Protocolo(int cstat) {
  return absl::StrCat(R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb>)",
                      "<verAplic>SP_NFCE_PL_009_V400</verAplic><chNFe>", Chave(),
                      "</chNFe><dhRecbto>2026-12-17T09:15:02-03:00</dhRecbto>",
                      "<nProt>135260000000042</nProt><digVal>YWJj</digVal><cStat>", cstat,
                      "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>");
}

// `cstat` is the result of the lote, not of the note. `dentro` goes in at the end: a protocol when
// the lote was processed at once, an `infRec` when only a receipt was given, or nothing when the
// lote was rejected. The reason is a plain "Resultado N", which a test can replace by a real
// wording.
std::string RespostaDoLote(int cstat, const std::string& dentro) {
  return absl::StrCat("<retEnviNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb>)",
                      "<verAplic>SP_NFCE_PL_009_V400</verAplic><cStat>", cstat,
                      "</cStat><xMotivo>Resultado ", cstat,
                      "</xMotivo><cUF>35</cUF><dhRecbto>2026-12-17T09:15:01-03:00</dhRecbto>",
                      dentro, "</retEnviNFe>");
}

// Two results at two levels: the lote is answered with 128 every time, and `cstat_evento` is that
// of the event inside it. The event type is fixed at 110111, so this answer doesn't echo the type
// sent; the tests check the type in the request.
std::string RespostaDoEvento(int cstat_evento) {
  return absl::StrCat("<retEnvEvento ", kNs, R"( versao="1.00"><idLote>1</idLote>)",
                      "<tpAmb>2</tpAmb><verAplic>SP_EVENTOS</verAplic><cOrgao>35</cOrgao>",
                      "<cStat>128</cStat><xMotivo>Lote de Evento Processado</xMotivo>",
                      R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb>)",
                      "<verAplic>SP_EVENTOS</verAplic><cOrgao>35</cOrgao><cStat>", cstat_evento,
                      "</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>",
                      Chave(), "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>",
                      "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>",
                      "<nProt>135260000000099</nProt></infEvento></retEvento></retEnvEvento>");
}

// The last part of the request's SOAP action ("NFeAutorizacao4").
std::string Acao(const RequisicaoRecebida& r) {
  // What follows the last slash is kept. Without a slash, rfind gives npos, npos + 1 wraps to 0
  // and the whole text is returned.
  std::string acao = r.Cabecalho("SOAPAction");
  return acao.substr(acao.rfind('/') + 1);
}

// The message of the last request, parsed.
class Mensagem {
 public:
  // Takes the message out of the SOAP envelope, keeps its text and parses it. A parse failure is
  // recorded with the whole body, but the constructor can't stop the test, so the object then
  // stays without a document.
  explicit Mensagem(const RequisicaoRecebida& r) : texto(MensagemDoEnvelope(r.Corpo)) {
    auto d = dfeutil::ParseXml(texto);
    EXPECT_TRUE(d.ok()) << d.status() << "\n" << r.Corpo;
    // Only a good result is moved from; taking the value of a failed StatusOr would abort the
    // whole test program.
    if (d.ok()) doc_ = std::move(*d);
  }
  // The node belongs to `doc_`. This pointer, and those reached from it, are valid only while the
  // Mensagem lives, so it has to be a named variable and not a temporary.
  xmlNode* Raiz() const { return doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr; }
  // The path starts below the root: "infInut/ano" is the `ano` inside the root's `infInut` child.
  std::string Texto(std::string_view caminho) const {
    return ElementText(ChildPath(Raiz(), caminho));
  }
  // The text as it was sent, for comparisons that have to be exact to the character.
  std::string texto;

 private:
  // Stays null when the text didn't parse, and Raiz() then returns null.
  dfeutil::XmlDocPtr doc_;
};

// Names of the direct child elements in document order, without text nodes or grandchildren. The
// fiscal schemas fix the order of elements, so comparing this list catches a field that is
// missing, extra or out of place. A null node gives an empty list.
std::vector<std::string> Filhos(xmlNode* n) {
  std::vector<std::string> nomes;
  for (xmlNode* c = n ? n->children : nullptr; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE) nomes.emplace_back(reinterpret_cast<const char*>(c->name));
  return nomes;
}

// Each test first sets the answer with Responde, then calls the service, and last inspects the
// result and the requests kept in Recebidas. That list grows with each request during a test:
// back() is the latest one, and an unchanged size shows that nothing was sent.
class RequisicoesTest : public SefazFixture {};

// The synchronous path: the lote's answer already brings the note's protocol, and the signed note
// and that protocol are then joined into the `nfeProc`.
TEST_F(RequisicoesTest, LoteProcessadoDaNotaAoNfeProc) {
  DV_EXIGE_REFERENCIA_FISCAL();
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    // 104 says that the lote was processed and 100 that the note in it was authorized. The two
    // codes are checked separately below, since a processed lote can still hold a rejected note.
    return RespostaSimulada{200, RespostaNfe(Acao(r), RespostaDoLote(104, Protocolo(100)))};
  });
  std::vector<NFe> notas{Nfce()};
  RetEnviNFe ret;
  // "1522" is the lote's id and 1 asks for a synchronous answer; both are read back from
  // LoteEnviado below.
  ASSERT_EQ(NFeEnviaLote(cliente_, Background(), "1522", 1, notas, ret), absl::OkStatus());
  EXPECT_EQ(ret.CStat, 104);
  EXPECT_EQ(ret.ProtNFe.InfProt.CStat, 100);
  EXPECT_EQ(ret.ProtNFe.InfProt.NProt, "135260000000042");
  EXPECT_EQ(ret.ProtNFe.InfProt.ChNFe, Chave());
  // In this result XmlEnviado holds the authority's answer. The text that was sent is found in the
  // note's Xml.
  EXPECT_TRUE(absl::StartsWith(ret.XmlEnviado, "<retEnviNFe "));

  // The first note keeps the signed lote, the very text the authority got.
  ASSERT_TRUE(absl::StartsWith(notas[0].Xml, "<enviNFe " + kNs)) << notas[0].Xml;
  EXPECT_TRUE(absl::StrContains(notas[0].Xml, "<Signature"));
  EXPECT_TRUE(absl::StrContains(notas[0].Xml, "<infNFeSupl><qrCode>"));
  // The CSC goes into the QR code only through a hash. The value itself must not appear in the
  // message.
  EXPECT_FALSE(absl::StrContains(notas[0].Xml, cliente_.Csc));
  EXPECT_EQ(ValidaXsd(notas[0].Xml, "PL_009_V4", "enviNFe_v4.00.xsd"), absl::OkStatus());
  auto recebidas = sefaz_->Recebidas();
  ASSERT_EQ(recebidas.size(), 1u);
  // Compared as text and not as XML: the signature covers the content as written, so a stored copy
  // that was serialized again could stop matching it.
  EXPECT_EQ(MensagemDoEnvelope(recebidas[0].Corpo), notas[0].Xml);
  EXPECT_EQ(recebidas[0].Alvo, "/ws/NFeAutorizacao4.asmx");  // São Paulo's NFC-e service
  EXPECT_EQ(ret.LoteEnviado.IdLote, "1522");
  EXPECT_EQ(ret.LoteEnviado.IndSinc, 1);
  ASSERT_EQ(ret.LoteEnviado.NFe.size(), 1u);
  EXPECT_EQ(ret.LoteEnviado.NFe[0].Xml, notas[0].Xml);

  // The protocol is written again from the fields that were read, not cut out of the answer.
  const std::string protocolo = GetXml(ret.ProtNFe);
  auto proc = NFeMontaNFeProc(notas[0].Xml, protocolo);
  ASSERT_TRUE(proc.ok()) << proc.status();
  // The note is cut out by hand to get the expected text. "<enviNFe" doesn't contain "<NFe", so
  // the search lands on the note itself, and 6 is the length of "</NFe>".
  const size_t ini = notas[0].Xml.rfind("<NFe"), fim = notas[0].Xml.rfind("</NFe>") + 6;
  EXPECT_EQ(*proc, absl::StrCat(R"(<nfeProc versao="4.00" )", kNs, ">",
                                notas[0].Xml.substr(ini, fim - ini), protocolo, "</nfeProc>"));

  // A lote without notes and a text without a note are refused before anything is sent.
  std::vector<NFe> nenhuma;
  RetEnviNFe vazio;
  EXPECT_EQ(NFeEnviaLote(cliente_, Background(), "1523", 1, nenhuma, vazio).code(),
            absl::StatusCode::kInvalidArgument);
  // Still the single request from the first call, so the empty lote never reached the network.
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
  EXPECT_FALSE(NFeMontaNFeProc("<enviNFe/>", protocolo).ok());
}

// The asynchronous path: the lote is only received, with a receipt number, and a second call asks
// for the result by that number.
TEST_F(RequisicoesTest, LoteRecebidoEConsultaDoRecibo) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    // One handler serves both calls and tells them apart by the SOAP action: the lote gets a
    // receipt, and the other request gets the processed result.
    if (Acao(r) == "NFeAutorizacao4")
      return RespostaSimulada{
          200, RespostaNfe(Acao(r), RespostaDoLote(103,
                                                   "<infRec><nRec>351000000012345"
                                                   "</nRec><tMed>1</tMed></infRec>"))};
    return RespostaSimulada{
        200, RespostaNfe(Acao(r),
                         absl::StrCat("<retConsReciNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb>)",
                                      "<verAplic>SP</verAplic><nRec>351000000012345</nRec>"
                                      "<cStat>104</cStat><xMotivo>Lote processado</xMotivo>"
                                      "<cUF>35</cUF>",
                                      Protocolo(100), "</retConsReciNFe>"))};
  });
  std::vector<NFe> notas{Nfce()};
  RetEnviNFe ret;
  // 0 asks for asynchronous processing. Code 103 means that the lote was received, so there is no
  // protocol to read yet.
  ASSERT_EQ(NFeEnviaLote(cliente_, Background(), "7", 0, notas, ret), absl::OkStatus());
  EXPECT_EQ(ret.CStat, 103);
  EXPECT_EQ(ret.InfRec.NRec, "351000000012345");
  EXPECT_EQ(ret.InfRec.TMed, 1);

  // Only the receipt number of the first answer is carried over to the second call.
  RetConsReciNFe recibo;
  ASSERT_EQ(NFeConsultaRecibo(cliente_, ret.InfRec.NRec, recibo), absl::OkStatus());
  EXPECT_EQ(recibo.CStat, 104);
  EXPECT_EQ(recibo.ProtNFe.InfProt.CStat, 100);
  auto recebidas = sefaz_->Recebidas();
  // An ASSERT, because the lines below index the second request.
  ASSERT_EQ(recebidas.size(), 2u);
  // The receipt query goes through the NF-e table whatever the lote's model.
  EXPECT_EQ(recebidas[1].Alvo, "/ws/nferetautorizacao4.asmx");
  EXPECT_EQ(Acao(recebidas[1]), "NFeRetAutorizacao4");
  // The whole message is compared, which also shows that the receipt query goes out without a
  // signature.
  EXPECT_EQ(
      MensagemDoEnvelope(recebidas[1].Corpo),
      absl::StrCat("<consReciNFe ", kNs,
                   R"( versao="4.00"><tpAmb>2</tpAmb><nRec>351000000012345</nRec></consReciNFe>)"));
}

// A rejection for a malformed message is reported to the caller as an ordinary answer, and it also
// leaves an error in the log with the request, so that the cause can be found.
TEST_F(RequisicoesTest, RejeicaoDeSchemaSoEntraNoLog) {
  // The plain reason "Resultado 225" is replaced by the wording of a schema rejection, which is
  // expected in the log line below.
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    return RespostaSimulada{
        200, RespostaNfe(Acao(r), absl::StrReplaceAll(
                                      RespostaDoLote(225, ""),
                                      {{"Resultado 225", "Rejeicao: Falha no Schema XML"}}))};
  });
  // Created before the send, so that what is logged during the call can be read from it
  // afterwards.
  LinhasDeLog log;
  std::vector<NFe> notas{Nfce()};
  RetEnviNFe ret;
  // OK here means that the authority answered, not that it accepted the lote. Callers have to look
  // at CStat to learn the outcome.
  ASSERT_EQ(NFeEnviaLote(cliente_, Background(), "1", 1, notas, ret), absl::OkStatus());
  EXPECT_EQ(ret.CStat, 225);
  // The note keeps the signed text even though it was rejected, unlike in a send that gets no
  // valid answer.
  EXPECT_FALSE(notas[0].Xml.empty());
  const std::string linhas = log.Texto();
  EXPECT_TRUE(
      absl::StrContains(linhas, "error SEFAZ rejeitou por falha de schema XML (geracao incorreta)"))
      << linhas;
  EXPECT_TRUE(absl::StrContains(linhas, "cStat=225")) << linhas;
  EXPECT_TRUE(absl::StrContains(linhas, "xMotivo=\"Rejeicao: Falha no Schema XML\"")) << linhas;
  EXPECT_TRUE(absl::StrContains(linhas, "xmlRequest=\"<enviNFe")) << linhas;
  // Secrets never reach a log line.
  EXPECT_FALSE(absl::StrContains(linhas, kSenhaDoCertificado));
  // The log carries the full request, so this also guards against the CSC getting into the message
  // itself.
  EXPECT_FALSE(absl::StrContains(linhas, cliente_.Csc));
  EXPECT_FALSE(absl::StrContains(linhas, "PRIVATE KEY"));
}

// When the service is down the call fails, and the note must not look as if it had been sent: its
// Xml stays empty, so the lote can be sent again later.
TEST_F(RequisicoesTest, LoteSemRespostaFicaParaDepois) {
  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{503, "<html>Service Unavailable</html>", "text/html"};
  });
  std::vector<NFe> notas{Nfce()};
  RetEnviNFe ret;
  absl::Status s = NFeEnviaLote(cliente_, Background(), "1", 1, notas, ret);
  ASSERT_FALSE(s.ok());
  // Callers tell an unavailable authority from other errors through this function, so the status
  // returned for a 503 has to be one that it recognizes.
  EXPECT_TRUE(dfeutil::SefazForaAr(s)) << s;
  // The body is kept even on failure, though it isn't XML, which leaves something to diagnose
  // from.
  EXPECT_EQ(ret.XmlEnviado, "<html>Service Unavailable</html>");
  EXPECT_TRUE(notas[0].Xml.empty());
  EXPECT_TRUE(ret.LoteEnviado.NFe.empty());

  std::vector<NFe> nenhuma;
  EXPECT_EQ(NFeEnviaLote(cliente_, Background(), "1", 1, nenhuma, ret).code(),
            absl::StatusCode::kInvalidArgument);
  // One request in all: the failed send wasn't repeated within the call, and the empty lote was
  // refused before sending.
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
}

// One function sends both kinds of cancellation. The key of a replacement note decides which:
// empty gives 110111, filled gives 110112 with its extra fields.
TEST_F(RequisicoesTest, CancelamentoESubstituicao) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), RespostaDoEvento(135))};
  });
  // The note that replaces the cancelled one: same company and series, number 124 instead of 123.
  const std::string chave_ref = "35261212345678000195650010000001241000000435";
  // `detalhe` lists the children expected in `detEvento`, in order, so a field of the other kind
  // of event would make the comparison fail.
  struct Caso {
    std::string ref, tipo, descricao;
    std::vector<std::string> detalhe;
  };
  for (const Caso& c : std::vector<Caso>{
           {"", "110111", "Cancelamento", {"descEvento", "nProt", "xJust"}},
           {chave_ref,
            "110112",
            "Cancelamento por substituicao",
            {"descEvento", "cOrgaoAutor", "tpAutor", "verAplic", "nProt", "xJust", "chNFeRef"}},
       }) {
    SCOPED_TRACE(c.tipo);
    eventos::EventoNFe evento;
    evento.InfEvento.CNPJ = kCnpjDaEmpresa;
    evento.InfEvento.ChNFe = Chave();
    evento.InfEvento.NSeqEvento = 3;  // always sent as 1
    evento.InfEvento.COrgao = 91;     // always the client's UF
    evento.InfEvento.DetEvento.NProt = "135260000000042";
    // The & and the angle brackets have to be escaped in the request. If they weren't, the message
    // wouldn't parse or the text would read back changed.
    evento.InfEvento.DetEvento.XJust = "Cliente desistiu da compra & pediu <estorno>";
    evento.InfEvento.DetEvento.ChNFeRef = c.ref;
    eventos::RetEnvEvento ret;
    ASSERT_EQ(NFeCancelamento(cliente_, evento, "65", ret), absl::OkStatus());
    EXPECT_EQ(ret.CStat, 128);
    // 128 above is the result of the lote; 135 is that of the event, and it is the one that says
    // whether the event was registered.
    EXPECT_EQ(ret.RetEvento.InfEvento.CStat, 135);
    EXPECT_EQ(ret.RetEvento.InfEvento.NProt, "135260000000099");
    // As with the lote, XmlEnviado holds the answer here; the manifest calls put the request in
    // the field of the same name.
    EXPECT_TRUE(absl::StartsWith(ret.XmlEnviado, "<retEnvEvento "));

    // The previous case's request is still in the list, so the last one is taken.
    const RequisicaoRecebida r = sefaz_->Recebidas().back();
    EXPECT_EQ(r.Alvo, "/ws/NFeRecepcaoEvento4.asmx");
    EXPECT_EQ(Acao(r), "NFeRecepcaoEvento4");
    Mensagem m(r);
    // "ID", the six digits of the type, the 44 of the key and the sequence in two digits: 54
    // characters in all.
    const std::string id = "ID" + c.tipo + Chave() + "01";
    EXPECT_EQ(m.Texto("idLote"), "1");
    xmlNode* inf = ChildPath(m.Raiz(), "evento/infEvento");
    ASSERT_NE(inf, nullptr);
    EXPECT_EQ(AttributeText(inf, "Id"), id);
    EXPECT_EQ(Filhos(inf),
              (std::vector<std::string>{"cOrgao", "tpAmb", "CNPJ", "chNFe", "dhEvento", "tpEvento",
                                        "nSeqEvento", "verEvento", "detEvento"}));
    EXPECT_EQ(ElementText(ChildElement(inf, "cOrgao")), "35");
    EXPECT_EQ(ElementText(ChildElement(inf, "tpAmb")), "2");
    EXPECT_EQ(ElementText(ChildElement(inf, "nSeqEvento")), "1");
    EXPECT_EQ(ElementText(ChildElement(inf, "tpEvento")), c.tipo);
    // regex_match has to match the whole text, so fractions of a second or an offset other than
    // -03:00 fail.
    EXPECT_TRUE(std::regex_match(ElementText(ChildElement(inf, "dhEvento")),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-03:00)")));
    xmlNode* det = ChildElement(inf, "detEvento");
    EXPECT_EQ(AttributeText(det, "versao"), "1.00");
    EXPECT_EQ(Filhos(det), c.detalhe);
    EXPECT_EQ(ElementText(ChildElement(det, "descEvento")), c.descricao);
    // The parser has already undone the escaping, so the text has to equal the original with its &
    // and brackets.
    EXPECT_EQ(ElementText(ChildElement(det, "xJust")), evento.InfEvento.DetEvento.XJust);
    // These fields exist only in the cancellation by substitution; for the common one, the list
    // compared above already shows that they are absent.
    if (!c.ref.empty()) {
      EXPECT_EQ(ElementText(ChildElement(det, "cOrgaoAutor")), "35");
      EXPECT_EQ(ElementText(ChildElement(det, "tpAutor")), "1");
      EXPECT_EQ(ElementText(ChildElement(det, "verAplic")), "1.100.100");
      EXPECT_EQ(ElementText(ChildElement(det, "chNFeRef")), c.ref);
    }
    xmlNode* assinatura = ChildPath(m.Raiz(), "evento/Signature");
    ASSERT_NE(assinatura, nullptr);
    // The signature names what it signs by this reference. If it differs from the Id of
    // `infEvento`, the signature doesn't point to the event.
    EXPECT_EQ(AttributeText(ChildPath(assinatura, "SignedInfo/Reference"), "URI"), "#" + id);
  }
}

// The four answers a recipient can give to a note. They share one path and differ in type,
// description and, for 210240 alone, the justification.
TEST_F(RequisicoesTest, ManifestacaoDoDestinatario) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), RespostaDoEvento(135))};
  });
  using Manifesto = std::function<absl::Status(eventos::RetEnvEvento&)>;
  // The lambdas in the table capture this by reference, so it has to outlive the loop that calls
  // them.
  const std::string chave = Chave();
  struct Caso {
    std::string tipo, descricao, justificativa;
    Manifesto envia;
  };
  const ClienteDfe& c0 = cliente_;
  for (const Caso& c : std::vector<Caso>{
           {"210210", "Ciencia da Operacao", "",
            [&](auto& ret) {
              return NFeManifestacaoCienciaOperacao(c0, kCnpjDaEmpresa, chave, ret);
            }},
           {"210200", "Confirmacao da Operacao", "",
            [&](auto& ret) { return NFeManifestacaoConfirmacao(c0, kCnpjDaEmpresa, chave, ret); }},
           {"210220", "Desconhecimento da Operacao", "",
            [&](auto& ret) {
              return NFeManifestacaoDesconhecimento(c0, kCnpjDaEmpresa, chave, ret);
            }},
           {"210240", "Operacao nao Realizada", "Mercadoria devolvida ao transportador",
            [&](auto& ret) {
              return NFeManifestacaoOperacaoNaoRealizada(
                  c0, kCnpjDaEmpresa, chave, "Mercadoria devolvida ao transportador", ret);
            }},
       }) {
    SCOPED_TRACE(c.tipo);
    // The counter is read for this exact set of attributes, so each value has to equal the one
    // recorded by the send. The state is "Nacional" and not SP, because the event goes to the
    // national service.
    const metrics::Attributes atributos{{"uf", "Nacional"},
                                        {"documento", "NF-e"},
                                        {"servico", "Manifestação"},
                                        {"ambiente", "homologacao"},
                                        {"resultado", "respondeu"}};
    // The meter is global and may already hold counts from other cases or tests, so the test
    // checks the increase and not an absolute value.
    const int64_t antes =
        metrics::GlobalMeter().FindCounter(dfeutil::kMetricaEnvios)->Value(atributos);
    eventos::RetEnvEvento ret;
    ASSERT_EQ(c.envia(ret), absl::OkStatus());
    EXPECT_EQ(ret.RetEvento.InfEvento.CStat, 135);
    // Here XmlEnviado is the signed request, and the answer comes in XmlRecebido.
    EXPECT_TRUE(absl::StrContains(ret.XmlEnviado, "<Signature"));
    EXPECT_TRUE(absl::StartsWith(ret.XmlRecebido, "<retEnvEvento "));
    EXPECT_EQ(metrics::GlobalMeter().FindCounter(dfeutil::kMetricaEnvios)->Value(atributos),
              antes + 1);
    const RequisicaoRecebida r = sefaz_->Recebidas().back();
    EXPECT_EQ(r.Alvo, "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");  // the national service
    Mensagem m(r);
    EXPECT_EQ(m.texto, ret.XmlEnviado);
    xmlNode* inf = ChildPath(m.Raiz(), "evento/infEvento");
    // The sequence is 01 for each of the four types.
    EXPECT_EQ(AttributeText(inf, "Id"), "ID" + c.tipo + chave + "01");
    EXPECT_EQ(ElementText(ChildElement(inf, "cOrgao")), "91");
    EXPECT_EQ(ElementText(ChildElement(inf, "CNPJ")), kCnpjDaEmpresa);
    EXPECT_EQ(ElementText(ChildPath(inf, "detEvento/descEvento")), c.descricao);
    // Three cases expect an empty text, so a justification sent with the wrong type of event would
    // show here.
    EXPECT_EQ(ElementText(ChildPath(inf, "detEvento/xJust")), c.justificativa);
  }
}

// The general event call, below the cancellation and manifest ones: here the caller gives the type
// and sequence, and the test shows which given values are kept and which are replaced.
TEST_F(RequisicoesTest, EventoGenericoTipoSequenciaECorrecao) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), RespostaDoEvento(135))};
  });
  auto cliente = eventos::NewService("SP", "2", config_);
  ASSERT_TRUE(cliente.ok());
  // The client is made by hand, so its certificate is loaded here, before any event is sent.
  ASSERT_EQ(cliente->LoadCertificado(pfx_, kSenhaDoCertificado), absl::OkStatus());
  // `descricao_dada` is what the caller gives and `descricao` what has to be sent. `fim_do_id` is
  // the sequence as it closes the Id.
  struct Caso {
    std::string tipo, descricao_dada, descricao, alvo, fim_do_id;
    int sequencia;
    std::string correcao;
  };
  // For a known type the description given is ignored ("qualquer" becomes "Carta de Correcao") or
  // filled in when empty; the unknown 999999 keeps the caller's own. Sequence 2 becomes "02", 12
  // stays "12" and 0 is sent as 1.
  for (const Caso& c : std::vector<Caso>{
           {"110110", "qualquer", "Carta de Correcao", "/ws/nferecepcaoevento4.asmx", "02", 2,
            "Endereco de entrega: Rua B, 20"},
           {"999999", "Evento de teste", "Evento de teste", "/ws/nferecepcaoevento4.asmx", "12", 12,
            ""},
           {"110111", "", "Cancelamento", "/ws/nferecepcaoevento4.asmx", "01", 0, ""},
       }) {
    SCOPED_TRACE(c.tipo);
    eventos::EventoNFe evento;
    evento.InfEvento.CPF = "12345678909";
    evento.InfEvento.ChNFe = Chave();
    evento.InfEvento.NSeqEvento = c.sequencia;
    evento.InfEvento.DetEvento.DescEvento = c.descricao_dada;
    evento.InfEvento.DetEvento.XCorrecao = c.correcao;
    eventos::RetEnvEvento ret;
    ASSERT_EQ(eventos::EnviaEvento(*cliente, c.tipo, evento, "55", ret), absl::OkStatus());
    // The call writes the Id into the caller's event, so the caller can store the same Id that was
    // sent.
    EXPECT_EQ(evento.InfEvento.Id, "ID" + c.tipo + Chave() + c.fim_do_id);
    const RequisicaoRecebida r = sefaz_->Recebidas().back();
    // Model 55 goes to the NF-e address; the cancellation test, with model 65, reaches the NFC-e
    // one for the same service.
    EXPECT_EQ(r.Alvo, c.alvo);
    Mensagem m(r);
    xmlNode* inf = ChildPath(m.Raiz(), "evento/infEvento");
    EXPECT_EQ(AttributeText(inf, "Id"), evento.InfEvento.Id);
    EXPECT_EQ(ElementText(ChildElement(inf, "CPF")), "12345678909");
    // With a CPF given, the CNPJ element is left out altogether and not sent empty.
    EXPECT_EQ(ChildElement(inf, "CNPJ"), nullptr);
    EXPECT_EQ(ElementText(ChildPath(inf, "detEvento/descEvento")), c.descricao);
    EXPECT_EQ(ElementText(ChildPath(inf, "detEvento/xCorrecao")), c.correcao);
    // Two booleans are compared: the legal text on the use of the correction must be there when a
    // correction is given and absent otherwise, so both directions are checked for each case.
    EXPECT_EQ(absl::StartsWith(ElementText(ChildPath(inf, "detEvento/xCondUso")),
                               "A Carta de Correção é disciplinada pelo § 1º-A do art. 7º do "
                               "Convênio S/N, de 15 de dezembro de 1970"),
              !c.correcao.empty());
  }
}

// Voids a range of unused numbers. The answer is fixed, so the effect of each year given is
// checked in the request.
TEST_F(RequisicoesTest, InutilizacaoDeNumeros) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    return RespostaSimulada{
        200,
        RespostaNfe(
            Acao(r),
            absl::StrCat("<retInutNFe ", kNs, R"( versao="4.00"><infInut Id="ID135260000000077">)",
                         "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>102</cStat>",
                         "<xMotivo>Inutilizacao de numero homologado</xMotivo>",
                         "<cUF>35</cUF><ano>25</ano><CNPJ>", kCnpjDaEmpresa,
                         "</CNPJ><mod>65</mod><serie>1</serie><nNFIni>10</nNFIni>",
                         "<nNFFin>12</nNFFin><dhRecbto>2025-06-01T10:00:00-03:00",
                         "</dhRecbto><nProt>135250000000077</nProt></infInut>", "</retInutNFe>"))};
  });
  // The year in two digits, taken in the machine's local time zone: 2026 gives "26".
  const std::string ano_corrente =
      absl::StrCat(absl::ToCivilYear(absl::Now(), absl::LocalTimeZone()).year() - 2000);
  struct Caso {
    int ano;
    std::string ano_enviado;
  };
  // A full year and a two-digit one both go out as "25", and 0 stands for the current year.
  for (const Caso& c : std::vector<Caso>{{2025, "25"}, {25, "25"}, {0, ano_corrente}}) {
    SCOPED_TRACE(c.ano);
    EnviInutilizacao pedido;
    pedido.Ano = c.ano;
    pedido.CNPJ = kCnpjDaEmpresa;
    pedido.Mod = "65";
    pedido.Serie = 1;
    pedido.NNFIni = 10;
    pedido.NNFFin = 12;
    pedido.XJust = "Falha no sistema & numeracao <pulada>";
    RetInutilizacao ret;
    ASSERT_EQ(NFeInutilizacao(cliente_, pedido, ret), absl::OkStatus());
    // State 35, the year, the CNPJ, then model 65, series 001 and the first and last numbers in
    // nine digits each: 000000010 and 000000012. For 2025 the Id starts with "ID3525".
    const std::string id =
        absl::StrCat("ID35", c.ano_enviado, kCnpjDaEmpresa, "65001000000010000000012");
    EXPECT_EQ(pedido.Id, id);
    EXPECT_EQ(ret.InfInut.CStat, 102);
    EXPECT_EQ(ret.InfInut.NProt, "135250000000077");

    const RequisicaoRecebida r = sefaz_->Recebidas().back();
    EXPECT_EQ(r.Alvo, "/ws/NFeInutilizacao4.asmx");
    EXPECT_EQ(Acao(r), "NFeInutilizacao4");
    Mensagem m(r);
    EXPECT_EQ(m.texto, ret.XmlEnviado);
    xmlNode* inf = ChildElement(m.Raiz(), "infInut");
    EXPECT_EQ(AttributeText(inf, "Id"), id);
    EXPECT_EQ(Filhos(inf), (std::vector<std::string>{"tpAmb", "xServ", "cUF", "ano", "CNPJ", "mod",
                                                     "serie", "nNFIni", "nNFFin", "xJust"}));
    EXPECT_EQ(m.Texto("infInut/xServ"), "INUTILIZAR");
    EXPECT_EQ(m.Texto("infInut/ano"), c.ano_enviado);
    // The series and numbers are padded with zeros only inside the Id; in their own elements they
    // go out as plain numbers.
    EXPECT_EQ(m.Texto("infInut/serie"), "1");
    EXPECT_EQ(m.Texto("infInut/nNFIni"), "10");
    EXPECT_EQ(m.Texto("infInut/xJust"), pedido.XJust);
    EXPECT_EQ(AttributeText(ChildPath(m.Raiz(), "Signature/SignedInfo/Reference"), "URI"),
              "#" + id);

    auto proc = NFeMontaInutilizacaoProc(ret.XmlEnviado, ret.XmlRetornado);
    ASSERT_TRUE(proc.ok());
    // Both texts are joined unchanged, the signed request first and then the answer.
    EXPECT_EQ(*proc, absl::StrCat(R"(<procInutNFe versao="4.00" )", kNs, ">", ret.XmlEnviado,
                                  ret.XmlRetornado, "</procInutNFe>"));
  }
}

// Asks for the state of a note by its key. The model given picks the service address, and the
// result keeps both the fields read and the text of the answer.
TEST_F(RequisicoesTest, ConsultaDoProtocolo) {
  const std::string resposta = absl::StrCat(
      "<retConsSitNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
      "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo><cUF>35</cUF>",
      "<dhRecbto>2026-12-17T10:00:00-03:00</dhRecbto><chNFe>", Chave(), "</chNFe>", Protocolo(100),
      "</retConsSitNFe>");
  sefaz_->Responde([&resposta](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), resposta)};
  });
  RetConsSitNFe ret;
  ASSERT_EQ(NFeConsultaProtocolo(cliente_, Background(), Chave(), "65", ret), absl::OkStatus());
  EXPECT_EQ(ret.CStat, 100);
  EXPECT_EQ(ret.ChNFe, Chave());
  EXPECT_EQ(ret.ProtNFe.InfProt.NProt, "135260000000042");
  // The message is taken out of the SOAP envelope and otherwise left as it came.
  EXPECT_EQ(ret.Xml, resposta);
  const RequisicaoRecebida r = sefaz_->Recebidas().back();
  EXPECT_EQ(r.Alvo, "/ws/NFeConsultaProtocolo4.asmx");
  // The query is compared whole: it has no signature.
  EXPECT_EQ(MensagemDoEnvelope(r.Corpo),
            absl::StrCat("<consSitNFe ", kNs,
                         R"( versao="4.00"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>)",
                         Chave(), "</chNFe></consSitNFe>"));
}

// The status query is a free function that takes its connection and options as arguments. It
// leaves the counter of sends alone and separates two failures: an answer that can't be read, and
// no valid answer at all.
TEST_F(RequisicoesTest, StatusDoServicoSemLogNemMetrica) {
  const std::string ret107 = absl::StrCat(
      "<retConsStatServ ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
      "<cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF>",
      "<dhRecbto>2026-12-17T10:00:00-03:00</dhRecbto><tMed>1</tMed></retConsStatServ>");
  // The handler captures this by reference, so assigning to it later changes the answer without
  // setting a new handler.
  std::string resposta = ret107;
  sefaz_->Responde([&resposta](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), resposta)};
  });
  // Reads the counter for the attributes a status query would have if it were counted, so an
  // unchanged value shows that it isn't.
  auto total = [] {
    return metrics::GlobalMeter()
        .FindCounter(dfeutil::kMetricaEnvios)
        ->Value({{"uf", "SP"},
                 {"documento", "NFC-e"},
                 {"servico", "Status do serviço"},
                 {"ambiente", "homologacao"},
                 {"resultado", "respondeu"}});
  };
  const int64_t antes = total();
  // Options change the HTTP request before it goes out; the added header has to reach the server
  // in both cases.
  const std::vector<dfeutil::OpcaoRequisicao> opcoes{
      [](dfeutil::RequisicaoHttp& r) { r.Cabecalhos.emplace_back("X-Teste", "sim"); }};
  struct Caso {
    std::string mod, alvo, acao, mensagem;
  };
  // Model 58 is the MDF-e, with its own namespace, version 3.00 and no `cUF`. Its SOAP action
  // still has the NF-e prefix, which is why the whole action is compared here and not just its
  // last part.
  for (
      const Caso& c : std::vector<Caso>{
          {"65", "/ws/NFeStatusServico4.asmx",
           "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4",
           absl::StrCat(
               "<consStatServ ", kNs,
               R"( versao="4.00"><tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>)")},
          {"58", "/ws/MDFeStatusServico/MDFeStatusServico.asmx",
           "http://www.portalfiscal.inf.br/nfe/wsdl/MDFeStatusServico",
           R"(<consStatServMDFe xmlns="http://www.portalfiscal.inf.br/mdfe" versao="3.00"><tpAmb>2</tpAmb><xServ>STATUS</xServ></consStatServMDFe>)"},
      }) {
    SCOPED_TRACE(c.mod);
    RetConsStatServ ret;
    std::string corpo;
    ASSERT_EQ(ConsultaStatServ("SP", c.mod, "2", cliente_.Service.Http.get(), config_.host, opcoes,
                               ret, corpo),
              absl::OkStatus());
    EXPECT_EQ(ret.CStat, 107);
    EXPECT_EQ(corpo, ret107);
    const RequisicaoRecebida r = sefaz_->Recebidas().back();
    EXPECT_EQ(r.Alvo, c.alvo);
    EXPECT_EQ(r.Cabecalho("SOAPAction"), c.acao);
    EXPECT_EQ(r.Cabecalho("X-Teste"), "sim");
    // The element that wraps the message changes with the document too.
    const std::string dados = c.mod == "58" ? "mdfeDadosMsg" : "nfeDadosMsg";
    EXPECT_TRUE(absl::StrContains(r.Corpo, ">" + c.mensagem + "</" + dados + ">")) << r.Corpo;
  }
  // Read after both queries, so neither of them touched the counter.
  EXPECT_EQ(total(), antes);

  // A cStat that isn't a number makes the answer unreadable while it remains well-formed XML.
  resposta = absl::StrReplaceAll(ret107, {{"<cStat>107", "<cStat>x"}});
  RetConsStatServ ret;
  std::string corpo;
  absl::Status s =
      ConsultaStatServ("SP", "65", "2", cliente_.Service.Http.get(), config_.host, {}, ret, corpo);
  EXPECT_TRUE(absl::StartsWith(s.message(), "Erro na desserialização do arquivo XML: ")) << s;
  EXPECT_TRUE(absl::EndsWith(s.message(), ". Arquivo: " + resposta)) << s;
  // The body is handed back even though reading it failed, and the error message ends with it as
  // well.
  EXPECT_EQ(corpo, resposta);
  EXPECT_EQ(ret.CStat, 0);

  sefaz_->Responde([](const RequisicaoRecebida&) {
    return RespostaSimulada{503, "", "text/html"};
  });
  // `corpo` still holds the previous answer at this point, so finding it empty afterwards shows
  // that the call overwrites it.
  s = ConsultaStatServ("SP", "65", "2", cliente_.Service.Http.get(), config_.host, {}, ret, corpo);
  EXPECT_TRUE(absl::StartsWith(s.message(), "Erro na comunicação com a Sefaz. Detalhes: ")) << s;
  EXPECT_TRUE(corpo.empty());
}

// Packs in the reverse order of AbreDocZip: gzip first, then base64. The NSU is the same for each
// document, which does no harm because the DocZip struct reads only the schema attribute.
std::string DocZip(const std::string& schema, const std::string& xml) {
  return absl::StrCat(R"(<docZip NSU="000000000001235" schema=")", schema, R"(">)",
                      Base64(Gzip(xml)), "</docZip>");
}

// The sequence numbers come padded to 15 digits and are read as integers: 000000000001237 becomes
// 1237. Being below the maximum of 1240, it tells a caller that there is more to fetch.
std::string RetDist(const std::string& docs) {
  return absl::StrCat("<retDistDFeInt ", kNs, R"( versao="1.01"><tpAmb>2</tpAmb>)",
                      "<verAplic>1.5.11</verAplic><cStat>138</cStat>",
                      "<xMotivo>Documento(s) localizado(s)</xMotivo>",
                      "<dhResp>2026-12-17T10:00:00-03:00</dhResp><ultNSU>000000000001237</ultNSU>",
                      "<maxNSU>000000000001240</maxNSU><loteDistDFeInt>", docs,
                      "</loteDistDFeInt></retDistDFeInt>");
}

// One answer with three kinds of document, to show that the schema name decides what is read from
// each, and then the two ways of asking: after a sequence number and by key.
TEST_F(RequisicoesTest, DistribuicaoPorNsuEPorChave) {
  const std::string res_nfe =
      absl::StrCat("<resNFe ", kNs, R"( versao="1.01"><chNFe>)", Chave(),
                   "</chNFe><CNPJ>11222333000181</CNPJ><xNome>FORNECEDOR LTDA</xNome><IE>123</IE>",
                   "<dhEmi>2026-12-16T08:00:00-03:00</dhEmi><tpNF>1</tpNF><vNF>1500.25</vNF>",
                   "<digVal>YWJj</digVal><dhRecbto>2026-12-16T08:00:05-03:00</dhRecbto>",
                   "<nProt>135260000000001</nProt><cSitNFe>1</cSitNFe></resNFe>");
  // A full event, not a summary. Its ResEvento is filled from both halves: the justification comes
  // from `evento`, the event's name and protocol from `retEvento`.
  const std::string proc_evento = absl::StrCat(
      "<procEventoNFe ", kNs, R"( versao="1.00"><evento versao="1.00"><infEvento Id="x">)",
      "<cOrgao>91</cOrgao><tpAmb>2</tpAmb><CNPJ>", kCnpjDaEmpresa, "</CNPJ><chNFe>", Chave(),
      "</chNFe><dhEvento>2026-12-16T09:00:00-03:00</dhEvento><tpEvento>210240</tpEvento>",
      "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">",
      "<descEvento>Operacao nao Realizada</descEvento><xJust>Devolvida</xJust></detEvento>",
      "</infEvento></evento><retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb>",
      "<cOrgao>91</cOrgao><cStat>135</cStat><xMotivo>ok</xMotivo><chNFe>", Chave(),
      "</chNFe><tpEvento>210240</tpEvento><xEvento>Operacao nao Realizada</xEvento>",
      "<nSeqEvento>1</nSeqEvento><dhRegEvento>2026-12-16T09:00:03-03:00</dhRegEvento>",
      "<nProt>891260000000001</nProt></infEvento></retEvento></procEventoNFe>");
  // A full note is only unpacked; nothing is read from it into the summaries.
  const std::string proc_nfe = "<nfeProc " + kNs + R"( versao="4.00"><NFe/></nfeProc>)";
  std::string docs = DocZip("resNFe_v1.01.xsd", res_nfe) +
                     DocZip("procEventoNFe_v1.00.xsd", proc_evento) +
                     DocZip("procNFe_v4.00.xsd", proc_nfe);
  sefaz_->Responde([&docs](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RespostaDistribuicao(RetDist(docs))};
  });

  NfeDistDFeInteresseResult ret;
  // 1234 is the last number already received. It goes out in 15 digits, as 000000000001234.
  ASSERT_EQ(NFeDownloadConsultaNotas(cliente_, kCnpjDaEmpresa, 1234, ret), absl::OkStatus());
  const RetDistDFeInt& d = ret.RetDistDFeInt;
  EXPECT_EQ(d.CStat, 138);
  EXPECT_EQ(d.UltNSU, 1237);
  EXPECT_EQ(d.MaxNSU, 1240);
  ASSERT_EQ(d.LoteDistDFeInt.DocZip.size(), 3u);
  // Refers into `ret`, which the second call below fills again, so it must not be used after that
  // call.
  const auto& doc = d.LoteDistDFeInt.DocZip;
  EXPECT_EQ(doc[0].Xml, res_nfe);
  EXPECT_EQ(doc[0].ResNFe.ChNFe, Chave());
  EXPECT_EQ(doc[0].ResNFe.XNome, "FORNECEDOR LTDA");
  EXPECT_DOUBLE_EQ(doc[0].ResNFe.VNF, 1500.25);
  EXPECT_EQ(doc[0].ResNFe.CSitNFe, 1);
  EXPECT_EQ(doc[1].Xml, proc_evento);
  EXPECT_EQ(doc[1].ResEvento.ChNFe, Chave());
  EXPECT_EQ(doc[1].ResEvento.TpEvento, "210240");
  EXPECT_EQ(doc[1].ResEvento.XJust, "Devolvida");
  EXPECT_EQ(doc[1].ResEvento.XEvento, "Operacao nao Realizada");
  EXPECT_EQ(doc[1].ResEvento.NProt, "891260000000001");
  // The event does carry a CNPJ, but it isn't copied to the summary made from a full event.
  EXPECT_TRUE(doc[1].ResEvento.CNPJ.empty());
  EXPECT_EQ(doc[2].Xml, proc_nfe);
  EXPECT_TRUE(doc[2].ResNFe.ChNFe.empty());
  EXPECT_TRUE(doc[2].ResEvento.ChNFe.empty());

  const RequisicaoRecebida r = sefaz_->Recebidas().back();
  EXPECT_EQ(r.Alvo, "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx");
  // This service has one more element around the message than the others, with its own namespace,
  // so the start of the body is checked as text.
  EXPECT_TRUE(absl::StrContains(
      r.Corpo,
      R"(<nfeDistDFeInteresse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe"><nfeDadosMsg><distDFeInt )"));
  EXPECT_EQ(ret.XmlEnviado,
            absl::StrCat(
                "<distDFeInt ", kNs,
                R"( versao="1.01"><tpAmb>2</tpAmb><cUFAutor>35</cUFAutor><CNPJ>)", kCnpjDaEmpresa,
                "</CNPJ><distNSU><ultNSU>000000000001234</ultNSU></distNSU></distDFeInt>"));
  EXPECT_EQ(MensagemDoEnvelope(r.Corpo), ret.XmlEnviado);

  // The same answer is served again; what matters here is the request, which has `consChNFe` with
  // the key in place of `distNSU`.
  ASSERT_EQ(NFeDownload(cliente_, kCnpjDaEmpresa, Chave(), ret), absl::OkStatus());
  EXPECT_EQ(ret.XmlEnviado,
            absl::StrCat("<distDFeInt ", kNs,
                         R"( versao="1.01"><tpAmb>2</tpAmb><cUFAutor>35</cUFAutor><CNPJ>)",
                         kCnpjDaEmpresa, "</CNPJ><consChNFe><chNFe>", Chave(),
                         "</chNFe></consChNFe></distDFeInt>"));
}

// The broken document sits between two good ones, to show exactly where the unpacking stops.
TEST_F(RequisicoesTest, DocZipQuebradoParaADistribuicao) {
  const std::string res = "<resNFe " + kNs + "><chNFe>" + Chave() + "</chNFe></resNFe>";
  struct Caso {
    std::string nome, segundo, erro;
  };
  // One case for each step of the unpacking: text that isn't base64, valid base64 that isn't gzip,
  // and a document that unpacks well but has a value that isn't a number.
  for (const Caso& c : std::vector<Caso>{
           {"base64", R"(<docZip schema="resNFe_v1.01.xsd">!!nao-e-base64!!</docZip>)",
            "erro ao decodificar o XML para base64 "},
           {"gzip", R"(<docZip schema="resNFe_v1.01.xsd">)" + Base64("nao e gzip") + "</docZip>",
            "erro ao tentar ler com gzip  "},
           {"resumo", DocZip("resNFe_v1.01.xsd", "<resNFe><vNF>muito</vNF></resNFe>"),
            "erro ao tentar fazer unMarshal da nota resumida para a estrutura ResNFe "},
       }) {
    SCOPED_TRACE(c.nome);
    std::string docs =
        DocZip("resNFe_v1.01.xsd", res) + c.segundo + DocZip("resNFe_v1.01.xsd", res);
    sefaz_->Responde([&docs](const RequisicaoRecebida&) {
      return RespostaSimulada{200, RespostaDistribuicao(RetDist(docs))};
    });
    NfeDistDFeInteresseResult ret;
    absl::Status s = NFeDownloadConsultaNotas(cliente_, kCnpjDaEmpresa, 1, ret);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(absl::StartsWith(s.message(), c.erro)) << s;
    const auto& doc = ret.RetDistDFeInt.LoteDistDFeInt.DocZip;
    // All three entries are there despite the error, because the answer is read in full before its
    // documents are unpacked one by one.
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0].Xml, res);  // the ones before stay filled
    EXPECT_EQ(doc[0].ResNFe.ChNFe, Chave());
    EXPECT_TRUE(doc[2].Xml.empty());  // the ones after are not
  }
}

// Production (`tp_amb` 1) is refused when the client is created, so no request can be made by
// mistake from a test or development machine. Both constructors, for notes and for events, have to
// apply the same rule.
TEST_F(RequisicoesTest, ClienteDeProducaoSoNoAmbienteProd) {
  const std::string recusa =
      "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
      "órgão autorizador. Altere o ambiente da empresa para homologação nas configurações do DF-e.";
  struct Caso {
    std::string env, tp_amb;
    bool aceito;
  };
  // Only "prod" opens production; an empty environment counts as not being production.
  // Homologation is accepted in each environment tried, "prod" included.
  for (const Caso& c : std::vector<Caso>{{"", "2", true},
                                         {"prod", "2", true},
                                         {"prod", "1", true},
                                         {"", "1", false},
                                         {"homolog", "1", false},
                                         {"dev", "1", false}}) {
    SCOPED_TRACE(c.env + " " + c.tp_amb);
    auto cfg = config::DecodeConfig("env: \"" + c.env + "\"\n");
    ASSERT_TRUE(cfg.ok());
    auto nota = NewService("SP", c.tp_amb, dfeutil::ConfiguracaoSefazDe(*cfg));
    auto evento = eventos::NewService("SP", c.tp_amb, dfeutil::ConfiguracaoSefazDe(*cfg));
    EXPECT_EQ(nota.ok(), c.aceito);
    EXPECT_EQ(evento.ok(), c.aceito);
    // The clients are read only when they were created; using the value of a failed StatusOr would
    // abort the test.
    if (c.aceito) {
      // The state's numeric code is derived from its abbreviation: "SP" gives 35.
      EXPECT_EQ(nota->Service.CUF, 35);
      EXPECT_EQ(nota->Service.TpAmb, c.tp_amb);
      EXPECT_EQ(evento->UF, "SP");
    } else {
      // The message is checked in full because it tells the user how to correct the company's
      // settings.
      EXPECT_EQ(nota.status().code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_EQ(nota.status().message(), recusa);
      EXPECT_EQ(evento.status().message(), recusa);
    }
  }
}

}  // namespace
}  // namespace dv::dfecomponent::testing
