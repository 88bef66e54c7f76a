; batch.asm - batch files: a context for each one under way (CALL nests them, at most
; kMaxDepth deep), its lines read one at a time from where the last one ended (the file is
; opened for each line and closed again, as DOS's shell does, so children have the handles and
; a batch file may change itself), %0-%9 and %NAME% put in, SHIFT, GOTO, IF, FOR and CALL.
; contexts + BC_SIZE * N is context N; context 0 belongs to the prompt (or /C), which has no
; file but may have a FOR under way.

; ctx_of - the current context.
; Out: BX. Keeps all other registers.
ctx_of:
        push ax
        push dx
        mov ax, BC_SIZE
        mul byte [depth]
        add ax, contexts
        mov bx, ax
        pop dx
        pop ax
        ret

; batch_start - the batch file in candidate begins, with program as %0 and the words of the
; rest of the command (tail_at) as %1...: in a new context after CALL or from the prompt, or in
; place of the current batch file, which ends (DOS's shell runs no more of a batch file that
; names another without CALL).
; Keeps nothing but segments.
batch_start:
        mov si, candidate
        mov di, path_text
        call qualify
        jc .missing
        mov di, path_text
        call str_len
        cmp cx, 79
        ja .missing
        cmp byte [call_next], 0
        jne .nest
        cmp byte [depth], 0
        jne .in_place
.nest:
        mov byte [call_next], 0
        cmp byte [depth], kMaxDepth
        jb .deeper
        mov si, m_too_deep
        jmp say
.deeper:
        inc byte [depth]
        call ctx_of
        mov al, [echo_on]
        mov [bx + BC_ECHO], al
        jmp .fill
.in_place:
        call ctx_of
.fill:
        mov byte [bx + BC_FOR], 0
        mov word [bx + BC_POS], 0
        mov word [bx + BC_POS + 2], 0
        mov si, path_text
        lea di, [bx + BC_NAME]
        mov cx, 79
        call str_copy
        lea di, [bx + BC_ARGS]          ; %0: the name as it was given
        mov si, program
        mov cx, 79
        call str_copy
        inc di
        mov byte [bx + BC_ARGC], 1
        mov byte [bx + BC_SHIFT], 0
        mov si, [tail_at]
        lea dx, [bx + BC_ARGS + BC_ARGS_BYTES - 1]
.arg:
        call skip_separators
        or al, al
        jz .done
        cmp di, dx
        jae .done                       ; no room: the rest is dropped
.arg_char:
        lodsb
        or al, al
        jz .arg_end
        call is_separator
        je .arg_end
        cmp di, dx
        jae .arg_end
        stosb
        jmp .arg_char
.arg_end:
        dec si
        xor al, al
        stosb
        inc byte [bx + BC_ARGC]
        jmp .arg
.done:
        ret
.missing:
        mov si, m_batch_missing
        jmp say

; batch_end - the current batch file is over: ECHO as it was before it, the context before it.
; Keeps all but AX and BX.
batch_end:
        cmp byte [depth], 0
        je .done
        call ctx_of
        mov al, [bx + BC_ECHO]
        mov [echo_on], al
        mov byte [bx + BC_FOR], 0
        dec byte [depth]
.done:
        ret

; batch_end_all - every batch file under way is over.
; Keeps all but AX and BX.
batch_end_all:
        cmp byte [depth], 0
        je .done
        call batch_end
        jmp batch_end_all
.done:
        ret

; ask_terminate - after a Ctrl-C in a batch file: "Terminate batch job (Y/N)? ", and on Y the
; batch files end.
; Keeps nothing but segments.
ask_terminate:
        mov byte [broken], 0
        cmp byte [depth], 0
        je .done
        mov si, m_terminate
        call ask_yes_no
        jc .done
        call batch_end_all
.done:
        mov byte [broken], 0
        ret

