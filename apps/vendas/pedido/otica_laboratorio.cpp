/*
 * Links a glasses order to the stages of a catalogue reached through EtapasClient. On a save, the
 * hook class at the end passes its stored configuration reader and client to the free functions.
 * The automatic step resolves the lab stages with GaranteEtapas and moves the document with
 * MudaEtapa, which also writes the event. Readiness and delivery are separate entry points driven
 * by stage codes. Catalogue writes refused by a business rule keep their status, so the automatic
 * step can let the save go on; other failures become internal errors and stop it.
 */
#include "apps/vendas/pedido/otica_laboratorio.h"

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/otica.h"
#include "base/log.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using ::acompanhamento::Acompanhamento;

// Leaves id, type, active and pipeline unset. GaranteEtapas fills the last three before creating,
// and the id comes with the stage the client returns.
Acompanhamento EtapaDoCatalogo(const char* code, const char* name, const char* color, int order) {
  Acompanhamento a;
  a.set_code(code);
  a.set_name(name);
  a.set_color(color);
  a.set_order(order);
  return a;
}

// Reads the catalogue list itself, so a code added there is also kept out of adoption by
// EtapaHomonima.
bool CodigoDoLaboratorio(std::string_view code) {
  for (const auto& e : EtapasLaboratorioOtica()) {
    if (e.code() == code) return true;
  }
  return false;
}

// emplace ignores a code already present, so of two stages with the same code the first in the
// list wins.
std::map<std::string, Acompanhamento> IndicePorCodigo(const std::vector<Acompanhamento>& etapas) {
  std::map<std::string, Acompanhamento> indice;
  for (const auto& e : etapas) indice.emplace(e.code(), e);
  return indice;
}

// Present and other than the zero time.
bool MarcadoOtica(bool tem, const google::protobuf::Timestamp& ts) {
  return tem && date::IsValidTimestamp(&ts);
}

}  // namespace

const std::vector<Acompanhamento>& EtapasLaboratorioOtica() {
  // Built once on first use, so callers can hold the reference between calls. The element order is
  // also the order in which GaranteEtapas adopts or creates.
  static const std::vector<Acompanhamento> etapas = {
      EtapaDoCatalogo("AGUARDANDO_LABORATORIO", "Aguardando envio", "#ffc107", 1),
      EtapaDoCatalogo("NO_LABORATORIO", "No laboratório", "#17a2b8", 2),
      EtapaDoCatalogo("MONTAGEM", "Recebido · montagem", "#fd7e14", 3),
      EtapaDoCatalogo("PRONTO_RETIRADA", "Pronto para retirar", "#007bff", 4),
  };
  return etapas;
}

absl::StatusOr<std::vector<Acompanhamento>> EtapasDoPedido(EtapasClient& etapas,
                                                           const Context& ctx) {
  auto lista = etapas.List(ctx, "ORDER");
  // A listing failure becomes internal whatever its code, so AplicaEtapaAutomaticaOtica stops the
  // save instead of leaving the order without a stage.
  if (!lista.ok()) {
    return absl::InternalError("falha ao consultar as etapas do pedido: " +
                               grpcutil::ErrorMessage(lista.status()));
  }
  return std::move(*lista);
}

// The result points into etapas and is valid only while that vector is unchanged. GaranteEtapas
// finishes with it before it replaces the list.
const Acompanhamento* EtapaHomonima(const std::vector<Acompanhamento>& etapas,
                                    std::string_view nome) {
  const std::string procurado = str::ToLower(nome);
  for (const auto& e : etapas) {
    // A stage that already holds a lab code serves its own step. Adopting it by name would
    // overwrite that code and take the stage away from the other step.
    if (str::ToLower(str::TrimSpace(e.name())) == procurado && !CodigoDoLaboratorio(e.code())) {
      return &e;
    }
  }
  return nullptr;
}

absl::Status ErroDoCatalogoDeEtapas(std::string_view passo, const absl::Status& falha) {
  // The status must pass through unwrapped, because AplicaEtapaAutomaticaOtica tests it again to
  // decide whether the save goes on.
  if (grpcutil::ErrorIsBusinessRule(falha)) return falha;
  return absl::InternalError(
      absl::StrFormat("falha ao %s: %s", passo, grpcutil::ErrorMessage(falha)));
}

