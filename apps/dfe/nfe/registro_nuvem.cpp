/*
 * Plugs one kind of fiscal-note service (NF-e, NFC-e or incoming notes) into the app framework,
 * from a RegistroNuvem that carries the instances, the optional callbacks and the tokens.
 * NewServicesNuvem wraps that bundle, and GetApp turns it into an App: a permission list, a gRPC
 * registration hook, start hooks and HTTP routes. The public routes take the organisation from the
 * path and find the note by its key, while the trigger routes need the admin token or an internal
 * request. GetJobs is called apart from GetApp, but its jobs and the trigger routes look up their
 * work in the same map, keyed by trigger path.
 */
#include "apps/dfe/nfe/registro_nuvem.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_replace.h"
#include "apps/app/service.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/eventos_produto.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/migracao_colunas.h"
#include "apps/dfe/nfe/valor_maximo.h"
#include "base/log.h"
#include "crypt/jwt.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "router/router.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

// One row of a permission table. In the issued notes' table the fields are templates that
// PermissoesDaInstancia fills in; in the incoming notes' table they are final text. A code may
// stand in several rows, one for each resource it opens: "dfe.{c}.cancela" covers both CancelarNfe
// and CancelaOuGeraDevolucao.
struct Permissao {
  const char* code;
  const char* name;
  const char* description;
  const char* resource;
};

// The NF-e and NFC-e lists share their shape: "{c}" the code's kind, "{m}"
// the model text, "{s}" the service, "{n}" the short name, "{i}" the print
// permission's name.
constexpr Permissao kPermissoesDeSaida[] = {
    {"dfe.{c}.cria", "Criar {n}", "Criar {n} de {m}", "{s}/Create"},
    {"dfe.{c}.altera", "Alterar", "Altera as {m}", "{s}/Update"},
    {"dfe.{c}.altera", "Alterar", "Altera as {m}", "/nfe.{s}/AlteracaoConjuntaItens"},
    {"dfe.{c}.exclui", "Excluir", "Exclui as {m}", "{s}/Delete"},
    {"dfe.{c}.consulta", "Consultar", "Consulta as {m}", "{s}/List"},
    {"dfe.{c}.relatorio", "Relatorio", "Relatorio de {m}", "{s}/Report"},
    {"dfe.{c}.imprimir", "{i}", "Imprime as {m}", "/nfe.{s}/Danfe"},
    {"dfe.{c}.cancela", "Cancela", "Cancela as {m}", "/nfe.{s}/CancelarNfe"},
    {"dfe.{c}.cancela", "Cancela", "Cancela as {m}", "/nfe.{s}/CancelaOuGeraDevolucao"},
    {"dfe.{c}.cria", "Gerar devolução", "Gera a NF de devolução ({m})",
     "/nfe.{s}/GerarDevolucaoNfe"},
    {"dfe.{c}.envia_por_email", "Enviar XMLs do período",
     "Envia os XMLs do período por e-mail ({m})", "/nfe.{s}/EnviaXmlsPeriodo"},
    {"dfe.{c}.imprimir", "Reimprimir", "Reimprime o documento ({m})",
     "/nfe.{s}/GerarNFeReimpressao"},
    {"dfe.{c}.envia", "Envia/Autoriza NF", "Envia/Autoriza NF de {m}", "/nfe.{s}/EmitirNfe"},
    {"dfe.{c}.envia_por_email", "Enviar NF por email", "Enviar NF por email de {m}",
     "/nfe.{s}/NfeEnviaXml"},
    {"dfe.{c}.download_xml", "Download XML", "Download XML de {m}", "/nfe.{s}/GetDownloadLinkXml"},
};

