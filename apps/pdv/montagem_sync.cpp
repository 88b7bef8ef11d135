#include "apps/pdv/montagem_sync.h"

#include <filesystem>

#include "absl/strings/str_format.h"
#include "apps/app/config/config.h"
#include "apps/dfe/nfe/nfe.pb.h"
#include "apps/pdv/iniciar.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/struct.pb.h"

namespace dv::pdv {

namespace {

// The key's value when set and within [minimo, maximo]; else the default,
// logged when the value was refused.
int Faixa(const config::ConfigModel& cfg, std::string_view chave, int padrao, int minimo,
          int maximo) {
  if (!cfg.Has(chave)) return padrao;
  const int64_t v = cfg.Int(chave);
  if (v < minimo || v > maximo) {
    log::Warn(absl::StrFormat("%s fora de %d a %d (%d): vale o padrão %d", std::string(chave),
                              minimo, maximo, v, padrao));
    return padrao;
  }
  return static_cast<int>(v);
}

}  // namespace

sync::SyncConfig ConfiguracaoDaSincronizacao(const config::ConfigModel& cfg) {
  sync::SyncConfig c;
  c.RetentionDays = Faixa(cfg, "sync.retention_days", c.RetentionDays, 0, 3650);
  c.RetryBackoffMaxSeconds =
      Faixa(cfg, "sync.retry_backoff_max_seconds", c.RetryBackoffMaxSeconds, 1, 86400);
  return c;
}

std::unique_ptr<sync::Manager> MontaSincronizacao(std::shared_ptr<db::Sqlite> banco,
                                                  std::shared_ptr<DeviceState> estado,
                                                  std::shared_ptr<sync::CloudClient> nuvem,
                                                  const config::ConfigModel& cfg) {
  const DeviceFields f = estado->Campos();
  sync::DeviceConfig dc;
  dc.DeviceId = f.DeviceId;
  dc.DeviceName = f.DeviceName.empty() ? cfg.Text("pdv.device_name") : f.DeviceName;
  dc.CloudURL = cfg.Text("pdv.cloud_url");
  dc.OrgId = f.OrgId;
  dc.TenantId = cfg.Text("pdv.tenant_id");
  dc.SequencePrefix = f.SequencePrefix;
  dc.Environment = f.Environment;
  dc.AppType = ::pedido::APP_TYPE_DESKTOP_WINDOWS;
  dc.AppVersion = kVersao;
  // The stores of the manager are the plain ones: what it writes is never
  // queued again.
  auto pedidos =
      dao::sqlitejson::NewSQLDataBase(banco, "venda_pedido", ::pedido::Pedido::default_instance());
  auto notas = dao::sqlitejson::NewSQLDataBase(banco, "dfe_nfce", ::nfe::Nfe::default_instance());
  auto gerente =
      sync::NewManager(banco, pedidos, std::move(nuvem), ConfiguracaoDaSincronizacao(cfg), dc);
  gerente->UsaNotas(notas);
  return gerente;
}

std::function<void(const Context&)> WipeOnDeactivation(
    std::shared_ptr<db::Sqlite> banco, std::shared_ptr<CertificadoLocal> certificado,
    sync::Manager& gerente) {
  sync::MasterDataSync* cadastros = &gerente.MasterData();
  return [banco, certificado, cadastros](const Context& ctx) {
    if (auto st = WipeDeactivatedRegister(ctx, *banco, *certificado, *cadastros); !st.ok()) {
      log::Error(
          "certificado e credenciais do caixa desativado não foram apagados; a próxima conferência "
          "tenta de novo",
          {log::Err(st)});
    }
  };
}

void LigaSincronizacao(sync::Manager& gerente, AuthLocal& login, std::shared_ptr<db::Sqlite> banco,
                       std::shared_ptr<DeviceState> estado,
                       std::shared_ptr<CertificadoLocal> certificado, LeConfiguracao configuracao) {
  gerente.ConfereSessoes(
      [&login](const Context& ctx) { return login.SessoesAbertas(ctx); },
      [&login](const Context& ctx, const std::vector<::user::SessaoConferida>& conferidas) {
        login.AplicaConferencia(ctx, conferidas);
      });
  gerente.OnDeactivated(WipeOnDeactivation(banco, certificado, gerente));
  gerente.AoConferirSerie(AoConferirSerieNfce(estado, banco, configuracao));
  gerente.AoMudarIdentificacao([estado](const std::string& nome, const std::string& prefixo) {
    if (auto st = estado->AtualizaIdentificacao(nome, prefixo); !st.ok()) {
      log::Error("nome e numeração novos do caixa não foram gravados no registro do dispositivo",
                 {log::Err(st)});
    }
  });
  gerente.AoCarregarCadastros([&login, certificado](const Context& ctx) {
    if (auto st = login.AtualizaUsuarios(ctx); !st.ok()) {
      log::Warn("acesso offline dos operadores não foi atualizado; a próxima carga tenta de novo",
                {log::Err(st)});
    }
    if (auto st = certificado->Atualiza(ctx); !st.ok()) {
      log::Warn("certificado digital da empresa não foi baixado; sem ele o caixa não emite NFC-e",
                {log::Err(st)});
    }
  });
}

}  // namespace dv::pdv
