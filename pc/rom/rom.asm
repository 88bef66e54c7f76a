; The emulated PC's ROM, segment F000h.
;
; Each interrupt entry point is a few bytes of real 8086 code: a host trap (F1h followed by the
; 16-bit call number, honoured only inside this ROM) where the host does the service's work,
; and the return. Where a service has to run guest code first - issue an interrupt that a
; program may have taken over, or wait for the next interrupt - the host points the CPU at one
; of the short sequences at the end, which trap back with CALL_Resume when they are done.
; Entry points sit at fixed offsets (ENTRY_* from layout.hpp) so that the vector table, the
; host and this source agree on them.

bits 16
cpu 8086

%include "layout.inc"

; HOSTCALL name - trap to the host service CALL_name.
%macro HOSTCALL 1
        db 0F1h
        dw CALL_%1
%endmacro

; AT name - place the next entry point at offset ENTRY_name (assembly fails on overlap).
%macro AT 1
        times ENTRY_%1 - ($ - $$) db 0
%endmacro

PIC_COMMAND     equ 20h
PIC_EOI         equ 20h
KBD_DATA        equ 60h
BIOS_DATA       equ 0040h           ; the BIOS data segment

        db "dospc ROM BIOS", 0

AT DivideOverflow
        HOSTCALL DivideOverflow         ; DOS reports the overflow and ends the program
        iret

AT Iret
        iret

; Timer: count the tick, give INT 1Ch its turn, then acknowledge the interrupt.
AT Int08
        HOSTCALL TimerTick
        int 1Ch
        push ax
        mov al, PIC_EOI
        out PIC_COMMAND, al
        pop ax
        iret

; Keyboard: the host turns the scan code into shift state and buffered keys. On Ctrl-Break it
; has already emptied the buffer and set the break flag; INT 1Bh then runs, and only after it
; returns is the 0000h word stored, as an IBM BIOS does. The routine on INT 1Bh finds DS on the
; BIOS data segment, as an IBM BIOS leaves it, whatever code the key interrupted.
AT Int09
        push ax
        in al, KBD_DATA
        HOSTCALL KeyboardScan
        jnc .acknowledge
        push ds
        mov ax, BIOS_DATA
        mov ds, ax
        int 1Bh
        pop ds
        HOSTCALL KeyboardBreakDone
.acknowledge:
        mov al, PIC_EOI
        out PIC_COMMAND, al
        pop ax
        iret

AT UnusedIrq
        push ax
        mov al, PIC_EOI
        out PIC_COMMAND, al
        pop ax
        iret

AT Int10
        HOSTCALL Int10
        iret
AT Int11
        HOSTCALL Int11
        iret
AT Int12
        HOSTCALL Int12
        iret
AT Int13
        HOSTCALL Int13
        iret
AT Int14
        HOSTCALL Int14
        iret
AT Int15
        HOSTCALL Int15
        iret

; Keyboard services. A read with nothing buffered comes back with CF set: sleep until the next
; interrupt (a key, or the timer tick) and ask again, with interrupts on so the key can arrive.
AT Int16
        sti
.poll:
        HOSTCALL Int16
        jnc .done
        hlt
        jmp .poll
.done:
        iret

AT Int17
        HOSTCALL Int17
        iret

AT Int19
        HOSTCALL Boot
        hlt

AT Int1A
        HOSTCALL Int1A
        iret

; DOS's Ctrl-Break routine: the console's next character becomes ^C.
AT DosInt1B
        HOSTCALL DosCtrlBreak
        iret

AT Int20
        HOSTCALL Int20
        iret

AT Int21
        HOSTCALL Int21
        iret

; Absolute disk read and write leave the caller's flags on the stack, as DOS does.
AT Int25
        HOSTCALL Int25
        retf
AT Int26
        HOSTCALL Int26
        retf

AT Int27
        HOSTCALL Int27
        iret

; Fast console output: DOS sends each console byte here; it goes out as a BIOS teletype write
; on the page shown, keeping the cell's attribute.
AT Int29
        push ax
        push bx
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        pop bx
        pop ax
        iret

AT Int33
        HOSTCALL Int33
        iret

; The shell's Ctrl-C handler: a far return with carry set asks DOS to end the program.
AT ShellInt23
        stc
        retf

AT ShellInt24
        HOSTCALL ShellCritical
        iret

AT ShellReturn
        HOSTCALL ShellReturn
        hlt

; DOS has ended a program and made its parent current, with SS:SP at the registers the parent
; had at its INT 21h (AX lowest, as DOS pushes them) and the INT 22h address in the frame above
; them: the parent goes on as if that INT 21h had returned.
AT TerminateReturn
        pop ax
        pop bx
        pop cx
        pop dx
        pop si
        pop di
        pop bp
        pop ds
        pop es
        iret

; The CP/M-style entry, reached from the far call at PSP:0005 through the jump DOS keeps at
; 0000:00C0: the function is in CL (00h-24h only), the rest as for INT 21h. The far call's
; return is dropped and the program's near return beneath it becomes an INT 21h frame, the far
; call's segment its CS (the program's own, for the .COM programs that use this), as DOS does;
; AX is not kept. A function past 24h returns AL = 0.
AT CallFive
        pop ax                          ; the far call's return offset (PSP:000Ah): dropped
        pop ax                          ; its segment: the frame's CS
        pushf                           ; the caller's flags, as INT would push them
        cli
        push ax
        push bp
        mov bp, sp                      ; BP+2 CS, BP+4 flags, BP+6 the near return
        mov ax, [bp+6]
        xchg ax, [bp+2]                 ; the return offset on top, AX the segment
        xchg ax, [bp+4]                 ; the segment under it, AX the flags
        mov [bp+6], ax                  ; the flags last: IP, CS, FLAGS, as INT leaves them
        pop bp
        cmp cl, 24h
        ja .beyond
        mov ah, cl
        jmp ENTRY_Int21
