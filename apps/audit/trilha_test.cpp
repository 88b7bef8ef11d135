// The audit trail's client against a recording audit service on a loopback
// gRPC server: what it sends, what it masks, what it leaves out, and that a
// failing service only costs one log line.
#include "apps/audit/trilha.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "api/grpc/internal_clients.h"
#include "api/grpc/rpc_server.h"
#include "api/method_table.h"
#include "apps/audit/tabelas.h"
#include "base/log.h"
#include "base/testing/log_capture.h"
#include "i18n/i18n.h"
#include "models/app_context.h"
#include "pb/apps/audit/audit_client.h"

namespace dv::audit {
namespace {

using nlohmann::json;

// Runs a real Client against a server whose handler either records what it receives or answers
// with falha_. Tests hand records over, wait for the worker, and then look at recebidos_ under
// mu_.
class TrilhaAuditoria : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE((table_.Handle<::audit::CreateAuditRequest, ::audit::CreateAuditResponse>(
                     "/audit.AuditService/Create",
                     [this](Context&, const ::audit::CreateAuditRequest& r)
                         -> absl::StatusOr<::audit::CreateAuditResponse> {
                       // The handler runs on another thread than the test, so recebidos_ and
                       // falha_ are touched only under this lock.
                       std::lock_guard lock(mu_);
                       // Checked before recording, so a refused record does not show up in
                       // recebidos_.
                       if (!falha_.ok()) return falha_;
                       recebidos_.push_back(r.audit());
                       ::audit::CreateAuditResponse out;
                       *out.mutable_audit() = r.audit();
                       return out;
                     }))
                    .ok());
    transport_ = grpcutil::NewGrpcTransport();
    ASSERT_TRUE(transport_->Start("127.0.0.1:0", &table_, false).ok());
    client_ = std::make_unique<Client>(std::shared_ptr<AuditServiceClient>(
        NovoClienteAuditoria(grpcutil::ConexaoInterna(), transport_->InProcessChannel())));
  }
  void TearDown() override {
    // The client goes first: its destructor still sends what is queued and needs the server up for
    // that.
    client_.reset();
    transport_->Shutdown();
  }
  std::vector<::audit::Audit> Envia(const Context& ctx, LogOptions o) {
    client_->LogOperation(ctx, std::move(o));
    // Must come before the lock. The handler needs mu_ to answer, so waiting while holding it
    // would never end.
    client_->Aguarda();
    std::lock_guard lock(mu_);
    // Empties the list as it returns it, so a later call in the same test sees only its own
    // records.
    return std::exchange(recebidos_, {});
  }
  // Fixes all but the operation and the two values, so the tests can compare the remaining fields
  // with constants.
  static LogOptions Opcoes(::audit::AuditOperation op, Valor antes, Valor depois) {
    LogOptions o;
    o.Origin = "/config.ConfigService/Set";
    o.OriginId = "c1";
    o.Module = "sistema.config";
    o.Operation = op;
    o.Description = "Alteração da configuração";
    o.BeforeData = std::move(antes);
    o.AfterData = std::move(depois);
    o.Tags = {"business_event"};
    o.UserId = "u1";
    o.UserName = "Ana";
    o.UserEmail = "ana@loja.com.br";
    return o;
  }

  // Declared before the transport, which is given its address, so that it is destroyed after it.
  api::MethodTable table_;
  std::unique_ptr<grpcutil::GrpcTransport> transport_;
  std::unique_ptr<Client> client_;
  std::mutex mu_;
  // Starts as OK; a test sets an error here to make the service refuse everything from then on.
  absl::Status falha_;
  std::vector<::audit::Audit> recebidos_;
};

