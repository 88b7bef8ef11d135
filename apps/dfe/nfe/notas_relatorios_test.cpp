// The cloud's reading side of the notes: the list panels' filters and
// presets, the numbering holes (walk, voidings, correction against stand-ins
// of the emission road), the per-customer report and the note reports.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "apps/dfe/nfe/filtros_nuvem.h"
#include "apps/dfe/nfe/importacao.h"
#include "apps/dfe/nfe/relatorio_cliente_nuvem.h"
#include "apps/dfe/nfe/relatorios_nuvem.h"
#include "apps/dfe/nfe/saltos.h"
#include "apps/dfe/nfe/testing/instancias.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/inutilizacao/inutilizacao_server.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "types/timestamp.h"

namespace dv::nfe::relatorios_teste {
namespace {

using ::nfe::Nfe;

// The context of organisation "1", under which the fixture's notes and voidings are stored and
// read. Data of another organisation needs a context of its own, as in GravaNotasDosClientes.
Context Org() { return Context().WithValue(std::string("org"), std::string("1")); }

// A UTC instant, at noon unless an hour is given. The expected texts print the same clock time,
// such as 12:00:00, so a change of zone or default hour here alters them.
absl::Time Dia(int ano, int mes, int dia, int hora = 12) {
  return absl::FromCivil(absl::CivilSecond(ano, mes, dia, hora, 0, 0), absl::UTCTimeZone());
}

// ---------------------------------------------------------------- filters

const ::condition* Campo(const ::Filter& f, const std::string& campo, int ocorrencia = 0) {
  for (const auto& c : f.conditions()) {
    // The counter goes down only when the name matches, because && stops before it otherwise. With
    // ocorrencia 1 the first match is passed over and the second returned. The pointer leads into
    // f.
    if (c.field_name() == campo && ocorrencia-- == 0) return &c;
  }
  return nullptr;
}

// Pins both catalogues by position, so a condition inserted in the middle shows as a run of
// failing rows. The incoming catalogue is derived from the issued one, keeps its count of 48 and
// differs in labels and in some of the fields.
TEST(FiltrosDeNotas, CataloguesOfTheIssuedAndIncomingNotes) {
  const ::Filter notas = CatalogoDeNotas();
  const ::Filter entrada = CatalogoEntrada(notas);
  // These counts stop the test at once, since the rows below index conditions up to 47 and the
  // search fields up to 4.
  ASSERT_EQ(notas.conditions_size(), 48);
  ASSERT_EQ(entrada.conditions_size(), 48);
  EXPECT_EQ(notas.main_label(),
            "Consulta por Número, Série, Chave, Protocolo, Nome ou Código do Produto");
  EXPECT_EQ(entrada.main_label(), notas.main_label());
  ASSERT_EQ(notas.main_fields_size(), 6);
  ASSERT_EQ(entrada.main_fields_size(), 6);
  EXPECT_TRUE(notas.main().empty());

  // Rows by position: the issued notes' (0-based) and the incoming ones'.
  struct Linha {
    int pos;
    // Points at one of the two local filters, so one table can cover both catalogues.
    const ::Filter* f;
    const char* campo;
    const char* rotulo;
    ::FieldType tipo;
    ::Operator op;
    // The lookup address of the condition, empty when it has none.
    const char* busca;
    // How many ready options the condition offers; 0 for free input.
    int opcoes;
  } linhas[] = {
      {0, &notas, "situacao", "Situação", ::STRING, ::IN, "", 12},
      {4, &notas, "tipo", "Tipo", ::STRING, ::IN, "", 3},
      {15, &notas, "pessoa.nome", "Destinatário", ::STRING, ::CONTAINS, "", 0},
      {19, &notas, "emitente.razaoSocial", "Emitente", ::STRING, ::CONTAINS, "", 0},
      {22, &notas, "pessoa.id", "Destinatário (cadastro)", ::LOOKUP, ::IN, "person/Person", 0},
      {23, &notas, "pessoaTipo", "Tipo de pessoa", ::STRING, ::IN, "tag/PESSOA", 6},
      {24, &notas, "pessoa.endUf", "UF do destinatário", ::STRING, ::IN, "", 27},
      {33, &notas, "produtos[*].ncm", "NCM (itens)", ::STRING, ::STARTS, "", 0},
      {36, &notas, "serie", "Série", ::INT, ::EQUALS, "", 0},
      {47, &notas, "motivoCancelamento", "Motivo do cancelamento", ::STRING, ::CONTAINS, "", 0},
      {15, &entrada, "pessoa.nome", "Fornecedor", ::STRING, ::CONTAINS, "", 0},
      {16, &entrada, "pessoa.cpfCnpj", "CPF/CNPJ do fornecedor", ::STRING, ::CONTAINS, "", 0},
      {19, &entrada, "importada", "Importada", ::BOOLEAN, ::EQUALS, "", 0},
      {20, &entrada, "pessoa.id", "Fornecedor (cadastro)", ::LOOKUP, ::IN, "person/Person", 0},
      {22, &entrada, "pessoa.endUf", "UF do fornecedor", ::STRING, ::IN, "", 27},
      {23, &entrada, "pessoa.endCidade", "Cidade do fornecedor", ::STRING, ::CONTAINS, "", 0},
      {46, &entrada, "entradaDataHoraAceiteRejeicao", "Data de aceite/rejeição", ::DATE, ::BETWEEN,
       "", 0},
      {47, &entrada, "entradaAlteracaoPreco", "Alterou preço de venda", ::BOOLEAN, ::EQUALS, "", 0},
  };
  for (const auto& l : linhas) {
    // All rows fail at the same source lines, so the trace adds the position and field that tell
    // them apart.
    SCOPED_TRACE(absl::StrCat(l.pos, " ", l.campo));
    const ::condition& c = l.f->conditions(l.pos);
    EXPECT_EQ(c.field_name(), l.campo);
    EXPECT_EQ(c.label(), l.rotulo);
    EXPECT_EQ(c.field_type(), l.tipo);
    EXPECT_EQ(c.operator_(), l.op);
    EXPECT_EQ(c.lookup_url(), l.busca);
    EXPECT_EQ(c.values_size(), l.opcoes);
  }
  EXPECT_TRUE(notas.conditions(0).pin());
  EXPECT_FALSE(notas.conditions(1).pin());
  // Checks the far end of each option list as well as its length: index 11 is the last of twelve,
  // 2 the last of three and 5 the last of six.
  EXPECT_EQ(notas.conditions(0).values(11).label(), "Indisponível SEFAZ");
  EXPECT_EQ(notas.conditions(4).values(2).value(), "nfeentrada");
  EXPECT_EQ(notas.conditions(23).values(0).label(), "Funcionário");
  EXPECT_EQ(notas.conditions(23).values(5).value(), "customer");
  // "serie" is a text in the search box and a number among the conditions.
  EXPECT_EQ(notas.main_fields(1).field_name(), "serie");
  EXPECT_EQ(notas.main_fields(1).field_type(), ::STRING);
  EXPECT_EQ(notas.main_fields(4).operator_(), ::CONTAINS);
  // The incoming catalogue has no emitter and leaves its source unchanged.
  for (const auto& c : entrada.conditions())
    EXPECT_FALSE(c.field_name().starts_with("emitente.")) << c.field_name();
  EXPECT_EQ(Campo(notas, "pessoa.nome")->label(), "Destinatário");
  EXPECT_EQ(Campo(notas, "entradaAlteracaoPreco"), nullptr);
  // A catalogue is an offer of conditions: none comes with a value, negated or marked view-only.
  for (const auto& c : notas.conditions()) {
    EXPECT_TRUE(c.value().empty() && !c.not_() && !c.view_only()) << c.field_name();
  }
}

// Each module gets its catalogue and its presets by name. The label of the condition at index 15
// tells which catalogue came back, as it is "Destinatário" for issued notes and "Fornecedor" for
// incoming ones. The order of the presets counts too, because the lists are compared whole.
TEST(FiltrosDeNotas, CatalogueAndPresetsOfEachModule) {
  struct Caso {
    std::string modulo;
    std::string principal;  // the catalogue's 16th condition's label
    std::vector<std::string> presets;
  } casos[] = {
      {"nfe",
       "Destinatário",
       {"Autorizadas este mês", "Autorizadas nos últimos 30 dias", "Pendentes / digitadas",
        "Rejeitadas / denegadas", "Canceladas no mês"}},
      {"nfce",
       "Destinatário",
       {"Autorizadas hoje", "Autorizadas este mês", "Canceladas no mês", "Rejeitadas / denegadas"}},
      {"nfe_entrada",
       "Fornecedor",
       {"Pendentes (a processar)", "Entradas deste mês", "Entradas dos últimos 30 dias"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.modulo);
    const ::Filter f = CatalogoDoModulo(c.modulo);
    ASSERT_EQ(f.conditions_size(), 48);
    EXPECT_EQ(f.conditions(15).label(), c.principal);
    std::vector<std::string> nomes;
    for (const auto& p : PresetsDasNotas(c.modulo)) {
      nomes.push_back(p.nome);
      ASSERT_FALSE(p.condicoes.empty());
      for (const auto& cond : p.condicoes) {
        EXPECT_FALSE(cond.value().empty()) << p.nome;
        // Presets are built from two sorts of condition: a list of situations, compared with IN,
        // and a period, compared with BETWEEN even though its value is a single name such as
        // "today".
        EXPECT_EQ(cond.operator_(), cond.field_name() == "situacao" ? ::IN : ::BETWEEN);
      }
    }
    EXPECT_EQ(nomes, c.presets);
  }
  // Values of the ready-made filters: situations as a list, periods by name.
  const auto pendentes = PresetsDasNotas("nfe_entrada")[0].condicoes;
  // The pending preset has no period, so old pending notes are not hidden by it.
  ASSERT_EQ(pendentes.size(), 1u);
  EXPECT_EQ(pendentes[0].value(), "PENDENTE,DIGITADA");
  EXPECT_EQ(pendentes[0].label(), "Situação");
  const auto mes = PresetsDasNotas("nfe")[0].condicoes;
  // In this preset index 0 is the situation and index 1 the period, which the next checks rely on.
  ASSERT_EQ(mes.size(), 2u);
  EXPECT_EQ(mes[1].field_name(), "dataHoraEmissao");
  EXPECT_EQ(mes[1].label(), "Data de Emissão");
  EXPECT_EQ(mes[1].field_type(), ::DATE);
  EXPECT_EQ(mes[1].value(), "currentmonth");
  EXPECT_EQ(PresetsDasNotas("nfce")[0].condicoes[1].value(), "today");
  // An unknown module is not an error: it has no presets and an empty catalogue.
  EXPECT_TRUE(PresetsDasNotas("outro").empty());
  EXPECT_EQ(CatalogoDoModulo("outro").conditions_size(), 0);
}

// ---------------------------------------------------------------- holes

Nfe NotaNumero(int numero, absl::Time emissao = Dia(2026, 12, 10)) {
  // Only number and emission are filled; the walk tests need no more, and the helpers below add
  // the rest.
  Nfe n;
  n.set_numero(numero);
  *n.mutable_data_hora_emissao() = types::ToTimestamp(emissao);
  return n;
}

::inutilizacao::Inutilizacao Faixa(int de, int ate, const char* situacao = "AUTORIZADA",
                                   const char* ambiente = "h", const char* tipo = "c") {
  ::inutilizacao::Inutilizacao i;
  // The defaults describe a voiding that counts against the fixture's NFC-e: AUTORIZADA,
  // environment "h", model "c". The check of one company changes these one at a time to show that
  // each of the three has to match.
  i.set_numeroinicial(de);
  i.set_numerofinal(ate);
  i.set_situacao(situacao);
  i.set_ambiente(ambiente);
  i.set_tipo(tipo);
  return i;
}

// Both instances and the voiding records over one SQLite database, the
// emission road's steps as stand-ins that record their calls.
class SaltosNumeracao : public ::testing::Test {
 protected:
  // Opens a new empty database on each run. CorrectionOfEachKindOfNumber also calls it by hand,
  // once per case, so everything stored has to be created from here and nothing may assume a
  // single call.
  void SetUp() override {
    auto db = db::Sqlite::Open(":memory:");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    inst_.nfe = Instancia(::nfe::TIPO_NFE, kNfeService, kColecaoNfe);
    inst_.nfce = Instancia(::nfe::TIPO_NFCE, kNfceService, kColecaoNfce);
    auto inut = inutilizacao::NewInutilizacaoServer(dao::sqlitejson::NewSQLDataBase(
        db_, "inutilizacao", ::inutilizacao::Inutilizacao::default_instance()));
    ASSERT_TRUE(inut.ok());
    // Held by shared pointer because the list function given to the check keeps its own reference
    // to the server.
    inutilizacoes_ = std::make_shared<inutilizacao::InutilizacaoServer>(*inut);
    cfg_.set_id("cfg");
    cfg_.set_nome("LOJA EXEMPLO");
    cfg_.set_cpf_cnpj("11222333000181");
    // The hole check looks only at notes of the configured environment. Grava writes "h" by
    // default, and a note written with "p" is there to be passed over.
    cfg_.mutable_dfe()->mutable_nfe_config()->set_ambiente_padrao("h");
    cfg_.mutable_dfe()->mutable_nfce_config()->set_ambiente_padrao("h");
    // The series that the voiding of a free number is expected to carry. Grava sets none on the
    // stored notes.
    cfg_.mutable_dfe()->mutable_nfce_config()->set_serie_padrao(2);
  }
  std::shared_ptr<Service> Instancia(::nfe::Tipo tipo, const char* servico, const char* colecao) {
    return nfe::testing::InstanciaEmSqlite(db_, tipo, servico, colecao);
  }
  // Builds a new check on each call and hands it passos_ as it stands then, so a test fills in the
  // steps before calling this. The clock is read through agora_ instead, at the time the check
  // asks for it.
  Verificacoes Verificador() {
    return Verificacoes(
        inst_,
        [s = inutilizacoes_](const Context& ctx, const ::inutilizacao::ListInutilizacaoRequest& r) {
          return s->List(ctx, r);
        },
        passos_, [this] { return agora_; });
  }
  // Stores one note straight through the DAO, without the service's own steps, so a test can place
  // any number in any situation. A failed ASSERT in here ends only this helper, not the test that
  // called it.
  void Grava(const Service& s, int numero, const char* situacao, absl::Time emissao,
             const char* ambiente = "h", const char* forma = "nor") {
    Nfe n = NotaNumero(numero, emissao);
    // Number, situation and environment are all part of the id, so the same number can be stored
    // more than once. The leading part is the numeric value of the type, which is why an NFC-e 4
    // is expected as "2-4-PENDENTE-h"; that 2 is not the series.
    n.set_id(absl::StrCat(s.tipo(), "-", numero, "-", situacao, "-", ambiente));
    n.set_tipo(s.tipo() == ::nfe::TIPO_NFCE ? "nfce" : "nfe");
    n.set_tipo_ambiente(ambiente);
    n.set_situacao(situacao);
    n.set_forma_emissao(forma);
    ASSERT_TRUE(s.dao().crud->Create(Org(), n).ok());
  }
  void Inutiliza(const ::inutilizacao::Inutilizacao& i) {
    ::inutilizacao::CreateInutilizacaoRequest r;
    *r.mutable_inutilizacao() = i;
    ASSERT_TRUE(inutilizacoes_->Create(Org(), r).ok());
  }
  // Reads the NFC-e back with no condition and picks the situation here, so the result does not
  // depend on the store's filtering. The limit of 100 is far above what a test stores. A failed
  // listing looks the same as no notes.
  std::vector<Nfe> NfceEm(const char* situacao) {
    ::Filter f;
    f.set_limit(100);
    auto r = inst_.nfce->dao().crud->List(Org(), f);
    std::vector<Nfe> out;
    if (r.ok())
      for (const auto& m : *r)
        if (static_cast<const Nfe&>(*m).situacao() == situacao)
          out.push_back(static_cast<const Nfe&>(*m));
    return out;
  }

  std::shared_ptr<db::Sqlite> db_;
  InstanciasDeNotas inst_;
  std::shared_ptr<inutilizacao::InutilizacaoServer> inutilizacoes_;
  // Empty unless a test fills it; the tests that only look for holes leave it so.
  PassosDaCorrecao passos_;
  ::config::Config cfg_;
  // The fixed present from which the windows count back. The 60 days of the check begin at the end
  // of October, which leaves out a note of 1 September; the last seven days begin on 21 December,
  // which keeps a note of 26 December out of the correction.
  absl::Time agora_ = Dia(2026, 12, 28);
};

// The walk compares each number with the one before it. Zeros are passed over, so they neither
// open a hole before 4 nor hide the one between 5 and 7. The repeated 7 gives 8-6, the previous
// number plus one and the next minus one. One note or none has no hole, and the walk starts at the
// first number found, not at 1.
TEST_F(SaltosNumeracao, WalkOfOneList) {
  struct Caso {
    std::vector<int> numeros;
    std::vector<std::pair<int, int>> saltos;
  } casos[] = {
      {{1, 2, 5, 6, 9}, {{3, 4}, {7, 8}}},
      {{0, 0, 4, 5, 0, 7}, {{6, 6}}},
      {{6, 7, 7, 8}, {{8, 6}}},
      {{3}, {}},
      {{}, {}},
  };
  for (const auto& c : casos) {
    std::vector<Nfe> notas;
    // One day later for each note, so list order and emission order agree.
    for (size_t i = 0; i < c.numeros.size(); ++i)
      notas.push_back(NotaNumero(c.numeros[i], Dia(2026, 12, 1 + static_cast<int>(i))));
    const auto saltos = SaltosDaLista(notas, "nfce");
    std::vector<std::pair<int, int>> faixas;
    for (const auto& s : saltos) {
      faixas.emplace_back(s.numeroInicial, s.numeroFinal);
      EXPECT_EQ(s.tipo, "nfce");
    }
    EXPECT_EQ(faixas, c.saltos) << ::testing::PrintToString(c.numeros);
  }
  // Each hole carries the emission of the note after it (5 and 9).
  const auto saltos = SaltosDaLista({NotaNumero(1), NotaNumero(2), NotaNumero(5, Dia(2026, 12, 5)),
                                     NotaNumero(6), NotaNumero(9, Dia(2026, 12, 9))},
                                    "nfe");
  ASSERT_EQ(saltos.size(), 2u);
  EXPECT_EQ(saltos[0].ocorrencia, Dia(2026, 12, 5));
  EXPECT_EQ(saltos[1].ocorrencia, Dia(2026, 12, 9));
}

// Each voiding cuts what the earlier ones left. From 10-20, voiding 12 leaves 10-11 and 13-20, and
// voiding 14 then leaves 13-13 and 15-20. A voiding may reach past either end of a hole: 5-12 and
// 18-25 leave 13-17. One that covers the hole removes it, and one that misses it changes nothing.
TEST_F(SaltosNumeracao, VoidedRangesCutTheHoles) {
  struct Caso {
    std::vector<std::pair<int, int>> saltos, voidings, restam;
  } casos[] = {
      {{{10, 20}}, {{12, 15}}, {{10, 11}, {16, 20}}},
      {{{10, 20}}, {{10, 20}}, {}},
      {{{10, 20}}, {{30, 40}}, {{10, 20}}},
      {{{10, 20}}, {{5, 12}, {18, 25}}, {{13, 17}}},
      {{{1, 2}, {10, 20}}, {{12, 12}, {14, 14}}, {{1, 2}, {10, 11}, {13, 13}, {15, 20}}},
  };
  for (const auto& c : casos) {
    std::vector<Salto> saltos;
    for (auto [a, b] : c.saltos) saltos.push_back({a, b, Dia(2026, 12, 3), "nfce"});
    std::vector<::inutilizacao::Inutilizacao> inut;
    for (auto [a, b] : c.voidings) inut.push_back(Faixa(a, b));
    std::vector<std::pair<int, int>> restam;
    for (const auto& s : CortaInutilizados(saltos, inut)) {
      restam.emplace_back(s.numeroInicial, s.numeroFinal);
      // Each remaining piece keeps the moment of the hole it was cut from.
      EXPECT_EQ(s.ocorrencia, Dia(2026, 12, 3));
    }
    EXPECT_EQ(restam, c.restam) << ::testing::PrintToString(c.voidings);
  }
}

// A key is a run of exactly 44 digits standing alone. A colon, space, bracket or full stop may
// border it, but a 45th digit or a letter stuck to it rules it out. A shorter run does not end the
// search: the key after the 43 digits is still found.
TEST_F(SaltosNumeracao, KeyInTheAuthorityText) {
  const std::string chave(44, '3');
  struct Caso {
    std::string texto, chave;
  } casos[] = {
      {"Rejeicao: Duplicidade de NF-e [chNFe:" + chave + "]", chave},
      {"chave " + chave, chave},
      {"sem chave alguma", ""},
      {"longa " + chave + "1 fim", ""},
      {"colada x" + chave, ""},
      {"curta " + std::string(43, '1') + " e " + chave + ".", chave},
  };
  for (const auto& c : casos) EXPECT_EQ(ExtractChaveFromError(c.texto), c.chave) << c.texto;
}

TEST_F(SaltosNumeracao, CheckOfOneCompanyLeavesOutAuthorisedVoidings) {
  // NFC-e 1, 2, 5, 6, 9 of the default environment, plus notes the check
  // passes over: another environment, a pending one, one older than 60 days.
  for (int n : {1, 2, 5, 6, 9}) Grava(*inst_.nfce, n, "AUTORIZADA", Dia(2026, 12, 10 + n));
  Grava(*inst_.nfce, 3, "AUTORIZADA", Dia(2026, 12, 12), "p");
  Grava(*inst_.nfce, 4, "PENDENTE", Dia(2026, 12, 12));
  Grava(*inst_.nfce, 7, "AUTORIZADA", Dia(2026, 9, 1));
  Grava(*inst_.nfe, 10, "AUTORIZADA", Dia(2026, 12, 1));
  // A cancelled note holds its number like an authorised one, so 10 and 12 leave only 11 missing.
  // The 15:00 here comes back in the text as the moment of that hole.
  Grava(*inst_.nfe, 12, "CANCELADA", Dia(2026, 12, 2, 15));
  // An infinite past in both bounds stands for no period given, and the check falls back on its
  // own window.
  auto r = Verificador().VerificaSaltosNumeracao(Org(), &cfg_, absl::InfinitePast(),
                                                 absl::InfinitePast());
  ASSERT_TRUE(r.ok()) << r.status();
  // The number in each heading counts holes, not missing numbers: 3-4 and 7-8 are 2. The NF-e
  // block comes first, and each line gives the emission of the note after the hole.
  EXPECT_EQ(r->texto,
            "\nSaltos em NF-e: 1\n"
            "Saltos encontrados para a empresa LOJA EXEMPLO (11222333000181): (02/12/2026 "
            "15:00:00) 11-11\n"
            "\nSaltos em NFC-e: 2\n"
            "Saltos encontrados para a empresa LOJA EXEMPLO (11222333000181): (15/12/2026 "
            "12:00:00) 3-4\n"
            "Saltos encontrados para a empresa LOJA EXEMPLO (11222333000181): (19/12/2026 "
            "12:00:00) 7-8\n"
            "---------------------------------------- \n");

  // An authorised voiding of 7-8 closes that hole; a rejected one, another
  // environment's or another model's do not touch 3-4.
  Inutiliza(Faixa(7, 8));
  Inutiliza(Faixa(3, 4, "REJEITADA"));
  Inutiliza(Faixa(3, 4, "AUTORIZADA", "p"));
  Inutiliza(Faixa(3, 4, "AUTORIZADA", "h", "n"));
  r = Verificador().VerificaSaltosNumeracao(Org(), &cfg_, absl::InfinitePast(),
                                            absl::InfinitePast());
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->nfce.size(), 1u);
  EXPECT_EQ(r->nfce[0], (Salto{3, 4, Dia(2026, 12, 15), "nfce"}));
  EXPECT_NE(r->texto.find("Saltos em NFC-e: 1\n"), std::string::npos) << r->texto;

  // The voidings are searched inside the holes' bounds: one starting below
  // the lowest missing number is not found.
  const std::vector<Salto> dez{{10, 20, Dia(2026, 12, 1), "nfce"}};
  Inutiliza(Faixa(5, 15));
  EXPECT_EQ(Verificador().RemoveSaltosJaInutilizados(Org(), dez, "nfce", "h"), dez);
  Inutiliza(Faixa(12, 15));
  // 12-15 starts inside the hole and is found, which splits 10-20 into 10-11 and 16-20. The wider
  // 5-15 is still stored and still plays no part.
  EXPECT_EQ(Verificador().RemoveSaltosJaInutilizados(Org(), dez, "nfce", "h").size(), 2u);
  // Without the voiding records the holes stay whole.
  Verificacoes semLista(inst_, nullptr, passos_, [this] { return agora_; });
  EXPECT_EQ(semLista.RemoveSaltosJaInutilizados(Org(), dez, "nfce", "h"), dez);
}

// A missing configuration is an error, while a sequence without holes is a success with an empty
// text. The caller can therefore take an empty text to mean there is nothing to report.
TEST_F(SaltosNumeracao, NoHoleNoTextAndTheCheckNeedsItsConfiguration) {
  EXPECT_EQ(Verificador()
                .VerificaSaltosNumeracao(Org(), nullptr, absl::InfinitePast(), absl::InfinitePast())
                .status()
                .message(),
            "orgConfig não informado");
  // The sequence starts at 4 and the numbers below it are not reported as missing.
  for (int n : {4, 5, 6}) Grava(*inst_.nfce, n, "AUTORIZADA", Dia(2026, 12, 10 + n));
  auto r = Verificador().VerificaSaltosNumeracao(Org(), &cfg_, absl::InfinitePast(),
                                                 absl::InfinitePast());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_TRUE(r->texto.empty());
  EXPECT_TRUE(TextoDosSaltos(cfg_, {}, {}).empty());
  // Without the NF-e instance nothing is checked.
  Verificacoes soNfce({nullptr, inst_.nfce}, nullptr, passos_);
  r = soNfce.VerificaSaltosNumeracao(Org(), &cfg_, absl::InfinitePast(), absl::InfinitePast());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->texto.empty() && r->nfce.empty());
}

TEST_F(SaltosNumeracao, CorrectionVoidsFreeNumbersAndSendsOneNoteAgain) {
  // Notes 2 and 6 frame the holes 3-5; 4 is held by a pending note without
  // key. Notes of the last seven days are left alone (the hole 8 behind 9).
  Grava(*inst_.nfce, 2, "AUTORIZADA", Dia(2026, 12, 1));
  Grava(*inst_.nfce, 4, "PENDENTE", Dia(2026, 12, 1));
  Grava(*inst_.nfce, 6, "AUTORIZADA", Dia(2026, 12, 2));
  Grava(*inst_.nfce, 7, "AUTORIZADA", Dia(2026, 12, 3));
  Grava(*inst_.nfce, 9, "AUTORIZADA", Dia(2026, 12, 26));
  std::vector<std::string> chamadas;
  passos_.inutiliza = [&](const Context&, const Nfe& n, std::string_view justificativa) {
    chamadas.push_back(
        absl::StrCat("inutiliza ", n.numero(), " serie ", n.serie(), " ", n.tipo_ambiente()));
    EXPECT_EQ(justificativa, kJustificativaSalto);
    return absl::OkStatus();
  };
  passos_.emite = [&](const Context&, const std::string& id) {
    chamadas.push_back("emite " + id);
    return absl::OkStatus();
  };
  ASSERT_TRUE(Verificador().CorrigeSaltosNumeracao(Org(), cfg_).ok());
  // The free number 3 is voided, then the pending 4 is sent again, and the calls end there: 5,
  // free as well, draws none in this run.
  EXPECT_EQ(chamadas, (std::vector<std::string>{"inutiliza 3 serie 2 h", "emite 2-4-PENDENTE-h"}));
  const auto inutilizadas = NfceEm("INUTILIZADA");
  // Voiding a free number leaves a note of its own in the store, which then holds the number. Its
  // environment is "p" while the call went out with "h".
  ASSERT_EQ(inutilizadas.size(), 1u);
  EXPECT_EQ(inutilizadas[0].numero(), 3);
  EXPECT_EQ(inutilizadas[0].serie(), 2);
  EXPECT_EQ(inutilizadas[0].tipo_ambiente(), "p");
  EXPECT_EQ(inutilizadas[0].pessoa().nome(), "NUMERAÇÃO NFCE INUTILIZADA");
  EXPECT_EQ(inutilizadas[0].natureza_operacao(), "INUTILIZAÇÃO DE NUMERAÇÃO NFCE");

  // The next run finds 3 voided already: only the pending note goes again.
  chamadas.clear();
  ASSERT_TRUE(Verificador().CorrigeSaltosNumeracao(Org(), cfg_).ok());
  EXPECT_EQ(chamadas, (std::vector<std::string>{"emite 2-4-PENDENTE-h"}));
  // The second run adds no second record for number 3.
  EXPECT_EQ(NfceEm("INUTILIZADA").size(), 1u);
}

// One case for each thing that can be found at a missing number. A held number is settled by the
// note's situation and form of emission, with no voiding call. A free number is voided, and the
// text of a refusal decides what is left behind: a voided record, an inconsistent one with the key
// of the other note, or nothing.
TEST_F(SaltosNumeracao, CorrectionOfEachKindOfNumber) {
  const std::string chave(44, '5');
  struct Caso {
    const char* nome;
    const char* situacao;  // the note holding the number; "" for none
    const char* forma;
    absl::Status inutilizacao, emissao, inconsistencia;
    std::vector<std::string> chamadas;
    // Empty when the store must hold no note with number 3 afterwards.
    const char* situacaoDepois;  // the held note's, or the record left
  } casos[] = {
      {"rejeitada volta a pendente",
       "REJEITADA",
       "nor",
       absl::OkStatus(),
       absl::OkStatus(),
       absl::OkStatus(),
       {},
       "PENDENTE"},
      {"contingência fica",
       "PENDENTE",
       "cont",
       absl::OkStatus(),
       absl::OkStatus(),
       absl::OkStatus(),
       {},
       "PENDENTE"},
      {"inconsistente fica",
       "INCONSISTENTE",
       "nor",
       absl::OkStatus(),
       absl::OkStatus(),
       absl::OkStatus(),
       {},
       "INCONSISTENTE"},
      {"número já utilizado ainda ganha o registro",
       "",
       "",
       absl::InvalidArgumentError("Rejeitado: Numeracao já foi utilizada"),
       absl::OkStatus(),
       absl::OkStatus(),
       {"inutiliza 3"},
       "INUTILIZADA"},
      {"número de outra nota: registro inconsistente com a chave",
       "",
       "",
       absl::InvalidArgumentError("Um numero da faixa ja foi utilizado"),
       absl::OkStatus(),
       absl::InvalidArgumentError("Rejeitado pela SEFAZ: Duplicidade de NF-e [chNFe:" + chave +
                                  "] (cStat 539)"),
       {"inutiliza 3", "inconsistente 3"},
       "INCONSISTENTE"},
      {"duplicidade sem chave não grava",
       "",
       "",
       absl::InvalidArgumentError("Um numero da faixa ja foi utilizado"),
       absl::OkStatus(),
       absl::InvalidArgumentError("Duplicidade de NF-e"),
       {"inutiliza 3", "inconsistente 3"},
       ""},
      {"outra falha da inutilização só registra no log",
       "",
       "",
       absl::UnavailableError("sem resposta"),
       absl::OkStatus(),
       absl::OkStatus(),
       {"inutiliza 3"},
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Starts each case over an empty database; otherwise the number 3 left by one case would be
    // found by the next.
    SetUp();
    Grava(*inst_.nfce, 2, "AUTORIZADA", Dia(2026, 12, 1));
    // Tests the first character: an empty string means that no note holds number 3.
    if (*c.situacao) Grava(*inst_.nfce, 3, c.situacao, Dia(2026, 12, 1), "h", c.forma);
    std::vector<std::string> chamadas;
    // Set again in each turn because the steps capture this turn's chamadas and c by reference.
    passos_.inutiliza = [&](const Context&, const Nfe& n, std::string_view) {
      chamadas.push_back(absl::StrCat("inutiliza ", n.numero()));
      return c.inutilizacao;
    };
    passos_.emite = [&](const Context&, const std::string& id) {
      chamadas.push_back("emite " + id);
      return c.emissao;
    };
    passos_.enviaRegistroInconsistente = [&](const Context&, const ::config::Config&, Nfe& r) {
      chamadas.push_back(absl::StrCat("inconsistente ", r.numero()));
      // The record arrives complete enough to be sent, with a product, its tax and a payment, and
      // not merely as a bare number.
      EXPECT_EQ(r.produtos_size(), 1);
      EXPECT_EQ(r.produtos(0).impostos().icms().cst(), "00");
      EXPECT_EQ(r.pagamentos(0).cartaocnpjadministradora(), std::string(14, '0'));
      return c.inconsistencia;
    };
    // The numbers are given directly, so neither the walk nor the seven-day limit takes part. The
    // call succeeds in each case, even when voiding fails: one number's failure does not become
    // the result of the run.
    ASSERT_TRUE(Verificador().TrataSaltosNumeracao(Org(), cfg_, {3}).ok());
    EXPECT_EQ(chamadas, c.chamadas);
    std::vector<Nfe> terceiras;
    // The note may have changed situation, so each possible one is searched. Finding exactly one
    // shows that the rejected note was updated in place, not copied.
    for (const char* s : {"PENDENTE", "REJEITADA", "INCONSISTENTE", "INUTILIZADA"})
      for (const auto& n : NfceEm(s))
        if (n.numero() == 3) terceiras.push_back(n);
    if (*c.situacaoDepois == 0) {
      EXPECT_TRUE(terceiras.empty());
      continue;
    }
    ASSERT_EQ(terceiras.size(), 1u);
    EXPECT_EQ(terceiras[0].situacao(), c.situacaoDepois);
    // The case is picked by the start of its name; renaming it would drop these two checks without
    // any failure.
    if (std::string(c.nome).starts_with("número de outra")) {
      EXPECT_EQ(terceiras[0].chave(), chave);
      EXPECT_EQ(terceiras[0].natureza_operacao(), "REGISTRO DE INCONSISTENCIA");
    }
  }
}

// The note's own key is asked about first. If the refusal carries another key, the query is
// repeated with that one. If the authority does not know the note, its number is voided and the
// recovery still counts as a success. A failure such as an unreachable service is passed on and
// voids nothing, because it says nothing about whether the note exists.
TEST_F(SaltosNumeracao, RecoveryByKeyThenVoidingWhenTheAuthorityDoesNotKnowTheNote) {
  const std::string outra(44, '7');
  Nfe nota = NotaNumero(4);
  nota.set_id("n4");
  nota.set_chave(std::string(44, '1'));
  struct Caso {
    std::vector<absl::Status> respostas;  // of the protocol queries, in turn
    // The answer of naoConstaNaSefaz, set by hand so that the case does not depend on how an error
    // text is recognised.
    bool desconhecida;
    std::vector<std::string> chaves;  // asked about
    bool inutilizou;
    absl::StatusCode resultado;
  } casos[] = {
      {{absl::OkStatus()}, false, {nota.chave()}, false, absl::StatusCode::kOk},
      {{absl::InvalidArgumentError("chave divergente " + outra), absl::OkStatus()},
       false,
       {nota.chave(), outra},
       false,
       absl::StatusCode::kOk},
      {{absl::NotFoundError("nao consta")}, true, {nota.chave()}, true, absl::StatusCode::kOk},
      {{absl::UnavailableError("fora do ar")},
       false,
       {nota.chave()},
       false,
       absl::StatusCode::kUnavailable},
  };
  for (const auto& c : casos) {
    size_t vez = 0;
    std::vector<std::string> chaves;
    bool inutilizou = false;
    passos_.consultaProtocolo = [&](const Context&, const Nfe& n) {
      chaves.push_back(n.chave());
      // Answers in turn and then repeats the last one, so an extra query shows up as an extra key
      // in chaves instead of reading past the end.
      return c.respostas[std::min(vez++, c.respostas.size() - 1)];
    };
    passos_.naoConstaNaSefaz = [&](const absl::Status&) { return c.desconhecida; };
    passos_.inutiliza = [&](const Context&, const Nfe& n, std::string_view) {
      // True only when the note itself is voided, with its id, and not a record made anew.
      inutilizou = n.id() == "n4";
      return absl::OkStatus();
    };
    EXPECT_EQ(Verificador().TentaRecuperarNota(Org(), nota).code(), c.resultado);
    EXPECT_EQ(chaves, c.chaves);
    EXPECT_EQ(inutilizou, c.inutilizou);
  }
  // Without the emission road the step answers code 9.
  passos_ = {};
  EXPECT_EQ(Verificador().TentaRecuperarNota(Org(), nota).code(),
            absl::StatusCode::kFailedPrecondition);
}

// ---------------------------------------------------------------- customer report

// The notes of the candidates' table: the ids expected are those of
// organisation 1's stored AUTORIZADA or CANCELADA notes issued inside the
// period (bounds included) to a recipient with an id.
struct NotaDoCliente {
  const char* id;
  const char* org;
  // Empty for a note without a recipient.
  const char* pessoa;
  const char* situacao;
  absl::Time emissao;
  // Stored and then deleted, so that the query meets a deleted document and not just an absent
  // one.
  bool apagada = false;
};

// September 2026 for a clock three hours behind UTC: from 03:00:00 UTC on 1 September to 02:59:59
// UTC on 1 October, both seconds included.
const absl::Time kInicio = Dia(2026, 9, 1, 3);
const absl::Time kFim = Dia(2026, 10, 1, 2) + absl::Minutes(59) + absl::Seconds(59);

// Each note left out fails on a single point: d is pending, e comes after the period, f has no
// recipient, g is deleted, h belongs to another organisation and j is one second early. Note i
// sits exactly on the end and counts. Notes a and c share p2, which must come back once.
std::vector<NotaDoCliente> NotasDosClientes() {
  return {
      {"a", "1", "p2", "AUTORIZADA", Dia(2026, 9, 10)},
      {"b", "1", "p1", "CANCELADA", Dia(2026, 9, 11)},
      {"c", "1", "p2", "CANCELADA", Dia(2026, 9, 12)},
      {"d", "1", "p3", "PENDENTE", Dia(2026, 9, 12)},
      {"e", "1", "p4", "AUTORIZADA", Dia(2026, 10, 5)},
      {"f", "1", "", "AUTORIZADA", Dia(2026, 9, 12)},
      {"g", "1", "p5", "AUTORIZADA", Dia(2026, 9, 12), true},
      {"h", "2", "p6", "AUTORIZADA", Dia(2026, 9, 12)},
      {"i", "1", "p7", "AUTORIZADA", kFim},
      {"j", "1", "p8", "AUTORIZADA", kInicio - absl::Seconds(1)},
  };
}
// In id order, not in order of emission: p2 has the earliest note but comes after p1.
const std::vector<std::string> kClientesEsperados = {"p1", "p2", "p7"};

// Takes the common store interface, so SQLite and Postgres receive the same notes and their two
// queries can be held to one expected list.
void GravaNotasDosClientes(dao::Crud& store) {
  for (const auto& n : NotasDosClientes()) {
    Nfe nota;
    nota.set_id(n.id);
    nota.set_situacao(n.situacao);
    // Without an id the recipient message is not created at all, so the query also meets a
    // document that lacks the whole field.
    if (*n.pessoa) nota.mutable_pessoa()->set_id(n.pessoa);
    *nota.mutable_data_hora_emissao() = types::ToTimestamp(n.emissao);
    const Context ctx = Context().WithValue(std::string("org"), std::string(n.org));
    ASSERT_TRUE(store.Create(ctx, nota).ok()) << n.id;
    if (n.apagada) {
      ASSERT_TRUE(store.Delete(ctx, n.id).ok());
    }
  }
}

TEST(RelatorioClienteNotas, CandidatesOnSqlite) {
  auto db = db::Sqlite::Open(":memory:");
  ASSERT_TRUE(db.ok());
  auto store = dao::sqlitejson::NewSQLDataBase(*db, kColecaoNfe, Nfe::default_instance());
  // The query is built over the store, and the first call comes before the first note is written.
  auto pessoas = PessoasComNotasSqlite(store);
  // An organisation without any document yet has no candidate.
  auto vazio = pessoas->Ids(Org(), kColecaoNfe, "1", {"AUTORIZADA", "CANCELADA"}, kInicio, kFim);
  ASSERT_TRUE(vazio.ok()) << vazio.status();
  EXPECT_TRUE(vazio->empty());
  GravaNotasDosClientes(*store);
  auto ids = pessoas->Ids(Org(), kColecaoNfe, "1", {"AUTORIZADA", "CANCELADA"}, kInicio, kFim);
  ASSERT_TRUE(ids.ok()) << ids.status();
  EXPECT_EQ(*ids, kClientesEsperados);
  // The table and the organisation are never taken from outside as text.
  EXPECT_FALSE(pessoas->Ids(Org(), "dfe_nfe\"; DROP", "1", {"AUTORIZADA"}, kInicio, kFim).ok());
  EXPECT_FALSE(pessoas->Ids(Org(), kColecaoNfe, "1\" OR 1=1", {"AUTORIZADA"}, kInicio, kFim).ok());
}

class RelatorioClienteNotasPg : public dao::postgres::testing::ComBancoNovo {};

TEST_F(RelatorioClienteNotasPg, CandidatesOnPostgresAreTheSame) {
  ComBancoNovo::SetUp();
  if (Encerrado()) return;
  auto banco = std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome_)));
  auto store = dao::postgres::NewPgDatabase(banco, kColecaoNfe, Nfe::default_instance());
  // The table is created explicitly before the first note is stored.
  ASSERT_TRUE(store->GaranteTabela().ok());
  GravaNotasDosClientes(*store);
  auto ids = PessoasComNotasPostgres(store)->Ids(Org(), kColecaoNfe, "1",
                                                 {"AUTORIZADA", "CANCELADA"}, kInicio, kFim);
  ASSERT_TRUE(ids.ok()) << ids.status();
  EXPECT_EQ(*ids, kClientesEsperados);
}

