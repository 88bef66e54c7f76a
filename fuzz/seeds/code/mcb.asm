; Links its own memory block to itself, asks DOS for memory, then ends.
bits 16
cpu 8086
org 100h
        mov ax, cs
        dec ax
        mov es, ax
        mov byte [es:0], 'M'
        mov word [es:3], 0FFFFh
        mov bx, 1
        mov ah, 48h
        int 21h
        mov ax, 4C00h
        int 21h
