// New notes made from stored ones: the copy of a note (Duplica) and the
// reprint NF-e that documents again authorised NFC-e of one customer.
#include <map>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/service.h"
#include "apps/dfe/nfe/validation/validation.h"
#include "apps/dfe/tributacao/tributacao.h"
#include "google/protobuf/util/time_util.h"
#include "models/context_helpers.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::nfe {
namespace {

using google::protobuf::util::TimeUtil;
using ::nfe::ItemModel;
using ::nfe::Nfe;

// Removes the approximate-taxes sentence, from its start up to "FONTE: IBPT.".
std::string SemImpostosAproximados(std::string obs) {
  // The search is case-sensitive and expects text already in upper case without accents, which is
  // how CopiaNfe passes it.
  const size_t ini = obs.find("VALOR APROXIMADO DOS TRIBUTOS");
  if (ini == std::string::npos) return obs;
  const std::string fim = "FONTE: IBPT.";
  // Searching from ini skips an end marker that stands before the sentence. With no end marker
  // after it, the text comes back untouched rather than cut to its end.
  const size_t f = obs.find(fim, ini);
  if (f == std::string::npos) return obs;
  // The length runs from ini through the marker itself: with ini 10, f 60 and a 12-character
  // marker, 62 characters go, positions 10 to 71.
  obs.erase(ini, f + fim.size() - ini);
  return obs;
}

}  // namespace

// Copies by explicit list into an empty item, so a field not named here stays at its default. CFOP
// is one of these, and GerarNFeReimpressao sets its own afterwards. A new field that copies must
// carry has to be added here. The id and timestamps are fresh because the copy is a separate
// record.
ItemModel CopiaNfeItem(const ItemModel& o) {
  ItemModel n;
  *n.mutable_createdat() = TimeUtil::GetCurrentTime();
  *n.mutable_updatedat() = TimeUtil::GetCurrentTime();
  n.set_id(str::Uuid());
  n.set_un(o.un());
  n.set_untrib(o.untrib());
  n.set_fatorconversaounidadetrib(o.fatorconversaounidadetrib());
  n.set_produto_id(o.produto_id());
  n.set_produto_nome(o.produto_nome());
  n.set_produto_nome_nfe(o.produto_nome_nfe());
  n.set_tributacao_id(o.tributacao_id());
  n.set_categoria_id(o.categoria_id());
  n.set_codigo(o.codigo());
  n.set_codigo_ean(o.codigo_ean());
  n.set_quantidade(o.quantidade());
  n.set_valor_unitario(o.valor_unitario());
  n.set_total(o.total());
  n.set_subtotal(o.subtotal());
  n.set_desconto_valor(o.desconto_valor());
  n.set_desconto_percentual(o.desconto_percentual());
  n.set_desconto_rateado(o.desconto_rateado());
  n.set_valor_frete(o.valor_frete());
  n.set_peso_bruto(o.peso_bruto());
  n.set_peso_liquido(o.peso_liquido());
  n.set_valor_seguro(o.valor_seguro());
  n.set_valor_outras_despesas(o.valor_outras_despesas());
  n.set_ncm(o.ncm());
  n.set_codigo_cest(o.codigo_cest());
  if (o.has_posto()) *n.mutable_posto() = o.posto();
  if (o.has_impostos()) {
    const auto& i = o.impostos();
    auto* d = n.mutable_impostos();
    // Each has_ test keeps an absent tax group absent: calling mutable_ alone would create an
    // empty one that later reads as present.
    if (i.has_icms()) *d->mutable_icms() = i.icms();
    if (i.has_ipi()) *d->mutable_ipi() = i.ipi();
    if (i.has_pis()) *d->mutable_pis() = i.pis();
    if (i.has_cofins()) *d->mutable_cofins() = i.cofins();
    if (i.has_ibscbs()) *d->mutable_ibscbs() = i.ibscbs();
    if (i.has_aliquotasnacionais()) *d->mutable_aliquotasnacionais() = i.aliquotasnacionais();
  }
  return n;
}

