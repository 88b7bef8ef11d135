// Decoding of the company's A1 certificate file (PKCS#12) into its private
// key, leaf certificate and CA certificates, with the BER repair of
// ber2der.h for files the reader refuses.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/errors.h"

namespace dv::pfx {

// The file's integrity check failed: a wrong password or a changed file.
// The text is the one the certificate reader sorts as a wrong password.
inline constexpr Sentinel ErrMacInvalido("pfx.mac_invalido",
                                         "pkcs12: decryption password incorrect");

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct Decoded {
  KeyPtr key;
  X509Ptr certificado;
  std::vector<X509Ptr> cas;  // in the file's order
};

// Makes the legacy algorithms (RC2, 3DES) available beside the default
// ones; Decode calls it.
void LoadLegacyAlgorithms();

// Reads data with the PKCS#12 reader (default and legacy algorithms); a BER
// file the reader refuses is converted to DER and read again.
absl::StatusOr<Decoded> Decode(std::string_view data, std::string_view password);

// The repair road alone: conversion, MAC check and rewrite, second read.
absl::StatusOr<Decoded> DecodeBerPfx(std::string_view data, std::string_view password);

}  // namespace dv::pfx