TEST_F(TrilhaAuditoria, SecretsAreMaskedWhereverTheySit) {
  // Places secrets at the top level, in a nested object and in objects inside a list, some under
  // names that merely contain a sensitive one: "userToken", "cscId".
  const json antes = json::parse(R"({"nome":"Loja","smtp":{"host":"mail","senha":"s1"},
      "integracoes":[{"nome":"erp","token":"t1"},{"nome":"pix","userToken":"t2"}],"cscId":"3"})");
  json depois = antes;
  // Exactly two differences from `antes`: a changed secret, and a new object that holds one.
  depois["smtp"]["senha"] = "s2";
  depois["novo"] = {{"apiKey", "k"}, {"x", 1}};

  struct Caso {
    const char* nome;
    ::audit::AuditOperation op;
    Valor antes, depois;
    json before_data, after_data;  // null: empty text
  };
  const json antes_mascarado = json::parse(R"({"nome":"Loja","smtp":{"host":"mail",
      "senha":"***MASKED***"},"integracoes":[{"nome":"erp","token":"***MASKED***"},
      {"nome":"pix","userToken":"***MASKED***"}],"cscId":"***MASKED***"})");
  // The first three cases lack one side and send the other whole. Only the last has both, so its
  // after_data is a list of changes; "smtp.senha" shows the mask twice and still tells that the
  // password changed.
  const std::vector<Caso> casos = {
      {"insert without before", ::audit::AUDIT_OPERATION_INSERT, std::nullopt, antes, nullptr,
       antes_mascarado},
      {"update without before", ::audit::AUDIT_OPERATION_UPDATE, std::nullopt, antes, nullptr,
       antes_mascarado},
      {"delete without after", ::audit::AUDIT_OPERATION_DELETE, antes, std::nullopt,
       antes_mascarado, nullptr},
      {"update: only the changes", ::audit::AUDIT_OPERATION_UPDATE, antes, depois, antes_mascarado,
       json::parse(R"({"changes":[
          {"field":"novo","new":{"apiKey":"***MASKED***","x":1}},
          {"field":"smtp.senha","old":"***MASKED***","new":"***MASKED***"}]})")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto enviados = Envia(Context(), Opcoes(c.op, c.antes, c.depois));
    ASSERT_EQ(enviados.size(), 1u);
    const auto& a = enviados[0];
    // An absent side is sent as empty text, which is not valid JSON, so it is compared before any
    // parsing.
    if (c.before_data.is_null()) {
      EXPECT_EQ(a.before_data(), "");
    } else {
      EXPECT_EQ(json::parse(a.before_data()), c.before_data);
    }
    if (c.after_data.is_null()) {
      EXPECT_EQ(a.after_data(), "");
    } else {
      // The order of the changes is not significant.
      json depois = json::parse(a.after_data());
      if (depois.contains("changes"))
        std::sort(depois["changes"].begin(), depois["changes"].end(),
                  [](const json& x, const json& y) { return x["field"] < y["field"]; });
      EXPECT_EQ(depois, c.after_data);
    }
    EXPECT_EQ(a.operation(), c.op);
    EXPECT_EQ(a.origin(), "/config.ConfigService/Set");
    EXPECT_EQ(a.origin_id(), "c1");
    EXPECT_EQ(a.module(), "sistema.config");
    EXPECT_EQ(a.user_email(), "ana@loja.com.br");
    EXPECT_EQ(a.description(), "Alteração da configuração");
    EXPECT_EQ(std::vector<std::string>(a.tags().begin(), a.tags().end()),
              std::vector<std::string>{"business_event"});
  }
}

TEST_F(TrilhaAuditoria, AnUnchangedUpdateSendsNothing) {
  const json v = json::parse(R"({"nome":"Loja","smtp":{"senha":"s1"}})");
  // The comparison finds no changes, and the worker returns before calling the service.
  EXPECT_TRUE(Envia(Context(), Opcoes(::audit::AUDIT_OPERATION_UPDATE, v, v)).empty());
  // Other operations with the same values are still recorded.
  EXPECT_EQ(Envia(Context(), Opcoes(::audit::AUDIT_OPERATION_VIEW, v, v)).size(), 1u);
  // No audit service: nothing is sent, nothing fails.
  Client sem(nullptr);
  // Without a service nothing is queued, so Aguarda finds a count of zero and returns at once.
  sem.LogOperation(Context(), Opcoes(::audit::AUDIT_OPERATION_INSERT, std::nullopt, v));
  sem.Aguarda();
}

