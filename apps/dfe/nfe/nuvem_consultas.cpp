// After the emission: cancellation, the protocol query that repairs a note

#include "apps/observability/observability.h"
// from the authority's record, the service status and the explanation of a
// rejection.
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "api/member_handler.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/nfeproc.h"
#include "apps/dfe/dfecomponent/sefaz/consultas.h"
#include "apps/dfe/dfecomponent/xml_geral.h"
#include "apps/dfe/nfe/model.h"
#include "apps/dfe/nfe/nuvem.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "base/log.h"
#include "date/date.h"
#include "filter/builders.h"
#include "google/protobuf/util/json_util.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "str/strings.h"
#include "validation/validation.h"

namespace dv::nfe {

namespace {

// Both callers run their checks into one Validation first, so the caller gets the messages of the
// failed checks together in a single InvalidArgument status.
absl::Status Mensagens(validation::Validation& v) {
  return grpcutil::ErrorInvalidArgument("", v.GetErrors());
}

// The text between <tag> and </tag>, first occurrence.
std::string Entre(std::string_view xml, std::string_view tag) {
  // The opening tag is matched literally, so an element written with attributes is not found. An
  // absent tag, a missing closing tag and an empty element all give "", which the caller can't
  // tell apart. For "<a>x</a>" and tag "a", i goes from 0 to 3, f is 4 and the result is "x".
  const std::string abre = absl::StrCat("<", std::string(tag), ">"),
                    fecha = absl::StrCat("</", std::string(tag), ">");
  size_t i = xml.find(abre);
  if (i == std::string_view::npos) return "";
  i += abre.size();
  size_t f = xml.find(fecha, i);
  return f == std::string_view::npos ? "" : std::string(xml.substr(i, f - i));
}

// Replaces the text of <tag> inside the first protNFe/infProt.
std::string TrocaNoProtocolo(std::string xml, std::string_view tag, std::string_view valor) {
  // The search starts at infProt so that an element of the same name earlier in the document stays
  // as it is. When infProt, the tag or its closing is missing, the text comes back unchanged and
  // nothing signals it; a caller that needs the replacement must check for infProt beforehand.
  size_t prot = xml.find("<infProt");
  if (prot == std::string::npos) return xml;
  const std::string abre = absl::StrCat("<", std::string(tag), ">"),
                    fecha = absl::StrCat("</", std::string(tag), ">");
  size_t i = xml.find(abre, prot);
  if (i == std::string::npos) return xml;
  i += abre.size();
  size_t f = xml.find(fecha, i);
  if (f == std::string::npos) return xml;
  // The value may be free text from the authority, so the characters that would break the element
  // are escaped: "A & B" is written as "A &amp; B".
  std::string escapado;
  for (char c : valor) {
    if (c == '<')
      escapado += "&lt;";
    else if (c == '>')
      escapado += "&gt;";
    else if (c == '&')
      escapado += "&amp;";
    else
      escapado += c;
  }
  return xml.replace(i, f - i, escapado);
}

// The authority's refusal of a cancellation past its legal period: in its
// own words, or as the text of our messages for its code 501, which
// replaces them.
bool CancelamentoForaDoPrazo(const absl::Status& st) {
  // The second test is an exact comparison with the text CancelarNfe returns for a refused event.
  // Wrapping or prefixing that text there would stop CancelaOuGeraDevolucao from moving on to the
  // return note.
  return absl::StrContains(st.message(), "Superior ao Previsto na Legislacao") ||
         st.message() == dfeutil::MensagemSefazNFe(501, "");
}

}  // namespace

// ---------------------------------------------------------------- cancellation

absl::StatusOr<::nfe::CancelarNfeResponse> ServicoNuvem::CancelarNfe(
    const Context& ctx, const ::nfe::CancelarNfeRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError("Id da NF-e nao passado como parametro");
  if (!d_.config) return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) return cfg.status();

  auto v = validation::Validation::NewWithContext(ctx);
  // The reason and the certificate are checked into the same v before Validated() is read, so the
  // user sees both problems in one answer, and before the note is read or anything is sent.
  const std::string motivo = ValidaMotivoCancelamento(v, req.motivocancelamento());
  ValidateCertificadoByContext(ctx, v, *cfg);
  if (!v.Validated()) return Mensagens(v);

