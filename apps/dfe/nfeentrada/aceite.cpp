// Acceptance, undo, rejection and deletion of incoming notes. Each holds the
// note's record lock from its read to its last write, so concurrent calls on
// one note take effect once and the others see what the first stored; the
// payables, the stock movements and the note's write go in one transaction
// of the note store (the payables and stock services join it), so a failure
// anywhere leaves none of them.
#include "apps/dfe/nfeentrada/aceite.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/cfop_conversao.h"
#include "apps/dfe/nfe/validation/importacao.h"
#include "apps/dfe/nfeentrada/custos.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "apps/dfe/nfeentrada/naturezas.h"
#include "apps/dfe/nfeentrada/produtos_sincronia.h"
#include "apps/dfe/nfeentrada/vinculos.h"
#include "base/errors.h"
#include "base/log.h"
#include "dao/trava.h"
#include "date/date.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "str/strings.h"
#include "types/timestamp.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;

// ------------------------------------------------------ stock and payables

std::vector<::produto::InputMovimentoEstoque> GeraMovimentacaoEstoque(const Nfe& nota,
                                                                      bool entrada) {
  // The note's type only chooses the texts and the origin label; the direction of the movement
  // comes from the `entrada` argument, so an incoming note can also produce exits when its
  // acceptance is undone.
  const bool deEntrada = nota.tipo() == "nfeentrada";
  std::vector<::produto::InputMovimentoEstoque> out;
  for (const auto& item : nota.produtos()) {
    // An item moves stock only if it is linked to a product, is not flagged to skip the movement
    // and is not one that ItemSemEstoque rules out. The others are passed over without an error,
    // so the result can be shorter than the item list, or empty.
    if (item.produto_id().empty() || item.skip_stock_decrease() || ItemSemEstoque(nota, item))
      continue;
    ::produto::InputMovimentoEstoque m;
    m.set_produtoid(item.produto_id());
    m.set_variation_product_id(item.variation_product_id());
    m.set_tipo(entrada ? "e" : "s");
    // Converts the supplier's unit to the stock unit: 3 boxes with a factor of 12 move 36, and the
    // product is rounded to 3 decimals. A factor of zero or less means no conversion, and the
    // quantity goes out as it is, unrounded.
    m.set_quantidade(item.conversaofator() > 0
                         ? number::RoundFloat(item.quantidade() * item.conversaofator(), 3)
                         : item.quantidade());
    m.set_valorunitario(item.valor_unitario());
    m.set_origem(deEntrada ? "NF de Entrada" : "NF");
    // The movement points back to the item by id, while the number shown as its origin is the key
    // of the note.
    m.set_origemid(item.id());
    m.set_origemnumero(nota.chave());
    m.set_obs(deEntrada ? "Movimentação de estoque da NF-e de entrada"
                        : "Movimentação de estoque da NF-e");
    m.set_pessoaid(nota.pessoa().id());
    m.set_pessoanome(nota.pessoa().nome());
    // The batch message is created only when there is a batch id, since mutable_batch() would
    // otherwise leave an empty batch set on the movement.
    if (!item.batch().id().empty()) {
      m.mutable_batch()->set_id(item.batch().id());
      m.mutable_batch()->set_batch_number(item.batch().batch_number());
    }
    out.push_back(std::move(m));
  }
  return out;
}

// For note 1234 and instalment 001 this gives "COMPRA NF 1234 DUPLICATA 001".
std::string DescricaoDuplicata(const Nfe& nota, const ::nfe::DuplicataModel& d) {
  return absl::StrFormat("COMPRA NF %d DUPLICATA %s", nota.numero(), d.numero());
}

namespace {

// Error for a service that was not configured. Callers check for it only once there is work for
// that service, so a note without instalments or stock items does not need it.
absl::Status SemCliente(std::string_view nome) {
  return absl::FailedPreconditionError(std::string(nome) + " não iniciado neste dispositivo");
}

// Shared by entry and reversal, which differ only in `entrada`. All items go in one request. The
// cases with nothing to move return success before the stock client is checked, and that order
// lets a note of services or expenses through where no stock service is present.
absl::Status Movimenta(const Context& ctx, const ClientesDoAceite& c, const Nfe& nota,
                       bool entrada) {
  if (nota.id().empty() || TodosItensSemEstoque(nota)) return absl::OkStatus();
  ::produto::AddMovimentacaoEstoqueRequest req;
  for (auto& m : GeraMovimentacaoEstoque(nota, entrada)) *req.add_inputmovimento() = std::move(m);
  if (req.inputmovimento_size() == 0) return absl::OkStatus();
  if (!c.movimentaEstoque) return SemCliente("serviço de estoque");
  return c.movimentaEstoque(ctx, req);
}

}  // namespace

