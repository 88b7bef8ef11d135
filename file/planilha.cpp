/*
 * Turns spreadsheet bytes, XLSX or delimited text, into rows of strings or into records keyed by
 * header, and converts cells to dates and plain text. For XLSX, the archive's relationships lead
 * to the workbook, from there to the first sheet and the shared strings, and the sheet is then
 * streamed cell by cell. One Pasta serves the whole workbook, because it keeps the running total
 * of unpacked bytes. XML is read forward only: callers advance until false and then ask for the
 * status, since false alone does not tell the end from a fault.
 */
#include "file/planilha.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "date/date.h"
#include "file/files.h"
#include "file/zip.h"
#include "str/strings.h"
#include "timezone/timezone.h"

namespace dv::file {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---- XLSX ----

std::once_flag xmlIniciado;

// Parts of a workbook read from its archive within the spreadsheet limits.
class Pasta {
 public:
  explicit Pasta(ZipLeitor zip) : zip_(std::move(zip)) {}

  // A part that is not in the archive gives nullopt, not an error. Since total_ grows only by
  // sizes that fit in cap, it stays within kPlanilhaMaxTotal and the subtraction below cannot wrap
  // around.
  absl::StatusOr<std::optional<std::string>> Parte(const std::string& caminho) {
    auto i = zip_.Indice(caminho);
    if (!i) return std::optional<std::string>();
    const size_t cap = std::min(kPlanilhaMaxParte, kPlanilhaMaxTotal - total_);
    auto bytes = zip_.LeAte(*i, cap);
    if (!bytes.ok()) return bytes.status();
    // A result longer than cap means the part did not fit. If cap is below the limit of a part,
    // what ran out was the workbook's total, and the message says so.
    if (bytes->size() > cap) {
      if (cap < kPlanilhaMaxParte)
        return absl::InvalidArgumentError(
            absl::StrFormat("a planilha passa de %d MB descompactada", kPlanilhaMaxTotal >> 20));
      return absl::InvalidArgumentError(absl::StrFormat(
          "a parte %s da planilha passa de %d MB descompactada", caminho, kPlanilhaMaxParte >> 20));
    }
    total_ += bytes->size();
    return std::optional<std::string>(std::move(*bytes));
  }

  // For parts the workbook cannot be read without; Parte alone suits the optional ones, such as
  // rels and shared strings.
  absl::StatusOr<std::string> ParteObrigatoria(const std::string& caminho) {
    auto p = Parte(caminho);
    if (!p.ok()) return p.status();
    if (!*p) return absl::InvalidArgumentError(absl::StrCat("falta a parte ", caminho));
    return std::move(**p);
  }

