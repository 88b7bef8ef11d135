#include "apps/pdv/painel_sync.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "absl/strings/str_format.h"
#include "apps/pdv/auth_local.h"
#include "apps/pdv/iniciar.h"
#include "apps/pdv/rotas_do_caixa.h"
#include "base/errors.h"
#include "base/log.h"

namespace dv::pdv {

namespace {

using ordered_json = nlohmann::ordered_json;

// The JSON body of a panel request, or nullopt with the decoder's reason.
std::optional<nlohmann::json> Corpo(const api::HttpRequest& r, std::string* erro) {
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded()) {
    *erro = r.body.empty() ? "corpo vazio" : "JSON malformado";
    return std::nullopt;
  }
  if (!j.is_object()) {
    *erro = "o corpo precisa ser um objeto JSON";
    return std::nullopt;
  }
  return j;
}

}  // namespace

std::string HoraDoPainel(absl::Time t) {
  if (t <= absl::UnixEpoch() || t == absl::InfiniteFuture()) return "";
  std::string text = absl::FormatTime("%Y-%m-%d%ET%H:%M:%S%Ez", t, absl::LocalTimeZone());
  if (text.size() > 6 && text.compare(text.size() - 6, 6, "+00:00") == 0)
    text.replace(text.size() - 6, 6, "Z");
  return text;
}

absl::StatusOr<int64_t> PainelSync::AEnviar(const Context& ctx) {
  auto pendentes = sync_->GetPendingCount(ctx);
  if (!pendentes.ok())
    return Wrap(pendentes.status(), "não foi possível ler a fila de sincronização");
  auto recusados = sync_->ContaRecusados(ctx);
  if (!recusados.ok()) return Wrap(recusados.status(), "não foi possível ler os recusados");
  // Rows out in a send this moment are still unsent: the send may fail and
  // leave them in error on a terminal that no longer sends.
  auto em_envio = sync_->ContaEmEnvio(ctx);
  if (!em_envio.ok())
    return Wrap(em_envio.status(), "não foi possível ler a fila de sincronização");
  return *pendentes + *recusados + *em_envio;
}

void PainelSync::Status(api::ResponseWriter& w, api::HttpRequest& r) {
  const sync::SyncStats stats = sync_->GetStats();
  auto pendentes = sync_->GetPendingCount(r.ctx);
  if (!pendentes.ok())
    return ErroEmTexto(w, 500,
                       "não foi possível ler a fila de sincronização: " +
                           std::string(pendentes.status().message()));
  auto recusados = sync_->ContaRecusados(r.ctx);
  if (!recusados.ok())
    return ErroEmTexto(
        w, 500, "não foi possível ler os recusados: " + std::string(recusados.status().message()));
  // Rows whose sends fail wait in the queue (never rejected for it): the
  // panel shows since when the oldest of them waits.
  auto desde = sync_->PendenteDesde(r.ctx);
  if (!desde.ok())
    return ErroEmTexto(
        w, 500,
        "não foi possível ler a fila de sincronização: " + std::string(desde.status().message()));
  auto carga = sync_->CargaCompletaPendente(sync_->CtxDaOrg(r.ctx));
  if (!carga.ok())
    return ErroEmTexto(
        w, 500,
        "não foi possível ler a carga de cadastros: " + std::string(carga.status().message()));
  const sync::SyncState state = sync_->GetState();
  ordered_json j;
  switch (state) {
    case sync::SyncState::kOffline:
    case sync::SyncState::kOnline:
    case sync::SyncState::kSyncing:
    case sync::SyncState::kError:
      j["state"] = std::string(sync::SyncStateText(state));
      break;
    default:
      j["state"] = "unknown";
  }
  j["isOnline"] = sync_->EstaOnline();
  j["pendingItems"] = *pendentes;
  j["syncedItems"] = stats.SyncedItems;
  j["errorItems"] = stats.ErrorItems;
  j["rejectedItems"] = *recusados;
  j["lastSyncAt"] = HoraDoPainel(stats.LastSyncAt);
  j["lastMasterSync"] = HoraDoPainel(stats.LastMasterSync);
  j["cargaCompleta"] = *carga;
  j["cargaTipo"] = *carga ? stats.CargaTipo : "";
  j["cargaRecebidos"] = *carga ? stats.CargaRecebidos : 0;
  j["cargaErro"] = *carga ? stats.CargaErro : "";
  j["pendingSince"] = HoraDoPainel(*desde);
  EscreveJson(w, j);
}

