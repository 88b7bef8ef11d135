// The note service: one instance per note kind over the note's CRUD server.
// It hands the CRUD server its hooks (validation, list filtering, assembly on
// create, delete rule, output parsing), numbers notes, and edits their
// payments, references, instalments and volumes one entry at a time.
//
// Steps that other parts of the system own (tax engine, note items, signed
// XML, validation rules) are named slots of `Passos`, each with the behaviour
// the note has until its owner fills it. What the service needs from outside
// (company configuration, the people registry, the numbering sequences) comes
// in `Dependencias`, so the terminal and the tests choose their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/dfecomponent/qrcode/qrcode.h"
#include "apps/dfe/nfe/cfop_conversao.h"
#include "apps/dfe/nfe/consultas.h"
#include "apps/dfe/nfe/dados_fiscais.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/person/person.pb.h"
#include "base/context.h"
#include "models/token_interno.h"
#include "pb/apps/dfe/nfe/nfe_server.h"
#include "pb/apps/sequencial/sequencial_client.h"

namespace dv::nfe {

// Refusal of any change to a note the counter issued in contingency.
inline constexpr std::string_view kContingenciaDoCaixa =
    "NFC-e emitida no caixa em contingência não pode ser alterada";

// The answer of a read of incoming notes where no incoming-note instance is built.
inline constexpr std::string_view kEntradaNaoInicializada =
    "serviço de nota de entrada não inicializado";

// The note store of the service and its look-ups in the people registry.
struct Dao2 {
  std::shared_ptr<dao::Crud> crud;
  // The id of the person with that CPF/CNPJ, or none.
  std::function<absl::StatusOr<std::optional<std::string>>(const Context&, std::string_view)>
      FindPessoaByCpfCnpj = [](const Context&, std::string_view) {
        return absl::StatusOr<std::optional<std::string>>(std::nullopt);
      };
  // The registry person with that CPF/CNPJ, whole, or none (the reprint's
  // customer takes its name, first address, IE and first contact).
  std::function<absl::StatusOr<std::optional<::person::Person>>(const Context&, std::string_view)>
      BuscaPessoaPorCpfCnpj = [](const Context&, std::string_view) {
        return absl::StatusOr<std::optional<::person::Person>>(std::nullopt);
      };
  // Registers the note's recipient; its result is not used by the parser.
  std::function<absl::Status(const Context&, const ::nfe::Nfe&)> CadastraPessoaByNfe =
      [](const Context&, const ::nfe::Nfe&) { return absl::OkStatus(); };
};

// The registry person of a note's party: names, CPF/CNPJ, IE, its address
// and phone, tagged "vendor" on an incoming note, else "customer".
::person::Person PessoaDoDestinatario(const ::nfe::Pessoa& p, std::string_view tipoNota);

// What the service reads from the rest of the system.
struct Dependencias {
  // The company configuration. Unset: no configuration (parsers use none).
  std::function<absl::StatusOr<::config::Config>(const Context&)> Config;
  // The numbering sequences; unset: numbering is not available.
  std::shared_ptr<sequencial::SequencialServiceClient> Sequencial;
  // Products, categories and taxation records.
  ClientesDeCadastro Cadastros;
  // The people registry for return notes: a person by id (none when it
  // does not exist) and the registration of a new recipient; unset: no
  // person is found and none is registered.
  std::function<absl::StatusOr<std::optional<::person::Person>>(const Context&, std::string_view)>
      PessoaPorId;
  std::function<absl::StatusOr<::person::Person>(const Context&, const ::person::Person&)>
      CriaPessoa;
  // Turns conditions on the person type ("pessoaTipo") into a condition on
  // the recipient's id ("pessoa.id"); unset: such conditions stay as given.
  std::function<absl::Status(const Context&, ::Filter*)> FiltroTipoPessoa;
  // The API's public address (the setting "apiHost"), read at each use: it
  // may be learnt from the first request. Unset: links start at the org.
  std::function<std::string()> ApiHost;
  // Marks the process's own sync calls (uploads skip the checks of a new note).
  models::TokenInterno TokenInterno;
};

// What a referenced note tells an item of a debit or credit note: its number
// of items and the item number of each product.
struct NotaOrigem {
  int TotalItens = 0;
  std::map<std::string, int> NItemPorProduto;
};

// Steps filled by other parts of the system, with their behaviour until then.
struct Passos {
  // The incoming-notes side: per referenced access key, its origin; and the
  // acquisition credits of the referenced notes as a step that applies the
  // credit reversal of an item's product (none: nothing to apply). Until
  // filled no origin is found.
  std::function<absl::StatusOr<std::map<std::string, NotaOrigem>>(const Context&,
                                                                  const ::nfe::Nfe&)>
      OrigensReferenciadas = [](const Context&, const ::nfe::Nfe&) {
        return absl::StatusOr<std::map<std::string, NotaOrigem>>(
            std::map<std::string, NotaOrigem>{});
      };
  // Without the incoming-note instance a note that references keys cannot
  // read their credits: internal kEntradaNaoInicializada.
  std::function<absl::StatusOr<std::function<void(::nfe::ItemModel&)>>(const Context&,
                                                                       const ::nfe::Nfe&)>
      CreditosDasNotasReferenciadas = [](const Context&, const ::nfe::Nfe& nota) {
        for (const auto& r : nota.referencias()) {
          if (!r.chave().empty()) {
            return absl::StatusOr<std::function<void(::nfe::ItemModel&)>>(
                absl::InternalError(std::string(kEntradaNaoInicializada)));
          }
        }
        return absl::StatusOr<std::function<void(::nfe::ItemModel&)>>(nullptr);
      };
  // Messages of the note's validation (cfg may be null).
  std::function<std::vector<std::string>(const ::nfe::Nfe&, const ::config::Config*, bool itens)>
      Validate = [](const ::nfe::Nfe&, const ::config::Config*, bool) {
        return std::vector<std::string>{};
      };
  std::function<bool(const ::nfe::Nfe&)> RequerPagamento = [](const ::nfe::Nfe&) { return false; };
  // The access-key check: 44 digits pass.
  std::function<bool(std::string_view)> ChaveValida;
  std::function<bool(const ::config::Config&)> DestacaIbsCbs = [](const ::config::Config&) {
    return false;
  };
  std::function<bool(const ::nfe::Nfe&, std::string_view uf)> OperacaoInterestadual =
      [](const ::nfe::Nfe&, std::string_view) { return false; };
  std::function<void(::nfe::Nfe&)> LimpaReferenciaInexistenteDosItens = [](::nfe::Nfe&) {};
  // The company's entry-CFOP records an incoming item's CFOP follows its
  // purchase nature by (none: the default table).
  ListaCfopsEntrada CfopsEntrada;
  std::function<std::string(std::string_view)> NormalizaCompetenciaApuracao =
      [](std::string_view s) { return std::string(s); };
  // The recipient's IE indicator ("1": ICMS contributor).
  std::function<std::string(const ::nfe::Pessoa&)> IndIEDestFromDocumento =
      [](const ::nfe::Pessoa&) { return std::string("9"); };
  // Adds items to the note, filling their fiscal data and the totals.
  std::function<absl::Status(const Context&, ::nfe::Nfe&, std::vector<::nfe::ItemModel>)>
      AddProdutoNota;
  std::function<void(::nfe::Nfe&, const ::config::Config&)> SetObsPadraoDfe =
      [](::nfe::Nfe&, const ::config::Config&) {};
  std::function<absl::Status(const Context&, ::nfe::Nfe&)> GeraObservacoesObrigatorias =
      [](const Context&, ::nfe::Nfe&) { return absl::OkStatus(); };
  // QR code of an NFC-e: key, CSC, CSC id, environment "1"/"2". Empty: none.
  std::function<std::string(std::string_view chave, std::string_view csc, int id_csc,
                            std::string_view ambiente)>
      NfceQrCodeConsulta =
          [](std::string_view chave, std::string_view csc, int id_csc, std::string_view ambiente) {
            return dfecomponent::NfceQrCodeConsulta(chave, csc, id_csc, ambiente);
          };
};

class Service {
 public:
  // terminal: the instance serves the counter (no update, contingency notes
  // kept as printed).
  Service(::nfe::Tipo tipo, NfeServer server, Dao2 dao, Dependencias deps, bool terminal);
  // The item-inclusion slot calls back into this instance.
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  ::nfe::Tipo tipo() const { return tipo_; }
  const NfeServer& server() const { return server_; }
  Passos& passos() { return passos_; }
  const Dao2& dao() const { return dao_; }
  // The master-data look-ups over the service's clients.
  const ConsultasDeCadastro& consultas() const { return consultas_; }
  // The start of the links to a note's DANFE and XML.
  std::string ApiHost() const { return deps_.ApiHost ? deps_.ApiHost() : std::string(); }

