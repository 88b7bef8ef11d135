// The recipient's manifest events: sending them, reading the authority's
// answer, recording it on the note.
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "base/log.h"
#include "models/app_context.h"
#include "str/ids.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;

// Reduces a send to one status for EnviaEvento: Internal when the authority could not be reached
// properly, OK for the accepted codes, InvalidArgument for the rest. Callers can thus tell a
// transport problem from a refusal by its code.
absl::Status ProcessaRetornoEvento(const absl::Status& erro, const eventos::RetEnvEvento& ret) {
  if (!erro.ok() && Contem(erro, kErroComunicacao)) {
    // This choice only sets the log level: an authority that is down gives a warning, another
    // communication failure an error. Both return the same Internal status.
    if (dfeutil::SefazForaAr(erro)) {
      log::Warn("Sefaz não respondeu ao tentar da Ciência da Operação", {log::Err(erro)});
    } else {
      log::Error("Falha na comunicação com a Sefaz ao tentar da Ciência da Operação",
                 {log::Err(erro)});
    }
    return absl::InternalError(absl::StrCat(
        "falha na comunicação com a SEFAZ ao processar a Ciência/Confirmação da Operação: ",
        erro.message()));
  }
  // ret is read only when the call succeeded. A failure that is not a communication one therefore
  // goes on with code 0 and an empty reason, and ends as InvalidArgument below.
  const int cstat = erro.ok() ? ret.RetEvento.InfEvento.CStat : 0;
  // These three codes count as done. Any other is a refusal, including 650, which
  // ProcessaEventoAceite has to pick out by itself.
  if (cstat == 135 || cstat == 573 || cstat == 596) return absl::OkStatus();
  // A refusal is the company's to read, not a fault of this system.
  return absl::InvalidArgumentError(
      dfeutil::MensagemSefazNFe(cstat, erro.ok() ? ret.RetEvento.InfEvento.XMotivo : ""));
}

// Appends the event to the note in memory only; it lasts if the caller stores the note afterwards.
// Refused events are added as well, with their code and reason.
void AdicionaEventoNfe(const Context& ctx, Nfe& nota, const eventos::RetEnvEvento& ret,
                       absl::Time agora) {
  // Without a returned XML there is no answer to record, so a send that got nothing back leaves
  // the note as it was.
  if (ret.XmlRecebido.empty()) return;
  const auto& inf = ret.RetEvento.InfEvento;
  const models::AppContext app = models::GetAppContext(ctx);
  auto* e = nota.add_eventos();
  e->set_id(str::Uuid());
  types::SetTimestamp(agora, e->mutable_created_at());
  e->set_user_id(app.UserId);
  e->set_user_name(app.UserFullName);
  e->set_codigo(inf.TpEvento);
  e->set_descricao(inf.XEvento);
  e->set_protocolo(inf.NProt);
  // created_at is the moment given by the caller, while this is the time stated in the answer. It
  // stays unset when the answer has none, so a zero time is not stored as if it were real.
  if (!inf.DhRegEvento.IsZero())
    types::SetTimestamp(inf.DhRegEvento, e->mutable_data_hora_evento());
  e->set_c_stat(std::to_string(inf.CStat));
  e->set_mensagem(inf.XMotivo);
  e->set_xml_envio(ret.XmlEnviado);
  e->set_xml_retorno(ret.XmlRecebido);
}

// Sends the event and judges the answer without touching the note. The result carries the raw
// answer next to the status, so callers can record an event even when it was refused.
ResultadoEvento ServicoEntrada::EnviaEvento(const Context& /*ctx*/, const ::config::Config& cfg,
                                            const dfecomponent::ClienteDfe& cliente,
                                            std::string_view tpEvento, std::string_view chave,
                                            std::string_view justificativa) const {
  ResultadoEvento r;
  absl::Status erro;
  const std::string& cnpj = cfg.cpf_cnpj();
  // The code picks the sending function. Whatever is not one of the three codes tested goes out as
  // an operation not carried out, the one event that uses justificativa.
  if (tpEvento == "210200") {
    erro = dfecomponent::NFeManifestacaoConfirmacao(cliente, cnpj, chave, r.ret);
  } else if (tpEvento == "210210") {
    erro = dfecomponent::NFeManifestacaoCienciaOperacao(cliente, cnpj, chave, r.ret);
  } else if (tpEvento == "210220") {
    erro = dfecomponent::NFeManifestacaoDesconhecimento(cliente, cnpj, chave, r.ret);
  } else {
    erro = dfecomponent::NFeManifestacaoOperacaoNaoRealizada(cliente, cnpj, chave, justificativa,
                                                             r.ret);
  }
  r.status = ProcessaRetornoEvento(erro, r.ret);
  return r;
}

