// The sync engine at work in a process of its own, for the crash test: it
// keeps closing sales (stored and queued in one transaction, numbered from
// the local counter) and cancelling some of them a little later, while the
// manager's loops push them, until it is killed.
//
//   sync_crash_driver <database> <cloud url> work   sell and sync until killed
//   sync_crash_driver <database> <cloud url> drain  sync what is queued, then exit 0
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "apps/financeiro/movimentocaixa/movimento_caixa.pb.h"
#include "apps/sync/device/manager.h"
#include "dao/sqlite/json/sqldatabase.h"

using namespace dv;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s <banco> <nuvem> work|drain\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  auto db = db::Sqlite::Open(argv[1]);
  if (!db.ok()) {
    std::fprintf(stderr, "banco: %s\n", std::string(db.status().message()).c_str());
    return 2;
  }
  auto pedidos =
      dao::sqlitejson::NewSQLDataBase(*db, "venda_pedido", ::pedido::Pedido::default_instance());
  auto client = std::make_shared<sync::CloudClient>(argv[2]);
  client->SetTerminal("org1", "segredo-do-caixa-1");
  sync::SyncConfig config;
  config.ProbeInterval = absl::Milliseconds(20);
  config.SyncInterval = absl::Milliseconds(30);
  config.MasterDataInterval = absl::Hours(1);
  config.PendingMasterDataWait = absl::Hours(1);
  // Pushes keep coming while the cloud loses its answers.
  config.RetryBackoff = absl::Milliseconds(20);
  config.RetryBackoffMax = absl::Milliseconds(80);
  sync::DeviceConfig dc;
  dc.DeviceId = "dev-1";
  dc.DeviceName = "Caixa 1";
  dc.CloudURL = argv[2];
  dc.OrgId = "org1";
  dc.SequencePrefix = "A1";
  dc.Environment = "h";
  dc.AppVersion = "teste";
  sync::Manager manager(*db, pedidos, client, config, dc);
  Context ctx = Background().WithValue<std::string>("org", "org1");

  if (mode == "drain") {
    if (auto st = manager.queue().Initialize(ctx); !st.ok()) return 4;
    for (int i = 0; i < 400; ++i) {
      manager.RunCycle(ctx);
      auto all = manager.queue().All(ctx);
      if (!all.ok()) return 4;
      bool done = true;
      for (const auto& r : *all) done = done && r.Status == "synced";
      if (done) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "a fila não esvaziou\n");
    return 4;
  }

  if (auto st = manager.Start(ctx); !st.ok()) {
    std::fprintf(stderr, "início: %s\n", std::string(st.message()).c_str());
    return 4;
  }
  std::printf("pronto\n");
  std::fflush(stdout);
  std::string previous;  // the sale closed just before, maybe already pushed
  for (int n = 0;; ++n) {
    std::string closed;
    absl::Status st = db::RunInTransaction(ctx, **db, [&](const Context& tx) -> absl::Status {
      if (n % 4 == 3 && !previous.empty()) {
        auto stored = pedidos->Get(tx, "v-" + previous);
        if (!stored.ok()) return stored.status();
        if (*stored) {
          auto& sale = static_cast<::pedido::Pedido&>(**stored);
          sale.set_situacao("CANCELADO");
          if (auto s = pedidos->Save(tx, false, {&sale}); !s.ok()) return s.status();
          if (auto s = manager.EnqueuePedido(tx, sale, "update"); !s.ok()) return s;
        }
      }
      auto local = manager.NextLocalId(tx);
      if (!local.ok()) return local.status();
      ::pedido::Pedido p;
      p.set_id("v-" + *local);
      p.set_local_id(*local);
      p.set_tipo("ped");
      p.set_situacao("FECHADO");
      p.set_obs("nonce-" + std::to_string(::getpid()) + "-" + std::to_string(n));
      if (auto s = pedidos->Create(tx, p); !s.ok()) {
        return dv::Is(s, dao::ErrRecordExists) ? Errorf("NUMERO REPETIDO %s", *local) : s;
      }
      if (auto s = manager.EnqueuePedido(tx, p, "create"); !s.ok()) return s;
      closed = *local;
      if (n % 3 == 0) {
        ::movimentocaixa::MovimentoCaixa m;
        m.set_id("m-" + *local);
        m.set_valor(n);
        if (auto s = manager.EnqueueMovimentoCaixa(tx, m); !s.ok()) return s;
      }
      return absl::OkStatus();
    });
    if (st.ok()) previous = closed;
    if (!st.ok()) {
      std::printf("falha: %s\n", std::string(st.message()).c_str());
      std::fflush(stdout);
      if (std::string(st.message()).find("NUMERO REPETIDO") != std::string::npos) return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}
