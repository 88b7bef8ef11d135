/*
 * Decodes PNG, JPEG, GIF and WebP into one pixel form, 8-bit RGBA with premultiplied alpha, and
 * encodes it back to PNG or JPEG. The format is chosen from the leading bytes, and the size is
 * checked before the pixel buffer is allocated. Trimming joins both halves: decode, find the box
 * of visible pixels, copy it and encode again. The C libraries for JPEG and for PNG writing report
 * errors by longjmp, so those functions declare their C++ objects before setjmp and release the
 * library state in the branch it returns to.
 */
#include "file/imagem.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"

namespace dv::file {
namespace {

absl::Status Invalida(std::string_view formato, std::string_view motivo) {
  return absl::InvalidArgumentError(
      absl::StrCat("imagem ", ToAbsl(formato), " inválida: ", ToAbsl(motivo)));
}

// Takes 64-bit sides so that the product cannot wrap for the sizes these formats can state. The
// decoders call it on the header's numbers, before memory is reserved for them.
absl::Status ChecaPixels(int64_t largura, int64_t altura) {
  if (largura <= 0 || altura <= 0) return absl::InvalidArgumentError("imagem sem pixels");
  if (largura * altura > kImagemMaxPixels)
    return absl::InvalidArgumentError(
        absl::StrFormat("imagem de %dx%d pixels passa do limite de %d megapixels", largura, altura,
                        kImagemMaxPixels / 1'000'000));
  return absl::OkStatus();
}

// Straight alpha to premultiplied, rounded as 16-bit colour arithmetic does.
uint8_t Pre(uint8_t c, uint8_t a) { return static_cast<uint8_t>(((c * 257u * a) / 255u) >> 8); }

// With alpha 255 the formula returns the colour unchanged, so opaque pixels are skipped. For
// colour 200 and alpha 128, 200 * 257 * 128 / 255 is 25800, and its high byte is 100.
void Premultiplica(std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const uint8_t a = rgba[i + 3];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) rgba[i + k] = Pre(rgba[i + k], a);
  }
}

Imagem Nova(int largura, int altura, std::string formato) {
  Imagem img;
  img.largura = largura;
  img.altura = altura;
  img.formato = std::move(formato);
  // Zeros mean transparent black, which the GIF reader relies on for pixels it skips. The size_t
  // factors keep the product out of int.
  img.rgba.assign(size_t(largura) * size_t(altura) * 4, 0);
  return img;
}

// ---- PNG ----

absl::StatusOr<Imagem> LePng(std::string_view bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  // libpng's simplified reader wants the struct zeroed and the version set before the first call.
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return Invalida("PNG", png.message);
  if (auto st = ChecaPixels(png.width, png.height); !st.ok()) {
    // A successful begin holds memory that finish would release; leaving between the two calls
    // needs this free.
    png_image_free(&png);
    return st;
  }
  // Asks libpng to convert palette, grey and 16-bit images to the same 8-bit RGBA layout; it must
  // be set before finish, which fills the buffer by it.
  png.format = PNG_FORMAT_RGBA;
  Imagem img = Nova(int(png.width), int(png.height), "png");
  if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr))
    return Invalida("PNG", png.message);
  Premultiplica(img.rgba);
  return img;
}

// ---- JPEG ----

struct ErroJpeg {
  // Must stay the first member: libjpeg knows the address of this part only, and SaiJpeg casts it
  // back to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf volta;
  char mensagem[JMSG_LENGTH_MAX];
};

// libjpeg expects error_exit not to return, so this stores the message and jumps to the setjmp of
// the function that is running.
void SaiJpeg(j_common_ptr c) {
  auto* e = reinterpret_cast<ErroJpeg*>(c->err);
  (*c->err->format_message)(c, e->mensagem);
  std::longjmp(e->volta, 1);
}

// Replaces the default output, which would print warnings to stderr.
void CalaJpeg(j_common_ptr) {}

