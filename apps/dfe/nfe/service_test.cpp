// The note service over a real SQLite store: creation with the company's
// defaults, the terminal's uploads, deletion, lists, numbering, the tax on
// top, and the sub-record operations over the gateway.
#include "apps/dfe/nfe/service.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/dfe/nfe/testing/apoio.h"
#include "apps/dfe/nfe/testing/sequencias.h"
#include "apps/observability/observability.h"
#include "base/trace.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;
using ::nfe::Nfe;
using nlohmann::json;

using testing::Org;

using testing::SequenciasEmMemoria;

// A company whose issuer data meet the note's rules, with NFC-e in
// homologation, series 1.
::config::Config ConfigComDfe() {
  ::config::Config c;
  c.set_id("cfg1");
  c.set_nome("LOJA UM LTDA");
  c.set_cpf_cnpj("11222333000181");
  c.set_ie("110042490114");
  c.set_end_cep("01001000");
  c.set_end_endereco("PRACA DA SE");
  c.set_end_numero("100");
  c.set_end_bairro("SE");
  c.set_end_cidade("SAO PAULO");
  c.set_end_cidade_codigo("3550308");
  c.set_end_uf("SP");
  c.set_telefone("1133334444");
  c.mutable_dfe()->set_regime_tributario("SIMPLES");
  c.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
  c.mutable_dfe()->mutable_nfce_config()->set_serie_padrao(1);
  return c;
}

class NotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    store_ = dao::sqlitejson::NewSQLDataBase(db_, kColecaoNfce, Nfe::default_instance());
    auto server = NewNfeServer(kNfceService, store_);
    ASSERT_TRUE(server.ok()) << server.status();
    seq_ = std::make_shared<SequenciasEmMemoria>();
    Dependencias deps;
    deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
    deps.Sequencial = seq_;
    deps.ApiHost = [this] { return api_host_; };
    deps.TokenInterno = token_;
    Dao2 dao{store_};
    svc_ = std::make_shared<Service>(::nfe::TIPO_NFCE, *server, dao, deps, /*terminal=*/true);
    svc_->InstalaGanchos();
    ASSERT_TRUE(svc_->Register(table_, mux_).ok());
    // Requests through the gateway carry the organisation as the session would.
    for (const auto* m : table_.MethodsOf(kNfceService)) {
      api::MethodHandler h = m->handler;
      ASSERT_TRUE(table_
                      .Register(m->info.full_method,
                                [h](Context& ctx, const api::Message& req) {
                                  Context c = ctx.WithValue(std::string("org"), std::string("1"));
                                  return h(c, req);
                                })
                      .ok());
    }
  }

  // A note stored as it is (no hooks).
  Nfe Guarda(Nfe n) {
    if (n.id().empty()) n.set_id("n" + std::to_string(++seq_ids_));
    EXPECT_TRUE(store_->Create(Org(), n).ok());
    return n;
  }
  absl::StatusOr<::nfe::CreateNfeResponse> Cria(const Nfe& n, Context ctx = Org()) {
    ::nfe::CreateNfeRequest r;
    *r.mutable_nfe() = n;
    return svc_->server().Create(ctx, r);
  }
  std::pair<int, json> Http(const std::string& method, const std::string& target,
                            const std::string& body = "") {
    api::HttpRequest r;
    r.method = method;
    r.SetTarget(target);
    r.body = body;
    r.headers.emplace_back("Host", "localhost:8081");
    r.remote_address = "127.0.0.1";
    api::RecordingResponseWriter w;
    mux_.ServeHTTP(w, r);
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }
  Nfe Le(const std::string& id) {
    auto r = store_->Get(Org(), id);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r ? static_cast<const Nfe&>(**r) : Nfe();
  }

 public:
  std::shared_ptr<db::Sqlite> db_;
  std::shared_ptr<dao::sqlitejson::SQLDatabase> store_;
  std::shared_ptr<SequenciasEmMemoria> seq_;
  std::string api_host_;
  const models::TokenInterno token_{"segredo-interno"};
  std::shared_ptr<Service> svc_;
  ::config::Config config_ = ConfigComDfe();
  api::MethodTable table_;
  api::Mux mux_;
  int seq_ids_ = 0;
};

TEST_F(NotaTest, CreateFillsTheCompanyDefaults) {
  Nfe n;
  // A named NFC-e recipient meets the recipient rules: document and address.
  auto* p = n.mutable_pessoa();
  p->set_nome("  josé  da silva ");
  p->set_ie("123.456");
  p->set_cpfcnpj("52998224725");
  p->set_endcep("01001000");
  p->set_endendereco("RUA DIREITA");
  p->set_endnumero("10");
  p->set_endbairro("CENTRO");
  p->set_endcidade("SAO PAULO");
  p->set_endcidadecod("3550308");
  p->set_enduf("SP");
  n.mutable_local_entrega()->set_nome("sem endereço");
  n.set_obs("entregar   à tarde");
  auto r = Cria(n);
  ASSERT_TRUE(r.ok()) << r.status();
  const std::string id = r->nfe().id();
  EXPECT_EQ(id.size(), 27u);
  ::nfe::GetNfeRequest g;
  g.set_id(id);
  auto got = svc_->server().Get(Org(), g);
  ASSERT_TRUE(got.ok()) << got.status();
  const Nfe& s = got->nfe();
  EXPECT_EQ(s.fields().version(), 1);
  EXPECT_EQ(s.tipo(), "nfce");
  EXPECT_EQ(s.situacao(), "DIGITADA");
  EXPECT_EQ(s.tipo_ambiente(), "h");
  EXPECT_EQ(s.serie(), 1);
  EXPECT_EQ(s.forma_emissao(), "nor");
  EXPECT_EQ(s.forma_emissao_descricao(), "NORMAL");
  EXPECT_EQ(s.natureza_operacao(), "VENDA");
  EXPECT_EQ(s.obs(), "ENTREGAR A TARDE");
  EXPECT_EQ(s.pessoa().nome(), "JOSE DA SILVA");
  EXPECT_EQ(s.pessoa().ie(), "") << "an NFC-e recipient keeps no IE";
  EXPECT_FALSE(s.pessoa().isentoie());
  EXPECT_FALSE(s.has_local_entrega());
  EXPECT_EQ(s.account_id(), "1");
}