void PainelSync::SyncNow(api::ResponseWriter& w, api::HttpRequest&) {
  // In a flow of the manager's own: it outlives the request and ends with Stop.
  sync_->SyncNowEmSegundoPlano();
  EscreveJson(w, nlohmann::json{{"situacao", "sincronizacao iniciada"}});
}

void PainelSync::RecarregaCadastros(api::ResponseWriter& w, api::HttpRequest& r) {
  absl::Status st = sync_->RecarregaCadastros(sync_->CtxDaOrg(r.ctx));
  if (Is(st, sync::ErrSemConexao)) {
    return ErroEmTexto(w, 503, "Sem conexão com o sistema. A recarga precisa de internet.");
  }
  if (!st.ok()) {
    log::Error("Erro ao preparar a recarga de cadastros", {log::Err(st)});
    return ErroEmTexto(w, 500, "não foi possível preparar a recarga: " + std::string(st.message()));
  }
  sync_->SyncNowEmSegundoPlano();
  EscreveJson(w, nlohmann::json{{"situacao", "recarga iniciada"}});
}

absl::StatusOr<int32_t> LeSerieNfce(const api::HttpRequest& r) {
  std::string erro;
  auto body = Corpo(r, &erro);
  if (!body) return Error(erro);
  auto it = body->find("serieNfce");
  if (it == body->end() || it->is_null()) return 0;
  if (!it->is_number_integer() || it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX)
    return Error("serieNfce deve ser um número inteiro");
  const int32_t serie = it->get<int32_t>();
  if (serie < 0 || serie > kMaxSerieNfce)
    return Errorf("serieNfce deve estar entre 0 e %d", kMaxSerieNfce);
  return serie;
}

void PainelSync::SerieNfce(api::ResponseWriter& w, api::HttpRequest& r) {
  // The series numbers every note this terminal issues: a panel write, made
  // only from the terminal's own screen.
  if (!FromOwnScreen(r, tela_.get())) return Recusa(w, 403, kSoNaTelaDoCaixa);
  auto serie = LeSerieNfce(r);
  if (!serie.ok())
    return ErroEmTexto(w, 400, "série inválida: " + std::string(serie.status().message()));
  auto answer = sync_->DefineSerieNfce(sync_->CtxDaOrg(r.ctx), *serie);
  if (!answer.ok()) return ErroEmTexto(w, 400, std::string(answer.status().message()));
  EscreveJson(w, nlohmann::json{{"serieNfce", *answer}});
}

void PainelSync::Recusados(api::ResponseWriter& w, api::HttpRequest& r) {
  auto rows = sync_->Recusados(r.ctx);
  if (!rows.ok())
    return ErroEmTexto(
        w, 500, "não foi possível ler os recusados: " + std::string(rows.status().message()));
  ordered_json items = ordered_json::array();
  for (const auto& row : *rows) {
    ordered_json item;
    item["id"] = row.Id;
    item["tipo"] = row.EntityType;
    item["localId"] = row.EntityId;
    int64_t numero = 0;
    auto payload = nlohmann::json::parse(row.Payload, nullptr, false);
    if (payload.is_object()) {
      auto it = payload.find("numero");
      if (it != payload.end()) {
        if (it->is_number_integer()) {
          numero = it->get<int64_t>();
        } else if (it->is_string()) {
          // int64 values travel as JSON text in the records' mapping.
          try {
            size_t used = 0;
            const std::string& text = it->get_ref<const std::string&>();
            int64_t v = std::stoll(text, &used);
            if (used == text.size()) numero = v;
          } catch (const std::exception&) {
          }
        }
      }
    }
    if (numero != 0) item["numero"] = numero;
    item["motivo"] = row.ErrorMessage.value_or("");
    item["quando"] = HoraDoPainel(row.UpdatedAt);
    items.push_back(std::move(item));
  }
  ordered_json answer;
  answer["items"] = std::move(items);
  EscreveJson(w, answer);
}

