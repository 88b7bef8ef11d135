/*
 * Assembles, by trigger path, the note jobs that run over the organisations, together with the
 * steps the gap correction takes through the NFC-e emission service. TrabalhosDasNotas turns the
 * host's services into two dependency bundles, one for the reseller runs and one for the
 * accountants' delivery, and each job captures its own copy of what it needs. The jobs ignore the
 * context they are started with. Runs that go to the authority join the map only when an emission
 * service is given.
 */
#include "tools/cloudhost/notas_revendas.h"

#include <utility>
#include <vector>

#include "apps/config/service.h"
#include "apps/dfe/nfe/contabilidade_mensal.h"
#include "apps/dfe/nfe/revendas.h"
#include "apps/message/servico.h"
#include "file/files.h"
#include "models/context_helpers.h"
#include "pb/apps/org/org_server.h"

namespace dv::cloudhost {

std::map<std::string, nfe::TrabalhoDeTodas> TrabalhosDasNotas(
    Ambiente& a, const nfe::InstanciasDeNotas& instancias,
    std::shared_ptr<const nfe::Verificacoes> verificacoes, const nfe::GeraPdf& geraPdf,
    const nfe::DependenciasDoPeriodo& periodo, std::shared_ptr<const nfe::ServicoNuvem> emissaoNfce,
    std::shared_ptr<const nfe::Verificacoes> correcao,
    std::shared_ptr<const nfe::ServicoNuvem> emissaoNfe) {
  // Every organisation, whatever the caller's context: the process's own
  // listing.
  nfe::ListaDeOrganizacoes organizacoes;
  // Without an organisation server the listing stays unset in both bundles below, and the map is
  // still built.
  if (a.orgs != nullptr) {
    organizacoes =
        [orgs = a.orgs, token = a.token_interno](
            const Context&,
            const ::org::ListOrgRequest& pedido) -> absl::StatusOr<std::vector<::org::Org>> {
      ::org::ListOrgRequest req = pedido;
      // ListOrgs takes a pointer to the request, so it works on a local copy of the const one. The
      // caller's context is dropped for a fresh internal one.
      auto r = orgservice::ListOrgs(
          *orgs, models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)),
          &req);
      if (!r.ok()) return r.status();
      return std::vector<::org::Org>(r->orglist().begin(), r->orglist().end());
    };
  }
  // The configuration is read at each call, so a job that runs later does not work from values
  // taken when the map was built.
  auto config = [c = a.configuracao](const Context& ctx) { return c->Le(ctx); };
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  // With no message service the function stays empty. Both bundles receive it in that state.
  if (a.mensagens != nullptr) {
    email = [m = a.mensagens](const Context& ctx, const ::apps::message::SendMailRequest& req) {
      return m->SendMail(ctx, req).status();
    };
  }

  nfe::DependenciasDasRevendas r;
  r.instancias = instancias;
  r.verificacoes = std::move(verificacoes);
  r.organizacoes = organizacoes;
  r.config = config;
  r.email = email;
  // The report function is set only when there is a generator.
  if (geraPdf) {
    // The generator answers the PDF in base64.
    r.relatorioPdf = [geraPdf](const Context& ctx, const std::string& relatorio,
                               const std::string& dados) -> absl::StatusOr<std::string> {
      auto base64 = geraPdf(ctx, relatorio, dados);
      if (!base64.ok()) return base64.status();
      bool ok = false;
      std::string pdf = file::DecodeBase64(*base64, &ok);
      // A successful decode with no bytes is refused too, so an empty attachment is never passed
      // on as a report.
      if (!ok || pdf.empty())
        return absl::InternalError("o gerador de relatórios não devolveu um PDF");
      return pdf;
    };
  }
  r.tokenInterno = a.token_interno;
  r.fundo = a.tarefas;

  nfe::DependenciasDaContabilidade c;
  c.organizacoes = organizacoes;
  c.config = config;
  c.periodo = periodo;
  c.email = email;
  c.sharedTenantId = a.cfg->Text("apps.app.shared_tenant_id");
  c.nomeDaAplicacao = a.cfg->Text("applicationName");
  c.tokenInterno = a.token_interno;

  // The lambdas hold r and c by value, so the map outlives this call's locals.
  std::map<std::string, nfe::TrabalhoDeTodas> trabalhos = {
      {"/api/dfe/envia_relatorio_saltos_numeracao",
       [r](const Context&) { return nfe::NotificaRevendasSaltosNumeracao(r); }},
      {"/api/dfe/envia_relatorio_inconsistencia",
       [r](const Context&) { return nfe::NotificaRevendasInconsistenciasNfce(r); }},
      {"/api/dfe/envio_xml_contabilidade",
       [c](const Context&) { return nfe::EnviaXmlsContabilidadeTodasEmpresas(c); }},
  };
  // Without the NFC-e emission service the map ends here with the report and delivery runs, even
  // if a correction checker was passed.
  if (emissaoNfce == nullptr) return trabalhos;
  // The settling reads every organisation's notes in the process's own
  // context, whoever started it.
  trabalhos["/api/dfe/autoriza_contingencia"] = [emissaoNfce, emissaoNfe,
                                                 token = a.token_interno](const Context&) {
    // The captured shared pointers keep both services alive while the raw ones are in use. The
    // NF-e one may be null, which is its default in the declaration.
    return nfe::AutorizaContingenciaTodasOrgs(
        models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)),
        emissaoNfce.get(), emissaoNfe.get());
  };
  // Only the checker differs from the reports' bundle. Working on a copy leaves the report jobs
  // with the checker they already captured.
  if (correcao != nullptr) {
    nfe::DependenciasDasRevendas corrige = r;
    corrige.verificacoes = std::move(correcao);
    trabalhos["/api/dfe/corrige_saltos_numeracao"] = [corrige](const Context&) {
      return nfe::CorrigeSaltosTodasOrgs(corrige);
    };
  }
  return trabalhos;
}

// Each step that calls the service holds its own shared pointer to it, so the steps stay usable
// after the caller lets go of the service.
nfe::PassosDaCorrecao PassosPelaEmissao(std::shared_ptr<const nfe::ServicoNuvem> nfce) {
  nfe::PassosDaCorrecao p;
  p.emite = [nfce](const Context& ctx, const std::string& id) {
    ::nfe::EmitirNfeRequest req;
    req.set_id(id);
    return nfce->EmitirNfe(ctx, req).status();
  };
  p.consultaProtocolo = [nfce](const Context& ctx, const ::nfe::Nfe& nota) {
    ::nfe::ConsultaProtocoloByChaveRequest req;
    req.set_id(nota.id());
    req.set_numero(nota.numero());
    req.set_chave(nota.chave());
    return nfce->ConsultaProtocoloByChave(ctx, req).status();
  };
  p.inutiliza = [nfce](const Context& ctx, const ::nfe::Nfe& nota, std::string_view justificativa) {
    ::nfe::Nfe n = nota;
    // The note arrives const, so a local copy is handed over. Whatever the call changes in it does
    // not reach the caller's note.
    return nfce->InutilizaNf(ctx, n, justificativa);
  };
  p.naoConstaNaSefaz = nfe::NaoConstaNaSefaz;
  p.enviaRegistroInconsistente = [nfce](const Context& ctx, const ::config::Config& cfg,
                                        ::nfe::Nfe& registro) {
    // The record goes through by reference, unlike the voided note above, so changes made to it
    // are seen by the caller.
    return nfce->EnviaRegistroInconsistente(ctx, cfg, registro);
  };
  return p;
}

}  // namespace dv::cloudhost
