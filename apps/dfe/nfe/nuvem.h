// The note service's road to the tax authority, run by the cloud: the
// emission of a note (numbered, checked, signed, sent, its answer applied),
// the cancellation, the protocol query, the service status, the settlement
// of the terminals' contingency notes, the voiding of single numbers and the
// explanation of a rejection.
//
// The terminal builds the same operations without an authority, an AI or a
// configuration client: they run their own checks and then answer the
// failed precondition kSoNaNuvem, the note unchanged.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/dfe/dfecomponent/dfeutil/configuracao.h"
#include "apps/dfe/dfecomponent/sefaz/autorizacao.h"
#include "apps/dfe/nfe/emissao.h"
#include "apps/dfe/nfe/explicacao.h"
#include "apps/dfe/nfe/ligacao.h"
#include "apps/dfe/nfe/lote.h"
#include "apps/dfe/nfe/rejeicao_repetida.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/status_sefaz.h"
#include "base/context.h"
#include "base/tarefas.h"

namespace dv::nfe {

inline constexpr std::string_view kSoNaNuvem = "Operação da NFC-e disponível apenas na nuvem";
inline constexpr std::string_view kSefazForaDoAr =
    "Sefaz está fora do ar, tente novamente mais tarde!";
inline constexpr std::string_view kConfigureAEmissao =
    "Configure a emissão de notas fiscais da empresa antes de emitir";
inline constexpr std::string_view kSefazNaoRespondeu = "SEFAZ NAO RESPONDEU";
inline constexpr std::string_view kEmissaoEmCurso =
    "Esta nota já está sendo enviada à SEFAZ: aguarde o resultado do envio em curso";
inline constexpr std::string_view kMotivoSubstituicao =
    "EMITIDA OUTRA NFCE EM CONTINGENCIA EM SUBSTITUIACAO A ESSA";

// The events of a note's history that say its stock moved: by its
// authorisation, and back by its cancellation. Each happens once per note.
inline constexpr std::string_view kEstoqueMovimentado = "ESTOQUE_MOVIMENTADO";
inline constexpr std::string_view kEstoqueEstornado = "ESTOQUE_ESTORNADO";

// Whether the authority's answer says it does not know the note.
bool NaoConstaNaSefaz(const absl::Status& erro);

// A record's timestamp of an instant.
google::protobuf::Timestamp Carimbo(absl::Time t);

// The process's batch-send time limit; zero (the start) sends with 11 s.
absl::Duration TimeoutEnvioLote();
void SetTimeoutEnvioLote(absl::Duration d);

// What a release of a note above the maximum value allows: the approved
// value of the current release for (approval type, record key), none when
// no release is in force.
using LiberacaoVigente = std::function<absl::StatusOr<std::optional<double>>(
    const Context&, std::string_view tipo, std::string_view chave)>;

// Voids single numbers (the voiding service); unset: the note is left as is
// and the settlement logs the failure.
using InutilizaNumero =
    std::function<absl::Status(const Context&, const ::nfe::Nfe&, std::string_view justificativa)>;

struct DependenciasNuvem {
  // The company configuration.
  LeConfig config;
  // The catalogue the direct emission resolves its items in.
  ListaProdutos listaProdutos;
  // The exchange with the authority; none (the terminal): nothing is sent.
  std::optional<dfeutil::ConfiguracaoSefaz> sefaz;
  dfecomponent::CarregaCertificadoFn certificado;
  LeResponsavelTecnico responsavelTecnico;
  // Availability flags' store; null: none reachable.
  std::shared_ptr<SaudeDosServicos> saude;
  // Repeated-rejection counts; null: none reachable.
  std::shared_ptr<ContadorDeRejeicoes> rejeicoes;
  // The AI call of the rejection explanation; unset: none.
  GeraExplicacao ia;
  // The configuration service of the status query (read, write); unset: none.
  std::function<absl::StatusOr<::config::Config>(const Context&)> configServico;
  std::function<absl::Status(const Context&, const ::config::Config&)> gravaConfig;
  LiberacaoVigente liberacaoVigente;
  InutilizaNumero inutiliza;
  // Starts the XML e-mails of a note just authorised and stored (the
  // recipient's, the accountant's copy); unset: none.
  std::function<void(const Context&, const ::config::Config&, const ::nfe::Nfe&)> aposAutorizar;
  // The process's one bus ("EVENT_NFE_UPDATE", "EVENT_NCM_DESACTIVATED");
  // none: nothing is published.
  std::shared_ptr<eventbus::Service> barramento;
  // The stock movements of an NF-e's items, into (entrada) or out of the
  // stock; unset: no stock moves.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&, bool entrada)> movimentaEstoque;
  // The recipients of authorised notes merged into the people registry, in
  // the background (`fundo`); unset: none.
  std::function<absl::Status(const Context&, const std::vector<::nfe::Nfe>&)> sincronizaPessoas;
  std::shared_ptr<TarefasEmFundo> fundo;
  // Marks this process's own calls (they skip the maximum-value check).
  models::TokenInterno tokenInterno;
  // The terminal's emission is not counted.
  bool contaEmissoes = true;
  std::function<absl::Time()> agora = [] { return absl::Now(); };
};

// The cloud road's neighbours given by the note service's wiring, into d.
void LigaEmissao(const ClientesDaEmissao& c, DependenciasNuvem& d);

// "normal": a stored note, stored after a rejection; "autorizar": a direct
// emission, whose rejection is not stored.
enum class AcaoEmissao { kNormal, kAutorizar };

// The maximum value per note and its approval key.
inline constexpr double kValorMaximoPadrao = 500000.00;
std::string ChaveNotaAcimaDoValor(std::string_view modelo, std::string_view cpf_cnpj, double total);

// The rejection text with each "nItem:N" that names an existing item with a
// name as "item N: <name>", and code 778's NCM.
std::string ProcessaRejeicaoGrpc(const ::nfe::Nfe& nota, const dfecomponent::ProtNFe& prot);
// "A IE %s enviada nesta nota foi %s" for the codes naming an IE, else "".
std::string IeEnviada(int cstat, const ::nfe::Nfe& nota, const ::config::Config& cfg);

class ServicoNuvem {
 public:
  ServicoNuvem(std::shared_ptr<Service> svc, DependenciasNuvem d);

