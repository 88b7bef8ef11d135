// The runs over every organisation: the gap and inconsistency reports to
// the resellers and the accountants' monthly delivery, over note stores on
// SQLite in memory, organisations and configurations held by the test, and
// the e-mails and report generator recorded.
#include "apps/dfe/nfe/revendas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "apps/dfe/nfe/contabilidade_mensal.h"
#include "apps/dfe/nfe/envio_contabil.pb.h"
#include "apps/dfe/nfe/testing/instancias.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/zip.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "types/timestamp.h"

namespace dv::nfe::revendas_teste {
namespace {

using ::nfe::Nfe;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Needs the time zone database on the machine; without it the expectation fails and the zone falls
// back to UTC.
absl::TimeZone Sp() {
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone("America/Sao_Paulo", &tz));
  return tz;
}
// Months and days count from 1, and the omitted parts mean midnight: EmSp(2026, 12, 1) is 1
// December, 00:00:00 in São Paulo.
absl::Time EmSp(int a, int m, int d, int h = 0, int min = 0, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(a, m, d, h, min, s), Sp());
}

// Carries the same two keys as ContextoDaOrganizacao but without the internal mark; enough to
// write to a company's store and to read from it.
Context DaOrg(const std::string& id) {
  return Context().WithValue(std::string("org"), id).WithValue(std::string("tenant"), id);
}

::org::Org Organizacao(const std::string& id, const std::string& revenda,
                       ::org::Status status = ::org::STATUS_ACTIVE) {
  ::org::Org o;
  // Name and tax number are derived from the id, so "a" becomes "EMPRESA a" and "cnpj-a", and the
  // expected texts in the tests can be read off the ids.
  o.set_id(id);
  o.set_name("EMPRESA " + id);
  o.set_cpfcnpj("cnpj-" + id);
  o.set_revenda_id(revenda);
  o.set_status(status);
  return o;
}

// Organisations, configurations, e-mails and PDFs of one test.
class RevendasTest : public ::testing::Test {
 protected:
  // Both note services share one in-memory database and differ in their collection. The fixture is
  // built anew for each test, so no notes carry over.
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    inst_.nfe = Instancia(::nfe::TIPO_NFE, kNfeService, kColecaoNfe);
    inst_.nfce = Instancia(::nfe::TIPO_NFCE, kNfceService, kColecaoNfce);
  }
  std::shared_ptr<Service> Instancia(::nfe::Tipo tipo, const char* servico, const char* colecao) {
    return nfe::testing::InstanciaEmSqlite(db_, tipo, servico, colecao);
  }
  // A company with its configuration (default environments "h").
  ::config::Config& Empresa(const ::org::Org& o, const std::string& email = "") {
    // Adds the company to the listing and creates its configuration. The returned reference stays
    // valid while more companies are added, because a std::map does not move its elements.
    orgs_.push_back(o);
    ::config::Config& c = configs_[o.id()];
    // The id must not be empty: the gap runs take a configuration without an id for a missing
    // record and would skip the company.
    c.set_id("cfg-" + o.id());
    c.set_nome(o.name());
    c.set_cpf_cnpj(o.cpfcnpj());
    c.set_email(email);
    // The same environment that Nota writes into the notes.
    c.mutable_dfe()->mutable_nfe_config()->set_ambiente_padrao("h");
    c.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
    return c;
  }
  // Writes straight into the store under the company's context, past the service's own rules, so a
  // test can place a note in whatever situation it needs.
  void Nota(const Service& s, const std::string& org, int numero, const std::string& situacao,
            absl::Time emissao) {
    Nfe n;
    // The situation is part of the id, so one number can be stored in two situations without a
    // clash.
    n.set_id(absl::StrCat(org, "-", s.tipo(), "-", numero, "-", situacao));
    n.set_numero(numero);
    n.set_serie(1);
    n.set_tipo(s.tipo() == ::nfe::TIPO_NFCE ? "nfce" : "nfe");
    n.set_tipo_ambiente("h");
    n.set_situacao(situacao);
    n.set_chave(absl::StrCat(org, "-", s.tipo(), "-", numero));
    n.set_protocolo("135");
    // The tag gives the inconsistency test something to search for when it checks that XML stays
    // out of the report.
    n.set_xml_autorizacao("<nfeProc>" + n.id() + "</nfeProc>");
    types::SetTimestamp(emissao, n.mutable_data_hora_emissao());
    ASSERT_TRUE(s.dao().crud->Create(DaOrg(org), n).ok());
  }
  // Records the request but applies none of its filters: the whole list comes back, inactive
  // companies included. The selection by status and by reseller id in the code under test
  // therefore has to hold by itself.
  ListaDeOrganizacoes Organizacoes() {
    return [this](const Context&,
                  const ::org::ListOrgRequest& req) -> absl::StatusOr<std::vector<::org::Org>> {
      std::lock_guard l(mu_);
      pedidosDeOrgs_.push_back(req);
      // Read at the time of the call, so a test can make the listing fail after the dependencies
      // have been built.
      if (!falhaDasOrgs_.ok()) return falhaDasOrgs_;
      return orgs_;
    };
  }
  std::function<absl::StatusOr<::config::Config>(const Context&)> Config() {
    // Answers by the context's "org", which shows whether a run switched to the right company. The
    // map is read without the lock, so it has to be filled before a background run starts.
    return [this](const Context& ctx) -> absl::StatusOr<::config::Config> {
      auto it = configs_.find(ctx.Text("org"));
      if (it == configs_.end()) return absl::NotFoundError("sem configuração");
      return it->second;
    };
  }
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> Email() {
    return [this](const Context& ctx, const ::apps::message::SendMailRequest& m) {
      std::lock_guard l(mu_);
      enviados_.push_back(m);
      // Kept in step with `enviados_`: the same index gives the organisation in whose context that
      // mail was sent, as long as neither list is cleared alone.
      orgDoEnvio_.push_back(ctx.Text("org"));
      return absl::OkStatus();
    };
  }
  // Wires the real gap checker to the test's stores and clock. The lambdas hold `this`, so a test
  // that starts a background run must wait for it before the fixture goes away.
  DependenciasDasRevendas Revendas() {
    DependenciasDasRevendas d;
    d.instancias = inst_;
    d.verificacoes = std::make_shared<const Verificacoes>(
        inst_,
        [](const Context&, const ::inutilizacao::ListInutilizacaoRequest&)
            -> absl::StatusOr<::inutilizacao::ListInutilizacaoResponse> {
          // No numbers are reported as already voided, so each number missing between the notes
          // counts as a hole.
          return ::inutilizacao::ListInutilizacaoResponse();
        },
        passos_, [this] { return agora_; });
    d.organizacoes = Organizacoes();
    d.config = Config();
    d.email = Email();
    d.relatorioPdf = [this](const Context&, const std::string& relatorio,
                            const std::string& dados) -> absl::StatusOr<std::string> {
      std::lock_guard l(mu_);
      // The data is recorded before the failure is returned, so a refused PDF still leaves its
      // entry in `pdfs_`.
      pdfs_.push_back({relatorio, json::parse(dados)});
      if (!falhaDoPdf_.ok()) return falhaDoPdf_;
      // The report name is part of the fake bytes, so an attachment can be traced to the report it
      // came from.
      return "%PDF " + relatorio;
    };
    return d;
  }

  std::shared_ptr<db::Sqlite> db_;
  InstanciasDeNotas inst_;
  std::vector<::org::Org> orgs_;
  std::map<std::string, ::config::Config> configs_;
  // Guards the lists that the test doubles fill, as they may be called from background tasks.
  std::mutex mu_;
  std::vector<::org::ListOrgRequest> pedidosDeOrgs_;
  std::vector<::apps::message::SendMailRequest> enviados_;
  std::vector<std::string> orgDoEnvio_;
  std::vector<std::pair<std::string, json>> pdfs_;
  // A default status is OK, so listing and PDF succeed unless a test sets these.
  absl::Status falhaDasOrgs_, falhaDoPdf_;
  PassosDaCorrecao passos_;
  // The clock is fixed at 28 December 2026, noon in São Paulo. Note dates are counted back from
  // it, and the month before it, November, is what the monthly delivery sends.
  absl::Time agora_ = EmSp(2026, 12, 28, 12);
};

