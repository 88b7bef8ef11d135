#include "mailer/mail.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "file/files.h"
#include "str/strings.h"

namespace dv::mailer {
namespace {

constexpr size_t kLinhaQp = 76;
// Header lines: folded at blanks to 78 characters where the words allow,
// never past the 998 a line may hold; a header holding encoded words keeps
// every line to 76 (RFC 2047 §2), each word at most 75 characters.
constexpr size_t kCabecalhoRecomendado = 78;
constexpr size_t kLinhaComPalavras = 76;
constexpr size_t kPalavraMaxima = 75;
// "=?UTF-8?B?" and "?=" around the base64 of one word.
constexpr size_t kMolduraDaPalavra = 12;
constexpr size_t kCabecalhoMaximo = 998;
// An address longer than a path may be (256 octets with its brackets).
constexpr size_t kEnderecoMaximo = 254;
// Encoded characters of one file-name parameter before it continues.
constexpr size_t kPedacoDoNome = 60;

std::string Aleatorio(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

bool SoAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The longest start of s of at most max bytes that ends between whole
// UTF-8 characters (a malformed byte counts as one); 0 when even the first
// character is longer.
size_t CorteUtf8(std::string_view s, size_t max) {
  size_t n = 0;
  while (n < s.size()) {
    const size_t c = std::max<size_t>(Utf8Sequence(s, n), 1);
    if (n + c > max) break;
    n += c;
  }
  return n;
}

// The bytes an encoded word of at most `caracteres` characters holds.
size_t BytesNaPalavra(size_t caracteres) {
  return caracteres < kMolduraDaPalavra ? 0 : (caracteres - kMolduraDaPalavra) / 4 * 3;
}

// The text as RFC 2047 encoded words (UTF-8, base64), blank-separated: the
// first fits `primeira` characters (what is left of its line), the others a
// continuation line of their own; a character never splits between words.
// A first word too small for the first character is left for a line of its
// own, where the folding puts it.
std::string PalavrasCodificadas(std::string_view s, size_t primeira) {
  std::vector<std::string> palavras;
  while (!s.empty()) {
    size_t n = CorteUtf8(s, BytesNaPalavra(palavras.empty() ? primeira : kPalavraMaxima));
    if (n == 0) n = std::max<size_t>(CorteUtf8(s, BytesNaPalavra(kPalavraMaxima)), 1);
    palavras.push_back(absl::StrCat("=?UTF-8?B?", file::EncodeBase64(s.substr(0, n)), "?="));
    s.remove_prefix(n);
  }
  return absl::StrJoin(palavras, " ");
}

// Whether a word of the value is an encoded word.
bool TemPalavraCodificada(std::string_view valor) {
  for (absl::string_view w : absl::StrSplit(ToAbsl(valor), absl::ByAnyChar(" \t"))) {
    if (w.size() >= 4 && absl::StartsWith(w, "=?") && absl::EndsWith(w, "?=")) return true;
  }
  return false;
}

// What is left, after "Name: ", of a line that holds encoded words.
size_t EspacoDepoisDoNome(std::string_view nome) {
  return nome.size() + 2 < kLinhaComPalavras ? kLinhaComPalavras - nome.size() - 2 : 0;
}

std::string Base64EmLinhas(std::string_view data) {
  std::string b64 = file::EncodeBase64(data);
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) absl::StrAppend(&out, b64.substr(i, 76), "\r\n");
  return out;
}

std::string TipoPorExtensao(const std::string& nome) {
  static const std::map<std::string, std::string> tipos{
      {".pdf", "application/pdf"}, {".xml", "application/xml"}, {".json", "application/json"},
      {".zip", "application/zip"}, {".png", "image/png"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},     {".gif", "image/gif"},       {".txt", "text/plain"},
      {".csv", "text/csv"},        {".html", "text/html"},      {".htm", "text/html"},
  };
  std::string ext = absl::AsciiStrToLower(std::filesystem::path(nome).extension().string());
  auto it = tipos.find(ext);
  return it == tipos.end() ? "application/octet-stream" : it->second;
}

bool CaractereDeAtributo(unsigned char c) {
  // RFC 2231 attribute-char: printable ASCII but blank, "*", "'", "%" and
  // the MIME tspecials.
  return c > 0x20 && c < 0x7f &&
         std::string_view("*'%()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// The file name as its Content-Disposition parameter: a plain quoted name
// when it is short printable ASCII, else RFC 2231 (UTF-8, percent-encoded,
// continued over numbered sections so that each fits a folded line).
std::string ParametroDeNome(std::string_view nome) {
  bool simples = !nome.empty() && nome.size() <= kPedacoDoNome;
  for (unsigned char c : nome) simples = simples && c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  if (simples) return absl::StrCat("filename=\"", ToAbsl(nome), "\"");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> pedacos(1);
  for (unsigned char c : nome) {
    std::string x = CaractereDeAtributo(c) ? std::string(1, static_cast<char>(c))
                                           : std::string{'%', kHex[c >> 4], kHex[c & 15]};
    // Sections break between characters, never inside one.
    if (pedacos.back().size() + x.size() > kPedacoDoNome && (c & 0xC0) != 0x80) {
      pedacos.emplace_back();
    }
    pedacos.back() += x;
  }
  if (pedacos.size() == 1) return absl::StrCat("filename*=UTF-8''", pedacos[0]);
  std::vector<std::string> secoes;
  for (size_t i = 0; i < pedacos.size(); ++i) {
    secoes.push_back(absl::StrCat("filename*", i, "*=", i == 0 ? "UTF-8''" : "", pedacos[i]));
  }
  return absl::StrJoin(secoes, "; ");
}

std::string Dominio(std::string_view endereco) {
  size_t arroba = endereco.rfind('@');
  if (arroba == std::string_view::npos || arroba + 1 >= endereco.size()) return "localhost";
  return std::string(endereco.substr(arroba + 1));
}

std::string Enderecos(const std::vector<MailAddress>& lista) {
  std::vector<std::string> e;
  for (const auto& a : lista) e.push_back(a.Email);
  return absl::StrJoin(e, ", ");
}

bool Branco(char c) { return c == ' ' || c == '\t'; }

// Whether some run of non-blank characters of the value could not fit on a
// line of its own, after the header's name on the first.
bool TemPalavraLongaDemais(std::string_view nome, std::string_view valor,
                           size_t linha_maxima = kCabecalhoMaximo) {
  size_t inicio = 0;
  bool primeira = true;
  while (inicio < valor.size()) {
    size_t fim = inicio;
    while (fim < valor.size() && !Branco(valor[fim])) ++fim;
    const size_t antes = primeira ? nome.size() + 2 : 1;
    if (antes + (fim - inicio) > linha_maxima) return true;
    primeira = false;
    inicio = fim + 1;
  }
  return false;
}

}  // namespace

MailAddress LeEnderecoDeExibicao(std::string_view valor) {
  const std::string texto = str::TrimSpace(valor);
  const size_t abre = texto.rfind('<');
  if (texto.empty() || texto.back() != '>' || abre == std::string::npos) return {"", texto};
  std::string nome(str::TrimSpace(std::string_view(texto).substr(0, abre)));
  if (nome.size() >= 2 && nome.front() == '"' && nome.back() == '"') {
    std::string sem_aspas;
    for (size_t i = 1; i + 1 < nome.size(); ++i) {
      if (nome[i] == '\\' && i + 2 < nome.size()) ++i;
      sem_aspas.push_back(nome[i]);
    }
    nome = std::move(sem_aspas);
  }
  return {std::move(nome), str::TrimSpace(texto.substr(abre + 1, texto.size() - abre - 2))};
}

bool CabecalhoDeIdentidade(std::string_view nome) {
  static constexpr std::string_view kNomes[] = {"from",     "sender",     "reply-to", "to",
                                                "cc",       "bcc",        "date",     "message-id",
                                                "received", "return-path"};
  const std::string minusculo = absl::AsciiStrToLower(str::TrimSpace(nome));
  for (std::string_view n : kNomes) {
    if (minusculo == n) return true;
  }
  // Resent-From, Resent-Sender, Resent-To, Resent-Date...: the same roles
  // for a message sent again.
  return absl::StartsWith(minusculo, "resent-");
}

std::string FoldedHeader(std::string_view nome, std::string_view valor) {
  // Breaks go before a blank, which stays as the first character of the
  // continuation line; a word never splits. A header holding encoded words
  // keeps every line to 76, and its first word goes to the next line when
  // it does not fit on the name's.
  const bool codificado = TemPalavraCodificada(valor);
  const size_t limite = codificado ? kLinhaComPalavras : kCabecalhoRecomendado;
  std::string out = absl::StrCat(ToAbsl(nome), ":");
  size_t linha = out.size();
  std::string_view resto = valor;
  bool primeiro = true;
  while (!resto.empty() || primeiro) {
    // One segment: its blanks (a single blank before the first word) and a word.
    size_t fim = 0;
    while (fim < resto.size() && Branco(resto[fim])) ++fim;
    while (fim < resto.size() && !Branco(resto[fim])) ++fim;
    std::string segmento = primeiro ? absl::StrCat(" ", ToAbsl(resto.substr(0, fim)))
                                    : std::string(resto.substr(0, fim));
    resto.remove_prefix(fim);
    if ((!primeiro || codificado) && linha + segmento.size() > limite) {
      out += "\r\n";
      linha = 0;
    }
    out += segmento;
    linha += segmento.size();
    primeiro = false;
  }
  return out;
}

std::string EnderecoDeExibicao(std::string_view nome, std::string_view endereco,
                               size_t primeira_palavra) {
  const std::string limpo = HeaderValue(nome, primeira_palavra);
  if (limpo.empty()) return std::string(endereco);
  if (!SoAscii(nome)) return absl::StrCat(limpo, " <", ToAbsl(endereco), ">");
  // A word too long for a line goes encoded, which folds.
  if (TemPalavraLongaDemais("", limpo, kCabecalhoRecomendado)) {
    return absl::StrCat(PalavrasCodificadas(limpo, primeira_palavra), " <", ToAbsl(endereco), ">");
  }
  // A phrase of atoms goes as it is; anything else in quotes.
  bool atomos = true;
  for (char c : limpo) {
    atomos = atomos && (absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == ' ' ||
                        std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos);
  }
  if (atomos) return absl::StrCat(limpo, " <", ToAbsl(endereco), ">");
  std::string aspas = "\"";
  for (char c : limpo) {
    if (c == '"' || c == '\\') aspas.push_back('\\');
    aspas.push_back(c);
  }
  return absl::StrCat(aspas, "\" <", ToAbsl(endereco), ">");
}

MailObj::~MailObj() { RemoveTempFolders(); }

MailObj::MailObj(MailObj&& o) noexcept { *this = std::move(o); }

MailObj& MailObj::operator=(MailObj&& o) noexcept {
  if (this == &o) return *this;
  RemoveTempFolders();
  subject = std::move(o.subject);
  sender_name = std::move(o.sender_name);
  sender_address = std::move(o.sender_address);
  reply_to = std::move(o.reply_to);
  to = std::move(o.to);
  cc = std::move(o.cc);
  bcc = std::move(o.bcc);
  attachments = std::move(o.attachments);
  body = std::move(o.body);
  headers = std::move(o.headers);
  temp_folders_ = std::move(o.temp_folders_);
  o.temp_folders_.clear();
  return *this;
}

void MailObj::RemoveTempFolders() {
  for (const auto& pasta : temp_folders_) {
    std::error_code ec;
    std::filesystem::remove_all(pasta, ec);
  }
  temp_folders_.clear();
}

absl::Status MailObj::AddAttachment(std::string_view bytes, std::string_view name) {
  std::string elemento = std::filesystem::path(std::string(name)).filename().string();
  auto pasta = file::CreateNamedTempFile(bytes, elemento);
  if (!pasta.ok()) return pasta.status();
  temp_folders_.push_back(*pasta);
  attachments.push_back(absl::StrCat(*pasta, "/", elemento));
  return absl::OkStatus();
}

absl::Status CheckAddress(std::string_view address) {
  if (address.size() > kEnderecoMaximo) {
    return absl::InvalidArgumentError(
        absl::StrCat("endereço de e-mail inválido: ", Quote(address)));
  }
  for (char c : address) {
    if (c == '\r' || c == '\n' || c == '<' || c == '>' || c == '\0' ||
        absl::ascii_isspace(static_cast<unsigned char>(c))) {
      return absl::InvalidArgumentError(
          absl::StrCat("endereço de e-mail inválido: ", Quote(address)));
    }
  }
  return absl::OkStatus();
}

absl::Status CheckAddresses(const MailObj& mail) {
  if (auto st = CheckAddress(mail.sender_address); !st.ok()) return st;
  for (const auto* lista : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const auto& a : *lista) {
      if (auto st = CheckAddress(a.Email); !st.ok()) return st;
    }
  }
  return absl::OkStatus();
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool inicio = true;
  for (char& c : out) {
    c = inicio ? absl::ascii_toupper(static_cast<unsigned char>(c))
               : absl::ascii_tolower(static_cast<unsigned char>(c));
    inicio = c == '-';
  }
  return out;
}

bool SafeHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c < 33 || c > 126 || c == ':') return false;
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

std::string HeaderValue(std::string_view value, size_t primeira_palavra) {
  std::string limpo(value);
  for (char& c : limpo) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return SoAscii(limpo) ? limpo : PalavrasCodificadas(limpo, primeira_palavra);
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string linha;
  // A line of at most 76 characters, the "=" of a soft break included. A
  // blank at its end would be lost on the way: it goes as "=20", on the
  // next line when it does not fit on this one.
  auto fecha = [&](bool quebra_real) {
    const size_t limite = quebra_real ? kLinhaQp : kLinhaQp - 1;
    if (!linha.empty() && (linha.back() == ' ' || linha.back() == '\t')) {
      const char c = linha.back();
      linha.pop_back();
      const std::string escapado = {'=', kHex[c >> 4], kHex[c & 15]};
      if (linha.size() + escapado.size() > limite) {
        absl::StrAppend(&out, linha, "=\r\n");
        linha.clear();
      }
      linha += escapado;
    }
    absl::StrAppend(&out, linha, quebra_real ? "\r\n" : "=\r\n");
    linha.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      fecha(true);
      continue;
    }
    std::string pedaco;
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
      pedaco.push_back(static_cast<char>(c));
    } else {
      pedaco = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    if (linha.size() + pedaco.size() > kLinhaQp - 1) fecha(false);
    linha += pedaco;
  }
  if (!linha.empty()) fecha(true);
  return out;
}