void PainelSync::Reenvia(api::ResponseWriter& w, api::HttpRequest& r) {
  std::string erro;
  auto body = Corpo(r, &erro);
  std::string id;
  if (body) {
    auto it = body->find("id");
    if (it != body->end() && it->is_string()) id = it->get<std::string>();
  }
  if (id.empty()) return ErroEmTexto(w, 400, "informe o item a reenviar");
  if (absl::Status st = sync_->ReenviaRecusado(r.ctx, id); !st.ok())
    return ErroEmTexto(w, 400, std::string(st.message()));
  EscreveJson(w, nlohmann::json{{"situacao", "reenviado"}});
}

void PainelSync::CaixaPrincipal(api::ResponseWriter& w, api::HttpRequest& r) {
  DefineCaixaPrincipal(w, r, *estado_, tela_.get(),
                       [this](const Context& ctx) { return AEnviar(ctx); });
}

void ReiniciaPdv(api::ResponseWriter& w, api::HttpRequest& r, const TelaPropria* tela,
                 const std::function<void()>& reinicia) {
  if (!FromOwnScreen(r, tela)) return Recusa(w, 403, kSoNaTelaDoCaixa);
  if (!reinicia)
    return ErroEmTexto(w, 501, "Este PDV não se reinicia sozinho: feche e abra de novo");
  EscreveJson(w, nlohmann::json{{"reiniciando", true}});
  // The answer reaches the screen before the restart begins.
  std::thread([reinicia] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reinicia();
  }).detach();
}

app::App PainelSync::GetApp() {
  app::App a;
  a.Name = "Este caixa";
  auto rota =
      [this](void (PainelSync::*fn)(api::ResponseWriter&, api::HttpRequest&)) -> api::RouteHandler {
    return [this, fn](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
      (this->*fn)(w, r);
    };
  };
  auto aut = autorizacao_;
  a.Routers = {
      {"GET", "/api/pdv/sync/status", rota(&PainelSync::Status), false},
      {"POST", "/api/pdv/sync/now", rota(&PainelSync::SyncNow), false},
      {"POST", "/api/pdv/sync/recarrega-cadastros", rota(&PainelSync::RecarregaCadastros), false},
      {"GET", "/api/pdv/device",
       RotaDoDispositivo(estado_, tela_ ? tela_->porta_http : std::string(), configurado_), false},
      {"GET", "/api/pdv/autorizacao",
       [aut](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
         aut->Status(w, r);
       },
       false},
      {"POST", "/api/pdv/autorizacao/cancela",
       [aut](api::ResponseWriter& w, api::HttpRequest& r, const api::PathParams&) {
         aut->Cancel(w, r);
       },
       false},
      {"POST", "/api/pdv/nfce-serie", rota(&PainelSync::SerieNfce), false},
      {"GET", "/api/pdv/sync/rejected", rota(&PainelSync::Recusados), false},
      {"POST", "/api/pdv/sync/retry", rota(&PainelSync::Reenvia), false},
      {"POST", "/api/pdv/caixa-principal", rota(&PainelSync::CaixaPrincipal), false},
      {"POST", "/api/pdv/reiniciar",
       [tela = tela_, reinicia = reinicia_](api::ResponseWriter& w, api::HttpRequest& r,
                                            const api::PathParams&) {
         ReiniciaPdv(w, r, tela.get(), reinicia);
       },
       false},
  };
  return a;
}

}  // namespace dv::pdv
