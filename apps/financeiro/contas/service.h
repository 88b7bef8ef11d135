// The receivables and payables service record: one instance per kind of
// title ("rec" or "pag"), each embedding the titles' CRUD server with its
// hooks (and a combined one of both kinds, which lists and reports them
// together and creates none). Creation normalises, validates, refuses a second live title of the
// same origin and operation, numbers the titles and stores the instalments
// or the fixed recurrence with the title in one transaction; updates keep
// what a change may not touch; lists are limited to the instance's kind and
// read through the list keys; every title read shows its debt, charges and
// situation as of the moment of reading.
//
// Cloud only: the terminal neither builds nor links it. Everything it uses
// comes at construction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/crud/crud.pb.h"
#include "apps/financeiro/cartacredito/carta_credito.pb.h"
#include "apps/financeiro/centrocusto/centro_custo.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/financeiro/contas/leitura_ia.h"
#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "apps/financeiro/planocontas/plano_contas.pb.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/transaction/transaction.pb.h"
#include "base/context.h"
#include "dao/crud.h"
#include "filter/filter.pb.h"
#include "models/token_interno.h"
#include "pb/apps/filemanager/filemanager_client.h"
#include "pb/apps/financeiro/contas/contas_server.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::eventbus {
class Service;
}  // namespace dv::eventbus

