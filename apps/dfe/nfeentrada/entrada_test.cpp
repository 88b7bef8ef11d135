// Incoming notes over a note store on disk, against the stand-in authority
// on loopback: the routes, the imports (XML, key, photo), the manifest
// events, the distribution by NSU, the situation query, the jobs over every
// company and the credits of referenced notes.
#include "apps/dfe/nfeentrada/entrada.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "api/gateway.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/sefaz/testing/nota_assinada.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_fixture.h"
#include "apps/dfe/nfe/travas_chave.h"
#include "apps/dfe/nfeentrada/catalogo_teste.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "dao/testing/escritor_na_frente.h"
#include "db/sqlite.h"
#include "google/protobuf/util/time_util.h"
#include "gtest/gtest.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/testing/route_recorder.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::nfeentrada {
namespace {

namespace fs = std::filesystem;
using dfecomponent::testing::DocZip;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaSimulada;
using dfecomponent::testing::RetornoDistribuicao;
using dfecomponent::testing::RetornoEvento;
using google::protobuf::util::TimeUtil;
using ::nfe::Nfe;
using nlohmann::json;

// The company configuration in SetUp carries this same number, so a note issued to it passes the
// recipient check. A note built for another recipient is refused with the message of code 575.
constexpr char kCnpjEmpresa[] = "12345678000195";  // the test certificate's
// The number sits inside every key that Chave builds, in the note's emit block and in the signer's
// profile. The three must go on agreeing; the photo test also reads the supplier back from the key
// alone.
constexpr char kCnpjFornecedor[] = "11222333000181";

std::string OrgDe(const Context& ctx) {
  // The value must have been stored as a std::string under "org", as the helper below does. A
  // context without it gives an empty name, for which LeConfig answers not found.
  const std::string* o = ctx.Value<std::string>("org");
  return o ? *o : std::string();
}

// The configurations and the note store are both divided by this value, so a note saved for "2"
// does not show up in the list of "1".
Context Org(const std::string& org = "1") { return Context().WithValue(std::string("org"), org); }

// An access key of model `mod` with its check digit.
std::string Chave(int numero, const std::string& mod = "55", const std::string& tpEmis = "1") {
  // The 43 digits are 6 for state, year and month, 14 for the supplier, 2 for the model, 3 for the
  // series, 9 for the number, 1 for the emission type and 8 for the code. Chave(123) gives 352612,
  // 11222333000181, 55, 001, 000000123, 1 and 00000123. The receipt in the photo test has to be
  // dated in December 2026 to agree with the 2612 in it.
  const std::string k43 =
      absl::StrFormat("352612%s%s001%09d%s%08d", kCnpjFornecedor, mod, numero, tpEmis, numero);
  // The check digit is computed over the other 43, so a key differing in any argument stays well
  // formed. The photo test changes this last digit to get a key that does not check.
  return k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43);
}

// A processed purchase note issued to `destinatario` from a supplier in
// `uf`, before its issuer signs it.
std::string NotaSemAssinatura(const std::string& chave, const std::string& uf = "SP",
                              const std::string& destinatario = kCnpjEmpresa) {
  // Only the key, the supplier's state and the recipient vary. The number is 123 whatever the key
  // says, which is why notices read "NF 123". The item is 10 x 2.5 = 25.00. Some tests replace
  // pieces such as "<qCom>10</qCom>" by their exact text, so a change of spelling or order here
  // can turn those replacements into nothing.
  return absl::StrCat(
      R"(<nfeProc versao="4.00" xmlns="http://www.portalfiscal.inf.br/nfe"><NFe><infNFe Id="NFe)",
      chave,
      R"(" versao="4.00"><ide><cUF>35</cUF><cNF>00000001</cNF><natOp>VENDA DE MERCADORIA</natOp>)",
      "<mod>55</mod><serie>1</serie><nNF>123</nNF><dhEmi>2026-12-16T10:30:00-03:00</dhEmi>",
      "<tpNF>1</tpNF><tpEmis>1</tpEmis><tpAmb>1</tpAmb><finNFe>1</finNFe></ide>", "<emit><CNPJ>",
      kCnpjFornecedor, "</CNPJ><xNome>FORNECEDOR LTDA</xNome><xFant>FORNECE</xFant>",
      "<enderEmit><xLgr>RUA A</xLgr><nro>10</nro><xBairro>CENTRO</xBairro><cMun>3550308</cMun>",
      "<xMun>SAO PAULO</xMun><UF>", uf,
      "</UF><CEP>01001000</CEP><fone>1133334444</fone></enderEmit>",
      "<IE>110042490114</IE><CRT>3</CRT></emit>", "<dest><CNPJ>", destinatario,
      "</CNPJ><xNome>LOJA</xNome><enderDest><xLgr>RUA B</xLgr>",
      "<nro>1</nro><xBairro>B</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF>",
      "</enderDest><IE>111</IE></dest>", "<retirada><CNPJ>", kCnpjFornecedor,
      "</CNPJ><xLgr>DEPOSITO DO FORNECEDOR</xLgr><nro>5</nro>",
      "<xBairro>X</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF></retirada>",
      "<entrega><CNPJ>", destinatario, "</CNPJ><xLgr>LOJA DO CLIENTE</xLgr><nro>1</nro>",
      "<xBairro>B</xBairro><cMun>3550308</cMun><xMun>SAO PAULO</xMun><UF>SP</UF></entrega>",
      R"(<det nItem="1"><prod><cProd>P1</cProd><cEAN>SEM GTIN</cEAN><xProd>PARAFUSO</xProd>)",
      "<NCM>73181500</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>10</qCom><vUnCom>2.5</vUnCom>",
      "<vProd>25.00</vProd><uTrib>UN</uTrib><qTrib>10</qTrib><vUnTrib>2.5</vUnTrib><indTot>1</"
      "indTot>",
      "</prod><imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>25</vBC>",
      "<pICMS>18</pICMS><vICMS>4.5</vICMS></ICMS00></ICMS></imposto></det>",
      "<total><ICMSTot><vProd>25</vProd><vNF>25</vNF></ICMSTot></total>",
      R"(</infNFe></NFe><protNFe versao="4.00"><infProt><tpAmb>1</tpAmb><verAplic>SP</verAplic><chNFe>)",
      chave, "</chNFe><dhRecbto>2026-12-16T10:31:00-03:00</dhRecbto><nProt>135260000000042</nProt>",
      "<digVal>YWJj</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>",
      "</infProt></protNFe></nfeProc>");
}

// The same note signed by its supplier and authorised.
std::string NotaDeCompra(const std::string& chave, const std::string& uf = "SP",
                         const std::string& destinatario = kCnpjEmpresa) {
  // The signature covers the text as it stands at this point. A test that needs a different but
  // valid note edits the unsigned text first and signs afterwards; editing the result gives a note
  // that is refused, which the distribution test uses for Chave(76).
  return dfecomponent::testing::AssinaComoEmitente(NotaSemAssinatura(chave, uf, destinatario));
}

// The same note re-signed with a certificate anyone can make, naming the
// supplier, the protocol's digest set to the new signature.
std::string NotaForjada(const std::string& chave) {
  // Issued once per process and kept by a pointer that is never freed, so repeated calls share one
  // certificate and no destructor runs at exit. Its profile names the supplier as a genuine one
  // would; what differs is the issuer, which is not among the authorities SetUp gives the service.
  static const auto* forjado = new pfx::testing::Pki(
      pfx::testing::Issue(dfecomponent::testing::PerfilDoEmitente(kCnpjFornecedor)));
  return dfecomponent::testing::AssinaCom(NotaSemAssinatura(chave), *forjado);
}

std::string Campo(const std::string& corpo, const std::string& tag) {
  // Finds the first element with that bare tag, without attributes or a prefix, holding text and
  // no child elements. An absent element and an empty one both give "", and handlers use that to
  // tell a query by NSU from one by key.
  std::smatch m;
  const std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
  return std::regex_search(corpo, m, re) ? m[1].str() : std::string();
}

// The chain under test is built bottom up: database, note store, note service, then the
// incoming-note service over it. The note service and the incoming-note service read one
// configuration map, so a cursor or block stored by one call is seen by the next. A test that
// changes a dependency edits d_ and calls Recria before using svc_.
class EntradaTest : public dfecomponent::testing::SefazFixture {
 protected:
  void SetUp() override {
    // The base goes first because the loopback configuration and the certificate used below are
    // its members. TearDown calls the base last for the same reason.
    SefazFixture::SetUp();
    // The process id and the test's name in the path keep tests running side by side off each
    // other's database.
    db_path_ = fs::temp_directory_path() /
               ("dv-entrada-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    // Clears what an interrupted run may have left under the same name. Removing a file that does
    // not exist is not an error.
    fs::remove(db_path_);
    auto db = db::Sqlite::Open(db_path_.string());
    // A fatal failure here ends SetUp and keeps the test body from running on null pointers;
    // TearDown still runs, and resetting empty pointers does no harm.
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoEntrada, Nfe::default_instance());
    auto server = nfe::NewNfeServer(kNfeEntradaService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    nfe::Dependencias deps;
    // The note service gets its own reader of the configuration, apart from d_.config below. Both
    // lead to LeConfig, so the two services cannot disagree about the company.
    deps.Config = [this](const Context& ctx) { return LeConfig(ctx); };
    // The server and the Dao2 are given the same store. With two stores, a note saved through one
    // road would not be found through the other.
    notas_ = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store_},
                                            deps, /*terminal=*/false);
    notas_->InstalaGanchos();

    ::config::Config c;
    c.set_id("cfg1");
    c.set_nome("LOJA UM LTDA");
    c.set_cpf_cnpj(kCnpjEmpresa);
    c.set_end_uf("SP");
    c.mutable_dfe()->set_regime_tributario("NORMAL");
    auto* nc = c.mutable_dfe()->mutable_nfe_config();
    // The distribution test expects tpAmb 1 in every query by NSU even with "h" set here, which
    // shows that those queries do not follow the company's environment.
    nc->set_ambiente_padrao("h");
    nc->set_auto_atualiza_preco(true);
    // The automatic import passes over a company without this flag, without a certificate or with
    // one past its validity. The jobs test builds those three kinds of company from this
    // configuration.
    nc->set_entrada_busca_automatica(true);
    auto* cert = c.mutable_dfe()->mutable_certificado();
    cert->set_arquivo_nome("empresa.pfx");
    cert->set_senha(dfecomponent::testing::kSenhaDoCertificado);
    // A date far ahead keeps the certificate valid on whatever day the tests run, since the
    // service compares it with the real clock.
    EXPECT_TRUE(TimeUtil::FromString("2099-01-01T00:00:00Z", cert->mutable_validade()));
    cfgs_["1"] = c;

    d_.config = [this](const Context& ctx) { return LeConfig(ctx); };
    d_.gravaConfig = [this](const Context& ctx, const ::config::Config& c) {
      // The jobs read and write the configurations of several companies at once, so each access
      // made by the service takes the lock.
      std::lock_guard l(mu_);
      cfgs_[OrgDe(ctx)] = c;
      // Counts only what the service itself stores. A test that edits cfgs_ directly leaves the
      // count alone, so an unchanged count means the service wrote nothing.
      ++gravacoes_;
      return absl::OkStatus();
    };
    d_.sefaz = config_;
    d_.sefaz->ambiente = "prod";
    // The one authority trusted here is the issuer of the certificates AssinaComoEmitente signs
    // with. Taking the value from the result directly ends the test program if the PEM cannot be
    // read.
    d_.autoridades = *dfeutil::AutoridadesConfiaveis::DosPems(
        {dfecomponent::testing::PemDaAutoridadeDosEmitentes()});
    d_.certificado = [](const Context&, std::string_view) -> absl::StatusOr<std::string> {
      return pfx_;
    };
    // Records the wait and returns at once, so the retry test can check 5 and 10 seconds without
    // spending them.
    d_.espera = [this](absl::Duration t) {
      std::lock_guard l(mu_);
      esperas_.push_back(t);
    };
    Recria();
  }
  void TearDown() override {
    // The service goes first: its destructor joins the background tasks, which may still need the
    // note service and the store. The database is released before its file is removed.
    svc_.reset();
    notas_.reset();
    store_.reset();
    db_.reset();
    fs::remove(db_path_);
    SefazFixture::TearDown();
  }
  // The service receives its own copy of d_, so an assignment to d_ has no effect on a service
  // already built. Variables the callbacks capture by reference are different: changing those is
  // seen at once.
  void Recria() { svc_ = std::make_shared<ServicoEntrada>(notas_, d_); }

  absl::StatusOr<::config::Config> LeConfig(const Context& ctx) {
    // Returns a copy made under the lock, so the caller may keep and read it while another
    // company's configuration is being stored.
    std::lock_guard l(mu_);
    auto it = cfgs_.find(OrgDe(ctx));
    if (it == cfgs_.end()) return absl::NotFoundError("configuração não encontrada");
    return it->second;
  }
  ::config::Config Cfg(const std::string& org = "1") {
    std::lock_guard l(mu_);
    // The index adds an empty configuration when the organisation has none, and LeConfig would
    // find that one from then on. The tests ask only for "1", which SetUp fills.
    return cfgs_[org];
  }

  std::vector<Nfe> Gravadas(const std::string& org = "1") {
    // An empty filter brings every note of the organisation, whatever its situation. Tests that
    // look at several notes index them by key or count them by situation, and so do not depend on
    // the list's order.
    auto r = store_->List(Org(org), ::Filter());
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<Nfe> out;
    if (r.ok())
      for (const auto& m : *r) out.push_back(static_cast<const Nfe&>(*m));
    return out;
  }
  Nfe Guarda(Nfe n, const std::string& org = "1") {
    // Goes straight to the store, past the service's rules, so a test can start from any
    // situation, even one the service would not produce. The note comes in by value: the caller
    // must keep the returned copy to know the id it was given.
    if (n.id().empty()) n.set_id(str::Uuid());
    n.set_tipo("nfeentrada");
    EXPECT_TRUE(store_->Save(Org(org), true, {&n}).ok());
    return n;
  }
  absl::StatusOr<Nfe> ImportaXml(const std::string& xml, const std::string& org = "1") {
    ::nfe::NfeEntradaImportaXmlStringRequest r;
    r.set_xmlstring(xml);
    // Runs the real import and unwraps its answer, so tests compare either the stored note or the
    // exact refusal.
    auto res = svc_->NfeEntradaImportaXmlString(Org(org), r);
    if (!res.ok()) return res.status();
    return res->nfe();
  }
  // Requests the stand-in received for a service.
  std::vector<RequisicaoRecebida> Recebidas(const std::string& parte) {
    // The list grows over the whole test, and setting a new script does not empty it. Callers
    // therefore compare its size before and after a step, or look at the last entry.
    std::vector<RequisicaoRecebida> out;
    for (auto& r : sefaz_->Recebidas())
      if (absl::StrContains(r.Alvo, parte)) out.push_back(r);
    return out;
  }

  fs::path db_path_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::Crud> store_;
  std::shared_ptr<nfe::Service> notas_;
  // The working copy of the dependencies. SetUp leaves the job, notice, AI and acceptance
  // callbacks unset, and each test supplies the ones it exercises.
  DependenciasEntrada d_;
  std::shared_ptr<ServicoEntrada> svc_;
  // Guards the configurations, the write count and the recorded waits, and in the jobs tests the
  // lists their callbacks fill. It is not recursive: a callback holding it must not call LeConfig
  // or Cfg.
  std::mutex mu_;
  // One configuration per organisation id. Tests change it directly only between calls to the
  // service.
  std::map<std::string, ::config::Config> cfgs_;
  std::vector<absl::Duration> esperas_;
  int gravacoes_ = 0;
};

