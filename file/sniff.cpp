// Media-type sniffing after the WHATWG MIME Sniffing rules, in the order and
// with the signatures browsers use for resources without a declared type.
#include <cstring>
#include <string>
#include <string_view>

#include "file/files.h"

namespace dv::file {
namespace {

bool IsWs(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// Markup whose name is matched case-insensitively after leading white space,
// followed by a blank or ">".
bool HtmlSig(std::string_view data, std::string_view sig) {
  size_t i = 0;
  while (i < data.size() && IsWs(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  // The extra byte is the terminator checked at the end: data that stops right after the tag name
  // does not match.
  if (data.size() < sig.size() + 1) return false;
  for (size_t k = 0; k < sig.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(data[k]);
    unsigned char s = static_cast<unsigned char>(sig[k]);
    // Clearing bit 0x20 turns a lower-case letter into its capital: d is 0x64 and becomes 0x44, D.
    // It is done only where the signature has a letter, so <, ! and digits must match exactly.
    // Signatures must therefore be written in capitals.
    if (s >= 'A' && s <= 'Z') b &= 0xDF;
    if (b != s) return false;
  }
  // Without this check "<B" would also match "<BODY" and "<abbr" would pass for "<A".
  return IsTagTerminator(static_cast<unsigned char>(data[sig.size()]));
}

bool Prefix(std::string_view data, std::string_view sig) {
  return data.size() >= sig.size() && data.substr(0, sig.size()) == sig;
}

// Pattern with a mask: bytes where mask is 0xFF must match exactly.
bool Masked(std::string_view data, std::string_view pat, std::string_view mask, bool skip_ws) {
  if (skip_ws) {
    size_t i = 0;
    while (i < data.size() && IsWs(static_cast<unsigned char>(data[i]))) ++i;
    data.remove_prefix(i);
  }
  if (data.size() < pat.size()) return false;
  for (size_t k = 0; k < pat.size(); ++k) {
    // The mask is applied to the data only, so the pattern must hold zero wherever the mask does,
    // or it could never match. The mask must be at least as long as the pattern.
    if ((static_cast<unsigned char>(data[k]) & static_cast<unsigned char>(mask[k])) !=
        static_cast<unsigned char>(pat[k])) {
      return false;
    }
  }
  return true;
}

bool Mp4(std::string_view data) {
  if (data.size() < 12) return false;
  // The file starts with a box whose length is a big-endian number in its first four bytes: 00 00
  // 00 18 is 24.
  uint32_t box = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                 (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  // The caller passes at most 512 bytes, so a first box longer than that is refused too.
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each, from offset 8 to the end of the box. With a box of 24 the offsets
  // tried are 8, 16 and 20. Three letters are compared, so mp41 and mp42 both match. A box length
  // of 0 tries none and gives false.
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the version number
    if (st + 3 <= data.size() && data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool LooksBinary(std::string_view data) {
  for (unsigned char b : data) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) may occur in text, and so may
    // bytes from 0x80 up, which lets accented text in UTF-8 or Latin-1 through.
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return true;
  }
  return false;
}

}  // namespace

// The first signature that matches decides, so the order of the checks is part of the result.
// Empty data matches none and holds no control byte, so it ends as text/plain.
std::string SniffMediaType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (auto sig : kHtml) {
    if (HtmlSig(data, sig)) return "text/html; charset=utf-8";
  }
  // Leading white space is skipped as for HTML, but the letters must be in lower case.
  if (Masked(data, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true)) return "text/xml; charset=utf-8";
  if (Prefix(data, "%PDF-")) return "application/pdf";
  if (Prefix(data, "%!PS-Adobe-")) return "application/postscript";
  using namespace std::string_view_literals;
  if (Prefix(data, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (Prefix(data, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  // The HTML check above does not skip a byte-order mark, so a page that starts with one is
  // reported as plain text.
  if (Prefix(data, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";
  // The sv suffix keeps the zero bytes. Converted from a plain literal, this signature would end
  // at its first zero and be empty, and Prefix accepts any data for an empty signature.
  if (Prefix(data, "\x00\x00\x01\x00"sv) || Prefix(data, "\x00\x00\x02\x00"sv))
    return "image/x-icon";
  if (Prefix(data, "BM")) return "image/bmp";
  if (Prefix(data, "GIF87a") || Prefix(data, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the length of the RIFF data, which varies, so the mask blanks them; the name
  // after them tells WebP, AVI and WAVE apart.
  if (Masked(data, "RIFF\x00\x00\x00\x00WEBPVP"sv,
             "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false))
    return "image/webp";
  if (Prefix(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (Prefix(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (Masked(data,
             "FORM\x00\x00\x00\x00"
             "AIFF"sv,
             "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false))
    return "audio/aiff";
  if (Prefix(data, "ID3")) return "audio/mpeg";
  if (Prefix(data, "OggS\x00"sv)) return "application/ogg";
  if (Prefix(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (Masked(data,
             "RIFF\x00\x00\x00\x00"
             "AVI "sv,
             "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false))
    return "video/avi";
  if (Masked(data, "RIFF\x00\x00\x00\x00WAVE"sv,
             "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false))
    return "audio/wave";
  if (Mp4(data)) return "video/mp4";
  if (Prefix(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (Prefix(data, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (Prefix(data, "OTTO")) return "font/otf";
  if (Prefix(data, "ttcf")) return "font/collection";
  if (Prefix(data, "wOFF")) return "font/woff";
  if (Prefix(data, "wOF2")) return "font/woff2";
  if (Prefix(data, "\x1F\x8B\x08"sv)) return "application/x-gzip";
  // An XLSX workbook is a ZIP archive and gets this type as well, since nothing here looks inside.
  if (Prefix(data, "PK\x03\x04"sv)) return "application/zip";
  if (Prefix(data, "Rar!\x1A\x07\x00"sv) || Prefix(data, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";
  if (Prefix(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";
  if (!LooksBinary(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace dv::file
