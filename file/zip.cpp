/*
 * Unpacks and builds ZIP archives in memory, with libzip handling the format and its errors turned
 * into absl statuses. Reading goes from base64 text to bytes, to an opened archive, to a check of
 * the entry count, then to each entry in index order under a cap that shrinks as the total grows.
 * Writing gathers entries in a libzip archive laid over a memory source; closing it fills that
 * source, whose bytes are read out and patched to clear the dates. The reader borrows its bytes,
 * so they must outlive it, while the writer copies what it is handed.
 */
#include "file/zip.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "file/files.h"

namespace dv::file {
namespace {

// The status copies the message before zip_error_fini, which may free that text. The error object
// is finished on return, so callers must not finalise it again.
absl::Status ErroZip(zip_error_t* e) {
  absl::Status st = absl::InvalidArgumentError(zip_error_strerror(e));
  zip_error_fini(e);
  return st;
}

// Matches std::malloc: libzip releases a buffer it owns with free, so memory from new would not
// do.
struct LiberaMalloc {
  void operator()(void* p) const { std::free(p); }
};

// Reads the last error kept inside the handle, so call it before z is used again or discarded.
absl::Status ErroDoArquivo(zip_t* z) { return absl::InvalidArgumentError(zip_strerror(z)); }

// Little-endian read from the highest byte down: bytes 34 12 with n = 2 give 0x12, then 0x1234.
// There is no bounds check here, so b must hold n bytes from i, and n may be at most 8.
uint64_t Le(std::string_view b, size_t i, int n) {
  uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<uint8_t>(b[i + size_t(k)]);
  return v;
}

// The length test must come first, because substr throws when i lies past the end.
bool Assinatura(std::string_view b, size_t i, std::string_view sig) {
  return i + sig.size() <= b.size() && b.substr(i, sig.size()) == sig;
}

// The library stores a modification time of its own (its earliest is 1980);
// entries here carry none, so their DOS date and time fields are zeroed in the
// central directory and in each local header.
absl::Status ZeraDatas(std::string& zip) {
  const auto falha = [] {
    return absl::InternalError("arquivo ZIP gravado sem diretório central");
  };
  if (zip.size() < 22) return falha();
  // Searched from the back: the end record closes the archive, and entry data before it could hold
  // the same four bytes.
  size_t fim = zip.rfind(std::string_view("PK\x05\x06", 4));
  if (fim == std::string::npos || fim + 22 > zip.size()) return falha();
  uint64_t entradas = Le(zip, fim + 10, 2), inicio = Le(zip, fim + 16, 4);
  // All ones means the value did not fit and the real one is in the Zip64 end record. The 20 bytes
  // just before the end record are its locator, with that record's offset at byte 8.
  if (entradas == 0xFFFF || inicio == 0xFFFFFFFF) {
    if (fim < 20 || !Assinatura(zip, fim - 20, std::string_view("PK\x06\x07", 4))) return falha();
    const uint64_t z64 = Le(zip, fim - 20 + 8, 8);
    if (z64 + 56 > zip.size() || !Assinatura(zip, z64, std::string_view("PK\x06\x06", 4)))
      return falha();
    entradas = Le(zip, z64 + 32, 8);
    inicio = Le(zip, z64 + 48, 8);
  }
  size_t i = inicio;
  for (uint64_t n = 0; n < entradas; ++n) {
    if (i + 46 > zip.size() || !Assinatura(zip, i, std::string_view("PK\x01\x02", 4)))
      return falha();
    // Time and date are adjacent two-byte fields, so one four-byte write clears both.
    std::memset(&zip[i + 12], 0, 4);
    const size_t nome = Le(zip, i + 28, 2), extra = Le(zip, i + 30, 2),
                 comentario = Le(zip, i + 32, 2);
    uint64_t local = Le(zip, i + 42, 4);
    if (local == 0xFFFFFFFF) {
      // The offset then rides in the Zip64 extra field, after the sizes that overflowed.
      size_t e = i + 46 + nome;
      const size_t fimExtra = e + extra;
      while (e + 4 <= fimExtra && fimExtra <= zip.size()) {
        const size_t id = Le(zip, e, 2), tam = Le(zip, e + 2, 2);
        if (id == 1) {
          size_t pos = e + 4;
          // The Zip64 field holds just the values that overflowed, in a fixed order: unpacked
          // size, packed size, offset. With both sizes present the offset is at e + 20, with
          // neither at e + 4.
          if (Le(zip, i + 24, 4) == 0xFFFFFFFF) pos += 8;
          if (Le(zip, i + 20, 4) == 0xFFFFFFFF) pos += 8;
          if (pos + 8 <= e + 4 + tam) local = Le(zip, pos, 8);
          break;
        }
        e += 4 + tam;
      }
    }
    if (local + 30 > zip.size() || !Assinatura(zip, local, std::string_view("PK\x03\x04", 4)))
      return falha();
    std::memset(&zip[local + 10], 0, 4);
    // A central header is 46 fixed bytes plus three variable parts; an 11-byte name with no extra
    // field or comment moves i by 57.
    i += 46 + nome + extra + comentario;
  }
  return absl::OkStatus();
}

}  // namespace

void ZipLeitor::Fecha::operator()(zip* z) const { zip_discard(z); }

absl::StatusOr<ZipLeitor> ZipLeitor::Abre(std::string_view bytes) {
  zip_error_t e;
  // The library takes no bytes at all for an empty archive; an upload is no archive.
  if (bytes.empty()) {
    zip_error_init_with_code(&e, ZIP_ER_NOZIP);
    return ErroZip(&e);
  }
  zip_error_init(&e);
  zip_source_t* fonte = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (!fonte) return ErroZip(&e);
  zip_t* z = zip_open_from_source(fonte, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  if (!z) {
    // A successful open hands the source to the archive; after a failed one it still has to be
    // freed here.
    zip_source_free(fonte);
    return ErroZip(&e);
  }
  zip_error_fini(&e);
  return ZipLeitor(z);
}

int64_t ZipLeitor::Entradas() const { return zip_get_num_entries(zip_.get(), 0); }

std::string ZipLeitor::Nome(int64_t indice) const {
  const char* nome = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(indice), ZIP_FL_ENC_GUESS);
  return nome ? nome : "";
}

std::optional<int64_t> ZipLeitor::Indice(std::string_view nome) const {
  const zip_int64_t i = zip_name_locate(zip_.get(), std::string(nome).c_str(), ZIP_FL_ENC_GUESS);
  if (i < 0) return std::nullopt;
  return i;
}

// The file handle is closed at a single point, so a read error is kept in st instead of returned
// from the loop. An entry of exactly cap bytes takes one more read, which returns 0.
absl::StatusOr<std::string> ZipLeitor::LeAte(int64_t indice, size_t cap) const {
  zip_file_t* f = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(indice), 0);
  if (!f) return ErroDoArquivo(zip_.get());
  std::string out;
  // Room for what the entry declares (within the cap); a smaller entry gives
  // the room back below.
  zip_stat_t declarado;
  zip_stat_init(&declarado);
  if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(indice), 0, &declarado) == 0 &&
      (declarado.valid & ZIP_STAT_SIZE))
    out.reserve(static_cast<size_t>(std::min<zip_uint64_t>(declarado.size, cap + 1)));
  char bloco[64 * 1024];
  absl::Status st;
  // Never more than one byte past the cap, whatever the entry declares.
  while (out.size() <= cap) {
    // With a cap of 100000, a full first read of 65536 leaves 34465 to ask for, which includes the
    // one byte past the cap.
    const size_t quer = std::min(sizeof bloco, cap + 1 - out.size());
    const zip_int64_t n = zip_fread(f, bloco, quer);
    if (n < 0) {
      st = absl::InvalidArgumentError(zip_file_strerror(f));
      break;
    }
    if (n == 0) break;
    out.append(bloco, static_cast<size_t>(n));
  }
  zip_fclose(f);
  if (!st.ok()) return st;
  // Shrinking copies the text, so moderate slack is kept: for 1000 bytes the threshold is 6096.
  if (out.capacity() > 2 * out.size() + 4096) out.shrink_to_fit();
  return out;
}

