; Prints through INT 21h 09h, 02h and 40h, then ends with 4Ch.
bits 16
cpu 8086
org 100h
        mov dx, text
        mov ah, 09h
        int 21h
        mov dl, '!'
        mov ah, 02h
        int 21h
        mov bx, 1
        mov cx, 3
        mov dx, text
        mov ah, 40h
        int 21h
        mov ax, 4C07h
        int 21h
text    db "ok", 13, 10, "$"
