// The stage rules on a fake clock over a real SQLite store: due times of
// STUCK_DAYS rules, the run counter of a stay, the notice and note texts,
// the send window, the scheduled tasks and their stale stays, the moves
// (refused ones leave two notes) and the cap that stops stages moving a
// document back and forth.
#include "apps/vendas/pedido/relacionamento/nuvem/etapas_regras.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/nuvem/nuvem.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/relacionamento/nuvem/lembretes.h"
#include "apps/vendas/pedido/service.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/mensagens.h"
#include "apps/vendas/pedido/testing/modelos.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "types/timestamp.h"

namespace dv::pedido::regras {
namespace {

using ::acompanhamento::Acompanhamento;
using ::acompanhamento::StageRule;

// Drives the stage rules through two routes. The first tests call the pure helpers directly with
// hand-made documents and times; the later ones go through a fixture that stores a sale, feeds it
// to the rules as a stage-change event, and reads back the notes, notices, tasks and messages left
// behind. Scheduled tasks are only recorded, so a test plays the scheduler: it sets the clock to
// the due time and hands the recorded payload back. Times are written as São Paulo wall-clock
// values, so 10:00 on 2 March 2026 is 13:00 UTC.
absl::Time EmSaoPaulo(int ano, int mes, int dia, int hora, int minuto = 0) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, minuto, 0), ZonaDasRegras());
}

// Builds a rule from its JSON form. A non-void function cannot use ASSERT, so a JSON that does not
// parse marks the test failed, prints the text and still returns whatever was read.
StageRule Regra(const std::string& json) {
  StageRule r;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &r).ok()) << json;
  return r;
}

// The base day is the entry plus the rule's days, and a fixed time then picks the first such time
// not before that base. With entry on 2 March at 10:15 and 2 days, the base is 4 March 10:15:
// 18:30 still fits on the 4th, while 09:00 has already passed there and moves to the 5th.
TEST(RegrasDaEtapaPuras, DueTimesOfAStuckRule) {
  const absl::Time entrada = EmSaoPaulo(2026, 3, 2, 10, 15);
  struct Caso {
    const char* nome;
    const char* regra;
    // The last run in the stay, empty before the first one. Once set, the due time is counted from
    // it and no longer from the entry: a run late at 11:40 on the 5th with a fixed 09:00 gives
    // 09:00 on the 6th, so lateness does not drift into the next day.
    std::optional<absl::Time> ultima;
    absl::Time esperado;
  } casos[] = {
      {"days only: the same time, days later",
       R"({"trigger":"STUCK_DAYS","days":3})",
       {},
       EmSaoPaulo(2026, 3, 5, 10, 15)},
      {"a fixed time before the entry's: the day after the base",
       R"({"trigger":"STUCK_DAYS","days":2,"sendAtTime":"09:00"})",
       {},
       EmSaoPaulo(2026, 3, 5, 9, 0)},
      {"a fixed time after the entry's: the base day",
       R"({"trigger":"STUCK_DAYS","days":2,"sendAtTime":"18:30"})",
       {},
       EmSaoPaulo(2026, 3, 4, 18, 30)},
      {"one-digit hour reads",
       R"({"trigger":"STUCK_DAYS","days":1,"sendAtTime":"9:05"})",
       {},
       EmSaoPaulo(2026, 3, 4, 9, 5)},
      {"an unreadable time is no fixed time",
       R"({"trigger":"STUCK_DAYS","days":1,"sendAtTime":"25:00"})",
       {},
       EmSaoPaulo(2026, 3, 3, 10, 15)},
      {"text is no time either",
       R"({"trigger":"STUCK_DAYS","days":1,"sendAtTime":"nove"})",
       {},
       EmSaoPaulo(2026, 3, 3, 10, 15)},
      {"a repeat: one calendar day after the last run",
       R"({"trigger":"STUCK_DAYS","days":3,"repeatDaily":true})", EmSaoPaulo(2026, 3, 5, 10, 17),
       EmSaoPaulo(2026, 3, 6, 10, 17)},
      {"a repeat with a fixed time: that time of the next day, even if run late",
       R"({"trigger":"STUCK_DAYS","days":2,"sendAtTime":"09:00","repeatDaily":true})",
       EmSaoPaulo(2026, 3, 5, 11, 40), EmSaoPaulo(2026, 3, 6, 9, 0)},
      {"across the month's end",
       R"({"trigger":"STUCK_DAYS","days":30})",
       {},
       EmSaoPaulo(2026, 4, 1, 10, 15)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(VencimentoDaRegra(Regra(c.regra), entrada, c.ultima, ZonaDasRegras()), c.esperado);
  }
}

// A run counts when the entry is an automation note, its details parse, and both the rule id and
// the entry second match the document's current stay. Each decoy below breaks one of these
// conditions.
TEST(RegrasDaEtapaPuras, RunsAreCountedInTheCurrentStayOnly) {
  const std::string entrada = R"("acompanhamento":{"id":"e1","enteredAt":"2026-03-02T13:00:00Z"})";
  // The same instant as the enteredAt above, in the form the notes store: 10:00 in São Paulo is
  // 13:00Z. If the two differed by a second, no note would belong to the stay.
  const int64_t segundos = absl::ToUnixSeconds(EmSaoPaulo(2026, 3, 2, 10));
  // The details field is itself JSON held in a string, hence the escaped quotes: the document
  // parser sees plain text, and the counter has to parse it a second time.
  const auto nota = [&](const std::string& regra, int64_t em, const std::string& quando) {
    return absl::StrCat(R"({"type":"PEDIDO_EVENT_TYPE_AUTOMATION","createdAt":")", quando,
                        R"(","details":"{\"regraId\":\")", regra, R"(\",\"entrada\":)", em, "}\"}");
  };
  // Of the six entries, three name r1 in an automation note, and one of those carries an entry
  // second 86400 lower, a day earlier. That leaves two runs for r1, and one for r2.
  const auto doc = testing::Doc(absl::StrCat(
      "{", entrada, R"(,"events":[)", nota("r1", segundos, "2026-03-03T12:00:00Z"), ",",
      nota("r2", segundos, "2026-03-03T12:01:00Z"), ",",
      // An earlier stay at the same stage.
      nota("r1", segundos - 86400, "2026-03-01T12:00:00Z"), ",",
      R"({"type":"PEDIDO_EVENT_TYPE_AUTOMATION","details":"ilegível"},)",
      // Another kind of entry with the same details.
      R"({"type":"PEDIDO_EVENT_TYPE_STAGE_CHANGED","details":"{\"regraId\":\"r1\",\"entrada\":)",
      segundos, R"(}"},)", nota("r1", segundos, "2026-03-04T12:00:00Z"), "]}"));
  // The unreadable details must be skipped without ending the count, because the second valid r1
  // note comes after them.
  const Execucoes r1 = ExecucoesDaRegra(doc, "r1");
  EXPECT_EQ(r1.total, 2);
  ASSERT_TRUE(r1.ultima.has_value());
  // The later of the two matching notes, 12:00Z on 4 March, which is 09:00 in São Paulo. This is
  // the value a daily repeat is counted from.
  EXPECT_EQ(*r1.ultima, absl::FromUnixSeconds(absl::ToUnixSeconds(EmSaoPaulo(2026, 3, 4, 9))));
  EXPECT_EQ(ExecucoesDaRegra(doc, "r2").total, 1);
  // A rule with no notes gives zero and no last run, which is what makes the due time fall back to
  // the entry.
  const Execucoes r3 = ExecucoesDaRegra(doc, "r3");
  EXPECT_EQ(r3.total, 0);
  EXPECT_FALSE(r3.ultima.has_value());
}

