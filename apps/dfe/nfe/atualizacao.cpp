// The update of a stored incoming note's own fields through the CRUD
// server: the header, the supplier's data, the places and the transport come
// from the request; items, payments, instalments, the situation and an
// imported note's key keep to their own operations. Item taxes follow a
// change of destination, and changed values are spread and totalled again.
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfe/service.h"

namespace dv::nfe {

namespace {

using ::nfe::Nfe;

// The recipient's fields an update takes (not nome2, endComplemento,
// enviarNfePorEmail nor avulso).
void CopiaPessoa(const ::nfe::Pessoa& de, ::nfe::Pessoa& para) {
  para.set_id(de.id());
  para.set_nome(de.nome());
  para.set_cpfcnpj(de.cpfcnpj());
  para.set_ie(de.ie());
  para.set_isentoie(de.isentoie());
  para.set_contribuinte(de.contribuinte());
  para.set_revenda(de.revenda());
  para.set_endcep(de.endcep());
  para.set_endendereco(de.endendereco());
  para.set_endnumero(de.endnumero());
  para.set_endbairro(de.endbairro());
  para.set_endcidade(de.endcidade());
  para.set_endcidadecod(de.endcidadecod());
  para.set_enduf(de.enduf());
  para.set_telefone(de.telefone());
  para.set_email(de.email());
}

template <class M>
void CopiaGrupo(bool tem, const M& de, M* para, void (Nfe::*limpa)(), Nfe& nota) {
  if (tem) {
    *para = de;
  } else {
    (nota.*limpa)();
  }
}

void CopiaCabecalho(const Nfe& de, Nfe& para) {
  para.set_ibs_cbs_habilitado(de.ibs_cbs_habilitado());
  CopiaGrupo(de.has_data_hora_emissao(), de.data_hora_emissao(), para.mutable_data_hora_emissao(),
             &Nfe::clear_data_hora_emissao, para);
  CopiaGrupo(de.has_data_hora_saida(), de.data_hora_saida(), para.mutable_data_hora_saida(),
             &Nfe::clear_data_hora_saida, para);
  para.set_chave(de.chave());
  para.set_natureza_operacao(de.natureza_operacao());
  para.set_tipo_ambiente(de.tipo_ambiente());
  para.set_tipo_operacao(de.tipo_operacao());
  para.set_forma_emissao(de.forma_emissao());
  para.set_finalidade_emissao(de.finalidade_emissao());
  para.set_tipo_nota_debito(de.tipo_nota_debito());
  para.set_tipo_nota_credito(de.tipo_nota_credito());
  para.set_entrada_cadastra_produto_nao_vinculado(de.entrada_cadastra_produto_nao_vinculado());
  para.set_entrada_aplica_calculo_venda_custo(de.entrada_aplica_calculo_venda_custo());
  *para.mutable_pag_antecipado_refs() = de.pag_antecipado_refs();
  para.set_desconto_valor(de.desconto_valor());
  para.set_desconto_percentual(de.desconto_percentual());
  para.set_valor_seguro(de.valor_seguro());
  para.set_valor_frete(de.valor_frete());
  para.set_valor_outras_despesas(de.valor_outras_despesas());
  para.set_obs(de.obs());
  CopiaGrupo(de.has_compra(), de.compra(), para.mutable_compra(), &Nfe::clear_compra, para);
  para.set_serie(de.serie());
  CopiaGrupo(de.has_local_entrega(), de.local_entrega(), para.mutable_local_entrega(),
             &Nfe::clear_local_entrega, para);
  CopiaGrupo(de.has_local_retirada(), de.local_retirada(), para.mutable_local_retirada(),
             &Nfe::clear_local_retirada, para);
  para.set_transp_mod_frete(de.transp_mod_frete());
  para.set_transp_id(de.transp_id());
  para.set_transp_cpf_cnpj(de.transp_cpf_cnpj());
  para.set_transp_nome(de.transp_nome());
  para.set_transp_ie(de.transp_ie());
  para.set_transp_endereco(de.transp_endereco());
  para.set_transp_municipio(de.transp_municipio());
  para.set_transp_uf(de.transp_uf());
  para.set_transp_veic_placa(de.transp_veic_placa());
  para.set_transp_veic_uf(de.transp_veic_uf());
  para.set_transp_veic_rntc(de.transp_veic_rntc());
  CopiaPessoa(de.pessoa(), *para.mutable_pessoa());
}

}  // namespace

absl::Status Service::OnBeforeUpdate(const Context& ctx, Nfe& gravada,
                                     const ::nfe::UpdateNfeRequest& req) const {
  if (!req.has_nfe()) return absl::OkStatus();
  const Nfe& pedida = req.nfe();
  const Nfe antes = gravada;
  CopiaCabecalho(pedida, gravada);
  const auto& p = gravada.pessoa();
  const bool destinoMudou = UfDestino(gravada) != UfDestino(antes) ||
                            gravada.local_retirada().uf() != antes.local_retirada().uf();
  const bool ieMudou = p.ie() != antes.pessoa().ie() || p.isentoie() != antes.pessoa().isentoie();
  const bool revendaMudou = p.revenda() != antes.pessoa().revenda();
  const bool valoresMudaram = gravada.desconto_valor() != antes.desconto_valor() ||
                              gravada.desconto_percentual() != antes.desconto_percentual() ||
                              gravada.valor_seguro() != antes.valor_seguro() ||
                              gravada.valor_frete() != antes.valor_frete() ||
                              gravada.valor_outras_despesas() != antes.valor_outras_despesas();

  absl::Status erro;
  auto cfg = LeConfig(ctx, &erro);
  if (!erro.ok()) return erro;
  if (!cfg) return absl::NotFoundError("Configuração não encontrada");

  if (destinoMudou || ieMudou || revendaMudou) {
    const bool contribuinte = DestinatarioContribuinteIcms(gravada.pessoa());
    for (auto& item : *gravada.mutable_produtos()) {
      SetAliquotasInterestaduais(gravada, item, *cfg, contribuinte);
      CalculaNfTotais(gravada, &item, false);
      CalculaItem(gravada, item);
      CalculaNfTotais(gravada, &item, true);
    }
  }
  // The situation and the key of an incoming note are the supplier's and
  // the company's decisions, not an edit's; a note typed by hand takes the
  // number it is given.
  if (antes.importada()) gravada.set_chave(antes.chave());
  if (gravada.situacao() == "DIGITADA" && pedida.numero() > 0) gravada.set_numero(pedida.numero());
  if (auto st = InputParser(ctx, gravada, /*itens=*/false); !st.ok())
    return absl::InvalidArgumentError(st.message());
  // Unchanged values are spread as they were: a supplier's note keeps the
  // shares and the total its XML gives.
  if (valoresMudaram || destinoMudou || ieMudou || revendaMudou) {
    RateiaValoresNosItens(gravada);
    CalculaTotal(gravada);
  }
  return absl::OkStatus();
}

}  // namespace dv::nfe
