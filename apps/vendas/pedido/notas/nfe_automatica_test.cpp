/*
 * Checks automatic note emission with fakes standing in for the note service, the payment method
 * lookup and the background thread. The fixture builds emitters that share one set of running
 * documents and write what they read and issue into the fixture's vectors. Inicia just queues a
 * task here. Nothing is issued until a test calls RodaEmThreads, which joins its threads before
 * returning, so the assertions that follow read finished results.
 */
#include "apps/vendas/pedido/notas/nfe_automatica.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dv::pedido {
namespace {

::pedido::Pedido Documento(bool nfe, bool nfse, int servicos, std::vector<std::string> codigos) {
  ::pedido::Pedido d;
  // The id is fixed, so the set of running documents takes any two documents built here for the
  // same one.
  d.set_id("doc");
  if (nfe) d.mutable_dfe()->mutable_nfe()->set_nfe_auto_emite(true);
  if (nfse) d.mutable_dfe()->mutable_nfse()->set_nfse_auto_emite(true);
  for (int i = 0; i < servicos; ++i) d.add_servicos()->set_servicoid("s");
  // One product line per code; an empty code is goods.
  for (const auto& c : codigos) {
    auto* l = d.add_produtos();
    if (!c.empty()) l->mutable_servico_nfse()->set_codigo_servico_codigo(c);
  }
  return d;
}

TEST(NotasAutomaticas, PendingKinds) {
  struct Caso {
    const char* nome;
    ::pedido::Pedido doc;
    std::vector<TipoNotaFiscal> esperado;
  };
  // A linked note takes just its own kind off the pending list: an nfeid drops "nfe" and leaves
  // "nfse", and the NFS-e id below does the reverse.
  auto comNfe = Documento(true, true, 1, {""});
  comNfe.set_nfeid("nota");
  auto comNfse = Documento(true, true, 1, {""});
  comNfse.mutable_dfe()->mutable_nfse()->set_id("nfse");
  const std::vector<Caso> casos = {
      {"serviço e produto: NFS-e, depois NF-e", Documento(true, true, 1, {""}), {"nfse", "nfe"}},
      {"produtos só com código de serviço", Documento(true, true, 0, {"01.07"}), {"nfse"}},
      {"NF-e já vinculada", comNfe, {"nfse"}},
      {"NFS-e já vinculada", comNfse, {"nfe"}},
      {"nada pedido", Documento(false, false, 1, {""}), {}},
      {"NFS-e sem serviço", Documento(false, true, 0, {""}), {}},
  };
  for (const auto& c : casos) EXPECT_EQ(NotasAutomaticasPendentes(c.doc), c.esperado) << c.nome;

  ::pedido::Pedido pagamentos;
  // The two dropped situations sit between and beside kept ones, so the expectation checks both
  // the filter and the order of the remaining ids.
  for (const char* s : {"EFETIVADO", "CANCELADO", "FALHA", "LANCADO"}) {
    auto* p = pagamentos.add_pagamentos();
    p->set_situacao(s);
    p->set_formapagamentoid(std::string("f-") + s);
  }
  EXPECT_EQ(FormasDosPagamentos(pagamentos),
            (std::vector<std::string>{"f-EFETIVADO", "f-LANCADO"}));
}

// Tasks held until the test runs them on threads it joins.
struct Tarefas {
  std::vector<std::function<void()>> pendentes;
  void RodaEmThreads() {
    std::vector<std::thread> threads;
    for (auto& t : pendentes) threads.emplace_back(std::move(t));
    // The functions were moved into the threads, so the list is emptied to let a later Inicia
    // queue into a fresh one.
    pendentes.clear();
    for (auto& t : threads) t.join();
  }
};

class Emissao : public ::testing::Test {
 protected:
  // Emitters made by separate calls behave like separate services: each has its own steps, but
  // they share emAndamento and the recording vectors. The steps capture the fixture, so queued
  // tasks must run before it is destroyed.
  std::shared_ptr<EmissaoAutomatica> Nova(std::function<bool(const TipoNotaFiscal&)> emiteOTipo =
                                              [](const TipoNotaFiscal&) { return true; }) {
    PassosDaEmissaoAutomatica p;
    p.emiteOTipo = std::move(emiteOTipo);
    p.formas = [this](const Context&, const std::vector<std::string>& ids) {
      std::vector<::PaymentMethod::PaymentMethod> out;
      for (const auto& id : ids) {
        // A method no longer on record comes back as a shorter list, not as an error, so the
        // caller has to notice that one is missing.
        if (id == "sumida") continue;
        ::PaymentMethod::PaymentMethod f;
        f.set_id(id);
        f.set_nao_emite_nfse_automatica(id.rfind("isenta", 0) == 0);
        out.push_back(f);
      }
      lidas.push_back(ids);
      return out;
    };
    p.emite = [this](const Context&, const std::string& id,
                     const TipoNotaFiscal& tipo) -> absl::Status {
      // Tasks run on other threads, hence the lock. The kind is recorded before the throw or the
      // refusal, so emitidas holds attempts, not successes.
      std::lock_guard<std::mutex> l(mu);
      emitidas.push_back(tipo);
      if (tipo == lanca) throw std::runtime_error("falha no meio da nota");
      if (tipo == recusa) return absl::FailedPreconditionError("nota recusada");
      return absl::OkStatus();
    };
    p.emSegundoPlano = [this](std::function<void()> t) {
      tarefas.pendentes.push_back(std::move(t));
    };
    return std::make_shared<EmissaoAutomatica>(std::move(p), emAndamento);
  }

