// Golden table of the note rules: a note and a configuration in, the exact
// list of messages out, in order.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/validation/validation.h"

namespace dv::nfe {
namespace {

using Msgs = std::vector<std::string>;

// Cuts the instant down to whole seconds and zeroes the nanoseconds. Two fields set from one
// instant therefore hold equal values, and a value read back with absl::FromUnixSeconds gives the
// same second. The cases that test equal moments, such as an instalment due at the emission
// itself, depend on this.
void PoeTempo(google::protobuf::Timestamp* t, absl::Time instante) {
  t->set_seconds(absl::ToUnixSeconds(instante));
  t->set_nanos(0);
}

::config::Config EmpresaDeFortaleza() {
  ::config::Config c;
  // This issuer passes the issuer rules as it stands, so a case changes only the field it is
  // about. The tax regime stays unset; the clean notes pass with ICMS code 00 like that, while the
  // cases that set SIMPLES or NORMAL get the code list of that regime.
  c.set_id("cfg1");
  c.set_nome("Mercado Teste");
  c.set_ie("123456789");
  c.set_end_cep("60000000");
  c.set_end_endereco("Rua das Flores");
  c.set_end_numero("10");
  c.set_end_bairro("Centro");
  c.set_end_cidade("Fortaleza");
  c.set_end_cidade_codigo("2304400");
  c.set_end_uf("CE");
  c.set_telefone("85999999999");
  // The expiry is counted from the clock, a year ahead, so the send cases don't start failing as
  // time goes by. A fixed date would one day add the expired-certificate message to each send that
  // reaches that rule.
  PoeTempo(c.mutable_dfe()->mutable_certificado()->mutable_validade(),
           absl::Now() + absl::Hours(24 * 365));
  return c;
}

::nfe::Pessoa Cliente() {
  ::nfe::Pessoa p;
  p.set_nome("Cliente Teste");
  // The check digits of this number are right. The first twelve digits give a weighted sum of 102,
  // remainder 3 by 11, so 8; the second sum is 120, remainder 10, so 1. Changing a digit without
  // redoing them would add a CPF/CNPJ message to the NF-e cases.
  p.set_cpfcnpj("11222333000181");
  p.set_endcep("60000000");
  p.set_endendereco("Rua do Cliente");
  p.set_endnumero("100");
  p.set_endbairro("Aldeota");
  p.set_endcidade("Fortaleza");
  p.set_endcidadecod("2304400");
  p.set_enduf("CE");
  return p;
}

::nfe::Nfe Base(std::string tipo) {
  ::nfe::Nfe n;
  // A note that meets the rules, from which nearly all cases start by breaking one thing. The two
  // "sem defeito" rows check that it gives no message; if a new rule refuses this note, many rows
  // fail together, so look at those two first.
  n.set_tipo(tipo);
  n.set_situacao("DIGITADA");
  n.set_finalidade_emissao("nor");
  n.set_serie(1);
  n.set_forma_emissao(tipo == "nfce" ? "cont" : "nor");
  n.set_tipo_ambiente("h");
  n.set_natureza_operacao("VENDA DE MERCADORIA");
  n.set_subtotal(100);
  n.set_total(100);
  // The clock is read once for both times. The exit must not be earlier than the emission, and
  // equal times pass, so one reading keeps the pair valid whatever the moment of the run.
  const absl::Time agora = absl::Now();
  PoeTempo(n.mutable_data_hora_emissao(), agora);
  PoeTempo(n.mutable_data_hora_saida(), agora);
  n.set_tipo_operacao("s");
  auto* item = n.add_produtos();
  item->set_produto_nome("ARROZ 5KG");
  item->set_produto_nome_nfe("ARROZ 5KG");
  item->set_codigo("001");
  item->set_quantidade(1);
  item->set_un("UN");
  // The amounts agree with each other: 1 x 100 gives the item's subtotal and total, and the note's
  // too. Expected messages quote this 100 as a limit, so changing it here changes their text in
  // several rows.
  item->set_valor_unitario(100);
  item->set_subtotal(100);
  item->set_total(100);
  item->set_cfop("5102");
  item->set_ncm("10063021");
  auto* imp = item->mutable_impostos();
  imp->mutable_icms()->set_cst("00");
  imp->mutable_icms()->set_origem("0");
  imp->mutable_pis()->set_cst("01");
  imp->mutable_cofins()->set_cst("01");
  // Only an NF-e needs an IPI code: without one the NF-e case gets the code-list message, while
  // the NFC-e case passes. The NFC-e note therefore has no IPI group at all.
  if (tipo == "nfe") imp->mutable_ipi()->set_cst("99");
  if (tipo == "nfe") {
    *n.mutable_pessoa() = Cliente();
    // With "sem" no carrier is asked for. The case that switches to "emi" without filling the
    // carrier gets five messages, from its CPF/CNPJ to its state.
    n.set_transp_mod_frete("sem");
  }
  return n;
}

::nfe::Nfe Nfce() { return Base("nfce"); }
::nfe::Nfe NfeSaida() { return Base("nfe"); }

// A key that passes the access-key check.
std::string ChaveValida(std::string_view numero = "000000123") {
  // Builds 43 digits, then adds the check digit to reach 44: 25 in the prefix (state 35, year and
  // month 2501, the 14-digit CNPJ, model 55, series 001), 9 from numero and 9 at the end. numero
  // must have exactly nine digits, or the length and the position of the later fields go wrong.
  std::string base = "3525011122233300018155001" + std::string(numero) + "112345678";
  return base + dv::dfeutil::CalculaDigitoVerificadorChaveAcesso(base);
}

// Chooses which entry point Roda calls. The same note can pass one and fail the other, so a row
// has to say which it means; kAmbos runs Validate and then ValidateEnvioNota, and expects the two
// lists joined in that order.
enum class Passo { kValidate, kValidateSemItens, kEnvio, kAmbos, kDelete };

// One row of a table, filled by position: a row that sets config must also write out passo and
// semConfig, even at their defaults. nota is a function and not a note, so the note is built when
// the row runs and no row sees changes made by another.
struct Caso {
  std::string nome;
  std::function<::nfe::Nfe()> nota;
  Msgs esperado;
  Passo passo = Passo::kValidate;
  bool semConfig = false;
  std::function<void(::config::Config&)> config = nullptr;
};

// Runs one row on its own configuration, note and collector, so rows can be moved or removed
// without affecting each other. The row's config change is applied first, on top of the good
// issuer.
Msgs Roda(const Caso& c) {
  ::config::Config cfg = EmpresaDeFortaleza();
  if (c.config) c.config(cfg);
  // The null pointer takes the place of the whole configuration, so semConfig wins over a config
  // function in the same row. Validate then skips the issuer rules, while ValidateEnvioNota
  // answers that it can't reach the settings.
  const ::config::Config* pcfg = c.semConfig ? nullptr : &cfg;
  ::nfe::Nfe nota = c.nota();
  auto v = Validation::NewWithContext(Context());
  switch (c.passo) {
    case Passo::kValidate:
      return Validate(v, pcfg, nota, true);
    case Passo::kValidateSemItens:
      return Validate(v, pcfg, nota, false);
    case Passo::kEnvio:
      return ValidateEnvioNota(Context(), v, pcfg, nota);
    case Passo::kDelete:
      return ValidateDelete(v, nota);
    case Passo::kAmbos: {
      // Both steps share the collector and the note, so the second sees the note with the empty
      // tax groups the first may have added. The expected lists show that messages returned by
      // Validate don't come back in the second list: an authorised note gives one message from
      // each step.
      Msgs a = Validate(v, pcfg, nota, true);
      Msgs b = ValidateEnvioNota(Context(), v, pcfg, nota);
      a.insert(a.end(), b.begin(), b.end());
      return a;
    }
  }
  // Each enumerator returns inside the switch. This line covers a value outside the enumerators,
  // where control would otherwise run off the end of a function that must return a value.
  return {};
}

// The text ends with the value 'AUTORIZADA', so it fits only notes in that situation; the
// cancelled note spells out its own copy. PENDENTE is in the accepted list although the first half
// of the sentence doesn't name it, and the pending case passes.
const std::string kAlteracao =
    "Nota fiscal só pode ser alterada quando a situação for DIGITADA, INCONSISTENTE ou REJEITADA "
    "precisa ser uma "
    "das seguintes opções : DIGITADA,PENDENTE,REJEITADA,INCONSISTENTE, valor recebido foi "
    "'AUTORIZADA'";

std::vector<Caso> CasosDaNota() {
  return {
      {"nfce sem defeito", Nfce, {}},
      {"nfe sem defeito", NfeSaida, {}},
      {"nfce sem defeito no envio", Nfce, {}, Passo::kEnvio},
      {"série 0",
       [] {
         auto n = Nfce();
         n.set_serie(0);
         return n;
       },
       {"Série precisa ser entre 1 e 999, valor atual 0"}},
      {"série 895",
       [] {
         // 895 lies inside the general range of 1 to 999, so the range rule is silent and only the
         // reserved 890 to 899 band answers. The line break inside the message is part of the text
         // compared.
         auto n = Nfce();
         n.set_serie(895);
         return n;
       },
       {"Nao pode usar a série '895' (ou no intervalo entre 890 e 899) pois esse número \né "
        "específico para emissão "
        "de nota avulsa através do site do fisco"}},
      {"chave vazia e protocolo vazio passam; chave de 43 dígitos só falha no tamanho",
       [] {
         // The key is both too short and not numeric, yet only the length is reported, so the
         // digits are not judged until the length is right. The next row has 44 characters and
         // gets the digits message instead.
         auto n = Nfce();
         n.set_chave(std::string(43, 'x'));
         return n;
       },
       {"Chave de acesso da nf (" + std::string(43, 'x') +
        ") precisa ter entre 44 e 44 caracteres, ele possui 43"}},
      {"chave de 44 com letra",
       [] {
         auto n = Nfce();
         n.set_chave(std::string(43, '1') + "a");
         return n;
       },
       {"Campo Chave de acesso da nf só pode conter números"}},
      {"cancelada sem protocolo",
       [] {
         auto n = NfeSaida();
         n.set_situacao("CANCELADA");
         // The reason has 27 characters, within the 15 to 255 allowed, so it adds nothing to the
         // list. What remains is the missing protocol and then the situation rule, which shows
         // that checking goes on after the first message.
         n.set_motivo_cancelamento("Erro na digitação do pedido");
         return n;
       },
       {"Protocolo de Cancelamento é obrigatório",
        "Nota fiscal só pode ser alterada quando a situação for DIGITADA, INCONSISTENTE ou "
        "REJEITADA precisa ser uma "
        "das seguintes opções : DIGITADA,PENDENTE,REJEITADA,INCONSISTENTE, valor recebido foi "
        "'CANCELADA'"}},
      {"devolução sem referências",
       [] {
         auto n = NfeSaida();
         // A return without references breaks two rules: the general one, which wants 1 to 99999
         // references for this purpose, and the one for returns. Both answer, the general one
         // first.
         n.set_finalidade_emissao("dev");
         return n;
       },
       {"Notas com finalidade DEVOLUCAO, COMPLEMENTAR e AJUSTE exigem que\n\t\t\tseja informada a "
        "chave de acesso da "
        "nota a ser referenciada. precisa ser entre 1 e 99999, valor atual 0",
        "Nota de devolução, é obrigatório inserir as chaves das notas em que você está devolvendo "
        "na aba "
        "'REFERÊNCIAS'."}},
      {"finalidade fora da lista",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("xyz");
         // On an NF-e of normal purpose a credit-note type is refused. Here the purpose itself is
         // unknown, and the expected list has just the purpose message, so the type adds no second
         // complaint.
         n.set_tipo_nota_credito("01");
         return n;
       },
       {"Finalidade invalida. Finalidade precisa ser\n\t\tNORMAL, COMPLEMENTAR, AJUSTE, DEVOLUCAO, "
        "NOTA DE CRÉDITO ou "
        "NOTA DE DÉBITO. valor recebido: xyz"}},
      {"complementar com duas referências",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("comp");
         auto* a = n.add_referencias();
         a->set_id("r1");
         // The two keys differ in their number part, so the repeated-key rule stays quiet and the
         // count of 2, where exactly 1 is allowed, is the only fault.
         a->set_chave(ChaveValida("000000001"));
         auto* b = n.add_referencias();
         b->set_id("r2");
         b->set_chave(ChaveValida("000000002"));
         return n;
       },
       {"NF-e complementar exige apenas uma referencia. precisa ser entre 1 e 1, valor atual 2"}},
      {"nfce com uma referência",
       [] {
         auto n = Nfce();
         auto* a = n.add_referencias();
         a->set_id("r1");
         a->set_chave(ChaveValida());
         return n;
       },
       {"NFC-e não pode referenciar documento fiscal precisa ser entre 0 e 0, valor atual 1"}},
      {"referência inválida e repetida",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("ajus");
         auto* a = n.add_referencias();
         a->set_id("r1");
         a->set_chave("123");
         auto* b = n.add_referencias();
         b->set_id("r2");
         // The same bad key under two ids gives four messages, an invalid and a repeated one for
         // each reference. The first reference is also called repeated, so the comparison covers
         // the whole list and not just the entries before it. The messages come reference by
         // reference.
         b->set_chave("123");
         return n;
       },
       {"A chave informada não é valida. Favor verifica-la e tentar novamente",
        "A chave informada já foi adicionada anteriormente",
        "A chave informada não é valida. Favor verifica-la e tentar novamente",
        "A chave informada já foi adicionada anteriormente"}},
      {"nfce de SP para cliente do RJ",
       [] {
         auto n = Nfce();
         // The row's config moves the issuer to SP. The rule then checks the issuer's state
         // against a list holding only the recipient's, which is why the message offers RJ as the
         // option and gives SP as the value received.
         n.mutable_pessoa()->set_enduf("RJ");
         return n;
       },
       {"Nao é permitido emissao de NFCE para clientes fora do estado de origem.Origem: SP, "
        "Destino: RJ precisa ser "
        "uma das seguintes opções : RJ, valor recebido foi 'SP'"},
       Passo::kValidate,
       false,
       [](::config::Config& c) { c.set_end_uf("SP"); }},
      {"nfce para cliente do RJ sem configuração",
       [] {
         auto n = Nfce();
         // Same recipient as the case above, but with no configuration there is no issuer state to
         // compare with, so the rule is skipped and doesn't refuse.
         n.mutable_pessoa()->set_enduf("RJ");
         return n;
       },
       {},
       Passo::kValidate,
       true},
      {"nfce autorizada sem qrcode passa a regra do qrcode",
       [] {
         auto n = Nfce();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {kAlteracao},
       Passo::kValidateSemItens},
      {"autorizada: mudança no Validate, envio no validateEnvioNota",
       [] {
         auto n = NfeSaida();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {kAlteracao, "Nota fiscal só pode ser enviada se a mesma estiver com situacao DIGITADA!"},
       Passo::kAmbos},
      {"pendente passa os dois",
       [] {
         auto n = Nfce();
         // PENDENTE may be both changed and sent, though the send message names only DIGITADA.
         n.set_situacao("PENDENTE");
         return n;
       },
       {},
       Passo::kAmbos},
      {"nfce com finalidade de ajuste",
       [] {
         auto n = Nfce();
         n.set_finalidade_emissao("ajus");
         // An adjustment needs at least one reference, so one is given and that rule is met. An
         // NFC-e may have none, so the same reference is refused there, and the purpose is refused
         // after it.
         auto* a = n.add_referencias();
         a->set_id("r1");
         a->set_chave(ChaveValida());
         return n;
       },
       {"NFC-e não pode referenciar documento fiscal precisa ser entre 0 e 0, valor atual 1",
        "NFCE exige que FINALIDADE DE EMISSAO seja NORMAL."}},
      {"saída antes da emissão e sem saída",
       [] {
         auto n = Nfce();
         // An unset timestamp reads as second 0, in 1970, which is earlier than the emission. A
         // missing exit time is therefore refused with the same message as one that is too early.
         n.clear_data_hora_saida();
         return n;
       },
       {"Data de saida na NF nao pode ser menor que a data de emissao informada."}},
      {"valores acima do subtotal",
       [] {
         auto n = Nfce();
         // Both values are just past a limit of 100: the ICMS amount against the note's 100.00,
         // the discount against 100 percent. Each gets its own message, in this order.
         n.set_valor_icms(150);
         n.set_desconto_percentual(101);
         return n;
       },
       {"Valor Icms precisa ser entre 0.000000 e 100.000000, valor atual 150.000000",
        "Percentual Desconto precisa ser entre 0.000000 e 100.000000, valor atual 101.000000"}},
      {"base de IBS/CBS acima do limite com frete do item",
       [] {
         auto n = Nfce();
         // The item's freight and other expenses raise the ceiling for the base: 100 + 10 + 2.5 =
         // 112.5, so 112.51 is one cent too much. The note's ibs_cbs_habilitado is off here, so
         // this limit holds without it.
         n.mutable_produtos(0)->set_valor_frete(10);
         n.mutable_produtos(0)->set_valor_outras_despesas(2.5);
         n.mutable_totais()->mutable_ibs_cbs_total()->set_valor_base(112.51);
         return n;
       },
       {"Valor base calculo IBS e CBS precisa ser entre 0.000000 e 112.500000, valor atual "
        "112.510000"}},
      {"nota de entrada pendente",
       [] {
         auto n = Nfce();
         n.set_tipo("nfeentrada");
         n.set_situacao("PENDENTE");
         // Series 0 is refused on an NFC-e but gives nothing on an incoming note. In the next row
         // the situation DIGITADA is refused for this type, again without a word about the series.
         n.set_serie(0);
         return n;
       },
       {}},
      {"nota de entrada digitada",
       [] {
         auto n = Nfce();
         n.set_tipo("nfeentrada");
         n.set_serie(0);
         return n;
       },
       {"Nota de entrada só pode ser alterada quando a situacao for PEDENTE"}},
      {"envio sem itens",
       [] {
         auto n = Nfce();
         n.clear_produtos();
         return n;
       },
       {"Nota fiscal nao contém ítens, adicione produtos a mesma antes de tentar enviar!"},
       Passo::kEnvio},
      {"envio de rejeitada sem mudança",
       [] {
         auto n = Nfce();
         n.set_situacao("REJEITADA");
         // The last change and the last rejection fall on the same second, which counts as not
         // corrected since. Both the rejection rule and the situation rule answer. REJEITADA can
         // be edited, as Validate's list shows, but not sent as it is.
         PoeTempo(n.mutable_updated_at(), absl::FromUnixSeconds(1700000000));
         PoeTempo(n.add_rejeicoes()->mutable_datahorasituacaodoc(),
                  absl::FromUnixSeconds(1700000000));
         return n;
       },
       {"A nota está rejeitada, conserte a última rejeição antes de tentar enviar novamente!",
        "Nota fiscal só pode ser enviada se a mesma estiver com situacao DIGITADA!"},
       Passo::kEnvio},
      {"envio sem configuração",
       Nfce,
       {"Não foi possível acessar as configurações."},
       Passo::kEnvio,
       true},
      {"envio sem certificado",
       Nfce,
       {"Certificado ainda nao enviado, para realizar essa operacao, é preciso fazer upload do "
        "certificado"},
       Passo::kEnvio,
       false,
       [](::config::Config& c) { c.mutable_dfe()->clear_certificado(); }},
      {"envio com certificado vencido",
       Nfce,
       {"Certificado expirado!"},
       Passo::kEnvio,
       false,
       [](::config::Config& c) {
         PoeTempo(c.mutable_dfe()->mutable_certificado()->mutable_validade(),
                  absl::Now() - absl::Hours(1));
       }},
      {"exclusão de autorizada",
       [] {
         auto n = Nfce();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {"Somente notas DIGITADAs e REJEITADAs podem ser excluídas!"},
       Passo::kDelete},
  };
}

// Compares whole lists, so an extra, missing or reordered message fails the row. EXPECT_EQ lets
// the loop go on after a failure, and c.nome says which row it was.
TEST(validation_golden, Nota) {
  for (const Caso& c : CasosDaNota()) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
}

TEST(validation_golden, MotivoDeCancelamento) {
  auto v = Validation::NewWithContext(Context());
  // Spaces at the ends are dropped and inner runs become one space, and the caller gets the tidied
  // text back. It has 17 characters, above the minimum of 15, so no message is added.
  EXPECT_EQ(ValidaMotivoCancelamento(v, "  erro   de   digitação  "), "erro de digitação");
  EXPECT_TRUE(v.GetErrors().empty());
  // A reason that is too short is still returned and not blanked; the refusal shows only in the
  // collector. Callers must look at the errors and not at the returned text.
  EXPECT_EQ(ValidaMotivoCancelamento(v, "curto 12"), "curto 12");
  EXPECT_EQ(
      v.GetErrors(),
      Msgs{
          "Motivo do Cancelamento (curto 12) precisa ter entre 15 e 255 caracteres, ele possui 8"});
  // The minimum of 15 is met by bytes, since ç takes two in UTF-8. The empty list below also
  // depends on GetErrors having emptied the collector when it was read above; otherwise the
  // message for "curto 12" would still be there.
  ValidaMotivoCancelamento(v, "cancelamento ç");  // 14 characters, 15 bytes
  EXPECT_TRUE(v.GetErrors().empty());
}

TEST(validation_golden, BaseMaximaIbsCbs) {
  ::nfe::Nfe n;
  n.set_subtotal(100);
  // This item has no subtotal of its own: the 100 comes from the note, and the item adds just its
  // freight and other expenses, 10 + 2.5.
  auto* i = n.add_produtos();
  i->set_valor_frete(10);
  i->set_valor_outras_despesas(2.5);
  EXPECT_DOUBLE_EQ(MaxBaseCalculoIbsCbsNfe(n), 112.5);
}

// ---------------------------------------------------------------------------
// Items, parties, transport, payments: a change to a clean note, the exact
// messages of the whole pass.

std::string UfsTail(const std::string& valor) {
  // The states stand in the order the rule prints them, which is not alphabetical, so sorting them
  // here would break the comparison. An empty valor gives the pair of quotes expected when the
  // state was not filled in.
  return " precisa ser uma das seguintes opções : "
         "AC,AL,AP,DF,ES,MG,PB,RJ,RN,RO,RR,RS,SC,SE,SP,TO,AM,BA,CE,GO,MA,MS,MT,"
         "PA,PE,PI,PR, valor recebido foi '" +
         valor + "'";
}

// Wraps one note builder in another that applies a change. base and muda are kept by value, so the
// result stays usable after the caller's locals are gone, and each call starts from a new note.
// Because it returns the type it takes, it can be nested, as in the credit note case that adds an
// ICMS amount.
template <typename F>
std::function<::nfe::Nfe()> Com(std::function<::nfe::Nfe()> base, F muda) {
  return [base, muda] {
    auto n = base();
    muda(n);
    return n;
  };
}

::nfe::ItemModel& PrimeiroItem(::nfe::Nfe& n) { return *n.mutable_produtos(0); }

// An IBS/CBS note whose item is single-phase ("620") under code.
void Monofasico(::nfe::Nfe& n, const std::string& codigo) {
  // Without this flag the CST rules for IBS and CBS are not applied, and the row would pass for
  // the wrong reason.
  n.set_ibs_cbs_habilitado(true);
  auto* g = PrimeiroItem(n).mutable_impostos()->mutable_ibscbs();
  g->set_cst("620");
  g->set_c_class_trib(codigo);
  // Called only for its effect: in protobuf, asking for the mutable message makes it present,
  // though empty. A 620 item without this group is refused for missing single-phase data, which
  // would hide the rule on the classification code.
  g->mutable_monofasia();
}

std::vector<Caso> CasosDosItens() {
  const std::string N = "ARROZ 5KG";
  return {
      {"fator 2 em NFC-e",
       Com(Nfce,
           [](auto& n) {
             PrimeiroItem(n).set_conversaofator(2);
             // Quantity 0 is refused by itself in a later row, but here only the factor is
             // reported. A refused factor ends the checks of the item, so its other faults appear
             // only once the factor is right.
             PrimeiroItem(n).set_quantidade(0);
           }),
       {"Fator de conversão só pode ser setado em nota de entrada"}},
      {"fator negativo",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_conversaofator(-1); }),
       {"Fator de conversão nao pode ser menor que zero"}},
      {"nota importada: nada depois do fator",
       Com(NfeSaida,
           [](auto& n) {
             // For an imported note the item checks stop after the conversion factor, so neither
             // the zero quantity nor the missing CFOP is reported.
             n.set_importada(true);
             PrimeiroItem(n).set_quantidade(0);
             PrimeiroItem(n).clear_cfop();
           }),
       {}},
      {"quantidade 2,5 UN",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_quantidade(2.5); }),
       {"A unidade precisa ser diferente de \"UN\" ou \"CX\" para quantidade fracionada. A unidade "
        "usada foi: UN."}},
      {"quantidade 2,5 KG",
       Com(Nfce,
           [](auto& n) {
             PrimeiroItem(n).set_quantidade(2.5);
             // The same 2.5 is refused in UN just above. The fraction is judged together with the
             // unit, so changing the unit alone is enough to pass.
             PrimeiroItem(n).set_un("KG");
           }),
       {}},
      {"quantidade 0",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_quantidade(0); }),
       {"Quantidade no item " + N +
        " precisa ser entre 0.001000 e 1000000.000000, valor atual 0.000000"}},
      {"CFOP de entrada em saída",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_cfop("1102"); }),
       {"O CFOP '1102' do item [" + N + "] não é compativel com operação de SAÍDA."}},
      {"CFOP de saída em entrada",
       Com(NfeSaida,
           [](auto& n) {
             n.set_tipo_operacao("e");
             // In the IPI table 49 is a code for entries and the 99 of the base note one for
             // exits. With the code matching the new direction, the outgoing CFOP 5102 is the only
             // mismatch left.
             PrimeiroItem(n).mutable_impostos()->mutable_ipi()->set_cst("49");
           }),
       {"O CFOP '5102' do item [" + N + "] não é compativel com operação de ENTRADA."}},
      {"CFOP de importação", Com(Nfce, [](auto& n) { PrimeiroItem(n).set_cfop("3102"); }), {}},
      {"CFOP com letra",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_cfop("51A2"); }),
       {"Campo Cfop no item " + N + " só pode conter números"}},
      {"ANP com letras",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).mutable_posto()->set_codigoanp("ABCDEFGHI"); }),
       {"Campo Codigo Anp no item " + N + " só pode conter números"}},
      {"ANP de 8 caracteres",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).mutable_posto()->set_codigoanp("12345678"); }),
       {"Codigo Anp no item " + N +
        " (12345678) precisa ter entre 9 e 9 caracteres, ele possui 8"}},
      {"encerrante final menor",
       Com(Nfce,
           [](auto& n) {
             auto* p = PrimeiroItem(n).mutable_posto();
             p->set_codigoanp("320102001");
             p->set_bico("1");
             // The final reading of 100 is below the initial 200, so it is refused. The ANP code
             // has its nine digits and the nozzle is filled in, so the fuel group has no other
             // fault.
             p->set_encerranteinicial(200);
             p->set_encerrantefinal(100);
           }),
       {"Encerrante Final do item " + N + " não pode ser menor que o Encerrante Inicial"}},
      {"encerrante final zero",
       Com(Nfce,
           [](auto& n) {
             auto* p = PrimeiroItem(n).mutable_posto();
             p->set_codigoanp("320102001");
             p->set_bico("1");
             // The final reading stays at 0, which is also below 200 but passes: zero is taken as
             // not filled in, and the comparison is skipped.
             p->set_encerranteinicial(200);
           }),
       {}},
      {"SIMPLES com CST 00",
       Nfce,
       {"Icms Cst no item " + N +
        " precisa ser uma das seguintes opções : "
        "101,102,103,201,202,203,300,400,500,900,02,15,53,61, valor recebido "
        "foi '00'"},
       Passo::kValidate,
       false,
       [](::config::Config& c) { c.mutable_dfe()->set_regime_tributario("SIMPLES"); }},
      {"NORMAL com 102",
       Com(Nfce,
           [](auto& n) { PrimeiroItem(n).mutable_impostos()->mutable_icms()->set_cst("102"); }),
       {"Icms Cst no item " + N +
        " precisa ser uma das seguintes opções : 00,02,10,15,20,30,40,41,50,51,53,60,61,70,90, "
        "valor recebido foi "
        "'102'"},
       Passo::kValidate,
       false,
       [](::config::Config& c) { c.mutable_dfe()->set_regime_tributario("NORMAL"); }},
      {"CST 90 com modalidade 4 sem MVA",
       Com(Nfce,
           [](auto& n) {
             auto* i = PrimeiroItem(n).mutable_impostos()->mutable_icms();
             // CST 90 passes with margin mode 4 and no MVA, while the next row, with the same mode
             // and CST 10, is refused. The MVA demand depends on the CST as well as on the mode.
             i->set_cst("90");
             i->set_stmodbc("4");
           }),
       {}},
      {"CST 10 com modalidade 4 sem MVA",
       Com(Nfce,
           [](auto& n) {
             auto* i = PrimeiroItem(n).mutable_impostos()->mutable_icms();
             i->set_cst("10");
             i->set_stmodbc("4");
           }),
       {"Modalidade base calculo ST foi definido como 4 (Margem de valor agregado). Mas não foi "
        "informado o MVA"}},
      {"NF-e sem CST de IPI",
       Com(NfeSaida, [](auto& n) { PrimeiroItem(n).mutable_impostos()->clear_ipi(); }),
       {"Cst Ipi no item " + N +
        " precisa ser uma das seguintes opções : 50,51,52,53,54,55,99, valor recebido foi ''"}},
      {"NFC-e sem PIS",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).mutable_impostos()->clear_pis(); }),
       {"Cst Pis no item " + N +
        " precisa ser uma das seguintes opções : 01,02,03,04,05,06,07,08,09,49,99, valor recebido "
        "foi ''"}},
      {"sem IBS/CBS habilitado nada da reforma",
       Com(Nfce,
           [](auto& n) {
             // With ibs_cbs_habilitado off, three values of the reform groups go unchecked: an IS
             // amount of a billion, a destination-state rate of 99 and a CST of 999. The rate sits
             // in the ICMS group, yet it follows the same flag.
             PrimeiroItem(n).mutable_impostos()->mutable_is()->set_valor(1e9);
             PrimeiroItem(n).mutable_impostos()->mutable_icms()->set_ufdestaliquota(99);
             PrimeiroItem(n).mutable_impostos()->mutable_ibscbs()->set_cst("999");
           }),
       {}},
      {"CST 620 sem monofasia",
       Com(Nfce,
           [](auto& n) {
             n.set_ibs_cbs_habilitado(true);
             // Only the CST is set, so the single-phase group is absent. The expected list has
             // just that message, and none about the missing classification code.
             PrimeiroItem(n).mutable_impostos()->mutable_ibscbs()->set_cst("620");
           }),
       {"Dados Monofásicos são obrigatórios para o CST 620 no item " + N}},
      {"CST 620 de monofasia padrão até 2028",
       Com(Nfce, [](auto& n) { Monofasico(n, "620001"); }),
       {"A classificação tributária 620001 do item " + N +
        " ainda não é emitida pelo sistema: até 2028 a monofasia padrão e com retenção vai na "
        "nota por alíquota sobre o valor (ad valorem)"}},
      {"CST 620 de monofasia com retenção até 2028",
       Com(Nfce, [](auto& n) { Monofasico(n, "620002"); }),
       {"A classificação tributária 620002 do item " + N +
        " ainda não é emitida pelo sistema: até 2028 a monofasia padrão e com retenção vai na "
        "nota por alíquota sobre o valor (ad valorem)"}},
      {"CST 620 de código fora da tabela", Com(Nfce, [](auto& n) { Monofasico(n, "999999"); }), {}},
      {"CST 620 em produção antes do novo leiaute",
       Com(Nfce,
           [](auto& n) {
             Monofasico(n, "620001");
             // The same 620001 item is refused above in environment "h". Here the note is in "p"
             // and dated at midnight of 2 November 2026 in UTC-3, and the classification rule lets
             // it through, so the environment and the emission date of the note both matter to it.
             n.set_tipo_ambiente("p");
             PoeTempo(n.mutable_data_hora_emissao(),
                      absl::FromCivil(absl::CivilDay(2026, 11, 2), absl::FixedTimeZone(-10800)));
           }),
       {}},
      {"diferimento de CBS zero",
       Com(Nfce,
           [](auto& n) {
             n.set_ibs_cbs_habilitado(true);
             auto* g = PrimeiroItem(n).mutable_impostos()->mutable_ibscbs();
             g->set_cst("000");
             g->set_c_class_trib("000001");
             // Asking for the group makes it present, so its percentage is checked against 0.01 to
             // 100. A deferral of zero is an error and not a way of saying there is none; for that
             // the group must be left out.
             g->mutable_cbs()->mutable_diferimento()->set_percentual(0);
           }),
       {"Percentual Diferimento CBS no item " + N +
        " precisa ser entre 0.010000 e 100.000000, valor atual 0.000000"}},
      {"lote sem número",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).add_rastro()->set_quantidade(-1); }),
       {"Lote no item " + N + " é obrigatório"}},
      {"lote sem datas",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).add_rastro()->set_lote("L1"); }),
       {"Lote L1 do item " + N + ": a quantidade do lote precisa ser maior que zero",
        "Lote L1 do item " + N +
            ": informe a data de fabricação no cadastro do lote (exigida no grupo rastro da NF-e)",
        "Lote L1 do item " + N +
            ": informe a data de validade no cadastro do lote (exigida no grupo rastro da NF-e)"}},
      {"registro ANVISA de 10 dígitos",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).set_cprod_anvisa("1234567890"); }),
       {"Registro na ANVISA do medicamento " + N +
        " precisa ter 11 ou 13 dígitos ou ser ISENTO (valor recebido: 1234567890)"}},
      {"competência 2026-13 no item e no envio",
       Com(Nfce,
           [](auto& n) {
             auto* g = PrimeiroItem(n).mutable_impostos()->mutable_ibscbs();
             g->set_cst("811");
             // Month 13 doesn't exist. Both steps notice it, with different prefixes: the item
             // pass gives the product's name, the send step also its position. The value is stored
             // year first, while the message asks for month first. The IBS/CBS flag is off here,
             // so this check doesn't wait for it.
             g->set_competencia_apuracao("2026-13");
           }),
       {N + ": competência inválida. Informe o mês e o ano, como 07/2026",
        "Item 1 (" + N + "): competência inválida. Informe o mês e o ano, como 07/2026"},
       Passo::kAmbos},
  };
}

