// The repurchase reminder run of the cloud edition (the job
// "vendas_lembrete_recompra"): every company's closed sales and service
// orders whose repurchase date has come. Per due line it finds whether the
// customer already bought the item again; for the lines still due it tells
// the company with a notice and, when the company asks for it, reminds the
// customer inside the send window; and it records what it did on the
// document (a type-13 entry), so that a line is handled once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/notification/catalogo.h"
#include "apps/org/org.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/recompra.h"
#include "base/context.h"

namespace dv::pedido {
class Service;
}

namespace dv::pedido::recompras {

inline constexpr char kEventoDaRecompra[] = "vendas.pedido.recompra";
inline constexpr char kLembreteDesligado[] = "Lembrete ao cliente desligado nas configurações";
inline constexpr char kClienteSemContato[] = "Cliente sem celular e e-mail";

// A later closed sale or service order of a customer.
struct CompraPosterior {
  std::string pedidoId;
  int32_t numero = 0;
  absl::Time fechamento;
  // The product ids of its product lines and the service ids of its
  // service lines.
  std::set<std::string> itens;
};
// By customer id, each list in the store's order.
using ComprasPorCliente = std::map<std::string, std::vector<CompraPosterior>>;

// The earliest of the customer's later purchases, other than the due
// document and closed strictly after it, that holds the catalogue id; none
// for an empty id.
std::optional<CompraPosterior> ComprouDeNovo(const std::vector<CompraPosterior>& compras,
                                             const ::pedido::Pedido& devido,
                                             std::string_view cadastro);

// "GÁS P13 · comprado em 14/10/2026, venda nº 7", then ". Cliente lembrado
// por WhatsApp" when the reminder went out.
std::string CorpoAvisoRecompra(const ::pedido::Pedido& doc, const std::vector<std::string>& itens,
                               const DetalheRecompra& d);
// The company's notice about doc of organisation org.
notification::Input AvisoDaRecompra(const std::string& org, const ::pedido::Pedido& doc,
                                    const DetalheRecompra& d);

struct DependenciasDaRecompra {
  // The sales documents (store across companies, configuration, messages,
  // internal token).
  std::shared_ptr<Service> servico = nullptr;
  // The company record by id; none: the run refuses (kSemOrganizacoes of
  // acompanhamento.h).
  std::function<absl::StatusOr<::org::Org>(const Context&, const std::string& id)> empresa =
      nullptr;
  // None: the notices are logged and dropped.
  std::shared_ptr<const notification::Notificador> notificador = nullptr;
  // Whether customers may be messaged now; none: the shop's send window.
  std::function<bool()> envioPermitidoAgora = nullptr;
  std::function<absl::Time()> agora = nullptr;
};

class LembreteDeRecompra {
 public:
  explicit LembreteDeRecompra(DependenciasDaRecompra d) : d_(std::move(d)) {}

  // The run over every company. A company's or a document's failure is
  // logged and skips it alone.
  absl::Status AvisaRecompras(const Context& ctx);

  struct Contagem {
    int64_t avisados = 0;   // documents whose company was told
    int64_t lembrados = 0;  // documents whose customer was reminded
  };
  absl::StatusOr<Contagem> AvisaRecomprasDaOrg(const Context& ctx, const std::string& org_id,
                                               const std::vector<::pedido::Pedido>& devidos,
                                               bool permitido, absl::Time agora);
  // The later closed sales of the due documents' customers, read at once.
  absl::StatusOr<ComprasPorCliente> ComprasPosteriores(
      const Context& daOrg, const std::vector<::pedido::Pedido>& devidos);

  struct Tratamento {
    bool avisado = false;
    bool lembrado = false;
  };
  // One due document, read again under its record lock.
  absl::StatusOr<Tratamento> TrataRecompra(const Context& daOrg, const std::string& org_id,
                                           const std::string& pedido_id, absl::Time agora,
                                           bool lembraCliente, const ComprasPorCliente& compras);

 private:
  absl::Time Agora() const;

  DependenciasDaRecompra d_;
};

}  // namespace dv::pedido::recompras
