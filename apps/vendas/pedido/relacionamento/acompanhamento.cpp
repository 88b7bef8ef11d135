/*
 * Moves a sales document from one follow-up stage to another and builds what the customer sees of
 * it. SetAcompanhamento holds the document's lock while it resolves the target stage, checks it,
 * records the change, adjusts the fields that depend on the stage and stores the result; the event
 * goes out last. The helpers that alter the document return the paths they touched, and these must
 * reach the list given to Update. The public read takes no such lock: it copies chosen fields into
 * a view and adds the stages of the document's pipeline.
 */
#include "apps/vendas/pedido/relacionamento/acompanhamento.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/liberacao.h"
#include "apps/vendas/pedido/otica_laboratorio.h"
#include "apps/vendas/pedido/travas.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {

using ::acompanhamento::Acompanhamento;
using ::pedido::OrderAcompanhamento;

namespace {

// The production stages the production tickets move through.
const std::vector<Acompanhamento>& EtapasDeProducao() {
  // Built once on first use and never freed, so the reference handed out stays valid until the
  // process ends, even during static destruction.
  static const auto* etapas = [] {
    auto* v = new std::vector<Acompanhamento>();
    for (const auto& [codigo, nome, ordem] : std::vector<std::tuple<const char*, const char*, int>>{
             {"AGUARDANDO_PRODUCAO", "Aguardando produção", 1},
             {"EM_PRODUCAO", "Em produção", 2}}) {
      Acompanhamento e;
      e.set_code(codigo);
      e.set_name(nome);
      e.set_color("#607d8b");
      e.set_order(ordem);
      v->push_back(std::move(e));
    }
    return v;
  }();
  return *etapas;
}

bool NoConjunto(const std::vector<Acompanhamento>& conjunto, std::string_view codigo) {
  return std::any_of(conjunto.begin(), conjunto.end(),
                     [&](const Acompanhamento& e) { return e.code() == codigo; });
}

}  // namespace

// Reads the stage already placed in the document, so it must run after the new stage is set. Only
// PENDENTE and RECUSADO are swapped: a quote at "GEROU VENDA" keeps its situation whatever stage
// it enters.
std::vector<std::string> AplicaSituacaoDaEtapa(::pedido::Pedido& doc) {
  if (doc.tipo() != "orc") return {};
  // A document without a stage counts as not refused, so removing the stage also takes a refused
  // quote back to PENDENTE.
  const bool recusado = doc.has_acompanhamento() && doc.acompanhamento().code() == "RECUSADO";
  if (recusado && doc.situacao() == "PENDENTE") {
    doc.set_situacao("RECUSADO");
    return {"situacao"};
  }
  if (!recusado && doc.situacao() == "RECUSADO") {
    doc.set_situacao("PENDENTE");
    return {"situacao"};
  }
  return {};
}

std::vector<OrderAcompanhamento> EtapasDoMesmoPipeline(const std::vector<Acompanhamento>& etapas,
                                                       std::string_view atual) {
  const auto corrente = std::find_if(etapas.begin(), etapas.end(),
                                     [&](const Acompanhamento& e) { return e.id() == atual; });
  // The test for an empty id is needed as well as the look-up: a catalogue entry without an id
  // would otherwise match a document without a stage.
  if (atual.empty() || corrente == etapas.end()) return {};
  // Pointers into the caller's list, which does not change during the call; the stages are copied
  // only once they are in order.
  std::vector<const Acompanhamento*> mantidas;
  for (const auto& e : etapas) {
    // The current stage stays even when it has been deactivated, so the list still shows where the
    // document stands.
    if ((e.active() || e.id() == atual) && MesmoPipeline(e.pipeline(), corrente->pipeline())) {
      mantidas.push_back(&e);
    }
  }
  // The sort is stable so that stages with the same order keep their catalogue order from one call
  // to the next.
  std::stable_sort(
      mantidas.begin(), mantidas.end(),
      [](const Acompanhamento* a, const Acompanhamento* b) { return a->order() < b->order(); });
  std::vector<OrderAcompanhamento> out;
  for (const auto* e : mantidas) {
    auto& r = out.emplace_back();
    r.set_id(e->id());
    r.set_code(e->code());
    r.set_name(e->name());
    r.set_color(e->color());
  }
  return out;
}