Nfe NotaDoPeriodo(int numero, const char* situacao, double total) {
  // The remainder keeps the day between 1 and 28, valid in any month: number 2 falls on the 3rd
  // and number 50 on the 23rd.
  Nfe n = NotaNumero(numero, Dia(2026, 9, numero % 28 + 1));
  n.set_serie(1);
  n.set_situacao(situacao);
  n.set_total(total);
  n.set_natureza_operacao("VENDA DE MERCADORIA");
  n.set_chave(std::string(44, '1'));
  return n;
}

// The report model is chosen by the kind of note, and incoming notes have none. The counts, the
// shortened list and the total are then checked on four mixes of authorised and cancelled notes.
TEST(RelatorioClienteNotas, CustomerDataOfTheReportModel) {
  const auto modelo = ModeloDoTipo(::nfe::TIPO_NFCE);
  ASSERT_TRUE(modelo.has_value());
  EXPECT_EQ(modelo->chave, "nfce_do_cliente");
  EXPECT_EQ(modelo->evento, "dfe.relatorio_cliente_nfce");
  EXPECT_FALSE(ModeloDoTipo(::nfe::TIPO_NFE_ENTRADA).has_value());
  struct Caso {
    int autorizadas, canceladas;
    // The summary stops at ten notes, authorised and cancelled alike.
    size_t resumo;
    // What the summary leaves out: twelve notes give 10 in it and 2 here.
    int64_t restantes;
    const char* valor;
  } casos[] = {
      {12, 0, 10, 2, "R$ 12.000,00"},
      {10, 0, 10, 0, "R$ 10.000,00"},
      {0, 2, 2, 0, "R$ 0,00"},
      {1, 1, 2, 0, "R$ 1.000,00"},
  };
  for (const auto& c : casos) {
    std::vector<Nfe> notas;
    for (int i = 0; i < c.autorizadas; ++i)
      notas.push_back(NotaDoPeriodo(i + 1, "AUTORIZADA", 1000));
    // Cancelled notes are worth 7 each so that adding them by mistake would show: one authorised
    // and one cancelled must total R$ 1.000,00, not R$ 1.007,00.
    for (int i = 0; i < c.canceladas; ++i) notas.push_back(NotaDoPeriodo(50 + i, "CANCELADA", 7));
    const RelatorioNotasData d =
        MontaRelatorioNotas("EMPRESA", "CLIENTE", "setembro de 2026", notas, *modelo);
    EXPECT_EQ(d.Total, c.autorizadas + c.canceladas);
    EXPECT_EQ(d.Autorizadas, c.autorizadas);
    EXPECT_EQ(d.Canceladas, c.canceladas);
    EXPECT_EQ(d.Resumo.size(), c.resumo);
    EXPECT_EQ(d.Restantes, c.restantes);
    EXPECT_EQ(d.ValorTotal, c.valor);
    EXPECT_EQ(d.Titulo, "Seus cupons fiscais");
    // The full list is not shortened, whatever the summary leaves out.
    EXPECT_EQ(d.Notas.size(), notas.size());
  }
  Nfe semData = NotaDoPeriodo(3, "CANCELADA", 5);
  // A note without an emission gives an empty date, not the epoch's.
  semData.clear_data_hora_emissao();
  const auto d =
      MontaRelatorioNotas("E", "C", "P", {NotaDoPeriodo(2, "AUTORIZADA", 10), semData}, *modelo);
  EXPECT_EQ(d.Notas[0].Numero, "2");
  EXPECT_EQ(d.Notas[0].Serie, "1");
  EXPECT_EQ(d.Notas[0].Data, "03/09/2026");
  EXPECT_EQ(d.Notas[0].Situacao, "Autorizada");
  EXPECT_EQ(d.Notas[0].Valor, "R$ 10,00");
  EXPECT_EQ(d.Notas[1].Data, "");
  EXPECT_EQ(d.Notas[1].Situacao, "Cancelada");
}