// Builds an unsent note from a stored one. Situation, purpose and emission form are fixed whatever
// the source holds, while id, number and access key are left unset, so the copy can't pass for the
// original. Header fields are filled before the items because the item calculation receives the
// header.
Nfe CopiaNfe(const Nfe& o) {
  Nfe n;
  n.set_situacao("DIGITADA");
  n.set_finalidade_emissao("nor");
  n.set_forma_emissao("nor");
  n.set_tipo(o.tipo());
  if (o.has_pessoa()) *n.mutable_pessoa() = o.pessoa();
  n.set_tipo_ambiente(o.tipo_ambiente());
  n.set_tipo_operacao(o.tipo_operacao());
  n.set_natureza_operacao(o.natureza_operacao());
  n.set_transp_mod_frete(o.transp_mod_frete());
  n.set_transp_id(o.transp_id());
  n.set_transp_cpf_cnpj(o.transp_cpf_cnpj());
  n.set_transp_nome(o.transp_nome());
  n.set_transp_ie(o.transp_ie());
  n.set_transp_endereco(o.transp_endereco());
  n.set_transp_municipio(o.transp_municipio());
  n.set_transp_uf(o.transp_uf());
  n.set_transp_veic_placa(o.transp_veic_placa());
  n.set_transp_veic_uf(o.transp_veic_uf());
  n.set_transp_veic_rntc(o.transp_veic_rntc());
  n.set_valor_seguro(o.valor_seguro());
  n.set_valor_frete(o.valor_frete());
  n.set_valor_outras_despesas(o.valor_outras_despesas());
  n.set_desconto_valor(o.desconto_valor());
  n.set_desconto_percentual(o.desconto_percentual());
  n.set_total_pago(o.total_pago());
  // Normalising comes first, since the sentence removal matches only the upper-case, unaccented
  // wording.
  n.set_obs(SemImpostosAproximados(str::UpperNoSpaceNoAccent(o.obs())));
  for (const auto& item : o.produtos()) {
    ItemModel c = CopiaNfeItem(item);
    // n already has its header and the earlier items here, but not yet this one, which is added
    // once calculated.
    CalculaNfTotais(n, &c, true);
    *n.add_produtos() = std::move(c);
  }
  for (const auto& v : o.volumes()) {
    auto* c = n.add_volumes();
    *c = v;
    // The volume was copied whole, including the source's id, so it needs a new one to be a record
    // of its own.
    c->set_id(str::Uuid());
    *c->mutable_createdat() = TimeUtil::GetCurrentTime();
    *c->mutable_updatedat() = TimeUtil::GetCurrentTime();
  }
  for (const auto& r : o.referencias()) *n.add_referencias() = r;
  for (const auto& d : o.duplicatas()) *n.add_duplicatas() = d;
  for (const auto& p : o.pagamentos()) *n.add_pagamentos() = p;
  // Both calls work on the whole note, so they wait until all items are in; the total comes last,
  // after the note's values have been spread over the items.
  RateiaValoresNosItens(n);
  CalculaTotal(n);
  return n;
}

// Removes from the copy's obs the complementary texts of the tax rules its items use. It reads the
// rules through the items' tributacao_id and changes only obs; if the lookup fails, obs is left as
// it was.
absl::Status Service::TiraObsDasTributacoes(
    const Context& ctx, Nfe& copia,
    const google::protobuf::RepeatedPtrField<ItemModel>& itens) const {
  std::vector<std::string> ids;
  for (const auto& i : itens) {
    if (!i.tributacao_id().empty()) ids.push_back(i.tributacao_id());
  }
  auto [regras, st] = consultas_.FindTributacoesByIds(ctx, ids);
  if (!st.ok()) return st;
  std::string obs = copia.obs();
  for (const auto& r : regras) {
    // The rule text gets the same normalisation CopiaNfe gave obs, otherwise the two would not
    // match.
    const std::string texto = str::UpperNoSpaceNoAccent(r.informacoes_complementares());
    // An empty text must be skipped: find would return 0 every time and erase nothing, so the loop
    // below would never end.
    if (texto.empty()) continue;
    // Repeats until no occurrence is left, as several items or rules can have put the same text
    // there more than once.
    for (size_t p; (p = obs.find(texto)) != std::string::npos;) obs.erase(p, texto.size());
  }
  copia.set_obs(str::UpperNoSpaceNoAccent(obs));
  return absl::OkStatus();
}