// Creates one payable for each instalment and writes its id into the note in memory only; the
// caller must store the note afterwards in the same transaction. If the second of three fails, the
// first id stays in `nota`, so the object must be discarded along with the rolled back
// transaction.
absl::Status EntradaCadastraContasPagar(const Context& ctx, const ClientesDoAceite& c, Nfe& nota) {
  for (auto& d : *nota.mutable_duplicatas()) {
    if (!c.criaContaPagar) return SemCliente("serviço de contas a pagar");
    ContaPagar conta;
    conta.pessoaId = nota.pessoa().id();
    conta.pessoaNome = nota.pessoa().nome();
    conta.descricao = DescricaoDuplicata(nota, d);
    conta.valor = d.valor();
    conta.vencimento = d.vencimento();
    auto id = c.criaContaPagar(ctx, conta);
    if (!id.ok()) return id.status();
    // This id is the only link from the instalment to its payable; EntradaExcluiContasPagar finds
    // what to delete by it.
    d.set_contapagarid(*id);
  }
  return absl::OkStatus();
}

// Reverse of EntradaCadastraContasPagar. Each id is cleared once its payable is gone, so storing
// the note leaves no reference to a deleted record, and a second call finds nothing to do.
absl::Status EntradaExcluiContasPagar(const Context& ctx, const ClientesDoAceite& c, Nfe& nota) {
  for (auto& d : *nota.mutable_duplicatas()) {
    if (d.contapagarid().empty()) continue;
    if (!c.excluiContaPagar) return SemCliente("serviço de contas a pagar");
    auto st = c.excluiContaPagar(ctx, d.contapagarid());
    // A payable that no longer exists counts as deleted, whether the absence comes as a NotFound
    // status or as the store's own error. Without this, a payable removed by hand would block the
    // undo for good.
    if (!st.ok() && !absl::IsNotFound(st) && !Is(st, dao::ErrRecordNotFound)) return st;
    d.clear_contapagarid();
  }
  return absl::OkStatus();
}

absl::Status OnNfeEntradaAceita(const Context& ctx, const ClientesDoAceite& c, const Nfe& nota) {
  return Movimenta(ctx, c, nota, true);
}

// Reverses the stock with movements in the opposite direction. It looks at the situation still
// held in `nota`, so it must be called before the note is set back to pending; afterwards it would
// return success without moving anything.
absl::Status OnNfeEntradaExcluida(const Context& ctx, const ClientesDoAceite& c, const Nfe& nota) {
  if (nota.situacao() != kAceita) return absl::OkStatus();
  return Movimenta(ctx, c, nota, false);
}

// Takes off the code that was added to some item names for registration. The map goes from item
// position to code: with code "123", "PARAFUSO 123" becomes "PARAFUSO". A name that no longer ends
// in a space and that code is left alone, as is a position outside the item list.
void RestauraNomeOriginalProduto(Nfe& nota, const std::map<int, std::string>& codigos) {
  for (const auto& [posicao, codigo] : codigos) {
    if (posicao < 0 || posicao >= nota.produtos_size()) continue;
    auto& item = *nota.mutable_produtos(posicao);
    const std::string fim = " " + codigo;
    const std::string& nome = item.produto_nome_nfe();
    if (absl::EndsWith(nome, fim))
      item.set_produto_nome_nfe(nome.substr(0, nome.size() - fim.size()));
  }
}

// Last check before the note may be stored as accepted: each item that ItensParaCadastroProduto
// selects must have a product. It gathers a line for each one that does not, so the user sees them
// all at once, followed by one line on how to link them.
absl::Status ItensSemCadastroNoAceite(const Nfe& nota) {
  std::vector<std::string> linhas;
  for (int i : ItensParaCadastroProduto(nota)) {
    const auto& item = nota.produtos(i);
    if (!item.produto_id().empty()) continue;
    const std::string descricao =
        item.codigo().empty()
            ? item.produto_nome_nfe()
            : absl::StrFormat("%s (código %s)", item.produto_nome_nfe(), item.codigo());
    linhas.push_back(descricao + " ficou sem produto do estoque vinculado.");
  }
  if (linhas.empty()) return absl::OkStatus();
  linhas.push_back(
      "Vincule cada item a um produto do estoque, pela busca do item ou pelo Vincular com IA, e "
      "confirme o aceite de novo.");
  return grpcutil::ErrorInvalidArgument("", linhas);
}

