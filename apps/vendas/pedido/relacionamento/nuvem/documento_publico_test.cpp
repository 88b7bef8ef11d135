// The public document page and the customer's answers: the texts and checks
// as tables, then the view and the answers over a real SQLite store with a
// fixed quote-stage catalogue, a stand-in company reader and generator.
#include "apps/vendas/pedido/relacionamento/nuvem/documento_publico.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"
#include "apps/vendas/pedido/testing/apoio.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "google/protobuf/util/json_util.h"
#include "pb/apps/vendas/pedido/pedido_server.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using ::pedido::RespostaClienteInfo;

// Fields left at their defaults stay empty, so a table row names just what it tests. The answer's
// time is not set here; it comes from the history when an answer is read back.
RespostaClienteInfo Resposta(::pedido::RespostaCliente kind, std::string nome = "",
                             std::string mensagem = "", std::string opcao = "") {
  RespostaClienteInfo r;
  r.set_resposta(kind);
  r.set_nome(std::move(nome));
  r.set_mensagem(std::move(mensagem));
  r.set_opcao(std::move(opcao));
  return r;
}

// n counts copies of s, not bytes: Repete("é", 80) is 80 characters but 160 bytes in UTF-8, which
// is what tells a limit on characters from a limit on bytes. Zero or a negative n gives an empty
// string.
std::string Repete(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// The rows fix both edges of the name rule: "Al" (2 characters) is too short to approve with and
// "Ana" (3) is enough, while asking for more time passes with no name at all. The upper limits
// apply whatever the kind, as the refusal row shows.
TEST(DocumentoPublicoTextos, AnswerChecksInOrder) {
  struct Caso {
    RespostaClienteInfo r;
    std::vector<std::string> mensagens;
  } casos[] = {
      {Resposta(::pedido::RESPOSTA_CLIENTE_APROVADO, "Al"),
       {"Informe seu nome para aprovar o orçamento."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_APROVADO, "Ana"), {}},
      // Characters, not bytes: 80 accented letters pass, 81 do not.
      {Resposta(::pedido::RESPOSTA_CLIENTE_APROVADO, Repete("é", 80)), {}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_APROVADO, Repete("é", 81)),
       {"O nome pode ter até 80 caracteres."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_AJUSTE),
       {"Conte o que você gostaria de mudar no orçamento."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_CONVERSA), {"Escolha uma das opções."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_RECUSADO), {"Escolha uma das opções."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO, "", "", "15 dias"), {}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_UNSPECIFIED, "Ana"),
       {"Escolha uma resposta para o orçamento."}},
      // Every problem at once, the kind's first.
      {Resposta(::pedido::RESPOSTA_CLIENTE_RECUSADO, Repete("a", 81), Repete("m", 1001),
                Repete("o", 121)),
       {"O nome pode ter até 80 caracteres.", "A mensagem pode ter até 1000 caracteres.",
        "A opção escolhida pode ter até 120 caracteres."}},
      {Resposta(::pedido::RESPOSTA_CLIENTE_AJUSTE, Repete("a", 81)),
       {"Conte o que você gostaria de mudar no orçamento.", "O nome pode ter até 80 caracteres."}},
  };
  for (const auto& c : casos) {
    // Whole vectors are compared, so a missing message, an extra one or a changed order fails. The
    // failing answer is printed, since the rows have no names.
    EXPECT_EQ(ValidaRespostaCliente(c.r), c.mensagens) << c.r.ShortDebugString();
  }
}

