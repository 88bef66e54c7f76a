; text.asm - strings, words and names: lengths, case, the words of a command's arguments,
; full DOS paths, and DOS's 11-character names through which wildcards map one name onto
; another (REN *.TXT *.BAK, COPY *.C *.BAK).

; str_len - the length of the ASCIIZ string at DI.
; In: DI. Out: CX. Keeps all other registers.
str_len:
        push ax
        push di
        mov cx, 0FFFFh
        xor al, al
        repne scasb
        not cx
        dec cx
        pop di
        pop ax
        ret

; str_copy - copies the ASCIIZ string at SI to DI, at most CX bytes before its NUL.
; In: SI, DI, CX. Out: SI and DI past the copy (DI at the NUL written); CF set when the
; string was cut. Keeps BX, DX.
str_copy:
        jcxz .cut
.next:
        lodsb
        or al, al
        jz .end
        stosb
        loop .next
        cmp byte [si], 0
        je .end_ok
.cut:
        mov byte [di], 0
        stc
        ret
.end_ok:
        inc si
.end:
        mov byte [di], 0
        clc
        ret

; upcase - AL in upper case when it is a letter. Keeps all other registers.
upcase:
        cmp al, 'a'
        jb .done
        cmp al, 'z'
        ja .done
        sub al, 20h
.done:
        ret

; str_upper - puts the ASCIIZ string at SI in upper case. Keeps all registers.
str_upper:
        push si
        push ax
.next:
        mov al, [si]
        or al, al
        jz .done
        call upcase
        mov [si], al
        inc si
        jmp .next
.done:
        pop ax
        pop si
        ret

; str_same - whether the ASCIIZ strings at SI and DI are equal, case aside.
; In: SI, DI. Out: ZF set when they are. Keeps all registers.
str_same:
        push ax
        push si
        push di
.next:
        mov al, [di]
        call upcase
        mov ah, al
        lodsb
        call upcase
        inc di
        cmp al, ah
        jne .done
        or al, al
        jnz .next
.done:
        pop di
        pop si
        pop ax
        ret

; skip_blanks - moves SI past blanks and tabs.
; In: SI. Out: SI at the first other byte, AL that byte. Keeps all other registers.
skip_blanks:
        lodsb
        cmp al, ' '
        je skip_blanks
        cmp al, 9
        je skip_blanks
        dec si
        ret

; is_separator - whether AL separates the words of a command's arguments (blank, tab, comma,
; semicolon, equals sign), as DOS's shell takes them.
; In: AL. Out: ZF set when it does. Keeps all registers.
is_separator:
        cmp al, ' '
        je .done
        cmp al, 9
        je .done
        cmp al, ','
        je .done
        cmp al, ';'
        je .done
        cmp al, '='
.done:
        ret

; skip_separators - moves SI past separators.
; In: SI. Out: SI at the first other byte, AL that byte. Keeps all other registers.
skip_separators:
        lodsb
        call is_separator
        je skip_separators
        dec si
        ret

; copy_word - the word at SI (up to a separator or the end) copied to DI and ended by 0, cut
; to CX characters.
; In: SI, DI, CX (at least 1). Out: SI at the first byte not copied, DI at the end mark.
; Destroys AL, CX; keeps all other registers.
copy_word:
.char:
        lodsb
        or al, al
        jz .end
        call is_separator
        je .end
        stosb
        loop .char
        inc si                          ; cut short: undone below, SI at the byte not taken
.end:
        dec si                          ; back onto the byte that ended the word
        mov byte [di], 0
        ret

; next_word - the next word of an argument list into DI (ASCIIZ, at most 127 bytes): a switch
; ("/X"), a plus sign alone, or a name up to a separator, a switch or a plus.
; In: SI, DI. Out: SI past the word; CF set when there is none. Keeps BX, DX, DI.
next_word:
        push di
        call skip_separators
        or al, al
        jz .none
        mov cx, 127
        cmp al, '+'
        je .one
        cmp al, '/'
        jne .name
        movsb                           ; the slash and the letter after it
        lodsb
        or al, al
        jz .end_back
        call upcase
        stosb
        jmp .end
.one:
        movsb
        jmp .end
.name:
        lodsb
        or al, al
        jz .end_back
        call is_separator
        je .end_back
        cmp al, '/'
        je .end_back
        cmp al, '+'
        je .end_back
        stosb
        loop .name
.skip:                                  ; a word too long: the rest of it is dropped
        lodsb
        or al, al
        jz .end_back
        call is_separator
        jne .skip
.end_back:
        dec si
.end:
        mov byte [di], 0
        pop di
        clc
        ret
.none:
        pop di
        stc
        ret

