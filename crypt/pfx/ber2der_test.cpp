#include "crypt/pfx/ber2der.h"

#include <openssl/pkcs12.h>

#include <string>

#include "gtest/gtest.h"

namespace dv::pfx {
namespace {

using namespace std::string_literals;

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (char c : s) {
    out += d[static_cast<uint8_t>(c) >> 4];
    out += d[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

TEST(Ber2Der, ConvertsOrRefuses) {
  struct Case {
    std::string name;
    std::string in;
    std::string want_hex;    // when it converts
    std::string want_error;  // when it fails
  };
  std::string deep;
  for (int i = 0; i < kMaxNesting + 2; ++i) deep += "\x30\x80"s;
  deep += "\x05\x00"s;
  for (int i = 0; i < kMaxNesting + 2; ++i) deep += "\x00\x00"s;
  const Case cases[] = {
      {"vazio", "", "", "ber2der: input vazio"},
      {"indefinido sem fim", "\x30\x80\x02\x01\x03"s, "",
       "ber2der: indefinite-length não terminado"},
      {"length de cinco bytes", "\x30\x85\x00\x00\x00\x00\x01\x00"s, "",
       "ber2der: length com 5 bytes (máximo 4)"},
      {"length cortado", "\x30\x82\x01"s, "", "ber2der: fim dos dados nos bytes de length"},
      {"sem length", "\x30"s, "", "ber2der: fim dos dados antes do campo length"},
      {"tag longo cortado", "\x1F\x81"s, "", "ber2der: fim dos dados no meio de tag longo"},
      {"conteúdo além do fim", "\x04\x05\x01"s, "",
       "ber2der: conteúdo (5 bytes) além do fim dos dados"},
      {"aninhamento profundo", deep, "", "ber2der: aninhamento além de 64 níveis"},
      {"sequência indefinida", "\x30\x80\x02\x01\x03\x00\x00"s, "3003020103", ""},
      {"octetos depois do primeiro elemento somem", "\x30\x80\x02\x01\x03\x00\x00\x05\x00"s,
       "3003020103", ""},
      // segments, one of them constructed itself, join into one primitive
      {"octet string segmentada",
       "\x24\x80\x04\x01\x61\x24\x80\x04\x01\x62\x00\x00\x04\x01\x63\x00\x00"s, "0403616263", ""},
      // the joined octets form a SEQUENCE in BER: converted too
      {"conversão profunda", "\x24\x80\x04\x02\x30\x80\x04\x05\x02\x01\x07\x00\x00\x00\x00"s,
       "04053003020107", ""},
      // joined octets that only look like a SEQUENCE stay as they are
      {"conversão profunda falha", "\x24\x80\x04\x02\x30\x80\x04\x01\xFF\x00\x00"s, "04033080ff",
       ""},
      {"[0] com dois segmentos vira primitivo", "\xA0\x80\x04\x01\x61\x04\x01\x62\x00\x00"s,
       "80026162", ""},
      {"[0] com um segmento fica construído", "\xA0\x80\x24\x80\x04\x01\x61\x00\x00\x00\x00"s,
       "a0030401"
       "61",
       ""},
      {"tag longo mantido", "\x3F\x81\x01\x80\x05\x00\x00\x00"s, "3f8101020500", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Ber2Der(c.in);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().message(), c.want_error);
    } else {
      ASSERT_TRUE(got.ok()) << got.status();
      EXPECT_EQ(Hex(*got), c.want_hex);
    }
  }
}

TEST(Ber2Der, DerLengths) {
  EXPECT_EQ(Hex(EncodeLength(0)), "00");
  EXPECT_EQ(Hex(EncodeLength(127)), "7f");
  EXPECT_EQ(Hex(EncodeLength(128)), "8180");
  EXPECT_EQ(Hex(EncodeLength(255)), "81ff");
  EXPECT_EQ(Hex(EncodeLength(256)), "820100");
  EXPECT_EQ(Hex(EncodeLength(65536)), "83010000");
  // a converted element of 128 content octets takes the long form
  std::string in = "\x04\x81\x80"s + std::string(128, 'x');
  auto der = Ber2Der(in);
  ASSERT_TRUE(der.ok());
  EXPECT_EQ(Hex(der->substr(0, 3)), "048180");
}

TEST(Ber2Der, IsBerOnlyForIndefiniteSequence) {
  EXPECT_TRUE(IsBer("\x30\x80"s));
  EXPECT_FALSE(IsBer("\x30\x82\x01\x00"s));
  EXPECT_FALSE(IsBer("\x31\x80"s));
  EXPECT_FALSE(IsBer("\x30"s));
}

TEST(BmpString, EncodesPasswords) {
  struct Case {
    std::string in, want_hex, want_error;
  };
  const Case cases[] = {
      {"", "0000", ""},
      {"aé", "006100e90000", ""},
      {"\xE2\x82\xAC", "20ac0000", ""},  // €
      {"\xFF"
       "a",
       "fffd00610000", ""},                                        // invalid octet
      {"\xF0\x9F\x98\x80", "", "caractere fora do BMP: U+1F600"},  // 😀
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = BmpStringZeroTerminated(c.in);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(Hex(*got), c.want_hex);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().message(), c.want_error);
    }
  }
}

TEST(Pkcs12Kdf, MatchesOpenSsl) {
  struct Case {
    std::string salt, password;
    int iterations, id;
    size_t size;
  };
  const Case cases[] = {
      {"12345678", "senha", 2048, 3, 20},
      {"s", "", 1, 1, 24},
      {std::string(70, 'a'), std::string(130, 'b'), 3, 2, 40},
  };
  for (const Case& c : cases) {
    auto bmp = BmpStringZeroTerminated(c.password);
    ASSERT_TRUE(bmp.ok());
    std::string mine = Pkcs12KdfSha1(c.salt, *bmp, c.iterations, c.id, c.size);
    std::string want(c.size, '\0');
    ASSERT_EQ(PKCS12_key_gen_uni(
                  reinterpret_cast<unsigned char*>(bmp->data()), static_cast<int>(bmp->size()),
                  reinterpret_cast<unsigned char*>(const_cast<char*>(c.salt.data())),
                  static_cast<int>(c.salt.size()), c.id, c.iterations, static_cast<int>(c.size),
                  reinterpret_cast<unsigned char*>(want.data()), EVP_sha1()),
              1);
    EXPECT_EQ(Hex(mine), Hex(want)) << c.salt.size() << " " << c.password.size();
  }
}

}  // namespace
}  // namespace dv::pfx