// One document serves all five kinds. The customer's name is stored with spaces around it and
// expected trimmed. The name typed in the answer wins in the description ("Ana aprovou"), but the
// notice's body still opens with the customer on the document ("Davur de Zadez"); with no typed
// name both use the customer's.
TEST(DocumentoPublicoTextos, DescriptionsTitlesAndBodies) {
  ::pedido::Pedido doc;
  doc.set_numero(42);
  doc.set_valortotal(1234.5);
  doc.mutable_pessoa()->set_nome("  Davur de Zadez ");
  struct Caso {
    RespostaClienteInfo r;
    std::string descricao, titulo, corpo, etapa;
  } casos[] = {
      {Resposta(::pedido::RESPOSTA_CLIENTE_APROVADO, "Ana", "Pode fechar"),
       "Ana aprovou o orçamento pelo link. Comentário: Pode fechar",
       "Orçamento nº 42 aprovado pelo cliente", "Davur de Zadez · R$ 1.234,50 · Pode fechar",
       "APROVADO"},
      {Resposta(::pedido::RESPOSTA_CLIENTE_AJUSTE, "", "Trocar a cor"),
       "Davur de Zadez pediu ajuste: Trocar a cor", "Cliente pediu ajuste no orçamento nº 42",
       "Davur de Zadez · R$ 1.234,50 · Trocar a cor", "EM_NEGOCIACAO"},
      {Resposta(::pedido::RESPOSTA_CLIENTE_CONVERSA, "", "", "Por telefone"),
       "Davur de Zadez pediu uma conversa: Por telefone",
       "Cliente quer conversar sobre o orçamento nº 42",
       "Davur de Zadez · R$ 1.234,50 · Por telefone", "EM_NEGOCIACAO"},
      {Resposta(::pedido::RESPOSTA_CLIENTE_RECUSADO, "", "Caro", "Preço"),
       "Davur de Zadez não vai seguir com o orçamento. Motivo: Preço. Comentário: Caro",
       "Cliente não vai seguir com o orçamento nº 42",
       "Davur de Zadez · R$ 1.234,50 · Preço · Caro", "RECUSADO"},
      {Resposta(::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO, "", "", "Uma semana"),
       "Davur de Zadez pediu mais prazo: Uma semana", "Cliente pediu mais prazo no orçamento nº 42",
       "Davur de Zadez · R$ 1.234,50 · Uma semana", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descricao);
    EXPECT_EQ(DescricaoResposta(doc, c.r), c.descricao);
    EXPECT_EQ(TituloAvisoResposta(doc, c.r), c.titulo);
    EXPECT_EQ(CorpoAvisoResposta(doc, c.r), c.corpo);
    // The stage depends on the kind alone. The empty code for more time means that the quote stays
    // at the stage it has.
    EXPECT_EQ(EtapaDaResposta(c.r.resposta()), c.etapa);
  }
  // No validity is set yet, so the summary ends at the amount, with no separator left hanging.
  EXPECT_EQ(ResumoDoOrcamento(doc), "R$ 1.234,50");
  // The validity's day in the business zone: 01:30 UTC is still the day before.
  types::SetTimestamp(
      absl::FromCivil(absl::CivilSecond(2025, 3, 11, 1, 30, 0), absl::UTCTimeZone()),
      doc.mutable_validade());
  // Formatting the same instant in UTC would print 11/03/2025, a day later than the one expected.
  EXPECT_EQ(ResumoDoOrcamento(doc), "R$ 1.234,50 · vale até 10/03/2025");
  doc.clear_pessoa();
  // With no person on the document the name falls back to a fixed word, so the sentences built on
  // it still have a subject.
  EXPECT_EQ(NomeDoCliente(doc), "Cliente");
}