// ------------------------------------------------------ background tasks

// The product-code completions started by acceptances: each on a context of
// its own, all joined when the service stops.
ServicoEntrada::~ServicoEntrada() { fundo_->Espera(); }

// Blocks on the same wait as the destructor, for a caller that needs the background completions
// finished while the service goes on.
void ServicoEntrada::AguardaTarefas() const { fundo_->Espera(); }

// ------------------------------------------------------ the note under its lock

namespace {

// An incoming note read under its record lock; none when the store has no
// incoming note of that id.
struct NotaTravada {
  // Holds both the record and its lock, so the lock lasts as long as this object. The pointer
  // below refers into this record and must not be used after it.
  dao::RegistroTravado lida;
  Nfe* nota = nullptr;
};

// Separates two outcomes: a store failure comes back as an error, while a missing record or a note
// of another type comes back as a null `nota`. Callers turn the null into the same "not found"
// answer, so the id of an issued note cannot be accepted or rejected here.
absl::StatusOr<NotaTravada> LeTravada(dao::Crud& store, const Context& ctx, std::string_view id) {
  auto lida = dao::RegistroTravado::Le(store, ctx, id);
  if (!lida.ok()) return lida.status();
  Nfe* nota = lida->Como<Nfe>();
  if (nota != nullptr && (nota->id().empty() || nota->tipo() != "nfeentrada")) nota = nullptr;
  return NotaTravada{*std::move(lida), nota};
}

absl::Status NaoEncontrada() { return absl::NotFoundError(std::string(kNotaNaoEncontrada)); }

constexpr std::string_view kIdNaoPassado = "id nao passado por parametro";

}  // namespace

// Does nothing when no publisher is configured. Acceptance and undo call it after their
// transaction has succeeded, under the same event name, and `acao` tells them apart.
void ServicoEntrada::Publica(const Context& ctx, const Nfe& nota, std::string_view acao) const {
  if (d_.publica) d_.publica(ctx, "EVENT_NFE_UPDATE", nota, acao);
}

// ------------------------------------------------------ acceptance

PassosDoAceite ServicoEntrada::Passos() const {
  // Starts from the configured steps and fills in only those left empty, so a configured step
  // takes the place of the default. sincronizaDestinatario gets no default and stays empty unless
  // configured, which is why the acceptance tests for it before calling.
  PassosDoAceite p = d_.aceite;
  const nfe::ClientesDeCadastro& cat = Cadastros();
  if (!p.validaNota) {
    p.validaNota = [](const cfopentrada::Tabela& tabela, validation::Validation& v,
                      const Nfe& nota) {
      // The validator expects a callback that takes only the validation and the note, so the
      // conversion table is bound here. It is held by reference, which is enough because the
      // callback is used during this call.
      return nfe::ValidateNfeEntradaAceitaNota(v, nota,
                                               [&tabela](validation::Validation& vv, const Nfe& n) {
                                                 ValidateNaturezaItemCfop(tabela, vv, n);
                                               });
    };
  }
  if (!p.forcaCadastroProduto) {
    p.forcaCadastroProduto = [](Nfe& nota) {
      return NfeEntradaForcaCadastroProduto(nota, ChaveCadastroItem);
    };
  }
  if (!p.precosVendaAtuais) {
    // The function behind this step returns nothing, so the default reports success; only a
    // configured replacement can stop the acceptance at this point.
    p.precosVendaAtuais = [&cat](const Context& ctx, Nfe& nota) {
      SetPrecosVendaAtuais(ctx, cat, nota);
      return absl::OkStatus();
    };
  }
  if (!p.calculaPrecos) {
    p.calculaPrecos = [fontes = FontesDoCusto()](const Context& ctx, const ::config::Config& cfg,
                                                 ::nfe::ItemModel& item) {
      NfeEntradaProdutoSetMargensCalculaPrecos(ctx, fontes, &cfg, item, nullptr, nullptr);
    };
  }
  if (!p.vinculaProdutos) {
    p.vinculaProdutos = [this, &cat](const Context& ctx, Nfe& nota) {
      ListaAceitasDoFornecedor aceitas = [this](const Context& c, std::string_view doc) {
        return AceitasDoFornecedor(c, doc);
      };
      NfeEntradaVinculaProdutos(ctx, cat, aceitas, nota);
      return absl::OkStatus();
    };
  }
  if (!p.vinculaProdutosInativos) {
    p.vinculaProdutosInativos = [&cat](const Context& ctx, Nfe& nota, bool reativa) {
      return NfeEntradaVinculaProdutosInativos(ctx, cat, nota, reativa);
    };
  }
  if (!p.validaQuantidadeFracionavel) {
    p.validaQuantidadeFracionavel =
        [&consultas = svc_->consultas()](
            const Context& ctx, validation::Validation& v,
            const Nfe& nota) -> absl::StatusOr<std::vector<std::string>> {
      // Two kinds of failure are kept apart: a product lookup that fails returns its status, while
      // broken quantity rules return messages, which PreparaProdutos turns into an invalid
      // argument for the user.
      const nfe::BuscaProdutosPorIds busca = [&consultas](const Context& c,
                                                          const std::vector<std::string>& ids) {
        return consultas.ListProdutoByIds(c, ids);
      };
      auto [mensagens, st] = nfe::ValidateNfeEntradaQuantidadeFracionavel(ctx, v, busca, nota);
      if (!st.ok()) return st;
      return mensagens;
    };
  }
  return p;
}