 private:
  ZipLeitor zip_;
  size_t total_ = 0;
};

// A streaming reader over one XML part: no network, no DTD, no entity
// substitution.
class LeitorXml {
 public:
  // The callers keep the XML in a string that outlives the reader, which parses it from memory as
  // it advances.
  LeitorXml(const std::string& xml, std::string nome) : nome_(std::move(nome)) {
    std::call_once(xmlIniciado, [] { xmlInitParser(); });
    r_ = xmlReaderForMemory(xml.data(), static_cast<int>(xml.size()), nome_.c_str(), nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (r_) xmlTextReaderSetStructuredErrorHandler(r_, &LeitorXml::Erro, this);
  }
  ~LeitorXml() {
    if (r_) xmlFreeTextReader(r_);
  }
  // The error handler holds this object's address and the destructor frees r_, so a copy would
  // report to the wrong object and free the reader twice.
  LeitorXml(const LeitorXml&) = delete;
  LeitorXml& operator=(const LeitorXml&) = delete;

  // False at the end of the part or on a fault (see status()).
  bool Avanca() {
    if (!r_) {
      if (erro_.empty()) erro_ = "não foi possível ler o XML";
      return false;
    }
    // The reader returns 1 on a node, 0 at the end and a negative number on a fault. The generic
    // message is set only when the handler has not already stored a more precise one.
    const int rc = xmlTextReaderRead(r_);
    if (rc < 0 && erro_.empty()) erro_ = "XML inválido";
    return rc == 1;
  }
  absl::Status status() const {
    if (erro_.empty()) return absl::OkStatus();
    return absl::InvalidArgumentError(absl::StrCat(nome_, ": ", erro_));
  }
  // This and the queries below need a reader standing on a node, that is, a true result from
  // Avanca().
  int Tipo() const { return xmlTextReaderNodeType(r_); }
  bool Abre(std::string_view local) const {
    return Tipo() == XML_READER_TYPE_ELEMENT && Nome() == local;
  }
  bool Fecha(std::string_view local) const {
    return Tipo() == XML_READER_TYPE_END_ELEMENT && Nome() == local;
  }
  // A self-closing element such as <v/> produces no end node, so code that waits for the closing
  // tag must test this first or it would run on into what follows.
  bool Vazio() const { return xmlTextReaderIsEmptyElement(r_) == 1; }
  // The start and end nodes of one element have the same depth, which is how the loops recognise
  // their own closing tag.
  int Profundidade() const { return xmlTextReaderDepth(r_); }
  std::string_view Nome() const {
    const xmlChar* n = xmlTextReaderConstLocalName(r_);
    return n ? reinterpret_cast<const char*>(n) : "";
  }
  // The view is good only until the reader moves on; whoever needs the text longer must copy it.
  std::string_view Valor() const {
    const xmlChar* v = xmlTextReaderConstValue(r_);
    return v ? reinterpret_cast<const char*>(v) : "";
  }
  bool Texto() const {
    const int t = Tipo();
    return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
           t == XML_READER_TYPE_WHITESPACE || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
  }
  // An attribute by its local name, whatever its prefix.
  std::optional<std::string> Atributo(std::string_view local) const {
    // The cursor itself walks the attributes, so Nome() and Valor() speak of the attribute
    // meanwhile. It must go back to the element before returning, or Tipo(), Vazio() and
    // Profundidade() would answer for the attribute.
    std::optional<std::string> out;
    if (xmlTextReaderMoveToFirstAttribute(r_) != 1) return out;
    do {
      if (Nome() == local) {
        out = std::string(Valor());
        break;
      }
    } while (xmlTextReaderMoveToNextAttribute(r_) == 1);
    xmlTextReaderMoveToElement(r_);
    return out;
  }
  // The text inside the current element, up to its end.
  std::string TextoAteFechar() {
    // Text of nested elements is included: <t>a<b>c</b></t> gives "ac". The cursor stops on the
    // closing tag, so the caller's next Avanca() goes on with what follows. On a fault the partial
    // text is returned, and status() tells.
    std::string out;
    if (Vazio()) return out;
    const int nivel = Profundidade();
    while (Avanca()) {
      if (Tipo() == XML_READER_TYPE_END_ELEMENT && Profundidade() == nivel) break;
      if (Texto()) out.append(Valor());
    }
    return out;
  }

 private:
  // Keeps the first message only, since later ones are often consequences of it; libxml2 ends its
  // messages with a line break, which is stripped.
  static void Erro(void* self, xmlErrorPtr e) {
    auto* me = static_cast<LeitorXml*>(self);
    if (me->erro_.empty() && e && e->message)
      me->erro_ = std::string(absl::StripAsciiWhitespace(e->message));
  }

  xmlTextReaderPtr r_ = nullptr;
  std::string nome_;
  std::string erro_;
};

// The folder part of a part's path ("xl/" of "xl/workbook.xml").
std::string PastaDe(std::string_view parte) {
  const size_t barra = parte.rfind('/');
  return barra == std::string_view::npos ? "" : std::string(parte.substr(0, barra + 1));
}

// A relationship's target as a path inside the archive.
std::string Resolve(std::string_view base, std::string_view alvo) {
  // A target with a leading slash counts from the archive's root and ignores the base. From "xl/",
  // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and "../a.xml" becomes "a.xml"; a
  // ".." above the root is dropped.
  std::string caminho = alvo.starts_with('/') ? std::string(alvo.substr(1))
                                              : absl::StrCat(ToAbsl(base), ToAbsl(alvo));
  std::vector<std::string> partes;
  for (absl::string_view p : absl::StrSplit(caminho, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!partes.empty()) partes.pop_back();
      continue;
    }
    partes.emplace_back(p);
  }
  return absl::StrJoin(partes, "/");
}

// The rels part of a part: "xl/_rels/workbook.xml.rels" of "xl/workbook.xml".
std::string RelsDe(std::string_view parte) {
  // An empty part gives "_rels/.rels", the relationships of the package itself, from which
  // AbrePasta starts.
  const std::string pasta = PastaDe(parte);
  return absl::StrCat(pasta, "_rels/", ToAbsl(parte.substr(pasta.size())), ".rels");
}

// The target is already resolved to a path from the archive's root, ready for Pasta::Parte.
struct Relacao {
  std::string id, tipo, alvo;
};

// A part without a rels part simply has no relationships. External targets are left out because
// they do not name a part of the archive.
absl::StatusOr<std::vector<Relacao>> Relacoes(Pasta& pasta, std::string_view parte) {
  std::vector<Relacao> out;
  const std::string caminho = RelsDe(parte);
  auto xml = pasta.Parte(caminho);
  if (!xml.ok()) return xml.status();
  if (!*xml) return out;
  LeitorXml r(**xml, caminho);
  const std::string base = PastaDe(parte);
  while (r.Avanca()) {
    if (!r.Abre("Relationship")) continue;
    if (r.Atributo("TargetMode").value_or("") == "External") continue;
    out.push_back({r.Atributo("Id").value_or(""), r.Atributo("Type").value_or(""),
                   Resolve(base, r.Atributo("Target").value_or(""))});
  }
  if (auto st = r.status(); !st.ok()) return st;
  return out;
}

// Types are compared by their ending because the transitional and strict forms of the format use
// different prefixes for the same relationship.
bool TipoTermina(std::string_view tipo, std::string_view fim) { return tipo.ends_with(fim); }

struct Pastas {
  std::string planilha;             // the first sheet's part
  std::vector<std::string> textos;  // the shared strings
};

// Finds the first sheet and reads the shared strings.
absl::StatusOr<std::optional<Pastas>> AbrePasta(Pasta& pasta) {
  // The usual path, kept when the root relationships name no workbook.
  std::string livro = "xl/workbook.xml";
  auto raiz = Relacoes(pasta, "");
  if (!raiz.ok()) return raiz.status();
  for (const auto& rel : *raiz)
    if (TipoTermina(rel.tipo, "/officeDocument")) livro = rel.alvo;
  auto xml = pasta.ParteObrigatoria(livro);
  if (!xml.ok()) return xml.status();
  // Holds the relationship id of the first sheet in workbook order, not a path; nullopt means no
  // sheets at all, which LinhasXlsx reports with a message of its own.
  std::optional<std::string> primeira;
  {
    LeitorXml r(*xml, livro);
    while (r.Avanca()) {
      if (r.Abre("sheet")) {
        primeira = r.Atributo("id").value_or("");
        break;
      }
    }
    if (auto st = r.status(); !st.ok()) return st;
  }
  if (!primeira) return std::optional<Pastas>();
  auto rels = Relacoes(pasta, livro);
  if (!rels.ok()) return rels.status();
  Pastas out;
  std::string textos;
  for (const auto& rel : *rels) {
    if (rel.id == *primeira) out.planilha = rel.alvo;
    if (TipoTermina(rel.tipo, "/sharedStrings")) textos = rel.alvo;
  }
  if (out.planilha.empty())
    return absl::InvalidArgumentError(
        absl::StrCat("a primeira aba não aponta para nenhuma parte (", *primeira, ")"));
  if (!textos.empty()) {
    // If the part is named but absent, the list stays empty, and a cell that refers to it fails
    // later in LeAba.
    auto sst = pasta.Parte(textos);
    if (!sst.ok()) return sst.status();
    if (*sst) {
      LeitorXml r(**sst, textos);
      // Counts open rPh elements, whose text is a phonetic reading and not part of the cell. An
      // empty <rPh/> is not counted, since no closing tag would bring the count back down.
      int fonetica = 0;
      while (r.Avanca()) {
        // Each si adds an entry even when it has no text, because cells refer to these strings by
        // position. The t of several formatted runs are joined into one string.
        if (r.Abre("si"))
          out.textos.emplace_back();
        else if (r.Abre("rPh") && !r.Vazio())
          ++fonetica;
        else if (r.Fecha("rPh"))
          --fonetica;
        else if (r.Abre("t") && fonetica == 0 && !out.textos.empty())
          out.textos.back() += r.TextoAteFechar();
      }
      if (auto st = r.status(); !st.ok()) return st;
    }
  }
  return std::optional<Pastas>(std::move(out));
}

// "AB12" → column 27 (0-based), row 12; nullopt when malformed or beyond the
// largest sheet (XFD1048576).
std::optional<std::pair<int, int>> Referencia(std::string_view ref) {
  // Letters are digits from 1 to 26 in base 26: XFD is 24 × 676 + 6 × 26 + 4 = 16384, the last
  // column allowed. Stopping at a fourth letter also keeps col from overflowing.
  int col = 0;
  size_t i = 0;
  while (i < ref.size() && absl::ascii_isalpha(static_cast<unsigned char>(ref[i]))) {
    col = col * 26 + (absl::ascii_toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (++i > 3) return std::nullopt;
  }
  int linha = 0;
  if (i == 0 || i == ref.size() || !absl::SimpleAtoi(ToAbsl(ref.substr(i)), &linha))
    return std::nullopt;
  if (col > 16384 || linha < 1 || linha > 1048576) return std::nullopt;
  return std::make_pair(col - 1, linha);
}

// Row n of the sheet is stored at index n - 1, and rows the XML skips stay as empty lines, so
// positions match the sheet's.
absl::StatusOr<std::vector<LinhaCsv>> LeAba(const std::string& xml, const std::string& nome,
                                            const std::vector<std::string>& textos) {
  std::vector<LinhaCsv> linhas;
  LeitorXml r(xml, nome);
  int linhaAtual = 0;
  int proximaColuna = 0;
  // Widens the row on demand: writing column 2 in an empty row leaves two empty cells before it.
  auto celula = [&](int col) -> std::string& {
    auto& linha = linhas[static_cast<size_t>(linhaAtual - 1)];
    if (linha.size() <= static_cast<size_t>(col)) linha.resize(static_cast<size_t>(col) + 1);
    return linha[static_cast<size_t>(col)];
  };
  while (r.Avanca()) {
    if (r.Abre("row")) {
      // Without a number the row follows the previous one. A given number must be higher than the
      // last, so the resize below does not shrink the list, and the upper bound limits how far a
      // single row can make it grow.
      int n = linhaAtual + 1;
      if (auto attr = r.Atributo("r")) {
        if (!absl::SimpleAtoi(*attr, &n) || n <= linhaAtual || n > 1048576)
          return absl::InvalidArgumentError(absl::StrCat("linha inválida: ", *attr));
      }
      linhaAtual = n;
      linhas.resize(static_cast<size_t>(n));
      proximaColuna = 0;
      continue;
    }
    if (!r.Abre("c") || linhaAtual == 0) continue;
    int col = proximaColuna;
    if (auto ref = r.Atributo("r")) {
      auto pos = Referencia(*ref);
      if (!pos || pos->second != linhaAtual)
        return absl::InvalidArgumentError(absl::StrCat("referência de célula inválida: ", *ref));
      col = pos->first;
    }
    // Set before empty cells are skipped, so that they still take up their column when the next
    // cell has no reference.
    proximaColuna = col + 1;
    // Must be read while the cursor is still on the start tag of c.
    const std::string tipo = r.Atributo("t").value_or("n");
    if (r.Vazio()) continue;
    std::string valor;
    const int nivel = r.Profundidade();
    // Only v, or the t of an inline string, is collected, so a formula's own text is left out and
    // its stored result is kept.
    while (r.Avanca()) {
      if (r.Tipo() == XML_READER_TYPE_END_ELEMENT && r.Profundidade() == nivel) break;
      if (r.Abre("v") || (tipo == "inlineStr" && r.Abre("t"))) valor += r.TextoAteFechar();
    }
    // The value is an index into the shared strings. Other types keep their raw text, so a date
    // cell comes out as a serial number such as "45292", a form DataPlanilha accepts.
    if (tipo == "s") {
      size_t i = 0;
      if (!absl::SimpleAtoi(valor, &i) || i >= textos.size())
        return absl::InvalidArgumentError(absl::StrCat("texto compartilhado inexistente: ", valor));
      valor = textos[i];
    }
    celula(col) = std::move(valor);
  }
  if (auto st = r.status(); !st.ok()) return st;
  // Only trailing blanks are cut; those at the start or in the middle hold the positions of the
  // others.
  for (auto& linha : linhas) {
    while (!linha.empty() && linha.back().empty()) linha.pop_back();
  }
  while (!linhas.empty() && linhas.back().empty()) linhas.pop_back();
  return linhas;
}

absl::StatusOr<std::vector<LinhaCsv>> LinhasXlsx(std::string_view bytes, std::string_view nome) {
  auto abrir = [&](const absl::Status& st) {
    return absl::InvalidArgumentError(
        absl::StrFormat("não foi possível abrir a planilha %s: %s", nome, st.message()));
  };
  auto zip = ZipLeitor::Abre(bytes);
  if (!zip.ok()) return abrir(zip.status());
  Pasta pasta(std::move(*zip));
  auto pastas = AbrePasta(pasta);
  if (!pastas.ok()) return abrir(pastas.status());
  if (!*pastas)
    return absl::InvalidArgumentError(absl::StrFormat("a planilha %s não tem abas", nome));
  auto ler = [&](const absl::Status& st) {
    return absl::InvalidArgumentError(
        absl::StrFormat("não foi possível ler a planilha %s: %s", nome, st.message()));
  };
  auto xml = pasta.ParteObrigatoria((*pastas)->planilha);
  if (!xml.ok()) return ler(xml.status());
  auto linhas = LeAba(*xml, (*pastas)->planilha, (*pastas)->textos);
  if (!linhas.ok()) return ler(linhas.status());
  return linhas;
}

// Windows-1252's characters for the bytes 0x80 to 0x9F (the five it leaves
// undefined stay the C1 controls of the same number).
constexpr std::array<char16_t, 32> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Covers code points up to 0xFFFF, enough for what DecodeWindows1252 passes. The euro sign,
// 0x20AC, takes the last branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// The BOM goes before the spaces, as it would otherwise shield them from trimming. Keys left empty
// are dropped, and keys that become equal leave one entry, the last visited.
std::vector<RegistroCsv> NormalizeCsvMap(const std::vector<RegistroCsv>& lista) {
  std::vector<RegistroCsv> out;
  out.reserve(lista.size());
  for (const auto& m : lista) {
    RegistroCsv limpo;
    for (const auto& [chave, valor] : m) {
      std::string_view k = chave;
      if (k.starts_with(kBom)) k.remove_prefix(kBom.size());
      std::string nova = str::TrimSpace(k);
      if (!nova.empty()) limpo[nova] = valor;
    }
    out.push_back(std::move(limpo));
  }
  return out;
}

absl::StatusOr<std::vector<RegistroCsv>> CsvStringToList(std::string_view texto, char separador,
                                                         bool maiusculas) {
  const auto vazio = [] { return absl::InvalidArgumentError("arquivo csv vazio"); };
  // Tested before parsing, so that text of spaces alone gets the same message as no records.
  if (str::TrimSpace(texto).empty()) return vazio();
  auto registros = LeCsv(texto, {separador, true, true});
  if (!registros.ok())
    return absl::InvalidArgumentError(
        absl::StrCat("erro ao ler arquivo csv: ", registros.status().message()));
  if (registros->empty()) return vazio();
  LinhaCsv cabecalho = registros->front();
  if (maiusculas)
    for (auto& c : cabecalho) c = str::ToUpper(c);
  std::vector<RegistroCsv> lista;
  for (size_t n = 1; n < registros->size(); ++n) {
    const LinhaCsv& r = (*registros)[n];
    // Blank records are skipped but still counted, so n in the message below is the position after
    // the header.
    if (r.empty() || (r.size() == 1 && str::TrimSpace(r[0]).empty())) continue;
    if (r.size() > cabecalho.size())
      return absl::InvalidArgumentError(
          absl::StrFormat("arquivo csv inválido: linha %d possui mais campos que colunas", n));
    RegistroCsv m;
    // A short record simply lacks the keys of its missing columns, while CsvRegistros fills them
    // with "". With repeated column names the last value wins.
    for (size_t i = 0; i < r.size(); ++i) m[cabecalho[i]] = r[i];
    lista.push_back(std::move(m));
  }
  return NormalizeCsvMap(lista);
}

// Base64 is only an outer wrapping: both paths end in the same ISO-8859-1 decoding.
std::string CsvTextoDeUpload(std::string_view texto) {
  if (IsBase64(texto)) return DecodeISO88591(Base64ToBytes(texto));
  return DecodeISO88591(texto);
}

absl::StatusOr<std::vector<RegistroCsv>> CsvStringToRecords(std::string_view texto, char separador,
                                                            bool lenient) {
  return CsvRegistros(CsvTextoDeUpload(texto), separador, lenient);
}

absl::StatusOr<std::vector<RegistroCsv>> CsvRegistros(std::string_view csv, char separador,
                                                      bool lenient) {
  auto registros = LeCsv(csv, {separador, lenient, lenient});
  if (!registros.ok()) return registros.status();
  if (registros->empty()) return absl::InvalidArgumentError("arquivo csv vazio");
  const LinhaCsv& cabecalho = registros->front();
  std::vector<RegistroCsv> out;
  for (size_t n = 1; n < registros->size(); ++n) {
    const LinhaCsv& r = (*registros)[n];
    RegistroCsv m;
    // The header drives the loop, so extra fields are ignored.
    for (size_t i = 0; i < cabecalho.size(); ++i) m[cabecalho[i]] = i < r.size() ? r[i] : "";
    out.push_back(std::move(m));
  }
  return out;
}

// Counts each candidate in the first 4096 bytes. The comparison is strict, so a tie, or text with
// none of them, goes to the semicolon: "nome;valor" followed by "Ana;1,50" has two semicolons
// against one comma.
char separadorCsv(std::string_view bytes) {
  bytes = bytes.substr(0, 4096);
  char melhor = ';';
  long maior = -1;
  for (char c : {';', ',', '\t'}) {
    const long n = std::count(bytes.begin(), bytes.end(), c);
    if (n > maior) maior = n, melhor = c;
  }
  return melhor;
}

std::string DecodeWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    AppendUtf8(out, c >= 0x80 && c < 0xA0 ? kWindows1252[c - 0x80] : char32_t{c});
  }
  return out;
}

