# Bash completion for dosrun, installed as share/bash-completion/completions/dosrun.
#
# Completes the options, their values (the words of a value such as 2|3|none|null, file names for
# a FILE, directories after a drive's LETTER=), and the program: the .EXE and .COM files of the
# directory being typed and the programs that come with dosrun. The options and the forms of
# their values are read from the --help of the dosrun being completed, so they are always that
# dosrun's own; its programs are found beside it as dosrun finds them.

# The dosrun named on the command line as a path: itself when it holds a slash, else from PATH.
_dosrun_executable() {
    local cmd=$1
    if [[ $cmd == */* ]]; then
        [[ -x $cmd ]] && printf '%s\n' "$cmd"
    else
        type -P -- "$cmd"
    fi
}

# Fills _dosrun_values: option -> the form of its value ("" for a flag), from `EXE --help`,
# cached for as long as the executable stays the same file.
_dosrun_read_options() {
    local exe=$1 stamp
    stamp="$exe:$(stat -L -c '%i:%Y' -- "$exe" 2>/dev/null)"
    [[ ${_dosrun_stamp-} == "$stamp" ]] && return 0
    declare -gA _dosrun_values=()
    local line in_options= re='^  (-[a-z],)?(--[a-z0-9-]+)( ([^ ]+))?'
    while IFS= read -r line; do
        if [[ $line == Options:* ]]; then
            in_options=1
        elif [[ -n $in_options && -z $line ]]; then
            break
        elif [[ -n $in_options && $line =~ $re ]]; then
            _dosrun_values[${BASH_REMATCH[2]}]=${BASH_REMATCH[4]}
            [[ -n ${BASH_REMATCH[1]} ]] && _dosrun_values[${BASH_REMATCH[1]%,}]=
        fi
    done < <("$exe" --help 2>/dev/null)
    _dosrun_stamp=$stamp
}

# The programs that come with the dosrun at EXE, as dosrun looks for them: PREFIX/share/dosrun/
# programs beside PREFIX/bin, or programs/ beside it in a build folder.
_dosrun_builtin_programs() {
    local bin dir file
    bin=$(dirname -- "$(readlink -f -- "$1")")
    for dir in "$bin/../share/dosrun/programs" "$bin/programs"; do
        [[ -d $dir ]] || continue
        for file in "$dir"/*; do
            case ${file##*/} in
                *.[Ee][Xx][Ee] | *.[Cc][Oo][Mm]) file=${file##*/} && printf '%s\n' "${file%.*}" ;;
            esac
        done
        return 0
    done
}

_dosrun() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local exe
    exe=$(_dosrun_executable "${COMP_WORDS[0]}") || return 0
    [[ -n $exe ]] || return 0
    _dosrun_read_options "$exe"
    COMPREPLY=()

    # Past the program, the words are its own command line: file names.
    local i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ $word != *=* && -n ${_dosrun_values[$word]-} ]] && ((i++))
        else
            compopt -o default 2>/dev/null
            return 0
        fi
    done

    # The value of the option before.
    if [[ $prev == -* && $prev != *=* && -n ${_dosrun_values[$prev]-} ]]; then
        local form=${_dosrun_values[$prev]} choice files=
        if [[ $form == LETTER=DIR* ]]; then
            if [[ $cur == *=* ]]; then
                local dir
                while IFS= read -r dir; do COMPREPLY+=("${cur%%=*}=$dir"); done < <(compgen -d -- "${cur#*=}")
                compopt -o filenames -o nospace 2>/dev/null
            fi
            return 0
        fi
        local -a words=()
        IFS='|' read -r -a words <<<"$form"
        for choice in "${words[@]}"; do
            if [[ $choice == FILE* ]]; then
                files=1
            elif [[ $form == *'|'* && $choice == "${cur}"* ]]; then
                COMPREPLY+=("$choice")
            fi
        done
        if [[ -n $files ]]; then
            while IFS= read -r word; do COMPREPLY+=("$word"); done < <(compgen -f -- "$cur")
            compopt -o filenames 2>/dev/null
        fi
        return 0
    fi

    if [[ $cur == -* ]]; then
        local option
        for option in "${!_dosrun_values[@]}"; do
            [[ $option == "$cur"* ]] && COMPREPLY+=("$option")
        done
        return 0
    fi

    # The program: one that comes with dosrun (in any case, as dosrun takes it), or a .EXE or
    # .COM file, or a directory on the way to one (which readline marks with its slash).
    local upper=${cur^^} name
    if [[ $cur != */* ]]; then
        while IFS= read -r name; do
            [[ $name == "$upper"* ]] && COMPREPLY+=("$name")
        done < <(_dosrun_builtin_programs "$exe")
    fi
    while IFS= read -r word; do
        case ${word,,} in *.exe | *.com) COMPREPLY+=("$word") ;; *) [[ -d $word ]] && COMPREPLY+=("$word") ;; esac
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    return 0
}
complete -F _dosrun dosrun
