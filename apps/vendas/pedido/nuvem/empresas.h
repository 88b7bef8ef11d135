// What the cloud's runs over every company share (the automatic billing,
// the repurchase reminders, the notices about customers who stopped buying):
// the context a run acts in one company with, its refusal without the
// organisation service, and a saved filter joined to the documents' filter.
#pragma once

#include "apps/org/org.pb.h"
#include "base/context.h"
#include "filter/filter.pb.h"
#include "models/token_interno.h"

namespace dv::pedido {

inline constexpr char kSemServicoDeOrganizacoes[] = "serviço de organizações não iniciado";

// ctx carrying the organisation's record, marked as the process's own
// internal call: how a run over every company acts in one of them.
Context ContextoDaOrg(const Context& ctx, const ::org::Org& org, const models::TokenInterno& token);

// A saved filter (a plan's, a rule's) joined to a document filter: its
// conditions with ours, its OR conditions as a group of their own; the
// virtual and category conditions are the documents' list hook's to
// translate.
void AplicaFiltroSalvo(::Filter* f, ::Filter salvo);

}  // namespace dv::pedido
