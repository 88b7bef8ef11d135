#include "apps/vendas/pedido/etapa.h"

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/liberacao.h"
#include "base/log.h"
#include "base/strings.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::pedido {

using ::acompanhamento::Acompanhamento;
using ::pedido::OrderAcompanhamento;

absl::StatusOr<Acompanhamento> EtapasClient::Get(const Context& ctx, const std::string& id) {
  for (const char* tipo : {"ORDER", "QUOTE", "SERVICE_ORDER"}) {
    auto etapas = List(ctx, tipo);
    if (!etapas.ok()) return etapas.status();
    for (auto& e : *etapas) {
      if (e.id() == id) return std::move(e);
    }
  }
  return absl::NotFoundError("Etapa não encontrada.");
}

std::string_view TipoDoPipeline(std::string_view tipo) {
  if (tipo == "os") return "SERVICE_ORDER";
  if (tipo == "orc") return "QUOTE";
  return "ORDER";
}

std::string_view PermissaoDeEtapaTravada(std::string_view tipo) {
  if (tipo == "os") return "vendas.os.altera_travado";
  if (tipo == "orc") return "vendas.orcamento.altera_travado";
  return "vendas.pedido.altera_travado";
}

bool MesmoPipeline(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(absl::StripAsciiWhitespace(ToAbsl(a)),
                                absl::StripAsciiWhitespace(ToAbsl(b)));
}

const Acompanhamento* EtapaPorCodigo(const std::vector<Acompanhamento>& etapas,
                                     std::string_view codigo, std::string_view atual) {
  std::string pipeline;
  if (!atual.empty()) {
    for (const auto& e : etapas) {
      if (e.id() == atual) {
        pipeline = e.pipeline();
        break;
      }
    }
  }
  const Acompanhamento* padrao = nullptr;
  const Acompanhamento* primeira = nullptr;
  for (const auto& e : etapas) {
    if (!absl::EqualsIgnoreCase(e.code(), ToAbsl(codigo))) continue;
    if (MesmoPipeline(e.pipeline(), pipeline)) return &e;
    if (padrao == nullptr && e.default_()) padrao = &e;
    if (primeira == nullptr) primeira = &e;
  }
  return padrao != nullptr ? padrao : primeira;
}

absl::StatusOr<Acompanhamento> ResolveAcompanhamento(EtapasClient& etapas, const Context& ctx,
                                                     std::string_view tipoPipeline,
                                                     const std::string& id, std::string_view codigo,
                                                     std::string_view atual) {
  Acompanhamento etapa;
  if (!id.empty()) {
    auto lida = etapas.Get(ctx, id);
    if (absl::IsNotFound(lida.status())) return absl::InvalidArgumentError("Etapa não encontrada.");
    if (!lida.ok()) return lida.status();
    etapa = *std::move(lida);
  } else {
    auto lista = etapas.List(ctx, tipoPipeline);
    if (!lista.ok()) {
      return absl::InternalError(absl::StrCat("falha ao consultar catálogo de acompanhamento: ",
                                              grpcutil::ErrorMessage(lista.status())));
    }
    const Acompanhamento* achada = EtapaPorCodigo(*lista, codigo, atual);
    if (achada != nullptr) etapa = *achada;
  }
  if (etapa.id().empty()) return absl::InvalidArgumentError("Etapa não encontrada.");
  if (etapa.type() != tipoPipeline) {
    return absl::InvalidArgumentError(
        absl::StrFormat("A etapa '%s' não se aplica a este tipo de documento.", etapa.name()));
  }
  if (!etapa.active()) {
    return absl::FailedPreconditionError(
        absl::StrFormat("A etapa '%s' está inativa.", etapa.name()));
  }
  return etapa;
}

OrderAcompanhamento RetratoEtapa(const Acompanhamento& etapa, const OrderAcompanhamento& atual,
                                 absl::Time agora) {
  OrderAcompanhamento r;
  r.set_id(etapa.id());
  r.set_code(etapa.code());
  r.set_name(etapa.name());
  r.set_color(etapa.color());
  if (!etapa.id().empty() && etapa.id() == atual.id() && atual.has_entered_at()) {
    *r.mutable_entered_at() = atual.entered_at();
  } else {
    types::SetTimestamp(agora, r.mutable_entered_at());
  }
  return r;
}

