// The sales documents' fiscal integration: the contract the sales service
// issues, reads back, links, prints and cancels notes through
// (`IntegracaoNFe`), and its one implementation `NfeOrvantel` over the note
// services' clients. On the terminal only the NFC-e client exists (the
// counter's own note service, in process); every path that needs a client
// the terminal lacks answers code 9 before anything is stored.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/app/enderecos.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/person/person.pb.h"
#include "apps/report/report.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/tabelas.h"
#include "base/context.h"
#include "google/protobuf/timestamp.pb.h"

namespace dv::nfse {
class NfseServiceClient;
}  // namespace dv::nfse

namespace dv::pedido {

inline constexpr char kNomeDaIntegracao[] = "Orvantel ERP";

// The result of issuing or reading back a note.
struct integracaoNFeRetorno {
  std::string Situacao;
  int32_t Numero = 0;
  int32_t Serie = 0;
  std::string Chave;
  std::string CodigoVerificacao;
  std::string UrlDanfe;
  std::string UrlXml;
  std::string Id;
  std::string FormaEmissao;
  std::optional<google::protobuf::Timestamp> DataHoraEmissao;
  // Instalment id → its new value, when the note changed a duplicata's value.
  std::map<std::string, double> ValorDasContas;
};

// "nfe", "nfce" or "nfse".
using TipoNotaFiscal = std::string;

// The calls the adapter makes on one note service (NF-e or NFC-e).
class ClienteDeNotas {
 public:
  virtual ~ClienteDeNotas() = default;
  virtual absl::StatusOr<::nfe::EmitirNfeResponse> EmitirNfe(const Context& ctx,
                                                             const ::nfe::EmitirNfeRequest& r) = 0;
  virtual absl::StatusOr<::nfe::CreateNfeResponse> Create(const Context& ctx,
                                                          const ::nfe::CreateNfeRequest& r) = 0;
  virtual absl::StatusOr<::nfe::GetNfeResponse> Get(const Context& ctx,
                                                    const ::nfe::GetNfeRequest& r) = 0;
  virtual absl::StatusOr<::nfe::DanfeResponse> Danfe(const Context& ctx,
                                                     const ::nfe::DanfeRequest& r) = 0;
  // Listing, cancelling and correcting the products of notes are the
  // cloud's: a client without them says so.
  virtual bool ListaECancela() const { return false; }
  virtual absl::StatusOr<::nfe::ListNfeResponse> List(const Context& ctx,
                                                      const ::nfe::ListNfeRequest& r);
  virtual absl::StatusOr<::nfe::CancelaOuGeraDevolucaoResponse> CancelaOuGeraDevolucao(
      const Context& ctx, const ::nfe::CancelaOuGeraDevolucaoRequest& r);
  virtual absl::Status CorrecaoMovimentacao(const Context& ctx,
                                            const ::nfe::CorrecaoMovimentacaoRequest& r);
};

// The people registry as the carrier of a document is read from it.
class PessoasDaNota {
 public:
  virtual ~PessoasDaNota() = default;
  virtual absl::StatusOr<::person::Person> Get(const Context& ctx, const std::string& id) = 0;
};

// The notes of the documents a product correction rewrites, by kind, each
// kind to its own note service.
struct NotasDaCorrecao {
  std::vector<std::string> nfe, nfce;
  bool Vazia() const { return nfe.empty() && nfce.empty(); }
};

class IntegracaoNFe {
 public:
  virtual ~IntegracaoNFe() = default;
  // Changes doc (never stores it).
  virtual absl::Status CancelaOuGeraDevolucao(const Context& ctx, ::pedido::Pedido& doc,
                                              std::string_view motivo) = 0;
  virtual absl::Status CorrecaoMovimentacao(const Context& ctx, const NotasDaCorrecao& notas,
                                            const ::pedido::CorrecaoMovimentacaoRequest& req) = 0;
  // Whether this edition can correct those notes, asked before the
  // documents change (code 9 when it cannot).
  virtual absl::Status PodeCorrigir(const NotasDaCorrecao& notas) const { return absl::OkStatus(); }
  // docs: changed in memory only where a builder says so (never stored).
  virtual absl::StatusOr<integracaoNFeRetorno> EnviaNota(const Context& ctx,
                                                         std::vector<::pedido::Pedido>& docs,
                                                         const ::config::Config& cfg,
                                                         const TipoNotaFiscal& tipo,
                                                         bool apenasGerar) = 0;
  virtual absl::StatusOr<::report::Response> GetDanfe(const Context& ctx,
                                                      const ::pedido::Pedido& doc,
                                                      ::pedido::TipoDfe tipo,
                                                      ::pedido::DanfeFormat formato) = 0;
  virtual absl::StatusOr<std::string> GetDanfeUrl(const Context& ctx, std::string_view s) = 0;
  virtual std::string GetIntegracaoNome() const = 0;
  // Whether this edition can issue the kind at all, asked before anything is
  // stored (code 9 when it cannot).
  virtual absl::Status PodeEmitir(const TipoNotaFiscal& tipo) const { return absl::OkStatus(); }
  virtual absl::StatusOr<integracaoNFeRetorno> SincronizaDfe(const Context& ctx,
                                                             const ::pedido::Pedido& doc) = 0;
  // Changes doc (never stores it).
  virtual absl::Status VinculaNf(const Context& ctx, ::pedido::Pedido& doc,
                                 const std::string& nfeId, const std::string& tipo) = 0;
};

// The adapter: immutable after construction; any client may be absent.
class NfeOrvantel : public IntegracaoNFe {
 public:
  std::shared_ptr<ClienteDeNotas> nfeClient;
  std::shared_ptr<ClienteDeNotas> nfceClient;
  // None on the terminal: NFS-e notes are the cloud's (issued, read back
  // and linked through it).
  std::shared_ptr<nfse::NfseServiceClient> nfseClient;
  std::shared_ptr<PessoasDaNota> personClient;
  bool terminalNumbering = false;
  // The API's public address of a note's XML link; none: the link has no host.
  std::shared_ptr<const app::EnderecosPublicos> enderecos;

