/*
 * Tells the webhooks of a sales document about an event and keeps what came of each post.
 * NotifyWebhooks picks the webhooks that take the event, builds and signs a body for each, posts
 * it and turns the result into a Tentativa. Each Tentativa is applied twice: at once to the
 * caller's doc, and after the last post to the stored document, read again under its lock, so no
 * lock is taken here while the network is slow. Failures end in the log and in the webhook's own
 * fields, since no status is returned.
 */
#include "apps/vendas/pedido/webhooks.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "base/strings.h"
#include "crypt/jwt.h"
#include "dao/crud.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "requests/client.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// A JSON string as the receivers' decoders compare it: UTF-8 kept, the
// HTML-sensitive characters and the two line separators escaped.
std::string TextoJson(std::string_view s) {
  // dump adds the quotes and escapes inner quotes, backslashes and control characters. The replace
  // handler matters: with the default one, a single invalid UTF-8 byte would throw.
  const std::string bruto =
      nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(bruto.size());
  for (size_t i = 0; i < bruto.size(); ++i) {
    const char c = bruto[i];
    // These escapes go in after dump, because dump would double a backslash added before it.
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The length test comes first so a
      // string ending in E2 is not read past its end; other characters starting with E2 go through
      // unchanged.
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < bruto.size() && bruto[i + 1] == '\x80' &&
               (bruto[i + 2] == '\xa8' || bruto[i + 2] == '\xa9')) {
      out += bruto[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One post; the error names the method and the address before the cause.
absl::Status PostWebhook(const requests::Client& cliente, const Context& ctx,
                         const ::pedido::PedidoWebhook& w, const std::string& corpo) {
  requests::ClientRequest req;
  req.method = "POST";
  req.url = w.url();
  req.body = corpo;
  req.headers.emplace_back("Content-Type", "application/json");
  // The secret is trimmed before use, so a receiver must compute its HMAC with the trimmed value.
  // A blank secret means the post goes out without a signature header.
  const std::string_view segredo = ToStd(absl::StripAsciiWhitespace(w.secret()));
  if (!segredo.empty()) {
    req.headers.emplace_back("X-Orvantel-Signature", AssinaWebhook(segredo, corpo));
  }
  // A caller that goes away does not cut the post short: the client's 15 s do.
  auto r = cliente.Do(ctx.WithoutCancel(), req);
  // No response at all is told apart from a bad one below; both messages end up in the webhook's
  // last error.
  if (!r.ok()) {
    return absl::UnavailableError(
        absl::StrFormat("Post \"%s\": %s", w.url(), grpcutil::ErrorMessage(r.status())));
  }
  if (r->status < 200 || r->status > 299) {
    return absl::UnavailableError(absl::StrFormat("o endpoint respondeu %d", r->status));
  }
  return absl::OkStatus();
}

// The outcome of one webhook's attempt, to be merged onto the stored copy.
struct Tentativa {
  // Position in the caller's doc, used for matching only when the webhook has no id.
  int indice = 0;
  std::string id;
  std::string url;
  google::protobuf::Timestamp quando;
  std::string status;
  std::string erro;
};

// Counts from the webhook it is given, not from the caller's copy: if the stored one has 3
// attempts and the caller's 2, they become 4 and 3. A success carries an empty erro, which clears
// the previous failure.
void Aplica(const Tentativa& t, ::pedido::PedidoWebhook& w) {
  w.set_attempts(w.attempts() + 1);
  *w.mutable_last_attempt_at() = t.quando;
  w.set_last_status(t.status);
  w.set_last_error(t.erro);
}

// The stored document's webhook of an attempt: by id, else at the same
// place with the same address.
::pedido::PedidoWebhook* Correspondente(::pedido::Pedido& gravado, const Tentativa& t) {
  if (!t.id.empty()) {
    for (auto& w : *gravado.mutable_webhooks()) {
      if (w.id() == t.id) return &w;
    }
    // An id that is gone means the webhook was removed meanwhile. Its outcome is dropped rather
    // than given to whichever webhook now holds that place.
    return nullptr;
  }
  if (t.indice < gravado.webhooks_size() && gravado.webhooks(t.indice).url() == t.url &&
      gravado.webhooks(t.indice).id().empty()) {
    return gravado.mutable_webhooks(t.indice);
  }
  return nullptr;
}

void GravaTentativas(const Service& s, const Context& ctx, const std::string& id,
                     const std::vector<Tentativa>& tentativas) {
  auto falha = [&](const absl::Status& st) {
    log::Warn(absl::StrFormat("nao foi possivel gravar o resultado dos webhooks do pedido %s", id),
              {log::Err(st)});
  };
  // Without a server to store through, the outcomes live only on the caller's doc.
  if (!s.PedidoServer) return;
  // Only the webhooks' results move: whatever else changed while the posts
  // ran (a stage, a note) stays as stored.
  auto t = DocumentoTravado::Le(s.PedidoServer->dao(), ctx, id);
  if (!t.ok()) return falha(t.status());
  if (!(*t)->Achado()) return falha(absl::NotFoundError("Pedido não encontrado."));
  ::pedido::Pedido& gravado = (*t)->Doc();
  bool algum = false;
  for (const auto& tentativa : tentativas) {
    if (auto* w = Correspondente(gravado, tentativa)) {
      Aplica(tentativa, *w);
      algum = true;
    }
  }
  // When no attempted webhook is left in the stored document there is nothing to write.
  if (!algum) return;
  if (auto st = s.PedidoServer->dao().Update((*t)->Ctx(), gravado, {"webhooks"}); !st.ok())
    falha(st);
}

}  // namespace

// The list entries are trimmed but evento is not. A list holding just a blank entry is not an
// empty list, so it takes no named event.
bool WebhookHandlesEvent(const ::pedido::PedidoWebhook& w, std::string_view evento) {
  if (absl::StripAsciiWhitespace(w.url()).empty()) return false;
  if (w.events().empty()) return true;
  for (const auto& e : w.events()) {
    if (absl::EqualsIgnoreCase(absl::StripAsciiWhitespace(e), ToAbsl(evento))) return true;
  }
  return false;
}

// Joined by hand because nlohmann's default object sorts its keys, which would change the bytes
// that are signed.
std::string CorpoDoWebhook(const NotificacaoDeWebhook& n) {
  std::string out =
      absl::StrCat("{\"event\":", TextoJson(n.evento), ",\"pedidoId\":", TextoJson(n.pedidoId),
                   ",\"pedidoNumero\":", n.pedidoNumero, ",\"situacao\":", TextoJson(n.situacao),
                   ",\"orgId\":", TextoJson(n.orgId));
  if (!n.externalReference.empty()) {
    absl::StrAppend(&out, ",\"externalReference\":", TextoJson(n.externalReference));
  }
  absl::StrAppend(&out, ",\"occurredAt\":", TextoJson(n.occurredAt), "}");
  return out;
}

// The HMAC's 32 raw bytes become 64 hex digits, 71 characters with the prefix.
std::string AssinaWebhook(std::string_view segredo, std::string_view corpo) {
  return absl::StrCat("sha256=", absl::BytesToHexString(crypt::HmacSha256(segredo, corpo)));
}

void NotifyWebhooks(const Service& s, const Context& in, ::pedido::Pedido& doc,
                    std::string_view evento) {
  if (doc.webhooks().empty()) return;
  // A sync write (a terminal's upload) tells nobody: the terminal that
  // closed or cancelled the sale told its webhooks then.
  if (models::IsSyncRequest(in, s.tokenInterno)) return;
  // The caller may have left or ended its transaction by now; the posts and the write of their
  // outcomes depend on neither.
  const Context ctx = dao::WithoutTransaction(in.WithoutCancel());
  const std::string org = models::GetOrgFromContext(ctx).id();
  std::vector<Tentativa> tentativas;
  for (int i = 0; i < doc.webhooks_size(); ++i) {
    ::pedido::PedidoWebhook& w = *doc.mutable_webhooks(i);
    if (!WebhookHandlesEvent(w, evento)) continue;
    // One instant serves both the notice's occurredAt and the attempt's time. It is read per
    // webhook, so a slow first post makes the second notice's time later.
    const absl::Time agora = absl::Now();
    // Filled by position: the order must follow the struct's fields, and two swapped strings would
    // still compile.
    NotificacaoDeWebhook n{std::string(evento),
                           doc.id(),
                           doc.numero(),
                           doc.situacao(),
                           org,
                           doc.external_reference(),
                           absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", agora, absl::UTCTimeZone())};
    Tentativa t;
    t.indice = i;
    t.id = w.id();
    t.url = w.url();
    types::SetTimestamp(agora, &t.quando);
    // A missing client counts as a failed attempt, recorded like a refused post.
    const absl::Status st = s.webhooks == nullptr
                                ? absl::FailedPreconditionError(kWebhooksSemCliente)
                                : PostWebhook(*s.webhooks, ctx, w, CorpoDoWebhook(n));
    if (st.ok()) {
      t.status = kWebhookEntregue;
    } else {
      t.status = kWebhookFalhou;
      t.erro = std::string(st.message());
      log::Warn(absl::StrFormat("falha ao notificar o webhook %s do pedido %s", w.url(), doc.id()),
                {log::Err(st)});
    }
    // Must come before the move below, which empties t.
    Aplica(t, w);
    tentativas.push_back(std::move(t));
  }
  if (tentativas.empty()) return;
  GravaTentativas(s, ctx, doc.id(), tentativas);
}

}  // namespace dv::pedido
