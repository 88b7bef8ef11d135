/*
 * Holds the process-wide tracer and instruments, and turns security log lines into counter
 * increments. Starting a span tests an atomic flag first and takes the lock only to copy the
 * tracer pointer, which the span then keeps alive. Inicia links logging to metrics by hooking the
 * shared security counter to the log.
 */
#include "apps/observability/observability.h"

#include <atomic>
#include <mutex>
#include <string>

#include "base/log.h"

namespace dv::observability {
namespace {

struct Rastreador {
  std::mutex mu;
  std::shared_ptr<trace::Tracer> tracer;
  // Read on every span without the lock: set only together with `tracer`.
  std::atomic<bool> instalado{false};
};

// Allocated once and never destroyed, so spans started or ended during static destruction still
// find it.
Rastreador& Global() {
  static auto* r = new Rastreador();
  return *r;
}

}  // namespace

void InstallTracer(std::shared_ptr<trace::Tracer> tracer) {
  auto& r = Global();
  std::lock_guard l(r.mu);
  r.instalado.store(tracer != nullptr, std::memory_order_release);
  r.tracer = std::move(tracer);
}

bool TracerInstalled() { return Global().instalado.load(std::memory_order_acquire); }

ActiveSpan Span(Context& ctx, std::string_view name, const trace::SpanOptions& options) {
  auto& r = Global();
  if (!r.instalado.load(std::memory_order_acquire)) return ActiveSpan();
  std::shared_ptr<trace::Tracer> tracer;
  {
    std::lock_guard l(r.mu);
    tracer = r.tracer;
  }
  // The tracer may have been removed between the flag test and the lock.
  if (!tracer) return ActiveSpan();
  auto span = tracer->Start(ctx, name, options);
  if (!span) return ActiveSpan();
  // Replacing the caller's context is what nests spans: the next one started with ctx becomes a
  // child of this one.
  if (auto sc = span->span_context(); sc.IsValid()) ctx = trace::WithSpanContext(ctx, sc);
  return ActiveSpan(std::move(span), std::move(tracer));
}

metrics::Meter& Medidor() { return metrics::GlobalMeter(); }

const Instrumentos& CriaInstrumentos() {
  static const auto* i = new Instrumentos{
      Medidor().Float64Histogram("request_duration_seconds", "s", "Duração das requisições"),
      Medidor().Int64Counter("request_total", "1", "Total de requisições"),
      Medidor().Int64Counter("security_events_total", "1",
                             "Eventos de segurança registrados no log"),
  };
  return *i;
}

int AnexaGanchoDeSeguranca(metrics::Counter& contador) {
  // The hook keeps a reference, so the counter must outlive it or the hook be removed first.
  return log::AddHook([&contador](log::Level, std::string_view, const log::Fields& fields) {
    const std::string* evento = nullptr;
    const std::string* tipo = nullptr;
    for (const auto& f : fields) {
      // The first field of each name wins when a line repeats it.
      if (evento == nullptr && f.key == "event") evento = &f.value;
      if (tipo == nullptr && f.key == "kind") tipo = &f.value;
    }
    // "security." itself is nine characters long, and rfind from position 0 matches only at the
    // start.
    if (evento == nullptr || evento->size() < 9 || evento->rfind("security.", 0) != 0) return;
    contador.Add(1, {{"event", *evento}, {"kind", tipo ? *tipo : std::string()}});
  });
}

void Inicia() {
  // A second hook would count each security line twice.
  static std::once_flag once;
  std::call_once(once, [] { AnexaGanchoDeSeguranca(CriaInstrumentos().security_events_total); });
}

}  // namespace dv::observability
