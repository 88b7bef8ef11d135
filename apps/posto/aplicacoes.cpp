// The forecourt services' own application records.
#include "apps/posto/aplicacoes.h"

#include <memory>
#include <string>
#include <utility>

#include "apps/filter/filter.h"
#include "apps/grupousuario/guarda_do_catalogo.h"
#include "apps/posto/abastecimento.h"
#include "apps/posto/comando.h"
#include "apps/posto/medicao.h"
#include "apps/posto/pista.h"
#include "base/log.h"
#include "filter/values.h"
#include "router/router.h"

namespace dv::posto {
namespace {

// One row of a permission table. The members are bare pointers, so the tables can be constexpr;
// the literals and constants they point to must outlive the call to Lista, which reads them.
struct Registro {
  const char* codigo;
  const char* nome;
  const char* descricao;
  const char* grupo;
  const char* recurso;
};

// Taking the table by reference to array lets the compiler deduce N, so a row added to a table is
// picked up with no count to update. A plain pointer parameter would lose that size.
template <size_t N>
std::vector<::user_group::Permission> Lista(const Registro (&registros)[N]) {
  std::vector<::user_group::Permission> out;
  // One output entry per row, so this single allocation is enough: the three-row kDaPista reserves
  // 3 and the loop pushes 3.
  out.reserve(N);
  for (const auto& r : registros) {
    ::user_group::Permission p;
    p.set_code(r.codigo);
    p.set_name(r.nome);
    p.set_description(r.descricao);
    p.set_groupname(r.grupo);
    p.set_resource(r.recurso);
    // p is rebuilt on each pass, so its strings can be moved out rather than copied.
    out.push_back(std::move(p));
  }
  return out;
}

// Shared by kDaPista and kDosComandos, so permissions published by two different services carry
// the same group name. Changing the text here moves both sets together.
constexpr char kAutomacao[] = "Posto/Automação";

// The first two rows name the same resource, Get, under different codes and groups: one for the
// live view at the till, one for the automation screen. The resource therefore does not identify a
// row in this table; the code does.
constexpr Registro kDaPista[] = {
    {"posto.pista.consulta", "Consultar", "Consulta a pista ao vivo no caixa", "Posto/Pista",
     "/pista.PistaService/Get"},
    {"posto.automacao.consulta", "Consultar", "Abre a tela de automação de pista", kAutomacao,
     "/pista.PistaService/Get"},
    {kPermissaoPareia, "Parear agente", "Pareia e despareia o agente de automação de pista",
     kAutomacao, "/pista.PistaService/Pareia"},
};

constexpr char kAbastecimento[] = "Posto/Abastecimento";

// Reading uses a literal code, while the two actions take theirs from named constants, so code
// that refers to those constants stays in step with the catalogue.
constexpr Registro kDosAbastecimentos[] = {
    {"posto.abastecimento.consulta", "Consultar", "Consulta os abastecimentos da pista",
     kAbastecimento, "/abastecimento.AbastecimentoService/List"},
    {kPermissaoReserva, "Levar para a venda",
     "Leva um abastecimento pendente para a venda aberta no caixa", kAbastecimento,
     "/abastecimento.AbastecimentoService/Reserva"},
    {kPermissaoAfericao, "Registrar aferição",
     "Registra abastecimento como aferição de bico, sem venda", kAbastecimento,
     "/abastecimento.AbastecimentoService/Afericao"},
};

// A single permission, kPermissaoComanda, covers all the pump orders its description lists, since
// they go through the one method Envia. Granting price changes without blocking, for example, is
// not possible with these rows.
constexpr Registro kDosComandos[] = {
    {"posto.comando.consulta", "Consultar", "Consulta os comandos enviados às bombas", kAutomacao,
     "/comando.ComandoService/List"},
    {kPermissaoComanda, "Comandar bombas",
     "Troca preço, pré-determina, autoriza, bloqueia e libera as bombas pela automação", kAutomacao,
     "/comando.ComandoService/Envia"},
};

constexpr char kMedicao[] = "Posto/Medição";

constexpr Registro kDasMedicoes[] = {
    {"posto.medicao.cria", "Criar", "Lança medições de tanque", kMedicao,
     "/medicao.MedicaoService/Create"},
    {"posto.medicao.altera", "Alterar", "Altera medições de tanque", kMedicao,
     "/medicao.MedicaoService/Update"},
    {"posto.medicao.exclui", "Excluir", "Exclui medições de tanque", kMedicao,
     "/medicao.MedicaoService/Delete"},
    {"posto.medicao.consulta", "Consultar", "Consulta medições de tanque", kMedicao,
     "/medicao.MedicaoService/List"},
};

// Lookup targets used by both filters below; a change to either path affects fuelling and
// measurement searches alike.
constexpr char kProdutos[] = "estoque/produto_servico/Produto";
constexpr char kUsuarios[] = "auth/User";

// The main search of both filters: the product's name.
void ConsultaPorProduto(::Filter& f) {
  f.set_main_label("Consulta por produto");
  auto* principal = f.add_main_fields();
  principal->set_field_name("produtoNome");
  principal->set_label("Produto");
  principal->set_field_type(::STRING);
  principal->set_operator_(::EQUALS);
}

}  // namespace

std::vector<::user_group::Permission> PermissoesDaPista() { return Lista(kDaPista); }
std::vector<::user_group::Permission> PermissoesDosAbastecimentos() {
  return Lista(kDosAbastecimentos);
}
std::vector<::user_group::Permission> PermissoesDosComandos() { return Lista(kDosComandos); }
std::vector<::user_group::Permission> PermissoesDasMedicoes() { return Lista(kDasMedicoes); }

::Filter FiltroDosAbastecimentos() {
  using filter::Condicao;
  using namespace ::abastecimento;
  ::Filter f;
  ConsultaPorProduto(f);
  // These names are kept in local strings because the condition list below takes c_str() pointers
  // into them. The locals live until the function returns, so the pointers stay valid while the
  // conditions are built and copied.
  const std::string pendente = Situacao_Name(SITUACAO_PENDENTE);
  const std::string em_venda = Situacao_Name(SITUACAO_EM_VENDA);
  const std::string vendido = Situacao_Name(SITUACAO_VENDIDO);
  const std::string afericao = Situacao_Name(SITUACAO_AFERICAO);
  const std::string normal = Tipo_Name(TIPO_NORMAL);
  // Distinct from the afericao situation above: this one is a value of Tipo, the other of
  // Situacao. A search can combine them, as they feed separate conditions with separate labels.
  const std::string da_automacao = Tipo_Name(TIPO_AFERICAO);
  const std::string offline = Tipo_Name(TIPO_OFFLINE);
  // The conditions enter the filter in the order written here. Elements of a braced list are
  // const, so each is copied into the message, not moved.
  for (auto& c : {
           // Each pair is the value followed by the label shown for it. Choosing "Em venda" stands
           // for the enum's own name for SITUACAO_EM_VENDA, so renaming the enum value changes the
           // filter value while the label stays.
           Condicao("situacao", "Situação", ::STRING, ::IN, "",
                    filter::ValoresERotulos({{pendente.c_str(), "Pendente"},
                                             {em_venda.c_str(), "Em venda"},
                                             {vendido.c_str(), "Vendido"},
                                             {afericao.c_str(), "Aferição"}})),
           Condicao("tipo", "Tipo", ::STRING, ::IN, "",
                    filter::ValoresERotulos({{normal.c_str(), "Normal"},
                                             {da_automacao.c_str(), "Aferição da automação"},
                                             {offline.c_str(), "Offline"}})),
           Condicao("numBico", "Bico", ::INT, ::BETWEEN),
           Condicao("numBomba", "Bomba", ::STRING, ::EQUALS),
           Condicao("numTanque", "Tanque", ::STRING, ::EQUALS),
           Condicao("dataHora", "Data do abastecimento", ::DATE, ::BETWEEN),
           Condicao("produtoId", "Combustível", ::LOOKUP, ::IN, kProdutos),
           Condicao("frentistaId", "Frentista", ::LOOKUP, ::IN, "person/Person"),
           Condicao("reservaUserId", "Caixa", ::LOOKUP, ::IN, kUsuarios),
           Condicao("pedidoNumero", "Nº da venda", ::INT, ::BETWEEN),
           Condicao("postoPlaca", "Placa", ::STRING, ::CONTAINS),
           Condicao("veiculoTag", "Tag do veículo", ::STRING, ::CONTAINS),
           Condicao("nivelPreco", "Nível de preço", ::STRING, ::IN, "",
                    filter::ValoresERotulos({{"1", "À vista"}, {"2", "A prazo"}})),
           Condicao("bloqueio", "Bloqueado para venda", ::BOOLEAN, ::NOT_NULL),
           Condicao("volume", "Litros", ::FLOAT, ::BETWEEN),
           Condicao("valorTotal", "Valor", ::FLOAT, ::BETWEEN),
           Condicao("precoUnitario", "Preço por litro", ::FLOAT, ::BETWEEN),
       }) {
    *f.add_conditions() = c;
  }
  return f;
}

::Filter FiltroDasMedicoes() {
  using filter::Condicao;
  ::Filter f;
  ConsultaPorProduto(f);
  // Same arrangement as in the fuelling filter: the enum names need owners that outlast the
  // pointers passed to ValoresERotulos.
  const std::string manual = ::medicao::Origem_Name(::medicao::ORIGEM_MANUAL);
  const std::string medidor = ::medicao::Origem_Name(::medicao::ORIGEM_AUTOMATICA);
  for (auto& c : {
           Condicao("tanqueNumero", "Tanque", ::INT, ::BETWEEN),
           Condicao(
               "origem", "Origem", ::STRING, ::IN, "",
               filter::ValoresERotulos({{manual.c_str(), "Manual"}, {medidor.c_str(), "Medidor"}})),
           Condicao("dataHora", "Data da medição", ::DATE, ::BETWEEN),
           Condicao("produtoId", "Combustível", ::LOOKUP, ::IN, kProdutos),
           Condicao("volume", "Volume (L)", ::FLOAT, ::BETWEEN),
           Condicao("agua", "Água (L)", ::FLOAT, ::BETWEEN),
           Condicao("temperatura", "Temperatura (°C)", ::FLOAT, ::BETWEEN),
           Condicao("nivel", "Nível (mm)", ::FLOAT, ::BETWEEN),
           Condicao("userId", "Usuário", ::LOOKUP, ::IN, kUsuarios),
       }) {
    *f.add_conditions() = c;
  }
  return f;
}

// ---- the application records --------------------------------------------------

app::App ServicoDaPista::GetApp() {
  app::App a;
  a.Name = "Posto/Pista";
  // Runs as a start hook and captures nothing, so declaring the pairing route does not depend on
  // the service object still existing.
  a.BeforeStart = [] { router::AddPublicRouter("POST", kRotaDePareamento); };
  // The hook holds a weak reference, so the application record does not prolong the service's
  // life. The service must already be owned by a shared_ptr when GetApp is called; otherwise the
  // weak pointer is empty and registration returns Unavailable.
  std::weak_ptr<ServicoDaPista> fraco = weak_from_this();
  a.Grpc.Server = [fraco](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço da pista encerrado");
    return s->Registra(t, mux, nullptr);
  };
  // The permissions are built at once, during GetApp, not in a hook, so they are in the record as
  // soon as it is returned.
  a.CustomData[grupousuario::kChaveDoCatalogo] = PermissoesDaPista();
  return a;
}

app::App ServicoDeAbastecimentos::GetApp(std::shared_ptr<eventbus::Service> barramento) {
  app::App a;
  a.Name = "Posto/Abastecimento";
  a.BeforeStart = [] {
    filterdata::AddDefaultFilters(kModuloDosAbastecimentos, FiltroDosAbastecimentos());
  };
  std::weak_ptr<ServicoDeAbastecimentos> fraco = weak_from_this();
  // Ownership differs between the two captures: the service is held weakly, the event bus by
  // shared_ptr, so the record keeps the bus alive.
  a.AfterStart = [fraco, barramento](const std::vector<app::App>&) {
    auto s = fraco.lock();
    // With no bus, or with the service already destroyed, the hook ends quietly and no order
    // events are subscribed to.
    if (!s || !barramento) return;
    // The hook returns void, so a failed subscription is only logged. A failure in route
    // registration below is instead returned to the caller as a status.
    if (auto st = s->AssinaEventos(*barramento); !st.ok())
      log::Error("falha ao assinar os eventos dos pedidos para os abastecimentos", {log::Err(st)});
  };
  a.Grpc.Server = [fraco](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de abastecimentos encerrado");
    return s->RegistraRotas(t, mux);
  };
  a.CustomData[grupousuario::kChaveDoCatalogo] = PermissoesDosAbastecimentos();
  return a;
}

app::App ServicoDeComandos::GetApp() {
  app::App a;
  a.Name = "Posto/Comando";
  // Nothing to prepare for this service; the empty lambda still leaves the hook callable.
  a.BeforeStart = [] {};
  std::weak_ptr<ServicoDeComandos> fraco = weak_from_this();
  a.Grpc.Server = [fraco](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de comandos encerrado");
    return s->RegistraRotas(t, mux);
  };
  // These permissions appear under the automation group, not under a group named after this
  // application.
  a.CustomData[grupousuario::kChaveDoCatalogo] = PermissoesDosComandos();
  return a;
}

app::App ServicoDeMedicoes::GetApp() {
  app::App a;
  // Spelled without accents, unlike the permission group kMedicao; the two strings are
  // independent, so one cannot be used to look up the other.
  a.Name = "Posto/Medicao";
  a.BeforeStart = [] { filterdata::AddDefaultFilters(kModuloDasMedicoes, FiltroDasMedicoes()); };
  std::weak_ptr<ServicoDeMedicoes> fraco = weak_from_this();
  a.Grpc.Server = [fraco](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    // The locked pointer keeps the service alive until Registra returns, even if its last outside
    // owner lets go meanwhile.
    auto s = fraco.lock();
    if (!s) return absl::UnavailableError("serviço de medições encerrado");
    return s->Registra(t, mux);
  };
  a.CustomData[grupousuario::kChaveDoCatalogo] = PermissoesDasMedicoes();
  return a;
}

}  // namespace dv::posto
