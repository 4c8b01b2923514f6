# bash completion of the velmora command: its commands, their options, and files where a
# command takes one.
_velmora() {
  local cur prev words cword
  _init_completion || return

  local commands="parse process-all delete-doc store binary-read upd-img-and-path convert
    demo watch status retry datasource proc-supported type-name actual-type bind-type check"
  local i command="" sub=""
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --registry) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=${words[i]}
        elif [[ $command == store && -z $sub ]]; then
          sub=${words[i]}
        fi
        ;;
    esac
  done

  case $prev in
    --registry)
      _filedir
      return
      ;;
    --out)
      # - : standard output
      _filedir
      [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
      return
      ;;
    --dir)
      _filedir -d
      return
      ;;
    --type)
      COMPREPLY=($(compgen -W "DOC XLS" -- "$cur"))
      return
      ;;
    --format)
      if [[ $command == status || $command == convert || $command == watch ]]; then
        COMPREPLY=($(compgen -W "text json" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "tsv json" -- "$cur"))
      fi
      return
      ;;
    --jobs | --dsn | --interval | --max-age)
      return
      ;;
  esac

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "$commands --registry --help --version" -- "$cur"))
    return
  fi
  case $command in
    store)
      if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "init upload list --help" -- "$cur"))
      elif [[ $sub == upload ]]; then
        if [[ $cur == -* ]]; then
          # - : the document from standard input
          COMPREPLY=($(compgen -W "- --type --help" -- "$cur"))
        else
          _filedir '@(doc|DOC|xls|XLS)'
        fi
      elif [[ $sub == list ]]; then
        COMPREPLY=($(compgen -W "--format --help" -- "$cur"))
      fi
      ;;
    convert)
      COMPREPLY=($(compgen -W "--dsn --jobs --pending --format -q --quiet -v --verbose --help" -- "$cur"))
      ;;
    watch)
      COMPREPLY=($(compgen -W "--dsn --jobs --interval --format --listen -q --quiet -v --verbose --help" -- "$cur"))
      ;;
    status)
      COMPREPLY=($(compgen -W "--dsn --format --max-age --help" -- "$cur"))
      ;;
    retry)
      COMPREPLY=($(compgen -W "--dsn --failed --help" -- "$cur"))
      ;;
    demo)
      COMPREPLY=($(compgen -W "--dir --help" -- "$cur"))
      ;;
    binary-read)
      COMPREPLY=($(compgen -W "--out --help" -- "$cur"))
      ;;
    *)
      COMPREPLY=($(compgen -W "--help" -- "$cur"))
      ;;
  esac
} &&
  complete -F _velmora velmora