  // ---- emission ----
  absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                     const ::nfe::EmitirNfeRequest& req) const;
  absl::StatusOr<::nfe::Nfe> EmiteGravada(const Context& ctx, std::string_view id) const;
  absl::StatusOr<::nfe::Nfe> Emite(const Context& ctx, ::nfe::Nfe nota, AcaoEmissao acao) const;
  absl::Status EnviaLote(const Context& ctx, Lote& lote, dfecomponent::ClienteDfe& cliente,
                         dfecomponent::RetEnviNFe& ret) const;
  // `chaveRejeicoes`: the repeated-rejection key of the lote as checked
  // before sending (the writer completes the models it sends); empty: taken
  // from the lote.
  absl::StatusOr<::nfe::Nfe> ProcessaRetorno(const Context& ctx, const ::config::Config& cfg,
                                             AcaoEmissao acao, ::nfe::Nfe nota, Lote& lote,
                                             const dfecomponent::ClienteDfe& cliente,
                                             const dfecomponent::RetEnviNFe& ret,
                                             std::string chaveRejeicoes = "") const;
  absl::Status ConfereValorMaximo(const Context& ctx, const ::config::Config& cfg,
                                  const ::nfe::Nfe& nota) const;
  // Keys the unstored record of a number and sends it alone in a batch, its
  // answer handled as a direct emission's: the authority's refusal (a
  // duplicate names the note that holds the number), or OK.
  absl::Status EnviaRegistroInconsistente(const Context& ctx, const ::config::Config& cfg,
                                          ::nfe::Nfe& registro) const;

  // What follows an authorisation: the note's update published, its
  // recipient registered (in the background), its stock moved, its XML
  // mailed, and the update published again as the emission's.
  void AposAutorizacao(const Context& ctx, const ::config::Config& cfg,
                       const ::nfe::Nfe& nota) const;
  // The stock an authorised NF-e moves, or gives back once it is cancelled;
  // each once per note, whatever runs it again. Failures are only logged.
  void AddMovimentacaoEstoque(const Context& ctx, const ::nfe::Nfe& nota) const;

