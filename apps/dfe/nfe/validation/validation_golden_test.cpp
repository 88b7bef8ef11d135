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

void PoeTempo(google::protobuf::Timestamp* t, absl::Time instante) {
  t->set_seconds(absl::ToUnixSeconds(instante));
  t->set_nanos(0);
}

::config::Config Empresa() {
  ::config::Config c;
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
  PoeTempo(c.mutable_dfe()->mutable_certificado()->mutable_validade(), absl::Now() + absl::Hours(24 * 365));
  return c;
}

::nfe::Pessoa Cliente() {
  ::nfe::Pessoa p;
  p.set_nome("Cliente Teste");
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
  n.set_tipo(tipo);
  n.set_situacao("DIGITADA");
  n.set_finalidade_emissao("nor");
  n.set_serie(1);
  n.set_forma_emissao(tipo == "nfce" ? "cont" : "nor");
  n.set_tipo_ambiente("h");
  n.set_natureza_operacao("VENDA DE MERCADORIA");
  n.set_subtotal(100);
  n.set_total(100);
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
  if (tipo == "nfe") imp->mutable_ipi()->set_cst("99");
  if (tipo == "nfe") {
    *n.mutable_pessoa() = Cliente();
    n.set_transp_mod_frete("sem");
  }
  return n;
}

::nfe::Nfe Nfce() { return Base("nfce"); }
::nfe::Nfe NfeSaida() { return Base("nfe"); }

// A key that passes the access-key check.
std::string ChaveValida(std::string_view numero = "000000123") {
  std::string base = "3525011122233300018155001" + std::string(numero) + "112345678";
  return base + dv::dfeutil::CalculaDigitoVerificadorChaveAcesso(base);
}

enum class Passo { kValidate, kValidateSemItens, kEnvio, kAmbos, kDelete };

struct Caso {
  std::string nome;
  std::function<::nfe::Nfe()> nota;
  Msgs esperado;
  Passo passo = Passo::kValidate;
  bool semConfig = false;
  std::function<void(::config::Config&)> config = nullptr;
};

Msgs Roda(const Caso& c) {
  ::config::Config cfg = Empresa();
  if (c.config) c.config(cfg);
  const ::config::Config* pcfg = c.semConfig ? nullptr : &cfg;
  ::nfe::Nfe nota = c.nota();
  auto v = Validation::NewWithContext(Context());
  switch (c.passo) {
    case Passo::kValidate:
      return Validate(v, pcfg, nota, true);
    case Passo::kValidateSemItens:
      return Validate(v, pcfg, nota, false);
    case Passo::kEnvio:
      return validateEnvioNota(Context(), v, pcfg, nota);
    case Passo::kDelete:
      return validateDelete(v, nota);
    case Passo::kAmbos: {
      Msgs a = Validate(v, pcfg, nota, true);
      Msgs b = validateEnvioNota(Context(), v, pcfg, nota);
      a.insert(a.end(), b.begin(), b.end());
      return a;
    }
  }
  return {};
}