absl::StatusOr<Imagem> LeJpeg(std::string_view bytes) {
  // Everything with a destructor lives before setjmp: a failure jumps back here.
  Imagem img;
  std::vector<uint8_t> linha;
  absl::Status st;
  jpeg_decompress_struct c;
  ErroJpeg erro;
  c.err = jpeg_std_error(&erro.mgr);
  erro.mgr.error_exit = SaiJpeg;
  erro.mgr.output_message = CalaJpeg;
  erro.mensagem[0] = '\0';
  // Zero on the direct call; a libjpeg error comes back here with 1 and the message already
  // formatted.
  if (setjmp(erro.volta)) {
    jpeg_destroy_decompress(&c);
    return Invalida("JPEG", erro.mensagem);
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  st = ChecaPixels(c.image_width, c.image_height);
  if (!st.ok()) {
    jpeg_destroy_decompress(&c);
    return st;
  }
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so those images are read as CMYK
  // and converted below.
  const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  img = Nova(int(c.output_width), int(c.output_height), "jpeg");
  linha.resize(size_t(c.output_width) * 4);
  while (c.output_scanline < c.output_height) {
    uint8_t* destino = &img.rgba[size_t(c.output_scanline) * c.output_width * 4];
    // RGB lines are decoded straight into the picture; CMYK lines go through the spare buffer. The
    // read advances output_scanline, which ends the loop.
    JSAMPROW linhas[1] = {cmyk ? linha.data() : destino};
    jpeg_read_scanlines(&c, linhas, 1);
    if (!cmyk) continue;
    // Adobe writes CMYK inverted.
    for (size_t x = 0; x < c.output_width; ++x) {
      unsigned ci = linha[x * 4], m = linha[x * 4 + 1], y = linha[x * 4 + 2], k = linha[x * 4 + 3];
      // Inverted samples have 255 for no ink, so ink times black is already the RGB value: 200
      // with black 128 gives 100. Files without the Adobe marker are turned to that form first.
      if (!c.saw_Adobe_marker) ci = 255 - ci, m = 255 - m, y = 255 - y, k = 255 - k;
      destino[x * 4] = static_cast<uint8_t>(ci * k / 255);
      destino[x * 4 + 1] = static_cast<uint8_t>(m * k / 255);
      destino[x * 4 + 2] = static_cast<uint8_t>(y * k / 255);
      destino[x * 4 + 3] = 255;
    }
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return img;
}

// ---- GIF ----

struct Leitura {
  std::string_view resto;
};

// Copies at most what is left and shortens the rest; at the end of the data it returns fewer bytes
// than asked, which giflib takes as a read failure.
int LeGifBytes(GifFileType* gif, GifByteType* buf, int n) {
  auto* l = static_cast<Leitura*>(gif->UserData);
  const size_t k = std::min(l->resto.size(), static_cast<size_t>(n));
  std::memcpy(buf, l->resto.data(), k);
  l->resto.remove_prefix(k);
  return static_cast<int>(k);
}

// Lets unique_ptr close the decoder on the many early returns.
struct FechaGif {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

// The first frame, over its own rectangle.
absl::StatusOr<Imagem> LeGif(std::string_view bytes) {
  Leitura leitura{bytes};
  int erro = 0;
  std::unique_ptr<GifFileType, FechaGif> gif(DGifOpen(&leitura, LeGifBytes, &erro));
  if (!gif) return Invalida("GIF", GifErrorString(erro));
  if (auto st = ChecaPixels(gif->SWidth, gif->SHeight); !st.ok()) return st;
  // -1 matches no colour index, so without a transparent colour no pixel is skipped.
  int transparente = -1;
  for (;;) {
    GifRecordType tipo;
    if (DGifGetRecordType(gif.get(), &tipo) == GIF_ERROR)
      return Invalida("GIF", GifErrorString(gif->Error));
    if (tipo == TERMINATE_RECORD_TYPE) return Invalida("GIF", "sem quadros");
    if (tipo == EXTENSION_RECORD_TYPE) {
      int codigo = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &codigo, &ext) == GIF_ERROR)
        return Invalida("GIF", GifErrorString(gif->Error));
      // ext[0] is the block's length, bit 0 of ext[1] says that a transparent colour exists, and
      // ext[4] is its index. The block comes before its image, so the index is kept for the frame
      // read later.
      if (codigo == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1))
        transparente = ext[4];
      // The remaining sub-blocks have to be read, or the next record would start in the middle of
      // this one.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR)
          return Invalida("GIF", GifErrorString(gif->Error));
      }
      continue;
    }
    if (tipo != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
      return Invalida("GIF", GifErrorString(gif->Error));
    const GifImageDesc& d = gif->Image;
    // A frame inside the screen cannot have more pixels than the screen, whose size was checked
    // above, so the frame needs no check of its own.
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 ||
        d.Left + d.Width > gif->SWidth || d.Top + d.Height > gif->SHeight)
      return Invalida("GIF", "quadro fora da tela");
    // The frame's own table goes before the table of the whole file.
    const ColorMapObject* cores = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!cores) return Invalida("GIF", "sem tabela de cores");
    Imagem img = Nova(d.Width, d.Height, "gif");
    std::vector<GifPixelType> linha(static_cast<size_t>(d.Width));
    std::vector<int> ordem;
    if (d.Interlace) {
      // Interlaced lines are stored in four passes. With height 10 they arrive as 0, 8, then 4,
      // then 2, 6, then 1, 3, 5, 7, 9; ordem maps each arrival to its place.
      for (auto [inicio, passo] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = inicio; y < d.Height; y += passo) ordem.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) ordem.push_back(y);
    }
    for (int y : ordem) {
      if (DGifGetLine(gif.get(), linha.data(), d.Width) == GIF_ERROR)
        return Invalida("GIF", GifErrorString(gif->Error));
      uint8_t* px = &img.rgba[size_t(y) * size_t(d.Width) * 4];
      for (int x = 0; x < d.Width; ++x, px += 4) {
        const int i = linha[size_t(x)];
        // Tested before the table bound, so a transparent index beyond the table is accepted.
        if (i == transparente) continue;  // stays transparent black
        if (i >= cores->ColorCount) return Invalida("GIF", "índice de cor fora da tabela");
        const GifColorType& cor = cores->Colors[i];
        px[0] = cor.Red, px[1] = cor.Green, px[2] = cor.Blue, px[3] = 255;
      }
    }
    return img;
  }
}