  auto lida = svc_->dao().crud->Get(ctx, req.id());
  // Not found, a null record and a record without an id end in the same NotFound message; other
  // read errors are passed on as they are.
  if (!lida.ok() && lida.status().code() != absl::StatusCode::kNotFound) return lida.status();
  if (!lida.ok() || *lida == nullptr || static_cast<const ::nfe::Nfe&>(**lida).id().empty()) {
    return absl::NotFoundError(absl::StrFormat("Nota Fiscal nao encontrada com id %s", req.id()));
  }
  ::nfe::Nfe nota = static_cast<const ::nfe::Nfe&>(**lida);
  if (nota.situacao() != "AUTORIZADA") {
    return absl::InvalidArgumentError(
        absl::StrFormat("Para cancelar uma Nota fiscal, é preciso que a mesma esteja autorizada. "
                        "Situação dessa nota :'%s'",
                        nota.situacao()));
  }
  // The event must quote the authorisation's protocol, so a note marked AUTORIZADA but lacking the
  // protocol or its date is refused here rather than sent.
  if (nota.protocolo().empty() || !nota.has_data_hora_autorizacao() ||
      nota.data_hora_autorizacao().seconds() <= 0) {
    return absl::InvalidArgumentError(
        "Para cancelar uma Nota Fiscal, a mesma precisa estar autorizada e com protocolo de "
        "autorização");
  }

  // The environment is taken from the note, not from the current configuration: the cancellation
  // has to reach the environment that authorised the note, even if the company's default has
  // changed since.
  auto cliente = Componente(ctx, nota.tipo_ambiente());
  if (!cliente.ok()) return cliente.status();
  eventos::EventoNFe evento;
  evento.InfEvento.CNPJ = cfg->cpf_cnpj();
  evento.InfEvento.ChNFe = nota.chave();
  evento.InfEvento.DhEvento = date::NowSaoPaulo();
  evento.InfEvento.DetEvento.NProt = nota.protocolo();
  // The event carries the validated reason with its special characters normalised, while the
  // stored note keeps the text as it was requested.
  evento.InfEvento.DetEvento.XJust = dfecomponent::NormalizaCaracteresEspeciais(motivo);
  // A contingency copy stores the number and series of the note it replaced. When exactly one note
  // points back to this one, its key goes into the event as the substitute. With none, or with
  // several, ChNFeRef stays unset, since no single substitute can be named.
  if (nota.tipo() == "nfce" && nota.chave().size() == 44) {
    ::Filter f;
    filter::Builder(&f)
        .Eq("contingenciaNfeNumeroVinculada", nota.numero())
        .Eq("contingenciaNfeSerieVinculada", nota.serie());
    f.set_limit(50);
    auto vinculadas = Lista(ctx, f);
    if (!vinculadas.ok()) return vinculadas.status();
    if (vinculadas->size() == 1) evento.InfEvento.DetEvento.ChNFeRef = vinculadas->front().chave();
  }
  // 65 is the fiscal model of the NFC-e and 55 that of the NF-e.
  const std::string mod = nota.tipo() == "nfce" ? "65" : "55";
  eventos::RetEnvEvento ret;
  // A failed exchange returns with the note untouched. Past this point the authority has answered,
  // and even a refusal proves that the service is up, so the availability flag is set before the
  // code is looked at; a failure to set it doesn't stop the cancellation.
  if (absl::Status st = dfecomponent::NFeCancelamento(*cliente, evento, mod, ret); !st.ok())
    return st;
  (void)status_.SefazOn(nota.tipo(), cfg->end_uf(), nota.tipo_ambiente());
  const auto& inf = ret.RetEvento.InfEvento;
  // 135 means the event was registered and linked to the note. The changes below live in the local
  // copy until Save.
  if (inf.CStat == 135) {
    nota.set_situacao("CANCELADA");
    nota.set_motivo_cancelamento(req.motivocancelamento());
    *nota.mutable_data_hora_cancelamento() = Carimbo(evento.InfEvento.DhEvento.instant());
    nota.set_protocolo_cancelamento(inf.NProt);
    const user::User u = models::GetUserFromContext(ctx);
    nota.set_cancelamento_usuario_id(u.id());
    nota.set_cancelamento_usuario_nome(u.name());
    nota.set_xml_cancelamento_evento(ret.XmlRecebido);
    std::string xml = nota.xml_autorizacao();
    // TrocaNoProtocolo returns its input unchanged without infProt, so this check keeps the plain
    // authorisation XML from being stored as the cancellation's.
    if (xml.find("<infProt") == std::string::npos) {
      return absl::InvalidArgumentError("XML de autorização da nota ilegível");
    }
    // The cancellation XML is the authorisation XML with the protocol's number, reason and code
    // replaced by the event's: cStat 100 becomes 135, for instance. The authorisation XML itself
    // stays in its own field.
    xml = TrocaNoProtocolo(std::move(xml), "nProt", inf.NProt);
    xml = TrocaNoProtocolo(std::move(xml), "xMotivo", inf.XMotivo);
    xml = TrocaNoProtocolo(std::move(xml), "cStat", std::to_string(inf.CStat));
    nota.set_xml_cancelamento(xml);
    // The save comes before the stock and the publication, so a failed write gives nothing back to
    // the stock and announces no cancellation.
    if (absl::Status st = svc_->Save(ctx, nota); !st.ok()) return st;
    // The stock an NF-e moved goes back, once.
    AddMovimentacaoEstoque(ctx, nota);
    Publica(ctx, nota, "cancelamento");
    svc_->OutputParser(ctx, nota);
    ::nfe::CancelarNfeResponse out;
    *out.mutable_nfe() = std::move(nota);
    return out;
  }
  // 573 is a duplicate event: the authority already holds a cancellation for this note. The
  // protocol query then brings the stored note into line, and the response carries the state it
  // found, so callers should read situacao.
  if (inf.CStat == 573) {
    if (absl::Status st = NfeConsultaProtocolo(ctx, nota); !st.ok()) return st;
    // Cancelled by an earlier request whose answer was lost: its stock goes
    // back now (once, whatever ran before).
    if (nota.situacao() == "CANCELADA") {
      AddMovimentacaoEstoque(ctx, nota);
      Publica(ctx, nota, "cancelamento");
    }
    ::nfe::CancelarNfeResponse out;
    *out.mutable_nfe() = std::move(nota);
    return out;
  }
  // Other codes leave the stored note as it was. CancelamentoForaDoPrazo recognises the late
  // cancellation by this text.
  return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(inf.CStat, inf.XMotivo));
}

