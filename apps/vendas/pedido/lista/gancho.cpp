/*
 * Turns a sales list request into conditions on the request's own filter, for the cloud store or
 * the terminal's. OnBeforeList adds the conditions step by step, translates the virtual fields,
 * narrows the result to what the user may see and, for the terminal, rewrites the names last;
 * BuscaDoCaixa wraps it with the terminal's own text search. Lookups come in as callbacks in
 * Lista, and one that is needed but not set leads to an error or a narrower list, not a wider one.
 * The functions at the end name the indexes and search fields that serve these conditions on the
 * terminal.
 */
#include "apps/vendas/pedido/lista/gancho.h"

#include <algorithm>
#include <regex>
#include <set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "base/strings.h"
#include "filter/builders.h"
#include "filter/dates.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::pedido::lista {

namespace {

using ::pedido::ListPedidoRequest;

// Accepts the years 1 to 9999 with nanos from 0 up to just under a second. The very first instant
// is refused although it lies in range, so a date left at that value adds no condition.
bool TimestampValido(const google::protobuf::Timestamp& ts) {
  constexpr int64_t kMin = -62135596800;  // 0001-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  if (ts.seconds() < kMin || ts.seconds() > kMax) return false;
  if (ts.nanos() < 0 || ts.nanos() >= 1000000000) return false;
  return !(ts.seconds() == kMin && ts.nanos() == 0);
}

// Nanos stay at zero, so any fraction of a second in the given time is dropped.
google::protobuf::Timestamp Proto(absl::Time t) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(absl::ToUnixSeconds(t));
  return ts;
}

// Day bounds of a request date: the UTC calendar day, taken in the business zone.
void Datas(::Filter* f, std::string_view campo, const ListPedidoRequest& r, bool tem_gte,
           const google::protobuf::Timestamp& gte, bool tem_lte,
           const google::protobuf::Timestamp& lte) {
  filter::Builder b(f);
  // The day is read off in UTC: 23:00Z on 10 March means 10 March, even where the shop's clock
  // shows another date at that instant.
  auto dia = [](const google::protobuf::Timestamp& ts) {
    return filter::dates::Zoned{absl::FromUnixSeconds(ts.seconds()), absl::UTCTimeZone()};
  };
  // The presence flag and the validity check are both needed, since an unset message reads as
  // 1970, which is a valid date. An invalid date drops its bound without an error.
  if (tem_gte && TimestampValido(gte)) b.Gte(campo, Proto(filter::dates::StartOfDay(dia(gte))));
  if (tem_lte && TimestampValido(lte)) b.Lte(campo, Proto(filter::dates::EndOfDay(dia(lte))));
  (void)r;
}

// Whatever is not YES becomes "NO", so callers must rule out UNSPECIFIED first.
std::string Booleano(::metadata::Boolean b) { return b == ::metadata::YES ? "YES" : "NO"; }

// An empty string means that the kind has no such permission. The pointers must not be null, as
// the caller reads their first character.
struct PermissoesDoTipo {
  const char* todos_usuarios;
  const char* todos_tecnicos;
};

// Kinds that fall to the default have no permission names, and FiltraPorVendedorLogado then leaves
// their lists unrestricted.
PermissoesDoTipo Permissoes(::pedido::TipoMovimentacao t) {
  switch (t) {
    case ::pedido::TIPO_PEDIDO:
      return {"vendas.pedido.todos_usuarios", ""};
    case ::pedido::TIPO_ORCAMENTO:
      return {"vendas.orcamento.todos_usuarios", ""};
    case ::pedido::TIPO_OS:
      return {"vendas.os.todos_usuarios", "vendas.os.todos_tecnicos"};
    default:
      return {"", ""};
  }
}

