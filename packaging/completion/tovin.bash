# bash completion for tovin. Options are read from each command's own --help;
# style names from tovin styles --names, asked with the same --module and
# --styles as the command line being completed.

_tovin_style_names() {
    local -a asked=()
    local i
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --module | --styles) asked+=("${words[i]}" "${words[i + 1]}") ;;
        esac
    done
    "${words[0]}" styles --names "${asked[@]}" 2>/dev/null
}

_tovin() {
    local cur prev words cword
    _init_completion || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'frame styles preview --help --version' -- "$cur"))
        return
    fi
    local command=${words[1]}

    case $prev in
        -s | --style)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_tovin_style_names)" -- "$cur"))
            return ;;
        -f | --format)
            COMPREPLY=($(compgen -W 'png jpg tiff webp avif heic bmp tga gif ppm jp2' -- "$cur"))
            return ;;
        --filter)
            COMPREPLY=($(compgen -W 'box bilinear bspline bicubic catmullrom lanczos3' -- "$cur"))
            return ;;
        --align-h)
            COMPREPLY=($(compgen -W 'left center right' -- "$cur"))
            return ;;
        --align-v)
            COMPREPLY=($(compgen -W 'top middle bottom' -- "$cur"))
            return ;;
        --fail-on)
            COMPREPLY=($(compgen -W 'none truncated error warning' -- "$cur"))
            return ;;
        --intent)
            COMPREPLY=($(compgen -W 'perceptual relative saturation absolute' -- "$cur"))
            return ;;
        --png-compression)
            COMPREPLY=($(compgen -W 'fast default best none 0 1 2 3 4 5 6 7 8 9' -- "$cur"))
            return ;;
        -o | --output)
            if [[ $command == preview ]]; then _filedir png; else _filedir -d; fi
            return ;;
        --styles)
            _filedir -d
            return ;;
        --module)
            _filedir so
            return ;;
        --photo | --files-from)
            _filedir
            return ;;
        --shard)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return ;;
        -j | --jobs | --quality | --dpi | --max-pixels | --name | --settle)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "${words[0]}" "$command --help")' -- "$cur"))
    elif [[ $command == frame ]]; then
        _filedir
    fi
} &&
    complete -F _tovin tovin