namespace dv::contas {

class ConsultasDasContas;

// Titles of both kinds share one collection; the kind is the field `tipo`.
inline constexpr char kColecaoContas[] = "financeiro_conta";
inline constexpr char kTipoPagar[] = "pag";
inline constexpr char kTipoReceber[] = "rec";

inline constexpr char kMesmaOrigem[] = "ja existe uma conta para a mesma origem e mesma operacao";
inline constexpr char kSemMotivoDeCancelamento[] =
    "Para cancelar contas, é preciso definir o motivo";
inline constexpr char kOrigemFatura[] = "FATURA";
inline constexpr char kSemDadosDoPagamento[] = "Os dados do pagamento são obrigatórios.";
inline constexpr char kPagamentoDeCancelada[] =
    "Pagamento de conta cancelada não pode ser alterado";
inline constexpr char kContaNaoEncontrada[] = "Conta não encontrada";
inline constexpr char kFormasDePagamentoIndisponiveis[] =
    "serviço de formas de pagamento não inicializado";
inline constexpr char kCartaCreditoIndisponivel[] = "serviço de cartas de crédito não inicializado";
// The payment kind that spends a store-credit note.
inline constexpr char kTipoCartaCredito[] = "CARTA CREDITO";
inline constexpr char kInformeACarta[] = "Informe o código da carta de crédito usada no pagamento.";
inline constexpr char kValorDaCartaPositivo[] =
    "O valor do pagamento com carta de crédito precisa ser maior que zero.";
inline constexpr char kCartaNaoMuda[] =
    "Pagamento com carta de crédito não pode ter o valor nem a forma de pagamento alterados. "
    "Exclua o pagamento e lance de novo.";
// The built-in cash method of the automatic full payment.
inline constexpr char kFormaDinheiroId[] = "1";
inline constexpr char kDinheiro[] = "DINHEIRO";
inline constexpr char kCaixaVendas[] = "VENDAS";
inline constexpr char kExcluirComprovante[] = "excluir";
inline constexpr char kEnvioDeCobrancaIndisponivel[] =
    "envio de cobrança pelos documentos de venda ainda não disponível";
inline constexpr char kInformeAContaDoComprovante[] = "Informe a conta do comprovante";
inline constexpr char kArquivosIndisponiveis[] = "serviço de arquivos não inicializado";
inline constexpr char kSemTipoDeConta[] = "serviço de contas sem o tipo das contas";

// The chart of accounts: its items listed, and one created by name.
class PlanoContaClient {
 public:
  virtual ~PlanoContaClient() = default;
  virtual absl::StatusOr<::planocontas::ListPlanoContaResponse> List(
      const Context& ctx, const ::planocontas::ListPlanoContaRequest& req) = 0;
  virtual absl::StatusOr<::planocontas::CreatePlanoContaResponse> Create(
      const Context& ctx, const ::planocontas::CreatePlanoContaRequest& req) = 0;
  // An item renamed by the title import.
  virtual absl::Status Update(const Context&, const ::planocontas::UpdatePlanoContaRequest&) {
    return absl::UnimplementedError("alteração do plano de contas indisponível");
  }
};

// The cost centres, as the title import reaches them: listed, created by
// name and renamed.
class CentroCustoClient {
 public:
  virtual ~CentroCustoClient() = default;
  virtual absl::StatusOr<::centrocusto::ListCentroCustoResponse> List(
      const Context& ctx, const ::centrocusto::ListCentroCustoRequest& req) = 0;
  virtual absl::StatusOr<::centrocusto::CreateCentroCustoResponse> Create(
      const Context& ctx, const ::centrocusto::CreateCentroCustoRequest& req) = 0;
  virtual absl::Status Update(const Context& ctx,
                              const ::centrocusto::UpdateCentroCustoRequest& req) = 0;
};

// The people registry as the title import reaches it: persons listed, and
// persons offered to its own import (which creates or merges them).
class PessoasDaImportacaoClient {
 public:
  virtual ~PessoasDaImportacaoClient() = default;
  virtual absl::StatusOr<::person::ListResponse> List(const Context& ctx,
                                                      const ::person::ListRequest& req) = 0;
  virtual absl::Status Import(const Context& ctx, const ::person::ImportRequest& req) = 0;
};

// The generic registry of named entries (a `type` and a `name`), where the
// values of an imported CSV's custom-field columns are found or created.
class RegistroGenericoClient {
 public:
  virtual ~RegistroGenericoClient() = default;
  // Every match when the filter sets no limit.
  virtual absl::StatusOr<::crud::ListCrudResponse> List(const Context& ctx,
                                                        const ::crud::ListCrudRequest& req) = 0;
  virtual absl::StatusOr<::crud::CreateCrudResponse> Create(
      const Context& ctx, const ::crud::CreateCrudRequest& req) = 0;
};

// The cash-movement service: one movement posted (its answer is not used),
// and the accounts of the movements of some origins relabelled.
class CaixaContasClient {
 public:
  virtual ~CaixaContasClient() = default;
  virtual absl::Status Create(const Context& ctx,
                              const ::movimentocaixa::CreateMovimentoCaixaRequest& req) = 0;
  virtual absl::Status BatchUpdate(const Context&, const ::movimentocaixa::BatchUpdateRequest&) {
    return absl::UnimplementedError("atualização em lote de movimentos de caixa indisponível");
  }
};

// The payment methods, read by id.
class FormaPagamentoClient {
 public:
  virtual ~FormaPagamentoClient() = default;
  virtual absl::StatusOr<::PaymentMethod::PaymentMethod> Get(const Context& ctx,
                                                             const std::string& id) = 0;
  // Up to 200 methods, those of `ids` when given.
  virtual absl::StatusOr<std::vector<::PaymentMethod::PaymentMethod>> List(
      const Context&, const std::vector<std::string>& ids) {
    (void)ids;
    return absl::UnimplementedError("lista de formas de pagamento indisponível");
  }
  // The title import's look-ups by filter, new methods and renames.
  virtual absl::StatusOr<::PaymentMethod::ListPaymentMethodResponse> Busca(
      const Context&, const ::PaymentMethod::ListPaymentMethodRequest&) {
    return absl::UnimplementedError("lista de formas de pagamento indisponível");
  }
  virtual absl::StatusOr<::PaymentMethod::PaymentMethod> Create(
      const Context&, const ::PaymentMethod::CreatePaymentMethodRequest&) {
    return absl::UnimplementedError("criação de formas de pagamento indisponível");
  }
  virtual absl::Status Update(const Context&, const ::PaymentMethod::UpdatePaymentMethodRequest&) {
    return absl::UnimplementedError("alteração de formas de pagamento indisponível");
  }
};

// The store-credit notes: one use (positive) or give-back (negative).
class CartaCreditoClient {
 public:
  virtual ~CartaCreditoClient() = default;
  virtual absl::StatusOr<::cartacredito::RegistraUtilizacaoResponse> RegistraUtilizacao(
      const Context& ctx, const ::cartacredito::RegistraUtilizacaoRequest& req) = 0;
};

struct Dependencias {
  // The titles' store (collection kColecaoContas); it must lock records.
  std::shared_ptr<dao::Crud> store;
  // TIPO_PAGAR or TIPO_RECEBER; TIPO_UNSPECIFIED for the combined instance
  // of both kinds, which lists and reports them together and creates none.
  ::contas::Tipo tipo = ::contas::TIPO_UNSPECIFIED;
  // The numbering: GetNext hands out a whole block atomically.
  std::shared_ptr<sequencial::SequencialServiceClient> sequencial;
  // Unset: a title named by its chart-of-accounts item keeps the name only.
  std::shared_ptr<PlanoContaClient> planoContas;
  // The cost centres and the people registry of the title import. Unset:
  // the import neither registers nor links them.
  std::shared_ptr<CentroCustoClient> centrosCusto;
  std::shared_ptr<PessoasDaImportacaoClient> pessoasImportacao;
  // The generic registry of the import's custom-field values. Unset: those
  // columns are not looked up.
  std::shared_ptr<RegistroGenericoClient> registro;
  // The people registry's person-type filter: conditions on "pessoaTipo"
  // turned into the ids of the people of those types on the key given.
  // Unset: such a condition matches nothing.
  std::function<absl::Status(const Context&, ::Filter*, const std::string& campo)> tiposDePessoa;
  // Where the titles' events go; none: no event.
  std::shared_ptr<eventbus::Service> barramento;
  // Internal requests may change settled and cancelled titles.
  models::TokenInterno tokenInterno;
  // The front end's base address, for payment links ("" : no link).
  std::string frontend;
  // Where payments post their cash movements. Unset: a payment that names a
  // register is refused ("Cliente de caixa não inicializado").
  std::shared_ptr<CaixaContasClient> caixa;
  // The payment methods. Unset: a payment by hand is refused; the automatic
  // payment by the built-in cash method still works.
  std::shared_ptr<FormaPagamentoClient> formasPagamento;
  // The company's "one register per operator" sales setting (false when the
  // company has no sales settings). Unset: no company configuration, and a
  // payment without a register gets none.
  std::function<absl::StatusOr<bool>(const Context&)> caixaPorUsuario;
  // The store-credit notes receivables are paid with. Unset: a payment of
  // the kind "CARTA CREDITO" on a receivable is refused.
  std::shared_ptr<CartaCreditoClient> cartaCredito;
  // The file manager that holds the payments' proofs (each linked to its
  // payment by the payment's id). Unset: proofs cannot be attached.
  std::shared_ptr<filemanager::FileServiceClient> arquivos;
  // Deletes a removed payment's proof file. Unset: through `arquivos` (and
  // with neither, proofs are kept).
  std::function<absl::Status(const Context&, const ::contas::Pagamento&)> apagaComprovante;
  // The people registry's person by id (bank slips' payers). Unset: a slip
  // cannot be registered.
  std::function<absl::StatusOr<::person::Person>(const Context&, const std::string& id)> pessoa;
  // The checkout service's bank-slip registration. Unset: no slips.
  std::function<absl::StatusOr<::checkout::CheckoutBoletoResponse>(
      const Context&, const ::checkout::CheckoutBoletoRequest&)>
      boleto;
  // The sales documents' sender of payment links (e-mail, WhatsApp or SMS by
  // the request's channel): the charge documents and the request; answers
  // the WhatsApp-web messages. Unset: sending answers UNIMPLEMENTED.
  std::function<absl::StatusOr<std::vector<::contas::WhatsappWebEnvio>>(
      const Context&, const std::vector<::pedido::Pedido>&,
      const ::contas::SendPaymentLinkRequest&)>
      enviaCobranca;
  // The names a report's filter text shows, read by id from their
  // registries (the person's through `pessoa`). Unset: the name the titles
  // listed carry.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& id)>
      nomeDoPlanoDeContas;
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& id)>
      nomeDoCentroDeCusto;
  // The company's logo at an address the company set, as base64: through
  // the guarded client of outside addresses. Unset: prints go without it.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)> logo;
  // The user's permission of a key (permission denied when not granted):
  // the export, the import and the AI routes' own keys, such as
  // "financeiro.contas_pagar.ai.plano_conta". Unset: every checked operation
  // is refused.
  std::function<absl::Status(const Context&, std::string_view chave)> checaPermissao;
  // Now. Unset: the system clock.
  std::function<absl::Time()> agora;
  // Every organisation's id, for the jobs that walk them all. Unset: the
  // jobs find no title.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> organizacoes;
  // The aggregate statements over the titles (dashboard, balance, renaming
  // a person). Unset: the store's own engine's (ConsultasDoStore).
  std::shared_ptr<ConsultasDasContas> consultas;
  // The organisations that share the request's credit limit, by id. Unset:
  // the request's organisation alone.
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> orgsLimiteCredito;
  // The AI's JSON answers (the AI layer's GenerateJSON under the question's
  // integration). Unset: the system's AI is not configured; the inputs are
  // still checked first.
  JsonDaIa ia;
  // The people registry's list. Unset: no read person is linked.
  std::function<absl::StatusOr<::person::ListResponse>(const Context&,
                                                       const ::person::ListRequest&)>
      pessoas;
};