// Resolves each entry in three steps: by code, then by name, then by creating it. The first
// failure that is not resolved ends the loop, and stages adopted or created before it stay in the
// catalogue. The returned index also holds the company's other stages, not just the catalogue's.
absl::StatusOr<std::map<std::string, Acompanhamento>> GaranteEtapas(
    EtapasClient& cliente, const Context& ctx, const std::vector<Acompanhamento>& catalogo) {
  auto etapas = EtapasDoPedido(cliente, ctx);
  if (!etapas.ok()) return etapas.status();
  // New stages join the pipeline of the first default stage; with no default stage the pipeline
  // stays empty.
  std::string pipeline;
  for (const auto& e : *etapas) {
    if (e.default_()) {
      pipeline = e.pipeline();
      break;
    }
  }
  auto indice = IndicePorCodigo(*etapas);
  for (const auto& entrada : catalogo) {
    // The code alone counts here: an inactive stage is neither reactivated nor replaced, so
    // callers must check active() themselves.
    if (indice.count(entrada.code())) continue;
    if (const auto* homonima = EtapaHomonima(*etapas, entrada.name())) {
      // Starting from a full copy keeps the company's own name, color and order in the update;
      // just the code and the active flag change.
      Acompanhamento copia = *homonima;
      copia.set_code(entrada.code());
      copia.set_active(true);
      auto adotada = cliente.Update(ctx, homonima->id(), copia);
      if (!adotada.ok())
        return ErroDoCatalogoDeEtapas("adotar a etapa " + homonima->name(), adotada.status());
      indice[entrada.code()] = *adotada;
      continue;
    }
    Acompanhamento nova = entrada;
    nova.set_type("ORDER");
    nova.set_active(true);
    nova.set_pipeline(pipeline);
    auto criada = cliente.Create(ctx, nova);
    if (criada.ok()) {
      indice[entrada.code()] = *criada;
      continue;
    }
    if (!grpcutil::ErrorIsBusinessRule(criada.status()))
      return ErroDoCatalogoDeEtapas("criar a etapa " + entrada.name(), criada.status());
    // Someone else may have created it meanwhile.
    auto relidas = EtapasDoPedido(cliente, ctx);
    if (!relidas.ok()) return relidas.status();
    *etapas = std::move(*relidas);
    // List and index are replaced together, so later entries look for codes and names in the fresh
    // list. If the code is still absent, the refusal from Create is what the caller gets.
    indice = IndicePorCodigo(*etapas);
    if (!indice.count(entrada.code())) return criada.status();
  }
  return indice;
}

// A description made only of blanks does not count as a lens; a product id is enough without a
// description.
bool ParComLente(const ::pedido::OticaPar& par) {
  return !par.lente_produto_id().empty() ||
         !absl::StripAsciiWhitespace(par.lente_descricao()).empty();
}

bool MudaEtapa(const Context& ctx, ::pedido::Pedido& doc, ::pedido::OrderAcompanhamento etapa) {
  if (etapa.id().empty() || etapa.id() == doc.acompanhamento().id()) return false;
  // Both names are copied out first: the assignment below overwrites the old stage and moves from
  // the new one, and the event needs the two.
  const std::string anterior = doc.acompanhamento().name();
  types::Agora(etapa.mutable_entered_at());
  const std::string atual = etapa.name();
  *doc.mutable_acompanhamento() = std::move(etapa);
  const user::User usuario = models::GetUserFromContext(ctx);
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  types::Agora(ev->mutable_created_at());
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
  ev->set_description(anterior.empty()
                          ? absl::StrFormat("Etapa alterada para %s", atual)
                          : absl::StrFormat("Etapa alterada de %s para %s", anterior, atual));
  // ordered_json keeps the keys in the order written here, which makes the stored text
  // predictable.
  nlohmann::ordered_json detalhes = {{"anterior", anterior},
                                     {"atual", atual},
                                     {"userId", usuario.id()},
                                     {"userName", usuario.name()}};
  ev->set_details(detalhes.dump());
  return true;
}