  absl::Status CancelaOuGeraDevolucao(const Context& ctx, ::pedido::Pedido& doc,
                                      std::string_view motivo) override;
  absl::Status CorrecaoMovimentacao(const Context& ctx, const NotasDaCorrecao& notas,
                                    const ::pedido::CorrecaoMovimentacaoRequest& req) override;
  absl::Status PodeCorrigir(const NotasDaCorrecao& notas) const override;
  absl::StatusOr<integracaoNFeRetorno> EnviaNota(const Context& ctx,
                                                 std::vector<::pedido::Pedido>& docs,
                                                 const ::config::Config& cfg,
                                                 const TipoNotaFiscal& tipo,
                                                 bool apenasGerar) override;
  absl::StatusOr<::report::Response> GetDanfe(const Context& ctx, const ::pedido::Pedido& doc,
                                              ::pedido::TipoDfe tipo,
                                              ::pedido::DanfeFormat formato) override;
  absl::StatusOr<std::string> GetDanfeUrl(const Context& ctx, std::string_view s) override;
  std::string GetIntegracaoNome() const override { return kNomeDaIntegracao; }
  absl::Status PodeEmitir(const TipoNotaFiscal& tipo) const override;
  absl::StatusOr<integracaoNFeRetorno> SincronizaDfe(const Context& ctx,
                                                     const ::pedido::Pedido& doc) override;
  absl::Status VinculaNf(const Context& ctx, ::pedido::Pedido& doc, const std::string& nfeId,
                         const std::string& tipo) override;

  // The NFS-e of the documents, only stored or issued.
  absl::StatusOr<integracaoNFeRetorno> EnviaNfse(const Context& ctx,
                                                 std::vector<::pedido::Pedido>& docs,
                                                 bool apenasGerar);
  // The NF-e/NFC-e request (kinds other than "nfse").
  absl::StatusOr<integracaoNFeRetorno> EnviaNfeNfce(const Context& ctx,
                                                    std::vector<::pedido::Pedido>& docs,
                                                    const ::config::Config& cfg,
                                                    const TipoNotaFiscal& tipo, bool apenasGerar);

 private:
  // The client of the kind, or code 9 when this edition has none.
  absl::StatusOr<ClienteDeNotas*> Cliente(bool nfce) const;
};

// The terminal's adapter: NFC-e only, documents named by their local number.
std::shared_ptr<NfeOrvantel> NovaIntegracaoDoCaixa(
    std::shared_ptr<ClienteDeNotas> nfce, std::shared_ptr<const app::EnderecosPublicos> enderecos);

}  // namespace dv::pedido