// Tries the cancellation first and turns to a return note just when the refusal is about the legal
// period; other failures go back to the caller unchanged. The response holds either the cancelled
// note or the emitted return note.
absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> ServicoNuvem::CancelaOuGeraDevolucao(
    const Context& ctx, const ::nfe::CancelaOuGeraDevolucaoRequest& req) const {
  ::nfe::CancelarNfeRequest c;
  c.set_id(req.id());
  c.set_motivocancelamento(req.motivo());
  auto cancelada = CancelarNfe(ctx, c);
  if (cancelada.ok()) {
    ::nfe::CancelaOuGeraDevolucaoResponse out;
    *out.mutable_nfe() = cancelada->nfe();
    return out;
  }
  if (!CancelamentoForaDoPrazo(cancelada.status())) return cancelada.status();
  auto nota = LeNota(ctx, req.id());
  // The refusal of the cancellation is answered here instead of the read error, as it is what the
  // user asked about.
  if (!nota.ok()) return cancelada.status();
  ::nfe::GerarDevolucaoNfeRequest g;
  g.add_ids(req.id());
  // The whole note is returned: an item of 3 units gets both quantidade 3 and quantidadedevolver
  // 3.
  for (const auto& item : nota->produtos()) {
    auto* d = g.add_itens_a_devolver();
    d->set_id(item.id());
    d->set_codigo(item.codigo());
    d->set_produtonomenfe(item.produto_nome());
    d->set_valorunitario(item.valor_unitario());
    d->set_quantidade(item.quantidade());
    d->set_quantidadedevolver(item.quantidade());
  }
  // Checked before the return note is generated, so that none is left behind with no instance to
  // emit it.
  if (nfe_ == nullptr) {
    return absl::InternalError("serviço de NF-e não iniciado para emitir a devolução");
  }
  // This instance generates the return note from its own service, while nfe_ emits it and reads it
  // back, because a return is an NF-e even when the original is an NFC-e.
  auto gerada = svc_->GerarDevolucaoNfe(ctx, g);
  if (!gerada.ok()) return gerada.status();
  if (gerada->nfe().id().empty()) {
    return absl::InternalError(absl::StrCat("devolução não gerada para a nota ", req.id()));
  }
  ::nfe::EmitirNfeRequest e;
  e.set_id(gerada->nfe().id());
  if (auto emitida = nfe_->EmitirNfe(ctx, e); !emitida.ok()) return emitida.status();
  // Read again so that the response shows the note as stored after the emission, not as it was
  // generated.
  auto devolucao = nfe_->LeNota(ctx, gerada->nfe().id());
  if (!devolucao.ok()) return devolucao.status();
  ::nfe::CancelaOuGeraDevolucaoResponse out;
  *out.mutable_nfe() = *std::move(devolucao);
  return out;
}

