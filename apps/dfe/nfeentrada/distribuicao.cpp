// What the national distribution tells about the company's incoming notes:
// the documents after the stored cursor, batch after batch, and the events
// of one stored note (the situation query).
#include <cstdint>
#include <limits>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/dfecomponent/dfeutil/conferencia.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/crud.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/app_context.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;

namespace {

constexpr std::string_view kCancelamento = "110111";

absl::TimeZone SaoPaulo() {
  return timezone::LoadZone("America/Sao_Paulo").value_or(dfecomponent::FusoBRT());
}

}  // namespace

bool MarcaCancelada(Nfe& nota, std::string_view protocolo, std::string_view motivo,
                    const types::Time& quando) {
  if (nota.situacao() == kCancelada || nota.situacao() == kAceita) return false;
  nota.set_situacao(std::string(kCancelada));
  nota.set_protocolo_cancelamento(std::string(protocolo));
  nota.set_motivo_cancelamento(std::string(motivo));
  if (!quando.IsZero()) types::SetTimestamp(quando, nota.mutable_data_hora_cancelamento());
  nota.clear_entrada_data_hora_aceite_rejeicao();
  return true;
}

bool AplicaEventoNaNota(Nfe& nota, const dfecomponent::ResEvento& ev, absl::Time agora) {
  bool mudou = false;
  bool registrado = false;
  for (const auto& e : nota.eventos()) {
    if (e.codigo() == ev.TpEvento && e.protocolo() == ev.NProt) registrado = true;
  }
  if (!registrado) {
    auto* e = nota.add_eventos();
    e->set_id(str::Uuid());
    types::SetTimestamp(agora, e->mutable_created_at());
    e->set_codigo(ev.TpEvento);
    e->set_descricao(ev.XEvento);
    e->set_protocolo(ev.NProt);
    if (!ev.DhEvento.IsZero()) types::SetTimestamp(ev.DhEvento, e->mutable_data_hora_evento());
    e->set_mensagem(ev.XJust);
    mudou = true;
  }
  // Also for a cancellation recorded before: a note that missed it is
  // cancelled now.
  if (ev.TpEvento == kCancelamento && MarcaCancelada(nota, ev.NProt, ev.XJust, ev.DhEvento))
    mudou = true;
  return mudou;
}

// ------------------------------------------------------- situation query

