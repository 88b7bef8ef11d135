/*
 * Reads import files strictly enough to refuse bad ones with a message for the user.
 * ConfereArquivo ties the pieces together: the file name picks the format, base64 data is decoded,
 * and the bytes go to the CSV or the JSON reader. Refusals come back as invalid-argument statuses,
 * and nothing here stores anything. The last function checks the picture of a document in the same
 * manner.
 */
#include "apps/vendas/pedido/importacao/importacao_entrada.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "file/files.h"
#include "nlohmann/json.hpp"

namespace dv::pedido {
namespace importacao {
namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

absl::Status ErroJson(std::string_view motivo) {
  return absl::InvalidArgumentError(
      absl::StrCat("Erro ao ler arquivo JSON: ", std::string(motivo)));
}

}  // namespace

// The path is cut first, so a dot in a folder name is not taken for an extension: "v1.csv/vendas"
// gives kLista. Just the last dot counts, so "a.csv.zip" is a ZIP.
Formato FormatoDoArquivo(std::string_view nome) {
  const size_t barra = nome.find_last_of("/\\");
  if (barra != std::string_view::npos) nome.remove_prefix(barra + 1);
  const size_t ponto = nome.rfind('.');
  if (ponto == std::string_view::npos) return Formato::kLista;
  const std::string_view ext = nome.substr(ponto);
  if (ext == ".csv" || ext == ".txt") return Formato::kCsv;
  if (ext == ".zip") return Formato::kZip;
  if (ext == ".json") return Formato::kJson;
  return Formato::kLista;
}

bool AninhamentoExcede(std::string_view texto, int maximo) {
  int nivel = 0;
  // Brackets inside a JSON string are text, not nesting, so they are skipped until the closing
  // quote.
  bool emTexto = false;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (emTexto) {
      if (c == '\\') {
        // Skips the escaped character as well, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        emTexto = false;
      }
      continue;
    }
    if (c == '"') {
      emTexto = true;
    } else if (c == '[' || c == '{') {
      if (++nivel > maximo) return true;
    } else if (c == ']' || c == '}') {
      --nivel;
    }
  }
  return false;
}

absl::StatusOr<std::vector<file::LinhaCsv>> LinhasDoCsv(std::string_view texto) {
  // A byte-order mark would stick to the first header cell and hide its column.
  if (texto.starts_with(kBom)) texto.remove_prefix(kBom.size());
  // Text that is not UTF-8 is read as ISO-8859-1, so no stored field carries
  // broken characters.
  const std::string utf8 = file::DecodeISO88591(texto);
  auto linhas = file::LeCsv(utf8, {';', true, false});
  if (!linhas.ok()) return absl::InvalidArgumentError(linhas.status().message());
  // Starts at the second row because the first one sets the width. With no rows at all the loop
  // does not run, so front() is not touched. The message counts rows from 1, the header being row
  // 1.
  for (size_t i = 1; i < linhas->size(); ++i) {
    if ((*linhas)[i].size() != linhas->front().size())
      return absl::InvalidArgumentError(
          absl::StrFormat("registro na linha %d: número errado de campos (%d, esperado %d)", i + 1,
                          (*linhas)[i].size(), linhas->front().size()));
  }
  return linhas;
}

absl::StatusOr<std::vector<file::LinhaCsv>> LinhasDoArquivoCsv(std::string_view texto) {
  auto linhas = LinhasDoCsv(texto);
  if (!linhas.ok())
    return absl::InvalidArgumentError(
        absl::StrCat("Erro ao ler arquivo CSV: ", linhas.status().message()));
  if (linhas->size() < 2) return absl::InvalidArgumentError(kCsvSemDados);
  return linhas;
}

absl::Status LeListaJson(std::string_view texto, json& lista) {
  // Must come before the parse, which would already have built the nested values in memory.
  if (AninhamentoExcede(texto, kJsonProfundidadeMaxima))
    return ErroJson(absl::StrCat("aninhamento passa de ", kJsonProfundidadeMaxima, " níveis"));
  try {
    lista = json::parse(texto);
  } catch (const json::exception& e) {
    return ErroJson(e.what());
  }
  if (!lista.is_array()) return ErroJson("o arquivo deve conter uma lista de pedidos");
  // Null elements pass here; NumeroDoPedidoJson refuses them one by one.
  for (const auto& e : lista) {
    if (!e.is_object() && !e.is_null())
      return ErroJson("cada item da lista deve ser um pedido (objeto)");
  }
  return absl::OkStatus();
}

// Clamps before the cast, since converting a double outside the range of int32_t is undefined
// behaviour. So 1e12 gives 2147483647 and -3.9 gives -3.
int32_t Trunca32(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  if (d >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

absl::StatusOr<int32_t> NumeroDoPedidoJson(const json& o) {
  auto it = o.is_object() ? o.find("numero") : o.end();
  if (!o.is_object() || it == o.end()) return absl::InvalidArgumentError("Pedido sem número");
  const json& v = *it;
  if (v.is_number()) return Trunca32(v.get<double>());
  if (v.is_string()) {
    std::string_view t = v.get_ref<const std::string&>();
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    // Text after the number is ignored: " +12.7abc" gives 12.
    while (!t.empty() && absl::ascii_isspace(static_cast<unsigned char>(t.front())))
      t.remove_prefix(1);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double d = 0;
    const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (erro != std::errc() || fim == t.data())
      return absl::InvalidArgumentError(
          absl::StrCat("Número de pedido inválido: ", v.get_ref<const std::string&>()));
    return Trunca32(d);
  }
  return absl::InvalidArgumentError("Formato de número de pedido inválido");
}

// A list or a ZIP passes without its data being looked at. For JSON, one element with a readable
// number is enough; the file is refused when none has one, which includes an empty list.
absl::Status ConfereArquivo(const ::pedido::ImportRequest& req) {
  const Formato formato = FormatoDoArquivo(req.file_name());
  if (formato == Formato::kLista || formato == Formato::kZip) return absl::OkStatus();
  const std::string bytes =
      file::IsBase64(req.data()) ? file::Base64ToBytes(req.data()) : req.data();
  if (formato == Formato::kCsv) return LinhasDoArquivoCsv(bytes).status();
  json lista;
  if (auto st = LeListaJson(bytes, lista); !st.ok()) return st;
  for (const auto& e : lista)
    if (NumeroDoPedidoJson(e).ok()) return absl::OkStatus();
  return absl::InvalidArgumentError(kJsonSemPedidos);
}

}  // namespace importacao

absl::Status ConfereImagemDoDocumento(const ::pedido::LeDocumentoIaRequest& r) {
  // 5 << 20 is 5242880 bytes; a picture of exactly that size passes.
  constexpr size_t kMaxImagem = size_t{5} << 20;
  if (r.imagem().size() > kMaxImagem)
    return absl::InvalidArgumentError("A imagem passa de 5 MB. Envie uma foto menor.");
  // The type matters only when there is a picture, so a request with text alone passes.
  if (!r.imagem().empty() && !r.mime_type().starts_with("image/"))
    return absl::InvalidArgumentError("Envie uma imagem (JPEG, PNG ou WebP).");
  return absl::OkStatus();
}

}  // namespace dv::pedido
