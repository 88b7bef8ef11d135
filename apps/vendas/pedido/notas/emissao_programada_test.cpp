/*
 * Runs the scheduled emission against a test database and a fake NFS-e client, then reads the
 * stored contracts back to see which got a note linked. Contracts are written straight to the
 * database, while the service under test reads them through a store that lists across companies,
 * or through the plain one to provoke the refusal. The clock is passed in, so moving to the next
 * day is just another call with a later time.
 */
#include "apps/vendas/pedido/notas/emissao_programada.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "apps/vendas/pedido/service_local.h"
#include "apps/vendas/pedido/testing/banco.h"
#include "apps/vendas/pedido/testing/nfse.h"
#include "apps/vendas/pedido/testing/todas_as_lojas.h"
#include "google/protobuf/util/time_util.h"
#include "timezone/timezone.h"

namespace dv::pedido {
namespace {

using google::protobuf::util::TimeUtil;

// A contract instalment billing one service, due at vencimento, asking for
// its NFS-e at momento.
::pedido::Pedido Contrato(const std::string& id, absl::Time vencimento,
                          ::pedido::MomentoEmissao momento, int diasAntes) {
  ::pedido::Pedido d;
  d.set_id(id);
  // Takes the character code of the last character, so ids ending in different characters get
  // different numbers: "c1" gives 49, "c6" gives 54.
  d.set_numero(static_cast<int32_t>(id.back()));
  d.set_tipo("TIPO_CONTRACT");
  d.set_situacao("PENDENTE");
  d.mutable_contract()->set_status(::pedido::CONTRACT_STATUS_ACTIVE);
  *d.mutable_contract()->mutable_due_date() =
      TimeUtil::NanosecondsToTimestamp(absl::ToUnixNanos(vencimento));
  d.mutable_dfe()->mutable_emissao_automatica()->set_momento(momento);
  d.mutable_dfe()->mutable_emissao_automatica()->set_dias_antes(diasAntes);
  d.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(true);
  auto* sv = d.add_servicos();
  sv->set_serviconome("MANUTENCAO");
  sv->set_quantidade(1);
  sv->set_valorunitario(90);
  sv->set_total(90);
  d.set_valortotalservico(90);
  return d;
}

// One fake client is shared by all services a test builds, so its list of emissions and its
// configured failure carry over from one run to the next. Both stores sit on the same database,
// which makes contracts saved through one visible through the other.
class EmissaoProgramadaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lojas_ = std::make_shared<testing::TodasAsLojas>(banco_.store);
    nfse_->resposta.set_id("nfse-1");
    nfse_->resposta.set_numero("5");
    nfse_->resposta.set_situacao(::nfse::SITUACAO_AUTORIZADA);
    nfse_->resposta.set_chave_acesso("CHAVE-1");
  }
  std::shared_ptr<Service> Servico(std::shared_ptr<dao::Crud> store) {
    auto integracao = std::make_shared<NfeOrvantel>();
    integracao->nfseClient = nfse_;
    NotasDoPedido n;
    n.integracao = integracao;
    n.configuracao = [](const Context&) -> absl::StatusOr<::config::Config> {
      return ::config::Config();
    };
    auto s = NewServiceLocal(std::move(store), nullptr,
                             {.partes = {ParteDeNotas(n)}, .tokenInterno = testing::Token()});
    EXPECT_TRUE(s.ok()) << s.status();
    // ASSERT macros need a void function, so a failed construction is recorded with EXPECT and
    // returned as null; callers must assert on the pointer before using it.
    return s.ok() ? *s : nullptr;
  }
  void Guarda(const ::pedido::Pedido& d) {
    ASSERT_TRUE(banco_.store->Create(testing::Ctx(), d).ok());
  }

  testing::BancoDePedidos banco_{"emissao_programada"};
  std::shared_ptr<testing::TodasAsLojas> lojas_;
  std::shared_ptr<testing::NfseFalsa> nfse_ = std::make_shared<testing::NfseFalsa>();
};