// ------------------------------------------------------------- routes

struct Rota {
  // The operation is the method's bare name, without the "/nfe.NfeEntradaService/" that precedes
  // it in the gateway's table.
  std::string method, pattern, op;
};

// The order is part of what is checked: entry i must be the gateway's route i, so a new route has
// to be inserted at its place and not appended.
const std::vector<Rota> kRotas = {
    {"POST", "/api/nfe-entrada/create", "Create"},
    {"PUT", "/api/nfe-entrada/update", "Update"},
    {"DELETE", "/api/nfe-entrada/{id}", "Delete"},
    {"GET", "/api/nfe-entrada/{id}", "Get"},
    {"POST", "/api/nfe-entrada/list", "List"},
    {"POST", "/api/nfe-entrada/produtos", "AddProduto"},
    {"PUT", "/api/nfe-entrada/produtos/{id}", "UpdateProduto"},
    {"DELETE", "/api/nfe-entrada/{nfeId}/produtos/{id}", "DeleteProduto"},
    {"POST", "/api/nfe-entrada/duplicatas", "AddDuplicata"},
    {"PUT", "/api/nfe-entrada/duplicatas/{id}", "UpdateDuplicata"},
    {"DELETE", "/api/nfe-entrada/{nfeId}/duplicatas/{id}", "DeleteDuplicata"},
    {"GET", "/api/nfe-entrada/download-link-xml/{id}", "GetDownloadLinkXml"},
    {"POST", "/api/nfe-entrada/aceitar", "NfeEntradaAceitar"},
    {"POST", "/api/nfe-entrada/rejeitar", "NfeEntradaRejeitar"},
    {"POST", "/api/nfe-entrada/desfaz-aceite", "NfeEntradaDesfazAceite"},
    {"POST", "/api/nfe-entrada/importa-pela-chave", "NfeEntradaImportaPelaChave"},
    {"POST", "/api/nfe-entrada/consulta-nota", "NfeEntradaConsultaNota"},
    {"POST", "/api/nfe-entrada/consulta-situacao", "NfeEntradaConsultaSituacao"},
    {"POST", "/api/nfe-entrada/importa-xml-string", "NfeEntradaImportaXmlString"},
    {"POST", "/api/nfe-entrada/importa-xml", "NfeImportaXml"},
    {"POST", "/api/nfe-entrada/envia-xml", "NfeEnviaXml"},
    {"POST", "/api/nfe-entrada/gerar-devolucao", "GerarDevolucaoNfe"},
    {"POST", "/api/nfe-entrada/report", "Report"},
    {"POST", "/api/nfe-entrada/danfe", "Danfe"},
    {"POST", "/api/nfe-entrada/correcao-movimentacao", "CorrecaoMovimentacao"},
    {"POST", "/api/nfe-entrada/confirmar-operacao", "NfeEntradaConfirmarOperacao"},
    {"POST", "/api/nfe-entrada/ciencia-operacao", "NfeEntradaCienciaOperacao"},
    {"POST", "/api/nfe-entrada/desconhecimento-operacao", "NfeEntradaDesconhecimentoOperacao"},
    {"POST", "/api/nfe-entrada/operacao-nao-realizada", "NfeEntradaOperacaoNaoRealizada"},
    {"POST", "/api/nfe-entrada/{id}/ai/vincula-itens", "NfeEntradaVinculaIa"},
    {"POST", "/api/nfe-entrada/{id}/ai/sugere-precos", "NfeEntradaSugerePrecosIa"},
    {"POST", "/api/nfe-entrada/ai/importa-imagem", "NfeEntradaImportaImagem"},
};

// The instance serves the schema's 32 routes in order; what is not built
// here answers "not implemented".
TEST_F(EntradaTest, NfeEntradaRotasServedTable) {
  api::MethodTable table;
  api::Mux mux;
  // This is the real registration, with the service's own handlers behind the routes. The next
  // test binds a recorder instead and looks only at how requests are built.
  ASSERT_TRUE(svc_->Register(table, mux).ok());
  std::vector<Rota> servidas;
  const std::string prefixo = "/nfe.NfeEntradaService/";
  for (const auto& r : mux.Routes()) {
    // rfind with position 0 is a starts-with test. It must hold before the substr below cuts the
    // prefix off.
    ASSERT_EQ(r.rpc.rfind(prefixo, 0), 0u) << r.rpc;
    servidas.push_back({r.method, r.pattern, r.rpc.substr(prefixo.size())});
  }
  // Fatal on purpose of the loop below, which reads servidas with the indexes of kRotas.
  ASSERT_EQ(servidas.size(), kRotas.size());
  for (size_t i = 0; i < kRotas.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(servidas[i].method, kRotas[i].method);
    EXPECT_EQ(servidas[i].pattern, kRotas[i].pattern);
    EXPECT_EQ(servidas[i].op, kRotas[i].op);
  }
  const auto* m = table.Find("/nfe.NfeEntradaService/GetDownloadLinkXml");
  ASSERT_NE(m, nullptr);
  std::unique_ptr<google::protobuf::Message> req(m->request_prototype->New());
  // An operation that is not built is still registered, so the caller gets "unimplemented" from
  // the method itself and not a route that does not exist.
  EXPECT_EQ(table.Invoke(Context(), *m, *req).status().code(), absl::StatusCode::kUnimplemented);
  const auto* aceite = table.Find("/nfe.NfeEntradaService/NfeEntradaAceitar");
  ASSERT_NE(aceite, nullptr);
  std::unique_ptr<google::protobuf::Message> vazio(aceite->request_prototype->New());
  // The context names no company, yet the answer is about the id: an empty request is refused
  // before the configuration is needed.
  EXPECT_EQ(table.Invoke(Context(), *aceite, *vazio).status().message(),
            "id nao passado por parametro");
  // The import of manifested notes is a method of the class but not an operation of the schema, so
  // no caller can reach it by name through the table.
  EXPECT_EQ(table.Find("/nfe.NfeEntradaService/NfeEntradaImportaNotasManifestadas"), nullptr);
}

TEST(NfeEntradaRotas, EachBindingBuildsItsRequest) {
  api::MethodTable table;
  api::Mux mux;
  schematest::RouteRecorder rec;
  // The descriptor comes from the generated schema, so the recorder answers for every method
  // declared there without a list kept by hand.
  const auto* desc =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(kNfeEntradaService);
  ASSERT_NE(desc, nullptr);
  // The same number as the rows of kRotas: each method of the service has one route.
  ASSERT_EQ(desc->method_count(), 32);
  ASSERT_TRUE(rec.RegisterAll(table, desc).ok());
  ASSERT_TRUE(mux.RegisterService(table, kNfeEntradaService).ok());
  struct Caso {
    std::string method, target, body, op;
    json request;
    // Rows that expect success leave the status out. Among the refusals, a path that matches no
    // pattern is 404, while a known path with the wrong verb is 405.
    int status = 200;
  } casos[] = {
      {"POST", "/api/nfe-entrada/aceitar", "", "NfeEntradaAceitar", json::object()},
      {"PUT",
       "/api/nfe-entrada/produtos/I",
       R"({"nfeId":"N","id":"J"})",
       "UpdateProduto",
       {{"nfeId", "N"}, {"id", "I"}}},
      {"POST",
       "/api/nfe-entrada/N/ai/vincula-itens",
       R"({"id":"M","incluirDesvinculados":true})",
       "NfeEntradaVinculaIa",
       {{"id", "N"}, {"incluirDesvinculados", true}}},
      {"DELETE", "/api/nfe-entrada/N?hard=true", "", "Delete", {{"id", "N"}, {"hard", true}}},
      {"DELETE", "/api/nfe-entrada/N?id=M&foo=1", "", "Delete", {{"id", "N"}}},
      {"DELETE", "/api/nfe-entrada/N?hard=x", "", "", nullptr, 400},
      {"DELETE", "/api/nfe-entrada/N?hard=true&hard=false", "", "", nullptr, 400},
      {"DELETE",
       "/api/nfe-entrada/N/produtos/I?nfeId=Z",
       "{}",
       "DeleteProduto",
       {{"nfeId", "N"}, {"id", "I"}}},
      {"GET", "/api/nfe-entrada/N?x=1", "", "Get", {{"id", "N"}}},
      {"GET", "/api/nfe-entrada/list", "", "Get", {{"id", "list"}}},
      {"POST", "/api/nfe-entrada/list?ids=A", "", "List", json::object()},
      {"GET", "/api/nfe-entrada/download-link-xml/N", "", "GetDownloadLinkXml", {{"id", "N"}}},
      {"POST",
       "/api/nfe-entrada/importa-xml-string",
       R"({"xmlString":"<x/>"})",
       "NfeEntradaImportaXmlString",
       {{"xmlString", "<x/>"}}},
      {"POST", "/api/nfe-entrada/aceitar", "{", "", nullptr, 400},
      {"PUT", "/api/nfe-entrada/update/N", "{}", "", nullptr, 404},
      {"POST", "/api/nfe-entrada/N", "{}", "", nullptr, 405},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.method + " " + c.target);
    std::string body;
    EXPECT_EQ(rec.Serve(mux, c.method, c.target, c.body, &body), c.status) << body;
    // A refused request must leave no trace in the recorder; for the others there must be exactly
    // one call, so that index 0 below is this row's.
    if (c.op.empty()) {
      EXPECT_TRUE(rec.calls.empty());
      continue;
    }
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].method, "/nfe.NfeEntradaService/" + c.op);
    // Both sides are compared as parsed JSON, so the order of the fields does not matter, while an
    // extra or absent field does.
    EXPECT_EQ(json::parse(rec.calls[0].request_json), c.request);
  }
}

// -------------------------------------------------------------- XML import

