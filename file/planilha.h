// Tables that users upload: CSV text into maps keyed by the header or into
// rows, spreadsheets (XLSX) or CSV files into rows with the separator
// guessed, spreadsheet cells into dates, and rows back into compact text.
// Everything is read in memory; nothing touches the disk.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "file/csv.h"

namespace dv::file {

using RegistroCsv = std::map<std::string, std::string>;

// Spreadsheet limits: unpacked in total and for one XML part of the workbook.
inline constexpr size_t kPlanilhaMaxTotal = size_t{256} << 20;
inline constexpr size_t kPlanilhaMaxParte = size_t{16} << 20;

// One map per data line keyed by the header (upper-cased when `maiusculas`),
// keys cleaned as NormalizeCsvMap does.
absl::StatusOr<std::vector<RegistroCsv>> CsvStringToList(std::string_view texto, char separador,
                                                         bool maiusculas);
// Keys lose a leading byte-order mark and their surrounding blanks; a key that
// becomes empty is dropped; of two keys that become equal, the later one in
// key order wins.
std::vector<RegistroCsv> NormalizeCsvMap(const std::vector<RegistroCsv>& lista);

// The text of an uploaded CSV in UTF-8: base64 (a data-URI prefix allowed) or
// plain, read as ISO-8859-1 only when it is not valid UTF-8.
std::string CsvTextoDeUpload(std::string_view texto);
// The records of a CSV text keyed by the exact header cells; a short line
// leaves its last columns empty. With `lenient`, lenient quotes and leading
// blanks dropped.
absl::StatusOr<std::vector<RegistroCsv>> CsvRegistros(std::string_view texto, char separador,
                                                      bool lenient);
// The same of an uploaded CSV, as CsvTextoDeUpload reads it.
absl::StatusOr<std::vector<RegistroCsv>> CsvStringToRecords(std::string_view texto, char separador,
                                                            bool lenient);

// The rows of a spreadsheet (the first sheet of an XLSX, raw values) or of a
// CSV file; `nome` names the file in messages.
absl::StatusOr<std::vector<LinhaCsv>> LinhasPlanilha(std::string_view bytes, std::string_view nome);
// ";", "," or tab: the most frequent in the first 4096 bytes, ";" first on a tie.
char separadorCsv(std::string_view bytes);
// A spreadsheet serial date (20000 to 80000) as wall-clock time in the
// business zone, or a date typed as text.
std::optional<absl::Time> DataPlanilha(std::string_view texto);
// The non-empty rows as "cell;cell\n" lines, blanks collapsed, up to `limite`
// bytes (a line that does not fit ends the text).
std::string PlanilhaComoTexto(const std::vector<LinhaCsv>& linhas, size_t limite);

// A text cell of a ";"-separated file being written: wrapped in quotes, its
// own quotes doubled, when it holds ";", a quote or a line break (CR or LF);
// else as it is.
std::string CampoCsv(std::string_view texto);

// Windows-1252 bytes in UTF-8.
std::string DecodeWindows1252(std::string_view bytes);

}  // namespace dv::file
