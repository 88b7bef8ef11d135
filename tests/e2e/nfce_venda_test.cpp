// A closed sale's NFC-e on the real terminal program with the stand-in cloud
// out of reach: the sale gets its pending offline-contingency note (number,
// key, link), the note carries the customer, the cash payment with its change
// and the sale's local number, the DANFCE prints its offline QR code, a
// second request issues nothing, and once the cloud answers again the sale
// and its note reach it once each.
#include "tests/e2e/nfce_emissao_fixture.h"
#include "tests/support/loja_da_nuvem.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

constexpr char kCpf[] = "52998224725";
// Registry ids have the length of the cloud's ids.
constexpr char kAgua[] = "2ProdutoAguaMineral0000000001";
constexpr char kCliente[] = "2PessoaMariaCliente0000000001";
constexpr char kFormaDinheiro[] = "2FormaDinheiro00000000000001";

json Pessoa() {
  return {{"type", "pessoa"},
          {"id", kCliente},
          {"data",
           {{"id", kCliente},
            {"name", "MARIA CLIENTE"},
            {"cpfCnpj", kCpf},
            {"status", "PERSON_STATUS_ACTIVE"}}}};
}
json Dinheiro() {
  return {{"type", "formaPagamento"},
          {"id", kFormaDinheiro},
          {"data", {{"id", kFormaDinheiro}, {"nome", "DINHEIRO"}, {"tipoPagamento", "DINHEIRO"}}}};
}

class VendaNfceE2eTest : public DanfceE2eTest {
 protected:
  void SobeVenda() {
    Opcoes o;
    o.prefixo = "P";
    o.permissoes = {{"vendas.dorvesta", true}, {"vendas.pedido.gera_nfe", true}};
    o.extras = json::array({Pessoa(),
                            Dinheiro(),
                            {{"type", "produto"},
                             {"id", kAgua},
                             {"data", Produto(kAgua, "C9", "AGUA MINERAL", 2.5)}}});
    SobeComCertificado(
        pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx, pfx::testing::PfxForm::kLegacy),
        "2099-01-01T00:00:00Z", o);
  }

  // The cloud answers nothing the terminal asks from here on.
  void DerrubaNuvem() {
    json faults = json::array();
    for (const char* rota :
         {"/api/health", "/api/sync/push", "/api/sync/pull", "/api/sync/master-data",
          "/api/sync/users", "/api/sync/check-device", "/api/sync/own-nfce-series",
          "/api/sync/cancel-authorization", "/api/sync/register-device", "/api/users/login"}) {
      faults.push_back({{"route", rota}, {"status", 503}, {"body", "fora do ar"}});
    }
    ASSERT_TRUE(cloud_->Control("POST", "faults", {{"faults", faults}}).ok());
  }
  void VoltaNuvem() { ASSERT_TRUE(cloud_->Control("DELETE", "faults", json::object()).ok()); }

  // A sale for the registered customer, `quantidade` units of AGUA MINERAL
  // (2.50), created open and then paid in cash with `pago`, which closes it;
  // the last reply carries the closed sale.
  // pessoa: another customer than the registered one.
  Reply CriaVendaFechada(const std::string& token, int quantidade, double pago,
                         json pessoa = json()) {
    const double total = 2.5 * quantidade;
    json linha = {{"produtoId", kAgua},   {"codigo", "C9"},     {"nome", "AGUA MINERAL"},
                  {"un", "UN"},           {"ncm", "22021000"},  {"quantidade", quantidade},
                  {"valorUnitario", 2.5}, {"valorTotal", total}};
    if (pessoa.is_null()) pessoa = {{"id", kCliente}, {"nome", "MARIA CLIENTE"}, {"cpfCnpj", kCpf}};
    json pedido = {{"pessoa", pessoa}, {"produtos", {linha}}};
    Reply criada =
        Http(http_, "POST", "/api/pedidos", json{{"pedido", pedido}}.dump(), {"token: " + token});
    if (criada.status != 200) return criada;
    const std::string id = JsonOf(criada)["pedido"]["id"];
    json pagamento = {{"formaPagamentoId", kFormaDinheiro},
                      {"formaPagamentoNome", "DINHEIRO"},
                      {"tipoPagamento", "DINHEIRO"},
                      {"valorPago", pago}};
    return Http(http_, "POST", "/api/pedidos/" + id + "/payments",
                json{{"payments", json::array({pagamento})}}.dump(), {"token: " + token});
  }
  json VendaFechada(double pago = 10) {
    Reply r = CriaVendaFechada(token_, 2, pago);
    EXPECT_EQ(r.status, 200) << r.body << pdv_->Output();
    json v = JsonOf(r)["pedido"];
    EXPECT_EQ(v["situacao"], "FECHADO") << r.body;
    return v;
  }

  Reply EnviaNfe(const std::string& id, const std::string& tipo = "nfce",
                 const std::string& token = "") {
    return Http(http_, "POST", "/api/pedidos/envia-nfe", json{{"ids", {id}}, {"tipo", tipo}}.dump(),
                {"token: " + (token.empty() ? token_ : token)});
  }

  int64_t FilasNaoEnviadas() {
    return Conta("SELECT count(*) FROM sync_queue WHERE status != 'synced'");
  }
};

