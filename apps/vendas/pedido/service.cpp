/*
 * Assembles the sales-document service and routes its optional steps to whichever part supplied
 * them. The constructor turns absent clients into refusing null objects. New then lets each part
 * wrap the creation and write steps or fill a hook slot, and last puts the parse, create and list
 * hooks on the CRUD server. The forwarding methods read those slots at call time: an empty one
 * yields a refusal, a false or no action, depending on the method. The slots are written only
 * inside New, so calls made later need no lock to read them.
 */
#include "apps/vendas/pedido/service.h"

#include "apps/eventbus/eventbus.h"
#include "apps/vendas/pedido/catalogos.h"
#include "apps/vendas/pedido/clientes_financeiros.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/eventos.h"
#include "apps/vendas/pedido/recompra.h"
#include "apps/vendas/pedido/saida.h"
#include "apps/vendas/pedido/tabelas.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace dv::pedido {
namespace {

// With one type argument the fallback is a plain T, as for the write steps, so T must then be
// default-constructible. With two, Vazio must derive from T.
template <class T, class Vazio = T>
std::shared_ptr<T> OuVazio(std::shared_ptr<T> p) {
  if (p) return p;
  return std::make_shared<Vazio>();
}

}  // namespace

// Each initializer moves from its own field of d, so the order in which the class declares its
// members does not matter here. Members set without OuVazio or a fallback, such as PedidoServer,
// configuracao, permissoes and barramento, may stay empty, and their users must test them first.
Service::Service(Dependencias d)
    : Type(d.Type),
      PedidoServer(std::move(d.PedidoServer)),
      fileManagerClient(OuVazio<FileManagerClient, SemFileManager>(std::move(d.fileManagerClient))),
      productClient(OuVazio<ProductClient, SemProductClient>(std::move(d.productClient))),
      sequencialClient(
          OuVazio<SequencialClient, SemSequencialClient>(std::move(d.sequencialClient))),
      personClient(OuVazio<PersonClient, SemPersonClient>(std::move(d.personClient))),
      servicoClient(OuVazio<ServicoClient, SemServicoClient>(std::move(d.servicoClient))),
      paymentMethodClient(
          OuVazio<PaymentMethodClient, SemPaymentMethodClient>(std::move(d.paymentMethodClient))),
      cadastrosDaOsClient(
          OuVazio<CadastrosDaOsClient, SemCadastrosDaOs>(std::move(d.cadastrosDaOsClient))),
      contasReceberClient(OuVazio<contas::ContasReceberServiceClient, SemContasReceber>(
          std::move(d.contasReceberClient))),
      contasPagarClient(OuVazio<contas::ContasPagarServiceClient, SemContasPagar>(
          std::move(d.contasPagarClient))),
      tabelasDePreco(OuVazio<TabelasDePrecoClient, SemTabelasDePreco>(std::move(d.tabelasDePreco))),
      cartasDeCredito(
          OuVazio<CartasDeCreditoClient, SemCartasDeCredito>(std::move(d.cartasDeCredito))),
      transacoes(OuVazio<TransacoesClient, SemTransacoes>(std::move(d.transacoes))),
      cadastroDePessoas(
          OuVazio<CadastroDePessoas, SemCadastroDePessoas>(std::move(d.cadastroDePessoas))),
      configuracao(std::move(d.configuracao)),
      permissoes(std::move(d.permissoes)),
      liberacoes(std::move(d.liberacoes)),
      camposPersonalizados(std::move(d.camposPersonalizados)),
      eventos(d.eventos ? std::move(d.eventos) : std::make_shared<const OperacoesDeEventos>()),
      envio(
          {.links = OuVazio<LinksDoDocumento, SemLinks>(std::move(d.envio.links)),
           .impressao = OuVazio<ImpressaoDoPedido, SemImpressao>(std::move(d.envio.impressao)),
           .modelos = OuVazio<ModelosDeMensagem, SemModelosDeMensagem>(std::move(d.envio.modelos)),
           .mensagens = OuVazio<MensagensClient, SemMensagens>(std::move(d.envio.mensagens))}),
      PermissaoRenumera(std::move(d.permissaoRenumera)),
      enderecos(d.enderecos ? std::move(d.enderecos)
                            : std::make_shared<const app::EnderecosPublicos>()),
      numeraLocal(std::move(d.numeraLocal)),
      tokenInterno(std::move(d.tokenInterno)),
      barramento(std::move(d.barramento)),
      tempoReal(std::move(d.tempoReal)),
      etapas(OuVazio<EtapasClient, SemEtapasClient>(std::move(d.etapas))),
      webhooks(std::move(d.webhooks)),
      visibilidadeDoVendedor(std::move(d.visibilidadeDoVendedor)),
      OnImportParse(std::move(d.onImportParse)),
      etapasDaCriacao_(OuVazio<EtapasDaCriacao, EtapasAusentes>(std::move(d.etapasDaCriacao))),
      etapasDaEscrita_(OuVazio(std::move(d.etapasDaEscrita))) {}

