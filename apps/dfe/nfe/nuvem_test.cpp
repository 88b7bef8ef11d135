// The cloud's road to the tax authority over a note store on disk, against
// the stand-in authority on loopback: emission and its answers, the silent
// authority and the contingency copy, the repeated-rejection guard, the
// metrics, the settlement of contingency notes and the cancellation by
// substitution.
#include "apps/dfe/nfe/nuvem.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/sefaz/testing/sefaz_fixture.h"
#include "apps/dfe/nfe/inutilizacao.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/metricas.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "apps/dfe/nfe/testing/sequencias.h"
#include "apps/eventbus/eventbus.h"
#include "base/metrics.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "gmock/gmock.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "gtest/gtest.h"
#include "pb/apps/dfe/nfe/nfe_server.h"

namespace dv::nfe {
namespace {

namespace fs = std::filesystem;
using dfecomponent::testing::Cenario;
using dfecomponent::testing::RequisicaoRecebida;
using dfecomponent::testing::RespostaNfe;
using dfecomponent::testing::RespostaSimulada;
using google::protobuf::util::TimeUtil;
using testing::Org;

// Spliced right after a root element's name and a space ("<retEnviNFe " + kNs), so it carries no
// blank of its own at either end; the text that follows it brings its own leading space.
const std::string kNs = R"(xmlns="http://www.portalfiscal.inf.br/nfe")";

// The SOAP action's last part ("NFeAutorizacao4").
std::string Acao(const RequisicaoRecebida& r) {
  // The handlers choose their answer by this name. With no slash in the header, rfind gives npos
  // and npos + 1 wraps to 0, so the whole header comes back instead of an out-of-range error.
  std::string acao = r.Cabecalho("SOAPAction");
  return acao.substr(acao.rfind('/') + 1);
}

// The access key and the digest of the note a lote carried.
std::string ChaveEnviada(const RequisicaoRecebida& r) {
  // Takes the first id in the body, which is enough for lotes of one note. A body without a
  // 44-digit "NFe" id gives an empty string, so an answer built from it would carry an empty
  // chNFe.
  std::smatch m;
  // The backslash before the last quote matters: without it the raw string would meet its closing
  // )" right after the group and end there. To the regex an escaped quote is just a quote.
  static const std::regex id(R"(Id="NFe(\d{44})\")");
  return std::regex_search(r.Corpo, m, id) ? m[1].str() : std::string();
}
// Reads the digest out of the signed XML as it was sent, so a later answer can quote the digest of
// that very document. Without a signature in the body the result is empty.
std::string DigestEnviado(const RequisicaoRecebida& r) {
  std::smatch m;
  static const std::regex dv(R"(<DigestValue>([^<]*)</DigestValue>)");
  return std::regex_search(r.Corpo, m, dv) ? m[1].str() : std::string();
}

// Builds the authority's verdict on one note. The protocol number and the receipt time are fixed,
// and tests compare against both: 135260000000042 and 09:15:02-03:00. The emission cases leave the
// digest at its default; the cases that query a note pass the digest really sent, because there it
// decides whether the stored note is the one authorised.
std::string Protocolo(const std::string& chave, int cstat, const std::string& motivo,
                      const std::string& digest = "YWJj") {
  return absl::StrCat(R"(<protNFe versao="4.00"><infProt><tpAmb>2</tpAmb>)",
                      "<verAplic>SP_NFCE_PL_009_V400</verAplic><chNFe>", chave,
                      "</chNFe><dhRecbto>2026-12-17T09:15:02-03:00</dhRecbto>",
                      "<nProt>135260000000042</nProt><digVal>", digest, "</digVal><cStat>", cstat,
                      "</cStat><xMotivo>", motivo, "</xMotivo></infProt></protNFe>");
}

// Two levels of status travel in one answer: this cStat speaks for the lote and the one inside
// dentro for the note. With dentro empty the answer has no protocol at all, which is how a whole
// lote is refused, as with 225.
std::string Lote(int cstat, const std::string& motivo, const std::string& dentro = "") {
  return absl::StrCat("<retEnviNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb>)",
                      "<verAplic>SP_NFCE_PL_009_V400</verAplic><cStat>", cstat, "</cStat><xMotivo>",
                      motivo,
                      "</xMotivo><cUF>35</cUF><dhRecbto>2026-12-17T09:15:01-03:00</dhRecbto>",
                      dentro, "</retEnviNFe>");
}

// The authority authorising every note it receives.
RespostaSimulada Autoriza(const RequisicaoRecebida& r) {
  // The key is copied from the request, so the same handler serves whatever note a test emits: 104
  // says the lote was processed, 100 inside it that the note was authorised.
  return {200,
          RespostaNfe(Acao(r), Lote(104, "Lote processado",
                                    Protocolo(ChaveEnviada(r), 100, "Autorizado o uso da NF-e")))};
}

// Every note rejected: item 1's NCM is unknown to the authority.
RespostaSimulada NcmInexistente(const RequisicaoRecebida& r) {
  // The lote itself is processed (104) and the refusal sits in the note's protocol (778). The
  // [nItem:1] mark is what the service later turns into the item's name and NCM.
  return {200,
          RespostaNfe(Acao(r), Lote(104, "Lote processado",
                                    Protocolo(ChaveEnviada(r), 778,
                                              "Rejeicao: Informado NCM inexistente [nItem:1]")))};
}

// The meter is global to the process and keeps counting across tests, so callers compare a value
// taken before with one taken after, not absolute numbers. A counter not yet created reads as 0.
// The labels select NFC-e in homologation, which is what Digitada builds.
int64_t Emissoes(const std::string& resultado) {
  const metrics::Counter* c = metrics::GlobalMeter().FindCounter(kMetricaEmissoes);
  return c == nullptr
             ? 0
             : c->Value(
                   {{"modelo", "nfce"}, {"ambiente", "homologacao"}, {"resultado", resultado}});
}

// Puts the cloud service over a real SQLite file and the loopback authority of SefazFixture. The
// lambdas handed to the services capture this and read cfg_ and adiante_ at each call, so a test
// may change those two at any time; a test that changes d_ builds nuvem_ again for the change to
// count.
class NuvemTest : public dfecomponent::testing::SefazFixture {
 protected:
  // The base fixture goes first, since config_ and the authority it provides are used below. The
  // silent-authority test also calls this by hand after TearDown, so it has to rebuild the state
  // from any earlier round and not count on running once per object.
  void SetUp() override {
    SefazFixture::SetUp();
    // The process id and the test's name in the path keep test processes that run side by side
    // from sharing one database.
    db_path_ = fs::temp_directory_path() /
               ("dv-nuvem-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    // A file left by a run that died before TearDown would bring its notes along, and Create of
    // the same ids would clash with them.
    fs::remove(db_path_);
    auto db = db::Sqlite::Open(db_path_.string());
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The default instance tells the store which message type to build; Le and Todas depend on it
    // when they cast what they get down to Nfe.
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoNfce, ::nfe::Nfe::default_instance());
    auto server = NewNfeServer(kNfceService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    // Kept as a member because the tests read the counters straight from it, to tell whether a
    // number was taken or given back.
    seq_ = std::make_shared<testing::SequenciasEmMemoria>();
    Dependencias deps;
    // Returns cfg_ as it stands at the moment of the call, which is why the company's fields can
    // be filled in after the service is built.
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
    deps.Sequencial = seq_;
    svc_ = std::make_shared<Service>(::nfe::TIPO_NFCE, *server, Dao2{store_}, deps,
                                     /*terminal=*/false);
    svc_->InstalaGanchos();

    cfg_.set_id("cfg1");
    cfg_.set_nome("LOJA UM LTDA");
    cfg_.set_cpf_cnpj("11222333000181");
    cfg_.set_ie("110042490114");
    cfg_.set_end_cep("01001000");
    cfg_.set_end_endereco("PRACA DA SE");
    cfg_.set_end_numero("100");
    cfg_.set_end_bairro("SE");
    cfg_.set_end_cidade("SAO PAULO");
    cfg_.set_end_cidade_codigo("3550308");
    cfg_.set_end_uf("SP");
    cfg_.set_telefone("1133334444");
    cfg_.mutable_dfe()->set_regime_tributario("SIMPLES");
    // Environment "h" and series 1 decide two names the tests look up: the sequence "nfce_h_1"
    // and, with the state SP, the health flag "SEFAZ_nfce_SP_h".
    cfg_.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
    cfg_.mutable_dfe()->mutable_nfce_config()->set_serie_padrao(1);
    cfg_.mutable_dfe()->mutable_nfce_config()->set_csc("CSC-DE-TESTE-0123456789");
    cfg_.mutable_dfe()->mutable_nfce_config()->set_token(1);
    auto* cert = cfg_.mutable_dfe()->mutable_certificado();
    cert->set_arquivo_nome("empresa.pfx");
    // Has to be the password of the certificate file the base fixture supplies as pfx_, or signing
    // could not open it.
    cert->set_senha(dfecomponent::testing::kSenhaDoCertificado);
    ASSERT_TRUE(TimeUtil::FromString("2099-01-01T00:00:00Z", cert->mutable_validade()));

    // The same function the inner service got, so both sides see one company configuration.
    d_.config = deps.Config;
    d_.sefaz = config_;
    // ServiceStatus depends on this value: a query that would go to production is refused before
    // it leaves the program.
    d_.sefaz->ambiente = "dev";
    d_.certificado = [](const Context&, std::string_view) -> absl::StatusOr<std::string> {
      return pfx_;
    };
    d_.saude = saude_;
    // The counter gets the same shifted clock as the service. With separate clocks, moving
    // adiante_ by an hour would not let the counted rejections expire.
    d_.rejeicoes = std::make_shared<ContadorEmMemoria>([this] { return absl::Now() + adiante_; });
    d_.agora = [this] { return absl::Now() + adiante_; };
    inutilizados_.clear();
    // Voiding is replaced by a recorder that succeeds without contacting the authority. The test
    // that needs real voiding installs ServicoDeInutilizacao here and builds nuvem_ again.
    d_.inutiliza = [this](const Context&, const ::nfe::Nfe& n, std::string_view j) {
      inutilizados_.emplace_back(n.numero(), std::string(j));
      return absl::OkStatus();
    };
    nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
    // The send limit is set by a free function and not per service, so the 300 ms of one test
    // would reach the next. It is put back here and again in TearDown.
    SetTimeoutEnvioLote(absl::ZeroDuration());
  }
  // Releases the service before the store and the database it works on, and leaves the base
  // fixture, which was set up first, for last. SetUp may run again on the same object afterwards.
  void TearDown() override {
    nuvem_.reset();
    store_.reset();
    db_.reset();
    fs::remove(db_path_);
    SetTimeoutEnvioLote(absl::ZeroDuration());
    SefazFixture::TearDown();
  }

  // An NFC-e being edited in homologation: one item of the Simples
  // Nacional, paid in cash.
  ::nfe::Nfe Digitada(const std::string& id = "n1", double preco = 10) {
    ::nfe::Nfe n;
    // Number and key are left unset, because giving them is the emission's work; a test that needs
    // a note already numbered sets them itself.
    n.set_id(id);
    n.set_tipo("nfce");
    n.set_tipo_ambiente("h");
    n.set_tipo_operacao("s");
    n.set_situacao("DIGITADA");
    n.set_forma_emissao("nor");
    n.set_finalidade_emissao("nor");
    n.set_serie(1);
    n.set_natureza_operacao("VENDA");
    auto* i = n.add_produtos();
    i->set_id("i1");
    i->set_codigo("7");
    i->set_produto_nome("AGUA MINERAL");
    i->set_un("UN");
    i->set_quantidade(1);
    i->set_valor_unitario(preco);
    // Quantity 1 makes unit price, subtotal, total and the payment below all equal to preco, so
    // the note balances at any price a test passes, such as the 11 of the repeated-rejection test.
    i->set_subtotal(preco);
    i->set_total(preco);
    i->set_ncm("22021000");
    i->set_cfop("5102");
    // Code 102 belongs to the Simples Nacional table and agrees with the "SIMPLES" regime in cfg_;
    // changing one without the other would leave the note inconsistent.
    i->mutable_impostos()->mutable_icms()->set_cst("102");
    i->mutable_impostos()->mutable_icms()->set_origem("0");
    i->mutable_impostos()->mutable_pis()->set_cst("49");
    i->mutable_impostos()->mutable_cofins()->set_cst("49");
    auto* p = n.add_pagamentos();
    p->set_formapagamentocodigo("01");
    p->set_formapagamentonome("DINHEIRO");
    p->set_valor(preco);
    return n;
  }
  // A fatal assertion inside a helper leaves the helper and not the test: a failed Create marks
  // the test failed, yet the lines after the call still run.
  void Guarda(const ::nfe::Nfe& n) { ASSERT_TRUE(store_->Create(Org(), n).ok()); }
  ::nfe::Nfe Le(const std::string& id) {
    // On an error or a missing note the caller gets an empty Nfe, so its comparisons fail with
    // readable values instead of following a null pointer.
    auto r = store_->Get(Org(), id);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() && *r ? static_cast<const ::nfe::Nfe&>(**r) : ::nfe::Nfe();
  }
  std::vector<::nfe::Nfe> Todas() {
    ::Filter f;
    // At most 100 notes come back, well above what any test here stores. A failed listing gives an
    // empty vector, which the callers' size checks then show.
    f.set_limit(100);
    auto r = store_->List(Org(), f);
    std::vector<::nfe::Nfe> out;
    if (r.ok())
      for (const auto& m : *r) out.push_back(static_cast<const ::nfe::Nfe&>(*m));
    return out;
  }
  absl::StatusOr<::nfe::EmitirNfeResponse> Emite(const std::string& id) {
    ::nfe::EmitirNfeRequest r;
    // Emission of a stored note by its id. The direct way, with the note inside the request and an
    // idempotency key, is exercised in RequestChecksAndKeyedEmission.
    r.set_id(id);
    return nuvem_->EmitirNfe(Org(), r);
  }
  // An edit that changes nothing brings a rejected note back to editing.
  void VoltaAEditar(const std::string& id) {
    ::nfe::Nfe n = Le(id);
    // Reads the note again before saving, so the rejection entries and whatever else the last
    // attempt stored are kept; only the situation changes.
    n.set_situacao("DIGITADA");
    ASSERT_TRUE(store_->Update(Org(), n, {}).ok());
  }
  // The value is the last number handed out, not the next: after the first authorised note both
  // numero and this are 1. A sequence that does not exist yet reads as 0.
  int64_t Sequencia() {
    auto it = seq_->registros.find("nfce_h_1");
    return it == seq_->registros.end() ? 0 : it->second.current_sequence();
  }

  fs::path db_path_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<testing::SequenciasEmMemoria> seq_;
  std::shared_ptr<Service> svc_;
  // Built with the fixture object and not in SetUp, so it is there before the services that share
  // it; tests read the online flag directly from it.
  std::shared_ptr<SaudeEmMemoria> saude_ = std::make_shared<SaudeEmMemoria>();
  ::config::Config cfg_;
  absl::Duration adiante_;  // how far the service's clock runs ahead
  // Kept after nuvem_ is built so that a test can change one dependency and build the service
  // again with the others as they were.
  DependenciasNuvem d_;
  std::unique_ptr<ServicoNuvem> nuvem_;
  std::vector<std::pair<int32_t, std::string>> inutilizados_;
};

// A stored note through each answer of the authority: authorised with its
// processed XML, refused by the schema (number and key released),
// authorised out of time (with the 150 entry), refused with the item named.
TEST_F(NuvemTest, EachAnswerOfTheAuthority) {
  // Each row gives the authority's answer and what must be left of the note: its situation, the
  // error returned and the code of its last rejection entry.
  struct Caso {
    std::string nome;
    std::function<std::string(const std::string& chave)> resposta;
    std::string situacao;
    std::string erro;      // part of the error; empty: none
    std::string rejeicao;  // cstat of the last rejection entry; empty: none
  };
  const std::vector<Caso> casos = {
      {"104/100",
       [](const std::string& k) {
         return Lote(104, "Lote processado", Protocolo(k, 100, "Autorizado"));
       },
       "AUTORIZADA", "", ""},
      {"225", [](const std::string&) { return Lote(225, "Rejeicao: Falha no Schema XML da NFe"); },
       "REJEITADA", "(cStat 225)", "225"},
      {"104/150",
       [](const std::string& k) {
         // 150 is an authorisation as well, so the call succeeds and the number stays taken, but
         // unlike 100 it leaves an entry behind that tells the note was authorised late.
         return Lote(104, "Lote processado", Protocolo(k, 150, "Autorizado fora de prazo"));
       },
       "AUTORIZADA", "", "150"},
      {"104/539 nItem",
       [](const std::string& k) {
         // The expected text shows two additions: nItem:1 becomes the name of the first item, and
         // code 778 appends that item's NCM, both read from the note and not from the answer.
         return Lote(104, "Lote processado",
                     Protocolo(k, 778, "Rejeicao: Informado NCM inexistente [nItem:1]"));
       },
       "REJEITADA", "[item 1: AGUA MINERAL] (NCM \"22021000\")", "778"},
  };
  // Three of the names start with "104", so the counter is what keeps the ids apart: n-1041,
  // n-2252, n-1043, n-1044. Cutting the name at three characters also keeps slashes and blanks out
  // of the id.
  int numero = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string id = "n-" + c.nome.substr(0, 3) + std::to_string(++numero);
    Guarda(Digitada(id));
    sefaz_->Responde([&](const RequisicaoRecebida& r) {
      return RespostaSimulada{200, RespostaNfe(Acao(r), c.resposta(ChaveEnviada(r)))};
    });
    // Taken in each round because the sequence goes on across them: 0 to 1 with the first
    // authorisation, still 1 after 225, 2 after 150, still 2 after 778.
    const int64_t antes = Sequencia();
    auto r = Emite(id);
    const ::nfe::Nfe n = Le(id);
    EXPECT_EQ(n.situacao(), c.situacao);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      EXPECT_EQ(r->situacao(), "AUTORIZADA");
      EXPECT_TRUE(absl::StartsWith(n.xml_autorizacao(), "<nfeProc")) << n.xml_autorizacao();
      EXPECT_TRUE(absl::StrContains(n.xml_autorizacao(), "<nProt>135260000000042</nProt>"));
      EXPECT_EQ(n.protocolo(), "135260000000042");
      // The stored instant is the protocol's 09:15:02-03:00, which is 12:15:02 UTC. The lote's own
      // time is one second earlier, so this also shows which of the two is kept.
      EXPECT_EQ(n.data_hora_autorizacao().seconds(),
                absl::ToUnixSeconds(absl::FromCivil(absl::CivilSecond(2026, 12, 17, 12, 15, 2),
                                                    absl::UTCTimeZone())));
      EXPECT_EQ(n.chave().size(), 44u);
      EXPECT_EQ(n.numero(), antes + 1);
      EXPECT_EQ(Sequencia(), antes + 1) << "the number is taken for good";
    } else {
      EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_TRUE(absl::StrContains(r.status().message(), c.erro)) << r.status();
      // Number and key are both cleared in the stored note, so the next attempt takes them afresh;
      // a key kept without its number would no longer describe the note.
      EXPECT_EQ(n.numero(), 0);
      EXPECT_EQ(n.chave(), "");
      EXPECT_EQ(Sequencia(), antes) << "a refused note gives its number back";
    }
    if (c.rejeicao.empty()) {
      EXPECT_EQ(n.rejeicoes_size(), 0);
    } else {
      // Looks at the last entry, as new ones are appended. The size check is fatal because the
      // index below would be -1 on an empty list.
      ASSERT_GT(n.rejeicoes_size(), 0);
      EXPECT_EQ(n.rejeicoes(n.rejeicoes_size() - 1).cstat(), c.rejeicao);
    }
  }
  // value_or(false) makes a flag that was never written fail the check, just like one that says
  // offline.
  EXPECT_TRUE(saude_->Get(Org(), "SEFAZ_nfce_SP_h")->value_or(false)) << "an answer sets it online";
}

// Without a readable company configuration nothing is numbered or sent.
TEST_F(NuvemTest, NoConfigurationNoNumber) {
  // One stored note serves all three rounds, as a refused attempt must leave it ready to be tried
  // again.
  Guarda(Digitada());
  for (auto config : std::vector<LeConfig>{
           nullptr,
           [](const Context&) -> absl::StatusOr<::config::Config> {
             return absl::UnavailableError("sem rede");
           },
           [](const Context&) -> absl::StatusOr<::config::Config> { return ::config::Config(); },
       }) {
    // Three ways of having no usable company: no function at all, a function that fails and one
    // that returns an empty configuration. All must end in the same message to the user, whatever
    // the cause underneath.
    d_.config = config;
    nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
    auto r = Emite("n1");
    EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(std::string(r.status().message()), kConfigureAEmissao);
  }
  EXPECT_EQ(Sequencia(), 0);
  // Together with the sequence still at 0 this shows the order of work: the configuration is read
  // before a number is taken and before a connection is made.
  EXPECT_TRUE(sefaz_->Recebidas().empty());
}

// The request's checks come before anything is read; a key already used
// answers its note's outcome without a new emission.
TEST_F(NuvemTest, RequestChecksAndKeyedEmission) {
  struct Caso {
    std::string id, chave;
    bool nota;
    std::string mensagem;
  };
  // No note "n1" is stored in this test. An InvalidArgument and not a NotFound therefore shows
  // that the combination of fields is judged before the store is consulted.
  const Caso casos[] = {
      {"n1", "", true, "Informe o id da nota gravada ou a nota a emitir, não os dois"},
      {"", "", false, "Informe o id da nota gravada ou a nota a emitir"},
      {"n1", "k1", false, "A chave de idempotência vale só para a emissão direta"},
  };
  for (const Caso& c : casos) {
    ::nfe::EmitirNfeRequest r;
    r.set_id(c.id);
    r.set_idempotency_key(c.chave);
    // Touching any field is enough to make the submessage present, and presence is what the check
    // looks at; the content does not matter here.
    if (c.nota) r.mutable_nota()->set_obs("x");
    auto out = nuvem_->EmitirNfe(Org(), r);
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInvalidArgument) << c.mensagem;
    EXPECT_EQ(out.status().message(), c.mensagem);
  }