TEST(validation_golden, Itens) {
  for (const Caso& c : CasosDosItens()) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
}

std::vector<Caso> CasosDasPartes() {
  return {
      {"CEP do emitente vazio",
       Nfce,
       {},
       Passo::kValidate,
       false,
       [](auto& c) { c.clear_end_cep(); }},
      {"CEP do emitente com 7 dígitos",
       Nfce,
       {"CEP do Emitente (6000000) precisa ter entre 8 e 8 caracteres, ele possui 7"},
       Passo::kValidate,
       false,
       [](auto& c) { c.set_end_cep("6000000"); }},
      {"CEP do emitente com letras",
       Nfce,
       {"Campo CEP do Emitente só pode conter números"},
       Passo::kValidate,
       false,
       [](auto& c) { c.set_end_cep("6000000A"); }},
      {"NFC-e: destinatário com IE",
       Com(Nfce,
           [](auto& n) {
             n.mutable_pessoa()->set_ie("123456");
             // The name makes this recipient subject to the full set of rules, but the state
             // registration is refused first and ends the checks. The address and CPF/CNPJ are
             // empty too and are not mentioned; without the registration, a named recipient gets
             // those messages.
             n.mutable_pessoa()->set_nome("X");
           }),
       {"O campo IE nao pode ser preenchido quando é uma NFC-e"}},
      {"NFC-e: destinatário sem nome",
       Com(Nfce, [](auto& n) { n.mutable_pessoa()->set_cpfcnpj("123"); }),
       {}},
      {"NFC-e: destinatário com nome responde às doze regras",
       Com(Nfce, [](auto& n) { n.mutable_pessoa()->set_nome("Maria da Silva"); }),
       {"CPF/CNPJ '' nao é válido", "Cep do Destinatario é obrigatório",
        "Rua do Destinatario é obrigatório", "Numero do Destinatario é obrigatório",
        "Bairro do Destinatario é obrigatório", "Cidade do Destinatario é obrigatório",
        "Codigo da Cidade do Destinatario é obrigatório", "UF do Destinatario" + UfsTail("")}},
      {"NF-e sem destinatário",
       Com(NfeSaida, [](auto& n) { n.clear_pessoa(); }),
       {"Nome/Razao Social Destinatario é obrigatório", "CPF/CNPJ '' nao é válido",
        "Cep do Destinatario é obrigatório", "Rua do Destinatario é obrigatório",
        "Numero do Destinatario é obrigatório", "Bairro do Destinatario é obrigatório",
        "Cidade do Destinatario é obrigatório", "Codigo da Cidade do Destinatario é obrigatório",
        "UF do Destinatario" + UfsTail("")}},
      {"IE ISENTO", Com(NfeSaida, [](auto& n) { n.mutable_pessoa()->set_ie("ISENTO"); }), {}},
      {"IE isento minúsculo",
       Com(NfeSaida, [](auto& n) { n.mutable_pessoa()->set_ie("isento"); }),
       {"O campo Inscrição Estadual só pode conter números ou a palavra 'ISENTO'"}},
      {"CPF pontuado",
       Com(NfeSaida, [](auto& n) { n.mutable_pessoa()->set_cpfcnpj("123.456.789-09"); }),
       {}},
      {"CPF de onze dígitos iguais",
       Com(NfeSaida, [](auto& n) { n.mutable_pessoa()->set_cpfcnpj("11111111111"); }),
       {"CPF/CNPJ '11111111111' nao é válido"}},
      {"NFC-e com local de entrega",
       Com(Nfce, [](auto& n) { n.mutable_local_entrega()->set_endereco("Rua X"); }),
       {"O local de entrega só pode ser informado na NF-e"}},
      {"NF-e com local de retirada incompleto",
       Com(NfeSaida,
           [](auto& n) {
             auto* l = n.mutable_local_retirada();
             l->set_cpf_cnpj("11222333000181");
             l->set_endereco("Rua X");
             l->set_numero("1");
             l->set_bairro("Centro");
             l->set_cidade("Fortaleza");
             // One digit short of the seven required, while the rest of the place is complete, so
             // the length message stands alone.
             l->set_cidade_cod("230440");
             l->set_uf("CE");
           }),
       {"Codigo da cidade do local de retirada (230440) precisa ter entre 7 e 7 caracteres, ele "
        "possui 6"}},
      {"NFC-e com frete inválido sem transpId",
       Com(Nfce, [](auto& n) { n.set_transp_mod_frete("xyz"); }),
       {}},
      {"NF-e frete emitente sem transportador",
       Com(NfeSaida, [](auto& n) { n.set_transp_mod_frete("emi"); }),
       {"Campo Cpf ou Cnpj do Transportador não é válido com o valor \"\"",
        "Nome do Transportador é obrigatório", "Rua do Transportador é obrigatório",
        "Municipio do Transportador é obrigatório", "UF do Transportador" + UfsTail("")}},
      {"NF-e frete inválido",
       Com(NfeSaida,
           [](auto& n) {
             n.set_transp_mod_frete("xyz");
             // The carrier is filled in so that its required fields stay quiet. What remains is
             // the unknown freight mode and the letter in the registration, which shows that a bad
             // mode doesn't stop the carrier checks.
             n.set_transp_cpf_cnpj("11222333000181");
             n.set_transp_nome("Transportes");
             n.set_transp_endereco("Rua T");
             n.set_transp_municipio("Fortaleza");
             n.set_transp_uf("CE");
             n.set_transp_ie("12A");
           }),
       {"Modalidade de frete invalida. Frete precisa ser SEM FRETE, EMITENTE, \n\t\tDESTINATARIO "
        "OU TERCEIROS. valor "
        "recebido: xyz",
        "Campo IE do Transportador só pode conter números"}},
      {"volume de um milhão",
       Com(NfeSaida, [](auto& n) { n.add_volumes()->set_quantidade(1000000); }),
       {"Quantidade do Volume precisa ser entre 0 e 999999, valor atual 1000000"}},
  };
}

