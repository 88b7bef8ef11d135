#include "apps/customfields/customfields.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "absl/strings/ascii.h"
#include "apps/customfields/customfields.pb.h"
#include "grpc/status_errors.h"
#include "nlohmann/json.hpp"
#include "str/strings.h"

namespace dv::customfields {

namespace {

using ::customfields::CustomField;

bool IgualSemCaixa(std::string_view a, std::string_view b) { return str::ToLower(a) == b; }

bool Digitos(std::string_view s, size_t de, size_t ate) {
  for (size_t i = de; i < ate; ++i) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return de < ate;
}

bool ComecaSemCaixa(std::string_view s, std::string_view prefixo) {
  return s.size() >= prefixo.size() && IgualSemCaixa(s.substr(0, prefixo.size()), prefixo);
}

// A decimal or hexadecimal floating-point text that fits in 64 bits, with
// "." as separator; "inf", "infinity" (signed) and "nan" in any case.
bool NumeroValido(std::string_view s) {
  if (s.empty()) return false;
  std::string_view corpo = s;
  if (corpo[0] == '+' || corpo[0] == '-') corpo.remove_prefix(1);
  if (IgualSemCaixa(corpo, "inf") || IgualSemCaixa(corpo, "infinity")) return true;
  if (IgualSemCaixa(s, "nan")) return true;
  const bool hexa = ComecaSemCaixa(corpo, "0x");
  size_t i = hexa ? 2 : 0;
  const auto digito = [hexa](char c) {
    return hexa ? absl::ascii_isxdigit(static_cast<unsigned char>(c))
                : absl::ascii_isdigit(static_cast<unsigned char>(c));
  };
  size_t digitos = 0;
  while (i < corpo.size() && digito(corpo[i])) ++i, ++digitos;
  if (i < corpo.size() && corpo[i] == '.') {
    ++i;
    while (i < corpo.size() && digito(corpo[i])) ++i, ++digitos;
  }
  if (digitos == 0) return false;
  const char expoente = hexa ? 'p' : 'e';
  if (i < corpo.size() && absl::ascii_tolower(static_cast<unsigned char>(corpo[i])) == expoente) {
    ++i;
    if (i < corpo.size() && (corpo[i] == '+' || corpo[i] == '-')) ++i;
    if (!Digitos(corpo, i, corpo.size())) return false;
    i = corpo.size();
  } else if (hexa) {
    return false;  // a hexadecimal number needs its binary exponent
  }
  if (i != corpo.size()) return false;
  // The form is right; what is left is the range (underflow rounds to zero).
  const std::string texto(s);
  errno = 0;
  const double d = std::strtod(texto.c_str(), nullptr);
  return !(errno == ERANGE && std::isinf(d));
}

// Four-digit year, two-digit month and day, a day the month has.
bool DataValida(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!Digitos(s, 0, 4) || !Digitos(s, 5, 7) || !Digitos(s, 8, 10)) return false;
  const int ano = std::stoi(std::string(s.substr(0, 4)));
  const int mes = std::stoi(std::string(s.substr(5, 2)));
  const int dia = std::stoi(std::string(s.substr(8, 2)));
  if (mes < 1 || mes > 12 || dia < 1) return false;
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return dia <= kDias[mes - 1] + (mes == 2 && bissexto ? 1 : 0);
}

// A JSON list of texts, or JSON null.
bool ListaDeOpcoes(std::string_view s) {
  const auto j = nlohmann::json::parse(s, nullptr, false);
  if (j.is_discarded()) return false;
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
  }
  return true;
}