namespace {

// An item without GTIN was registered under its supplier's code: it takes
// the product made for that code, before the links by name could give two
// codes of one description a single product.
void VinculaPeloCodigoDoFornecedor(::nfe::ItemModel& item,
                                   const std::map<std::string, ::produto::Produto>& registrados) {
  // Leaves alone an item that already has a product, one with a valid GTIN and one without a
  // usable supplier code.
  if (!item.produto_id().empty() || GtinValido(item.codigo_ean()) ||
      CodigoItemFornecedor(item.codigo()).empty())
    return;
  // Looks up under the key built from the item as it is now, so the item's codes must already be
  // the normalised ones; PreparaProdutos copies them back just before calling.
  auto it = registrados.find(ChaveCadastroItem(item));
  if (it == registrados.end()) return;
  VinculaEntradaItemAoProduto(item, it->second,
                              absl::StrFormat("%s '%s'", kVinculadoPeloCodigo, item.codigo()));
  SetItemPrecosAnterioresGrpc(item, &it->second);
}

}  // namespace

// Brings each stock item of the note to a linked product. The order matters: names are made
// distinct, items are chosen and sent to the catalogue, normalised data comes back, links are
// made, inactive products are handled, quantities are checked, and only then are the names
// restored. An early error leaves `nota` half changed, which is harmless only because the caller
// works on a copy and does not store it.
absl::Status ServicoEntrada::PreparaProdutos(const Context& ctx, const ::config::Config& cfg,
                                             const PassosDoAceite& p,
                                             const ::nfe::NfeEntradaAceitarRequest& req,
                                             validation::Validation& v, Nfe& nota) const {
  // Positions and codes of the items whose names were extended; kept until
  // RestauraNomeOriginalProduto takes the codes off again.
  std::map<int, std::string> forcados;
  if (p.forcaCadastroProduto) forcados = p.forcaCadastroProduto(nota);
  const std::vector<int> estoque = ItensParaCadastroProduto(nota);
  // Only this note's kind, number and supplier and the chosen items go to
  // the catalogue; they are the note's own items, normalised there.
  Nfe envio;
  envio.set_tipo(nota.tipo());
  envio.set_numero(nota.numero());
  *envio.mutable_pessoa() = nota.pessoa();
  // Positions in `nota` of the items sent. Entry k here matches product k of `envio`, and this
  // pairing is what allows the normalised data to be copied back to the right item.
  std::vector<int> enviados;
  if (nota.entrada_aplica_calculo_venda_custo()) {
    // Comes before the loop below because that loop calculates a price only when vendaprecoavista
    // is still zero or less: an item left at 10 keeps it, an item at 0 is calculated.
    if (p.precosVendaAtuais) {
      if (auto st = p.precosVendaAtuais(ctx, nota); !st.ok()) return st;
    }
    for (int i : estoque) {
      auto& item = *nota.mutable_produtos(i);
      if (item.vendaprecoavista() <= 0 && p.calculaPrecos) p.calculaPrecos(ctx, cfg, item);
      enviados.push_back(i);
    }
  } else {
    // Without the price calculation the cost and sale price fields are zeroed on all items, not
    // only on stock items, so figures left from an earlier calculation are neither stored with the
    // note nor sent to the catalogue.
    for (auto& item : *nota.mutable_produtos()) {
      item.set_custo(0);
      item.set_custoipi(0);
      item.set_custofrete(0);
      item.set_custooutrasdespesas(0);
      item.set_diferencaaliquotavalor(0);
      item.set_vendaprecoavista(0);
      item.set_vendaprecoaprazo(0);
      item.set_vendaprecoatacado(0);
      item.set_vendaprecoavistaanterior(0);
      item.set_vendaprecoaprazoanterior(0);
      item.set_vendaprecoatacadoanterior(0);
    }
    // In this mode only items still without a product are sent. With the calculation on, linked
    // items go too, as their new prices have to reach the catalogue.
    for (int i : estoque)
      if (nota.produtos(i).produto_id().empty()) enviados.push_back(i);
  }
  // Recorded before anything is registered or linked; it is compared with the links further down
  // to find the items that got a product during this acceptance.
  std::vector<std::string> semProduto;
  for (const auto& item : nota.produtos())
    if (item.produto_id().empty()) semProduto.push_back(item.id());
  if (!enviados.empty()) {
    for (int i : enviados) *envio.add_produtos() = nota.produtos(i);
    std::map<std::string, ::produto::Produto> registrados;
    // `envio` is changed in place and `registrados` receives the resulting products by
    // registration key. A failure here ends the acceptance before any payable or stock movement
    // exists.
    auto sincronia = SincronizaProdutos(ctx, d_.importaProdutos, {&envio}, &registrados);
    if (!sincronia.ok()) return sincronia.status();
    for (size_t k = 0; k < enviados.size(); ++k) {
      auto& item = *nota.mutable_produtos(enviados[k]);
      const auto& normalizado = envio.produtos(static_cast<int>(k));
      // Only the codes and names come back. Copying the whole item would also bring over whatever
      // else was changed in the copy that was sent.
      item.set_codigo_ean(normalizado.codigo_ean());
      item.set_codigo(normalizado.codigo());
      item.set_produto_nome(normalizado.produto_nome());
      item.set_produto_nome_nfe(normalizado.produto_nome_nfe());
      VinculaPeloCodigoDoFornecedor(item, registrados);
    }
  }
  // Runs after the registration so that it can find the products just created, and after the links
  // by supplier code, which it finds already in place.
  if (p.vinculaProdutos) {
    if (auto st = p.vinculaProdutos(ctx, nota); !st.ok()) return st;
  }
  // An item that began without a product and now has one gets the text for registration by this
  // note in front of how it was linked, joined by a middle dot. An item that first gets its
  // product in the inactive-product step below is not marked, because that step comes later.
  for (auto& item : *nota.mutable_produtos()) {
    if (item.produto_id().empty() ||
        std::find(semProduto.begin(), semProduto.end(), item.id()) == semProduto.end())
      continue;
    item.set_entrada_vinculado_por(
        absl::StrFormat("%s · %s", kCadastradoPorEstaNota, item.entrada_vinculado_por()));
  }
  if (p.vinculaProdutosInativos) {
    // Whether inactive products may be reactivated is the user's choice, taken from the request.
    if (auto st = p.vinculaProdutosInativos(ctx, nota, req.reativa_produtos_inativos()); !st.ok())
      return st;
  }
  // Needs the links settled, since the default looks the products up by their ids.
  if (p.validaQuantidadeFracionavel) {
    auto mensagens = p.validaQuantidadeFracionavel(ctx, v, nota);
    if (!mensagens.ok()) return mensagens.status();
    if (!mensagens->empty())
      return grpcutil::ErrorInvalidArgument("Erro ao validar nota de entrada", *mensagens);
  }
  // Only now, when registration and linking no longer need the distinct names, do the items return
  // to the name printed on the note.
  RestauraNomeOriginalProduto(nota, forcados);
  return ItensSemCadastroNoAceite(nota);
}

