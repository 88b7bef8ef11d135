/*
 * Turns one HTTP push delivery into calls to the bus's handlers, and their results into a status
 * and message. Recebe is a chain of gates: bus mode, declared length, token, real length, JSON
 * shape, handler lookup. The first gate that fails returns its refusal, so a handler runs only
 * after all have passed. Between calls the receiver holds just the shared bus and verifier, and it
 * asks the bus for its state on each call.
 */
#include "apps/eventbus/push.h"

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strings.h"
#include "nlohmann/json.hpp"

namespace dv::eventbus {
namespace {

using json = nlohmann::json;

RespostaDoPush Recusa(int status, std::string mensagem) { return {status, std::move(mensagem)}; }

// The token of "Bearer <token>" (the scheme in any letter case).
std::string_view TokenDe(std::string_view authorization) {
  absl::string_view a = absl::StripAsciiWhitespace(ToAbsl(authorization));
  // Seven is the length of "bearer " with its space. The outer strip has already cut trailing
  // blanks, so a bare "Bearer " is down to six characters and gives an empty token. The result is
  // a view into the caller's header, which must outlive it.
  if (a.size() < 7 || !absl::EqualsIgnoreCase(a.substr(0, 7), "bearer ")) return {};
  return ToStd(absl::StripAsciiWhitespace(a.substr(7)));
}

}  // namespace

RecebedorDePush::RecebedorDePush(std::shared_ptr<Service> bus,
                                 std::shared_ptr<gcp::VerificadorDeIdToken> verificador)
    : bus_(std::move(bus)), verificador_(std::move(verificador)) {}

RespostaDoPush RecebedorDePush::Recebe(
    std::string_view authorization, std::string_view content_length,
    const std::function<absl::StatusOr<std::string>()>& corpo) const {
  // One local copy serves the whole call, so the mode check, the expected audience and account,
  // and the handler lookup agree with each other.
  const RemoteState remoto = bus_->Remote();
  if (!remoto.push_mode || !remoto.push_handlers) {
    return Recusa(404, "entrega por push não configurada neste processo");
  }
  if (!content_length.empty()) {
    uint64_t declarado = 0;
    // The whole text must be a number that fits 64 bits: "12x" or "-1" gives 400. A declared
    // 8388608 passes the limit below and 8388609 does not.
    if (!absl::SimpleAtoi(ToAbsl(content_length), &declarado)) {
      return Recusa(400, "Content-Length inválido");
    }
    if (declarado > kCorpoMaximoDoPush) return Recusa(413, "corpo do push grande demais");
  }

  // Who sent it, before anything of what was sent is read.
  const std::string_view token = TokenDe(authorization);
  if (token.empty()) {
    log::Warn("Pub/Sub: push recusado", {{"motivo", "sem token"}});
    return Recusa(401, "push sem token");
  }
  absl::Status conferido = verificador_->Verifica(
      Background(), token, {remoto.producer_oidc.Audience, remoto.producer_oidc.Account});
  // Tested before the general failure, which would otherwise turn an outage of the keys into a 401
  // that blames the token.
  if (Is(conferido, gcp::ErrChavesIndisponiveis)) {
    log::Error("Pub/Sub: push não conferido", {log::Err(conferido)});
    return Recusa(503, "não foi possível conferir o token do push agora");
  }
  if (!conferido.ok()) {
    log::Warn("Pub/Sub: push recusado", {{"motivo", std::string(conferido.message())}});
    return Recusa(401, "token do push recusado");
  }

  absl::StatusOr<std::string> lido = corpo();
  if (!lido.ok()) return Recusa(413, "corpo do push grande demais");
  // The header may have been absent or may have understated the length, so the bytes actually read
  // are measured too.
  if (lido->size() > kCorpoMaximoDoPush) return Recusa(413, "corpo do push grande demais");
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and falls
  // into the 400 below. Each key is tested with contains first, because operator[] on a const json
  // must not be given a missing key.
  const json entrega = json::parse(*lido, nullptr, false);
  if (!entrega.is_object() || !entrega.contains("message") || !entrega["message"].is_object() ||
      !entrega.contains("subscription") || !entrega["subscription"].is_string()) {
    return Recusa(400, "push ilegível");
  }
  const json& mensagem = entrega["message"];
  const std::string subscription = entrega["subscription"].get<std::string>();
  auto atributos = std::make_shared<Attributes>();
  if (mensagem.contains("attributes")) {
    if (!mensagem["attributes"].is_object()) return Recusa(400, "push ilegível");
    for (const auto& [k, v] : mensagem["attributes"].items()) {
      if (!v.is_string()) return Recusa(400, "push ilegível");
      (*atributos)[k] = v.get<std::string>();
    }
  }
  auto nome = atributos->find("eventName");
  if (nome == atributos->end() || nome->second.empty()) {
    return Recusa(400, "push sem o atributo eventName");
  }
  const std::string evento = nome->second;
  // Stays empty when the message has no data field, so a message made of attributes alone still
  // reaches its handlers.
  std::string dados;
  if (mensagem.contains("data")) {
    if (!mensagem["data"].is_string() ||
        !absl::Base64Unescape(mensagem["data"].get<std::string>(), &dados)) {
      return Recusa(400, "push ilegível");
    }
  }

  const std::vector<Handler> handlers = remoto.push_handlers(evento, subscription);
  if (handlers.empty()) {
    log::Warn("Pub/Sub: push sem handler", {{"event", evento}, {"subscription", subscription}});
    return Recusa(
        404, absl::StrCat("nenhum handler do evento ", evento, " na subscription ", subscription));
  }
  // A failure is remembered rather than returned, so the remaining handlers still run. If the
  // first of two fails, the second runs as well and the answer is 500; the redelivery then goes
  // through both again, so handlers have to tolerate repeats.
  bool falhou = false;
  for (const Handler& h : handlers) {
    Message m;
    m.EventName = evento;
    m.Data = dados;
    m.attributes = atributos;
    // Answering 2xx is what confirms a push; the answer waits for every
    // handler, so the acknowledgement has nothing more to do.
    m.SetAckFunc([] {});
    absl::Status st;
    try {
      // Nothing of the push request reaches the handler: no organisation
      // or user comes with a delivery.
      st = h(Background(), m);
    } catch (const std::exception& e) {
      // A thrown std::exception becomes an ordinary failed status and takes the same path to 500
      // instead of leaving Recebe.
      st = Error(absl::StrCat("panic: ", e.what()));
    }
    if (!st.ok()) {
      log::Error("Pub/Sub: erro ao processar mensagem",
                 {log::Err(st), {"subscription", subscription}});
      falhou = true;
    }
  }
  if (falhou) return Recusa(500, "falha ao processar o evento");
  return {};
}

}  // namespace dv::eventbus