TEST_F(EntradaTest, NfeEntradaImportacaoXmlStoresOnePendingNotePerKey) {
  const std::string chave = Chave(123);
  // The supplier is in PR and the company in SP, so the item's outgoing 5102 must come in as 2102.
  // The second import of the key below says SP and expects 1102.
  const std::string xml = NotaDeCompra(chave, "PR");
  auto n = ImportaXml(xml);
  ASSERT_TRUE(n.ok()) << n.status();
  EXPECT_EQ(n->situacao(), "PENDENTE");
  EXPECT_EQ(n->tipo(), "nfeentrada");
  EXPECT_EQ(n->tipo_operacao(), "e");
  EXPECT_TRUE(n->importada());
  EXPECT_EQ(n->chave(), chave);
  // The XML is kept letter by letter as received; rebuilding it from the parsed note would not
  // carry the supplier's signature.
  EXPECT_EQ(n->xml_autorizacao(), xml);
  // The XML does have a nature, "VENDA DE MERCADORIA", but that is the sale seen from the
  // supplier's side, so it is not taken as the nature of the entry.
  EXPECT_TRUE(n->natureza_operacao().empty());
  EXPECT_TRUE(n->entrada_aplica_calculo_venda_custo());
  EXPECT_EQ(n->pessoa().nome(), "FORNECEDOR LTDA");
  EXPECT_EQ(n->pessoa().nome2(), "FORNECE");
  EXPECT_EQ(n->pessoa().cpfcnpj(), kCnpjFornecedor);
  EXPECT_EQ(n->pessoa().enduf(), "PR");
  // The two places change sides on the way in: the XML's pick-up address, the supplier's depot, is
  // stored as the delivery place, and its delivery address as the pick-up place.
  EXPECT_EQ(n->local_entrega().endereco(), "DEPOSITO DO FORNECEDOR");
  EXPECT_EQ(n->local_retirada().endereco(), "LOJA DO CLIENTE");
  ASSERT_EQ(n->produtos_size(), 1);
  EXPECT_EQ(n->produtos(0).cfop(), "2102") << "another state's supplier";

  // Again, and several at once: one note, one id.
  auto outra = ImportaXml(NotaDeCompra(chave, "SP"));
  ASSERT_TRUE(outra.ok()) << outra.status();
  // The import of a key that is still pending replaces the stored note and keeps its id, so links
  // already made to the note go on working.
  EXPECT_EQ(outra->id(), n->id());
  EXPECT_EQ(outra->produtos(0).cfop(), "1102") << "items computed again";
  std::vector<std::thread> ts;
  // Six imports of one key start together. The service lets one import of a key run at a time;
  // without that, several could find no stored note and each insert its own.
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { EXPECT_TRUE(ImportaXml(xml).ok()); });
  for (auto& t : ts) t.join();
  auto gravadas = Gravadas();
  ASSERT_EQ(gravadas.size(), 1u);
  EXPECT_EQ(gravadas[0].id(), n->id());
}

TEST_F(EntradaTest, NfeEntradaImportacaoNaturesFromTheSuppliersAcceptedNotes) {
  // The supplier's history: the note accepted last names the item by its
  // code; a newer pending note and a newer one of another organisation do
  // not count.
  auto anterior = [&](int numero, const std::string& situacao, int64_t aceite,
                      const std::string& org = "1") {
    // Saves one past note of the supplier, with an item of the same code P1 as the imported XML.
    // The situation, the acceptance time and the organisation decide whether it counts as history.
    Nfe n;
    n.set_numero(numero);
    n.set_situacao(situacao);
    n.set_natureza_operacao("USO E CONSUMO");
    n.mutable_pessoa()->set_cpfcnpj(kCnpjFornecedor);
    *n.mutable_entrada_data_hora_aceite_rejeicao() = TimeUtil::SecondsToTimestamp(aceite);
    ::nfe::ItemModel* i = n.add_produtos();
    i->set_codigo("P1");
    i->set_cfop("1556");
    Guarda(n, org);
  };
  // Of the two accepted notes of organisation "1", number 77 was accepted later than 70 and must
  // win. Note 90 is newer but pending, and 91 newer still but of organisation "2". All four carry
  // the same nature, so it is the number in the reason text that tells which one was used.
  anterior(70, "ACEITA", 1'700'000'000);
  anterior(90, "PENDENTE", 1'800'000'000);
  anterior(91, "ACEITA", 1'900'000'000, "2");
  anterior(77, "ACEITA", 1'750'000'000);

  auto n = ImportaXml(NotaDeCompra(Chave(321)));
  ASSERT_TRUE(n.ok()) << n.status();
  ASSERT_EQ(n->produtos_size(), 1);
  EXPECT_EQ(n->produtos(0).natureza_operacao(), "USO E CONSUMO");
  EXPECT_EQ(n->produtos(0).entrada_natureza_definida_por(),
            "Natureza definida pelo histórico de entrada do fornecedor (código P1, NF Nº 77)");
  // The item leaves as 5102 and would enter as 1102 from a supplier in the same state; the nature
  // found in the history then moves it to 1556.
  EXPECT_EQ(n->produtos(0).cfop(), "1556") << "the entry CFOP turned to use and consumption";
}

// The item update of an incoming note: a new nature moves the CFOP the same
// update left alone, and the note's reason for the nature goes.
TEST_F(EntradaTest, NfeEntradaNaturezasThroughTheItemUpdate) {
  struct Caso {
    // "antes" is the CFOP stored, "pedido" the one the update sends and "depois" the one expected.
    // Equal values mean the user left the CFOP alone, so the nature decides: 2551 becomes 2556,
    // keeping the leading 2 of another state. In the last row 1102 was changed to 1910 by the
    // user, and that stands. The nature matches in lower case too.
    std::string natureza, antes, pedido, depois;
  };
  const std::vector<Caso> casos = {
      {"uso e consumo", "1102", "1102", "1556"},
      {"USO E CONSUMO", "2551", "2551", "2556"},
      {"COMPRA PARA COMERCIALIZACAO", "1556", "1556", "1102"},
      {"COMPRA PARA COMERCIALIZACAO", "1101", "1101", "1102"},
      {"COMPRA PARA INDUSTRIALIZACAO", "1407", "1407", "1401"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1556", "1556", "1551"},
      {"COMPRA PARA ATIVO IMOBILIZADO", "1653", "1653", "1652"},
      {"USO E CONSUMO", "1102", "1910", "1910"},  // the CFOP changed too: as asked
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.natureza + " " + c.antes + " " + c.pedido);
    Nfe n;
    n.set_situacao("PENDENTE");
    n.set_importada(true);
    ::nfe::ItemModel* item = n.add_produtos();
    item->set_id("i1");
    item->set_produto_nome_nfe("ITEM");
    item->set_cfop(c.antes);
    // The note starts with a reason for its automatic nature. Once a person chooses the nature
    // that reason is no longer true, so each row expects it to be empty afterwards.
    item->set_entrada_natureza_definida_por("Natureza definida pelo CFOP da nota (CFOP 1556)");
    n = Guarda(n);
    ::nfe::UpdateProdutoRequest up;
    up.set_nfeid(n.id());
    up.set_id("i1");
    *up.mutable_produto() = n.produtos(0);
    up.mutable_produto()->set_natureza_operacao(c.natureza);
    up.mutable_produto()->set_cfop(c.pedido);
    // The update is the shared one of the note service, not a method of the class under test, so
    // the rule for incoming notes has to reach it through what the incoming-note service installs
    // there.
    auto u = svc_->service().UpdateProduto(Org(), up);
    ASSERT_TRUE(u.ok()) << u.status();
    EXPECT_EQ(u->produto().cfop(), c.depois);
    EXPECT_EQ(u->produto().entrada_natureza_definida_por(), "");
  }

  // The company's own row for suffix 102 sends its use and consumption to 1407.
  d_.cfops = [](const Context&, const ::cfopentrada::ListCfopEntradaRequest&) {
    ::cfopentrada::ListCfopEntradaResponse r;
    // With this row, suffix 102 goes to 407 for use and consumption, so the item's 1102 must end
    // as 1407, where the first case above gives 1556 by the default table.
    auto* row = r.add_cfopentradalist();
    row->set_sufixo("102");
    row->set_sufixo_entrada("102");
    row->set_sufixo_uso_consumo("407");
    return absl::StatusOr<::cfopentrada::ListCfopEntradaResponse>(r);
  };
  // The table reaches the item update only through d_.cfops, so the service must be built again
  // for the row to count.
  Recria();
  Nfe n;
  n.set_situacao("PENDENTE");
  n.set_importada(true);
  ::nfe::ItemModel* item = n.add_produtos();
  item->set_id("i1");
  item->set_cfop("1102");
  n = Guarda(n);
  ::nfe::UpdateProdutoRequest up;
  up.set_nfeid(n.id());
  up.set_id("i1");
  *up.mutable_produto() = n.produtos(0);
  up.mutable_produto()->set_natureza_operacao("USO E CONSUMO");
  auto u = svc_->service().UpdateProduto(Org(), up);
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->produto().cfop(), "1407");
}

TEST_F(EntradaTest, NfeEntradaImportacaoXmlRefusals) {
  // The only note in the store. It serves the "já aceita" row and is the one note that may remain
  // at the end.
  Nfe aceita;
  aceita.set_chave(Chave(7));
  aceita.set_situacao("ACEITA");
  Guarda(aceita);
  const std::string doctype =
      R"(<?xml version="1.0"?><!DOCTYPE nfeProc [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" +
      NotaDeCompra(Chave(8));
  // Each row has one thing wrong with it, since the exact text is compared. The row with a
  // document type carries a properly signed note after it, so the refusal comes from the
  // declaration. The one for another recipient is signed by a trusted supplier, so only the
  // recipient can stop it.
  struct Caso {
    std::string nome, xml;
    absl::StatusCode codigo;
    std::string texto;
  } casos[] = {
      {"não é XML", "isto não é xml", absl::StatusCode::kInvalidArgument,
       "XML nao reconhecido corretamente"},
      {"sem chave", R"(<nfeProc versao="4.00"><NFe><infNFe/></NFe></nfeProc>)",
       absl::StatusCode::kInvalidArgument, "XML nao reconhecido corretamente"},
      {"entidades", doctype, absl::StatusCode::kInvalidArgument,
       "XML nao reconhecido corretamente"},
      {"sem assinatura", NotaSemAssinatura(Chave(10)), absl::StatusCode::kInvalidArgument,
       "A NF-e não está assinada pelo emitente: o XML não tem a assinatura digital (Signature) "
       "da nota."},
      {"certificado que qualquer um faz", NotaForjada(Chave(11)),
       absl::StatusCode::kInvalidArgument,
       "O certificado digital que assinou a NF-e não foi emitido por uma autoridade certificadora "
       "confiável (ICP-Brasil): ele diz ter sido emitido por \"EMITENTE DE TESTE:11222333000181\", "
       "e não há como saber se é mesmo do emitente."},
      {"outro destinatário", NotaDeCompra(Chave(9), "SP", "99888777000166"),
       absl::StatusCode::kInvalidArgument, dfeutil::MensagemSefazNFe(575, "")},
      {"já aceita", NotaDeCompra(Chave(7)), absl::StatusCode::kInvalidArgument,
       absl::StrFormat("Já existe uma NF-e cadastrada com a chave '%s' e a mesma está 'ACEITA'.",
                       Chave(7))},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto n = ImportaXml(c.xml);
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.status().code(), c.codigo);
    EXPECT_EQ(n.status().message(), c.texto);
  }
  auto gravadas = Gravadas();
  // The accepted note must also be untouched, because an import over a pending note of the same
  // key would have replaced it.
  ASSERT_EQ(gravadas.size(), 1u) << "nothing stored by a refusal";
  EXPECT_EQ(gravadas[0].situacao(), "ACEITA");
}

// ------------------------------------------------------- manifest events

std::string MotivoDoEvento(int cstat) {
  // The tests compute the expected refusal from this same text, so script and expectation cannot
  // drift apart. Only 575 has a wording of its own; 650 travels with the ordinary one.
  return cstat == 575 ? "Rejeicao: O CNPJ do destinatario nao confere" : "Evento registrado";
}

// The authority's answer to the event received, with the scripted cStat.
RespostaSimulada Evento(int cstat, const RequisicaoRecebida& r) {
  // The key and the event type are read from the request and sent back, so one script serves any
  // note and any event. A refusal is also HTTP 200: the decision is in the cStat.
  return {200, RetornoEvento(cstat, Campo(r.Corpo, "chNFe"), Campo(r.Corpo, "tpEvento"),
                             MotivoDoEvento(cstat))};
}

TEST_F(EntradaTest, NfeEntradaManifestoRecordsEveryAnswer) {
  // The rows separate three outcomes. 135, 573 and 596 count as done, 575 and 650 are refusals by
  // the authority, and an HTTP failure means no answer at all. Only the last leaves the note
  // without an event record.
  struct Caso {
    std::string evento;
    int cstat;  // 0: the authority answers HTTP 503
    absl::StatusCode codigo;
  } casos[] = {
      {"210200", 135, absl::StatusCode::kOk},
      {"210210", 573, absl::StatusCode::kOk},
      {"210220", 596, absl::StatusCode::kOk},
      {"210240", 135, absl::StatusCode::kOk},
      {"210200", 575, absl::StatusCode::kInvalidArgument},
      {"210220", 650, absl::StatusCode::kInvalidArgument},
      {"210210", 0, absl::StatusCode::kInternal},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(absl::StrCat(c.evento, " ", c.cstat));
    // Each row stores a new note of the same key, which this store accepts since no unique key was
    // declared on it here. The checks read the row's own note by id.
    Nfe n;
    n.set_chave(Chave(50));
    n.set_situacao("PENDENTE");
    n = Guarda(n);
    // The first function answers the events and the second the distribution; a null one marks a
    // service this test does not expect to be asked. The handler refers to the loop's row, so each
    // pass sets its own.
    sefaz_->Responde(dfecomponent::testing::PorServico(
        [&](const RequisicaoRecebida& r) {
          if (c.cstat == 0) return RespostaSimulada{503, "", "text/html"};
          return Evento(c.cstat, r);
        },
        nullptr));
    // Starts as a failure, so a row whose event matched no branch could not pass for a success.
    absl::StatusOr<Nfe> r = absl::UnknownError("");
    const std::string motivo = "  Mercadoria nao entregue  ";
    if (c.evento == "210200") {
      ::nfe::NfeEntradaConfirmarOperacaoRequest q;
      q.set_id(n.id());
      auto a = svc_->NfeEntradaConfirmarOperacao(Org(), q);
      // The four operations have different answer types; each is reduced to the note or the status
      // so that the checks below are written once.
      r = a.ok() ? absl::StatusOr<Nfe>(a->nfe()) : a.status();
    } else if (c.evento == "210210") {
      ::nfe::NfeEntradaCienciaOperacaoRequest q;
      q.set_id(n.id());
      auto a = svc_->NfeEntradaCienciaOperacao(Org(), q);
      r = a.ok() ? absl::StatusOr<Nfe>(a->nfe()) : a.status();
    } else if (c.evento == "210220") {
      ::nfe::NfeEntradaDesconhecimentoOperacaoRequest q;
      q.set_id(n.id());
      auto a = svc_->NfeEntradaDesconhecimentoOperacao(Org(), q);
      r = a.ok() ? absl::StatusOr<Nfe>(a->nfe()) : a.status();
    } else {
      ::nfe::NfeEntradaOperacaoNaoRealizadaRequest q;
      q.set_id(n.id());
      q.set_motivo(motivo);
      auto a = svc_->NfeEntradaOperacaoNaoRealizada(Org(), q);
      r = a.ok() ? absl::StatusOr<Nfe>(a->nfe()) : a.status();
    }
    // A refused event is the caller's error, invalid argument, while a failed exchange is
    // internal.
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    const auto enviados = Recebidas("RecepcaoEvento");
    ASSERT_FALSE(enviados.empty());
    EXPECT_EQ(Campo(enviados.back().Corpo, "tpEvento"), c.evento);
    // All four events go with cOrgao 91, and not with the 35 the note's key begins with.
    EXPECT_EQ(Campo(enviados.back().Corpo, "cOrgao"), "91");
    EXPECT_EQ(Campo(enviados.back().Corpo, "chNFe"), n.chave());
    if (c.evento == "210240")
      EXPECT_EQ(Campo(enviados.back().Corpo, "xJust"), "Mercadoria nao entregue");
    auto lida = store_->Get(Org(), n.id());
    ASSERT_TRUE(lida.ok() && *lida);
    // The note is read back from the store, because the answer alone would not show that the event
    // was saved when the operation ends in an error.
    const Nfe& gravada = static_cast<const Nfe&>(**lida);
    EXPECT_EQ(gravada.situacao(), "PENDENTE") << "the RPCs never change the situation";
    if (c.cstat == 0) {
      EXPECT_TRUE(absl::StartsWith(
          r.status().message(),
          "falha na comunicação com a SEFAZ ao processar a Ciência/Confirmação da Operação: "));
      EXPECT_EQ(gravada.eventos_size(), 0) << "nothing received, nothing recorded";
      continue;
    }
    ASSERT_EQ(gravada.eventos_size(), 1) << "the answer is recorded, refused or not";
    EXPECT_EQ(gravada.eventos(0).c_stat(), std::to_string(c.cstat));
    EXPECT_EQ(gravada.eventos(0).codigo(), c.evento);
    EXPECT_FALSE(gravada.eventos(0).xml_envio().empty());
    EXPECT_FALSE(gravada.eventos(0).xml_retorno().empty());
    if (c.codigo == absl::StatusCode::kInvalidArgument) {
      // The message shown to the user is translated from the code and the authority's text by the
      // same function the service uses.
      EXPECT_EQ(r.status().message(), dfeutil::MensagemSefazNFe(c.cstat, MotivoDoEvento(c.cstat)));
    }
  }
}

// The events of an acceptance and of a rejection.
TEST_F(EntradaTest, NfeEntradaManifestoAtAcceptanceAndRejection) {
  // Calls the two internal senders directly, without the decision around them. A refused
  // confirmation (575) does not stop the acceptance, but 650 does. A refused 210220 ends the
  // rejection before 210240 is sent, hence one event and not two.
  struct Caso {
    std::string nome;
    std::map<std::string, int> respostas;  // event -> cStat
    bool aceite;
    absl::StatusCode codigo;
    std::string situacao;
    int eventos;
  } casos[] = {
      {"aceite confirmado", {{"210200", 135}}, true, absl::StatusCode::kOk, "PENDENTE", 1},
      {"aceite recusado segue", {{"210200", 575}}, true, absl::StatusCode::kOk, "PENDENTE", 1},
      {"aceite de nota cancelada",
       {{"210200", 650}},
       true,
       absl::StatusCode::kFailedPrecondition,
       "CANCELADA",
       1},
      {"recusa completa",
       {{"210220", 135}, {"210240", 135}},
       false,
       absl::StatusCode::kOk,
       "REJEITADA",
       2},
      {"desconhecimento recusado",
       {{"210220", 575}, {"210240", 135}},
       false,
       absl::StatusCode::kInvalidArgument,
       "PENDENTE",
       1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    sefaz_->Responde(dfecomponent::testing::PorServico(
        [&](const RequisicaoRecebida& r) {
          // A type the row does not list makes at() throw, so an event sent by mistake is not
          // quietly answered.
          return Evento(c.respostas.at(Campo(r.Corpo, "tpEvento")), r);
        },
        nullptr));
    Nfe n;
    n.set_chave(Chave(52));
    // These are the situations in which the decisions call the senders: the confirmation goes out
    // while the note is still pending, the refusal events when it is already marked as rejected in
    // memory.
    n.set_situacao(c.aceite ? "PENDENTE" : "REJEITADA");
    n.set_entrada_motivo_rejeicao("Mercadoria nao pedida");
    n = Guarda(n);
    absl::Status st;
    if (c.aceite) {
      // The sender changes the caller's note in place. The checks below therefore look first at
      // the note in memory and, for the failures, also at the stored one.
      st = svc_->ProcessaEventoAceite(Org(), Cfg(), n);
    } else {
      ::nfe::NfeEntradaRejeitarRequest q;
      q.set_emitir_evento_desconhecimento_operacao(true);
      q.set_emitir_evento_operacao_nao_realizada(true);
      st = svc_->ProcessaEventosRecusa(Org(), Cfg(), q, n);
    }
    EXPECT_EQ(st.code(), c.codigo) << st;
    EXPECT_EQ(n.situacao(), c.situacao);
    EXPECT_EQ(n.eventos_size(), c.eventos);
    if (c.situacao == "CANCELADA") {
      EXPECT_EQ(st.message(),
                "Essa nota foi cancelada ou denegada e não pode ser aceita. A situação dela foi "
                "atualizada para CANCELADA.");
      EXPECT_TRUE(absl::StartsWith(n.motivo_cancelamento(),
                                   "Cancelada ou denegada pelo emitente, identificado ao "
                                   "confirmar a operação: "));
    }
    if (c.codigo != absl::StatusCode::kOk) {
      // When the sender fails, the decision stops and would not save the note, so the sender has
      // to have stored the new situation and the event itself.
      auto lida = store_->Get(Org(), n.id());
      ASSERT_TRUE(lida.ok() && *lida);
      EXPECT_EQ(static_cast<const Nfe&>(**lida).situacao(), c.situacao) << "stored at once";
      // Going back to pending clears the reason for the rejection. The cancelled acceptance keeps
      // the one set above, so it is left out of this check.
      EXPECT_TRUE(static_cast<const Nfe&>(**lida).entrada_motivo_rejeicao().empty() || c.aceite);
    }
  }
}

// Through the decisions themselves: a confirmation answered 650 stores the
// note cancelled; the refusal events go in order, and one refused after the
// authority answered puts the note back to pending.
TEST_F(EntradaTest, NfeEntradaDecisionsSendTheirEvents) {
  // Held by the handler while it records the type and looks up the answer. The test changes both
  // containers only between calls, when no request is on its way.
  std::mutex mu;
  std::vector<std::string> enviados;
  std::map<std::string, int> respostas;
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [&](const RequisicaoRecebida& r) {
        std::lock_guard l(mu);
        const std::string tipo = Campo(r.Corpo, "tpEvento");
        enviados.push_back(tipo);
        return Evento(respostas.at(tipo), r);
      },
      nullptr));
  auto lida = [&](const std::string& id) {
    auto r = store_->Get(Org(), id);
    EXPECT_TRUE(r.ok() && *r);
    // If the note is not there an empty one is returned, so the comparisons fail with a message
    // and nothing is read through a null pointer.
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  };

  respostas = {{"210200", 650}};
  Nfe cancelada;
  cancelada.set_chave(Chave(53));
  cancelada.set_situacao("PENDENTE");
  cancelada = Guarda(cancelada);
  ::nfe::NfeEntradaAceitarRequest aceite;
  aceite.set_id(cancelada.id());
  aceite.set_natureza_operacao("COMPRA PARA COMERCIALIZACAO");  // the acceptance asks for one
  aceite.set_emitir_evento_confirmacao(true);
  auto a = svc_->NfeEntradaAceitar(Org(), aceite);
  // The acceptance must stop at the confirmation: the note ends cancelled and not accepted, with
  // the authority's answer recorded on it.
  EXPECT_EQ(a.status().code(), absl::StatusCode::kFailedPrecondition) << a.status();
  EXPECT_EQ(lida(cancelada.id()).situacao(), "CANCELADA");
  EXPECT_EQ(lida(cancelada.id()).eventos_size(), 1);

  // "desconhecimento" is the code answered to 210220. With 135 both events go out and the note
  // stays rejected; with 575 the second is not sent and the note returns to pending.
  struct Caso {
    std::string nome;
    int desconhecimento;
    absl::StatusCode codigo;
    std::string situacao;
    std::vector<std::string> eventos;
  } casos[] = {
      {"as duas", 135, absl::StatusCode::kOk, "REJEITADA", {"210220", "210240"}},
      {"a primeira recusada", 575, absl::StatusCode::kInvalidArgument, "PENDENTE", {"210220"}},
  };
  int numero = 54;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // 210240 is scripted in both rows, so if it were sent after a refused 210220 it would be
    // answered and show up in the list of types sent.
    respostas = {{"210220", c.desconhecimento}, {"210240", 135}};
    enviados.clear();
    Nfe n;
    // A new key for each row, so that the note of the first row cannot affect the second.
    n.set_chave(Chave(numero++));
    n.set_situacao("PENDENTE");
    n = Guarda(n);
    ::nfe::NfeEntradaRejeitarRequest q;
    q.set_id(n.id());
    q.set_motivo("Mercadoria nao pedida");
    q.set_emitir_evento_desconhecimento_operacao(true);
    q.set_emitir_evento_operacao_nao_realizada(true);
    auto r = svc_->NfeEntradaRejeitar(Org(), q);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    const Nfe gravada = lida(n.id());
    EXPECT_EQ(gravada.situacao(), c.situacao);
    // Compares the order as well as the content, and the loop below expects the records on the
    // note in that same order.
    EXPECT_EQ(enviados, c.eventos);
    ASSERT_EQ(gravada.eventos_size(), static_cast<int>(c.eventos.size()));
    for (int i = 0; i < gravada.eventos_size(); ++i)
      EXPECT_EQ(gravada.eventos(i).codigo(), c.eventos[i]);
    // A rejection that did not go through leaves no reason behind on the note.
    EXPECT_EQ(gravada.entrada_motivo_rejeicao(),
              c.codigo == absl::StatusCode::kOk ? "Mercadoria nao pedida" : "");
  }
}

