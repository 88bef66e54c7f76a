; Writes over the ROM, then jumps into the middle of it.
bits 16
cpu 8086
org 100h
        mov ax, 0F000h
        mov es, ax
        xor di, di
        mov cx, 100h
        mov al, 0F1h
        rep stosb
        jmp 0F000h:0123h