// Reads the stored note, copies it, strips the rule texts and hands the result to Create, so the
// copy goes through the same entry as a new note. The stored note is only read, and the response
// carries what Create returned, not the local copy.
absl::StatusOr<::nfe::DuplicaResponse> Service::Duplica(const Context& ctx,
                                                        const ::nfe::DuplicaRequest& r) const {
  if (r.id().empty()) return absl::NotFoundError("Id da NF-e não informada");
  ::nfe::GetNfeRequest g;
  g.set_id(r.id());
  auto lida = server_.Get(ctx, g);
  // A not-found status falls through to the next test, which answers with a message naming the id;
  // other failures are returned unchanged.
  if (!lida.ok() && lida.status().code() != absl::StatusCode::kNotFound) return lida.status();
  if (!lida.ok() || !lida->has_nfe() || lida->nfe().id().empty()) {
    return absl::NotFoundError(absl::StrFormat("NF-e com id %s não foi encontrada", r.id()));
  }
  Nfe copia = CopiaNfe(lida->nfe());
  if (auto st = TiraObsDasTributacoes(ctx, copia, lida->nfe().produtos()); !st.ok()) return st;
  ::nfe::CreateNfeRequest c;
  *c.mutable_nfe() = std::move(copia);
  auto criada = server_.Create(ctx, c);
  if (!criada.ok()) return criada.status();
  ::nfe::DuplicaResponse out;
  *out.mutable_nfe() = criada->nfe();
  return out;
}

