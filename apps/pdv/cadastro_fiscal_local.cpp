/*
 * Answers tax, NCM and category listings from the documents that the sync cached on this computer.
 * Each listing takes the keys from its request, reads the matching texts through Le and turns them
 * into messages with Decodifica. Either step failing fails the whole listing, so callers never get
 * a partial one.
 */
#include "apps/pdv/cadastro_fiscal_local.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "dao/sqlite/json/doc_codec.h"

namespace dv::pdv {
namespace {

// Every cached text decodes, unknown fields ignored, or the whole read fails.
template <typename Registro, typename Lista>
absl::Status Decodifica(const std::vector<std::string>& textos, Lista* lista) {
  // Stops at the first text that does not decode. The list may already hold earlier records by
  // then, but the callers return the error and discard it.
  for (const std::string& t : textos) {
    // Declared inside the loop because each record is moved into the list.
    Registro r;
    auto st = dao::sqlitejson::DecodeJson(t, &r);
    if (!st.ok())
      return absl::InternalError(
          absl::StrCat("cadastro local ilegível: ", std::string(st.message())));
    *lista->Add() = std::move(r);
  }
  return absl::OkStatus();
}

// Looks up documents of one type whose given field matches one of the values; "falha" is the
// prefix put before the cache's own message.
absl::StatusOr<std::vector<std::string>> Le(sync::MasterDataSync& cache, const Context& ctx,
                                            const char* tipo, const char* campo,
                                            std::vector<std::string> valores,
                                            std::string_view falha) {
  // No keys means no records: a request without ids gets an empty list, not the whole table, and
  // the cache is not queried.
  if (valores.empty()) return std::vector<std::string>{};
  auto textos = cache.FindEntities(ctx, tipo, campo, valores);
  if (!textos.ok())
    return absl::InternalError(absl::StrCat(std::string(falha), textos.status().message()));
  return textos;
}

}  // namespace

absl::StatusOr<::tributacao::ListTributacaoResponse> CadastroFiscalLocal::ListaTributacoes(
    const Context& ctx, const ::tributacao::ListTributacaoRequest& r) const {
  // Only the ids of the filter are read here; they are copied because the lookup wants a vector of
  // strings.
  auto textos =
      Le(*cache_, ctx, "tributacao", "id", {r.filter().ids().begin(), r.filter().ids().end()},
         "falha ao ler a tributação no banco local: ");
  if (!textos.ok()) return textos.status();
  ::tributacao::ListTributacaoResponse out;
  if (auto st = Decodifica<::tributacao::Tributacao>(*textos, out.mutable_tributacaolist());
      !st.ok())
    return st;
  return out;
}

absl::StatusOr<::ListNcmResponse> CadastroFiscalLocal::ListaNcms(const Context& ctx,
                                                                 const ::ListNcmRequest& r) const {
  // NCMs are looked up by "codigo", unlike the other two listings, which use "id".
  auto textos = Le(*cache_, ctx, "ncm", "codigo", {r.ncm().begin(), r.ncm().end()},
                   "falha ao ler o NCM no banco local: ");
  if (!textos.ok()) return textos.status();
  ::ListNcmResponse out;
  if (auto st = Decodifica<::Ncm>(*textos, out.mutable_ncmlist()); !st.ok()) return st;
  return out;
}

absl::StatusOr<::ListCategoriaResponse> CadastroFiscalLocal::ListaCategorias(
    const Context& ctx, const ::ListCategoriaRequest& r) const {
  auto textos =
      Le(*cache_, ctx, "categoria", "id", {r.filter().ids().begin(), r.filter().ids().end()},
         "falha ao ler a categoria no banco local: ");
  if (!textos.ok()) return textos.status();
  ::ListCategoriaResponse out;
  // The record type is named because it cannot be deduced from the arguments; the list type can.
  if (auto st = Decodifica<::Categoria>(*textos, out.mutable_categorialist()); !st.ok()) return st;
  return out;
}

}  // namespace dv::pdv
