/*
 * Exercises spans with and without a tracer, the descriptions of the instruments, and the log hook
 * that counts security events. A tracer that records in memory lets the tests read back finished
 * spans with their parents, errors and attributes. Tracer, meter and log hooks are shared by the
 * whole process, so tests remove the tracer or hook they add; the hook attached by Inicia is the
 * exception and stays on.
 */
#include "apps/observability/observability.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"

namespace dv::observability {
namespace {

// Installs a memory tracer for one test and removes it after.
class TracadorDeTeste {
 public:
  TracadorDeTeste() : t_(std::make_shared<trace::MemoryTracer>()) { InstallTracer(t_); }
  // Installs null, not the tracer found before, so two of these cannot be nested: the inner one
  // would leave the outer test without a tracer.
  ~TracadorDeTeste() { InstallTracer(nullptr); }
  trace::MemoryTracer& operator*() { return *t_; }

 private:
  std::shared_ptr<trace::MemoryTracer> t_;
};

TEST(Observabilidade, SpanWithoutATracerRecordsNothingAndLeavesTheContext) {
  // Stops here if an earlier test left its tracer behind, since the checks below would then say
  // nothing about the untraced case.
  ASSERT_FALSE(TracerInstalled());
  Context ctx;
  {
    auto span = Span(ctx, "pb/plugins/service/MovimentoCaixa/Create");
    EXPECT_FALSE(span.Recording());
    span.SetAttribute("numeroNf/serie", "101");
    span.RecordError(absl::InternalError("x"));
    span.End();
    span.End();  // harmless twice
  }
  EXPECT_FALSE(trace::SpanContextOf(ctx).has_value());
  // A context that already carries a span (from a traced caller) keeps it.
  trace::SpanContext remoto;
  // The ids are set by hand so that the last check can recognise the caller's span in the context.
  remoto.trace_id[0] = 1;
  remoto.span_id[0] = 2;
  Context com = trace::WithSpanContext(Context(), remoto);
  auto span = Span(com, "nfe/enviaLote");
  EXPECT_FALSE(span.Recording());
  EXPECT_EQ(trace::SpanContextOf(com)->span_id, remoto.span_id);
}

TEST(Observabilidade, SpansNestThroughTheContextWithATracer) {
  TracadorDeTeste t;
  Context ctx;
  {
    auto fora = Span(ctx, "nfe/EmitirNfe");
    EXPECT_TRUE(fora.Recording());
    fora.SetAttribute("tipo", "TIPO_NFCE");
    // Span rewrites the context it receives. The inner span gets a copy, so ctx goes on carrying
    // the outer one.
    Context dentro_ctx = ctx;
    {
      auto dentro = Span(dentro_ctx, "nfe/enviaLote");
      dentro.RecordError(absl::UnavailableError("sefaz fora"));
    }  // ended by leaving the scope
    // The outer span is still open, so only the inner one has been recorded.
    EXPECT_EQ((*t).spans().size(), 1u);
  }
  auto spans = (*t).spans();
  ASSERT_EQ(spans.size(), 2u);
  // Spans are listed in the order they ended: index 0 is the child, index 1 the root.
  EXPECT_EQ(spans[0].name, "nfe/enviaLote");
  EXPECT_EQ(spans[1].name, "nfe/EmitirNfe");
  EXPECT_FALSE(spans[1].parent.IsValid());
  EXPECT_TRUE(spans[1].self.IsValid());
  // The child's parent is the outer span, in the same trace.
  EXPECT_EQ(spans[0].parent.span_id, spans[1].self.span_id);
  EXPECT_EQ(spans[0].self.trace_id, spans[1].self.trace_id);
  EXPECT_NE(spans[0].self.span_id, spans[1].self.span_id);
  EXPECT_EQ(spans[0].errors, std::vector<std::string>{"sefaz fora"});

  // A span outlives the removal of the set-up that started it: it still ends
  // on its own tracer, which the removal would otherwise have destroyed.
  auto sozinho = std::make_shared<trace::MemoryTracer>();
  // Watches the tracer without owning it. Once sozinho is moved away, the owners are the global
  // slot and, from its start, the pending span.
  std::weak_ptr<trace::MemoryTracer> fraco = sozinho;
  InstallTracer(std::move(sozinho));
  Context outro;
  auto pendente = Span(outro, "nfe/NfeConsultaProtocolo");
  InstallTracer(nullptr);
  // The global slot has let go; the reference inside pendente is the one left.
  EXPECT_FALSE(fraco.expired());
  pendente.End();
  // End drops the span and then the last reference to its tracer, which is destroyed at this
  // point.
  EXPECT_TRUE(fraco.expired());
  ASSERT_NE(spans[1].Attribute("tipo"), nullptr);
  EXPECT_EQ(std::get<std::string>(*spans[1].Attribute("tipo")), "TIPO_NFCE");
}

TEST(Observabilidade, InstrumentsOfTheMeter) {
  const Instrumentos& i = CriaInstrumentos();
  // Equal addresses show that the second call made no new set of instruments.
  EXPECT_EQ(&i, &CriaInstrumentos());
  EXPECT_EQ(kMedidor, "orvantel");
  struct Caso {
    const metrics::Description& d;
    const char* nome;
    const char* unidade;
    const char* descricao;
  };
  const std::vector<Caso> casos = {
      {i.request_duration_seconds.description(), "request_duration_seconds", "s",
       "Duração das requisições"},
      {i.request_total.description(), "request_total", "1", "Total de requisições"},
      {i.security_events_total.description(), "security_events_total", "1",
       "Eventos de segurança registrados no log"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.d.name, c.nome);
    EXPECT_EQ(c.d.unit, c.unidade);
    EXPECT_EQ(c.d.description, c.descricao);
  }
  // Lookup by name must answer the very object held in Instrumentos; an equal copy would split the
  // counts.
  EXPECT_EQ(Medidor().FindCounter("security_events_total"), &i.security_events_total);
  EXPECT_EQ(Medidor().FindHistogram("request_duration_seconds"), &i.request_duration_seconds);
}

TEST(Observabilidade, SecurityEventHookCountsSecurityEventsOnly) {
  // A counter local to the test keeps its numbers apart from security_events_total, whichever
  // hooks other tests have attached.
  metrics::Counter contador({"teste_security_events", "1", ""});
  int gancho = AnexaGanchoDeSeguranca(contador);
  struct Caso {
    const char* nome;
    log::Fields campos;
    std::string evento;  // the series that grows; "" none
    std::string tipo;
  };
  // The cases sit around the edge of the prefix rule: "security." counts with nothing after it,
  // while "security", one character shorter, does not. A missing "kind" gives a series with empty
  // text, not a skipped line.
  const std::vector<Caso> casos = {
      {"event and kind",
       {{"event", "security.native_send_limit"}, {"kind", "sms"}},
       "security.native_send_limit",
       "sms"},
      {"the bare prefix without kind", {{"event", "security."}}, "security.", ""},
      {"another event", {{"event", "login"}, {"kind", "x"}}, "", ""},
      {"an event that is not text", {{"event", 42}}, "", ""},
      {"a shorter prefix", {{"event", "security"}}, "", ""},
      {"prefix not at the start", {{"event", "x.security.y"}}, "", ""},
      {"no event", {{"kind", "sms"}}, "", ""},
  };
  int64_t total = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    log::Warn("evento de teste", c.campos);
    if (!c.evento.empty()) {
      ++total;
      // Each counted case has a series of its own, so the value is 1 and does not build up from
      // case to case.
      EXPECT_EQ(contador.Value({{"event", c.evento}, {"kind", c.tipo}}), 1);
    }
  }
  // Every series summed: only the two security events counted.
  int64_t soma = contador.Value({{"event", "security.native_send_limit"}, {"kind", "sms"}}) +
                 contador.Value({{"event", "security."}, {"kind", ""}});
  EXPECT_EQ(soma, total);
  EXPECT_EQ(contador.Value({{"event", "login"}, {"kind", "x"}}), 0);
  // Every written level takes part; a level left out is not written, so not counted.
  log::Error("e", {{"event", "security.a"}});
  log::Info("i", {{"event", "security.a"}});
  log::Debug("d", {{"event", "security.a"}});
  // Error and info make two; the debug line adds a third only when that level is enabled.
  EXPECT_EQ(contador.Value({{"event", "security.a"}, {"kind", ""}}),
            log::Enabled(log::Level::kDebug) ? 3 : 2);
  // The hook refers to the local counter, so it has to come off before the test returns. The
  // warning that follows would raise the series to 2 if the hook were still attached.
  log::RemoveHook(gancho);
  log::Warn("depois", {{"event", "security.native_send_limit"}, {"kind", "sms"}});
  EXPECT_EQ(contador.Value({{"event", "security.native_send_limit"}, {"kind", "sms"}}), 1);
}

TEST(Observabilidade, StartAttachesTheHookOnce) {
  Inicia();
  Inicia();
  auto& total = CriaInstrumentos().security_events_total;
  const metrics::Attributes a = {{"event", "security.inicio_teste"}, {"kind", "k"}};
  // Compares with the value read before, since this counter belongs to the whole process. Had the
  // second Inicia attached another hook, the single warning would add 2.
  int64_t antes = total.Value(a);
  log::Warn("evento", {{"event", "security.inicio_teste"}, {"kind", "k"}});
  EXPECT_EQ(total.Value(a), antes + 1);
}

}  // namespace
}  // namespace dv::observability