absl::StatusOr<std::vector<LinhaCsv>> LinhasPlanilha(std::string_view bytes,
                                                     std::string_view nome) {
  if (bytes.starts_with("PK")) return LinhasXlsx(bytes, nome);
  // UTF-8 is tried first because the Windows-1252 decoding accepts any bytes and would turn a
  // valid "é" into two characters.
  std::string texto = IsValidUtf8(bytes) ? std::string(bytes) : DecodeWindows1252(bytes);
  std::string_view t = texto;
  // A BOM left in place would become part of the first cell.
  if (t.size() > 2 && t.starts_with(kBom)) t.remove_prefix(kBom.size());
  auto linhas = LeCsv(t, {separadorCsv(t), true, false});
  if (!linhas.ok())
    return absl::InvalidArgumentError(
        absl::StrFormat("não foi possível ler o arquivo %s: %s", nome, linhas.status().message()));
  return linhas;
}

std::optional<absl::Time> DataPlanilha(std::string_view texto) {
  const std::string t = str::TrimSpace(texto);
  if (t.empty()) return std::nullopt;
  double serial = 0;
  if (absl::SimpleAtod(t, &serial)) {
    // Keeps serials from October 1954 to January 2119, so a bare "2024" or "20240115" is not taken
    // for a date. Written as a negation, the test also refuses NaN.
    if (!(serial >= 20000 && serial <= 80000)) return std::nullopt;
    // The 1900 date system: day 60 is the 29 February 1900 that never was,
    // so from day 61 on the days count from 30 December 1899.
    const double dias = std::floor(serial);
    // The small addend makes up for binary rounding, which could leave a whole second just below
    // its value and lose it in the floor. For 45292.75 this gives 64800 seconds, 18:00.
    const auto segundos = static_cast<int64_t>(std::floor((serial - dias) * 86400 + 1e-6));
    // Civil arithmetic knows no time zone, so daylight saving changes do not shift the clock time;
    // the zone is applied only at the end.
    const absl::CivilSecond civil =
        absl::CivilSecond(1899, 12, 30) + static_cast<int64_t>(dias) * 86400 + segundos;
    return absl::FromCivil(civil, timezone::BusinessZone());
  }
  const auto data = date::FromString(t);
  if (data.IsZero()) return std::nullopt;
  return data.instant();
}

