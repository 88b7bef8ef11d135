/*
 * Merges open orders into one new order, links a further order to an existing merge, unlinks one,
 * and lets the sources go when the merge is deleted. A link has two sides that must be written
 * together: the merge lists its sources in pedidosvinculados, and a source holds the merge's id in
 * mesclagemid plus a sentence in its obs. The three request operations lock the documents first,
 * read and check them under the locks, change copies in memory, and write them in one transaction.
 * The delete step instead runs inside its caller's transaction. Copied lines that share a key are
 * folded into one, and unlinking undoes the fold.
 */
#include "apps/vendas/pedido/mescla.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/clock.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/estoque.h"
#include "apps/vendas/pedido/travas.h"
#include "apps/vendas/pedido/validation.h"
#include "filter/builders.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::pedido {
namespace {

using ::pedido::Pedido;
using types::Agora;

// The status of an open document. It marks what may be merged and which merges may still be
// changed.
constexpr char kPendente[] = "PENDENTE";
constexpr char kMesclagemFechada[] = "Mesclagem já foi fechada, não é permitido alterar a mesma.";

std::string Numero4(double v) { return absl::StrFormat("%.4f", v); }

// An amount per unit; the amount itself for a line without quantity.
double PorUnidade(double valor, double quantidade) {
  // Makes lines of different size comparable: a discount of 1.00 on 2 units and one of 1.50 on 3
  // units are both 0.50 per unit.
  return quantidade == 0 ? valor : valor / quantidade;
}

// A rule refusal keeps its text for the operator; anything else is ours.
absl::Status ComoFalhaInterna(const absl::Status& st) {
  switch (st.code()) {
    case absl::StatusCode::kInvalidArgument:
    case absl::StatusCode::kFailedPrecondition:
    case absl::StatusCode::kNotFound:
    case absl::StatusCode::kPermissionDenied:
      return st;
    default:
      // Only the message is carried over; the original code and any payloads are dropped.
      return absl::InternalError(st.message());
  }
}

// The stored document (not the answer's form of it), read under its lock.
absl::StatusOr<Pedido> LeGuardado(Service& s, const Context& ctx, const std::string& id) {
  auto lido = s.PedidoServer->dao().Get(ctx, id);
  if (!lido.ok()) {
    if (dv::Is(lido.status(), dao::ErrRecordNotFound))
      return absl::NotFoundError("Registro não encontrado");
    return lido.status();
  }
  if (*lido == nullptr) return absl::NotFoundError("Registro não encontrado");
  Pedido doc;
  // A copy of its own, so callers can change the document freely before deciding to write it.
  doc.CopyFrom(**lido);
  return doc;
}

// Stamps the update time on the caller's document and then stores it. Called with a transaction's
// context, so an error returned from here has to be passed on for the other writes to be undone
// with it.
absl::Status Grava(Service& s, const Context& tx, Pedido& doc) {
  Agora(doc.mutable_updatedat());
  if (auto st = s.PedidoServer->dao().Update(tx, doc, {}); !st.ok())
    return absl::InternalError(st.message());
  return absl::OkStatus();
}

// Works on its own copy of a document that is already stored, so the form prepared for the answer
// does not get written back.
Pedido Resposta(Service& s, const Context& ctx, Pedido doc) {
  s.PedidoServer->OutputParse(ctx, doc);
  return doc;
}

// The ids of the eligible documents, in list order: open, of the kind asked
// for, neither a source nor a merge, of the customer and seller asked for.
absl::StatusOr<std::vector<std::string>> Candidatos(Service& s, const Context& ctx,
                                                    const ::pedido::MesclaPedidosRequest& req,
                                                    const std::vector<std::string>& ids) {
  ::pedido::ListPedidoRequest lista;
  lista.add_types(req.tipo());
  filter::Builder b(lista.mutable_filter());
  b.Eq("situacao", kPendente).Null("mesclagemId").Null("pedidosVinculados");
  // Ids take precedence: when they are given, the customer of the request is not used as a
  // condition, while the seller still is.
  if (!ids.empty()) {
    for (const auto& id : ids) lista.add_ids(id);
  } else if (!req.pessoaid().empty()) {
    lista.set_person_id(req.pessoaid());
    b.Eq("pessoa.id", req.pessoaid());
  }
  if (!req.vendedorid().empty()) b.Eq("vendedor.id", req.vendedorid());
  b.OrderByAsc("createdAt");
  auto r = s.PedidoServer->List(ctx, lista);
  if (!r.ok()) return absl::InternalError(r.status().message());
  std::vector<std::string> achados;
  for (const auto& d : static_cast<const ::pedido::ListPedidoResponse&>(**r).pedidolist()) {
    // Checked here as well: the list's conditions are the store's to read.
    if (d.situacao() != kPendente || !d.mesclagemid().empty() || !d.pedidosvinculados().empty())
      continue;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), d.id()) == ids.end()) continue;
    achados.push_back(d.id());
  }
  // Documents named by the caller go in the order they were named.
  if (!ids.empty()) {
    // Order matters because the first source sets the merge's type and is the first to offer a
    // customer. With ids B, A, C and A, B found, the result is B, A.
    std::vector<std::string> naOrdem;
    for (const auto& id : ids) {
      if (std::find(achados.begin(), achados.end(), id) != achados.end()) naOrdem.push_back(id);
    }
    return naOrdem;
  }
  return achados;
}

