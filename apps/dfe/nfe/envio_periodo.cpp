/*
 * Gathers the fiscal documents of a date range, answers the caller with their counts and leaves
 * zipping, reporting and mailing to a background task. `EnviaXmlsPeriodo` validates, lists each
 * configured source into one `LoteDoPeriodo` and moves that batch into the task, so nothing is
 * shared with the finished request. `EntregaDoPeriodo` then runs in a fixed order: ZIP, removal of
 * the XML from the notes, PDF reports, e-mail and, last, the monthly record. Errors found before
 * the task starts reach the caller; later ones can only end the delivery or be logged.
 */
#include "apps/dfe/nfe/envio_periodo.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/dfe/nfe/envio_contabil.pb.h"
#include "apps/dfe/nfe/envio_xml.h"
#include "base/log.h"
#include "file/zip.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "types/timestamp.h"
#include "validation/checks.h"

namespace dv::nfe {

namespace {

// The situations the note filter lets through; the same list serves the three note sources. A note
// in another situation is neither counted nor zipped.
constexpr const char* kSituacoesDoPeriodo[] = {"AUTORIZADA", "CANCELADA", "ACEITA", "DENEGADA"};

// Keeps the nanoseconds, because `CompetenciaDoEnvio` compares instants exactly: an end of
// 23:59:59.999 must stay below the next midnight instead of being rounded.
absl::Time Instante(const google::protobuf::Timestamp& t) {
  return absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
}

// Without the zone's data on the host, the machine's local zone is used, and both the printed
// dates and the month test follow it.
absl::TimeZone SaoPaulo() {
  absl::TimeZone tz;
  if (absl::LoadTimeZone("America/Sao_Paulo", &tz)) return tz;
  return absl::LocalTimeZone();
}

// Keeps ASCII letters and digits only, so a key can bring no slash or dot into a ZIP entry name:
// "NFe35-12/3" becomes "NFe35123".
std::string SoAlfanumericos(const std::string& s) {
  std::string out;
  for (char c : s)
    if (absl::ascii_isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

bool Ativo(const ::config::Contador& c) {
  return c.acompanhamento().situacao() == ::config::CONTADOR_ACOMPANHAMENTO_SITUACAO_ATIVO;
}

// What the request phase found, handed to the background phase.
struct LoteDoPeriodo {
  // Holds the notes of the three sources in one list; after the request phase, only `contagem`
  // still tells how many came from each.
  std::vector<::nfe::Nfe> notas;
  std::vector<::inutilizacao::Inutilizacao> inutilizacoes;
  std::vector<::nfse::Nfse> nfses;
  // Both ends are inclusive, as in the filters that selected the documents.
  absl::Time inicio, fim;
  std::string email;
  ::nfe::EnviaXmlsPeriodoResponse contagem;
};

// `notas` points into the vector given to `RelatoriosContabilidade`, so that vector must outlive
// the report and must not grow or move its elements meanwhile. An empty `operacao` means that no
// operation criterion is printed.
struct Relatorio {
  std::string arquivo, relatorio, operacao;
  std::vector<const ::nfe::Nfe*> notas;
};

// The general report is produced even with no notes, as when the period has only voidings; the two
// by CFOP are left out when empty. With one authorised "e" note and one cancelled note, the result
// is the general report with two notes and the incoming one with one.
std::vector<Relatorio> RelatoriosContabilidade(const std::vector<::nfe::Nfe>& notas) {
  std::vector<Relatorio> out;
  Relatorio todas{"relatorio-fiscal.pdf", "NfeDocumentosFiscaisContabil", "", {}};
  Relatorio saidas{"relatorio-cfop-saidas.pdf", "NfePorCfop", "SAÍDA", {}};
  Relatorio entradas{"relatorio-cfop-entradas.pdf", "NfePorCfop", "ENTRADA", {}};
  for (const auto& n : notas) {
    todas.notas.push_back(&n);
    // Cancelled and denied notes stay in the general report, added just above, but must not weigh
    // in the figures by CFOP.
    if (n.situacao() == "CANCELADA" || n.situacao() == "DENEGADA") continue;
    (n.tipo_operacao() == "e" ? entradas : saidas).notas.push_back(&n);
  }
  out.push_back(std::move(todas));
  if (!saidas.notas.empty()) out.push_back(std::move(saidas));
  if (!entradas.notas.empty()) out.push_back(std::move(entradas));
  return out;
}

// Names and the CNPJ come from stored data and are escaped before entering the HTML; a new text
// field needs the same treatment. The fixed labels and integer counts go in as they are.
std::string CorpoDoEmail(const std::string& destinatario, const std::string& empresa,
                         const std::string& cnpj, absl::Time inicio, absl::Time fim,
                         const ::nfe::EnviaXmlsPeriodoResponse& q) {
  // The dates are printed in this zone, not in UTC: an end of 2025-07-01T02:59:59Z reads
  // 30/06/2025.
  const absl::TimeZone tz = SaoPaulo();
  std::string linhas;
  // A zero count leaves no item, so the list names only what is attached to the period.
  auto linha = [&linhas](int n, const char* o) {
    if (n > 0) absl::StrAppend(&linhas, "<li>", n, " ", o, "</li>");
  };
  linha(q.qtdenfe(), "NF-e");
  linha(q.qtdenfce(), "NFC-e");
  linha(q.qtdenfeentrada(), "notas de entrada");
  linha(q.qtdeinutilizacao(), "inutilizações");
  linha(q.qtdenfse(), "NFS-e");
  return absl::StrCat(
      "<!DOCTYPE html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>Arquivos XML do "
      "Período</title></head><body><p>Olá, ",
      EscapaHtml(destinatario),
      "</p><p>Seguem em anexo os arquivos XML e os relatórios do período (documentos fiscais e "
      "resumo por CFOP).</p><p><b>",
      EscapaHtml(empresa), "</b> - ", EscapaHtml(cnpj),
      "<br>Período: ", absl::FormatTime("%d/%m/%Y", inicio, tz), " a ",
      absl::FormatTime("%d/%m/%Y", fim, tz), "</p><ul>", linhas,
      "</ul><p>Em caso de dúvidas, fale com o suporte.</p><p>Este e-mail é automático, não "
      "responda.</p></body></html>");
}

// Tries to create first and updates only on the "already exists" answer. This works because the
// caller uses the month as the record's id, so a repeated month collides with its earlier record.
absl::Status RegistraMes(const DependenciasDoPeriodo& d, const Context& ctx,
                         const ::nfe::EnvioContabil& e) {
  auto st = d.envios->Create(ctx, e);
  // The month sent again keeps its latest delivery.
  if (dv::Is(st, dao::ErrRecordExists)) st = d.envios->Update(ctx, e, {});
  return st;
}

// Takes the batch by value because it empties the XML fields and runs after the request has been
// answered. It has no one to return a status to.
void EntregaDoPeriodo(const Context& ctx, const DependenciasDoPeriodo& d, LoteDoPeriodo lote) {
  auto cfg = d.config(ctx);
  if (!cfg.ok()) return;
  // Must come before the XML fields are cleared below, since the archive is built from them.
  auto zip = CompactaXmls(lote.notas, lote.inutilizacoes, lote.nfses);
  if (!zip.ok()) {
    log::Error("Erro ao compactar os XML", {log::Err(zip.status())});
    return;
  }
  // A configuration with an empty id counts as no company on file: the application's name and a
  // CNPJ of fourteen zeros then stand in the file name, reports and e-mail.
  const bool temConfig = !cfg->id().empty();
  const std::string empresa = temConfig ? cfg->nome() : d.nomeDaAplicacao;
  const std::string cnpj = temConfig ? cfg->cpf_cnpj() : "00000000000000";
  // The report data carry no XML.
  for (auto& n : lote.notas) {
    n.clear_xml_autorizacao();
    n.clear_xml_cancelamento();
    n.clear_xml_cancelamento_evento();
  }
  for (auto& i : lote.inutilizacoes) i.clear_xmlautorizacao();

  ::apps::message::SendMailRequest mail;
  auto* anexo = mail.add_attachments();
  anexo->set_name(absl::StrFormat("xmls-%s-%s.zip", empresa, cnpj));
  anexo->set_format("application/zip");
  // The size is read before the next statement moves the bytes out of `zip`; swapping the two
  // would lose it. The PDF attachments below follow the same order.
  anexo->set_size(static_cast<int64_t>(zip->size()));
  anexo->set_data(*std::move(zip));
  if (d.relatorioPdf) {
    const absl::TimeZone tz = SaoPaulo();
    for (const auto& r : RelatoriosContabilidade(lote.notas)) {
      std::vector<std::string> criterio;
      if (!r.operacao.empty()) criterio.push_back("Tipo Operação: " + r.operacao);
      criterio.push_back("Data Emissão a partir de " +
                         absl::FormatTime("%d/%m/%Y", lote.inicio, tz));
      criterio.push_back("Data Emissão até " + absl::FormatTime("%d/%m/%Y", lote.fim, tz));
      // The report's input: the criteria as one text, the company, and an array filled with one
      // object per note. These key names are what the report receives, so renaming one changes its
      // contract.
      nlohmann::json dados = {{"Criterio", absl::StrJoin(criterio, ", ")},
                              {"Org", {{"nome", empresa}, {"cpfCnpj", cnpj}}},
                              {"Dados", nlohmann::json::array()}};
      for (const auto* n : r.notas)
        dados["Dados"].push_back({{"id", n->id()},
                                  {"numero", n->numero()},
                                  {"serie", n->serie()},
                                  {"chave", n->chave()},
                                  {"situacao", n->situacao()},
                                  {"tipo", n->tipo()},
                                  {"total", n->total()}});
      auto pdf = d.relatorioPdf(ctx, r.relatorio, dados.dump());
      // One failing report is skipped and the rest go on: the ZIP is already attached, and the
      // e-mail is worth sending without the PDF.
      if (!pdf.ok()) {
        log::Error(absl::StrFormat("Erro ao gerar o %s dos XMLs do período", r.arquivo),
                   {log::Err(pdf.status())});
        continue;
      }
      auto* a = mail.add_attachments();
      a->set_name(r.arquivo);
      a->set_format("application/pdf");
      a->set_size(static_cast<int64_t>(pdf->size()));
      a->set_data(*std::move(pdf));
    }
  }
  // A null pointer tells "no accountant" apart from one with blank fields. It points into `cfg`,
  // which lives until the function returns.
  const ::config::Contador* contador = cfg->dfe().has_contador() ? &cfg->dfe().contador() : nullptr;
  // The greeting uses the address itself unless it matches the accountant's main e-mail and a name
  // is on file.
  std::string destinatario = lote.email;
  if (contador != nullptr && !contador->nome().empty() &&
      absl::EqualsIgnoreCase(contador->email(), lote.email))
    destinatario = contador->nome();
  const absl::TimeZone tz = SaoPaulo();
  mail.add_to(lote.email);
  mail.add_to_name(destinatario);
  mail.set_subject(absl::StrFormat("XML's do período entre %s e %s da empresa %s(%s)",
                                   absl::FormatTime("%d/%m/%Y", lote.inicio, tz),
                                   absl::FormatTime("%d/%m/%Y", lote.fim, tz), empresa, cnpj));
  mail.set_content(CorpoDoEmail(destinatario, empresa, cnpj, lote.inicio, lote.fim, lote.contagem));
  // The internal-request context is used for this call alone. A failed send returns here, so no
  // month is recorded as delivered without its e-mail.
  if (auto st = d.email(models::SetInternalRequest(ctx, d.tokenInterno), mail); !st.ok()) {
    log::Error("Erro ao tentar enviar email de xml para contabilidade", {log::Err(st)});
    return;
  }
  const std::string competencia = CompetenciaDoEnvio(lote.inicio, lote.fim);
  // Partial periods and deliveries to other addresses are mailed but not recorded; a deployment
  // without the `envios` store records nothing.
  if (competencia.empty() || !EnviadoAoContador(contador, lote.email) || !d.envios) return;
  ::nfe::EnvioContabil e;
  e.set_id(competencia);
  e.set_competencia(competencia);
  e.set_email(lote.email);
  types::SetTimestamp(d.agora(), e.mutable_enviadoem());
  e.set_qtdenfe(lote.contagem.qtdenfe());
  e.set_qtdenfce(lote.contagem.qtdenfce());
  e.set_qtdenfeentrada(lote.contagem.qtdenfeentrada());
  e.set_qtdeinutilizacao(lote.contagem.qtdeinutilizacao());
  e.set_qtdenfse(lote.contagem.qtdenfse());
  // The e-mail has already gone out, so a failure here is only logged.
  if (auto st = RegistraMes(d, ctx, e); !st.ok()) {
    log::Error(absl::StrFormat("Erro ao registrar o envio dos XMLs de %s ao contador", competencia),
               {log::Err(st)});
  }
}

}  // namespace

// The returned function shares ownership of the store and may outlive the caller's pointer. The
// cast to `Nfe` is unchecked: pass only a store whose records are of that type.
ListaDeNotas NotasDoStore(std::shared_ptr<dao::Crud> store) {
  return [store = std::move(store)](const Context& ctx,
                                    const ::Filter& f) -> absl::StatusOr<std::vector<::nfe::Nfe>> {
    auto r = store->List(ctx, f);
    if (!r.ok()) return r.status();
    std::vector<::nfe::Nfe> out;
    for (const auto& n : *r) out.push_back(static_cast<const ::nfe::Nfe&>(*n));
    return out;
  };
}

std::string CompetenciaDoEnvio(absl::Time inicio, absl::Time fim) {
  // São Paulo is tried first, then UTC. From 2025-06-01T03:00:00Z to 2025-07-01T02:59:59Z is June
  // by the first; from 2025-06-01T00:00:00Z to 2025-06-30T23:59:59Z fails there and is June by the
  // second.
  for (const absl::TimeZone& tz : {SaoPaulo(), absl::UTCTimeZone()}) {
    const absl::CivilSecond c = absl::ToCivilSecond(inicio, tz);
    const absl::CivilMonth mes(c);
    const absl::Time primeiro = absl::FromCivil(absl::CivilSecond(mes), tz);
    // Civil-month arithmetic carries the year, so December plus one is January of the next year,
    // and no month length has to be known.
    const absl::Time proximo = absl::FromCivil(absl::CivilSecond(mes + 1), tz);
    // The end may fall anywhere in the month's last second, which admits both 23:59:59 and
    // 23:59:59.999. The next month's midnight itself is refused.
    if (inicio == primeiro && fim >= proximo - absl::Seconds(1) && fim < proximo)
      return absl::StrFormat("%04d-%02d", mes.year(), mes.month());
  }
  return "";
}

std::string EmailArquivosContador(const ::config::Contador* contador) {
  if (contador == nullptr) return "";
  if (Ativo(*contador) && !contador->acompanhamento().email_envio().empty())
    return contador->acompanhamento().email_envio();
  return contador->email();
}

bool EnviadoAoContador(const ::config::Contador* contador, const std::string& email) {
  // An empty address must be refused first: it would compare equal to an accountant's blank e-mail
  // field.
  if (email.empty() || contador == nullptr) return false;
  return absl::EqualsIgnoreCase(email, contador->email()) ||
         absl::EqualsIgnoreCase(email, contador->acompanhamento().email_envio());
}

std::optional<::nfe::NfeEnviaXmlRequest> EnvioXmlEmissaoContador(::nfe::Tipo tipo,
                                                                 const ::config::Config& cfg,
                                                                 const ::nfe::Nfe& nota) {
  // Without an accountant this is protobuf's default message, so the reads below need no presence
  // check.
  const auto& c = cfg.dfe().contador();
  if (tipo != ::nfe::TIPO_NFE || !Ativo(c) || !c.acompanhamento().enviar_xml_emissao())
    return std::nullopt;
  ::nfe::NfeEnviaXmlRequest r;
  r.set_email(EmailArquivosContador(&c));
  r.add_ids(nota.id());
  r.set_whatsapp_nome_destinatario(c.nome().empty() ? r.email() : c.nome());
  return r;
}

// The first entry that cannot be added aborts the whole archive, so a partial ZIP is never
// returned.
absl::StatusOr<std::string> CompactaXmls(const std::vector<::nfe::Nfe>& notas,
                                         const std::vector<::inutilizacao::Inutilizacao>& inut,
                                         const std::vector<::nfse::Nfse>& nfses) {
  file::ZipFile zip;
  for (const auto& n : notas) {
    const std::string nome = absl::StrFormat("%s/%s/%s-%s.xml", n.tipo(), n.situacao(),
                                             SoAlfanumericos(n.chave()), n.tipo());
    // Both branches name fields of `n`, so the reference stays valid through the call and the XML
    // is not copied.
    const std::string& xml =
        n.situacao() == "CANCELADA" ? n.xml_cancelamento() : n.xml_autorizacao();
    if (auto st = zip.AddFile(nome, xml); !st.ok()) return st;
  }
  for (const auto& i : inut) {
    // Only "c" means NFC-e; any other value is filed as NF-e. Numbers 10 to 12 of an NF-e give
    // "nfe/inutilizacoes/Inutilizacao_10-12-nfe.xml".
    const std::string tipo = i.tipo() == "c" ? "nfce" : "nfe";
    const std::string nome = absl::StrFormat("%s/inutilizacoes/Inutilizacao_%d-%d-%s.xml", tipo,
                                             i.numeroinicial(), i.numerofinal(), tipo);
    if (auto st = zip.AddFile(nome, i.xmlautorizacao()); !st.ok()) return st;
  }
  for (const auto& n : nfses) {
    // Without an authorisation XML, the one of the sent batch is used; an invoice with neither
    // gets no entry.
    const std::string& xml = n.xml_autorizacao().empty() ? n.xml_lote_envio() : n.xml_autorizacao();
    if (xml.empty()) continue;
    // The entry is named by the first filled identifier: access key, then verification code, then
    // number.
    const std::string& id = !n.chave_acesso().empty()         ? n.chave_acesso()
                            : !n.codigo_verificacao().empty() ? n.codigo_verificacao()
                                                              : n.numero();
    const std::string nome =
        absl::StrFormat("nfse/%s/%s-nfse.xml", ::nfse::Situacao_Name(n.situacao()), id);
    if (auto st = zip.AddFile(nome, xml); !st.ok()) return st;
  }
  return zip.Close();
}

absl::StatusOr<::nfe::EnviaXmlsPeriodoResponse> EnviaXmlsPeriodo(
    const Context& ctx, const DependenciasDoPeriodo& d, const ::nfe::EnviaXmlsPeriodoRequest& req) {
  if (!d.email || !d.config) return grpcutil::ErrorFailedPrecondition(kSemMensagensParaPeriodo);
  if (!validation::IsEmailFormat(req.email()))
    return grpcutil::ErrorInvalidArgument(
        absl::StrFormat("E-mail %s informado não é valido.", req.email()));
  LoteDoPeriodo lote;
  lote.email = req.email();
  lote.inicio = Instante(req.datainicial());
  lote.fim = Instante(req.datafinal());

  ::Filter f;
  filter::Builder(&f)
      .Gte("dataHoraEmissao", req.datainicial())
      .Lte("dataHoraEmissao", req.datafinal())
      .NotNull("protocolo")
      .InStrings("situacao", {std::begin(kSituacoesDoPeriodo), std::end(kSituacoesDoPeriodo)});
  f.set_limit(1000000);
  ::nfe::EnviaXmlsPeriodoResponse& q = lote.contagem;
  // Pairs each source with the setter of its count, so the loop below treats the three alike;
  // another note source needs one more row.
  struct Fonte {
    const ListaDeNotas* lista;
    void (::nfe::EnviaXmlsPeriodoResponse::*conta)(int32_t);
  } fontes[] = {{&d.nfe, &::nfe::EnviaXmlsPeriodoResponse::set_qtdenfe},
                {&d.nfce, &::nfe::EnviaXmlsPeriodoResponse::set_qtdenfce},
                {&d.entradas, &::nfe::EnviaXmlsPeriodoResponse::set_qtdenfeentrada}};
  for (const auto& fonte : fontes) {
    if (!*fonte.lista) continue;
    auto notas = (*fonte.lista)(ctx, f);
    // A failing note list ends the request, unlike the service invoices further down: the caller
    // must not receive counts that silently miss notes.
    if (!notas.ok()) return notas.status();
    (q.*fonte.conta)(static_cast<int32_t>(notas->size()));
    for (auto& n : *notas) lote.notas.push_back(std::move(n));
  }
  if (d.nfse) {
    ::nfse::ListNfseRequest rn;
    rn.mutable_filter()->add_select_fields("*");
    rn.mutable_filter()->set_limit(1000000);
    *rn.mutable_data_competencia_gte() = req.datainicial();
    *rn.mutable_data_competencia_lte() = req.datafinal();
    rn.add_situacao(::nfse::SITUACAO_AUTORIZADA);
    rn.add_situacao(::nfse::SITUACAO_CANCELADA);
    auto nfses = d.nfse(ctx, rn);
    if (!nfses.ok()) {
      log::Warn("Erro ao buscar NFSe para envio de XMLs", {log::Err(nfses.status())});
    } else {
      lote.nfses = *std::move(nfses);
      q.set_qtdenfse(static_cast<int32_t>(lote.nfses.size()));
    }
  }
  if (d.inutilizacoes) {
    ::Filter fi;
    // Voidings are selected by authorisation time, whereas the notes above go by emission time.
    filter::Builder(&fi)
        .Gte("dataHoraAutorizacao", req.datainicial())
        .Lte("dataHoraAutorizacao", req.datafinal())
        .Eq("situacao", "AUTORIZADA");
    fi.set_limit(1000000);
    auto inut = d.inutilizacoes(ctx, fi);
    if (!inut.ok()) return inut.status();
    lote.inutilizacoes = *std::move(inut);
    q.set_qtdeinutilizacao(static_cast<int32_t>(lote.inutilizacoes.size()));
  }
  // Checked before the task starts, so the caller gets the refusal at once rather than an empty
  // e-mail later.
  if (lote.notas.empty() && lote.inutilizacoes.empty() && lote.nfses.empty())
    return grpcutil::ErrorInvalidArgument(kSemArquivosNoPeriodo);
  log::Info(
      absl::StrFormat("Enviando XMLs do período para contabilidade para o e-mail %s (NFe: "
                      "%d, NFCe: %d, NFeEntrada: %d, Inutilização: %d, NFSe: %d)",
                      req.email(), q.qtdenfe(), q.qtdenfce(), q.qtdenfeentrada(),
                      q.qtdeinutilizacao(), q.qtdenfse()));
  ::nfe::EnviaXmlsPeriodoResponse out = q;
  // The delivery outlives the request: it keeps the request's values only.
  d.fundo->Inicia(
      [ctx = dao::WithoutTransaction(ctx.WithoutCancel()), d, lote = std::move(lote)]() mutable {
        EntregaDoPeriodo(ctx, d, std::move(lote));
      });
  // `out` was copied before the task was created: `q` refers into `lote`, which has since been
  // moved away.
  return out;
}

}  // namespace dv::nfe