absl::StatusOr<::nfe::NfeEntradaConsultaSituacaoResponse>
ServicoEntrada::NfeEntradaConsultaSituacao(
    const Context& ctx, const ::nfe::NfeEntradaConsultaSituacaoRequest& r) const {
  if (r.id().empty()) return absl::InvalidArgumentError("id nao passado por parametro");
  auto lida = svc_->dao().crud->Get(ctx, r.id());
  if (!lida.ok() && !Is(lida.status(), dao::ErrRecordNotFound)) return lida.status();
  if (!lida.ok() || *lida == nullptr || static_cast<const Nfe&>(**lida).id().empty() ||
      static_cast<const Nfe&>(**lida).tipo() != "nfeentrada") {
    return absl::NotFoundError("Nota de entrada não encontrada");
  }
  Nfe nota = static_cast<const Nfe&>(**lida);
  if (nota.chave().empty()) {
    return absl::FailedPreconditionError(
        "Essa nota não tem chave de acesso, não dá para consultar no SEFAZ");
  }
  ::nfe::NfeEntradaConsultaSituacaoResponse out;
  const auto& ultima = nota.entrada_data_hora_consulta_sefaz();
  if (!r.forcar() && types::TimestampValido(ultima) &&
      Agora() - types::Instante(ultima) < absl::Minutes(30)) {
    *out.mutable_nfe() = std::move(nota);
    return out;
  }
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  auto cliente = Componente(ctx, *cfg, "p");
  if (!cliente.ok()) return cliente.status();
  cliente->Service.SetTimeout(absl::Seconds(30));
  dfecomponent::NfeDistDFeInteresseResult dist;
  if (auto st = dfecomponent::NFeDownload(*cliente, cfg->cpf_cnpj(), nota.chave(), dist);
      !st.ok()) {
    log::Warn("[NfeEntradaConsultaSituacao] - erro ao consultar a nota no ambiente nacional",
              {log::Err(st), log::Field("chave", nota.chave())});
    return absl::InvalidArgumentError(
        "Não foi possível falar com o SEFAZ agora. Tente novamente em instantes.");
  }
  const auto& ret = dist.RetDistDFeInt;
  if (ret.CStat != 137 && ret.CStat != 138) {
    const std::string texto = dfeutil::MensagemSefazNFe(ret.CStat, ret.XMotivo);
    log::Warn(absl::StrFormat("[NfeEntradaConsultaSituacao] - %s", texto),
              {log::Field("chave", nota.chave()), log::Field("cstat", std::to_string(ret.CStat))});
    return absl::InvalidArgumentError(texto);
  }
  bool cancelada = false;
  for (const auto& doc : ret.LoteDistDFeInt.DocZip) {
    if (!doc.ResEvento.ChNFe.empty()) {
      AplicaEventoNaNota(nota, doc.ResEvento, Agora());
      if (doc.ResEvento.TpEvento == kCancelamento) cancelada = true;
    } else if (!doc.ResNFe.ChNFe.empty() && doc.ResNFe.CSitNFe == 3) {
      MarcaCancelada(nota, "", "", doc.ResNFe.DhRecbto);
      cancelada = true;
    }
  }
  types::SetTimestamp(Agora(), nota.mutable_entrada_data_hora_consulta_sefaz());
  if (auto st = Grava(ctx, nota, false); !st.ok()) {
    return absl::InternalError(
        absl::StrCat("falha ao gravar o resultado da consulta: ", st.message()));
  }
  out.set_consultado(true);
  out.set_cancelada(cancelada);
  if (!cancelada) {
    out.set_mensagem("O documento continua válido no SEFAZ.");
  } else if (nota.situacao() == kAceita) {
    out.set_mensagem(
        "Essa nota foi cancelada pelo emitente e já está ACEITA no sistema. Desfaça o aceite para "
        "estornar as contas a pagar e a entrada no estoque.");
  } else {
    out.set_mensagem(
        "Essa nota foi cancelada pelo emitente e a situação dela no sistema passou a ser "
        "CANCELADA.");
  }
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// ---------------------------------------------------------- distribution

absl::StatusOr<::nfe::NfeEntradaConsultaNotaResponse> ServicoEntrada::NfeEntradaConsultaNota(
    const Context& ctx, const ::nfe::NfeEntradaConsultaNotaRequest&) const {
  auto notas = ConsultaDistribuicao(ctx);
  if (!notas.ok()) return notas.status();
  auto [manifestadas, falha] = NfeEntradaImportaNotasManifestadas(ctx);
  if (!falha.ok()) {
    if (grpcutil::ErrorIsBusinessRule(falha)) {
      log::Warn("[NfeEntradaConsultaNota] - nota manifestada ficou sem o XML completo",
                {log::Err(falha)});
    } else {
      log::Error("[NfeEntradaConsultaNota] - erro ao baixar o XML completo das notas manifestadas",
                 {log::Err(falha)});
    }
  }
  ::nfe::NfeEntradaConsultaNotaResponse out;
  for (auto& n : *notas) *out.add_nfelist() = std::move(n);
  for (auto& n : manifestadas) *out.add_nfelist() = std::move(n);
  return out;
}

absl::StatusOr<std::vector<Nfe>> ServicoEntrada::ConsultaDistribuicao(const Context& ctx) const {
  auto cfg = Config(ctx);
  if (!cfg.ok()) return cfg.status();
  const auto& nfeCfg = cfg->dfe().nfe_config();
  if (types::TimestampValido(nfeCfg.entrada_consulta_bloqueada_ate()) &&
      Agora() < types::Instante(nfeCfg.entrada_consulta_bloqueada_ate())) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "O SEFAZ bloqueou essa consulta por 1h(regra do SEFAZ), tente novamente após '%s'",
        absl::FormatTime("%d/%m/%Y %H:%M:%S",
                         types::Instante(nfeCfg.entrada_consulta_bloqueada_ate()), SaoPaulo())));
  }
  auto cliente = Componente(ctx, *cfg, "p");
  if (!cliente.ok()) return cliente.status();
  cliente->Service.SetTimeout(absl::Seconds(60));
  dfecomponent::NfeDistDFeInteresseResult dist;
  for (int tentativa = 1;; ++tentativa) {
    dist = {};
    auto st = dfecomponent::NFeDownloadConsultaNotas(*cliente, cfg->cpf_cnpj(),
                                                     nfeCfg.entrada_nsu(), dist);
    if (st.ok()) break;
    log::Warn("[NfeEntradaConsultaNota] - Erro ao consultar notas de entrada",
              {log::Err(st), log::Field("tentativa", absl::StrFormat("%d/3", tentativa))});
    if (!Contem(st, kErroComunicacao)) return absl::InternalError(std::string(st.message()));
    if (tentativa == 3) {
      return absl::InvalidArgumentError(
          "SEFAZ demorou demais pra processar, talvez porque tenha muitas notas, tente novamente "
          "em instantes.");
    }
    d_.espera(absl::Seconds(5 * tentativa));
  }
  const auto& ret = dist.RetDistDFeInt;
  const std::string org = models::GetAppContext(ctx).OrgId;
  log::Info("[NfeEntradaConsultaNota] - retorno da distribuicao de DF-e",
            {log::Field("org_id", org), log::Field("cstat", std::to_string(ret.CStat)),
             log::Field("ult_nsu", std::to_string(ret.UltNSU)),
             log::Field("max_nsu", std::to_string(ret.MaxNSU)),
             log::Field("documentos", std::to_string(ret.LoteDistDFeInt.DocZip.size()))});
  switch (ret.CStat) {
    case 137:
      return AvancaNsu(ctx, *cfg, ret, {});
    case 138: {
      std::vector<Nfe> notas;
      bool saltada = false;
      for (const auto& doc : ret.LoteDistDFeInt.DocZip) {
        if (!doc.ResEvento.ChNFe.empty()) {
          if (auto st = AplicaEvento(ctx, doc.ResEvento); !st.ok()) {
            log::Warn("[NfeEntradaConsultaNota] - erro ao aplicar evento distribuido",
                      {log::Err(st), log::Field("chave", doc.ResEvento.ChNFe)});
            saltada = true;
          }
        } else if (!doc.ResNFe.ChNFe.empty()) {
          ResultadoEvento c = EnviaEvento(ctx, *cfg, *cliente, "210210", doc.ResNFe.ChNFe);
          if (!c.status.ok()) {
            if (Contem(c.status, "O serviço da SEFAZ não respondeu")) {
              log::Warn("O serviço da SEFAZ não respondeu. Saltando para próxima nota.",
                        {log::Err(c.status)});
              saltada = true;
            } else if (c.cstat() == 650) {
              log::Warn("Nota cancelada ou denegada na SEFAZ. Saltando para próxima nota.",
                        {log::Err(c.status)});
            } else {
              log::Warn("Erro ao manifestar a nota resumida. Saltando para próxima nota.",
                        {log::Err(c.status)});
              saltada = true;
            }
            continue;
          }
          absl::Status st = c.cstat() == 596
                                ? CadastraNfeResumida(ctx, doc.ResNFe, kForaDoPrazo, &c.ret)
                                : CadastraNfeResumida(ctx, doc.ResNFe, kManifestada, nullptr);
          if (!st.ok()) {
            log::Warn("Erro ao cadastrar a nota resumida.", {log::Err(st)});
            return st;
          }
        } else if (doc.Schema == "procNFe_v4.00.xsd") {
          ::nfe::NfeEntradaImportaXmlStringRequest x;
          x.set_xmlstring(doc.Xml);
          auto importada = NfeEntradaImportaXmlString(ctx, x);
          if (!importada.ok()) {
            const std::string texto(importada.status().message());
            if (Contem(texto, "FORA DO PRAZO") || Contem(texto, "Já existe uma NF-e cadastrada"))
              continue;
            // A note the company only may see (carrier, authorised third
            // party) is not its purchase: passed over, or the cursor would
            // never move past it.
            if (texto == dfeutil::MensagemSefazNFe(575, "")) {
              log::Warn("[NfeEntradaConsultaNota] - nota distribuida nao destinada a empresa");
              continue;
            }
            // Refused like any other text whose signature or protocol does
            // not hold; the cursor moves past it all the same.
            if (Is(importada.status(), dfeutil::ErrNotaNaoConfere)) {
              log::Warn("[NfeEntradaConsultaNota] - nota distribuida recusada na conferencia",
                        {log::Err(importada.status())});
              continue;
            }
            log::Warn("Erro ao importar a nota completa.", {log::Err(importada.status())});
            return importada.status();
          }
          notas.push_back(importada->nfe());
        }
      }
      if (saltada) {
        log::Warn(
            "[NfeEntradaConsultaNota] - lote com nota saltada, ultNSU mantido para reprocessar",
            {log::Field("org_id", org)});
        return notas;
      }
      return AvancaNsu(ctx, *cfg, ret, std::move(notas));
    }
    case 656: {
      ::config::Config novo = *cfg;
      types::SetTimestamp(
          Agora() + absl::Hours(1),
          novo.mutable_dfe()->mutable_nfe_config()->mutable_entrada_consulta_bloqueada_ate());
      absl::Status st = d_.gravaConfig
                            ? d_.gravaConfig(ctx, novo)
                            : absl::FailedPreconditionError(
                                  "configuração da empresa não iniciada neste dispositivo");
      if (!st.ok()) {
        log::Warn("Erro ao salvar o bloqueio do sefaz.", {log::Err(st)});
        return st;
      }
      return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(656, ret.XMotivo));
    }
    default:
      log::Warn("rejeicao na consulta de nota de entrada",
                {log::Err(dfeutil::MensagemSefazNFe(ret.CStat, ret.XMotivo))});
      return std::vector<Nfe>{};
  }
}

