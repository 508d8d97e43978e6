# bash completion for kessnar-cli

_kessnar_cli() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}

  case $prev in
    --pidfile | --logfile | --textfile)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --procfs | --sysfs)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --probes)
      mapfile -t COMPREPLY < <(compgen -W "auto native tools" -- "$cur")
      return
      ;;
    --apply)
      mapfile -t COMPREPLY < <(compgen -W "$(ps -eo pid= 2>/dev/null)" -- "$cur")
      return
      ;;
    --interval | --unload | --timeout)
      return
      ;;
  esac

  local options="--query --json --prometheus --check --daemon --stop --apply --unload
    --version --donate --interval --swap --no-suggest --pidfile --logfile --probes
    --explain --procfs --sysfs --textfile --timeout --help"
  mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
}

complete -F _kessnar_cli kessnar-cli