TEST_F(NotaTest, CreateRefusals) {
  struct Case {
    std::string nome;
    std::function<void(NotaTest&, Nfe&)> prepara;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {"sem dfe", [](NotaTest& t, Nfe&) { t.config_.clear_dfe(); },
       absl::StatusCode::kFailedPrecondition,
       "Configure a emissão de notas fiscais da empresa antes de emitir"},
      // No catalogue here: the item keeps what it has, which the item rules refuse.
      {"com item sem produto", [](NotaTest&, Nfe& n) { n.add_produtos()->set_produto_nome("X"); },
       absl::StatusCode::kInvalidArgument, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    config_ = ConfigComDfe();
    Nfe n;
    c.prepara(*this, n);
    auto r = Cria(n);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), c.code) << r.status();
    if (!c.message.empty()) {
      EXPECT_EQ(r.status().message(), c.message);
    }
  }
  ::nfe::ListNfeRequest l;
  auto lista = svc_->server().List(Org(), l);
  ASSERT_TRUE(lista.ok());
  EXPECT_EQ(lista->nfelist_size(), 0) << "nothing stored";
}

TEST_F(NotaTest, TerminalUploadsOnlyPendingContingencyNfce) {
  struct Case {
    std::string nome, tipo, situacao, forma, protocolo;
    int serie;
    std::string erro;  // empty: stored
  } cases[] = {
      {"aceita", "nfce", "PENDENTE", "cont", "", 1, ""},
      {"sem série", "nfce", "PENDENTE", "cont", "", 0, "NFC-e do Dorvesta sem série do terminal"},
      {"com protocolo", "nfce", "PENDENTE", "cont", "135", 1, "só é aceita como NFC-e pendente"},
      {"normal", "nfce", "PENDENTE", "nor", "", 1, "só é aceita como NFC-e pendente"},
      {"digitada", "nfce", "DIGITADA", "cont", "", 1, "só é aceita como NFC-e pendente"},
      {"nfe", "nfe", "PENDENTE", "cont", "", 1, "só é aceita como NFC-e pendente"},
  };
  org::Org org;
  org.set_id("1");
  Context sync = models::SetSyncRequest(models::SetOrgInContext(Org(), &org), token_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Nfe n;
    n.set_tipo(c.tipo);
    n.set_situacao(c.situacao);
    n.set_forma_emissao(c.forma);
    n.set_protocolo(c.protocolo);
    n.set_serie(c.serie);
    n.set_obs("texto  como veio");
    auto r = Cria(n, sync);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.ok()) << r.status();
      Nfe s = Le(r->nfe().id());
      EXPECT_EQ(s.account_id(), "1");
      EXPECT_EQ(s.obs(), "texto  como veio") << "stored as it came";
      EXPECT_EQ(s.situacao(), "PENDENTE");
      EXPECT_EQ(s.forma_emissao(), "cont");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().code(), absl::StatusCode::kFailedPrecondition);
      EXPECT_NE(r.status().message().find(c.erro), std::string::npos) << r.status();
    }
  }
}

TEST_F(NotaTest, OnlyEditableNotesAreDeleted) {
  struct Case {
    std::string tipo, situacao;
    bool apaga;
  } cases[] = {
      {"nfce", "DIGITADA", true},    {"nfce", "REJEITADA", true},    {"nfce", "PENDENTE", false},
      {"nfce", "AUTORIZADA", false}, {"nfeentrada", "ACEITA", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tipo + " " + c.situacao);
    Nfe n;
    n.set_tipo(c.tipo);
    n.set_situacao(c.situacao);
    n.set_forma_emissao("cont");
    n = Guarda(n);
    auto [status, body] = Http("DELETE", "/api/nfce/" + n.id());
    if (c.apaga) {
      EXPECT_EQ(status, 200) << body;
      EXPECT_EQ(Le(n.id()).id(), "");
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(body["message"], "Somente notas DIGITADAs e REJEITADAs podem ser excluídas!");
      EXPECT_EQ(Le(n.id()).id(), n.id());
    }
  }
  auto [status, body] = Http("DELETE", "/api/nfce/naoexiste");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["message"], "Nota fiscal não encontrada");
}

TEST_F(NotaTest, TheCounterDoesNotUpdateNotes) {
  Nfe n = Guarda(Nfe());
  auto [status, body] =
      Http("PUT", "/api/nfce/update", json{{"id", n.id()}, {"nfe", {{"obs", "x"}}}}.dump());
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["code"], 9);
  EXPECT_EQ(body["message"], "Atualização não implementada para este registro");
}

TEST(CobraImpostoPorFora, TheTaxOnTopGoesToTheSlip) {
  Nfe n;
  n.set_valor_icms_st(10);
  n.set_valor_ipi(5);
  n.set_total(115);
  n.set_total_pago(100);
  auto* p = n.add_pagamentos();
  p->set_formapagamentocodigo("15");
  p->set_valor(100);
  n.add_duplicatas()->set_valor(60);
  n.add_duplicatas()->set_valor(40);
  Service::CobraImpostoPorFora(n);
  EXPECT_DOUBLE_EQ(n.pagamentos(0).valor(), 115);
  EXPECT_DOUBLE_EQ(n.total_pago(), 115);
  EXPECT_DOUBLE_EQ(n.duplicatas(0).valor(), 69);
  EXPECT_DOUBLE_EQ(n.duplicatas(1).valor(), 46);

  // Without a credit payment nothing changes.
  n.mutable_pagamentos(0)->set_formapagamentocodigo("01");
  n.set_total_pago(100);
  Service::CobraImpostoPorFora(n);
  EXPECT_DOUBLE_EQ(n.total_pago(), 100);
}

