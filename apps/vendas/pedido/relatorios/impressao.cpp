/*
 * Builds the JSON from which sales documents are printed and registers the Print operation that
 * returns it. Imprime drives the work: it lists the requested documents, applies the closed-sale
 * lock, resolves organisation, logo and schedule once for the batch, then enriches a copy of each
 * document and turns it into one record. Pictures, the professional's address and the logo are
 * best effort and merely go missing from the payload, while a failed schedule lookup,
 * serialisation or public link ends the whole print. LogosDaImpressao keeps downloaded logos in a
 * map guarded by a mutex.
 */
#include "apps/vendas/pedido/relatorios/impressao.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <set>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "apps/vendas/pedido/relatorios/otica_impressos.h"
#include "base/log.h"
#include "file/files.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "number/number.h"
#include "obj/obj.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

using Json = nlohmann::ordered_json;

// The few organisation fields a print shows, in this order; empty ones left out.
Json OrgDaImpressao(const ::org::Org& org) {
  Json j = Json::object();
  // Pointers avoid copying large values such as the base64 logo; they stay valid because org
  // outlives this function.
  const std::pair<const char*, const std::string*> campos[] = {
      {"name", &org.name()},
      {"name2", &org.name2()},
      {"cpfCnpj", &org.cpfcnpj()},
      {"endEndereco", &org.endendereco()},
      {"endNumero", &org.endnumero()},
      {"endBairro", &org.endbairro()},
      {"endCidade", &org.endcidade()},
      {"endCep", &org.endcep()},
      {"endUf", &org.enduf()},
      {"telefone", &org.telefone()},
      {"email", &org.email()},
      {"logoLink", &org.logolink()},
      {"ramoAtividade", &org.ramo_atividade()},
      {"logoBase64", &org.logobase64()},
  };
  for (const auto& [chave, valor] : campos)
    if (!valor->empty()) j[chave] = *valor;
  return j;
}

// Goes through protobuf's own JSON form and parses it back, so that Imprime can add print-only
// keys next to the schema fields.
absl::StatusOr<Json> JsonDoPedido(const ::pedido::Pedido& doc) {
  std::string texto;
  // Input-only fields (the webhooks' keys) never leave in a print.
  std::unique_ptr<google::protobuf::Message> limpo;
  // limpo is declared outside the call because it can own the message being converted, which has
  // to live until the conversion ends.
  auto st =
      google::protobuf::util::MessageToJsonString(*obj::WithoutInputOnly(&doc, &limpo), &texto);
  if (!st.ok()) return absl::InternalError(std::string(st.message()));
  // With exceptions turned off, a parse failure comes back as a discarded value, hence the test
  // that follows.
  Json j = Json::parse(texto, nullptr, false);
  if (j.is_discarded()) return absl::InternalError("JSON do pedido ilegível");
  return j;
}

// Leaves the key absent instead of writing an empty string, so a value already under that key in
// the schema form is not blanked either.
void SeNaoVazio(Json& j, const char* chave, const std::string& valor) {
  if (!valor.empty()) j[chave] = valor;
}

// A file without a creation time counts as older than any dated one, which puts it last among the
// pictures.
absl::Time Criado(const ::filemanager::File& f) {
  return f.has_created_at() ? types::Instante(f.created_at()) : absl::InfinitePast();
}

// The newest picture first (the later of equal times), then the other files.
std::vector<::filemanager::File> FilesForPrint(const std::vector<::filemanager::File>& files) {
  const ::filemanager::File* ultima = nullptr;
  // The >= lets a later entry replace an earlier one of the same time; if no picture has a time,
  // the last one listed wins.
  for (const auto& f : files)
    if (IsReportImageFile(f) && (ultima == nullptr || Criado(f) >= Criado(*ultima))) ultima = &f;
  if (ultima == nullptr) return files;
  std::vector<::filemanager::File> out{*ultima};
  for (const auto& f : files)
    if (!IsReportImageFile(f)) out.push_back(f);
  return out;
}