  ::nfe::Nfe autorizada = Digitada("com-chave");
  // Stored by hand with a key, as if an earlier direct emission had succeeded and its answer had
  // been lost on the way to the caller.
  autorizada.set_situacao("AUTORIZADA");
  autorizada.set_numero(9);
  autorizada.set_protocolo("135260000000042");
  autorizada.set_idempotency_key("venda-1");
  Guarda(autorizada);
  ::nfe::Nfe rejeitada = Digitada("rejeitada");
  rejeitada.set_situacao("REJEITADA");
  // The second note ended in a rejection, so repeating its key must bring back that rejection and
  // not a fresh attempt.
  rejeitada.set_idempotency_key("venda-2");
  auto* rej = rejeitada.add_rejeicoes();
  rej->set_cstat("539");
  rej->set_mensagem("Rejeicao: Duplicidade de NF-e");
  Guarda(rejeitada);

  ::nfe::EmitirNfeRequest r;
  // The note in the request differs from the stored one on purpose: when the key is known, the
  // stored note answers and the new content is not used.
  r.mutable_nota()->set_obs("outra venda");
  r.set_idempotency_key("venda-1");
  auto repetida = nuvem_->EmitirNfe(Org(), r);
  ASSERT_TRUE(repetida.ok()) << repetida.status();
  EXPECT_EQ(repetida->id(), "com-chave");
  EXPECT_EQ(repetida->situacao(), "AUTORIZADA");
  r.set_idempotency_key("venda-2");
  auto recusada = nuvem_->EmitirNfe(Org(), r);
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StartsWith(recusada.status().message(), "Rejeitado pela SEFAZ"))
      << recusada.status();
  EXPECT_TRUE(sefaz_->Recebidas().empty());
  // Still the two notes stored above: neither repeated call wrote a third one.
  EXPECT_EQ(Todas().size(), 2u);
}

