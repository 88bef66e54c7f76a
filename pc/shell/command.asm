; COMMAND.COM: the shell that COMSPEC leads to. "COMMAND /C LINE" runs one command line and
; ends; "COMMAND /K LINE" runs it and goes on; without either it reads lines at its prompt
; (function 0Ah) until EXIT or the end of redirected input. It ends as DOS's shell of the
; version 30h gives ends: with exit code 0 under DOS 2, with the exit code of the last program
; it ran under DOS 3 and later (a command not found or an internal command leaves that as it
; was). "/R" is dosrun's own, which its launcher passes to run a batch file ("/R /C NAME.BAT"):
; the shell ends with ERRORLEVEL whatever the version, or 1 when the last command was not found
; (a program that runs COMSPEC never passes it, so it sees what DOS's shell gives). A line is an
; internal command (DIR, COPY, TYPE, DEL, REN, MD, CD, RD, ECHO, SET, PATH, PROMPT, VER, VOL,
; CLS, PAUSE, REM, EXIT, BREAK, VERIFY, and for batch files CALL, SHIFT, GOTO, IF, FOR), a
; program (.COM, .EXE) or a batch file (.BAT) found in the current directory or along PATH,
; with "<", ">", ">>" and pipes "|". Everything goes through DOS's own functions.
;
; The shell keeps only its own block (4Ah) and an environment block with room to grow, so
; children get the rest of memory. Every buffer is bounded: lines are cut at DOS's 127
; characters, batch files nest at most kMaxDepth deep, and a batch file is read one line at a
; time from its position, so no file is kept open while a child runs.
bits 16
cpu 8086
org 100h

CR              equ 0Dh
LF              equ 0Ah
kWords          equ 24                  ; words of an argument list an internal command sees
kMaxDepth       equ 8                   ; batch files under way at once (CALL)
kSources        equ 8                   ; names joined by one COPY
kCopyBuffer     equ 2048                ; what COPY and TYPE move at a time

; A batch context (see batch.asm): its file, where its next line starts, its arguments, and
; the FOR under way in it.
BC_NAME         equ 0                   ; 80: the batch file's full path
BC_POS          equ 80                  ; 4: where its next line starts
BC_ARGC         equ 84                  ; 1: the strings in BC_ARGS (%0 first)
BC_SHIFT        equ 85                  ; 1: which of them is %0 now
BC_ECHO         equ 86                  ; 1: ECHO before this batch file began
BC_FOR          equ 87                  ; 1: a FOR is under way
BC_FVAR         equ 88                  ; 1: its variable's letter
BC_FWILD        equ 89                  ; 1: a wildcard item is being gone through
BC_FSET         equ 90                  ; 2: where the set's next item is, in BC_FLINE
BC_FCMD         equ 92                  ; 2: where the command is, in BC_FLINE
BC_ARGS         equ 94                  ; the arguments, each ASCIIZ
BC_ARGS_BYTES   equ 208
BC_FLINE        equ BC_ARGS + BC_ARGS_BYTES ; 128: the set and the command
BC_FPRE         equ BC_FLINE + 128      ; 80: the directory of the wildcard item
BC_DTA          equ BC_FPRE + 80        ; 44: its search
BC_SIZE         equ BC_DTA + 44

start:
        cld
        mov di, text_end                ; the shell's memory starts out zero
        mov cx, stack_top - text_end
        xor al, al
        rep stosb
        mov sp, stack_top
        mov bx, image_end + 15          ; paragraphs from the PSP to the end of the stack
        mov cl, 4
        shr bx, cl
        mov ah, 4Ah                     ; keep only this program: children need the rest
        int 21h
        mov byte [echo_on], 1
        mov byte [interactive], 1
        call switches
        call handlers
        call env_setup
        call own_dta
        ; fall through
; main_loop - the shell's work: what a Ctrl-C asks, the FOR under way, the batch file's
; next line, the /C command, or a line typed at the prompt.
main_loop:
        cld
        cmp byte [broken], 0
        je .on
        call ask_terminate
.on:
        call ctx_of
        cmp byte [bx + BC_FOR], 0
        je .no_for
        call for_step
        jmp main_loop
.no_for:
        cmp byte [depth], 0
        je .no_batch
        call batch_step
        jmp main_loop
.no_batch:
        cmp byte [single_pending], 0
        je .prompt
        mov byte [single_pending], 0
        mov si, single_text
        call run_line
        jmp main_loop
.prompt:
        cmp byte [interactive], 0
        je shell_exit
        call read_command
        jc shell_exit
        mov si, line_buffer + 2
        call run_line
        jmp main_loop

; shell_exit - ends the shell: with /R, its exit code is ERRORLEVEL, or 1 after a command that
; was not found (so "dosrun NOSUCH.BAT" fails); without it, as DOS's shell ends: 0 under DOS 2,
; the last program's exit code under DOS 3 and later.
shell_exit:
        cmp byte [report_level], 0
        jne .reported
        mov ah, 30h                     ; DOS 1 gives AL = 0, DOS 2 AL = 2
        int 21h
        cmp al, 3
        mov al, [errorlevel]
        jae .code
        xor al, al
        jmp .code
.reported:
        mov al, [errorlevel]
        cmp byte [last_bad], 0
        je .code
        mov al, 1
.code:
        mov ah, 4Ch
        int 21h

; read_command - a blank line, the prompt (while ECHO is on) and a line typed at it.
; Out: line_buffer + 2 holds the line, ASCIIZ; CF set when standard input has ended.
; Keeps nothing but segments.
read_command:
        call line_ahead
        jc .done
        push ax
        call out_crlf
        cmp byte [echo_on], 0
        je .read
        call show_prompt
.read:
        pop ax
        or al, al
        jnz .last                       ; a file's last line without its CR
        mov byte [line_buffer], 128
        mov byte [line_buffer + 1], 0
        mov byte [reading_line], 1
        mov dx, line_buffer
        mov ah, 0Ah
        int 21h
        mov byte [reading_line], 0
        jmp .read_done
.last:
        call last_line
.read_done:
        call out_crlf                   ; after the CR DOS echoed, as DOS's shell writes it
        xor bx, bx
        mov bl, [line_buffer + 1]
        mov byte [line_buffer + 2 + bx], 0
        cmp byte [broken], 0
        je .done
        mov byte [broken], 0            ; Ctrl-C: the line is given up
        mov byte [line_buffer + 2], 0
        clc
.done:
        ret

; switches - the shell's own command line: /C LINE (run it, then end), /K LINE (run it, then
; read lines), /E:N (N bytes of environment), /R (end with ERRORLEVEL: dosrun's launcher),
; /P (kept for DOS's sake: nothing to do); a directory before them (where COMMAND.COM lies) is
; passed over.
; Keeps nothing but segments.
switches:
        mov si, 81h
        xor cx, cx
        mov cl, [80h]
        cmp cl, 127
        jbe .length
        mov cl, 127
.length:
        mov bx, si
        add bx, cx
        mov byte [bx], 0                ; the tail as ASCIIZ: its CR goes
.next:
        call skip_separators
        or al, al
        jz .done
        cmp al, '/'
        je .switch
.word:
        lodsb
        or al, al
        jz .done
        cmp al, '/'
        je .switch_back
        call is_separator
        jne .word
        jmp .next
.switch_back:
        dec si
        jmp .next
.switch:
        inc si
        lodsb
        call upcase
        cmp al, 'C'
        je .command
        cmp al, 'K'
        je .keep
        cmp al, 'E'
        je .environment
        cmp al, 'R'
        jne .next
        mov byte [report_level], 1
        jmp .next
.command:
        mov byte [interactive], 0
.keep:
        mov byte [single_pending], 1
        mov di, single_text
        mov cx, 127
        call str_copy
.done:
        ret
.environment:
        cmp byte [si], ':'
        jne .next
        inc si
        xor dx, dx
.digit:
        lodsb
        sub al, '0'
        cmp al, 9
        ja .number
        xor ah, ah
        xchg ax, dx
        mov bx, 10
        push dx
        mul bx
        pop dx
        add dx, ax
        cmp dx, 32768
        jb .digit
        mov dx, 32768
        jmp .digit
.number:
        dec si
        cmp dx, 160
        jae .asked
        mov dx, 160
.asked:
        mov [env_asked], dx
        jmp .next

; handlers - the shell's INT 23h (Ctrl-C) and INT 24h (critical errors).
; Keeps nothing but segments.
handlers:
        mov ax, 3524h
        int 21h
        mov [old_int24], bx
        mov [old_int24 + 2], es
        push cs
        pop es
        mov dx, ctrl_c
        mov ax, 2523h
        int 21h
        mov dx, critical
        mov ax, 2524h
        int 21h
        ret

; ctrl_c - INT 23h: while a program runs, it ends (a far return with CF set, as DOS asks);
; in the shell, the command under way stops at its next step, and a line being read is given
; up (the call DOS makes again is 0Bh, which returns at once).
ctrl_c:
        cmp byte [cs:child_running], 0
        jne .child
        mov byte [cs:broken], 1
        cmp byte [cs:reading_line], 0
        je .back
        mov ax, 0B00h
.back:
        iret
.child:
        stc
        retf

; critical - INT 24h: DOS's own question; an Abort of the shell's own call becomes Fail, so
; the command fails and the shell goes on (a program's Abort still ends the program).
critical:
        pushf
        call far [cs:old_int24]
        cmp byte [cs:child_running], 0
        jne .done
        cmp al, 2
        jne .done
        mov al, 3
.done:
        iret

%include "io.asm"
%include "text.asm"
%include "env.asm"
%include "run.asm"
%include "batch.asm"
%include "files.asm"
%include "copy.asm"
%include "misc.asm"
%include "data.asm"
