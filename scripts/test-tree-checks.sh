#!/usr/bin/env bash
# The tree checks' own cases: each check run on a small fixture made here,
# once where it must pass and once where it must fail with its message.
#
#   scripts/test-tree-checks.sh [CMAKE]    (the cmake that configures a fixture)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cmake=${1:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME CODE PATTERN COMMAND...: COMMAND exits with CODE and, when
# PATTERN is not empty, prints a line matching it.
expect() {
  local name=$1 code=$2 pattern=$3
  shift 3
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  if [[ $rc -ne $code ]]; then
    printf 'FALHOU %s: saiu com %d, esperado %d\n%s\n' "$name" "$rc" "$code" "$out"
    failed=1
  elif [[ -n $pattern ]] && ! grep -qE -- "$pattern" <<<"$out"; then
    printf 'FALHOU %s: a saída não tem /%s/\n%s\n' "$name" "$pattern" "$out"
    failed=1
  else
    printf 'ok %s\n' "$name"
  fi
}

# --- The terminal's link graph ------------------------------------------------
# dorvesta -> dv_pdv -> dv_vendas -> dv_base; dv_nuvem (cloud) -> dv_base.
graph() {
  printf 'target\t%s\t%s\t%s\n' dorvesta EXECUTABLE - dv_pdv STATIC_LIBRARY - \
    dv_vendas STATIC_LIBRARY - dv_base STATIC_LIBRARY - dv_nuvem STATIC_LIBRARY cloud
  printf 'link\t%s\t%s\n' dorvesta dv_pdv dv_pdv dv_vendas dv_vendas dv_base dv_nuvem dv_base
}
graph >"$work/limpo.tsv"
expect "links: nenhuma biblioteca da nuvem" 0 "" "$here/check-terminal-links.sh" "$work/limpo.tsv"

# A terminal library that links the cloud one, two steps down the road.
{ graph; printf 'link\tdv_vendas\tdv_nuvem\n'; } >"$work/viola.tsv"
expect "links: a biblioteca da nuvem e quem a puxou" 1 \
  "^dorvesta liga a biblioteca só da nuvem dv_nuvem, puxada por dv_vendas \(dorvesta -> dv_pdv -> dv_vendas -> dv_nuvem\)$" \
  "$here/check-terminal-links.sh" "$work/viola.tsv"

# The program itself linking it.
{ graph; printf 'link\tdorvesta\tdv_nuvem\n'; } >"$work/direta.tsv"
expect "links: ligada pelo próprio programa" 1 "puxada por dorvesta \(dorvesta -> dv_nuvem\)" \
  "$here/check-terminal-links.sh" "$work/direta.tsv"

# A link entry the graph could not read is not taken as clean.
{ graph; printf 'unread\tdv_pdv\t$<IF:x,dv_nuvem,>\n'; } >"$work/ilegivel.tsv"
expect "links: entrada ilegível" 1 "dv_pdv liga .*que o grafo não sabe ler" \
  "$here/check-terminal-links.sh" "$work/ilegivel.tsv"

# No library marked cloud, or no program: nothing was checked.
graph | sed 's/\tcloud$/\t-/' >"$work/sem_nuvem.tsv"
expect "links: nenhuma marcada" 1 "nenhuma biblioteca marcada CLOUD" \
  "$here/check-terminal-links.sh" "$work/sem_nuvem.tsv"
expect "links: programa ausente" 1 "o programa caixa não está no grafo" \
  "$here/check-terminal-links.sh" "$work/limpo.tsv" caixa

# The graph as the configuration writes it, from a small project made with
# the tree's own CMake functions: the program links a library of another
# folder, which links the cloud library privately.
proj=$work/projeto
mkdir -p "$proj/nuvem" "$proj/caixa" "$proj/programa"
cat >"$proj/CMakeLists.txt" <<FIM
cmake_minimum_required(VERSION 3.25)
project(fixture LANGUAGES CXX)
set(DV_BUILD_TESTS OFF)
function(dv_finish_target)
endfunction()
function(dv_use_pch)
endfunction()
include($here/../cmake/DvTargets.cmake)
include($here/../cmake/DvLinkGraph.cmake)
add_subdirectory(nuvem)
add_subdirectory(caixa)
add_subdirectory(programa)
FIM
touch "$proj/nuvem/nuvem.cpp" "$proj/caixa/caixa.cpp" "$proj/programa/main.cpp"
echo 'dv_library(dv_nuvem CLOUD SOURCES nuvem.cpp)' >"$proj/nuvem/CMakeLists.txt"
echo 'dv_library(dv_caixa SOURCES caixa.cpp)' >"$proj/caixa/CMakeLists.txt"
printf 'add_executable(dorvesta main.cpp)\ntarget_link_libraries(dorvesta PRIVATE dv_caixa)\n' \
  >"$proj/programa/CMakeLists.txt"
