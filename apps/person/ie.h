// State registrations (IE) of a person: one normal form for the per-state
// map, the legacy field, the exemption flag and the addresses, and the
// registration that applies in a given state (for the sales and NFC-e code).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "apps/person/person.pb.h"

namespace dv::person {

inline constexpr std::string_view kIsento = "ISENTO";

// Whether code is one of the 27 two-letter state codes (as given).
bool EstadoValido(std::string_view code);
// "ISENTO" (in any case, blanks around) or the digits of text.
std::string NormalizeIeValue(std::string_view text);
// The normalised state of the first address with a valid state, or "".
std::string PrimaryAddressUF(const ::person::Person& p);
// The value under the smallest key, or "".
std::string FirstIE(const google::protobuf::Map<std::string, std::string>& ies);

// Brings the registrations into their normal form; null is left alone.
void NormalizeIes(::person::Person* p);
// The registration of p in state uf, or "" (stored text, not normalised).
std::string ResolveIE(const ::person::Person* p, std::string_view uf);

}  // namespace dv::person