// A silent authority: the normal note stays pending with the reason, and a
// contingency copy with its own number and key is linked to it; the
// settlement then authorises the copy and cancels the normal note, which
// the authority had authorised all the same, by substitution.
TEST_F(NuvemTest, SilentAuthorityContingencyCopyAndSettlement) {
  // The send's limit covers connecting and the handshake as well: on a
  // loaded machine it can pass before the note is out, which is no case of a
  // silent authority. The case then starts over, on a fresh store and
  // authority, until the note reached it.
  absl::StatusOr<::nfe::EmitirNfeResponse> r;
  // Ten rounds at most. If the note never gets out in any of them, the loop ends and the check for
  // exactly one received request fails below.
  for (int vez = 0; vez < 10; ++vez) {
    if (vez > 0) {
      TearDown();
      SetUp();
    }
    Guarda(Digitada());
    // Has to come after SetUp, which puts the limit back to zero.
    SetTimeoutEnvioLote(absl::Milliseconds(300));
    sefaz_->Responde([](const RequisicaoRecebida&) {
      RespostaSimulada silencio;
      silencio.Silencio = true;
      return silencio;
    });
    r = Emite("n1");
    // Silence is not an error for the caller: the sale goes on in contingency, so the call
    // succeeds and answers with the copy.
    ASSERT_TRUE(r.ok()) << r.status();
    // The client gives up after 300 ms while the authority may still be busy with the connection;
    // waiting for it to settle keeps the count of received requests from being read too early.
    ASSERT_TRUE(sefaz_->EsperaQuieta(std::chrono::seconds(30)));
    if (!sefaz_->Recebidas().empty()) break;
  }
  // The normal note must keep the number and key it went out with. The authority may have
  // authorised it without the answer arriving, and the key is the only way to ask about it later.
  const ::nfe::Nfe normal = Le("n1");
  EXPECT_EQ(normal.situacao(), "PENDENTE");
  EXPECT_EQ(normal.forma_emissao(), "nor");
  EXPECT_EQ(normal.contingencia_motivo(), "SEFAZ NAO RESPONDEU");
  EXPECT_EQ(normal.numero(), 1);
  ASSERT_EQ(sefaz_->Recebidas().size(), 1u);
  const RequisicaoRecebida enviada = sefaz_->Recebidas().front();
  EXPECT_EQ(ChaveEnviada(enviada), normal.chave());

  ASSERT_EQ(Todas().size(), 2u);
  ::nfe::Nfe copia;
  // Exactly two notes exist at this point, so whichever is not "n1" is the copy; its id was chosen
  // by the service.
  for (const auto& n : Todas())
    if (n.id() != "n1") copia = n;
  EXPECT_EQ(r->id(), copia.id());
  EXPECT_EQ(copia.situacao(), "PENDENTE");
  EXPECT_EQ(copia.forma_emissao(), "cont");
  EXPECT_EQ(copia.contingencia_motivo(), "SEFAZ NAO RESPONDEU");
  EXPECT_EQ(copia.numero(), 2);
  EXPECT_EQ(copia.chave().size(), 44u);
  EXPECT_NE(copia.chave(), normal.chave());
  // Counting the key's parts, state 2, year and month 4, CNPJ 14, model 2, series 3 and number 9
  // make 34 digits, so index 34 is the form of emission, where 9 stands for offline NFC-e.
  EXPECT_EQ(copia.chave().substr(34, 1), "9") << "issued in offline contingency";
  // The link runs from the copy to the normal note by number and series, 1 and 1 here, not by id.
  EXPECT_EQ(copia.contingencia_nfe_numero_vinculada(), 1);
  EXPECT_EQ(copia.contingencia_nfe_serie_vinculada(), 1);
  EXPECT_EQ(Sequencia(), 2);
  EXPECT_FALSE(saude_->Get(Org(), "SEFAZ_nfce_SP_p")->value_or(true));

  // While the copy is pending the normal note is not touched.
  EXPECT_TRUE(nuvem_->AutorizaCancelaNotasVinculadas(Org()).ok());
  // Still the one request of the emission: until the copy is authorised, nobody asks about the
  // normal note, since cancelling it by substitution needs a valid note to take its place.
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);

  // The authority is back: the copy is authorised; the normal note turns
  // out authorised too and is cancelled by substitution.
  SetTimeoutEnvioLote(absl::ZeroDuration());
  // Quoted later in the answer to the query, so the authority's copy of the normal note matches
  // the stored one. Another digest would have it marked inconsistent instead, as
  // NotesLeftWithoutAnAnswerAreRecovered shows.
  const std::string digest = DigestEnviado(enviada);
  sefaz_->Responde([&](const RequisicaoRecebida& q) {
    const std::string acao = Acao(q);
    // One handler plays three services, told apart by the action: the copy's authorisation, the
    // query on the normal note and, for whatever remains, the cancellation event.
    if (acao == "NFeAutorizacao4") return Autoriza(q);
    if (acao == "NFeConsultaProtocolo4") {
      return RespostaSimulada{
          200, RespostaNfe(acao,
                           absl::StrCat("<retConsSitNFe ", kNs,
                                        R"( versao="4.00"><tpAmb>2</tpAmb><verAplic>SP</verAplic>)",
                                        "<cStat>100</cStat><xMotivo>Autorizado</xMotivo>",
                                        "<cUF>35</cUF><chNFe>", normal.chave(), "</chNFe>",
                                        Protocolo(normal.chave(), 100, "Autorizado", digest),
                                        "</retConsSitNFe>"))};
    }
    // The event answer also has two levels: 128 for the lote of events, 135 for the event itself.
    // The protocol ending in 099 differs from the authorisation's 042, so the stored cancellation
    // protocol cannot be confused with it.
    return RespostaSimulada{
        200, RespostaNfe(
                 acao, absl::StrCat("<retEnvEvento ", kNs, R"( versao="1.00"><idLote>1</idLote>)",
                                    "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao>",
                                    "<cStat>128</cStat><xMotivo>Lote processado</xMotivo>",
                                    R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb>)",
                                    "<verAplic>SP</verAplic><cOrgao>35</cOrgao><cStat>135</cStat>",
                                    "<xMotivo>Evento registrado</xMotivo><chNFe>", normal.chave(),
                                    "</chNFe><tpEvento>110112</tpEvento><nSeqEvento>1</nSeqEvento>",
                                    "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>",
                                    "<nProt>135260000000099</nProt></infEvento></retEvento>",
                                    "</retEnvEvento>"))};
  });
  // Must run before the linked notes are settled: the step below acts on normal notes whose copy
  // is already authorised.
  ASSERT_TRUE(nuvem_->AutorizaContingencias(Org()).ok());
  EXPECT_EQ(Le(copia.id()).situacao(), "AUTORIZADA");
  // The copy is sent with the key it was issued with. A new key would make it a different document
  // from the one given to the customer.
  EXPECT_EQ(Le(copia.id()).chave(), copia.chave());

  ASSERT_TRUE(nuvem_->AutorizaCancelaNotasVinculadas(Org()).ok());
  const ::nfe::Nfe cancelada = Le("n1");
  EXPECT_EQ(cancelada.situacao(), "CANCELADA");
  EXPECT_EQ(cancelada.motivo_cancelamento(), kMotivoSubstituicao);
  EXPECT_EQ(cancelada.protocolo_cancelamento(), "135260000000099");
  EXPECT_GT(cancelada.contingencia_processada_em().seconds(), 0);
  // The event is the last thing the settlement sends, after the query, so the newest request is
  // the one to inspect.
  const RequisicaoRecebida evento = sefaz_->Recebidas().back();
  EXPECT_TRUE(absl::StrContains(evento.Corpo, "<tpEvento>110112</tpEvento>")) << evento.Corpo;
  // The event has to name the note that replaces the cancelled one, and that is the copy's key,
  // not the key of the note being cancelled.
  EXPECT_TRUE(absl::StrContains(evento.Corpo, "<chNFeRef>" + copia.chave() + "</chNFeRef>"));
  EXPECT_TRUE(absl::StrContains(evento.Corpo, std::string(kMotivoSubstituicao)));

  // Settled once: a run of the job sends nothing more; without the NFC-e
  // instance the job does nothing.
  const size_t enviadas = sefaz_->Recebidas().size();
  // The job goes through both settlement steps again. With the copy authorised and the normal note
  // marked as processed, it finds nothing to send, and the count of requests stays the same.
  EXPECT_TRUE(AutorizaContingenciaTodasOrgs(Org(), nuvem_.get()).ok());
  EXPECT_TRUE(AutorizaContingenciaTodasOrgs(Org(), nullptr).ok());
  EXPECT_EQ(sefaz_->Recebidas().size(), enviadas);
}

// Three identical rejections within the hour stop the fourth attempt before
// anything reaches the authority; a new number does not escape the guard,
// another price does, and the hour frees it.
TEST_F(NuvemTest, RepeatedRejectionGuard) {
  sefaz_->Responde(NcmInexistente);
  Guarda(Digitada());
  // Three full attempts, each reaching the authority. From the second on the note has to be put
  // back to "DIGITADA", because a rejected note is not emitted as it stands.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) VoltaAEditar("n1");
    auto r = Emite("n1");
    EXPECT_TRUE(absl::StartsWith(r.status().message(), "Rejeitado pela SEFAZ")) << r.status();
  }
  ASSERT_EQ(sefaz_->Recebidas().size(), 3u);
  VoltaAEditar("n1");
  auto recusada = Emite("n1");
  // The refusal quotes both the count and the last rejection, so the user learns what to correct
  // even though the authority was not asked this time.
  EXPECT_EQ(recusada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StartsWith(recusada.status().message(),
                               "A SEFAZ já rejeitou esta nota 3 vezes sem nenhuma alteração. "))
      << recusada.status();
  EXPECT_TRUE(
      absl::StrContains(recusada.status().message(), "Última rejeição: Rejeitado pela SEFAZ"));
  EXPECT_EQ(sefaz_->Recebidas().size(), 3u);

  // A different stored note with the same content is stopped on its very first attempt: the guard
  // counts by what would be sent and not by the note's id.
  Guarda(Digitada("outra-igual"));
  EXPECT_TRUE(absl::StartsWith(Emite("outra-igual").status().message(), "A SEFAZ já rejeitou"));
  EXPECT_EQ(sefaz_->Recebidas().size(), 3u);

  // Changing the price from 10 to 11 changes what would be sent, so the count for it starts from
  // zero and the request goes out, the fourth received.
  Guarda(Digitada("outro-preco", 11));
  EXPECT_TRUE(absl::StartsWith(Emite("outro-preco").status().message(), "Rejeitado pela SEFAZ"));
  EXPECT_EQ(sefaz_->Recebidas().size(), 4u);

  // Moves the service's clock and the counter's together, so the hour passes without waiting; the
  // same unchanged note then goes out as the fifth request.
  adiante_ += absl::Hours(1);
  VoltaAEditar("n1");
  EXPECT_TRUE(absl::StartsWith(Emite("n1").status().message(), "Rejeitado pela SEFAZ"));
  EXPECT_EQ(sefaz_->Recebidas().size(), 5u);

  // Without a reachable store the guard never refuses.
  d_.rejeicoes = nullptr;
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  // Four attempts in a row, one more than the guard would allow, and all of them reach the
  // authority: 5 received before plus 4 makes 9.
  for (int i = 0; i < 4; ++i) {
    VoltaAEditar("outra-igual");
    (void)Emite("outra-igual");
  }
  EXPECT_EQ(sefaz_->Recebidas().size(), 9u);
}

