; misc.asm - the small internal commands: ECHO, VER, CLS, PAUSE, REM, EXIT, BREAK, VERIFY.

; cmd_echo - ECHO: with nothing, whether it is on; ON or OFF sets it; ECHO. (or any other
; character right after the word) writes an empty line or the text after it; anything else
; writes the text after the one blank that ends the word, with any further blanks.
; In: SI after the word. Keeps nothing but segments.
cmd_echo:
        mov al, [si]
        or al, al
        jz .state
        cmp al, ' '
        je .text
        cmp al, 9
        je .text
        inc si                          ; ECHO. ECHO: ECHO/ ...: the character goes, the rest is said
        jmp out_line
.text:
        lea bx, [si + 1]                ; the text said: all after the one blank after the word
        call skip_blanks
        or al, al
        jz .state
        mov di, s_on
        call is_word_alone
        je .on
        mov di, s_off
        call is_word_alone
        je .off
        mov si, bx                      ; its further blanks are said, as DOS's shell keeps them
        jmp out_line
.on:
        mov byte [echo_on], 1
        ret
.off:
        mov byte [echo_on], 0
        ret
.state:
        mov si, m_echo_is
        call out_z
        mov si, m_on
        cmp byte [echo_on], 0
        jne .said
        mov si, m_off
.said:
        jmp out_line

; is_word_alone - whether the text at SI is the word at DI (case aside) with only blanks after.
; In: SI, DI. Out: ZF set when it is. Keeps all registers.
is_word_alone:
        push ax
        push si
        push di
.next:
        mov al, [di]
        or al, al
        jz .end
        lodsb
        call upcase
        inc di
        cmp al, [di - 1]
        je .next
        jmp .done
.end:
        call skip_blanks
        or al, al                       ; ZF set: nothing more
.done:
        pop di
        pop si
        pop ax
        ret

; cmd_ver - VER: DOS's version, as function 30h gives it.
; Keeps nothing but segments.
cmd_ver:
        call out_crlf
        call out_version
        jmp out_crlf

; out_version - "DOS Version N.NN". Keeps nothing but segments.
out_version:
        mov si, m_version
        call out_z
        mov ah, 30h
        int 21h
        push ax
        xor ah, ah
        xor dx, dx
        mov cx, 0
        call out_dec
        mov al, '.'
        call out_char
        pop ax
        mov al, ah
        mov ah, '0'
        jmp out_2

; cmd_cls - CLS: clears the screen through the BIOS when standard output is the console, else
; writes the ANSI sequence that does.
; Keeps nothing but segments.
cmd_cls:
        mov bx, 1
        mov ax, 4400h
        int 21h
        jc .ansi
        and dl, 82h
        cmp dl, 82h                     ; a device, and the console's output
        jne .ansi
        mov ah, 0Fh
        int 10h
        push bx
        mov ax, 0600h                   ; the whole screen blank
        mov bh, 07h
        xor cx, cx
        mov dx, 184Fh
        int 10h
        pop bx
        mov ah, 02h                     ; the cursor at the top left
        xor dx, dx
        int 10h
        ret
.ansi:
        mov si, s_cls
        jmp out_z

; cmd_pause - PAUSE: waits for a key.
; Keeps nothing but segments.
cmd_pause:
        jmp pause_key

; cmd_rem - REM: nothing.
cmd_rem:
        ret

; cmd_exit - EXIT: the shell ends (shell_exit says with which exit code).
cmd_exit:
        jmp shell_exit

; cmd_break - BREAK [ON|OFF]: whether DOS checks for Ctrl-C on every call.
; In: SI at the arguments. Keeps nothing but segments.
cmd_break:
        mov bx, m_break_is
        mov dx, 3300h
        mov cx, 3301h
        jmp on_off_setting

; cmd_verify - VERIFY [ON|OFF]: whether DOS verifies what it writes.
; In: SI at the arguments. Keeps nothing but segments.
cmd_verify:
        mov bx, m_verify_is
        mov dx, 5400h
        mov cx, 2E00h
        ; fall through
; on_off_setting - shows or sets an ON/OFF setting of DOS: DX reads it (into DL for 33h, AL
; for 54h), CX sets it (from DL for 33h, AL for 2Eh); BX is the "... is " message.
; In: SI, BX, CX, DX. Keeps nothing but segments.
on_off_setting:
        call skip_separators
        or al, al
        jz .show
        mov di, s_on
        call is_word_alone
        mov al, 1
        je .set
        mov di, s_off
        call is_word_alone
        mov al, 0
        je .set
        mov si, m_must_on_off
        jmp say
.set:
        mov dl, al                      ; 33h takes it in DL, 2Eh in AL
        mov ax, cx
        cmp ah, 2Eh
        jne .call
        mov al, dl
.call:
        int 21h
        ret
.show:
        mov ax, dx
        mov dl, 0
        int 21h
        or al, dl                       ; 54h answers in AL, 33h in DL
        and al, 1
        push ax
        mov si, bx
        call out_z
        pop ax
        mov si, m_on
        or al, al
        jnz .said
        mov si, m_off
.said:
        jmp out_line
