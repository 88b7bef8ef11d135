/*
 * Checks the stage rules on catalogues and documents built in memory: how a code or an id finds
 * its stage, which refusal is given first, what a change writes to the history, how a quote's
 * situation follows its stage, and what the public list, link and view show. Most tests run tables
 * of cases whose names appear in the failure output. The catalogues are arranged so that a wrong
 * rule picks a different id, so the order and spelling of their entries matter.
 */
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/testing/apoio.h"

namespace dv::pedido {
namespace {

using ::acompanhamento::Acompanhamento;
using testing::Ctx;

// The defaults give an active, non-default order stage with order 0, so each test spells out only
// what it is about.
Acompanhamento EtapaDoCatalogo(std::string id, std::string code, std::string pipeline,
                               bool padrao = false, bool ativa = true, int ordem = 0,
                               std::string tipo = "ORDER") {
  Acompanhamento e;
  // Copied, not moved, because the name two lines below is built from the same id.
  e.set_id(id);
  e.set_code(std::move(code));
  e.set_name("Etapa " + id);
  e.set_pipeline(std::move(pipeline));
  e.set_default_(padrao);
  e.set_active(ativa);
  e.set_order(ordem);
  e.set_type(std::move(tipo));
  return e;
}

// A catalogue held in memory. List filters by type, so a quote stage does not show up when the
// order stages are asked for.
class EtapasFixas final : public EtapasClient {
 public:
  explicit EtapasFixas(std::vector<Acompanhamento> e) : e_(std::move(e)) {}
  absl::StatusOr<std::vector<Acompanhamento>> List(const Context&, std::string_view tipo) override {
    std::vector<Acompanhamento> out;
    for (const auto& e : e_) {
      if (e.type() == tipo) out.push_back(e);
    }
    return out;
  }

