; run.asm - running one command line: its pipes (through temporary files, as DOS's shell
; does: each command's output is a file the next one reads), its redirections (put on
; handles 0 and 1 with 45h/46h and put back afterwards), the internal commands, and programs
; found along PATH and run with 4Bh.

; run_line - runs a command line: a label or nothing does nothing, FOR takes the rest of the
; line whole, anything else is split at its pipes.
; In: SI at the line (ASCIIZ, at most 127 characters). Keeps nothing but segments.
run_line:
        call skip_blanks
        or al, al
        jz .done
        cmp al, ':'
        je .done
        mov [line_at], si
        call is_for
        jnc .for
        mov byte [pipe_in], 0
.segment:
        mov si, [line_at]
        mov di, seg_text                ; this command: up to a bar or the end
        mov cx, 127
.copy:
        lodsb
        or al, al
        jz .last
        cmp al, '|'
        je .piped
        stosb
        loop .copy
.last:
        mov byte [di], 0
        mov byte [pipe_out], 0
        call run_segment
        call drop_pipe_in
.done:
        ret
.piped:
        mov byte [di], 0
        mov [line_at], si
        call make_pipe_file
        jc .pipe_failed
        call run_segment
        call drop_pipe_in
        mov si, pipe_out                ; its output is the next one's input
        mov di, pipe_in
        mov cx, 79
        call str_copy
        cmp byte [broken], 0
        jne .stop
        jmp .segment
.pipe_failed:
        mov si, m_pipe
        call say
.stop:
        call drop_pipe_in
        ret
.for:
        jmp cmd_for_line

; is_for - whether the command at SI is FOR (the word alone, then a blank).
; In: SI. Out: CF clear when it is, SI past the word. Keeps all but AX.
is_for:
        push si
        lodsw
        or ax, 2020h
        cmp ax, 'fo'
        jne .no
        lodsb
        or al, 20h
        cmp al, 'r'
        jne .no
        mov al, [si]
        call is_separator
        jne .no
        add sp, 2
        clc
        ret
.no:
        pop si
        stc
        ret

; make_pipe_file - creates the file a pipe goes through, in TEMP's directory or else the
; current one, and names it in pipe_out (its full path).
; Out: CF set when it could not be made. Keeps nothing but segments.
make_pipe_file:
        mov si, s_temp
        call env_find
        jc .here
        mov si, di
        mov di, pipe_raw
        mov cx, 66
        call env_copy
        mov si, pipe_raw
        call .try
        jnc .done
.here:
        push cs
        pop es
        mov byte [pipe_raw], 0
        mov si, pipe_raw
        call .try
.done:
        ret
; .try - the directory at SI, made full, with a backslash, and a temporary file in it.
.try:
        mov di, pipe_out
        call qualify
        jc .failed
        call str_len
        add di, cx
        cmp byte [di - 1], '\'
        je .created
        mov byte [di], '\'
        inc di
        mov byte [di], 0
.created:
        cmp cx, 64
        ja .failed
        mov dx, pipe_out
        xor cx, cx
        mov ah, 5Ah
        int 21h
        jc .failed
        mov bx, ax
        mov ah, 3Eh
        int 21h
        clc
        ret
.failed:
        mov byte [pipe_out], 0
        stc
        ret

; drop_pipe_in - deletes the file the last command read from as a pipe, if there was one.
; Keeps nothing but segments.
drop_pipe_in:
        cmp byte [pipe_in], 0
        je .done
        mov dx, pipe_in
        mov ah, 41h
        int 21h
        mov byte [pipe_in], 0
.done:
        ret