// ---------------------------------------------------------------- protocol query

absl::StatusOr<::nfe::ConsultaProtocoloByChaveResponse> ServicoNuvem::ConsultaProtocoloByChave(
    const Context& ctx, const ::nfe::ConsultaProtocoloByChaveRequest& req) const {
  ::Filter f;
  // The id wins over the key when both are given. The key is still required further down, because
  // it is what the authority is asked about.
  if (!req.id().empty()) {
    f.add_ids(req.id());
  } else {
    filter::Builder(&f).Eq("chave", req.chave());
  }
  f.set_limit(1);
  if (!d_.config) return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) return cfg.status();
  auto notas = Lista(ctx, f);
  if (!notas.ok()) return notas.status();
  if (notas->empty()) return absl::NotFoundError("NF nao foi encontrada");

  auto v = validation::Validation::NewWithContext(ctx);
  // An access key has 44 digits; here just its length in bytes is checked.
  v.IsByteLength("Chave", req.chave(), 44, 44);
  if (req.numero() == 0) v.AddMessage("Numero da nota nao informado");
  ValidateCertificadoByContext(ctx, v, *cfg);
  if (!v.Validated()) return Mensagens(v);

  ::nfe::Nfe nota = notas->front();
  // The requested key and number replace those of the local copy, and the query runs on them. For
  // a note with an id they are not written back, since the field lists NfeConsultaProtocolo
  // updates do not name them.
  nota.set_chave(req.chave());
  nota.set_numero(req.numero());
  absl::Status st = NfeConsultaProtocolo(ctx, nota);
  if (!st.ok()) return st;
  ::nfe::ConsultaProtocoloByChaveResponse out;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

