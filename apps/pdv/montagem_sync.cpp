#include "apps/pdv/montagem_sync.h"

#include <filesystem>

#include "apps/app/config/config.h"
#include "apps/pdv/iniciar.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "google/protobuf/struct.pb.h"

namespace dv::pdv {

std::unique_ptr<sync::Manager> MontaSincronizacao(std::shared_ptr<db::Sqlite> banco,
                                                  std::shared_ptr<DeviceState> estado,
                                                  std::shared_ptr<sync::CloudClient> nuvem) {
  const auto& cfg = config::AppConfig();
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
  auto pedidos = dao::sqlitejson::NewSQLDataBase(banco, "venda_pedido", ::pedido::Pedido::default_instance());
  auto notas = dao::sqlitejson::NewSQLDataBase(banco, "dfe_nfce", google::protobuf::Struct::default_instance());
  auto gerente = sync::NewManager(banco, pedidos, std::move(nuvem), sync::SyncConfig{}, dc);
  gerente->UsaNotas(notas);
  return gerente;
}

void ApagaCaixaDesativado(const Context& ctx, db::Sqlite& banco, sync::MasterDataSync& cadastros,
                          const std::string& pasta_de_dados) {
  auto falha = [](const absl::Status& st) {
    log::Error("certificado e credenciais do caixa desativado não foram apagados; a próxima conferência tenta de novo",
               {log::Err(st)});
  };
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(pasta_de_dados) / "dfe", ec);
  if (ec) return falha(Wrap(Error(ec.message()), "erro ao apagar o certificado digital"));
  if (auto st = cadastros.RemoveTypes(ctx, {"config"}); !st.ok()) {
    return falha(Wrap(st, "erro ao apagar a configuração sincronizada"));
  }
  for (const char* tabela : {"pdv_credencial", "pdv_sessao"}) {
    if (auto r = banco.Exec(std::string("DELETE FROM ") + tabela); !r.ok()) {
      return falha(Wrapf(r.status(), "erro ao apagar %s", tabela));
    }
  }
}

void LigaSincronizacao(sync::Manager& gerente, AuthLocal& login, std::shared_ptr<db::Sqlite> banco,
                       std::shared_ptr<DeviceState> estado, const std::string& pasta_de_dados) {
  gerente.ConfereSessoes([&login](const Context& ctx) { return login.SessoesAbertas(ctx); },
                         [&login](const Context& ctx, const std::vector<::user::SessaoConferida>& conferidas) {
                           login.AplicaConferencia(ctx, conferidas);
                         });
  sync::MasterDataSync* cadastros = &gerente.MasterData();
  gerente.OnDeactivated([banco, cadastros, pasta_de_dados](const Context& ctx) {
    ApagaCaixaDesativado(ctx, *banco, *cadastros, pasta_de_dados);
  });
  gerente.AoConferirSerie([estado](const Context&, int32_t serie, int32_t) {
    // A cloud that knows no series yet answers 0: the terminal keeps its own.
    if (serie > 0) estado->AtualizaSerieNfce(serie);
  });
  gerente.AoMudarIdentificacao([estado](const std::string& nome, const std::string& prefixo) {
    if (auto st = estado->AtualizaIdentificacao(nome, prefixo); !st.ok()) {
      log::Error("nome e numeração novos do caixa não foram gravados no registro do dispositivo", {log::Err(st)});
    }
  });
  gerente.AoCarregarCadastros([&login](const Context& ctx) {
    if (auto st = login.AtualizaUsuarios(ctx); !st.ok()) {
      log::Warn("acesso offline dos operadores não foi atualizado; a próxima carga tenta de novo", {log::Err(st)});
    }
  });
}

}  // namespace dv::pdv