TEST_F(EntradaTest, NfeEntradaManifestoChecksBeforeSending) {
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [](const RequisicaoRecebida& r) { return Evento(135, r); }, nullptr));
  Nfe n;
  n.set_chave(Chave(51));
  n = Guarda(n);
  ::nfe::NfeEntradaOperacaoNaoRealizadaRequest q;
  q.set_id(n.id());
  // The shortest reason accepted is 15 characters. Fourteen are refused before anything is sent,
  // and the same request with fifteen goes through below.
  q.set_motivo(std::string(14, 'x'));
  auto curto = svc_->NfeEntradaOperacaoNaoRealizada(Org(), q);
  EXPECT_EQ(curto.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(Recebidas("RecepcaoEvento").empty()) << "a short reason sends nothing";
  q.set_motivo(std::string(15, 'x'));
  EXPECT_TRUE(svc_->NfeEntradaOperacaoNaoRealizada(Org(), q).ok());
  ::nfe::NfeEntradaDesconhecimentoOperacaoRequest d;
  d.set_id("nao-existe");
  auto faltando = svc_->NfeEntradaDesconhecimentoOperacao(Org(), d);
  EXPECT_EQ(faltando.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(faltando.status().message(), "Registro não encontrado");
  // An empty id has a message of its own and is not reported as a record that was not found.
  d.clear_id();
  EXPECT_EQ(svc_->NfeEntradaDesconhecimentoOperacao(Org(), d).status().message(),
            "Informe o id do registro para consultar");
}

// ------------------------------------------------------------ by key

TEST_F(EntradaTest, NfeEntradaImportaPelaChaveSendsCienciaThenDownloads) {
  const std::string chave = Chave(60);
  // The rows depend on their order. The complete note stores the key, the end of that pass marks
  // it "FORA DO PRAZO", and the last row relies on that mark. A summary alone (resNFe) does not
  // import anything, even though the answer is 138, and 573 on the first event does not stop the
  // download.
  struct Caso {
    std::string nome;
    int ciencia;
    std::string distribuicao;  // the answer's text
    absl::StatusCode codigo;
    std::string texto;  // empty: imported
  } casos[] = {
      {"nada encontrado", 135, RetornoDistribuicao(137, 0, 0), absl::StatusCode::kInvalidArgument,
       "O Sefaz retornou \"Nenhum Documento Lozalizado\", tente novamente dentro de alguns "
       "instantes, as vezes o SEFAZ demora uns minutos para disponibilizar a nota "},
      {"só o resumo", 135,
       RetornoDistribuicao(
           138, 1, 1,
           DocZip(1, "resNFe_v1.01.xsd",
                  dfecomponent::testing::ResumoNfe(chave, kCnpjFornecedor, "F", 25))),
       absl::StatusCode::kFailedPrecondition,
       "O SEFAZ ainda não liberou o XML completo dessa nota. Tente novamente em alguns minutos."},
      {"não é nota", 135, RetornoDistribuicao(618, 0, 0), absl::StatusCode::kInvalidArgument,
       "A chave que tentou importar, não é uma nota fiscal"},
      {"nota completa", 573,
       RetornoDistribuicao(138, 2, 2, DocZip(2, "procNFe_v4.00.xsd", NotaDeCompra(chave))),
       absl::StatusCode::kOk, ""},
      {"fora do prazo", 596, "", absl::StatusCode::kFailedPrecondition,
       "Essa nota está com situação FORA DO PRAZO. O prazo de 10 dias para ciência da operação "
       "já expirou e não é possível importar essa nota."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    sefaz_->Responde(dfecomponent::testing::PorServico(
        [&](const RequisicaoRecebida& r) { return Evento(c.ciencia, r); },
        [&](const RequisicaoRecebida&) {
          return RespostaSimulada{200, c.distribuicao};
        }));
    // The number of requests before the call; the new ones start at this index.
    const size_t antes = sefaz_->Recebidas().size();
    ::nfe::NfeEntradaImportaPelaChaveRequest q;
    // Blanks and dots between the groups are allowed.
    q.set_chave(chave.substr(0, 4) + " " + chave.substr(4, 10) + "." + chave.substr(14));
    // The key was sent with a blank and a dot in it; the requests checked below must carry the
    // plain 44 digits.
    auto r = svc_->NfeEntradaImportaPelaChave(Org(), q);
    EXPECT_EQ(r.status().code(), c.codigo) << r.status();
    if (!c.texto.empty()) EXPECT_EQ(r.status().message(), c.texto);
    const auto pedidos = sefaz_->Recebidas();
    // Chosen by the row's name, so renaming the row means changing this line too. Its 596 is never
    // asked for: the stored situation is enough to refuse.
    if (c.nome == "fora do prazo") {
      EXPECT_EQ(pedidos.size(), antes) << "a note out of its deadline asks nothing";
      continue;
    }
    // The event and the query by key must both be there before the entries at antes and antes + 1
    // are read.
    ASSERT_GE(pedidos.size(), antes + 2);
    // The order matters: the company first declares that it knows of the note, and only then asks
    // for the full XML.
    EXPECT_TRUE(absl::StrContains(pedidos[antes].Alvo, "RecepcaoEvento")) << "ciência first";
    EXPECT_EQ(Campo(pedidos[antes].Corpo, "tpEvento"), "210210");
    EXPECT_EQ(Campo(pedidos[antes].Corpo, "chNFe"), chave);
    EXPECT_EQ(Campo(pedidos[antes + 1].Corpo, "chNFe"), chave);
    if (c.codigo == absl::StatusCode::kOk) {
      EXPECT_EQ(r->nfe().situacao(), "PENDENTE");
      EXPECT_EQ(r->nfe().chave(), chave);
      // The next import of the key is refused at the deadline.
      Nfe fora = r->nfe();
      fora.set_situacao("FORA DO PRAZO");
      // The false says the note already exists, so this updates the row the import has just
      // created.
      ASSERT_TRUE(store_->Save(Org(), false, {&fora}).ok());
    }
  }
}

TEST_F(EntradaTest, NfeEntradaImportaPelaChaveMarksAManifestedNoteOutOfDeadline) {
  Nfe m;
  m.set_chave(Chave(61));
  m.set_situacao("MANIFESTADA");
  m = Guarda(m);
  // For the manifest operations 596 counts as success, but an import treats it as the end of the
  // deadline: the waiting note changes situation and no download is tried, which the last check
  // confirms.
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [](const RequisicaoRecebida& r) { return Evento(596, r); }, nullptr));
  ::nfe::NfeEntradaImportaPelaChaveRequest q;
  q.set_chave(m.chave());
  auto r = svc_->NfeEntradaImportaPelaChave(Org(), q);
  EXPECT_EQ(r.status().message(),
            "Essa nota está fora do prazo de 10 dias para ciência da operação. A situação da nota "
            "foi alterada para FORA DO PRAZO.");
  auto g = Gravadas();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].situacao(), "FORA DO PRAZO");
  // The answer that closed the deadline stays on the note as an event, like any other answer
  // received.
  ASSERT_EQ(g[0].eventos_size(), 1);
  EXPECT_EQ(g[0].eventos(0).c_stat(), "596");
  EXPECT_TRUE(Recebidas("Distribuicao").empty());
}