// The names of what a report's request filters by, as its text shows them.
struct NomesDoFiltro {
  std::string pessoa, pessoaReferencia, planoConta, centroCusto;
};

// The report's text of what its request filtered and ordered by, and its
// title for a report key and kind word ("Receber", "Pagar").
std::string CriterioDoRelatorio(const ::contas::ListContasRequest& r, const NomesDoFiltro& nomes);
std::string TituloDoRelatorio(const std::string& tipo_relatorio, const std::string& palavra);

// The charge document's number: the document number trimmed, as a
// non-negative integer; 0 when it is none (or beyond 32 bits).
int32_t NumeroCobranca(const std::string& documento);

// The refusals of an invoice over the titles found for the ids asked:
// first each id not found, then per title the first rule it breaks.
std::vector<std::string> ValidaTitulosDaFatura(const std::vector<std::string>& ids,
                                               const std::vector<::contas::Contas>& achadas);
// The invoice of the titles (the first one's customer and accounts), not
// yet stored.
::contas::Contas MontaFatura(const std::vector<::contas::Contas>& titulos,
                             const ::contas::FaturaRequest& req);

// An online payment's identification (the gateway's id, else its own) and
// the time its payment is recorded at (its confirmation, else `agora`).
std::string IdentificacaoTransacao(const ::checkout::Transaction& t);
absl::Time DataHoraTransacao(const ::checkout::Transaction& t, absl::Time agora);

