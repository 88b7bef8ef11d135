// Return notes: an NF-e of purpose "dev" built from authorised sales or
// accepted purchases, stored as DIGITADA for the user to review. Returns are
// listed, extended and saved through the NF-e instance; where none runs (the
// counter) the request is refused after its first checks.
#include <map>
#include <set>
#include <utility>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/alteracao_conjunta.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/service.h"
#include "apps/person/ie.h"
#include "base/log.h"
#include "filter/builders.h"
#include "google/protobuf/util/time_util.h"
#include "number/number.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::nfe {

::person::Person PessoaDoDestinatario(const ::nfe::Pessoa& p, std::string_view tipoNota) {
  ::person::Person nova;
  // The address is filled only when the note has a street, and the contact only when it has a
  // phone, so a sparse recipient does not produce blank sub-records.
  nova.set_name(p.nome());
  nova.set_name2(p.nome2());
  nova.set_cpf_cnpj(p.cpfcnpj());
  nova.set_ident(p.ie());
  if (!p.endendereco().empty()) {
    auto* e = nova.add_address();
    e->set_address(p.endendereco());
    e->set_zip_code(p.endcep());
    e->set_number(p.endnumero());
    e->set_city(p.endcidade());
    e->set_city_code(p.endcidadecod());
    e->set_neighborhood(p.endbairro());
    e->set_state(p.enduf());
  }
  if (!p.telefone().empty()) {
    auto* c = nova.add_contacts();
    c->set_phone(p.telefone());
    c->set_email(p.email());
  }
  // The tag follows the source note's type: the other party of a purchase ("nfeentrada") is a
  // vendor, that of any sale is a customer.
  nova.add_tags()->set_value(tipoNota == "nfeentrada" ? "vendor" : "customer");
  return nova;
}

