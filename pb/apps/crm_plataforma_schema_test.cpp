// The agenda, reviews, partnership professionals, marketing creatives,
// custom domains, onboarding, support access and terms are contracts of
// cloud services built elsewhere: their records reach the cloud's stored
// data and its later services by these numbers, JSON names and routes. Each
// compiled schema is held to reference tables kept as test data, both ways,
// and the stored JSON form is pinned where the contracts are easy to break
// (explicit presence, enums past the declared values, 64-bit text, names
// read under both spellings).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/agenda/common/common.pb.h"
#include "apps/agenda/event/event.pb.h"
#include "apps/domain/domain.pb.h"
#include "apps/marketing/creative/creative.pb.h"
#include "apps/onboarding/onboarding.pb.h"
#include "apps/person/partnershipprofessional/partnershipprofessional.pb.h"
#include "apps/review/review.pb.h"
#include "apps/suporte/acessosuporte/acessosuporte.pb.h"
#include "apps/terms/terms.pb.h"
#include "base/log.h"
#include "dao/sqlite/json/doc_codec.h"
#include "pb/testing/descriptor_table.h"

namespace {

using dv::dao::sqlitejson::DecodeJson;
using dv::dao::sqlitejson::EncodeJson;
using dv::schematest::SchemaData;

TEST(EsquemasCrmPlataforma, MatchReferenceTablesBothWays) {
  const std::vector<dv::schematest::SchemaTables> schemas = {
      {::agenda::common::AvailabilityRule::descriptor()->file(),
       SchemaData("agenda/common/testdata/common"), "", 2, 2},
      {::agenda::event::Event::descriptor()->file(), SchemaData("agenda/event/testdata/event"),
       "agenda.event.EventService", 25, 1, 10},
      {::review::Review::descriptor()->file(), SchemaData("review/testdata/review"),
       "review.ReviewService", 20, 1, 9},
      {::partnershipprofessional::PartnershipProfessional::descriptor()->file(),
       SchemaData("person/partnershipprofessional/testdata/partnershipprofessional"),
       "partnershipprofessional.PartnershipProfessionalService", 12, 1, 5},
      {::marketing_creative::Creative::descriptor()->file(),
       SchemaData("marketing/creative/testdata/creative"), "marketing_creative.CreativeService", 13,
       0, 6},
      {::domain::Domain::descriptor()->file(), SchemaData("domain/testdata/domain"),
       "domain.DomainService", 23, 7, 11},
      {::onboarding::GenerateSeedDataRequest::descriptor()->file(),
       SchemaData("onboarding/testdata/onboarding"), "onboarding.OnboardingService", 8, 0, 4},
      {::acessosuporte::SupportAccess::descriptor()->file(),
       SchemaData("suporte/acessosuporte/testdata/acessosuporte"),
       "acessosuporte.SupportAccessService", 23, 2, 11},
      {::terms::Term::descriptor()->file(), SchemaData("terms/testdata/terms"), "terms.TermService",
       26, 0, 12},
  };
  for (const auto& s : schemas) {
    SCOPED_TRACE(s.file->name());
    for (const auto& e : dv::schematest::CompareSchemaTables(s)) ADD_FAILURE() << e;
  }
  EXPECT_EQ(::agenda::common::AvailabilityRule::descriptor()->file()->service_count(), 0);
  EXPECT_EQ(::marketing_creative::Creative::descriptor()->file()->name(),
            "apps/marketing/creative/creative.proto");
  EXPECT_EQ(::partnershipprofessional::PartnershipProfessional::descriptor()->file()->name(),
            "apps/person/partnershipprofessional/partnershipprofessional.proto");
  // The week starts on Sunday: 0 is no day, not Sunday.
  EXPECT_EQ(::agenda::common::DAY_OF_WEEK_SUNDAY, 1);
  EXPECT_EQ(::agenda::common::DAY_OF_WEEK_SATURDAY, 7);
}

std::string Escrito(const google::protobuf::Message& m) {
  std::string out;
  EXPECT_TRUE(EncodeJson(m, &out).ok());
  return out;
}

// The stored form as the document store writes and reads it.
TEST(EsquemasCrmPlataforma, StoredJsonForms) {
  using ::partnershipprofessional::PartnershipProfessional;
  using ::partnershipprofessional::ServicePrice;

  // A price of 0 is a value: written, and read back as present; an absent
  // one writes nothing and stays absent.
  ServicePrice zero;
  zero.set_amount(0);
  EXPECT_EQ(Escrito(zero), R"({"amount":0})");
  ServicePrice lido;
  ASSERT_TRUE(DecodeJson(R"({"amount":0})", &lido).ok());
  EXPECT_TRUE(lido.has_amount());
  EXPECT_FALSE(lido.has_commission());
  EXPECT_EQ(Escrito(ServicePrice()), "{}");
  ASSERT_TRUE(DecodeJson(R"({"serviceId":"s1"})", &lido).ok());
  EXPECT_FALSE(lido.has_amount());
  EXPECT_EQ(lido.amount(), 0);
  PartnershipProfessional p;
  p.set_authorization_schedule(::partnershipprofessional::AUTHORIZATION_SCHEDULE_PARTNERSHIP);
  p.add_service_prices()->set_commission(0);
  p.set_photo_url("f.png");
  EXPECT_EQ(Escrito(p), R"({"photoUrl":"f.png","servicePrices":[{"commission":0}]})");
  for (const char* schedule : {R"("AUTHORIZATION_SCHEDULE_REQUIRED")", "2"}) {
    SCOPED_TRACE(schedule);
    ASSERT_TRUE(DecodeJson(std::string(R"({"authorizationSchedule":)") + schedule + "}", &p).ok());
    EXPECT_EQ(p.authorization_schedule(),
              ::partnershipprofessional::AUTHORIZATION_SCHEDULE_REQUIRED);
  }

  // An event status the schema lacks keeps its number in both forms.
  ::agenda::event::Event e;
  e.set_status(static_cast<::agenda::event::EventStatus>(6));
  EXPECT_EQ(e.ShortDebugString(), "status: 6");
  EXPECT_EQ(Escrito(e), R"({"status":6})");
  ASSERT_TRUE(DecodeJson(R"({"status":6})", &e).ok());
  EXPECT_EQ(e.status(), 6);
  EXPECT_EQ(::agenda::event::EventStatus_descriptor()->FindValueByNumber(6), nullptr);

  // The one snake-case name of the common types: written endDate, read
  // under either name.
  ::agenda::common::AvailabilityException ex;
  ex.set_end_date("2026-01-10");
  EXPECT_EQ(Escrito(ex), R"({"endDate":"2026-01-10"})");
  for (const char* texto : {R"({"endDate":"2026-01-11"})", R"({"end_date":"2026-01-11"})"}) {
    SCOPED_TRACE(texto);
    ASSERT_TRUE(DecodeJson(texto, &ex).ok());
    EXPECT_EQ(ex.end_date(), "2026-01-11");
  }

  // 64-bit instants as text, read from text or number.
  ::terms::Term t;
  t.set_slug("privacidade");
  t.set_published_at(1767225600000);
  EXPECT_EQ(Escrito(t), R"({"slug":"privacidade","publishedAt":"1767225600000"})");
  for (const char* texto :
       {R"({"publishedAt":"1767225600000"})", R"({"publishedAt":1767225600000})"}) {
    SCOPED_TRACE(texto);
    ASSERT_TRUE(DecodeJson(texto, &t).ok());
    EXPECT_EQ(t.published_at(), 1767225600000);
    EXPECT_FALSE(t.mandatory());
  }

  // The creative's JSON content is text inside the record, not an object.
  ::marketing_creative::Creative c;
  c.set_json_content(R"({"blocos":[{"tipo":"texto"}]})");
  EXPECT_EQ(Escrito(c), R"({"jsonContent":"{\"blocos\":[{\"tipo\":\"texto\"}]}"})");
  ::marketing_creative::Creative back;
  ASSERT_TRUE(DecodeJson(Escrito(c), &back).ok());
  EXPECT_EQ(back.json_content(), c.json_content());
  EXPECT_TRUE(back.channels().empty());

  // Keys the schema lacks are dropped, in every stored record.
  struct Desconhecida {
    google::protobuf::Message* registro;
    const char* texto;
    const char* relido;
  };
  ::review::Review r;
  ::domain::Domain d;
  ::acessosuporte::SupportAccess s;
  const Desconhecida desconhecidas[] = {
      {&r, R"({"targetType":"product","nota":5,"reply_message":"Obrigado"})",
       R"({"targetType":"product","replyMessage":"Obrigado"})"},
      {&d, R"({"hostname":"loja.exemplo.com.br","zona":{"x":1},"status":"DOMAIN_STATUS_ACTIVE"})",
       R"({"hostname":"loja.exemplo.com.br","status":"DOMAIN_STATUS_ACTIVE"})"},
      {&s, R"({"reason":"conferir notas","agenteExtra":"x","status":0,"waiver":0})",
       R"({"reason":"conferir notas"})"},
  };
  for (const auto& k : desconhecidas) {
    SCOPED_TRACE(k.texto);
    ASSERT_TRUE(DecodeJson(k.texto, k.registro).ok());
    EXPECT_EQ(Escrito(*k.registro), k.relido);
  }
}

// A text that is not the record fails, and the failure is logged with what
// was given: the (masked) text when it is JSON, its size when it is not.
TEST(EsquemasCrmPlataforma, MalformedTextIsLoggedAndFails) {
  struct Linha {
    std::string mensagem, erro, dados;
  };
  std::mutex mu;
  std::vector<Linha> linhas;
  const int gancho =
      dv::log::AddHook([&](dv::log::Level, std::string_view m, const dv::log::Fields& fields) {
        Linha l{std::string(m), "", ""};
        for (const auto& f : fields) {
          if (f.key == "error") l.erro = f.value;
          if (f.key == "data") l.dados = f.value;
        }
        std::lock_guard<std::mutex> lock(mu);
        linhas.push_back(std::move(l));
      });
  struct Caso {
    google::protobuf::Message* registro;
    std::string texto;
    std::string dados;
  };
  ::agenda::event::Event e;
  ::review::Review r;
  ::terms::Term t;
  const Caso casos[] = {
      {&e, "isto nao e json", "<15 bytes>"},
      {&r, R"({"rating":"cinco"})", R"({"rating":"cinco"})"},
      {&t, R"({"publishedAt":12.5})", R"({"publishedAt":12.5})"},
  };
  for (const auto& c : casos) EXPECT_FALSE(DecodeJson(c.texto, c.registro).ok()) << c.texto;
  dv::log::Flush();
  dv::log::RemoveHook(gancho);
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    bool achou = false;
    for (const auto& l : linhas) {
      if (l.mensagem != "Erro ao deserializar JSON" || l.dados != c.dados) continue;
      achou = true;
      EXPECT_FALSE(l.erro.empty());
    }
    EXPECT_TRUE(achou);
  }
}