// The JSON writes the service before the products, yet S1 is expected last: the list goes by kind
// first and by the document's order within a kind, P1 before P2.
TEST(DocumentoPublicoTextos, ItemsPhoneAndAnswerability) {
  auto doc = testing::Doc(
      R"({"tipo":"orc","situacao":"PENDENTE",)"
      R"("servicos":[{"servicoNome":"S1","quantidade":1,"un":"H","valorUnitario":5,"total":5}],)"
      R"("produtos":[{"nome":"P1","quantidade":2,"un":"UN","valorUnitario":3,"valorTotal":6},)"
      R"({"nome":"P2","quantidade":1,"un":"KG","valorUnitario":4,"valorTotal":4}]})");
  const auto itens = ItensDocumentoPublico(doc);
  // Stops the test on a wrong count, because the checks below index up to itens[2].
  ASSERT_EQ(itens.size(), 3u);
  EXPECT_EQ(itens[0].descricao(), "P1");
  EXPECT_EQ(itens[1].descricao(), "P2");
  EXPECT_EQ(itens[1].unidade(), "KG");
  EXPECT_FALSE(itens[1].servico());
  EXPECT_EQ(itens[2].descricao(), "S1");
  EXPECT_DOUBLE_EQ(itens[2].valor_total(), 5);
  EXPECT_TRUE(itens[2].servico());

  // The second number has 9 digits once its punctuation is dropped, one short of the minimum, and
  // the third has exactly 10. The expected value comes from the shared formatter, so the row
  // checks that the bare digits reach it, not the format itself.
  for (const auto& [telefone, whatsapp] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"(85) 9999-999", ""},
           {"(85) 3333-4444", str::WhatsAppPhoneBR("8533334444")}}) {
    ::org::Org empresa;
    empresa.set_telefone(telefone);
    EXPECT_EQ(WhatsappDaEmpresa(empresa), whatsapp) << telefone;
  }

  // Type and status must both fit: PENDENTE accepts an answer on "orc" but not on "ped" or "os",
  // and an "orc" that became a sale or was cancelled refuses too.
  for (const auto& [tipo, situacao, aceita] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"orc", "PENDENTE", true},
                                                               {"orc", "RECUSADO", true},
                                                               {"orc", "GEROU VENDA", false},
                                                               {"orc", "CANCELADO", false},
                                                               {"ped", "PENDENTE", false},
                                                               {"os", "PENDENTE", false}}) {
    doc.set_tipo(tipo);
    doc.set_situacao(situacao);
    EXPECT_EQ(AceitaResposta(doc), aceita) << tipo << " " << situacao;
  }
}

// The last answer is rebuilt from the document's events, not from a field of its own. Entries are
// added here in time order, so the last in the list is also the newest.
TEST(DocumentoPublicoTextos, LastAnswerReadsBackFromTheHistory) {
  ::pedido::Pedido doc;
  doc.set_id("o1");
  EXPECT_FALSE(UltimaResposta(doc).has_value());
  // Adds an entry the way the history holds it: the answer as JSON text in the details, its moment
  // in created_at. The details carry no time of their own.
  const auto resposta = [&doc](const std::string& detalhes, int64_t quando) {
    auto* e = doc.add_events();
    e->set_type(::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE);
    e->mutable_created_at()->set_seconds(quando);
    e->set_details(detalhes);
  };
  resposta(R"({"resposta":"RESPOSTA_CLIENTE_AJUSTE","mensagem":"cor"})", 100);
  resposta(R"({"resposta":"RESPOSTA_CLIENTE_RECUSADO","nome":"Ana","opcao":"Preço"})", 200);
  // A view recorded after the answers must not hide them; entries of other types are passed over.
  doc.add_events()->set_type(::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED);
  auto r = UltimaResposta(doc);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->resposta(), ::pedido::RESPOSTA_CLIENTE_RECUSADO);
  EXPECT_EQ(r->nome(), "Ana");
  EXPECT_EQ(r->opcao(), "Preço");
  // 200 is the created_at of the second answer, which shows that the time is taken from the entry.
  EXPECT_EQ(r->respondido_em().seconds(), 200);
  // A kind whose name is unknown reads as unspecified instead of failing, and the entry still
  // counts as the last answer.
  resposta(R"({"resposta":"OUTRA_COISA"})", 300);
  EXPECT_EQ(UltimaResposta(doc)->resposta(), ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED);
  // Details that do not parse give no answer at all: the reader does not fall back to the entries
  // at 300 or 200.
  resposta("não é json", 400);
  EXPECT_FALSE(UltimaResposta(doc).has_value());
}

// ---- over a store ----

constexpr char kSegredoDaPagina[] = "segredo-do-teste";

// A stage catalogue held in memory and built from codes alone: "APROVADO" becomes the stage with
// id "e-APROVADO" and name "Etapa APROVADO". The context is ignored, so the list is the same for
// whichever company asks.
class EtapasDoOrcamento final : public EtapasClient {
 public:
  explicit EtapasDoOrcamento(std::vector<std::string> codigos) : codigos_(std::move(codigos)) {}
  absl::StatusOr<std::vector<::acompanhamento::Acompanhamento>> List(
      const Context&, std::string_view tipo) override {
    std::vector<::acompanhamento::Acompanhamento> out;
    // Other document types get an empty list and no error, so a lookup under the wrong type would
    // find no stage and the stage checks below would fail.
    if (tipo != "QUOTE") return out;
    for (const auto& c : codigos_) {
      auto& e = out.emplace_back();
      e.set_id("e-" + c);
      e.set_code(c);
      e.set_name("Etapa " + c);
      e.set_type("QUOTE");
      e.set_active(true);
    }
    return out;
  }

