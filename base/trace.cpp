/*
 * Carries span ids through a Context and supplies two tracers, one that drops everything and one
 * that keeps spans in memory. MemoryTracer::Start reads the parent ids from the context, gives the
 * span its own and hands back a MemorySpan, which gathers data privately until End copies it into
 * the tracer's list under the mutex. A child joins its parent's trace when its Context holds the
 * parent's span_context, put there with WithSpanContext.
 */
#include "base/trace.h"

#include <algorithm>

namespace dv::trace {
namespace {

constexpr std::string_view kSpanKey = "dv.trace.span";

class NoopSpan : public Span {
 public:
  void SetAttribute(std::string_view, AttributeValue) override {}
  void RecordError(const absl::Status&) override {}
  void SetErrorStatus(std::string_view) override {}
  void End(absl::Time) override {}
};

class Noop : public Tracer {
 public:
  std::unique_ptr<Span> Start(const Context&, std::string_view, const SpanOptions&) override {
    return std::make_unique<NoopSpan>();
  }
};

template <size_t N>
bool NonZero(const std::array<uint8_t, N>& a) {
  return std::any_of(a.begin(), a.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace

bool SpanContext::IsValid() const { return NonZero(trace_id) && NonZero(span_id); }

Context WithSpanContext(const Context& ctx, const SpanContext& span) {
  return ctx.WithValue(std::string(kSpanKey), span);
}

std::optional<SpanContext> SpanContextOf(const Context& ctx) {
  const auto* s = ctx.Value<SpanContext>(kSpanKey);
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::shared_ptr<Tracer> NoopTracer() {
  // Allocated once and never freed, so the tracer stays usable while other statics are destroyed
  // at exit.
  static const auto* t = new std::shared_ptr<Tracer>(std::make_shared<Noop>());
  return *t;
}

const AttributeValue* MemoryTracer::Recorded::Attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

class MemoryTracer::MemorySpan : public Span {
 public:
  // The owner is a bare pointer that End follows, so the tracer must still exist when a span ends.
  MemorySpan(MemoryTracer* owner, Recorded r) : owner_(owner), r_(std::move(r)) {}
  void SetAttribute(std::string_view key, AttributeValue value) override {
    r_.attributes.emplace_back(std::string(key), std::move(value));
  }
  void RecordError(const absl::Status& error) override { r_.errors.emplace_back(error.message()); }
  void SetErrorStatus(std::string_view description) override {
    r_.failed = true;
    r_.status_description = std::string(description);
  }
  SpanContext span_context() const override { return r_.self; }
  void End(absl::Time end) override {
    r_.end = end;
    // The lock covers the shared list, not r_. A span that is never ended does not appear in
    // spans().
    std::lock_guard l(owner_->mu_);
    owner_->spans_.push_back(r_);
  }

 private:
  MemoryTracer* owner_;
  Recorded r_;
};

std::unique_ptr<Span> MemoryTracer::Start(const Context& ctx, std::string_view name,
                                          const SpanOptions& options) {
  Recorded r;
  r.name = std::string(name);
  if (auto parent = SpanContextOf(ctx)) r.parent = *parent;
  {
    std::lock_guard l(mu_);
    ++serial_;
    r.self.trace_id = r.parent.IsValid() ? r.parent.trace_id : std::array<uint8_t, 16>{};
    // Without a valid parent a new trace starts. The fixed nonzero first byte keeps the id valid,
    // and the serial follows low byte first: serial 258 puts 2 and 1 in bytes 8 and 9.
    if (!r.parent.IsValid()) {
      r.self.trace_id[0] = 0x7d;
      for (int i = 0; i < 8; ++i) r.self.trace_id[8 + i] = static_cast<uint8_t>(serial_ >> (8 * i));
    }
    r.self.span_id[0] = 0x5a;
    for (int i = 0; i < 7; ++i) r.self.span_id[1 + i] = static_cast<uint8_t>(serial_ >> (8 * i));
  }
  r.kind = options.kind;
  r.start = options.start == absl::InfinitePast() ? absl::Now() : options.start;
  r.attributes = options.attributes;
  return std::make_unique<MemorySpan>(this, std::move(r));
}

std::vector<MemoryTracer::Recorded> MemoryTracer::spans() const {
  std::lock_guard l(mu_);
  return spans_;
}

}  // namespace dv::trace