TEST(RegrasDaEtapaPuras, NoticeAndNoteTexts) {
  const StageRule naEntrada = Regra(R"({"trigger":"ON_ENTER"})");
  const StageRule parado = Regra(R"({"trigger":"STUCK_DAYS","days":1})");
  // The trigger chooses the wording: an entry rule ignores the day count, so the 7 leaves no trace
  // in the text.
  EXPECT_EQ(TextoDoAviso(naEntrada, "Em separação", 7), "entrou em Em separação");
  // One day takes the singular "dia", and other counts such as 5 take "dias".
  EXPECT_EQ(TextoDoAviso(parado, "Em separação", 1), "está há 1 dia em Em separação");
  EXPECT_EQ(TextoDoAviso(parado, "Em separação", 5), "está há 5 dias em Em separação");

  struct Resumo {
    std::vector<std::string> feitos, naoFeitos;
    const char* esperado;
  } resumos[] = {
      {{}, {}, "Automação da etapa Em produção"},
      {{"equipe avisada", "mensagem enviada ao cliente por e-mail"},
       {"mensagem por WhatsApp: cliente sem contato"},
       "Automação da etapa Em produção: equipe avisada, mensagem enviada ao cliente por e-mail. "
       "Não foi feito: mensagem por WhatsApp: cliente sem contato"},
      {{}, {"a", "b"}, "Automação da etapa Em produção. Não foi feito: a; b"},
  };
  // Done items are joined by commas after a colon, undone ones by semicolons after their own
  // heading. With nothing done the colon goes too, so the heading follows the stage name and a
  // full stop.
  for (const auto& r : resumos) {
    EXPECT_EQ(ResumoDaExecucao("Em produção", r.feitos, r.naoFeitos), r.esperado);
  }
  // These details are what the run counter later reads, so regraId and entrada must keep their
  // names and the entry must stay in seconds. The falhas key appears only when something failed.
  EXPECT_EQ(DetalhesDaExecucao("r1", 1700000000, {}), R"({"regraId":"r1","entrada":1700000000})");
  EXPECT_EQ(DetalhesDaExecucao("r1", 5, {"x"}), R"({"regraId":"r1","entrada":5,"falhas":["x"]})");
  // The id joins document, rule, entry second and due second. The same run scheduled twice
  // therefore gets the same id, while another stay or another due time gets a different one.
  EXPECT_EQ(IdDaTarefa("p1", "r1", 5, absl::FromUnixSeconds(99)), "pedido-regra-p1-r1-5-99");

  struct Titulo {
    const char* doc;
    const char* esperado;
  } titulos[] = {
      {R"({"tipo":"ped","numero":57})", "Pedido nº 57 entrou em Em separação"},
      {R"({"tipo":"orc","numero":3})", "Orçamento nº 3 entrou em Em separação"},
      {R"({"tipo":"os","numero":9})", "Ordem de Serviço nº 9 entrou em Em separação"},
  };
  // The document's tipo picks the noun in front of the number: ped, orc and os each have their
  // own. The rest of the title is the notice text passed in.
  for (const auto& t : titulos) {
    EXPECT_EQ(TituloDoAviso(testing::Doc(t.doc), "entrou em Em separação"), t.esperado);
  }
}