// The duplicata layout (report designer's subset), answered with its data.
extern const char kLayoutDuplicata[];

// A bank slip's payer from the registry's person: the first address, the
// first e-mail and the first phone among the contacts (each on its own).
::pedido::Pessoa PagadorDePerson(const ::person::Person& p);
// The monthly interest and fine of a new slip (the title's, else the
// method's bank's) unless the title is already overdue; true when changed.
bool CompletaEncargosDoBoleto(::contas::Contas& t, const ::PaymentMethod::PaymentMethod& forma,
                              absl::Time agora);

// The consolidated "referente" of a receipt: the (label, number) pairs
// grouped by label as names compare, "<label> Nº <n>, <n>" per group.
std::string ReferenteConsolidado(const std::vector<std::pair<std::string, std::string>>& itens);

// The request's organisation: the application context's, else the "org"
// value of an internal call.
std::string OrgDoContexto(const Context& ctx);

// "<front end>/<org>/checkout/<title id>"; "" when any part is missing.
std::string LinkPagamento(std::string_view frontend, std::string_view org, std::string_view id);

// The instalments 2..n of a title split into `parcelas` (its value each, due
// a month apart) and the copies 2..n of a fixed recurrence, unnumbered.
std::vector<::contas::Contas> GeraParcelamento(const ::contas::Contas& t, const std::string& userId,
                                               const std::string& userName, absl::Time agora);
std::vector<::contas::Contas> GeraPeriodicidade(::contas::Contas& t, const std::string& userId,
                                                const std::string& userName, absl::Time agora);

class ServicoContas {
 public:
  static absl::StatusOr<std::shared_ptr<ServicoContas>> New(Dependencias d);

  const ContasServer& server() const { return server_; }
  // "pag" or "rec"; "" on the combined instance.
  const std::string& TipoTexto() const { return tipo_; }

  // Creation (the server's Create runs it through its creation hook).
  absl::StatusOr<::contas::CreateContasResponse> Create(
      const Context& ctx, const ::contas::CreateContasRequest& req) const;
  // Numbers new titles of one kind with one block of the sequence.
  absl::Status NumeraContas(const Context& ctx, const std::vector<::contas::Contas*>& contas) const;

  // The person's current name on all their titles of the organisation in the
  // context ("org"), of both kinds, in one statement.
  absl::Status UpdatePessoa(const Context& ctx, const std::string& pessoaId,
                            const std::string& nome) const;

  // Payments. Each holds the title's record lock from the read to the save,
  // so two operations on one title never overwrite each other nor post its
  // money twice.
  absl::StatusOr<::contas::AddPagamentoResponse> AddPagamento(
      const Context& ctx, const ::contas::AddPagamentoRequest& req) const;
  absl::StatusOr<::contas::UpdatePagamentoResponse> UpdatePagamento(
      const Context& ctx, const ::contas::UpdatePagamentoRequest& req) const;
  absl::StatusOr<::contas::DeletePagamentoResponse> DeletePagamento(
      const Context& ctx, const ::contas::DeletePagamentoRequest& req) const;
  // Settles `t` (whose situacao the caller set to "QUITADO") with one payment
  // of what remains plus interest and fine; `t` becomes the stored title.
  // False, with nothing changed, when there is nothing to settle.
  absl::StatusOr<bool> AddPagamentoAutomatico(const Context& ctx, ::contas::Contas& t,
                                              const std::string& cartaCreditoId) const;

