// Text helpers: names and search text normalised to upper case without
// accents, document numbers, display masks, padding, marked blocks, search
// words, Brazilian phones, CPF/CNPJ labels, value lists, slugs and HTML to
// plain text. All pure; lengths are UTF-8 byte lengths unless said otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dv::str {

using Parts = std::vector<std::string_view>;

// Every run of Unicode white space becomes one blank; ends trimmed.
std::string RemoveExtraSpaces(std::string_view s);
// NFD, drop nonspacing marks, NFC: "Ação" -> "Acao".
std::string RemoveAccent(std::string_view s);
std::string NoSpaceNoAccent(std::string_view s);
// Upper case, single blanks, no accents, no ' or ".
std::string UpperNoSpaceNoAccent(std::string_view s);
std::string LowerNoSpaceNoAccent(std::string_view s);
// parts: text, replacement (default empty), then extra allowed characters
// (placed in a bracket class as given). Every other character than ASCII
// letters, digits and the extras becomes the replacement.
std::string ReplaceSpecialCharacters(const Parts& parts);

std::string OnlyNumbers(std::string_view s);
// ASCII letters and digits, upper-cased: the canonical CPF/CNPJ form.
std::string OnlyCpfCnpj(std::string_view s);
bool IsOnlyNumbers(std::string_view s);

// Lays value into mask: "#" takes the next byte, "*" hides it, anything else
// is copied. The value comes back unchanged when the counts differ.
std::string Format(std::string_view value, std::string_view mask);
// side "LEFT", "RIGHT" or "BOTH"; anything else gives empty text.
std::string StrPad(std::string_view s, int length, std::string_view pad, std::string_view side);

std::string GetStringBetween(std::string_view s, std::string_view start, std::string_view end,
                             bool keep_markers);
// Removes up to count occurrences (negative: all) of the marked block.
std::string CutString(std::string_view s, std::string_view start, std::string_view end, int count);

// Search words: upper, no accents, split at non-letters/digits, without
// one-byte words, stop words and repeats; at most max (negative: no limit).
std::vector<std::string> PalavrasDeBusca(std::string_view s, int max);

// 'a','b''c' — the value list of an SQL IN; "," when sep is empty.
std::string QuoteList(std::string_view sep, const Parts& parts);
std::string JoinNonEmpty(std::string_view sep, const Parts& parts);
std::string MakeSlug(std::string_view base, const Parts& parts);

std::string AddNinthDigitBR(std::string_view phone);
std::string RemoveNinthDigitBR(std::string_view phone);
std::vector<std::string> NinthDigitVariantsBR(std::string_view phone);
std::string NormalizePhoneBR(std::string_view phone);
std::string FormatPhoneBR(std::string_view phone);
std::string WhatsAppPhoneBR(std::string_view phone);

std::string FormatCpfCnpj(std::string_view doc);
std::string CpfCnpjLabel(std::string_view doc);

std::string StripHTML(std::string_view html);

// HTML character references (named, decimal and hexadecimal) decoded.
std::string UnescapeHTML(std::string_view s);
// Unicode white space trimmed from both ends.
std::string TrimSpace(std::string_view s);
// Unicode simple case mappings.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
// Number of code points (invalid bytes count one each).
size_t CharCount(std::string_view s);
// The first n code points (invalid bytes count one each, written as U+FFFD).
std::string FirstChars(std::string_view s, size_t n);
// Trimmed, accents removed, lower case; letters and digits kept, every other
// run as one "-", none at either end: "Caneca Térmica -- 500ml!!" gives
// "caneca-termica-500ml".
std::string KebabSlug(std::string_view s);

}  // namespace dv::str
