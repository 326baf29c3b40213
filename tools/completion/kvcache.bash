# bash completion for kvcache: commands, options, and the subdomains, keys
# and feature ids of the store the command line names (--root is honoured).
# Installed as share/bash-completion/completions/kvcache; to use it without
# installing:  source tools/completion/kvcache.bash

_kvcache_commands="get set delete keys list dump import features set-feature verify watch help"

# Adds to COMPREPLY each NUL-ended name printed by "$@" that begins with cur.
_kvcache_add_names() {
  local name
  while IFS= read -r -d '' name; do
    [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <("$@" 2>/dev/null)
}

# The feature ids of a subdomain ("ID STATUS" lines; ids are escaped).
_kvcache_add_features() {
  local line
  while IFS= read -r line; do
    line=${line% *}
    [[ $line == "$cur"* ]] && COMPREPLY+=("$line")
  done < <("$@" 2>/dev/null)
}

_kvcache() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]}
  COMPREPLY=()
  # "=" is a word break of bash: "--root=DIR" arrives as "--root" "=" "DIR",
  # and right after the "=" the word being completed is the "=" itself.
  if [[ $cur == "=" && $prev == --* ]]; then
    cur=""
  elif [[ $prev == "=" && ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The global options that choose the store, the command, and the
  # positional arguments typed after it.
  local -a store=() args=()
  local command="" i word dashdash=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((dashdash)); then
      args+=("$word")
      continue
    fi
    if [[ $word == --* && ${COMP_WORDS[i + 1]} == "=" ]]; then
      word+="=${COMP_WORDS[i + 2]}"  # "--root" "=" "DIR" is one option
      ((i += 2))
    fi
    case $word in
      --root) store+=(--root "${COMP_WORDS[i + 1]}"); ((i++)) ;;
      --root=*) store+=("$word") ;;
      --timeout|--file) ((i++)) ;;
      --timeout=*|--file=*) ;;
      --) dashdash=1 ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=$word; else args+=("$word"); fi ;;
    esac
  done
  # Completion must never wait long for a locked store file.
  local -a run=("$tool" "${store[@]}" --timeout 1)

  case $prev in
    --root) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --timeout) return ;;
  esac
  # Where "=" is not a word break the option and its value are one word.
  case $cur in
    --root=*) COMPREPLY=($(compgen -d -P --root= -- "${cur#--root=}")); return ;;
    --file=*) COMPREPLY=($(compgen -f -P --file= -- "${cur#--file=}")); return ;;
    --timeout=*) return ;;
  esac

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--root --timeout --verbose -v --version --help -h" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$_kvcache_commands" -- "$cur"))
    fi
    return
  fi

  if [[ $cur == -* ]] && ((!dashdash)); then
    local options="--help --root --timeout --verbose"
    case $command in
      get) options+=" --json" ;;
      set) options+=" --stdin --file --strip-newline" ;;
      keys|list) options+=" --null --json" ;;
      dump) options+=" --sorted" ;;
      import) options+=" --replace --dry-run" ;;
      watch) options+=" --json --once --poll" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  local n=${#args[@]}
  case $command in
    help)
      ((n == 0)) && COMPREPLY=($(compgen -W "$_kvcache_commands" -- "$cur")) ;;
    import)
      ((n == 0)) && COMPREPLY=($(compgen -f -- "$cur")) ;;
    keys|features|dump)
      ((n == 0)) && _kvcache_add_names "${run[@]}" list --null ;;
    watch)
      _kvcache_add_names "${run[@]}" list --null ;;
    get)
      if ((n == 0)); then
        _kvcache_add_names "${run[@]}" list --null
      else
        _kvcache_add_names "${run[@]}" keys --null "${args[0]}"
      fi ;;
    set|delete)
      if ((n == 0)); then
        _kvcache_add_names "${run[@]}" list --null
      elif ((n == 1)); then
        _kvcache_add_names "${run[@]}" keys --null "${args[0]}"
      fi ;;
    set-feature)
      if ((n == 0)); then
        _kvcache_add_names "${run[@]}" list --null
      elif ((n == 1)); then
        _kvcache_add_features "${run[@]}" features "${args[0]}"
      fi ;;
  esac
}

complete -F _kvcache kvcache
