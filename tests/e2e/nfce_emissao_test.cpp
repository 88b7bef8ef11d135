// Offline NFC-e emission on the real terminal program with the stand-in
// cloud: notes numbered from the terminal's series, keyed, stored as pending
// contingency notes with one queue row each and uploaded once; the refusals
// of the emission; the counter aligned with the cloud's last number; the
// company certificate brought into the data folder and removed when the
// terminal is deactivated.
#include "tests/e2e/nfce_emissao_fixture.h"

namespace dv::testing {
namespace {
using pdv::testing::Reply;

TEST_F(EmissaoE2eTest, NumberedKeyedPendingNotesQueuedAndUploadedOnce) {
  Sobe();
  std::vector<std::string> ids;
  for (int esperado = 1; esperado <= 2; ++esperado) {
    Reply r = Emite({{{"codigo", "C1"}, {"quantidade", 2}}, {{"codigo", "C2"}, {"quantidade", 1}}},
                    {{"serie", 7}});
    ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
    json a = JsonOf(r);
    EXPECT_EQ(a["situacao"], "PENDENTE");
    EXPECT_EQ(a["formaEmissao"], "cont");
    EXPECT_EQ(a["motivo"], "EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
    EXPECT_EQ(a["serie"], 1) << "the terminal's series, whatever the input said";
    EXPECT_EQ(a["numero"], esperado);
    const std::string chave = a["chave"];
    ASSERT_EQ(chave.size(), 44u) << chave;
    EXPECT_EQ(chave.substr(0, 2), "35");
    EXPECT_EQ(chave.substr(20, 2), "65");
    EXPECT_EQ(chave.substr(22, 12), absl::StrCat("001", std::string(8, '0'), esperado));
    EXPECT_EQ(chave.substr(34, 1), "9");
    EXPECT_EQ(dfeutil::CalculaDigitoVerificadorChaveAcesso(chave.substr(0, 43)), chave.substr(43));
    ids.push_back(a["id"]);
  }
  EXPECT_EQ(Notas(), 2);
  EXPECT_EQ(Filas(), 2);
  Reply got = Call("GET", "/api/nfce/" + ids[0]);
  ASSERT_EQ(got.status, 200) << got.body;
  EXPECT_EQ(JsonOf(got)["nfe"]["total"], 12);

  Sincroniza();
  Sincroniza();
  auto state = cloud_->Control("GET", "state");
  ASSERT_TRUE(state.ok());
  const json& nfes = (*state)["records"]["nfes"];
  ASSERT_EQ(nfes.size(), 2u) << *state;
  for (const auto& id : ids) EXPECT_EQ(nfes[id]["situacao"], "PENDENTE");

  // An issued note is not trashed.
  Reply del = Call("DELETE", "/api/nfce/" + ids[0]);
  EXPECT_EQ(del.status, 400) << del.body;
  EXPECT_EQ(JsonOf(del)["message"], "Somente notas DIGITADAs e REJEITADAs podem ser excluídas!");
}

TEST_F(EmissaoE2eTest, RefusalsLeaveNothingAndSpendNoNumber) {
  Sobe();
  struct Caso {
    std::string nome;
    std::string corpo;
    int codigo;
    std::string mensagem;
  } casos[] = {
      {"sem nota", "{}", 3, "Informe a nota a emitir"},
      {"produção fora de prod",
       json{
           {"nota", {{"tipoAmbiente", "p"}, {"produtos", {{{"codigo", "C1"}, {"quantidade", 1}}}}}}}
           .dump(),
       9,
       "Este ambiente não é o de produção e não pode se comunicar com o ambiente de produção do "
       "órgão autorizador. "
       "Altere o ambiente da empresa para homologação nas configurações do DF-e."},
      {"itens sem produto",
       json{{"nota",
             {{"produtos", {json::object(), {{"codigo", "NAO"}}, {{"codigoEan", "78.91"}}}}}}}
           .dump(),
       3,
       "Item 1 sem produto: informe produtoId, codigo, codigoEan ou produtoNome| "
       "Item 2 (código NAO): produto não encontrado no cadastro| "
       "Item 3 (EAN 78.91): produto não encontrado no cadastro"},
      // Numbers that are no amounts, or beyond what a shop holds, are
      // refused where the request is read, naming the field.
      {"quantidade NaN",
       json{{"nota", {{"produtos", {{{"codigo", "C1"}, {"quantidade", "NaN"}}}}}}}.dump(), 3,
       "valor inválido em nota.produtos[0].quantidade: informe um número finito entre "
       "-1000000000 e 1000000000"},
      {"preço 1e308",
       json{{"nota",
             {{"produtos", {{{"codigo", "C1"}, {"quantidade", 1}, {"valorUnitario", 1e308}}}}}}}
           .dump(),
       3,
       "valor inválido em nota.produtos[0].valorUnitario: informe um número finito entre "
       "-100000000000 e 100000000000"},
      {"pagamento infinito",
       json{{"nota",
             {{"produtos", {{{"codigo", "C1"}, {"quantidade", 1}}}},
              {"pagamentos", {{{"formaPagamentoId", "din"}, {"valor", "-Infinity"}}}}}}}
           .dump(),
       3,
       "valor inválido em nota.pagamentos[0].valor: informe um número finito entre "
       "-100000000000 e 100000000000"},
      {"desconto 2^63",
       json{{"nota",
             {{"produtos", {{{"codigo", "C1"}, {"quantidade", 1}}}},
              {"descontoValor", 9223372036854775808.0}}}}
           .dump(),
       3,
       "valor inválido em nota.descontoValor: informe um número finito entre -100000000000 e "
       "100000000000"},
      {"mais itens que o leiaute", json{{"nota", {{"produtos", json::array()}}}}.dump(), 3,
       "A NFC-e tem 991 itens e o leiaute aceita no máximo 990: divida a venda em mais de uma "
       "nota"},
  };
  {
    json grande = json::parse(casos[std::size(casos) - 1].corpo);
    for (int i = 0; i < 991; ++i)
      grande["nota"]["produtos"].push_back({{"codigo", "C1"}, {"quantidade", 1}});
    casos[std::size(casos) - 1].corpo = grande.dump();
  }
  for (const Caso& c : casos) {
    Reply r = Call("POST", "/api/nfce/emitir", c.corpo);
    EXPECT_EQ(r.status, 400) << c.nome << " " << r.body;
    EXPECT_EQ(JsonOf(r)["code"], c.codigo) << c.nome;
    EXPECT_EQ(JsonOf(r)["message"], c.mensagem) << c.nome;
  }
  // A product whose NCM is no NCM of the synced table: the item is refused
  // with what to fix in the catalogue.
  Reply invalida = Emite({{{"codigo", "C3"}, {"quantidade", 1}}});
  EXPECT_EQ(invalida.status, 400) << invalida.body;
  EXPECT_EQ(JsonOf(invalida)["code"], 9);
  EXPECT_EQ(JsonOf(invalida)["message"],
            "NCM não cadastrado ou inválido no(s) produto(s): 'PRODUTO SEM NCM' (NCM 123). "
            "Cadastre o NCM em DF-e > "
            "NCM ou corrija o código no cadastro do produto antes de emitir.");
  EXPECT_EQ(Notas(), 0);
  EXPECT_EQ(Filas(), 0);

  // The queue refuses the row: neither note nor row nor number is kept.
  Sql("CREATE TRIGGER recusa_nfe BEFORE INSERT ON sync_queue WHEN NEW.entity_type = 'nfe' "
      "BEGIN SELECT RAISE(ABORT, 'fila recusada no teste'); END");
  Reply falha = Emite({{{"codigo", "C1"}, {"quantidade", 1}}});
  EXPECT_EQ(falha.status, 500) << falha.body;
  EXPECT_EQ(JsonOf(falha)["message"].get<std::string>().rfind(
                "falha ao gravar a NFC-e no dispositivo: ", 0),
            0u)
      << falha.body;
  EXPECT_EQ(Notas(), 0);
  EXPECT_EQ(Filas(), 0);
  Sql("DROP TRIGGER recusa_nfe");
  Reply ok = Emite({{{"codigo", "C1"}, {"quantidade", 1}}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(JsonOf(ok)["numero"], 1) << "the refused emissions spent no number";
  EXPECT_EQ(Notas(), 1);
  EXPECT_EQ(Filas(), 1);
}

TEST_F(EmissaoE2eTest, TerminalWithoutSeriesReadsAndStoresNothing) {
  Opcoes o;
  o.serie = 0;
  Sobe(o);
  Reply r = Emite({{{"codigo", "C1"}, {"quantidade", 1}}});
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(JsonOf(r)["code"], 9);
  EXPECT_EQ(
      JsonOf(r)["message"],
      "Série da NFC-e deste terminal ainda não definida. Defina em Vendas > Caixas instalados.");
  EXPECT_EQ(Notas(), 0);
  EXPECT_EQ(Filas(), 0);
}

TEST_F(EmissaoE2eTest, CounterFollowsTheCloudsLastNumberUpwardsOnly) {
  Sobe();
  Sql("INSERT INTO pdv_sequencial (id, numero) VALUES ('nfce_h_1', 100)");
  ASSERT_TRUE(cloud_->Control("POST", "config", {{"nfceLastNumbers", {{"1", 120}}}}).ok());
  Sincroniza();
  Reply r = Emite({{{"codigo", "C1"}, {"quantidade", 1}}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(JsonOf(r)["numero"], 121);

  Sql("UPDATE pdv_sequencial SET numero = 120 WHERE id = 'nfce_h_1'");
  ASSERT_TRUE(cloud_->Control("POST", "config", {{"nfceLastNumbers", {{"1", 100}}}}).ok());
  Sincroniza();
  EXPECT_EQ(Conta("SELECT numero FROM pdv_sequencial WHERE id = 'nfce_h_1'"), 120);

  // A series 0 from the cloud clears the terminal's.
  ASSERT_TRUE(cloud_
                  ->Control("POST", "terminals",
                            {{"terminals",
                              {{{"id", "dev-1"},
                                {"name", "Caixa 1"},
                                {"secret", kSecret},
                                {"orgId", "org1"},
                                {"sequencePrefix", "A1"},
                                {"nfceSeries", 0},
                                {"state", "active"}}}}})
                  .ok());
  Sincroniza();
  Reply device = Call("GET", "/api/pdv/device");
  std::ifstream f(dir_.path() + "/data/device.json");
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(json::parse(s.str()).value("serieNfce", -1), 0) << s.str();
  EXPECT_EQ(Emite({{{"codigo", "C1"}, {"quantidade", 1}}}).status, 400);
}

TEST_F(EmissaoE2eTest, EmptyDefaultEnvironmentKeysTheCounterAsHomologation) {
  Opcoes o;
  o.configuracao = Configuracao("");
  Sobe(o);
  ASSERT_TRUE(cloud_->Control("POST", "config", {{"nfceLastNumbers", {{"1", 40}}}}).ok());
  Sincroniza();
  EXPECT_EQ(Conta("SELECT numero FROM pdv_sequencial WHERE id = 'nfce_h_1'"), 40);
}

// The terminal is killed at random moments while notes are being issued;
// every note it acknowledged is stored once with its queue row, no number
// repeats, and after a sync the cloud holds each note once.
TEST_F(EmissaoE2eTest, KilledWhileIssuingNothingLostNothingTwice) {
  Sobe();
  std::mutex mu;
  std::map<std::string, int64_t> confirmadas;  // id -> number
  std::atomic<bool> fim{false};
  std::thread emissor([&] {
    std::string token = token_;
    while (!fim) {
      Reply r = Http(http_, "POST", "/api/nfce/emitir",
                     json{{"nota",
                           {{"produtos", {{{"codigo", "C1"}, {"quantidade", 1}}}},
                            {"pagamentos",
                             {{{"formaPagamentoCodigo", "01"},
                               {"formaPagamentoNome", "DINHEIRO"},
                               {"valor", 10}}}}}}}
                         .dump(),
                     {"token: " + token});
      if (r.status == 200) {
        json a = JsonOf(r);
        std::lock_guard l(mu);
        confirmadas[a["id"].get<std::string>()] = a["numero"].get<int64_t>();
      } else if (r.status == 401) {
        Reply login = Http(http_, "POST", "/api/users/login",
                           json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
        if (login.status == 200) token = JsonOf(login)["token"];
      } else if (r.status == 0) {
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
  });
  std::string falha = MataEmRodadas();
  fim = true;
  emissor.join();
  ASSERT_EQ(falha, "");

  Inicia();
  Reply login = Http(http_, "POST", "/api/users/login",
                     json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  token_ = JsonOf(login)["token"];
  for (int i = 0; i < 10 && FilasPendentes() > 0; ++i) Sincroniza();

  auto db = db::Sqlite::Open(Banco());
  ASSERT_TRUE(db.ok());
  auto notas = (*db)->QueryAll(
      "SELECT json_extract(doc, '$.id'), json_extract(doc, '$.numero') FROM org_org1 WHERE "
      "collection = 'dfe_nfce'",
      {});
  ASSERT_TRUE(notas.ok());
  std::map<std::string, int64_t> guardadas;
  std::set<int64_t> numeros;
  for (const auto& n : *notas) {
    const std::string id = std::get<std::string>(n[0]);
    EXPECT_TRUE(guardadas.emplace(id, std::get<int64_t>(n[1])).second) << id;
    EXPECT_TRUE(numeros.insert(std::get<int64_t>(n[1])).second)
        << "number repeated: " << std::get<int64_t>(n[1]);
  }
  auto linhas = (*db)->QueryAll("SELECT entity_id FROM sync_queue WHERE entity_type = 'nfe'", {});
  ASSERT_TRUE(linhas.ok());
  std::multiset<std::string> filas;
  for (const auto& l : *linhas) filas.insert(std::get<std::string>(l[0]));
  ASSERT_TRUE((*db)->Close().ok());
  ASSERT_FALSE(confirmadas.empty()) << "seed " << loop_->seed();
  for (const auto& [id, numero] : confirmadas) {
    ASSERT_TRUE(guardadas.count(id)) << id << " seed " << loop_->seed();
    EXPECT_EQ(guardadas[id], numero) << id;
  }
  for (const auto& [id, numero] : guardadas)
    EXPECT_EQ(filas.count(id), 1u) << id << " seed " << loop_->seed();
  EXPECT_EQ(filas.size(), guardadas.size());
  auto state = cloud_->Control("GET", "state");
  ASSERT_TRUE(state.ok());
  const json& nfes = (*state)["records"]["nfes"];
  EXPECT_EQ(nfes.size(), guardadas.size()) << "seed " << loop_->seed();
  for (const auto& [id, numero] : guardadas) EXPECT_TRUE(nfes.contains(id)) << id;
}

mode_t Modo(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(EmissaoE2eTest, CertificateArrivesAndLeavesWithTheDeactivation) {
  Opcoes o;
  o.configuracao = Configuracao("h", kCertificado);
  Sobe(o);
  ASSERT_TRUE(cloud_
                  ->Control("POST", "master-data",
                            {{"entities",
                              {CertificadoSincronizado(kCertificado, "UEZYAAECIGNlcnRpZmljYWRv")}}})
                  .ok());
  const std::string arquivo = dir_.path() + "/data/dfe/" + kCertificado;
  Reply r = Call("POST", "/api/pdv/sync/recarrega-cadastros", "{}");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(arquivo); }, seconds(30)))
      << pdv_->Output();
  std::ifstream f(arquivo, std::ios::binary);
  std::string conteudo((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(conteudo, kBytesDoCertificado);
  EXPECT_EQ(Modo(arquivo), 0600u);
  EXPECT_EQ(Modo(dir_.path() + "/data/dfe"), 0700u);

  // Deactivated in the cloud: certificate, synced configuration, logins and sessions go.
  ASSERT_TRUE(cloud_
                  ->Control("POST", "terminals",
                            {{"terminals",
                              {{{"id", "dev-1"},
                                {"name", "Caixa 1"},
                                {"secret", kSecret},
                                {"orgId", "org1"},
                                {"sequencePrefix", "A1"},
                                {"nfceSeries", 1},
                                {"state", "deactivated"}}}}})
                  .ok());
  Call("POST", "/api/pdv/sync/now", "{}");
  // The wipe removes the folder first, then the logins and sessions: wait for
  // all of it. A load that was under way writes none of it back.
  EXPECT_TRUE(Eventually(
      [&] {
        return !std::filesystem::exists(dir_.path() + "/data/dfe") &&
               Conta("SELECT count(*) FROM pdv_credencial") +
                       Conta("SELECT count(*) FROM pdv_sessao") ==
                   0;
      },
      seconds(30)));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/data/dfe")) << pdv_->Output();
  EXPECT_EQ(Conta("SELECT count(*) FROM pdv_credencial"), 0);
  EXPECT_EQ(Conta("SELECT count(*) FROM pdv_sessao"), 0);
  // No stored login is left to fall back on.
  Reply login = Http(http_, "POST", "/api/users/login",
                     json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
  EXPECT_NE(login.status, 200) << login.body;
  // A second check over the wiped terminal succeeds as well.
  Call("POST", "/api/pdv/sync/now", "{}");
  EXPECT_EQ(pdv_->Output().find("certificado e credenciais do caixa desativado não foram apagados"),
            std::string::npos);
}

// ---------------------------------------------------------------- DANFCE

TEST_F(DanfceE2eTest, ReportModeCarriesTheSignedNotesOfflineQrCode) {
  SobeComCertificado(
      pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx, pfx::testing::PfxForm::kLegacy));
  const std::string id = EmiteUma();
  Reply r = Danfe(id, "DANFE_TIPO_REPORT");
  ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
  json a = JsonOf(r);
  ASSERT_EQ(a["danfeResponseList"].size(), 1u) << r.body;
  const json& e = a["danfeResponseList"][0];
  EXPECT_NE(e["danfeTemplate"].get<std::string>().find("DANFENFCe"), std::string::npos);
  json nota = json::parse(e["danfeData"].get<std::string>());
  EXPECT_EQ(nota["formaEmissao"], "cont");
  EXPECT_EQ(nota["emitente"]["razaoSocial"], "LOJA UM LTDA");
  EXPECT_EQ(nota["emitente"]["cnpj"], "11222333000181");
  EXPECT_NE(nota["dataHoraEmissao"].get<std::string>().find("-03:00"), std::string::npos)
      << nota["dataHoraEmissao"];
  EXPECT_DOUBLE_EQ(nota["subtotalProdutos"].get<double>(), 8.5);
  EXPECT_EQ(nota.value("totalDescontoProdutos", 0.0), 0.0);

  // Offline QR code v2: key|2|environment|day|value|hex(DigestValue)|id|SHA-1(text + CSC)
  const std::string qr = nota["qrcode"];
  const size_t p = qr.find("?p=");
  ASSERT_NE(p, std::string::npos) << qr;
  const std::string texto = qr.substr(p + 3);
  std::vector<std::string> campos = absl::StrSplit(texto, '|');
  ASSERT_EQ(campos.size(), 8u) << qr;
  EXPECT_EQ(campos[0], nota["chave"]);
  EXPECT_EQ(campos[1], "2");
  EXPECT_EQ(campos[2], "2");
  EXPECT_EQ(campos[4], "8.50");
  EXPECT_EQ(campos[6], "1");
  const std::string semHash = texto.substr(0, texto.rfind('|'));
  EXPECT_EQ(campos[7], dfecomponent::Sha1Hexadecimal(semHash + kCsc));
  // The digest field is the hex of a base64 SHA-1 (28 characters).
  EXPECT_EQ(campos[5].size(), 56u);
  EXPECT_EQ(absl::HexStringToBytes(campos[5]).size(), 28u);
  EXPECT_EQ(qr.find(kCsc), std::string::npos);

  // The same note prints the same code; nothing was stored back.
  Reply outra = Danfe(id, "DANFE_TIPO_REPORT");
  ASSERT_EQ(outra.status, 200) << outra.body;
  EXPECT_EQ(
      json::parse(JsonOf(outra)["danfeResponseList"][0]["danfeData"].get<std::string>())["qrcode"],
      qr);
  Reply got = Call("GET", "/api/nfce/" + id);
  ASSERT_EQ(got.status, 200);
  EXPECT_NE(JsonOf(got)["nfe"].value("qrcode", ""), qr) << "the print's code is not stored";
  EXPECT_EQ(pdv_->Output().find(kCsc), std::string::npos);
  EXPECT_EQ(pdv_->Output().find(kSenhaPfx), std::string::npos);
  // The key never lands beside the certificate.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir_.path() + "/data/dfe")) {
    EXPECT_NE(f.path().extension(), ".key") << f.path();
  }

  // HTML mode: the inline PNG decodes to exactly the QR code text; the
  // contingency lines the manual asks are there, and no protocol line.
  Reply html = Danfe(id, "DANFE_TIPO_HTML");
  ASSERT_EQ(html.status, 200) << html.body;
  const json h = JsonOf(html)["danfeResponseList"][0];
  EXPECT_EQ(h["filename"], nota["chave"].get<std::string>() + "-nfce.html");
  const std::string pagina = h["danfeData"];
  EXPECT_NE(pagina.find("A &amp; B &lt;X&gt;"), std::string::npos);
  for (const char* linha : {"EMITIDA EM CONTINGÊNCIA", "Pendente de autorização",
                            "Consulte pela Chave de Acesso em", "CONSUMIDOR NÃO IDENTIFICADO"})
    EXPECT_NE(pagina.find(linha), std::string::npos) << linha;
  EXPECT_EQ(pagina.find("Protocolo de Autorização"), std::string::npos);
  const std::string marca = "data:image/png;base64,";
  const size_t ini = pagina.find(marca);
  ASSERT_NE(ini, std::string::npos);
  const size_t fim = pagina.find('"', ini);
  std::string png;
  ASSERT_TRUE(
      absl::Base64Unescape(pagina.substr(ini + marca.size(), fim - ini - marca.size()), &png));
  if (std::system("command -v zbarimg >/dev/null 2>&1") == 0) {
    const std::string arquivo = dir_.path() + "/qr.png";
    std::ofstream(arquivo, std::ios::binary) << png;
    const std::string saida = dir_.path() + "/qr.txt";
    ASSERT_EQ(std::system(("zbarimg -q --raw " + arquivo + " > " + saida).c_str()), 0);
    std::ifstream f(saida);
    std::string lido((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    while (!lido.empty() && (lido.back() == '\n' || lido.back() == '\r')) lido.pop_back();
    EXPECT_EQ(lido, qr);
  }

  // PDF needs the cloud's report service; an unknown id finds nothing.
  Reply pdf = Danfe(id, "DANFE_TIPO_PDF");
  EXPECT_EQ(pdf.status, 400) << pdf.body;
  EXPECT_EQ(JsonOf(pdf)["code"], 9) << pdf.body;
  EXPECT_NE(pdf.body.find("DANFE em PDF dispon"), std::string::npos) << pdf.body;
  Reply nenhuma = Danfe("nao-existe", "DANFE_TIPO_REPORT");
  EXPECT_EQ(nenhuma.status, 400) << nenhuma.body;
  EXPECT_EQ(JsonOf(nenhuma)["code"], 3) << nenhuma.body;
  EXPECT_NE(nenhuma.body.find("Nenhuma nota fiscal encontrada"), std::string::npos) << nenhuma.body;
  // No ids is no note, not every note.
  Reply vazia = Call("POST", "/api/nfce/danfe",
                     json{{"ids", json::array()}, {"danfeTipo", "DANFE_TIPO_REPORT"}}.dump());
  EXPECT_EQ(vazia.status, 400) << vazia.body;
  EXPECT_NE(vazia.body.find("Nenhuma nota fiscal encontrada"), std::string::npos) << vazia.body;
}

// The terminal is killed at random moments while pending notes are printed
// for the first time (each first print signs the note and keeps its XML):
// every key keeps either nothing (its next print signs) or one whole signed
// XML, and every copy of a note ever printed carries the same QR code.
TEST_F(DanfceE2eTest, KilledWhilePrintingEachNoteKeepsOneWholeXml) {
  DV_EXIGE_REFERENCIA_FISCAL();
  SobeComCertificado(
      pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx, pfx::testing::PfxForm::kLegacy));
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(EmiteUma());
  std::mutex mu;
  std::map<std::string, std::set<std::string>> impressos;  // id -> QR codes printed
  std::atomic<bool> fim{false};
  std::thread impressor([&] {
    std::string token = token_;
    for (size_t i = 0; !fim; i = (i + 1) % ids.size()) {
      Reply r = Http(http_, "POST", "/api/nfce/danfe",
                     json{{"ids", {ids[i]}}, {"danfeTipo", "DANFE_TIPO_REPORT"}}.dump(),
                     {"token: " + token});
      if (r.status == 200) {
        const json dados =
            json::parse(JsonOf(r)["danfeResponseList"][0]["danfeData"].get<std::string>());
        std::lock_guard l(mu);
        impressos[ids[i]].insert(dados.value("qrcode", ""));
      } else if (r.status == 401) {
        Reply login = Http(http_, "POST", "/api/users/login",
                           json{{"username", "ana@loja.com"}, {"password", kPassword}}.dump());
        if (login.status == 200) token = JsonOf(login)["token"];
      } else if (r.status == 0) {
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
  });
  std::string falha = MataEmRodadas();
  fim = true;
  impressor.join();
  ASSERT_EQ(falha, "");
  ASSERT_FALSE(impressos.empty()) << "seed " << loop_->seed();

  // Every kept XML is whole: the authority's schema accepts it.
  const auto antes = XmlsGuardados();
  for (const auto& [chave, xml] : antes) {
    EXPECT_EQ(EsquemaAceita(xml), absl::OkStatus()) << chave << " seed " << loop_->seed();
  }
  Inicia();
  Login();
  for (const std::string& id : ids) {
    Reply r = Danfe(id, "DANFE_TIPO_REPORT");
    ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
    const json dados =
        json::parse(JsonOf(r)["danfeResponseList"][0]["danfeData"].get<std::string>());
    const std::string qr = dados["qrcode"];
    const auto& antes_dela = impressos[id];
    EXPECT_LE(antes_dela.size(), 1u) << id << " seed " << loop_->seed();
    if (!antes_dela.empty()) {
      EXPECT_EQ(*antes_dela.begin(), qr) << id << " seed " << loop_->seed();
    }
    const std::string chave = dados["chave"];
    if (antes.count(chave)) {
      EXPECT_NE(antes.at(chave).find("<qrCode>" + qr + "</qrCode>"), std::string::npos) << id;
    }
  }
  EXPECT_EQ(XmlsGuardados().size(), ids.size());
}

// The technical contact of the signed notes comes from the program's
// settings; a CNPJ that is not valid stops the first print of a note with
// 400 code 9, while a note already signed still prints from its kept XML.
TEST_F(DanfceE2eTest, TechnicalContactFromTheSettings) {
  env_ = {{"DFE_RESPONSAVEL_TECNICO_CNPJ", "11.444.777/0001-61"},
          {"DFE_RESPONSAVEL_TECNICO_CONTATO", "Fiscal da Casa"},
          {"DFE_RESPONSAVEL_TECNICO_EMAIL", "nfe@casa.com.br"},
          {"DFE_RESPONSAVEL_TECNICO_FONE", "1130004000"}};
  SobeComCertificado(
      pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx, pfx::testing::PfxForm::kLegacy));
  const std::string assinada = EmiteUma();
  Reply r = Danfe(assinada, "DANFE_TIPO_REPORT");
  ASSERT_EQ(r.status, 200) << r.body << pdv_->Output();
  const auto xmls = XmlsGuardados();
  ASSERT_EQ(xmls.size(), 1u);
  EXPECT_NE(xmls.begin()->second.find(
                "<infRespTec><CNPJ>11444777000161</CNPJ><xContato>Fiscal da Casa</"
                "xContato><email>nfe@casa.com.br</email><fone>1130004000</fone></infRespTec>"),
            std::string::npos)
      << xmls.begin()->second;

  pdv_->Signal(SIGTERM);
  pdv_->Wait(seconds(20));
  env_["DFE_RESPONSAVEL_TECNICO_CNPJ"] = "11.222.333/0001-00";
  Inicia();
  Login();
  const std::string nova = EmiteUma();
  Reply recusada = Danfe(nova, "DANFE_TIPO_REPORT");
  EXPECT_EQ(recusada.status, 400) << recusada.body;
  EXPECT_EQ(JsonOf(recusada)["code"], 9) << recusada.body;
  EXPECT_NE(recusada.body.find("dfe.responsavel_tecnico.cnpj"), std::string::npos) << recusada.body;
  EXPECT_EQ(XmlsGuardados().size(), 1u);
  Reply de_novo = Danfe(assinada, "DANFE_TIPO_REPORT");
  EXPECT_EQ(de_novo.status, 200) << de_novo.body;
}

// One terminal per certificate case: the print signs with legacy and BER
// files alike and refuses, with the caller's error, what cannot be used.
// The names alone: every process of the program registers the cases, and
// only the one that runs a case needs its certificates (two RSA keys).
constexpr const char* kNomesCertificado[] = {"Ber", "SenhaErrada", "MacDoBerAdulterado", "Vencido",
                                             "ArquivoAusente"};

struct CasoCertificado {
  std::string nome, pfx, validade;
  int status, code;
  std::string texto;
};

const std::vector<CasoCertificado>& CasosCertificado() {
  static const std::vector<CasoCertificado> casos = [] {
    const std::string der =
        pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenhaPfx, pfx::testing::PfxForm::kLegacy);
    const std::string ber = pfx::testing::ToBer(der, kSenhaPfx);
    std::string adulterado = ber;
    auto mac = pfx::ReadPfxMac(ber);
    if (mac.ok()) {
      const size_t at = adulterado.find(mac->digest);
      if (at != std::string::npos) adulterado[at + 3] ^= 0x01;
    }
    const std::string valido = "2099-01-01T00:00:00Z";
    return std::vector<CasoCertificado>{
        {kNomesCertificado[0], ber, valido, 200, 0, ""},
        {kNomesCertificado[1],
         pfx::testing::MakePfx(pfx::testing::SharedPki(), "outra-senha",
                               pfx::testing::PfxForm::kAes),
         valido, 400, 9, "senha do certificado inv"},
        {kNomesCertificado[2], adulterado, valido, 400, 9, "senha do certificado inv"},
        {kNomesCertificado[3], der, "2020-01-01T00:00:00Z", 400, 3, "Certificado expirado!"},
        {kNomesCertificado[4], "", valido, 400, 9, "O certificado digital da empresa ainda n"},
    };
  }();
  return casos;
}

class DanfceCertificadoE2eTest : public DanfceE2eTest,
                                 public ::testing::WithParamInterface<size_t> {};

TEST_P(DanfceCertificadoE2eTest, SignsOrRefuses) {
  const CasoCertificado& c = CasosCertificado()[GetParam()];
  SobeComCertificado(c.pfx);
  const std::string id = EmiteUma();
  if (c.validade != "2099-01-01T00:00:00Z") {
    // The certificate expires after the note was issued (an expired one
    // already stops the emission) and before its first print.
    json cfg = Configuracao("h", kCertificado, c.validade);
    cfg["telefone"] = "1144445555";
    MudaConfiguracao(cfg);
  }
  Reply r = Danfe(id, "DANFE_TIPO_REPORT");
  EXPECT_EQ(r.status, c.status) << r.body << pdv_->Output();
  if (c.status == 200) {
    const std::string qr =
        json::parse(JsonOf(r)["danfeResponseList"][0]["danfeData"].get<std::string>())
            .value("qrcode", "");
    EXPECT_NE(qr.find("?p="), std::string::npos) << qr;
  } else {
    EXPECT_EQ(JsonOf(r)["code"], c.code) << r.body;
    EXPECT_NE(r.body.find(c.texto), std::string::npos) << r.body;
    if (c.code == 3) {
      EXPECT_NE(r.body.find("ERROR_VALIDATION"), std::string::npos) << r.body;
    }
    EXPECT_TRUE(XmlsGuardados().empty()) << "a refused print keeps nothing";
  }
  EXPECT_EQ(pdv_->Output().find(kSenhaPfx), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Casos, DanfceCertificadoE2eTest,
                         ::testing::Range<size_t>(0, std::size(kNomesCertificado)),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return std::string(kNomesCertificado[i.param]);
                         });

}  // namespace
}  // namespace dv::testing
