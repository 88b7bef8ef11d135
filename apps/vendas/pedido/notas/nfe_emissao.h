// The NF-e/NFC-e emission request built from closed sales documents: header,
// observations, recipient and purchase data; items, payments and duplicatas
// scaled by the share of goods on the note; the carrier group of an NF-e; and
// the instalment corrections read back from the issued note. Pure: nothing is
// stored, the documents are not changed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/person/person.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"

namespace dv::pedido {

inline constexpr char kNaturezaComodatoLocacao[] = "REMESSA EM COMODATO E LOCACAO";
inline constexpr char kNaturezaLocacao[] = "REMESSA EM LOCACAO";
inline constexpr char kNaturezaComodato[] = "REMESSA EM COMODATO";
inline constexpr char kComprasDiferentes[] =
    "Os pedidos têm nota de empenho, pedido do cliente ou contrato diferentes e não podem sair na "
    "mesma nota";
inline constexpr char kSemMercadoria[] =
    "Não há mercadoria para a nota: os produtos deste ciclo são bens em comodato ou locação que "
    "saíram na remessa "
    "de um ciclo anterior do contrato.";
inline constexpr char kTransportadorSumiu[] =
    "O transportador do pedido não está mais no cadastro de pessoas.";

// A request under construction, with the instalment each duplicata came from
// (index in `duplicatas` → instalment id).
struct EmissaoMontada {
  ::nfe::NfeEmissao nota;
  std::map<int, std::string> parcelaDaDuplicata;
  // Per instalment id, the value of its duplicata on the request.
  std::map<std::string, double> valorDaParcela;
};

// A line already shipped in an earlier contract cycle.
bool LinhaRemetida(const ::pedido::Produto& p);
// A product line billed on the NFS-e.
bool LinhaNfse(const ::pedido::Produto& p);

// Nature of operation of one document ("" when it has none).
std::string NaturezaDoPedido(const ::pedido::Pedido& doc);
// Of the group: the first document's when every document has one.
std::string NaturezaDoGrupo(const std::vector<::pedido::Pedido>& docs);

// Document number as the note names it: the local number on a terminal that
// numbers its own documents, else `numero`.
std::string NumeroImpresso(const ::pedido::Pedido& doc, bool terminalNumbering);
// Each document's own note once, normalised, each ending ". ".
std::string NotasDosPedidos(const std::vector<::pedido::Pedido>& docs);
// Notes, reference text and fleet text, in that order.
std::string ObservacoesDosPedidos(const std::vector<::pedido::Pedido>& docs,
                                  bool terminalNumbering);
std::string TextoDeReferencia(const std::vector<::pedido::Pedido>& docs, bool terminalNumbering);
std::string TextoDaFrota(const std::vector<::pedido::Pedido>& docs);
// "  Vendedor: X" / "  Vendedores: X, Y" ("" without sellers).
std::string TextoDosVendedores(const std::vector<::pedido::Pedido>& docs);

// Recipient from the first document's customer (none: nothing set).
void DestinatarioDaNota(::nfe::NfeEmissao& nota, const std::vector<::pedido::Pedido>& docs,
                        bool nfe);

// Purchase data of an NF-e: every document must carry the same.
absl::Status CompraDaNota(::nfe::NfeEmissao& nota, const std::vector<::pedido::Pedido>& docs);

// Carrier group of an NF-e from the first document; `transportador` is the
// registry's person when the delivery names one (read by the caller).
absl::Status TransporteDaNota(::nfe::NfeEmissao& nota, const ::pedido::Pedido& doc,
                              const absl::StatusOr<::person::Person>* transportador);

// The share of goods on the note.
double FatorProduto(const ::pedido::Pedido& doc);
// tPag code of a payment kind by the fiscal table ("" outside it: the note
// service then derives it from the method's name).
std::string CodigoDoTipoPagamento(std::string_view tipoPagamento);

// Items, payments and duplicatas of every document (step 9).
void ItensPagamentosEDuplicatas(EmissaoMontada& m, const std::vector<::pedido::Pedido>& docs,
                                const ::config::Config& cfg, bool nfe, absl::Time agora);

// The whole request; `transporte` fills the carrier group of an NF-e (it
// needs the registry), none leaves it empty.
absl::StatusOr<EmissaoMontada> MontaEmissao(
    const std::vector<::pedido::Pedido>& docs, const ::config::Config& cfg, std::string_view tipo,
    bool terminalNumbering, absl::Time agora,
    const std::function<absl::Status(::nfe::NfeEmissao&)>& transporte);
absl::StatusOr<EmissaoMontada> MontaEmissao(const std::vector<::pedido::Pedido>& docs,
                                            const ::config::Config& cfg, std::string_view tipo,
                                            bool terminalNumbering, absl::Time agora);

// Instalment id → new value, from the issued note's duplicatas.
std::map<std::string, double> CorrecoesDasParcelas(
    const EmissaoMontada& m, const google::protobuf::RepeatedPtrField<::nfe::DuplicataModel>& dups);

}  // namespace dv::pedido
