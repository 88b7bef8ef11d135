#include "apps/pdv/consultas_locais.h"

#include "absl/strings/str_cat.h"
#include "apps/config/config.pb.h"
#include "apps/estoque/batch/batch.pb.h"
#include "apps/estoque/categoria/categoria.pb.h"
#include "apps/estoque/produto/produto.pb.h"
#include "apps/estoque/serial/serial.pb.h"
#include "apps/pdv/configuracao_local.h"
#include "apps/pdv/filtros_locais.h"
#include "apps/pdv/relatorios/relatorios_locais.h"
#include "apps/person/person.pb.h"
#include "apps/posto/bico/bico.pb.h"
#include "apps/posto/frentista/frentista.pb.h"
#include "apps/posto/tanque/tanque.pb.h"
#include "apps/tag/tag.pb.h"
#include "apps/vendas/acompanhamento/acompanhamento.pb.h"
#include "apps/vendas/formapagamento/formas_pagamento.pb.h"
#include "apps/vendas/impressora/impressora.pb.h"
#include "base/strings.h"

namespace dv::pdv {
namespace {

// Naming the generated records keeps their schemas linked into the pool.
const google::protobuf::ServiceDescriptor* Servico(std::string_view nome) {
  static const bool linked =
      ::produto::Produto::descriptor() && ::batch::Batch::descriptor() &&
      ::serial::Serial::descriptor() && ::person::Person::descriptor() &&
      ::PaymentMethod::PaymentMethod::descriptor() && ::impressora::Impressora::descriptor() &&
      ::acompanhamento::Acompanhamento::descriptor() && ::tag::Tag::descriptor() &&
      ::config::Config::descriptor() && ::filter::FilterData::descriptor() &&
      ::bico::Bico::descriptor() && ::tanque::Tanque::descriptor() &&
      ::frentista::Frentista::descriptor() && ::Categoria::descriptor() &&
      ::report::Report::descriptor();
  (void)linked;
  return google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(nome));
}

const google::protobuf::Message* Registro(const google::protobuf::ServiceDescriptor* svc) {
  for (int i = 0; i < svc->method_count(); ++i) {
    if (svc->method(i)->name() != "Get") continue;
    const auto* out = svc->method(i)->output_type();
    for (int f = 0; f < out->field_count(); ++f) {
      if (out->field(f)->message_type()) {
        return google::protobuf::MessageFactory::generated_factory()->GetPrototype(
            out->field(f)->message_type());
      }
    }
  }
  return nullptr;
}

// Every operation not registered yet answers unimplemented, gateway-only.
absl::Status RegistraOsDemais(api::MethodTable& t, const google::protobuf::ServiceDescriptor* svc) {
  for (int i = 0; i < svc->method_count(); ++i) {
    const std::string metodo = api::FullMethodName(svc->method(i));
    if (t.Find(metodo)) continue;
    auto st = t.Register(
        metodo,
        [metodo](Context&, const api::Message&) -> absl::StatusOr<api::MessagePtr> {
          return absl::UnimplementedError(
              absl::StrCat("operação ", metodo, " não disponível neste dispositivo"));
        },
        api::Transports::kGatewayOnly);
    if (!st.ok()) return st;
  }
  return absl::OkStatus();
}

// The device's print layouts: List and Get of the built-in set.
absl::Status RotasDosLayouts(const std::shared_ptr<crud::CrudServer>&, api::MethodTable& t) {
  auto layouts = std::make_shared<const RelatoriosLocais>();
  auto st = t.Handle<::report::ListReportRequest, ::report::ListReportResponse>(
      "/report.ReportService/List",
      [layouts](Context& c, const ::report::ListReportRequest& r)
          -> absl::StatusOr<::report::ListReportResponse> { return layouts->List(c, r); },
      api::Transports::kGatewayOnly);
  if (!st.ok()) return st;
  return t.Handle<::report::GetReportRequest, ::report::GetReportResponse>(
      "/report.ReportService/Get",
      [layouts](Context& c, const ::report::GetReportRequest& r) { return layouts->Get(c, r); },
      api::Transports::kGatewayOnly);
}

}  // namespace

