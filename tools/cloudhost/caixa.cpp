#include "tools/cloudhost/caixa.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "apps/approval/approval.h"
#include "apps/approval/approval.pb.h"
#include "apps/config/service.h"
#include "apps/financeiro/contas/service.h"
#include "apps/financeiro/registro.h"
#include "apps/grupousuario/permissao.h"
#include "apps/grupousuario/permissoes_padrao.h"
#include "apps/notification/catalogo.h"
#include "apps/person/service/service.h"
#include "dao/crud.h"
#include "pb/apps/financeiro/contas/contas_client.h"
#include "pb/apps/person/person_server.h"
#include "pb/apps/sequencial/sequencial_client.h"
#include "tools/cloudhost/relatorios.h"

namespace dv::cloudhost {

// What the registers' line built, for the two lines after it.
struct CaixasNoHost {
  financeiro::RegistroDoCaixa registro;
};

// Apart from the host's other files, which share one compilation.
namespace caixa_do_host {
namespace {

// The person linked to an operator's user, from the host's people (the
// people service's list filters: "users_ids" names their "usuarioId").
class PessoasDoHost final : public financeiro::PessoasClient {
 public:
  explicit PessoasDoHost(person::PersonServer s) : s_(std::move(s)) {}
  absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                              const ::person::ListRequest& req) override {
    return s_.List(ctx, req);
  }

 private:
  person::PersonServer s_;
};

// The receivables a shortage is posted into: the host's receivables
// service, in process, once its line is built (after this one).
class ReceberDoHost final : public contas::ContasReceberServiceClient {
 public:
  explicit ReceberDoHost(const Ambiente* a) : a_(a) {}
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) override {
    if (!a_->contasReceber) return absl::FailedPreconditionError(kSemContas);
    return a_->contasReceber->Create(ctx, req);
  }
  // A closing only posts its shortage.
  absl::StatusOr<::contas::UpdateContasResponse> Update(
      const Context&, const ::contas::UpdateContasRequest&) override {
    return Nada();
  }
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context&,
                                                      const ::contas::CancelarRequest&) override {
    return Nada();
  }
  absl::StatusOr<::contas::ListContasResponse> List(const Context&,
                                                    const ::contas::ListContasRequest&) override {
    return Nada();
  }
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context&, const ::contas::GeraBoletoRequest&) override {
    return Nada();
  }

 private:
  static constexpr char kSemContas[] = "contas a receber não montadas no host";
  static absl::Status Nada() {
    return absl::UnimplementedError("o fechamento de caixa só lança a falta como conta a receber");
  }
  const Ambiente* a_;
};

// The movements' codes from the organisation's sequence, which hands out each
// number once. On PostgreSQL the number is taken in a transaction of its own,
// committed before the movement's: registers posting at once never share a
// code (the one SQLite connection runs one transaction at a time, so there
// it joins the movement's). A sequence not yet made starts after the highest
// code stored.
std::function<absl::StatusOr<int32_t>(const Context&, std::string_view)> CodigosDosMovimentos(
    Ambiente& a) {
  std::shared_ptr<sequencial::SequencialServiceClient> sequencia = SequenciasDoHost(a);
  auto movimentos = a.store(financeiro::kColecaoMovimentoCaixa,
                            ::movimentocaixa::MovimentoCaixa::default_instance());
  const bool fora_da_transacao = a.postgres != nullptr;
  return [sequencia, movimentos, fora_da_transacao](
             const Context& ctx, std::string_view nome) -> absl::StatusOr<int32_t> {
    const Context c = fora_da_transacao ? dao::WithoutTransaction(ctx) : ctx;
    ::sequencial::GetRequest get;
    get.set_id(std::string(nome));
    if (auto lida = sequencia->Get(c, get); absl::IsNotFound(lida.status())) {
      ::Filter f;
      f.set_limit(1);
      auto* ordem = f.add_orderby();
      ordem->set_field_name("code");
      ordem->set_direction(::DESC);
      auto ultimo = movimentos->List(c, f);
      if (!ultimo.ok()) return ultimo.status();
      ::sequencial::CreateRequest nova;
      nova.mutable_sequencial()->set_id(std::string(nome));
      if (!ultimo->empty()) {
        nova.mutable_sequencial()->set_current_sequence(
            static_cast<const ::movimentocaixa::MovimentoCaixa&>(*ultimo->front()).code());
      }
      // Of two first movements at once, one makes it and both go on from it.
      if (auto criada = sequencia->Create(c, nova); !criada.ok()) return criada.status();
    } else if (!lida.ok()) {
      return lida.status();
    }
    ::sequencial::GetNextRequest req;
    req.set_id(std::string(nome));
    req.set_quantity(1);
    auto r = sequencia->GetNext(c, req);
    if (!r.ok()) return r.status();
    return r->number();
  };
}

// A registration as the cloud's own App record gives it.
class AppDoCaixa final : public app::Services {
 public:
  explicit AppDoCaixa(app::App a) : a_(std::move(a)) {}
  app::App GetApp() override { return a_; }

