; env.asm - the environment (the strings NAME=VALUE in the block at PSP:2Ch, which children
; get a copy of) and the commands that show and change it: SET, PATH, PROMPT, and the prompt
; itself. The block is the shell's own, made at the start with room to grow (env_bytes).

; env_setup - gives the shell an environment block of its own with room to grow: a copy of
; the one it was given, in a block of env_bytes (at least what the strings need and 256 more
; unless /E: asked for a size), and frees the old one.
; Out: env_seg, env_bytes. Keeps nothing but segments.
env_setup:
        xor di, di                      ; DI: the bytes in use
        mov ax, [2Ch]
        or ax, ax
        jz .empty
        mov es, ax
.string:
        cmp di, 7FF0h
        jae .measured
        cmp byte [es:di], 0
        je .last
        mov cx, 8000h
        xor al, al
        repne scasb
        jmp .string
.empty:
        mov ax, cs                      ; a block of one paragraph inside the shell, if none is
        mov bx, env_fallback            ; to be had: an empty environment
        mov cl, 4
        shr bx, cl
        add ax, bx
        mov [2Ch], ax
        mov word [env_bytes], 16
        mov byte [env_no_free], 1
.last:
        inc di
.measured:
        push cs
        pop es
        mov cx, [env_asked]
        or cx, cx
        jnz .sized
        mov cx, di
        add cx, 256
.sized:
        cmp cx, di
        jae .fits
        mov cx, di                      ; never less than what is there
.fits:
        cmp cx, 32752
        jbe .room
        mov cx, 32752
.room:
        add cx, 15
        and cx, 0FFF0h
        mov bx, cx
        push cx
        mov cl, 4
        shr bx, cl
        mov ah, 48h
        int 21h
        pop cx
        jc .keep_old                    ; no memory: the old block, as it is
        mov [env_bytes], cx
        mov bx, [2Ch]
        push ds
        mov es, ax
        mov ds, bx
        xor si, si
        mov cx, di
        xor di, di
        rep movsb
        pop ds
        mov cx, [env_bytes]             ; the rest zero
        sub cx, di
        xor al, al
        rep stosb
        mov [2Ch], es
        push cs
        pop es
        cmp byte [env_no_free], 0       ; the old block was DOS's: free it
        jne .done
        mov es, bx
        mov ah, 49h
        int 21h
        push cs
        pop es
.done:
        ret
.keep_old:
        cmp byte [env_no_free], 0
        jne .done                       ; the fallback: its size is set
        mov [env_bytes], di
        ret

; env_copy - a variable's value copied into the shell's own memory, bounded.
; In: ES:SI the value (ASCIIZ, as env_find leaves it at DI), DI the buffer in CS (CX + 1 bytes),
; CX the most characters kept. Out: the buffer holds the value, cut to CX characters, ended by
; 0; ES = CS again. Destroys AL, CX, SI, DI.
env_copy:
.copy:
        mov al, [es:si]
        inc si
        mov [cs:di], al
        inc di
        or al, al
        loopnz .copy                    ; to the end mark or the buffer's end
        mov byte [cs:di], 0             ; a value cut short still ends
        push cs
        pop es
        ret

; env_find - the value of the variable named at SI (upper case, ASCIIZ) in the environment.
; In: SI. Out: ES:DI at the value and CF clear, or CF set when it is not there; BX at the
; string's start. Keeps SI. Leaves ES at the environment: callers put it back (push_cs_es).
env_find:
        push ax
        push cx
        mov es, [2Ch]
        xor di, di
.string:
        cmp byte [es:di], 0
        je .absent
        mov bx, di
        push si
.compare:
        lodsb
        or al, al
        jz .name_end
        cmp al, [es:di]
        jne .differs
        inc di
        jmp .compare
.name_end:
        cmp byte [es:di], '='
        jne .differs
        pop si
        inc di
        clc
        jmp .done
.differs:
        pop si
        mov di, bx
        mov cx, 8000h
        xor al, al
        repne scasb
        jmp .string
.absent:
        stc
.done:
        pop cx
        pop ax
        ret

; env_end - where the environment's strings end: the offset of the NUL after the last string.
; Out: DI. Keeps all other registers; ES left at the environment.
env_end:
        push ax
        push cx
        mov es, [2Ch]
        xor di, di