// Each attempt counts once by its outcome: a validation refusal and a
// rejection are "invalida", an authorised note "autorizada", a note kept
// pending while the authority is marked offline "pendente", a store that
// fails "erro".
TEST_F(NuvemTest, EmissionMetrics) {
  sefaz_->Responde(Autoriza);
  struct Caso {
    // Both the expected label of the metric and the name under which the round is traced.
    std::string resultado;
    std::function<void()> prepara;
  };
  // The rounds run in this order and share the fixture. The offline mark set in the third is not
  // taken back before the fourth.
  const std::vector<Caso> casos = {
      {"invalida",
       [&] {
         ::nfe::Nfe n = Digitada("m");
         // An empty NCM and no payment make the note fail validation, so this "invalida" arises
         // without the authority seeing anything.
         n.mutable_produtos(0)->set_ncm("");
         n.clear_pagamentos();
         Guarda(n);
       }},
      {"autorizada", [&] { Guarda(Digitada("m")); }},
      {"pendente",
       [&] {
         Guarda(Digitada("m"));
         // Marks the authority offline before the emission, so the service goes straight to
         // contingency without trying to send.
         ASSERT_TRUE(nuvem_->status().SefazOff("nfce", "SP", "h").ok());
       }},
      {"erro",
       [&] {
         Guarda(Digitada("m"));
         seq_->registros.clear();
         // The failure comes from reading the certificate, with an Internal code. Unlike a bad
         // note it is not the user's doing, hence "erro" and not "invalida".
         d_.certificado = [](const Context&, std::string_view) -> absl::StatusOr<std::string> {
           return absl::InternalError("disco");
         };
         nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.resultado);
    (void)store_->DeleteHard(Org(), "m");
    // Runs after the previous round's note was deleted, since each round stores its own under the
    // same id "m"; in the first round there is nothing to delete and the result is ignored.
    c.prepara();
    const int64_t antes = Emissoes(c.resultado);
    auto r = Emite("m");
    // Compares with the value taken just before, which shows a single count per attempt however
    // many steps the emission went through.
    EXPECT_EQ(Emissoes(c.resultado), antes + 1) << r.status();
    if (c.resultado == "pendente") {
      // With the authority known to be offline, the note itself becomes the contingency one. That
      // differs from the silent authority, where the note had already gone out and a separate copy
      // had to be made.
      EXPECT_EQ(Le("m").forma_emissao(), "cont");
      EXPECT_EQ(Le("m").contingencia_motivo(), "SEFAZ FORA DO AR");
    }
  }
}

// Answers a single cancellation event with the given status. The event type in the answer is fixed
// at 110111; the tests that care about the type read it from the request that was sent.
std::string Evento(const std::string& chave, int cstat) {
  return absl::StrCat("<retEnvEvento ", kNs, R"( versao="1.00"><idLote>1</idLote>)",
                      "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao>",
                      "<cStat>128</cStat><xMotivo>Lote processado</xMotivo>",
                      R"(<retEvento versao="1.00"><infEvento><tpAmb>2</tpAmb>)",
                      "<verAplic>SP</verAplic><cOrgao>35</cOrgao><cStat>", cstat,
                      "</cStat><xMotivo>Evento registrado</xMotivo><chNFe>", chave,
                      "</chNFe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>",
                      "<dhRegEvento>2026-12-17T10:00:00-03:00</dhRegEvento>",
                      "<nProt>135260000000099</nProt></infEvento></retEvento></retEnvEvento>");
}

// The cancellation's checks before the authority, and the event type: by
// substitution only when exactly one contingency note replaced the note.
TEST_F(NuvemTest, CancellationChecksAndEventType) {
  // Agrees with the fields set below: model 65, series 001, number 000000005 and form of emission
  // 1, a normal NFC-e.
  const std::string chave = "35261211222333000181650010000000051000000051";
  ::nfe::Nfe autorizada = Digitada("a");
  autorizada.set_situacao("AUTORIZADA");
  autorizada.set_numero(5);
  autorizada.set_chave(chave);
  autorizada.set_protocolo("135260000000042");
  autorizada.mutable_data_hora_autorizacao()->set_seconds(1797000000);
  autorizada.set_xml_autorizacao(
      "<nfeProc><NFe/><protNFe><infProt><nProt>1</nProt><cStat>100</cStat><xMotivo>Autorizado"
      "</xMotivo></infProt></protNFe></nfeProc>");
  Guarda(autorizada);
  ::nfe::Nfe semProtocolo = autorizada;
  // A copy of the valid note that lacks nothing but its protocol, so the refusal can come only
  // from that.
  semProtocolo.set_id("sem-protocolo");
  semProtocolo.clear_protocolo();
  Guarda(semProtocolo);
  ::nfe::Nfe rejeitada = Digitada("r");
  rejeitada.set_situacao("REJEITADA");
  Guarda(rejeitada);
  sefaz_->Responde([&](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), Evento(chave, 135))};
  });

  struct Caso {
    std::string id, motivo;
    absl::StatusCode code;
    std::string mensagem;  // part of the message or of its details
  };
  // Each row breaks one rule. "MOTIVO CURTO 1" is 14 characters, one short of the minimum of 15,
  // and is tried on the note "a", which could otherwise be cancelled.
  const Caso casos[] = {
      {"", "CLIENTE DESISTIU", absl::StatusCode::kInvalidArgument,
       "Id da NF-e nao passado como parametro"},
      {"a", "MOTIVO CURTO 1", absl::StatusCode::kInvalidArgument, "Motivo do Cancelamento"},
      {"x", "CLIENTE DESISTIU", absl::StatusCode::kNotFound, "Nota Fiscal nao encontrada com id x"},
      {"r", "CLIENTE DESISTIU", absl::StatusCode::kInvalidArgument,
       "Situação dessa nota :'REJEITADA'"},
      {"sem-protocolo", "CLIENTE DESISTIU", absl::StatusCode::kInvalidArgument,
       "com protocolo de autorização"},
  };
  for (const Caso& c : casos) {
    ::nfe::CancelarNfeRequest req;
    req.set_id(c.id);
    req.set_motivocancelamento(c.motivo);
    auto r = nuvem_->CancelarNfe(Org(), req);
    EXPECT_EQ(r.status().code(), c.code) << c.id << " " << r.status();
    std::string texto(r.status().message());
    // Validation errors carry their text in the status details and not in the message, so both are
    // joined before looking for the expected part.
    for (const auto& d : grpcutil::ErrorDetails(r.status())) texto += " " + d.reason();
    EXPECT_TRUE(absl::StrContains(texto, c.mensagem)) << c.id << " " << texto;
  }
  EXPECT_TRUE(sefaz_->Recebidas().empty());

  // 14 letters, one accented: 15 bytes, accepted.
  struct Vinculadas {
    int quantas;
    std::string tipo;
  };
  // Two linked copies first, then one. With two it is not clear which note took the place of this
  // one, so the plain event 110111 is sent; with exactly one it is 110112.
  for (const Vinculadas& v : {Vinculadas{2, "110111"}, Vinculadas{1, "110112"}}) {
    SCOPED_TRACE(v.quantas);
    // Removes the copies of the previous round. Left in place, they would clash with the ids
    // created below and the second round would still find two.
    for (const auto& n : Todas())
      if (absl::StartsWith(n.id(), "cont")) (void)store_->DeleteHard(Org(), n.id());
    for (int i = 0; i < v.quantas; ++i) {
      ::nfe::Nfe c = Digitada("cont" + std::to_string(i));
      // The prefix has 34 digits and ends in the number 000000009; the ten digits appended start
      // with the 9 of offline contingency and make up the 44, with i keeping the two keys apart.
      c.set_chave("3526121122233300018165001000000009" + std::to_string(9000000000 + i));
      // Number 5 and series 1 are those of note "a"; this pair is how the cancellation finds the
      // copies that replaced it.
      c.set_contingencia_nfe_numero_vinculada(5);
      c.set_contingencia_nfe_serie_vinculada(1);
      Guarda(c);
    }
    ::nfe::Nfe a = Le("a");
    // The previous round left the note cancelled, so it is put back to authorised for the next
    // one.
    a.set_situacao("AUTORIZADA");
    ASSERT_TRUE(store_->Update(Org(), a, {}).ok());
    ::nfe::CancelarNfeRequest req;
    req.set_id("a");
    req.set_motivocancelamento("DESISTÊNCIA DO CLI");
    auto r = nuvem_->CancelarNfe(Org(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(r->nfe().situacao(), "CANCELADA");
    // The stored cancellation XML must hold the authority's answer, its protocol and status, and
    // not just the request that was sent.
    EXPECT_TRUE(absl::StrContains(r->nfe().xml_cancelamento(), "<nProt>135260000000099</nProt>"));
    EXPECT_TRUE(absl::StrContains(r->nfe().xml_cancelamento(), "<cStat>135</cStat>"));
    // The last request received is the event just sent, so the type is checked on what went over
    // the wire.
    const std::string corpo = sefaz_->Recebidas().back().Corpo;
    EXPECT_TRUE(absl::StrContains(corpo, "<tpEvento>" + v.tipo + "</tpEvento>")) << corpo;
  }
}

// What the bus heard of the notes: each update's situation and audit
// action, and the NCM codes published.
struct Ouvinte {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> atualizacoes;
  std::vector<std::string> ncms;
  void Assina(eventbus::Service& bus) {
    // These are fatal assertions in a helper, which end the helper alone; the test wraps the call
    // in ASSERT_NO_FATAL_FAILURE so that a failed subscription ends the test too.
    ASSERT_TRUE(bus.Subscribe("EVENT_NFE_UPDATE", "teste",
                              [this](const Context&, const eventbus::Message& m) {
                                const auto j = nlohmann::json::parse(m.Data, nullptr, false);
                                const auto* a = m.Attrs();
                                std::lock_guard l(mu);
                                // An update without an audit action is recorded with an empty one,
                                // which is how the tests tell a plain store update from an
                                // emission or a cancellation.
                                atualizacoes.emplace_back(
                                    j.value("situacao", ""),
                                    a && a->count("audit_action") ? a->at("audit_action") : "");
                                return absl::OkStatus();
                              })
                    .ok());
    ASSERT_TRUE(bus.Subscribe("EVENT_NCM_DESACTIVATED", "teste",
                              [this](const Context&, const eventbus::Message& m) {
                                std::lock_guard l(mu);
                                ncms.push_back(m.Data);
                                return absl::OkStatus();
                              })
                    .ok());
  }
};

// An authorisation publishes the note's update and the emission's and
// registers its recipient in the background; a cancellation publishes its
// own; a stored rejection its update; code 778 the NCM codes the
// authority does not know.
TEST_F(NuvemTest, AuthorisationCancellationAndUnknownNcmOnTheBus) {
  auto bus = eventbus::NewLocalService();
  Ouvinte ouvinte;
  ASSERT_NO_FATAL_FAILURE(ouvinte.Assina(*bus));
  std::mutex mu;
  std::vector<std::string> sincronizadas;
  // Held by the test as well as by the service, so the test can wait for the background work
  // before it looks at the results.
  auto fundo = std::make_shared<TarefasEmFundo>();
  d_.barramento = bus;
  d_.fundo = fundo;
  d_.sincronizaPessoas = [&](const Context&, const std::vector<::nfe::Nfe>& notas) {
    std::lock_guard l(mu);
    for (const auto& n : notas) sincronizadas.push_back(n.id());
    return absl::OkStatus();
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  // Returns what was heard since the last call and empties the list, so each step below checks its
  // own updates. Waiting for the bus must come before taking the lock: the handlers take the same
  // lock, and holding it while waiting for them would never end.
  const auto ouvido = [&] {
    bus->WaitIdle();
    std::lock_guard l(ouvinte.mu);
    auto out = ouvinte.atualizacoes;
    ouvinte.atualizacoes.clear();
    return out;
  };
  using Par = std::pair<std::string, std::string>;

  sefaz_->Responde(Autoriza);
  Guarda(Digitada("n1"));
  ASSERT_TRUE(Emite("n1").ok());
  // The recipient's registration runs in the background. Without this wait the list of registered
  // notes could still be empty, or be read while it is being written.
  fundo->Espera();
  // Two updates for one authorisation, one from the stored change and one marked "emissao". They
  // are compared in any order because nothing fixes which is heard first.
  EXPECT_THAT(ouvido(),
              ::testing::UnorderedElementsAre(Par{"AUTORIZADA", ""}, Par{"AUTORIZADA", "emissao"}));
  EXPECT_EQ(sincronizadas, std::vector<std::string>{"n1"});

  // The event's answer names the note by its key, which was made up during the emission, so it is
  // read from the store.
  const std::string chave = Le("n1").chave();
  sefaz_->Responde([&](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), Evento(chave, 135))};
  });
  ::nfe::CancelarNfeRequest cancela;
  cancela.set_id("n1");
  cancela.set_motivocancelamento("CLIENTE DESISTIU DA COMPRA");
  ASSERT_TRUE(nuvem_->CancelarNfe(Org(), cancela).ok());
  // One update only: the cancellation's own, with its audit action, and no second one without an
  // action.
  EXPECT_EQ(ouvido(), (std::vector<Par>{{"CANCELADA", "cancelamento"}}));

  // Item 1's NCM is unknown to the authority: the stored rejection's update,
  // then the code on its own event.
  sefaz_->Responde(NcmInexistente);
  Guarda(Digitada("n2"));
  EXPECT_FALSE(Emite("n2").ok());
  EXPECT_EQ(ouvido(), (std::vector<Par>{{"REJEITADA", ""}}));
  // The call to ouvido above has already waited for the bus and released its lock, so taking the
  // lock here neither blocks nor misses a late message.
  std::lock_guard l(ouvinte.mu);
  // The message is a JSON array kept as text, here with the single code of item 1.
  EXPECT_EQ(ouvinte.ncms, std::vector<std::string>{R"(["22021000"])"});
  EXPECT_EQ(sincronizadas.size(), 1u) << "a rejection registers no one";
}

