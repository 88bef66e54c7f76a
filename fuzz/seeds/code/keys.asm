; Reads keys through INT 16h and INT 21h, echoing them, until Esc.
bits 16
cpu 8086
org 100h
again:  mov ah, 01h
        int 16h
        jz wait_key
        mov ah, 00h
        int 16h
        cmp al, 27
        je done
wait_key:
        mov ah, 08h
        int 21h
        mov dl, al
        mov ah, 02h
        int 21h
        mov ah, 0Bh
        int 21h
        jmp again
done:   int 20h