TEST(validation_golden, PartesETransporte) {
  for (const Caso& c : CasosDasPartes()) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
  auto v = Validation::NewWithContext(Context());
  // Called directly because a note can't hold a null volume: the elements of a protobuf repeated
  // field always exist. A null pointer must give a message and not a crash.
  ValidateVolume(v, nullptr);
  EXPECT_EQ(v.GetErrors(), Msgs{"Volume não informado"});
}

// Adds the instalment at the end of the list, so the order of the calls is their order in the
// note. The due date loses its fraction of a second on the way in.
void PoeDuplicata(::nfe::Nfe& n, std::string numero, double valor, absl::Time vencimento) {
  auto* d = n.add_duplicatas();
  d->set_numero(numero);
  d->set_valor(valor);
  PoeTempo(d->mutable_vencimento(), vencimento);
}

std::vector<Caso> CasosDosPagamentos() {
  // Two days ahead, and not one, so that the due date is still after today in whatever time zone
  // the rule reads it, and after the emission as well.
  const absl::Time amanha = absl::Now() + absl::Hours(48);
  const int anoAtual =
      static_cast<int>(absl::ToCivilYear(absl::Now(), absl::LocalTimeZone()).year());
  const std::string kPagamento =
      "Nota fiscal com finalidade Ajuste, Devolução, Nota de Crédito ou Nota de Débito não pode "
      "conter formas de "
      "pagamento";
  // Makes a credit note of the given type that has no fault in its items. The IBS/CBS flag, CST
  // and classification are set because credit and debit notes are refused without them, as the
  // debit note of type 1 shows. It has no references, so the type alone decides whether one is
  // demanded: 01 needs it, 02 does not.
  const auto credito = [](std::string tipo) {
    return Com(NfeSaida, [tipo](auto& n) {
      n.set_finalidade_emissao("cred");
      n.set_tipo_nota_credito(tipo);
      n.set_ibs_cbs_habilitado(true);
      auto* g = PrimeiroItem(n).mutable_impostos()->mutable_ibscbs();
      g->set_cst("000");
      g->set_c_class_trib("000001");
    });
  };
  return {
      {"devolução com pagamento nos dois passos",
       Com(NfeSaida,
           [](auto& n) {
             n.set_finalidade_emissao("dev");
             auto* r = n.add_referencias();
             r->set_id("r1");
             // The valid reference settles what a return demands, leaving the payment as the only
             // fault. The same message is expected twice because Validate and ValidateEnvioNota
             // each report it.
             r->set_chave(ChaveValida());
             n.add_pagamentos()->set_valor(100);
           }),
       {kPagamento, kPagamento},
       Passo::kAmbos},
      {"duplicatas acima do total",
       Com(NfeSaida,
           [amanha](auto& n) {
             PoeDuplicata(n, "001", 50, amanha);
             // 50 + 50.01 = 100.01, one cent above the net total of 100.00. The next row adds up
             // to exactly 100 and passes, so the limit itself is allowed.
             PoeDuplicata(n, "002", 50.01, amanha);
           }),
       {"Somatorio dos totais das duplicatas 'R$ 100,01' está maior que o total da liquido nota "
        "fiscal 'R$ 100,00'."}},
      {"duplicatas iguais ao total",
       Com(NfeSaida,
           [amanha](auto& n) {
             PoeDuplicata(n, "001", 50, amanha);
             PoeDuplicata(n, "002", 50, amanha);
           }),
       {}},
      {"vencimento daqui a onze anos",
       Com(NfeSaida,
           [](auto& n) { PoeDuplicata(n, "001", 10, absl::Now() + absl::Hours(24 * 366 * 11)); }),
       {"Vencimento da duplicata número '001' está com o ano inválido (" +
        std::to_string(
            absl::ToCivilYear(absl::Now() + absl::Hours(24 * 366 * 11), absl::UTCTimeZone())
                .year()) +
        "). Confira a data."}},
      {"vencimento ontem",
       Com(NfeSaida, [](auto& n) { PoeDuplicata(n, "001", 10, absl::Now() - absl::Hours(48)); }),
       {"Vencimento da duplicata número '001' não pode ser menor que a data atual"}},
      {"três duplicatas vencendo na emissão",
       Com(NfeSaida,
           [](auto& n) {
             // Read back from the note, not from the clock, so the due date matches the emission
             // to the second. A new clock reading could fall on the next day if the test ran near
             // midnight.
             const absl::Time emissao = absl::FromUnixSeconds(n.data_hora_emissao().seconds());
             // Three instalments break the rule but the message is expected once, so it is given
             // per note and not per instalment.
             for (const char* num : {"1", "2", "3"}) PoeDuplicata(n, num, 1, emissao);
           }),
       {"Não é possível emitir a NF-e com duplicata vencendo na mesma data da emissão. A SEFAZ "
        "considera essa situação "
        "como pagamento à vista e rejeita a nota com dados de cobrança. Remova a duplicata ou "
        "altere o vencimento para "
        "uma data posterior à emissão. Rejeição 853."},
       Passo::kEnvio},
      {"NFC-e com duplicata vencendo na emissão",
       Com(Nfce,
           [](auto& n) {
             // The same due date that stops an NF-e is accepted here: the rule about instalments
             // due on the emission date doesn't apply to an NFC-e.
             PoeDuplicata(n, "1", 1, absl::FromUnixSeconds(n.data_hora_emissao().seconds()));
           }),
       {},
       Passo::kEnvio},
      {"crédito tipo 02 sem referências", credito("02"), {}, Passo::kEnvio},
      {"crédito tipo 01 sem referências",
       credito("01"),
       {"Nota de crédito/débito do tipo '01' exige a chave de acesso do documento fiscal "
        "relacionado na aba "
        "'REFERÊNCIAS'"},
       Passo::kEnvio},
      {"crédito com ICMS no item",
       Com(credito("02"),
           [](auto& n) { PrimeiroItem(n).mutable_impostos()->mutable_icms()->set_valor(0.01); }),
       {"Item 1 (ARROZ 5KG): nota de crédito/débito só pode destacar IBS/CBS; zere os valores de "
        "ICMS, IPI, PIS e "
        "COFINS do item"}},
      {"débito tipo 09",
       Com(NfeSaida,
           [](auto& n) {
             n.set_finalidade_emissao("deb");
             // Two digits, so the length is right, but outside 01 to 08. The row leaves the items
             // out, which shows the type is checked in that shorter pass too.
             n.set_tipo_nota_debito("09");
             n.set_ibs_cbs_habilitado(true);
             auto* g = PrimeiroItem(n).mutable_impostos()->mutable_ibscbs();
             g->set_cst("000");
             g->set_c_class_trib("000001");
           }),
       {"Tipo de nota de débito inválido: '09'. Informe um código entre 01 e 08 precisa ser uma "
        "das seguintes opções : "
        "01,02,03,04,05,06,07,08, valor recebido foi '09'"},
       Passo::kValidateSemItens},
      {"débito tipo 1 sem destaque",
       Com(NfeSaida,
           [](auto& n) {
             n.set_finalidade_emissao("deb");
             // A type of one character gets the length message and not the list of options as
             // well. The flag is off and the item has no IBS/CBS data, so two more messages
             // follow; the item one appears even in the pass without items.
             n.set_tipo_nota_debito("1");
             PrimeiroItem(n).mutable_impostos()->clear_ibscbs();
           }),
       {"Tipo de nota de débito (1) precisa ter entre 2 e 2 caracteres, ele possui 1",
        "Nota de crédito/débito é um ajuste exclusivo de IBS/CBS (Reforma Tributária); habilite o "
        "destaque de IBS e CBS "
        "nas configurações de DF-e para emiti-la",
        "Item 1 (ARROZ 5KG): informe o CST e a classificação tributária (cClassTrib) de IBS/CBS"},
       Passo::kValidateSemItens},
      {"NF-e normal com tipo de crédito",
       Com(NfeSaida, [](auto& n) { n.set_tipo_nota_credito("01"); }),
       {"Tipo de nota de crédito só pode ser informado quando a finalidade é NOTA DE CRÉDITO"},
       Passo::kValidateSemItens},
      {"NFC-e com chave de pagamento antecipado",
       Com(Nfce, [](auto& n) { n.add_pag_antecipado_refs(ChaveValida()); }),
       {"NFC-e não pode informar chaves de pagamento antecipado"},
       Passo::kValidateSemItens},
      {"cem chaves de pagamento antecipado",
       Com(NfeSaida,
           [](auto& n) {
             for (int i = 0; i < 99; ++i) n.add_pag_antecipado_refs(ChaveValida());
             // 99 valid keys are the maximum, so this one breaks the count and is itself
             // malformed, giving two messages. The 99 before it are all the same key, and no
             // message is expected for the repetition.
             n.add_pag_antecipado_refs("123");
           }),
       {"Máximo de 99 chaves de pagamento antecipado por nota precisa ser entre 1 e 99, valor "
        "atual 100",
        "Chave de pagamento antecipado inválida: '123'. Informe a chave de acesso da nota de "
        "débito de pagamento "
        "antecipado"},
       Passo::kValidateSemItens},
  };
  (void)anoAtual;
}