  // The cash movements of a title (its origin's and its payments') follow a
  // change of its chart-of-accounts item or cost centre; a failure is only
  // logged.
  void SincronizaMovimentoCaixa(const Context& ctx, const ::contas::Contas& armazenada,
                                const ::contas::Contas& alterada) const;
  // One change applied to every title a filter matches (a filter required):
  // accounts on all of them, currency, value and automatic settlement on the
  // pending ones; each title rewritten under its lock.
  absl::StatusOr<::contas::AlteracaoConjuntaResponse> AlteracaoConjunta(
      const Context& ctx, const ::contas::AlteracaoConjuntaRequest& req) const;

  // Cancellation: the titles a request names (by id, origin or origin id)
  // cancelled with its reason, the first answered as stored.
  absl::StatusOr<::contas::CancelarResponse> Cancelar(const Context& ctx,
                                                      const ::contas::CancelarRequest& req) const;
  // Cancels the titles given, each under its record lock and as stored:
  // one already cancelled is left as it is; each cancelled now gets its
  // payments' cash postings reversed (once: the reversal is this one's) and
  // its event; the invoices among them give their titles back. A failure
  // puts back the titles already cancelled.
  absl::Status CancelaContas(const Context& ctx, const std::vector<::contas::Contas>& contas,
                             const std::string& motivo) const;
  // The guards of a cancellation: a title gathered into a live invoice is
  // refused; the titles of invoices just cancelled are open again.
  absl::Status ConfereFaturaDosTitulos(const Context& ctx,
                                       const std::vector<::contas::Contas>& contas) const;
  absl::Status ReabreTitulosDasFaturas(const Context& ctx,
                                       const std::vector<::contas::Contas>& contas) const;

  // An invoice of open receivables of one customer: created, then its
  // titles cancelled into it, each under its lock and only while still as
  // checked (else the titles go back and the invoice is removed).
  absl::StatusOr<::contas::FaturaResponse> Fatura(const Context& ctx,
                                                  const ::contas::FaturaRequest& req) const;
  // Settles the titles chosen with one method and register, each under its
  // lock and only while it is pending; a failure takes back the payments
  // the request made.
  absl::StatusOr<::contas::FaturamentoConjuntoResponse> FaturamentoConjunto(
      const Context& ctx, const ::contas::FaturamentoConjuntoRequest& req) const;
  // Removes the payments listed, in order; a failed removal is only logged.
  void DesfazRecebimento(const Context& ctx,
                         const std::vector<::contas::DeletePagamentoRequest>& desfazer) const;
  // One pending title for the sum of pending titles of one person, which are
  // cancelled into it; the merged title is checked before, and the sources
  // are restored when it cannot be created.
  absl::StatusOr<::contas::MesclaContasResponse> MesclaContas(
      const Context& ctx, const ::contas::MesclaContasRequest& req) const;
  // A new pending title copied from one, without recurrence, instalments,
  // fees nor link.
  absl::StatusOr<::contas::CloneResponse> Clone(const Context& ctx,
                                                const ::contas::CloneRequest& req) const;

  // Settles a pending receivable with an authorised online payment of it,
  // up to its debt at the moment, once per transaction; anything else is
  // ignored.
  absl::Status BaixaPorTransacao(const Context& ctx,
                                 const ::checkout::Transaction* transacao) const;

  // The jobs, over every organisation. The automatic settlement pays in
  // full the pending titles marked for it that fell due in the last 3 days,
  // each under its lock and only while still pending (two runs at once pay
  // once); the open-ended recurrences get their next title, due on the
  // first period date from today, and are marked. One title's failure is
  // logged and the others go on; a list that fails ends the run.
  absl::Status BaixaAutomatica(const Context& ctx) const;
  absl::Status GeraProximasContasIndeterminadas(const Context& ctx) const;

