; Puts a nonsense file-table index in its handle table, duplicates handles, closes them.
bits 16
cpu 8086
org 100h
        mov byte [18h + 5], 80h
        mov ah, 45h
        mov bx, 5
        int 21h
        mov ah, 45h
        mov bx, 1
        int 21h
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov ah, 46h
        mov bx, 2
        mov cx, 7
        int 21h
        int 20h
