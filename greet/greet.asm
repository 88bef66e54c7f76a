; GREET - writes one greeting line to standard output.
;
; Three segments: code, data holding only the 16-byte greeting, and a 128-byte stack that takes
; no room in the file. One write to handle 1, then the end. The exit status is 0 when the whole
; greeting went out and 1 when the write failed or was cut short (output closed, disk full); no
; message either way, since there is nowhere sensible left to write one.

bits 16
cpu 8086
[map all GREET.map]

%include "exe.inc"
%include "dos.inc"

CODE_SEGMENT

; start - program entry. In: DS = ES = PSP. Does not return.
start:
        LOAD_SEGMENT ax, data
        mov ds, ax                      ; DOS enters with DS at the PSP, not at our data
        mov ah, DOS_WRITE
        mov bx, STDOUT
        mov cx, greeting_len
        xor dx, dx                      ; DS:DX = greeting, the first byte of the data segment
        int INT_DOS
        jc .failed                      ; the write reported an error
        cmp ax, greeting_len
        mov ax, (DOS_EXIT << 8) | 0     ; mov keeps the flags of the compare
        je .exit                        ; every byte went out: status 0
.failed:
        mov ax, (DOS_EXIT << 8) | 1
.exit:
        int INT_DOS

DATA_SEGMENT

greeting:       db CR, LF, "Hello World!", CR, LF
greeting_len    equ $ - greeting

STACK_SEGMENT 128

EXE_END start