// Copied to the permission list without placeholder replacement, so a "{m}" written here would
// reach the user as it stands.
constexpr Permissao kPermissoesDeEntrada[] = {
    {"dfe.entrada.cria", "Criar Entrada", "Criar Entrada de notas de entrada",
     "NfeEntradaService/Create"},
    {"dfe.entrada.altera", "Alterar", "Altera as notas de entrada", "NfeEntradaService/Update"},
    {"dfe.entrada.exclui", "Excluir", "Exclui as notas de entrada", "NfeEntradaService/Delete"},
    {"dfe.entrada.consulta", "Consultar", "Consulta as notas de entrada", "NfeEntradaService/List"},
    {"dfe.entrada.aceita", "Aceita", "Aceita de notas de entrada",
     "/nfe.NfeEntradaService/NfeEntradaAceitar"},
    {"dfe.entrada.desfaz_aceite", "Desfaz Aceite",
     "Desfaz o aceite de notas de entrada, estornando estoque e contas a pagar",
     "/nfe.NfeEntradaService/NfeEntradaDesfazAceite"},
    {"dfe.entrada.rejeita", "Rejeita", "Rejeita de notas de entrada",
     "/nfe.NfeEntradaService/NfeEntradaRejeitar"},
    {"dfe.entrada.relatorio", "Relatorio", "Relatorio de notas de entrada",
     "NfeEntradaService/Report"},
    {"dfe.entrada.download_xml", "Download XML", "Download XML de notas de entrada",
     "/nfe.NfeEntradaService/GetDownloadLinkXml"},
    {"dfe.entrada.ai.vincula_itens", "Vincular itens com IA",
     "Vincula com IA os itens da nota de entrada sem produto e sugere a categoria dos que serão "
     "cadastrados",
     "/nfe.NfeEntradaService/NfeEntradaVinculaIa"},
    {"dfe.entrada.ai.sugere_precos", "Sugerir preços com IA",
     "Sugere com IA o preço de venda dos itens da nota de entrada",
     "/nfe.NfeEntradaService/NfeEntradaSugerePrecosIa"},
    {"dfe.entrada.ai.importa_imagem", "Importar por foto",
     "Importa a nota de entrada pela foto do DANFE ou do cupom da NFC-e, lida com IA",
     "/nfe.NfeEntradaService/NfeEntradaImportaImagem"},
};

::user_group::Permission Uma(std::string code, std::string name, std::string description,
                             std::string grupo, std::string resource) {
  ::user_group::Permission p;
  p.set_code(std::move(code));
  p.set_name(std::move(name));
  p.set_description(std::move(description));
  p.set_groupname(std::move(grupo));
  p.set_resource(std::move(resource));
  return p;
}

// The trigger paths this line serves, each walking every organisation.
constexpr const char* kGatilhos[] = {
    "/api/dfe/envio_xml_contabilidade",        "/api/dfe/autoriza_contingencia",
    "/api/dfe/envia_relatorio_inconsistencia", "/api/dfe/envia_relatorio_saltos_numeracao",
    "/api/dfe/corrige_saltos_numeracao",
};

// The text a trigger answers with when its run succeeds. The last return takes whatever path was
// not matched above, so a new entry in kGatilhos needs its own branch here or it will report the
// numbering correction as done.
std::string SucessoDoGatilho(std::string_view caminho) {
  if (caminho == "/api/dfe/envio_xml_contabilidade")
    return "O envio de XMLs foi iniciado com sucesso!";
  if (caminho == "/api/dfe/autoriza_contingencia")
    return "Processo de autorização de contingência concluído";
  if (caminho == "/api/dfe/envia_relatorio_inconsistencia")
    return "Iniciado processo de analise e envio de email com inconsistencias";
  if (caminho == "/api/dfe/envia_relatorio_saltos_numeracao")
    return "Iniciado processo de analise e envio de email com saltos de numeração";
  return "Processo de correção de saltos de numeração concluído";
}

// The note of a key, in the instances its model may be in: the NFC-e's for
// model 65, else the NF-e's.
absl::StatusOr<std::pair<const Service*, std::optional<Nfe>>> NotaPorChave(
    const InstanciasDeNotas& inst, const Context& ctx, const dfeutil::ChaveInfo& info,
    std::string_view chave) {
  // The pair tells three outcomes apart: a null service means the instance for this model does not
  // exist here, a service without a note means the search found nothing, and both set means the
  // note was found. Errors of the search itself come back as the status. Any model other than 65
  // goes to the NF-e instance.
  const Service* svc = info.Mod == "65" ? inst.nfce.get() : inst.nfe.get();
  if (svc == nullptr) return std::pair<const Service*, std::optional<Nfe>>{nullptr, std::nullopt};
  ::Filter f;
  filter::Builder(&f).Eq("chave", std::string(chave));
  f.set_limit(1);
  auto r = svc->dao().crud->List(ctx, f);
  if (!r.ok()) return r.status();
  if (r->empty()) return std::pair<const Service*, std::optional<Nfe>>{svc, std::nullopt};
  // The note is copied into the result, which therefore does not depend on the list that dies with
  // this function. The cast is unchecked: the service's dao has to list Nfe messages.
  return std::pair<const Service*, std::optional<Nfe>>{svc, static_cast<const Nfe&>(*r->front())};
}