namespace {

using google::protobuf::util::TimeUtil;
using ::nfe::ItemModel;
using ::nfe::Nfe;

// INDIVIDUAL counts as Simples here, so both regimes use three-digit CSOSN codes in the conversion
// below.
bool Simples(std::string_view regime) { return regime == "SIMPLES" || regime == "INDIVIDUAL"; }

// Maps a normal-regime CST to the CSOSN used by a Simples company. Several CSTs share one CSOSN,
// so the mapping cannot be reversed by table; "60" gives "500", and a code not in the table gives
// "900".
std::string CstParaCsosn(const std::string& cst) {
  static const std::map<std::string, std::string> t = {
      {"00", "102"}, {"20", "102"}, {"70", "102"}, {"10", "500"}, {"50", "500"},
      {"51", "500"}, {"60", "500"}, {"30", "400"}, {"40", "400"}, {"41", "400"},
      {"90", "900"}, {"02", "500"}, {"15", "500"}, {"53", "500"}, {"61", "500"}};
  auto it = t.find(cst);
  return it == t.end() ? "900" : it->second;
}

// Goes the other way and needs the ICMS amounts as well, because "500" alone is ambiguous: with an
// ST base or value above zero it becomes "10", otherwise "60". Codes not handled here, such as
// "201", fall to "90".
std::string CsosnParaCst(const std::string& csosn, const ::nfe::ImpostoIcms& icms) {
  if (csosn == "101" || csosn == "102") return "00";
  if (csosn == "400") return "40";
  if (csosn == "500") return icms.stbasevalor() > 0 || icms.stvalor() > 0 ? "10" : "60";
  return "90";
}

// The available quantity in the return's unit, or the refusal of the unit.
absl::StatusOr<double> aplicaUnidadeDevolucao(const ItemModel& origem, ItemModel& copia,
                                              const std::string& un) {
  // With no unit, or the note's own unit, the copy keeps its unit and price and the whole original
  // quantity is available.
  if (un.empty() || absl::EqualsIgnoreCase(un, origem.un())) return origem.quantidade();
  // The positive factor is also what makes the division below valid.
  if (!absl::EqualsIgnoreCase(un, origem.conversao_un()) || origem.conversaofator() <= 0) {
    return absl::InvalidArgumentError(
        absl::StrFormat("O item %s não pode ser devolvido em %s: na nota original ele veio em %s",
                        origem.produto_nome_nfe(), un, origem.un()));
  }
  // The price is divided and the quantity multiplied by the same factor, so the item's value is
  // kept up to rounding: 2 CX of 12 at 24.00 become 24 UN at 2.00.
  copia.set_un(un);
  copia.set_valor_unitario(
      number::RoundFloat(origem.valor_unitario() / origem.conversaofator(), 6));
  return number::RoundFloat(origem.quantidade() * origem.conversaofator(), 3);
}

// Scales the copied ICMS amounts to the share being returned. The copy's quantity must already be
// set and be in the same unit as the available quantity. Returning 5 of 24 UN turns a base of 48
// into 10 and a relief of 2.40 into 0.50; a full return has a ratio of 1.
void aplicaIcmsDaOrigem(ItemModel& copia, double disponivel) {
  if (!copia.has_impostos() || !copia.impostos().has_icms() || disponivel <= 0) return;
  const double r = copia.quantidade() / disponivel;
  auto* icms = copia.mutable_impostos()->mutable_icms();
  icms->set_desoneracao(number::RoundFloat(icms->desoneracao() * r, 2));
  if (icms->base_valor() > 0) {
    icms->set_base_valor(number::RoundFloat(icms->base_valor() * r, 2));
    // The scaled base is marked as manual. The recomputation loop in GerarDevolucaoNfe takes the
    // mark off again for items whose base ends at zero.
    icms->set_calculo_manual_bc(true);
  }
}

// Only purchases are converted, since their tax code was written under the supplier's regime. That
// regime is told from the code's length: three digits is a CSOSN, hence Simples. When supplier and
// company agree, the code stays as it came, so "101" remains "101" for a Simples company.
void convertCstIcmsByRegimeTributario(const ::config::Config& cfg, const Nfe& origem,
                                      ItemModel& copia) {
  if (origem.tipo() != "nfeentrada" || !copia.has_impostos() || !copia.impostos().has_icms())
    return;
  auto* icms = copia.mutable_impostos()->mutable_icms();
  const bool fornecedorSimples = icms->cst().size() == 3;
  const bool empresaSimples = Simples(cfg.dfe().regime_tributario());
  if (fornecedorSimples == empresaSimples) return;
  if (empresaSimples) {
    log::Info("Convertendo de regime normal para simples nacional");
    icms->set_cst(CstParaCsosn(icms->cst()));
  } else {
    log::Info("Convertendo de simples nacional para regime normal");
    // The ICMS block is read for its ST amounts before the new code is stored in it.
    icms->set_cst(CsosnParaCst(icms->cst(), *icms));
  }
}

// Classifies the item only when the return itself carries IBS/CBS and the item has no
// classification yet, so one copied from the source note is kept. The caller must therefore have
// set the flag on the return before the items are copied.
void setIbsCbsDaDevolucao(const Nfe& devolucao, const Nfe& origem, ItemModel& copia) {
  if (!devolucao.ibs_cbs_habilitado() || !copia.impostos().ibscbs().c_class_trib().empty()) return;
  auto* g = copia.mutable_impostos()->mutable_ibscbs();
  g->set_cst("410");
  g->set_c_class_trib("410999");
  // The cutoff is midnight UTC of 1 January 2026, computed once. A source issued at exactly that
  // instant keeps 410999, one issued on 31 December 2025 gets 410031, and one without an emission
  // date counts as second 0 and also gets 410031.
  static const int64_t kVirada =
      absl::ToUnixSeconds(absl::FromCivil(absl::CivilDay(2026, 1, 1), absl::UTCTimeZone()));
  const int64_t emissao = origem.has_data_hora_emissao() ? origem.data_hora_emissao().seconds() : 0;
  if (emissao < kVirada) g->set_c_class_trib("410031");
}

// Formats the day in UTC, so 2026-03-10T12:00:00Z is written as 10/03/2026.
std::string DataBr(const google::protobuf::Timestamp& t) {
  return absl::FormatTime("%d/%m/%Y", absl::FromUnixSeconds(t.seconds()), absl::UTCTimeZone());
}

}  // namespace

