// The filter forms of the sales-document listings: the main search box and
// the catalogue of conditions each list screen offers. Built once, read-only;
// a caller that wants to change one works on its own copy.
#pragma once

#include "filter/filter.pb.h"

namespace dv::pedido::lista {

// The seven screen definitions, by screen key.
const ::Filter& FiltroPedido();       // "pedido"
const ::Filter& FiltroOs();           // "os"
const ::Filter& FiltroOrcamento();    // "orcamento"
const ::Filter& FiltroContrato();     // "contrato"
const ::Filter& FiltroCarteirinha();  // "carteirinha"
const ::Filter& FiltroOtica();        // "otica"
const ::Filter& FiltroCarrinho();     // "cart"
// The base of the sales reports' catalogue (no screen key).
const ::Filter& FiltroRelatorio();
// A report's filter from a list filter: the main label and fields, the first
// "tipo" condition first as a single choice (later ones dropped), every other
// condition in order, the situation and the creation and closing dates pinned.
::Filter BuildReportFilter(const ::Filter& base);
// The sales reports' filter: the base built as above, the creation date
// preset to the current month. The period check of the reports reads it.
const ::Filter& FiltroDosRelatorios();
// The period-only filter: the sales screen's creation date, labelled
// "Período" and pinned.
const ::Filter& FiltroPeriodoRelatorio();

// A copy of the sales screen's definition: the default filter of "pedido".
::Filter DefaultFilters();

// Registers the seven screens' default filters, in the order "pedido", "os",
// "orcamento", "contrato", "carteirinha", "otica", "cart", then the presets
// (AddPresets). Cloud start-up only.
void AddFilters();

}  // namespace dv::pedido::lista
