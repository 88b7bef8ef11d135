// Incoming notes in the cloud: the note service's instance for the notes
// suppliers issue to the company ("nfeentrada" over "dfe_entrada"), served as
// `nfe.NfeEntradaService`. Every way in (the national distribution by NSU,
// an access key, an XML text, a photo) ends in one stored note per key,
// "PENDENTE" until the company decides; the recipient's manifest events go to
// the tax authority and every answer is recorded on the note.
//
// What the operations need from outside comes in `DependenciasEntrada`; a
// neighbour left unset makes the operations that need it fail with a failed
// precondition naming it, never a call through nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/dfecomponent/certificado.h"
#include "apps/dfe/dfecomponent/dfeutil/cadeia.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/dfecomponent/eventos/eventos.h"
#include "apps/dfe/dfecomponent/sefaz/manifestacao.h"
#include "apps/dfe/nfe/cfop_conversao.h"
#include "apps/dfe/nfe/nfe_entrada.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/travas_chave.h"
#include "apps/dfe/nfeentrada/aceite.h"
#include "apps/dfe/nfeentrada/produtos_sincronia.h"
#include "base/context.h"
#include "base/tarefas.h"
#include "filter/filter.pb.h"
#include "models/token_interno.h"

namespace dv::nfeentrada {

struct FontesDeCusto;

inline constexpr char kNfeEntradaService[] = "nfe.NfeEntradaService";
inline constexpr char kColecaoEntrada[] = "dfe_entrada";

// Situations of an incoming note.
inline constexpr std::string_view kDigitada = "DIGITADA";
inline constexpr std::string_view kManifestada = "MANIFESTADA";
inline constexpr std::string_view kForaDoPrazo = "FORA DO PRAZO";
inline constexpr std::string_view kIndisponivelSefaz = "INDISPONIVEL SEFAZ";
inline constexpr std::string_view kPendente = "PENDENTE";
inline constexpr std::string_view kAceita = "ACEITA";
inline constexpr std::string_view kRejeitada = "REJEITADA";
inline constexpr std::string_view kCancelada = "CANCELADA";

using nfe::kEntradaNaoInicializada;
// The part of the client's transport failure the rules look for.
inline constexpr std::string_view kErroComunicacao = "Erro na comunicação com a Sefaz";

// One notification of imported notes.
struct AvisoDeEntradas {
  std::string org, titulo, corpo, url, rotulo;
  std::string tipo = "fiscal.nfe_entrada.importada";
  std::string modulo = "dfe.nfe_entrada";
};

// One question to the AI hub: function key, system prompt, the user's
// message and the photo attached (empty: none).
struct PerguntaIa {
  std::string funcao, integracao, sistema, mensagem;
  std::string anexo, anexoTipo;
};

// An active organisation: id and name.
struct Organizacao {
  std::string id, nome;
};

struct DependenciasEntrada {
  // The company configuration and its store (the cursor and the block).
  std::function<absl::StatusOr<::config::Config>(const Context&)> config;
  std::function<absl::Status(const Context&, const ::config::Config&)> gravaConfig;
  // The exchange with the authority; none: no authority here.
  std::optional<dfeutil::ConfiguracaoSefaz> sefaz;
  // The certificate authorities a supplier's signing certificate must chain
  // to ("dfe.entrada.ca_files"); none or empty: every note is refused.
  std::shared_ptr<const dfeutil::AutoridadesConfiaveis> autoridades;
  dfecomponent::CarregaCertificadoFn certificado;
  // The company's entry-CFOP records (none: the default table).
  nfe::ListaCfopsEntrada cfops;
  // The active organisations (at most 10000).
  std::function<absl::StatusOr<std::vector<Organizacao>>(const Context&)> organizacoes;
  std::function<absl::Status(const Context&, const AvisoDeEntradas&)> notifica;
  // The AI hub's JSON answer (the object's text) to one question.
  std::function<absl::StatusOr<std::string>(const Context&, const PerguntaIa&)> ia;
  models::TokenInterno tokenInterno;
  std::function<absl::Time()> agora = [] { return absl::Now(); };
  // The waits between the distribution's tries (tests record them).
  std::function<void(absl::Duration)> espera = [](absl::Duration d) { absl::SleepFor(d); };
  // Acceptance: the payables and stock services, the product import, the
  // item steps, the user-group check (OK: granted) and the announcement of
  // a decided note (event, note, audit action).
  ClientesDoAceite clientes;
  ImportaProdutos importaProdutos;
  PassosDoAceite aceite;
  std::function<absl::Status(const Context&, std::string_view chave)> permissao;
  std::function<void(const Context&, std::string_view evento, const ::nfe::Nfe&,
                     std::string_view acao)>
      publica;
};

// The outcome of one manifest event: the authority's answer, whether it was
// received (an answer text came back) and the failure, if any.
struct ResultadoEvento {
  eventos::RetEnvEvento ret;
  absl::Status status;
  bool recebido() const { return !ret.XmlRecebido.empty(); }
  int cstat() const { return ret.RetEvento.InfEvento.CStat; }
};

// The outcome of an event: the transport failure as an internal error; 135,
// 573 and 596 a success; any other code a plain refusal with its message.
absl::Status ProcessaRetornoEvento(const absl::Status& erro, const eventos::RetEnvEvento& ret);
// The event record of a received answer appended to the note.
void AdicionaEventoNfe(const Context& ctx, ::nfe::Nfe& nota, const eventos::RetEnvEvento& ret,
                       absl::Time agora);
// An event summary applied to a note in memory; whether the note changed.
bool AplicaEventoNaNota(::nfe::Nfe& nota, const dfecomponent::ResEvento& ev, absl::Time agora);
// The issuer's cancellation marked on the note; whether it changed (an
// accepted or cancelled note stays as it is).
bool MarcaCancelada(::nfe::Nfe& nota, std::string_view protocolo, std::string_view motivo,
                    const types::Time& quando);
// Whether the text (or the failure's text) holds the part.
inline bool Contem(std::string_view texto, std::string_view parte) {
  return texto.find(parte) != std::string_view::npos;
}
inline bool Contem(const absl::Status& st, std::string_view parte) {
  return Contem(std::string_view(st.message().data(), st.message().size()), parte);
}
// The 44 digits of a typed key (everything else removed).
std::string SoDigitos(std::string_view s);

class ServicoEntrada {
 public:
  // svc: the note service's incoming-note instance (kind 3).
  ServicoEntrada(std::shared_ptr<nfe::Service> svc, DependenciasEntrada d);
  // Joins the background tasks the acceptances started.
  ~ServicoEntrada();

