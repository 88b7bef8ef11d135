// The customer documents report: at the end of a period the company sends
// each customer a summary of their orders, service orders or contract
// instalments. The sales service declares it once at start in the cloud: the
// report plan (which customers have documents in a period, one customer's
// summary) and the send type its message templates are written for. The
// terminal declares neither.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "apps/org/org.pb.h"
#include "apps/report/plan/plan.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/relatorios/dashboard.h"
#include "apps/vendas/pedido/service.h"

namespace dv::pedido::relatorio_cliente {

// One report kind per service kind.
struct Tipo {
  std::string chave, nome, evento, titulo, rotulo, descricao, codigo;
};
// None for a service of another kind (quotes, authorisations …).
std::optional<Tipo> TipoDoServico(int tipoDoServico);

struct DocumentoDoRelatorio {
  std::string Numero, Data, Situacao, Itens, Valor, Pago, Saldo, Pagamento, Cobertura, Vencimento;
};
struct RelatorioDocumentosData {
  std::string EmpresaCnpj, EmpresaTelefone, EmpresaEmail, EmpresaEndereco;
  std::string Empresa, ClienteNome, Periodo, Titulo, Rotulo;
  bool Contrato = false;
  int64_t Total = 0, Pagos = 0, EmAberto = 0;
  std::string ValorTotal, ValorPago, Saldo;
  std::vector<DocumentoDoRelatorio> Documentos, Resumo;
  int64_t Restantes = 0;
};

std::string SituacaoDoDocumento(const ::pedido::Pedido& doc);
// Up to three line names, then " e mais %d".
std::string ItensDoDocumento(const ::pedido::Pedido& doc);
std::string CoberturaDoContrato(const ::pedido::Contract& c);
RelatorioDocumentosData MontaRelatorioDocumentos(const std::string& empresa,
                                                 const std::string& cliente,
                                                 const std::string& periodo,
                                                 const std::vector<::pedido::Pedido>& docs,
                                                 const Tipo& tipo);
// The fixed record the template editor previews with.
RelatorioDocumentosData ExemploRelatorioDocumentos(const Tipo& tipo);

// The send type as the message-template registry takes it.
struct VariavelDeEnvio {
  std::string expressao, descricao;
};
struct ModeloPadrao {
  std::string canal;  // CHANNEL_EMAIL, CHANNEL_WHATSAPP
  std::string assunto, corpo;
};
struct TipoDeEnvio {
  std::string evento, nome, categoria;
  int prioridadeDaCategoria = 0;
  std::vector<VariavelDeEnvio> variaveis;
  std::vector<ModeloPadrao> modelos;
  std::function<std::any()> exemplo;
};
using RegistraTipoDeEnvio = std::function<absl::Status(TipoDeEnvio)>;

struct DependenciasDoRelatorio {
  std::weak_ptr<Service> servico;
  // The cloud store's raw query (the candidates' distinct customers).
  std::function<absl::StatusOr<dao::RawRows>(const Context&, const painel::Consulta&)> consulta;
  report::plan::Catalogo* planos = nullptr;
  RegistraTipoDeEnvio tiposDeEnvio;
};

// Registers the send type and the report plan of the service's kind; a
// service of another kind registers nothing.
absl::Status RegistraRelatorioCliente(int tipoDoServico, const DependenciasDoRelatorio& d);

}  // namespace dv::pedido::relatorio_cliente
