// Server-sent events read piece by piece as the answer arrives, never whole
// in memory, the call's context looked at between events.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "base/context.h"
#include "requests/client.h"

namespace dv::llm {

struct EventoSse {
  std::string evento;  // "event:" line; empty when none
  std::string dados;   // the "data:" lines joined by "\n"
};

// Splits a byte stream into events: lines end in "\n" or "\r\n", a blank
// line ends an event, lines starting with ":" are comments.
class LeitorSse {
 public:
  using Handler = std::function<absl::Status(const EventoSse&)>;
  explicit LeitorSse(Handler handler) : handler_(std::move(handler)) {}
  // Feeds more bytes; the first failure of the handler is returned.
  absl::Status Alimenta(std::string_view piece);
  // The event left without its blank line at the end of the stream.
  absl::Status Termina();

 private:
  absl::Status Linha(std::string_view line);
  Handler handler_;
  std::string pendente_;
  EventoSse atual_;
  bool tem_dados_ = false;
};

// A streamed answer's body is at most this big (events included).
inline constexpr size_t kMaximoDoStream = size_t{64} << 20;

// Sends the request and hands each event to `on_event`. Before each event
// the context is looked at: when done, the stream stops with
// StreamingCancelado. An answer other than 2xx fails with its status; a
// transport failure while the context is done is StreamingCancelado too.
absl::Status LeStream(const Context& ctx, const requests::Client& client,
                      requests::ClientRequest request,
                      const std::function<absl::Status(const EventoSse&)>& on_event);

// The answer of a plain JSON call (model lists, images): the body of a 2xx,
// or an error naming the vendor, the status and the start of the body.
absl::StatusOr<std::string> ChamaJson(const Context& ctx, const requests::Client& client,
                                      const requests::ClientRequest& request,
                                      std::string_view vendor);

}  // namespace dv::llm