; run_segment - one command of a pipeline (in seg_text): takes its redirections out, puts
; them (and the pipe's files) on handles 0 and 1, runs it, and puts the handles back.
; Keeps nothing but segments.
run_segment:
        call take_redirections
        jc .refused
        cmp byte [in_name], 0           ; a pipe's file unless the command names its own
        jne .input_named
        cmp byte [pipe_in], 0
        je .input_named
        mov si, pipe_in
        mov di, in_name
        mov cx, 79
        call str_copy
.input_named:
        cmp byte [out_name], 0
        jne .output_named
        cmp byte [pipe_out], 0
        je .output_named
        mov si, pipe_out
        mov di, out_name
        mov cx, 79
        call str_copy
        mov byte [append], 0
.output_named:
        call redirect
        jc .refused
        mov si, cmd_text
        call execute
        call unredirect
        ret
.refused:
        mov byte [last_bad], 1          ; nothing ran: COMMAND /C fails
        ret

; take_redirections - copies seg_text to cmd_text without its "< NAME", "> NAME", ">> NAME"
; (the blanks around them stay, as DOS leaves them in a program's command tail), and the names
; to in_name and out_name.
; Out: CF set when a sign has no name (said so). Keeps nothing but segments.
take_redirections:
        mov byte [in_name], 0
        mov byte [out_name], 0
        mov byte [append], 0
        mov si, seg_text
        mov di, cmd_text
.next:
        lodsb
        or al, al
        jz .end
        cmp al, '<'
        je .input
        cmp al, '>'
        je .output
        stosb
        jmp .next
.input:
        push di
        mov di, in_name
        jmp .name
.output:
        mov byte [append], 0
        cmp byte [si], '>'
        jne .output_name
        inc si
        mov byte [append], 1
.output_name:
        push di
        mov di, out_name
.name:
        call skip_blanks
        mov cx, 79
.name_char:
        lodsb
        or al, al
        jz .name_end
        cmp al, ' '
        je .name_end
        cmp al, 9
        je .name_end
        cmp al, '<'
        je .name_end
        cmp al, '>'
        je .name_end
        stosb
        loop .name_char
.name_end:
        dec si
        mov byte [di], 0
        cmp di, in_name                 ; an empty name is a syntax error
        je .empty
        cmp di, out_name
        je .empty
        pop di
        jmp .next
.empty:
        pop di
        mov si, m_syntax
        call say
        stc
        ret
.end:
        stosb
        clc
        ret

; redirect - opens in_name and out_name (created, or opened at its end for >>) and puts them on
; handles 0 and 1, keeping copies of what those were in saved_in and saved_out.
; Out: CF set when a file could not be opened (said so; nothing is left redirected).
; Keeps nothing but segments.
redirect:
        mov word [saved_in], 0FFFFh
        mov word [saved_out], 0FFFFh
        cmp byte [in_name], 0
        je .output
        mov dx, in_name
        mov ax, 3D00h
        int 21h
        jnc .have_input
        mov si, m_not_found
        call say
        stc
        ret
.have_input:
        mov cx, 0
        call onto_handle
        mov [saved_in], ax
.output:
        cmp byte [out_name], 0
        je .done
        mov dx, out_name
        cmp byte [append], 0
        je .create
        mov ax, 3D01h
        int 21h
        jc .create
        mov bx, ax
        push bx
        xor cx, cx
        xor dx, dx
        mov ax, 4202h                   ; >>: from the end on
        int 21h
        pop ax
        jmp .have_output
.create:
        mov dx, out_name
        xor cx, cx
        mov ah, 3Ch
        int 21h
        jnc .have_output
        call unredirect
        mov si, m_create
        call say
        stc
        ret
.have_output:
        mov cx, 1
        call onto_handle
        mov [saved_out], ax
.done:
        clc
        ret

; onto_handle - makes handle CX refer to what handle AX does and closes AX; the old handle CX
; is kept as a copy.
; In: AX, CX. Out: AX the copy of the old handle CX (FFFFh when it could not be kept).
; Keeps nothing but segments.
onto_handle:
        push ax
        push cx
        mov bx, cx
        mov ah, 45h
        int 21h
        jnc .kept
        mov ax, 0FFFFh
.kept:
        pop cx
        pop bx
        push ax
        push bx
        mov ah, 46h
        int 21h
        pop bx
        mov ah, 3Eh
        int 21h
        pop ax
        ret

; unredirect - puts handles 0 and 1 back as they were before redirect.
; Keeps nothing but segments.
unredirect:
        mov bx, [saved_in]
        mov cx, 0
        call .back
        mov word [saved_in], 0FFFFh
        mov bx, [saved_out]
        mov cx, 1
        call .back
        mov word [saved_out], 0FFFFh
        ret
.back:
        cmp bx, 0FFFFh
        je .none
        push bx
        mov ah, 46h
        int 21h
        pop bx
        mov ah, 3Eh
        int 21h
.none:
        ret

; execute - runs one command (no pipes, no redirections): a drive change, an internal
; command, or a program or batch file.
; In: SI at the command. Keeps nothing but segments.
execute:
        call skip_blanks
        or al, al
        jz .done
        mov [command_at], si
        mov di, program                 ; the first word: the program's name
        mov cx, 79
.word:
        lodsb
        or al, al
        jz .word_end
        call is_separator
        je .word_end
        cmp al, '/'
        je .word_end
        cmp al, '+'
        je .word_end
        cmp al, '"'
        je .word_end
        stosb
        loop .word
        mov si, m_bad_command           ; a name longer than DOS allows
        jmp .bad
.word_end:
        dec si
        mov byte [di], 0
        mov [tail_at], si
        cmp word [program + 1], ':'     ; "X:" alone: that drive
        je .drive
        call internal
        jnc .done
        call external
.done:
        ret
.drive:
        mov dl, [program]
        mov al, dl
        call upcase
        sub al, 'A'
        mov dl, al
        mov ah, 0Eh
        int 21h
        mov ah, 19h
        int 21h
        cmp al, dl
        je .done
        mov si, m_bad_drive
.bad:
        jmp say

; internal - runs the command at command_at when it is one of the shell's own: its name is
; the letters at its start, followed by the end, a separator or one of . \ / : + " [ ].
; Out: CF set when it is not internal. Keeps nothing but segments.
internal:
        mov bx, commands
.entry:
        mov di, [bx]
        or di, di
        jz .none
        mov si, [command_at]
.compare:
        mov al, [di]
        or al, al
        jz .name_end
        lodsb
        call upcase
        cmp al, [di]
        jne .next
        inc di
        jmp .compare
.name_end:
        mov al, [si]
        cmp al, 'A'
        jb .found_end
        call upcase
        cmp al, 'Z'
        ja .found_end
        cmp al, 'A'
        jae .next                       ; more letters: another word (DIRX)
.found_end:
        cmp al, '0'
        jb .found
        cmp al, '9'
        jbe .next                       ; DIR2 is a program's name
.found:
        mov byte [last_bad], 0
        call [bx + 2]
        clc
        ret
.next:
        add bx, 4
        jmp .entry
.none:
        stc
        ret

; external - runs the program or batch file named in program, found as DOS's shell finds it,
; with the rest of the command as its tail.
; Keeps nothing but segments.
external:
        call locate
        jnc .found
        call shell_itself               ; COMMAND: the shell of COMSPEC, on the drive or not
        jnc .program
        mov byte [last_bad], 1
        mov byte [call_next], 0
        mov si, m_bad_command
        jmp say
.found:
        mov byte [last_bad], 0
        cmp byte [found_kind], 'B'
        jne .program
        jmp batch_start
.program:
        mov byte [call_next], 0
        mov byte [last_bad], 0
        jmp run_program

; shell_itself - when the program asked for is COMMAND (or COMMAND.COM) and is nowhere, COMSPEC
; names it: DOS serves the shell from there even when no file is on the drive.
; Out: CF clear with candidate set when it is; CF set otherwise. Keeps nothing but segments.
shell_itself:
        mov si, program
        call name_part
        mov si, di
        mov di, s_command_com
        call str_same
        je .comspec
        mov di, s_command
        call str_same
        jne .no
.comspec:
        mov si, s_comspec
        call env_find
        jc .none
        mov si, di
        mov di, candidate
        mov cx, 79
        call env_copy
        clc
        ret
.none:
        push cs
        pop es
.no:
        stc
        ret

; locate - finds the program: as named when it has a drive or directory, else in the current
; directory and then in each directory of PATH; with no extension .COM, .EXE, then .BAT.
; Out: candidate holds its path, found_kind 'C', 'E' or 'B'; CF set when it is nowhere.
; Keeps nothing but segments.
locate:
        mov si, program
        call has_wildcards
        jnz .nowhere
        xor bx, bx                      ; BX: the program's own extension, if any
        xor dx, dx                      ; DL: whether it names a drive or directory
.scan:
        lodsb
        or al, al
        jz .scanned
        cmp al, '.'
        jne .not_dot
        mov bx, si
.not_dot:
        cmp al, '\'
        je .has_dir
        cmp al, '/'
        je .has_dir
        cmp al, ':'
        jne .scan
.has_dir:
        mov dl, 1
        xor bx, bx                      ; a dot before the last backslash is not an extension
        jmp .scan
.scanned:
        mov [extension], bx
        or bx, bx
        jz .extension_ok
        mov si, bx
        call runnable_extension
        jc .nowhere
.extension_ok:
        mov word [path_at], 0
        mov byte [candidate], 0         ; first: no directory in front
        or dl, dl
        jz .try
        mov word [path_at], 0FFFFh      ; a path given: nowhere else
.try:
        call try_candidate
        jnc .done
        cmp word [path_at], 0FFFFh
        je .nowhere
        call next_path_dir
        jnc .try
.nowhere:
        stc
.done:
        ret

; runnable_extension - whether the extension at SI is COM, EXE or BAT.
; In: SI. Out: found_kind; CF set when it is none. Keeps BX, DX.
runnable_extension:
        push si
        mov di, fcb_a
        mov cx, 4
        call str_copy
        pop si
        jc .no
        mov si, fcb_a
        call str_upper
        mov di, ext_list
.next:
        cmp byte [di], 0
        je .no
        push di
        inc di                          ; past the dot
        call str_same
        pop di
        je .yes
        add di, 5
        jmp .next
.yes:
        mov al, [di + 1]
        mov [found_kind], al
        clc
        ret
.no:
        stc
        ret

; try_candidate - the directory already in candidate, then the program's name, then (with no
; extension of its own) .COM, .EXE or .BAT, asking DOS whether such a file is there.
; Out: CF clear when candidate names a file. Keeps nothing but segments.
try_candidate:
        mov di, candidate
        call str_len
        add di, cx
        mov si, program
        mov cx, 79
        call str_copy
        jc .missing
        cmp word [extension], 0
        jne .exists                     ; its own extension: only that
        mov si, ext_list
.each:
        cmp byte [si], 0
        je .missing
        push si
        push di
        mov cx, 4
        call str_copy
        call .exists
        pop di
        pop si
        jnc .with
        add si, 5
        jmp .each
.with:
        mov al, [si + 1]
        mov [found_kind], al
        clc
        ret
.exists:
        mov dx, candidate
        mov ax, 4300h
        int 21h
        jc .missing
        test cl, 18h                    ; a directory or a label is no program
        jnz .missing
        clc
        ret
.missing:
        stc
        ret

; next_path_dir - puts the next directory of PATH (with a backslash) into candidate.
; Out: CF set when PATH has no more. Keeps nothing but segments.
next_path_dir:
        push ds
        mov ds, [2Ch]                   ; the environment
        mov si, [cs:path_at]
        or si, si
        jnz .in_value
.string:                                ; PATH= at the start of one of the strings
        cmp byte [si], 0
        je .none
        cmp word [si], 'PA'
        jne .skip
        cmp word [si + 2], 'TH'
        jne .skip
        cmp byte [si + 4], '='
        jne .skip
        add si, 5
        jmp .in_value
.skip:
        lodsb
        or al, al
        jnz .skip
        jmp .string
.in_value:
        cmp byte [si], 0
        je .none
        mov di, candidate
        mov cx, 66
.copy:
        lodsb
        cmp al, ';'
        je .copied
        or al, al
        jz .last
        mov [es:di], al
        inc di
        loop .copy
.long:                                  ; too long a directory: the rest of it is dropped
        lodsb
        cmp al, ';'
        je .copied
        or al, al
        jnz .long
.last:
        dec si                          ; leave SI at the NUL for the next call
.copied:
        mov [cs:path_at], si
        pop ds
        cmp di, candidate
        je next_path_dir                ; an empty element: the next one
        cmp byte [di - 1], '\'
        je .ends
        mov byte [di], '\'
        inc di
.ends:
        mov byte [di], 0
        clc
        ret
.none:
        mov word [cs:path_at], 0FFFFh
        pop ds
        stc
        ret

; run_program - the program in candidate with the rest of the command (tail_at) as its tail
; and its first two arguments as FCBs; its exit code becomes ERRORLEVEL.
; Keeps nothing but segments.
run_program:
        mov si, [tail_at]
        mov di, tail + 1
        mov cx, 126
.copy:
        lodsb
        or al, al
        jz .copied
        stosb
        loop .copy
.copied:
        mov byte [di], CR
        mov ax, di
        sub ax, tail + 1
        mov [tail], al
        mov si, tail + 1
        mov di, fcb1
        mov ax, 2901h
        int 21h
        mov di, fcb2
        mov ax, 2901h
        int 21h
        mov [block_tail + 2], cs
        mov [block_fcb1 + 2], cs
        mov [block_fcb2 + 2], cs
        mov [saved_sp], sp
        mov byte [child_running], 1
        mov dx, candidate
        mov bx, exec_block
        mov ax, 4B00h
        int 21h
        cli                             ; DOS 2 gave back no stack: take ours again
        mov bx, cs
        mov ss, bx
        mov sp, [cs:saved_sp]
        sti
        mov ds, bx
        mov es, bx
        cld
        mov byte [child_running], 0
        pushf
        push ax
        call own_dta
        pop ax
        popf
        jc .failed
        mov ah, 4Dh
        int 21h
        mov [errorlevel], al
        cmp ah, 1
        jne .done
        mov byte [broken], 1            ; ended by Ctrl-C: a batch file asks whether to go on
.done:
        ret
.failed:
        mov byte [last_bad], 1
        mov si, m_too_big
        cmp ax, 8
        je .say
        mov si, m_bad_command
        cmp ax, 2
        je .say
        cmp ax, 3
        je .say
        mov si, m_exec_failure
.say:
        jmp say

; own_dta - points the DTA at the shell's own (a child leaves it at its PSP).
; Keeps all but AX and DX.
own_dta:
        mov dx, dta
        mov ah, 1Ah
        int 21h
        ret
