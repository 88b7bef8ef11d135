/*
 * Lists the candidate contracts of all organisations in one query, then decides in code which have
 * reached their emission day and hands those to the automatic emission. The job wraps the same
 * run, reaching it through the service. Only a store without cross-organisation listing or a
 * failed listing ends a run with an error; what happens to a single note never changes the result.
 */
#include "apps/vendas/pedido/notas/emissao_programada.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "apps/vendas/pedido/pagamentos/contrato.h"
#include "base/log.h"
#include "dao/crud.h"
#include "filter/builders.h"
#include "models/context_helpers.h"
#include "timezone/timezone.h"

namespace dv::pedido {

absl::Status EmiteNotasProgramadas(Service& s, EmissaoAutomatica& emissao, const Context&,
                                   absl::Time agora) {
  auto* meta = s.PedidoServer ? dynamic_cast<dao::MetadataCrud*>(&s.PedidoServer->dao()) : nullptr;
  if (meta == nullptr) return absl::FailedPreconditionError(kSemMetadata);

  // From a fresh context: the organisation of whoever started the run would
  // narrow the listing to that one company.
  const Context todas =
      models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), s.tokenInterno));
  ::Filter f;
  filter::Builder(&f)
      .Eq("tipo", "TIPO_CONTRACT")
      .Eq("situacao", "PENDENTE")
      .Eq("contract.status", "CONTRACT_STATUS_ACTIVE")
      .InStrings("dfe.emissaoAutomatica.momento",
                 {"MOMENTO_EMISSAO_DIAS_ANTES_VENCIMENTO", "MOMENTO_EMISSAO_DIA_DO_MES"});
  // The filter carries no date, so contracts whose day is still ahead count towards this limit
  // too.
  f.set_limit(kContratosDaEmissaoProgramada);
  auto lidos = meta->ListWithMeta(todas, f);
  if (!lidos.ok()) {
    return absl::InternalError(absl::StrCat("falha ao buscar os contratos com emissão programada: ",
                                            lidos.status().message()));
  }

  const absl::TimeZone& zona = timezone::BusinessZone();
  // Midnight of the business day, so the hour of the run is irrelevant: noon on 10 March compares
  // as 10 March 00:00.
  const absl::Time hoje = absl::FromCivil(absl::CivilDay(absl::ToCivilDay(agora, zona)), zona);
  int contratos = 0;
  for (const auto& r : *lidos) {
    const auto* doc = dynamic_cast<const ::pedido::Pedido*>(r.record.get());
    if (doc == nullptr || r.tenant_id.empty()) continue;
    const std::optional<absl::Time> data = DataDaEmissao(*doc);
    // Later days pass as well, so a contract missed or failed on its day is taken up by the next
    // run while its note is pending.
    if (!data.has_value() || hoje < *data) continue;
    const std::vector<TipoNotaFiscal> tipos = emissao.Pendentes(*doc);
    if (tipos.empty()) continue;
    // Each contract in its own organisation, on a context no cancellation
    // of the run reaches.
    const Context daOrg = models::SetInternalRequest(
        models::AddCtxValue(Background(), "org", r.tenant_id), s.tokenInterno);
    emissao.EmiteNotas(daOrg, doc->id(), tipos, FormasDosPagamentos(*doc));
    // Counts contracts handed over, including those whose notes failed.
    ++contratos;
  }
  log::Info("emissão programada de notas dos contratos concluída", {{"contratos", contratos}});
  return absl::OkStatus();
}

app::Job JobDaEmissaoProgramada(std::weak_ptr<Service> servico, std::function<absl::Time()> agora) {
  app::Job job;
  job.Name = kJobDaEmissaoProgramada;
  job.Description =
      "Emite as notas dos contratos que as pedem antes do pagamento, dias antes do vencimento ou "
      "num dia do mês";
  // The job holds the service weakly and locks it only for the length of a run. An empty clock
  // means the current time.
  job.Execute = [servico = std::move(servico), agora = std::move(agora)](const Context& ctx) {
    auto s = servico.lock();
    if (!s) return absl::UnavailableError(kServicoEncerrado);
    return s->EmiteNotasProgramadas(ctx, agora ? agora() : absl::Now());
  };
  return job;
}

}  // namespace dv::pedido