// Up to 12 pictures, newest first, then the other files.
std::vector<::filemanager::File> ImagensParaImpressao(
    const std::vector<::filemanager::File>& files) {
  std::vector<::filemanager::File> fotos, outros;
  for (const auto& f : files) (IsReportImageFile(f) ? fotos : outros).push_back(f);
  // The stable sort keeps pictures of equal time in their listed order.
  std::stable_sort(fotos.begin(), fotos.end(),
                   [](const auto& a, const auto& b) { return Criado(a) > Criado(b); });
  // The cut comes after the sort, so the oldest pictures are dropped, and before the other files
  // are appended, so those do not count: 15 pictures and 2 other files give 14 entries.
  if (fotos.size() > 12) fotos.resize(12);
  fotos.insert(fotos.end(), outros.begin(), outros.end());
  return fotos;
}

// Chooses the files to print and embeds the pictures as data URIs in the document copy. It must
// run before the document is serialised, since the JSON takes the files from doc.
void FillFotoBase64(Service& s, const Context& ctx, ::pedido::Pedido& doc, bool incluirImagens) {
  // Without an available file manager the document keeps its file list exactly as it came, with
  // neither selection nor reordering.
  if (!s.fileManagerClient || !s.fileManagerClient->Disponivel()) return;
  std::vector<::filemanager::File> files(doc.files().begin(), doc.files().end());
  files = incluirImagens ? ImagensParaImpressao(files) : FilesForPrint(files);
  for (auto& f : files) {
    // Content already embedded is kept as it is, which also saves a download.
    if (!IsReportImageFile(f) || !f.base64_content().empty()) continue;
    auto r = s.fileManagerClient->DownloadFile(ctx, f.id());
    // One picture that cannot be fetched does not stop the print; its entry stays in the list
    // without content.
    if (!r.ok() || r->data().empty()) continue;
    f.set_base64_content(
        absl::StrCat("data:", r->content_type().empty() ? "image/jpeg" : r->content_type(),
                     ";base64,", file::EncodeBase64(r->data())));
  }
  // files is a separate copy, so the document's list can be cleared and refilled in the chosen
  // order.
  doc.mutable_files()->Clear();
  for (auto& f : files) *doc.add_files() = std::move(f);
}

// Returns the first address on the professional's record. A missing id, client, person or address
// all give an empty text, which SeNaoVazio then leaves out of the record.
std::string EnderecoDoProfissional(Service& s, const Context& ctx, const ::pedido::Pedido& doc) {
  const std::string& id = doc.partnership().professional_id();
  if (id.empty() || !s.personClient) return "";
  ::person::GetRequest req;
  req.set_id(id);
  auto r = s.personClient->Get(ctx, req);
  if (!r.ok() || r->person().address().empty()) return "";
  return r->person().address(0).address();
}

// Collects the event ids of the whole batch for a single lookup and returns the schedule texts by
// event id. No events means no call; an agenda that is present but fails is an error, unlike one
// that is not configured.
absl::StatusOr<std::map<std::string, std::string>> AgendamentosDosPedidos(
    const OpcoesDaImpressao& o, const Context& ctx, const std::vector<::pedido::Pedido>& docs) {
  std::vector<std::string> ids;
  for (const auto& d : docs)
    if (!d.agenda_event_id().empty()) ids.push_back(d.agenda_event_id());
  if (ids.empty()) return std::map<std::string, std::string>();
  if (!o.agenda) {
    // Events come with documents synced from the cloud; the print goes on
    // without the time rather than refusing at the counter.
    log::Warn("agenda indisponível: pedidos impressos sem o horário marcado",
              {{"eventos", absl::StrJoin(ids, ",")}});
    return std::map<std::string, std::string>();
  }
  auto r = o.agenda(ctx, ids);
  if (!r.ok())
    return absl::InternalError("falha ao buscar o horário marcado na agenda: " +
                               grpcutil::ErrorMessage(r.status()));
  return r;
}

}  // namespace