// Two emissions of one stored note at once: one goes to the authority, the
// other is refused while the first goes on; the note takes one number.
TEST_F(NuvemTest, TwoEmissionsOfOneNoteAtOnceSendItOnce) {
  sefaz_->Responde([](const RequisicaoRecebida& r) {
    // Holds the first emission open for 300 ms, long enough for the second to arrive while it is
    // still under way.
    absl::SleepFor(absl::Milliseconds(300));
    return Autoriza(r);
  });
  Guarda(Digitada("n1"));
  absl::StatusOr<::nfe::EmitirNfeResponse> outra;
  // The thread writes outra, and the test reads it after join, so no lock is needed.
  std::thread t([&] { outra = Emite("n1"); });
  auto uma = Emite("n1");
  t.join();
  // Unequal results mean that exactly one call succeeded. Which one is left to chance, so the
  // refusal is picked by its status below.
  ASSERT_NE(uma.ok(), outra.ok()) << uma.status() << " " << outra.status();
  const absl::Status recusa = uma.ok() ? outra.status() : uma.status();
  // Two refusals are right, depending on timing: while the first still runs the other is told so;
  // if it starts after the first ended, the note is no longer in the situation an emission asks
  // for.
  EXPECT_TRUE(std::string(recusa.message()) == kEmissaoEmCurso ||
              absl::StrContains(recusa.message(), "situacao DIGITADA"))
      << recusa;
  EXPECT_EQ(sefaz_->Recebidas().size(), 1u);
  EXPECT_EQ(Le("n1").situacao(), "AUTORIZADA");
  EXPECT_EQ(Sequencia(), 1);
}