TEST_F(VendaNfceE2eTest, ClosedSaleGetsItsOfflineNoteOncePrintedAndUploadedOnce) {
  SobeVenda();
  DerrubaNuvem();
  json venda = VendaFechada(10);
  const std::string id = venda["id"];
  const std::string localId = venda.value("localId", "");
  ASSERT_FALSE(localId.empty()) << venda;
  EXPECT_EQ(localId.rfind("P", 0), 0u) << localId;

  Reply r = EnviaNfe(id);
  ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
  json p = JsonOf(r)["pedido"];
  EXPECT_EQ(p["id"], id);
  EXPECT_EQ(p["nfceSituacao"], "PENDENTE");
  EXPECT_EQ(p["nfceFormaEmissao"], "cont");
  EXPECT_EQ(p["nfceSerie"], 1);
  EXPECT_EQ(p["nfceNumero"], 1);
  const std::string chave = p["nfceChave"];
  ASSERT_EQ(chave.size(), 44u) << chave;
  EXPECT_EQ(chave.substr(20, 2), "65");
  EXPECT_EQ(chave.substr(34, 1), "9");
  EXPECT_EQ(dfeutil::CalculaDigitoVerificadorChaveAcesso(chave.substr(0, 43)), chave.substr(43));
  const std::string nfceId = p["nfceId"];
  ASSERT_FALSE(nfceId.empty());

  // The note as stored.
  Reply got = Call("GET", "/api/nfce/" + nfceId);
  ASSERT_EQ(got.status, 200) << got.body;
  json nota = JsonOf(got)["nfe"];
  EXPECT_EQ(nota["contingenciaMotivo"], "EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
  EXPECT_EQ(nota["chave"], chave);
  EXPECT_EQ(nota["pessoa"]["cpfCnpj"], kCpf);
  ASSERT_EQ(nota["pagamentos"].size(), 1u) << nota["pagamentos"];
  EXPECT_EQ(nota["pagamentos"][0]["formaPagamentoCodigo"], "01");
  EXPECT_DOUBLE_EQ(nota["pagamentos"][0].value("valorTroco", 0.0), 5);
  EXPECT_NE(nota.value("obs", "").find(localId), std::string::npos) << nota["obs"];
  EXPECT_NE(nota.value("obs", "").find("PEDIDO DE NUMERO"), std::string::npos) << nota["obs"];

  // The DANFCE of the sale: the layout and the note with its offline QR code.
  Reply danfe = Call("GET", "/api/pedidos/" + id + "/dfe/danfe/nfce");
  ASSERT_EQ(danfe.status, 200) << danfe.body;
  json resp = JsonOf(danfe)["response"];
  EXPECT_NE(resp["template"].get<std::string>().find("DANFENFCe"), std::string::npos);
  json dados = json::parse(resp["data"].get<std::string>());
  const std::string qr = dados["qrcode"];
  const size_t q = qr.find("?p=");
  ASSERT_NE(q, std::string::npos) << qr;
  const std::string texto = qr.substr(q + 3);
  std::vector<std::string> campos = absl::StrSplit(texto, '|');
  ASSERT_EQ(campos.size(), 8u) << qr;
  EXPECT_EQ(campos[0], chave);
  EXPECT_EQ(campos[7], dfecomponent::Sha1Hexadecimal(texto.substr(0, texto.rfind('|')) + kCsc));

  // Again: refused, no second note.
  Reply de_novo = EnviaNfe(id);
  EXPECT_EQ(de_novo.status, 400) << de_novo.body;
  EXPECT_EQ(JsonOf(de_novo)["code"], 3);
  EXPECT_EQ(
      JsonOf(de_novo)["message"],
      absl::StrCat(
          "Pedido ", venda["numero"].get<int>(),
          " já tem uma NFC-e em contingência pendente de autorização. Aguarde a sincronização."));
  EXPECT_EQ(Notas(), 1);

  // The cloud is back: the sale once with its link, the note once.
  VoltaNuvem();
  for (int i = 0; i < 5 && FilasNaoEnviadas() > 0; ++i) Sincroniza();
  EXPECT_EQ(FilasNaoEnviadas(), 0);
  auto state = cloud_->Control("GET", "state");
  ASSERT_TRUE(state.ok());
  const json& pedidos = (*state)["pedidos"];
  ASSERT_EQ(pedidos.size(), 1u) << *state;
  ASSERT_TRUE(pedidos.contains(localId)) << pedidos;
  EXPECT_EQ(pedidos[localId]["nfceId"], nfceId);
  EXPECT_EQ(pedidos[localId]["nfceChave"], chave);
  const json& nfes = (*state)["records"]["nfes"];
  ASSERT_EQ(nfes.size(), 1u) << nfes;
  EXPECT_TRUE(nfes.contains(nfceId));
}

// A sale paid in cash is closed and gets its note; its DANFCE is printed,
// the company's phone and address change in the cloud and reach the
// terminal, and the reprint carries the same QR code and issuer: the note is
// signed once and kept. The kept XML is what the authority's schema accepts
// and its signature verifies.
TEST_F(VendaNfceE2eTest, ReprintAfterACompanyChangeIsTheSameNote) {
  DV_EXIGE_REFERENCIA_FISCAL();
  SobeVenda();
  const std::string id = VendaFechada(10)["id"];
  Reply r = EnviaNfe(id);
  ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
  const std::string chave = JsonOf(r)["pedido"]["nfceChave"];
  auto imprime = [&]() -> json {
    Reply d = Call("GET", "/api/pedidos/" + id + "/dfe/danfe/nfce");
    EXPECT_EQ(d.status, 200) << d.body << pdv_->Output();
    return json::parse(JsonOf(d)["response"]["data"].get<std::string>());
  };
  const json primeira = imprime();
  ASSERT_NE(primeira.value("qrcode", "").find("?p=" + chave), std::string::npos) << primeira;
  EXPECT_DOUBLE_EQ(primeira["impressao"]["troco"].get<double>(), 5);

  json cfg = Configuracao("h", kCertificado);
  cfg["telefone"] = "1199990000";
  cfg["endEndereco"] = "AVENIDA NOVA";
  MudaConfiguracao(cfg);
  const json segunda = imprime();
  EXPECT_EQ(segunda["qrcode"], primeira["qrcode"]);
  EXPECT_EQ(segunda["emitente"], primeira["emitente"]);
  EXPECT_EQ(segunda["emitente"]["telefone"], "1133334444");

  const auto guardados = XmlsGuardados();
  ASSERT_EQ(guardados.size(), 1u);
  ASSERT_TRUE(guardados.count(chave));
  const std::string& xml = guardados.at(chave);
  EXPECT_NE(xml.find("<qrCode>" + primeira["qrcode"].get<std::string>() + "</qrCode>"),
            std::string::npos);
  EXPECT_EQ(EsquemaAceita(xml), absl::OkStatus());
  ASSERT_EQ(std::system("command -v xmlsec1 >/dev/null 2>&1"), 0) << "xmlsec1 ausente";
  EXPECT_TRUE(AssinaturaConfere(xml));
}

TEST_F(VendaNfceE2eTest, TwoRequestsAtOnceIssueOneNote) {
  SobeVenda();
  DerrubaNuvem();
  const std::string id = VendaFechada()["id"];
  Reply a, b;
  std::thread t1([&] { a = EnviaNfe(id); });
  std::thread t2([&] { b = EnviaNfe(id); });
  t1.join();
  t2.join();
  std::multiset<int> status = {a.status, b.status};
  EXPECT_EQ(status, (std::multiset<int>{200, 400})) << a.body << " / " << b.body;
  EXPECT_EQ(Notas(), 1);
  EXPECT_EQ(Filas(), 1);
}

TEST_F(VendaNfceE2eTest, Refusals) {
  SobeVenda();
  // An operator without the emission permission, logged in while the cloud answers.
  json users = json::array();
  users.push_back(OperadorDaLoja("u1", "ana@loja.com", "Ana",
                                 {{"vendas.dorvesta", true}, {"vendas.pedido.gera_nfe", true}}));
  users.push_back(OperadorDaLoja("u2", "bia@loja.com", "Bia"));
  users.push_back(OperadorDaLoja("u3", "caio@loja.com", "Caio",
                                 {{"vendas.dorvesta", true},
                                  {"vendas.pedido.gera_nfe", true},
                                  {"vendas.pedido.cancela", true}}));
  ASSERT_TRUE(cloud_->Control("POST", "users", {{"users", users}}).ok());
  auto entra = [&](const std::string& usuario) -> std::string {
    Reply login = Http(http_, "POST", "/api/users/login",
                       json{{"username", usuario}, {"password", kPassword}}.dump());
    EXPECT_EQ(login.status, 200) << login.body;
    return login.status == 200 ? JsonOf(login)["token"].get<std::string>() : "";
  };
  const std::string bia = entra("bia@loja.com");
  const std::string caio = entra("caio@loja.com");
  DerrubaNuvem();

  const std::string fechada = VendaFechada()["id"];
  Reply aberta = Call("POST", "/api/pedidos", R"({"pedido":{}})");
  ASSERT_EQ(aberta.status, 200) << aberta.body;
  const json venda_aberta = JsonOf(aberta)["pedido"];
  const std::string sem_nota = VendaFechada()["id"];

  struct Caso {
    std::string nome, metodo, rota, corpo, token;
    int status, code;
    std::string mensagem;
  };
  const std::string envia = "/api/pedidos/envia-nfe";
  std::vector<Caso> casos = {
      {"sem ids", "POST", envia, json{{"tipo", "nfce"}}.dump(), "", 400, 3,
       "IDs de pedido e tipo não podem ser vazios"},
      {"sem tipo", "POST", envia, json{{"ids", {fechada}}}.dump(), "", 400, 3,
       "IDs de pedido e tipo não podem ser vazios"},
      {"id desconhecido", "POST", envia, json{{"ids", {"nao-existe"}}, {"tipo", "nfce"}}.dump(), "",
       404, 5, "Pedido não encontrado"},
      {"venda aberta", "POST", envia, json{{"ids", {venda_aberta["id"]}}, {"tipo", "nfce"}}.dump(),
       "", 400, 3, absl::StrCat("Pedido ", venda_aberta["numero"].get<int>(), " não está fechado")},
      {"sem permissão", "POST", envia, json{{"ids", {fechada}}, {"tipo", "nfce"}}.dump(), bia, 403,
       7, "usuário não tem permissão para essa operação"},
      {"NF-e", "POST", envia, json{{"ids", {fechada}}, {"tipo", "nfe"}}.dump(), "", 400, 9,
       "Emissão de NF-e/NFS-e disponível apenas na nuvem"},
      {"danfe sem nota", "GET", "/api/pedidos/" + sem_nota + "/dfe/danfe/nfce", "", "", 400, 3,
       "Pedido não possui uma nota fiscal vinculada"},
  };
  for (const Caso& c : casos) {
    Reply r =
        Http(http_, c.metodo, c.rota, c.corpo, {"token: " + (c.token.empty() ? token_ : c.token)});
    EXPECT_EQ(r.status, c.status) << c.nome << " " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.code) << c.nome << " " << r.body;
    EXPECT_EQ(JsonOf(r)["message"], c.mensagem) << c.nome;
  }
  EXPECT_EQ(Notas(), 0) << "no refusal issued a note";
  EXPECT_EQ(Filas(), 0);

  // A sale with its NFC-e is cancelled in the cloud, once the note is sent.
  Reply emitida = EnviaNfe(fechada, "nfce", caio);
  ASSERT_EQ(emitida.status, 200) << emitida.body;
  Reply cancela = Http(http_, "POST", "/api/pedidos/cancel",
                       json{{"id", fechada}, {"reason", "cliente desistiu da compra"}}.dump(),
                       {"token: " + caio});
  EXPECT_EQ(cancela.status, 400) << cancela.body;
  EXPECT_EQ(JsonOf(cancela)["code"], 9) << cancela.body;
  EXPECT_EQ(
      JsonOf(cancela)["message"],
      "Venda com NFC-e emitida no caixa: cancele pela nuvem depois que a nota for transmitida");
  Reply lida = Call("GET", "/api/pedidos/" + fechada, "");
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_EQ(JsonOf(lida)["pedido"]["situacao"], "FECHADO");
  EXPECT_EQ(Notas(), 1);
}