// A destination needs both a known channel and a usable contact. Channel names match by exact
// case, so "email" finds nothing even with a valid address. E-mails are trimmed and need a domain;
// phones are cut to digits and get the country code 55, and a number without an area code is
// refused.
TEST(RegrasDaEtapaPuras, CustomerDestinationsByChannel) {
  const auto doc = [](const std::string& pessoa) {
    return testing::Doc(absl::StrCat(R"({"pessoa":)", pessoa, "}"));
  };
  struct Caso {
    const char* pessoa;
    const char* canal;
    const char* esperado;  // "canal destino", "" for none
  } casos[] = {
      {R"({"email":"  ana@x.com "})", "EMAIL", "email ana@x.com"},
      {R"({"email":"ana@"})", "EMAIL", ""},
      {R"({"email":"ana@x.com"})", "email", ""},
      {R"({"telefone":"(85) 99999-1234"})", "WHATSAPP", "whatsapp 5585999991234"},
      {R"({"telefone":"99999-1234"})", "WHATSAPP", ""},
      {R"({"telefone":"(85) 99999-1234"})", "whatsapp", ""},
      {R"({"telefone":"(85) 99999-1234"})", "SMS", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(absl::StrCat(c.pessoa, " ", c.canal));
    auto d = DestinoDoCliente(doc(c.pessoa), c.canal);
    // Folds the optional into one string so that a missing destination compares as empty text and
    // a present one shows channel and address together when the check fails.
    EXPECT_EQ(d ? absl::StrCat(d->canal, " ", d->destino) : "", c.esperado);
  }
}

// The window slides with each move and does not restart on the minute. The key holds the company
// and the document, and each key has its own count.
TEST(RegrasDaEtapaPuras, MovesOfADocumentAreCappedPerMinute) {
  LimiteDeMovimentos limite;
  const absl::Time t0 = EmSaoPaulo(2026, 3, 2, 10);
  for (int i = 0; i < kMovimentosPorMinuto; ++i) {
    // The allowed moves are spread one second apart, so that later they leave the window one at a
    // time.
    EXPECT_TRUE(limite.Permite("1|p1", t0 + absl::Seconds(i))) << i;
  }
  // All slots were taken in the first seconds, and none is 60 seconds old yet at second 30.
  EXPECT_FALSE(limite.Permite("1|p1", t0 + absl::Seconds(30)));
  EXPECT_TRUE(limite.Permite("1|p2", t0 + absl::Seconds(30))) << "each document counts alone";
  // A minute after the first move, one slot is free again.
  EXPECT_TRUE(limite.Permite("1|p1", t0 + absl::Seconds(60)));
  // Exactly 60 seconds frees the move made at t0, but the one at t0 + 1 s still counts, so only
  // one slot opened and the call above took it. The refusal at second 30 used no slot, or that
  // call would have failed as well.
  EXPECT_FALSE(limite.Permite("1|p1", t0 + absl::Seconds(60)));
}

// ---- over the store ----

class CatalogoDeEtapas final : public EtapasClient {
 public:
  // Filters the map by stage type and returns copies, so a caller's changes do not reach the map.
  // An unknown type gives an empty list and no error.
  absl::StatusOr<std::vector<Acompanhamento>> List(const Context&, std::string_view tipo) override {
    std::vector<Acompanhamento> out;
    for (const auto& [id, e] : etapas) {
      if (e.type() == tipo) out.push_back(e);
    }
    return out;
  }
  // Public so that tests can replace a stage or set a flag on it between two evaluations. List
  // reads it anew on each call.
  std::map<std::string, Acompanhamento> etapas;
};

// The sellers: "v1" has a user, "v2" none; any other id is missing.
class Vendedores final : public PersonClient {
 public:
  absl::StatusOr<::person::ListResponse> List(const Context&,
                                              const ::person::ListRequest&) override {
    return ::person::ListResponse();
  }
  absl::StatusOr<::person::GetResponse> Get(const Context&,
                                            const ::person::GetRequest& req) override {
    // This message text is checked further on: it ends up word for word in the rule's note as the
    // reason why the seller was not notified.
    if (req.id() != "v1" && req.id() != "v2") return absl::NotFoundError("pessoa não encontrada");
    ::person::GetResponse r;
    r.mutable_person()->set_id(req.id());
    // For "v2" the user id stays unset: the person is found but has nobody to notify, a different
    // outcome from a missing person.
    if (req.id() == "v1") r.mutable_person()->set_usuario_id("user-v1");
    return r;
  }
};

// One call to the scheduling callback, kept as it came in. Nothing runs by itself: a test takes
// dados and quando from here to play the scheduler.
struct Tarefa {
  std::string id, nome;
  nlohmann::json dados;
  absl::Time quando;
};

// Runs the real service and store, with doubles at the edges: stages, sellers, messages, notices,
// tasks and clock. Tests set up stages and sales through the helpers, then look at the recorded
// vectors and the stored document.
class RegrasNoBanco : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NewPedidoServer(banco_.store);
    ASSERT_TRUE(server.ok()) << server.status();
    catalogo_ = std::make_shared<CatalogoDeEtapas>();
    // The stage catalogue is shared with the fixture, so a stage a test writes to the map is the
    // one the service lists afterwards.
    servico_ = Service::New({.PedidoServer = server->shared(),
                             .personClient = std::make_shared<Vendedores>(),
                             .tokenInterno = testing::Token(),
                             .etapas = catalogo_});
    auto modelos = testing::ModelosDoSistema(banco_.db);
    ASSERT_TRUE(modelos.ok()) << modelos.status();
    // Records e-mails and WhatsApp messages in place of sending them, and can be told to refuse
    // e-mails.
    mensagens_ = std::make_shared<testing::MensagensGravadas>();
    lembretes::DependenciasDosLembretes l;
    l.servico = servico_;
    l.modelos = *modelos;
    l.mensagens = mensagens_;
    l.linkDoDocumento = [](const Context&, const std::string& id, absl::Time) {
      return absl::StatusOr<std::string>("https://loja.test/documento/" + id);
    };
    // The reminders share the service built above, and the rules later receive this same object,
    // so messages from either end up in mensagens_.
    lembretes_ = std::make_shared<lembretes::Lembretes>(std::move(l));
    Etapa("e1", "Em separação", "");
    Etapa("e2", "Pronto", "");
  }
  void TearDown() override {
    // Users are released before what they use: the rules hold the service and the reminders, and
    // the reminders hold the service. The database is still alive here, since members are
    // destroyed only after TearDown.
    regras_.reset();
    lembretes_.reset();
    servico_.reset();
  }

  // The lambdas capture the fixture, so rules built from these dependencies must not outlive it.
  DependenciasDasRegras Deps() {
    DependenciasDasRegras d;
    d.servico = servico_;
    d.empresa = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
      // Only company "1" exists. Any other id gives the error that the task test relies on for a
      // company that cannot be read.
      if (id != "1") return absl::NotFoundError("empresa não encontrada");
      ::org::Org o;
      o.set_id(id);
      o.set_name("Loja Zadar");
      return o;
    };
    // Notices are recorded and go nowhere. A test that evaluates several documents clears the
    // vector between them.
    d.avisa = [this](const Context&, const AvisoDaEtapa& a) { avisos_.push_back(a); };
    d.lembretes = lembretes_;
    // The base address that tracking links in customer messages start with.
    d.endereco = [] { return std::string("https://app.loja.test"); };
    // Keeps the task without running it, so a rule that repeats daily cannot loop on its own
    // inside a test.
    d.agenda = [this](const Context&, const std::string& id, const std::string& nome,
                      const nlohmann::json& dados, absl::Time quando) {
      tarefas_.push_back({id, nome, dados, quando});
    };
    // Reads the member on each call, so assigning agora_ moves time for rules that are already
    // built.
    d.agora = [this] { return agora_; };
    return d;
  }
  // Built on first use and then kept, so successive evaluations in one test meet the same instance
  // and the moves already counted against the cap are not forgotten.
  RegrasDaEtapa& Regras() {
    if (!regras_) regras_ = std::make_unique<RegrasDaEtapa>(Deps());
    return *regras_;
  }
  // A stage of the order pipeline with the rules of json (a list).
  void Etapa(const std::string& id, const std::string& nome, const std::string& regras) {
    Acompanhamento e;
    e.set_id(id);
    e.set_name(nome);
    e.set_code(id);
    e.set_type("ORDER");
    e.set_active(true);
    // An empty string means a stage without rules; passing it to the parser below would fail.
    if (!regras.empty()) {
      // The JSON parser reads a whole message and not a bare list, so the list is wrapped as the
      // rules field of a throwaway stage and then copied out. A failed ASSERT here leaves this
      // helper only: the stage is not stored, and the calling test goes on.
      Acompanhamento comRegras;
      ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(
                      absl::StrCat(R"({"rules":)", regras, "}"), &comRegras)
                      .ok())
          << regras;
      *e.mutable_rules() = comRegras.rules();
    }
    // Replaces the whole stage of that id, flags included. A flag such as the editing lock must be
    // set after this call, or it is lost.
    catalogo_->etapas[id] = e;
  }
  // A sale standing at stage e1 since entrada.
  ::pedido::Pedido Venda(const std::string& id, absl::Time entrada,
                         const nlohmann::json& extra = nlohmann::json::object()) {
    // The default customer has an e-mail and no phone, so WhatsApp fails unless a test adds one.
    nlohmann::json j = {
        {"id", id},
        {"tipo", "ped"},
        {"numero", 57},
        {"situacao", "PENDENTE"},
        {"valorTotal", 1234.5},
        {"pessoa", {{"nome", "Ana Souza"}, {"email", "ana@x.com"}}},
        {"acompanhamento",
         {{"id", "e1"},
          {"name", "Em separação"},
          {"enteredAt", absl::FormatTime(absl::RFC3339_sec, entrada, absl::UTCTimeZone())}}}};
    // The merge is shallow: a key in extra replaces the whole value. Passing a pessoa with only a
    // name therefore drops the default e-mail as well.
    j.update(extra);
    // The caller gets the document as it was before any rule ran, which lets a test compare
    // against the original entry time or replay the old state.
    const auto doc = testing::Doc(j.dump());
    EXPECT_TRUE(banco_.store->Create(testing::Ctx(), doc).ok());
    return doc;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = banco_.store->Get(testing::Ctx(), id);
    ::pedido::Pedido d;
    // A failed read or a missing document gives an empty one, so the checks that follow fail on
    // values instead of crashing.
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  std::vector<::pedido::PedidoEvent> Notas(const std::string& id) {
    std::vector<::pedido::PedidoEvent> out;
    // The document needs a name here: a range-for over the events of a temporary would walk freed
    // memory, since only the returned reference is kept alive and not its owner.
    const auto doc = Le(id);
    for (const auto& ev : doc.events()) {
      // Creation, stage changes and customer sendings also leave events, so counting them all
      // would not give the number of runs.
      if (ev.type() == ::pedido::PEDIDO_EVENT_TYPE_AUTOMATION) out.push_back(ev);
    }
    return out;
  }
  // Evaluates the rules of the stage the stored document stands at, as the
  // stage-change event does.
  void AoEntrar(const std::string& id) {
    // The event carries the document as stored at this moment, notes of earlier runs included. The
    // ASSERT below ends this helper only, not the test that called it.
    eventbus::Message m;
    m.Data = testing::Json(Le(id));
    ASSERT_TRUE(Regras().AoEntrarNaEtapa(testing::Ctx(), m).ok());
  }

  // Declared first and so destroyed last, after the service and the rules that work on its store.
  testing::BancoDePedidos banco_{"etapas_regras"};
  std::shared_ptr<CatalogoDeEtapas> catalogo_;
  std::shared_ptr<Service> servico_;
  std::shared_ptr<testing::MensagensGravadas> mensagens_;
  std::shared_ptr<lembretes::Lembretes> lembretes_;
  std::unique_ptr<RegrasDaEtapa> regras_;
  std::vector<AvisoDaEtapa> avisos_;
  std::vector<Tarefa> tarefas_;
  // Monday 2 March 2026, 10:00 in São Paulo.
  absl::Time agora_ = EmSaoPaulo(2026, 3, 2, 10);
};