  // ---- after the emission ----
  absl::StatusOr<::nfe::CancelarNfeResponse> CancelarNfe(
      const Context& ctx, const ::nfe::CancelarNfeRequest& req) const;
  absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> CancelaOuGeraDevolucao(
      const Context& ctx, const ::nfe::CancelaOuGeraDevolucaoRequest& req) const;
  absl::StatusOr<::nfe::ConsultaProtocoloByChaveResponse> ConsultaProtocoloByChave(
      const Context& ctx, const ::nfe::ConsultaProtocoloByChaveRequest& req) const;
  // Repairs the stored note from the authority's record of its key.
  absl::Status NfeConsultaProtocolo(const Context& ctx, ::nfe::Nfe& nota) const;
  absl::StatusOr<::nfe::GetWsStatusResponse> GetWsStatus(
      const Context& ctx, const ::nfe::GetWsStatusRequest& req) const;
  absl::StatusOr<::nfe::ExplainRejectionResponse> ExplainRejection(
      const Context& ctx, const ::nfe::ExplainRejectionRequest& req) const;

  // ---- contingency ----
  // The contingency copy of a normal NFC-e whose sending got no answer.
  absl::StatusOr<::nfe::Nfe> GeraContingencia(const Context& ctx, const ::config::Config& cfg,
                                              ::nfe::Nfe& nota) const;
  // Sends every pending contingency note (50 per run, oldest first).
  absl::Status AutorizaContingencias(const Context& ctx) const;
  // Cancels (110112) or voids each normal note a copy replaced, once its
  // copy is no longer pending.
  absl::Status AutorizaCancelaNotasVinculadas(const Context& ctx) const;
  // Voids the number of one note (justification of 15 to 255 bytes).
  absl::Status InutilizaNf(const Context& ctx, ::nfe::Nfe& nota,
                           std::string_view justificativa) const;
  // The rejected notes of the last three months the authority never saw.
  absl::Status ProcessaNotasRejeitadas(const Context& ctx) const;
  // The normal NF-e of the last 30 days sent and left without an answer:
  // queried again, what follows an authorisation run for the authorised,
  // the unknown sent again (50 per run, oldest first).
  absl::Status RecuperaNfeSemResposta(const Context& ctx) const;

  // The NF-e instance that emits the return notes; none: refused.
  void DefineServicoNfe(const ServicoNuvem* nfe) { nfe_ = nfe; }

  const StatusSefaz& status() const { return status_; }
  const Service& service() const { return *svc_; }

  // CancelarNfe, CancelaOuGeraDevolucao, ConsultaProtocoloByChave,
  // GetWsStatus and ExplainRejection in the table; with `emissao`, EmitirNfe.
  absl::Status Register(api::MethodTable& table, bool emissao) const;

 private:
  bool TemSefaz() const { return d_.sefaz.has_value(); }
  absl::StatusOr<::config::Config> Config(const Context& ctx) const;
  absl::StatusOr<dfecomponent::ClienteDfe> Componente(const Context& ctx,
                                                      std::string_view ambiente) const;
  absl::StatusOr<::nfe::Nfe> LeNota(const Context& ctx, std::string_view id) const;
  absl::StatusOr<std::vector<::nfe::Nfe>> Lista(const Context& ctx, ::Filter f) const;
  absl::StatusOr<::nfe::Nfe> EmiteSemContar(const Context& ctx, ::nfe::Nfe& nota,
                                            AcaoEmissao acao) const;
  absl::StatusOr<std::vector<::nfe::Nfe>> ListaContingenciasPendentes(const Context& ctx) const;
  void SimulaContingenciaPorCliente(const ::config::Config& cfg, ::nfe::Nfe& nota) const;
  // "EVENT_NFE_UPDATE" with the note, and the audit action when given.
  void Publica(const Context& ctx, const ::nfe::Nfe& nota, std::string_view acao) const;
  absl::Status MovimentaUmaVez(const Context& ctx, const std::string& id, bool estorno) const;

  std::shared_ptr<Service> svc_;
  DependenciasNuvem d_;
  StatusSefaz status_;
  const ServicoNuvem* nfe_ = nullptr;
  // The stored notes being emitted now, by organisation and id: a second
  // emission of one of them is refused while the first goes on.
  mutable std::mutex emitindo_mu_;
  mutable std::set<std::string, std::less<>> emitindo_;
};

// The settlement job over ctx (the run's internal context): the pending
// contingency notes sent, then the replaced normal notes settled, the
// numbers of rejected notes the authority never saw voided and, with the
// NF-e instance, its notes left without an answer recovered. Without the
// NFC-e instance nothing runs. A failed first step ends the run; the later
// steps' failures are logged and the last one is answered.
absl::Status AutorizaContingenciaTodasOrgs(const Context& ctx, const ServicoNuvem* nfce,
                                           const ServicoNuvem* nfe = nullptr);

}  // namespace dv::nfe
