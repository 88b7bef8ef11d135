// The same tracing call, the same named meter and the count of security
// events for every service.
//
// Nothing here installs a tracer or an exporter: on the terminal spans are
// not recorded and measurements stay in the process. `Span` without a tracer
// allocates nothing and changes nothing, so it may sit on any hot path.
//
//   auto span = observability::Span(ctx, "vendas/pedido/outputReportData");
//   ... // ctx now carries the span; it ends on every way out
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "base/context.h"
#include "base/metrics.h"
#include "base/trace.h"

namespace dv::observability {

// The process-wide tracer: none until a tracing set-up installs one (null
// removes it). Spans started before a change end on the tracer that started
// them.
void InstallTracer(std::shared_ptr<trace::Tracer> tracer);
bool TracerInstalled();

// A started span, ended by End or, at the latest, when it goes out of scope.
// One that records nothing (no tracer) costs nothing to end.
class ActiveSpan {
 public:
  ActiveSpan() = default;
  // The tracer is kept until the span ends: a set-up removed meanwhile does
  // not take it away from under its span.
  ActiveSpan(std::unique_ptr<trace::Span> span, std::shared_ptr<trace::Tracer> tracer)
      : tracer_(std::move(tracer)), span_(std::move(span)) {}
  ActiveSpan(ActiveSpan&&) = default;
  ActiveSpan& operator=(ActiveSpan&& other) noexcept {
    End();
    tracer_ = std::move(other.tracer_);
    span_ = std::move(other.span_);
    return *this;
  }
  ~ActiveSpan() { End(); }

  bool Recording() const { return span_ != nullptr; }
  void SetAttribute(std::string_view key, trace::AttributeValue value) {
    if (span_) span_->SetAttribute(key, std::move(value));
  }
  void RecordError(const absl::Status& error) {
    if (span_ && !error.ok()) span_->RecordError(error);
  }
  void End() {
    if (span_) span_->End(absl::Now());
    span_.reset();
    tracer_.reset();
  }

 private:
  std::shared_ptr<trace::Tracer> tracer_;
  std::unique_ptr<trace::Span> span_;
};

// Starts the named span as a child of the span ctx carries and makes ctx
// carry the new one. Without a tracer ctx stays as it is and the span
// records nothing.
ActiveSpan Span(Context& ctx, std::string_view name, const trace::SpanOptions& options = {});

// ---- the meter ----------------------------------------------------------------

inline constexpr std::string_view kMedidor = "orvantel";

// The meter of the whole system and the instruments this package makes.
struct Instrumentos {
  metrics::Histogram& request_duration_seconds;
  metrics::Counter& request_total;
  metrics::Counter& security_events_total;
};

metrics::Meter& Medidor();
// Made once; later calls answer the same instruments.
const Instrumentos& CriaInstrumentos();

// Counts every line written with an "event" field of at least nine
// characters that begins with "security." into security_events_total, with
// the attributes "event" and "kind" (the "kind" field's text, else empty).
// Returns the log hook's id (log::RemoveHook takes it off).
int AnexaGanchoDeSeguranca(metrics::Counter& contador);

// What the program does at start: the instruments, then the hook (once).
void Inicia();

}  // namespace dv::observability