absl::StatusOr<std::string> ComposeMessage(const MailObj& mail, absl::Time now) {
  if (auto st = CheckAddresses(mail); !st.ok()) return st;
  const std::string responder = str::TrimSpace(mail.reply_to.Email);
  if (!responder.empty()) {
    if (auto st = CheckAddress(responder); !st.ok()) return st;
  }

  // The composer's headers first; the mail's other headers replace them by
  // name, but never those that say who sends, to whom and when: those come
  // from the mail's own fields.
  std::map<std::string, std::string> cabecalhos;
  std::vector<std::string> ordem;
  auto poe = [&](const std::string& nome, std::string valor) {
    if (cabecalhos.find(nome) == cabecalhos.end()) ordem.push_back(nome);
    cabecalhos[nome] = std::move(valor);
  };
  poe("From", EnderecoDeExibicao(str::TrimSpace(mail.sender_name), mail.sender_address,
                                 EspacoDepoisDoNome("From")));
  if (!responder.empty()) {
    poe("Reply-To", EnderecoDeExibicao(str::TrimSpace(mail.reply_to.Name), responder,
                                       EspacoDepoisDoNome("Reply-To")));
  }
  if (!mail.to.empty()) poe("To", Enderecos(mail.to));
  if (!mail.cc.empty()) poe("Cc", Enderecos(mail.cc));
  poe("Subject", HeaderValue(mail.subject, EspacoDepoisDoNome("Subject")));
  poe("Date", absl::FormatTime("%a, %d %b %Y %H:%M:%S %z", now, absl::UTCTimeZone()));
  poe("Message-Id", absl::StrCat("<", Aleatorio(16), "@", Dominio(mail.sender_address), ">"));
  poe("Mime-Version", "1.0");

  bool texto_puro = false;
  for (const auto& [nome_bruto, valor_bruto] : mail.headers) {
    std::string nome(absl::StripAsciiWhitespace(nome_bruto));
    std::string valor(absl::StripAsciiWhitespace(valor_bruto));
    if (nome.empty() || valor.empty() || !SafeHeader(nome, valor)) continue;
    nome = CanonicalHeaderName(nome);
    if (nome == "Content-Type") {
      texto_puro = absl::StartsWith(absl::AsciiStrToLower(valor), "text/plain");
      continue;
    }
    // The composer writes the body's own structure and the identity.
    if (nome == "Content-Transfer-Encoding" || nome == "Mime-Version" ||
        CabecalhoDeIdentidade(nome)) {
      continue;
    }
    // A name that leaves no room for its value on a line cannot be written.
    if (nome.size() + 2 >= kCabecalhoRecomendado) continue;
    poe(nome, HeaderValue(valor, EspacoDepoisDoNome(nome)));
  }

  const std::string tipo_do_corpo =
      absl::StrCat(texto_puro ? "text/plain" : "text/html", "; charset=UTF-8");
  std::string corpo = absl::StrCat("Content-Type: ", tipo_do_corpo,
                                   "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                                   QuotedPrintable(mail.body));

  std::string out;
  for (const auto& nome : ordem) {
    std::string& valor = cabecalhos[nome];
    // A word no line can hold goes as encoded words, which fold.
    if (TemPalavraLongaDemais(nome, valor)) {
      valor = PalavrasCodificadas(valor, EspacoDepoisDoNome(nome));
    }
    absl::StrAppend(&out, FoldedHeader(nome, valor), "\r\n");
  }
  if (mail.attachments.empty()) {
    absl::StrAppend(&out, corpo);
    return out;
  }
  const std::string fronteira = absl::StrCat("=_", Aleatorio(12));
  absl::StrAppend(&out, "Content-Type: multipart/mixed; boundary=\"", fronteira, "\"\r\n\r\n");
  absl::StrAppend(&out, "--", fronteira, "\r\n", corpo);
  for (const auto& caminho : mail.attachments) {
    std::ifstream in(caminho, std::ios::binary);
    std::ostringstream dados;
    if (!in || !(dados << in.rdbuf())) {
      // An empty file reads as a failed copy; tell the two apart.
      std::error_code ec;
      if (!in || std::filesystem::file_size(caminho, ec) != 0 || ec) {
        return absl::NotFoundError(absl::StrCat("ler o anexo ", Quote(caminho)));
      }
    }
    std::string nome = std::filesystem::path(caminho).filename().string();
    absl::StrAppend(
        &out, "--", fronteira, "\r\nContent-Type: ", TipoPorExtensao(nome), "\r\n",
        "Content-Transfer-Encoding: base64\r\n",
        FoldedHeader("Content-Disposition", absl::StrCat("attachment; ", ParametroDeNome(nome))),
        "\r\n\r\n", Base64EmLinhas(dados.str()));
  }
  absl::StrAppend(&out, "--", fronteira, "--\r\n");
  return out;
}

}  // namespace dv::mailer