// ------------------------------------------------------------ distribution

TEST_F(EntradaTest, NfeEntradaDistribuicaoFollowsBatchesAndStoresTheCursor) {
  // Each key follows one path: 70 comes as a summary, 71 as a full note, 72 as the summary of a
  // cancelled note, and 73 as a summary whose event is refused on the first run. 74 is stored
  // beforehand and receives a cancellation. Keys 75, 76 and 77 are full notes that must not be
  // stored.
  const std::string resumo = Chave(70), completa = Chave(71), cancelada = Chave(72),
                    recusada = Chave(73);
  Nfe comEvento;
  comEvento.set_chave(Chave(74));
  comEvento.set_situacao("PENDENTE");
  comEvento = Guarda(comEvento);
  using dfecomponent::testing::ResumoEvento;
  using dfecomponent::testing::ResumoNfe;
  // Batches are keyed by the NSU asked from, and the two numbers after the 138 are the last NSU of
  // the batch and the highest there is. From 0 the service gets up to 3 of 6, so it asks again
  // from 3, which ends at 6.
  std::map<int64_t, std::string> lotes = {
      {0,
       RetornoDistribuicao(
           138, 3, 6,
           DocZip(1, "resNFe_v1.01.xsd", ResumoNfe(resumo, kCnpjFornecedor, "FORNECEDOR UM", 10)) +
               DocZip(2, "procNFe_v4.00.xsd", NotaDeCompra(completa)) +
               DocZip(2, "procNFe_v4.00.xsd", NotaDeCompra(Chave(75), "SP", "99888777000166")) +
               DocZip(2, "procNFe_v4.00.xsd",
                      absl::StrReplaceAll(NotaDeCompra(Chave(76)),
                                          {{"<qCom>10</qCom>", "<qCom>100</qCom>"}})) +
               DocZip(2, "procNFe_v4.00.xsd", NotaForjada(Chave(77))) +
               DocZip(3, "resNFe_v1.01.xsd", ResumoNfe(cancelada, kCnpjFornecedor, "X", 5, 3)))},
      {3, RetornoDistribuicao(
              138, 6, 6,
              DocZip(4, "resEvento_v1.01.xsd",
                     ResumoEvento(comEvento.chave(), "110111", "P-1", "Cancelamento")) +
                  DocZip(5, "resNFe_v1.01.xsd", ResumoNfe(recusada, kCnpjFornecedor, "Y", 5)))},
      {6, RetornoDistribuicao(137, 6, 6)},
  };
  // Read by the handler and switched by the test between the two runs; the atomic keeps that free
  // of a lock.
  std::atomic<bool> recusa{true};
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [&](const RequisicaoRecebida& r) {
        const bool e = Campo(r.Corpo, "chNFe") == recusada && recusa;
        return Evento(e ? 575 : 135, r);
      },
      [&](const RequisicaoRecebida& r) {
        // Asked by key (the manifested notes): not released yet.
        if (!Campo(r.Corpo, "chNFe").empty())
          return RespostaSimulada{200, RetornoDistribuicao(137, 0, 0)};
        int64_t nsu = 0;
        (void)absl::SimpleAtoi(Campo(r.Corpo, "ultNSU"), &nsu);
        // at() accepts only the cursors 0, 3 and 6, so a cursor stored at some other point would
        // not get a normal answer.
        return RespostaSimulada{200, lotes.at(nsu)};
      }));
  ::nfe::NfeEntradaConsultaNotaResponse primeira;
  {
    auto r = svc_->NfeEntradaConsultaNota(Org(), {});
    ASSERT_TRUE(r.ok()) << r.status();
    primeira = *r;
  }
  // Only the full note is returned as imported. The summary of key 70 is stored too, but waits as
  // "MANIFESTADA", because the query by key is answered with 137.
  ASSERT_EQ(primeira.nfelist_size(), 1);
  EXPECT_EQ(primeira.nfelist(0).chave(), completa);
  // The second batch skipped a summary: the cursor stays at its start.
  EXPECT_EQ(Cfg().dfe().nfe_config().entrada_nsu(), 3);
  std::map<std::string, Nfe> porChave;
  for (auto& n : Gravadas()) porChave[n.chave()] = n;
  EXPECT_EQ(porChave.at(resumo).situacao(), "MANIFESTADA");
  EXPECT_EQ(porChave.at(resumo).pessoa().nome(), "FORNECEDOR UM");
  EXPECT_EQ(porChave.at(completa).situacao(), "PENDENTE");
  EXPECT_EQ(porChave.count(cancelada), 0u) << "a cancelled summary is manifested, not stored";
  EXPECT_EQ(porChave.count(recusada), 0u);
  EXPECT_EQ(porChave.count(Chave(75)), 0u) << "a note for another recipient is passed over";
  EXPECT_EQ(porChave.count(Chave(76)), 0u) << "a note edited after signing is passed over";
  EXPECT_EQ(porChave.count(Chave(77)), 0u) << "a note signed by an unknown authority too";
  // The cancellation came in the second batch, the one whose cursor did not advance. What could be
  // applied is kept; only the batch is asked for again.
  EXPECT_EQ(porChave.at(comEvento.chave()).situacao(), "CANCELADA");
  // The batch comes again; the event is not recorded twice.
  recusa = false;
  auto r = svc_->NfeEntradaConsultaNota(Org(), {});
  ASSERT_TRUE(r.ok()) << r.status();
  // The second run starts at 3, gets the same batch, now with no refusal in it, and may move on to
  // 6.
  EXPECT_EQ(Cfg().dfe().nfe_config().entrada_nsu(), 6);
  porChave.clear();
  for (auto& n : Gravadas()) porChave[n.chave()] = n;
  EXPECT_EQ(porChave.at(recusada).situacao(), "MANIFESTADA");
  // Reading a batch twice must give the same result as reading it once, since the cursor is
  // deliberately held back when an entry fails.
  EXPECT_EQ(porChave.at(comEvento.chave()).eventos_size(), 1);
  for (const auto& p : Recebidas("Distribuicao")) {
    if (Campo(p.Corpo, "ultNSU").empty()) continue;  // by key: the company's environment
    EXPECT_TRUE(absl::StrContains(p.Corpo, "<tpAmb>1</tpAmb>")) << "always production";
  }
}

TEST_F(EntradaTest, NfeEntradaDistribuicaoBlocksRetriesAndNeverWraps) {
  // 656: blocked for one hour, and nothing more is asked meanwhile.
  sefaz_->Responde(dfecomponent::testing::PorServico(nullptr, [](const RequisicaoRecebida&) {
    return RespostaSimulada{200, RetornoDistribuicao(656, 0, 0, "", "Consumo Indevido")};
  }));
  auto r = svc_->NfeEntradaConsultaNota(Org(), {});
  EXPECT_EQ(r.status().message(), dfeutil::MensagemSefazNFe(656, "Consumo Indevido"));
  const auto bloqueio = types::Instante(Cfg().dfe().nfe_config().entrada_consulta_bloqueada_ate());
  // The block is set from the real clock, so the check allows a minute either way around one hour
  // from now.
  EXPECT_LT(absl::AbsDuration(bloqueio - (absl::Now() + absl::Hours(1))), absl::Minutes(1));
  const size_t pedidos = sefaz_->Recebidas().size();
  r = svc_->NfeEntradaConsultaNota(Org(), {});
  EXPECT_TRUE(absl::StartsWith(r.status().message(),
                               "O SEFAZ bloqueou essa consulta por 1h(regra do SEFAZ), tente "
                               "novamente após '"));
  // During the block the answer comes from the stored time alone. The count covers every service,
  // so no event was sent either.
  EXPECT_EQ(sefaz_->Recebidas().size(), pedidos);

  // Three silent tries: 5 s and 10 s of waiting, then the sentence.
  {
    // Lifts the block by editing the configuration directly, which leaves the count of writes as
    // it was.
    auto c = Cfg();
    c.mutable_dfe()->mutable_nfe_config()->clear_entrada_consulta_bloqueada_ate();
    cfgs_["1"] = c;
  }
  sefaz_->Responde(dfecomponent::testing::PorServico(nullptr, [](const RequisicaoRecebida&) {
    return RespostaSimulada{503, "", "text/html"};
  }));
  const size_t perguntas = Recebidas("Distribuicao").size();
  r = svc_->NfeEntradaConsultaNota(Org(), {});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(r.status().message(),
            "SEFAZ demorou demais pra processar, talvez porque tenha muitas notas, tente novamente "
            "em instantes.");
  // Three tries have two waits between them; there is none after the last, when the service gives
  // up.
  EXPECT_EQ(esperas_, (std::vector<absl::Duration>{absl::Seconds(5), absl::Seconds(10)}));
  EXPECT_EQ(Recebidas("Distribuicao").size(), perguntas + 3);

  // A last NSU the stored cursor cannot hold stops it where it is.
  sefaz_->Responde(dfecomponent::testing::PorServico(nullptr, [](const RequisicaoRecebida&) {
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would read 1, which looks like a good cursor and
    // would start the distribution over from there; the run therefore ends with the cursor still
    // at 0.
    return RespostaSimulada{200, RetornoDistribuicao(137, 4294967297LL, 4294967300LL)};
  }));
  const int antes = gravacoes_;
  r = svc_->NfeEntradaConsultaNota(Org(), {});
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(Cfg().dfe().nfe_config().entrada_nsu(), 0);
  // Not even an unchanged configuration is written, so the zero above is not the result of a write
  // of the same value.
  EXPECT_EQ(gravacoes_, antes);
  // The three silent tries and this single query, although the answer announced a higher NSU still
  // to come.
  EXPECT_EQ(Recebidas("Distribuicao").size(), perguntas + 4) << "no further batch";
}