// Moves a note on only while it is still in kManifestada. If no note has the key, or the first one
// found is in another situation, it returns OK and writes nothing, so an outcome already recorded
// is not overwritten.
absl::Status ServicoEntrada::RegistraEventoSefaz(const Context& ctx, std::string_view chave,
                                                 std::string_view situacao,
                                                 const eventos::RetEnvEvento& ret) const {
  auto notas = NotasDaChave(ctx, chave);
  if (!notas.ok()) return notas.status();
  if (notas->empty() || notas->front().situacao() != kManifestada) return absl::OkStatus();
  Nfe nota = notas->front();
  nota.set_situacao(std::string(situacao));
  AdicionaEventoNfe(ctx, nota, ret, Agora());
  return Grava(ctx, nota, false);
}

// The common path of the four manifest RPCs: read the note, send the event, record it, store. It
// leaves situacao alone; what changes on the note is its list of events.
absl::StatusOr<Nfe> ServicoEntrada::ManifestoPorRpc(const Context& ctx, std::string_view id,
                                                    std::string_view tpEvento,
                                                    std::string_view motivo,
                                                    std::string_view logErro, bool pelaLoja) const {
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  // A placeholder, since StatusOr needs a value or an error; each branch below replaces it or
  // returns.
  absl::StatusOr<Nfe> lida = absl::UnknownError("");
  // pelaLoja selects the reader: LeNota directly, or the NF-e server's Get. The empty id is turned
  // away here only on the second path.
  if (pelaLoja) {
    lida = LeNota(ctx, id);
  } else {
    if (id.empty()) return absl::InvalidArgumentError("Informe o id do registro para consultar");
    ::nfe::GetNfeRequest g;
    g.set_id(std::string(id));
    auto r = svc_->server().Get(ctx, g);
    if (!r.ok()) return r.status();
    lida = r->nfe();
  }
  if (!lida.ok()) return lida.status();
  Nfe nota = *std::move(lida);
  auto cliente = Componente(ctx, *cfg, cfg->dfe().nfe_config().ambiente_padrao());
  if (!cliente.ok()) return cliente.status();
  ResultadoEvento r = EnviaEvento(ctx, *cfg, *cliente, tpEvento, nota.chave(), motivo);
  // Added before the status is examined, so that the stored note has the event whether it was
  // accepted or refused.
  AdicionaEventoNfe(ctx, nota, r.ret, Agora());
  if (!r.status.ok()) {
    // The refused event stays recorded on the note.
    if (r.recebido()) (void)Grava(ctx, nota, false);
    log::Error(logErro, {log::Err(r.status), log::Field("chave", nota.chave())});
    return r.status;
  }
  // A storage error is returned even though the authority has already taken the event at this
  // point.
  if (auto st = Grava(ctx, nota, false); !st.ok()) return st;
  return nota;
}

// Sends the confirmation that goes with an acceptance. Only a cancelled note, or a client that
// cannot be built, stops the acceptance. Outside the cancelled case the new event is left in nota
// for the caller to store.
absl::Status ServicoEntrada::ProcessaEventoAceite(const Context& ctx, const ::config::Config& cfg,
                                                  Nfe& nota) const {
  auto cliente = Componente(ctx, cfg, cfg.dfe().nfe_config().ambiente_padrao());
  if (!cliente.ok()) return cliente.status();
  ResultadoEvento r = EnviaEvento(ctx, cfg, *cliente, "210200", nota.chave());
  AdicionaEventoNfe(ctx, nota, r.ret, Agora());
  // Must be tested before r.status, which is also a failure for 650: the branch below would just
  // log it and let the acceptance continue. Here the note becomes kCancelada, loses its acceptance
  // time and is stored at once, because the error returned ends the caller's flow.
  if (r.cstat() == 650) {
    nota.set_situacao(std::string(kCancelada));
    nota.clear_entrada_data_hora_aceite_rejeicao();
    nota.set_motivo_cancelamento(absl::StrFormat(
        "Cancelada ou denegada pelo emitente, identificado ao confirmar a operação: %s",
        r.ret.RetEvento.InfEvento.XMotivo));
    if (auto st = Grava(ctx, nota, false); !st.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao registrar o cancelamento da nota: ", st.message()));
    }
    return absl::FailedPreconditionError(
        "Essa nota foi cancelada ou denegada e não pode ser aceita. A situação dela foi "
        "atualizada para CANCELADA.");
  }
  // Any other failure is logged and then passed over, so an unreachable authority does not hold
  // back the acceptance.
  if (!r.status.ok()) {
    log::Warn("[NfeEntradaAceitar] - erro ao emitir evento 210200 - Confirmacao da Operacao",
              {log::Err(r.status), log::Field("chave", nota.chave())});
  }
  return absl::OkStatus();
}