// Starts from the usual file download options and replaces the two time-outs alone, so any other
// setting made there still applies to logos.
requests::ClientOptions LogosDaImpressao::OpcoesPadrao() {
  requests::ClientOptions o = file::DownloadClientOptions();
  o.timeout = absl::Seconds(3);
  o.connect_timeout = absl::Seconds(3);
  return o;
}

LogosDaImpressao::LogosDaImpressao(std::function<bool()> online, requests::ClientOptions opcoes)
    : online_(std::move(online)), client_(std::move(opcoes)) {}

// Looks in the map first, so a logo already fetched still prints while offline. The mutex is
// released during the download so that a slow address does not hold up prints whose logo is
// stored.
absl::StatusOr<std::string> LogosDaImpressao::Base64(const Context&, const std::string& url) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (auto it = guardados_.find(url); it != guardados_.end()) return it->second;
  }
  if (online_ && !online_()) return absl::UnavailableError("sem conexão para baixar o logo");
  auto b = file::FileUrlToBase64(url, client_);
  // A failure is not stored, so the next print tries the address again.
  if (!b.ok()) return b.status();
  std::lock_guard<std::mutex> l(mu_);
  // Two prints may have downloaded the same address at once; emplace keeps the first copy and both
  // return it.
  return guardados_.emplace(url, *b).first->second;
}

// The three endings exclude one another, so the order of the tests does not matter. A name ending
// in ComComposicaoMedidas turns on composition, measures and values even when the request asked
// for none; with no known ending the request decides the first two and values are shown.
ConteudoDoLayout ConteudoDoLayoutDe(std::string_view modelo, bool composicao, bool medidas) {
  if (modelo.ends_with("ComComposicaoSemValores")) return {true, false, false};
  if (modelo.ends_with("ComComposicaoMedidas")) return {true, true, true};
  if (modelo.ends_with("ComComposicao")) return {true, false, true};
  return {composicao, medidas, true};
}

// The match is exact and case-sensitive. Imprime tests the same literal when it requires lab
// sheets, so the two have to change together.
bool LayoutIsentoDaTrava(std::string_view modelo) { return modelo == "OticaOsLaboratorio"; }

// Does nothing unless the configuration turns the lock on. One document in another situation
// refuses the whole batch, so nothing is printed in part.
absl::Status ValidaImpressaoVendaFechada(const ::config::Config& cfg,
                                         const std::vector<::pedido::Pedido>& docs) {
  if (!cfg.has_vendas() || !cfg.vendas().bloquear_impressao_venda_aberta()) return absl::OkStatus();
  for (const auto& d : docs)
    if (d.situacao() != "FECHADO") return absl::FailedPreconditionError(kImpressaoBloqueada);
  return absl::OkStatus();
}

// Adds each service to one money total by category and, independently of that, its quantity to the
// hours when its unit is an hour unit. A travel service of 2 HR at a total of 100 adds 100 to
// deslocamento and 2 to horas.
TotaisServico TotaisServicoPorCategoria(const ::pedido::Pedido& doc) {
  static const std::set<std::string> kHoras = {"H", "HR", "HRS", "HORA", "HORAS"};
  TotaisServico t;
  for (const auto& sv : doc.servicos()) {
    switch (sv.categoria()) {
      case ::pedido::SERVICO_CATEGORIA_DESLOCAMENTO:
        t.deslocamento += sv.total();
        break;
      case ::pedido::SERVICO_CATEGORIA_TERCEIROS:
        t.terceiros += sv.total();
        break;
      case ::pedido::SERVICO_CATEGORIA_OUTROS:
        t.outros += sv.total();
        break;
      // Labour is the fallback, so a service with no category or an unlisted one still enters a
      // total.
      default:
        t.maoDeObra += sv.total();
    }
    if (kHoras.count(sv.un())) t.horas += sv.quantidade();
  }
  // R2 is applied to the finished sums, not to each service, so per-line differences do not pile
  // up.
  for (double* v : {&t.maoDeObra, &t.deslocamento, &t.terceiros, &t.outros, &t.horas})
    *v = number::R2(*v);
  return t;
}

