/*
 * Decides whether the chosen documents may receive a note of the requested kind, and writes each
 * obstacle into the collector instead of returning it. ChecagemDaEmissao checks every document
 * alone, then the active product notes, then the group as a whole; a finding in one step does not
 * stop the next, so one call can report several. The NFS-e state is read from two places, the dfe
 * data and the document's own nfse fields.
 */
#include "apps/vendas/pedido/notas/nfe_checagem.h"

#include "apps/vendas/pedido/notas/nfe_pedido.h"
#include "apps/vendas/pedido/notas/nfse_emissao.h"

namespace dv::pedido {
namespace {

// Works by exclusion: an empty or unfamiliar situation counts as live, so a linked note in an
// unclear state still blocks a new one.
bool Viva(std::string_view situacao) {
  return situacao != "REJEITADA" && situacao != "CANCELADA" && situacao != "INUTILIZADA";
}

// NFS-e situations may come with the enum's prefix.
std::string_view SituacaoNfse(std::string_view situacao) {
  constexpr std::string_view kPrefixo = "SITUACAO_";
  if (situacao.substr(0, kPrefixo.size()) == kPrefixo) situacao.remove_prefix(kPrefixo.size());
  // The result is a view into the caller's text and is valid only as long as that text is.
  return situacao;
}

// The id wins over the CPF/CNPJ, and documents with neither share the empty key, so they compare
// as one customer.
std::string ChaveDoCliente(const ::pedido::Pedido& d) {
  return d.pessoa().id().empty() ? d.pessoa().cpfcnpj() : d.pessoa().id();
}

std::string NomeDoCliente(const ::pedido::Pedido& d) {
  return d.pessoa().nome().empty() ? "consumidor não identificado" : d.pessoa().nome();
}

bool CobradaComoServico(const ::pedido::Produto& p) {
  return !p.servico_nfse().codigo_servico_codigo().empty();
}

void ValidateEmissaoServico(validation::Validation& v, const ::pedido::Pedido& doc) {
  const auto& nfse = doc.dfe().nfse();
  const std::string_view situacao = SituacaoNfse(nfse.situacao());
  if (!nfse.id().empty() && situacao == "AUTORIZADA") {
    v.AddMessage("Pedido %d já possui nota fiscal de serviço AUTORIZADA vinculada", {doc.numero()});
    return;
  }
  // No id is required here, unlike the authorised case: a note still in processing blocks even
  // before it has one.
  if (situacao == "PROCESSANDO") {
    v.AddMessage(
        "Pedido %d tem uma NFS-e em processamento. Aguarde o resultado nas notificações antes de "
        "emitir outra.",
        {doc.numero()});
    return;
  }
  const std::string_view doDocumento = SituacaoNfse(doc.nfsesituacao());
  // With a key present, every situation but rejected or cancelled blocks, the empty one included.
  if (!doc.nfsechave().empty() && doDocumento != "REJEITADA" && doDocumento != "CANCELADA") {
    v.AddMessage("Pedido %d já possui uma NFSe (Serviço) autorizada ou em processamento.",
                 {doc.numero()});
  }
}

}  // namespace

std::optional<NotaVinculada> NotaProdutoAtiva(const ::pedido::Pedido& doc) {
  if (!doc.nfeid().empty() && Viva(doc.nfesituacao()))
    return NotaVinculada{"NF-e", doc.nfeid(), doc.nfesituacao(), doc.nfenumero()};
  // Reached also when an NF-e is linked but dead, so a cancelled NF-e does not hide a live NFC-e.
  if (!doc.nfceid().empty() && Viva(doc.nfcesituacao()))
    return NotaVinculada{"NFC-e", doc.nfceid(), doc.nfcesituacao(), doc.nfcenumero()};
  return std::nullopt;
}

void ValidateEmissao(validation::Validation& v, const ::pedido::Pedido& doc,
                     std::string_view tipo) {
  if (tipo == "nfe" || tipo == "nfce") {
    ValidateEmissaoProduto(v, doc, tipo);
  } else if (tipo == "nfse") {
    ValidateEmissaoServico(v, doc);
  }
}

void ValidateNotaDeVariosPedidos(validation::Validation& v,
                                 const std::vector<::pedido::Pedido>& docs, std::string_view tipo) {
  if (docs.size() < 2) return;
  const ::pedido::Pedido& primeiro = docs.front();
  for (const auto& d : docs) {
    if (ChaveDoCliente(d) == ChaveDoCliente(primeiro)) continue;
    v.AddMessage(
        "Os pedidos precisam ser do mesmo cliente para sair numa nota só: o pedido %d é de %s e o "
        "pedido %d, de %s.",
        {primeiro.numero(), NomeDoCliente(primeiro), d.numero(), NomeDoCliente(d)});
    // One mismatch is enough: the remaining checks make sense only for a single customer.
    return;
  }
  for (const auto& d : docs) {
    int comoServico = 0;
    // Each coded line adds 1. A document with three product lines, all three coded, has no goods
    // left for a product note, while for an NFS-e one coded line is enough.
    for (const auto& p : d.produtos()) comoServico += CobradaComoServico(p);
    if (tipo == "nfse") {
      if (d.servicos().empty() && comoServico == 0)
        v.AddMessage("Pedido %d não tem serviços para a NFS-e.", {d.numero()});
    } else if (d.produtos().empty() || comoServico == d.produtos_size()) {
      v.AddMessage("Pedido %d não tem produtos para a nota.", {d.numero()});
    }
  }
  // When NfseGeradaDosPedidos finds a note for this group, the check below is skipped; otherwise
  // an NFS-e with an id but no key on any document holds that document back.
  if (tipo != "nfse" || NfseGeradaDosPedidos(docs).has_value()) return;
  for (const auto& d : docs) {
    if (!d.dfe().nfse().id().empty() && d.dfe().nfse().chave().empty()) {
      v.AddMessage(
          "Pedido %d já tem uma NFS-e gerada e ainda não autorizada. Exclua essa NFS-e para "
          "faturar o pedido junto com os outros.",
          {d.numero()});
    }
  }
}

void ChecagemDaEmissao(validation::Validation& v, const std::vector<::pedido::Pedido>& docs,
                       std::string_view tipo) {
  for (const auto& d : docs) ValidateEmissao(v, d, tipo);
  ValidaNotaProdutoAtiva(v, docs, tipo);
  ValidateNotaDeVariosPedidos(v, docs, tipo);
}

}  // namespace dv::pedido