absl::StatusOr<::nfe::NfeEntradaAceitarResponse> ServicoEntrada::NfeEntradaAceitar(
    const Context& ctx, const ::nfe::NfeEntradaAceitarRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError(std::string(kIdNaoPassado));
  auto v = validation::Validation::NewWithContext(ctx);
  // `travada` lives until the function returns, so the lock also covers the product preparation
  // and the transaction.
  auto travada = LeTravada(*svc_->dao().crud, ctx, req.id());
  if (!travada.ok()) return travada.status();
  if (travada->nota == nullptr) return NaoEncontrada();
  // Store calls made while the lock is held use this context, which belongs to the locked read,
  // and not the caller's `ctx`.
  const Context& tc = travada->lida.Ctx();
  // All changes go to a copy, so any return before the transaction leaves the stored note as it
  // was.
  Nfe nota = *travada->nota;
  // Tested under the lock: the second of two simultaneous acceptances reads the note already
  // accepted and stops here, before creating payables twice.
  if (nota.situacao() == kAceita) return absl::InvalidArgumentError("Essa nota já está aceita");
  if (nota.situacao() == kCancelada)
    return absl::FailedPreconditionError(
        "Essa nota foi cancelada ou denegada e não pode ser aceita");
  // Only switches the option on. A request without it keeps whatever the note already had.
  if (req.cadastra_nao_vinculados()) nota.set_entrada_cadastra_produto_nao_vinculado("sim");
  nota.set_entrada_aplica_calculo_venda_custo(req.entrada_aplica_calculo_venda_custo());
  // Brought to capitals without spaces around or accents, as is done for the items below, before
  // the CFOP adjustment and the validation use it with the conversion table.
  nota.set_natureza_operacao(str::UpperNoSpaceNoAccent(req.natureza_operacao()));
  auto tabela = nfe::ConversoesCfop(tc, d_.cfops);
  if (!tabela.ok()) return tabela.status();
  for (auto& item : *nota.mutable_produtos()) {
    if (!item.natureza_operacao().empty())
      item.set_natureza_operacao(str::UpperNoSpaceNoAccent(item.natureza_operacao()));
  }
  // Must precede the validation, which by default checks each item's operation and CFOP against
  // this same table.
  AjustaCfopItensNaturezaCorpo(*tabela, nota);
  nota.set_situacao(std::string(kAceita));
  // A valid date in the request wins, which allows an acceptance to be dated other than now;
  // otherwise the current time is used.
  if (date::IsValidTimestamp(&req.entrada_data_hora_aceite())) {
    *nota.mutable_entrada_data_hora_aceite_rejeicao() = req.entrada_data_hora_aceite();
  } else {
    *nota.mutable_entrada_data_hora_aceite_rejeicao() = types::ToTimestamp(Agora());
  }
  const PassosDoAceite passos = Passos();
  if (passos.validaNota) {
    // Comes before anything that reaches outside the note, so a note refused here has sent no
    // event and registered no product.
    if (auto mensagens = passos.validaNota(*tabela, v, nota); !mensagens.empty())
      return grpcutil::ErrorInvalidArgument("Erro ao validar nota de entrada", mensagens);
  }
  auto cfg = Config(tc);
  if (!cfg.ok()) return cfg.status();
  // The event is sent outside the transaction, so a later failure does not take it back. If
  // sending fails, the acceptance stops with nothing stored.
  if (req.emitir_evento_confirmacao()) {
    if (auto st = ProcessaEventoAceite(tc, *cfg, nota); !st.ok()) return st;
  }
  // Products registered or reactivated here stay, whatever comes next.
  if (!TodosItensSemEstoque(nota)) {
    if (auto st = PreparaProdutos(tc, *cfg, passos, req, v, nota); !st.ok()) return st;
  }
  if (passos.sincronizaDestinatario) {
    if (auto st = passos.sincronizaDestinatario(tc, nota); !st.ok()) return st;
  }
  // The order inside counts: payables first, so their ids are in the note when it is written; then
  // the stock movements, while the items still have their links; then the unlinking of items
  // without stock; and last the write of the final note.
  auto st = svc_->dao().crud->RunInTransaction(tc, [&](const Context& tx) -> absl::Status {
    if (auto e = EntradaCadastraContasPagar(tx, d_.clientes, nota); !e.ok()) return e;
    if (auto e = OnNfeEntradaAceita(tx, d_.clientes, nota); !e.ok()) return e;
    DesvinculaItensSemEstoque(nota);
    return svc_->dao().crud->Update(tx, nota, {});
  });
  if (!st.ok()) {
    // A broken business rule is an ordinary answer to the user and is logged as a warning;
    // anything else is logged as an error. The caller receives the same status in both cases.
    auto* nivel = grpcutil::ErrorIsBusinessRule(st) ? &log::Warn : &log::Error;
    nivel("[NfeEntradaAceitar] - erro ao aceitar a nota",
          {log::Err(st), log::Field("chave", nota.chave())});
    return st;
  }
  Publica(ctx, nota, "aceite_entrada");
  // The catalogue's codes follow on a context of their own: the answer does
  // not wait, and the request's end does not stop them.
  fundo_->Inicia([svc = svc_, c = dao::WithoutTransaction(ctx).WithoutCancel(), nota] {
    // The acceptance is already stored, so a failure here is only logged. The task has its own
    // copy of the note, as the original is moved into the answer right below.
    if (auto e = svc->SincronizaProdutosCodigos(c, nota); !e.ok())
      log::Warn("[NfeEntradaAceitar] - erro ao completar os códigos dos produtos",
                {log::Err(e), log::Field("chave", nota.chave())});
  });
  ::nfe::NfeEntradaAceitarResponse out;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// ------------------------------------------------------ undo

absl::StatusOr<::nfe::NfeEntradaDesfazAceiteResponse> ServicoEntrada::NfeEntradaDesfazAceite(
    const Context& ctx, const ::nfe::NfeEntradaDesfazAceiteRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError(std::string(kIdNaoPassado));
  // Without a configured permission check the undo is refused, not allowed. The test comes before
  // the read, so a caller without permission learns nothing about the note.
  if (!d_.permissao || !d_.permissao(ctx, kPermissaoDesfazAceite).ok()) {
    return absl::PermissionDeniedError(
        "Você não tem permissão para desfazer o aceite de notas de entrada");
  }
  auto travada = LeTravada(*svc_->dao().crud, ctx, req.id());
  if (!travada.ok()) return travada.status();
  if (travada->nota == nullptr) return NaoEncontrada();
  Nfe nota = *travada->nota;
  if (nota.situacao() != kAceita) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Só é possível desfazer o aceite de nota ACEITA. A situação atual dessa nota é %s",
        nota.situacao()));
  }
  // `nota` still says accepted when the stock is reversed, as OnNfeEntradaExcluida requires; only
  // afterwards does it go back to pending and lose its acceptance date. The final write also
  // stores the cleared payable ids, so the note can be accepted again from a clean state.
  auto st = svc_->dao().crud->RunInTransaction(
      travada->lida.Ctx(), [&](const Context& tx) -> absl::Status {
        if (auto e = EntradaExcluiContasPagar(tx, d_.clientes, nota); !e.ok()) return e;
        if (auto e = OnNfeEntradaExcluida(tx, d_.clientes, nota); !e.ok()) return e;
        nota.set_situacao(std::string(kPendente));
        nota.clear_entrada_data_hora_aceite_rejeicao();
        return svc_->dao().crud->Update(tx, nota, {});
      });
  if (!st.ok()) return st;
  Publica(ctx, nota, "desfaz_aceite_entrada");
  ::nfe::NfeEntradaDesfazAceiteResponse out;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// ------------------------------------------------------ rejection

