#include "dao/testing/casos_do_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "absl/time/civil_time.h"
#include "dao/typed.h"
#include "dvtest/doc.pb.h"
#include "filter/dates.h"
#include "filter/validate.h"
#include "google/protobuf/struct.pb.h"
#include "google/protobuf/util/time_util.h"

namespace dv::dao::testing {

std::string NomeDaFabrica(const ::testing::TestParamInfo<Fabrica>& info) { return info.param.nome; }

using dvtest::Doc;

Context OrgContext(const std::string& org) { return Context().WithValue(std::string("org"), org); }

Doc MakeDoc(const std::string& id, const std::string& nome, int64_t numero,
            const std::string& created) {
  Doc d;
  d.set_id(id);
  d.set_nome(nome);
  d.set_numero(numero);
  google::protobuf::util::TimeUtil::FromString(created, d.mutable_createdat());
  return d;
}

std::vector<std::string> Ids(const std::vector<std::unique_ptr<Doc>>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d->id());
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

::condition Cond(const std::string& field, ::Operator op, const std::string& value, ::FieldType t,
                 bool neg) {
  ::condition c;
  c.set_field_name(field);
  c.set_operator_(op);
  c.set_value(value);
  c.set_field_type(t);
  c.set_not_(neg);
  return c;
}

void CasosDoStore::SetUp() {
  GetParam().cria(&amb_);
  if (!amb_) {
    if (!IsSkipped() && !HasFailure()) FAIL() << "ambiente não criado";
    return;
  }
  raw_ = amb_->Store("venda_pedido", Doc::default_instance());
  store_ = std::make_unique<CrudOf<Doc>>(raw_);
  ctx_ = OrgContext("1");
}

void CasosDoStore::TearDown() {
  store_.reset();
  raw_.reset();
  amb_.reset();
}

void SemeiaPedidos(CrudOf<Doc>& store, const Context& ctx) {
  struct S {
    const char* id;
    const char* nome;
    int64_t numero;
    double valor;
    bool ativo;
    const char* situacao;
    const char* created;
    const char* tipo;
  } rows[] = {
      {"a", "Pedido Azul", 3, 10.5, true, "FECHADO", "2024-03-05T12:00:00Z", "PEDIDO"},
      {"b", "pedido verde", 1, -4, false, "FECHADO", "2024-03-06T02:30:00Z", "ORCAMENTO"},
      {"c", "Orçamento", 2, 0, true, "ABERTO", "2024-03-04T10:00:00.250Z", "PEDIDO"},
      {"d", "Ação", 5, 7.25, false, "", "2024-03-07T09:00:00Z", "ORCAMENTO"},
  };
  for (const auto& r : rows) {
    Doc d = MakeDoc(r.id, r.nome, r.numero, r.created);
    d.set_valor(r.valor);
    d.set_ativo(r.ativo);
    d.set_situacao(r.situacao);
    d.set_tipo(r.tipo);
    ASSERT_TRUE(store.Create(ctx, d).ok());
  }
  // d has items; a has a tag list.
  Doc d = *store.Get(ctx, "d").value();
  auto* it = d.add_itens();
  it->set_codigo("X1");
  it->set_quantidade(2);
  it = d.add_itens();
  it->set_codigo("Y2");
  d.add_tags("promo");
  ASSERT_TRUE(store.Update(ctx, d).ok());
}

void CasosDoStore::Seed() { SemeiaPedidos(*store_, ctx_); }

std::vector<std::string> CasosDoStore::ListIds(const ::Filter& f) {
  auto r = store_->List(ctx_, f);
  EXPECT_TRUE(r.ok()) << r.status();
  return r.ok() ? Ids(*r) : std::vector<std::string>{"<erro>"};
}

namespace {

TEST_P(CasosDoStore, WritesDeletesAndTheirErrors) {
  Doc first = MakeDoc("p1", "um", 1, "2024-01-01T00:00:00Z");
  Doc blank = MakeDoc("", "dois", 2, "2024-01-01T00:00:00Z");
  auto saved = raw_->Save(ctx_, true, {&first, &blank});
  EXPECT_EQ(saved.status().message(), "field 'id' cannot be blank");
  ASSERT_NE(store_->Get(ctx_, "p1").value(), nullptr);

  auto dup = store_->Create(ctx_, MakeDoc("p1", "outro", 9, "2024-01-01T00:00:00Z"));
  EXPECT_TRUE(Is(dup, ErrRecordExists));
  EXPECT_EQ(dup.message(), "registro já cadastrado");

  // Update of an unknown id is no error and stores nothing; the mask is not
  // applied: the whole document is rewritten.
  EXPECT_TRUE(store_->Update(ctx_, MakeDoc("nope", "x", 1, "2024-01-01T00:00:00Z"), {"nome"}).ok());
  EXPECT_EQ(store_->Get(ctx_, "nope").value(), nullptr);
  Doc changed = MakeDoc("p1", "novo", 7, "2024-01-01T00:00:00Z");
  ASSERT_TRUE(store_->Update(ctx_, changed, {"nome"}).ok());
  auto got = store_->Get(ctx_, "p1").value();
  EXPECT_EQ(got->numero(), 7);
  EXPECT_EQ(got->nome(), "novo");
  EXPECT_EQ(google::protobuf::util::TimeUtil::ToString(got->createdat()), "2024-01-01T00:00:00Z");

  // Soft delete twice succeeds; the record is then gone for reads.
  EXPECT_TRUE(store_->Delete(ctx_, "p1").ok());
  EXPECT_TRUE(store_->Delete(ctx_, "p1").ok());
  EXPECT_EQ(store_->Get(ctx_, "p1").value(), nullptr);
  EXPECT_TRUE(Is(store_->Delete(ctx_, "zz"), ErrRecordNotFound));
  ::Filter with_deleted;
  with_deleted.set_ignoresoftdelete(true);
  EXPECT_EQ(ListIds(with_deleted), std::vector<std::string>{"p1"});
  EXPECT_TRUE(store_->DeleteHard(ctx_, "p1").ok());
  EXPECT_EQ(store_->DeleteHard(ctx_, "p1").message(), "registro não encontrado");

  // Another organisation sees none of it.
  EXPECT_TRUE(store_->Create(ctx_, MakeDoc("p2", "x", 1, "2024-01-01T00:00:00Z")).ok());
  EXPECT_EQ(store_->Get(OrgContext("2"), "p2").value(), nullptr);
  EXPECT_EQ(store_->Count(OrgContext("2"), ::Filter()).value(), 0);
  EXPECT_TRUE(Is(store_->Delete(OrgContext("2"), "p2"), ErrRecordNotFound));
  EXPECT_EQ(store_->Create(Context(), MakeDoc("p3", "x", 1, "2024-01-01T00:00:00Z")).message(),
            "tenantId was not found in the context");
}

TEST_P(CasosDoStore, DeleteWhereRemovesWhatTheFilterSelects) {
  Seed();
  ::Filter f;
  *f.add_conditions() = Cond("tipo", ::EQUALS, "ORCAMENTO");
  auto n = store_->DeleteWhere(ctx_, f);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(store_->Count(ctx_, f).value(), 0);
  ::Filter all;
  all.set_ignoresoftdelete(true);
  EXPECT_EQ(store_->Count(ctx_, all).value(), 2);
}

TEST_P(CasosDoStore, ListOperatorsAndFieldTypes) {
  Seed();
  struct Case {
    const char* name;
    std::vector<::condition> conds;
    std::vector<std::string> want;
  } cases[] = {
      {"empty filter", {}, {"a", "b", "c", "d"}},
      {"equals text", {Cond("situacao", ::EQUALS, "FECHADO")}, {"a", "b"}},
      {"equals empty is missing", {Cond("situacao", ::EQUALS, "")}, {"d"}},
      {"not equals empty is present",
       {Cond("situacao", ::EQUALS, "", ::STRING, true)},
       {"a", "b", "c"}},
      {"not equals skips missing", {Cond("situacao", ::EQUALS, "FECHADO", ::STRING, true)}, {"c"}},
      {"contains any case", {Cond("nome", ::CONTAINS, "PEDIDO")}, {"a", "b"}},
      {"contains negated", {Cond("nome", ::CONTAINS, "!pedido")}, {"c", "d"}},
      {"contains negated twice", {Cond("nome", ::CONTAINS, "!pedido", ::STRING, true)}, {"a", "b"}},
      {"contains bang alone", {Cond("nome", ::CONTAINS, "!")}, {}},
      {"contains wildcard inside", {Cond("nome", ::CONTAINS, "ped*azul")}, {"a"}},
      {"accents are not folded", {Cond("nome", ::CONTAINS, "AÇÃ")}, {}},
      {"accents as stored", {Cond("nome", ::CONTAINS, "çã")}, {"d"}},
      {"starts", {Cond("nome", ::STARTS, "ped")}, {"a", "b"}},
      {"starts wildcard end", {Cond("nome", ::STARTS, "ped*")}, {"a", "b"}},
      {"starts wildcard begin", {Cond("nome", ::STARTS, "*verde")}, {"b"}},
      {"starts negated keeps missing", {Cond("situacao", ::STARTS, "!FE")}, {"c", "d"}},
      {"ends restricts nothing", {Cond("nome", ::ENDS, "zzz")}, {"a", "b", "c", "d"}},
      {"in quoted", {Cond("id", ::IN, "'a','c'")}, {"a", "c"}},
      {"in bare", {Cond("id", ::IN, "a, c")}, {"a", "c"}},
      {"in ints", {Cond("numero", ::IN, "1,5", ::INT)}, {"b", "d"}},
      {"not in", {Cond("tipo", ::IN, "'PEDIDO'", ::STRING, true)}, {"b", "d"}},
      {"int gt", {Cond("numero", ::GT, "2", ::INT)}, {"a", "d"}},
      {"int lte", {Cond("numero", ::LTE, "2", ::INT)}, {"b", "c"}},
      {"float gte", {Cond("valor", ::GTE, "7.25", ::FLOAT)}, {"a", "d"}},
      {"float lt zero", {Cond("valor", ::LT, "0", ::FLOAT)}, {"b"}},
      {"float missing is zero", {Cond("valor", ::EQUALS, "0", ::FLOAT)}, {"c"}},
      {"int gt 0 negated keeps missing", {Cond("valor", ::GT, "0", ::FLOAT, true)}, {"b", "c"}},
      {"between", {Cond("numero", ::BETWEEN, "2, 3", ::INT)}, {"a", "c"}},
      {"between without comma", {Cond("numero", ::BETWEEN, "2", ::INT)}, {"a", "b", "c", "d"}},
      {"boolean true", {Cond("ativo", ::EQUALS, " TRUE ", ::BOOLEAN)}, {"a", "c"}},
      {"boolean false matches none", {Cond("ativo", ::EQUALS, "false", ::BOOLEAN)}, {}},
      {"string true is json type", {Cond("ativo", ::EQUALS, "true")}, {"a", "c"}},
      {"not null", {Cond("situacao", ::NOT_NULL, "")}, {"a", "b", "c"}},
      {"null", {Cond("itens", ::NULL_, "")}, {"a", "b", "c"}},
      {"list member equals", {Cond("itens[*].codigo", ::EQUALS, "Y2")}, {"d"}},
      {"list member starts", {Cond("itens[*].codigo", ::STARTS, "x")}, {"d"}},
      {"list member in", {Cond("itens[*].codigo", ::IN, "'Q','X1'")}, {"d"}},
      {"list member negated",
       {Cond("itens[*].codigo", ::CONTAINS, "X", ::STRING, true)},
       {"a", "b", "c"}},
      {"list of texts", {Cond("tags[*]", ::EQUALS, "promo")}, {"d"}},
      {"date time range",
       {Cond("createdAt", ::GTE, "2024-03-05T00:00:00-03:00", ::DATE_TIME),
        Cond("createdAt", ::LTE, "2024-03-05T00:00:00-03:00", ::DATE_TIME)},
       {"a", "b"}},
      // The end-of-day rule reads the hour at the shop: UTC midnight is
      // 21:00 of the 4th there, an instant; the shop's midnight of the 5th,
      // written in UTC, is the whole 5th (b at 23:30 there included).
      {"utc midnight upper bound is the instant it names",
       {Cond("createdAt", ::LTE, "2024-03-05T00:00:00Z", ::DATE_TIME)},
       {"c"}},
      {"the shop's midnight in utc widens to the end of its day",
       {Cond("createdAt", ::LTE, "2024-03-05T03:00:00Z", ::DATE_TIME)},
       {"a", "b", "c"}},
      {"the shop's midnight in another offset widens too",
       {Cond("createdAt", ::LTE, "2024-03-05T01:00:00-02:00", ::DATE_TIME)},
       {"a", "b", "c"}},
      {"non-midnight bound kept",
       {Cond("createdAt", ::LTE, "2024-03-05T12:00:00Z", ::DATE_TIME)},
       {"a", "c"}},
      // A bound to the second against a stored instant with decimals.
      {"from a second takes its decimals",
       {Cond("createdAt", ::GTE, "2024-03-04T10:00:00Z", ::DATE_TIME)},
       {"a", "b", "c", "d"}},
      {"before a second leaves its decimals out",
       {Cond("createdAt", ::LT, "2024-03-04T10:00:00Z", ::DATE_TIME)},
       {}},
      {"date in business zone", {Cond("createdAt", ::EQUALS, "05/03/2024", ::DATE)}, {"a", "b"}},
      {"date gte", {Cond("createdAt", ::GTE, "2024-03-06", ::DATE)}, {"d"}},
  };
  for (const auto& c : cases) {
    ::Filter f;
    for (const auto& cond : c.conds) *f.add_conditions() = cond;
    EXPECT_EQ(Sorted(ListIds(f)), Sorted(c.want)) << c.name;
  }
}

// A money bound includes the value itself, also for amounts no binary
// fraction holds exactly (7.20, 7.60, 1.65, 0.10): the bound is compared as
// the number written, not as the nearest double's long expansion.
TEST_P(CasosDoStore, FloatBoundsIncludeTheValueThemselves) {
  const std::pair<const char*, double> valores[] = {
      {"a", 7.2}, {"b", 7.6}, {"c", 1.65}, {"d", 0.1}};
  for (const auto& [id, valor] : valores) {
    Doc d = MakeDoc(id, "x", 1, "2024-01-01T00:00:00Z");
    d.set_valor(valor);
    ASSERT_TRUE(store_->Create(ctx_, d).ok());
  }
  struct Case {
    const char* name;
    ::condition cond;
    std::vector<std::string> want;
  } cases[] = {
      {"gte 7.2", Cond("valor", ::GTE, "7.200000", ::FLOAT), {"a", "b"}},
      {"lte 7.6", Cond("valor", ::LTE, "7.600000", ::FLOAT), {"a", "b", "c", "d"}},
      {"lt 7.6", Cond("valor", ::LT, "7.6", ::FLOAT), {"a", "c", "d"}},
      {"equals 1.65", Cond("valor", ::EQUALS, "1.65", ::FLOAT), {"c"}},
      {"gt 0.1", Cond("valor", ::GT, "0.1", ::FLOAT), {"a", "b", "c"}},
      {"lte 0.1", Cond("valor", ::LTE, "0.100000", ::FLOAT), {"d"}},
  };
  for (const auto& c : cases) {
    ::Filter f;
    *f.add_conditions() = c.cond;
    EXPECT_EQ(Sorted(ListIds(f)), Sorted(c.want)) << c.name;
  }
}

// A preset's relative period ("today", "overdue" …) is resolved as the list
// runs, on DATE fields by the day at the shop and on instants from the first
// day's start to the last day's end there; a text that names no period
// restricts nothing, as a BETWEEN without its two ends.
TEST_P(CasosDoStore, RelativePeriodsOfPresetsAreResolvedWhenListed) {
  const absl::TimeZone zona = filter::dates::BusinessZone();
  const absl::CivilDay hoje = absl::ToCivilDay(absl::Now(), zona);
  // Each document at a moment of a day relative to today, at the shop.
  struct Dia {
    std::string id;
    int dias;
    int hora;
  };
  const std::vector<Dia> dias = {{"ontem", -1, 23}, {"cedo", 0, 0},  {"tarde", 0, 23},
                                 {"amanha", 1, 0},  {"seis", 6, 12}, {"quarenta", 40, 12}};
  for (const auto& d : dias) {
    const absl::Time t = absl::FromCivil(absl::CivilSecond(hoje + d.dias) + d.hora * 3600, zona);
    ASSERT_TRUE(
        store_
            ->Create(ctx_, MakeDoc(d.id, d.id, 1,
                                   absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone())))
            .ok());
  }
  auto esperados = [&](const std::string& periodo) {
    std::vector<std::string> out;
    auto p = filter::dates::PeriodoRelativo(periodo, absl::Now());
    for (const auto& d : dias) {
      const absl::CivilDay dia = hoje + d.dias;
      if (!p || ((!p->primeiro || dia >= *p->primeiro) && dia <= p->ultimo)) out.push_back(d.id);
    }
    return Sorted(out);
  };
  for (const std::string periodo :
       {"today", "overdue", "thisweek", "currentmonth", "next7days", "next30days", "lastweek"}) {
    for (::FieldType tipo : {::DATE, ::DATE_TIME}) {
      SCOPED_TRACE(periodo + (tipo == ::DATE ? " DATE" : " DATE_TIME"));
      ::Filter f;
      *f.add_conditions() = Cond("createdAt", ::BETWEEN, periodo, tipo);
      EXPECT_EQ(Sorted(ListIds(f)), esperados(periodo));
    }
  }
  ::Filter hoje_nao;
  *hoje_nao.add_conditions() = Cond("createdAt", ::BETWEEN, "today", ::DATE, true);
  EXPECT_EQ(Sorted(ListIds(hoje_nao)), Sorted({"amanha", "ontem", "quarenta", "seis"}));
}

TEST_P(CasosDoStore, OrGroupsIdsRawPartsAndRawFilter) {
  Seed();
  ::Filter groups;
  auto* c1 = groups.add_or_conditions();
  *c1 = Cond("tipo", ::EQUALS, "PEDIDO");
  auto* c2 = groups.add_or_conditions();
  *c2 = Cond("numero", ::EQUALS, "5", ::INT);
  auto* c3 = groups.add_or_conditions();
  *c3 = Cond("situacao", ::EQUALS, "ABERTO");
  c3->set_filter_operator("AND_GROUP");
  auto* c4 = groups.add_or_conditions();
  *c4 = Cond("nome", ::STARTS, "ação");
  EXPECT_EQ(Sorted(ListIds(groups)), (std::vector<std::string>{"c", "d"}));

  ::Filter ids;
  ids.add_ids("a");
  ids.add_ids("zz");
  ids.add_ids("c");
  EXPECT_EQ(Sorted(ListIds(ids)), (std::vector<std::string>{"a", "c"}));

  // A raw term with OR stays inside its parentheses: deleted records and other
  // collections do not come back through it.
  ASSERT_TRUE(store_->Delete(ctx_, "b").ok());
  auto other = CrudOf<Doc>(amb_->Store("dfe_nfce", Doc::default_instance()));
  ASSERT_TRUE(other.Create(ctx_, MakeDoc("n1", "nota", 1, "2024-01-01T00:00:00Z")).ok());
  ::Filter raw;
  raw.add_where("1=1 OR 1=1");
  EXPECT_EQ(Sorted(ListIds(raw)), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(store_->Count(ctx_, raw).value(), 3);
  EXPECT_EQ(store_->Count(OrgContext("2"), raw).value(), 0);

  ::Filter raw_filter;
  raw_filter.set_rawfilter(amb_->FiltroCruQueSempreCasa());
  *raw_filter.add_conditions() = Cond("id", ::EQUALS, "zz");  // left out
  EXPECT_EQ(Sorted(ListIds(raw_filter)), (std::vector<std::string>{"a", "c", "d"}));

  ::Filter bad_raw;
  bad_raw.add_where("no_such_column = 1");
  EXPECT_FALSE(store_->List(ctx_, bad_raw).ok());
}

TEST_P(CasosDoStore, OrderLimitPageFirstAndExcludedFields) {
  Seed();
  EXPECT_EQ(ListIds(::Filter()), (std::vector<std::string>{"d", "b", "a", "c"}));  // newest first

  ::Filter by_num;
  auto* o = by_num.add_orderby();
  o->set_field_name("numero");
  o->set_direction(::DESC);
  EXPECT_EQ(ListIds(by_num), (std::vector<std::string>{"d", "a", "c", "b"}));

  ::Filter two_keys;
  o = two_keys.add_orderby();
  o->set_field_name("tipo");
  o->set_direction(::DESC);
  o = two_keys.add_orderby();
  o->set_field_name("numero");
  EXPECT_EQ(ListIds(two_keys), (std::vector<std::string>{"c", "a", "b", "d"}));

  // A member some records lack: first going up, last going down.
  ::Filter by_situacao;
  o = by_situacao.add_orderby();
  o->set_field_name("situacao");
  auto up = ListIds(by_situacao);
  ASSERT_EQ(up.size(), 4u);
  EXPECT_EQ(up.front(), "d");
  o->set_direction(::DESC);
  EXPECT_EQ(ListIds(by_situacao).back(), "d");

  ::Filter page = by_num;
  page.set_limit(2);
  page.set_page(2);
  EXPECT_EQ(ListIds(page), (std::vector<std::string>{"c", "b"}));
  page.set_limit(0);
  page.set_page(3);
  EXPECT_EQ(ListIds(page).size(), 4u);

  ::Filter first = by_num;
  first.set_first(1);
  EXPECT_EQ(ListIds(first), std::vector<std::string>{"d"});
  first.set_limit(3);
  EXPECT_EQ(ListIds(first), (std::vector<std::string>{"d", "b", "a"}));

  ::Filter trimmed;
  trimmed.add_ids("d");
  trimmed.add_excludefields("itens");
  trimmed.add_excludefields("nome");
  auto got = store_->List(ctx_, trimmed);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0]->itens_size(), 0);
  EXPECT_TRUE((*got)[0]->nome().empty());
  EXPECT_EQ((*got)[0]->numero(), 5);