 private:
  std::vector<std::string> codigos_;
};

// Runs the page's functions against a real service while the tests write and read documents
// straight through the store. The checks therefore see what was saved, not just what the response
// said. Notices to the seller are collected in avisos_ instead of being sent.
class DocumentoPublico : public ::testing::Test {
 protected:
  // The server has to exist before Monta, which hands server_ to the service it builds. A failed
  // ASSERT here keeps the test's body from running on a half-built fixture.
  void SetUp() override {
    auto server = NewPedidoServer(store_);
    ASSERT_TRUE(server.ok()) << server.status();
    server_ = server->shared();
    // These are all the codes that EtapaDaResposta gives, so by default an answer that moves the
    // quote finds its stage. A test that needs one missing calls Monta again.
    Monta({"APROVADO", "EM_NEGOCIACAO", "RECUSADO"});
    // Token signs with this same constant; if the two differed, the links made here would not
    // match the key they are checked with.
    d_.chaves.segredo = kSegredoDaPagina;
    d_.chaves.endereco = [] { return std::string("https://loja.test"); };
    // Just company "1" exists. Any other id gets NotFound, as the dependency's contract asks,
    // which is how a link of company "2" is tested.
    d_.empresa = [](const Context&, const std::string& id) -> absl::StatusOr<::org::Org> {
      if (id != "1") return absl::NotFoundError("organização não encontrada");
      ::org::Org o;
      o.set_id("1");
      o.set_name("EMPRESA UM");
      return o;
    };
    // The result is already base64, as the view returns it, so the view test compares it with the
    // same encoded text.
    d_.gerador = [](const Context&, const ::report::GenerateReportRequest&)
        -> absl::StatusOr<::report::GenerateReportResponse> {
      ::report::GenerateReportResponse r;
      r.set_result(absl::Base64Escape("%PDF-teste"));
      return r;
    };
    // Keeps the notices in the order they were published, so a test can check how many there were
    // as well as their texts. The captured this stays valid because d_ belongs to the same
    // fixture.
    d_.avisa = [this](const Context&, const AvisoAoVendedor& a) { avisos_.push_back(a); };
  }
  // Builds a new service over the same server. Calling it again in the middle of a test changes
  // the stages and keeps the documents already stored.
  void Monta(std::vector<std::string> etapas) {
    s_ = Service::New({.PedidoServer = server_,
                       .tokenInterno = testing::Token(),
                       .etapas = std::make_shared<EtapasDoOrcamento>(std::move(etapas))});
  }
  // The ASSERT leaves just this helper: a failed write is reported, and the calling test goes on.
  void Grava(const std::string& json) {
    auto st = store_->Create(testing::Ctx(), testing::Doc(json));
    ASSERT_TRUE(st.ok()) << st;
  }
  ::pedido::Pedido Le(const std::string& id) {
    auto r = store_->Get(testing::Ctx(), id);
    ::pedido::Pedido d;
    // A failed read or an unknown id gives an empty document, so nothing unset is dereferenced and
    // the caller's checks see default values.
    if (r.ok() && *r) d.CopyFrom(**r);
    return d;
  }
  // Signs whatever ids it is given without looking them up, which lets tests make links to a
  // missing document or to another company. It sets no expiry.
  std::string Token(const std::string& id, const std::string& empresa = "1") {
    auto t = TokenDoLink(kSegredoDaPagina, {.empresaId = empresa, .documentoId = id});
    EXPECT_TRUE(t.ok());
    return t.value_or("");
  }
  // Answers as the customer does: a fresh link and a context with no user, the company coming from
  // the link. The default name is long enough to approve with, so a test about something else is
  // not stopped by the name check.
  absl::StatusOr<::pedido::RespondPublicDocumentoResponse> Responde(
      const std::string& id, ::pedido::RespostaCliente kind, const std::string& nome = "Davur",
      const std::string& opcao = "") {
    ::pedido::RespondPublicDocumentoRequest req;
    req.set_token(Token(id));
    req.set_resposta(kind);
    req.set_nome(nome);
    req.set_opcao(opcao);
    return RespondPublicDocumento(*s_, d_, Background(), req);
  }
  static int Eventos(const ::pedido::Pedido& doc, ::pedido::PedidoEventType tipo) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : doc.events()) n += e.type() == tipo;
    return n;
  }

  testing::BancoDePedidos banco_{"documento_publico"};
  // Bound to a member of banco_, so it must stay declared after it: members are initialised in
  // declaration order.
  std::shared_ptr<dao::sqlitejson::SQLDatabase>& store_ = banco_.store;
  std::shared_ptr<crud::CrudServer> server_;
  std::shared_ptr<Service> s_;
  DependenciasDoDocumentoPublico d_;
  std::vector<AvisoAoVendedor> avisos_;
};