absl::StatusOr<::nfe::NfeEntradaRejeitarResponse> ServicoEntrada::NfeEntradaRejeitar(
    const Context& ctx, const ::nfe::NfeEntradaRejeitarRequest& req) const {
  if (req.id().empty()) return absl::InvalidArgumentError(std::string(kIdNaoPassado));
  auto v = validation::Validation::NewWithContext(ctx);
  // The reason must have from 2 to 60 characters. It is checked before the lock is taken, so a bad
  // request does not hold the note.
  v.IsFilled("Motivo da Rejeição", req.motivo(), 2, 60);
  if (!v.Validated()) return grpcutil::ErrorInvalidArgument("", v.GetErrors());
  auto travada = LeTravada(*svc_->dao().crud, ctx, req.id());
  if (!travada.ok()) return travada.status();
  if (travada->nota == nullptr) return NaoEncontrada();
  const Context& tc = travada->lida.Ctx();
  Nfe nota = *travada->nota;
  if (nota.situacao() == kRejeitada)
    return absl::InvalidArgumentError("Essa nota já está rejeitada");
  // An accepted note has payables and stock of its own: they go first.
  if (nota.situacao() == kAceita)
    return absl::FailedPreconditionError("Desfaça o aceite antes de rejeitar a nota");
  nota.set_situacao(std::string(kRejeitada));
  nota.set_entrada_motivo_rejeicao(req.motivo());
  *nota.mutable_entrada_data_hora_aceite_rejeicao() = types::ToTimestamp(Agora());
  auto cfg = Config(tc);
  if (!cfg.ok()) return cfg.status();
  // The events go out before the write: if they fail, the stored note keeps its old situation and
  // the rejection can be tried again.
  if (auto st = ProcessaEventosRecusa(tc, *cfg, req, nota); !st.ok()) return st;
  // One write and no payables or stock, so no transaction is opened. A store error is passed on as
  // internal, keeping only its message.
  if (auto st = svc_->dao().crud->Update(tc, nota, {}); !st.ok())
    return absl::InternalError(std::string(st.message()));
  ::nfe::NfeEntradaRejeitarResponse out;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

// ------------------------------------------------------ deletion

absl::StatusOr<::nfe::DeleteNfeResponse> ServicoEntrada::Exclui(
    const Context& ctx, const ::nfe::DeleteNfeRequest& req) const {
  // The reversal is not left half done by a caller that goes away.
  const Context sem = ctx.WithoutCancel();
  // Without an id there is no record to lock, so the request goes straight to the server, which
  // gives its own answer.
  if (req.id().empty()) return svc_->server().Delete(sem, req);
  // Taken before the deletion, so an acceptance in progress on the same note ends first and the
  // deletion then sees the payables and stock it created.
  auto trava = dao::Trava::Toma(*svc_->dao().crud, sem, req.id());
  if (!trava.ok()) return trava.status();
  absl::StatusOr<::nfe::DeleteNfeResponse> out;
  auto st =
      svc_->dao().crud->RunInTransaction(trava->Ctx(), [&](const Context& tx) -> absl::Status {
        // Returning the status of the deletion is what makes the transaction roll back when the
        // deletion or its hook fails.
        out = svc_->server().Delete(tx, req);
        return out.status();
      });
  // Tested before `out`, because the deletion may have succeeded while the transaction itself
  // failed; `out` would then hold a success that was never stored.
  if (!st.ok()) return st;
  return out;
}

void ServicoEntrada::InstalaGanchosDoAceite() {
  // A stored note's own fields change through the CRUD update (under the
  // record lock the server takes).
  svc_->server().SetOnBeforeUpdate(
      [svc = svc_.get()](
          const Context& ctx, Nfe& gravada,
          ::nfe::UpdateNfeRequest& r) -> absl::StatusOr<std::unique_ptr<::nfe::UpdateNfeResponse>> {
        // An error stops the update. On success the hook hands back an empty pointer, meaning it
        // has no response of its own to give.
        if (auto st = svc->OnBeforeUpdate(ctx, gravada, r); !st.ok()) return st;
        return std::unique_ptr<::nfe::UpdateNfeResponse>();
      });
  // The deletion of an accepted note takes its payables and stock back in
  // the deletion's transaction (see Exclui): a failure keeps the note.
  svc_->server().SetOnAfterDelete([clientes = d_.clientes](const Context& ctx,
                                                           ::nfe::DeleteNfeRequest&,
                                                           const ::nfe::DeleteNfeResponse&,
                                                           const Nfe& excluida) -> absl::Status {
    // The hook is called for deletions of other notes as well, so it filters: only an accepted
    // incoming note has payables and stock to take back.
    if (excluida.tipo() != "nfeentrada" || excluida.situacao() != kAceita || excluida.id().empty())
      return absl::OkStatus();
    // A copy is needed because the deleted note is const and EntradaExcluiContasPagar clears the
    // ids as it goes. Its situation is still accepted, so the stock reversal below takes effect.
    Nfe nota = excluida;
    if (auto st = EntradaExcluiContasPagar(ctx, clientes, nota); !st.ok()) return st;
    return OnNfeEntradaExcluida(ctx, clientes, nota);
  });
}

}  // namespace dv::nfeentrada