absl::StatusOr<std::vector<Nfe>> ServicoEntrada::AvancaNsu(const Context& ctx, ::config::Config cfg,
                                                           const dfecomponent::RetDistDFeInt& ret,
                                                           std::vector<Nfe> notas) const {
  const int64_t atual = cfg.dfe().nfe_config().entrada_nsu();
  if (ret.UltNSU <= atual) return notas;
  // The stored cursor holds 32 bits: a number past it stops the cursor
  // rather than wrapping back to documents already handled.
  if (ret.UltNSU > std::numeric_limits<int32_t>::max()) {
    log::Error("[NfeEntradaConsultaNota] - ultNSU maior que o cursor gravado comporta",
               {log::Field("org_id", models::GetAppContext(ctx).OrgId),
                log::Field("ult_nsu", std::to_string(ret.UltNSU))});
    return notas;
  }
  cfg.mutable_dfe()->mutable_nfe_config()->set_entrada_nsu(static_cast<int32_t>(ret.UltNSU));
  absl::Status st =
      d_.gravaConfig
          ? d_.gravaConfig(ctx, cfg)
          : absl::FailedPreconditionError("configuração da empresa não iniciada neste dispositivo");
  if (!st.ok()) {
    log::Warn("Erro ao salvar o último NSU.", {log::Err(st)});
    return st;
  }
  if (ret.UltNSU < ret.MaxNSU) {
    auto mais = ConsultaDistribuicao(ctx);
    if (!mais.ok()) return mais.status();
    for (auto& n : *mais) notas.push_back(std::move(n));
  }
  return notas;
}

