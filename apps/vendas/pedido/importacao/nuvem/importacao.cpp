/*
 * Imports sales from a file or from a list in the request and answers with a report.
 * ImportaPedidos checks permissions and registries, has Documentos build the sales, takes the
 * company's lock and hands over to Executa. Executa matches each sale with the stored imports,
 * numbers and validates it, then registers the auxiliary records and writes the chosen sales with
 * their postings through Grava. Problems of a single sale go into the report and the run
 * continues, while failures of the store or of the preparation end it.
 */
#include "apps/vendas/pedido/importacao/nuvem/importacao.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "apps/report/report.h"
#include "apps/vendas/pedido/alteracao.h"
#include "apps/vendas/pedido/calculos.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_arquivos.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_cadastros.h"
#include "apps/vendas/pedido/importacao/nuvem/importacao_lancamentos.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "apps/vendas/pedido/pagamentos/pagamentos_caixa.h"
#include "apps/vendas/pedido/validation.h"
#include "base/log.h"
#include "dao/trava.h"
#include "date/date.h"
#include "file/embedded.h"
#include "file/files.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "models/context_helpers.h"
#include "nlohmann/json.hpp"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/timestamp.h"
#include "validation/validation.h"

// Declared outside the namespace because the function is global; inside dv::pedido the same line
// would declare a different function.
const dv::file::EmbeddedFS& ModelosDeMensagemDeVendas();