absl::Status ServicoNuvem::NfeConsultaProtocolo(const Context& chamador, ::nfe::Nfe& nota) const {
  // The caller's context is const, so the span gets a copy to work on, and the calls below use
  // that copy.
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/NfeConsultaProtocolo");
  if (nota.chave().empty()) {
    return absl::InvalidArgumentError("Chave de acesso nao informada para consultar protocolo");
  }
  if (!d_.config) return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) return cfg.status();
  if (cfg->id().empty())
    return absl::InvalidArgumentError("Configuração da empresa não encontrada");
  auto cliente = Componente(ctx, nota.tipo_ambiente());
  if (!cliente.ok()) return cliente.status();
  const std::string mod = nota.tipo() == "nfce" ? "65" : "55";
  dfecomponent::RetConsSitNFe ret;
  // A failure of the exchange leaves the note unchanged; from here on ret decides what happens to
  // it.
  if (absl::Status st = dfecomponent::NFeConsultaProtocolo(*cliente, ctx, nota.chave(), mod, ret);
      !st.ok()) {
    return st;
  }

  // The note as stored now, signed again: its digest must be the one the
  // authority recorded, or the stored note is no longer the sent one.
  auto regenera = [&]() -> absl::StatusOr<std::string> {
    // Used for codes 100 and 101, whose stored XML needs the signed note beside the protocol. The
    // note is rebuilt as a batch of one with the fixed kIdLote.
    dfecomponent::NFe m;
    if (absl::Status st = GetNfeLote(*cfg, nota, m); !st.ok()) return st;
    std::vector<dfecomponent::NFe> modelos{std::move(m)};
    auto xml = dfecomponent::NFeGeraXmlLote(*cliente, kIdLote, 1, modelos);
    if (!xml.ok()) return xml.status();
    // The digest is a hash of the signed content, not of the signature, so signing the same note
    // again gives the same value, while a changed price or item gives another. When the XML has no
    // digest the comparison is skipped.
    const std::string digest = Entre(*xml, "DigestValue");
    if (!digest.empty() && digest != ret.ProtNFe.InfProt.DigVal) {
      if (nota.situacao() != "INCONSISTENTE") {
        // The mark is set on the caller's note as well, although an error is returned. A note
        // without an id has no record to update, and one already marked is not written again.
        nota.set_situacao("INCONSISTENTE");
        if (!nota.id().empty()) {
          if (absl::Status st = svc_->dao().crud->Update(ctx, nota, {"situacao"}); !st.ok())
            return st;
        }
      }
      return absl::InvalidArgumentError(
          "Foi encontrado um protocolo, porém a nota atual está diferente da nota enviada");
    }
    return xml;
  };
  // A stored note gets just the listed fields written, so a field set in a case below must also be
  // named in its list or the change is lost after the call. A note without an id is saved whole.
  auto salva = [&](const std::vector<std::string>& campos) -> absl::Status {
    if (nota.id().empty()) return svc_->Save(ctx, nota);
    return svc_->dao().crud->Update(ctx, nota, campos);
  };

  switch (ret.CStat) {
    // Authorised: the XML and its join with the protocol are built before the note is touched, so
    // a failure in the join leaves its authorisation fields as they were.
    case 100: {
      auto xml = regenera();
      if (!xml.ok()) return xml.status();
      auto proc = dfecomponent::NFeMontaNFeProc(*xml, dfecomponent::GetXml(ret.ProtNFe));
      if (!proc.ok()) return proc.status();
      nota.set_xml_autorizacao(*proc);
      nota.set_situacao("AUTORIZADA");
      *nota.mutable_data_hora_autorizacao() = Carimbo(ret.ProtNFe.InfProt.DhRecbto.instant());
      nota.set_protocolo(ret.ProtNFe.InfProt.NProt);
      return salva({"xmlAutorizacao", "situacao", "dataHoraAutorizacao", "protocolo"});
    }
    case 101: {
      auto xml = regenera();
      if (!xml.ok()) return xml.status();
      // Cancelled: the authorisation's protocol is copied and overwritten with the event's number,
      // reason and date, then joined to the note. The copy leaves ret as received, with regenera
      // having already compared the digest of the original protocol.
      dfecomponent::ProtNFe prot = ret.ProtNFe;
      const auto& ev = ret.ProcEventoNFe;
      prot.InfProt.NProt = ev.RetEvento.InfEvento.NProt;
      prot.InfProt.XMotivo = ev.Evento.InfEvento.DetEvento.XJust;
      prot.InfProt.CStat = 101;
      prot.InfProt.DhRecbto = ev.RetEvento.InfEvento.DhRegEvento;
      auto proc = dfecomponent::NFeMontaNFeProc(*xml, dfecomponent::GetXml(prot));
      if (!proc.ok()) return proc.status();
      nota.set_xml_cancelamento(*proc);
      nota.set_situacao("CANCELADA");
      nota.set_protocolo_cancelamento(ev.RetEvento.InfEvento.NProt);
      nota.set_motivo_cancelamento(ev.Evento.InfEvento.DetEvento.XJust);
      return salva({"xmlCancelamento", "situacao", "protocoloCancelamento", "motivoCancelamento"});
    }
    // 217 says the note is not in the authority's base. These codes prove nothing about the stored
    // note, so it is left alone and the authority's reason is passed on.
    case 217:
    case 526:
    case 613:
      return absl::InvalidArgumentError(
          absl::StrFormat("Protocolo não recuperado: %s ", ret.XMotivo));
    // Both codes mean the use of the note was denied, for an irregularity of the issuer or the
    // recipient. No XML is rebuilt, so the digest is not compared here.
    case 301:
    case 302:
      nota.set_situacao("DENEGADA");
      return salva({"situacao"});
    default:
      break;
  }
  // The reason closest to the note is preferred, then the general one of the answer; with neither,
  // the raw structure goes into the message so that the cause can still be traced.
  std::string motivo = ret.ProtNFe.InfProt.XMotivo;
  if (motivo.empty()) motivo = ret.XMotivo;
  if (!motivo.empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("erro ao tentar consultar protocolo NFE emissor : %s nota %d : erro %s",
                        cfg->nome(), nota.numero(), motivo));
  }
  return absl::InvalidArgumentError(
      absl::StrFormat("erro ao tentar consultar protocolo NFE emissor : %s nota %d : estrutura %s",
                      cfg->nome(), nota.numero(), ret.Xml));
}

// ---------------------------------------------------------------- service status

