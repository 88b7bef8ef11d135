/*
 * Turns a request holding an image, a sheet or plain text into an unsaved order.
 * MensagemDocumentoIa builds the question, the `ia` callback hands the JSON answer to
 * DecodificaDocumento, and the decoded DocumentoIa then passes through the customer step and the
 * item step, which fill the same Pedido and append to one shared list of warnings. Doubtful
 * readings become warnings and the reading goes on; a failed lookup, or a document without one
 * usable item, ends it with an error. ParteDeLeituraIa exposes all this as a service operation.
 */
#include "apps/vendas/pedido/importacao/nuvem/leitura_ia.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/estoque/produto/identifica.h"
#include "apps/vendas/pedido/entrada.h"
#include "apps/vendas/pedido/operacoes_extras.h"
#include "file/planilha.h"
#include "grpc/status_errors.h"
#include "integrations/ai/llm.h"
#include "nlohmann/json.hpp"
#include "number/number.h"
#include "str/strings.h"
#include "validation/checks.h"

namespace dv::pedido {

using nlohmann::json;

namespace {

constexpr size_t kMaxTexto = 30000;
// A hard cut in LeDocumentoIa, looser than the 500 characters the instruction asks for, so an
// answer that overshoots a little keeps its whole text.
constexpr size_t kMaxObs = 3000;
constexpr size_t kMaxNomeCliente = 80;
constexpr size_t kMaxNomeLinha = 120;
constexpr int kBuscasDeServicoSemelhante = 30;

// What the AI read, every number lenient (unreadable is 0).
struct ItemDocumentoIa {
  std::string tipo, codigo, gtin, descricao, unidade;
  // Zero means not read, and later steps rely on it: a quantity of 0 becomes 1, and a service
  // price of 0 gives way to the catalogue price.
  double quantidade = 0, valorUnitario = 0, desconto = 0;
};
// Holds the answer as it came: trimming, number checks and length cuts belong to the steps that
// copy it into the order. The eq fields reach the order only when its type is "os".
struct DocumentoIa {
  std::string clienteNome, clienteCpfCnpj, clienteTelefone, clienteEmail;
  std::vector<ItemDocumentoIa> itens;
  std::string observacoes;
  double total = 0;
  std::string eqTipo, eqMarca, eqModelo, eqNumeroSerie, eqDefeito, eqAcessorios;
};

// An absent key and a value of another JSON type, null included, both give "". The type test must
// come before get, which throws on a mismatch.
std::string Texto(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

double Numero(const json& o, const char* k) {
  auto it = o.find(k);
  return it == o.end() ? 0 : llm::NumeroDoValor(*it);
}

// Returns a reference in every case, so a missing section reads as an empty object and its fields
// come out empty. The fallback is static because the reference outlives this call; otherwise it
// points into `o`, which the caller must keep alive.
const json& Objeto(const json& o, const char* k) {
  static const json kVazio = json::object();
  auto it = o.find(k);
  return it != o.end() && it->is_object() ? *it : kVazio;
}

// Passed to `ia` as the reader of its answer, so a non-OK status tells it that the text was
// unusable. Only a top level that is not an object is refused; missing or mistyped parts just stay
// empty.
absl::Status DecodificaDocumento(const std::string& texto, DocumentoIa& d) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the next test along with valid arrays and scalars.
  const json j = json::parse(texto, nullptr, false);
  if (!j.is_object()) return absl::InvalidArgumentError("o JSON da resposta não é um objeto");
  // Clears what an earlier call may have left, since the items below are appended. Text refused
  // above leaves `d` untouched.
  d = DocumentoIa{};
  const json& c = Objeto(j, "cliente");
  d.clienteNome = Texto(c, "nome");
  d.clienteCpfCnpj = Texto(c, "cpf_cnpj");
  d.clienteTelefone = Texto(c, "telefone");
  d.clienteEmail = Texto(c, "email");
  if (auto it = j.find("itens"); it != j.end() && it->is_array()) {
    for (const json& i : *it) {
      // One malformed entry is skipped without losing the rest of the list.
      if (!i.is_object()) continue;
      d.itens.push_back({Texto(i, "tipo"), Texto(i, "codigo"), Texto(i, "gtin"),
                         Texto(i, "descricao"), Texto(i, "unidade"), Numero(i, "quantidade"),
                         Numero(i, "valor_unitario"), Numero(i, "desconto")});
    }
  }
  d.observacoes = Texto(j, "observacoes");
  d.total = Numero(j, "total");
  const json& e = Objeto(j, "equipamento");
  d.eqTipo = Texto(e, "tipo");
  d.eqMarca = Texto(e, "marca");
  d.eqModelo = Texto(e, "modelo");
  d.eqNumeroSerie = Texto(e, "numero_serie");
  d.eqDefeito = Texto(e, "defeito");
  d.eqAcessorios = Texto(e, "acessorios");
  return absl::OkStatus();
}

// " kg " becomes "KG" and a blank becomes "UN". The upper-casing is ASCII only, so accented
// letters keep their case.
std::string Unidade(std::string_view lida) {
  std::string un = absl::AsciiStrToUpper(str::TrimSpace(lida));
  return un.empty() ? "UN" : un;
}

std::string SoDigitos(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string AvisoSemelhantes(const std::vector<std::string>& notas) {
  return absl::StrCat("Itens ligados pelo nome parecido, confira: ", absl::StrJoin(notas, "; "),
                      ".");
}

// The customer: linked when the registry holds exactly one match, else the
// read data with a warning.
absl::Status ClienteDoDocumentoIa(Service& s, const Context& ctx, const DocumentoIa& d,
                                  ::pedido::Pedido& doc, std::vector<std::string>& avisos) {
  const std::string nome = str::TrimSpace(d.clienteNome);
  std::string cpfCnpj = str::OnlyCpfCnpj(d.clienteCpfCnpj);
  // An invalid number is dropped here, before the search key is chosen, so the customer can still
  // be looked up by name.
  if (!cpfCnpj.empty() && !validation::IsCpfCnpjValid(cpfCnpj)) {
    avisos.push_back(
        absl::StrFormat("O CPF/CNPJ do cliente lido (%s) não confere e ficou de fora.", cpfCnpj));
    cpfCnpj.clear();
  }
  // Leaves the order without a person, so a phone or e-mail read on its own is not kept.
  if (nome.empty() && cpfCnpj.empty()) {
    avisos.push_back("O cliente não foi lido. Escolha o cliente antes de importar.");
    return absl::OkStatus();
  }
  ::person::ListRequest req;
  // The number takes precedence and the name is then not sent: a valid number with no match does
  // not fall back to a search by name.
  if (!cpfCnpj.empty()) {
    req.add_cpf_cnpjs(cpfCnpj);
  } else {
    req.add_names(nome);
  }
  // Two rows are enough to tell a single match from several; a limit of 1 would make every
  // ambiguous name look unique.
  req.mutable_filter()->set_limit(2);
  auto r = s.personClient->List(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar o cliente do documento: ", r.status().message()));
  }
  auto* p = doc.mutable_pessoa();
  // A linked customer takes name and number from the registry, and the phone and e-mail read are
  // left out. Zero matches and two matches both go on to the read data below.
  if (r->person_list_size() == 1) {
    const auto& achada = r->person_list(0);
    p->set_id(achada.id());
    p->set_nome(achada.name());
    p->set_cpfcnpj(achada.cpf_cnpj());
    return absl::OkStatus();
  }
  p->set_nome(str::FirstChars(nome, kMaxNomeCliente));
  p->set_cpfcnpj(cpfCnpj);
  p->set_telefone(SoDigitos(d.clienteTelefone));
  p->set_email(str::TrimSpace(d.clienteEmail));
  std::string aviso = absl::StrFormat(
      "Cliente %s não está cadastrado: o documento fica com o nome lido. Escolha o cliente se ele "
      "tiver cadastro.",
      nome);
  if (!cpfCnpj.empty()) absl::StrAppend(&aviso, " (", str::FormatCpfCnpj(cpfCnpj), ")");
  avisos.push_back(str::TrimSpace(aviso));
  return absl::OkStatus();
}

// Adds one line per item, matched or not, in the order given. Lines start with the values read,
// and a match then replaces name, code and unit with the registry's, while quantity, price and
// discount stay as read.
absl::Status ProdutosDoDocumentoIa(Service& s, const Context& ctx,
                                   const std::vector<ItemDocumentoIa>& itens, ::pedido::Pedido& doc,
                                   std::vector<std::string>& avisos) {
  if (itens.empty()) return absl::OkStatus();
  std::vector<produto::ItemLido> lidos;
  lidos.reserve(itens.size());
  for (const auto& i : itens) lidos.push_back({i.codigo, i.gtin, i.descricao});
  const produto::ListaDeProdutos lista =
      [pc = s.productClient](const Context& c, const ::produto::ListProdutoRequest& req) {
        return pc->List(c, req);
      };
  auto achados = produto::IdentificaItens(ctx, lista, lidos, true);
  if (!achados.ok()) return achados.status();
  ::config::Config cfg;
  // The configuration only picks the wording of the warning about unmatched products, yet a
  // failure to read it ends the reading. Without a reader, an empty Config is used.
  if (s.configuracao) {
    auto lida = s.configuracao(ctx);
    if (!lida.ok()) return lida.status();
    cfg = *std::move(lida);
  }
  std::vector<std::string> semelhantes, semCadastro;
  for (size_t k = 0; k < itens.size(); ++k) {
    const auto& i = itens[k];
    auto* l = doc.add_produtos();
    l->set_nome(str::FirstChars(str::UpperNoSpaceNoAccent(i.descricao), kMaxNomeLinha));
    l->set_un(Unidade(i.unidade));
    l->set_quantidade(i.quantidade);
    // Unit prices keep four decimals and discounts two, so 1.23456 is stored as 1.2346.
    l->set_valorunitario(number::RoundFloat(i.valorUnitario, 4));
    l->set_descontovalor(number::RoundFloat(i.desconto, 2));
    // Results are paired with items by position, so `lidos` must keep the order and length of
    // `itens`.
    const auto& achado = (*achados)[k];
    if (!achado.Produto.has_value()) {
      semCadastro.push_back(l->nome());
      continue;
    }
    const auto& p = *achado.Produto;
    // Must run before the name is replaced below, because the note pairs the name read with the
    // registry's name.
    if (achado.PorSemelhanca) semelhantes.push_back(absl::StrCat(l->nome(), " → ", p.nome()));
    l->set_produtoid(p.id());
    l->set_nome(p.nome());
    l->set_codigo(p.codigoproduto());
    l->set_un(p.un());
  }
  if (!semelhantes.empty()) avisos.push_back(AvisoSemelhantes(semelhantes));
  if (!semCadastro.empty()) {
    avisos.push_back(absl::StrFormat("%d itens sem produto no cadastro (%s). %s",
                                     semCadastro.size(), absl::StrJoin(semCadastro, ", "),
                                     cfg.vendas().permite_produto_avulso()
                                         ? "Escolha o produto ou deixe como produto avulso."
                                         : "Escolha o produto de cada um antes de importar."));
  }
  return absl::OkStatus();
}

// The one catalogue service whose name holds every search word of the
// description; none when no word is left or two answer.
absl::StatusOr<std::optional<::servico::Servico>> ServicoSemelhante(Service& s, const Context& ctx,
                                                                    std::string_view descricao) {
  // No filter means the description left nothing to search for, so no request is made.
  auto filtro = produto::FiltroDeNomeParecido(descricao);
  if (!filtro.has_value()) return std::optional<::servico::Servico>();
  ::servico::ListServicoRequest req;
  *req.mutable_filter() = *std::move(filtro);
  auto r = s.servicoClient->List(ctx, req);
  if (!r.ok()) {
    return grpcutil::ErrorInternal(
        absl::StrCat("falha ao buscar serviço parecido com o item lido: ", r.status().message()));
  }
  if (r->servico_list_size() != 1) return std::optional<::servico::Servico>();
  return std::optional<::servico::Servico>(r->servico_list(0));
}

// Looks up all codes and names in one request, then settles each item by code, by exact name and
// last by similar name, which costs a request per item. Every item gets a line, and one without a
// match keeps its description as read.
absl::Status ServicosDoDocumentoIa(Service& s, const Context& ctx,
                                   const std::vector<ItemDocumentoIa>& itens, ::pedido::Pedido& doc,
                                   std::vector<std::string>& avisos) {
  if (itens.empty()) return absl::OkStatus();
  // Both vectors run parallel to `itens`, with "" where nothing was read; the sets hold the
  // distinct non-empty values for the request.
  std::vector<std::string> codigos(itens.size()), nomes(itens.size());
  std::set<std::string> codigosDistintos, nomesDistintos;
  for (size_t k = 0; k < itens.size(); ++k) {
    codigos[k] = str::UpperNoSpaceNoAccent(itens[k].codigo);
    nomes[k] = str::UpperNoSpaceNoAccent(itens[k].descricao);
    if (!codigos[k].empty()) codigosDistintos.insert(codigos[k]);
    if (!nomes[k].empty()) nomesDistintos.insert(nomes[k]);
  }
  std::map<std::string, ::servico::Servico> porCodigo, porNome;
  std::set<std::string> nomesAmbiguos;
  // Items known only by their gtin leave both sets empty, and the request would then go out with
  // no condition at all.
  if (!codigosDistintos.empty() || !nomesDistintos.empty()) {
    ::servico::ListServicoRequest req;
    auto* f = req.mutable_filter();
    // Grows with the document to leave room for several services answering one item: 3 items allow
    // 22 rows.
    f->set_limit(static_cast<int64_t>(4 * itens.size() + 10));
    // Each call adds one alternative, so a service is returned when its code or its name is
    // listed. An empty set adds nothing, which avoids an IN over an empty list.
    const auto emLista = [f](const char* campo, const std::set<std::string>& valores) {
      if (valores.empty()) return;
      auto* c = f->add_or_conditions();
      c->set_field_name(campo);
      c->set_operator_(::IN);
      c->set_value(str::QuoteList(",", str::Parts(valores.begin(), valores.end())));
    };
    emLista("codigo", codigosDistintos);
    emLista("nome", nomesDistintos);
    auto r = s.servicoClient->List(ctx, req);
    if (!r.ok()) {
      return grpcutil::ErrorInternal(
          absl::StrCat("falha ao buscar os serviços do documento: ", r.status().message()));
    }
    for (const auto& sv : r->servico_list()) {
      if (!sv.codigo().empty()) porCodigo[sv.codigo()] = sv;
      // The test must precede the insertion below: the second service with a name finds the first
      // already there and marks the name as ambiguous.
      if (porNome.count(sv.nome()) > 0) nomesAmbiguos.insert(sv.nome());
      porNome[sv.nome()] = sv;
    }
  }
  int buscas = 0;
  std::vector<std::string> semelhantes, semCadastro;
  for (size_t k = 0; k < itens.size(); ++k) {
    const auto& i = itens[k];
    auto* l = doc.add_servicos();
    l->set_serviconome(str::FirstChars(nomes[k], kMaxNomeLinha));
    l->set_un(Unidade(i.unidade));
    l->set_quantidade(i.quantidade);
    l->set_valorunitario(number::RoundFloat(i.valorUnitario, 4));
    l->set_descontovalor(number::RoundFloat(i.desconto, 2));
    std::optional<::servico::Servico> achado;
    if (!codigos[k].empty()) {
      if (auto it = porCodigo.find(codigos[k]); it != porCodigo.end()) achado = it->second;
    }
    // A name shared by several services does not settle the item, since picking one would be
    // arbitrary; the item moves on to the similar-name search.
    if (!achado.has_value() && nomesAmbiguos.count(nomes[k]) == 0) {
      if (auto it = porNome.find(nomes[k]); it != porNome.end()) achado = it->second;
    }
    // Caps the extra requests a long document can cause. Once 30 are spent, further items that
    // neither code nor name settled are listed as unregistered. An attempt counts even when its
    // description yields no filter.
    if (!achado.has_value() && buscas < kBuscasDeServicoSemelhante) {
      ++buscas;
      auto parecido = ServicoSemelhante(s, ctx, i.descricao);
      if (!parecido.ok()) return parecido.status();
      if (parecido->has_value()) {
        achado = **parecido;
        // Taken while the line still holds the name read; the catalogue name replaces it below.
        semelhantes.push_back(absl::StrCat(l->serviconome(), " → ", achado->nome()));
      }
    }
    if (!achado.has_value()) {
      semCadastro.push_back(l->serviconome());
      continue;
    }
    l->set_servicoid(achado->id());
    l->set_serviconome(achado->nome());
    l->set_codigo(achado->codigo());
    // The catalogue price fills in only for a price that was not read, or that rounded to zero; a
    // price in the document wins.
    if (l->valorunitario() == 0) l->set_valorunitario(achado->valor_unitario());
  }
  if (!semelhantes.empty()) avisos.push_back(AvisoSemelhantes(semelhantes));
  if (!semCadastro.empty()) {
    avisos.push_back(absl::StrFormat(
        "%d serviços sem cadastro entram como serviço avulso, com a descrição lida (%s); o que "
        "não tem preço lido entra com preço zero.",
        semCadastro.size(), absl::StrJoin(semCadastro, ", ")));
  }
  return absl::OkStatus();
}

// Splits the items into products and services, adds both to the order and compares their sum with
// the printed total. Order is kept within each kind, but how the two were interleaved is lost.
absl::Status ItensDoDocumentoIa(Service& s, const Context& ctx, const DocumentoIa& d,
                                ::pedido::Pedido& doc, std::vector<std::string>& avisos) {
  std::vector<ItemDocumentoIa> produtos, servicos;
  int posicao = 0;
  // Works on a copy, so the corrections below leave `d` as it was read.
  for (ItemDocumentoIa i : d.itens) {
    // Counts skipped entries too, so the warning gives the place in the list as read: after one
    // blank entry, the next item is number 2.
    ++posicao;
    i.descricao = str::TrimSpace(i.descricao);
    if (i.descricao.empty() && i.codigo.empty() && i.gtin.empty()) continue;
    // Covers negative quantities as well as the 0 of an unreadable one.
    if (i.quantidade <= 0) {
      i.quantidade = 1;
      avisos.push_back(absl::StrFormat("A quantidade do item %d (%s) não foi lida e ficou 1.",
                                       posicao, i.descricao));
    }
    // Must match the word the instruction prescribes, in any letter case. Any other value, an
    // empty one included, makes the item a product.
    const bool servico = absl::EqualsIgnoreCase(str::TrimSpace(i.tipo), "servico");
    (servico ? servicos : produtos).push_back(std::move(i));
  }
  if (produtos.empty() && servicos.empty()) {
    return grpcutil::ErrorFailedPrecondition(
        "Os itens do documento não foram lidos. Envie uma foto ou um arquivo com a lista de itens "
        "legível.");
  }
  if (auto st = ProdutosDoDocumentoIa(s, ctx, produtos, doc, avisos); !st.ok()) return st;
  if (auto st = ServicosDoDocumentoIa(s, ctx, servicos, doc, avisos); !st.ok()) return st;
  // Adds up the finished lines rather than the raw reading, so rounding and prices taken from the
  // service catalogue count. A line of 2 at 10.00 with a discount of 1.00 adds 19.00.
  double soma = 0;
  for (const auto& l : doc.produtos())
    soma += l.valorunitario() * l.quantidade() - l.descontovalor();
  for (const auto& l : doc.servicos())
    soma += l.valorunitario() * l.quantidade() - l.descontovalor();
  // A total of 0 was not read and is not compared. Differences up to five cents pass, with 1e-9 to
  // absorb floating-point noise: a total of 100.00 accepts a sum of 99.96 and warns at 99.90.
  if (d.total > 0 && std::abs(d.total - soma) > 0.05 + 1e-9) {
    avisos.push_back(absl::StrFormat(
        "A soma dos itens lidos (%s) não bate com o total do documento (%s). Confira as "
        "quantidades e os preços.",
        number::FormatMoney(soma, "BRL", 2), number::FormatMoney(d.total, "BRL", 2)));
  }
  return absl::OkStatus();
}

std::string NomeDosDocumentos(std::string_view tipo) {
  if (tipo == "orc") return "orçamentos (propostas de venda)";
  if (tipo == "os") return "ordens de serviço";
  return "pedidos de venda";
}

}  // namespace

// The keys in this format are the ones DecodificaDocumento looks up, so the two must change
// together; a renamed key would simply be read as empty.
std::string InstrucaoDocumentoIa(std::string_view tipo) {
  const bool os = tipo == "os";
  // Left without its closing brace so that the "os" section can be appended as one more key; the
  // brace is added after that.
  std::string formato =
      R"({"cliente":{"nome":"","cpf_cnpj":"","telefone":"","email":""},)"
      R"("itens":[{"tipo":"produto","codigo":"","gtin":"","descricao":"","unidade":"UN",)"
      R"("quantidade":1,"valor_unitario":0,"desconto":0}],"observacoes":"","total":0)";
  if (os) {
    absl::StrAppend(&formato,
                    R"(,"equipamento":{"tipo":"","marca":"","modelo":"","numero_serie":"",)"
                    R"("defeito":"","acessorios":""})");
  }
  formato += "}";
  std::string t = absl::StrCat(
      "Você lê ", NomeDosDocumentos(tipo),
      " de uma empresa brasileira, a partir da foto, do PDF, da planilha ou da mensagem com o "
      "pedido do cliente, e responde somente com JSON neste formato:\n",
      formato,
      "\n- \"cliente\": quem compra (o cliente, destinatário ou solicitante), nunca a empresa que "
      "vende.\n"
      "- \"itens\": os itens na ordem do documento; \"tipo\" é \"servico\" para mão de obra, "
      "instalação, conserto ou outro serviço e \"produto\" para mercadorias; \"codigo\" é o "
      "código do item como impresso e \"gtin\" o código de barras (EAN) quando houver; "
      "\"valor_unitario\" é o preço de uma unidade sem desconto e \"desconto\" o desconto do item "
      "em reais.\n"
      "- Quantidades e valores com ponto decimal.\n"
      "- \"observacoes\": as condições, o prazo de entrega, o pagamento combinado e o mais que o "
      "documento disser fora dos itens, em até 500 caracteres.\n"
      "- \"total\": o total do documento, quando escrito.\n");
  if (os) {
    absl::StrAppend(
        &t,
        "- \"equipamento\": o aparelho ou veículo deixado para o serviço: o tipo (por exemplo um "
        "notebook, um celular, um carro), a marca, o modelo, o número de série ou a placa, o "
        "defeito que o cliente relata e os acessórios entregues com ele.\n");
  }
  absl::StrAppend(&t, "O que não aparecer fica vazio ou zero. Não invente.");
  return t;
}

// Fills only the message and the attachment; LeDocumentoIa adds the function, integration and
// instruction.
absl::StatusOr<produto::PedidoAIa> MensagemDocumentoIa(const ::pedido::LeDocumentoIaRequest& r) {
  produto::PedidoAIa m;
  std::string texto = str::TrimSpace(r.texto());
  // The sheet is parsed even when an image will replace it, so an unreadable sheet refuses the
  // request either way.
  if (!r.planilha().empty()) {
    auto linhas = file::LinhasPlanilha(r.planilha(), r.nome_arquivo());
    if (!linhas.ok()) return grpcutil::ErrorInvalidArgument(std::string(linhas.status().message()));
    texto = file::PlanilhaComoTexto(*linhas, kMaxTexto);
  }
  // Runs for text and sheet requests too, so it has to accept a request without an image.
  if (auto st = ConfereImagemDoDocumento(r); !st.ok()) return st;
  if (!r.imagem().empty()) {
    m.mensagem = "Leia o documento da imagem.";
    m.anexo = r.imagem();
    m.anexoTipo = r.mime_type();
    return m;
  }
  if (texto.empty()) {
    return grpcutil::ErrorInvalidArgument("Envie a imagem, o texto ou a planilha do documento.");
  }
  // This is the cut that bounds pasted text; a sheet's text was already given the same limit
  // above.
  m.mensagem = absl::StrCat("Conteúdo do documento:\n", str::FirstChars(texto, kMaxTexto));
  return m;
}

absl::StatusOr<::pedido::LeDocumentoIaResponse> LeDocumentoIa(
    Service& s, const produto::JsonDaIa& ia, const Context& ctx,
    const ::pedido::LeDocumentoIaRequest& r) {
  auto pergunta = MensagemDocumentoIa(r);
  if (!pergunta.ok()) return pergunta.status();
  if (!ia) return grpcutil::ErrorFailedPrecondition(kIaNaoConfigurada);
  const std::string tipo = CodigoDoTipo(s.Type);
  pergunta->funcao = kFuncaoLeituraDeDocumento;
  pergunta->integracao = str::TrimSpace(r.ai_integration_id());
  pergunta->sistema = InstrucaoDocumentoIa(tipo);
  DocumentoIa lido;
  // The callback writes into the local `lido`, which is complete only once `ia` returns OK. Any
  // failure goes back to the caller unchanged.
  if (auto st = ia(ctx, *pergunta,
                   [&lido](const std::string& j) { return DecodificaDocumento(j, lido); });
      !st.ok()) {
    return st;
  }
  ::pedido::LeDocumentoIaResponse out;
  auto& doc = *out.mutable_pedido();
  doc.set_tipo(tipo);
  doc.set_obs(str::FirstChars(str::TrimSpace(lido.observacoes), kMaxObs));
  if (tipo == "os") {
    auto* os = doc.mutable_os();
    os->set_tipoobjetonome(str::TrimSpace(lido.eqTipo));
    os->set_marcanome(str::TrimSpace(lido.eqMarca));
    os->set_modelo(str::TrimSpace(lido.eqModelo));
    os->set_numeroserie(str::TrimSpace(lido.eqNumeroSerie));
    os->set_defeitoreclamado(str::TrimSpace(lido.eqDefeito));
    os->set_acessorios(str::TrimSpace(lido.eqAcessorios));
  }
  // Warnings reach the user in the order found: customer, quantities, products, services, then the
  // total.
  std::vector<std::string> avisos;
  if (auto st = ClienteDoDocumentoIa(s, ctx, lido, doc, avisos); !st.ok()) return st;
  if (auto st = ItensDoDocumentoIa(s, ctx, lido, doc, avisos); !st.ok()) return st;
  for (auto& a : avisos) out.add_avisos(std::move(a));
  return out;
}

// Moves `ia` into the outer function, which copies it into each part it builds and so can be
// called again. The service is held weakly, so these functions do not keep it alive.
MontaParte ParteDeLeituraIa(produto::JsonDaIa ia) {
  return [ia = std::move(ia)](std::weak_ptr<Service> servico) {
    Parte p;
    p.operacoes = [servico, ia](api::MethodTable& table, const std::string& svc) -> absl::Status {
      return RegistraOperacao<::pedido::LeDocumentoIaRequest, ::pedido::LeDocumentoIaResponse>(
          table, svc + "LeDocumentoIa", servico,
          [ia](Service& s, const Context& ctx, const ::pedido::LeDocumentoIaRequest& r) {
            return LeDocumentoIa(s, ia, ctx, r);
          });
    };
    return p;
  };
}

}  // namespace dv::pedido
