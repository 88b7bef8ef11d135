#include "integrations/ai/sse.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "integrations/ai/llm.h"

namespace dv::llm {

absl::Status LeitorSse::Alimenta(std::string_view piece) {
  pendente_.append(piece);
  size_t inicio = 0;
  for (;;) {
    const size_t fim = pendente_.find('\n', inicio);
    if (fim == std::string::npos) break;
    std::string_view linha(pendente_.data() + inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    if (auto st = Linha(linha); !st.ok()) {
      pendente_.erase(0, fim + 1);
      return st;
    }
    inicio = fim + 1;
  }
  pendente_.erase(0, inicio);
  return absl::OkStatus();
}

absl::Status LeitorSse::Termina() {
  if (!pendente_.empty()) {
    std::string resto = std::move(pendente_);
    pendente_.clear();
    if (!resto.empty() && resto.back() == '\r') resto.pop_back();
    if (auto st = Linha(resto); !st.ok()) return st;
  }
  return Linha("");
}

absl::Status LeitorSse::Linha(std::string_view linha) {
  if (linha.empty()) {
    if (!tem_dados_ && atual_.evento.empty()) return absl::OkStatus();
    EventoSse pronto = std::move(atual_);
    atual_ = EventoSse();
    tem_dados_ = false;
    return handler_(pronto);
  }
  if (linha.front() == ':') return absl::OkStatus();
  std::string_view campo = linha, valor;
  if (const size_t dois = linha.find(':'); dois != std::string_view::npos) {
    campo = linha.substr(0, dois);
    valor = linha.substr(dois + 1);
    if (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
  }
  if (campo == "data") {
    if (tem_dados_) atual_.dados.push_back('\n');
    atual_.dados.append(valor);
    tem_dados_ = true;
  } else if (campo == "event") {
    atual_.evento = std::string(valor);
  }
  return absl::OkStatus();
}

absl::Status LeStream(const Context& ctx, const requests::Client& client,
                      requests::ClientRequest request,
                      const std::function<absl::Status(const EventoSse&)>& on_event) {
  size_t lidos = 0;
  LeitorSse leitor([&](const EventoSse& e) -> absl::Status {
    if (ctx.done()) return StreamingCancelado(ctx);
    return on_event(e);
  });
  request.body_sink = [&](std::string_view piece) -> absl::Status {
    lidos += piece.size();
    if (lidos > kMaximoDoStream) return requests::ErrBodyTooLarge.Err();
    return leitor.Alimenta(piece);
  };
  int status = 0;
  auto r = client.Do(ctx, request, &status);
  if (!r.ok()) {
    if (Is(r.status(), ErrStreamingCancelado)) return r.status();
    // The client's own time-out is the context's deadline, which it may
    // see a moment before the context does.
    const bool prazo = ctx.deadline() && Is(r.status(), requests::ErrTimeout);
    if (ctx.done() || prazo) return StreamingCancelado(ctx);
    return r.status();
  }
  if (r->status < 200 || r->status > 299) {
    return Errorf("o provedor de IA respondeu %s", r->status_text);
  }
  return leitor.Termina();
}

absl::StatusOr<std::string> ChamaJson(const Context& ctx, const requests::Client& client,
                                      const requests::ClientRequest& request,
                                      std::string_view vendor) {
  auto r = client.Do(ctx, request);
  if (!r.ok()) return r.status();
  if (r->status < 200 || r->status > 299) {
    constexpr size_t kTrecho = 500;
    return Errorf("%s retornou status %d: %s", vendor, r->status, r->body.substr(0, kTrecho));
  }
  return std::move(r->body);
}

}  // namespace dv::llm
