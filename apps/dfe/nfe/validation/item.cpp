// Rules on one item of a note: names and codes, quantity and unit, values,
// medicine and batches, CFOP, NCM and CEST, fuel data and the bounds of every
// tax group.
#include <cmath>
#include <string>
#include <vector>

#include "absl/time/clock.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "number/number.h"
#include "re2/re2.h"
#include "types/timestamp.h"
#include "validation/any.h"

namespace dv::nfe {
namespace {

using dv::validation::Sprintf;

const std::vector<std::string> kCsosn{"101", "102", "103", "201", "202", "203", "300",
                                      "400", "500", "900", "02",  "15",  "53",  "61"};
const std::vector<std::string> kCstIcms{"00", "02", "10", "15", "20", "30", "40", "41",
                                        "50", "51", "53", "60", "61", "70", "90"};
const std::vector<std::string> kCstIpiEntrada{"00", "01", "02", "03", "04", "05", "49"};
const std::vector<std::string> kCstIpiSaida{"50", "51", "52", "53", "54", "55", "99"};
const std::vector<std::string> kCstPisCofins{"01", "02", "03", "04", "05", "06",
                                             "07", "08", "09", "49", "99"};
const std::vector<std::string> kCstCbs{"000", "010", "011", "200", "220", "221",
                                       "222", "400", "410", "510", "515", "550",
                                       "620", "800", "810", "811", "820", "830"};

// Present and within the years 1..9999 (the zero time included).
bool TempoNoIntervalo(bool presente, const google::protobuf::Timestamp& t) {
  return presente && types::TimestampValido(t);
}

using types::Instante;

const absl::TimeZone& Brt() {
  static const absl::TimeZone z = absl::FixedTimeZone(-3 * 3600);
  return z;
}

bool TemSubstituicao(const ::nfe::ImpostoIcms& icms) {
  const std::string& cst = icms.cst();
  if (cst == "10" || cst == "30" || cst == "70" || cst == "201" || cst == "202" || cst == "203")
    return true;
  if (cst == "90" || cst == "900")
    return icms.mva() > 0 || icms.staliquota() > 0 || icms.stvalor() > 0;
  return false;
}

}  // namespace

double MaxBaseCalculoIbsCbsItem(const ::nfe::ItemModel* item) {
  if (item == nullptr) return 0;
  return dv::number::RoundFloat(
      item->total() + item->valor_frete() + item->valor_seguro() + item->valor_outras_despesas(),
      2);
}

absl::Time EmissaoMono(const ::nfe::Nfe& nota) {
  if (!nota.has_data_hora_emissao()) return absl::Now();
  return Instante(nota.data_hora_emissao());
}

bool LeiauteMonoV150(const ::nfe::Nfe& nota) {
  if (nota.tipo_ambiente() == "h") return true;
  static const absl::Time inicio = absl::FromCivil(absl::CivilSecond(2026, 11, 3, 0, 0, 0), Brt());
  return EmissaoMono(nota) >= inicio;
}

void ValidaClassificacaoMonofasica(Validation& v, const ::nfe::Nfe& nota,
                                   const ::nfe::ItemModel& item) {
  const std::string& codigo = item.impostos().ibscbs().c_class_trib();
  const auto* registro = tributacao::ClassificacaoTributariaDe(codigo);
  if (registro == nullptr) return;
  if (nota.tipo() == "nfeentrada") return;
  const bool antesDe2029 = absl::ToCivilYear(EmissaoMono(nota), Brt()).year() < 2029;
  if (LeiauteMonoV150(nota) && antesDe2029 &&
      (registro->monofasicaPadrao || registro->monofasicaRetencao)) {
    v.AddMessage(
        "A classificação tributária %s do item %s ainda não é emitida pelo sistema: até 2028 a "
        "monofasia padrão e com "
        "retenção vai na nota por alíquota sobre o valor (ad valorem)",
        {codigo, item.produto_nome_nfe()});
  }
}

void ValidateMedicamentoItem(Validation& v, const ::nfe::ItemModel* item) {
  if (item == nullptr) return;
  const std::string& n = item->produto_nome_nfe();
  const std::string& registro = item->cprod_anvisa();
  if (!registro.empty()) {
    static const RE2 digitos("^([0-9]{11}|[0-9]{13})$");
    if (registro == "ISENTO") {
      if (item->motivo_isencao_anvisa().empty()) {
        v.AddMessage(
            "Medicamento %s isento de registro na ANVISA precisa do motivo da isenção (ex.: número "
            "da RDC)",
            {n});
      }
    } else if (RE2::FullMatch(registro, digitos)) {
      if (!item->motivo_isencao_anvisa().empty()) {
        v.AddMessage("Medicamento %s tem registro na ANVISA: não informe o motivo da isenção", {n});
      }
    } else {
      v.AddMessage(
          "Registro na ANVISA do medicamento %s precisa ter 11 ou 13 dígitos ou ser ISENTO (valor "
          "recebido: %s)",
          {n, registro});
    }
    v.IsByteLength("Motivo da isenção de registro na ANVISA no item " + n,
                   item->motivo_isencao_anvisa(), 1, 255);
    if (item->vpmc() < 0) v.AddMessage("PMC do medicamento %s não pode ser negativo", {n});
  }
  for (const auto& lote : item->rastro()) {
    if (!v.IsFilled("Lote no item " + n, lote.lote(), 1, 20)) continue;
    if (lote.quantidade() <= 0) {
      v.AddMessage("Lote %s do item %s: a quantidade do lote precisa ser maior que zero",
                   {lote.lote(), n});
    }
    const bool fabricacao = TempoNoIntervalo(lote.has_fabricacao(), lote.fabricacao());
    if (!fabricacao) {
      v.AddMessage(
          "Lote %s do item %s: informe a data de fabricação no cadastro do lote (exigida no grupo "
          "rastro da NF-e)",
          {lote.lote(), n});
    }
    if (!TempoNoIntervalo(lote.has_validade(), lote.validade())) {
      v.AddMessage(
          "Lote %s do item %s: informe a data de validade no cadastro do lote (exigida no grupo "
          "rastro da NF-e)",
          {lote.lote(), n});
      continue;
    }
    if (fabricacao && Instante(lote.validade()) < Instante(lote.fabricacao())) {
      v.AddMessage("Lote %s do item %s: a validade não pode ser anterior à fabricação",
                   {lote.lote(), n});
    }
  }
}

void ValidateProduto(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota,
                     ::nfe::ItemModel& item) {
  auto* imp = item.mutable_impostos();
  imp->mutable_icms();
  imp->mutable_ipi();
  imp->mutable_pis();
  imp->mutable_cofins();
  const std::string n = item.produto_nome_nfe();

  if (item.conversaofator() > 0) {
    if (nota.tipo() != "nfeentrada") {
      v.AddMessage("Fator de conversão só pode ser setado em nota de entrada");
      return;
    }
    if (item.conversaofator() == 1) {
      v.AddMessage(
          "Fator de conversão só pode ser maior que 1, pois 1 já fica sendo a mesma quantidade que "
          "vem na nota");
    }
  } else if (item.conversaofator() < 0) {
    v.AddMessage("Fator de conversão nao pode ser menor que zero");
  }
  if (nota.importada()) return;

  v.IsCharLength("Nome do Produto", item.produto_nome(), 1, 120);
  v.IsFilledChars("Nome do Produto na NFe", item.produto_nome_nfe(), 1, 120);
  v.IsFilled("Código no item " + n, item.codigo(), 1, 60);
  v.IsByteLength("Código EAN do produto " + n, item.codigo_ean(), 7, 20);
  v.IsCharLength("Informações adicionais do item " + n, item.obs(), 1, 500);
  v.IsCharLength("Nº do pedido do item " + n, item.pedido_compra(), 1, 15);
  v.InRangeInt("Item do pedido no item " + n, item.pedido_compra_item(), 0, 999999);
  v.InRangeFloat64("Quantidade no item " + n, item.quantidade(), 0.001, 1000000);
  if (v.IsFilled("UN no item " + n, item.un(), 1, 6)) {
    const bool fracionada = item.quantidade() != std::trunc(item.quantidade());
    if (fracionada && (item.un() == "UN" || item.un() == "CX")) {
      v.AddMessage(
          "A unidade precisa ser diferente de \"UN\" ou \"CX\" para quantidade fracionada. A "
          "unidade usada foi: %s.",
          {item.un()});
    }
  }
  v.InRangeFloat64("Valor Unitário no item " + n, item.valor_unitario(), 0, 10000000);
  v.InRangeFloat64("Desconto no item " + n, item.desconto_valor(), 0, item.subtotal());
  v.InRangeFloat64("Desconto Percentual no item " + n, item.desconto_percentual(), 0, 100);

  ValidateMedicamentoItem(v, &item);

  const std::string competencia = MensagemCompetenciaAjusteInformada(item);
  if (!competencia.empty()) v.AddMessage("%s: %s", {n, competencia});

  const std::string& cfop = item.cfop();
  if (v.IsFilled("Cfop no item " + n, cfop, 4, 4) && v.IsOnlyNumber("Cfop no item " + n, cfop)) {
    if ((cfop[0] == '1' || cfop[0] == '2') && nota.tipo_operacao() == "s") {
      v.AddMessage("O CFOP '%s' do item [%s] não é compativel com operação de SAÍDA.",
                   {cfop, item.produto_nome()});
    }
    if ((cfop[0] == '5' || cfop[0] == '6') && nota.tipo_operacao() == "e") {
      v.AddMessage("O CFOP '%s' do item [%s] não é compativel com operação de ENTRADA.",
                   {cfop, item.produto_nome()});
    }
  }
  if (v.IsFilled("Ncm no item " + n, item.ncm(), 8, 8))
    v.IsOnlyNumber("Ncm no item " + n, item.ncm());
  if (v.IsByteLength("Codigo Cest no item " + n, item.codigo_cest(), 7, 7)) {
    v.IsOnlyNumber("Codigo Cest no item " + n, item.codigo_cest());
  }

  if (item.has_posto()) {
    const auto& p = item.posto();
    if (v.IsByteLength("Codigo Anp no item " + n, p.codigoanp(), 9, 9))
      v.IsOnlyNumber("Codigo Anp no item " + n, p.codigoanp());
    if (!p.bico().empty()) {
      v.IsByteLength("Bico no item " + n, p.bico(), 1, 3);
      v.IsOnlyNumber("Bico no item " + n, p.bico());
      v.InRangeFloat64("Encerrante Inicial " + n, p.encerranteinicial(), 0, 999999999999.999);
      v.InRangeFloat64("Encerrante Final " + n, p.encerrantefinal(), 0, 999999999999.999);
      if (p.encerrantefinal() > 0 && p.encerrantefinal() < p.encerranteinicial()) {
        v.AddMessage("Encerrante Final do item %s não pode ser menor que o Encerrante Inicial",
                     {n});
      }
    }
    if (v.IsByteLength("Bomba no item " + n, p.bomba(), 1, 999))
      v.IsOnlyNumber("Bomba no item " + n, p.bomba());
    if (v.IsByteLength("Tanque no item " + n, p.tanque(), 1, 999))
      v.IsOnlyNumber("Tanque no item " + n, p.tanque());
  }

  v.InRangeFloat64("Seguro no item " + n, item.valor_seguro(), 0, item.total());
  v.InRangeFloat64("Frete no item " + n, item.valor_frete(), 0, item.total());
  v.InRangeFloat64("Outras Despesas no item " + n, item.valor_outras_despesas(), 0, item.total());
  v.InRangeFloat64("Peso Bruto no item " + n, item.peso_bruto(), 0, 99999);
  v.InRangeFloat64("Peso Liquido no item " + n, item.peso_liquido(), 0, 99999);
  v.InRangeFloat64("Desconto no item " + n, item.desconto_valor(), 0, item.subtotal());
  v.InRangeFloat64("Desconto Rateado no item " + n, item.desconto_rateado(), 0, item.total());

  const double sub = item.subtotal();
  const auto& icms = imp->icms();
  const std::string regime = cfg != nullptr ? cfg->dfe().regime_tributario() : "";
  const bool simples = regime == "SIMPLES" || regime == "INDIVIDUAL";
  v.IsIn("Icms Cst no item " + n, icms.cst(), simples ? kCsosn : kCstIcms);
  v.InRangeFloat64("Aliquota Icms no item " + n, icms.aliquota(), 0, 70);
  v.IsByteLength("Icms Origem no item " + n, icms.origem(), 1, 1);
  v.InRangeFloat64("Icms Desoneracao no item " + n, icms.desoneracao(), 0, sub);
  v.InRangeFloat64("Icms Mva no item " + n, icms.mva(), 0, 100);
  v.IsByteLength("Icms Mod Bc no item " + n, icms.mod_bc(), 1, 1);
  v.InRangeFloat64("Icms Credito Percentual no item " + n, icms.credito_percentual(), 0, 100);
  v.InRangeFloat64("Icms Credito Valor no item " + n, icms.creditovalor(), 0, sub);
  v.InRangeFloat64("Porcentagem de Redução da Base calculo Icms no item " + n, icms.reducaobase(),
                   0, 100);
  v.InRangeFloat64("Valor de Redução da Base calculo Icms no item " + n, icms.reducaovalor(), 0,
                   sub);
  v.InRangeFloat64("Aliq Icms Subs trib no item " + n, icms.staliquota(), 0, 70);
  v.InRangeFloat64("Icms Subs trib no item " + n, icms.stvalor(), 0, sub);
  v.InRangeFloat64("Red Base Icms Subs trib no item " + n, icms.streducaobase(), 0, 100);
  v.IsByteLength("Icms St Mod Bc no item " + n, icms.stmodbc(), 1, 1);
  if (TemSubstituicao(icms)) {
    if (icms.stmodbc() == "4" && icms.mva() == 0) {
      v.AddMessage(
          "Modalidade base calculo ST foi definido como 4 (Margem de valor agregado). Mas não foi "
          "informado o MVA");
    }
    if (icms.mva() > 0 && icms.staliquota() == 0) {
      v.AddMessage(
          "MVA informado no item %s, mas a alíquota do ICMS ST não foi informada na tributação",
          {n});
    }
  }

  if (nota.tipo() != "nfce") {
    const auto& ipi = imp->ipi();
    v.IsIn("Cst Ipi no item " + n, ipi.cst(),
           nota.tipo_operacao() == "e" ? kCstIpiEntrada : kCstIpiSaida);
    v.InRangeFloat64("Aliquota Ipi no item " + n, ipi.aliquota(), 0, 70);
    v.InRangeFloat64("Valor Base Calculo IPI no item " + n, ipi.base_valor(), 0, sub);
    v.InRangeFloat64("Ipi no item " + n, ipi.valor(), 0, sub);
    v.IsByteLength("Codigo Enquadramento Ipi no item " + n, ipi.codigo_enquadramento(), 0, 3);
  }

  const auto& pis = imp->pis();
  v.IsIn("Cst Pis no item " + n, pis.cst(), kCstPisCofins);
  v.InRangeFloat64("Aliquota Pis no item " + n, pis.aliquota(), 0, 70);
  v.InRangeFloat64("Valor Base calculo Pis no item " + n, pis.base_valor(), 0, sub);
  v.InRangeFloat64("Pis no item " + n, pis.valor(), 0, sub);
  v.InRangeFloat64("Aliquota do Pis Substituicao Tributaria no item " + n, pis.st_aliquota(), 0,
                   70);
  v.InRangeFloat64("Valor Base calculo Pis Substituicao Tributaria no item " + n,
                   pis.st_base_valor(), 0, sub);
  v.InRangeFloat64("Pis Substituicao Tributaria no item " + n, pis.st_valor(), 0, sub);

  const auto& cofins = imp->cofins();
  v.IsIn("Cst Cofins no item " + n, cofins.cst(), kCstPisCofins);
  v.InRangeFloat64("Aliquota Cofins no item " + n, cofins.aliquota(), 0, 70);
  v.InRangeFloat64("Valor Base calculo Cofins no item " + n, cofins.base_valor(), 0, sub);
  v.InRangeFloat64("Cofins no item " + n, cofins.valor(), 0, sub);
  v.InRangeFloat64("Aliq Cofins Subs Trib no item " + n, cofins.st_aliquota(), 0, 70);
  v.InRangeFloat64("Valor Base calculo Cofins Subs Trib no item " + n, cofins.st_base_valor(), 0,
                   sub);
  v.InRangeFloat64("Cofins Subs Trib no item " + n, cofins.st_valor(), 0, sub);

  if (!nota.ibs_cbs_habilitado()) return;

  if (imp->has_ibscbs()) {
    const auto& g = imp->ibscbs();
    const double maxBase = MaxBaseCalculoIbsCbsItem(&item);
    if (!g.cst().empty()) v.IsIn("Cst CBS no item " + n, g.cst(), kCstCbs);
    if (g.cst() == "620") {
      if (g.has_monofasia()) {
        ValidaClassificacaoMonofasica(v, nota, item);
      } else {
        v.AddMessage("Dados Monofásicos são obrigatórios para o CST 620 no item " + n);
      }
      const auto& mono = g.monofasia();
      if (mono.has_monofasia_dif() &&
          (mono.monofasia_dif().valor_ibs() > 0 || mono.monofasia_dif().valor_cbs() > 0) &&
          LeiauteMonoV150(nota)) {
        v.AddMessage("O diferimento do IBS/CBS monofásico do item " + n +
                     " não existe no leiaute da NT 2025.002 v1.50, exigido em produção desde "
                     "03/11/2026 e em "
                     "homologação desde 01/09/2026");
      }
    } else {
      const std::string rotulo = "Código de Classificação Tributária do IBS e CBS no item " + n;
      if (v.IsFilled(rotulo, g.c_class_trib(), 6, 6)) v.IsOnlyNumber(rotulo, g.c_class_trib());
      if (g.has_cbs()) {
        v.InRangeFloat64("Aliquota CBS no item " + n, g.cbs().aliquota(), 0, 70);
        if (!g.calculo_manual_bc())
          v.InRangeFloat64("Valor Base calculo CBS no item " + n, g.base_valor(), 0, maxBase);
        v.InRangeFloat64("CBS no item " + n, g.cbs().valor(), 0, sub);
        if (g.cbs().has_diferimento()) {
          v.InRangeFloat64("Percentual Diferimento CBS no item " + n,
                           g.cbs().diferimento().percentual(), 0.01, 100);
        }
      }
      v.InRangeFloat64("Aliquota IBS UF no item " + n, g.ibs_uf().aliquota(), 0, 70);
      v.InRangeFloat64("Aliquota IBS Município no item " + n, g.ibs_municipio().aliquota(), 0, 70);
      if (!g.calculo_manual_bc())
        v.InRangeFloat64("Valor Base calculo IBS no item " + n, g.base_valor(), 0, maxBase);
      v.InRangeFloat64("IBS no item " + n, g.valor_ibs(), 0, sub);
      if (g.ibs_uf().has_diferimento()) {
        v.InRangeFloat64("Percentual Diferimento IBS UF no item " + n,
                         g.ibs_uf().diferimento().percentual(), 0.01, 100);
      }
    }
  }

  if (imp->has_is()) {
    const auto& is = imp->is();
    v.IsByteLength("CST IS no item " + n, is.cst_is(), 0, 10);
    v.InRangeFloat64("Aliquota IS no item " + n, is.aliquota(), 0, 100);
    v.InRangeFloat64("Aliquota Especifica IS no item " + n, is.aliquota_especifica(), 0, 1000);
    v.InRangeFloat64("Valor Base calculo IS no item " + n, is.base_valor(), 0, sub);
    v.InRangeFloat64("IS no item " + n, is.valor(), 0, sub);
    v.InRangeFloat64("Quantidade IS no item " + n, is.quantidade_tributada(), 0, 1000000);
  }

  v.InRangeFloat64("Base Calculo Icms destinado a Uf do destinatario no item " + n, icms.ufdestbc(),
                   0, sub);
  v.InRangeFloat64("Aliquota do Icms destinado a Uf do destinatario  no item " + n,
                   icms.ufdestaliquota(), 0, 70);
  v.InRangeFloat64("Icms destinado a Uf do destinatario no item " + n, icms.ufdestvalor(), 0, sub);
  v.InRangeFloat64("Icms destinado a Uf do Remetente no item " + n, icms.ufdestremetentevalor(), 0,
                   sub);
  v.InRangeFloat64("IcmsUfdestFcpAliquota no item " + n, icms.ufdestfcpaliquota(), 0, 70);
  v.InRangeFloat64("IcmsUfdestFcpValor no item " + n, icms.ufdestfcpvalor(), 0, sub);
  v.InRangeFloat64("IcmsUfdestInterestadualAliquota no item " + n,
                   icms.ufdestinterestadualaliquota(), 0, 70);
}

}  // namespace dv::nfe