; words - the words of the argument list at SI into words_text, their starts in word_at and
; their count in word_count (at most kWords; more are dropped).
; In: SI. Out: word_count. Keeps nothing but segments.
words:
        mov di, words_text
        mov bx, 0
.next:
        cmp bx, kWords
        jae .done
        mov ax, di
        add ax, 128
        cmp ax, words_text_end          ; room for another word of the longest kind
        ja .done
        call next_word
        jc .done
        shl bx, 1
        mov [word_at + bx], di
        shr bx, 1
        inc bx
        push cx
        call str_len
        add di, cx
        inc di
        pop cx
        jmp .next
.done:
        mov [word_count], bx
        ret

; word_of - the start of word number AX (from 0), or a NUL when there are fewer.
; In: AX. Out: SI. Keeps all other registers.
word_of:
        push bx
        mov si, s_empty
        cmp ax, [word_count]
        jae .done
        mov bx, ax
        shl bx, 1
        mov si, [word_at + bx]
.done:
        pop bx
        ret

; switch_of - whether the words hold the switch /AL (a letter, upper case), and takes the
; switches out of the list so that only names are left.
; In: AL. Out: ZF set when it is there. Keeps all but AX.
has_switch:
        push bx
        push cx
        push si
        mov cx, [word_count]
        mov bx, word_at
.next:
        jcxz .absent
        mov si, [bx]
        cmp byte [si], '/'
        jne .on
        cmp [si + 1], al
        je .found
.on:
        add bx, 2
        dec cx
        jmp .next
.absent:
        or al, al                       ; AL is a letter: ZF clear
        jmp .done
.found:
        xor ah, ah                      ; ZF set
.done:
        pop si
        pop cx
        pop bx
        ret

; first_name - the first word that is not a switch, or a NUL when there is none.
; Out: SI. Keeps all but AX.
first_name:
        push cx
        push bx
        mov cx, [word_count]
        mov bx, word_at
.next:
        mov si, s_empty
        jcxz .done
        mov si, [bx]
        cmp byte [si], '/'
        jne .done
        add bx, 2
        dec cx
        jmp .next
.done:
        pop bx
        pop cx
        ret

; names_count - how many of the words are not switches.
; Out: AX. Keeps all other registers.
names_count:
        push bx
        push cx
        push si
        xor ax, ax
        mov cx, [word_count]
        mov bx, word_at
.next:
        jcxz .done
        mov si, [bx]
        cmp byte [si], '/'
        je .on
        inc ax
.on:
        add bx, 2
        dec cx
        jmp .next
.done:
        pop si
        pop cx
        pop bx
        ret

; has_wildcards - whether the ASCIIZ name at SI has * or ?.
; In: SI. Out: ZF clear when it has. Keeps all registers.
has_wildcards:
        push ax
        push si
.next:
        lodsb
        cmp al, '*'
        je .yes
        cmp al, '?'
        je .yes
        or al, al
        jnz .next                       ; at the end AL = 0: ZF set, none
        jmp .done
.yes:
        or al, al                       ; ZF clear
.done:
        pop si
        pop ax
        ret

; name_part - where the last element of a path starts (after its drive and directories).
; In: SI. Out: DI. Keeps all other registers.
name_part:
        push ax
        push si
        mov di, si
.next:
        lodsb
        or al, al
        jz .done
        cmp al, '\'
        je .mark
        cmp al, '/'
        je .mark
        cmp al, ':'
        jne .next
.mark:
        mov di, si
        jmp .next
.done:
        pop si
        pop ax
        ret