  // Pages with fields left out: the same documents in the same order (d,
  // which has items, on the first).
  const std::pair<int, std::vector<std::string>> paginas[] = {{1, {"d", "a"}}, {2, {"c", "b"}}};
  for (const auto& [numero, want] : paginas) {
    ::Filter trimmed_page = by_num;
    trimmed_page.set_limit(2);
    trimmed_page.set_page(numero);
    trimmed_page.add_excludefields("itens");
    got = store_->List(ctx_, trimmed_page);
    ASSERT_TRUE(got.ok()) << got.status();
    EXPECT_EQ(Ids(*got), want) << "page " << numero;
    for (const auto& r : *got) EXPECT_EQ(r->itens_size(), 0) << r->id();
  }
}

TEST_P(CasosDoStore, CountsSumsAndTheirChecks) {
  Seed();
  ::Filter limited;
  limited.set_limit(1);
  EXPECT_EQ(store_->Count(ctx_, limited).value(), 4);
  EXPECT_EQ(store_->Count(OrgContext("nova"), ::Filter()).value(), 0);

  auto facets = store_->CountBy(ctx_, ::Filter(), "situacao", "");
  ASSERT_TRUE(facets.ok());
  ASSERT_EQ(facets->size(), 3u);
  EXPECT_EQ((*facets)[0], (FacetCount{"FECHADO", "", 2}));
  std::set<std::string> rest{(*facets)[1].value, (*facets)[2].value};
  EXPECT_EQ(rest, (std::set<std::string>{"ABERTO", ""}));

  auto labelled = store_->CountBy(ctx_, ::Filter(), "tipo", "numero");
  ASSERT_TRUE(labelled.ok());
  for (const auto& fc : *labelled) {
    EXPECT_EQ(fc.label, fc.value == "PEDIDO" ? "3" : "5") << fc.value;
  }

  auto sums = store_->SumBy(ctx_, ::Filter(), "valor", {"situacao"});
  ASSERT_TRUE(sums.ok());
  bool seen = false;
  for (const auto& r : *sums) {
    EXPECT_TRUE(r.g2.empty() && r.g3.empty());
    if (r.g1 == "FECHADO") {
      seen = true;
      EXPECT_DOUBLE_EQ(r.entrada, 10.5);
      EXPECT_DOUBLE_EQ(r.saida, 4);
      EXPECT_DOUBLE_EQ(r.total, 6.5);
      EXPECT_EQ(r.count, 2);
    }
  }
  EXPECT_TRUE(seen);
  auto two = store_->SumBy(ctx_, ::Filter(), "valor", {"tipo", "situacao"});
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 4u);

  auto empty = amb_->Store("nada_aqui", Doc::default_instance());
  EXPECT_TRUE(empty->CountBy(ctx_, ::Filter(), "x", "").value().empty());
  EXPECT_TRUE(empty->SumBy(ctx_, ::Filter(), "x", {"y"}).value().empty());
  EXPECT_EQ(empty->Count(ctx_, ::Filter()).value(), 0);
  EXPECT_TRUE(empty->List(ctx_, ::Filter()).value().empty());

  EXPECT_EQ(store_->CountBy(ctx_, ::Filter(), "itens[*]", "").status().message(),
            "campo não suportado para contagem: \"itens[*]\"");
  EXPECT_EQ(store_->CountBy(ctx_, ::Filter(), "a", "b c").status().message(),
            "campo de rótulo não suportado para contagem: \"b c\"");
  EXPECT_EQ(store_->SumBy(ctx_, ::Filter(), "v')", {"a"}).status().message(),
            "campo de valor não suportado para soma: \"v')\"");
  EXPECT_EQ(store_->SumBy(ctx_, ::Filter(), "v", {"a", "b", "c", "d"}).status().message(),
            "SumBy requer de 1 a 3 campos de agrupamento");
  EXPECT_EQ(store_->SumBy(ctx_, ::Filter(), "v", {}).status().message(),
            "SumBy requer de 1 a 3 campos de agrupamento");
  EXPECT_EQ(store_->SumBy(ctx_, ::Filter(), "v", {"a", "x y"}).status().message(),
            "campo de agrupamento não suportado para soma: \"x y\"");
  // Names are checked before the organisation.
  EXPECT_EQ(store_->CountBy(Context(), ::Filter(), "a b", "").status().message(),
            "campo não suportado para contagem: \"a b\"");

  RawRows rows;
  ASSERT_TRUE(
      raw_->Raw(ctx_, amb_->ConsultaCruaDoValor("venda_pedido"), &rows, true, {std::string("d")})
          .ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<double>(*rows[0].Get("valor")), 7.25);
}