absl::Status ServicoEntrada::CadastraNfeResumida(const Context& ctx,
                                                 const dfecomponent::ResNFe& res,
                                                 std::string_view situacao,
                                                 const eventos::RetEnvEvento* ret) const {
  if (situacao == kManifestada && res.CSitNFe != 1) return absl::OkStatus();
  auto existentes = NotasDaChave(ctx, res.ChNFe);
  if (!existentes.ok()) return existentes.status();
  if (existentes->empty()) {
    Nfe nota;
    nota.set_id(str::Uuid());
    types::SetTimestamp(Agora(), nota.mutable_created_at());
    nota.set_tipo("nfeentrada");
    nota.set_situacao(std::string(situacao));
    nota.set_chave(res.ChNFe);
    nota.mutable_pessoa()->set_nome(res.XNome);
    nota.mutable_pessoa()->set_cpfcnpj(res.CNPJ);
    nota.mutable_pessoa()->set_ie(res.IE);
    if (!res.DhEmi.IsZero()) types::SetTimestamp(res.DhEmi, nota.mutable_data_hora_emissao());
    nota.set_total(res.VNF);
    nota.set_protocolo(res.NProt);
    if (ret) AdicionaEventoNfe(ctx, nota, *ret, Agora());
    auto st = Grava(ctx, nota, true);
    if (Is(st, dao::ErrRecordExists) || Is(st, dao::ErrViolationUniqKey)) return absl::OkStatus();
    return st;
  }
  Nfe nota = existentes->front();
  if (nota.situacao() != kManifestada || ret == nullptr) return absl::OkStatus();
  nota.set_situacao(std::string(situacao));
  AdicionaEventoNfe(ctx, nota, *ret, Agora());
  return Grava(ctx, nota, false);
}

absl::Status ServicoEntrada::AplicaEvento(const Context& ctx,
                                          const dfecomponent::ResEvento& ev) const {
  auto notas = NotasDaChave(ctx, ev.ChNFe);
  if (!notas.ok()) return notas.status();
  if (notas->empty()) return absl::OkStatus();
  Nfe nota = notas->front();
  if (!AplicaEventoNaNota(nota, ev, Agora())) return absl::OkStatus();
  return Grava(ctx, nota, false);
}

}  // namespace dv::nfeentrada