std::shared_ptr<Service> Service::New(Dependencias d) {
  // Taken out before d is moved into the constructor, which keeps neither the parts nor the list
  // hook; read afterwards, both would be lost.
  std::vector<MontaParte> partes = std::move(d.partes);
  auto antesDaLista = std::move(d.antesDaLista);
  auto s = std::make_shared<Service>(std::move(d));
  // The quote's default validity and the repurchase dates are the core's
  // own steps, under every part's.
  s->etapasDaEscrita_ = EtapasComRecompra(s->configuracao, s->etapasDaEscrita_);
  // Each wrap receives the chain built so far, so the last part ends up outermost. With parts A
  // and B that both wrap the write steps, the order is B, A, the repurchase steps, then the given
  // ones.
  for (const auto& monta : partes) {
    // The part is built while the service is still being assembled: steps and hooks of later parts
    // are not there yet, so a part should look them up when called, not here.
    Parte p = monta(s);
    if (p.envolveCriacao) s->etapasDaCriacao_ = p.envolveCriacao(s->etapasDaCriacao_);
    if (p.envolveEscrita) s->etapasDaEscrita_ = p.envolveEscrita(s->etapasDaEscrita_);
    // A single slot: if two parts provide the same hook, the later one replaces the earlier. Only
    // operacoes accumulates, keeping the order of the parts.
    if (p.fechaVenda) s->fechaVenda_ = std::move(p.fechaVenda);
    if (p.estornaPagamentosNaExclusao)
      s->estornaPagamentosNaExclusao_ = std::move(p.estornaPagamentosNaExclusao);
    if (p.cancelaNotasDoPedido) s->cancelaNotasDoPedido_ = std::move(p.cancelaNotasDoPedido);
    if (p.operacoes) s->operacoes_.push_back(std::move(p.operacoes));
    if (p.aplicaDadosDaPessoa) s->aplicaDadosDaPessoa_ = std::move(p.aplicaDadosDaPessoa);
    if (p.emiteNotasAutomaticas) s->emiteNotasAutomaticas_ = std::move(p.emiteNotasAutomaticas);
    if (p.podeCorrigirNotas) s->podeCorrigirNotas_ = std::move(p.podeCorrigirNotas);
    if (p.corrigeNotas) s->corrigeNotas_ = std::move(p.corrigeNotas);
    if (p.emiteNotasProgramadas) s->emiteNotasProgramadas_ = std::move(p.emiteNotasProgramadas);
  }
  if (s->PedidoServer) {
    crud::TypedServer<PedidoTipos> typed(s->PedidoServer);
    // The service owns its server, so the server's hooks hold the service
    // weakly: whoever serves the documents (the method table, the terminal)
    // keeps the service. Once it is gone a create is refused, never run
    // without its steps.
    std::weak_ptr<const Service> fraco = s;
    // This hook returns no status, so once the service is gone it leaves the document as it came;
    // the refusal is left to the create hook below.
    typed.SetOnInputParse([fraco](const Context& ctx, ::pedido::Pedido& p) {
      if (auto sv = fraco.lock()) InputParsePedido(*sv, ctx, p);
    });
    // Holds the addresses themselves and not the service, so documents are still given their links
    // after the service is gone, and no ownership cycle arises through it.
    typed.SetOnOutputParse([enderecos = s->enderecos](const Context& ctx, ::pedido::Pedido& p) {
      OutputParser(ctx, *enderecos, p);
    });
    // A second weak reference, because OnBeforeCreate is not const and the one above only gives a
    // const service.
    std::weak_ptr<Service> servico = s;
    typed.SetOnBeforeCreate([servico](const Context& ctx, ::pedido::CreatePedidoRequest& req)
                                -> absl::StatusOr<std::unique_ptr<::pedido::CreatePedidoResponse>> {
      // The locked pointer keeps the service alive until the hook returns, even if its last
      // outside owner lets go meanwhile.
      auto sv = servico.lock();
      if (!sv) return absl::UnavailableError(kServicoEncerrado);
      if (auto st = sv->OnBeforeCreate(ctx, req); !st.ok()) return st;
      // No response of its own: the hook either changes req in place or refuses with an error.
      return nullptr;
    });
    if (antesDaLista) typed.SetOnBeforeList(std::move(antesDaLista));
  }
  return s;
}

