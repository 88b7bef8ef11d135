#!/usr/bin/env bash
# Fails when a program's binary carries any of the given texts: the texts of
# a cloud-only library, which the terminal must not hold even by a road the
# link graph does not show (a source file compiled in twice, a copied table).
#
#   scripts/check-terminal-texts.sh PROGRAM TEXT...
set -euo pipefail

program=${1:?uso: check-terminal-texts.sh PROGRAMA TEXTO...}
shift
if [[ $# -eq 0 ]]; then
  echo "nenhum texto a procurar em $program"
  exit 1
fi
if [[ ! -r $program ]]; then
  echo "programa não encontrado: $program (construa-o antes)"
  exit 1
fi
bad=0
for text in "$@"; do
  if grep -qaF -- "$text" "$program"; then
    printf '%s carrega o texto "%s"\n' "$program" "$text"
    bad=1
  fi
done
exit $bad