TEST_F(RegrasNoBanco, AnEntryRuleNotifiesTheTeamMovesOnAndNotesItOnce) {
  Etapa("e1", "Em separação",
        R"([{"id":"r1","trigger":"ON_ENTER","actions":[{"type":"TEAM_NOTICE"},
             {"type":"MOVE_STAGE","stageId":"e2"}]}])");
  // The stage locks editing: the rule's move passes as an internal call.
  catalogo_->etapas["e1"].set_locks_editing(true);
  // Entered a minute before the clock, so the entry second in the note differs from the time the
  // note was written, and the two checks below cannot pass by mixing them up.
  const auto doc = Venda("p1", agora_ - absl::Minutes(1));
  AoEntrar("p1");

  const auto lido = Le("p1");
  EXPECT_EQ(lido.acompanhamento().id(), "e2");
  const auto notas = Notas("p1");
  // Two actions in one rule leave a single note. A move that succeeds is not listed in it; the
  // text names only the notice.
  ASSERT_EQ(notas.size(), 1u);
  EXPECT_EQ(notas[0].description(), "Automação da etapa Em separação: equipe avisada");
  // The entry second is the one of e1, although the document already stands at e2: the run belongs
  // to the stay that triggered it.
  EXPECT_EQ(notas[0].details(), absl::StrCat(R"({"regraId":"r1","entrada":)",
                                             doc.acompanhamento().entered_at().seconds(), "}"));
  EXPECT_EQ(types::Instante(notas[0].created_at()), agora_);
  ASSERT_EQ(avisos_.size(), 1u);
  const AvisoDaEtapa& a = avisos_[0];
  EXPECT_EQ(a.tipoDeEvento, "vendas.pedido.na_etapa");
  EXPECT_EQ(a.titulo, "Pedido nº 57 entrou em Em separação");
  // The body is the customer's name and the total in Brazilian format: 1234.5 becomes R$ 1.234,50.
  EXPECT_EQ(a.corpo, "Ana Souza · R$ 1.234,50");
  EXPECT_EQ(a.modulo, "vendas.pedido");
  EXPECT_EQ(a.origemId, "p1");
  EXPECT_EQ(a.acaoUrl, "/pedidos?id=p1");
  EXPECT_EQ(a.acaoRotulo, "Abrir pedido");
  // No user means the notice is for the whole team. Only seller notices name one.
  EXPECT_FALSE(a.usuarioId.has_value());

  // The same stay evaluated again (a repeated event) runs nothing more.
  auto antigo = doc;
  *antigo.mutable_events() = Le("p1").events();
  // The replayed document still stands at e1 with its first entry second, and carries the stored
  // events. The note from the first run is among them, which marks the rule as done for that stay.
  eventbus::Message m;
  m.Data = testing::Json(antigo);
  ASSERT_TRUE(Regras().AoEntrarNaEtapa(testing::Ctx(), m).ok());
  EXPECT_EQ(Notas("p1").size(), 1u);
  EXPECT_EQ(avisos_.size(), 1u);
}