  // The NF-e instance through which return notes are listed, extended and
  // saved (an NF-e instance is its own; none: returns are refused).
  void DefineServicoNfe(const Service* nfe);

  // Installs the hooks on the CRUD server.
  void InstalaGanchos();
  // Puts the service's handlers in the table and binds its routes: the CRUD
  // operations, the sub-record operations, the default answers.
  absl::Status Register(api::MethodTable& table, api::Mux& mux);

  // ---- hooks ----
  absl::Status OnValidate(const Context& ctx, validation::Validation& v,
                          const ::nfe::Nfe& nota) const;
  absl::Status OnBeforeList(Context& ctx, ::nfe::ListNfeRequest& req) const;
  absl::Status OnAfterList(const Context& ctx, const ::nfe::ListNfeResponse& resp) const;
  absl::Status OnBeforeCreate(const Context& ctx, ::nfe::CreateNfeRequest& req) const;
  absl::Status OnBeforeDelete(const Context& ctx, const ::nfe::DeleteNfeRequest& req) const;
  // The incoming instance's update of a stored note: the request's header,
  // recipient, places and transport over the stored note (items, payments,
  // instalments, situation and key keep to their own operations), the
  // items' taxes again when the destination, the IE or the resale flag
  // changed, the values spread and totalled again when they changed.
  absl::Status OnBeforeUpdate(const Context& ctx, ::nfe::Nfe& gravada,
                              const ::nfe::UpdateNfeRequest& req) const;
  void OutputParser(const Context& ctx, ::nfe::Nfe& nota) const;