absl::Status AplicaEtapaAutomaticaOtica(EtapasClient& etapas, const Context& ctx,
                                        ::pedido::Pedido& doc) {
  // An order that already has a stage is left where it is, so repeated saves do not send it back
  // to the start.
  if (doc.tipo() != "ped" || doc.situacao() == "CANCELADO" || !doc.acompanhamento().id().empty() ||
      doc.otica().receita().tipo() != "OCULOS") {
    return absl::OkStatus();
  }
  bool comLente = false;
  for (const auto& par : doc.otica().pares()) comLente = comLente || ParComLente(par);
  // Checked before GaranteEtapas so that an order without a lens causes no catalogue call and
  // creates no stages.
  if (!comLente) return absl::OkStatus();
  auto indice = GaranteEtapas(etapas, ctx, EtapasLaboratorioOtica());
  if (!indice.ok()) {
    if (!grpcutil::ErrorIsBusinessRule(indice.status())) return indice.status();
    log::Info("ótica: as etapas do laboratório não puderam ser criadas; o pedido fica sem etapa",
              {log::Err(indice.status()), {"pedidoId", doc.id()}});
    return absl::OkStatus();
  }
  auto it = indice->find("AGUARDANDO_LABORATORIO");
  if (it == indice->end() || !it->second.active()) {
    log::Info("ótica: etapa Aguardando envio inativa ou inexistente; o pedido fica sem etapa",
              {{"pedidoId", doc.id()}});
    return absl::OkStatus();
  }
  ::pedido::OrderAcompanhamento etapa;
  etapa.set_id(it->second.id());
  etapa.set_code(it->second.code());
  etapa.set_name(it->second.name());
  etapa.set_color(it->second.color());
  MudaEtapa(ctx, doc, std::move(etapa));
  return absl::OkStatus();
}

// Messages come out prescription first, then pair by pair, numbered from 1. Unset numbers read as
// 0, which is why 0 means missing in the measurements below.
std::vector<std::string> PendenciasProducaoOtica(const ::pedido::Otica& otica,
                                                 bool exameLojaPermitido, bool paraLaboratorio) {
  std::vector<std::string> out;
  const auto& r = otica.receita();
  if (r.origem() == "REPOSICAO_MESMO_GRAU") {
    if (r.pedido_origem_numero().empty())
      out.push_back("Reposição: informe o nº do pedido de origem.");
  } else if (r.origem() == "EXAME_LOJA") {
    if (r.medico_nome().empty() || r.medico_registro().empty())
      out.push_back("Exame na loja: informe o profissional com o registro.");
    if (!exameLojaPermitido)
      out.push_back("Receita de exame na loja não está habilitada nas configurações de vendas.");
  } else {
    // An empty origin lands here too, so a prescription without origin needs the doctor and the
    // date.
    if (r.medico_nome().empty()) out.push_back("Informe o médico da receita.");
    if (!MarcadoOtica(r.has_data(), r.data())) out.push_back("Informe a data da receita.");
  }
  if (otica.pares().empty()) out.push_back("Inclua ao menos um par.");
  for (int i = 0; i < otica.pares_size(); ++i) {
    const auto& par = otica.pares(i);
    const std::string p = absl::StrFormat("Par %d", i + 1);
    if (par.uso().empty()) out.push_back(p + ": informe o uso.");
    if (!ParComLente(par)) out.push_back(p + ": escolha a lente.");
    // Near glasses need the near distance of both eyes; any other use, even an empty one, needs
    // the far distance.
    if (par.uso() == "PERTO") {
      if (otica.od().dnp_perto() == 0 || otica.oe().dnp_perto() == 0)
        out.push_back(p + ": informe a DNP de perto de OD e OE.");
    } else if (otica.od().dnp() == 0 || otica.oe().dnp() == 0) {
      out.push_back(p + ": informe a DNP de OD e OE.");
    }
    if ((par.uso() == "MULTIFOCAL" || par.uso() == "BIFOCAL" || par.uso() == "OCUPACIONAL") &&
        (par.altura_od() == 0 || par.altura_oe() == 0)) {
      out.push_back(p + ": informe a altura de montagem de OD e OE.");
    }
    // A typed name is enough, without a registered person. Assembly skips this question.
    if (paraLaboratorio && par.laboratorio().pessoa_id().empty() &&
        par.laboratorio().pessoa_nome().empty()) {
      out.push_back(p + ": informe o laboratório.");
    }
  }
  return out;
}

absl::Status ValidaProntidaoOtica(const Context& ctx, const LeitorDeConfiguracao& configuracao,
                                  const ::pedido::Pedido& doc, std::string_view codigo) {
  if ((codigo != "NO_LABORATORIO" && codigo != "MONTAGEM") ||
      doc.otica().receita().tipo() != "OCULOS") {
    return absl::OkStatus();
  }
  bool permitido = false;
  // The configuration is read just for an in-store exam, so its failure cannot block other orders.
  // Without a reader the exam counts as not allowed.
  if (doc.otica().receita().origem() == "EXAME_LOJA" && configuracao) {
    auto cfg = configuracao(ctx);
    if (!cfg.ok()) {
      return absl::InternalError("falha ao ler a configuração de vendas: " +
                                 grpcutil::ErrorMessage(cfg.status()));
    }
    permitido = cfg->vendas().has_otica() && cfg->vendas().otica().permite_exame_loja();
  }
  auto pendencias = PendenciasProducaoOtica(doc.otica(), permitido, codigo == "NO_LABORATORIO");
  if (pendencias.empty()) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrJoin(pendencias, "|"));
}

