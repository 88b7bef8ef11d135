#!/usr/bin/env bash
# Fails when the terminal program links a library that only the cloud runs.
#
#   scripts/check-terminal-links.sh GRAPH [PROGRAM]
#
# GRAPH is the link graph the configuration writes (build/dv_link_graph.tsv,
# cmake/DvLinkGraph.cmake): every target of the build, "cloud" for those whose
# dv_library says CLOUD, and every direct link between two of them. PROGRAM
# (dorvesta by default) and everything it links, directly or through another
# library, must hold no cloud library; each one found is named with the
# library that pulled it in and the whole road from the program.
set -euo pipefail

graph=${1:?uso: check-terminal-links.sh GRAFO [PROGRAMA]}
program=${2:-dorvesta}
if [[ ! -r $graph ]]; then
  echo "grafo de ligação não encontrado: $graph (configure o build com cmake)"
  exit 1
fi

awk -F'\t' -v program="$program" -v graph="$graph" '
$1 == "target" { known[$2] = 1; if ($4 == "cloud") { cloud[$2] = 1; clouds++ }; next }
$1 == "link" { n = ++out[$2]; to[$2, n] = $3; next }
$1 == "unread" { unread[$2] = unread[$2] " " $3; next }
NF > 0 { printf "%s: linha não reconhecida: %s\n", graph, $0; bad++ }
END {
  if (!(program in known)) {
    printf "%s: o programa %s não está no grafo de ligação\n", graph, program
    exit 1
  }
  # Without any library marked, the check would pass for nothing.
  if (clouds == 0) {
    printf "%s: nenhuma biblioteca marcada CLOUD: o grafo não diz o que é só da nuvem\n", graph
    exit 1
  }
  # Breadth first, so that each library is reported by its shortest road.
  queue[1] = program; seen[program] = 1; head = 1; tail = 1
  while (head <= tail) {
    t = queue[head++]
    if (t in unread) {
      printf "%s liga%s, que o grafo não sabe ler: confira à mão ou ensine cmake/DvLinkGraph.cmake\n", t, unread[t]
      bad++
    }
    for (i = 1; i <= out[t]; i++) {
      d = to[t, i]
      if (d in seen) continue
      seen[d] = 1; parent[d] = t; queue[++tail] = d
    }
  }
  for (i = 1; i <= tail; i++) {
    d = queue[i]
    if (!(d in cloud)) continue
    road = d
    for (p = parent[d]; p != ""; p = parent[p]) road = p " -> " road
    printf "%s liga a biblioteca só da nuvem %s, puxada por %s (%s)\n", program, d, parent[d], road
    bad++
  }
  exit (bad > 0)
}' "$graph"