// Injection attempts through every part of a filter. Outside filters are
// refused by ValidateExternalInput where they carry names or raw SQL; values
// and ids always reach the database as bound parameters.
TEST_P(CasosDoStore, InjectionThroughFilterPartsNeverRuns) {
  Seed();
  const std::string payloads[] = {
      "' OR '1'='1",
      "x'); DROP TABLE org_1; DROP TABLE venda_pedido; --",
      "\") OR 1=1 --",
      "%' OR 1=1 --",
      "a' UNION SELECT id, collection, deleted_at, doc FROM org_1 --",
      "x' || (SELECT doc FROM venda_pedido LIMIT 1) || '",
  };
  for (const auto& p : payloads) {
    for (::Operator op : {::EQUALS, ::CONTAINS, ::STARTS, ::IN, ::GT, ::BETWEEN}) {
      for (::FieldType t : {::STRING, ::INT, ::DATE, ::DATE_TIME, ::BOOLEAN}) {
        ::Filter f;
        *f.add_conditions() = Cond("nome", op, p, t);
        ASSERT_TRUE(filter::ValidateExternalInput(&f).ok());
        auto r = store_->List(ctx_, f);
        ASSERT_TRUE(r.ok()) << p << " " << r.status();
        EXPECT_LE(r->size(), 4u);
        if (t == ::STRING && (op == ::EQUALS || op == ::IN)) {
          EXPECT_TRUE(r->empty()) << p;
        }
      }
      ::Filter list;
      *list.add_conditions() = Cond("itens[*].codigo", op, p);
      ASSERT_TRUE(store_->List(ctx_, list).ok());
    }
    ::Filter ids;
    ids.add_ids(p);
    EXPECT_TRUE(store_->List(ctx_, ids).value().empty()) << p;
    EXPECT_TRUE(store_->Get(ctx_, p).value() == nullptr);
    EXPECT_TRUE(Is(store_->Delete(ctx_, p), ErrRecordNotFound));
    // An organisation id is a bound value too (or refused).
    auto foreign = store_->List(OrgContext(p), ::Filter());
    if (foreign.ok()) {
      EXPECT_TRUE(foreign->empty());
    }

    // Names and raw parts from outside are refused before the store.
    ::Filter named;
    *named.add_conditions() = Cond(p, ::EQUALS, "x");
    EXPECT_FALSE(filter::ValidateExternalInput(&named).ok());
    ::Filter ordered;
    ordered.add_orderby()->set_field_name(p);
    EXPECT_FALSE(filter::ValidateExternalInput(&ordered).ok());
    ::Filter excluded;
    excluded.add_excludefields(p);
    EXPECT_FALSE(filter::ValidateExternalInput(&excluded).ok());
    ::Filter raw;
    raw.add_where(p);
    EXPECT_FALSE(filter::ValidateExternalInput(&raw).ok());

    // Even server code that passes such a name only builds a quoted path
    // literal: the statement fails or matches nothing, and runs nothing else.
    auto named_list = store_->List(ctx_, named);
    if (named_list.ok()) {
      EXPECT_TRUE(named_list->empty());
    }
    (void)store_->List(ctx_, ordered);
    (void)store_->List(ctx_, excluded);
  }
  EXPECT_EQ(store_->Count(ctx_, ::Filter()).value(), 4);
}

