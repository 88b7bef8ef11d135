/*
 * Builds archives with the writer and feeds them, whole or damaged, to the reader, so both sides
 * are checked together. Helpers pack a list of entries, find headers by signature and rewrite
 * four-byte fields, which lets a test break a checksum or a declared size at a known offset. The
 * limit tests go right up to the real limits, so they take noticeable time and memory.
 */
#include "file/zip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "file/files.h"

namespace dv::file {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Entrada {
  std::string nome, bytes;
};

// EXPECT records a failure without stopping, so a failed Close yields empty text; dereferencing
// its result would abort the run.
std::string Arquivo(const std::vector<Entrada>& entradas) {
  ZipFile z;
  for (const auto& e : entradas) EXPECT_TRUE(z.AddFile(e.nome, e.bytes).ok()) << e.nome;
  auto out = z.Close();
  EXPECT_TRUE(out.ok()) << out.status();
  return out.ok() ? *out : "";
}

// Each byte passes through uint8_t first: where char is signed, 0x80 would otherwise widen to
// 0xFFFFFF80 and spoil the higher bytes.
uint32_t Le32(const std::string& b, size_t i) {
  return uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 |
         uint32_t(uint8_t(b[i + 2])) << 16 | uint32_t(uint8_t(b[i + 3])) << 24;
}

// Lowest byte first, the inverse of Le32: 10 is stored as 0A 00 00 00.
void Grava32(std::string& b, size_t i, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + k] = char((v >> (8 * k)) & 0xFF);
}

// Offsets of every local header ("PK\3\4") and central header ("PK\1\2").
std::vector<size_t> Cabecalhos(const std::string& zip, std::string_view assinatura) {
  std::vector<size_t> out;
  for (size_t i = zip.find(assinatura); i != std::string::npos; i = zip.find(assinatura, i + 1))
    out.push_back(i);
  return out;
}

TEST(ArquivoZip, WrittenEntriesReadBackInOrder) {
  // The empty folder entry must keep its place in the result, and 100000 bytes are more than one
  // 64 KiB block of the reader.
  const std::string zip = Arquivo(
      {{"notas/1.xml", "<nfe>1</nfe>"}, {"pasta/", ""}, {"notas/2.xml", std::string(100000, 'x')}});
  for (const std::string& texto :
       {EncodeBase64(zip), "data:application/zip;base64," + EncodeBase64(zip)}) {
    auto got = ZipBase64ToBytesArray(texto);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_THAT(*got, ElementsAre("<nfe>1</nfe>", "", std::string(100000, 'x')));
  }
  // Deflate, and no modification time: DOS date and time stay 0.
  for (size_t local : Cabecalhos(zip, "PK\x03\x04")) {
    EXPECT_EQ(zip[local + 8], 8) << "compression";
    EXPECT_EQ(Le32(zip, local + 10), 0u) << "time and date";
  }
  for (size_t central : Cabecalhos(zip, "PK\x01\x02")) EXPECT_EQ(Le32(zip, central + 12), 0u);
  // An archive with no entries is valid and gives an empty list, whereas empty text is an error.
  auto vazio = ZipFile().Close();
  ASSERT_TRUE(vazio.ok());
  auto nada = ZipBase64ToBytesArray(EncodeBase64(*vazio));
  ASSERT_TRUE(nada.ok()) << nada.status();
  EXPECT_TRUE(nada->empty());
}

TEST(ArquivoZip, ClosedWriterTakesNoMoreEntries) {
  ZipFile z;
  ASSERT_TRUE(z.AddFile("a.txt", "a").ok());
  ASSERT_TRUE(z.Close().ok());
  EXPECT_FALSE(z.AddFile("b.txt", "b").ok());
  EXPECT_FALSE(z.Close().ok());
}

TEST(ArquivoZip, NotAnArchiveIsRefused) {
  // No bytes at all, bytes without ZIP structure, and text outside the base64 alphabet: each must
  // be an error, not an empty list.
  for (const std::string& texto :
       {std::string(""), EncodeBase64("isto não é zip"), std::string("%%%")}) {
    auto got = ZipBase64ToBytesArray(texto);
    EXPECT_FALSE(got.ok()) << texto;
  }
}