// Any other type, "TIPO_CONTRACT" included, becomes a plain "ped".
std::string TipoDaMescla(const std::string& tipo) {
  if (tipo == "os" || tipo == "aut" || tipo == "orc") return tipo;
  return "ped";
}

// "Erro ao validar mesclagem", with the collected messages and their details.
absl::Status ErroDeValidacao(validation::Validation& v) {
  absl::Status lista = v.InvalidArgument();
  // Prefixing the message means building a new status, which starts without payloads, so the
  // details are copied across one by one.
  absl::Status out =
      absl::InvalidArgumentError(absl::StrCat("Erro ao validar mesclagem: ", lista.message()));
  lista.ForEachPayload(
      [&out](absl::string_view url, const absl::Cord& p) { out.SetPayload(url, p); });
  return out;
}

// Appends copies of the source's lines and adds their totals to the merge. With mantemDatas the
// copies take the source line's dates and the running sums are rounded to cents; without it
// neither happens. The header discount and surcharge are added after the last recalculation here,
// so the caller must run CalculaTotalPedido once more.
void SomaLinhasDaOrigem(const Context& ctx, Pedido& mescla, const Pedido& origem,
                        bool mantemDatas) {
  for (const auto& l : origem.produtos()) {
    ::pedido::Produto c = CopiaProduto(ctx, l);
    if (mantemDatas) {
      *c.mutable_createdat() = l.createdat();
      *c.mutable_updatedat() = l.updatedat();
    }
    // Read before the line is moved into the merge, since a moved-from message can no longer be
    // relied on for its total.
    const double total = c.valortotal();
    *mescla.add_produtos() = std::move(c);
    const double soma = mescla.valortotalproduto() + total;
    mescla.set_valortotalproduto(mantemDatas ? number::R2(soma) : soma);
    CalculaTotalPedido(&mescla);
  }
  for (const auto& l : origem.servicos()) {
    ::pedido::Servico c = CopiaServico(ctx, l);
    if (mantemDatas) {
      *c.mutable_createdat() = l.createdat();
      *c.mutable_updatedat() = l.updatedat();
    }
    const double total = c.total();
    *mescla.add_servicos() = std::move(c);
    const double soma = mescla.valortotalservico() + total;
    mescla.set_valortotalservico(mantemDatas ? number::R2(soma) : soma);
    CalculaTotalPedido(&mescla);
  }
  mescla.set_descontovalor(mescla.descontovalor() + origem.descontovalor());
  mescla.set_acrescimovalor(mescla.acrescimovalor() + origem.acrescimovalor());
}

// The fields a line is known by, for products and services alike.
std::string Chave(const ::pedido::Produto& l) { return ChaveProduto(l); }
std::string Chave(const ::pedido::Servico& l) { return ChaveServico(l); }
const std::string& Item(const ::pedido::Produto& l) { return l.produtoid(); }
const std::string& Item(const ::pedido::Servico& l) { return l.servicoid(); }
// Products and services name their item and total fields differently; these overloads let Agrega
// and Tira be written once for both.
double Total(const ::pedido::Produto& l) { return l.valortotal(); }
double Total(const ::pedido::Servico& l) { return l.total(); }

