// A stored note (`nfe::Nfe`) and the company configuration turned into the
// layout-4.00 document model: header, parties, places, items and their tax
// groups, totals, transport, payment, billing and referenced notes. Every
// road that needs a note's XML goes through GetNfeLote.
//
// The note is changed on the way (an empty recipient, the weight-generated
// volume, instalments sorted by due date, empty tax records on the items),
// so the caller must own it.
#pragma once

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/nfe/nfe.pb.h"

namespace dv::nfe {

namespace model = ::dv::dfecomponent;

// The whole mapping, in its fixed order. On an error the record built so far
// is left in `out`.
absl::Status GetNfeLote(const ::config::Config& cfg, ::nfe::Nfe& nota, model::NFe& out);

// One step each; GetNfeLote calls them in this order.
absl::Status SetEmitente(const ::config::Config& cfg, model::NFe& m);
void SetDestinatario(model::NFe& m, ::nfe::Nfe& nota);
model::EntregaRetirada LocalNoXml(const ::nfe::Local* local);
absl::Status SetDadosDaNota(const ::config::Config& cfg, model::NFe& m, const ::nfe::Nfe& nota);
void AddProdutos(model::NFe& m, ::nfe::Nfe& nota);
void SetTotais(model::NFe& m, const ::nfe::Nfe& nota);
void SetTransporte(model::NFe& m, const ::nfe::Nfe& nota);
void AddFormaPagamento(model::NFe& m, const ::nfe::Nfe& nota);
void AddDuplicatas(model::NFe& m, ::nfe::Nfe& nota);
void AddReferencias(model::NFe& m, const ::nfe::Nfe& nota);

// The volume generated from the note's weights: refreshed, or added when the
// note has none and weighs something. `agora` stamps it.
void GeraVolumePeloPesoDaNota(::nfe::Nfe& nota, absl::Time agora = absl::Now());

// Item groups.
void SetIcms(model::Det& det, const ::nfe::ItemModel& item, const ::nfe::Nfe& nota);
void SetTotalIcmsMonofasico(const model::Det& det, model::NFe& m);
void SetIpi(model::Det& det, const ::nfe::ItemModel& item);
void SetPis(model::Det& det, const ::nfe::ItemModel& item);
void SetCofins(model::Det& det, const ::nfe::ItemModel& item);
void SetIbsCbs(model::Det& det, const ::nfe::ItemModel& item);
void SetLeiauteMono(model::IBSCBS& g, const model::TipoAmbiente& tpAmb, const types::Time& dhEmi);
void SetIs(model::Det& det, const ::nfe::ItemModel& item);

}  // namespace dv::nfe
