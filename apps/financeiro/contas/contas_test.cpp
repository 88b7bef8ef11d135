// The titles service: its rules as tables (validation, amounts, periodicity,
// list filter) and its creation and updates over both stores (SQLite and
// the suite's PostgreSQL, DV_TEST_PG_DSN).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "api/gateway.h"
#include "api/http.h"
#include "api/method_table.h"
#include "apps/eventbus/eventbus.h"
#include "apps/financeiro/contas/avisos.h"
#include "apps/financeiro/contas/carta_credito.h"
#include "apps/financeiro/contas/consultas.h"
#include "apps/financeiro/contas/dashboard.h"
#include "apps/financeiro/contas/exportacao.h"
#include "apps/financeiro/contas/extrato.h"
#include "apps/financeiro/contas/filtro.h"
#include "apps/financeiro/contas/importacao.h"
#include "apps/financeiro/contas/layouts.h"
#include "apps/financeiro/contas/leitura_ia.h"
#include "apps/financeiro/contas/periodicidade.h"
#include "apps/financeiro/contas/registro.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/contas/validacao.h"
#include "apps/financeiro/contas/valores.h"
#include "apps/message/modelos.h"
#include "apps/report/campos.h"
#include "boleto/digitos.h"
#include "dao/postgres/banco.h"
#include "dao/postgres/pgdatabase.h"
#include "dao/postgres/pool.h"
#include "dao/postgres/testing/servidor.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "file/files.h"
#include "file/planilha.h"
#include "file/zip.h"
#include "filter/builders.h"
#include "google/protobuf/util/message_differencer.h"
#include "models/app_context.h"
#include "models/context_helpers.h"
#include "pb/apps/crud/crud_server.h"
#include "router/router.h"
#include "str/ids.h"
#include "str/strings.h"
#include "tests/support/servico_de_teste.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::contas {
namespace {

using ::contas::Contas;
using msgtemplate::Channel;
namespace tplpb = msgtemplate::tplpb;

constexpr char kPessoa[] = "2pessoa0000000000000000001";  // 26 bytes

absl::Time Utc(int y, int m, int d, int h = 12) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, 0, 0), absl::UTCTimeZone());
}
absl::Time Local(int y, int m, int d, int h = 12) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, 0, 0), timezone::BusinessZone());
}
std::string Dia(const google::protobuf::Timestamp& ts) {
  return absl::FormatCivilTime(absl::ToCivilDay(Instante(true, ts), absl::UTCTimeZone()));
}

Contas Valida() {
  Contas t;
  t.set_descricao("ALUGUEL");
  t.set_pessoa_id(kPessoa);
  t.set_valor(100);
  t.set_situacao(kPendente);
  t.set_divida(100);
  *t.mutable_vencimento() = ParaTimestamp(Utc(2030, 3, 10));
  return t;
}

std::string Mensagens(const Contas& t) {
  auto v = validation::Validation::NewWithContext(Background());
  ValidateFields(v, t);
  std::string out;
  for (const auto& m : v.GetErrors()) absl::StrAppend(&out, m, "\n");
  return out;
}

::contas::Pagamento Pagamento(double valor) {
  ::contas::Pagamento p;
  p.set_id("2pagamento0000000000000001");
  p.set_user_id("2usuario000000000000000001");
  p.set_user_name("ANA");
  p.set_forma_pagamento_id("1");
  p.set_forma_pagamento_nome("DINHEIRO");
  p.set_valor(valor);
  return p;
}

TEST(TitulosValidacao, EveryRuleAsTheTableSays) {
  struct Caso {
    const char* nome;
    std::function<void(Contas&)> muda;
    const char* mensagem;  // "" : valid
  };
  const std::vector<Caso> casos = {
      {"valid", [](Contas&) {}, ""},
      {"obs of 4 bytes", [](Contas& t) { t.set_obs("ABCD"); }, "Observação"},
      {"obs of 250 bytes", [](Contas& t) { t.set_obs(std::string(250, 'A')); }, ""},
      {"obs of 251 bytes", [](Contas& t) { t.set_obs(std::string(251, 'A')); }, "Observação"},
      {"no description", [](Contas& t) { t.clear_descricao(); }, "Descrição é obrigatório"},
      {"no person", [](Contas& t) { t.clear_pessoa_id(); }, "Id da Pessoa é obrigatório"},
      {"valor 0.01",
       [](Contas& t) {
         t.set_valor(0.01);
         t.set_divida(0.01);
       },
       ""},
      {"valor 0.009", [](Contas& t) { t.set_valor(0.009); }, "Valor"},
      {"negative paid total", [](Contas& t) { t.set_total_pago(-1); }, "Total pago"},
      {"daily interest 2.00 of 100", [](Contas& t) { t.set_juros_dia_valor(2); }, ""},
      {"daily interest 2.01 of 100", [](Contas& t) { t.set_juros_dia_valor(2.01); },
       "Juros dia valor não pode ser maior que 2% do valor da conta"},
      {"daily fine 2.01 of 100", [](Contas& t) { t.set_multa_dia_valor(2.01); }, "Multa diária"},
      {"pending with no debt", [](Contas& t) { t.set_divida(0); },
       "Dívida nao pode ser zero se a situação é 'PENDENTE'"},
      {"pending with a settlement time",
       [](Contas& t) { *t.mutable_data_hora_quitacao() = ParaTimestamp(Utc(2030, 1, 1)); },
       "Data de Quitação não pode ser preenchido"},
      {"settled with debt",
       [](Contas& t) {
         t.set_situacao(kQuitado);
         t.set_divida(0.01);
         *t.mutable_data_hora_quitacao() = ParaTimestamp(Utc(2030, 1, 1));
       },
       "Dívida precisa ser zero se situação é 'QUITADO'"},
      {"settled without a settlement time",
       [](Contas& t) {
         t.set_situacao(kQuitado);
         t.set_divida(0);
       },
       "Data/Hora quitacao é obrigatório"},
      {"cancelled after a payment",
       [](Contas& t) {
         t.set_situacao(kCancelado);
         t.set_total_pago(50);
         t.set_motivo_cancelamento("CLIENTE DESISTIU DA COMPRA");
       },
       "(total pago é R$ 50,00)"},
      {"cancelled with a short reason",
       [](Contas& t) {
         t.set_situacao(kCancelado);
         t.set_motivo_cancelamento("CURTO");
       },
       "Para cancelar uma conta, é preciso digitar o motivo"},
      {"no situation", [](Contas& t) { t.clear_situacao(); }, "PENDENTE,QUITADO,CANCELADO"},
      {"no due date", [](Contas& t) { t.clear_vencimento(); }, "Data de Vencimento é obrigatório"},
      {"recurrence of 2",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(2);
       },
       ""},
      {"recurrence of 120",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(120);
       },
       ""},
      {"recurrence of 1",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(1);
       },
       "Informe a quantidade de períodos (mínimo 2) ou marque Prazo indeterminado"},
      {"recurrence of 121",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(121);
       },
       "Quantidade de períodos não pode ser maior que 120"},
      {"open-ended with 1",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_indeterminada(true);
         t.set_periodicidade_quantidade(1);
       },
       ""},
      {"open-ended with 0",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_indeterminada(true);
       },
       ""},
      {"recurrence with one instalment",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(3);
         t.set_parcelas(1);
       },
       ""},
      {"daily fine 2.00 of 100", [](Contas& t) { t.set_multa_dia_valor(2); }, ""},
      {"open-ended with 2",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_indeterminada(true);
         t.set_periodicidade_quantidade(2);
       },
       "Prazo indeterminado não aceita quantidade de períodos"},
      {"recurrence with instalments",
       [](Contas& t) {
         t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
         t.set_periodicidade_quantidade(3);
         t.set_parcelas(2);
       },
       "Não é possível usar Parcelas e Periodicidade ao mesmo tempo"},
      {"a count without a periodicity", [](Contas& t) { t.set_periodicidade_quantidade(3); },
       "Informe a Periodicidade para conta fixa/recorrente"},
      {"a payment without method",
       [](Contas& t) {
         auto p = Pagamento(10);
         p.clear_forma_pagamento_id();
         *t.add_pagamentos() = p;
       },
       "FormaPagamentoId é obrigatório"},
      {"a payment by the jobs",
       [](Contas& t) {
         auto p = Pagamento(10);
         p.set_user_id(kUsuarioDoSistema);
         *t.add_pagamentos() = p;
       },
       ""},
  };
  for (const auto& c : casos) {
    Contas t = Valida();
    c.muda(t);
    const std::string msgs = Mensagens(t);
    if (std::string(c.mensagem).empty()) {
      EXPECT_EQ(msgs, "") << c.nome;
    } else {
      EXPECT_TRUE(absl::StrContains(msgs, c.mensagem)) << c.nome << ": " << msgs;
    }
  }
  // Beyond the table: amounts that are numbers, a bounded count of
  // instalments (one block of the numbering).
  Contas limites = Valida();
  limites.set_taxa_adm(std::numeric_limits<double>::infinity());
  limites.set_parcelas(kMaximoDeParcelas + 1);
  auto v = validation::Validation::NewWithContext(Background());
  ValidaLimites(v, limites);
  std::string fora;
  for (const auto& m : v.GetErrors()) absl::StrAppend(&fora, m, "\n");
  EXPECT_EQ(fora,
            "Taxa administrativa precisa ser um número\nParcelas não pode ser maior que 1000\n");
  limites.set_taxa_adm(0);
  limites.set_parcelas(kMaximoDeParcelas);
  auto v2 = validation::Validation::NewWithContext(Background());
  ValidaLimites(v2, limites);
  EXPECT_TRUE(v2.Validated());

  // Several broken rules: every message at once.
  Contas t = Valida();
  t.clear_descricao();
  t.clear_vencimento();
  t.set_obs("AB");
  const std::string msgs = Mensagens(t);
  for (const char* m : {"Descrição", "Data de Vencimento é obrigatório", "Observação"}) {
    EXPECT_TRUE(absl::StrContains(msgs, m)) << m << ": " << msgs;
  }
}

TEST(TitulosValidacao, PaymentsAgainstTheStoredTitle) {
  const absl::Time agora = Local(2030, 3, 20, 10);
  Contas t = Valida();
  *t.mutable_vencimento() = ParaTimestamp(Local(2030, 3, 10, 10));  // 10 days overdue
  t.set_juros_mes_percentual(3);
  t.set_multa_percentual(2);
  // 100.00 open, 3 % a month for 10 days = 1.00, fine 2 % = 2.00: 103.00.
  auto msgs = [&](double valor, absl::Time quando, const Contas& titulo) {
    auto v = validation::Validation::NewWithContext(Background());
    auto p = Pagamento(valor);
    *p.mutable_data_hora() = ParaTimestamp(quando);
    std::string out;
    for (const auto& m : ValidateAddPagamento(v, titulo, p, agora)) absl::StrAppend(&out, m, "\n");
    return out;
  };
  EXPECT_EQ(msgs(103.00, agora, t), "");
  EXPECT_TRUE(absl::StrContains(msgs(103.01, agora, t),
                                "divida total: R$ 103.00, sendo R$ 3.00 de juros e multa até "
                                "20/03/2030"))
      << msgs(103.01, agora, t);
  EXPECT_EQ(msgs(50, Local(2030, 3, 20, 23), t), "");
  EXPECT_TRUE(absl::StrContains(msgs(50, Local(2030, 3, 21, 9), t),
                                "Data do Pagamento não pode ser maior que a data atual"));
  Contas semEncargos = Valida();
  *semEncargos.mutable_vencimento() = ParaTimestamp(Local(2030, 3, 25));
  EXPECT_TRUE(absl::StrContains(msgs(100.01, agora, semEncargos),
                                "A soma dos pagamentos não pode ser maior que a divida total\n"));
  Contas quitada = Valida();
  quitada.set_situacao(kQuitado);
  EXPECT_TRUE(absl::StrContains(msgs(1, agora, quitada), "essa conta está 'QUITADO'"));
}

TEST(TitulosValores, FeesRemainingSettlementAndTexts) {
  Contas t = Valida();
  t.set_taxa_adm(2.5);
  t.set_taxa_valor_fixo(0.5);
  EXPECT_DOUBLE_EQ(Taxa(t), 3.00);
  struct Caso {
    double pago;
    double restante;
    const char* situacao;
  } casos[] = {{0, 97.00, kPendente},
               {97, 0, kQuitado},
               {98, -1.00, kQuitado},
               {101, 0, kQuitado},
               {50, 47, kPendente}};
  for (const auto& c : casos) {
    Contas x = t;
    x.set_total_pago(c.pago);
    EXPECT_DOUBLE_EQ(ValorRestante(x), c.restante) << c.pago;
    CalculaBaixaConta(x);
    EXPECT_EQ(x.situacao(), c.situacao) << c.pago;
  }
  // Net amount 0 and no payment: settled at once, at the zero instant.
  Contas zero = Valida();
  zero.set_valor(1);
  zero.set_taxa_valor_fixo(1);
  CalculaBaixaConta(zero);
  EXPECT_EQ(zero.situacao(), kQuitado);
  EXPECT_EQ(zero.data_hora_quitacao().seconds(), InstanteZero().seconds());
  // Paid back below the net amount: open again, no settlement time.
  zero.set_taxa_valor_fixo(0);
  CalculaBaixaConta(zero);
  EXPECT_EQ(zero.situacao(), kPendente);
  EXPECT_FALSE(zero.has_data_hora_quitacao());

  const absl::Time agora = Local(2030, 3, 10, 15);
  struct Texto {
    absl::Time vencimento;
    const char* situacao;
    absl::Time quitacao;
    const char* texto;
  } textos[] = {
      {Local(2030, 3, 11, 9), kPendente, absl::InfinitePast(), "A vencer em 1 dias"},
      {Local(2030, 3, 10, 9), kPendente, absl::InfinitePast(), "Vencendo HOJE"},
      {Local(2030, 3, 7, 9), kPendente, absl::InfinitePast(), "Atrasada em 3 dias"},
      {Local(2030, 3, 7, 9), kQuitado, Local(2030, 3, 9, 9), "Quitada 2 dias de atraso"},
      {Local(2030, 3, 7, 9), kQuitado, Local(2030, 3, 7, 20), "Quitada no vencimento"},
      {Local(2030, 3, 7, 9), kQuitado, Local(2030, 3, 5, 20), "Quitada 2 dias antes"},
      {Local(2030, 3, 7, 9), kCancelado, absl::InfinitePast(), ""},
  };
  for (const auto& c : textos) {
    Contas x = Valida();
    *x.mutable_vencimento() = ParaTimestamp(c.vencimento);
    x.set_situacao(c.situacao);
    if (c.quitacao != absl::InfinitePast()) {
      *x.mutable_data_hora_quitacao() = ParaTimestamp(c.quitacao);
    }
    CalculaSituacaoDias(x, agora);
    EXPECT_EQ(x.situacao_dias(), c.texto);
  }
  // The debt of an overdue title carries its charges (base 1000, 3 %, 2 %,
  // 10 days: 10.00 interest, 20.00 fine).
  Contas atrasada = Valida();
  atrasada.set_valor(1000);
  atrasada.set_juros_mes_percentual(3);
  atrasada.set_multa_percentual(2);
  *atrasada.mutable_vencimento() = ParaTimestamp(Local(2030, 3, 4, 10));  // a Monday
  CalculaDividaAtualizada(atrasada, Local(2030, 3, 14, 10));
  EXPECT_EQ(atrasada.dias_atraso(), 10);
  EXPECT_DOUBLE_EQ(atrasada.valor_juros(), 10.00);
  EXPECT_DOUBLE_EQ(atrasada.valor_multa(), 20.00);
  EXPECT_DOUBLE_EQ(atrasada.divida(), 1030.00);
  atrasada.set_situacao(kQuitado);
  CalculaDividaAtualizada(atrasada, Local(2030, 3, 14, 10));
  EXPECT_DOUBLE_EQ(atrasada.divida(), 0);
}

TEST(TitulosPeriodicidade, PeriodsAndMonths) {
  struct Caso {
    const char* nome;
    absl::Time de;
    ::contas::Periodicidade p;
    int n;
    int diaBase;
    const char* dia;
  } casos[] = {
      {"monthly 31 Jan leap", Utc(2028, 1, 31), ::contas::PERIODICIDADE_MENSAL, 1, 31,
       "2028-02-29"},
      {"monthly 31 Jan", Utc(2027, 1, 31), ::contas::PERIODICIDADE_MENSAL, 1, 31, "2027-02-28"},
      {"monthly 31 Jan, 2", Utc(2027, 1, 31), ::contas::PERIODICIDADE_MENSAL, 2, 31, "2027-03-31"},
      {"monthly 31 Jan, 3", Utc(2027, 1, 31), ::contas::PERIODICIDADE_MENSAL, 3, 31, "2027-04-30"},
      {"monthly 31 Jan, 4", Utc(2027, 1, 31), ::contas::PERIODICIDADE_MENSAL, 4, 31, "2027-05-31"},
      {"monthly 30 Jan base 0", Utc(2027, 1, 30), ::contas::PERIODICIDADE_MENSAL, 1, 0,
       "2027-02-28"},
      {"monthly 30 Jan base 0, 2", Utc(2027, 1, 30), ::contas::PERIODICIDADE_MENSAL, 2, 0,
       "2027-03-30"},
      {"fortnightly", Utc(2027, 3, 1), ::contas::PERIODICIDADE_QUINZENAL, 1, 0, "2027-03-16"},
      {"fortnightly, 2", Utc(2027, 3, 1), ::contas::PERIODICIDADE_QUINZENAL, 2, 0, "2027-03-31"},
      {"fortnightly, 3", Utc(2027, 3, 1), ::contas::PERIODICIDADE_QUINZENAL, 3, 0, "2027-04-15"},
      {"weekly", Utc(2027, 12, 28), ::contas::PERIODICIDADE_SEMANAL, 1, 0, "2028-01-04"},
      {"two-monthly", Utc(2027, 12, 31), ::contas::PERIODICIDADE_BIMESTRAL, 1, 0, "2028-02-29"},
      {"quarterly", Utc(2027, 11, 15), ::contas::PERIODICIDADE_TRIMESTRAL, 1, 0, "2028-02-15"},
      {"half-yearly", Utc(2027, 8, 31), ::contas::PERIODICIDADE_SEMESTRAL, 1, 0, "2028-02-29"},
      {"yearly", Utc(2028, 2, 29), ::contas::PERIODICIDADE_ANUAL, 1, 0, "2029-02-28"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(Dia(ParaTimestamp(AddPeriodicidade(c.de, c.p, c.n, c.diaBase))), c.dia) << c.nome;
  }
  // Instalments roll over: 31 January + 1 month is 2 March in a leap year.
  EXPECT_EQ(Dia(ParaTimestamp(AddMeses(Utc(2028, 1, 31), 1))), "2028-03-02");
  EXPECT_EQ(Dia(ParaTimestamp(AddMeses(Utc(2027, 1, 31), 1))), "2027-03-03");
  EXPECT_EQ(Dia(ParaTimestamp(AddMeses(Utc(2028, 1, 31), 2))), "2028-03-31");
  // The first coming due date of an open-ended recurrence.
  auto [proximo, k] = ProximoVencimentoNaoVencido(Utc(2030, 1, 10), ::contas::PERIODICIDADE_MENSAL,
                                                  10, Local(2030, 4, 10, 20));
  EXPECT_EQ(Dia(ParaTimestamp(proximo)), "2030-04-10");
  EXPECT_EQ(k, 3);
  // A fresh copy keeps the rule and nothing of the old period's life.
  Contas t = Valida();
  t.set_numero(7);
  t.set_situacao(kQuitado);
  t.set_total_pago(100);
  *t.add_pagamentos() = Pagamento(100);
  t.set_origem("pedido");
  t.set_origem_id("p1");
  t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
  t.set_periodicidade_indeterminada(true);
  t.set_periodicidade_proxima_gerada(true);
  Contas c = CloneContaParaPeriodicidade(t, "u2", "BIA", Utc(2030, 1, 1));
  EXPECT_NE(c.id(), t.id());
  EXPECT_EQ(c.numero(), 0);
  EXPECT_EQ(c.situacao(), kPendente);
  EXPECT_EQ(c.pagamentos_size(), 0);
  EXPECT_EQ(c.total_pago(), 0);
  EXPECT_TRUE(c.origem().empty() && c.origem_id().empty());
  EXPECT_TRUE(c.periodicidade_indeterminada());
  EXPECT_FALSE(c.periodicidade_proxima_gerada());
  EXPECT_EQ(c.user_name(), "BIA");
}

TEST(TitulosLista, KeysBecomeConditions) {
  auto condicoes = [](const ::contas::ListContasRequest& r, ::Filter f = {}) {
    SetFilter(r, f);
    std::vector<std::string> out;
    for (const auto& c : f.conditions()) {
      out.push_back(
          absl::StrCat(c.field_name(), " ", ::Operator_Name(c.operator_()), " ", c.value()));
    }
    return out;
  };
  using V = std::vector<std::string>;
  ::Filter busca;
  busca.set_main("12345");
  EXPECT_EQ(condicoes({}, busca), V{"numero EQUALS 12345"});
  busca.set_main("52998224725");  // a valid CPF
  EXPECT_EQ(condicoes({}, busca), V{"pessoaCpfCnpj EQUALS 52998224725"});
  busca.set_main("MAR");
  EXPECT_EQ(condicoes({}, busca), V{"pessoaNome STARTS MAR"});
  busca.set_main("*MAR");
  EXPECT_EQ(condicoes({}, busca), V{"pessoaNome CONTAINS MAR"});

  ::contas::ListContasRequest r;
  *r.mutable_quitacao_gte() = ParaTimestamp(Local(2030, 3, 10, 15));
  EXPECT_EQ(condicoes(r),
            (V{"situacao EQUALS QUITADO", "dataHoraQuitacao GTE 2030-03-10T03:00:00Z"}));
  r.Clear();
  *r.mutable_vencimento_lte() = ParaTimestamp(Local(2030, 3, 10, 15));
  EXPECT_EQ(condicoes(r), V{"vencimento LTE 2030-03-11T02:59:59Z"});
  r.Clear();
  r.set_total_gte(0);
  EXPECT_TRUE(condicoes(r).empty());
  r.set_total_gte(10.5);
  EXPECT_EQ(condicoes(r), V{"valor GTE 10.5"});
  r.Clear();
  r.set_sem_plano_conta(true);
  EXPECT_EQ(condicoes(r), V{"planoContaId NULL "});
  r.Clear();
  r.set_somente_com_plano_conta(true);
  EXPECT_EQ(condicoes(r), V{"planoContaId NOT_NULL "});
  r.Clear();
  r.add_origem("pedido");
  EXPECT_EQ(condicoes(r), V{"origem IN 'pedido'"});
  r.Clear();
  r.add_situacao(kPendente);
  r.add_situacao(kQuitado);
  r.set_pessoa_id("p1");
  r.set_descricao("*LUG");
  EXPECT_EQ(condicoes(r), (V{"pessoaId EQUALS p1", "descricao CONTAINS LUG",
                             "situacao IN 'PENDENTE','QUITADO'"}));
  r.Clear();
  r.add_tipo_moeda("EUR");
  ::Filter f;
  SetFilter(r, f);
  ASSERT_EQ(f.or_conditions_size(), 1);
  EXPECT_EQ(f.or_conditions(0).value(), "BRL");
}

// ---- over both stores ---------------------------------------------------

// Numbers kept in memory, a block at a time.
class SequenciaEmMemoria : public sequencial::SequencialServiceClient {
 public:
  absl::StatusOr<::sequencial::GetNextResponse> GetNext(
      const Context& ctx, const ::sequencial::GetNextRequest& r) override {
    std::lock_guard l(mu_);
    const auto* org = ctx.Value<std::string>("org");
    int32_t& n = numeros_[absl::StrCat(org ? *org : "", "|", r.id())];
    n += r.quantity();
    ::sequencial::GetNextResponse out;
    out.set_number(n);
    return out;
  }
  absl::StatusOr<::sequencial::CreateResponse> Create(const Context&,
                                                      const ::sequencial::CreateRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::UpdateResponse> Update(const Context&,
                                                      const ::sequencial::UpdateRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::DeleteResponse> Delete(const Context&,
                                                      const ::sequencial::DeleteRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::ListResponse> List(const Context&,
                                                  const ::sequencial::ListRequest&) override {
    return absl::UnimplementedError("");
  }
  absl::StatusOr<::sequencial::GetResponse> Get(const Context&,
                                                const ::sequencial::GetRequest&) override {
    return absl::UnimplementedError("");
  }

 private:
  std::mutex mu_;
  std::map<std::string, int32_t> numeros_;
};

// A store whose creation of one record fails on demand: the last write of a
// title's creation.
class StoreQueFalha : public dao::Crud, public dao::Locker {
 public:
  explicit StoreQueFalha(std::shared_ptr<dao::Crud> s) : s_(std::move(s)) {}
  std::atomic<bool> falha{false};
  // Fails the whole-record writes of titles (payments store that way).
  std::atomic<bool> falhaAoGravar{false};

  const google::protobuf::Descriptor* record_type() const override { return s_->record_type(); }
  absl::Status CommitTransactionContext(const Context& c) override {
    return s_->CommitTransactionContext(c);
  }
  absl::StatusOr<int64_t> Count(const Context& c, const ::Filter& f) override {
    return s_->Count(c, f);
  }
  absl::StatusOr<std::vector<dao::FacetCount>> CountBy(const Context& c, const ::Filter& f,
                                                       std::string_view a,
                                                       std::string_view b) override {
    return s_->CountBy(c, f, a, b);
  }
  absl::Status Create(const Context& c, const google::protobuf::Message& m) override {
    if (falha) return absl::InternalError("disco cheio");
    return s_->Create(c, m);
  }
  absl::Status Delete(const Context& c, std::string_view id) override { return s_->Delete(c, id); }
  absl::Status DeleteHard(const Context& c, std::string_view id) override {
    return s_->DeleteHard(c, id);
  }
  absl::StatusOr<int64_t> DeleteWhere(const Context& c, const ::Filter& f) override {
    return s_->DeleteWhere(c, f);
  }
  absl::StatusOr<dao::RecordPtr> Get(const Context& c, std::string_view id) override {
    return s_->Get(c, id);
  }
  std::shared_ptr<void> GetTransactionFromContext(const Context& c) override {
    return s_->GetTransactionFromContext(c);
  }
  bool HasTransaction(const Context& c) override { return s_->HasTransaction(c); }
  absl::StatusOr<dao::Records> List(const Context& c, const ::Filter& f) override {
    return s_->List(c, f);
  }
  absl::Status Raw(const Context& c, std::string_view st, dao::RawRows* d, bool q,
                   const std::vector<dao::Value>& a) override {
    return s_->Raw(c, st, d, q, a);
  }
  absl::Status RollbackTransactionContext(const Context& c) override {
    return s_->RollbackTransactionContext(c);
  }
  absl::Status RunInTransaction(const Context& c, const dao::TxFunc& fn) override {
    return s_->RunInTransaction(c, fn);
  }
  absl::StatusOr<std::vector<const google::protobuf::Message*>> Save(
      const Context& c, bool insert,
      const std::vector<const google::protobuf::Message*>& r) override {
    if (!insert && falhaAoGravar) return absl::InternalError("disco cheio");
    return s_->Save(c, insert, r);
  }
  absl::StatusOr<std::vector<dao::SumRow>> SumBy(const Context& c, const ::Filter& f,
                                                 std::string_view v,
                                                 const std::vector<std::string>& g) override {
    return s_->SumBy(c, f, v, g);
  }
  absl::Status Update(const Context& c, const google::protobuf::Message& m,
                      const dao::UpdateField& f) override {
    return s_->Update(c, m, f);
  }
  absl::StatusOr<Context> WithTransaction(const Context& c) override {
    return s_->WithTransaction(c);
  }
  absl::StatusOr<dao::Unlock> Lock(const Context& c, std::string_view key) override {
    return dynamic_cast<dao::Locker&>(*s_).Lock(c, key);
  }

 private:
  std::shared_ptr<dao::Crud> s_;
};

Context Org(const std::string& org = "orgA") {
  models::AppContext app;
  app.OrgId = org;
  app.UserId = "2usuario000000000000000001";
  app.UserFullName = "ANA LIMA";
  return Background()
      .WithValue<models::AppContext>(models::kAppContextKey, app)
      .WithValue(std::string("org"), org)
      .WithValue(std::string("tenant"), org);
}

// A folder of the test's own, removed afterwards.
struct Pasta {
  Pasta() {
    char modelo[] = "/tmp/contas_test_XXXXXX";
    caminho = ::mkdtemp(modelo);
  }
  ~Pasta() { std::filesystem::remove_all(caminho); }
  std::string caminho;
};

class TitulosCriacao : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::shared_ptr<dao::Crud> base;
    if (GetParam() == "Postgres") {
      std::string dsn;
      DV_EXIGE_SERVICO("DV_TEST_PG_DSN", dsn);
      srv_ = std::make_unique<dao::postgres::testing::Servidor>(dsn);
      const std::string nome = srv_->NovoBanco();
      auto banco =
          std::make_shared<dao::postgres::Banco>(dao::postgres::Pool::Novo(srv_->Dsn(nome)));
      base = dao::postgres::NewPgDatabase(banco, kColecaoContas, Contas::default_instance());
      cartas_ = dao::postgres::NewPgDatabase(banco, cartacredito::kColecaoCartaCredito,
                                             ::cartacredito::CartaCredito::default_instance());
    } else {
      auto db = db::Sqlite::Open(dir_.caminho + "/contas.db");
      ASSERT_TRUE(db.ok()) << db.status();
      base = std::make_shared<dao::sqlitejson::SQLDatabase>(*db, kColecaoContas,
                                                            Contas::default_instance());
      cartas_ = std::make_shared<dao::sqlitejson::SQLDatabase>(
          *db, cartacredito::kColecaoCartaCredito,
          ::cartacredito::CartaCredito::default_instance());
    }
    store_ = std::make_shared<StoreQueFalha>(base);
    consultas_ = GetParam() == "Postgres" ? ConsultasNoPostgres(store_) : ConsultasNoSqlite(store_);
    receber_ = Servico(::contas::TIPO_RECEBER);
    pagar_ = Servico(::contas::TIPO_PAGAR);
  }
  std::shared_ptr<ServicoContas> Servico(::contas::Tipo tipo) {
    Dependencias d;
    d.store = store_;
    d.tipo = tipo;
    d.sequencial = sequencia_;
    d.frontend = "https://app.exemplo.com.br/";
    d.consultas = consultas_;
    if (ajuste_) ajuste_(d);
    auto s = ServicoContas::New(std::move(d));
    EXPECT_TRUE(s.ok()) << s.status();
    return s.ok() ? *s : nullptr;
  }
  absl::StatusOr<Contas> Cria(ServicoContas& s, const Contas& t, const Context& ctx = Org()) {
    ::contas::CreateContasRequest r;
    *r.mutable_contas() = t;
    auto out = s.Create(ctx, r);
    if (!out.ok()) return out.status();
    return out->contas();
  }
  std::vector<Contas> Lista(ServicoContas& s, ::contas::ListContasRequest r = {},
                            const Context& ctx = Org()) {
    auto out = s.server().List(ctx, r);
    EXPECT_TRUE(out.ok()) << out.status();
    std::vector<Contas> v;
    if (out.ok()) v.assign(out->contas_list().begin(), out->contas_list().end());
    std::sort(v.begin(), v.end(),
              [](const Contas& a, const Contas& b) { return a.numero() < b.numero(); });
    return v;
  }

  Pasta dir_;
  std::unique_ptr<dao::postgres::testing::Servidor> srv_;
  std::shared_ptr<StoreQueFalha> store_;
  // The aggregate statements of the test's engine, over store_.
  std::shared_ptr<ConsultasDasContas> consultas_;
  // The store-credit notes' store, in the same database.
  std::shared_ptr<dao::Crud> cartas_;
  std::shared_ptr<SequenciaEmMemoria> sequencia_ = std::make_shared<SequenciaEmMemoria>();
  std::shared_ptr<ServicoContas> receber_, pagar_;
  // The services again, their import allowed to users holding its key.
  void ComPermissaoDeImportar() {
    ajuste_ = [](Dependencias& d) {
      d.checaPermissao = [](const Context& ctx, std::string_view chave) -> absl::Status {
        if (ctx.Value<bool>("sem-permissao") != nullptr)
          return absl::PermissionDeniedError("sem " + std::string(chave));
        return absl::OkStatus();
      };
    };
    receber_ = Servico(::contas::TIPO_RECEBER);
    pagar_ = Servico(::contas::TIPO_PAGAR);
  }

  // What a derived fixture adds to the services' dependencies.
  std::function<void(Dependencias&)> ajuste_;
};

TEST_P(TitulosCriacao, InstalmentsRecurrencesOriginsAndRules) {
  if (IsSkipped()) return;
  // Three instalments from 31 January of a leap year.
  Contas t = Valida();
  t.set_id("escolhido-pelo-cliente");
  t.set_descricao("aluguel");
  t.set_parcelas(3);
  *t.mutable_vencimento() = ParaTimestamp(Utc(2028, 1, 31));
  auto criada = Cria(*receber_, t);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_NE(criada->id(), "escolhido-pelo-cliente");
  EXPECT_EQ(criada->tipo(), kTipoReceber);
  EXPECT_EQ(criada->account_id(), "orgA");
  EXPECT_EQ(criada->checkout_url(),
            absl::StrCat("https://app.exemplo.com.br/orgA/checkout/", criada->id()));
  auto titulos = Lista(*receber_);
  ASSERT_EQ(titulos.size(), 3u);
  const char* dias[] = {"2028-01-31", "2028-03-02", "2028-03-31"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(titulos[i].numero(), i + 1);
    EXPECT_EQ(titulos[i].valor(), 100);
    EXPECT_EQ(titulos[i].parcela(), absl::StrCat(i + 1, "/3"));
    EXPECT_EQ(titulos[i].descricao(), absl::StrCat("ALUGUEL ", i + 1, "/3"));
    EXPECT_EQ(Dia(titulos[i].vencimento()), dias[i]);
  }
  EXPECT_TRUE(Lista(*pagar_).empty());

  // A fixed recurrence of three months from 10 March.
  Contas fixa = Valida();
  fixa.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
  fixa.set_periodicidade_quantidade(3);
  ASSERT_TRUE(Cria(*pagar_, fixa).ok());
  auto pagas = Lista(*pagar_);
  ASSERT_EQ(pagas.size(), 3u);
  const char* mensais[] = {"2030-03-10", "2030-04-10", "2030-05-10"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pagas[i].numero(), i + 1) << "each kind has its own sequence";
    EXPECT_EQ(pagas[i].descricao(), absl::StrCat("ALUGUEL ", i + 1, "/3"));
    EXPECT_EQ(Dia(pagas[i].vencimento()), mensais[i]);
    EXPECT_EQ(pagas[i].periodicidade_dia_base(), 10);
  }

  // One live title per origin and operation; payables and other
  // organisations are apart; a cancelled one no longer counts.
  Contas venda = Valida();
  venda.set_origem("pedido");
  venda.set_origem_id("pedido-1");
  auto primeira = Cria(*receber_, venda);
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  auto segunda = Cria(*receber_, venda);
  ASSERT_EQ(segunda.status().code(), absl::StatusCode::kAlreadyExists);
  EXPECT_EQ(segunda.status().message(), kMesmaOrigem);
  EXPECT_TRUE(Cria(*pagar_, venda).ok());
  EXPECT_TRUE(Cria(*receber_, venda, Org("orgB")).ok());
  Contas cancelada = *primeira;
  cancelada.set_situacao(kCancelado);
  ASSERT_TRUE(store_->Update(Org(), cancelada, {}).ok());
  EXPECT_TRUE(Cria(*receber_, venda).ok());

  // Settlement asked for on creation pays the title through the register:
  // without a cash client nothing is kept; payments that already cover the
  // title settle it.
  const size_t antes = Lista(*receber_).size();
  Contas quitar = Valida();
  quitar.set_situacao(kQuitado);
  auto sem_caixa = Cria(*receber_, quitar);
  EXPECT_EQ(sem_caixa.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(sem_caixa.status().message(), "Cliente de caixa não inicializado"))
      << sem_caixa.status();
  EXPECT_EQ(Lista(*receber_).size(), antes);
  *quitar.add_pagamentos() = Pagamento(100);
  *quitar.mutable_pagamentos(0)->mutable_data_hora() = ParaTimestamp(Utc(2030, 1, 5));
  auto quitada = Cria(*receber_, quitar);
  ASSERT_TRUE(quitada.ok()) << quitada.status();
  EXPECT_EQ(quitada->situacao(), kQuitado);
  EXPECT_EQ(quitada->pagamentos_size(), 1);
  EXPECT_TRUE(quitada->checkout_url().empty());

  // Broken rules: one invalid argument with all of them, nothing stored.
  Contas errada = Valida();
  errada.clear_descricao();
  errada.clear_pessoa_id();
  auto recusada = Cria(*receber_, errada);
  ASSERT_EQ(recusada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(recusada.status().message(), "Descrição é obrigatório"));
  EXPECT_TRUE(absl::StrContains(recusada.status().message(), "Id da Pessoa é obrigatório"));
}

TEST_P(TitulosCriacao, ACreationThatFailsStoresNoneOfItsTitles) {
  if (IsSkipped()) return;
  Contas t = Valida();
  t.set_parcelas(4);
  store_->falha = true;
  auto r = Cria(*receber_, t);
  ASSERT_EQ(r.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(r.status().message(), "disco cheio");
  store_->falha = false;
  EXPECT_TRUE(Lista(*receber_).empty());
  // Its numbers stay used.
  auto depois = Cria(*receber_, Valida());
  ASSERT_TRUE(depois.ok());
  EXPECT_EQ(depois->numero(), 5);
}

TEST_P(TitulosCriacao, ConcurrentCreationsOfOneOriginStoreOne) {
  if (IsSkipped()) return;
  Contas venda = Valida();
  venda.set_origem("pedido");
  venda.set_origem_id("pedido-9");
  std::atomic<int> criadas{0}, repetidas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      auto r = Cria(*receber_, venda);
      if (r.ok()) ++criadas;
      if (r.status().code() == absl::StatusCode::kAlreadyExists) ++repetidas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(criadas, 1);
  EXPECT_EQ(repetidas, 5);
  EXPECT_EQ(Lista(*receber_).size(), 1u);
}

TEST_P(TitulosCriacao, UpdatesKeepWhatAChangeMayNotTouch) {
  if (IsSkipped()) return;
  Contas t = Valida();
  *t.add_pagamentos() = Pagamento(30);
  auto criada = Cria(*receber_, t);
  ASSERT_TRUE(criada.ok()) << criada.status();
  Contas mudada = *criada;
  mudada.set_numero(999);
  mudada.set_tipo(kTipoPagar);
  mudada.clear_pagamentos();
  mudada.set_descricao("novo nome");
  mudada.set_situacao(kPendente);
  ::contas::UpdateContasRequest u;
  u.set_id(criada->id());
  *u.mutable_contas() = mudada;
  auto r = receber_->server().Update(Org(), u);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->contas().descricao(), "NOVO NOME");
  EXPECT_EQ(r->contas().numero(), criada->numero());
  EXPECT_EQ(r->contas().tipo(), kTipoReceber);
  EXPECT_EQ(r->contas().pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(r->contas().divida(), 70);

  // Cancelling by an update needs its reason; settling without a register
  // to post the automatic payment into stores nothing.
  mudada.set_situacao(kCancelado);
  *u.mutable_contas() = mudada;
  auto cancela = receber_->server().Update(Org(), u);
  EXPECT_EQ(cancela.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(cancela.status().message(), kSemMotivoDeCancelamento))
      << cancela.status();
  mudada.set_situacao(kQuitado);
  *u.mutable_contas() = mudada;
  auto quita = receber_->server().Update(Org(), u);
  EXPECT_EQ(quita.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(quita.status().message(), "SERVICO_NAO_INICIALIZADO"))
      << quita.status();
  auto lida = receber_->server().Get(Org(), [&] {
    ::contas::GetContasRequest g;
    g.set_id(criada->id());
    return g;
  }());
  ASSERT_TRUE(lida.ok());
  EXPECT_EQ(lida->contas().situacao(), kPendente);
}

// The list keys against the stores themselves.
TEST_P(TitulosCriacao, ListsByTheirKeysWithinTheirKind) {
  if (IsSkipped()) return;
  Contas maria = Valida();
  maria.set_pessoa_nome("maria souza");
  maria.set_pessoa_cpf_cnpj("529.982.247-25");
  maria.set_origem("pedido");
  maria.set_origem_id("p-1");
  maria.set_plano_conta_id("plano-1");
  maria.set_plano_conta_nome("VENDAS");
  Contas amaro = Valida();
  amaro.set_pessoa_nome("amaro marques");
  Contas paga = Valida();
  paga.set_pessoa_nome("joana");
  *paga.add_pagamentos() = Pagamento(100);
  *paga.mutable_pagamentos(0)->mutable_data_hora() = ParaTimestamp(Local(2030, 3, 5, 10));
  for (const Contas& t : {maria, amaro, paga}) ASSERT_TRUE(Cria(*receber_, t).ok());
  ASSERT_TRUE(Cria(*pagar_, maria).ok());

  auto nomes = [&](ServicoContas& s, ::contas::ListContasRequest r) {
    std::vector<std::string> out;
    for (const auto& t : Lista(s, r)) out.push_back(t.pessoa_nome());
    return out;
  };
  using V = std::vector<std::string>;
  ::contas::ListContasRequest r;
  EXPECT_EQ(nomes(*receber_, r), (V{"MARIA SOUZA", "AMARO MARQUES", "JOANA"}));
  r.mutable_filter()->set_main("2");
  EXPECT_EQ(nomes(*receber_, r), V{"AMARO MARQUES"});
  r.mutable_filter()->set_main("52998224725");
  EXPECT_EQ(nomes(*receber_, r), V{"MARIA SOUZA"});
  r.mutable_filter()->set_main("MAR");
  EXPECT_EQ(nomes(*receber_, r), (V{"MARIA SOUZA"}));
  r.mutable_filter()->set_main("*MAR");
  EXPECT_EQ(nomes(*receber_, r), (V{"MARIA SOUZA", "AMARO MARQUES"}));
  r.Clear();
  r.add_origem("pedido");
  EXPECT_EQ(nomes(*receber_, r), V{"MARIA SOUZA"});
  r.Clear();
  *r.mutable_quitacao_gte() = ParaTimestamp(Local(2030, 3, 1));
  EXPECT_EQ(nomes(*receber_, r), V{"JOANA"});
  r.Clear();
  r.set_sem_plano_conta(true);
  EXPECT_EQ(nomes(*receber_, r), (V{"AMARO MARQUES", "JOANA"}));
  r.Clear();
  r.set_somente_com_plano_conta(true);
  EXPECT_EQ(nomes(*receber_, r), V{"MARIA SOUZA"});
  r.Clear();
  r.set_tipo(kTipoReceber);
  EXPECT_TRUE(nomes(*pagar_, r).empty()) << "a payables list never shows receivables";
  r.Clear();
  EXPECT_EQ(nomes(*pagar_, r), V{"MARIA SOUZA"});
  // Without the people registry nobody is of any type.
  r.Clear();
  ::condition* c = r.mutable_filter()->add_conditions();
  c->set_field_name("pessoaTipo");
  c->set_operator_(::IN);
  c->set_value("'customer'");
  EXPECT_TRUE(nomes(*receber_, r).empty());
  // Nor as one of the alternatives.
  r.Clear();
  ::condition* alternativa = r.mutable_filter()->add_or_conditions();
  alternativa->set_field_name("pessoaTipo");
  alternativa->set_operator_(::IN);
  alternativa->set_value("'customer'");
  EXPECT_TRUE(nomes(*receber_, r).empty());
}

TEST_P(TitulosCriacao, APersonsNewNameOnAllTheirTitles) {
  if (IsSkipped()) return;
  Contas t = Valida();
  t.set_pessoa_nome("MARIA");
  t.set_parcelas(3);
  ASSERT_TRUE(Cria(*receber_, t).ok());
  ASSERT_TRUE(Cria(*pagar_, t).ok());
  Contas outra = Valida();
  outra.set_pessoa_id("2outrapessoa00000000000001");
  outra.set_pessoa_nome("MARIA");
  ASSERT_TRUE(Cria(*receber_, outra).ok());
  ASSERT_TRUE(Cria(*receber_, t, Org("orgB")).ok());
  ASSERT_TRUE(receber_->UpdatePessoa(Org(), kPessoa, "MARIA DE SOUZA").ok());
  int renomeadas = 0;
  for (auto* s : {receber_.get(), pagar_.get()}) {
    for (const auto& c : Lista(*s)) {
      if (c.pessoa_id() == kPessoa) {
        EXPECT_EQ(c.pessoa_nome(), "MARIA DE SOUZA");
        ++renomeadas;
      } else {
        EXPECT_EQ(c.pessoa_nome(), "MARIA");
      }
    }
  }
  EXPECT_EQ(renomeadas, 6);  // three instalments of each kind
  EXPECT_EQ(Lista(*receber_, {}, Org("orgB")).front().pessoa_nome(), "MARIA")
      << "another organisation";
  EXPECT_EQ(receber_->UpdatePessoa(Background(), kPessoa, "X").message(),
            "org não encontrada no contexto");
}

// The CSV importer: columns by name in any case, the first non-empty column
// of a field, numbers as the shop writes them, rows dropped, payment rows
// and the reader's refusals.
TEST(TitulosImportacaoCsv, ColumnsRowsPaymentsAndRefusals) {
  const std::string csv =
      "\xEF\xBB\xBFnumero;Pessoa_Nome;valor;TOTAL;DATA_VENCIMENTO;N_DOCUEMNTO;PLANO_CONTAS;"
      "PLANO_CONTAS.2;DESCRICAO;CONTA_ID;FORMA_PAGAMENTO_NOME\n"
      "7;maria;1.234,56;;31/12/2024;NF-1;Despesas;Aluguel;aluguel;;\n"
      "8;joao;;150,00;2024-12-31;;;;luz;;\n"
      "9;sem vencimento;10;;;;;;x;;\n"
      "10;;;;2024-12-31;;;;sem nome nem valor;;\n"
      "7;repetido;99;;2024-12-31;;;;segunda com 7;;\n"
      ";ana;20;;2024-12-31;;;;sem numero;;\n"
      "NF-12/3;pedro;30;;2024-12-31;;;;numero com letras;;\n"
      ";;12,50;;;;;;;7;PIX\n"
      ";;5;;;;;;;123;PIX\n";
  auto lidas = ContasDoCsv(csv);
  ASSERT_TRUE(lidas.ok()) << lidas.status();
  ASSERT_EQ(lidas->size(), 4u);
  const Contas& maria = (*lidas)[0];
  EXPECT_EQ(maria.pessoa_nome(), "maria");
  EXPECT_DOUBLE_EQ(maria.valor(), 1234.56);
  EXPECT_EQ(maria.num_documento(), "NF-1");
  EXPECT_EQ(maria.plano_conta_nome(), "DESPESAS.ALUGUEL");
  ASSERT_EQ(maria.pagamentos_size(), 1);
  EXPECT_EQ(maria.pagamentos(0).forma_pagamento_nome(), "PIX");
  EXPECT_DOUBLE_EQ(maria.pagamentos(0).valor(), 12.5);
  const Contas& joao = (*lidas)[1];
  EXPECT_DOUBLE_EQ(joao.valor(), 150);
  // Both date forms give midnight in the business zone.
  EXPECT_EQ(maria.vencimento().seconds(), joao.vencimento().seconds());
  EXPECT_EQ(types::Instante(joao.vencimento()),
            absl::FromCivil(absl::CivilSecond(2024, 12, 31, 0, 0, 0), timezone::BusinessZone()));
  EXPECT_EQ((*lidas)[2].pessoa_nome(), "ana");
  EXPECT_EQ((*lidas)[3].pessoa_nome(), "pedro");
  // "NF-12/3" keys its title as 123: the payment row finds it.
  ASSERT_EQ((*lidas)[3].pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ((*lidas)[3].pagamentos(0).valor(), 5);

  // A title row with a payment method pays its total paid, dated at its
  // payment date or else at its settlement.
  auto comForma = ContasDoCsv(
      "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;TOTAL_PAGO;FORMA_PAGAMENTO;DATA_PAGAMENTO\n"
      "1;ana;50;2024-12-31;50;PIX;2024-12-20\n");
  ASSERT_TRUE(comForma.ok()) << comForma.status();
  ASSERT_EQ(comForma->size(), 1u);
  ASSERT_EQ(comForma->front().pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(comForma->front().pagamentos(0).valor(), 50);
  EXPECT_EQ(comForma->front().pagamentos(0).tipo_pagamento(), "DINHEIRO");
  EXPECT_EQ(comForma->front().pagamentos(0).data_hora().seconds(),
            comForma->front().data_hora_quitacao().seconds());

  const struct {
    std::string texto, erro;
  } recusas[] = {
      {"  \n", "arquivo csv vazio"},
      {"NUMERO;VALOR\n1;2;3\n", "arquivo csv inválido: linha 1 possui mais campos que colunas"},
  };
  for (const auto& r : recusas) {
    auto lido = ContasDoCsv(r.texto);
    EXPECT_EQ(lido.status().message(), r.erro) << r.texto;
  }
  auto soCabecalho = ContasDoCsv("NUMERO;VALOR\n");
  ASSERT_TRUE(soCabecalho.ok());
  EXPECT_TRUE(soCabecalho->empty());
}

// The pieces of an import: the importer by extension, the upload decoded,
// the situations, the import key and the payments to the cent.
TEST(TitulosImportacao, ImporterUploadSituationKeyAndPayments) {
  const struct {
    std::string nome;
    bool leArquivo;
  } importadores[] = {{"contas.csv", true},
                      {"contas.txt", true},
                      {"dir.x/contas", false},
                      {"contas.CSV", false},
                      {"", false}};
  for (const auto& c : importadores) {
    ::contas::ImportRequest req;
    req.set_file_name(c.nome);
    req.set_file_content("NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO\n1;ana;10;2024-12-31\n");
    *req.add_accounts() = Valida();
    auto lidas = GetImporter(req)->GetAccounts(Background(), req);
    ASSERT_TRUE(lidas.ok()) << c.nome;
    ASSERT_EQ(lidas->size(), 1u) << c.nome;
    EXPECT_EQ(lidas->front().pessoa_nome() == "ana", c.leArquivo) << c.nome;
  }

  // The JSON array in the export's plain record form, keys in any case.
  auto json =
      ContasDoJson(R"([{"PESSOA_NOME":"ana","valor":10,"vencimento":{"seconds":1900000000}}])");
  ASSERT_TRUE(json.ok()) << json.status();
  ASSERT_EQ(json->size(), 1u);
  EXPECT_EQ(json->front().pessoa_nome(), "ana");
  EXPECT_EQ(json->front().vencimento().seconds(), 1900000000);
  for (const char* ruim : {"[{", R"([{"valor":"dez"}])"}) {
    EXPECT_TRUE(
        absl::StartsWith(ContasDoJson(ruim).status().message(), "erro ao fazer parse do JSON: "))
        << ruim;
  }

  // Latin-1 behind base64 comes out as UTF-8; a byte-order mark goes.
  ::contas::ImportRequest latin;
  latin.set_file_name("contas.csv");
  latin.set_file_content(
      absl::StrCat("data:text/csv;base64,", file::EncodeBase64("DESCRICAO\nmanuten\xE7\xE3o\n")));
  ProcessaArquivo(latin);
  EXPECT_EQ(latin.file_content(), "DESCRICAO\nmanutenção\n");
  ::contas::ImportRequest bom;
  bom.set_file_name("contas.csv");
  bom.set_file_content(file::EncodeBase64("\xEF\xBB\xBFNUMERO\n1\n"));
  ProcessaArquivo(bom);
  EXPECT_EQ(bom.file_content(), "NUMERO\n1\n");

  const std::pair<const char*, const char*> situacoes[] = {
      {"c", "CANCELADO"},  {" Cancelada ", "CANCELADO"}, {"q", "QUITADO"}, {"r", "QUITADO"},
      {"PAGO", "QUITADO"}, {"quitada", "QUITADO"},       {"", "PENDENTE"}, {"aberto", "PENDENTE"}};
  for (const auto& [texto, esperada] : situacoes) EXPECT_EQ(SituacaoImportada(texto), esperada);

  // Midnight in UTC-3 is 03:00 UTC: the same calendar day.
  Contas t;
  t.set_tipo("rec");
  t.set_valor(10.5);
  t.set_descricao("Aluguel");
  t.set_pessoa_nome("Ana");
  t.set_pessoa_cpf_cnpj("123");
  *t.mutable_vencimento() = types::ToTimestamp(
      absl::FromCivil(absl::CivilSecond(2024, 12, 31, 0, 0, 0), absl::FixedTimeZone(-3 * 3600)));
  EXPECT_EQ(ChaveDeImportacao(t), "rec-2024-12-31-10.50-ALUGUEL-ANA-123");
  t.clear_vencimento();
  EXPECT_EQ(ChaveDeImportacao(t), "rec-1970-01-01-10.50-ALUGUEL-ANA-123");

  Contas partes;
  for (double v : {0.1, 0.2}) partes.add_pagamentos()->set_valor(v);
  partes.set_total_pago(99);
  ImportacaoProcessaPagamento("u", "U", partes);
  EXPECT_EQ(partes.total_pago(), 0.3);
  EXPECT_EQ(partes.pagamentos(0).user_id(), "u");
  EXPECT_NE(partes.pagamentos(0).forma_pagamento_id(), partes.pagamentos(1).forma_pagamento_id());

  Contas pago;
  pago.set_situacao("QUITADO");
  pago.set_valor(1234.56);
  *pago.mutable_data_hora_quitacao() = ParaTimestamp(Utc(2024, 12, 20));
  ImportacaoProcessaPagamento("u", "U", pago);
  ASSERT_EQ(pago.pagamentos_size(), 1);
  EXPECT_EQ(pago.pagamentos(0).tipo_pagamento(), "DINHEIRO");
  EXPECT_EQ(pago.pagamentos(0).forma_pagamento_nome(), "DINHEIRO");
  EXPECT_DOUBLE_EQ(pago.pagamentos(0).valor(), 1234.56);
  EXPECT_EQ(pago.pagamentos(0).data_hora().seconds(), pago.data_hora_quitacao().seconds());
  EXPECT_DOUBLE_EQ(pago.total_pago(), 1234.56);
}

::contas::ImportRequest ImportacaoCsv(const std::string& csv) {
  ::contas::ImportRequest req;
  req.set_file_name("contas.csv");
  req.set_file_content(file::EncodeBase64(csv));
  req.set_import_account(true);
  return req;
}

constexpr char kCsvDaImportacao[] =
    "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;DESCRICAO;SITUACAO;DATA_HORA_QUITACAO\n"
    "1;maria;1.234,56;31/12/2030;aluguel;pago;20/12/2030\n"
    "2;joao;10;31/12/2030;luz;;\n"
    "3;<script>alert(1)</script>;0,001;31/12/2030;ruim;;\n";

// A whole import over the store: a file re-sent is all duplicates (or, to
// update, keeps its numbers), another company has none, a validation run
// counts as a real one and stores nothing, and the report escapes names.
TEST_P(TitulosCriacao, TitulosImportacao) {
  if (IsSkipped()) return;
  ComPermissaoDeImportar();
  ::contas::ImportRequest req = ImportacaoCsv(kCsvDaImportacao);
  req.set_validate_only(true);
  auto ensaio = receber_->Import(Org(), req);
  ASSERT_TRUE(ensaio.ok()) << ensaio.status();
  EXPECT_EQ(ensaio->success(), 2);
  EXPECT_EQ(ensaio->failed(), 1);
  EXPECT_EQ(ensaio->total(), 3);
  EXPECT_EQ(ensaio->erros_by_category().at(kCategoriaInvalida).errors_size(), 1);
  EXPECT_TRUE(Lista(*receber_).empty());
  // Names go into the page as text.
  EXPECT_FALSE(absl::StrContains(ensaio->html_report(), "<script>alert"));
  EXPECT_TRUE(absl::StrContains(ensaio->html_report(), "&lt;script&gt;"));
  // The page's three counters, each with its number.
  for (const char* contador :
       {"Importadas com sucesso<strong>2</strong>", "Falhas na importação<strong>1</strong>",
        "Total processado<strong>3</strong>"}) {
    EXPECT_TRUE(absl::StrContains(ensaio->html_report(), contador)) << contador;
  }

  req.set_validate_only(false);
  auto primeira = receber_->Import(Org(), req);
  ASSERT_TRUE(primeira.ok()) << primeira.status();
  EXPECT_EQ(primeira->success(), 2);
  std::vector<Contas> gravadas = Lista(*receber_);
  ASSERT_EQ(gravadas.size(), 2u);
  const Contas& maria = gravadas[0].pessoa_nome() == "MARIA" || gravadas[0].valor() > 1000
                            ? gravadas[0]
                            : gravadas[1];
  EXPECT_EQ(maria.situacao(), "QUITADO");
  EXPECT_DOUBLE_EQ(maria.valor(), 1234.56);
  ASSERT_EQ(maria.pagamentos_size(), 1);
  EXPECT_EQ(maria.pagamentos(0).tipo_pagamento(), "DINHEIRO");
  EXPECT_DOUBLE_EQ(maria.pagamentos(0).valor(), 1234.56);
  EXPECT_TRUE(maria.has_importado_em());
  EXPECT_NE(gravadas[0].numero(), 0);
  EXPECT_NE(gravadas[0].numero(), gravadas[1].numero());

  auto segunda = receber_->Import(Org(), req);
  ASSERT_TRUE(segunda.ok()) << segunda.status();
  EXPECT_EQ(segunda->success(), 0);
  const auto& duplicadas = segunda->erros_by_category().at(kCategoriaDuplicada).errors();
  ASSERT_EQ(duplicadas.size(), 2);
  for (const auto& e : duplicadas) EXPECT_EQ(e.reason(), kJaImportado);
  EXPECT_TRUE(absl::StartsWith(duplicadas[0].account(), "Linha 1, Conta Nº "))
      << duplicadas[0].account();
  ASSERT_EQ(duplicadas[0].details_size(), 5);
  EXPECT_EQ(duplicadas[0].details(4), "Valor: 1234.56");
  EXPECT_EQ(Lista(*receber_).size(), 2u);

  req.set_update_if_exists(true);
  auto atualiza = receber_->Import(Org(), req);
  ASSERT_TRUE(atualiza.ok()) << atualiza.status();
  EXPECT_EQ(atualiza->success(), 2);
  std::vector<Contas> depois = Lista(*receber_);
  ASSERT_EQ(depois.size(), 2u);
  for (size_t i = 0; i < depois.size(); ++i) {
    EXPECT_EQ(depois[i].id(), gravadas[i].id());
    EXPECT_EQ(depois[i].numero(), gravadas[i].numero());
  }

  // Another company, and the other kind, have imported nothing yet.
  req.set_update_if_exists(false);
  auto outra = receber_->Import(Org("orgB"), req);
  ASSERT_TRUE(outra.ok()) << outra.status();
  EXPECT_EQ(outra->success(), 2);
  EXPECT_FALSE(outra->erros_by_category().contains(kCategoriaDuplicada));
  auto pagar = pagar_->Import(Org(), req);
  ASSERT_TRUE(pagar.ok()) << pagar.status();
  EXPECT_EQ(pagar->success(), 2);

  // Without importAccount nothing is checked nor written.
  req.set_import_account(false);
  auto nada = receber_->Import(Org("orgC"), req);
  ASSERT_TRUE(nada.ok()) << nada.status();
  EXPECT_EQ(nada->success(), 0);
  EXPECT_EQ(nada->failed(), 3);
  EXPECT_TRUE(Lista(*receber_, {}, Org("orgC")).empty());

  const struct {
    std::string nome, conteudo, erro;
  } recusas[] = {
      {"contas.CSV", kCsvDaImportacao, kArquivoInvalido},
      {"contas.csv", "NUMERO;VALOR\n", kArquivoInvalido},
      {"contas.csv", " ", "arquivo csv vazio"},
      {"contas.zip", "nao e zip", ""},
  };
  for (const auto& r : recusas) {
    ::contas::ImportRequest ruim = ImportacaoCsv(r.conteudo);
    ruim.set_file_name(r.nome);
    auto st = receber_->Import(Org(), ruim);
    EXPECT_EQ(st.status().code(), absl::StatusCode::kInvalidArgument) << r.nome;
    if (!r.erro.empty()) {
      EXPECT_EQ(st.status().message(), r.erro) << r.nome;
    } else {
      EXPECT_TRUE(absl::StartsWith(st.status().message(), "nao é um arquivo zip válido: "))
          << st.status();
    }
  }
  // Without the kind's import key, or on a service built without the check,
  // nothing is read.
  req.set_import_account(true);
  auto semChave = receber_->Import(Org("orgD").WithValue<bool>("sem-permissao", true), req);
  EXPECT_EQ(semChave.status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(semChave.status().message(), "sem financeiro.contas_receber.importacao");
  EXPECT_EQ(
      pagar_->Import(Org("orgD").WithValue<bool>("sem-permissao", true), req).status().message(),
      "sem financeiro.contas_pagar.importacao");
  ajuste_ = nullptr;
  EXPECT_EQ(Servico(::contas::TIPO_RECEBER)->Import(Org("orgD"), req).status().code(),
            absl::StatusCode::kPermissionDenied);
  EXPECT_TRUE(Lista(*receber_, {}, Org("orgD")).empty());
}

// Imports of one file at once store each title once: the second waits for
// the first and finds its titles.
// The generic registry for real over SQLite, each call kept; the look-up of
// one type or the creation of one name fails when asked.
class RegistroContado : public RegistroGenericoClient {
 public:
  explicit RegistroContado(const std::string& pasta) {
    auto db = db::Sqlite::Open(pasta + "/registro.db");
    EXPECT_TRUE(db.ok()) << db.status();
    auto s = cruds::NewRegistroServer(std::make_shared<dao::sqlitejson::SQLDatabase>(
        *db, "crud", ::crud::Crud::default_instance()));
    EXPECT_TRUE(s.ok()) << s.status();
    server_.emplace(*std::move(s));
  }
  absl::StatusOr<::crud::ListCrudResponse> List(const Context& ctx,
                                                const ::crud::ListCrudRequest& req) override {
    buscas.push_back(req);
    if (req.filter().conditions(0).value() == tipoQueFalha) return absl::UnavailableError("fora");
    return cruds::Lista(*server_, ctx, req);
  }
  absl::StatusOr<::crud::CreateCrudResponse> Create(const Context& ctx,
                                                    const ::crud::CreateCrudRequest& req) override {
    criadas.push_back(req.crud().type() + "/" + req.crud().name());
    if (req.crud().name() == nomeQueFalha) return absl::UnavailableError("fora");
    return server_->Create(ctx, req);
  }
  // The entries of the organisation as "type/name", sorted.
  std::vector<std::string> Entradas(const Context& ctx) {
    auto r = cruds::Lista(*server_, ctx, {});
    EXPECT_TRUE(r.ok()) << r.status();
    std::vector<std::string> out;
    if (r.ok())
      for (const auto& e : r->crudlist()) out.push_back(e.type() + "/" + e.name());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<cruds::RegistroServer> server_;
  std::vector<::crud::ListCrudRequest> buscas;
  std::vector<std::string> criadas;
  std::string tipoQueFalha, nomeQueFalha;
};

TEST(TitulosImportacaoCsv, CustomFieldColumnsFoundOrCreatedInTheRegistry) {
  Pasta dir;
  RegistroContado registro(dir.caminho);
  ::crud::CreateCrudRequest verde;
  verde.mutable_crud()->set_type("cor");
  verde.mutable_crud()->set_name("Verde");
  auto existente = registro.server_->Create(Org(), verde);
  ASSERT_TRUE(existente.ok()) << existente.status();
  registro.tipoQueFalha = "tamanho";
  registro.nomeQueFalha = "Roxo";

  auto lidas = ContasDoCsv(
      "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;CUSTOMFIELD_Cor;customfieldLoja;CUSTOMFIELD_"
      "TAMANHO;"
      "CUSTOMFIELD_\n"
      "1;ana;10;2024-12-31;Azul;Centro;G;x\n"
      "2;bia;10;2024-12-31;Azul;;M;\n"
      "3;caio;10;2024-12-31;Verde;;;\n"
      "4;dani;10;2024-12-31;Roxo;;;\n",
      [&](const std::vector<std::map<std::string, std::string>>& linhas) {
        return CamposPersonalizadosDoCsv(Org(), registro, linhas);
      });
  ASSERT_TRUE(lidas.ok()) << lidas.status();
  ASSERT_EQ(lidas->size(), 4u);

  // One query per type ("CUSTOMFIELD_" alone names none), every value of
  // the type in it; one creation per missing value.
  ASSERT_EQ(registro.buscas.size(), 3u);
  const auto& cor = registro.buscas[0].filter();
  ASSERT_EQ(cor.conditions_size(), 2);
  EXPECT_EQ(cor.conditions(0).field_name(), "type");
  EXPECT_EQ(cor.conditions(0).value(), "cor");
  EXPECT_EQ(cor.conditions(1).field_name(), "name");
  EXPECT_EQ(cor.conditions(1).operator_(), ::IN);
  EXPECT_EQ(cor.conditions(1).value(), "'Azul','Roxo','Verde'");
  EXPECT_EQ(registro.buscas[1].filter().conditions(0).value(), "customfieldloja")
      << "a name without the underscore is the type as a whole";
  EXPECT_EQ(registro.criadas,
            (std::vector<std::string>{"cor/Azul", "cor/Roxo", "customfieldloja/Centro"}))
      << "a type whose look-up failed creates nothing";
  EXPECT_EQ(registro.Entradas(Org()),
            (std::vector<std::string>{"cor/Azul", "cor/Verde", "customfieldloja/Centro"}));

  const auto campos = [](const Contas& t) {
    std::map<std::string, std::pair<std::string, bool>> out;
    for (const auto& [tipo, c] : t.custom_fields()) out[tipo] = {c.value(), !c.id().empty()};
    return out;
  };
  using Campos = std::map<std::string, std::pair<std::string, bool>>;
  EXPECT_EQ(campos((*lidas)[0]),
            (Campos{{"cor", {"Azul", true}}, {"customfieldloja", {"Centro", true}}}));
  EXPECT_EQ(campos((*lidas)[1]), (Campos{{"cor", {"Azul", true}}}));
  EXPECT_EQ((*lidas)[0].custom_fields().at("cor").id(), (*lidas)[1].custom_fields().at("cor").id());
  EXPECT_EQ((*lidas)[2].custom_fields().at("cor").id(), existente->crud().id());
  EXPECT_TRUE((*lidas)[3].custom_fields().empty()) << "its entry could not be created";
}

// Through the import: a validation run looks nothing up and creates
// nothing; a real one leaves the entries, and the stored titles carry no
// custom fields.
TEST_P(TitulosCriacao, TitulosImportacaoCamposPersonalizados) {
  if (IsSkipped()) return;
  auto registro = std::make_shared<RegistroContado>(dir_.caminho);
  ajuste_ = [registro](Dependencias& d) {
    d.registro = registro;
    d.checaPermissao = [](const Context&, std::string_view) { return absl::OkStatus(); };
  };
  receber_ = Servico(::contas::TIPO_RECEBER);
  ::contas::ImportRequest req = ImportacaoCsv(
      "NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;DESCRICAO;CUSTOMFIELD_Cor\n"
      "1;maria;10;31/12/2030;aluguel;Azul\n");
  req.set_validate_only(true);
  auto ensaio = receber_->Import(Org(), req);
  ASSERT_TRUE(ensaio.ok()) << ensaio.status();
  EXPECT_EQ(ensaio->success(), 1);
  EXPECT_TRUE(registro->buscas.empty());
  EXPECT_TRUE(registro->Entradas(Org()).empty());

  req.set_validate_only(false);
  auto feita = receber_->Import(Org(), req);
  ASSERT_TRUE(feita.ok()) << feita.status();
  EXPECT_EQ(feita->success(), 1);
  EXPECT_EQ(registro->Entradas(Org()), std::vector<std::string>{"cor/Azul"});
  const std::vector<Contas> gravadas = Lista(*receber_);
  ASSERT_EQ(gravadas.size(), 1u);
  EXPECT_TRUE(gravadas[0].custom_fields().empty());

  // A ZIP holding the CSV resolves its columns as well.
  file::ZipFile zip;
  ASSERT_TRUE(zip.AddFile("contas.csv",
                          "ID;NUMERO;PESSOA_NOME;VALOR;DATA_VENCIMENTO;DESCRICAO;CUSTOMFIELD_Cor\n"
                          ";1;joao;20;31/12/2030;luz;Preto\n")
                  .ok());
  auto bytes = zip.Close();
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  ::contas::ImportRequest doZip;
  doZip.set_file_name("contas.zip");
  doZip.set_file_content(file::EncodeBase64(*bytes));
  doZip.set_import_account(true);
  auto zipada = receber_->Import(Org(), doZip);
  ASSERT_TRUE(zipada.ok()) << zipada.status();
  EXPECT_EQ(zipada->success(), 1);
  EXPECT_EQ(registro->Entradas(Org()), (std::vector<std::string>{"cor/Azul", "cor/Preto"}));
}

TEST_P(TitulosCriacao, TitulosImportacaoSimultaneas) {
  if (IsSkipped()) return;
  ComPermissaoDeImportar();
  const ::contas::ImportRequest req = ImportacaoCsv(kCsvDaImportacao);
  std::atomic<int> falhas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      if (!receber_->Import(Org(), req).ok()) ++falhas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(falhas, 0);
  EXPECT_EQ(Lista(*receber_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, TitulosCriacao, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, TitulosCriacao, ::testing::Values("Postgres"));

// ---- payments and their cash postings ------------------------------------

// The cash movements posted, in order; fails on demand.
class CaixaGravado : public CaixaContasClient {
 public:
  absl::Status Create(const Context&,
                      const ::movimentocaixa::CreateMovimentoCaixaRequest& r) override {
    std::lock_guard l(mu_);
    if (falha || (recusa && recusa(r.movimento_caixa())))
      return absl::UnavailableError("caixa fora do ar");
    movimentos_.push_back(r.movimento_caixa());
    return absl::OkStatus();
  }
  absl::Status BatchUpdate(const Context&, const ::movimentocaixa::BatchUpdateRequest& r) override {
    std::lock_guard l(mu_);
    if (falha) return absl::UnavailableError("caixa fora do ar");
    lotes_.push_back(r);
    return absl::OkStatus();
  }
  std::vector<::movimentocaixa::BatchUpdateRequest> Lotes() {
    std::lock_guard l(mu_);
    return lotes_;
  }
  std::vector<::movimentocaixa::MovimentoCaixa> Movimentos() {
    std::lock_guard l(mu_);
    return movimentos_;
  }
  // Money in minus money out of the postings of one payment.
  double Liquido(const std::string& pagamento) {
    double soma = 0;
    for (const auto& m : Movimentos()) {
      if (m.source_id() == pagamento) soma += m.operacao() == "c" ? m.valor() : -m.valor();
    }
    return soma;
  }
  bool falha = false;
  // Refuses the postings it picks.
  std::function<bool(const ::movimentocaixa::MovimentoCaixa&)> recusa;

 private:
  std::mutex mu_;
  std::vector<::movimentocaixa::MovimentoCaixa> movimentos_;
  std::vector<::movimentocaixa::BatchUpdateRequest> lotes_;
};

class FormasEmMemoria : public FormaPagamentoClient {
 public:
  absl::StatusOr<::PaymentMethod::PaymentMethod> Get(const Context&,
                                                     const std::string& id) override {
    auto it = formas.find(id);
    if (it == formas.end()) return absl::NotFoundError("Registro não encontrado");
    return it->second;
  }
  absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> List(
      const Context&, const std::vector<std::string>& ids) override {
    std::vector<::PaymentMethod::PaymentMethod> out;
    for (const auto& [id, f] : formas) {
      if (ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(f);
    }
    return out;
  }
  std::map<std::string, ::PaymentMethod::PaymentMethod> formas;
};

// The file manager as a recording stand-in. Its List ignores what it is
// asked and answers every file, oldest first, as a careless file service
// might: a payment must only ever touch its own file.
class ArquivosEmMemoria : public filemanager::FileServiceClient {
 public:
#define DV_OP(Op, Req, Resp)                                                            \
  absl::StatusOr<::filemanager::Resp> Op(const Context&, const ::filemanager::Req& req) \
      const override {                                                                  \
    return Faz<::filemanager::Resp>(req);                                               \
  }
  DV_FILEMANAGER_OPERACOES(DV_OP)
#undef DV_OP

  std::vector<::filemanager::File> Arquivos() const {
    std::lock_guard l(mu_);
    return arquivos_;
  }
  std::atomic<bool> falha{false};

 private:
  template <typename Resp, typename Req>
  absl::StatusOr<Resp> Faz(const Req& req) const {
    std::lock_guard l(mu_);
    Resp out;
    if constexpr (std::is_same_v<Req, ::filemanager::ListRequest>) {
      for (const auto& f : arquivos_) *out.add_filelist() = f;
      return out;
    } else if constexpr (std::is_same_v<Req, ::filemanager::CreateRequest>) {
      if (falha) return absl::UnavailableError("arquivos fora do ar");
      ::filemanager::File f = req.file();
      f.set_id(str::Uuid());
      f.set_file_extension("pdf");
      arquivos_.push_back(f);
      *out.mutable_file() = f;
      return out;
    } else if constexpr (std::is_same_v<Req, ::filemanager::UpdateRequest>) {
      if (falha) return absl::UnavailableError("arquivos fora do ar");
      for (auto& f : arquivos_) {
        if (f.id() != req.id()) continue;
        f = req.file();
        *out.mutable_file() = f;
        return out;
      }
      return absl::NotFoundError("arquivo não encontrado");
    } else if constexpr (std::is_same_v<Req, ::filemanager::DeleteRequest>) {
      if (falha) return absl::UnavailableError("arquivos fora do ar");
      std::erase_if(arquivos_, [&](const auto& f) { return f.id() == req.id(); });
      return out;
    } else {
      return absl::UnimplementedError("não usado pelas contas");
    }
  }
  mutable std::mutex mu_;
  mutable std::vector<::filemanager::File> arquivos_;
};

// The titles' client of the notes: the note service itself, in process.
class CartasEmProcesso : public CartaCreditoClient {
 public:
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) override {
    if (!servico) return absl::UnavailableError("cartas fora do ar");
    return servico->RegistraUtilizacao(ctx, req);
  }
  std::shared_ptr<cartacredito::ServicoCartaCredito> servico;
};

const models::TokenInterno& Token() {
  static const models::TokenInterno t("segredo-interno-dos-testes-de-contas");
  return t;
}

class TitulosPagamentos : public TitulosCriacao {
 protected:
  void SetUp() override {
    ::PaymentMethod::PaymentMethod carta;
    carta.set_id("carta");
    carta.set_nome("CARTA DE CREDITO");
    carta.set_tipo_pagamento(kTipoCartaCredito);
    carta.set_nao_movimenta_caixa(true);
    formas_->formas["carta"] = carta;
    ::PaymentMethod::PaymentMethod pix;
    pix.set_id("pix");
    pix.set_nome("PIX");
    pix.set_tipo_pagamento("PIX");
    pix.set_caixa_id("CX1");
    pix.set_caixa_nome("CAIXA 1");
    formas_->formas["pix"] = pix;
    ::PaymentMethod::PaymentMethod dinheiro;
    dinheiro.set_id("dinheiro");
    dinheiro.set_tipo_pagamento("DINHEIRO");
    formas_->formas["dinheiro"] = dinheiro;
    ::PaymentMethod::PaymentMethod permuta;
    permuta.set_id("permuta");
    permuta.set_tipo_pagamento("OUTROS");
    permuta.set_nao_movimenta_caixa(true);
    formas_->formas["permuta"] = permuta;
    ajuste_ = [this](Dependencias& d) {
      d.caixa = caixa_;
      d.formasPagamento = formas_;
      d.caixaPorUsuario = [this](const Context&) -> absl::StatusOr<bool> {
        return caixa_por_usuario_.load();
      };
      d.cartaCredito = cartas_cliente_;
      d.tokenInterno = Token();
      d.arquivos = arquivos_;
      d.pessoa = [this](const Context&, const std::string& id) -> absl::StatusOr<::person::Person> {
        auto it = pessoas_.find(id);
        if (it == pessoas_.end()) return absl::NotFoundError("Registro não encontrado");
        return it->second;
      };
      d.boleto = [this](const Context&, const ::checkout::CheckoutBoletoRequest& r)
          -> absl::StatusOr<::checkout::CheckoutBoletoResponse> {
        std::lock_guard l(mu_);
        boletos_.push_back(r);
        ::checkout::CheckoutBoletoResponse out;
        out.set_url(absl::StrCat("https://banco.exemplo.com.br/boleto/", url_do_boleto_));
        *out.mutable_due_date() = ParaTimestamp(Utc(2030, 4, 10));
        return out;
      };
      d.nomeDoPlanoDeContas = [this](const Context&,
                                     const std::string& id) -> absl::StatusOr<std::string> {
        auto it = cadastros_.find("plano/" + id);
        if (it == cadastros_.end()) return absl::NotFoundError("Plano de contas não encontrado");
        return it->second;
      };
      d.nomeDoCentroDeCusto = [this](const Context&,
                                     const std::string& id) -> absl::StatusOr<std::string> {
        auto it = cadastros_.find("centro/" + id);
        if (it == cadastros_.end()) return absl::NotFoundError("Centro de custo não encontrado");
        return it->second;
      };
      if (sem_frontend_) d.frontend = "";
      if (envia_) d.enviaCobranca = envia_;
      if (sem_apagador_) return;
      d.apagaComprovante = [this](const Context&, const ::contas::Pagamento& p) {
        std::lock_guard l(mu_);
        apagados_.push_back(p.comprovante().nome_arquivo());
        return absl::OkStatus();
      };
    };
    TitulosCriacao::SetUp();
    if (IsSkipped()) return;
    cartacredito::DependenciasDaCarta dc;
    dc.store = cartas_;
    dc.sequencial = sequencia_;
    dc.tokenInterno = Token();
    auto cartas = cartacredito::ServicoCartaCredito::New(std::move(dc));
    ASSERT_TRUE(cartas.ok()) << cartas.status();
    cartas_cliente_->servico = *cartas;
  }
  // A note of `valor`, as created through its server.
  ::cartacredito::CartaCredito NovaCarta(double valor) {
    ::cartacredito::CreateCartaCreditoRequest r;
    r.mutable_cartacredito()->set_valor(valor);
    r.mutable_cartacredito()->mutable_pessoa()->set_nome("maria da silva");
    auto criada = cartas_cliente_->servico->server().Create(Org(), r);
    EXPECT_TRUE(criada.ok()) << criada.status();
    return criada.ok() ? criada->cartacredito() : ::cartacredito::CartaCredito();
  }
  ::cartacredito::CartaCredito Carta(const std::string& id) {
    ::cartacredito::GetCartaCreditoRequest r;
    r.set_id(id);
    auto lida = cartas_cliente_->servico->server().Get(Org(), r);
    EXPECT_TRUE(lida.ok()) << lida.status();
    return lida.ok() ? lida->cartacredito() : ::cartacredito::CartaCredito();
  }
  absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> Usa(
      const ::cartacredito::RegistraUtilizacaoRequest& r, const Context& ctx = Org()) {
    return cartas_cliente_->servico->RegistraUtilizacao(ctx, r);
  }
  absl::StatusOr<::contas::AddPagamentoResponse> PagaComCarta(ServicoContas& s,
                                                              const std::string& id,
                                                              const std::string& referencia,
                                                              double valor) {
    ::contas::AddPagamentoRequest r;
    r.set_id(id);
    r.mutable_pagamento()->set_forma_pagamento_id("carta");
    r.mutable_pagamento()->set_carta_credito_id(referencia);
    r.mutable_pagamento()->set_valor(valor);
    return s.AddPagamento(Org(), r);
  }
  absl::StatusOr<::contas::AddPagamentoResponse> Paga(ServicoContas& s, const std::string& id,
                                                      const std::string& forma, double valor) {
    ::contas::AddPagamentoRequest r;
    r.set_id(id);
    r.mutable_pagamento()->set_forma_pagamento_id(forma);
    r.mutable_pagamento()->set_forma_pagamento_nome(absl::AsciiStrToUpper(forma));
    r.mutable_pagamento()->set_valor(valor);
    return s.AddPagamento(Org(), r);
  }
  Contas Lida(ServicoContas& s, const std::string& id) {
    ::contas::GetContasRequest r;
    r.set_id(id);
    auto out = s.server().Get(Org(), r);
    EXPECT_TRUE(out.ok()) << out.status();
    return out.ok() ? out->contas() : Contas();
  }
  std::vector<std::string> Apagados() {
    std::lock_guard l(mu_);
    return apagados_;
  }

  std::shared_ptr<CaixaGravado> caixa_ = std::make_shared<CaixaGravado>();
  std::shared_ptr<CartasEmProcesso> cartas_cliente_ = std::make_shared<CartasEmProcesso>();
  std::shared_ptr<ArquivosEmMemoria> arquivos_ = std::make_shared<ArquivosEmMemoria>();
  // Services built from here on delete proofs through the file manager.
  bool sem_apagador_ = false;
  std::map<std::string, ::person::Person> pessoas_;
  // Names of the chart of accounts ("plano/<id>") and cost centres
  // ("centro/<id>") as their registries answer them.
  std::map<std::string, std::string> cadastros_;
  std::vector<::checkout::CheckoutBoletoRequest> boletos_;
  std::string url_do_boleto_ = "1";
  bool sem_frontend_ = false;
  std::function<absl::StatusOr<std::vector<::contas::WhatsappWebEnvio>>(
      const Context&, const std::vector<::pedido::Pedido>&,
      const ::contas::SendPaymentLinkRequest&)>
      envia_;
  std::shared_ptr<FormasEmMemoria> formas_ = std::make_shared<FormasEmMemoria>();
  std::atomic<bool> caixa_por_usuario_{false};
  std::mutex mu_;
  std::vector<std::string> apagados_;
};

TEST_P(TitulosPagamentos, AddChangeAndRemoveWithTheirPostings) {
  if (IsSkipped()) return;
  Contas t = Valida();
  t.set_num_documento("15");
  t.set_parcelas(3);
  auto criada = Cria(*receber_, t);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(criada->parcela(), "1/3");
  const std::string id = criada->id();

  auto paga = Paga(*receber_, id, "pix", 40);
  ASSERT_TRUE(paga.ok()) << paga.status();
  const ::contas::Pagamento p = paga->pagamento();
  EXPECT_FALSE(p.id().empty());
  EXPECT_EQ(p.tipo_pagamento(), "PIX");
  EXPECT_EQ(p.caixa_id(), "CX1");
  EXPECT_EQ(p.user_name(), "ANA LIMA");
  EXPECT_EQ(paga->contas().situacao(), kPendente);
  EXPECT_DOUBLE_EQ(paga->contas().total_pago(), 40);
  EXPECT_DOUBLE_EQ(paga->contas().divida(), 60);
  auto movs = caixa_->Movimentos();
  ASSERT_EQ(movs.size(), 1u);
  EXPECT_EQ(movs[0].descricao(), "RECEB. CONTA RECEBER Nº 15 PARC. 1/3");
  EXPECT_EQ(movs[0].operacao(), "c");
  EXPECT_DOUBLE_EQ(movs[0].valor(), 40);
  EXPECT_EQ(movs[0].source(), "receivable");
  EXPECT_EQ(movs[0].source_id(), p.id());
  EXPECT_EQ(movs[0].caixa(), "CX1");
  EXPECT_EQ(movs[0].doc_number(), "15");
  EXPECT_EQ(movs[0].pessoa_id(), kPessoa);

  // A new amount: the old posting reversed, the new one posted.
  ::contas::UpdatePagamentoRequest u;
  u.set_id(id);
  u.set_pagamento_id(p.id());
  *u.mutable_pagamento() = p;
  u.mutable_pagamento()->set_valor(100);
  auto mudada = receber_->UpdatePagamento(Org(), u);
  ASSERT_TRUE(mudada.ok()) << mudada.status();
  EXPECT_EQ(mudada->contas().situacao(), kQuitado);
  EXPECT_DOUBLE_EQ(mudada->contas().total_pago(), 100);
  movs = caixa_->Movimentos();
  ASSERT_EQ(movs.size(), 3u);
  EXPECT_EQ(movs[1].descricao(), "ESTORNO RECEB. CONTA RECEBER Nº 15");
  EXPECT_EQ(movs[1].operacao(), "d");
  EXPECT_DOUBLE_EQ(movs[1].valor(), 40);
  EXPECT_EQ(movs[2].operacao(), "c");
  EXPECT_DOUBLE_EQ(movs[2].valor(), 100);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(p.id()), 100);
  // The same amount again moves nothing.
  ASSERT_TRUE(receber_->UpdatePagamento(Org(), u).ok());
  EXPECT_EQ(caixa_->Movimentos().size(), 3u);

  // Removing the only payment reopens the title and reverses it once; the
  // proof goes after the title is stored.
  Contas gravada = Lida(*receber_, id);
  ASSERT_EQ(gravada.pagamentos_size(), 1);
  ::contas::DeletePagamentoRequest del;
  del.set_id(id);
  del.set_pagamento_id(p.id());
  auto removida = receber_->DeletePagamento(Org(), del);
  ASSERT_TRUE(removida.ok()) << removida.status();
  EXPECT_EQ(removida->contas().situacao(), kPendente);
  EXPECT_EQ(removida->contas().pagamentos_size(), 0);
  EXPECT_FALSE(TemInstante(removida->contas().has_data_hora_quitacao(),
                           removida->contas().data_hora_quitacao()));
  EXPECT_DOUBLE_EQ(caixa_->Liquido(p.id()), 0);
  EXPECT_EQ(caixa_->Movimentos().back().descricao(), "ESTORNO RECEB. CONTA RECEBER Nº 15");
  EXPECT_EQ(Lida(*receber_, id).pagamentos_size(), 0);

  // A payable without a document number, paid in cash through VENDAS.
  auto conta = Cria(*pagar_, Valida());
  ASSERT_TRUE(conta.ok());
  auto paga_pag = Paga(*pagar_, conta->id(), "dinheiro", 10);
  ASSERT_TRUE(paga_pag.ok()) << paga_pag.status();
  EXPECT_EQ(paga_pag->pagamento().caixa_id(), "VENDAS");
  EXPECT_EQ(caixa_->Movimentos().back().descricao(), "PAG. CONTA PAGAR Nº ");
  EXPECT_EQ(caixa_->Movimentos().back().operacao(), "d");
  EXPECT_EQ(caixa_->Movimentos().back().source(), "payable");
  // Each instance pays its own kind only.
  EXPECT_EQ(Paga(*receber_, conta->id(), "dinheiro", 1).status().code(),
            absl::StatusCode::kNotFound);
}

TEST_P(TitulosPagamentos, RefusalsAndTheDefaultRegister) {
  if (IsSkipped()) return;
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok());
  const std::string id = criada->id();
  ::contas::AddPagamentoRequest vazio;
  auto r = receber_->AddPagamento(Org(), vazio);
  EXPECT_EQ(r.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(r.status().message(), "Conta")) << r.status();
  EXPECT_TRUE(absl::StrContains(r.status().message(), "Os dados do pagamento são obrigatórios."));
  EXPECT_EQ(Paga(*receber_, id, "nenhuma", 10).status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(Paga(*receber_, "2conta00000000000000000099", "pix", 10).status().code(),
            absl::StatusCode::kNotFound);
  auto demais = Paga(*receber_, id, "pix", 100.01);
  EXPECT_TRUE(absl::StrContains(demais.status().message(),
                                "A soma dos pagamentos não pode ser maior que a divida total"))
      << demais.status();
  EXPECT_TRUE(caixa_->Movimentos().empty());

  // A method that moves no cash, and one register per operator: no posting.
  auto permuta = Paga(*receber_, id, "permuta", 10);
  ASSERT_TRUE(permuta.ok()) << permuta.status();
  EXPECT_EQ(permuta->pagamento().caixa_id(), "");
  caixa_por_usuario_ = true;
  auto por_usuario = Paga(*receber_, id, "pix", 10);
  ASSERT_TRUE(por_usuario.ok());
  EXPECT_EQ(por_usuario->pagamento().caixa_id(), "");
  EXPECT_TRUE(caixa_->Movimentos().empty());
  caixa_por_usuario_ = false;

  // A failed posting stores nothing.
  caixa_->falha = true;
  EXPECT_EQ(Paga(*receber_, id, "pix", 10).status().code(), absl::StatusCode::kUnavailable);
  caixa_->falha = false;
  EXPECT_EQ(Lida(*receber_, id).pagamentos_size(), 2);

  // Settled: no more payments, with the text users know.
  ASSERT_TRUE(Paga(*receber_, id, "pix", 80).ok());
  auto quitada = Paga(*receber_, id, "pix", 1);
  EXPECT_TRUE(absl::StrContains(quitada.status().message(),
                                "Só pode ser adicionado pagamento se a conta estiver pendente,\n"
                                "\t\t\tessa conta está 'QUITADO'"))
      << quitada.status();

  // A cancelled title's payments are not edited.
  Contas c = Valida();
  c.set_situacao(kCancelado);
  c.set_motivo_cancelamento("teste");
  c.set_id(str::Uuid());
  c.set_tipo(kTipoReceber);
  ::contas::Pagamento antigo;
  antigo.set_id("2pagamento0000000000000009");
  antigo.set_valor(10);
  antigo.set_caixa_id("CX1");
  *c.add_pagamentos() = antigo;
  ASSERT_TRUE(store_->Create(Org(), c).ok());
  ::contas::UpdatePagamentoRequest u;
  u.set_id(c.id());
  u.set_pagamento_id(antigo.id());
  u.mutable_pagamento()->set_valor(5);
  auto edita = receber_->UpdatePagamento(Org(), u);
  EXPECT_EQ(edita.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(edita.status().message(), kPagamentoDeCancelada);
}

TEST_P(TitulosPagamentos, AFailedSaveLeavesTheRegisterAsItWas) {
  if (IsSkipped()) return;
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok());
  const std::string id = criada->id();
  store_->falhaAoGravar = true;
  auto r = Paga(*receber_, id, "pix", 30);
  EXPECT_EQ(r.status().message(), "disco cheio");
  store_->falhaAoGravar = false;
  auto movs = caixa_->Movimentos();
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(movs[0].source_id()), 0);
  EXPECT_EQ(Lida(*receber_, id).pagamentos_size(), 0);

  // A change and a removal that cannot be stored put the posting back.
  auto paga = Paga(*receber_, id, "pix", 30);
  ASSERT_TRUE(paga.ok());
  const std::string pid = paga->pagamento().id();
  ::contas::UpdatePagamentoRequest u;
  u.set_id(id);
  u.set_pagamento_id(pid);
  *u.mutable_pagamento() = paga->pagamento();
  u.mutable_pagamento()->set_valor(50);
  store_->falhaAoGravar = true;
  EXPECT_FALSE(receber_->UpdatePagamento(Org(), u).ok());
  EXPECT_DOUBLE_EQ(caixa_->Liquido(pid), 30);
  ::contas::DeletePagamentoRequest del;
  del.set_id(id);
  del.set_pagamento_id(pid);
  EXPECT_FALSE(receber_->DeletePagamento(Org(), del).ok());
  store_->falhaAoGravar = false;
  EXPECT_DOUBLE_EQ(caixa_->Liquido(pid), 30);
  Contas lida = Lida(*receber_, id);
  ASSERT_EQ(lida.pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(lida.pagamentos(0).valor(), 30);
  EXPECT_TRUE(Apagados().empty());
}

TEST_P(TitulosPagamentos, ConcurrentFullPaymentsPostOnce) {
  if (IsSkipped()) return;
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok());
  std::atomic<int> pagas{0}, recusadas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      auto r = Paga(*receber_, criada->id(), "pix", 100);
      if (r.ok()) ++pagas;
      if (r.status().code() == absl::StatusCode::kInvalidArgument) ++recusadas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(pagas, 1);
  EXPECT_EQ(recusadas, 7);
  EXPECT_EQ(caixa_->Movimentos().size(), 1u);
  Contas lida = Lida(*receber_, criada->id());
  EXPECT_EQ(lida.pagamentos_size(), 1);
  EXPECT_EQ(lida.situacao(), kQuitado);

  // Partial payments at once all count: none overwrites another.
  auto outra = Cria(*receber_, Valida());
  ASSERT_TRUE(outra.ok());
  ts.clear();
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] { EXPECT_TRUE(Paga(*receber_, outra->id(), "pix", 10).ok()); });
  }
  for (auto& t : ts) t.join();
  lida = Lida(*receber_, outra->id());
  EXPECT_EQ(lida.pagamentos_size(), 8);
  EXPECT_DOUBLE_EQ(lida.total_pago(), 80);
}

TEST_P(TitulosPagamentos, ATitleCreatedSettledGetsOneFullPayment) {
  if (IsSkipped()) return;
  Contas t = Valida();
  const absl::Time agora = absl::Now();
  *t.mutable_vencimento() = ParaTimestamp(agora - absl::Hours(24 * 10));
  t.set_juros_mes_percentual(3);
  t.set_multa_percentual(2);
  t.set_situacao(kQuitado);
  auto criada = Cria(*receber_, t);
  ASSERT_TRUE(criada.ok()) << criada.status();
  EXPECT_EQ(criada->situacao(), kQuitado);
  ASSERT_EQ(criada->pagamentos_size(), 1);
  const auto& p = criada->pagamentos(0);
  EXPECT_EQ(p.forma_pagamento_id(), "1");
  EXPECT_EQ(p.forma_pagamento_nome(), "DINHEIRO");
  EXPECT_EQ(p.tipo_pagamento(), "DINHEIRO");
  EXPECT_EQ(p.caixa_id(), "VENDAS");
  // 100 open with interest and fine of ten days: more than the value.
  EXPECT_GT(p.valor(), 102);
  EXPECT_LT(p.valor(), 104);
  EXPECT_EQ(caixa_->Movimentos().size(), 1u);
  EXPECT_EQ(Lida(*receber_, criada->id()).pagamentos_size(), 1);
  // A default method of the title is read, with its register.
  Contas pix = Valida();
  pix.set_situacao(kQuitado);
  pix.set_baixa_automatica(true);
  pix.mutable_forma_pagamento_padrao()->set_forma_pagamento_id("pix");
  pix.mutable_forma_pagamento_padrao()->set_forma_pagamento_nome("PIX");
  auto por_pix = Cria(*receber_, pix);
  ASSERT_TRUE(por_pix.ok()) << por_pix.status();
  ASSERT_EQ(por_pix->pagamentos_size(), 1);
  EXPECT_EQ(por_pix->pagamentos(0).caixa_id(), "CX1");
  EXPECT_DOUBLE_EQ(por_pix->pagamentos(0).valor(), 100);
}

// An update that asks for "QUITADO" settles what remains with one automatic
// payment, under the lock the engine's update already holds on the title; the
// title stored is the paid one, and the request's other changes are dropped.
TEST_P(TitulosPagamentos, AnUpdateToSettledPaysWhatRemains) {
  if (IsSkipped()) return;
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok()) << criada.status();
  ASSERT_TRUE(Paga(*receber_, criada->id(), "pix", 50).ok());
  Contas mudada = Lida(*receber_, criada->id());
  mudada.set_situacao(kQuitado);
  mudada.set_descricao("outra descricao");
  ::contas::UpdateContasRequest u;
  u.set_id(criada->id());
  *u.mutable_contas() = mudada;
  auto r = receber_->server().Update(Org(), u);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->contas().situacao(), kQuitado);
  Contas lida = Lida(*receber_, criada->id());
  EXPECT_EQ(lida.situacao(), kQuitado);
  EXPECT_EQ(lida.descricao(), criada->descricao());
  ASSERT_EQ(lida.pagamentos_size(), 2);
  EXPECT_EQ(lida.pagamentos(1).forma_pagamento_id(), "1");
  EXPECT_DOUBLE_EQ(lida.pagamentos(1).valor(), 50);
  EXPECT_EQ(lida.pagamentos(1).caixa_id(), "VENDAS");
  EXPECT_DOUBLE_EQ(lida.total_pago(), 100);
  auto movs = caixa_->Movimentos();
  ASSERT_EQ(movs.size(), 2u);
  EXPECT_EQ(movs[1].source_id(), lida.pagamentos(1).id());
  EXPECT_DOUBLE_EQ(movs[1].valor(), 50);

  // A failed posting fails the update and stores nothing.
  auto outra = Cria(*receber_, Valida());
  ASSERT_TRUE(outra.ok());
  Contas quitar = *outra;
  quitar.set_situacao(kQuitado);
  u.set_id(outra->id());
  *u.mutable_contas() = quitar;
  caixa_->falha = true;
  EXPECT_EQ(receber_->server().Update(Org(), u).status().code(), absl::StatusCode::kUnavailable);
  caixa_->falha = false;
  EXPECT_EQ(Lida(*receber_, outra->id()).situacao(), kPendente);
  EXPECT_EQ(Lida(*receber_, outra->id()).pagamentos_size(), 0);
}

// A note's balance through its uses: the refusals before anything is
// written, spending to the last cent, balance given back only by the system.
TEST_P(TitulosPagamentos, CartaCreditoUso) {
  if (IsSkipped()) return;
  const auto carta = NovaCarta(100);
  ASSERT_FALSE(carta.id().empty());
  EXPECT_GT(carta.numero(), 0);
  ASSERT_EQ(carta.codigo().size(), 7u) << carta.codigo();
  EXPECT_EQ(carta.codigo()[3], '-');
  EXPECT_DOUBLE_EQ(carta.valordisponivel(), 100);
  EXPECT_EQ(carta.pessoa().nome(), "MARIA DA SILVA");
  const std::string seis = carta.codigo().substr(0, 3) + carta.codigo().substr(4);
  auto referencia = [](const std::string& texto, double valor) {
    auto r = cartacredito::ReferenciaDaCarta(texto);
    EXPECT_TRUE(r.has_value()) << texto;
    ::cartacredito::RegistraUtilizacaoRequest out =
        r.value_or(::cartacredito::RegistraUtilizacaoRequest());
    out.set_valor(valor);
    return out;
  };
  struct Recusa {
    std::string caso;
    ::cartacredito::RegistraUtilizacaoRequest req;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  ::cartacredito::RegistraUtilizacaoRequest sem_nada;
  sem_nada.set_valor(5);
  const std::vector<Recusa> recusas = {
      {"valor zero", referencia(carta.codigo(), 0), absl::StatusCode::kInvalidArgument,
       cartacredito::kValorZero},
      {"só o número", referencia(std::to_string(carta.numero()), 5),
       absl::StatusCode::kInvalidArgument, cartacredito::kNumeroNaoGasta},
      {"nenhuma referência", sem_nada, absl::StatusCode::kInvalidArgument,
       cartacredito::kInformeOCodigo},
      {"acima do saldo", referencia(carta.codigo(), 100.01), absl::StatusCode::kInvalidArgument,
       cartacredito::kSaldoInsuficiente},
      {"devolução pelo usuário", referencia(carta.codigo(), -5),
       absl::StatusCode::kPermissionDenied, cartacredito::kDevolucaoSoPeloEstorno},
      {"código de nenhuma", referencia("000-000", 5), absl::StatusCode::kNotFound,
       cartacredito::kCartaNaoEncontrada},
      {"id de nenhuma", referencia("nao-existe", 5), absl::StatusCode::kNotFound,
       cartacredito::kCartaNaoEncontrada},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    auto usada = Usa(r.req);
    EXPECT_EQ(usada.status().code(), r.codigo) << usada.status();
    EXPECT_EQ(usada.status().message(), r.mensagem);
  }
  EXPECT_EQ(Carta(carta.id()).historico_size(), 0);

  // By the code typed without the hyphen, then the whole rest.
  auto usada = Usa(referencia(seis, 30));
  ASSERT_TRUE(usada.ok()) << usada.status();
  EXPECT_DOUBLE_EQ(usada->cartacredito().valordisponivel(), 70);
  ASSERT_EQ(usada->cartacredito().historico_size(), 1);
  EXPECT_DOUBLE_EQ(usada->cartacredito().historico(0).saldorestante(), 70);
  EXPECT_EQ(usada->cartacredito().historico(0).usuario(), "ANA LIMA");
  usada = Usa(referencia(carta.codigo(), 70));
  ASSERT_TRUE(usada.ok()) << usada.status();
  EXPECT_DOUBLE_EQ(usada->cartacredito().valordisponivel(), 0);
  // The system gives 20 back by the note's number.
  usada = Usa(referencia(std::to_string(carta.numero()), -20),
              models::SetInternalRequest(Org(), Token()));
  ASSERT_TRUE(usada.ok()) << usada.status();
  EXPECT_DOUBLE_EQ(usada->cartacredito().valorutilizado(), 80);
  EXPECT_DOUBLE_EQ(usada->cartacredito().valordisponivel(), 20);
  EXPECT_DOUBLE_EQ(usada->cartacredito().historico(2).valorutilizado(), -20);

  // Uses at once never spend beyond the balance.
  const auto outra = NovaCarta(100);
  EXPECT_NE(outra.codigo(), carta.codigo());
  EXPECT_NE(outra.numero(), carta.numero());
  std::atomic<int> gastas{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      if (Usa(referencia(outra.codigo(), 30)).ok()) ++gastas;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(gastas, 3);
  EXPECT_DOUBLE_EQ(Carta(outra.id()).valordisponivel(), 10);
  EXPECT_EQ(Carta(outra.id()).historico_size(), 3);

  // The print carries one note of those named, with the company block.
  ::cartacredito::PrintCartaCreditoRequest impressao;
  impressao.add_ids(carta.id());
  impressao.add_ids(outra.id());
  auto impressa = cartas_cliente_->servico->Print(Org(), impressao);
  ASSERT_TRUE(impressa.ok()) << impressa.status();
  const auto doc = nlohmann::json::parse(impressa->response().data());
  EXPECT_TRUE(doc.contains("Org"));
  const std::string impressa_id = doc["Data"]["id"];
  EXPECT_TRUE(impressa_id == carta.id() || impressa_id == outra.id()) << impressa_id;
  impressao.clear_ids();
  impressao.add_ids("nenhuma");
  EXPECT_EQ(cartas_cliente_->servico->Print(Org(), impressao).status().message(),
            "Carta de credito nao encontrada");
}

// A receivable paid with a note spends it; removing the payment gives it
// back; its value and method do not change; a payment whose title cannot be
// stored leaves the note untouched.
TEST_P(TitulosPagamentos, TitulosPagosComCarta) {
  if (IsSkipped()) return;
  const auto carta = NovaCarta(100);
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok()) << criada.status();
  const std::string id = criada->id();

  EXPECT_EQ(PagaComCarta(*receber_, id, "", 10).status().message(), kInformeACarta);
  auto paga = PagaComCarta(*receber_, id, carta.codigo(), 40);
  ASSERT_TRUE(paga.ok()) << paga.status();
  EXPECT_EQ(paga->pagamento().tipo_pagamento(), kTipoCartaCredito);
  EXPECT_DOUBLE_EQ(Carta(carta.id()).valordisponivel(), 60);
  // Beyond the note's balance: refused, nothing stored.
  const auto pequena = NovaCarta(10);
  auto demais = PagaComCarta(*receber_, id, pequena.codigo(), 20);
  EXPECT_EQ(demais.status().message(), cartacredito::kSaldoInsuficiente);
  EXPECT_EQ(Lida(*receber_, id).pagamentos_size(), 1);

  // Only the date of such a payment changes.
  ::contas::UpdatePagamentoRequest u;
  u.set_id(id);
  u.set_pagamento_id(paga->pagamento().id());
  *u.mutable_pagamento() = paga->pagamento();
  *u.mutable_pagamento()->mutable_data_hora() = ParaTimestamp(absl::Now() - absl::Hours(24));
  auto mudada = receber_->UpdatePagamento(Org(), u);
  EXPECT_TRUE(mudada.ok()) << mudada.status();
  u.mutable_pagamento()->set_valor(40.001);
  mudada = receber_->UpdatePagamento(Org(), u);
  EXPECT_TRUE(mudada.ok()) << mudada.status();
  u.mutable_pagamento()->set_valor(30);
  EXPECT_EQ(receber_->UpdatePagamento(Org(), u).status().message(), kCartaNaoMuda);
  // Nor does another payment become one.
  auto dinheiro = Paga(*receber_, id, "dinheiro", 10);
  ASSERT_TRUE(dinheiro.ok()) << dinheiro.status();
  u.set_pagamento_id(dinheiro->pagamento().id());
  *u.mutable_pagamento() = dinheiro->pagamento();
  u.mutable_pagamento()->set_forma_pagamento_id("carta");
  EXPECT_EQ(receber_->UpdatePagamento(Org(), u).status().message(), kCartaNaoMuda);

  // A title that cannot be stored: the register's net 0, the note as it was.
  store_->falhaAoGravar = true;
  EXPECT_FALSE(PagaComCarta(*receber_, id, carta.codigo(), 20).ok());
  EXPECT_FALSE(Paga(*receber_, id, "pix", 5).ok());
  ::contas::DeletePagamentoRequest del;
  del.set_id(id);
  del.set_pagamento_id(paga->pagamento().id());
  EXPECT_FALSE(receber_->DeletePagamento(Org(), del).ok());
  store_->falhaAoGravar = false;
  EXPECT_DOUBLE_EQ(Carta(carta.id()).valordisponivel(), 60);
  for (const auto& m : caixa_->Movimentos())
    EXPECT_DOUBLE_EQ(caixa_->Liquido(m.source_id()),
                     m.source_id() == dinheiro->pagamento().id() ? 10 : 0);

  // Removal gives the value back to the note.
  auto removida = receber_->DeletePagamento(Org(), del);
  ASSERT_TRUE(removida.ok()) << removida.status();
  const auto devolvida = Carta(carta.id());
  EXPECT_DOUBLE_EQ(devolvida.valordisponivel(), 100);
  ASSERT_GT(devolvida.historico_size(), 0);
  EXPECT_DOUBLE_EQ(devolvida.historico(devolvida.historico_size() - 1).valorutilizado(), -40);

  // A payable paid by a store-credit method spends no note.
  auto conta = Cria(*pagar_, Valida());
  ASSERT_TRUE(conta.ok());
  EXPECT_TRUE(PagaComCarta(*pagar_, conta->id(), carta.codigo(), 10).ok());
  EXPECT_DOUBLE_EQ(Carta(carta.id()).valordisponivel(), 100);

  // Titles paid at once with one note never spend beyond its balance.
  std::vector<std::string> titulos;
  for (int i = 0; i < 6; ++i) {
    auto t = Cria(*receber_, Valida());
    ASSERT_TRUE(t.ok());
    titulos.push_back(t->id());
  }
  std::atomic<int> pagas{0};
  std::vector<std::thread> ts;
  for (const auto& t : titulos) {
    ts.emplace_back([&, t] {
      if (PagaComCarta(*receber_, t, carta.codigo(), 30).ok()) ++pagas;
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(pagas, 3);
  EXPECT_DOUBLE_EQ(Carta(carta.id()).valordisponivel(), 10);
}

// A payment's proof: attached, replaced in the same file, removed; the
// refusals; a file manager that fails leaves the title as it was; a removed
// payment takes its file along, and no other payment's file.
TEST_P(TitulosPagamentos, TitulosComprovante) {
  if (IsSkipped()) return;
  auto criada = Cria(*receber_, Valida());
  ASSERT_TRUE(criada.ok());
  const std::string id = criada->id();
  auto paga = Paga(*receber_, id, "pix", 30);
  ASSERT_TRUE(paga.ok()) << paga.status();
  const std::string pid = paga->pagamento().id();
  auto muda = [&](const std::string& conta, const std::string& pagamento,
                  const std::string& base64) {
    ::contas::AtualizaComprovanteRequest r;
    r.set_id(conta);
    r.set_pagamento_id(pagamento);
    r.set_base64(base64);
    return receber_->AtualizaComprovante(Org(), r);
  };
  struct Recusa {
    std::string conta, mensagem;
    absl::StatusCode codigo;
  };
  for (const auto& r :
       std::vector<Recusa>{{"", kInformeAContaDoComprovante, absl::StatusCode::kInvalidArgument},
                           {"2conta00000000000000000077",
                            "conta nao encontrada com o id 2conta00000000000000000077",
                            absl::StatusCode::kNotFound}}) {
    auto recusada = muda(r.conta, pid, "AAAA");
    EXPECT_EQ(recusada.status().code(), r.codigo) << recusada.status();
    EXPECT_EQ(recusada.status().message(), r.mensagem);
  }
  // Another payment's file is there all along and never touched.
  auto outra = Paga(*receber_, id, "pix", 10);
  ASSERT_TRUE(outra.ok());
  ASSERT_TRUE(muda(id, outra->pagamento().id(), "T1RSTw==").ok());

  auto nenhum = muda(id, "nenhum-pagamento", "AAAA");
  ASSERT_TRUE(nenhum.ok()) << nenhum.status();
  EXPECT_EQ(arquivos_->Arquivos().size(), 1u);

  struct Passo {
    std::string base64;
    size_t arquivos;
    std::string nome;
  };
  for (const auto& passo : std::vector<Passo>{{"QUFBQQ==", 2, "COMPROVANTE"},
                                              {"QkJCQg==", 2, "COMPROVANTE"},
                                              {"excluir", 1, ""},
                                              {"excluir", 1, ""}}) {
    SCOPED_TRACE(passo.base64);
    auto r = muda(id, pid, passo.base64);
    ASSERT_TRUE(r.ok()) << r.status();
    EXPECT_EQ(arquivos_->Arquivos().size(), passo.arquivos);
    const auto& comprovante = r->contas().pagamentos(0).comprovante();
    EXPECT_EQ(comprovante.nome_arquivo(), passo.nome);
    EXPECT_EQ(Lida(*receber_, id).pagamentos(0).comprovante().base64(), passo.base64);
  }
  ASSERT_TRUE(muda(id, pid, "QkJCQg==").ok());
  auto arquivos = arquivos_->Arquivos();
  ASSERT_EQ(arquivos.size(), 2u);
  EXPECT_EQ(arquivos[1].file_id(), pid);
  EXPECT_EQ(arquivos[1].path_table(), "financeiro_conta");
  EXPECT_EQ(arquivos[1].user_name(), "ANA LIMA");

  // The file manager fails: nothing of the title changes.
  arquivos_->falha = true;
  EXPECT_EQ(muda(id, pid, "excluir").status().code(), absl::StatusCode::kUnavailable);
  arquivos_->falha = false;
  EXPECT_EQ(Lida(*receber_, id).pagamentos(0).comprovante().base64(), "QkJCQg==");

  // Removing the payment, with the file manager as the one who deletes.
  sem_apagador_ = true;
  auto servico = Servico(::contas::TIPO_RECEBER);
  ::contas::DeletePagamentoRequest del;
  del.set_id(id);
  del.set_pagamento_id(pid);
  ASSERT_TRUE(servico->DeletePagamento(Org(), del).ok());
  arquivos = arquivos_->Arquivos();
  ASSERT_EQ(arquivos.size(), 1u);
  EXPECT_EQ(arquivos[0].file_id(), outra->pagamento().id());
}

// Receipts: one title's payments summed with the latest date, one payment
// alone, and one receipt for titles of one person with its consolidated
// reference; the refusals.
TEST_P(TitulosPagamentos, TitulosRecibos) {
  if (IsSkipped()) return;
  auto titulo = [&](ServicoContas& s, const std::string& pessoa, const std::string& plano,
                    const std::string& documento) {
    Contas t = Valida();
    t.set_pessoa_id(pessoa);
    t.set_pessoa_nome("JOANA PRADO");
    if (!plano.empty()) {
      t.set_plano_conta_id("pc-" + plano);
      t.set_plano_conta_nome(plano);
    }
    t.set_num_documento(documento);
    auto c = Cria(s, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->id() : std::string();
  };
  auto paga_em = [&](ServicoContas& s, const std::string& id, double valor, absl::Time quando) {
    ::contas::AddPagamentoRequest r;
    r.set_id(id);
    r.mutable_pagamento()->set_forma_pagamento_id("dinheiro");
    r.mutable_pagamento()->set_valor(valor);
    *r.mutable_pagamento()->mutable_data_hora() = ParaTimestamp(quando);
    auto p = s.AddPagamento(Org(), r);
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->pagamento().id() : std::string();
  };
  // Each kind's service reads its own titles only; the combined one both.
  auto ambas = Servico(::contas::TIPO_UNSPECIFIED);
  ASSERT_NE(ambas, nullptr);
  auto recibo = [&](const std::vector<std::string>& ids, const std::string& pagamento = "",
                    ServicoContas* servico = nullptr) -> absl::StatusOr<nlohmann::json> {
    ::contas::ImprimirReciboRequest r;
    for (const auto& id : ids) r.add_ids(id);
    r.set_pagamento_id(pagamento);
    auto out = (servico ? servico : receber_.get())->ImprimirRecibo(Org(), r);
    if (!out.ok()) return out.status();
    auto doc = nlohmann::json::parse(out->response().data());
    EXPECT_EQ(doc["recibos"].size(), 1u);
    return doc["recibos"][0];
  };
  const absl::Time ontem = absl::Now() - absl::Hours(24);
  const absl::Time anteontem = absl::Now() - absl::Hours(48);
  const std::string aluguel = titulo(*receber_, kPessoa, "Aluguel", "10");
  const std::string aluguel2 = titulo(*receber_, kPessoa, "ALUGUEL", "11");
  const std::string sem_pagamento = titulo(*receber_, kPessoa, "", "12");
  const std::string energia = titulo(*receber_, kPessoa, "ENERGIA", "");
  const std::string de_outro = titulo(*receber_, "2pessoa0000000000000000002", "", "13");
  const std::string a_pagar = titulo(*pagar_, kPessoa, "", "14");
  const std::string p1 = paga_em(*receber_, aluguel, 49.75, ontem);
  paga_em(*receber_, aluguel, 50.25, anteontem);
  paga_em(*receber_, aluguel2, 20, anteontem);
  paga_em(*receber_, energia, 9.9, anteontem);
  paga_em(*receber_, de_outro, 5, anteontem);
  paga_em(*pagar_, a_pagar, 5, anteontem);
  const std::string dia_de_ontem = absl::FormatTime("%d/%m/%Y", ontem, absl::UTCTimeZone());

  auto um = recibo({aluguel});
  ASSERT_TRUE(um.ok()) << um.status();
  EXPECT_DOUBLE_EQ((*um)["valor"].get<double>(), 100);
  EXPECT_EQ((*um)["createdAt"], dia_de_ontem);
  EXPECT_EQ((*um)["referente"], "Aluguel Nº 10");
  EXPECT_EQ((*um)["tipoDescricao"], "RECEBEMOS");
  EXPECT_FALSE((*um)["valorPorExtenso"].get<std::string>().empty());
  auto so_um = recibo({aluguel}, p1);
  ASSERT_TRUE(so_um.ok()) << so_um.status();
  EXPECT_DOUBLE_EQ((*so_um)["valor"].get<double>(), 49.75);

  auto juntos = recibo({aluguel, aluguel2, sem_pagamento, energia});
  ASSERT_TRUE(juntos.ok()) << juntos.status();
  EXPECT_EQ((*juntos)["referente"], "Aluguel Nº 10, 11, ENERGIA Nº S/N");
  EXPECT_DOUBLE_EQ((*juntos)["valor"].get<double>(), 129.9);
  EXPECT_EQ((*juntos)["id"], aluguel);

  struct Recusa {
    std::vector<std::string> ids;
    std::string pagamento;
    absl::StatusCode codigo;
    std::string mensagem;
    ServicoContas* servico = nullptr;
  };
  for (const auto& r : std::vector<Recusa>{
           {{}, "", absl::StatusCode::kInvalidArgument, "Conta nao informada"},
           {{aluguel, energia},
            p1,
            absl::StatusCode::kInvalidArgument,
            "pagamento_id so e permitido na impressao individual"},
           {{aluguel}, "outro", absl::StatusCode::kNotFound, "Pagamento nao encontrado na conta"},
           {{sem_pagamento},
            "",
            absl::StatusCode::kFailedPrecondition,
            "Nenhuma das contas selecionadas possui pagamentos registrados"},
           {{aluguel, de_outro},
            "",
            absl::StatusCode::kInvalidArgument,
            "Todas as contas devem ser da mesma pessoa para gerar recibo consolidado"},
           {{aluguel, a_pagar},
            "",
            absl::StatusCode::kInvalidArgument,
            "Todas as contas devem ser do mesmo tipo (pagar ou receber)",
            ambas.get()},
           {{aluguel, a_pagar}, "", absl::StatusCode::kNotFound, "Conta nao encontrada"},
           {{"2conta00000000000000000055"},
            "",
            absl::StatusCode::kNotFound,
            "Conta nao encontrada"}}) {
    auto recusado = recibo(r.ids, r.pagamento, r.servico);
    EXPECT_EQ(recusado.status().code(), r.codigo) << recusado.status();
    EXPECT_EQ(recusado.status().message(), r.mensagem);
  }
}

// The customer statement: counts, money floored at zero, the short list of
// ten and what is left out of it, the situations by the shop's today.
TEST(ExtratoDoCliente, CountsMoneyAndSituations) {
  const absl::Time agora = Local(2026, 9, 20, 10);
  auto titulo = [](double valor, double pago, absl::Time vencimento, const std::string& situacao) {
    Contas t;
    t.set_descricao("MENSALIDADE");
    t.set_num_documento("77");
    t.set_valor(valor);
    t.set_total_pago(pago);
    t.set_situacao(situacao);
    *t.mutable_vencimento() = ParaTimestamp(vencimento);
    return t;
  };
  std::vector<Contas> titulos;
  // Settled with a settlement date, settled without one, paid beyond its
  // value, due yesterday, due today, then seven more due later.
  titulos.push_back(titulo(420, 420, Local(2026, 9, 10), kQuitado));
  *titulos.back().mutable_data_hora_quitacao() = ParaTimestamp(Local(2026, 9, 9, 15));
  titulos.push_back(titulo(50, 50, Local(2026, 9, 11), kQuitado));
  titulos.push_back(titulo(100, 130, Local(2026, 9, 12), kQuitado));
  titulos.push_back(titulo(350, 0, Local(2026, 9, 19, 23), kPendente));
  titulos.back().set_parcela("2");
  titulos.back().set_parcelas(3);
  titulos.push_back(titulo(10, 0, Local(2026, 9, 20, 8), kPendente));
  titulos.back().set_parcela("2/3");
  for (int i = 0; i < 7; ++i) titulos.push_back(titulo(1, 0, Local(2026, 9, 25), kPendente));
  const RelatorioContasData d =
      MontaRelatorioContas("LOJA", "ANA", "setembro de 2026", titulos, agora);
  EXPECT_EQ(d.Total, 12);
  EXPECT_EQ(d.Quitadas, 3);
  EXPECT_EQ(d.EmAberto, 9);
  EXPECT_EQ(d.Vencidas, 1);
  EXPECT_EQ(d.Contas.size(), 12u);
  EXPECT_EQ(d.Resumo.size(), 10u);
  EXPECT_EQ(d.Restantes, 2);
  EXPECT_EQ(d.ValorTotal, "R$ 937,00");
  EXPECT_EQ(d.ValorPago, "R$ 600,00");
  EXPECT_EQ(d.Saldo, "R$ 337,00");
  struct Linha {
    size_t i;
    std::string situacao, saldo, parcela, vencimento;
  };
  for (const auto& l : std::vector<Linha>{{0, "Quitada em 09/09/2026", "R$ 0,00", "", "10/09/2026"},
                                          {1, "Quitada", "R$ 0,00", "", "11/09/2026"},
                                          {2, "Quitada", "R$ 0,00", "", "12/09/2026"},
                                          {3, "Vencida", "R$ 350,00", "2/3", "19/09/2026"},
                                          {4, "Em aberto", "R$ 10,00", "2/3", "20/09/2026"}}) {
    SCOPED_TRACE(l.i);
    EXPECT_EQ(d.Contas[l.i].Situacao, l.situacao);
    EXPECT_EQ(d.Contas[l.i].Saldo, l.saldo);
    EXPECT_EQ(d.Contas[l.i].Parcela, l.parcela);
    EXPECT_EQ(d.Contas[l.i].Vencimento, l.vencimento);
  }
  // A statement that paid more than it owed shows no negative balance.
  const auto a_mais = MontaRelatorioContas("LOJA", "ANA", "p", {titulos[2]}, agora);
  EXPECT_EQ(a_mais.Saldo, "R$ 0,00");
  EXPECT_EQ(a_mais.Restantes, 0);

  // The preview sample as the editor shows it.
  const RelatorioContasData exemplo = ExemploRelatorioContas();
  EXPECT_EQ(exemplo.ClienteNome, "CLIENTE EXEMPLO LTDA");
  EXPECT_EQ(exemplo.Total, 2);
  ASSERT_EQ(exemplo.Contas.size(), 2u);
  EXPECT_EQ(exemplo.Contas[0].Situacao, "Quitada em 09/09/2026");
  EXPECT_EQ(exemplo.Contas[1].Parcela, "2/3");
  EXPECT_EQ(exemplo.Resumo.size(), 2u);
  EXPECT_EQ(exemplo.Saldo, "R$ 350,00");
}

// The text that tells a report's filter, phrase by phrase, and its title.
TEST(TitulosRelatorios, CriteriaAndTitles) {
  auto com = [](std::function<void(::contas::ListContasRequest&)> f) {
    ::contas::ListContasRequest r;
    f(r);
    return r;
  };
  const NomesDoFiltro nomes{.pessoa = "MARIA DA SILVA",
                            .pessoaReferencia = "",
                            .planoConta = "ALUGUEIS",
                            .centroCusto = ""};
  struct Caso {
    ::contas::ListContasRequest pedido;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {{}, "Nenhum filtro definido"},
      {com([](auto& r) {
         r.set_pessoa_id(kPessoa);
         r.add_situacao("PENDENTE");
         r.add_situacao("QUITADO");
         r.set_plano_conta_id("pc1");
       }),
       "Pessoa: MARIA DA SILVA, Situações: PENDENTE,  QUITADO, Plano Conta: ALUGUEIS"},
      {com([](auto& r) {
         *r.mutable_vencimento_gte() = ParaTimestamp(Utc(2026, 9, 1));
         *r.mutable_vencimento_lte() = ParaTimestamp(Utc(2026, 9, 30));
         r.set_total_gte(0);
         r.set_total_lte(1500.5);
         r.add_tipo_moeda("EUR");
         r.add_tipo_moeda("USD");
       }),
       "Vencimento de 01/09/2026, Vencimento até 30/09/2026, Total menor que R$ 1.500,50, Moeda "
       "igual a BRL, Moeda igual a USD"},
      {com([](auto& r) {
         auto* a = r.add_order_by();
         a->set_field_name("vencimento");
         auto* b = r.add_order_by();
         b->set_field_name("valor");
         b->set_direction(::DESC);
       }),
       "Nenhum filtro definidoOrdenado por Vencimento(Crescente), Ordenado por Valor da "
       "conta(Decrescente)"},
  };
  for (const auto& c : casos) EXPECT_EQ(CriterioDoRelatorio(c.pedido, nomes), c.texto);
  EXPECT_EQ(TituloDoRelatorio("contasPorPlanoContas", "Pagar"),
            "Relatorio de Contas (Pagar) Agrupado por PlanoContas");
  EXPECT_EQ(TituloDoRelatorio("contasSimples", "Receber"),
            "Relatorio de Contas (Receber) Lista Simples");
  EXPECT_EQ(TituloDoRelatorio("outro", "Receber"), "Relatório de Contas a Receber ");
}

// What the report service is handed, by group key.
class LayoutsGravados : public report::ServicoDeLayouts {
 public:
  absl::StatusOr<::report::CreateReportResponse> Create(
      const Context&, const ::report::CreateReportRequest& req) override {
    ordem.push_back(req.report().modulo() + "/" + req.report().nome());
    porNome[req.report().nome()] = req.report();
    ::report::CreateReportResponse out;
    *out.mutable_report() = req.report();
    return out;
  }
  std::vector<std::string> ordem;
  std::map<std::string, ::report::Report> porNome;
};

// The built-in definitions in their order, with their group, labels, menu
// places and stable ids; each layout names the report's document and shows
// what it must; the dashboard reads both kinds through the combined route.
TEST(TitulosRelatorios, LayoutsRegisteredForTheReportService) {
  LayoutsGravados servico;
  AddReports(&servico);
  AddDashboards(&servico);
  struct Definido {
    std::string modulo, nome, descricao, categoria;
    int prioridade_categoria, prioridade;
    std::vector<std::string> mostra;  // texts the layout holds
  };
  const std::string g = "Contas Pagar/Receber";
  const std::vector<Definido> esperados = {
      {"contas_relatorio",
       "contasSimples",
       "Listagem simples",
       g,
       3,
       1,
       {"Pessoa", "Emissão", "Cpf/Cnpj", "Total Pago", "root_org.telefone", "Quantidade: "}},
      {"contas_relatorio",
       "contasDetalhada",
       "Lista Detalhada",
       g,
       3,
       2,
       {"EMPRESA : ", "CNPJ :", "Forma Pagamento: ", "Tipo Pagamento: ", "Valor Pagamento: ",
        "\\\"ignorar\\\"", "Total divida: ", "{PageNumber}", "{TotalPageCount}", "Centro de custos",
        "Pessoa Referenciada"}},
      {"contas_relatorio",
       "contasPorPessoa",
       "Agrupado por pessoa",
       g,
       3,
       3,
       {" - Agrupado por Pessoa", "MOEDA: ", "CLIENTE: ", " contas para ", " contas em ",
        "Pessoa Referência", "Nº Doc."}},
      {"contas_relatorio",
       "contasPorPessoaReferencia",
       "Agrupado por pessoa Referenciada",
       g,
       3,
       4,
       {"RELATORIO DE CONTAS (", "Agrupado por Pessoas Referenciadas", "(NÃO REFERENCIADO)",
        "Dívida geral:", "Total geral pago:", "Nº DOC"}},
      {"contas_relatorio",
       "contasPorMoeda",
       "Agrupado por Moeda",
       g,
       3,
       5,
       {" - Agrupado por Moeda", "MOEDA: "}},
      {"contas_relatorio",
       "contasPorMoedaPagamento",
       "Agrupado por Moeda e Forma de Pagamento",
       g,
       3,
       6,
       {"FORMA PAGAMENTO NOME: ", "Quantidade total de registros: ", "Data/Hora Pag."}},
      {"contas_relatorio",
       "contasPorVencimento",
       "Agrupado por vencimento",
       g,
       3,
       7,
       {" - Agrupado por Vencimento", "VENCIMENTO: ", "Divida: ", "Pago: "}},
      {"contas_relatorio",
       "contasPorAnoMes",
       "Agrupado por ano e mes de vencimento",
       g,
       3,
       8,
       {" - Agrupado por Ano e Mês", "ANO: ", "MÊS: ", "TOTAIS DO MÊS", "TOTAIS DO ANO",
        "setembro"}},
      {"contas_relatorio",
       "contasPorPlanoContas",
       "Agrupado por plano de contas",
       g,
       3,
       9,
       {"PLANO DE CONTAS: ", "[NÂO INFORMADO]", "planoContaNome"}},
      {"contas_relatorio",
       "contasPorCentroCustos",
       "Agrupado por Centro de custos",
       g,
       3,
       9,
       {"CENTRO DE CUSTOS: ", "[NÂO INFORMADO]", "centroCustoNome"}},
      {"contas_impressao_duplicata",
       "contasDuplicata",
       "Duplicata",
       "",
       0,
       1,
       {"Reconheço(emos) a exatidão desta duplicata"}},
      {"contas_recibo",
       "contasRecibo",
       "Recibo de pagamento",
       "Impressão Recibo",
       3,
       1,
       {"RECIBO", "A quantia de :", "Referente a :", "CPF / CNPJ :", "root_recibos.recebidoPor"}},
      {"contas_dashboard",
       "resumoFinanceiro",
       "Contas Pagar X Receber",
       "Financeiro",
       4,
       1,
       {"RESUMO FINANCEIRO CONTAS PAGAR E RECEBER", "Visão Resumida", "A PAGAR ATRASADAS",
        "A PAGAR HOJE", "RECEBER HOJE", "RECEBER ATRASADAS", "PAGAR FUTURO", "RECEBER FUTURO",
        "FILTRAGEM", "Pagar X Receber por período", "METAS", "Progresso de Pagamentos",
        "Pago X Valor", "vencendohoje", "avencer", "atrasada", "A Receber"}},
  };
  std::vector<std::string> ordem;
  for (const auto& e : esperados) ordem.push_back(e.modulo + "/" + e.nome);
  EXPECT_EQ(servico.ordem, ordem);
  for (const auto& e : esperados) {
    SCOPED_TRACE(e.nome);
    const ::report::Report& r = servico.porNome[e.nome];
    EXPECT_EQ(r.modulo(), e.modulo);
    EXPECT_EQ(r.descricao(), e.descricao);
    EXPECT_EQ(r.categoria(), e.categoria);
    EXPECT_EQ(r.category_priority(), e.prioridade_categoria);
    EXPECT_EQ(r.priority(), e.prioridade);
    EXPECT_EQ(r.id(), str::UuidFrom(e.modulo + "/" + e.nome));
    EXPECT_TRUE(r.padraosistema());
    EXPECT_EQ(r.framework(), ::report::FRAMEWORK_TYPE_STIMULSOFT);
    const auto layout = nlohmann::json::parse(r.template_(), nullptr, false);
    ASSERT_FALSE(layout.is_discarded());
    EXPECT_EQ(layout["ReportName"], e.nome);
    for (const auto& texto : e.mostra) {
      EXPECT_NE(r.template_().find(texto), std::string::npos) << texto;
    }
    // Every source a band reads is declared in the layout's dictionary.
    std::set<std::string> fontes;
    for (const auto& [k, f] : layout["Dictionary"]["DataSources"].items()) fontes.insert(f["Name"]);
    std::function<void(const nlohmann::json&)> confere = [&](const nlohmann::json& c) {
      if (c.is_object()) {
        if (c.contains("DataSourceName")) {
          EXPECT_TRUE(fontes.count(c["DataSourceName"])) << c.dump();
        }
        for (const auto& [k, v] : c.items()) confere(v);
      }
    };
    confere(layout["Pages"]);
  }
  const ::report::Report& painel = servico.porNome["resumoFinanceiro"];
  EXPECT_EQ(painel.tipo(), ::report::DASHBOARD);
  EXPECT_TRUE(painel.analytic());
  EXPECT_TRUE(painel.autofilter());
  ASSERT_EQ(painel.filter().conditions_size(), 1);
  const auto& c = painel.filter().conditions(0);
  EXPECT_EQ(c.field_name(), "vencimento");
  EXPECT_EQ(c.label(), "Período (Vencimento)");
  EXPECT_EQ(c.field_type(), ::DATE);
  EXPECT_EQ(c.operator_(), ::BETWEEN);
  EXPECT_EQ(c.value(), "lastyear");
  const auto& fonte = painel.datasource();
  EXPECT_EQ(fonte.name(), "orvantel");
  EXPECT_EQ(fonte.type(), ::datasource::DATASOURCE_TYPE_REST);
  EXPECT_EQ(fonte.url(), "/api/contas/report");
  EXPECT_EQ(fonte.rest_config().method(), ::datasource::HTTP_METHOD_POST);
  EXPECT_EQ(fonte.rest_config().headers().at("content-type"), "application/json");
  EXPECT_EQ(fonte.rest_config().body(), R"({"listContasRequest":{"filter":${filter}}})");
  EXPECT_EQ(fonte.rest_config().response_field(), "response.data");
  for (const auto& nome : {"contasSimples", "contasRecibo"}) {
    EXPECT_EQ(servico.porNome[nome].tipo(), ::report::REPORT);
    EXPECT_FALSE(servico.porNome[nome].autofilter());
  }
  // Without a report service the registration only logs.
  AddReports(nullptr);
  AddDashboards(nullptr);
}

// The statement's send type: its key, group, variables in order (then the
// catalogue's company four), both default texts and the preview sample;
// the short message ends its list with what was left out of it.
TEST(ExtratoDoCliente, SendTypeTemplatesAndPreview) {
  auto tipo = TipoDeEnvioRelatorioContas();
  ASSERT_TRUE(tipo.ok()) << tipo.status();
  msgtemplate::Catalogo catalogo;
  report::plan::Catalogo planos;
  ASSERT_TRUE(RegistraRelatorioCliente(&catalogo, planos, nullptr).ok());
  auto registrado = catalogo.LookupEventType(kEnvioRelatorioClienteContas);
  ASSERT_NE(registrado, nullptr);
  EXPECT_EQ(registrado->Name, "Relatório de contas do cliente");
  EXPECT_EQ(registrado->Category, "Financeiro");
  EXPECT_EQ(registrado->CategoryPriority, 7);
  const std::vector<std::string> descricoes = {"Nome do cliente",
                                               "Nome da sua empresa",
                                               "Período do relatório",
                                               "Contas com vencimento no período",
                                               "Contas quitadas",
                                               "Contas em aberto",
                                               "Contas em aberto já vencidas",
                                               "Valor total das contas",
                                               "Valor já pago",
                                               "Valor que falta pagar",
                                               "Lista das contas do período",
                                               "As 10 primeiras contas, para a mensagem curta",
                                               "Contas que ficaram fora da lista curta"};
  ASSERT_EQ(registrado->Variables.size(), descricoes.size() + 4);
  for (size_t i = 0; i < descricoes.size(); ++i) {
    EXPECT_EQ(registrado->Variables[i].description(), descricoes[i]) << i;
  }
  EXPECT_EQ(registrado->Variables[0].expression(), "{{ .ClienteNome }}");
  EXPECT_EQ(registrado->Variables[12].expression(), "{{ .Restantes }}");
  EXPECT_EQ(registrado->Variables[13].expression(), "{{ .EmpresaCnpj }}");
  EXPECT_TRUE(registrado->SupportsChannel(Channel::CHANNEL_EMAIL));
  EXPECT_TRUE(registrado->SupportsChannel(Channel::CHANNEL_WHATSAPP));
  auto modelo = [&](Channel canal) -> const tplpb::MessageTemplate& {
    for (const auto& m : registrado->Templates) {
      if (m->channel() == canal) return *m;
    }
    static const tplpb::MessageTemplate kNenhum;
    return kNenhum;
  };
  EXPECT_EQ(modelo(Channel::CHANNEL_EMAIL).subject(),
            "Suas contas em {{ .Periodo }} · {{ .Empresa }}");
  // A second registration keeps the first.
  ASSERT_TRUE(RegistraRelatorioCliente(&catalogo, planos, nullptr).ok());

  // The preview over the sample.
  auto amostra = registrado->SampleData(Background());
  ASSERT_TRUE(amostra.ok()) << amostra.status();
  auto email = msgtemplate::RenderRecord(&modelo(Channel::CHANNEL_EMAIL), *amostra);
  ASSERT_TRUE(email.ok()) << email.status();
  EXPECT_EQ(email->assunto, "Suas contas em setembro de 2026 · EMPRESA EXEMPLO");
  for (const char* texto : {"CLIENTE EXEMPLO LTDA", "MENSALIDADE SETEMBRO", "PEDIDO 1051",
                            "Quitada em 09/09/2026", "2/3", "R$ 770,00", "R$ 350,00",
                            "1 (1 vencidas)", "Suas contas", "Descrição", "Situação"}) {
    EXPECT_NE(email->conteudo.find(texto), std::string::npos) << texto;
  }
  auto whatsapp = msgtemplate::RenderRecord(&modelo(Channel::CHANNEL_WHATSAPP), *amostra);
  ASSERT_TRUE(whatsapp.ok()) << whatsapp.status();
  EXPECT_EQ(whatsapp->conteudo.rfind("*Suas contas em setembro de 2026 · EMPRESA EXEMPLO*", 0), 0u)
      << whatsapp->conteudo;
  EXPECT_NE(whatsapp->conteudo.find("25/09/2026 · PEDIDO 1051 · R$ 350,00 (Vencida)"),
            std::string::npos)
      << whatsapp->conteudo;
  EXPECT_EQ(whatsapp->conteudo.find("e mais"), std::string::npos);

  // Twelve titles: ten in the short list, the other two counted after it;
  // the customer's name is shown as text in the e-mail.
  std::vector<Contas> titulos;
  for (int i = 1; i <= 12; ++i) {
    Contas t = Valida();
    t.set_descricao(absl::StrCat("PARCELA ", i));
    *t.mutable_vencimento() = ParaTimestamp(Local(2026, 9, i + 10));
    titulos.push_back(t);
  }
  auto dados = std::make_shared<const RelatorioContasData>(MontaRelatorioContas(
      "LOJA", "<b>ANA</b>", "setembro de 2026", titulos, Local(2026, 9, 1, 10)));
  const tpl::Value valor = tpl::ToValueOwned(*dados, dados);
  auto curta = msgtemplate::RenderRecord(&modelo(Channel::CHANNEL_WHATSAPP), valor);
  ASSERT_TRUE(curta.ok()) << curta.status();
  EXPECT_NE(curta->conteudo.find("PARCELA 10 ·"), std::string::npos) << curta->conteudo;
  EXPECT_EQ(curta->conteudo.find("PARCELA 11"), std::string::npos) << curta->conteudo;
  EXPECT_NE(curta->conteudo.find("... e mais 2 contas."), std::string::npos) << curta->conteudo;
  auto longa = msgtemplate::RenderRecord(&modelo(Channel::CHANNEL_EMAIL), valor);
  ASSERT_TRUE(longa.ok()) << longa.status();
  EXPECT_NE(longa->conteudo.find("PARCELA 12"), std::string::npos);
  EXPECT_NE(longa->conteudo.find("&lt;b&gt;ANA&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(longa->conteudo.find("<b>ANA</b>"), std::string::npos);
}

// A report needs a period or ids; it lists within its kind, marks titles
// without payments for the detailed layouts, and answers nothing for none.
TEST_P(TitulosPagamentos, TitulosRelatorios) {
  if (IsSkipped()) return;
  auto sem = Cria(*receber_, Valida());
  ASSERT_TRUE(sem.ok());
  auto com = Cria(*receber_, Valida());
  ASSERT_TRUE(com.ok());
  ASSERT_TRUE(Paga(*receber_, com->id(), "pix", 10).ok());
  ASSERT_TRUE(Paga(*receber_, com->id(), "pix", 20).ok());
  ASSERT_TRUE(Cria(*pagar_, Valida()).ok());
  auto relatorio =
      [&](ServicoContas& s, const std::string& tipo,
          std::function<void(::contas::ListContasRequest&)> f) -> absl::StatusOr<nlohmann::json> {
    ::contas::ReportRequest r;
    r.set_tipo_relatorio(tipo);
    f(*r.mutable_list_contas_request());
    auto out = s.Report(Org(), r);
    if (!out.ok()) return out.status();
    if (out->response().data().empty()) return nlohmann::json();
    return nlohmann::json::parse(out->response().data());
  };
  for (const auto& f : std::vector<std::function<void(::contas::ListContasRequest&)>>{
           [](auto&) {},
           [](auto& r) { *r.mutable_vencimento_gte() = ParaTimestamp(Utc(2030, 1, 1)); }}) {
    auto recusado = relatorio(*receber_, "contasSimples", f);
    EXPECT_EQ(recusado.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(recusado.status().message(),
              "Informe o período (data inicial e final) para gerar o relatório.");
  }
  auto periodo = [](::contas::ListContasRequest& r) {
    *r.mutable_vencimento_gte() = ParaTimestamp(Utc(2030, 3, 1));
    *r.mutable_vencimento_lte() = ParaTimestamp(Utc(2030, 3, 31));
  };
  auto detalhado = relatorio(*receber_, "contasDetalhada", periodo);
  ASSERT_TRUE(detalhado.ok()) << detalhado.status();
  EXPECT_EQ((*detalhado)["dadosRelatorio"]["titulo"],
            "Relatorio de Contas (Receber) Lista Detalhada");
  ASSERT_EQ((*detalhado)["data"].size(), 2u);
  for (const auto& t : (*detalhado)["data"]) {
    if (t["id"] == sem->id()) {
      ASSERT_EQ(t["pagamentos"].size(), 1u);
      EXPECT_EQ(t["pagamentos"][0]["id"], "ignorar");
    } else {
      EXPECT_EQ(t["pagamentos"].size(), 2u);
    }
  }
  // By ids alone, in the other kind, and for a period without titles.
  auto por_ids = relatorio(*pagar_, "contasPorMoeda", [&](auto& r) { r.add_ids(com->id()); });
  ASSERT_TRUE(por_ids.ok()) << por_ids.status();
  EXPECT_TRUE(por_ids->is_null()) << por_ids->dump();
  auto pagar = relatorio(*pagar_, "contasPorMoeda", periodo);
  ASSERT_TRUE(pagar.ok()) << pagar.status();
  EXPECT_EQ((*pagar)["dadosRelatorio"]["titulo"], "Relatorio de Contas (Pagar) Agrupado por Moeda");
  EXPECT_EQ((*pagar)["data"].size(), 1u);
  auto simples = relatorio(*receber_, "contasPorPessoa", [&](auto& r) { r.add_ids(sem->id()); });
  ASSERT_TRUE(simples.ok()) << simples.status();
  ASSERT_EQ((*simples)["data"].size(), 1u);
  EXPECT_FALSE((*simples)["data"][0].contains("pagamentos"));
}

// The filter text names what it filters by as the registries call it now,
// one read each; a registry that fails fails the report with its error.
TEST_P(TitulosPagamentos, TitulosRelatoriosNomesDosCadastros) {
  if (IsSkipped()) return;
  ::person::Person maria;
  maria.set_id(kPessoa);
  maria.set_name("MARIA DA SILVA SOUZA");
  pessoas_[kPessoa] = maria;
  ::person::Person jose;
  jose.set_id("2pessoa0000000000000000009");
  jose.set_name("JOSE REFERENCIADO");
  pessoas_[jose.id()] = jose;
  cadastros_["plano/pc1"] = "ALUGUEIS E LOCACOES";
  cadastros_["centro/cc1"] = "LOJA CENTRO";
  Contas t = Valida();
  // The names stored on the title are older than the registries'.
  t.set_pessoa_nome("MARIA");
  t.set_pessoa_referencia_id(jose.id());
  t.set_pessoa_referencia_nome("JOSE");
  t.set_plano_conta_id("pc1");
  t.set_plano_conta_nome("ALUGUEIS");
  t.set_centro_custo_id("cc1");
  t.set_centro_custo_nome("CENTRO");
  ASSERT_TRUE(Cria(*receber_, t).ok());
  auto relatorio = [&](std::function<void(::contas::ListContasRequest&)> f) {
    ::contas::ReportRequest r;
    r.set_tipo_relatorio("contasPorPessoa");
    auto* l = r.mutable_list_contas_request();
    *l->mutable_vencimento_gte() = ParaTimestamp(Utc(2030, 3, 1));
    *l->mutable_vencimento_lte() = ParaTimestamp(Utc(2030, 3, 31));
    f(*l);
    return receber_->Report(Org(), r);
  };
  auto todos = relatorio([&](auto& l) {
    l.set_pessoa_id(kPessoa);
    l.set_pessoa_referencia_id(jose.id());
    l.set_plano_conta_id("pc1");
    l.set_centro_custo_id("cc1");
  });
  ASSERT_TRUE(todos.ok()) << todos.status();
  const auto doc = nlohmann::json::parse(todos->response().data());
  EXPECT_EQ(doc["dadosRelatorio"]["criterio"],
            "Pessoa: MARIA DA SILVA SOUZA,  Pessoa Referenciada: JOSE REFERENCIADO, Plano Conta: "
            "ALUGUEIS E LOCACOES, Centro Custo: LOJA CENTRO, Vencimento de 01/03/2030, Vencimento "
            "até 31/03/2030");
  // The title is listed, but a registry no longer knows its item.
  for (const auto& [chave, mensagem] : std::vector<std::pair<std::string, std::string>>{
           {"plano/pc1", "Plano de contas não encontrado"},
           {"centro/cc1", "Centro de custo não encontrado"}}) {
    const std::string nome = cadastros_[chave];
    cadastros_.erase(chave);
    auto recusado = relatorio([&](auto& l) {
      l.set_plano_conta_id("pc1");
      l.set_centro_custo_id("cc1");
    });
    cadastros_[chave] = nome;
    EXPECT_EQ(recusado.status().code(), absl::StatusCode::kNotFound) << recusado.status();
    EXPECT_EQ(recusado.status().message(), mensagem);
  }
  pessoas_.erase(jose.id());
  auto sem_pessoa = relatorio([&](auto& l) { l.set_pessoa_referencia_id(jose.id()); });
  EXPECT_EQ(sem_pessoa.status().code(), absl::StatusCode::kNotFound) << sem_pessoa.status();
}

// The combined instance reports both kinds together, takes its kind word
// from the filter's first condition on "tipo", and creates no title.
TEST_P(TitulosPagamentos, TitulosRelatoriosDasDuasEspecies) {
  if (IsSkipped()) return;
  auto ambas = Servico(::contas::TIPO_UNSPECIFIED);
  ASSERT_NE(ambas, nullptr);
  EXPECT_EQ(ambas->TipoTexto(), "");
  auto criada = Cria(*ambas, Valida());
  EXPECT_EQ(criada.status().code(), absl::StatusCode::kFailedPrecondition) << criada.status();
  EXPECT_EQ(criada.status().message(), kSemTipoDeConta);
  ASSERT_TRUE(Cria(*receber_, Valida()).ok());
  ASSERT_TRUE(Cria(*pagar_, Valida()).ok());
  ASSERT_TRUE(Cria(*pagar_, Valida()).ok());
  struct Caso {
    std::vector<std::pair<std::string, std::string>> condicoes;  // field, value
    std::string titulo;
    size_t titulos;
  };
  for (const auto& c :
       std::vector<Caso>{{{}, "Relatorio de Contas (Pagar) Lista Simples", 3},
                         {{{"tipo", "rec"}}, "Relatorio de Contas (Receber) Lista Simples", 1},
                         {{{"tipo", "pag"}}, "Relatorio de Contas (Pagar) Lista Simples", 2},
                         {{{"situacao", "PENDENTE"}, {"tipo", "rec"}, {"tipo", "pag"}},
                          "Relatorio de Contas (Receber) Lista Simples",
                          0}}) {
    ::contas::ReportRequest r;
    r.set_tipo_relatorio("contasSimples");
    auto* f = r.mutable_list_contas_request()->mutable_filter();
    filter::Builder(f)
        .Gte("vencimento", ParaTimestamp(Utc(2030, 3, 1)))
        .Lte("vencimento", ParaTimestamp(Utc(2030, 3, 31, 23)));
    for (const auto& [campo, valor] : c.condicoes) filter::Builder(f).Eq(campo, valor);
    auto out = ambas->Report(Org(), r);
    ASSERT_TRUE(out.ok()) << out.status();
    if (c.titulos == 0) {
      EXPECT_TRUE(out->response().data().empty());
      continue;
    }
    const auto doc = nlohmann::json::parse(out->response().data());
    EXPECT_EQ(doc["dadosRelatorio"]["titulo"], c.titulo);
    EXPECT_EQ(doc["data"].size(), c.titulos);
  }
}

// Bank slips: the refusals in their order, the payer from the registry,
// the link and due date stored, the bank's late charges on a new slip of a
// title not overdue only.
TEST_P(TitulosPagamentos, TitulosCobranca) {
  if (IsSkipped()) return;
  auto gera = [&](const std::string& id, const std::string& forma = "") {
    ::contas::GeraBoletoRequest r;
    r.set_id(id);
    r.set_forma_pagamento_id(forma);
    return receber_->GeraBoleto(Org(), r);
  };
  auto a_receber = Cria(*receber_, Valida());
  ASSERT_TRUE(a_receber.ok());
  auto a_pagar = Cria(*pagar_, Valida());
  ASSERT_TRUE(a_pagar.ok());
  // A title of before people were required, stored as it was.
  Contas sem_pessoa = Valida();
  sem_pessoa.clear_pessoa_id();
  sem_pessoa.set_id(str::Uuid());
  sem_pessoa.set_tipo(kTipoReceber);
  ASSERT_TRUE(store_->Create(Org(), sem_pessoa).ok());
  const Contas* anonima = &sem_pessoa;
  auto boleto = [](const std::string& id, double juros) {
    ::PaymentMethod::PaymentMethod f;
    f.set_id(id);
    f.set_tipo_pagamento("BOLETO");
    f.mutable_integration()->set_id("banco-" + id);
    f.mutable_integration()->set_juros_mes_percentual(juros);
    f.mutable_integration()->set_multa_percentual(2);
    return f;
  };
  struct Recusa {
    std::string caso, id, forma;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  auto recusa = [&](const std::vector<Recusa>& casos) {
    for (const auto& c : casos) {
      SCOPED_TRACE(c.caso);
      auto r = gera(c.id, c.forma);
      EXPECT_EQ(r.status().code(), c.codigo) << r.status();
      EXPECT_EQ(r.status().message(), c.mensagem);
    }
  };
  recusa({{"sem conta", "", "", absl::StatusCode::kInvalidArgument, "Informe a conta"},
          {"conta a pagar", a_pagar->id(), "", absl::StatusCode::kFailedPrecondition,
           "Só é possível gerar boleto de conta a receber pendente"},
          {"sem pessoa", anonima->id(), "", absl::StatusCode::kFailedPrecondition,
           "A conta precisa de uma pessoa cadastrada para o boleto"},
          {"sem forma de boleto", a_receber->id(), "", absl::StatusCode::kFailedPrecondition,
           "Cadastre uma forma de pagamento do tipo boleto com integração bancária"}});
  formas_->formas["boleto1"] = boleto("boleto1", 1.5);
  formas_->formas["boleto2"] = boleto("boleto2", 3);
  recusa({{"duas formas", a_receber->id(), "", absl::StatusCode::kInvalidArgument,
           "Há mais de uma forma de pagamento de boleto com integração: informe qual usar"},
          {"forma que não é boleto", a_receber->id(), "pix", absl::StatusCode::kInvalidArgument,
           "A forma de pagamento informada não é boleto com integração bancária"},
          {"pessoa fora do cadastro", a_receber->id(), "boleto1",
           absl::StatusCode::kFailedPrecondition,
           "A pessoa da conta não foi encontrada no cadastro"}});
  EXPECT_TRUE(boletos_.empty());

  ::person::Person p;
  p.set_id(kPessoa);
  p.set_name("MARIA DA SILVA");
  p.set_cpf_cnpj("12345678909");
  auto* e = p.add_address();
  e->set_zip_code("60000000");
  e->set_city("FORTALEZA");
  e->set_state("CE");
  p.add_contacts()->set_phone("85999990000");
  p.add_contacts()->set_email("maria@exemplo.com.br");
  pessoas_[kPessoa] = p;
  auto gerado = gera(a_receber->id(), "boleto1");
  ASSERT_TRUE(gerado.ok()) << gerado.status();
  EXPECT_EQ(gerado->contas().boleto_url(), "https://banco.exemplo.com.br/boleto/1");
  ASSERT_EQ(boletos_.size(), 1u);
  const auto& pagador = boletos_[0].person_data();
  EXPECT_EQ(pagador.nome(), "MARIA DA SILVA");
  EXPECT_EQ(pagador.endcep(), "60000000");
  EXPECT_EQ(pagador.telefone(), "85999990000");
  EXPECT_EQ(pagador.email(), "maria@exemplo.com.br");
  EXPECT_EQ(boletos_[0].origin_id(), a_receber->id());
  EXPECT_EQ(boletos_[0].payment_method_id(), "boleto1");
  Contas lida = Lida(*receber_, a_receber->id());
  EXPECT_EQ(lida.boleto_url(), "https://banco.exemplo.com.br/boleto/1");
  EXPECT_EQ(Dia(lida.boleto_vencimento()), "2030-04-10");
  EXPECT_DOUBLE_EQ(lida.juros_mes_percentual(), 1.5);
  EXPECT_DOUBLE_EQ(lida.multa_percentual(), 2);
  EXPECT_EQ(lida.descricao(), a_receber->descricao());

  // The late charges of a new slip: not for a title already overdue.
  Contas vencida;
  vencida.set_juros_mes_percentual(0);
  *vencida.mutable_vencimento() = ParaTimestamp(absl::Now() - absl::Hours(24 * 3));
  EXPECT_FALSE(CompletaEncargosDoBoleto(vencida, boleto("b", 1.5), absl::Now()));
  Contas em_dia;
  em_dia.set_juros_mes_percentual(4);
  *em_dia.mutable_vencimento() = ParaTimestamp(absl::Now() + absl::Hours(24 * 3));
  EXPECT_TRUE(CompletaEncargosDoBoleto(em_dia, boleto("b", 1.5), absl::Now()));
  EXPECT_DOUBLE_EQ(em_dia.juros_mes_percentual(), 4);
  EXPECT_DOUBLE_EQ(em_dia.multa_percentual(), 2);
  EXPECT_FALSE(CompletaEncargosDoBoleto(em_dia, boleto("b", 1.5), absl::Now()));
  formas_->formas.erase("boleto1");
  formas_->formas.erase("boleto2");
}

// Charge documents of titles and the payment links sent for them.
TEST_P(TitulosPagamentos, DocumentosDeCobrancaELinks) {
  if (IsSkipped()) return;
  struct Numero {
    std::string texto;
    int32_t numero;
  };
  for (const auto& n :
       std::vector<Numero>{{" 0042 ", 42}, {"12a", 0}, {"-5", 0}, {"", 0}, {"99999999999", 0}}) {
    EXPECT_EQ(NumeroCobranca(n.texto), n.numero) << n.texto;
  }
  Contas t = Valida();
  t.set_id("2conta00000000000000000001");
  t.set_num_documento(" 0042 ");
  t.set_dias_atraso(10);
  t.set_valor_juros(1.5);
  t.set_valor_multa(2.25);
  auto doc = receber_->DocumentoCobranca(Org(), t);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->tipo(), "contareceber");
  EXPECT_EQ(doc->situacao(), "PENDENTE");
  EXPECT_EQ(doc->numero(), 42);
  EXPECT_EQ(doc->servicos_size(), 2);
  EXPECT_DOUBLE_EQ(doc->valortotal(), 103.75);
  EXPECT_TRUE(doc->has_previsaoentrega());
  EXPECT_EQ(doc->transactions_online().checkout_url(),
            "https://app.exemplo.com.br/orgA/checkout/2conta00000000000000000001");
  struct Situacao {
    std::string titulo, documento;
  };
  for (const auto& c : std::vector<Situacao>{
           {kQuitado, "FECHADO"}, {kCancelado, "CANCELADO"}, {"OUTRA", "PENDENTE"}}) {
    Contas x = t;
    x.set_situacao(c.titulo);
    x.set_valor_juros(0);
    x.set_valor_multa(0);
    x.clear_vencimento();
    *x.mutable_data_hora_quitacao() = ParaTimestamp(Utc(2030, 3, 1));
    auto d = receber_->DocumentoCobranca(Org(), x);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->situacao(), c.documento);
    EXPECT_EQ(d->servicos_size(), 1);
    EXPECT_FALSE(d->has_previsaoentrega());
    EXPECT_EQ(d->has_datahorafechamento(), c.titulo == kQuitado);
  }
  EXPECT_FALSE(receber_->DocumentoCobranca(Org(), Contas()).has_value());

  // Sending: the refusals before the sales documents are reached.
  auto pendente = Cria(*receber_, Valida());
  ASSERT_TRUE(pendente.ok());
  auto a_pagar = Cria(*pagar_, Valida());
  ASSERT_TRUE(a_pagar.ok());
  auto envia = [&](ServicoContas& s, const std::vector<std::string>& ids) {
    ::contas::SendPaymentLinkRequest r;
    for (const auto& id : ids) r.add_ids(id);
    auto* d = r.add_destinatarios();
    d->set_conta_id(pendente->id());
    d->set_nome("JOANA");
    d->set_telefone("85988887777");
    r.set_channel("whatsapp");
    return s.SendPaymentLink(Org(), r);
  };
  EXPECT_EQ(envia(*receber_, {}).status().message(),
            "Informe pelo menos uma conta para enviar a cobrança");
  EXPECT_EQ(envia(*receber_, {a_pagar->id()}).status().message(),
            "Nenhuma conta pendente com link de pagamento para enviar");
  EXPECT_EQ(envia(*receber_, {pendente->id()}).status().code(), absl::StatusCode::kUnimplemented);
  sem_frontend_ = true;
  EXPECT_EQ(envia(*Servico(::contas::TIPO_RECEBER), {pendente->id()}).status().message(),
            "Nenhuma conta pendente com link de pagamento para enviar");
  sem_frontend_ = false;
  std::vector<::pedido::Pedido> enviados;
  envia_ = [&](const Context&, const std::vector<::pedido::Pedido>& docs,
               const ::contas::SendPaymentLinkRequest& r)
      -> absl::StatusOr<std::vector<::contas::WhatsappWebEnvio>> {
    enviados = docs;
    EXPECT_EQ(r.channel(), "whatsapp");
    ::contas::WhatsappWebEnvio w;
    w.set_numero(docs.front().pessoa().telefone());
    w.set_mensagem("Sua conta");
    return std::vector<::contas::WhatsappWebEnvio>{w};
  };
  auto enviado = envia(*Servico(::contas::TIPO_RECEBER), {pendente->id(), a_pagar->id()});
  ASSERT_TRUE(enviado.ok()) << enviado.status();
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_EQ(enviados[0].pessoa().nome(), "JOANA");
  EXPECT_EQ(enviado->contaslist_size(), 1);
  ASSERT_EQ(enviado->whatsapp_web_size(), 1);
  EXPECT_EQ(enviado->whatsapp_web(0).numero(), "85988887777");
  envia_ = nullptr;
}

// The duplicata of the titles found, a debtor without address included,
// with a layout that is JSON and carries the acceptance text.
TEST_P(TitulosPagamentos, TitulosDuplicata) {
  if (IsSkipped()) return;
  Contas t = Valida();
  t.set_num_documento("321");
  auto criada = Cria(*receber_, t);
  ASSERT_TRUE(criada.ok());
  ::person::Person p;
  p.set_id(kPessoa);
  p.set_ident("2002001");
  pessoas_[kPessoa] = p;
  ::contas::DuplicataRequest r;
  EXPECT_EQ(receber_->Duplicata(Org(), r).status().message(),
            "nenhuma conta selecionada para impressão de duplicata");
  r.add_ids(criada->id());
  r.add_ids("2conta00000000000000000404");
  auto d = receber_->Duplicata(Org(), r);
  ASSERT_TRUE(d.ok()) << d.status();
  const auto doc = nlohmann::json::parse(d->response().data());
  ASSERT_EQ(doc["duplicatas"].size(), 1u);
  const auto& item = doc["duplicatas"][0];
  EXPECT_EQ(item["num_fatura"], "321");
  EXPECT_EQ(item["num_duplicata"], "321");
  EXPECT_EQ(item["sacado_rg_ie"], "2002001");
  EXPECT_EQ(item["sacado_endereco"], "");
  EXPECT_EQ(item["vencimento"], "10/03/2030");
  EXPECT_FALSE(item["valor_extenso"].get<std::string>().empty());
  const auto layout = nlohmann::json::parse(d->response().template_());
  EXPECT_EQ(layout["ReportName"], "contasDuplicata");
  EXPECT_NE(d->response().template_().find("Reconheço(emos) a exatidão desta duplicata"),
            std::string::npos);
}

// The statement's report plan: only customers with receivables due in the
// period that are not cancelled, and their statement from the store.
TEST_P(TitulosPagamentos, ExtratoDoClienteNoPlano) {
  if (IsSkipped()) return;
  report::plan::Catalogo planos;
  msgtemplate::Catalogo envios;
  ASSERT_TRUE(RegistraRelatorioCliente(&envios, planos, store_, consultas_).ok());
  EXPECT_NE(envios.LookupEventType(kEnvioRelatorioClienteContas), nullptr);
  auto plano = planos.Get(kPlanoContasDoCliente);
  ASSERT_TRUE(plano.has_value());
  EXPECT_EQ(plano->evento, kEnvioRelatorioClienteContas);
  auto titulo = [&](ServicoContas& s, const std::string& pessoa, absl::Time vencimento) {
    Contas t = Valida();
    t.set_pessoa_id(pessoa);
    *t.mutable_vencimento() = ParaTimestamp(vencimento);
    auto c = Cria(s, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? c->id() : std::string();
  };
  const std::string outra_pessoa = "2pessoa0000000000000000002";
  const std::string fornecedor = "2pessoa0000000000000000003";
  titulo(*receber_, kPessoa, Utc(2030, 3, 10));
  titulo(*receber_, kPessoa, Utc(2030, 3, 20));
  titulo(*receber_, kPessoa, Utc(2030, 5, 20));
  titulo(*pagar_, fornecedor, Utc(2030, 3, 10));
  const std::string cancelada = titulo(*receber_, outra_pessoa, Utc(2030, 3, 10));
  ::contas::UpdateContasRequest u;
  auto lida = receber_->server().Get(Org(), [&] {
    ::contas::GetContasRequest g;
    g.set_id(cancelada);
    return g;
  }());
  ASSERT_TRUE(lida.ok());
  Contas c = lida->contas();
  c.set_situacao(kCancelado);
  ASSERT_TRUE(store_->Update(Org(), c, {}).ok());

  report::plan::Periodo marco{Utc(2030, 3, 1, 0), Utc(2030, 3, 31, 23), "2030-03", "março de 2030"};
  auto candidatos = plano->candidatos(Org(), marco);
  ASSERT_TRUE(candidatos.ok()) << candidatos.status();
  EXPECT_EQ(*candidatos, std::vector<std::string>{kPessoa});
  ::person::Person cliente;
  cliente.set_id(kPessoa);
  cliente.set_name("MARIA DA SILVA");
  auto dados = plano->dados(Org(), cliente, marco);
  ASSERT_TRUE(dados.ok()) << dados.status();
  const auto extrato = std::any_cast<RelatorioContasData>(*dados);
  EXPECT_EQ(extrato.Total, 2);
  EXPECT_EQ(extrato.ClienteNome, "MARIA DA SILVA");
  EXPECT_EQ(extrato.Periodo, "março de 2030");
  EXPECT_EQ(extrato.Contas[0].Vencimento, "10/03/2030");
  cliente.set_id(fornecedor);
  auto nada = plano->dados(Org(), cliente, marco);
  ASSERT_TRUE(nada.ok());
  EXPECT_FALSE(nada->has_value());
  EXPECT_FALSE(plano->candidatos(Background(), marco).ok());
}

// ---- cancellation, invoices and operations on many titles ---------------

::contas::CancelarRequest PedidoDeCancelamento(const std::string& id, const std::string& origem,
                                               const std::string& origem_id,
                                               const std::string& motivo) {
  ::contas::CancelarRequest r;
  r.set_id(id);
  r.set_origem(origem);
  r.set_origem_id(origem_id);
  r.set_motivo(motivo);
  return r;
}

// The postings of one payment.
size_t PostagensDe(CaixaGravado& caixa, const std::string& pagamento) {
  size_t n = 0;
  for (const auto& m : caixa.Movimentos()) n += m.source_id() == pagamento;
  return n;
}

TEST_P(TitulosPagamentos, TitulosCancelamento) {
  if (IsSkipped()) return;
  auto nova = [&](const std::string& parcela, const std::string& origem) {
    Contas t = Valida();
    t.set_num_documento("31");
    t.set_origem(origem);
    t.set_origem_id("pedido-1");
    t.set_parcela(parcela);
    auto c = Cria(*receber_, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : Contas();
  };
  const Contas primeira = nova("1/2", "PEDIDO"), segunda = nova("2/2", "PEDIDO");
  const Contas outra = nova("1/1", "OS");
  auto paga = Paga(*receber_, primeira.id(), "pix", 40);
  ASSERT_TRUE(paga.ok()) << paga.status();
  const std::string pg = paga->pagamento().id();
  auto conta_pagar = Cria(*pagar_, Valida());
  ASSERT_TRUE(conta_pagar.ok());

  struct Recusa {
    std::string caso;
    ::contas::CancelarRequest req;
    absl::StatusCode codigo;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"sem filtro", PedidoDeCancelamento("", "", "", "desistiu"),
       absl::StatusCode::kInvalidArgument, "Nenhum filtro informado"},
      {"sem motivo", PedidoDeCancelamento(primeira.id(), "", "", "  "),
       absl::StatusCode::kInvalidArgument, kSemMotivoDeCancelamento},
      {"nada achado", PedidoDeCancelamento("", "", "pedido-9", "desistiu"),
       absl::StatusCode::kNotFound, "Registro não encontrado"},
      {"de outra espécie", PedidoDeCancelamento(conta_pagar->id(), "", "", "desistiu"),
       absl::StatusCode::kNotFound, "Registro não encontrado"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    auto out = receber_->Cancelar(Org(), r.req);
    EXPECT_EQ(out.status().code(), r.codigo) << out.status();
    EXPECT_TRUE(absl::StrContains(out.status().message(), r.mensagem)) << out.status();
  }
  EXPECT_EQ(Lida(*receber_, primeira.id()).situacao(), kPendente);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(pg), 40);

  // By origin and origin id: both instalments of the sale, not the other
  // origin's; the paid one's posting reversed, its payment kept in store
  // and hidden when read.
  auto r =
      receber_->Cancelar(Org(), PedidoDeCancelamento("", "PEDIDO", "pedido-1", "cliente desistiu"));
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->contas().situacao(), kCancelado);
  EXPECT_TRUE(r->contas().id() == primeira.id() || r->contas().id() == segunda.id());
  for (const Contas& t : {primeira, segunda}) {
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kCancelado);
    EXPECT_EQ(lida.motivo_cancelamento(), "cliente desistiu");
    EXPECT_EQ(lida.cancelamento_pessoa(), "ANA LIMA");
    EXPECT_EQ(lida.cancelamento_pessoa_id(), "2usuario000000000000000001");
    EXPECT_TRUE(lida.has_cancelamento_data_hora());
    EXPECT_EQ(lida.pagamentos_size(), 0);
    EXPECT_DOUBLE_EQ(lida.total_pago(), 0);
  }
  EXPECT_EQ(Lida(*receber_, outra.id()).situacao(), kPendente);
  auto gravada = store_->Get(Org(), primeira.id());
  ASSERT_TRUE(gravada.ok());
  EXPECT_EQ(static_cast<const Contas&>(**gravada).pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(pg), 0);
  EXPECT_EQ(PostagensDe(*caixa_, pg), 2u);

  // Again: a cancelled title keeps its reason and is reversed once.
  ASSERT_TRUE(
      receber_->Cancelar(Org(), PedidoDeCancelamento(primeira.id(), "", "", "de novo")).ok());
  EXPECT_EQ(Lida(*receber_, primeira.id()).motivo_cancelamento(), "cliente desistiu");
  EXPECT_EQ(PostagensDe(*caixa_, pg), 2u);

  // An update to "CANCELADO" is the cancellation, with the update's reason;
  // a paid title is not cancelled by hand and keeps its posting.
  auto paga_outra = Paga(*receber_, outra.id(), "pix", 10);
  ASSERT_TRUE(paga_outra.ok()) << paga_outra.status();
  auto cancela_por_update = [&](const std::string& id, const std::string& motivo) {
    ::contas::UpdateContasRequest u;
    u.set_id(id);
    *u.mutable_contas() = Lida(*receber_, id);
    u.mutable_contas()->set_situacao(kCancelado);
    u.mutable_contas()->set_motivo_cancelamento(motivo);
    return receber_->server().Update(Org(), u);
  };
  auto paga_recusada = cancela_por_update(outra.id(), "lancado em dobro");
  EXPECT_EQ(paga_recusada.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(absl::StrContains(paga_recusada.status().message(), "já houve pagamento"))
      << paga_recusada.status();
  EXPECT_EQ(Lida(*receber_, outra.id()).situacao(), kPendente);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(paga_outra->pagamento().id()), 10);
  auto aberta = Cria(*receber_, Valida());
  ASSERT_TRUE(aberta.ok());
  EXPECT_TRUE(absl::StrContains(cancela_por_update(aberta->id(), "").status().message(),
                                kSemMotivoDeCancelamento));
  auto mudada = cancela_por_update(aberta->id(), "lançado em dobro");
  ASSERT_TRUE(mudada.ok()) << mudada.status();
  EXPECT_EQ(mudada->contas().situacao(), kCancelado);
  const Contas aberta_lida = Lida(*receber_, aberta->id());
  EXPECT_EQ(aberta_lida.situacao(), kCancelado);
  EXPECT_EQ(aberta_lida.motivo_cancelamento(), "LANCADO EM DOBRO");
  EXPECT_EQ(aberta_lida.cancelamento_pessoa(), "ANA LIMA");

  // Cancellations of one paid title at once reverse it once.
  Contas quarta = Valida();
  auto criada = Cria(*receber_, quarta);
  ASSERT_TRUE(criada.ok());
  auto paga_quarta = Paga(*receber_, criada->id(), "pix", 25);
  ASSERT_TRUE(paga_quarta.ok());
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      EXPECT_TRUE(
          receber_->Cancelar(Org(), PedidoDeCancelamento(criada->id(), "", "", "duplicada")).ok());
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(PostagensDe(*caixa_, paga_quarta->pagamento().id()), 2u);
  EXPECT_DOUBLE_EQ(caixa_->Liquido(paga_quarta->pagamento().id()), 0);
}

TEST_P(TitulosPagamentos, TitulosFatura) {
  if (IsSkipped()) return;
  auto nova = [&](double valor, const std::string& pessoa = kPessoa) {
    Contas t = Valida();
    t.set_valor(valor);
    t.set_pessoa_id(pessoa);
    auto c = Cria(*receber_, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : Contas();
  };
  const Contas a = nova(10.10), b = nova(20.20), c = nova(30.30);
  const Contas de_outro = nova(5, "2pessoa0000000000000000002");
  const Contas paga = nova(50);
  ASSERT_TRUE(Paga(*receber_, paga.id(), "pix", 5).ok());
  const absl::Time vencimento = Utc(2030, 5, 10);
  auto fatura = [&](std::vector<std::string> ids, std::optional<absl::Time> venc,
                    const std::string& descricao = "") {
    ::contas::FaturaRequest r;
    for (auto& id : ids) r.add_ids(id);
    if (venc) *r.mutable_vencimento() = ParaTimestamp(*venc);
    r.set_descricao(descricao);
    return receber_->Fatura(Org(), r);
  };
  struct Recusa {
    std::string caso;
    std::vector<std::string> ids;
    std::optional<absl::Time> vencimento;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"nenhum título", {}, vencimento, "Informe os títulos da fatura"},
      {"só ids vazios", {"", ""}, vencimento, "Informe os títulos da fatura"},
      {"sem vencimento", {a.id()}, std::nullopt, "Informe o vencimento da fatura"},
      {"vencimento na época", {a.id()}, absl::UnixEpoch(), "Informe o vencimento da fatura"},
      {"título que não existe",
       {a.id(), "2naoexiste0000000000000001"},
       vencimento,
       "Título 2naoexiste0000000000000001 não encontrado"},
      {"um com pagamento",
       {a.id(), b.id(), paga.id()},
       vencimento,
       absl::StrFormat("O título Nº %d já tem pagamento", paga.numero())},
      {"de outro cliente",
       {a.id(), de_outro.id()},
       vencimento,
       "é de outro cliente: a fatura é de um cliente só"},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    auto out = fatura(r.ids, r.vencimento);
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInvalidArgument) << out.status();
    EXPECT_TRUE(absl::StrContains(out.status().message(), r.mensagem)) << out.status();
  }
  EXPECT_EQ(pagar_->Fatura(Org(), ::contas::FaturaRequest()).status().code(),
            absl::StatusCode::kFailedPrecondition);

  // The gathered titles cannot be stored: the invoice is undone.
  const size_t antes = Lista(*receber_).size();
  store_->falhaAoGravar = true;
  EXPECT_FALSE(fatura({a.id(), b.id(), c.id()}, vencimento).ok());
  store_->falhaAoGravar = false;
  EXPECT_EQ(Lista(*receber_).size(), antes);
  for (const Contas& t : {a, b, c}) EXPECT_EQ(Lida(*receber_, t.id()).situacao(), kPendente);

  auto feita = fatura({a.id(), b.id(), a.id(), "", c.id()}, vencimento, "   ");
  ASSERT_TRUE(feita.ok()) << feita.status();
  const Contas f = feita->contas();
  EXPECT_DOUBLE_EQ(f.valor(), 60.60);
  EXPECT_EQ(f.origem(), kOrigemFatura);
  EXPECT_EQ(f.descricao(), "FATURA");
  EXPECT_EQ(f.situacao(), kPendente);
  EXPECT_EQ(f.pessoa_id(), kPessoa);
  EXPECT_EQ(Dia(f.vencimento()), "2030-05-10");
  for (const Contas& t : {a, b, c}) {
    EXPECT_TRUE(absl::StrContains(f.obs(), absl::StrCat(t.numero()))) << f.obs();
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kCancelado);
    EXPECT_EQ(lida.fatura_id(), f.id());
    EXPECT_EQ(lida.motivo_cancelamento(), absl::StrFormat("FATURADO NA FATURA Nº %d", f.numero()));
  }
  auto de_novo = fatura({f.id()}, vencimento);
  EXPECT_TRUE(absl::StrContains(de_novo.status().message(),
                                absl::StrFormat("O título Nº %d já é uma fatura", f.numero())))
      << de_novo.status();

  // A gathered title alone waits for its invoice; cancelling the invoice
  // gives its titles back, to be invoiced anew.
  auto sozinho = receber_->Cancelar(Org(), PedidoDeCancelamento(a.id(), "", "", "erro"));
  EXPECT_EQ(sozinho.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(
      sozinho.status().message(),
      absl::StrFormat("O título Nº %d está na fatura Nº %d (pendente). Cancele a fatura antes.",
                      a.numero(), f.numero()));
  ASSERT_TRUE(receber_->Cancelar(Org(), PedidoDeCancelamento(f.id(), "", "", "refazer")).ok());
  for (const Contas& t : {a, b, c}) {
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kPendente);
    EXPECT_TRUE(lida.fatura_id().empty());
    EXPECT_TRUE(lida.motivo_cancelamento().empty());
    EXPECT_TRUE(lida.cancelamento_pessoa().empty());
  }
  auto outra = fatura({a.id(), b.id()}, vencimento, "Fatura de maio");
  ASSERT_TRUE(outra.ok()) << outra.status();
  EXPECT_DOUBLE_EQ(outra->contas().valor(), 30.30);
  ASSERT_TRUE(Paga(*receber_, outra->contas().id(), "pix", 30.30).ok());
  auto quitada = receber_->Cancelar(Org(), PedidoDeCancelamento(b.id(), "", "", "erro"));
  EXPECT_TRUE(absl::StrContains(quitada.status().message(), "(quitado)")) << quitada.status();
}

TEST_P(TitulosPagamentos, TitulosEmConjunto) {
  if (IsSkipped()) return;
  auto nova = [&](const std::string& documento, double valor = 100,
                  const std::string& pessoa = kPessoa, absl::Time venc = Utc(2030, 3, 10)) {
    Contas t = Valida();
    t.set_num_documento(documento);
    t.set_valor(valor);
    t.set_pessoa_id(pessoa);
    *t.mutable_vencimento() = ParaTimestamp(venc);
    auto c = Cria(*receber_, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : Contas();
  };
  auto liquido_de = [&](const std::string& id) {
    double soma = 0;
    for (const auto& m : caixa_->Movimentos()) {
      if (absl::StrContains(m.descricao(), absl::StrCat("Nº ", id)))
        soma += m.operacao() == "c" ? m.valor() : -m.valor();
    }
    return soma;
  };
  auto conjunto = [&](const std::vector<Contas>& titulos) {
    ::contas::FaturamentoConjuntoRequest r;
    for (const auto& t : titulos) r.add_ids(t.id());
    r.set_forma_pagamento_id("pix");
    r.set_forma_pagamento_nome("PIX");
    r.set_caixa_id("CX1");
    r.set_caixa_nome("CAIXA 1");
    return receber_->FaturamentoConjunto(Org(), r);
  };
  EXPECT_TRUE(absl::StrContains(conjunto({}).status().message(),
                                "Nenhuma conta selecionada para faturamento."));
  Contas fantasma;
  fantasma.set_id("2naoexiste0000000000000001");
  EXPECT_TRUE(absl::StrContains(conjunto({fantasma}).status().message(),
                                "Nenhuma conta encontrada para faturamento."));

  // One title's posting fails: every title is as it was, every register
  // nets 0.
  const Contas x = nova("41"), y = nova("42"), z = nova("43"), w = nova("44");
  ASSERT_TRUE(receber_->Cancelar(Org(), PedidoDeCancelamento(w.id(), "", "", "erro")).ok());
  ASSERT_TRUE(Paga(*receber_, z.id(), "dinheiro", 30).ok());
  caixa_->recusa = [](const ::movimentocaixa::MovimentoCaixa& m) {
    return absl::StrContains(m.descricao(), "Nº 42") && m.operacao() == "c";
  };
  EXPECT_FALSE(conjunto({x, y, z, w}).ok());
  caixa_->recusa = nullptr;
  EXPECT_EQ(Lida(*receber_, x.id()).pagamentos_size(), 0);
  EXPECT_EQ(Lida(*receber_, y.id()).pagamentos_size(), 0);
  EXPECT_EQ(Lida(*receber_, z.id()).pagamentos_size(), 1);
  for (const Contas& t : {x, y, z}) EXPECT_EQ(Lida(*receber_, t.id()).situacao(), kPendente);
  EXPECT_DOUBLE_EQ(liquido_de("41"), 0);
  EXPECT_DOUBLE_EQ(liquido_de("43"), 30);

  // Then all at once: what remains of each, the cancelled one untouched.
  ASSERT_TRUE(conjunto({x, y, z, w}).ok());
  for (const Contas& t : {x, y, z}) EXPECT_EQ(Lida(*receber_, t.id()).situacao(), kQuitado);
  EXPECT_EQ(Lida(*receber_, z.id()).pagamentos_size(), 2);
  EXPECT_DOUBLE_EQ(liquido_de("41"), 100);
  EXPECT_DOUBLE_EQ(liquido_de("43"), 100);
  EXPECT_EQ(Lida(*receber_, w.id()).situacao(), kCancelado);

  // Joint settlements of the same titles at once pay each once.
  const std::vector<Contas> juntas = {nova("51"), nova("52"), nova("53")};
  std::vector<std::thread> ts;
  for (int i = 0; i < 6; ++i) ts.emplace_back([&] { EXPECT_TRUE(conjunto(juntas).ok()); });
  for (auto& t : ts) t.join();
  for (const Contas& t : juntas) {
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kQuitado);
    EXPECT_EQ(lida.pagamentos_size(), 1);
    EXPECT_DOUBLE_EQ(liquido_de(t.num_documento()), 100);
  }

  // Merge.
  auto mescla = [&](const std::vector<std::string>& ids) {
    ::contas::MesclaContasRequest r;
    for (const auto& id : ids) r.add_ids(id);
    return receber_->MesclaContas(Org(), r);
  };
  const Contas m1 = nova("1024", 420, kPessoa, Utc(2030, 3, 10));
  const Contas m2 = nova("1051", 350, kPessoa, Utc(2030, 4, 10));
  const Contas m3 = nova("1060", 10, "2pessoa0000000000000000002");
  struct Recusa {
    std::string caso;
    std::vector<std::string> ids;
    std::string mensagem;
  };
  const std::vector<Recusa> recusas = {
      {"nenhuma", {}, "Nenhuma conta selecionada"},
      {"nenhuma pendente", {w.id(), x.id()}, "Nenhuma conta PENDENTE encontrada para mesclagem."},
      {"só uma pendente",
       {w.id(), m1.id()},
       "Apenas uma conta PENDENTE encontrada para mesclagem."},
      {"de duas pessoas",
       {m1.id(), m3.id()},
       "As contas selecionadas devem pertencer a mesma pessoa."},
  };
  for (const auto& r : recusas) {
    SCOPED_TRACE(r.caso);
    auto out = mescla(r.ids);
    EXPECT_EQ(out.status().code(), absl::StatusCode::kInvalidArgument) << out.status();
    EXPECT_TRUE(absl::StrContains(out.status().message(), r.mensagem)) << out.status();
  }
  // A merged title that cannot be created leaves its sources pending: one
  // refused by the rules (its note too long), one whose store fails.
  std::vector<std::string> muitas;
  for (int i = 0; i < 8; ++i) muitas.push_back(nova(absl::StrFormat("%030d", i), 1).id());
  EXPECT_EQ(mescla(muitas).status().code(), absl::StatusCode::kInvalidArgument);
  for (const auto& id : muitas) EXPECT_EQ(Lida(*receber_, id).situacao(), kPendente);
  store_->falha = true;
  EXPECT_FALSE(mescla({m1.id(), m2.id()}).ok());
  store_->falha = false;
  for (const Contas& t : {m1, m2}) {
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kPendente);
    EXPECT_TRUE(lida.motivo_cancelamento().empty());
  }

  ASSERT_TRUE(mescla({m1.id(), m2.id()}).ok());
  ::contas::ListContasRequest l;
  l.set_descricao("CONTA MESCLADA");
  const auto mescladas = Lista(*receber_, l);
  ASSERT_EQ(mescladas.size(), 1u);
  const Contas& m = mescladas[0];
  EXPECT_DOUBLE_EQ(m.valor(), 770);
  EXPECT_EQ(m.situacao(), kPendente);
  EXPECT_EQ(m.pessoa_id(), kPessoa);
  EXPECT_EQ(Dia(m.vencimento()), "2030-04-10");
  EXPECT_TRUE(absl::StartsWith(m.obs(), "CONTA CRIADA A PARTIR DE MESCLAGEM: 10")) << m.obs();
  EXPECT_TRUE(absl::StrContains(m.obs(), "1024")) << m.obs();
  EXPECT_TRUE(absl::StrContains(m.obs(), "1051")) << m.obs();
  for (const Contas& t : {m1, m2}) {
    const Contas lida = Lida(*receber_, t.id());
    EXPECT_EQ(lida.situacao(), kCancelado);
    EXPECT_EQ(lida.motivo_cancelamento(), "CANCELADA PELA MESCLAGEM DE CONTAS");
  }

  // Clone: a fresh pending title without recurrence, instalments nor fees.
  Contas fonte = Valida();
  fonte.set_parcelas(3);
  fonte.set_num_documento("77");
  auto taxa = fonte.add_taxas();
  taxa->set_percentual(2);
  auto criada = Cria(*receber_, fonte);
  ASSERT_TRUE(criada.ok()) << criada.status();
  ASSERT_TRUE(Paga(*receber_, criada->id(), "pix", 10).ok());
  EXPECT_EQ(receber_->Clone(Org(), ::contas::CloneRequest()).status().message(),
            "Informe a conta a ser clonada");
  ::contas::CloneRequest cr;
  cr.set_id(criada->id());
  auto clone = receber_->Clone(Org(), cr);
  ASSERT_TRUE(clone.ok()) << clone.status();
  const Contas& k = clone->contas();
  EXPECT_NE(k.id(), criada->id());
  EXPECT_NE(k.numero(), criada->numero());
  EXPECT_EQ(k.situacao(), kPendente);
  EXPECT_TRUE(k.parcela().empty());
  EXPECT_EQ(k.parcelas(), 0);
  EXPECT_EQ(k.taxas_size(), 0);
  EXPECT_EQ(k.pagamentos_size(), 0);
  EXPECT_DOUBLE_EQ(k.total_pago(), 0);
  EXPECT_DOUBLE_EQ(k.valor(), 100);
  EXPECT_EQ(k.num_documento(), "77");
}

TEST_P(TitulosPagamentos, TitulosTransacaoOnline) {
  if (IsSkipped()) return;
  auto transacao = [](const std::string& titulo, double valor) {
    ::checkout::Transaction t;
    t.set_id("2transacao0000000000000001");
    t.set_transaction_id("gw-778");
    t.set_status(::checkout::TRANSACTION_STATUS_AUTHORIZED);
    t.set_payment_method_id("pix");
    t.set_payment_method_name("PIX");
    t.set_origin_id(titulo);
    t.set_value(valor);
    *t.mutable_confirmation_date_time() = ParaTimestamp(Utc(2026, 3, 1, 15));
    return t;
  };
  // Debt 120: 150 minus 30 paid.
  Contas base = Valida();
  base.set_valor(150);
  auto devida = Cria(*receber_, base);
  ASSERT_TRUE(devida.ok()) << devida.status();
  ASSERT_TRUE(Paga(*receber_, devida->id(), "dinheiro", 30).ok());
  auto quitada = Cria(*receber_, Valida());
  ASSERT_TRUE(quitada.ok());
  ASSERT_TRUE(Paga(*receber_, quitada->id(), "dinheiro", 100).ok());
  auto a_pagar = Cria(*pagar_, Valida());
  ASSERT_TRUE(a_pagar.ok());

  // What is not an authorised payment of a pending receivable is ignored.
  ::checkout::Transaction pendente = transacao(devida->id(), 150);
  pendente.set_status(::checkout::TRANSACTION_STATUS_PENDING);
  struct Ignorada {
    std::string caso;
    const ServicoContas* servico;
    std::optional<::checkout::Transaction> t;
  };
  const std::vector<Ignorada> ignoradas = {
      {"nenhuma", receber_.get(), std::nullopt},
      {"sem título", receber_.get(), transacao("", 150)},
      {"pendente", receber_.get(), pendente},
      {"de título quitado", receber_.get(), transacao(quitada->id(), 10)},
      {"de conta a pagar", receber_.get(), transacao(a_pagar->id(), 10)},
      {"na instância das contas a pagar", pagar_.get(), transacao(a_pagar->id(), 10)},
      {"de título que não existe", receber_.get(), transacao("2naoexiste0000000000000001", 10)},
  };
  for (const auto& c : ignoradas) {
    SCOPED_TRACE(c.caso);
    EXPECT_TRUE(c.servico->BaixaPorTransacao(Org(), c.t ? &*c.t : nullptr).ok());
  }
  EXPECT_EQ(Lida(*receber_, devida->id()).pagamentos_size(), 1);
  EXPECT_EQ(Lida(*receber_, quitada->id()).pagamentos_size(), 1);
  EXPECT_EQ(Lida(*pagar_, a_pagar->id()).pagamentos_size(), 0);

  // Above the debt: the debt, once, at the confirmation time, even when the
  // same transaction comes twice at once.
  const ::checkout::Transaction t = transacao(devida->id(), 150);
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] { EXPECT_TRUE(receber_->BaixaPorTransacao(Org(), &t).ok()); });
  }
  for (auto& th : ts) th.join();
  const Contas paga = Lida(*receber_, devida->id());
  ASSERT_EQ(paga.pagamentos_size(), 2);
  EXPECT_EQ(paga.situacao(), kQuitado);
  const auto& online = paga.pagamentos(1);
  EXPECT_DOUBLE_EQ(online.valor(), 120);
  EXPECT_EQ(online.identificacao_transacao(), "gw-778");
  EXPECT_EQ(online.forma_pagamento_id(), "pix");
  EXPECT_EQ(Instante(true, online.data_hora()), Utc(2026, 3, 1, 15));
  EXPECT_DOUBLE_EQ(caixa_->Liquido(online.id()), 120);

  // Without the gateway's id its own id identifies it; without a
  // confirmation it is recorded now.
  auto outra = Cria(*receber_, Valida());
  ASSERT_TRUE(outra.ok());
  ::checkout::Transaction sem_ids = transacao(outra->id(), 40);
  sem_ids.clear_transaction_id();
  sem_ids.clear_confirmation_date_time();
  const absl::Time antes = absl::Now();
  ASSERT_TRUE(receber_->BaixaPorTransacao(Org(), &sem_ids).ok());
  ASSERT_TRUE(receber_->BaixaPorTransacao(Org(), &sem_ids).ok());
  const Contas parcial = Lida(*receber_, outra->id());
  ASSERT_EQ(parcial.pagamentos_size(), 1);
  EXPECT_EQ(parcial.situacao(), kPendente);
  EXPECT_EQ(parcial.pagamentos(0).identificacao_transacao(), "2transacao0000000000000001");
  EXPECT_GE(Instante(true, parcial.pagamentos(0).data_hora()), antes - absl::Seconds(1));
}

TEST_P(TitulosPagamentos, TitulosAlteracaoConjunta) {
  if (IsSkipped()) return;
  auto nova = [&](const std::string& pessoa, const std::string& origem_id) {
    Contas t = Valida();
    t.set_pessoa_id(pessoa);
    t.set_origem_id(origem_id);
    t.set_origem(origem_id.empty() ? "" : "PEDIDO");
    auto c = Cria(*receber_, t);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : Contas();
  };
  constexpr char kOutra[] = "2pessoa0000000000000000002";
  const Contas a = nova(kPessoa, "pedido-1"), b = nova(kPessoa, ""), c = nova(kOutra, "");
  auto paga = Paga(*receber_, a.id(), "pix", 50);
  ASSERT_TRUE(paga.ok());
  const Contas quitada = nova(kPessoa, "");
  ASSERT_TRUE(Paga(*receber_, quitada.id(), "pix", 100).ok());
  auto altera = [&](const ::contas::ListContasRequest& l, const ::contas::AlteracaoConjunta& m) {
    ::contas::AlteracaoConjuntaRequest r;
    *r.mutable_list_contas_request() = l;
    *r.mutable_alteracao() = m;
    return receber_->AlteracaoConjunta(Org(), r);
  };
  ::contas::AlteracaoConjunta plano;
  plano.set_plano_conta_id("pc1");
  plano.set_plano_conta_nome("ALUGUEIS");
  EXPECT_TRUE(absl::StrContains(altera(::contas::ListContasRequest(), plano).status().message(),
                                "Nenhum filtro informado! Por motivo de segurança"));
  ::contas::ListContasRequest ninguem;
  ninguem.set_pessoa_id("2pessoa0000000000000000009");
  EXPECT_TRUE(absl::StrContains(altera(ninguem, plano).status().message(),
                                "Nenhuma conta encontrada para alteração."));

  // Only the ids: exactly those titles, their cash movements relabelled.
  ::contas::ListContasRequest por_ids;
  por_ids.mutable_filter()->add_ids(a.id());
  por_ids.mutable_filter()->add_ids(c.id());
  auto r = altera(por_ids, plano);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->result(), "Alterações realizadas com sucesso.");
  EXPECT_EQ(Lida(*receber_, a.id()).plano_conta_id(), "pc1");
  EXPECT_EQ(Lida(*receber_, c.id()).plano_conta_id(), "pc1");
  EXPECT_TRUE(Lida(*receber_, b.id()).plano_conta_id().empty());
  auto lotes = caixa_->Lotes();
  ASSERT_EQ(lotes.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(lotes[0].origem_ids().begin(), lotes[0].origem_ids().end()),
            std::vector<std::string>{"pedido-1"});
  EXPECT_EQ(lotes[0].plano_conta_nome(), "ALUGUEIS");
  EXPECT_TRUE(lotes[0].centro_custo_id().empty());

  // The person as well: the ids no longer count. A value at or below what
  // is paid settles; the settled title gets the accounts, not the value.
  ::contas::ListContasRequest da_pessoa = por_ids;
  da_pessoa.set_pessoa_id(kPessoa);
  ::contas::AlteracaoConjunta valor;
  valor.set_centro_custo_id("cc1");
  valor.set_centro_custo_nome("LOJA");
  valor.set_valor(40);
  valor.set_baixa_automatica(true);
  valor.set_nao_baixa_automatica(true);
  ASSERT_TRUE(altera(da_pessoa, valor).ok());
  const Contas a_lida = Lida(*receber_, a.id());
  EXPECT_EQ(a_lida.situacao(), kQuitado);
  EXPECT_DOUBLE_EQ(a_lida.valor(), 40);
  EXPECT_EQ(a_lida.centro_custo_id(), "cc1");
  EXPECT_EQ(a_lida.pagamentos_size(), 1);
  EXPECT_EQ(Instante(true, a_lida.data_hora_quitacao()),
            Instante(true, paga->pagamento().data_hora()));
  EXPECT_FALSE(a_lida.baixa_automatica());
  EXPECT_DOUBLE_EQ(Lida(*receber_, b.id()).valor(), 40);
  EXPECT_TRUE(Lida(*receber_, c.id()).centro_custo_id().empty());
  const Contas q = Lida(*receber_, quitada.id());
  EXPECT_DOUBLE_EQ(q.valor(), 100);
  EXPECT_EQ(q.centro_custo_id(), "cc1");

  // A title's own update relabels its origin's movements; a second update
  // that changes no account sends nothing.
  ::contas::UpdateContasRequest u;
  u.set_id(b.id());
  *u.mutable_contas() = Lida(*receber_, b.id());
  u.mutable_contas()->set_origem_id("x");
  u.mutable_contas()->set_plano_conta_nome("OUTRO");
  const size_t antes = caixa_->Lotes().size();
  ASSERT_TRUE(receber_->server().Update(Org(), u).ok());
  lotes = caixa_->Lotes();
  ASSERT_EQ(lotes.size(), antes + 1);
  EXPECT_EQ(lotes.back().origem_ids(0), "x");
  EXPECT_EQ(lotes.back().plano_conta_nome(), "OUTRO");
  ASSERT_TRUE(receber_->server().Update(Org(), u).ok());
  EXPECT_EQ(caixa_->Lotes().size(), antes + 1);
}

TEST_P(TitulosPagamentos, TitulosEventos) {
  if (IsSkipped()) return;
  auto bus = eventbus::NewLocalService();
  ASSERT_TRUE(SubscribeEvents(*bus, receber_, pagar_).ok());
  auto rec = Cria(*receber_, Valida());
  auto pag = Cria(*pagar_, Valida());
  auto de_outra = Cria(*receber_, Valida(), Org("orgB"));
  ASSERT_TRUE(rec.ok() && pag.ok() && de_outra.ok());

  // A renamed person is renamed on both kinds of title of that
  // organisation only.
  bus->Publish(
      Org(), "EVENT_PERSON_UPDATE",
      eventbus::Payload::Bytes(nlohmann::json{{"id", kPessoa}, {"name", "Maria Souza"}}.dump()));
  bus->WaitIdle();
  EXPECT_EQ(Lida(*receber_, rec->id()).pessoa_nome(), "MARIA SOUZA");
  EXPECT_EQ(Lida(*pagar_, pag->id()).pessoa_nome(), "MARIA SOUZA");
  ::contas::GetContasRequest g;
  g.set_id(de_outra->id());
  auto outra = receber_->server().Get(Org("orgB"), g);
  ASSERT_TRUE(outra.ok());
  EXPECT_NE(outra->contas().pessoa_nome(), "MARIA SOUZA");

  // An online payment delivered twice records one payment; malformed data
  // is dropped.
  const nlohmann::json transacao = {{"id", "2transacao0000000000000009"},
                                    {"status", "TRANSACTION_STATUS_AUTHORIZED"},
                                    {"paymentMethodId", "pix"},
                                    {"paymentMethodName", "PIX"},
                                    {"originId", rec->id()},
                                    {"value", 30}};
  for (const std::string& dados : {std::string("{"), transacao.dump(), transacao.dump()}) {
    bus->Publish(Org(), "EVENT_TRANSACTION_SYNC", eventbus::Payload::Bytes(dados));
    bus->WaitIdle();
  }
  const Contas paga = Lida(*receber_, rec->id());
  ASSERT_EQ(paga.pagamentos_size(), 1);
  EXPECT_DOUBLE_EQ(paga.pagamentos(0).valor(), 30);
  EXPECT_EQ(paga.pagamentos(0).identificacao_transacao(), "2transacao0000000000000009");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, TitulosPagamentos, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, TitulosPagamentos, ::testing::Values("Postgres"));

}  // namespace
}  // namespace dv::contas

namespace dv::contas {
namespace {

// The jobs over two organisations, at a fixed moment: the automatic
// settlement pays only the marked pending titles due in the last 3 days,
// once even when two runs overlap; an open-ended recurrence gets one
// successor, due on the first period date from today.
TEST_P(TitulosPagamentos, TitulosJobs) {
  if (IsSkipped()) return;
  const absl::Time agora = Local(2030, 5, 15, 10);
  auto anterior = ajuste_;
  ajuste_ = [anterior, agora](Dependencias& d) {
    if (anterior) anterior(d);
    d.agora = [agora] { return agora; };
    d.organizacoes = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return std::vector<std::string>{"orgA", "orgB"};
    };
  };
  std::shared_ptr<const ServicoContas> receber = Servico(::contas::TIPO_RECEBER);
  std::shared_ptr<const ServicoContas> pagar = Servico(::contas::TIPO_PAGAR);
  ASSERT_TRUE(receber && pagar);
  auto jobs = GetJobs(pagar, receber);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_TRUE(GetJobs(pagar, nullptr).empty());
  EXPECT_TRUE(GetJobs(nullptr, receber).empty());
  EXPECT_EQ(jobs[0].Name, "financeiro_auto_baixa_contas");
  EXPECT_EQ(jobs[1].Name, "financeiro_aviso_vencimento");
  EXPECT_EQ(jobs[2].Name, "financeiro_contas_periodicidade");

  struct Caso {
    const char* nome;
    ServicoContas* servico;
    const char* org;
    absl::Duration atraso;  // due this long before now
    bool automatica;
    bool baixa;
  } casos[] = {
      {"receivable due yesterday", receber_.get(), "orgA", absl::Hours(24), true, true},
      {"payable of another organisation due 2 days ago", pagar_.get(), "orgB", absl::Hours(48),
       true, true},
      {"more than 3 days past due", receber_.get(), "orgA", absl::Hours(73), true, false},
      {"not marked for it", receber_.get(), "orgA", absl::Hours(24), false, false},
      {"not yet due", pagar_.get(), "orgA", -absl::Hours(24), true, false},
  };
  std::vector<std::string> ids;
  for (const auto& c : casos) {
    Contas t = Valida();
    *t.mutable_vencimento() = ParaTimestamp(agora - c.atraso);
    t.set_baixa_automatica(c.automatica);
    auto criada = Cria(*c.servico, t, Org(c.org));
    ASSERT_TRUE(criada.ok()) << c.nome << ": " << criada.status();
    ids.push_back(criada->id());
  }
  // Two runs at once.
  std::vector<std::thread> ts;
  for (int i = 0; i < 2; ++i) {
    ts.emplace_back([&] { EXPECT_TRUE(jobs[0].Execute(Background()).ok()); });
  }
  for (auto& t : ts) t.join();
  for (size_t i = 0; i < std::size(casos); ++i) {
    const auto& c = casos[i];
    ::contas::GetContasRequest g;
    g.set_id(ids[i]);
    auto lida = c.servico->server().Get(Org(c.org), g);
    ASSERT_TRUE(lida.ok()) << c.nome << ": " << lida.status();
    const Contas& t = lida->contas();
    EXPECT_EQ(t.situacao(), c.baixa ? kQuitado : kPendente) << c.nome;
    EXPECT_EQ(t.pagamentos_size(), c.baixa ? 1 : 0) << c.nome;
    EXPECT_EQ(t.baixado_sistema(), c.baixa) << c.nome;
    if (c.baixa) {
      EXPECT_DOUBLE_EQ(t.total_pago(), 100) << c.nome;
    }
  }

  // An open-ended monthly title due 10 March, first seen on 15 May: one
  // successor due 10 June, none for April and May; the source is marked.
  Contas fixa = Valida();
  fixa.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
  fixa.set_periodicidade_indeterminada(true);
  *fixa.mutable_vencimento() = ParaTimestamp(Utc(2030, 3, 10));
  auto fonte = Cria(*pagar_, fixa, Org("orgB"));
  ASSERT_TRUE(fonte.ok()) << fonte.status();
  // Due today: still the current title. Cancelled: no successor.
  Contas hoje = fixa;
  *hoje.mutable_vencimento() = ParaTimestamp(agora - absl::Hours(1));
  ASSERT_TRUE(Cria(*receber_, hoje).ok());
  auto cancelada = Cria(*receber_, fixa);
  ASSERT_TRUE(cancelada.ok());
  ::contas::CancelarRequest cancela;
  cancela.set_id(cancelada->id());
  cancela.set_motivo("ENCERRADO");
  ASSERT_TRUE(receber_->Cancelar(Org(), cancela).ok());

  for (int vez = 0; vez < 2; ++vez) {
    ASSERT_TRUE(jobs[2].Execute(Background()).ok());
    SCOPED_TRACE(vez);
    auto pagas = Lista(*pagar_, {}, Org("orgB"));
    std::vector<Contas> sucessoras;
    for (const auto& t : pagas) {
      if (t.origem() == "periodicidade") sucessoras.push_back(t);
      if (t.id() == fonte->id()) {
        EXPECT_TRUE(t.periodicidade_proxima_gerada());
      }
    }
    ASSERT_EQ(sucessoras.size(), 1u);
    EXPECT_EQ(sucessoras[0].origem_id(), fonte->id());
    EXPECT_EQ(Dia(sucessoras[0].vencimento()), "2030-06-10");
    EXPECT_TRUE(sucessoras[0].periodicidade_indeterminada());
    EXPECT_FALSE(sucessoras[0].periodicidade_proxima_gerada());
    EXPECT_EQ(sucessoras[0].situacao(), kPendente);
    EXPECT_EQ(sucessoras[0].account_id(), "orgB");
    EXPECT_EQ(sucessoras[0].user_id(), fonte->user_id());
    for (const auto& t : Lista(*receber_)) {
      EXPECT_NE(t.origem(), "periodicidade") << "orgA's titles are not due for a successor";
    }
  }
}

// The due-date notice over three organisations at a fixed moment: each
// company that asked for it gets one e-mail about its own pending titles
// due from 10 days ago to tomorrow (those settled automatically left out)
// and its inbox notices; a failed e-mail still leaves the notices.
TEST_P(TitulosPagamentos, TitulosJobsAvisoDeVencimento) {
  if (IsSkipped()) return;
  const absl::Time agora = Local(2030, 5, 15, 10);
  auto anterior = ajuste_;
  ajuste_ = [anterior, agora](Dependencias& d) {
    if (anterior) anterior(d);
    d.agora = [agora] { return agora; };
  };
  std::shared_ptr<const ServicoContas> receber = Servico(::contas::TIPO_RECEBER);
  std::shared_ptr<const ServicoContas> pagar = Servico(::contas::TIPO_PAGAR);
  ASSERT_TRUE(receber && pagar);

  struct Titulo {
    ServicoContas* servico;
    const char* org;
    absl::Time vencimento;
    bool automatica = false;
  };
  const std::vector<Titulo> titulos = {
      {receber_.get(), "orgA", Local(2030, 5, 13)},        // overdue
      {receber_.get(), "orgA", Local(2030, 5, 5, 0)},      // 10 days ago: still in
      {receber_.get(), "orgA", Local(2030, 5, 4, 23)},     // 11 days ago: out
      {pagar_.get(), "orgA", Local(2030, 5, 14, 20)},      // overdue
      {receber_.get(), "orgA", Local(2030, 5, 15, 23)},    // due today
      {receber_.get(), "orgA", Local(2030, 5, 16, 23)},    // due tomorrow
      {pagar_.get(), "orgA", Local(2030, 5, 17, 0)},       // after tomorrow: out
      {receber_.get(), "orgA", Local(2030, 5, 13), true},  // settled automatically: out
      {pagar_.get(), "orgB", Local(2030, 5, 14)},          // overdue, of B
      {pagar_.get(), "orgC", Local(2030, 5, 14)},          // C asked for no notice
  };
  for (const auto& t : titulos) {
    Contas c = Valida();
    *c.mutable_vencimento() = ParaTimestamp(t.vencimento);
    c.set_baixa_automatica(t.automatica);
    ASSERT_TRUE(Cria(*t.servico, c, Org(t.org)).ok()) << t.org;
  }
  // A settled title is not announced.
  Contas paga = Valida();
  *paga.mutable_vencimento() = ParaTimestamp(Local(2030, 5, 13));
  auto quitada = Cria(*receber_, paga);
  ASSERT_TRUE(quitada.ok());
  ASSERT_TRUE(Paga(*receber_, quitada->id(), "dinheiro", 100).ok());

  std::map<std::string, ::config::Config> configs;
  for (const auto& [org, nome, aviso] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"orgA", "EMPRESA A <FILHOS>", true},
                                                               {"orgB", "EMPRESA B", true},
                                                               {"orgC", "EMPRESA C", false}}) {
    ::config::Config c;
    c.set_nome(nome);
    c.set_email(absl::StrCat("financeiro@", org, ".com.br"));
    c.mutable_financeiro()->set_aviso_vencimento_email(aviso);
    configs[org] = c;
  }
  std::mutex mu;
  std::map<std::string, ::apps::message::SendMailRequest> emails;
  std::map<std::string, std::vector<notification::Input>> avisos;
  absl::Status falha_do_email;
  DependenciasDoAviso d;
  d.pagar = pagar;
  d.receber = receber;
  d.tokenInterno = Token();
  d.organizacoesAtivas = [](const Context& ctx) -> absl::StatusOr<std::vector<std::string>> {
    EXPECT_TRUE(models::IsInternalRequest(ctx, Token()));
    return std::vector<std::string>{"orgA", "orgB", "orgC"};
  };
  d.configuracoes = [&](const Context&, const std::vector<std::string>& orgs)
      -> absl::StatusOr<std::map<std::string, ::config::Config>> {
    EXPECT_EQ(orgs.size(), 3u);
    return configs;
  };
  d.email = [&](const Context& ctx, const ::apps::message::SendMailRequest& r) {
    std::lock_guard l(mu);
    EXPECT_TRUE(models::IsInternalRequest(ctx, Token()));
    emails[*ctx.Value<std::string>("org")] = r;
    return falha_do_email;
  };
  d.notifica = [&](const Context& ctx, notification::Input n) {
    std::lock_guard l(mu);
    avisos[*ctx.Value<std::string>("org")].push_back(std::move(n));
  };
  auto jobs =
      GetJobs(pagar, receber, [&d](const Context& ctx) { return AvisoContasVencendo(ctx, d); });
  ASSERT_EQ(jobs.size(), 3u);
  ASSERT_TRUE(jobs[1].Execute(Background()).ok());

  ASSERT_EQ(emails.size(), 2u);
  const auto& a = emails["orgA"];
  EXPECT_EQ(std::vector<std::string>(a.to().begin(), a.to().end()),
            std::vector<std::string>{"financeiro@orgA.com.br"});
  EXPECT_EQ(a.to_name(0), "EMPRESA A <FILHOS>");
  EXPECT_EQ(a.subject(), "Aviso de contas vencendo no financeiro.");
  const std::string& pagina = a.content();
  for (const char* linha : {"Aviso de contas vencendo - EMPRESA A &lt;FILHOS&gt;",
                            "Contas a receber a vencer: 1", "Contas a receber vencendo hoje: 1",
                            "Contas a receber vencidas: 2", "Contas a pagar vencidas: 1"}) {
    EXPECT_TRUE(absl::StrContains(pagina, linha)) << linha << "\n" << pagina;
  }
  for (const char* ausente :
       {"<FILHOS>", "Contas a pagar a vencer", "Contas a pagar vencendo hoje"}) {
    EXPECT_FALSE(absl::StrContains(pagina, ausente)) << ausente << "\n" << pagina;
  }
  const std::string& de_b = emails["orgB"].content();
  EXPECT_TRUE(absl::StrContains(de_b, "Contas a pagar vencidas: 1")) << de_b;
  EXPECT_FALSE(absl::StrContains(de_b, "Contas a receber")) << de_b;

  struct Esperado {
    std::string org, evento, titulo, corpo, url;
  };
  auto confere = [&](const std::vector<Esperado>& esperados) {
    std::vector<Esperado> vistos;
    for (const auto& [org, lista] : avisos) {
      for (const auto& n : lista) {
        EXPECT_EQ(n.SourceModule, "financeiro.contas");
        EXPECT_EQ(n.ActionLabel, "Abrir o financeiro");
        vistos.push_back({org, n.EventType, n.Title, n.Body, n.ActionUrl});
      }
    }
    ASSERT_EQ(vistos.size(), esperados.size());
    for (size_t i = 0; i < vistos.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(vistos[i].org, esperados[i].org);
      EXPECT_EQ(vistos[i].evento, esperados[i].evento);
      EXPECT_EQ(vistos[i].titulo, esperados[i].titulo);
      EXPECT_EQ(vistos[i].corpo, esperados[i].corpo);
      EXPECT_EQ(vistos[i].url, esperados[i].url);
    }
  };
  const std::vector<Esperado> esperados = {
      {"orgA", "financeiro.conta.vencida", "3 contas vencida", "1 a pagar e 2 a receber",
       "/contasreceber"},
      {"orgA", "financeiro.conta.vencendo", "2 contas a vencer", "2 a receber", "/contasreceber"},
      {"orgB", "financeiro.conta.vencida", "1 conta vencida", "1 a pagar", "/contaspagar"},
  };
  confere(esperados);

  // A failed e-mail still leaves the inbox notices.
  avisos.clear();
  falha_do_email = absl::UnavailableError("servidor de e-mail fora do ar");
  ASSERT_TRUE(jobs[1].Execute(Background()).ok());
  confere(esperados);

  // A failed list ends the run with its error; without both kinds there is
  // no notice.
  d.configuracoes = [](const Context&, const std::vector<std::string>&)
      -> absl::StatusOr<std::map<std::string, ::config::Config>> {
    return absl::UnavailableError("configurações fora do ar");
  };
  EXPECT_EQ(jobs[1].Execute(Background()).message(), "configurações fora do ar");
  d.organizacoesAtivas = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
    return absl::UnavailableError("organizações fora do ar");
  };
  EXPECT_EQ(jobs[1].Execute(Background()).message(), "organizações fora do ar");
  d.organizacoesAtivas = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
    return std::vector<std::string>{"orgA"};
  };
  d.receber = nullptr;
  EXPECT_EQ(jobs[1].Execute(Background()).message(),
            "ServiceContaReceber ou ServiceContaPagar nao estao inicializados");
}

// The notice's texts: the counts, the words, and the link to the kind
// with more titles (ties go to the payables).
TEST(TitulosJobs, NoticeTextsAndLinks) {
  EXPECT_EQ(TituloContas("vencida", 1), "1 conta vencida");
  EXPECT_EQ(TituloContas("a vencer", 3), "3 contas a vencer");
  EXPECT_EQ(ResumoContas(1, 2), "1 a pagar e 2 a receber");
  EXPECT_EQ(ResumoContas(0, 2), "2 a receber");
  EXPECT_EQ(ResumoContas(4, 0), "4 a pagar");

  const absl::Time agora = Local(2030, 5, 15, 10);
  auto titulo = [](const char* tipo, absl::Time vencimento) {
    Contas t = Valida();
    t.set_tipo(tipo);
    *t.mutable_vencimento() = ParaTimestamp(vencimento);
    return t;
  };
  struct Caso {
    const char* nome;
    std::vector<Contas> titulos;
    std::vector<std::array<std::string, 4>> avisos;  // event, title, body, link
  } casos[] = {
      {"none", {}, {}},
      {"one overdue of each kind: the payables' link",
       {titulo(kTipoPagar, Local(2030, 5, 14)), titulo(kTipoReceber, Local(2030, 5, 1))},
       {{"financeiro.conta.vencida", "2 contas vencida", "1 a pagar e 1 a receber",
         "/contaspagar"}}},
      {"one receivable due tomorrow",
       {titulo(kTipoReceber, Local(2030, 5, 16))},
       {{"financeiro.conta.vencendo", "1 conta a vencer", "1 a receber", "/contasreceber"}}},
      {"due today counts as still to fall due",
       {titulo(kTipoPagar, Local(2030, 5, 15, 0))},
       {{"financeiro.conta.vencendo", "1 conta a vencer", "1 a pagar", "/contaspagar"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const auto avisos = NotificacoesDoAviso(c.titulos, agora);
    ASSERT_EQ(avisos.size(), c.avisos.size());
    for (size_t i = 0; i < avisos.size(); ++i) {
      EXPECT_EQ(avisos[i].EventType, c.avisos[i][0]);
      EXPECT_EQ(avisos[i].Title, c.avisos[i][1]);
      EXPECT_EQ(avisos[i].Body, c.avisos[i][2]);
      EXPECT_EQ(avisos[i].ActionUrl, c.avisos[i][3]);
    }
  }

  // The e-mail's groups: the shop's day from 00:00:00 to 23:59:59.
  const GruposDoAviso g = AgrupaParaAviso(
      {titulo(kTipoReceber, Local(2030, 5, 15, 0)), titulo(kTipoReceber, Local(2030, 5, 14, 23)),
       titulo(kTipoPagar, Local(2030, 5, 16, 0)), titulo(kTipoPagar, Local(2030, 5, 15, 23))},
      agora);
  EXPECT_EQ(g.receberVencendo.size(), 1u);
  EXPECT_EQ(g.receberVencidas.size(), 1u);
  EXPECT_EQ(g.pagarAVencer.size(), 1u);
  EXPECT_EQ(g.pagarVencendo.size(), 1u);
  EXPECT_TRUE(g.receberAVencer.empty() && g.pagarVencidas.empty());
}

// The export file's name, its download address and the service chosen by
// the kind.
TEST(TitulosJobs, ExportNameAddressAndService) {
  const absl::Time quando =
      absl::FromCivil(absl::CivilSecond(2026, 3, 5, 14, 7, 9), timezone::BusinessZone());
  for (const auto& [tipo, extensao, nome] : std::vector<std::array<std::string, 3>>{
           {"rec", ".csv", "contas_receber_20260305_140709.csv"},
           {"pag", ".json", "contas_pagar_20260305_140709.json"},
           {"", ".csv", "contas_20260305_140709.csv"},
           {"outro", ".csv", "contas_20260305_140709.csv"}}) {
    EXPECT_EQ(NomeDoArquivoDaExportacao(tipo, quando, extensao), nome);
  }
  ::filemanager::File f;
  f.set_file_hash("HASH");
  EXPECT_EQ(EnderecoDoDownload("ORG", f), "/api/ORG/filemanager/download/HASH");
  f.set_link("https://arquivos.exemplo.com.br/x.csv");
  EXPECT_EQ(EnderecoDoDownload("ORG", f), "https://arquivos.exemplo.com.br/x.csv");

  Dependencias d;
  d.store = std::make_shared<dao::sqlitejson::SQLDatabase>(
      *db::Sqlite::Open(":memory:"), kColecaoContas, Contas::default_instance());
  d.sequencial = std::make_shared<SequenciaEmMemoria>();
  d.tipo = ::contas::TIPO_PAGAR;
  std::shared_ptr<const ServicoContas> pagar = *ServicoContas::New(d);
  d.tipo = ::contas::TIPO_RECEBER;
  std::shared_ptr<const ServicoContas> receber = *ServicoContas::New(d);
  EXPECT_EQ(ServicoPorTipo("pag", pagar, receber), pagar);
  EXPECT_EQ(ServicoPorTipo("rec", pagar, receber), receber);
  EXPECT_EQ(ServicoPorTipo("", pagar, receber), pagar);
  EXPECT_EQ(ServicoPorTipo("", nullptr, receber), receber);
  EXPECT_EQ(ServicoPorTipo("rec", pagar, nullptr), nullptr);

  auto pedido = PedidoDoArquivoDaExportacao("", "x.csv", "id", nullptr);
  EXPECT_EQ(pedido.status().message(), "resultado do export não informado");
  const ResultadoDaExportacao r{"a;b\n", "text/csv", ".csv"};
  EXPECT_EQ(PedidoDoArquivoDaExportacao("", "x.csv", "id", &r).status().message(),
            "caminho do arquivo temporário não informado");
  EXPECT_EQ(PedidoDoArquivoDaExportacao("/nao/existe.csv", "x.csv", "id", &r).status().message(),
            "arquivo temporário do export não encontrado: /nao/existe.csv");
}

// The export worker: without a generator the user gets the failure answer;
// with one, the file goes to the file manager under its name and the user
// gets its address; a failed creation answers the failure; the temporary
// file is gone either way and every message is acknowledged.
TEST_P(TitulosPagamentos, TitulosEventosExportacao) {
  if (IsSkipped()) return;
  struct Publicado {
    std::string canal;
    nlohmann::json evento;
  };
  std::vector<Publicado> publicados;
  std::vector<std::string> geracoes;
  OpcoesDaExportacao o;
  o.tokenInterno = Token();
  o.tempoReal = [&](const std::string& canal, const nlohmann::json& e) {
    publicados.push_back({canal, e});
  };
  o.agora = [] {
    return absl::FromCivil(absl::CivilSecond(2026, 3, 5, 14, 7, 9), timezone::BusinessZone());
  };
  auto entrega = [](const eventbus::Handler& h, const std::string& dados, bool& confirmada) {
    eventbus::Message m;
    m.EventName = "EVENT_CONTAS_EXPORT";
    m.Data = dados;
    confirmada = false;
    m.SetAckFunc([&confirmada] { confirmada = true; });
    return h(Background(), m);
  };
  const std::string pedido =
      nlohmann::json{{"type", "rec"},    {"format", "csv"}, {"filter", {{"limit", 5}}},
                     {"org_id", "orgA"}, {"user_id", "u1"}, {"include_metadata", false}}
          .dump();
  bool confirmada = false;
  // The temporary files go to a folder of the test's own.
  Pasta temporarios;
  const char* tmpdir_antes = ::getenv("TMPDIR");
  const std::string tmpdir_anterior = tmpdir_antes ? tmpdir_antes : "";
  ::setenv("TMPDIR", temporarios.caminho.c_str(), 1);
  auto vazia = [&] { return std::filesystem::is_empty(temporarios.caminho); };

  // Not yet available: the failure answer.
  const eventbus::Handler sem_gerador = ManipuladorDaExportacao(pagar_, receber_, o);
  EXPECT_EQ(entrega(sem_gerador, pedido, confirmada).message(), kExportacaoIndisponivel);
  EXPECT_TRUE(confirmada);
  ASSERT_EQ(publicados.size(), 1u);
  EXPECT_EQ(publicados[0].canal, "export_u1");
  EXPECT_EQ(publicados[0].evento, (nlohmann::json{{"type", "export_complete"},
                                                  {"status", "error"},
                                                  {"message", kExportacaoIndisponivel}}));

  // Unreadable data: acknowledged, nobody to answer.
  EXPECT_FALSE(entrega(sem_gerador, "{", confirmada).ok());
  EXPECT_TRUE(confirmada);
  EXPECT_EQ(publicados.size(), 1u);

  o.gera = [&](const Context& ctx, const std::string& tipo, const std::string& formato,
               const ::Filter* filtro) -> absl::StatusOr<ResultadoDaExportacao> {
    EXPECT_TRUE(models::IsInternalRequest(ctx, Token()));
    EXPECT_EQ(*ctx.Value<std::string>("org"), "orgA");
    geracoes.push_back(absl::StrCat(tipo, "/", formato, "/", filtro ? filtro->limit() : -1));
    return ResultadoDaExportacao{"numero;valor\n1;100,00\n", "text/csv", ".csv"};
  };
  const eventbus::Handler com_gerador = ManipuladorDaExportacao(pagar_, receber_, o);
  ASSERT_TRUE(entrega(com_gerador, pedido, confirmada).ok());
  EXPECT_TRUE(confirmada);
  EXPECT_EQ(geracoes, std::vector<std::string>{"rec/csv/5"});
  const auto arquivos = arquivos_->Arquivos();
  ASSERT_EQ(arquivos.size(), 1u);
  const ::filemanager::File& f = arquivos[0];
  EXPECT_EQ(f.file_name(), "contas_receber_20260305_140709.csv");
  EXPECT_EQ(f.path_table(), "financeiro_exports");
  EXPECT_TRUE(f.temp());
  EXPECT_EQ(f.content_type(), "text/csv");
  EXPECT_TRUE(absl::EndsWith(f.path(), ".csv")) << f.path();
  EXPECT_TRUE(absl::StartsWith(f.path(), temporarios.caminho)) << f.path();
  EXPECT_TRUE(vazia());
  ASSERT_EQ(publicados.size(), 2u);
  EXPECT_EQ(publicados[1].canal, "export_u1");
  EXPECT_EQ(publicados[1].evento["status"], "ok");
  EXPECT_EQ(publicados[1].evento["download_url"], "/api/orgA/filemanager/download/");

  // The file manager fails: the failure answer, and no temporary file left.
  arquivos_->falha = true;
  EXPECT_EQ(entrega(com_gerador, pedido, confirmada).message(), "arquivos fora do ar");
  EXPECT_TRUE(confirmada);
  ASSERT_EQ(publicados.size(), 3u);
  EXPECT_EQ(publicados[2].evento["status"], "error");
  EXPECT_EQ(publicados[2].evento["message"], "arquivos fora do ar");
  EXPECT_TRUE(vazia());
  if (tmpdir_antes) {
    ::setenv("TMPDIR", tmpdir_anterior.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The export's writers: the 28 columns of the CSV file, every text column
// escaped, the header-only file; the JSON file through the plain record
// codec; the writer of each format code.
TEST(TitulosExportacao, CsvColumnsEscapingJsonAndTheWriters) {
  const std::string cabecalho =
      "id;numero;tipo;situacao;descricao;valor;divida;total_pago;vencimento;data_competence;"
      "pessoa_id;pessoa_nome;pessoa_cpf_cnpj;parcela;parcelas;plano_conta_id;plano_conta_nome;"
      "centro_custo_id;centro_custo_nome;num_documento;origem;origem_id;juros_dia_valor;"
      "juros_dia_percentual;multa_dia_valor;multa_dia_percentual;desconto_dia_valor;"
      "desconto_dia_percentual\n";
  const CsvExportImplementation csv;
  EXPECT_EQ(*csv.Export({}), cabecalho);  // no titles: the header alone

  Contas t;
  t.set_id("t-1");
  t.set_numero(42);
  t.set_tipo("rec");
  t.set_situacao("PENDENTE");
  t.set_valor(1234.5);
  t.set_divida(1000);
  t.set_total_pago(234.5);
  *t.mutable_date_competence() = ParaTimestamp(Utc(2026, 1, 31, 23));
  t.set_parcelas(3);
  t.set_juros_dia_valor(0.333);
  t.set_multa_dia_percentual(2);
  t.set_desconto_dia_valor(-1.005);
  auto lida = file::LeCsv(*csv.Export({t}), {.separador = ';', .aspasLenientes = false});
  ASSERT_TRUE(lida.ok()) << lida.status();
  ASSERT_EQ(lida->size(), 2u);
  EXPECT_EQ(
      (*lida)[1],
      (file::LinhaCsv{"t-1",    "42",   "rec",        "PENDENTE", "",     "1234.50", "1000.00",
                      "234.50", "",     "31/01/2026", "",         "",     "",        "",
                      "3",      "",     "",           "",         "",     "",        "",
                      "",       "0.33", "0.00",       "0.00",     "2.00", "-1.00",   "0.00"}));

  // Each text column holding ";", quotes and a line break stays one cell.
  using Setter = void (Contas::*)(const std::string&);
  const std::vector<std::pair<int, Setter>> textos = {
      {0, &Contas::set_id},
      {2, &Contas::set_tipo},
      {3, &Contas::set_situacao},
      {4, &Contas::set_descricao},
      {10, &Contas::set_pessoa_id},
      {11, &Contas::set_pessoa_nome},
      {12, &Contas::set_pessoa_cpf_cnpj},
      {13, &Contas::set_parcela},
      {15, &Contas::set_plano_conta_id},
      {16, &Contas::set_plano_conta_nome},
      {17, &Contas::set_centro_custo_id},
      {18, &Contas::set_centro_custo_nome},
      {19, &Contas::set_num_documento},
      {20, &Contas::set_origem},
      {21, &Contas::set_origem_id},
  };
  const std::string dificil = "A;B \"C\"\nD";
  for (const auto& [coluna, set] : textos) {
    Contas c;
    (c.*set)(dificil);
    const std::string texto = *csv.Export({c, Contas()});
    auto linhas = file::LeCsv(texto, {.separador = ';', .aspasLenientes = false});
    ASSERT_TRUE(linhas.ok()) << coluna << ": " << linhas.status();
    ASSERT_EQ(linhas->size(), 3u) << coluna << ": " << texto;
    ASSERT_EQ((*linhas)[1].size(), 28u) << coluna << ": " << texto;
    EXPECT_EQ((*linhas)[1][coluna], dificil) << coluna;
    EXPECT_EQ((*linhas)[2].size(), 28u) << coluna;
  }
  // A comma alone needs no quotes.
  Contas virgula;
  virgula.set_pessoa_nome("SILVA, JOAO");
  EXPECT_TRUE(absl::StrContains(*csv.Export({virgula}), ";SILVA, JOAO;"));

  // JSON: declared names, zero values left out, enums as numbers,
  // timestamps as seconds and nanos; read back by the same codec.
  t.set_num_documento("NF <1>");
  t.set_periodicidade(::contas::PERIODICIDADE_MENSAL);
  *t.add_pagamentos() = Pagamento(234.5);
  const JsonExportImplementation json;
  EXPECT_EQ(*json.Export({}), "[]");
  const std::string texto = *json.Export({t, Contas()});
  const auto j = nlohmann::json::parse(texto);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["num_documento"], "NF <1>");
  EXPECT_FALSE(j[0].contains("numDocumento"));
  EXPECT_FALSE(j[0].contains("descricao"));
  EXPECT_EQ(j[0]["periodicidade"], 3);
  EXPECT_EQ(j[0]["date_competence"], (nlohmann::json{{"seconds", t.date_competence().seconds()}}));
  EXPECT_EQ(j[1], nlohmann::json::object());
  EXPECT_TRUE(absl::StartsWith(texto, "[\n  {\n    \"")) << texto;
  Contas devolvida;
  ASSERT_TRUE(report::RegistroDosCampos(j[0], &devolvida).ok());
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(t, devolvida))
      << devolvida.DebugString();

  struct Escritor {
    int codigo;
    std::string tipo, extensao, erro;
  };
  for (const Escritor& e : std::vector<Escritor>{
           {1, "application/json", ".json", ""},
           {2, "text/csv", ".csv", ""},
           {0, "", "", "formato de export não suportado: EXPORT_FORMAT_UNSPECIFIED"},
           {7, "", "", "formato de export não suportado: 7"},
       }) {
    auto w = GetExportImplementation(e.codigo);
    if (!e.erro.empty()) {
      EXPECT_EQ(w.status().message(), e.erro) << e.codigo;
      continue;
    }
    ASSERT_TRUE(w.ok()) << e.codigo;
    EXPECT_EQ((*w)->GetContentType(), e.tipo);
    EXPECT_EQ((*w)->GetFileExtension(), e.extensao);
  }
}

// The export over the store: the titles of the request's organisation and
// kind only, the format chosen by the exact "json", an empty kind listed by
// the payables; the request checks its permissions and publishes the event.
TEST_P(TitulosPagamentos, TitulosExportacao) {
  if (IsSkipped()) return;
  Contas a = Valida();
  a.set_pessoa_nome("ANA; \"A\"");
  a.set_num_documento("NF\n1");
  auto criada = Cria(*receber_, a);
  ASSERT_TRUE(criada.ok()) << criada.status();
  ASSERT_TRUE(absl::StrContains(criada->pessoa_nome(), ";")) << criada->pessoa_nome();
  ASSERT_TRUE(Cria(*receber_, Valida()).ok());
  Contas p = Valida();
  p.set_descricao("FORNECEDOR");
  ASSERT_TRUE(Cria(*pagar_, p).ok());
  ASSERT_TRUE(Cria(*receber_, Valida(), Org("orgB")).ok());

  auto linhas = [](const ResultadoDaExportacao& r) {
    auto l = file::LeCsv(r.conteudo, {.separador = ';', .aspasLenientes = false});
    EXPECT_TRUE(l.ok()) << l.status();
    return l.ok() ? *l : std::vector<file::LinhaCsv>{};
  };
  const Context orgA = models::SetInternalRequest(Org(), Token());
  auto rec = ExecuteExport(orgA, pagar_, receber_, "rec", "csv", nullptr);
  ASSERT_TRUE(rec.ok()) << rec.status();
  EXPECT_EQ(rec->tipoConteudo, "text/csv");
  EXPECT_EQ(rec->extensao, ".csv");
  auto l = linhas(*rec);
  ASSERT_EQ(l.size(), 3u) << rec->conteudo;  // orgA's two receivables
  std::set<std::string> nomes, documentos;
  for (size_t i = 1; i < l.size(); ++i) {
    ASSERT_EQ(l[i].size(), 28u);
    EXPECT_EQ(l[i][2], "rec");
    nomes.insert(l[i][11]);
    documentos.insert(l[i][19]);
  }
  EXPECT_TRUE(nomes.count(criada->pessoa_nome())) << rec->conteudo;
  EXPECT_TRUE(documentos.count(criada->num_documento())) << rec->conteudo;

  // A filter narrows the list; the limit is the export's own.
  ::Filter f;
  f.set_main("ANA");
  f.set_limit(1);
  auto filtrada = ExecuteExport(orgA, pagar_, receber_, "rec", "json", &f);
  ASSERT_TRUE(filtrada.ok()) << filtrada.status();
  EXPECT_EQ(filtrada->tipoConteudo, "application/json");
  const auto j = nlohmann::json::parse(filtrada->conteudo);
  ASSERT_EQ(j.size(), 1u) << filtrada->conteudo;
  EXPECT_EQ(j[0]["pessoa_nome"], criada->pessoa_nome());

  // "JSON" is not "json"; an empty kind lists the payables.
  auto maiuscula = ExecuteExport(orgA, pagar_, receber_, "", "JSON", nullptr);
  ASSERT_TRUE(maiuscula.ok()) << maiuscula.status();
  l = linhas(*maiuscula);
  ASSERT_EQ(l.size(), 2u) << maiuscula->conteudo;
  EXPECT_EQ(l[1][4], "FORNECEDOR");
  // Another organisation's file never holds orgA's titles.
  auto deB = ExecuteExport(models::SetInternalRequest(Org("orgB"), Token()), pagar_, receber_,
                           "rec", "csv", nullptr);
  ASSERT_TRUE(deB.ok()) << deB.status();
  l = linhas(*deB);
  ASSERT_EQ(l.size(), 2u) << deB->conteudo;
  EXPECT_EQ(l[1][11], "");
  // Without the kind's instance.
  EXPECT_EQ(ExecuteExport(orgA, nullptr, nullptr, "rec", "csv", nullptr).status().message(),
            "service não encontrado para tipo: rec");
  // Through the generator the registration installs.
  auto gerado = GeradorDaExportacao([this] { return pagar_; }, [this] { return receber_; })(
      orgA, "pag", "csv", nullptr);
  ASSERT_TRUE(gerado.ok()) << gerado.status();
  EXPECT_EQ(linhas(*gerado).size(), 2u);

  // The request: refused without the permission, else the event.
  auto bus = std::make_shared<eventbus::Service>(std::make_shared<eventbus::LocalProvider>());
  std::vector<std::pair<std::string, eventbus::Attributes>> eventos;
  std::mutex mu;
  ASSERT_TRUE(
      bus->Subscribe("EVENT_CONTAS_EXPORT", "teste",
                     [&](const Context&, const eventbus::Message& m) {
                       std::lock_guard<std::mutex> l(mu);
                       eventos.push_back({m.Data, m.Attrs() ? *m.Attrs() : eventbus::Attributes{}});
                       m.Ack();
                       return absl::OkStatus();
                     })
          .ok());
  std::set<std::string> concedidas;
  ajuste_ = [&, anterior = ajuste_](Dependencias& d) {
    anterior(d);
    d.barramento = bus;
    d.checaPermissao = [&](const Context&, std::string_view chave) {
      return concedidas.count(std::string(chave))
                 ? absl::OkStatus()
                 : absl::PermissionDeniedError("usuário não tem permissão para essa operação");
    };
  };
  auto receberComBus = Servico(::contas::TIPO_RECEBER);
  ::contas::ExportRequest req;
  req.set_type("rec");
  req.set_format("csv");
  *req.mutable_filter() = f;
  EXPECT_EQ(receberComBus->Export(Org(), req).status().code(), absl::StatusCode::kPermissionDenied);
  EXPECT_EQ(receber_->Export(Org(), req).status().code(), absl::StatusCode::kPermissionDenied)
      << "no permission check: refused";
  concedidas = {"financeiro.contas_receber.exportacao"};
  auto resposta = receberComBus->Export(Org(), req);
  ASSERT_TRUE(resposta.ok()) << resposta.status();
  EXPECT_EQ(resposta->status(), "processing");
  EXPECT_EQ(resposta->sse_url(), "/api/jobs/sse/2usuario000000000000000001");
  // The receivables' permission lists no payables.
  req.set_type("pag");
  EXPECT_EQ(receberComBus->Export(Org(), req).status().code(), absl::StatusCode::kPermissionDenied);
  req.clear_type();
  EXPECT_EQ(receberComBus->Export(Org(), req).status().code(), absl::StatusCode::kPermissionDenied);
  bus->WaitIdle();
  std::lock_guard<std::mutex> trava(mu);
  ASSERT_EQ(eventos.size(), 1u);
  const auto e = nlohmann::json::parse(eventos[0].first);
  EXPECT_EQ(e["type"], "rec");
  EXPECT_EQ(e["format"], "csv");
  EXPECT_EQ(e["org_id"], "orgA");
  EXPECT_EQ(e["user_id"], "2usuario000000000000000001");
  EXPECT_EQ(e["include_metadata"], false);
  EXPECT_EQ(e["filter"]["main"], "ANA");
  EXPECT_EQ(eventos[0].second.at("org"), "orgA");
  EXPECT_EQ(eventos[0].second.at("user_id"), "2usuario000000000000000001");
}

// The registration: 21 permissions whatever the kind, the methods and
// routes of each kind, and the job routes for the process itself or the
// platform's administrator only.
TEST(TitulosRegistro, PermissionsRoutesByKindAndTheJobRoutes) {
  const auto permissoes = PermissoesDasContas();
  const std::vector<std::pair<std::string, std::string>> esperadas = {
      {"financeiro.contas_receber.cria", "/contas.ContasReceberService/Create"},
      {"financeiro.contas_receber.altera", "/contas.ContasReceberService/Update"},
      {"financeiro.contas_receber.exclui", "/contas.ContasReceberService/Delete"},
      {"financeiro.contas_receber.consulta", "/contas.ContasReceberService/List"},
      {"financeiro.contas_receber.relatorio", "/contas.ContasReceberService/Report"},
      {"financeiro.contas_receber.admin", ""},
      {"financeiro.contas_receber.importacao", "/contas.ContasReceberService/Import"},
      {"financeiro.contas_receber.exportacao", "/contas.ContasReceberService/Export"},
      {"financeiro.contas_receber.ai.plano_conta",
       "/contas.ContasReceberService/SugerePlanoContaIa"},
      {"financeiro.contas_receber.ai.le_documento", "/contas.ContasReceberService/LeDocumentoIa"},
      {"financeiro.dashboard.consulta", "ContasService/Dashboard"},
      {"financeiro.contas_pagar.cria", "/contas.ContasPagarService/Create"},
      {"financeiro.contas_pagar.altera", "/contas.ContasPagarService/Update"},
      {"financeiro.contas_pagar.exclui", "/contas.ContasPagarService/Delete"},
      {"financeiro.contas_pagar.consulta", "/contas.ContasPagarService/List"},
      {"financeiro.contas_pagar.relatorio", "/contas.ContasPagarService/Report"},
      {"financeiro.contas_pagar.admin", ""},
      {"financeiro.contas_pagar.importacao", "/contas.ContasPagarService/Import"},
      {"financeiro.contas_pagar.exportacao", "/contas.ContasPagarService/Export"},
      {"financeiro.contas_pagar.ai.plano_conta", "/contas.ContasPagarService/SugerePlanoContaIa"},
      {"financeiro.contas_pagar.ai.le_documento", "/contas.ContasPagarService/LeDocumentoIa"},
  };
  ASSERT_EQ(permissoes.size(), esperadas.size());
  for (size_t i = 0; i < permissoes.size(); ++i) {
    const auto& p = permissoes[i];
    SCOPED_TRACE(p.code());
    EXPECT_EQ(p.code(), esperadas[i].first);
    EXPECT_EQ(p.resource(), esperadas[i].second);
    EXPECT_FALSE(p.name().empty());
    EXPECT_FALSE(p.description().empty());
    EXPECT_EQ(p.groupname(), i < 10    ? "Financeiro/ContasReceber"
                             : i == 10 ? "Financeiro/Dashboard"
                                       : "Financeiro/ContasPagar");
    EXPECT_FALSE(p.check());
  }
  EXPECT_EQ(permissoes[10].name(), "Dashboard");
  EXPECT_EQ(permissoes[20].description(),
            "Lê com IA a foto, o PDF, o texto ou a planilha de boletos e contas para importar as "
            "contas a pagar");

  Pasta dir;
  auto db = db::Sqlite::Open(dir.caminho + "/contas.db");
  ASSERT_TRUE(db.ok()) << db.status();
  auto store = std::make_shared<dao::sqlitejson::SQLDatabase>(*db, kColecaoContas,
                                                              Contas::default_instance());
  auto servico = [&](::contas::Tipo tipo) {
    Dependencias d;
    d.store = store;
    d.tipo = tipo;
    d.sequencial = std::make_shared<SequenciaEmMemoria>();
    auto s = ServicoContas::New(std::move(d));
    EXPECT_TRUE(s.ok()) << s.status();
    return s.ok() ? *s : nullptr;
  };
  struct Caso {
    const char* nome;
    ::contas::Tipo tipo;
    const char* prefixo;                // every route starts so
    std::vector<std::string> com, sem;  // RPCs served and not
  } casos[] = {
      {"payables",
       ::contas::TIPO_PAGAR,
       "/api/contas-pagar",
       {"/contas.ContasPagarService/Create", "/contas.ContasPagarService/AddPagamento",
        "/contas.ContasPagarService/Dashboard", "/contas.ContasPagarService/GetOutstandingBalance"},
       {"/contas.ContasPagarService/GeraBoleto", "/contas.ContasPagarService/Fatura",
        "/contas.ContasReceberService/Create"}},
      {"receivables",
       ::contas::TIPO_RECEBER,
       "/api/contas-receber",
       {"/contas.ContasReceberService/Create", "/contas.ContasReceberService/GeraBoleto",
        "/contas.ContasReceberService/Fatura", "/contas.ContasReceberService/Dashboard",
        "/contas.ContasReceberService/GetOutstandingBalance"},
       {"/contas.ContasPagarService/Create"}},
      {"both kinds",
       ::contas::TIPO_UNSPECIFIED,
       "/api/contas/report",
       {"/contas.ContasService/Report", "/contas.ContasService/Dashboard"},
       {"/contas.ContasService/Create"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    RegistroDasContas r;
    r.servico = servico(c.tipo);
    app::App a = GetApp(r);
    EXPECT_EQ(a.Name, "Financeiro/ContasPagarReceberGrpc");
    EXPECT_EQ(
        std::any_cast<std::vector<::user_group::Permission>>(a.CustomData["permissions"]).size(),
        21u);
    EXPECT_TRUE(a.Routers.empty());
    api::MethodTable t;
    api::Mux mux;
    ASSERT_TRUE(a.Grpc.Server(t, mux).ok());
    const auto rotas = mux.Routes();
    ASSERT_FALSE(rotas.empty());
    for (const auto& rota : rotas) {
      EXPECT_TRUE(absl::StartsWith(rota.pattern, c.prefixo)) << rota.pattern;
    }
    if (c.tipo == ::contas::TIPO_UNSPECIFIED) {
      ASSERT_EQ(rotas.size(), 1u);
      EXPECT_EQ(rotas[0].method, "POST");
    }
    const Context ctx = models::SetInternalRequest(Org(), Token());
    for (const auto& rpc : c.com) {
      const auto* m = t.Find(rpc);
      ASSERT_NE(m, nullptr) << rpc;
    }
    for (const auto& rpc : c.sem) {
      const auto* m = t.Find(rpc);
      if (m == nullptr) continue;
      auto out = t.Invoke(ctx, *m, *m->request_prototype);
      EXPECT_EQ(out.status().code(), absl::StatusCode::kUnimplemented) << rpc;
    }
  }

  // The job routes: refused to anyone else before any work, with the
  // missing services said to the administrator.
  std::shared_ptr<ServicoContas> pagar = servico(::contas::TIPO_PAGAR);
  RegistroDasContas r;
  r.servico = servico(::contas::TIPO_UNSPECIFIED);
  r.rotasDasRotinas = true;
  r.tokenInterno = Token();
  r.pagar = [pagar] { return pagar; };
  r.receber = [] { return nullptr; };
  r.administrador = [](const Context& ctx) { return ctx.Text("perfil") == "admin"; };
  app::App a = GetApp(r);
  ASSERT_EQ(a.Routers.size(), 3u);
  EXPECT_EQ(a.Routers[0].Path, "/api/financeiro/contas/auto_baixa_contas");
  EXPECT_EQ(a.Routers[1].Path, "/api/financeiro/contas/aviso_vencimento");
  EXPECT_EQ(a.Routers[2].Path, "/api/financeiro/contas/gera_periodicidade");
  ASSERT_TRUE(a.BeforeStart);
  a.BeforeStart();
  for (const auto& rota : a.Routers) {
    EXPECT_EQ(rota.Method, "POST");
    EXPECT_FALSE(rota.Public);
    EXPECT_TRUE(absl::StrContains(router::AdminRoutes("POST"), "," + rota.Path)) << rota.Path;
    struct Chamada {
      const char* quem;
      Context ctx;
      int http;
      std::string mensagem;
    } chamadas[] = {
        {"a user", Org(), 403, "usuário não tem permissão para essa operação"},
        {"the administrator", Org().WithValue(std::string("perfil"), std::string("admin")), 422,
         kServicosNaoIniciados},
        {"the process", models::SetInternalRequest(Org(), Token()), 422, kServicosNaoIniciados},
    };
    for (auto& ch : chamadas) {
      SCOPED_TRACE(absl::StrCat(rota.Path, " by ", ch.quem));
      api::RecordingResponseWriter w;
      api::HttpRequest req;
      req.method = "POST";
      req.path = rota.Path;
      req.ctx = ch.ctx;
      rota.Handler(w, req, {});
      EXPECT_EQ(w.status(), ch.http) << w.body();
      auto corpo = nlohmann::json::parse(w.body(), nullptr, false);
      EXPECT_EQ(corpo.value("message", ""), ch.mensagem) << w.body();
      if (ch.http == 403) {
        EXPECT_EQ(corpo.value("code", 0), 7);
      }
    }
  }
  // The due-date job runs with the payables alone.
  auto jobs = GetJobs(pagar, servico(::contas::TIPO_RECEBER));
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1].Execute(Background()).code(), absl::StatusCode::kUnimplemented);
}

// ---- the dashboard and the outstanding balance --------------------------------

// Fails one of the dashboard's queries, the others as the engine answers.
class ConsultasComFalha : public ConsultasDasContas {
 public:
  explicit ConsultasComFalha(std::shared_ptr<ConsultasDasContas> q) : q_(std::move(q)) {}
  absl::StatusOr<std::vector<LinhaHojeAtrasada>> ResumoHojeAtrasada(const Context& c,
                                                                    const std::string& o,
                                                                    absl::Time i,
                                                                    absl::Time f) override {
    return q_->ResumoHojeAtrasada(c, o, i, f);
  }
  absl::StatusOr<std::vector<LinhaMesAno>> PagarReceberMesAno(const Context&, const std::string&,
                                                              absl::Time, absl::Time) override {
    return dv::Mark(absl::UnavailableError("conexão perdida"), dao::ErrRecordNotFound);
  }
  absl::StatusOr<std::vector<LinhaDia>> ProximosDias(const Context& c, const std::string& o,
                                                     absl::Time i, absl::Time f) override {
    return q_->ProximosDias(c, o, i, f);
  }
  absl::StatusOr<std::vector<LinhaAtraso>> MaioresAtrasos(const Context& c, const std::string& o,
                                                          absl::Time i, int n) override {
    return q_->MaioresAtrasos(c, o, i, n);
  }
  absl::StatusOr<double> SaldoDevedor(const Context& c, const std::vector<std::string>& o,
                                      const std::string& t, const std::string& p) override {
    return q_->SaldoDevedor(c, o, t, p);
  }
  absl::StatusOr<std::vector<std::string>> PessoasComContas(const Context& c, const std::string& o,
                                                            const std::string& t,
                                                            const std::vector<std::string>& s,
                                                            absl::Time de,
                                                            absl::Time ate) override {
    return q_->PessoasComContas(c, o, t, s, de, ate);
  }
  absl::Status RenomeiaPessoa(const Context& c, const std::string& o, const std::string& p,
                              const std::string& n) override {
    return q_->RenomeiaPessoa(c, o, p, n);
  }

 private:
  std::shared_ptr<ConsultasDasContas> q_;
};

// A title as the store keeps it, written straight to the store: what the
// aggregate statements read is the stored document.
struct Guardado {
  const char* org;
  const char* tipo;
  const char* pessoa;
  const char* nome;
  double valor;
  std::optional<absl::Time> vencimento;
  const char* situacao = kPendente;
  double pago = 0;
  double taxaAdm = 0;
  bool apagado = false;
};

void Guarda(dao::Crud& store, const std::vector<Guardado>& titulos) {
  int n = 0;
  for (const auto& g : titulos) {
    Contas t;
    t.set_id(absl::StrCat("2titulo", g.org, ++n));
    t.set_tipo(g.tipo);
    t.set_pessoa_id(g.pessoa);
    t.set_pessoa_nome(g.nome);
    t.set_descricao(absl::StrCat("TITULO ", n));
    t.set_plano_conta_nome("VENDAS");
    t.set_valor(g.valor);
    t.set_total_pago(g.pago);
    t.set_taxa_adm(g.taxaAdm);
    t.set_situacao(g.situacao);
    if (g.vencimento) *t.mutable_vencimento() = ParaTimestamp(*g.vencimento);
    ASSERT_TRUE(store.Create(Org(g.org), t).ok()) << t.id();
    if (g.apagado) {
      ASSERT_TRUE(store.Delete(Org(g.org), t.id()).ok());
    }
  }
}

TEST(TitulosDashboard, PersonRankingMonthsDaysAndOverdue) {
  // Seven persons: the list keeps the five largest, the map all of them.
  ::contas::ResumoDados r;
  const double totais[] = {10, 50, 30, 50, 5, 20, 40};
  for (int i = 0; i < 7; ++i) {
    auto& p = (*r.mutable_pessoasmap())[absl::StrCat("p", i)];
    p.set_pessoa_id(absl::StrCat("p", i));
    p.set_total(totais[i]);
  }
  PessoasMapToSlice(r);
  std::vector<double> lista;
  for (const auto& p : r.pessoas()) lista.push_back(p.total());
  EXPECT_EQ(lista, (std::vector<double>{50, 50, 40, 30, 20}));
  EXPECT_EQ(r.pessoasmap_size(), 7);

  struct Mes {
    int32_t numero;
    const char* rotulo;
  } meses[] = {{202601, "jan/2026"},
               {202612, "dez/2026"},
               {203005, "mai/2030"},
               {202613, "202613"},
               {0, "0"}};
  for (const auto& m : meses) EXPECT_EQ(FormatMesAno(m.numero), m.rotulo) << m.numero;

  // Months in order whatever the rows' order; a month of payables only.
  auto porMes = BuildPagarReceberMesAno(
      {{202605, kTipoPagar, 10.5}, {202603, kTipoReceber, 7}, {202603, kTipoPagar, 3}});
  ASSERT_EQ(porMes.size(), 2u);
  EXPECT_EQ(porMes[0].mes_ano(), "mar/2026");
  EXPECT_EQ(porMes[0].receber(), 7);
  EXPECT_EQ(porMes[0].pagar(), 3);
  EXPECT_EQ(porMes[1].mes_ano(), "mai/2026");
  EXPECT_EQ(porMes[1].receber(), 0);

  // Thirty days from today (across a month), rows of other days ignored.
  auto dias = BuildProximosDias({{"2026-03-15", kTipoReceber, 0.1},
                                 {"2026-03-15", kTipoReceber, 0.2},
                                 {"2026-04-13", kTipoPagar, 9},
                                 {"2026-04-14", kTipoPagar, 99},
                                 {"2026-03-14", kTipoReceber, 99}},
                                absl::CivilDay(2026, 3, 15), kProximosDias);
  ASSERT_EQ(dias.size(), 30u);
  EXPECT_EQ(dias[0].dia(), "2026-03-15");
  EXPECT_EQ(dias[0].receber(), 0.3);
  EXPECT_EQ(dias[17].dia(), "2026-04-01");
  EXPECT_EQ(dias[29].dia(), "2026-04-13");
  EXPECT_EQ(dias[29].pagar(), 9);

  // The due day where the shop is: 01:00 UTC of the 15th is still the 14th.
  struct Atraso {
    const char* vencimento;
    const char* dia;
    int dias;
  } atrasos[] = {{"2026-03-15T01:00:00Z", "2026-03-14", 1},
                 {"2026-03-05T15:00:00.5Z", "2026-03-05", 10},
                 {"2026-03-01", "2026-03-01", 14},
                 {"ontem", "", 0}};
  for (const auto& a : atrasos) {
    auto c = BuildMaioresAtrasos({{"1", kTipoReceber, "ANA", "D", "P", a.vencimento, 10.005}},
                                 absl::CivilDay(2026, 3, 15));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].vencimento(), a.dia) << a.vencimento;
    EXPECT_EQ(c[0].dias_atraso(), a.dias) << a.vencimento;
    EXPECT_EQ(c[0].valor(), 10.01);
  }
}

TEST(TitulosLeituraIa, CounterpartiesAndTheSpreadsheetOrder) {
  DocumentoIa so_beneficiario, os_dois;
  so_beneficiario.beneficiario = "ENERGIA SA";
  os_dois.beneficiario = "LOJA";
  os_dois.pagador = "MARIA";
  struct Caso {
    ::contas::Tipo tipo;
    const DocumentoIa& doc;
    const char* nome;
  } casos[] = {
      {::contas::TIPO_RECEBER, so_beneficiario, ""},
      {::contas::TIPO_RECEBER, os_dois, "MARIA"},
      {::contas::TIPO_PAGAR, so_beneficiario, "ENERGIA SA"},
      {::contas::TIPO_PAGAR, os_dois, "LOJA"},
      {::contas::TIPO_UNSPECIFIED, os_dois, "LOJA"},
  };
  for (const auto& c : casos) EXPECT_EQ(SeletorDaContraparte(c.tipo)(c.doc), c.nome) << c.tipo;

  // Due 10/05, 03/05, none and 03/05: none first, the two 03/05 as read.
  std::vector<Contas> lidas(4);
  *lidas[0].mutable_vencimento() = ParaTimestamp(Utc(2026, 5, 10));
  *lidas[1].mutable_vencimento() = ParaTimestamp(Utc(2026, 5, 3));
  *lidas[3].mutable_vencimento() = ParaTimestamp(Utc(2026, 5, 3));
  for (int i = 0; i < 4; ++i) lidas[i].set_descricao(absl::StrCat(i));
  OrdenaPlanilha(lidas);
  std::string ordem;
  for (const auto& t : lidas) ordem += t.descricao();
  EXPECT_EQ(ordem, "2130");
  EXPECT_FALSE(VemAntesNaPlanilha(nullptr, &lidas[0])) << "absent reads as 1970, as the absent";
  EXPECT_TRUE(VemAntesNaPlanilha(nullptr, &lidas[1]));
}

TEST_P(TitulosCriacao, TitulosDashboard) {
  if (IsSkipped()) return;
  // Today is 15 March 2026 where the shop is (10:00, UTC-3).
  const absl::Time agora = Local(2026, 3, 15, 10);
  ajuste_ = [agora](Dependencias& d) { d.agora = [agora] { return agora; }; };
  receber_ = Servico(::contas::TIPO_RECEBER);
  pagar_ = Servico(::contas::TIPO_PAGAR);
  const absl::Time zero = absl::FromUnixSeconds(-62135596800);  // 0001-01-01
  Guarda(*store_,
         {
             // Due today, 10% fee: 90.00 open.
             {"orgA", kTipoReceber, "p1", "ANA", 100, Local(2026, 3, 15, 12), kPendente, 0, 10},
             // 01:00 UTC of the 15th is 22:00 of the 14th: overdue, one day.
             {"orgA", kTipoReceber, "p1", "ANA", 50, Utc(2026, 3, 15, 1)},
             // Settled today: only what was received today.
             {"orgA", kTipoReceber, "p2", "BRUNO", 80, Local(2026, 3, 15, 9), kQuitado, 80},
             // Paid beyond its value: open 0, received 70.
             {"orgA", kTipoReceber, "p2", "BRUNO", 60, Local(2026, 3, 15, 9), kPendente, 70},
             // 23:30 today is 02:30 UTC tomorrow: still today.
             {"orgA", kTipoPagar, "p3", "CARLA", 200,
              absl::FromCivil(absl::CivilSecond(2026, 3, 15, 23, 30, 0), timezone::BusinessZone())},
             {"orgA", kTipoPagar, "p3", "CARLA", 40, Local(2026, 3, 5)},
             // 40 days on: in its month, not in the next days.
             {"orgA", kTipoPagar, "p3", "CARLA", 300, Local(2026, 4, 24)},
             {"orgA", kTipoReceber, "p1", "ANA", 120, Local(2026, 3, 20)},
             // No real due date: overdue, but no delay to list.
             {"orgA", kTipoReceber, "p4", "DIEGO", 10, zero},
             // Never counted: cancelled, deleted, another organisation's,
             // no due date at all.
             {"orgA", kTipoReceber, "p1", "ANA", 1000, Local(2026, 3, 15), kCancelado},
             {"orgA", kTipoReceber, "p1", "ANA", 500, Local(2026, 3, 15), kPendente, 0, 0, true},
             {"orgB", kTipoReceber, "p1", "ANA", 999, Local(2026, 3, 15)},
             {"orgA", kTipoReceber, "p1", "ANA", 7, std::nullopt},
         });
  if (HasFatalFailure()) return;
  struct Soma {
    int qtde;
    double total;
    std::vector<std::string> pessoas;
  };
  auto confere = [](const ::contas::ResumoDados& d, const Soma& s, const char* qual) {
    EXPECT_EQ(d.qtde(), s.qtde) << qual;
    EXPECT_NEAR(d.total(), s.total, 1e-9) << qual;
    std::vector<std::string> nomes;
    for (const auto& p : d.pessoas())
      nomes.push_back(absl::StrCat(p.pessoa_nome(), " ", p.total()));
    EXPECT_EQ(nomes, s.pessoas) << qual;
  };
  // Both instances answer the same dashboard, of both kinds.
  for (auto* s : {receber_.get(), pagar_.get()}) {
    SCOPED_TRACE(s->TipoTexto());
    auto r = s->Dashboard(Org(), {});
    ASSERT_TRUE(r.ok()) << r.status();
    confere(r->receber().hoje(), {1, 90, {"ANA 90"}}, "receivables due today");
    confere(r->receber().atrasada(), {2, 60, {"ANA 50", "DIEGO 10"}}, "receivables overdue");
    confere(r->recebido().hoje(), {2, 150, {"BRUNO 150"}}, "received today");
    confere(r->pagar().hoje(), {1, 200, {"CARLA 200"}}, "payables due today");
    confere(r->pagar().atrasada(), {1, 40, {"CARLA 40"}}, "payables overdue");
    confere(r->pago().hoje(), {0, 0, {}}, "paid today");
    EXPECT_TRUE(r->pago().has_hoje());

    ASSERT_EQ(r->pagar_receber_por_mes_size(), 2);
    EXPECT_EQ(r->pagar_receber_por_mes(0).mes_ano(), "mar/2026");
    EXPECT_DOUBLE_EQ(r->pagar_receber_por_mes(0).receber(), 210);
    EXPECT_DOUBLE_EQ(r->pagar_receber_por_mes(0).pagar(), 200);
    EXPECT_EQ(r->pagar_receber_por_mes(1).mes_ano(), "abr/2026");
    EXPECT_DOUBLE_EQ(r->pagar_receber_por_mes(1).receber(), 0);
    EXPECT_DOUBLE_EQ(r->pagar_receber_por_mes(1).pagar(), 300);

    ASSERT_EQ(r->proximos_dias_size(), 30);
    EXPECT_EQ(r->proximos_dias(0).dia(), "2026-03-15");
    EXPECT_DOUBLE_EQ(r->proximos_dias(0).receber(), 90);
    EXPECT_DOUBLE_EQ(r->proximos_dias(0).pagar(), 200);
    EXPECT_DOUBLE_EQ(r->proximos_dias(5).receber(), 120);
    double resto = 0;
    for (const auto& d : r->proximos_dias()) resto += d.pagar() + d.receber();
    EXPECT_DOUBLE_EQ(resto, 410) << "the title due in 40 days is not among the next days";

    ASSERT_EQ(r->maiores_atrasos_size(), 2);
    EXPECT_EQ(r->maiores_atrasos(0).tipo(), kTipoPagar);
    EXPECT_EQ(r->maiores_atrasos(0).vencimento(), "2026-03-05");
    EXPECT_EQ(r->maiores_atrasos(0).dias_atraso(), 10);
    EXPECT_EQ(r->maiores_atrasos(0).valor(), 40);
    EXPECT_EQ(r->maiores_atrasos(1).tipo(), kTipoReceber);
    EXPECT_EQ(r->maiores_atrasos(1).pessoa_nome(), "ANA");
    EXPECT_EQ(r->maiores_atrasos(1).plano_conta_nome(), "VENDAS");
    EXPECT_EQ(r->maiores_atrasos(1).vencimento(), "2026-03-14");
    EXPECT_EQ(r->maiores_atrasos(1).dias_atraso(), 1);
    EXPECT_EQ(r->maiores_atrasos(1).valor(), 50);
  }
  // The other organisation sees its own title only.
  auto b = receber_->Dashboard(Org("orgB"), {});
  ASSERT_TRUE(b.ok()) << b.status();
  EXPECT_DOUBLE_EQ(b->receber().hoje().total(), 999);
  EXPECT_EQ(b->pagar().hoje().qtde(), 0);
  EXPECT_EQ(b->maiores_atrasos_size(), 0);
  // Five overdue titles of a kind at most: the oldest, then the largest.
  Guarda(*store_, {
                      {"orgD", kTipoReceber, "p1", "ANA", 1, Local(2026, 3, 1)},
                      {"orgD", kTipoReceber, "p1", "ANA", 2, Local(2026, 2, 1)},
                      {"orgD", kTipoReceber, "p1", "ANA", 3, Local(2026, 2, 1)},
                      {"orgD", kTipoReceber, "p1", "ANA", 4, Local(2026, 3, 10)},
                      {"orgD", kTipoReceber, "p1", "ANA", 5, Local(2026, 3, 12)},
                      {"orgD", kTipoReceber, "p1", "ANA", 6, Local(2026, 3, 14)},
                  });
  if (HasFatalFailure()) return;
  auto d = receber_->Dashboard(Org("orgD"), {});
  ASSERT_TRUE(d.ok()) << d.status();
  std::vector<double> valores;
  for (const auto& a : d->maiores_atrasos()) valores.push_back(a.valor());
  EXPECT_EQ(valores, (std::vector<double>{3, 2, 1, 4, 5}));
  // An organisation without titles: the empty answer, 30 days of zeros.
  auto vazia = receber_->Dashboard(Org("orgC"), {});
  ASSERT_TRUE(vazia.ok()) << vazia.status();
  EXPECT_EQ(vazia->proximos_dias_size(), 30);
  EXPECT_TRUE(vazia->receber().has_atrasada());

  // No organisation: refused before any query.
  EXPECT_EQ(receber_->Dashboard(Background(), {}).status().message(),
            "org nao encontrada no contexto");
  // A failing query fails the whole dashboard with its task's prefix, its
  // cause still recognisable.
  ajuste_ = [this, agora](Dependencias& d) {
    d.agora = [agora] { return agora; };
    d.consultas = std::make_shared<ConsultasComFalha>(consultas_);
  };
  auto falha = Servico(::contas::TIPO_RECEBER)->Dashboard(Org(), {});
  ASSERT_FALSE(falha.ok());
  EXPECT_EQ(falha.status().message(), "pagar receber mes/ano: conexão perdida");
  EXPECT_EQ(falha.status().code(), absl::StatusCode::kUnavailable);
  EXPECT_TRUE(dv::Is(falha.status(), dao::ErrRecordNotFound));
}

TEST_P(TitulosCriacao, TitulosSaldoDevedor) {
  if (IsSkipped()) return;
  constexpr char kMaria[] = "2pessoa0000000000000000005";
  Guarda(*store_,
         {
             {"orgA", kTipoReceber, kMaria, "MARIA", 100, Local(2026, 3, 1)},
             {"orgA", kTipoReceber, kMaria, "MARIA", 50, Local(2026, 4, 1), kPendente, 30},
             {"orgA", kTipoReceber, kMaria, "MARIA", 70, Local(2026, 4, 1), kQuitado, 70},
             {"orgA", kTipoReceber, kMaria, "MARIA", 80, Local(2026, 4, 1), kCancelado},
             {"orgA", kTipoReceber, kMaria, "MARIA", 90, Local(2026, 4, 1), kPendente, 0, 0, true},
             {"orgA", kTipoPagar, kMaria, "MARIA", 25.5, Local(2026, 4, 1)},
             {"orgA", kTipoReceber, kPessoa, "OUTRA", 40, Local(2026, 4, 1)},
             {"orgB", kTipoReceber, kMaria, "MARIA", 10.1, Local(2026, 4, 1)},
         });
  if (HasFatalFailure()) return;
  ::contas::GetOutstandingBalanceRequest req;
  req.set_pessoa_id(kMaria);
  auto saldo = [&](ServicoContas& s, const Context& ctx) {
    auto r = s.GetOutstandingBalance(ctx, req);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? r->saldo() : -1;
  };
  EXPECT_DOUBLE_EQ(saldo(*receber_, Org()), 120);
  EXPECT_DOUBLE_EQ(saldo(*pagar_, Org()), 25.5);
  EXPECT_DOUBLE_EQ(saldo(*receber_, Org("orgB")), 10.1);
  EXPECT_DOUBLE_EQ(saldo(*receber_, Org("orgC")), 0);
  // A group sharing its credit limit: the sibling's pending title counts.
  ajuste_ = [](Dependencias& d) {
    d.orgsLimiteCredito = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return std::vector<std::string>{"orgA", "orgB"};
    };
  };
  EXPECT_DOUBLE_EQ(saldo(*Servico(::contas::TIPO_RECEBER), Org()), 130.1);
  ajuste_ = [](Dependencias& d) {
    d.orgsLimiteCredito = [](const Context&) -> absl::StatusOr<std::vector<std::string>> {
      return absl::UnavailableError("grupo indisponível");
    };
  };
  EXPECT_EQ(Servico(::contas::TIPO_RECEBER)->GetOutstandingBalance(Org(), req).status().message(),
            "grupo indisponível");
  EXPECT_EQ(receber_->GetOutstandingBalance(Background(), req).status().message(),
            "Organizacao nao encontrada a partir do contexto em GetSaldoDevedor ");

  // The people with receivables pending or settled due in April.
  auto pessoas = consultas_->PessoasComContas(Org(), "orgA", kTipoReceber, {kPendente, kQuitado},
                                              Local(2026, 4, 1, 0), Local(2026, 4, 30, 23));
  ASSERT_TRUE(pessoas.ok()) << pessoas.status();
  EXPECT_EQ(*pessoas, (std::vector<std::string>{kPessoa, kMaria}));
  auto nenhuma = consultas_->PessoasComContas(Org(), "orgA", kTipoReceber, {}, Local(2026, 4, 1, 0),
                                              Local(2026, 4, 30, 23));
  ASSERT_TRUE(nenhuma.ok());
  EXPECT_TRUE(nenhuma->empty());
}

// The chart of accounts as its registry answers it (a failure when set).
class PlanosEmMemoria : public PlanoContaClient {
 public:
  absl::StatusOr<::planocontas::ListPlanoContaResponse> List(
      const Context&, const ::planocontas::ListPlanoContaRequest& req) override {
    ++lidas;
    limite = req.filter().limit();
    if (!falha.ok()) return falha;
    ::planocontas::ListPlanoContaResponse out;
    for (const auto& p : planos) *out.add_planocontalist() = p;
    return out;
  }
  absl::StatusOr<::planocontas::CreatePlanoContaResponse> Create(
      const Context&, const ::planocontas::CreatePlanoContaRequest&) override {
    return absl::UnimplementedError("sem criação");
  }
  std::vector<::planocontas::PlanoConta> planos;
  absl::Status falha;
  int lidas = 0;
  int64_t limite = 0;
};

::planocontas::PlanoConta Plano(const std::string& id, const std::string& codigo,
                                const std::string& tipo, const std::string& pai = "") {
  ::planocontas::PlanoConta p;
  p.set_id(id);
  p.set_codigo(codigo);
  p.set_nome(absl::StrCat("CONTA ", codigo));
  p.set_tipo(tipo);
  p.set_parentid(pai);
  return p;
}

::centrocusto::CentroCusto Centro(const std::string& id, const std::string& nome) {
  ::centrocusto::CentroCusto c;
  c.set_id(id);
  c.set_nome(nome);
  return c;
}

// The scripted AI: each question recorded, the script's text handed to the
// decoder (or the script's error).
struct IaRoteirizada {
  std::vector<PerguntaIa> perguntas;
  std::string resposta = R"({"itens":[]})";
  absl::Status erro;
  JsonDaIa Funcao() {
    return [this](const Context&, const PerguntaIa& p,
                  const std::function<absl::Status(const std::string&)>& decodifica) {
      perguntas.push_back(p);
      if (!erro.ok()) return erro;
      return decodifica(resposta);
    };
  }
};

// The company's cost centres as the test lists them.
class CentrosFixos : public CentroCustoClient {
 public:
  explicit CentrosFixos(const std::vector<::centrocusto::CentroCusto>* centros)
      : centros_(centros) {}
  absl::StatusOr<::centrocusto::ListCentroCustoResponse> List(
      const Context&, const ::centrocusto::ListCentroCustoRequest&) override {
    ::centrocusto::ListCentroCustoResponse out;
    for (const auto& c : *centros_) *out.add_centrocustolist() = c;
    return out;
  }
  absl::StatusOr<::centrocusto::CreateCentroCustoResponse> Create(
      const Context&, const ::centrocusto::CreateCentroCustoRequest&) override {
    return absl::UnimplementedError("centros fixos");
  }
  absl::Status Update(const Context&, const ::centrocusto::UpdateCentroCustoRequest&) override {
    return absl::UnimplementedError("centros fixos");
  }

 private:
  const std::vector<::centrocusto::CentroCusto>* centros_;
};

class TitulosIa : public TitulosCriacao {
 protected:
  void SetUp() override {
    ajuste_ = [this](Dependencias& d) {
      d.planoContas = planos_;
      d.ia = ia_.Funcao();
      d.centrosCusto = std::make_shared<CentrosFixos>(&centros_);
      d.checaPermissao = [](const Context&, std::string_view) { return absl::OkStatus(); };
      d.pessoas = [this](const Context&,
                         const ::person::ListRequest& r) -> absl::StatusOr<::person::ListResponse> {
        buscas_.push_back(r);
        ::person::ListResponse out;
        for (const auto& p : pessoas_) {
          const bool doc = std::find(r.cpf_cnpjs().begin(), r.cpf_cnpjs().end(), p.cpf_cnpj()) !=
                           r.cpf_cnpjs().end();
          const bool nome = std::find(r.names().begin(), r.names().end(),
                                      str::UpperNoSpaceNoAccent(p.name())) != r.names().end();
          if (doc || nome) *out.add_person_list() = p;
        }
        return out;
      };
    };
    TitulosCriacao::SetUp();
  }
  // A stored title of the person, classified when `plano` is given.
  void Titulo(ServicoContas& s, const std::string& pessoa, const std::string& plano,
              const std::string& centro = "", const std::string& descricao = "ALUGUEL",
              bool cancelado = false) {
    Contas t = Valida();
    t.set_pessoa_id(pessoa);
    t.set_pessoa_nome(absl::StrCat("PESSOA ", pessoa.substr(pessoa.size() - 1)));
    t.set_descricao(descricao);
    t.set_plano_conta_id(plano);
    t.set_centro_custo_id(centro);
    auto criada = Cria(s, t);
    ASSERT_TRUE(criada.ok()) << criada.status();
    if (!cancelado) return;
    Contas c = *criada;
    c.set_situacao(kCancelado);
    ASSERT_TRUE(store_->Update(Org(), c, {}).ok());
  }
  ::contas::SugerePlanoContaIaRequest SoSemPlano() {
    ::contas::SugerePlanoContaIaRequest r;
    r.set_ai_integration_id(" integ1 ");
    auto* f = r.mutable_list_contas_request()->mutable_filter();
    auto* c = f->add_conditions();
    c->set_field_name("planoContaId");
    c->set_operator_(::EQUALS);
    auto* o = f->add_orderby();
    o->set_field_name("numero");
    return r;
  }

  std::shared_ptr<PlanosEmMemoria> planos_ = std::make_shared<PlanosEmMemoria>();
  std::vector<::centrocusto::CentroCusto> centros_;
  std::vector<::person::Person> pessoas_;
  std::vector<::person::ListRequest> buscas_;
  IaRoteirizada ia_;
};

TEST(TitulosIaPlanoConta, AllowedPlansRefsConfidenceAndTheDominantAccount) {
  // A standard chart (codes 1 and 3): groups 1–4 outside 3.1, leaves only.
  const std::vector<::planocontas::PlanoConta> padrao = {Plano("p1", "1", "C"),
                                                         Plano("p3", "3", "D"),
                                                         Plano("p31", "3.1", "D", "p3"),
                                                         Plano("p3101", "3.1.01", "D", "p31"),
                                                         Plano("p32", "3.2", "D", "p3"),
                                                         Plano("p3201", "3.2.01", "d", "p32"),
                                                         Plano("p51", "5.1", "D"),
                                                         Plano("p11", "1.1", "C", "p1"),
                                                         Plano("p12", "1.2", "RECEITA", "p1"),
                                                         Plano("sem", "", "D")};
  struct CasoPermitido {
    std::vector<::planocontas::PlanoConta> planos;
    ::contas::Tipo tipo;
    std::vector<std::string> codigos;
  } permitidos[] = {
      {padrao, ::contas::TIPO_PAGAR, {"3.2.01"}},
      {padrao, ::contas::TIPO_RECEBER, {"1.1"}},
      // Without codes 1 and 3 every leaf of the nature with a code counts.
      {{Plano("a", "3.1.01", "D"), Plano("b", "5.1", "d"), Plano("c", "5.2", "C"),
        Plano("e", "", "D")},
       ::contas::TIPO_PAGAR,
       {"3.1.01", "5.1"}},
  };
  for (const auto& c : permitidos) {
    std::vector<std::string> codigos;
    for (const auto& [codigo, p] : PlanosPermitidosIa(c.planos, c.tipo)) codigos.push_back(codigo);
    EXPECT_EQ(codigos, c.codigos) << c.tipo;
  }

  struct CasoRef {
    const char* ref;
    std::optional<size_t> pos;
  } refs[] = {{" C2 ", 1},
              {"c1", 0},
              {"3", 2},
              {"c0", std::nullopt},
              {"c4", std::nullopt},
              {"cx", std::nullopt},
              {"", std::nullopt},
              {"c-1", std::nullopt}};
  for (const auto& c : refs) EXPECT_EQ(ContaPorRefIa(3, c.ref), c.pos) << c.ref;

  struct CasoConfianca {
    const char* lida;
    const char* normal;
  } confiancas[] = {{" Média ", "media"}, {"ALTA", "alta"}, {"high", "baixa"}, {"", "baixa"}};
  for (const auto& c : confiancas) EXPECT_EQ(NormalizaConfiancaIa(c.lida), c.normal) << c.lida;

  const std::vector<::centrocusto::CentroCusto> centros = {Centro("cc1", "Administração"),
                                                           Centro("cc2", "ADMINISTRACAO")};
  ASSERT_NE(CentroPorNomeIa(centros, " administracao "), nullptr);
  EXPECT_EQ(CentroPorNomeIa(centros, " administracao ")->id(), "cc1");
  EXPECT_EQ(CentroPorNomeIa(centros, "  "), nullptr);
  EXPECT_EQ(CentroPorNomeIa(centros, "vendas"), nullptr);

  const std::map<std::string, ::planocontas::PlanoConta> planosPorId = {
      {"A", Plano("A", "3.2.01", "D")}, {"B", Plano("B", "3.2.02", "D")}};
  const std::map<std::string, ::centrocusto::CentroCusto> centrosPorId = {
      {"cc1", Centro("cc1", "ADM")}};
  const auto linha = [](const char* plano, const char* centro, int64_t n) {
    dao::SumRow r;
    r.g1 = "P";
    r.g2 = plano;
    r.g3 = centro;
    r.count = n;
    return r;
  };
  struct CasoHistorico {
    std::string nome;
    std::vector<dao::SumRow> linhas;
    std::string plano, centro, motivo;
  } historicos[] = {
      {"4 of 5",
       {linha("B", "", 1), linha("A", "cc1", 4)},
       "A",
       "cc1",
       "4 de 5 lançamentos desta pessoa estão nesta conta"},
      {"3 of 3",
       {linha("B", "zz", 3)},
       "B",
       "",
       "3 de 3 lançamentos desta pessoa estão nesta conta"},
      {"8 of 10",
       {linha("A", "", 8), linha("B", "", 2)},
       "A",
       "",
       "8 de 10 lançamentos desta pessoa estão nesta conta"},
      {"3 of 4 is 75%", {linha("A", "", 3), linha("B", "", 1)}, "", "", ""},
      {"2 of 2 is below 3", {linha("A", "", 2)}, "", "", ""},
      {"tie: the first wins, below 80%", {linha("A", "", 2), linha("B", "", 2)}, "", "", ""},
      {"the leader's plan is gone", {linha("X", "", 5)}, "", "", ""},
      {"no history", {}, "", "", ""},
  };
  Contas t;
  t.set_id("t1");
  for (const auto& c : historicos) {
    auto s = PlanoDominanteNoHistorico(t, c.linhas, planosPorId, centrosPorId);
    ASSERT_EQ(s.has_value(), !c.plano.empty()) << c.nome;
    if (!s.has_value()) continue;
    EXPECT_EQ(s->conta_id(), "t1");
    EXPECT_EQ(s->plano_conta_id(), c.plano) << c.nome;
    EXPECT_EQ(s->plano_conta_codigo(), planosPorId.at(c.plano).codigo());
    EXPECT_EQ(s->centro_custo_id(), c.centro) << c.nome;
    EXPECT_EQ(s->confianca(), "alta");
    EXPECT_TRUE(s->pelo_historico());
    EXPECT_EQ(s->motivo(), c.motivo);
  }

  // Keys of the answer regardless of case; anything not an object refused.
  auto itens = DecodificaPlanoIa(R"({"ITENS":[{"Ref":"c1","CODIGO":"3.2.01","motivo":"x"},7]})");
  ASSERT_TRUE(itens.ok()) << itens.status();
  ASSERT_EQ(itens->size(), 1u);
  EXPECT_EQ((*itens)[0].ref, "c1");
  EXPECT_EQ((*itens)[0].codigo, "3.2.01");
  EXPECT_FALSE(DecodificaPlanoIa("[1]").ok());
}

TEST_P(TitulosIa, TitulosIaPlanoConta) {
  planos_->planos = {Plano("p1", "1", "C"),
                     Plano("p3", "3", "D"),
                     Plano("p32", "3.2", "D", "p3"),
                     Plano("A", "3.2.01", "D", "p32"),
                     Plano("B", "3.2.02", "D", "p32"),
                     Plano("R", "1.1", "C", "p1")};
  centros_ = {Centro("cc1", "Administrativo"), Centro("cc2", "Loja")};
  const std::string p1 = "2pessoa0000000000000000001", p2 = "2pessoa0000000000000000002",
                    p3 = "2pessoa0000000000000000003";
  // P1: 4 of 5 in A (cost centre cc1), plus a cancelled one in B that does
  // not count; P2: 2 of 2 in A; P3: nothing.
  for (int i = 0; i < 4; ++i) Titulo(*pagar_, p1, "A", "cc1");
  Titulo(*pagar_, p1, "B");
  Titulo(*pagar_, p1, "B", "", "ALUGUEL", true);
  Titulo(*pagar_, p2, "A");
  Titulo(*pagar_, p2, "A");
  // The receivables of P1 are another kind's history.
  for (int i = 0; i < 3; ++i) Titulo(*receber_, p1, "R");
  Titulo(*pagar_, p1, "", "", "LUZ");
  Titulo(*pagar_, p2, "", "", "AGUA");
  Titulo(*pagar_, p3, "", "", "GAS");

  ia_.resposta = R"({"itens":[
      {"ref":" C2 ","codigo":" 3.2.02 ","centro":" loja ","confianca":"Média","motivo":" gás "},
      {"ref":"c2","codigo":"3.2.01","confianca":"alta","motivo":"second item for c2"},
      {"ref":"c1","codigo":"9.9","confianca":"alta"},
      {"ref":"c1","codigo":"1.1","confianca":"alta"},
      {"ref":"c7","codigo":"3.2.01"}]})";
  auto r = pagar_->SugerePlanoContaIa(Org(), SoSemPlano());
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_FALSE(r->ha_mais());
  ASSERT_EQ(r->sugestoes_size(), 3);
  const auto& luz = r->sugestoes(0);
  EXPECT_EQ(luz.descricao(), "LUZ");
  EXPECT_EQ(luz.plano_conta_id(), "A");
  EXPECT_EQ(luz.centro_custo_id(), "cc1");
  EXPECT_EQ(luz.centro_custo_nome(), "Administrativo");
  EXPECT_EQ(luz.confianca(), "alta");
  EXPECT_TRUE(luz.pelo_historico());
  EXPECT_EQ(luz.motivo(), "4 de 5 lançamentos desta pessoa estão nesta conta");
  // P2's title goes to the AI (2 of 2 is below the minimum), and every code
  // the AI names that is not an allowed one of the chart is dropped.
  const auto& agua = r->sugestoes(1);
  EXPECT_EQ(agua.descricao(), "AGUA");
  EXPECT_TRUE(agua.plano_conta_id().empty()) << "9.9 is unknown, 1.1 is a receivables account";
  EXPECT_TRUE(agua.confianca().empty());
  EXPECT_EQ(agua.valor(), 100);
  EXPECT_EQ(agua.pessoa_nome(), "PESSOA 2");
  EXPECT_TRUE(agua.has_vencimento());
  EXPECT_FALSE(agua.conta_id().empty());
  const auto& gas = r->sugestoes(2);
  EXPECT_EQ(gas.plano_conta_id(), "B");
  EXPECT_EQ(gas.plano_conta_codigo(), "3.2.02");
  EXPECT_EQ(gas.plano_conta_nome(), "CONTA 3.2.02");
  EXPECT_EQ(gas.centro_custo_id(), "cc2");
  EXPECT_EQ(gas.confianca(), "media");
  EXPECT_EQ(gas.motivo(), "gás");
  EXPECT_FALSE(gas.pelo_historico());

  ASSERT_EQ(ia_.perguntas.size(), 1u);
  const PerguntaIa& p = ia_.perguntas[0];
  EXPECT_EQ(p.funcao, kFuncaoSugestaoPlanoConta);
  EXPECT_EQ(p.integracao, "integ1");
  EXPECT_EQ(p.sistema, InstrucaoPlanoContaIa());
  EXPECT_EQ(p.mensagem,
            "Plano de contas (código | nome):\n"
            "3.2.01 | CONTA 3.2.01\n"
            "3.2.02 | CONTA 3.2.02\n"
            "\n"
            "Centros de custo:\n"
            "Administrativo\n"
            "Loja\n"
            "\n"
            "Histórico da empresa (pessoa | conta | centro | lançamentos):\n"
            "PESSOA 2 | 3.2.01 CONTA 3.2.01 |  | 2\n"
            "\n"
            "Lançamentos (ref | pessoa | descrição | valor | origem | forma de pagamento | "
            "observação | conta informada antes | recorrente):\n"
            "c1 | PESSOA 2 | AGUA | 100 |  |  |  |  | não\n"
            "c2 | PESSOA 3 | GAS | 100 |  |  |  |  | não");
  // Nothing the AI said is stored.
  for (const auto& t : Lista(*pagar_)) {
    if (t.descricao() != "ALUGUEL") {
      EXPECT_TRUE(t.plano_conta_id().empty()) << t.descricao();
    }
  }

  // The history settles everything: no AI question.
  ia_.perguntas.clear();
  ::contas::SugerePlanoContaIaRequest so_p1;
  auto* c = so_p1.mutable_list_contas_request()->mutable_filter()->add_conditions();
  c->set_field_name("descricao");
  c->set_operator_(::EQUALS);
  c->set_value("LUZ");
  auto h = pagar_->SugerePlanoContaIa(Org(), so_p1);
  ASSERT_TRUE(h.ok()) << h.status();
  ASSERT_EQ(h->sugestoes_size(), 1);
  EXPECT_TRUE(h->sugestoes(0).pelo_historico());
  EXPECT_TRUE(ia_.perguntas.empty());

  // The AI's failure is the answer, unchanged.
  ia_.erro = absl::InternalError("A IA não respondeu. Tente novamente em instantes.");
  auto falha = pagar_->SugerePlanoContaIa(Org(), SoSemPlano());
  EXPECT_EQ(falha.status(), ia_.erro);
}

TEST_P(TitulosIa, TitulosIaPlanoContaLimitsAndRefusals) {
  // An empty list reads no plan, so it succeeds without a chart.
  planos_->falha = absl::UnavailableError("fora do ar");
  auto vazia = pagar_->SugerePlanoContaIa(Org(), {});
  ASSERT_TRUE(vazia.ok()) << vazia.status();
  EXPECT_EQ(vazia->sugestoes_size(), 0);
  EXPECT_EQ(planos_->lidas, 0);

  for (int i = 0; i < 41; ++i)
    Titulo(*pagar_, absl::StrCat("2pessoa00000000000000000", i % 10, "x"), "");
  auto erro = pagar_->SugerePlanoContaIa(Org(), {});
  EXPECT_EQ(erro.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(erro.status().message(), "erro ao buscar o plano de contas: fora do ar");
  EXPECT_EQ(planos_->limite, kPlanosIa);

  planos_->falha = absl::OkStatus();
  planos_->planos = {Plano("R", "1.1", "C"), Plano("pai", "5", "D"), Plano("f", "5.1", "D", "pai")};
  auto pagar = pagar_->SugerePlanoContaIa(Org(), {});
  ASSERT_TRUE(pagar.ok()) << pagar.status();
  EXPECT_TRUE(pagar->ha_mais());
  EXPECT_EQ(pagar->sugestoes_size(), kTitulosPorSugestaoIa);
  ASSERT_EQ(ia_.perguntas.size(), 1u);
  EXPECT_TRUE(absl::StrContains(ia_.perguntas[0].mensagem, "\nc40 | "));
  EXPECT_FALSE(absl::StrContains(ia_.perguntas[0].mensagem, "\nc41 | "));

  // Only a parent and an account of the other nature: nothing to suggest.
  planos_->planos = {Plano("R", "1.1", "C"), Plano("pai", "5", "D"), Plano("f", "5.1", "D", "pai")};
  planos_->planos[2].set_tipo("RECEITA");
  auto nenhum = pagar_->SugerePlanoContaIa(Org(), {});
  EXPECT_EQ(nenhum.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(nenhum.status().message(), kCadastreOPlanoDeContas);
}

// A bank slip's typed line of 150.00 due on 10/01/2027, right or with one
// digit of its first field changed.
std::string LinhaDoBoleto(bool confere) {
  const boleto::Data dia(absl::FromCivil(absl::CivilDay(2027, 1, 10), timezone::BusinessZone()),
                         timezone::BusinessZone());
  const std::string resto =
      absl::StrCat(boleto::FatorVencimento(dia), "0000015000", "1234567890123456789012345");
  const std::string codigo =
      absl::StrCat("3419", boleto::DigitoCodigoBarras(absl::StrCat("3419", resto)), resto);
  auto linha = boleto::LinhaDigitavel(codigo);
  EXPECT_TRUE(linha.ok()) << linha.status();
  std::string digitos;
  for (char c : linha.ok() ? *linha : "") {
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) digitos += c;
  }
  if (!confere) digitos[5] = digitos[5] == '9' ? '8' : '9';
  return digitos;
}

TEST(TitulosIaDocumento, InputRefusalsPromptsAndTheTitlesRead) {
  struct CasoEntrada {
    std::string nome;
    std::string imagem, mime, texto;
    std::string erro;  // "" : accepted
    std::string mensagem;
  } entradas[] = {
      {"an image of exactly 5 MiB", std::string(kMaxImagemIa, 'x'), "image/jpeg", "", "",
       "Leia o documento da imagem."},
      {"one byte more", std::string(kMaxImagemIa + 1, 'x'), "image/jpeg", "", kImagemGrande, ""},
      {"a PDF", "%PDF", "application/pdf", "", kNaoEImagem, ""},
      {"nothing", "", "", "   ", kSemDocumento, ""},
      {"text only", "", "", " conta de luz ", "", "Texto do documento:\nconta de luz"},
      {"a long text", "", "", std::string(25000, 'a'), "",
       absl::StrCat("Texto do documento:\n", std::string(20000, 'a'))},
      {"a text of accented letters is cut by code points", "", "",
       absl::StrCat(std::string(19999, 'a'), "ção"), "",
       absl::StrCat("Texto do documento:\n", std::string(19999, 'a'), "ç")},
  };
  for (const auto& c : entradas) {
    ::contas::LeDocumentoIaRequest r;
    r.set_imagem(c.imagem);
    r.set_mime_type(c.mime);
    r.set_texto(c.texto);
    r.set_ai_integration_id(" minha ");
    auto m = MensagemDocumentoIa(r);
    if (!c.erro.empty()) {
      EXPECT_EQ(m.status().code(), absl::StatusCode::kInvalidArgument) << c.nome;
      EXPECT_EQ(m.status().message(), c.erro) << c.nome;
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.nome << ": " << m.status();
    EXPECT_EQ(m->mensagem, c.mensagem) << c.nome;
    EXPECT_EQ(m->anexo.size(), c.imagem.size()) << c.nome;
    EXPECT_EQ(m->anexoTipo, c.imagem.empty() ? "" : c.mime) << c.nome;
    EXPECT_EQ(m->funcao, kFuncaoLeituraDeDocumento);
    EXPECT_EQ(m->integracao, "minha");
  }

  for (auto tipo : {::contas::TIPO_PAGAR, ::contas::TIPO_RECEBER}) {
    const std::string p = InstrucaoDocumentoIa(tipo);
    const bool receber = tipo == ::contas::TIPO_RECEBER;
    EXPECT_TRUE(
        absl::EndsWith(p, "O que não aparecer no documento fica vazio ou zero. Não invente."));
    EXPECT_EQ(absl::StrContains(p, R"({"linha_digitavel":"","pagador":"")"), receber);
    EXPECT_EQ(absl::StrContains(p, R"({"linha_digitavel":"","beneficiario":"")"), !receber);
  }

  const absl::Time agora = Utc(2026, 12, 1);
  const auto meiaNoite = [](int y, int m, int d) {
    return absl::ToUnixSeconds(absl::FromCivil(absl::CivilDay(y, m, d), timezone::BusinessZone()));
  };
  const std::string json60 = std::string(70, 'E');
  struct CasoLido {
    std::string nome;
    ::contas::Tipo tipo;
    std::string json;
    std::vector<std::string> avisos;
    // Per title: value, due (0: none), instalment, description, obs.
    struct Titulo {
      double valor;
      int64_t vencimento;
      std::string parcela, descricao, obs;
    };
    std::vector<Titulo> titulos;
    std::string pessoa = "";
  } lidos[] = {
      {"a bill read whole",
       ::contas::TIPO_PAGAR,
       R"({"beneficiario":" ENERGIA SA ","pagador":"LOJA","cpf_cnpj":"11.222.333/0001-81",
           "descricao":" Energia elétrica set/2026 ","valor":"123,456","vencimento":" 2026-12-20 ",
           "numero_documento":" 77 "})",
       {},
       {{123.46, meiaNoite(2026, 12, 20), "", "Energia elétrica set/2026", ""}},
       "ENERGIA SA"},
      {"a value with thousands and a comma reads as 0",
       ::contas::TIPO_RECEBER,
       R"({"pagador":"MARIA","valor":"1.234,56","vencimento":"20/12/2026"})",
       {"O vencimento não foi lido. Preencha antes de importar.",
        "O valor não foi lido. Preencha antes de importar."},
       {{0, 0, "", "MARIA", ""}},
       "MARIA"},
      {"the payables' description falls back to the beneficiary, cut to 60",
       ::contas::TIPO_PAGAR,
       absl::StrCat(R"({"beneficiario":")", json60, R"(","valor":10,"vencimento":"2026-12-20"})"),
       {},
       {{10, meiaNoite(2026, 12, 20), "", std::string(60, 'E'), ""}},
       json60},
      {"three instalments without numbers",
       ::contas::TIPO_PAGAR,
       R"({"beneficiario":"FORNECEDOR","descricao":"NOTA 12","valor":999,"vencimento":"2026-12-01",
           "linha_digitavel":"123","parcelas":[
             {"vencimento":"2027-01-10","valor":100.006},{"numero":" A ","vencimento":"2027-02-10",
             "valor":100},{"vencimento":"x","valor":0}]})",
       {"O vencimento ou o valor de alguma parcela não foi lido. Confira antes de importar."},
       {{100.01, meiaNoite(2027, 1, 10), "1/3", "NOTA 12", ""},
        {100, meiaNoite(2027, 2, 10), "A", "NOTA 12", ""},
        {0, 0, "3/3", "NOTA 12", ""}},
       "FORNECEDOR"},
      {"one instalment: the document's own value and date",
       ::contas::TIPO_PAGAR,
       R"({"beneficiario":"F","descricao":"D","valor":50,"vencimento":"2026-12-05",
           "parcelas":[{"numero":"1/1","vencimento":"2027-01-10","valor":40}]})",
       {},
       {{50, meiaNoite(2026, 12, 5), "", "D", ""}},
       "F"},
      {"a typed line that checks gives the value and the date",
       ::contas::TIPO_PAGAR,
       absl::StrCat(R"({"beneficiario":"F","descricao":"D","valor":0,"linha_digitavel":")",
                    LinhaDoBoleto(true), R"("})"),
       {},
       {{150, meiaNoite(2027, 1, 10), "", "D",
         absl::StrCat("Linha digitável: ", LinhaDoBoleto(true))}},
       "F"},
      {"a typed line that does not check keeps what was read",
       ::contas::TIPO_PAGAR,
       absl::StrCat(R"({"beneficiario":"F","descricao":"D","valor":12.5,"vencimento":"2026-12-05",
           "linha_digitavel":")",
                    LinhaDoBoleto(false), R"("})"),
       {absl::StrCat("A linha digitável lida não confere (", boleto::kMsgDigitoNaoConfere,
                     "). Confira o valor e o vencimento no documento.")},
       {{12.5, meiaNoite(2026, 12, 5), "", "D", ""}},
       "F"},
  };
  for (const auto& c : lidos) {
    DocumentoIa d;
    ASSERT_TRUE(DecodificaDocumentoIa(c.json, d).ok()) << c.nome;
    const TitulosLidos r = TitulosDoDocumentoIa(d, c.tipo, agora);
    EXPECT_EQ(r.avisos, c.avisos) << c.nome;
    ASSERT_EQ(r.contas.size(), c.titulos.size()) << c.nome;
    for (size_t i = 0; i < c.titulos.size(); ++i) {
      const auto& t = r.contas[i];
      const auto& e = c.titulos[i];
      EXPECT_DOUBLE_EQ(t.valor(), e.valor) << c.nome << " " << i;
      EXPECT_EQ(t.has_vencimento() ? t.vencimento().seconds() : 0, e.vencimento)
          << c.nome << " " << i;
      EXPECT_EQ(t.parcela(), e.parcela) << c.nome << " " << i;
      EXPECT_EQ(t.descricao(), e.descricao) << c.nome << " " << i;
      EXPECT_EQ(t.obs(), e.obs) << c.nome << " " << i;
      EXPECT_EQ(t.pessoa_nome(), c.pessoa) << c.nome << " " << i;
    }
  }
  DocumentoIa d;
  ASSERT_TRUE(DecodificaDocumentoIa(R"({"beneficiario":"X","cpf_cnpj":"11.222.333/0001-81",
      "numero_documento":" 77 "})",
                                    d)
                  .ok());
  const auto um = TitulosDoDocumentoIa(d, ::contas::TIPO_PAGAR, agora);
  EXPECT_EQ(um.contas[0].pessoa_cpf_cnpj(), "11222333000181");
  EXPECT_EQ(um.contas[0].num_documento(), "77");
  EXPECT_FALSE(DecodificaDocumentoIa("[]", d).ok());

  // The person warnings, in their order; seven unknown list five, then the rest.
  std::vector<std::string> sete;
  for (int i = 1; i <= 7; ++i) sete.push_back(absl::StrCat("P", i));
  EXPECT_EQ(
      AvisosDePessoasIa(::contas::TIPO_RECEBER, true, 2, {"MARIA"}),
      (std::vector<std::string>{"Cliente não lido: escolha antes de importar.",
                                "2 CPF/CNPJ lidos não conferem pelos dígitos e ficaram de fora.",
                                "Cliente MARIA não está cadastrado: a importação cadastra."}));
  EXPECT_EQ(AvisosDePessoasIa(::contas::TIPO_PAGAR, false, 0, sete),
            (std::vector<std::string>{"7 pessoas não estão cadastradas e a importação cadastra: "
                                      "P1, P2, P3, P4, P5, mais 2."}));
  EXPECT_TRUE(AvisosDePessoasIa(::contas::TIPO_PAGAR, false, 0, {}).empty());
  Contas t;
  t.set_pessoa_nome(" ANA ");
  t.set_pessoa_cpf_cnpj("52998224725");
  EXPECT_EQ(PessoaDoAvisoIa(t), absl::StrCat("ANA (", str::FormatCpfCnpj("52998224725"), ")"));
  t.set_pessoa_cpf_cnpj("123");
  EXPECT_EQ(PessoaDoAvisoIa(t), "ANA");
}

TEST_P(TitulosIa, TitulosIaDocumentoPersonsHistoryAndRefusals) {
  const std::string p1 = "2pessoa0000000000000000001";
  ::person::Person ana;
  ana.set_id(p1);
  ana.set_name("ANA LIMA");
  ana.set_cpf_cnpj("52998224725");
  ::person::Person jose1, jose2;
  jose1.set_id("2pessoa0000000000000000002");
  jose1.set_name("JOSE");
  jose2 = jose1;
  jose2.set_id("2pessoa0000000000000000003");
  pessoas_ = {ana, jose1, jose2};
  planos_->planos = {Plano("A", "3.2.01", "D")};
  centros_ = {Centro("cc1", "ADM")};
  for (int i = 0; i < 3; ++i) Titulo(*pagar_, p1, "A", "cc1");

  // The image, MIME-type and empty refusals come before any AI question.
  for (const auto& [imagem, mime] : std::vector<std::pair<std::string, std::string>>{
           {std::string(kMaxImagemIa + 1, 'x'), "image/png"},
           {"%PDF", "application/pdf"},
           {"", ""}}) {
    ::contas::LeDocumentoIaRequest r;
    r.set_imagem(imagem);
    r.set_mime_type(mime);
    EXPECT_EQ(pagar_->LeDocumentoIa(Org(), r).status().code(), absl::StatusCode::kInvalidArgument);
  }
  EXPECT_TRUE(ia_.perguntas.empty());

  // Instalments of the registered person by CPF (read with its punctuation),
  // of a name two persons share, of an invalid CPF whose name is unknown.
  ia_.resposta = R"({"beneficiario":"ana lima","cpf_cnpj":"529.982.247-25","descricao":"NOTA",
      "parcelas":[{"vencimento":"2027-01-10","valor":10},{"vencimento":"2027-02-10","valor":10}]})";
  ::contas::LeDocumentoIaRequest r;
  r.set_imagem("\x89PNG");
  r.set_mime_type("image/png");
  r.set_ai_integration_id("integ");
  auto lido = pagar_->LeDocumentoIa(Org(), r);
  ASSERT_TRUE(lido.ok()) << lido.status();
  ASSERT_EQ(lido->contas_size(), 2);
  for (const auto& t : lido->contas()) {
    EXPECT_EQ(t.pessoa_id(), p1);
    EXPECT_EQ(t.pessoa_nome(), "ANA LIMA");
    EXPECT_EQ(t.plano_conta_id(), "A") << "3 of 3 of the person's titles";
    EXPECT_EQ(t.plano_conta_nome(), "CONTA 3.2.01");
    EXPECT_EQ(t.centro_custo_id(), "cc1");
    EXPECT_EQ(t.centro_custo_nome(), "ADM");
  }
  EXPECT_TRUE(lido->avisos().empty()) << lido->avisos(0);
  ASSERT_EQ(ia_.perguntas.size(), 1u);
  EXPECT_EQ(ia_.perguntas[0].anexo, "\x89PNG");
  EXPECT_EQ(ia_.perguntas[0].anexoTipo, "image/png");
  EXPECT_EQ(ia_.perguntas[0].integracao, "integ");
  EXPECT_EQ(ia_.perguntas[0].sistema, InstrucaoDocumentoIa(::contas::TIPO_PAGAR));

  buscas_.clear();
  ia_.resposta = R"({"pagador":"José","cpf_cnpj":"","descricao":"VENDA","valor":5,
      "vencimento":"2027-01-10"})";
  r.set_imagem("");
  r.set_texto("recebi do josé");
  auto ambiguo = receber_->LeDocumentoIa(Org(), r);
  ASSERT_TRUE(ambiguo.ok()) << ambiguo.status();
  ASSERT_EQ(ambiguo->contas_size(), 1);
  EXPECT_TRUE(ambiguo->contas(0).pessoa_id().empty());
  EXPECT_EQ(ambiguo->contas(0).pessoa_nome(), "JOSE");
  EXPECT_EQ(std::vector<std::string>(ambiguo->avisos().begin(), ambiguo->avisos().end()),
            std::vector<std::string>{"Cliente JOSE não está cadastrado: a importação cadastra."});
  ASSERT_EQ(buscas_.size(), 1u) << "no CPF/CNPJ read: the names only";
  EXPECT_EQ(buscas_[0].filter().limit(), 12);

  buscas_.clear();
  ia_.resposta = R"({"pagador":"Carla","cpf_cnpj":"529.982.247-24","valor":5,
      "vencimento":"2027-01-10"})";
  auto invalido = receber_->LeDocumentoIa(Org(), r);
  ASSERT_TRUE(invalido.ok()) << invalido.status();
  EXPECT_TRUE(invalido->contas(0).pessoa_cpf_cnpj().empty());
  EXPECT_EQ(
      std::vector<std::string>(invalido->avisos().begin(), invalido->avisos().end()),
      (std::vector<std::string>{"1 CPF/CNPJ lidos não conferem pelos dígitos e ficaram de fora.",
                                "Cliente CARLA não está cadastrado: a importação cadastra."}));
  ASSERT_EQ(buscas_.size(), 1u);
  EXPECT_EQ(buscas_[0].cpf_cnpjs_size(), 0);

  // Without the system's AI the reading says so, after the input checks.
  ajuste_ = [](Dependencias& d) {
    d.tipo = ::contas::TIPO_PAGAR;
    d.checaPermissao = [](const Context&, std::string_view) { return absl::OkStatus(); };
  };
  auto semIa = Servico(::contas::TIPO_PAGAR);
  auto nao = semIa->LeDocumentoIa(Org(), r);
  EXPECT_EQ(nao.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(nao.status().message(), kIaNaoConfigurada);
}

// The header of the import's CSV the spreadsheet rows are rewritten into.
constexpr char kCabecalhoDoModelo[] =
    "NUMERO;PESSOA_NOME;PESSOA_CPFCNPJ;DESCRICAO;NUM_DOCUMENTO;PARCELA;VALOR;DATA_EMISSAO;"
    "DATA_VENCIMENTO;SITUACAO;PLANO_CONTAS;CENTRO_CUSTO;FORMA_PAGAMENTO;DATA_HORA_QUITACAO;"
    "TOTAL_PAGO;OBS";

MapeamentoPlanilhaIa Mapa(const std::string& json) {
  MapeamentoPlanilhaIa m;
  EXPECT_TRUE(DecodificaPlanilhaIa(json, m).ok()) << json;
  return m;
}

TEST(TitulosIaPlanilha, TheMappingAsTheAiAnswersIt) {
  auto m = Mapa(R"({"LINHA_TITULOS":"2","colunas":{"Valor":4,"vencimento":"1","pessoa":-1},
      "situacao_paga":["Pago",7],"coluna_tipo":3.9,"tipo_desta_planilha":["Receita"],
      "sinal":" Negativo "})");
  EXPECT_EQ(m.linhaTitulos, 2);
  EXPECT_EQ(m.colunas,
            (std::map<std::string, int64_t>{{"valor", 4}, {"vencimento", 1}, {"pessoa", -1}}));
  EXPECT_EQ(m.situacaoPaga, std::vector<std::string>{"Pago"}) << "texts only";
  EXPECT_EQ(m.colunaTipo, 3);
  EXPECT_EQ(m.sinal, "negativo");
  // Keys left out read as 0 and empty; a header below -1 as none.
  auto vazio = Mapa(R"({"linha_titulos":-7})");
  EXPECT_EQ(vazio.linhaTitulos, -1);
  EXPECT_EQ(vazio.colunaTipo, 0);
  EXPECT_TRUE(vazio.colunas.empty());
  EXPECT_TRUE(vazio.sinal.empty());
  EXPECT_EQ(Mapa(R"({"linha_titulos":1e300})").linhaTitulos, int64_t{1000000000000000});
  MapeamentoPlanilhaIa m2;
  EXPECT_FALSE(DecodificaPlanilhaIa("[1]", m2).ok());
}

TEST(TitulosIaPlanilha, TheSampleShowsTheFirstRowsOnly) {
  std::vector<file::LinhaCsv> linhas = {{"Cliente", "", "  Valor \t  total "}, {}};
  linhas.push_back({std::string(100, 'a'), absl::StrCat(std::string(79, 'b'), "çç")});
  for (int i = 3; i < 20; ++i) linhas.push_back({absl::StrCat("linha ", i)});
  const std::string amostra = AmostraPlanilhaParaIa(linhas);
  const std::vector<std::string> l = absl::StrSplit(amostra, '\n');
  ASSERT_EQ(l.size(), kLinhasNaAmostraIa + 1) << amostra;
  EXPECT_EQ(l[0], "0 [0] Cliente [2] Valor total");
  EXPECT_EQ(l[1], "1");
  EXPECT_EQ(l[2], absl::StrCat("2 [0] ", std::string(80, 'a'), " [1] ", std::string(79, 'b'), "ç"))
      << "cells cut at 80 characters, not bytes";
  EXPECT_EQ(l[14], "14 [0] linha 14");
  EXPECT_EQ(l[15], "");
  EXPECT_NE(InstrucaoPlanilhaIa(::contas::TIPO_RECEBER).find("o cliente que deve pagar"),
            std::string::npos);
  const std::string pagar = InstrucaoPlanilhaIa(::contas::TIPO_PAGAR);
  EXPECT_NE(pagar.find("o fornecedor ou quem recebe o pagamento"), std::string::npos);
  EXPECT_NE(pagar.find("planilha de contas a pagar"), std::string::npos);
  EXPECT_TRUE(absl::EndsWith(pagar, "Não invente coluna.")) << pagar;
}

TEST(TitulosIaPlanilha, RowsRewrittenIntoTheImportCsv) {
  // Columns: 0 person, 1 due date, 2 value, 3 situation or kind, 4 paid on,
  // 5 method, 6 paid value.
  const std::string base = R"("colunas":{"pessoa":0,"vencimento":1,"valor":2,"situacao":3,
      "data_pagamento":4,"forma_pagamento":5,"valor_pago":6})";
  struct Caso {
    const char* nome;
    std::string mapa;
    std::vector<file::LinhaCsv> linhas;
    std::vector<std::string> esperadas;
    ContagemPlanilhaIa contagem;
  } casos[] = {
      {"the header in row 2: rows 0 to 2 not converted",
       absl::StrCat(R"({"linha_titulos":2,)", base, "}"),
       {{"Ana", "10/01/2027", "5"},
        {"Bia", "10/01/2027", "6"},
        {"Cliente", "Venc", "Valor"},
        {" Ana; Lima ", "2027-01-10", "1.234,5"}},
       {"1;\"Ana; Lima\";;;;;1234.50;;10/01/2027;PENDENTE;;;;;;"},
       {.escritas = 1}},
      {"no header: from row 0",
       absl::StrCat(R"({"linha_titulos":-1,)", base, "}"),
       {{"Ana", "45292", "10"}, {"Bia", "não é data", "20"}},
       {"1;Ana;;;;;10.00;;01/01/2024;PENDENTE;;;;;;", "2;Bia;;;;;20.00;;;PENDENTE;;;;;;"},
       {.escritas = 2}},
      {"a mixed sheet by its kind column",
       absl::StrCat(R"({"linha_titulos":-1,"coluna_tipo":3,"tipo_desta_planilha":["Receita"],)",
                    base, "}"),
       {{"A", "10/01/2027", "1", "RECEITA"},
        {"B", "10/01/2027", "2", "receita"},
        {"C", "10/01/2027", "3", "Despesa"},
        {"D", "10/01/2027", "4", ""},
        {"E", "10/01/2027", "5"}},
       {"1;A;;;;;1.00;;10/01/2027;PENDENTE;;;;;;", "2;B;;;;;2.00;;10/01/2027;PENDENTE;;;;;;",
        "3;D;;;;;4.00;;10/01/2027;PENDENTE;;;;;;", "4;E;;;;;5.00;;10/01/2027;PENDENTE;;;;;;"},
       {.escritas = 4, .deOutroTipo = 1, .situacoesPendentes = {"RECEITA", "receita"}}},
      {"the sign tells the kinds apart; text and zero values",
       absl::StrCat(R"({"linha_titulos":-1,"sinal":"negativo",)", base, "}"),
       {{"A", "10/01/2027", "-150,00"},
        {"B", "10/01/2027", "80.00"},
        {"Total", "", "Total"},
        {"C", "10/01/2027", "-0,004"}},
       {"1;A;;;;;150.00;;10/01/2027;PENDENTE;;;;;;"},
       {.escritas = 1, .deOutroTipo = 1, .valorZero = 1}},
      {"situations: paid, cancelled, paid by its date, read by the import, pending named",
       absl::StrCat(R"({"linha_titulos":-1,"situacao_paga":["Liquidado"],)",
                    R"("situacao_cancelada":["Estornado"],)", base, "}"),
       {{"A", "10/01/2027", "100", "liquidado", "", "", ""},
        {"B", "10/01/2027", "100", "ESTORNADO", "11/01/2027", "PIX", "100"},
        {"C", "10/01/2027", "100", "", "12/01/2027", "PIX", "40"},
        {"D", "10/01/2027", "100", "pago", "", "", "0"},
        {"E", "10/01/2027", "100", "Em aberto", "12/01/2027", "PIX", "1"},
        {"F", "10/01/2027", "100", "c"},
        {"G", "", "100", "Liquidado"}},
       {"1;A;;;;;100.00;;10/01/2027;QUITADO;;;;10/01/2027;100.00;",
        "2;B;;;;;100.00;;10/01/2027;CANCELADO;;;;;;",
        "3;C;;;;;100.00;;10/01/2027;QUITADO;;;PIX;12/01/2027;40.00;",
        "4;D;;;;;100.00;;10/01/2027;QUITADO;;;;10/01/2027;100.00;",
        "5;E;;;;;100.00;;10/01/2027;PENDENTE;;;;;;", "6;F;;;;;100.00;;10/01/2027;CANCELADO;;;;;;",
        "7;G;;;;;100.00;;;QUITADO;;;;;100.00;"},
       {.escritas = 7, .pagasSemData = 2, .pagasSemForma = 3, .situacoesPendentes = {"Em aberto"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto got = PlanilhaNoModeloIa(c.linhas, Mapa(c.mapa));
    ASSERT_TRUE(got.ok()) << got.status();
    std::vector<std::string> linhas = absl::StrSplit(got->csv, '\n');
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.front(), kCabecalhoDoModelo);
    EXPECT_EQ(linhas.back(), "") << "every line ends in a line feed";
    EXPECT_EQ(std::vector<std::string>(linhas.begin() + 1, linhas.end() - 1), c.esperadas);
    const auto& n = got->contagem;
    EXPECT_EQ(n.escritas, c.contagem.escritas);
    EXPECT_EQ(n.deOutroTipo, c.contagem.deOutroTipo);
    EXPECT_EQ(n.valorZero, c.contagem.valorZero);
    EXPECT_EQ(n.pagasSemData, c.contagem.pagasSemData);
    EXPECT_EQ(n.pagasSemForma, c.contagem.pagasSemForma);
    EXPECT_EQ(n.situacoesPendentes, c.contagem.situacoesPendentes);
    // The import's reader takes every line written with a due date.
    auto titulos = ContasDoCsv(got->csv);
    ASSERT_TRUE(titulos.ok()) << titulos.status();
    for (const auto& t : *titulos) EXPECT_TRUE(t.has_vencimento());
  }
  for (const char* sem :
       {R"({"colunas":{"valor":2}})", R"({"colunas":{"valor":-1,"vencimento":1}})"}) {
    auto got = PlanilhaNoModeloIa({{"A", "10/01/2027", "1"}}, Mapa(sem));
    EXPECT_EQ(got.status().code(), absl::StatusCode::kFailedPrecondition) << sem;
    EXPECT_EQ(got.status().message(), kPlanilhaSemColunas);
  }
}

TEST(TitulosIaPlanilha, WarningsInTheirOrder) {
  ContagemPlanilhaIa c{.escritas = 10,
                       .deOutroTipo = 2,
                       .valorZero = 1,
                       .pagasSemData = 3,
                       .pagasSemForma = 4,
                       .situacoesPendentes = {"A vencer", "Em aberto"}};
  EXPECT_EQ(AvisosDaPlanilhaIa(c, 9, 7),
            (std::vector<std::string>{
                "2 linhas são de contas de outro tipo e ficaram de fora.",
                "2 linhas ficaram de fora por não ter vencimento válido ou valor.",
                "2 linhas ficaram de fora por não ter a pessoa da conta.",
                "3 contas pagas sem a data do pagamento: entram com o vencimento como data do "
                "pagamento.",
                "4 contas pagas sem a forma de pagamento: entram com o pagamento em dinheiro.",
                "Entraram como pendentes as contas com a situação A vencer, Em aberto."}));
  EXPECT_TRUE(AvisosDaPlanilhaIa(ContagemPlanilhaIa{.escritas = 3}, 3, 3).empty());
}

TEST_P(TitulosIa, TitulosIaPlanilhaReadCheckedAndNothingStored) {
  ::person::Person ana;
  ana.set_id("2pessoa0000000000000000001");
  ana.set_name("ANA LIMA");
  ana.set_cpf_cnpj("52998224725");
  pessoas_ = {ana};
  const size_t antes = Lista(*receber_).size();

  // Over the row cap nothing is asked; an unreadable file neither.
  std::string grande = "a;b\n";
  for (size_t i = 0; i < kMaxLinhasPlanilhaIa; ++i) absl::StrAppend(&grande, "x;", i, "\n");
  ::contas::LeDocumentoIaRequest r;
  r.set_planilha(grande);
  r.set_nome_arquivo("contas.csv");
  auto cheia = receber_->LeDocumentoIa(Org(), r);
  EXPECT_EQ(cheia.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(cheia.status().message(),
            "A planilha tem 5001 linhas. Divida em arquivos de até 5000 linhas.");
  // Exactly at the cap the AI is asked (its answer maps no column here).
  r.set_planilha(grande.substr(grande.find('\n') + 1));
  auto noLimite = receber_->LeDocumentoIa(Org(), r);
  EXPECT_EQ(noLimite.status().message(), kPlanilhaSemColunas);
  EXPECT_EQ(ia_.perguntas.size(), 1u);
  ia_.perguntas.clear();
  r.set_planilha("PK\x03\x04 não é zip");
  r.set_nome_arquivo("contas.xlsx");
  EXPECT_EQ(receber_->LeDocumentoIa(Org(), r).status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_TRUE(ia_.perguntas.empty());

  // A Latin-1 sheet with a title line, a header, a registered person by
  // CPF, an unknown one, a row without person, one of the other kind, one
  // without due date.
  r.set_nome_arquivo("contas.csv");
  r.set_ai_integration_id(" integ ");
  r.set_planilha(
      "Contas a receber 2027\n"
      "Cliente;CPF;Vencimento;Tipo;Valor;Situa\xE7\xE3o\n"
      "Ana;529.982.247-25;20/02/2027;Receita;100,00;Pago\n"
      "Jos\xE9 Souza;;10/01/2027;Receita;50,5;\n"
      ";;05/01/2027;Receita;10;\n"
      "Loja;;05/01/2027;Despesa;10;\n"
      "Bia;;;Receita;10;\n");
  ia_.resposta = R"({"linha_titulos":1,"colunas":{"pessoa":0,"cpf_cnpj":1,"vencimento":2,
      "valor":4,"situacao":5},"situacao_paga":["pago"],"coluna_tipo":3,
      "tipo_desta_planilha":["receita"],"sinal":""})";
  auto lido = receber_->LeDocumentoIa(Org(), r);
  ASSERT_TRUE(lido.ok()) << lido.status();
  ASSERT_EQ(ia_.perguntas.size(), 1u);
  const PerguntaIa& p = ia_.perguntas[0];
  EXPECT_EQ(p.funcao, kFuncaoLeituraDeDocumento);
  EXPECT_EQ(p.integracao, "integ");
  EXPECT_EQ(p.sistema, InstrucaoPlanilhaIa(::contas::TIPO_RECEBER));
  EXPECT_TRUE(absl::StartsWith(p.mensagem, "0 [0] Contas a receber 2027\n1 [0] Cliente [1] CPF"))
      << p.mensagem;
  EXPECT_NE(p.mensagem.find("[5] Situação"), std::string::npos) << "read as Windows-1252";
  EXPECT_TRUE(p.anexo.empty());

  ASSERT_EQ(lido->contas_size(), 2);
  const Contas& jose = lido->contas(0);
  EXPECT_EQ(jose.pessoa_nome(), "JOSE SOUZA") << "earliest due date first";
  EXPECT_TRUE(jose.pessoa_id().empty());
  EXPECT_DOUBLE_EQ(jose.valor(), 50.5);
  EXPECT_EQ(jose.situacao(), "PENDENTE");
  const Contas& a = lido->contas(1);
  EXPECT_EQ(a.pessoa_id(), ana.id());
  EXPECT_EQ(a.pessoa_nome(), "ANA LIMA");
  EXPECT_EQ(a.situacao(), "QUITADO");
  EXPECT_DOUBLE_EQ(a.total_pago(), 100);
  EXPECT_EQ(types::Instante(a.vencimento()),
            absl::FromCivil(absl::CivilDay(2027, 2, 20), timezone::BusinessZone()));
  EXPECT_EQ(types::Instante(a.data_hora_quitacao()), types::Instante(a.vencimento()));
  EXPECT_EQ(std::vector<std::string>(lido->avisos().begin(), lido->avisos().end()),
            (std::vector<std::string>{
                "1 linhas são de contas de outro tipo e ficaram de fora.",
                "1 linhas ficaram de fora por não ter vencimento válido ou valor.",
                "1 linhas ficaram de fora por não ter a pessoa da conta.",
                "1 contas pagas sem a data do pagamento: entram com o vencimento como data do "
                "pagamento.",
                "1 contas pagas sem a forma de pagamento: entram com o pagamento em dinheiro.",
                "Cliente JOSE SOUZA não está cadastrado: a importação cadastra."}));
  EXPECT_EQ(Lista(*receber_).size(), antes) << "nothing the reading proposes is stored";

  // No row with a person; a mapping without the value column.
  r.set_planilha("Vencimento;Valor\n10/01/2027;10\n");
  ia_.resposta = R"({"linha_titulos":0,"colunas":{"vencimento":0,"valor":1}})";
  auto nenhuma = receber_->LeDocumentoIa(Org(), r);
  EXPECT_EQ(nenhuma.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(nenhuma.status().message(), kNenhumaContaNaPlanilha);
  ia_.resposta = R"({"linha_titulos":0,"colunas":{"vencimento":0}})";
  auto semValor = receber_->LeDocumentoIa(Org(), r);
  EXPECT_EQ(semValor.status().message(), kPlanilhaSemColunas);
  // The AI's failure comes back as it is.
  ia_.erro = absl::UnavailableError("fora do ar");
  EXPECT_EQ(receber_->LeDocumentoIa(Org(), r).status(), ia_.erro);
}

INSTANTIATE_TEST_SUITE_P(Sqlite, TitulosIa, ::testing::Values("Sqlite"));
INSTANTIATE_TEST_SUITE_P(Postgres, TitulosIa, ::testing::Values("Postgres"));

}  // namespace
}  // namespace dv::contas
