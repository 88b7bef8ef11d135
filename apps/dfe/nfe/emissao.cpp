/*
 * Turns a direct-emission input into a note the service can emit, and builds the answer from a
 * note. NotaDaEmissao copies the input, stamps the service's kind, has ResolveItensDaEmissao
 * complete the items and then lets the service assemble the note; a failure at one step returns
 * before the next. Item resolution groups the items by the way they name a product, asks the
 * catalogue once per way in use, then walks the items again to fill them or collect messages.
 */
#include "apps/dfe/nfe/emissao.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/parsers.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "obj/obj.h"
#include "str/strings.h"

namespace dv::nfe {

// Runs one catalogue request and groups the answer by key. preenche writes the values into the
// request and chave reads the same property back from each product, so the two must agree, or
// found products land under keys that the caller never looks up.
absl::StatusOr<std::map<std::string, std::vector<::produto::Produto>>> ProdutosPor(
    const Context& ctx, const ListaProdutos& lista, const std::vector<std::string>& valores,
    const std::function<void(::produto::ListProdutoRequest&, const std::vector<std::string>&)>&
        preenche,
    const std::function<std::string(const ::produto::Produto&)>& chave) {
  std::map<std::string, std::vector<::produto::Produto>> porChave;
  if (valores.empty()) return porChave;
  ::produto::ListProdutoRequest req;
  req.mutable_filter()->set_limit(kLimiteDeProdutos);
  preenche(req, valores);
  // Without a look-up function the map stays empty, so the caller reports its items as not found
  // instead of failing here.
  if (!lista) return porChave;
  auto resp = lista(ctx, req);
  if (!resp.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar os produtos da nota: ", resp.status().message()));
  }
  // Products sharing a key are all kept, which is how the caller tells an ambiguous name from a
  // unique one.
  for (const auto& p : resp->produtolist()) porChave[chave(p)].push_back(p);
  return porChave;
}

namespace {

enum class Forma { kNenhuma, kId, kCodigo, kEan, kNome };

// Picks the first filled field in the order id, code, EAN, name: an item with id p2 and code C1 is
// looked up by p2 alone. Both passes of ResolveItensDaEmissao call this, so they agree on the map
// that holds an item's key.
Forma FormaDoItem(const ::nfe::ItemModel& i) {
  if (!i.produto_id().empty()) return Forma::kId;
  if (!i.codigo().empty()) return Forma::kCodigo;
  if (!i.codigo_ean().empty()) return Forma::kEan;
  if (!i.produto_nome().empty()) return Forma::kNome;
  return Forma::kNenhuma;
}

}  // namespace

// The look-ups all finish before an item is touched, so a failed one leaves itens as they came.
// The second pass does not stop at a bad item, so itens can be partly filled when invalid argument
// is returned.
absl::Status ResolveItensDaEmissao(const Context& ctx, const ListaProdutos& lista,
                                   google::protobuf::RepeatedPtrField<::nfe::ItemModel>& itens) {
  std::vector<std::string> ids, codigos, eans, nomes;
  for (const auto& i : itens) {
    switch (FormaDoItem(i)) {
      case Forma::kId:
        ids.push_back(i.produto_id());
        break;
      case Forma::kCodigo:
        codigos.push_back(i.codigo());
        break;
      case Forma::kEan:
        // Punctuation is dropped, so "789.1234 567895" asks for 7891234567895; the second pass
        // must build its key the same way.
        eans.push_back(str::OnlyNumbers(i.codigo_ean()));
        break;
      case Forma::kNome:
        nomes.push_back(i.produto_nome());
        break;
      case Forma::kNenhuma:
        break;
    }
  }
  using Req = ::produto::ListProdutoRequest;
  using Prod = ::produto::Produto;
  auto porId = ProdutosPor(
      ctx, lista, ids,
      [](Req& r, const std::vector<std::string>& v) {
        for (const auto& s : v) r.add_ids(s);
        r.set_include_variation_children(true);
        // Only the id look-up also asks for deleted products, so an item naming an exact id can
        // still resolve to one.
        r.set_include_deleted(true);
      },
      [](const Prod& p) { return p.id(); });
  if (!porId.ok()) return porId.status();
  // The catalogue is asked by the request's own lists and by the same
  // condition in its filter, so a store that reads only one of them finds them.
  auto porCodigo = ProdutosPor(
      ctx, lista, codigos,
      [](Req& r, const std::vector<std::string>& v) {
        for (const auto& s : v) r.add_productcodes(s);
        filter::Builder(r.mutable_filter()).InStrings("codigoProduto", v);
      },
      [](const Prod& p) { return p.codigoproduto(); });
  if (!porCodigo.ok()) return porCodigo.status();
  auto porEan = ProdutosPor(
      ctx, lista, eans,
      [](Req& r, const std::vector<std::string>& v) {
        for (const auto& s : v) r.add_eancodes(s);
        r.set_include_variation_children(true);
        filter::Builder(r.mutable_filter()).InStrings("codigoBarra", v);
      },
      [](const Prod& p) { return p.codigobarra(); });
  if (!porEan.ok()) return porEan.status();
  auto porNome = ProdutosPor(
      ctx, lista, nomes,
      [](Req& r, const std::vector<std::string>& v) {
        filter::Builder(r.mutable_filter()).InStrings("nome", v);
      },
      [](const Prod& p) { return p.nome(); });
  if (!porNome.ok()) return porNome.status();

  std::vector<std::string> msgs;
  for (int n = 0; n < itens.size(); ++n) {
    ::nfe::ItemModel& i = itens[n];
    const int num = n + 1;
    const Forma forma = FormaDoItem(i);
    if (forma == Forma::kNenhuma) {
      msgs.push_back(absl::StrFormat(
          "Item %d sem produto: informe produtoId, codigo, codigoEan ou produtoNome", num));
      continue;
    }
    // Set by each case that can be reached here, because kNenhuma has already left through
    // continue.
    const std::map<std::string, std::vector<Prod>>* mapa = nullptr;
    std::string chave, nome;
    switch (forma) {
      case Forma::kId:
        mapa = &*porId;
        chave = i.produto_id();
        nome = "id " + chave;
        break;
      case Forma::kCodigo:
        mapa = &*porCodigo;
        chave = i.codigo();
        nome = "código " + chave;
        break;
      case Forma::kEan:
        mapa = &*porEan;
        chave = str::OnlyNumbers(i.codigo_ean());
        nome = "EAN " + i.codigo_ean();
        break;
      case Forma::kNome:
        mapa = &*porNome;
        chave = i.produto_nome();
        nome = "nome " + chave;
        break;
      case Forma::kNenhuma:
        break;
    }
    // An item that named both an id and a name is shown by its name.
    if (forma == Forma::kId && !i.produto_nome().empty()) nome = "nome " + i.produto_nome();
    auto it = mapa->find(chave);
    if (it == mapa->end() || it->second.empty()) {
      msgs.push_back(
          absl::StrFormat("Item %d (%s): produto não encontrado no cadastro", num, nome));
      continue;
    }
    // Nothing is picked among several matches: if two products are called FEIJAO, the item is
    // refused until it carries an id.
    if (it->second.size() > 1) {
      msgs.push_back(
          absl::StrFormat("Item %d: mais de um produto com %s; informe o produtoId", num, nome));
      continue;
    }
    const Prod& p = it->second.front();
    i.set_produto_id(p.id());
    // Values already on the item win over the catalogue. Zero counts as a missing price, so it
    // stays 0 only if the catalogue also has 0.
    if (i.produto_nome().empty()) i.set_produto_nome(p.nome());
    if (i.un().empty()) i.set_un(p.un());
    if (i.valor_unitario() == 0) i.set_valor_unitario(p.valorunitario());
  }
  if (!msgs.empty()) return grpcutil::ErrorInvalidArgument("", msgs);
  return absl::OkStatus();
}

absl::StatusOr<::nfe::Nfe> NotaDaEmissao(const Context& ctx, const Service& svc,
                                         const ListaProdutos& lista,
                                         const ::nfe::NfeEmissao& entrada) {
  ::nfe::Nfe nota;
  if (auto st = obj::CopyByName(entrada, &nota); !st.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao converter a nota da emissão: ", st.message()));
  }
  // Written after the copy, so the kind comes from the service, and before MontaNota, which
  // receives the note with its kind set and its items resolved.
  nota.set_tipo(std::string(CodigoDoTipo(svc.tipo())));
  if (auto st = ResolveItensDaEmissao(ctx, lista, *nota.mutable_produtos()); !st.ok()) return st;
  if (auto st = svc.MontaNota(ctx, nota); !st.ok()) return st;
  return nota;
}

::nfe::EmitirNfeResponse RespostaDaEmissao(const Context& ctx, const Service& svc,
                                           ::nfe::Nfe& nota) {
  svc.OutputParser(ctx, nota);
  ::nfe::EmitirNfeResponse r;
  r.set_id(nota.id());
  r.set_chave(nota.chave());
  r.set_numero(nota.numero());
  r.set_serie(nota.serie());
  r.set_situacao(nota.situacao());
  r.set_forma_emissao(nota.forma_emissao());
  r.set_protocolo(nota.protocolo());
  // Timestamps are copied only when present, since the mutable accessor would otherwise create an
  // empty one that reads as set.
  if (nota.has_data_hora_emissao()) *r.mutable_data_hora_emissao() = nota.data_hora_emissao();
  if (nota.has_data_hora_autorizacao())
    *r.mutable_data_hora_autorizacao() = nota.data_hora_autorizacao();
  r.set_url_danfe(nota.url_danfe());
  if (nota.situacao() == "PENDENTE" || nota.forma_emissao() == "cont")
    r.set_motivo(nota.contingencia_motivo());
  // The link needs both an authorisation XML and a key to ask for it by; its shape is host,
  // organisation id, then nfe/xml?chave= and the key.
  if (!nota.xml_autorizacao().empty() && !nota.chave().empty()) {
    r.set_url_xml(absl::StrFormat("%s/%s/nfe/xml?chave=%s", svc.ApiHost(),
                                  models::GetOrgFromContext(ctx).id(), nota.chave()));
  }
  return r;
}

}  // namespace dv::nfe