// The stock an authorised NF-e moves, once however often what follows its
// authorisation runs, and gives back once on its cancellation; a sale's,
// a credit or debit note's, an NFC-e's or an unsaved note's moves nothing;
// a failed movement leaves nothing recorded, so a later run moves it.
TEST_F(NuvemTest, StockOfAnAuthorisedNfeMovesOnceAndComesBackOnce) {
  // Each entry is one call to the stock service, with true meaning goods coming in. Comparing the
  // whole list catches a missing movement as well as a repeated one.
  std::vector<std::pair<std::string, bool>> movidas;  // note, into the stock
  // Starts as OK. Setting it makes the stock service fail before it records a movement, as an
  // unreachable service would.
  absl::Status falha;
  d_.movimentaEstoque = [&](const Context&, const ::nfe::Nfe& n, bool entrada) {
    if (!falha.ok()) return falha;
    movidas.emplace_back(n.id(), entrada);
    return absl::OkStatus();
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  struct Caso {
    std::string id, tipo, natureza, finalidade, operacao;
    std::vector<std::pair<std::string, bool>> movidas;
  };
  // The direction follows the operation: "s" takes out of stock, "e" brings in. "REIMPRESSAO DE
  // VENDA" moves nothing although it does not begin with the word, so a sale is recognised
  // anywhere in the nature of the operation.
  const std::vector<Caso> casos = {
      {"remessa", "nfe", "REMESSA PARA CONSERTO", "nor", "s", {{"remessa", false}}},
      {"retorno", "nfe", "RETORNO DE CONSERTO", "nor", "e", {{"retorno", true}}},
      {"venda", "nfe", "VENDA", "nor", "s", {}},
      {"reimpressao", "nfe", "REIMPRESSAO DE VENDA", "nor", "s", {}},
      {"credito", "nfe", "AJUSTE", "cred", "s", {}},
      {"debito", "nfe", "AJUSTE", "deb", "s", {}},
      {"nfce", "nfce", "REMESSA", "nor", "s", {}},
      {"", "nfe", "REMESSA", "nor", "s", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.id);
    movidas.clear();
    ::nfe::Nfe n = Digitada(c.id);
    n.set_tipo(c.tipo);
    n.set_natureza_operacao(c.natureza);
    n.set_finalidade_emissao(c.finalidade);
    n.set_tipo_operacao(c.operacao);
    n.set_situacao("AUTORIZADA");
    // The row with an empty id is not stored, so it plays the unsaved note, which has no record
    // where a movement could be noted.
    if (!c.id.empty()) Guarda(n);
    nuvem_->AddMovimentacaoEstoque(Org(), n);
    // The second run gets the note as stored, with whatever the first run recorded in it, and must
    // add nothing.
    nuvem_->AddMovimentacaoEstoque(Org(), c.id.empty() ? n : Le(c.id));
    EXPECT_EQ(movidas, c.movidas);
  }

  // The cancellation gives back what the authorisation moved, once.
  const std::string chave = "35261211222333000181550010000000071000000071";
  ::nfe::Nfe remessa = Le("remessa");
  remessa.set_numero(7);
  remessa.set_chave(chave);
  remessa.set_protocolo("135260000000042");
  remessa.mutable_data_hora_autorizacao()->set_seconds(1797000000);
  remessa.set_xml_autorizacao(
      "<nfeProc><NFe/><protNFe><infProt><nProt>1</nProt><cStat>100</cStat><xMotivo>Autorizado"
      "</xMotivo></infProt></protNFe></nfeProc>");
  ASSERT_TRUE(store_->Update(Org(), remessa, {}).ok());
  sefaz_->Responde([&](const RequisicaoRecebida& r) {
    return RespostaSimulada{200, RespostaNfe(Acao(r), Evento(chave, 135))};
  });
  // Drops the movements of the table above, so what follows holds the cancellation's alone.
  movidas.clear();
  ::nfe::CancelarNfeRequest cancela;
  cancela.set_id("remessa");
  cancela.set_motivocancelamento("REMESSA NAO REALIZADA");
  auto cancelada = nuvem_->CancelarNfe(Org(), cancela);
  ASSERT_TRUE(cancelada.ok()) << cancelada.status();
  // Running the movement step again after the cancellation must neither take the goods out again
  // nor give them back twice.
  nuvem_->AddMovimentacaoEstoque(Org(), Le("remessa"));
  EXPECT_EQ(movidas, (std::vector<std::pair<std::string, bool>>{{"remessa", true}}));
  std::vector<std::string> codigos;
  const ::nfe::Nfe devolvida = Le("remessa");
  // The newest event comes first: the return to stock stands before the movement it undoes.
  for (const auto& e : devolvida.eventos()) codigos.push_back(e.codigo());
  EXPECT_EQ(codigos, (std::vector<std::string>{std::string(kEstoqueEstornado),
                                               std::string(kEstoqueMovimentado)}));

  // The stock service failed: nothing recorded, the next run moves it.
  ::nfe::Nfe outra = Digitada("outra");
  outra.set_tipo("nfe");
  outra.set_natureza_operacao("REMESSA");
  outra.set_situacao("AUTORIZADA");
  Guarda(outra);
  movidas.clear();
  falha = absl::UnavailableError("estoque fora do ar");
  nuvem_->AddMovimentacaoEstoque(Org(), outra);
  // Had the movement been recorded in spite of the failure, the later run would take it as done
  // and the stock would stay wrong for good.
  EXPECT_TRUE(Le("outra").eventos().empty());
  falha = absl::OkStatus();
  nuvem_->AddMovimentacaoEstoque(Org(), outra);
  // Passes the same outdated copy a second time, with no events in it, and still nothing moves:
  // the decision rests on the stored note and not on the one handed in.
  nuvem_->AddMovimentacaoEstoque(Org(), outra);
  EXPECT_EQ(movidas, (std::vector<std::pair<std::string, bool>>{{"outra", false}}));
}

// The settlement recovers the normal notes sent and left without an
// answer: one the authority authorised is stored so and what follows its
// authorisation runs (once, whatever later runs do); one it does not know
// is sent again; one whose current data sign to another digest is marked
// inconsistent; one older than 30 days is not queried.
TEST_F(NuvemTest, NotesLeftWithoutAnAnswerAreRecovered) {
  std::vector<std::string> movidas;
  d_.movimentaEstoque = [&](const Context&, const ::nfe::Nfe& n, bool) {
    movidas.push_back(n.id());
    return absl::OkStatus();
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  // Both maps are keyed by access key, as that is all a query carries; they let the authority find
  // which note is asked about and the digest it went out with.
  std::map<std::string, std::string> digestPorChave, idPorChave;
  // Builds a note as it would stand after being sent without an answer: pending, numbered, with
  // its key, and with the digest of the XML that went out kept aside. The age shifts its date of
  // issue into the past.
  const auto semResposta = [&](const std::string& id, int numero, absl::Duration idade) {
    ::nfe::Nfe n = Digitada(id);
    n.set_tipo("nfe");
    n.set_natureza_operacao("REMESSA");
    n.set_situacao("PENDENTE");
    n.set_numero(numero);
    auto* p = n.mutable_pessoa();
    p->set_nome("MARIA DA SILVA");
    p->set_cpfcnpj("52998224725");
    p->set_endcep("01001000");
    p->set_endendereco("RUA DAS FLORES");
    p->set_endnumero("1");
    p->set_endbairro("CENTRO");
    p->set_endcidade("SAO PAULO");
    p->set_endcidadecod("3550308");
    p->set_enduf("SP");
    n.mutable_produtos(0)->mutable_impostos()->mutable_ipi()->set_cst("53");
    *n.mutable_data_hora_emissao() = Carimbo(absl::Now() - idade);
    *n.mutable_data_hora_saida() = n.data_hora_emissao();
    // Its key and digest as the lote that went out carried them.
    auto lote = GeraLote(Org(), cfg_, {&n});
    // GeraLote was given a pointer to n and writes the access key into it, which is checked
    // further down. The assertions leave just the lambda, hence the ASSERT_NO_FATAL_FAILURE around
    // its calls.
    ASSERT_TRUE(lote.ok()) << lote.status();
    auto cliente = CarregaComponent(Org(), cfg_, d_.certificado, "h", "dev", nullptr, *d_.sefaz);
    ASSERT_TRUE(cliente.ok()) << cliente.status();
    // This data is part of the signed XML. The service rebuilds that XML during the recovery, so a
    // difference here would change the digest and make each note look inconsistent.
    cliente->ResponsavelTecnico = ResponsavelTecnicoDeExemplo();
    auto xml = dfecomponent::NFeGeraXmlLote(*cliente, kIdLote, 1, lote->NFe);
    ASSERT_TRUE(xml.ok()) << xml.status();
    ASSERT_EQ(n.chave().size(), 44u);
    std::smatch m;
    static const std::regex dv(R"(<DigestValue>([^<]*)</DigestValue>)");
    ASSERT_TRUE(std::regex_search(*xml, m, dv));
    digestPorChave[n.chave()] = m[1].str();
    idPorChave[n.chave()] = id;
    // Stored last, once key and dates are in the note; the recovery rebuilds the XML from these
    // stored values and compares digests.
    Guarda(n);
  };
  ASSERT_NO_FATAL_FAILURE(semResposta("autorizada", 7, absl::Hours(24)));
  ASSERT_NO_FATAL_FAILURE(semResposta("desconhecida", 8, absl::Hours(24)));
  ASSERT_NO_FATAL_FAILURE(semResposta("diferente", 9, absl::Hours(24)));
  // 40 days old, past the limit of 30, while the other three are one day old and within it.
  ASSERT_NO_FATAL_FAILURE(semResposta("antiga", 10, absl::Hours(24 * 40)));
  sefaz_->Responde([&](const RequisicaoRecebida& r) {
    if (Acao(r) == "NFeAutorizacao4") return Autoriza(r);
    std::smatch m;
    // Takes the key out of a query, whose body names the note by chNFe and not by the Id of a
    // signed note.
    static const std::regex ch(R"(<chNFe>(\d{44})</chNFe>)");
    const std::string chave = std::regex_search(r.Corpo, m, ch) ? m[1].str() : "";
    const std::string id = idPorChave[chave];
    // Three answers by note: 217 for the one unknown to the authority, a digest that cannot match
    // for "diferente", and for the rest the digest noted when the XML was made.
    const std::string sit =
        id == "desconhecida"
            ? "<cStat>217</cStat><xMotivo>Rejeição: NF-e não consta na base de dados da "
              "SEFAZ</xMotivo><cUF>35</cUF>"
            : absl::StrCat("<cStat>100</cStat><xMotivo>Autorizado</xMotivo><cUF>35</cUF><chNFe>",
                           chave, "</chNFe>",
                           Protocolo(chave, 100, "Autorizado",
                                     id == "diferente" ? "b3V0cm8=" : digestPorChave[chave]));
    return RespostaSimulada{
        200, RespostaNfe(Acao(r),
                         absl::StrCat("<retConsSitNFe ", kNs, R"( versao="4.00"><tpAmb>2</tpAmb>)",
                                      sit, "</retConsSitNFe>"))};
  });
  // One service is passed for both arguments, as all four notes are in its store.
  ASSERT_TRUE(AutorizaContingenciaTodasOrgs(Org(), nuvem_.get(), nuvem_.get()).ok());
  // A second run over the same notes. The list of movements below has each note once, so nothing
  // is recovered or moved twice.
  ASSERT_TRUE(nuvem_->RecuperaNfeSemResposta(Org()).ok());
  EXPECT_EQ(Le("autorizada").situacao(), "AUTORIZADA");
  EXPECT_EQ(Le("autorizada").protocolo(), "135260000000042");
  EXPECT_EQ(Le("desconhecida").situacao(), "AUTORIZADA") << "sent again";
  EXPECT_EQ(Le("diferente").situacao(), "INCONSISTENTE");
  EXPECT_EQ(Le("antiga").situacao(), "PENDENTE");
  // The order in which the pending notes are taken up is not part of what is checked, so the list
  // is sorted before comparing.
  std::sort(movidas.begin(), movidas.end());
  EXPECT_EQ(movidas, (std::vector<std::string>{"autorizada", "desconhecida"}));
}

// The status query: 107 sets the flag online and stamps the settings; a
// second query within 180 seconds is refused; another answer sets it
// offline; a kind without settings is never refused by time.
TEST_F(NuvemTest, ServiceStatus) {
  // Captured by reference in the handler, so changing it later changes the authority's next answer
  // without installing another handler.
  int cstat = 107;
  sefaz_->Responde([&](const RequisicaoRecebida& r) {
    return RespostaSimulada{
        200, RespostaNfe(Acao(r), absl::StrCat("<retConsStatServ ", kNs,
                                               R"( versao="4.00"><tpAmb>2</tpAmb><cStat>)", cstat,
                                               "</cStat><xMotivo>Servico</xMotivo><cUF>35</cUF>",
                                               "</retConsStatServ>"))};
  });
  int gravadas = 0;
  d_.configServico = d_.config;
  d_.gravaConfig = [&](const Context&, const ::config::Config& c) {
    // The saved configuration becomes the one read next, and with it the time of the last query.
    // Without this the refusal within 180 seconds would have nothing to compare against.
    cfg_ = c;
    ++gravadas;
    return absl::OkStatus();
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  ::nfe::GetWsStatusRequest nfce;
  nfce.set_tipo("nfce");
  auto r = nuvem_->GetWsStatus(Org(), nfce);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->online());
  EXPECT_TRUE(saude_->Get(Org(), "SEFAZ_nfce_SP_h")->value_or(false));
  EXPECT_EQ(gravadas, 1);
  EXPECT_GT(cfg_.dfe().nfce_config().data_hora_status().seconds(), 0);
  // The clock has barely moved since the first query, so the second is refused on the stored time.
  EXPECT_TRUE(absl::StartsWith(nuvem_->GetWsStatus(Org(), nfce).status().message(),
                               "Foi realizada uma consulta recentemente!"));
  // One second past the 180, by the service's clock, so the next query is let through.
  adiante_ += absl::Seconds(181);
  cstat = 108;
  r = nuvem_->GetWsStatus(Org(), nfce);
  // An authority that is not operating is still a valid answer: the call succeeds and online is
  // false. The error path is kept for queries that could not be made.
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE(r->online());
  EXPECT_FALSE(saude_->Get(Org(), "SEFAZ_nfce_SP_h")->value_or(true));

  // Another kind asks production, which this program may not reach; it is
  // never refused by time.
  ::nfe::GetWsStatusRequest outro;
  outro.set_tipo("cte");
  // Asked twice in a row: the second call must give the same refusal as the first and not the one
  // about a recent query.
  for (int i = 0; i < 2; ++i) {
    auto st = nuvem_->GetWsStatus(Org(), outro).status();
    EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition) << st;
    EXPECT_TRUE(absl::StrContains(st.message(), "não é o de produção")) << st;
  }
}

// The explanation of the latest rejection: the prompts carry the code, the
// message and the note's context; the severity is normalised; a blank
// answer is an error.
TEST_F(NuvemTest, RejectionExplanation) {
  ::nfe::Nfe n = Digitada("rej");
  n.set_situacao("REJEITADA");
  n.set_numero(7);
  // Two entries, of which the later, 778, is the one to explain. The blanks around the message
  // check that it is trimmed before it reaches the answer and the prompt.
  for (const char* c : {"539", "778"}) {
    auto* r = n.add_rejeicoes();
    r->set_cstat(c);
    r->set_mensagem(std::string(" Rejeicao ") + c + " ");
  }
  Guarda(n);
  Guarda(Digitada("limpa"));
  std::string sistema, usuario, funcao;
  // The severity comes as a model might write it, in Portuguese, with an accent, a capital and
  // blanks around it, and must end up as "critical".
  Explicacao resposta{"O NCM nao existe.", {"Corrija o NCM", "Envie de novo"}, "  Crítico "};
  d_.ia = [&](const Context&, std::string_view, std::string_view f, std::string_view s,
              std::string_view u) -> absl::StatusOr<Explicacao> {
    // The arguments are views that need not outlive the call, so they are copied into strings for
    // the checks that follow.
    funcao = std::string(f);
    sistema = std::string(s);
    usuario = std::string(u);
    // Returned from a captured variable, so blanking its text further down changes what the next
    // call gets.
    return resposta;
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  ::nfe::ExplainRejectionRequest req;
  req.set_id("rej");
  auto r = nuvem_->ExplainRejection(Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->cstat(), "778");
  EXPECT_EQ(r->original_message(), "Rejeicao 778");
  EXPECT_EQ(r->severity(), "critical");
  EXPECT_EQ(r->recommended_actions_size(), 2);
  EXPECT_EQ(funcao, "dfe.explain_rejection");
  EXPECT_TRUE(absl::StrContains(sistema, "rejeição de NFC-e devolvida pela SEFAZ")) << sistema;
  // The prompt's beginning is compared exactly, line breaks included, because the model is given
  // this text as it stands.
  EXPECT_TRUE(
      absl::StartsWith(usuario, "# REJEIÇÃO\n- cStat: 778\n- Mensagem oficial: Rejeicao 778\n"))
      << usuario;
  EXPECT_TRUE(absl::StrContains(usuario, "# CONTEXTO DO DOCUMENTO\n- Tipo: nfce\n")) << usuario;
  EXPECT_TRUE(absl::StrContains(usuario, "- Número/Série: 7/1\n")) << usuario;
  EXPECT_TRUE(absl::EndsWith(
      usuario,
      "\nResponda o JSON pedido com o que a pessoa precisa fazer para resolver esta rejeição."));

  req.set_id("limpa");
  EXPECT_EQ(std::string(nuvem_->ExplainRejection(Org(), req).status().message()),
            kSemRejeicaoRegistrada);
  // An id of blanks counts as missing and is refused before the store is asked.
  req.set_id("  ");
  EXPECT_EQ(nuvem_->ExplainRejection(Org(), req).status().message(), "id da NFe nao informado");
  req.set_id("rej");
  // The actions and the severity are still filled in; a blank explanation alone is enough to make
  // the answer an error.
  resposta.Explanation = "  ";
  EXPECT_EQ(nuvem_->ExplainRejection(Org(), req).status().message(),
            "a IA não retornou explicação");

  struct Severidade {
    std::string entrada, saida;
  };
  // Case, blanks and accents are ignored, and both languages map to the same names. What is not
  // recognised, such as "alta" or an empty text, becomes "warning" and not an error.
  for (const Severidade& c : {Severidade{"info", "info"}, Severidade{" Informacional", "info"},
                              Severidade{"CRITICAL", "critical"}, Severidade{"critico", "critical"},
                              Severidade{"bloqueante", "critical"}, Severidade{"alta", "warning"},
                              Severidade{"", "warning"}}) {
    EXPECT_EQ(NormalizaSeveridade(c.entrada), c.saida) << c.entrada;
  }
}

// Answer to a voiding request. The range inside is fixed at 1 to 1 whatever was asked, so the
// ranges the tests find in the records come from the request and not from this answer.
std::string Inutilizacao(int cstat, const std::string& motivo) {
  return absl::StrCat(
      "<retInutNFe ", kNs, R"( versao="4.00"><infInut Id="ID135260000000077">)",
      "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>", cstat, "</cStat><xMotivo>", motivo,
      "</xMotivo><cUF>35</cUF><ano>26</ano><CNPJ>11222333000181</CNPJ>",
      "<mod>65</mod><serie>1</serie><nNFIni>1</nNFIni><nNFFin>1</nNFFin>",
      "<dhRecbto>2026-06-01T10:00:00-03:00</dhRecbto><nProt>135260000000077</nProt>",
      "</infInut></retInutNFe>");
}

// Adds the voiding service to the cloud's fixture, over the same database file, configuration and
// certificate, and has the authority answer voidings with cstat_ and motivo_.
class InutilizacaoTest : public NuvemTest {
 protected:
  void SetUp() override {
    NuvemTest::SetUp();
    // A second collection in the database that NuvemTest opened, so the base SetUp has to come
    // first.
    inutilizacoes_ = dao::sqlitejson::NewSQLDataBase(
        db_, "inutilizacao", ::inutilizacao::Inutilizacao::default_instance());
    auto server = inutilizacao::NewInutilizacaoServer(inutilizacoes_);
    ASSERT_TRUE(server.ok()) << server.status();
    DependenciasInutilizacao d;
    d.config = d_.config;
    d.sefaz = *d_.sefaz;
    d.certificado = d_.certificado;
    // Adds up the pauses instead of sleeping, so a test can check how long the service would have
    // waited without taking that time.
    d.pausa = [this](absl::Duration p) { pausas_ += p; };
    servico_ = std::make_unique<ServicoDeInutilizacao>(*server, inutilizacoes_, d);
    // Reads cstat_ and motivo_ at each request, so a test changes the authority's verdict by
    // setting the two members.
    sefaz_->Responde([this](const RequisicaoRecebida& r) {
      return RespostaSimulada{200, RespostaNfe(Acao(r), Inutilizacao(cstat_, motivo_))};
    });
  }
  ::inutilizacao::Inutilizacao Faixa(int32_t inicial, int32_t final_,
                                     const std::string& id = "pedido") {
    ::inutilizacao::Inutilizacao i;
    i.set_id(id);
    i.set_situacao("DIGITADA");
    i.set_tipo("c");
    i.set_ambiente("h");
    i.set_ano(2026);
    i.set_serie(1);
    // The bounds go in unchecked, in whatever order they are given; the case "invertida" counts on
    // that to store 9 to 5.
    i.set_numeroinicial(inicial);
    i.set_numerofinal(final_);
    i.set_justificativa("NUMEROS PULADOS PELO SISTEMA");
    return i;
  }
  // The ranges the authority received, in order.
  std::vector<std::pair<std::string, std::string>> Enviadas() {
    std::vector<std::pair<std::string, std::string>> out;
    // Relies on the two numbers standing next to each other in the XML. Requests without them,
    // such as a note's query, do not match and are left out.
    static const std::regex ini(R"(<nNFIni>(\d+)</nNFIni><nNFFin>(\d+)</nNFFin>)");
    for (const auto& r : sefaz_->Recebidas()) {
      std::smatch m;
      if (std::regex_search(r.Corpo, m, ini)) out.emplace_back(m[1].str(), m[2].str());
    }
    return out;
  }
  ::inutilizacao::Inutilizacao Registro(const std::string& id) {
    // An error or a missing record gives an empty one, so the comparison in the test fails instead
    // of crashing.
    auto r = inutilizacoes_->Get(Org(), id);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() && *r ? static_cast<const ::inutilizacao::Inutilizacao&>(**r)
                        : ::inutilizacao::Inutilizacao();
  }

  std::shared_ptr<dao::sqlitejson::SQLDatabase> inutilizacoes_;
  std::unique_ptr<ServicoDeInutilizacao> servico_;
  absl::Duration pausas_;
  // 102 is the code for an accepted voiding; tests switch to 241 to have the authority refuse.
  int cstat_ = 102;
  std::string motivo_ = "Inutilizacao de numero homologado";
};

// A range wider than 10,000 numbers goes in chunks of 10,000, each a record
// of its own; the answer carries the last chunk; the request's own record
// is not written. Up to 10,000 numbers apart, one request as it is, its
// record the one authorised.
TEST_F(InutilizacaoTest, WideRangesGoInChunks) {
  struct Caso {
    const char* id;
    int32_t inicial, final_;
    std::vector<std::pair<std::string, std::string>> enviadas;
  };
  // What counts is the distance between the ends: 10002 - 1 = 10001 is over 10,000 and is split
  // into 1-10000 and 10001-10002, while 10001 - 1 = 10000 still goes as one request. An inverted
  // range, 9 to 5, is sent as it stands.
  const std::vector<Caso> casos = {
      {"larga", 1, 10002, {{"1", "10000"}, {"10001", "10002"}}},
      {"justa", 1, 10001, {{"1", "10001"}}},
      {"invertida", 9, 5, {{"9", "5"}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(inutilizacoes_->Create(Org(), Faixa(c.inicial, c.final_, c.id)).ok());
    // The authority keeps what it received in earlier rounds, so this many entries are cut from
    // the front to leave the requests of the present one.
    const size_t antes = sefaz_->Recebidas().size();
    ::inutilizacao::EnviaInutilizacaoRequest req;
    // Nothing but the id is sent; range, series and justification must come from the stored
    // record.
    req.mutable_inutilizacao()->set_id(c.id);
    auto r = servico_->Envia(Org(), req);
    ASSERT_TRUE(r.ok()) << r.status();
    auto enviadas = Enviadas();
    enviadas.erase(enviadas.begin(), enviadas.begin() + antes);
    EXPECT_EQ(enviadas, c.enviadas);
    EXPECT_EQ(std::to_string(r->inutilizacao().numeroinicial()), c.enviadas.back().first);
    EXPECT_EQ(std::to_string(r->inutilizacao().numerofinal()), c.enviadas.back().second);
    const auto ultima = Registro(r->inutilizacao().id());
    EXPECT_EQ(ultima.situacao(), "AUTORIZADA");
    EXPECT_EQ(ultima.protocolo(), "135260000000077");
    EXPECT_TRUE(absl::StartsWith(ultima.xmlautorizacao(), "<procInutNFe"))
        << ultima.xmlautorizacao();
    // Applies to the split range alone, which runs first. Its two chunks account for the 4 seconds
    // of pauses checked here.
    if (c.enviadas.size() > 1) {
      EXPECT_NE(r->inutilizacao().id(), c.id);
      EXPECT_EQ(Registro(c.id).situacao(), "DIGITADA") << "the request's record is not written";
      EXPECT_EQ(pausas_, absl::Seconds(4)) << "2 s before each chunk";
    }
  }
}

// Only a "DIGITADA" record is sent; a refusal is kept on the record as a
// rejection with the authority's code and answered in its wording.
TEST_F(InutilizacaoTest, RefusalsAndRejection) {
  ::inutilizacao::EnviaInutilizacaoRequest vazio;
  EXPECT_EQ(servico_->Envia(Org(), vazio).status().message(), "Requisição inválida");
  // The stored record decides, whatever the request says of it.
  for (const char* situacao : {"REJEITADA", "AUTORIZADA"}) {
    ::inutilizacao::Inutilizacao gravada = Faixa(1, 2, situacao);
    // The stored record has the situation under test, while the request built below says
    // "DIGITADA". The refusal shows that the claim in the request is not believed.
    gravada.set_situacao(situacao);
    ASSERT_TRUE(inutilizacoes_->Create(Org(), gravada).ok());
    ::inutilizacao::EnviaInutilizacaoRequest req;
    *req.mutable_inutilizacao() = Faixa(1, 2, situacao);
    EXPECT_EQ(servico_->Envia(Org(), req).status().message(),
              "Para enviar uma inutilização, é necessário que a mesma esteja DIGITADA");
    // The refused call must not touch the record either: an authorised voiding stays authorised.
    EXPECT_EQ(Registro(situacao).situacao(), situacao);
  }
  // A record of no company's store (or another company's) is not sent.
  ::inutilizacao::EnviaInutilizacaoRequest alheia;
  *alheia.mutable_inutilizacao() = Faixa(1, 2, "de-ninguem");
  EXPECT_EQ(servico_->Envia(Org(), alheia).status().code(), absl::StatusCode::kNotFound);
  EXPECT_TRUE(sefaz_->Recebidas().empty());

  cstat_ = 241;
  motivo_ = "Rejeicao: Um numero da faixa ja foi utilizado";
  ::inutilizacao::Inutilizacao registro = Faixa(3, 4);
  ASSERT_TRUE(inutilizacoes_->Create(Org(), registro).ok());
  // Calls the authorisation step directly, without going through Envia, on a record already
  // stored, so the outcome has a place to be written.
  absl::Status st = servico_->Autoriza(Org(), registro);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(st.message(), "(cStat 241)")) << st;
  const auto guardado = Registro("pedido");
  EXPECT_EQ(guardado.situacao(), "REJEITADA");
  // One entry for one refusal, with the authority's code and its message unchanged, while the
  // error returned words it for the user.
  ASSERT_EQ(guardado.rejeicoes_size(), 1);
  EXPECT_EQ(guardado.rejeicoes(0).cstat(), "241");
  EXPECT_EQ(guardado.rejeicoes(0).mensagem(), motivo_);

  // The search takes every part that identifies a voiding: environment, kind, situation, year,
  // series and both ends of the range. Changing the end from 4 to 5 is enough to find nothing.
  auto achado = servico_->FindPorFaixaNumeracao(Org(), "h", "c", "REJEITADA", 2026, 1, 3, 4);
  ASSERT_TRUE(achado.ok() && achado->has_value());
  auto outra = servico_->FindPorFaixaNumeracao(Org(), "h", "c", "REJEITADA", 2026, 1, 3, 5);
  ASSERT_TRUE(outra.ok());
  EXPECT_FALSE(outra->has_value()) << "only the exact range";
}

// A rejected note the authority never registered has its number voided;
// without a recorded rejection the justification names the authority, so
// it reaches the 15 bytes the voiding asks.
TEST_F(InutilizacaoTest, RejectedNoteUnknownToTheAuthorityIsVoided) {
  // Puts the real voiding in place of the recorder from SetUp, so the settlement of rejected notes
  // goes all the way to the authority and to the voiding records.
  d_.inutiliza = [this](const Context& ctx, const ::nfe::Nfe& n, std::string_view j) {
    return servico_->InutilizaNumeroDaNota(ctx, n, j);
  };
  nuvem_ = std::make_unique<ServicoNuvem>(svc_, d_);
  sefaz_->Responde([this](const RequisicaoRecebida& r) {
    // Two services answer here: the voiding with the verdict of the moment, and the note's query
    // with 217, by which the authority says it has no such note and its number may be voided.
    if (Acao(r) == "NFeInutilizacao4") {
      return RespostaSimulada{200, RespostaNfe(Acao(r), Inutilizacao(cstat_, motivo_))};
    }
    return RespostaSimulada{
        200,
        RespostaNfe(Acao(r),
                    absl::StrCat("<retConsSitNFe ", kNs,
                                 R"( versao="4.00"><tpAmb>2</tpAmb><cStat>217</cStat>)",
                                 "<xMotivo>Rejeição: NF-e não consta na base de ",
                                 "dados da SEFAZ</xMotivo><cUF>35</cUF>", "</retConsSitNFe>"))};
  });
  ::nfe::Nfe n = Digitada("rejeitada");
  n.set_situacao("REJEITADA");
  n.set_numero(12);
  // Carries number 000000012 and series 001, in agreement with the note's own fields.
  n.set_chave("35261211222333000181650010000000121000000125");
  *n.mutable_data_hora_emissao() = Carimbo(absl::Now() - absl::Hours(24));
  *n.mutable_created_at() = n.data_hora_emissao();
  Guarda(n);
  ::nfe::Nfe antiga = n;
  // Same note under another id and number, with the date of issue alone moved 100 days back, so
  // its age is the one reason to pass it over.
  antiga.set_id("antiga");
  antiga.set_numero(13);
  *antiga.mutable_data_hora_emissao() = Carimbo(absl::Now() - absl::Hours(24 * 100));
  Guarda(antiga);

  // The voiding refused: the note keeps its situation, its record the
  // refusal; accepted on the next run.
  cstat_ = 241;
  // Succeeds although the authority refused the voiding: one note that cannot be settled does not
  // fail the run, and it is tried again in the next.
  ASSERT_TRUE(nuvem_->ProcessaNotasRejeitadas(Org()).ok());
  EXPECT_EQ(Le("rejeitada").situacao(), "REJEITADA");
  cstat_ = 102;
  ASSERT_TRUE(nuvem_->ProcessaNotasRejeitadas(Org()).ok());
  EXPECT_EQ(Le("rejeitada").situacao(), "INUTILIZADA");
  EXPECT_EQ(Le("antiga").situacao(), "REJEITADA") << "older than three months: not queried";
  // Each run: the note's query, then its voiding.
  EXPECT_EQ(sefaz_->Recebidas().size(), 4u);
  // A single note is voided as a range of one number, 12 to 12, and this finds its record after
  // the second run.
  auto registro = servico_->FindPorFaixaNumeracao(Org(), "h", "c", "AUTORIZADA", 2026, 1, 12, 12);
  ASSERT_TRUE(registro.ok() && registro->has_value()) << registro.status();
  // The note has no rejection entry to quote, so this fixed sentence is used; its 25 characters
  // are enough for the minimum of 15.
  EXPECT_EQ((*registro)->justificativa(), "Nota rejeitada pela SEFAZ");
  EXPECT_EQ((*registro)->protocolo(), "135260000000077");

  // The justification's bounds.
  ::nfe::Nfe outra = Le("antiga");
  // 14 bytes are refused and 15 accepted, which puts the lower bound exactly at 15.
  EXPECT_EQ(nuvem_->InutilizaNf(Org(), outra, std::string(14, 'x')).code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(nuvem_->InutilizaNf(Org(), outra, std::string(15, 'x')).ok());
  ::nfe::Nfe semId;
  // The missing id is looked at first, so even an empty justification is no error here.
  EXPECT_TRUE(nuvem_->InutilizaNf(Org(), semId, "").ok()) << "no id: nothing to void";
}

TEST(ResultadoDaEmissao, ByErrorThenSituation) {
  ::nfe::Nfe autorizada, pendente;
  autorizada.set_situacao("AUTORIZADA");
  pendente.set_situacao("PENDENTE");
  struct Caso {
    const ::nfe::Nfe* nota;
    absl::Status erro;
    std::string esperado;
  };
  // The error is judged before the note: invalid argument and failed precondition mean the request
  // was at fault, any other error is "erro" even beside an authorised note. A success without a
  // note is "erro" too, since there is no outcome to report.
  const Caso casos[] = {
      {nullptr, absl::InvalidArgumentError("VALIDATION_ERROR"), "invalida"},
      {nullptr, absl::FailedPreconditionError("guarda"), "invalida"},
      {nullptr, absl::InternalError("x"), "erro"},
      {&autorizada, absl::UnavailableError("x"), "erro"},
      {nullptr, absl::OkStatus(), "erro"},
      {&autorizada, absl::OkStatus(), "autorizada"},
      {&pendente, absl::OkStatus(), "pendente"},
  };
  for (const Caso& c : casos) EXPECT_EQ(ResultadoDaEmissao(c.nota, c.erro), c.esperado) << c.erro;

  const int64_t p =
      metrics::GlobalMeter()
          .FindCounter(kMetricaEmissoes)
          ->Value({{"modelo", "nfe"}, {"ambiente", "homologacao"}, {"resultado", "autorizada"}});
  RegistraEmissao("nfe", "P", &autorizada, absl::OkStatus());
  EXPECT_EQ(
      metrics::GlobalMeter()
          .FindCounter(kMetricaEmissoes)
          ->Value({{"modelo", "nfe"}, {"ambiente", "homologacao"}, {"resultado", "autorizada"}}),
      p + 1)
      << "an upper-case P is homologation";
}

// The rejection's wording: items named by number, code 778's NCM, the IE
// sentence of the codes that name one.
TEST(TextoDaRejeicao, ItemsAndIe) {
  ::nfe::Nfe n;
  // The third item has no name, which gives the replacement an item that exists but cannot be
  // named.
  for (const char* nome : {"ARROZ", "FEIJAO", ""}) {
    auto* i = n.add_produtos();
    i->set_produto_nome(nome);
    i->set_ncm("10063021");
  }
  n.mutable_pessoa()->set_ie("123456");
  // An empty carrier IE stands for a note that has a carrier without one, used by code 544 below.
  n.mutable_transporte()->set_transpie("");
  struct Caso {
    int cstat;
    std::string motivo, esperado;
  };
  // A mention is replaced when the item exists and has a name, with or without a blank after the
  // colon. Of three items, number 4 is out of range and number 3 is nameless, so both stay as
  // written; for 778 with item 9 no NCM is added either.
  const Caso casos[] = {
      {539, "Rejeicao: valor do nItem:2 difere", "Rejeicao: valor do item 2: FEIJAO difere"},
      {539, "nItem: 1 e nItem:4 e nItem:3", "item 1: ARROZ e nItem:4 e nItem:3"},
      {778, "Rejeicao: Informado NCM inexistente [nItem:1]",
       "Rejeicao: Informado NCM inexistente [item 1: ARROZ] (NCM \"10063021\")"},
      {778, "Rejeicao: Informado NCM inexistente [nItem:9]",
       "Rejeicao: Informado NCM inexistente [nItem:9]"},
  };
  for (const Caso& c : casos) {
    dfecomponent::ProtNFe p;
    p.InfProt.CStat = c.cstat;
    p.InfProt.XMotivo = c.motivo;
    EXPECT_EQ(ProcessaRejeicaoGrpc(n, p), c.esperado) << c.motivo;
  }
  ::config::Config cfg;
  cfg.set_ie("998877");
  // The code decides whose IE is quoted: 209 takes the company's from the configuration, 233 the
  // customer's and 544 the carrier's from the note. Other codes, and an IE that is empty, give no
  // sentence at all.
  EXPECT_EQ(IeEnviada(209, n, cfg), "A IE da empresa enviada nesta nota foi 998877");
  EXPECT_EQ(IeEnviada(233, n, cfg), "A IE do cliente enviada nesta nota foi 123456");
  EXPECT_EQ(IeEnviada(544, n, cfg), "") << "no carrier IE";
  EXPECT_EQ(IeEnviada(539, n, cfg), "");
  cfg.clear_ie();
  EXPECT_EQ(IeEnviada(209, n, cfg), "");
}

// The guard's key ignores what every new attempt changes and nothing else.
TEST(ChaveRejeicoesIguais, BlanksOnlyTheAttemptsValues) {
  dfecomponent::NFe base;
  base.InfNFe.Id = "NFe1";
  base.InfNFe.Ide.CNF = "1234";
  base.InfNFe.Ide.NNF = 7;
  base.InfNFe.Emit.XNome = "LOJA";
  dfecomponent::Det d;
  d.Prod.VProd = 10;
  base.InfNFe.Det.push_back(d);
  // The account has a default so that the comparisons below vary one thing at a time, either the
  // note or the account.
  auto chave = [](const dfecomponent::NFe& m, std::string conta = "org1") {
    auto k = ChaveRejeicoesIguais(conta, m);
    EXPECT_TRUE(k.ok());
    return k.ok() ? *k : std::string();
  };
  const std::string k = chave(base);
  // The account is readable in the key and the note appears as 64 hexadecimal digits, so the key's
  // length does not grow with the note.
  EXPECT_TRUE(std::regex_match(k, std::regex("nfe-rejeicoes-iguais:org1:[0-9a-f]{64}"))) << k;
  dfecomponent::NFe outra = base;
  // Everything a new attempt renews is changed at once: id, random code, number, check digit and
  // the three dates. The digit and the dates were not set in base, so having them or not must make
  // no difference either.
  outra.InfNFe.Id = "NFe2";
  outra.InfNFe.Ide.CNF = "9999";
  outra.InfNFe.Ide.NNF = 8;
  outra.InfNFe.Ide.CDV = "3";
  outra.InfNFe.Ide.DhEmi = types::Time::Now();
  outra.InfNFe.Ide.DhSaiEnt = types::Time::Now();
  outra.InfNFe.Ide.DhCont = types::Time::Now();
  EXPECT_EQ(chave(outra), k);
  // From 10 to 11 in one item's value is a real change of the note, so the key must differ and the
  // count of rejections start again.
  outra.InfNFe.Det[0].Prod.VProd = 11;
  EXPECT_NE(chave(outra), k);
  // The same note in another account has a key of its own, so one company's rejections do not
  // block another.
  EXPECT_NE(chave(base, "org2"), k);
}

// Above the company's maximum (500,000.00 by default) a note needs a
// release for its key; a release of at least its value lets it through.
TEST(ValorMaximo, LimitReleaseAndKey) {
  // The value enters the key in cents: 600000.004 rounds to 600000.00, so a trace of
  // floating-point error does not ask for a second release.
  EXPECT_EQ(ChaveNotaAcimaDoValor("NFC-e", "52998224725", 600000.004),
            ChaveNotaAcimaDoValor("NFC-e", "52998224725", 600000));
  EXPECT_NE(ChaveNotaAcimaDoValor("NFC-e", "52998224725", 600000),
            ChaveNotaAcimaDoValor("NF-e", "52998224725", 600000));
  // A note without the customer's document still gets a key, in the same form of 24 hexadecimal
  // digits.
  EXPECT_TRUE(
      std::regex_match(ChaveNotaAcimaDoValor("NFC-e", "", 1), std::regex("valor-[0-9a-f]{24}")));

  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  auto store = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfce, ::nfe::Nfe::default_instance());
  auto server = NewNfeServer(kNfceService, store);
  // Empty means that no release exists; a value is the amount up to which the note was released.
  std::optional<double> liberado;
  std::string chavePedida;
  DependenciasNuvem d;
  d.liberacaoVigente = [&](const Context&, std::string_view tipo,
                           std::string_view chave) -> absl::StatusOr<std::optional<double>> {
    EXPECT_EQ(tipo, "dfe.nfce.valor_maximo");
    // Kept so the test can check that the release was looked up under the key of this very note.
    chavePedida = std::string(chave);
    return liberado;
  };
  auto svc =
      std::make_shared<Service>(::nfe::TIPO_NFCE, *server, Dao2{store}, Dependencias{}, false);
  ServicoNuvem nuvem(svc, d);
  ::config::Config cfg;
  ::nfe::Nfe n;
  struct Caso {
    double total, limite;
    std::optional<double> liberado;
    bool passa;
  };
  // A limit of 0 means the default of 500,000.00. Compared in cents, 500000.004 is equal to the
  // maximum and passes, while 500000.01 does not, unless a release covers it to the cent: one of
  // 500000.01 does and one of 500000.00 does not. With a limit of 1000, a note of exactly 1000
  // passes.
  const Caso casos[] = {
      {500000.004, 0, std::nullopt, true},  {500000.01, 0, std::nullopt, false},
      {500000.01, 0, 500000.01, true},      {500000.01, 0, 500000.00, false},
      {1000.01, 1000, std::nullopt, false}, {1000, 1000, std::nullopt, true},
  };
  for (const Caso& c : casos) {
    n.set_total(c.total);
    cfg.mutable_dfe()->set_valor_maximo_nota(c.limite);
    liberado = c.liberado;
    absl::Status st = nuvem.ConfereValorMaximo(Context(), cfg, n);
    EXPECT_EQ(st.ok(), c.passa) << c.total << " " << st;
    if (!c.passa) {
      EXPECT_EQ(st.code(), absl::StatusCode::kFailedPrecondition);
      // The explanation for the user travels in the status details, one entry, and the status
      // message is not what is compared.
      const auto detalhes = grpcutil::ErrorDetails(st);
      ASSERT_EQ(detalhes.size(), 1u) << st;
      EXPECT_TRUE(
          absl::StrContains(detalhes[0].reason(), "passa do valor máximo por nota da empresa"))
          << detalhes[0].reason();
      // The note has no customer, so the expected key is built with an empty document and the
      // total of this row.
      EXPECT_EQ(chavePedida, ChaveNotaAcimaDoValor("NFC-e", "", c.total));
    }
  }
}

}  // namespace
}  // namespace dv::nfe