  const nfe::Service& service() const { return *svc_; }

  // The CRUD operations, the shared note operations and the incoming-note
  // operations in the table, the routes on the gateway.
  absl::Status Register(api::MethodTable& table, api::Mux& mux) const;

  // ---- manifest events ----
  absl::StatusOr<::nfe::NfeEntradaConfirmarOperacaoResponse> NfeEntradaConfirmarOperacao(
      const Context& ctx, const ::nfe::NfeEntradaConfirmarOperacaoRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaCienciaOperacaoResponse> NfeEntradaCienciaOperacao(
      const Context& ctx, const ::nfe::NfeEntradaCienciaOperacaoRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaDesconhecimentoOperacaoResponse>
  NfeEntradaDesconhecimentoOperacao(const Context& ctx,
                                    const ::nfe::NfeEntradaDesconhecimentoOperacaoRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaOperacaoNaoRealizadaResponse> NfeEntradaOperacaoNaoRealizada(
      const Context& ctx, const ::nfe::NfeEntradaOperacaoNaoRealizadaRequest& r) const;

  // ---- imports ----
  absl::StatusOr<::nfe::NfeEntradaImportaPelaChaveResponse> NfeEntradaImportaPelaChave(
      const Context& ctx, const ::nfe::NfeEntradaImportaPelaChaveRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaImportaXmlStringResponse> NfeEntradaImportaXmlString(
      const Context& ctx, const ::nfe::NfeEntradaImportaXmlStringRequest& r) const;
  // The manifested notes imported by key (20 at most per call, at once):
  // the notes imported and the last failure recorded.
  std::pair<std::vector<::nfe::Nfe>, absl::Status> NfeEntradaImportaNotasManifestadas(
      const Context& ctx) const;
  // Stores a note built from an XML or a photo: one note per key.
  absl::StatusOr<::nfe::Nfe> GravaEntradaImportada(const Context& ctx, ::nfe::Nfe nota,
                                                   std::string_view chave,
                                                   std::string_view ufEmitente,
                                                   std::string_view ufDestinatario) const;

  // ---- decisions on a note ----
  absl::StatusOr<::nfe::NfeEntradaAceitarResponse> NfeEntradaAceitar(
      const Context& ctx, const ::nfe::NfeEntradaAceitarRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaDesfazAceiteResponse> NfeEntradaDesfazAceite(
      const Context& ctx, const ::nfe::NfeEntradaDesfazAceiteRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaRejeitarResponse> NfeEntradaRejeitar(
      const Context& ctx, const ::nfe::NfeEntradaRejeitarRequest& r) const;
  // The CRUD deletion under the note's lock in one transaction, so an
  // accepted note's payables and stock go with it or the note stays.
  absl::StatusOr<::nfe::DeleteNfeResponse> Exclui(const Context& ctx,
                                                  const ::nfe::DeleteNfeRequest& r) const;
  // Waits for the background tasks started so far (tests).
  void AguardaTarefas() const;

  // ---- the authority's view ----
  absl::StatusOr<::nfe::NfeEntradaConsultaSituacaoResponse> NfeEntradaConsultaSituacao(
      const Context& ctx, const ::nfe::NfeEntradaConsultaSituacaoRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaConsultaNotaResponse> NfeEntradaConsultaNota(
      const Context& ctx, const ::nfe::NfeEntradaConsultaNotaRequest& r) const;

  // ---- jobs over every company ----
  absl::Status ImportaEntradaTodasEmpresas(const Context& ctx) const;
  absl::Status ImportaNotasManifestadasTodasEmpresas(const Context& ctx) const;
  void NotificaEntradasImportadas(const Context& ctx, const std::string& org,
                                  const std::vector<::nfe::Nfe>& notas) const;

  // ---- photo ----
  absl::StatusOr<::nfe::NfeEntradaImportaImagemResponse> NfeEntradaImportaImagem(
      const Context& ctx, const ::nfe::NfeEntradaImportaImagemRequest& r) const;

  // ---- AI: linking the items left open, suggesting cash prices ----
  absl::StatusOr<::nfe::NfeEntradaVinculaIaResponse> NfeEntradaVinculaIa(
      const Context& ctx, const ::nfe::NfeEntradaVinculaIaRequest& r) const;
  absl::StatusOr<::nfe::NfeEntradaSugerePrecosIaResponse> NfeEntradaSugerePrecosIa(
      const Context& ctx, const ::nfe::NfeEntradaSugerePrecosIaRequest& r) const;

  // ---- internal senders of the events (also used by the other roads) ----
  ResultadoEvento EnviaEvento(const Context& ctx, const ::config::Config& cfg,
                              const dfecomponent::ClienteDfe& cliente, std::string_view tpEvento,
                              std::string_view chave, std::string_view justificativa = "") const;
  // The confirmation an acceptance asks for, recorded on the note in memory:
  // a note the issuer cancelled (650) is stored "CANCELADA" and the
  // acceptance refused; any other failure is only logged.
  absl::Status ProcessaEventoAceite(const Context& ctx, const ::config::Config& cfg,
                                    ::nfe::Nfe& nota) const;
  // The refusal events a rejection asks for (210220, then 210240 with the
  // rejection's reason); one refused after the authority answered puts the
  // note back to "PENDENTE", stores it and fails.
  absl::Status ProcessaEventosRecusa(const Context& ctx, const ::config::Config& cfg,
                                     const ::nfe::NfeEntradaRejeitarRequest& r,
                                     ::nfe::Nfe& nota) const;
  // The answer and situation recorded on the key's note waiting in "MANIFESTADA".
  absl::Status RegistraEventoSefaz(const Context& ctx, std::string_view chave,
                                   std::string_view situacao,
                                   const eventos::RetEnvEvento& ret) const;

 private:
  absl::StatusOr<::config::Config> Config(const Context& ctx) const;
  absl::StatusOr<dfecomponent::ClienteDfe> Componente(const Context& ctx,
                                                      const ::config::Config& cfg,
                                                      std::string_view ambiente) const;
  // The stored notes of the key, newest first.
  absl::StatusOr<std::vector<::nfe::Nfe>> NotasDaChave(const Context& ctx,
                                                       std::string_view chave) const;
  absl::StatusOr<std::vector<::nfe::Nfe>> Lista(const Context& ctx, const ::Filter& f) const;
  // The supplier's accepted notes, most recently accepted first, at most 50.
  absl::StatusOr<std::vector<::nfe::Nfe>> AceitasDoFornecedor(const Context& ctx,
                                                              std::string_view cpfCnpj) const;
  absl::StatusOr<::nfe::Nfe> LeNota(const Context& ctx, std::string_view id) const;
  absl::Status Grava(const Context& ctx, const ::nfe::Nfe& nota, bool novo) const;
  absl::StatusOr<::nfe::Nfe> ManifestoPorRpc(const Context& ctx, std::string_view id,
                                             std::string_view tpEvento, std::string_view motivo,
                                             std::string_view logErro, bool pelaLoja) const;
  absl::StatusOr<std::vector<::nfe::Nfe>> ConsultaDistribuicao(const Context& ctx) const;
  absl::StatusOr<std::vector<::nfe::Nfe>> AvancaNsu(const Context& ctx, ::config::Config cfg,
                                                    const dfecomponent::RetDistDFeInt& ret,
                                                    std::vector<::nfe::Nfe> notas) const;
  absl::Status CadastraNfeResumida(const Context& ctx, const dfecomponent::ResNFe& res,
                                   std::string_view situacao,
                                   const eventos::RetEnvEvento* ret) const;
  absl::Status AplicaEvento(const Context& ctx, const dfecomponent::ResEvento& ev) const;
  absl::Time Agora() const { return d_.agora(); }
  // The catalogue the linking and the costs read, and the costs' sources.
  const nfe::ClientesDeCadastro& Cadastros() const;
  FontesDeCusto FontesDoCusto() const;
  void InstalaGanchosDoAceite();
  // The acceptance's item steps: the ones set in the dependencies, the
  // service's own for the others (valid while the service lives).
  PassosDoAceite Passos() const;
  absl::Status PreparaProdutos(const Context& ctx, const ::config::Config& cfg,
                               const PassosDoAceite& p, const ::nfe::NfeEntradaAceitarRequest& req,
                               validation::Validation& v, ::nfe::Nfe& nota) const;
  void Publica(const Context& ctx, const ::nfe::Nfe& nota, std::string_view acao) const;

  std::shared_ptr<nfe::Service> svc_;
  DependenciasEntrada d_;
  // One import of a key at a time.
  std::shared_ptr<nfe::TravasDeChave> travas_;
  std::shared_ptr<TarefasEmFundo> fundo_ = std::make_shared<TarefasEmFundo>();
};

// The instance's API-server service: the registration and, for the plain
// routes of the jobs, internal calls or the admin token only.
std::unique_ptr<app::Services> NewServices(std::shared_ptr<ServicoEntrada> svc,
                                           std::string tokenAdmin);

// The jobs the instance offers, started by name by the cloud's job runner.
std::vector<app::Job> GetJobs(std::shared_ptr<const ServicoEntrada> svc);

// The credit reader of the note service's item addition: per product of the
// referenced incoming notes, the reversal it applies to an added item.
// Without the instance a note that references keys fails with internal
// kEntradaNaoInicializada.
struct CreditoAquisicao {
  double Quantidade = 0, ValorIbs = 0, ValorCbs = 0;
  bool Ambiguo = false;
};
absl::StatusOr<std::map<std::string, CreditoAquisicao>> CreditosDasNotasReferenciadas(
    const Context& ctx, const nfe::Service* entrada, const ::nfe::Nfe& nota);
void AplicaEstornoCredito(::nfe::ItemModel& item, const CreditoAquisicao* credito);
// Fills the note service's slot with the reader over the instance.
void LigaCreditos(nfe::Service& notas, std::shared_ptr<const nfe::Service> entrada);

// The origins of the keys a note references, read from the instances in the
// order given (issued NF-e, NFC-e, incoming notes: a key found in one is not
// looked for in the next): per key its number of items and the item number
// of each product (0 for a product in more than one item). None without a
// referenced key.
absl::StatusOr<std::map<std::string, nfe::NotaOrigem>> OrigensReferenciadas(
    const Context& ctx, const std::vector<const nfe::Service*>& instancias, const ::nfe::Nfe& nota);
// Fills the note service's slot with the origins over those instances (held
// weakly: one of them may be the service itself).
void LigaOrigens(nfe::Service& notas, std::vector<std::weak_ptr<const nfe::Service>> instancias);

}  // namespace dv::nfeentrada