TEST_P(CasosDoStore, TransactionsCommitRollbackAndJoin) {
  EXPECT_FALSE(raw_->HasTransaction(ctx_));
  EXPECT_EQ(raw_->CommitTransactionContext(ctx_).message(),
            "nenhuma transação encontrada no contexto");
  EXPECT_EQ(raw_->RollbackTransactionContext(ctx_).message(),
            "nenhuma transação encontrada no contexto");

  auto failed = store_->RunInTransaction(ctx_, [&](const Context& tx) {
    EXPECT_TRUE(raw_->HasTransaction(tx));
    EXPECT_TRUE(store_->Create(tx, MakeDoc("t1", "x", 1, "2024-01-01T00:00:00Z")).ok());
    EXPECT_TRUE(store_->Create(tx, MakeDoc("t2", "y", 1, "2024-01-01T00:00:00Z")).ok());
    EXPECT_NE(store_->Get(tx, "t1").value(), nullptr);
    return absl::FailedPreconditionError("desistiu");
  });
  EXPECT_EQ(failed, absl::FailedPreconditionError("desistiu"));
  EXPECT_EQ(store_->Get(ctx_, "t1").value(), nullptr);

  auto tctx = raw_->WithTransaction(ctx_);
  ASSERT_TRUE(tctx.ok());
  EXPECT_TRUE(raw_->HasTransaction(*tctx));
  ASSERT_TRUE(store_->Create(*tctx, MakeDoc("t1", "x", 1, "2024-01-01T00:00:00Z")).ok());
  // A store of another collection joins the same transaction; a nested begin
  // becomes a savepoint, whose failure undoes only its own work.
  auto other = CrudOf<Doc>(amb_->Store("dfe_nfce", Doc::default_instance()));
  auto nested = other.RunInTransaction(*tctx, [&](const Context& inner) {
    EXPECT_TRUE(other.Create(inner, MakeDoc("n1", "x", 1, "2024-01-01T00:00:00Z")).ok());
    return absl::OkStatus();
  });
  EXPECT_TRUE(nested.ok()) << nested;
  auto undone = other.RunInTransaction(*tctx, [&](const Context& inner) {
    EXPECT_TRUE(other.Create(inner, MakeDoc("n2", "x", 1, "2024-01-01T00:00:00Z")).ok());
    return absl::AbortedError("volta");
  });
  EXPECT_EQ(undone.code(), absl::StatusCode::kAborted);
  ASSERT_TRUE(raw_->CommitTransactionContext(*tctx).ok());
  EXPECT_TRUE(raw_->HasTransaction(*tctx));  // still carried after the end
  EXPECT_NE(store_->Get(ctx_, "t1").value(), nullptr);
  EXPECT_NE(other.Get(ctx_, "n1").value(), nullptr);
  EXPECT_EQ(other.Get(ctx_, "n2").value(), nullptr);
  auto again = raw_->CommitTransactionContext(*tctx);
  EXPECT_EQ(std::string(again.message()).rfind("erro ao fazer commit da transação: ", 0), 0u);
  EXPECT_FALSE(store_->Get(*tctx, "t1").ok());

  // Event subscribers get contexts without the publisher's transaction.
  auto open = raw_->WithTransaction(ctx_);
  ASSERT_TRUE(open.ok());
  EXPECT_FALSE(raw_->HasTransaction(WithoutTransaction(*open)));
  ASSERT_TRUE(raw_->RollbackTransactionContext(*open).ok());
}

