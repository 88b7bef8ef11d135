// Spans of a trace: the small interface the program records through.
//
// A request that is being traced carries its span context (trace and span
// ids) in the Context; code that times work starts child spans of it through
// a Tracer given at construction. The default tracer records nothing; an
// exporter plugs in by implementing Tracer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "base/context.h"

namespace dv::trace {

struct SpanContext {
  std::array<uint8_t, 16> trace_id{};
  std::array<uint8_t, 8> span_id{};
  // Non-zero trace id and non-zero span id.
  bool IsValid() const;
};

// The context of the current span of a request, if it is traced.
Context WithSpanContext(const Context& ctx, const SpanContext& span);
std::optional<SpanContext> SpanContextOf(const Context& ctx);

enum class SpanKind { kInternal, kServer, kClient };

using AttributeValue = std::variant<std::string, int64_t>;

struct SpanOptions {
  absl::Time start = absl::InfinitePast();  // InfinitePast: now
  SpanKind kind = SpanKind::kInternal;
  std::vector<std::pair<std::string, AttributeValue>> attributes;
};

class Span {
 public:
  virtual ~Span() = default;
  virtual void SetAttribute(std::string_view key, AttributeValue value) = 0;
  virtual void RecordError(const absl::Status& error) = 0;
  // Marks the span failed with a description.
  virtual void SetErrorStatus(std::string_view description) = 0;
  virtual void End(absl::Time end) = 0;
  // The ids its children take as their parent; invalid for a span that
  // records nothing.
  virtual SpanContext span_context() const { return {}; }
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // A span as a child of ctx's span context (a root when it has none).
  virtual std::unique_ptr<Span> Start(const Context& ctx, std::string_view name,
                                      const SpanOptions& options) = 0;
};

// A tracer that records nothing.
std::shared_ptr<Tracer> NoopTracer();

// A tracer that keeps every ended span in memory (tests, diagnostics).
class MemoryTracer : public Tracer {
 public:
  struct Recorded {
    std::string name;
    SpanContext parent;
    SpanContext self;  // a child of the parent's trace, or a new trace
    SpanKind kind = SpanKind::kInternal;
    absl::Time start;
    absl::Time end;
    std::vector<std::pair<std::string, AttributeValue>> attributes;
    std::vector<std::string> errors;  // recorded errors' texts
    bool failed = false;
    std::string status_description;
    // The value of an attribute, if set.
    const AttributeValue* Attribute(std::string_view key) const;
  };

  std::unique_ptr<Span> Start(const Context& ctx, std::string_view name,
                              const SpanOptions& options) override;
  std::vector<Recorded> spans() const;

 private:
  class MemorySpan;
  mutable std::mutex mu_;
  std::vector<Recorded> spans_;
  uint64_t serial_ = 0;
};

}  // namespace dv::trace
