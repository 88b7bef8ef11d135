#include "mailer/mail.h"

#include <openssl/rand.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/quote.h"
#include "file/files.h"
#include "str/strings.h"

namespace dv::mailer {
namespace {

constexpr size_t kLinhaQp = 76;
constexpr size_t kBytesPorPalavra = 45;  // 60 base64 characters per encoded word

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

// Cuts after whole UTF-8 characters, at most `max` bytes.
size_t CorteUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return s.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n == 0 ? max : n;
}

std::string PalavrasCodificadas(std::string_view s) {
  std::vector<std::string> palavras;
  while (!s.empty()) {
    size_t n = CorteUtf8(s, kBytesPorPalavra);
    palavras.push_back(absl::StrCat("=?UTF-8?B?", file::EncodeBase64(s.substr(0, n)), "?="));
    s.remove_prefix(n);
  }
  return absl::StrJoin(palavras, "\r\n ");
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

// A file name inside a quoted parameter: no quote, backslash or line break.
std::string NomeDeArquivo(std::string_view nome) {
  std::string limpo;
  for (char c : nome)
    limpo.push_back(c == '"' || c == '\\' || c == '\r' || c == '\n' || c == '\0' ? '_' : c);
  return SoAscii(limpo) ? limpo : PalavrasCodificadas(limpo);
}

std::string Dominio(std::string_view endereco) {
  size_t arroba = endereco.rfind('@');
  if (arroba == std::string_view::npos || arroba + 1 >= endereco.size()) return "localhost";
  return std::string(endereco.substr(arroba + 1));
}

std::string DeCampo(const MailObj& m) {
  std::string nome = HeaderValue(str::TrimSpace(m.sender_name));
  if (nome.empty()) return m.sender_address;
  if (SoAscii(m.sender_name)) {
    std::string aspas = "\"";
    for (char c : nome) {
      if (c == '"' || c == '\\') aspas.push_back('\\');
      aspas.push_back(c);
    }
    nome = aspas + "\"";
  }
  return absl::StrCat(nome, " <", m.sender_address, ">");
}

std::string Enderecos(const std::vector<MailAddress>& lista) {
  std::vector<std::string> e;
  for (const auto& a : lista) e.push_back(a.Email);
  return absl::StrJoin(e, ", ");
}

}  // namespace

MailObj::~MailObj() { RemoveTempFolders(); }

MailObj::MailObj(MailObj&& o) noexcept { *this = std::move(o); }

MailObj& MailObj::operator=(MailObj&& o) noexcept {
  if (this == &o) return *this;
  RemoveTempFolders();
  subject = std::move(o.subject);
  sender_name = std::move(o.sender_name);
  sender_address = std::move(o.sender_address);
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

std::string HeaderValue(std::string_view value) {
  std::string limpo(value);
  for (char& c : limpo) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return SoAscii(limpo) ? limpo : PalavrasCodificadas(limpo);
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string linha;
  auto fecha = [&](bool quebra_real) {
    // A blank at the end of a line would be lost on the way.
    if (!linha.empty() && (linha.back() == ' ' || linha.back() == '\t')) {
      char c = linha.back();
      linha.pop_back();
      absl::StrAppend(&linha, "=", std::string(1, kHex[c >> 4]), std::string(1, kHex[c & 15]));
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

  // The composer's headers first; the mail's own replace them by name.
  std::map<std::string, std::string> cabecalhos;
  std::vector<std::string> ordem;
  auto poe = [&](const std::string& nome, std::string valor) {
    if (cabecalhos.find(nome) == cabecalhos.end()) ordem.push_back(nome);
    cabecalhos[nome] = std::move(valor);
  };
  poe("From", DeCampo(mail));
  if (!mail.to.empty()) poe("To", Enderecos(mail.to));
  if (!mail.cc.empty()) poe("Cc", Enderecos(mail.cc));
  poe("Subject", HeaderValue(mail.subject));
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
    // The composer writes the body's own structure.
    if (nome == "Content-Transfer-Encoding" || nome == "Mime-Version" || nome == "Bcc") continue;
    poe(nome, HeaderValue(valor));
  }

  const std::string tipo_do_corpo =
      absl::StrCat(texto_puro ? "text/plain" : "text/html", "; charset=UTF-8");
  std::string corpo = absl::StrCat("Content-Type: ", tipo_do_corpo,
                                   "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                                   QuotedPrintable(mail.body));

  std::string out;
  for (const auto& nome : ordem) absl::StrAppend(&out, nome, ": ", cabecalhos[nome], "\r\n");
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
    absl::StrAppend(&out, "--", fronteira, "\r\nContent-Type: ", TipoPorExtensao(nome), "\r\n",
                    "Content-Transfer-Encoding: base64\r\n",
                    "Content-Disposition: attachment; filename=\"", NomeDeArquivo(nome),
                    "\"\r\n\r\n", Base64EmLinhas(dados.str()));
  }
  absl::StrAppend(&out, "--", fronteira, "--\r\n");
  return out;
}

}  // namespace dv::mailer
