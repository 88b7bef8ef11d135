// A renamed product renamed in the notes still open (typed or rejected):
// the subscription of the note service to the product updates. Issued
// notes keep the name they were issued with.
#pragma once

#include <string_view>

#include "absl/status/status.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/eventbus/eventbus.h"

namespace dv::nfe {

inline constexpr char kEventoProdutoAtualizado[] = "EVENT_PRODUTO_UPDATE";

// True when the event carries no earlier state, an unreadable one, or one
// whose name differs from `novo`.
bool NomeProdutoAlterado(const eventbus::Message& m, std::string_view novo);

// The handler: the items of the product in the DIGITADA and REJEITADA notes
// of both instances take the new name.
eventbus::Handler RenomeiaProdutoNasNotas(InstanciasDeNotas instancias);

absl::Status SubscribeEvents(eventbus::Service& bus, InstanciasDeNotas instancias);

}  // namespace dv::nfe