TEST_F(RegrasNoBanco, CustomerMessagesWaitForTheSendWindow) {
  // The rule names no trigger, and is evaluated on entry like ON_ENTER.
  Etapa("e1", "Em separação",
        R"([{"id":"r1","actions":[{"type":"CUSTOMER_MESSAGE","message":"STAGE",
             "channels":["EMAIL","WHATSAPP"]}]}])");
  // Saturday 21:00: scheduled for Monday 08:00, nothing sent.
  agora_ = EmSaoPaulo(2026, 3, 7, 21);
  const auto doc = Venda("p1", agora_);
  AoEntrar("p1");
  EXPECT_TRUE(mensagens_->emails.empty());
  // Waiting is not a run: a note here would make the rule count as done, and Monday's task would
  // then send nothing.
  EXPECT_TRUE(Notas("p1").empty());
  ASSERT_EQ(tarefas_.size(), 1u);
  const int64_t entrada = doc.acompanhamento().entered_at().seconds();
  const absl::Time segunda = EmSaoPaulo(2026, 3, 9, 8);
  EXPECT_EQ(tarefas_[0].quando, segunda);
  EXPECT_EQ(tarefas_[0].nome, kTarefaRegraDaEtapa);
  EXPECT_EQ(tarefas_[0].id, IdDaTarefa("p1", "r1", entrada, segunda));
  // The payload holds ids and the entry second but no document content. When the task runs, the
  // entry is what tells whether the document is still in the same stay.
  EXPECT_EQ(tarefas_[0].dados, (nlohmann::json{{"org_id", "1"},
                                               {"pedido_id", "p1"},
                                               {"etapa_id", "e1"},
                                               {"regra_id", "r1"},
                                               {"entrada", entrada}}));

  // Monday 08:00 the task runs: the e-mail goes, WhatsApp finds no phone.
  agora_ = segunda;
  // The context is empty, unlike in the entry event: the company comes from org_id in the payload.
  ASSERT_TRUE(Regras().RegraAgendada(Context(), tarefas_[0].dados.dump()).ok());
  ASSERT_EQ(mensagens_->emails.size(), 1u);
  EXPECT_EQ(mensagens_->emails[0].para, "ana@x.com");
  // The stage's notice with the tracking link (no shortener here: in full).
  EXPECT_NE(mensagens_->emails[0].conteudo.find("agora está em <b>Em separação</b>"),
            std::string::npos)
      << mensagens_->emails[0].conteudo;
  EXPECT_NE(
      mensagens_->emails[0].conteudo.find("https://app.loja.test/pedidos/acompanhamento/1-p1"),
      std::string::npos)
      << mensagens_->emails[0].conteudo;
  EXPECT_TRUE(mensagens_->whatsapps.empty());
  const auto notas = Notas("p1");
  ASSERT_EQ(notas.size(), 1u);
  // One channel worked and one did not, and both go into the same note. A partial failure still
  // counts as a run, so the e-mail is not sent twice to make up for WhatsApp.
  EXPECT_EQ(notas[0].description(),
            "Automação da etapa Em separação: mensagem enviada ao cliente por e-mail. Não foi "
            "feito: mensagem por WhatsApp: cliente sem contato");
  EXPECT_EQ(notas[0].details(),
            absl::StrCat(R"({"regraId":"r1","entrada":)", entrada,
                         R"(,"falhas":["mensagem por WhatsApp: cliente sem contato"]})"));
  // One sending to the customer recorded, with the message's id.
  int envios = 0;
  const auto enviado = Le("p1");
  for (const auto& ev : enviado.events()) {
    // The sending leaves its own event next to the automation note. Automation notes are left out
    // so that only the record of the message itself is counted.
    if (ev.type() != ::pedido::PEDIDO_EVENT_TYPE_AUTOMATION &&
        ev.details().find("msg-email-1") != std::string::npos) {
      ++envios;
    }
  }
  EXPECT_EQ(envios, 1);
  // The same task delivered again runs nothing.
  ASSERT_TRUE(Regras().RegraAgendada(Context(), tarefas_[0].dados.dump()).ok());
  // The clock and the payload are unchanged; what differs is the note already stored for this
  // stay, and it stops the second delivery.
  EXPECT_EQ(mensagens_->emails.size(), 1u);
}