// Due contracts of the listed companies get their pending notes, on every
// run from their day on until the note is linked; the others are left.
TEST_F(EmissaoProgramadaTest, DueContractsGetTheirPendingNotesOnce) {
  // Expected dates are reckoned in the same zone the run uses; in another zone the day could shift
  // and change which contracts are due.
  const absl::TimeZone& zona = timezone::BusinessZone();
  // Noon of 10 March at the shop.
  const absl::Time agora = absl::FromCivil(absl::CivilSecond(2026, 3, 10, 12, 0, 0), zona);
  const absl::Time dia15 = absl::FromCivil(absl::CivilSecond(2026, 3, 15, 9, 0, 0), zona);
  // Due on the 15th, 5 days before is the 10th, the day of the run; the 4 days of c2 give the
  // 11th, one day too early.
  Guarda(Contrato("c1", dia15, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 5));
  Guarda(Contrato("c2", dia15, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 4));
  Guarda(Contrato("c3", dia15, ::pedido::MOMENTO_EMISSAO_COBRANCA, 0));
  // c4 and c5 would be due like c1; each differs from it in a single field, so its exclusion can
  // only come from that field.
  auto fechado = Contrato("c4", dia15, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 5);
  fechado.set_situacao("FECHADO");
  Guarda(fechado);
  auto inativo = Contrato("c5", dia15, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 5);
  inativo.mutable_contract()->set_status(::pedido::CONTRACT_STATUS_INACTIVE);
  Guarda(inativo);
  auto doMes = Contrato("c6", dia15, ::pedido::MOMENTO_EMISSAO_DIA_DO_MES, 0);
  doMes.mutable_dfe()->mutable_emissao_automatica()->set_dia_do_mes(11);
  Guarda(doMes);
  // A fatal failure inside Guarda returns from Guarda alone, so the test has to stop itself here.
  if (HasFatalFailure()) return;

  auto s = Servico(lojas_);
  ASSERT_TRUE(s);
  // The caller's context is empty, which shows that the run takes the organisation from each
  // listed contract.
  ASSERT_TRUE(s->EmiteNotasProgramadas(Context(), agora).ok());
  ASSERT_EQ(nfse_->emitidas.size(), 1u) << "c1 only: its day is the 10th";
  EXPECT_DOUBLE_EQ(nfse_->emitidas[0].total(), 90);
  EXPECT_EQ(banco_.Le("c1").dfe().nfse().id(), "nfse-1");
  EXPECT_EQ(banco_.Le("c1").situacao(), "PENDENTE") << "billed before payment";
  for (const char* id : {"c2", "c3", "c4", "c5", "c6"}) {
    EXPECT_EQ(banco_.Le(id).dfe().nfse().id(), "") << id;
  }
  ASSERT_EQ(lojas_->filtros.size(), 1u);
  EXPECT_EQ(lojas_->filtros[0].limit(), kContratosDaEmissaoProgramada);

  // The next day c2 and c6 are due too; c1 has its note.
  ASSERT_TRUE(s->EmiteNotasProgramadas(Context(), agora + absl::Hours(24)).ok());
  // One emission from the first run plus c2 and c6; a second note for c1 would make it four.
  EXPECT_EQ(nfse_->emitidas.size(), 3u);
  // The fake answers every request with the same id, so this shows that a note was linked, not
  // which one.
  EXPECT_EQ(banco_.Le("c2").dfe().nfse().id(), "nfse-1");
  EXPECT_EQ(banco_.Le("c6").dfe().nfse().id(), "nfse-1");
}

// A store that cannot list across companies keeps the refusal; a failing
// note is logged and the run goes on.
TEST_F(EmissaoProgramadaTest, AStoreOfOneCompanyRefusesAndAFailedNoteDoesNotStopTheRun) {
  auto s = Servico(banco_.store);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->EmiteNotasProgramadas(Context(), absl::Now()),
            absl::FailedPreconditionError(kSemMetadata));

  const absl::Time agora = absl::Now();
  // Zero days before a due date of today makes both contracts due at once.
  Guarda(Contrato("c1", agora, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 0));
  Guarda(Contrato("c2", agora, ::pedido::MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO, 0));
  nfse_->falha = absl::FailedPreconditionError("Prefeitura fora do ar");
  auto todas = Servico(lojas_);
  ASSERT_TRUE(todas);
  ASSERT_TRUE(todas->EmiteNotasProgramadas(Context(), agora).ok());
  // The fake records failed attempts too, so two entries prove that the failure of one contract
  // did not keep the other from being tried.
  EXPECT_EQ(nfse_->emitidas.size(), 2u) << "both tried";
  EXPECT_EQ(banco_.Le("c1").dfe().nfse().id(), "");

  app::Job job = JobDaEmissaoProgramada(todas, [agora] { return agora; });
  EXPECT_EQ(job.Name, kJobDaEmissaoProgramada);
  // The failed attempts linked nothing, so both contracts are still pending when the job runs over
  // them.
  nfse_->falha = absl::OkStatus();
  ASSERT_TRUE(job.Execute(Context()).ok());
  EXPECT_EQ(banco_.Le("c2").dfe().nfse().id(), "nfse-1");
  // Drops the last strong reference to this service; the job's weak one can no longer be locked.
  todas.reset();
  EXPECT_EQ(job.Execute(Context()).code(), absl::StatusCode::kUnavailable);
}

}  // namespace
}  // namespace dv::pedido
