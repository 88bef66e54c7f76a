; Fills video memory with REP STOSW, moves the cursor through INT 10h and scrolls.
bits 16
cpu 8086
org 100h
        mov ax, 0B800h
        mov es, ax
        xor di, di
        mov ax, 1F41h
        mov cx, 2000
        cld
        rep stosw
        mov ah, 02h
        xor bh, bh
        mov dx, 0C28h
        int 10h
        mov ax, 0601h
        mov bh, 07h
        xor cx, cx
        mov dx, 184Fh
        int 10h
        mov ax, 0E41h
        int 10h
        ret
