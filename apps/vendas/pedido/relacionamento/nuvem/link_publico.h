// Signed public links to a sales document: the customer opens them without a
// login. Nothing is stored: the token carries the company, the document, the
// print model (for a link printed on the document) and the expiry, signed
// with HMAC-SHA256 under `security.jwt.token` (changing that setting closes
// every link given out). The token is
//   <company>.<document>.<expiry, base 36>.<extra, base64url>.<signature>
// and holds no "/", so it stands as one path element.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/envio.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relatorios/impressao.h"
#include "base/context.h"

namespace dv::app {
class EnderecosPublicos;
}
namespace dv::config {
class ConfigModel;
}

namespace dv::pedido {

inline constexpr char kLinkInvalido[] = "Link inválido. Confira se o endereço foi copiado inteiro.";
inline constexpr char kSemSegredoDoLink[] =
    "segredo de assinatura do link do documento não configurado";
inline constexpr char kLinkVencido[] = "Este link venceu em %s. Peça um novo à empresa.";

// What a link names.
struct LinkDocumento {
  std::string empresaId = {};
  std::string documentoId = {};
  // The print model of a link printed on the document; empty for a link sent.
  std::string extra = {};
  // None: the link does not expire.
  std::optional<absl::Time> expiraEm = std::nullopt;
};

// The first 12 bytes of HMAC-SHA256(segredo, label || payload); the label
// keeps these signatures apart from any other use of the key.
absl::StatusOr<std::string> AssinaturaDocumento(std::string_view segredo, std::string_view payload);

// The token of a link; empty ids or ids holding "." are refused.
absl::StatusOr<std::string> TokenDoLink(std::string_view segredo, const LinkDocumento& link);

// Reads a token: the signature first (in constant time; nothing of the token
// is trusted before it), then the segments, then the expiry against agora.
// Refusals: InvalidArgument kLinkInvalido, FailedPrecondition kLinkVencido
// with the day (dd/mm/yyyy, business zone), Internal kSemSegredoDoLink.
absl::StatusOr<LinkDocumento> LeLinkDocumento(std::string_view segredo, std::string_view token,
                                              absl::Time agora);

// 23:59:59 of the calendar day `dias` days after the day of t, business zone.
absl::Time FimDoDiaDepois(absl::Time t, int dias);

// The settings links are made with: the signing secret and the public
// address (frontendHost, else host, no trailing "/").
struct ChavesDoLink {
  std::string segredo = {};
  std::function<std::string()> endereco = nullptr;
  std::string Endereco() const { return endereco ? endereco() : ""; }
};
ChavesDoLink ChavesDaConfiguracao(const config::ConfigModel& cfg,
                                  std::shared_ptr<const app::EnderecosPublicos> enderecos);

// "<address>/documento/<token>" for a document of empresa, expiring at expiraEm (InfiniteFuture or
// the Unix epoch: never).
absl::StatusOr<std::string> LinkAssinado(const ChavesDoLink& chaves, const std::string& empresa,
                                         const std::string& pedidoId, absl::Time expiraEm);

// The signing of a link for a document of the context's organisation, as
// other operations take it (the quote reminder).
using AssinaLinkDoDocumento = std::function<absl::StatusOr<std::string>(
    const Context&, const std::string& pedidoId, absl::Time expiraEm)>;
AssinaLinkDoDocumento AssinadorDeLinks(ChavesDoLink chaves);

// The link printed on a document (`link`, caption in `validade`): nothing (and no error) without
// options, with options off, without a print model or without a public address. A positive
// diasValidade expires it at the end of that many days after today with the caption "Link válido
// até dd/mm/yyyy"; otherwise it never expires.
absl::StatusOr<LinkDoDocumento> LinkDocumentoImpresso(const ChavesDoLink& chaves,
                                                      const ::pedido::QrCodeDocumento* opcoes,
                                                      const std::string& empresa,
                                                      const std::string& pedidoId,
                                                      const std::string& modelo, absl::Time agora);

// The link sent with a document: valid to the end of the 30th day after the
// later of agora and the document's validity. Without a public address:
// kSemEnderecoPublico.
absl::StatusOr<std::string> LinkDocumentoEnviado(const ChavesDoLink& chaves,
                                                 const std::string& empresa,
                                                 const ::pedido::Pedido& doc, absl::Time agora);

// The cloud's links of a sending: tracking page and signed document link at
// the public address, and the configured shortener (none: nothing is
// shortened, the full link goes).
class LinksDaNuvem : public LinksDoDocumento {
 public:
  using Encurtador =
      std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)>;
  LinksDaNuvem(ChavesDoLink chaves, Encurtador encurta)
      : chaves_(std::move(chaves)), encurta_(std::move(encurta)) {}
  std::string Acompanhamento(const std::string& org_id, const ::pedido::Pedido& doc) override;
  absl::StatusOr<std::string> DocumentoEnviado(const Context& ctx, const std::string& org_id,
                                               const ::pedido::Pedido& doc,
                                               absl::Time agora) override;
  absl::StatusOr<std::string> Encurta(const Context& ctx, const std::string& url) override;

 private:
  ChavesDoLink chaves_;
  Encurtador encurta_;
};

}  // namespace dv::pedido
