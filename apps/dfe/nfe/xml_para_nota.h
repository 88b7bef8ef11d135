// A processed NF-e or NFC-e of layout 4.00 read into a stored note: the read
// direction of the note's XML, used by the import of issued notes and of
// incoming notes. It takes only what the file holds, looks nothing up and
// never fails.
#pragma once

#include <vector>

#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "base/context.h"

namespace dv::nfe {

// Every step below in order; `importada` set, audit from the request's user.
::nfe::Nfe NfeProcToNfe(const Context& ctx, const dfecomponent::NfeProc& proc);

// Situation from the protocol, header, recipient and places.
void SetDadosBasicosByXml(::nfe::Nfe& nota, const dfecomponent::NfeProc& proc);
// One item per `det`, in order, with its taxes, fuel, traceability and medicine data.
void SetProdutosByXml(::nfe::Nfe& nota, const std::vector<dfecomponent::Det>& dets);
void SetDuplicatasByXml(::nfe::Nfe& nota, const std::vector<dfecomponent::Dup>& dups);
void SetTansporteByXml(::nfe::Nfe& nota, const dfecomponent::Transp& transp);
void SetTotaisByXml(::nfe::Nfe& nota, const dfecomponent::Total& total);

}  // namespace dv::nfe
