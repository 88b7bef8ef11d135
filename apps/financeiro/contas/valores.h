// The arithmetic of one title: the card or admin fee, the net and remaining
// amounts, the settlement rule that sets the situation from the paid total,
// the debt with late charges at a moment and the situation text users see.
// Plain functions over the record; the caller reads the clock.
#pragma once

#include "absl/time/time.h"
#include "apps/financeiro/contas/contas.pb.h"

namespace dv::contas {

inline constexpr char kPendente[] = "PENDENTE";
inline constexpr char kQuitado[] = "QUITADO";
inline constexpr char kCancelado[] = "CANCELADO";

// The fee the title's value loses: percentage plus fixed part, to the cent.
double Taxa(const ::contas::Contas& t);
// What is still open: 0 once more than the value is paid; negative when the
// paid total passes the net amount but not the value.
double ValorRestante(const ::contas::Contas& t);
// The paid total from the payments when none is recorded.
void RecontaTotalPago(::contas::Contas& t);
// The latest payment time (the zero instant without payments).
google::protobuf::Timestamp DataHoraQuitacao(const ::contas::Contas& t);
// A paid total that reaches the net amount settles the title; below it the
// title is open again. A cancelled title is left as it is.
void CalculaBaixaConta(::contas::Contas& t);
// The debt at `agora` with its days overdue, interest and fine.
void CalculaDividaAtualizada(::contas::Contas& t, absl::Time agora);
// "A vencer em 2 dias", "Vencendo HOJE", "Quitada no vencimento" …
void CalculaSituacaoDias(::contas::Contas& t, absl::Time agora);
// The debt a title is stored and validated with: the remaining amount while
// it is open, else 0.
double DividaDeCadastro(const ::contas::Contas& t);

// The zero instant 0001-01-01T00:00:00Z, and whether a field holds a time
// other than it (`has`: the field is set).
google::protobuf::Timestamp InstanteZero();
bool TemInstante(bool has, const google::protobuf::Timestamp& ts);
// A timestamp as an instant (the zero instant when absent).
absl::Time Instante(bool has, const google::protobuf::Timestamp& ts);
google::protobuf::Timestamp ParaTimestamp(absl::Time t);

}  // namespace dv::contas