absl::StatusOr<std::vector<OrderAcompanhamento>> EtapasDoPipeline(const Service& s,
                                                                  const Context& ctx,
                                                                  const ::pedido::Pedido& doc) {
  // Without a stage there is no pipeline to show, and the catalogue is not read.
  if (doc.acompanhamento().id().empty()) return std::vector<OrderAcompanhamento>();
  auto lista = s.etapas->List(ctx, TipoDoPipeline(doc.tipo()));
  if (!lista.ok()) {
    return absl::InternalError(absl::StrCat("falha ao consultar as etapas do documento: ",
                                            grpcutil::ErrorMessage(lista.status())));
  }
  return EtapasDoMesmoPipeline(*lista, doc.acompanhamento().id());
}

::pedido::GetPublicOsTrackingResponse AcompanhamentoPublico(const ::pedido::Pedido& doc) {
  ::pedido::GetPublicOsTrackingResponse r;
  r.set_id(doc.id());
  r.set_numero(doc.numero());
  r.set_tipo(doc.tipo());
  r.set_situacao(doc.situacao());
  r.set_pessoa_nome(doc.pessoa().nome());
  r.set_acompanhamento(doc.acompanhamento().name());
  r.set_acompanhamento_cor(doc.acompanhamento().color());
  r.set_tipo_objeto_nome(doc.os().tipoobjetonome());
  r.set_marca_nome(doc.os().marcanome());
  r.set_modelo(doc.os().modelo());
  r.set_numero_serie(doc.os().numeroserie());
  // The dates are copied only when present: calling the mutable accessor for a missing one would
  // create it, and the reader would get 1970 instead of no date.
  if (doc.has_datahoraregistro()) *r.mutable_data_hora_registro() = doc.datahoraregistro();
  if (doc.has_previsaoentrega()) *r.mutable_previsao_entrega() = doc.previsaoentrega();
  if (doc.has_datahoraentrega()) *r.mutable_data_hora_entrega() = doc.datahoraentrega();
  // Only stage changes are passed on, and without their details, since those hold the id and name
  // of the user who made the change.
  for (const auto& e : doc.events()) {
    if (e.type() != ::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED) continue;
    auto* ev = r.add_events();
    ev->set_id(e.id());
    if (e.has_created_at()) *ev->mutable_created_at() = e.created_at();
    ev->set_type(e.type());
    ev->set_description(e.description());
  }
  return r;
}

std::string LinkAcompanhamento(std::string_view endereco, std::string_view org,
                               const ::pedido::Pedido& doc) {
  if (endereco.empty() || org.empty() || doc.id().empty()) return "";
  // Every type but "os" gets the "pedidos" route, quotes included, which is the same split
  // AcompanhamentoPublicoDoPedido applies when the link is opened.
  return absl::StrFormat("%s/%s/acompanhamento/%s-%s", endereco,
                         doc.tipo() == "os" ? "ordem-servico" : "pedidos", org, doc.id());
}