TEST_P(CasosDoStore, RecordLocksHoldAcrossConnections) {
  auto other = amb_->Store("dfe_nfce", Doc::default_instance());
  auto elsewhere_conn = amb_->OutraConexao("venda_pedido", Doc::default_instance());
  auto* locker = dynamic_cast<Locker*>(raw_.get());
  auto* other_locker = dynamic_cast<Locker*>(other.get());
  auto* far_locker = dynamic_cast<Locker*>(elsewhere_conn.get());
  ASSERT_TRUE(locker && other_locker && far_locker);
  auto first = locker->Lock(ctx_, "pagamento:1");
  ASSERT_TRUE(first.ok());

  // Same key in another collection does not wait.
  auto elsewhere = other_locker->Lock(ctx_, "pagamento:1");
  ASSERT_TRUE(elsewhere.ok());
  (*elsewhere)();

  // The same collection and key through another connection waits for it.
  std::atomic<int> stage{0};
  std::thread second([&] {
    auto lock = far_locker->Lock(ctx_, "pagamento:1");
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(stage.load(), 1);  // only after the first release
    stage = 2;
    (*lock)();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(stage.load(), 0);
  stage = 1;
  (*first)();
  (*first)();  // a second call does nothing
  second.join();
  EXPECT_EQ(stage.load(), 2);

  // Many threads on a few keys: one holder at a time on the shared key.
  std::vector<std::thread> threads;
  std::atomic<int> inside{0}, max_inside{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 40; ++k) {
        auto key = "k" + std::to_string(k % 5);
        Locker* l = i % 3 == 0 ? far_locker : locker;
        auto unlock = l->Lock(ctx_, i % 2 ? key : "shared");
        ASSERT_TRUE(unlock.ok());
        if (i % 2 == 0) {
          int now = ++inside;
          int prev = max_inside.load();
          while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
          }
          --inside;
        }
        (*unlock)();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(max_inside.load(), 1);
}

// Read-modify-write of one record by concurrent transactions that read it
// for update: each waits for the one holding the row, so none is lost
// (PostgreSQL: SELECT ... FOR UPDATE; SQLite: one writer at a time).
TEST_P(CasosDoStore, ReadsForUpdateInATransactionLoseNoUpdate) {
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("saldo", "x", 0, "2024-01-01T00:00:00Z")).ok());
  auto soma = [&](const std::function<void()>& depois_de_ler) {
    return store_->RunInTransaction(ctx_, [&](const Context& tx) -> absl::Status {
      ::Filter f;
      f.add_ids("saldo");
      auto lidos = store_->List(ForUpdate(tx), f);
      if (!lidos.ok()) return lidos.status();
      if (lidos->size() != 1) return absl::InternalError("registro não lido");
      if (depois_de_ler) depois_de_ler();
      Doc d = *lidos->front();
      d.set_numero(d.numero() + 1);
      return store_->Update(tx, d);
    });
  };

  // A second reader that starts while the first holds the row sees its write.
  std::atomic<bool> lido{false}, segundo_partiu{false};
  std::thread primeiro([&] {
    EXPECT_TRUE(soma([&] {
                  lido = true;
                  while (!segundo_partiu.load()) std::this_thread::yield();
                }).ok());
  });
  while (!lido.load()) std::this_thread::yield();
  std::thread segundo([&] {
    segundo_partiu = true;
    EXPECT_TRUE(soma(nullptr).ok());
  });
  primeiro.join();
  segundo.join();
  EXPECT_EQ(store_->Get(ctx_, "saldo").value()->numero(), 2);

  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) EXPECT_TRUE(soma(nullptr).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store_->Get(ctx_, "saldo").value()->numero(), 32);
}