TEST_F(SaltosNumeracao, CustomerReportOfTheInstance) {
  // Over the SQLite store: the candidates and one customer's data.
  auto store = inst_.nfe->dao().crud;
  GravaNotasDosClientes(*store);
  // Without a service there is no report at all, whereas a missing query, further down, gives a
  // report whose candidates fail.
  EXPECT_FALSE(RelatorioClienteDeNotas::DoServico(nullptr, nullptr).has_value());
  const auto relatorio =
      RelatorioClienteDeNotas::DoServico(inst_.nfe, PessoasComNotasSqlite(store));
  ASSERT_TRUE(relatorio.has_value());
  EXPECT_EQ(relatorio->modelo().chave, "nfe_do_cliente");
  const PeriodoDoRelatorio p{kInicio, kFim, "2026-09", "setembro de 2026"};
  ::org::Org org;
  org.set_id("1");
  org.set_name("LOJA");
  org.set_cpfcnpj("12345678000195");
  // The context carries the organisation twice: its id under "org", for the stores, and the whole
  // record, from which the report takes the company's name and CNPJ.
  const Context ctx = models::SetOrgInContext(Org(), &org);
  auto ids = relatorio->Clientes(ctx, p);
  ASSERT_TRUE(ids.ok()) << ids.status();
  EXPECT_EQ(*ids, kClientesEsperados);
  // Without an organisation the query is refused and does not run over all of them.
  EXPECT_FALSE(relatorio->Clientes(Context(), p).ok());
  ::person::Person cliente;
  cliente.set_id("p2");
  cliente.set_name("CLIENTE DOIS");
  auto dados = relatorio->DadosDoCliente(ctx, cliente, p);
  ASSERT_TRUE(dados.ok()) << dados.status();
  ASSERT_TRUE(dados->has_value());
  // A reference into dados, so the checks on it have to come before dados is assigned again for
  // the next customer.
  const RelatorioNotasData& d = **dados;
  // Customer p2 has notes a and c, one authorised and one cancelled.
  EXPECT_EQ(d.Total, 2);
  EXPECT_EQ(d.Autorizadas, 1);
  EXPECT_EQ(d.Canceladas, 1);
  EXPECT_EQ(d.Empresa, "LOJA");
  EXPECT_EQ(d.EmpresaCnpj, "12.345.678/0001-95");
  EXPECT_EQ(d.ClienteNome, "CLIENTE DOIS");
  EXPECT_EQ(d.Periodo, "setembro de 2026");
  // The notes in emission order.
  ASSERT_EQ(d.Notas.size(), 2u);
  EXPECT_EQ(d.Notas[0].Situacao, "Autorizada");
  EXPECT_EQ(d.Notas[1].Situacao, "Cancelada");
  // A customer without notes in the period is a success without data, which keeps nothing to send
  // apart from a failed query.
  cliente.set_id("p9");
  dados = relatorio->DadosDoCliente(ctx, cliente, p);
  ASSERT_TRUE(dados.ok());
  EXPECT_FALSE(dados->has_value());
  // Without the candidates' query the plan answers code 9.
  const auto semConsulta = RelatorioClienteDeNotas::DoServico(inst_.nfce, nullptr);
  ASSERT_TRUE(semConsulta.has_value());
  EXPECT_EQ(semConsulta->Clientes(ctx, p).status().code(), absl::StatusCode::kFailedPrecondition);
}

