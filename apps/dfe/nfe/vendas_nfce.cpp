#include "apps/dfe/nfe/vendas_nfce.h"

#include <set>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/nfe/parsers.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

constexpr std::string_view kOrigemNfce = "NFCE";
constexpr std::string_view kSemGtin = "SEM GTIN";
constexpr std::string_view kDinheiro = "01";

bool VendaPossivel(const Nfe& n) { return n.tipo() == "nfce" && n.situacao() == "AUTORIZADA"; }

}  // namespace

dao::ChaveUnica ChaveDaVendaDaNfce() {
  return {.nome = "origem_nfce",
          .campos = {"origemId"},
          .somente = {{.campo = "origem", .valor = std::string(kOrigemNfce)}}};
}

absl::Status ClientesDaVenda::Completos() const {
  if (!listaVendas || !criaVenda || !efetivaPagamentos || !vinculaNota)
    return grpcutil::ErrorFailedPrecondition("serviço de vendas não iniciado");
  if (!listaFormas)
    return grpcutil::ErrorFailedPrecondition("serviço de formas de pagamento não iniciado");
  if (!listaProdutos) return grpcutil::ErrorFailedPrecondition("serviço de produtos não iniciado");
  return absl::OkStatus();
}

std::string EanDoItem(const ::nfe::ItemModel& item) {
  std::string ean = str::UpperNoSpaceNoAccent(item.codigo_ean());
  return ean == kSemGtin ? std::string() : ean;
}

absl::StatusOr<::pedido::Pedido> MontaVenda(const Nfe& nota, const FormasPorTPag& formas,
                                            const AchaProduto& produto) {
  ::pedido::Pedido v;
  v.set_origem(std::string(kOrigemNfce));
  v.set_origemid(nota.id());
  v.set_situacao("PENDENTE");
  *v.mutable_createdat() = nota.data_hora_emissao();
  *v.mutable_datahoraregistro() = nota.data_hora_emissao();
  *v.mutable_datahorafechamento() = nota.data_hora_emissao();
  if (const auto& d = nota.pessoa(); !d.cpfcnpj().empty() || !d.nome().empty()) {
    v.mutable_pessoa()->set_nome(d.nome());
    v.mutable_pessoa()->set_cpfcnpj(d.cpfcnpj());
    v.mutable_pessoa()->set_ie(d.ie());
  }
  double totalProdutos = 0;
  for (const auto& item : nota.produtos()) {
    const std::string id = produto ? produto(item) : std::string();
    if (id.empty()) {
      return grpcutil::ErrorInvalidArgument(
          absl::StrFormat("O produto %s da NFC-e nº %d não foi encontrado no cadastro",
                          item.produto_nome_nfe(), nota.numero()));
    }
    auto* linha = v.add_produtos();
    linha->set_id(str::Uuid());
    linha->set_produtoid(id);
    linha->set_nome(item.produto_nome_nfe());
    linha->set_codigo(item.codigo());
    linha->set_un(item.un());
    linha->set_ncm(item.ncm());
    linha->set_quantidade(item.quantidade());
    linha->set_valorunitario(item.valor_unitario());
    linha->set_valorsubtotal(item.total());
    linha->set_descontovalor(item.desconto_rateado());
    linha->set_acrescimovalor(
        number::RoundFloat(item.valor_outras_despesas() + item.valor_frete(), 2));
    linha->set_valortotal(
        number::RoundFloat(linha->acrescimovalor() + (item.total() - item.desconto_rateado()), 2));
    totalProdutos = number::RoundFloat(totalProdutos + linha->valortotal(), 2);
  }
  v.set_valortotalproduto(totalProdutos);
  v.set_valorsubtotal(totalProdutos);
  v.set_valortotal(totalProdutos);

  ::pedido::Pagamento* dinheiro = nullptr;
  double pago = 0;
  for (const auto& p : nota.pagamentos()) {
    auto forma = formas.find(p.formapagamentocodigo());
    if (forma == formas.end()) {
      return grpcutil::ErrorInvalidArgument(absl::StrFormat(
          "Nenhuma forma de pagamento disponível na venda é do tipo %s, usado na NFC-e nº %d. "
          "Cadastre uma em Formas de Pagamento",
          dfecomponent::Desc(dfecomponent::TPag(p.formapagamentocodigo())), nota.numero()));
    }
    auto* pg = v.add_pagamentos();
    pg->set_id(str::Uuid());
    *pg->mutable_createdat() = nota.data_hora_emissao();
    pg->set_situacao("LANCADO");
    pg->set_formapagamentoid(forma->second.id());
    pg->set_formapagamentonome(forma->second.nome());
    pg->set_tipopagamento(forma->second.tipo_pagamento());
    pg->set_valorpago(p.valor());
    pg->set_valorliquido(p.valor());
    pg->set_numeroparcelas(1);
    if (dinheiro == nullptr && p.formapagamentocodigo() == kDinheiro) dinheiro = pg;
    pago = number::RoundFloat(pago + p.valor(), 2);
  }
  // The change is always what the payments pass the total by, taken from
  // the cash payment; the note's own change is not read.
  const double excesso = number::RoundFloat(pago - v.valortotal(), 2);
  if (excesso > 0) {
    if (dinheiro == nullptr || excesso > dinheiro->valorpago()) {
      return grpcutil::ErrorInvalidArgument(absl::StrFormat(
          "Os pagamentos da NFC-e nº %d passam do total da nota sem troco em dinheiro",
          nota.numero()));
    }
    dinheiro->set_valorliquido(number::RoundFloat(dinheiro->valorpago() - excesso, 2));
  }
  if (pago < v.valortotal()) {
    return grpcutil::ErrorInvalidArgument(absl::StrFormat(
        "Os pagamentos da NFC-e nº %d não cobrem o total dos itens", nota.numero()));
  }
  return v;
}