absl::Status NaoEncontrada(std::string_view chave) {
  return grpcutil::ErrorNotFound(absl::StrFormat("NFe nao encontrada para a chave %s", chave));
}

// The public routes by key read the organisation their path names, whoever
// calls: nothing of the caller's own (nor of a third) is reached through
// them. A path that can name no organisation finds no note.
absl::StatusOr<Context> ContextoDoCaminho(const RegistroNuvem& r, const api::HttpRequest& req,
                                          const api::PathParams& params, std::string_view chave) {
  auto it = params.find("org");
  // A route without the "org" parameter goes through the same check as an empty id. A refused id
  // gets the same answer as a key with no note, so the reply does not tell the two cases apart.
  const std::string org = it == params.end() ? "" : it->second;
  if (!models::IdDeOrganizacaoValido(org)) return NaoEncontrada(chave);
  // The organisation's context is marked internal with the process's own token, because the public
  // route brings no user whose permissions could be checked. The callers must use this context,
  // not req.ctx, for the reads that follow.
  return models::SetInternalRequest(models::ContextoDaOrganizacaoDaRota(req.ctx, org),
                                    r.tokenInterno);
}

// GET /api/:org/nfe/xml?chave=…: the stored XML of the note of the key; an
// NF-e key not among the issued notes is looked for among the incoming ones.
void DownloadXml(const RegistroNuvem& r, api::ResponseWriter& w, api::HttpRequest& req,
                 const api::PathParams& params) {
  const InstanciasDeNotas& inst = r.instancias;
  const std::string chave = req.QueryValue("chave");
  // The key is parsed before any lookup: its model picks the instance, the file name's suffix and
  // whether the incoming notes are searched.
  auto info = dfeutil::GetChaveInfo(chave);
  if (!info.ok()) return app::Response(w, nullptr, info.status());
  auto ctx = ContextoDoCaminho(r, req, params, chave);
  if (!ctx.ok()) return app::Response(w, nullptr, ctx.status());
  const std::string tipo = info->Mod == "65" ? "nfce" : "nfe";
  auto achada = NotaPorChave(inst, *ctx, *info, chave);
  if (!achada.ok()) return app::Response(w, nullptr, achada.status());
  // Decides both the second search and which error a miss gives. With no NF-e instance but a
  // lookup of incoming notes, an NF-e key is still searched for and a miss is "not found"; with
  // neither, the answer is that the instance was not started. An NFC-e key never reaches the
  // incoming notes.
  const bool procuraEntrada = info->Mod != "65" && r.entradaPorChave;
  if (!achada->second && procuraEntrada) {
    auto entrada = r.entradaPorChave(*ctx, chave);
    if (!entrada.ok()) return app::Response(w, nullptr, entrada.status());
    achada->second = *std::move(entrada);
  }
  if (achada->first == nullptr && !procuraEntrada)
    return app::Response(w, nullptr, grpcutil::ErrorFailedPrecondition(kInstanciaNaoIniciada));
  if (!achada->second) return app::Response(w, nullptr, NaoEncontrada(chave));
  Nfe& nota = *achada->second;
  const bool cancelada = nota.situacao() == "CANCELADA";
  // A cancelled note yields its cancellation XML and nothing else: if that is empty the request
  // ends in the error below, instead of handing out the authorisation as though the note still
  // stood.
  std::string xml = cancelada ? nota.xml_cancelamento() : nota.xml_autorizacao();
  if (xml.empty() && !cancelada && nota.forma_emissao() == "cont") {
    // A contingency note the authority has not seen yet: its processed
    // form with an empty protocol, built now.
    if (!r.danfe.config)
      return app::Response(w, nullptr, grpcutil::ErrorFailedPrecondition(kSemConfiguracao));
    // The configuration is read in the context of the path's organisation, since the XML is built
    // for that company's note. The result is only served: this function does not store it in the
    // note.
    auto cfg = r.danfe.config(*ctx);
    if (!cfg.ok()) return app::Response(w, nullptr, cfg.status());
    auto proc = NfeProcSemProtocolo(*cfg, nota);
    if (!proc.ok()) return app::Response(w, nullptr, proc.status());
    xml = std::move(proc->Xml);
  }
  if (xml.empty()) {
    return app::Response(w, nullptr,
                         grpcutil::ErrorFailedPrecondition("NFe nao tem xml de autorizacao"));
  }
  // The download is named after the key and the kind, as in "<key>-nfce.xml" for model 65 and
  // "<key>-nfe.xml" for the rest.
  app::HttpServeFile(w, req, absl::StrFormat("%s-%s.xml", chave, tipo), "text/xml; charset=utf-8",
                     xml, absl::Now());
}

