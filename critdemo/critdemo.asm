; CRITDEMO - answers DOS's critical-error question itself while it keeps the printer busy.
;
; The start routine installs crit_trap on vector 24h, writes the banner and then sends asterisks
; to the standard printer without end. When the printer reports a fault, DOS calls crit_trap,
; which asks "Abort, Retry, Ignore, Fail?", reads one key and hands DOS the matching action code.
; The program has no end of its own: DOS ends it after an Abort answer, or on Ctrl-C or
; Ctrl-Break, and restores vector 24h from the PSP then, so the old vector is kept but never
; put back.
;
; Segments: code (start, hook_crit_vector, crit_trap); data holding exactly crit_banner,
; old_crit_vector, crit_prompt, crit_keys and crit_actions; a 128-byte stack that takes no room
; in the file. DOS is called directly; no runtime.
;
; Assembled with -DTRAP_TRUSTS_DS, crit_trap leaves out its own data-segment load and works with
; the DS and ES that DOS entered it with: a careless variant, never shipped, that the emulated
; PC's tests run to show that a handler doing so fails there as it does under MS-DOS.

bits 16
cpu 8086
[map all CRITDEMO.map]

%include "exe.inc"
%include "dos.inc"

CODE_SEGMENT

; start - program entry. In: DS = ES = PSP (not looked at). Does not return: only DOS ends the
; program.
start:
        LOAD_SEGMENT ax, data
        mov ds, ax                      ; ES and the stack stay as DOS set them
        call hook_crit_vector           ; before any output: a fault there reaches crit_trap
        mov ah, DOS_WRITE
        mov bx, STDOUT
        mov cx, crit_banner_len
        mov dx, crit_banner
        int INT_DOS                     ; the result is not looked at
.print:
        mov dl, '*'
        mov ah, DOS_PRINTER_OUT         ; both set anew for every call, whatever came back
        int INT_DOS                     ; a printer fault calls crit_trap from in here
        jmp .print

; hook_crit_vector() - keeps vector 24h in old_crit_vector and points it at crit_trap.
; In: DS = the data segment. Keeps DS, ES (and CX, SI, DI, BP); changes AX, BX, DX and the flags.
hook_crit_vector:
        push ds
        push es
        mov ax, (DOS_GET_VECTOR << 8) | INT_CRITICAL_ERROR
        int INT_DOS
        mov [old_crit_vector], bx
        mov [old_crit_vector + 2], es
        push cs
        pop ds
        mov dx, crit_trap               ; DS:DX = the handler
        mov ax, (DOS_SET_VECTOR << 8) | INT_CRITICAL_ERROR
        int INT_DOS
        pop es
        pop ds
        ret

; crit_trap - interrupt routine on vector 24h, entered by DOS with interrupts off during a DOS call
; of the program. Reads none of the error description DOS hands over: asks the question, reads a
; key with echo and asks again until the key is one of crit_keys.
; Out: AL = that key's action code (0 Ignore, 1 Retry, 2 Abort, 3 Fail). Keeps BX, CX, DX, SI,
; DI, BP, DS, ES and SS:SP; the flags come back by IRET; AH is as function 01h left it. Neither
; enables nor disables interrupts. Uses only DOS functions 09h and 01h, as DOS allows here.
crit_trap:
        push bx
        push cx
        push dx
        push si
        push di
        push bp
        push ds
        push es
.ask:
%ifndef TRAP_TRUSTS_DS
        LOAD_SEGMENT ax, data
        mov ds, ax                      ; DS and ES on entry are DOS's, not ours
        mov es, ax
%endif
        mov dx, crit_prompt
        mov ah, DOS_WRITE_STRING
        int INT_DOS
        mov ah, DOS_READ_ECHO
        int INT_DOS                     ; AL = the key, echoed
        cld                             ; the IRET gives DOS its own direction flag back
        mov di, crit_keys
        mov cx, crit_key_count
        repne scasb                     ; at most 8 compares, from index 0 up
        jne .ask                        ; not an answer: the whole question again
        mov al, [di + crit_actions - crit_keys - 1] ; DI is one past the key: its action code
        pop es
        pop ds
        pop bp
        pop di
        pop si
        pop dx
        pop cx
        pop bx
        iret

DATA_SEGMENT

crit_banner:        db CR, LF, "Int 24H Handler Demo", CR, LF
crit_banner_len     equ $ - crit_banner
old_crit_vector:    dw 0, 0             ; vector 24h before the hook: offset, segment
crit_prompt:        db CR, LF, "Critical Error Occurred: Abort, Retry, Ignore, Fail? $"
crit_keys:          db "aArRiIfF"       ; for each answer its lower-case letter first
crit_key_count      equ $ - crit_keys
crit_actions:       db 2, 2, 1, 1, 0, 0, 3, 3 ; the action code of the key 8 bytes before

STACK_SEGMENT 128

EXE_END start