  // Cash postings of a payment: its movement, the default register of a
  // payment that names none, the posting and its reversal.
  static ::movimentocaixa::MovimentoCaixa DadosLancamentoCaixa(const ::contas::Contas& t,
                                                               const ::contas::Pagamento& p,
                                                               absl::Time agora);
  absl::Status AplicaCaixaPadrao(const Context& ctx, ::contas::Pagamento& p,
                                 const ::PaymentMethod::PaymentMethod& forma) const;
  absl::Status LancaNoCaixa(const Context& ctx, const ::contas::Contas& t,
                            const ::contas::Pagamento& p) const;
  absl::Status EstornaCaixa(const Context& ctx, const ::contas::Contas& t,
                            const ::contas::Pagamento& p) const;

  // A title as a charge document of kind "contareceber" (none without an
  // id), with its checkout link and the overdue charges as a second line.
  std::optional<::pedido::Pedido> DocumentoCobranca(const Context& ctx,
                                                    const ::contas::Contas& t) const;
  // Sends the payment links of the pending receivables chosen that have one.
  absl::StatusOr<::contas::SendPaymentLinkResponse> SendPaymentLink(
      const Context& ctx, const ::contas::SendPaymentLinkRequest& req) const;

  // Registers a bank slip for a pending receivable with a person, through
  // the company's one bank-slip method (or the one named), and stores its
  // link and due date on the title.
  absl::StatusOr<::contas::GeraBoletoResponse> GeraBoleto(
      const Context& ctx, const ::contas::GeraBoletoRequest& req) const;
  absl::StatusOr<::PaymentMethod::PaymentMethod> FormaPagamentoBoleto(const Context& ctx,
                                                                      const std::string& id) const;

  // The titles a report request selects (a period or ids required, at most
  // 10000) with the company, a title and the filter's text, for the layouts.
  absl::StatusOr<::contas::ReportResponse> Report(const Context& ctx,
                                                  const ::contas::ReportRequest& req) const;
  // The names the report's filter text shows: each read once from its
  // registry (a failed read fails the report), or as the titles carry it.
  absl::StatusOr<NomesDoFiltro> NomesDoRelatorio(
      const Context& ctx, const ::contas::ListContasRequest& r,
      const std::vector<::contas::Contas>& titulos) const;

  // The duplicata of each title named that is found, with its layout.
  absl::StatusOr<::contas::DuplicataResponse> Duplicata(
      const Context& ctx, const ::contas::DuplicataRequest& req) const;

  // The payment receipt of one title, or one for titles of one person.
  absl::StatusOr<::contas::ImprimirReciboResponse> ImprimirRecibo(
      const Context& ctx, const ::contas::ImprimirReciboRequest& req) const;

  // The proof file of one payment: attached or replaced by a base64
  // content, removed by the word "excluir", before the title is stored.
  absl::StatusOr<::contas::AtualizaComprovanteResponse> AtualizaComprovante(
      const Context& ctx, const ::contas::AtualizaComprovanteRequest& req) const;
  absl::Status UploadComprovante(const Context& ctx, ::contas::Pagamento& p) const;
  absl::Status DeleteComprovante(const Context& ctx, ::contas::Pagamento& p) const;

  // Store credit of a receivable's payment of the kind "CARTA CREDITO": the
  // amount spent from (or, reversing, given back to) the note its
  // `cartaCreditoId` names; the undo of an earlier movement, which only logs
  // its own failure; the guard on a changed payment.
  absl::Status MovimentaCartaCredito(const Context& ctx, const ::contas::Pagamento& p, bool estorno,
                                     double valor) const;
  void DesfazCartaCredito(const Context& ctx, const ::contas::Pagamento& p, double valor) const;
  // A title undone whole (cancelled, deleted) gives back the store credit
  // its payments spent, as removing each payment would; a failure is logged.
  void DevolveCartasDosPagamentos(const Context& ctx, const ::contas::Contas& t) const;
  absl::Status ValidaAlteracaoCartaCredito(const Context& ctx, const ::contas::Pagamento& antes,
                                           const ::contas::Pagamento& novo) const;

  // The dashboard of both kinds for the organisation in the context ("org"),
  // as of today in the business zone: its four queries at once, the first
  // failure (prefixed with its task) the answer.
  absl::StatusOr<::contas::DashboardResponse> Dashboard(
      const Context& ctx, const ::contas::DashboardRequest& req) const;
  // What the person owes (receivables) or is owed (payables, by the payables
  // instance) in pending titles, over the organisations sharing the
  // request's credit limit.
  absl::StatusOr<::contas::GetOutstandingBalanceResponse> GetOutstandingBalance(
      const Context& ctx, const ::contas::GetOutstandingBalanceRequest& req) const;