// k gains (sinal 1) or loses (-1) l's quantity and amounts; its totals again.
void SomaNaLinha(::pedido::Produto& k, const ::pedido::Produto& l, double sinal) {
  using number::R2;
  // The unit price is left alone, which holds because folded lines share it through their key.
  // Example: 2 units at 10.00 with 1.00 off gain 3 units with 1.50 off, giving 5 units, 2.50 off,
  // subtotal 50.00 and total 47.50.
  k.set_quantidade(number::RoundFloat(k.quantidade() + sinal * l.quantidade(), 4));
  k.set_descontovalor(R2(k.descontovalor() + sinal * l.descontovalor()));
  k.set_acrescimovalor(R2(k.acrescimovalor() + sinal * l.acrescimovalor()));
  k.set_descontorateado(R2(k.descontorateado() + sinal * l.descontorateado()));
  k.set_comissaovalor(R2(k.comissaovalor() + sinal * l.comissaovalor()));
  // Must follow the quantity and discount updates, as subtotal and total are derived from the new
  // values instead of being added up.
  k.set_valorsubtotal(R2(k.quantidade() * k.valorunitario()));
  k.set_valortotal(R2(k.valorsubtotal() - k.descontovalor() + k.acrescimovalor()));
}

void SomaNaLinha(::pedido::Servico& k, const ::pedido::Servico& l, double sinal) {
  using number::R2;
  k.set_quantidade(number::RoundFloat(k.quantidade() + sinal * l.quantidade(), 4));
  k.set_descontovalor(R2(k.descontovalor() + sinal * l.descontovalor()));
  k.set_acrescimovalor(R2(k.acrescimovalor() + sinal * l.acrescimovalor()));
  k.set_descontorateado(R2(k.descontorateado() + sinal * l.descontorateado()));
  k.set_comissaovalor(R2(k.comissaovalor() + sinal * l.comissaovalor()));
  // Services carry one more amount than products, the repasse, which follows the sign like the
  // others but does not enter the total.
  k.set_repassevalor(R2(k.repassevalor() + sinal * l.repassevalor()));
  k.set_subtotal(R2(k.quantidade() * k.valorunitario()));
  k.set_total(R2(k.subtotal() - k.descontovalor() + k.acrescimovalor()));
}

// One walk: a line of a key already seen is folded into the first of them.
template <typename Linha>
void Agrega(google::protobuf::RepeatedPtrField<Linha>* linhas) {
  google::protobuf::RepeatedPtrField<Linha> out;
  std::map<std::string, int> vistas;
  for (auto& l : *linhas) {
    // An empty key means the line must stay by itself, so it is neither looked up nor remembered.
    // Lines with keys a, empty, a, b come out as three: a with both quantities, the one without
    // key, and b.
    const std::string chave = Chave(l);
    auto it = chave.empty() ? vistas.end() : vistas.find(chave);
    if (it == vistas.end()) {
      // The size before Add is the index the line is about to get. The key is also taken before
      // the line is moved away.
      if (!chave.empty()) vistas[chave] = out.size();
      *out.Add() = std::move(l);
      continue;
    }
    SomaNaLinha(*out.Mutable(it->second), l, 1);
  }
  *linhas = std::move(out);
}

// Takes a document's line out of the merge: the first line equal to it,
// else its share of the line it was folded into. The amount taken off.
template <typename Linha>
double Tira(google::protobuf::RepeatedPtrField<Linha>* linhas, const Linha& l) {
  // Looks for a line that was copied but not folded. Exact comparison of the numbers works here
  // because an untouched copy holds the same values.
  for (int i = 0; i < linhas->size(); ++i) {
    const auto& m = linhas->Get(i);
    if (Item(m) != Item(l) || m.quantidade() != l.quantidade() || Total(m) != Total(l)) continue;
    // Taken before the deletion, which destroys the line m refers to.
    const double t = Total(m);
    linhas->DeleteSubrange(i, 1);
    return t;
  }
  const std::string chave = Chave(l);
  if (chave.empty()) return 0;
  for (auto& m : *linhas) {
    // A folded line must hold more than the share being taken; otherwise it cannot contain it.
    if (m.quantidade() <= l.quantidade() || Chave(m) != chave) continue;
    const double antes = Total(m);
    // Undoes the fold by subtraction. Taking 3 units with 1.50 off out of 5 units totalling 47.50
    // leaves 2 units at 19.00, so 28.50 is returned for the caller to take off the header sum.
    SomaNaLinha(m, l, -1);
    return number::R2(antes - Total(m));
  }
  // No match takes nothing off, so the caller's sum stays as it was.
  return 0;
}

// Cuts the first text from marker through the next "." of a normalised text.
std::string CortaFrase(const std::string& obs, std::string_view marcador) {
  // The rest of the normalised text is returned, not of the original, so the marker has to be
  // written in that same form to be found.
  return str::CutString(str::UpperNoSpaceNoAccent(obs), marcador, ".", 1);
}

}  // namespace

// ---- keys and aggregation -------------------------------------------------------

