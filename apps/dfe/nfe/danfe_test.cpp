/*
 * Tests the DANFE prints at three levels. The small steps run on hand-built notes, the
 * incoming-note print and the integration route run on a written XML or on fake functions, and the
 * DANFCE runs end to end over an in-memory store. In that last group a fixture stores a pending
 * note, Danfe signs and prints it, and the signed XML lands in a map that the tests inspect. The
 * tests change the fixture's configuration or dependencies between prints to see what a later copy
 * still takes from the kept XML.
 */
#include "apps/dfe/nfe/danfe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "crypt/pfx/testing/certgen.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/time_util.h"
#include "gtest/gtest.h"
#include "models/context_helpers.h"

namespace dv::nfe {
namespace {

// The purchase data is joined to the remark as sentences. Outer spaces are trimmed and a full stop
// is added only where the remark lacks one, so "Entregar cedo." does not get a second and "x"
// becomes "x.". With no purchase data the remark comes back as it was.
TEST(DanfePassos, ObsComCompra) {
  ::nfe::Compra c;
  EXPECT_EQ(ObsComCompra("Obs.", c), "Obs.");
  c.set_nota_empenho("NE1");
  c.set_pedido("P2");
  EXPECT_EQ(ObsComCompra(" Entregar cedo. ", c), "Entregar cedo. NOTA DE EMPENHO: NE1. PEDIDO: P2");
  EXPECT_EQ(ObsComCompra("", c), "NOTA DE EMPENHO: NE1. PEDIDO: P2");
  c.set_contrato("C3");
  EXPECT_EQ(ObsComCompra("x", c), "x. NOTA DE EMPENHO: NE1. PEDIDO: P2. CONTRATO: C3");
}

TEST(DanfePassos, VolumesAndIssuer) {
  ::nfe::Nfe n;
  // The middle volume has no species on purpose: it must leave no stray comma in the joined text,
  // yet its figures still count. Three volumes of 2 give 6, and three of 1.5 give 4.5.
  for (const char* esp : {"CX", "", "PCT"}) {
    auto* v = n.add_volumes();
    v->set_especie(esp);
    v->set_quantidade(2);
    v->set_pesobruto(1.5);
  }
  AgregaVolumesParaDanfe(n);
  EXPECT_EQ(n.transp_especie(), "CX, PCT");
  EXPECT_EQ(n.transp_quantidade(), 6);
  EXPECT_DOUBLE_EQ(n.transp_peso_bruto(), 4.5);
  EXPECT_EQ(n.transp_marca(), "");

  ::config::Config cfg;
  cfg.set_nome("Loja & Cia");
  cfg.set_cpf_cnpj("12345678000195");
  SetEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia");
  EXPECT_EQ(n.emitente().logo_base64(), "");
  // The second call runs with another company name and must change nothing, since the note already
  // has an issuer by then.
  cfg.set_nome("Outra");
  SetEmitente(cfg, n);
  EXPECT_EQ(n.emitente().razao_social(), "Loja & Cia") << "an issuer already there is kept";
}

TEST(DanfePassos, HtmlEscapesTextAndCarriesTheQrCode) {
  ::nfe::Nfe n;
  // The page is drawn straight from these fields, with no XML and no store. The note has no
  // consumer, which is what brings out the unidentified consumer line expected below.
  n.set_qrcode("https://exemplo/qr?p=1|2|3");
  n.set_forma_emissao("cont");
  n.set_tipo_ambiente("h");
  n.add_produtos()->set_produto_nome("A & B <X>");
  auto h = DanfceHtml(n);
  ASSERT_TRUE(h.ok());
  EXPECT_NE(h->find("A &amp; B &lt;X&gt;"), std::string::npos);
  EXPECT_NE(h->find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_NE(h->find("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), std::string::npos);
  EXPECT_NE(h->find("CONSUMIDOR NÃO IDENTIFICADO"), std::string::npos);
}

TEST(DanfePassos, KeyInElevenGroupsOfFour) {
  // A key has 44 digits, which is 11 groups of 4 with 10 spaces between them and none at the end.
  // An empty key gives an empty text, not a row of spaces.
  EXPECT_EQ(ChaveEmGrupos("35260311222333000181650010000000011000000017"),
            "3526 0311 2223 3300 0181 6500 1000 0000 0110 0000 0017");
  EXPECT_EQ(ChaveEmGrupos(""), "");
}

// A supplier's processed NF-e, written with the layout writer.
std::string XmlDoFornecedor(int64_t cstat) {
  namespace dc = dfecomponent;
  // The fields agree with the key set below, which reads as state 41, year and month 2612, the
  // issuer's CNPJ, model 55, series 001, number 000000900, emission type 1, code 00000001 and
  // check digit 9. Change one of them and the key should change with it.
  dc::NFe n;
  auto& i = n.InfNFe;
  i.Ide.CUF = 41;
  i.Ide.Mod = "55";
  i.Ide.Serie = 1;
  i.Ide.NNF = 900;
  i.Ide.ChNFe = "41261299888777000166550010000009001000000019";
  i.Ide.DhEmi = types::Time::FromCivil(absl::CivilSecond(2026, 12, 1, 8, 0, 0), dc::FusoBRT());
  i.Ide.TpNF = "1";
  i.Ide.TpEmis = "1";
  i.Ide.TpAmb = "1";
  i.Emit.CNPJ = "99888777000166";
  i.Emit.XNome = "FORNECEDOR & FILHOS";
  i.Emit.XFant = "FORNECEDOR";
  // Filled by position, so the order is that of the struct: street, number, an empty complement,
  // district, municipality code, city, state, postal code, country code, country and phone. The
  // test below reads back the city, its code and the phone, which would show a shift.
  i.Emit.EnderEmit = {"RUA C", "3",        "",     "CENTRO", "4106902",   "CURITIBA",
                      "PR",    "80000000", "1058", "BRASIL", "4133334444"};
  i.Emit.IE = "9012345678";
  dc::Det d;
  d.Prod.CProd = "F1";
  d.Prod.XProd = "PARAFUSO";
  d.Prod.QCom = 100;
  i.Det.push_back(d);
  dc::ProtNFe p;
  p.InfProt.ChNFe = i.Ide.ChNFe;
  // The one value that varies between calls: 100 stands for an authorised note, and the 204 used
  // below gives a protocol that does not authorise it.
  p.InfProt.CStat = cstat;
  p.InfProt.NProt = "141260000000009";
  // The result is dereferenced without a status check, so a layout that cannot be assembled ends
  // the test run here instead of returning an error.
  return *dc::NFeMontaNFeProc(dc::NfeXml(n), dc::GetXml(p));
}

// The same stored note goes through the refusals in the order the function checks them, then
// through the print that succeeds. Each step replaces only its XML.
TEST(NfeEntradaModeloDanfe, PrintsTheSuppliersAuthorisedXml) {
  ::nfe::Nfe guardada;
  guardada.set_id("entrada-1");
  guardada.set_chave("41261299888777000166550010000009001000000019");
  auto sem = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(sem.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(sem.status().message(),
            "A nota de entrada 41261299888777000166550010000009001000000019 ainda não tem o XML do "
            "fornecedor. "
            "Importe o XML do SEFAZ para imprimir o DANFE.");

  // Not empty, so it passes the first check, but the tags are never closed and the parser refuses
  // it.
  guardada.set_xml_autorizacao("<nfeProc><NFe>");
  auto ruim = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(ruim.status().code(), absl::StatusCode::kInternal);
  EXPECT_TRUE(absl::StartsWith(ruim.status().message(),
                               "falha ao ler o XML da nota de entrada: XML inválido"));

  // Well-formed and complete, so reading succeeds and the refusal can only come from the
  // protocol's status.
  guardada.set_xml_autorizacao(XmlDoFornecedor(204));
  auto sem_protocolo = NfeEntradaModeloDanfe(Context(), guardada);
  EXPECT_EQ(sem_protocolo.status().code(), absl::StatusCode::kFailedPrecondition)
      << sem_protocolo.status();
  EXPECT_EQ(sem_protocolo.status().message(),
            "O XML da nota de entrada 41261299888777000166550010000009001000000019 não tem o "
            "protocolo de "
            "autorização do SEFAZ.");

  guardada.set_xml_autorizacao(XmlDoFornecedor(100));
  auto m = NfeEntradaModeloDanfe(Context(), guardada);
  ASSERT_TRUE(m.ok()) << m.status();
  // The id is the stored note's, while the number, issuer and item were never set on it and so can
  // only have come from the XML.
  EXPECT_EQ(m->id(), "entrada-1");
  EXPECT_EQ(m->situacao(), "AUTORIZADA");
  EXPECT_EQ(m->numero(), 900);
  EXPECT_EQ(m->emitente().razao_social(), "FORNECEDOR & FILHOS");
  EXPECT_EQ(m->emitente().nome_fantasia(), "FORNECEDOR");
  EXPECT_EQ(m->emitente().cidade(), "CURITIBA");
  EXPECT_EQ(m->emitente().codigo_municipio(), "4106902");
  EXPECT_EQ(m->emitente().telefone(), "4133334444");
  EXPECT_EQ(m->emitente().ie(), "9012345678");
  ASSERT_EQ(m->produtos_size(), 1);
  EXPECT_EQ(m->produtos(0).produto_nome_nfe(), "PARAFUSO");
}

TEST(IntegracaoDanfe, PdfBytesOrWhyNot) {
  ::nfe::Nfe nota;
  nota.set_id("n1");
  ListaPorChave uma = [&](std::string_view) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
    return std::vector<::nfe::Nfe>{nota};
  };
  ListaPorChave nenhuma = [](std::string_view) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
    return std::vector<::nfe::Nfe>{};
  };
  // Builds a fake PDF print that answers with the given text as its data, or with an empty list
  // when the text is empty. The inner lambda holds its own copy of the text because it is used
  // after this call has ended.
  auto resposta = [](std::string dados) {
    return [dados](const std::string& id) -> absl::StatusOr<::nfe::DanfeResponse> {
      EXPECT_EQ(id, "n1");
      ::nfe::DanfeResponse r;
      if (!dados.empty()) r.add_danferesponselist()->set_danfe_data(dados);
      return r;
    };
  };
  auto ok = IntegracaoDanfe(uma, resposta(absl::Base64Escape("%PDF-1.7")), "K");
  ASSERT_TRUE(ok.ok()) << ok.status();
  EXPECT_EQ(*ok, "%PDF-1.7");
  // With no note found the PDF step is not reached. Had it been, "x" would have failed as base64
  // with another message.
  EXPECT_EQ(IntegracaoDanfe(nenhuma, resposta("x"), "K").status().message(), "nota nao encontrada");
  EXPECT_EQ(IntegracaoDanfe(uma, resposta(""), "K").status().message(), "danfe nao encontrada");
  // Asterisks are outside the base64 alphabet, so the answer exists but cannot be decoded, which
  // is an internal error and not a missing DANFE.
  EXPECT_EQ(IntegracaoDanfe(uma, resposta("***"), "K").status().code(),
            absl::StatusCode::kInternal);
  // A refusal from the print itself passes through with its message unchanged, so the caller
  // learns why there is no PDF.
  auto naNuvem = IntegracaoDanfe(
      uma,
      [](const std::string&) -> absl::StatusOr<::nfe::DanfeResponse> {
        return absl::FailedPreconditionError("DANFE em PDF disponível só na nuvem");
      },
      "K");
  EXPECT_EQ(naNuvem.status().message(), "DANFE em PDF disponível só na nuvem");
}

TEST(GetReportOrg, HeaderFromTheOrganisationAndTheConfiguration) {
  ::org::Org o;
  o.set_id("org-1");
  o.set_name("LOJA");
  o.set_name2("LOJINHA");
  o.set_cpfcnpj("11222333000181");
  o.set_ie("ISENTO");
  o.set_endcidade("SAO PAULO");
  o.set_email("a@b.c");
  o.set_logolink("https://logo/x.png");
  // Set, like the id, only to show that the header leaves it out: the header is copied field by
  // field and not as a whole organisation.
  o.set_simples(true);
  const Context ctx = models::SetOrgInContext(Context(), &o);
  ::config::Config cfg;
  int baixados = 0;
  // Stands in for the download and counts its calls. Its text is stored as it comes, so a real one
  // has to return base64 already.
  BaixaLogo baixa = [&](const std::string& url) -> absl::StatusOr<std::string> {
    ++baixados;
    EXPECT_EQ(url, "https://logo/x.png");
    return std::string("QkFTRTY0");
  };
  ::org::Org r = GetReportOrg(ctx, cfg, baixa);
  EXPECT_TRUE(r.id().empty());
  EXPECT_FALSE(r.simples());
  EXPECT_EQ(r.name(), "LOJA");
  EXPECT_EQ(r.name2(), "LOJINHA");
  EXPECT_EQ(r.ie(), "ISENTO");
  EXPECT_EQ(r.identification(), "ISENTO");
  EXPECT_EQ(r.endcidade(), "SAO PAULO");
  EXPECT_EQ(r.logobase64(), "QkFTRTY0");
  EXPECT_EQ(baixados, 1);

  // Two changes in one call: the configuration's IE now replaces "ISENTO" in both fields, and the
  // failing download leaves the logo empty without failing the header.
  cfg.set_ie("123456789");
  r = GetReportOrg(ctx, cfg, [](const std::string&) -> absl::StatusOr<std::string> {
    return absl::UnavailableError("offline");
  });
  EXPECT_EQ(r.ie(), "123456789");
  EXPECT_EQ(r.identification(), "123456789");
  EXPECT_EQ(r.logobase64(), "");
  EXPECT_EQ(GetReportOrg(ctx, cfg, nullptr).logobase64(), "");  // the terminal fetches nothing
}

// ---------------------------------------------------------------- the DANFCE of a pending NFC-e

namespace fs = std::filesystem;
using google::protobuf::util::TimeUtil;

using testing::kCsc;
using testing::kSenha;
using testing::Org;

// The print on the terminal's road: the note store, the company
// configuration and certificate, and the signed XML kept in memory.
class DanfceTest : public ::testing::Test {
 protected:
  // Builds the pieces in the order they depend on each other: the certificate file, the database,
  // the store over it, the server over the store and the service over both. After these come the
  // company configuration and the dependencies that read it.
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("dv-danfce-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The stream is a temporary, so it is closed and its bytes are written out by the end of this
    // statement, before a print reads the file.
    std::ofstream(dir_ / "empresa.pfx", std::ios::binary)
        << pfx::testing::MakePfx(pfx::testing::SharedPki(), kSenha, pfx::testing::PfxForm::kLegacy);
    // Turns the configured file name into a path. The name set in `cfg_` below must therefore
    // match the file just written, "empresa.pfx".
    d_.certificado = [d = dir_](const Context&,
                                std::string_view nome) -> absl::StatusOr<std::string> {
      return (d / std::string(nome)).string();
    };
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok()) << db.status();
    db_ = *db;
    // The server and the service share this one store, so a note the tests write here directly is
    // the note that Danfe finds.
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoNfce, ::nfe::Nfe::default_instance());
    auto server = NewNfeServer(kNfceService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    svc_ = std::make_shared<Service>(::nfe::TIPO_NFCE, *server, Dao2{store_}, Dependencias{},
                                     /*terminal=*/true);
    svc_->InstalaGanchos();

    cfg_.set_id("cfg");
    cfg_.set_nome("LOJA UM LTDA");
    // The same CNPJ stands in digits 7 to 20 of the key that Pendente builds, so keep the two in
    // step.
    cfg_.set_cpf_cnpj("11222333000181");
    cfg_.set_ie("123456789");
    cfg_.set_end_endereco("RUA DIREITA");
    cfg_.set_end_numero("10");
    cfg_.set_end_bairro("CENTRO");
    cfg_.set_end_cidade("SAO PAULO");
    cfg_.set_end_uf("SP");
    cfg_.set_end_cep("01001000");
    cfg_.set_end_cidade_codigo("3550308");
    cfg_.set_telefone("1133334444");
    cfg_.mutable_dfe()->set_regime_tributario("SIMPLES");
    auto* cert = cfg_.mutable_dfe()->mutable_certificado();
    cert->set_arquivo_nome("empresa.pfx");
    cert->set_senha(kSenha);
    // An expiry far ahead, so the fixture does not depend on the day the tests run.
    ASSERT_TRUE(TimeUtil::FromString("2099-01-01T00:00:00Z", cert->mutable_validade()));
    cfg_.mutable_dfe()->mutable_nfce_config()->set_csc(kCsc);
    cfg_.mutable_dfe()->mutable_nfce_config()->set_token(1);

    // Reads `cfg_` at the time of the call and returns a copy, so a change a test makes between
    // two prints is seen by the second one.
    d_.config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
    d_.layout = [](const Context&, std::string_view nome) -> absl::StatusOr<std::string> {
      return std::string("layout ") + std::string(nome);
    };
    // The notes here are of homologation, so a program environment other than "prod" is enough to
    // sign them.
    d_.ambientePrograma = [] { return std::string("dev"); };
    // A key with nothing kept is an empty text with an OK status, not an error. This is how a
    // print tells a first copy from a later one.
    d_.xmls.Le = [this](const Context&, std::string_view chave) -> absl::StatusOr<std::string> {
      auto it = guardados_.find(std::string(chave));
      return it == guardados_.end() ? std::string() : it->second;
    };
    d_.xmls.Guarda = [this](const Context&, std::string_view chave,
                            std::string_view xml) -> absl::StatusOr<std::string> {
      // `emplace` leaves an existing entry alone and returns its position either way, so the first
      // XML stays and the caller gets the kept one back even when it offered another.
      return guardados_.emplace(std::string(chave), std::string(xml)).first->second;
    };
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A pending contingency NFC-e of homologation as the emission stores it:
  // its item's registered name differs from its fiscal text, paid in cash
  // with change, no consumer.
  ::nfe::Nfe Pendente(const std::string& id = "n1") {
    ::nfe::Nfe n;
    n.set_id(id);
    n.set_tipo("nfce");
    n.set_tipo_ambiente("h");
    n.set_situacao("PENDENTE");
    n.set_forma_emissao("cont");
    n.set_finalidade_emissao("nor");
    n.set_numero(7);
    n.set_serie(1);
    // The 43 digits before the check digit: state 35, year and month 2603, the CNPJ, model 65,
    // series 001, number 000000007, emission type 9 (offline contingency) and code 12345678. The
    // date, series, number and form of emission set on the note agree with them.
    const std::string k43 = "3526031122233300018165001000000007912345678";
    n.set_chave(k43 + dfeutil::CalculaDigitoVerificadorChaveAcesso(k43));
    n.set_contingencia_motivo("EMITIDA NO CAIXA SEM CONEXAO COM A NUVEM");
    // EXPECT is used because ASSERT returns without a value and so does not compile in a function
    // that returns a note.
    EXPECT_TRUE(TimeUtil::FromString("2026-03-10T15:00:00Z", n.mutable_data_hora_emissao()));
    *n.mutable_contingencia_data_hora() = n.data_hora_emissao();
    // The registered name and the fiscal text share no wording, so a test can tell from the print
    // alone which of the two was used.
    for (const char* nome : {"AGUA", "SUCO"}) {
      auto* i = n.add_produtos();
      i->set_codigo(std::string("C-") + nome);
      i->set_produto_nome(std::string("NOME DE CADASTRO ") + nome);
      i->set_produto_nome_nfe(std::string("TEXTO FISCAL ") + nome);
      i->set_un("UN");
      i->set_quantidade(2);
      // The sums close: 2 at 2.50 is 5 per item, two items make the total of 10, and 15 paid
      // leaves 5 of change.
      i->set_valor_unitario(2.5);
      i->set_subtotal(5);
      i->set_total(5);
      i->set_ncm("22021000");
      i->set_cfop("5102");
    }
    n.set_total(10);
    auto* p = n.add_pagamentos();
    p->set_formapagamentocodigo("01");
    // A name of the shop's own for payment code 01. The contingency test expects exactly this name
    // on the print and not a standard one.
    p->set_formapagamentonome("DINHEIRO DA GAVETA");
    p->set_valor(15);
    p->set_valortroco(5);
    return n;
  }
  // Stores the note itself, unlike `d_.xmls.Guarda`, which keeps signed XML. A failed ASSERT
  // leaves only this helper, and the test then goes on.
  void Guarda(const ::nfe::Nfe& n) { ASSERT_TRUE(store_->Create(Org(), n).ok()); }

  // Prints through the real Danfe path in report mode and parses the data as JSON. An error status
  // is handed back so tests can look at it, while data that is not JSON makes the parser throw.
  absl::StatusOr<nlohmann::json> Relatorio(const std::string& id) {
    ::nfe::DanfeRequest r;
    r.add_ids(id);
    r.set_danfe_tipo(::nfe::DANFE_TIPO_REPORT);
    auto resp = Danfe(Org(), *svc_, d_, r);
    if (!resp.ok()) return resp.status();
    return nlohmann::json::parse(resp->danferesponselist(0).danfe_data());
  }
  // The same road in HTML mode. It uses the same `d_` as Relatorio, so a page and a report of one
  // note draw on the same kept XML.
  absl::StatusOr<std::string> Html(const std::string& id) {
    ::nfe::DanfeRequest r;
    r.add_ids(id);
    r.set_danfe_tipo(::nfe::DANFE_TIPO_HTML);
    auto resp = Danfe(Org(), *svc_, d_, r);
    if (!resp.ok()) return resp.status();
    return resp->danferesponselist(0).danfe_data();
  }

  fs::path dir_;
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<Service> svc_;
  ::config::Config cfg_;
  // Its functions point back at this fixture, and tests replace single members between prints to
  // change one condition at a time.
  DependenciasDanfe d_;
  // The signed XML by access key. Tests read it to see what a print kept, and an empty map means
  // that nothing was signed and kept.
  std::map<std::string, std::string> guardados_;
};

// Signed once, at the first print, and kept: what changes afterwards (the
// synced company data, the technical contact) changes neither the XML nor
// the QR code of later copies; without a kept XML it would.
TEST_F(DanfceTest, SignedAtTheFirstPrintAndEveryCopyFromTheKeptXml) {
  Guarda(Pendente());
  auto primeira = Relatorio("n1");
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  ASSERT_EQ(guardados_.size(), 1u);
  const std::string chave = (*primeira)["chave"];
  const std::string xml = guardados_.at(chave);
  EXPECT_TRUE(absl::StrContains(xml, "<Signature"));
  // The QR code in the print data and the one inside the signed XML must be the same text, or the
  // paper would not match the note sent later.
  EXPECT_TRUE(absl::StrContains(xml, "<qrCode>" + (*primeira)["qrcode"].get<std::string>()));

  // The phone, the address and the technical contact all go into a newly built XML, so any of them
  // would show up if the second print signed again.
  cfg_.set_telefone("1199998888");
  cfg_.set_end_endereco("AVENIDA NOVA");
  d_.responsavelTecnico = []() -> absl::StatusOr<dfecomponent::ResponsavelTecnico> {
    return dfecomponent::ResponsavelTecnico{"11444777000161", "Outro Contato", "outro@exemplo.com",
                                            "1140000000"};
  };
  auto segunda = Relatorio("n1");
  ASSERT_TRUE(segunda.ok()) << segunda.status();
  // Compares the whole print data and not just the QR code, so a single field taken from the new
  // configuration fails here.
  EXPECT_EQ(*segunda, *primeira);
  EXPECT_EQ(guardados_.at(chave), xml);
  EXPECT_EQ((*segunda)["emitente"]["logradouro"], "RUA DIREITA") << "the issuer of the XML";

  // The fault this mends: the same note signed again carries another digest.
  d_.xmls = {};
  // With both functions unset nothing can be read back, so this print signs again with the changed
  // data.
  auto refeita = Relatorio("n1");
  ASSERT_TRUE(refeita.ok()) << refeita.status();
  EXPECT_NE((*refeita)["qrcode"], (*primeira)["qrcode"]);
  // The stored note itself is never changed by a print.
  auto guardada = store_->Get(Org(), "n1");
  ASSERT_TRUE(guardada.ok());
  // The QR code was filled in on the copy being printed. The stored note still has none, even
  // after three prints.
  EXPECT_EQ(static_cast<const ::nfe::Nfe&>(**guardada).qrcode(), "");
}

// What the DANFCE of a pending note prints comes from its XML, with the
// lines the manual asks of a contingency note and no protocol line.
TEST_F(DanfceTest, ContingencyPrintReadsTheXml) {
  Guarda(Pendente());
  auto dados = Relatorio("n1");
  ASSERT_TRUE(dados.ok()) << dados.status();
  const nlohmann::json& n = *dados;
  ASSERT_EQ(n["produtos"].size(), 2u);
  // In homologation the first item's text is replaced by the fixed warning and later items keep
  // their fiscal text, which is why the note has two items.
  EXPECT_EQ(n["produtos"][0]["produtoNome"],
            "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_EQ(n["produtos"][1]["produtoNome"], "TEXTO FISCAL SUCO");
  EXPECT_EQ(n["produtos"][1]["codigo"], "C-SUCO");
  EXPECT_EQ(n["pagamentos"][0]["formaPagamentoNome"], "DINHEIRO DA GAVETA");
  EXPECT_DOUBLE_EQ(n["pagamentos"][0]["valor"].get<double>(), 15);
  EXPECT_EQ(n["tipoAmbiente"], "h");
  EXPECT_FALSE(n.contains("protocolo"));
  EXPECT_FALSE(n["pessoa"].contains("cpfCnpj"));
  const nlohmann::json& impressao = n["impressao"];
  EXPECT_EQ(impressao["urlChave"],
            "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica");
  EXPECT_EQ(impressao["chaveEmGrupos"], ChaveEmGrupos(n["chave"].get<std::string>()));
  // The change comes from the note's payment: 15 paid for a total of 10.
  EXPECT_DOUBLE_EQ(impressao["troco"].get<double>(), 5);

  auto html = Html("n1");
  ASSERT_TRUE(html.ok()) << html.status();
  for (const std::string& linha :
       {std::string("EMITIDA EM CONTINGÊNCIA"), std::string("Pendente de autorização"),
        std::string("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"),
        std::string("CONSUMIDOR NÃO IDENTIFICADO"), std::string("Troco R$ 5.00"),
        std::string("Consulte pela Chave de Acesso em<br>"
                    "https://www.homologacao.nfce.fazenda.sp.gov.br/NFCeConsultaPublica<br>") +
            ChaveEmGrupos(n["chave"].get<std::string>()),
        std::string("NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"),
        std::string("TEXTO FISCAL SUCO")}) {
    EXPECT_TRUE(absl::StrContains(*html, linha)) << linha;
  }
  // The registered names are in the stored note, so finding one on the page would mean the items
  // were not taken from the XML.
  for (const char* ausente : {"Protocolo de Autorização", "NOME DE CADASTRO", "Nao identificado"})
    EXPECT_FALSE(absl::StrContains(*html, ausente)) << ausente;
}

// A note the cloud authorised prints its protocol from its processed XML,
// and no contingency lines; a consumer named in the XML is printed.
TEST_F(DanfceTest, AuthorisedNotePrintsItsProtocol) {
  ::nfe::Nfe n = Pendente("n2");
  n.mutable_pessoa()->set_cpfcnpj("52998224725");
  n.mutable_pessoa()->set_nome("MARIA");
  Guarda(n);
  // This first print is needed for more than its result: it signs the note and leaves in
  // `guardados_` the XML that the protocol is attached to below.
  auto pendente = Relatorio("n2");
  ASSERT_TRUE(pendente.ok()) << pendente.status();
  const std::string chave = (*pendente)["chave"];
  dfecomponent::ProtNFe p;
  p.Versao = "4.00";
  p.InfProt.TpAmb = "2";
  p.InfProt.ChNFe = chave;
  p.InfProt.NProt = "135260000000123";
  p.InfProt.CStat = 100;
  // The page must show this local time, 09:30, as it stands and not shifted to 12:30 UTC.
  p.InfProt.DhRecbto = *types::ParseRFC3339("2026-03-11T09:30:00-03:00");
  // The protocol wraps the very XML that was signed at the first print, so the authorised note
  // carries the same signature and QR code.
  auto proc = dfecomponent::NFeMontaNFeProc(guardados_.at(chave), dfecomponent::GetXml(p));
  ASSERT_TRUE(proc.ok()) << proc.status();
  // Puts the stored note in the state it has once authorised. Its `forma_emissao` stays "cont", so
  // the contingency lines must disappear because of the authorisation and not because that field
  // changed.
  n.set_situacao("AUTORIZADA");
  n.set_chave(chave);
  n.set_xml_autorizacao(*proc);
  ASSERT_TRUE(store_->Save(Org(), false, {&n}).ok());

  auto html = Html("n2");
  ASSERT_TRUE(html.ok()) << html.status();
  EXPECT_TRUE(absl::StrContains(*html, "Protocolo de Autorização: 135260000000123"));
  EXPECT_TRUE(absl::StrContains(*html, "Data de Autorização: 11/03/2026 09:30:00"));
  EXPECT_TRUE(absl::StrContains(*html, "CPF/CNPJ: 52998224725"));
  for (const char* ausente :
       {"EMITIDA EM CONTINGÊNCIA", "Pendente de autorização", "CONSUMIDOR NÃO IDENTIFICADO"})
    EXPECT_FALSE(absl::StrContains(*html, ausente)) << ausente;
  auto dados = Relatorio("n2");
  ASSERT_TRUE(dados.ok()) << dados.status();
  EXPECT_EQ((*dados)["protocolo"], "135260000000123");
  // The customer's first copy was printed while the note was pending, and its QR code must still
  // be the one on a copy printed after authorisation.
  EXPECT_EQ((*dados)["qrcode"], (*pendente)["qrcode"]);
}

// A technical contact the layout refuses stops the first print with a
// clear failed precondition (400 code 9), and nothing is kept.
TEST_F(DanfceTest, InvalidTechnicalContactStopsTheFirstPrint) {
  Guarda(Pendente());
  d_.responsavelTecnico = []() -> absl::StatusOr<dfecomponent::ResponsavelTecnico> {
    config::ConfigModel c;
    // The CNPJ ends in 00 where the valid number ends in 81, so its check digits fail. The contact
    // is read when the print asks for it, so the error surfaces there and names the setting to
    // correct.
    c.SetText("dfe.responsavel_tecnico.cnpj", "11222333000100");
    return ResponsavelTecnicoDasConfiguracoes(c);
  };
  auto r = Relatorio("n1");
  EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition) << r.status();
  EXPECT_TRUE(absl::StrContains(r.status().message(), "dfe.responsavel_tecnico.cnpj"))
      << r.status();
  // The refusal comes before anything is kept, so no XML with a bad contact is left to be reused
  // by later copies.
  EXPECT_TRUE(guardados_.empty());
}

}  // namespace
}  // namespace dv::nfe