  // Asks for a file of this kind's titles: the export event is published
  // for the worker, and the answer names the user's realtime address.
  absl::StatusOr<::contas::ExportResponse> Export(const Context& ctx,
                                                  const ::contas::ExportRequest& req) const;
  // The import of titles from a file or the request's list (importacao.h):
  // one import of the kind at a time per company, from the duplicate check
  // to the write.
  absl::StatusOr<::contas::ImportResponse> Import(const Context& ctx,
                                                  const ::contas::ImportRequest& req) const;
  // The import's steps on the persons and the reference data the titles
  // name (importacao_passos.cpp).
  using CandidatasAPessoa = std::map<std::string, ::person::Person>;
  absl::StatusOr<std::set<std::string>> PessoasCadastradas(
      const Context& ctx, const std::vector<::contas::Contas>& titulos) const;
  void ImportacaoSetPerson(const ::contas::Contas& t, CandidatasAPessoa& candidatas) const;
  absl::Status ImportacaoGravaPessoa(const Context& ctx, bool grava,
                                     const CandidatasAPessoa& candidatas) const;
  absl::Status ImportacaoVinculaIdsPessoas(const Context& ctx, bool grava,
                                           std::vector<::contas::Contas>& titulos,
                                           const CandidatasAPessoa& candidatas,
                                           const std::set<std::string>& cadastradas) const;
  void SincronizaPlanoContas(const Context& ctx, std::vector<::contas::Contas>& titulos) const;
  void SincronizaCentroCusto(const Context& ctx, std::vector<::contas::Contas>& titulos) const;
  void SincronizaFormaPagamento(const Context& ctx, std::vector<::contas::Contas>& titulos) const;
  // The AI's proposals; nothing they answer is stored. The chart-of-accounts
  // item and cost centre of the first 40 listed titles (the person's history
  // first, then one AI question, every code checked against the company's
  // chart), and the unsaved titles a photo or text of a bill reads into.
  absl::StatusOr<::contas::SugerePlanoContaIaResponse> SugerePlanoContaIa(
      const Context& ctx, const ::contas::SugerePlanoContaIaRequest& req) const;
  absl::StatusOr<::contas::LeDocumentoIaResponse> LeDocumentoIa(
      const Context& ctx, const ::contas::LeDocumentoIaRequest& req) const;

  // The hooks, as installed on the server.
  void InputParse(const Context& ctx, ::contas::Contas& t) const;
  void OutputParse(const Context& ctx, ::contas::Contas& t) const;
  absl::Status OnBeforeUpdate(const Context& ctx, ::contas::Contas& armazenada,
                              const ::contas::UpdateContasRequest& req) const;
  absl::Status OnBeforeList(const Context& ctx, ::contas::ListContasRequest& req) const;

  absl::Time Agora() const { return d_.agora ? d_.agora() : absl::Now(); }
  // The file manager the instance stores files in (null when unset).
  const std::shared_ptr<filemanager::FileServiceClient>& Arquivos() const { return d_.arquivos; }