const std::string kAlteracao =
    "Nota fiscal só pode ser alterada quando a situação for DIGITADA, INCONSISTENTE ou REJEITADA precisa ser uma "
    "das seguintes opções : DIGITADA,PENDENTE,REJEITADA,INCONSISTENTE, valor recebido foi 'AUTORIZADA'";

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
         auto n = Nfce();
         n.set_serie(895);
         return n;
       },
       {"Nao pode usar a série '895' (ou no intervalo entre 890 e 899) pois esse número \né específico para emissão "
        "de nota avulsa através do site do fisco"}},
      {"chave vazia e protocolo vazio passam; chave de 43 dígitos só falha no tamanho",
       [] {
         auto n = Nfce();
         n.set_chave(std::string(43, 'x'));
         return n;
       },
       {"Chave de acesso da nf (" + std::string(43, 'x') + ") precisa ter entre 44 e 44 caracteres, ele possui 43"}},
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
         n.set_motivo_cancelamento("Erro na digitação do pedido");
         return n;
       },
       {"Protocolo de Cancelamento é obrigatório",
        "Nota fiscal só pode ser alterada quando a situação for DIGITADA, INCONSISTENTE ou REJEITADA precisa ser uma "
        "das seguintes opções : DIGITADA,PENDENTE,REJEITADA,INCONSISTENTE, valor recebido foi 'CANCELADA'"}},
      {"devolução sem referências",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("dev");
         return n;
       },
       {"Notas com finalidade DEVOLUCAO, COMPLEMENTAR e AJUSTE exigem que\n\t\t\tseja informada a chave de acesso da "
        "nota a ser referenciada. precisa ser entre 1 e 99999, valor atual 0",
        "Nota de devolução, é obrigatório inserir as chaves das notas em que você está devolvendo na aba "
        "'REFERÊNCIAS'."}},
      {"finalidade fora da lista",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("xyz");
         n.set_tipo_nota_credito("01");
         return n;
       },
       {"Finalidade invalida. Finalidade precisa ser\n\t\tNORMAL, COMPLEMENTAR, AJUSTE, DEVOLUCAO, NOTA DE CRÉDITO ou "
        "NOTA DE DÉBITO. valor recebido: xyz"}},
      {"complementar com duas referências",
       [] {
         auto n = NfeSaida();
         n.set_finalidade_emissao("comp");
         auto* a = n.add_referencias();
         a->set_id("r1");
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
         n.mutable_pessoa()->set_enduf("RJ");
         return n;
       },
       {"Nao é permitido emissao de NFCE para clientes fora do estado de origem.Origem: SP, Destino: RJ precisa ser "
        "uma das seguintes opções : RJ, valor recebido foi 'SP'"},
       Passo::kValidate, false, [](::config::Config& c) { c.set_end_uf("SP"); }},
      {"nfce para cliente do RJ sem configuração",
       [] {
         auto n = Nfce();
         n.mutable_pessoa()->set_enduf("RJ");
         return n;
       },
       {}, Passo::kValidate, true},
      {"nfce autorizada sem qrcode passa a regra do qrcode",
       [] {
         auto n = Nfce();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {kAlteracao}, Passo::kValidateSemItens},
      {"autorizada: mudança no Validate, envio no validateEnvioNota",
       [] {
         auto n = NfeSaida();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {kAlteracao, "Nota fiscal só pode ser enviada se a mesma estiver com situacao DIGITADA!"}, Passo::kAmbos},
      {"pendente passa os dois",
       [] {
         auto n = Nfce();
         n.set_situacao("PENDENTE");
         return n;
       },
       {}, Passo::kAmbos},
      {"nfce com finalidade de ajuste",
       [] {
         auto n = Nfce();
         n.set_finalidade_emissao("ajus");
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
         n.clear_data_hora_saida();
         return n;
       },
       {"Data de saida na NF nao pode ser menor que a data de emissao informada."}},
      {"valores acima do subtotal",
       [] {
         auto n = Nfce();
         n.set_valor_icms(150);
         n.set_desconto_percentual(101);
         return n;
       },
       {"Valor Icms precisa ser entre 0.000000 e 100.000000, valor atual 150.000000",
        "Percentual Desconto precisa ser entre 0.000000 e 100.000000, valor atual 101.000000"}},
      {"base de IBS/CBS acima do limite com frete do item",
       [] {
         auto n = Nfce();
         n.mutable_produtos(0)->set_valor_frete(10);
         n.mutable_produtos(0)->set_valor_outras_despesas(2.5);
         n.mutable_totais()->mutable_ibs_cbs_total()->set_valor_base(112.51);
         return n;
       },
       {"Valor base calculo IBS e CBS precisa ser entre 0.000000 e 112.500000, valor atual 112.510000"}},
      {"nota de entrada pendente",
       [] {
         auto n = Nfce();
         n.set_tipo("nfeentrada");
         n.set_situacao("PENDENTE");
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
       {"Nota fiscal nao contém ítens, adicione produtos a mesma antes de tentar enviar!"}, Passo::kEnvio},
      {"envio de rejeitada sem mudança",
       [] {
         auto n = Nfce();
         n.set_situacao("REJEITADA");
         PoeTempo(n.mutable_updated_at(), absl::FromUnixSeconds(1700000000));
         PoeTempo(n.add_rejeicoes()->mutable_datahorasituacaodoc(), absl::FromUnixSeconds(1700000000));
         return n;
       },
       {"A nota está rejeitada, conserte a última rejeição antes de tentar enviar novamente!",
        "Nota fiscal só pode ser enviada se a mesma estiver com situacao DIGITADA!"},
       Passo::kEnvio},
      {"envio sem configuração",
       Nfce,
       {"Não foi possível acessar as configurações."},
       Passo::kEnvio, true},
      {"envio sem certificado",
       Nfce,
       {"Certificado ainda nao enviado, para realizar essa operacao, é preciso fazer upload do certificado"},
       Passo::kEnvio, false, [](::config::Config& c) { c.mutable_dfe()->clear_certificado(); }},
      {"envio com certificado vencido",
       Nfce,
       {"Certificado expirado!"},
       Passo::kEnvio, false,
       [](::config::Config& c) {
         PoeTempo(c.mutable_dfe()->mutable_certificado()->mutable_validade(), absl::Now() - absl::Hours(1));
       }},
      {"exclusão de autorizada",
       [] {
         auto n = Nfce();
         n.set_situacao("AUTORIZADA");
         return n;
       },
       {"Somente notas DIGITADAs e REJEITADAs podem ser excluídas!"}, Passo::kDelete},
  };
}

TEST(validation_golden, Nota) {
  for (const Caso& c : CasosDaNota()) {
    EXPECT_EQ(Roda(c), c.esperado) << c.nome;
  }
}

TEST(validation_golden, MotivoDeCancelamento) {
  auto v = Validation::NewWithContext(Context());
  EXPECT_EQ(validaMotivoCancelamento(v, "  erro   de   digitação  "), "erro de digitação");
  EXPECT_TRUE(v.GetErrors().empty());
  EXPECT_EQ(validaMotivoCancelamento(v, "curto 12"), "curto 12");
  EXPECT_EQ(v.GetErrors(), Msgs{"Motivo do Cancelamento (curto 12) precisa ter entre 15 e 255 caracteres, ele possui 8"});
  validaMotivoCancelamento(v, "cancelamento ç");  // 14 characters, 15 bytes
  EXPECT_TRUE(v.GetErrors().empty());
}

TEST(validation_golden, BaseMaximaIbsCbs) {
  ::nfe::Nfe n;
  n.set_subtotal(100);
  auto* i = n.add_produtos();
  i->set_valor_frete(10);
  i->set_valor_outras_despesas(2.5);
  EXPECT_DOUBLE_EQ(maxBaseCalculoIbsCbsNfe(n), 112.5);
}

}  // namespace
}  // namespace dv::nfe
