#include "apps/vendas/pedido/relacionamento/nuvem/link_publico.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "apps/app/config/config.h"
#include "apps/app/enderecos.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "crypt/jwt.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

// 32 bytes, fixed for every link: a signature made for anything else under
// the same key never passes as a link's.
constexpr std::string_view kRotuloDaAssinatura = "dorvesta/pedidos/documento/link1";
static_assert(kRotuloDaAssinatura.size() == 32);
constexpr size_t kBytesDaAssinatura = 12;
constexpr char kDigitos36[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string Base36(int64_t v) {
  if (v <= 0) return "0";
  std::string out;
  for (uint64_t u = static_cast<uint64_t>(v); u > 0; u /= 36)
    out.insert(out.begin(), kDigitos36[u % 36]);
  return out;
}

// Digits and lower-case letters only; false on overflow.
bool LeBase36(std::string_view s, int64_t* out) {
  if (s.empty() || s.size() > 13) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else {
      return false;
    }
    v = v * 36 + static_cast<uint64_t>(d);
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
  }
  *out = static_cast<int64_t>(v);
  return true;
}

// Unpadded URL-safe base64 only (RFC 4648 section 5, no "=").
bool LeBase64Url(std::string_view s, std::string* out) {
  if (s.find('=') != std::string_view::npos || s.size() % 4 == 1) return false;
  return absl::WebSafeBase64Unescape(absl::string_view(s.data(), s.size()), out);
}

std::string DiaBr(absl::Time t) {
  return absl::FormatTime("%d/%m/%Y", t, timezone::BusinessZone());
}

}  // namespace

absl::StatusOr<std::string> AssinaturaDocumento(std::string_view segredo,
                                                std::string_view payload) {
  if (segredo.empty()) return absl::InternalError(kSemSegredoDoLink);
  std::string dados(kRotuloDaAssinatura);
  dados.append(payload);
  std::string mac = crypt::HmacSha256(segredo, dados);
  mac.resize(kBytesDaAssinatura);
  return mac;
}

absl::StatusOr<std::string> TokenDoLink(std::string_view segredo, const LinkDocumento& link) {
  // The reader splits at ".": an id holding one would never read back.
  for (const std::string* id : {&link.empresaId, &link.documentoId}) {
    if (id->empty() || id->find('.') != std::string::npos) {
      return absl::InvalidArgumentError("documento sem empresa ou id válidos para o link");
    }
  }
  int64_t segundos = 0;
  if (link.expiraEm.has_value() && *link.expiraEm != absl::InfiniteFuture()) {
    segundos = absl::ToUnixSeconds(*link.expiraEm);
  }
  const std::string payload =
      absl::StrCat(link.empresaId, ".", link.documentoId, ".", Base36(segundos), ".",
                   absl::WebSafeBase64Escape(link.extra));
  auto assinatura = AssinaturaDocumento(segredo, payload);
  if (!assinatura.ok()) return assinatura.status();
  return absl::StrCat(payload, ".", absl::WebSafeBase64Escape(*assinatura));
}

absl::StatusOr<LinkDocumento> LeLinkDocumento(std::string_view segredo, std::string_view token,
                                              absl::Time agora) {
  const auto invalido = [] { return absl::InvalidArgumentError(kLinkInvalido); };
  const size_t ponto = token.rfind('.');
  if (ponto == std::string_view::npos || ponto == 0) return invalido();
  std::string recebida;
  if (!LeBase64Url(token.substr(ponto + 1), &recebida)) return invalido();
  const std::string_view assinado = token.substr(0, ponto);
  auto calculada = AssinaturaDocumento(segredo, assinado);
  if (!calculada.ok()) return calculada.status();
  if (!crypt::ConstantTimeEquals(recebida, *calculada)) return invalido();

  const std::vector<std::string> partes = absl::StrSplit(std::string(assinado), '.');
  if (partes.size() != 4) return invalido();
  int64_t segundos = 0;
  LinkDocumento out;
  if (!LeBase36(partes[2], &segundos) || !LeBase64Url(partes[3], &out.extra)) return invalido();
  if (segundos > 0) {
    const absl::Time expira = absl::FromUnixSeconds(segundos);
    if (agora > expira) {
      return absl::FailedPreconditionError(absl::StrFormat(kLinkVencido, DiaBr(expira)));
    }
    out.expiraEm = expira;
  }
  out.empresaId = partes[0];
  out.documentoId = partes[1];
  return out;
}