TEST(RevendasDeNotas, CompaniesGroupedByResellerInListOrder) {
  const std::vector<::org::Org> orgs = {Organizacao("a", "r1"), Organizacao("b", ""),
                                        Organizacao("c", "r2"), Organizacao("d", "r1")};
  // Reduced to ids because protobuf messages have no operator== to compare the groups with.
  std::vector<std::pair<std::string, std::vector<std::string>>> grupos;
  for (const auto& [revenda, membros] : AgrupaPorRevenda(orgs)) {
    std::vector<std::string> ids;
    for (const auto& o : membros) ids.push_back(o.id());
    grupos.push_back({revenda, ids});
  }
  // "" stands second although it sorts first, which proves the order of first appearance. "d"
  // joins "a" even though two other groups opened in between.
  EXPECT_EQ(grupos, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                        {"r1", {"a", "d"}}, {"", {"b"}}, {"r2", {"c"}}}));
  EXPECT_TRUE(AgrupaPorRevenda({}).empty());
  EXPECT_EQ(TrechoDaEmpresa(orgs[0], "texto"), "\nEmpresa: EMPRESA a (cnpj-a)\n\ntexto");
  EXPECT_EQ(ChaveDaEmpresa(orgs[0]), "EMPRESA a-a(cnpj-a)");
}