TEST_F(NotaTest, Numbering) {
  // The counter's road: each call takes a number.
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 1), 1);
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 1), 2);
  EXPECT_EQ(*svc_->GenerateNextNumber(Org(), "nfce", "h", 2), 1);

  // The cloud road: read without taking, then record.
  for (auto [numero, amb, serie] :
       {std::tuple{57, "h", 1}, std::tuple{12, "h", 1}, std::tuple{0, "h", 1},
        std::tuple{90, "p", 1}, std::tuple{80, "h", 2}}) {
    Nfe n;
    n.set_tipo("nfe");
    n.set_numero(numero);
    n.set_tipo_ambiente(amb);
    n.set_serie(serie);
    Guarda(n);
  }
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 58);
  EXPECT_EQ(seq_->registros["nfe_h_1"].current_sequence(), 57);
  EXPECT_EQ(seq_->registros["nfe_h_1"].description(), "Tipo: nfe, Ambiente: h, Série: 1");
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 58) << "reading reserves nothing";
  ASSERT_TRUE(svc_->UpdateNextNumber(Org(), "nfe", "h", 1, 40).ok());
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 1), 41);
  EXPECT_EQ(*svc_->GetNextNumber(Org(), "nfe", "h", 9), 1);
  EXPECT_EQ(seq_->registros["nfe_h_9"].current_sequence(), 0);

  // Traced, each step is a span with the numbering's attributes.
  auto tracer = std::make_shared<trace::MemoryTracer>();
  observability::InstallTracer(tracer);
  EXPECT_TRUE(svc_->GetNextNumber(Org(), "nfe", "h", 1).ok());
  EXPECT_TRUE(svc_->UpdateNextNumber(Org(), "nfe", "h", 1, 41).ok());
  observability::InstallTracer(nullptr);
  auto spans = tracer->spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "nfe/GetNextNumber");
  EXPECT_EQ(std::get<std::string>(*spans[0].Attribute("ambiente")), "h");
  EXPECT_EQ(std::get<int64_t>(*spans[0].Attribute("serie")), 1);
  EXPECT_EQ(spans[1].name, "nfe/UpdateNextNumber");
  EXPECT_EQ(std::get<std::string>(*spans[1].Attribute("numeroNf/serie")), "41_1");
}

// Valid access keys: a known state, a past month, a valid CNPJ, model 65 and
// the check digit.
const std::string kChave1 = "23240111222333000181650010000000011000000010";
const std::string kChave2 = "23240111222333000181650010000000021000000025";