TEST_F(TrilhaAuditoria, SupportAccessIsMarkedAndTheCallersCancellationIgnored) {
  models::AppContext app;
  app.RevendaSupport = true;
  // The cancellable context is made on top of the one holding the support flag, so one context
  // tests both: the flag must reach the worker, the cancellation must not.
  auto [ctx, cancela] =
      Context().WithValue<models::AppContext>(models::kAppContextKey, app).WithCancel();
  // Calls the client directly because the fixture's helper also waits, which would leave no room
  // to cancel between the handover and the wait.
  client_->LogOperation(
      ctx, Opcoes(::audit::AUDIT_OPERATION_INSERT, std::nullopt, json{{"nome", "Loja"}}));
  // The request ends before the record goes out: it goes all the same.
  cancela->Cancel();
  // Without this wait the record might not have arrived yet when the list is read.
  client_->Aguarda();
  std::lock_guard lock(mu_);
  ASSERT_EQ(recebidos_.size(), 1u);
  EXPECT_EQ(recebidos_[0].description(), "[Acesso de suporte] Alteração da configuração");
  // The support tag comes after the caller's own.
  EXPECT_EQ(std::vector<std::string>(recebidos_[0].tags().begin(), recebidos_[0].tags().end()),
            (std::vector<std::string>{"business_event", "acesso-suporte"}));
}

TEST_F(TrilhaAuditoria, AFailingServiceLogsOneLine) {
  // The process id keeps test processes running side by side from sharing a log file.
  const std::filesystem::path arquivo =
      std::filesystem::temp_directory_path() / ("dv_trilha_" + std::to_string(::getpid()) + ".log");
  // A file left from an earlier run could add lines to the count below.
  std::filesystem::remove(arquivo);
  log::SetFile(arquivo.string());
  {
    std::lock_guard lock(mu_);
    falha_ = absl::UnavailableError("auditoria fora do ar");
  }
  // With no earlier value the update is sent whole, so it reaches the failing service instead of
  // ending as an unchanged one.
  EXPECT_TRUE(Envia(Context(),
                    Opcoes(::audit::AUDIT_OPERATION_UPDATE, std::nullopt, json{{"nome", "Loja"}}))
                  .empty());
  // Writes out what the logger still holds before the file is read.
  log::Flush();
  log::SetFile("");
  std::ifstream in(arquivo);
  std::string linha;
  std::vector<std::string> falhas;
  while (std::getline(in, linha)) {
    if (linha.find("failed to create audit record") != std::string::npos) falhas.push_back(linha);
  }
  std::filesystem::remove(arquivo);
  // One line for one lost record; none or several would fail here. The assertion also guards the
  // access to falhas[0] below.
  ASSERT_EQ(falhas.size(), 1u);
  // The line must name the error and the fields that tell which record was lost.
  for (const char* campo : {"auditoria fora do ar", "origin=", "originId=c1",
                            "module=sistema.config", "operation=AUDIT_OPERATION_UPDATE"})
    EXPECT_NE(falhas[0].find(campo), std::string::npos) << campo << " in " << falhas[0];
}

// A record handed over whole (the product batch change's) goes as it is, in
// the background; its failure is logged with the caller's own text.
TEST_F(TrilhaAuditoria, ARecordSentWholeGoesAsItIsAndLogsItsOwnFailure) {
  ::audit::Audit registro;
  registro.set_operation(::audit::AUDIT_OPERATION_UPDATE);
  registro.set_description("AlteracoesConjuntas");
  registro.set_detail("Alterando 2 produtos selecionados. Campos: NCM: 22030000, ");
  registro.set_origin("ProdutoService/AlteracoesConjuntas");
  registro.set_module("estoque/produto");
  client_->Create(Context(), registro, "Erro ao criar audit");
  client_->Aguarda();
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(recebidos_.size(), 1u);
    // Comparing the serialized bytes covers every field at once, so an added tag, a masked text or
    // a changed description would show.
    EXPECT_EQ(recebidos_[0].SerializeAsString(), registro.SerializeAsString());
    // Both changes happen under the lock, after the first record arrived and before the second is
    // handed over.
    recebidos_.clear();
    falha_ = absl::UnavailableError("auditoria fora do ar");
  }
  // Set up before the second call so that the line written by the worker thread is caught.
  testing::LogCapture log("trilha_registro_inteiro");
  client_->Create(Context(), registro, "Erro ao criar audit");
  client_->Aguarda();
  const std::string texto = log.Text();
  EXPECT_NE(texto.find("Erro ao criar audit"), std::string::npos) << texto;
  EXPECT_NE(texto.find("auditoria fora do ar"), std::string::npos) << texto;
  // That text belongs to LogOperation's path; a record sent whole must log only the text its
  // caller gave.
  EXPECT_EQ(texto.find("failed to create audit record"), std::string::npos) << texto;
}

