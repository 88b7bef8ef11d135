// The sales reports and the export over a year of a busy shop: 110,000
// closed sales of 3 lines in the terminal's store (with the list indexes).
// Each run times one report or export and the peak memory it added; the last
// one exports 10,000 large sales (40 lines each) and compares the peak it
// added with their stored size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "apps/vendas/pedido/lista/gancho.h"
#include "apps/vendas/pedido/relatorios/export.h"
#include "apps/vendas/pedido/relatorios/report.h"
#include "bench/smoke.h"
#include "bench/vendas_apoio.h"
#include "dao/sqlite/json/sqldatabase.h"
#include "db/sqlite.h"
#include "google/protobuf/util/json_util.h"
#include "pb/apps/vendas/pedido/pedido_server.h"

namespace {

namespace fs = std::filesystem;
using ::pedido::Pedido;

const absl::Time kInicio = absl::FromUnixSeconds(1735700400);  // 2025-01-01 03:00 UTC

const dv::Context& Ctx() {
  static const dv::Context ctx = dv::Context().WithValue(std::string("org"), std::string("bench"));
  return ctx;
}

// Resident and peak resident memory of the process, in kB.
long Memoria(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linha;
  while (std::getline(f, linha))
    if (linha.rfind(campo, 0) == 0) return std::stol(linha.substr(std::string(campo).size()));
  return 0;
}
// Starts a new peak at the current resident size.
void ZeraPico() { std::ofstream("/proc/self/clear_refs") << "5"; }

Pedido Venda(int i, int linhas, size_t texto) {
  Pedido d;
  d.set_id(absl::StrFormat("v%08d", i));
  d.set_tipo("ped");
  d.set_situacao("FECHADO");
  d.set_numero(i + 1);
  const absl::Time quando = kInicio + absl::Minutes(4) * i;
  d.mutable_createdat()->set_seconds(absl::ToUnixSeconds(quando));
  *d.mutable_datahoraregistro() = d.createdat();
  *d.mutable_datahorafechamento() = d.createdat();
  d.mutable_pessoa()->set_id(absl::StrCat("c", i % 900));
  d.mutable_pessoa()->set_nome(absl::StrCat("CLIENTE ", i % 900));
  d.mutable_pessoa()->set_enduf(i % 3 ? "CE" : "PI");
  d.mutable_pessoa()->set_endcidade(absl::StrCat("CIDADE ", i % 40));
  d.mutable_vendedor()->set_id("s1");
  d.mutable_vendedor()->set_nome("JOAO");
  double total = 0;
  for (int k = 0; k < linhas; ++k) {
    auto* p = d.add_produtos();
    p->set_id(absl::StrCat(d.id(), "-", k));
    p->set_produtoid(absl::StrCat("p", (i + k) % 500));
    p->set_nome(absl::StrCat("PRODUTO ", (i + k) % 500, std::string(texto, 'x')));
    p->set_quantidade(1 + k);
    p->set_valorunitario(10.5);
    p->set_valortotal(10.5 * (1 + k));
    total += p->valortotal();
  }
  d.set_valortotalproduto(total);
  d.set_valortotal(total);
  d.set_valorsubtotal(total);
  return d;
}

struct Loja {
  std::shared_ptr<dv::db::Sqlite> db;
  std::shared_ptr<dv::dao::sqlitejson::SQLDatabase> store;
  std::shared_ptr<dv::pedido::Service> s;
  double armazenadoMb = 0;
};

// n sales of `linhas` lines with names `texto` bytes longer, in a file kept
// between runs.
Loja& Abre(const std::string& nome, int n, int linhas, size_t texto) {
  static std::map<std::string, std::unique_ptr<Loja>> lojas;
  auto& slot = lojas[nome];
  if (slot) return *slot;
  slot = std::make_unique<Loja>();
  const char* tmp = std::getenv("TMPDIR");
  const std::string path =
      absl::StrCat(tmp ? tmp : "/tmp", "/dv_relatorios_bench_", nome, "_", n, ".db");
  const bool novo = !fs::exists(path);
  slot->db = dv::db::Sqlite::Open(path).value();
  slot->store = dv::dao::sqlitejson::NewSQLDataBase(slot->db, dv::pedido::kColecaoPedido,
                                                    Pedido::default_instance());
  slot->store->option.field_snake_case = true;
  slot->store->option.indices = dv::pedido::lista::IndicesDaLista();
  slot->store->option.valores = dv::pedido::lista::ValoresDaLista();
  if (novo) {
    auto st = slot->store->RunInTransaction(Ctx(), [&](const dv::Context& tx) {
      for (int i = 0; i < n; ++i)
        if (auto e = slot->store->Create(tx, Venda(i, linhas, texto)); !e.ok()) return e;
      return absl::OkStatus();
    });
    if (!st.ok()) {
      std::fprintf(stderr, "carga: %s\n", st.ToString().c_str());
      std::abort();
    }
    if (auto ix = slot->store->PreparaIndices(Ctx()); !ix.ok()) {
      std::fprintf(stderr, "índices: %s\n", ix.ToString().c_str());
      std::abort();
    }
  }
  // The stored size: each document's JSON as the store writes it.
  for (int i = 0; i < n; ++i) {
    std::string json;
    (void)dv::dao::sqlitejson::EncodeJson(Venda(i, linhas, texto), &json);
    slot->armazenadoMb += static_cast<double>(json.size()) / 1e6;
  }
  auto server = dv::pedido::NewPedidoServer(slot->store).value();
  dv::pedido::lista::Lista l;
  l.tem_permissao = [](const dv::Context&, std::string_view) { return true; };
  slot->s = dv::pedido::Service::New(
      {.PedidoServer = server.shared(),
       .productClient = std::make_shared<dv::bench::Catalogo>(),
       .antesDaLista = [l](dv::Context& c, ::pedido::ListPedidoRequest& r) {
         return dv::pedido::lista::OnBeforeList(l, c, r);
       }});
  return *slot;
}

Loja& Ano() { return Abre("ano", static_cast<int>(dv::bench::Size(110000)), 3, 0); }

void Mede(benchmark::State& state, const std::function<size_t()>& roda) {
  size_t bytes = 0;
  long pico = 0;
  for (auto _ : state) {
    // Memory an earlier run freed but the allocator kept would be reused
    // unseen and hide part of this run's peak: it goes back first.
    malloc_trim(0);
    ZeraPico();
    const long antes = Memoria("VmRSS:");
    bytes = roda();
    pico = std::max(pico, Memoria("VmHWM:") - antes);
  }
  state.counters["resposta_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["pico_a_mais_MB"] = static_cast<double>(pico) / 1024;
}

std::string Periodo10k() {
  // The list compares whole days: 27 days of 360 sales, 9,720 sales.
  auto rfc = [](absl::Time t) {
    return absl::FormatTime(absl::RFC3339_sec, t, absl::UTCTimeZone());
  };
  return absl::StrFormat(R"("created_at_gte":"%s","created_at_lte":"%s")", rfc(kInicio),
                         rfc(kInicio + absl::Hours(24 * 26)));
}

void Relata(benchmark::State& state, const char* nome) {
  Loja& loja = Ano();
  ::pedido::ReportRequest r;
  if (!google::protobuf::util::JsonStringToMessage(
           absl::StrCat(R"({"tipoRelatorio":")", nome, R"(","listRequest":{)", Periodo10k(), "}}"),
           &r)
           .ok())
    std::abort();
  Mede(state, [&] {
    auto got = dv::pedido::relatorio::Relatorio(*loja.s, {}, Ctx(), r);
    if (!got.ok()) {
      std::fprintf(stderr, "relatório: %s\n", got.status().ToString().c_str());
      std::abort();
    }
    return got->response().data().size();
  });
}

void BM_VendasResumido10k(benchmark::State& state) { Relata(state, "VendasResumido"); }
void BM_PedidosPorMes10k(benchmark::State& state) { Relata(state, "PedidosPorMes"); }

size_t ExportaCsv(Loja& loja) {
  ::pedido::ExportOrdersRequest r;
  r.set_format(::exports::EXPORT_FORMAT_CSV);
  r.set_type("ped");
  auto got = dv::pedido::exportacao::Exporta(*loja.s, Ctx(), r, absl::Now(), 1000);
  if (!got.ok()) std::abort();
  return got->export_().file_content().size();
}

// The internal calls of the process hold every permission.
void BM_ExportaCsv100k(benchmark::State& state) {
  Loja& loja = Ano();
  Mede(state, [&] { return ExportaCsv(loja); });
}

void BM_ExportaCsv10kGrandes(benchmark::State& state) {
  Loja& loja = Abre("grandes", static_cast<int>(dv::bench::Size(10000)), 40, 200);
  Mede(state, [&] { return ExportaCsv(loja); });
  state.counters["armazenado_MB"] = loja.armazenadoMb;
}

BENCHMARK(BM_VendasResumido10k)->Unit(benchmark::kMillisecond)->Iterations(dv::bench::Times(3));
BENCHMARK(BM_PedidosPorMes10k)->Unit(benchmark::kMillisecond)->Iterations(dv::bench::Times(3));
BENCHMARK(BM_ExportaCsv100k)->Unit(benchmark::kMillisecond)->Iterations(dv::bench::Times(2));
BENCHMARK(BM_ExportaCsv10kGrandes)->Unit(benchmark::kMillisecond)->Iterations(dv::bench::Times(2));

}  // namespace

BENCHMARK_MAIN();
