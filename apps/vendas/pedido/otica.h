// The optical block of a sales document: its checks on every create and
// update (every finding a message of the request's collector), its copy
// without lab progress, and the log of prescription changes made once the
// glasses are at the lab.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::pedido {

// The checks of one eye's formula ("OD" or "OE"); nothing for null.
void ValidaFormulaOtica(validation::Validation& v, std::string_view olho,
                        const ::pedido::OticaFormula* formula);
// The prescription of novo against the stored one (null on create). The
// configuration is read only for an in-store exam that is new and not a
// copy; its read failure is the only error.
absl::Status ValidaReceitaOtica(const Context& ctx, validation::Validation& v,
                                const LeitorDeConfiguracao& configuracao,
                                const ::pedido::OticaReceita* salva, const ::pedido::Otica& novo);
void ValidaLenteContatoOtica(validation::Validation& v, const ::pedido::OticaLenteContato* lente);
void ValidaParOtica(validation::Validation& v, int numero, const ::pedido::OticaPar& par);
// Every check of the new block (nothing for an empty one); salva is the
// stored block (null on create).
absl::Status ValidaOtica(const Context& ctx, validation::Validation& v,
                         const LeitorDeConfiguracao& configuracao, const ::pedido::Otica* salva,
                         const ::pedido::Otica* novo);

// The block without occurrences and the pairs' lab and check data, emptied
// parts pruned; none when nothing is left.
std::optional<::pedido::Otica> OticaSemAndamento(const ::pedido::Otica* otica);
// What a copied document receives.
std::optional<::pedido::Otica> OticaParaCopia(const Context& ctx, const ::pedido::Otica* otica);

// The lab stages in which a prescription change is logged.
bool EtapaDeLaboratorio(std::string_view codigo);

// One change of the prescription or of a pair.
struct AlteracaoReceita {
  std::string campo;
  std::string antes;
  std::string depois;
  // "campo antes → depois", or the campo alone when both are empty.
  std::string String() const;
};

// The changes from antes to depois (either may be null), prescription first,
// then OD, OE and the pairs (matched by id, else by position).
std::vector<AlteracaoReceita> AlteracoesReceita(const ::pedido::Otica* antes,
                                                const ::pedido::Otica* depois);
// A field's value as the log prints it.
std::string ValorCampoReceita(const google::protobuf::Message& m,
                              const google::protobuf::FieldDescriptor* campo);
// Appends the prescription-change event to doc when it stands at a lab stage
// and its optical data differs from salva (the block stored before).
void RegistraReceitaAlterada(const Context& ctx, ::pedido::Pedido& doc,
                             const ::pedido::Otica* salva);

}  // namespace dv::pedido
