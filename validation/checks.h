// Pure checks of single values: Brazilian document numbers (CNPJ in its
// alphanumeric form, CPF), barcodes, mobile numbers, ranges, internal
// addresses and deceptive links, plus the value rules of the collector.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "validation/any.h"

namespace dv::validation {

bool IsCnpjValid(std::string_view text);
// A valid CNPJ, or a valid CPF in the last 11 bytes.
bool IsCpfCnpjValid(std::string_view text);
// Both valid CNPJs with the same root (first 8 characters).
bool IsCnpjRelated(std::string_view a, std::string_view b);
// Empty, or a valid EAN-8, UPC-A, EAN-13 or GTIN-14.
bool IsValidEan(std::string_view text);
bool IsValidEan12(std::string_view text);
bool IsBetween(const Any& value, const Any& left, const Any& right);
bool IsCelularValid(std::string_view text);
// raw: 4 or 16 bytes. True for loopback, private, link-local, multicast and
// unspecified addresses, for 0.0.0.0/8, and for IPv4-mapped IPv6 forms of any
// of those.
bool IsInternalIP(std::string_view raw);
// Address text to 4 or 16 bytes; nullopt when it is not an address.
std::optional<std::string> ParseIP(std::string_view text);
// The first link that hides its host behind user information, or empty text.
std::string DeceptiveLink(std::string_view text);

// State codes and names (27 entries).
const std::map<std::string, std::string, std::less<>>& States();

// ---- value rules of the collector ----------------------------------------
bool IsCpf(std::string_view text);
bool IsNumeric(std::string_view text);  // empty or ASCII digits only
bool IsObjectIdText(std::string_view text);
bool IsEmailFormat(std::string_view text);
bool IsURL(std::string_view text);
bool IsUUIDText(std::string_view text);
bool IsCreditCard(std::string_view text);
bool IsIntText(std::string_view text);
bool IsDateTimeText(std::string_view text);

}  // namespace dv::validation