 private:
  ServicoContas(Dependencias d, ContasServer server, std::string tipo)
      : d_(std::move(d)), server_(std::move(server)), tipo_(std::move(tipo)) {}
  void InstalaGanchos();
  absl::StatusOr<::contas::ImportResponse> ImportaContas(
      const Context& ctx, const ::contas::ImportRequest& req,
      std::vector<::contas::Contas> titulos) const;
  absl::Status ImportacaoGravaConta(const Context& ctx, bool grava,
                                    std::vector<::contas::Contas>& titulos,
                                    const std::set<std::string>& armazenados) const;
  absl::StatusOr<::contas::CreateContasResponse> Cria(const Context& ctx, ::contas::Contas t) const;
  absl::Status ConfereOrigem(const Context& ctx, const ::contas::Contas& t) const;
  void SetPlanoContaAutomatico(const Context& ctx, ::contas::Contas& t) const;
  void PublicaCriacao(const Context& ctx, const ::contas::Contas& t) const;
  void Publica(const Context& ctx, const std::string& evento, const ::contas::Contas& t,
               const std::string& motivo, const std::string& acao = "") const;
  absl::StatusOr<::contas::Contas> LeTravada(const Context& ctx, const std::string& id) const;
  absl::StatusOr<::contas::AddPagamentoResponse> AdicionaTravado(
      const Context& ctx, ::contas::Pagamento p, const std::string& id,
      std::optional<::PaymentMethod::PaymentMethod> forma) const;
  absl::Status PostaNoCaixa(const Context& ctx, const ::contas::Contas& t,
                            const ::contas::Pagamento& p, bool estorno) const;
  absl::Status Grava(const Context& ctx, ::contas::Contas& t) const;
  // Titles of this kind read from the store by id, in that order.
  absl::StatusOr<std::vector<::contas::Contas>> LeTodas(const Context& ctx,
                                                        const std::vector<std::string>& ids) const;
  // Rewrites the titles one at a time, each read and stored under its own
  // lock: `muda` changes the stored title and tells whether to store it (its
  // error stops the walk). `feitas` gets each title stored, before and after.
  struct Reescritas {
    std::vector<::contas::Contas> antes, depois;
  };
  absl::Status ReescreveUmAUm(const Context& ctx, const std::vector<std::string>& ids,
                              const std::function<absl::StatusOr<bool>(::contas::Contas&)>& muda,
                              Reescritas& feitas) const;
  // The titles a job's filter selects in each organisation, each listed in
  // an internal request of its organisation (kept with them); a failed list
  // is logged with `erro` and ends the walk.
  struct TitulosDaEmpresa {
    Context ctx;
    std::string org;
    std::vector<::contas::Contas> titulos;
  };
  absl::StatusOr<std::vector<TitulosDaEmpresa>> ListaPorEmpresa(const Context& ctx,
                                                                const ::Filter& f,
                                                                std::string_view erro) const;
  // Settles one listed title, under its lock, if still pending; false when
  // it was not.
  absl::StatusOr<bool> BaixaAutomaticaDe(const Context& ctx, const std::string& id) const;
  // The next title of one open-ended recurrence: created (true), already
  // there (false) or refused; the source marked unless refused.
  absl::StatusOr<bool> GeraProximaDe(const Context& ctx, const ::contas::Contas& fonte,
                                     absl::Time agora) const;
  // The AI proposals' reads of the registries and of the history.
  absl::StatusOr<std::vector<::planocontas::PlanoConta>> PlanosDeContaIa(const Context& ctx) const;
  absl::StatusOr<std::vector<::centrocusto::CentroCusto>> CentrosDeCustoIa(
      const Context& ctx) const;
  absl::StatusOr<std::map<std::string, std::vector<dao::SumRow>>> HistoricoPlanoContaIa(
      const Context& ctx, const std::vector<::contas::Contas>& titulos) const;
  absl::StatusOr<std::vector<std::string>> PessoasDoDocumentoIa(
      const Context& ctx, std::vector<::contas::Contas>& titulos) const;
  absl::Status PlanoDoHistoricoIa(const Context& ctx, std::vector<::contas::Contas>& titulos) const;
  // The titles of a photo or text of a bill, and those of a spreadsheet: its
  // columns mapped by the AI from its first rows, every row rewritten into
  // the import's CSV and read by the import's reader (the row cap refused
  // before any AI question).
  absl::StatusOr<TitulosLidos> LeDocumentoSemPlanilhaIa(
      const Context& ctx, const ::contas::LeDocumentoIaRequest& req) const;
  absl::StatusOr<TitulosLidos> LePlanilhaIa(const Context& ctx,
                                            const ::contas::LeDocumentoIaRequest& req) const;
  // The permission of the kind's AI route `rotina` ("plano_conta",
  // "le_documento").
  absl::Status ChecaPermissaoIa(const Context& ctx, std::string_view rotina) const;
  // Puts back the titles as they were before (failures only logged).
  void Restaura(const Context& ctx, const Reescritas& feitas) const;

  Dependencias d_;
  ContasServer server_;
  std::string tipo_;
  std::shared_ptr<ConsultasDasContas> consultas_;
};

// An internal request of one organisation (by a user, when given: the
// recurrence keeps its source's), not cut off when the caller goes away.
Context InternoDaEmpresa(const Context& ctx, const std::string& org,
                         const models::TokenInterno& token, const std::string& userId = "",
                         const std::string& userName = "");

// Subscribes, once per process, the titles' handlers on the in-process bus:
// "EVENT_PERSON_UPDATE" renames the person on their titles, the online
// payments' events settle their receivables (through `receber`), and
// "EVENT_CONTAS_EXPORT" runs the export worker (exportacao.h; without a
// generator it answers the failure). Either service may be absent.
absl::Status SubscribeEvents(eventbus::Service& bus, std::shared_ptr<const ServicoContas> receber,
                             std::shared_ptr<const ServicoContas> pagar);

}  // namespace dv::contas
