// The readers of outside import files under AddressSanitizer: a seeded run of
// malformed CSV, JSON and ZIP files (random bytes, truncation, archives whose
// headers lie or whose entries inflate past the cap, deep nesting, huge rows,
// byte-order marks and invalid UTF-8). Each file is read or refused with a
// message; a memory fault ends the program through the sanitizer.
#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

// The readers themselves, in this program's one translation unit (the
// library's batches own their file; one parse of the schema's header).
#include "apps/vendas/pedido/importacao/importacao_entrada.cpp"  // NOLINT(bugprone-suspicious-include)
#include "file/files.h"
#include "file/zip.h"
#include "nlohmann/json.hpp"

namespace dv::pedido::importacao {
namespace {

int falhas = 0;
int casos = 0;

void Confere(bool ok, const std::string& o_que) {
  ++casos;
  if (ok) return;
  ++falhas;
  std::fprintf(stderr, "falhou: %s\n", o_que.c_str());
}

// A refusal of outside bytes: invalid argument with words for the user.
bool Recusa(const absl::Status& st) {
  return st.ok() || (st.code() == absl::StatusCode::kInvalidArgument && !st.message().empty());
}

std::string Zip(const std::vector<std::pair<std::string, std::string>>& entradas) {
  file::ZipFile z;
  for (const auto& [nome, bytes] : entradas) (void)z.AddFile(nome, bytes);
  auto bytes = z.Close();
  return bytes.ok() ? *bytes : std::string();
}

// Every 32-bit size field of the archive's headers overwritten.
std::string Mente(std::string zip, uint32_t tamanho) {
  for (size_t i = 0; i + 4 <= zip.size(); ++i) {
    const bool local = zip.compare(i, 4, "PK\x03\x04") == 0;
    const bool central = zip.compare(i, 4, "PK\x01\x02") == 0;
    const size_t campo = local ? i + 22 : central ? i + 24 : 0;
    if (campo == 0 || campo + 4 > zip.size()) continue;
    for (int b = 0; b < 4; ++b) zip[campo + b] = static_cast<char>((tamanho >> (8 * b)) & 0xFF);
  }
  return zip;
}

void LeArquivo(const std::string& nome, const std::string& bytes, bool base64) {
  ::pedido::ImportRequest req;
  req.set_file_name(nome);
  req.set_data(base64 ? file::EncodeBase64(bytes) : bytes);
  Confere(Recusa(ConfereArquivo(req)), nome);
}

void LeZip(const std::string& bytes) {
  auto entradas = file::ZipBase64ToBytesArray(file::EncodeBase64(bytes));
  Confere(Recusa(entradas.status()), "zip");
  if (!entradas.ok()) return;
  for (const std::string& e : *entradas) {
    Confere(Recusa(LinhasDoCsv(e).status()), "entrada csv");
    nlohmann::json lista;
    Confere(Recusa(LeListaJson(e, lista)), "entrada json");
  }
}

}  // namespace

int Executa() {
  const std::string csv = "numero;situacao;cliente_nome\n1;F;Ana\n2;p;\"Bia; Cia\"\n";
  const std::string json =
      R"([{"numero":1,"produtos":[{"nome":"A","quantidade":2}],"pagamentos":[{"valor":3}]}])";
  const std::string zip = Zip({{"a.csv", csv}, {"b.json", json}});
  const std::string bomba = Zip({{"zeros.csv", std::string((size_t{50} << 20) + 1, '0')}});
  Confere(!file::ZipBase64ToBytesArray(file::EncodeBase64(bomba)).ok(), "entrada acima de 50 MB");
  LeZip(Mente(zip, 3));
  LeZip(Mente(zip, 0xFFFFFFFFu));

  const std::string bases[] = {csv, json, zip};
  std::mt19937 rng(115);
  for (int rodada = 0; rodada < 600; ++rodada) {
    std::string bytes = bases[rodada % 3];
    switch (rng() % 6) {
      case 0:  // random bytes over the file
        for (int i = 0; i < 8; ++i) bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:  // truncated
        bytes.resize(rng() % bytes.size());
        break;
      case 2:  // deep nesting
        bytes.insert(rng() % (bytes.size() + 1), std::string(rng() % 5000, "[{"[rng() % 2]));
        break;
      case 3:  // invalid UTF-8 and byte-order marks
        bytes.insert(rng() % (bytes.size() + 1), "\xEF\xBB\xBF\xc3\x28\xff\xfe");
        break;
      case 4:  // a huge row
        bytes.insert(bytes.size() / 2, std::string(20000, "x;\""[rng() % 3]));
        break;
      default:  // an unclosed quote
        bytes.insert(rng() % (bytes.size() + 1), "\"");
        break;
    }
    const bool base64 = rng() % 2 == 0;
    LeArquivo("vendas.csv", bytes, base64);
    LeArquivo("vendas.json", bytes, base64);
    LeZip(bytes);
  }
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  // Bounded memory: the run stays far below what a file could ask for.
  Confere(uso.ru_maxrss < 1024 * 1024, "memória acima de 1 GB");
  std::printf("%d passed, %d failed\n", casos - falhas, falhas);
  return falhas == 0 ? 0 : 1;
}

}  // namespace dv::pedido::importacao

int main() { return dv::pedido::importacao::Executa(); }
