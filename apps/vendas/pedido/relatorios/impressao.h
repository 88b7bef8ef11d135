// The print data of sales documents: the documents listed by id, the print
// lock, and one JSON payload with each document's schema form plus the texts
// the layouts print (customer and seller, receipt-roll blocks, optical texts,
// service totals, schedule, public link), every UTC time in the business
// zone. The layout itself is the front end's: it renders this payload.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/vendas/pedido/pedido.pb.h"
#include "apps/vendas/pedido/service.h"
#include "base/context.h"
#include "requests/client.h"

namespace dv::pedido {

inline constexpr char kNenhumPedidoInformado[] = "nenhum pedido informado para impressão";
inline constexpr char kNenhumPedidoEncontrado[] = "nenhum pedido encontrado para impressão";
inline constexpr char kImpressaoBloqueada[] =
    "impressão bloqueada: a venda precisa estar com situação FECHADO para ser impressa";
inline constexpr char kSemParesOtica[] =
    "Inclua os pares de óculos na aba Ótica para imprimir a OS de laboratório.";

// The public link of a printed document and its validity caption.
struct LinkDoDocumento {
  std::string link, validade;
};

// What a print needs beyond the service; each absent piece leaves its part
// of the payload empty.
struct OpcoesDaImpressao {
  // Prints the terminal's local number (`numeroImpressao`).
  bool terminalNumbering = false;
  // Schedule texts by agenda event id; none: a document with an event prints
  // without it (a warning is logged).
  std::function<absl::StatusOr<std::map<std::string, std::string>>(
      const Context&, const std::vector<std::string>& ids)>
      agenda = nullptr;
  // The company logo at an address, in base64; none: not downloaded.
  std::function<absl::StatusOr<std::string>(const Context&, const std::string& url)> logo = nullptr;
  // The document's public link from its QR settings; none: empty texts.
  std::function<absl::StatusOr<LinkDoDocumento>(
      const Context&, const ::pedido::QrCodeDocumento& qr, const std::string& org_id,
      const std::string& pedido_id, const std::string& modelo)>
      linkPublico = nullptr;
};

// The logos printed, one copy per address for the life of the program:
// fetched through the guarded client within a few seconds, never while the
// terminal is offline (a print must not wait for a time-out at the counter).
class LogosDaImpressao {
 public:
  // online: whether the cloud answers now; none: always tried.
  explicit LogosDaImpressao(std::function<bool()> online,
                            requests::ClientOptions opcoes = OpcoesPadrao());
  absl::StatusOr<std::string> Base64(const Context& ctx, const std::string& url);
  static requests::ClientOptions OpcoesPadrao();

 private:
  std::function<bool()> online_;
  requests::Client client_;
  std::mutex mu_;
  std::map<std::string, std::string> guardados_;
};

struct ConteudoDoLayout {
  bool mostraComposicao = false, mostraMedidas = false, mostraValoresComposicao = true;
};
// The content flags a layout name's ending selects; otherwise the request's.
ConteudoDoLayout ConteudoDoLayoutDe(std::string_view modelo, bool composicao, bool medidas);
// Only the optical lab sheet prints open documents under the lock.
bool LayoutIsentoDaTrava(std::string_view modelo);
absl::Status ValidaImpressaoVendaFechada(const ::config::Config& cfg,
                                         const std::vector<::pedido::Pedido>& docs);

struct TotaisServico {
  double maoDeObra = 0, deslocamento = 0, terceiros = 0, outros = 0, horas = 0;
};
TotaisServico TotaisServicoPorCategoria(const ::pedido::Pedido& doc);
// "dd/MM/yyyy, HH:mm" and " às HH:mm" when the end falls later the same day.
std::string TextoDoHorario(absl::Time inicio, absl::Time fim, absl::TimeZone zona);
// A picture by its content type, file type or extension.
bool IsReportImageFile(const ::filemanager::File& f);

absl::StatusOr<::pedido::PrintPedidoResponse> Imprime(Service& s, const OpcoesDaImpressao& o,
                                                      const Context& ctx,
                                                      const ::pedido::PrintPedidoRequest& req,
                                                      bool comLinkPublico);

// `Print` on the service's table (the public link on).
MontaParte ParteDeImpressao(OpcoesDaImpressao o);

}  // namespace dv::pedido