const std::vector<Cadastro>& Cadastros() {
  // The services of the device's registries, in this order; rows without a
  // kind have no local adapter and answer unimplemented.
  static const std::vector<Cadastro> cadastros = {
      {"produto.ProdutoService",
       "produto",
       {"Get", "List"},
       "Produto não encontrado neste dispositivo",
       {"falha ao ler o produto no banco local: ", "falha ao consultar produtos no banco local: "},
       RegrasDeProdutos,
       ExtrasDeProdutos},
      {"person.PersonService",
       "pessoa",
       {"Get", "List"},
       "Pessoa não encontrada neste dispositivo",
       {"falha ao ler a pessoa no banco local: ", "falha ao consultar pessoas no banco local: "},
       RegrasDePessoas,
       ExtrasDePessoas},
      // The screens' filters: built-in defaults, nothing saved on the terminal.
      {"filter.FilterDataService",
       "",
       {},
       "",
       {},
       nullptr,
       nullptr,
       [](std::shared_ptr<sync::MasterDataSync>, std::shared_ptr<const app::EnderecosPublicos>)
           -> std::unique_ptr<app::Services> { return std::make_unique<ServicoFiltrosLocais>(); }},
      {"config.ConfigService",
       "config",
       {},
       "",
       {},
       nullptr,
       nullptr,
       [](std::shared_ptr<sync::MasterDataSync> cadastros,
          std::shared_ptr<const app::EnderecosPublicos> enderecos)
           -> std::unique_ptr<app::Services> {
         return std::make_unique<ServicoConfiguracaoLocal>(std::move(cadastros),
                                                           std::move(enderecos));
       }},
      {"acompanhamento.AcompanhamentoService",
       "acompanhamento",
       {"Get", "List"},
       "Status de acompanhamento não encontrado neste dispositivo",
       {"falha ao ler o status de acompanhamento no banco local: ",
        "falha ao consultar os status de acompanhamento no banco local: "},
       RegrasDeAcompanhamentos,
       nullptr},
      {"tag.TagService",
       "tag",
       {"List"},
       "",
       {"falha ao consultar as tags no banco local: ",
        "falha ao consultar as tags no banco local: "},
       RegrasDeTags,
       nullptr},
      // The print layouts built into the program (no registry of records).
      {"report.ReportService", "", {}, "", {}, nullptr, RotasDosLayouts},
      {"batch.BatchService",
       "lote",
       {"List"},
       "",
       {"falha ao consultar os lotes no banco local: ",
        "falha ao consultar os lotes no banco local: "},
       RegrasDeLotes,
       nullptr,
       nullptr,
       false,
       [](const ConsultasLocais&) { return StatusDosLotes(); }},
      {"serial.SerialService",
       "serial",
       {"List"},
       "",
       {"falha ao consultar os números de série no banco local: ",
        "falha ao consultar os números de série no banco local: "},
       RegrasDeSeriais,
       nullptr},
      {"PaymentMethod.PaymentMethodService",
       "formaPagamento",
       {"Get", "List"},
       "Forma de pagamento não encontrada neste dispositivo",
       {"falha ao consultar formas de pagamento no banco local: ",
        "falha ao consultar formas de pagamento no banco local: "},
       RegrasDeFormasDePagamento,
       nullptr},
      // Printers are read by the sales document's production tickets only.
      {"impressora.ImpressoraService",
       "impressora",
       {"List"},
       "",
       {"falha ao consultar as impressoras no banco local: ",
        "falha ao consultar as impressoras no banco local: "},
       RegrasDeImpressoras,
       nullptr,
       nullptr,
       true},
      // Categories route the production tickets of their products.
      {"CategoriaService",
       "categoria",
       {"List"},
       "",
       {"falha ao consultar as categorias no banco local: ",
        "falha ao consultar as categorias no banco local: "},
       RegrasDaListaPorIds,
       nullptr,
       nullptr,
       true},
      // The forecourt's registries: the forecourt binds the nozzle and
      // attendant routes itself; tanks are read in process only.
      {"bico.BicoService",
       "bico",
       {"List"},
       "",
       {"falha ao consultar os bicos no banco local: ",
        "falha ao consultar os bicos no banco local: "},
       RegrasDaListaPorIds,
       nullptr,
       nullptr,
       true,
       [](const ConsultasLocais& anteriores) {
         return PrecosDosProdutos(anteriores.Servidor("produto.ProdutoService"));
       }},
      {"tanque.TanqueService",
       "tanque",
       {"List"},
       "",
       {"falha ao consultar os tanques no banco local: ",
        "falha ao consultar os tanques no banco local: "},
       RegrasDaListaPorIds,
       nullptr,
       nullptr,
       true},
      {"frentista.FrentistaService",
       "frentista",
       {"List"},
       "",
       {"falha ao consultar os frentistas no banco local: ",
        "falha ao consultar os frentistas no banco local: "},
       RegrasDeFrentistas,
       nullptr,
       nullptr,
       true},
  };
  return cadastros;
}

