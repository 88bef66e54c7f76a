; COMMAND.COM: the shell that COMSPEC leads to. It runs one command line, "/C PROGRAM ARGS",
; with "< FILE", "> FILE" and ">> FILE" redirection, through DOS's own functions as the DOS
; shell does: it finds PROGRAM (.COM, then .EXE) in the current directory and along PATH,
; opens the files and puts them on handles 0 and 1 (45h/46h), and runs the program with 4Bh,
; which passes the handles on. It ends with the program's exit code. Anything else (an internal
; command, a batch file, a pipe, no /C) is answered "Bad command or file name", exit code 1.
bits 16
cpu 8086
org 100h

CR              equ 0Dh
LF              equ 0Ah

start:
        mov sp, stack_top
        mov bx, image_end + 15          ; paragraphs from the PSP to the end of the stack
        mov cl, 4
        shr bx, cl
        mov ah, 4Ah                     ; keep only this program: the child needs the rest
        int 21h
        cld
        mov si, 81h
        call skip_blanks
        lodsb
        cmp al, '/'
        jne bad_command
        lodsb
        or al, 20h
        cmp al, 'c'
        jne bad_command
        call parse_line
        jc bad_command
        cmp byte [program], 0
        je .nothing
        call locate
        jc bad_command
        call redirect
        call run
.nothing:
        mov ax, 4C00h
        int 21h

; bad_command - says so on standard error and ends with exit code 1.
bad_command:
        mov dx, msg_bad
        mov cx, msg_bad_len
        ; fall through
; fail - writes CX bytes at DX to handle 2 and ends with exit code 1.
fail:
        mov bx, 2
        mov ah, 40h
        int 21h
        mov ax, 4C01h
        int 21h

; skip_blanks - moves SI past blanks and tabs.
; In: SI. Out: SI at the first other byte. Keeps all but SI and AL.
skip_blanks:
        lodsb
        cmp al, ' '
        je skip_blanks
        cmp al, 9
        je skip_blanks
        dec si
        ret

; delimiter - whether AL ends a word of the command line.
; In: AL. Out: ZF set when it does. Keeps all registers.
delimiter:
        cmp al, ' '
        je .done
        cmp al, 9
        je .done
        cmp al, CR
        je .done
        cmp al, '<'
        je .done
        cmp al, '>'
        je .done
        cmp al, '|'
        je .done
        cmp al, '/'
        je .done
        cmp al, 0
.done:
        ret

; copy_word - copies a word of the command line to DI as an ASCIIZ string of at most 79 bytes.
; In: SI, DI. Out: SI past the word; CF set when the word was too long. Keeps BX, DX.
copy_word:
        mov cx, 79
.next:
        lodsb
        call delimiter
        je .end
        stosb
        loop .next
        stc
        ret
.end:
        dec si
        mov byte [di], 0
        clc
        ret

; file_word - the file name after a redirection sign, to DI.
; In: SI after the sign, DI. Out: SI past it; CF set when there is no name. Keeps BX.
file_word:
        call skip_blanks
        push di
        call copy_word
        pop di
        jc .done
        cmp byte [di], 1                ; CF set when the name is empty
.done:
        ret

; parse_line - splits the rest of the line into the program's name, its tail (what remains
; once the redirections are taken out, blank first, as DOS passes it) and the redirections.
; In: SI after "/C". Out: program, tail, in_name, out_name, append; CF set on a line the shell
; cannot run (a pipe, a name too long). Keeps nothing.
parse_line:
        call skip_blanks
        mov di, program
        call copy_word
        jc .done
        mov di, tail + 1
.next:
        lodsb
        cmp al, CR
        je .end
        cmp al, 0
        je .end
        cmp al, '|'
        je .refuse
        cmp al, '<'
        je .input
        cmp al, '>'
        je .output
        cmp di, tail + 126
        jae .refuse
        stosb
        jmp .next
.input:
        push di
        mov di, in_name
        call file_word
        pop di
        jc .done
        jmp .next
.output:
        mov byte [append], 0
        cmp byte [si], '>'
        jne .output_name
        inc si
        mov byte [append], 1
.output_name:
        push di
        mov di, out_name
        call file_word
        pop di
        jc .done
        jmp .next
.end:
        mov byte [di], CR
        mov ax, di
        sub ax, tail + 1
        mov [tail], al
        clc
.done:
        ret
.refuse:
        stc
        ret

; locate - finds the program: as named when it has a drive or directory, else in the current
; directory and then in each directory of PATH; with no extension .COM first, then .EXE.
; Out: candidate holds its path; CF set when it is nowhere. Keeps nothing.
locate:
        mov si, program
        xor bx, bx                      ; BX: the program's own extension, if any
        xor dx, dx                      ; DL: whether it names a drive or directory
