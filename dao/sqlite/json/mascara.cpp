#include "dao/sqlite/json/mascara.h"

#include <nlohmann/json.hpp>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "dao/sqlite/json/mascara_cartao.h"

namespace dv::dao::sqlitejson {
namespace {

// Compared in lower case as substrings of the field's name.
constexpr std::string_view kSensiveis[] = {"password",
                                           "senha",
                                           "token",
                                           "secret",
                                           "segredo",
                                           "apikey",
                                           "api_key",
                                           "accesstoken",
                                           "access_token",
                                           "refreshtoken",
                                           "refresh_token",
                                           "privatekey",
                                           "private_key",
                                           "creditcard",
                                           "credit_card",
                                           "cvv",
                                           "csc",
                                           "certificate",
                                           "conteudoupload",
                                           "conteudo_upload",
                                           "emailcode",
                                           "email_code",
                                           "confirmationcode",
                                           "confirmation_code",
                                           "accesscode",
                                           "access_code",
                                           "verificationcode",
                                           "verification_code"};

// Personal and payment data kept out of a failed read's log line (not out of
// the audit, which records them as changed).
constexpr std::string_view kPessoais[] = {"cpf",   "cnpj", "cheque",         "pagador",
                                          "payer", "cvc",  "documentnumber", "document_number"};

bool CampoPessoal(std::string_view name) {
  std::string n = absl::AsciiStrToLower(std::string(name));
  for (std::string_view s : kPessoais)
    if (n.find(s) != std::string::npos) return true;
  return false;
}

void Mascara(nlohmann::ordered_json& j, bool pessoais = false) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (CampoSensivel(it.key()) || (pessoais && CampoPessoal(it.key()))) {
        it.value() = std::string(kMascara);
      } else {
        Mascara(it.value(), pessoais);
      }
    }
  } else if (j.is_array()) {
    for (auto& e : j) Mascara(e, pessoais);
  }
}

}  // namespace

bool CampoSensivel(std::string_view name) {
  std::string n = absl::AsciiStrToLower(std::string(name));
  for (std::string_view s : kSensiveis)
    if (n.find(s) != std::string::npos) return true;
  return false;
}

std::string MascaraSegredos(std::string_view json) {
  auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  if (j.is_discarded()) return absl::StrCat("<", json.size(), " bytes>");
  Mascara(j);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TrechoParaLog(std::string_view json) {
  auto j = nlohmann::ordered_json::parse(json, nullptr, false);
  if (j.is_discarded()) return absl::StrCat("<", json.size(), " bytes>");
  Mascara(j, true);
  std::string texto =
      MascaraCartao(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  if (texto.size() > kTrechoParaLog) {
    size_t fim = kTrechoParaLog;
    while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
    texto.resize(fim);
  }
  return texto;
}

}  // namespace dv::dao::sqlitejson