// What each kind of route hands its method: the path's id over the body's
// and the query's, the query-string fields of the routes without a body, the
// whole body elsewhere.
TEST(EsquemasCrmPlataforma, RoutesFillTheirRequests) {
  dv::api::MethodTable table;
  dv::api::Mux mux;
  std::vector<std::string> vistos;
  for (const char* servico : {"agenda.event.EventService", "review.ReviewService",
                              "partnershipprofessional.PartnershipProfessionalService",
                              "marketing_creative.CreativeService", "domain.DomainService",
                              "onboarding.OnboardingService", "acessosuporte.SupportAccessService",
                              "terms.TermService"}) {
    const auto* svc =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(servico);
    ASSERT_NE(svc, nullptr) << servico;
    for (int i = 0; i < svc->method_count(); ++i) {
      const std::string nome = dv::api::FullMethodName(svc->method(i));
      ASSERT_TRUE(table
                      .Register(nome,
                                [nome, &vistos](dv::Context&, const dv::api::Message& m)
                                    -> absl::StatusOr<dv::api::MessagePtr> {
                                  vistos.push_back(nome + " " + m.ShortDebugString());
                                  return absl::UnimplementedError("sem servidor");
                                })
                      .ok());
    }
    ASSERT_TRUE(mux.RegisterService(table, servico).ok()) << servico;
  }
  struct Caso {
    const char* metodo;
    const char* alvo;
    const char* corpo;
    const char* chamada;
  };
  const Caso casos[] = {
      {"DELETE", "/api/events/e-1?hard=true&id=outro", "",
       "/agenda.event.EventService/Delete id: \"e-1\" hard: true"},
      {"POST", "/api/events/e-1/move", R"({"id":"outro","ignoreConflicts":true})",
       "/agenda.event.EventService/Move id: \"e-1\" ignoreConflicts: true"},
      {"PUT", "/api/reviews", R"({"id":"r-1","review":{"rating":6}})",
       "/review.ReviewService/Update id: \"r-1\" review { rating: 6 }"},
      {"POST", "/api/reviews/r-1/reply", R"({"message":"Obrigado"})",
       "/review.ReviewService/ReplyToReview id: \"r-1\" message: \"Obrigado\""},
      {"PUT", "/api/convenios/profissionais", R"({"id":"p-1","partnershipProfessional":{}})",
       "/partnershipprofessional.PartnershipProfessionalService/Update id: \"p-1\" "
       "partnership_professional { }"},
      {"PUT", "/api/marketing/creatives/c-1", R"({"id":"outro","creative":{"name":"Na"}})",
       "/marketing_creative.CreativeService/Update id: \"c-1\" creative { name: \"Na\" }"},
      {"POST", "/api/domains/d-1/validate", "{}",
       "/domain.DomainService/ValidateDomain id: \"d-1\""},
      {"GET", "/api/domains/resolve?host=loja.exemplo.com.br", "",
       "/domain.DomainService/ResolveDomain host: \"loja.exemplo.com.br\""},
      {"GET", "/api/domains/available?target_type=DOMAIN_TARGET_TYPE_ECOMMERCE", "",
       "/domain.DomainService/ListAvailableDomains target_type: DOMAIN_TARGET_TYPE_ECOMMERCE"},
      {"POST", "/api/onboarding/seed/generate", "{}",
       "/onboarding.OnboardingService/GenerateSeedData "},
      {"GET", "/api/support-access/request-status/s-1?org_id=orgB", "",
       "/acessosuporte.SupportAccessService/RequestStatus id: \"s-1\" org_id: \"orgB\""},
      {"GET", "/api/support-access/current", "", "/acessosuporte.SupportAccessService/Current "},
      {"GET", "/api/terms/current?slug=privacidade", "",
       "/terms.TermService/GetCurrent slug: \"privacidade\""},
      {"POST", "/api/terms/accept", R"({"subjectId":"u1","contentHash":""})",
       "/terms.TermService/Accept subject_id: \"u1\""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    vistos.clear();
    dv::api::HttpRequest r;
    r.method = c.metodo;
    r.SetTarget(c.alvo);
    r.body = c.corpo;
    r.headers = {{"Host", "localhost"}};
    r.remote_address = "127.0.0.1";
    dv::api::RecordingResponseWriter w;
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), 501) << w.body();
    ASSERT_EQ(vistos.size(), 1u);
    EXPECT_EQ(vistos[0], c.chamada);
  }
}

}  // namespace
