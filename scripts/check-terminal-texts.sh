#!/usr/bin/env bash
# Fails when the terminal program carries a text that only a cloud service
# says: a sign that the service's code was linked in after all.
#
#   scripts/check-terminal-texts.sh PROGRAM TEXT...
#
# Each TEXT is looked for byte by byte in the built PROGRAM; each one found is
# named.
set -euo pipefail

program=${1:?uso: check-terminal-texts.sh PROGRAMA TEXTO...}
shift
if [[ ! -r $program ]]; then
  echo "programa não encontrado: $program (construa-o antes)"
  exit 1
fi
if [[ $# -eq 0 ]]; then
  echo "nenhum texto para procurar em $program"
  exit 1
fi
bad=0
for text in "$@"; do
  if LC_ALL=C grep -qaF -- "$text" "$program"; then
    printf '%s carrega o texto de um serviço só da nuvem: "%s"\n' "$(basename "$program")" "$text"
    bad=1
  fi
done
exit $bad
