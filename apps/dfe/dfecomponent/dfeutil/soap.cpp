/*
 * Carries one message to a tax-authority web service and brings back the raw content of its
 * answer. Service::EnviarSefaz resolves the address and calls SendRequest, which wraps the message
 * with MontaEnvelope, posts it and has LeRespostaSoap cut the result out of the reply. The answer
 * is parsed to find the result element, then scanned again as text so that its bytes come back as
 * they were sent. Failures carry sentinels and an HTTP status payload, from which
 * IsSefazOfflineErr tells an unavailable service from other errors. The functions here keep no
 * state between calls.
 */
#include "apps/dfe/dfecomponent/dfeutil/soap.h"

#include <libxml/tree.h>

#include <functional>
#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/cord.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/dfe/dfecomponent/dfeutil/log_envio.h"
#include "apps/dfe/dfecomponent/dfeutil/service.h"
#include "apps/dfe/dfecomponent/dfeutil/xmldoc.h"
#include "base/strings.h"
#include "base/versao.h"
#include "tpl/render.h"

// Declared at global scope on purpose: inside dv::dfeutil the same line would name a different
// function.
const dv::file::EmbeddedFS& DfeutilTemplates();

namespace dv::dfeutil {

// ---------------------------------------------------------------- envelope data

struct Envelope {
  struct MsgCabecalho {
    int CUF = 0;
    std::string VersaoDados;
  };
  struct Cabecalho {
    MsgCabecalho NfeCabecMsg;
  };
  struct Dados {
    std::string Value;
  };
  struct Corpo {
    Dados NfeDadosMsg;
  };
  std::string SoapAction;
  Cabecalho Header;
  Corpo Body;
};

// The quoted names are the ones the record is exposed under for rendering, so a renamed member
// must keep its string or the templates must follow. Each nested struct needs its own description,
// because an outer one lists only its direct fields.
void DescribeRecord(tpl::Record<Envelope::MsgCabecalho>& r, const Envelope::MsgCabecalho*) {
  r.Field("CUF", &Envelope::MsgCabecalho::CUF)
      .Field("VersaoDados", &Envelope::MsgCabecalho::VersaoDados);
}
void DescribeRecord(tpl::Record<Envelope::Cabecalho>& r, const Envelope::Cabecalho*) {
  r.Field("NfeCabecMsg", &Envelope::Cabecalho::NfeCabecMsg);
}
void DescribeRecord(tpl::Record<Envelope::Dados>& r, const Envelope::Dados*) {
  r.Field("Value", &Envelope::Dados::Value);
}
void DescribeRecord(tpl::Record<Envelope::Corpo>& r, const Envelope::Corpo*) {
  r.Field("NfeDadosMsg", &Envelope::Corpo::NfeDadosMsg);
}
void DescribeRecord(tpl::Record<Envelope>& r, const Envelope*) {
  r.Field("SoapAction", &Envelope::SoapAction)
      .Field("Header", &Envelope::Header)
      .Field("Body", &Envelope::Body);
}

namespace {

// MontaEnvelope removes this exact text only; a declaration with other quotes or another encoding
// spelling would stay.
constexpr std::string_view kDeclaracaoXml = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Payload key under which ErroDeStatusHttp stores the status and StatusHttpDoErro finds it again.
constexpr std::string_view kPayloadStatusHttp = "dorvesta/sefaz/status-http";
// Stands for the message while the template is rendered and tidied: the
// message itself is signed and must reach the authority untouched.
constexpr std::string_view kMarcaDaMensagem = "DV-MENSAGEM-SOAP-5d1c0f";

// "prefixo%wsufixo": the wrapped error's code, payloads and sentinels kept.
absl::Status Envolve(const absl::Status& erro, std::string_view prefixo, std::string_view sufixo) {
  // Expects a failed `erro`: a status built with the OK code drops its message and ignores
  // payloads. Payloads do not come along with the code and message, hence the copy below.
  absl::Status out(erro.code(), absl::StrCat(ToAbsl(prefixo), erro.message(), ToAbsl(sufixo)));
  erro.ForEachPayload(
      [&out](absl::string_view url, const absl::Cord& payload) { out.SetPayload(url, payload); });
  return out;
}

// libxml2 keeps prefix and local name apart, while the text scan compares names as written, such
// as "soap:Body"; both sides must use this form.
std::string NomeQualificado(xmlNode* n) {
  std::string nome(reinterpret_cast<const char*>(n->name));
  if (n->ns != nullptr && n->ns->prefix != nullptr)
    return absl::StrCat(reinterpret_cast<const char*>(n->ns->prefix), ":", nome);
  return nome;
}

// Position just past the tag that starts at `i` ('<'), attribute values with
// '>' inside included; npos when unterminated.
size_t FimDaTag(std::string_view doc, size_t i) {
  // Holds the quote character that opened the current value, so the other kind of quote inside it
  // is plain text. For <a b="x>y"> the '>' at offset 7 is passed over and the result is 11.
  char aspa = 0;
  for (size_t j = i + 1; j < doc.size(); ++j) {
    char c = doc[j];
    if (aspa) {
      if (c == aspa) aspa = 0;
    } else if (c == '"' || c == '\'') {
      aspa = c;
    } else if (c == '>') {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// One start or end tag of a document.
struct Tag {
  // Offsets into the scanned document; `nome` is a view of it too, so the document must outlive
  // the tag.
  size_t inicio = 0, fim = 0;  // '<' and just past '>'
  std::string_view nome;       // qualified, as written
  bool fechamento = false;     // </nome>
  bool vazia = false;          // <nome/>
};

// The next start or end tag from `pos` on; comments, CDATA sections,
// declarations and processing instructions are skipped whole. Nullopt at
// the end or on unterminated markup.
std::optional<Tag> ProximaTag(std::string_view doc, size_t& pos) {
  while ((pos = doc.find('<', pos)) != std::string_view::npos) {
    // When the markup at `pos` opens with `abre`, moves `pos` past its `fecha`, or to npos if it
    // never closes, and returns true. This must come before FimDaTag, which would take an
    // apostrophe in a comment for the start of an attribute value.
    auto pula = [&](std::string_view abre, std::string_view fecha) {
      if (doc.substr(pos, abre.size()) != abre) return false;
      size_t k = doc.find(fecha, pos + abre.size());
      pos = k == std::string_view::npos ? k : k + fecha.size();
      return true;
    };
    if (pula("<!--", "-->") || pula("<![CDATA[", "]]>") || pula("<?", "?>")) {
      if (pos == std::string_view::npos) return std::nullopt;
      continue;
    }
    Tag t;
    t.inicio = pos;
    t.fim = FimDaTag(doc, pos);
    if (t.fim == std::string_view::npos) return std::nullopt;
    pos = t.fim;
    // Tested after the skips above because comments and CDATA sections also begin with "<!".
    if (doc[t.inicio + 1] == '!') continue;  // <!DOCTYPE ...>
    // Reading one character past '<' stays in range, since FimDaTag found a '>' after it. In
    // "</a:b >" the name starts two characters in and stops at the blank, giving "a:b".
    t.fechamento = doc[t.inicio + 1] == '/';
    t.vazia = !t.fechamento && doc[t.fim - 2] == '/';
    size_t n = t.inicio + (t.fechamento ? 2 : 1), f = n;
    while (f < t.fim && doc[f] != '>' && doc[f] != '/' && !absl::ascii_isspace(doc[f])) ++f;
    t.nome = doc.substr(n, f - n);
    return t;
  }
  return std::nullopt;
}

// The bytes between the start and end tags of the `ordem`-th element (from
// 0, in document order) named `nome` in a well-formed document.
std::optional<std::string_view> InteriorBruto(std::string_view doc, std::string_view nome,
                                              int ordem) {
  size_t pos = 0;
  std::optional<Tag> abre;
  while ((abre = ProximaTag(doc, pos))) {
    // The countdown runs only for start or empty tags of the right name, because && stops at the
    // first false test. With `ordem` 1, <r/><r>x</r> passes the first tag and stops at the second.
    if (!abre->fechamento && abre->nome == nome && ordem-- == 0) break;
  }
  if (!abre) return std::nullopt;
  // An empty element was found and has no content, which differs from nullopt, the answer for an
  // element that is absent or never closed.
  if (abre->vazia) return std::string_view();
  // Counts nested elements of the same name, so the matching end tag is the one that closes. In
  // <r><r>a</r></r> the depth goes 1, 2, 1, 0 and the result is "<r>a</r>".
  int profundidade = 1;
  while (auto t = ProximaTag(doc, pos)) {
    if (t->nome != nome || t->vazia) continue;
    profundidade += t->fechamento ? -1 : 1;
    if (profundidade == 0) return doc.substr(abre->fim, t->inicio - abre->fim);
  }
  return std::nullopt;
}

// How many elements named like `alvo` come before it in document order.
int OrdemNoDocumento(xmlNode* raiz, xmlNode* alvo, const std::string& nome) {
  int antes = 0;
  bool achou = false;
  // Visits a node before its children, the order in which start tags appear in the text, so the
  // count can serve as InteriorBruto's `ordem`. `achou` also ends the loops of the outer levels
  // once the target is met.
  std::function<void(xmlNode*)> visita = [&](xmlNode* n) {
    for (; n != nullptr && !achou; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      if (n == alvo) {
        achou = true;
        return;
      }
      if (NomeQualificado(n) == nome) ++antes;
      visita(n->children);
    }
  };
  visita(raiz);
  return antes;
}

// The result elements of the answer's Body, in the order they are looked for.
constexpr std::string_view kResultados[] = {
    "cteDistDFeInteresseResponse",
    "cteRecepcaoEventoResult",
    "cteRecepcaoSincResult",
    "cteRecepcaoResult",
    "cteRecepcaoOSResult",
    "cteRecepcaoSimpResult",
    "cteRecepcaoGTVeResult",
    "cteConsultaCTResult",
    "cteStatusServicoResult",
    "cteResultMsg",
    "nfeDistDFeInteresseResponse",
    "nfeRecepcaoEventoNFResult",
    "mdfeRecepcaoLoteResult",
    "mdfeRecepcaoResult",
    "mdfeRecepcaoEventoResult",
    "mdfeConsultaMDFResult",
    "nfeResultMsg",
};

absl::Status ErroDeStatusHttp(const std::string& url, int status) {
  // The number travels as a payload in decimal text, so callers need not dig it out of the
  // message.
  absl::Status erro = Mark(
      Error(absl::StrFormat("Falha na consulta à receita (%s): %d", url, status)), ErrStatusHttp);
  erro.SetPayload(ToAbsl(kPayloadStatusHttp), absl::Cord(absl::StrCat(status)));
  return erro;
}

}  // namespace

// Zero means that the error carries no HTTP status: it lacks the ErrStatusHttp mark, has no
// payload, or the payload is not a number.
int StatusHttpDoErro(const absl::Status& erro) {
  if (!Is(erro, ErrStatusHttp)) return 0;
  auto payload = erro.GetPayload(ToAbsl(kPayloadStatusHttp));
  int status = 0;
  if (!payload || !absl::SimpleAtoi(std::string(*payload), &status)) return 0;
  return status;
}

std::string UserAgentSefaz() { return absl::StrCat("Dorvesta/", kVersaoDoPrograma); }

absl::StatusOr<std::string> MontaEnvelope(std::string_view acao, int cuf,
                                          std::string_view versao_dados,
                                          std::string_view mensagem) {
  // The action is compared in capitals, so "cte" and "CTe" choose the same template. "CTE" is
  // tested first and wins if both names occur; an action with neither, such as
  // "nfeAutorizacaoLote", gets the general one.
  std::string maiusculas = absl::AsciiStrToUpper(ToAbsl(acao));
  std::string_view modelo = absl::StrContains(maiusculas, "CTE")    ? "templates/SoapCTe.xml"
                            : absl::StrContains(maiusculas, "MDFE") ? "templates/SoapMDFe.xml"
                                                                    : "templates/Soap.xml";
  Envelope dados;
  dados.SoapAction = std::string(acao);
  dados.Header.NfeCabecMsg.CUF = cuf;
  dados.Header.NfeCabecMsg.VersaoDados = std::string(versao_dados);
  dados.Body.NfeDadosMsg.Value = std::string(kMarcaDaMensagem);
  tpl::Rendered r = tpl::RenderTemplate(DfeutilTemplates(), modelo, tpl::ToValue(dados));
  if (!r.status.ok()) return Wrap(r.status, "Erro na geração do envelope SOAP. Detalhes");
  size_t marca = r.text.find(kMarcaDaMensagem);
  // The marker must appear exactly once: with none the message has nowhere to go, and a second one
  // would be sent as literal text.
  if (marca == std::string::npos || r.text.find(kMarcaDaMensagem, marca + 1) != std::string::npos)
    return Error("Erro na geração do envelope SOAP. Detalhes: mensagem fora do envelope");
  // Inserted after rendering, so the template engine never escapes or reformats the message.
  r.text.replace(marca, kMarcaDaMensagem.size(), mensagem);
  // Runs after the insertion so that a declaration heading the message goes as well; XML allows
  // one only at the very start of a document.
  absl::StrReplaceAll({{ToAbsl(kDeclaracaoXml), ""}}, &r.text);
  return std::move(r.text);
}

absl::StatusOr<std::string> LeRespostaSoap(std::string_view corpo) {
  auto doc = ParseXml(corpo);
  const std::string arquivo = absl::StrCat(". Arquivo: ", ToAbsl(corpo));
  if (!doc.ok()) return Envolve(doc.status(), "Erro na desserialização do arquivo XML: ", arquivo);
  xmlNode* raiz = xmlDocGetRootElement(doc->get());
  // Compares the local name alone, so the envelope may use any namespace prefix.
  if (raiz == nullptr ||
      std::string_view(reinterpret_cast<const char*>(raiz->name)) != "Envelope") {
    return Envolve(Errorf("elemento <%s> no lugar de <Envelope>",
                          raiz ? reinterpret_cast<const char*>(raiz->name) : ""),
                   "Erro na desserialização do arquivo XML: ", arquivo);
  }
  xmlNode* body = ChildElement(raiz, "Body");
  // The order of kResultados decides when the Body holds several known results, not their order in
  // the answer.
  for (std::string_view nome : kResultados) {
    xmlNode* resultado = body ? ChildElement(body, nome) : nullptr;
    if (resultado == nullptr) continue;
    std::string qualificado = NomeQualificado(resultado);
    // The tree only says which element it is; the content is copied from the original text, since
    // writing the tree out again could change bytes that a signature covers.
    auto interior =
        InteriorBruto(corpo, qualificado, OrdemNoDocumento(raiz, resultado, qualificado));
    if (!interior) break;  // cannot happen in a document the parser accepted
    return std::string(*interior);
  }
  // A Fault gets a plain error with the whole answer, because ErrSemResultado would make
  // IsSefazOfflineErr report the service as offline.
  if (body != nullptr && ChildElement(body, "Fault") != nullptr)
    return Errorf("resposta SOAP sem resultado reconhecido: %s", std::string(corpo));
  return ErrSemResultado.Err(corpo);
}

RespostaSoap SendRequest(const Context& ctx, std::string_view xml, const HttpClient* cliente,
                         const std::vector<OpcaoRequisicao>& opcoes, const WebService& ws) {
  (void)ctx;  // the exchange runs to its own time limit whatever the caller does
  // Built before the client is checked, so an envelope failure is reported ahead of a missing
  // certificate.
  auto envelope = MontaEnvelope(ws.Acao, ws.CUF, ws.Versao, xml);
  if (!envelope.ok()) return {"", envelope.status()};
  const std::string acao = !ws.AcaoNamespace.empty()
                               ? ws.AcaoNamespace
                               : "http://www.portalfiscal.inf.br/nfe/wsdl/" + ws.Acao;
  RequisicaoHttp requisicao;
  requisicao.Url = ws.Url;
  requisicao.Corpo = std::move(*envelope);
  if (!acao.empty()) requisicao.Cabecalhos.emplace_back("SOAPAction", acao);
  requisicao.Cabecalhos.emplace_back("Content-Type", "application/soap+xml; charset=utf-8");
  requisicao.Cabecalhos.emplace_back("User-Agent", UserAgentSefaz());
  if (cliente == nullptr) {
    return {"",
            Wrapf(ErrCertificadoNaoCarregado.Err(),
                  "Erro na criação da requisição (http.Request) para a URL %s. Detalhes", ws.Url)};
  }
  // Options run last and can therefore change the address, the body or the headers set above.
  for (const auto& opcao : opcoes) opcao(requisicao);

  auto resposta = cliente->Post(requisicao);
  if (!resposta.ok()) {
    // An oversized answer is passed on as it is; other transport failures gain the service
    // address.
    if (Is(resposta.status(), ErrRespostaGrande)) return {"", resposta.status()};
    return {"", Wrapf(resposta.status(), "Erro na requisição ao WebService %s. Detalhes", ws.Url)};
  }
  // Any status but 200 is an error, so a Fault sent with 500 ends here and is not read as SOAP.
  // The body goes back beside the error for the caller to log.
  if (resposta->Status != 200) return {resposta->Corpo, ErroDeStatusHttp(ws.Url, resposta->Status)};
  auto resultado = LeRespostaSoap(resposta->Corpo);
  if (!resultado.ok()) return {resposta->Corpo, resultado.status()};
  return {std::move(*resultado), absl::OkStatus()};
}

bool IsSefazOfflineErr(const absl::Status& erro) {
  if (erro.ok()) return false;
  // Tries the error code and sentinels first, then the HTTP status, and the message text last. A
  // 503 counts as offline; a 500 does not by its status alone.
  if (erro.code() == absl::StatusCode::kDeadlineExceeded || Is(erro, ErrTempoEsgotado) ||
      Is(erro, ErrSemResultado) || Is(erro, ErrSemConexao) || Is(erro, ErrConexaoInterrompida))
    return true;
  int status = StatusHttpDoErro(erro);
  if (status == 502 || status == 503 || status == 504) return true;
  std::string texto = absl::AsciiStrToLower(erro.message());
  for (std::string_view palavra :
       {"timeout", "deadline exceeded", "connection refused", "connection reset", "no such host",
        "network is unreachable", "tls handshake timeout", "i/o timeout"}) {
    if (absl::StrContains(texto, ToAbsl(palavra))) return true;
  }
  return false;
}

bool SefazForaAr(const absl::Status& erro) {
  if (erro.ok()) return false;
  // Wider than IsSefazOfflineErr: it also accepts an error that carries this ready-made message,
  // matched with its exact capitals.
  return IsSefazOfflineErr(erro) ||
         absl::StrContains(erro.message(), "Sefaz está fora do ar, tente novamente mais tarde!");
}

// ---------------------------------------------------------------- the client record's exchange

RespostaSoap Service::EnviarSefaz(const Context& ctx, std::string_view xml,
                                  std::string_view servico, std::string_view mod,
                                  const DestinoDaResposta& destino) const {
  WebService ws = GetWebService(UF, TpAmb, servico, mod, false, Config.host);
  const absl::Time inicio = absl::Now();
  RespostaSoap r = SendRequest(ctx, xml, Http.get(), {}, ws);
  const absl::Duration tempo = absl::Now() - inicio;
  // Recorded before the outcome is examined, so failed exchanges are counted with their duration
  // too.
  RegistraEnvio(UF, TpAmb, servico, mod, r.Status, tempo);

  // Common fields for the log calls below; each failure branch appends its own details and logs
  // before r.Xml is moved into the result.
  log::Fields campos{{"servico", servico},
                     {"tipoDocumento", mod},
                     {"uf", UF},
                     {"xmlRequest", xml},
                     {"xmlResponse", r.Xml}};
  if (!r.Status.ok()) {
    campos.emplace_back("erro", std::string(r.Status.message()));
    campos.emplace_back("url", ws.Url);
    // Only the log level depends on the kind of failure; the caller gets the same wrapped error
    // either way.
    if (IsSefazOfflineErr(r.Status)) {
      LogWarnEnvioSefaz(ctx, "SEFAZ nao respondeu (timeout/rede)", campos);
    } else {
      LogErroEnvioSefaz(ctx, "falha no envio SEFAZ (infra) — requer investigacao", campos);
    }
    return {std::move(r.Xml), Wrap(r.Status, "Erro na comunicação com a Sefaz. Detalhes")};
  }
  log::Info("Tempo de resposta do SEFAZ", {{"servico", servico},
                                           {"tipoDocumento", mod},
                                           {"uf", UF},
                                           {"tempo", absl::FormatDuration(tempo)}});

  // Without a reader the answer is accepted unread and the caller gets only its XML.
  absl::Status lido = destino.Decodifica ? destino.Decodifica(r.Xml) : absl::OkStatus();
  if (!lido.ok()) {
    campos.emplace_back("erro", std::string(lido.message()));
    LogErroEnvioSefaz(
        ctx, "falha ao desserializar retorno SEFAZ (possivel XML de resposta inesperado)", campos);
    // Built before the return because its text quotes r.Xml, which the return moves away.
    absl::Status erro = Errorf(
        "erro na desserialização da resposta do SEFAZ. \n Servico: %s. \n Erro : %s "
        "\nRetorno Sefaz: %s",
        std::string(servico), std::string(lido.message()), TruncateForLog(r.Xml));
    return {std::move(r.Xml), std::move(erro)};
  }
  // Asked only after Decodifica has succeeded, since it reports what that reader stored. A schema
  // refusal such as 215 is logged and still returns OK, leaving the caller to act on the code.
  if (destino.Status) {
    if (auto status = destino.Status(); status && IsFalhaSchema(status->first)) {
      campos.emplace_back("cStat", absl::StrCat(status->first));
      campos.emplace_back("xMotivo", status->second);
      LogErroEnvioSefaz(ctx, "SEFAZ rejeitou por falha de schema XML (geracao incorreta)", campos);
    }
  }
  return {std::move(r.Xml), absl::OkStatus()};
}

void Service::SetTimeout(absl::Duration timeout) {
  // Does nothing without a client, so a limit set before LoadCertificado is not kept. Copies of
  // the record share the client and get the new limit too.
  if (Http) Http->SetTimeout(timeout);
}

}  // namespace dv::dfeutil
