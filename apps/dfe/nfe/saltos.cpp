#include "apps/dfe/nfe/saltos.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/dfe/nfe/service.h"
#include "base/log.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "types/timestamp.h"

namespace dv::nfe {

using ::nfe::Nfe;

namespace {

constexpr int64_t kLimiteDaLista = 1000000;
constexpr absl::Duration kJanelaPadrao = absl::Hours(24 * 60);
constexpr absl::Duration kUltimosDias = absl::Hours(24 * 7);

absl::Status SemPasso(const char* passo) {
  return grpcutil::ErrorFailedPrecondition(
      absl::StrCat("passo da correção de saltos não disponível neste servidor: ", passo));
}

void LinhasDosSaltos(std::string& texto, const ::config::Config& cfg, bool nfce,
                     const std::vector<Salto>& saltos) {
  if (saltos.empty()) return;
  absl::StrAppendFormat(&texto, "\nSaltos em %s: %d\n", nfce ? "NFC-e" : "NF-e", saltos.size());
  for (const Salto& s : saltos) {
    absl::StrAppendFormat(&texto, "Saltos encontrados para a empresa %s (%s): (%s) %d-%d\n",
                          cfg.nome(), cfg.cpf_cnpj(),
                          absl::FormatTime("%d/%m/%Y %H:%M:%S", s.ocorrencia, absl::UTCTimeZone()),
                          s.numeroInicial, s.numeroFinal);
  }
}

bool EhDigito(char c) { return c >= '0' && c <= '9'; }
bool EhDePalavra(char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<Salto> SaltosDaLista(const std::vector<Nfe>& notas, std::string_view tipo) {
  std::vector<Salto> out;
  int64_t anterior = 0;
  for (const Nfe& n : notas) {
    const int64_t numero = n.numero();
    if (anterior == 0) {
      anterior = numero;
      continue;
    }
    if (numero == 0) continue;
    if (numero != anterior + 1) {
      out.push_back(
          {anterior + 1, numero - 1, types::Instante(n.data_hora_emissao()), std::string(tipo)});
    }
    anterior = numero;
  }
  return out;
}

std::vector<Salto> CortaInutilizados(
    const std::vector<Salto>& saltos,
    const std::vector<::inutilizacao::Inutilizacao>& inutilizadas) {
  std::vector<Salto> out;
  for (const Salto& salto : saltos) {
    std::vector<Salto> pedacos = {salto};
    for (const auto& inut : inutilizadas) {
      const int64_t ini = inut.numeroinicial();
      const int64_t fim = inut.numerofinal();
      std::vector<Salto> restam;
      for (const Salto& p : pedacos) {
        if (p.numeroFinal < ini || fim < p.numeroInicial) {
          restam.push_back(p);
          continue;
        }
        if (p.numeroInicial < ini)
          restam.push_back({p.numeroInicial, ini - 1, p.ocorrencia, p.tipo});
        if (fim < p.numeroFinal) restam.push_back({fim + 1, p.numeroFinal, p.ocorrencia, p.tipo});
      }
      pedacos = std::move(restam);
    }
    out.insert(out.end(), pedacos.begin(), pedacos.end());
  }
  return out;
}

std::string TextoDosSaltos(const ::config::Config& cfg, const std::vector<Salto>& nfe,
                           const std::vector<Salto>& nfce) {
  std::string texto;
  LinhasDosSaltos(texto, cfg, false, nfe);
  LinhasDosSaltos(texto, cfg, true, nfce);
  if (!texto.empty()) absl::StrAppend(&texto, std::string(40, '-'), " \n");
  return texto;
}

std::string ExtractChaveFromError(std::string_view texto) {
  size_t i = 0;
  while (i < texto.size()) {
    if (!EhDigito(texto[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < texto.size() && EhDigito(texto[j])) ++j;
    const bool inicio = i == 0 || !EhDePalavra(texto[i - 1]);
    const bool fim = j == texto.size() || !EhDePalavra(texto[j]);
    if (j - i == 44 && inicio && fim) return std::string(texto.substr(i, 44));
    i = j;
  }
  return "";
}

Verificacoes::Verificacoes(InstanciasDeNotas instancias, ListaInutilizacoes inutilizacoes,
                           PassosDaCorrecao passos, std::function<absl::Time()> agora)
    : instancias_(std::move(instancias)),
      inutilizacoes_(std::move(inutilizacoes)),
      passos_(std::move(passos)),
      agora_(std::move(agora)) {}

absl::StatusOr<std::vector<Nfe>> Verificacoes::Notas(const Context& ctx, const Service& svc,
                                                     std::string_view ambiente, absl::Time de,
                                                     absl::Time ate) const {
  ::nfe::ListNfeRequest req;
  filter::Builder b(req.mutable_filter());
  b.InStrings("situacao", {"AUTORIZADA", "CANCELADA", "INUTILIZADA", "INCONSISTENTE"})
      .Gte("dataHoraEmissao", types::ToTimestamp(de));
  if (ate != absl::InfinitePast()) b.Lte("dataHoraEmissao", types::ToTimestamp(ate));
  b.InStrings("tipo", {"nfce", "nfe"}).Eq("tipoAmbiente", std::string(ambiente));
  b.OrderByAsc("numero");
  req.mutable_filter()->set_limit(kLimiteDaLista);
  auto r = svc.server().List(ctx, req);
  if (!r.ok()) return r.status();
  return std::vector<Nfe>(r->nfelist().begin(), r->nfelist().end());
}

absl::StatusOr<ResultadoSaltos> Verificacoes::VerificaSaltosNumeracao(const Context& ctx,
                                                                      const ::config::Config* cfg,
                                                                      absl::Time de,
                                                                      absl::Time ate) const {
  log::Info("Verificando saltos de numeração");
  if (!instancias_.nfe || !instancias_.nfce) {
    log::Error("ServiceNfe ou ServiceNfce não instanciado");
    return ResultadoSaltos{};
  }
  if (cfg == nullptr) return absl::InvalidArgumentError("orgConfig não informado");
  if (de == absl::InfinitePast()) de = agora_() - kJanelaPadrao;
  const std::string ambienteNfe = cfg->dfe().nfe_config().ambiente_padrao();
  const std::string ambienteNfce = cfg->dfe().nfce_config().ambiente_padrao();
  auto nfe = Notas(ctx, *instancias_.nfe, ambienteNfe, de, ate);
  if (!nfe.ok()) return nfe.status();
  auto nfce = Notas(ctx, *instancias_.nfce, ambienteNfce, de, ate);
  if (!nfce.ok()) return nfce.status();
  if (nfe->empty() && nfce->empty()) {
    log::Info("Nenhuma nota encontrada para verificação de saltos");
    return ResultadoSaltos{};
  }
  std::vector<Salto> saltosNfe = SaltosDaLista(*nfe, "nfe");
  std::vector<Salto> saltosNfce = SaltosDaLista(*nfce, "nfce");
  if (saltosNfe.empty() && saltosNfce.empty()) return ResultadoSaltos{};
  ResultadoSaltos out;
  out.nfe = RemoveSaltosJaInutilizados(ctx, saltosNfe, "nfe", ambienteNfe);
  out.nfce = RemoveSaltosJaInutilizados(ctx, saltosNfce, "nfce", ambienteNfce);
  out.texto = TextoDosSaltos(*cfg, out.nfe, out.nfce);
  return out;
}

std::vector<Salto> Verificacoes::RemoveSaltosJaInutilizados(const Context& ctx,
                                                            const std::vector<Salto>& saltos,
                                                            std::string_view tipo,
                                                            std::string_view ambiente) const {
  if (saltos.empty()) return saltos;
  if (!inutilizacoes_) {
    log::Error("Erro ao buscar inutilizações: serviço de inutilizações não iniciado");
    return saltos;
  }
  int64_t menor = saltos.front().numeroInicial;
  int64_t maior = saltos.front().numeroFinal;
  for (const Salto& s : saltos) {
    menor = std::min(menor, s.numeroInicial);
    maior = std::max(maior, s.numeroFinal);
  }
  ::inutilizacao::ListInutilizacaoRequest req;
  filter::Builder(req.mutable_filter())
      .Eq("ambiente", std::string(ambiente))
      .Eq("tipo", tipo == "nfce" ? "c" : "n")
      .Gte("numeroInicial", static_cast<long long>(menor))
      .Lte("numeroFinal", static_cast<long long>(maior))
      .InStrings("situacao", {"AUTORIZADA"})
      .OrderByAsc("dataHoraAutorizacao");
  req.mutable_filter()->set_limit(kLimiteDaLista);
  auto r = inutilizacoes_(ctx, req);
  if (!r.ok()) {
    log::Error(absl::StrFormat("Erro ao buscar inutilizações: %s", r.status().ToString()));
    return saltos;
  }
  if (r->inutilizacaolist().empty()) return saltos;
  return CortaInutilizados(saltos, {r->inutilizacaolist().begin(), r->inutilizacaolist().end()});
}

absl::Status Verificacoes::CorrigeSaltosNumeracao(const Context& ctx,
                                                  const ::config::Config& cfg) const {
  log::Info("Iniciando correção de saltos de numeração");
  auto r = VerificaSaltosNumeracao(ctx, &cfg, absl::InfinitePast(), agora_() - kUltimosDias);
  if (!r.ok()) {
    return absl::Status(
        r.status().code(),
        absl::StrFormat("erro ao verificar saltos de numeração: %s", r.status().message()));
  }
  std::vector<int64_t> numeros;
  for (const Salto& s : r->nfce)
    for (int64_t n = s.numeroInicial; n <= s.numeroFinal; ++n) numeros.push_back(n);
  if (numeros.empty()) {
    log::Info("Nenhum salto de numeração NFCe para processar");
    return absl::OkStatus();
  }
  if (auto st = TrataSaltosNumeracao(ctx, cfg, numeros); !st.ok())
    log::Error(absl::StrFormat("Erro ao processar salto de numeração NFCe: %s", st.ToString()));
  log::Info("Correção de saltos de numeração finalizada");
  return absl::OkStatus();
}

absl::Status Verificacoes::TrataSaltosNumeracao(const Context& ctx, const ::config::Config& cfg,
                                                const std::vector<int64_t>& numeros) const {
  if (!instancias_.nfce)
    return grpcutil::ErrorFailedPrecondition("serviço não encontrado para tipo de nota nfce");
  if (numeros.empty()) return absl::OkStatus();
  ::nfe::ListNfeRequest req;
  std::vector<std::string> textos;
  for (int64_t n : numeros) textos.push_back(absl::StrCat(n));
  filter::Builder(req.mutable_filter()).InStrings("numero", textos);
  // The numbers are compared as numbers on every store.
  req.mutable_filter()->mutable_conditions()->rbegin()->set_field_type(::INT);
  filter::Builder(req.mutable_filter())
      .Eq("tipo", "nfce")
      .Eq("tipoAmbiente", cfg.dfe().nfce_config().ambiente_padrao())
      .InStrings("situacao", {"DIGITADA", "PENDENTE", "REJEITADA", "INCONSISTENTE"});
  auto lista = instancias_.nfce->server().List(ctx, req);
  if (!lista.ok()) return lista.status();
  std::map<int64_t, Nfe> porNumero;
  for (const Nfe& n : lista->nfelist()) porNumero[n.numero()] = n;
  // A number voided by an earlier run keeps its informative record but has
  // no emission date, so the walk sees it as a hole again: voiding it once
  // more would pile up records for one number.
  ::nfe::ListNfeRequest jaInutilizadas;
  filter::Builder(jaInutilizadas.mutable_filter()).InStrings("numero", textos);
  jaInutilizadas.mutable_filter()->mutable_conditions()->rbegin()->set_field_type(::INT);
  filter::Builder(jaInutilizadas.mutable_filter()).Eq("tipo", "nfce").Eq("situacao", "INUTILIZADA");
  auto inutilizadas = instancias_.nfce->server().List(ctx, jaInutilizadas);
  if (!inutilizadas.ok()) return inutilizadas.status();
  std::set<int64_t> numerosInutilizados;
  for (const Nfe& n : inutilizadas->nfelist()) numerosInutilizados.insert(n.numero());

  for (int64_t numero : numeros) {
    auto it = porNumero.find(numero);
    if (it == porNumero.end()) {
      if (numerosInutilizados.count(numero) > 0) continue;
      const absl::Status st = CriaInutilizacao(ctx, cfg, numero, "nfce");
      if (st.ok()) continue;
      if (absl::StrContains(st.message(), "Um numero da faixa ja foi utilizado")) {
        (void)CriaRegistroInconsistente(ctx, cfg, numero, "nfce");
      } else {
        log::Error(absl::StrFormat("Erro ao inutilizar nota %d: %s", numero, st.ToString()));
      }
      continue;
    }
    Nfe& nota = it->second;
    if (nota.forma_emissao() == "cont" || nota.situacao() == "INCONSISTENTE") continue;
    if (nota.situacao() == "REJEITADA") {
      nota.set_situacao("PENDENTE");
      if (auto st = instancias_.nfce->dao().crud->Update(ctx, nota, {"situacao"}); !st.ok()) {
        log::Error(absl::StrFormat("Erro ao alterar situação da nota %d para pendente: %s", numero,
                                   st.ToString()));
      }
      continue;
    }
    if (!nota.chave().empty() && !nota.contingencia_motivo().empty()) {
      if (TentaRecuperarNota(ctx, nota).ok()) {
        log::Info(absl::StrFormat("Nota %d recuperada com sucesso", numero));
        continue;
      }
    }
    const absl::Status enviada = passos_.emite ? passos_.emite(ctx, nota.id()) : SemPasso("envio");
    if (!enviada.ok() && absl::StrContains(enviada.message(), "Duplicidade de NF-e")) {
      if (auto st = TentaRecuperarNota(ctx, nota); !st.ok()) {
        log::Error(absl::StrFormat("Erro ao tentar recuperar nota %d: %s", numero, st.ToString()));
        continue;
      }
    }
    // At most one note goes to the authority per run.
    return absl::OkStatus();
  }
  return absl::OkStatus();
}

absl::Status Verificacoes::TentaRecuperarNota(const Context& ctx, Nfe nota) const {
  log::Info(absl::StrFormat("Tentando recuperar nota número %d com chave %s", nota.numero(),
                            nota.chave()));
  if (!passos_.consultaProtocolo) return SemPasso("consulta de protocolo");
  absl::Status st = passos_.consultaProtocolo(ctx, nota);
  if (st.ok()) {
    log::Info(absl::StrFormat("Nota número %d recuperada com sucesso", nota.numero()));
    return st;
  }
  if (const std::string chave = ExtractChaveFromError(std::string(st.message())); !chave.empty()) {
    log::Info(absl::StrFormat(
        "Chave de acesso extraída do erro: %s. Atualizando nota e tentando novamente.", chave));
    nota.set_chave(chave);
    st = passos_.consultaProtocolo(ctx, nota);
  }
  if (!st.ok() && passos_.naoConstaNaSefaz && passos_.naoConstaNaSefaz(st)) {
    if (!passos_.inutiliza) return SemPasso("inutilização");
    return passos_.inutiliza(ctx, nota, kJustificativaSalto);
  }
  return st;
}

absl::Status Verificacoes::CriaInutilizacao(const Context& ctx, const ::config::Config& cfg,
                                            int64_t numero, std::string_view tipo) const {
  log::Info(absl::StrFormat("Tentando inutilizar número %d tipo %s", numero, tipo));
  const bool nfce = tipo == "nfce";
  Nfe nota;
  nota.set_id(str::Uuid());
  nota.set_numero(static_cast<int32_t>(numero));
  nota.set_serie(nfce ? cfg.dfe().nfce_config().serie_padrao()
                      : cfg.dfe().nfe_config().serie_padrao());
  nota.set_tipo(std::string(tipo));
  nota.set_tipo_ambiente(nfce ? cfg.dfe().nfce_config().ambiente_padrao()
                              : cfg.dfe().nfe_config().ambiente_padrao());
  *nota.mutable_created_at() = types::ToTimestamp(agora_());
  const absl::Status st = passos_.inutiliza ? passos_.inutiliza(ctx, nota, kJustificativaSalto)
                                            : SemPasso("inutilização");
  if (!st.ok() && !absl::StrContains(st.message(), "Numeracao já foi utilizada")) return st;
  return CriaRegistroNotaInutilizada(ctx, cfg, numero);
}

absl::Status Verificacoes::CriaRegistroNotaInutilizada(const Context& ctx,
                                                       const ::config::Config& cfg,
                                                       int64_t numero) const {
  log::Info(absl::StrFormat("Criando registro informativo para NFCe inutilizada %d", numero));
  if (!instancias_.nfce)
    return grpcutil::ErrorFailedPrecondition("serviço não encontrado para tipo de nota nfce");
  Nfe r;
  r.set_id(str::Uuid());
  r.set_numero(static_cast<int32_t>(numero));
  r.set_serie(cfg.dfe().nfce_config().serie_padrao());
  r.set_tipo("nfce");
  r.set_tipo_ambiente("p");
  r.set_situacao("INUTILIZADA");
  *r.mutable_created_at() = types::ToTimestamp(agora_());
  *r.mutable_updated_at() = r.created_at();
  r.mutable_pessoa()->set_nome("NUMERAÇÃO NFCE INUTILIZADA");
  r.set_natureza_operacao("INUTILIZAÇÃO DE NUMERAÇÃO NFCE");
  r.set_subtotal(0);
  r.set_total(0);
  if (auto st = instancias_.nfce->dao().crud->Create(ctx, r); !st.ok()) {
    log::Error(absl::StrFormat("Erro ao criar registro de NFCe inutilizada %d: %s", numero,
                               st.ToString()));
    return st;
  }
  log::Info(absl::StrFormat("Registro informativo criado para NFCe inutilizada %d", numero));
  return absl::OkStatus();
}

absl::Status Verificacoes::CriaRegistroInconsistente(const Context& ctx,
                                                     const ::config::Config& cfg, int64_t numero,
                                                     std::string_view tipo) const {
  log::Info(absl::StrFormat("Criando registro informativo para NFCe inconsistente %d", numero));
  if (!passos_.enviaRegistroInconsistente) return SemPasso("registro de inconsistência");
  Nfe r = RegistroInconsistente(cfg, numero, tipo, agora_());
  const absl::Status st = passos_.enviaRegistroInconsistente(ctx, cfg, r);
  if (st.ok()) return st;
  const std::string chave = ExtractChaveFromError(std::string(st.message()));
  if (!absl::StrContains(st.message(), "Duplicidade de NF-e") || chave.empty()) return st;
  if (!instancias_.nfce)
    return grpcutil::ErrorFailedPrecondition("serviço não encontrado para tipo de nota nfce");
  r.set_chave(chave);
  r.set_situacao("INCONSISTENTE");
  r.set_id(str::Uuid());
  if (auto cria = instancias_.nfce->dao().crud->Create(ctx, r); !cria.ok()) {
    log::Error(absl::StrFormat("Erro ao criar registro de NFCe inconsistente %d: %s", numero,
                               cria.ToString()));
    return cria;
  }
  log::Info(absl::StrFormat("Registro informativo criado para NFCe inconsistente %d", numero));
  return absl::OkStatus();
}

Nfe RegistroInconsistente(const ::config::Config& cfg, int64_t numero, std::string_view tipo,
                          absl::Time agora) {
  Nfe r;
  r.set_numero(static_cast<int32_t>(numero));
  r.set_serie(cfg.dfe().nfce_config().serie_padrao());
  r.set_tipo(std::string(tipo));
  r.set_tipo_ambiente(cfg.dfe().nfce_config().ambiente_padrao());
  r.set_situacao("INCONSISTENTE");
  for (auto* t : {r.mutable_created_at(), r.mutable_updated_at(), r.mutable_data_hora_emissao(),
                  r.mutable_data_hora_saida()})
    *t = types::ToTimestamp(agora);
  r.set_finalidade_emissao("nor");
  r.set_natureza_operacao("REGISTRO DE INCONSISTENCIA");
  r.set_subtotal(0.01);
  r.set_total(0.01);

  ::nfe::ItemModel& item = *r.add_produtos();
  item.set_id(str::Uuid());
  item.set_produto_nome("REGISTRO DE INCONSISTENCIA");
  item.set_codigo("0000000");
  item.set_ncm("00000000");
  item.set_cfop("5102");
  item.set_quantidade(1);
  item.set_quantidadetrib(1);
  item.set_valor_unitario(0.01);
  item.set_valorunitariotrib(0.01);
  item.set_total(0.01);
  item.set_subtotal(0.01);
  item.set_un("UN");
  item.set_untrib("UN");
  auto* imp = item.mutable_impostos();
  const std::string& regime = cfg.dfe().regime_tributario();
  auto* icms = imp->mutable_icms();
  icms->set_cst(regime == "SIMPLES" || regime == "INDIVIDUAL" ? "102" : "00");
  icms->set_origem("0");
  icms->set_base_valor(0.01);
  auto* ipi = imp->mutable_ipi();
  ipi->set_cst("99");
  ipi->set_base_valor(0.01);
  auto* pis = imp->mutable_pis();
  pis->set_cst("99");
  pis->set_base_valor(0.01);
  auto* cofins = imp->mutable_cofins();
  cofins->set_cst("99");
  cofins->set_base_valor(0.01);
  imp->mutable_aliquotasnacionais();

  ::nfe::PagamentoModel& pag = *r.add_pagamentos();
  pag.set_id(str::Uuid());
  pag.set_formapagamentocodigo("01");
  pag.set_formapagamentonome("Dinheiro");
  pag.set_numeroparcelas("1");
  pag.set_valor(0.01);
  pag.set_valortroco(0);
  pag.set_cartaocodigoautorizacao(std::string(16, '0'));
  pag.set_cartaobandeira("01");
  pag.set_cartaocnpjadministradora(std::string(14, '0'));
  pag.set_comprovantetef(std::string(16, '0'));
  return r;
}

}  // namespace dv::nfe