.beyond:
        mov al, 0
        iret

; INT 05h: Print Screen on a PC (this one has no screen printing: it returns), and on the 80286
; also BOUND's fault: the host looks at the instruction the frame returns to, and a BOUND stops
; the run with its report, for no handler of the program's own took it.
AT Int05
        HOSTCALL BoundRange
        iret

; INT 06h: the 80286's invalid opcode, which the program has no handler for: the host stops the
; run with a report of the instruction.
AT Int06
        HOSTCALL InvalidOpcode
        iret

; The system configuration table of an AT (INT 15h AH=C0h): its length, model FCh, submodel
; 01h, BIOS revision 0, and no features (no second interrupt controller, no real-time clock,
; no keyboard intercept from INT 09h).
AT ConfigTable
        dw 8
        db 0FCh, 01h, 00h, 00h, 00h, 00h, 00h, 00h

; INT 18h: where the IBM PC starts its ROM BASIC; this PC has none, and the host says so.
AT Int18
        HOSTCALL RomBasic
        hlt

; Sequences the host runs on the way through a service.
AT CallInt10
        int 10h
        HOSTCALL Resume
AT CallInt16
        int 16h
        HOSTCALL Resume
AT CallInt17
        int 17h
        HOSTCALL Resume
AT CallInt21
        int 21h
        HOSTCALL Resume
AT CallInt23
        int 23h
        HOSTCALL Resume
AT CallInt24
        int 24h
        HOSTCALL Resume
AT CallInt29
        int 29h
        HOSTCALL Resume
AT CallInt28
        int 28h
        HOSTCALL Resume
; Wait for the next interrupt with interrupts on.
AT Idle
        sti
        hlt
        HOSTCALL Resume

; DOS's country data for the United States and code page 437.

; ASCENDING first, last - the bytes first to last, each the character itself.
%macro ASCENDING 2
%assign asc_byte %1
%rep %2 - %1 + 1
        db asc_byte
%assign asc_byte asc_byte + 1
%endrep
%endmacro

; The case map 38h gives: a far routine, AL in upper case. Below 80h the caller converts itself.
; In: AL. Out: AL. Keeps the other registers and the flags' meaning for the caller (none).
AT CaseMap
        cmp al, 80h
        jb .mapped
        push bx
        mov bx, ENTRY_UpperTable + 2 - 80h ; the table's first byte stands for 80h
        cs xlatb
        pop bx
.mapped:
        retf

; 80h-FFh in upper case, for text and for names alike: a small letter whose capital code page
; 437 has becomes it (u, a and o with umlaut, a with ring, c cedilla, ae, n tilde), the others
; their plain capital (e acute as E, as DOS's own table has it); everything else stays.
AT UpperTable
        dw 128
        db 80h, 9Ah, 'E', 'A', 8Eh, 'A', 8Fh, 80h  ; 80h-87h
        db 'E', 'E', 'E', 'I', 'I', 'I', 8Eh, 8Fh  ; 88h-8Fh
        db 90h, 92h, 92h, 'O', 99h, 'O', 'U', 'U'  ; 90h-97h
        db 'Y', 99h, 9Ah                        ; 98h-9Ah
        ASCENDING 9Bh, 9Fh
        db 'A', 'I', 'O', 'U', 0A5h, 0A5h          ; A0h-A5h
        ASCENDING 0A6h, 0FFh

; The characters a file name may hold (65h AL=05h): all but the controls, the blank and 14 signs.
AT FileChars
        dw 22
        db 1, 0, 0FFh                           ; every character ...
        db 0, 0, 20h                            ; ... but 00h-20h ...
        db 2, 14, '."/\[]:|<>+=;,'              ; ... and these

; The collating order (65h AL=06h): each character's weight. Small letters weigh as capitals,
; accented letters as their plain capital, the currency signs as the dollar.
AT CollateTable
        dw 256
        ASCENDING 0, 60h
        ASCENDING 'A', 'Z'                      ; 61h-7Ah
        ASCENDING 7Bh, 7Fh
        db "CUEAAAACEEEIIIAA"                   ; 80h-8Fh
        db "EAAOOOUUYOU"                        ; 90h-9Ah
        db "$$$$$"                              ; 9Bh-9Fh
        db "AIOUNN"                             ; A0h-A5h
        db 0A6h, 0A7h, '?'                      ; A8h: the inverted question mark
        ASCENDING 0A9h, 0ACh
        db '!', '"', '"'                        ; ADh-AFh: the inverted !, the guillemets
        ASCENDING 0B0h, 0E0h
        db 'S'                                  ; E1h: the sharp s
        ASCENDING 0E2h, 0FFh

; No double-byte characters (65h AL=07h): an empty list of lead-byte ranges and its end.
AT DbcsTable
        dw 0
        dw 0

; Where the IBM PC keeps its ROM BASIC, which this PC has not: every byte is the host trap's
; opcode, so a program that jumps anywhere into it (IBM's BASIC and BASICA call it) traps with
; call F1F1h at once and the host says why, rather than running what the bytes would be.
AT RomBasicArea
        times 8000h db 0F1h

AT Reset
        jmp 0F000h:ENTRY_Int19
        db "12/22/26"
        db 0
        db 0FAh                         ; model byte: an 8086 machine with a 101-key keyboard