; read_batch_line - the next line of the batch file of context BX into raw_line (ASCIIZ, cut at
; 127 characters as DOS cuts it; CR, LF or CR LF ends it; ^Z ends the file), and moves the
; context's position past it.
; In: BX. Out: CF set at the end of the file or when it is missing (said so). Keeps BX.
read_batch_line:
        lea dx, [bx + BC_NAME]
        mov ax, 3D00h
        int 21h
        jnc .opened
        mov si, m_batch_missing
        call say
        stc
        ret
.opened:
        mov [batch_handle], ax
        push bx
        mov cx, [bx + BC_POS + 2]
        mov dx, [bx + BC_POS]
        mov bx, ax
        mov ax, 4200h
        int 21h
        pop bx
        mov di, raw_line
        mov byte [line_state], 0        ; 0: in the line, 1: after its CR
        mov byte [line_any], 0
.chunk:
        push bx
        mov bx, [batch_handle]
        mov dx, batch_buffer
        mov cx, 128
        mov ah, 3Fh
        int 21h
        pop bx
        jc .eof
        or ax, ax
        jz .eof
        mov cx, ax
        mov si, batch_buffer
.byte:
        lodsb
        cmp al, 1Ah
        je .ctrl_z
        cmp byte [line_state], 1
        je .after_cr
        mov byte [line_any], 1
        cmp al, LF
        je .ends_taken
        cmp al, CR
        je .cr
        cmp di, raw_line + 127
        jae .taken                      ; past DOS's length: dropped
        stosb
.taken:
        call .advance
        loop .byte
        jmp .chunk
.cr:
        mov byte [line_state], 1
        jmp .taken
.after_cr:
        cmp al, LF
        jne .ends                       ; a CR alone ends the line; this byte is the next one's
.ends_taken:
        call .advance
.ends:
        call .close
        mov byte [di], 0
        clc
        ret
.ctrl_z:                                ; the end of the file: the position stays on it
.eof:
        call .close
        mov byte [di], 0
        cmp byte [line_any], 0
        je .nothing
        clc
        ret
.nothing:
        stc
        ret
; .advance - one byte further in the file.
.advance:
        add word [bx + BC_POS], 1
        adc word [bx + BC_POS + 2], 0
        ret
; .close - closes the batch file.
.close:
        push bx
        mov bx, [batch_handle]
        mov ah, 3Eh
        int 21h
        pop bx
        ret

