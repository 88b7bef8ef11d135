/*
 * Turns a media reference into bytes, names media types, and rewrites a WebM/Opus recording as
 * Ogg/Opus. LoadMedia either downloads an address or hands the text to the strict base64 decoder.
 * WebmToOgg first lets LeitorWebm walk the EBML elements and collect views of the packets, then
 * packs those views into pages with Pagina, which seals each page with OggCrc. The views point
 * into the caller's WebM bytes, so that input has to stay alive until the Ogg string is built.
 */
#include "integrations/whatsapp/midia.h"

#include <array>
#include <cstdint>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "base/errors.h"
#include "base/quote.h"
#include "base/strings.h"
#include "str/strings.h"

namespace dv::waprov {
namespace {

std::string Minusculas(std::string_view s) { return absl::AsciiStrToLower(ToAbsl(s)); }

// RFC 4648 with padding; line breaks skipped.
absl::StatusOr<std::string> Base64Padrao(std::string_view texto) {
  std::string limpo;
  limpo.reserve(texto.size());
  for (char c : texto) {
    if (c != '\r' && c != '\n') limpo.push_back(c);
  }
  // Offsets in these errors count the text without its line breaks. Ten characters left over
  // report byte 8, the start of the incomplete group of four.
  if (limpo.size() % 4 != 0) {
    return Error("mídia em base64 inválida: illegal base64 data at input byte " +
                 std::to_string(limpo.size() / 4 * 4));
  }
  for (size_t i = 0; i < limpo.size(); ++i) {
    const char c = limpo[i];
    // Padding is accepted in the last two places alone. Checking the alphabet here gives the exact
    // offset of a bad character and refuses spaces, which absl's decoder would skip.
    const bool valido = absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '+' ||
                        c == '/' || (c == '=' && i + 2 >= limpo.size());
    if (!valido) {
      return Error("mídia em base64 inválida: illegal base64 data at input byte " +
                   std::to_string(i));
    }
  }
  std::string out;
  // Text such as "AB=C" passes the character check, since its "=" is second to last, and is
  // refused here instead.
  if (!absl::Base64Unescape(limpo, &out)) {
    return Error("mídia em base64 inválida: illegal base64 data at input byte 0");
  }
  return out;
}

}  // namespace

absl::StatusOr<Midia> LoadMedia(const Context& ctx, const requests::Client& http,
                                std::string_view fonte_bruta, std::string_view tipo) {
  const std::string fonte = str::TrimSpace(fonte_bruta);
  if (fonte.empty()) return Error(kMidiaNaoInformada);
  Midia m;
  m.tipo = std::string(tipo);
  if (absl::StartsWith(Minusculas(fonte), "http")) {
    requests::ClientRequest req;
    req.url = fonte;
    // What lies beyond the limit is not read: the first 32 MiB count.
    req.body_sink = [&m](std::string_view pedaco) -> absl::Status {
      // dados never grows past kMidiaMaxima, so this subtraction cannot wrap. With 10 bytes of
      // room, a 25-byte chunk adds 10 and ends the download, and so does a chunk of exactly 10.
      const size_t cabe = kMidiaMaxima - m.dados.size();
      m.dados.append(pedaco.substr(0, cabe));
      if (pedaco.size() >= cabe) return requests::ErrBodyEnough.Err();
      return absl::OkStatus();
    };
    auto r = http.Do(ctx, req);
    if (!r.ok()) return Wrap(r.status(), "erro ao baixar mídia");
    if (r->status != 200) return Errorf("erro ao baixar mídia: status %d", r->status);
    // The caller's type wins. The header is copied whole, so parameters such as "; codecs=opus"
    // stay in tipo.
    if (m.tipo.empty()) m.tipo = r->Header("Content-Type");
    return m;
  }
  std::string_view carga = fonte;
  if (absl::StartsWith(fonte, "data:")) {
    // Without a comma the whole text goes to the decoder, which refuses it because ":" is not in
    // its alphabet.
    const size_t virgula = fonte.find(',');
    if (virgula != std::string::npos) {
      carga = std::string_view(fonte).substr(virgula + 1);
      if (m.tipo.empty()) {
        // For "data:image/png;base64,AAAA" the comma is at 21, so this takes the 16 characters
        // "image/png;base64" and the next line keeps "image/png". Without a ";" the whole piece is
        // kept.
        std::string_view cabeca = std::string_view(fonte).substr(5, virgula - 5);
        m.tipo = std::string(cabeca.substr(0, cabeca.find(';')));
      }
    }
  }
  auto dados = Base64Padrao(carga);
  if (!dados.ok()) return dados.status();
  m.dados = *std::move(dados);
  return m;
}

std::string MediaType(std::string_view tipo) {
  const std::string t = Minusculas(tipo);
  // These are whole-string comparisons, so "image/png; x=1" and "image/webp" both end as
  // "document", while the prefix tests below still accept "audio/ogg; codecs=opus".
  if (t == "image/jpeg" || t == "image/jpg" || t == "image/png") return "image";
  if (t == "audio/x-m4a" || t == "audio/m4a") return "document";
  if (absl::StartsWith(t, "video/")) return "video";
  if (absl::StartsWith(t, "audio/")) return "audio";
  return "document";
}

std::string SniffMediaType(std::string_view d) {
  auto comeca = [&](std::string_view p, size_t em = 0) {
    return d.size() >= em + p.size() && d.substr(em, p.size()) == p;
  };
  if (comeca("%PDF-")) return "application/pdf";
  if (comeca("\x89PNG\r\n\x1a\n")) return "image/png";
  if (comeca("\xff\xd8\xff")) return "image/jpeg";
  if (comeca("GIF87a") || comeca("GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at offset 8.
  if (comeca("RIFF") && comeca("WEBPVP", 8)) return "image/webp";
  if (comeca("RIFF") && comeca("WAVE", 8)) return "audio/wave";
  if (comeca("OggS\0", 0)) return "application/ogg";
  if (comeca("ID3")) return "audio/mpeg";
  if (comeca("\x1a\x45\xdf\xa3")) return "video/webm";
  if (comeca("ftyp", 4)) return "video/mp4";
  if (comeca("PK\x03\x04")) return "application/zip";
  // One control byte within the first 512 makes the data binary; tab, line feed, carriage return,
  // form feed and escape are allowed. Bytes from 0x80 up count as text, and empty input ends as
  // text/plain.
  for (unsigned char c : d.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0x0c && c != 0x1b) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

// ---- WebM to Ogg ----------------------------------------------------------------

namespace {

// Entry i is the byte i carried through eight polynomial steps from the top of the register, so
// entry 1 is 0x04C11DB7 itself. The table is built once, on first use.
const std::array<uint32_t, 256>& TabelaCrc() {
  static const std::array<uint32_t, 256> t = [] {
    std::array<uint32_t, 256> out{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      out[i] = r;
    }
    return out;
  }();
  return t;
}

constexpr char kWebmInvalido[] = "áudio WebM inválido";

// The ids are written with their length marker bit, which is why Le reads ids with marcador set to
// true.
constexpr uint32_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                   kCluster = 0x1F43B675, kBlockGroup = 0xA0, kCodecID = 0x86,
                   kCodecPrivate = 0x63A2, kSimpleBlock = 0xA3, kBlock = 0xA1;

// Elements that Le enters. The others are stepped over by their size, and these alone may have a
// size that is unknown or runs past the data.
bool Conteiner(uint64_t id) {
  return id == kSegment || id == kTracks || id == kTrackEntry || id == kCluster ||
         id == kBlockGroup;
}

// An EBML variable-length integer at the start of d: its value (with the
// marker bit when `marcador`) and its width; width 0 when it cannot be read.
struct Vint {
  uint64_t valor = 0;
  size_t largura = 0;
  bool desconhecido = false;
};

// The zero bits before the first set bit give the width. As a size, 0x42 0x86 has width 2; the
// mask 0x3F leaves 0x02, and the value is 0x0286, or 646. A zero first byte is refused, which also
// guarantees that the width loop ends.
Vint LeVint(std::string_view d, bool marcador) {
  Vint v;
  if (d.empty()) return v;
  const auto primeiro = static_cast<unsigned char>(d[0]);
  if (primeiro == 0) return v;
  size_t largura = 1;
  while (!(primeiro & (0x80 >> (largura - 1)))) ++largura;
  if (d.size() < largura) return v;
  uint64_t valor = marcador ? primeiro : (primeiro & (0xFF >> largura));
  for (size_t i = 1; i < largura; ++i) valor = (valor << 8) | static_cast<unsigned char>(d[i]);
  v.valor = valor;
  v.largura = largura;
  // All value bits set means an unknown size: 0xFF has width 1 and value 127, which equals 2^7 -
  // 1.
  if (!marcador) v.desconhecido = valor == ((uint64_t{1} << (7 * largura)) - 1);
  return v;
}

struct LeitorWebm {
  std::string codec;
  std::string_view privado;
  std::vector<std::string_view> pacotes;

  // A block is the track number, two bytes of time, one byte of flags, then the packet. With track
  // byte 0x81 the flags are at index 3 and the packet starts at 4. The 0x06 bits mark several
  // frames laced together, which are not split here.
  absl::Status Pacote(std::string_view bloco) {
    const Vint trilha = LeVint(bloco, false);
    if (trilha.largura == 0) return Error(kWebmInvalido);
    if (bloco.size() < trilha.largura + 3) return Error(kWebmInvalido);
    const auto flags = static_cast<unsigned char>(bloco[trilha.largura + 2]);
    if (flags & 0x06) return Error("áudio WebM com quadros agrupados no mesmo bloco");
    pacotes.push_back(bloco.substr(trilha.largura + 3));
    return absl::OkStatus();
  }

  absl::Status Le(std::string_view d) {
    while (!d.empty()) {
      const Vint id = LeVint(d, true);
      if (id.largura == 0) return Error(kWebmInvalido);
      const Vint tamanho = LeVint(d.substr(id.largura), false);
      if (tamanho.largura == 0) return Error(kWebmInvalido);
      const size_t cabeca = id.largura + tamanho.largura;
      const size_t resta = d.size() - cabeca;
      size_t n = tamanho.valor;
      // A container without a usable size takes all the remaining bytes. A Cluster that follows is
      // then read as a child of the previous one, which works because Le does not check nesting. A
      // cut leaf element ends this level without an error, so the packets already collected are
      // kept.
      if (tamanho.desconhecido || tamanho.valor > resta) {
        if (!Conteiner(id.valor)) return absl::OkStatus();
        n = resta;
      }
      const std::string_view conteudo = d.substr(cabeca, n);
      absl::Status st;
      if (Conteiner(id.valor)) {
        st = Le(conteudo);
      } else if (id.valor == kCodecID) {
        codec = std::string(conteudo);
      } else if (id.valor == kCodecPrivate) {
        privado = conteudo;
      } else if (id.valor == kSimpleBlock || id.valor == kBlock) {
        st = Pacote(conteudo);
      }
      if (!st.ok()) return st;
      d.remove_prefix(cabeca + n);
    }
    return absl::OkStatus();
  }
};

void Poe32(std::string& s, size_t em, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[em + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Pagina(unsigned char tipo, uint64_t granulo, uint32_t sequencia,
                   const std::vector<std::string_view>& pacotes) {
  std::string lacos;
  std::string corpo;
  for (std::string_view p : pacotes) {
    // A packet is written as 255s plus a closing value below 255: 600 bytes give 255, 255, 90, and
    // 510 give 255, 255, 0. The final 0 is needed, or the packet would seem to continue.
    for (size_t n = p.size() / 255; n > 0; --n) lacos.push_back(static_cast<char>(255));
    lacos.push_back(static_cast<char>(p.size() % 255));
    corpo.append(p);
  }
  std::string pg(27, '\0');
  pg.replace(0, 4, "OggS");
  pg[5] = static_cast<char>(tipo);
  for (int i = 0; i < 8; ++i) pg[6 + i] = static_cast<char>((granulo >> (8 * i)) & 0xFF);
  Poe32(pg, 14, 1);
  Poe32(pg, 18, sequencia);
  // The count has one byte, so callers must keep a page within 255 lacing values.
  pg[26] = static_cast<char>(lacos.size());
  pg += lacos;
  pg += corpo;
  // The checksum covers the page with its own field still zero, so it has to be written last.
  Poe32(pg, 22, OggCrc(pg));
  return pg;
}

}  // namespace

uint32_t OggCrc(std::string_view dados) {
  const auto& t = TabelaCrc();
  uint32_t crc = 0;
  for (unsigned char c : dados) crc = (crc << 8) ^ t[((crc >> 24) ^ c) & 0xFF];
  return crc;
}

int64_t OpusSamples(std::string_view p) {
  if (p.empty()) return 0;
  const auto toc = static_cast<unsigned char>(p[0]);
  // The top five bits choose the frame length and the low two the frame count. Byte 0x78 gives
  // config 15 and count code 0: one frame of 960 samples, or 20 ms.
  const int config = toc >> 3;
  int64_t quadro;
  if (config < 12) {
    static constexpr int64_t kSilk[] = {480, 960, 1920, 2880};
    quadro = kSilk[config % 4];
  } else if (config < 16) {
    quadro = config % 2 == 0 ? 480 : 960;
  } else {
    static constexpr int64_t kCelt[] = {120, 240, 480, 960};
    quadro = kCelt[config % 4];
  }
  int64_t quadros = 1;
  switch (toc & 0x03) {
    case 0:
      quadros = 1;
      break;
    case 1:
    case 2:
      quadros = 2;
      break;
    default:
      // Count code 3 keeps the number of frames in the low six bits of the second byte; a packet
      // without that byte counts as one frame.
      quadros = p.size() < 2 ? 1 : (static_cast<unsigned char>(p[1]) & 0x3F);
  }
  return quadro * quadros;
}

absl::StatusOr<std::string> WebmToOgg(std::string_view webm) {
  LeitorWebm leitor;
  if (auto st = leitor.Le(webm); !st.ok()) return st;
  if (leitor.codec != "A_OPUS") {
    return Errorf("áudio WebM em %s: só Opus pode virar mensagem de voz", Quote(leitor.codec));
  }
  if (leitor.privado.size() < 8 || !absl::StartsWith(ToAbsl(leitor.privado), "OpusHead")) {
    return Error("áudio WebM sem o cabeçalho Opus");
  }
  if (leitor.pacotes.empty()) return Error("áudio WebM sem som gravado");
  for (std::string_view p : leitor.pacotes) {
    // One page holds 255 lacing values: a packet this long has no Ogg form.
    if (p.size() / 255 + 1 > 255) return Error("áudio WebM com quadro grande demais");
  }
  // The name is followed by two zero 32-bit lengths: an empty vendor string and no comments.
  static constexpr char kTags[16] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
                                     0,   0,   0,   0,   0,   0,   0,   0};
  std::string out = Pagina(0x02, 0, 0, {leitor.privado});
  out += Pagina(0, 0, 1, {std::string_view(kTags, sizeof kTags)});
  uint32_t sequencia = 2;
  uint64_t amostras = 0;
  size_t lacos = 0;
  std::vector<std::string_view> pagina;
  for (std::string_view p : leitor.pacotes) {
    const size_t precisa = p.size() / 255 + 1;
    // The page is closed before this packet's samples are added, so its granule covers just the
    // packets it holds. The largest accepted packet, 65024 bytes, needs 255 values and fills a
    // page alone.
    if (!pagina.empty() && lacos + precisa > 255) {
      out += Pagina(0, amostras, sequencia++, pagina);
      pagina.clear();
      lacos = 0;
    }
    pagina.push_back(p);
    lacos += precisa;
    amostras += static_cast<uint64_t>(OpusSamples(p));
  }
  // Flag 0x04 ends the stream. pagina cannot be empty here, because a packet is pushed after every
  // flush.
  out += Pagina(0x04, amostras, sequencia, pagina);
  return out;
}

}  // namespace dv::waprov