// A reseller with two companies with holes gets one e-mail with both;
// another reseller's company without holes sends nothing, and an inactive
// company is not looked at.
TEST_F(RevendasTest, GapReportOneMailPerResellerWithEveryCompany) {
  // The resellers are listed as companies too. Having no reseller of their own, they fall into the
  // group of the empty id, which has no holes here and so sends nothing.
  Empresa(Organizacao("r1", ""), "revenda1@exemplo.com");
  Empresa(Organizacao("a", "r1"));
  Empresa(Organizacao("b", "r1"));
  Empresa(Organizacao("c", "r2"));
  Empresa(Organizacao("r2", ""), "revenda2@exemplo.com");
  Empresa(Organizacao("inativa", "r1", ::org::STATUS_INACTIVE));
  const absl::Time emissao = agora_ - absl::Hours(24 * 10);
  // Company a lacks 3 and 4 in NF-e and company b lacks 11 in NFC-e, while c is complete. The
  // inactive company lacks 2 to 8, which would show in the report if it were checked.
  for (int n : {1, 2, 5}) Nota(*inst_.nfe, "a", n, "AUTORIZADA", emissao);
  for (int n : {10, 12}) Nota(*inst_.nfce, "b", n, "AUTORIZADA", emissao);
  for (int n : {1, 2, 3}) Nota(*inst_.nfce, "c", n, "AUTORIZADA", emissao);
  for (int n : {1, 9}) Nota(*inst_.nfce, "inativa", n, "AUTORIZADA", emissao);

  auto d = Revendas();
  ASSERT_TRUE(NotificaRevendasSaltosNumeracao(d).ok());
  // The walk starts the mail as a further background task, so this wait has to cover both before
  // the recorded lists are read.
  d.fundo->Espera();

  // Only r1 has something to report, so only its record is looked up; r2 and the empty group end
  // before that step.
  ASSERT_EQ(pedidosDeOrgs_.size(), 2u) << "the list, then the reseller's own record";
  EXPECT_EQ(pedidosDeOrgs_[0].status(), ::org::STATUS_ACTIVE);
  EXPECT_EQ(pedidosDeOrgs_[0].filter().limit(), kMaximoDeOrganizacoesDasRevendas);
  EXPECT_THAT(pedidosDeOrgs_[1].ids(), ::testing::ElementsAre("r1"));
  ASSERT_EQ(enviados_.size(), 1u);
  const auto& mail = enviados_[0];
  EXPECT_THAT(mail.to(), ::testing::ElementsAre("revenda1@exemplo.com"));
  EXPECT_EQ(mail.subject(),
            "RELATÓRIO com saltos de numeracao de NFC-e's encontrados nos clientes.");
  EXPECT_EQ(mail.content(),
            "Ola r1! Segue em anexo RELATÓRIO com saltos de numeração em DF-e encontradas nos seus "
            "clientes.");
  ASSERT_EQ(mail.attachments_size(), 1);
  EXPECT_EQ(mail.attachments(0).name(), "r1-dfe-saltos.pdf");
  EXPECT_EQ(mail.attachments(0).data(), "%PDF saltosNumeracaoPorEmpresas");
  // The mail leaves in the reseller's context, not in that of the last company checked.
  EXPECT_EQ(orgDoEnvio_[0], "r1");

  ASSERT_EQ(pdfs_.size(), 1u);
  EXPECT_EQ(pdfs_[0].second["org"]["id"], "r1");
  const std::string saltos = pdfs_[0].second["saltos"];
  // The report prints the time in UTC: noon in São Paulo on 18 December appears as 18/12/2026
  // 15:00:00.
  const std::string quando = absl::FormatTime("%d/%m/%Y %H:%M:%S", emissao, absl::UTCTimeZone());
  // Each company shows just the document type in which it has holes, the range is written
  // first-last even for one number (11-11), and a precedes b as in the list.
  EXPECT_EQ(saltos, absl::StrCat("\nEmpresa: EMPRESA a (cnpj-a)\n\n\nSaltos em NF-e: 1\n",
                                 "Saltos encontrados para a empresa EMPRESA a (cnpj-a): (", quando,
                                 ") 3-4\n", std::string(40, '-'), " \n",
                                 "\nEmpresa: EMPRESA b (cnpj-b)\n\n\nSaltos em NFC-e: 1\n",
                                 "Saltos encontrados para a empresa EMPRESA b (cnpj-b): (", quando,
                                 ") 11-11\n", std::string(40, '-'), " \n"));
}