TEST(DiffDaTrilha, ChangesAndTheirJson) {
  // Covers each kind of outcome: "a" and "endereco.uf" are equal and left out, "endereco.cidade"
  // is found inside the nested object, "l" changes as a whole list and "b" is new.
  auto d = CalculateDiff(json::parse(R"({"a":1,"endereco":{"cidade":"X","uf":"CE"},"l":[1]})"),
                         json::parse(R"({"a":1,"endereco":{"cidade":"Y","uf":"CE"},"l":[2],
                                        "b":true})"));
  ASSERT_TRUE(d.ok());
  auto campos = d->GetChangedFields();
  // Sorted so that the check does not depend on the order in which the changes were found.
  std::sort(campos.begin(), campos.end());
  EXPECT_EQ(campos, (std::vector<std::string>{"b", "endereco.cidade", "l"}));
  EXPECT_EQ(DiffResult().ToJSON(), "{}");
  EXPECT_FALSE(DiffResult().HasChanges());
  // A list has no fields to compare, so the result is an error and not an empty diff.
  EXPECT_FALSE(CalculateDiff(json::array({1}), json::object()).ok());
  // Matches "senha" inside a longer name and in capitals.
  EXPECT_TRUE(IsSensitiveField("SENHA_ATUAL"));
  EXPECT_FALSE(IsSensitiveField("nome"));
  // The audit list's filter offers one choice per label, so this number and the 13 expected there
  // change together.
  EXPECT_EQ(RotulosDasOperacoes().size(), 13u);
}

}  // namespace
}  // namespace dv::audit

