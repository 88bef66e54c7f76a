; Points the stack at the vector table and into video memory, calls DOS there, ends far.
bits 16
cpu 8086
org 100h
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 40h
        sti
        mov ah, 30h
        int 21h
        mov ax, 0B800h
        mov ss, ax
        mov sp, 10h
        mov ah, 19h
        int 21h
        push cs
        xor ax, ax
        push ax
        retf