void RegistraTrocaAcompanhamento(const Context& ctx, ::pedido::Pedido& doc,
                                 const OrderAcompanhamento& antiga,
                                 const OrderAcompanhamento& nova) {
  if (antiga.id() == nova.id()) return;
  std::string descricao;
  if (nova.name().empty()) {
    descricao = absl::StrFormat("Etapa %s removida", antiga.name());
  } else if (!antiga.name().empty()) {
    descricao = absl::StrFormat("Etapa alterada de %s para %s", antiga.name(), nova.name());
  } else {
    descricao = absl::StrFormat("Etapa alterada para %s", nova.name());
  }
  user::User u = models::GetUserFromContext(ctx);
  if (u.id().empty()) {
    u.set_id("SYSTEM");
    u.set_name("Sistema");
  }
  auto* ev = doc.add_events();
  ev->set_id(str::Uuid());
  types::Agora(ev->mutable_created_at());
  ev->set_type(::pedido::PEDIDO_EVENT_TYPE_STAGE_CHANGED);
  ev->set_description(descricao);
  const nlohmann::ordered_json detalhes = {{"anterior", antiga.name()},
                                           {"atual", nova.name()},
                                           {"userId", u.id()},
                                           {"userName", u.name()}};
  ev->set_details(detalhes.dump());
}

absl::Status ExigeEtapaLivre(const Service& s, const Context& ctx, const ::pedido::Pedido& doc,
                             std::string_view acao) {
  if (!doc.has_acompanhamento() || doc.acompanhamento().id().empty()) return absl::OkStatus();
  // TemPermissao lets internal calls through.
  if (TemPermissao(s, ctx, PermissaoDeEtapaTravada(doc.tipo()))) return absl::OkStatus();
  auto etapa =
      s.etapas->Get(models::SetInternalRequest(ctx, s.tokenInterno), doc.acompanhamento().id());
  if (absl::IsNotFound(etapa.status()) ||
      grpcutil::ErrorIs(etapa.status(), absl::StatusCode::kNotFound)) {
    return absl::OkStatus();
  }
  if (!etapa.ok()) {
    return absl::InternalError(absl::StrCat("falha ao consultar a etapa do documento: ",
                                            grpcutil::ErrorMessage(etapa.status())));
  }
  if (!etapa->locks_editing()) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrFormat(
      "%s está na etapa %s, que trava o documento: %s só com a permissão \"Altera documento "
      "travado\".",
      RotuloDocumento(&doc), doc.acompanhamento().name(), acao));
}

absl::StatusOr<std::optional<OrderAcompanhamento>> EtapaDoOrcamento(const Service& s,
                                                                    const Context& ctx,
                                                                    std::string_view codigo,
                                                                    std::string_view atual) {
  auto etapa = ResolveAcompanhamento(*s.etapas, ctx, "QUOTE", "", codigo, atual);
  if (!etapa.ok()) {
    if (!grpcutil::ErrorIsBusinessRule(etapa.status())) return etapa.status();
    log::Warn(
        "orçamento: etapa padrão indisponível na empresa; o documento continua na etapa atual",
        {log::Err(etapa.status()), {"etapa", std::string(codigo)}});
    return std::optional<OrderAcompanhamento>();
  }
  OrderAcompanhamento out;
  out.set_id(etapa->id());
  out.set_code(etapa->code());
  out.set_name(etapa->name());
  out.set_color(etapa->color());
  return std::optional<OrderAcompanhamento>(std::move(out));
}

bool MudaEtapa(const Context& ctx, ::pedido::Pedido& doc,
               const std::optional<OrderAcompanhamento>& nova) {
  if (!nova.has_value() || nova->id() == doc.acompanhamento().id()) return false;
  const OrderAcompanhamento antiga = doc.acompanhamento();
  OrderAcompanhamento entrada = *nova;
  types::Agora(entrada.mutable_entered_at());
  RegistraTrocaAcompanhamento(ctx, doc, antiga, entrada);
  *doc.mutable_acompanhamento() = std::move(entrada);
  return true;
}

}  // namespace dv::pedido
