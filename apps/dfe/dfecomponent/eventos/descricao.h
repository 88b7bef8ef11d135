// How the event records read in the request templates (included by the .cpp
// files that render them): every text through the template function "xml",
// which escapes it.
#pragma once

#include "apps/dfe/dfecomponent/eventos/eventos.h"
#include "apps/dfe/dfecomponent/nfexml/escritor.h"
#include "base/errors.h"
#include "tpl/exec.h"
#include "tpl/value.h"

namespace dv::eventos {

// The function "xml" of the request templates: its argument's text with the
// XML characters as entities.
inline tpl::FuncMap FuncoesXml() {
  tpl::FuncMap f;
  f["xml"] = [](const tpl::Args& a) -> absl::StatusOr<tpl::Value> {
    if (a.size() != 1) return Error("xml: um argumento");
    return tpl::Value::String(dfecomponent::ScapeXml(a[0].Settled().Printed()));
  };
  return f;
}

inline void DescribeRecord(tpl::Record<DetEvento>& r, const DetEvento*) {
  r.Field("DescEvento", &DetEvento::DescEvento)
      .Field("NProt", &DetEvento::NProt)
      .Field("XJust", &DetEvento::XJust)
      .Field("XCorrecao", &DetEvento::XCorrecao)
      .Field("ChNFeRef", &DetEvento::ChNFeRef);
}

inline void DescribeRecord(tpl::Record<InfEvento>& r, const InfEvento*) {
  r.Field("Id", &InfEvento::Id)
      .Field("COrgao", &InfEvento::COrgao)
      .Field("TpAmb", &InfEvento::TpAmb)
      .Field("CNPJ", &InfEvento::CNPJ)
      .Field("CPF", &InfEvento::CPF)
      .Field("ChNFe", &InfEvento::ChNFe)
      .Method("DhEvento", &InfEvento::DhEventoTexto)
      .Field("TpEvento", &InfEvento::TpEvento)
      .Field("NSeqEvento", &InfEvento::NSeqEvento)
      .Field("DetEvento", &InfEvento::DetEvento);
}

inline void DescribeRecord(tpl::Record<EventoNFe>& r, const EventoNFe*) {
  r.Field("IdLote", &EventoNFe::IdLote).Field("InfEvento", &EventoNFe::InfEvento);
}

}  // namespace dv::eventos
