// The forecourt on the real program: the stand-in agent pairs with a code an
// operator starts, posts the pumps' state and its fuellings, and the register
// sees them live; the stand-in cloud receives the state and the calibrations.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "gtest/gtest.h"
#include "tests/e2e/terminal_vendas.h"
#include "tests/support/agente_de_pista.h"
#include "tests/support/banco_do_terminal.h"
#include "tests/support/crash_loop.h"
#include "tests/support/grpc_unario.h"
#include "tests/support/websocket.h"

namespace dv::testing {
namespace {

using namespace std::chrono_literals;
using pdv::testing::JsonOf;
using pdv::testing::Reply;

// Signs the forged tokens below. It has to equal the key the terminal signs its sessions with, or
// the forgery checks would show no more than that a bad signature is refused.
constexpr char kChaveDaSessao[] = "chave-de-sessao-das-vendas-locais-0123456789";
// The refusal of a code that no longer pairs, a used one included. A code of the wrong length gets
// a different message and a different body code.
constexpr char kRecusado[] =
    "Código de pareamento inválido ou vencido. Gere outro em Posto › Automação de pista.";
// The fuel of nozzle 1, with an id of the catalogue's form.
constexpr char kGasolina[] = "2GasolinaComumDoPosto000001";
// Sent with 401, in a body that holds the message alone, once a token no longer stands for the
// paired agent. The next constant goes with 403 and body code 7 instead: a valid operator session
// on a route that belongs to the agent.
constexpr char kDespareado[] = "Agente de automação despareado deste computador: pareie de novo";
constexpr char kSoDoAgente[] = "Esta operação é exclusiva do agente de automação pareado";
// The terminal's internal token, which marks the process's own and the sync's calls.
constexpr char kTokenInterno[] = "token-interno-do-terminal-de-teste";

json Entidade(const char* tipo, const char* id, json dados) {
  dados["id"] = id;
  return {{"type", tipo}, {"id", id}, {"data", dados}};
}

// A fuelling whose figures agree with each other: 20 l gives a total of 117.80 at 5.89 and
// counters from 1000 to 1020. Price and time are fixed, so two calls with the same arguments build
// the same payload, which the replay and duplicate checks rely on.
json Abastecimento(const std::string& origem, int bico, double volume) {
  return {{"origemId", origem},
          {"numBico", bico},
          {"volume", volume},
          {"precoUnitario", 5.89},
          {"valorTotal", volume * 5.89},
          {"encerranteInicial", 1000},
          {"encerranteFinal", 1000 + volume},
          {"dataHora", "2026-12-18T10:00:00Z"}};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own terminal_,
// seeded catalogue and sessions, and nothing carries over between them. The helpers that return a
// value use EXPECT, because ASSERT only compiles in functions returning void; a failed call is
// recorded and the test goes on with an empty result.
class PistaE2eTest : public ::testing::Test {
 protected:
  // Creates the users before the logins that need them, starts the program, then waits for the
  // catalogue. A fatal failure here keeps the test body from running, so the tests may take the
  // three sessions, the nozzles and the attendant for granted.
  void SetUp() override {
    terminal_.Prepara();
    // Caio may pair the agent; Ana may not.
    ASSERT_TRUE(terminal_.cloud()
                    .Control("POST", "users",
                             {{"users",
                               {{{"id", "u3"},
                                 {"username", "caio@loja.com"},
                                 {"password", kPassword},
                                 {"name", "Caio"},
                                 {"orgId", "org1"},
                                 {"orgName", "Loja Um"},
                                 {"permissions",
                                  {{"vendas.dorvesta", true},
                                   {"posto.automacao.pareia", true},
                                   {"posto.abastecimento.reserva", true},
                                   {"posto.abastecimento.afericao", true},
                                   {"posto.automacao.comanda", true},
                                   {"vendas.pedido.cancela", true}}}},
                                OperadorDaLoja("u4", "dani@loja.com", "Dani",
                                               {{"vendas.dorvesta", true},
                                                {"posto.abastecimento.reserva", true}})}}})
                    .ok());
    // The internal token is handed over in the environment. The gRPC test sends the same value as
    // metadata to pass for the sync, so the two must stay equal.
    pdv_ = terminal_.Inicia("saida.log", {{"SECURITY_ADMIN_TOKEN", kTokenInterno}});
    ana_ = terminal_.Entra(*pdv_, "ana@loja.com");
    ASSERT_FALSE(ana_.empty()) << pdv_->Output();
    caio_ = terminal_.Entra(*pdv_, "caio@loja.com");
    ASSERT_FALSE(caio_.empty()) << pdv_->Output();
    dani_ = terminal_.Entra(*pdv_, "dani@loja.com");
    ASSERT_FALSE(dani_.empty()) << pdv_->Output();
    // The nozzles and attendants come with the first load.
    ASSERT_TRUE(Eventually(
        [&] {
          // The counts match the seed: two nozzles and one attendant. Fuels and tanks are not
          // waited for, so a test that needs one of those has to poll for it itself.
          Reply b = terminal_.Chama(caio_, "POST", "/api/bicos/list", "{}");
          Reply f = terminal_.Chama(caio_, "POST", "/api/posto/frentistas/list", "{}");
          return JsonOf(b)["bicoList"].size() == 2 && JsonOf(f)["frentistaList"].size() == 1;
        },
        60s))
        << pdv_->Output();
  }

  // Starts a pairing as Caio, who holds the permission, and returns the code. Any code returned
  // here is good for one pairing.
  std::string IniciaCodigo() {
    Reply r = terminal_.Chama(caio_, "POST", "/api/posto/pista/pareamento/inicia", "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r).value("codigo", "");
  }
  // The agent paired with a fresh code.
  std::unique_ptr<AgenteDePista> Pareado() {
    // The agent is returned even if the pairing was refused, in which case the status check has
    // already marked the test as failed. Calling this again in the same test replaces the agent
    // paired before.
    auto agente = std::make_unique<AgenteDePista>(terminal_.http());
    auto r = agente->Pareia(IniciaCodigo());
    EXPECT_EQ(r.status, 200) << r.texto;
    return agente;
  }
  // The forecourt as one operator sees it. The token matters: the pairing code is shown to Caio
  // and blanked for Ana.
  json Pista(const std::string& token) {
    Reply r = terminal_.Chama(token, "GET", "/api/posto/pista");
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r);
  }
  // Reads the device file kept beside the database. Parsing without exceptions turns a missing or
  // broken file into a discarded value, so a contains check on it is false instead of the test
  // being thrown out.
  json Device() {
    std::ifstream f(std::filesystem::path(terminal_.db_path()).parent_path() / "device.json");
    return json::parse(f, nullptr, false);
  }
  // The id of a fuelling waiting on the forecourt.
  std::string IdPendente(const std::string& origem) {
    // Held in a local because the loop below walks a reference into it; looping straight over the
    // call's result would leave that reference dangling. The search goes from the agent's origemId
    // to the terminal's own id, which the fuelling routes take, and gives an empty string when the
    // origin is not on the pending list.
    const json vista = Pista(caio_);
    for (const auto& a : vista["pendentes"])
      if (a["origemId"] == origem) return a["id"];
    return "";
  }
  // Reads one fuelling by the terminal's id, whatever its situation, so it still works once the
  // fuelling has left the pending list.
  json Lido(const std::string& id) {
    Reply r = terminal_.Chama(caio_, "GET", "/api/posto/abastecimentos/" + id);
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["abastecimento"];
  }
  // Returns the raw reply with no expectation on it, since callers use it for refusals, for races
  // and while the program may be dying. The optional body can name an attendant.
  Reply Reserva(const std::string& token, const std::string& id, json corpo = json::object()) {
    return terminal_.Chama(token, "POST", "/api/posto/abastecimentos/" + id + "/reserva",
                           corpo.dump());
  }
  // Opens an empty sale. Its status expectation makes it unfit for the crash loop, where a failed
  // call is the normal way to stop.
  std::string NovaVenda(const std::string& token) {
    Reply r = terminal_.Chama(token, "POST", "/api/pedidos", R"({"pedido":{}})");
    EXPECT_EQ(r.status, 200) << r.body;
    return JsonOf(r)["pedido"].value("id", "");
  }
  // 20 l of the nozzle's fuel on the sale, naming the fuelling.
  Reply Linha(const std::string& token, const std::string& venda, const std::string& id) {
    // The quantity is fixed at 20, so the fuellings named here are posted with 20 l. The braces
    // around id make a JSON array with one entry.
    json linha = {{"produtoId", kGasolina}, {"quantidade", 20}, {"postoAbastecimentoIds", {id}}};
    return terminal_.Chama(token, "POST", "/api/pedidos/" + venda + "/produtos",
                           json{{"product", linha}}.dump());
  }
  // Pays the whole sale in cash with the seeded payment form. Callers pass the valorTotal of the
  // latest line reply, so the payment covers the sale and it turns FECHADO.
  Reply Fecha(const std::string& token, const std::string& venda, double total) {
    json pg = {{"formaPagamentoId", "din"}, {"valorPago", total}, {"tipoPagamento", "DINHEIRO"}};
    return terminal_.Chama(token, "POST", "/api/pedidos/" + venda + "/payments",
                           json{{"payments", json::array({pg})}}.dump());
  }
  // Counts rows straight in the terminal's database, opening it anew on each call. A failed open
  // or query gives -1, which no expectation here uses, so an error cannot pass for a count of
  // zero. The query's first column must be an integer.
  int64_t Contagem(const std::string& sql) {
    auto db = AbreBancoDoTerminal(terminal_.db_path());
    if (!db.ok()) return -1;
    auto rows = (*db)->QueryAll(sql);
    return rows.ok() && !rows->empty() ? std::get<int64_t>((*rows)[0][0]) : -1;
  }

  // The seed sets up the cases the tests need: nozzle 1 has a fuel, nozzle 2 has none, and nozzle
  // 9 is left out on purpose. Attendant FR1 belongs to person p1, and tank 1 holds 10000 l.
  Terminal terminal_{
      json::object(), "P",
      json::array(
          {Entidade("produto", kGasolina,
                    {{"nome", "GASOLINA COMUM"}, {"valorUnitario", 5.89}, {"situacao", "ATIVO"}}),
           Entidade("bico", "b1", {{"numero", 1}, {"produtoId", kGasolina}, {"numBomba", "B1"}}),
           Entidade("bico", "b2", {{"numero", 2}}),
           Entidade("frentista", "f1",
                    {{"pessoaId", "p1"},
                     {"pessoaNome", "JOAO"},
                     {"identificadorAutomacao", "FR1"},
                     {"ativo", true}}),
           Entidade("tanque", "t1",
                    {{"numero", 1},
                     {"capacidade", 10000},
                     {"produtoId", kGasolina},
                     {"produtoNome", "GASOLINA COMUM"}}),
           Entidade(
               "formaPagamento", "din",
               {{"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}, {"disponivelVenda", true}})})};
  // Declared after terminal_, so it is destroyed before it. Empty until SetUp starts the program;
  // the crash test replaces it at each restart it makes itself.
  std::unique_ptr<Process> pdv_;
  std::string ana_, caio_, dani_;
};

TEST_F(PistaE2eTest, PairingAndTheAgentsCredential) {
  // Taken before the request, so the lower bound below holds however long the call takes.
  const absl::Time antes = absl::Now();
  Reply inicio = terminal_.Chama(caio_, "POST", "/api/posto/pista/pareamento/inicia", "{}");
  ASSERT_EQ(inicio.status, 200) << inicio.body;
  const std::string codigo = JsonOf(inicio)["codigo"];
  EXPECT_TRUE(std::regex_match(codigo, std::regex("[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}")))
      << codigo;
  absl::Time expira;
  std::string erro;
  ASSERT_TRUE(absl::ParseTime(absl::RFC3339_full, JsonOf(inicio)["expiraEm"].get<std::string>(),
                              &expira, &erro))
      << erro;
  // The code lives ten minutes. The lower bound counts from before the request and the upper one
  // from after the reply, with one second of slack on each side.
  EXPECT_GE(expira, antes + absl::Seconds(599));
  EXPECT_LE(expira, absl::Now() + absl::Seconds(601));

  // Ana lacks the permission. Her refused attempt must also leave Caio's code alone, since that
  // code is used to pair right after.
  Reply sem_permissao = terminal_.Chama(ana_, "POST", "/api/posto/pista/pareamento/inicia", "{}");
  EXPECT_EQ(sem_permissao.status, 403) << sem_permissao.body;
  EXPECT_EQ(JsonOf(sem_permissao)["code"], 7);
  EXPECT_EQ(JsonOf(sem_permissao)["message"],
            "Usuário sem permissão para parear o agente de automação");

  // Typed in lower case with a blank for the hyphen.
  std::string digitado = codigo;
  // Edits the copy in place: ABCD-2345 would become "abcd 2345". The pairing then succeeds only if
  // the terminal ignores case and accepts the blank.
  for (char& c : digitado) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  AgenteDePista agente(terminal_.http());
  auto par = agente.Pareia(digitado);
  ASSERT_EQ(par.status, 200) << par.texto;
  EXPECT_EQ(par.body["clientId"], "trelvo");
  EXPECT_EQ(par.body["orgId"], "org1");
  EXPECT_EQ(par.body["orgNome"], "Loja Um");
  EXPECT_EQ(par.body["apiUrl"], "https://127.0.0.1:" + std::to_string(terminal_.http()));
  const json device = Device();
  // Fatal, because the checks below read inside this entry. The id saved in the device file is the
  // same value the agent got as its refresh token and as its grant id.
  ASSERT_TRUE(device.contains("agente")) << device;
  EXPECT_EQ(par.body["refreshToken"], device["agente"]["id"]);
  EXPECT_EQ(par.body["grantId"], device["agente"]["id"]);
  EXPECT_EQ(device["agente"]["pareadoPor"], "Caio");

  // A second agent tries the code in its original spelling. A code pairs once, so it is refused
  // although its ten minutes are not over.
  AgenteDePista outro(terminal_.http());
  auto de_novo = outro.Pareia(codigo);
  EXPECT_EQ(de_novo.status, 400) << de_novo.texto;
  EXPECT_EQ(de_novo.body["code"], 9);
  EXPECT_EQ(de_novo.body["message"], kRecusado);
  // ABC-123 has six characters without the hyphen, short of the eight required. Its form is
  // refused with code 3, while a well-formed but spent code gets 9; both come with HTTP 400.
  auto curto = outro.Pareia("ABC-123");
  EXPECT_EQ(curto.status, 400) << curto.texto;
  EXPECT_EQ(curto.body["code"], 3);
  EXPECT_EQ(curto.body["message"],
            "Informe o código de pareamento gerado no sistema (8 caracteres)");

  // The agent's token on the agent's routes only, in either header.
  auto envia = agente.Chama("POST", "/api/posto/comandos/envia", "{}");
  EXPECT_EQ(envia.status, 403) << envia.texto;
  // The token is valid but the route is the operators', so the answer is 403 and not 401. The
  // parentheses around the JSON are needed because the macro would split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(envia.body, (json{{"message", "Esta operação não é do agente de automação"}}));
  // From here the same token travels in the other header; the state post that follows has to be
  // accepted all the same.
  agente.UsaCabecalho(AgenteDePista::Cabecalho::kBearer);
  auto estado = agente.Estado({{"marca", "X"}});
  EXPECT_EQ(estado.status, 200) << estado.texto;
  EXPECT_EQ(estado.body, json::object());

  // Forgeries signed with the terminal's own key, for another company or an
  // agent that is not the paired one.
  const std::string id = device["agente"]["id"];
  // Each forgery is wrong in one thing only: the first has the real agent with another company,
  // the second the right company with another agent. Both getting 401 shows that the company and
  // the agent are each compared with the pairing.
  for (const auto& forjado : {AgenteDePista::Forja(id, "org2", kChaveDaSessao),
                              AgenteDePista::Forja("outro-agente", "org1", kChaveDaSessao)}) {
    AgenteDePista falso(terminal_.http());
    falso.UsaToken(forjado);
    auto r = falso.Estado({{"marca", "X"}});
    EXPECT_EQ(r.status, 401) << r.texto;
    EXPECT_EQ(r.body, (json{{"message", kDespareado}}));
  }

  // The mirror of the check above: an operator's session, even with the pairing permission, cannot
  // post as the agent.
  Reply operador = terminal_.Chama(caio_, "POST", "/api/posto/pista/estado", R"({"pista":{}})");
  EXPECT_EQ(operador.status, 403) << operador.body;
  EXPECT_EQ(JsonOf(operador)["code"], 7);
  EXPECT_EQ(JsonOf(operador)["message"], kSoDoAgente);

  // A new pairing replaces the agent: the old token stops working.
  auto novo = Pareado();
  // Both tokens are tried after the second pairing, so the pair of results shows that only the
  // newest agent is served.
  EXPECT_EQ(agente.Estado({{"marca", "X"}}).status, 401);
  EXPECT_EQ(novo->Estado({{"marca", "X"}}).status, 200);

  // The reply counts the agents revoked. A second call finds none paired and answers 0, so
  // unpairing can be repeated.
  Reply despareia = terminal_.Chama(caio_, "POST", "/api/posto/pista/despareia", "{}");
  EXPECT_EQ(despareia.status, 200) << despareia.body;
  EXPECT_EQ(JsonOf(despareia), (json{{"revogados", 1}}));
  EXPECT_EQ(JsonOf(terminal_.Chama(caio_, "POST", "/api/posto/pista/despareia", "{}")),
            (json{{"revogados", 0}}));
  // The token was issued before the unpairing and worked a moment ago; it must be refused straight
  // after.
  EXPECT_EQ(novo->Estado({{"marca", "X"}}).status, 401);
}

// Follows the agent's data outward: a state and a batch of fuellings go in by HTTP, come out as
// events on a screen's socket, show in each operator's view, are stored, and finally reach the
// cloud as far as they are meant to. The order matters, because the later counts include the rows
// stored by the earlier steps.
TEST_F(PistaE2eTest, LiveForecourtFuellingsAndTheCloud) {
  auto agente = Pareado();
  // A register screen on the forecourt's channel.
  Reply conecta = terminal_.Chama(ana_, "GET", "/api/realtime/connect?topic=posto.pista");
  // This reply carries the token the socket needs and the channel that stands for the topic, which
  // is named after the company.
  ASSERT_EQ(conecta.status, 200) << conecta.body;
  EXPECT_EQ(JsonOf(conecta)["channels"], (json{{"posto-pista-org1", "posto.pista"}}));
  // The screen has to be on the channel before the agent posts, because the checks below read the
  // events that arrive from here on. The socket opens first and the token goes in its first
  // message.
  auto tela = TelaWebSocket::Abre(terminal_.http(), "/api/realtime/ws", 15000ms);
  ASSERT_TRUE(tela.ok()) << tela.status();
  ASSERT_TRUE((*tela)->Envia(json{{"token", JsonOf(conecta)["token"]}}.dump()).ok());
  ASSERT_EQ((*tela)->Le().texto, R"({"connect":{}})");
  // Returns the next published event and skips whatever else the socket carries. When a read ends
  // without a message it returns null, so a missing event fails the expectations instead of
  // looping for ever.
  auto aviso = [&]() {
    for (;;) {
      auto l = (*tela)->Le();
      if (!l.mensagem) return json();
      json m = json::parse(l.texto, nullptr, false);
      if (m.contains("pub")) return m;  // keep-alives are {}
    }
  };

  // A pending code, then the state: the post keeps the code and its notice,
  // the view for Ana and the cloud's copy never show it.
  const std::string codigo = IniciaCodigo();
  // The agent also sends a pairing code of its own, ZZZZ-ZZZZ. The terminal must ignore it: the
  // event leaves the field out, and Caio's view shows the code started above.
  auto post = agente->Estado({{"marca", "AUTOMACAO X"},
                              {"versaoAgente", "2.1.0"},
                              {"concentradorConectado", true},
                              {"aceitaComandos", true},
                              {"codigoPareamento", "ZZZZ-ZZZZ"},
                              {"bicos", {{{"numero", 1}, {"estado", "ESTADO_BICO_LIVRE"}}}}});
  ASSERT_EQ(post.status, 200) << post.texto;
  EXPECT_EQ(post.body, json::object());
  json estado = aviso();
  EXPECT_EQ(estado["channel"], "posto-pista-org1");
  EXPECT_EQ(estado["pub"]["data"]["tipo"], "estado");
  EXPECT_EQ(estado["pub"]["data"]["dados"]["marca"], "AUTOMACAO X");
  EXPECT_FALSE(estado["pub"]["data"]["dados"].contains("codigoPareamento")) << estado;

  json vista = Pista(caio_);
  EXPECT_EQ(vista["pareado"], true);
  EXPECT_EQ(vista["pareadoPor"], "Caio");
  EXPECT_EQ(vista["conectado"], true);
  EXPECT_EQ(vista["pista"]["codigoPareamento"], codigo);
  EXPECT_EQ(vista["pista"]["bicos"].size(), 1u);
  // Ana has no pairing permission. She sees the same forecourt, with the code as an empty string
  // and its expiry as null.
  json de_ana = Pista(ana_);
  EXPECT_EQ(de_ana["pista"]["codigoPareamento"], "");
  EXPECT_TRUE(de_ana["pista"]["codigoExpiraEm"].is_null()) << de_ana;
  // The state is a single row keyed by the company.
  EXPECT_EQ(Contagem("SELECT count(*) FROM org_org1 WHERE collection = 'posto_pista' AND id = "
                     "'pista:org1'"),
            1);

  // The fuellings: completed, refused, announced.
  json lote = json::array({Abastecimento("o1", 1, 20), Abastecimento("o2", 1, 15),
                           Abastecimento("o3", 9, 10), Abastecimento("o4", 2, 10),
                           Abastecimento("o5", 1, 0)});
  // The attendant's code comes with blanks and in lower case, to be matched with FR1. In this
  // batch o1 is the plain case, o2 a calibration, o3 names an unknown nozzle, o4 a nozzle without
  // a fuel, and o5 has no volume.
  lote[0]["frentistaCodigo"] = " fr1 ";
  lote[1]["tipo"] = "TIPO_AFERICAO";
  lote[2]["veiculoTag"] = "abc";
  auto recebe = agente->Recebe("AUTOMACAO X", lote);
  ASSERT_EQ(recebe.status, 200) << recebe.texto;
  // A batch is judged item by item under one 200. Trouble with the nozzle does not refuse a
  // fuelling: o3 and o4 are kept and marked as blocked, while only the zero volume of o5 is turned
  // away.
  EXPECT_EQ(recebe.body["aceitos"], json::array({"o1", "o2", "o3", "o4"}));
  ASSERT_EQ(recebe.body["recusas"].size(), 1u);
  EXPECT_EQ(recebe.body["recusas"][0]["origemId"], "o5");
  EXPECT_NE(recebe.body["recusas"][0]["motivo"].get<std::string>().find(
                "Volume do abastecimento precisa ser maior que zero"),
            std::string::npos);
  std::set<std::string> anunciados;
  // One event for each accepted fuelling, the calibration included. They are gathered in a set, so
  // the order of arrival does not matter.
  for (int i = 0; i < 4; ++i) {
    json a = aviso();
    EXPECT_EQ(a["pub"]["data"]["tipo"], "abastecimento") << a;
    anunciados.insert(a["pub"]["data"]["dados"].value("origemId", ""));
  }
  EXPECT_EQ(anunciados, (std::set<std::string>{"o1", "o2", "o3", "o4"}));

  std::map<std::string, json> pendentes;
  // Kept in a local for the loop below, which walks a reference into it.
  const json com_pendentes = Pista(caio_);
  for (const auto& a : com_pendentes["pendentes"]) pendentes[a["origemId"]] = a;
  ASSERT_EQ(pendentes.size(), 3u) << "the calibration is not pending";
  // The terminal completes the fuelling from its own records: the attendant's code leads to the
  // person's id p1, not to the record's id f1, and the nozzle leads to the fuel.
  EXPECT_EQ(pendentes["o1"]["frentistaId"], "p1");
  EXPECT_EQ(pendentes["o1"]["frentistaCodigo"], "FR1");
  EXPECT_EQ(pendentes["o1"]["produtoId"], kGasolina);
  // Blocked fuellings stay on the pending list with the reason in bloqueio, and the tag sent as
  // abc is stored in capitals.
  EXPECT_EQ(pendentes["o3"]["bloqueio"], "Bico 9 não está cadastrado");
  EXPECT_EQ(pendentes["o3"]["veiculoTag"], "ABC");
  EXPECT_EQ(pendentes["o4"]["bloqueio"], "Bico 2 está cadastrado sem produto");

  // A replay stores nothing; the same origin 0.0004 l apart is the same
  // fuelling, 0.001 l apart another one.
  auto replay = agente->ReenviaUltimoLote();
  // The answer is the same as the first time, so an agent that resends after losing a reply still
  // learns that its fuellings were taken.
  EXPECT_EQ(replay.body["aceitos"], json::array({"o1", "o2", "o3", "o4"}));
  json perto = Abastecimento("o1", 1, 20.0004);
  // Puts the final counter back to that of the stored o1, so only the volume and the total derived
  // from it differ: 117.802356 against 117.80, which still has to count as equal.
  perto["encerranteFinal"] = 1020;
  json longe = Abastecimento("o1", 1, 20.001);
  // Both versions go in one post, so the same origin shows up among the accepted and among the
  // refused. The stored fuelling is not overwritten by either.
  auto comparados = agente->Recebe("AUTOMACAO X", {perto, longe});
  EXPECT_EQ(comparados.body["aceitos"], json::array({"o1"}));
  EXPECT_EQ(comparados.body["recusas"],
            json::array(
                {{{"origemId", "o1"}, {"motivo", "abastecimento já recebido com outros dados"}}}));

  // Overlapping posts of one batch store each origin once.
  json novos = json::array();
  // Origins n0 to n5, with volumes from 5 to 10 l.
  for (int i = 0; i < 6; ++i) novos.push_back(Abastecimento("n" + std::to_string(i), 1, 5 + i));
  std::vector<std::thread> ts;
  std::atomic<int> completos{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      // Each thread has its own client and shares only the token and the batch, which none of them
      // changes. All four must be told that the six were accepted, whichever of them stored the
      // rows.
      AgenteDePista mesmo(terminal_.http());
      mesmo.UsaToken(agente->token());
      auto r = mesmo.Recebe("AUTOMACAO X", novos);
      if (r.status == 200 && r.body["aceitos"].size() == 6) ++completos;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(completos, 4);
  // Ten rows: o1 to o4 from the first batch and n0 to n5 from this one. The refused o5, the replay
  // and the altered copies of o1 added none.
  EXPECT_EQ(Contagem("SELECT count(*) FROM org_org1 WHERE collection = 'posto_abastecimento'"), 10);

  // Only the calibration is queued; it and the state (without its code)
  // reach the cloud.
  EXPECT_EQ(Contagem("SELECT count(*) FROM sync_queue WHERE entity_type = 'abastecimento'"), 1);
  ASSERT_TRUE(Eventually(
      [&] {
        // Asks for a sync on each try instead of waiting for the program's own timing.
        terminal_.Chama(caio_, "POST", "/api/pdv/sync/now", "{}");
        json s = terminal_.cloud().Control("GET", "state").value();
        return s["pista"].contains("dev-1") && s["records"]["abastecimentos"].size() == 1;
      },
      60s))
      << pdv_->Output();
  json s = terminal_.cloud().Control("GET", "state").value();
  const json& nuvem = s["pista"]["dev-1"];
  EXPECT_EQ(nuvem["marca"], "AUTOMACAO X");
  // The fields have to be absent from the cloud's copy; an empty value would fail here as well.
  for (const char* campo : {"codigoPareamento", "codigoExpiraEm", "codigoUsuarioId",
                            "codigoUsuarioNome", "codigoOrgNome"}) {
    EXPECT_FALSE(nuvem.contains(campo)) << campo << ": " << nuvem;
  }
  // The cloud keeps its records by id, so the only entry is taken through the iterator. It must be
  // o2: pending fuellings stay on the terminal.
  const json& afericao = s["records"]["abastecimentos"].begin().value();
  EXPECT_EQ(afericao["origemId"], "o2") << afericao;
  EXPECT_EQ(afericao["situacao"], "SITUACAO_AFERICAO");
}

// Registers take fuellings into their sales or mark them calibrations; the
// sale's line links its fuelling, removing the line or cancelling the sale
// gives it back, and closing sells it, uploaded once.
TEST_F(PistaE2eTest, FuellingsReservedCalibratedAndSold) {
  auto agente = Pareado();
  ASSERT_EQ(agente
                ->Recebe("AUTOMACAO X",
                         json::array({Abastecimento("r1", 1, 20), Abastecimento("r2", 1, 20),
                                      Abastecimento("r3", 9, 20), Abastecimento("r4", 1, 20)}))
                .status,
            200);
  // The ids are looked up while all four are still pending, because the lookup searches the
  // pending list only.
  const std::string r1 = IdPendente("r1"), r2 = IdPendente("r2"), r3 = IdPendente("r3"),
                    r4 = IdPendente("r4");
  ASSERT_FALSE(r1.empty() || r2.empty() || r3.empty() || r4.empty());
  // Counts the reservation rows of one fuelling. Reservations live in their own collection, apart
  // from the fuelling's situation, so both are checked as the fuelling moves.
  auto reservas = [&](const std::string& id) {
    return Contagem(
        "SELECT count(*) FROM org_org1 WHERE collection = 'posto_abastecimento_reserva' AND "
        "json_extract(doc, '$.abastecimentoId') = '" +
        id + "'");
  };

  Reply reservado = Reserva(caio_, r1);
  ASSERT_EQ(reservado.status, 200) << reservado.body;
  EXPECT_EQ(JsonOf(reservado)["abastecimento"]["situacao"], "SITUACAO_EM_VENDA");
  EXPECT_EQ(JsonOf(reservado)["abastecimento"]["reservaUserName"], "Caio");
  EXPECT_EQ(reservas(r1), 1);
  // Each case breaks one rule: taken by another operator, blocked, unknown, a bad attendant, no
  // permission. None may leave a trace on r2, which the race below needs free.
  struct Caso {
    const char* nome;
    std::string token, id;
    json corpo;
    int status, code;
    std::string message;
  } casos[] = {
      {"outro caixa", dani_, r1, json::object(), 400, 9,
       "Abastecimento já está em venda no caixa de Caio"},
      {"bloqueado", caio_, r3, json::object(), 400, 9, "Bico 9 não está cadastrado"},
      {"desconhecido", caio_, "nenhum", json::object(), 404, 5, "Abastecimento não encontrado"},
      {"frentista inativo",
       caio_,
       r2,
       {{"frentistaId", "p9"}},
       400,
       3,
       "Frentista não encontrado ou inativo"},
      {"sem permissão", ana_, r2, json::object(), 403, 7,
       "Usuário sem permissão para levar abastecimento para a venda"},
  };
  for (const auto& c : casos) {
    Reply r = Reserva(c.token, c.id, c.corpo);
    EXPECT_EQ(r.status, c.status) << c.nome << ": " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << c.nome;
    EXPECT_EQ(JsonOf(r)["message"], c.message) << c.nome;
  }

  // Two registers at one instant: one takes it.
  Reply a, b;
  // Different operators, so the loser runs into a reservation that is not its own.
  std::thread ta([&] { a = Reserva(caio_, r2); });
  std::thread tb([&] { b = Reserva(dani_, r2); });
  ta.join();
  tb.join();
  // Either may win, so the statuses are compared without order. Two successes or two refusals both
  // fail.
  EXPECT_EQ(std::multiset<int>({a.status, b.status}), (std::multiset<int>{200, 400}))
      << a.body << " / " << b.body;
  EXPECT_EQ(JsonOf(a.status == 400 ? a : b)["code"], 9);
  EXPECT_EQ(reservas(r2), 1);

  // A calibration, uploaded once.
  Reply afericao = terminal_.Chama(caio_, "POST", "/api/posto/abastecimentos/" + r4 + "/afericao");
  ASSERT_EQ(afericao.status, 200) << afericao.body;
  EXPECT_EQ(JsonOf(afericao)["abastecimento"]["situacao"], "SITUACAO_AFERICAO");
  EXPECT_EQ(JsonOf(afericao)["abastecimento"]["tipo"], "TIPO_AFERICAO");
  // Marking it again is refused because it is no longer pending; the count further down shows that
  // r4 was queued just once.
  Reply de_novo = terminal_.Chama(caio_, "POST", "/api/posto/abastecimentos/" + r4 + "/afericao");
  EXPECT_EQ(de_novo.status, 400) << de_novo.body;
  EXPECT_EQ(JsonOf(de_novo)["code"], 9);
  EXPECT_EQ(JsonOf(de_novo)["message"], "Só abastecimento pendente pode virar aferição");

  // The sale's line links r1; removing it gives r1 back with its reservation.
  ASSERT_TRUE(terminal_.ConfiguracaoSincronizada(caio_)) << pdv_->Output();
  const std::string venda = NovaVenda(caio_);
  Reply linha;
  // Retried because SetUp does not wait for the fuel to be loaded. The assignment keeps the last
  // reply, which serves the failure message and, after success, gives the sale's number and line
  // id.
  ASSERT_TRUE(Eventually([&] { return (linha = Linha(caio_, venda, r1)).status == 200; }, 60s))
      << linha.body;
  const json pedido = JsonOf(linha)["pedido"];
  // Polled, since the reply to the line is not taken as proof that the fuelling already carries
  // the link.
  ASSERT_TRUE(Eventually([&] { return Lido(r1).value("pedidoId", "") == venda; }, 30s));
  EXPECT_EQ(Lido(r1)["situacao"], "SITUACAO_EM_VENDA");
  EXPECT_EQ(Lido(r1)["pedidoNumero"], pedido["numero"]);
  const std::string linhaId = pedido["produtos"][0]["id"];
  Reply tirada = terminal_.Chama(caio_, "DELETE", "/api/pedidos/" + venda + "/produtos/" + linhaId);
  ASSERT_EQ(tirada.status, 200) << tirada.body;
  // Removing the line undoes everything: the fuelling is pending again, has no sale, and its
  // reservation row is gone.
  ASSERT_TRUE(Eventually([&] { return Lido(r1)["situacao"] == "SITUACAO_PENDENTE"; }, 30s));
  EXPECT_EQ(Lido(r1).value("pedidoId", ""), "");
  EXPECT_EQ(reservas(r1), 0);

  // Named again and closed: sold.
  ASSERT_EQ((linha = Linha(caio_, venda, r1)).status, 200) << linha.body;
  // The total comes from this latest reply, so the payment matches the sale as it stands after the
  // line was removed and added again.
  Reply fechada = Fecha(caio_, venda, JsonOf(linha)["pedido"]["valorTotal"]);
  ASSERT_EQ(fechada.status, 200) << fechada.body;
  ASSERT_EQ(JsonOf(fechada)["pedido"]["situacao"], "FECHADO") << fechada.body;
  ASSERT_TRUE(Eventually([&] { return Lido(r1)["situacao"] == "SITUACAO_VENDIDO"; }, 30s));
  EXPECT_EQ(Lido(r1)["pedidoId"], venda);

  // Cancelling an open sale releases what it held.
  const std::string outra = NovaVenda(caio_);
  // The race may have left r2 reserved to either Caio or Dani, and Caio's line has to be accepted
  // in both cases.
  ASSERT_EQ(Linha(caio_, outra, r2).status, 200);
  ASSERT_TRUE(Eventually([&] { return Lido(r2).value("pedidoId", "") == outra; }, 30s));
  Reply cancela = terminal_.Chama(caio_, "POST", "/api/pedidos/cancel",
                                  json{{"id", outra}, {"reason", "cliente desistiu"}}.dump());
  ASSERT_EQ(cancela.status, 200) << cancela.body;
  // Cancelling has the same effect as removing the line, checked here on a whole sale.
  ASSERT_TRUE(Eventually([&] { return Lido(r2)["situacao"] == "SITUACAO_PENDENTE"; }, 30s));
  EXPECT_EQ(reservas(r2), 0);

  // The sold fuelling and the calibration reach the cloud, each queued once.
  auto linhas = [&](const std::string& id) {
    return Contagem(
        "SELECT count(*) FROM sync_queue WHERE entity_type = 'abastecimento' AND entity_id = '" +
        id + "'");
  };
  // r1 was reserved, linked, released, linked again and sold, and still has a single row. r2 was
  // only reserved and released, so it has none: those steps stay on the terminal.
  EXPECT_EQ(linhas(r1), 1);
  EXPECT_EQ(linhas(r4), 1);
  EXPECT_EQ(linhas(r2), 0);
  ASSERT_TRUE(Eventually(
      [&] {
        terminal_.Chama(caio_, "POST", "/api/pdv/sync/now", "{}");
        json s = terminal_.cloud().Control("GET", "state").value();
        const json& ab = s["records"]["abastecimentos"];
        return ab.contains(r1) && ab.contains(r4);
      },
      60s))
      << pdv_->Output();
  json nuvem = terminal_.cloud().Control("GET", "state").value()["records"]["abastecimentos"];
  EXPECT_EQ(nuvem[r1]["situacao"], "SITUACAO_VENDIDO");
  EXPECT_EQ(nuvem[r4]["situacao"], "SITUACAO_AFERICAO");
}

// The program killed at random while registers take fuellings into sales and
// close them, and once right after a closing's answer: after a restart every
// fuelling of a closed sale is sold, with one upload row.
TEST_F(PistaE2eTest, CrashesNeverLeaveAClosedSalesFuellingUnsold) {
  auto agente = Pareado();
  // The loop's threads present this token after each restart without pairing again, so the pairing
  // has to outlive the process.
  const std::string token = agente->token();
  ASSERT_TRUE(terminal_.ConfiguracaoSincronizada(caio_)) << pdv_->Output();
  // The catalogue's fuel is there before the loop.
  ASSERT_EQ(agente->Recebe("AUTOMACAO X", json::array({Abastecimento("aquece", 1, 20)})).status,
            200);
  // This sale only warms up the catalogue. It is never paid, so the query for closed sales at the
  // end does not return it.
  const std::string aquece = NovaVenda(caio_);
  ASSERT_TRUE(
      Eventually([&] { return Linha(caio_, aquece, IdPendente("aquece")).status == 200; }, 60s));

  // One sale after another: a fuelling posted, reserved, put on a line and
  // paid; the first refused call means the program is gone.
  auto vende = [this, token](const std::string& operador, const std::string& prefixo,
                             bool mata_depois_de_fechar) {
    AgenteDePista bomba(terminal_.http());
    bomba.UsaToken(token);
    // No end condition: the loop runs until a call fails, which is how it notices that the program
    // was killed. Origins such as k0-0 and k0-1 keep the fuellings apart.
    for (int n = 0;; ++n) {
      const std::string origem = prefixo + "-" + std::to_string(n);
      if (bomba.Recebe("AUTOMACAO X", json::array({Abastecimento(origem, 1, 20)})).status != 200)
        return;
      // Called directly and not through Pista, whose status expectation would mark the test as
      // failed when the program dies here. The sale below is opened directly for the same reason.
      Reply vista = terminal_.Chama(operador, "GET", "/api/posto/pista");
      if (vista.status != 200) return;
      std::string id;
      const json pendentes = JsonOf(vista)["pendentes"];
      for (const auto& a : pendentes)
        if (a["origemId"] == origem) id = a["id"];
      // Giving up quietly is right here: whatever was half done stays in the database, and the
      // final checks look only at closed sales and sold fuellings.
      if (id.empty() || Reserva(operador, id).status != 200) return;
      Reply venda = terminal_.Chama(operador, "POST", "/api/pedidos", R"({"pedido":{}})");
      if (venda.status != 200) return;
      const std::string vid = JsonOf(venda)["pedido"]["id"];
      Reply linha = Linha(operador, vid, id);
      if (linha.status != 200) return;
      if (Fecha(operador, vid, JsonOf(linha)["pedido"]["valorTotal"]).status != 200) return;
      if (mata_depois_de_fechar) {
        // The client already has the closing's answer, so the sale must survive the kill. Any work
        // on the fuelling still under way at that moment has to be finished after the restart.
        pdv_->Signal(SIGKILL);
        return;
      }
    }
  };
  // Stops the program started by SetUp in an orderly way before the loop runs its own processes on
  // the same database.
  pdv_->Signal(SIGTERM);
  (void)pdv_->Wait(20s);
  // The thread that sells while the program is being killed. It must be joined before it is
  // assigned again or destroyed, since std::thread ends the whole process otherwise; para does
  // that and is harmless when no thread is running.
  std::thread motorista;
  auto para = [&] {
    if (motorista.joinable()) motorista.join();
  };
  int rodada = 0;
  // Called for each started process: logs in, then sets the selling thread going. A failed login
  // returns false and starts no thread.
  auto pronto = [&](Process& p) {
    std::string operador = terminal_.Entra(p, "caio@loja.com");
    if (operador.empty()) return false;
    // The prefix changes with each start, k0, then k1 and so on, so a round never posts an origin
    // that an earlier one already used. The last argument is false because here the kills come
    // from the loop, not from the seller.
    motorista = std::thread(vende, operador, "k" + std::to_string(rodada++), false);
    return true;
  };
  std::unique_ptr<CrashLoop> loop;
  // An empty string means that the rounds went well. The loop object outlives the call because its
  // seed is printed in the failures below, to help repeat a run.
  ASSERT_EQ(terminal_.MataEmRodadas(loop, pronto, para), "");

  // Killed right after a closing's answer.
  pdv_ = terminal_.Inicia("saida-fecha.log");
  std::string operador = terminal_.Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(operador.empty()) << pdv_->Output();
  // Runs on this thread and with pdv_ pointing at the live process, because the seller signals
  // that very process after its first closing.
  vende(operador, "fim", true);
  (void)pdv_->Wait(20s);

  pdv_ = terminal_.Inicia("saida-final.log");
  // The fixture's session is renewed for the program now running, since the sync calls below use
  // it.
  caio_ = terminal_.Entra(*pdv_, "caio@loja.com");
  ASSERT_FALSE(caio_.empty()) << pdv_->Output();
  // The rows are read once, with no polling, so the sold state has to be in place by the time the
  // login has been answered.
  auto db = AbreBancoDoTerminal(terminal_.db_path());
  ASSERT_TRUE(db.ok()) << db.status();
  // Unfolds each closed sale into one row per line and named fuelling: a sale with two lines
  // naming one each gives two rows. Lines that name none give no row.
  auto vendidos = (*db)->QueryAll(
      "SELECT json_extract(doc, '$.id'), f.value FROM org_org1, json_each(doc, '$.produtos') p, "
      "json_each(p.value, '$.postoAbastecimentoIds') f WHERE collection = 'venda_pedido' AND "
      "json_extract(doc, '$.situacao') = 'FECHADO'");
  ASSERT_TRUE(vendidos.ok()) << vendidos.status();
  // Without a single closed sale the loop below would check nothing and pass.
  ASSERT_FALSE(vendidos->empty()) << "seed " << loop->seed();
  std::set<std::string> fim;
  for (const auto& linha : *vendidos) {
    const std::string venda = std::get<std::string>(linha[0]);
    const std::string id = std::get<std::string>(linha[1]);
    fim.insert(id);
    // Looks the fuelling up from the sale's side: it must exist once, be sold, and point back to
    // the sale that names it.
    auto a = (*db)->QueryAll(
        "SELECT json_extract(doc, '$.situacao'), json_extract(doc, '$.pedidoId') FROM org_org1 "
        "WHERE collection = 'posto_abastecimento' AND id = ?",
        {id});
    ASSERT_TRUE(a.ok() && a->size() == 1) << id;
    EXPECT_EQ(std::get<std::string>((*a)[0][0]), "SITUACAO_VENDIDO")
        << id << " seed " << loop->seed();
    EXPECT_EQ(std::get<std::string>((*a)[0][1]), venda) << id << " seed " << loop->seed();
  }
  // Now from the fuelling's side, over all that are sold. The count is a subquery, so a fuelling
  // with no upload row shows up as 0 and fails, where a join would drop it from the result.
  auto filas = (*db)->QueryAll(
      "SELECT json_extract(a.doc, '$.id'), (SELECT count(*) FROM sync_queue q WHERE "
      "q.entity_type = 'abastecimento' AND q.entity_id = a.id) FROM org_org1 a WHERE "
      "a.collection = 'posto_abastecimento' AND json_extract(a.doc, '$.situacao') = "
      "'SITUACAO_VENDIDO'");
  ASSERT_TRUE(filas.ok()) << filas.status();
  for (const auto& f : *filas) {
    EXPECT_EQ(std::get<int64_t>(f[1]), 1)
        << std::get<std::string>(f[0]) << " seed " << loop->seed();
  }
  ASSERT_TRUE(Eventually(
      [&] {
        terminal_.Chama(caio_, "POST", "/api/pdv/sync/now", "{}");
        json s = terminal_.cloud().Control("GET", "state").value();
        // Every fuelling of a closed sale has to arrive, including those whose sale was closed
        // just before a kill.
        for (const auto& id : fim)
          if (!s["records"]["abastecimentos"].contains(id)) return false;
        return true;
      },
      60s))
      << "seed " << loop->seed();
}

// The agent's gauges and a typed reading, completed from the tank; a batch
// with one reading over the tank's capacity stores none.
TEST_F(PistaE2eTest, TankReadings) {
  auto agente = Pareado();
  // One gauge reading; only the tank and the volume vary between the cases.
  auto leitura = [](int tanque, double volume) {
    return json{{"tanqueNumero", tanque}, {"volume", volume}, {"agua", 0.5},
                {"temperatura", 24.5},    {"nivel", 1200},    {"dataHora", "2026-12-18T10:00:00Z"}};
  };
  auto medicoes = [&] {
    return Contagem("SELECT count(*) FROM org_org1 WHERE collection = 'posto_medicao'");
  };
  // Readings of an unknown tank are reported and skipped, not refused. The reply has one entry per
  // reading, so the same tank appears twice.
  auto desconhecido = agente->Medicoes(json::array({leitura(9, 100), leitura(9, 200)}));
  ASSERT_EQ(desconhecido.status, 200) << desconhecido.texto;
  EXPECT_EQ(desconhecido.body, (json{{"tanquesSemCadastro", {9, 9}}}));
  EXPECT_EQ(medicoes(), 0);

  Reply tanques;
  ASSERT_TRUE(Eventually(
      [&] {
        // The tank may not be loaded yet, as SetUp does not wait for it. Until then the answer is
        // 200 and lists the tank as unknown, so the wait goes on. Once it is known, 10000.5 l is
        // over its 10000 l and the answer becomes 400.
        auto r = agente->Medicoes(json::array({leitura(1, 5000), leitura(1, 10000.5)}));
        tanques.status = r.status;
        tanques.body = r.texto;
        return r.status != 200 || r.body.value("tanquesSemCadastro", json::array()).empty();
      },
      60s))
      << tanques.body;
  EXPECT_EQ(tanques.status, 400) << tanques.body;
  EXPECT_EQ(JsonOf(tanques)["code"], 3);
  const std::string texto = JsonOf(tanques)["message"];
  // A search from the end limited to position 0 finds the text only at the very start, so this
  // checks the prefix.
  EXPECT_EQ(texto.rfind("leitura do tanque 1 recusada: ", 0), 0u) << texto;
  EXPECT_NE(texto.find("Volume medido (10000.500 L) maior que a capacidade do tanque 1 "
                       "(10000.000 L)"),
            std::string::npos)
      << texto;
  // The reading of 5000 l was good by itself, yet it was not stored: one reading over the capacity
  // undoes the whole batch.
  EXPECT_EQ(medicoes(), 0);
  // The contrast to the batch above: an unknown tank costs only its own reading, and the good one
  // beside it is stored.
  auto aceita = agente->Medicoes(json::array({leitura(1, 5000), leitura(9, 1)}));
  ASSERT_EQ(aceita.status, 200) << aceita.texto;
  EXPECT_EQ(aceita.body, (json{{"tanquesSemCadastro", {9}}}));
  EXPECT_EQ(medicoes(), 1);

  Reply criada = terminal_.Chama(
      caio_, "POST", "/api/posto/medicoes/create",
      json{{"medicao", {{"tanqueId", "t1"}, {"tanqueNumero", 7}, {"volume", 4000}}}}.dump());
  ASSERT_EQ(criada.status, 200) << criada.body;
  json m = JsonOf(criada)["medicao"];
  // The request said tank 7, but the number comes from the tank that tanqueId names. The fuel is
  // filled in from that same tank.
  EXPECT_EQ(m["tanqueNumero"], 1);
  EXPECT_EQ(m["produtoId"], kGasolina);
  EXPECT_EQ(m["produtoNome"], "GASOLINA COMUM");
  EXPECT_EQ(m["origem"], "ORIGEM_MANUAL");
  // The whole record goes back with one value changed, as the update takes the complete reading.
  m["volume"] = 3900;
  Reply alterada = terminal_.Chama(caio_, "PUT", "/api/posto/medicoes/update",
                                   json{{"id", m["id"]}, {"medicao", m}}.dump());
  ASSERT_EQ(alterada.status, 200) << alterada.body;
  EXPECT_EQ(JsonOf(alterada)["medicao"]["volume"], 3900);
  // Creating and then changing the reading leaves one upload row for it, not two.
  EXPECT_EQ(Contagem("SELECT count(*) FROM sync_queue WHERE entity_type = 'medicao' AND "
                     "entity_id = '" +
                     m["id"].get<std::string>() + "'"),
            1);
  // The typed reading and the one accepted from the agent; the refused and skipped ones were never
  // queued.
  EXPECT_EQ(Contagem("SELECT count(*) FROM sync_queue WHERE entity_type = 'medicao'"), 2);
}

// Pump commands from the register to the agent and back, and one relayed
// from the cloud with the sync's pull.
TEST_F(PistaE2eTest, PumpCommands) {
  auto agente = Pareado();
  auto envia = [&](json corpo) {
    return terminal_.Chama(caio_, "POST", "/api/posto/comandos/envia", corpo.dump());
  };
  const json autoriza = {{"tipo", "TIPO_AUTORIZA"}, {"numeroBomba", "B1"}};
  // No state yet: the agent is offline.
  Reply fora = envia(autoriza);
  EXPECT_EQ(fora.status, 400) << fora.body;
  EXPECT_EQ(JsonOf(fora)["code"], 9);
  EXPECT_EQ(JsonOf(fora)["message"],
            "O agente de automação da pista está fora do ar: o comando não chegaria à bomba");
  ASSERT_EQ(agente->Estado({{"marca", "X"}, {"aceitaComandos", false}}).status, 200);
  Reply recusa = envia(autoriza);
  EXPECT_EQ(recusa.status, 400) << recusa.body;
  EXPECT_EQ(JsonOf(recusa)["message"], "O concentrador desta pista não recebe comandos do sistema");
  ASSERT_EQ(agente->Estado({{"marca", "X"}, {"aceitaComandos", true}}).status, 200);
  // With the agent online and taking commands, what remains to refuse is the body itself: a preset
  // without a nozzle, a block without a pump, and a body without a command.
  struct Caso {
    json corpo;
    const char* texto;
  } casos[] = {
      {{{"tipo", "TIPO_PRE_DETERMINA"}}, "informe o bico da pré-determinação"},
      {{{"tipo", "TIPO_BLOQUEIA"}}, "informe a bomba"},
      {json::object(), "informe o comando"},
  };
  for (const auto& c : casos) {
    Reply r = envia(c.corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(JsonOf(r)["code"], 3);
    EXPECT_EQ(JsonOf(r)["message"], c.texto);
  }
  Reply preco = terminal_.Chama(caio_, "POST", "/api/posto/comandos/troca-preco",
                                R"({"produtoId":"x","precoAvista":6})");
  EXPECT_EQ(preco.status, 400) << preco.body;
  EXPECT_EQ(JsonOf(preco)["code"], 9);
  EXPECT_EQ(JsonOf(preco)["message"], "A troca de preço é feita no sistema");

  Reply enviado = envia(autoriza);
  ASSERT_EQ(enviado.status, 200) << enviado.body;
  const json c = JsonOf(enviado)["comando"];
  EXPECT_EQ(c["situacao"], "SITUACAO_PENDENTE");
  absl::Time criado, expira;
  std::string erro;
  ASSERT_TRUE(
      absl::ParseTime(absl::RFC3339_full, c["createdAt"].get<std::string>(), &criado, &erro));
  ASSERT_TRUE(
      absl::ParseTime(absl::RFC3339_full, c["expiraEm"].get<std::string>(), &expira, &erro));
  // Both times come from the command itself, so the sixty seconds are exact and do not depend on
  // the test's clock.
  EXPECT_EQ(expira - criado, absl::Seconds(60));
  // Fetching does not use the command up: the second poll gets it again, already marked as sent,
  // so an agent that lost the first reply can still carry it out.
  for (int poll = 0; poll < 2; ++poll) {
    auto p = agente->Pendentes();
    ASSERT_EQ(p.status, 200) << p.texto;
    ASSERT_EQ(p.body["comandos"].size(), 1u) << p.texto;
    EXPECT_EQ(p.body["comandos"][0]["id"], c["id"]);
    EXPECT_EQ(p.body["comandos"][0]["situacao"], "SITUACAO_ENVIADO");
  }
  auto feito = agente->Resultado(c["id"], true);
  ASSERT_EQ(feito.status, 200) << feito.texto;
  EXPECT_EQ(feito.body["comando"]["situacao"], "SITUACAO_EXECUTADO");
  auto desconhecido = agente->Resultado("nenhum", true);
  EXPECT_EQ(desconhecido.status, 404) << desconhecido.texto;
  EXPECT_EQ(desconhecido.body["code"], 5);
  EXPECT_EQ(desconhecido.body["message"], "Comando não encontrado");
  // The command went from pending to sent to executed and has a single upload row.
  EXPECT_EQ(Contagem("SELECT count(*) FROM sync_queue WHERE entity_type = 'comando' AND "
                     "entity_id = '" +
                     c["id"].get<std::string>() + "'"),
            1);

  // A command issued in the cloud comes down with the pull while an agent
  // is paired, pending for it.
  ASSERT_TRUE(terminal_.cloud()
                  .Control("POST", "comandos",
                           {{"comandos",
                             {{{"id", "da-nuvem-1"},
                               {"tipo", "TIPO_BLOQUEIA"},
                               {"numeroBomba", "B1"},
                               {"situacao", "SITUACAO_ENVIADO"}}}}})
                  .ok());
  ASSERT_TRUE(Eventually(
      [&] {
        terminal_.Chama(caio_, "POST", "/api/pdv/sync/now", "{}");
        return Contagem(
                   "SELECT count(*) FROM org_org1 WHERE collection = 'posto_comando' AND "
                   "id = 'da-nuvem-1'") == 1;
      },
      60s))
      << pdv_->Output();
  // Only the cloud's command is left, because the one with a result is off the list. It came down
  // already marked as sent and is handed to the agent all the same.
  auto p = agente->Pendentes();
  ASSERT_EQ(p.status, 200) << p.texto;
  ASSERT_EQ(p.body["comandos"].size(), 1u) << p.texto;
  EXPECT_EQ(p.body["comandos"][0]["id"], "da-nuvem-1");
  // A result of false turns the command into a failure and carries the agent's reason, which the
  // cloud must receive too.
  ASSERT_EQ(agente->Resultado("da-nuvem-1", false, "bomba em uso").status, 200);
  ASSERT_TRUE(Eventually(
      [&] {
        terminal_.Chama(caio_, "POST", "/api/pdv/sync/now", "{}");
        json s = terminal_.cloud().Control("GET", "state").value();
        const json& cs = s["records"]["comandos"];
        // Commands from both sides report back: the one sent at the register and the one the cloud
        // issued.
        return cs.contains(c["id"].get<std::string>()) && cs.contains("da-nuvem-1");
      },
      60s))
      << pdv_->Output();
  json nuvem = terminal_.cloud().Control("GET", "state").value()["records"]["comandos"];
  EXPECT_EQ(nuvem["da-nuvem-1"]["situacao"], "SITUACAO_FALHOU");
  EXPECT_EQ(nuvem["da-nuvem-1"]["erro"], "bomba em uso");
}

// Registra over the gRPC port: a fuelling the sync brings is stored as it
// came, once, and any other caller, the register's own included, is refused.
TEST_F(PistaE2eTest, RegistrationOverGrpcServesTheSyncOnly) {
  const std::string metodo = "/abastecimento.AbastecimentoService/Registra";
  ::abastecimento::RegistraRequest req;
  auto* a = req.mutable_abastecimento();
  a->set_id("abastecimento-sincronizado-1");
  a->set_origem_id("sinc-1");
  a->set_marca("AUTO");
  a->set_num_bico(1);
  a->set_volume(12);
  a->set_encerrante_final(1012);
  // A fuelling posted by the agent starts out pending or as a calibration. This one arrives
  // already sold, and that situation has to be kept.
  a->set_situacao(::abastecimento::SITUACAO_VENDIDO);
  a->mutable_data_hora()->set_seconds(1'800'000'000);
  using Md = std::vector<std::pair<std::string, std::string>>;
  const Md sessao = {{"token", caio_}};
  // Puts Caio's session in front of the extra metadata. The argument is a copy, so the caller's
  // list is not changed.
  auto mais = [&](Md md) {
    md.insert(md.begin(), sessao.begin(), sessao.end());
    return md;
  };
  // No session at all is refused as unauthenticated. The calls in the loop below carry a good
  // session and get a different refusal.
  RespostaGrpc anonimo = ChamaGrpc(terminal_.grpc(), metodo, req, {});
  EXPECT_EQ(anonimo.status.error_code(), grpc::StatusCode::UNAUTHENTICATED);
  // A session alone, with either marker missing, or with both markers wrong. Each is denied, so
  // the sync is recognised only by the two together with the right value.
  for (const Md& md :
       {sessao, mais({{"syncrequest", kTokenInterno}}), mais({{"internaltoken", kTokenInterno}}),
        mais({{"internaltoken", "outro"}, {"syncrequest", "outro"}})}) {
    RespostaGrpc r = ChamaGrpc(terminal_.grpc(), metodo, req, md);
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << md.size();
    EXPECT_EQ(r.status.error_message(), "Esta operação é exclusiva da sincronização");
  }
  const Md sync = mais({{"internaltoken", kTokenInterno}, {"syncrequest", kTokenInterno}});
  ::abastecimento::RegistraResponse resposta;
  ASSERT_TRUE(ChamaGrpc(terminal_.grpc(), metodo, req, sync).Le(&resposta));
  EXPECT_EQ(resposta.abastecimento().id(), "abastecimento-sincronizado-1");
  EXPECT_EQ(Lido("abastecimento-sincronizado-1")["situacao"], "SITUACAO_VENDIDO");
  a->set_volume(99);
  // The same id with another volume is accepted but changes nothing: the reply returns the stored
  // 12 l and not the 99 just sent.
  ASSERT_TRUE(ChamaGrpc(terminal_.grpc(), metodo, req, sync).Le(&resposta));
  EXPECT_EQ(resposta.abastecimento().volume(), 12);

  // A fresh id and origin, so the threads below race to create the record and none of them finds
  // it already there.
  a->set_id("abastecimento-sincronizado-2");
  a->set_origem_id("sinc-2");
  std::atomic<int> certos{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ::abastecimento::RegistraResponse r;
      // The request is shared and no longer changed, so the threads may read it together. All
      // eight must succeed with the same record, not just the one that stored it.
      if (ChamaGrpc(terminal_.grpc(), metodo, req, sync).Le(&r) &&
          r.abastecimento().id() == "abastecimento-sincronizado-2")
        ++certos;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(certos, 8);
  // One row for each of the two origins, after two calls for the first and eight for the second.
  EXPECT_EQ(Contagem("SELECT count(*) FROM org_org1 WHERE collection = 'posto_abastecimento' AND "
                     "json_extract(doc, '$.origemId') LIKE 'sinc-%'"),
            2);
}

}  // namespace
}  // namespace dv::testing