; expand - raw_line with %0-%9 (the current batch file's arguments after SHIFT), %% (one %) and
; %NAME% (the environment's value, nothing when there is none) put in, into line, at most 127
; characters. A % that begins none of these is dropped.
; Keeps nothing but segments.
expand:
        call ctx_of
        mov si, raw_line
        mov di, line
.next:
        lodsb
        or al, al
        jz .end
        cmp al, '%'
        je .percent
.put:
        cmp di, line + 127
        jae .next
        stosb
        jmp .next
.percent:
        mov al, [si]
        or al, al
        jz .end
        cmp al, '%'
        je .literal
        cmp al, '0'
        jb .name
        cmp al, '9'
        ja .name
        inc si
        sub al, '0'
        add al, [bx + BC_SHIFT]
        cmp al, [bx + BC_ARGC]
        jae .next                       ; no such argument: nothing
        push si
        lea si, [bx + BC_ARGS]
.find:
        or al, al
        jz .found
.skip:
        cmp byte [si], 0
        je .skipped
        inc si
        jmp .skip
.skipped:
        inc si
        dec al
        jmp .find
.found:
        call .put_string
        pop si
        jmp .next
.literal:
        inc si
        jmp .put
.name:
        push si                         ; %NAME%: the closing % must be on the line
        mov dx, di
        mov di, set_name
        mov cx, 126
.name_char:
        lodsb
        or al, al
        jz .no_name
        cmp al, '%'
        je .named
        call upcase
        stosb
        loop .name_char
.no_name:
        pop si                          ; none: the % alone is dropped
        mov di, dx
        jmp .next
.named:
        mov byte [di], 0
        mov di, dx
        add sp, 2
        push si
        mov si, set_name
        cmp byte [si], 0
        je .value_done
        push di
        call env_find
        mov si, di
        pop di
        jc .value_done
.value:
        mov al, [es:si]
        inc si
        or al, al
        jz .value_done
        cmp di, line + 127
        jae .value
        mov [cs:di], al
        inc di
        jmp .value
.value_done:
        push cs
        pop es
        pop si
        jmp .next
.end:
        mov byte [di], 0
        ret
; .put_string - the ASCIIZ string at SI onto the line, as far as it goes.
.put_string:
        lodsb
        or al, al
        jz .put_done
        cmp di, line + 127
        jae .put_string
        stosb
        jmp .put_string
.put_done:
        ret

; batch_step - runs the next line of the current batch file, or ends the batch file at its
; end. A line starting with @ is not echoed, nor is a label; others are while ECHO is on.
; Keeps nothing but segments.
batch_step:
        call ctx_of
        call read_batch_line
        jnc .line
        jmp batch_end
.line:
        call expand
        mov si, line
        call skip_blanks
        cmp al, '@'
        jne .echo
        inc si
        jmp .run
.echo:
        cmp al, ':'
        je .run
        call echo_command
.run:
        jmp run_line

; echo_command - while ECHO is on: a blank line, the prompt and the command at SI, as the
; shell shows each command of a batch file.
; In: SI. Keeps SI.
echo_command:
        cmp byte [echo_on], 0
        je .done
        push si
        call out_crlf
        call show_prompt
        pop si
        call out_line
.done:
        ret

; cmd_call - CALL NAME ARGS: runs a batch file and comes back to the next line; a program runs
; as without CALL.
; In: SI at the arguments. Keeps nothing but segments.
cmd_call:
        mov byte [call_next], 1
        call execute
        mov byte [call_next], 0
        ret

; cmd_shift - SHIFT: %1 becomes %0, and so on; an argument beyond %9 comes into %9.
; Keeps nothing but segments.
cmd_shift:
        cmp byte [depth], 0
        je .done
        call ctx_of
        mov al, [bx + BC_SHIFT]
        cmp al, [bx + BC_ARGC]
        jae .done
        inc byte [bx + BC_SHIFT]
.done:
        ret

; cmd_goto - GOTO LABEL: the batch file goes on after the line ":LABEL" (the first eight
; characters count, case aside); without one, "Label not found" and the batch file ends.
; In: SI at the arguments. Keeps nothing but segments.
cmd_goto:
        cmp byte [depth], 0
        je .done
        call skip_separators
        cmp al, ':'
        jne .label
        inc si
.label:
        mov di, label_text
        call label_word
        call ctx_of
        mov byte [bx + BC_FOR], 0
        mov word [bx + BC_POS], 0
        mov word [bx + BC_POS + 2], 0
.line:
        cmp byte [broken], 0
        jne .done
        call read_batch_line
        jc .not_found
        mov si, raw_line
        call skip_blanks
        cmp al, ':'
        jne .line
        inc si
        mov di, label_other
        call label_word
        mov si, label_text
        mov di, label_other
        call str_same
        jne .line
.done:
        ret
.not_found:
        mov si, m_label_missing
        call say
        jmp batch_end

; label_word - a label's first eight characters (up to a separator), upper case, to DI.
; In: SI, DI. Keeps BX.
label_word:
        mov cx, 8
.char:
        lodsb
        or al, al
        jz .end
        call is_separator
        je .end
        call upcase
        stosb
        loop .char
.end:
        mov byte [di], 0
        ret

; cmd_if - IF [NOT] ERRORLEVEL N COMMAND, IF [NOT] EXIST NAME COMMAND, IF [NOT] ONE==TWO
; COMMAND: runs the command when the condition holds (NOT: when it does not).
; In: SI at the arguments. Keeps nothing but segments.
cmd_if:
        mov byte [if_not], 0
        mov [if_at], si
        call if_word
        mov si, if_word_text
        mov di, s_not
        call str_same
        jne .condition
        mov byte [if_not], 1
        call if_word
.condition:
        mov si, if_word_text
        mov di, s_errorlevel
        call str_same
        je .errorlevel
        mov di, s_exist
        call str_same
        je .exist
        ; ONE==TWO: the strings as they are, case and all
        mov si, [if_start]
        mov di, if_word_text
        mov cx, 127
.one:
        lodsb
        or al, al
        jz .syntax
        cmp al, '='
        je .one_end
        cmp al, ' '
        je .one_end_blank
        cmp al, 9
        je .one_end_blank
        stosb
        loop .one
        jmp .syntax
.one_end_blank:
        call skip_blanks
        inc si
.one_end:
        dec si
        mov byte [di], 0
        cmp di, if_word_text
        je .syntax
        lodsw
        cmp ax, '=='
        jne .syntax
        call skip_blanks
        mov di, if_other
        mov cx, 127
.two:
        lodsb
        or al, al
        jz .two_end
        cmp al, ' '
        je .two_end
        cmp al, 9
        je .two_end
        stosb
        loop .two
.two_end:
        dec si
        mov byte [di], 0
        cmp di, if_other
        je .syntax
        push si
        mov si, if_word_text            ; exactly equal
        mov di, if_other
.compare:
        lodsb
        cmp al, [di]
        jne .unequal
        inc di
        or al, al
        jnz .compare
        pop si
        mov al, 1
        jmp .decided
.unequal:
        pop si
        mov al, 0
        jmp .decided
.errorlevel:
        call if_word
        mov si, if_word_text
        xor dx, dx                      ; DX: the number, held at 256 once larger
        mov cx, 0
.digit:
        lodsb
        or al, al
        jz .number
        sub al, '0'
        cmp al, 9
        ja .syntax
        inc cx
        xor ah, ah
        xchg ax, dx
        push dx
        mov dx, 10
        mul dx
        pop dx
        add dx, ax
        cmp dx, 256
        jb .digit
        mov dx, 256
        jmp .digit
.number:
        jcxz .syntax
        mov si, [if_at]
        xor ax, ax
        mov al, [errorlevel]
        cmp ax, dx
        mov al, 1
        jae .decided
        mov al, 0
        jmp .decided
.exist:
        call if_word
        cmp byte [if_word_text], 0
        je .syntax
        mov dx, if_word_text
        mov cx, 0
        mov ah, 4Eh
        int 21h
        mov al, 1
        jnc .found
        mov al, 0
.found:
        mov si, [if_at]
.decided:
        xor al, [if_not]
        push ax
        call skip_blanks
        pop ax
        cmp byte [si], 0
        je .syntax
        or al, al
        jz .done
        jmp execute
.done:
        ret
.syntax:
        mov si, m_syntax
        jmp say

; if_word - the next word at if_at (up to a separator) into if_word_text (at most 127), and
; if_at past it.
; Keeps nothing but segments.
if_word:
        mov si, [if_at]
        call skip_separators
        mov [if_start], si
        mov di, if_word_text
        mov cx, 127
        call copy_word
        mov [if_at], si
        ret

; cmd_for_line - FOR %V IN (SET) DO COMMAND: takes the loop into the current context, whose
; items the main loop then runs one at a time (so a CALL in the command comes back to the next).
; In: SI after the word FOR. Keeps nothing but segments.
cmd_for_line:
        call ctx_of
        cmp byte [bx + BC_FOR], 0
        je .parse
        mov si, m_for_nested
        jmp say
.parse:
        call skip_blanks
        cmp al, '%'
        jne .syntax
        inc si
        lodsb
        call is_separator
        je .syntax
        or al, al
        jz .syntax
        mov [bx + BC_FVAR], al
        call skip_blanks
        lodsw
        or ax, 2020h
        cmp ax, 'in'
        jne .syntax
        call skip_blanks
        cmp al, '('
        jne .syntax
        inc si
        lea di, [bx + BC_FLINE]
.set:
        lodsb
        or al, al
        jz .syntax
        cmp al, ')'
        je .set_end
        stosb
        jmp .set
.set_end:
        xor al, al
        stosb
        call skip_blanks
        lodsw
        or ax, 2020h
        cmp ax, 'do'
        jne .syntax
        mov al, [si]
        call is_separator
        jne .syntax
        call skip_blanks
        or al, al
        jz .syntax
        mov ax, di
        sub ax, bx
        sub ax, BC_FLINE
        mov [bx + BC_FCMD], ax
.command:
        lodsb
        stosb
        or al, al
        jnz .command
        mov word [bx + BC_FSET], 0
        mov byte [bx + BC_FWILD], 0
        mov byte [bx + BC_FOR], 1
        ret
.syntax:
        mov si, m_syntax
        jmp say

; for_step - runs the current context's FOR command for its next item (a name of the set, or
; each file a wildcard name of the set finds), or ends the FOR when there are none left.
; Keeps nothing but segments.
for_step:
        call ctx_of
        cmp byte [broken], 0
        je .again
        mov byte [bx + BC_FOR], 0
        ret
.again:
        cmp byte [bx + BC_FWILD], 0
        je .item
        lea dx, [bx + BC_DTA]           ; the next file the wildcard finds
        mov ah, 1Ah
        int 21h
        mov ah, 4Fh
        int 21h
        jnc .found
        mov byte [bx + BC_FWILD], 0
.item:
        lea si, [bx + BC_FLINE]
        add si, [bx + BC_FSET]
        call skip_separators
        or al, al
        jnz .take
        mov byte [bx + BC_FOR], 0       ; no more
        ret
.take:
        mov di, item_text
        mov cx, 79
        call copy_word
        mov ax, si
        sub ax, bx
        sub ax, BC_FLINE
        mov [bx + BC_FSET], ax
        mov si, item_text
        call has_wildcards
        jz .run
        mov si, item_text               ; the names found keep the pattern's directory
        lea di, [bx + BC_FPRE]
        mov cx, 79
        call str_copy
        lea si, [bx + BC_FPRE]
        call name_part
        mov byte [di], 0
        lea dx, [bx + BC_DTA]
        mov ah, 1Ah
        int 21h
        mov dx, item_text
        mov cx, 0
        mov ah, 4Eh
        int 21h
        jc .again
        mov byte [bx + BC_FWILD], 1
.found:
        lea si, [bx + BC_FPRE]
        mov di, item_text
        mov cx, 79
        call str_copy
        lea si, [bx + BC_DTA + 1Eh]
        mov cx, item_text + 79
        sub cx, di
        call str_copy
.run:
        call own_dta
        call for_command
        mov si, line
        call echo_command
        jmp run_line
; for_command - the FOR command with %V put as item_text, into line (at most 127).
; In: BX the context. Keeps BX.
for_command:
        lea si, [bx + BC_FLINE]
        add si, [bx + BC_FCMD]
        mov di, line
        mov dl, [bx + BC_FVAR]
.next:
        lodsb
        or al, al
        jz .end
        cmp al, '%'
        jne .put
        cmp [si], dl
        jne .put
        inc si
        push si
        mov si, item_text
.item:
        lodsb
        or al, al
        jz .item_end
        cmp di, line + 127
        jae .item
        stosb
        jmp .item
.item_end:
        pop si
        jmp .next
.put:
        cmp di, line + 127
        jae .next
        stosb
        jmp .next
.end:
        mov byte [di], 0
        ret