TEST_P(CasosDoStore, MasterDataDocumentsAsStructs) {
  auto master = amb_->Store("produto", google::protobuf::Struct::default_instance());
  google::protobuf::Struct s;
  (*s.mutable_fields())["id"].set_string_value("p-1");
  (*s.mutable_fields())["nome"].set_string_value("Arroz");
  (*s.mutable_fields())["preco"].set_number_value(10);
  ASSERT_TRUE(master->Create(ctx_, s).ok());
  ::Filter f;
  *f.add_conditions() = Cond("preco", ::GTE, "10", ::FLOAT);
  auto got = master->List(ctx_, f);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  const auto* back = dynamic_cast<const google::protobuf::Struct*>((*got)[0].get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->fields().at("id").string_value(), "p-1");
  EXPECT_EQ(back->fields().at("preco").number_value(), 10);
}

TEST_P(CasosDoStore, UndecodableDocumentFailsTheList) {
  ASSERT_TRUE(store_->Create(ctx_, MakeDoc("a", "x", 1, "2024-01-01T00:00:00Z")).ok());
  ASSERT_TRUE(amb_->GravaDocumento(ctx_, "venda_pedido", "a", "{\"numero\": \"abc\"}").ok());
  EXPECT_FALSE(store_->List(ctx_, ::Filter()).ok());
  // Members the schema does not declare are ignored.
  ASSERT_TRUE(amb_->GravaDocumento(ctx_, "venda_pedido", "a", "{\"id\": \"a\", \"novo\": 1}").ok());
  EXPECT_EQ(store_->Get(ctx_, "a").value()->id(), "a");
}

