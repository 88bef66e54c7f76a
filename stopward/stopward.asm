; STOPWARD - captures Ctrl-C and Ctrl-Break: a break no longer ends the program but is reported.
;
; The main routine announces itself, hooks vectors 23h and 1Bh (break_capture.inc), then polls the
; keyboard: after every key-status call it tests break_seen and reports a break with a message;
; every waiting key is read and echoed, Esc (27, or 155) ends the loop. Then it puts both vectors
; back, says so and ends with the result of that last line output (0, or -1 as status 255).
;
; However the program ends while the vectors are hooked (DOS ending it after an Abort answer to
; its critical-error question, say), vector 1Bh must not be left leading into freed memory: DOS's
; terminate address in the PSP is routed through exit_guard before the hook.
;
; Segments: code (main, the break module, the runtime), data (break_seen, the messages, the
; runtime's variables), bss (the runtime's output block) and a 1024-byte stack, the last two taking
; no room in the file.

bits 16
cpu 8086
[map all STOPWARD.map]

%include "exe.inc"
%include "dos.inc"

; WRITE_LINE text - line output of a zero-terminated message; the result is left in AX.
%macro WRITE_LINE 1
        mov ax, %1
        push ax
        call write_line
        add sp, 2
%endmacro

CODE_SEGMENT

; main() - the break demo. Out: AX = the result of the last line output (0 or -1).
; Keeps BP, SI, DI, DS. SI holds the last key status, DI the last key read.
main:
        push si
        push di
        WRITE_LINE msg_running
        WRITE_LINE msg_keys
        WRITE_LINE msg_exit_key
        call install_exit_guard         ; before the hook, so no end can leave 1Bh on the trap
        mov ax, break_seen
        push ax
        call hook_break_vectors
        add sp, 2
        WRITE_LINE msg_captured
.poll:
        call check_key                  ; where DOS finds a typed Ctrl-C
        mov si, ax
        cmp word [break_seen], 0        ; read from memory every time: the trap writes it
        je .no_break
        WRITE_LINE msg_break
        mov word [break_seen], 0        ; cleared after the report: breaks meanwhile merge into it
.no_break:
        test si, si
        jz .poll                        ; no key waiting: ask again at once
        call read_key
        mov di, ax
        and al, 7Fh
        cmp al, ESC_KEY
        je .leave                       ; 27 or 155
        push di
        call echo_char
        add sp, 2
        jmp .poll
.leave:
        call unhook_break_vectors
        WRITE_LINE msg_released         ; its result is the exit status
        pop di
        pop si
        ret

; install_exit_guard() - routes DOS's terminate address (PSP:000Ah) through exit_guard, keeping
; the old one in old_terminate_address. Makes no DOS call. Keeps BP, SI, DI, DS; changes AX, ES.
install_exit_guard:
        mov es, [psp_segment]
        mov ax, [es:PSP_TERMINATE_ADDR]
        mov [cs:old_terminate_address], ax
        mov ax, [es:PSP_TERMINATE_ADDR + 2]
        mov [cs:old_terminate_address + 2], ax
        mov word [es:PSP_TERMINATE_ADDR], exit_guard
        mov [es:PSP_TERMINATE_ADDR + 2], cs
        ret

; exit_guard - the program's terminate address. DOS copies PSP:000Ah into vector 22h when the
; program ends, by whatever route, and jumps there on the parent's stack with interrupts on; the
; program's memory is freed but not yet reused. Puts vector 1Bh back if it still leads to
; break_trap, sets vector 22h back to the parent's address so that no vector is left leading into
; this memory, and goes on to the parent's address. Keeps every register and the flags; reaches its
; data through CS only, so any DS will do.
exit_guard:
        pushf
        push ax
        push bx
        push dx
        push ds
        push es
        mov ax, (DOS_GET_VECTOR << 8) | INT_CTRL_BREAK
        int INT_DOS                     ; ES:BX = vector 1Bh now
        cmp bx, break_trap
        jne .vector_22h
        mov ax, es
        mov bx, cs
        cmp ax, bx
        jne .vector_22h                 ; someone else's routine: not ours to touch
        lds dx, [cs:old_int1b_vector]
        mov ax, (DOS_SET_VECTOR << 8) | INT_CTRL_BREAK
        int INT_DOS
.vector_22h:
        lds dx, [cs:old_terminate_address]
        mov ax, (DOS_SET_VECTOR << 8) | INT_TERMINATE_ADDR
        int INT_DOS
        pop es
        pop ds
        pop dx
        pop bx
        pop ax
        popf
        jmp far [cs:old_terminate_address]

old_terminate_address:  dw 0, 0         ; PSP:000Ah as DOS set it: the parent's return address

%include "break_capture.inc"

DATA_SEGMENT

break_seen:     dw 0                    ; 1: a break since the last report; set by break_trap

msg_running:    db LF, "*** STOPWARD running ***", LF, 0
msg_keys:       db "Press Ctrl-C or Ctrl-Break to test handler,", 0
msg_exit_key:   db "Press the Esc key to exit STOPWARD.", LF, 0
msg_captured:   db "STOPWARD has captured interrupt vectors.", LF, 0
msg_break:      db LF, "Control-Break detected.", LF, 0
msg_released:   db LF, LF, "STOPWARD has released interrupt vectors.", 0

BSS_SEGMENT

STACK_SEGMENT 1024

%include "runtime.inc"
%include "conio.inc"

EXE_END start