// True says only that a part's hook ran, not that the document changed.
bool Service::AplicaDadosDaPessoa(::pedido::Pedido& doc, const ::person::Person& pessoa) const {
  if (!aplicaDadosDaPessoa_) return false;
  aplicaDadosDaPessoa_(doc, pessoa);
  return true;
}

void Service::EmiteNotasAutomaticas(const Context& ctx, const ::pedido::Pedido& doc) const {
  if (emiteNotasAutomaticas_) emiteNotasAutomaticas_(ctx, doc);
}

absl::Status Service::FechaVenda(const Context& ctx, ::pedido::Pedido& doc) const {
  // Without the receiving of a sale nothing closes here: nothing is written.
  if (!fechaVenda_) return absl::FailedPreconditionError(kFechamentoIndisponivel);
  return fechaVenda_(ctx, doc);
}

// The refusal leaves doc untouched. EstornoNaExclusaoDisponivel tests the same slot, so a caller
// can ask beforehand.
absl::Status Service::EstornaPagamentosNaExclusao(const Context& ctx, ::pedido::Pedido& doc) const {
  if (!estornaPagamentosNaExclusao_)
    return absl::FailedPreconditionError(kCancelamentoPagamentoIndisponivel);
  return estornaPagamentosNaExclusao_(ctx, doc);
}

absl::Status Service::CancelaNotasDoPedido(const Context& ctx, ::pedido::Pedido& doc,
                                           std::string_view motivo) const {
  if (!cancelaNotasDoPedido_)
    return absl::FailedPreconditionError("integração fiscal não instalada neste serviço");
  return cancelaNotasDoPedido_(ctx, doc, motivo);
}

absl::Status Service::PodeCorrigirNotas(const std::vector<std::string>& nfe,
                                        const std::vector<std::string>& nfce) const {
  // Both slots are required because they are filled independently. A part that brought only the
  // check would otherwise answer yes, and CorrigeNotas would refuse after the documents had
  // changed.
  if (!podeCorrigirNotas_ || !corrigeNotas_) return absl::FailedPreconditionError(kNotaSoNaNuvem);
  return podeCorrigirNotas_(nfe, nfce);
}

absl::Status Service::CorrigeNotas(const Context& ctx, const std::vector<std::string>& nfe,
                                   const std::vector<std::string>& nfce,
                                   const ::pedido::CorrecaoMovimentacaoRequest& req) const {
  // Does not repeat the check of PodeCorrigirNotas; the caller asks that first.
  if (!corrigeNotas_) return absl::FailedPreconditionError(kNotaSoNaNuvem);
  return corrigeNotas_(ctx, nfe, nfce, req);
}

absl::Status Service::EmiteNotasProgramadas(const Context& ctx, absl::Time agora) const {
  if (!emiteNotasProgramadas_)
    return absl::FailedPreconditionError("integração fiscal não instalada neste serviço");
  return emiteNotasProgramadas_(ctx, agora);
}

absl::Status Service::RegistraOperacoesDasPartes(api::MethodTable& table,
                                                 const std::string& svc) const {
  // Stops at the first failure without undoing earlier registrations: if the second of three
  // fails, the first stays on the table and the third is never called.
  for (const auto& operacoes : operacoes_) {
    if (auto st = operacoes(table, svc); !st.ok()) return st;
  }
  return absl::OkStatus();
}

void PublicaPedido(Service& s, const Context& ctx, const std::string& evento,
                   const ::pedido::Pedido& doc) {
  // Asked first so that the document is not copied when nobody listens.
  if (!s.barramento || !s.barramento->HasSubscribers(evento)) return;
  // The payload owns a copy, so changes the caller makes to doc afterwards do not reach the
  // subscribers.
  s.barramento->Publish(ctx, evento,
                        eventbus::Payload::Proto(std::make_shared<const ::pedido::Pedido>(doc)));
}

}  // namespace dv::pedido