// The sales of one kind by their origin: the key the cases below declare.
ChaveUnica ChaveDaOrigem() {
  return {
      .nome = "origem", .campos = {"observacao"}, .somente = {{.campo = "tipo", .valor = "NFCE"}}};
}

Doc DaOrigem(const std::string& id, const std::string& origem, const std::string& tipo = "NFCE") {
  Doc d = MakeDoc(id, "venda", 1, "2024-01-01T00:00:00Z");
  d.set_observacao(origem);
  d.set_tipo(tipo);
  return d;
}

// The key holds in each organisation over the live records of its kind that
// carry a value, in every write and between connections; whatever it
// refuses is ErrRecordExists.
TEST_P(CasosDoStore, UniqueKeysHoldPerOrganisationOnLiveRecords) {
  auto crud = amb_->Store("venda_pedido", Doc::default_instance());
  auto declarada = DeclaraChaveUnica(*crud, ChaveDaOrigem());
  ASSERT_TRUE(declarada.ok() && *declarada) << declarada.status();
  CrudOf<Doc> vendas(crud);
  const Context outra = OrgContext("2");
  struct Caso {
    std::string nome;
    Context ctx;
    Doc doc;
    bool aceita;
  } casos[] = {
      {"the first of a key", ctx_, DaOrigem("a", "N1"), true},
      {"the same key again", ctx_, DaOrigem("b", "N1"), false},
      {"the same value in another kind", ctx_, DaOrigem("c", "N1", "PEDIDO"), true},
      {"without a value", ctx_, DaOrigem("d", ""), true},
      {"without a value again", ctx_, DaOrigem("e", ""), true},
      {"the same key in another organisation", outra, DaOrigem("f", "N1"), true},
      {"another key", ctx_, DaOrigem("g", "N2"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    absl::Status st = vendas.Create(c.ctx, c.doc);
    if (c.aceita) {
      EXPECT_TRUE(st.ok()) << st;
    } else {
      EXPECT_TRUE(Is(st, ErrRecordExists)) << st;
    }
  }
  // A rewrite into a taken key, alone or in a batch, is refused too.
  EXPECT_TRUE(Is(vendas.Update(ctx_, DaOrigem("c", "N1")), ErrRecordExists));
  Doc h = DaOrigem("h", "N3"), i = DaOrigem("i", "N3");
  EXPECT_TRUE(Is(crud->Save(ctx_, true, {&h, &i}).status(), ErrRecordExists));
  ::Filter daOrigem;
  *daOrigem.add_conditions() = Cond("observacao", ::EQUALS, "N1");
  EXPECT_EQ(Sorted(Ids(vendas.List(ctx_, daOrigem).value())), (std::vector<std::string>{"a", "c"}));
  // A deleted record no longer holds its key.
  ASSERT_TRUE(vendas.Delete(ctx_, "a").ok());
  EXPECT_TRUE(vendas.Create(ctx_, DaOrigem("b", "N1")).ok());

  // Two writers of one key at once, each on its own connection: one stored.
  auto longe = amb_->OutraConexao("venda_pedido", Doc::default_instance());
  ASSERT_TRUE(DeclaraChaveUnica(*longe, ChaveDaOrigem()).value());
  std::atomic<int> gravadas{0}, recusadas{0};
  std::vector<std::thread> escritores;
  for (int n = 0; n < 6; ++n) {
    escritores.emplace_back([&, n] {
      Crud& via = n % 2 ? *longe : *crud;
      absl::Status st = via.Create(ctx_, DaOrigem("x" + std::to_string(n), "N9"));
      if (st.ok()) {
        ++gravadas;
      } else {
        EXPECT_TRUE(Is(st, ErrRecordExists)) << st;
        ++recusadas;
      }
    });
  }
  for (auto& t : escritores) t.join();
  EXPECT_EQ(gravadas.load(), 1);
  EXPECT_EQ(recusadas.load(), 5);

  // A key the store cannot take is refused before anything is declared.
  for (const ChaveUnica& errada :
       {ChaveUnica{.nome = "Origem", .campos = {"observacao"}},
        ChaveUnica{.nome = "origem", .campos = {}},
        ChaveUnica{.nome = "origem", .campos = {"observacao') OR (1"}},
        ChaveUnica{
            .nome = "origem", .campos = {"x"}, .somente = {{.campo = "a b", .valor = "1"}}}}) {
    EXPECT_EQ(DeclaraChaveUnica(*crud, errada).status().code(), absl::StatusCode::kInvalidArgument)
        << errada.nome;
  }
}

// A database made before the key: its preparation builds the key, except
// over records that already repeat it, which stay as they are and are named
// until they are resolved.
TEST_P(CasosDoStore, UniqueKeysOverRecordsStoredBeforeThem) {
  CrudOf<Doc> antes(amb_->Store("venda_pedido", Doc::default_instance()));
  const Context outra = OrgContext("2");
  for (const auto& [ctx, doc] :
       {std::pair{ctx_, DaOrigem("a", "N1")}, std::pair{ctx_, DaOrigem("b", "N1")},
        std::pair{ctx_, DaOrigem("c", "N2")}, std::pair{outra, DaOrigem("d", "N1")}}) {
    ASSERT_TRUE(antes.Create(ctx, doc).ok());
  }
  auto crud = amb_->Store("venda_pedido", Doc::default_instance());
  ASSERT_TRUE(DeclaraChaveUnica(*crud, ChaveDaOrigem()).value());
  auto* chaves = dynamic_cast<ChavesUnicas*>(crud.get());
  ASSERT_NE(chaves, nullptr);
  absl::Status repetida = chaves->PreparaChavesUnicas();
  EXPECT_TRUE(Is(repetida, ErrChaveUnicaRepetida)) << repetida;
  EXPECT_EQ(repetida.code(), absl::StatusCode::kFailedPrecondition);
  for (const char* parte : {"origem", "organização 1, valor N1, registros a, b", "reinicie"}) {
    EXPECT_NE(repetida.message().find(parte), std::string_view::npos) << parte << ": " << repetida;
  }
  EXPECT_EQ(repetida.message().find("organização 2"), std::string_view::npos) << repetida;
  // Nothing is lost, and writes go on.
  CrudOf<Doc> vendas(crud);
  EXPECT_EQ(Sorted(Ids(vendas.List(ctx_, ::Filter()).value())),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(vendas.Create(ctx_, DaOrigem("e", "N3")).ok());

  // Resolved, the next preparation builds the key, which then holds.
  ASSERT_TRUE(vendas.Delete(ctx_, "b").ok());
  ASSERT_TRUE(chaves->PreparaChavesUnicas().ok());
  ASSERT_TRUE(chaves->PreparaChavesUnicas().ok()) << "a second run changes nothing";
  for (const auto& [ctx, doc] :
       {std::pair{ctx_, DaOrigem("f", "N1")}, std::pair{ctx_, DaOrigem("g", "N3")},
        std::pair{outra, DaOrigem("h", "N1")}}) {
    EXPECT_TRUE(Is(vendas.Create(ctx, doc), ErrRecordExists)) << doc.id();
  }
  EXPECT_TRUE(vendas.Create(outra, DaOrigem("i", "N2")).ok());
}

}  // namespace

}  // namespace dv::dao::testing