// Quotes are doubled inside a quoted field, so a"b becomes "a""b". The comma needs no quoting, as
// the separator here is the semicolon.
std::string CampoCsv(std::string_view texto) {
  if (texto.find_first_of(";\"\n\r") == std::string_view::npos) return std::string(texto);
  return absl::StrCat("\"", absl::StrReplaceAll(std::string(texto), {{"\"", "\"\""}}), "\"");
}

std::string PlanilhaComoTexto(const std::vector<LinhaCsv>& linhas, size_t limite) {
  std::string out;
  for (const auto& linha : linhas) {
    std::vector<std::string> celulas;
    bool algo = false;
    for (const auto& c : linha) {
      // Line breaks inside a cell become single spaces, which keeps each row on one line.
      std::vector<absl::string_view> palavras =
          absl::StrSplit(c, absl::ByAnyChar(" \t\n\r\v\f"), absl::SkipEmpty());
      celulas.push_back(absl::StrJoin(palavras, " "));
      algo = algo || !celulas.back().empty();
    }
    if (!algo) continue;
    std::string texto = absl::StrCat(absl::StrJoin(celulas, ";"), "\n");
    // Stops at the first row that does not fit and does not cut it: with a limit of 10, two rows
    // of 6 bytes, line break included, give only the first.
    if (out.size() + texto.size() > limite) break;
    out += texto;
  }
  return out;
}

}  // namespace dv::file