// The count of views is followed through three steps: 1 stored from an earlier day, still 1 after
// a user of the company opens the page, then 2 after the customer opens it twice on the same day.
TEST_F(DocumentoPublico, AViewADayAndNoneForTheCompanysUsers) {
  // Opened yesterday (business zone) once already.
  const absl::Time ontem = absl::Now() - absl::Hours(30);
  Grava(absl::StrCat(R"({"id":"o1","tipo":"orc","situacao":"PENDENTE","numero":7,)",
                     R"("pessoa":{"nome":"Davur"},"valorTotal":10,"events":[{"id":"v1","type":)",
                     R"("PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED","createdAt":")",
                     absl::FormatTime(absl::RFC3339_sec, ontem, absl::UTCTimeZone()), R"("}]})"));
  ::pedido::GetPublicDocumentoRequest req;
  req.set_token(Token("o1"));
  ::user::User vendedor;
  vendedor.set_id("u1");
  auto logado =
      GetPublicDocumento(*s_, d_, Background().WithValue<::user::User>("user", vendedor), req);
  ASSERT_TRUE(logado.ok()) << logado.status();
  EXPECT_EQ(Eventos(Le("o1"), ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED), 1);

  // The first pass records today's view; the second finds it and adds none, while the response
  // stays complete both times.
  for (int vez = 0; vez < 2; ++vez) {
    auto r = GetPublicDocumento(*s_, d_, Background(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->pdf_base64(), absl::Base64Escape("%PDF-teste"));
    EXPECT_EQ(r->documento().org_name(), "EMPRESA UM");
    EXPECT_TRUE(r->aceita_resposta());
    // The link was signed without an expiry, so the response has none to show.
    EXPECT_FALSE(r->has_expira_em());
  }
  const auto doc = Le("o1");
  ASSERT_EQ(Eventos(doc, ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_VIEWED), 2);
  // The new entry is appended after the stored one, hence index 1, and its ordinal counts the
  // earlier day's view: 1 + 1 gives "2ª vez".
  EXPECT_EQ(doc.events(1).description(), "Cliente abriu o orçamento pelo link (2ª vez)");
  // One notice for three openings: neither the company's user nor the repeated view tells the
  // seller.
  ASSERT_EQ(avisos_.size(), 1u);
  EXPECT_EQ(avisos_[0].tipoDeEvento, "vendas.orcamento.visualizado");
  EXPECT_EQ(avisos_[0].titulo, "Davur abriu o orçamento nº 7");
  EXPECT_EQ(avisos_[0].corpo, "R$ 10,00");
  EXPECT_EQ(avisos_[0].acaoUrl, "/orcamento?id=o1");
  EXPECT_EQ(avisos_[0].acaoRotulo, "Abrir orçamento");
  EXPECT_EQ(avisos_[0].modulo, "vendas.orcamento");

  // An order is shown but takes no view.
  Grava(R"({"id":"p1","tipo":"ped","situacao":"PENDENTE"})");
  req.set_token(Token("p1"));
  auto pedido = GetPublicDocumento(*s_, d_, Background(), req);
  ASSERT_TRUE(pedido.ok()) << pedido.status();
  EXPECT_FALSE(pedido->aceita_resposta());
  EXPECT_EQ(Le("p1").events_size(), 0);
}