// Limits the list to the user's own documents when a permission of the kind is not held. The user
// is first resolved to a person, because documents name the seller and the technician by person
// id.
absl::Status FiltraPorVendedorLogado(const Lista& l, const Context& ctx, ::Filter* f) {
  const PermissoesDoTipo p = Permissoes(l.tipo);
  if (!*p.todos_usuarios) return absl::OkStatus();
  // A missing permission callback counts as permission denied.
  const bool todos_usuarios = l.tem_permissao && l.tem_permissao(ctx, p.todos_usuarios);
  // A kind without a technician permission counts as holding it, so for orders and quotes just the
  // seller restriction can apply.
  const bool todos_tecnicos =
      !*p.todos_tecnicos || (l.tem_permissao && l.tem_permissao(ctx, p.todos_tecnicos));
  if (todos_usuarios && todos_tecnicos) return absl::OkStatus();
  const std::string user = models::GetAppContext(ctx).UserId;
  std::string pessoa;
  if (!user.empty() && l.pessoa_do_usuario) {
    auto got = l.pessoa_do_usuario(ctx, user);
    // A failed lookup stops the listing; going on would mean listing without knowing whose
    // documents to show.
    if (!got.ok()) return absl::InternalError(absl::StrCat(kSemPessoa, got.status().message()));
    pessoa = *got;
  }
  // No user, no lookup or no linked person: the empty id makes the list come back empty instead of
  // unrestricted.
  if (pessoa.empty()) {
    filter::Builder(f).Eq("id", "");
    return absl::OkStatus();
  }
  // The flags are inverted here, as the function asks which permissions are missing.
  AplicaVisibilidadePropria(f, pessoa, !todos_usuarios, !todos_tecnicos);
  return absl::OkStatus();
}

// Stores filter by product, so categories are replaced by the products they contain. Categories
// from the filter and from the request field are joined into one set, which means OR between them.
absl::Status AplicaFiltroCategoria(const Lista& l, const Context& ctx, ::Filter* f,
                                   const std::string& categoria) {
  // The values have to be read before RemoveFilter takes their conditions away.
  auto valores = CondicaoValores(f, "categoriaId");
  if (!categoria.empty()) valores.push_back(categoria);
  filter::Builder(f).RemoveFilter("categoriaId");
  // Checked before the callback, so a terminal without the lookup still lists normally when no
  // category is asked for.
  if (valores.empty()) return absl::OkStatus();
  if (!l.produtos_das_categorias) {
    return absl::InvalidArgumentError("filtro por categoria não disponível neste caixa");
  }
  auto ids = l.produtos_das_categorias(ctx, valores);
  if (!ids.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao buscar os produtos da categoria: ", ids.status().message()));
  }
  // A category without products must match nothing. Returning here also keeps the group below
  // non-empty, which front() relies on.
  if (ids->empty()) {
    filter::Builder(f).Eq("id", "");
    return absl::OkStatus();
  }
  std::vector<::condition> grupo;
  if (l.dialeto == Dialeto::kCaixa) {
    // SQLite nests an OR chain one level per term and stops at 1000 levels:
    // a large category goes as IN lists of a few hundred ids each, which
    // select the same documents.
    constexpr size_t kPorLista = 500;
    // With 1200 ids this makes three lists, of 500, 500 and 200; min keeps the last one inside the
    // vector.
    for (size_t i = 0; i < ids->size(); i += kPorLista) {
      std::vector<std::string> parte(ids->begin() + i,
                                     ids->begin() + std::min(ids->size(), i + kPorLista));
      ::Filter tmp;
      // The builder writes only into a filter, so a scratch one is used to obtain the single IN
      // condition for the OR group.
      filter::Builder(&tmp).InStrings("produtos[*].produtoId", parte);
      grupo.push_back(tmp.conditions(0));
    }
  } else {
    for (const auto& id : *ids) grupo.push_back(filter::Eq("produtos[*].produtoId", id));
  }
  grupo.front().set_filter_operator("AND_GROUP");
  filter::Builder(f).Or(std::move(grupo));
  return absl::OkStatus();
}

// Hides quotes that already became a sale, unless the request itself speaks of situations, either
// by its status list or by a condition on the situation or on the kind of the linked documents.
void ApplyDefaultOrcamentoSituacao(::pedido::TipoMovimentacao tipo, ListPedidoRequest& r) {
  if (tipo != ::pedido::TIPO_ORCAMENTO || r.status_size() > 0) return;
  for (const auto& c : r.filter().conditions()) {
    if (c.field_name() == "situacao" || c.field_name() == "pedidosVinculados[*].tipo") return;
  }
  filter::Builder(r.mutable_filter()).Eq("situacao", "GEROU VENDA");
  // Negates the condition just added, found as the last one of the list; nothing may be added
  // between the two lines.
  r.mutable_filter()->mutable_conditions()->rbegin()->set_not_(true);
}

std::vector<std::string> Strings(const google::protobuf::RepeatedPtrField<std::string>& r) {
  return {r.begin(), r.end()};
}

}  // namespace