absl::StatusOr<std::vector<std::string>> ZipBase64ToBytesArray(std::string_view base64) {
  // Declared before arquivo so that it is destroyed after it; the archive reads from this buffer.
  const std::string bytes = Base64ToBytes(base64);
  auto arquivo = ZipLeitor::Abre(bytes);
  if (!arquivo.ok()) return arquivo.status();
  const int64_t n = arquivo->Entradas();
  if (n > kZipMaxEntradas)
    return absl::InvalidArgumentError(
        absl::StrFormat("o arquivo ZIP tem %d arquivos, o limite é %d", n, kZipMaxEntradas));
  std::vector<std::string> conteudos;
  conteudos.reserve(static_cast<size_t>(n));
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Cannot wrap, because each accepted entry is no longer than what was left. After 220 MiB, 30
    // MiB remain and become the cap.
    const size_t permitido = kZipMaxTotal - total;
    const size_t cap = std::min(permitido, kZipMaxEntrada);
    auto conteudo = arquivo->LeAte(i, cap);
    if (!conteudo.ok()) return conteudo.status();
    if (conteudo->size() > cap) {
      // Tells which limit set the cap. After five entries of 50 MiB nothing is left, so even a
      // one-byte sixth entry gets the message about the total.
      if (permitido < kZipMaxEntrada)
        return absl::InvalidArgumentError(absl::StrFormat(
            "o conteúdo do arquivo ZIP passa de %d MB descompactado", kZipMaxTotal >> 20));
      return absl::InvalidArgumentError(
          absl::StrFormat("o arquivo %s dentro do ZIP passa de %d MB descompactado",
                          arquivo->Nome(i), kZipMaxEntrada >> 20));
    }
    total += conteudo->size();
    conteudos.push_back(std::move(*conteudo));
  }
  return conteudos;
}

