/*
 * Walks a protobuf message by reflection and stops at the first floating value that is not finite
 * or exceeds its bound. Visita lists the set fields of a message and VisitaCampo checks or
 * descends into each, the two calling each other down the tree while the JSON path grows. A cache
 * shared by the whole process tells which message types can hold a floating field, so branches
 * without one are skipped.
 */
#include "obj/numeros.h"

#include <cmath>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "google/protobuf/descriptor.h"

namespace dv::obj {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// These types hold doubles of their own and contain one another. Answering here keeps both the
// type search and the value walk out of them.
bool FormaLivre(const Descriptor* d) {
  const std::string& n = d->full_name();
  return n == "google.protobuf.Struct" || n == "google.protobuf.Value" ||
         n == "google.protobuf.ListValue";
}

bool Flutuante(const FieldDescriptor* f) {
  return f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE ||
         f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT;
}

// Per message type: can it hold a floating field at any depth? Filled once
// per type and never replaced.
class TemFlutuante {
 public:
  // The answer is computed with no lock held, so two threads may work out the same type at once.
  // Both get the same result, and emplace keeps the first.
  bool Get(const Descriptor* d) {
    {
      std::shared_lock lock(mu_);
      if (auto it = respostas_.find(d); it != respostas_.end()) return it->second;
    }
    std::unordered_set<const Descriptor*> visitando;
    const bool r = Calcula(d, &visitando);
    std::unique_lock lock(mu_);
    return respostas_.emplace(d, r).first->second;
  }

 private:
  // Only the type Get was asked about is cached, because false for an inner type may just mean it
  // was already being visited. If A holds B and then a double, and B holds A, a walk from A finds
  // nothing through B, yet B can reach that double.
  static bool Calcula(const Descriptor* d, std::unordered_set<const Descriptor*>* visitando) {
    if (FormaLivre(d)) return false;
    if (!visitando->insert(d).second) return false;  // recursive types end here
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (Flutuante(f)) return true;
      if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
      if (Calcula(f->message_type(), visitando)) return true;
    }
    return false;
  }

  std::shared_mutex mu_;
  std::unordered_map<const Descriptor*, bool> respostas_;
};

TemFlutuante& TiposComFlutuante() {
  static TemFlutuante cache;
  return cache;
}

absl::Status Recusa(const std::string& caminho, double limite) {
  return absl::InvalidArgumentError(
      absl::StrFormat("valor inválido em %s: informe um número finito entre -%.0f e %.0f", caminho,
                      limite, limite));
}

// A value equal to the bound passes. The finite test must stay, since NaN compares false with the
// limit and would slip through the second test. For example, 2e9 is refused in a quantity field
// but accepted as money.
absl::Status ConfereNumero(double v, const FieldDescriptor* f, const std::string& caminho) {
  const double limite = CampoDeQuantidade(f) ? kMaxQuantidade : kMaxValor;
  if (!std::isfinite(v) || std::fabs(v) > limite) return Recusa(caminho, limite);
  return absl::OkStatus();
}

absl::Status Visita(const Message& msg, const std::string& prefixo);

absl::Status VisitaCampo(const Message& msg, const FieldDescriptor* f, const std::string& nome) {
  const Reflection* r = msg.GetReflection();
  if (Flutuante(f)) {
    const bool dbl = f->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE;
    if (!f->is_repeated()) {
      return ConfereNumero(dbl ? r->GetDouble(msg, f) : r->GetFloat(msg, f), f, nome);
    }
    for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
      const double v = dbl ? r->GetRepeatedDouble(msg, f, i) : r->GetRepeatedFloat(msg, f, i);
      if (auto st = ConfereNumero(v, f, absl::StrCat(nome, "[", i, "]")); !st.ok()) return st;
    }
    return absl::OkStatus();
  }
  if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE ||
      !TiposComFlutuante().Get(f->message_type()))
    return absl::OkStatus();
  // Maps are also repeated, so this test must come before the list branch. Reflection shows a map
  // as entry messages; the path gives the entry's position, not its key.
  if (f->is_map()) {
    const FieldDescriptor* valor = f->message_type()->map_value();
    for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
      const Message& par = r->GetRepeatedMessage(msg, f, i);
      if (auto st = VisitaCampo(par, valor, absl::StrCat(nome, "[", i, "]")); !st.ok()) return st;
    }
    return absl::OkStatus();
  }
  if (!f->is_repeated()) return Visita(r->GetMessage(msg, f), nome);
  for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
    if (auto st = Visita(r->GetRepeatedMessage(msg, f, i), absl::StrCat(nome, "[", i, "]"));
        !st.ok())
      return st;
  }
  return absl::OkStatus();
}

absl::Status Visita(const Message& msg, const std::string& prefixo) {
  if (!TiposComFlutuante().Get(msg.GetDescriptor())) return absl::OkStatus();
  const Reflection* r = msg.GetReflection();
  std::vector<const FieldDescriptor*> campos;
  // ListFields returns just the fields that are set, so absent ones cost nothing.
  r->ListFields(msg, &campos);
  for (const FieldDescriptor* f : campos) {
    const std::string nome =
        prefixo.empty() ? f->json_name() : absl::StrCat(prefixo, ".", f->json_name());
    if (auto st = VisitaCampo(msg, f, nome); !st.ok()) return st;
  }
  return absl::OkStatus();
}

}  // namespace

// The first two prefixes ignore case; "qCom" and "qTrib" must match exactly, so "qcom" falls under
// the money bound.
bool CampoDeQuantidade(const FieldDescriptor* f) {
  const std::string& n = f->json_name();
  const std::string lower = absl::AsciiStrToLower(n);
  return absl::StartsWith(lower, "quant") || absl::StartsWith(lower, "qtd") ||
         absl::StartsWith(n, "qCom") || absl::StartsWith(n, "qTrib");
}

absl::Status ValidaNumerosDeFora(const Message* msg) {
  if (!msg) return absl::OkStatus();
  return Visita(*msg, "");
}

}  // namespace dv::obj