TEST(validation_golden, PagamentosCreditoEDebito) {
  for (const Caso& c : CasosDosPagamentos()) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
  ::nfe::Nfe remessa;
  // The name contains REMESSA after another word, and no payment is demanded, so it need not come
  // first.
  remessa.set_natureza_operacao("OUTRA REMESSA P/ CONSERTO");
  EXPECT_FALSE(RequerPagamentoGrpc(remessa));
  ::nfe::Nfe venda;
  venda.set_natureza_operacao("VENDA");
  EXPECT_TRUE(RequerPagamentoGrpc(venda));
  // An empty payment, with no amount or form, is enough to turn the answer to false: what counts
  // is that the list has an entry, and the entry's content is not judged here.
  venda.add_pagamentos();
  EXPECT_FALSE(RequerPagamentoGrpc(venda));
}

}  // namespace
}  // namespace dv::nfe

namespace dv::nfe {
namespace {

// The NFC-e column of the matrix of which rules meet which note.
TEST(validation_golden, ColunaNfce) {
  const std::vector<Caso> casos{
      {"destinatário com IE, resto vazio",
       Com(Nfce,
           [](auto& n) {
             n.mutable_pessoa()->set_ie("123456");
             n.mutable_pessoa()->set_nome("Maria");
           }),
       {"O campo IE nao pode ser preenchido quando é uma NFC-e"}},
      {"local de entrega com endereço",
       Com(Nfce,
           [](auto& n) {
             auto* l = n.mutable_local_entrega();
             l->set_endereco("Rua das Palmeiras");
             // The street and number are both filled in but there is one message, so the place is
             // refused as a whole on an NFC-e and its missing fields are not listed.
             l->set_numero("12");
           }),
       {"O local de entrega só pode ser informado na NF-e"}},
      {"item sem CST de IPI",
       Com(Nfce, [](auto& n) { PrimeiroItem(n).mutable_impostos()->clear_ipi(); }),
       {}},
      {"modalidade de frete sem transpId",
       Com(Nfce, [](auto& n) { n.set_transp_mod_frete("emi"); }),
       {}},
      {"modalidade de frete com transpId",
       Com(Nfce,
           [](auto& n) {
             n.set_transp_mod_frete("sem");
             // With a carrier id the transport rules do answer on an NFC-e, and the volume of -1
             // is refused. The row before has no id, and its "emi" passes with no carrier data.
             n.set_transp_id("t1");
             n.add_volumes()->set_quantidade(-1);
           }),
       {"Quantidade do Volume precisa ser entre 0 e 999999, valor atual -1"}},
      {"venda de 100000,00 sem destinatário",
       Com(Nfce,
           [](auto& n) {
             // Even at 100000 an NFC-e without a recipient gives no message here. The item still
             // totals 100, and the difference from the note's total isn't reported either.
             n.set_subtotal(100000);
             n.set_total(100000);
           }),
       {}},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
}

}  // namespace
}  // namespace dv::nfe

#include "apps/dfe/nfe/validation/passos.h"

namespace dv::nfe {
namespace {

TEST(validation_golden, AntesDeNumerar) {
  ::config::Config cfg = EmpresaDeFortaleza();
  auto nota = Nfce();
  // A clean note must get through both steps with an OK status. Without this check, a function
  // that refused everything would still pass the refusals below.
  EXPECT_TRUE(ValidaAntesDeNumerar(Context(), &cfg, nota).ok());

  // Validate's messages stop the emission before ValidateEnvioNota runs.
  auto serie = Nfce();
  serie.set_serie(895);
  // A second fault, which only ValidateEnvioNota reports. Its message must be missing from the
  // status below, which proves that the send step was not reached.
  serie.clear_produtos();
  auto st = ValidaAntesDeNumerar(Context(), &cfg, serie);
  EXPECT_EQ(st.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(st.message(),
            "VALIDATION_ERROR: Nao pode usar a série '895' (ou no intervalo entre 890 e 899) pois "
            "esse número \né "
            "específico para emissão de nota avulsa através do site do fisco");

  // Validate accepts a note without items, so this one gets past the first step and the refusal
  // comes from ValidateEnvioNota. It carries the same VALIDATION_ERROR prefix, so the caller can't
  // tell the steps apart by it.
  auto semItens = Nfce();
  semItens.clear_produtos();
  st = ValidaAntesDeNumerar(Context(), &cfg, semItens);
  EXPECT_EQ(st.message(),
            "VALIDATION_ERROR: Nota fiscal nao contém ítens, adicione produtos a mesma antes de "
            "tentar enviar!");

  // The hook's form leaves the caller's note as it was.
  auto semGrupos = Nfce();
  // Validate gives an item without tax groups empty ones, so an item stripped of its taxes shows
  // whether that change reaches the caller. Afterwards the note must still have none.
  semGrupos.mutable_produtos(0)->clear_impostos();
  const Msgs msgs = ValidateDoServico(semGrupos, &cfg, true);
  EXPECT_FALSE(semGrupos.produtos(0).has_impostos());
  // The missing taxes must still be reported. Otherwise the check above would also pass if the
  // rules had never run on the item.
  EXPECT_FALSE(msgs.empty());
}

}  // namespace
}  // namespace dv::nfe