void ConfereValor(validation::Validation& v, const CustomField& def, const std::string& valor) {
  const std::string campo = def.label().empty() ? def.name() : def.label();
  if (str::CharCount(valor) > kTamanhoMaximo) {
    v.AddMessage("O campo %s aceita até %d caracteres", {campo, kTamanhoMaximo});
    return;
  }
  switch (def.fieldtype()) {
    case ::customfields::CUSTOM_FIELD_FIELD_TYPE_NUMBER:
      if (!NumeroValido(valor))
        v.AddMessage("O campo %s precisa ser um número, com ponto como separador decimal", {campo});
      break;
    case ::customfields::CUSTOM_FIELD_FIELD_TYPE_DATE:
      if (!DataValida(valor))
        v.AddMessage("O campo %s precisa ser uma data no formato AAAA-MM-DD", {campo});
      break;
    case ::customfields::CUSTOM_FIELD_FIELD_TYPE_MULTI_SELECT:
      if (!ListaDeOpcoes(valor))
        v.AddMessage("O campo %s precisa ser uma lista JSON de opções, como [\"a\",\"b\"]",
                     {campo});
      break;
    case ::customfields::CUSTOM_FIELD_FIELD_TYPE_BOOLEAN:
      if (valor != "true" && valor != "false")
        v.AddMessage("O campo %s aceita só true ou false", {campo});
      break;
    default:
      break;
  }
}

}  // namespace

Valores Clean(const Valores& valores) {
  Valores limpos;
  for (const auto& [nome, valor] : valores) {
    std::string n = str::TrimSpace(nome), val = str::TrimSpace(valor);
    if (!n.empty() && !val.empty()) limpos[n] = std::move(val);
  }
  return limpos;
}

Definicoes::Definicoes(std::shared_ptr<dao::Crud> store) : store_(std::move(store)) {}

absl::Status Definicoes::ValidateValues(const Context& ctx, validation::Validation& v,
                                        std::string_view entidade, const Valores& valores) const {
  if (valores.empty()) return absl::OkStatus();
  auto lidas = store_->List(ctx, ::Filter());
  if (!lidas.ok()) {
    return grpcutil::ErrorInternal("falha ao consultar os campos personalizados: " +
                                   grpcutil::ErrorMessage(lidas.status()));
  }
  std::set<std::string> conhecidos;
  std::map<std::string, const CustomField*> aplicaveis;
  for (const auto& r : *lidas) {
    const auto& def = static_cast<const CustomField&>(*r);
    conhecidos.insert(def.name());
    if (def.active() && def.entitytype() == entidade) aplicaveis[def.name()] = &def;
  }
  // Byte order of the names; the protobuf map keeps none.
  const std::map<std::string, std::string> ordenados(valores.begin(), valores.end());
  std::vector<std::string> desconhecidos;
  for (const auto& [nome, valor] : ordenados) {
    if (!conhecidos.count(nome)) {
      desconhecidos.push_back(nome);
      continue;
    }
    auto it = aplicaveis.find(nome);
    if (it != aplicaveis.end() && !valor.empty()) ConfereValor(v, *it->second, valor);
  }
  if (desconhecidos.empty()) return absl::OkStatus();

  auto* lixeira = dynamic_cast<dao::SoftDeleteCrud*>(store_.get());
  if (lixeira == nullptr) {
    return grpcutil::ErrorInternal(
        "falha ao consultar os campos personalizados excluídos: o DAO dos campos personalizados "
        "não guarda os excluídos");
  }
  auto excluidas = lixeira->ListDeleted(ctx, ::Filter());
  if (!excluidas.ok()) {
    return grpcutil::ErrorInternal("falha ao consultar os campos personalizados excluídos: " +
                                   grpcutil::ErrorMessage(excluidas.status()));
  }
  std::set<std::string> excluidos;
  for (const auto& e : *excluidas) {
    if (e.record) excluidos.insert(static_cast<const CustomField&>(*e.record).name());
  }
  for (const auto& nome : desconhecidos) {
    if (!excluidos.count(nome)) v.AddMessage("Campo personalizado %q não existe", {nome});
  }
  return absl::OkStatus();
}

absl::Status ValidateValues(const Definicoes* definicoes, const Context& ctx,
                            validation::Validation& v, std::string_view entidade,
                            const Valores& valores) {
  if (valores.empty()) return absl::OkStatus();
  if (definicoes == nullptr) return grpcutil::ErrorInternal(kServicoNaoIniciado);
  return definicoes->ValidateValues(ctx, v, entidade, valores);
}

}  // namespace dv::customfields
