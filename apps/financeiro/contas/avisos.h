// The due-date notice: every active company that asked for it gets one
// e-mail about its pending titles due from 10 days ago to tomorrow (those
// settled automatically left out) and, in its inbox, one notice of the
// overdue ones and one of those still to fall due. A notice goes out each
// time the job runs; nothing records that a title was announced.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "apps/config/config.pb.h"
#include "apps/financeiro/contas/contas.pb.h"
#include "apps/message/message.pb.h"
#include "apps/notification/catalogo.h"
#include "base/context.h"
#include "models/token_interno.h"

namespace dv::contas {

class ServicoContas;

inline constexpr char kAvisoSemServicos[] =
    "ServiceContaReceber ou ServiceContaPagar nao estao inicializados";
inline constexpr char kAssuntoDoAviso[] = "Aviso de contas vencendo no financeiro.";

// The titles of one company by kind and by due date against the shop's day
// (America/Fortaleza): after it, on it, before it.
struct GruposDoAviso {
  std::vector<::contas::Contas> receberAVencer, receberVencendo, receberVencidas;
  std::vector<::contas::Contas> pagarAVencer, pagarVencendo, pagarVencidas;
};
GruposDoAviso AgrupaParaAviso(const std::vector<::contas::Contas>& titulos, absl::Time agora);

// The e-mail's page: the company's name and a count line per non-empty
// group, in the groups' order.
absl::StatusOr<std::string> PaginaDoAviso(const ::config::Config& empresa,
                                          const GruposDoAviso& grupos);

// "1 conta <word>" or "<n> contas <word>".
std::string TituloContas(std::string_view palavra, int quantidade);
// "<p> a pagar e <r> a receber", each part only when above 0.
std::string ResumoContas(int pagar, int receber);

// The inbox notices of one company's titles: the overdue ones, then those
// due today or later; none for a part without titles.
std::vector<notification::Input> NotificacoesDoAviso(const std::vector<::contas::Contas>& titulos,
                                                     absl::Time agora);

struct DependenciasDoAviso {
  // The process's services of each kind (the notice needs both).
  std::shared_ptr<const ServicoContas> pagar, receber;
  // The ids of the active organisations (the platform's list).
  std::function<absl::StatusOr<std::vector<std::string>>(const Context&)> organizacoesAtivas;
  // The company configurations of those organisations, by organisation id.
  std::function<absl::StatusOr<std::map<std::string, ::config::Config>>(
      const Context&, const std::vector<std::string>&)>
      configuracoes;
  // The message service's e-mail, in the company's internal request.
  std::function<absl::Status(const Context&, const ::apps::message::SendMailRequest&)> email;
  // The inbox notices (through the notifier, which never fails).
  std::function<void(const Context&, notification::Input)> notifica;
  models::TokenInterno tokenInterno;
};

// The notice over every active company, one after another. A failed list
// (organisations, configurations, titles) ends the run with its error; a
// company whose e-mail fails still gets its inbox notices.
absl::Status AvisoContasVencendo(const Context& ctx, const DependenciasDoAviso& d);

}  // namespace dv::contas