// With no authority to check against, no note is stored and none is lost:
// the distribution stops before its cursor passes the notes it could not
// check.
TEST_F(EntradaTest, NfeEntradaSemAutoridadesNadaSeGravaNemSePerde) {
  // An empty list of files is a valid set with no authority in it, so every signature check must
  // end in a failed precondition that names the setting.
  d_.autoridades = *dfeutil::AutoridadesConfiaveis::DosArquivos({});
  Recria();
  auto xml = ImportaXml(NotaDeCompra(Chave(80)));
  EXPECT_EQ(xml.status().code(), absl::StatusCode::kFailedPrecondition) << xml.status();
  EXPECT_TRUE(absl::StrContains(xml.status().message(), "dfe.entrada.ca_files")) << xml.status();
  sefaz_->Responde(dfecomponent::testing::PorServico(nullptr, [](const RequisicaoRecebida&) {
    return RespostaSimulada{
        200,
        RetornoDistribuicao(138, 9, 9, DocZip(9, "procNFe_v4.00.xsd", NotaDeCompra(Chave(81))))};
  }));
  auto r = svc_->NfeEntradaConsultaNota(Org(), {});
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << r.status();
  // The batch ended at 9. This differs from a note whose authority is merely unknown, which is
  // passed over while the cursor goes on: here nothing could be checked, so the batch has to come
  // again once the authorities are configured.
  EXPECT_EQ(Cfg().dfe().nfe_config().entrada_nsu(), 0);
  EXPECT_TRUE(Gravadas().empty());
}

TEST_F(EntradaTest, NfeEntradaDistribuicaoImportsManifestedNotes) {
  std::vector<std::string> chaves;
  // Two more than the twenty that one call takes, so that a remainder is left for the second call.
  for (int i = 0; i < 22; ++i) {
    Nfe m;
    m.set_id(absl::StrFormat("m%02d", i));  // the newest ids are taken first
    m.set_chave(Chave(100 + i));
    m.set_situacao("MANIFESTADA");
    Guarda(m);
    chaves.push_back(m.chave());
  }
  // The note with id m21, the highest, so it is certain to be among the twenty tried first.
  const std::string indisponivel = chaves[21];
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [](const RequisicaoRecebida& r) { return Evento(135, r); },
      [&](const RequisicaoRecebida& r) {
        const std::string chave = Campo(r.Corpo, "chNFe");
        // A query without a key is the distribution by NSU, which has nothing new. All the notes
        // returned below therefore come from the import by key.
        if (chave.empty()) return RespostaSimulada{200, RetornoDistribuicao(137, 0, 0)};
        if (chave == indisponivel) {
          return RespostaSimulada{
              200, RetornoDistribuicao(632, 0, 0, "",
                                       "Rejeicao: a NF-e nao esta mais disponivel para download")};
        }
        return RespostaSimulada{
            200,
            RetornoDistribuicao(138, 0, 0, DocZip(1, "procNFe_v4.00.xsd", NotaDeCompra(chave)))};
      }));
  auto r = svc_->NfeEntradaConsultaNota(Org(), {});
  ASSERT_TRUE(r.ok()) << r.status();
  // The first call takes m21 down to m02: nineteen imported and one that the authority no longer
  // has, leaving m00 and m01 waiting.
  EXPECT_EQ(r->nfelist_size(), 19) << "twenty tried in one call, one no longer offered";
  std::map<std::string, int> porSituacao;
  for (auto& n : Gravadas()) ++porSituacao[n.situacao()];
  EXPECT_EQ(porSituacao["MANIFESTADA"], 2);
  EXPECT_EQ(porSituacao["INDISPONIVEL SEFAZ"], 1);
  r = svc_->NfeEntradaConsultaNota(Org(), {});
  ASSERT_TRUE(r.ok()) << r.status();
  porSituacao.clear();
  for (auto& n : Gravadas()) ++porSituacao[n.situacao()];
  EXPECT_EQ(porSituacao["MANIFESTADA"], 0);
  EXPECT_EQ(porSituacao["INDISPONIVEL SEFAZ"], 1);
  // Nineteen from the first call and two from the second. The unavailable note left "MANIFESTADA",
  // so it takes no place among the twenty tried in later calls.
  EXPECT_EQ(porSituacao["PENDENTE"], 21);
}

// ---------------------------------------------------------- situation query

TEST_F(EntradaTest, NfeEntradaConsultaSituacaoAppliesCancellationOnce) {
  const std::string chave = Chave(80);
  Nfe n;
  n.set_chave(chave);
  n.set_situacao("PENDENTE");
  n = Guarda(n);
  Nfe aceita;
  aceita.set_chave(Chave(81));
  aceita.set_situacao("ACEITA");
  aceita = Guarda(aceita);
  // Each answer repeats the same two events for whatever key is asked, a correction letter and a
  // cancellation, so a second query would double the records if the service did not recognise
  // them.
  sefaz_->Responde(dfecomponent::testing::PorServico(nullptr, [](const RequisicaoRecebida& r) {
    const std::string k = Campo(r.Corpo, "chNFe");
    return RespostaSimulada{
        200, RetornoDistribuicao(
                 138, 0, 0,
                 DocZip(1, "resEvento_v1.01.xsd",
                        dfecomponent::testing::ResumoEvento(k, "110110", "P-CC", "Carta")) +
                     DocZip(2, "resEvento_v1.01.xsd",
                            dfecomponent::testing::ResumoEvento(k, "110111", "P-CANC",
                                                                "Cancelamento")))};
  }));
  // The rows run in order over the same notes. The first query cancels the note, the second finds
  // it cancelled and asks nothing, and the third asks again because it is forced. An accepted note
  // is never moved to "CANCELADA"; the user is told to undo the acceptance, which reverses
  // payables and stock.
  struct Caso {
    std::string id;
    bool forcar;
    bool consultado;
    std::string situacao, mensagem;
  } casos[] = {
      {n.id(), false, true, "CANCELADA",
       "Essa nota foi cancelada pelo emitente e a situação dela no sistema passou a ser "
       "CANCELADA."},
      {n.id(), false, false, "CANCELADA", ""},
      {n.id(), true, true, "CANCELADA",
       "Essa nota foi cancelada pelo emitente e a situação dela no sistema passou a ser "
       "CANCELADA."},
      {aceita.id(), false, true, "ACEITA",
       "Essa nota foi cancelada pelo emitente e já está ACEITA no sistema. Desfaça o aceite para "
       "estornar as contas a pagar e a entrada no estoque."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.id + (c.forcar ? " forçada" : ""));
    const size_t antes = sefaz_->Recebidas().size();
    ::nfe::NfeEntradaConsultaSituacaoRequest q;
    q.set_id(c.id);
    q.set_forcar(c.forcar);
    auto r = svc_->NfeEntradaConsultaSituacao(Org(), q);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->consultado(), c.consultado);
    // Exactly one request when the authority is consulted and none otherwise.
    EXPECT_EQ(sefaz_->Recebidas().size(), antes + (c.consultado ? 1 : 0));
    // The flag tells what this query learned from the authority. In the second row it is false
    // although the note is already cancelled.
    EXPECT_EQ(r->cancelada(), c.consultado);
    EXPECT_EQ(r->mensagem(), c.mensagem);
    EXPECT_EQ(r->nfe().situacao(), c.situacao);
    EXPECT_EQ(r->nfe().eventos_size(), 2) << "each event recorded once";
  }
  ::nfe::NfeEntradaConsultaSituacaoRequest q;
  q.set_id("nao-existe");
  EXPECT_EQ(svc_->NfeEntradaConsultaSituacao(Org(), q).status().message(),
            "Nota de entrada não encontrada");
  q.clear_id();
  EXPECT_EQ(svc_->NfeEntradaConsultaSituacao(Org(), q).status().message(),
            "id nao passado por parametro");
}

// ------------------------------------------------------------------ jobs

TEST_F(EntradaTest, NfeEntradaJobsAskOnlyCompaniesThatWantIt) {
  // 45 companies: three batches; only "1" searches automatically with a
  // valid certificate.
  std::vector<Organizacao> orgs;
  for (int i = 1; i <= 45; ++i) orgs.push_back({std::to_string(i), "EMPRESA " + std::to_string(i)});
  {
    auto base = Cfg();
    auto sem = base;
    sem.mutable_dfe()->mutable_nfe_config()->set_entrada_busca_automatica(false);
    auto semCert = base;
    semCert.mutable_dfe()->clear_certificado();
    auto vencido = base;
    EXPECT_TRUE(TimeUtil::FromString(
        "2020-01-01T00:00:00Z", vencido.mutable_dfe()->mutable_certificado()->mutable_validade()));
    // All the others get the configuration that does not search. Numbers 3 and 4 are replaced
    // afterwards, so they do want the search and are stopped by their certificate alone.
    for (int i = 2; i <= 45; ++i) cfgs_[std::to_string(i)] = sem;
    cfgs_["3"] = semCert;
    cfgs_["4"] = vencido;
  }
  // "simultaneas" is how many configuration reads are running now, and "pico" the highest value it
  // reached.
  std::atomic<int> simultaneas{0}, pico{0}, listadas{0};
  d_.organizacoes = [&](const Context& ctx) -> absl::StatusOr<std::vector<Organizacao>> {
    // The job is started below with a plain context, so the mark of an internal request must have
    // been added by the service before it lists the companies.
    EXPECT_TRUE(models::IsInternalRequest(ctx, d_.tokenInterno));
    ++listadas;
    return orgs;
  };
  // Set before Recria, because the service marks its requests with the token in its own copy of
  // the dependencies.
  d_.tokenInterno = models::TokenInterno("segredo-interno");
  std::vector<AvisoDeEntradas> avisos;
  d_.notifica = [&](const Context&, const AvisoDeEntradas& a) {
    std::lock_guard l(mu_);
    avisos.push_back(a);
    return absl::OkStatus();
  };
  // Keeps the reader that was there, and the new one captures it by value. Calling d_.config from
  // inside the new function would make it call itself without end.
  auto ler = d_.config;
  d_.config = [&, ler](const Context& ctx) {
    const int agora = ++simultaneas;
    int p = pico;
    // Raises the peak without a lock. When the exchange fails, p receives the current peak and the
    // comparison is made again, so the loop ends as soon as some thread has stored a value at
    // least as high.
    while (agora > p && !pico.compare_exchange_weak(p, agora)) {
    }
    // Gives the other threads a chance to come in while this read is still counted.
    std::this_thread::yield();
    auto c = ler(ctx);
    --simultaneas;
    return c;
  };
  Recria();
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [](const RequisicaoRecebida& r) { return Evento(135, r); },
      [&](const RequisicaoRecebida&) {
        return RespostaSimulada{
            200, RetornoDistribuicao(138, 1, 1,
                                     DocZip(1, "procNFe_v4.00.xsd", NotaDeCompra(Chave(90))))};
      }));
  ASSERT_TRUE(svc_->ImportaEntradaTodasEmpresas(Context()).ok());
  // Twenty companies at a time at most: the 45 go as 20, 20 and 5. It is an upper limit only, so
  // the check does not depend on how the threads happen to be scheduled.
  EXPECT_LE(pico.load(), 20);
  const auto pedidos = Recebidas("Distribuicao");
  EXPECT_GE(pedidos.size(), 1u);
  ASSERT_EQ(avisos.size(), 1u) << "only the company that searches";
  EXPECT_EQ(avisos[0].org, "1");
  EXPECT_EQ(avisos[0].tipo, "fiscal.nfe_entrada.importada");
  EXPECT_EQ(avisos[0].titulo, "Nota de entrada baixada da SEFAZ");
  // The number and the total come from the XML (nNF 123, vNF 25), the total written with a decimal
  // comma.
  EXPECT_EQ(avisos[0].corpo, "NF 123 de FORNECEDOR LTDA · R$ 25,00");
  EXPECT_TRUE(absl::StartsWith(avisos[0].url, "/nfeentrada?id="));

  // The callback returns this variable by reference, so the service sees an empty list without
  // being built again.
  orgs.clear();
  const auto jobs = GetJobs(svc_);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].Name, "dfe_nfe_entrada_auto_importacao");
  EXPECT_EQ(jobs[1].Name, "dfe_nfe_entrada_importa_manifestadas");
  // The two jobs treat an empty list differently: for the import it is an error, for the
  // manifested notes a run with nothing to do.
  EXPECT_EQ(jobs[0].Execute(Context()).message(),
            "importação de entradas interrompida: Nenhuma org ativa foi encontrada.");
  EXPECT_TRUE(jobs[1].Execute(Context()).ok()) << "no company: nothing to do";
}