absl::Status ErroDaVenda(const Nfe& nota, const absl::Status& erro) {
  if (grpcutil::ErrorIs(erro, absl::StatusCode::kPermissionDenied)) return erro;
  if (grpcutil::ErrorIsBusinessRule(erro)) {
    return grpcutil::ErrorInvalidArgument(absl::StrFormat(
        "A venda da NFC-e nº %d não foi gerada: %s", nota.numero(), grpcutil::ErrorMessage(erro)));
  }
  return grpcutil::ErrorInternal(
      absl::StrFormat("falha ao gerar a venda da NFC-e nº %d: %s", nota.numero(), erro.message()));
}

VendasDeNfce::VendasDeNfce(ClientesDaVenda clientes, SincronizaProdutos sincroniza,
                           SobChave sobChave, models::TokenInterno tokenInterno)
    : c_(std::move(clientes)),
      sincroniza_(std::move(sincroniza)),
      sobChave_(std::move(sobChave)),
      tokenInterno_(std::move(tokenInterno)) {}

absl::Status VendasDeNfce::Disponivel() const {
  if (auto st = c_.Completos(); !st.ok()) return st;
  if (!sincroniza_) return grpcutil::ErrorFailedPrecondition("importação de produtos não iniciada");
  return absl::OkStatus();
}

absl::StatusOr<FormasPorTPag> VendasDeNfce::Formas(const Context& ctx) const {
  if (!c_.listaFormas)
    return grpcutil::ErrorFailedPrecondition("serviço de formas de pagamento não iniciado");
  ::PaymentMethod::ListPaymentMethodRequest req;
  req.set_disponivel_venda(true);
  auto r = c_.listaFormas(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar as formas de pagamento: ", r.status().message()));
  }
  FormasPorTPag out;
  for (const auto& f : r->payment_method_list()) {
    const std::string_view codigo = CodigoPagamentoPorNome(f.tipo_pagamento());
    if (!codigo.empty()) out.try_emplace(std::string(codigo), f);
  }
  return out;
}

absl::StatusOr<AchaProduto> VendasDeNfce::ProdutosDosItens(const Context& ctx,
                                                           const std::vector<Nfe>& notas) const {
  if (!c_.listaProdutos)
    return grpcutil::ErrorFailedPrecondition("serviço de produtos não iniciado");
  std::vector<std::string> eans, nomes;
  std::set<std::string> eansVistos, nomesVistos;
  for (const auto& n : notas) {
    for (const auto& item : n.produtos()) {
      if (std::string ean = EanDoItem(item); !ean.empty() && eansVistos.insert(ean).second)
        eans.push_back(std::move(ean));
      if (std::string nome = str::UpperNoSpaceNoAccent(item.produto_nome_nfe());
          nomesVistos.insert(nome).second)
        nomes.push_back(std::move(nome));
    }
  }
  auto porEan = std::make_shared<std::map<std::string, std::string>>();
  auto porNome = std::make_shared<std::map<std::string, std::string>>();
  if (!eans.empty()) {
    ::produto::ListProdutoRequest req;
    for (const auto& e : eans) req.add_eancodes(e);
    req.mutable_filter()->set_limit(static_cast<int64_t>(2 * eans.size()));
    req.set_ignoresituacaopadrao(true);
    auto r = c_.listaProdutos(ctx, req);
    if (!r.ok()) {
      return grpcutil::ErrorInternal(absl::StrCat(
          "falha ao buscar os produtos pelo código de barras: ", r.status().message()));
    }
    for (const auto& p : r->produtolist()) porEan->try_emplace(p.codigobarra(), p.id());
  }
  ::produto::ListProdutoRequest req;
  for (const auto& n : nomes) req.add_names(n);
  req.mutable_filter()->set_limit(static_cast<int64_t>(2 * nomes.size()));
  req.set_ignoresituacaopadrao(true);
  auto r = c_.listaProdutos(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar os produtos pelo nome: ", r.status().message()));
  }
  for (const auto& p : r->produtolist()) porNome->try_emplace(p.nome(), p.id());
  return AchaProduto([porEan, porNome](const ::nfe::ItemModel& item) -> std::string {
    if (auto it = porEan->find(EanDoItem(item)); it != porEan->end() && !it->second.empty())
      return it->second;
    auto it = porNome->find(str::UpperNoSpaceNoAccent(item.produto_nome_nfe()));
    return it == porNome->end() ? std::string() : it->second;
  });
}