// GET /api/:org/nfe/danfe?chave=…: the DANFE in PDF of the note of the key.
void DanfeNfe(const RegistroNuvem& r, api::ResponseWriter& w, api::HttpRequest& req,
              const api::PathParams& params) {
  const std::string chave = req.QueryValue("chave");
  auto info = dfeutil::GetChaveInfo(chave);
  if (!info.ok()) return app::Response(w, nullptr, info.status());
  auto ctx = ContextoDoCaminho(r, req, params, chave);
  if (!ctx.ok()) return app::Response(w, nullptr, ctx.status());
  const std::string tipo = info->Mod == "65" ? "nfce" : "nfe";
  // Only the issued notes' instances are used here. Unlike DownloadXml, there is no second search
  // among the incoming notes, so a missing instance is an error at once.
  const Service* svc = info->Mod == "65" ? r.instancias.nfce.get() : r.instancias.nfe.get();
  if (svc == nullptr)
    return app::Response(w, nullptr, grpcutil::ErrorFailedPrecondition(kInstanciaNaoIniciada));
  auto pdf = DanfePdfDaChave(*ctx, *svc, r.danfe, r.geraPdf, chave);
  if (!pdf.ok()) return app::Response(w, nullptr, pdf.status());
  app::HttpServeFile(w, req, absl::StrFormat("%s-danfe-%s.pdf", chave, tipo), "application/pdf",
                     *pdf, absl::Now());
}

// The incoming-note service's print, XML link, customer send and reports,
// over the incoming notes read as notes: what the issued notes' operations
// do, for the notes suppliers issued to the company.
absl::Status RegistraNaEntrada(api::MethodTable& table, const RegistroNuvem& r) {
  // The method paths are built from the generated service name of the incoming-note server, so
  // they follow the proto definition. The caller must have checked that r.entrada is set, as it is
  // dereferenced here. Each handler holds its own copies of what it uses, and the first
  // registration that fails ends the sequence with its status.
  const std::string svc = r.entrada->server().generic().service();
  auto st = table.Handle<::nfe::DanfeRequest, ::nfe::DanfeResponse>(
      absl::StrCat("/", svc, "/Danfe"),
      [e = r.entrada, d = r.danfe](Context& ctx, const ::nfe::DanfeRequest& req) {
        return Danfe(ctx, *e, d, req);
      });
  if (!st.ok()) return st;
  // Takes r.link as given: the default print that GetApp's registration fills in for the
  // instance's link handlers is not applied to this one.
  st = table.Handle<::nfe::GetDownloadLinkXmlRequest, ::nfe::GetDownloadLinkXmlResponse>(
      absl::StrCat("/", svc, "/GetDownloadLinkXml"),
      [e = r.entrada, d = r.link](Context& ctx, const ::nfe::GetDownloadLinkXmlRequest& req) {
        return GetDownloadLinkXml(ctx, *e, d, req);
      });
  if (!st.ok()) return st;
  st = table.Handle<::nfe::NfeEnviaXmlRequest, ::nfe::NfeEnviaXmlResponse>(
      absl::StrCat("/", svc, "/NfeEnviaXml"),
      [e = r.entrada, d = r.envio](Context& ctx, const ::nfe::NfeEnviaXmlRequest& req) {
        return NfeEnviaXml(ctx, *e, d, req);
      });
  if (!st.ok()) return st;
  return table.Handle<::nfe::ReportRequest, ::nfe::ReportResponse>(
      absl::StrCat("/", svc, "/Report"),
      [rel = r.relatorios](
          Context& ctx, const ::nfe::ReportRequest& req) -> absl::StatusOr<::nfe::ReportResponse> {
        // Checked on each call and not at registration, so the method exists even without a report
        // service and answers with a clear precondition error.
        if (!rel)
          return grpcutil::ErrorFailedPrecondition("serviço de relatórios das notas não iniciado");
        return rel->Report(ctx, req, /*entrada=*/true);
      });
}

