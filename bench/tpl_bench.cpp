// A note-sized render: the XML of one consumer note with 30 items (about
// 14 KB of output), the way the fiscal writer renders it — parse the
// templates, run them over C++ records, apply the "&" rule and minify.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tpl/exec.h"
#include "tpl/render.h"

namespace {

using dv::tpl::Record;

struct Item {
  int n = 0;
  std::string codigo, descricao, ncm, cfop, unidade;
  double quantidade = 0, unitario = 0, total = 0, base = 0, aliquota = 0, icms = 0;
};
struct Nota {
  std::string chave, natureza, emitente, cnpj;
  dv::types::Time emissao;
  std::vector<Item> itens;
  double total = 0;
};
void DescribeRecord(Record<Item>& r, const Item*) {
  r.Field("N", &Item::n).Field("Codigo", &Item::codigo).Field("Descricao", &Item::descricao);
  r.Field("NCM", &Item::ncm).Field("CFOP", &Item::cfop).Field("Unidade", &Item::unidade);
  r.Field("Quantidade", &Item::quantidade)
      .Field("Unitario", &Item::unitario)
      .Field("Total", &Item::total);
  r.Field("Base", &Item::base).Field("Aliquota", &Item::aliquota).Field("ICMS", &Item::icms);
}
void DescribeRecord(Record<Nota>& r, const Nota*) {
  r.Field("Chave", &Nota::chave)
      .Field("Natureza", &Nota::natureza)
      .Field("Emitente", &Nota::emitente);
  r.Field("CNPJ", &Nota::cnpj).Field("Emissao", &Nota::emissao).Field("Itens", &Nota::itens);
  r.Field("Total", &Nota::total);
}

constexpr const char* kTemplate = R"(<?xml version="1.0" encoding="UTF-8"?>
<NFe xmlns="http://www.portalfiscal.inf.br/nfe">
  <infNFe versao="4.00" Id="NFe{{.Chave}}">
    <ide>
      <natOp>{{.Natureza}}</natOp>
      <dhEmi>{{formatDataHora .Emissao "2006-01-02T15:04:05"}}-03:00</dhEmi>
    </ide>
    <emit><CNPJ>{{.CNPJ}}</CNPJ><xNome>{{.Emitente}}</xNome></emit>
    {{- range .Itens}}
    <det nItem="{{.N}}">
      <prod>
        <cProd>{{.Codigo}}</cProd>
        <xProd>{{.Descricao}}</xProd>
        <NCM>{{.NCM}}</NCM>
        <CFOP>{{.CFOP}}</CFOP>
        <uCom>{{.Unidade}}</uCom>
        <qCom>{{printf "%.4f" .Quantidade}}</qCom>
        <vUnCom>{{printf "%.5f" .Unitario}}</vUnCom>
        <vProd>{{printf "%.2f" .Total}}</vProd>
        <indTot>1</indTot>
      </prod>
      <imposto>
        <ICMS>{{if gt .Aliquota 0.0}}<ICMS00><orig>0</orig><CST>00</CST><vBC>{{printf "%.2f" .Base}}</vBC>
          <pICMS>{{printf "%.2f" .Aliquota}}</pICMS><vICMS>{{printf "%.2f" .ICMS}}</vICMS></ICMS00>
          {{- else}}<ICMS40><orig>0</orig><CST>40</CST></ICMS40>{{end}}</ICMS>
      </imposto>
    </det>
    {{- end}}
    <total><ICMSTot><vNF>{{printf "%.2f" .Total}}</vNF></ICMSTot></total>
  </infNFe>
</NFe>
)";

Nota MakeNota() {
  Nota nota;
  nota.chave = "23250512345678000199650010000001231000001234";
  nota.natureza = "VENDA";
  nota.emitente = "Padaria & Mercearia Boa Vista";
  nota.cnpj = "12345678000199";
  nota.emissao = dv::types::Time(absl::FromUnixSeconds(1746446887));
  for (int i = 1; i <= 30; ++i) {
    Item it{i,
            "P" + std::to_string(1000 + i),
            "Produto de teste número " + std::to_string(i),
            "19059090",
            "5102",
            "UN",
            1.0 + i,
            3.75 * i,
            0,
            0,
            i % 2 ? 18.0 : 0.0,
            0};
    it.total = it.quantidade * it.unitario;
    it.base = it.total;
    it.icms = it.base * it.aliquota / 100;
    nota.total += it.total;
    nota.itens.push_back(it);
  }
  return nota;
}

void BM_RenderNoteXml(benchmark::State& state) {
  Nota nota = MakeNota();
  auto data = dv::tpl::ToValue(nota);
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = dv::tpl::RenderTemplateString("nota.xml", kTemplate, data);
    bytes = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderNoteXml)->Unit(benchmark::kMicrosecond);

// The same without parsing and tidying: execution alone over a parsed set.
void BM_ExecuteParsedNote(benchmark::State& state) {
  Nota nota = MakeNota();
  auto data = dv::tpl::ToValue(nota);
  dv::tpl::TemplateSet set("templates", dv::tpl::SharedFunctions());
  if (!set.Parse("nota", kTemplate).ok()) state.SkipWithError("parse");
  for (auto _ : state) {
    std::string out;
    benchmark::DoNotOptimize(set.Execute("nota", data, &out));
  }
}
BENCHMARK(BM_ExecuteParsedNote)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