// The time already spent at the stage decides between running now and scheduling. With 1 day and a
// stay of 24 hours less 30 seconds, the rule is due in 30 seconds and runs at once; with 40 days,
// the task is placed no further away than the horizon.
TEST_F(RegrasNoBanco, StuckRulesAreScheduledRunAndRepeated) {
  struct Caso {
    const char* nome;
    const char* regra;
    absl::Duration naEtapa;                  // how long the document has stood there
    int notas;                               // after the evaluation
    std::optional<absl::Duration> tarefaEm;  // from now, when one is scheduled
    const char* descricao;
  } casos[] = {
      {"due in 40 days: scheduled at the horizon",
       R"({"id":"r1","trigger":"STUCK_DAYS","days":40,"actions":[{"type":"TEAM_NOTICE"}]})",
       absl::ZeroDuration(), 0, kHorizonteDaTarefa, ""},
      {"due within a minute: runs now",
       R"({"id":"r1","trigger":"STUCK_DAYS","days":1,"actions":[{"type":"TEAM_NOTICE"}]})",
       absl::Hours(24) - absl::Seconds(30), 1, std::nullopt,
       "Automação da etapa Em separação: equipe avisada"},
      {"late: the real days in the notice",
       R"({"id":"r1","trigger":"STUCK_DAYS","days":3,"actions":[{"type":"TEAM_NOTICE"}]})",
       absl::Hours(5 * 24 + 2), 1, std::nullopt, "Automação da etapa Em separação: equipe avisada"},
      {"repeating: runs, then the next day is scheduled",
       R"({"id":"r1","trigger":"STUCK_DAYS","days":1,"repeatDaily":true,
           "actions":[{"type":"TEAM_NOTICE"}]})",
       absl::Hours(26), 1, absl::Hours(24), "Automação da etapa Em separação: equipe avisada"},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new document for each case, as notes left by an earlier one under the same rule id would
    // add to the count.
    const std::string id = absl::StrCat("p", ++n);
    tarefas_.clear();
    avisos_.clear();
    Etapa("e1", "Em separação", absl::StrCat("[", c.regra, "]"));
    // Only the entry is moved back and the clock stays put, so expected task times can be given
    // relative to now.
    Venda(id, agora_ - c.naEtapa);
    AoEntrar(id);
    const auto notas = Notas(id);
    ASSERT_EQ(static_cast<int>(notas.size()), c.notas);
    if (c.notas > 0) EXPECT_EQ(notas[0].description(), c.descricao);
    ASSERT_EQ(tarefas_.size(), c.tarefaEm ? 1u : 0u);
    // The next run counts from the run just made. After 26 hours at the stage the rule was due two
    // hours ago, and the repeat is 24 hours from now, not the 22 hours that counting from the
    // entry would give.
    if (c.tarefaEm) EXPECT_EQ(tarefas_[0].quando, agora_ + *c.tarefaEm);
  }
  // The late one said how long it really stood.
  Etapa("e1", "Em separação",
        R"([{"id":"r1","trigger":"STUCK_DAYS","days":3,"actions":[{"type":"TEAM_NOTICE"}]}])");
  avisos_.clear();
  Venda("tarde", agora_ - absl::Hours(5 * 24 + 2));
  AoEntrar("tarde");
  ASSERT_EQ(avisos_.size(), 1u);
  // The stay is 122 hours, which is five whole days. The notice says 5, the real stay, and not the
  // 3 days of the rule.
  EXPECT_EQ(avisos_[0].titulo, "Pedido nº 57 está há 5 dias em Em separação");
}

TEST_F(RegrasNoBanco, ARepeatingRuleStopsAtThirtyRunsPerStay) {
  Etapa("e1", "Em separação",
        R"([{"id":"r1","trigger":"STUCK_DAYS","days":1,"repeatDaily":true,
             "actions":[{"type":"TEAM_NOTICE"}]}])");
  // At 25 hours the one-day rule is an hour overdue, so the evaluation below makes the first run
  // itself and schedules the second.
  const auto doc = Venda("p1", agora_ - absl::Hours(25));
  const int64_t entrada = doc.acompanhamento().entered_at().seconds();
  AoEntrar("p1");
  // Each scheduled day runs once more, until the 30th run.
  for (int dia = 1; dia < kMaximoDeRepeticoes + 3 && !tarefas_.empty(); ++dia) {
    // Copied before the vector is cleared, since a reference would be left pointing at a destroyed
    // element. Clearing first also means that a task found later was scheduled by this very run.
    const Tarefa t = tarefas_.back();
    tarefas_.clear();
    // Jumps straight to the due time, a day later on each pass.
    agora_ = t.quando;
    ASSERT_TRUE(Regras().RegraAgendada(Context(), t.dados.dump()).ok());
  }
  // One run from the entry event and the others from tasks. The loop would allow a few more, so it
  // ends because no further task is scheduled, not because the counter ran out.
  EXPECT_EQ(static_cast<int>(Notas("p1").size()), kMaximoDeRepeticoes);
  EXPECT_TRUE(tarefas_.empty());
  // The counter reads the same stored notes, so the limit holds per stay without any separate
  // tally.
  EXPECT_EQ(ExecucoesDaRegra(Le("p1"), "r1").total, kMaximoDeRepeticoes);
  // A task of another stay (the document left and came back) does nothing.
  nlohmann::json velha = {{"org_id", "1"},
                          {"pedido_id", "p1"},
                          {"etapa_id", "e1"},
                          {"regra_id", "r1"},
                          {"entrada", entrada - 1}};
  // The payload above differs from the real one by a single second in entrada, enough to mean
  // another stay.
  avisos_.clear();
  ASSERT_TRUE(Regras().RegraAgendada(Context(), velha.dump()).ok());
  EXPECT_TRUE(avisos_.empty());
}

TEST_F(RegrasNoBanco, WhatStopsARuleAndWhatATaskCannotRead) {
  // The first rule fires on entry; the second has 0 days, so it is due at the moment of entry.
  // After an hour at the stage both are ready in one evaluation, hence two notes for a pending
  // document.
  Etapa("e1", "Em separação", R"([{"id":"r1","actions":[{"type":"TEAM_NOTICE"}]},
      {"id":"r2","trigger":"STUCK_DAYS","days":0,"actions":[{"type":"TEAM_NOTICE"}]}])");
  struct Caso {
    const char* situacao;
    // The situation decides how much may still run: none of the rules on a cancelled document, one
    // of the two on a document that became a sale or was merged, both on a pending one.
    int notas;
  } casos[] = {{"CANCELADO", 0}, {"GEROU VENDA", 1}, {"USADO EM MESCLAGEM", 1}, {"PENDENTE", 2}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.situacao);
    const std::string id = absl::StrCat("s-", c.situacao);
    Venda(id, agora_ - absl::Hours(1));
    ::pedido::Pedido doc = Le(id);
    doc.set_situacao(c.situacao);
    // The sale is created as pending and changed in the store afterwards, so the situation must be
    // written before AoEntrar reads the document again.
    ASSERT_TRUE(banco_.store->Update(testing::Ctx(), doc, {"situacao"}).ok());
    AoEntrar(id);
    EXPECT_EQ(static_cast<int>(Notas(id).size()), c.notas);
  }
  // Unreadable payloads and a company that cannot be read end quietly.
  for (const char* payload : {"{", R"({"org_id":"1"})", R"({"org_id":"9","pedido_id":"x"})",
                              R"({"org_id":"1","pedido_id":"nenhum"})"}) {
    // In turn: broken JSON, no document id, a company that does not exist, and a document that
    // does not exist. A task reports success for each of them.
    EXPECT_TRUE(Regras().RegraAgendada(Context(), payload).ok()) << payload;
  }
  eventbus::Message m;
  m.Data = "{";
  // The same broken JSON is an error in the stage-change event, where a task would have accepted
  // it.
  EXPECT_FALSE(Regras().AoEntrarNaEtapa(testing::Ctx(), m).ok());
}

