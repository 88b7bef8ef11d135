/*
 * Builds the credit-letter CRUD server by handing the store and options to the typed engine, and
 * turns a typed letter reference into a use request that carries just one of code, number or id.
 */
#include "pb/apps/financeiro/cartacredito/cartacredito_server.h"

#include <algorithm>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"

namespace dv::cartacredito {

absl::StatusOr<CartaCreditoServer> NewCartaCreditoServer(std::shared_ptr<dao::Crud> dao,
                                                         crud::Options options) {
  return crud::NewTypedServer<CartaCreditoTipos>(kCartaCreditoService, std::move(dao),
                                                 std::move(options));
}

std::optional<::cartacredito::RegistraUtilizacaoRequest> ReferenciaDaCarta(std::string_view typed) {
  const std::string texto(
      absl::StripAsciiWhitespace(absl::string_view(typed.data(), typed.size())));
  const std::string digitos = absl::StrReplaceAll(texto, {{"-", ""}});
  ::cartacredito::RegistraUtilizacaoRequest req;
  const bool so_digitos =
      !digitos.empty() && std::all_of(digitos.begin(), digitos.end(), absl::ascii_isdigit);
  if (!so_digitos) {
    // Hyphens alone, such as "--", leave no digits and name no letter.
    if (texto.empty() || digitos.empty()) return std::nullopt;
    req.set_id(texto);
    return req;
  }
  // Length is tested before value, so 000042 is the code 000-042 and not number 42.
  if (digitos.size() == 6) {
    req.set_codigo(absl::StrCat(digitos.substr(0, 3), "-", digitos.substr(3)));
    return req;
  }
  int32_t numero = 0;
  // SimpleAtoi fails on overflow, so 2147483648 is refused instead of wrapping to a negative
  // number.
  if (!absl::SimpleAtoi(digitos, &numero) || numero <= 0) return std::nullopt;
  req.set_numero(numero);
  return req;
}

}  // namespace dv::cartacredito