// Keeps a plain pointer and takes no ownership, so the given service must outlive its use here.
// While nfe_ is null, GerarDevolucaoNfe refuses the request.
void Service::DefineServicoNfe(const Service* nfe) { nfe_ = nfe; }

absl::StatusOr<::nfe::GerarDevolucaoNfeResponse> Service::GerarDevolucaoNfe(
    const Context& ctx, const ::nfe::GerarDevolucaoNfeRequest& r) const {
  // Both id checks come before the test of nfe_, so a malformed request gets the same answer
  // whether or not an NF-e service is connected.
  if (r.ids().empty()) return absl::InvalidArgumentError("Id do DF-e não passado como parametro");
  for (const auto& id : r.ids()) {
    if (id.empty())
      return absl::InvalidArgumentError("Não pode informr ID vazio na lista de IDS de origem");
  }
  // Returns are listed, extended and saved through the NF-e service.
  if (nfe_ == nullptr) {
    return absl::FailedPreconditionError("serviço de NF-e não iniciado para emitir a devolução");
  }
  const std::vector<std::string> ids(r.ids().begin(), r.ids().end());
  ::nfe::ListNfeRequest lr;
  for (const auto& id : ids) lr.mutable_filter()->add_ids(id);
  // The sources are read through this service's own server, which may hold NFC-e or purchases,
  // while returns are read and written through nfe_.
  auto lista = server_.List(ctx, lr);
  if (!lista.ok()) return lista.status();
  std::vector<Nfe> origens(lista->nfelist().begin(), lista->nfelist().end());
  if (origens.empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("DF-e não encontrado com o ID %s", absl::StrJoin(ids, ",")));
  }
  // This reference points into origens, so the vector must not be resized or reordered for the
  // rest of the method. The first note also sets the type and operation that the others have to
  // match.
  const Nfe& primeira = origens.front();
  ::nfe::Pessoa destinatario;
  for (const Nfe& o : origens) {
    // The accepted state depends on the kind of note: a purchase must be ACEITA, a sale
    // AUTORIZADA.
    if (o.tipo() == "nfeentrada") {
      if (o.situacao() != "ACEITA") {
        return absl::InvalidArgumentError(absl::StrFormat(
            "Só é possivel gerar devolução de notas já aceitas. Esta está %s", o.situacao()));
      }
    } else if (o.situacao() != "AUTORIZADA") {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Só é possivel gerar devolução de notas já autorizadas. Esta está %s", o.situacao()));
    }
    if (o.tipo_operacao() != primeira.tipo_operacao()) {
      return absl::InvalidArgumentError(
          "Não pode gerar devolução para notas de tipo operação diferente");
    }
    if (o.tipo() != primeira.tipo()) {
      return absl::InvalidArgumentError("Não pode gerar devolução para notas de tipos diferente");
    }
    // The first note with a CPF/CNPJ supplies the recipient. Once that recipient has an id, each
    // following note must name the same person id.
    if (!destinatario.id().empty()) {
      if (o.pessoa().id() != destinatario.id()) {
        return absl::InvalidArgumentError(
            "Não pode gerar devolução para notas de destinatários diferentes");
      }
    } else if (destinatario.cpfcnpj().empty() && !o.pessoa().cpfcnpj().empty()) {
      destinatario = o.pessoa();
    }
  }
  // Holds a value only when the request extends an existing return; the later steps branch on it
  // to keep that return's own header.
  std::optional<Nfe> agregar;
  if (!r.devolucao_id().empty()) {
    ::nfe::GetNfeRequest g;
    g.set_id(r.devolucao_id());
    auto lida = nfe_->server().Get(ctx, g);
    // A not-found status and an answer without a usable note end in the same message below; other
    // errors are passed on unchanged.
    if (!lida.ok() && lida.status().code() != absl::StatusCode::kNotFound) return lida.status();
    if (!lida.ok() || !lida->has_nfe() || lida->nfe().id().empty()) {
      return absl::NotFoundError(
          absl::StrFormat("Nota de devolução não encontrada com o ID %s", r.devolucao_id()));
    }
    const Nfe& d = lida->nfe();
    if (d.finalidade_emissao() != "dev")
      return absl::InvalidArgumentError("A nota informada não é uma nota de devolução");
    if (d.situacao() != "DIGITADA") {
      return absl::InvalidArgumentError(absl::StrFormat(
          "Só é possível acrescentar itens em devolução ainda em digitação. Esta está %s",
          d.situacao()));
    }
    // Only the digits are compared, so a formatted CPF/CNPJ matches a bare one.
    if (str::OnlyNumbers(d.pessoa().cpfcnpj()) != str::OnlyNumbers(destinatario.cpfcnpj())) {
      return absl::InvalidArgumentError(
          absl::StrFormat("A devolução é de %s e as notas informadas são de %s", d.pessoa().nome(),
                          destinatario.nome()));
    }
    // The existing return's recipient takes precedence, and a destinatario_id sent along with
    // devolucao_id is not looked at.
    agregar = d;
    destinatario = d.pessoa();
  } else if (!r.destinatario_id().empty()) {
    // Without a PessoaPorId dependency the lookup yields no person, which leads to the same
    // refusal as a deleted record.
    absl::StatusOr<std::optional<::person::Person>> p =
        deps_.PessoaPorId ? deps_.PessoaPorId(ctx, r.destinatario_id())
                          : absl::StatusOr<std::optional<::person::Person>>(std::nullopt);
    if (!p.ok() && p.status().code() != absl::StatusCode::kNotFound) return p.status();
    if (!p.ok() || !p->has_value()) {
      return absl::InvalidArgumentError(
          "Destinatário informado não existe mais no cadastro de pessoas. Escolha outro "
          "destinatário.");
    }
    // Starts from an empty person so that nothing of the source note's recipient is left in fields
    // the registry does not fill.
    destinatario = ::nfe::Pessoa();
    PessoaDoCadastro(**p, destinatario);
  }
  absl::Status errCfg;
  auto cfg = LeConfig(ctx, &errCfg);
  // A failed read is logged and then treated like a missing configuration, so the user gets the
  // refusal below. Past that check cfg is set and has a UF, which the later dereferences and the
  // CFOP mapping rely on.
  if (!errCfg.ok()) {
    log::Error("erro ao tentar obter configuração da empresa", {log::Err(errCfg)});
    cfg.reset();
  }
  if (!cfg || cfg->end_uf().empty()) {
    return absl::InvalidArgumentError(
        "É necessário que a UF esteja preenchida nas configuracões do sistema");
  }
  // A return moves goods against its source: a sale ("s") gives an entry ("e"), and the reverse.
  // An extended return keeps its own direction.
  const std::string tipoOperacao =
      agregar ? agregar->tipo_operacao()
              : (primeira.tipo_operacao() == "s" ? std::string("e") : std::string("s"));
  {
    auto v = validation::Validation::NewWithContext(ctx);
    ValidaTributacaoItens(v, *cfg, tipoOperacao, r.tributacao_itens());
    if (!v.Validated()) return v.InvalidArgument();
  }
  // With force the search for earlier returns is skipped, which allows several returns for the
  // same source.
  if (!r.force()) {
    // Notes whose list of sources holds any of the ids.
    ::Filter f;
    filter::Builder(&f).InStrings("nfeOrigens[*]", ids);
    auto achadas = nfe_->dao().crud->List(ctx, f);
    if (!achadas.ok()) return achadas.status();
    int n = 0;
    for (const auto& rec : *achadas) {
      const Nfe& d = static_cast<const Nfe&>(*rec);
      // Cancelled returns do not count, and neither does the one being extended, which could
      // otherwise block its own extension.
      if (d.situacao() != "CANCELADA" && d.id() != r.devolucao_id()) ++n;
    }
    if (n > 0) {
      return absl::InvalidArgumentError(
          absl::StrFormat("Já existem %d notas de devolução vinculadas a esta nota.", n));
    }
  }
  Nfe dev;
  // Discount and subtotal the return already had, kept here because the totals are cleared before
  // the recomputation. Both stay zero for a new return.
  double d0 = 0, s0 = 0;
  if (agregar) {
    dev = *agregar;
    d0 = dev.desconto_valor();
    s0 = dev.subtotal();
    // The set holds the sources already listed, so extending a return from the same note does not
    // list it twice.
    std::set<std::string> ja(dev.nfe_origens().begin(), dev.nfe_origens().end());
    for (const auto& id : ids) {
      if (ja.insert(id).second) dev.add_nfe_origens(id);
    }
  } else {
    dev.set_tipo("nfe");
    dev.set_situacao("DIGITADA");
    // This flag decides later whether the copied items get an IBS/CBS classification; an extended
    // return keeps the flag it was stored with.
    dev.set_ibs_cbs_habilitado(passos_.DestacaIbsCbs(*cfg));
    *dev.mutable_pessoa() = destinatario;
    if (primeira.has_local_entrega()) *dev.mutable_local_entrega() = primeira.local_entrega();
    if (primeira.has_local_retirada()) *dev.mutable_local_retirada() = primeira.local_retirada();
    for (const auto& id : ids) dev.add_nfe_origens(id);
    // A purchase carries its supplier's environment, so the company's configured one is used; a
    // return of the company's own sale stays in the environment of that sale.
    dev.set_tipo_ambiente(primeira.tipo() == "nfeentrada"
                              ? cfg->dfe().nfe_config().ambiente_padrao()
                              : primeira.tipo_ambiente());
    dev.set_forma_emissao("nor");
    dev.set_tipo_operacao(tipoOperacao);
    dev.set_finalidade_emissao("dev");
    dev.set_natureza_operacao("DEVOLUÇÃO");
    auto* p = dev.mutable_pessoa();
    // A recipient known only by document is looked up in the registry and created if absent,
    // provided that CriaPessoa is available. A consumer without a document skips this and is
    // handled further down.
    if (!p->cpfcnpj().empty() && p->id().empty()) {
      auto achada = dao_.FindPessoaByCpfCnpj(ctx, p->cpfcnpj());
      if (!achada.ok()) return achada.status();
      if (achada->has_value()) {
        p->set_id(**achada);
      } else if (deps_.CriaPessoa) {
        ::person::Person nova = PessoaDoDestinatario(*p, primeira.tipo());
        auto criada = deps_.CriaPessoa(ctx, nova);
        if (!criada.ok()) return criada.status();
        p->set_id(criada->id());
      }
    }
  }
  // Stays false when each source was already referenced, in which case the observation text is
  // left as it is.
  bool referenciou = false;
  for (const Nfe& o : origens) {
    bool tem = false;
    // Sources are told apart by access key. One that is already referenced adds neither a second
    // reference nor a second sentence to the observations.
    for (const auto& ref : dev.referencias()) tem = tem || ref.chave() == o.chave();
    if (tem) continue;
    auto* ref = dev.add_referencias();
    ref->set_id(str::Uuid());
    *ref->mutable_createdat() = TimeUtil::GetCurrentTime();
    *ref->mutable_updatedat() = TimeUtil::GetCurrentTime();
    ref->set_chave(o.chave());
    dev.set_obs(dev.obs() +
                absl::StrFormat(
                    "NOTA FISCAL DE DEVOLUCAO REFERENTE A NF N° %d, SERIE %d, DATA EMISSAO %s E "
                    "CHAVE DE ACESSO %s, ",
                    o.numero(), o.serie(), DataBr(o.data_hora_emissao()), o.chave()));
    referenciou = true;
  }
  if (referenciou) {
    std::string obs = dev.obs();
    // Each sentence ends in a comma and space; the last pair is cut and replaced by a full stop
    // and space, so text added by a later extension starts cleanly after it.
    if (absl::EndsWith(obs, ", ")) obs.resize(obs.size() - 2);
    dev.set_obs(obs + ". ");
  }
  if (!agregar && primeira.tipo() == "nfce") {
    auto* p = dev.mutable_pessoa();
    if (!p->id().empty()) {
      auto pessoa = dao_.BuscaPessoaPorCpfCnpj(ctx, p->cpfcnpj());
      if (!pessoa.ok()) return pessoa.status();
      // The registry supplies the state registration for the recipient's UF; when no person is
      // found, the note's IE is left alone.
      if (pessoa->has_value()) p->set_ie(person::ResolveIE(&**pessoa, p->enduf()));
    } else {
      // An unidentified consumer: the goods come back to the company itself.
      p->set_id(str::Uuid());
      p->set_nome(cfg->nome());
      p->set_cpfcnpj(cfg->cpf_cnpj());
      p->set_ie(cfg->ie());
      p->set_endcep(cfg->end_cep());
      p->set_endendereco(cfg->end_endereco());
      p->set_endnumero(cfg->end_numero());
      p->set_endbairro(cfg->end_bairro());
      p->set_endcidade(cfg->end_cidade());
      p->set_endcidadecod(cfg->end_cidade_codigo());
      p->set_enduf(cfg->end_uf());
    }
  }
  // Ids are gathered over all sources so that the products are read with one call instead of one
  // per item.
  std::vector<std::string> idsProdutos;
  for (const Nfe& o : origens) {
    for (const auto& i : o.produtos()) {
      if (!i.produto_id().empty()) idsProdutos.push_back(i.produto_id());
    }
  }
  std::map<std::string, ::produto::Produto> produtos;
  if (!idsProdutos.empty()) {
    auto [lidos, st] = consultas_.ListProdutoByIds(ctx, idsProdutos);
    if (!st.ok()) {
      return absl::InternalError(
          absl::StrCat("falha ao buscar os produtos dos itens de origem: ", st.message()));
    }
    for (auto& p : lidos) produtos.emplace(p.id(), std::move(p));
  }
  std::map<std::string, ::nfe::ItemDevolucao> selecao;
  for (const auto& e : r.itens_a_devolver()) {
    // Lines with a zero or negative quantity are dropped, and if an id is repeated the last line
    // wins.
    if (e.quantidadedevolver() > 0) selecao[e.id()] = e;
  }
  // Taken from the raw request, not from the filtered map: a list holding only zero quantities
  // then selects nothing and is refused, instead of being read as a return of everything.
  const bool comSelecao = !r.itens_a_devolver().empty();
  int adicionados = 0;
  for (const Nfe& o : origens) {
    for (const auto& item : o.produtos()) {
      auto sel = selecao.find(item.id());
      if (comSelecao && sel == selecao.end()) continue;
      ItemModel c = CopiaNfeItem(item);
      if (auto p = produtos.find(item.produto_id()); p != produtos.end()) {
        c.set_peso_bruto(p->second.pesobruto());
        c.set_peso_liquido(p->second.pesoliquido());
      }
      c.set_quantidade(item.quantidade());
      double disponivel = item.quantidade();
      if (sel != selecao.end()) {
        // The unit is settled first, because the comparison below needs the available quantity in
        // the unit requested: 25 UN against 2 CX of 12 is refused as more than 24.
        auto a = aplicaUnidadeDevolucao(item, c, sel->second.un());
        if (!a.ok()) return a.status();
        disponivel = *a;
        if (disponivel < sel->second.quantidadedevolver()) {
          return absl::InvalidArgumentError(absl::StrFormat(
              "Quantidade do item %s é maior que a quantidade disponível na nota original (%g %s)",
              sel->second.produtonomenfe(), disponivel, c.un()));
        }
        c.set_quantidade(sel->second.quantidadedevolver());
      }
      // Must follow the final quantity and unit, from which the ratio is taken.
      aplicaIcmsDaOrigem(c, disponivel);
      convertCstIcmsByRegimeTributario(*cfg, o, c);
      setIbsCbsDaDevolucao(dev, o, c);
      if (c.impostos().ipi().cst().empty() && o.tipo() == "nfce")
        c.mutable_impostos()->mutable_ipi()->set_cst("49");
      SetIpiCstByTipoOperacao(dev, c);
      auto cfop = GetCfopDevolucao(item.cfop(), cfg->end_uf(), o);
      if (!cfop.ok()) return cfop.status();
      c.set_cfop(*cfop);
      // Applied after the derived CFOP and tax codes, so that what the request sets is not
      // overwritten within this loop. A null pointer stands for a request without taxation.
      AplicaTributacaoNoItem(c, r.has_tributacao_itens() ? &r.tributacao_itens() : nullptr);
      *dev.add_produtos() = std::move(c);
      ++adicionados;
    }
  }
  // Counts only items added by this request, so extending a return with nothing is refused even
  // though it already has items.
  if (adicionados == 0) return absl::InvalidArgumentError("Não foram enviados itens a devolver.");
  // ICMS data of items that came without it, from their products.
  std::vector<ItemModel> stubs;
  std::vector<int> posicoes;
  for (int i = 0; i < dev.produtos_size(); ++i) {
    const auto& it = dev.produtos(i);
    if (it.impostos().has_icms() && !it.impostos().icms().cst().empty()) continue;
    // The stub carries just what identifies the product and operation. Filling it instead of the
    // real item keeps the other fields of the copy out of reach, and only the ICMS block is taken
    // back.
    ItemModel s;
    s.set_produto_id(it.produto_id());
    s.set_produto_nome(it.produto_nome());
    s.set_ncm(it.ncm());
    s.set_cfop(it.cfop());
    stubs.push_back(std::move(s));
    posicoes.push_back(i);
  }
  if (!stubs.empty()) {
    std::vector<ItemModel*> ps;
    // Pointers are taken once stubs is complete, as a push_back could move its elements.
    for (auto& s : stubs) ps.push_back(&s);
    if (auto st = PreencherDadosFiscais(ctx, dev, ps, &*cfg); !st.ok()) return st;
    // stubs and posicoes run in parallel: stub k belongs to the return's item at posicoes[k]. If
    // no ICMS was found, the item's incomplete block is removed.
    for (size_t k = 0; k < stubs.size(); ++k) {
      auto* imp = dev.mutable_produtos(posicoes[k])->mutable_impostos();
      if (stubs[k].impostos().has_icms()) {
        *imp->mutable_icms() = stubs[k].impostos().icms();
      } else {
        imp->clear_icms();
      }
    }
  }
  // The whole return recomputed; the ICMS relief the items lose to the
  // recomputation goes into the discount.
  ZeraTotais(dev);
  double x = 0;
  for (auto& item : *dev.mutable_produtos()) {
    // Read before CalculaItem, which may change it. An item going from 2.40 to 0 adds 2.40 to x,
    // which is later added to the discount.
    const double antes = item.impostos().icms().desoneracao();
    CalculaItem(dev, item);
    const double depois = item.impostos().icms().desoneracao();
    if (item.impostos().icms().base_valor() == 0 && item.impostos().has_icms()) {
      item.mutable_impostos()->mutable_icms()->set_calculo_manual_bc(false);
    }
    CalculaNfTotais(dev, &item, true);
    x += antes - depois;
  }
  double ss = 0, sd = 0;
  for (const Nfe& o : origens) {
    ss += o.subtotal();
    sd += o.desconto_valor();
  }
  // The sources' discount rate is applied only to the subtotal added now, on top of the earlier
  // discount d0. With sources of 200.00 and a discount of 10.00, adding 50.00 gives 2.50. The
  // check avoids dividing by a zero subtotal.
  if (ss > 0)
    dev.set_desconto_valor(
        number::RoundFloat(d0 + (dev.subtotal() - s0) / 100 * (sd * 100 / ss), 2));
  dev.set_desconto_valor(number::RoundFloat(x + dev.desconto_valor(), 2));
  // The discount has to be final before it is spread over the items, and the total comes after
  // that spread.
  RateiaValoresNosItens(dev);
  CalculaTotal(dev);
  if (auto st = InputParser(ctx, dev, false); !st.ok()) return st;
  // Saving through nfe_ puts the return among the NF-e even when the sources are NFC-e or
  // purchases.
  if (auto st = nfe_->Save(ctx, dev); !st.ok()) return st;
  // Runs after the save because this method gives a new return no id of its own. Only the link
  // field is written, through this service's own store, and a forced second return replaces the
  // earlier link.
  for (Nfe o : origens) {
    o.set_id_devolucao(dev.id());
    if (auto st = dao_.crud->Update(ctx, o, {"idDevolucao"}); !st.ok()) return st;
  }
  ::nfe::GerarDevolucaoNfeResponse out;
  *out.mutable_nfe() = std::move(dev);
  return out;
}

}  // namespace dv::nfe