  // ---- note operations ----
  absl::Status Save(const Context& ctx, ::nfe::Nfe& nota) const;
  absl::Status MontaNota(const Context& ctx, ::nfe::Nfe& nota) const;
  absl::Status InputParser(const Context& ctx, ::nfe::Nfe& nota, bool itens) const;
  absl::Status SetDadosParaEnvio(const Context& ctx, ::nfe::Nfe& nota) const;
  bool DestinatarioContribuinteIcms(const ::nfe::Pessoa& p) const;
  // Fills the QR code of authorised NFC-e that have none.
  void PreencheQrCodeNfce(const Context& ctx, std::vector<::nfe::Nfe*> notas) const;

  // ---- fiscal data of products ----
  struct TributacoesDosProdutos {
    std::map<std::string, ::tributacao::Tributacao> porProduto;  // by product id
    std::map<std::string, ::Categoria> categorias;               // the categories read, by id
  };
  absl::StatusOr<TributacoesDosProdutos> GetTributacao(
      const Context& ctx, const ::nfe::Nfe& nota,
      const std::vector<::produto::Produto>& produtos) const;
  // NCM by product id and by category id.
  absl::StatusOr<std::map<std::string, ::Ncm>> GetNcm(
      const Context& ctx, const std::vector<::produto::Produto>& produtos,
      const std::map<std::string, ::Categoria>& categorias) const;
  // Monophasic fuel ICMS per unit: the regime's rate on incoming notes, else
  // the ANP ad rem rate in force at the note's emission.
  static absl::StatusOr<double> AliquotaMonofasica(const ::nfe::Nfe& nota,
                                                   const ::produto::Produto& produto,
                                                   std::string_view cst, double aliquotaDoRegime);
  // By product id; aceitaSemNcm: products without NCM pass with no NCM rates.
  absl::StatusOr<std::map<std::string, DadosFiscais>> GetDadosFiscais(
      const Context& ctx, const ::nfe::Nfe& nota, const std::vector<::produto::Produto>& produtos,
      bool aceitaSemNcm) const;