// Keeps the bundle for as long as the app needs it and builds the App from it. The hooks and
// handlers capture copies of the members they use and never this object, so they do not depend on
// its lifetime. The instancia member must be set, since GetApp dereferences it without a check;
// entrada, importacao and several callbacks may be empty.
class ServicesNuvem : public app::Services {
 public:
  explicit ServicesNuvem(RegistroNuvem r) : r_(std::move(r)) {}

  app::App GetApp() override {
    app::App a;
    a.Name = "NFe";
    a.CustomData["permissions"] = PermissoesDaInstancia(r_.instancia->tipo());
    // Runs when the framework builds its method table. Every step returns the first error it
    // meets, so a failed registration leaves the later methods out and the caller gets the status.
    // The generated service itself is registered last, by the return at the end.
    a.Grpc.Server = [r = r_](api::MethodTable& table, api::Mux& mux) -> absl::Status {
      const std::string svc = r.instancia->server().generic().service();
      // Without an importer the method is not registered at all, unlike Report below, which is
      // always registered and fails on the call when its service is absent.
      if (r.importacao) {
        auto st = table.Handle<::nfe::NfeImportaXmlRequest, ::nfe::NfeImportaXmlResponse>(
            absl::StrCat("/", svc, "/NfeImportaXml"),
            [imp = r.importacao](Context& ctx, const ::nfe::NfeImportaXmlRequest& req) {
              return imp->NfeImportaXml(ctx, req);
            });
        if (!st.ok()) return st;
      }
      auto st = table.Handle<::nfe::ReportRequest, ::nfe::ReportResponse>(
          absl::StrCat("/", svc, "/Report"),
          [rel = r.relatorios](Context& ctx, const ::nfe::ReportRequest& req)
              -> absl::StatusOr<::nfe::ReportResponse> {
            if (!rel)
              return grpcutil::ErrorFailedPrecondition(
                  "serviço de relatórios das notas não iniciado");
            return rel->Report(ctx, req);
          });
      if (!st.ok()) return st;
      {
        // The link page's DANFE through the cloud's print, unless given.
        DependenciasDoLink link = r.link;
        // Filled in on a local copy because the captured bundle is const inside this lambda. Both
        // link handlers below take this copy, so they share the same print; a print already given
        // in r.link is kept.
        if (!link.danfe) link.danfe = DanfeDoLink(r.instancia, r.danfe, r.geraPdf);
        auto st = table.Handle<::nfe::AbreLinkDownloadRequest, ::nfe::AbreLinkDownloadResponse>(
            absl::StrCat("/", svc, "/AbreLinkDownload"),
            [inst = r.instancia, d = link](Context& ctx,
                                           const ::nfe::AbreLinkDownloadRequest& req) {
              return AbreLinkDownload(ctx, *inst, d, req);
            });
        if (!st.ok()) return st;
        st = table.Handle<::nfe::GetDownloadLinkXmlRequest, ::nfe::GetDownloadLinkXmlResponse>(
            absl::StrCat("/", svc, "/GetDownloadLinkXml"),
            [inst = r.instancia, d = link](Context& ctx,
                                           const ::nfe::GetDownloadLinkXmlRequest& req) {
              return GetDownloadLinkXml(ctx, *inst, d, req);
            });
        if (!st.ok()) return st;
        // Sending by e-mail works from r.envio, a separate set of dependencies: the print filled
        // in above does not reach it.
        st = table.Handle<::nfe::NfeEnviaXmlRequest, ::nfe::NfeEnviaXmlResponse>(
            absl::StrCat("/", svc, "/NfeEnviaXml"),
            [inst = r.instancia, d = r.envio](Context& ctx, const ::nfe::NfeEnviaXmlRequest& req) {
              return NfeEnviaXml(ctx, *inst, d, req);
            });
        if (!st.ok()) return st;
        st = table.Handle<::nfe::EnviaXmlsPeriodoRequest, ::nfe::EnviaXmlsPeriodoResponse>(
            absl::StrCat("/", svc, "/EnviaXmlsPeriodo"),
            [d = r.periodo](Context& ctx, const ::nfe::EnviaXmlsPeriodoRequest& req) {
              return EnviaXmlsPeriodo(ctx, d, req);
            });
        if (!st.ok()) return st;
      }
      // The print: layout and data, or the report generator's file.
      st = table.Handle<::nfe::DanfeRequest, ::nfe::DanfeResponse>(
          absl::StrCat("/", svc, "/Danfe"),
          [inst = r.instancia, d = r.danfe](Context& ctx, const ::nfe::DanfeRequest& req) {
            return Danfe(ctx, *inst, d, req);
          });
      if (!st.ok()) return st;
      // Adds the incoming notes' methods under their own service name, in the same table. Skipped
      // when the bundle brings no incoming-note service.
      if (r.entrada) {
        if (auto st = RegistraNaEntrada(table, r); !st.ok()) return st;
      }
      if (r.registraEmissao) {
        if (auto st = r.registraEmissao(table); !st.ok()) return st;
      }
      return r.instancia->Register(table, mux);
    };
    // Filters, models, approval types and reports are registered in that order once the app has
    // started. The first three are optional and are skipped when their callback is empty; the
    // approval callback is also skipped when this type of note has no approval to offer. The
    // reports are added in every case.
    a.AfterStart = [f = r_.registraFiltros, modelos = r_.registraModelos,
                    liberacoes = r_.registraLiberacoes, layouts = r_.layouts,
                    impressao = r_.impressao,
                    tipo = r_.instancia->tipo()](const std::vector<app::App>&) {
      if (f) f();
      if (modelos) modelos();
      if (auto tipos = TiposDeLiberacao(tipo); liberacoes && !tipos.empty())
        liberacoes(std::move(tipos));
      AddReports(layouts.get(), impressao);
    };
    // The bus is captured only for the NF-e type and is null for the others, so when NF-e and
    // NFC-e run side by side the product changes are not subscribed to twice. The one subscription
    // receives the whole set of instances.
    a.BeforeStart = [migracao = r_.migracaoColunas, registra = r_.registraMigracao,
                     bus = r_.instancia->tipo() == ::nfe::TIPO_NFE ? r_.barramento : nullptr,
                     inst = r_.instancias] {
      if (bus) {
        // A failed subscription is logged and the start goes on: the notes can still be issued,
        // though product changes will not arrive through this bus.
        if (auto st = SubscribeEvents(*bus, inst); !st.ok())
          log::Error("falha ao assinar as alterações de produto", {log::Err(st)});
      }
      // Needs both the migration and the function that registers it; with either one missing
      // nothing is registered.
      if (migracao && registra) registra(MigracaoColunasAgregacao(), migracao);
      // These patterns are regular expressions over the request path, not route templates, which
      // is why "/api/:org/nfe/xml" appears here as any prefix followed by "/nfe/xml". A new public
      // route needs its pattern in this list besides its entry in a.Routers.
      for (const char* p :
           {R"(\/.+\/nfe/danfe)", R"(\/.+\/nfe/xml)", R"(\/public\/(nfe|nfce)\/link\/[^/]+)"})
        router::AddPublicRouter("GET", p);
      // Marks all seven trigger paths as admin routes, including the incoming notes' two, which
      // have no handler among the routes added below.
      for (std::string_view p : kTabelaDeGatilhos) router::AddAdminRouter("POST", p);
    };
    a.Routers.push_back(
        {.Method = "GET",
         .Path = "/api/:org/nfe/danfe",
         .Handler = [r = r_](api::ResponseWriter& w, api::HttpRequest& req,
                             const api::PathParams& p) { DanfeNfe(r, w, req, p); }});
    a.Routers.push_back(
        {.Method = "GET",
         .Path = "/api/:org/nfe/xml",
         .Handler = [r = r_](api::ResponseWriter& w, api::HttpRequest& req,
                             const api::PathParams& p) { DownloadXml(r, w, req, p); }});
    for (const char* caminho : kGatilhos) {
      TrabalhoDeTodas trabalho;
      // The work is looked up once, while the App is being built, and copied into the handler. A
      // path without work still gets its route, which answers that the process is not available on
      // this server.
      if (auto it = r_.trabalhos.find(caminho); it != r_.trabalhos.end()) trabalho = it->second;
      a.Routers.push_back(
          {.Method = "POST",
           .Path = caminho,
           .Handler = [trabalho, caminho = std::string(caminho), token = r_.tokenAdmin,
                       interno = r_.tokenInterno](api::ResponseWriter& w, api::HttpRequest& req,
                                                  const api::PathParams&) {
             // These runs walk every organisation: only the process itself
             // or the holder of the admin token may start them.
             const bool admin =
                 !token.empty() && crypt::ConstantTimeEquals(req.Header("Token"), token);
             // The refusal is written by hand, with its status, type and body, and returns before
             // the work is touched.
             if (!admin && !models::IsInternalRequest(req.ctx, interno)) {
               w.SetHeader("Content-Type", "application/json");
               w.WriteHeader(403);
               w.Write(nlohmann::json{{"code", 7}, {"message", kAcessoRestrito}}.dump());
               return;
             }
             const absl::Status st =
                 trabalho
                     ? trabalho(req.ctx)
                     : grpcutil::ErrorFailedPrecondition("Processo não disponível neste servidor");
             // The success text is sent only with an OK status; otherwise the body is null and the
             // status carries the error.
             app::Response(w, st.ok() ? nlohmann::json(SucessoDoGatilho(caminho)) : nullptr, st);
           }});
    }
    return a;
  }