// A constructor cannot return a status, so a failure is kept in erro_, which AddFile and Close
// check first.
ZipFile::ZipFile() {
  zip_error_t e;
  zip_error_init(&e);
  fonte_ = zip_source_buffer_create(nullptr, 0, 0, &e);
  if (!fonte_) {
    erro_ = ErroZip(&e);
    return;
  }
  // The archive's bytes stay in the source after the archive closes.
  zip_source_keep(fonte_);
  // The archive takes one reference to the source; the one kept above serves Close and the
  // destructor.
  zip_ = zip_open_from_source(fonte_, ZIP_TRUNCATE, &e);
  if (!zip_) {
    erro_ = ErroZip(&e);
    return;
  }
  zip_error_fini(&e);
}

ZipFile::~ZipFile() {
  if (zip_) zip_discard(zip_);
  if (fonte_) zip_source_free(fonte_);
}

absl::Status ZipFile::AddFile(std::string_view nome, std::string_view bytes) {
  if (!erro_.ok()) return erro_;
  if (!zip_) return absl::FailedPreconditionError("o arquivo ZIP já foi fechado");
  // The library owns (and frees) its copy of the bytes until the archive
  // closes. An empty entry gets no buffer: the library keeps no zero-length
  // block, so it would never free one.
  std::unique_ptr<void, LiberaMalloc> copia;
  if (!bytes.empty()) {
    copia.reset(std::malloc(bytes.size()));
    if (!copia) return absl::ResourceExhaustedError("sem memória para o arquivo ZIP");
    std::memcpy(copia.get(), bytes.data(), bytes.size());
  }
  // On failure copia still owns the block and frees it, so the release has to wait until after the
  // check.
  zip_source_t* dados = zip_source_buffer(zip_, copia.get(), bytes.size(), copia ? 1 : 0);
  if (!dados) return ErroDoArquivo(zip_);
  copia.release();  // the source frees it now
  // With the overwrite flag, adding a name that is already present replaces that entry.
  const zip_int64_t i =
      zip_file_add(zip_, std::string(nome).c_str(), dados, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (i < 0) {
    zip_source_free(dados);
    return ErroDoArquivo(zip_);
  }
  const auto indice = static_cast<zip_uint64_t>(i);
  // Just records the method; packing happens in zip_close, so its errors come out of Close.
  if (zip_set_file_compression(zip_, indice, ZIP_CM_DEFLATE, 0) < 0) return ErroDoArquivo(zip_);
  return absl::OkStatus();
}

absl::StatusOr<std::string> ZipFile::Close() {
  if (!erro_.ok()) return erro_;
  if (!zip_) return absl::FailedPreconditionError("o arquivo ZIP já foi fechado");
  if (zip_get_num_entries(zip_, 0) == 0) {
    // The library writes nothing for an empty archive: the end record alone.
    zip_discard(zip_);
    zip_ = nullptr;
    return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  }
  // The handle is freed on success alone; after a failure zip_ stays set for the destructor to
  // discard.
  if (zip_close(zip_) < 0) return ErroDoArquivo(zip_);
  zip_ = nullptr;
  if (zip_source_open(fonte_) < 0)
    return absl::InternalError(zip_error_strerror(zip_source_error(fonte_)));
  std::string out;
  char bloco[64 * 1024];
  zip_int64_t n;
  while ((n = zip_source_read(fonte_, bloco, sizeof bloco)) > 0)
    out.append(bloco, static_cast<size_t>(n));
  zip_source_close(fonte_);
  if (n < 0) return absl::InternalError(zip_error_strerror(zip_source_error(fonte_)));
  if (auto st = ZeraDatas(out); !st.ok()) return st;
  return out;
}

}  // namespace dv::file
