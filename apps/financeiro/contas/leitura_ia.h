// Rules of the AI readings of documents and spreadsheets that do not need
// the AI: who the counterparty of a read document is for each kind of
// title, and the order of the titles read from a spreadsheet.
#pragma once

#include <string>
#include <vector>

#include "apps/financeiro/contas/contas.pb.h"

namespace dv::contas {

// The parties an AI reading of a document names.
struct DocumentoIa {
  std::string beneficiario;  // who receives the payment
  std::string pagador;       // who pays
};

// The counterparty's name: the payer for receivables, the beneficiary for
// payables and for an instance of neither kind.
using SeletorDeContraparte = std::string (*)(const DocumentoIa&);
SeletorDeContraparte SeletorDaContraparte(::contas::Tipo tipo);

// Whether the first title comes before the second: its due date strictly
// earlier, an absent title or due date reading as 1970-01-01 00:00 UTC.
bool VemAntesNaPlanilha(const ::contas::Contas* a, const ::contas::Contas* b);
// Sorts by due date, keeping the spreadsheet's order among equal dates.
void OrdenaPlanilha(std::vector<::contas::Contas>& titulos);

}  // namespace dv::contas