// Reports which callbacks are set, by name. A callback added to Lista must be declared here too,
// or this check will not cover it.
absl::Status ConfereLigacao(const Lista& l, const NaoAqui& nao_aqui) {
  Ligacao ligacao("Lista de documentos de venda", nao_aqui);
  ligacao.Declara("tem_permissao", l.tem_permissao)
      .Declara("pessoa_do_usuario", l.pessoa_do_usuario)
      .Declara("produtos_das_categorias", l.produtos_das_categorias)
      .Declara("filtro_tipo_pessoa", l.filtro_tipo_pessoa)
      .Declara("origens_das_cobrancas", l.origens_das_cobrancas);
  return ligacao.Confere();
}

// Replaces the billing status by the ids of the documents the matching billings came from. It
// changes nothing when no status is asked for.
absl::Status AplicaFiltroStatusCobranca(const Lista& l, const Context& ctx, ::Filter* f) {
  const std::vector<std::string> valores = CondicaoValores(f, "statusCobranca");
  if (valores.empty()) return absl::OkStatus();
  // Without the lookup the request is refused, and this must come before the condition is removed,
  // because the refusal looks for it in the filter.
  if (!l.origens_das_cobrancas) return RecusaStatusCobrancaNoCaixa(f);
  filter::Builder(f).RemoveFilter("statusCobranca");
  ::Filter cobrancas;
  // Bounds how many billings one status may bring in, and with it the length of the id list.
  cobrancas.set_limit(kCobrancasPorStatus);
  filter::Builder(&cobrancas).InStrings("status", valores);
  auto origens = l.origens_das_cobrancas(ctx, cobrancas);
  if (!origens.ok()) {
    return absl::InternalError(absl::StrCat("falha ao buscar as cobranças pelo status: ",
                                            grpcutil::ErrorMessage(origens.status())));
  }
  std::vector<std::string> ids;
  std::set<std::string> vistos;
  for (const auto& id : *origens) {
    // Several billings can share one document and some may have none: "a", "", "a", "b" leaves "a"
    // and "b" in the order met.
    if (!id.empty() && vistos.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) {
    filter::Builder(f).Eq("id", std::string());
  } else {
    filter::Builder(f).InStrings("id", ids);
  }
  return absl::OkStatus();
}

// Gives the value that the default kind condition compares with `tipo`. Kinds without a short code
// use the enum name itself, such as TIPO_CONTRACT.
std::string CodigoPorTipo(::pedido::TipoMovimentacao t) {
  switch (t) {
    case ::pedido::TIPO_PEDIDO:
      return "ped";
    case ::pedido::TIPO_ORCAMENTO:
      return "orc";
    case ::pedido::TIPO_OS:
      return "os";
    case ::pedido::TIPO_CART:
      return "cart";
    default:
      return ::pedido::TipoMovimentacao_Name(t);
  }
}

// With both permissions missing, a document is visible when the person is its seller or its
// technician; with one missing, only that role is tested, and with none nothing is added. The
// names are document expressions, so on the terminal ConverteNomesParaCaixa has to run afterwards.
void AplicaVisibilidadePropria(::Filter* f, const std::string& p, bool sem_todos_usuarios,
                               bool sem_todos_tecnicos) {
  filter::Builder b(f);
  if (sem_todos_usuarios && sem_todos_tecnicos) {
    b.OrGroup({filter::Eq("doc -> 'vendedor' ->> 'id'", p),
               filter::Eq("doc -> 'os' ->> 'responsavelTecnicoId'", p)});
  } else if (sem_todos_usuarios) {
    b.Eq("doc -> 'vendedor' ->> 'id'", p);
  } else if (sem_todos_tecnicos) {
    b.Eq("doc -> 'os' ->> 'responsavelTecnicoId'", p);
  }
}

// Builds up the filter inside the request in place. On an error the filter is left half built and
// must not be used for a query.
absl::Status OnBeforeList(const Lista& l, Context& ctx, ListPedidoRequest& r) {
  ::Filter* f = r.mutable_filter();
  filter::Builder b(f);
  // 1. Kind.
  const bool todos = r.types_size() == 1 && r.types(0) == "TIPO_ALL";
  // Clearing the list leaves no kind condition at all: the default below is skipped and step 7
  // finds nothing to add.
  if (todos) {
    r.clear_types();
  } else if (r.types_size() == 0 && r.ids_size() == 0) {
    b.Eq("tipo", CodigoPorTipo(l.tipo));
  }
  // 2-3. Products and payment methods, each one OR group.
  auto grupo = [&](const auto& ids, std::string_view campo) {
    // An empty group must stop here, because front() below needs at least one condition.
    if (ids.empty()) return;
    std::vector<::condition> cs;
    for (const auto& id : ids) cs.push_back(filter::Eq(campo, id));
    cs.front().set_filter_operator("AND_GROUP");
    b.Or(std::move(cs));
  };
  // Two separate groups, so a document has to match one of the products and also one of the
  // payment methods.
  grupo(r.products_id(), "produtos[*].produtoId");
  grupo(r.payment_method_id(), "pagamentos[*].paymentMethodId");
  // 4-6.
  f->set_main(std::string(absl::StripAsciiWhitespace(f->main())));
  if (!r.nome().empty()) b.Contains("doc -> 'pessoa' ->> 'nome'", r.nome());
  if (!r.seller_id().empty()) b.Eq("doc -> 'vendedor' ->> 'id'", r.seller_id());
  // 7. Kinds asked for.
  if (r.types_size() > 0 && r.types(0) != "TIPO_ALL") {
    // When several kinds are given and the first is TIPO_ALL, this step is skipped and the kind
    // stays open.
    if (r.types_size() == 1)
      b.Eq("tipo", r.types(0));
    else
      b.InStrings("tipo", Strings(r.types()));
  }
  // 8-10. Flags.
  if (r.merged() != ::metadata::UNSPECIFIED)
    b.Eq("doc ->> 'mesclagemId' is not null", Booleano(r.merged()));
  if (r.seller_only() != ::metadata::UNSPECIFIED)
    b.Eq("doc -> 'vendedor' ->> 'id' is not null", Booleano(r.seller_only()));
  // Two separate tests instead of an else, so that UNSPECIFIED adds neither condition.
  if (r.generated_nfe() == ::metadata::YES) b.NotNull("nfeNumero");
  if (r.generated_nfe() == ::metadata::NO) b.Null("nfeNumero");
  if (r.generated_nfce() == ::metadata::YES) b.NotNull("nfceNumero");
  if (r.generated_nfce() == ::metadata::NO) b.Null("nfceNumero");
  // 11. Plain ids.
  const std::pair<const std::string*, const char*> ids[] = {
      {&r.nfe_id(), "nfeId"},        {&r.nfce_id(), "nfceId"},
      {&r.nfse_id(), "dfe.nfse.id"}, {&r.person_id(), "doc -> 'pessoa' ->> 'id'"},
      {&r.source(), "origem"},       {&r.source_id(), "origemId"}};
  for (const auto& [v, campo] : ids) {
    if (!v->empty()) b.Eq(campo, *v);
  }
  // 12. Categories.
  if (auto st = AplicaFiltroCategoria(l, ctx, f, r.categoryid()); !st.ok()) return st;
  // 13. Dates.
  Datas(f, "createdAt", r, r.has_created_at_gte(), r.created_at_gte(), r.has_created_at_lte(),
        r.created_at_lte());
  Datas(f, "dataHoraFechamento", r, r.has_closedategte(), r.closedategte(), r.has_closedatelte(),
        r.closedatelte());
  Datas(f, "previsaoEntrega", r, r.has_deliverydategte(), r.deliverydategte(),
        r.has_deliverydatelte(), r.deliverydatelte());
  Datas(f, "doc ->> 'dataHoraRegistro'", r, r.has_datahoraregistrogte(), r.datahoraregistrogte(),
        r.has_datahoraregistrolte(), r.datahoraregistrolte());
  // 14. Totals, on the document's own total field.
  if (r.totalgte() > 0) b.Gte("valorTotal", r.totalgte());
  // Zero or less means that no limit was asked for, which is how an unset number arrives.
  if (r.totallte() > 0) b.Lte("valorTotal", r.totallte());
  // 15. Search (the terminal's wrapper has emptied the main text).
  if (!f->main().empty()) {
    // Five pairs of digits joined by hyphens, such as 12-34-56-78-90. Static, so the pattern is
    // compiled once and not on every listing.
    static const std::regex kContrato("^[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9]$");
    const std::string& t = f->main();
    // Contract lists try the number first, matching either the contract's own number or the
    // document's; other lists leave a plain number to the later branches.
    if (l.tipo == ::pedido::TIPO_CONTRACT && BuscaPorNumero(t)) {
      auto a = filter::Eq("contract.number", t);
      a.set_filter_operator("AND_GROUP");
      b.Or({a, filter::Eq("numero", t)});
    } else if (std::regex_match(t, kContrato)) {
      b.StartsOrContain("contract.number", t);
    } else if (l.dialeto == Dialeto::kNuvem) {
      // Text without any searchable word, such as "...", gives an empty clause, and then neither
      // the conditions nor the order change.
      if (auto w = BuscaWhere(t); !w.empty()) {
        f->add_where(w);
        OrdemForaDoIndice(f);
      }
    }
  }
  // 16-17. Quote default and situations.
  ApplyDefaultOrcamentoSituacao(l.tipo, r);
  if (r.status_size() > 0) {
    std::vector<std::string> s = Strings(r.status());
    if (l.tipo == ::pedido::TIPO_ORCAMENTO) {
      for (auto& v : s) {
        // Quotes keep "GEROU VENDA" where requests say "FECHADO", so the word is translated before
        // comparing. The default above has already stood aside, since a status list is present.
        if (v == "FECHADO") v = "GEROU VENDA";
      }
    }
    std::vector<filter::Val> vals(s.begin(), s.end());
    b.In("situacao", vals);
  }
  // 18. Currencies: a document without one counts as BRL.
  if (r.currency_size() > 0) {
    std::vector<std::string> moedas;
    for (const auto& m : r.currency()) {
      moedas.push_back(std::string(absl::StripAsciiWhitespace(m)));
      // The marker follows BRL in the same list: a request for BRL and USD becomes "BRL", "is
      // null", "USD".
      if (moedas.back() == "BRL") moedas.push_back("is null");
    }
    if (l.dialeto == Dialeto::kCaixa) {
      // SQLite: an IN list never matches an absent value; "is null" becomes
      // an alternative of its own.
      std::vector<std::string> reais;
      bool nulo = false;
      for (auto& m : moedas) {
        if (m == "is null")
          nulo = true;
        else
          reais.push_back(m);
      }
      // BRL alone gives two alternatives, an IN list or an absent currency; USD alone gives just
      // the IN list. The group cannot be empty, as each requested currency adds at least one
      // entry.
      std::vector<::condition> alternativas;
      if (!reais.empty()) {
        ::Filter tmp;
        filter::Builder(&tmp).InStrings("tipoMoeda", reais);
        alternativas.push_back(tmp.conditions(0));
      }
      if (nulo) {
        ::condition n;
        n.set_field_name("tipoMoeda");
        n.set_operator_(::NULL_);
        alternativas.push_back(n);
      }
      b.OrGroup(std::move(alternativas));
    } else {
      b.InStrings("doc ->> 'tipoMoeda'", moedas);
    }
  }
  // 19-21.
  if (f->orderby_size() == 0) b.OrderByDesc("createdAt");
  if (!r.payment_id().empty()) b.Eq("pagamentos[*].formaPagamentoId", r.payment_id());
  // Despite the field's name, the text is matched against os.numeroSerie.
  if (!r.contract_number().empty()) b.StartsOrContain("os.numeroSerie", r.contract_number());
  // 22. Virtual conditions.
  TraduzCamposVirtuais(f, l.dialeto);
  // A separate step from the other virtual fields because it needs a lookup and can fail.
  if (auto st = AplicaFiltroStatusCobranca(l, ctx, f); !st.ok()) return st;
  // A callback that is set runs even without a pessoaTipo condition; one that is missing matters
  // only when the condition is there.
  if (!CondicaoValores(f, "pessoaTipo").empty() || l.filtro_tipo_pessoa) {
    if (!l.filtro_tipo_pessoa)
      return absl::InvalidArgumentError("filtro por tipo de pessoa não disponível neste caixa");
    if (auto st = l.filtro_tipo_pessoa(ctx, f); !st.ok()) return st;
  }
  // 23. Visibility.
  if (auto st = FiltraPorVendedorLogado(l, ctx, f); !st.ok()) return st;
  // Has to come last: the steps above, visibility included, add names as document expressions that
  // the terminal's store reads only as paths.
  if (l.dialeto == Dialeto::kCaixa) ConverteNomesParaCaixa(f);
  return absl::OkStatus();
}

// Applies just the visibility rule, for a filter that does not pass through OnBeforeList, with the
// same renaming for the terminal.
absl::Status FiltraVisibilidade(const Lista& l, const Context& ctx, ::Filter* f) {
  if (auto st = FiltraPorVendedorLogado(l, ctx, f); !st.ok()) return st;
  if (l.dialeto == Dialeto::kCaixa) ConverteNomesParaCaixa(f);
  return absl::OkStatus();
}

// Takes the search text out, lets OnBeforeList build everything else, and then adds the terminal's
// own search as one more condition.
absl::Status BuscaDoCaixa(const Lista& l, Context& ctx, ListPedidoRequest& r) {
  // A copy of the text, needed because the filter's own is cleared before the search is built.
  const std::string texto(absl::StripAsciiWhitespace(r.filter().main()));
  if (texto.empty()) return OnBeforeList(l, ctx, r);
  r.mutable_filter()->clear_main();
  if (auto st = OnBeforeList(l, ctx, r); !st.ok()) return st;
  // The names have already been converted at this point, so the conditions below must use plain
  // paths such as "pessoa.nome".
  filter::Builder b(r.mutable_filter());
  const std::string digitos = str::OnlyNumbers(texto);
  // "529.982.247-25" is reduced to 52998224725 and compared whole. This goes before the plain
  // number test, or an unpunctuated CPF would be taken for a document number.
  if (!digitos.empty() && validation::IsCpfCnpjValid(digitos)) {
    b.Eq("pessoa.cpfCnpj", digitos);
  } else if (str::IsOnlyNumbers(texto)) {
    ::condition numero = filter::Eq("numero", texto);
    // Typed as an integer so that the number is compared as a number; the product code beside it
    // stays text.
    numero.set_field_type(::INT);
    b.OrGroup({numero, filter::Eq("produtos[*].codigo", texto)});
  } else {
    // Free text may be a local number, which is compared in upper case, the start of either
    // customer name, part of a product name or a whole product code.
    b.OrGroup({filter::Eq("localId", absl::AsciiStrToUpper(texto)),
               filter::StartsWith("pessoa.nome", texto), filter::StartsWith("pessoa.nome2", texto),
               filter::Contains("produtos[*].nome", texto),
               filter::Eq("produtos[*].codigo", texto)});
  }
  return absl::OkStatus();
}

}  // namespace dv::pedido::lista