if "$cmake" -S "$proj" -B "$proj/build" >"$work/cmake.log" 2>&1; then
  expect "links: grafo de um projeto, limpo" 0 "" \
    "$here/check-terminal-links.sh" "$proj/build/dv_link_graph.tsv"
  # Made from the program's folder and private: CMake records it as
  # $<LINK_ONLY:dv_nuvem> behind marks of that folder.
  echo 'target_link_libraries(dv_caixa PRIVATE dv_nuvem)' >>"$proj/programa/CMakeLists.txt"
  "$cmake" -S "$proj" -B "$proj/build" >>"$work/cmake.log" 2>&1
  expect "links: grafo de um projeto, a nuvem puxada" 1 \
    "^dorvesta liga a biblioteca só da nuvem dv_nuvem, puxada por dv_caixa \(dorvesta -> dv_caixa -> dv_nuvem\)$" \
    "$here/check-terminal-links.sh" "$proj/build/dv_link_graph.tsv"
else
  printf 'FALHOU links: o projeto de teste não configurou\n'
  cat "$work/cmake.log"
  failed=1
fi

# --- Texts of cloud services in the terminal's program -----------------------
printf 'cabeçalho\0Estoque ajustado com sucesso\0resto' >"$work/com_texto.bin"
printf 'cabeçalho\0nada da nuvem\0' >"$work/sem_texto.bin"
expect "textos: nenhum da nuvem" 0 "" "$here/check-terminal-texts.sh" "$work/sem_texto.bin" \
  "Estoque ajustado com sucesso"
expect "textos: um da nuvem" 1 '^com_texto.bin carrega o texto de um serviço só da nuvem: "Estoque ajustado com sucesso"$' \
  "$here/check-terminal-texts.sh" "$work/com_texto.bin" "Estoque ajustado com sucesso" "outro"
expect "textos: programa ausente" 1 "programa não encontrado" \
  "$here/check-terminal-texts.sh" "$work/nao_existe.bin" "x"

# --- The layers' "runs in" -----------------------------------------------------
tree=$work/arvore
mkdir -p "$tree/docs" "$tree/a" "$tree/m" "$tree/n" "$tree/p"
cat >"$tree/docs/LAYOUT.md" <<'EOF'
| folder | layer | runs in | what it holds | who may include it |
|---|---|---|---|---|
| `a/` | framework | terminal | the terminal's | all |
| `m/` | framework | both | both editions' | all |
| `n/` | framework | cloud | the cloud's | all; `m/` (its cloud share) |
| `p/` | program | both | a benchmark | none |
EOF
echo '#pragma once' >"$tree/n/nuvem.h"
echo '#pragma once' >"$tree/a/caixa.h"
printf '#include "a/caixa.h"\n' >"$tree/n/usa_caixa.cpp"
printf '#include "n/nuvem.h"\n' >"$tree/m/parte_da_nuvem.cpp"
printf '#include "n/nuvem.h"\n' >"$tree/p/medida.cpp"
printf '#include "n/nuvem.h"\n' >"$tree/a/caixa_test.cpp"
expect "layers: só inclusões permitidas" 0 "" "$here/check-layers.sh" "$tree"

printf '#include "a/caixa.h"\n#include "n/nuvem.h"\n' >"$tree/a/caixa.cpp"
expect "layers: pasta do terminal inclui a da nuvem" 1 \
  "^a/caixa.cpp:2: a \(roda em terminal\) não pode incluir n/nuvem.h \(só na nuvem\)$" \
  "$here/check-layers.sh" "$tree"
rm "$tree/a/caixa.cpp"

# Two services whose rows name each other: one way is allowed, both ways
# (outside test files) close a circle.
mkdir -p "$tree/s" "$tree/u"
cat >>"$tree/docs/LAYOUT.md" <<'EOF'
| `s/` | service | both | the core | `u/` |
| `u/` | service | both | a room over it | `s/` |
EOF
echo '#pragma once' >"$tree/s/nucleo.h"
echo '#pragma once' >"$tree/u/sala.h"
printf '#include "s/nucleo.h"\n' >"$tree/u/sala.cpp"
printf '#include "u/sala.h"\n' >"$tree/s/nucleo_test.cpp"
expect "layers: serviços numa direção só" 0 "" "$here/check-layers.sh" "$tree"
printf '#include "u/sala.h"\n' >"$tree/s/nucleo.cpp"
expect "layers: serviços em círculo" 1 \
  "^inclusões em círculo: (s -> u -> s \(s/nucleo.cpp:1 inclui u/sala.h; u/sala.cpp:1 inclui s/nucleo.h\)|u -> s -> u \(u/sala.cpp:1 inclui s/nucleo.h; s/nucleo.cpp:1 inclui u/sala.h\))$" \
  "$here/check-layers.sh" "$tree"
rm "$tree/s/nucleo.cpp"

sed -i 's/| `m\/` | framework | both |/| `m\/` | framework | everywhere |/' "$tree/docs/LAYOUT.md"
expect "layers: valor desconhecido" 1 '"runs in" desconhecido "everywhere" na linha de m' \
  "$here/check-layers.sh" "$tree"

exit $failed