  std::mutex mu;
  std::vector<TipoNotaFiscal> emitidas;
  std::vector<std::vector<std::string>> lidas;
  std::string lanca, recusa;
  Tarefas tarefas;
  std::shared_ptr<NotasEmEmissao> emAndamento = std::make_shared<NotasEmEmissao>();
};

TEST_F(Emissao, KindsInOrderAFailureOrAThrowStaysInTheTask) {
  auto e = Nova();
  auto doc = Documento(true, true, 1, {""});
  doc.add_pagamentos()->set_formapagamentoid("dinheiro");
  for (const char* falha : {"", "recusa", "lanca"}) {
    emitidas.clear();
    // The failure always hits "nfse", the first kind tried, so finding "nfe" in emitidas shows
    // that the task went on after it.
    recusa = std::string(falha) == "recusa" ? "nfse" : "";
    lanca = std::string(falha) == "lanca" ? "nfse" : "";
    ASSERT_TRUE(e->Inicia(Context(), doc)) << falha;
    // The document is marked as soon as Inicia returns, before its task has run, and must be
    // released even when a step throws.
    EXPECT_TRUE(e->EmAndamento("doc"));
    tarefas.RodaEmThreads();
    EXPECT_EQ(emitidas, (std::vector<TipoNotaFiscal>{"nfse", "nfe"})) << falha;
    EXPECT_FALSE(e->EmAndamento("doc")) << falha;
  }
}

TEST_F(Emissao, OneEmissionPerDocumentAtATimeAcrossServices) {
  auto e = Nova();
  auto outroServico = Nova();
  const auto doc = Documento(true, false, 0, {""});
  ASSERT_TRUE(e->Inicia(Context(), doc));
  EXPECT_FALSE(e->Inicia(Context(), doc));
  // The second emitter refuses as well because both hold the same NotasEmEmissao; with a set each,
  // it would queue a second task.
  EXPECT_FALSE(outroServico->Inicia(Context(), doc));
  EXPECT_EQ(tarefas.pendentes.size(), 1u);
  tarefas.RodaEmThreads();
  EXPECT_EQ(emitidas, std::vector<TipoNotaFiscal>{"nfe"});
  // The finished task has released the document, so the same one may start again.
  EXPECT_TRUE(e->Inicia(Context(), doc));
  tarefas.RodaEmThreads();
}

TEST_F(Emissao, PaymentMethodsWaiveTheNfseOnlyAllTogether) {
  auto e = Nova();
  struct Caso {
    const char* nome;
    std::vector<std::string> formas;
    bool dispensa;
  };
  const std::vector<Caso> casos = {
      {"todas isentas, repetidas e vazias", {"isenta1", "", "isenta2", "isenta1"}, true},
      {"uma não isenta", {"isenta1", "cartao"}, false},
      {"nenhuma forma", {"", ""}, false},
      {"forma que sumiu do cadastro", {"isenta1", "sumida"}, false},
  };
  for (const auto& c : casos) {
    auto r = e->FormasDispensamNfse(Context(), c.formas);
    ASSERT_TRUE(r.ok()) << c.nome;
    EXPECT_EQ(*r, c.dispensa) << c.nome;
  }
  // The first case passes four entries, but the lookup receives two: blanks and repeats are
  // removed and the order of first appearance is kept.
  EXPECT_EQ(lidas.front(), (std::vector<std::string>{"isenta1", "isenta2"}));

  // A waived NFS-e is neither issued nor a failure; the NF-e still goes.
  auto doc = Documento(true, true, 1, {""});
  doc.add_pagamentos()->set_formapagamentoid("isenta1");
  ASSERT_TRUE(e->Inicia(Context(), doc));
  tarefas.RodaEmThreads();
  EXPECT_EQ(emitidas, std::vector<TipoNotaFiscal>{"nfe"});
}

// The terminal's integration issues neither kind: nothing pends, no task.
TEST_F(Emissao, TheTerminalStartsNoTask) {
  auto integracao = NovaIntegracaoDoCaixa(nullptr, nullptr);
  // The integration's own PodeEmitir answers which kinds are issued, so this test follows the real
  // rule and not a fixed false.
  auto e = Nova([integracao](const TipoNotaFiscal& t) { return integracao->PodeEmitir(t).ok(); });
  EXPECT_FALSE(e->Inicia(Context(), Documento(true, true, 1, {""})));
  EXPECT_TRUE(tarefas.pendentes.empty());
  EXPECT_FALSE(e->EmAndamento("doc"));
}

}  // namespace
}  // namespace dv::pedido
