// The forecourt state of each company and the pairing of its automation
// agent: the one-time code an operator starts, the agent's credential traded
// for it, the state the agent posts and the register's view of it. Also what
// every forecourt service shares: who the agent is, its realtime notices and
// the attendant identifier's normal form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/grupousuario/permissao.h"
#include "apps/posto/abastecimento/abastecimento.pb.h"
#include "apps/posto/pista/pista.pb.h"
#include "base/context.h"
#include "base/errors.h"
#include "dao/crud.h"
#include "dao/forwarding_crud.h"
#include "dao/trava.h"
#include "models/token_interno.h"
#include "realtime/realtime.h"

namespace dv::api {
class Mux;
}

namespace dv::posto {

inline constexpr char kClientIdDoAgente[] = "trelvo";
// The agent's pairing: it holds no credential yet, the code is its proof.
inline constexpr char kRotaDePareamento[] = "/api/posto/pista/pareia";
inline constexpr char kColecaoPista[] = "posto_pista";
inline constexpr char kTopicoDaPista[] = "posto.pista";
inline constexpr char kPermissaoPareia[] = "posto.automacao.pareia";
inline constexpr absl::Duration kValidadeDoCodigo = absl::Seconds(600);
// The agent counts as connected while its last state is younger than this.
inline constexpr absl::Duration kJanelaDeConexao = absl::Seconds(90);

inline constexpr char kSoDoAgente[] = "Esta operação é exclusiva do agente de automação pareado";
inline constexpr char kInformeOCodigo[] =
    "Informe o código de pareamento gerado no sistema (8 caracteres)";
inline constexpr char kCodigoRecusado[] =
    "Código de pareamento inválido ou vencido. Gere outro em Posto › Automação de pista.";
inline constexpr char kSemPermissaoParear[] =
    "Usuário sem permissão para parear o agente de automação";
inline constexpr char kSemPermissaoDesparear[] =
    "Usuário sem permissão para desparear o agente de automação";
inline constexpr char kSemOrganizacao[] = "organização não encontrada no contexto";

// The agent's credential as the pairing answers it.
struct Credencial {
  std::string AccessToken, RefreshToken, GrantId;
};

// Whether an agent is paired, by whom and when.
struct PareamentoDoAgente {
  bool Pareado = false;
  std::string PareadoPor;
  std::optional<absl::Time> PareadoEm;
};

// Issues, reports and revokes the agent's credential (the host's).
class EmissorDeCredencial {
 public:
  virtual ~EmissorDeCredencial() = default;
  // user: who started the pairing.
  virtual absl::StatusOr<Credencial> Emite(const Context& ctx, const std::string& org_id,
                                           const std::string& user_id,
                                           const std::string& user_name) = 0;
  virtual absl::StatusOr<PareamentoDoAgente> Pareamento(const Context& ctx,
                                                        const std::string& org_id) = 0;
  // How many credentials were revoked.
  virtual absl::StatusOr<int32_t> Revoga(const Context& ctx, const std::string& org_id) = 0;
};

// Internal error: texto followed by the cause's text.
absl::Status Interno(std::string_view texto, const absl::Status& causa);

// The agent's five routes, exactly: the only ones its credential opens.
bool RotaDoAgente(std::string_view caminho);

// The call comes from the paired agent (its OAuth connection's client).
bool EhAgente(const Context& ctx);
// Permission denied kSoDoAgente unless EhAgente.
absl::Status ExigeAgente(const Context& ctx);

// Trimmed (Unicode white space) and upper-cased.
std::string NormalizaIdentificador(std::string_view texto);
// A typed pairing code as "ABCD-EF23": upper-cased, only A-Z and 0-9 kept;
// empty unless exactly eight remain.
std::string NormalizaCodigo(std::string_view texto);
// Fills a buffer with random bytes; fails when the source does.
using FonteAleatoria = std::function<absl::Status(unsigned char* dest, size_t n)>;
// A new pairing code from the cryptographic source (or the given one).
absl::StatusOr<std::string> GeraCodigo(const FonteAleatoria& fonte = {});

// The record without its five pairing-code fields.
::pista::Pista SemCodigo(::pista::Pista pista);

// The forecourt's realtime topic (once per feeds object).
void RegistraTopicoDaPista(realtime::Feeds& feeds);
std::string CanalDaPista(std::string_view org_id);
// {"tipo","dados","timestamp"} on the company's forecourt channel of feeds
// (none: nothing is published); dados is the record in its stored JSON form.
void Broadcast(realtime::Feeds* feeds, const std::string& org_id, std::string_view tipo,
               const google::protobuf::Message& dados, absl::Time agora = absl::Now());

// The forecourt record of a company is stored as "pista:" + its id and
// handed back with the plain id. Locks take the same key. The cross-company
// look-ups are the store's, when it has them (ErrSemConsultaEntreOrganizacoes
// otherwise), each record handed back with its company's id.
inline constexpr Sentinel ErrSemConsultaEntreOrganizacoes{
    "posto.sem_consulta_entre_organizacoes", "pista: DAO sem suporte a consulta entre organizações",
    absl::StatusCode::kInternal};
class PistaComIdProprio : public dao::ForwardingCrud, public dao::Locker, public dao::MetadataCrud {
 public:
  using dao::ForwardingCrud::ForwardingCrud;
  absl::StatusOr<dao::RecordWithMeta> GetWithMeta(const Context& ctx, std::string_view id) override;
  absl::StatusOr<std::vector<dao::RecordWithMeta>> ListWithMeta(const Context& ctx,
                                                                const ::Filter& f) override;
  absl::StatusOr<dao::RecordWithMeta> FindOneWithMeta(const Context& ctx,
                                                      const ::Filter& f) override;
  absl::StatusOr<dao::RecordPtr> Get(const Context& ctx, std::string_view id) override;
  absl::Status Create(const Context& ctx, const google::protobuf::Message& record) override;
  absl::StatusOr<std::vector<const google::protobuf::Message*>> Save(
      const Context& ctx, bool insert,
      const std::vector<const google::protobuf::Message*>& records) override;
  absl::StatusOr<dao::Unlock> Lock(const Context& ctx, std::string_view key) override;
};

// The fuellings' list, for the ones waiting to be sold.
using ListaDeAbastecimentos =
    std::function<absl::StatusOr<::abastecimento::ListAbastecimentoResponse>(
        const Context&, const ::abastecimento::ListAbastecimentoRequest&)>;

struct DependenciasDaPista {
  // Records by company id (PistaComIdProprio over the collection); its
  // record lock serialises each company's read, change and write.
  std::shared_ptr<dao::Crud> dao;
  ListaDeAbastecimentos abastecimentos;
  std::shared_ptr<EmissorDeCredencial> credenciais;
  std::shared_ptr<const grupousuario::Service> permissoes;
  models::TokenInterno tokenInterno;
  // Unset: the system's.
  std::function<absl::Time()> agora;
  FonteAleatoria aleatorio;
  // Where the accepted states are announced; unset: nowhere.
  std::shared_ptr<realtime::Feeds> tempoReal;
};

struct EstadoDoAgente {
  bool online = false;
  bool aceitaComandos = false;
};

class ServicoDaPista : public std::enable_shared_from_this<ServicoDaPista> {
 public:
  explicit ServicoDaPista(DependenciasDaPista d);

