# bash completion for nimbrel                               -*- shell-script -*-

_nimbrel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="audit parts clean sample export batch"
    local policies="rights ai full"

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help" -- "$cur")
        return
    fi

    local command=${COMP_WORDS[1]} word options=true
    for word in "${COMP_WORDS[@]:2:COMP_CWORD-2}"; do
        [[ $word == -- ]] && options=false
    done

    if $options; then
        # "--policy=VALUE": bash splits the word at "=".
        local option=$prev
        if [[ $cur == = ]]; then
            cur=""
        elif [[ $prev == = ]]; then
            option=${COMP_WORDS[COMP_CWORD - 2]}
        fi
        case $option in
            --policy)
                mapfile -t COMPREPLY < <(compgen -W "$policies" -- "$cur")
                return ;;
            --to)
                _nimbrel_files -d
                return ;;
            --flush)
                mapfile -t COMPREPLY < <(compgen -W "each batch" -- "$cur")
                return ;;
            --jobs)
                return ;;
        esac
        if [[ $cur == -* ]]; then
            local choices="--help"
            case $command in
                clean) choices+=" --policy --keep-format --" ;;
                export) choices+=" --policy --keep-format --zip --no-audit --to --" ;;
                batch) choices+=" --policy --keep-format --jobs --flush --" ;;
                audit | parts | sample) choices+=" --" ;;
            esac
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
            return
        fi
    fi
    _nimbrel_files
}

# File names (or with -d folders only), through bash-completion's _filedir when it is loaded.
_nimbrel_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    else
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "${1:--f}" -- "${COMP_WORDS[COMP_CWORD]}")
    fi
}

complete -F _nimbrel nimbrel
