// Master-data loading: one type at a time, page by page, resumable from the
// position written after every page.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "absl/strings/str_format.h"
#include "apps/sync/device/manager.h"
#include "base/log.h"
#include "base/strings.h"

namespace dv::sync {
namespace {

using google::protobuf::Timestamp;
using json = nlohmann::ordered_json;

// Value stored under this key is the JSON of an open load. It is emptied when the load ends, so
// non-empty text means there is a load to resume.
constexpr char kRunKey[] = "master_data_run";
constexpr char kMarkKey[] = "last_master_data_at";
// JSON array of the types whose last page has been reached at least once. Only these are asked for
// with a since time.
constexpr char kTypesKey[] = "master_data_tipos";
// Used only when a mark exists but no list of types was saved: the first eight entries of
// TiposDeCadastro() then count as loaded. The order of those eight entries therefore matters, and
// the list must not become shorter than eight.
constexpr size_t kTiposDaCargaLegada = 8;

// Progress of one load. Since is the lower time bound, empty for a full load; Marca is the cloud
// time that becomes the next mark; Tipo and AfterId are the position to resume from; Recarga is
// filled only for a reload and holds the local time it was requested.
struct Carga {
  std::string Since, Marca, Tipo, AfterId, Recarga;
};

std::string CargaJson(const Carga& c) {
  json j;
  j["since"] = c.Since;
  j["marca"] = c.Marca;
  j["tipo"] = c.Tipo;
  j["afterId"] = c.AfterId;
  j["recarga"] = c.Recarga;
  return j.dump();
}

absl::StatusOr<Carga> ParseCarga(const std::string& text) {
  // With exceptions off, broken text gives a discarded value, which is not an object, so it fails
  // the check below instead of throwing.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object())
    return Error("andamento da carga de cadastros inválido: o texto gravado não é um objeto JSON");
  Carga c;
  // A key that is missing or not a string leaves its field empty, so a saved text with fewer keys
  // still parses.
  auto get = [&](const char* k, std::string* out) {
    if (j.contains(k) && j[k].is_string()) *out = j[k].get<std::string>();
  };
  get("since", &c.Since);
  get("marca", &c.Marca);
  get("tipo", &c.Tipo);
  get("afterId", &c.AfterId);
  get("recarga", &c.Recarga);
  return c;
}

// Writes only as many fraction digits as needed, with no loss: 1 s and 500000000 ns gives
// 1970-01-01T00:00:01.5Z. CarregaCadastros parses this text back for the next load.
std::string Rfc3339Fraction(const Timestamp& t) {
  absl::Time at = absl::FromUnixSeconds(t.seconds()) + absl::Nanoseconds(t.nanos());
  return absl::FormatTime("%Y-%m-%dT%H:%M:%E*SZ", at, absl::UTCTimeZone());
}

// The protobuf Timestamp range, years 0001 to 9999. Nanos count forward even when seconds are
// negative, so they may not be below zero.
bool ValidTimestamp(const Timestamp& t) {
  return t.seconds() >= -62135596800 && t.seconds() <= 253402300799 && t.nanos() >= 0 &&
         t.nanos() <= 999999999;
}

}  // namespace

void Manager::ExecuteMasterDataSync(const Context& ctx) {
  // Held for the whole load. RecarregaCadastros takes the same mutex, so it cannot replace the
  // saved progress while pages are being written.
  std::lock_guard carga(carga_mu_);
  if (!Registrado()) return;
  if (!AmbienteConfere(ctx)) return;
  Context octx = CtxDaOrg(ctx);
  if (auto st = master_data_->Initialize(octx); !st.ok()) {
    log::Error("Erro ao preparar o cache de cadastros", {log::Err(st)});
    return;
  }
  auto total = CarregaCadastros(octx);
  {
    std::unique_lock l(mu_);
    // A successful load clears the error left by an earlier one.
    stats_.CargaErro = total.ok() ? "" : std::string(total.status().message());
  }
  if (!total.ok()) {
    log::Warn("Carga de cadastros interrompida; a próxima tentativa retoma de onde parou",
              {log::Err(total.status())});
    return;
  }
  {
    std::unique_lock l(mu_);
    stats_.LastMasterSync = absl::Now();
  }
  log::Info(absl::StrFormat("Cadastros atualizados: %d registros", *total));
  if (!ao_carregar_cadastros_) return;
  // A cycle may have found the terminal deactivated while this load ran and
  // wiped its certificate and logins: the hook would write them back.
  std::lock_guard desativacao(desativacao_mu_);
  auto desativado = Desativado(ctx);
  // When the deactivation state cannot be read the hook is not run; the loaded records stay in the
  // cache.
  if (!desativado.ok()) {
    log::Error("Cadastros carregados sem atualizar o certificado e os acessos offline",
               {log::Err(desativado.status())});
    return;
  }
  if (!*desativado) ao_carregar_cadastros_(octx);
}

// Runs or resumes one load, with carga_mu_ held by the caller. The result counts the entities
// received in this call, deletions included; pages saved before a resume are not counted again.
absl::StatusOr<int64_t> Manager::CarregaCadastros(const Context& ctx) {
  auto run_text = queue_.GetState(ctx, kRunKey);
  if (!run_text.ok())
    return Wrap(run_text.status(), "erro ao ler o andamento da carga de cadastros");
  auto last_mark = queue_.GetState(ctx, kMarkKey);
  if (!last_mark.ok())
    return Wrap(last_mark.status(), "erro ao ler a marca da última carga de cadastros");
  Carga run;
  // An open load keeps the Since it began with, so a resumed full load stays full even if a mark
  // exists. Only a new load starts from the last mark.
  if (!run_text->empty()) {
    auto parsed = ParseCarga(*run_text);
    if (!parsed.ok()) return parsed.status();
    run = *parsed;
  } else {
    run.Since = *last_mark;
  }
  auto types_text = queue_.GetState(ctx, kTypesKey);
  if (!types_text.ok()) return Wrap(types_text.status(), "erro ao ler os cadastros já carregados");
  std::set<std::string> loaded;
  if (!types_text->empty()) {
    auto j = nlohmann::json::parse(*types_text, nullptr, false);
    if (!j.is_array())
      return Error("lista de cadastros carregados inválida: o texto gravado não é uma lista JSON");
    for (const auto& t : j) {
      if (t.is_string()) loaded.insert(t.get<std::string>());
    }
  } else if (!last_mark->empty()) {
    const auto& all = TiposDeCadastro();
    loaded.insert(all.begin(), all.begin() + kTiposDaCargaLegada);
  }
  {
    std::unique_lock l(mu_);
    stats_.CargaTipo = run.Tipo;
    stats_.CargaRecebidos = 0;
  }
  std::optional<Timestamp> since;
  if (!run.Since.empty()) {
    absl::Time t;
    std::string err;
    if (!absl::ParseTime(absl::RFC3339_full, run.Since, &t, &err)) {
      return Errorf("marca da última carga de cadastros inválida (%s): %s", run.Since, err);
    }
    Timestamp ts;
    ts.set_seconds(absl::ToUnixSeconds(t));
    // ToUnixSeconds rounds down, so the remainder is never negative: half a second before 1970
    // becomes seconds -1 and nanos 500000000.
    ts.set_nanos(
        static_cast<int32_t>(absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(ts.seconds()))));
    since = ts;
  }

