; Corrupts the memory control block chain, then ends.
bits 16
cpu 8086
org 100h
        mov ax, cs
        dec ax
        mov es, ax
        mov byte [es:0], 'M'
        mov word [es:3], 0FFFFh
        mov ax, 4C00h
        int 21h