 private:
  std::vector<Acompanhamento> e_;
};

TEST(Acompanhamento, ACodeResolvesInTheDocumentsPipelineFirst) {
  // The pipeline "varejo " of v0 differs from "Varejo" in case and by a trailing space, yet must
  // count as the same. That is why "montagem" seen from v0 gives v1, although a1 has the same code
  // and comes first.
  const std::vector<Acompanhamento> etapas = {EtapaDoCatalogo("a1", "MONTAGEM", "Atacado"),
                                              EtapaDoCatalogo("v1", "MONTAGEM", "Varejo"),
                                              EtapaDoCatalogo("b1", "MONTAGEM", ""),
                                              EtapaDoCatalogo("d1", "ENVIADO", "Atacado"),
                                              EtapaDoCatalogo("d2", "ENVIADO", "Varejo", true),
                                              EtapaDoCatalogo("v0", "INICIO", "varejo ")};
  struct Caso {
    const char* nome;
    const char* codigo;
    const char* atual;
    const char* esperado;  // "" for none
  };
  // When the pipeline has no stage with the code, the default wins over the list's order: ENVIADO
  // gives d2 although d1 stands before it.
  const std::vector<Caso> casos = {
      {"no pipeline atual, caixa ignorada", "montagem", "v0", "v1"},
      {"sem etapa: o pipeline sem nome", "MONTAGEM", "", "b1"},
      {"etapa atual fora do catálogo: o pipeline sem nome", "MONTAGEM", "x9", "b1"},
      {"fora do pipeline: a padrão", "ENVIADO", "", "d2"},
      {"sem padrão: a primeira", "enviado", "b1", "d2"},
      {"código desconhecido", "ENTREGUE", "", ""},
  };
  for (const auto& c : casos) {
    // No match comes back as a null pointer, which is turned into "" to compare with the table.
    const Acompanhamento* e = EtapaPorCodigo(etapas, c.codigo, c.atual);
    EXPECT_EQ(e ? e->id() : std::string(), c.esperado) << c.nome;
  }
}

TEST(Acompanhamento, ResolvingChecksTheTypeBeforeTheActiveFlag) {
  // q1 is wrong in two ways, a quote stage and inactive, so its message tells which check runs
  // first. o1 has the right type and fails only for being inactive.
  EtapasFixas catalogo({EtapaDoCatalogo("q1", "APROVADO", "", false, false, 0, "QUOTE"),
                        EtapaDoCatalogo("o1", "PARADO", "", false, false),
                        EtapaDoCatalogo("o2", "EM_SEPARACAO", "")});
  struct Caso {
    const char* nome;
    std::string id, codigo;
    absl::StatusCode codigoDoErro;
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"de orçamento num pedido, inativa", "q1", "", absl::StatusCode::kInvalidArgument,
       "A etapa 'Etapa q1' não se aplica a este tipo de documento."},
      {"inativa", "o1", "", absl::StatusCode::kFailedPrecondition,
       "A etapa 'Etapa o1' está inativa."},
      {"id desconhecido", "zz", "", absl::StatusCode::kInvalidArgument, "Etapa não encontrada."},
      {"código desconhecido", "", "NADA", absl::StatusCode::kInvalidArgument,
       "Etapa não encontrada."},
      {"por código", "", "em_separacao", absl::StatusCode::kOk, ""},
  };
  for (const auto& c : casos) {
    // The current stage is passed empty, so a code is looked up as for a document that has no
    // stage yet.
    auto r = ResolveAcompanhamento(catalogo, Ctx(), "ORDER", c.id, c.codigo, "");
    EXPECT_EQ(r.status().code(), c.codigoDoErro) << c.nome << ": " << r.status();
    // The message is compared only for failures; for the successful case the status code above is
    // the whole check.
    if (!r.ok()) EXPECT_EQ(r.status().message(), c.mensagem) << c.nome;
  }
}

TEST(Acompanhamento, ChangeRecordAndQuoteSituation) {
  // Records one change on a fresh document. Id and name are set together, so equal arguments mean
  // the same stage, and an empty one means no stage at all.
  auto troca = [](std::string antes, std::string depois) {
    ::pedido::Pedido doc;
    ::pedido::OrderAcompanhamento a, b;
    if (!antes.empty()) a.set_id("id-" + antes), a.set_name(antes);
    if (!depois.empty()) b.set_id("id-" + depois), b.set_name(depois);
    RegistraTrocaAcompanhamento(Ctx(), doc, a, b);
    return doc;
  };
  EXPECT_EQ(troca("", "Montagem").events(0).description(), "Etapa alterada para Montagem");
  EXPECT_EQ(troca("Montagem", "Pronto").events(0).description(),
            "Etapa alterada de Montagem para Pronto");
  EXPECT_EQ(troca("Montagem", "").events(0).description(), "Etapa Montagem removida");
  // Setting the same stage again must leave no trace in the history.
  EXPECT_EQ(troca("Montagem", "Montagem").events_size(), 0);
  // Kept in a variable because the event below is a reference into it; taken from the temporary
  // result, it would dangle.
  const ::pedido::Pedido trocado = troca("A", "B");
  const auto& ev = trocado.events(0);
  EXPECT_EQ(ev.type(), ::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
  // Compared as text, so the order of the keys and the absence of spaces count too.
  EXPECT_EQ(ev.details(), R"({"anterior":"A","atual":"B","userId":"SYSTEM","userName":"Sistema"})");

  struct Caso {
    const char* tipo;
    const char* situacao;
    const char* codigo;
    const char* depois;
  };
  // The first three quotes change or return, the third by losing its stage. A quote that already
  // became a sale, and an order, must keep their situation even at RECUSADO.
  for (const auto& c : std::vector<Caso>{{"orc", "PENDENTE", "RECUSADO", "RECUSADO"},
                                         {"orc", "RECUSADO", "ENVIADO", "PENDENTE"},
                                         {"orc", "RECUSADO", "", "PENDENTE"},
                                         {"orc", "GEROU VENDA", "RECUSADO", "GEROU VENDA"},
                                         {"ped", "PENDENTE", "RECUSADO", "PENDENTE"}}) {
    ::pedido::Pedido doc;
    doc.set_tipo(c.tipo);
    doc.set_situacao(c.situacao);
    // An empty code leaves the stage unset, which stands for a document whose stage was removed.
    if (*c.codigo) doc.mutable_acompanhamento()->set_code(c.codigo);
    const auto campos = AplicaSituacaoDaEtapa(doc);
    EXPECT_EQ(doc.situacao(), c.depois) << c.tipo << " " << c.situacao << " " << c.codigo;
    // The path is reported exactly when the situation changed, so an untouched document adds
    // nothing to the write.
    EXPECT_EQ(campos.size(), std::string(c.situacao) != c.depois ? 1u : 0u);
  }
}

TEST(Acompanhamento, PipelineListAndTrackingLink) {
  // "loja " and "LOJA" belong to the pipeline "Loja". x1 has the lowest order, so it would come
  // first if another pipeline slipped in, and e3 and e0 share order 3 to show that ties keep the
  // list's order.
  const std::vector<Acompanhamento> etapas = {EtapaDoCatalogo("e3", "C", "Loja", false, true, 3),
                                              EtapaDoCatalogo("e1", "A", "loja ", false, true, 1),
                                              EtapaDoCatalogo("e2", "B", "Loja", false, false, 2),
                                              EtapaDoCatalogo("x1", "A", "Outra", false, true, 0),
                                              EtapaDoCatalogo("e0", "Z", "LOJA", false, true, 3)};
  auto ids = [](const std::vector<::pedido::OrderAcompanhamento>& v) {
    std::string s;
    for (const auto& e : v) s += e.id() + " ";
    return s;
  };
  // The inactive current stage shows, other inactive ones and other
  // pipelines do not; equal orders keep the list's order.
  EXPECT_EQ(ids(EtapasDoMesmoPipeline(etapas, "e2")), "e1 e2 e3 e0 ");
  // Seen from e1, the inactive e2 is no longer the current stage and drops out.
  EXPECT_EQ(ids(EtapasDoMesmoPipeline(etapas, "e1")), "e1 e3 e0 ");
  EXPECT_EQ(ids(EtapasDoMesmoPipeline(etapas, "gone")), "");
  EXPECT_EQ(ids(EtapasDoMesmoPipeline(etapas, "")), "");

  ::pedido::Pedido doc;
  // The type is still empty here, so the first full link below takes the "pedidos" route.
  doc.set_id("p1");
  EXPECT_EQ(LinkAcompanhamento("", "org1", doc), "");
  EXPECT_EQ(LinkAcompanhamento("https://loja.example", "", doc), "");
  EXPECT_EQ(LinkAcompanhamento("https://loja.example", "org1", doc),
            "https://loja.example/pedidos/acompanhamento/org1-p1");
  doc.set_tipo("os");
  EXPECT_EQ(LinkAcompanhamento("https://loja.example", "org1", doc),
            "https://loja.example/ordem-servico/acompanhamento/org1-p1");

  // The public view: stage entries only, without their details.
  doc.mutable_acompanhamento()->set_name("Pronto");
  doc.mutable_pessoa()->set_nome("Maria");
  doc.mutable_pessoa()->set_telefone("85999999999");
  auto* e1 = doc.add_events();
  e1->set_type(::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
  e1->set_description("Etapa alterada para Pronto");
  e1->set_details(R"({"userName":"Ana"})");
  // An entry of another type, which must not reach the public view.
  doc.add_events()->set_type(::pedido::PEDIDO_EVENT_TYPE_SENT_TO_CUSTOMER);
  const auto view = AcompanhamentoPublico(doc);
  // Stops the test if the count is wrong, because the next line reads the first entry.
  ASSERT_EQ(view.events_size(), 1);
  EXPECT_EQ(view.events(0).details(), "");
  EXPECT_EQ(view.acompanhamento(), "Pronto");
  EXPECT_EQ(view.pessoa_nome(), "Maria");
}

}  // namespace
}  // namespace dv::pedido