TEST_F(NotaTest, SubRecordFailures) {
  Nfe aberta;
  aberta.set_id("n1");
  aberta.set_tipo("nfce");
  aberta.set_situacao("DIGITADA");
  aberta.set_total(100);
  auto* ref = aberta.add_referencias();
  ref->set_id("r0");
  ref->set_chave(kChave1);
  Guarda(aberta);
  Nfe credito = aberta;
  credito.set_id("cred");
  credito.set_finalidade_emissao("cred");
  Guarda(credito);
  Nfe autorizada = aberta;
  autorizada.set_id("aut");
  autorizada.set_situacao("AUTORIZADA");
  Guarda(autorizada);
  Nfe contingencia = aberta;
  contingencia.set_id("cont");
  contingencia.set_situacao("PENDENTE");
  contingencia.set_forma_emissao("cont");
  contingencia.set_chave(kChave2);
  Guarda(contingencia);

  auto ontem = TimeUtil::ToString(TimeUtil::GetCurrentTime() - TimeUtil::HoursToDuration(48));
  auto longe =
      TimeUtil::ToString(TimeUtil::GetCurrentTime() + TimeUtil::HoursToDuration(24 * 365 * 12));
  struct Case {
    std::string method, target;
    json body;
    int status, code;
    std::string message;  // contained in the answer's message
  } cases[] = {
      {"POST", "/api/nfce/pagamentos", json::object(), 404, 5, "NfeId não informado"},
      {"POST", "/api/nfce/pagamentos", {{"nfeId", "n1"}}, 404, 5, "Pagamentos não informados"},
      {"POST",
       "/api/nfce/pagamentos",
       {{"nfeId", "nx"}, {"pagamentos", {{{"formaPagamentoNome", "PIX"}}}}},
       404,
       5,
       "nfe com id nx não foi encontrada"},
      {"POST",
       "/api/nfce/pagamentos",
       {{"nfeId", "n1"}, {"pagamentos", {{{"valor", 10}}}}},
       400,
       3,
       "Nome da forma de pagamento"},
      {"PUT", "/api/nfce/pagamentos/p1", {{"nfeId", "n1"}}, 400, 3, "Pagamento não informado"},
      {"PUT",
       "/api/nfce/pagamentos/p1",
       {{"pagamento", {{"valor", 1}}}},
       404,
       5,
       "NfeId não informado"},
      {"POST",
       "/api/nfce/referencias",
       {{"nfeId", "n1"}, {"referencia", {{"chave", "123"}}}},
       400,
       3,
       "Referencia deve ter 44 caracteres. Foi informado 3"},
      {"POST", "/api/nfce/referencias", {{"nfeId", "nx"}}, 400, 3, "Foi informado 0"},
      {"POST",
       "/api/nfce/referencias",
       {{"nfeId", "n1"}, {"referencia", {{"chave", std::string(44, 'A')}}}},
       400,
       3,
       "A chave informada não é valida. Favor verifica-la e tentar novamente"},
      {"POST",
       "/api/nfce/referencias",
       {{"nfeId", "n1"}, {"referencia", {{"chave", kChave1}}}},
       400,
       3,
       "A chave informada já foi adicionada anteriormente"},
      {"POST", "/api/nfce/duplicatas", {{"nfeId", "n1"}}, 400, 3, "Duplicata não informada"},
      {"POST",
       "/api/nfce/duplicatas",
       {{"nfeId", "cred"}, {"duplicata", {{"numero", "1"}, {"valor", 5}}}},
       400,
       3,
       "Nota de crédito/débito não pode conter duplicatas"},
      {"POST",
       "/api/nfce/duplicatas",
       {{"nfeId", "n1"}, {"duplicata", {{"numero", "1"}, {"valor", 5}, {"vencimento", ontem}}}},
       400,
       3,
       "Vencimento da duplicata número '1' não pode ser menor que a data atual"},
      {"POST",
       "/api/nfce/duplicatas",
       {{"nfeId", "n1"}, {"duplicata", {{"numero", "1"}, {"valor", 5}, {"vencimento", longe}}}},
       400,
       3,
       "está com o ano inválido"},
      {"POST",
       "/api/nfce/duplicatas",
       {{"nfeId", "n1"}, {"duplicata", {{"numero", "1"}}}},
       400,
       3,
       "Valor da duplicata"},
      {"POST", "/api/nfce/volumes", {{"nfeId", "n1"}}, 400, 3, "Volume não informado"},
      {"POST",
       "/api/nfce/volumes",
       {{"nfeId", "aut"}, {"volume", {{"quantidade", 1}}}},
       400,
       9,
       "Não é possível alterar os volumes de uma nota AUTORIZADA"},
      {"DELETE", "/api/nfce/aut/volumes/v1", nullptr, 400, 9, "nota AUTORIZADA"},
      {"POST",
       "/api/nfce/volumes",
       {{"nfeId", "n1"}, {"volume", {{"quantidade", 1000000}}}},
       400,
       3,
       "Quantidade do Volume"},
      // The counter's contingency note stays as it was printed.
      {"POST",
       "/api/nfce/pagamentos",
       {{"nfeId", "cont"}, {"pagamentos", {{{"formaPagamentoNome", "PIX"}}}}},
       400,
       9,
       "NFC-e emitida no caixa em contingência não pode ser alterada"},
      {"DELETE", "/api/nfce/cont/referencias/r1", nullptr, 400, 9,
       "emitida no caixa em contingência"},
      {"PUT",
       "/api/nfce/volumes/v1",
       {{"nfeId", "cont"}, {"volume", json::object()}},
       400,
       9,
       "emitida no caixa em contingência"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body.dump());
    auto [status, body] = Http(c.method, c.target, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(status, c.status) << body;
    EXPECT_EQ(body["code"], c.code) << body;
    EXPECT_NE(body["message"].get<std::string>().find(c.message), std::string::npos) << body;
  }
  // Nothing changed.
  for (const Nfe& n : {aberta, credito, autorizada, contingencia}) {
    Nfe s = Le(n.id());
    EXPECT_EQ(s.pagamentos_size(), 0);
    EXPECT_EQ(s.referencias_size(), 1);
    EXPECT_EQ(s.duplicatas_size(), 0);
    EXPECT_EQ(s.volumes_size(), 0);
  }
  // Without the ids in process (the routes always bind them).
  ::nfe::DeleteVolumeRequest dv;
  dv.set_nfeid("n1");
  EXPECT_EQ(svc_->DeleteVolume(Org(), dv).status().message(), "Id do volume não informado");
  ::nfe::UpdateDuplicataRequest ud;
  ud.set_nfeid("n1");
  EXPECT_EQ(svc_->UpdateDuplicata(Org(), ud).status().message(), "Id da duplicata não informado");
}

TEST_F(NotaTest, PaymentsMoveTheTotalPaidAndTheChange) {
  Nfe n;
  n.set_id("n1");
  n.set_total(100);
  Guarda(n);
  auto paga = [&](double valor) {
    return Http("POST", "/api/nfce/pagamentos",
                json{{"nfeId", "n1"},
                     {"pagamentos", {{{"formaPagamentoNome", "Dinheiro"}, {"valor", valor}}}}}
                    .dump());
  };
  ASSERT_EQ(paga(60).first, 200);
  auto [status, body] = paga(50);
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["nfe"]["totalPago"], 110);
  ASSERT_EQ(body["nfe"]["pagamentos"].size(), 2u);
  EXPECT_EQ(body["nfe"]["pagamentos"][1]["valorTroco"], 10)
      << "the crossing payment keeps the change";
  EXPECT_EQ(body["nfe"]["pagamentos"][1]["formaPagamentoCodigo"], "01");
  ASSERT_EQ(paga(5).first, 200);
  Nfe s = Le("n1");
  EXPECT_EQ(s.pagamentos_size(), 2) << "a paid note takes no more payments";
  EXPECT_DOUBLE_EQ(s.total_pago(), 110);

  // Unknown id: the note unchanged.
  auto [st2, b2] = Http("PUT", "/api/nfce/pagamentos/nada",
                        json{{"nfeId", "n1"}, {"pagamento", {{"valor", 1}}}}.dump());
  EXPECT_EQ(st2, 200) << b2;
  EXPECT_DOUBLE_EQ(Le("n1").total_pago(), 110);

  // Removing the crossing payment leaves no change anywhere.
  const std::string segundo = s.pagamentos(1).id();
  auto [st3, b3] = Http("DELETE", "/api/nfce/n1/pagamentos/" + segundo);
  EXPECT_EQ(st3, 200) << b3;
  s = Le("n1");
  ASSERT_EQ(s.pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(s.total_pago(), 60);
  EXPECT_DOUBLE_EQ(s.pagamentos(0).valortroco(), 0);

  // An update takes the six fields and recomputes the change.
  auto [st4, b4] = Http(
      "PUT", "/api/nfce/pagamentos/" + s.pagamentos(0).id(),
      json{{"nfeId", "n1"}, {"pagamento", {{"valor", 120}, {"formaPagamentoNome", "PIX"}}}}.dump());
  EXPECT_EQ(st4, 200) << b4;
  s = Le("n1");
  EXPECT_DOUBLE_EQ(s.total_pago(), 120);
  EXPECT_DOUBLE_EQ(s.pagamentos(0).valortroco(), 20);
  EXPECT_EQ(s.pagamentos(0).formapagamentonome(), "PIX");
}

TEST_F(NotaTest, VolumesReferencesAndInstalments) {
  Nfe n;
  n.set_id("n1");
  n.set_tipo("nfe");
  for (int i = 0; i < 4999; ++i) n.add_volumes()->set_id("v" + std::to_string(i));
  Guarda(n);
  auto volume = [&] {
    return Http("POST", "/api/nfce/volumes",
                json{{"nfeId", "n1"}, {"volume", {{"quantidade", 1}}}}.dump());
  };
  EXPECT_EQ(volume().first, 200) << "the 5000th volume";
  auto [status, body] = volume();
  EXPECT_EQ(status, 400);
  EXPECT_NE(body["message"].get<std::string>().find("A NF-e aceita no máximo 5000 volumes"),
            std::string::npos)
      << body;
  EXPECT_EQ(Le("n1").volumes_size(), 5000);

  auto [st2, b2] =
      Http("PUT", "/api/nfce/volumes/v3",
           json{{"nfeId", "n1"}, {"volume", {{"quantidade", 7}, {"marca", "X"}}}}.dump());
  EXPECT_EQ(st2, 200) << b2;
  EXPECT_EQ(b2["volume"]["quantidade"], 7);
  EXPECT_EQ(Le("n1").volumes(3).marca(), "X");

  auto ref = [&] {
    return Http("POST", "/api/nfce/referencias",
                json{{"nfeId", "n1"}, {"referencia", {{"chave", kChave1}}}}.dump());
  };
  EXPECT_EQ(ref().first, 200);
  EXPECT_EQ(ref().first, 400) << "a repeated key";
  EXPECT_EQ(Le("n1").referencias_size(), 1);

  auto amanha = TimeUtil::ToString(TimeUtil::GetCurrentTime() + TimeUtil::HoursToDuration(48));
  auto [st3, b3] =
      Http("POST", "/api/nfce/duplicatas",
           json{{"nfeId", "n1"},
                {"duplicata", {{"numero", "001/A"}, {"valor", 5}, {"vencimento", amanha}}}}
               .dump());
  EXPECT_EQ(st3, 200) << b3;
  Nfe s = Le("n1");
  ASSERT_EQ(s.duplicatas_size(), 1);
  EXPECT_FALSE(s.duplicatas(0).id().empty());
  auto [st4, b4] = Http("DELETE", "/api/nfce/n1/duplicatas/" + s.duplicatas(0).id());
  EXPECT_EQ(st4, 200) << b4;
  EXPECT_EQ(Le("n1").duplicatas_size(), 0);
}

// Lists on SQLite: each condition of the list request reads the stored JSON.
TEST_F(NotaTest, ListsReadThePlainPaths) {
  auto ts = [](const std::string& text) {
    google::protobuf::Timestamp t;
    EXPECT_TRUE(TimeUtil::FromString(text, &t));
    return t;
  };
  auto nota = [&](std::string id, std::string situacao, std::string forma, int numero,
                  std::string nome, std::string cpf, std::string emissao, std::string codigo) {
    Nfe n;
    n.set_id(id);
    n.set_tipo(id == "e" ? "TIPO_NFE" : "nfce");
    n.set_situacao(situacao);
    n.set_forma_emissao(forma);
    n.set_numero(numero);
    n.set_chave(id == "a" ? kChave1 : "");
    n.mutable_pessoa()->set_nome(nome);
    n.mutable_pessoa()->set_cpfcnpj(cpf);
    *n.mutable_data_hora_emissao() = ts(emissao);
    auto* item = n.add_produtos();
    item->set_codigo(codigo);
    item->set_codigo_ean("7891000" + codigo);
    item->set_produto_nome("PRODUTO " + codigo);
    n.set_xml_autorizacao("<xml/>");
    if (id == "c") {
      n.add_nfe_origens("origem-1");
      n.add_nfe_origens("origem-2");
    }
    Guarda(n);
  };
  nota("a", "AUTORIZADA", "nor", 57, "ANA MARIA", "52998224725", "2024-03-10T12:00:00-03:00",
       "111");
  nota("b", "PENDENTE", "cont", 58, "MARIA JOSE", "", "2024-03-11T09:00:00-03:00", "222");
  nota("c", "DIGITADA", "nor", 0, "JOAO", "", "2024-03-11T18:00:00-03:00", "999");
  nota("e", "DIGITADA", "nor", 0, "PEDRO", "", "2024-03-12T10:00:00-03:00", "333");

  struct Case {
    std::string nome;
    std::function<void(::nfe::ListNfeRequest&)> prepara;
    std::set<std::string> ids;
  } cases[] = {
      {"chave", [](auto& r) { r.mutable_filter()->set_main(kChave1); }, {"a"}},
      {"notas de origem",
       [](auto& r) {
         r.add_in_nfe_origens("origem-2");
         r.add_in_nfe_origens("outra");
       },
       {"c"}},
      {"número existente", [](auto& r) { r.mutable_filter()->set_main("58"); }, {"b"}},
      {"código do item", [](auto& r) { r.mutable_filter()->set_main("999"); }, {"c"}},
      {"EAN do item", [](auto& r) { r.mutable_filter()->set_main("7891000222"); }, {"b"}},
      {"CPF", [](auto& r) { r.mutable_filter()->set_main("52998224725"); }, {"a"}},
      {"nome no começo", [](auto& r) { r.mutable_filter()->set_main("MARIA"); }, {"b"}},
      {"nome contém", [](auto& r) { r.mutable_filter()->set_main("*MARIA"); }, {"a", "b"}},
      {"nome do item", [](auto& r) { r.mutable_filter()->set_main("PRODUTO 3"); }, {"e"}},
      {"situações",
       [](auto& r) {
         r.add_situacoes("PENDENTE");
         r.add_situacoes("AUTORIZADA");
       },
       {"a", "b"}},
      {"forma", [](auto& r) { r.set_formaemissao("cont"); }, {"b"}},
      {"forma desconhecida", [](auto& r) { r.set_formaemissao("xyz"); }, {"a", "b", "c", "e"}},
      {"tipos", [](auto& r) { r.add_tipos(::nfe::TIPO_NFE); }, {"e"}},
      {"chaves",
       [](auto& r) {
         r.add_chaves(kChave1);
         r.add_chaves(kChave2);
       },
       {"a"}},
      {"até 00:30 cobre o dia",
       [&](auto& r) { *r.mutable_datahoraemissaolte() = ts("2024-03-11T00:30:00-03:00"); },
       {"a", "b", "c"}},
      {"até 14:00 para às 14:00",
       [&](auto& r) { *r.mutable_datahoraemissaolte() = ts("2024-03-11T14:00:00-03:00"); },
       {"a", "b"}},
      {"desde",
       [&](auto& r) { *r.mutable_datahoraemissaogte() = ts("2024-03-11T12:00:00-03:00"); },
       {"c", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    ::nfe::ListNfeRequest r;
    c.prepara(r);
    auto lista = svc_->server().List(Org(), r);
    ASSERT_TRUE(lista.ok()) << lista.status();
    std::set<std::string> ids;
    for (const auto& n : lista->nfelist()) {
      ids.insert(n.id());
      EXPECT_EQ(n.xml_autorizacao(), "") << "XML texts only when selected";
    }
    EXPECT_EQ(ids, c.ids);
  }
  ::nfe::ListNfeRequest r;
  r.mutable_filter()->add_select_fields("id");
  r.mutable_filter()->add_select_fields("xmlAutorizacao");
  auto lista = svc_->server().List(Org(), r);
  ASSERT_TRUE(lista.ok()) << lista.status();
  ASSERT_EQ(lista->nfelist_size(), 4);
  EXPECT_EQ(lista->nfelist(0).xml_autorizacao(), "<xml/>");
}

// The list's registry, total and code fields narrow the notes, each on its
// own path; a bound of zero counts as none and a value nobody has finds
// nothing.
TEST_F(NotaTest, ListsNarrowByRecipientProductTotalsAndItemCodes) {
  struct Nota {
    std::string id, pessoa, produto, cfop, icms, ipi, pis, cofins;
    double total, valorIcms, valorIpi, valorPis, valorCofins;
  } notas[] = {
      {"a", "p1", "x1", "5102", "102", "99", "49", "49", 100, 18, 0, 1.65, 7.6},
      {"b", "p2", "x2", "5405", "500", "53", "01", "01", 250, 0, 5, 4.1, 19},
      {"c", "p1", "x2", "6102", "00", "50", "07", "07", 40, 7.2, 2, 0, 0},
  };
  for (const Nota& n : notas) {
    Nfe nota;
    nota.set_id(n.id);
    nota.set_tipo("nfce");
    nota.mutable_pessoa()->set_id(n.pessoa);
    nota.set_total(n.total);
    nota.set_valor_icms(n.valorIcms);
    nota.set_valor_ipi(n.valorIpi);
    nota.set_valor_pis(n.valorPis);
    nota.set_valor_cofins(n.valorCofins);
    // A first item common to all, the note's own second.
    for (const auto& [produto, cfop] :
         std::vector<std::pair<std::string, std::string>>{{"comum", "5949"}, {n.produto, n.cfop}}) {
      auto* item = nota.add_produtos();
      item->set_produto_id(produto);
      item->set_cfop(cfop);
      if (produto == "comum") continue;
      item->mutable_impostos()->mutable_icms()->set_cst(n.icms);
      item->mutable_impostos()->mutable_ipi()->set_cst(n.ipi);
      item->mutable_impostos()->mutable_pis()->set_cst(n.pis);
      item->mutable_impostos()->mutable_cofins()->set_cst(n.cofins);
    }
    Guarda(nota);
  }

  struct Case {
    std::string nome;
    std::function<void(::nfe::ListNfeRequest&)> prepara;
    std::set<std::string> ids;
  } cases[] = {
      {"destinatário", [](auto& r) { r.set_pessoaid("p1"); }, {"a", "c"}},
      {"destinatário com espaços", [](auto& r) { r.set_pessoaid(" p2 "); }, {"b"}},
      {"destinatário de ninguém", [](auto& r) { r.set_pessoaid("p9"); }, {}},
      {"produto em qualquer item", [](auto& r) { r.set_produtoid("x2"); }, {"b", "c"}},
      {"produto de todas", [](auto& r) { r.set_produtoid("comum"); }, {"a", "b", "c"}},
      {"produto de ninguém", [](auto& r) { r.set_produtoid("x9"); }, {}},
      {"total a partir de", [](auto& r) { r.set_totalnotagte(100); }, {"a", "b"}},
      {"total até", [](auto& r) { r.set_totalnotalte(100); }, {"a", "c"}},
      {"total entre",
       [](auto& r) {
         r.set_totalnotagte(50);
         r.set_totalnotalte(200);
       },
       {"a"}},
      {"total acima de todos", [](auto& r) { r.set_totalnotagte(1000); }, {}},
      {"ICMS a partir de", [](auto& r) { r.set_totalicmsgte(7.2); }, {"a", "c"}},
      {"ICMS até", [](auto& r) { r.set_totalicmslte(10); }, {"b", "c"}},
      {"IPI a partir de", [](auto& r) { r.set_totalipigte(2); }, {"b", "c"}},
      {"IPI até", [](auto& r) { r.set_totalipilte(2); }, {"a", "c"}},
      {"PIS a partir de", [](auto& r) { r.set_totalpisgte(2); }, {"b"}},
      {"PIS até", [](auto& r) { r.set_totalpislte(1.65); }, {"a", "c"}},
      {"COFINS a partir de", [](auto& r) { r.set_totalcofinsgte(7.6); }, {"a", "b"}},
      {"COFINS até", [](auto& r) { r.set_totalcofinslte(7.6); }, {"a", "c"}},
      {"limites zero não filtram",
       [](auto& r) {
         r.set_totalnotagte(0);
         r.set_totalicmslte(0);
       },
       {"a", "b", "c"}},
      {"CFOP", [](auto& r) { r.add_cfops("5405"); }, {"b"}},
      {"CFOPs",
       [](auto& r) {
         r.add_cfops("5102");
         r.add_cfops(" 6102 ");
       },
       {"a", "c"}},
      {"CFOP do item comum", [](auto& r) { r.add_cfops("5949"); }, {"a", "b", "c"}},
      {"CFOP de ninguém", [](auto& r) { r.add_cfops("1102"); }, {}},
      {"CFOP vazio não filtra", [](auto& r) { r.add_cfops(" "); }, {"a", "b", "c"}},
      {"CST do ICMS", [](auto& r) { r.add_cstsicms("500"); }, {"b"}},
      {"CSTs do ICMS",
       [](auto& r) {
         r.add_cstsicms("102");
         r.add_cstsicms("00");
       },
       {"a", "c"}},
      {"CST do IPI", [](auto& r) { r.add_cstsipi("50"); }, {"c"}},
      {"CST do PIS", [](auto& r) { r.add_cstspis("01"); }, {"b"}},
      {"CST do COFINS", [](auto& r) { r.add_cstscofins("07"); }, {"c"}},
      {"CST de ninguém", [](auto& r) { r.add_cstscofins("99"); }, {}},
      {"juntos",
       [](auto& r) {
         r.set_pessoaid("p1");
         r.set_produtoid("x2");
         r.add_cfops("6102");
         r.set_totalnotalte(50);
       },
       {"c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    ::nfe::ListNfeRequest r;
    c.prepara(r);
    auto lista = svc_->server().List(Org(), r);
    ASSERT_TRUE(lista.ok()) << lista.status();
    std::set<std::string> ids;
    for (const auto& n : lista->nfelist()) ids.insert(n.id());
    EXPECT_EQ(ids, c.ids);
  }
  // A bound that is no number is refused, not compared.
  for (double limite :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ::nfe::ListNfeRequest r;
    r.set_totalipilte(limite);
    auto lista = svc_->server().List(Org(), r);
    EXPECT_EQ(lista.status().code(), absl::StatusCode::kInvalidArgument) << limite;
  }
}

// Each note service checks its own outside Create and Delete: an outside
// create with a stored id and an outside hard delete are refused on both.
TEST(NfeServerOutside, EachServiceChecksItsOwnNames) {
  for (const char* servico : {kNfceService, kNfeService}) {
    SCOPED_TRACE(servico);
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    auto store = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfe, Nfe::default_instance());
    auto server = NewNfeServer(servico, store);
    ASSERT_TRUE(server.ok()) << server.status();
    Nfe guardada;
    guardada.set_id("n1");
    ASSERT_TRUE(store->Create(Org(), guardada).ok());
    auto fora = [&](const std::string& op) {
      return Org()
          .WithValue(std::string(api::kExternalCallKey), true)
          .WithValue(std::string(api::kMethodKey), "/" + std::string(servico) + "/" + op);
    };

    ::nfe::CreateNfeRequest c;
    c.mutable_nfe()->set_id("n1");
    auto criado = server->Create(fora("Create"), c);
    EXPECT_EQ(criado.status().code(), absl::StatusCode::kAlreadyExists);
    EXPECT_EQ(criado.status().message(),
              "já existe um registro com o id informado: para mudar o registro, use a alteração");
    // The same call made inside reaches the store, which refuses the id too.
    EXPECT_EQ(server->Create(Org(), c).status().code(), absl::StatusCode::kAlreadyExists);
    c.mutable_nfe()->set_id("n2");
    EXPECT_TRUE(server->Create(fora("Create"), c).ok());

    ::nfe::DeleteNfeRequest d;
    d.set_id("n1");
    d.set_hard(true);
    auto apagado = server->Delete(fora("Delete"), d);
    EXPECT_EQ(apagado.status().code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_TRUE(server->Delete(Org(), d).ok()) << "an inside hard delete passes";
  }
}

TEST_F(NotaTest, OutputFillsTheQrCodeOfAuthorisedNfce) {
  svc_->passos().NfceQrCodeConsulta = [](std::string_view chave, std::string_view csc, int id,
                                         std::string_view amb) {
    return std::string(chave) + "|" + std::string(csc) + "|" + std::to_string(id) + "|" +
           std::string(amb);
  };
  config_.mutable_dfe()->mutable_nfce_config()->set_csc("CSC1");
  config_.mutable_dfe()->mutable_nfce_config()->set_token(7);
  struct Case {
    std::string id, tipo, situacao, ambiente, qrcode, esperado;
  } cases[] = {
      {"a", "nfce", "AUTORIZADA", "h", "", kChave1 + "|CSC1|7|2"},
      {"b", "nfce", "AUTORIZADA", "p", "", kChave1 + "|CSC1|7|1"},
      {"c", "nfce", "PENDENTE", "h", "", ""},
      {"d", "nfce", "AUTORIZADA", "h", "ja", "ja"},
      {"e", "nfe", "AUTORIZADA", "h", "", ""},
  };
  for (const Case& c : cases) {
    Nfe n;
    n.set_id(c.id);
    n.set_tipo(c.tipo);
    n.set_situacao(c.situacao);
    n.set_tipo_ambiente(c.ambiente);
    n.set_qrcode(c.qrcode);
    n.set_chave(kChave1);
    Guarda(n);
  }
  ::nfe::ListNfeRequest r;
  auto lista = svc_->server().List(Org(), r);
  ASSERT_TRUE(lista.ok()) << lista.status();
  std::map<std::string, Nfe> por_id;
  for (const auto& n : lista->nfelist()) por_id[n.id()] = n;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(por_id[c.id].qrcode(), c.esperado);
    EXPECT_EQ(por_id[c.id].url_danfe(), "/1/nfe/danfe?chave=" + kChave1);
  }
  // Once the API's public address is known, the links start there.
  api_host_ = "https://loja.exemplo/api";
  lista = svc_->server().List(Org(), r);
  ASSERT_TRUE(lista.ok()) << lista.status();
  for (const auto& n : lista->nfelist()) {
    EXPECT_EQ(n.url_danfe(), "https://loja.exemplo/api/1/nfe/danfe?chave=" + kChave1);
  }
}

TEST_F(NotaTest, RecipientJoinsThePeopleRegistry) {
  int buscas = 0;
  absl::Status falha;
  Dao2 dao{store_};
  dao.FindPessoaByCpfCnpj =
      [&](const Context&, std::string_view doc) -> absl::StatusOr<std::optional<std::string>> {
    ++buscas;
    if (!falha.ok()) return falha;
    if (doc == "52998224725") return std::optional<std::string>("p9");
    return std::optional<std::string>();
  };
  int cadastros = 0;
  dao.CadastraPessoaByNfe = [&](const Context&, const Nfe&) {
    ++cadastros;
    return absl::InternalError("ignorado");
  };
  Dependencias deps;
  deps.Config = [this](const Context&) -> absl::StatusOr<::config::Config> { return config_; };
  auto server = NewNfeServer(kNfceService, store_);
  ASSERT_TRUE(server.ok());
  Service svc(::nfe::TIPO_NFCE, *server, dao, deps, true);

  struct Case {
    std::string nome, cpf, id;
    bool avulso;
    std::string id_esperado;
    int buscas, cadastros;
  } cases[] = {
      {"Ana", "529.982.247-25", "", false, "p9", 1, 0},
      {"Ana", "11144477735", "", false, "", 1, 1},
      {"Ana", "529.982.247-25", "p1", false, "p1", 0, 0},
      {"Ana", "529.982.247-25", "", true, "", 0, 0},
      {"", "529.982.247-25", "", false, "", 0, 0},
      {"Ana", "", "", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome + " " + c.cpf + " " + c.id);
    buscas = cadastros = 0;
    Nfe n;
    n.mutable_pessoa()->set_nome(c.nome);
    n.mutable_pessoa()->set_cpfcnpj(c.cpf);
    n.mutable_pessoa()->set_id(c.id);
    n.mutable_pessoa()->set_avulso(c.avulso);
    ASSERT_TRUE(svc.InputParser(Org(), n, true).ok());
    EXPECT_EQ(n.pessoa().id(), c.id_esperado);
    EXPECT_EQ(buscas, c.buscas);
    EXPECT_EQ(cadastros, c.cadastros);
  }
  falha = absl::UnavailableError("registro fora");
  Nfe n;
  n.mutable_pessoa()->set_nome("Ana");
  n.mutable_pessoa()->set_cpfcnpj("52998224725");
  EXPECT_EQ(svc.InputParser(Org(), n, true).code(), absl::StatusCode::kUnavailable);
}

TEST_F(NotaTest, LastPreparationBeforeSending) {
  svc_->passos().RequerPagamento = [](const Nfe& n) {
    return n.natureza_operacao().find("REMESSA") == std::string::npos;
  };
  struct Case {
    std::string nome, tipo, natureza, motivo;
    bool pagamento_automatico, hora_nova;
  } cases[] = {
      {"NF-e de venda", "nfe", "VENDA", "", true, false},
      {"NF-e de remessa", "nfe", "REMESSA", "", false, false},
      {"NFC-e", "nfce", "VENDA", "", false, true},
      {"NFC-e em contingência", "nfce", "VENDA", "SEM INTERNET", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    Nfe n;
    n.set_tipo(c.tipo);
    n.set_natureza_operacao(c.natureza);
    n.set_finalidade_emissao("nor");
    n.set_tipo_operacao("s");
    n.set_situacao("DIGITADA");
    n.set_total(42.5);
    n.set_contingencia_motivo(c.motivo);
    ASSERT_TRUE(svc_->SetDadosParaEnvio(Org(), n).ok());
    EXPECT_EQ(n.pagamentos_size(), c.pagamento_automatico ? 1 : 0);
    if (c.pagamento_automatico) {
      EXPECT_EQ(n.pagamentos(0).formapagamentonome(), "DINHEIRO");
      EXPECT_EQ(n.pagamentos(0).formapagamentocodigo(), "01");
      EXPECT_EQ(n.pagamentos(0).formapagamentoid(), "1");
      EXPECT_DOUBLE_EQ(n.pagamentos(0).valor(), 42.5);
      EXPECT_DOUBLE_EQ(n.total_pago(), 0);
    }
    EXPECT_EQ(n.has_data_hora_emissao(), c.hora_nova);
  }
}

TEST_F(NotaTest, ValidationMessagesJoinTheCollector) {
  svc_->passos().Validate = [](const Nfe& n, const ::config::Config* cfg, bool itens) {
    EXPECT_NE(cfg, nullptr);
    EXPECT_FALSE(itens);
    return std::vector<std::string>{"Informe o destinatário", "Total inválido"};
  };
  auto r = Cria(Nfe());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_NE(r.status().message().find("Informe o destinatário"), std::string::npos) << r.status();
  EXPECT_NE(r.status().message().find("Total inválido"), std::string::npos) << r.status();
}

TEST_F(NotaTest, ImportedNotesAndThePersonTypeFilter) {
  // An imported note keeps every text as it came.
  Nfe importada;
  importada.set_importada(true);
  importada.set_obs("obs  como veio");
  importada.mutable_pessoa()->set_nome("joão");
  ASSERT_TRUE(svc_->InputParser(Org(), importada, true).ok());
  EXPECT_EQ(importada.obs(), "obs  como veio");
  EXPECT_EQ(importada.pessoa().nome(), "joão");
  EXPECT_EQ(importada.situacao(), "");

  // The person-type filter becomes a condition on the recipient's id.
  Nfe a;
  a.set_id("a");
  a.mutable_pessoa()->set_id("p1");
  Guarda(a);
  Nfe b;
  b.set_id("b");
  b.mutable_pessoa()->set_id("p2");
  Guarda(b);
  absl::Status falha;
  Dependencias deps;
  deps.FiltroTipoPessoa = [&](const Context&, ::Filter* f) -> absl::Status {
    if (!falha.ok()) return falha;
    filter::Builder(f).RemoveFilter("pessoaTipo").InStrings("pessoa.id", {"p2"});
    return absl::OkStatus();
  };
  auto server = NewNfeServer(kNfceService, store_);
  ASSERT_TRUE(server.ok());
  Service svc(::nfe::TIPO_NFCE, *server, Dao2{store_}, deps, true);
  svc.InstalaGanchos();
  ::nfe::ListNfeRequest r;
  auto* c = r.mutable_filter()->add_conditions();
  c->set_field_name("pessoaTipo");
  c->set_operator_(::IN);
  c->set_value("'CLIENTE'");
  auto lista = svc.server().List(Org(), r);
  ASSERT_TRUE(lista.ok()) << lista.status();
  ASSERT_EQ(lista->nfelist_size(), 1);
  EXPECT_EQ(lista->nfelist(0).id(), "b");
  falha = absl::UnavailableError("tipos fora");
  EXPECT_EQ(svc.server().List(Org(), r).status().code(), absl::StatusCode::kUnavailable);
}

}  // namespace
}  // namespace dv::nfe
