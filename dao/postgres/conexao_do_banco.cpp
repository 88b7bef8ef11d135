#include "dao/postgres/conexao_do_banco.h"

#include "absl/strings/str_format.h"
#include "base/log.h"
#include "dao/postgres/rls.h"
#include "models/context_helpers.h"

namespace dv::dao::postgres {

ConexaoDoBanco::ConexaoDoBanco(Configuracao cfg, OpcoesDeConexao opcoes)
    : cfg_(std::move(cfg)), conector_(std::move(opcoes)) {}

void ConexaoDoBanco::ConnectDatabase() {
  const config::ConfigModel* cfg = cfg_();
  if (cfg == nullptr || cfg->Text("db.host").empty()) return;
  if (auto b = GetDbConnection(); !b.ok()) {
    log::Error("erro ao conectar ao banco de dados", {log::Err(b.status())});
  }
}

absl::StatusOr<std::shared_ptr<Banco>> ConexaoDoBanco::GetDbConnection() {
  std::lock_guard l(mu_);
  if (banco_) return banco_;
  const config::ConfigModel* cfg = cfg_();
  if (cfg == nullptr) log::Fatal("configuracao CONFIG_FLE nao foi carregada");
  Params p;
  p.Host = cfg->Text("db.host");
  p.Port = cfg->Text("db.port");
  p.User = cfg->Text("db.user");
  p.Password = cfg->Text("db.password");
  p.Database = cfg->Text("db.database");
  p.SSLMode = cfg->Bool("db.sslMode");
  p.IAMAuth = cfg->Bool("db.iam_auth");
  auto b = conector_.Connect(p);
  if (!b.ok()) return b.status();
  int64_t abertas = cfg->Int("db.max_open_conns");
  int64_t ociosas = cfg->Int("db.max_idle_conns");
  int64_t vida = cfg->Int("db.conn_max_lifetime");
  if (abertas > 0 || ociosas > 0 || vida > 0) {
    auto st = ConfigureConnectionPool(b->get(), static_cast<int>(abertas),
                                      static_cast<int>(ociosas), static_cast<int>(vida));
    if (!st.ok()) log::Warn("falha ao configurar pool de conexões", {log::Err(st)});
  }
  // Internal calls carry the token of this configuration.
  (*b)->DefineChamadaInterna(
      [token = models::TokenInterno(cfg->Text("security.admin.token"))](const Context& ctx) {
        return models::IsInternalRequest(ctx, token);
      });
  if (auto st = ConfiguraRLS(b->get(), cfg->Text("db.rls_key")); !st.ok()) {
    log::Fatal(absl::StrFormat("db.rls_key: %s", st.message()));
  }
  banco_ = *b;
  return banco_;
}

}  // namespace dv::dao::postgres