TEST_F(RegrasNoBanco, SellerNoticesAndRefusedMoves) {
  // Two moves in one rule: only the last one is tried. Its target is not in the catalogue, so the
  // document does not fall back to e2.
  Etapa("e1", "Em separação", R"([{"id":"r1","actions":[{"type":"TEAM_NOTICE","onlySeller":true},
      {"type":"MOVE_STAGE","stageId":"e2"},{"type":"MOVE_STAGE","stageId":"sumida"}]}])");
  Venda("p1", agora_);
  AoEntrar("p1");
  // A seller notice with no seller is not widened to the team; it is dropped and noted.
  EXPECT_TRUE(avisos_.empty());
  EXPECT_EQ(Le("p1").acompanhamento().id(), "e1") << "the last move counts, and it is refused";
  const auto notas = Notas("p1");
  // The run's own note comes first, without a word on the move. The refusal arrives after that
  // note is written, so it gets a second one with its own falhas.
  ASSERT_EQ(notas.size(), 2u);
  EXPECT_EQ(notas[0].description(),
            "Automação da etapa Em separação. Não foi feito: aviso ao vendedor: documento sem "
            "vendedor");
  EXPECT_EQ(
      notas[1].description(),
      "Automação da etapa Em separação. Não foi feito: mover de etapa: Etapa não encontrada.");
  EXPECT_NE(notas[1].details().find(R"("falhas":["mover de etapa: Etapa não encontrada."])"),
            std::string::npos)
      << notas[1].details();

  // An empty last target cancels the move.
  Etapa("e1", "Em separação", R"([{"id":"r1","actions":[{"type":"MOVE_STAGE","stageId":"e2"},
      {"type":"MOVE_STAGE","stageId":""}]}])");
  Venda("p2", agora_);
  AoEntrar("p2");
  // The empty target replaces e2 as the last move, so no move is attempted.
  EXPECT_EQ(Le("p2").acompanhamento().id(), "e1");
  // A cancelled move is not a failure and adds no second note; the run itself is still noted.
  EXPECT_EQ(Notas("p2").size(), 1u);
}

TEST_F(RegrasNoBanco, SellerNoticesGoToTheSellersUserOnly) {
  Etapa("e1", "Em separação",
        R"([{"id":"r1","actions":[{"type":"TEAM_NOTICE","onlySeller":true}]}])");
  // The three sellers cover a person with a user, a person without one, and an id that is not
  // found. Only the first leads to a notice, yet each case leaves one note.
  struct Caso {
    const char* vendedor;  // the document's seller id
    const char* resumo;
    std::optional<std::string> usuario;  // the notice's audience, when one went
  } casos[] = {
      {"v1", "Automação da etapa Em separação: vendedor avisado", "user-v1"},
      {"v2",
       "Automação da etapa Em separação. Não foi feito: aviso ao vendedor: vendedor sem usuário "
       "no sistema",
       std::nullopt},
      {"v9",
       "Automação da etapa Em separação. Não foi feito: aviso ao vendedor: pessoa não encontrada",
       std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.vendedor);
    avisos_.clear();
    const std::string id = absl::StrCat("doc-", c.vendedor);
    // Adds the seller to the default sale; the merge keeps the other fields.
    Venda(id, agora_, {{"vendedor", {{"id", c.vendedor}}}});
    AoEntrar(id);
    const auto notas = Notas(id);
    ASSERT_EQ(notas.size(), 1u);
    EXPECT_EQ(notas[0].description(), c.resumo);
    ASSERT_EQ(avisos_.size(), c.usuario ? 1u : 0u);
    // Guarded because the vector is empty when no notice went out.
    if (c.usuario) EXPECT_EQ(avisos_[0].usuarioId, c.usuario);
  }
}