  // ---- items ----
  absl::StatusOr<::nfe::AddProdutoResponse> AddProduto(const Context& ctx,
                                                       const ::nfe::AddProdutoRequest& r) const;
  // Adds the items to the note in memory (no save): fiscal data of their
  // products, the purpose's rules, calculation, validation and totals. On
  // validation messages the items stay appended and the error carries them all.
  absl::Status AddProdutoNota(const Context& ctx, ::nfe::Nfe& nota,
                              std::vector<::nfe::ItemModel> itens) const;
  // Fills the items' fiscal data from their products (the items need not be
  // in the note yet). cfg may be null (no configuration).
  absl::Status PreencherDadosFiscais(const Context& ctx, const ::nfe::Nfe& nota,
                                     std::vector<::nfe::ItemModel*> itens,
                                     const ::config::Config* cfg) const;
  // Re-applies the fiscal data and recalculates every item of the note.
  absl::Status RefazDadosFiscaisDosItens(const Context& ctx, ::nfe::Nfe& nota,
                                         const ::config::Config* cfg) const;
  absl::StatusOr<::nfe::UpdateProdutoResponse> UpdateProduto(
      const Context& ctx, const ::nfe::UpdateProdutoRequest& r) const;
  absl::StatusOr<::nfe::DeleteProdutoResponse> DeleteProduto(
      const Context& ctx, const ::nfe::DeleteProdutoRequest& r) const;
  absl::StatusOr<::nfe::CorrecaoMovimentacaoResponse> CorrecaoMovimentacao(
      const Context& ctx, const ::nfe::CorrecaoMovimentacaoRequest& r) const;
  absl::StatusOr<::nfe::AlteracaoConjuntaItensResponse> AlteracaoConjuntaItens(
      const Context& ctx, const ::nfe::AlteracaoConjuntaItensRequest& r) const;

  // ---- new notes from stored ones ----
  absl::StatusOr<::nfe::DuplicaResponse> Duplica(const Context& ctx,
                                                 const ::nfe::DuplicaRequest& r) const;
  absl::StatusOr<::nfe::GerarNFeReimpressaoResponse> GerarNFeReimpressao(
      const Context& ctx, const ::nfe::GerarNFeReimpressaoRequest& r) const;
  absl::StatusOr<::nfe::GerarDevolucaoNfeResponse> GerarDevolucaoNfe(
      const Context& ctx, const ::nfe::GerarDevolucaoNfeRequest& r) const;
  // Writes the note's item codes and EANs to the linked products that lack them.
  absl::Status SincronizaProdutosCodigos(const Context& ctx, const ::nfe::Nfe& nota) const;
  // Removes from the copy's observations the texts of its items' taxation rules.
  absl::Status TiraObsDasTributacoes(
      const Context& ctx, ::nfe::Nfe& copia,
      const google::protobuf::RepeatedPtrField<::nfe::ItemModel>& itens) const;

  // ---- numbering ("<tipo>_<ambiente>_<serie>") ----
  absl::StatusOr<int32_t> GenerateNextNumber(const Context& ctx, std::string_view tipo,
                                             std::string_view ambiente, int32_t serie) const;
  absl::StatusOr<int32_t> GetNextNumber(const Context& ctx, std::string_view tipo,
                                        std::string_view ambiente, int32_t serie) const;
  absl::Status UpdateNextNumber(const Context& ctx, std::string_view tipo,
                                std::string_view ambiente, int32_t serie, int32_t numero) const;

