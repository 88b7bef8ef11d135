// "Cadastros do dispositivo": the registries the cloud syncs, read on the
// terminal through one path — the generic CRUD server of each entity over a
// read-only view of its master-data kind. The routes are bound on the HTTP
// gateway only (no RPC server); the same instances are the local clients
// the terminal's own services call directly.
//
// An entity is a row of kCadastros: its service, its kind, the operations it
// provides, its texts and its list rule. Every other operation of a service
// answers unimplemented and changes nothing.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/method_table.h"
#include "apps/app/app.h"
#include "apps/app/enderecos.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/pdv/contas_locais.h"
#include "apps/pdv/leitura_local.h"
#include "apps/person/tipos.h"
#include "apps/sync/device/master_data.h"
#include "grpc/plugins/service/crud_server.h"

namespace dv::pdv {

class ConsultasLocais;

// One synced registry served on the terminal.
struct Cadastro {
  std::string servico;         // "person.PersonService"
  std::string kind;            // "pessoa"; empty: no local adapter yet
  std::set<std::string> crud;  // generic operations provided: "Get", "List"
  std::string nao_encontrado;  // NOT_FOUND text of Get
  FalhasDaLeitura falhas;
  // Installs the entity's list rule and parse hooks on its server.
  std::function<void(crud::CrudServer&)> regras = nullptr;
  // Registers the few operations beyond the generic ones (echoes, empty
  // replies, reads over the same server, or of their own when there is no
  // server), gateway-only.
  std::function<absl::Status(const std::shared_ptr<crud::CrudServer>&, api::MethodTable&)> extras =
      nullptr;
  // A registry whose adapter is a service of its own (the company
  // configuration): it registers the routes instead of a CRUD server.
  std::function<std::unique_ptr<app::Services>(std::shared_ptr<sync::MasterDataSync>,
                                               std::shared_ptr<const app::EnderecosPublicos>)>
      adaptador = nullptr;
  // Read in process only: no route of the service is bound here.
  bool sem_rotas = false;
  // What runs on the records the view reads, given the registries built
  // before this one (rows come in order).
  std::function<DepoisDaLeitura(const ConsultasLocais&)> depois_da_leitura = nullptr;
};

// The rows in the order the services are registered.
const std::vector<Cadastro>& Cadastros();

// The local clients the terminal's services call in process (no session
// passes the interceptor there). Later registries add their slots.
struct ClientesLocais {
  std::shared_ptr<crud::CrudServer> Pessoa;
  std::shared_ptr<crud::CrudServer> Produto;
  std::shared_ptr<crud::CrudServer> FormaPagamento;
  std::shared_ptr<crud::CrudServer> Impressora;
  std::shared_ptr<crud::CrudServer> Acompanhamento;
  std::shared_ptr<crud::CrudServer> Tag;
  std::shared_ptr<crud::CrudServer> Categoria;
  // The forecourt's registries: nozzles priced from their products, tanks,
  // attendants without their PIN or card secrets.
  std::shared_ptr<crud::CrudServer> Bico;
  std::shared_ptr<crud::CrudServer> Tanque;
  std::shared_ptr<crud::CrudServer> Frentista;
  // The finance clients a sale posts through: receivables and payables are
  // echoed, never stored, on the terminal (the cloud posts from the synced
  // sale).
  std::shared_ptr<contas::ContasReceberServiceClient> ContasReceber =
      std::make_shared<ContasReceberLocal>();
  std::shared_ptr<contas::ContasPagarServiceClient> ContasPagar =
      std::make_shared<ContasPagarLocal>();
};

// The entity servers over the cache, by service name.
class ConsultasLocais : public app::Services {
 public:
  // enderecos: the public addresses the company configuration's links are
  // handed out on.
  static absl::StatusOr<std::unique_ptr<ConsultasLocais>> New(
      std::shared_ptr<sync::MasterDataSync> cadastros,
      std::shared_ptr<const app::EnderecosPublicos> enderecos);

  app::App GetApp() override;
  const ClientesLocais& clientes() const { return clientes_; }
  // The server of a service, or null when it has no local adapter.
  std::shared_ptr<crud::CrudServer> Servidor(std::string_view servico) const;

 private:
  ConsultasLocais() = default;
  std::vector<std::pair<const Cadastro*, std::shared_ptr<crud::CrudServer>>> servidores_;
  std::vector<std::pair<const Cadastro*, std::unique_ptr<app::Services>>> adaptadores_;
  ClientesLocais clientes_;
};

// The rules of the two counter registries (people and products).
void RegrasDePessoas(crud::CrudServer& s);
absl::Status ExtrasDePessoas(const std::shared_ptr<crud::CrudServer>& s, api::MethodTable& t);
void RegrasDeProdutos(crud::CrudServer& s);
absl::Status ExtrasDeProdutos(const std::shared_ptr<crud::CrudServer>& s, api::MethodTable& t);
// The category and maker of the products named, from the product registry's
// server (those it does not hold are left out).
absl::StatusOr<::produto::GetProductsAdditionalDataResponse> DadosAdicionaisDeProdutos(
    crud::CrudServer& produtos, const Context& ctx,
    const ::produto::GetProductsAdditionalDataRequest& req);

// The rules of what a sale reads: payment methods (the Pix certificate
// cleared from every answer), follow-up stages, tags and printers.
void RegrasDeFormasDePagamento(crud::CrudServer& s);
void RegrasDeAcompanhamentos(crud::CrudServer& s);
void RegrasDeTags(crud::CrudServer& s);
void RegrasDeImpressoras(crud::CrudServer& s);

// The "PESSOA" tags the person types are made of, read through the tag
// registry's List (type "PESSOA" and the caller's filter).
std::unique_ptr<person::FonteDeTags> NovaFonteDeTags(std::shared_ptr<crud::CrudServer> tags);

// The forecourt's and stock control's registries. Nozzles, tanks and
// attendants list by ids, else by the screen's filter; nozzles take the
// prices of their products, attendants go out without PIN or card secrets.
// Batches get their status at read time; serials filter as asked.
void RegrasDaListaPorIds(crud::CrudServer& s);
DepoisDaLeitura PrecosDosProdutos(std::shared_ptr<crud::CrudServer> produtos);
void RegrasDeFrentistas(crud::CrudServer& s);
void RegrasDeLotes(crud::CrudServer& s);
DepoisDaLeitura StatusDosLotes();
void RegrasDeSeriais(crud::CrudServer& s);

// The people list's type condition: the comma list split, trimmed, empty
// parts dropped.
std::vector<std::string> TiposDaConsulta(std::string_view tipo);

}  // namespace dv::pdv