absl::Status VendasDeNfce::GeraVendas(const Context& ctx, std::vector<Nfe> notas) const {
  std::vector<Nfe> vendidas;
  for (auto& n : notas)
    if (VendaPossivel(n)) vendidas.push_back(std::move(n));
  if (vendidas.empty()) return absl::OkStatus();
  if (auto st = Disponivel(); !st.ok()) return st;
  std::vector<Nfe*> ponteiros;
  for (auto& n : vendidas) ponteiros.push_back(&n);
  if (auto st = sincroniza_(ctx, ponteiros); !st.ok()) return st;
  auto produto = ProdutosDosItens(ctx, vendidas);
  if (!produto.ok()) return produto.status();
  auto formas = Formas(ctx);
  if (!formas.ok()) return formas.status();
  const Context sync = models::SetSyncRequest(ctx, tokenInterno_);
  for (const auto& n : vendidas) {
    // The look-up by origin and the create hold the key's lock, so a second
    // import of the same note finds the sale the first one made.
    auto uma = [&] { return GeraVenda(sync, n, *formas, *produto); };
    const absl::Status st = sobChave_ ? sobChave_(sync, n.chave(), uma) : uma();
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

absl::StatusOr<std::optional<::pedido::Pedido>> VendasDeNfce::VendaDaNota(const Context& ctx,
                                                                          const Nfe& nota) const {
  ::pedido::ListPedidoRequest busca;
  busca.set_source(std::string(kOrigemNfce));
  busca.set_source_id(nota.id());
  // The same conditions in the filter too, for a service whose list does
  // not read the origin fields; a sale of another origin is never taken.
  filter::Builder(busca.mutable_filter())
      .Eq("origem", std::string(kOrigemNfce))
      .Eq("origemId", nota.id());
  auto achadas = c_.listaVendas(ctx, busca);
  if (!achadas.ok()) {
    return grpcutil::ErrorInternal(absl::StrFormat("falha ao buscar a venda da NFC-e nº %d: %s",
                                                   nota.numero(), achadas.status().message()));
  }
  for (const auto& v : achadas->pedidolist()) {
    if (v.origem() == kOrigemNfce && v.origemid() == nota.id()) return v;
  }
  return std::nullopt;
}

absl::Status VendasDeNfce::GeraVenda(const Context& ctx, const Nfe& nota,
                                     const FormasPorTPag& formas,
                                     const AchaProduto& produto) const {
  auto achada = VendaDaNota(ctx, nota);
  if (!achada.ok()) return achada.status();
  if (*achada) return ConcluiVenda(ctx, **achada, nota);
  auto venda = MontaVenda(nota, formas, produto);
  if (!venda.ok()) return venda.status();
  ::pedido::CreatePedidoRequest cria;
  *cria.mutable_pedido() = *std::move(venda);
  auto criada = c_.criaVenda(ctx, cria);
  if (!criada.ok()) {
    // The sales' key refused a second sale of the note: a writer that held
    // no lock made one first, which is completed as a sale found above is.
    if (absl::IsAlreadyExists(criada.status()) ||
        grpcutil::ErrorIs(criada.status(), absl::StatusCode::kAlreadyExists)) {
      auto primeira = VendaDaNota(ctx, nota);
      if (!primeira.ok()) return primeira.status();
      if (*primeira) return ConcluiVenda(ctx, **primeira, nota);
    }
    return ErroDaVenda(nota, criada.status());
  }
  return ConcluiVenda(ctx, criada->pedido(), nota);
}

absl::Status VendasDeNfce::ConcluiVenda(const Context& ctx, ::pedido::Pedido venda,
                                        const Nfe& nota) const {
  if (venda.situacao() == "PENDENTE") {
    ::pedido::EffectuatePaymentsRequest req;
    req.set_parent_id(venda.id());
    auto r = c_.efetivaPagamentos(ctx, req);
    if (!r.ok()) return ErroDaVenda(nota, r.status());
    if (r->has_pedido()) venda = r->pedido();
  }
  if (venda.nfceid().empty()) {
    ::pedido::VinculoNfManualRequest req;
    req.set_id(venda.id());
    req.set_nfeid(nota.id());
    req.set_nfetipo(std::string(kOrigemNfce));
    if (auto r = c_.vinculaNota(ctx, req); !r.ok()) return ErroDaVenda(nota, r.status());
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