// Returns whether anything was stamped, so the caller reports the field as changed only then.
// Occurrences already resolved keep their time.
bool ResolveOcorrenciasOtica(::pedido::Otica& otica, absl::Time quando) {
  bool mudou = false;
  for (auto& o : *otica.mutable_ocorrencias()) {
    if (MarcadoOtica(o.has_resolvida_em(), o.resolvida_em())) continue;
    types::SetTimestamp(quando, o.mutable_resolvida_em());
    mudou = true;
  }
  return mudou;
}

std::vector<std::string> AplicaEntregaDaEtapa(::pedido::Pedido& doc, std::string_view anterior,
                                              std::string_view nova, absl::Time agora) {
  std::vector<std::string> out;
  if (nova == "ENTREGUE") {
    // A delivery time already set is kept, so entering the stage again does not move the delivery.
    if (!MarcadoOtica(doc.has_datahoraentrega(), doc.datahoraentrega())) {
      types::SetTimestamp(agora, doc.mutable_datahoraentrega());
      out.push_back("dataHoraEntrega");
    }
    if (doc.has_otica() && ResolveOcorrenciasOtica(*doc.mutable_otica(), agora))
      out.push_back("otica");
  } else if (anterior == "ENTREGUE" && nova == "NO_LABORATORIO") {
    // With no delivery to undo nothing changes, and the warranty paths are not reported either.
    if (!doc.has_datahoraentrega()) return {};
    doc.clear_datahoraentrega();
    out.push_back("dataHoraEntrega");
  } else {
    return {};
  }
  // Runs after the delivery time is set or cleared, so the warranty step sees the updated
  // document. Its four paths are reported without comparing old and new values.
  if (!doc.otica().receita().tipo().empty()) {
    AplicaGarantia(doc);
    for (const char* p : {"dataFimGarantia", "warranty", "produtos", "servicos"}) out.push_back(p);
  }
  return out;
}

namespace {

// The optical steps of the write hooks in front of the other rules' steps.
class EtapasDaOtica final : public EtapasRepassadas {
 public:
  EtapasDaOtica(LeitorDeConfiguracao configuracao, std::shared_ptr<EtapasClient> etapas,
                std::shared_ptr<EtapasDaEscrita> base)
      : EtapasRepassadas(std::move(base)),
        configuracao_(std::move(configuracao)),
        etapas_(std::move(etapas)) {}

  absl::Status ValidaOtica(const Context& ctx, validation::Validation& v,
                           const ::pedido::Pedido& doc, const ::pedido::Otica* antes) override {
    // The namespace prefix reaches the free function; the bare name would find this member
    // instead. An absent block goes in as null.
    return pedido::ValidaOtica(ctx, v, configuracao_, antes,
                               doc.has_otica() ? &doc.otica() : nullptr);
  }
  absl::Status RegistraReceitaAlterada(const Context& ctx, ::pedido::Pedido& doc,
                                       const ::pedido::Otica* antes) override {
    pedido::RegistraReceitaAlterada(ctx, doc, antes);
    return absl::OkStatus();
  }
  absl::Status AplicaEtapaAutomaticaOtica(const Context& ctx, ::pedido::Pedido& doc) override {
    return pedido::AplicaEtapaAutomaticaOtica(*etapas_, ctx, doc);
  }

 private:
  LeitorDeConfiguracao configuracao_;
  std::shared_ptr<EtapasClient> etapas_;
};

}  // namespace

std::shared_ptr<EtapasDaEscrita> EtapasComOtica(LeitorDeConfiguracao configuracao,
                                                std::shared_ptr<EtapasClient> etapas,
                                                std::shared_ptr<EtapasDaEscrita> base) {
  // The automatic step dereferences the client, so null is replaced by one that leaves orders
  // without a stage.
  if (!etapas) etapas = std::make_shared<SemEtapasClient>();
  if (!base) base = std::make_shared<EtapasDaEscrita>();
  return std::make_shared<EtapasDaOtica>(std::move(configuracao), std::move(etapas),
                                         std::move(base));
}

}  // namespace dv::pedido