; qualify - the full DOS path of the name at SI ("C:\DIR\NAME", upper case, "." and ".."
; worked out, no backslash at the end but the root's) into DI, at most 127 bytes.
; In: SI, DI. Out: CF set when the drive is not there (AX = 15) or the path too long (AX = 3).
; Keeps DI.
qualify:
        push di
        mov [q_out], di
        mov ah, 19h
        int 21h
        mov dl, al                      ; DL: the drive, 0 for A:
        cmp byte [si], 0
        je .own_drive
        cmp byte [si + 1], ':'
        jne .own_drive
        mov al, [si]
        call upcase
        sub al, 'A'
        mov dl, al
        add si, 2
.own_drive:
        mov al, dl
        add al, 'A'
        stosb
        mov ax, ':\'
        stosw                           ; ":\"
        mov al, [si]
        cmp al, '\'
        je .absolute
        cmp al, '/'
        je .absolute
        push si                         ; the drive's current directory first
        mov si, di
        inc dl
        mov ah, 47h
        int 21h
        pop si
        jc .bad_drive
        push di
        call str_len
        pop di
        add di, cx
        jcxz .elements
        mov byte [di], '\'
        inc di
        jmp .elements
.absolute:
        push si
        mov si, di                      ; the drive must be there all the same
        inc dl
        mov ah, 47h
        int 21h
        pop si
        jc .bad_drive
        inc si
.elements:                              ; DI: where the next element goes, after a backslash
        mov bx, [q_out]
        add bx, 3                       ; BX: the root's end, never gone below
.element:
        mov al, [si]
        or al, al
        jz .end
        cmp al, '\'
        je .skip_one
        cmp al, '/'
        je .skip_one
        cmp al, '.'
        jne .plain
        mov al, [si + 1]
        or al, al
        jz .dot
        cmp al, '\'
        je .dot
        cmp al, '/'
        je .dot
        cmp al, '.'
        jne .plain
        mov al, [si + 2]
        or al, al
        jz .dotdot
        cmp al, '\'
        je .dotdot
        cmp al, '/'
        jne .plain
.dotdot:
        add si, 2
        cmp di, bx
        jbe .element                    ; ".." at the root is the root
        dec di                          ; back over this element's backslash
.back:
        cmp di, bx
        jbe .element
        dec di
        cmp byte [di - 1], '\'
        jne .back
        jmp .element
.dot:
        inc si
        jmp .element
.skip_one:
        inc si
        jmp .element
.plain:
        mov cx, [q_out]
        add cx, 126
.copy:
        lodsb
        or al, al
        jz .copied_end
        cmp al, '\'
        je .copied
        cmp al, '/'
        je .copied
        cmp di, cx
        jae .too_long
        call upcase
        stosb
        jmp .copy
.copied_end:
        dec si
.copied:
        cmp di, cx
        jae .too_long
        mov al, '\'
        stosb
        jmp .element
.end:
        cmp di, bx
        jbe .root
        dec di                          ; no backslash after the last element
.root:
        mov byte [di], 0
        pop di
        clc
        ret
.bad_drive:
        pop di
        mov ax, 15
        stc
        ret
.too_long:
        pop di
        mov ax, 3
        stc
        ret

; to_fcb_name - a file name ("NAME.EXT", no path) as DOS's 11 characters, blank-padded, a
; star turned into question marks to the end of its part.
; In: SI, DI (11 bytes). Keeps all registers.
to_fcb_name:
        push ax
        push cx
        push si
        push di
        push di
        mov cx, 11
        mov al, ' '
        rep stosb
        pop di
        mov cx, 8
        call .part
        cmp al, '.'
        jne .done
        inc si
        add di, 8
        mov cx, 3
        call .part
.done:
        pop di
        pop si
        pop cx
        pop ax
        ret
; .part - CX characters at most from SI to DI up to a dot or the end; AL the stopping byte.
.part:
        push di
.char:
        mov al, [si]
        or al, al
        jz .part_end
        cmp al, '.'
        je .part_end
        inc si
        jcxz .char                      ; past the part's width: dropped
        cmp al, '*'
        je .star
        call upcase
        stosb
        dec cx
        jmp .char
.star:
        mov al, '?'
        rep stosb
        jmp .char
.part_end:
        pop di
        ret

; from_fcb_name - DOS's 11 characters back as "NAME.EXT" (no dot when there is no extension).
; In: SI (11 bytes), DI. Keeps all registers.
from_fcb_name:
        push ax
        push cx
        push si
        push di
        mov cx, 8
.base:
        lodsb
        cmp al, ' '
        je .base_blank
        stosb
.base_blank:
        loop .base
        cmp byte [si], ' '
        je .end
        mov al, '.'
        stosb
        mov cx, 3
.ext:
        lodsb
        cmp al, ' '
        je .ext_blank
        stosb
.ext_blank:
        loop .ext
.end:
        mov byte [di], 0
        pop di
        pop si
        pop cx
        pop ax
        ret

; map_name - the name that the pattern at BX gives for the file name at SI (a question mark
; of the pattern keeps the name's character there), as REN and COPY make new names.
; In: SI (a name), BX (a pattern, no path), DI. Out: the new name at DI. Keeps all registers.
map_name:
        push ax
        push cx
        push si
        push di
        push di
        mov di, fcb_a
        call to_fcb_name
        mov si, bx
        mov di, fcb_b
        call to_fcb_name
        mov cx, 11
        mov si, fcb_b
        mov di, fcb_a
.next:
        lodsb
        cmp al, '?'
        je .keep
        mov [di], al
.keep:
        inc di
        loop .next
        pop di
        mov si, fcb_a
        call from_fcb_name
        pop di
        pop si
        pop cx
        pop ax
        ret