absl::StatusOr<::pedido::SetAcompanhamentoResponse> SetAcompanhamento(
    Service& s, const Context& in, const ::pedido::SetAcompanhamentoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Pedido não informado.");
  // Under the document's lock from the read to the write: a concurrent
  // writer of its history (another stage change, a webhook result) is
  // neither lost nor overwritten.
  auto t = DocumentoTravado::LeExistente(s.PedidoServer->dao(), in.WithoutCancel(), req.id(),
                                         "Pedido não encontrado.");
  if (!t.ok()) return t.status();
  // Later calls use the locked document's context; the caller's is not used again after the read.
  const Context& ctx = (*t)->Ctx();
  ::pedido::Pedido& doc = (*t)->Doc();
  // A copy, not a reference: the document's stage is overwritten below, while the old id and code
  // are still needed after that.
  const OrderAcompanhamento antiga = doc.acompanhamento();
  OrderAcompanhamento nova;
  const absl::Time agora = absl::Now();
  // With neither an id nor a code the new stage stays empty, which is how a caller removes the
  // stage.
  if (!req.acompanhamento_id().empty() || !req.code().empty()) {
    if (req.acompanhamento_id().empty()) {
      // A code from one of the two built-in sets goes through GaranteEtapas before the look-up by
      // code below. A request with an id skips this, as it names a catalogue entry directly.
      for (const auto* conjunto : {&EtapasLaboratorioOtica(), &EtapasDeProducao()}) {
        if (!NoConjunto(*conjunto, req.code())) continue;
        if (auto r = GaranteEtapas(*s.etapas, ctx, *conjunto); !r.ok()) return r.status();
      }
    }
    auto alvo = ResolveAcompanhamento(*s.etapas, ctx, TipoDoPipeline(doc.tipo()),
                                      req.acompanhamento_id(), req.code(), antiga.id());
    if (!alvo.ok()) return alvo.status();
    // Choosing the current stage again does not repeat the readiness check.
    if (alvo->id() != antiga.id()) {
      if (auto st = ValidaProntidaoOtica(ctx, s.configuracao, doc, alvo->code()); !st.ok())
        return st;
    }
    nova = RetratoEtapa(*alvo, antiga, agora);
  }
  // Compared by id, so removing a stage counts as a change, while removing one from a document
  // that has none does not.
  const bool mudou = nova.id() != antiga.id();
  if (mudou) {
    // The last check that can refuse the change. It runs before the document is touched, so a
    // refusal leaves both its history and its stage as they were.
    if (auto st = ExigeEtapaLivre(s, ctx, doc, "trocar a etapa"); !st.ok()) return st;
  }
  RegistraTrocaAcompanhamento(ctx, doc, antiga, nova);
  // The field is cleared rather than set to an empty stage, because the reply below tests its
  // presence.
  if (nova.id().empty()) {
    doc.clear_acompanhamento();
  } else {
    *doc.mutable_acompanhamento() = nova;
  }
  std::vector<std::string> campos = {"acompanhamento", "events"};
  if (mudou) {
    // The stored answer was given at the previous stage, so it goes back to unspecified. Its
    // history entry stays, and UltimaResposta can still find it.
    doc.set_resposta_cliente(::pedido::RespostaCliente(0));
    campos.push_back("respostaCliente");
    for (auto& c : AplicaEntregaDaEtapa(doc, antiga.code(), nova.code(), agora)) {
      campos.push_back(std::move(c));
    }
    // Runs once the new stage is in the document, as it reads the code from there.
    for (auto& c : AplicaSituacaoDaEtapa(doc)) campos.push_back(std::move(c));
  }
  // Closed and cancelled documents go through the queueing store: the
  // change reaches the cloud.
  if (auto st = s.PedidoServer->dao().Update(ctx, doc, campos); !st.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao gravar acompanhamento do pedido: ", grpcutil::ErrorMessage(st)));
  }
  // Published only after the store succeeded and only for a real change, so listeners hear of no
  // stage that was not saved.
  if (mudou) PublicaPedido(s, ctx, "EVENT_PEDIDO_SETACOMPANHAMENTO", doc);
  ::pedido::SetAcompanhamentoResponse out;
  if (doc.has_acompanhamento()) *out.mutable_acompanhamento() = doc.acompanhamento();
  if (doc.has_datahoraentrega()) *out.mutable_data_hora_entrega() = doc.datahoraentrega();
  out.set_situacao(doc.situacao());
  return out;
}