.scan:
        lodsb
        cmp al, 0
        je .scanned
        cmp al, '.'
        jne .not_dot
        mov bx, si
.not_dot:
        cmp al, '\'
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
        jc .done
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

; runnable_extension - whether the extension at SI is COM or EXE.
; In: SI. Out: CF set when it is neither. Keeps BX, DX.
runnable_extension:
        lodsw
        or ax, 2020h
        mov cx, ax
        lodsb
        or al, 20h
        cmp cx, 'co'
        jne .exe
        cmp al, 'm'
        je .fourth
.exe:
        cmp cx, 'ex'
        jne .no
        cmp al, 'e'
        jne .no
.fourth:
        cmp byte [si], 0
        jne .no
        clc
        ret
.no:
        stc
        ret

; try_candidate - the directory already in candidate, then the program's name, then (with no
; extension of its own) .COM or .EXE, asking DOS whether such a file is there.
; Out: CF clear when candidate names a file. Keeps nothing.
try_candidate:
        mov di, candidate
.end_of_dir:
        cmp byte [di], 0
        je .add_name
        inc di
        jmp .end_of_dir
.add_name:
        mov [name_at], di
        mov si, program
.copy:
        lodsb
        stosb
        or al, al
        jnz .copy
        dec di
        cmp word [extension], 0
        jne .exists                     ; its own extension: only that
        mov si, ext_com
        call .with
        jnc .found
        mov si, ext_exe
        call .with
        ret
.with:
        push di
        movsw
        movsw
        movsb
        pop di
.exists:
        push di
        mov dx, candidate
        mov ax, 4300h
        int 21h
        pop di
        jc .missing
        test cl, 10h                    ; a directory is no program
        jnz .missing
.found:
        clc
        ret
.missing:
        stc
        ret

; next_path_dir - puts the next directory of PATH (with a backslash) into candidate.
; Out: CF set when PATH has no more. Keeps nothing.
next_path_dir:
        push ds
        mov ds, [2Ch]                   ; the environment
        mov si, [cs:path_at]
        or si, si
        jnz .in_value
        ; Find PATH= at the start of one of the strings.
.string:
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

; redirect - opens the files of < and > (>>) and puts them on handles 0 and 1.
; Ends the shell with a message when one cannot be opened. Keeps nothing.
redirect:
        cmp byte [in_name], 0
        je .output
        mov dx, in_name
        mov ax, 3D00h
        int 21h
        jnc .have_input
        mov dx, msg_not_found
        mov cx, msg_not_found_len
        jmp fail
.have_input:
        xor cx, cx
        call onto_handle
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
        mov dx, msg_create
        mov cx, msg_create_len
        jmp fail
.have_output:
        mov cx, 1
        call onto_handle
.done:
        ret

; onto_handle - makes handle CX refer to what handle AX does, then closes AX.
; In: AX, CX. Keeps nothing.
onto_handle:
        mov bx, ax
        push bx
        mov ah, 46h
        int 21h
        pop bx
        mov ah, 3Eh
        int 21h
        ret

; run - the program in candidate with the tail and its first two arguments as FCBs; ends the
; shell with the program's exit code, or with a message when DOS could not run it.
run:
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
        jc .failed
        mov ah, 4Dh
        int 21h
        mov ah, 4Ch
        int 21h
.failed:
        cmp ax, 8
        jne .not_memory
        mov dx, msg_memory
        mov cx, msg_memory_len
        jmp fail
.not_memory:
        jmp bad_command

msg_bad         db "Bad command or file name", CR, LF
msg_bad_len     equ $ - msg_bad
msg_not_found   db "File not found", CR, LF
msg_not_found_len equ $ - msg_not_found
msg_create      db "File creation error", CR, LF
msg_create_len  equ $ - msg_create
msg_memory      db "Program too big to fit in memory", CR, LF
msg_memory_len  equ $ - msg_memory
ext_com         db ".COM", 0
ext_exe         db ".EXE", 0

exec_block      dw 0                    ; the environment: a copy of ours
block_tail      dw tail, 0
block_fcb1      dw fcb1, 0
block_fcb2      dw fcb2, 0

text_end:
absolute text_end
program         resb 80
tail            resb 128
in_name         resb 80
out_name        resb 80
append          resb 1
candidate       resb 160
extension       resw 1
name_at         resw 1
path_at         resw 1
saved_sp        resw 1
fcb1            resb 37
fcb2            resb 37
                resb 512
stack_top:
image_end:
