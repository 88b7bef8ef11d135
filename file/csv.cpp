/*
 * Splits CSV text into records of string fields. LeCsv takes a line from Linhas and hands it to
 * LeRegistro, which pulls further lines from the same Linhas while a quoted field is open, so both
 * share one position and line count. Each line ends in exactly one "\n", and the field parser
 * relies on that to find the end of a record.
 */
#include "file/csv.h"

#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace dv::file {
namespace {

// Reads the text line by line; "\r\n" ends a line like "\n", and the last
// line gets its "\n" when the text lacks one.
class Linhas {
 public:
  // Only a view is kept, so the text must outlive this object.
  explicit Linhas(std::string_view texto) : resto_(texto) {}
  bool Proxima(std::string& linha) {
    if (resto_.empty()) return false;
    size_t fim = resto_.find('\n');
    std::string_view l = fim == std::string_view::npos ? resto_ : resto_.substr(0, fim);
    resto_.remove_prefix(fim == std::string_view::npos ? resto_.size() : fim + 1);
    // A "\r" is dropped only before a real "\n"; at the very end of the text it stays in the line.
    if (!l.empty() && l.back() == '\r' && fim != std::string_view::npos) l.remove_suffix(1);
    linha.assign(l);
    linha.push_back('\n');
    ++numero_;
    return true;
  }
  int numero() const { return numero_; }

 private:
  std::string_view resto_;
  int numero_ = 0;
};

// "\n" is left out, so trimming stops at the end of the line.
bool EspacoEmBranco(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

absl::Status ErroCsv(int linha, std::string_view motivo) {
  return absl::InvalidArgumentError(absl::StrFormat("linha %d: %s", linha, motivo));
}

// One record from `linha` on (more lines are read for a quoted field that
// spans them).
absl::StatusOr<LinhaCsv> LeRegistro(std::string linha, Linhas& linhas, const OpcoesCsv& o) {
  LinhaCsv campos;
  std::string_view l = linha;
  const int inicio = linhas.numero();
  for (;;) {
    // The separator is not trimmed even when it is blank itself: with a tab as separator, empty
    // fields survive.
    if (o.dropBrancosIniciais)
      while (!l.empty() && l.front() != o.separador && EspacoEmBranco(l.front()))
        l.remove_prefix(1);
    if (l.empty() || l.front() != '"') {
      size_t i = l.find(o.separador);
      // The last field drops the closing "\n": "a,b\n" gives "a", then "b" from the rest "b\n".
      std::string_view campo = l.substr(0, i == std::string_view::npos ? l.size() - 1 : i);
      if (!o.aspasLenientes && campo.find('"') != std::string_view::npos)
        return ErroCsv(inicio, "aspas soltas em campo sem aspas");
      campos.emplace_back(campo);
      if (i == std::string_view::npos) return campos;
      l.remove_prefix(i + 1);
      continue;
    }
    // A quoted field.
    l.remove_prefix(1);
    std::string campo;
    for (;;) {
      const size_t i = l.find('"');
      if (i == std::string_view::npos) {
        // The field goes on in the next line.
        campo.append(l);
        // Proxima overwrites the string that l points into, so l must be set again before it is
        // read.
        if (!linhas.Proxima(linha)) {
          if (!o.aspasLenientes) return ErroCsv(linhas.numero(), "campo entre aspas sem fim");
          campos.push_back(std::move(campo));
          return campos;
        }
        l = linha;
        continue;
      }
      campo.append(l.substr(0, i));
      l.remove_prefix(i + 1);
      // A doubled quote stands for one: "a""b" reads as a"b.
      if (!l.empty() && l.front() == '"') {
        campo.push_back('"');
        l.remove_prefix(1);
      } else if (!l.empty() && l.front() == o.separador) {
        l.remove_prefix(1);
        break;
      } else if (l.empty() || l == "\n") {
        campos.push_back(std::move(campo));
        return campos;
      } else if (o.aspasLenientes) {
        // The lone quote is kept and the field stays open, so "a"b",c gives a"b and then c.
        campo.push_back('"');
      } else {
        return ErroCsv(linhas.numero(), "aspas fora de lugar em campo entre aspas");
      }
    }
    campos.push_back(std::move(campo));
  }
}

}  // namespace

absl::StatusOr<std::vector<LinhaCsv>> LeCsv(std::string_view texto, const OpcoesCsv& opcoes) {
  std::vector<LinhaCsv> registros;
  Linhas linhas(texto);
  std::string linha;
  while (linhas.Proxima(linha)) {
    // Blank lines are skipped only between records; inside a quoted field LeRegistro reads them as
    // content.
    if (linha == "\n") continue;
    auto registro = LeRegistro(linha, linhas, opcoes);
    // The first bad record ends the reading, and the records before it are not returned.
    if (!registro.ok()) return registro.status();
    registros.push_back(std::move(*registro));
  }
  return registros;
}

}  // namespace dv::file