// What stops one reseller's gap e-mail; a PDF the generator cannot render
// leaves the e-mail with the report in its body.
TEST_F(RevendasTest, GapMailToOneReseller) {
  // Each case changes one condition of a mail that would otherwise be sent. `mensagem` is compared
  // only when the call fails.
  struct Caso {
    std::string nome, email;
    bool naLista;
    absl::Status falhaDasOrgs, falhaDoPdf;
    absl::StatusCode codigo;
    std::string mensagem;
  } casos[] = {
      {"sent", "revenda@exemplo.com", true, {}, {}, absl::StatusCode::kOk, ""},
      {"no e-mail",
       "",
       true,
       {},
       {},
       absl::StatusCode::kInvalidArgument,
       std::string(kEmailDaRevendaInvalido)},
      {"malformed e-mail",
       "revenda@",
       true,
       {},
       {},
       absl::StatusCode::kInvalidArgument,
       std::string(kEmailDaRevendaInvalido)},
      {"reseller not listed",
       "revenda@exemplo.com",
       false,
       {},
       {},
       absl::StatusCode::kNotFound,
       std::string(kRevendaNaoEncontrada)},
      {"listing fails",
       "revenda@exemplo.com",
       true,
       absl::UnavailableError("orgs fora"),
       {},
       absl::StatusCode::kUnavailable,
       "orgs fora"},
      {"PDF fails",
       "revenda@exemplo.com",
       true,
       {},
       absl::InternalError("sem layout"),
       absl::StatusCode::kOk,
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cases share one fixture, so lists and recorded mails are emptied before each.
    orgs_.clear();
    configs_.clear();
    enviados_.clear();
    ::config::Config& cfg = Empresa(Organizacao("r1", ""), c.email);
    (void)cfg;
    // Drops the record but keeps the configuration, so the address check passes and the case
    // really reaches the lookup of the reseller.
    if (!c.naLista) orgs_.clear();
    falhaDasOrgs_ = c.falhaDasOrgs;
    falhaDoPdf_ = c.falhaDoPdf;
    // The sender is called directly and answers on this flow, so there is nothing to wait for. The
    // angle brackets in the text are there to show the escaping.
    auto st =
        EnviaRelatorioSaltosNumeracaoParaRevenda(DaOrg("r1"), Revendas(), "r1", "Saltos <3-4>");
    EXPECT_EQ(st.code(), c.codigo) << st;
    if (!st.ok()) {
      EXPECT_EQ(st.message(), c.mensagem);
      // A refusal must also leave nothing sent, not just return its error.
      EXPECT_TRUE(enviados_.empty());
      continue;
    }
    ASSERT_EQ(enviados_.size(), 1u);
    if (c.falhaDoPdf.ok()) {
      EXPECT_EQ(enviados_[0].attachments_size(), 1);
    } else {
      EXPECT_EQ(enviados_[0].attachments_size(), 0);
      EXPECT_THAT(enviados_[0].content(), HasSubstr("<pre>Saltos &lt;3-4&gt;</pre>"));
    }
  }
  // Unknown reseller configuration: its read error is returned.
  configs_.clear();
  // The configuration is read before the list, so the "not found" comes from the missing
  // configuration.
  EXPECT_EQ(EnviaRelatorioSaltosNumeracaoParaRevenda(DaOrg("r9"), Revendas(), "r9", "x").code(),
            absl::StatusCode::kNotFound);
}

// Rejected and inconsistent NFC-e of the active and inactive companies, by
// reseller; a company without NFC-e settings is left out.
TEST_F(RevendasTest, InconsistencyReportByReseller) {
  // Expected: a counts 2 (notes 1 and 2), b counts 1 although inactive, semnfce is skipped for its
  // missing settings, and limpa has only an authorised note. That makes 3 notes for r1.
  Empresa(Organizacao("r1", ""), "revenda1@exemplo.com");
  Empresa(Organizacao("a", "r1"));
  Empresa(Organizacao("b", "r1", ::org::STATUS_INACTIVE));
  Empresa(Organizacao("semnfce", "r1")).mutable_dfe()->clear_nfce_config();
  Empresa(Organizacao("limpa", "r1"));
  // Its rejected note puts the empty group through to the sender, where no configuration exists
  // for the empty id; the failure is logged and no mail results.
  Empresa(Organizacao("sozinha", ""));
  Nota(*inst_.nfce, "a", 1, "REJEITADA", agora_);
  Nota(*inst_.nfce, "a", 2, "INCONSISTENTE", agora_);
  Nota(*inst_.nfce, "a", 3, "AUTORIZADA", agora_);
  Nota(*inst_.nfce, "b", 4, "REJEITADA", agora_);
  Nota(*inst_.nfce, "semnfce", 5, "REJEITADA", agora_);
  Nota(*inst_.nfce, "limpa", 6, "AUTORIZADA", agora_);
  Nota(*inst_.nfce, "sozinha", 7, "REJEITADA", agora_);

  auto d = Revendas();
  ASSERT_TRUE(NotificaRevendasInconsistenciasNfce(d).ok());
  d.fundo->Espera();

  // The zero status is the unset one, so the request did not restrict the list to active
  // companies.
  EXPECT_EQ(pedidosDeOrgs_[0].status(), ::org::Status{}) << "every organisation";
  ASSERT_EQ(enviados_.size(), 1u) << "the group without a reseller has nobody to mail";
  EXPECT_EQ(enviados_[0].subject(), "RELATÓRIO com inconsistencias de NFC-e's encontradas.");
  EXPECT_EQ(enviados_[0].content(),
            "Ola EMPRESA r1! Segue em anexo RELATÓRIO com inconsistencias de NFC-e's encontradas "
            "nos seus clientes.<br><br><br> Email enviado pelo sistema Orvantel");
  EXPECT_EQ(enviados_[0].attachments(0).name(), "r1-inconsistencias.pdf");
  ASSERT_EQ(pdfs_.size(), 1u);
  const json& dados = pdfs_[0].second;
  EXPECT_EQ(pdfs_[0].first, "nfceInconsistencias");
  EXPECT_EQ(dados["totalRegistros"], 3);
  // Collected by name so that the comparison does not depend on the order in the report. A company
  // left out would show as a missing key.
  std::map<std::string, size_t> porEmpresa;
  for (const auto& e : dados["empresas"]) porEmpresa[e["nome"]] = e["nfces"].size();
  EXPECT_EQ(porEmpresa, (std::map<std::string, size_t>{{"EMPRESA a-a(cnpj-a)", 2},
                                                       {"EMPRESA b-b(cnpj-b)", 1}}));
  EXPECT_THAT(dados.dump(), Not(HasSubstr("<nfeProc>"))) << "no XML in the report data";

  // The reseller has a valid address here, so the call gets past that check and it is the empty
  // map that is refused.
  EXPECT_EQ(
      std::string(EnviaRelatorioInconsistenciaParaRevenda(DaOrg("r1"), d, "r1", {}).message()),
      std::string(kSemNotasInconsistentes));
  // The generator double looks at this member on each call, so `d` need not be built again.
  falhaDoPdf_ = absl::InternalError("sem layout");
  enviados_.clear();
  // One empty note is enough, since the body lists just the company and its number of notes. The
  // name holds markup to show that it is escaped.
  ASSERT_TRUE(
      EnviaRelatorioInconsistenciaParaRevenda(DaOrg("r1"), d, "r1", {{"EMPRESA <a>", {Nfe()}}})
          .ok());
  ASSERT_EQ(enviados_.size(), 1u);
  EXPECT_EQ(enviados_[0].attachments_size(), 0);
  EXPECT_THAT(enviados_[0].content(), HasSubstr("<li>EMPRESA &lt;a&gt;: 1 NFC-e</li>"));
}

// The runs need their instances and their organisation list; a failed list
// ends them before anything is sent.
TEST_F(RevendasTest, RunsRefusedBeforeAnythingRuns) {
  Empresa(Organizacao("r1", ""), "revenda1@exemplo.com");
  auto d = Revendas();
  // Each copy lacks one dependency. The copies share the `fundo` of `d`, so the single wait at the
  // end covers them all.
  auto semNfe = d;
  semNfe.instancias.nfe = nullptr;
  EXPECT_EQ(NotificaRevendasSaltosNumeracao(semNfe).message(), "ServiceNfe não instanciado");
  auto semNfce = d;
  semNfce.instancias.nfce = nullptr;
  EXPECT_EQ(NotificaRevendasInconsistenciasNfce(semNfce).message(), "ServiceNfce não instanciado");
  // The instances are present in this copy, so the run gets as far as the listing, which is what
  // refuses it.
  auto semOrgs = d;
  semOrgs.organizacoes = nullptr;
  EXPECT_EQ(NotificaRevendasSaltosNumeracao(semOrgs).code(), absl::StatusCode::kFailedPrecondition);
  falhaDasOrgs_ = absl::UnavailableError("orgs fora");
  EXPECT_EQ(NotificaRevendasSaltosNumeracao(d).message(), "orgs fora");
  EXPECT_EQ(NotificaRevendasInconsistenciasNfce(d).message(), "orgs fora");
  d.fundo->Espera();
  // The reseller has a valid address, so the absence of mails comes from the refusals.
  EXPECT_TRUE(enviados_.empty());
}

// Every organisation's NFC-e holes corrected in its own store; one whose
// configuration cannot be read is passed over.
TEST_F(RevendasTest, CorrectionOfEveryOrganisation) {
  Empresa(Organizacao("a", "r1"));
  // Inactive and without a reseller, yet corrected: this run neither filters by status nor groups.
  Empresa(Organizacao("b", "", ::org::STATUS_INACTIVE));
  // Listed but given no configuration, so its read fails and its hole at 2 must stay untouched.
  orgs_.push_back(Organizacao("semconfig", "r1"));
  for (const std::string org : {"a", "b", "semconfig"})
    for (int n : {1, 3}) Nota(*inst_.nfce, org, n, "AUTORIZADA", agora_ - absl::Hours(24 * 20));
  std::vector<std::pair<std::string, int64_t>> inutilizados;
  // Stands in for the step to the authority and notes which company and number it was called for.
  // It is set before Revendas(), which hands `passos_` to the checker.
  passos_.inutiliza = [&](const Context& ctx, const Nfe& nota, std::string_view) {
    std::lock_guard l(mu_);
    inutilizados.push_back({ctx.Text("org"), nota.numero()});
    return absl::OkStatus();
  };
  auto d = Revendas();
  // The correction runs on the caller's flow, so its results can be read at once, without Espera.
  ASSERT_TRUE(CorrigeSaltosTodasOrgs(d).ok());
  // Notes 1 and 3 leave the hole 2 in both companies, and the order shows that they were handled
  // one after the other as listed.
  EXPECT_EQ(inutilizados, (std::vector<std::pair<std::string, int64_t>>{{"a", 2}, {"b", 2}}));
  for (const std::string org : {"a", "b"}) {
    ::Filter f;
    // Read back under each company's own context: the voided number must be recorded once in each
    // store, not twice in one of them.
    auto r = inst_.nfce->dao().crud->List(DaOrg(org), f);
    ASSERT_TRUE(r.ok());
    int registros = 0;
    for (const auto& n : *r) {
      const auto& nota = static_cast<const Nfe&>(*n);
      if (nota.numero() == 2 && nota.situacao() == "INUTILIZADA") ++registros;
    }
    EXPECT_EQ(registros, 1) << org;
  }
  // A failure of one company is only logged, but without the list there is nothing to walk, so
  // that error is returned.
  falhaDasOrgs_ = absl::UnavailableError("orgs fora");
  EXPECT_EQ(CorrigeSaltosTodasOrgs(d).message(), "orgs fora");
  auto semNfce = d;
  semNfce.instancias.nfce = nullptr;
  EXPECT_TRUE(CorrigeSaltosTodasOrgs(semNfce).ok()) << "nothing to correct here";
}

TEST(ContabilidadeMensal, PreviousMonthOfTheRun) {
  struct Caso {
    // MesAnterior receives an instant and no zone, so the expected limits, written in São Paulo
    // time, also pin the calendar it uses. Both ends belong to the month: `fim` is its last
    // second.
    absl::Time agora, inicio, fim;
  } casos[] = {
      // 31 February does not exist: carried into March.
      {EmSp(2026, 3, 31, 10), EmSp(2026, 3, 1), EmSp(2026, 3, 31, 23, 59, 59)},
      {EmSp(2026, 3, 1, 0, 30), EmSp(2026, 2, 1), EmSp(2026, 2, 28, 23, 59, 59)},
      {EmSp(2026, 1, 15), EmSp(2025, 12, 1), EmSp(2025, 12, 31, 23, 59, 59)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(absl::FormatTime(c.agora));
    // The January case has to go back into the previous year, and the run at half past midnight on
    // 1 March must already count as March and yield February.
    const MesDeCompetencia m = MesAnterior(c.agora);
    EXPECT_EQ(m.inicio, c.inicio);
    EXPECT_EQ(m.fim, c.fim);
  }
}

class ContabilidadeMensalTest : public RevendasTest {
 protected:
  DependenciasDaContabilidade Contabilidade() {
    // The store of the monthly records is created here, so `envios_` can be used only after this
    // call.
    envios_ = dao::sqlitejson::NewSQLDataBase(db_, std::string(kColecaoEnvioContabil),
                                              ::nfe::EnvioContabil::default_instance());
    DependenciasDaContabilidade d;
    d.organizacoes = Organizacoes();
    d.config = Config();
    d.email = Email();
    d.agora = [this] { return agora_; };
    d.nomeDaAplicacao = "Plataforma";
    // The delivery reads the same collections that Nota writes to.
    d.periodo.nfe = NotasDoStore(inst_.nfe->dao().crud);
    d.periodo.nfce = NotasDoStore(inst_.nfce->dao().crud);
    d.periodo.config = Config();
    d.periodo.email = Email();
    d.periodo.envios = envios_;
    d.periodo.agora = d.agora;
    return d;
  }
  // Companies without this address have no accountant to send to.
  void Contador(::config::Config& c, const std::string& email) {
    c.mutable_dfe()->mutable_contador()->set_email(email);
    c.mutable_dfe()->mutable_contador()->set_nome("Contábil");
  }
  std::shared_ptr<dao::Crud> envios_;
};

// Each company with an accountant gets last month's files; the reseller
// gets the rows of its companies; the accountant's month is recorded.
TEST_F(ContabilidadeMensalTest, MonthlyRunMailsEachAccountantAndTheReseller) {
  ::org::Org revenda = Organizacao("r1", "");
  *revenda.mutable_revendaat() = types::ToTimestamp(EmSp(2020, 1, 1));
  // The address is on the organisation record, while the configuration made next has an empty one,
  // so a mail that arrives here was addressed from the record.
  revenda.set_email("revenda@exemplo.com");
  Empresa(revenda);
  Contador(Empresa(Organizacao("a", "r1")), "contador-a@exemplo.com");
  // Has an accountant but no notes: no mail goes out, yet the company keeps a row in the
  // reseller's report.
  Contador(Empresa(Organizacao("vazia", "r1")), "contador-v@exemplo.com");
  Empresa(Organizacao("semcontador", "r1"));
  ::config::Config& dispensou = Empresa(Organizacao("dispensou", "r1"));
  Contador(dispensou, "contador-d@exemplo.com");
  // The accountant's follow-up is active and declines the monthly XML, so the November note of
  // this company must not be sent.
  auto* acompanhamento = dispensou.mutable_dfe()->mutable_contador()->mutable_acompanhamento();
  acompanhamento->set_situacao(::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO);
  acompanhamento->set_nao_enviar_xml_mensal(true);
  Contador(Empresa(Organizacao("inativa", "r1", ::org::STATUS_INACTIVE)), "contador-i@x.com");
  // Belongs to no reseller: its accountant is served, but it does not appear in the figures of r1.
  Contador(Empresa(Organizacao("avulsa", "")), "contador-s@exemplo.com");
  Nota(*inst_.nfe, "a", 1, "AUTORIZADA", EmSp(2026, 11, 10, 9));
  // 23:00 on 30 November in São Paulo is already 1 December in UTC; the note counts for November
  // only if the limits follow São Paulo time.
  Nota(*inst_.nfce, "a", 2, "AUTORIZADA", EmSp(2026, 11, 30, 23));
  Nota(*inst_.nfe, "a", 3, "AUTORIZADA", EmSp(2026, 12, 1, 9));  // this month
  Nota(*inst_.nfce, "avulsa", 4, "AUTORIZADA", EmSp(2026, 11, 2));
  Nota(*inst_.nfe, "dispensou", 5, "AUTORIZADA", EmSp(2026, 11, 2));

  auto d = Contabilidade();
  ASSERT_TRUE(EnviaXmlsContabilidadeTodasEmpresas(d).ok());
  // The wait is on the `fundo` of the period delivery, through which the mails go out.
  d.periodo.fundo->Espera();

  std::map<std::string, const ::apps::message::SendMailRequest*> porDestino;
  // The pointers into `enviados_` stay valid because no more mails are added after the wait. The
  // map also sorts the recipients for the comparison below.
  for (const auto& m : enviados_) porDestino[m.to(0)] = &m;
  std::vector<std::string> destinos;
  for (const auto& [para, m] : porDestino) destinos.push_back(para);
  EXPECT_EQ(destinos, (std::vector<std::string>{"contador-a@exemplo.com", "contador-s@exemplo.com",
                                                "revenda@exemplo.com"}));
  ASSERT_EQ(porDestino.count("contador-a@exemplo.com"), 1u);
  EXPECT_EQ(porDestino["contador-a@exemplo.com"]->subject(),
            "XML's do período entre 01/11/2026 e 30/11/2026 da empresa EMPRESA a(cnpj-a)");

  // The accountant's month of the company that sent.
  auto mes = envios_->Get(DaOrg("a"), "2026-11");
  ASSERT_TRUE(mes.ok() && *mes != nullptr);
  // One of each type: the NF-e of 1 December is not counted.
  EXPECT_EQ(static_cast<const ::nfe::EnvioContabil&>(**mes).qtdenfe(), 1);
  EXPECT_EQ(static_cast<const ::nfe::EnvioContabil&>(**mes).qtdenfce(), 1);

  ASSERT_EQ(porDestino.count("revenda@exemplo.com"), 1u);
  const auto& relatorio = *porDestino["revenda@exemplo.com"];
  EXPECT_EQ(relatorio.integration_id(), "native_email");
  EXPECT_EQ(relatorio.subject(),
            "Relatório de XMLs enviados para contabilidade - Período: 01/11/2026 a 30/11/2026");
  // The two organisations are a and vazia, and the two documents are both from a.
  EXPECT_THAT(relatorio.content(), HasSubstr("Total de organizações: <b>2</b>"));
  EXPECT_THAT(relatorio.content(), HasSubstr("Total de documentos: <b>2</b>"));
  ASSERT_EQ(relatorio.attachments_size(), 1);
  EXPECT_EQ(relatorio.attachments(0).name(),
            "relatorio_xmls_contabilidade_r1_2026-11-01_2026-11-30.html");
  EXPECT_EQ(relatorio.attachments(0).format(), "text/html");
  const std::string& html = relatorio.attachments(0).data();
  // The first text is the row of a, the second that of vazia; the companies without a delivery to
  // make have no row.
  EXPECT_THAT(html, HasSubstr("Enviado com sucesso"));
  EXPECT_THAT(html, HasSubstr("Sem arquivos para enviar"));
  EXPECT_THAT(html, Not(HasSubstr("EMPRESA semcontador")));
  EXPECT_THAT(html, Not(HasSubstr("EMPRESA dispensou")));
  EXPECT_THAT(html, Not(HasSubstr("EMPRESA inativa")));
  EXPECT_THAT(html, Not(HasSubstr("Revenda Namespace"))) << "not the consolidated report";
}

TEST_F(ContabilidadeMensalTest, WithoutAResellerNothingIsSent) {
  // This company has an accountant and a November note, as avulsa had in the test above. What is
  // missing is a reseller in the list, and then not even the accountant is mailed.
  Contador(Empresa(Organizacao("a", "")), "contador-a@exemplo.com");
  Nota(*inst_.nfe, "a", 1, "AUTORIZADA", EmSp(2026, 11, 10, 9));
  auto d = Contabilidade();
  ASSERT_TRUE(EnviaXmlsContabilidadeTodasEmpresas(d).ok());
  d.periodo.fundo->Espera();
  EXPECT_TRUE(enviados_.empty());
  falhaDasOrgs_ = absl::UnavailableError("orgs fora");
  EXPECT_EQ(EnviaXmlsContabilidadeTodasEmpresas(d).message(), "orgs fora");
  // The report itself also refuses a null reseller, before the empty rows matter.
  EXPECT_EQ(std::string(GerarRelatorioXmlsContabilidade(d, nullptr, {}, agora_, agora_).message()),
            std::string(kRevendaNaoPassada));
}

// The period's service invoices go into the ZIP under their situation; a
// period of service invoices only still sends; a failing NFS-e listing
// leaves them out and the delivery goes on.
TEST_F(ContabilidadeMensalTest, PeriodFilesCarryTheServiceInvoices) {
  Contador(Empresa(Organizacao("a", "")), "contador-a@exemplo.com");
  auto d = Contabilidade();
  std::vector<::nfse::ListNfseRequest> pedidos;
  // Captured by reference in the listing below, so setting it later makes the same listing fail.
  absl::Status falhaNfse;
  d.periodo.nfse =
      [&](const Context&,
          const ::nfse::ListNfseRequest& req) -> absl::StatusOr<std::vector<::nfse::Nfse>> {
    pedidos.push_back(req);
    if (!falhaNfse.ok()) return falhaNfse;
    std::vector<::nfse::Nfse> out(3);
    out[0].set_situacao(::nfse::SITUACAO_AUTORIZADA);
    // With both identifiers present, the access key must win as the file name, so the verification
    // code has to stay out of the ZIP.
    out[0].set_chave_acesso("CH1");
    out[0].set_codigo_verificacao("nao-usado");
    out[0].set_xml_autorizacao("<autorizada/>");
    out[1].set_situacao(::nfse::SITUACAO_CANCELADA);
    // Without an access key the verification code names the file, ahead of the number "2". Without
    // an authorisation XML the file holds the XML of the batch sent.
    out[1].set_codigo_verificacao("CV2");
    out[1].set_numero("2");
    out[1].set_xml_lote_envio("<lote/>");
    out[2].set_situacao(::nfse::SITUACAO_AUTORIZADA);
    out[2].set_numero("3");  // no XML: left out of the ZIP
    return out;
  };
  const MesDeCompetencia mes = MesAnterior(agora_);
  ::nfe::EnviaXmlsPeriodoRequest req;
  req.set_email("contador-a@exemplo.com");
  *req.mutable_datainicial() = types::ToTimestamp(mes.inicio);
  *req.mutable_datafinal() = types::ToTimestamp(mes.fim);
  const ::org::Org a = Organizacao("a", "");
  const Context ctx = models::SetOrgInContext(Context(), &a);

  auto r = EnviaXmlsPeriodo(ctx, d.periodo, req);
  ASSERT_TRUE(r.ok()) << r.status();
  // The answer counts the three invoices listed, including the one that has no XML and gets no
  // file.
  EXPECT_EQ(r->qtdenfse(), 3);
  EXPECT_EQ(r->qtdenfe() + r->qtdenfce() + r->qtdeinutilizacao(), 0);
  d.periodo.fundo->Espera();
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_THAT(pedidos[0].situacao(),
              ::testing::ElementsAre(::nfse::SITUACAO_AUTORIZADA, ::nfse::SITUACAO_CANCELADA));
  // The requested period reaches the listing unchanged, down to the last second of November.
  EXPECT_EQ(pedidos[0].data_competencia_gte().seconds(), absl::ToUnixSeconds(mes.inicio));
  EXPECT_EQ(pedidos[0].data_competencia_lte().seconds(), absl::ToUnixSeconds(mes.fim));
  ASSERT_EQ(enviados_.size(), 1u);
  auto zip = file::ZipLeitor::Abre(enviados_[0].attachments(0).data());
  ASSERT_TRUE(zip.ok()) << zip.status();
  std::map<std::string, std::string> entradas;
  // Reads each entry up to a bound of 1 << 20 bytes, ample for these small texts.
  for (int64_t i = 0; i < zip->Entradas(); ++i) entradas[zip->Nome(i)] = *zip->LeAte(i, 1 << 20);
  // The path is made of the type, the situation and the identifier, so authorised and cancelled
  // invoices land in separate folders.
  EXPECT_EQ(entradas, (std::map<std::string, std::string>{
                          {"nfse/SITUACAO_AUTORIZADA/CH1-nfse.xml", "<autorizada/>"},
                          {"nfse/SITUACAO_CANCELADA/CV2-nfse.xml", "<lote/>"}}));
  EXPECT_THAT(enviados_[0].content(), HasSubstr("3 NFS-e"));

  falhaNfse = absl::UnavailableError("nfse fora");
  auto semNada = EnviaXmlsPeriodo(ctx, d.periodo, req);
  // With the listing failing and no notes stored, the period is empty, and that is the error
  // returned, not the one of the listing.
  EXPECT_EQ(std::string(semNada.status().message()), std::string(kSemArquivosNoPeriodo));
  // Thirty hours after the start of November is 06:00 on the 2nd, well inside the period.
  Nota(*inst_.nfe, "a", 1, "AUTORIZADA", mes.inicio + absl::Hours(30));
  auto soNotas = EnviaXmlsPeriodo(ctx, d.periodo, req);
  ASSERT_TRUE(soNotas.ok()) << soNotas.status();
  EXPECT_EQ(soNotas->qtdenfse(), 0);
  EXPECT_EQ(soNotas->qtdenfe(), 1);
  d.periodo.fundo->Espera();
  // One mail from the first delivery and one from the last; the refused one in between sent
  // nothing.
  EXPECT_EQ(enviados_.size(), 2u);
}

// The consolidated report shows the reseller columns; text is escaped and a
// failed row raises the warning.
TEST(ContabilidadeMensal, ConsolidatedReportPage) {
  // The status is left at its default, which the page must not take for a failure: the last check
  // finds no warning when this row stands alone.
  LinhaDaContabilidade ok;
  ok.orgName = "LOJA <A>";
  ok.revendaName = "REVENDA";
  ok.revendaNamespace = "r1";
  ok.qtdeNfe = 3;
  LinhaDaContabilidade falha;
  falha.orgName = "LOJA B";
  falha.status = StatusEnvio::kFalha;
  falha.erro = "falhou <x>";
  // `consolidado` is what brings in the reseller columns. The names and the error text hold angle
  // brackets, so the escaped forms are expected.
  const std::string html =
      HtmlDoRelatorioXmlsContabilidade({ok, falha}, /*consolidado=*/true, EmSp(2026, 12, 1, 8),
                                       EmSp(2026, 11, 1), EmSp(2026, 11, 30, 23, 59, 59));
  for (const char* trecho :
       {"Relatório consolidado de todas as organizações", "<th>Revenda Namespace</th>",
        "LOJA &lt;A&gt;", "<td>r1</td>", "Erro: falhou &lt;x&gt;", "Total de organizações: 2",
        "Total de documentos: 3", "Alguns envios falharam", "Período: 01/11/2026 a 30/11/2026"}) {
    EXPECT_THAT(html, HasSubstr(trecho));
  }
  // Same row without the flag and without the failed one, so both the reseller column and the
  // warning have to disappear.
  const std::string simples = HtmlDoRelatorioXmlsContabilidade(
      {ok}, false, EmSp(2026, 12, 1), EmSp(2026, 11, 1), EmSp(2026, 11, 30, 23, 59, 59));
  EXPECT_THAT(simples, Not(HasSubstr("Revenda Namespace")));
  EXPECT_THAT(simples, Not(HasSubstr("Alguns envios falharam")));
}

}  // namespace
}  // namespace dv::nfe::revendas_teste