// A run started from one company's request walks every company, each in
// its own organisation: none reads the caller's records under another's name.
TEST_F(EntradaTest, NfeEntradaJobsReadEachCompanyInItsOwnOrganisation) {
  d_.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<Organizacao>> {
    return std::vector<Organizacao>{{"a", "EMPRESA A"}, {"b", "EMPRESA B"}};
  };
  // A multiset, so that a company read twice would show. The empty configuration returned does not
  // ask for the search, so the import reads each company once and goes no further.
  std::multiset<std::string> lidas;
  d_.config = [&](const Context& ctx) -> absl::StatusOr<::config::Config> {
    std::lock_guard l(mu_);
    // Read through the models helper, because the jobs put each company in the context as an
    // organisation and not as the plain "org" text the fixture uses.
    lidas.insert(models::GetOrgFromContext(ctx).id());
    return ::config::Config();
  };
  Recria();
  ::org::Org chamador;
  chamador.set_id("a");
  const Context daA = models::SetOrgInContext(Context(), &chamador);
  ASSERT_TRUE(svc_->ImportaEntradaTodasEmpresas(daA).ok());
  // The caller is organisation "a". If its context leaked into the run, "b" would be absent and
  // "a" would appear twice.
  EXPECT_EQ(lidas, (std::multiset<std::string>{"a", "b"}));
  lidas.clear();
  ASSERT_TRUE(svc_->ImportaNotasManifestadasTodasEmpresas(daA).ok());
  for (const auto& org : lidas) EXPECT_NE(org, "") << "each read names its company";
}

TEST_F(EntradaTest, NfeEntradaJobsNotificationTexts) {
  std::vector<AvisoDeEntradas> avisos;
  d_.notifica = [&](const Context&, const AvisoDeEntradas& a) {
    avisos.push_back(a);
    return absl::OkStatus();
  };
  Recria();
  Nfe uma;
  uma.set_id("n1");
  uma.set_numero(123);
  uma.set_total(1234.5);
  uma.mutable_pessoa()->set_nome("FORNECEDOR LTDA");
  // No notes, no notice: a run that imported nothing must not disturb anybody.
  svc_->NotificaEntradasImportadas(Org(), "1", {});
  EXPECT_TRUE(avisos.empty());
  svc_->NotificaEntradasImportadas(Org(), "1", {uma});
  // With more than one note the text gives the count and the sum, 3 x 1234.50 = 3703.50, and the
  // link goes to the list, since no single id would do.
  svc_->NotificaEntradasImportadas(Org(), "1", {uma, uma, uma});
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0].corpo, "NF 123 de FORNECEDOR LTDA · R$ 1.234,50");
  EXPECT_EQ(avisos[0].url, "/nfeentrada?id=n1");
  EXPECT_EQ(avisos[0].rotulo, "Abrir notas de entrada");
  EXPECT_EQ(avisos[1].titulo, "3 notas de entrada baixadas da SEFAZ");
  EXPECT_EQ(avisos[1].corpo,
            "Somam R$ 3.703,50. Confira e faça o aceite para dar entrada no estoque.");
  EXPECT_EQ(avisos[1].url, "/nfeentrada");
}

// The plain routes start runs over every company: the admin token or an
// internal call only.
TEST_F(EntradaTest, NfeEntradaJobsRoutesNeedTheAdmin) {
  d_.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<Organizacao>> {
    return std::vector<Organizacao>{};
  };
  Recria();
  auto servicos = NewServices(svc_, "token-admin");
  app::App a = servicos->GetApp();
  // One route per job. The test uses the second, whose run over no company succeeds, so a 200
  // depends only on the token.
  ASSERT_EQ(a.Routers.size(), 2u);
  struct Caso {
    std::string token;
    int status;
  } casos[] = {{"", 403}, {"outro", 403}, {"token-admin", 200}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.token);
    api::HttpRequest req;
    req.method = "POST";
    req.SetTarget(a.Routers[1].Path);
    // The first row sends no header at all, so both an absent and a wrong token are seen to answer
    // 403.
    if (!c.token.empty()) req.headers.emplace_back("Token", c.token);
    api::RecordingResponseWriter w;
    a.Routers[1].Handler(w, req, {});
    EXPECT_EQ(w.status(), c.status) << w.body();
    // The body is a JSON string, so the quotes belong to the text compared.
    if (c.status == 200)
      EXPECT_EQ(w.body(),
                "\"Processo de importacao de notas manifestadas processaod com sucesso\"");
  }
}

// A neighbour the host did not give answers a failed precondition naming
// it, never a call through nothing.
TEST_F(EntradaTest, NfeEntradaVizinhosAusentes) {
  // Every callback stays empty except those with a default, the clock and the wait. The note
  // service keeps its own reader of the configuration, so the note can still be found and each
  // operation gets as far as the neighbour it lacks.
  svc_ = std::make_shared<ServicoEntrada>(notas_, DependenciasEntrada{});
  Nfe n;
  n.set_chave(Chave(99));
  n = Guarda(n);
  ::nfe::NfeEntradaCienciaOperacaoRequest ciencia;
  ciencia.set_id(n.id());
  ::nfe::NfeEntradaImportaPelaChaveRequest chave;
  chave.set_chave(n.chave());
  ::nfe::NfeEntradaConsultaSituacaoRequest situacao;
  situacao.set_id(n.id());
  ::nfe::NfeEntradaImportaImagemRequest foto;
  // One byte and an accepted type are enough to pass the photo's own checks, so the refusal comes
  // from the AI that is not there.
  foto.set_imagem("x");
  foto.set_mime_type("image/png");
  // All the operations run while this list is being built; the loop only compares their results.
  const std::vector<std::pair<std::string, absl::Status>> casos = {
      {"xml", ImportaXml(NotaDeCompra(Chave(98))).status()},
      {"ciência", svc_->NfeEntradaCienciaOperacao(Org(), ciencia).status()},
      {"chave", svc_->NfeEntradaImportaPelaChave(Org(), chave).status()},
      {"situação", svc_->NfeEntradaConsultaSituacao(Org(), situacao).status()},
      {"distribuição", svc_->NfeEntradaConsultaNota(Org(), {}).status()},
      {"foto", svc_->NfeEntradaImportaImagem(Org(), foto).status()},
      {"empresas", svc_->ImportaEntradaTodasEmpresas(Org())},
      {"manifestadas", svc_->ImportaNotasManifestadasTodasEmpresas(Org())},
  };
  for (const auto& [nome, st] : casos) {
    SCOPED_TRACE(nome);
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition) << st;
  }
  // None of the operations reached the network before noticing what it lacked.
  EXPECT_TRUE(sefaz_->Recebidas().empty());
}

// ------------------------------------------------------------------ credits

TEST_F(EntradaTest, CreditosDasNotasReferenciadas) {
  auto item = [](const std::string& produto, double qtd, double ibs, double cbs) {
    ::nfe::ItemModel i;
    i.set_produto_id(produto);
    i.set_quantidade(qtd);
    auto* g = i.mutable_impostos()->mutable_ibscbs();
    g->set_valor_ibs(ibs);
    g->mutable_cbs()->set_valor(cbs);
    return i;
  };
  // A purchase of 10 units of p1 with 5.00 of IBS and 9.00 of CBS. Product p2 is in two items, so
  // there is no telling which of them a later note refers to.
  Nfe compra;
  compra.set_chave(Chave(95));
  *compra.add_produtos() = item("p1", 10, 5, 9);
  *compra.add_produtos() = item("p2", 1, 1, 1);
  *compra.add_produtos() = item("p2", 1, 1, 1);
  Guarda(compra);
  Nfe debito;
  debito.set_finalidade_emissao("deb");
  debito.set_tipo_nota_debito("07");
  debito.add_referencias()->set_chave(Chave(95));
  auto creditos = CreditosDasNotasReferenciadas(Org(), notas_.get(), debito);
  ASSERT_TRUE(creditos.ok()) << creditos.status();
  // For p1 the new item has 4 of the 10 units, so it gets 4/10 of 5.00 = 2.00 and 4/10 of 9.00 =
  // 3.60. In the last row the user typed 7.50 of IBS; nothing is computed then, so the CBS stays 0
  // and is not filled in beside a typed value.
  struct Caso {
    std::string produto;
    double qtd;
    double digitadoIbs;
    double ibs, cbs;
  } casos[] = {
      {"p1", 4, 0, 2.00, 3.60},  // in proportion
      {"p2", 1, 0, 0, 0},        // ambiguous: two items of the product
      {"p3", 1, 0, 0, 0},        // not in the referenced notes
      {"p1", 4, 7.5, 7.5, 0},    // typed by the user: kept
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.produto);
    auto i = item(c.produto, c.qtd, 0, 0);
    if (c.digitadoIbs > 0)
      i.mutable_impostos()->mutable_ibscbs()->mutable_estorno_credito()->set_valor_ibs(
          c.digitadoIbs);
    auto it = creditos->find(c.produto);
    // A product that is not in the referenced notes is passed as a null credit, and the item is
    // left without a reversal.
    AplicaEstornoCredito(i, it == creditos->end() ? nullptr : &it->second);
    EXPECT_DOUBLE_EQ(i.impostos().ibscbs().estorno_credito().valor_ibs(), c.ibs);
    EXPECT_DOUBLE_EQ(i.impostos().ibscbs().estorno_credito().valor_cbs(), c.cbs);
  }
  // Without the instance a note that references keys cannot be read; one
  // that references none needs nothing.
  auto sem = CreditosDasNotasReferenciadas(Org(), nullptr, debito);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(sem.status().message(), "serviço de nota de entrada não inicializado");
  // The need for the instance depends on the note: with no reference there is nothing to read, so
  // its absence is no error.
  EXPECT_TRUE(CreditosDasNotasReferenciadas(Org(), nullptr, Nfe()).ok());
  nfe::Passos padrao;
  // A note service nobody has wired answers the same sentence, so callers see one error for both
  // cases.
  EXPECT_EQ(padrao.CreditosDasNotasReferenciadas(Org(), debito).status().message(),
            "serviço de nota de entrada não inicializado");
  // Wired into the note service's slot.
  LigaCreditos(*notas_, notas_);
  // The slot reads the credits once for the note and returns a function to be applied to each item
  // added. For 4 units of p1 it must give the same 3.60 as the direct call.
  auto aplica = notas_->passos().CreditosDasNotasReferenciadas(Org(), debito);
  ASSERT_TRUE(aplica.ok() && *aplica);
  auto i = item("p1", 4, 0, 0);
  (*aplica)(i);
  EXPECT_DOUBLE_EQ(i.impostos().ibscbs().estorno_credito().valor_cbs(), 3.60);
}

// ------------------------------------------------------------------ photo