namespace dv::pedido::lista {

// Names the indexes for the terminal's store. Expressions must be spelled as the store writes them
// in its queries, since SQLite uses an expression index only for a matching expression.
std::vector<dao::sqlitejson::Options::Indice> IndicesDaLista() {
  // A DATE condition compares the day in the shop's zone, written with the
  // zone's offset exactly as the store writes it.
  const int offset = filter::dates::BusinessZone().At(absl::Now()).offset;
  // A negative offset brings its own sign, so only the others need the plus: -10800 gives "-10800
  // seconds" and 3600 gives "+3600 seconds".
  const std::string dia = absl::StrCat("date(json_extract(doc, '$.createdAt'), '",
                                       offset >= 0 ? "+" : "", offset, " seconds')");
  // The kind and the creation time follow each list's own condition, so that
  // the index answers the condition, the default kind and the newest-first
  // order together.
  return {
      {"pedido_tipo_criacao", {"tipo", "createdAt"}},
      {"pedido_tipo_dia", {"tipo", dia, "createdAt"}},
      {"pedido_situacao_criacao", {"situacao", "tipo", "createdAt"}},
      {"pedido_pessoa_criacao", {"pessoa.id", "tipo", "createdAt"}},
      {"pedido_cpfcnpj", {"pessoa.cpfCnpj", "tipo", "createdAt"}},
      {"pedido_numero",
       {"COALESCE(CAST(json_extract(doc, '$.numero') AS INTEGER), 0)", "tipo", "createdAt"}},
      // A sale by its local number (the counter's search, every sync
      // verdict) or by its note (a pulled note's result).
      {"pedido_localid", {"localId"}},
      {"pedido_nfceid", {"nfceId"}},
      // The counter's name search: a customer's name that starts with the
      // text, as a range of the lowered names.
      {"pedido_nome", {"LOWER(json_extract(doc, '$.pessoa.nome'))"}},
      {"pedido_nome2", {"LOWER(json_extract(doc, '$.pessoa.nome2'))"}},
  };
}

// Fields inside the product lines that are compared whole: the code by the terminal's search, the
// product id by the product and category filters.
std::vector<std::string> ValoresDaLista() {
  return {"produtos[*].codigo", "produtos[*].produtoId"};
}

// Serves the "contains" condition on product names that BuscaDoCaixa adds for free text.
std::vector<std::string> TextosDaLista() {
  // Customers' names are searched by their start, through an index of their
  // own (IndicesDaLista); part of a line's name needs the trigrams.
  return {"produtos[*].nome"};
}

}  // namespace dv::pedido::lista