namespace dv::audit {
namespace {

// The audit list's filter as the screen reads it, and the other start-up
// tables with the translations in both languages.
TEST(TabelasDaAuditoria, TheListsFilterAndTheStartUpTables) {
  // Besides returning the tables, this call fills the shared translation catalogue that the last
  // checks read.
  const TabelasDaAuditoria t = IniciaAuditoria();
  EXPECT_EQ(t.filtro.main_label(), "Consulta por Usuário, Descrição, Origem, Módulo, ID de Origem");
  std::vector<std::string> principais;
  for (const auto& c : t.filtro.main_fields()) {
    principais.push_back(c.field_name() + " " + c.label());
    EXPECT_EQ(c.field_type(), ::STRING);
    EXPECT_EQ(c.operator_(), ::EQUALS);
  }
  EXPECT_EQ(principais,
            (std::vector<std::string>{"userName Usuário", "description Descrição", "origin Origem",
                                      "module Módulo", "originId ID de Origem"}));
  struct Linha {
    std::string campo, rotulo;
    ::FieldType tipo;
    ::Operator op;
    std::string busca, valor;
  };
  // Written out again by hand instead of taken from the code under test, so a change to the filter
  // has to be made in both places. Rows are compared by position.
  const std::vector<Linha> esperadas = {
      {"userName", "Usuário", ::STRING, ::CONTAINS, "", ""},
      {"userEmail", "E-mail do usuário", ::STRING, ::CONTAINS, "", ""},
      {"operation", "Operação", ::STRING, ::EQUALS, "", ""},
      {"origin", "Origem", ::STRING, ::CONTAINS, "", ""},
      {"originId", "ID de Origem", ::STRING, ::EQUALS, "", ""},
      {"module", "Módulo", ::STRING, ::CONTAINS, "", ""},
      {"createdAt", "Data", ::DATE, ::BETWEEN, "", "currentmonth"},
      {"ipAddress", "IP", ::STRING, ::EQUALS, "", ""},
      {"userId", "Usuário (cadastro)", ::LOOKUP, ::EQUALS, "auth/User", ""},
      {"isSystemGenerated", "Gerado pelo sistema", ::BOOLEAN, ::EQUALS, "", ""},
      {"description", "Descrição", ::STRING, ::CONTAINS, "", ""},
      {"via", "Aplicativo", ::STRING, ::CONTAINS, "", ""},
  };
  // A fatal check, because the loop below uses one index for both lists.
  ASSERT_EQ(t.filtro.conditions_size(), static_cast<int>(esperadas.size()));
  for (size_t i = 0; i < esperadas.size(); ++i) {
    const auto& c = t.filtro.conditions(static_cast<int>(i));
    SCOPED_TRACE(c.field_name());
    EXPECT_EQ(c.field_name(), esperadas[i].campo);
    EXPECT_EQ(c.label(), esperadas[i].rotulo);
    EXPECT_EQ(c.field_type(), esperadas[i].tipo);
    EXPECT_EQ(c.operator_(), esperadas[i].op);
    EXPECT_EQ(c.lookup_url(), esperadas[i].busca);
    EXPECT_EQ(c.value(), esperadas[i].valor);
    // Only "operation" offers fixed choices; every other condition must have none.
    EXPECT_EQ(c.values_size(), esperadas[i].campo == "operation" ? 13 : 0);
  }
  // The operations' choices carry their names as values, UNSPECIFIED left out.
  const auto& operacoes = t.filtro.conditions(2).values();
  // First and last of the thirteen choices, which pins both ends of the order.
  EXPECT_EQ(operacoes[0].value(), "AUDIT_OPERATION_INSERT");
  EXPECT_EQ(operacoes[0].label(), "Criar");
  EXPECT_EQ(operacoes[12].value(), "AUDIT_OPERATION_LOGIN");
  EXPECT_EQ(operacoes[12].label(), "Acesso");

  // One character short, the exact length, a character outside letters and digits, and one
  // character too many.
  for (const auto& [id, vale] :
       std::vector<std::pair<std::string, bool>>{{"2pessoa0000000000000000001", false},  // 26
                                                 {"2pessoa00000000000000000001", true},  // 27
                                                 {"2pessoa0000000000000000000-1", false},
                                                 {"2pessoa00000000000000000001x", false}}) {
    EXPECT_EQ(re2::RE2::FullMatch(id, *t.padrao_do_id), vale) << id;
  }
  EXPECT_EQ(t.operacoes, (std::set<::audit::AuditOperation>{::audit::AUDIT_OPERATION_INSERT,
                                                            ::audit::AUDIT_OPERATION_DELETE}));
  EXPECT_EQ(t.por_metodo.at("Create"), ::audit::AUDIT_OPERATION_INSERT);
  EXPECT_EQ(t.por_metodo.at("Delete"), ::audit::AUDIT_OPERATION_DELETE);
  // Together with the two lookups above, rules out any further method.
  EXPECT_EQ(t.por_metodo.size(), 2u);
  EXPECT_EQ(t.cabecalhos,
            (std::map<std::string, std::string>{{"content-type", "application/json"}}));

  // A sample of keys from both sections, each checked in both languages, accents included.
  struct Traducao {
    std::string chave, pt, en;
  } traducoes[] = {
      {"audit.operation", "Operação", "Operation"},
      {"audit.origin_id", "ID da Origem", "Origin ID"},
      {"audit.audit_update_not_allowed", "Não é permitido alterar registros de auditoria",
       "Updating audit records is not allowed"},
      {"audit.operation_LOGOUT", "Logout", "Logout"},
      {"audit.device_type", "Tipo de Dispositivo", "Device Type"},
      {"common.all", "Todos", "All"},
  };
  for (const auto& tr : traducoes) {
    EXPECT_EQ(i18n::RawText(i18n::kPtBR, tr.chave), tr.pt) << tr.chave;
    EXPECT_EQ(i18n::RawText(i18n::kEnUS, tr.chave), tr.en) << tr.chave;
  }
}

}  // namespace
}  // namespace dv::audit