// Sales of two customers, or one without goods, do not share a note: the
// request is refused before any note is asked for.
TEST_F(VendaNfceE2eTest, OneNoteOnlyForWhatBelongsTogether) {
  SobeVenda();
  DerrubaNuvem();
  const json maria = VendaFechada();
  Reply balcao =
      CriaVendaFechada(token_, 2, 10, {{"nome", "JOAO DO BALCAO"}, {"cpfCnpj", "11144477735"}});
  ASSERT_EQ(balcao.status, 200) << balcao.body;
  const json joao = JsonOf(balcao)["pedido"];
  ASSERT_EQ(joao["situacao"], "FECHADO") << balcao.body;

  // A closed sale of Maria with a service line alone.
  Reply aberta =
      Call("POST", "/api/pedidos",
           json{{"pedido", {{"pessoa", {{"id", kCliente}, {"nome", "MARIA CLIENTE"}}}}}}.dump());
  ASSERT_EQ(aberta.status, 200) << aberta.body;
  const std::string servicoId = JsonOf(aberta)["pedido"]["id"];
  Reply servico =
      Call("POST", "/api/pedidos/" + servicoId + "/servicos",
           R"({"service":{"servicoNome":"ENTREGA","un":"UN","quantidade":1,"valorUnitario":8}})");
  ASSERT_EQ(servico.status, 200) << servico.body;
  json pagamento = {{"formaPagamentoId", kFormaDinheiro},
                    {"formaPagamentoNome", "DINHEIRO"},
                    {"tipoPagamento", "DINHEIRO"},
                    {"valorPago", 8}};
  Reply pago = Call("POST", "/api/pedidos/" + servicoId + "/payments",
                    json{{"payments", json::array({pagamento})}}.dump());
  ASSERT_EQ(pago.status, 200) << pago.body;
  const json soServico = JsonOf(pago)["pedido"];
  ASSERT_EQ(soServico["situacao"], "FECHADO") << pago.body;

  const std::string envia = "/api/pedidos/envia-nfe";
  Reply dois =
      Call("POST", envia, json{{"ids", {maria["id"], joao["id"]}}, {"tipo", "nfce"}}.dump());
  EXPECT_EQ(dois.status, 400) << dois.body;
  EXPECT_EQ(JsonOf(dois)["code"], 3);
  EXPECT_EQ(
      JsonOf(dois)["message"],
      absl::StrCat("Os pedidos precisam ser do mesmo cliente para sair numa nota só: o pedido ",
                   maria["numero"].get<int>(), " é de MARIA CLIENTE e o pedido ",
                   joao["numero"].get<int>(), ", de JOAO DO BALCAO."));
  Reply vazio =
      Call("POST", envia, json{{"ids", {maria["id"], soServico["id"]}}, {"tipo", "nfce"}}.dump());
  EXPECT_EQ(vazio.status, 400) << vazio.body;
  EXPECT_EQ(JsonOf(vazio)["code"], 3);
  EXPECT_EQ(JsonOf(vazio)["message"], absl::StrCat("Pedido ", soServico["numero"].get<int>(),
                                                   " não tem produtos para a nota."));
  EXPECT_EQ(Notas(), 0) << "no note was issued";
  EXPECT_EQ(JsonOf(Call("GET", "/api/pedidos/" + maria["id"].get<std::string>()))["pedido"].value(
                "nfceId", ""),
            "");
}