// ---------------------------------------------------------------- note reports

TEST_F(SaltosNumeracao, RelatoriosDeNotasAnnualChartListsAndMail) {
  // Fixes the end of the year that the chart covers. The note of 30 November 2025 is older than
  // that and must not bring a month of its own.
  agora_ = Dia(2026, 12, 20);
  // Incoming notes have a third instance over the same database, in a collection of their own.
  auto entrada = Instancia(::nfe::TIPO_NFE_ENTRADA, "nfe.NfeEntradaService", "dfe_entrada");
  // Unlike Grava, sets no environment; the reports below still find these notes.
  auto grava = [&](const Service& s, const char* id, const char* tipo, const char* situacao,
                   absl::Time quando, double total) {
    Nfe n;
    n.set_id(id);
    n.set_tipo(tipo);
    n.set_situacao(situacao);
    n.set_total(total);
    n.set_numero(1);
    *n.mutable_data_hora_emissao() = types::ToTimestamp(quando);
    ASSERT_TRUE(s.dao().crud->Create(Org(), n).ok());
  };
  grava(*inst_.nfe, "e1", "nfe", "AUTORIZADA", Dia(2026, 12, 5), 100);
  grava(*inst_.nfe, "e2", "nfe", "CANCELADA", Dia(2026, 12, 6), 40);
  grava(*inst_.nfe, "e3", "nfe", "DIGITADA", Dia(2026, 11, 6), 7);
  grava(*inst_.nfce, "c1", "nfce", "AUTORIZADA", Dia(2026, 12, 7), 10.5);
  grava(*inst_.nfce, "c2", "nfce", "REJEITADA", Dia(2026, 12, 7), 3);
  grava(*entrada, "n1", "nfeentrada", "ACEITA", Dia(2026, 10, 7), 55);
  grava(*inst_.nfce, "velha", "nfce", "AUTORIZADA", Dia(2025, 11, 30), 1);

  std::vector<EmailDoRelatorio> emails;
  DependenciasRelatorios d;
  d.instancias = inst_;
  d.entrada = entrada;
  d.config = [this](const Context&) -> absl::StatusOr<::config::Config> { return cfg_; };
  d.org = [](const Context&, const ::config::Config& c) {
    ::org::Org o;
    o.set_name(c.nome());
    return o;
  };
  d.enviaPorEmail = [&](const Context&, const EmailDoRelatorio& e) {
    // Keeps the message before failing, so the test can check what was sent as well as how the
    // failure is treated.
    emails.push_back(e);
    return absl::InternalError("fora do ar");
  };
  d.agora = [this] { return agora_; };
  // Built once all the dependencies are filled in. The hole check is left out, which the last
  // request of this test relies on.
  RelatoriosDeNotas rel(d);

  // The chart: a month with only an incoming note is listed with zeros.
  const auto meses = rel.GetAnnualChartData(Org());
  std::vector<std::string> rotulos;
  for (const auto& m : meses) rotulos.push_back(m.Mes);
  // Oldest month first, and months without any note are not listed: nothing stands for January to
  // September.
  EXPECT_EQ(rotulos, (std::vector<std::string>{"Oct/26", "Nov/26", "Dec/26"}));
  // Counts are not negative, so a zero sum means that each of them is zero.
  EXPECT_EQ(meses[0].NfeAutorizada + meses[0].NfceAutorizada + meses[0].NfePendente, 0);
  // The DIGITADA note of November counts as pending.
  EXPECT_EQ(meses[1].NfePendente, 1);
  EXPECT_DOUBLE_EQ(meses[1].NfePendenteValor, 7);
  EXPECT_EQ(meses[2].NfeAutorizada, 1);
  EXPECT_EQ(meses[2].NfeCancelada, 1);
  EXPECT_DOUBLE_EQ(meses[2].NfeCanceladaValor, 40);
  EXPECT_EQ(meses[2].NfceAutorizada, 1);
  EXPECT_DOUBLE_EQ(meses[2].NfceAutorizadaValor, 10.5);
  // The REJEITADA note c2 counts neither as pending nor as cancelled.
  EXPECT_EQ(meses[2].NfcePendente + meses[2].NfceCancelada, 0);

  ::nfe::ReportRequest req;
  req.set_tiporelatorio("NfeAnnualChartData");
  req.set_mail("contador@exemplo.com.br");
  auto r = rel.Report(Org(), req);
  ASSERT_TRUE(r.ok()) << r.status();
  const auto grafico = nlohmann::json::parse(r->response().data());
  // Stops here on a wrong size, since the next lines read the third entry.
  ASSERT_EQ(grafico.size(), 3u);
  EXPECT_EQ(grafico[2]["mes"], "Dec/26");
  EXPECT_EQ(grafico[2]["nfceAutorizadaValor"], 10.5);
  EXPECT_FALSE(grafico[2].contains("Order"));
  // A failed mail is logged only; the answer says it was tried.
  EXPECT_EQ(r->response().html_content(), "OK");
  ASSERT_EQ(emails.size(), 1u);
  EXPECT_EQ(emails[0].subject, "Relatório de notas fiscais");
  EXPECT_EQ(emails[0].reportModule, "nfe_relatorio");
  EXPECT_EQ(emails[0].reportName, "NfeAnnualChartData");
  EXPECT_EQ(emails[0].to, std::vector<std::string>{"contador@exemplo.com.br"});
  // The mail carries the very data of the answer, not a second reading of the notes.
  EXPECT_EQ(emails[0].reportData, r->response().data());

  // The lists: the kinds asked for, in order; a period or ids required.
  struct Caso {
    std::vector<::nfe::Tipo> tipos;
    const char* relatorio;
    // No kinds at all means both NF-e and NFC-e. The grouped report leaves out the rejected c2,
    // which the simple list of the same kinds and period includes, but keeps the cancelled e2.
    std::set<std::string> ids;
  } casos[] = {
      {{::nfe::TIPO_NFCE}, "NfeListaSimples", {"c1", "c2"}},
      {{::nfe::TIPO_NFCE, ::nfe::TIPO_NFE}, "NfeListaSimples", {"c1", "c2", "e1", "e2"}},
      {{}, "NfePorCfop", {"c1", "c2", "e1", "e2"}},
      {{::nfe::TIPO_NFE, ::nfe::TIPO_NFCE}, "NfeAgrupadoPorEmissao", {"c1", "e1", "e2"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.relatorio);
    ::nfe::ReportRequest lista;
    lista.set_tiporelatorio(c.relatorio);
    for (auto t : c.tipos) lista.mutable_list_request()->add_tipos(t);
    *lista.mutable_list_request()->mutable_datahoraemissaogte() =
        types::ToTimestamp(Dia(2026, 12, 1));
    *lista.mutable_list_request()->mutable_datahoraemissaolte() =
        types::ToTimestamp(Dia(2026, 12, 31));
    auto resp = rel.Report(Org(), lista);
    ASSERT_TRUE(resp.ok()) << resp.status();
    const auto j = nlohmann::json::parse(resp->response().data());
    // Collected in a set, so a case compares which notes come back and not their order.
    std::set<std::string> ids;
    for (const auto& n : j["Dados"]) ids.insert(n.value("id", ""));
    EXPECT_EQ(ids, c.ids);
    EXPECT_TRUE(j.contains("Org") && j.contains("Filter"));
    // No address was given, so nothing is mailed and the "OK" of a tried mail is absent.
    EXPECT_TRUE(resp->response().html_content().empty());
  }
  ::nfe::ReportRequest semPeriodo;
  semPeriodo.set_tiporelatorio("NfeListaSimples");
  // With neither a period nor ids the list is refused before any search. A valid period without
  // notes, next, gives a different code, so the caller can tell a bad request from an empty
  // result.
  EXPECT_EQ(rel.Report(Org(), semPeriodo).status().code(), absl::StatusCode::kInvalidArgument);
  ::nfe::ReportRequest nada = semPeriodo;
  *nada.mutable_list_request()->mutable_datahoraemissaogte() = types::ToTimestamp(Dia(2020, 1, 1));
  *nada.mutable_list_request()->mutable_datahoraemissaolte() = types::ToTimestamp(Dia(2020, 1, 2));
  auto vazia = rel.Report(Org(), nada);
  EXPECT_EQ(vazia.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(vazia.status().message(), "Nenhuma nota fiscal encontrada");
  // Without the hole check the hole report answers code 9.
  ::nfe::ReportRequest saltos;
  saltos.set_tiporelatorio("NfeSaltosNumeracao");
  EXPECT_EQ(rel.Report(Org(), saltos).status().code(), absl::StatusCode::kFailedPrecondition);
}

// The line names only the criteria that were given, in a fixed wording joined by commas, and an
// empty request gives an empty line. For the operation, "e" reads as ENTRADA and the other value
// tried as SAIDA. Value limits count only above zero: the 0 for ICMS and the -3 for PIS leave no
// trace.
TEST(RelatoriosDeNotas, CriteriaLineOfTheListRequest) {
  // Fills a request in place, so each case states only the fields it sets.
  auto pedido = [](auto preenche) {
    ::nfe::ListNfeRequest r;
    preenche(r);
    return r;
  };
  struct Caso {
    ::nfe::ListNfeRequest req;
    const char* criterio;
  } casos[] = {
      {pedido([](auto&) {}), ""},
      {pedido([](auto& r) {
         r.add_tipos(::nfe::TIPO_NFE);
         r.add_tipos(::nfe::TIPO_NFE_ENTRADA);
       }),
       "Tipo: NF-e, Entrada NF-e"},
      {pedido([](auto& r) { r.set_tipooperacao("e"); }), "Tipo Operação: ENTRADA"},
      {pedido([](auto& r) { r.set_tipooperacao("x"); }), "Tipo Operação: SAIDA"},
      {pedido([](auto& r) {
         *r.mutable_datahoraemissaogte() = types::ToTimestamp(Dia(2026, 9, 1, 3));
         *r.mutable_datahoraemissaolte() = types::ToTimestamp(Dia(2026, 9, 30, 23));
       }),
       "Data Emissão a partir de 01/09/2026, Data Emissão até 30/09/2026"},
      {pedido([](auto& r) {
         r.set_totalnotagte(1500.5);
         r.set_totalicmslte(0);
         r.set_totalpislte(-3);
         r.set_totalcofinslte(20);
       }),
       "Total nota maior que R$ 1.500,50, Total COFINS menor que R$ 20,00"},
      {pedido([](auto& r) {
         r.add_cfops("5102");
         // Several values of one criterion are joined by the same comma that separates the
         // criteria, hence "5102, 5405, Apenas CST ICMS 00".
         r.add_cfops("5405");
         r.add_cstsicms("00");
       }),
       "Apenas CFOP 5102, 5405, Apenas CST ICMS 00"},
  };
  for (const auto& c : casos) EXPECT_EQ(RelatoriosDeNotas::Criterio(c.req), c.criterio);
}

}  // namespace
}  // namespace dv::nfe::relatorios_teste