absl::Time FimDoDiaDepois(absl::Time t, int dias) {
  const absl::TimeZone& zona = timezone::BusinessZone();
  const absl::CivilDay dia = absl::ToCivilDay(t, zona) + dias;
  return absl::FromCivil(absl::CivilSecond(dia.year(), dia.month(), dia.day(), 23, 59, 59), zona);
}

ChavesDoLink ChavesDaConfiguracao(const config::ConfigModel& cfg,
                                  std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  ChavesDoLink c;
  c.segredo = cfg.Text("security.jwt.token");
  if (enderecos == nullptr) enderecos = std::make_shared<const app::EnderecosPublicos>(cfg);
  c.endereco = [enderecos] { return enderecos->FrontendBaseURL(); };
  return c;
}

absl::StatusOr<std::string> LinkAssinado(const ChavesDoLink& chaves, const std::string& empresa,
                                         const std::string& pedidoId, absl::Time expiraEm) {
  const std::string endereco = chaves.Endereco();
  if (endereco.empty()) return absl::FailedPreconditionError(kSemEnderecoPublico);
  LinkDocumento l{.empresaId = empresa, .documentoId = pedidoId};
  if (expiraEm != absl::InfiniteFuture() && expiraEm != absl::UnixEpoch()) l.expiraEm = expiraEm;
  auto token = TokenDoLink(chaves.segredo, l);
  if (!token.ok()) return token.status();
  return absl::StrCat(endereco, "/documento/", *token);
}

AssinaLinkDoDocumento AssinadorDeLinks(ChavesDoLink chaves) {
  return [chaves = std::move(chaves)](const Context& ctx, const std::string& pedidoId,
                                      absl::Time expiraEm) -> absl::StatusOr<std::string> {
    return LinkAssinado(chaves, models::GetOrgFromContext(ctx).id(), pedidoId, expiraEm);
  };
}

absl::StatusOr<LinkDoDocumento> LinkDocumentoImpresso(const ChavesDoLink& chaves,
                                                      const ::pedido::QrCodeDocumento* opcoes,
                                                      const std::string& empresa,
                                                      const std::string& pedidoId,
                                                      const std::string& modelo, absl::Time agora) {
  const std::string endereco = chaves.Endereco();
  if (opcoes == nullptr || !opcoes->ativo() || modelo.empty() || endereco.empty()) {
    return LinkDoDocumento{};
  }
  LinkDoDocumento out;
  LinkDocumento l{.empresaId = empresa, .documentoId = pedidoId, .extra = modelo};
  if (opcoes->dias_validade() > 0) {
    l.expiraEm = FimDoDiaDepois(agora, opcoes->dias_validade());
    out.validade = absl::StrCat("Link válido até ", DiaBr(*l.expiraEm));
  }
  auto token = TokenDoLink(chaves.segredo, l);
  if (!token.ok()) return token.status();
  out.link = absl::StrCat(endereco, "/documento/", *token);
  return out;
}

absl::StatusOr<std::string> LinkDocumentoEnviado(const ChavesDoLink& chaves,
                                                 const std::string& empresa,
                                                 const ::pedido::Pedido& doc, absl::Time agora) {
  if (chaves.Endereco().empty()) return absl::FailedPreconditionError(kSemEnderecoPublico);
  absl::Time inicio = agora;
  if (doc.has_validade() && doc.validade().seconds() > 0) {
    const absl::Time validade = absl::FromUnixSeconds(doc.validade().seconds());
    if (validade > agora) inicio = validade;
  }
  return LinkAssinado(chaves, empresa, doc.id(), FimDoDiaDepois(inicio, 30));
}

std::string LinksDaNuvem::Acompanhamento(const std::string& org_id, const ::pedido::Pedido& doc) {
  return LinkAcompanhamento(chaves_.Endereco(), org_id, doc);
}

absl::StatusOr<std::string> LinksDaNuvem::DocumentoEnviado(const Context&,
                                                           const std::string& org_id,
                                                           const ::pedido::Pedido& doc,
                                                           absl::Time agora) {
  return LinkDocumentoEnviado(chaves_, org_id, doc, agora);
}

absl::StatusOr<std::string> LinksDaNuvem::Encurta(const Context& ctx, const std::string& url) {
  if (!encurta_) return absl::FailedPreconditionError(kSemEncurtador);
  return encurta_(ctx, url);
}

}  // namespace dv::pedido
