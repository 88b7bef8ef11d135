/*
 * Fetches the catalogue records a note refers to, through the client functions held in c_. Each
 * lookup drops empty keys, skips the call when no key or no client function is left, sends a
 * single list request and moves the records out of the answer. The pair holds records and status:
 * a failed call gives no records and the client's own status. Records come back in the order of
 * the answer, not matched to the keys, so a caller has to pair them itself.
 */
#include "apps/dfe/nfe/consultas.h"

#include <iterator>

#include "filter/builders.h"

namespace dv::nfe {
namespace {

// Order and duplicates are kept; only empty strings go. Callers test the filtered list, so a list
// of blanks counts as no keys.
std::vector<std::string> NaoVazios(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& s : in) {
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// A skipped lookup is a success with no records, and the status alone does not tell it from a
// search that found nothing.
absl::Status SemCliente() { return absl::OkStatus(); }

// The answer's records moved out, not copied: the answer is dropped after.
template <typename T>
std::vector<T> Tomados(google::protobuf::RepeatedPtrField<T>& lidos) {
  // Leaves moved-from records behind, so the answer must not be read afterwards.
  return {std::make_move_iterator(lidos.begin()), std::make_move_iterator(lidos.end())};
}

}  // namespace

std::pair<std::vector<::produto::Produto>, absl::Status> ConsultasDeCadastro::ListProdutosByNomes(
    const Context& ctx, const std::vector<std::string>& nomes) const {
  auto lista = NaoVazios(nomes);
  if (lista.empty() || !c_.ListaProdutos) return {{}, SemCliente()};
  ::produto::ListProdutoRequest r;
  // At most kLimiteDeProdutos products come back, so a long list of names may be answered in part.
  r.mutable_filter()->set_limit(kLimiteDeProdutos);
  filter::Builder(r.mutable_filter()).InStrings("nome", lista);
  auto resp = c_.ListaProdutos(ctx, r);
  if (!resp.ok()) return {{}, resp.status()};
  return {Tomados(*resp->mutable_produtolist()), absl::OkStatus()};
}

std::pair<std::vector<::produto::Produto>, absl::Status> ConsultasDeCadastro::ListProdutoByIds(
    const Context& ctx, const std::vector<std::string>& ids) const {
  auto lista = NaoVazios(ids);
  if (lista.empty() || !c_.ListaProdutos) return {{}, SemCliente()};
  ::produto::ListProdutoRequest r;
  for (const auto& id : lista) r.add_ids(id);
  r.mutable_filter()->set_limit(kLimiteDeProdutos);
  // By id, variation children and deleted products are asked for too, so an item that points to
  // one can still be resolved. The lookup by name sets neither flag.
  r.set_include_variation_children(true);
  r.set_include_deleted(true);
  auto resp = c_.ListaProdutos(ctx, r);
  if (!resp.ok()) return {{}, resp.status()};
  return {Tomados(*resp->mutable_produtolist()), absl::OkStatus()};
}

std::pair<std::vector<::Categoria>, absl::Status> ConsultasDeCadastro::GetCategoriasByIds(
    const Context& ctx, const std::vector<std::string>& ids) const {
  auto lista = NaoVazios(ids);
  if (lista.empty() || !c_.ListaCategorias) return {{}, SemCliente()};
  ::ListCategoriaRequest r;
  // Category ids go inside the filter, unlike product ids, which are a field of the request
  // itself. No limit is set here.
  for (const auto& id : lista) r.mutable_filter()->add_ids(id);
  auto resp = c_.ListaCategorias(ctx, r);
  if (!resp.ok()) return {{}, resp.status()};
  return {Tomados(*resp->mutable_categorialist()), absl::OkStatus()};
}

std::pair<std::vector<::tributacao::Tributacao>, absl::Status>
ConsultasDeCadastro::FindTributacoesByIds(const Context& ctx,
                                          const std::vector<std::string>& ids) const {
  auto lista = NaoVazios(ids);
  if (lista.empty() || !c_.ListaTributacoes) return {{}, SemCliente()};
  ::tributacao::ListTributacaoRequest r;
  for (const auto& id : lista) r.mutable_filter()->add_ids(id);
  auto resp = c_.ListaTributacoes(ctx, r);
  if (!resp.ok()) return {{}, resp.status()};
  return {Tomados(*resp->mutable_tributacaolist()), absl::OkStatus()};
}

std::pair<std::vector<::Ncm>, absl::Status> ConsultasDeCadastro::ListNcmsByCodigos(
    const Context& ctx, const std::vector<std::string>& codigos) const {
  auto lista = NaoVazios(codigos);
  if (lista.empty() || !c_.ListaNcms) return {{}, SemCliente()};
  ::ListNcmRequest r;
  // Codes are sent exactly as given, with no trimming or reformatting.
  for (const auto& c : lista) r.add_ncm(c);
  auto resp = c_.ListaNcms(ctx, r);
  if (!resp.ok()) return {{}, resp.status()};
  return {Tomados(*resp->mutable_ncmlist()), absl::OkStatus()};
}

}  // namespace dv::nfe
