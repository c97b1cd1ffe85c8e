#!/usr/bin/env bash
# The shell completion as an interactive bash runs it on TAB: subcommands,
# options, format and generator names (one after another's comma) and files;
# the zsh script parses, and both say what --help says.
#   completion.sh COMPLETION_DIR TARVEX
set -euo pipefail
scripts=$1
tarvex=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "completion test: $*" >&2; exit 1; }
cd "$work"
touch scenario.toml simulation.txt

# What TAB offers after the words given, the last one being completed.
offers() {
  bash --norc --noprofile -i -c '
    source "$1"; shift
    complete -p tarvex >/dev/null || exit 3
    COMP_WORDS=(tarvex "$@"); COMP_CWORD=$#; COMP_LINE="tarvex $*"; COMP_POINT=${#COMP_LINE}
    _tarvex tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' bash "$scripts/tarvex.bash" "$@" 2>/dev/null
}
expect() {   # expect "WORDS..." -- EXPECTED (one line each, sorted)
  local words=() expected
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  expected=$(printf '%s\n' "$@" | sort)
  got=$(offers "${words[@]}")
  [ "$got" = "$expected" ] || fail "tarvex ${words[*]}<TAB> offers [$(echo $got)], not [$(echo $expected)]"
}

formats=$("$tarvex" simulate --help | sed -n 's/.*(default text): \(.*\)\. Files other.*/\1/p' | tr -d ,)
[ -n "$formats" ] || fail "simulate --help names no formats"
expect sim -- simulate
expect "" -- simulate check-penetrance penetrance phenotype report
expect penetrance m -- make
expect simulate --format "" -- $formats
expect simulate --format vcf -- vcf vcf.gz
expect simulate --format text,b -- text,bcf text,bcf-u text,bgen
expect simulate --generator "" -- exact philox
expect simulate --gener -- --generator
expect penetrance make --rank-by "" -- edm cor
expect simulate -o sim -- simulation.txt
expect simulate sc -- scenario.toml
expect simulate --cases "" --        # a number: nothing to offer
expect simulate scenario.toml --seed 3 --q -- --quiet

# Every option of every --help, and nothing more, is offered after "-".
for command in "" simulate check-penetrance "penetrance describe" "penetrance make" report; do
  read -ra words <<<"$command"
  from_help=$("$tarvex" ${command} --help | sed -n '/^Options:/,/^$/p' | grep -Eo '^  (-[a-z],)?--[a-z-]+' |
              tr ',' '\n' | sed 's/^ *//' | sort)
  [ "$(offers "${words[@]}" -)" = "$from_help" ] || fail "tarvex $command -<TAB> differs from its --help"
done

# zsh: the script parses, and an interactive zsh (on a pseudo-terminal) with
# compinit completes by it; each step waits for what TAB must show.
if command -v zsh >/dev/null; then
  zsh -n "$scripts/tarvex.zsh" || fail "the zsh script does not parse"
  mkdir functions && cp "$scripts/tarvex.zsh" functions/_tarvex
  cat >zsh-tab.zsh <<'ZSH'
zmodload zsh/zpty
zpty z 'zsh -f -i'
zpty -w z "PS1='> '; fpath=($PWD/functions \$fpath); autoload -U compinit; compinit -u -D; function tarvex { }"
zpty -w z 'print RE""ADY'
zpty -r z out '*READY*'
zpty -wn z $'tarvex simulate --format \t'
zpty -r z out '*gametes*vcf.gz*' && print formats
zpty -wn z $'\C-u\C-l'
zpty -wn z $'tarvex sim\t'
zpty -r z out '*ulate*' && print subcommand
zpty -wn z $'\C-u\C-l'
zpty -wn z $'tarvex simulate --gener\t'
zpty -r z out '*ator*' && print option
zpty -d z
ZSH
  got=$(timeout 10 zsh -f zsh-tab.zsh 2>/dev/null | tr '\n' ' ') || true
  [ "$got" = "formats subcommand option " ] || fail "zsh completion: got only '$got' of 'formats subcommand option'"
fi
"$tarvex" --completion fish >/dev/null 2>&1 && fail "--completion fish made a script"
echo "completion test: passed"