 private:
  RegistroNuvem r_;
};

}  // namespace

// The issued notes' five triggers and the incoming notes' two.
const std::vector<std::string_view> kTabelaDeGatilhos = {
    "/api/dfe/envio_xml_contabilidade",          "/api/dfe/nfe_entrada_auto_importacao",
    "/api/dfe/nfe_entrada_importa_manifestadas", "/api/dfe/autoriza_contingencia",
    "/api/dfe/envia_relatorio_inconsistencia",   "/api/dfe/envia_relatorio_saltos_numeracao",
    "/api/dfe/corrige_saltos_numeracao",
};

// Builds the permission list for one type of instance. Incoming notes return early with their
// fixed table, and any type that is neither incoming nor NFC-e is treated as NF-e. For NFC-e, the
// row "dfe.{c}.cria", "Criar {n}", "{s}/Create" becomes "dfe.nfce.cria", "Criar Nfce",
// "NfceService/Create".
std::vector<::user_group::Permission> PermissoesDaInstancia(::nfe::Tipo tipo) {
  std::vector<::user_group::Permission> out;
  if (tipo == ::nfe::TIPO_NFE_ENTRADA) {
    for (const auto& p : kPermissoesDeEntrada)
      out.push_back(Uma(p.code, p.name, p.description, "Dfe/NfeEntrada", p.resource));
    return out;
  }
  const bool nfce = tipo == ::nfe::TIPO_NFCE;
  const std::string tipoCodigo = nfce ? "nfce" : "nfe";
  const std::string modelo = nfce ? "NFC-e" : "NF-e";
  const std::string servico = nfce ? "NfceService" : "NfeService";
  const std::string curto = nfce ? "Nfce" : "Nfe";
  const std::string imprime = nfce ? "Imprimir" : "Imprime";
  const std::string grupo = nfce ? "Dfe/Nfce" : "Dfe/Nfe";
  // Replaces all the placeholders in one pass, so replaced text is not scanned again, and a string
  // without placeholders comes back unchanged. It captures the names above by reference and must
  // not outlive this call.
  auto f = [&](const char* molde) {
    return absl::StrReplaceAll(
        molde,
        {{"{c}", tipoCodigo}, {"{m}", modelo}, {"{s}", servico}, {"{n}", curto}, {"{i}", imprime}});
  };
  for (const auto& p : kPermissoesDeSaida)
    out.push_back(Uma(f(p.code), f(p.name), f(p.description), grupo, f(p.resource)));
  // The dashboard is not tied to one model of note, so its permission goes only in the NF-e list;
  // otherwise an installation with both instances would list it twice.
  if (!nfce) {
    out.push_back(Uma("dfe.dashboard.consulta", "Dashboard", "Dashboard de documentos fiscais",
                      "Dfe/Dashboard", "/dfedashboard.DfeDashboardService/GetSummary"));
  }
  out.push_back(Uma(absl::StrCat("dfe.", tipoCodigo, ".ai.explain_rejection"),
                    "Explicar Rejeicao com IA",
                    "Traduz mensagem de rejeicao da SEFAZ em linguagem humana com sugestao de acao",
                    grupo, absl::StrCat("/nfe.", servico, "/ExplainRejection")));
  // Present only for types that have a maximum-value approval. The resource is empty because this
  // permission opens no method: TiposDeLiberacao names the same code as the one an approver must
  // hold, so both have to keep taking it from l->permissao.
  if (const LiberacaoValorMaximo* l = LiberacaoDoValorMaximo(tipo)) {
    out.push_back(Uma(std::string(l->permissao), "Liberar nota acima do valor máximo",
                      absl::StrCat("Libera a emissão da ", l->modelo,
                                   " com valor total acima do valor máximo por nota da empresa"),
                      std::string(l->grupo), ""));
  }
  return out;
}

