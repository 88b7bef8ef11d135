// The unique keys the host's database keeps, by collection: one note per
// access key in each note collection, one sale per imported NFC-e. Both
// stores take them (the SQLite file and PostgreSQL), and a database made
// before them gets them at start.
#pragma once

#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "dao/crud.h"
#include "tools/cloudhost/hospedeiro.h"

namespace dv::cloudhost {

// The keys of a collection (none for most).
std::vector<dao::ChaveUnica> ChavesDaColecao(std::string_view colecao);

// The factory whose stores carry their collection's keys.
FabricaDeStore ComChavesUnicas(FabricaDeStore fabrica);

// At start, before any request: every keyed collection's keys over the
// records already stored. Keys that stored records repeat are logged, with
// the records to correct, and the host goes on without them (the imports'
// locks still hold); any other failure is answered.
absl::Status PreparaChavesUnicas(const FabricaDeStore& fabrica);

}  // namespace dv::cloudhost