// ---- WebP ----

absl::StatusOr<Imagem> LeWebp(std::string_view bytes) {
  const auto* dados = reinterpret_cast<const uint8_t*>(bytes.data());
  int largura = 0, altura = 0;
  if (!WebPGetInfo(dados, bytes.size(), &largura, &altura))
    return Invalida("WebP", "cabeçalho ilegível");
  if (auto st = ChecaPixels(largura, altura); !st.ok()) return st;
  Imagem img = Nova(largura, altura, "webp");
  // The last argument is the bytes per line, four per pixel with no gap. WebP gives straight
  // alpha, hence the step after it.
  if (!WebPDecodeRGBAInto(dados, bytes.size(), img.rgba.data(), img.rgba.size(), largura * 4))
    return Invalida("WebP", "dados ilegíveis");
  Premultiplica(img.rgba);
  return img;
}

// ---- encoders ----

struct ErroPng {
  std::jmp_buf volta;
  std::string mensagem;
};

// libpng's error handler must not return either; the message is copied before the jump because the
// caller reports it afterwards.
void SaiPng(png_structp p, png_const_charp msg) {
  auto* e = static_cast<ErroPng*>(png_get_error_ptr(p));
  e->mensagem = msg ? msg : "";
  std::longjmp(e->volta, 1);
}

void CalaPng(png_structp, png_const_charp) {}

void EscrevePng(png_structp p, png_bytep dados, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(dados), n);
}

// Flushing has nothing to do, since the output goes straight into a string.
void NadaPng(png_structp) {}

// Decides whether the PNG can drop its alpha channel; one pixel below 255 keeps it for the whole
// picture.
bool Opaca(const Imagem& img) {
  for (size_t i = 3; i < img.rgba.size(); i += 4)
    if (img.rgba[i] != 255) return false;
  return true;
}

// Premultiplied to straight alpha, as 16-bit colour arithmetic does.
uint8_t Straight(uint8_t c, uint8_t a) {
  // Avoids dividing by zero; a fully transparent pixel has no colour left to recover. Otherwise
  // colour must not exceed alpha, or the result would not fit in a byte. Colour 100 with alpha 128
  // gives 199, one less than the 200 that Pre turned into 100.
  if (a == 0) return 0;
  return static_cast<uint8_t>(((c * 257u * 0xFFFFu) / (a * 257u)) >> 8);
}

}  // namespace

// White in premultiplied form equals the alpha, so the limit shrinks with it: 240 for an opaque
// pixel, 120 for alpha 128. A pixel counts when its darkest channel is at or below the limit;
// alpha under 16 counts as empty.
bool PixelDeConteudo(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return a >= 16 && std::min({r, g, b}) <= a * 240 / 255;
}

// Picks the reader by signature, not by file name or declared type. For WebP, bytes 4 to 7 hold a
// length and are left out of the comparison.
absl::StatusOr<Imagem> DecodeImage(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return LePng(bytes);
  if (bytes.starts_with("\xFF\xD8")) return LeJpeg(bytes);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return LeGif(bytes);
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return LeWebp(bytes);
  return absl::InvalidArgumentError("formato de imagem desconhecido");
}