.string:
        cmp byte [es:di], 0
        je .done
        mov cx, 8000h
        xor al, al
        repne scasb
        jmp .string
.done:
        pop cx
        pop ax
        ret

; env_remove - takes the variable named at SI out of the environment, if it is there.
; In: SI (upper case). Keeps SI; ES back at the shell.
env_remove:
        push ax
        push bx
        push cx
        push di
        call env_find
        jc .done
        push si
        push ds
        call env_end                    ; DI: the final NUL
        mov cx, di
        inc cx                          ; CX: the end of everything
        mov di, bx                      ; the string goes: what follows moves down over it
        mov si, bx
        push es
        pop ds
.skip:
        lodsb
        or al, al
        jnz .skip
        sub cx, si
        rep movsb
        pop ds
        pop si
.done:
        push cs
        pop es
        pop di
        pop cx
        pop bx
        pop ax
        ret

; env_put - sets a variable: the name at SI (made upper case), its value at DX (ASCIIZ); an
; empty value removes it. Says "Out of environment space" when it does not fit.
; In: SI, DX. Out: CF set when it did not fit. Keeps nothing but segments.
env_put:
        call str_upper
        call env_remove
        mov di, dx
        cmp byte [di], 0
        je .done
        call str_len
        mov bx, cx                      ; the value's length
        mov di, si
        call str_len
        add bx, cx
        add bx, 3                       ; "=", the NUL, the final NUL
        call env_end
        mov ax, di
        add ax, bx
        cmp ax, [cs:env_bytes]
        ja .full
.name:
        lodsb
        or al, al
        jz .named
        stosb
        jmp .name
.named:
        mov al, '='
        stosb
        mov si, dx
.value:
        lodsb
        stosb
        or al, al
        jnz .value
        stosb                           ; the final NUL
        push cs
        pop es
.done:
        clc
        ret
.full:
        push cs
        pop es
        mov si, m_env_full
        call say
        stc
        ret

; out_env_string - writes the environment string at ES:BX and a line break.
; In: ES:BX. Keeps all registers but ES (back at the shell).
out_env_string:
        push ax
        push bx
        push cx
        push dx
        push di
        mov di, bx
        mov cx, 8000h
        xor al, al
        repne scasb
        mov cx, di
        sub cx, bx
        dec cx
        push ds
        push es
        pop ds
        mov dx, bx
        mov bx, 1
        mov ah, 40h
        int 21h
        pop ds
        push cs
        pop es
        call out_crlf
        pop di
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; cmd_set - SET: with nothing, the whole environment; with NAME=VALUE, sets it (upper-casing
; the name); with NAME= it removes it.
; In: SI at the arguments. Keeps nothing but segments.
cmd_set:
        call skip_blanks
        or al, al
        jnz .assign
        xor bx, bx
.list:
        mov es, [2Ch]
        cmp byte [es:bx], 0
        je .listed
        call out_env_string
        mov es, [2Ch]
        mov di, bx
        mov cx, 8000h
        xor al, al
        repne scasb
        mov bx, di
        jmp .list
.listed:
        push cs
        pop es
        ret
.assign:
        mov di, set_name
        mov cx, 126
.name:
        lodsb
        or al, al
        jz .syntax
        cmp al, '='
        je .named
        stosb
        loop .name
.syntax:
        mov si, m_syntax
        jmp say
.named:
        mov byte [di], 0
        cmp di, set_name
        je .syntax
        mov dx, si                      ; the value: the rest of the line as it is
        mov si, set_name
        jmp env_put

; cmd_path - PATH: with nothing, "PATH=..." or "No Path"; "PATH ;" clears it; anything else
; becomes PATH (upper case).
; In: SI at the arguments. Keeps nothing but segments.
cmd_path:
        call skip_separators_no_semicolon
        or al, al
        jnz .assign
        mov si, s_path
        call env_find
        jc .none
        call out_env_string
        ret
.none:
        push cs
        pop es
        mov si, m_no_path               ; what PATH shows, not an error
        jmp out_z
.assign:
        cmp al, ';'
        jne .value
        mov dx, s_empty
        jmp .put