absl::StatusOr<::nfe::GetWsStatusResponse> ServicoNuvem::GetWsStatus(
    const Context& ctx, const ::nfe::GetWsStatusRequest& req) const {
  // The TemSefaz test also guards d_.sefaz->host, dereferenced further down.
  if (!d_.configServico || !TemSefaz()) {
    return absl::FailedPreconditionError(std::string(kSoNaNuvem));
  }
  auto cfg = d_.configServico(ctx);
  if (!cfg.ok()) return cfg.status();
  if (cfg->id().empty()) return absl::NotFoundError("Configuração não encontrada");
  const absl::Time agora = d_.agora();
  // For a type other than nfce or nfe these defaults hold: production, no model, and no last-query
  // time, so neither the waiting time nor the stamp applies.
  std::string letra = "p", mod;
  // Points into cfg, so writing through it at the end changes the configuration that gravaConfig
  // stores. cfg must not be replaced in between.
  google::protobuf::Timestamp* ultima = nullptr;
  if (req.tipo() == "nfce" || req.tipo() == "nfe") {
    const bool nfce = req.tipo() == "nfce";
    auto* dfe = cfg->mutable_dfe();
    ultima = nfce ? dfe->mutable_nfce_config()->mutable_data_hora_status()
                  : dfe->mutable_nfe_config()->mutable_data_hora_status();
    const std::string ambiente =
        nfce ? dfe->nfce_config().ambiente_padrao() : dfe->nfe_config().ambiente_padrao();
    // Zero seconds means no query is recorded. With the last one at second 1000, a query at 1179
    // is refused (1180 > 1179) and one at 1180 goes through.
    if (ultima->seconds() > 0 &&
        absl::FromUnixSeconds(ultima->seconds()) + absl::Seconds(180) > agora) {
      return absl::InvalidArgumentError(
          "Foi realizada uma consulta recentemente! Aguarde uns minutos antes de realizar uma nova "
          "consulta.");
    }
    // Anything but "h", an empty setting included, is queried as production.
    letra = ambiente == "h" ? "h" : "p";
    mod = nfce ? "65" : "55";
  }
  auto cliente = Componente(ctx, letra);
  if (!cliente.ok()) return cliente.status();
  dfecomponent::RetConsStatServ ret;
  std::string corpo;
  // The authority's codes for the environment are 2 for homologation and 1 for production.
  absl::Status st =
      dfecomponent::ConsultaStatServ(cfg->end_uf(), mod, letra == "h" ? "2" : "1",
                                     cliente->Service.Http.get(), d_.sefaz->host, {}, ret, corpo);
  bool semComunicacao = false;
  if (!st.ok()) {
    // Lack of communication is itself an answer to the question, offline, so it goes on. Other
    // errors say nothing about the service and return before the flag or the time of the query is
    // changed.
    if (absl::StrContains(st.message(), "Erro na comunicação com a Sefaz")) {
      semComunicacao = true;
    } else {
      log::Info(absl::StrFormat(
          "Ocorreu um erro ao efetuar a consulta de status diretamente no SEFAZ: %s",
          st.message()));
      log::Info(absl::StrFormat("XML retornado: %s", corpo));
      return st;
    }
  }
  ::nfe::GetWsStatusResponse out;
  // 107 is the authority's code for a service in operation; other codes count as offline.
  out.set_online(ret.CStat == 107 && !semComunicacao);
  if (out.online()) {
    // A flag that can't be written is just logged in both branches, as the answer to the caller is
    // known all the same.
    if (!status_.SefazOn(req.tipo(), cfg->end_uf(), letra).ok()) {
      log::Error(
          absl::StrFormat("erro ao marcar SEFAZ como online para tipo %s, uf %s, ambiente %s",
                          req.tipo(), cfg->end_uf(), letra));
    }
  } else if (!status_.SefazOff(req.tipo(), cfg->end_uf(), letra).ok()) {
    log::Error(absl::StrFormat("erro ao marcar SEFAZ como offline para tipo %s, uf %s, ambiente %s",
                               req.tipo(), cfg->end_uf(), letra));
  }
  // The time is recorded for offline results too, so the 180 seconds also hold after a query that
  // found no communication. If the configuration can't be written, the request fails even though
  // the status is known.
  if (ultima != nullptr) {
    *ultima = Carimbo(agora);
    if (d_.gravaConfig) {
      if (absl::Status g = d_.gravaConfig(ctx, *cfg); !g.ok()) return g;
    }
  }
  return out;
}

// ---------------------------------------------------------------- explanation