absl::StatusOr<std::string> EncodePng(const Imagem& img) {
  std::string out;
  std::vector<uint8_t> linha;
  const bool opaca = Opaca(img);
  ErroPng erro;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &erro, SaiPng, CalaPng);
  if (!p) return absl::InternalError("libpng não iniciou");
  png_infop info = png_create_info_struct(p);
  if (setjmp(erro.volta)) {
    png_destroy_write_struct(&p, &info);
    return absl::InternalError(absl::StrCat("falha ao gravar PNG: ", erro.mensagem));
  }
  png_set_write_fn(p, &out, EscrevePng, NadaPng);
  // Trades a larger file for faster writing.
  png_set_compression_level(p, Z_BEST_SPEED);
  png_set_IHDR(p, info, png_uint_32(img.largura), png_uint_32(img.altura), 8,
               opaca ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  const int canais = opaca ? 3 : 4;
  linha.resize(size_t(img.largura) * canais);
  for (int y = 0; y < img.altura; ++y) {
    const uint8_t* px = &img.rgba[size_t(y) * size_t(img.largura) * 4];
    for (int x = 0; x < img.largura; ++x, px += 4) {
      uint8_t* o = &linha[size_t(x) * canais];
      const uint8_t a = px[3];
      // PNG stores straight alpha, so the premultiplied colours are divided back; opaque pixels
      // are the same in both forms and are copied.
      for (int k = 0; k < 3; ++k) o[k] = opaca ? px[k] : Straight(px[k], a);
      if (!opaca) o[3] = a;
    }
    png_write_row(p, linha.data());
  }
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

absl::StatusOr<std::string> EncodeJpeg(const Imagem& img, int qualidade) {
  std::string out;
  // Starts null so that libjpeg allocates the output itself; the memory then belongs to this
  // function, which frees it on both ways out.
  unsigned char* buf = nullptr;
  unsigned long tamanho = 0;
  jpeg_compress_struct c;
  ErroJpeg erro;
  c.err = jpeg_std_error(&erro.mgr);
  erro.mgr.error_exit = SaiJpeg;
  erro.mgr.output_message = CalaJpeg;
  if (setjmp(erro.volta)) {
    jpeg_destroy_compress(&c);
    std::free(buf);
    return absl::InternalError(absl::StrCat("falha ao gravar JPEG: ", erro.mensagem));
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buf, &tamanho);
  c.image_width = JDIMENSION(img.largura);
  c.image_height = JDIMENSION(img.altura);
  c.input_components = 4;
  // The fourth byte is ignored. As colours are premultiplied, transparent parts come out as if
  // laid over black.
  c.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, qualidade, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW linha[1] = {
        const_cast<uint8_t*>(&img.rgba[size_t(c.next_scanline) * size_t(img.largura) * 4])};
    jpeg_write_scanlines(&c, linha, 1);
  }
  jpeg_finish_compress(&c);
  // Must follow finish, which writes the last bytes and sets the final address and length.
  out.assign(reinterpret_cast<const char*>(buf), tamanho);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

absl::StatusOr<std::string> TrimImageBorder(std::string_view bytes) {
  auto img = DecodeImage(bytes);
  if (!img.ok()) return img.status();
  const int w = img->largura, h = img->altura;
  // The box starts inside out, so the first content pixel sets all four sides and x1 still at -1
  // means that none was found.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* px = &img->rgba[size_t(y) * size_t(w) * 4];
    for (int x = 0; x < w; ++x, px += 4) {
      if (!PixelDeConteudo(px[0], px[1], px[2], px[3])) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // With no content, or content reaching all four edges, the input goes back byte for byte and no
  // quality is lost to a new encoding.
  if (x1 < 0 || (x0 == 0 && y0 == 0 && x1 == w - 1 && y1 == h - 1)) return std::string(bytes);
  // Both ends of the box belong to it, hence the + 1: columns 2 to 5 make a width of 4.
  Imagem recorte = Nova(x1 - x0 + 1, y1 - y0 + 1, img->formato);
  const size_t largura = size_t(recorte.largura) * 4;
  for (int y = 0; y < recorte.altura; ++y)
    std::memcpy(&recorte.rgba[size_t(y) * largura],
                &img->rgba[(size_t(y + y0) * size_t(w) + size_t(x0)) * 4], largura);
  // JPEG stays JPEG; GIF and WebP come out as PNG, which keeps their transparency.
  if (img->formato == "jpeg") return EncodeJpeg(recorte, 90);
  return EncodePng(recorte);
}

}  // namespace dv::file