// Sends the events the user asked for when rejecting a note: none, one or both. Unlike in the
// acceptance, a failed event here fails the operation.
absl::Status ServicoEntrada::ProcessaEventosRecusa(const Context& ctx, const ::config::Config& cfg,
                                                   const ::nfe::NfeEntradaRejeitarRequest& req,
                                                   Nfe& nota) const {
  if (!req.emitir_evento_desconhecimento_operacao() && !req.emitir_evento_operacao_nao_realizada())
    return absl::OkStatus();
  auto cliente = Componente(ctx, cfg, cfg.dfe().nfe_config().ambiente_padrao());
  if (!cliente.ok()) return cliente.status();
  struct Evento {
    bool pedido;
    std::string tipo, justificativa, log;
  };
  // The rows are built before the first pass and own their strings, so the justification is a copy
  // and does not depend on the note's field, which the loop may clear. The order is fixed: 210220,
  // then 210240.
  for (const Evento& e : {
           Evento{req.emitir_evento_desconhecimento_operacao(), "210220", "",
                  "[NfeEntradaRejeitar] - erro ao emitir evento 210220 - Desconhecimento da "
                  "Operação"},
           Evento{req.emitir_evento_operacao_nao_realizada(), "210240",
                  nota.entrada_motivo_rejeicao(),
                  "[NfeEntradaRejeitar] - erro ao emitir evento 210240 - Operação Nao Realizada"},
       }) {
    if (!e.pedido) continue;
    ResultadoEvento r = EnviaEvento(ctx, cfg, *cliente, e.tipo, nota.chave(), e.justificativa);
    AdicionaEventoNfe(ctx, nota, r.ret, Agora());
    if (r.status.ok()) continue;
    // An answered refusal undoes the rejection: the note returns to kPendente without reason or
    // time, and is stored with the refused event. If both events were asked for and 210220 is
    // refused, 210240 is not sent. With no answer nothing is reset or stored here, and only the
    // error goes back.
    if (r.recebido()) {
      nota.set_situacao(std::string(kPendente));
      nota.clear_entrada_motivo_rejeicao();
      nota.clear_entrada_data_hora_aceite_rejeicao();
      (void)Grava(ctx, nota, false);
    }
    log::Error(e.log, {log::Err(r.status), log::Field("chave", nota.chave())});
    return r.status;
  }
  return absl::OkStatus();
}

absl::StatusOr<::nfe::NfeEntradaConfirmarOperacaoResponse>
ServicoEntrada::NfeEntradaConfirmarOperacao(
    const Context& ctx, const ::nfe::NfeEntradaConfirmarOperacaoRequest& r) const {
  auto n = ManifestoPorRpc(ctx, r.id(), "210200", "",
                           "Erro ao emitir evento 210200 - Confirmação da Operação", false);
  if (!n.ok()) return n.status();
  ::nfe::NfeEntradaConfirmarOperacaoResponse out;
  *out.mutable_nfe() = *std::move(n);
  return out;
}

absl::StatusOr<::nfe::NfeEntradaCienciaOperacaoResponse> ServicoEntrada::NfeEntradaCienciaOperacao(
    const Context& ctx, const ::nfe::NfeEntradaCienciaOperacaoRequest& r) const {
  auto n = ManifestoPorRpc(ctx, r.id(), "210210", "",
                           "Erro ao emitir evento 210210 - Ciência da Operação", false);
  if (!n.ok()) return n.status();
  ::nfe::NfeEntradaCienciaOperacaoResponse out;
  *out.mutable_nfe() = *std::move(n);
  return out;
}

// The one RPC of the four that passes pelaLoja as true, so its note is read through LeNota.
absl::StatusOr<::nfe::NfeEntradaDesconhecimentoOperacaoResponse>
ServicoEntrada::NfeEntradaDesconhecimentoOperacao(
    const Context& ctx, const ::nfe::NfeEntradaDesconhecimentoOperacaoRequest& r) const {
  auto n = ManifestoPorRpc(ctx, r.id(), "210220", "",
                           "Erro ao emitir evento 210220 -  Desconhecimento da Operação", true);
  if (!n.ok()) return n.status();
  ::nfe::NfeEntradaDesconhecimentoOperacaoResponse out;
  *out.mutable_nfe() = *std::move(n);
  return out;
}

absl::StatusOr<::nfe::NfeEntradaOperacaoNaoRealizadaResponse>
ServicoEntrada::NfeEntradaOperacaoNaoRealizada(
    const Context& ctx, const ::nfe::NfeEntradaOperacaoNaoRealizadaRequest& r) const {
  auto v = validation::Validation::NewWithContext(ctx);
  v.IsFilled("Motivo da não realização da operação", r.motivo(), 15, 255);
  // A reason that breaks the limits of 15 and 255 is turned away before the note is read or
  // anything is sent.
  if (auto st = v.InvalidArgument(); !st.ok()) return st;
  // The event carries the reason without its surrounding blanks.
  const std::string motivo(absl::StripAsciiWhitespace(r.motivo()));
  auto nota = ManifestoPorRpc(ctx, r.id(), "210240", motivo,
                              "Erro ao emitir evento 210240 - ConfirOperação não Realizada", false);
  if (!nota.ok()) return nota.status();
  ::nfe::NfeEntradaOperacaoNaoRealizadaResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

}  // namespace dv::nfeentrada