// Three answers in a row on one quote, each starting from what the one before saved. A refusal
// changes status and stage, an approval changes both again, and a request for more time changes
// neither.
TEST_F(DocumentoPublico, AnswersMoveTheQuoteAlongItsStages) {
  Grava(R"({"id":"o1","tipo":"orc","situacao":"PENDENTE","lembreteCliente":true})");
  auto r = Responde("o1", ::pedido::RESPOSTA_CLIENTE_RECUSADO, "Davur", "Preço");
  ASSERT_TRUE(r.ok()) << r.status();
  auto doc = Le("o1");
  EXPECT_EQ(doc.situacao(), "RECUSADO");
  EXPECT_EQ(doc.acompanhamento().code(), "RECUSADO");
  // Stored as true above, so this shows that the refusal turned it off.
  EXPECT_FALSE(doc.lembrete_cliente());
  EXPECT_EQ(doc.resposta_cliente(), ::pedido::RESPOSTA_CLIENTE_RECUSADO);
  ASSERT_EQ(avisos_.size(), 1u);
  EXPECT_EQ(avisos_[0].tipoDeEvento, "vendas.orcamento.resposta");

  // A refused quote still answers: approving brings it back to pending.
  ASSERT_TRUE(Responde("o1", ::pedido::RESPOSTA_CLIENTE_APROVADO).ok());
  doc = Le("o1");
  EXPECT_EQ(doc.situacao(), "PENDENTE");
  EXPECT_EQ(doc.acompanhamento().code(), "APROVADO");
  EXPECT_EQ(Eventos(doc, ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE), 2);
  // Each of the two answers so far leaves a pair of entries: the response itself and the change of
  // stage.
  EXPECT_EQ(Eventos(doc, ::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED), 2);

  // More time moves no stage.
  ASSERT_TRUE(Responde("o1", ::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO, "", "Uma semana").ok());
  doc = Le("o1");
  EXPECT_EQ(doc.acompanhamento().code(), "APROVADO");
  // The latest answer replaces the approval here even though the stage still says APROVADO, so the
  // two fields may differ.
  EXPECT_EQ(doc.resposta_cliente(), ::pedido::RESPOSTA_CLIENTE_MAIS_PRAZO);

  // A company without the stage records the answer where the quote stands.
  Monta({"EM_NEGOCIACAO"});
  Grava(R"({"id":"o2","tipo":"orc","situacao":"PENDENTE"})");
  ASSERT_TRUE(Responde("o2", ::pedido::RESPOSTA_CLIENTE_APROVADO).ok());
  doc = Le("o2");
  // The approval asks for APROVADO and the catalogue has just EM_NEGOCIACAO: no stage is set, yet
  // the call succeeds and the answer enters the history.
  EXPECT_FALSE(doc.has_acompanhamento());
  EXPECT_EQ(Eventos(doc, ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE), 1);
}

