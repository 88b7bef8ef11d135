// Helpers of the bank-slip tests: dates in a fixed zone, the golden files of
// testdata/, and the boleto program run with its input.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "boleto/banco.h"
#include "boleto/boleto.h"
#include "tests/support/paths.h"

namespace dv::boleto::teste {

// Falls back to a fixed offset of -10800 seconds when the zone database cannot be loaded, so the
// date helpers work without it.
inline absl::TimeZone Fortaleza() {
  absl::TimeZone tz;
  if (!absl::LoadTimeZone("America/Fortaleza", &tz)) tz = absl::FixedTimeZone(-3 * 3600);
  return tz;
}

// A CivilDay converts to its first second, so this is midnight. The zone is needed twice: to find
// the instant, and for the Data to read it back as the same day.
inline Data Dia(int ano, int mes, int dia) {
  return Data(absl::FromCivil(absl::CivilDay(ano, mes, dia), Fortaleza()), Fortaleza());
}

inline Data Momento(int ano, int mes, int dia, int h, int m, int s) {
  return Data(absl::FromCivil(absl::CivilSecond(ano, mes, dia, h, m, s), Fortaleza()), Fortaleza());
}

// Binary mode keeps the CR LF endings and high bytes as stored. A file that cannot be opened gives
// an empty string, so the failure shows up in the caller's comparison.
inline std::string Testdata(const std::string& nome) {
  std::ifstream in(dv::testing::SourceDir() + "/boleto/testdata/" + nome, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines as the program writes them: every one ended by CR LF.
inline std::string ComCrLf(const Linhas& linhas) {
  std::string s;
  for (const std::string& l : linhas) absl::StrAppend(&s, l, "\r\n");
  return s;
}

// One finished run; codigo is the exit status, and -1 means there was no normal exit.
struct Saida {
  int codigo = -1;
  std::string out, err;
};

// Quotes one shell word. Nothing can be escaped inside single quotes, so each inner quote closes
// the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
inline std::string Aspas(const std::string& s) {
  return "'" + absl::StrReplaceAll(s, {{"'", "'\\''"}}) + "'";
}

inline std::string LeTudo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs tools/boleto/boleto of this build with the arguments and the input,
// in the zone America/Fortaleza.
inline Saida Boleto(const std::vector<std::string>& args, const std::string& entrada = "") {
  // mkdtemp overwrites the six X in place, so it needs this writable string, which then holds the
  // real directory name.
  std::string modelo = (std::filesystem::temp_directory_path() / "boletoXXXXXX").string();
  const std::string pasta = mkdtemp(modelo.data()) ? modelo : std::string();
  const std::string in = pasta + "/entrada", out = pasta + "/saida", err = pasta + "/erros";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(in, std::ios::binary) << entrada;
  std::string cmd =
      "TZ=America/Fortaleza " + Aspas(dv::testing::BinaryDir() + "/tools/boleto/boleto");
  for (const std::string& a : args) absl::StrAppend(&cmd, " ", Aspas(a));
  // Redirecting to separate files keeps the two output streams apart.
  absl::StrAppend(&cmd, " <", Aspas(in), " >", Aspas(out), " 2>", Aspas(err));
  const int st = std::system(cmd.c_str());
  Saida s;
  // std::system returns a wait status, not the exit code, so it has to be unpacked first.
  s.codigo = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  s.out = LeTudo(out);
  s.err = LeTudo(err);
  // With an error_code, remove_all reports a failed cleanup there instead of throwing, and the
  // result is still returned.
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
  return s;
}

inline Pagador UmPagador(std::string nome, std::string doc, std::string logradouro = "",
                         std::string numero = "", std::string complemento = "",
                         std::string bairro = "", std::string cidade = "", std::string uf = "",
                         std::string cep = "") {
  Pagador p;
  p.Nome = std::move(nome), p.CpfCnpj = std::move(doc), p.Logradouro = std::move(logradouro);
  p.Numero = std::move(numero), p.Complemento = std::move(complemento),
  p.Bairro = std::move(bairro);
  p.Cidade = std::move(cidade), p.UF = std::move(uf), p.CEP = std::move(cep);
  return p;
}

inline Avalista UmAvalista(std::string nome, std::string doc, std::string logradouro = "",
                           std::string numero = "", std::string bairro = "",
                           std::string cidade = "", std::string uf = "", std::string cep = "") {
  Avalista a;
  a.Nome = std::move(nome), a.CpfCnpj = std::move(doc), a.Logradouro = std::move(logradouro);
  a.Numero = std::move(numero), a.Bairro = std::move(bairro), a.Cidade = std::move(cidade);
  a.UF = std::move(uf), a.CEP = std::move(cep);
  return a;
}

// The type cannot be deduced from the arguments, so callers name it, as in Um<Juros>(1, 0.5). It
// must have Tipo, Valor and Data; the default date is an undefined one.
template <typename Encargo>
Encargo Um(int tipo, double valor, Data data = Data()) {
  Encargo e;
  e.Tipo = tipo, e.Valor = valor, e.Data = data;
  return e;
}

}  // namespace dv::boleto::teste