.value:
        call str_upper
        mov dx, si
        mov di, si                      ; blanks after the value are not part of it
        call str_len
        add di, cx
.trim:
        cmp di, si
        jbe .put
        cmp byte [di - 1], ' '
        jne .put
        dec di
        mov byte [di], 0
        jmp .trim
.put:
        mov di, set_name
        mov si, s_path
        mov cx, 8
        call str_copy
        mov si, set_name
        jmp env_put

; skip_separators_no_semicolon - moves SI past blanks, tabs and equals signs (PATH=X works as
; PATH X; a semicolon is PATH's own).
; In: SI. Out: SI, AL the byte there. Keeps all other registers.
skip_separators_no_semicolon:
        lodsb
        cmp al, ' '
        je skip_separators_no_semicolon
        cmp al, 9
        je skip_separators_no_semicolon
        cmp al, '='
        je skip_separators_no_semicolon
        dec si
        ret

; cmd_prompt - PROMPT: sets PROMPT to the text, or with nothing takes it away (the prompt is
; then the drive and ">").
; In: SI at the arguments. Keeps nothing but segments.
cmd_prompt:
        call skip_separators
        mov dx, si
        mov di, set_name
        mov si, s_prompt
        mov cx, 8
        call str_copy
        mov si, set_name
        jmp env_put

; show_prompt - writes the prompt: PROMPT's text with its $ codes, or "$N$G" without one.
; Keeps nothing but segments.
show_prompt:
        mov si, s_prompt
        call env_find
        jnc .have
        push cs
        pop es
        mov si, s_default_prompt
        jmp .copy_done
.have:
        mov si, di                      ; a copy, bounded, so the codes can be read from DS
        mov di, prompt_text
        mov cx, 127
        call env_copy
        mov si, prompt_text
.copy_done:
.next:
        lodsb
        or al, al
        jz .done
        cmp al, '$'
        je .code
        call out_char
        jmp .next
.code:
        lodsb
        or al, al
        jz .done
        call upcase
        mov bx, prompt_codes
.find:
        cmp byte [bx], 0
        je .next                        ; an unknown code is nothing
        cmp al, [bx]
        je .found
        add bx, 3
        jmp .find
.found:
        push si
        call [bx + 1]
        pop si
        jmp .next
.done:
        ret

p_greater:
        mov al, '>'
        jmp out_char
p_less:
        mov al, '<'
        jmp out_char
p_bar:
        mov al, '|'
        jmp out_char
p_equals:
        mov al, '='
        jmp out_char
p_dollar:
        mov al, '$'
        jmp out_char
p_backspace:
        mov al, 8
        call out_char
        mov al, ' '
        call out_char
        mov al, 8
        jmp out_char
p_escape:
        mov al, 1Bh
        jmp out_char
p_newline:
        jmp out_crlf
p_drive:
        mov ah, 19h
        int 21h
        add al, 'A'
        jmp out_char
p_path:
        mov si, s_empty
        mov di, path_text
        call qualify
        jc .no_drive
        mov si, path_text
        jmp out_z
.no_drive:
        mov si, m_drive_not_ready
        jmp out_z
p_version:
        jmp out_version
p_time:
        mov ah, 2Ch
        int 21h
        push dx
        mov al, ch
        mov ah, ' '
        call out_2
        mov al, ':'
        call out_char
        mov al, cl
        mov ah, '0'
        call out_2
        mov al, ':'
        call out_char
        pop dx
        push dx
        mov al, dh
        call out_2
        mov al, '.'
        call out_char
        pop dx
        mov al, dl
        jmp out_2
p_date:
        mov ah, 2Ah
        int 21h
        push cx
        push dx
        xor ah, ah
        mov bl, 3
        mul bl
        mov si, s_days
        add si, ax
        mov cx, 3
.day:
        lodsb
        call out_char
        loop .day
        mov al, ' '
        call out_char
        pop dx
        mov al, dh
        mov ah, '0'
        call out_2
        mov al, '-'
        call out_char
        mov al, dl
        call out_2
        mov al, '-'
        call out_char
        pop ax
        xor dx, dx
        xor cx, cx
        jmp out_dec
