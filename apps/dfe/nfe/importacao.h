// The import of notes the company issued elsewhere: one processed XML or a
// ZIP of them read, checked against the company and stored by access key
// (a key already stored keeps its id), then the numbering raised past the
// imported numbers. Each note goes to the instance of its own kind, so an
// NFC-e sent to the NF-e service is stored as an NFC-e.
//
// One key is stored by one import at a time: a lock per organisation and
// key in this process, the store's own lock across processes, and the
// store's unique key on "chave" behind both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "apps/config/config.pb.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/travas_chave.h"
#include "apps/dfe/nfe/vendas_nfce.h"
#include "apps/person/person.pb.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::nfe {

inline constexpr std::string_view kExtensaoInvalida =
    "Arquivo parece não ser um arquivo XML ou ZIP valido.";
inline constexpr std::string_view kZipSemNfe = "O arquivo ZIP não tem nenhum XML de NF-e.";
inline constexpr std::string_view kVendasSoNfce =
    "A geração das vendas pela importação está disponível só para NFC-e";

// The instances an import stores into, by kind; a missing one refuses its notes.
struct InstanciasDeNotas {
  std::shared_ptr<Service> nfe;
  std::shared_ptr<Service> nfce;
  const Service* DoTipo(std::string_view tipo) const;
};

// What an import registers besides the notes, and the incoming-note import
// the incoming instance hands each XML to. A request whose flag needs an
// unset one is refused with a failed precondition before anything is stored.
struct CadastrosDaImportacao {
  // The registry's import of the notes' recipients, in one list.
  std::function<absl::Status(const Context&, std::vector<::person::Person>)> importaPessoas;
  // The items' products created or updated.
  VendasDeNfce::SincronizaProdutos sincronizaProdutos;
  // The sales of imported NFC-e (NFC-e instance only).
  ClientesDaVenda vendas;
  // One supplier's XML imported as an incoming note, the note stored
  // (incoming instance only).
  std::function<absl::StatusOr<::nfe::Nfe>(const Context&, std::string_view xml)> importaEntrada;
  // The mark of the sales' calls (the documents arrive closed, as synced).
  models::TokenInterno tokenInterno;
};

// The recipients of the notes as registry people, one per CPF/CNPJ (an
// empty one included): tagged "vendor" for incoming notes, else "customer";
// the first address and the contact of the note that brought them.
std::vector<::person::Person> PessoasDasNotas(const std::vector<::nfe::Nfe>& notas);

// The flags of one import beyond storing the notes.
struct OpcoesDaImportacao {
  bool clientes = false;
  bool produtos = false;
  bool vendas = false;
};

class ImportacaoDeNotas {
 public:
  // `config`: the company configuration (one without id: none stored);
  // `travas` shared by every instance of the process.
  using LeConfigDaEmpresa = std::function<absl::StatusOr<::config::Config>(const Context&)>;
  ImportacaoDeNotas(::nfe::Tipo tipo, InstanciasDeNotas instancias, LeConfigDaEmpresa config,
                    std::shared_ptr<TravasDeChave> travas, CadastrosDaImportacao cadastros = {});

  absl::StatusOr<::nfe::NfeImportaXmlResponse> NfeImportaXml(
      const Context& ctx, const ::nfe::NfeImportaXmlRequest& req) const;
  // Every entry of the ZIP read as a note; those of another issuer, refused
  // or unreadable are logged and skipped. With `salva` stored by key.
  absl::StatusOr<std::vector<::nfe::Nfe>> ImportaByZip(const Context& ctx, std::string_view base64,
                                                       bool salva,
                                                       OpcoesDaImportacao opcoes = {}) const;
  // The incoming-note ZIP: each entry with a note handed to the incoming
  // import; refusals counted and answered together.
  absl::Status ImportaZipEntrada(const Context& ctx, std::string_view base64) const;
  // Parses and checks one processed note and maps it; stores nothing.
  absl::StatusOr<::nfe::Nfe> GetNfeFromString(const Context& ctx, const ::config::Config& cfg,
                                              std::string_view xml) const;
  // Raises each series' sequence to the highest imported number.
  absl::Status AtualizaSequencialImportadas(const Context& ctx,
                                            const std::vector<::nfe::Nfe>& notas) const;

 private:
  absl::StatusOr<::config::Config> ConfigDaEmpresa(const Context& ctx,
                                                   std::string_view semConfig) const;
  absl::StatusOr<::nfe::Nfe> ImportaXmlString(const Context& ctx, const ::config::Config& cfg,
                                              std::string_view xml,
                                              OpcoesDaImportacao opcoes) const;
  // Stores one note by key: takes the stored note's id, replaces it whole.
  // `nova`: whether no note had the key.
  absl::StatusOr<::nfe::Nfe> GravaPorChave(const Context& ctx, ::nfe::Nfe nota,
                                           bool* nova = nullptr) const;
  // The neighbours the flags need, or the failed precondition naming one.
  absl::Status VizinhosDasOpcoes(OpcoesDaImportacao opcoes) const;
  absl::Status Cadastros(const Context& ctx, std::vector<::nfe::Nfe>& notas,
                         OpcoesDaImportacao opcoes) const;

  ::nfe::Tipo tipo_;
  InstanciasDeNotas instancias_;
  LeConfigDaEmpresa config_;
  std::shared_ptr<TravasDeChave> travas_;
  CadastrosDaImportacao cadastros_;
  VendasDeNfce vendas_;
};

}  // namespace dv::nfe
