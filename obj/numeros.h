// The bound every number that enters from outside must keep: finite, and
// within what a shop's business can hold. Checked once where outside input is
// parsed (the gateway and the gRPC port), never per handler.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "google/protobuf/message.h"

namespace dv::obj {

// Largest amount of money accepted from outside: R$ 100 billion.
inline constexpr double kMaxValor = 1e11;
// Largest quantity accepted from outside: a billion units.
inline constexpr double kMaxQuantidade = 1e9;

// Whether a field holds a quantity (its name starts "quant", "qtd", "qCom" or
// "qTrib"): bounded by kMaxQuantidade; every other floating field is bounded
// by kMaxValor.
bool CampoDeQuantidade(const google::protobuf::FieldDescriptor* f);

// Every double and float field of msg, at any depth (lists and map values
// too; free-form JSON values are not numbers of ours), must be finite and
// within its bound. nullptr passes. The error is invalid argument naming the
// field by its JSON path ("pagamentos[1].valorPago").
absl::Status ValidaNumerosDeFora(const google::protobuf::Message* msg);

}  // namespace dv::obj
