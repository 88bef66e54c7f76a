; Mouse, printer and the clock: INT 33h, INT 17h, INT 1Ah, and a write to PRN.
bits 16
cpu 8086
org 100h
        xor ax, ax
        int 33h
        mov ax, 3
        int 33h
        mov ah, 02h
        xor dx, dx
        int 17h
        mov ax, 0041h
        int 17h
        xor ah, ah
        int 1Ah
        mov bx, 4
        mov cx, 2
        mov dx, text
        mov ah, 40h
        int 21h
        mov ah, 4Ch
        int 21h
text    db "pr"