absl::StatusOr<std::unique_ptr<ConsultasLocais>> ConsultasLocais::New(
    std::shared_ptr<sync::MasterDataSync> cadastros,
    std::shared_ptr<const app::EnderecosPublicos> enderecos) {
  std::unique_ptr<ConsultasLocais> c(new ConsultasLocais());
  for (const Cadastro& row : Cadastros()) {
    const auto* svc = Servico(row.servico);
    if (!svc) return absl::InternalError(absl::StrCat("esquema não carregado: ", row.servico));
    std::shared_ptr<crud::CrudServer> server;
    if (row.adaptador) {
      c->adaptadores_.emplace_back(&row, row.adaptador(cadastros, enderecos));
    } else if (!row.kind.empty()) {
      const auto* registro = Registro(svc);
      if (!registro) return absl::InternalError(absl::StrCat("sem registro: ", row.servico));
      crud::Options opts;
      opts.light = true;
      opts.store_order = true;
      opts.get_not_found = row.nao_encontrado;
      DepoisDaLeitura depois;
      if (row.depois_da_leitura) depois = row.depois_da_leitura(*c);
      auto s = crud::CrudServer::New(
          row.servico,
          NovaLeituraLocal(cadastros, row.kind, *registro, row.falhas, std::move(depois)), opts);
      if (!s.ok()) return s.status();
      server = *s;
      if (row.regras) row.regras(*server);
    }
    if (!row.adaptador) c->servidores_.emplace_back(&row, server);
  }
  c->clientes_.Produto = c->Servidor("produto.ProdutoService");
  c->clientes_.Pessoa = c->Servidor("person.PersonService");
  c->clientes_.FormaPagamento = c->Servidor("PaymentMethod.PaymentMethodService");
  c->clientes_.Impressora = c->Servidor("impressora.ImpressoraService");
  c->clientes_.Acompanhamento = c->Servidor("acompanhamento.AcompanhamentoService");
  c->clientes_.Tag = c->Servidor("tag.TagService");
  c->clientes_.Categoria = c->Servidor("CategoriaService");
  c->clientes_.Bico = c->Servidor("bico.BicoService");
  c->clientes_.Tanque = c->Servidor("tanque.TanqueService");
  c->clientes_.Frentista = c->Servidor("frentista.FrentistaService");
  return c;
}

std::shared_ptr<crud::CrudServer> ConsultasLocais::Servidor(std::string_view servico) const {
  for (const auto& [row, server] : servidores_)
    if (row->servico == servico) return server;
  return nullptr;
}

app::App ConsultasLocais::GetApp() {
  app::App a;
  a.Name = "Cadastros do dispositivo";
  a.Grpc.Server = [this](api::MethodTable& t, api::Mux& mux) -> absl::Status {
    for (const Cadastro& linha : Cadastros()) {
      const Cadastro* row = &linha;
      if (row->adaptador) {
        for (const auto& [r, servico] : adaptadores_)
          if (r == row)
            if (auto st = servico->GetApp().Grpc.Server(t, mux); !st.ok()) return st;
        continue;
      }
      std::shared_ptr<crud::CrudServer> server = Servidor(row->servico);
      if (row->sem_rotas) continue;
      const auto* svc = Servico(row->servico);
      if (server) {
        if (auto st = server->Register(t, api::Transports::kGatewayOnly, row->crud); !st.ok())
          return st;
      }
      if (row->extras)
        if (auto st = row->extras(server, t); !st.ok()) return st;
      if (auto st = RegistraOsDemais(t, svc); !st.ok()) return st;
      if (auto st = mux.RegisterService(t, row->servico); !st.ok()) return st;
    }
    return absl::OkStatus();
  };
  return a;
}

}  // namespace dv::pdv
