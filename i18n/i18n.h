// Translations: one process-wide table of message texts per language, filled
// once at start-up from TOML files that ship with the program, and read by
// the validation collector. Texts hold placeholders such as "{{ .Name }}",
// filled from a data record on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/time.h"

namespace dv::i18n {

inline constexpr std::string_view kPtBR = "pt-BR";
inline constexpr std::string_view kEnUS = "en-US";

// A field of the data record. Empty (monostate) prints "<no value>".
using Value =
    std::variant<std::monostate, std::string, int64_t, double, float, bool, dv::types::Time>;
// The data record: field name -> value.
using Data = std::map<std::string, Value, std::less<>>;

// Default textual form of a value (integers in decimal, reals in their
// shortest form, texts as they are, times as date, time and zone).
std::string ValueText(const Value& v);

// One file of a read-only tree that is part of the program.
struct File {
  std::string path;  // relative to the tree's root, "/"-separated
  std::string_view content;
};

// Loads every file of the tree into the table; the language comes from the
// file name. A file that does not parse ends the process (start-up only).
void AddLanguagesByFiles(const std::vector<File>& tree);
// The same over a folder on disk (walk errors end the process).
void AddLanguagesByDir(const std::string& dir);

// Loads one TOML text; returns false (with the error) instead of ending the
// process. Used by AddLanguagesByFiles and by tests.
bool LoadToml(std::string_view language, std::string_view toml_text, std::string* error);

// The text of key in language with its placeholders filled from data; empty
// text when the key is missing or the text cannot be filled.
std::string GetMessage(std::string_view language, std::string_view key, const Data& data);

// Language tag of a file name: en-US when the lower-cased name, without
// ".toml", "-" and "_", contains "en"; pt-BR otherwise.
std::string DetectLanguage(std::string_view file_name);

// The raw text stored under a key (empty when absent), for tests and tools.
std::string RawText(std::string_view language, std::string_view key);

}  // namespace dv::i18n
