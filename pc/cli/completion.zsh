#compdef dosrun
# Zsh completion for dosrun, installed as _dosrun in zsh's completion directory. As the bash
# completion does, it reads the options and the forms of their values from the --help of the
# dosrun being completed, and offers as the program the .EXE and .COM files here and the
# programs that come with dosrun (PREFIX/share/dosrun/programs beside PREFIX/bin/dosrun, or
# programs/ beside it in a build folder).

local exe=${words[1]}
[[ $exe == */* ]] || exe=${commands[$exe]}
[[ -x $exe ]] || return 1

local -a specs builtin
local -A choices_of
local help_line option form
local in_options=
for help_line in ${(f)"$(_call_program options ${(q)exe} --help 2>/dev/null)"}; do
  if [[ $help_line == Options:* ]]; then
    in_options=1
    continue
  fi
  [[ -n $in_options ]] || continue
  [[ -z $help_line ]] && break
  [[ $help_line =~ '^  (-[a-z],)?(--[a-z0-9-]+)( ([^ ]+))?' ]] || continue
  option=$match[2]
  form=$match[4]
  if [[ -z $form ]]; then
    specs+=("$option")
  elif [[ $form == LETTER=DIR* ]]; then
    specs+=("*$option=:drive (LETTER=DIR[,ro]):->drive")
  elif [[ $form == *'|'* ]]; then
    local -a choices=(${(s:|:)form})
    if (( ${choices[(I)FILE*]} )); then
      choices_of[$option]=${(j: :)${choices:#FILE*}}
      specs+=("*$option=:${form}:->words-or-file")
    else
      specs+=("*$option=:${form}:(${choices})")
    fi
  elif [[ $form == FILE* ]]; then
    specs+=("*$option=:file:_files")
  else
    specs+=("*$option=:${form}: ")
  fi
done

local bin=${exe:A:h} dir
for dir in $bin/../share/dosrun/programs $bin/programs; do
  if [[ -d $dir ]]; then
    builtin=($dir/*.(#i)(exe|com)(N:t:r))
    break
  fi
done

local curcontext=$curcontext state line
local -A opt_args
_arguments -C -S $specs ':program:->program' '*::program arguments:_files' && return 0

case $state in
  program)
    # The names in any case, as dosrun takes them: gr finds GREET.
    local -a expl
    local ret=1
    _wanted builtin expl 'program that comes with dosrun' compadd -M 'm:{a-zA-Z}={A-Za-z}' -a builtin && ret=0
    _files -g '*.(#i)(exe|com)(-.)' && ret=0
    return ret
    ;;
  words-or-file)
    _alternative "words:value:(${choices_of[${words[CURRENT-1]}]})" 'files:file:_files'
    ;;
  drive)
    if [[ $PREFIX == *=* ]]; then
      compset -P '*='
      _files -/
    fi
    ;;
esac
