#include "apps/dfe/dfecomponent/dfeutil/cadeia.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>

#include "absl/strings/str_format.h"

namespace dv::dfeutil {
namespace {

struct LeitorFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CertificadoFree {
  void operator()(X509* x) const { X509_free(x); }
};
struct ContextoDaCadeiaFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using Leitor = std::unique_ptr<BIO, LeitorFree>;
using CertificadoPtr = std::unique_ptr<X509, CertificadoFree>;

// Every certificate of a PEM text; blocks of other types are skipped.
std::vector<CertificadoPtr> CertificadosDoPem(BIO* bio) {
  std::vector<CertificadoPtr> out;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

absl::Status RecusaDoCertificado(std::string texto) {
  return absl::InvalidArgumentError(std::move(texto));
}

// Brasília's offset: dates shown to the user as the note's own.
std::string DataDeBrasilia(absl::Time t) {
  return absl::FormatTime("%d/%m/%Y", t, absl::FixedTimeZone(-3 * 60 * 60));
}

absl::Time InstanteAsn1(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return absl::InfinitePast();
  return absl::FromTM(tm, absl::UTCTimeZone());
}

// A certificate's common name for a message: what a forger wrote there is
// cut to a short line of printable characters.
std::string NomeComumCurto(const X509_NAME* nome) {
  const int i = X509_NAME_get_index_by_NID(const_cast<X509_NAME*>(nome), NID_commonName, -1);
  if (i < 0) return "sem nome";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return "sem nome";
  std::string out;
  for (int k = 0; k < n && out.size() < 80; ++k) {
    const unsigned char c = utf8[k];
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  OPENSSL_free(utf8);
  // Never half a UTF-8 character at the cut.
  size_t inicio = out.size();
  while (inicio > 0 && (static_cast<unsigned char>(out[inicio - 1]) & 0xC0) == 0x80) --inicio;
  if (inicio > 0) {
    const unsigned char lider = static_cast<unsigned char>(out[inicio - 1]);
    const size_t tamanho = lider >= 0xF0 ? 4 : lider >= 0xE0 ? 3 : lider >= 0xC0 ? 2 : 1;
    if (out.size() - (inicio - 1) < tamanho) out.resize(inicio - 1);
  }
  return out.empty() ? "sem nome" : out;
}

constexpr std::string_view kAssinou = "O certificado digital que assinou a NF-e";

}  // namespace

struct AutoridadesConfiaveis::Lidos {
  std::vector<CertificadoPtr> certificados;
};

AutoridadesConfiaveis::~AutoridadesConfiaveis() { X509_STORE_free(loja_); }

absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> AutoridadesConfiaveis::DosArquivos(
    const std::vector<std::string>& arquivos, std::vector<std::string>* ignorados) {
  Lidos lidos;
  for (const std::string& arquivo : arquivos) {
    Leitor bio(BIO_new_file(arquivo.c_str(), "rb"));
    if (!bio) ERR_clear_error();
    auto deste = bio ? CertificadosDoPem(bio.get()) : std::vector<CertificadoPtr>{};
    if (deste.empty()) {
      if (ignorados != nullptr) {
        ignorados->push_back(arquivo);
        continue;
      }
      return absl::InvalidArgumentError(
          bio ? absl::StrFormat("arquivo de autoridades certificadoras sem certificado PEM: %s",
                                arquivo)
              : absl::StrFormat("arquivo de autoridades certificadoras ilegível: %s", arquivo));
    }
    for (auto& c : deste) lidos.certificados.push_back(std::move(c));
  }
  return Monta(std::move(lidos));
}

absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> AutoridadesConfiaveis::DosPems(
    const std::vector<std::string>& pems) {
  Lidos lidos;
  for (const std::string& pem : pems) {
    Leitor bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    auto deste = CertificadosDoPem(bio.get());
    if (deste.empty())
      return absl::InvalidArgumentError("texto de autoridades certificadoras sem certificado PEM");
    for (auto& c : deste) lidos.certificados.push_back(std::move(c));
  }
  return Monta(std::move(lidos));
}

absl::StatusOr<std::shared_ptr<const AutoridadesConfiaveis>> AutoridadesConfiaveis::Monta(
    Lidos lidos) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> loja(X509_STORE_new(), X509_STORE_free);
  if (!loja) return absl::InternalError("erro ao preparar as autoridades certificadoras");
  for (const auto& c : lidos.certificados) {
    if (X509_STORE_add_cert(loja.get(), c.get()) != 1) {
      ERR_clear_error();
      return absl::InvalidArgumentError(
          absl::StrFormat("autoridade certificadora não aceita: %s",
                          NomeComumCurto(X509_get_subject_name(c.get()))));
    }
  }
  const size_t quantidade = lidos.certificados.size();
  return std::make_shared<const AutoridadesConfiaveis>(Chave{}, loja.release(), quantidade);
}

absl::Status ConfereCertificadoDoEmitente(X509* certificado, absl::Time emissao,
                                          const AutoridadesConfiaveis* autoridades) {
  if (autoridades == nullptr) {
    return Mark(absl::FailedPreconditionError(
                    "A conferência das NF-e de entrada não foi iniciada neste serviço: faltam as "
                    "autoridades certificadoras confiáveis."),
                ErrSemAutoridades);
  }
  if (autoridades->quantidade() == 0) {
    return Mark(absl::FailedPreconditionError(
                    "Nenhuma autoridade certificadora confiável está configurada para conferir o "
                    "certificado digital das NF-e de entrada (dfe.entrada.ca_files ou "
                    "dfe.sefaz.ca_files): a nota não pode ser importada."),
                ErrSemAutoridades);
  }
  std::unique_ptr<X509_STORE_CTX, ContextoDaCadeiaFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), autoridades->loja(), certificado, nullptr) != 1) {
    ERR_clear_error();
    return absl::InternalError("erro ao preparar a conferência do certificado digital");
  }
  // Every certificate of the chain as it stood when the note was issued: a
  // note signed while its certificate was valid stays valid after it expires.
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), absl::ToTimeT(emissao));
  const bool valido = X509_verify_cert(ctx.get()) == 1;
  const int erro = X509_STORE_CTX_get_error(ctx.get());
  const int profundidade = X509_STORE_CTX_get_error_depth(ctx.get());
  X509* atual = X509_STORE_CTX_get_current_cert(ctx.get());
  ERR_clear_error();
  if (!valido) {
    if (erro == X509_V_ERR_CERT_HAS_EXPIRED || erro == X509_V_ERR_CERT_NOT_YET_VALID) {
      if (profundidade == 0 || atual == nullptr || atual == certificado) {
        return RecusaDoCertificado(absl::StrFormat(
            "%s não era válido na data de emissão da nota (%s): ele vale de %s a %s.", kAssinou,
            DataDeBrasilia(emissao), DataDeBrasilia(InstanteAsn1(X509_get0_notBefore(certificado))),
            DataDeBrasilia(InstanteAsn1(X509_get0_notAfter(certificado)))));
      }
      return RecusaDoCertificado(absl::StrFormat(
          "A autoridade certificadora \"%s\", que emitiu o certificado digital da NF-e, não era "
          "válida na data de emissão da nota (%s): ela vale de %s a %s.",
          NomeComumCurto(X509_get_subject_name(atual)), DataDeBrasilia(emissao),
          DataDeBrasilia(InstanteAsn1(X509_get0_notBefore(atual))),
          DataDeBrasilia(InstanteAsn1(X509_get0_notAfter(atual)))));
    }
    return RecusaDoCertificado(absl::StrFormat(
        "%s não foi emitido por uma autoridade certificadora confiável (ICP-Brasil): ele diz ter "
        "sido emitido por \"%s\", e não há como saber se é mesmo do emitente.",
        kAssinou, NomeComumCurto(X509_get_issuer_name(certificado))));
  }
  // A signature is an end entity's: an authority signs certificates, never
  // notes.
  if (X509_check_ca(certificado) != 0) {
    return RecusaDoCertificado(absl::StrFormat(
        "%s é de uma autoridade certificadora, não de um emitente: a NF-e deve ser assinada com o "
        "certificado de assinatura (A1 ou A3) do emitente.",
        kAssinou));
  }
  const uint32_t uso = X509_get_key_usage(certificado);
  if (uso == UINT32_MAX || (uso & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) == 0) {
    return RecusaDoCertificado(absl::StrFormat(
        "%s não é um certificado de assinatura: o uso da chave não inclui assinatura digital nem "
        "não repúdio.",
        kAssinou));
  }
  return absl::OkStatus();
}

}  // namespace dv::dfeutil