// The sale's queue row cannot be written: the note goes back with it, and
// its number is still free.
TEST_F(VendaNfceE2eTest, ASaleThatCannotBeSavedLeavesNoNote) {
  SobeVenda();
  DerrubaNuvem();
  const std::string id = VendaFechada()["id"];
  Sql("CREATE TRIGGER recusa_venda BEFORE INSERT ON sync_queue WHEN NEW.entity_type = 'pedido' "
      "BEGIN SELECT RAISE(ABORT, 'fila recusada no teste'); END");
  Reply falha = EnviaNfe(id);
  EXPECT_EQ(falha.status, 500) << falha.body;
  EXPECT_EQ(JsonOf(falha)["message"].get<std::string>().rfind("Erro ao atualizar pedido: ", 0), 0u)
      << falha.body;
  EXPECT_EQ(Notas(), 0);
  EXPECT_EQ(Filas(), 0);
  Reply lida = Call("GET", "/api/pedidos/" + id);
  ASSERT_EQ(lida.status, 200) << lida.body;
  EXPECT_EQ(JsonOf(lida)["pedido"].value("nfceId", ""), "");
  Sql("DROP TRIGGER recusa_venda");
  Reply ok = EnviaNfe(id);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(JsonOf(ok)["pedido"]["nfceNumero"], 1) << "the failed emission spent no number";
  EXPECT_EQ(Notas(), 1);
  EXPECT_EQ(Filas(), 1);
}

