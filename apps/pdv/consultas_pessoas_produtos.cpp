// The list rules of the two registries the counter searches all the time:
// people (by ids, CPF/CNPJ, linked user, or the screen's query with type,
// code and free text) and products (by ids, or the screen's query with free
// text, the active-status rule and hidden variations left out).
#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/pdv/consultas_locais.h"
#include "apps/person/person.pb.h"
#include "base/strings.h"
#include "str/strings.h"

namespace dv::pdv {
namespace {

const std::vector<std::string> kBuscaPessoas = {"name", "name2", "cpfCnpj", "codigo"};
const std::vector<std::string> kBuscaProdutos = {"nome", "codigoProduto", "codigoBarra",
                                                 "codigoReferencia"};
constexpr char kSituacaoPadrao[] = "COALESCE(json_extract(doc, '$.situacao'), '') IN ('', 'ATIVO')";
// Reads of products by id ("busca") word their failures as a read.
constexpr char kFalhaBuscaProduto[] = "falha ao ler o produto no banco local: ";
constexpr char kSemVariacoesOcultas[] =
    "COALESCE(json_extract(doc, '$.variation.hiddenFromProductSearch'), 0) = 0";

std::vector<std::string> Aparados(const google::protobuf::RepeatedPtrField<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& v : in) out.push_back(str::TrimSpace(v));
  return out;
}

bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool TemCondicaoEm(const ::Filter& f, std::string_view field) {
  for (const auto& c : f.conditions())
    if (c.field_name() == field) return true;
  return false;
}

template <typename Resp, typename Req, typename Fn>
absl::Status Registra(api::MethodTable& t, const std::string& metodo, Fn fn) {
  return t.Register(
      metodo,
      [fn](Context& ctx, const api::Message& m) -> absl::StatusOr<api::MessagePtr> {
        auto r = fn(ctx, static_cast<const Req&>(m));
        if (!r.ok()) return r.status();
        return api::MessagePtr(std::make_unique<Resp>(std::move(*r)));
      },
      api::Transports::kGatewayOnly);
}

}  // namespace