TEST_F(EntradaTest, NfeEntradaFotoChecksAndReadsTheReceipt) {
  std::string resposta;
  std::vector<PerguntaIa> perguntas;
  d_.ia = [&](const Context&, const PerguntaIa& p) -> absl::StatusOr<std::string> {
    // Every question is kept, so the end of the receipt case can check what was sent to the AI.
    // The answer is whatever the helper below has just set.
    perguntas.push_back(p);
    return resposta;
  };
  Recria();
  auto foto = [&](std::string imagem, std::string tipo, std::string lido) {
    resposta = std::move(lido);
    ::nfe::NfeEntradaImportaImagemRequest r;
    r.set_imagem(std::move(imagem));
    r.set_mime_type(std::move(tipo));
    // The blanks are there to be removed: the question must go out with "ia-1".
    r.set_ai_integration_id("  ia-1 ");
    return svc_->NfeEntradaImportaImagem(Org(), r);
  };
  // Model 65 with emission type 9. The model sends it down the receipt's road, and the 9 becomes
  // the "cont" checked on the note.
  const std::string nfce = Chave(200, "65", "9");
  const std::string k43 = nfce.substr(0, 43);
  // The correct last digit plus one, modulo 10, is certain to differ from it, so the key has 44
  // digits and fails only on its check digit.
  const std::string errada = k43 + std::to_string((nfce[43] - '0' + 1) % 10);
  const std::string cte = Chave(201, "57");
  // The rows follow the order of the checks, each passing those before it: the photo's presence,
  // size and type, then the key's length, check digit and model, then the date and the items. The
  // large photo is one byte over 5 x 1024 x 1024.
  struct Caso {
    std::string nome, imagem, tipo, lido, texto;
  } casos[] = {
      {"sem foto", "", "image/png", "{}", "Envie a foto da nota."},
      {"grande", std::string(5242881, 'x'), "image/png", "{}",
       "A foto passa de 5 MB. Envie uma foto menor."},
      {"não é imagem", "x", "application/pdf", "{}", "Envie uma imagem (JPEG, PNG ou WebP)."},
      {"43 dígitos", "x", "image/heic", json{{"chave", k43}}.dump(),
       "A chave de acesso não foi lida na foto. Fotografe a nota inteira, com os 44 números da "
       "chave nítidos."},
      {"dígito errado", "x", "image/png", json{{"chave", errada}}.dump(),
       "A chave de acesso lida na foto não confere. Tire outra foto com a chave nítida ou digite "
       "a chave em Importar pela chave."},
      {"CT-e", "x", "image/png", json{{"chave", cte}}.dump(),
       "A foto é de um documento modelo 57. Pela foto entram NF-e e NFC-e."},
      {"data", "x", "image/png", json{{"chave", nfce}, {"emissao", "10/12/2026"}}.dump(),
       "A data de emissão não foi lida na foto ou não confere com a chave de acesso. Tire outra "
       "foto com a data nítida."},
      {"sem itens", "x", "image/png",
       json{{"chave", nfce}, {"emissao", "2026-12-10"}, {"itens", json::array()}}.dump(),
       "Os itens do cupom não foram lidos. Tire outra foto com a lista de itens nítida."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The object arrives with prose around it, as a model may write it, so the service has to find
    // the JSON inside the answer.
    auto r = foto(c.imagem, c.tipo, "Aqui está: " + c.lido + " fim");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), c.texto);
  }
  EXPECT_TRUE(Gravadas().empty()) << "a refused photo leaves nothing behind";

  // A receipt: items checked, totals compared, warnings in order.
  const json cupom = {{"chave", nfce.substr(0, 10) + " " + nfce.substr(10)},
                      {"emitente", ""},
                      {"emissao", "2026-12-10 09:30:00"},
                      {"desconto", "3,00"},
                      {"total", 100.10},
                      {"itens",
                       {{{"codigo", ""},
                         {"descricao", "ARROZ"},
                         {"gtin", "7891000100103"},
                         {"quantidade", 2},
                         {"valor_unitario", 3.5},
                         {"valor_total", 0},
                         {"desconto", 0.5}},
                        {{"descricao", ""}, {"quantidade", 1}, {"valor_total", 5}},
                        {{"codigo", "F1"},
                         {"descricao", "FEIJAO"},
                         {"gtin", "123"},
                         {"quantidade", 3},
                         {"valor_total", 10},
                         {"desconto", "0,50"}},
                        {{"descricao", "CAFE"}, {"quantidade", 0}, {"valor_total", 9}}}}};
  auto r = foto("x", "image/jpeg", cupom.dump());
  ASSERT_TRUE(r.ok()) << r.status();
  const Nfe& n = r->nfe();
  EXPECT_EQ(n.situacao(), "PENDENTE");
  EXPECT_EQ(n.chave(), nfce);
  EXPECT_EQ(n.forma_emissao(), "cont");
  EXPECT_EQ(n.pessoa().cpfcnpj(), kCnpjFornecedor);
  EXPECT_EQ(n.pessoa().enduf(), "SP");
  ASSERT_EQ(n.produtos_size(), 2);
  // The line total was read as 0, so it is computed as 2 x 3.5 = 7. Conversely, the third line has
  // a total of 10 for 3 units and no unit price, which gives 3.3333.
  EXPECT_DOUBLE_EQ(n.produtos(0).total(), 7);
  // The receipt shows no product code for this line, so its GTIN takes the place of one.
  EXPECT_EQ(n.produtos(0).codigo(), "7891000100103");
  EXPECT_DOUBLE_EQ(n.produtos(1).valor_unitario(), 3.3333);
  EXPECT_EQ(n.produtos(1).codigo_ean(), "") << "an invalid GTIN is not stored";
  EXPECT_EQ(n.produtos(1).cfop(), "1102");
  EXPECT_DOUBLE_EQ(n.desconto_valor(), 3);
  // 7 + 10 = 17, less the receipt's discount of 3.00. The 0.50 on each line is not taken off a
  // second time.
  EXPECT_DOUBLE_EQ(n.total(), 14);
  // The order is fixed: first the lines left out, numbered as on the receipt, then the difference
  // in the total, then the issuer's name. The receipt is still stored, since these are matters for
  // the person who accepts the note.
  ASSERT_EQ(r->avisos_size(), 4);
  EXPECT_EQ(r->avisos(0),
            "O item 2 () ficou de fora: a descrição, a quantidade ou o valor não foi lido.");
  EXPECT_EQ(r->avisos(1),
            "O item 4 (CAFE) ficou de fora: a descrição, a quantidade ou o valor não foi lido.");
  EXPECT_EQ(r->avisos(2),
            "A soma dos itens lidos (R$ 14,00) não bate com o total do cupom (R$ 100,10). Confira "
            "os itens no aceite.");
  EXPECT_EQ(r->avisos(3), "O nome do emitente não foi lido. Confira o fornecedor no aceite.");
  ASSERT_FALSE(perguntas.empty());
  EXPECT_EQ(perguntas.back().funcao, "ai.document.read");
  EXPECT_EQ(perguntas.back().integracao, "ia-1");
  EXPECT_EQ(perguntas.back().mensagem, "Leia a nota da foto.");
  EXPECT_EQ(perguntas.back().anexoTipo, "image/jpeg");

  // An NF-e's DANFE: imported by key, the items read ignored.
  const std::string nfe55 = Chave(202);
  sefaz_->Responde(dfecomponent::testing::PorServico(
      [](const RequisicaoRecebida& q) { return Evento(135, q); },
      [&](const RequisicaoRecebida&) {
        return RespostaSimulada{
            200,
            RetornoDistribuicao(138, 0, 0, DocZip(1, "procNFe_v4.00.xsd", NotaDeCompra(nfe55)))};
      }));
  // Exactly 5242880 bytes, the largest photo allowed. With a key of model 55 the photo serves only
  // to give the key, and the note comes from the authority's XML.
  r = foto(std::string(5242880, 'x'), "image/png",
           json{{"chave", nfe55}, {"itens", {{{"descricao", "X"}, {"quantidade", 1}}}}}.dump());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->nfe().chave(), nfe55);
  EXPECT_EQ(r->avisos_size(), 0);
  // The name comes from the XML's item and not from the "X" the AI read, which is also why there
  // are no warnings.
  EXPECT_EQ(r->nfe().produtos(0).produto_nome_nfe().empty(), false);
}

}  // namespace
}  // namespace dv::nfeentrada

// ------------------------------------------------ the import's item seam

namespace dv::nfeentrada {
namespace {

// The import runs its item pipeline over the catalogue: the item links by
// its GTIN, its boxes of the tax unit give the factor, and the cost is per
// product unit.
TEST_F(EntradaTest, ImportLinksFactorsAndCostsTheItems) {
  // A catalogue in memory with one product whose GTIN is the one put in the XML below. Its margin
  // of 50 and its price of 3.49 feed the checks on the selling price.
  teste::CatalogoEmMemoria cat;
  auto lata = teste::Produto("lata", "REFRIGERANTE LATA", "7891234567895");
  lata.set_un("UN");
  lata.set_margemlucro(50);
  lata.set_valorunitario(3.49);
  cat.produtos = {lata};
  auto server = nfe::NewNfeServer(kNfeEntradaService, store_);
  ASSERT_TRUE(server.ok()) << server.status();
  nfe::Dependencias deps;
  deps.Config = [this](const Context& ctx) { return LeConfig(ctx); };
  deps.Cadastros = cat.Clientes();
  // The catalogue belongs to the note service's dependencies, which are handed over at
  // construction. Both services are therefore built again, in this order, so that svc_ does not go
  // on using the earlier one.
  notas_ = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store_}, deps,
                                          /*terminal=*/false);
  notas_->InstalaGanchos();
  Recria();
  // Starts from the unsigned note, because the three replacements below have to be made before the
  // supplier signs.
  std::string xml = NotaSemAssinatura(Chave(501));
  for (const auto& [de, para] : std::vector<std::pair<std::string, std::string>>{
           {"<cEAN>SEM GTIN</cEAN>", "<cEAN>7891234567895</cEAN>"},
           {"<uCom>UN</uCom><qCom>10</qCom>", "<uCom>CX</uCom><qCom>2</qCom>"},
           {"<qTrib>10</qTrib>", "<qTrib>24</qTrib>"}}) {
    // StrReplaceAll says nothing when it finds nothing. Without this check a change in the note's
    // text would leave the item as it was and the failure would appear far from its cause.
    ASSERT_TRUE(absl::StrContains(xml, de)) << de;
    xml = absl::StrReplaceAll(xml, {{de, para}});
  }
  auto nota = ImportaXml(dfecomponent::testing::AssinaComoEmitente(xml));
  ASSERT_TRUE(nota.ok()) << nota.status();
  const auto& item = nota->produtos(0);
  EXPECT_EQ(item.produto_id(), "lata");
  EXPECT_EQ(item.entrada_vinculado_por(), "Vinculado pelo código GTIN '7891234567895'");
  EXPECT_EQ(item.conversao_un(), "UN");
  // The item has 2 boxes in the commercial unit and 24 cans in the tax unit, so one box is 24 / 2
  // = 12 cans.
  EXPECT_DOUBLE_EQ(item.conversaofator(), 12);
  EXPECT_DOUBLE_EQ(item.vendaprecoavistaanterior(), 3.49);
  // 25.00 for 24 cans.
  EXPECT_NEAR(item.custo(), 1.04167, 1e-9);
  EXPECT_DOUBLE_EQ(item.margemlucro(), 50);
  // The cost of 25.00 / 24 is rounded to 1.04167; with the 50% margin that is 1.5625, stored as
  // 1.56. The old price of 3.49 is kept beside it for comparison.
  EXPECT_NEAR(item.vendaprecoavista(), 1.56, 1e-9);
  // As stored.
  auto gravadas = Gravadas();
  ASSERT_EQ(gravadas.size(), 1u);
  // The link must be in the stored note too, since the acceptance later reads it from there.
  EXPECT_EQ(gravadas[0].produtos(0).produto_id(), "lata");
}

// The store's key refuses a second note of the key, and the import answers
// as it does when its look-up finds the first: a pending one is replaced
// under its id, an accepted one refuses the import; nothing is stored twice.
TEST_F(EntradaTest, NfeEntradaImportacaoOverANoteTheKeyRefuses) {
  struct Caso {
    std::string org, situacao;
    absl::StatusCode codigo;
  } casos[] = {
      {"2", "PENDENTE", absl::StatusCode::kOk},
      {"3", "ACEITA", absl::StatusCode::kInvalidArgument},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.situacao);
    // Each row has an organisation of its own, so both can use the same key and each list holds
    // only that row's notes.
    cfgs_[c.org] = Cfg();
    const std::string chave = Chave(300);
    Nfe primeira;
    // A fixed id that no import would generate, so finding it afterwards proves which of the two
    // notes survived.
    primeira.set_id("da-outra-importacao");
    primeira.set_tipo("nfeentrada");
    primeira.set_chave(chave);
    primeira.set_situacao(c.situacao);
    // A second store over the same database and collection. What is written through it is seen by
    // Gravadas, which reads through the fixture's store.
    auto comChave = dao::sqlitejson::NewSQLDataBase(db_, kColecaoEntrada, Nfe::default_instance());
    // With the access key declared unique, the store itself turns down a second note of it. The
    // lock per key covers only imports made through one service, and this covers a writer outside
    // it.
    ASSERT_TRUE(comChave->DeclaraChaveUnica(nfe::ChaveDeAcesso()).ok());
    // The wrapper is given the other writer's note; no line here saves it, yet it must be in the
    // store at the end.
    auto store = std::make_shared<dao::testing::OutroEscritorNaFrente<Nfe>>(comChave, primeira);
    auto server = nfe::NewNfeServer(kNfeEntradaService, store);
    ASSERT_TRUE(server.ok()) << server.status();
    nfe::Dependencias deps;
    deps.Config = [this](const Context& ctx) { return LeConfig(ctx); };
    auto notas = std::make_shared<nfe::Service>(::nfe::TIPO_NFE_ENTRADA, *server, nfe::Dao2{store},
                                                deps, /*terminal=*/false);
    ServicoEntrada svc(notas, d_);
    ::nfe::NfeEntradaImportaXmlStringRequest r;
    r.set_xmlstring(NotaDeCompra(chave));
    auto n = svc.NfeEntradaImportaXmlString(Org(c.org), r);
    auto gravadas = Gravadas(c.org);
    // Checked before the status, as it must hold in both rows: the import neither adds a second
    // note nor removes the first.
    ASSERT_EQ(gravadas.size(), 1u);
    EXPECT_EQ(gravadas[0].id(), "da-outra-importacao");
    EXPECT_EQ(n.status().code(), c.codigo) << n.status();
    if (c.codigo == absl::StatusCode::kOk) {
      EXPECT_EQ(n->nfe().id(), "da-outra-importacao");
      // The first note was created without a supplier, so this name can only have come from the
      // imported XML.
      EXPECT_EQ(gravadas[0].pessoa().nome(), "FORNECEDOR LTDA") << "the import replaced it";
    } else {
      EXPECT_EQ(
          n.status().message(),
          absl::StrFormat("Já existe uma NF-e cadastrada com a chave '%s' e a mesma está 'ACEITA'.",
                          chave));
      EXPECT_EQ(gravadas[0].situacao(), "ACEITA");
    }
  }
}

}  // namespace
}  // namespace dv::nfeentrada