// Two quotes answered 30 and 180 seconds ago sit on either side of the 120-second window, and the
// same answer is sent to both.
TEST_F(DocumentoPublico, TheSameAnswerRepeatsOnlyAfterTwoMinutes) {
  // Stores a quote that already has an answer of the given age. The entry's details are JSON
  // inside JSON, hence the escaped quotes.
  const auto quoteRespondido = [this](const std::string& id, absl::Duration ha) {
    Grava(absl::StrCat(R"({"id":")", id,
                       R"(","tipo":"orc","situacao":"PENDENTE","respostaCliente":)",
                       R"("RESPOSTA_CLIENTE_APROVADO","events":[{"id":"r1","type":)",
                       R"("PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE","createdAt":")",
                       absl::FormatTime(absl::RFC3339_sec, absl::Now() - ha, absl::UTCTimeZone()),
                       R"(","details":"{\"resposta\":\"RESPOSTA_CLIENTE_APROVADO\",)",
                       R"(\"nome\":\"Davur\"}"}]})"));
  };
  quoteRespondido("recente", absl::Seconds(30));
  quoteRespondido("antiga", absl::Minutes(3));
  // The default name and the empty message and option equal the stored ones. All four compared
  // fields must match for an answer to count as a repeat.
  auto recente = Responde("recente", ::pedido::RESPOSTA_CLIENTE_APROVADO);
  ASSERT_TRUE(recente.ok()) << recente.status();
  // The first answer comes back; nothing is recorded.
  EXPECT_LT(recente->resposta().respondido_em().seconds(), absl::ToUnixSeconds(absl::Now()) - 20);
  EXPECT_EQ(Eventos(Le("recente"), ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE), 1);
  // Another name is another answer.
  ASSERT_TRUE(Responde("recente", ::pedido::RESPOSTA_CLIENTE_APROVADO, "Outra Pessoa").ok());
  EXPECT_EQ(Eventos(Le("recente"), ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE), 2);
  ASSERT_TRUE(Responde("antiga", ::pedido::RESPOSTA_CLIENTE_APROVADO).ok());
  EXPECT_EQ(Eventos(Le("antiga"), ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE), 2);
  // One notice for the other name and one for the answer outside the window; the repeat told the
  // seller nothing.
  EXPECT_EQ(avisos_.size(), 2u);
}

// Goes through the reasons for which an answer is turned down, and ends by checking that none of
// the attempts on the open quote left a trace.
TEST_F(DocumentoPublico, RefusalsOfTheAnswer) {
  Grava(R"({"id":"p1","tipo":"ped","situacao":"PENDENTE"})");
  Grava(R"({"id":"f1","tipo":"orc","situacao":"FECHADO"})");
  Grava(R"({"id":"o1","tipo":"orc","situacao":"PENDENTE"})");
  struct Caso {
    const char* id;
    absl::StatusCode code;
    std::string mensagem;
  } casos[] = {
      {"p1", absl::StatusCode::kFailedPrecondition,
       "Este documento não recebe resposta pelo link."},
      {"f1", absl::StatusCode::kFailedPrecondition,
       "Este orçamento não está mais em aberto. Fale com a empresa."},
      {"nenhum", absl::StatusCode::kNotFound, "Documento não encontrado."},
  };
  for (const auto& c : casos) {
    // Kind and name are valid here, so what refuses is the document: its type, its status or its
    // absence.
    auto r = Responde(c.id, ::pedido::RESPOSTA_CLIENTE_APROVADO);
    EXPECT_EQ(r.status().code(), c.code) << c.id;
    EXPECT_EQ(r.status().message(), c.mensagem) << c.id;
  }
  // The checks come before the document is opened.
  auto invalida = Responde("nenhum", ::pedido::RESPOSTA_CLIENTE_APROVADO, "Al");
  // This id does not exist either, so NotFound here would mean that the document had been looked
  // up before the answer was checked.
  EXPECT_EQ(invalida.status().code(), absl::StatusCode::kInvalidArgument);
  // Searches within the message, so the test does not depend on any text around the problem.
  EXPECT_NE(invalida.status().message().find("Informe seu nome para aprovar o orçamento."),
            std::string::npos);
  // Another company's link names no company here.
  ::pedido::RespondPublicDocumentoRequest req;
  // The link is well signed and o1 exists in the store; what fails is the lookup of company "2".
  // The customer gets the same text as for a missing document, not the company reader's own
  // message.
  req.set_token(Token("o1", "2"));
  req.set_resposta(::pedido::RESPOSTA_CLIENTE_APROVADO);
  req.set_nome("Davur");
  EXPECT_EQ(RespondPublicDocumento(*s_, d_, Background(), req).status().message(),
            "Documento não encontrado.");
  // Without the organisation service nothing opens (never a null client).
  d_.empresa = nullptr;
  // The quote is open and the answer valid, so the absent reader is the one cause of this refusal.
  auto sem = Responde("o1", ::pedido::RESPOSTA_CLIENTE_APROVADO);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sem.status().message(), kSemOrganizacoes);
  // Neither the other company's link nor the call without a reader wrote to the quote.
  EXPECT_EQ(Le("o1").events_size(), 0);
}

}  // namespace
}  // namespace dv::pedido
