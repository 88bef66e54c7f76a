; Takes over INT 1Bh and INT 23h with handlers that return, then waits for keys.
bits 16
cpu 8086
org 100h
        mov ax, 251Bh
        mov dx, brk
        int 21h
        mov ax, 2523h
        mov dx, ctrlc
        int 21h
again:  mov ah, 01h
        int 21h
        cmp al, 27
        jne again
        ret
brk:    iret
ctrlc:  stc
        retf 2