  const auto& types = TiposDeCadastro();
  auto start = std::find(types.begin(), types.end(), run.Tipo);
  // An empty or unknown Tipo starts from the first type; the comparison inside the loop then
  // clears AfterId, so an old position is not applied to another type.
  if (start == types.end()) start = types.begin();
  std::vector<std::string> skipped;
  int64_t total = 0;
  for (auto it = start; it != types.end(); ++it) {
    const std::string& type = *it;
    if (type != run.Tipo) {
      run.Tipo = type;
      run.AfterId.clear();
    }
    bool was_skipped = false;
    for (;;) {
      // Checked before each page. Stopping here loses nothing, because the position after the last
      // page is already committed.
      if (ctx.done()) return Error("carga de cadastros interrompida: o programa está parando");
      SyncMasterDataRequest req;
      *req.mutable_device_info() = Device();
      req.add_entity_types(type);
      req.set_after_id(run.AfterId);
      // A type that was never finished is asked for in full, even in an incremental load. It joins
      // loaded only after its last page, so its pages all follow the same choice.
      if (since && loaded.count(type)) *req.mutable_since() = *since;
      auto page = client_->MasterData(ctx, req);
      if (!page.ok()) {
        // An unsupported type does not end the load. If it was not in loaded it stays out, and the
        // next load asks for it in full.
        if (Is(page.status(), ErrTipoNaoSuportado)) {
          log::Warn(absl::StrFormat("Cadastro %s pulado: a nuvem ainda não o envia", type),
                    {log::Err(page.status())});
          skipped.push_back(type);
          was_skipped = true;
          break;
        }
        return page.status();
      }
      // The page's entities and the position after them commit together.
      absl::Status st = db::RunInTransaction(ctx, *db_, [&](const Context& tx) -> absl::Status {
        for (const auto& e : page->entities()) {
          if (auto w =
                  master_data_->UpsertEntity(tx, type, e.entity_id(), e.json_data(), e.deleted());
              !w.ok()) {
            return Wrapf(w, "cadastro %s/%s não gravou no cache local", type, e.entity_id());
          }
          // This moves the position in memory before the commit. If the transaction fails the
          // function returns and run is discarded, so the next call starts from the saved
          // position.
          run.AfterId = e.entity_id();
        }
        // Taken from the first page and kept through every resume. If the first page is stamped
        // 10:00 and the last 10:05, the next load asks from 10:00, which covers changes made while
        // the pages were being read.
        if (run.Marca.empty()) {
          if (!page->has_server_timestamp() || !ValidTimestamp(page->server_timestamp())) {
            return Error("a nuvem não informou a hora da carga de cadastros");
          }
          run.Marca = Rfc3339Fraction(page->server_timestamp());
        }
        if (auto w = queue_.SetState(tx, kRunKey, CargaJson(run)); !w.ok()) {
          return Wrap(w, "erro ao gravar o andamento da carga de cadastros");
        }
        return absl::OkStatus();
      });
      if (!st.ok()) return st;
      total += page->entities_size();
      {
        std::unique_lock l(mu_);
        stats_.CargaTipo = type;
        stats_.CargaRecebidos = total;
      }
      // An empty page ends the type even if has_more is set: AfterId would not move and the same
      // request would repeat forever.
      if (!page->has_more() || page->entities_size() == 0) break;
    }
    // Saved only after the last page. A type interrupted halfway is still absent from the list, so
    // its remaining pages are also requested without since.
    if (!was_skipped && !loaded.count(type)) {
      loaded.insert(type);
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& t : loaded) arr.push_back(t);  // std::set: ascending
      if (auto w = queue_.SetState(ctx, kTypesKey, arr.dump()); !w.ok()) {
        return Wrap(w, "erro ao gravar os cadastros já carregados");
      }
    }
  }
  if (!run.Recarga.empty()) {
    std::vector<std::string> reloaded;
    for (const auto& t : types) {
      if (std::find(skipped.begin(), skipped.end(), t) == skipped.end()) reloaded.push_back(t);
    }
    // Runs before the mark is written and the progress cleared. If it fails the load stays open,
    // and the next call resumes at the last type and tries the removal again.
    auto removed = master_data_->RemoveNaoRegravados(ctx, reloaded, run.Recarga);
    if (!removed.ok()) return removed.status();
    log::Info(absl::StrFormat(
        "Recarga de cadastros concluída: %d registros que a nuvem não mandou mais foram removidos",
        *removed));
  }
  // The mark goes first, the progress is cleared after. A stop between the two leaves the load
  // open with its Marca, so the next call writes the same mark again.
  if (auto w = queue_.SetState(ctx, kMarkKey, run.Marca); !w.ok()) {
    return Wrap(w, "erro ao gravar a marca da carga de cadastros");
  }
  if (auto w = queue_.SetState(ctx, kRunKey, ""); !w.ok())
    return Wrap(w, "erro ao encerrar a carga de cadastros");
  return total;
}