TEST_F(RegrasNoBanco, CustomerMessagesByChannelAndKind) {
  // Replaces the default customer with one that also has a phone, so both channels have a
  // destination.
  const nlohmann::json comTudo = {
      {"pessoa", {{"nome", "Ana"}, {"email", "ana@x.com"}, {"telefone", "(85) 99999-1234"}}}};
  // The validity date lies far beyond the test clock's March 2026, so the quote has not expired
  // when the reminder is sent.
  const nlohmann::json orcamento = {{"tipo", "orc"}, {"validade", "2099-10-17T15:00:00Z"}};
  nlohmann::json orcamentoSemContato = orcamento;
  // Copied from the quote, then given a person with only a name, which takes away the default
  // e-mail when the sale is built.
  orcamentoSemContato["pessoa"] = {{"nome", "Ana"}};
  struct Caso {
    const char* nome;
    // Holds only what varies; the loop adds the action type.
    nlohmann::json acao;
    nlohmann::json doc;  // fields of the sale
    const char* resumo;
    size_t emails, whatsapps;
  } casos[] = {
      {"both channels",
       {{"message", "READY"}, {"channels", {"EMAIL", "WHATSAPP"}}},
       comTudo,
       "Automação da etapa Em separação: mensagem enviada ao cliente por e-mail e WhatsApp",
       1,
       1},
      {"channels as written only",
       {{"message", "STAGE"}, {"channels", {"email", "whatsapp", "SMS"}}},
       comTudo,
       "Automação da etapa Em separação. Não foi feito: mensagem por e-mail: cliente sem contato; "
       "mensagem por WhatsApp: cliente sem contato; mensagem por SMS: cliente sem contato",
       0,
       0},
      {"the quote reminder",
       {{"message", "QUOTE_REMINDER"}},
       orcamento,
       "Automação da etapa Em separação: lembrete do orçamento enviado ao cliente",
       1,
       0},
      {"the quote reminder without contacts",
       {{"message", "QUOTE_REMINDER"}},
       orcamentoSemContato,
       "Automação da etapa Em separação. Não foi feito: lembrete do orçamento: cliente sem e-mail "
       "nem WhatsApp",
       0,
       0},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The recorder is shared by the whole test, so without clearing it the counts would add up
    // across cases.
    mensagens_->emails.clear();
    mensagens_->whatsapps.clear();
    // The case is const, so the type is added to a copy.
    nlohmann::json acao = c.acao;
    acao["type"] = "CUSTOMER_MESSAGE";
    Etapa("e1", "Em separação",
          nlohmann::json::array({{{"id", "r1"}, {"actions", {acao}}}}).dump());
    const std::string id = absl::StrCat("m", ++n);
    Venda(id, agora_, c.doc);
    // The clock stands at Monday 10:00, inside the send window, so messages leave during this call
    // and no task is needed.
    AoEntrar(id);
    const auto notas = Notas(id);
    ASSERT_EQ(notas.size(), 1u);
    // Lower-case channel names still get their proper label in the note, but they match no
    // destination, so each is reported as a customer without contact.
    EXPECT_EQ(notas[0].description(), c.resumo);
    EXPECT_EQ(mensagens_->emails.size(), c.emails);
    EXPECT_EQ(mensagens_->whatsapps.size(), c.whatsapps);
  }
  // A refused send names its channel and reason; the other channel still goes.
  mensagens_->falha_do_email = absl::FailedPreconditionError("conta de e-mail desconectada");
  Etapa("e1", "Em separação", R"([{"id":"r1","actions":[{"type":"CUSTOMER_MESSAGE",
      "message":"STAGE","channels":["EMAIL","WHATSAPP"]}]}])");
  Venda("falha", agora_, comTudo);
  AoEntrar("falha");
  const auto notas = Notas("falha");
  ASSERT_EQ(notas.size(), 1u);
  // The reason after the channel is the message of the failed status. Done and undone share one
  // note, with WhatsApp unaffected by the e-mail error.
  EXPECT_EQ(notas[0].description(),
            "Automação da etapa Em separação: mensagem enviada ao cliente por WhatsApp. Não foi "
            "feito: mensagem por e-mail: conta de e-mail desconectada");
}

TEST_F(RegrasNoBanco, AutomaticMovesOfADocumentStopAtTheCap) {
  // A chain of stages each moving on at once: every entry is a new stay, as
  // in stages that move to each other.
  const int etapas = kMovimentosPorMinuto + 3;
  for (int i = 1; i <= etapas; ++i) {
    // Stage i moves to i + 1, and this replaces the plain e1 and e2 of SetUp. The last stage
    // points to one that does not exist, but the cap ends the chain before it is reached.
    Etapa(absl::StrCat("e", i), absl::StrCat("Etapa ", i),
          absl::StrCat(R"([{"id":"r)", i, R"(","actions":[{"type":"MOVE_STAGE","stageId":"e)",
                       i + 1, R"("}]}])"));
  }
  Venda("p1", agora_);
  // Each entry publishes the next event; here the test delivers them.
  int movimentos = 0;
  for (int i = 0; i < etapas; ++i) {
    const std::string antes = Le("p1").acompanhamento().id();
    // One second per move keeps them all inside the same minute; with a cap of 10, the refused
    // attempt comes at second 11.
    agora_ += absl::Seconds(1);
    AoEntrar("p1");
    // A document that did not move marks the refusal, and the loop ends without counting that
    // attempt.
    if (Le("p1").acompanhamento().id() == antes) break;
    ++movimentos;
  }
  EXPECT_EQ(movimentos, kMovimentosPorMinuto);
  const auto doc = Le("p1");
  EXPECT_EQ(doc.acompanhamento().id(), absl::StrCat("e", kMovimentosPorMinuto + 1));
  const auto notas = Notas("p1");
  // One note for each stage left behind plus one for the stage where it stopped. Here the refusal
  // is part of the run's own note, unlike a move to a missing stage, which adds a second.
  ASSERT_EQ(static_cast<int>(notas.size()), kMovimentosPorMinuto + 1);
  EXPECT_EQ(notas.back().description(),
            absl::StrCat("Automação da etapa Etapa ", kMovimentosPorMinuto + 1,
                         ". Não foi feito: mover de etapa: o documento já mudou de etapa "
                         "automaticamente 10 vezes no último minuto; verifique as regras que "
                         "movem entre as etapas"));
  // A minute later the document may move again.
  agora_ += absl::Minutes(1);
  ::pedido::SetAcompanhamentoRequest req;
  req.set_id("p1");
  req.set_acompanhamento_id("e1");
  // Put back at e1 by an ordinary stage change. The rule of e1 already ran in the first stay, so
  // it takes this new entry to make it run again.
  ASSERT_TRUE(SetAcompanhamento(*servico_, testing::Ctx(), req).ok());
  AoEntrar("p1");
  // The newest automatic move is more than 60 seconds old by now, so the window is empty and the
  // move to e2 goes through.
  EXPECT_EQ(Le("p1").acompanhamento().id(), "e2");
}

TEST_F(RegrasNoBanco, TheSlotsAnswerWhileTheRulesLive) {
  auto ops = std::make_shared<OperacoesDeEventos>();
  // A separate instance from the one Regras() keeps, so that the test holds the only handle it
  // knows of and can let it go.
  auto regras = std::make_shared<RegrasDaEtapa>(Deps());
  LigaRegrasDaEtapa(*ops, regras);
  // Through the slot a task with broken JSON still ends well, as it does when called directly.
  EXPECT_TRUE(ops->regraAgendada(Context(), "{").ok());
  eventbus::Message m;
  m.Data = "{";
  // The error shows that the slot really reaches the rules, and it is the reference for the last
  // check.
  EXPECT_FALSE(ops->aoEntrarNaEtapa(testing::Ctx(), m).ok());
  regras.reset();
  // The same broken message that failed a moment ago is now accepted: the slot does not keep the
  // rules alive, and with them gone it returns without reading the message.
  EXPECT_TRUE(ops->aoEntrarNaEtapa(testing::Ctx(), m).ok()) << "gone: nothing to do";
}

}  // namespace
}  // namespace dv::pedido::regras