absl::StatusOr<::nfe::ExplainRejectionResponse> ServicoNuvem::ExplainRejection(
    const Context& ctx, const ::nfe::ExplainRejectionRequest& req) const {
  if (absl::StripAsciiWhitespace(req.id()).empty()) {
    return absl::InvalidArgumentError("id da NFe nao informado");
  }
  // Here a missing note and a null record get the same answer, while other read errors keep their
  // own status.
  auto lida = svc_->dao().crud->Get(ctx, std::string(absl::StripAsciiWhitespace(req.id())));
  if (!lida.ok() && lida.status().code() == absl::StatusCode::kNotFound) {
    return absl::NotFoundError("NFe nao encontrada");
  }
  if (!lida.ok()) return lida.status();
  if (*lida == nullptr) return absl::NotFoundError("NFe nao encontrada");
  // A reference into the record lida holds, so lida must live as long as nota is used.
  const auto& nota = static_cast<const ::nfe::Nfe&>(**lida);

  PedidoDeExplicacao p;
  p.TipoDocumento = nota.tipo() == "nfce" ? "NFC-e" : "NF-e";
  p.Orgao = "SEFAZ";
  p.RotuloCodigo = "cStat";
  // The last entry of the list is the one explained. A note without entries falls back on the
  // reason recorded at its entry, and then the code stays empty, in the request and in the
  // response.
  if (nota.rejeicoes_size() > 0) {
    const auto& r = nota.rejeicoes(nota.rejeicoes_size() - 1);
    p.Codigo = std::string(absl::StripAsciiWhitespace(r.cstat()));
    p.MensagemOficial = std::string(absl::StripAsciiWhitespace(r.mensagem()));
  } else {
    p.MensagemOficial = std::string(absl::StripAsciiWhitespace(nota.entrada_motivo_rejeicao()));
  }
  // Empty values are dropped, so the context holds no label without a value.
  auto linha = [&](std::string_view rotulo, const std::string& valor) {
    if (!valor.empty()) p.Contexto.push_back(absl::StrCat(std::string(rotulo), ": ", valor));
  };
  linha("Tipo", nota.tipo());
  linha("Tipo de operação", nota.tipo_operacao());
  linha("Finalidade", nota.finalidade_emissao());
  // An unnumbered note gets no line; number 12 of series 1 gives "Número/Série: 12/1".
  if (nota.numero() > 0)
    linha("Número/Série", absl::StrFormat("%d/%d", nota.numero(), nota.serie()));
  linha("Ambiente", nota.tipo_ambiente());
  linha("Situação atual", nota.situacao());
  if (!nota.forma_emissao().empty()) linha("Forma de emissão", nota.forma_emissao_descricao());

  auto e = Explica(ctx, d_.ia, req.ai_integration_id(), p, kSoNaNuvem);
  if (!e.ok()) return e.status();
  ::nfe::ExplainRejectionResponse out;
  // The code and the message go back as they were put in the request, trimmed, so the caller can
  // show them beside the explanation.
  out.set_cstat(p.Codigo);
  out.set_original_message(p.MensagemOficial);
  out.set_explanation(e->Explanation);
  for (const auto& a : e->RecommendedActions) out.add_recommended_actions(a);
  out.set_severity(e->Severity);
  return out;
}

// ---------------------------------------------------------------- routes

absl::Status ServicoNuvem::Register(api::MethodTable& table, bool emissao) const {
  // Routes take the form "/<service>/<operation>", the service name coming from the generic
  // server, so two instances over different services get different paths.
  const std::string svc = svc_->server().generic().service();
  auto nome = [&svc](std::string_view op) { return "/" + svc + "/" + std::string(op); };
// The same token gives the route's name and the member, so the two can't drift apart. Each use
// expands to a single if statement, which lets the last one follow `if (emissao)`, and it returns
// from Register at the first failure, leaving the remaining routes out.
#define DV_NUVEM_OP(Op) \
  if (auto st = api::HandleMember(table, nome(#Op), this, &ServicoNuvem::Op); !st.ok()) return st;
  DV_NUVEM_OP(CancelarNfe)
  DV_NUVEM_OP(CancelaOuGeraDevolucao)
  DV_NUVEM_OP(ConsultaProtocoloByChave)
  DV_NUVEM_OP(GetWsStatus)
  DV_NUVEM_OP(ExplainRejection)
  if (emissao) DV_NUVEM_OP(EmitirNfe)
#undef DV_NUVEM_OP
  return absl::OkStatus();
}

}  // namespace dv::nfe