std::vector<std::string> TiposDaConsulta(std::string_view tipo) {
  std::vector<std::string> out;
  for (absl::string_view part : absl::StrSplit(ToAbsl(tipo), ',')) {
    std::string t = str::TrimSpace(ToStd(part));
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

void RegrasDePessoas(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::person::ListRequest&>(m);
    if (!req.ids().empty()) {
      ctx = ComLeituraPorCampo(ctx, "id", {req.ids().begin(), req.ids().end()});
      return absl::OkStatus();
    }
    if (!req.cpf_cnpjs().empty()) {
      ctx = ComLeituraPorCampo(ctx, "cpfCnpj", Aparados(req.cpf_cnpjs()));
      return absl::OkStatus();
    }
    if (!req.users_ids().empty()) {
      ctx = ComLeituraPorCampo(ctx, "usuarioId", Aparados(req.users_ids()));
      return absl::OkStatus();
    }
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    // Type codes and tag names are compared ignoring letter case: the
    // organisation's own types ("VIP") are kept as typed, the built-in ones
    // in lower case, and a customer list must find both.
    if (auto tipos = TiposDaConsulta(req.tipo()); !tipos.empty()) {
      auto cond = CondicaoDeListaSemCaixa("tags", "value", tipos);
      if (!cond.ok()) return cond.status();
      f.add_where(*cond);
    }
    if (!req.codigo().empty()) {
      auto* c = f.add_conditions();
      c->set_field_name("codigo");
      c->set_operator_(::EQUALS);
      c->set_value(req.codigo());
    }
    const std::string texto = str::UpperNoSpaceNoAccent(req.filter().main());
    if (auto st = sync::MasterDataSync::AplicaBuscaPrincipal(&f, kBuscaPessoas, texto); !st.ok())
      return st;
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
}

absl::Status ExtrasDePessoas(const std::shared_ptr<crud::CrudServer>&, api::MethodTable& t) {
  // The counter may "save" a person it shows; the registry changes only in
  // the cloud, so the person is echoed and nothing is stored.
  return Registra<::person::UpdateResponse, ::person::UpdateRequest>(
      t, "/person.PersonService/Update",
      [](const Context&,
         const ::person::UpdateRequest& req) -> absl::StatusOr<::person::UpdateResponse> {
        ::person::UpdateResponse resp;
        if (req.has_person()) *resp.mutable_person() = req.person();
        return resp;
      });
}

void RegrasDeProdutos(crud::CrudServer& s) {
  s.OnBeforeList = [](Context& ctx, crud::Message& m) -> absl::Status {
    auto& req = static_cast<::produto::ListProdutoRequest&>(m);
    std::vector<std::string> ids(req.ids().begin(), req.ids().end());
    if (ids.empty()) ids.assign(req.filter().ids().begin(), req.filter().ids().end());
    if (!ids.empty()) {
      // Everything it names: inactive products and hidden variations too.
      ctx = ComLeituraPorCampo(ctx, "id", std::move(ids), kFalhaBuscaProduto);
      return absl::OkStatus();
    }
    ::Filter f = FiltroDaTela(req.has_filter() ? &req.filter() : nullptr);
    const std::string texto = str::UpperNoSpaceNoAccent(req.filter().main());
    if (auto st = sync::MasterDataSync::AplicaBuscaPrincipal(&f, kBuscaProdutos, texto); !st.ok())
      return st;
    if (!req.ignoresituacaopadrao() && !TemCondicaoEm(f, "situacao")) f.add_where(kSituacaoPadrao);
    // A scanned or typed barcode also finds variations hidden from the search.
    if (!req.include_variation_children() && !SoDigitos(texto)) f.add_where(kSemVariacoesOcultas);
    *req.mutable_filter() = std::move(f);
    return absl::OkStatus();
  };
}

absl::StatusOr<::produto::GetProductsAdditionalDataResponse> DadosAdicionaisDeProdutos(
    crud::CrudServer& produtos, const Context& ctx,
    const ::produto::GetProductsAdditionalDataRequest& req) {
  ::produto::GetProductsAdditionalDataResponse resp;
  if (req.product_ids().empty()) return resp;
  auto found = produtos.dao().List(
      ComLeituraPorCampo(ctx, "id", {req.product_ids().begin(), req.product_ids().end()},
                         kFalhaBuscaProduto),
      ::Filter());
  if (!found.ok()) return found.status();
  for (const auto& m : *found) {
    const auto& p = static_cast<const ::produto::Produto&>(*m);
    auto& d = (*resp.mutable_additional_data())[p.id()];
    d.set_product_name(p.nome());
    d.set_category_id(p.categoriaid());
    d.set_category_name(p.categorianome());
    d.set_manufacturer_id(p.fabricanteid());
    d.set_manufacturer_name(p.fabricantenome());
  }
  return resp;
}

absl::Status ExtrasDeProdutos(const std::shared_ptr<crud::CrudServer>& s, api::MethodTable& t) {
  std::weak_ptr<crud::CrudServer> weak = s;
  auto st = Registra<::produto::GetProductsAdditionalDataResponse,
                     ::produto::GetProductsAdditionalDataRequest>(
      t, "/produto.ProdutoService/GetProductsAdditionalData",
      [weak](const Context& ctx, const ::produto::GetProductsAdditionalDataRequest& req)
          -> absl::StatusOr<::produto::GetProductsAdditionalDataResponse> {
        auto server = weak.lock();
        if (!server) return ::produto::GetProductsAdditionalDataResponse();
        return DadosAdicionaisDeProdutos(*server, ctx, req);
      });
  if (!st.ok()) return st;
  // No stock movement is recorded on the terminal.
  return Registra<::produto::AddMovimentacaoEstoqueResponse,
                  ::produto::AddMovimentacaoEstoqueRequest>(
      t, "/produto.ProdutoService/AddMovimentacaoEstoque",
      [](const Context&, const ::produto::AddMovimentacaoEstoqueRequest&)
          -> absl::StatusOr<::produto::AddMovimentacaoEstoqueResponse> {
        return ::produto::AddMovimentacaoEstoqueResponse();
      });
}

}  // namespace dv::pdv
