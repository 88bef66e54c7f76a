; io.asm - what the shell writes and reads at the console: strings, numbers, line breaks,
; one key, and its messages. What a command shows goes to standard output (handle 1); the
; shell's error messages go to standard error (handle 2, the console), as DOS's shell writes
; them, so "DIR X > F" leaves DIR's heading in F and "File not found" on the screen. COPY's
; own errors went to standard output until DOS 4, and go there under DOS 2 and 3 here too.

; out_z - writes an ASCIIZ string to standard output.
; In: SI. Keeps all registers.
out_z:
        push bx
        mov bx, 1
        call write_z
        pop bx
        ret

; write_z - writes an ASCIIZ string to a handle.
; In: SI, BX the handle. Keeps all registers.
write_z:
        push ax
        push cx
        push dx
        push di
        mov di, si
        call str_len                    ; CX: its length
        mov dx, si
        mov ah, 40h
        jcxz .done
        int 21h
.done:
        pop di
        pop dx
        pop cx
        pop ax
        ret

; out_line - writes an ASCIIZ string and a line break to standard output.
; In: SI. Keeps all registers.
out_line:
        call out_z
        ; fall through
; out_crlf - writes CR LF to standard output. Keeps all registers.
out_crlf:
        push si
        mov si, s_crlf
        call out_z
        pop si
        ret

; out_char - writes one character to standard output.
; In: AL. Keeps all registers.
out_char:
        push ax
        push bx
        push cx
        push dx
        mov [char_out], al
        mov dx, char_out
        mov cx, 1
        mov bx, 1
        mov ah, 40h
        int 21h
        pop dx
        pop cx
        pop bx
        pop ax
        ret

; out_spaces - writes CX blanks (none when CX is 0 or negative).
; In: CX. Keeps all registers.
out_spaces:
        push ax
        push cx
        mov al, ' '
.next:
        cmp cx, 0
        jle .done
        call out_char
        dec cx
        jmp .next
.done:
        pop cx
        pop ax
        ret

; say - writes an error message (ASCIIZ, with its own line break) to standard error.
; In: SI. Keeps all registers.
say:
        push bx
        mov bx, 2
        call write_z
        pop bx
        ret

; say_copy - writes one of COPY's error messages where DOS's shell of the version writes it:
; standard output under DOS 2 and 3, standard error from DOS 4 on.
; In: SI. Keeps all registers.
say_copy:
        push ax
        push bx
        push cx
        mov ah, 30h                     ; AL: DOS's major version (0 for DOS 1)
        int 21h
        pop cx
        pop bx
        cmp al, 4
        pop ax
        jb out_z
        jmp say

; dec32 - the decimal digits of DX:AX into num_text, right-aligned in a field of CX
; characters (wider when it needs more), padded with blanks; ASCIIZ.
; In: DX:AX, CX (0 for no padding). Out: SI at the text. Keeps BX, DI.
dec32:
        push bx
        push di
        push cx
        mov di, num_end
        mov byte [di], 0
        mov bx, 10
.digit:
        push ax                         ; DX:AX / 10 as two divisions of 16 bits
        mov ax, dx
        xor dx, dx
        div bx
        mov cx, ax                      ; the high quotient
        pop ax
        div bx                          ; DX: remainder, AX: the low quotient
        dec di
        add dl, '0'
        mov [di], dl
        mov dx, cx
        mov cx, dx
        or cx, ax
        jnz .digit
        pop cx
        mov si, num_end
        sub si, di                      ; SI: the digits' count
        sub cx, si
.pad:
        cmp cx, 0
        jle .padded
        dec di
        mov byte [di], ' '
        dec cx
        jmp .pad
.padded:
        mov si, di
        pop di
        pop bx
        ret

; out_dec - writes DX:AX in decimal, right-aligned in CX characters.
; In: DX:AX, CX. Keeps all registers.
out_dec:
        push si
        push ax
        push cx
        push dx
        call dec32
        call out_z
        pop dx
        pop cx
        pop ax
        pop si
        ret

; out_2 - writes AL (0-99) as two digits, the first a blank when AH is ' ' and AL < 10, else
; a zero.
; In: AL, AH (the padding). Keeps all registers.
out_2:
        push ax
        push bx
        mov bl, ah
        xor ah, ah
        mov bh, 10
        div bh                          ; AL: tens, AH: units
        or al, al
        jnz .tens
        mov al, bl
        sub al, '0'
.tens:
        add al, '0'
        call out_char
        mov al, ah
        add al, '0'
        call out_char
        pop bx
        pop ax
        ret

; read_key - waits for one key from standard input (08h: ^C is checked), as PAUSE does; a
; Ctrl-C ends the wait (the shell's INT 23h makes DOS's call again a 0Bh, which returns).
; Out: AL. Keeps all other registers.
read_key:
        mov byte [reading_line], 1
        mov ah, 08h
        int 21h
        mov byte [reading_line], 0
        ret

; ask_yes_no - writes the question at SI and reads keys until Y or N (or the input ends).
; Out: CF clear for Y, set for N. Keeps nothing but segments.
ask_yes_no:
        push si
        mov ax, 0C00h                   ; what was typed before the question does not answer it
        int 21h
        pop si
        push si
        call out_z
        call input_at_end
        jc .ended
        mov byte [reading_line], 1
        mov ah, 08h
        int 21h
        mov byte [reading_line], 0
        pop si
        cmp byte [broken], 0
        jne .broken
        push ax
        call out_char
        call out_crlf
        pop ax
        or al, 20h
        cmp al, 'y'
        je .yes
        cmp al, 'n'
        jne ask_yes_no
        stc
        ret
.yes:
        clc
        ret