std::string ChaveServico(const ::pedido::Servico& l) {
  // An empty key tells Agrega and Tira that the line has no equals. Composite services get one
  // because their parts would not be added up by a fold.
  if (l.servicoid().empty() || l.composto() || !l.composicao().empty()) return "";
  return absl::StrJoin(
      {l.servicoid(), l.codigo(), l.un(), l.tecnicoid(), l.obs(), Numero4(l.valorunitario()),
       Numero4(PorUnidade(l.descontovalor(), l.quantidade())),
       Numero4(PorUnidade(l.acrescimovalor(), l.quantidade()))},
      "|");
}

std::string ChaveProduto(const ::pedido::Produto& l) {
  // Serials, batches, variations and measures belong to one particular line and would be lost in a
  // fold, so any of them keeps the product apart, as does being composite.
  if (l.produtoid().empty() || l.composto() || !l.composicao().empty() || l.has_serial() ||
      l.has_batch() || !l.variation_product_id().empty() || l.medida() > 0 || l.comprimento() > 0 ||
      l.largura() > 0 || l.profundidade() > 0)
    return "";
  // Text fields such as obs and the seller are part of the key, so lines that differ in them stay
  // separate. Discount and surcharge enter per unit, which lets different quantities meet.
  return absl::StrJoin({l.produtoid(), l.codigo(), l.un(), l.vendedorid(), l.obs(), l.tabelapreco(),
                        std::string(l.comodato() ? "true" : "false"), Numero4(l.valorunitario()),
                        Numero4(PorUnidade(l.descontovalor(), l.quantidade())),
                        Numero4(PorUnidade(l.acrescimovalor(), l.quantidade()))},
                       "|");
}

void AgregaServicos(google::protobuf::RepeatedPtrField<::pedido::Servico>* linhas) {
  Agrega(linhas);
}

void AgregaProdutos(google::protobuf::RepeatedPtrField<::pedido::Produto>* linhas) {
  Agrega(linhas);
}

// Changes lines only. Header totals are left to the CalculaTotalPedido that both callers run next.
void AgregaItensMesclagem(Pedido* doc) {
  AgregaServicos(doc->mutable_servicos());
  AgregaProdutos(doc->mutable_produtos());
}

// ---- links and observations ---------------------------------------------------------

void GeraObsMesclagem(Pedido* mescla) {
  if (mescla->pedidosvinculados().empty()) return;
  std::vector<int32_t> numeros;
  for (const auto& v : mescla->pedidosvinculados()) numeros.push_back(v.numero());
  // The old sentence is cut out before the new one is appended, so linking a third order replaces
  // "101, 102." with "101, 102, 103." instead of repeating it. The closing full stop is what the
  // next cut looks for.
  mescla->set_obs(absl::StrCat(CortaFrase(mescla->obs(), kMesclagemCriada), kMesclagemCriada,
                               absl::StrJoin(numeros, ", "), "."));
}

// Records number, total, type and customer as they stand when the link is made; later changes to
// the source do not reach them. The date is the registration date, else the creation date, else
// left unset. The merge's obs is rewritten last, so that it includes the new link.
void VinculaPedidoId(Pedido* mescla, const Pedido& origem) {
  auto* v = mescla->add_pedidosvinculados();
  v->set_id(str::Uuid());
  v->set_pedidoid(origem.id());
  v->set_numero(origem.numero());
  v->set_total(origem.valortotal());
  v->set_tipo(origem.tipo());
  v->set_clientenome(origem.pessoa().nome());
  v->set_clientecpfcnpj(origem.pessoa().cpfcnpj());
  v->set_origemnumero(origem.origin().reference_number());
  if (origem.has_datahoraregistro()) {
    *v->mutable_data() = origem.datahoraregistro();
  } else if (origem.has_createdat()) {
    *v->mutable_data() = origem.createdat();
  }
  GeraObsMesclagem(mescla);
}

bool CobrancaLicencaRevenda(const Pedido& doc) {
  if (doc.tipo() == "TIPO_CONTRACT") return true;
  for (const auto& t : doc.tags()) {
    // Trimmed and lower-cased first, so a tag of " Licenca " counts too.
    if (absl::AsciiStrToLower(absl::StripAsciiWhitespace(t.value())) == "licenca") return true;
  }
  return false;
}

