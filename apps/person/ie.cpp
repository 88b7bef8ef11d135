/*
 * Keeps a person's state registrations consistent and answers which one applies in a given state.
 * NormalizeIes rebuilds the per-state map and, for a company, fills its gaps from the addresses or
 * the old ident field, then derives ident and the exemption flag from the result. ResolveIE reads
 * the same fields but normalises only the state asked for, so its map lookup relies on keys
 * already stored in normal form. Both treat a person as a company when the document passes the
 * CNPJ check.
 */
#include "apps/person/ie.h"

#include <algorithm>
#include <set>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::person {
namespace {

const std::set<std::string, std::less<>>& Estados() {
  // The transparent comparator lets EstadoValido look up a string_view without building a string.
  static const std::set<std::string, std::less<>> estados = {
      "AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
      "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  return estados;
}

bool EhEmpresa(const ::person::Person& p) { return validation::IsCnpjValid(p.cpf_cnpj()); }

}  // namespace

bool EstadoValido(std::string_view code) { return Estados().count(code) > 0; }

std::string NormalizeIeValue(std::string_view text) {
  std::string n = str::UpperNoSpaceNoAccent(text);
  if (n == kIsento) return std::string(kIsento);
  std::string digits;
  for (char c : n)
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  return digits;
}

std::string PrimaryAddressUF(const ::person::Person& p) {
  for (const auto& a : p.address()) {
    std::string uf = str::UpperNoSpaceNoAccent(a.state());
    if (EstadoValido(uf)) return uf;
  }
  return "";
}

std::string FirstIE(const google::protobuf::Map<std::string, std::string>& ies) {
  if (ies.empty()) return "";
  const std::string* first = nullptr;
  // A protobuf map has no defined iteration order, so the smallest key has to be searched for.
  for (const auto& [k, v] : ies)
    if (!first || k < *first) first = &k;
  return ies.at(*first);
}

void NormalizeIes(::person::Person* p) {
  if (!p) return;
  const bool empresa = EhEmpresa(*p);
  // Keys in ascending order, so that two spellings of one state settle the
  // same way every time (the later one wins).
  std::map<std::string, std::string> atual(p->ies().begin(), p->ies().end());
  google::protobuf::Map<std::string, std::string> novo;
  for (const auto& [k, v] : atual) {
    std::string uf = str::UpperNoSpaceNoAccent(k);
    if (!EstadoValido(uf)) continue;
    std::string ie = NormalizeIeValue(v);
    if (ie.empty()) continue;
    // An exemption found in the map becomes the flag for a company and is simply dropped for
    // anyone else.
    if (ie == kIsento) {
      if (empresa) p->set_ident_free(true);
      continue;
    }
    novo[uf] = ie;
  }
  *p->mutable_ies() = novo;
  if (!empresa) return;
  // An exempt company stops here: its map entries stay, but neither the addresses nor the old
  // ident are merged into it.
  if (p->ident_free()) {
    p->set_ident(std::string(kIsento));
    return;
  }
  auto& ies = *p->mutable_ies();
  for (const auto& a : p->address()) {
    std::string uf = str::UpperNoSpaceNoAccent(a.state());
    std::string ie = NormalizeIeValue(a.state_ident());
    // The count check lets a map entry beat an address, and the first address of a state beat
    // later ones.
    if (uf.empty() || ie.empty() || !EstadoValido(uf) || ies.count(uf)) continue;
    ies[uf] = ie;
  }
  if (!p->ident().empty() && p->ident() != kIsento && ies.empty()) {
    std::string uf = PrimaryAddressUF(*p);
    if (!uf.empty()) ies[uf] = NormalizeIeValue(p->ident());
  }
  if (!ies.empty()) {
    p->set_ident(FirstIE(ies));
    p->set_ident_free(false);
  }
  if (!p->ident().empty() && p->ident() != kIsento) p->set_ident(NormalizeIeValue(p->ident()));
}

std::string ResolveIE(const ::person::Person* p, std::string_view uf_in) {
  if (!p) return "";
  const bool empresa = EhEmpresa(*p);
  if (empresa && p->ident_free()) return std::string(kIsento);
  const std::string uf = str::UpperNoSpaceNoAccent(uf_in);
  if (!p->ies().empty()) {
    if (!uf.empty()) {
      auto it = p->ies().find(uf);
      if (it != p->ies().end() && !it->second.empty()) return it->second;
    }
    // A single registration answers for any state; with two or more, a state without an entry gets
    // "".
    if (p->ies().size() == 1) return p->ies().begin()->second;
    return "";
  }
  if (!empresa) return "";
  if (!p->ident().empty()) return p->ident();
  for (const auto& a : p->address()) {
    if (a.state_ident().empty()) continue;
    if (uf.empty() || absl::EqualsIgnoreCase(a.state(), uf)) return a.state_ident();
  }
  return "";
}

}  // namespace dv::person