.broken:
        call out_crlf                   ; Ctrl-C: no, and the batch file asks whether to go on
        stc
        ret
.ended:
        pop si                          ; no more input: the answer that changes nothing
        call out_crlf
        stc
        ret

; input_at_end - whether standard input is a file that has nothing more to give, so a
; question would wait for ever.
; Out: CF set when it is; input_ended set then. Keeps all but AX.
input_at_end:
        push bx
        push dx
        mov bx, 0
        mov ax, 4400h
        int 21h
        jc .not_end
        test dl, 80h
        jnz .not_end                    ; a device: a person may still type
        mov ax, 4406h
        int 21h
        jc .not_end
        or al, al
        jnz .not_end
        mov byte [input_ended], 1
        stc
        jmp .done
.not_end:
        clc
.done:
        pop dx
        pop bx
        ret

; line_ahead - before the prompt reads a line: whether standard input, when it is a file, has
; one to give. DOS's 0Ah ends a line only at a CR and at the end of a file waits for ever, and
; it leaves the LF after the CR in the file (it drops an LF only where a line begins), so after
; the last line the input status would still see a byte waiting. The file is read ahead to the
; line's end instead (a lone LF where the line begins passed over, a ^Z there taken as the
; end of the input) and put back where the line begins. A line that ends at a CR is 0Ah's; one
; that ends at an LF (a file written with LF alone) or at the end of the file (its last line,
; without its CR) 0Ah would never end: last_line reads it.
; Out: CF set when nothing is left (input_ended set); else AL = 0 when 0Ah can read the line,
; AL = 1 when last_line must (ahead_length: its bytes, ahead_lf: an LF ends it).
; Keeps all but AX.
line_ahead:
        push bx
        push cx
        push dx
        push di
        xor bx, bx
        mov ax, 4400h
        int 21h
        jc .line
        test dl, 80h
        jnz .line                       ; a device: a person may still type
        xor cx, cx
        xor dx, dx
        mov ax, 4201h                   ; DX:AX: where the next line begins
        int 21h
        jc .line
        mov [ahead_at], ax
        mov [ahead_at + 2], dx
        xor ax, ax
        mov [ahead_length], ax
        mov [ahead_length + 2], ax
        mov byte [ahead_any], al
        mov byte [ahead_lf], al
.chunk:
        mov dx, copy_buffer             ; free while the shell reads its line
        mov cx, kCopyBuffer
        mov ah, 3Fh
        int 21h
        jc .back                        ; let 0Ah meet the error
        or ax, ax
        jz .end
        mov cx, ax
        mov di, copy_buffer
        cmp byte [ahead_any], 2
        je .scan
        cmp byte [ahead_any], 1
        je .first
        mov byte [ahead_any], 1         ; the first byte: an LF of the line before?
        cmp byte [di], LF
        jne .first
        add word [ahead_at], 1          ; passed over
        adc word [ahead_at + 2], 0
        inc di
        dec cx
        jz .chunk
.first:
        cmp byte [di], 1Ah
        je .end                         ; ^Z where the line begins: the input ends there
        mov byte [ahead_any], 2
.scan:
        mov al, [di]
        cmp al, CR
        je .back                        ; 0Ah's line
        cmp al, LF
        je .lf
        inc di
        add word [ahead_length], 1
        adc word [ahead_length + 2], 0
        loop .scan
        jmp .chunk
.lf:
        mov byte [ahead_lf], 1
        mov al, 1
        jmp .seek
.back:
        mov al, 0
.seek:
        push ax
        mov dx, [ahead_at]
        mov cx, [ahead_at + 2]
        mov ax, 4200h
        int 21h
        pop ax
        clc
        jmp .done
.end:
        cmp byte [ahead_any], 2
        jne .ended
        mov al, 1                       ; text, and no CR after it
        jmp .seek
.ended:
        mov byte [input_ended], 1
        stc
        jmp .done
.line:
        mov al, 0
        clc
.done:
        pop di
        pop dx
        pop cx
        pop bx
        ret

; last_line - reads the line line_ahead found that 0Ah would not end (ahead_length bytes, then
; an LF or the end of the file) as 0Ah would have given it: at most 127 characters, up to a
; ^Z, echoed with the CR that ends it, into line_buffer; the file left after the line.
; Keeps nothing but segments.
last_line:
        mov cx, 127
        cmp word [ahead_length + 2], 0
        jne .read
        cmp [ahead_length], cx
        jae .read
        mov cx, [ahead_length]
.read:
        xor bx, bx
        mov dx, line_buffer + 2
        mov ah, 3Fh
        int 21h
        jnc .got
        xor ax, ax
.got:
        mov cx, ax
        mov di, line_buffer + 2
        mov al, 1Ah
        jcxz .counted
        repne scasb
        jne .counted
        dec di                          ; the ^Z is not the line's
.counted:
        mov cx, di
        sub cx, line_buffer + 2
        mov [line_buffer + 1], cl
        mov byte [di], CR
        inc cx                          ; the echo, with its CR
        mov dx, line_buffer + 2
        mov bx, 1
        mov ah, 40h
        int 21h
        mov dx, [ahead_at]              ; past the line and its LF
        mov cx, [ahead_at + 2]
        add dx, [ahead_length]
        adc cx, [ahead_length + 2]
        xor ax, ax
        mov al, [ahead_lf]
        add dx, ax
        adc cx, 0
        xor bx, bx
        mov ax, 4200h
        int 21h
        ret

; pause_key - "Strike a key when ready . . . ", a key, a line break: PAUSE and DIR /P.
; Keeps all but AX.
pause_key:
        push si
        mov si, m_strike
        call out_z
        call input_at_end
        jc .ended
        call read_key
.ended:
        call out_crlf
        pop si
        ret