// The end is shown when it is later on the same day in zona: 10:00 to 11:30 ends in "10:00 às
// 11:30", while 23:00 to 01:00 shows just the start, as a bare end time would mislead.
std::string TextoDoHorario(absl::Time inicio, absl::Time fim, absl::TimeZone zona) {
  std::string t = absl::FormatTime("%d/%m/%Y, %H:%M", inicio, zona);
  if (fim > inicio &&
      absl::FormatTime("%Y%m%d", fim, zona) == absl::FormatTime("%Y%m%d", inicio, zona))
    absl::StrAppend(&t, " às ", absl::FormatTime("%H:%M", fim, zona));
  return t;
}

bool IsReportImageFile(const ::filemanager::File& f) {
  if (absl::StartsWith(f.content_type(), "image/") || absl::StartsWith(f.file_type(), "image/"))
    return true;
  // The extension is the fallback for files without an image type; lowering the name lets FOTO.JPG
  // match .jpg.
  const std::string nome = str::ToLower(f.file_name());
  for (const char* ext : {".jpg", ".jpeg", ".jpe", ".jfif", ".png", ".gif", ".webp", ".bmp"})
    if (absl::EndsWith(nome, ext)) return true;
  return false;
}

// Preconditions and batch-wide data come first, then one record per document, then the payload. An
// error inside the loop discards the records already built, so the caller gets the complete batch
// or a status.
absl::StatusOr<::pedido::PrintPedidoResponse> Imprime(Service& s, const OpcoesDaImpressao& o,
                                                      const Context& ctx,
                                                      const ::pedido::PrintPedidoRequest& req,
                                                      bool comLinkPublico) {
  if (req.ids().empty()) return absl::InvalidArgumentError(kNenhumPedidoInformado);
  ::pedido::ListPedidoRequest lista;
  *lista.mutable_ids() = req.ids();
  auto listados = s.PedidoServer->List(ctx, lista);
  if (!listados.ok())
    return absl::InternalError("Erro ao buscar pedidos: " +
                               grpcutil::ErrorMessage(listados.status()));
  const auto& encontrados = static_cast<const ::pedido::ListPedidoResponse&>(**listados);
  std::vector<::pedido::Pedido> docs(encontrados.pedidolist().begin(),
                                     encontrados.pedidolist().end());
  if (docs.empty()) return absl::InvalidArgumentError(kNenhumPedidoEncontrado);

  // Stays empty when there is no reader or the read fails; later uses have to test it before
  // reading a setting.
  std::optional<::config::Config> cfg;
  if (s.configuracao) {
    auto lida = s.configuracao(ctx);
    if (lida.ok()) cfg = std::move(*lida);
  }
  if (cfg && !LayoutIsentoDaTrava(req.modelo())) {
    if (auto st = ValidaImpressaoVendaFechada(*cfg, docs); !st.ok()) return st;
  }
  const ConteudoDoLayout conteudo =
      ConteudoDoLayoutDe(req.modelo(), req.mostra_composicao(), req.mostra_medidas());
  const std::string infoAdicional = cfg ? cfg->vendas().impressao_info_adicional() : "";

  ::org::Org org = models::GetOrgFromContext(ctx);
  const bool temOrg = !org.id().empty();
  if (temOrg) {
    if (org.ramo_atividade().empty() && cfg) org.set_ramo_atividade(cfg->ramo_atividade());
    // The configured logo is a fallback for an organisation without one, and a failed download
    // just prints without it.
    if (org.logobase64().empty() && cfg && !cfg->logomarca().url().empty() && o.logo) {
      auto logo = o.logo(ctx, cfg->logomarca().url());
      if (logo.ok()) org.set_logobase64(*logo);
    }
    // Cropping comes after the fallback above so that a downloaded logo is cropped too.
    if (req.modelo() == "PedidoBobina") org.set_logobase64(LogoImpressaoBobina(org.logobase64()));
  }

  auto agendamentos = AgendamentosDosPedidos(o, ctx, docs);
  if (!agendamentos.ok()) return agendamentos.status();
  const std::string emitenteNome = temOrg ? NomeEmitenteImpressaoBobina(org) : "";
  const std::string emitente = temOrg ? EmitenteImpressaoBobina(org) : "";
  // One instant serves the whole batch, so warranties and lab sheets are judged against the same
  // time.
  const absl::Time agora = absl::Now();

  Json registros = Json::array();
  Json folhas = Json::array();
  for (const auto& original : docs) {
    ::pedido::Pedido doc = original;
    // This step and the next change doc itself, so both must precede JsonDoPedido for their
    // results to reach the record.
    AnexaGarantiaItensImpressao(&doc, agora);
    FillFotoBase64(s, ctx, doc, req.incluir_imagens());
    auto registro = JsonDoPedido(doc);
    if (!registro.ok())
      return absl::InternalError("Erro ao serializar dados do relatório: " +
                                 std::string(registro.status().message()));
    Json& r = *registro;
    if (doc.has_pessoa()) {
      const auto& p = doc.pessoa();
      SeNaoVazio(r, "pessoaNome", p.nome());
      SeNaoVazio(r, "pessoaFantasia", p.nome2());
      SeNaoVazio(r, "pessoaCpfCnpj", p.cpfcnpj());
      SeNaoVazio(r, "pessoaRgIe", p.ie());
      SeNaoVazio(r, "pessoaEndereco", p.endendereco());
      SeNaoVazio(r, "pessoaNumero", p.endnumero());
      SeNaoVazio(r, "pessoaBairro", p.endbairro());
      SeNaoVazio(r, "pessoaCidade", p.endcidade());
      SeNaoVazio(r, "pessoaEstado", p.enduf());
      SeNaoVazio(r, "pessoaCep", p.endcep());
      SeNaoVazio(r, "pessoaTelefone", p.telefone());
      SeNaoVazio(r, "pessoaEmail", p.email());
    }
    if (doc.has_vendedor()) {
      SeNaoVazio(r, "vendedorId", doc.vendedor().id());
      SeNaoVazio(r, "vendedorNome", doc.vendedor().nome());
    }
    if (doc.tipo() == "TIPO_AUTHORIZATION")
      SeNaoVazio(r, "profissionalEndereco", EnderecoDoProfissional(s, ctx, doc));
    // The map is keyed by event id; a document whose event has no entry prints without a schedule.
    if (auto it = agendamentos->find(doc.agenda_event_id());
        !doc.agenda_event_id().empty() && it != agendamentos->end())
      SeNaoVazio(r, "agendamento", it->second);
    r["situacaoStr"] = doc.situacao();
    r["garantiaResumo"] = GarantiaResumoImpressao(&doc, agora);
    r["temParecer"] = ParecerTemConteudo(doc.os().parecertecnico());
    if (auto otica = OticaImpressaoDoPedido(doc.has_otica() ? &doc.otica() : nullptr))
      r["oticaImpressao"] = Json{{"titulo", otica->titulo}, {"texto", otica->texto}};
    const std::string numero = PrintNumber(doc, o.terminalNumbering);
    if (o.terminalNumbering) SeNaoVazio(r, "numeroImpressao", numero);
    SeNaoVazio(r, "tituloImpressao", TituloImpressaoBobina(doc, numero));
    SeNaoVazio(r, "cabecalhoImpressao", CabecalhoImpressaoBobina(doc, numero));
    SeNaoVazio(r, "emitenteNome", emitenteNome);
    SeNaoVazio(r, "emitenteImpressao", emitente);
    // Needs no has_pessoa test: an absent customer reads as an empty message, gives an empty block
    // and the key is left out.
    SeNaoVazio(r, "clienteImpressao", ClienteImpressaoBobina(doc.pessoa()));
    SeNaoVazio(r, "vencimentosImpressao", VencimentosImpressaoBobina(doc));
    r["responsavelTecnicoNome"] = doc.os().responsaveltecniconome();
    r["etapa"] = doc.acompanhamento().name();
    r["etapaCor"] = doc.acompanhamento().color();
    const TotaisServico t = TotaisServicoPorCategoria(doc);
    r["totalMaoDeObra"] = t.maoDeObra;
    r["totalDeslocamento"] = t.deslocamento;
    r["totalTerceiros"] = t.terceiros;
    r["totalOutros"] = t.outros;
    r["totalHoras"] = t.horas;
    LinkDoDocumento link;
    if (comLinkPublico && o.linkPublico) {
      ::pedido::QrCodeDocumento qr = doc.qr_code_documento();
      // QR settings on the document replace the configured ones as a whole; the configuration
      // applies when the document has none.
      if (!doc.has_qr_code_documento() && cfg) {
        qr.set_ativo(cfg->vendas().qr_code_documento());
        qr.set_dias_validade(cfg->vendas().qr_code_documento_dias_validade());
      }
      auto l = o.linkPublico(ctx, qr, org.id(), doc.id(), req.modelo());
      if (!l.ok())
        return absl::InternalError("falha ao gerar o link do documento: " +
                                   grpcutil::ErrorMessage(l.status()));
      link = std::move(*l);
    }
    // These two keys are written even when empty, so a layout can read them without checking that
    // they exist.
    r["linkDocumento"] = link.link;
    r["linkDocumentoValidade"] = link.validade;
    // r is moved from here, so further keys must be set above this line.
    registros.push_back(std::move(r));
    // One document may yield several sheets; they go into one flat list for the batch, whatever
    // the layout.
    for (auto& f : FolhasOsLaboratorio(doc, cfg ? cfg->vendas().otica() : ::config::OticaConfig(),
                                       link.link, link.validade, agora))
      folhas.push_back(std::move(f));
  }
  // Tested after the loop because one document with sheets is enough for the batch to print.
  if (req.modelo() == "OticaOsLaboratorio" && folhas.empty())
    return absl::FailedPreconditionError(kSemParesOtica);

  Json payload = Json::object();
  if (temOrg) payload["org"] = OrgDaImpressao(org);
  payload["data"] = std::move(registros);
  payload["mostraComposicao"] = conteudo.mostraComposicao;
  payload["mostraMedidas"] = conteudo.mostraMedidas;
  payload["mostraValoresComposicao"] = conteudo.mostraValoresComposicao;
  if (!infoAdicional.empty()) payload["infoAdicional"] = infoAdicional;
  if (!folhas.empty()) payload["oticaOs"] = std::move(folhas);
  std::string texto;
  // dump throws on text that is not valid UTF-8, which turns into a status here.
  try {
    texto = payload.dump();
  } catch (const std::exception& e) {
    return absl::InternalError(absl::StrCat("Erro ao serializar dados do relatório: ", e.what()));
  }
  ::pedido::PrintPedidoResponse out;
  // Converting the finished text reaches the times in nested messages as well as those in the
  // records' own fields.
  out.mutable_response()->set_data(timezone::ConvertTimestamps(texto, timezone::BusinessZone()));
  return out;
}

// The options are held by value in the lambdas, so they outlive this call, while the service is
// held weakly and is not kept alive by its own method table.
MontaParte ParteDeImpressao(OpcoesDaImpressao o) {
  return [o = std::move(o)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [o, servico](api::MethodTable& table, const std::string& svc) -> absl::Status {
      return RegistraOperacao<::pedido::PrintPedidoRequest, ::pedido::PrintPedidoResponse>(
          table, svc + "Print", servico, [o](Service& s, const Context& ctx, const auto& r) {
            return Imprime(s, o, ctx, r, true);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
