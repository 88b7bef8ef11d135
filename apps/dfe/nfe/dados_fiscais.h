// The fiscal data a note item takes from its product: the taxation rule that
// applies (product, category or company; resale rules first on a resale),
// the NCM with its approximate rates and CEST, and the rule's taxes adjusted
// to the company's regime and state, to the monophasic fuel ICMS and to the
// product's own overrides. A plain record: nothing sends it as JSON.
#pragma once

#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/tributacao/tributacao.pb.h"
#include "apps/estoque/produto/produto.pb.h"

namespace dv::nfe {

struct DadosFiscais {
  std::string TributacaoId;
  std::string Ncm;
  std::string CfopSaida;
  std::string CodigoCest;
  double AliquotaFederal = 0;
  double AliquotaEstadual = 0;
  double AliquotaMunicipal = 0;
  struct GrupoIcms {
    std::string Cst;
    double Aliquota = 0;
    double AliquotaMonofasica = 0;
    std::string Origem;
    double Mva = 0;
    std::string ModBc;
    double ReducaoBase = 0;
    double ReducaoBaseInter = 0;
    double CreditoPercentual = 0;
  } Icms;
  struct GrupoIcmsSt {
    std::string Cst;
    double Aliquota = 0;
    std::string ModBc;
    double ReducaoBase = 0;
  } IcmsSt;
  struct GrupoIcmsUfDest {
    double FcpAliquota = 0;
    double InterestadualAliquota = 0;
    double InterestadualPartilha = 0;
  } IcmsUfDest;
  struct GrupoIpi {
    std::string Cst;
    double Aliquota = 0;
    std::string CodigoEnquadramento;
  } Ipi;
  struct GrupoPisCofins {
    std::string Cst;
    double Aliquota = 0;
  } Pis, Cofins;
  struct GrupoSt {
    double Aliquota = 0;
    double ReducaoBase = 0;
  } PisSt, CofinsSt;
  std::string IbsCbsCst;
  std::string IbsCbsClassificacaoTributaria;
  double IbsCbsPercentualReducaoBase = 0;
  double MonofasiaCbsValorUnitario = 0;
  double MonofasiaIbsValorUnitario = 0;
  ::tributacao::PerfilMonofasico PerfilMonofasico = static_cast<::tributacao::PerfilMonofasico>(0);
  double CbsAliquota = 0;
  double CbsReducaoAliquotaPercentual = 0;
  double IbsAliquotaUf = 0;
  double IbsAliquotaMunicipio = 0;
  double IbsReducaoAliquotaPercentual = 0;
  double IbsCreditoPresumidoPercentual = 0;
  double IbsCreditoPresumidoValor = 0;
  struct GrupoTribRegular {
    std::string Cst;
    std::string ClassificacaoTributaria;
    double AliquotaCbs = 0;
    double AliquotaIbsUf = 0;
    double AliquotaIbsMunicipio = 0;
  } IbsCbsTribRegular;
  std::string IsCst;
  std::string IsClassificacaoTributaria;
  double IsAliquota = 0;
  double IsAliquotaEspecifica = 0;
  std::string IsUnidadeTributaria;
  double IsQuantidadeTributada = 0;
};

// The note's emission time when it is a valid timestamp, else now.
absl::Time EmissaoDaNota(const ::nfe::Nfe& nota);
// The product's own fiscal overrides; nothing when it has none.
void AplicaDadosFiscaisDoProduto(DadosFiscais& df, const ::produto::Produto& produto);
// A sale of an NF-e to a reseller inside the company's state.
bool VendaParaRevenda(const ::nfe::Nfe& nota, std::string_view ufEmpresa);

}  // namespace dv::nfe