// True when no load has ever finished, or when the open load has no Since, as after
// RecarregaCadastros. An open incremental load gives false.
absl::StatusOr<bool> Manager::CargaCompletaPendente(const Context& ctx) {
  if (!Registrado()) return false;
  auto mark = queue_.GetState(ctx, kMarkKey);
  if (!mark.ok()) return Wrap(mark.status(), "erro ao ler a marca da última carga de cadastros");
  if (mark->empty()) return true;
  auto run = queue_.GetState(ctx, kRunKey);
  if (!run.ok()) return Wrap(run.status(), "erro ao ler o andamento da carga de cadastros");
  if (run->empty()) return false;
  auto parsed = ParseCarga(*run);
  if (!parsed.ok()) return parsed.status();
  return parsed->Since.empty();
}

// Downloads nothing: it replaces any saved progress with a full load from the first type, which
// the next ExecuteMasterDataSync carries out. The last mark stays until that load ends.
absl::Status Manager::RecarregaCadastros(const Context& ctx) {
  if (!Registrado()) return Error("dispositivo não registrado na nuvem");
  if (!connectivity_->Check(ctx)) return ErrSemConexao.Err();
  std::lock_guard carga(carga_mu_);
  // Read before any page of the reload is written, since RemoveNaoRegravados later receives this
  // time to tell which records were not rewritten.
  auto now = master_data_->Agora(ctx);
  if (!now.ok()) return now.status();
  Carga run;
  run.Recarga = *now;
  return queue_.SetState(ctx, kRunKey, CargaJson(run));
}

// Reads one type in full into memory, leaving the cache, the saved progress and the statistics
// alone. An error on any page discards the pages already gathered.
absl::StatusOr<std::vector<::dorvesta::sync::MasterDataEntity>> Manager::CarregaCadastro(
    const Context& ctx, const std::string& type) {
  if (!Registrado()) return Error("dispositivo não registrado na nuvem");
  Context octx = CtxDaOrg(ctx);
  std::vector<::dorvesta::sync::MasterDataEntity> out;
  std::string after;
  for (;;) {
    SyncMasterDataRequest req;
    *req.mutable_device_info() = Device();
    req.add_entity_types(type);
    req.set_after_id(after);
    auto page = client_->MasterData(octx, req);
    if (!page.ok()) return page.status();
    for (const auto& e : page->entities()) out.push_back(e);
    // Also protects the next line, which needs at least one entity to take the last id from.
    if (!page->has_more() || page->entities_size() == 0) break;
    after = page->entities(page->entities_size() - 1).entity_id();
  }
  return out;
}

}  // namespace dv::sync