// The terminal is killed at random moments while sales get their notes:
// every sale is left either without a note or linked to exactly one, every
// note belongs to exactly one sale and has its queue row, and the cloud gets
// each note once.
TEST_F(VendaNfceE2eTest, KilledWhileIssuingEverySaleHasNoneOrOneNote) {
  SobeVenda();
  DerrubaNuvem();
  std::mutex mu;
  std::map<std::string, std::string> confirmadas;  // sale id -> note id
  std::atomic<bool> fim{false};
  std::thread caixa([&] {
    std::string token = token_;
    while (!fim) {
      Reply criada = CriaVendaFechada(token, 1, 2.5);
      if (criada.status == 401) {
        Reply login = Http(http_, "POST", "/api/users/login",
                           json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
        if (login.status == 200) token = JsonOf(login)["token"];
        continue;
      }
      if (criada.status != 200) {
        std::this_thread::sleep_for(milliseconds(20));
        continue;
      }
      const std::string id = JsonOf(criada)["pedido"]["id"];
      Reply r = EnviaNfe(id, "nfce", token);
      if (r.status == 200) {
        std::lock_guard l(mu);
        confirmadas[id] = JsonOf(r)["pedido"]["nfceId"];
      }
    }
  });
  std::string falha = MataEmRodadas();
  fim = true;
  caixa.join();
  ASSERT_EQ(falha, "");

  auto db = db::Sqlite::Open(Banco());
  ASSERT_TRUE(db.ok());
  auto vendas = (*db)->QueryAll(
      "SELECT json_extract(doc, '$.id'), ifnull(json_extract(doc, '$.nfceId'), ''), "
      "json_extract(doc, '$.localId') FROM org_org1 WHERE collection = 'venda_pedido'",
      {});
  ASSERT_TRUE(vendas.ok()) << vendas.status();
  auto notas = (*db)->QueryAll(
      "SELECT json_extract(doc, '$.id') FROM org_org1 WHERE collection = 'dfe_nfce'", {});
  ASSERT_TRUE(notas.ok());
  auto linhas = (*db)->QueryAll("SELECT entity_type, entity_id, operation FROM sync_queue", {});
  ASSERT_TRUE(linhas.ok());
  ASSERT_TRUE((*db)->Close().ok());

  std::set<std::string> guardadas;
  for (const auto& n : *notas) guardadas.insert(std::get<std::string>(n[0]));
  std::multiset<std::string> filaDeNotas, atualizacoes;
  for (const auto& l : *linhas) {
    const std::string tipo = std::get<std::string>(l[0]), entidade = std::get<std::string>(l[1]);
    if (tipo == "nfe") filaDeNotas.insert(entidade);
    if (tipo == "pedido" && std::get<std::string>(l[2]) == "update") atualizacoes.insert(entidade);
  }
  std::map<std::string, int> vendasPorNota;
  std::map<std::string, std::string> notaDaVenda;
  for (const auto& v : *vendas) {
    const std::string id = std::get<std::string>(v[0]);
    const std::string nota = std::get<std::string>(v[1]);
    notaDaVenda[id] = nota;
    if (nota.empty()) continue;
    ++vendasPorNota[nota];
    EXPECT_TRUE(guardadas.count(nota))
        << "sale " << id << " links a note that is not stored; seed " << loop_->seed();
    // One row from the payment that closed it, one from its link.
    EXPECT_EQ(atualizacoes.count(std::get<std::string>(v[2])), 2u)
        << "the linked sale " << id << " is queued again once; seed " << loop_->seed();
  }
  for (const auto& n : guardadas) {
    EXPECT_EQ(vendasPorNota[n], 1)
        << "note " << n << " without exactly one sale; seed " << loop_->seed();
    EXPECT_EQ(filaDeNotas.count(n), 1u)
        << "note " << n << " without its queue row; seed " << loop_->seed();
  }
  EXPECT_EQ(filaDeNotas.size(), guardadas.size());
  ASSERT_FALSE(confirmadas.empty()) << "seed " << loop_->seed();
  for (const auto& [venda, nota] : confirmadas) {
    EXPECT_EQ(notaDaVenda[venda], nota)
        << "an acknowledged note is the sale's; seed " << loop_->seed();
  }

  // The cloud comes back and gets each note once.
  Inicia();
  VoltaNuvem();
  Reply login = Http(http_, "POST", "/api/users/login",
                     json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  token_ = JsonOf(login)["token"];
  for (int i = 0; i < 10 && FilasNaoEnviadas() > 0; ++i) Sincroniza();
  EXPECT_EQ(FilasNaoEnviadas(), 0);
  auto state = cloud_->Control("GET", "state");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ((*state)["records"]["nfes"].size(), guardadas.size()) << "seed " << loop_->seed();
}

}  // namespace
}  // namespace dv::testing
