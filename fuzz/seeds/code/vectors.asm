; Overwrites the vector table (the timer and the keyboard among it), then waits.
bits 16
cpu 8086
org 100h
        cli
        xor ax, ax
        mov es, ax
        xor di, di
        mov ax, 1234h
        mov cx, 64
        rep stosw
        sti
        hlt
        jmp $