TEST(ArquivoZip, EntryCountCheckedBeforeAnyEntryIsUnpacked) {
  std::vector<Entrada> entradas;
  for (int i = 0; i < kZipMaxEntradas; ++i) entradas.push_back({absl::StrCat(i, ".txt"), "x"});
  auto limite = ZipBase64ToBytesArray(EncodeBase64(Arquivo(entradas)));
  ASSERT_TRUE(limite.ok()) << limite.status();
  EXPECT_EQ(limite->size(), size_t(kZipMaxEntradas));

  entradas.push_back({"ultimo.txt", "x"});
  std::string zip = Arquivo(entradas);
  // The first entry's checksum is broken: unpacking it would fail otherwise.
  const size_t local = Cabecalhos(zip, "PK\x03\x04").front();
  const size_t central = Cabecalhos(zip, "PK\x01\x02").front();
  // The checksum is at offset 14 of the local header and 16 of the central one. Both get the same
  // flipped bit so that they still agree, and the consistency check at opening has no mismatch to
  // report.
  Grava32(zip, local + 14, Le32(zip, local + 14) ^ 1);
  Grava32(zip, central + 16, Le32(zip, central + 16) ^ 1);
  auto got = ZipBase64ToBytesArray(EncodeBase64(zip));
  EXPECT_EQ(got.status().message(), "o arquivo ZIP tem 50001 arquivos, o limite é 50000");
}

TEST(ArquivoZip, UnpackedSizesWithinTheirCaps) {
  // Entries by name and unpacked size, all of zeros.
  const std::string zeros(kZipMaxEntrada + 1, '\0');
  auto arquivo = [&](const std::vector<std::pair<std::string, size_t>>& entradas) {
    ZipFile z;
    for (const auto& [nome, tamanho] : entradas)
      EXPECT_TRUE(z.AddFile(nome, std::string_view(zeros).substr(0, tamanho)).ok());
    return EncodeBase64(*z.Close());
  };
  struct Case {
    std::string nome;
    std::vector<std::pair<std::string, size_t>> entradas;
    std::string erro;  // empty: read
  };
  const size_t mb50 = kZipMaxEntrada;
  // Five entries of 50 MiB use up the 250 MiB exactly, so the sixth gets a cap of 0 and the
  // message about the total, not the one naming an entry.
  const Case casos[] = {
      {"one entry of exactly 50 MiB", {{"a.bin", mb50}}, ""},
      {"one byte more",
       {{"b.bin", mb50 + 1}},
       "o arquivo b.bin dentro do ZIP passa de 50 MB descompactado"},
      {"the sixth of 50 MiB passes 250 MiB",
       {{"1", mb50}, {"2", mb50}, {"3", mb50}, {"4", mb50}, {"5", mb50}, {"6", mb50}},
       "o conteúdo do arquivo ZIP passa de 250 MB descompactado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = ZipBase64ToBytesArray(arquivo(c.entradas));
    if (c.erro.empty()) {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(got->front().size(), mb50);
    } else {
      EXPECT_EQ(got.status().message(), c.erro);
    }
  }
}

// An entry that declares 10 bytes and unpacks to more than 50 MiB is refused:
// it is never read past its cap.
TEST(ArquivoZip, EntryLyingAboutItsSizeIsRefused) {
  std::string zip = Arquivo({{"mentira.bin", std::string(kZipMaxEntrada + (1 << 20), 'z')}});
  // The unpacked size is at offset 22 of the local header and 24 of the central one. Both say 10,
  // so the headers agree and just the data contradicts them.
  Grava32(zip, Cabecalhos(zip, "PK\x03\x04").front() + 22, 10);
  Grava32(zip, Cabecalhos(zip, "PK\x01\x02").front() + 24, 10);
  auto got = ZipBase64ToBytesArray(EncodeBase64(zip));
  ASSERT_FALSE(got.ok());
  ZipLeitor leitor = *ZipLeitor::Abre(zip);
  // This read may fail or give data; what matters is that it yields no more than cap + 1 = 101
  // bytes.
  auto parte = leitor.LeAte(0, 100);
  if (parte.ok()) {
    EXPECT_LE(parte->size(), 101u);
  }
}

}  // namespace
}  // namespace dv::file