  absl::StatusOr<::pista::GetPistaResponse> Get(const Context& ctx,
                                                const ::pista::GetPistaRequest& req);
  absl::StatusOr<::pista::RecebeEstadoResponse> RecebeEstado(
      const Context& ctx, const ::pista::RecebeEstadoRequest& req);
  absl::StatusOr<::pista::IniciaPareamentoResponse> IniciaPareamento(
      const Context& ctx, const ::pista::IniciaPareamentoRequest& req);
  absl::StatusOr<::pista::PareiaResponse> Pareia(const Context& ctx,
                                                 const ::pista::PareiaRequest& req);
  absl::StatusOr<::pista::DespareiaResponse> Despareia(const Context& ctx,
                                                       const ::pista::DespareiaRequest& req);
  // Online (a state younger than the window) and accepting commands.
  absl::StatusOr<EstadoDoAgente> Estado(const Context& ctx);

  // The five methods on gRPC and the gateway; repasse (may be unset) gets
  // each accepted state, without its code.
  absl::Status Registra(api::MethodTable& t, api::Mux& mux,
                        std::function<void(const ::pista::Pista&)> repasse);

  // "Posto/Pista": the routes, the permission records and, before start,
  // the pairing route among the public ones, for a host that serves the
  // service as an application of its own.
  app::App GetApp();

 private:
  // The accepted state without its code.
  absl::StatusOr<::pista::Pista> AceitaEstado(const Context& ctx,
                                              const ::pista::RecebeEstadoRequest& req);
  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  // The company's record and whether it is stored.
  absl::StatusOr<std::pair<::pista::Pista, bool>> PistaDaOrg(const Context& ctx,
                                                             const std::string& org_id);
  // The company's record read under its lock, for a change: write it back
  // through `registro.Ctx()` while the lock is held.
  struct PistaTravada {
    dao::RegistroTravado registro;
    ::pista::Pista pista;
    bool existe = false;
  };
  absl::StatusOr<PistaTravada> TravaPista(const Context& ctx, const std::string& org_id);
  absl::Status GravaPista(const Context& ctx, const ::pista::Pista& p, bool existe);
  // The company whose record holds the code, over every company (the
  // pairing without a company in its context); empty: none holds it.
  absl::StatusOr<std::string> OrgDoCodigo(const Context& ctx, const std::string& codigo);
  bool PodeParear(const Context& ctx) const;

  DependenciasDaPista d_;
};

}  // namespace dv::posto
