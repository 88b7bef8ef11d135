#!/usr/bin/env bash
# Fails when an #include goes against the layers written in docs/LAYOUT.md, or
# when a folder with C++ code has no row there.
#
#   scripts/check-layers.sh [ROOT]     (ROOT: another tree, for the checks' own cases)
#
# Each folder row of LAYOUT.md reads
#   | `folder/` ... | layer | runs in | what it holds | who may include it |
# (one or more folders; `folder/**` covers the folder and everything below it).
# The layers:
#   framework     includes framework and generated schema headers
#   schema        includes framework and schema
#   service       includes framework, schema, and a service whose row names it
#                 (or a folder above it) in "who may include it"
#   program       anything
#   test support  anything; included by programs, test support and test files
# Test files (*_test.cpp, files under testing/ or testdata/) may also include
# schema servers and test support.
#
# "runs in" is terminal, cloud or both: outside test files, a folder that runs
# in the terminal (terminal or both) includes nothing of a folder that runs
# only in the cloud, unless that folder's row names it in "who may include it"
# (the cloud share of a folder that holds both); programs that run in both
# (tests, benchmarks) include either.
#
# Services include one another one way: folders whose files (test files
# aside, which build into the test programs) include each other, directly or
# round a longer road, are reported as a circle with one include of each step.
set -euo pipefail
if [[ $# -gt 0 ]]; then
  cd "$1"
else
  cd "$(dirname "$0")/.."
fi

layout=docs/LAYOUT.md
if [[ $# -eq 0 ]] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t files < <(find . -path ./build -prune -o -type f -print | sed 's|^\./||')
fi
code=()
for f in "${files[@]}"; do
  case "$f" in *.h | *.cpp | *.cc | *.inc) code+=("$f") ;; esac
done

{
  printf '%s\n' "${files[@]}" | sed 's/^/F\t/'
  grep -H -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${code[@]}" |
    sed -E 's/^([^:]+):([0-9]+):.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/I\t\1\t\2\t\3/'
} | awk -F'\t' -v layout="$layout" '
function dir(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "." }
# The row of a folder: exact, else the closest "/**" row above it.
function row(d,   p) {
  if (d in exact) return d
  p = d
  while (p != "") {
    if (p in deep) return p
    if (p !~ /\//) break
    p = dir(p)
  }
  return ""
}
function covers(list, d,   n, i, items) {
  n = split(list, items, " ")
  for (i = 1; i <= n; i++) {
    if (items[i] ~ /\/\*\*$/) {
      sub(/\/\*\*$/, "", items[i])
      if (d == items[i] || index(d, items[i] "/") == 1) return 1
    } else if (d == items[i]) return 1
  }
  return 0
}
function istest(f) { return f ~ /_test\.(cpp|cc)$/ || f ~ /(^|\/)(testing|testdata)\// }
BEGIN {
  while ((getline line < layout) > 0) {
    if (line !~ /^\| `[^`]+\/(\*\*)?`[ ,]/) continue
    n = split(line, c, "|")
    kind = c[3]; gsub(/^ +| +$/, "", kind)
    where = c[4]; gsub(/^ +| +$/, "", where)
    by = c[n - 1]
    who = ""
    while (match(by, /`[^`]+`/)) {
      w = substr(by, RSTART + 1, RLENGTH - 2); sub(/\/$/, "", w)
      who = who " " w
      by = substr(by, RSTART + RLENGTH)
    }
    folders = c[2]
    while (match(folders, /`[^`]+`/)) {
      folder = substr(folders, RSTART + 1, RLENGTH - 2)
      folders = substr(folders, RSTART + RLENGTH)
      if (folder ~ /\/\*\*$/) { sub(/\/\*\*$/, "", folder); deep[folder] = 1 }
      else { sub(/\/$/, "", folder); exact[folder] = 1 }
      layer[folder] = kind
      runs[folder] = where
      allowed[folder] = who
      if (kind !~ /^(framework|schema|service|program|test support)$/) {
        printf "%s: camada desconhecida \"%s\" na linha de %s\n", layout, kind, folder
        bad++
      }
      if (where !~ /^(terminal|cloud|both)$/) {
        printf "%s: \"runs in\" desconhecido \"%s\" na linha de %s (terminal, cloud ou both)\n",
               layout, where, folder
        bad++
      }
    }
  }
}
$1 == "F" {
  tracked[$2] = 1
  if ($2 ~ /\.(h|cpp|cc|inc)$/ && row(dir($2)) == "") missing[dir($2)] = 1
  next
}
$1 == "I" {
  src = $2; inc = $4
  if (inc in tracked) tgt = inc
  else if (("pb/" inc) in tracked) tgt = "pb/" inc
  else if (inc ~ /\.pb\.h$/) next   # generated from a schema: every layer may use it
  else next                          # a library outside the tree
  a = row(dir(src)); b = row(dir(tgt))
  if (a == "") { missing[dir(src)] = 1; next }
  if (b == "") { missing[dir(tgt)] = 1; next }
  if (a == b) next
  t = istest(src)
  # A program of both editions (tests, benchmarks) reaches either; a folder
  # holding both reaches the cloud folders whose row names it (its cloud share).
  if (!t && runs[a] != "cloud" && runs[b] == "cloud" &&
      !(layer[a] == "program" && runs[a] == "both") && !covers(allowed[b], dir(src))) {
    printf "%s:%s: %s (roda em %s) não pode incluir %s (só na nuvem)\n", src, $3, a, runs[a], inc
    bad++
    next
  }
  la = layer[a]; lb = layer[b]
  if (la == "service" && lb == "service" && !t && !((a, b) in step)) {
    step[a, b] = src ":" $3 " inclui " inc
    out[a] = out[a] " " b
  }
  ok = 0
  if (la == "program" || la == "test support") ok = 1
  else if (lb == "test support") ok = t
  else if (lb == "framework") ok = 1
  else if (lb == "schema") ok = (la != "framework") || t
  else if (lb == "service") ok = (la == "service") && covers(allowed[b], dir(src))
  else if (lb == "program") ok = 0
  if (!ok) {
    printf "%s:%s: %s (%s) não pode incluir %s (%s)\n", src, $3, a, la, inc, lb
    bad++
  }
}
# Depth first over the includes between services; a step back to a folder still on
# the road closes a circle, printed from that folder round to it again.
function visit(u,   n, i, vs, v, p, road, why) {
  color[u] = 1
  n = split(out[u], vs, " ")
  for (i = 1; i <= n; i++) {
    v = vs[i]
    if (color[v] == 1) {
      road = v; why = step[u, v]
      for (p = u; p != v; p = parent[p]) { road = p " -> " road; why = step[parent[p], p] "; " why }
      printf "inclusões em círculo: %s -> %s (%s)\n", v, road, why
      bad++
    } else if (!color[v]) {
      parent[v] = u
      visit(v)
    }
  }
  color[u] = 2
}
END {
  for (d in missing) { printf "a pasta %s não tem linha em %s\n", d, layout; bad++ }
  for (d in out) if (!color[d]) visit(d)
  exit (bad > 0)
}'
