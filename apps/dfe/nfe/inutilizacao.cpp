#include "apps/dfe/nfe/inutilizacao.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/dfe/dfecomponent/dfeutil/mensagens.h"
#include "apps/dfe/dfecomponent/dfeutil/soap.h"
#include "apps/dfe/dfecomponent/nfe.h"
#include "apps/dfe/dfecomponent/sefaz/consultas.h"
#include "apps/dfe/nfe/nuvem.h"
#include "dao/trava.h"
#include "filter/builders.h"
#include "str/ids.h"

namespace dv::nfe {

ServicoDeInutilizacao::ServicoDeInutilizacao(inutilizacao::InutilizacaoServer server,
                                             std::shared_ptr<dao::Crud> store,
                                             DependenciasInutilizacao d)
    : server_(std::move(server)), store_(std::move(store)), d_(std::move(d)) {}

absl::StatusOr<::inutilizacao::EnviaInutilizacaoResponse> ServicoDeInutilizacao::Envia(
    const Context& chamador, const ::inutilizacao::EnviaInutilizacaoRequest& req) const {
  // A voiding under way is finished even when the caller goes away.
  const Context solto = chamador.WithoutCancel();
  if (!req.has_inutilizacao() || req.inutilizacao().id().empty())
    return absl::InvalidArgumentError("Requisição inválida");
  // The request names a stored record of the caller's company: the stored
  // one is what goes to the authority and what its answer is written over,
  // under its lock, so two sends of one record void its range once and no
  // caller rewrites a record by sending it.
  auto lida = dao::RegistroTravado::Le(*store_, solto, req.inutilizacao().id());
  if (!lida.ok()) return lida.status();
  const auto* gravado = lida->Como<::inutilizacao::Inutilizacao>();
  if (gravado == nullptr) return absl::NotFoundError("Inutilização não encontrada");
  const Context& ctx = lida->Ctx();
  ::inutilizacao::Inutilizacao registro = *gravado;
  if (registro.situacao() != "DIGITADA") {
    return absl::InvalidArgumentError(
        "Para enviar uma inutilização, é necessário que a mesma esteja DIGITADA");
  }
  ::inutilizacao::EnviaInutilizacaoResponse out;
  if (int64_t{registro.numerofinal()} - registro.numeroinicial() <= kNumerosPorInutilizacao) {
    if (absl::Status st = Autoriza(ctx, registro); !st.ok()) return st;
    *out.mutable_inutilizacao() = std::move(registro);
    return out;
  }
  const int64_t ultimo = registro.numerofinal();
  for (int64_t primeiro = registro.numeroinicial(); primeiro <= ultimo;) {
    ::inutilizacao::Inutilizacao parte;
    *parte.mutable_createdat() = Carimbo(d_.agora());
    *parte.mutable_updatedat() = parte.createdat();
    parte.set_id(str::Uuid());
    parte.set_userid(registro.userid());
    parte.set_username(registro.username());
    parte.set_ano(registro.ano());
    parte.set_serie(registro.serie());
    parte.set_ambiente(registro.ambiente());
    parte.set_tipo(registro.tipo());
    parte.set_situacao(registro.situacao());
    parte.set_justificativa(registro.justificativa());
    parte.set_numeroinicial(static_cast<int32_t>(primeiro));
    parte.set_numerofinal(
        static_cast<int32_t>(std::min<int64_t>(primeiro + kNumerosPorInutilizacao - 1, ultimo)));
    if (absl::Status st = store_->Create(ctx, parte); !st.ok()) return st;
    d_.pausa(absl::Seconds(2));
    if (absl::Status st = Autoriza(ctx, parte); !st.ok()) return st;
    primeiro = int64_t{parte.numerofinal()} + 1;
    registro.set_id(parte.id());
    registro.set_numeroinicial(parte.numeroinicial());
    registro.set_numerofinal(parte.numerofinal());
  }
  *out.mutable_inutilizacao() = std::move(registro);
  return out;
}

absl::Status ServicoDeInutilizacao::Autoriza(const Context& ctx,
                                             ::inutilizacao::Inutilizacao& registro) const {
  const std::string ambiente = registro.ambiente() == "h" ? "h" : "p";
  if (!d_.config) return absl::FailedPreconditionError(std::string(kConfigureAEmissao));
  auto cfg = d_.config(ctx);
  if (!cfg.ok()) return cfg.status();
  auto cliente = CarregaComponent(ctx, d_.config, d_.certificado, ambiente, d_.sefaz.ambiente,
                                  nullptr, d_.sefaz);
  if (!cliente.ok()) return cliente.status();
  cliente->Service.SetTimeout(absl::Seconds(60));

  dfecomponent::EnviInutilizacao pedido;
  pedido.Mod = registro.tipo() == "c" ? "65" : "55";
  pedido.Ano = registro.ano();
  pedido.CNPJ = cfg->cpf_cnpj();
  pedido.Serie = registro.serie();
  pedido.NNFIni = registro.numeroinicial();
  pedido.NNFFin = registro.numerofinal();
  pedido.XJust = dfecomponent::NormalizaCaracteresEspeciais(registro.justificativa());
  dfecomponent::RetInutilizacao ret;
  if (absl::Status st = dfecomponent::NFeInutilizacao(*cliente, pedido, ret); !st.ok()) {
    if (dfeutil::SefazForaAr(st)) return absl::InvalidArgumentError(std::string(kSefazForaDoAr));
    return absl::InvalidArgumentError(st.message());
  }
  const auto& inf = ret.InfInut;
  if (inf.CStat == 102) {
    auto proc = dfecomponent::NFeMontaInutilizacaoProc(ret.XmlEnviado, ret.XmlRetornado);
    if (!proc.ok()) return proc.status();
    registro.set_situacao("AUTORIZADA");
    registro.set_xmlautorizacao(*proc);
    *registro.mutable_datahoraautorizacao() = Carimbo(inf.DhRecbto.instant());
    registro.set_protocolo(inf.NProt);
    return store_->Update(ctx, registro, {});
  }
  auto* r = registro.add_rejeicoes();
  r->set_id(str::Uuid());
  r->set_cstat(std::to_string(inf.CStat));
  r->set_mensagem(inf.XMotivo);
  *r->mutable_datahora() = Carimbo(d_.agora());
  *r->mutable_datahorasituacaodoc() = registro.updatedat();
  registro.set_situacao("REJEITADA");
  if (absl::Status st = store_->Update(ctx, registro, {}); !st.ok()) return st;
  return absl::InvalidArgumentError(dfeutil::MensagemSefazNFe(inf.CStat, inf.XMotivo));
}

absl::StatusOr<std::optional<::inutilizacao::Inutilizacao>>
ServicoDeInutilizacao::FindPorFaixaNumeracao(const Context& ctx, std::string_view ambiente,
                                             std::string_view tipo, std::string_view situacao,
                                             int32_t ano, int32_t serie, int32_t inicial,
                                             int32_t final_) const {
  ::Filter f;
  filter::Builder(&f)
      .Eq("ambiente", std::string(ambiente))
      .Eq("tipo", std::string(tipo))
      .Eq("situacao", std::string(situacao))
      .Eq("ano", ano)
      .Eq("serie", serie)
      .Eq("numeroInicial", inicial)
      .Eq("numeroFinal", final_);
  f.set_limit(1);
  auto r = store_->List(ctx, f);
  if (!r.ok()) return r.status();
  if (r->empty()) return std::optional<::inutilizacao::Inutilizacao>();
  return std::optional<::inutilizacao::Inutilizacao>(
      static_cast<const ::inutilizacao::Inutilizacao&>(*r->front()));
}

absl::Status ServicoDeInutilizacao::InutilizaNumeroDaNota(const Context& ctx,
                                                          const ::nfe::Nfe& nota,
                                                          std::string_view justificativa) const {
  const std::string tipo = nota.tipo() == "nfce" ? "c" : "n";
  const std::string ambiente = nota.tipo_ambiente() == "p" ? "p" : "h";
  const int32_t ano = static_cast<int32_t>(
      absl::ToCivilYear(absl::FromUnixSeconds(nota.created_at().seconds()), absl::UTCTimeZone())
          .year());
  auto achado = FindPorFaixaNumeracao(ctx, ambiente, tipo, "DIGITADA", ano, nota.serie(),
                                      nota.numero(), nota.numero());
  if (!achado.ok()) return achado.status();
  if (achado->has_value()) {
    ::inutilizacao::EnviaInutilizacaoRequest r;
    *r.mutable_inutilizacao() = **achado;
    return Envia(ctx, r).status();
  }
  // Made "DIGITADA" and sent at once: the note reads "INUTILIZADA" only
  // once the authority voided its number.
  ::inutilizacao::Inutilizacao novo;
  novo.set_id(str::Uuid());
  *novo.mutable_createdat() = Carimbo(d_.agora());
  *novo.mutable_updatedat() = novo.createdat();
  novo.set_situacao("DIGITADA");
  novo.set_tipo(tipo);
  novo.set_ambiente(ambiente);
  novo.set_ano(ano);
  novo.set_serie(nota.serie());
  novo.set_numeroinicial(nota.numero());
  novo.set_numerofinal(nota.numero());
  novo.set_justificativa(std::string(justificativa));
  ::inutilizacao::CreateInutilizacaoRequest criar;
  *criar.mutable_inutilizacao() = std::move(novo);
  auto criado = server_.Create(ctx, criar);
  if (!criado.ok()) return criado.status();
  ::inutilizacao::EnviaInutilizacaoRequest envio;
  *envio.mutable_inutilizacao() = criado->inutilizacao();
  return Envia(ctx, envio).status();
}

}  // namespace dv::nfe