// Merges the requested notes into one NF-e: checks each source, groups equal items, calculates
// them, settles the customer and saves. Save is the last step that can fail, so a refusal along
// the way leaves no partial note stored by this method.
absl::StatusOr<::nfe::GerarNFeReimpressaoResponse> Service::GerarNFeReimpressao(
    const Context& ctx, const ::nfe::GerarNFeReimpressaoRequest& r) const {
  if (r.ids().empty()) {
    return absl::InvalidArgumentError(
        "Não foi informada nenhuma ID para geração de NF-e de reimpressao");
  }
  const user::User u = models::GetUserFromContext(ctx);
  // Nothing defines a reprint without a user: refused.
  // (a request that names no user reads as the system's own).
  if (u.id().empty() || u.id() == "SYSTEM") {
    return absl::UnauthenticatedError("Usuário não identificado para gerar a reimpressão");
  }
  ::Filter f;
  for (const auto& id : r.ids()) f.add_ids(id);
  f.set_limit(1000000);
  auto lista = dao_.crud->List(ctx, f);
  if (!lista.ok()) return lista.status();
  if (lista->empty()) {
    return absl::InvalidArgumentError(
        "Não foi encontrada nenhuma nfce compativel com as IDs informadas");
  }
  Nfe nota;
  nota.set_tipo("nfe");
  nota.set_situacao("DIGITADA");
  nota.set_user_id(u.id());
  nota.set_user_name(u.name());
  *nota.mutable_created_at() = TimeUtil::GetCurrentTime();
  *nota.mutable_updated_at() = TimeUtil::GetCurrentTime();
  nota.set_natureza_operacao("REIMPRESSAO DE VENDA");
  if (auto st = InputParser(ctx, nota, false); !st.ok()) return st;
  // Only the opening words are set here; the loop over the sources appends their numbers.
  nota.set_obs(lista->size() == 1
                   ? "LANCAMENTO EFETUADO EM DECORRENCIA DE EMISSAO DE NFC-E COM NUMERO: "
                   : "LANCAMENTO EFETUADO EM DECORRENCIA DE EMISSAO DE NFC-E'S COM NUMEROS: ");
  absl::Status err;
  // A read failure and an absent configuration are told apart: the first arrives in err, the
  // second as an empty cfg.
  auto cfg = LeConfig(ctx, &err);
  if (!err.ok()) return err;
  if (!cfg) return absl::NotFoundError("Configuração não encontrada");
  // Set before the loop because the item calculations receive nota.
  nota.set_ibs_cbs_habilitado(passos_.DestacaIbsCbs(*cfg));

  // The map sorts by key, so ordem remembers the order in which the items first appeared and the
  // note lists them that way.
  std::vector<std::string> ordem;
  std::map<std::string, ItemModel> itens;
  for (const auto& rec : *lista) {
    const Nfe& o = static_cast<const Nfe&>(*rec);
    if (o.situacao() != "AUTORIZADA") {
      return absl::InvalidArgumentError(
          "Só é possivel criar notas de reimpressao a partir de NFc-e's já autorizadas.");
    }
    auto* p = nota.mutable_pessoa();
    // The first source with a customer id supplies the whole customer; the lines below fill only
    // contact fields still empty, from whichever source has them.
    if (p->id().empty() && !o.pessoa().id().empty()) *p = o.pessoa();
    if (p->ie().empty()) p->set_ie(o.pessoa().ie());
    if (p->telefone().empty()) p->set_telefone(o.pessoa().telefone());
    if (p->email().empty()) p->set_email(o.pessoa().email());
    if (p->nome2().empty()) p->set_nome2(o.pessoa().nome2());
    // Sources without a customer id are accepted. Ids "", "A", "A" pass, while "A", "B" stop the
    // request.
    if (!p->id().empty() && !o.pessoa().id().empty() && o.pessoa().id() != p->id()) {
      return absl::InvalidArgumentError("Os registros devem pertencer a um mesmo cliente.");
    }
    nota.set_desconto_valor(nota.desconto_valor() + o.desconto_valor());
    for (const auto& item : o.produtos()) {
      // Items merge only when both product and unit price, at five decimals, agree: P1 at 10 gives
      // "P1_10.00000", and P1 at 9.5 stays a separate line.
      const std::string chave =
          absl::StrFormat("%s_%.5f", item.produto_id(), item.valor_unitario());
      auto it = itens.find(chave);
      if (it == itens.end()) {
        ItemModel c = CopiaNfeItem(item);
        c.set_cfop("5929");
        // mutable_ipi creates the group when the source item has none.
        c.mutable_impostos()->mutable_ipi()->set_cst("99");
        auto* icms = c.mutable_impostos()->mutable_icms();
        // For CST 61 a rate found only in aliquota moves to aliquota_monofasica: 1.5 and 0 become
        // 0 and 1.5. An aliquota_monofasica already filled is left alone.
        if (icms->cst() == "61" && icms->aliquota() > 0 && icms->aliquota_monofasica() == 0) {
          icms->set_aliquota_monofasica(icms->aliquota());
          icms->set_aliquota(0);
        }
        it = itens.emplace(chave, std::move(c)).first;
        ordem.push_back(chave);
      } else {
        // The price is equal by the key, so quantities can be added: 2 and 3 units at 10.00 become
        // one line of 5.
        it->second.set_quantidade(it->second.quantidade() + item.quantidade());
        it->second.set_desconto_valor(it->second.desconto_valor() + item.desconto_valor());
      }
      // Computed as an item of the NF-e it joins (an NFC-e item loses its
      // IPI group, and the reprint's items carry IPI CST 99).
      CalculaItem(nota, it->second);
      // Runs after every merge, so the accumulated line is checked each time, against the source
      // note o rather than the new one.
      auto v = validation::Validation::NewWithContext(ctx);
      ValidateProduto(v, &*cfg, o, it->second);
      if (!v.Validated()) return v.InvalidArgument();
    }
    nota.set_obs(absl::StrFormat("%s%d, ", nota.obs(), o.numero()));
    auto* ref = nota.add_referencias();
    ref->set_chave(o.chave());
    ref->set_id(str::Uuid());
    *ref->mutable_createdat() = TimeUtil::GetCurrentTime();
    *ref->mutable_updatedat() = TimeUtil::GetCurrentTime();
  }
  // A second pass, because quantities and the note's discount are complete only after the last
  // source has been read.
  for (const auto& chave : ordem) {
    ItemModel& item = itens[chave];
    CalculaNfTotais(nota, &item, true);
    *nota.add_produtos() = item;
  }
  // The customer's own document wins; the one in the request serves only when the sources gave
  // none.
  const std::string documento =
      !nota.pessoa().cpfcnpj().empty() ? nota.pessoa().cpfcnpj() : r.pessoacpfcnpj();
  auto pessoa = dao_.BuscaPessoaPorCpfCnpj(ctx, documento);
  if (!pessoa.ok()) return pessoa.status();
  // The registered person is used only if no source brought a customer id, so it never replaces a
  // customer taken from the notes.
  if (nota.pessoa().id().empty() && pessoa->has_value() && !(*pessoa)->id().empty()) {
    PessoaDoCadastro(**pessoa, *nota.mutable_pessoa());
  }
  // Turns the separator left by the loop into a full stop: "12, 15, " becomes "12, 15."
  if (absl::EndsWith(nota.obs(), ", "))
    nota.set_obs(nota.obs().substr(0, nota.obs().size() - 2) + ".");
  if (auto st = Save(ctx, nota); !st.ok()) return st;
  ::nfe::GerarNFeReimpressaoResponse out;
  *out.mutable_nfe() = std::move(nota);
  return out;
}

}  // namespace dv::nfe
