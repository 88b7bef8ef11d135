// Media for sending: the bytes of a file reference (an http(s) address, a
// data: address or base64 text), the WhatsApp kind of a media type, and a
// browser's WebM/Opus recording rewritten as the Ogg/Opus stream of a voice
// note.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/context.h"
#include "requests/client.h"

namespace dv::waprov {

inline constexpr char kMidiaNaoInformada[] = "arquivo da mídia não informado";
// A download by link stops here (and after the client's time-out).
inline constexpr size_t kMidiaMaxima = 32 << 20;
inline constexpr absl::Duration kTempoDaMidia = absl::Seconds(60);

struct Midia {
  std::string dados;
  std::string tipo;  // the given one, else the source's, else empty
};

// An http(s) source is fetched with `http` (status 200 only, 32 MiB at
// most); a data: address or base64 text is decoded.
absl::StatusOr<Midia> LoadMedia(const Context& ctx, const requests::Client& http,
                                std::string_view fonte, std::string_view tipo);

// "image", "video", "audio" or "document" of a media type (lower-cased, not
// trimmed, parameters kept).
std::string MediaType(std::string_view tipo);

// The type of bytes by their first bytes (the WHATWG sniffing patterns for
// images, audio, video and documents; text or binary otherwise).
std::string SniffMediaType(std::string_view dados);

// The Opus packets of a WebM file as an Ogg/Opus stream (serial 1: the
// OpusHead page, the OpusTags page, then the audio with granules from each
// packet's TOC byte).
absl::StatusOr<std::string> WebmToOgg(std::string_view webm);

// Samples at 48 kHz of one Opus packet, from its TOC byte.
int64_t OpusSamples(std::string_view pacote);
// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, no reflection).
uint32_t OggCrc(std::string_view dados);

}  // namespace dv::waprov