// The approval types offered for a type of note: one when it has a maximum-value rule, else an
// empty list, which makes AfterStart skip the registration.
std::vector<approval::Type> TiposDeLiberacao(::nfe::Tipo tipo) {
  const LiberacaoValorMaximo* l = LiberacaoDoValorMaximo(tipo);
  if (l == nullptr) return {};
  approval::Type t;
  t.Code = std::string(l->tipo);
  t.Name = absl::StrCat(l->modelo, " acima do valor máximo");
  t.PermissionCode = std::string(l->permissao);
  return {std::move(t)};
}

// Takes the bundle by value and moves it in, so the caller can keep its own copy for GetJobs.
std::unique_ptr<app::Services> NewServicesNuvem(RegistroNuvem r) {
  return std::make_unique<ServicesNuvem>(std::move(r));
}

// Lists the scheduled jobs that the instances present can offer: with only the NF-e instance that
// is the one that sends XMLs to the accountants, with only the NFC-e instance the other three,
// with neither an empty list. The numbering correction has a trigger route but no job here.
std::vector<app::Job> GetJobs(const RegistroNuvem& r) {
  struct Linha {
    bool nfce;  // offered with the NFC-e instance, else with the NF-e's
    const char* nome;
    const char* descricao;
    // Must match the key in r.trabalhos exactly: a mismatch raises no error here and shows up only
    // when the job runs.
    const char* gatilho;
  };
  static constexpr Linha kJobs[] = {
      {false, "dfe_envio_xml_contabilidade", "Envia XMLs para contabilidade de todas as empresas",
       "/api/dfe/envio_xml_contabilidade"},
      {true, "dfe_autoriza_contingencia", "Autoriza NFCes em contingência pendentes",
       "/api/dfe/autoriza_contingencia"},
      {true, "dfe_envia_relatorio_inconsistencia",
       "Notifica revendas sobre inconsistências em NFCe",
       "/api/dfe/envia_relatorio_inconsistencia"},
      {true, "dfe_envia_relatorio_saltos_numeracao", "Notifica revendas sobre saltos de numeração",
       "/api/dfe/envia_relatorio_saltos_numeracao"},
  };
  std::vector<app::Job> out;
  for (const Linha& l : kJobs) {
    if ((l.nfce ? r.instancias.nfce : r.instancias.nfe) == nullptr) continue;
    TrabalhoDeTodas trabalho;
    if (auto it = r.trabalhos.find(l.gatilho); it != r.trabalhos.end()) trabalho = it->second;
    app::Job j;
    j.Name = l.nome;
    j.Description = l.descricao;
    // The context the scheduler passes in is ignored. The run starts from a fresh background
    // context, marked internal with the process's token and then widened to all organisations,
    // since no user request stands behind it. A job without work is still listed and fails only
    // when executed.
    j.Execute = [trabalho, token = r.tokenInterno](const Context&) -> absl::Status {
      if (!trabalho)
        return grpcutil::ErrorFailedPrecondition("Processo não disponível neste servidor");
      return trabalho(models::TodasAsOrganizacoes(models::SetInternalRequest(Background(), token)));
    };
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace dv::nfe
