// One SOAP 1.2 exchange with a tax-authority web service: the envelope from
// the built-in templates, the POST over the company's mutual-TLS client, the
// answer's result element, and the line between "the authority did not
// answer" (keep the document pending, try later) and "it answered and
// refused or failed".
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/dfe/dfecomponent/dfeutil/httpclient.h"
#include "apps/dfe/dfecomponent/dfeutil/webservice.h"
#include "base/context.h"
#include "base/errors.h"

namespace dv::dfeutil {

// A status-200 answer without any known result element nor a fault.
inline constexpr Sentinel ErrSemResultado{"dfeutil/sefaz-sem-resultado",
                                          "SEFAZ respondeu sem resultado"};
// An HTTP status other than 200: "Falha na consulta à receita (<url>): <status>".
inline constexpr Sentinel ErrStatusHttp{"dfeutil/sefaz-status-http", "Falha na consulta à receita"};

// The HTTP status an ErrStatusHttp carries through any wrapping; 0 otherwise.
int StatusHttpDoErro(const absl::Status& erro);

// The product token of every request.
std::string UserAgentSefaz();

// The POST body: the envelope of the action's family ("CTE" in the action's
// name: CT-e, "MDFE": MDF-e, anything else NF-e) with the message inserted
// byte for byte, every UTF-8 declaration removed.
absl::StatusOr<std::string> MontaEnvelope(std::string_view acao, int cuf,
                                          std::string_view versao_dados, std::string_view mensagem);

// The raw inner XML of the answer's first result element. A body that is no
// XML envelope fails with "Erro na desserialização do arquivo XML: …", a
// fault with "resposta SOAP sem resultado reconhecido: <body>", a body with
// neither with ErrSemResultado.
absl::StatusOr<std::string> LeRespostaSoap(std::string_view corpo);

// Changes the request just before it is sent.
using OpcaoRequisicao = std::function<void(RequisicaoHttp&)>;

// What came back from the authority (or the raw body of a failed exchange)
// and the failure, if any.
struct RespostaSoap {
  std::string Xml;
  absl::Status Status;
};

// One exchange with the service `ws` (GetWebService): nothing is retried and
// the caller's cancellation does not stop it, only the client's time limit.
RespostaSoap SendRequest(const Context& ctx, std::string_view xml, const HttpClient* cliente,
                         const std::vector<OpcaoRequisicao>& opcoes, const WebService& ws);

// The authority did not answer: a time-out, no connection, a status 502,
// 503 or 504, a status-200 answer without result, or a message naming such a
// network failure.
bool IsSefazOfflineErr(const absl::Status& erro);
// IsSefazOfflineErr, or the message a caller shows when it gave up on an
// unreachable authority ("Sefaz está fora do ar, tente novamente mais tarde!").
bool SefazForaAr(const absl::Status& erro);

}  // namespace dv::dfeutil
