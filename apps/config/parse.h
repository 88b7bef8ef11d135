// The company configuration brought into its stored form before a save,
// checked, and shaped for the reader after a load. Everything works on the
// record in place; checks return their messages in the order they ran.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "apps/config/config.pb.h"
#include "apps/config/publico.h"
#include "base/context.h"
#include "validation/validation.h"

namespace dv::configuracao {

// The scale barcode's reading-mask check (its message is shown to the user).
using ChecaMascaraBalanca = std::function<absl::Status(std::string_view)>;

// The whole record normalised for storage (the fiscal section included).
void InputParse(const Context& ctx, ::config::Config* c, const Enderecos& e);
// The fiscal section normalised for storage.
void InputParseDfe(::config::Config* c);
// The portal settings normalised (created when absent).
void InputParsePortalSettings(::config::Config* c, const Enderecos& e);
// The record as a reader sees it: portal logo absolute, the "stored" flags
// of the secrets set, the certificate link absolute.
void OutputParse(::config::Config* c, const Enderecos& e);

// The general checks' messages (empty when the record passes or is missing).
std::vector<std::string> Validate(const Context& ctx, const ::config::Config* c,
                                  const ChecaMascaraBalanca& mascara);
// The fiscal checks' messages (nothing without a fiscal section).
std::vector<std::string> ValidateDfe(const Context& ctx, const ::config::Config* c);

void ValidatePortalSettings(validation::Validation& v, const ::config::PortalSettings& p);
void ValidateCodificacaoBalanca(validation::Validation& v, std::string_view codificacao,
                                const ChecaMascaraBalanca& mascara);
void ValidateDadosContador(validation::Validation& v, const ::config::Contador& c);

// An enum value's name, or its number as text when it has none.
std::string NomeOuNumero(const google::protobuf::EnumDescriptor* tipo, int valor);

}  // namespace dv::configuracao