  // ---- sub-records ----
  absl::StatusOr<::nfe::AddPagamentoResponse> AddPagamentos(
      const Context& ctx, const ::nfe::AddPagamentoRequest& r) const;
  absl::StatusOr<::nfe::UpdatePagamentoResponse> UpdatePagamento(
      const Context& ctx, const ::nfe::UpdatePagamentoRequest& r) const;
  absl::StatusOr<::nfe::DeletePagamentoResponse> DeletePagamento(
      const Context& ctx, const ::nfe::DeletePagamentoRequest& r) const;
  absl::StatusOr<::nfe::AddReferenciaResponse> AddReferencia(
      const Context& ctx, const ::nfe::AddReferenciaRequest& r) const;
  absl::StatusOr<::nfe::UpdateReferenciaResponse> UpdateReferencia(
      const Context& ctx, const ::nfe::UpdateReferenciaRequest& r) const;
  absl::StatusOr<::nfe::DeleteReferenciaResponse> DeleteReferencia(
      const Context& ctx, const ::nfe::DeleteReferenciaRequest& r) const;
  absl::StatusOr<::nfe::AddDuplicataResponse> AddDuplicata(
      const Context& ctx, const ::nfe::AddDuplicataRequest& r) const;
  absl::StatusOr<::nfe::UpdateDuplicataResponse> UpdateDuplicata(
      const Context& ctx, const ::nfe::UpdateDuplicataRequest& r) const;
  absl::StatusOr<::nfe::DeleteDuplicataResponse> DeleteDuplicata(
      const Context& ctx, const ::nfe::DeleteDuplicataRequest& r) const;
  absl::StatusOr<::nfe::AddVolumeResponse> AddVolume(const Context& ctx,
                                                     const ::nfe::AddVolumeRequest& r) const;
  absl::StatusOr<::nfe::UpdateVolumeResponse> UpdateVolume(
      const Context& ctx, const ::nfe::UpdateVolumeRequest& r) const;
  absl::StatusOr<::nfe::DeleteVolumeResponse> DeleteVolume(
      const Context& ctx, const ::nfe::DeleteVolumeRequest& r) const;

  // Adds one payment in memory (no save): dropped once the note is paid.
  absl::Status AddPagamentoNota(const Context& ctx, ::nfe::Nfe& nota,
                                ::nfe::PagamentoModel p) const;
  static void SetPagamentoAutomatico(::nfe::Nfe& nota);
  static absl::Status PermiteAlterarVolume(const ::nfe::Nfe& nota);
  // Covers the tax charged on top (ST + IPI) with the credit payment.
  static void CobraImpostoPorFora(::nfe::Nfe& nota);

 private:
  std::optional<::config::Config> LeConfig(const Context& ctx, absl::Status* err) const;
  // Reads the note of a sub-record operation and applies the counter's rule
  // for notes issued in contingency.
  absl::StatusOr<::nfe::Nfe> NotaParaAlterar(const Context& ctx, std::string_view nfe_id) const;
  // Step of an item update on an incoming note: margins, cost and the
  // suggested sale prices.
  absl::Status CustoDoItemDeEntrada(const Context& ctx, const ::nfe::Nfe& nota, ::nfe::ItemModel& s,
                                    const ::nfe::ItemModel& ri, const ::nfe::ItemModel& anterior,
                                    bool vinculoMudou, const ::config::Config* cfg,
                                    validation::Validation& v) const;
  // The counter's refusal of a change to a note it issued in contingency.
  absl::Status RecusaContingenciaDoCaixa(const ::nfe::Nfe& nota) const;
  bool ChaveValida(std::string_view chave) const;

  ::nfe::Tipo tipo_;
  NfeServer server_;
  Dao2 dao_;
  Dependencias deps_;
  Passos passos_;
  ConsultasDeCadastro consultas_;
  bool terminal_;
  const Service* nfe_ = nullptr;
};

// A fresh editable note from another one (items copied, references,
// instalments and payments taken as they are).
::nfe::Nfe CopiaNfe(const ::nfe::Nfe& nota);
// A new item with the source's product, values and tax groups (no CFOP, no IS).
::nfe::ItemModel CopiaNfeItem(const ::nfe::ItemModel& item);
// The item's IPI CST for the note's direction (entry or exit).
void SetIpiCstByTipoOperacao(const ::nfe::Nfe& nota, ::nfe::ItemModel& item);
// Every total of the note back to zero, before its items are added again.
void ZeraTotais(::nfe::Nfe& n);

// An API-server service named name serving svc as above.
std::unique_ptr<app::Services> NewServices(std::string name, std::shared_ptr<Service> svc);

}  // namespace dv::nfe