// Fills customer and seller only while they have no id, so the first source that brings one
// decides and later sources cannot replace it. When merging by seller, or for a licence charge,
// the source's seller becomes the customer of the merge.
void MesclagemVinculaCliente(Pedido* mescla, const Pedido& origem, bool porVendedor) {
  if (mescla->pessoa().id().empty()) {
    if (porVendedor || CobrancaLicencaRevenda(origem)) {
      if (origem.has_vendedor()) {
        *mescla->mutable_pessoa() = origem.vendedor();
      } else {
        mescla->clear_pessoa();
      }
    } else if (origem.has_pessoa()) {
      *mescla->mutable_pessoa() = origem.pessoa();
    } else {
      mescla->clear_pessoa();
    }
  }
  if (mescla->vendedor().id().empty()) {
    if (origem.has_vendedor()) {
      *mescla->mutable_vendedor() = origem.vendedor();
    } else {
      mescla->clear_vendedor();
    }
  }
}

// The date format has no full stop, so the first one after the number ends the sentence.
// SemObsDaOrigem depends on that to remove it whole, for example "77 EM MESCLAGEM DE PEDIDOS NESTA
// DATA: 13/10/2026 23:00:00." with its prefix.
std::string ObsDaOrigem(int32_t numeroDaMescla, absl::Time agora, absl::TimeZone zona) {
  return absl::StrFormat("%s%d EM MESCLAGEM DE PEDIDOS NESTA DATA: %s.", kOrigemDeMesclagem,
                         numeroDaMescla, absl::FormatTime("%d/%m/%Y %H:%M:%S", agora, zona));
}

std::string SemObsDaOrigem(const std::string& obs) { return CortaFrase(obs, kOrigemDeMesclagem); }

// ---- operations ---------------------------------------------------------------------------

