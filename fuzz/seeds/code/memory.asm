; Shrinks its block, allocates and frees memory, sets and gets a vector, stays resident.
bits 16
cpu 8086
org 100h
        mov bx, 40h
        mov ah, 4Ah
        int 21h
        mov bx, 10h
        mov ah, 48h
        int 21h
        mov es, ax
        mov ah, 49h
        int 21h
        mov ax, 2523h
        mov dx, handler
        int 21h
        mov ax, 3523h
        int 21h
        mov dx, 20h
        mov ax, 3100h
        int 21h
handler:
        iret