absl::StatusOr<::pedido::GetPublicOsTrackingResponse> AcompanhamentoPublicoDoPedido(
    Service& s, const Context& in, const ::pedido::GetPublicOsTrackingRequest& req, bool os) {
  if (req.org_id().empty() || req.id().empty()) {
    return absl::InvalidArgumentError("orgId e id sao obrigatorios");
  }
  const char* ausente = os ? "Ordem de serviço não encontrada" : "Pedido não encontrado";
  // The path's organisation, whoever calls.
  if (!models::IdDeOrganizacaoValido(req.org_id())) return absl::NotFoundError(ausente);
  const Context ctx = models::SetInternalRequest(
      models::ContextoDaOrganizacaoDaRota(in, req.org_id()), s.tokenInterno);
  auto lido = s.PedidoServer->dao().Get(ctx, req.id());
  // A failed read keeps its own status; only a missing document becomes "not found".
  if (!lido.ok()) return lido.status();
  if (*lido == nullptr) return absl::NotFoundError(ausente);
  const auto& doc = static_cast<const ::pedido::Pedido&>(**lido);
  // A document opened through the wrong route gets the same answer as a missing one: a quote
  // ("orc") is served with os false and not found with os true.
  if (doc.id().empty() || (doc.tipo() == "os") != os) return absl::NotFoundError(ausente);
  auto view = AcompanhamentoPublico(doc);
  auto etapas = EtapasDoPipeline(s, ctx, doc);
  // A failure to list the stages fails the whole request instead of returning a view without them.
  if (!etapas.ok()) return etapas.status();
  for (auto& e : *etapas) *view.add_etapas() = std::move(e);
  // No organisation service here: the company's name stays empty, as
  // after a failed read.
  return view;
}

std::string NomeDoCliente(const ::pedido::Pedido& doc) {
  std::string nome(absl::StripAsciiWhitespace(doc.pessoa().nome()));
  return nome.empty() ? "Cliente" : nome;
}

::pedido::RespostaCliente RespostaPeloNome(std::string_view nome) {
  ::pedido::RespostaCliente r = ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED;
  if (!::pedido::RespostaCliente_Parse(std::string(nome), &r)) {
    return ::pedido::RESPOSTA_CLIENTE_UNSPECIFIED;
  }
  return r;
}

// "Last" means last in the list, not latest by created_at, so it relies on the history being
// appended in order.
std::optional<::pedido::RespostaClienteInfo> UltimaResposta(const ::pedido::Pedido& doc) {
  const ::pedido::PedidoEvent* ultima = nullptr;
  for (const auto& e : doc.events()) {
    if (e.type() == ::pedido::PEDIDO_EVENT_TYPE_CUSTOMER_RESPONSE) ultima = &e;
  }
  if (ultima == nullptr) return std::nullopt;
  // Parsing with exceptions off turns malformed text into a discarded value, which the is_object
  // test below rejects.
  const nlohmann::json d = nlohmann::json::parse(ultima->details(), nullptr, false);
  const auto texto = [&d](const char* chave) -> std::string {
    auto it = d.find(chave);
    return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // A missing "resposta" is accepted and reads as unspecified, while one of another type, such as
  // a number, rejects the entry. The contains test must come first, because indexing a const
  // object with an absent key is undefined behaviour.
  if (!d.is_object() || (d.contains("resposta") && !d["resposta"].is_string())) {
    log::Error("orçamento: resposta do cliente ilegível no histórico",
               {{"error", "detalhes da resposta ilegíveis"}, {"pedidoId", doc.id()}});
    return std::nullopt;
  }
  ::pedido::RespostaClienteInfo out;
  out.set_resposta(RespostaPeloNome(texto("resposta")));
  if (ultima->has_created_at()) *out.mutable_respondido_em() = ultima->created_at();
  out.set_nome(texto("nome"));
  out.set_mensagem(texto("mensagem"));
  out.set_opcao(texto("opcao"));
  return out;
}

}  // namespace dv::pedido