namespace dv::pedido {
namespace {

using importacao::ChaveDeDuplicidade;
using importacao::ChaveDoPedido;

constexpr char kModeloDoRelatorio[] = "templates/pedido_import_response.html";
// Stored imports read per page, and origin ids asked per IN list.
constexpr int64_t kPaginaDeImportados = 1000;
constexpr size_t kOrigensPorConsulta = 500;

// What the run keeps of a stored import: enough for the report and the match.
struct Armazenado {
  std::string id;
  int32_t numero = 0;
  google::protobuf::Timestamp createdAt;
  std::string situacao;
  std::string cliente;
  double valorTotal = 0;
};

Armazenado Resumo(const ::pedido::Pedido& d) {
  return {d.id(), d.numero(), d.createdat(), d.situacao(), d.pessoa().nome(), d.valortotal()};
}

using Indice = std::map<std::string, Armazenado, std::less<>>;

::Filter FiltroDosImportados(const Service& s) {
  ::Filter f;
  // Requires an import date and the service's own kind, so sales typed in by hand are not
  // candidates for a match.
  filter::Builder(&f).NotNull("importadoEm").Eq("tipo", CodigoDoTipo(s.Type));
  return f;
}

// The stored imports of the service's kind. By origin id only, the request's
// origin ids are asked in chunks; otherwise every stored import is read page by
// page, keyed also by its digest.
absl::StatusOr<Indice> CarregaImportados(const Service& s, const Context& ctx,
                                         const std::vector<::pedido::Pedido>& docs, bool porOrigem,
                                         size_t* lidosNoTotal) {
  dao::Crud& store = s.PedidoServer->dao();
  Indice indice;
  auto indexa = [&](const ::pedido::Pedido& d) {
    // Counts documents read, not index entries: one document can be stored under two keys.
    ++*lidosNoTotal;
    // Executa looks up with the key ChaveDoPedido returns, so this prefix has to stay equal to the
    // one used there. If two stored sales share a key, the later one read replaces the earlier.
    if (!d.origemid().empty()) indice[absl::StrCat("origemId", d.origemid())] = Resumo(d);
    if (!porOrigem) indice[ChaveDoPedido(d).chave] = Resumo(d);
  };
  if (porOrigem) {
    std::vector<std::string> origens;
    for (const auto& d : docs) origens.push_back(d.origemid());
    // Sorting first is required, since std::unique drops only neighbouring duplicates. With 1200
    // distinct ids the loop below makes three queries, of 500, 500 and 200.
    std::sort(origens.begin(), origens.end());
    origens.erase(std::unique(origens.begin(), origens.end()), origens.end());
    for (size_t i = 0; i < origens.size(); i += kOrigensPorConsulta) {
      ::Filter f = FiltroDosImportados(s);
      std::vector<std::string> lote(
          origens.begin() + static_cast<ptrdiff_t>(i),
          origens.begin() +
              static_cast<ptrdiff_t>(std::min(origens.size(), i + kOrigensPorConsulta)));
      // Lines and payments are left out of the read, as the summary kept in the index does not use
      // them. A field added to Armazenado from those lists would come back empty here.
      filter::Builder(&f)
          .InStrings("origemId", lote)
          .AddExcludeFields({"produtos", "servicos", "pagamentos"});
      auto lidos = store.List(ctx, f);
      if (!lidos.ok()) return lidos.status();
      for (const auto& r : *lidos) indexa(static_cast<const ::pedido::Pedido&>(*r));
    }
    return indice;
  }
  for (int64_t pagina = 1;; ++pagina) {
    ::Filter f = FiltroDosImportados(s);
    f.set_limit(kPaginaDeImportados);
    f.set_page(pagina);
    // A fixed order keeps the pages consistent; without it a sale could appear on two pages or on
    // none.
    filter::Builder(&f).OrderByAsc("id");
    auto lidos = store.List(ctx, f);
    if (!lidos.ok()) return lidos.status();
    for (const auto& r : *lidos) indexa(static_cast<const ::pedido::Pedido&>(*r));
    // A page that is not full is the last one. With exactly 2000 stored imports a third, empty
    // page is read before the loop ends.
    if (static_cast<int64_t>(lidos->size()) < kPaginaDeImportados) break;
  }
  return indice;
}

// The highest stored number plus one, at least 2.
absl::StatusOr<int32_t> ProximoNumero(const Service& s, const Context& ctx) {
  ::Filter f;
  f.set_limit(1);
  // No filter on kind or import date: the number follows the highest of all the sales the store
  // lists for this context. A highest number of 41 gives 42; an empty store or a highest of 0
  // gives 2.
  filter::Builder(&f).OrderByDesc("numero");
  auto lidos = s.PedidoServer->dao().List(ctx, f);
  if (!lidos.ok()) return lidos.status();
  if (lidos->empty()) return 2;
  return std::max(2, static_cast<const ::pedido::Pedido&>(*lidos->front()).numero() + 1);
}

void Registra(::imports::ImportResponse& r, const std::string& categoria, std::string conta,
              std::string motivo, std::vector<std::string> detalhes = {}) {
  // The map's operator[] creates the category on its first error, so callers need not prepare it.
  auto* e = (*r.mutable_erros_by_category())[categoria].add_errors();
  e->set_account(std::move(conta));
  e->set_reason(std::move(motivo));
  for (auto& d : detalhes) e->add_details(std::move(d));
}

std::string DataBr(const google::protobuf::Timestamp& ts) {
  return absl::FormatTime("%d/%m/%Y", types::Instante(ts), absl::UTCTimeZone());
}

// Builds and prepares the documents as typed-in ones.
absl::StatusOr<std::vector<::pedido::Pedido>> Documentos(Service& s, const Context& ctx,
                                                         const ::pedido::ImportRequest& req,
                                                         const importacao::MapaDeCampos& mapa) {
  std::vector<::pedido::Pedido> docs;
  const importacao::Formato formato = importacao::FormatoDoArquivo(req.file_name());
  if (formato == importacao::Formato::kLista) {
    // A list in the request skips the file readers and the field mapping, but goes through the
    // same preparation below.
    docs.assign(req.orders().begin(), req.orders().end());
  } else {
    // Plain text, or base64 with an optional data-URL head.
    const std::string bytes =
        file::IsBase64(req.data()) ? file::Base64ToBytes(req.data()) : req.data();
    auto lidos = importacao::DocumentosDoArquivo(formato, bytes, mapa);
    if (!lidos.ok()) return lidos.status();
    docs = *std::move(lidos);
  }
  // Asked once for the whole batch, before the loop, instead of once per product line.
  auto unidades = importacao::UnidadesDoCadastro(s, ctx, docs);
  if (!unidades.ok()) return unidades.status();
  const google::protobuf::Timestamp agora = types::ToTimestamp(absl::Now());
  for (auto& doc : docs) {
    *doc.mutable_importadoem() = agora;
    const bool criadoValido = doc.has_createdat() && date::IsValidTimestamp(&doc.createdat());
    // A payment without a valid creation date takes the sale's. This happens before
    // InputParsePagamentoItem sees the payment; when the sale's date is not valid either, the
    // payment is left as it came.
    for (auto& p : *doc.mutable_pagamentos()) {
      if (!(p.has_createdat() && date::IsValidTimestamp(&p.createdat())) && criadoValido)
        *p.mutable_createdat() = doc.createdat();
      InputParsePagamentoItem(&p);
    }
    // Cleared before the services are calculated, so a total brought by the file does not mix with
    // the calculated one.
    doc.set_valortotalservico(0);
    for (auto& l : *doc.mutable_servicos()) {
      if (l.un().empty()) l.set_un("UN");
      // The catalogue data is a courtesy here: the line stands without it.
      (void)InputParseServicoItem(s, ctx, &l, true);
      CalculaServico(&doc, &l, true);
    }
    for (auto& l : *doc.mutable_produtos()) {
      // An empty unit is looked up by product code, with "UN" for codes the catalogue does not
      // give. It is filled before the line is parsed and calculated.
      if (l.un().empty()) {
        auto un = unidades->find(l.codigo());
        l.set_un(un == unidades->end() ? "UN" : un->second);
      }
      InputParseProdutoItem(&l);
      CalculaProduto(&doc, &l);
    }
    InputParsePedido(s, ctx, doc);
    // A failure here ends the whole import, unlike the validation in Executa, which refuses just
    // the sale concerned.
    if (auto st = DadosDeCriacao(s, ctx, doc); !st.ok()) return st;
  }
  return docs;
}

// The cause goes to the log and the caller gets a general message without store details.
absl::Status ErroDaGravacao(const absl::Status& st) {
  log::Error(absl::StrCat("Erro ao gravar os pedidos: ", grpcutil::ErrorMessage(st)));
  return absl::InternalError("Erro ao gravar os pedidos");
}

// New documents inserted, the ones replacing a stored import rewritten, and
// then the postings (lanca, may be empty), in one transaction.
absl::Status Grava(const Service& s, const Context& ctx, const std::vector<::pedido::Pedido>& docs,
                   const std::set<std::string>& novos,
                   const std::function<absl::Status(const Context&)>& lanca) {
  std::vector<const google::protobuf::Message*> inserir, reescrever;
  // Ids in novos are inserted and the others rewritten. The pointers refer to elements of docs, so
  // the vector must not grow or be reordered until the transaction is over.
  for (const auto& d : docs) (novos.contains(d.id()) ? inserir : reescrever).push_back(&d);
  dao::Crud& store = s.PedidoServer->dao();
  // Tells a failed posting from a failed write once the transaction has returned: the first keeps
  // its own message, the second is replaced by ErroDaGravacao.
  bool nosLancamentos = false;
  const absl::Status st = store.RunInTransaction(ctx, [&](const Context& tx) -> absl::Status {
    if (!inserir.empty()) {
      if (auto r = store.Save(tx, true, inserir); !r.ok()) return r.status();
    }
    if (!reescrever.empty()) {
      if (auto r = store.Save(tx, false, reescrever); !r.ok()) return r.status();
    }
    // An empty function means no postings were asked for, so the documents' write is the whole
    // transaction.
    if (!lanca) return absl::OkStatus();
    absl::Status lancado = lanca(tx);
    nosLancamentos = !lancado.ok();
    return lancado;
  });
  // The postings' failures carry their own message.
  if (st.ok() || nosLancamentos) return st;
  return ErroDaGravacao(st);
}

importacao::OpcoesDosCadastros OpcoesDoPedido(const ::pedido::ImportRequest& req) {
  return {.produtos = req.import_produto(),
          .servicos = req.import_servico(),
          .clientes = req.import_cliente(),
          .vendedores = req.import_vendedor(),
          .formas = req.import_formas_pagamento()};
}

// The postings asked for, after the documents' write in its transaction tx;
// the documents posted written again.
absl::Status LancaEGrava(Service& s, const RecebimentoDoCaixa& caixa, const Context& tx,
                         const ::config::Config* cfg, const ::pedido::ImportRequest& req,
                         std::vector<::pedido::Pedido>& docs, const std::set<std::string>& novos,
                         const FormasPorId& formas, ::imports::ImportResponse& report) {
  const absl::Time inicio = absl::Now();
  auto lancados =
      importacao::LancaVendasImportadas(s, caixa, tx, cfg, req, docs, novos, formas, report);
  if (!lancados.ok()) {
    log::Error("falha ao lançar estoque, caixa e contas dos pedidos importados",
               {log::Err(lancados.status())});
    return absl::InternalError(
        absl::StrCat("falha ao lançar estoque, caixa e contas dos pedidos importados: ",
                     grpcutil::ErrorMessage(lancados.status())));
  }
  std::vector<const google::protobuf::Message*> posted;
  // The postings return positions in docs. Those sales were written before being posted, so the
  // second write stores what the posting changed in them, inside the same transaction.
  for (size_t i : *lancados) posted.push_back(&docs[i]);
  if (!posted.empty()) {
    if (auto r = s.PedidoServer->dao().Save(tx, false, posted); !r.ok()) {
      return absl::InternalError(absl::StrCat("falha ao gravar os pedidos lançados: ",
                                              grpcutil::ErrorMessage(r.status())));
    }
  }
  log::Info(absl::StrCat("Importação: lançamentos dos pedidos em ",
                         absl::FormatDuration(absl::Now() - inicio)));
  return absl::OkStatus();
}

absl::StatusOr<::imports::ImportResponse> Executa(Service& s, const RecebimentoDoCaixa& caixa,
                                                  const Context& chamada,
                                                  std::vector<::pedido::Pedido> docs,
                                                  const ::pedido::ImportRequest& req) {
  // Marks the context as belonging to an import; the calls below receive this one, not chamada.
  const Context ctx = chamada.WithValue<bool>(kImportacaoKey, true);
  ::imports::ImportResponse report;
  report.mutable_erros_by_category();
  auto nomesDaOs = importacao::CarregaNomesDaOs(s, ctx);
  if (!nomesDaOs.ok()) return nomesDaOs.status();
  importacao::Cadastros cadastros;

  // One sale without an origin id is enough to need the full read. The empty check is there
  // because all_of is true for an empty list.
  const bool porOrigem = !docs.empty() && std::all_of(docs.begin(), docs.end(), [](const auto& d) {
    return !d.origemid().empty();
  });
  const absl::Time carga = absl::Now();
  size_t carregados = 0;
  auto indice = CarregaImportados(s, ctx, docs, porOrigem, &carregados);
  if (!indice.ok()) return indice.status();
  log::Info(absl::StrFormat(
      "Importação: %d pedidos já importados carregados para deduplicação em %s (por origemId: %s)",
      carregados, absl::FormatDuration(absl::Now() - carga), porOrigem ? "true" : "false"));
  const absl::Time inicio = absl::Now();
  log::Info(absl::StrCat("Importação Iniciada em ",
                         absl::FormatTime(absl::RFC3339_sec, inicio, absl::LocalTimeZone())));

  // Stays empty when the service has no configuration reader. Validation then gets a null pointer,
  // and the postings get the default configuration.
  std::optional<::config::Config> cfg;
  if (s.configuracao) {
    auto lida = s.configuracao(ctx);
    if (!lida.ok()) return lida.status();
    cfg = *std::move(lida);
  }
  auto proximo = ProximoNumero(s, ctx);
  if (!proximo.ok()) return proximo.status();
  int32_t numero = *proximo;

  // Three views of the sales chosen for writing: tomados holds their positions in file order,
  // novos the ids to insert, and armazenadoDe the stored id for each position that replaces a
  // sale.
  std::vector<size_t> tomados;
  std::set<std::string> novos;
  std::map<size_t, std::string> armazenadoDe;
  for (size_t i = 0; i < docs.size(); ++i) {
    ::pedido::Pedido& doc = docs[i];
    const size_t linha = i + 1;
    // Filled before the key is made and before validation, so both see the final kind.
    if (doc.tipo().empty()) doc.set_tipo(CodigoDoTipo(s.Type));
    const ChaveDeDuplicidade chave = ChaveDoPedido(doc);
    auto achado = indice->find(chave.chave);
    const Armazenado* armazenado = achado == indice->end() ? nullptr : &achado->second;
    // A match takes over the stored id and number, dropping whatever number the file gave, so the
    // later write hits the stored sale.
    if (armazenado != nullptr) {
      doc.set_id(armazenado->id);
      doc.set_numero(armazenado->numero);
    } else if (doc.numero() == 0) {
      doc.set_numero(numero++);
    }
    // Every number, given or matched, pushes the counter past itself.
    if (doc.numero() >= numero) numero = doc.numero() + 1;
    types::SetTimestamp(absl::Now(), doc.mutable_importadoem());
    CalculaComissao(&doc);
    // Invalid documents' products and services are collected too.
    importacao::ColetaProdutos(cadastros, doc, req.import_produto());
    importacao::ColetaServicos(cadastros, doc, req.import_servico());

    const std::string conta = absl::StrFormat("Linha %d, Pedido Nº %d", linha, doc.numero());
    auto v = validation::Validation::NewWithContext(ctx);
    absl::Status st = ValidateComConfig(s, ctx, cfg ? &*cfg : nullptr, v, doc, true);
    // The service's own hook runs only after the general validation returned without an error
    // status.
    if (st.ok() && s.OnImportParse) st = s.OnImportParse(ctx, doc);
    // A sale can be refused in two ways: by a status, with one message, or by the list collected
    // in v, where the first entry becomes the reason and the whole list the details. Either way
    // the loop goes on with the next sale.
    if (!st.ok()) {
      Registra(report, kCategoriaInvalido, conta, std::string(grpcutil::ErrorMessage(st)));
      continue;
    }
    if (auto erros = v.GetErrors(); !erros.empty()) {
      // The reason is copied before the list moves: the order in which a
      // call's arguments are made is the compiler's.
      std::string motivo = erros.front();
      Registra(report, kCategoriaInvalido, conta, std::move(motivo), std::move(erros));
      continue;
    }
    // Placed after the refusals, so customers, sellers, technicians and payment methods come only
    // from valid sales, unlike the products and services collected above.
    importacao::SincronizaCliente(cadastros, req.import_cliente(), false, doc);
    importacao::SincronizaVendedor(cadastros, req.import_vendedor(), doc);
    // A technician is paid like a seller: registered with the sellers.
    importacao::SincronizaTecnicos(cadastros, req.import_vendedor(), doc);
    importacao::ColetaFormasDePagamento(cadastros, doc);
    importacao::VinculaNomesDaOs(*nomesDaOs, doc);
    // Without the sales themselves the run only gathers records for the registries, so nothing is
    // put in tomados.
    if (!req.import_pedido()) continue;
    const std::string contaDoCliente =
        absl::StrFormat("Linha %d, Pedido Nº %d - %s", linha, doc.numero(), doc.pessoa().nome());
    // A matched sale is taken for update only on request. Its merge waits for the loop below, and
    // its id stays out of novos, which is what makes Grava rewrite it.
    if (armazenado != nullptr && req.update_if_exists()) {
      armazenadoDe[i] = armazenado->id;
      tomados.push_back(i);
      continue;
    }
    // The details show the stored sale, not the one in the file, so the user can compare the two.
    if (armazenado != nullptr) {
      Registra(report, kCategoriaIgnorado, contaDoCliente,
               absl::StrFormat("Pedido já existente (%s), abaixo está os dados do pedido já "
                               "cadastrado no sistema",
                               chave.explicacao),
               {absl::StrFormat("Número: %d", armazenado->numero),
                absl::StrCat("Data Emissao: ", DataBr(armazenado->createdAt)),
                absl::StrCat("Situação: ", armazenado->situacao),
                absl::StrCat("Cliente: ", armazenado->cliente),
                absl::StrFormat("Valor Total: %.2f", armazenado->valorTotal)});
      continue;
    }
    // A new sale gets a fresh id, whatever id it arrived with, and novos records that id for
    // Grava.
    doc.set_id(str::Uuid());
    novos.insert(doc.id());
    tomados.push_back(i);
  }

  // A replacing document is merged with the stored one unless asked to
  // overwrite it; the stored document is read whole only now.
  for (const auto& [i, id] : armazenadoDe) {
    ::pedido::Pedido& doc = docs[i];
    if (!req.overwrite_existing_fields()) {
      auto lido = s.PedidoServer->dao().Get(ctx, id);
      if (!lido.ok()) return lido.status();
      // The stored sale may be gone since the index was read; the imported one is then kept as it
      // is, without a merge.
      if (*lido != nullptr)
        importacao::MesclaComArmazenado(doc, static_cast<const ::pedido::Pedido&>(**lido));
    }
    // Reported after the merge, so the name and total shown are the ones to be written. The
    // positions start at 0, hence i + 1 for the line.
    Registra(
        report, kCategoriaAtualizado,
        absl::StrFormat("Linha %d, Pedido Nº %d - %s", i + 1, doc.numero(), doc.pessoa().nome()),
        "Pedido já existente, será atualizado",
        {absl::StrFormat("Numero: %d", doc.numero()),
         absl::StrCat("Cliente: ", doc.pessoa().nome()),
         absl::StrFormat("Valor Total: %.2f", doc.valortotal())});
  }
  log::Info(absl::StrCat("Processamento de objetos conluída em ",
                         absl::FormatDuration(absl::Now() - inicio), " "));
  log::Info("Iniciando gravacao no banco");

  // A validation run skips both this step and the writing of sales, but still gets the full
  // report.
  if (!req.validate_only()) {
    const absl::Time registro = absl::Now();
    // Runs before VinculaDocumentos, which uses the same cadastros to link the sales. It comes
    // before Grava's transaction and is not part of it.
    importacao::RegistraCadastros(s, ctx, cadastros, OpcoesDoPedido(req));
    log::Info(
        absl::StrCat("Importação: cadastros auxiliares (produtos/pessoas/serviços/formas) em ",
                     absl::FormatDuration(absl::Now() - registro)));
  }
  if (!req.validate_only() && req.import_pedido() && !tomados.empty()) {
    std::vector<::pedido::Pedido> escolhidos;
    escolhidos.reserve(tomados.size());
    // The sales are moved out, so from here on docs is good only for its size, which the totals
    // below still use.
    for (size_t i : tomados) escolhidos.push_back(std::move(docs[i]));
    if (auto st = importacao::VinculaDocumentos(s, ctx, cadastros, escolhidos); !st.ok()) return st;
    // The postings' payment methods; the new closed sales completed as the
    // counter closes them.
    FormasPorId formas;
    const bool lanca = importacao::PedeLancamentos(req);
    if (lanca) {
      auto lidas = importacao::FormasDosPagamentos(s, ctx, escolhidos);
      if (!lidas.ok()) {
        return absl::InternalError(
            absl::StrCat("falha ao buscar as formas de pagamento dos pedidos: ",
                         grpcutil::ErrorMessage(lidas.status())));
      }
      formas = *std::move(lidas);
      // Sales that replace a stored import are not closed here; just the ids in novos are.
      for (auto& d : escolhidos)
        if (novos.contains(d.id())) importacao::FechaVendaImportada(d, formas);
    }
    // New closed sales whose payments have no net value take the paid one: 100 paid with net 0
    // becomes net 100. It applies with or without postings, and after FechaVendaImportada, which
    // may have altered the sale.
    for (auto& d : escolhidos) {
      if (!novos.contains(d.id()) || d.situacao() != "FECHADO") continue;
      for (auto& p : *d.mutable_pagamentos())
        if (p.valorliquido() == 0) p.set_valorliquido(p.valorpago());
    }
    // Pointers into escolhidos, also used for the register locks below, so the vector must keep
    // its size from here on.
    std::vector<::pedido::Pedido*> ponteiros;
    for (auto& d : escolhidos) ponteiros.push_back(&d);
    importacao::EncadeiaParcelasImportadas(ponteiros);
    const absl::Time gravacao = absl::Now();
    std::function<absl::Status(const Context&)> lancamentos;
    if (lanca) {
      // Captures by reference, which works because Grava calls it before this block ends. The
      // report is among the captures, so the postings can add entries to it.
      lancamentos = [&](const Context& tx) {
        // Without a configuration reader the postings read the defaults.
        return LancaEGrava(s, caixa, tx, cfg ? &*cfg : &::config::Config::default_instance(), req,
                           escolhidos, novos, formas, report);
      };
    }
    // The registers the postings land in stay locked until they commit: no
    // other posting reads their balances without them meanwhile.
    std::vector<dao::Trava> travasDoCaixa;
    // Locks are taken only when cash postings were asked for and the service offers a way to lock.
    // They are held by a vector declared outside this if, so that they last beyond Grava's commit.
    if (lanca && req.lanca_caixa() && caixa.travaCaixa) {
      auto t = caixa.travaCaixa(ctx, OperadoresDosPagamentos(std::vector<const ::pedido::Pedido*>(
                                         ponteiros.begin(), ponteiros.end())));
      if (!t.ok()) return t.status();
      travasDoCaixa = *std::move(t);
    }
    // The write uses the context of the last lock taken, or the run's own when there is none.
    if (auto st = Grava(s, travasDoCaixa.empty() ? ctx : travasDoCaixa.back().Ctx(), escolhidos,
                        novos, lancamentos);
        !st.ok())
      return st;
    log::Info(absl::StrCat("Importação: gravação dos pedidos em ",
                           absl::FormatDuration(absl::Now() - gravacao)));
  }

  const int64_t total = static_cast<int64_t>(docs.size());
  report.set_report_title(kTituloDaImportacao);
  report.set_success(static_cast<int64_t>(tomados.size()));
  // Everything not chosen for writing counts as failed, so sales ignored because they already
  // exist are included with the invalid ones.
  report.set_failed(total - report.success());
  report.set_total(total);
  // Rendered once the title and the counts are set, since the page is built from the report
  // itself.
  auto pagina = RelatorioDaImportacao(report);
  if (!pagina.ok()) {
    log::Error(absl::StrCat("Erro ao renderizar relatório HTML: ", pagina.status().message()));
    return pagina.status();
  }
  report.set_html_report(*std::move(pagina));
  return report;
}

}  // namespace

// Fills the embedded template from the report, with each entry's account in the column "Conta". A
// missing template is an internal error, not an empty page.
absl::StatusOr<std::string> RelatorioDaImportacao(const ::imports::ImportResponse& r) {
  const file::EmbeddedFile* modelo = ModelosDeMensagemDeVendas().Find(kModeloDoRelatorio);
  if (modelo == nullptr) return absl::InternalError("relatório de importação sem modelo");
  auto pagina = report::PaginaDaResposta(r, "Conta", [](const auto& e) { return e.account(); });
  pagina.titulo = r.report_title();
  return report::RenderizaPaginaDeImportacao(modelo->data, pagina);
}

// Cheap refusals come first: permissions, the store, the registries and the mapping are checked
// before the file is read, and the file is read before the lock is taken. A bad request therefore
// does not hold up another import of the same company.
absl::StatusOr<::pedido::ImportResponse> ImportaPedidos(Service& s, const Context& ctx,
                                                        const ::pedido::ImportRequest& req,
                                                        const RecebimentoDoCaixa& caixa) {
  // The payment permission is needed as soon as cash or account postings are asked for, even in a
  // validation run.
  if (!TemPermissao(s, ctx, kPermissaoImportacao) ||
      ((req.lanca_caixa() || req.import_conta()) && !TemPermissao(s, ctx, kPermissaoPagamento))) {
    return absl::PermissionDeniedError(std::string(grupousuario::kSemPermissao));
  }
  if (!s.PedidoServer) return absl::FailedPreconditionError(kImportacaoNaoIniciada);
  if (auto st = importacao::ChecaCadastrosDaImportacao(s, OpcoesDoPedido(req),
                                                       req.import_pedido() && !req.validate_only());
      !st.ok()) {
    return st;
  }
  auto mapa = importacao::MapaDoMapeamento(req.mapping_id());
  if (!mapa.ok()) return mapa.status();
  auto docs = Documentos(s, ctx, req, **mapa);
  if (!docs.ok()) return docs.status();
  // A validation run posts nothing, so the clients that the postings depend on are not required.
  if (!req.validate_only()) {
    if (auto st = importacao::ConfereClientesDosLancamentos(s, caixa, req); !st.ok()) return st;
  }

  // One import at a time per company: two runs would read the same stored
  // imports and the same highest number.
  std::optional<dao::Trava> trava;
  // Stays the caller's context in a validation run, which takes no lock because it writes nothing.
  Context emCurso = ctx;
  if (!req.validate_only()) {
    auto t =
        dao::Trava::Toma(s.PedidoServer->dao(), ctx,
                         absl::StrCat("importacao-pedidos|", models::GetAppContext(ctx).OrgId));
    if (!t.ok()) return t.status();
    // Declared outside the block so that the lock lasts until this function returns, after Executa
    // has read the highest number and written the sales that use it.
    trava.emplace(*std::move(t));
    emCurso = trava->Ctx();
  }
  auto report = Executa(s, caixa, emCurso, *std::move(docs), req);
  if (!report.ok()) return report.status();
  ::pedido::ImportResponse out;
  *out.mutable_report() = *std::move(report);
  return out;
}

// The cash register's functions are copied into each closure, so the caller's object need not
// outlive the call. The service is held weakly, and the table does not keep it alive.
MontaParte ParteDeImportacao(RecebimentoDoCaixa caixa) {
  return [caixa = std::move(caixa)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [servico, caixa](api::MethodTable& table,
                                   const std::string& svc) -> absl::Status {
      return RegistraOperacao<::pedido::ImportRequest, ::pedido::ImportResponse>(
          table, svc + "Import", servico,
          [caixa](Service& s, const Context& ctx, const ::pedido::ImportRequest& r) {
            return ImportaPedidos(s, ctx, r, caixa);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