absl::StatusOr<::pedido::MesclaPedidosResponse> MesclaPedidos(
    Service& s, const Context& ctx, const ::pedido::MesclaPedidosRequest& req) {
  if (req.tipo().empty())
    return absl::InvalidArgumentError(
        "Obrigatório informar o tipo de registro para usar a mesclagem");
  const bool porVendedor = !req.vendedorid().empty();
  if (req.tipo() == "TIPO_CONTRACT") {
    // For contracts a customer alone is not enough: a seller or at least two ids are needed.
    if (!porVendedor && req.ids_size() < 2)
      return absl::InvalidArgumentError(
          "Para mesclar contratos ao menos a revenda deve ser informada ou selecionado mais de um "
          "contrato para mesclagem.");
  } else if (req.pessoaid().empty() && !porVendedor && req.ids_size() < 2) {
    return absl::InvalidArgumentError(
        "Para mesclar pedidos ao menos o cliente deve ser informado ou selecionado mais de um "
        "pedido para mesclagem.");
  }
  std::vector<std::string> ids;
  for (const auto& id : req.ids()) {
    // The checks above count ids as sent; blanks and repeats go here. Ids A, A pass those checks,
    // shrink to A, and are then refused further down unless a seller was given.
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  auto& dao = s.PedidoServer->dao();
  // The sources stay locked from the list to their marks: no line, payment
  // or other merge slips in between.
  Context travado = ctx;
  DocumentosTravados travas;
  if (!ids.empty()) {
    if (auto st = travas.Trava(dao, travado, ids); !st.ok()) return st;
  }
  auto candidatos = Candidatos(s, travado, req, ids);
  if (!candidatos.ok()) return candidatos.status();
  if (ids.empty() && !candidatos->empty()) {
    // Found by customer or seller: locked now, and listed again under the
    // locks to drop what changed meanwhile.
    if (auto st = travas.Trava(dao, travado, *candidatos); !st.ok()) return st;
    // Handing the found ids back confines the second list to documents already locked: it can lose
    // some but not gain any.
    const std::vector<std::string> achados = *candidatos;
    candidatos = Candidatos(s, travado, req, achados);
    if (!candidatos.ok()) return candidatos.status();
  }
  // A merge by seller may start from a single document; otherwise two are needed.
  if (candidatos->empty() || (candidatos->size() == 1 && !porVendedor))
    return absl::InvalidArgumentError("Para mesclar é necessario ter mais de um registro elegivel");

  std::vector<Pedido> origens;
  for (const auto& id : *candidatos) {
    auto d = LeGuardado(s, travado, id);
    if (!d.ok()) return absl::InternalError(d.status().message());
    origens.push_back(std::move(*d));
  }
  Pedido mescla;
  mescla.set_situacao(kPendente);
  mescla.set_tipo(TipoDaMescla(origens.front().tipo()));
  // The header is filled before validation, because each source is checked against the merge as it
  // stands so far. Nothing has been stored yet, so a refusal at any source leaves all documents as
  // they were.
  for (const auto& o : origens) {
    MesclagemVinculaCliente(&mescla, o, porVendedor);
    auto v = validation::Validation::NewWithContext(travado);
    ValidateInputMesclagem(v, o, mescla, porVendedor);
    if (!v.Validated()) return ErroDeValidacao(v);
    SomaLinhasDaOrigem(travado, mescla, o, true);
    VinculaPedidoId(&mescla, o);
  }
  // Done after all the sources are in, so that equal lines from different orders can meet. The
  // total comes last to include the header discounts and surcharges.
  AgregaItensMesclagem(&mescla);
  CalculaTotalPedido(&mescla);

  // The merge (with its number and the create's rules) and the marks of its
  // sources commit together.
  Pedido criada;
  absl::Status st = dao.RunInTransaction(travado, [&](const Context& tx) -> absl::Status {
    ::pedido::CreatePedidoRequest cria;
    *cria.mutable_pedido() = mescla;
    // Has to come first: the sources are marked with the id and number that the create gives the
    // merge.
    auto r = s.PedidoServer->Create(tx, cria);
    if (!r.ok()) return ComoFalhaInterna(r.status());
    criada = static_cast<const ::pedido::CreatePedidoResponse&>(**r).pedido();
    const std::string frase = ObsDaOrigem(criada.numero(), absl::Now(), absl::LocalTimeZone());
    for (auto& o : origens) {
      o.set_obs(o.obs() + frase);
      o.set_mesclagemid(criada.id());
      // Takes the source out of "PENDENTE", so it is no longer eligible for another merge. An
      // order linked later through AddPedidoVinculado keeps its status, and the unlink and stock
      // rules below tell the two apart by it.
      o.set_situacao(kUsadoEmMesclagem);
      if (auto g = Grava(s, tx, o); !g.ok()) return g;
    }
    return absl::OkStatus();
  });
  if (!st.ok()) return st;
  ::pedido::MesclaPedidosResponse out;
  *out.mutable_pedido() = std::move(criada);
  return out;
}

absl::StatusOr<::pedido::AddPedidoVinculadoResponse> AddPedidoVinculado(
    Service& s, const Context& ctx, const ::pedido::AddPedidoVinculadoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id não informado.");
  const std::string& pedidoId = req.pedido_vinculado().pedidoid();
  auto& dao = s.PedidoServer->dao();
  Context travado = ctx;
  DocumentosTravados travas;
  // Both documents are locked in one call, before either is read.
  std::vector<std::string> ids{req.id()};
  if (!pedidoId.empty()) ids.push_back(pedidoId);
  if (auto st = travas.Trava(dao, travado, ids); !st.ok()) return st;
  auto mescla = LeGuardado(s, travado, req.id());
  if (!mescla.ok()) return mescla.status();
  // A merge is recognised by having at least two links, which is also why unlinking refuses to go
  // below that number.
  if (mescla->pedidosvinculados_size() < 2)
    return absl::InvalidArgumentError(
        "Nao é permitido adicionar pedidos a um registro que não é resultado de mesclagem. Use a "
        "funcao de mesclar pedidos para criar a mesclagem desejada!");
  if (mescla->situacao() != kPendente) return absl::InvalidArgumentError(kMesclagemFechada);
  if (pedidoId.empty())
    return absl::InvalidArgumentError("Pedido nao encontrado com o ID informado.");
  auto doc = LeGuardado(s, travado, pedidoId);
  if (!doc.ok()) return doc.status();
  // A merge inside itself would bill its own lines twice.
  if (!doc->mesclagemid().empty() || doc->id() == mescla->id())
    return absl::InvalidArgumentError(
        "Pedido selecionado já foi usado em mesclagem! Favor escolher outro.");
  if (doc->situacao() != kPendente)
    return absl::InvalidArgumentError(
        "Pedidos ja fechados ou cancelados nao podem ser usados para mesclagem.");
  // Customers are compared only when both sides have one, so an order without a customer can join
  // any merge.
  if (!mescla->pessoa().id().empty() && !doc->pessoa().id().empty() &&
      mescla->pessoa().id() != doc->pessoa().id())
    return absl::InvalidArgumentError(
        "Não é possivel adicionar pedido em mesclagem de outro cliente.");

  // Lines are added, linked, folded and totalled in that order. The new lines can fold into ones
  // the merge already holds.
  SomaLinhasDaOrigem(travado, *mescla, *doc, false);
  VinculaPedidoId(&*mescla, *doc);
  AgregaItensMesclagem(&*mescla);
  CalculaTotalPedido(&*mescla);
  doc->set_obs(doc->obs() + ObsDaOrigem(mescla->numero(), absl::Now(), absl::LocalTimeZone()));
  doc->set_mesclagemid(mescla->id());
  // Merge and source commit together, so the link cannot end up stored on one side only.
  absl::Status st = dao.RunInTransaction(travado, [&](const Context& tx) -> absl::Status {
    if (auto g = Grava(s, tx, *mescla); !g.ok()) return g;
    return Grava(s, tx, *doc);
  });
  if (!st.ok()) return st;
  ::pedido::AddPedidoVinculadoResponse out;
  *out.mutable_pedido() = Resposta(s, travado, std::move(*mescla));
  return out;
}

absl::StatusOr<::pedido::DeletePedidoVinculadoResponse> DeletePedidoVinculado(
    Service& s, const Context& ctx, const ::pedido::DeletePedidoVinculadoRequest& req) {
  if (req.id().empty()) return absl::InvalidArgumentError("Id não informado.");
  auto& dao = s.PedidoServer->dao();
  Context travado = ctx;
  DocumentosTravados travas;
  std::vector<std::string> ids{req.id()};
  if (!req.pedidovinculadoid().empty()) ids.push_back(req.pedidovinculadoid());
  if (auto st = travas.Trava(dao, travado, ids); !st.ok()) return st;
  auto mescla = LeGuardado(s, travado, req.id());
  if (!mescla.ok()) return mescla.status();
  // At least three links now means at least two remain afterwards, enough for the document still
  // to count as a merge.
  if (mescla->pedidosvinculados_size() < 3)
    return absl::InvalidArgumentError(
        "Não é possível remover vinculos para mesclagem com dois vinculos ou menos!");
  if (mescla->situacao() != kPendente) return absl::InvalidArgumentError(kMesclagemFechada);
  if (req.pedidovinculadoid().empty()) return absl::InvalidArgumentError("Pedido nao encontrado!");
  auto doc = LeGuardado(s, travado, req.pedidovinculadoid());
  if (!doc.ok()) return doc.status();
  if (doc->mesclagemid().empty())
    return absl::InvalidArgumentError(
        "Pedido selecionado não foi usado em mesclagem! Favor escolher outro.");
  // Linked to another merge: its lines and link are not this one's to take.
  if (doc->mesclagemid() != mescla->id())
    return absl::InvalidArgumentError(kVinculoDeOutraMesclagem);
  // Passes for orders linked afterwards, which stay "PENDENTE"; sources used up when the merge was
  // created are refused with their status in the message.
  if (doc->situacao() != kPendente)
    return absl::InvalidArgumentError(absl::StrFormat(
        "Somente pedidos pendentes podem ser alterados. Esse pedido esta %s", doc->situacao()));

  // Lines the merge folded with others give back their share of the fold.
  for (const auto& l : doc->produtos()) {
    const double t = Tira(mescla->mutable_produtos(), l);
    // Reduced by what was really taken off, which is 0 when no line matched, and not by the source
    // line's own total.
    mescla->set_valortotalproduto(number::R2(mescla->valortotalproduto() - t));
  }
  for (const auto& l : doc->servicos()) {
    const double t = Tira(mescla->mutable_servicos(), l);
    mescla->set_valortotalservico(number::R2(mescla->valortotalservico() - t));
  }
  mescla->set_descontovalor(mescla->descontovalor() - doc->descontovalor());
  mescla->set_acrescimovalor(mescla->acrescimovalor() - doc->acrescimovalor());
  // After both lines and header amounts have been reduced, as the total is built from them.
  CalculaTotalPedido(&*mescla);
  auto* vinculos = mescla->mutable_pedidosvinculados();
  for (int i = 0; i < vinculos->size(); ++i) {
    if (vinculos->Get(i).pedidoid() != doc->id()) continue;
    vinculos->DeleteSubrange(i, 1);
    // The source is released only when its link was found in the merge. The loop ends right after
    // the deletion, so the shifted positions are not visited.
    doc->clear_mesclagemid();
    doc->set_obs(SemObsDaOrigem(doc->obs()));
    break;
  }
  absl::Status st = dao.RunInTransaction(travado, [&](const Context& tx) -> absl::Status {
    if (auto g = Grava(s, tx, *mescla); !g.ok()) return g;
    return Grava(s, tx, *doc);
  });
  if (!st.ok()) return st;
  ::pedido::DeletePedidoVinculadoResponse out;
  *out.mutable_pedido() = Resposta(s, travado, std::move(*mescla));
  return out;
}

namespace {

// A document added to a merge (still "PENDENTE") goes back to being an open
// sale that holds its goods, while the merge's delete gives back the copies
// of them the merge held: they leave stock again for the document, or its
// own delete later would give them back a second time. A source merged in
// stays used up and holds nothing.
absl::Status SaiDeNovoDoEstoque(Service& s, const Context& ctx, const Pedido& origem) {
  if (origem.situacao() != kPendente || !BaixaEstoque(origem) || origem.produtos().empty())
    return absl::OkStatus();
  // The source is const and has already been written, so the stock step gets copies. The vector is
  // filled before addresses are taken, because growing it later would leave the pointers dangling.
  std::vector<::pedido::Produto> copias(origem.produtos().begin(), origem.produtos().end());
  std::vector<::pedido::Produto*> linhas;
  for (auto& l : copias) {
    l.clear_stock_decrease_applied();  // the merge's delete brought loans back too
    linhas.push_back(&l);
  }
  return AddMovimentoEstoque(s, ctx, origem, linhas, true, kSaidaDaMesclagemExcluida);
}

}  // namespace

// Runs as part of a document's delete. A document without links passes straight through, while one
// that is itself inside a merge is refused. The first error stops the walk and goes back to the
// caller, whose transaction covers the sources already written.
absl::Status DesvinculaPedidosMesclados(Service& s, const Context& ctx, const Pedido& doc) {
  if (doc.id().empty()) return absl::InvalidArgumentError("Id não informado.");
  auto guardado = LeGuardado(s, ctx, doc.id());
  if (absl::IsNotFound(guardado.status()))
    return absl::InvalidArgumentError("Pedido não foi encontrado.");
  if (!guardado.ok()) return absl::InternalError(guardado.status().message());
  if (!guardado->mesclagemid().empty()) return absl::InvalidArgumentError(kVinculadoNaoAltera);
  // The sources are written in the delete's transaction, without their
  // record locks: a lock is never taken inside a transaction.
  for (const auto& v : guardado->pedidosvinculados()) {
    if (v.pedidoid().empty()) continue;
    auto origem = LeGuardado(s, ctx, v.pedidoid());
    // A source that no longer exists has nothing to release and must not block the delete.
    if (absl::IsNotFound(origem.status())) continue;
    if (!origem.ok()) return absl::InternalError(origem.status().message());
    // A quote's sales are linked the other way round: only this merge's own
    // sources are let go.
    if (origem->mesclagemid() != guardado->id()) continue;
    origem->clear_mesclagemid();
    origem->set_obs(SemObsDaOrigem(origem->obs()));
    // The link is cleared and stored before the goods leave stock again, and the status is left as
    // it was, since the stock step reads it to decide whether to act.
    if (auto st = Grava(s, ctx, *origem); !st.ok()) return st;
    if (auto st = SaiDeNovoDoEstoque(s, ctx, *origem); !st.ok()) return st;
  }
  return absl::OkStatus();
}

namespace {

// The delete hook's merge step, then whatever step it wraps.
class MesclagemNaEscrita : public EtapasRepassadas {
 public:
  // Holds the service weakly, so this step does not keep it alive; ownership of the wrapped step
  // is shared.
  MesclagemNaEscrita(std::shared_ptr<EtapasDaEscrita> base, std::weak_ptr<Service> s)
      : EtapasRepassadas(std::move(base)), s_(std::move(s)) {}
  absl::Status DesvinculaPedidosMesclados(const Context& ctx, const Pedido& doc) override {
    auto s = s_.lock();
    if (!s) return absl::UnavailableError("serviço de pedido encerrado");
    // The qualifier is needed: without it the name would find this member function and not the
    // free one. The wrapped step runs only if this one succeeds.
    if (auto st = pedido::DesvinculaPedidosMesclados(*s, ctx, doc); !st.ok()) return st;
    return base().DesvinculaPedidosMesclados(ctx, doc);
  }

 private:
  std::weak_ptr<Service> s_;
};

}  // namespace

// Contributes just the wrapper around the write steps. The weak pointer is captured and handed on,
// and is locked only when a delete actually happens.
MontaParte ParteDeMesclagem() {
  return [](std::weak_ptr<Service> fraco) {
    Parte p;
    p.envolveEscrita = [fraco](std::shared_ptr<EtapasDaEscrita> base) {
      return std::make_shared<MesclagemNaEscrita>(std::move(base), fraco);
    };
    return p;
  };
}

}  // namespace dv::pedido