 private:
  app::App a_;
};

constexpr char kSemCaixas[] = "a linha dos caixas não foi montada antes desta";

}  // namespace
}  // namespace caixa_do_host

std::function<absl::StatusOr<bool>(const Context&)> CaixaPorUsuarioDoHost(const Ambiente& a) {
  return [cfg = a.configuracao](const Context& ctx) -> absl::StatusOr<bool> {
    if (!cfg) return false;
    auto c = cfg->Le(ctx);
    if (absl::IsNotFound(c.status())) return false;
    if (!c.ok()) return c.status();
    return c->vendas().caixa_por_usuario();
  };
}

absl::StatusOr<std::unique_ptr<app::Services>> Caixas(Ambiente& a) {
  using namespace caixa_do_host;
  financeiro::EdicaoDoCaixa e;
  e.caixas = a.store(financeiro::kColecaoCaixa, ::caixa::Caixa::default_instance());
  e.movimentos = a.store(financeiro::kColecaoMovimentoCaixa,
                         ::movimentocaixa::MovimentoCaixa::default_instance());
  e.fechamentos = a.store(financeiro::kColecaoFechamentoCaixa,
                          ::fechamentocaixa::FechamentoCaixa::default_instance());
  e.barramento = a.barramento;
  financeiro::Vizinhos& v = e.vizinhos;
  v.token_interno = a.token_interno;
  v.tem_permissao = [p = a.permissoes](const Context& ctx, std::string_view chave) {
    return grupousuario::CheckPermissao(p.get(), ctx, chave).ok();
  };
  v.proximo_numero = CodigosDosMovimentos(a);
  // Postings on "VENDAS" go to the operator's own register where the company
  // keeps one per operator; every writer locks the register they land in.
  v.caixa_por_usuario = CaixaPorUsuarioDoHost(a);
  // The host's notification service delivers what the closings announce.
  v.notificador = a.notificador;
  v.avisos_entregues = a.avisos != nullptr && a.notificador != nullptr;
  auto pessoas = person::NewPersonServer(
      a.store(person::kColecaoPessoa, ::person::Person::default_instance()));
  if (!pessoas.ok()) return pessoas.status();
  person::InstalaFiltrosDaLista(*pessoas);
  v.pessoas = std::make_shared<PessoasDoHost>(*std::move(pessoas));
  v.contas_receber = std::make_shared<ReceberDoHost>(&a);
  // An accepted closing's note changes where a release of the approval
  // store lets it, as the sales' and the notes' releases.
  v.liberacoes = a.store("approval", ::approval::Approval::default_instance());
  auto ligado = financeiro::Liga(std::move(e), financeiro::CaixaNaoAquiNaNuvem());
  if (!ligado.ok()) return ligado.status();
  a.movimentos = ligado->movimentos;

  auto caixas = std::make_shared<CaixasNoHost>();
  caixas->registro.caixa = *std::move(ligado);
  auto layouts = LayoutsDoSistema(a);
  if (!layouts.ok()) return layouts.status();
  caixas->registro.layouts = *std::move(layouts);
  // The cashiers' default grants and the closings' approval type, in the
  // registries the host lists.
  if (a.permissoesPadrao) {
    caixas->registro.concede = [p = a.permissoesPadrao](
                                   const std::string& grupo, const std::string& codigo,
                                   const ::user_group::UserGroupPermission& c) {
      p->Concede(grupo, codigo, c);
    };
  }
  if (a.tiposDeLiberacao) {
    caixas->registro.registraLiberacoes = [c = a.tiposDeLiberacao](std::vector<approval::Type> t) {
      c->RegisterTypes(t);
    };
  }
  a.caixas = caixas;
  // Deleted registers are listed and restored by the host's trash.
  if (a.lixeira) {
    if (auto st = caixas->registro.caixa.caixas->RegistraNaLixeira(*a.lixeira); !st.ok()) return st;
  }
  // The closings' notices, in the catalogue the host's notifier reads.
  if (a.catalogo_de_avisos) a.catalogo_de_avisos->Register(financeiro::AvisosDosFechamentos());
  return std::make_unique<AppDoCaixa>(financeiro::AppDosCaixas(caixas->registro));
}

absl::StatusOr<std::unique_ptr<app::Services>> MovimentosDeCaixa(Ambiente& a) {
  using namespace caixa_do_host;
  if (!a.caixas) return absl::FailedPreconditionError(kSemCaixas);
  return std::make_unique<AppDoCaixa>(financeiro::AppDosMovimentos(a.caixas->registro));
}

absl::StatusOr<std::unique_ptr<app::Services>> FechamentosDeCaixa(Ambiente& a) {
  using namespace caixa_do_host;
  if (!a.caixas) return absl::FailedPreconditionError(kSemCaixas);
  return std::make_unique<AppDoCaixa>(financeiro::AppDosFechamentos(a.caixas->registro));
}

}  // namespace dv::cloudhost
