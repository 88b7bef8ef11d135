// The forecourt on the cloud test host over PostgreSQL, two organisations
// apart: its four applications' permission records, default filters and
// guarded routes; the pairing without a session, the agent's credential and
// its state; the fuellings the sync registers, once, over the host's gRPC
// port, and the cloud's sales that take and give them back; a price change
// making one command per nozzle, whose execution records the fuel's new price.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "crypt/jwt.h"
#include "tests/e2e/cloudhost_host.h"
#include "tests/support/grpc_unario.h"

namespace dv::testing::cloudhost_e2e {
namespace {

// Handed to the host as SECURITY_JWT_TOKEN. The forged credential in the first test is signed with
// a different key, so the two must stay different or that refusal would prove nothing.
constexpr char kChaveDeSessao[] = "chave-de-sessao-do-host-de-teste-0123456789";
// Expected both for a code already used and for one the test never obtained, so the reply does not
// tell a caller which of the two it was.
constexpr char kRecusado[] =
    "Código de pareamento inválido ou vencido. Gere outro em Posto › Automação de pista.";
// Expected with status 403 when the bearer token is empty or carries a foreign signature. A
// genuine token whose pairing has ended gets 401 and another text instead.
constexpr char kSoDoAgente[] = "Esta operação é exclusiva do agente de automação pareado";
constexpr char kSoDaSincronizacao[] = "Esta operação é exclusiva da sincronização";

// Fixture for the two kinds of forecourt caller. Operators go through Como, with an organisation
// and usually a permission code; the agent goes through Chama, with nothing but its bearer token.
// Pareia turns the first into the second: an operator's code is exchanged for the token that
// DoAgente then sends.
class CloudhostPostoTest : public CloudhostNuvemTest {
 protected:
  // A fatal assertion inside a helper returns from that helper only, which is why each test checks
  // HasFatalFailure before it dereferences host_.
  std::unique_ptr<Host> IniciaPosto(const std::string& log) {
    return Inicia(log, {}, {{"SECURITY_JWT_TOKEN", kChaveDeSessao}});
  }
  // The agent of org paired with a code its operator starts: its token.
  std::string Pareia(const Host& h, const std::string& org) {
    // The checks here are EXPECT and not ASSERT because the function returns a value, and gtest's
    // ASSERT macros need a void function. A failed pairing is therefore reported here while the
    // test goes on.
    Reply inicio = h.Como(org, "POST", "/api/posto/pista/pareamento/inicia", json::object(),
                          "posto.automacao.pareia");
    EXPECT_EQ(inicio.status, 200) << inicio.body;
    // The exchange sends no header at all, so the code alone ties the machine to a company. The
    // orgId check below confirms that it is the company whose operator started the pairing.
    Reply par = h.Chama("POST", "/api/posto/pista/pareia",
                        json{{"codigo", Corpo(inicio).value("codigo", "")},
                             {"nomeMaquina", "PC-PISTA"},
                             {"versaoAgente", "1.0"}},
                        {});
    EXPECT_EQ(par.status, 200) << par.body;
    EXPECT_EQ(Corpo(par).value("orgId", ""), org);
    return Corpo(par).value("accessToken", "");
  }
  // No organisation is passed, so the host has only the token from which to tell the agent's
  // company. That lets the tests use one organisation's agent against another's data.
  static Reply DoAgente(const Host& h, const std::string& token, const std::string& rota,
                        const json& corpo) {
    return h.Chama("POST", rota, corpo, {"Authorization: Bearer " + token});
  }
  // A state report with nozzles 1 and 2, the same numbers the price test registers for orgA. The
  // flag says whether the pump automation takes commands.
  static json Estado(bool aceita) {
    return {{"pista",
             {{"marca", "Automacao X"},
              {"aceitaComandos", aceita},
              {"bicos", json::array({{{"numero", 1}}, {{"numero", 2}}})}}}};
  }
};

// The records the guard read for the forecourt's lines, as "code line resource".
std::set<std::string> RegistrosDoPosto(const json& lista) {
  // A set makes the comparison independent of the order in which the host lists its records; a
  // record listed twice counts once.
  std::set<std::string> out;
  for (const auto& r : lista["permissoes"]["registros"]) {
    const std::string codigo = r["codigo"];
    // rfind with position 0 can match only at the start, so this is a prefix test. Records of the
    // host's other applications are skipped.
    if (codigo.rfind("posto.", 0) != 0) continue;
    out.insert(absl::StrCat(codigo, " ", r["linha"].get<std::string>(), " ",
                            r["recurso"].get<std::string>()));
  }
  return out;
}

TEST_F(CloudhostPostoTest, ApplicationsPermissionsFiltersAndThePairing) {
  host_ = IniciaPosto("posto.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const json lista = Listagem(h);
  // Compared for equality, so an extra forecourt record fails the test just as a missing one does.
  // Two codes share PistaService/Get, and both are tried against that route further down. When a
  // forecourt method gains or loses a code, this list has to change with it.
  const std::set<std::string> esperados = {
      "posto.pista.consulta Posto/Pista /pista.PistaService/Get",
      "posto.automacao.consulta Posto/Pista /pista.PistaService/Get",
      "posto.automacao.pareia Posto/Pista /pista.PistaService/Pareia",
      "posto.abastecimento.consulta Posto/Abastecimento /abastecimento.AbastecimentoService/List",
      "posto.abastecimento.reserva Posto/Abastecimento /abastecimento.AbastecimentoService/Reserva",
      "posto.abastecimento.afericao Posto/Abastecimento "
      "/abastecimento.AbastecimentoService/Afericao",
      "posto.comando.consulta Posto/Comando /comando.ComandoService/List",
      "posto.automacao.comanda Posto/Comando /comando.ComandoService/Envia",
      "posto.medicao.cria Posto/Medicao /medicao.MedicaoService/Create",
      "posto.medicao.altera Posto/Medicao /medicao.MedicaoService/Update",
      "posto.medicao.exclui Posto/Medicao /medicao.MedicaoService/Delete",
      "posto.medicao.consulta Posto/Medicao /medicao.MedicaoService/List"};
  EXPECT_EQ(RegistrosDoPosto(lista), esperados);

  // The default filters, registered before start.
  for (const auto& [modulo, primeira] : std::map<std::string, std::string>{
           {"abastecimento", "situacao"}, {"medicao", "tanqueNumero"}}) {
    // Each module is paired with the field its default filter must test first: "abastecimento"
    // with "situacao", "medicao" with "tanqueNumero". The filter's id is expected to equal the
    // module name.
    Reply r = h.Como("orgA", "POST", "/api/filters/list", json{{"module", modulo}});
    ASSERT_EQ(r.status, 200) << r.body;
    const json filtros = Corpo(r).value("filterDataList", json::array());
    // Stops before filtros[0], since indexing an empty const array is undefined in nlohmann::json.
    // The check on conditions below does the same for its own first element.
    ASSERT_FALSE(filtros.empty()) << modulo << ": " << r.body;
    const json& filtro = filtros[0];
    EXPECT_EQ(filtro.value("id", ""), modulo);
    EXPECT_TRUE(filtro.value("padraoSistema", false));
    EXPECT_EQ(filtro.value("mainLabel", ""), "Consulta por produto");
    ASSERT_FALSE(filtro.value("conditions", json::array()).empty()) << filtro.dump();
    EXPECT_EQ(filtro["conditions"][0].value("fieldName", ""), primeira);
  }

  // Each route opens to the holders of its codes only.
  struct Rota {
    const char* verbo;
    const char* caminho;
    const char* codigo;
  };
  for (const auto& r :
       {Rota{"GET", "/api/posto/pista", "posto.automacao.consulta"},
        Rota{"POST", "/api/posto/abastecimentos/list", "posto.abastecimento.consulta"},
        Rota{"POST", "/api/posto/comandos/list", "posto.comando.consulta"},
        Rota{"POST", "/api/posto/medicoes/list", "posto.medicao.consulta"},
        Rota{"POST", "/api/posto/pista/pareamento/inicia", "posto.automacao.pareia"},
        Rota{"POST", "/api/posto/comandos/troca-preco", "posto.automacao.comanda"}}) {
    const json corpo = std::string(r.verbo) == "GET" ? json(nullptr) : json::object();
    // A code from the sales module stands for a user who has some permission but none of the
    // forecourt's. The guard must answer with code 7, gRPC's PERMISSION_DENIED.
    Reply sem = h.Como("orgA", r.verbo, r.caminho, corpo, "vendas.pedido.consulta");
    EXPECT_TRUE(PelaGuarda(sem)) << r.caminho << ": " << sem.status << " " << sem.body;
    EXPECT_EQ(Corpo(sem).value("code", 0), 7) << r.caminho;
    // With the right code only the guard's verdict is checked, because an empty body may still be
    // rejected by the operation itself. These calls do reach the host: the pairing route leaves
    // orgA with a started code, which the later check on codigoPareamento relies on.
    Reply com = h.Como("orgA", r.verbo, r.caminho, corpo, r.codigo);
    EXPECT_FALSE(PelaGuarda(com)) << r.caminho << ": " << com.body;
  }
  // The second code for the same GET: the loop opened it with posto.automacao.consulta, and here
  // posto.pista.consulta must be enough by itself.
  EXPECT_EQ(h.Como("orgA", "GET", "/api/posto/pista", nullptr, "posto.pista.consulta").status, 200);

  // The pairing, without a session: the code names the company, whatever
  // organisation a header says.
  Reply inicio = h.Como("orgB", "POST", "/api/posto/pista/pareamento/inicia", json::object(),
                        "posto.automacao.pareia");
  ASSERT_EQ(inicio.status, 200) << inicio.body;
  const std::string codigo = Corpo(inicio).value("codigo", "");
  // Retyped as a person might enter it: lower case, with a space in place of the character at
  // index 4. With the shape of "ZZZZ-ZZZZ" that is the separator, so "ABCD-EFGH" would be sent as
  // "abcd efgh" and must still pair.
  std::string digitado = absl::AsciiStrToLower(codigo);
  digitado[4] = ' ';
  Reply par =
      h.Chama("POST", "/api/posto/pista/pareia",
              json{{"codigo", digitado}, {"nomeMaquina", "PC-PISTA"}}, {"X-Test-Org: orgA"});
  ASSERT_EQ(par.status, 200) << par.body;
  const json credencial = Corpo(par);
  EXPECT_EQ(credencial.value("orgId", ""), "orgB");
  EXPECT_EQ(credencial.value("clientId", ""), "trelvo");
  // Built from the port this run's host listens on, so the agent is sent back to the very host
  // that paired it.
  EXPECT_EQ(credencial.value("apiUrl", ""), absl::StrCat("https://127.0.0.1:", h.porta()));
  // The two defaults differ on purpose: if both fields were missing, "" would not equal "?" and
  // the check would fail. The comparison of grupoId in the price test uses the same device.
  EXPECT_EQ(credencial.value("refreshToken", ""), credencial.value("grantId", "?"));
  const std::string token = credencial.value("accessToken", "");
  ASSERT_FALSE(token.empty());
  struct Recusa {
    const char* codigo;
    int http, code;
    const char* texto;
  };
  // The first entry is the code just exchanged, so it shows that a code works once. It and the
  // unknown code give 9, FAILED_PRECONDITION, while "abc" has the wrong length and gives 3,
  // INVALID_ARGUMENT; all three arrive as HTTP 400. The pointer from c_str() stays valid because
  // codigo outlives the loop.
  for (const auto& r :
       {Recusa{codigo.c_str(), 400, 9, kRecusado}, Recusa{"ZZZZ-ZZZZ", 400, 9, kRecusado},
        Recusa{"abc", 400, 3, "Informe o código de pareamento gerado no sistema (8 caracteres)"}}) {
    Reply de_novo = h.Chama("POST", "/api/posto/pista/pareia", json{{"codigo", r.codigo}}, {});
    EXPECT_EQ(de_novo.status, r.http) << r.codigo << ": " << de_novo.body;
    EXPECT_EQ(Corpo(de_novo).value("code", 0), r.code) << r.codigo;
    EXPECT_EQ(Corpo(de_novo).value("message", ""), r.texto) << r.codigo;
  }

  // The agent's state, in its company only; a token it did not get is no
  // agent's.
  EXPECT_EQ(DoAgente(h, token, "/api/posto/pista/estado", Estado(true)).status, 200);
  // Names the real grant but claims orgA and is signed with another key. Accepting it would let
  // anyone who knows a grant id write into a company of their choice.
  auto forjado = crypt::SignHS256(
      {{"agente", "trelvo"}, {"agenteId", credencial.value("grantId", "")}, {"orgId", "orgA"}},
      "outra-chave");
  ASSERT_TRUE(forjado.ok());
  // The empty string sends a Bearer header with nothing after it. Both cases must end in the same
  // refusal, and neither may leave a state in orgA, which is read below.
  for (const std::string& t : {std::string(), *forjado}) {
    Reply r = DoAgente(h, t, "/api/posto/pista/estado", Estado(true));
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(Corpo(r).value("message", ""), kSoDoAgente);
  }
  Reply vista = h.Como("orgB", "GET", "/api/posto/pista", nullptr, "posto.pista.consulta");
  ASSERT_EQ(vista.status, 200) << vista.body;
  EXPECT_TRUE(Corpo(vista).value("pareado", false));
  EXPECT_TRUE(Corpo(vista).value("conectado", false));
  EXPECT_EQ(Corpo(vista)["pista"].value("marca", ""), "Automacao X");
  // The other company: no agent, no state but the code its operator started
  // above, which a user without the pairing code does not see.
  Reply outra = h.Como("orgA", "GET", "/api/posto/pista", nullptr, "posto.pista.consulta");
  // Here the defaults are the failing values: true where false is expected, "?" where an empty
  // string is. A field missing from the reply therefore fails the check instead of passing unseen.
  EXPECT_FALSE(Corpo(outra).value("pareado", true)) << outra.body;
  EXPECT_FALSE(Corpo(outra).value("conectado", true)) << outra.body;
  EXPECT_EQ(Corpo(outra)["pista"].value("marca", "?"), "") << outra.body;
  EXPECT_EQ(Corpo(outra)["pista"].value("codigoPareamento", "?"), "") << outra.body;

  // Unpaired: the token ends.
  Reply fim = h.Como("orgB", "POST", "/api/posto/pista/despareia", json::object(),
                     "posto.automacao.pareia");
  ASSERT_EQ(fim.status, 200) << fim.body;
  // Exactly one grant ends, the one from the successful exchange; the refused attempts above
  // created none.
  EXPECT_EQ(Corpo(fim).value("revogados", 0), 1);
  // The same token was accepted before the unpairing, so its signature still holds. What is tested
  // is that the host looks at the grant on each call and not at the signature alone.
  Reply depois = DoAgente(h, token, "/api/posto/pista/estado", Estado(true));
  EXPECT_EQ(depois.status, 401) << depois.body;
  EXPECT_EQ(Corpo(depois).value("message", ""), "Agente de automação despareado: pareie de novo");
}

TEST_F(CloudhostPostoTest, PriceChangesAndTheSyncsFuellings) {
  host_ = IniciaPosto("posto-precos.log");
  if (HasFatalFailure()) return;
  const Host& h = *host_;
  const std::string agente = Pareia(h, "orgA");
  // orgB is paired but never reports a state. Its price change is later refused for that reason,
  // and its token serves to try to answer a command of orgA.
  const std::string agenteB = Pareia(h, "orgB");
  ASSERT_EQ(DoAgente(h, agente, "/api/posto/pista/estado", Estado(true)).status, 200);
  // The starting prices, 5.49 and 5.59, differ from the 5.79 and 5.89 ordered later, so reading
  // the new ones back proves that the execution wrote them.
  Reply criado = h.Como("orgA", "POST", "/api/produtos",
                        json{{"produto",
                              {{"nome", "GASOLINA COMUM"},
                               {"un", "L"},
                               {"valorUnitario", 5.49},
                               {"precoVendaAprazo", 5.59}}}});
  ASSERT_EQ(criado.status, 200) << criado.body;
  const std::string gasolina = Corpo(criado)["produto"].value("id", "");
  // orgB's nozzle names the same product id as orgA's two. The change in orgA must still yield two
  // commands and not three, and orgB's refusal cannot be put down to a fuel without a nozzle.
  for (const auto& [org, numero] :
       std::vector<std::pair<std::string, int>>{{"orgA", 1}, {"orgA", 2}, {"orgB", 1}}) {
    Reply b = h.Como(org, "POST", "/api/bicos/create",
                     json{{"bico",
                           {{"numero", numero},
                            {"numBomba", "B1"},
                            {"produtoId", gasolina},
                            {"produtoNome", "GASOLINA COMUM"}}}});
    ASSERT_EQ(b.status, 200) << b.body;
  }

  // The sync's fuellings over the host's gRPC port: only a sync call stores
  // one, once.
  const int porta = host_->processo().ListeningPort("GRPC");
  ASSERT_GT(porta, 0);
  ::abastecimento::RegistraRequest req;
  // Points into req, so every later setter changes the next request sent. Fields not set again
  // keep their earlier values.
  auto* a = req.mutable_abastecimento();
  a->set_id("abastecimento-da-sincronizacao-1");
  a->set_origem_id("origem-1");
  a->set_marca("AUTO");
  a->set_num_bico(1);
  a->set_volume(10);
  a->set_preco_unitario(5.79);
  a->set_valor_total(57.9);
  a->set_encerrante_final(1010);
  a->set_situacao(::abastecimento::SITUACAO_VENDIDO);
  a->mutable_data_hora()->set_seconds(1'800'000'000);
  const std::string metodo = "/abastecimento.AbastecimentoService/Registra";
  using Md = std::vector<std::pair<std::string, std::string>>;
  const Md da_org = {{"org", "orgA"}, {"tenant", "orgA"}};
  // Takes its list by value and appends the organisation pairs, so each call names orgA and the
  // cases differ only in their tokens.
  auto mais = [&](Md md) {
    md.insert(md.end(), da_org.begin(), da_org.end());
    return md;
  };
  // Four ways to fall short: no token, the internal token alone, both present but wrong, and the
  // sync token alone. Together they show that both entries are needed and that their values are
  // checked.
  for (const Md& md : {da_org, mais({{"internaltoken", kTokenAdmin}}),
                       mais({{"internaltoken", "outro"}, {"syncrequest", "outro"}}),
                       mais({{"syncrequest", kTokenAdmin}})}) {
    RespostaGrpc r = ChamaGrpc(porta, metodo, req, md);
    EXPECT_EQ(r.status.error_code(), grpc::StatusCode::PERMISSION_DENIED) << md.size();
    EXPECT_EQ(r.status.error_message(), kSoDaSincronizacao);
  }
  const Md sync = mais({{"internaltoken", kTokenAdmin}, {"syncrequest", kTokenAdmin}});
  ::abastecimento::RegistraResponse resposta;
  ASSERT_TRUE(ChamaGrpc(porta, metodo, req, sync).Le(&resposta));
  EXPECT_EQ(resposta.abastecimento().situacao(), ::abastecimento::SITUACAO_VENDIDO);
  // Same id and origin, another volume. The reply must carry the stored 10 and not the 99 just
  // sent: a repeat succeeds but does not overwrite.
  a->set_volume(99);
  ASSERT_TRUE(ChamaGrpc(porta, metodo, req, sync).Le(&resposta));
  EXPECT_EQ(resposta.abastecimento().volume(), 10);

  // Repeats racing each other store one.
  a->set_id("abastecimento-da-sincronizacao-2");
  a->set_origem_id("origem-2");
  // Worker threads only count successes, and the main thread asserts after the join. The counter
  // is atomic because all eight may increment it at once.
  std::atomic<int> certos{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Captures by reference, which holds because req, sync and metodo are only read while the
    // threads run and the join comes before the next change to req. Each thread parses into its
    // own response.
    threads.emplace_back([&] {
      ::abastecimento::RegistraResponse r;
      if (ChamaGrpc(porta, metodo, req, sync).Le(&r) &&
          r.abastecimento().id() == "abastecimento-da-sincronizacao-2")
        ++certos;
    });
  }
  for (auto& t : threads) t.join();
  // All eight calls must succeed, not just the one that inserts: those that lose the race are
  // given the stored record instead of a duplicate-key error. The list below then counts two for
  // orgA, one from each id, and none for orgB.
  EXPECT_EQ(certos, 8);
  for (const auto& [org, quantos] : std::map<std::string, size_t>{{"orgA", 2}, {"orgB", 0}}) {
    Reply l = h.Como(org, "POST", "/api/posto/abastecimentos/list", json::object());
    ASSERT_EQ(l.status, 200) << l.body;
    EXPECT_EQ(Corpo(l).value("abastecimentoList", json::array()).size(), quantos) << org;
  }

  // A sale of the cloud naming a fuelling takes it, on the host's bus; its
  // cancellation gives it back to the forecourt.
  a->set_id("abastecimento-da-venda");
  a->set_origem_id("origem-3");
  // The earlier fuellings arrived already sold. This one is pending, so that the sale has
  // something to take and the cancellation a state to return it to.
  a->set_situacao(::abastecimento::SITUACAO_PENDENTE);
  ASSERT_TRUE(ChamaGrpc(porta, metodo, req, sync).Le(&resposta));
  Reply venda = h.Como("orgA", "POST", "/api/pedidos", json{{"pedido", {{"tipo", "ped"}}}});
  ASSERT_EQ(venda.status, 200) << venda.body;
  const std::string pedido = Corpo(venda)["pedido"].value("id", "");
  Reply linha = h.Como("orgA", "POST", "/api/pedidos/" + pedido + "/produtos",
                       json{{"product",
                             {{"produtoId", gasolina},
                              {"quantidade", 10},
                              {"postoAbastecimentoIds", {"abastecimento-da-venda"}}}}});
  ASSERT_EQ(linha.status, 200) << linha.body;
  auto situacao = [&] {
    Reply r = h.Como("orgA", "GET", "/api/posto/abastecimentos/abastecimento-da-venda");
    return Corpo(r)["abastecimento"];
  };
  json lido;
  // Polled for up to 20 seconds because the sale's reply does not wait for the forecourt to react.
  // lido is declared outside the lambda so that the last reading is there for the failure message
  // and for the pedidoId check that follows.
  EXPECT_TRUE(Eventually(
      [&] {
        lido = situacao();
        return lido.value("situacao", "") == "SITUACAO_EM_VENDA";
      },
      std::chrono::seconds(20)))
      << lido.dump();
  EXPECT_EQ(lido.value("pedidoId", ""), pedido);
  Reply cancelada = h.Como("orgA", "POST", "/api/pedidos/cancel",
                           json{{"id", pedido}, {"reason", "cliente desistiu da compra"}});
  ASSERT_EQ(cancelada.status, 200) << cancelada.body;
  EXPECT_TRUE(Eventually(
      [&] {
        lido = situacao();
        return lido.value("situacao", "") == "SITUACAO_PENDENTE";
      },
      std::chrono::seconds(20)))
      << lido.dump();
  // Giving the fuelling back must clear the sale's id along with the state, or it would go on
  // pointing to a cancelled sale.
  EXPECT_EQ(lido.value("pedidoId", ""), "");

  // One command per nozzle of the company's fuel, one group.
  const json troca = {{"produtoId", gasolina}, {"precoAvista", 5.79}, {"precoAprazo", 5.89}};
  Reply feita =
      h.Como("orgA", "POST", "/api/posto/comandos/troca-preco", troca, "posto.automacao.comanda");
  ASSERT_EQ(feita.status, 200) << feita.body;
  const json comandos = Corpo(feita)["comandos"];
  // Nozzles 1 and 2 of orgA. A fatal check, since both elements are indexed below.
  ASSERT_EQ(comandos.size(), 2u) << feita.body;
  EXPECT_EQ(comandos[0].value("grupoId", ""), comandos[1].value("grupoId", "?"));
  EXPECT_EQ(comandos[0].value("tipo", ""), "TIPO_PRECO");
  struct Recusa {
    const char* org;
    json corpo;
    const char* texto;
  };
  // Each case isolates one reason. orgA's agent has reported its state, so only the unknown fuel
  // can be at fault; orgB has a nozzle for the fuel, so only its silent agent can.
  for (const auto& r : {Recusa{"orgA", json{{"produtoId", "sem-bico"}, {"precoAvista", 5.79}},
                               "Nenhum bico da pista está ligado a este combustível"},
                        // Its forecourt has no state: not online, not taking commands.
                        Recusa{"orgB", troca,
                               "O agente de automação da pista está fora do ar: o comando não "
                               "chegaria à bomba"}}) {
    Reply recusa = h.Como(r.org, "POST", "/api/posto/comandos/troca-preco", r.corpo,
                          "posto.automacao.comanda");
    EXPECT_EQ(recusa.status, 400) << recusa.body;
    EXPECT_EQ(Corpo(recusa).value("code", 0), 9);
    EXPECT_EQ(Corpo(recusa).value("message", ""), r.texto);
  }

  // The agent takes both; the first executed records the new prices.
  Reply pendentes = DoAgente(h, agente, "/api/posto/comandos/pendentes", json::object());
  ASSERT_EQ(pendentes.status, 200) << pendentes.body;
  ASSERT_EQ(Corpo(pendentes)["comandos"].size(), 2u) << pendentes.body;
  const std::string primeiro = comandos[0].value("id", ""), segundo = comandos[1].value("id", "");
  // orgB's agent is genuine, so the answer is 404 and not a refusal of the credential: the command
  // does not exist for its company. It is tried before the rightful result, while the command is
  // still open.
  Reply alheio = DoAgente(h, agenteB, "/api/posto/comandos/resultado",
                          {{"id", primeiro}, {"executado", true}});
  EXPECT_EQ(alheio.status, 404) << alheio.body;
  Reply executado =
      DoAgente(h, agente, "/api/posto/comandos/resultado", {{"id", primeiro}, {"executado", true}});
  ASSERT_EQ(executado.status, 200) << executado.body;
  EXPECT_EQ(Corpo(executado)["comando"].value("situacao", ""), "SITUACAO_EXECUTADO");
  Reply produto = h.Como("orgA", "GET", "/api/produtos/" + gasolina);
  ASSERT_EQ(produto.status, 200) << produto.body;
  // Exact comparison of doubles works because the price is stored and returned without arithmetic.
  // The name is checked too, to show that recording prices leaves the rest of the product alone.
  EXPECT_EQ(Corpo(produto)["produto"].value("valorUnitario", 0.0), 5.79);
  EXPECT_EQ(Corpo(produto)["produto"].value("precoVendaAprazo", 0.0), 5.89);
  EXPECT_EQ(Corpo(produto)["produto"].value("nome", ""), "GASOLINA COMUM");

  // A fuel no longer registered: refused, the command left to be reported.
  ASSERT_EQ(h.Como("orgA", "DELETE", "/api/produtos/" + gasolina).status, 200);
  Reply sumiu =
      DoAgente(h, agente, "/api/posto/comandos/resultado", {{"id", segundo}, {"executado", true}});
  EXPECT_EQ(sumiu.status, 400) << sumiu.body;
  // Only the start of the message is compared; what follows the colon is left open.
  EXPECT_TRUE(absl::StartsWith(Corpo(sumiu).value("message", ""),
                               "O combustível do comando não está mais cadastrado: "))
      << sumiu.body;
  // Still in the sent state and not executed, so the refused result did not close the command.
  Reply guardado = h.Como("orgA", "GET", "/api/posto/comandos/" + segundo);
  EXPECT_EQ(Corpo(guardado)["comando"].value("situacao", ""), "SITUACAO_ENVIADO") << guardado.body;
}

}  // namespace
}  // namespace dv::testing::cloudhost_e2e
